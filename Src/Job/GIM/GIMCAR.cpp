// The workstation's remote control of the carriage: a small state machine
// that hands moves to the carriage subsystem and reports each change of its
// state as unsolicited status 4.
#include <cstring>

#include "Machine/CRG/CRG.h"
#include "Job/GIM/GIMPRIV.h"
#include "Prd/PRD.h"

GIMCAR_Record GIMCAR;

namespace {

enum : u32 {
    Z_UNDEFINED,
    Z_READY,
    Z_MOVINGHOME,
    Z_MOVINGAWAY,
    Z_INVALID,
    Z_ERROR,
    Z_PARKED,
    Z_INITIALIZING,
    Z_COMPLETE,
};

enum : u32 { EV_MOVE, EV_HOME, EV_AWAY, EV_END, EV_STATUS, EV_COMPLETE, EV_RECEIVED, EV_ERROR, EV_STOP };

// While a preempted move is followed, the carriage is looked at once a
// second from GIMTSK, so that its changes reach the workstation unasked.
NU_TIMER F_FollowTimer;

void F_FollowTimerExpired(UNSIGNED) {
    if (GIMCAR.cut != 0) GIM_Post(GIM_MSG_CARRIAGE_FOLLOW, false);
}

void F_MetaSet(GIMCAR_Record* r, u32 meta) {
    if (r->meta != meta)
        VBS_Printf(GIM_EXPERT, "Changing car meta state: %s to %s\n", GIMCAR_MetaName(r->meta), GIMCAR_MetaName(meta));
    r->meta = meta;
}

void F_ZedaSet(GIMCAR_Record* r, u32 zeda) {
    if (r->zeda == zeda) return;
    VBS_Printf(GIM_EXPERT, "Changing Car ZEDA state: %s to %s\n", GIMCAR_ZedaName(r->zeda), GIMCAR_ZedaName(zeda));
    r->zeda = zeda;
    void* buffer = nullptr;
    if (RIF_MsgMAlloc(&buffer) != 0 || buffer == nullptr) return;
    GIMCAR_StatusFill(static_cast<u8*>(buffer));
    WMD_UnsolicitedStatusSend(WMD_STATUS_CARRIAGE, buffer, 6);
}

s32 F_PositionOrZero(void) {
    s32 position = 0;
    if (CRG_CarriagePositionGet(&position) != 0) position = 0;
    return position;
}

s32 F_MaxSpeed(void) {
    s32 speed = 0;
    CRG_MaxSpeedGet(&speed);
    return speed;
}

void F_Refuse(GIMCAR_Record* r, WMD_CommandHandle handle, u16 code) {
    VBS_Printf(GIM_EXPERT, "Sending Error Response to workstation %u\n", static_cast<u32>(code));
    WMD_ErrorResponseSend(handle, code);
    F_MetaSet(r, GIM_META_READY);
    F_ZedaSet(r, Z_READY);
}

void F_Accepted(GIMCAR_Record* r, WMD_CommandHandle handle, u32 zeda) {
    VBS_Printf(GIM_EXPERT, "Sending Good Response to workstation\n");
    WMD_ResponseSend(handle, nullptr, 0);
    F_ZedaSet(r, zeda);
}

void F_MoveStart(WMD_CommandHandle handle, GIMCAR_Record* r, u32) {
    const u8* p = nullptr;
    u16 length = 0;
    if (!GIM_Payload(handle, &p, &length) || length < 8) {
        F_Refuse(r, handle, RIF_ERR_INVALID_PARAMETER);
        return;
    }
    const bool relative = (p[0] & 0x80) != 0, micrometres = (p[0] & 0x40) != 0;
    const u32 given = GIM_Read16(p + 2);
    const s32 position = static_cast<s32>(static_cast<u32>(p[4]) << 24 | static_cast<u32>(p[5]) << 16 |
                                          static_cast<u32>(p[6]) << 8 | p[7]);
    s64 velocity = micrometres ? given : static_cast<s64>(given) * 1000;
    VBS_Printf(GIM_EXPERT, "GIMCAR: Move command to Pos %lu um at Vel %lu um/sec %s\n", static_cast<u32>(position),
               static_cast<u32>(velocity), relative ? "(relative)" : "");
    const s32 max_speed = F_MaxSpeed();
    VBS_Printf(GIM_EXPERT, "GIMCAR: Carriage Velocity Limit Max=%ld um/sec\n", max_speed);
    if (velocity > max_speed) {
        VBS_Printf(GIM_EXPERT, "Car Move velocity (%ld um/sec) is too big (%ld um/sec)\n", static_cast<s32>(velocity),
                   max_speed);
        F_Refuse(r, handle, GIM_ERR_CARRIAGE_VELOCITY);
        return;
    }
    if (velocity == 0) {
        VBS_Printf(GIM_EXPERT, "Carriage Move Start using default velocity\n");
        velocity = max_speed;
    }
    r->start = F_PositionOrZero();
    s64 target = position;
    if (relative) {
        target += r->start;
        VBS_Printf(GIM_EXPERT, "Carriage relative move to %ld um\n", static_cast<s32>(target));
    } else {
        VBS_Printf(GIM_EXPERT, "Carriage absolute move to %lu um\n", static_cast<u32>(position));
    }
    s32 travel = 0;
    CRG_MaxTravelGet(&travel);
    // Behind the home end is as unreachable as beyond the travel.
    if (target > travel) {
        VBS_Printf(GIM_EXPERT, "Carriage Move Start position (%lu um) is too big (%ld um max)\n",
                   static_cast<u32>(target), travel);
        F_Refuse(r, handle, GIM_ERR_CARRIAGE_POSITION);
        return;
    }
    if (target < 0) {
        VBS_Printf(GIM_EXPERT, "Carriage Move Start position (%ld um) is below 0\n", static_cast<s32>(target));
        F_Refuse(r, handle, GIM_ERR_CARRIAGE_POSITION);
        return;
    }
    r->target = static_cast<s32>(target);
    VBS_Printf(GIM_EXPERT, "Calling CRG_CarriageMoveTo(%ld,%ld)\n", r->target, static_cast<s32>(velocity));
    r->cut = 0;
    F_MetaSet(r, GIM_META_BUSY);
    const u16 status = CRG_CarriageMoveTo(nullptr, F_CarriageMoveCallback, r->target, static_cast<s32>(velocity));
    if (status != 0) {
        F_Refuse(r, handle, status);
        return;
    }
    F_Accepted(r, handle, Z_INITIALIZING);
    // The carriage task reports only the end of a move: its acceptance of
    // the move is the reception, which sets the direction.
    GIMCAR_EventProcess(r, EV_RECEIVED, GIM_NO_HANDLE);
}

void F_Home(WMD_CommandHandle handle, GIMCAR_Record* r, u32) {
    r->start = F_PositionOrZero();
    r->target = 0;
    r->cut = 0;
    F_MetaSet(r, GIM_META_BUSY);
    VBS_Printf(GIM_EXPERT, "Moving Carriage Home\n");
    const u16 status = CRG_CarriageMoveTo(nullptr, F_CarriageMoveCallback, 0, F_MaxSpeed());
    if (status != 0) {
        F_Refuse(r, handle, status);
        return;
    }
    F_Accepted(r, handle, Z_MOVINGHOME);
}

void F_Away(WMD_CommandHandle handle, GIMCAR_Record* r, u32) {
    r->start = F_PositionOrZero();
    s32 travel = 0;
    if (CRG_MaxTravelGet(&travel) != 0) travel = 0;
    r->target = travel;
    VBS_Printf(GIM_EXPERT, "Moving Carriage away (position %ld um)\n", travel);
    r->cut = 0;
    F_MetaSet(r, GIM_META_BUSY);
    const u16 status = CRG_CarriageMoveTo(nullptr, F_CarriageMoveCallback, travel, F_MaxSpeed());
    if (status != 0) {
        F_Refuse(r, handle, status);
        return;
    }
    F_Accepted(r, handle, Z_MOVINGAWAY);
}

void F_End(WMD_CommandHandle handle, GIMCAR_Record* r, u32) {
    F_MetaSet(r, GIM_META_READY);
    F_ZedaSet(r, Z_READY);
    GIM_ErrorRecordClear(&r->error);
    WMD_ResponseSend(handle, nullptr, 0);
}

void F_Busy(WMD_CommandHandle handle, GIMCAR_Record*, u32) { WMD_ErrorResponseSend(handle, GIM_ERR_CARRIAGE_BUSY); }

void F_DirectionUpdate(GIMCAR_Record* r) {
    F_ZedaSet(r, F_PositionOrZero() < r->target ? Z_MOVINGAWAY : Z_MOVINGHOME);
}

// A move another command preempted (a flush's or the console's home
// search, a console move): the carriage runs that command now, and the state
// says what it does: initializing while it has no position or has not
// started, the way it moves while it moves. Once it stands with nothing more
// to do, the move ends in error with the preemption for "Query Error.".
void F_CutFollow(GIMCAR_Record* r) {
    if (r->cut == 0) return;
    if (CRG_CarriageIsBusy() == 0) {
        VBS_Printf(GIM_EXPERT, "GIMCAR: Preempted move ended, carriage at rest\n");
        r->cut = 0;
        NU_Control_Timer(&F_FollowTimer, NU_DISABLE_TIMER);
        GIM_ErrorRecordSet(&r->error, CRG_ERR_PREEMPTED);
        F_MetaSet(r, GIM_META_READY);
        F_ZedaSet(r, Z_ERROR);
        return;
    }
    s32 position = 0, velocity = 0;
    u32 zeda = Z_INITIALIZING;
    if (CRG_CarriagePositionGet(&position) == 0 && CRG_VelocityGet(&velocity) == 0 && velocity != 0)
        zeda = velocity < 0 ? Z_MOVINGHOME : Z_MOVINGAWAY;
    F_ZedaSet(r, zeda);
}

void F_Status(WMD_CommandHandle handle, GIMCAR_Record* r, u32) {
    if (r->cut == 0 && (r->zeda == Z_MOVINGHOME || r->zeda == Z_MOVINGAWAY)) F_DirectionUpdate(r);
    u8 out[6];
    GIMCAR_StatusFill(out);
    GIM_Answer(handle, out, 6);
}

void F_Received(WMD_CommandHandle, GIMCAR_Record* r, u32) { F_DirectionUpdate(r); }

void F_Complete(WMD_CommandHandle, GIMCAR_Record* r, u32) {
    F_MetaSet(r, GIM_META_COMPLETE);
    F_ZedaSet(r, Z_COMPLETE);
}

void F_Error(WMD_CommandHandle, GIMCAR_Record* r, u32 event) {
    VBS_Printf(GIM_EXPERT, "GIMCAR: Error State entered (Meta=%s, Event=%d)\n", GIMCAR_MetaName(r->meta),
               static_cast<s32>(event));
    F_MetaSet(r, GIM_META_READY);
    F_ZedaSet(r, Z_ERROR);
}

void F_CarAct_Stop(WMD_CommandHandle handle, GIMCAR_Record* r, u32) {
    VBS_Printf(GIM_EXPERT, "F_CarAct_Stop()\n");
    F_MetaSet(r, GIM_META_BUSY);
    F_ZedaSet(r, Z_INITIALIZING);
    const u16 status = CRG_CarriageStop(nullptr, F_CarriageMoveCallback);
    if (status != 0) {
        F_Refuse(r, handle, status);
        return;
    }
    WMD_ResponseSend(handle, nullptr, 0);
}

typedef void (*F_Routine)(WMD_CommandHandle, GIMCAR_Record*, u32);
const F_Routine F_Table[3][9] = {
    {F_MoveStart, F_Home, F_Away, F_End, F_Status, F_Error, F_Error, F_Error, F_CarAct_Stop},
    {F_Busy, F_Busy, F_Busy, F_Busy, F_Status, F_Complete, F_Received, F_Error, F_CarAct_Stop},
    {F_Busy, F_Busy, F_Busy, F_End, F_Status, F_Error, F_Error, F_Error, F_CarAct_Stop},
};

// Carriage commands that move need a flushed device, no lockout and no
// holder of the carriage (a plot-controller sequence, a load or unload, a
// suspended image job): a move of ours would cut the holder's own, whose
// step would then never hear its end. A home search (a flush's runs under
// its init sequence) refuses the move itself, with 43313, as it always has.
bool F_MoveAllowed(WMD_CommandHandle handle) {
    if (GIM_LockedOut(handle)) return false;
    if (GIMCTPCORE_FlushRequiredGet()) {
        WMD_ErrorResponseSend(handle, GIM_ERR_FLUSH_REQUIRED);
        return false;
    }
    return CRG_HomeSearchRunning() != 0 || !GIM_Held(handle, "carriage", PRD_HOLD_CARRIAGE);
}

void F_StatusQuery(WMD_CommandHandle handle) { GIMCAR_EventProcess(&GIMCAR, EV_STATUS, handle); }

u16 F_ErrorGet(u16* code, ERR_ParamBlock* block) {
    *code = GIMCAR.error.base;
    *block = GIMCAR.error.block;
    return 0;
}

}  // namespace

