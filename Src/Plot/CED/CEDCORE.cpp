// The edge-detection task and its state machine.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/VBS/VBS.h"
#include "Plot/CED/CEDPRIV.h"
#include "Prd/PRD.h"

CED_EdgeDetectControl CED_Control;
NU_QUEUE CED_Queue;

namespace {

constexpr VBS_Code F_TRACE = VBS_EXPERT | CED_SUBSYSTEM_ID;
constexpr VBS_Code F_SERVICE = VBS_SERVICE | CED_SUBSYSTEM_ID;

const char* const F_EventNames[] = {"PREPARE", "START", "CONTINUE", "ABORT", "COMPLETE",
                                    "ERROR",   "JOG",   "CAMERA",   "CALIB"};
const char* const F_StateNames[] = {"READY", "ACTIVE", "SUSPENDED", "COMPLETE",
                                    "ERROR", "ABORTED", "CALIB",    "CALIBSUSP"};
const char* const F_SearchNames[] = {"RESET", "ON DRUM", "ON PLATE", "ON EDGE", "COMPLETE", "ABORTED", "ERROR"};

CED_CoreState F_State = CED_READY;
UNSIGNED F_User = 0;
CED_Callback F_Client = nullptr;
volatile u8 F_Initialized = 0;

// One client per search. A search is its client's, and holds the camera
// and the engine, from the PREPARE the requests admit until it ends
// (COMPLETE, ERROR or ABORTED): meanwhile another requester's PREPARE,
// START, CONTINUE or ABORT is refused before it reaches the queue, so it can
// neither become the engine's client (which would leave the search's client
// never told its end) nor touch the control record, and the camera lines are
// refused (the drum spins up for the search between its PREPARE and its
// START: a line that took the camera then would leave the search without
// it). Requests are counted as they are admitted and as the task takes
// them: the end of one search does not release what a later PREPARE or
// START of its client, still queued, has claimed.
CED_Callback F_Owner = nullptr;
u8 F_Open = 0;
u32 F_Claims = 0;
u32 F_Taken = 0;

void F_Release(void) {
    if (F_Taken < F_Claims) return;
    F_Open = 0;
}

UNSIGNED F_Param(MSG_Message* m, u16 index) {
    UNSIGNED value = 0;
    MSG_CmdParamGet(m, index, &value);
    return value;
}

void F_Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VBS_PrintfValist(F_SERVICE, format, args);
    va_end(args);
}

void F_StopCamera(void) {
    CAMapi_StrobeCancel();
    CAMapi_Disable();
}

// ---- Actions ------------------------------------------------------------------------------------------

u16 F_P(MSG_Message* m, u32, u32) {
    auto** out = reinterpret_cast<CED_EdgeDetectControl**>(F_Param(m, 2));
    if (out != nullptr) *out = nullptr;
    std::memset(&CED_Control, 0, sizeof CED_Control);
    CED_Control.edge_um[0] = CED_Control.edge_um[1] = -1;
    F_State = CED_READY;
    CEDEDGE_Reset();
    CAMapi_StrobeCancel();
    const u16 status = CAMapi_Disable();
    if (status == 0) {
        if (out != nullptr) *out = &CED_Control;
        CEDCORE_ClientCall();
    }
    return status;
}

u16 F_S(MSG_Message*, u32, u32) {
    F_State = CED_ACTIVE;
    CED_Request& r = CED_Control.request;
    if (r.job_id != 0)
        std::snprintf(CED_S.base_name, sizeof CED_S.base_name, "job%up%u", static_cast<unsigned>(r.job_id),
                      static_cast<unsigned>(r.plate_id));
    else
        std::snprintf(CED_S.base_name, sizeof CED_S.base_name, "edge%u", static_cast<unsigned>(r.plate_id));
    VBS_Printf(F_SERVICE, "Starting camera edge detect (%s mode)\n", r.points == 2 ? "portrait" : "single point");
    CEDMOP_RequestPrint(F_Print);
    CEDMOP_SettingsPrint(F_Print);
    CED_D.thickness = r.thickness_um;
    u16 points = r.points;
    if (points > CED_POINTS_MAX) points = CED_POINTS_MAX;
    for (u16 i = 0; i < points; ++i) {
        u32 tach = 0, actual = 0;
        u16 status = CEDDATA_MainscanToTach(r.mainscan_um[i], &tach);
        if (status == 0) status = CEDDATA_TachToMainscan(tach, &actual);
        if (status != 0) return status;
        s32 shown = static_cast<s32>(actual);
        VBS_Printf(F_SERVICE, "Using closest tach position for point #%u at %y mm\n", static_cast<u32>(i), shown);
        CED_Control.actual_um[i] = actual;
        CED_Control.edge_um[i] = -1;
        if (r.mainscan_um[i] > r.media_mainscan_um) {
            VBS_Printf(F_SERVICE, "*** Error requested point is not on plate. Mainscan media length = %lu\n",
                       r.media_mainscan_um);
            return CED_ERR_NOT_ON_PLATE;
        }
    }
    // A monitor session the camera had before this start (`camera on`)
    // would keep its callback, ACTIVATE being ignored while ACTIVE: the
    // search's fields would go to the monitor and the search wait for ever.
    CAMapi_Disable();
    const u16 status = CAMapi_Activate(CEDCORE_CamCallback);
    if (status != 0) return status;
    return CEDEDGE_NewStrobePosGetSet();
}

