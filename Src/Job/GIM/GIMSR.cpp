// The SR measure sequence: find the media edge (optionally), position the
// head, ask the head for a reflectance measurement and report the value.
// Its state machine runs in the task GIMSRTSK, driven by events on GIMSRQ;
// the workstation follows it through unsolicited status 269.
#include <cstring>

#include "Core/UTL/UTL.h"
#include "Head/YEH/YEH.h"
#include "Job/GIM/GIMPRIV.h"
#include "Job/MDS/MDS.h"
#include "Plot/MPC/MPCAPI.h"

// Shared by the task, the callbacks and the command handlers. The references declared below are
// other names for its fields, not copies.
GIMSR_Data GIMSR{};

namespace {

constexpr u8 F_HEAD = 1;
constexpr u32 F_POSITION_HEAD_SEQUENCE = 14;

NU_QUEUE F_Queue;
NU_TASK F_Task;
// What the sequence's task posts to itself (a step done at once, a refused
// request's failure) while link frames keep its queue full: held beside
// it, never waited for in the queue only this task empties.
MSG_Held F_Held;
// Null until GIMSR_Initialize has stored the allocated buffer, so the record must not be touched
// before that.
MIC_ImageParams*& F_Record = GIMSR.record;
u8& F_FindEdge = GIMSR.find_edge;
u32& F_Value = GIMSR.value;
u32& F_State = GIMSR.state;
GIM_ErrorRecord& F_Error = GIMSR.error;
// A start posted but not taken by the task yet: the sequence counts as running.
volatile bool F_StartPending = false;

const char* F_StateName(u32 state) {
    static const char* const names[] = {"Ready", "Find Edge", "Position Head", "Focus Cal Reflect", "Complete", "Error"};
    return state < 6 ? names[state] : "Undefined";
}

void F_StateSet(u32 state) {
    if (state != F_State)
        VBS_Printf(GIM_EXPERT, "Changing SR measure state from %lu to %lu\n", F_State, state);
    F_State = state;
}

// Without a buffer the notice is dropped, but GIMSR_StatusQuery still gives the state when asked.
void F_StatusSend(void) {
    void* buffer = nullptr;
    if (RIF_MsgMAlloc(&buffer) != 0 || buffer == nullptr) return;
    u16 length = 0;
    GIMSR_StatusFormat(static_cast<u8*>(buffer), &length);
    WMD_UnsolicitedStatusSend(WMD_STATUS_SR_MEASURE, buffer, length);
}

// A request the plot controller or the head refused never calls back: the
// sequence fails at once rather than wait for ever.
void F_Refused(u16 status, const char* what) {
    VBS_Printf(GIM_EXPERT, "%s refused: %.4u\n", what, static_cast<u32>(status));
    // The error is recorded before the event is posted, so the code is in place when F_ErrorStep
    // tells the workstation.
    GIM_ErrorRecordSet(&F_Error, status);
    GIMSR_EventPost(GIMSR_EV_STEP_FAILED);
}

void F_FindEdgeStep(void) {
    VBS_Printf(GIM_DEBUG, "F_FindEdge\n");
    // A new start can come straight from the complete or error state without F_ResetState, so the
    // old error is cleared here too.
    GIM_ErrorRecordClear(&F_Error);
    F_StateSet(GIMSR_FIND_EDGE);
    if (!F_FindEdge) {
        // Skipping the edge search still goes through the queue: the step reports itself done, and
        // the table moves on to F_PositionHead as it would after a real search.
        GIMSR_EventPost(GIMSR_EV_STEP_DONE);
        return;
    }
    const u16 status = MPC_EdgeTest(F_HEAD, F_Record, 0, F_SrMpcCallback);
    if (status != 0) F_Refused(status, "MPC_EdgeTest");
}

// Starts the head sequence and returns; the end arrives through F_SrMpcCallback, as for the edge
// search.
void F_PositionHead(void) {
    VBS_Printf(GIM_DEBUG, "F_PositionHead\n");
    F_StateSet(GIMSR_POSITION_HEAD);
    const u16 status = MPC_SequenceStart(F_HEAD, F_POSITION_HEAD_SEQUENCE, F_Record, 0, F_SrMpcCallback);
    if (status != 0) F_Refused(status, "MPC_SequenceStart");
}

// The last step that waits for an answer. F_SrHeadCallback stores the measured value and posts the
// event that leads to F_Done.
void F_MeasureSR(void) {
    VBS_Printf(GIM_DEBUG, "F_MeasureSR\n");
    F_StateSet(GIMSR_FOCUS_CAL_REFLECT);
    const u16 status = EHI_FocusCalReflect(nullptr, F_SrHeadCallback);
    if (status != 0) F_Refused(status, "EHI_FocusCalReflect");
}

void F_Done(void) {
    VBS_Printf(GIM_DEBUG, "F_Done\n");
    // The state must change before the status is sent, because GIMSR_StatusFormat adds the value
    // only in the complete state.
    F_StateSet(GIMSR_COMPLETE);
    F_StatusSend();
}

void F_ErrorStep(void) {
    VBS_Printf(GIM_DEBUG, "F_Error\n");
    F_StateSet(GIMSR_ERROR);
    // The status carries the error state but not the code; the workstation can read that with an
    // error query, answered by F_ErrorGet.
    F_StatusSend();
}

void F_ResetState(void) {
    VBS_Printf(GIM_DEBUG, "F_ResetState\n");
    F_StateSet(GIMSR_READY);
    GIM_ErrorRecordClear(&F_Error);
}

void F_Invalid(void) { VBS_Printf(GIM_DEBUG, "F_Invalid\n"); }

typedef void (*F_Routine)(void);
// Rows are the states in the order of F_StateName; columns are start, end, step done and step
// failed. Events that don't fit the state go to F_Invalid, so a late step done in the ready state
// changes nothing.
const F_Routine F_Table[6][4] = {
    {F_FindEdgeStep, F_Invalid, F_Invalid, F_Invalid},
    {F_Invalid, F_Invalid, F_PositionHead, F_ErrorStep},
    {F_Invalid, F_Invalid, F_MeasureSR, F_ErrorStep},
    {F_Invalid, F_Invalid, F_Done, F_ErrorStep},
    {F_FindEdgeStep, F_ResetState, F_Invalid, F_Invalid},
    {F_FindEdgeStep, F_ResetState, F_Invalid, F_Invalid},
};

// Runs one routine per event, so state changes made by the table happen in this task. The routines
// start work and return; waiting happens only in the receive.
void F_TaskEntry(UNSIGNED, VOID*) {
    for (;;) {
        MSG_Message* msg = nullptr;
        const u16 status = MSG_ReceiveOrHeld(&msg, &F_Queue, &F_Held);
        if (status != 0 || msg == nullptr) {
            VBS_Printf(GIM_CUSTOMER, "%s: waiting for message! Error code = %lu\n", "Error", static_cast<u32>(status));
            continue;
        }
        MSG_CmdCode event = 0;
        MSG_CmdCodeGet(msg, &event);
        // The event code is all the message carries, so it can be released before the routine
        // runs.
        MSG_Release(msg);
        if (F_State <= GIMSR_ERROR && event <= GIMSR_EV_STEP_FAILED) {
            const F_Routine routine = F_Table[F_State][event];
            if (routine == nullptr)
                VBS_Printf(GIM_CUSTOMER, "WARNING: NULL function detected in SR state transistion table.\n");
            else
                routine();
        }
        // Cleared only after the routine has moved the state to find edge. Cleared earlier,
        // F_Running would be false for a moment and a second start could overwrite the record in
        // use.
        if (event == GIMSR_EV_START) F_StartPending = false;
    }
}

u16 F_ErrorGet(u16* code, ERR_ParamBlock* block) {
    *code = F_Error.base;
    *block = F_Error.block;
    return 0;
}

void F_Defaults(void) {
    MIC_ImageParamDefaultsSet(F_Record);
    F_FindEdge = 0;
    F_Value = 0;
}

// Complete and error count as not running, so a new measurement can follow without an end command.
bool F_Running(void) { return F_StartPending || (F_State >= GIMSR_FIND_EDGE && F_State <= GIMSR_FOCUS_CAL_REFLECT); }

}  // namespace

