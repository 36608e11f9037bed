// Public interface of the DTL module.
#pragma once
#include "Platform/Types.h"

void DTL_Initialize(void);
