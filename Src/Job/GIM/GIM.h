// Public interface of the GIM module.
#pragma once
#include "Platform/Types.h"

void GIM_Initialize(void);