// ---- Error records (shared by the remote-control machines) ---------------------------

void GIM_ErrorRecordClear(GIM_ErrorRecord* record) {
    record->code = 0;
    record->base = 0;
    std::memset(&record->block, 0, sizeof record->block);
}

void GIM_ErrorRecordSet(GIM_ErrorRecord* record, u16 code) {
    GIM_ErrorRecordClear(record);
    record->code = code;
    record->base = code;
    ERR_ParamErrorResolve(&record->base, &record->block);
}

void GIM_ErrorRecordStore(GIM_ErrorRecord* record, const MSG_Message* message) {
    GIM_ErrorRecordClear(record);
    u16 code = 0;
    MSG_StateCodeGet(message, &code);
    record->code = code;
    record->base = code;
    MSG_ErrorParamsCopy(message, &record->block);
    ERR_ParamErrorResolve(&record->base, nullptr);
}

// ---- Carriage ------------------------------------------------------------------------------

const char* GIMCAR_ZedaName(u32 state) {
    static const char* const names[] = {"UNDEFINED", "READY",   "MOVINGHOME",   "MOVINGAWAY", "INVALID",
                                        "ERROR",     "PARKED",  "INITIALIZING", "COMPLETE"};
    return state < 9 ? names[state] : "*Invalid*";
}

