// Shared state of the job side's files.
#pragma once
#include "Core/VBS/VBS.h"
#include "Ctp/CTP.h"
#include "Job/GIM/GIM.h"
#include "Job/MDS/MDS.h"
#include "Job/MIC/MIC.h"
#include "Platform/Kernel/KERNEL.h"

constexpr u32 GIM_CUSTOMER = VBS_CUSTOMER | GIM_SUBSYSTEM_ID;
constexpr u32 GIM_SERVICE = VBS_SERVICE | GIM_SUBSYSTEM_ID;
constexpr u32 GIM_EXPERT = VBS_EXPERT | GIM_SUBSYSTEM_ID;
constexpr u32 GIM_DEBUG = VBS_DEBUG | GIM_SUBSYSTEM_ID;

// GIMCMDQ message codes.
#define GIM_MSG_STATUS_TIMER 6400
#define GIM_MSG_FLUSH_STATUS 6401
#define GIM_MSG_IMAGING_ERROR 6402
#define GIM_MSG_FLUSH_ERROR 6403
#define GIM_MSG_DEVICE_RESET 6404
#define GIM_MSG_LATCH 6405
#define GIM_MSG_IMAGE_STATUS 6406
#define GIM_MSG_STATUS_IF_IMAGING 6407
#define GIM_MSG_BYPASS_SHOW 6408
#define GIM_MSG_BYPASS_REMOVE 6409
#define GIM_MSG_WATCHDOG_EXPIRED 6410
#define GIM_MSG_WATCHDOG_CLEARED 6411
#define GIM_MSG_SUSPEND_SHOW 6412
#define GIM_MSG_CARRIAGE_FOLLOW 6413
#define GIM_MSG_PLOT_SECOND 6414

struct GIM_ErrorRecord {
    u16 code;  // as received (may be a parameterized-error handle)
    u16 base;
    ERR_ParamBlock block;
};

// One image task as the job side sees it; main image control writes the
// status record.
struct GIM_TaskInfo {
    u16 image_id;
    NU_TIMER timer;
    char timer_name[12];
    char sem_name[12];
    MIC_StatusRecord status;
    MIC_ImageParams* params;
    GIM_ErrorRecord error;
    // An image job of "Img Start" (main image control runs it; a plot of
    // "Plot Start" leaves it clear).
    u8 image_job;
    // The image job was running when a flush started: the flush cancels it
    // and may take its task once it is complete, and the job side answers
    // for it alone until "Img End" or the flush's end.
    u8 flushed;
    // "Img End" ended the image at its error while its cancel still runs in
    // main image control: the id is free, and what the cancel still reports
    // of the task is no image's status of the workstation's.
    u8 ended;
    // The image id stays after "Plot End" for the workstation's queries
    // (protocol 39 on), but names no image any more: the task is free, and
    // a start may name the id again.
    u8 kept;
};
// Main image control's "Image cancelled by flush": parameters for an image a
// flush has taken over.
#define GIM_ERR_CANCELLED_BY_FLUSH 38213
// Main image control's "Task has not completed": an end of an image that
// still runs.
#define GIM_ERR_IMAGE_RUNNING 38227
// Main image control's "not a valid image (or not currently running)": an
// end of an image whose task a flush runs on.
#define GIM_ERR_TASK_NOT_IMAGE 38224
// Main image control's "Image task is busy": a start naming an id whose
// image has its task already.
#define GIM_ERR_IMAGE_ID_HELD 38204

// An id names one image at a time. 38204 when the id names an image already
// (an image job from "Img Start" to "Img End", a plot from "Plot Start" to
// "Plot End", with `groups` also an image a started group lists), else 0.
u16 GIM_ImageIdFreeCheck(u16 image_id, bool groups);
// A start took the id: the id kept under it after a "Plot End" is forgotten,
// so that queries and commands of the id reach the new image alone.
void GIM_ImageIdKeptForget(u16 image_id);
// A start took the task: an id kept on it names nothing any more.
void GIM_TaskTaken(u8 task);

struct GIM_GroupImage {
    u8 task;
    u8 head;
    u8 plate;
};
struct GIM_Group {
    u16 id;  // 0 = free
    u8 count;
    u16 image_ids[2];
    GIM_GroupImage images[2];
};
#define GIM_GROUPS_MAX 3

