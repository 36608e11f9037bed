// Private interface of the carriage: task state, running parameters, the
// carriage controller's registers and the simulated controller.
#pragma once
#include "Board/IOS/IOS.h"
#include "Machine/CRG/CRG.h"
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"

// ---- Carriage controller registers (block 15). Blocks 2, 4 and 15 share one
// array: the drum servo keeps to its first 256 bytes, the carriage to the upper.
#define CRG_REG_CONTROL 0x100u       // u32 control (written) and status (read) word
#define CRG_REG_POS_LOW 0x104u       // u32 latched position counter, low 32 bits
#define CRG_REG_POS_HIGH 0x108u      // u32 high 21 bits, sign in bit 20
#define CRG_REG_VELOCITY 0x10Cu      // s32 velocity register (27-bit signed)
#define CRG_REG_PLOT_VELOCITY 0x110u // s32 plot velocity register
#define CRG_REG_CAPTURE 0x114u       // s32 capture register (30-bit signed)
#define CRG_REG_DECEL 0x118u         // u16 deceleration register
#define CRG_REG_COMPARE_LOW 0x11Cu   // u32 compare (deceleration) position, low
#define CRG_REG_COMPARE_HIGH 0x120u  // u32 high
#define CRG_REG_TABLE_CONTROL 0x124u // u32 per table (stride 4): start bits, entries - 1
#define CRG_REG_TABLE_ENTRIES 0x130u // u32 x 8 per table (stride 0x20)
#define CRG_REG_AMP_GAIN 0x170u      // u8
#define CRG_REG_AMP_STATUS 0x172u    // u16 low 3 bits fault code (5 = no fault)
#define CRG_REG_AMP_CONTROL 0x174u   // u16 bit 8 reset, bit 9 enable
#define CRG_REG_VERSION 0x176u       // u16 controller version x 100
#define CRG_REG_PLOT_SYNC 0x178u     // u32 bit 1
#define CRG_REG_BLOCK_END 0x200u

// Control-word bits.
#define CRG_CTL_CLEAR 0x20u
#define CRG_CTL_LATCH 0x40u
#define CRG_CTL_LATCH_ACK 0x80u
#define CRG_CTL_ACK 0x100u
#define CRG_CTL_ZERO 0x200u
#define CRG_CTL_EDGE_CAPTURE 0x400u
#define CRG_CTL_PLOT_ENTER 0x1000u
#define CRG_CTL_PLOT_LEAVE 0x2000u
#define CRG_CTL_TAB_A 0x4000u
#define CRG_CTL_TAB_LEAVE 0x8000u
#define CRG_CTL_SKIP_ENABLE 0x20000u
#define CRG_CTL_PLOT_SYNC 0x80000u
#define CRG_CTL_TAB_B 0x400000u
// Status bits.
#define CRG_ST_STATE_MASK 0x0Fu
#define CRG_ST_PLOT_FLAG 0x10u
#define CRG_ST_LIMIT_STOP 0x10000u
// Table-control start bits.
#define CRG_TBL_RUNNING 0x10000u
#define CRG_TBL_START_PLOT 0x100000u
#define CRG_TBL_CHAIN 0x200000u
#define CRG_TBL_START_NOW 0x400000u
#define CRG_TBL_STOP_REQUEST 0x1000000u

#define CRG_TABLE_ENTRIES 8
struct CRG_TableEntry {
    s32 acceleration;
    u32 repeat;
    u8 valid;
};
struct CRG_Table {
    CRG_TableEntry entries[CRG_TABLE_ENTRIES];
};

struct CRG_Parameters {
    u16 mspeed, accel;
    s32 gearing, pitch;
    u16 steps, mtravel, espeed, ispeed;
    s32 kamp, imove, iplot, ihold;
};

#define CRG_SKIP_HISTORY 20
struct CRG_SkipEntry {
    s32 step;
    s32 rotations;
    u8 count;
};

struct CRG_Plot {
    s32 velocity;        // per update
    s32 acceleration;    // per update
    s32 swaths_expected, swaths_completed, retraces;
    s32 skip_count;      // the skip accumulator
    s32 pending_skips;
    s32 skip_countdown;
    s32 drum_velocity;   // mRPM
    u32 index_delay;     // updates, 2^17 per revolution
    double startup_distance;
    s32 max_velocity_multiple, max_accel_multiple, rotations_per_step;
    s32 factor;
    u8 next_table;
    s32 hold_counter, compensation;
    u8 last_swath, retracing;
    u16 last_error;
    CRG_Table saved_table0;
    CRG_SkipEntry history[CRG_SKIP_HISTORY];
    u32 history_count;
};