// Builds what the task needs before the task itself. A failure on the way is fatal, so later code
// can count on record, semaphore, queue and task.
void GIMSR_Initialize(void) {
    void* record = nullptr;
    if (UTL_BufferFalloc(&record, sizeof(MIC_ImageParams), NU_NO_SUSPEND, 0) != 0 || record == nullptr)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_BOOT, "GIMSR_Initialize -- could not allocate buffer", "GIMSR",
                       __LINE__);
    F_Record = static_cast<MIC_ImageParams*>(record);
    if (NU_Create_Semaphore(&F_Record->Semaphore, "GIMSRS1 ", 1, NU_FIFO) != NU_SUCCESS)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_BOOT, "GIMSR_Initialize -- could not create semaphore", "GIMSR",
                       __LINE__);
    F_Held = {};
    if (MSG_QueueCreate("GIMSRQ  ", 10, &F_Queue) != NU_SUCCESS)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_BOOT, "GIMSR_Initialize -- could not create queue", "GIMSR",
                       __LINE__);
    void* stack = nullptr;
    // The task is created ready to run and may read the queue at once, so the queue and F_Held
    // must be set up by now. The stack size appears twice and the two must agree.
    if (UTL_BufferFalloc(&stack, 2048, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr ||
        NU_Create_Task(&F_Task, "GIMSRTSK", F_TaskEntry, 0, nullptr, stack, 2048, 100, 0, NU_PREEMPT, NU_START) !=
            NU_SUCCESS)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_BOOT, "GIMSR_Initialize -- could not create task", "GIMSR",
                       __LINE__);
    // Defaults need the record's lock, which start-up cannot wait for: every
    // start sets them.
    F_FindEdge = 0;
    F_Value = 0;
    F_State = GIMSR_READY;
    GIM_ErrorRecordClear(&F_Error);
    GIM_StatusDataHandlerRegister(WMD_STATUS_SR_MEASURE, GIMSR_StatusQuery);
    // This registration depends on the type being preset in GIMQUERY's error table, which accepts
    // no new types.
    GIM_ErrorRecordHandlerRegister(WMD_STATUS_SR_MEASURE, F_ErrorGet);
    GIM_FlushResetRegister(GIMSR_Reset);
}

