// The drum task: takes one command at a time, runs the servo state machine
// and answers each command once through its completion callback.
#include <cmath>
#include <cstring>

#include "Board/LCA/LCA.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/VBS/VBS.h"
#include "Machine/DRS/DRSPRIV.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Prd/PRD.h"

// Runs the drum servo from one task that owns DRS_Task, the state shared by the handlers, the step
// function and the timer. Each pass advances the servo model, takes up at most one command,
// refreshes the motion flags from the servo and then runs one step of the state machine. A handler
// checks its arguments, loads a profile and sets the state; the command stays current until a
// later step, or the same one, finds the motion done and answers it. States 1 to 5 bring the drum
// up after an init, 6 is spinning or stopped, 7 is positioning, 10 is torque and 0 is idle.
DRS_State DRS_Task;
s32 DRS_TraceTable[DRS_TRACE_ENTRIES][8];

namespace {

constexpr VBS_Code F_SERVICE = VBS_SERVICE | DRS_SUBSYSTEM_ID;
constexpr VBS_Code F_EXPERT = VBS_EXPERT | DRS_SUBSYSTEM_ID;
constexpr VBS_Code F_DEBUG = VBS_DEBUG | DRS_SUBSYSTEM_ID;

void F_Point(IOS_PointHandle* point, u8 on) { DRS_PointSet(point, on); }

// The value starts at zero, so a parameter that the getter leaves unwritten reads as 0. Indexes 0
// and 1 carry the tag and the callback, so the command arguments begin at 2.
u32 F_Param(MSG_Message* m, u16 index) {
    u32 value = 0;
    MSG_CmdParamGet(m, index, &value);
    return value;
}

// Servo commands go through here because the register write alone does not tell the simulated
// servo that a new command is there.
void F_ServoCommand(u32 command) {
    DRS_Reg32Set(DRS_REG_COMMAND, command);
    DRSSIM_CommandWritten();
}

// Motion flags follow the servo: moving while it executes a trajectory.
void F_MotionFlagsUpdate(void) {
    // Runs after the dispatch and before the state step in each pass, so the step judges
    // completion by what the servo reports now and not by the flags a handler has just set.
    DRS_State& s = DRS_Task;
    const u8 busy = DRSSIM_Busy();
    s.moving = busy;
    // Spinning while the drum turns at all, a steady spin included: the
    // door-unlock check relies on it.
    s.spinning = busy != 0 || DRS_Reg32(DRS_REG_VELOCITY) != 0 ? 1 : 0;
    s.settled = busy == 0 ? 1 : 0;
    s.in_position = s.settled;
}

// Every used slot gets a message of its own with the status set as an error. Nothing here releases
// it, so it is left to the routine.
void F_EventCallbacksCall(u16 status) {
    for (DRS_CallbackSlot& slot : DRS_Callbacks) {
        if (slot.routine == nullptr) continue;
        MSG_Message* m = nullptr;
        MSG_Request(&m);
        MSG_ErrorSetup(m, status, 0);
        slot.routine(m, slot.parameter);
    }
}

// Returns the first fault that has not been reported yet, in the order of the table, or 0. The
// reported mask makes each fault bit come out once; a successful F_Init clears the mask. With
// overflow and velocity both set, one call returns the overflow and the next call the velocity
// error.
u16 F_FaultCheck(bool* inhibit) {
    DRS_State& s = DRS_Task;
    *inhibit = false;
    static const u16 F_Order[] = {DRS_FAULT_INTERRUPTS, DRS_FAULT_OVERFLOW, DRS_FAULT_INHIBIT,
                                  DRS_FAULT_OVERSPEED, DRS_FAULT_VELOCITY};
    for (u16 bit : F_Order) {
        if ((s.faults & bit) == 0 || (s.reported & bit) != 0) continue;
        s.reported = static_cast<u16>(s.reported | bit);
        switch (bit) {
            case DRS_FAULT_INTERRUPTS: return DRS_ERR_MISSING_INTERRUPTS;
            case DRS_FAULT_OVERFLOW: return DRS_ERR_COUNTER_OVERFLOW;
            case DRS_FAULT_INHIBIT:
                // An inhibit without an abort code has no status to return, so the search moves on
                // to the remaining bits.
                if (s.abort_code == 0) continue;
                *inhibit = true;
                return s.abort_code;
            case DRS_FAULT_OVERSPEED: return DRS_ERR_TORQUE_OVERSPEED;
            default:
                DRS_ErrorTracePrint(nullptr);
                return DRS_ERR_VELOCITY_ERROR;
        }
    }
    DRS_ErrorTracePrint(nullptr);
    return 0;
}

// ---- Command handlers ----------------------------------------------------------------

u16 F_Idle(MSG_Message*) {
    VBS_Printf(F_SERVICE, "Idling drum\n");
    F_Point(&DRS_Brake, 1);
    F_Point(&DRS_AmpEnable, 0);
    F_ServoCommand(DRS_SERVO_OFF);
    DRS_Task.state = 0;
    return 0;
}

// Starts the bring-up: brake released, amplifier still off, profile values zeroed and the servo
// off. F_StateStep carries on from state 1 once countdown[3] has run out, and the command is
// answered when state 6 is reached and settled.
u16 F_Init(MSG_Message*) {
    DRS_State& s = DRS_Task;
    VBS_Printf(F_SERVICE, "Initializing drum\n");
    F_Point(&DRS_Brake, 0);
    F_Point(&DRS_AmpEnable, 0);
    s.countdown[3] = 2;
    s.initial_velocity = s.final_velocity = s.commanded_velocity = 0;
    s.initial_position = s.final_position = s.last_move_target = 0;
    F_ServoCommand(DRS_SERVO_OFF);
    if (s.faults != 0) {
        // The faults are cleared with the drum interrupt masked, so that one raised in between is
        // not wiped out half seen. After missing interrupts, bit 0 of the control register is set
        // again as at start-up.
        DRS_IrqMask();
        if ((s.faults & DRS_FAULT_INTERRUPTS) != 0)
            DRS_Reg8Set(DRS_REG_CONTROL, static_cast<u8>(DRS_Reg8(DRS_REG_CONTROL) | 1u));
        s.faults = 0;
        DRS_IrqUnmask();
    }
    // An abort still in force refuses the init here, before the reported mask is cleared and the
    // state leaves its old value. The outputs are already switched by then.
    const u16 reason = DRSCORE_EffectiveAbortReason();
    if (reason != 0) return reason;
    s.reported = 0;
    s.state = 1;
    return 0;
}

// The velocity comes in thousandths of an RPM: 90000 asks for 90 RPM, and a negative value turns
// the other way. The command is answered in state 6 once the servo has settled at the new speed.
u16 F_Spin(MSG_Message* m) {
    DRS_State& s = DRS_Task;
    const s32 v = static_cast<s32>(F_Param(m, 2));
    s32 max_rpm = 0;
    PRD_DrumVelocityMaxGet(&max_rpm);
    // Widened to 64 bits because the product leaves the 32-bit range above 2147483 RPM. With a
    // maximum of 450 the limit is 450000, and exactly that value is still accepted.
    const s64 limit = static_cast<s64>(max_rpm) * 1000;
    if (v > limit || v < -limit) return DRS_ERR_VELOCITY_RANGE;
    s.target_velocity = v;
    DRSUTIL_SpinProfile(v * 0.001);
    VBS_Printf(F_SERVICE, "Spinning drum at %y RPM\n", v);
    s.state = 6;
    DRSCORE_MotionStart();
    return 0;
}

// Position is in thousandths of a degree and velocity in thousandths of an RPM, so 90000 and 30000
// mean 90 degrees at 30 RPM. State 7 answers the command when the servo stops moving.
u16 F_Move(MSG_Message* m) {
    DRS_State& s = DRS_Task;
    const s32 position = static_cast<s32>(F_Param(m, 2));
    const s32 velocity = static_cast<s32>(F_Param(m, 3));
    // Flags are taken from the low byte of the parameter alone, so 0x100 counts as off.
    const u8 shortest = static_cast<u8>(F_Param(m, 4) & 0xFF);
    if (s.state == 6) {
        DRSUTIL_SpinProfile(0);
        DRSCORE_MotionStart();
    }
    if (velocity == 0) return DRS_ERR_ZERO_VELOCITY_MOVE;
    s.wait_stable = (F_Param(m, 5) & 0xFF) != 0 ? 1 : 0;
    DRSUTIL_MoveProfile(position * 0.001, velocity * 0.001, shortest);
    VBS_Printf(F_SERVICE, "Moving drum to %y degrees at %y RPM %s %s\n", position, velocity,
               shortest != 0 ? "Shortest" : "", s.wait_stable != 0 ? "(WaitStable)" : "");
    if (s.rotation_invalid != 0) {
        VBS_Printf(F_SERVICE, "Refreshing rotation count reference value\n");
        // Both references are copied with the interrupt masked so that position and rotation count
        // belong to the same moment. The flag is set at start-up and again by the bring-up spin,
        // so the first move after either takes them afresh.
        DRS_IrqMask();
        DRS_Reg32Set(DRS_REG_POS_REF, DRS_Reg32(DRS_REG_POSITION));
        DRS_Reg32Set(DRS_REG_ROT_REF, DRS_Reg32(DRS_REG_ROTATIONS));
        DRS_IrqUnmask();
        s.rotation_invalid = 0;
    }
    s.state = 7;
    DRSCORE_MotionStart();
    return 0;
}

// Turns whatever motion is under way into a spin to zero, answered when state 6 settles. During
// bring-up, states 1 to 5, the sequence runs on and the stop is answered where it ends. In state 0
// the next step answers it at once.
u16 F_Stop(MSG_Message*) {
    DRS_State& s = DRS_Task;
    VBS_Printf(F_SERVICE, "Stopping drum\n");
    if (s.moving != 0) {
        DRS_IrqMask();
        s.interrupted = 1;
        s.settle_count = 0;
        DRS_IrqUnmask();
    }
    switch (s.state) {
        case 6:
            DRSUTIL_SpinProfile(0);
            DRSCORE_MotionStart();
            break;
        // In torque mode there is no trajectory to end, so the drum is handed back to the velocity
        // profile before it is braked to zero.
        case 10:
            s.interrupted = 1;
            DRSUTIL_SpinProfile(0);
            s.state = 6;
            DRSCORE_MotionStart();
            break;
        case 7:
            // A move or stop-at under way: the servo brings the drum to rest
            // where it is (from its live velocity) instead of running on.
            if (s.moving != 0) {
                DRSUTIL_SpinProfile(0);
                s.state = 6;
                DRSCORE_MotionStart();
            }
            break;
        default:
            break;
    }
    return 0;
}

// Converts a torque in thousandths of a N-m into a drive count: torque times ufs over ifs times kt
// times np. With 30 A, 0.71 N-m/A, 5 and a ufs of 511, the divisor is 106.5, so 10000 (10 N-m)
// gives 47.98 and is cut to 47. The command is answered by the state 10 step, without waiting for
// motion.
u16 F_Torque(MSG_Message* m) {
    DRS_State& s = DRS_Task;
    const s32 torque = static_cast<s32>(F_Param(m, 2));
    const double denominator = DRS_Params.ifs * 0.001 * DRS_Params.kt * 0.001 * DRS_Params.np * 0.001;
    const double drive_f = denominator != 0 ? torque * 0.001 * DRS_Params.ufs / denominator : 0;
    // The range is checked on the double, before the cast, because converting a value too large
    // for s32 is undefined.
    if (drive_f > DRS_Params.ufs || drive_f < -static_cast<double>(DRS_Params.ufs)) return DRS_ERR_TORQUE_RANGE;
    const s32 drive = static_cast<s32>(drive_f);
    F_Point(&DRS_Brake, 0);
    s.torque_drive = drive;
    // The drive value goes in before the mode command, so that torque mode starts with the new
    // value and not with one left from before.
    DRS_Reg32Set(DRS_REG_DRIVE, static_cast<u32>(drive));
    F_ServoCommand(DRS_SERVO_TORQUE);
    s.state = 10;
    VBS_Printf(F_EXPERT, "Torquing drum to %y N-m, Drive = %ld\n", torque, static_cast<long>(drive));
    return 0;
}

u16 F_StopAt(MSG_Message* m) {
    DRS_State& s = DRS_Task;
    const s32 position = static_cast<s32>(F_Param(m, 2));
    // Without a velocity there is no stop table to run.
    if (s.commanded_velocity == 0 && DRS_Reg32(DRS_REG_VELOCITY) == 0) return DRS_ERR_STOP_NOT_MOVING;
    s.wait_stable = (F_Param(m, 3) & 0xFF) != 0 ? 1 : 0;
    VBS_Printf(F_SERVICE, "Stopping drum at %y degrees %s\n", position, s.wait_stable != 0 ? "(WaitStable)" : "");
    DRSUTIL_StopAtProfile(position * 0.001);
    // Cleared after the profile has been built. A second stop-at is then accepted on the live
    // velocity register alone.
    s.commanded_velocity = 0;
    s.state = 7;
    // The same flag set-up as DRSCORE_MotionStart, repeated here because this motion starts with
    // the stop-at command and not with the run command.
    DRS_IrqMask();
    if (s.trace_enabled != 0) s.trace_position = 0;
    s.moving = 1;
    s.settled = 0;
    DRS_IrqUnmask();
    F_ServoCommand(DRS_SERVO_STOP_AT);
    return 0;
}

u16 F_SpinToZero(MSG_Message*) {
    DRS_State& s = DRS_Task;
    s.target_velocity = 0;
    DRSUTIL_SpinProfile(0);
    VBS_Printf(F_SERVICE, "Spinning drum to zero RPM\n");
    s.state = 6;
    DRSCORE_MotionStart();
    return 0;
}

// ---- State steps ---------------------------------------------------------------------

void F_StateStep(void) {
    DRS_State& s = DRS_Task;
    switch (s.state) {
        case 0:
        case 10: {
            u16 status = 0;
            bool inhibit = false;
            // A simulated servo skips the fault check, and its command is answered with status 0.
            if (s.simulated == 0) {
                status = F_FaultCheck(&inhibit);
                if (status != 0) {
                    s.initialized = 0;
                    F_Point(&DRS_Brake, 1);
                    F_Point(&DRS_AmpEnable, 0);
                    F_ServoCommand(DRS_SERVO_OFF);
                    // For an inhibit the abort code held by PRD is preferred to the local one. It
                    // goes to the callbacks but is not raised as an unsolicited error as the other
                    // faults are.
                    if (inhibit) {
                        u16 reason = 0;
                        PRD_AbortCodeGet(&reason);
                        if (reason != 0) status = reason;
                    }
                    F_EventCallbacksCall(status);
                    if (!inhibit) ERR_UnsolicitedReport(status, ERR_CLASS_FATAL);
                }
            }
            if (s.current != nullptr) DRSCORE_CommandFinish(s.current, status);
            break;
        }
        case 1:
            // Bring-up order: F_Init has released the brake, and after its wait the amplifier
            // comes on holding the drum. After another six counts state 2 enables the interrupt
            // mask and starts the motion.
            if (s.countdown[3] == 0) {
                F_Point(&DRS_AmpEnable, 1);
                F_ServoCommand(DRS_SERVO_HOLD);
                s.countdown[3] = 6;
                s.state = 2;
            }
            break;
        case 2:
            if (s.countdown[3] == 0) {
                LCAIRQ_EnableMaskSet(0xFFFF, LCAIRQ_MASK_DRS);
                // A drum already initialized skips the search spin at 50 RPM and goes on to
                // settle.
                if (s.initialized != 0) {
                    s.state = 5;
                } else {
                    DRSUTIL_SpinProfile(50);
                    DRSCORE_MotionStart();
                    s.rotation_invalid = 1;
                    s.state = 3;
                }
            }
            break;
        case 3:
            if (s.settled != 0) {
                // Gives the initialized flag 24 counts to appear while the drum turns. If it does
                // not, the brake goes on, the amplifier goes off and the state falls back to idle.
                s.countdown[0] = 24;
                s.state = 4;
            }
            break;
        case 4:
            // The simulated servo counts as initialized as soon as the spin has settled, so the
            // timeout does not come into play.
            if (s.simulated != 0) s.initialized = 1;
            if (s.initialized != 0) {
                DRSUTIL_SpinProfile(0);
                DRSCORE_MotionStart();
                s.state = 5;
            } else if (s.countdown[0] == 0) {
                F_Point(&DRS_Brake, 1);
                F_Point(&DRS_AmpEnable, 0);
                F_ServoCommand(DRS_SERVO_OFF);
                s.state = 0;
            }
            break;
        case 5:
            if (s.settled != 0) s.state = 6;
            break;
        case 6:
            if (s.settled != 0 && s.current != nullptr) {
                // An abort pending at this point is noted as a fault bit, which F_FaultCheck looks
                // at once the state is 0 or 10.
                if (s.abort_code != 0) s.faults = static_cast<u16>(s.faults | DRS_FAULT_INHIBIT);
                DRSCORE_CommandFinish(s.current, 0);
            }
            break;
        case 7:
            if (s.current != nullptr && s.moving == 0) DRSCORE_CommandFinish(s.current, 0);
            break;
        default:
            break;
    }
}

}  // namespace

