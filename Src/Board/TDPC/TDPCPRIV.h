// Image data path internals shared between its files (and its tests).
#pragma once
#include "Board/TDPC/TDPC.h"
#include "Platform/Kernel/KERNEL.h"

// ---- Data-path module registers (memory in this build) -------------------
#define TDPC_FIFO_BASE 0x10000000u
#define TDPC_FIFO_SIZE 0x02000000u  // 32 MiB
#define TDPC_FIFO_MASK 0x11FFFFFFu

#define TDPC_CTL_RESET 0x0009u          // bits 0 and 3
#define TDPC_CTL_TRANSFER 0x0012u       // bits 1 and 4
#define TDPC_CTL_UNPACKER 0x0004u
#define TDPC_CTL_NOT_HOTLINK 0x0020u
#define TDPC_CTL_READY 0x0100u

#define TDPC_INT_OUT_OVERFLOW 0x0002u
#define TDPC_INT_OUT_UNDERRUN 0x0004u
#define TDPC_INT_BUFFER_OVERFLOW 0x0008u
#define TDPC_INT_BUS_TIMEOUT 0x0010u
#define TDPC_INT_SWATH_IMAGED 0x0040u
#define TDPC_INT_NEWLINE 0x0100u
#define TDPC_INT_IN_UNDERRUN 0x0200u
#define TDPC_INT_IN_OVERFLOW 0x0400u

#define TDPC_IDR_BUFFER_READY 0x0002u

struct TDPC_Registers {
    u8 version_major;
    u8 version_minor;
    u16 swath;
    u16 control;
    u32 int_status;
    u32 fifo_write;
    u32 fifo_read;
    u32 hotlink_control;
    u32 idr_status;
    u32 sequence_low;
    u32 sequence_high;
};
extern TDPC_Registers TDPC_Regs;

// ---- Events of "TDPCTEVT" ----------------------------------------------------
#define TDPC_EV_TPG_START 0x1u
#define TDPC_EV_TPG_STOP 0x2u
#define TDPC_EV_TICK 0x4u
#define TDPC_EV_BUFFER 0x8u
#define TDPC_EV_SWATH_IMAGED 0x10u
#define TDPC_EV_NEWLINE 0x20u
#define TDPC_EV_BUS_TIMEOUT 0x100u
#define TDPC_EV_DATA_OVERFLOW 0x200u
#define TDPC_EV_IN_UNDERRUN 0x400u
#define TDPC_EV_IN_OVERFLOW 0x800u
#define TDPC_EV_OUT_UNDERRUN 0x1000u
#define TDPC_EV_OUT_OVERFLOW 0x2000u

// ---- Receiver ---------------------------------------------------------------
#define TDPC_STATES 7
#define TDPC_STIMULI 11
enum : u32 {
    TDPC_ST_OPEN = 0,
    TDPC_ST_DATA = 1,
    TDPC_ST_END_OF_DATA = 2,
    TDPC_ST_END_OF_JOB = 3,
    TDPC_ST_CLOSED = 4,
    TDPC_ST_RESUME = 5,
    TDPC_ST_NEWLINE = 6,
    TDPC_ST_SWATH_IMAGED = 7,
    TDPC_ST_BUFFER = 8,
    TDPC_ST_TICK = 9,
    TDPC_ST_STOP = 10,
};
// UDP answer kinds.
enum : u8 { TDPC_SEND_OPEN = 0, TDPC_SEND_ACK = 1, TDPC_SEND_RESEND = 2, TDPC_SEND_EOD = 3, TDPC_SEND_EOJ = 4,
            TDPC_SEND_CLOSE = 5 };

// An incoming packet as the receiver sees it (null for the TPG's stimuli:
// client 0, sequence 0, no data).
struct TDPC_Packet {
    u32 client;
    u64 sequence;
    const u8* data;
    u32 length;
};

struct TDPC_Receiver {
    u32 state;
    u32 client;
    u8 transfer_ready;
    u64 received;
    u64 imaged;
    u64 swath_size;
    u32 retries;
    u16 close_countdown;
    u64 tick_sequence;
    u64 reference_sequence;
    u32 max_window;        // the active unpacker's
    u32 max_window_fw;     // 14000
    u32 max_window_fpga;   // 32 MiB
    u8 firmware_unpacker;
    u32 packets;           // the receiver's own packet counter (never cleared)
};
extern TDPC_Receiver TDPC_Rx;

// Diagnostic counters of `tdpc diag`.
struct TDPC_Counters {
    u32 total_packets;
    u32 wrong_sequence;
    u32 acknowledges;
    u32 resend_requests;
};
extern TDPC_Counters TDPC_Diag;

// The answers "sent" (this build has no UDP layer): counted by kind so that
// tests and `tdpc diag` can see what the receiver did.
extern u32 TDPC_SendCount[6];

u8 TDPCHOTLINK_Transition(u32 state, u32 stimulus);
u16 TDPCHOTLINK_ReceiverStateMachine(u32 stimulus, const TDPC_Packet* packet);
void TDPCHOTLINK_ReceiverReset(void);
// Copies packet data into the FIFO window at the write pointer; 46606 when
// it does not fit the free window (nothing copied).
u16 TDPCHOTLINK_FifoWrite(const u8* data, u32 length);
u32 TDPCHOTLINK_WindowSize(u32 pointer);
u32 TDPCHOTLINK_FreeWindow(void);

// ---- Core ---------------------------------------------------------------------
extern u16 TDPC_Mode;
extern NU_EVENT_GROUP TDPC_Events;
extern NU_TIMER TDPC_TickTimer;
extern NU_TIMER TDPC_PlotTimer;
extern NU_QUEUE TDPC_Queue;
extern NU_TASK TDPC_EventTask;
extern NU_TASK TDPC_UnpackTask;

// Swath check of 13602 / 13606: 0, 46607 or 46608; on success sets the
// swath register and size.
u16 TDPCCORE_SwathCheck(u16 stroke_bits, u32 strokes);
// Test-plot set-up of 13601.
u16 TDPCCORE_TestPlotSetup(u16 pattern_id, u32 mainscan, u32 subscan, u16 stroke_bits);
// One TPG write step: the bytes written.
u32 TDPCCORE_TpgStep(void);
struct TDPC_Tpg {
    u8 running;
    u32 bytes_per_stroke;
    u32 swaths;
    u32 swaths_done;
    u32 mainscan;
    u32 total;
    u32 remaining;
    u32 pattern_index;
    u32 column;
    u32 line;
    u32 stroke_byte;
    u32 stroke;
    u32 shift;
};
extern TDPC_Tpg TDPC_TpgState;
void TDPCCORE_Complete(u16 status);
void TDPCCORE_HotlinkEnable(void);
void TDPCCORE_Task(UNSIGNED argc, VOID* argv);
void TDPCCORE_EventTask(UNSIGNED argc, VOID* argv);
void TDPCCORE_UnpackTask(UNSIGNED argc, VOID* argv);
void TDPCCORE_HisrDataPath(void);
void TDPCCORE_HisrImageReady(void);

struct TDPC_Pattern {
    const char* name;
    const u8* bytes;
    u32 bytes_per_line;
    u32 lines;
    u8 id;
};
extern const TDPC_Pattern TDPC_Patterns[];
extern u32 TDPC_PatternCount;

void TDPCMOP_Register(void);