// Puts the sequence back to ready. The record's semaphore is freed first if it is taken, since
// setting the defaults needs that lock.
u16 GIMSR_Reset(void) {
    UNSIGNED count = 1, waiting = 0;
    OPTION suspend = 0;
    NU_TASK* first = nullptr;
    CHAR name[NU_MAX_NAME + 1];
    ERR_NUC_NOFAIL(NU_Semaphore_Information(&F_Record->Semaphore, name, &count, &suspend, &waiting, &first), "GIMSR");
    // The semaphore was created with a count of 1, so 0 means taken. Releasing it only then keeps
    // the count from rising to 2, which would let two holders in.
    if (count == 0) ERR_NUC_NOFAIL(NU_Release_Semaphore(&F_Record->Semaphore), "GIMSR");
    F_Defaults();
    F_State = GIMSR_READY;
    F_StartPending = false;
    return 0;
}

namespace {
// Wraps the event in a message and sends it. When hold is set or the sequence's own task is
// posting, a full queue puts the message in F_Held; other callers use the ordinary send.
u16 F_EventPost(u32 event, bool hold) {
    MSG_Message* msg = nullptr;
    u16 status = MSG_Request(&msg);
    if (status == 0) status = MSG_CmdSetup(msg, static_cast<MSG_CmdCode>(event), 0, 0, 0);
    if (status == 0)
        status = hold || NU_Current_Task_Pointer() == &F_Task ? MSG_SendNoWaitOrHold(msg, &F_Queue, &F_Held)
                                                              : MSG_Send(msg, &F_Queue);
    // A message that could not be sent still belongs to this function and is given back. Once
    // sent, it is released by F_TaskEntry.
    if (status != 0 && msg != nullptr) MSG_Release(msg);
    return status;
}

// A step's end, told from the plot controller's or the head's task: this
// task may be waiting for room in that task's queue (a sequence's start
// behind a full plot queue), so the answer never waits for room here; it is
// held beside the full queue, in its order.
u16 F_AnswerPost(u32 event) { return F_EventPost(event, true); }
}  // namespace

u16 GIMSR_EventPost(u32 event) { return F_EventPost(event, false); }