namespace {
// A query that fails counts as not empty. The task then keeps stepping every tick and does not
// suspend over a command it could not see.
bool F_QueueEmpty(NU_QUEUE* queue) {
    UNSIGNED messages = 0;
    return KRN_QueueMessages(queue, &messages) && messages == 0;
}

// Nothing to step until a command or an abort comes: no command, a state
// that only waits for one, no countdown running and the servo standing still.
// Commands posted while one was current wait in the queues: a pass takes
// them even though their wake was spent on an earlier pass.
bool F_AtRest(void) {
    const DRS_State& s = DRS_Task;
    if (!F_QueueEmpty(&DRS_CmdQueue) || !F_QueueEmpty(&DRS_HpcQueue)) return false;
    // State 10 is left out, so while torque is applied the task runs every tick and keeps checking
    // for faults.
    if (s.current != nullptr || (s.state != 0 && s.state != 6 && s.state != 7)) return false;
    for (const volatile u16& c : s.countdown)
        if (c != 0) return false;
    return DRSSIM_AtRest() != 0;
}
}  // namespace

namespace {
bool F_InPass = false;  // the task itself is stepping: no wake needed
}  // namespace

// Does nothing before the semaphore exists or while a pass is running. A command posted during a
// pass is still found, since F_AtRest looks at both queues before the task suspends.
void DRSCORE_Wake(void) {
    if (DRS_QueueSemaphoreReady != 0 && !F_InPass) ERR_NUC_NOFAIL(NU_Release_Semaphore(&DRS_QueueSemaphore), "DRSCORE");
}

