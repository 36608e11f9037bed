// Private state of the SCON interface.
#pragma once
#include "Board/DF1/DF1.h"
#include "Board/SIF/SIF.h"
#include "Platform/Kernel/KERNEL.h"

#define SIF_FRAME_MAX (4 + SCON_DATA_MAX)
#define SIF_RX_FRAMES 4   // received frames a port keeps until the HISR takes them
#define SIF_TX_DONE_MS 5000u

struct SIF_Slot {
    u16 flags;
    u16 board;
    u16 reg;
    u16 length;
    u8 data[SCON_DATA_MAX];
};

struct SIF_RxFrame {
    u16 length;
    u8 bytes[SIF_FRAME_MAX];
};

// One per satellite serial port; allocated on registration, never freed.
struct SIF_SerialPort {
    SIF_SerialPort* next;
    u32 port;
    u32 baud;                  // 0: registered, not open
    u32 events;       // bit 0 transmitted, bit 1 received
    NU_SEMAPHORE block;        // "SIFSRBLK"
    NU_SEMAPHORE tx_done;      // "SIFTXSEM"
    NU_SEMAPHORE rx_done;      // "SIFRXSEM"
    SIF_Slot reply;
    u16 tx_status;    // the DF1 transmit-complete status
    u8 tx_frame[SIF_FRAME_MAX];
    SIF_RxFrame rx[SIF_RX_FRAMES];
    u8 rx_write;
    u8 rx_read;
    u8 rx_count;
    u32 timeout_ms;
    DF1_Handle df1;
};

#define SIF_EVENT_TRANSMITTED 0x1u
#define SIF_EVENT_RECEIVED 0x2u

struct SIF_Globals {
    u16 period_ms;
    u16 tx_wait_count;
    u16 reply_wait_count;
    u16 down_counter;
    u32 flag;
    u16 own_board;
    SIF_Slot slots[SIF_SLOT_COUNT];
    SIF_FrameHandler command_handler;
    SIF_FrameHandler unsolicited_handler;
    SIF_FrameHandler request_handler;
    SIF_ReplyHook reply_hook[2];
    SIF_TickHook tick_hook[2];
    SIF_FrameHandler serial_command_handler;
    SIF_FrameHandler serial_unsolicited_handler;
    SIF_Statistics stats;
    u32 serial_dropped;
    NU_TIMER timer;
    NU_SEMAPHORE block;   // "SIFBLOCK"
    NU_SEMAPHORE wait;    // "SIFWAIT"
    u8 initialized;
    u8 can_replies;   // a receive channel for replies opened: waiting for one makes sense
    SIF_SerialPort* ports;
    NU_HISR hisr;
    u8 hisr_created;
};
extern SIF_Globals SIF_G;

void SIFMOP_Register(void);
void SIF_TimerTick(UNSIGNED id);
void SIF_SerialHisr(void);
// Ticks for a time in ms, at least 1.
UNSIGNED SIF_MsToTicks(u32 ms);
// Registers the ports named by "-sifport=<port>" options.
void SIF_CommandLinePortsRegister(void);