u16 F_C(MSG_Message*, u32, u32) {
    F_State = CED_ACTIVE;
    return CEDEDGE_StrobesProgram();
}

u16 F_A(MSG_Message*, u32, u32) {
    F_State = CED_ABORTED;
    CED_Control.search_state = CED_SEARCH_ABORTED;
    F_StopCamera();
    F_Release();
    CEDCORE_ClientCall();
    return 0;
}

u16 F_K(MSG_Message*, u32, u32) {
    if (CED_D.ms_pending != 0 || CED_D.ss_pending != 0) return CEDCORE_EventDispatch(CED_CMD_CALIB, 0);
    F_State = CED_COMPLETE;
    CED_Control.search_state = CED_SEARCH_COMPLETE;
    F_Release();
    CEDCORE_ClientCall();
    F_StopCamera();
    return 0;
}

u16 F_E(MSG_Message* m, u32 event, u32 state) {
    if (F_State != CED_ERROR) {
        CEDEDGE_ResultsPrint(F_Print);
        CEDMOP_SettingsPrint(F_Print);
    }
    F_State = CED_ERROR;
    CED_Control.search_state = CED_SEARCH_ERROR;
    F_StopCamera();
    F_Release();
    u16 code = CED_ERR_EVENT;
    if (event == CED_CMD_ERROR - CED_CMD_PREPARE) {
        code = static_cast<u16>(F_Param(m, 0));
        VBS_Printf(F_SERVICE, "*** CEDcore received error %u\n", static_cast<u32>(code));
    } else {
        VBS_Printf(F_SERVICE, "*** Invalid CEDcore event sequence.  Event = %s, State = %s\n", F_EventNames[event],
                   F_StateNames[state]);
    }
    CED_Control.status = code;
    CEDCORE_ClientCall();
    return 0;
}

u16 F_J(MSG_Message*, u32, u32) {
    F_State = CED_SUSPENDED;
    CEDCORE_ClientCall();
    return 0;
}

u16 F_JC(MSG_Message*, u32, u32) {
    F_State = CED_CALIBSUSP;
    CEDCORE_ClientCall();
    return 0;
}

u16 F_F(MSG_Message* m, u32, u32) {
    return CEDEDGE_CamCallbackProcess(static_cast<u16>(F_Param(m, 1)),
                                      reinterpret_cast<CAM_FieldRecord*>(F_Param(m, 0)));
}

u16 F_FM(MSG_Message* m, u32, u32) {
    const u16 status = static_cast<u16>(F_Param(m, 1));
    auto* record = reinterpret_cast<CAM_FieldRecord*>(F_Param(m, 0));
    if (status != 0) return status;
    return CEDEDGE_ManualFrame(record);
}

u16 F_FC(MSG_Message* m, u32, u32) {
    return CEDCALIB_Frame(static_cast<u16>(F_Param(m, 1)), reinterpret_cast<CAM_FieldRecord*>(F_Param(m, 0)));
}

u16 F_CB(MSG_Message*, u32, u32) {
    F_State = CED_CALIB;
    return CEDCALIB_Start();
}

u16 F_CC(MSG_Message*, u32, u32) {
    F_State = CED_CALIB;
    return CEDCALIB_Continue();
}

u16 F_KC(MSG_Message*, u32, u32) {
    F_State = CED_ACTIVE;
    // The search after a calibration starts afresh: edges found before it
    // would otherwise end that search at its first field.
    CED_Control.found = 0;
    CED_Control.edge_um[0] = CED_Control.edge_um[1] = -1;
    CED_Control.search_state = CED_SEARCH_RESET;
    CEDEDGE_Reset();
    return CEDEDGE_NewStrobePosGetSet();
}