// Each nonzero countdown drops by one and stops at zero, which the steps read as expired. The
// timer fires every 2 ticks, so a count of 6 lasts about 12 ticks.
void DRSCORE_TimerRoutine(UNSIGNED) {
    for (volatile u16& c : DRS_Task.countdown)
        if (c > 0) c = static_cast<u16>(c - 1);
}

// Gives 0 when motion is allowed. With a simulated servo an abort counts only when user_abort is
// set. The reason held by PRD wins over the local code, which serves when PRD has none.
u16 DRSCORE_EffectiveAbortReason(void) {
    DRS_State& s = DRS_Task;
    if (s.abort_code == 0 || (s.simulated != 0 && s.user_abort == 0)) return 0;
    u16 reason = 0;
    PRD_AbortCodeGet(&reason);
    return reason != 0 ? reason : s.abort_code;
}

// Idle and stop are not in the list, so an abort does not keep the drum from being brought to
// rest.
u16 DRSCORE_AbortRefusal(u16 code) {
    const bool motion = code == DRS_CMD_INIT || code == DRS_CMD_SPIN || code == DRS_CMD_MOVE ||
                        code == DRS_CMD_TORQUE || code == DRS_CMD_STOP_AT || code == DRS_CMD_SPIN_TO_ZERO;
    return motion ? DRSCORE_EffectiveAbortReason() : 0;
}

