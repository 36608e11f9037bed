// The Z-drive axis: unit conversions, the five request slots and the command
// table over the stepper API.
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/VBS/VBS.h"
#include "Machine/SMC/SMC.h"
#include "Machine/ZAD/ZAD.h"
#include "Prd/PRD.h"

namespace {

// Drives one linear axis by turning each request into two stepper steps, a prepare and a start,
// chosen by a table of request or answer against state. ZAD_Request fills slot 0 and dispatches
// it, and the chosen action moves the request to a working slot, so slot 0 is free again. Stepper
// answers come back through F_SMCCallback as messages on the axis queue, and ZAD_MessageHandle
// feeds them to the same table as the next event. All of this works on the single F_A structure,
// so ZAD_Setup must come before the first request.
constexpr u32 F_DEBUG = 0xF06Bu;
constexpr u32 F_EXPERT = 0xE06Bu;
constexpr u32 F_CUSTOMER = 0x806Bu;
constexpr u16 F_SLOTS = 5;
// Index 0 has no name here: it is the entry slot for new requests. The others let an abort or stop
// wait for its answer while the interrupted command still sits in F_EXEC.
constexpr u16 F_EXEC = 1, F_ABORT = 2, F_STOP = 3, F_SAVED = 4;

// One pending request with its caller's tag and callback. The slot's address also serves as the
// tag of stepper calls, so slots must stay at fixed addresses.
struct F_Slot {
    bool busy;
    UNSIGNED tag;
    ZAD_Callback callback;
    u16 code;
    s32 target;  // steps
    u16 speed;   // steps/s
    u32 accel;   // steps/s^2
    // Status of the latest step answer, stored by ZAD_MessageHandle just before it dispatches the
    // slot; 0 means success.
    u16 result;
};

struct F_Axis {
    ZAD_Config config;
    NU_QUEUE* queue;
    ZAD_ReadyCallback ready_callback;
    // A ZAD_State value, used directly as the column index of F_Table.
    u8 state;
    // 1 after a successful initialisation, otherwise 0. The two values equal ZAD_ST_READY and
    // ZAD_ST_NOT_INITIALIZED, so F_Done and F_StopDone can copy it into state.
    u8 ready;
    u16 kept_code;
    F_Slot slots[F_SLOTS];
} F_A = {};

// Kept outside F_A because ZAD_Setup clears F_A, and a repeated setup must not add the list again.
bool F_ErrorsAdded = false;

// The list is passed on without a length, so the zero entry has to stay last.
const ERR_ErrorListEntry F_Errors[] = {
    {43701, "Could not read the Z-Drive parameters", ERR_CLASS_RECOVERABLE},
    {43702, "Command not expected at this time", ERR_CLASS_RECOVERABLE},
    {43703, "Internal firmware error", ERR_CLASS_RECOVERABLE},
    {43704, "Command was aborted", ERR_CLASS_RECOVERABLE},
    {43705, "Error sending SMC motor command", ERR_CLASS_RECOVERABLE},
    {43706, "Zdrive stopped by external command", ERR_CLASS_RECOVERABLE},
    {43707, "Zdrive not initialized, position is unknown", ERR_CLASS_RECOVERABLE},
    {43708, "Zdrive motor could not be initialized, zdrive cannot be used", ERR_CLASS_RECOVERABLE},
    {43709, "Zdrive is busy", ERR_CLASS_RECOVERABLE},
    {43710, "Zdrive is busy trying to abort", ERR_CLASS_RECOVERABLE},
    {43711, "Zdrive is busy trying to stop", ERR_CLASS_RECOVERABLE},
    {43712, "Zdrive is in invalid state", ERR_CLASS_RECOVERABLE},
    {43713, "Zdrive received an invalid message", ERR_CLASS_RECOVERABLE},
    {43714, "Zdrive invalid internal structure", ERR_CLASS_RECOVERABLE},
    {43715, "Zdrive received an invalid state message", ERR_CLASS_RECOVERABLE},
    {43716, "Zdrive received an invalid message type", ERR_CLASS_RECOVERABLE},
    {43717, "Zdrive received an invalid message code", ERR_CLASS_RECOVERABLE},
    {43718, "Zdrive requires SMC version %lu.%lu", ERR_CLASS_RECOVERABLE},
    {0, nullptr, 0},
};

// The routine runs on every set, even if the value is unchanged, and in the middle of an action,
// so it can see a step that is half done.
void F_ReadySet(u8 ready) {
    F_A.ready = ready;
    if (F_A.ready_callback != nullptr) F_A.ready_callback(ready);
}

bool F_AnyBusy(void) {
    for (const F_Slot& s : F_A.slots)
        if (s.busy) return true;
    return false;
}

// Leaves the source slot empty. Without the early return, moving a slot onto itself would wipe the
// request.
void F_Take(u16 from, u16 to) {
    if (from == to) return;
    F_A.slots[to] = F_A.slots[from];
    F_A.slots[from] = {};
}

// Ends a request: the slot is emptied and the caller gets a state reply or an error reply. A
// request without a callback only has its outcome printed.
void F_CommmandFinish(u16 slot, u16 status) {
    F_Slot& s = F_A.slots[slot];
    VBS_Printf(F_EXPERT, "Command finished, result: %lu\n", static_cast<u32>(status));
    if (s.callback != nullptr) {
        MSG_Message* msg = nullptr;
        if (MSG_Request(&msg) != 0 || msg == nullptr) ERR_FirmwareErrorReport(ZAD_ERR_INTERNAL, 1, "F_CommmandFinish");
        if (status != 0)
            MSG_ErrorSetup(msg, status, 0);
        else
            MSG_StateSetup(msg, 1, 0, 0);
        // Callback and tag are copied out because s is a reference into the slot. Clearing comes
        // before the call, so the callback finds the slot free and may place a new request.
        const ZAD_Callback callback = s.callback;
        const UNSIGNED tag = s.tag;
        s = {};
        callback(msg, tag);
        return;
    }
    VBS_Printf(F_CUSTOMER, "Zdrive command %s (no callback)\n", status != 0 ? "errored" : "completed");
    if (status != 0) ERR_ErrorPrint(status);
    s = {};
}

// Queues a step answer with the slot number as command code and the status as parameter 0.
// Simulated steps and stepper calls that fail at once also use it, so they pass through the same
// states as real answers, after the current action has returned.
void F_ResponseMessageSend(u16 slot, u16 status) {
    if (F_A.queue == nullptr) ERR_FirmwareErrorReport(ZAD_ERR_INTERNAL, 1, "F_ResponseMessageSend");
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    MSG_StateSetup(msg, 1, 0, 1, MSG_PARAM_INTEGER, status);
    MSG_CmdCodeSet(msg, slot);
    if (MSG_TrySendNoWait(msg, F_A.queue) != 0) {
        MSG_Release(msg);
        ERR_FirmwareErrorReport(ZAD_ERR_INTERNAL, 1, "F_ResponseMessageSend");
    }
}

// Turns a stepper answer into an axis queue message and changes no axis state itself. State
// replies with a code other than 1 are dropped, and the reply is released on every path.
void F_SMCCallback(MSG_Message* reply, UNSIGNED area) {
    VBS_Printf(F_DEBUG, "Callback called (0x%lx, 0x%lx)\n", static_cast<u32>(reinterpret_cast<UNSIGNED>(reply)),
               static_cast<u32>(area));
    u16 slot = F_SLOTS;
    // The tag is compared with the known slot addresses and not used as a pointer, so a foreign
    // value ends in the message below.
    for (u16 i = 0; i < F_SLOTS; ++i)
        if (reinterpret_cast<UNSIGNED>(&F_A.slots[i]) == area) slot = i;
    u16 kind = 0, code = 0;
    MSG_TypeGet(reply, &kind);
    MSG_StateCodeGet(reply, &code);
    if (slot == F_SLOTS) {
        VBS_Printf(F_CUSTOMER, "Zdrive: stepper answer for no request (%u)\n", static_cast<u32>(ZAD_ERR_INVALID_STRUCTURE));
    } else if (kind == MSG_KIND_ERROR) {
        F_ResponseMessageSend(slot, MSG_ErrorMessageToError(reply));
    } else if (kind == MSG_KIND_STATE && code == 1) {
        F_ResponseMessageSend(slot, 0);
    }
    if (MSG_Release(reply) != 0) ERR_FirmwareErrorReport(ZAD_ERR_INTERNAL, 1, "F_SMCCallback");
}

UNSIGNED F_Area(u16 slot) { return reinterpret_cast<UNSIGNED>(&F_A.slots[slot]); }

// ---- Actions ------------------------------------------------------------------------------------

void F_Execute(u16 slot, u16 code);

// The state changes before the stepper call, so a late answer for the interrupted command already
// lands in F_AbortDone. That command stays in F_EXEC until then. Ready drops to 0, so the axis has
// to be initialised again.
void F_Abort(u16 slot) {
    F_A.state = ZAD_ST_ABORTING;
    F_ReadySet(0);
    F_Take(slot, F_ABORT);
    VBS_Printf(F_CUSTOMER, "Zdrive ABORTING\n");
    if (F_A.config.simulated != 0) {
        F_ResponseMessageSend(F_ABORT, 0);
        return;
    }
    const u16 status = SMC_MotorStopNow(&F_A.config.motor, F_Area(F_ABORT), F_SMCCallback);
    if (status != 0)
        F_ResponseMessageSend(F_ABORT, status);
    else
        VBS_Printf(F_CUSTOMER, "Zdrive ABORTED\n");
}

// Unlike an abort, this leaves ready alone: a stopped move returns to READY, a stopped
// initialisation to NOT_INITIALIZED.
void F_Stop(u16 slot) {
    F_A.state = ZAD_ST_STOPPING;
    F_Take(slot, F_STOP);
    VBS_Printf(F_CUSTOMER, "Zdrive STOPPING\n");
    if (F_A.config.simulated != 0) {
        F_ResponseMessageSend(F_STOP, 0);
        return;
    }
    const u16 status = SMC_MotorStop(&F_A.config.motor, F_Area(F_STOP), F_SMCCallback);
    if (status != 0)
        F_ResponseMessageSend(F_STOP, status);
    else
        VBS_Printf(F_CUSTOMER, "Zdrive STOPPED\n");
}

// First half of an initialisation: sets up the homing run, which F_InitStart starts once the
// stepper has answered. An unusable axis is refused at once with state and ready unchanged.
void F_Init(u16 slot) {
    if (F_A.config.usable == 0) {
        F_CommmandFinish(slot, ZAD_ERR_UNUSABLE);
        return;
    }
    F_ReadySet(0);
    F_A.state = ZAD_ST_INIT_PREPARED;
    VBS_Printf(F_EXPERT, "Initialization prepare\n");
    F_Take(slot, F_EXEC);
    if (F_A.config.simulated != 0) {
        F_ResponseMessageSend(F_EXEC, 0);
        return;
    }
    SMC_MotorUnreserve(&F_A.config.motor);
    const u16 status = SMC_MotorHome(&F_A.config.motor, F_A.config.home_velocity, F_Area(F_EXEC), F_SMCCallback);
    if (status != 0) F_ResponseMessageSend(F_EXEC, status);
}

// Runs a motion request made before initialisation: the request is parked in F_SAVED while an
// initialisation without a callback takes slot 0. F_InitDone later replays it or fails it.
void F_SaveAndInit(u16 slot) {
    VBS_Printf(F_EXPERT, "Saving command, initialize first\n");
    F_Take(slot, F_SAVED);
    // The initialisation itself has no caller to answer.
    F_A.slots[0] = {true, 0, nullptr, ZAD_EV_INIT, 0, 0, 0, 0};
    F_Init(0);
    // An axis that cannot be initialised answers the saved request too.
    if (F_A.state == ZAD_ST_NOT_INITIALIZED && F_A.slots[F_SAVED].busy) F_CommmandFinish(F_SAVED, ZAD_ERR_UNUSABLE);
}

// First half of a move, jog or home: hands the parameters to the stepper, and F_Run starts the
// motor after the answer. Homing uses only the speed; target and acceleration are ignored.
void F_Motion(u16 slot) {
    F_Slot& s = F_A.slots[slot];
    F_A.state = ZAD_ST_MOTION_PREPARED;
    const char* what = s.code == ZAD_EV_JOG ? "jog" : s.code == ZAD_EV_HOME ? "home" : "move";
    VBS_Printf(F_EXPERT, "Preparing %s: %ld um, %ld um/sec, %ld um/sec^2\n", what, ZAD_StepsToMicrons(s.target),
               ZAD_StepsToMicrons(s.speed), ZAD_StepsToMicrons(static_cast<s32>(s.accel)));
    VBS_Printf(F_EXPERT, "In steps: %lu steps, %lu step/sec, %lu steps/sec^2\n", static_cast<u32>(s.target),
               static_cast<u32>(s.speed), s.accel);
    // Read before F_Take, which empties the slot that s refers to; from there on the request is
    // reached through e.
    const u16 code = s.code;
    F_Take(slot, F_EXEC);
    const F_Slot& e = F_A.slots[F_EXEC];
    if (F_A.config.simulated != 0) {
        F_ResponseMessageSend(F_EXEC, 0);
        return;
    }
    SMC_MotorUnreserve(&F_A.config.motor);
    u16 status = 0;
    if (code == ZAD_EV_MOVE) {
        status = SMC_MotorMove(&F_A.config.motor, e.speed, e.accel, e.target, F_Area(F_EXEC), F_SMCCallback);
        VBS_Printf(F_EXPERT, "SMC move command setup\n");
    } else if (code == ZAD_EV_JOG) {
        status = SMC_MotorJog(&F_A.config.motor, e.speed, e.accel, e.target, F_Area(F_EXEC), F_SMCCallback);
        VBS_Printf(F_EXPERT, "SMC jog command setup\n");
    } else {
        status = SMC_MotorHome(&F_A.config.motor, e.speed, F_Area(F_EXEC), F_SMCCallback);
        VBS_Printf(F_EXPERT, "SMC home command setup\n");
    }
    if (status != 0) F_ResponseMessageSend(F_EXEC, status);
}

// Second half of both sequences. The state is set first, so the next answer counts as the end of
// the run. If setting the microsteps fails, the motor is not started and the status is queued as
// the answer.
void F_StartMotor(u16 slot, bool init) {
    F_A.state = init ? ZAD_ST_INIT_RUNNING : ZAD_ST_MOTION_RUNNING;
    VBS_Printf(F_EXPERT, init ? "Initialization starting\n" : "Running command\n");
    if (F_A.config.simulated != 0) {
        F_ResponseMessageSend(slot, 0);
        return;
    }
    u16 status = SMC_MotorMicrostepSet(&F_A.config.motor, F_A.config.microstep_setting);
    if (status == 0) status = SMC_MotorStart(&F_A.config.motor, 2, 3, SMC_TIMEOUT_NONE, F_Area(slot), F_SMCCallback);
    if (status == 0)
        VBS_Printf(F_EXPERT, init ? "SMC init command started\n" : "SMC command started\n");
    else
        F_ResponseMessageSend(slot, status);
}

void F_InitStart(u16 slot) { F_StartMotor(slot, true); }
void F_Run(u16 slot) { F_StartMotor(slot, false); }

// Reached after the homing run, or early when preparing or starting failed, in which case result
// is not 0.
void F_InitDone(u16 slot) {
    VBS_Printf(F_EXPERT, "Initialization complete\n");
    u16 result = F_A.slots[slot].result;
    // The homed place becomes position 0. If that call fails, the whole initialisation fails.
    if (result == 0 && F_A.config.simulated == 0) result = SMC_MotorPositionSet(&F_A.config.motor, 0);
    // State and ready are updated before the reply, so a callback that asks for them gets the new
    // values.
    F_A.state = result == 0 ? ZAD_ST_READY : ZAD_ST_NOT_INITIALIZED;
    F_ReadySet(result == 0 ? 1 : 0);
    F_CommmandFinish(slot, result);
    if (F_A.slots[F_SAVED].busy) {
        if (result != 0) {
            F_CommmandFinish(F_SAVED, result);
        } else {
            const u16 code = F_A.slots[F_SAVED].code;
            // Back in slot 0 with the state now READY, the saved request dispatches to F_Motion
            // like a new one.
            F_Take(F_SAVED, 0);
            F_Execute(0, code);
        }
    }
}

// With ready at 1 the state returns to READY even if the motion failed; the error goes only to the
// caller.
void F_Done(u16 slot) {
    F_A.state = F_A.ready;
    F_CommmandFinish(slot, F_A.slots[slot].result);
}

// Runs once for each slot that answers while aborting. The abort request reports its own result;
// an interrupted command reports the PRD abort code if there is one, then kept_code if set,
// otherwise 43704.
void F_AbortDone(u16 slot) {
    u16 result = F_A.slots[slot].result;
    if (slot != F_ABORT) {
        u16 reason = 0;
        if (PRD_AbortCodeGet(&reason) == 0 && reason != 0)
            result = reason;
        else if (F_A.kept_code != 0)
            result = F_A.kept_code;
        else
            result = ZAD_ERR_ABORTED;
    }
    F_CommmandFinish(slot, result);
    if (F_A.slots[F_SAVED].busy) F_CommmandFinish(F_SAVED, ZAD_ERR_ABORTED);
    // The state stays ABORTING until both the abort and the interrupted command have been
    // answered, in whichever order they arrive.
    if (!F_AnyBusy()) F_A.state = ZAD_ST_NOT_INITIALIZED;
}

// The stop request reports its own result, while an interrupted command gets 43706 even if its
// step answered with success.
void F_StopDone(u16 slot) {
    const u16 result = slot == F_STOP ? F_A.slots[slot].result : static_cast<u16>(ZAD_ERR_STOPPED);
    F_CommmandFinish(slot, result);
    if (!F_AnyBusy()) F_A.state = F_A.ready;
}

void F_Busy(u16 slot, u16 code) { F_CommmandFinish(slot, code); }
void F_B9(u16 s) { F_Busy(s, ZAD_ERR_BUSY); }
void F_B10(u16 s) { F_Busy(s, ZAD_ERR_BUSY_ABORTING); }
void F_B11(u16 s) { F_Busy(s, ZAD_ERR_BUSY_STOPPING); }
void F_Inv(u16 s) { F_Busy(s, ZAD_ERR_INVALID_STATE); }

typedef void (*F_Action)(u16 slot);
// Rows follow the codes from 10700 and columns follow ZAD_State, so neither may be reordered
// alone. A move (10703) in READY picks row 3, column 1, F_Motion. Status 0 arrives as "prepared"
// in the running states too, which is why that row holds F_InitDone and F_Done there.
const F_Action F_Table[8][8] = {
    /* abort   */ {F_Abort, F_Abort, F_Abort, F_Abort, F_Abort, F_Abort, F_Abort, F_Abort},
    /* stop    */ {F_Stop, F_Stop, F_Stop, F_Stop, F_Stop, F_Stop, F_B10, F_B11},
    /* init    */ {F_Init, F_Init, F_B9, F_B9, F_B9, F_B9, F_B9, F_B9},
    /* move    */ {F_SaveAndInit, F_Motion, F_B9, F_B9, F_B9, F_B9, F_B9, F_B9},
    /* jog     */ {F_SaveAndInit, F_Motion, F_B9, F_B9, F_B9, F_B9, F_B9, F_B9},
    /* home    */ {F_SaveAndInit, F_Motion, F_B9, F_B9, F_B9, F_B9, F_B9, F_B9},
    /* prepared*/ {F_Inv, F_Inv, F_InitStart, F_InitDone, F_Run, F_Done, F_AbortDone, F_StopDone},
    /* complete*/ {F_Inv, F_Inv, F_InitDone, F_InitDone, F_Done, F_Done, F_AbortDone, F_StopDone},
};

void F_Execute(u16 slot, u16 code) {
    if (code < ZAD_EV_ABORT || code > ZAD_EV_COMPLETE)
        ERR_FirmwareErrorReport(ZAD_ERR_INVALID_CODE, 1, "F_StateTableExecute");
    F_Table[code - ZAD_EV_ABORT][F_A.state](slot);
}

}  // namespace

