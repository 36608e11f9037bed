// Stepper-motor task: start-up, the register transport over the satellite
// bus, the command-register wait, the load and start handlers, unsolicited
// status reports, move time-outs, the end of moves and the diagnosis of
// hardware failures.
#include <cstdio>
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Machine/SMC/SMCPRIV.h"
#include "Prd/PRD.h"

// Runs loads, starts and move ends one after another in a single task fed by SMC_Queue, so these
// steps do not overlap for a motor. A load fills the board registers, a start writes the go
// command and arms a timer, and a status report or the timer's expiry later ends the move. Those
// two events come from outside the task, so they only set flags in the motor record and post a
// check, and the task does the bus work and the callbacks. The motor records are shared by all of
// this and are indexed by motor number, which is also the row in SMC_MotorTable.
SMC_Motor* SMC_Motors = nullptr;
u16 SMC_MotorCount = 0;
NU_QUEUE SMC_Queue;
// Set as the last step of SMC_Initialize, after the queue, the records and the task exist.
bool SMC_ObjectsCreated = false;

namespace {

MSG_Held F_Held;  // status checks posted while the queue was full

constexpr u32 F_STACK_SIZE = 2048;
constexpr UNSIGNED F_QUEUE_ENTRIES = 50;
// With ten retries of two ticks each, a board gets 20 ticks to take a command. At the 50 ms per
// tick used by SMCCORE_TimeoutTicks that is about one second, plus the time of the reads.
constexpr UNSIGNED F_READY_POLL_TICKS = 2;
constexpr u32 F_READY_RETRIES = 10;
NU_TASK F_Task;
// One lock serves all boards. SMC_CommandWrite holds it while it waits for a board, so a slow
// board also delays commands to the others.
NU_SEMAPHORE F_BoardLock;
bool F_LockCreated = false;

// The list is handed over without a length, so the row with the null text has to stay last.
const ERR_ErrorListEntry F_Errors[] = {
    {40001, "Software error", ERR_CLASS_FATAL},
    {40002, "CAN communication error", ERR_CLASS_FATAL},
    {40003, "Cannot issue command, motor is moving [%s]", ERR_CLASS_FATAL},
    {40004, "Cannot issue command, motor is being controlled by another process and is reserved [%s]", ERR_CLASS_FATAL},
    {40005, "Motor number out of range or the motor is not configured on this device", ERR_CLASS_FATAL},
    {40006, "Invalid trajectory queue address specified [%s]", ERR_CLASS_FATAL},
    {40007, "Invalid parameter specified [%s]", ERR_CLASS_FATAL},
    {40008, "Invalid velocity value specified [%s]", ERR_CLASS_FATAL},
    {40009, "Invalid acceleration value specified [%s]", ERR_CLASS_FATAL},
    {40010, "Invalid micro step rate specified [%s]", ERR_CLASS_FATAL},
    {40011, "Invalid current specified [%s]", ERR_CLASS_FATAL},
    {40012, "Invalid direction mode parameter specified [%s]", ERR_CLASS_FATAL},
    {40013, "Remote hardware is not processing motor commands [%s]", ERR_CLASS_FATAL},
    {40014, "Stepper motor name not found", ERR_CLASS_FATAL},
    {40015, "Motor unexpectedly hit the home sensor [%s]", ERR_CLASS_FATAL},
    {40016, "Motor unexpectedly hit the away sensor [%s]", ERR_CLASS_FATAL},
    {40017, "Stepper command timed out [%s]", ERR_CLASS_FATAL},
    {40018, "The remote board hardware status check has failed [%s]", ERR_CLASS_FATAL},
    {40019, "Invalid motor gain parameter specified [%s]", ERR_CLASS_FATAL},
    {40020, "Motor initialization has failed [%s]", ERR_CLASS_FATAL},
    {40021, "Remote motor has not been initialized [%s]", ERR_CLASS_FATAL},
    {40022, "Invalid update mode parameter specified [%s]", ERR_CLASS_FATAL},
    {40023, "Invalid position specified [%s]", ERR_CLASS_FATAL},
    {40024, "Invalid steps per real unit specified [%s]", ERR_CLASS_FATAL},
    {40025, "Invalid distance specified [%s]", ERR_CLASS_FATAL},
    {40026, "Invalid initialization parameters specified [%s]", ERR_CLASS_FATAL},
    {40027, "Command failed, the shared motor is using all the remote bandwidth [%s]", ERR_CLASS_FATAL},
    {40028, "Invalid initialization dual stepper mode specified [%s]", ERR_CLASS_FATAL},
    {40029, "Move command preempted", ERR_CLASS_FATAL},
    {40030, "Failed to detect 48V [%s]", ERR_CLASS_FATAL},
    {40031, "Failed to detect alternate sensor cable [%s]", ERR_CLASS_FATAL},
    {40032, "Failed to detect home and away cable [%s]", ERR_CLASS_FATAL},
    {40033, "Failed to detect power cable [%s]", ERR_CLASS_FATAL},
    {40034, "Failed to detect data cable [%s]", ERR_CLASS_FATAL},
    {40035, "Over current fault detected [%s]", ERR_CLASS_FATAL},
    {40036, "Over temperature fault detected [%s]", ERR_CLASS_FATAL},
    {40037, "Under voltage fault detected [%s]", ERR_CLASS_FATAL},
    {40038, "Driver fault detected [%s]", ERR_CLASS_FATAL},
    {40039, "Failed to detect the cable [%s]", ERR_CLASS_FATAL},
    {40040, "Brake override detected [%s]", ERR_CLASS_FATAL},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"SMC", SMC_SUBSYSTEM_ID, "14-Oct-2005 Stepper Motor Control Subsystem", 1, 27, 0};

// ---- The bus transport ----------------------------------------------------------------------

// A board that announced itself on a serial port is reached there; any
// other over CAN.
SIF_SerialPort* F_SerialPortOf(u16 board) {
    SIO_NodeRecord node = {};
    for (u32 i = 0; i < SIO_NODE_COUNT && SIO_NodeGet(i, &node) == 0; ++i)
        if (node.board == board) return node.port;
    return nullptr;
}

u16 F_BusWrite(SMC_RegisterRequest* request) {
    SIF_SerialPort* port = F_SerialPortOf(request->board);
    if (port != nullptr) {
        const SIF_SerialRequest serial = {request->board, request->reg, request->size, request->value, port};
        return SIF_SerialRegisterWrite(&serial, 1);
    }
    SIF_Request sif = {request->board, request->reg, request->size, request->value};
    return SIF_RegisterWrite(&sif, 1);
}

// Both paths take the received length from the request they built, because a transfer can report
// success and still deliver fewer bytes than were asked for. Such an answer becomes SMC_ERR_CAN.
u16 F_BusRead(SMC_RegisterRequest* request) {
    SIF_SerialPort* port = F_SerialPortOf(request->board);
    u16 status = 0, length = 0;
    if (port != nullptr) {
        SIF_SerialRequest serial = {request->board, request->reg, request->size, request->value, port};
        status = SIF_SerialRegisterRead(&serial);
        length = serial.length;
    } else {
        SIF_Request sif = {request->board, request->reg, request->size, request->value};
        status = SIF_RegisterRead(&sif, 1);
        length = sif.length;
    }
    // A short answer is no register value.
    if (status == 0 && length != request->size) return SMC_ERR_CAN;
    return status;
}

// All register traffic goes through these two pointers, so SMC_TransportSet can redirect it
// without any change to the callers.
SMC_TransportFn F_Write = F_BusWrite;
SMC_TransportFn F_Read = F_BusRead;

// ---- Messages -------------------------------------------------------------------------------

void F_State(SMC_Callback callback, UNSIGNED tag, u16 state) {
    if (callback == nullptr) return;
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    MSG_StateSetup(msg, state, 0, 0);
    callback(msg, tag);
}

MSG_Message* F_ErrorReply(u16 status) {
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    MSG_ErrorSetup(msg, status, 0);
    return msg;
}

void F_Error(SMC_Callback callback, UNSIGNED tag, u16 status) {
    if (callback == nullptr) return;
    callback(F_ErrorReply(status), tag);
}

// The parameters of load and start messages share a layout: 0 is the motor, 1 the tag, 2 the
// callback, and from 3 on they depend on the command. The callback travels as a number, so
// UNSIGNED must be wide enough for a pointer.
UNSIGNED F_Param(MSG_Message* msg, u16 index) {
    UNSIGNED value = 0;
    MSG_CmdParamGet(msg, index, &value);
    return value;
}

// The message carries no motor number. The caller must therefore set its flag in the motor record
// before posting, as SMCCORE_StatusCheck finds the motors by their flags alone.
void F_PostStatusCheck(void) {
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    MSG_CmdSetup(msg, SMC_MSG_STATUS_CHECK, 0, 0, 0);
    // From the board master and the timer HISR, neither of which may wait,
    // while `smc` lines may keep the queue full: the check is held, not lost.
    if (MSG_SendNoWaitOrHold(msg, &SMC_Queue, &F_Held) != 0)
        ERR_FatalError(MSG_ERR_QUEUE_FULL, 0, "SMCCMRPQ", "SMCCORE", __LINE__);
}

// ---- Load and start handlers ------------------------------------------------------------------

u16 F_LoadSequence(u16 code, u16 m, MSG_Message* cmd) {
    const UNSIGNED p3 = F_Param(cmd, 3), p4 = F_Param(cmd, 4), p5 = F_Param(cmd, 5);
    u16 s = 0;
    switch (code) {
        case SMC_MSG_MOVE:
            // Speed, acceleration and target go out before the mode and move commands, so that the
            // board already holds the values when the command that refers to them arrives.
            if ((s = SMC_RegWrite(m, SMC_REG_VMAX, static_cast<u32>(p3))) != 0) return s;
            if ((s = SMC_RegWrite(m, SMC_REG_ACCEL, static_cast<u32>(p4))) != 0) return s;
            if ((s = SMC_RegWrite(m, SMC_REG_TARGET, static_cast<u32>(p5))) != 0) return s;
            if ((s = SMC_CommandWrite(m, SMC_CMD_POSITION_MODE)) != 0) return s;
            return SMC_CommandWrite(m, SMC_CMD_MOVE);
        case SMC_MSG_JOG: {
            // The parameter is an unsigned number holding a signed distance. For example
            // 0xFFFFFF38 becomes -200, which is sent as 200 steps with the direction set to home.
            const s32 distance = static_cast<s32>(static_cast<u32>(p5));
            // Negating in unsigned arithmetic also covers the lowest value: -2147483648 gives
            // 0x80000000, where a signed negation would overflow.
            const u32 magnitude = distance < 0 ? 0u - static_cast<u32>(distance) : static_cast<u32>(distance);
            if ((s = SMC_RegWrite(m, SMC_REG_VMAX, static_cast<u32>(p3))) != 0) return s;
            if ((s = SMC_RegWrite(m, SMC_REG_ACCEL, static_cast<u32>(p4))) != 0) return s;
            if ((s = SMC_RegWrite(m, SMC_REG_STEPS, magnitude)) != 0) return s;
            if ((s = SMC_CommandWrite(m, SMC_CMD_POSITION_MODE)) != 0) return s;
            if ((s = SMC_CommandWrite(m, distance < 0 ? SMC_CMD_DIR_HOME : SMC_CMD_DIR_AWAY)) != 0) return s;
            return SMC_CommandWrite(m, SMC_CMD_JOG);
        }
        case SMC_MSG_HOME:
            if ((s = SMC_CommandWrite(m, SMC_CMD_VELOCITY_MODE)) != 0) return s;
            if ((s = SMC_RegWrite(m, SMC_REG_VELOCITY, static_cast<u32>(p3))) != 0) return s;
            return SMC_CommandWrite(m, SMC_CMD_DIR_HOME);
        case SMC_MSG_RUN: {
            // The sign selects the direction and the register receives only the magnitude: -500
            // runs towards home at 500. A velocity of zero counts as away.
            const s32 velocity = static_cast<s32>(static_cast<u32>(p3));
            const u32 magnitude = velocity < 0 ? 0u - static_cast<u32>(velocity) : static_cast<u32>(velocity);
            if ((s = SMC_CommandWrite(m, SMC_CMD_VELOCITY_MODE)) != 0) return s;
            if ((s = SMC_CommandWrite(m, velocity < 0 ? SMC_CMD_DIR_HOME : SMC_CMD_DIR_AWAY)) != 0) return s;
            return SMC_RegWrite(m, SMC_REG_VELOCITY, magnitude);
        }
        case SMC_MSG_FOLLOW:
            if ((s = SMC_CommandWrite(m, SMC_CMD_FOLLOW_MODE)) != 0) return s;
            if ((s = SMC_RegWrite(m, SMC_REG_VMAX, static_cast<u32>(p3))) != 0) return s;
            // Only the low 16 bits are sent, so 0x12345 arrives as 0x2345.
            if ((s = SMC_RegWrite(m, SMC_REG_LAST_VALID, static_cast<u32>(p4) & 0xFFFFu)) != 0) return s;
            return SMC_CommandWrite(m, p5 == 0 ? SMC_CMD_DIR_HOME : SMC_CMD_DIR_AWAY);
        default: return SMC_ERR_SOFTWARE;
    }
}

// Answers once, with state 1 when the whole sequence was written or with the error of the write
// that failed. The motor number is checked before the record is touched, since it comes straight
// from the message.
void F_Load(u16 code, MSG_Message* cmd) {
    const u16 m = static_cast<u16>(F_Param(cmd, 0));
    const UNSIGNED tag = F_Param(cmd, 1);
    const auto callback = reinterpret_cast<SMC_Callback>(F_Param(cmd, 2));
    if (SMC_MotorCheck(&m) != 0) {
        F_Error(callback, tag, SMC_ERR_MOTOR_RANGE);
        return;
    }
    // F_MoveEnd reads this later to tell a homing move, for which the home sensor is the expected
    // end, from the other moves.
    SMC_Motors[m].current_command = code;
    const u16 status = F_LoadSequence(code, m, cmd);
    if (callback == nullptr) return;
    if (status == 0) {
        F_State(callback, tag, 1);
    } else {
        // The reservation normally lasts until F_MoveEnd clears it. A failed load is followed by
        // no move end, so it is given up here.
        SMC_FlagsClear(m, SMC_FLAG_RESERVED);
        F_Error(callback, tag, status);
    }
}

// Sets the motor current, waits until the board has taken that command, writes the go command and
// then arms the time-out. A successful start calls its callback twice: with state 0 here, and
// again with the result when F_MoveEnd runs.
void F_Start(MSG_Message* cmd) {
    const u16 m = static_cast<u16>(F_Param(cmd, 0));
    const UNSIGNED tag = F_Param(cmd, 1);
    const auto callback = reinterpret_cast<SMC_Callback>(F_Param(cmd, 2));
    const u8 start_current = static_cast<u8>(F_Param(cmd, 3));
    const u8 end_current = static_cast<u8>(F_Param(cmd, 4));
    const u32 timeout = static_cast<u32>(F_Param(cmd, 5));
    if (SMC_MotorCheck(&m) != 0) {
        F_Error(callback, tag, SMC_ERR_MOTOR_RANGE);
        return;
    }
    SMC_Motor& rec = SMC_Motors[m];
    // The callback is stored before the go command because the end of the move is answered from
    // the record. A stop request left from an earlier move is dropped, or it would receive the
    // result of this one.
    rec.start_callback = callback;
    rec.start_tag = tag;
    rec.stop_callback = nullptr;
    rec.stop_tag = 0;
    rec.end_current = end_current;
    // Only the value 1 selects half current; any other value gives full current.
    u16 status = SMC_CommandWrite(m, start_current == 1 ? SMC_CMD_CURRENT_HALF : SMC_CMD_CURRENT_FULL);
    // SMC_CommandWrite waits before its write, not after it. The go command below is written
    // directly, so it needs this wait or it could overwrite the current command before the board
    // has read it.
    if (status == 0) status = SMCCORE_CommandReadyWait(m, SMC_REG_COMMAND);
    if (status != 0) {
        if (callback != nullptr) {
            MSG_Message* msg = nullptr;
            MSG_Request(&msg);
            // This error carries the motor number as its one parameter, unlike the errors sent
            // through F_Error.
            MSG_ErrorSetup(msg, status, 1, static_cast<u32>(m));
            callback(msg, tag);
        }
        return;
    }
    status = SMC_RegWrite(m, SMC_REG_COMMAND, SMC_CMD_GO);
    if (status != 0) {
        SMC_FlagsClear(m, SMC_FLAG_RESERVED);
        // The error below is the final answer to this start. Clearing the stored callback keeps a
        // later move end from answering it again.
        rec.start_callback = nullptr;
        F_Error(callback, tag, status);
        return;
    }
    // Marks left by the previous move would make the next status check end this one at once.
    // STARTED is what makes SMCCORE_StatusCheck consider the motor at all.
    SMC_FlagsClear(m, SMC_FLAG_TIMED_OUT | SMC_FLAG_REPORTED);
    SMC_FlagsSet(m, SMC_FLAG_STARTED);
    if (timeout != SMC_TIMEOUT_NONE) {
        // NU_Reset_Timer accepts only a disabled timer. The reschedule time of 0 in that call
        // makes it fire once per start.
        NU_Control_Timer(&rec.timer, NU_DISABLE_TIMER);
        // A zero time-out ends the move at the next tick: the timer cannot
        // be armed for no time at all.
        const UNSIGNED ticks = SMCCORE_TimeoutTicks(timeout);
        NU_Reset_Timer(&rec.timer, SMCCORE_MoveTimeout, ticks == 0 ? 1 : ticks, 0, NU_ENABLE_TIMER);
    }
    F_State(callback, tag, 0);
}

// ---- End of moves --------------------------------------------------------------------------

u16 F_UnsolicitedAck(u16 m) {
    const u16 status = SMC_CommandWrite(m, SMC_CMD_ACK);
    if (status != 0) VBS_Printf(SMC_VBS_DEBUG, "Error sending UnSolicited Acknowledge\n");
    return status;
}

// Decides the result, acknowledges the report, restores the resting current, frees the motor and
// only then answers the callers. It runs in the task, from SMCCORE_StatusCheck, because the bus
// commands may sleep.
void F_MoveEnd(u16 m) {
    SMC_Motor& rec = SMC_Motors[m];
    const u32 st = rec.status;
    // Taken as a copy because the decisions below need the flags as they stood when the move end
    // began.
    const u16 flags = rec.flags;
    u16 result = 0;
    // The first match wins, so a sensor hit or a board error is reported in preference to a
    // time-out. The away sensor is an error for all moves, including homing.
    if ((st & SMC_ST_AWAY) != 0) {
        result = SMC_MotorError(SMC_ERR_AWAY_SENSOR, m);
    } else if ((st & SMC_ST_HOME) != 0 && rec.current_command != SMC_MSG_HOME) {
        result = SMC_MotorError(SMC_ERR_HOME_SENSOR, m);
    } else if (((st & SMC_ST_ERROR_CODE_MASK) >> 8) == 9) {
        // Code 9 tells only that the hardware failed, so the diagnostic register is read for the
        // exact cause.
        result = SMCCORE_HardwareFailureFind(m);
    } else if (((st & SMC_ST_ERROR_CODE_MASK) >> 8) == 10) {
        result = SMC_MotorError(SMC_ERR_NOT_INITIALIZED, m);
    } else if ((flags & SMC_FLAG_TIMED_OUT) != 0) {
        result = SMC_MotorError(SMC_ERR_TIMEOUT, m);
        // A motor that ran out of time may still be turning, so it is stopped before its current
        // is changed and its reservation is cleared.
        SMC_MotorStopNow(&m, 0, nullptr);
    }
    // The acknowledge is sent after a time-out too. Its failure becomes the result only when the
    // board did report and nothing worse was found, so it never hides the real cause.
    const u16 ack = F_UnsolicitedAck(m);
    if ((flags & SMC_FLAG_REPORTED) != 0 && result == 0) result = ack;
    SMC_MotorCurrentSet(&m, rec.end_current);
    NU_Control_Timer(&rec.timer, NU_DISABLE_TIMER);
    SMC_FlagsClear(m, SMC_FLAG_RESERVED | SMC_FLAG_STARTED);
    rec.current_command = SMC_MSG_IDLE;

    // The callbacks are copied and the record is cleared before either is called. A callback
    // therefore finds the motor idle and unreserved, and cannot be called twice for the same move.
    const SMC_Callback start_cb = rec.start_callback, stop_cb = rec.stop_callback;
    const UNSIGNED start_tag = rec.start_tag, stop_tag = rec.stop_tag;
    rec.start_callback = nullptr;
    rec.stop_callback = nullptr;
    // With a stop pending, the stopper receives the real result of the move, and the starter is
    // told SMC_ERR_PREEMPTED even if the move ended with another error.
    if (stop_cb != nullptr) {
        MSG_Message* stop_answer = nullptr;
        if (result == 0) {
            MSG_Request(&stop_answer);
            MSG_StateSetup(stop_answer, 1, 0, 0);
        } else {
            stop_answer = F_ErrorReply(result);
        }
        if (start_cb != nullptr) start_cb(F_ErrorReply(SMC_ERR_PREEMPTED), start_tag);
        stop_cb(stop_answer, stop_tag);
    } else if (start_cb != nullptr) {
        if (result == 0)
            F_State(start_cb, start_tag, 1);
        else
            F_Error(start_cb, start_tag, result);
    }
}

}  // namespace