// The profile must be loaded first, as the run command starts it. Marking the drum as moving
// before the command keeps the old settled flag from passing for the end of the new motion.
void DRSCORE_MotionStart(void) {
    DRS_State& s = DRS_Task;
    DRS_IrqMask();
    if (s.trace_enabled != 0) s.trace_position = 0;
    s.moving = 1;
    s.settled = 0;
    DRS_IrqUnmask();
    F_ServoCommand(DRS_SERVO_RUN);
}

// A return of 0 means accepted, and the state step answers the command later. Any other value is
// the error with which DRSCORE_Pass answers it at once.
u16 DRSCORE_CommandDispatch(MSG_Message* message) {
    MSG_CmdCode code = 0;
    MSG_CmdCodeGet(message, &code);
    switch (code) {
        case DRS_CMD_IDLE: return F_Idle(message);
        case DRS_CMD_INIT: return F_Init(message);
        case DRS_CMD_SPIN: return F_Spin(message);
        case DRS_CMD_MOVE: return F_Move(message);
        case DRS_CMD_STOP: return F_Stop(message);
        case DRS_CMD_TORQUE: return F_Torque(message);
        case DRS_CMD_STOP_AT: return F_StopAt(message);
        case DRS_CMD_SPIN_TO_ZERO: return F_SpinToZero(message);
        default: return DRS_ERR_SOFTWARE;
    }
}

