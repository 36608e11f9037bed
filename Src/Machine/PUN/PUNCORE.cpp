// The punch task: motor set-up, the tick, sensor events and the per-motor
// state machine (initialise, punch stroke with retries, calibration).
#include <cstdio>
#include <cstring>

#include "Board/PPC/PPC.h"
#include "Board/SIF/SIF.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/PRM/PRM.h"
#include "Core/VBS/VBS.h"
#include "Machine/PUN/PUNPRIV.h"
#include "Prd/PRD.h"

// Drives the punch motors from one task that takes ticks, sensor changes and commands from a
// single queue, one message at a time. Each becomes an event for a motor, and a table indexed by
// state and event picks the action, which sets outputs, countdown and next state. Motors of a
// request share one record with its callback, error and count of unfinished motors: the last to
// finish answers it, while a single failure ends it for all. The timer routine and the event task
// only post messages. The points must be looked up before the event task is resumed.
void PUNINIT_AcceptedLoad(void);

namespace {

// Limit for each leg of a movement, not for the whole stroke: the countdown is loaded afresh when
// the cam leaves home. It comes to 151 counts.
constexpr u32 F_MOVE_MS = 15000;
// Spacing between the starts of motors in one punch request, so that they do not all start
// together.
constexpr u32 F_START_DELAY_MS = 500;
// Thousandths of an ampere. The comparison is strictly greater, so a reading of exactly 700 does
// not count as overcurrent.
constexpr s16 F_OVERCURRENT_LIMIT = 700;

// Indexed by the event value, as F_StateNames is by the motor state: the order must follow the
// enums, and a new value needs an entry here and a column or row in F_Table.
const char* const F_EventNames[] = {"INIT_CMD",      "GO_CMD",  "CAL_CMD",     "HOME_DETECTED",
                                    "AWAY_DETECTED", "TIMEOUT", "OVERCURRENT", "FAILURE"};
const char* const F_StateNames[] = {"ERROR", "INIT",  "MOVE2AWAY", "MOVE2HOME", "RECOVER",
                                    "IDLE",  "DELAY", "CALIB_1",   "CALIB_2",   "CALIB_3"};

void F_Dispatch(u16 motor, u32 event);

// ---- Outputs ----------------------------------------------------------------------------------

void F_MotorStart(u16 m, bool forward) {
    VBS_Printf(PUN_VBS_DEBUG, "Starting motor %u (%s)\n", static_cast<u32>(m + 1), forward ? "Forward" : "Reverse");
    // Direction goes out before run, so the motor never starts in the direction left over from its
    // last movement.
    IOS_PointWrite(&PUN_Motors[m].direction, forward ? 1 : 0);
    IOS_PointWrite(&PUN_Motors[m].run, 1);
}

void F_MotorStop(u16 m) {
    VBS_Printf(PUN_VBS_DEBUG, "Stopping motor %u\n", static_cast<u32>(m + 1));
    IOS_PointWrite(&PUN_Motors[m].run, 0);
}

void F_OvercurrentClear(u16 mask) {
    if (mask == 0xFFFF) VBS_Printf(PUN_VBS_DEBUG, "Clearing motor overcurrent for all motors\n");
    SIF_Request request = {PUN_BOARD, 3, 2, &mask};
    SIF_RegisterWrite(&request, 1);
}

void F_StopAll(void) {
    VBS_Printf(PUN_VBS_DEBUG, "Stopping all motors\n");
    u32 zero = 0;
    SIF_Request request = {PUN_BOARD, 0, 4, &zero};
    SIF_RegisterWrite(&request, 1);
    // The run points are also written one by one, in addition to the register write above.
    for (u16 m = 0; m < PUN_MOTOR_COUNT; ++m) IOS_PointWrite(&PUN_Motors[m].run, 0);
}

// Sets every motor position that has both actuators; the others are skipped. Extend and retract
// are always driven as opposites. With positions 0x0005 the pairs of motors 1 and 3 extend and all
// other complete pairs retract. all_retract overrides the mask.
void F_Actuators(u16 positions, bool all_retract) {
    for (u16 m = 0; m < PUN_MOTOR_COUNT; ++m) {
        PUN_Motor& rec = PUN_Motors[m];
        if (rec.actuators_present == 0) continue;
        const bool extend = !all_retract && (positions & (1u << m)) != 0;
        VBS_Printf(PUN_VBS_DEBUG, "%sing punch motor %u\n", extend ? "Extend" : "Retract", static_cast<u32>(m + 1));
        IOS_PointWrite(&rec.extend, extend ? 1 : 0);
        IOS_PointWrite(&rec.retract, extend ? 0 : 1);
    }
}

// ---- Completion ------------------------------------------------------------------------------

// Answers the request once; later completions of the same request find no
// callback.
void F_Complete(u16 status) {
    const PUN_Callback callback = PUN_Sys.callback;
    PUN_Sys.callback = nullptr;
    // An empty mask tells the start loops in F_Init and F_Go that the request is over, and lets
    // F_Go accept the next one.
    PUN_Sys.request_mask = 0;
    if (callback != nullptr) callback(PUN_Sys.tag, status);
}

// Keeps one error per request, with the motor number counted from 1 as its parameter. A later
// error replaces an earlier one, and 0 stands for no error.
void F_ErrorRecord(u16 code, u16 m) {
    const u16 error = ERR_ParamErrorCreate(code, static_cast<s32>(m + 1));
    if (PUN_Sys.error != 0)
        VBS_Printf(PUN_VBS_DEBUG, "Warning: replacing system error code of %u with %u\n",
                   static_cast<u32>(PUN_Sys.error), static_cast<u32>(error));
    PUN_Sys.error = error;
}

void F_StateSet(u16 m, u32 state) {
    VBS_Printf(PUN_VBS_DEBUG, "Changing State for motor %u to %d (%s)\n", static_cast<u32>(m + 1),
               static_cast<s32>(state), F_StateNames[state]);
    PUN_Motors[m].state = state;
}

// One motor finished; the last one runs the completion.
bool F_FinishOne(void) {
    // The count does not go below zero. With three motors running, the three calls return false,
    // false and true.
    if (PUN_Sys.pending > 0) --PUN_Sys.pending;
    return PUN_Sys.pending == 0;
}

void F_Trace(const char* action, u16 m, u32 event) {
    VBS_Printf(PUN_VBS_DEBUG, "%s: Motor %d, Event %d (%s)\n", action, static_cast<s32>(m + 1),
               static_cast<s32>(event), F_EventNames[event]);
}

// ---- Actions --------------------------------------------------------------------------------

void F_Act_Ignore(u16 m, u32 e) { F_Trace("F_Act_Ignore", m, e); }

// Ends the whole request from any motor. The motor itself is added to the mask, so it goes to
// ERROR even if it was not part of a request. The punch state falls back to uninitialised, so
// F_Post refuses further punching until an initialisation has succeeded.
void F_Act_Error(u16 m, u32 e) {
    F_Trace("F_Act_Error", m, e);
    F_StopAll();
    // Every motor of the request stops where it is: none may go on moving or
    // time out into another action after the request has failed.
    const u16 request = static_cast<u16>(PUN_Sys.request_mask | (1u << m));
    for (u16 i = 0; i < PUN_MOTOR_COUNT; ++i) {
        if ((request & (1u << i)) == 0) continue;
        PUN_Motors[i].countdown = 0;
        F_StateSet(i, PUN_MS_ERROR);
    }
    PUN_Sys.pending = 0;
    PUN_Sys.state = PUN_STATE_UNINITIALIZED;
    // A motor driven in the wrong state records nothing: it still failed.
    F_Complete(PUN_Sys.error != 0 ? PUN_Sys.error : PUN_ERR_INIT_REQUIRED);
}

void F_Act_Init(u16 m, u32 e) {
    F_Trace("F_Act_Init", m, e);
    PUN_Motor& rec = PUN_Motors[m];
    VBS_Printf(PUN_VBS_DEBUG, "Clearing motor %u overcurrent\n", static_cast<u32>(m + 1));
    F_OvercurrentClear(rec.mask);
    // Only a fresh command clears the count. F_Act_InitRetry comes through here with a timeout or
    // overcurrent event, and clearing it then would make the retries endless.
    if (e == PUN_EV_INIT_CMD) rec.retries = 0;
    rec.countdown = PUNCORE_Countdown(F_MOVE_MS);
    // The state must be INIT before the dispatch below: in ERROR or IDLE the table ignores
    // HOME_DETECTED and the motor would never finish.
    F_StateSet(m, PUN_MS_INIT);
    // A motor already at home gives no sensor change to wait for, so the event is raised here and
    // the motor is never started. Otherwise it runs in reverse until the home sensor reports.
    if (PUNCORE_AtHome(m) != 0)
        F_Dispatch(m, PUN_EV_HOME_DETECTED);
    else
        F_MotorStart(m, false);
}

void F_Act_InitRetry(u16 m, u32 e) {
    F_Trace("F_Act_InitRetry", m, e);
    PUN_Motor& rec = PUN_Motors[m];
    // Five retries after the first attempt: the faults that find 0 to 4 start again, and the sixth
    // fault finds 5 and fails the request.
    if (rec.retries < 5) {
        ++rec.retries;
        F_Act_Init(m, e);
        return;
    }
    VBS_Printf(PUN_VBS_DEBUG, "F_Act_InitRetry: Init Retry limit exceeded for motor %d\n", static_cast<s32>(m + 1));
    F_ErrorRecord(PUN_ERR_RETRY_LIMIT, m);
    F_Dispatch(m, PUN_EV_FAILURE);
}

void F_Act_InitDone(u16 m, u32 e) {
    F_Trace("F_Act_InitDone", m, e);
    PUN_Motors[m].countdown = 0;
    F_MotorStop(m);
    F_StateSet(m, PUN_MS_IDLE);
    if (!F_FinishOne()) return;
    // Reached only by the last motor: the actuators retract once every motor of the request is
    // home.
    F_Actuators(0, true);
    VBS_Printf(PUN_VBS_CUSTOMER, "Punch: all motors have finished punching\n");
    // The state is set before the callback runs, so a callback that posts the next punch at once
    // finds the punch ready.
    PUN_Sys.state = PUN_STATE_READY;
    F_Complete(PUN_Sys.error);
}

// A stroke or calibration may start only from home and without overcurrent. On false the failure
// has already been dispatched and the request answered, so the caller must return at once; setting
// a state afterwards would overwrite ERROR.
bool F_StartChecks(u16 m, const char* who) {
    if (PUNCORE_AtHome(m) == 0) {
        VBS_Printf(PUN_VBS_DEBUG, "%s: Motor %d not at home\n", who, static_cast<s32>(m + 1));
        F_ErrorRecord(PUN_ERR_MOTOR_NOT_INITIALIZED, m);
        F_Dispatch(m, PUN_EV_FAILURE);
        return false;
    }
    if (PUNCORE_Overcurrent(m) != 0) {
        VBS_Printf(PUN_VBS_DEBUG, "%s: Motor %d is overcurrent\n", who, static_cast<s32>(m + 1));
        F_ErrorRecord(PUN_ERR_MOTOR_NOT_INITIALIZED, m);
        F_Dispatch(m, PUN_EV_FAILURE);
        return false;
    }
    return true;
}

void F_Act_Start(u16 m, u32 e) {
    F_Trace("F_Act_Start", m, e);
    PUN_Sys.state = PUN_STATE_BUSY;
    if (!F_StartChecks(m, "F_Act_Start")) return;
    PUN_Motors[m].retries = 0;
    // The motor does not run yet. F_Go loaded the countdown before dispatching, and its timeout
    // leads to F_Act_StartMove.
    F_StateSet(m, PUN_MS_DELAY);
}

void F_Act_StartMove(u16 m, u32 e) {
    F_Trace("F_Act_StartMove", m, e);
    PUN_Motors[m].countdown = PUNCORE_Countdown(F_MOVE_MS);
    F_MotorStart(m, true);
    F_StateSet(m, PUN_MS_MOVE2AWAY);
}

// The cam has left home. The motor keeps running forward and gets a new time limit for the way
// back to the sensor.
void F_Act_WaitHome(u16 m, u32 e) {
    F_Trace("F_Act_WaitHome", m, e);
    PUN_Motors[m].countdown = PUNCORE_Countdown(F_MOVE_MS);
    F_StateSet(m, PUN_MS_MOVE2HOME);
}

void F_Act_Complete(u16 m, u32 e) {
    F_Trace("F_Act_Complete", m, e);
    PUN_Motors[m].countdown = 0;
    F_MotorStop(m);
    F_StateSet(m, PUN_MS_IDLE);
    if (!F_FinishOne()) return;
    PUN_Sys.state = PUN_STATE_READY;
    VBS_Printf(PUN_VBS_CUSTOMER, "Punch: all motor operations have finished\n");
    F_Complete(PUN_Sys.error);
}

// Timeout or overcurrent on the way back home: the motor reverses until the home sensor reports,
// and F_Act_StartRetry then repeats the stroke.
void F_Act_Recover(u16 m, u32 e) {
    F_Trace("F_Act_Recover", m, e);
    PUN_Motors[m].countdown = PUNCORE_Countdown(F_MOVE_MS);
    F_MotorStart(m, false);
    F_StateSet(m, PUN_MS_RECOVER);
}

void F_Act_StartRetry(u16 m, u32 e) {
    F_Trace("F_Act_StartRetry", m, e);
    PUN_Motor& rec = PUN_Motors[m];
    // Three retries are allowed: faults that find 0, 1 or 2 start the stroke again, and the fourth
    // finds 3 and fails. Retries from the outward leg and those after a recovery share this count.
    if (rec.retries > 2) {
        VBS_Printf(PUN_VBS_DEBUG, "F_Act_StartRetry: Retry limit exceeded for motor %d\n", static_cast<s32>(m + 1));
        F_ErrorRecord(PUN_ERR_RETRY_LIMIT, m);
        F_Dispatch(m, PUN_EV_FAILURE);
        return;
    }
    ++rec.retries;
    rec.countdown = PUNCORE_Countdown(F_MOVE_MS);
    F_MotorStart(m, true);
    F_StateSet(m, PUN_MS_MOVE2AWAY);
}

// Calibration measures one turn of the cam and then stops it half a turn past the point where it
// leaves home. The motor starts at once, without the staggered delay of a punch, and no countdown
// runs until F_Act_CalDown.
void F_Act_CalStart(u16 m, u32 e) {
    F_Trace("F_Act_CalStart", m, e);
    PUN_Sys.state = PUN_STATE_BUSY;
    if (!F_StartChecks(m, "F_Act_CalStart")) return;
    PUN_Motors[m].retries = 0;
    F_MotorStart(m, true);
    F_StateSet(m, PUN_MS_CALIB_1);
}

// First departure from home. F_Sensors has just noted the time; the motor runs on for a full turn
// so that the cycle can be measured.
void F_Act_CalSkip(u16 m, u32 e) {
    F_Trace("F_Act_CalSkip", m, e);
    F_StateSet(m, PUN_MS_CALIB_2);
}

void F_Act_CalDown(u16 m, u32 e) {
    F_Trace("F_Act_CalDown", m, e);
    // Second departure from home: half the measured cycle is left to run. A cycle of 2000 ms gives
    // 1000 ms, which is 11 counts, and the timeout then stops the motor.
    PUN_Motors[m].countdown = PUNCORE_Countdown(PUN_Motors[m].cycle_ms / 2);
    F_StateSet(m, PUN_MS_CALIB_3);
}

void F_Act_CalDone(u16 m, u32 e) {
    F_Trace("F_Act_CalDone", m, e);
    PUN_Motors[m].countdown = 0;
    F_MotorStop(m);
    F_StateSet(m, PUN_MS_IDLE);
    if (!F_FinishOne()) return;
    // The motors now stand away from home, where F_StartChecks would reject them, so a new
    // initialisation is demanded before the next punch.
    PUN_Sys.state = PUN_STATE_UNINITIALIZED;
    VBS_Printf(PUN_VBS_CUSTOMER, "Punch: all requested motors are in calibration positon\n");
    F_Complete(PUN_Sys.error);
}

typedef void (*F_Action)(u16, u32);
#define I F_Act_Ignore
#define E F_Act_Error
const F_Action F_Table[10][8] = {
    /* ERROR     */ {F_Act_Init, E, E, I, I, I, I, E},
    /* INIT      */ {F_Act_Init, E, E, F_Act_InitDone, I, F_Act_InitRetry, F_Act_InitRetry, E},
    /* MOVE2AWAY */ {F_Act_Init, E, E, I, F_Act_WaitHome, F_Act_StartRetry, F_Act_StartRetry, E},
    /* MOVE2HOME */ {F_Act_Init, E, E, F_Act_Complete, I, F_Act_Recover, F_Act_Recover, E},
    /* RECOVER   */ {F_Act_Init, E, E, F_Act_StartRetry, I, F_Act_Recover, I, E},
    /* IDLE      */ {F_Act_Init, F_Act_Start, F_Act_CalStart, I, I, I, I, E},
    /* DELAY     */ {F_Act_Init, E, E, I, I, F_Act_StartMove, I, E},
    /* CALIB_1   */ {F_Act_Init, E, E, I, F_Act_CalSkip, I, E, E},
    /* CALIB_2   */ {F_Act_Init, E, E, I, F_Act_CalDown, I, E, E},
    /* CALIB_3   */ {F_Act_Init, E, E, I, I, F_Act_CalDone, E, E},
};
#undef I
#undef E

void F_Dispatch(u16 motor, u32 event) {
    if (event > 7) ERR_FirmwareErrorReport(PUN_ERR_INTEGRITY, 0, "Invalid event code detected");
    if (motor >= PUN_MOTOR_COUNT) ERR_FirmwareErrorReport(PUN_ERR_INTEGRITY, 0, "Invalid punch motor ID detected");
    // The state is read at the moment of the call. Actions dispatch follow-up events themselves,
    // so an action that wants the event handled in its new state must set that state first.
    const u32 state = PUN_Motors[motor].state;
    if (state > 9) ERR_FirmwareErrorReport(PUN_ERR_INTEGRITY, 0, "Invalid motor state detected");
    const F_Action action = F_Table[state][event];
    if (action == nullptr) ERR_FirmwareErrorReport(PUN_ERR_INTEGRITY, 0, "Corrupt state transition table detected");
    action(motor, event);
}

// ---- Command handlers ---------------------------------------------------------------------------

UNSIGNED F_Param(MSG_Message* msg, u16 index) {
    UNSIGNED value = 0;
    MSG_CmdParamGet(msg, index, &value);
    return value;
}

void F_Tick(void) {
    // Cleared first, so the timer can post the next tick while this one is being handled.
    PUN_Sys.tick_pending = 0;
    for (u16 m = 0; m < PUN_MOTOR_COUNT; ++m) {
        PUN_Motor& rec = PUN_Motors[m];
        if (rec.present != 0) {
            s16 current = PUNCORE_Current(m);
            // The peak is kept as a magnitude, so current in either direction counts.
            if (current < 0) current = static_cast<s16>(-current);
            if (current > rec.peak_current) rec.peak_current = current;
        }
        if (rec.countdown == 0) continue;
        // A countdown of 0 means none is running, and the step from 1 to 0 raises the timeout. The
        // action may load a new countdown, which then starts to count at the next tick.
        if (--rec.countdown == 0) F_Dispatch(m, PUN_EV_TIMEOUT);
    }
}

// The masks say only which inputs reported something; the level is read again here to tell home
// from away. Home changes go first: a motor that reaches home and reports overcurrent in the same
// message finishes its stroke, and IDLE then ignores the overcurrent.
void F_Sensors(u16 home_mask, u16 overcurrent_mask) {
    for (u16 m = 0; m < PUN_MOTOR_COUNT; ++m) {
        if ((home_mask & (1u << m)) == 0) continue;
        PUN_Motor& rec = PUN_Motors[m];
        if (PUNCORE_AtHome(m) != 0) {
            // Times are taken before the dispatch, because the action may change the state they
            // depend on. Leaving home at 1000 ms and returning at 3000 ms gives a cycle of 2000
            // ms.
            if (rec.state == PUN_MS_CALIB_2) {
                rec.return_ms = PPC_MicrosecondsGet() / 1000;
                rec.cycle_ms = rec.return_ms - rec.leave_ms;
            }
            F_Dispatch(m, PUN_EV_HOME_DETECTED);
        } else {
            if (rec.state == PUN_MS_CALIB_1) rec.leave_ms = PPC_MicrosecondsGet() / 1000;
            F_Dispatch(m, PUN_EV_AWAY_DETECTED);
        }
    }
    for (u16 m = 0; m < PUN_MOTOR_COUNT; ++m)
        if ((overcurrent_mask & (1u << m)) != 0 && PUNCORE_Overcurrent(m) != 0) F_Dispatch(m, PUN_EV_OVERCURRENT);
}

void F_Init(MSG_Message* cmd) {
    VBS_Printf(PUN_VBS_CUSTOMER, "Starting Punch Initialization\n");
    PUN_Sys.tag = F_Param(cmd, 0);
    PUN_Sys.callback = reinterpret_cast<PUN_Callback>(F_Param(cmd, 1));
    PUN_Sys.error = 0;
    // In simulation no output is written: a short wait stands for the work and the request
    // succeeds.
    if (PUN_Sys.simulated != 0) {
        NU_Sleep(10);
        PUN_Sys.state = PUN_STATE_READY;
        F_Complete(0);
        return;
    }
    F_OvercurrentClear(0xFFFF);
    F_StopAll();
    NU_Sleep(20);
    PUN_Sys.pending = 0;
    PUN_Sys.connected = 0;
    for (u16 m = 0; m < PUN_MOTOR_COUNT; ++m) {
        PUN_Motor& rec = PUN_Motors[m];
        rec.present = 0;
        // Bit 0x10 says that the presence point was found. Presence is read anew at each
        // initialisation, and F_Go accepts only motors that were found here.
        if ((rec.handles_ok & 0x10) != 0 && IOS_PointRead(&rec.presence) != 0) {
            rec.present = 1;
            ++PUN_Sys.pending;
            PUN_Sys.connected = static_cast<u16>(PUN_Sys.connected | rec.mask);
        }
    }
    // Having no motors is a success: the punch becomes ready and can still set actuators, while a
    // request that names a motor answers 47011.
    if (PUN_Sys.connected == 0) {
        MON_Printf("Punch: no motors connected -- nothing to do\n");
        PUN_Sys.state = PUN_STATE_READY;
        F_Complete(0);
        return;
    }
    PUN_Sys.request_mask = PUN_Sys.connected;
    // All motors were counted before this loop because one already at home finishes inside its
    // dispatch; counting along the way would let the first one complete the request. The mask
    // becomes 0 when the request has ended, which stops the loop.
    for (u16 m = 0; m < PUN_MOTOR_COUNT && PUN_Sys.request_mask != 0; ++m)
        if ((PUN_Sys.connected & (1u << m)) != 0) F_Dispatch(m, PUN_EV_INIT_CMD);
}

void F_Go(MSG_Message* cmd, bool calibrate) {
    const u16 motors = static_cast<u16>(F_Param(cmd, 0));
    const u16 positions = static_cast<u16>(F_Param(cmd, 1));
    const u8 keep = static_cast<u8>(F_Param(cmd, 2));
    // Queued while another request still ran (the call looked at the state
    // before the task took that one): told the punch is busy, and the
    // running request keeps its motors and its answer.
    if (PUN_Sys.callback != nullptr || PUN_Sys.request_mask != 0) {
        const PUN_Callback callback = reinterpret_cast<PUN_Callback>(F_Param(cmd, 4));
        if (callback != nullptr) callback(F_Param(cmd, 3), PUN_ERR_BUSY);
        return;
    }
    VBS_Printf(PUN_VBS_DEBUG, "Starting Punch Command, Motors=%.4X Positions=%.4X\n", static_cast<u32>(motors),
               static_cast<u32>(positions));
    PUN_Sys.tag = F_Param(cmd, 3);
    PUN_Sys.callback = reinterpret_cast<PUN_Callback>(F_Param(cmd, 4));
    PUN_Sys.error = 0;
    if (PUN_Sys.simulated != 0) {
        NU_Sleep(60);
        F_Complete(0);
        return;
    }
    // The actuators are commanded before any motor is started; with keep set they stay as they
    // are.
    if (keep == 0) F_Actuators(positions, false);
    PUN_Sys.pending = 0;
    if (motors == 0) {
        VBS_Printf(PUN_VBS_CUSTOMER, "Punch: no motors specified -- nothing to do\n");
        PUN_Sys.state = PUN_STATE_READY;
        F_Complete(0);
        return;
    }
    // Every requested motor must be connected. With motors 0x0005 and connected 0x0001 the masked
    // value is 1, not 5, and the request answers 47011.
    if ((motors & PUN_Sys.connected) != motors) {
        F_Complete(PUN_ERR_NOT_PRESENT);
        return;
    }
    PUN_Sys.request_mask = motors;
    u32 delay = 0;
    for (u16 m = 0; m < PUN_MOTOR_COUNT; ++m)
        if ((motors & (1u << m)) != 0) ++PUN_Sys.pending;
    for (u16 m = 0; m < PUN_MOTOR_COUNT; ++m) {
        if ((motors & (1u << m)) == 0) continue;
        // A failed motor has ended the whole request: the others stay put.
        if (PUN_Sys.request_mask == 0) break;
        // Set before the dispatch, since F_Act_Start only waits for it and a failed check must be
        // able to clear it. Motors 1 to 3 get delays of 0, 500 and 1000 ms, that is 1, 6 and 11
        // counts.
        if (!calibrate) PUN_Motors[m].countdown = PUNCORE_Countdown(delay);
        delay += F_START_DELAY_MS;
        F_Dispatch(m, calibrate ? PUN_EV_CAL_CMD : PUN_EV_GO_CMD);
    }
}

// Looks up the I/O points of each motor by name, numbered from 1, and notes each success in
// handles_ok: 0x01 run, 0x02 direction, 0x04 home, 0x08 overcurrent, 0x10 presence, 0x20 current.
// A point not found is logged and the set-up goes on; later code tests the bit before it reads an
// input.
void F_SetUp(void) {
    char name[40];
    for (u16 m = 0; m < PUN_MOTOR_COUNT; ++m) {
        PUN_Motor& rec = PUN_Motors[m];
        std::memset(&rec, 0, sizeof rec);
        rec.mask = static_cast<u16>(1u << m);
        const struct {
            const char* format;
            IOS_PointHandle* handle;
        } points[] = {{"PNCH_Motor%dRunDrive", &rec.run},
                      {"PNCH_Motor%dDirectionDrive", &rec.direction},
                      {"PNCH_SensorM%dHome", &rec.home},
                      {"PNCH_SensorM%dOvercurrent", &rec.overcurrent},
                      {"PNCH_&M%d", &rec.presence}};
        for (u32 i = 0; i < 5; ++i) {
            std::snprintf(name, sizeof name, points[i].format, m + 1);
            const u16 status = IOS_PointFind(name, points[i].handle, 0);
            if (status == 0)
                rec.handles_ok = static_cast<u8>(rec.handles_ok | (1u << i));
            else
                VBS_Printf(PUN_VBS_SERVICE, "PUN: I/O point %s not found (%u)\n", name, static_cast<u32>(status));
        }
        std::snprintf(name, sizeof name, "AI_PunchMotor%dCurrent", m + 1);
        const u16 current = IOS_GroupFind(name, &rec.current, 0);
        if (current == 0)
            rec.handles_ok = static_cast<u8>(rec.handles_ok | 0x20u);
        else
            VBS_Printf(PUN_VBS_SERVICE, "PUN: I/O group %s not found (%u)\n", name, static_cast<u32>(current));
        // Home sensors use event bits 0 to 15 and overcurrent sensors bits 16 to 31. The third
        // motor (m = 2) reports 0x00000004 for home and 0x00040000 for overcurrent;
        // PUNCORE_EventTask splits them the same way.
        if ((rec.handles_ok & 0x04) != 0) IOS_PointNotifyAttachHandle(&rec.home, &PUN_Events, 1u << m);
        if ((rec.handles_ok & 0x08) != 0)
            IOS_PointNotifyAttachHandle(&rec.overcurrent, &PUN_Events, (1u << m) << 16);
        // So far this says only that the presence point exists; PUNCORE_Task clears it where the
        // input reads 0.
        rec.present = (rec.handles_ok & 0x10) != 0 ? 1 : 0;
        PUNCORE_ActuatorLookup(m, PUN_KEY_EXTEND);
        PUNCORE_ActuatorLookup(m, PUN_KEY_RETRACT);
    }
}

}  // namespace

