// Public interface of the SCON interface (SIF, subsystem 61): the register
// protocol of the satellite boards, carried in 29-bit CAN frames through the
// board microcontroller (the CAN layer, Board/CAN) or in DF1 frames over a
// serial port (the serial path). It builds frame identifiers, sends command
// frames, register writes and reads, matches replies, hands received command
// and unsolicited frames to the handlers the bus master installs, keeps
// diagnostic counters and offers the `sif` commands.
//
// Register writes and reads wait for the board's reply: 0 on its positive
// reply, SIF_ERR_NAK on a negative one, SIF_ERR_TIMEOUT when the board does
// not answer (three tries; the CAN reply wait is SIF_CAN_REPLY_MS per try, the
// serial one SIF_SerialTimeoutMs of the baud rate). Over CAN a reply is only
// awaited when the CAN driver offers the receive channels for replies; the
// board's driver in this build does not, so CAN accesses answer
// SIF_ERR_TIMEOUT at once after their frame is transmitted.
//
// A serial frame is the 4-byte identifier in memory order (little-endian)
// followed by at most 8 data bytes.
#pragma once
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"

#define SIF_SUBSYSTEM_ID 61

void SIF_Initialize(u16 a, u16 b);
void SIF_ConfigWordSet(u32 word);

// A register request to a satellite board (owned by the caller): for a read,
// length is the capacity on entry and the received count on return.
struct SIF_Request {
    u16 board;
    u16 reg;
    u16 length;
    void* data;
};
#define SIF_ERR_FAILED 39101
// Command frame without reply (wait: return once transmitted).
u16 SIF_CommandSend(const SIF_Request* request, u8 wait);
// Register read; always waits for the reply.
u16 SIF_RegisterRead(SIF_Request* request, u8 wait);
// Register write (kind-4 frame with the request's data); with wait it answers
// once the board has acknowledged it (without wait: once queued on a slot the
// CAN layer carries).
u16 SIF_RegisterWrite(const SIF_Request* request, u8 wait);
// Satellite boards on serial ports: register a port (once), open it. The
// I/O scanner registers the ports of its map; the command-line option
// "-sifport=<port>" registers another one (a board attached for service).
u16 SIF_SerialPortRegister(u32 port);
u16 SIF_SerialOpen(u32 port, u32 baud, void** record);

// ---- Status codes (group 61) -------------------------------------------------------------
#define SIF_ERR_NAK 39102          // "Received an SCON NAK reply"
#define SIF_ERR_TIMEOUT 39103      // "SCON Operation timed out"
#define SIF_ERR_NO_BUFFER 39104    // "No Free CAN Transmit Buffers available "
#define SIF_ERR_REENTRY 39105      // warning
#define SIF_ERR_NOT_INIT 39106
#define SIF_ERR_NO_QUEUE 39107
#define SIF_ERR_NOT_SERIAL 39108   // the port was never registered for SCON

// ---- Frame identifier ------------------------------------------------------------------
// Bits 0-12 register, 13-24 board (0xFFF every board), 25-27 kind, 28 the flag.
typedef u32 SCON_FrameId;
#define SCON_KIND_COMMAND 0
#define SCON_KIND_UNSOLICITED 1
#define SCON_KIND_ACK 2
#define SCON_KIND_NAK 3
#define SCON_KIND_WRITE 4
#define SCON_KIND_READ 5
#define SCON_BOARD_ALL 0xFFFu
#define SCON_DATA_MAX 8
inline SCON_FrameId SCON_FrameIdMake(u16 board, u16 reg, u32 kind, u32 flag) {
    return (reg & 0x1FFFu) | (static_cast<u32>(board & 0xFFFu) << 13) | ((kind & 7u) << 25) | ((flag & 1u) << 28);
}
inline u16 SCON_FrameIdRegister(SCON_FrameId id) { return static_cast<u16>(id & 0x1FFFu); }
inline u16 SCON_FrameIdBoard(SCON_FrameId id) { return static_cast<u16>((id >> 13) & 0xFFFu); }
inline u32 SCON_FrameIdKind(SCON_FrameId id) { return (id >> 25) & 7u; }