// ---- Transport ------------------------------------------------------------------------------

void SMC_TransportSet(SMC_TransportFn write, SMC_TransportFn read) {
    F_Write = write != nullptr ? write : F_BusWrite;
    F_Read = read != nullptr ? read : F_BusRead;
}

u16 SMCCORE_RegisterWrite(SMC_RegisterRequest* request) {
    u32 value = 0;
    // Four bytes are read for the trace whatever the request size is, so the value must point to
    // at least four readable bytes.
    std::memcpy(&value, request->value, sizeof value);
    VBS_Printf(SMC_VBS_DEBUG, "Sending %lu (0x%.8lX) of size %u to register 0x%.3X at 0x%.2X\n", value, value,
               static_cast<u32>(request->size), static_cast<u32>(request->reg), static_cast<u32>(request->board));
    return F_Write(request);
}

u16 SMCCORE_RegisterRead(SMC_RegisterRequest* request) {
    VBS_Printf(SMC_VBS_DEBUG, "Reading register 0x%.3X at 0x%.2X\n", static_cast<u32>(request->reg),
               static_cast<u32>(request->board));
    // Cleared first so that a failed read does not leave the caller's old value looking like an
    // answer. Zero also means "ready" in the command register, so callers must check the status
    // before the value.
    std::memset(request->value, 0, request->size);
    return F_Read(request);
}

