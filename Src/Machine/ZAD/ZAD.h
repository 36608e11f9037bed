// Public interface of the Z-drive axis (ZAD, subsystem 107): one linear axis
// on a stepper motor, driven through the stepper API, with micrometres turned
// into steps and every request (initialise, move, jog, home, stop, abort) run
// through an eight-state command table.
//
// The axis has no task of its own: whoever wires it supplies the queue its
// step answers go to and a task that hands each message from that queue to
// ZAD_MessageHandle. Requests answer through a completion callback with a
// state reply (state 1) or an error reply; the callback owns the message.
#pragma once
#include "Core/MSG/MSG.h"
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"

#define ZAD_SUBSYSTEM_ID 107

#define ZAD_ERR_PARAMETERS 43701
#define ZAD_ERR_NOT_EXPECTED 43702
#define ZAD_ERR_INTERNAL 43703
#define ZAD_ERR_ABORTED 43704
#define ZAD_ERR_SMC 43705
#define ZAD_ERR_STOPPED 43706
#define ZAD_ERR_NOT_INITIALIZED 43707
#define ZAD_ERR_UNUSABLE 43708
#define ZAD_ERR_BUSY 43709
#define ZAD_ERR_BUSY_ABORTING 43710
#define ZAD_ERR_BUSY_STOPPING 43711
#define ZAD_ERR_INVALID_STATE 43712
#define ZAD_ERR_INVALID_MESSAGE 43713
#define ZAD_ERR_INVALID_STRUCTURE 43714
#define ZAD_ERR_INVALID_STATE_MESSAGE 43715
#define ZAD_ERR_INVALID_TYPE 43716
#define ZAD_ERR_INVALID_CODE 43717
#define ZAD_ERR_SMC_VERSION 43718

// Request codes (events of the command table).
#define ZAD_EV_ABORT 10700
#define ZAD_EV_STOP 10701
#define ZAD_EV_INIT 10702
#define ZAD_EV_MOVE 10703
#define ZAD_EV_JOG 10704
#define ZAD_EV_HOME 10705
#define ZAD_EV_PREPARED 10706
#define ZAD_EV_COMPLETE 10707

enum ZAD_State : u8 {
    ZAD_ST_NOT_INITIALIZED = 0,
    ZAD_ST_READY,
    ZAD_ST_INIT_PREPARED,
    ZAD_ST_INIT_RUNNING,
    ZAD_ST_MOTION_PREPARED,
    ZAD_ST_MOTION_RUNNING,
    ZAD_ST_ABORTING,
    ZAD_ST_STOPPING,
};

#define ZAD_MOTOR_STEPS_PER_REV 200

typedef void (*ZAD_Callback)(MSG_Message* reply, UNSIGNED tag);
typedef void (*ZAD_ReadyCallback)(u8 ready);

struct ZAD_Config {
    u16 motor;          // stepper motor number (SMC_MotorIdGet)
    u16 gear;
    u16 microsteps;     // conversion microsteps
    u16 pitch;          // lead-screw pitch in millimetres per revolution
    u16 home_velocity;  // steps/s
    u8 microstep_setting;
    u8 simulated;
    u8 usable;
};

// Sets the axis up: motor and parameters, the queue its step answers go to,
// the ready-change routine (may be null). Registers the error table once.
u16 ZAD_Setup(const ZAD_Config* config, NU_QUEUE* queue, ZAD_ReadyCallback ready);
// A request: code 10700-10705; target and speed in µm and µm/s, acceleration
// in µm/s².
u16 ZAD_Request(u16 code, s32 target_um, s32 speed_um, s32 accel_um, UNSIGNED tag, ZAD_Callback callback);
// A message from the axis queue (a step answer); the axis releases it.
void ZAD_MessageHandle(MSG_Message* msg);
u8 ZAD_StateGet(void);
u8 ZAD_ReadyGet(void);

s32 ZAD_MicronsToSteps(s32 microns);
s32 ZAD_StepsToMicrons(s32 steps);
