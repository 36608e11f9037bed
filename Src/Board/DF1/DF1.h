// Public interface of the DF1 serial link (DF1, subsystem 105): frames over a
// serial port of the UART layer with DLE framing, a CRC-16 or BCC check,
// acknowledgement, enquiry on time-out and retransmission (three tries in
// all).
//
// Wire format: DLE STX, the data with every 0x10 sent twice, DLE ETX, then
// the check: CRC mode two bytes, high byte first (CRC-16/MCRF4XX over the
// data, each doubled DLE once, and the ETX); BCC mode one byte, the two's
// complement of the data's 8-bit sum. Control messages: DLE ACK, DLE NAK,
// DLE ENQ.
//
// Both state machines run in the serial port's interrupt service (the
// receive machine as its per-character routine, the transmit machine as its
// transmit-pull routine); the ACK timer in the kernel's timer context. The
// callbacks are called there too: they must not wait.
#pragma once
#include "Board/URT/URT.h"
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"

#define DF1_SUBSYSTEM_ID 105
#define DF1_VERSION_MAJOR 1
#define DF1_VERSION_MINOR 20

// Status codes (group 105, fatal class).
#define DF1_ERR_MEMORY 43500     // "internal memory allocation error - DF1 Driver"
#define DF1_ERR_URT_OPEN 43501   // "failure to open to the URT Subsystem - DF1 Driver"
// DF1_FrameSend with four frames queued; a frame given up after its tries
// (the transmit-complete callback's status); a mode other than CRC or BCC.
#define DF1_FAILED 255

// Control characters.
#define DF1_DLE 0x10u
#define DF1_STX 0x02u
#define DF1_ETX 0x03u
#define DF1_ENQ 0x05u
#define DF1_ACK 0x06u
#define DF1_NAK 0x15u

#define DF1_RX_BUFFER_SIZE 264   // data bytes a frame may carry to the receiver
#define DF1_QUEUE_SIZE 4
#define DF1_RETRY_LIMIT 2
#define DF1_HANDLE_SIZE_SHOWN 142  // the board's handle size, shown by `df1 handle`

#define DF1_MODE_CRC 0
#define DF1_MODE_BCC 1

// Handle flags.
#define DF1_F_RETRANSMIT 0x1u
#define DF1_F_ACK_PENDING 0x2u
#define DF1_F_NAK_PENDING 0x4u
#define DF1_F_ENQ_PENDING 0x8u
#define DF1_F_WAIT_ACK 0x10u
#define DF1_F_TX_IDLE 0x20u
#define DF1_F_RX_HELD 0x40u
#define DF1_F_BCC 0x80u
#define DF1_F_RX_OVERSIZE 0x100u  // the frame being received carries too many bytes

struct DF1_Handle;
// A checked frame: the buffer stays the link's until DF1_ReceiveRelease.
typedef void (*DF1_RxCallback)(const u8* data, u16 length, DF1_Handle* handle);
// A frame's end: status 0 when acknowledged, DF1_FAILED when given up after
// its tries. The frame's data are the sender's again.
typedef void (*DF1_TxDoneCallback)(DF1_Handle* handle, u16 status);

struct DF1_QueueEntry {
    u16 length;
    const u8* data;
};

// Owned by the user, one per link; lives only in memory.
struct DF1_Handle {
    URT_PutRoutine put;          // written by the UART layer
    u8 tx_state;                 // 0-12
    const u8* tx_cursor;
    const u8* tx_frame;
    u16 tx_left;
    u16 tx_length;
    u16 tx_crc;
    u8 tx_sum;
    u8 retry_limit;
    u8 tries_left;
    u16 ack_timeout;             // in timer runs
    u16 ack_reload;
    DF1_RxCallback rx_callback;
    DF1_TxDoneCallback tx_done;
    u32 rx_state;                // 0-6
    u32 ack_timer_on;
    u8* rx_buffer;               // DF1_RX_BUFFER_SIZE bytes
    u16 rx_count;
    u16 rx_crc;
    u16 rx_crc_received;
    u8 rx_sum;
    u8 last_response;            // DF1_ACK or DF1_NAK
    DF1_QueueEntry* queue;       // DF1_QUEUE_SIZE entries
    u8 queue_write;
    u8 queue_read;
    u8 queue_count;
    u32 flags;
    u32 port;
    NU_TIMER timer;              // "DF1TIMER"
};

// Counters (global), in the order `df1 diag` shows them.
#define DF1_CNT_BAD_DLE 0
#define DF1_CNT_RX_OVERFLOW 1
#define DF1_CNT_RX_NAK 2
#define DF1_CNT_TX_NAK 3
#define DF1_CNT_TX_ENQ 4
#define DF1_CNT_RX_ENQ 5
#define DF1_CNT_BAD_CHECK 6
#define DF1_CNT_ACK_TIMEOUT 7
#define DF1_CNT_TX_FAILURE 8
#define DF1_CNT_SPURIOUS 9
#define DF1_CNT_RX_BUSY 10
#define DF1_CNT_SPURIOUS_ACK 11
#define DF1_CNT_SPURIOUS_NAK 12
#define DF1_CNT_COUNT 13

// ---- Start-up --------------------------------------------------------------------------
// Subsystem record ("DF1", 105, 1.20), error list, `df1` commands.
void DF1_Initialize(void);

// ---- Link --------------------------------------------------------------------------------
// Sets the handle up (CRC mode), closes and reopens the port with 1-byte
// buffers and installs the two state machines. Answers 0; a failure is fatal
// (43500 memory, 43501 port). The handle must start zeroed (static or
// value-initialised); opening an open handle again starts it afresh.
u16 DF1_HandleOpen(u32 port, u32 baud, DF1_RxCallback rx_callback, DF1_TxDoneCallback tx_done, DF1_Handle* handle);
// Queues a frame (the data stay the caller's until its transmit-complete
// callback); DF1_FAILED when four frames wait. Transmission starts when idle.
u16 DF1_FrameSend(DF1_Handle* handle, u16 length, const u8* data);
// The received frame is taken: the next one may come.
void DF1_ReceiveRelease(DF1_Handle* handle);
// DF1_MODE_CRC or DF1_MODE_BCC; DF1_FAILED for another mode.
u16 DF1_CheckModeSet(DF1_Handle* handle, u8 mode);
// ACK time-out in 25 ms timer runs for the baud rate.
u16 DF1_AckTimeoutTicks(u32 baud);

// ---- State machines (the UART layer calls them) ---------------------------------------------
void DF1_ReceiveChar(void* handle, u8 character);
void DF1_TransmitNext(void* handle);
void DF1_AckTimer(UNSIGNED handle);

// ---- Checks and diagnostics ---------------------------------------------------------------
// One step of CRC-16/MCRF4XX (reflected 0x1021, table-driven).
u16 DF1_CrcStep(u16 crc, u8 byte);
void DF1_CountersGet(u32 counters[DF1_CNT_COUNT]);
void DF1_CountersClear(void);