// The request points to this function's own copy of the value, so a transport must be done with it
// before it returns. The motor number is used as an index without a check here; the caller has to
// make sure it is in range.
u16 SMC_RegWrite(u16 motor, u16 offset, u32 value) {
    const SMC_Motor& m = SMC_Motors[motor];
    SMC_RegisterRequest request = {m.board_address, static_cast<u16>(m.register_base + offset), 4, &value};
    return SMCCORE_RegisterWrite(&request);
}

u16 SMC_RegRead(u16 motor, u16 offset, u32* value) {
    const SMC_Motor& m = SMC_Motors[motor];
    SMC_RegisterRequest request = {m.board_address, static_cast<u16>(m.register_base + offset), 4, value};
    return SMCCORE_RegisterRead(&request);
}

// The board shows that it has taken a command by setting the register back to zero. This polls for
// that, sleeping between reads, so it may be called only from a task. A failed read ends the wait
// at once with its own status.
u16 SMCCORE_CommandReadyWait(u16 motor, u16 offset) {
    if (SMC_MotorCheck(&motor) != 0) return SMC_ERR_MOTOR_RANGE;
    u32 value = 0;
    u16 status = SMC_RegRead(motor, offset, &value);
    for (u32 retry = 0; status == 0 && value != 0; ++retry) {
        // The test comes before the sleep, so a board that never gets ready is read eleven times
        // with ten sleeps between the reads.
        if (retry == F_READY_RETRIES) {
            VBS_Printf(SMC_VBS_SERVICE, "Remote Board STP VR Failure\n");
            return SMC_MotorError(SMC_ERR_NOT_PROCESSING, motor);
        }
        NU_Sleep(F_READY_POLL_TICKS);
        status = SMC_RegRead(motor, offset, &value);
    }
    return status;
}