extern NU_QUEUE GIM_Queue;
extern GIM_TaskInfo GIM_Tasks[GIM_IMAGE_TASKS_MAX];
extern u8 GIM_TaskCount;
extern GIM_Group GIM_Groups[GIM_GROUPS_MAX];
extern u8 GIM_GroupMax;
extern u8 GIM_ImagesPerGroup;
extern u16 GIM_ImagesActive;
extern u16 GIM_GroupsActive;
extern MIC_StatusRecord GIM_FlushStatus;
extern u8 GIM_FlushRequired;
extern u8 GIM_FlushFromMonitor;

// Posts a state message to GIMCMDQ (wait: for room; else from a timer).
void GIM_Post(u16 code, bool wait, u32 a = 0, u32 b = 0, u32 c = 0, u32 d = 0, u32 e = 0, u32 f = 0);
void GIM_PostPointer(u16 code, u32 a, void* pointer);
void GIM_StatusObtain(MIC_StatusRecord* record);
void GIM_StatusRelease(MIC_StatusRecord* record);
const char* GIM_ImageStatusName(u16 status);
const char* GIM_GuiStatusName(u16 status);
const char* GIM_FlushStatusName(u16 status);
// The code's description (a handle is resolved), "<No Error Desc>" when none.
const char* GIM_ErrorText(u16 code);
void GIM_Big16(u8* out, u16 v);
void GIM_Big32(u8* out, u32 v);
// An image's status as the workstation reads it, both unsolicited and
// queried: id, status, GUI status (big-endian), percent, flags, retraces.
constexpr u16 GIM_IMAGE_STATUS_SIZE = 12;
void GIM_ImageStatusPack(u8 task, u8* out);
u16 GIM_Read16(const u8* p);
// A packet buffer with the bytes copied in; answered on the handle.
void GIM_Answer(WMD_CommandHandle handle, const void* bytes, u16 length);
// True, with the refusal answered, while the workstation is locked out: a
// command that changes the machine then does nothing.
bool GIM_LockedOut(WMD_CommandHandle handle);
// True, with the holder's own refusal answered (38122 naming a plot
// controller's sequence, 40206 a load or unload, 38204 a suspended image
// job), while a holder of the one holder table holds `resources` (the drum,
// or the carriage): the workstation's command that would move, stop or
// re-initialise `device` then changes nothing.
bool GIM_Held(WMD_CommandHandle handle, const char* device, u32 resources);
// The holder check of the workstation's drum and carriage commands while they run.
u16 GIM_DeviceHolderCheck(u32 resources);
// The payload of a command (from byte 8) and its length.
bool GIM_Payload(WMD_CommandHandle handle, const u8** payload, u16* length, const u8** packet = nullptr);
bool GIM_TaskFree(void);
void GIM_ActiveCheckStart(void);
void GIM_ActiveCheckEnd(void);
// Applies an image-parameter list read only inside [packet, packet + size).
u16 F_ProcessImageParams(u8 count, const u8* first, const u8* end, MIC_ImageParams* record);
// A success response carrying the error payload of a stored error record.
void GIM_ErrorPayloadAnswer(WMD_CommandHandle handle, u16 base, const ERR_ParamBlock* block);

// Media limits (mm) of a geometry or stacks query: max mainscan, max
// subscan, min mainscan, min subscan. 43903 from the media limits gives
// zeros when zero_on_43903; another failure falls back to the plate limits.
typedef u16 (*GIM_LimitGet)(u32, const void*, u32, u32, u32, u32, u16*, u16*);
u16 GIM_GeometryLimits(const u8* request, bool zero_on_43903, u16 out[4], GIM_LimitGet max_get = CTP_MediaMaxSizeGet,
                       GIM_LimitGet min_get = CTP_MediaMinSizeGet);
// The 20-byte "Query Geometry" answer.
void GIM_GeometryPayload(const u16 limits[4], u32 leading_um, u32 trailing_um, bool micrometres, u8 out[20]);

