// Private to TARNXDIAG: the serial-port calls the diagnostic console makes.
// They take the serial layer's port numbers and answer its statuses, so that
// the serial layer's own routines can take their place one for one. Only the
// firmware console (bit 15 of the port number) is served here: it is the host
// console of the kernel port ("UART QC" in, standard output out). Any other
// port answers TARNXDIAGPORT_INVALID_PORT.
#pragma once
#include "Board/TARNX/TARNX.h"
#include "Platform/Types.h"

#define TARNXDIAGPORT_CONSOLE_FLAG 0x8000u
#define TARNXDIAGPORT_INVALID_PORT 36200
#define TARNXDIAGPORT_NOTHING_WAITING 36202
#define TARNXDIAGPORT_ILLEGAL_OPTION 36203

// Called with (context, user value) each time `count` characters arrived.
typedef void (*TARNXDIAGPORT_Callback)(void* context, void* user_value);

u16 TARNXDIAGPORT_Open(u32 port, u32 baud, s32 transmit_mode, u32 tx_size, u32 rx_size);
u16 TARNXDIAGPORT_Close(u32 port);
u16 TARNXDIAGPORT_PutChar(u32 port, char c);
u16 TARNXDIAGPORT_PutString(u32 port, const char* text);
u16 TARNXDIAGPORT_Write(u32 port, const void* buffer, u32 length, u32* written);
u16 TARNXDIAGPORT_GetChar(u32 port, char* c);
u16 TARNXDIAGPORT_RxCount(u32 port, u32* count);
u16 TARNXDIAGPORT_RxFlush(u32 port);
u16 TARNXDIAGPORT_CallbackRegister(u32 port, u16 type, u32 count, void* context, void* user_value,
                                   TARNXDIAGPORT_Callback routine);