u16 SMC_CommandWrite(u16 motor, u16 command) {
    // The wait and the write stay together: another task's command on the
    // same board cannot slip in between.
    NUC_ScopedLock lock(&F_BoardLock, F_LockCreated);
    u16 status = SMCCORE_CommandReadyWait(motor, SMC_REG_COMMAND);
    if (status == 0) status = SMC_RegWrite(motor, SMC_REG_COMMAND, command);
    return status;
}

// For example 1 ms and 50 ms both give one tick, and 51 ms gives two. Zero stays zero, and F_Start
// turns it into one tick. In 32 bits the largest input, 4294967295, would wrap to 48 and give no
// ticks at all.
UNSIGNED SMCCORE_TimeoutTicks(u32 milliseconds) {
    if (milliseconds == 0) return 0;
    // Rounded up so that a short wait still lasts at least one tick; 64-bit
    // arithmetic so that long waits do not wrap.
    const u64 ticks = (static_cast<u64>(milliseconds) + 49) / 50;
    return static_cast<UNSIGNED>(ticks);
}

// Sends the stored settings to the board and stops at the first error. A gain or microstep value
// of zero means "not set" and is skipped, which leaves the board's own value in place. The task
// calls this for each motor before it reads its first message.
u16 SMCCORE_MotorConfigure(u16 motor) {
    if (SMC_MotorCheck(&motor) != 0) return SMC_ERR_MOTOR_RANGE;
    const SMC_Motor& m = SMC_Motors[motor];
    u16 status = 0;
    if (m.gain != 0 && (status = SMC_MotorGainSet(&motor, m.gain)) != 0) return status;
    if ((status = SMC_MotorDirModeSet(&motor, m.direction_mode)) != 0) return status;
    if ((status = SMC_MotorSensorInvertMaskSet(&motor, m.invert_mask)) != 0) return status;
    if (m.microsteps != 0 && (status = SMC_MotorMicrostepSet(&motor, static_cast<u8>(m.microsteps))) != 0)
        return status;
    return SMC_MotorUpdateModeSet(&motor, 1);
}