const char* GIMCAR_MetaName(u32 state) {
    static const char* const names[] = {"META_READY", "META_BUSY", "META_COMPLETE"};
    return state < 3 ? names[state] : "*Invalid*";
}

void GIMCAR_Reset(void) {
    GIMCAR.zeda = Z_READY;
    GIMCAR.target = GIMCAR.current = GIMCAR.start = 0;
    GIMCAR.percent = 0;
    GIMCAR.meta = GIM_META_READY;
    GIMCAR.cut = 0;
    NU_Control_Timer(&F_FollowTimer, NU_DISABLE_TIMER);
}

void GIMCAR_Initialize(void) {
    ERR_NUC_NOFAIL(NU_Create_Timer(&F_FollowTimer, "GIMCARTM", F_FollowTimerExpired, 0, 20, 20, NU_DISABLE_TIMER),
                   "GIMCAR");
    GIMCAR_Reset();
    GIM_ErrorRecordClear(&GIMCAR.error);
    GIM_StatusDataHandlerRegister(WMD_STATUS_CARRIAGE, F_StatusQuery);
    GIM_ErrorRecordHandlerRegister(WMD_STATUS_CARRIAGE, F_ErrorGet);
}

void GIMCAR_ProgressUpdate(void) {
    s32 position = 0;
    const u16 status = CRG_CarriagePositionGet(&position);
    if (status != 0) {
        VBS_Printf(GIM_EXPERT, "Could not obtain carriage position: %u!!!\n", static_cast<u32>(status));
        GIMCAR.current = 0;
        GIMCAR.percent = 100;
        return;
    }
    GIMCAR.current = position;
    GIMCAR.percent = GIMCAR_PercentGet(GIMCAR.start, GIMCAR.target, position);
}

