// Public interface of the FWD module.
#pragma once
#include "Platform/Types.h"

void FWD_Initialize(void);
