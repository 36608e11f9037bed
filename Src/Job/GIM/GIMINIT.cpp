// Start-up of the job side, its task GIMTSK and the periodic-status task
// GIMWSUPD, and the small services the other files share.
#include <cstdio>
#include <cstring>

#include "Core/MON/MON.h"
#include "Core/UTL/UTL.h"
#include "Job/GIM/GIMPRIV.h"
#include "Machine/DRS/DRS.h"
#include "Plot/MPC/MPCAPI.h"
#include "Prd/PRD.h"

NU_QUEUE GIM_Queue;
GIM_TaskInfo GIM_Tasks[GIM_IMAGE_TASKS_MAX];
u8 GIM_TaskCount = 0;
GIM_Group GIM_Groups[GIM_GROUPS_MAX];
u8 GIM_GroupMax = 1;
u8 GIM_ImagesPerGroup = 1;
u16 GIM_ImagesActive = 0;
u16 GIM_GroupsActive = 0;
MIC_StatusRecord GIM_FlushStatus;
u8 GIM_FlushRequired = 0;
u8 GIM_FlushFromMonitor = 0;
NU_TIMER GIM_WatchdogTimer;
NU_TIMER GIM_AbortTimer;
NU_HISR GIM_LatchHisr;

namespace {

constexpr UNSIGNED F_STACK_SIZE = 2048;
NU_TASK F_TaskRecord;
NU_TASK F_UpdateRecord;
NU_EVENT_GROUP F_Update;
NU_TIMER F_BypassTimer;
bool F_Ready = false;
MSG_Held F_Held;  // notices posted while the queue was full

const PRD_SubsystemInfo F_Info = {"GIM", GIM_SUBSYSTEM_ID, "29-Mar-2006 GIM Subsystem", 3, 89, 0};

constexpr ERR_ErrorClass R = ERR_CLASS_RECOVERABLE;
constexpr ERR_ErrorClass W = ERR_CLASS_WARNING;
constexpr ERR_ErrorClass O = ERR_CLASS_OPERATOR;
constexpr ERR_ErrorClass F = ERR_CLASS_FATAL;
const ERR_ErrorListEntry F_Errors[] = {
    {39400, "Invalid Image ID", R},
    {39402, "Internal firmware error", F},
    {39403, "Invalid Image Parameter", R},
    {39404, "Please load a new plate", O},
    {39405, "Please unload the ejected media", O},
    {39406, "Required data was locked by another subsystem", R},
    {39407, "Not ready for Flush End command", R},
    {39408, "No flush active that can be ended.", R},
    {39409, "Invalid Flush state detected", R},
    {39410, "Device is unlocked", O},
    {39411, "Head not initialized: not ready for query", R},
    {39412, "Unrecoverable Flush Failure. Device must be reset.", F},
    {39413, "Invalid Image Task ID detected", R},
    {39415, "WARNING: Bypassed functionality detected", W},
    {39417, "Carriage command received while carriage is busy", R},
    {39418, "Invalid carriage velocity value attempted", R},
    {39419, "Invalid carriage position value attempted", R},
    {39420, "Invalid latch number", R},
    {39421, "Invalid sensor number", R},
    {39422, "Invalid latch value code", R},
    {39423, "Invalid Status type specified", R},
    {39424, "Unexpected Command", R},
    {39427, "Flush is required before operation permitted.", R},
    {39430, "Invalid Group ID", R},
    {39432, "Too many images in Group", R},
    {39433, "No group available", R},
    {39434, "The device cannot support the number of stacks queried", R},
    {39435, "Suspend queue is full, cannot handle any more suspends", R},
    {39436, "Suspend could not be found, not removed", R},
    {39437, "Please load carrier", O},
    {39438, "Please unload the ejected carrier", O},
    {39439, "Invalid group parameter", R},
    {39440, "Please load receiver", O},
    {39441, "Please load donor", O},
    {39442, "ZEDA command is missing argument '%s'", R},
    {39443, "ZEDA command argument '%s' is invalid", R},
    {39444, "Unknown or invalid property ID specified", R},
    {39445, "Invalid operation attempted on property '%s'", R},
    {39448, "ZEDA media instance is unknown or invalid", R},
    {39449, "The system is attempting to simultaneously access too many media instances ", R},
    {39450, "No media is available. Requested media operation cannot be performed.", R},
    {39451, "Property Not supported", R},
    {39453, "Prompt array full, cannot make new prompt", R},
    {39454, "Could not find prompt", R},
    {39455, "Workstation command locked out", W},
    {39457, "Invalid or unsupported combination of arguments", R},
    {39458, "Service move command received while device is processing a previous move command", R},
    {39461, "Please load a new plate on the home side", O},
    {39462, "Please load a new plate on the away side", O},
    {39463, "Please load a new plate in the center", O},
    {39464, "Please load two new plates", O},
    {39465, "Status Handler table full", R},
    {39466, "Workstation watchdog timed out. Shutting down all systems.", F},
    {0, nullptr, 0},
};

void F_TaskCreate(NU_TASK* task, const char* name, NU_TASK_ENTRY entry, const char* failure) {
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, F_STACK_SIZE, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_BOOT, failure, "GIMINIT", __LINE__);
    if (NU_Create_Task(task, name, entry, 0, nullptr, stack, F_STACK_SIZE, 100, 0, NU_PREEMPT, NU_START) != NU_SUCCESS)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_BOOT, "GIM_Initialize - New task", "GIMINIT", __LINE__);
}