// ---- Shared routines ----------------------------------------------------------------------------

u32 PUNCORE_Countdown(u32 milliseconds) {
    // About one count per 100 ms plus one: 15000 ms gives 300 / 2 + 1 = 151. The added one keeps
    // the result above 0, which would mean no countdown, so a delay of 0 ends at the next tick.
    // The 64-bit product keeps long times from overflowing.
    return static_cast<u32>((static_cast<u64>(milliseconds) * 1000 / 50000) / 2 + 1);
}

const char* PUNCORE_MotorStateName(u32 state) { return state <= 9 ? F_StateNames[state] : "***UNDEFINED***"; }

const char* PUNCORE_StateName(u32 state) {
    switch (state) {
        case PUN_STATE_UNINITIALIZED: return "UNINITIALIZED";
        case PUN_STATE_INITIALIZING: return "INITIALIZING";
        case PUN_STATE_READY: return "Ready";
        case PUN_STATE_BUSY: return "Busy";
        default: return "***UNDEFINED***";
    }
}

// Without a home sensor point the motor counts as away from home, so F_StartChecks refuses to
// start it.
u8 PUNCORE_AtHome(u16 m) { return (PUN_Motors[m].handles_ok & 0x04) != 0 ? IOS_PointRead(&PUN_Motors[m].home) : 0; }

