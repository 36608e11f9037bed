// Public interface of the SMC module.
#pragma once
#include "Platform/Types.h"

void SMC_Initialize(void);