// Writes two bytes, a zero and the state's code, which is the state plus 1, or 0 for an unknown
// state. In the complete state a length byte and the value as text follow: text of 4 characters
// makes 7 bytes. The buffer needs up to 26, three bytes and 23 characters.
void GIMSR_StatusFormat(u8* buffer, u16* length) {
    VBS_Printf(VBS_SERVICE | GIM_SUBSYSTEM_ID, "SR Measure current state: %s\n", F_StateName(F_State));
    static const u8 codes[] = {1, 2, 3, 4, 5, 6};
    buffer[0] = 0;
    buffer[1] = F_State < 6 ? codes[F_State] : 0;
    *length = 2;
    if (F_State == GIMSR_COMPLETE) {
        char text[24] = {};
        // The y conversion is not one of standard printf, so this has to stay with UTL_Snprintf.
        UTL_Snprintf(text, sizeof text, "%y", F_Value);
        const u8 n = static_cast<u8>(std::strlen(text));
        buffer[2] = n;
        std::memcpy(buffer + 3, text, n);
        *length = static_cast<u16>(n + 3);
    }
}

void GIMSR_StatusQuery(WMD_CommandHandle handle) {
    u8 out[32];
    u16 length = 0;
    GIMSR_StatusFormat(out, &length);
    GIM_Answer(handle, out, length);
}


// Turns the plot controller's message into an event for the task. State code 1 ends a step; other
// state codes and message kinds are only traced, and the sequence keeps waiting.
void F_SrMpcCallback(MSG_Message* message, UNSIGNED) {
    u16 kind = 0, code = 0;
    ERR_NOFAIL(MSG_TypeGet(message, &kind), "GIMSR");
    MSG_StateCodeGet(message, &code);
    u16 status = 0;
    if (kind == MSG_KIND_STATE) {
        VBS_Printf(GIM_EXPERT, "%s: state code = %u\n", "MPC Callback", static_cast<u32>(code));
        if (code == 1)
            status = F_AnswerPost(GIMSR_EV_STEP_DONE);
        else
            VBS_Printf(GIM_EXPERT, "%s: unknown message state value %.4u ignored.\n", "MPC Callback",
                       static_cast<u32>(code));
    } else if (kind == MSG_KIND_ERROR) {
        VBS_Printf(GIM_EXPERT, "MPC callback called with error message\n");
        // The error is taken from the message, so this must come before the message is released,
        // and before the event that makes the task report it.
        GIM_ErrorRecordStore(&F_Error, message);
        ERR_ErrorMonitorPrint(F_Error.code, "MPC Callback");
        status = F_AnswerPost(GIMSR_EV_STEP_FAILED);
    } else {
        VBS_Printf(GIM_EXPERT, "%s: unrecognized message type\n", "MPC Callback");
    }
    ERR_NOFAIL(MSG_Release(message), "GIMSR");
    if (status != 0) {
        VBS_Printf(GIM_EXPERT, "%s: Error %.4u detected\n", "MPC Callback", static_cast<u32>(status));
        // If the step's end could not be posted, a failure is tried instead so that the sequence
        // does not hang. After an error message that very event has just been refused, so it is
        // not repeated.
        if (kind != MSG_KIND_ERROR) F_AnswerPost(GIMSR_EV_STEP_FAILED);
    }
}

void F_SrHeadCallback(u16 status, void*, u16 value) {
    u16 posted = 0;
    if (status != 0) {
        VBS_Printf(GIM_EXPERT, "YEH callback called with error message\n");
        GIM_ErrorRecordSet(&F_Error, status);
        ERR_ErrorMonitorPrint(F_Error.code, "YEH Callback");
        posted = F_AnswerPost(GIMSR_EV_STEP_FAILED);
    } else {
        // Stored before the event is posted: the task may run F_Done at once and format the value.
        F_Value = value;
        posted = F_AnswerPost(GIMSR_EV_STEP_DONE);
    }
    if (posted != 0) VBS_Printf(GIM_EXPERT, "%s: Error %.4u detected\n", "YEH Callback", static_cast<u32>(posted));
}

