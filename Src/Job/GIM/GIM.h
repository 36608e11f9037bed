// Public interface of the job side (GIM, subsystem 64): the workstation's
// image commands and their status road, suspends and media prompts, position
// latches, image groups, queries, the flush and the workstation watchdog.
//
// Everything the job side sends on its own leaves through its task GIMTSK,
// in the order it was posted.
#pragma once
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MSG/MSG.h"
#include "Job/WMD/WMD.h"
#include "Platform/Types.h"

#define GIM_SUBSYSTEM_ID 64

// Status codes (error group "GIM Subsystem").
#define GIM_ERR_INVALID_IMAGE_ID 39400
#define GIM_ERR_INTERNAL 39402
#define GIM_ERR_INVALID_PARAMETER 39403
#define GIM_ERR_LOAD_PLATE 39404
#define GIM_ERR_UNLOAD_MEDIA 39405
#define GIM_ERR_DATA_LOCKED 39406
#define GIM_ERR_FLUSH_NOT_READY 39407
#define GIM_ERR_NO_FLUSH 39408
#define GIM_ERR_FLUSH_STATE 39409
#define GIM_ERR_DEVICE_UNLOCKED 39410
#define GIM_ERR_HEAD_NOT_READY 39411
#define GIM_ERR_FLUSH_FAILURE 39412
#define GIM_ERR_INVALID_TASK 39413
#define GIM_ERR_BYPASS 39415
#define GIM_ERR_LATCH_NUMBER 39420
#define GIM_ERR_SENSOR_NUMBER 39421
#define GIM_ERR_LATCH_CODE 39422
#define GIM_ERR_STATUS_TYPE 39423
#define GIM_ERR_INVALID_GROUP 39430
#define GIM_ERR_GROUP_TOO_MANY 39432
#define GIM_ERR_NO_GROUP 39433
#define GIM_ERR_STACKS 39434
#define GIM_ERR_SUSPEND_FULL 39435
#define GIM_ERR_SUSPEND_NOT_FOUND 39436
#define GIM_ERR_GROUP_PARAMETER 39439
#define GIM_ERR_MISSING_ARGUMENT 39442
#define GIM_ERR_PROPERTY_INDEX 39443
#define GIM_ERR_ARGUMENT_INVALID 39443  // "ZEDA command argument '%s' is invalid"
#define GIM_ERR_PROPERTY_ID 39444
#define GIM_ERR_PROPERTY_OPERATION 39445
#define GIM_ERR_NO_MEDIA 39450
#define GIM_ERR_PROPERTY_NOT_SUPPORTED 39451
#define GIM_ERR_PROMPT_FULL 39453
#define GIM_ERR_PROMPT_NOT_FOUND 39454
#define GIM_ERR_LOCKED_OUT 39455
#define GIM_ERR_STATUS_TABLE_FULL 39465
#define GIM_ERR_WATCHDOG 39466

// Image status values (unsolicited status 256).
#define GIM_IMAGE_UNDEFINED 0
#define GIM_IMAGE_STARTING 48
#define GIM_IMAGE_IMAGING 80
#define GIM_IMAGE_COMPLETE 128
#define GIM_IMAGE_SUSPENDED 4096
#define GIM_IMAGE_ERROR 4112

// Suspend buttons (bits of a suspend's button set).
#define GIM_BUTTON_RESUME 0x01
#define GIM_BUTTON_CANCEL 0x02
#define GIM_BUTTON_EJECT 0x04
#define GIM_BUTTON_RELEASE 0x08
#define GIM_BUTTON_MEDIA_REMOVED 0x10
#define GIM_BUTTON_LEAVE_ON 0x20

#define GIM_SUSPEND_QUEUE_SIZE 15
#define GIM_LATCH_COUNT 16
#define GIM_IMAGE_TASKS_MAX 32

void GIM_Initialize(void);
// The refusal of the workstation's drum or carriage command while it runs
// (39417 the carriage's, 37703 the drum's), 0 when none runs: a load or an
// unload started meanwhile would move the drum and the carriage under it.
// The media scheduler's own holding is not asked here: a load or unload
// behind another waits its turn with the scheduler.
u16 GIM_LinkDeviceRefusal(void);