// The division truncates before the multiplication by microsteps, so results are whole multiples
// of microsteps. With gear 1, pitch 5 and microsteps 8, 30 µm gives 6000 / 5 / 1000 = 1, then 8
// steps. The 64-bit product keeps long distances from overflowing.
s32 ZAD_MicronsToSteps(s32 microns) {
    const ZAD_Config& c = F_A.config;
    if (c.pitch == 0) return 0;
    const s64 steps = static_cast<s64>(c.microsteps) *
                      (static_cast<s64>(c.gear) * ZAD_MOTOR_STEPS_PER_REV * microns / c.pitch / 1000);
    VBS_Printf(F_DEBUG, "Converted %ld microns to %li steps\n", microns, static_cast<s32>(steps));
    return static_cast<s32>(steps);
}

// Truncates as well, so a round trip can lose distance: with gear 1, pitch 5 and microsteps 8, 30
// µm became 8 steps, which give 40000 / 200 / 8 = 25 µm.
s32 ZAD_StepsToMicrons(s32 steps) {
    const ZAD_Config& c = F_A.config;
    if (c.gear == 0 || c.microsteps == 0) return 0;
    const s64 microns =
        static_cast<s64>(steps) * c.pitch * 1000 / c.gear / ZAD_MOTOR_STEPS_PER_REV / c.microsteps;
    VBS_Printf(F_DEBUG, "Converted %li steps %ld microns\n", steps, static_cast<s32>(microns));
    return static_cast<s32>(microns);
}

