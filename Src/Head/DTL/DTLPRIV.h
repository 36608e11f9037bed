// Private state of the head port driver.
#pragma once
#include "Board/URT/URT.h"
#include "Head/DTL/DTL.h"
#include "Platform/Kernel/KERNEL.h"

struct DTL_RxRingEntry {
    u8 channel;
    u8 sequence;
    u8 acknowledge;
    MSG_Message* buffer;
    // Volatile makes the compiler perform each access to this flag, but it does not order accesses
    // to the plain fields beside it.
    volatile u8 full;
};

struct DTL_ChannelLink {
    MSG_Message* in_flight_packet;
    u8 tx_sequence;
    u8 rx_sequence;  // last received
    u8 in_flight;
    u8 spare;
    u8 awaiting_ack;
    u8 ack_owed;
    u8 send_due;     // the in-flight frame is to go (first time or again)
    u16 countdown;   // retransmission
    u8 retries;
    u8 retry_due;    // countdown expired, seen by the HISR
};

struct DTL_TxFrameRecord {
    URT_PutRoutine put;
    MSG_Message* packet;
    u16 index;
    u8 type;
    u8 header;
    u8 length_low;
    u8 sum;
    u8 stuffing;
    u32 state;
    u32 port;
};

struct DTL_Receiver {
    u32 state;
    u8 dle_seen;
    MSG_Message* buffer;
    u16 index;
    u8 type;
    u8 channel;
    u8 sequence;
    u8 acknowledge;
    u16 length;
    u8 sum;
    u16 countdown;
    u8 last_channel;
};

// DTL_Initialize resets this with DTL_State{}, so zero must be a valid start value for any field
// added here. Handlers start null and both ring indices start at 0.
struct DTL_State {
    u8 open;
    u8 break_flag;
    u32 port;
    // One ring serves all channels, hence the channel number in each entry; sequence and retry
    // state is kept per channel in link.
    DTL_RxRingEntry ring[DTL_RING_SIZE];
    u16 ring_write;
    u16 ring_read;
    DTL_ChannelLink link[DTL_CHANNELS];
    DTL_TxFrameRecord tx;
    DTL_Receiver rx;
    DTL_ChannelStatistics stats[DTL_CHANNELS];
    DTL_TxEventHandler tx_event;
    DTL_RxEventHandler rx_event;
    DTL_BreakHandler break_handler;
};

extern DTL_State DTL_S;
extern NU_HISR DTL_Hisr;
extern NU_TIMER DTL_Timer;
extern NU_QUEUE DTL_RxQueue[DTL_CHANNELS];
extern NU_QUEUE DTL_TxQueue[DTL_CHANNELS];
extern NU_SEMAPHORE DTL_Semaphore;

VOID DTL_HisrEntry(VOID);
VOID DTL_TimerTick(UNSIGNED id);
void DTL_TxPull(void* user);
void DTLMOP_Register(void);
// Must not return: F_SystemMemory would otherwise hand a null block to its caller, and F_Check
// would let start-up continue without the kernel object.
[[noreturn]] void DTL_Fatal(s32 code, const char* text, u32 line);