// Answers a command and gives up its message: the callback receives it, or it is released here
// when there is none. The caller must not touch the message afterwards.
void DRSCORE_CommandFinish(MSG_Message* current, u16 status) {
    DRS_State& s = DRS_Task;
    UNSIGNED tag = 0, callback = 0;
    MSG_CmdParamGet(current, 0, &tag);
    MSG_CmdParamGet(current, 1, &callback);
    MSG_CmdCode code = 0;
    MSG_CmdCodeGet(current, &code);
    if (code == DRS_CMD_MOVE || code == DRS_CMD_STOP_AT) {
        // Samples left times the sample time in thousandths of a ms: 40 samples at 5000 make 200
        // ms. The product is formed in 64 bits so that a large count does not overflow.
        const long unused = DRS_Params.tsamp != 0 ? static_cast<long>(static_cast<s64>(s.settle_count) *
                                                                      DRS_Params.tsamp / 1000)
                                                  : 0;
        VBS_Printf(status != 0 ? (VBS_CUSTOMER | DRS_SUBSYSTEM_ID) : F_EXPERT, "Unused settling time = %ld ms\n",
                   unused);
    }
    if (status != 0)
        MSG_ErrorSetup(current, status, 0);
    else
        MSG_StateSetup(current, 1, 0, 0);
    // The slot is freed before the callback runs, so the callback finds no current command. A
    // message flushed from the queue is not the current one and leaves the slot alone.
    if (current == s.current) {
        s.current = nullptr;
        s.busy = 0;
    }
    if (callback != 0) {
        reinterpret_cast<DRS_CommandCallback>(callback)(current, reinterpret_cast<void*>(tag));
    } else {
        VBS_Printf(F_DEBUG, "No command callback function\n");
        MSG_Release(current);
    }
}