s16 PUNCORE_Current(u16 m) { return static_cast<s16>(static_cast<s16>(PRD_NullHook()) - PUN_Motors[m].current_offset); }

u8 PUNCORE_Overcurrent(u16 m) {
    // A current above the limit is enough by itself; the sensor is read only when the current is
    // within it, and a missing sensor point counts as no overcurrent.
    if (PUNCORE_Current(m) > F_OVERCURRENT_LIMIT) return 1;
    return (PUN_Motors[m].handles_ok & 0x08) != 0 ? IOS_PointRead(&PUN_Motors[m].overcurrent) : 0;
}

// Accepts a known digital output whose name starts with PNCH_, except the motor drives:
// PNCH_Motor1RunDrive is refused at the second test. The lookup uses a local handle, so checking a
// name changes no motor record.
u8 PUN_ActuatorNameValid(const char* name) {
    if (name == nullptr || std::strncmp(name, "PNCH_", 5) != 0) return 0;
    // The motors' own drives are not actuators.
    if (std::strncmp(name + 5, "Motor", 5) == 0) return 0;
    IOS_PointHandle handle = {};
    if (IOS_PointFind(name, &handle, 0) != 0) return 0;
    if (handle.group >= IOS_GROUP_COUNT || IOS_GroupTable[handle.group].kind != IOS_KIND_DO) return 0;
    return 1;
}