u16 ZAD_Setup(const ZAD_Config* config, NU_QUEUE* queue, ZAD_ReadyCallback ready) {
    if (config == nullptr || queue == nullptr) return ZAD_ERR_PARAMETERS;
    if (!F_ErrorsAdded) {
        ERR_ErrorListAdd(ZAD_SUBSYSTEM_ID, "ZAD", F_Errors);
        F_ErrorsAdded = true;
    }
    // Drops pending requests without answering them and puts the axis back to NOT_INITIALIZED with
    // ready 0.
    F_A = {};
    F_A.config = *config;
    F_A.queue = queue;
    F_A.ready_callback = ready;
    return 0;
}

// A return of 0 means only that the request was dispatched. Refusals such as busy reach the
// callback, which may run before this function returns.
u16 ZAD_Request(u16 code, s32 target_um, s32 speed_um, s32 accel_um, UNSIGNED tag, ZAD_Callback callback) {
    if (code < ZAD_EV_ABORT || code > ZAD_EV_HOME) return ZAD_ERR_INVALID_CODE;
    if (F_A.queue == nullptr) return ZAD_ERR_NOT_INITIALIZED;
    // Each action moves or finishes slot 0, so it is busy only while another request is being
    // dispatched.
    if (F_A.slots[0].busy) return ZAD_ERR_BUSY;
    // Speed and acceleration go through the distance conversion, as the time unit is the same on
    // both sides. Negative results become 0 and speed is capped at 65535 to fit its 16-bit field.
    const s32 speed = ZAD_MicronsToSteps(speed_um), accel = ZAD_MicronsToSteps(accel_um);
    F_A.slots[0] = {true,   tag, callback, code, ZAD_MicronsToSteps(target_um),
                    static_cast<u16>(speed < 0 ? 0 : speed > 0xFFFF ? 0xFFFF : speed),
                    static_cast<u32>(accel < 0 ? 0 : accel), 0};
    F_Execute(0, code);
    return 0;
}

