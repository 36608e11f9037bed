// UART layer internals shared between its files: the port record of the board
// and microcontroller ports, the rings, the callback countdowns, and the back
// ends' entry points behind the dispatcher.
#pragma once
#include <string>

#include "Board/URT/URT.h"
#include "Platform/Types.h"

// Port flags.
#define URT_F_OPEN 0x1u
#define URT_F_BREAK_REQUEST 0x2u
#define URT_F_TX_IDLE 0x4u
#define URT_F_BREAK_RECEIVED 0x8u
#define URT_F_RX_CHAR 0x10u
#define URT_F_RX_COUNT 0x20u
#define URT_F_TX_COUNT 0x40u
#define URT_F_TX_PULL 0x80u
#define URT_F_THIRD 0x100u
#define URT_F_LINE_EVENT 0x200u

struct URT_Ring {
    u8* buffer = nullptr;
    u32 write = 0;
    u32 read = 0;
    u32 count = 0;
    u32 size = 0;
};

// One callback's words: countdown, reload, context, user value, routine.
struct URT_CallbackWords {
    u32 count = 0;
    u32 reload = 0;
    void* context = nullptr;
    void* user_value = nullptr;
    URT_Callback routine = nullptr;
};

// Board and microcontroller ports (lives only in memory).
struct URT_PortRecord {
    u32 flags = 0;
    URT_Ring tx;
    URT_Ring rx;
    URT_CallbackWords rx_count;
    URT_CallbackWords tx_count;
    URT_CallbackWords third;
    URT_CallbackWords line_event;
    URT_RxCharRoutine rx_char = nullptr;
    void* rx_char_user = nullptr;
    URT_TxPullRoutine tx_pull = nullptr;
    void* tx_pull_user = nullptr;
    URT_Statistics stats{};
    u32 baud = 0;
};

// ---- Shared helpers (URTAPI) -------------------------------------------------------------
bool URT_RingPut(URT_Ring* ring, u8 c);
bool URT_RingGet(URT_Ring* ring, u8* c);
// Receive side of an open port record, shared by the ports that buffer their
// input in a ring: one character, or exactly `length` of them.
u16 URT_RecordGetChar(URT_PortRecord* record, char* c);
u16 URT_RecordRead(URT_PortRecord* record, u8* buffer, u32 length, u32* read);
void URT_RingFlush(URT_Ring* ring);
// Lowers the countdown by `handled` (not below 0); at 0 calls the routine and
// reloads it.
void URT_Countdown(URT_CallbackWords* words, u32 handled);
// Stores a callback in a port record (types 1-6): 0 or 36203.
u16 URT_RecordCallbackSet(URT_PortRecord* record, u16 type, u32 count, void* context, void* user_value,
                          URT_Callback routine);
// The firmware console's port number as the monitor uses it (bit 15 removed).
u32 URT_ConsolePortGet(void);

// ---- Back ends -----------------------------------------------------------------------------
// Each answers the dispatcher's call with the port's number (bit 15 removed).
#define URT_BACKEND_DECLARE(P)                                                                           \
    u16 P##_Open(u32 port, u32 baud, s32 mode, u32 tx_size, u32 rx_size);                                 \
    u16 P##_Close(u32 port);                                                                              \
    u16 P##_Write(u32 port, const u8* bytes, u32 length, u32* written);                                   \
    u16 P##_GetChar(u32 port, char* c);                                                                   \
    u16 P##_Read(u32 port, u8* buffer, u32 length, u32* read);                                            \
    u16 P##_RxCount(u32 port, u32* count);                                                                \
    u16 P##_TxCount(u32 port, u32* count);                                                                \
    u16 P##_RxFlush(u32 port);                                                                            \
    u16 P##_TxFlush(u32 port);                                                                            \
    u16 P##_Break(u32 port, u16 operation, u8* received);                                                 \
    u16 P##_Handshake(u32 port, u32 set_mask, u32 clear_mask, u16* state);                                \
    u16 P##_CallbackSet(u32 port, u16 type, u32 count, void* context, void* user_value, URT_Callback routine); \
    u16 P##_StatisticsGet(u32 port, URT_Statistics* statistics);                                          \
    u16 P##_StatisticsClear(u32 port);                                                                    \
    u16 P##_BaudSet(u32 port, u32 baud);                                                                  \
    u16 P##_BaudGet(u32 port, u32* baud);                                                                 \
    URT_PutRoutine P##_PutRoutineGet(void);

URT_BACKEND_DECLARE(URTMBX)
URT_BACKEND_DECLARE(URTBRD)
URT_BACKEND_DECLARE(URTNT)

// Host ports: start-up (command-line mapping, pseudo-terminals, the port
// list file, the I/O thread).
void URTNT_Initialize(void);
// Opens a serial device raw, 8N1, non-blocking (baud 0: left as it is),
// breaks marked in the data (FF 00 00, a data FF as FF FF) when asked; -1
// when it cannot be opened.
int URTNT_DeviceOpen(const char* path, u32 baud, bool mark_breaks);
// A new pseudo-terminal: the master (fd), its slave kept open (keep), the
// slave's path. False when the host has none to give.
bool URTNT_PtyCreate(int* fd, int* keep, std::string* path);
// Board UART LISRs and the board back end's start-up.
void URTBRD_Initialize(void);
// Command-line options "urt<port>=<device>" (URTNT for 100-109, board
// UARTs' far ends for 50-53).
const char* URTNT_MappedPathGet(u32 port);

// Monitor commands (URTMOP).
void URTMOP_Register(void);
