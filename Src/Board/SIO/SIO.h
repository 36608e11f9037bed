// Public interface of the SCON master support (SIO, subsystem 63): the node
// table of the satellite boards that announced themselves (over CAN or a
// serial port), power-up and reset counts, acknowledgements of the
// announcements, reset callbacks, unsolicited messages dispatched by board and
// register, the bus scan and the bridge to a board's own service console.
//
// Announcements and unsolicited messages are handled in the interface's
// receive context (they must not wait); acknowledgements to serial boards and
// reset callbacks run in the task "SIOTASK".
#pragma once
#include "Board/SIF/SIF.h"
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"

#define SIO_SUBSYSTEM_ID 63

void SIO_Initialize(void);

#define SIO_ERR_GENERAL 39301
#define SIO_ERR_SIF_REGISTER 39302
#define SIO_ERR_NODE_MISSING 39303
#define SIO_ERR_CORRUPTED 39304
#define SIO_ERR_CALLBACK 39305
#define SIO_ERR_TOO_MANY_CALLBACKS 39306
#define SIO_ERR_TOO_MANY 39307

// Unsolicited register reports of satellite boards, by board and register
// (0xFFFF = any); the record is owned by the registrant. The callback is
// given the frame's board and register (a wildcard handler learns which
// board spoke); user is the serial port record of a serial board's handler
// (null for CAN).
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
u16 SIO_UnsolicitedHandlerUnregister(SIO_UnsolicitedHandler* handler);
u16 SIO_UnsolicitedHandlerListGet(SIO_UnsolicitedHandler** head);
// Called with a board id when the board has been reset or powered up.
typedef void (*SIO_ResetCallback)(u16 board);
u16 SIO_ResetCallbackRegister(SIO_ResetCallback routine);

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

// ---- Node table ------------------------------------------------------------------------
#define SIO_NODE_COUNT 32
#define SIO_BOARD_FREE 0xFFFFu
struct SIO_NodeRecord {
    SIF_SerialPort* port;   // null for boards on CAN
    u16 board;
    u32 powerups;
    u32 resets;
    u8 restart_pending;
};
// The scan: command frame "register 4" to every board (bus and serial ports),
// then the table's board ids. Both outputs may be null; ids takes
// SIO_NODE_COUNT entries.
u16 SIO_BoardScan(u16* ids, u32* count);
u16 SIO_NodeCountsGet(u16 board, u32* resets, u32* powerups);
// A copy of a node-table entry (tests, `sio nodes`); 39303 past the list.
u16 SIO_NodeGet(u32 index, SIO_NodeRecord* out);
const char* SIO_NodeTypeName(u16 board);

// Frame handlers installed with the interface.
void SIO_CommandReceive(const SIF_Frame* frame, u16 code);
void SIO_CanUnsolicitedDispatch(const SIF_Frame* frame, u16 code);
void SIO_SerialCommandReceive(const SIF_Frame* frame, u16 code);
void SIO_SerialUnsolicitedDispatch(const SIF_Frame* frame, u16 code);

// Counters of what the master had to drop: serial acknowledgements that found
// the ring full, console characters that found a console ring full.
struct SIO_Drops {
    u32 acknowledgements;
    u32 console_characters;
};
void SIO_DropsGet(SIO_Drops* out);
