// Public interface of the media scheduler (MDS, subsystem 53): the media
// arguments record and its pool, the persisted last-media records, media
// instance numbers and the media requests (initialise, load, unload, bay,
// calibrate, service, cancel) that the scheduler task runs as media-handler
// action arrays.
#pragma once
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"

struct MSG_Message;

#define MDS_SUBSYSTEM_ID 53

void MDS_Initialize(void);

// A media operation's arguments: a packed little-endian 68-byte record that
// travels with every media-handler command.
#pragma pack(push, 1)
struct MDS_MediaArguments {
    u32 MediaType;
    u32 LoadMethod;    // 1 manual, 2 automatic
    u32 UnloadMethod;  // 0 as loaded, 1 manual, 2 automatic
    u16 MainScan;      // mm
    u16 SubScan;       // mm
    u32 MainScanUm;
    u32 SubScanUm;
    u32 Thickness;  // um
    u32 RepeatLength;
    u8 Bay;
    u8 MediaStacks;
    u32 MediaIndex;
    u8 ProofIndex;
    u8 Exit;
    u8 Rotate;
    u8 Portrait;
    u32 ImageSide;
    u32 StackLocations;
    u8 TaskCancelled;
    u32 ConsoleContext;  // monitor context of a monitor-issued command
    u32 RequesterData;   // request code (7303 = positioning from the monitor)
    u32 ActionClass;
    u8 Verified;
    u16 MediaInstance;
    u8 PunchGroup[2];
};
#pragma pack(pop)
static_assert(sizeof(MDS_MediaArguments) == 68, "media arguments are 68 bytes");

// ---- Status codes (list 53) ------------------------------------------------------
#define MDS_ERR_NULL_SEQUENCE 38303
#define MDS_ERR_NULL_MEDIA 38308
#define MDS_ERR_MEDIA_REMOVE 38311
#define MDS_ERR_NULL_ARGUMENTS 38313
#define MDS_ERR_ARGS_POOL 38314
#define MDS_ERR_CANCEL_NONE 38315
#define MDS_ERR_NO_ARGUMENTS 38316
#define MDS_ERR_NOT_SUPPORTED 38317
#define MDS_ERR_THICKNESS 38318
#define MDS_ERR_CANCELLED 38321
#define MDS_ERR_BUTTON 38322
#define MDS_ERR_NOTHING_TO_UNLOAD 38323
#define MDS_ERR_CANCEL_UNLOAD 38324
#define MDS_ERR_CANCEL_INIT 38325
#define MDS_ERR_SEQUENCE_STATE 38328
#define MDS_ERR_BEING_UNLOADED 38329
#define MDS_ERR_NOT_SUSPENDED 38330
#define MDS_ERR_BAD_USER_ARGUMENT 38331
#define MDS_ERR_ACTION_TYPE 38332
#define MDS_ERR_PROOF_LOAD 38339
#define MDS_ERR_FATAL 38340
#define MDS_ERR_MEDIA_TYPE 38341
#define MDS_ERR_STACKS_MAX 38342
#define MDS_ERR_STACKS_ZERO 38343
#define MDS_ERR_BAY_ZERO 38344
#define MDS_ERR_BAY_MAX 38345
#define MDS_ERR_BAY_MANUAL 38346
#define MDS_ERR_PUNCH 38347
#define MDS_ERR_ROTATE 38349
#define MDS_ERR_SIDE_UNDEFINED 38350
#define MDS_ERR_SIDE_A 38351
#define MDS_ERR_SIDE_HIGH 38352
#define MDS_ERR_LOAD_DEFAULTS 38353
#define MDS_ERR_UNLOAD_DEFAULTS 38354
#define MDS_ERR_INSTANCE_ZERO 38355
#define MDS_ERR_INSTANCE_MISMATCH 38356
#define MDS_ERR_NOT_LOADED 38357
#define MDS_ERR_LOCATIONS 38358
#define MDS_ERR_STILL_LOADING 38359

// ---- Request codes on "MDSCMDQ" ------------------------------------------------
#define MDS_CMD_INIT 5301
#define MDS_CMD_LOAD 5302
#define MDS_CMD_UNLOAD 5303
#define MDS_CMD_BAY_OPEN 5304
#define MDS_CMD_LOAD_CALIBRATE 5305
#define MDS_CMD_AUTO_CALIBRATE 5306
#define MDS_CMD_RELEASE 5307
#define MDS_CMD_CANCEL 5308
#define MDS_CMD_WAKEUP 5309
#define MDS_CMD_SERVICE 5310
#define MDS_CMD_BAY_LOAD 5311
#define MDS_CMD_BAY_UNLOAD 5312
#define MDS_CMD_PLOT_PREPARE 5313