u16 F_X(MSG_Message* m, u32, u32 state) {
    MSG_CmdCode code = 0;
    MSG_CmdCodeGet(m, &code);
    VBS_Printf(F_SERVICE, "*** FATAL error detected in core task, CmdCode = %u, State = %s\n",
               static_cast<u32>(code), F_StateNames[state]);
    return CED_ERR_INTERNAL;
}

u16 F_N(MSG_Message*, u32, u32) { return 0; }

typedef u16 (*F_Action)(MSG_Message*, u32, u32);

// Rows: events; columns: READY ACTIVE SUSPENDED COMPLETE ERROR ABORTED CALIB CALIBSUSP.
// An abort while a calibration takes its fields (CALIB) is let pass: the
// calibration runs to its end, and the next PREPARE starts afresh.
const F_Action F_Table[9][8] = {
    {F_P, F_P, F_P, F_P, F_P, F_P, F_P, F_P},
    {F_S, F_E, F_E, F_E, F_E, F_E, F_E, F_E},
    {F_E, F_E, F_C, F_E, F_E, F_E, F_E, F_CC},
    {F_A, F_A, F_A, F_A, F_A, F_N, F_N, F_A},
    {F_X, F_K, F_X, F_X, F_N, F_N, F_KC, F_X},
    {F_X, F_E, F_E, F_X, F_N, F_N, F_E, F_E},
    {F_X, F_J, F_X, F_X, F_N, F_N, F_JC, F_X},
    {F_FM, F_F, F_FM, F_FM, F_FM, F_FM, F_FC, F_FM},
    {F_X, F_CB, F_X, F_X, F_X, F_X, F_X, F_X},
};

void F_Run(MSG_Message* m, u32 event) {
    const u32 state = F_State;
    if (event > 8) ERR_FatalError(CED_ERR_INTERNAL, 0, "Invalid core event detected", "CEDCORE", __LINE__);
    if (state > 7) ERR_FatalError(CED_ERR_INTERNAL, 0, "Invalid core state detected", "CEDCORE", __LINE__);
    // Only an action that answers the request takes its client: an ABORT let
    // pass during a calibration must not take the updates from the search's
    // client. Internal events carry no client.
    const F_Action action = F_Table[event][state];
    if (event == CED_CMD_PREPARE - CED_CMD_PREPARE || event == CED_CMD_START - CED_CMD_PREPARE) ++F_Taken;
    if (event <= CED_CMD_ABORT - CED_CMD_PREPARE &&
        (action == F_P || action == F_S || action == F_C || action == F_A || action == F_E)) {
        F_User = F_Param(m, 0);
        F_Client = reinterpret_cast<CED_Callback>(F_Param(m, 1));
    }
    VBS_Printf(F_TRACE, "CEDcore received event %s while in state %s\n", F_EventNames[event], F_StateNames[state]);
    const u16 status = action(m, event, state);
    if (F_State != state)
        VBS_Printf(F_TRACE, "CEDcore changed state from %s to %s\n", F_StateNames[state], F_StateNames[F_State]);
    if (status != 0 && event != CED_CMD_ERROR - CED_CMD_PREPARE) CEDCORE_EventDispatch(CED_CMD_ERROR, status);
}

}  // namespace

CED_CoreState CEDCORE_StateGet(void) { return F_State; }
void CEDCORE_StateSet(CED_CoreState state) { F_State = state; }
const char* CEDCORE_StateName(u32 state) { return state < 8 ? F_StateNames[state] : "?"; }
const char* CEDCORE_SearchStateName(u32 state) { return state < 7 ? F_SearchNames[state] : "?"; }
u8 CEDCORE_Initialized(void) { return F_Initialized; }

void CEDCORE_ClientCall(void) {
    if (F_Client == nullptr) return;
    MSG_Message* message = nullptr;
    ERR_NOFAIL(MSG_Request(&message), "CEDCORE");
    MSG_StateSetup(message, 1, 0, 0);
    F_Client(message, F_User);
}

u16 CEDCORE_EventDispatch(u16 code, UNSIGNED param0) {
    MSG_Message* message = nullptr;
    ERR_NOFAIL(MSG_Request(&message), "CEDCORE");
    MSG_CmdSetup(message, code, 0, 0, 1, MSG_PARAM_POINTER, param0);
    F_Run(message, static_cast<u32>(code) - CED_CMD_PREPARE);
    MSG_Release(message);
    return 0;
}

