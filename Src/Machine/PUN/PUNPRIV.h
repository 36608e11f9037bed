// Punch internals shared by the start-up, the task, the API and the monitor
// commands.
#pragma once
#include "Board/IOS/IOS.h"
#include "Core/MSG/MSG.h"
#include "Machine/PUN/PUN.h"
#include "Platform/Kernel/KERNEL.h"

#define PUN_VBS_DEBUG 0xF08Cu
#define PUN_VBS_SERVICE 0xC08Cu
#define PUN_VBS_CUSTOMER 0x808Cu

#define PUN_CMD_TICK 14000
#define PUN_CMD_GO 14001
#define PUN_CMD_SENSORS 14002
#define PUN_CMD_INIT 14003
#define PUN_CMD_CALIBRATE 14004

#define PUN_KEY_EXTEND 2202
#define PUN_KEY_RETRACT 2203
#define PUN_KEY_MOTORS 6411
#define PUN_KEY_POSITIONS 6412
#define PUN_KEY_OFFSET 6413
#define PUN_KEY_NAME 6414

// The satellite board of the punch motors: register 3 clears overcurrent
// latches (16-bit motor mask), register 0 stops every motor.
#define PUN_BOARD 32

struct PUN_Motor {
    u32 countdown;  // timer periods of 2 ticks
    u32 state;
    u16 retries;
    u16 mask;
    u8 present;
    u8 extend_present;
    u8 retract_present;
    u8 actuators_present;
    IOS_PointHandle run;
    IOS_PointHandle direction;
    IOS_PointHandle home;
    IOS_PointHandle overcurrent;
    IOS_PointHandle presence;
    IOS_PointHandle extend;
    IOS_PointHandle retract;
    u16 current;    // analog group "AI_PunchMotor%dCurrent"
    u8 handles_ok;  // bit 0 run, 1 direction, 2 home, 3 overcurrent, 4 presence, 5 current
    s16 current_offset;
    s16 peak_current;
    u32 leave_ms;
    u32 return_ms;
    u32 cycle_ms;
};

struct PUN_System {
    u32 state;
    u16 pending;
    u16 error;
    u16 connected;
    u16 request_mask;  // motors of the request in progress
    UNSIGNED tag;
    PUN_Callback callback;
    u8 simulated;
    u8 option;
    volatile u8 tick_pending;
};

extern PUN_Motor PUN_Motors[PUN_MOTOR_COUNT];
extern PUN_System PUN_Sys;
extern PUN_Group PUN_Groups[PUN_GROUP_COUNT];
extern NU_QUEUE PUN_Queue;
extern NU_EVENT_GROUP PUN_Events;
extern NU_TASK PUN_EventTask;
extern NU_TIMER PUN_Timer;

void PUNCORE_Task(UNSIGNED argc, void* argv);
void PUNCORE_EventTask(UNSIGNED argc, void* argv);
void PUNCORE_TimerExpire(UNSIGNED id);
// Re-reads the actuator named by 2202 or 2203 for a motor; answers whether it
// is a punch actuator output (blank names disable the actuator).
u16 PUNCORE_ActuatorLookup(u16 motor, u16 key);
void PUNCORE_GroupLoad(u16 group);
u32 PUNCORE_Countdown(u32 milliseconds);
const char* PUNCORE_MotorStateName(u32 state);
const char* PUNCORE_StateName(u32 state);
u8 PUNCORE_AtHome(u16 motor);
u8 PUNCORE_Overcurrent(u16 motor);
s16 PUNCORE_Current(u16 motor);
void PUNMOP_Register(void);