struct CRG_State {
    u32 state;
    MSG_Message* current;
    u8 initialized, stop_during_init, simulated, sync_test;
    volatile u16 countdown[4];
    double home_position;  // counter at the end of the last home search
    u8 home_recorded;
    double rate_base;
    s32 move_accel;        // per update
    double max_ramp_velocity;  // um/s
    u16 abort_safety, abort_flyoff, abort_carriage, abort_user, abort_ws, abort_code;
    u8 user_abort;
    CRG_Table tables[2];   // as last written
    // The clear of a later command stopped the current move short of its
    // target: it ends preempted, not complete.
    u8 current_cut;
    // Home searches posted and not yet taken from the queue.
    u8 home_queued;
    // Closing moves of home searches posted and not yet ended.
    u8 closing_moves;
};

extern CRG_State CRG_Task;
extern CRG_Parameters CRG_Params;
extern CRG_Plot CRG_PlotData;
extern NU_QUEUE CRG_CmdQueue;
extern NU_QUEUE CRG_HpcQueue;
extern NU_SEMAPHORE CRG_QueueSemaphore;
extern u8 CRG_QueueSemaphoreReady;
// Wakes the carriage task (it waits without a time-out at rest): the
// simulated controller calls it when a motion starts outside the task.
void CRGCORE_Wake(void);
extern IOS_PointHandle CRG_HomeSensor;
extern IOS_PointHandle CRG_AwaySensor;

// ---- Registers ------------------------------------------------------------------------------
u32 CRG_Reg32(u32 offset);
void CRG_Reg32Set(u32 offset, u32 value);
u16 CRG_Reg16(u32 offset);
void CRG_Reg16Set(u32 offset, u16 value);
u8 CRG_Reg8(u32 offset);
void CRG_Reg8Set(u32 offset, u8 value);
void CRG_ControlSet(u32 bits);
void CRG_ControlClear(u32 bits);
void CRG_ControlPulse(u32 bits);
// The latched position counter (53-bit signed) after a latch pulse.
s64 CRG_CounterRead(void);
// Home-side (0) or away-side (1) sensor: the I/O point, or the simulated
// controller's tab when the point does not exist.
u8 CRG_SensorRead(u8 away);
// Whether the side sensor's I/O point was found at start-up.
u8 CRG_SensorFound(u8 away);

// ---- Utilities (CRGUTIL) ---------------------------------------------------------------------
u16 CRGUTIL_ParametersLoad(void);
u16 CRGUTIL_ParameterChange(u16 key, const void* value, u16 size, u16 copy, u16 element, u32 argument);
double CRGUTIL_CountsPerMicron(void);
void CRGUTIL_RateBaseSet(double rate_base);
double CRGUTIL_VelocityScale(void);  // um/s per register unit
double CRGUTIL_AccelScale(void);     // um/s^2 per register unit
s32 CRGUTIL_AccelPerUpdate(void);
u16 CRGUTIL_DecelDistanceSet(double speed_mm_s);
u8 CRGUTIL_GainSet(u32 which);  // 0 idle, 1 move, 2 plot, 3 hold
u16 CRGUTIL_RampProgram(CRG_Table* table, s32 start, s32 end, s32 step);
s64 CRGUTIL_RampDistance(const CRG_Table* table);
void CRGUTIL_TableWrite(u32 number, const CRG_Table* table, u32 start_bits);
void CRGUTIL_TablesStop(void);
// Completes table 0 to whole revolutions (plot start and retrace).
void CRGUTIL_TableComplete(CRG_Table* table);
// The swath table from a ramp table and the index delay.
void CRGUTIL_SwathTableBuild(CRG_Table* table, u32 index_delay);
void CRGUTIL_SkipReplan(void);
s32 CRGUTIL_NewSkipFactor(void);
// Rounded away from zero.
s32 CRGUTIL_RoundAway(double value);
u16 CRGUTIL_MoveTo(double position_um, s32 velocity_ums);

// ---- Task (CRGCORE) ---------------------------------------------------------------------------
void CRGCORE_Task(UNSIGNED argc, void* argv);
void CRGCORE_Pass(void);
u16 CRGCORE_CommandDispatch(MSG_Message* message);
void CRGCORE_CommandFinish(MSG_Message* message, u16 status);
void CRGCORE_QueueFlush(u16 status);
void CRGCORE_TimerRoutine(UNSIGNED id);
void CRGCORE_Idle(void);

// ---- Monitor (CRGMOP) -------------------------------------------------------------------------
void CRGMOP_Register(void);
void CRGMOP_Callback(MSG_Message* reply, void* tag);

// ---- Simulated controller (CRGSIM) ----------------------------------------------------------------
void CRGSIM_PowerUp(void);
void CRGSIM_Advance(void);
void CRGSIM_ControlWritten(void);
void CRGSIM_TableWritten(u32 number);
// The controller's tabs: 1 while the carriage is on the home (0) or away (1) tab.
u8 CRGSIM_TabGet(u8 away);
// 1 while a table runs or the carriage moves.
u8 CRGSIM_Moving(void);
// Physical position of the simulated carriage, um from the home tab edge (tests).
double CRGSIM_PhysicalMicronsGet(void);
void CRGSIM_PhysicalMicronsSet(double microns);
// Controller state in the low four bits of the status (tests script it).
void CRGSIM_ControllerStateSet(u32 state);