u32 GIMCAR_PercentGet(s32 start, s32 target, s32 current) {
    const s64 span = target > start ? static_cast<s64>(target) - start : static_cast<s64>(start) - target;
    if (span == 0) return 100;
    const s64 done = current > start ? static_cast<s64>(current) - start : static_cast<s64>(start) - current;
    // Rounded to the nearest percent with half the span: a move that has not
    // started is at 0. A fixed half of 1000 um would round only a 1 mm move;
    // a move of 5 um or less would read 100 % before it starts.
    const s64 percent = (100 * done + span / 2) / span;
    return static_cast<u32>(percent > 100 ? 100 : percent);
}

void GIMCAR_StatusFill(u8 out[6]) {
    GIMCAR_ProgressUpdate();
    out[0] = static_cast<u8>(GIMCAR.zeda);
    out[1] = static_cast<u8>(GIMCAR.percent > 100 ? 100 : GIMCAR.percent);
    GIM_Big32(out + 2, static_cast<u32>(GIMCAR.current));
}

void GIMCAR_EventProcess(GIMCAR_Record* record, u32 event, WMD_CommandHandle handle) {
    if (record->meta > GIM_META_COMPLETE || event > EV_STOP) return;
    // The workstation's commands and queries see the carriage as it is now.
    if (event <= EV_STATUS) F_CutFollow(record);
    F_Table[record->meta][event](handle, record, event);
}

