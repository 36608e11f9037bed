// Public interface of the TDPC module.
#pragma once
#include "Platform/Types.h"

void TDPC_Initialize(u16 mode);