// Reads the actuator name for one motor from the parameter and refreshes its handle. Any key other
// than PUN_KEY_EXTEND is treated as the retract key. The pair counts as present only when both
// names are valid, so losing one takes the motor out of F_Actuators. An empty name answers 47015.
u16 PUNCORE_ActuatorLookup(u16 m, u16 key) {
    if (m >= PUN_MOTOR_COUNT) return PUN_ERR_MOTOR_RANGE;
    PUN_Motor& rec = PUN_Motors[m];
    char name[32] = {};
    PRM_KeyRead(key, m, 0, name);
    name[sizeof name - 1] = '\0';
    const bool extend = key == PUN_KEY_EXTEND;
    IOS_PointHandle* handle = extend ? &rec.extend : &rec.retract;
    u8 found = 0;
    if (name[0] != '\0' && PUN_ActuatorNameValid(name) != 0 && IOS_PointFind(name, handle, 0) == 0) found = 1;
    if (extend)
        rec.extend_present = found;
    else
        rec.retract_present = found;
    rec.actuators_present = rec.extend_present != 0 && rec.retract_present != 0 ? 1 : 0;
    return found != 0 ? 0 : PUN_ERR_NOT_ACTUATOR;
}

// Refreshes one group in memory from the parameter store. The numbers are read into locals first,
// because the fields of the packed group are not aligned and their addresses must not be handed
// out as ordinary pointers.
void PUNCORE_GroupLoad(u16 g) {
    if (g >= PUN_GROUP_COUNT) return;
    PUN_Group& group = PUN_Groups[g];
    char name[PUN_NAME_LENGTH + 1] = {};
    PRM_KeyRead(PUN_KEY_NAME, g, 0, name);
    std::memcpy(group.name, name, sizeof group.name);
    group.name[PUN_NAME_LENGTH] = '\0';
    u16 motors = 0, positions = 0;
    s32 offset = 0;
    PRM_KeyRead(PUN_KEY_MOTORS, g, 0, &motors);
    PRM_KeyRead(PUN_KEY_POSITIONS, g, 0, &positions);
    PRM_KeyRead(PUN_KEY_OFFSET, g, 0, &offset);
    group.motors = motors;
    group.positions = positions;
    group.offset = offset;
}

