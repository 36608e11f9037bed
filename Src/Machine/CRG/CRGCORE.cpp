// The carriage task: home search, velocity moves, moves to a position, plot
// mode, stop and idle, one command at a time.
#include <cmath>
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/VBS/VBS.h"
#include "Board/LCA/LCA.h"
#include "Machine/CRG/CRGPRIV.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Prd/PRD.h"

// Runs carriage commands one at a time as a state machine stepped by the task loop. Each pass
// takes at most one command, and its handler programs a velocity table and sets the state.
// Supervision then looks for faults, and the state step finishes the command once that state's
// condition holds. Messages in CRG_HpcQueue preempt the current command, while those in
// CRG_CmdQueue wait until none is current. Handlers, supervision and steps share CRG_Task, whose
// countdowns are run down by the timer routine, so time-outs depend on that routine being called.
CRG_State CRG_Task;

namespace {

constexpr VBS_Code F_SERVICE = VBS_SERVICE | CRG_SUBSYSTEM_ID;

// The read status is dropped; value starts at 0, so a parameter the getter does not fill in reads
// as 0.
u32 F_Param(MSG_Message* m, u16 index) {
    u32 value = 0;
    MSG_CmdParamGet(m, index, &value);
    return value;
}

// F_Plot replaces the base with the drum velocity, so F_Init and F_MoveVelocity set it again
// before they take the acceleration.
void F_MoveRateBase(void) { CRGUTIL_RateBaseSet(CRG_Task.sync_test != 0 ? 600000 : 229000); }

// Home-search time-out in periods of 2 ticks: 1.5 x the time to cross the travel.
u16 F_TravelTimeout(void) {
    const u32 travel = CRG_Params.mtravel != 0 ? CRG_Params.mtravel : 5000;
    const u32 speed = CRG_Params.ispeed != 0 ? CRG_Params.ispeed : 1;
    // Multiplies before dividing to keep the fraction: travel 5000 at speed 100 gives 7500000 /
    // 100 / 100 = 750 periods. With both fallbacks, 5000 and 1, the result is 75000, which the
    // next line caps at 65535.
    const u32 periods = travel * 1500u / speed / 100u;
    return static_cast<u16>(periods > 0xFFFF ? 0xFFFF : periods);
}

// A limit stop reported by the controller (acknowledged here).
bool F_LimitStop(void) {
    if ((CRG_Reg32(CRG_REG_CONTROL) & CRG_ST_LIMIT_STOP) == 0) return false;
    CRG_ControlPulse(CRG_CTL_ACK);
    CRG_ControlPulse(CRG_CTL_LATCH_ACK);
    return true;
}

// Truncates toward zero: with a scale of 4, -2001 gives -500. A scale of zero or less yields 0
// instead of a division by zero.
s32 F_RegisterVelocity(double ums) {
    const double scale = CRGUTIL_VelocityScale();
    return scale > 0 ? static_cast<s32>(std::trunc(ums / scale)) : 0;
}

u16 F_RampStart(s32 target, s32 accel) {
    CRG_Table t{};
    // The velocity is a signed 27-bit field. Shifting left by 5 puts its sign bit at bit 31 and
    // the signed shift back copies it down, so 0x07FFFFFF becomes -1. Without this, negative
    // velocities would read as large positive ones.
    const s32 current = static_cast<s32>(CRG_Reg32(CRG_REG_VELOCITY) << 5) >> 5;
    const u16 status = CRGUTIL_RampProgram(&t, current, target, accel);
    if (status != 0) return status;
    CRGUTIL_TableWrite(0, &t, CRG_TBL_RUNNING);
    return 0;
}

// ---- Handlers ------------------------------------------------------------------------------------------

u16 F_Idle(MSG_Message*) {
    // The command is not finished here: CRGCORE_Idle sets state 0, and the state step of the same
    // pass answers it.
    VBS_Printf(F_SERVICE, "Idling carriage\n");
    CRGCORE_Idle();
    return 0;
}

u16 F_Init(MSG_Message*) {
    CRG_State& s = CRG_Task;
    VBS_Printf(F_SERVICE, "Initializing carriage\n");
    F_MoveRateBase();
    s.move_accel = CRGUTIL_AccelPerUpdate();
    s.initialized = 0;
    s.stop_during_init = 0;
    // This allowance covers states 1 and 2; it is replaced by the travel time when state 3 is
    // entered.
    s.countdown[0] = 150;
    CRGUTIL_TablesStop();
    CRG_ControlClear(CRG_CTL_PLOT_SYNC);
    CRG_ControlClear(CRG_CTL_TAB_LEAVE);
    CRG_ControlSet(CRG_CTL_TAB_A);
    s.state = 1;
    return 0;
}

u16 F_MoveVelocity(MSG_Message* m) {
    CRG_State& s = CRG_Task;
    F_MoveRateBase();
    s.move_accel = CRGUTIL_AccelPerUpdate();
    const s32 velocity = static_cast<s32>(F_Param(m, 2));
    const double scale = CRGUTIL_VelocityScale();
    const double v = scale > 0 ? std::trunc(velocity / scale) : 0;
    // 67108864 is 2^26, the first magnitude beyond the positive range of the signed 27-bit
    // velocity. The test is made on the double because converting an out-of-range value to s32
    // would be undefined.
    if (std::fabs(v) >= 67108864.0)
        return ERR_ParamErrorCreate(CRG_ERR_VELOCITY_HIGH, static_cast<s32>(CRG_Params.mspeed));
    CRGSIM_Advance();
    const s32 current = static_cast<s32>(CRG_Reg32(CRG_REG_VELOCITY) << 5) >> 5;
    // Already at the requested velocity, so no table is written and the state stays as it is. A
    // request for 0 in state 0, for example, is answered by that state's step in the same pass.
    if (static_cast<s32>(v) == current) return 0;
    CRG_Table t{};
    const u16 status = CRGUTIL_RampProgram(&t, current, static_cast<s32>(v), s.move_accel);
    if (status != 0) return status;
    // Gain, table and state change only after the ramp has been programmed, so a rejected ramp
    // leaves them as they were.
    CRGUTIL_GainSet(1);
    CRGUTIL_TableWrite(0, &t, CRG_TBL_RUNNING);
    s.state = 6;
    VBS_Printf(F_SERVICE, "Moving carriage at %y mm/sec\n", velocity);
    return 0;
}

u16 F_MoveTo(MSG_Message* m) {
    // The position is a double sent as two 32-bit words, low word first: 1.0 arrives as 0 in
    // parameter 2 and 0x3FF00000 in parameter 3. memcpy keeps the bit pattern where a cast would
    // convert the integer's value.
    const u64 bits = static_cast<u64>(F_Param(m, 2)) | (static_cast<u64>(F_Param(m, 3)) << 32);
    double position = 0;
    std::memcpy(&position, &bits, sizeof position);
    return CRGUTIL_MoveTo(position, static_cast<s32>(F_Param(m, 4)));
}

u16 F_Stop(MSG_Message*) {
    CRG_State& s = CRG_Task;
    VBS_Printf(F_SERVICE, "Stopping carriage\n");
    CRG_ControlClear(CRG_CTL_PLOT_SYNC);
    // Nothing to ramp down; the step of state 0 answers the stop.
    if (s.state == 0) return 0;
    if (s.state == 7) {
        // Keeps the step of state 7 from zeroing the counter and marking the carriage initialized.
        // The flag lasts until the next home search or task start clears it.
        if (s.initialized == 0) s.stop_during_init = 1;
        // The controller's stop: the running table's stop request, then a
        // ramp down from where it is.
        const u32 control = CRG_Reg32(CRG_REG_TABLE_CONTROL);
        if ((control & CRG_TBL_RUNNING) != 0) CRG_Reg32Set(CRG_REG_TABLE_CONTROL, control | CRG_TBL_STOP_REQUEST);
    }
    CRGUTIL_TablesStop();
    CRGSIM_Advance();
    const s32 current = static_cast<s32>(CRG_Reg32(CRG_REG_VELOCITY) << 5) >> 5;
    if (current != 0) {
        // Must be chosen before the state is overwritten below, since a carriage leaving plot mode
        // slows with the plot acceleration. A value of zero or less is raised to 1 for the ramp.
        const s32 accel = s.state == 8 ? CRG_PlotData.acceleration : s.move_accel;
        F_RampStart(0, accel > 0 ? accel : 1);
    }
    // Set even if the carriage already stands: the step of state 6 answers the stop as soon as
    // there is no motion.
    s.state = 6;
    return 0;
}

u16 F_Plot(MSG_Message*) {
    CRG_State& s = CRG_Task;
    VBS_Printf(F_SERVICE, "Carriage entering plot mode\n");
    if (s.sync_test != 0) {
        // The task sleeps inside the handler until the timer routine has counted this to 0, so no
        // other command or abort is taken meanwhile.
        s.countdown[3] = 10;
        while (s.countdown[3] != 0) NU_Sleep(2);
    }
    CRGUTIL_GainSet(2);
    CRGUTIL_RateBaseSet(CRG_PlotData.drum_velocity);
    CRG_ControlPulse(CRG_CTL_PLOT_ENTER);
    CRGUTIL_TableWrite(0, &CRG_PlotData.saved_table0, CRG_TBL_START_PLOT);
    s.state = 8;
    return 0;
}

// ---- Supervision -------------------------------------------------------------------------------------

const char* F_TimeoutText(u32 state) {
    if (state <= 2) return "leaving the away tab";
    if (state <= 4) return "looking for the home tab";
    return "leaving the home tab";
}

// Answers the current command or, if none is waiting, reports the failure as unsolicited.
// CRGCORE_Idle comes last, so a command callback still runs with the failing state set. Queued
// commands are left alone; callers that want them dropped flush first.
void F_Fail(u16 status) {
    CRG_State& s = CRG_Task;
    if (s.current != nullptr)
        CRGCORE_CommandFinish(s.current, status);
    else
        ERR_UnsolicitedReport(status, ERR_CLASS_FATAL);
    CRGCORE_Idle();
}

void F_Supervise(void) {
    CRG_State& s = CRG_Task;
    if (s.state >= 1 && s.state <= 5) {
        u16 status = CRG_StatusCheck();
        // The time-out counts only if the status check found nothing, so a more specific error is
        // not masked by it.
        if (status == 0 && s.countdown[0] == 0)
            status = ERR_ParamErrorCreate(CRG_ERR_INIT_TIMEOUT, F_TimeoutText(s.state));
        if (status != 0) {
            // Commands queued behind a failed home search are failed too, as they would otherwise
            // run without a home position. Failures in states 6 to 8 leave the queue in place.
            CRGCORE_QueueFlush(status);
            F_Fail(status);
        }
    } else if (s.state == 6 || s.state == 7) {
        const u16 status = CRG_StatusCheck();
        if (status != 0) F_Fail(status);
    } else if (s.state == 8) {
        const u16 status = CRG_StatusCheck();
        if (status != 0) {
            // The MPC bit is out of the enable mask while the error is stored and plot mode is
            // left, and it goes back in before the command is failed.
            LCAIRQ_EnableMaskSet(static_cast<u16>(~LCAIRQ_MASK_MPC), 0);
            CRG_PlotData.last_error = status;
            CRG_ControlPulse(CRG_CTL_PLOT_LEAVE);
            LCAIRQ_EnableMaskSet(0xFFFF, LCAIRQ_MASK_MPC);
            F_Fail(status);
        }
    }
}

void F_Fault(u16 status) {
    CRGCORE_QueueFlush(status);
    F_Fail(status);
}

// Handles one state per call; a state set here is acted on in the next pass, after supervision has
// run again.
void F_StateStep(void) {
    CRG_State& s = CRG_Task;
    switch (s.state) {
        case 0:
            if (s.current != nullptr) CRGCORE_CommandFinish(s.current, 0);
            break;
        case 1:
            // The simulated carriage skips the sensors and goes straight to the search for the
            // home tab. Otherwise a set sensor 1 means that tab must be left first, and both
            // sensors set at once is an error.
            if (s.simulated != 0 || CRG_SensorRead(1) == 0) {
                s.countdown[0] = F_TravelTimeout();
                s.state = 3;
            } else if (CRG_SensorRead(0) != 0) {
                F_Fault(ERR_ParamErrorCreate(CRG_ERR_TRAVEL_LIMIT, "Both?"));
            } else {
                CRG_ControlSet(CRG_CTL_TAB_LEAVE | CRG_CTL_TAB_A);
                CRG_ControlPulse(CRG_CTL_CLEAR);
                CRG_Table t{};
                u16 status = CRGUTIL_RampProgram(&t, 0, F_RegisterVelocity(-2000), s.move_accel);
                // A refused deceleration distance is not a failure: status is unchanged, TAB_A
                // stays selected and the move still starts.
                if (status == 0 && CRGUTIL_DecelDistanceSet(2) == 0) {
                    CRG_ControlClear(CRG_CTL_TAB_A);
                    CRG_ControlSet(CRG_CTL_TAB_B);
                }
                if (status != 0) {
                    F_Fault(status);
                    break;
                }
                CRGUTIL_GainSet(1);
                CRGUTIL_TableWrite(0, &t, CRG_TBL_RUNNING);
                s.state = 2;
            }
            break;
        case 2:
            if (F_LimitStop()) {
                s.countdown[0] = F_TravelTimeout();
                // State 3 programs its ramp from velocity 0, so the carriage gets 5 ticks before
                // that.
                NU_Sleep(5);
                s.state = 3;
            }
            break;
        case 3: {
            if (s.simulated == 0 && CRG_SensorRead(0) != 0) {
                s.state = 4;
                break;
            }
            CRG_ControlClear(CRG_CTL_TAB_LEAVE);
            CRG_ControlSet(CRG_CTL_TAB_A);
            CRG_ControlPulse(CRG_CTL_CLEAR);
            CRG_Table t{};
            // The factor 1000 matches the fixed moves, where -2000 goes with a distance set for 2:
            // an ispeed of 50 gives -50000. Negative velocity runs toward the home tab.
            const u16 status = CRGUTIL_RampProgram(&t, 0, F_RegisterVelocity(-CRG_Params.ispeed * 1000.0), s.move_accel);
            if (status != 0) {
                F_Fault(status);
                break;
            }
            if (CRGUTIL_DecelDistanceSet(CRG_Params.ispeed) == 0) {
                CRG_ControlClear(CRG_CTL_TAB_A);
                CRG_ControlSet(CRG_CTL_TAB_B);
            }
            CRGUTIL_GainSet(1);
            CRGUTIL_TableWrite(0, &t, CRG_TBL_RUNNING);
            s.state = 4;
            break;
        }
        case 4:
            // The simulated controller stops at the home tab like the real one.
            if (F_LimitStop()) {
                s.countdown[0] = 150;
                CRG_ControlSet(CRG_CTL_TAB_LEAVE | CRG_CTL_TAB_A);
                CRG_ControlPulse(CRG_CTL_CLEAR);
                CRG_Table t{};
                // Positive, so the carriage backs off the home tab. If the ramp is refused no
                // table starts, and the 150 periods set above bound the wait in state 5.
                if (CRGUTIL_RampProgram(&t, 0, F_RegisterVelocity(2000), s.move_accel) == 0) {
                    CRG_ControlClear(CRG_CTL_TAB_B);
                    CRG_ControlSet(CRG_CTL_TAB_A);
                    CRGUTIL_TableWrite(0, &t, CRG_TBL_RUNNING);
                }
                s.state = 5;
            }
            break;
        case 5:
            // The command is tested first because F_LimitStop acknowledges the stop; in the other
            // order a stop could be consumed with nobody to answer.
            if (s.current != nullptr && F_LimitStop()) {
                NU_Sleep(5);
                // Must be read before the zero pulse below, which would lose the position.
                s.home_position = static_cast<double>(CRG_CounterRead());
                s.home_recorded = 1;
                CRG_ControlClear(CRG_CTL_TAB_A);
                CRG_ControlPulse(CRG_CTL_CLEAR);
                CRG_ControlPulse(CRG_CTL_ZERO);
                // The state stays 5 and countdown[0] is still supervised, so a following command
                // has to change the state before the periods run out.
                CRGCORE_CommandFinish(s.current, 0);
            }
            break;
        case 6:
            if (s.current != nullptr) {
                // A stop is answered once the carriage stands; a velocity
                // move at once.
                MSG_CmdCode code = 0;
                MSG_CmdCodeGet(s.current, &code);
                if ((code != CRG_CMD_STOP && code != CRG_CMD_STOP_NO_FLUSH) || CRGSIM_Moving() == 0)
                    CRGCORE_CommandFinish(s.current, 0);
            }
            break;
        case 7:
            if (s.current != nullptr && CRGSIM_Moving() == 0) {
                // The first move completed after a home search sets the counter's zero and marks
                // the carriage initialized, unless a stop cut in before that.
                if (s.initialized == 0 && s.stop_during_init == 0) {
                    CRG_ControlPulse(CRG_CTL_ZERO);
                    s.initialized = 1;
                    CRG_ControlClear(CRG_CTL_TAB_LEAVE | CRG_CTL_TAB_B);
                    CRG_ControlSet(CRG_CTL_TAB_A);
                }
                CRGUTIL_GainSet(3);
                // A move that was cut short reports preemption although it came to rest normally.
                // CRGCORE_CommandFinish clears the flag for the next command.
                CRGCORE_CommandFinish(s.current, s.current_cut != 0 ? CRG_ERR_PREEMPTED : 0);
            }
            break;
        case 8: {
            // The plot controller drives the rotation updates from here; the
            // plot command is answered once the controller shows plot mode,
            // else its caller would wait for ever for the carriage to be ready.
            u8 flag = 0;
            if (s.current != nullptr && CRG_PlotFlagGet(&flag) == 0 && flag != 0) CRGCORE_CommandFinish(s.current, 0);
            break;
        }
        default:
            break;
    }
}

}  // namespace