// ---- Suspends ------------------------------------------------------------------
// Called when the operator answers a suspend: (suspend id, button bit).
typedef void (*GIM_SuspendCallback)(u32 suspend_id, u32 button);
// Queues an image suspend (prompt type 260) naming the task's image.
u16 GIM_ImageSuspendAdd(u8* suspend_id, u8 image_task, u16 message_code, u32 buttons, GIM_SuspendCallback callback);
// Queues a media suspend (prompt type 267) for a media instance.
u16 GIM_MediaSuspendAdd(u8* suspend_id, u16 media_instance, u16 message_code, u32 buttons,
                        GIM_SuspendCallback callback);
// Removes a suspend of either type and shows the next one.
u16 GIM_MediaSuspendRemove(u8 suspend_id);
bool GIM_SuspendQueueEmpty(void);
bool GIM_SuspendButtonAllowed(u32 button_bit);
// The routine of every suspend button: (prompt slot, button code).
void GIM_SuspendButtonPress(u8 slot, u8 button_code);
void GIM_SuspendDisplayUpdate(void);
// The last suspend queued (for tests and the media monitor): 0 while it is
// still queued, 1 when none ever was or it has been removed.
struct GIM_SuspendRecord {
    u8 id;
    u16 media_instance;
    u16 fault;
    u32 buttons;
    GIM_SuspendCallback callback;
    u16 type = 267;      // 260 for an image suspend
    u8 image_task = 0;   // the image task of an image suspend
    u8 removed = 0;      // removed since
};
u16 GIM_SuspendLastGet(GIM_SuspendRecord* out);

// ---- Media prompts ---------------------------------------------------------------
u16 GIM_LoadPromptShow(u16 instance);
u16 GIM_LoadHomePromptShow(u16 instance);
u16 GIM_LoadAwayPromptShow(u16 instance);
u16 GIM_LoadCenterPromptShow(u16 instance);
u16 GIM_DualLoadPromptShow(u16 instance);
u16 GIM_LoadCarrierPromptShow(u16 instance);
u16 GIM_LoadReceiverPromptShow(u16 instance);
u16 GIM_LoadDonorPromptShow(u16 instance);
u16 GIM_UnloadPromptShow(u16 instance);
u16 GIM_UnloadCarrierPromptShow(u16 instance);
u16 GIM_MediaPromptsRemove(u16 instance);
// The media of `instance` has left the drum (by whatever road): a workstation
// instance loaded on it is told it is unloaded, and let go.
void GIM_MediaLeftDrum(u16 instance);
// Prompt list entries {kind, key, slot}; kind 1 = media prompt by instance.
void GIMCORE_PromptInfoInit(void);
u16 GIMCORE_PromptInfoAdd(u32 kind, u32 key, u8 slot);
u16 GIMCORE_PromptInfoRemove(u32 kind, u32 key);
u16 GIMCORE_PromptInfoFind(u32 kind, u32 key, u8* slot);

// ---- Lights --------------------------------------------------------------------------
// Imaging light: 0 off, 2 on.
u16 GIM_ImagingLightSet(u8 state);
// Error (suspend) light: state 2 on, 0 off; the mask is not used.
u16 GIMCTPCORE_ErrorLightSet(u16 mask, u8 state);

// ---- Latches ------------------------------------------------------------------------
void GIM_LatchTableShow(void);
// Triggers a latch as the FPGA would (positions 61680 and 986895).
void GIM_LatchTriggerSimulate(u16 latch);

// ---- Image tasks and groups ------------------------------------------------------------
// 39400 when no task holds the image id.
u16 GIM_ImageTaskIndexFind(u16 image_id, u8* task);
void GIM_GroupImageTaskFind(u16 image_id, u8* found, u8* task);
void GIM_GroupImageRemove(u16 image_id);
// Main image control's status callback: (task, null) after a status change,
// (task, error message) on an imaging error.
void GIMCORE_ImageStatusChangeCB(u8 task, MSG_Message* message);
u16 F_ImagingStatusSend(u8 task);
void GIMCORE_ResetMICTaskInfo(void);
// Marks every image job as taken over by the flush that starts.
void GIMCORE_FlushTakesImages(void);