// Completion callback of a request: (message, the requester's context). It
// receives forwarded progress states, then exactly one completion (state 1,
// or an error message); it owns each message.
typedef void (*MDS_Callback)(MSG_Message* message, UNSIGNED context);

// ---- Records ------------------------------------------------------------------------
// Copies the last-media record of the drum into the record (when one is
// given) and answers 1 when media is on the drum, else 0.
u8 MDS_DrumMediaArgumentsGet(void* media_arguments);
// A record of the pool, a copy of the default arguments (checked; reset to
// the defaults of its type when the check fails).
u16 MDS_ArgumentsStructRequest(MDS_MediaArguments** out);
// Back to the pool; the caller's pointer is not touched (see the overload).
u16 MDS_ArgumentsStructRelease(MDS_MediaArguments* record);
u16 MDS_ArgumentsStructRelease(MDS_MediaArguments** record);
// 0 when the record is valid (then Verified = mark); else the first error.
u16 MDS_ArgumentsVerify(MDS_MediaArguments* arguments, u8 mark);
u16 MDS_ArgumentsDefaultsSet(MDS_MediaArguments* arguments);
u16 MDS_DefaultLoadArgumentsGet(MDS_MediaArguments* arguments);
u16 MDS_DefaultUnloadArgumentsGet(MDS_MediaArguments* arguments);

// ---- The media on the drum -----------------------------------------------------------
u16 MDS_DrumMediaInstanceGet(u16* instance);
u16 MDS_DrumStatusArgumentsMediaQuery(u32 kind, MDS_MediaArguments* arguments, u16* instance);
u16 MDS_DrumMediaIndexSet(u32 media_index);

// ---- Numbers, bays, idle ---------------------------------------------------------------
u16 MDS_MediaInstanceNew(u16* instance);
u16 MDS_BayMediaGet(u16 bay, void* bay_media);
u16 MDS_BayMediaSet(u16 bay, const void* bay_media);
// What MDS_BayMediaSet would refuse the bay's media with, or 0; changes nothing.
u16 MDS_BayMediaCheck(u16 bay, const void* bay_media);
u8 MDS_SchedulerIdleCheck(void);
// 1 while a load (or a load with calibration) of a requester whose
// callback is not `except` is scheduled, else 0.
u8 MDS_OtherLoadScheduledCheck(MDS_Callback except);
// 1 while such a load has started (it can no longer be taken back as a
// waiting one), else 0.
u8 MDS_OtherLoadStartedCheck(MDS_Callback except);
// Cancels the loads of requesters whose callback is not `except` (every
// requester's when null) that have not started yet; each caller hears the
// cancel. The first refusal, else 0.
u16 MDS_OtherWaitingLoadsCancel(MDS_Callback except);

// ---- Requests (post to the scheduler; the answer comes through the callback) -------------
u16 MDS_MediaInit(UNSIGNED context, MDS_Callback callback, u16 instance, MDS_MediaArguments* arguments);
u16 MDS_Load(UNSIGNED context, MDS_Callback callback, u16 instance, MDS_MediaArguments* arguments);
u16 MDS_Unload(UNSIGNED context, MDS_Callback callback, u16 instance, MDS_MediaArguments* arguments);
// Cancels every load the scheduler holds that has not started yet (its
// caller hears the cancel); the first refusal of a cancel, else 0.
u16 MDS_WaitingLoadsCancel(void);
u16 MDS_BayOpen(UNSIGNED context, MDS_Callback callback, u16 instance, MDS_MediaArguments* arguments);
u16 MDS_LoadCalibrate(UNSIGNED context, MDS_Callback callback, u16 instance, MDS_MediaArguments* arguments);
u16 MDS_AutoCalibrate(UNSIGNED context, MDS_Callback callback, u16 instance, MDS_MediaArguments* arguments);
u16 MDS_Cancel(u16 instance);
u16 MDS_Service(UNSIGNED context, MDS_Callback callback, u16 instance, MDS_MediaArguments* arguments);
u16 MDS_BayLoad(UNSIGNED context, MDS_Callback callback, u16 instance, MDS_MediaArguments* arguments);
u16 MDS_BayUnload(UNSIGNED context, MDS_Callback callback, u16 instance, MDS_MediaArguments* arguments);

// ---- Monitor helpers used by the media handler's commands --------------------------
// kind: 1 init, 2 service, 3 auto-calibrate, 4 load, 5 unload, 6 bay.
void MDSMOP_ArgumentsPrint(s32 monitor_context, const MDS_MediaArguments* arguments, u32 kind);
void MDSMOP_ArgumentsHelpPrint(s32 monitor_context, u32 kind);