namespace {
bool F_QueueEmpty(NU_QUEUE* queue) {
    UNSIGNED messages = 0;
    // A failed query counts as not empty, so the task keeps stepping rather than suspending with a
    // command possibly waiting.
    return KRN_QueueMessages(queue, &messages) && messages == 0;
}

// Nothing to step until a command or an abort comes: idle, or a finished
// move of the simulated controller (whose supervision only watches the
// aborts), no countdown running and the carriage standing still.
// Commands posted while one was current wait in the queues: a pass takes
// them even though their wake was spent on an earlier pass.
bool F_AtRest(void) {
    const CRG_State& s = CRG_Task;
    if (!F_QueueEmpty(&CRG_CmdQueue) || !F_QueueEmpty(&CRG_HpcQueue)) return false;
    if (s.current != nullptr) return false;
    if (s.state != 0 && !((s.state == 6 || s.state == 7) && s.simulated != 0)) return false;
    for (const volatile u16& c : s.countdown)
        if (c != 0) return false;
    return CRGSIM_Moving() == 0;
}
}  // namespace

namespace {
bool F_InPass = false;  // the task itself is stepping: no wake needed
}  // namespace

// Skipping the release during a pass loses nothing, because F_AtRest looks at both queues again
// before the task suspends.
void CRGCORE_Wake(void) {
    if (CRG_QueueSemaphoreReady != 0 && !F_InPass) ERR_NUC_NOFAIL(NU_Release_Semaphore(&CRG_QueueSemaphore), "CRGCORE");
}