void F_CarriageMoveCallback(MSG_Message* reply, void*) {
    u16 kind = 0, code = 0;
    MSG_TypeGet(reply, &kind);
    MSG_StateCodeGet(reply, &code);
    u32 event = EV_STOP + 1;
    bool cut = false;
    if (kind == MSG_KIND_STATE) {
        if (code == 0) {
            VBS_Printf(GIM_EXPERT, "Carriage Callback: RECEIVED\n");
            event = EV_RECEIVED;
        } else if (code == 1) {
            VBS_Printf(GIM_EXPERT, "Carriage Callback: COMPLETE\n");
            event = EV_COMPLETE;
        } else {
            VBS_Printf(GIM_EXPERT, "Invalid response code in F_CarriageMoveCallback() (%u)\n", static_cast<u32>(code));
            event = EV_ERROR;
        }
    } else if (kind == MSG_KIND_ERROR) {
        if (code == CRG_ERR_PREEMPTED) {
            VBS_Printf(GIM_EXPERT, "Carriage Command preempted!!!!\n");
            // Only a move of ours under way can be cut; an old reply changes nothing.
            cut = GIMCAR.meta == GIM_META_BUSY;
        } else {
            VBS_Printf(GIM_EXPERT, "Carriage Callback: ERROR\n");
            GIM_ErrorRecordStore(&GIMCAR.error, reply);
            if (GIMCAR.error.base == 0)
                VBS_Printf(GIM_EXPERT, "CRG reported no error.\n");
            else
                ERR_ErrorMonitorPrint(GIMCAR.error.code, "GIMCAR");
            event = EV_ERROR;
        }
    } else {
        VBS_Printf(GIM_EXPERT, "Unsupported Message Type in F_CarriageMoveCallback() (%u)\n", static_cast<u32>(kind));
        event = EV_ERROR;
    }
    MSG_Release(reply);
    if (event <= EV_STOP) GIMCAR_EventProcess(&GIMCAR, event, GIM_NO_HANDLE);
    if (cut) {
        GIMCAR.cut = 1;
        F_CutFollow(&GIMCAR);
        if (GIMCAR.cut != 0) NU_Control_Timer(&F_FollowTimer, NU_ENABLE_TIMER);
    }
}

void GIMCAR_CutFollowTick(void) {
    if (GIMCAR.cut == 0) {
        NU_Control_Timer(&F_FollowTimer, NU_DISABLE_TIMER);
        return;
    }
    F_CutFollow(&GIMCAR);
}

void GIMCAR_CB_Move(WMD_CommandHandle handle) {
    if (F_MoveAllowed(handle)) GIMCAR_EventProcess(&GIMCAR, EV_MOVE, handle);
}

void GIMCAR_CB_Home(WMD_CommandHandle handle) {
    if (F_MoveAllowed(handle)) GIMCAR_EventProcess(&GIMCAR, EV_HOME, handle);
}

void GIMCAR_CB_Away(WMD_CommandHandle handle) {
    if (F_MoveAllowed(handle)) GIMCAR_EventProcess(&GIMCAR, EV_AWAY, handle);
}

void GIMCAR_CB_MoveEnd(WMD_CommandHandle handle) { GIMCAR_EventProcess(&GIMCAR, EV_END, handle); }
