// The service-move machine: the state of a media-handler service request
// run by the media scheduler, reported as unsolicited status 268. The
// product has no workstation command that starts, cancels or ends one.
#include "Job/GIM/GIMPRIV.h"
#include "Job/MDS/MDS.h"

// The one record behind the callback and the status query. Its meta field picks the row of
// F_Table, zeda is the state the workstation sees, and instance is what a cancel names to the
// scheduler.
GIMSERVICE_Record GIMSERVICE;

namespace {

// These values go out in the status bytes and also index the names in F_ZedaName, so both depend
// on the order.
enum : u32 { Z_UNDEFINED, Z_READY, Z_BUSY, Z_CANCELLING, Z_COMPLETE, Z_ERROR };

const char* F_MetaName(u32 state) {
    static const char* const names[] = {"META_READY", "META_BUSY", "META_COMPLETE"};
    return state < 3 ? names[state] : "*Invalid*";
}

const char* F_ZedaName(u32 state) {
    static const char* const names[] = {"UNDEFINED", "READY", "BUSY", "CANCELLING", "COMPLETE", "ERROR"};
    return state < 6 ? names[state] : "*Invalid*";
}

void F_StatusFill(u8 out[2], u32 zeda) {
    GIM_Big16(out, static_cast<u16>(zeda));
    VBS_Printf(GIM_EXPERT, "Response Data: MSB = %u, LSB = %u\n", static_cast<u32>(out[0]), static_cast<u32>(out[1]));
}

// The meta state steers the machine only: unlike F_ZedaSet, a change here sends nothing.
void F_MetaSet(GIMSERVICE_Record* r, u32 meta) {
    if (r->meta != meta)
        VBS_Printf(GIM_EXPERT, "Changing service meta state: %s to %s\n", F_MetaName(r->meta), F_MetaName(meta));
    r->meta = meta;
}

// Reports a change to the workstation and stays silent when the state is the same. The state is
// stored before the buffer is asked for, so without a buffer the notice is lost but a later status
// query still gives the right state.
void F_ZedaSet(GIMSERVICE_Record* r, u32 zeda) {
    if (r->zeda == zeda) return;
    VBS_Printf(GIM_EXPERT, "Changing Service ZEDA state: %s to %s\n", F_ZedaName(r->zeda), F_ZedaName(zeda));
    r->zeda = zeda;
    void* buffer = nullptr;
    if (RIF_MsgMAlloc(&buffer) != 0 || buffer == nullptr) return;
    F_StatusFill(static_cast<u8*>(buffer), zeda);
    WMD_UnsolicitedStatusSend(WMD_STATUS_SERVICE, buffer, 2);
}

void F_Failed(GIMSERVICE_Record* r, WMD_CommandHandle handle, u16 status) {
    VBS_Printf(GIM_EXPERT, "Sending Error Response to workstation %u\n", static_cast<u32>(status));
    WMD_ErrorResponseSend(handle, status);
    F_MetaSet(r, GIM_META_READY);
    F_ZedaSet(r, Z_READY);
}

// Collects an argument structure and a media instance, each step running only if those before it
// succeeded, then hands the request to the scheduler.
void F_Start(WMD_CommandHandle handle, GIMSERVICE_Record* r, u32 type) {
    r->type = type;
    MDS_MediaArguments* args = nullptr;
    u16 status = MDS_ArgumentsStructRequest(&args);
    if (status == 0 && args == nullptr) status = GIM_ERR_INTERNAL;
    if (status == 0) status = MDS_ArgumentsDefaultsSet(args);
    u16 instance = 0;
    if (status == 0) status = MDS_MediaInstanceNew(&instance);
    if (status != 0) {
        // The structure is missing when the request for it was what failed, hence the test before
        // giving it back.
        if (args != nullptr) MDS_ArgumentsStructRelease(args);
        F_Failed(r, handle, status);
        return;
    }
    args->MediaInstance = instance;
    r->instance = instance;
    VBS_Printf(GIM_EXPERT, "Calling MDS_Service (Instance: %u, Type: %u)\n", static_cast<u32>(instance), type);
    // The busy state is set before the call so that a callback arriving at once finds the busy
    // row; in the ready row its message would be treated as an error.
    F_MetaSet(r, GIM_META_BUSY);
    // The structure's address also travels as the callback's context, which is how
    // F_ServiceMoveCallback can release it when the request ends.
    status = MDS_Service(reinterpret_cast<UNSIGNED>(args), F_ServiceMoveCallback, instance, args);
    if (status != 0) {
        MDS_ArgumentsStructRelease(args);
        F_Failed(r, handle, status);
        return;
    }
    VBS_Printf(GIM_EXPERT, "Sending Good Response to workstation\n");
    WMD_ResponseSend(handle, nullptr, 0);
    F_ZedaSet(r, Z_BUSY);
}

void F_Busy(WMD_CommandHandle handle, GIMSERVICE_Record*, u32) { WMD_ErrorResponseSend(handle, GIM_ERR_SERVICE_BUSY); }

void F_Complete(WMD_CommandHandle, GIMSERVICE_Record* r, u32) {
    F_MetaSet(r, GIM_META_COMPLETE);
    F_ZedaSet(r, Z_COMPLETE);
}

// The meta state goes back to ready, so a new start is accepted, while the reported state stays at
// error for the workstation to see.
void F_Error(WMD_CommandHandle, GIMSERVICE_Record* r, u32 event) {
    VBS_Printf(GIM_EXPERT, "GIMSERVICE: Error State entered (Meta=%s, Event=%d)\n", F_MetaName(r->meta),
               static_cast<s32>(event));
    F_MetaSet(r, GIM_META_READY);
    F_ZedaSet(r, Z_ERROR);
}

void F_Cancel(WMD_CommandHandle handle, GIMSERVICE_Record* r, u32) {
    const u16 status = MDS_Cancel(r->instance);
    if (status != 0) {
        WMD_ErrorResponseSend(handle, status);
        F_MetaSet(r, GIM_META_READY);
        F_ZedaSet(r, Z_READY);
        return;
    }
    WMD_ResponseSend(handle, nullptr, 0);
    // A cancelled request is still busy until the scheduler calls back. Staying in the busy row
    // lets that final message lead to F_Complete; a refused cancel, above, returns to ready
    // instead.
    F_MetaSet(r, GIM_META_BUSY);
    F_ZedaSet(r, Z_CANCELLING);
}

void F_End(WMD_CommandHandle handle, GIMSERVICE_Record* r, u32) {
    F_MetaSet(r, GIM_META_READY);
    F_ZedaSet(r, Z_READY);
    WMD_ResponseSend(handle, nullptr, 0);
}

// All routines share this signature so that F_Table can hold them, indexed by meta state and then
// by event.
typedef void (*F_Routine)(WMD_CommandHandle, GIMSERVICE_Record*, u32);
// The start routine takes the service type where the others take the event.
const F_Routine F_Table[3][6] = {
    {F_Start, F_Error, F_Error, F_Error, F_Busy, F_End},
    {F_Busy, F_Complete, F_Complete, F_Error, F_Cancel, F_Busy},
    {F_Busy, F_Error, F_Error, F_Error, F_Cancel, F_End},
};

}  // namespace