// GIMTSK handlers of the other files.
void GIM_StatusTimerExpired(UNSIGNED task);
void GIMCORE_ImageStatusTimerExpired(u8 task);
void GIM_LatchProcess(void);
void GIM_LatchTableInit(void);
void GIM_LatchStatusAnswer(WMD_CommandHandle handle, u8 latch);
void GIM_BypassWarningShow(void);
void GIM_BypassWarningRemove(void);
bool GIM_BypassWarningShown(void);
u16 GIM_SuspendShownInfoGet(u16* code, const char** line);
// The oldest queued suspend, shown or not: its id and message code; 39436 when none is queued.
u16 GIM_SuspendQueuedInfoGet(u8* id, u16* code);
void GIM_BypassTimerExpired(UNSIGNED);
void GIM_FlushStatusSend(u32 status_snapshot, u32 gui_snapshot);
void GIM_FlushErrorProcess(MSG_Message* message);
void GIM_DeviceResetPrompt(void);
void GIM_WatchdogExpiredProcess(void);
void GIM_WatchdogClearedProcess(void);
void GIM_WatchdogTimerExpired(UNSIGNED);
void GIM_AbortTimerExpired(UNSIGNED);
void GIM_CommandReceived(u16 code);
void GIMDATA_SuspendQueueInit(void);
void GIM_GroupsClear(void);
extern NU_TIMER GIM_WatchdogTimer;
extern NU_TIMER GIM_AbortTimer;
extern NU_HISR GIM_LatchHisr;

// Command handlers.
void GIMCORE_CB_ImageStart(WMD_CommandHandle handle);
void GIMCORE_CB_ImageEnd(WMD_CommandHandle handle);
void GIMCORE_CB_ImageParams(WMD_CommandHandle handle);
void GIMCORE_CB_ImageCancel(WMD_CommandHandle handle);
void GIMCORE_CB_FlushStart(WMD_CommandHandle handle);
void GIMCORE_CB_FlushEnd(WMD_CommandHandle handle);
void GIM_CB_QueryStatus(WMD_CommandHandle handle);
void GIM_CB_QueryImageError(WMD_CommandHandle handle);
void GIM_CB_QueryError(WMD_CommandHandle handle);
void GIM_CB_QueryGeometry(WMD_CommandHandle handle);
void GIM_CB_QueryStacks(WMD_CommandHandle handle);
void GIM_CB_QueryMultiple(WMD_CommandHandle handle);
void GIM_CB_QueryImageAvail(WMD_CommandHandle handle);
void GIM_CB_QueryResolution(WMD_CommandHandle handle);
void GIM_CB_QueryMedia2(WMD_CommandHandle handle);
void GIM_CB_QueryStatDataTypes(WMD_CommandHandle handle);
void GIM_CB_Abort(WMD_CommandHandle handle);
void GIM_CB_LatchInit(WMD_CommandHandle handle);
void GIM_CB_GroupStart(WMD_CommandHandle handle);
void GIM_CB_GroupEnd(WMD_CommandHandle handle);
void GIM_CB_QueryGroupAvail(WMD_CommandHandle handle);

// ---- Media loads and unloads of the workstation (GIMMEDIA) ----------------------------------
#define GIM_ERR_UNEXPECTED_COMMAND 39424
#define GIM_ERR_FLUSH_NOT_COMPLETE 38209  // main image control's "Flush is not complete"
#define GIM_ERR_MEDIA_INSTANCE 39448
#define GIM_ERR_TOO_MANY_INSTANCES 39449
#define GIM_ERR_ARGUMENTS 39457

#define GIMMEDIA_RECORDS 6
#define GIMMEDIA_STATES 7
#define GIMMEDIA_EVENTS 9
// Media states (unsolicited status 267).
#define GIMMEDIA_IDLE 0
#define GIMMEDIA_LOADING 1
#define GIMMEDIA_LOADED 2
#define GIMMEDIA_LOAD_ENDED 3
#define GIMMEDIA_UNLOADING 4
#define GIMMEDIA_UNLOADED 5
#define GIMMEDIA_ERROR 6
// Events of a media record.
#define GIMMEDIA_EV_LOAD_START 0
#define GIMMEDIA_EV_LOAD_END 1
#define GIMMEDIA_EV_UNLOAD_START 2
#define GIMMEDIA_EV_UNLOAD_END 3
#define GIMMEDIA_EV_LOAD_COMPLETE 4
#define GIMMEDIA_EV_LOAD_FAILED 5
#define GIMMEDIA_EV_UNLOAD_COMPLETE 7
#define GIMMEDIA_EV_UNLOAD_FAILED 8

