// Public interface of stepper-motor control (SMC, subsystem 70): the product's
// motor table, one runtime record per motor, and the operations that load,
// start and stop motions on the channels of the remote stepper boards on the
// satellite-board bus, read and set their registers, in steps or real units.
//
// A move: a load call (move, jog, home, run, follow) reserves the motor and
// posts the load to the task "SMCTSK", which writes the channel registers and
// answers the callback with state 1 (or an error); SMC_MotorStart posts the
// go, answered with state 0 once the board has started and state 1 (or an
// error) when the move has ended, as the board reports it unsolicited or the
// move timer expires. Callbacks run in "SMCTSK" and own the message they get.
//
// Every operation returns a u16 status (0 success). Errors that name the motor
// are parameterized errors carrying its name; 40005 is returned as plain code.
#pragma once
#include "Core/MSG/MSG.h"
#include "Platform/Types.h"

#define SMC_SUBSYSTEM_ID 70

void SMC_Initialize(void);

// ---- Status codes (subsystem 70, every one of class 7) ------------------------------
#define SMC_ERR_SOFTWARE 40001
#define SMC_ERR_CAN 40002
#define SMC_ERR_MOVING 40003
#define SMC_ERR_RESERVED 40004
#define SMC_ERR_MOTOR_RANGE 40005
#define SMC_ERR_TRAJ_ADDRESS 40006
#define SMC_ERR_PARAMETER 40007
#define SMC_ERR_VELOCITY 40008
#define SMC_ERR_ACCELERATION 40009
#define SMC_ERR_MICROSTEP 40010
#define SMC_ERR_CURRENT 40011
#define SMC_ERR_DIR_MODE 40012
#define SMC_ERR_NOT_PROCESSING 40013
#define SMC_ERR_NAME_NOT_FOUND 40014
#define SMC_ERR_HOME_SENSOR 40015
#define SMC_ERR_AWAY_SENSOR 40016
#define SMC_ERR_TIMEOUT 40017
#define SMC_ERR_HW_CHECK 40018
#define SMC_ERR_GAIN 40019
#define SMC_ERR_INIT_FAILED 40020
#define SMC_ERR_NOT_INITIALIZED 40021
#define SMC_ERR_UPDATE_MODE 40022
#define SMC_ERR_POSITION 40023
#define SMC_ERR_STEPS_PER_UNIT 40024
#define SMC_ERR_DISTANCE 40025
#define SMC_ERR_INIT_PARAMS 40026
#define SMC_ERR_BANDWIDTH 40027
#define SMC_ERR_DUAL_MODE 40028
#define SMC_ERR_PREEMPTED 40029
#define SMC_ERR_NO_48V 40030
#define SMC_ERR_ALT_SENSOR_CABLE 40031
#define SMC_ERR_HOME_AWAY_CABLE 40032
#define SMC_ERR_POWER_CABLE 40033
#define SMC_ERR_DATA_CABLE 40034
#define SMC_ERR_OVER_CURRENT 40035
#define SMC_ERR_OVER_TEMPERATURE 40036
#define SMC_ERR_UNDER_VOLTAGE 40037
#define SMC_ERR_DRIVER_FAULT 40038
#define SMC_ERR_CABLE 40039
#define SMC_ERR_BRAKE_OVERRIDE 40040

// ---- Motor table and record ----------------------------------------------------------
#define SMC_BOARD_KRV 1
#define SMC_BOARD_SOLMAR 3
typedef u8 (*SMC_PresenceFn)(void);
struct SMC_MotorTableRow {
    const char* name;  // null ends the table
    u16 number;
    u32 board_type;
    u16 board_number;
    u16 channel;
    u16 register_base;
    u32 direction_mode;
    u16 invert_mask;
    SMC_PresenceFn present;  // null: always present
};
extern const SMC_MotorTableRow SMC_MotorTable[];

// Record flags.
#define SMC_FLAG_PRESENT 0x0001u
#define SMC_FLAG_RESERVED 0x0002u
#define SMC_FLAG_STARTED 0x0004u
#define SMC_FLAG_TIMED_OUT 0x0008u
#define SMC_FLAG_DUAL 0x0010u
#define SMC_FLAG_SHARED 0x0020u
#define SMC_FLAG_HALVED 0x0040u
#define SMC_FLAG_REPORTED 0x0080u