// Stops the tables, leaves plot mode and drops the initialized mark. It does not answer s.current;
// that is left to the caller or the step of state 0.
void CRGCORE_Idle(void) {
    CRG_State& s = CRG_Task;
    CRG_ControlClear(CRG_CTL_PLOT_SYNC);
    CRGUTIL_TablesStop();
    CRG_Reg32Set(CRG_REG_PLOT_VELOCITY, 0);
    CRG_ControlPulse(CRG_CTL_PLOT_LEAVE | CRG_CTL_ACK | CRG_CTL_CLEAR);
    CRG_ControlClear(CRG_CTL_SKIP_ENABLE);
    CRG_ControlPulse(CRG_CTL_LATCH_ACK);
    CRGUTIL_GainSet(0);
    s.initialized = 0;
    s.state = 0;
}

// Counters stop at 0 instead of wrapping to 65535, since 0 is what the time-out tests look for. A
// running counter also keeps F_AtRest false.
void CRGCORE_TimerRoutine(UNSIGNED) {
    for (volatile u16& c : CRG_Task.countdown)
        if (c > 0) c = static_cast<u16>(c - 1);
}

// A return of 0 means accepted, not done: the state step finishes the command later. With any
// other value CRGCORE_Pass finishes it at once.
u16 CRGCORE_CommandDispatch(MSG_Message* message) {
    MSG_CmdCode code = 0;
    MSG_CmdCodeGet(message, &code);
    switch (code) {
        case CRG_CMD_IDLE: return F_Idle(message);
        case CRG_CMD_INIT: return F_Init(message);
        case CRG_CMD_MOVE_VELOCITY: return F_MoveVelocity(message);
        case CRG_CMD_MOVE_TO: return F_MoveTo(message);
        case CRG_CMD_STOP_NO_FLUSH:
        case CRG_CMD_STOP: return F_Stop(message);
        case CRG_CMD_PLOT: return F_Plot(message);
        default: return CRG_ERR_SOFTWARE;
    }
}

