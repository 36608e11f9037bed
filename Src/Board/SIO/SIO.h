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
// Unsolicited register reports of satellite boards, by board and register
// (0xFFFF = any); the record is owned by the registrant.
typedef void (*SIO_UnsolicitedCallback)(u16 board, u16 reg, const void* data, u16 length);
struct SIO_UnsolicitedHandler {
    SIO_UnsolicitedHandler* next;
    u16 board;
    u16 reg;
    SIO_UnsolicitedCallback callback;
    void* user;
};
u16 SIO_UnsolicitedHandlerRegister(SIO_UnsolicitedHandler* handler, SIO_UnsolicitedCallback callback, u16 board,
                                   u16 reg);
// Called with a board id when the board has been reset or powered up.
typedef void (*SIO_ResetCallback)(u16 board);
u16 SIO_ResetCallbackRegister(SIO_ResetCallback routine);
