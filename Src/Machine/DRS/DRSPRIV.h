// Private interface of the drum servo: task state, running parameters,
// trajectory tables, the drum register layout and the simulated servo.
#pragma once
#include "Board/IOS/IOS.h"
#include "Machine/DRS/DRS.h"
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"

// ---- Drum register block (block 2; the first 256 bytes of the servo array,
// the carriage controller keeps to the upper 256) ----------------------------------
#define DRS_REG_VERSION 0x00u       // u16 hardware version (major << 8 | minor)
#define DRS_REG_SAMPLE_TIMER 0x04u  // u16 TSamp / 50 us - 1; bit 8 drive direction
#define DRS_REG_DAC_FULL 0x06u      // u16 DAC full scale (Ufs)
#define DRS_REG_COMMAND 0x08u       // u32 servo command word (DRS_SERVO_*)
#define DRS_REG_POSITION 0x10u      // s32 live position, 24.8 counts within a revolution
#define DRS_REG_VELOCITY 0x14u      // s32 live velocity, 24.8 counts per sample
#define DRS_REG_ROTATIONS 0x18u     // s32 rotation count
#define DRS_REG_IDLE 0x1Cu          // u8 1 until the servo reports motion
#define DRS_REG_CONTROL 0x20u       // u8 control byte; bit 0 watchdog armed
#define DRS_REG_ROT_REF 0x24u       // s32 rotation-count reference
#define DRS_REG_POS_REF 0x28u       // s32 position reference, 24.8 counts
#define DRS_REG_DRIVE 0x2Cu         // s32 torque drive (DAC units)
#define DRS_REG_STATUS 0x30u        // u16 servo status (DRS_SERVO_BUSY)
#define DRS_REG_BLOCK_END 0x100u

// Servo command word.
#define DRS_SERVO_OFF 0u      // amplifier off: no drive, the brake holds
#define DRS_SERVO_RUN 1u      // run the active trajectory table
#define DRS_SERVO_STOP_AT 2u  // wait for the trigger window, then run the stop table
#define DRS_SERVO_TORQUE 3u   // hold the drive
#define DRS_SERVO_HOLD 4u     // amplifier on, hold position
#define DRS_SERVO_BUSY 0x0001u  // status: a trajectory is being executed

// ---- Trajectories -------------------------------------------------------------------
#define DRS_SEGMENTS 7
enum DRS_ProfileType : u32 {
    DRS_PTP1 = 0, DRS_PTP2, DRS_PTP3, DRS_PTP4, DRS_VTV1, DRS_VTV2, DRS_VTP1, DRS_VTP2
};
struct DRS_Segment {
    u16 breakpoint;
    s64 psi;        // 32.32 counts per sample^3
    s64 psi_sixth;  // psi / 6, 32.32
};
struct DRS_Trajectory {
    DRS_Segment segments[DRS_SEGMENTS];
    u32 type;
    u16 length;                // samples
    double stopping_distance;  // saved stop table only
    double psi;                // the jerk as computed (counts per sample^3)
};
const char* DRSUTIL_ProfileName(u32 type);
u32 DRSUTIL_SegmentCount(u32 type);

struct DRS_Coefficient {
    s32 mantissa;
    s32 exponent;
};

// Running copy of the "drum" parameters (thousandths unless u16).
struct DRS_Parameters {
    s32 max_jerk, max_acc, max_pacc, max_vel, tsamp, bw_vel, kvp, kvi, ifs;
    u16 ufs;
    s32 kt, np, jl, ipk, icts, bw_pos, kpp, kpi, kpd, kvf, kpf, tsettle;
    u16 drv_dir;
    u16 max_verr;
    s32 max_perr;
};

// ---- Task state ------------------------------------------------------------------------------
struct DRS_State {
    u32 state;
    MSG_Message* current;
    u8 busy, initialized, simulated, rounding;
    u8 moving, settled, spinning, in_position, interrupted;
    u8 wait_stable;
    u8 rotation_invalid;
    s32 torque_drive;
    s32 target_velocity;  // mRPM
    double initial_velocity, final_velocity, commanded_velocity;
    double initial_position, final_position, last_move_target;
    s32 trigger_low, trigger_high;
    u32 settle_count;
    u16 faults, reported;
    volatile u16 countdown[5];
    u8 trace_enabled;
    u32 trace_position;
    // Derived values.
    u16 tach;
    s32 counts_per_rev;
    s32 mdeg_per_count;
    s32 rounding_threshold;
    s32 half_rev, minus_half_rev, six_tach;
    s32 max_perr_counts;  // 24.8
    u16 peak_dac, cont_dac;
    DRS_Coefficient cv[7];
    DRS_Coefficient cp[9];
    // Abort bookkeeping.
    u16 abort_safety, abort_user, abort_drum, abort_24, abort_flyoff, abort_ws;
    u16 abort_code;
    u8 user_abort;
    u32 taken;  // commands the task has taken, one by one
};
#define DRS_FAULT_INTERRUPTS 0x0001u
#define DRS_FAULT_INHIBIT 0x0002u
#define DRS_FAULT_OVERFLOW 0x0004u
#define DRS_FAULT_OVERSPEED 0x0008u
#define DRS_FAULT_VELOCITY 0x0010u