void CRGCORE_CommandFinish(MSG_Message* message, u16 status) {
    CRG_State& s = CRG_Task;
    UNSIGNED tag = 0, callback = 0;
    MSG_CmdParamGet(message, 0, &tag);
    MSG_CmdParamGet(message, 1, &callback);
    MSG_CmdCode code = 0;
    UNSIGNED closing = 0;
    // Parameter 5 is read only for a move to a position; a nonzero value means the move was
    // counted in closing_moves and is now counted off, whether it succeeded or not.
    if (MSG_CmdCodeGet(message, &code) == 0 && code == CRG_CMD_MOVE_TO) MSG_CmdParamGet(message, 5, &closing);
    if (closing != 0 && s.closing_moves != 0) --s.closing_moves;
    if (status != 0) {
        if (s.simulated == 0) {
            u16 reason = 0;
            PRD_AbortCodeGet(&reason);
            // Outside simulation, a pending abort reason replaces the local status, so the caller
            // sees the cause of the abort rather than its effect on the carriage.
            if (reason != 0) status = reason;
        }
        MSG_ErrorSetup(message, status, 0);
    } else {
        MSG_StateSetup(message, 1, 0, 0);
    }
    // Cleared before the callback runs, so the callback already finds no command current. A
    // flushed message is not the current one and leaves this untouched.
    if (message == s.current) {
        s.current = nullptr;
        s.current_cut = 0;
    }
    if (callback != 0) {
        // The message is handed over unreleased; it is released here only when there is no
        // callback.
        reinterpret_cast<CRG_CommandCallback>(callback)(message, reinterpret_cast<void*>(tag));
    } else {
        VBS_Printf(VBS_DEBUG | CRG_SUBSYSTEM_ID, "[No command callback function supplied]\n");
        MSG_Release(message);
    }
}