struct GIMMEDIA_Record {
    u16 in_use;
    s32 instance;  // -1 when free
    s32 state;
    MDS_MediaArguments* arguments;  // owned by the record while held
    // The scheduler holds a load or unload of this record (and reads its
    // arguments) until it reports the end: the record must not be freed.
    u8 scheduled;
    // The number of the request the scheduler holds: its reports name it,
    // so that none reaches a record taken since for another request.
    u16 request;
    // A flush let the instance go while the scheduler still held its
    // request: the record is out of the workstation's sight and is freed
    // when the scheduler ends the request.
    u8 flushed;
};
extern GIMMEDIA_Record GIMMEDIA_Records[GIMMEDIA_RECORDS];

void GIMMEDIA_Initialize(void);
u16 GIMMEDIA_FlushAll(void);
u16 GIMMEDIA_RecordFind(s32 instance, GIMMEDIA_Record** out);
u16 GIMMEDIA_RecordAlloc(s32 instance, GIMMEDIA_Record** out);
// Returns the record's arguments to the pool, resets it and clears *record.
u16 GIMMEDIA_RecordFree(GIMMEDIA_Record** record);
u16 GIMMEDIA_EventProcess(u16 event, GIMMEDIA_Record* record);
void GIMMEDIA_StateSet(GIMMEDIA_Record* record, u32 state);
// The media-class bit of a media type in the load command's flag word.
u16 GIMMEDIA_ClassBit(u32 media_type);
bool GIMMEDIA_FlagsAccepted(u16 flags);

// The scheduler's and the plot controller's services as the media and plot
// commands reach them, and main image control's flush start (tests put
// their own in).
struct GIM_Servers {
    u16 (*load)(UNSIGNED context, MDS_Callback callback, u16 instance, MDS_MediaArguments* arguments);
    u16 (*unload)(UNSIGNED context, MDS_Callback callback, u16 instance, MDS_MediaArguments* arguments);
    u16 (*drum_instance_get)(u16* instance);
    u8 (*drum_arguments_get)(void* arguments);
    u16 (*plot_start)(u8 head, void* record, MPC_Progress* progress, UNSIGNED context, MPC_ClientCallback callback);
    u16 (*plot_shutdown)(UNSIGNED context, MPC_ClientCallback callback);
    u16 (*event_process)(u8 head, u32 client_code, void* pointer);
    u16 (*multi_plot_count_set)(u8 count, const u8* entries);
    u16 (*focus_ramp_set)(s32 pedestal, s32 slope, s32 length, s32 start);
    u16 (*cancel)(u16 instance);
    u16 (*flush_start)(MIC_Callback callback, MIC_StatusRecord* status);
};
extern GIM_Servers GIM_Server;

// ---- Plots of the media on the drum (GIMPLOT) -------------------------------------------------
void GIMPLOT_Initialize(void);
u16 GIMPLOT_Reset(void);
MIC_ImageParams* GIMPLOT_MasterRecord(void);
MIC_ImageParams* GIMPLOT_SlaveRecord(void);
// resolution x micrometres / 25400, rounded; up to a multiple of 32 on request.
u32 GIMPLOT_Pixels(u32 resolution, u32 micrometres, bool multiple_of_32);
bool GIMPLOT_FlagsAccepted(u32 flags);
// Preplot option bits into both records; 39457 for a conflict.
u16 GIMPLOT_PreplotApply(u32 options, MIC_ImageParams* master, MIC_ImageParams* slave);
void GIMPLOT_ImageStatusSet(u8 task, u16 image_status, u16 gui_status, MSG_Message* error);
void GIMPLOT_ImageStatusTimerExpired(UNSIGNED task);
u16 GIMPLOT_PlotGroupReserve(u8 count, const GIM_GroupImage* list, u16 master_id, u16 slave_id);
void GIMPLOT_PlotGroupsRelease(void);
void GIMPLOT_MpcPlotCallback(MSG_Message* message, UNSIGNED context);
// A plot ended before the plot controller reported its end (Plot End, a
// flush): reported cancelled unless its exposure completed, and nothing the
// plot controller still reports of it reaches the task.
void GIMPLOT_PlotCutShort(u8 task);
// The slave's plot of a two-image "Plot Start" once the master's has ended
// (GIMTSK): started, or ended in error with `failed` (the master's) or the
// plot controller's refusal; nothing when a flush or "Plot End" cut it short.
void GIMPLOT_SecondPlotStart(u8 task, u32 plot, u16 failed);
// The head of an image of a group (0 when no group holds it).
u8 GIM_ImageHeadIdGet(u16 image_id);