// Status register bits.
#define SMC_ST_ENABLED 0x00000001u
#define SMC_ST_RUNNING 0x00000002u
#define SMC_ST_AWAY_DIR 0x00000004u
#define SMC_ST_DONE 0x00000008u
#define SMC_ST_CURRENT_MASK 0x00000030u
#define SMC_ST_ERROR_CODE_MASK 0x00000F00u
#define SMC_ST_ERROR 0x00001000u
#define SMC_ST_HOME 0x00002000u
#define SMC_ST_AWAY 0x00004000u
#define SMC_ST_ABSOLUTE 0x00008000u
#define SMC_ST_FOLLOW 0x00010000u
#define SMC_ST_VELOCITY 0x00020000u
#define SMC_ST_KEPT_MASK 0xFFCFFFFFu  // bits 20-21 are ignored

// Channel register offsets and command codes.
#define SMC_REG_VELOCITY 1
#define SMC_REG_ACCEL 2
#define SMC_REG_MICROSTEP 3
#define SMC_REG_VMAX 4
#define SMC_REG_STEPS 5
#define SMC_REG_POSITION 6
#define SMC_REG_TARGET 7
#define SMC_REG_CUR_MOVE 8
#define SMC_REG_LAST_VALID 9
#define SMC_REG_STATUS 10
#define SMC_REG_SENSOR_MASK 11
#define SMC_REG_SENSOR_INVERT 12
#define SMC_REG_GAIN 13
#define SMC_REG_COMMAND 14
#define SMC_REG_DIAGNOSTIC 15
#define SMC_REG_TRAJECTORY 16
#define SMC_REG_DRIVER_STATUS 0x109  // absolute register of a SOLMAR board

#define SMC_CMD_STOP 15
#define SMC_CMD_STOP_NOW 16
#define SMC_CMD_GO 17
#define SMC_CMD_JOG 18
#define SMC_CMD_MOVE 19
#define SMC_CMD_CURRENT_FULL 20
#define SMC_CMD_CURRENT_HALF 21
#define SMC_CMD_CURRENT_ZERO 22
#define SMC_CMD_DIR_HOME 25
#define SMC_CMD_DIR_AWAY 26
#define SMC_CMD_POSITION_MODE 27
#define SMC_CMD_VELOCITY_MODE 28
#define SMC_CMD_FOLLOW_MODE 29
#define SMC_CMD_TRAJ_RESET 30
#define SMC_CMD_TRAJ_ZERO 31
#define SMC_CMD_HOMECCW 32
#define SMC_CMD_HOMECW 33
#define SMC_CMD_HW_RESET 34
#define SMC_CMD_UNSOLICITED 35
#define SMC_CMD_POLLED 36
#define SMC_CMD_ACK 37

// Task command codes (messages on "SMCCMRPQ").
#define SMC_MSG_IDLE 7000
#define SMC_MSG_MOVE 7001
#define SMC_MSG_JOG 7002
#define SMC_MSG_HOME 7003
#define SMC_MSG_RUN 7004
#define SMC_MSG_FOLLOW 7005
#define SMC_MSG_START 7006
#define SMC_MSG_STATUS_CHECK 7007

#define SMC_TIMEOUT_NONE 0xFFFFFFFFu

// Completion callback: (reply message, tag); the callback owns the message.
typedef void (*SMC_Callback)(MSG_Message* reply, UNSIGNED tag);

// A copy of a motor's record fields (tests, diagnostics).
struct SMC_MotorInfo {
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
    u16 flags;
    u32 status;
};
u16 SMC_MotorInfoGet(u16 motor, SMC_MotorInfo* out);
u16 SMC_MotorCountGet(void);

// ---- Register transport -----------------------------------------------------------------
// One register access of a motor's board: size 4, or 8 for a trajectory entry.
struct SMC_RegisterRequest {
    u16 board;
    u16 reg;
    u16 size;
    void* value;
};
typedef u16 (*SMC_TransportFn)(SMC_RegisterRequest* request);
// The accesses go over the satellite-board bus unless another transport is
// installed (a simulated board in tests); null restores the bus.
void SMC_TransportSet(SMC_TransportFn write, SMC_TransportFn read);
u16 SMCCORE_RegisterWrite(SMC_RegisterRequest* request);
u16 SMCCORE_RegisterRead(SMC_RegisterRequest* request);
// Unsolicited report of a status register (the bus master's dispatcher).
void SMCCORE_UnsolicitedStatus(u16 board, u16 reg, const void* data, u16 length);
u16 SMCCORE_MotorConfigure(u16 motor);
u16 SMCCORE_CommandReadyWait(u16 motor, u16 offset);
u16 SMCCORE_HardwareFailureFind(u16 motor);
// Ticks for a time-out in ms: never 0 for a non-zero wait, saturating.
UNSIGNED SMCCORE_TimeoutTicks(u32 milliseconds);

// ---- Look-up ------------------------------------------------------------------------------
u16 SMC_MotorIdGet(const char* name, u16* motor);
const char* SMC_MotorNameGet(const u16* motor);

