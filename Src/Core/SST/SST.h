// Public interface of the SST module.
#pragma once
#include "Platform/Types.h"

void SST_Initialize(void);