// Writes the fields directly, not through F_ZedaSet, so a reset sends no unsolicited status. The
// type is left as it was.
void GIMSERVICE_Reset(void) {
    GIMSERVICE.zeda = Z_READY;
    GIMSERVICE.instance = 0;
    GIMSERVICE.meta = GIM_META_READY;
}

void GIMSERVICE_Initialize(void) {
    GIMSERVICE_Reset();
    GIMSERVICE.type = 0;
    GIM_StatusDataHandlerRegister(WMD_STATUS_SERVICE, GIMSERVICE_StatusQuery);
}

// The range checks guard the table index; an event outside it is dropped. For a start,
// record->type must be set beforehand, since it is passed on in place of the event.
void GIMSERVICE_EventProcess(GIMSERVICE_Record* record, u32 event, WMD_CommandHandle handle) {
    if (record->meta > GIM_META_COMPLETE || event > GIMSERVICE_EV_END) return;
    F_Table[record->meta][event](handle, record, event == GIMSERVICE_EV_START ? record->type : event);
}

void GIMSERVICE_StatusQuery(WMD_CommandHandle handle) {
    VBS_Printf(VBS_SERVICE | GIM_SUBSYSTEM_ID, "Service current state:\n");
    VBS_Printf(VBS_SERVICE | GIM_SUBSYSTEM_ID, "Meta State: %s\n", F_MetaName(GIMSERVICE.meta));
    VBS_Printf(VBS_SERVICE | GIM_SUBSYSTEM_ID, "ZEDA State: %s\n", F_ZedaName(GIMSERVICE.zeda));
    u8 out[2];
    F_StatusFill(out, GIMSERVICE.zeda);
    GIM_Answer(handle, out, 2);
}

void F_ServiceMoveCallback(MSG_Message* message, UNSIGNED context) {
    u16 kind = 0, code = 0;
    MSG_TypeGet(message, &kind);
    MSG_StateCodeGet(message, &code);
    // The error event is the starting assumption, so an unknown message kind or state code ends
    // the request as a failure.
    u32 event = GIMSERVICE_EV_ERROR;
    if (kind == MSG_KIND_STATE) {
        if (code == 0) {
            VBS_Printf(GIM_EXPERT, "Media Handler Callback: RECEIVED\n");
            event = GIMSERVICE_EV_RECEIVED;
        } else if (code == 1) {
            VBS_Printf(GIM_EXPERT, "Media Handler Callback: COMPLETE\n");
            event = GIMSERVICE_EV_COMPLETE;
        } else {
            VBS_Printf(GIM_EXPERT, "Invalid response code in F_ServiceMoveCallback() (%u)\n", static_cast<u32>(code));
        }
    } else if (kind == MSG_KIND_ERROR) {
        // A cancel shows up as an error message with this code. It is the outcome asked for, so it
        // counts as completion.
        if (code == MDS_ERR_CANCELLED)
            event = GIMSERVICE_EV_COMPLETE;
        else
            VBS_Printf(GIM_EXPERT, "Media Handler Callback: ERROR\n");
    } else {
        VBS_Printf(GIM_EXPERT, "Unsupported Message Type in F_ServiceMoveCallback() (%u)\n", static_cast<u32>(kind));
    }
    MSG_Release(message);
    // The request's end (state 1 or an error) hands its arguments back.
    const bool last = (kind == MSG_KIND_STATE && code == 1) || kind == MSG_KIND_ERROR;
    // State code 0 only says the request was received; the scheduler still has the arguments then,
    // so they are kept.
    if (context != 0 && last) MDS_ArgumentsStructRelease(reinterpret_cast<MDS_MediaArguments*>(context));
    // No command is waiting for an answer here. The routines for these events do not use the
    // handle and report through F_ZedaSet.
    GIMSERVICE_EventProcess(&GIMSERVICE, event, GIM_NO_HANDLE);
}