// ---- Unsolicited reports and time-outs --------------------------------------------------------

void SMCCORE_UnsolicitedStatus(u16 board, u16 reg, const void* data, u16 length) {
    if (data == nullptr || length < 4) return;
    for (u16 m = 0; m < SMC_MotorCount; ++m) {
        SMC_Motor& rec = SMC_Motors[m];
        if ((rec.flags & SMC_FLAG_PRESENT) == 0 || rec.board_address != board ||
            static_cast<u16>(rec.register_base + SMC_REG_STATUS) != reg)
            continue;
        u32 value = 0;
        // Copied bytewise because the report data need not be aligned for a 32-bit read.
        std::memcpy(&value, data, sizeof value);
        SMC_FlagsSet(m, SMC_FLAG_REPORTED);
        rec.status = value & SMC_ST_KEPT_MASK;
        F_PostStatusCheck();
        return;
    }
}

// Runs as the timer's expiry routine, where waiting is not allowed. The id is the motor number
// given to NU_Create_Timer, and the stop itself is left to the task.
void SMCCORE_MoveTimeout(UNSIGNED id) {
    const u16 m = static_cast<u16>(id);
    if (SMC_MotorCheck(&m) != 0) return;
    SMC_FlagsSet(m, SMC_FLAG_TIMED_OUT);
    F_PostStatusCheck();
}