// ---- Carriage and drum remote control --------------------------------------------------
// The handle of an event raised by a callback: nothing to answer.
#define GIM_NO_HANDLE 255
#define GIM_ERR_CARRIAGE_BUSY 39417
#define GIM_ERR_CARRIAGE_VELOCITY 39418
#define GIM_ERR_CARRIAGE_POSITION 39419
#define GIM_ERR_FLUSH_REQUIRED 39427
#define GIM_ERR_SERVICE_BUSY 39458

enum : u32 { GIM_META_READY = 0, GIM_META_BUSY = 1, GIM_META_COMPLETE = 2, GIM_META_ERROR = 3 };

struct GIMCAR_Record {
    u32 meta;
    u32 zeda;  // the workstation's carriage state (status 4)
    s32 target;
    s32 current;
    s32 start;
    u32 percent;
    GIM_ErrorRecord error;
    // The move was preempted by another command to the carriage: the state
    // follows what the carriage does until it stands.
    u8 cut;
};
extern GIMCAR_Record GIMCAR;
void GIMCAR_Initialize(void);
// Registers the flush as a holder (of the image tasks, the init sequence it
// runs and the data path) for as long as one is active.
void GIMFLUSH_Initialize(void);
void GIMCAR_Reset(void);
void GIMCAR_ProgressUpdate(void);
// Percent of a move done, rounded to the nearest; 100 for a move of nothing.
u32 GIMCAR_PercentGet(s32 start, s32 target, s32 current);
void GIMCAR_EventProcess(GIMCAR_Record* record, u32 event, WMD_CommandHandle handle);
const char* GIMCAR_ZedaName(u32 state);
const char* GIMCAR_MetaName(u32 state);
// The 6-byte carriage status (ZEDA state, percent, position).
void GIMCAR_StatusFill(u8 out[6]);
void F_CarriageMoveCallback(MSG_Message* reply, void* tag);
void GIMCAR_CB_Move(WMD_CommandHandle handle);
void GIMCAR_CB_Home(WMD_CommandHandle handle);
void GIMCAR_CB_Away(WMD_CommandHandle handle);
void GIMCAR_CB_MoveEnd(WMD_CommandHandle handle);
// GIMTSK, each second while a preempted move is followed: the carriage's
// state as it is now, sent as status 4 when it changed.
void GIMCAR_CutFollowTick(void);

struct GIMDRUM_Record {
    u32 state;
    u8 command;  // 1 init, 2 spin, 3 move, 4 idle, 5 stop, 6 torque; 0 none
    GIM_ErrorRecord error;
    // A "Drum Spin" that reached its speed, and the drum task's command
    // count then: the drum turns for the workstation until another command
    // reaches the servo.
    u8 spun;
    u32 spun_taken;
};
extern GIMDRUM_Record GIMDRUM;
void GIMDRUM_Initialize(void);
u16 GIMDRUM_Reset(void);
void GIMDRUM_ErrorForce(void);
void GIMDRUM_EventProcess(GIMDRUM_Record* record, u32 event, WMD_CommandHandle handle);
// True while the drum still turns for the workstation's "Drum Spin" (at
// its speed, or past "Drum Cmd End"): no other command has reached the
// drum since, and it has not stopped.
bool GIMDRUM_Turning(void);
// Hundredths of a degree, -36000 to 35999, by the parity of the turns.
u16 GIMDRUM_PositionGet(s32* position);
struct DRS_Status;
s32 GIMDRUM_PositionFromStatus(const DRS_Status& status);
// The workstation's drum status code of a state (1, 2, 3, 5 or 0) and its name.
u8 GIMDRUM_StatusCode(u32 state);
const char* GIMDRUM_StatusCodeName(u8 code);
const char* GIMDRUM_StateName(u32 state);
void F_DrsCallback(MSG_Message* reply, void* tag);
// ---- Device properties ------------------------------------------------------------------
// Read: writes the value length-prefixed into out (size bytes). Write: the
// value's characters. Both answer a status; rows marked later answer the
// command (or end the monitor command) from their callbacks.
typedef u16 (*GIM_PropertyReadRoutine)(WMD_CommandHandle handle, u32 id, u32 index, u32 index2, u8* out, u32 size);
typedef u16 (*GIM_PropertyWriteRoutine)(WMD_CommandHandle handle, u32 id, u32 index, u32 index2, u32 length,
                                        const char* value);