void F_InitializeMICTaskInfo(void) {
    for (u8 t = 0; t < GIM_TaskCount; ++t) {
        GIM_TaskInfo& info = GIM_Tasks[t];
        std::snprintf(info.timer_name, sizeof info.timer_name, "GIMTMR%02u", static_cast<unsigned>(t % 100));
        std::snprintf(info.sem_name, sizeof info.sem_name, "GIMSEM%02u", static_cast<unsigned>(t % 100));
        if (NU_Create_Semaphore(&info.status.Semaphore, info.sem_name, 1, NU_PRIORITY) != NU_SUCCESS ||
            NU_Create_Timer(&info.timer, info.timer_name, GIM_StatusTimerExpired, t, 20, 20, NU_DISABLE_TIMER) !=
                NU_SUCCESS)
            ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_BOOT, "GIM -> F_InitializeMICTaskInfo", "GIMINIT", __LINE__);
    }
    GIMCORE_ResetMICTaskInfo();
}

void F_ImageStatusSnapshotSend(const MSG_Message* msg) {
    u32 v[6] = {};
    for (u16 i = 0; i < 6; ++i) MSG_StateParamGet(msg, static_cast<u16>(i), &v[i]);
    void* buffer = nullptr;
    RIF_MsgMAlloc(&buffer);
    u8* p = static_cast<u8*>(buffer);
    GIM_Big16(p, static_cast<u16>(v[0]));
    GIM_Big16(p + 2, static_cast<u16>(v[1]));
    GIM_Big16(p + 4, static_cast<u16>(v[2]));
    p[6] = static_cast<u8>(v[4]);
    p[7] = static_cast<u8>(v[3]);
    GIM_Big32(p + 8, v[5]);
    WMD_UnsolicitedStatusSend(WMD_STATUS_IMAGE, buffer, 12);
}

void F_ImagingErrorProcess(u8 task, MSG_Message* error) {
    if (task >= GIM_TaskCount) {
        VBS_Printf(GIM_EXPERT, "**** F_ProcessImagingError( ) called with invalid task id ( %u ) ****\n",
                   static_cast<u32>(task));
    } else if (error != nullptr) {
        u16 kind = 0;
        MSG_TypeGet(error, &kind);
        if (kind == MSG_KIND_ERROR) {
            GIM_ErrorRecord& record = GIM_Tasks[task].error;
            u16 code = 0;
            MSG_StateCodeGet(error, &code);
            record.code = code;
            record.base = code;
            std::memset(&record.block, 0, sizeof record.block);
            MSG_ErrorParamsCopy(error, &record.block);
            // A parameterised code carries its parameters in its handle (main
            // image control passes the code alone): without them the report
            // and "Img End" would print zeros where the values belong.
            ERR_ParamBlock held{};
            if (ERR_ParamErrorResolve(&record.base, &held)) record.block = held;
            ERR_ErrorMonitorPrint(code, "IMAGE ERROR: ");
            const char* text = nullptr;
            ERR_ErrorClass err_class = ERR_CLASS_RECOVERABLE;
            ERR_DescriptionLookup(record.base, &text, &err_class);
            WMD_UnsolicitedErrorSend(record.base, err_class, &record.block);
            F_ImagingStatusSend(task);
        } else {
            u16 code = 0;
            MSG_StateCodeGet(error, &code);
            VBS_Printf(GIM_EXPERT, "*** Unknown Imaging Message received!( Type=0x%.4X )\n", static_cast<u32>(code));
        }
    }
    if (error != nullptr) MSG_Release(error);
}