// Posts a tick and leaves the counting to F_Tick. Ticks skipped while one is pending are not made
// up, so countdowns stretch when the task is held up.
void PUNCORE_TimerExpire(UNSIGNED) {
    // One tick message at a time: a task held up by a long step must not
    // find its queue flooded with ticks.
    if (PUN_Sys.tick_pending != 0) return;
    // Set before the send: the task may take the message and clear the flag straight away, and
    // setting it afterwards would block all further ticks.
    PUN_Sys.tick_pending = 1;
    // Lines may fill the queue: a tick that finds no room goes at the next.
    if (MSG_CmdTrySendNoWait(&PUN_Queue, PUN_CMD_TICK, 0, 0, 0) != 0) PUN_Sys.tick_pending = 0;
}

void PUNCORE_EventTask(UNSIGNED, void*) {
    for (;;) {
        UNSIGNED bits = 0;
        const STATUS status =
            NU_Retrieve_Events(&PUN_Events, 0xFFFFFFFFu, NU_OR_CONSUME, &bits, PUN_Sys.option != 0 ? 2 : NU_SUSPEND);
        u16 home = 0, overcurrent = 0;
        if (status == NU_SUCCESS) {
            home = static_cast<u16>(bits & 0xFFFF);
            overcurrent = static_cast<u16>((bits >> 16) & 0xFFFF);
        } else if (status == NU_TIMEOUT) {
            if (PUN_Sys.option == 0) continue;
            // A current above the limit raises no event by itself, so the motors present are
            // checked whenever the wait runs out.
            for (u16 m = 0; m < PUN_MOTOR_COUNT; ++m)
                if (PUN_Motors[m].present != 0 && PUNCORE_Overcurrent(m) != 0)
                    overcurrent = static_cast<u16>(overcurrent | (1u << m));
        } else {
            // Any other status waits a little before the next try, so a lasting error does not
            // keep the processor busy.
            NU_Sleep(20);
            continue;
        }
        if (home == 0 && overcurrent == 0) continue;
        VBS_Printf(PUN_VBS_DEBUG, "HomeEvents = %X  OvercurrentEvents = %X\n", static_cast<u32>(home),
                   static_cast<u32>(overcurrent));
        MSG_CmdSend(&PUN_Queue, PUN_CMD_SENSORS, 0, 0, 2, MSG_PARAM_INTEGER, home, MSG_PARAM_INTEGER, overcurrent);
    }
}

