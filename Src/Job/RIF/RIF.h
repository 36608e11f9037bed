// Public interface of the recorder interface packet buffers (RIF).
#pragma once
#include "Platform/Types.h"

void RIF_Initialize(u16 buffer_count);
// Takes one 255-byte workstation packet buffer (waits up to 100 ticks).
u16 RIF_MsgMAlloc(void** buffer);
u16 RIF_MsgMFree(void* buffer);
u16 RIF_BufferUsageGet(u16* total, u16* in_use, u16* high_water);
