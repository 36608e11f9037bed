// Public interface of the DRS module: the imaging drum's servo (subsystem 47).
//
// Callers never touch the servo: each motion operation checks its
// preconditions and posts a command to the drum task ("DRSTSK  "), which
// answers exactly once through the caller's completion callback (in the drum
// task) with the command message turned into a state reply (state code 1) or
// an error reply. Units: millidegrees, milli-RPM, milli-newton-metres.
#pragma once
#include "Core/MSG/MSG.h"
#include "Platform/Types.h"

#define DRS_SUBSYSTEM_ID 47

// ---- Status codes (group 47 "DRS") ------------------------------------------------
#define DRS_ERR_SOFTWARE 37701
#define DRS_ERR_TIMEOUT 37702
#define DRS_ERR_RESERVED 37703
#define DRS_ERR_OVERFLOW 37704
#define DRS_ERR_TACH_SIMULATOR 37705
#define DRS_ERR_PREEMPTED 37706
#define DRS_ERR_MISSING_INTERRUPTS 37707
#define DRS_ERR_VELOCITY_RANGE 37708
#define DRS_ERR_HARDWARE_MISSING 37709
#define DRS_ERR_COUNTER_OVERFLOW 37710
#define DRS_ERR_TORQUE_RANGE 37711
#define DRS_ERR_NOT_SETTLING 37712
#define DRS_ERR_TORQUE_OVERSPEED 37713
#define DRS_ERR_VELOCITY_ERROR 37714
#define DRS_ERR_ZERO_VELOCITY_MOVE 37715
#define DRS_ERR_POSITION_NOT_REACHED 37716
#define DRS_ERR_CALLBACKS_FULL 37717
#define DRS_ERR_TARGET_VELOCITY 37718
#define DRS_ERR_PATCH_RANGE 37719
#define DRS_ERR_INVALID_POINTER 37720
#define DRS_ERR_ZERO_RESOLUTION 37721
#define DRS_ERR_STOP_NOT_MOVING 37722
#define DRS_ERR_COEFFICIENT 37724      // "Drum servo coefficient out of range: %s"

// ---- Command codes --------------------------------------------------------------------
#define DRS_CMD_IDLE 4700
#define DRS_CMD_INIT 4701
#define DRS_CMD_SPIN 4702
#define DRS_CMD_MOVE 4703
#define DRS_CMD_STOP 4704
#define DRS_CMD_TORQUE 4705
#define DRS_CMD_STOP_AT 4706
#define DRS_CMD_SPIN_TO_ZERO 4707

// Completion callback: runs in the drum task and owns the reply.
typedef void (*DRS_CommandCallback)(MSG_Message* reply, void* tag);
// Drum event callback: a detected servo fault as a fresh error message.
typedef void (*DRS_EventCallback)(MSG_Message* error, u32 parameter);

struct DRS_Status {
    s32 position;           // millidegrees
    s32 velocity;           // milli-RPM
    s32 rotation_count;
    s32 reserved;
    u8 busy;
    u8 idle;
    s32 rotation_reference;
    s32 position_reference;  // millidegrees
};

// Tuning values that may be patched at run time (thousandths).
struct DRS_PatchRecord {
    s32 jl, ipk, icts, max_acc, bw_pos, bw_vel, max_pacc;
};

void DRS_Initialize(void);

// ---- Commands (0 when posted) ------------------------------------------------------------
// None waits for room: a command that finds the drum's queue full (with an
// init that must go first, without room for both) is refused 33525.
u16 DRS_DrumIdle(void* tag, DRS_CommandCallback callback);
u16 DRS_DrumInit(void* tag, DRS_CommandCallback callback);
u16 DRS_DrumSpin(void* tag, DRS_CommandCallback callback, s32 velocity_mrpm);
u16 DRS_DrumSpinToZero(void* tag, DRS_CommandCallback callback);
u16 DRS_DrumMove(void* tag, DRS_CommandCallback callback, s32 position_mdeg, s32 velocity_mrpm, u8 shortest);
u16 DRS_DrumMoveWaitStable(void* tag, DRS_CommandCallback callback, s32 position_mdeg, s32 velocity_mrpm,
                           u8 shortest);
u16 DRS_DrumStop(void* tag, DRS_CommandCallback callback);
u16 DRS_DrumStopAt(void* tag, DRS_CommandCallback callback, s32 position_mdeg);
u16 DRS_DrumStopAtWaitStable(void* tag, DRS_CommandCallback callback, s32 position_mdeg);
u16 DRS_DrumTorque(void* tag, DRS_CommandCallback callback, s32 torque_mnm);

// ---- Queries ----------------------------------------------------------------------------------
u8 DRS_DrumIsInitialized(void);
// The drum task's spinning flag.
u8 DRS_DrumIsSpinning(void);
// How many commands the drum task has taken so far: a caller that noted it
// when its own command completed knows by a change that another command
// (a stop, a move, an init, ...) has reached the servo since.
u32 DRS_CommandsTaken(void);
// Drum simulation flag. Switching it on is kept; a switch-off is accepted and
// changes nothing (no other form in this build). Status 0. The context is not
// used.
u16 DRS_SimulationSet(void* context, u8 on);
u16 DRS_SimulationGet(u8* on);
u16 DRS_TicksPerRevGet(u16* ticks);
u16 DRS_DrumDiameterGet(u32* diameter_um);
u16 DRS_DrumStatusGet(DRS_Status* out);
u16 DRS_DrumPositionGet(s32* position_mdeg);
// 37718 while a stop has interrupted a motion or the drum is not initialised.
u16 DRS_TargetVelocityGet(s32* velocity_mrpm);
u16 DRS_WatchdogCheck(void);
u16 DRS_ErrorTraceEnable(u8 on);
u8 DRS_ErrorTraceEnabled(void);
u16 DRS_ErrorTracePrint(void* context);

// ---- Event callbacks, tuning patch, aborts ------------------------------------------------------
u16 DRS_CallbackRegister(u32 parameter, DRS_EventCallback routine);
u16 DRS_CallbackUnregister(DRS_EventCallback routine);
u16 DRS_ParametersRead(DRS_PatchRecord* record);
u16 DRS_ParametersPatch(const DRS_PatchRecord* record);
void DRS_AbortHandler(u32 type, u16 code);