// One pass handles all motors that are due, so several events may be covered by the first of
// several posted checks. F_MoveEnd clears STARTED, and the remaining checks then find nothing to
// do.
void SMCCORE_StatusCheck(void) {
    for (u16 m = 0; m < SMC_MotorCount; ++m) {
        const u16 flags = SMC_Motors[m].flags;
        if ((flags & SMC_FLAG_PRESENT) == 0 || (flags & SMC_FLAG_STARTED) == 0) continue;
        if ((flags & (SMC_FLAG_TIMED_OUT | SMC_FLAG_REPORTED)) == 0) continue;
        F_MoveEnd(m);
    }
}

// Turns the diagnostic bits into one error code, taking the first cause that matches.
// SMC_ERR_HW_CHECK stays the answer when a register cannot be read, when no known bit is set, or
// when the board type or channel has no decoding here.
u16 SMCCORE_HardwareFailureFind(u16 motor) {
    if (SMC_MotorCheck(&motor) != 0) return SMC_ERR_MOTOR_RANGE;
    const SMC_Motor& rec = SMC_Motors[motor];
    u32 d = 0;
    u16 code = SMC_ERR_HW_CHECK;
    if (SMC_RegRead(motor, SMC_REG_DIAGNOSTIC, &d) == 0) {
        VBS_Printf(SMC_VBS_DEBUG, "Find Hardware Failure: Diagnostic Status for motor %d: %lXh\n",
                   static_cast<s32>(motor), d);
        // Undoes the packing done in SMC_Initialize: address 0x53 is board type 5, number 3.
        const u16 type = rec.board_address >> 4;
        if (type == SMC_BOARD_SOLMAR) {
            // These two tests apply to all channels of this board type. Below them the same bits
            // mean different things: 0x400 is the power cable on channel 0 but the home and away
            // cable on the others.
            if ((d & 0x100) != 0) {
                code = SMC_ERR_NO_48V;
            } else if ((d & 0xFF) != 0) {
                code = SMC_ERR_ALT_SENSOR_CABLE;
            } else if (rec.channel == 0) {
                u32 e = 0;
                // The driver status register is addressed without the motor's register base, so
                // the request is built by hand instead of through SMC_RegRead.
                SMC_RegisterRequest request = {rec.board_address, SMC_REG_DRIVER_STATUS, 4, &e};
                if (SMCCORE_RegisterRead(&request) != 0) {
                    code = SMC_ERR_HW_CHECK;
                } else if ((d & 0x1000) != 0) {
                    code = SMC_ERR_HOME_AWAY_CABLE;
                } else if ((d & 0x400) != 0) {
                    code = SMC_ERR_POWER_CABLE;
                } else if ((d & 0x800) != 0) {
                    code = SMC_ERR_DATA_CABLE;
                } else if ((d & 0x200) != 0) {
                    // The two bits are read together. With only 0x2000 set the fault is over
                    // current, with only 0x4000 over temperature, with neither under voltage, and
                    // with both a general driver fault.
                    const bool b14 = (e & 0x4000) != 0, b13 = (e & 0x2000) != 0;
                    code = !b14 && b13   ? SMC_ERR_OVER_CURRENT
                           : b14 && !b13 ? SMC_ERR_OVER_TEMPERATURE
                           : !b14        ? SMC_ERR_UNDER_VOLTAGE
                                         : SMC_ERR_DRIVER_FAULT;
                }
            } else {
                if ((d & 0x400) != 0)
                    code = SMC_ERR_HOME_AWAY_CABLE;
                else if ((d & 0x200) != 0)
                    code = SMC_ERR_CABLE;
                else if ((d & 0x800) != 0)
                    code = SMC_ERR_BRAKE_OVERRIDE;
            }
        } else if (type == SMC_BOARD_KRV && rec.channel == 0) {
            if ((d & 0x2) != 0)
                code = SMC_ERR_HOME_AWAY_CABLE;
            else if ((d & 0x1) != 0)
                code = SMC_ERR_CABLE;
            else if ((d & 0x8) != 0)
                code = SMC_ERR_BRAKE_OVERRIDE;
        }
    }
    // Resets the register after its value has been decoded, so that old bits do not explain the
    // next failure. It is written even when the read failed, and its own status does not change
    // the result.
    SMC_RegWrite(motor, SMC_REG_DIAGNOSTIC, 0);
    return SMC_MotorError(code, motor);
}

