// Drum servo command interface: preconditions, posting, queries, event
// callbacks, the tuning patch and the abort function.
#include <cstring>

#include "Board/LCA/LCA.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Machine/DRS/DRSPRIV.h"
#include "Prd/PRD.h"

// A null routine marks a slot as free. Registering, unregistering and the search for room all rely
// on that alone, so a parameter left in a slot means nothing without its routine.
DRS_CallbackSlot DRS_Callbacks[3];

namespace {

// No caller waits for room in the drum's queues: the drum task itself posts
// (an init's second step from its answer), and a full queue answers 33525.
void F_Wake(void) { ERR_NUC_NOFAIL(NU_Release_Semaphore(&DRS_QueueSemaphore), "DRSAPI"); }

// The count passed before the parameters must equal the number of type and value pairs that
// follow, here tag, callback and value. The semaphore is released only after a successful post, so
// a refused command does not wake the drum task.
u16 F_Post(NU_QUEUE* queue, u16 code, void* tag, DRS_CommandCallback callback, s32 value) {
    const u16 status = MSG_CmdTrySendNoWait(queue, code, 0, 0, 3, MSG_PARAM_POINTER, tag, MSG_PARAM_POINTER,
                                   reinterpret_cast<void*>(callback), MSG_PARAM_INTEGER, value);
    if (status == 0) F_Wake();
    return status;
}
// Same post without a value, so the message carries two parameters. The queue is an argument
// because stops travel through a different one from the other commands.
u16 F_Post2(NU_QUEUE* queue, u16 code, void* tag, DRS_CommandCallback callback) {
    const u16 status = MSG_CmdTrySendNoWait(queue, code, 0, 0, 2, MSG_PARAM_POINTER, tag, MSG_PARAM_POINTER,
                                   reinterpret_cast<void*>(callback));
    if (status == 0) F_Wake();
    return status;
}
u16 F_PostMove(void* tag, DRS_CommandCallback callback, s32 position, s32 velocity, u8 shortest, u8 stable) {
    // The two flags are widened to u32 to travel as integer parameters. Their order, shortest
    // before stable, is part of the message layout, which stop-at requests also use when they are
    // sent as moves.
    const u16 status = MSG_CmdTrySendNoWait(&DRS_CmdQueue, DRS_CMD_MOVE, 0, 0, 6, MSG_PARAM_POINTER, tag, MSG_PARAM_POINTER,
                                   reinterpret_cast<void*>(callback), MSG_PARAM_INTEGER, position, MSG_PARAM_INTEGER,
                                   velocity, MSG_PARAM_INTEGER, static_cast<u32>(shortest), MSG_PARAM_INTEGER,
                                   static_cast<u32>(stable));
    if (status == 0) F_Wake();
    return status;
}

// While the drum task is idle, an init (no callback) goes first. A torque
// marks the drum initialised so that this init skips the index search.
u16 F_InitFirst(bool torque) {
    // A task in any state but 0 needs no init ahead of the command, so success is returned with
    // nothing posted and the caller goes on to its own command.
    if (DRS_Task.state != 0) return 0;
    // An initialised drum still gets an init here, but without the init precheck. A torque always
    // takes the precheck, because it is about to claim the initialised state itself.
    if (DRS_Task.initialized == 0 || torque) {
        const u16 status = DRSAPI_CommandPrecheck(DRS_CMD_INIT);
        if (status != 0) return status;
    }
    // The command follows the init: both find room, or neither is posted.
    if (MSG_QueueRoomGet(&DRS_CmdQueue) < 2) return MSG_ERR_QUEUE_FULL;
    // Set only once the precheck and the room test have passed, so a refused torque leaves the
    // flag as it was.
    if (torque) DRS_Task.initialized = 1;
    return F_Post2(&DRS_CmdQueue, DRS_CMD_INIT, nullptr, nullptr);
}

// Shared body of both move calls, which differ only in the stable flag. The init is queued before
// the move's own precheck, and the single command queue keeps the two in that order.
u16 F_Move(void* tag, DRS_CommandCallback callback, s32 position, s32 velocity, u8 shortest, u8 stable) {
    u16 status = F_InitFirst(false);
    if (status != 0) return status;
    status = DRSAPI_CommandPrecheck(DRS_CMD_MOVE);
    if (status != 0) return status;
    // Rounding changes the local copy of the position, so the queued message holds the rounded
    // target and the caller's value stays untouched. A rounding error ends the request before the
    // move is posted.
    if (DRS_Task.rounding != 0) {
        status = DRSUTIL_PositionRound(&position);
        if (status != 0) return status;
    }
    return F_PostMove(tag, callback, position, velocity, shortest, stable);
}

// A stop at a position leaves here in one of two forms, chosen by the configured maximum velocity.
// The target is rounded before that choice, so both forms carry the same position.
u16 F_StopAt(void* tag, DRS_CommandCallback callback, s32 position, u8 stable) {
    u16 status = DRSAPI_CommandPrecheck(DRS_CMD_STOP_AT);
    if (status != 0) return status;
    if (DRS_Task.rounding != 0) {
        status = DRSUTIL_PositionRound(&position);
        if (status != 0) return status;
    }
    const s32 max_vel = DRS_Params.max_vel;
    // Within plus or minus 100000 the request becomes an ordinary move at max_vel by the shortest
    // way, and so needs the init and the move precheck too. With 60000 a move at 60000 is posted;
    // with 150000 the test fails and a real stop-at command goes out, with no init ahead of it.
    if (max_vel >= -100000 && max_vel <= 100000) {
        status = F_InitFirst(false);
        if (status != 0) return status;
        status = DRSAPI_CommandPrecheck(DRS_CMD_MOVE);
        if (status != 0) return status;
        return F_PostMove(tag, callback, position, max_vel, 1, stable);
    }
    status = MSG_CmdTrySendNoWait(&DRS_CmdQueue, DRS_CMD_STOP_AT, 0, 0, 4, MSG_PARAM_POINTER, tag, MSG_PARAM_POINTER,
                         reinterpret_cast<void*>(callback), MSG_PARAM_INTEGER, position, MSG_PARAM_INTEGER,
                         static_cast<u32>(stable));
    if (status == 0) F_Wake();
    return status;
}

}  // namespace