// One GIMCMDQ message; a failure is printed and the task goes on.
void F_Handle(MSG_Message* msg) {
    u16 kind = 0;
    MSG_TypeGet(msg, &kind);
    u16 code = 0;
    MSG_StateCodeGet(msg, &code);
    if (kind != MSG_KIND_STATE) {
        const u16 error = MSG_ErrorMessageToError(msg);
        WMD_UnsolicitedErrorReport(error);
        MSG_Release(msg);
        return;
    }
    u32 a = 0;
    UNSIGNED pointer = 0;
    MSG_StateParamGet(msg, 0, &a);
    u16 status = 0;
    switch (code) {
    case GIM_MSG_STATUS_TIMER: status = F_ImagingStatusSend(static_cast<u8>(a)); break;
    case GIM_MSG_FLUSH_STATUS: {
        u32 gui = 0;
        MSG_StateParamGet(msg, 1, &gui);
        GIM_FlushStatusSend(a, gui);
        break;
    }
    case GIM_MSG_IMAGING_ERROR:
        MSG_StateParamGet(msg, 1, &pointer);
        F_ImagingErrorProcess(static_cast<u8>(a), reinterpret_cast<MSG_Message*>(pointer));
        break;
    case GIM_MSG_FLUSH_ERROR:
        MSG_StateParamGet(msg, 1, &pointer);
        GIM_FlushErrorProcess(reinterpret_cast<MSG_Message*>(pointer));
        break;
    case GIM_MSG_DEVICE_RESET:
        NU_Sleep(60);
        ERR_FatalError(GIM_ERR_FLUSH_FAILURE, ERR_RESTART_FIRMWARE,
                       "Device reset by workstation: unrecoverable flush error\n", "GIMINIT", __LINE__);
    case GIM_MSG_LATCH: GIM_LatchProcess(); break;
    case GIM_MSG_IMAGE_STATUS: F_ImageStatusSnapshotSend(msg); break;
    case GIM_MSG_STATUS_IF_IMAGING:
        if (a < GIM_TaskCount) {
            GIM_StatusObtain(&GIM_Tasks[a].status);
            const u16 image = GIM_Tasks[a].status.Status;
            GIM_StatusRelease(&GIM_Tasks[a].status);
            if (image == GIM_IMAGE_IMAGING) status = F_ImagingStatusSend(static_cast<u8>(a));
        }
        break;
    case GIM_MSG_BYPASS_SHOW: GIM_BypassWarningShow(); break;
    case GIM_MSG_BYPASS_REMOVE: GIM_BypassWarningRemove(); break;
    case GIM_MSG_WATCHDOG_EXPIRED: GIM_WatchdogExpiredProcess(); break;
    case GIM_MSG_WATCHDOG_CLEARED: GIM_WatchdogClearedProcess(); break;
    case GIM_MSG_SUSPEND_SHOW: GIM_SuspendDisplayUpdate(); break;
    case GIM_MSG_CARRIAGE_FOLLOW: GIMCAR_CutFollowTick(); break;
    case GIM_MSG_PLOT_SECOND: {
        u32 plot = 0, failed = 0;
        MSG_StateParamGet(msg, 1, &plot);
        MSG_StateParamGet(msg, 2, &failed);
        GIMPLOT_SecondPlotStart(static_cast<u8>(a), plot, static_cast<u16>(failed));
        break;
    }
    default: WMD_UnsolicitedErrorReport(GIM_ERR_INTERNAL); break;
    }
    if (status != 0) ERR_ErrorMonitorPrint(status, "GIMTSK");
    MSG_Release(msg);
}

void F_Task(UNSIGNED, VOID*) {
    for (;;) {
        MSG_Message* msg = nullptr;
        if (MSG_ReceiveOrHeld(&msg, &GIM_Queue, &F_Held) != 0 || msg == nullptr)
            ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "GIM: Can't receive from main message queue",
                           "GIMINIT", __LINE__);
        F_Handle(msg);
    }
}

void F_UpdateTask(UNSIGNED, VOID*) {
    for (;;) {
        UNSIGNED bits = 0;
        if (NU_Retrieve_Events(&F_Update, 0xFFFFFFFFul, NU_OR_CONSUME, &bits, NU_SUSPEND) != NU_SUCCESS) continue;
        for (u8 t = 0; t < GIM_IMAGE_TASKS_MAX; ++t)
            if ((bits >> t) & 1u) GIMCORE_ImageStatusTimerExpired(t);
    }
}

