// The camera task and its state machine: one client, one results buffer,
// every request handled in this task.
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/VBS/VBS.h"
#include "Plot/CAM/CAMPRIV.h"

// Runs the camera task: it takes one request at a time, turns its code into an event number and
// calls the action that F_Table holds for that event and the present state. An action that returns
// a nonzero status makes F_Run handle an ERROR event at once, which moves the state to ERROR and
// tells the client through its callback. State, callback and field list live in CAM_S, and the
// actions change them in this task without locking.
CAM_State CAM_S;
NU_QUEUE CAM_Queue;
MSG_Held CAM_Held;

namespace {

constexpr VBS_Code F_TRACE = VBS_EXPERT | CAM_SUBSYSTEM_ID;
constexpr VBS_Code F_SERVICE = VBS_SERVICE | CAM_SUBSYSTEM_ID;

// Indexed by request code minus CAM_CMD_DISABLE, so the order must follow the codes 14100 to 14105
// and the rows of F_Table.
const char* const F_EventNames[] = {"DISABLE", "ACTIVATE", "FIELD GET", "BUFF FREE", "STROBE SET", "ERROR"};
const char* const F_StateNames[] = {"DISABLED", "ACTIVE", "ERROR"};

UNSIGNED F_Param(MSG_Message* m, u16 index) {
    UNSIGNED value = 0;
    MSG_CmdParamGet(m, index, &value);
    return value;
}

void F_Callback(u16 status, CAM_FieldRecord* record) {
    if (CAM_S.callback != nullptr) {
        CAM_S.callback(status, record);
        return;
    }
    VBS_Printf(F_SERVICE, "CAMCORE_CallExternalCallBack is NULL!\n");
    // With no client to own the record, it is handed back through the queue; otherwise the one
    // results buffer would stay taken.
    if (record != nullptr) CAMapi_BufferFree(record);
}

typedef u16 (*F_Action)(MSG_Message* m, u32 event, u32 state);

u16 F_ActIgnore(MSG_Message*, u32, u32) {
    VBS_Printf(F_TRACE, "CAMcore: F_ActIgnore\n");
    return 0;
}

u16 F_ActDisable(MSG_Message*, u32, u32) {
    VBS_Printf(F_TRACE, "CAMcore: F_ActDisable\n");
    CAM_S.state = CAM_DISABLED;
    // From here on a late field or error finds no client, and F_Callback just logs it and frees
    // the record.
    CAM_S.callback = nullptr;
    // A strobe program that reached the camera after its client gave up must
    // not stay armed: disabling cancels it (and stops capture).
    CAMapi_StrobeCancel();
    return 0;
}

u16 F_ActActivate(MSG_Message* m, u32, u32) {
    VBS_Printf(F_TRACE, "CAMcore: F_ActActivate\n");
    // State and callback are set before the hardware steps, so that if one fails, the ERROR event
    // that F_Run raises reaches the new client.
    CAM_S.state = CAM_ACTIVE;
    CAM_S.callback = reinterpret_cast<CAM_Callback>(F_Param(m, 0));
    (void)CAMHW_LedProbe();
    u16 status = CAMHW_LedIntensityWrite();
    if (status == 0) status = CAMHW_VideoCheck();
    if (status != 0) return status;
    CAMHW_CaptureStart();
    return 0;
}

u16 F_ActFldGet(MSG_Message* m, u32, u32) {
    VBS_Printf(F_TRACE, "CAMcore: F_ActFldGet\n");
    const u32 options = static_cast<u32>(F_Param(m, 0));
    u16 status = CAMCAMERA_NextFieldGet(options);
    if (status == CAM_ERR_SPLIT) {
        VBS_Printf(F_TRACE, "Ignoring first CAM_ERR_STROBE_SPLIT, retying at same tach pos\n");
        // The first call left the cursor on the split field, so this one tries its neighbour at
        // the same tach. There is one retry: a second split goes to the client as an error.
        status = CAMCAMERA_NextFieldGet(options | CAM_FIELD_GET_SAME_TACH);
    }
    // A field that can't be had is reported and the camera stays ACTIVE. A missing results buffer,
    // below, is returned instead and so ends in the ERROR state.
    if (status != 0) {
        F_Callback(status, nullptr);
        return 0;
    }
    CAM_FieldRecord* record = nullptr;
    status = CAMUTIL_BufferTake(&record);
    if (status != 0) return status;
    CAMHW_FieldCopy(CAMCAMERA_CurrentGet(), CAMHW_RingGet(), record, CAM_S.simulation);
    F_Callback(0, record);
    return 0;
}

u16 F_ActFree(MSG_Message* m, u32, u32) {
    VBS_Printf(F_TRACE, "CAMcore: F_ActFree\n");
    CAMUTIL_BufferFree(reinterpret_cast<CAM_FieldRecord*>(F_Param(m, 0)));
    return 0;
}

u16 F_ActStrobe(MSG_Message* m, u32, u32) {
    VBS_Printf(F_TRACE, "CAMcore: F_ActStrobe\n");
    u16 count = static_cast<u16>(F_Param(m, 0));
    auto* buffer = reinterpret_cast<MSG_StringBuffer*>(F_Param(m, 1));
    u32 positions[CAM_STROBES_MAX] = {};
    // Keeps the copy below inside the eight-entry array.
    if (count > CAM_STROBES_MAX) count = CAM_STROBES_MAX;
    if (buffer != nullptr) {
        // The positions start 4 bytes into the text, as CAMapi_StrobeSet lays them out; both sides
        // must change together. The string buffer arrives with the message and is released here
        // once copied.
        std::memcpy(positions, buffer->text + 4, sizeof(u32) * count);
        MSG_ReleaseString(buffer);
    }
    CAMSTROBE_Program(count, positions);
    return 0;
}

// An ERROR event carries its code as the first parameter; for the other events this action means
// the request was not allowed in the state, and the client gets CAM_ERR_EVENT.
u16 F_ActError(MSG_Message* m, u32 event, u32 state) {
    VBS_Printf(F_TRACE, "CAMcore: F_ActError\n");
    CAM_S.state = CAM_ERROR;
    u16 code = CAM_ERR_EVENT;
    if (event == CAM_CMD_ERROR - CAM_CMD_DISABLE) {
        code = static_cast<u16>(F_Param(m, 0));
        VBS_Printf(F_SERVICE, "*** CAMcore received error %u\n", static_cast<u32>(code));
    } else {
        VBS_Printf(F_SERVICE, "*** Invalid CAMcore event sequence.  Event = %s, State = %s\n", F_EventNames[event],
                   F_StateNames[state]);
    }
    F_Callback(code, nullptr);
    return 0;
}

// Rows are events, columns are DISABLED, ACTIVE and ERROR. DISABLE is the one way out of ERROR. A
// second ACTIVATE while ACTIVE is ignored, so the first client's callback stays. BUFF FREE works
// in each state because a client may return its record after disabling.
const F_Action F_Table[6][3] = {
    {F_ActIgnore, F_ActDisable, F_ActDisable},
    {F_ActActivate, F_ActIgnore, F_ActError},
    {F_ActIgnore, F_ActFldGet, F_ActIgnore},
    {F_ActFree, F_ActFree, F_ActFree},
    {F_ActStrobe, F_ActStrobe, F_ActStrobe},
    {F_ActError, F_ActError, F_ActError},
};

void F_Run(MSG_Message* m, u32 event) {
    const u32 state = CAM_S.state;
    // The event is unsigned, so a code below 14100 wraps to a large number and is caught here too:
    // 14099 gives 0xFFFFFFFF.
    if (event > 5) ERR_FatalError(CAM_ERR_INTERNAL, 0, "Invalid core event detected", "CAMCORE", __LINE__);
    if (state > 2) ERR_FatalError(CAM_ERR_INTERNAL, 0, "Invalid core state detected", "CAMCORE", __LINE__);
    VBS_Printf(F_TRACE, "CAMcore received event %s while in state %s\n", F_EventNames[event], F_StateNames[state]);
    const u16 status = F_Table[event][state](m, event, state);
    if (CAM_S.state != state)
        VBS_Printf(F_TRACE, "CAMcore changed state from %s to %s\n", F_StateNames[state], F_StateNames[CAM_S.state]);
    if (status != 0) {
        MSG_Message* error = nullptr;
        ERR_NOFAIL(MSG_Request(&error), "CAMCORE");
        MSG_CmdSetup(error, CAM_CMD_ERROR, 0, 0, 1, MSG_PARAM_INTEGER, status);
        // Run directly rather than queued, so the state is ERROR before the next request is looked
        // at. The recursion stops after one level because F_ActError returns 0.
        F_Run(error, CAM_CMD_ERROR - CAM_CMD_DISABLE);
        MSG_Release(error);
    }
}

}  // namespace

const char* CAMCORE_StateName(u32 state) { return state < 3 ? F_StateNames[state] : "?"; }
CAM_CoreState CAMCORE_StateGet(void) { return CAM_S.state; }

void CAMCORE_Dispatch(MSG_Message* message) {
    MSG_CmdCode code = 0;
    MSG_CmdCodeGet(message, &code);
    F_Run(message, static_cast<u32>(code) - CAM_CMD_DISABLE);
}

void CAMCORE_Task(UNSIGNED, VOID*) {
    for (;;) {
        MSG_Message* command = nullptr;
        MSG_Message* reply = nullptr;
        if (MSG_CheckForCmdOrHeld(&command, &reply, &CAM_Queue, &CAM_Held) != 0) continue;
        if (reply != nullptr) {
            VBS_Printf(F_SERVICE, "*** Unknown Response Message in CAM main task queue\n");
            MSG_Release(reply);
        }
        if (command == nullptr) continue;
        CAMCORE_Dispatch(command);
        // The task releases the command after its action has run, so an action must not keep or
        // release the message itself.
        MSG_Release(command);
    }
}