// ---- Registers -------------------------------------------------------------------------------

volatile u8* DRS_Registers(void) { return LCA_DrumRegistersGet(); }
// Offsets count bytes: they are added to the u8 base before the cast to the wider type. The 16 and
// 32 bit accesses go through the LCA routines, while the 8 bit ones use the volatile pointer
// directly.
u16 DRS_Reg16(u32 offset) { return LCA_RegRead16(reinterpret_cast<volatile u16*>(DRS_Registers() + offset)); }
void DRS_Reg16Set(u32 offset, u16 value) {
    LCA_RegWrite16(reinterpret_cast<volatile u16*>(DRS_Registers() + offset), value);
}
u32 DRS_Reg32(u32 offset) { return LCA_RegRead32(reinterpret_cast<volatile u32*>(DRS_Registers() + offset)); }
void DRS_Reg32Set(u32 offset, u32 value) {
    LCA_RegWrite32(reinterpret_cast<volatile u32*>(DRS_Registers() + offset), value);
}
u8 DRS_Reg8(u32 offset) { return DRS_Registers()[offset]; }
void DRS_Reg8Set(u32 offset, u8 value) { DRS_Registers()[offset] = value; }
// Masking and unmasking pass fixed values and save no earlier state, so pairs must not be nested:
// an inner unmask would end the outer masked stretch early.
void DRS_IrqMask(void) { LCAIRQ_EnableMaskSet(0x7FFF, 0); }
void DRS_IrqUnmask(void) { LCAIRQ_EnableMaskSet(0xFFFF, LCAIRQ_MASK_DRS); }

// ---- Preconditions ------------------------------------------------------------------------------

