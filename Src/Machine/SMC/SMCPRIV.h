// Stepper-motor control internals shared by the API, the task and the
// monitor commands.
#pragma once
#include "Machine/SMC/SMC.h"
#include "Board/SIF/SIF.h"
#include "Board/SIO/SIO.h"
#include "Platform/Kernel/KERNEL.h"

#define SMC_VBS_DEBUG 0xF046u
#define SMC_VBS_EXPERT 0xE046u
#define SMC_VBS_SERVICE 0xC046u

#define SMC_SERIAL_PORTS 4
#define SMC_VELOCITY_LIMIT 6000u
#define SMC_VELOCITY_LIMIT_HALVED 3000u
#define SMC_ACCEL_LIMIT 18000000u
#define SMC_SIGNED_ACCEL_LIMIT 9000000
#define SMC_VELOCITY_SCALE 10.9225
#define SMC_ACCEL_SCALE 238.60929417
#define SMC_VELOCITY_UNSCALE 0.09155413138017854
#define SMC_ACCEL_UNSCALE 0.004190951586686888

struct SMC_Motor {
    const char* name;
    u16 board_address;
    u16 channel;
    u16 partner;
    u16 register_base;
    u16 microsteps;
    u16 invert_mask;
    u32 direction_mode;
    double steps_per_unit;
    double microsteps_per_unit;
    u32 gain;
    u8 end_current;
    u16 current_command;
    NU_TIMER timer;
    char timer_name[8];
    SMC_Callback start_callback;
    UNSIGNED start_tag;
    SMC_Callback stop_callback;
    UNSIGNED stop_tag;
    volatile u16 flags;
    volatile u32 status;
    SIO_UnsolicitedHandler node;
    SIO_UnsolicitedHandler serial_nodes[SMC_SERIAL_PORTS];
};

extern SMC_Motor* SMC_Motors;
extern u16 SMC_MotorCount;
extern NU_QUEUE SMC_Queue;
extern bool SMC_ObjectsCreated;

// Checks the number and presence (40005).
u16 SMC_MotorCheck(const u16* motor);
// A parameterized error naming the motor.
u16 SMC_MotorError(u16 code, u16 motor);
// Writes / reads a 32-bit register of the motor's channel (base + offset).
u16 SMC_RegWrite(u16 motor, u16 offset, u32 value);
u16 SMC_RegRead(u16 motor, u16 offset, u32* value);
// Waits for the command register, then writes the command (one board at a
// time: the wait and the write are not interleaved with another sequence).
u16 SMC_CommandWrite(u16 motor, u16 command);
u16 SMC_BoardSharedTest(u16 board_address);
u16 SMC_PartnerFind(u16 motor);
void SMC_FlagsSet(u16 motor, u16 bits);
void SMC_FlagsClear(u16 motor, u16 bits);
// The load and start posts.
void SMCCORE_Task(UNSIGNED argc, void* argv);
void SMCCORE_MoveTimeout(UNSIGNED id);
void SMCCORE_StatusCheck(void);
void SMCMOP_CommandsRegister(void);