void F_LatchHisrEntry(void) { GIM_Post(GIM_MSG_LATCH, false); }

}  // namespace

void GIMCORE_ImageStatusTimerExpired(u8 task) { GIM_Post(GIM_MSG_STATUS_TIMER, true, task); }

void GIM_StatusTimerExpired(UNSIGNED id) {
    if (F_Ready) NU_Set_Events(&F_Update, 1ul << id, NU_OR);
}

// ---- Shared services ----------------------------------------------------------------

namespace {
// Timers and HISRs post here without waiting, while link frames and console
// lines may keep the queue full: their notice is held, not lost. So does
// the GIM task itself (a prompt it removes calls the prompt's own closing
// routine, which posts the device reset): the queue empties only through
// it, so it never waits for room there.
void F_Send(MSG_Message* msg, bool wait) {
    if (wait && NU_Current_Task_Pointer() != &F_TaskRecord) {
        MSG_Send(msg, &GIM_Queue);
        return;
    }
    if (MSG_SendNoWaitOrHold(msg, &GIM_Queue, &F_Held) != 0)
        ERR_FatalError(MSG_ERR_QUEUE_FULL, ERR_RESTART_FIRMWARE, "GIMCMDQ", "GIMINIT", __LINE__);
}
}  // namespace

void GIM_Post(u16 code, bool wait, u32 a, u32 b, u32 c, u32 d, u32 e, u32 f) {
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    constexpr u32 I = MSG_PARAM_INTEGER;
    MSG_StateSetup(msg, code, 0, 6, I, a, I, b, I, c, I, d, I, e, I, f);
    F_Send(msg, wait);
}

void GIM_PostPointer(u16 code, u32 a, void* pointer) {
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    MSG_StateSetup(msg, code, 0, 2, MSG_PARAM_INTEGER, a, MSG_PARAM_POINTER, pointer);
    F_Send(msg, true);
}

void GIM_StatusObtain(MIC_StatusRecord* record) {
    if (NU_Obtain_Semaphore(&record->Semaphore, NU_SUSPEND) != NU_SUCCESS)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "GIM status record obtain", "GIMINIT", __LINE__);
}

void GIM_StatusRelease(MIC_StatusRecord* record) {
    if (NU_Release_Semaphore(&record->Semaphore) != NU_SUCCESS)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "GIM status record release", "GIMINIT", __LINE__);
}

const char* GIM_ImageStatusName(u16 s) {
    switch (s) {
    case 0: return "UNDEFINED";
    case 48: return "IMAGE_STARTING";
    case 64: return "READY_FOR_SCSI_DATA";
    case 80: return "IMAGING";
    case 96: return "EXPOSURE_COMPLETE";
    case 112: return "CANCEL_IN_PROGRESS";
    case 128: return "IMAGE_COMPLETE";
    case 4096: return "SUSPENDED";
    case 4112: return "ERROR";
    default: return "Invalid Image Status value";
    }
}

const char* GIM_GuiStatusName(u16 s) {
    static const char* const names[] = {
        "UNDEFINED",         "UNKNOWN",         "PICK_STARTED",       "MEDIA_GRABBED",    "LOAD_STARTED",
        "UNLOAD_STARTED",    "PLATE_ON_CONVEYOR", "PLATE_IN_PROCESSOR", "LOADING_CARRIER", "LOADING_RECEIVER",
        "LOADING_DONOR",     "UNLOADING_CARRIER", "UNLOADING_RECEIVER", "UNLOADING_DONOR", "FETCH_STARTED",
        "HANDLING_SLIPSHEETS", "EJECT_STARTED",  "BEAM_BALANCE",       "EDGE_DETECT",      "IMAGING",
        "EXPOSURE_COMPLETE", "SUSPENDED",       "FLUSH_COMPLETE",     "WAITING_FOR_PARAMETERS"};
    if (s % 16 != 0 || s / 16 >= sizeof names / sizeof names[0]) return "*Invalid*";
    return names[s / 16];
}

const char* GIM_FlushStatusName(u16 s) {
    static const char* const names[] = {"UNDEFINED", "ACTIVE", "COMPLETE", "INACTIVE", "SUSPENDED"};
    return s < 5 ? names[s] : "*Invalid*";
}

const char* GIM_ErrorText(u16 code) {
    const char* text = nullptr;
    if (ERR_DescriptionGet(ERR_ParamErrorCodeGet(code), &text) != 0 || text == nullptr) return "<No Error Desc>";
    return text;
}