u16 DRSAPI_CommandPrecheck(u16 code) {
    // The codes form one unbroken range, 4700 to 4707, so two comparisons reject anything else. A
    // new command code must extend the upper bound here as well.
    if (code < DRS_CMD_IDLE || code > DRS_CMD_SPIN_TO_ZERO)
        ERR_FatalError(DRS_ERR_SOFTWARE, 0, "Unhandled switch case", "DRSAPI", __LINE__);
    DRS_State& s = DRS_Task;
    // An abort refusal is tested first and therefore hides a tachometer simulator or safety status
    // that would also apply.
    if (const u16 reason = DRSCORE_AbortRefusal(code)) return reason;
    // Idle, stop and torque are left out, so a running tachometer simulator does not refuse them.
    const bool tach_stage = code == DRS_CMD_INIT || code == DRS_CMD_SPIN || code == DRS_CMD_MOVE ||
                            code == DRS_CMD_STOP_AT || code == DRS_CMD_SPIN_TO_ZERO;
    if (s.simulated == 0 && tach_stage && PRD_TachSimulatorIsOn() != 0) return DRS_ERR_TACH_SIMULATOR;
    // The product's safety checks (aborts, hood and doors, brake) guard the
    // simulated drum as well: this build has no other.
    switch (code) {
        case DRS_CMD_INIT:
        case DRS_CMD_SPIN: return PRD_DrumSafeToSpinCheck();
        case DRS_CMD_MOVE: return PRD_DrumSafeToMoveCheck();
        case DRS_CMD_TORQUE: return PRD_DrumSafeToTorqueCheck();
        // Stop-at and spin-to-zero have no product check of their own here. A stop-at that is
        // turned into a move still gets the move check, from the second precheck in its posting
        // path.
        default: return 0;
    }
}

// ---- Commands ------------------------------------------------------------------------------------

u16 DRS_DrumIdle(void* tag, DRS_CommandCallback callback) {
    // No precheck is made, so an abort does not refuse this request here; only the post itself can
    // fail.
    return F_Post2(&DRS_CmdQueue, DRS_CMD_IDLE, tag, callback);
}

u16 DRS_DrumInit(void* tag, DRS_CommandCallback callback) {
    const u16 status = DRSAPI_CommandPrecheck(DRS_CMD_INIT);
    if (status != 0) return status;
    // Clearing the flag makes an explicit init a full one, whereas the init queued ahead of a
    // torque finds it set and skips the index search. It happens after the precheck, so a refused
    // init keeps the current state.
    DRS_Task.initialized = 0;
    return F_Post2(&DRS_CmdQueue, DRS_CMD_INIT, tag, callback);
}

u16 DRS_DrumSpin(void* tag, DRS_CommandCallback callback, s32 velocity) {
    // The order matters: the init is queued first, then the spin is checked and queued behind it.
    // With the task already active the first step does nothing and only the spin precheck applies.
    u16 status = F_InitFirst(false);
    if (status != 0) return status;
    status = DRSAPI_CommandPrecheck(DRS_CMD_SPIN);
    if (status != 0) return status;
    return F_Post(&DRS_CmdQueue, DRS_CMD_SPIN, tag, callback, velocity);
}

u16 DRS_DrumSpinToZero(void* tag, DRS_CommandCallback callback) {
    u16 status = F_InitFirst(false);
    if (status != 0) return status;
    status = DRSAPI_CommandPrecheck(DRS_CMD_SPIN_TO_ZERO);
    if (status != 0) return status;
    return F_Post2(&DRS_CmdQueue, DRS_CMD_SPIN_TO_ZERO, tag, callback);
}

u16 DRS_DrumMove(void* tag, DRS_CommandCallback callback, s32 position, s32 velocity, u8 shortest) {
    return F_Move(tag, callback, position, velocity, shortest, 0);
}
u16 DRS_DrumMoveWaitStable(void* tag, DRS_CommandCallback callback, s32 position, s32 velocity, u8 shortest) {
    return F_Move(tag, callback, position, velocity, shortest, 1);
}

u16 DRS_DrumStop(void* tag, DRS_CommandCallback callback) {
    // A stop takes no precheck and uses its own queue, so neither an abort in force nor a full
    // command queue keeps it from being posted.
    return F_Post2(&DRS_HpcQueue, DRS_CMD_STOP, tag, callback);
}