struct GIM_PropertyEntry {
    u32 id;
    const char* name;
    u8 indexed;
    u8 later;
    GIM_PropertyReadRoutine read;
    GIM_PropertyWriteRoutine write;
};
extern const GIM_PropertyEntry GIM_Properties[];
void GIMPROPERTY_CB_Get(WMD_CommandHandle handle);
void GIMPROPERTY_CB_Set(WMD_CommandHandle handle);
// Proof media types on the drum.
#define GIM_MEDIA_CARRIER 10
#define GIM_MEDIA_RECEIVER 11

// ---- Product handlers -----------------------------------------------------------------------
void GIMCTPCORE_BayInit(void);
void GIMCTPCORE_LightsInit(void);
void GIMCTPCORE_OnBayStatusChange(u16 bay);
void GIMCTPCORE_HeadStatusQuery(WMD_CommandHandle handle);
void GIMCTPCORE_CB_QueryHead(WMD_CommandHandle handle);
void GIMCTPCORE_CB_QueryOptions(WMD_CommandHandle handle);
void GIMCTPCORE_CB_Unlock(WMD_CommandHandle handle);
void GIMCTPCORE_CB_Lock(WMD_CommandHandle handle);
void GIMCTPCORE_CB_BayOpenStart(WMD_CommandHandle handle);
void GIMCTPCORE_CB_BayOpenEnd(WMD_CommandHandle handle);
void GIMCTPCORE_CB_BayOnline(WMD_CommandHandle handle);
void GIMCTPCORE_CB_BayConfigGet(WMD_CommandHandle handle);
void GIMCTPCORE_CB_BayConfigSet(WMD_CommandHandle handle);
// The option codes of "Query Options" into out (room for 12); their count.
u16 GIMCTPCORE_OptionCodesGet(u8* out);
// The 7-byte bay status (type 259) and the 18- or 20-byte configuration of a bay.
u16 GIMCTPCORE_BayStatusBuild(u16 bay, u8 out[7]);
u16 GIMCTPCORE_BayConfigBuild(u16 bay, bool protocol73, u8 out[20], u16* length);
// The scheduler's callbacks of a bay load and unload (context: the arguments record).
void GIMCTPCORE_BayLoadCB(MSG_Message* message, UNSIGNED context);
void GIMCTPCORE_BayUnloadCB(MSG_Message* message, UNSIGNED context);
// The unlock prompt's slot (WMD_PROMPT_NONE when none is posted).
u8 GIMCTPCORE_UnlockPromptSlotGet(void);

// Handlers of the media, plot, carriage, drum and SR commands.
void GIMMEDIA_CB_LoadStart(WMD_CommandHandle handle);
void GIMMEDIA_CB_LoadEnd(WMD_CommandHandle handle);
void GIMMEDIA_CB_UnloadStart(WMD_CommandHandle handle);
void GIMMEDIA_CB_UnloadEnd(WMD_CommandHandle handle);
void GIMPLOT_CB_PlotStart(WMD_CommandHandle handle);
void GIMPLOT_CB_PlotEnd(WMD_CommandHandle handle);
void GIMPLOT_CB_FocusRamp(WMD_CommandHandle handle);
void GIMDRUM_CB_Init(WMD_CommandHandle handle);
void GIMDRUM_CB_Move(WMD_CommandHandle handle);
void GIMDRUM_CB_Spin(WMD_CommandHandle handle);
void GIMDRUM_CB_Stop(WMD_CommandHandle handle);
void GIMDRUM_CB_Idle(WMD_CommandHandle handle);
void GIMDRUM_CB_CmdEnd(WMD_CommandHandle handle);