// Fills the record from the request and the media arguments, then posts the start. The good
// response means only that the start was queued; the result follows as unsolicited status.
void GIMSR_CB_MeasureStart(WMD_CommandHandle handle) {
    // A running sequence keeps its record and its state: the plot
    // controller reads the record while it runs.
    if (F_Running()) {
        WMD_ErrorResponseSend(handle, GIM_ERR_UNEXPECTED_COMMAND);
        return;
    }
    // Options left out of the request keep these defaults, so nothing carries over from the
    // measurement before.
    F_Defaults();
    if (GIM_LockedOut(handle)) return;
    const u8* p = nullptr;
    u16 length = 0;
    if (!GIM_Payload(handle, &p, &length)) {
        WMD_ErrorResponseSend(handle, GIM_ERR_INTERNAL);
        return;
    }
    const u8* options = nullptr;
    const u8* mscan = nullptr;
    const u8* sscan = nullptr;
    // A pointer left null means the tag was not found. The count passed below must match the
    // entries here.
    GIM_TlvQuery queries[] = {{3, &options}, {8, &mscan}, {9, &sscan}};
    GIM_TlvTagsGet(p, length, 3, queries);
    VBS_Printf(GIM_EXPERT, "******************************************************************\n");
    VBS_Printf(GIM_CUSTOMER, "SR Measure Start: Parsing parameters\n");
    u32 v = 0;
    if (options != nullptr && GIM_TlvValueGet(options, &v) == 0) {
        VBS_Printf(GIM_CUSTOMER, "%s: Options         = %.4X\n", "SR Measure", v);
        // Only bit 0 is used: options of 3 ask for the edge search, options of 2 do not.
        if (v & 1u) F_FindEdge = 1;
    }
    if (mscan != nullptr && GIM_TlvValueGet(mscan, &v) == 0) {
        // The value is read as unsigned and taken as signed, so FFFFFF9C is an offset of -100
        // microns.
        F_Record->MscanShift = static_cast<s32>(v);
        VBS_Printf(GIM_CUSTOMER, "%s: Mainscan Offset = %ld microns\n", "SR Measure", static_cast<s32>(v));
    }
    if (sscan != nullptr && GIM_TlvValueGet(sscan, &v) == 0) {
        F_Record->SscanShift = static_cast<s32>(v);
        VBS_Printf(GIM_CUSTOMER, "%s: Subscan Offset  = %ld microns\n", "SR Measure", static_cast<s32>(v));
    }
    // Called with null just for its yes or no; on a no the command is refused before anything is
    // requested.
    if (!MDS_DrumMediaArgumentsGet(nullptr)) {
        WMD_ErrorResponseSend(handle, GIM_ERR_MEDIA_INSTANCE);
        return;
    }
    MDS_MediaArguments* args = nullptr;
    u16 status = MDS_ArgumentsStructRequest(&args);
    if (status != 0 || args == nullptr) {
        WMD_ErrorResponseSend(handle, status != 0 ? status : GIM_ERR_INTERNAL);
        return;
    }
    MIC_ImageParams& r = *F_Record;
    r.MediaType = static_cast<u8>(args->MediaType);
    r.MediaIndex = args->MediaIndex;
    r.ProofIndex = args->ProofIndex;
    r.StackLocations = static_cast<u8>(args->StackLocations);
    r.MediaLengthMscan = args->MainScanUm;
    r.MediaLengthSscan = args->SubScanUm;
    r.MediaThickness = static_cast<u16>(args->Thickness);
    r.MediaCount = args->MediaStacks;
    r.CassetteNumber = args->Bay;
    r.ImageSide = 0;
    r.PlateID = 1;
    // The record now holds its own copies, so the structure can go back before the sequence
    // starts.
    MDS_ArgumentsStructRelease(args);
    // Set before posting, because the task may take the start at once and clear the flag. Set
    // afterwards, it could stay on with no start left to clear it, and further starts would be
    // refused.
    F_StartPending = true;
    status = GIMSR_EventPost(GIMSR_EV_START);
    if (status != 0) {
        F_StartPending = false;
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    WMD_ResponseSend(handle, nullptr, 0);
}

// While the sequence runs the end finds nothing to do in its state and is
// answered all the same; the sequence goes on.
void GIMSR_CB_MeasureEnd(WMD_CommandHandle handle) {
    // In the complete or error state this event leads to F_ResetState; in the ready state it is
    // ignored. The response tells only whether the event could be posted.
    const u16 status = GIMSR_EventPost(GIMSR_EV_END);
    if (status != 0)
        WMD_ErrorResponseSend(handle, status);
    else
        WMD_ResponseSend(handle, nullptr, 0);
}