u16 DRS_DrumStopAt(void* tag, DRS_CommandCallback callback, s32 position) {
    return F_StopAt(tag, callback, position, 0);
}
u16 DRS_DrumStopAtWaitStable(void* tag, DRS_CommandCallback callback, s32 position) {
    return F_StopAt(tag, callback, position, 1);
}

u16 DRS_DrumTorque(void* tag, DRS_CommandCallback callback, s32 torque) {
    // With the task at rest, a torque must pass the init precheck and then its own, even when the
    // drum is already initialised.
    u16 status = F_InitFirst(true);
    if (status != 0) return status;
    status = DRSAPI_CommandPrecheck(DRS_CMD_TORQUE);
    if (status != 0) return status;
    return F_Post(&DRS_CmdQueue, DRS_CMD_TORQUE, tag, callback, torque);
}

// ---- Queries ------------------------------------------------------------------------------------

u8 DRS_DrumIsInitialized(void) { return DRS_Task.initialized; }
u8 DRS_DrumIsSpinning(void) { return DRS_Task.spinning; }
u32 DRS_CommandsTaken(void) { return DRS_Task.taken; }

u16 DRS_SimulationSet(void*, u8 on) {
    // The drum has no other form in this build: a switch-off is taken and
    // leaves it simulated.
    if (on != 0) DRS_Task.simulated = 1;
    return 0;
}

u16 DRS_SimulationGet(u8* on) {
    if (on == nullptr) return DRS_ERR_INVALID_POINTER;
    *on = DRS_Task.simulated;
    return 0;
}

u16 DRS_TicksPerRevGet(u16* ticks) {
    if (ticks == nullptr) return DRS_ERR_INVALID_POINTER;
    *ticks = DRS_Task.tach;
    return 0;
}

u16 DRS_DrumDiameterGet(u32* diameter) { return PRD_DrumDiameterGet(diameter); }

u16 DRS_DrumStatusGet(DRS_Status* out) {
    if (out == nullptr) return DRS_ERR_INVALID_POINTER;
    // The simulation is advanced before the registers are sampled, so the values read below
    // include that step.
    DRSSIM_Advance();
    // The registers are copied with the drum interrupt masked, so that they belong to one moment.
    // Conversion waits until after the unmask to keep the masked stretch short.
    DRS_IrqMask();
    const s32 position = static_cast<s32>(DRS_Reg32(DRS_REG_POSITION));
    const s32 velocity = static_cast<s32>(DRS_Reg32(DRS_REG_VELOCITY));
    const s32 rotations = static_cast<s32>(DRS_Reg32(DRS_REG_ROTATIONS));
    const u8 idle = DRS_Reg8(DRS_REG_IDLE);
    const s32 rot_ref = static_cast<s32>(DRS_Reg32(DRS_REG_ROT_REF));
    const s32 pos_ref = static_cast<s32>(DRS_Reg32(DRS_REG_POS_REF));
    DRS_IrqUnmask();
    // The register holds 1/256 counts, and dividing by a floating-point 256 keeps the fraction: a
    // raw 384 becomes 1.5 counts, where integer division would give 1.
    out->position = DRSUTIL_CountsToMdeg(position / 256.0);
    out->velocity = DRSUTIL_Cps256ToMrpm(velocity);
    out->rotation_count = rotations;
    out->idle = idle;
    out->rotation_reference = rot_ref;
    out->position_reference = DRSUTIL_CountsToMdeg(pos_ref / 256.0);
    out->busy = DRS_Task.busy;
    return 0;
}

u16 DRS_DrumPositionGet(s32* position) {
    if (position == nullptr) return DRS_ERR_INVALID_POINTER;
    DRS_Status status{};
    // The status can be ignored because the call fails only on a null pointer, and a local is
    // passed.
    DRS_DrumStatusGet(&status);
    *position = status.position;
    return 0;
}

u16 DRS_TargetVelocityGet(s32* velocity) {
    if (velocity == nullptr) return DRS_ERR_INVALID_POINTER;
    if (DRS_Task.interrupted != 0 || DRS_Task.initialized == 0) return DRS_ERR_TARGET_VELOCITY;
    *velocity = DRS_Task.target_velocity;
    return 0;
}