// ---- Task ------------------------------------------------------------------------------------

void SMCCORE_Task(UNSIGNED, void*) {
    for (u16 m = 0; m < SMC_MotorCount; ++m) SMCCORE_MotorConfigure(m);
    for (;;) {
        MSG_Message* cmd = nullptr;
        MSG_Message* reply = nullptr;
        // This also looks at F_Held, so a status check that found the queue full is still picked
        // up.
        if (MSG_CheckForCmdOrHeld(&cmd, &reply, &SMC_Queue, &F_Held) != 0) continue;
        if (cmd != nullptr) {
            MSG_CmdCode code = 0;
            MSG_CmdCodeGet(cmd, &code);
            VBS_Printf(SMC_VBS_DEBUG, "Command message received: %d\n", static_cast<s32>(code));
            switch (code) {
                case SMC_MSG_MOVE:
                case SMC_MSG_JOG:
                case SMC_MSG_HOME:
                case SMC_MSG_RUN:
                case SMC_MSG_FOLLOW: F_Load(code, cmd); break;
                case SMC_MSG_START: F_Start(cmd); break;
                case SMC_MSG_STATUS_CHECK: SMCCORE_StatusCheck(); break;
                default: break;
            }
            MSG_Release(cmd);
        }
        if (reply != nullptr) {
            MSG_CmdCode code = 0;
            u16 kind = 0;
            MSG_CmdCodeGet(reply, &code);
            MSG_TypeGet(reply, &kind);
            VBS_Printf(SMC_VBS_DEBUG, "Response message received: %d, Message Type: %d\n", static_cast<s32>(code),
                       static_cast<s32>(kind));
            MSG_Release(reply);
        }
    }
}

// ---- Start-up --------------------------------------------------------------------------------

