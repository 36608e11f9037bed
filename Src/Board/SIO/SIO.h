// Public interface of the SIO module.
#pragma once
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"

void SIO_Initialize(void);

#define SIO_ERR_GENERAL 39301
#define SIO_ERR_NODE_MISSING 39303
#define SIO_ERR_TOO_MANY 39307

// Typed input of a remote console session (the telnet bridge's ring).
struct SIO_ConsoleInput {
    u8* buffer;
    u16 size;
    u16 count;
    u16 write_index;
    u16 read_index;
};
// Runs a satellite board's console until the user ends it; output goes to the
// telnet stream (0 for the firmware console). 0, 39301, 39303 (no such board)
// or 39307.
u16 SIO_UnSolicitedReceive(u32 board_id, SIO_ConsoleInput* input, UNSIGNED stream);
