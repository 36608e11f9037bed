// Public interface of the HLT module.
#pragma once
#include "Platform/Types.h"

void HLT_Initialize(void);