// ---- SR measure ---------------------------------------------------------------------------
enum : u32 { GIMSR_READY, GIMSR_FIND_EDGE, GIMSR_POSITION_HEAD, GIMSR_FOCUS_CAL_REFLECT, GIMSR_COMPLETE, GIMSR_ERROR };
enum : u32 { GIMSR_EV_START, GIMSR_EV_END, GIMSR_EV_STEP_DONE, GIMSR_EV_STEP_FAILED };
void GIMSR_Initialize(void);
u16 GIMSR_Reset(void);
u16 GIMSR_EventPost(u32 event);
void GIMSR_StatusQuery(WMD_CommandHandle handle);
// The status 269 payload; *length 2, or n + 3 in state Complete.
void GIMSR_StatusFormat(u8* buffer, u16* length);
struct GIMSR_Data {
    MIC_ImageParams* record;
    u8 find_edge;
    u32 value;  // the last measurement, thousandths
    u32 state;
    GIM_ErrorRecord error;
};
extern GIMSR_Data GIMSR;
void F_SrMpcCallback(MSG_Message* message, UNSIGNED context);
void F_SrHeadCallback(u16 status, void* unused, u16 value);
void GIMSR_CB_MeasureStart(WMD_CommandHandle handle);
void GIMSR_CB_MeasureEnd(WMD_CommandHandle handle);

// ---- Punch groups and service moves ----------------------------------------------------
void GIMPUNCH_Initialize(void);
void GIMPUNCH_HexDump(const char* title, const u8* bytes, u16 count);
void GIMPUNCH_StatusQuery(WMD_CommandHandle handle);
void GIMPUNCH_CB_GroupSet(WMD_CommandHandle handle);
void GIMPUNCH_CB_GroupGet(WMD_CommandHandle handle);
void GIMPUNCH_CB_MotorQuery(WMD_CommandHandle handle);

enum : u32 { GIMSERVICE_EV_START, GIMSERVICE_EV_COMPLETE, GIMSERVICE_EV_RECEIVED, GIMSERVICE_EV_ERROR,
             GIMSERVICE_EV_CANCEL, GIMSERVICE_EV_END };
struct GIMSERVICE_Record {
    u16 instance;
    u32 meta;
    u32 zeda;  // 0 undefined, 1 ready, 2 busy, 3 cancelling, 4 complete, 5 error
    u32 type;
};
extern GIMSERVICE_Record GIMSERVICE;
void GIMSERVICE_Initialize(void);
void GIMSERVICE_Reset(void);
void GIMSERVICE_EventProcess(GIMSERVICE_Record* record, u32 event, WMD_CommandHandle handle);
void GIMSERVICE_StatusQuery(WMD_CommandHandle handle);
void F_ServiceMoveCallback(MSG_Message* message, UNSIGNED context);

// ---- Monitor commands --------------------------------------------------------------------
void GIMMOP_Register(void);
// Suspend internals for the monitor: the shown suspend's prompt slot, and
// the debug display of the queue and the prompt list.
u8 GIMDATA_SuspendSlotGet(void);
void GIMDATA_SuspendDebugPrint(s32 context);
// Stops the bypassed-I/O warning from being posted.
void GIM_BypassPromptIgnore(void);
// Stores an error message (code, base, parameters) or a bare status code.
void GIM_ErrorRecordStore(GIM_ErrorRecord* record, const MSG_Message* message);
void GIM_ErrorRecordSet(GIM_ErrorRecord* record, u16 code);
void GIM_ErrorRecordClear(GIM_ErrorRecord* record);
void GIMCAR_CB_Move(WMD_CommandHandle handle);
void GIMCAR_CB_Home(WMD_CommandHandle handle);
void GIMCAR_CB_Away(WMD_CommandHandle handle);
void GIMCAR_CB_MoveEnd(WMD_CommandHandle handle);
void GIMSR_CB_MeasureStart(WMD_CommandHandle handle);
void GIMSR_CB_MeasureEnd(WMD_CommandHandle handle);
// Registers the punch-group commands.
void GIMPUNCH_Initialize(void);
// Takes down the prompt whose slot `held` keeps, forgetting the slot first
// (the prompt-gone routines then know the removal is the firmware's own).
void GIM_PromptDrop(u8* held);
