// The workstation's remote control of the drum: a state machine that hands
// drum commands to the drum servo and reports each change of its state as
// unsolicited status 5. "Drum Init" is two servo steps: the servo's own
// initialisation, then a move to 0.
#include <cstring>

#include "Job/GIM/GIMPRIV.h"
#include "Machine/DRS/DRS.h"
#include "Prd/PRD.h"

// The one record that drum commands, servo replies and status queries share. Its state picks the
// row of F_Table, command names the servo step under way, against which F_DrsCallback checks
// replies, and error is what F_ErrorGet hands out. Helpers mostly take the record by pointer, but
// F_StatusFill and F_DrsCallback read this global directly, so the code does not work with a
// second record.
GIMDRUM_Record GIMDRUM;

namespace {

// The values are the column numbers of F_Table: a new event needs a column in each row, and the
// last event is the upper bound that GIMDRUM_EventProcess checks.
enum : u32 {
    EV_INIT,
    EV_SPIN,
    EV_MOVE,
    EV_STOP,
    EV_IDLE,
    EV_END,
    EV_STATUS,
    EV_COMPLETE,
    EV_ERROR,
    EV_POSITION_STATUS,
    EV_TORQUE,
};

// The numbers go to the servo as tags and come back with its replies.
enum : u8 { CMD_NONE, CMD_INIT, CMD_SPIN, CMD_MOVE, CMD_IDLE, CMD_STOP, CMD_TORQUE };

// The number itself travels in the pointer. Nothing is pointed to, so a tag must not be
// dereferenced and needs no freeing.
void* F_Tag(u8 command) { return reinterpret_cast<void*>(static_cast<UNSIGNED>(command)); }

// Builds code, velocity and position in five bytes. The servo works in mrpm and mdeg, the status
// in tenths of rpm and hundredths of a degree: 150000 mrpm goes out as 1500 and 90000 mdeg as
// 9000. A backward speed is sent as two's complement, so -150000 mrpm becomes 64036.
bool F_StatusFill(u8 out[5], const DRS_Status& s) {
    out[0] = GIMDRUM_StatusCode(GIMDRUM.state);
    GIM_Big16(out + 1, static_cast<u16>(s.velocity / 100));
    GIM_Big16(out + 3, static_cast<u16>(s.position / 10));
    return true;
}

void F_StateSet(GIMDRUM_Record* r, u32 state) {
    // Asking for the state already held must not repeat status 5.
    if (r->state == state) return;
    VBS_Printf(GIM_EXPERT, "Changing Drum ZEDA state: %s to %s\n", GIMDRUM_StateName(r->state),
               GIMDRUM_StateName(state));
    // Stored before the status is built, because F_StatusFill takes the code from the record. If
    // the servo status or the buffer cannot be had, the new state still stands and goes
    // unreported.
    r->state = state;
    DRS_Status s{};
    if (DRS_DrumStatusGet(&s) != 0) return;
    void* buffer = nullptr;
    if (RIF_MsgMAlloc(&buffer) != 0 || buffer == nullptr) return;
    F_StatusFill(static_cast<u8*>(buffer), s);
    WMD_UnsolicitedStatusSend(WMD_STATUS_DRUM, buffer, 5);
}

// Big-endian. The bytes are joined as unsigned, so a top byte of 0x80 or more does not overflow a
// signed shift.
s32 F_Signed32(const u8* p) {
    return static_cast<s32>(static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 |
                            p[3]);
}
s16 F_Signed16(const u8* p) { return static_cast<s16>(GIM_Read16(p)); }

// The payload of a drum command, at least `need` bytes; else answered.
bool F_PayloadGet(WMD_CommandHandle handle, u16 need, const u8** p, u16* length) {
    // A longer payload passes, which is how F_Move can accept an optional seventh byte.
    if (!GIM_Payload(handle, p, length) || *length < need) {
        WMD_ErrorResponseSend(handle, RIF_ERR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// Common end of the commands that start a motion. The caller has already made the servo call and
// passes its result: a refusal leaves the state alone and becomes the error response, an
// acceptance sets busy, with its status 5, before the empty response goes out.
void F_Started(GIMDRUM_Record* r, WMD_CommandHandle handle, u8 command, u16 status) {
    if (status != 0) {
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    r->command = command;
    F_StateSet(r, GIM_META_BUSY);
    WMD_ResponseSend(handle, nullptr, 0);
}

void F_Init(WMD_CommandHandle handle, GIMDRUM_Record* r) {
    VBS_Printf(GIM_EXPERT, "GIMDRUM: Calling DRS Init (%d)\n", static_cast<s32>(CMD_INIT));
    // The command is known before the servo can answer.
    const u8 before = r->command;
    // F_DrsCallback knows the end of the first step by this value. Set after the call, a quick
    // reply would pass for the end of the whole init and the move to 0 would be skipped.
    r->command = CMD_INIT;
    const u16 status = DRS_DrumInit(F_Tag(CMD_INIT), F_DrsCallback);
    // Left at CMD_INIT after a refusal, the record would make a later completion start the move to
    // 0.
    if (status != 0) r->command = before;
    F_Started(r, handle, CMD_INIT, status);
}

void F_Spin(WMD_CommandHandle handle, GIMDRUM_Record* r) {
    const u8* p = nullptr;
    u16 length = 0;
    if (!F_PayloadGet(handle, 2, &p, &length)) return;
    // Tenths of rpm to mrpm: 1500 becomes 150000. Even -32768 gives -3276800, well inside 32 bits.
    const s32 velocity = static_cast<s32>(F_Signed16(p)) * 100;
    VBS_Printf(GIM_EXPERT, "GIMDRUM: Calling DRS Drum Spin (%d). Velocity = %ld\n", static_cast<s32>(CMD_SPIN), velocity);
    F_Started(r, handle, CMD_SPIN, DRS_DrumSpin(F_Tag(CMD_SPIN), F_DrsCallback, velocity));
}

// The payload holds the position in four bytes, the velocity in two and, if present, a flag byte.
void F_Move(WMD_CommandHandle handle, GIMDRUM_Record* r) {
    const u8* p = nullptr;
    u16 length = 0;
    if (!F_PayloadGet(handle, 6, &p, &length)) return;
    // Hundredths of a degree to mdeg: 9000 becomes 90000. The product is formed in 64 bits because
    // a signed 32-bit one could overflow.
    const s32 position = static_cast<s32>(static_cast<s64>(F_Signed32(p)) * 10);
    const s32 velocity = static_cast<s32>(F_Signed16(p + 4)) * 100;
    // A six-byte payload leaves the flag at 0.
    const u8 shortest = length >= 7 ? static_cast<u8>(p[6] & 1) : 0;
    VBS_Printf(GIM_EXPERT, "GIMDRUM: Calling DRS Drum Move (%d). Pos=%ld, Vel=%ld, Shortest=%d\n",
               static_cast<s32>(CMD_MOVE), position, velocity, static_cast<s32>(shortest));
    F_Started(r, handle, CMD_MOVE, DRS_DrumMove(F_Tag(CMD_MOVE), F_DrsCallback, position, velocity, shortest));
}

void F_Torque(WMD_CommandHandle handle, GIMDRUM_Record* r) {
    const u8* p = nullptr;
    u16 length = 0;
    if (!F_PayloadGet(handle, 4, &p, &length)) return;
    // Handed to the servo unscaled, unlike speeds and positions.
    const s32 value = F_Signed32(p);
    VBS_Printf(GIM_EXPERT, "GIMDRUM: Calling DRS Drum Torque (%d). Torque = %ld\n", static_cast<s32>(CMD_TORQUE), value);
    F_Started(r, handle, CMD_TORQUE, DRS_DrumTorque(F_Tag(CMD_TORQUE), F_DrsCallback, value));
}

// Unlike F_Started, this sets busy and the command before calling the servo. Once command holds
// the stop or idle, the preempted error of the motion being cut carries an older tag, and
// F_DrsCallback drops it instead of turning the stop into an error.
void F_StopOrIdle(WMD_CommandHandle handle, GIMDRUM_Record* r, u8 command) {
    F_StateSet(r, GIM_META_BUSY);
    r->command = command;
    const u16 status = command == CMD_STOP ? DRS_DrumStop(F_Tag(CMD_STOP), F_DrsCallback)
                                           : DRS_DrumIdle(F_Tag(CMD_IDLE), F_DrsCallback);
    if (status != 0) {
        WMD_ErrorResponseSend(handle, status);
        // Busy was entered in advance, so a refusal has to take the state out of it again.
        F_StateSet(r, GIM_META_READY);
        return;
    }
    WMD_ResponseSend(handle, nullptr, 0);
}

void F_Stop(WMD_CommandHandle handle, GIMDRUM_Record* r) {
    VBS_Printf(GIM_EXPERT, "GIMDRUM: Calling DRS_DrumStop (%d)\n", static_cast<s32>(CMD_STOP));
    F_StopOrIdle(handle, r, CMD_STOP);
}

void F_Idle(WMD_CommandHandle handle, GIMDRUM_Record* r) {
    VBS_Printf(GIM_EXPERT, "GIMDRUM: Calling DRS_DrumIdle (%d)\n", static_cast<s32>(CMD_IDLE));
    F_StopOrIdle(handle, r, CMD_IDLE);
}

// Refuses a command the current state does not accept; the state and a running motion are left as
// they are.
void F_Nak(WMD_CommandHandle handle, GIMDRUM_Record*) {
    VBS_Printf(GIM_EXPERT, "GIMDRUM: NAK\n");
    WMD_ErrorResponseSend(handle, GIM_ERR_UNEXPECTED_COMMAND);
}

// Answers with the same five bytes as the unsolicited status.
void F_Status(WMD_CommandHandle handle, GIMDRUM_Record*) {
    DRS_Status s{};
    const u16 status = DRS_DrumStatusGet(&s);
    if (status != 0) {
        VBS_Printf(GIM_EXPERT, "ERROR: FAILED TO OBTAIN DRUM STATUS! Code = %.4u\n", static_cast<u32>(status));
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    u8 out[5];
    F_StatusFill(out, s);
    GIM_Answer(handle, out, 5);
}

// Answers code, velocity, 32-bit position and idle flag in eight bytes. GIMDRUM_PositionGet reads
// the servo status a second time, so on a turning drum velocity and position belong to slightly
// different moments.
void F_PositionStatus(WMD_CommandHandle handle, GIMDRUM_Record*) {
    DRS_Status s{};
    u16 status = DRS_DrumStatusGet(&s);
    if (status != 0) {
        VBS_Printf(GIM_EXPERT, "ERROR: FAILED TO OBTAIN DRUM STATUS! Code = %.4u\n", static_cast<u32>(status));
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    s32 position = 0;
    status = GIMDRUM_PositionGet(&position);
    if (status != 0) {
        VBS_Printf(GIM_EXPERT, "ERROR: FAILED TO OBTAIN DRUM POSITION! Code = %.4u\n", static_cast<u32>(status));
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    u8 out[8];
    out[0] = GIMDRUM_StatusCode(GIMDRUM.state);
    GIM_Big16(out + 1, static_cast<u16>(s.velocity / 100));
    GIM_Big32(out + 3, static_cast<u32>(position));
    out[7] = s.idle != 0 ? 1 : 0;
    GIM_Answer(handle, out, 8);
}

// Takes a completion that arrives while the state is not busy, for example after a flush reset has
// made it ready. There is no command to answer.
void F_Ignore(WMD_CommandHandle, GIMDRUM_Record* r) {
    VBS_Printf(GIM_EXPERT, "GIMDRUM: Ignore: Current State: %s\n", GIMDRUM_StateName(r->state));
}

// Errors come in without a command handle, so the workstation learns of them through the status 5
// that F_StateSet sends.
void F_Error(WMD_CommandHandle, GIMDRUM_Record* r) {
    VBS_Printf(GIM_EXPERT, "GIMDRUM: Error State Entered!!!\n");
    F_StateSet(r, GIM_META_ERROR);
}

// The workstation's acknowledgement of a completed or failed command. Until it comes, the complete
// state refuses init, spin, move, idle and torque.
void F_A_End(WMD_CommandHandle handle, GIMDRUM_Record* r) {
    VBS_Printf(GIM_DEBUG, "GIMDRUM: F_A_End\n");
    F_StateSet(r, GIM_META_READY);
    r->command = CMD_NONE;
    GIM_ErrorRecordClear(&r->error);
    WMD_ResponseSend(handle, nullptr, 0);
}

void F_A_Complete(WMD_CommandHandle, GIMDRUM_Record* r) {
    VBS_Printf(GIM_DEBUG, "GIMDRUM: F_A_Complete\n");
    DRS_Status s{};
    const u16 status = DRS_DrumStatusGet(&s);
    if (status != 0) {
        VBS_Printf(GIM_EXPERT, "Warning: Drum Status failed:\n");
        ERR_ErrorMonitorPrint(status, "GIMDRUM");
        // The motion has ended although the status read failed, so the state still becomes
        // complete and the workstation can end the command. The failed read is sent as an error of
        // its own.
        F_StateSet(r, GIM_META_COMPLETE);
        const char* text = nullptr;
        ERR_ErrorClass err_class = ERR_CLASS_RECOVERABLE;
        ERR_DescriptionLookup(status, &text, &err_class);
        WMD_UnsolicitedErrorSend(status, err_class, nullptr);
        return;
    }
    VBS_Printf(GIM_EXPERT, "GIMDRUM: Command Complete\n");
    if (r->command == CMD_SPIN && s.velocity != 0) {
        // Notes a completed spin for GIMDRUM_Turning, together with the DRS_CommandsTaken value of
        // this moment, which dates the note.
        r->spun = 1;
        r->spun_taken = DRS_CommandsTaken();
    }
    F_StateSet(r, GIM_META_COMPLETE);
}

typedef void (*F_Routine)(WMD_CommandHandle, GIMDRUM_Record*);
// Rows are the states ready, busy, complete and error; columns are the events. Stop, both queries
// and errors are handled in each state, while spin, move, idle and torque need ready. Init is also
// taken in error, so a failed drum can be initialised again without a command end first.
const F_Routine F_Table[4][11] = {
    {F_Init, F_Spin, F_Move, F_Stop, F_Idle, F_Nak, F_Status, F_Ignore, F_Error, F_PositionStatus, F_Torque},
    {F_Nak, F_Nak, F_Nak, F_Stop, F_Nak, F_Nak, F_Status, F_A_Complete, F_Error, F_PositionStatus, F_Nak},
    {F_Nak, F_Nak, F_Nak, F_Stop, F_Nak, F_A_End, F_Status, F_Ignore, F_Error, F_PositionStatus, F_Nak},
    {F_Init, F_Nak, F_Nak, F_Stop, F_Nak, F_A_End, F_Status, F_Ignore, F_Error, F_PositionStatus, F_Nak},
};

void F_StatusQuery(WMD_CommandHandle handle) { GIMDRUM_EventProcess(&GIMDRUM, EV_STATUS, handle); }
void F_PositionQuery(WMD_CommandHandle handle) { GIMDRUM_EventProcess(&GIMDRUM, EV_POSITION_STATUS, handle); }

u16 F_ErrorGet(u16* code, ERR_ParamBlock* block) {
    *code = GIMDRUM.error.base;
    *block = GIMDRUM.error.block;
    return 0;
}

// The second step of "Drum Init": to 0 at the servo's top speed backwards.
void F_InitMoveStart(void) {
    s32 rpm = 0;
    // The fallback when the maximum cannot be read. A maximum of 300 rpm gives the same -300000
    // mrpm.
    s32 velocity = -300000;
    if (PRD_DrumVelocityMaxGet(&rpm) == 0)
        velocity = -1000 * rpm;
    else
        VBS_Printf(GIM_EXPERT, "GIMDRUM: Unable to find max velocity. Using Vel=%ld mrpm)\n", velocity);
    VBS_Printf(GIM_EXPERT, "GIMDRUM: Calling DRS Drum Move (%ld mdeg) for init. (Vel=%ld mrpm)\n",
               static_cast<s32>(0), velocity);
    // From here the init counts as a move. Its completion then becomes EV_COMPLETE instead of
    // starting this step again, and the preempted check compares with the tag the move carries.
    // The state stays busy across both steps.
    GIMDRUM.command = CMD_MOVE;
    const u16 status = DRS_DrumMove(F_Tag(CMD_MOVE), F_DrsCallback, 0, velocity, 0);
    if (status != 0) {
        GIM_ErrorRecordSet(&GIMDRUM.error, status);
        GIMDRUM_EventProcess(&GIMDRUM, EV_ERROR, GIM_NO_HANDLE);
    }
}

}  // namespace

const char* GIMDRUM_StateName(u32 state) {
    static const char* const names[] = {"META_READY", "META_BUSY", "META_COMPLETE", "META_ERROR"};
    return state < 4 ? names[state] : "*Invalid*";
}

// The codes sent in the status byte, which are not the state numbers: 4 is not used, and 0 stands
// for a state out of range.
u8 GIMDRUM_StatusCode(u32 state) {
    switch (state) {
    case GIM_META_READY: return 1;
    case GIM_META_BUSY: return 2;
    case GIM_META_COMPLETE: return 3;
    case GIM_META_ERROR: return 5;
    default: return 0;
    }
}

const char* GIMDRUM_StatusCodeName(u8 code) {
    switch (code) {
    case 1: return "RIF_STATUSTYPE_DRUM_READY";
    case 2: return "RIF_STATUSTYPE_DRUM_BUSY";
    case 3: return "RIF_STATUSTYPE_DRUM_COMPLETE";
    case 5: return "RIF_STATUSTYPE_DRUM_ERROR";
    default: return "RIF_STATUSTYPE_DRUM_UNDEFINED";
    }
}

u16 GIMDRUM_Reset(void) {
    // Set directly and not through F_StateSet, so a flush sends no status 5 for this change.
    GIMDRUM.state = GIM_META_READY;
    // The flush's init stops the drum: the workstation's spin is over.
    GIMDRUM.spun = 0;
    return 0;
}

// True while the workstation's own spin still turns the drum: a spin completed, DRS_CommandsTaken
// has not changed since, and the servo reports spinning. A changed value means the motion may
// belong to someone else.
bool GIMDRUM_Turning(void) {
    return GIMDRUM.spun != 0 && DRS_CommandsTaken() == GIMDRUM.spun_taken && DRS_DrumIsSpinning() != 0;
}

void GIMDRUM_Initialize(void) {
    GIMDRUM_Reset();
    GIMDRUM.command = CMD_NONE;
    GIM_ErrorRecordClear(&GIMDRUM.error);
    GIM_StatusDataHandlerRegister(WMD_STATUS_DRUM, F_StatusQuery);
    GIM_StatusDataHandlerRegister(262, F_PositionQuery);
    GIM_ErrorRecordHandlerRegister(WMD_STATUS_DRUM, F_ErrorGet);
    GIM_FlushResetRegister(GIMDRUM_Reset);
}

void GIMDRUM_ErrorForce(void) {
    GIM_ErrorRecordClear(&GIMDRUM.error);
    GIMDRUM.error.code = GIM_ERR_INTERNAL;
    GIMDRUM.error.base = GIM_ERR_INTERNAL;
    GIMDRUM_EventProcess(&GIMDRUM, EV_ERROR, GIM_NO_HANDLE);
}

// On failure *position is left untouched.
u16 GIMDRUM_PositionGet(s32* position) {
    DRS_Status s{};
    const u16 status = DRS_DrumStatusGet(&s);
    if (status != 0) return status;
    *position = GIMDRUM_PositionFromStatus(s);
    return 0;
}

// Gives the position in hundredths of a degree over two turns. An odd number of turns since the
// reference takes off one turn, 36000; a position of exactly 0 counts one turn further, on both
// sides. With nonzero reference position, 90000 mdeg at count 5 and reference 4 gives 9000 - 36000
// = -27000, and at count 6 it gives 9000.
s32 GIMDRUM_PositionFromStatus(const DRS_Status& s) {
    const s32 turns = s.rotation_count + (s.position == 0 ? 1 : 0);
    const s32 reference = s.rotation_reference + (s.position_reference == 0 ? 1 : 0);
    // The unsigned conversion keeps the lowest bit, so a negative difference such as -3 counts as
    // odd too.
    const u32 parity = static_cast<u32>(turns - reference) & 1u;
    return s.position / 10 - (parity != 0 ? 36000 : 0);
}

void GIMDRUM_EventProcess(GIMDRUM_Record* record, u32 event, WMD_CommandHandle handle) {
    // F_Table is indexed without a further check. An event dropped here leaves its handle
    // unanswered.
    if (record->state > GIM_META_ERROR || event > EV_TORQUE) return;
    F_Table[record->state][event](handle, record);
}

// Turns a servo reply into an event and releases the reply on each way out. The first completion
// of an init starts the second step, other completions raise EV_COMPLETE, and what is left raises
// EV_ERROR unless it is a preempted reply that the busy command does not own.
void F_DrsCallback(MSG_Message* reply, void* tag) {
    u16 kind = 0, code = 0;
    MSG_TypeGet(reply, &kind);
    MSG_StateCodeGet(reply, &code);
    if (kind == MSG_KIND_STATE && code == 1 && GIMDRUM.command == CMD_INIT) {
        MSG_Release(reply);
        F_InitMoveStart();
        return;
    }
    u32 event = EV_ERROR;
    if (kind == MSG_KIND_STATE && code == 1) {
        VBS_Printf(GIM_EXPERT, "GIMDRUM: DRS Command Complete (%u)\n",
                   static_cast<u32>(reinterpret_cast<UNSIGNED>(tag)));
        event = EV_COMPLETE;
    } else if (kind == MSG_KIND_STATE) {
        VBS_Printf(GIM_EXPERT, "%s unrecognized Drum state message type\n", "Error");
        GIM_ErrorRecordClear(&GIMDRUM.error);
        GIMDRUM.error.code = GIMDRUM.error.base = GIM_ERR_INTERNAL;
        VBS_Printf(GIM_EXPERT, "GIMDRUM: Unknown State Message (%u) Code=%u\n",
                   static_cast<u32>(reinterpret_cast<UNSIGNED>(tag)), static_cast<u32>(code));
    } else if (kind == MSG_KIND_ERROR) {
        // The workstation's own "Drum Stop" cuts its running command short,
        // and the stop's completion is what it hears. Cut by any other road
        // (the stop the console's `abort`, a flyoff or the workstation's
        // watchdog sends), the command ends with the drum's 37706, told in
        // status 5: left busy it would hold the drum, refusing every other
        // road, for a motion that ended.
        if (code == DRS_ERR_PREEMPTED &&
            (GIMDRUM.state != GIM_META_BUSY || tag != F_Tag(GIMDRUM.command))) {
            // A spin cut by "Drum Stop" ends here: command is already 5 while the reply brings tag
            // 2. Cut by the console's abort, command is still 2, the tags match and the error is
            // reported.
            MSG_Release(reply);
            return;
        }
        VBS_Printf(GIM_EXPERT, "GIMDRUM: DRS Reported Error (%u)\n", static_cast<u32>(code));
        // Has to come before the release below, since it reads the reply.
        GIM_ErrorRecordStore(&GIMDRUM.error, reply);
        ERR_ErrorMonitorPrint(GIMDRUM.error.code, "GIMDRUM");
    } else {
        VBS_Printf(GIM_EXPERT, "GIMDRUM: Unknown DRS message type (%u)\n", static_cast<u32>(kind));
        VBS_Printf(GIM_EXPERT, "%s unrecognized message type\n", "Error");
    }
    MSG_Release(reply);
    GIMDRUM_EventProcess(&GIMDRUM, event, GIM_NO_HANDLE);
}

// Unlike move and spin, init does not ask whether a flush is required.
void GIMDRUM_CB_Init(WMD_CommandHandle handle) {
    if (GIM_LockedOut(handle)) return;
    if (GIM_Held(handle, "drum", PRD_HOLD_DRUM)) return;
    VBS_Printf(GIM_EXPERT, "GIMDRUM: Drum Init Start\n");
    GIMDRUM_EventProcess(&GIMDRUM, EV_INIT, handle);
}

void GIMDRUM_CB_Move(WMD_CommandHandle handle) {
    if (GIM_LockedOut(handle)) return;
    if (GIMCTPCORE_FlushRequiredGet()) {
        VBS_Printf(GIM_EXPERT, "GIMDRUM: Drum Move Start rejected -- Flush Required\n");
        WMD_ErrorResponseSend(handle, GIM_ERR_FLUSH_REQUIRED);
        return;
    }
    if (GIM_Held(handle, "drum", PRD_HOLD_DRUM)) return;
    VBS_Printf(GIM_EXPERT, "GIMDRUM: Drum Move Start\n");
    GIMDRUM_EventProcess(&GIMDRUM, EV_MOVE, handle);
}

void GIMDRUM_CB_Spin(WMD_CommandHandle handle) {
    if (GIM_LockedOut(handle)) return;
    if (GIMCTPCORE_FlushRequiredGet()) {
        VBS_Printf(GIM_EXPERT, "GIMDRUM: Drum Spin Start rejected -- Flush Required\n");
        WMD_ErrorResponseSend(handle, GIM_ERR_FLUSH_REQUIRED);
        return;
    }
    if (GIM_Held(handle, "drum", PRD_HOLD_DRUM)) return;
    VBS_Printf(GIM_EXPERT, "GIMDRUM: Drum Spin Start\n");
    GIMDRUM_EventProcess(&GIMDRUM, EV_SPIN, handle);
}

// There is no lockout check here, so a lockout does not keep the workstation from stopping the
// drum.
void GIMDRUM_CB_Stop(WMD_CommandHandle handle) {
    if (GIM_Held(handle, "drum", PRD_HOLD_DRUM)) return;
    VBS_Printf(GIM_EXPERT, "GIMDRUM: Drum Stop\n");
    GIMDRUM_EventProcess(&GIMDRUM, EV_STOP, handle);
}

void GIMDRUM_CB_Idle(WMD_CommandHandle handle) {
    if (GIM_LockedOut(handle)) return;
    if (GIM_Held(handle, "drum", PRD_HOLD_DRUM)) return;
    VBS_Printf(GIM_EXPERT, "GIMDRUM: Drum Idle Start\n");
    GIMDRUM_EventProcess(&GIMDRUM, EV_IDLE, handle);
}

// Starts no motion, so neither lockout nor hold is asked; the table refuses it in ready and busy.
void GIMDRUM_CB_CmdEnd(WMD_CommandHandle handle) {
    VBS_Printf(GIM_EXPERT, "GIMDRUM: Drum Command End\n");
    GIMDRUM_EventProcess(&GIMDRUM, EV_END, handle);
}