void PUNCORE_Task(UNSIGNED, void*) {
    F_SetUp();
    PUNINIT_AcceptedLoad();
    NU_Sleep(20);
    for (u16 m = 0; m < PUN_MOTOR_COUNT; ++m) PUN_Motors[m].current_offset = 0;
    F_OvercurrentClear(0xFFFF);
    // A motor stays present only if its presence point was found and reads non-zero.
    for (u16 m = 0; m < PUN_MOTOR_COUNT; ++m)
        if ((PUN_Motors[m].handles_ok & 0x10) == 0 || IOS_PointRead(&PUN_Motors[m].presence) == 0)
            PUN_Motors[m].present = 0;
    u8 option = 0;
    ERR_NOFAIL(PRD_OptionGet(PRD_OPT_PUNCH, &option), "PUNCORE");
    PUN_Sys.option = option != 0 ? 1 : 0;
    // Without the punch nothing needs the tick: no wake-ups for nothing.
    if (PUN_Sys.option == 0) NU_Control_Timer(&PUN_Timer, NU_DISABLE_TIMER);
    for (u16 g = 0; g < PUN_GROUP_COUNT; ++g) PUNCORE_GroupLoad(g);
    // Resumed last, when the motor records are set up and the option is known, because the event
    // task uses both from its first pass.
    NU_Resume_Task(&PUN_EventTask);
    for (;;) {
        MSG_Message* cmd = nullptr;
        MSG_Message* reply = nullptr;
        const u16 status = MSG_CheckForCmd(&cmd, &reply, &PUN_Queue, PUN_SUBSYSTEM_ID, -1);
        // A message of the wrong type is tolerated: it is either a reply, released below, or
        // leaves no command to handle.
        if (status != 0 && status != MSG_ERR_WRONG_TYPE)
            ERR_FirmwareErrorReport(status, 0, "PUN: Can't receive from main message queue");
        if (reply != nullptr) {
            MON_Printf("*** Unknown Response Message in main task queue ( ignored )\n");
            MSG_Release(reply);
        }
        if (cmd == nullptr) continue;
        MSG_CmdCode code = 0;
        MSG_CmdCodeGet(cmd, &code);
        switch (code) {
            case PUN_CMD_TICK: F_Tick(); break;
            case PUN_CMD_GO: F_Go(cmd, false); break;
            case PUN_CMD_SENSORS: F_Sensors(static_cast<u16>(F_Param(cmd, 0)), static_cast<u16>(F_Param(cmd, 1))); break;
            case PUN_CMD_INIT: F_Init(cmd); break;
            case PUN_CMD_CALIBRATE: F_Go(cmd, true); break;
            default:
                MON_Printf("*** Unknown Command Message %u received ( ignored )\n", static_cast<u32>(code));
                break;
        }
        // The command is released after its handler returns, so handlers copy what they need
        // later, such as tag and callback, and keep no pointer into the message.
        MSG_Release(cmd);
    }
}