// Received frame record handed to the installed handlers; port is the serial
// port record (null for CAN).
struct SIF_SerialPort;
struct SIF_Frame {
    u16 board;
    u16 reg;
    u16 length;
    const void* data;
    SIF_SerialPort* port;
};
// code: 5 command frame, 6 unsolicited frame.
typedef void (*SIF_FrameHandler)(const SIF_Frame* frame, u16 code);

// ---- CAN path ------------------------------------------------------------------------------
#define SIF_SLOT_COUNT 7
#define SIF_SLOT_PENDING 0x1u
#define SIF_SLOT_ACK 0x2u
#define SIF_SLOT_NAK 0x4u
#define SIF_SLOT_FAILED 0x8u
#define SIF_SLOT_WAITER 0x10u
#define SIF_CAN_REPLY_MS 1000u
// Slots a send without wait may use: those the CAN layer has buffers for (1, 2).
#define SIF_NOWAIT_FIRST 1
#define SIF_NOWAIT_LAST 2

u16 SIF_BroadcastHandlerSet(SIF_FrameHandler routine);
u16 SIF_UnsolicitedHandlerSet(SIF_FrameHandler routine);
// The CAN receive routine (identifier split into register, board and kind).
void SIF_CanReceive(u16 channel, u8 flags, u32 identifier, u8 length, const u8* data);
// A reply to the slot of that board and register: 1 when a slot took it.
u8 SIF_ReplyMatch(u16 board, u16 reg, u16 length, const u8* data, u32 kind);
// Flags of a transmit slot (tests and diagnostics); 0 for a slot out of range.
u16 SIF_SlotFlagsGet(u32 slot);
// Hooks of the I/O scanner's first mode: reply hook (frame, 3 or 4) answers
// 1 when it took the reply; tick hook runs in the timer routine.
typedef u8 (*SIF_ReplyHook)(const SIF_Frame* frame, u16 code);
typedef void (*SIF_TickHook)(void);
void SIF_ReplyHookSet(u32 which, SIF_ReplyHook routine);
void SIF_TickHookSet(u32 which, SIF_TickHook routine);

u16 SIF_AccessObtain(void);
void SIF_AccessRelease(void);

// Counters, in the order `sif diag` shows them.
struct SIF_Statistics {
    u32 transmit_failures;
    u32 transmit_timeouts;
    u32 tossed;
    u32 no_buffer;
    u32 reply_timeouts;
    u32 naks;
    u32 retries;
};
void SIF_StatisticsGet(SIF_Statistics* out, u8 clear);

// ---- Serial path ---------------------------------------------------------------------------
// A request on a serial port: the request's fields and the port record.
struct SIF_SerialRequest {
    u16 board;
    u16 reg;
    u16 length;
    void* data;
    SIF_SerialPort* port;
};
u16 SIF_SerialPortInfo(u32 port, u32* baud, SIF_SerialPort** record);
u16 SIF_SerialPortList(u32* ports, u32* count, u32 last_index);
u16 SIF_SerialRecordInfo(const SIF_SerialPort* record, u32* port, u32* baud);
u16 SIF_SerialCommandSend(const SIF_SerialRequest* request);
u16 SIF_SerialRegisterWrite(const SIF_SerialRequest* request, u8 wait);
u16 SIF_SerialRegisterRead(SIF_SerialRequest* request);
u16 SIF_SerialUnsolicitedHandlerSet(SIF_FrameHandler routine);
u16 SIF_SerialCommandHandlerSet(SIF_FrameHandler routine);
// Reply time-out of a serial link in ms: 31 characters of 10 bits rounded down
// to 25 ms, plus 25 ms, at least 100 ms.
u32 SIF_SerialTimeoutMs(u32 baud);
// Frames from serial ports that arrived while the previous ones were still
// waiting for the interface's HISR and had to be dropped.
u32 SIF_SerialDroppedGet(void);