void GIM_Big16(u8* out, u16 v) {
    out[0] = static_cast<u8>(v >> 8);
    out[1] = static_cast<u8>(v);
}

void GIM_Big32(u8* out, u32 v) {
    GIM_Big16(out, static_cast<u16>(v >> 16));
    GIM_Big16(out + 2, static_cast<u16>(v));
}

u16 GIM_Read16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }

void GIM_Answer(WMD_CommandHandle handle, const void* bytes, u16 length) {
    if (length == 0) {
        WMD_ResponseSend(handle, nullptr, 0);
        return;
    }
    void* buffer = nullptr;
    RIF_MsgMAlloc(&buffer);
    std::memcpy(buffer, bytes, length);
    WMD_ResponseSend(handle, buffer, length);
}

bool GIM_LockedOut(WMD_CommandHandle handle) {
    if (!WMD_LockoutActive()) return false;
    WMD_ErrorResponseSend(handle, GIM_ERR_LOCKED_OUT);
    return true;
}

// A holder (a plot-controller sequence from any road, a load or unload of
// the media scheduler's, a suspended image job) drives the drum and the
// carriage itself and hears only its own commands' completions: one of the
// workstation's taken under it would leave the holder waiting for ever or
// reporting work done that never was. The same table the console's lines ask.
bool GIM_Held(WMD_CommandHandle handle, const char* device, u32 resources) {
    // A drum or carriage command of the workstation's own is answered by its
    // own machine ("Drum Stop" is taken in every state).
    const u16 held = PRD_HolderRefusalBut(resources, GIM_DeviceHolderCheck);
    if (held == 0) return false;
    VBS_Printf(GIM_EXPERT, "GIM: rejected -- the %s is held (%u)\n", device, static_cast<u32>(held));
    WMD_ErrorResponseSend(handle, held);
    return true;
}

namespace {
// The workstation's image jobs and plots hold their image tasks from their
// start to their end, and a started group the tasks it lists: a line that
// took one would overwrite the parameters its image runs on and leave its
// end refused, the task lost until a flush.
u16 F_HolderCheck(u32 resources) {
    if ((resources & PRD_HOLD_IMAGE_TASK) == 0) return 0;
    for (u8 t = 0; t < GIM_TaskCount; ++t)
        if (GIM_Tasks[t].image_id != 0 && GIM_Tasks[t].kept == 0) return GIM_ERR_IMAGE_ID_HELD;
    for (u8 g = 0; g < GIM_GroupMax; ++g)
        if (GIM_Groups[g].id != 0) return GIM_ERR_IMAGE_ID_HELD;
    return 0;
}
}  // namespace

// A drum or carriage command of the workstation's holds its device from
// its start until it completes (or fails): a console line, a plot or a
// load that moved the device under it would cut it, and it would then stand
// busy or complete for a move it never made. The carriage's own refusal
// of a second command, and the drum servo's "reserved": the workstation
// holds the drum. A carriage move another road cut holds nothing. A drum
// that "Drum Spin" brought to its speed turns for the workstation until it
// stops it (or another road's stop reaches the drum): a load, an unload or
// a move meanwhile would clamp, free or turn a plate on a spinning drum.
u16 GIM_DeviceHolderCheck(u32 resources) {
    if ((resources & PRD_HOLD_CARRIAGE) != 0 && GIMCAR.meta == GIM_META_BUSY && GIMCAR.cut == 0)
        return GIM_ERR_CARRIAGE_BUSY;
    if ((resources & PRD_HOLD_DRUM) != 0 && (GIMDRUM.state == GIM_META_BUSY || GIMDRUM_Turning()))
        return DRS_ERR_RESERVED;
    return 0;
}

u16 GIM_LinkDeviceRefusal(void) { return GIM_DeviceHolderCheck(PRD_HOLD_DRUM | PRD_HOLD_CARRIAGE); }

bool GIM_Payload(WMD_CommandHandle handle, const u8** payload, u16* length, const u8** packet_out) {
    RIF_Packet* packet = nullptr;
    if (WMD_CommandHandleInfoGet(handle, nullptr, nullptr, &packet) != 0 || packet == nullptr) return false;
    u8 destination = 0, source = 0, kind = 0, sequence = 0;
    u16 code = 0;
    RIF_PacketHeaderParse(packet, &destination, &source, &kind, &sequence, &code, length, payload);
    if (packet_out != nullptr) *packet_out = packet;
    return true;
}

