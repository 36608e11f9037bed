// Public interface of the plot controller (MPC).
#pragma once
#include "Platform/Types.h"

void MPC_Initialize(void);
// selector 0: the maximum subscan size in millimetres from the "gc" settings;
// any other selector writes 30568. Returns 0.
u16 MPCCTPGC_SscanSizeMaxGet(u8 selector, u16* size_mm);