// ---- Queries, flush, watchdog --------------------------------------------------------------
typedef void (*GIM_StatusDataHandler)(WMD_CommandHandle handle);
// Serves "Query Status" for a status type the job side does not know itself.
u16 GIM_StatusDataHandlerRegister(u16 type, GIM_StatusDataHandler handler);
// The error record answered by "Query Error." for types 4, 5, 267 and 269.
typedef u16 (*GIM_ErrorRecordGet)(u16* code, ERR_ParamBlock* block);
u16 GIM_ErrorRecordHandlerRegister(u16 type, GIM_ErrorRecordGet routine);
// Resets called when a flush starts (media, plot, SR and drum records).
typedef u16 (*GIM_FlushReset)(void);
u16 GIM_FlushResetRegister(GIM_FlushReset routine);
// Starts a flush, the workstation's or the console's: refused before
// anything changes, else the resets run and the flush's work goes on in
// main image control.
u16 GIMCTPCORE_FlushStart(u8 from_monitor);
u16 GIMCTPCORE_FlushEnd(void);
// Every plot of the workstation's ended before the plot controller reported
// its end (a flush of any kind, the engine reset at the console): reported
// cancelled unless its exposure completed, and nothing the plot controller
// still reports of it reaches its image.
void GIMPLOT_PlotsCutShort(void);
u8 GIMCTPCORE_FlushRequiredGet(void);
void GIMCORE_FlushStatusUpdatePost(void);
void GIMCORE_FlushErrorPost(MSG_Message* message);
bool F_FlushIsComplete(void);
// A flush has started and not yet completed (active or suspended).
bool GIM_FlushRunning(void);
void GIMCTPCORE_StatusNotSupported(WMD_CommandHandle handle);
// One product image-parameter tag: 0 handled, 39403 unknown.
u16 GIMCTPCORE_ImageParamProcess(const u8* entry, void* image_params);
void GIMCTPCORE_CommandsRegister(void);
void GIM_WatchdogTimeoutSet(u16 seconds);
void GIM_WatchdogRestart(void);
void GIM_WatchdogStop(void);
bool GIM_WatchdogEnabled(void);

// ---- Device properties ---------------------------------------------------------------
// Every property is a row of a fixed table (128 rows) addressed by its id;
// values are texts of at most 51 characters. Rows marked "later" are served
// by the head or the media parameters and finish from their callbacks.
#define GIM_PROPERTY_MONITOR 255  // the command handle that stands for the monitor
#define GIM_PROPERTY_TEXT_MAX 51
struct GIM_PropertyInfo {
    u32 id;
    const char* name;  // "RAROV_Property..."
    u8 indexed;        // needs an index
    u8 later;          // answers from a callback
    u8 read;           // 0 none, 1 a reader, 2 a stub that answers 39451
    u8 write;          // the same for writing
};
// True and the row's position when a row has the id (0 never has one).
bool GIM_PropertyFind(u32 id, u16* position);
u16 GIM_PropertyCount(void);
// The row at a position 0 .. count - 1 (false beyond).
bool GIM_PropertyInfoGet(u16 position, GIM_PropertyInfo* info);
// Monitor access. `index` is the workstation's index (1-based where the row
// counts from 1), 0 when none; `index2` the secondary index.
// Read: 0 with *ended = 1: the value is in out as a zero-terminated text.
// 0 with *ended = 0: the row answers later; its callback prints
// "Property %lu (%lu) value = '%s'" on `context` and ends that monitor command
// with MON_CmdEnd (status included). Any other result: the refusal, *ended = 1.
// `out` stays the caller's in every case.
u16 GIM_PropertyMonitorRead(MON_CmdContext context, u32 id, u32 index, u32 index2, char* out, u32 size, u8* ended);
// Write of `length` characters of `value` (the caller keeps its buffer):
// *ended as for the read; an answers-later row ends `context` from its callback.
u16 GIM_PropertyMonitorWrite(MON_CmdContext context, u32 id, u32 index, u32 index2, u32 length, const char* value,
                             u8* ended);
// The property list of the monitor (a header and one line per row).
void GIM_PropertyListPrint(MON_CmdContext context);
// Formats into a text of at most 51 characters stored length-prefixed in out
// (a length byte, then the characters; out needs 52 bytes). Returns 0.
u16 GIM_PropertyPrintf(u8* out, const char* format, ...);
// The imaged area (square metres) as answered by property 51: "%3lu.%.8lu",
// the whole part and the first 8 digits of the fraction.
void GIM_ImagedAreaFormat(double area, char* out, u32 size);
// "Corvid 1" ... "N/A", "INVALID" for a type without a name.
const char* GIM_HeadNameGet(u32 head_type);