extern DRS_State DRS_Task;
extern DRS_Parameters DRS_Params;
extern DRS_Trajectory DRS_Active;
extern DRS_Trajectory DRS_SavedStop;
extern NU_QUEUE DRS_CmdQueue;
extern NU_QUEUE DRS_HpcQueue;
extern NU_SEMAPHORE DRS_QueueSemaphore;
extern u8 DRS_QueueSemaphoreReady;
// Wakes the drum task (it waits without a time-out at rest): the simulated
// servo calls it when a motion starts outside the task.
void DRSCORE_Wake(void);
extern IOS_PointHandle DRS_AmpEnable;
extern IOS_PointHandle DRS_Brake;
// Writes a named output only when its point was found at start-up.
void DRS_PointSet(IOS_PointHandle* point, u8 on);

#define DRS_TRACE_ENTRIES 1000
extern s32 DRS_TraceTable[DRS_TRACE_ENTRIES][8];

struct DRS_CallbackSlot {
    u32 parameter;
    DRS_EventCallback routine;
};
extern DRS_CallbackSlot DRS_Callbacks[3];

// ---- Register access -------------------------------------------------------------------------
volatile u8* DRS_Registers(void);
u16 DRS_Reg16(u32 offset);
void DRS_Reg16Set(u32 offset, u16 value);
u32 DRS_Reg32(u32 offset);
void DRS_Reg32Set(u32 offset, u32 value);
u8 DRS_Reg8(u32 offset);
void DRS_Reg8Set(u32 offset, u8 value);
// The drum interrupt mask around values the servo shares.
void DRS_IrqMask(void);
void DRS_IrqUnmask(void);

// ---- Utilities (DRSUTIL) --------------------------------------------------------------------------
u16 DRSUTIL_ParametersLoad(void);
u16 DRSUTIL_ParameterChange(u16 key, const void* value, u16 size, u16 copy, u16 element, u32 argument);
void DRSUTIL_DerivedUpdate(void);
// Velocity and position coefficient sets; a set with a coefficient beyond the
// stored range is refused whole (the previous set stays) with 37724.
u16 DRSUTIL_VelocityCoefficientsUpdate(void);
u16 DRSUTIL_PositionCoefficientsUpdate(void);
// One coefficient into its stored form; 37724 (pair untouched) above 2^30.
u16 DRSUTIL_CoefficientStore(double value, DRS_Coefficient* out);
void DRSUTIL_DoubleToFixed(double value, s64* out);
double DRSUTIL_Normalize360(double degrees);
double DRSUTIL_DegreesToCounts(double degrees);
s32 DRSUTIL_CountsToMdeg(double counts);
double DRSUTIL_RpmToCps(double rpm);
s32 DRSUTIL_Cps256ToMrpm(double value);
double DRSUTIL_RadS2ToCps2(double value);
double DRSUTIL_RadS3ToCps3(double value);
// Position rounding to whole encoder counts; 37721 / 37720.
u16 DRSUTIL_PositionRound(s32* position);
// Profiles.
void DRSUTIL_VelocityChangeProfile(double dv, u8 save);
void DRSUTIL_SpinProfile(double target_rpm);
void DRSUTIL_MoveProfile(double degrees, double rpm, u8 shortest);
void DRSUTIL_PointToPointProfile(double distance, double rpm);
void DRSUTIL_StopAtProfile(double degrees);
// Fills `table` from the profile type, psi and breakpoints.
void DRSUTIL_TableBuild(DRS_Trajectory* table, u32 type, double psi, const double* ends);

// ---- Task (DRSCORE) ------------------------------------------------------------------------------
void DRSCORE_Task(UNSIGNED argc, void* argv);
// One pass of the task's loop after its wait (tests drive it directly).
void DRSCORE_Pass(void);
u16 DRSCORE_CommandDispatch(MSG_Message* message);
void DRSCORE_CommandFinish(MSG_Message* current, u16 status);
void DRSCORE_MotionStart(void);
void DRSCORE_TimerRoutine(UNSIGNED id);
u16 DRSCORE_EffectiveAbortReason(void);
// The abort a motion command meets (posted or taken off the queue), or 0.
u16 DRSCORE_AbortRefusal(u16 code);
u16 DRSAPI_CommandPrecheck(u16 code);

// ---- Monitor commands (DRSMOP) --------------------------------------------------------------------
void DRSMOP_Register(void);
void DRSMOP_Callback(MSG_Message* reply, void* tag);

// ---- Simulated servo (DRSSIM) ---------------------------------------------------------------------
// Brings the servo's registers to their power-up values.
void DRSSIM_PowerUp(void);
// The firmware handed the servo a new command word (and its table).
void DRSSIM_CommandWritten(void);
// Advances the servo to the kernel clock; does nothing while it rests.
void DRSSIM_Advance(void);
// 1 while a trajectory is being executed.
u8 DRSSIM_Busy(void);
// 1 while no trajectory runs and the drum stands still.
u8 DRSSIM_AtRest(void);