void CEDCORE_CamCallback(u16 status, CAM_FieldRecord* record) {
    MSG_CmdSend(&CED_Queue, CED_CMD_CAMERA, 0, 0, 2, MSG_PARAM_POINTER, record, MSG_PARAM_INTEGER,
                static_cast<u32>(status));
}

void CEDCORE_Task(UNSIGNED, VOID*) {
    const u16 loaded = CEDDATA_ParamsLoad();
    if (loaded != 0) ERR_FatalError(loaded, 0, "edgecam parameters", "CEDCORE", __LINE__);
    F_Initialized = 1;
    for (;;) {
        MSG_Message* command = nullptr;
        MSG_Message* reply = nullptr;
        if (MSG_CheckForCmd(&command, &reply, &CED_Queue, CED_SUBSYSTEM_ID, -1) != 0) continue;
        if (reply != nullptr) {
            VBS_Printf(F_SERVICE, "*** Unknown Response Message in CED main task queue\n");
            MSG_Release(reply);
        }
        if (command == nullptr) continue;
        MSG_CmdCode code = 0;
        MSG_CmdCodeGet(command, &code);
        F_Run(command, static_cast<u32>(code) - CED_CMD_PREPARE);
        MSG_Release(command);
    }
}

// ---- Requests --------------------------------------------------------------------------------------------

u16 CEDCORE_Refused(MSG_CmdCode, CED_Callback callback) {
    if (F_Open == 0 || callback == F_Owner) return 0;
    return CED_ERR_EVENT;
}

u16 CEDCORE_HolderCheck(u32 resources) {
    return (resources & PRD_HOLD_CAMERA) != 0 && F_Open != 0 ? CAM_ERR_EVENT : 0;
}

namespace {
u16 F_Post(MSG_CmdCode code, UNSIGNED user, CED_Callback callback, void* extra = nullptr) {
    const u16 refused = CEDCORE_Refused(code, callback);
    if (refused != 0) return refused;
    const bool claims = code == CED_CMD_PREPARE || code == CED_CMD_START;
    const CED_Callback owner = F_Owner;
    const u8 open = F_Open;
    if (claims) {
        F_Owner = callback;
        F_Open = 1;
        ++F_Claims;
    }
    const u16 status = MSG_CmdSend(&CED_Queue, code, 0, 0, 3, MSG_PARAM_POINTER, user, MSG_PARAM_POINTER,
                                   reinterpret_cast<void*>(callback), MSG_PARAM_POINTER, extra);
    if (status != 0 && claims) {
        // Never queued: nothing will end it.
        F_Owner = owner;
        F_Open = open;
        --F_Claims;
    }
    return status;
}
}  // namespace

u16 CEDapi_Reset(UNSIGNED user, CED_Callback callback, CED_EdgeDetectControl** control) {
    return F_Post(CED_CMD_PREPARE, user, callback, control);
}
u16 CEDapi_Start(UNSIGNED user, CED_Callback callback) { return F_Post(CED_CMD_START, user, callback); }
u16 CEDapi_Continue(UNSIGNED user, CED_Callback callback) { return F_Post(CED_CMD_CONTINUE, user, callback); }
u16 CEDapi_Abort(UNSIGNED user, CED_Callback callback) { return F_Post(CED_CMD_ABORT, user, callback); }

u16 CEDapi_SearchRangeGet(s32* field_of_view_um, s32* subscan_offset_um) {
    CED_D.thickness = CED_Control.request.thickness_um;
    u16 status = 0;
    if (field_of_view_um != nullptr) status = CEDDATA_FieldOfViewGet(field_of_view_um);
    if (status == 0 && subscan_offset_um != nullptr) status = CEDDATA_SsOffsetGet(subscan_offset_um);
    return status;
}

u16 CEDapi_EnabledGet(u8* enabled) {
    if (F_Initialized == 0) {
        VBS_Printf(F_SERVICE, "CED subsystem was not initialized during startup\n");
        return CED_ERR_INTERNAL;
    }
    *enabled = CED_P.enable;
    return 0;
}

u16 CEDapi_CalibStart(void) {
    F_State = CED_CALIB;
    return CEDCALIB_Start();
}
u16 CEDapi_CalibContinue(void) {
    F_State = CED_CALIB;
    return CEDCALIB_Continue();
}