void DRSCORE_Pass(void) {
    DRS_State& s = DRS_Task;
    DRSSIM_Advance();
    MSG_Message* arrival = nullptr;
    // The high-priority queue is read first, even with a command under way. The ordinary queue is
    // read only when nothing is current, so ordinary commands run one after another.
    if (MSG_Receive(&arrival, &DRS_HpcQueue, 0) == 0 && arrival != nullptr) {
        if (s.current != nullptr) {
            const u16 reason = DRSCORE_EffectiveAbortReason();
            // The pre-empted command is answered with the abort reason if one is in force,
            // otherwise as pre-empted. This must come before the slot is given to the arrival.
            DRSCORE_CommandFinish(s.current, reason != 0 ? reason : DRS_ERR_PREEMPTED);
            // The arrival is a stop: what waits behind the pre-empted command goes too.
            MSG_Message* queued = nullptr;
            while (MSG_Receive(&queued, &DRS_CmdQueue, 0) == 0 && queued != nullptr) {
                DRSCORE_CommandFinish(queued, DRS_ERR_PREEMPTED);
                queued = nullptr;
            }
        }
        s.current = arrival;
    } else if (s.current == nullptr) {
        MSG_Message* next = nullptr;
        if (MSG_Receive(&next, &DRS_CmdQueue, 0) == 0 && next != nullptr) s.current = next;
        else s.current = nullptr;
        arrival = s.current;
    } else {
        arrival = nullptr;
    }
    if (arrival != nullptr) {
        // Counts refused commands too, since it is raised before the abort check and the dispatch.
        ++s.taken;
        // A motion command posted before an abort but taken after it was
        // checked when the drum was still free to move: it meets the abort
        // here, or a stop that overtook it would leave the drum spinning.
        MSG_CmdCode code = 0;
        MSG_CmdCodeGet(arrival, &code);
        const u16 aborted = DRSCORE_AbortRefusal(static_cast<u16>(code));
        const u16 status = aborted != 0 ? aborted : DRSCORE_CommandDispatch(arrival);
        if (status == 0) {
            s.busy = 1;
        } else {
            DRSCORE_CommandFinish(arrival, status);
            s.busy = 0;
        }
    }
    F_MotionFlagsUpdate();
    F_StateStep();
}

