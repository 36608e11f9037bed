// Public interface of the SIO module.
#pragma once
#include "Platform/Types.h"

void SIO_Initialize(void);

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
