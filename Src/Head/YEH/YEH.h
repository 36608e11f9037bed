// Public interface of the YEH module.
#pragma once
#include "Platform/Types.h"

void YEH_Initialize(void);
