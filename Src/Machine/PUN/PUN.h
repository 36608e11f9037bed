// Public interface of the punch subsystem (PUN, subsystem 140): up to 16
// punch motors of the unload table's punch (run and direction outputs, a
// home sensor on the cam, an overcurrent sensor) and the actuators that pick
// the punch positions. Callers punch by group (32 stored groups of motors,
// positions and an offset). The task "PUNTASK " runs one table-driven state
// machine per motor; replies come through a completion callback (tag, status)
// called in that task. Everything answers 47010 unless product option 265
// (punch) is on.
#pragma once
#include "Platform/Types.h"

#define PUN_SUBSYSTEM_ID 140

void PUN_Initialize(void);

// ---- Status codes (subsystem 140) ---------------------------------------------------------
#define PUN_ERR_NOT_INITIALIZED 47001
#define PUN_ERR_INTEGRITY 47002
#define PUN_ERR_MOTOR_NOT_INITIALIZED 47003
#define PUN_ERR_RETRY_LIMIT 47004
#define PUN_ERR_INIT_REQUIRED 47005
#define PUN_ERR_BUSY 47006
#define PUN_ERR_GROUP_RANGE 47008
#define PUN_ERR_MOTOR_RANGE 47009
#define PUN_ERR_NO_OPTION 47010
#define PUN_ERR_NOT_PRESENT 47011
#define PUN_ERR_INITIALIZING 47012
// Simulation is switched on for good at run time: a request to switch it off.
// A request without motors that keeps the actuators changes nothing.
#define PUN_ERR_NOTHING_TO_DO 47014
// An actuator parameter (2202/2203) naming something else than a punch
// actuator output.
#define PUN_ERR_NOT_ACTUATOR 47015

#define PUN_MOTOR_COUNT 16
#define PUN_GROUP_COUNT 32
#define PUN_NAME_LENGTH 30

// Punch states.
#define PUN_STATE_UNINITIALIZED 0
#define PUN_STATE_INITIALIZING 1
#define PUN_STATE_READY 2
#define PUN_STATE_BUSY 3

// Motor states and events of the state machine.
enum PUN_MotorState : u32 {
    PUN_MS_ERROR = 0,
    PUN_MS_INIT,
    PUN_MS_MOVE2AWAY,
    PUN_MS_MOVE2HOME,
    PUN_MS_RECOVER,
    PUN_MS_IDLE,
    PUN_MS_DELAY,
    PUN_MS_CALIB_1,
    PUN_MS_CALIB_2,
    PUN_MS_CALIB_3,
};
enum PUN_Event : u32 {
    PUN_EV_INIT_CMD = 0,
    PUN_EV_GO_CMD,
    PUN_EV_CAL_CMD,
    PUN_EV_HOME_DETECTED,
    PUN_EV_AWAY_DETECTED,
    PUN_EV_TIMEOUT,
    PUN_EV_OVERCURRENT,
    PUN_EV_FAILURE,
};

// A punch group as the interface carries it: 39 bytes, packed.
struct __attribute__((packed)) PUN_Group {
    char name[PUN_NAME_LENGTH + 1];
    u16 motors;     // bit n = motor n + 1
    u16 positions;  // bit n = actuator n + 1 extended
    s32 offset;     // micrometres
};
static_assert(sizeof(PUN_Group) == 39, "a punch group is 39 bytes");

struct PUN_MotorStatus {
    u8 installed;  // always 1
    u8 constant;   // always 1
    u8 presence;   // 2 when the actuator pair is present, else 1
    s16 current;   // thousandths of an ampere
    u8 at_home;
    u8 overcurrent;
};

// Completion: (caller tag, status), called in "PUNTASK ".
typedef void (*PUN_Callback)(UNSIGNED tag, u16 status);

u16 PUN_VersionGet(u16* major, u16* minor);
u16 PUN_SimulationSet(void* reserved, u8 on);
u16 PUN_SimulationGet(void* reserved, u8* on);
u16 PUN_GroupActivate(u16 group, UNSIGNED tag, PUN_Callback callback);
u16 PUN_GroupCalibrate(u16 group, UNSIGNED tag, PUN_Callback callback);
u16 PUN_GroupMove(u16 group, UNSIGNED tag, PUN_Callback callback);
u16 PUN_PunchRequest(u16 motors, u16 positions, u8 keep_actuators, UNSIGNED tag, PUN_Callback callback);
u16 PUN_CalibrateRequest(u16 motors, u16 positions, u8 keep_actuators, UNSIGNED tag, PUN_Callback callback);
u16 PUN_SystemInit(UNSIGNED tag, PUN_Callback callback);
u16 PUN_GroupGet(u16 group, PUN_Group* out);
u16 PUN_GroupSet(u16 group, const PUN_Group* in);
u16 PUN_MotorStatusGet(u16 motor, PUN_MotorStatus* out);

// Diagnostics and tests: the punch state, a motor's state and countdown.
u32 PUN_StateGet(void);
u32 PUN_MotorStateGet(u16 motor);
u32 PUN_MotorCountdownGet(u16 motor);
// 1 when the name is a punch actuator output (what 2202/2203 accept).
u8 PUN_ActuatorNameValid(const char* name);