void SMC_Initialize(void) {
    F_Held = {};
    STATUS status = MSG_QueueCreate("SMCCMRPQ", F_QUEUE_ENTRIES, &SMC_Queue);
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
    status = NU_Create_Semaphore(&F_BoardLock, "SMCSEM", 1, NU_FIFO);
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
    F_LockCreated = true;

    const u16 registered = PRD_SubsystemInfoRegister(&F_Info);
    if (registered != 0) ERR_BootErrorAdd(registered);
    SMCMOP_CommandsRegister();
    ERR_ErrorListAdd(SMC_SUBSYSTEM_ID, "SMC", F_Errors);

    // The table ends at the row with a null name. An empty table leaves the record pointer null
    // and the count zero, so the loops over the motors do nothing.
    u16 count = 0;
    while (SMC_MotorTable[count].name != nullptr) ++count;
    void* block = nullptr;
    if (count != 0) {
        if (UTL_BufferAlloc(&block, static_cast<u32>(sizeof(SMC_Motor) * count), NU_NO_SUSPEND) != 0 || block == nullptr)
            NUC_StatusFatal(NU_NO_MEMORY);
        // Zeroed records have no PRESENT flag, no callbacks, and a gain and microstep value of
        // zero, which SMCCORE_MotorConfigure takes as not set.
        std::memset(block, 0, sizeof(SMC_Motor) * count);
    }
    SMC_Motors = static_cast<SMC_Motor*>(block);
    SMC_MotorCount = count;
    for (u16 m = 0; m < count; ++m) {
        const SMC_MotorTableRow& row = SMC_MotorTable[m];
        SMC_Motor& rec = SMC_Motors[m];
        rec.current_command = SMC_MSG_IDLE;
        rec.end_current = 3;
        // Each motor is its own partner until the second pass below.
        rec.partner = m;
        // An absent motor keeps its record, so the numbers of the motors behind it do not shift.
        // Without the PRESENT flag, reports and status checks pass over it, and it gets no timer.
        if (row.present != nullptr && row.present() == 0) continue;
        // At most four letters of the name are used: a row called "ABCDEF" gives "SMCABCD", seven
        // characters and the terminator.
        std::snprintf(rec.timer_name, sizeof rec.timer_name, "SMC%.4s", row.name);
        // Created disabled, so the two times of one tick never run. F_Start sets the real time
        // when it arms the timer.
        status = NU_Create_Timer(&rec.timer, rec.timer_name, SMCCORE_MoveTimeout, m, 1, 1, NU_DISABLE_TIMER);
        if (status != NU_SUCCESS) NUC_StatusFatal(status);
        rec.name = row.name;
        // The low four bits hold the board number and the type sits above them: type 5, number 3
        // gives 0x53. A number above 15 would spill into the type that SMCCORE_HardwareFailureFind
        // takes from the address.
        rec.board_address = static_cast<u16>((row.board_type & 0xFFFF) << 4 | row.board_number);
        rec.channel = row.channel;
        rec.register_base = row.register_base;
        rec.direction_mode = row.direction_mode;
        rec.invert_mask = row.invert_mask;
        const u16 shared = SMC_BoardSharedTest(rec.board_address);
        rec.flags = static_cast<u16>(SMC_FLAG_PRESENT | SMC_FLAG_DUAL |
                                     (shared != 0 ? SMC_FLAG_SHARED | SMC_FLAG_HALVED : 0));
        const u16 reg = static_cast<u16>(rec.register_base + SMC_REG_STATUS);
        u16 reg_status = SIO_UnsolicitedHandlerRegister(&rec.node, SMCCORE_UnsolicitedStatus, rec.board_address, reg);
        if (reg_status != 0) ERR_BootErrorAdd(reg_status);
        // The same report from a board on one of the satellite serial ports.
        u32 ports[SMC_SERIAL_PORTS] = {}, port_count = 0;
        SIF_SerialPortList(ports, &port_count, SMC_SERIAL_PORTS - 1);
        // Each port index has its own node in the motor record, and the second bound keeps the
        // index inside that array. A port without a record is skipped and its node stays unused.
        for (u32 p = 0; p < port_count && p < SMC_SERIAL_PORTS; ++p) {
            SIF_SerialPort* record = nullptr;
            if (SIF_SerialPortInfo(ports[p], nullptr, &record) != 0 || record == nullptr) continue;
            reg_status = SIO_UnsolicitedHandlerRegister(&rec.serial_nodes[p], SMCCORE_UnsolicitedStatus,
                                                        rec.board_address, reg);
            if (reg_status != 0) ERR_BootErrorAdd(reg_status);
            rec.serial_nodes[p].user = record;
        }
    }
    // A separate pass, so that the addresses and flags of all present motors are filled in before
    // partners are looked up.
    for (u16 m = 0; m < count; ++m) SMC_Motors[m].partner = SMC_PartnerFind(m);

    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, F_STACK_SIZE, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        NUC_StatusFatal(NU_NO_MEMORY);
    // The task is created ready to run and goes through all motors at once, so the records, timers
    // and handlers have to be complete before this call.
    status = NU_Create_Task(&F_Task, "SMCTSK  ", SMCCORE_Task, 0, nullptr, stack, F_STACK_SIZE, 100, 0, NU_PREEMPT,
                            NU_START);
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
    SMC_ObjectsCreated = true;
}