void DRSCORE_Task(UNSIGNED, void*) {
    DRS_State& s = DRS_Task;
    s.state = 0;
    s.initialized = s.interrupted = s.busy = 0;
    s.torque_drive = 0;
    F_Point(&DRS_AmpEnable, 0);
    F_Point(&DRS_Brake, 1);
    s.faults = s.reported = 0;
    // The outputs are put in their rest position, amplifier off and brake on, before the first
    // wait.
    for (;;) {
        // At rest the task waits for its next command or abort (both release
        // the semaphore); anything under way is stepped every tick.
        const STATUS status = NU_Obtain_Semaphore(&DRS_QueueSemaphore, F_AtRest() ? NU_SUSPEND : 1);
        // A timeout is the normal tick while something is under way and leads to a pass just as a
        // wake does.
        if (status != NU_SUCCESS && status != NU_TIMEOUT)
            ERR_FatalError(status, 0, "NU_Obtain_Semaphore DrumQueue", "DRSCORE", __LINE__);
        F_InPass = true;
        DRSCORE_Pass();
        F_InPass = false;
    }
}

// ---- Error trace ------------------------------------------------------------------------

u16 DRS_ErrorTraceEnable(u8 on) {
    DRS_State& s = DRS_Task;
    if (on == 1) {
        s.trace_enabled = 1;
        s.trace_position = 0;
        // The smallest s32 in column 0 marks a row as unused. Marking the whole table keeps rows
        // of an earlier trace out of the next printout.
        for (auto& entry : DRS_TraceTable) entry[0] = static_cast<s32>(0x80000000u);
    } else {
        s.trace_enabled = 0;
    }
    return 0;
}

u8 DRS_ErrorTraceEnabled(void) { return DRS_Task.trace_enabled; }

// A non-null context is the monitor session itself, passed as a pointer, and gets the rows and the
// explanatory messages. With null the rows go to the general monitor output and an empty trace
// prints nothing.
u16 DRS_ErrorTracePrint(void* context) {
    const bool monitor = context != nullptr;
    const MON_CmdContext ctx = monitor ? static_cast<MON_CmdContext>(reinterpret_cast<SIGNED>(context)) : 0;
    if (DRS_Task.trace_enabled == 0) {
        if (monitor) MON_CmdPrintf(ctx, 0, "Tracing is disabled\n");
        return 0;
    }
    u32 printed = 0;
    for (const auto& e : DRS_TraceTable) {
        // Rows are filled from the top, so the first unused one ends the print; a full table
        // prints to its last row.
        if (static_cast<u32>(e[0]) == 0x80000000u) break;
        const char* format = "%ld, %ld, %ld, %ld, %ld, %ld, %ld, %ld\n";
        if (monitor)
            MON_CmdPrintf(ctx, 0, format, long(e[0]), long(e[1]), long(e[2]), long(e[3]), long(e[4]), long(e[5]),
                          long(e[6]), long(e[7]));
        else
            MON_Printf(format, long(e[0]), long(e[1]), long(e[2]), long(e[3]), long(e[4]), long(e[5]),
                       long(e[6]), long(e[7]));
        ++printed;
    }
    if (printed == 0 && monitor) MON_CmdPrintf(ctx, 0, "No trace data is available\n");
    return 0;
}