void GIM_ErrorPayloadAnswer(WMD_CommandHandle handle, u16 base, const ERR_ParamBlock* block) {
    u8 bytes[RIF_PAYLOAD_MAX] = {};
    u16 length = RIF_PAYLOAD_MAX;
    RIF_ErrorPayloadBuild(bytes, base, block, &length);
    GIM_Answer(handle, bytes, length);
}

// ---- Start-up ------------------------------------------------------------------------

void GIM_Initialize(void) {
    PRD_SubsystemInfoRegister(&F_Info);
    if (ERR_ErrorListAdd(GIM_SUBSYSTEM_ID, "GIM Subsystem", F_Errors) != 0)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_BOOT, "GIM_Initialize - ERR_ErrorListAdd", "GIMINIT", __LINE__);
    F_Held = {};
    if (MSG_QueueCreate("GIMCMDQ", 20, &GIM_Queue) != NU_SUCCESS)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_BOOT, "GIM_Initialize - New queue", "GIMINIT", __LINE__);

    u8 tasks = 0, groups = 0, per_group = 0;
    PRD_ImageTaskMaxCountGet(&tasks);
    PRD_ImageGroupsMaxCountGet(&groups);
    PRD_ImagesPerGroupMaxCountGet(&per_group);
    GIM_TaskCount = tasks > GIM_IMAGE_TASKS_MAX ? GIM_IMAGE_TASKS_MAX : tasks;
    GIM_GroupMax = groups > GIM_GROUPS_MAX ? GIM_GROUPS_MAX : groups;
    GIM_ImagesPerGroup = per_group > 2 ? 2 : per_group;

    GIMCTPCORE_CommandsRegister();
    GIMCTPCORE_BayInit();
    GIMCAR_Initialize();
    GIMDRUM_Initialize();
    GIMSR_Initialize();
    GIMSERVICE_Initialize();
    GIMMOP_Register();
    PRD_HolderRegister(F_HolderCheck);
    PRD_HolderRegister(GIM_DeviceHolderCheck);
    GIMFLUSH_Initialize();
    GIM_FlushRequired = 1;
    ERR_NUC_NOFAIL(NU_Create_Semaphore(&GIM_FlushStatus.Semaphore, "FLSHstat", 1, NU_FIFO), "GIMINIT");
    GIM_FlushStatus.Status = MIC_FLUSH_INACTIVE;
    GIM_FlushStatus.GuiStatus = 16;
    void* stack = nullptr;
    UTL_BufferFalloc(&stack, 1024, NU_NO_SUSPEND, 0xAA);
    ERR_NUC_NOFAIL(NU_Create_HISR(&GIM_LatchHisr, "GIMLatch", F_LatchHisrEntry, 1, stack, 1024), "GIMINIT");
    ERR_NUC_NOFAIL(NU_Create_Timer(&F_BypassTimer, "GIMTIMER", GIM_BypassTimerExpired, 0, 40, 40, NU_ENABLE_TIMER),
                   "GIMINIT");
    ERR_NUC_NOFAIL(NU_Create_Timer(&GIM_WatchdogTimer, "GIMWDTMR", GIM_WatchdogTimerExpired, 0, 20, 0, NU_DISABLE_TIMER),
                   "GIMINIT");
    ERR_NUC_NOFAIL(NU_Create_Timer(&GIM_AbortTimer, "GIMACTMR", GIM_AbortTimerExpired, 0, 200, 0, NU_DISABLE_TIMER),
                   "GIMINIT");
    WMD_CommandReceivedCallbackRegister(GIM_CommandReceived);
    ERR_NUC_NOFAIL(NU_Create_Event_Group(&F_Update, "IUPDATE"), "GIMINIT");
    GIM_ImagesActive = 0;
    GIM_GroupsActive = 0;
    GIMCTPCORE_LightsInit();
    GIMCORE_PromptInfoInit();
    GIMDATA_SuspendQueueInit();
    // The records exist before any task runs: main image control and the
    // link's handlers may reach them as soon as scheduling starts.
    F_InitializeMICTaskInfo();
    GIM_LatchTableInit();
    GIMMEDIA_Initialize();
    GIMPLOT_Initialize();
    F_Ready = true;

    F_TaskCreate(&F_TaskRecord, "GIMTSK", F_Task, "Allocate memory FAILURE Task stack - GIM TASK");
    F_TaskCreate(&F_UpdateRecord, "GIMWSUPD", F_UpdateTask, "Allocate memory FAILURE Task stack - GIM WS UPDATE TASK");
}
