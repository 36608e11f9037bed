// Public interface of the recorder interface packet buffers (RIF).
#pragma once
#include "Platform/Types.h"

// A workstation packet: the 8-byte header, then the payload.
typedef u8 RIF_Packet;

#define RIF_BUFFER_SIZE 255
#define RIF_PAYLOAD_MAX 247  // bytes behind the 8-byte packet header

void RIF_Initialize(u16 buffer_count);
// Takes one 255-byte workstation packet buffer (waits up to 100 ticks).
u16 RIF_MsgMAlloc(void** buffer);
u16 RIF_MsgMFree(void* buffer);
// Total (free plus allocated), in use and the highest in-use count seen.
u16 RIF_BufferUsageGet(u16* total, u16* in_use, u16* high_water);