u16 DRS_WatchdogCheck(void) {
    // The control bit is consulted only from version 0x105 upwards; an earlier version reports 0
    // whatever the bit holds.
    if (DRS_Reg16(DRS_REG_VERSION) >= 0x105 && (DRS_Reg8(DRS_REG_CONTROL) & 1u) != 0)
        return DRS_ERR_MISSING_INTERRUPTS;
    return 0;
}

// ---- Event callbacks ------------------------------------------------------------------------------

u16 DRS_CallbackRegister(u32 parameter, DRS_EventCallback routine) {
    for (DRS_CallbackSlot& slot : DRS_Callbacks) {
        // The first free slot wins, and existing entries are not compared, so a routine registered
        // twice occupies two of the three slots.
        if (slot.routine == nullptr) {
            slot.parameter = parameter;
            slot.routine = routine;
            return 0;
        }
    }
    return DRS_ERR_CALLBACKS_FULL;
}

u16 DRS_CallbackUnregister(DRS_EventCallback routine) {
    for (DRS_CallbackSlot& slot : DRS_Callbacks) {
        // The loop does not stop at the first match, so one call removes every registration of the
        // routine, whatever its parameter. An unknown routine also returns 0.
        if (slot.routine == routine) slot = DRS_CallbackSlot{};
    }
    return 0;
}

// ---- Tuning patch --------------------------------------------------------------------------------

u16 DRS_ParametersRead(DRS_PatchRecord* r) {
    if (r == nullptr) return DRS_ERR_INVALID_POINTER;
    // Each parameter key is paired with the field it fills, so one loop serves all seven. Reading
    // stops at the first failure with earlier fields already written: if key 102 fails, jl, ipk
    // and icts have been replaced and the rest have not.
    const struct {
        u16 key;
        s32* out;
    } reads[] = {{113, &r->jl}, {114, &r->ipk}, {115, &r->icts}, {102, &r->max_acc},
                 {130, &r->max_pacc}, {118, &r->bw_pos}, {106, &r->bw_vel}};
    for (const auto& read : reads) {
        const u16 status = PRM_KeyRead(read.key, 0, 0, read.out);
        if (status != 0) return status;
    }
    return 0;
}

u16 DRS_ParametersPatch(const DRS_PatchRecord* r) {
    if (r == nullptr) return DRS_ERR_INVALID_POINTER;
    // Limits are in whole units while the record holds thousandths. Every value is checked before
    // any is stored, so a range error leaves the tuning untouched and names the first offending
    // entry.
    const struct {
        s32 value;
        double low, high;
        const char* name;
    } checks[] = {
        {r->jl, 0.1, 15, "inertia (Jl)"},
        {r->ipk, 1, 30, "peak current (Ipk)"},
        {r->icts, 1, 30, "continuous current (Icts)"},
        {r->max_acc, 0, 1000000, "maximum velocity acceleraton (MaxAcc)"},
        {r->max_pacc, 0, 1000000, "maximum position acceleraton (MaxPacc)"},
        {r->bw_pos, 1, 50, "position bandwidth (BwPos)"},
        {r->bw_vel, 1, 50, "velocity bandwidth (BwVel)"},
    };
    for (const auto& c : checks) {
        // The tolerance absorbs floating-point rounding at the limits without admitting another
        // step: an inertia of 100 gives 0.1 and passes, while 99 gives 0.099 and is refused.
        const double v = c.value * 0.001;
        if (v < c.low - 1e-9 || v > c.high + 1e-9) return ERR_ParamErrorCreate(DRS_ERR_PATCH_RANGE, c.name);
    }
    // Both copies are taken before the first store, because the coefficient updates work from the
    // live parameters and write their results into the task state.
    const DRS_Parameters before = DRS_Params;
    const DRS_State saved = DRS_Task;
    DRS_Params.jl = r->jl;
    DRS_Params.ipk = r->ipk;
    DRS_Params.icts = r->icts;
    DRS_Params.max_acc = r->max_acc;
    DRS_Params.max_pacc = r->max_pacc;
    DRS_Params.bw_pos = r->bw_pos;
    DRS_Params.bw_vel = r->bw_vel;
    // A patch whose coefficients cannot be represented is refused whole.
    u16 status = DRSUTIL_VelocityCoefficientsUpdate();
    // The position coefficients are computed only if the velocity ones succeeded. A failure here
    // comes after the velocity set was updated, which is why both sets are put back.
    if (status == 0) status = DRSUTIL_PositionCoefficientsUpdate();
    if (status != 0) {
        DRS_Params = before;
        // Only the coefficient arrays are restored. Writing back the whole saved state would also
        // revert flags and abort codes that may have changed since the copy.
        std::memcpy(DRS_Task.cv, saved.cv, sizeof saved.cv);
        std::memcpy(DRS_Task.cp, saved.cp, sizeof saved.cp);
        return status;
    }
    // Derived values are refreshed only once both coefficient sets are accepted, so the refusal
    // path has none to undo.
    DRSUTIL_DerivedUpdate();
    return 0;
}