// ---- Load commands --------------------------------------------------------------------------
u16 SMC_MotorMove(const u16* motor, u16 max_velocity, u32 acceleration, s32 position, UNSIGNED tag, SMC_Callback callback);
u16 SMC_MotorJog(const u16* motor, u16 max_velocity, u32 acceleration, s32 distance, UNSIGNED tag, SMC_Callback callback);
u16 SMC_MotorHome(const u16* motor, u16 velocity, UNSIGNED tag, SMC_Callback callback);
u16 SMC_MotorRun(const u16* motor, s32 velocity, UNSIGNED tag, SMC_Callback callback);
u16 SMC_MotorFollow(const u16* motor, u16 max_velocity, u16 last_valid, u8 direction, UNSIGNED tag,
                    SMC_Callback callback);
u16 SMC_MotorMoveReal(const u16* motor, double velocity, double acceleration, double position, UNSIGNED tag,
                      SMC_Callback callback);
u16 SMC_MotorJogReal(const u16* motor, double velocity, double acceleration, double distance, UNSIGNED tag,
                     SMC_Callback callback);
u16 SMC_MotorHomeReal(const u16* motor, double velocity, UNSIGNED tag, SMC_Callback callback);
u16 SMC_MotorRunReal(const u16* motor, double velocity, UNSIGNED tag, SMC_Callback callback);
u16 SMC_MotorFollowReal(const u16* motor, double max_velocity, u16 last_valid, u8 direction, UNSIGNED tag,
                        SMC_Callback callback);

// ---- Start and stop -------------------------------------------------------------------------
u16 SMC_MotorStart(const u16* motor, u8 start_current, u8 end_current, u32 timeout_ms, UNSIGNED tag,
                   SMC_Callback callback);
u16 SMC_MotorStop(const u16* motor, UNSIGNED tag, SMC_Callback callback);
u16 SMC_MotorStopNow(const u16* motor, UNSIGNED tag, SMC_Callback callback);

// ---- Immediate register operations ------------------------------------------------------------
u16 SMC_MotorStatusGet(const u16* motor, u32* status);
u8 SMC_MotorIsBusy(const u16* motor);
u16 SMC_MotorVelocityUpdate(const u16* motor, u16 velocity);
u16 SMC_MotorVelocityUpdateReal(const u16* motor, double velocity);
u16 SMC_MotorLastValidUpdate(const u16* motor, u16 last_valid);
u16 SMC_MotorPositionSet(const u16* motor, s32 position);
u16 SMC_MotorPositionSetReal(const u16* motor, double position);
u16 SMC_MotorPositionGet(const u16* motor, s32* position);
u16 SMC_MotorPositionGetReal(const u16* motor, double* position);
u16 SMC_MotorParamGet(const u16* motor, u16 parameter, u32* value);
u16 SMC_MotorParamGetReal(const u16* motor, u16 parameter, double* value);
u16 SMC_MotorMicrostepSet(const u16* motor, u8 microsteps);
u16 SMC_MotorStepsPerUnitSet(const u16* motor, double steps_per_unit);
u16 SMC_MotorCurrentSet(const u16* motor, u8 level);
u16 SMC_MotorSensorMaskSet(const u16* motor, u32 mask);
u16 SMC_MotorSensorInvertMaskSet(const u16* motor, u16 mask);
u16 SMC_MotorDirModeSet(const u16* motor, u32 mode);
u16 SMC_MotorUpdateModeSet(const u16* motor, u32 mode);
u16 SMC_MotorGainSet(const u16* motor, u32 gain);
u16 SMC_MotorHwReset(const u16* motor);
u16 SMC_TrajectoryReset(const u16* motor, u8 zero);
u16 SMC_TrajectoryEntrySet(const u16* motor, u16 address, s32 acceleration, u32 steps);
u16 SMC_TrajectoryEntrySetReal(const u16* motor, u16 address, double acceleration, double distance);
u16 SMC_TrajectoryEntryGet(const u16* motor, u16 address, s32* acceleration, u32* steps);
u16 SMC_TrajectoryEntryGetReal(const u16* motor, u16 address, double* acceleration, double* distance);

// ---- Bookkeeping ----------------------------------------------------------------------------
u16 SMC_DualStepperModeSet(const u16* motor, u32 mode);
u16 SMC_MotorUnreserve(const u16* motor);

// ---- Conversions (in place; either pointer may be null) ------------------------------------
u16 SMC_RatesEncode(const u16* motor, u32* acceleration, u32* velocity);
u16 SMC_RatesDecode(u32* acceleration, u32* velocity);
u16 SMC_SignedRatesEncode(const u16* motor, s32* acceleration, s32* velocity);
u16 SMC_SignedRatesDecode(s32* acceleration, s32* velocity);