namespace {
// Takes the next command from the queue, counting off a home search.
MSG_Message* F_Taken(void) {
    MSG_Message* next = nullptr;
    if (MSG_Receive(&next, &CRG_CmdQueue, 0) != 0) return nullptr;
    MSG_CmdCode code = 0;
    if (next != nullptr && MSG_CmdCodeGet(next, &code) == 0 && code == CRG_CMD_INIT && CRG_Task.home_queued != 0)
        --CRG_Task.home_queued;
    return next;
}
}  // namespace

// Answers every queued command instead of discarding it, so no caller is left waiting. The current
// command and CRG_HpcQueue are not touched.
void CRGCORE_QueueFlush(u16 status) {
    MSG_Message* queued = nullptr;
    while ((queued = F_Taken()) != nullptr) {
        CRGCORE_CommandFinish(queued, status);
        queued = nullptr;
    }
}

void CRGCORE_Pass(void) {
    CRG_State& s = CRG_Task;
    CRGSIM_Advance();
    MSG_Message* arrival = nullptr;
    if (MSG_Receive(&arrival, &CRG_HpcQueue, 0) == 0 && arrival != nullptr) {
        // Only the old command is answered here; the motion goes on until the new command's
        // handler changes it.
        if (s.current != nullptr) CRGCORE_CommandFinish(s.current, CRG_ERR_PREEMPTED);
        MSG_CmdCode code = 0;
        MSG_CmdCodeGet(arrival, &code);
        // CRG_CMD_STOP_NO_FLUSH is absent on purpose of its code: it stops the carriage but lets
        // the queued commands run afterwards.
        if (code == CRG_CMD_STOP || code == CRG_CMD_IDLE) CRGCORE_QueueFlush(CRG_ERR_PREEMPTED);
        s.current = arrival;
    } else if (s.current == nullptr) {
        if (MSG_Message* next = F_Taken(); next != nullptr) {
            s.current = next;
            arrival = next;
        }
    } else {
        arrival = nullptr;
    }
    if (arrival != nullptr) {
        const u16 status = CRGCORE_CommandDispatch(arrival);
        if (status != 0) CRGCORE_CommandFinish(arrival, status);
    }
    // Runs before the state step so that a fault fails the command before the step could report it
    // as successful.
    F_Supervise();
    F_StateStep();
}

void CRGCORE_Task(UNSIGNED, void*) {
    CRG_State& s = CRG_Task;
    s.state = 0;
    s.initialized = 0;
    s.stop_during_init = 0;
    // Makes state 1 skip the sensors and CRGCORE_CommandFinish skip the abort reason.
    s.simulated = 1;
    CRG_ControlClear(CRG_CTL_TAB_LEAVE);
    CRG_ControlSet(CRG_CTL_TAB_A);
    for (;;) {
        // At rest the task waits for its next command or abort (both release
        // the semaphore); anything under way is stepped every tick.
        const STATUS status = NU_Obtain_Semaphore(&CRG_QueueSemaphore, F_AtRest() ? NU_SUSPEND : 1);
        // A time-out is the normal one-tick step while something is under way; other failures are
        // fatal.
        if (status != NU_SUCCESS && status != NU_TIMEOUT)
            ERR_FatalError(status, 0, "NU_Obtain_Semaphore CRG", "CRGCORE", __LINE__);
        F_InPass = true;
        CRGCORE_Pass();
        F_InPass = false;
    }
}