// ---- Aborts ----------------------------------------------------------------------------------------

void DRS_AbortHandler(u32 type, u16 code) {
    DRS_State& s = DRS_Task;
    // Taken before abort_code is rewritten, so the end of the function can tell a new abort from
    // one already in force.
    const bool was_set = s.abort_code != 0;
    switch (type) {
        // Each source keeps its own code, and a code of 0 withdraws that source alone. An unlisted
        // type returns with nothing changed.
        case 19: s.abort_user = code; break;
        case 25: s.abort_ws = code; break;
        case 0: s.abort_safety = code; break;
        case 4: s.abort_drum = code; break;
        case 24: s.abort_24 = code; break;
        case 2: s.abort_flyoff = code; break;
        default: return;
    }
    u16 effective = 0;
    bool inhibit = false;
    s.user_abort = 0;
    // The first source with a nonzero code wins, in the order user, ws, safety, drum, 24, flyoff.
    // Withdrawing one therefore exposes the next: with user and safety both set, clearing user
    // makes the safety code effective and brings in the inhibit.
    if (s.abort_user != 0) {
        effective = s.abort_user;
        s.user_abort = 1;
    } else if (s.abort_ws != 0) {
        effective = s.abort_ws;
    } else if (s.abort_safety != 0) {
        effective = s.abort_safety;
        inhibit = true;
    } else if (s.abort_drum != 0) {
        effective = s.abort_drum;
        inhibit = true;
    } else if (s.abort_24 != 0) {
        // With both type 24 and flyoff set, the result is 0 and the brake is released below. Once
        // type 24 is withdrawn, the flyoff code takes effect as a new abort and posts a stop.
        effective = 0;  // masks the flyoff code
    } else if (s.abort_flyoff != 0) {
        effective = s.abort_flyoff;
    }
    s.abort_code = effective;
    // A drum task at rest looks at the new state on its next pass.
    F_Wake();
    if (effective == 0) {
        // This is the only place in the function that removes the inhibit fault, so it lasts until
        // no code is effective, even if a user or ws abort takes over in between.
        s.faults = static_cast<u16>(s.faults & ~DRS_FAULT_INHIBIT);
        PRD_DrumBrakeOff();
        return;
    }
    if (inhibit) {
        s.faults = static_cast<u16>(s.faults | DRS_FAULT_INHIBIT);
        // The drum counts as uninitialised after an inhibiting abort, so the next motion request
        // made with the task at rest must pass the init precheck.
        s.initialized = 0;
        // Brake and amplifier outputs are switched directly here, brake first, without waiting for
        // the drum task to take a command.
        DRS_PointSet(&DRS_Brake, 1);
        DRS_PointSet(&DRS_AmpEnable, 0);
        PRD_DrumBrakeOn();
        return;
    }
    // Only the change from no abort to an abort posts a stop and applies the brake; a further code
    // arriving while one is in force does not queue another stop. The stop carries no callback, so
    // nobody is told of its completion.
    if (!was_set) {
        if (s.abort_drum == 0) DRS_DrumStop(nullptr, nullptr);
        PRD_DrumBrakeOn();
    }
}
