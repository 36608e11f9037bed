// Public interface of the IBM module.
#pragma once
#include "Platform/Types.h"

void IBM_Initialize(void);