// Takes one step answer off the axis queue and runs the next action. The status is read before the
// message is released, and the release comes before the dispatch, so no action may rely on msg.
void ZAD_MessageHandle(MSG_Message* msg) {
    u16 kind = 0, state_code = 0;
    MSG_CmdCode slot = 0;
    MSG_TypeGet(msg, &kind);
    MSG_CmdCodeGet(msg, &slot);
    MSG_StateCodeGet(msg, &state_code);
    u32 status = 0;
    if (kind != MSG_KIND_STATE || state_code != 1 || slot >= F_SLOTS) {
        VBS_Printf(F_CUSTOMER, "Zdrive: %u\n",
                   static_cast<u32>(kind != MSG_KIND_STATE ? ZAD_ERR_INVALID_TYPE : ZAD_ERR_INVALID_STATE_MESSAGE));
        MSG_Release(msg);
        return;
    }
    MSG_StateParamGet(msg, 0, &status);
    MSG_Release(msg);
    // An answer for a slot that has already been finished is dropped, so a request is not answered
    // twice.
    if (!F_A.slots[slot].busy) return;
    F_A.slots[slot].result = static_cast<u16>(status);
    F_Execute(slot, status == 0 ? ZAD_EV_PREPARED : ZAD_EV_COMPLETE);
}

u8 ZAD_StateGet(void) { return F_A.state; }
u8 ZAD_ReadyGet(void) { return F_A.ready; }
