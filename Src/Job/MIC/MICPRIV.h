// Main image control's own records, shared by its files (not for other modules;
// the tests reach them to drive the engine directly).
#pragma once
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MSG/MSG.h"
#include "Core/VBS/VBS.h"
#include "Job/MDS/MDS.h"
#include "Job/MPI/MPI.h"
#include "Job/MIC/MIC.h"

#define MIC_CUSTOMER (VBS_CUSTOMER | MIC_SUBSYSTEM_ID)
#define MIC_SERVICE (VBS_SERVICE | MIC_SUBSYSTEM_ID)
#define MIC_EXPERT (VBS_EXPERT | MIC_SUBSYSTEM_ID)
#define MIC_DEBUG (VBS_DEBUG | MIC_SUBSYSTEM_ID)

// Command words and codes on "MICCRQ".
#define MIC_CMD_IDLE 5200
#define MIC_CMD_FLUSH 5201
#define MIC_CMD_IMAGE 5202
#define MIC_CMD_CANCEL 5203
#define MIC_CMD_UPDATE 5204
// State message codes.
#define MIC_MSG_EVENT 5201
#define MIC_MSG_STATE 5202
#define MIC_MSG_USERARG 5203
#define MIC_MSG_ERROR 5204
#define MIC_MSG_WAKEUP 5205
#define MIC_MSG_GROUP 5206
#define MIC_GROUP_ALL 1
#define MIC_GROUP_NEXT 2

// Request types of a user argument.
#define MIC_REQ_MEDIA_INIT 1
#define MIC_REQ_LOAD 2
#define MIC_REQ_UNLOAD 3
#define MIC_REQ_PLOT 4
#define MIC_REQ_SHUTDOWN 5
#define MIC_REQ_PLOT_INIT 6

// Error codes.
#define MIC_ERR_NO_CODE 38200
#define MIC_ERR_NO_TASKS 38202
#define MIC_ERR_NOT_ACTIVE 38203
#define MIC_ERR_BUSY 38204
#define MIC_ERR_PARAM_MISSING 38206
#define MIC_ERR_PARAM_INVALID 38207
#define MIC_ERR_NO_FLUSH 38208
#define MIC_ERR_FLUSH_NOT_COMPLETE 38209
#define MIC_ERR_UNRESERVED 38214
#define MIC_ERR_TASK_ID 38215
#define MIC_ERR_FREE_BUSY 38216
#define MIC_ERR_GROUP_BUSY 38217
#define MIC_ERR_FATAL 38218
#define MIC_ERR_SOFTWARE 38219
#define MIC_ERR_NOT_IMAGE 38221
#define MIC_ERR_NOT_CANCELLABLE 38222
#define MIC_ERR_NOT_RUNNING 38224
#define MIC_ERR_NO_MACHINE 38225
#define MIC_ERR_NOT_COMPLETE 38227
#define MIC_ERR_FLUSH_INACTIVE 38228
#define MIC_ERR_GROUP_INDEX 38229
#define MIC_ERR_GROUP_IMAGE 38230
#define MIC_ERR_GROUP_EMPTY 38231
#define MIC_ERR_CALLBACK 38232
#define MIC_ERR_IMAGE_STATUS 38233
#define MIC_ERR_FLUSH_STATUS 38234
#define MIC_ERR_TASK_PARAMS 38235
#define MIC_ERR_IMAGE_PARAMS 38236
#define MIC_ERR_IMAGE_LIST 38237
#define MIC_ERR_STATE_TYPE 38238
#define MIC_ERR_COMMAND_ID 38239
#define MIC_ERR_NO_FREE_MACHINE 38240
#define MIC_ERR_MAGIC 38241
#define MIC_ERR_MACHINE_PTR 38242
#define MIC_ERR_COND_FALSE 38244
#define MIC_ERR_INSTANCE 38246

// Event bits of a state machine.
#define MIC_EV_SUSPEND 0x1u
#define MIC_EV_SUSPEND_ANSWERED 0x2u
#define MIC_EV_CANCEL 0x4u
#define MIC_EV_MDH_INIT 0x8u
#define MIC_EV_MEDIA_CHECK 0x10u
#define MIC_EV_CARRIER 0x20u
#define MIC_EV_RECEIVER 0x40u
#define MIC_EV_DONOR 0x80u
#define MIC_EV_UNLOADED 0x100u
// The plate on the drum no longer imaged by a plot of its own (see "Plate wait").
#define MIC_EV_PLATE_FREE 0x200u
#define MIC_EV_REC_UNLOADED 0x400u
#define MIC_EV_DONOR_UNLOADED 0x800u
#define MIC_EV_PRELOAD 0x1000u
#define MIC_EV_LOAD_DONE 0x2000u
#define MIC_EV_CARRIER_LOADED 0x4000u
#define MIC_EV_RECEIVER_LOADED 0x8000u
#define MIC_EV_PLOT_DONE 0x10000u
#define MIC_EV_SHUTDOWN_DONE 0x20000u
#define MIC_EV_PLOT_INIT_DONE 0x40000u
#define MIC_EV_MDH_SUSPEND 0x100000u
#define MIC_EV_MDH_SUSPEND_CLEARED 0x200000u
#define MIC_EV_PLOT_INIT_STARTED 0x400000u
#define MIC_EV_LOAD_STARTED 0x800000u
#define MIC_EV_PARAMS_UPDATED 0x1000000u
#define MIC_EV_READY_FOR_DATA 0x2000000u
#define MIC_EV_DATA_STARTED 0x4000000u
#define MIC_EV_IMAGING_COMPLETE 0x8000000u
#define MIC_EV_EDGE 0x10000000u
#define MIC_EV_LOADED_ON_DRUM 0x20000000u
#define MIC_EV_LOADED_START_PLOT 0x40000000u
#define MIC_EV_UNLOADED_OFF_DRUM 0x80000000u

struct MIC_MediaFlags {
    u8 media_load_running;
    u8 load_cancel_requested;
    u8 media_unload_running;
    u16 media_instance;
    u8 media_loaded;
    u8 donor_load_running;
    u8 donor_unload_running;
    u16 donor_instance;
    u8 donor_loaded;
    u8 receiver_load_running;
    u8 receiver_unload_running;
    u16 receiver_instance;
    u8 receiver_loaded;
    u8 carrier_load_running;
    u8 carrier_unload_running;
    u16 carrier_instance;
    u8 carrier_loaded;
    u16 preunload_instance;
    u8 eject_requested;
};

struct MIC_TaskParams;
typedef u16 (*MIC_StateRoutine)(u32 argument, MIC_TaskParams* task);

struct MIC_StateEntry {
    const char* name;
    MIC_StateRoutine routine;
    u32 wait_a;
    u32 argument;
    MIC_StateRoutine next_a;
    MIC_StateRoutine next_result;
    u32 wait_b;
    MIC_StateRoutine next_b;
    u8 conditional;
};

struct MIC_StateMachine {
    NU_SEMAPHORE semaphore;
    u16 final_result;
    const MIC_StateEntry* table;
    const MIC_StateEntry* current;
    u16 state_result;
    u32 events;
    u8 suspend_id;
    u32 suspend_event;
    MIC_MediaFlags* flags;
    u8 plot_running;
    u8 rescheduled;
    u8 magic;
};

struct MIC_TaskParams {
    u8 index;
    u32 command;
    u8 reserved;
    MIC_Callback callback;
    MIC_StatusRecord* image_status;
    MIC_StatusRecord* flush_status;
    u16 saved_status;
    u16 saved_gui;
    MIC_ImageParams params;
    u8 group_member;
    u16 image_id;
    u8 group;
    u8 head_id;
    u8 params_handed;
    u8 media_ready_handed;
    u8 datapath_pending;
    // Its caller ended the image at its error: the cancel's completion ends
    // it and frees the task (MIC_ImageEndAtCancel).
    u8 end_at_finish;
    // The GUI status its load last reported while the image shows "Plate
    // wait" for a drum an ended image's plate holds (0: not shown).
    u16 drum_wait_gui;
    MIC_StateMachine* machine;
    MIC_TaskParams* next;
    MIC_TaskParams* prev;
};

#define MIC_HOLDING_SLOTS 4
struct MIC_Group {
    u16 image_id;
    u8 count;
    u8 loading_task;
    u8 unloading_task;
    u8 simultaneous;
    u8* done;
    MIC_GroupEntry* list;
    MSG_Message* holding[MIC_HOLDING_SLOTS];
    MIC_MediaFlags* flags;
    u8 cancelled;
    // Its caller ended the group while an image its caller had ended at its
    // error still ran its cancel: the group ends when that cancel completes.
    u8 end_pending;
};

// The servers main image control drives; tests put recorders in their place.
struct MIC_Servers {
    u16 (*media_init)(UNSIGNED context, MDS_Callback callback, u16 instance, MDS_MediaArguments* record);
    u16 (*load)(UNSIGNED context, MDS_Callback callback, u16 instance, MDS_MediaArguments* record);
    u16 (*unload)(UNSIGNED context, MDS_Callback callback, u16 instance, MDS_MediaArguments* record);
    u16 (*cancel)(u16 instance);
    u16 (*plot_start)(u8 head, void* record, MPC_Progress* progress, UNSIGNED context, MPC_ClientCallback callback);
    u16 (*plot_shutdown)(UNSIGNED context, MPC_ClientCallback callback);
    u16 (*plot_init)(UNSIGNED context, MPC_ClientCallback callback);
    u16 (*plot_cancel)(u8 head);
    u16 (*event_process)(u8 head, u32 code, void* pointer);
    u16 (*multi_plot_count_set)(u8 count, const u8* entries);
    u8 (*drum_media_get)(void* record);
    u16 (*media_imaged_query)(u8 slot, u8* imaged);
    u16 (*drum_instance_get)(u16* instance);
    u16 (*default_unload)(MDS_MediaArguments* record);
    u16 (*proof_params)(u8 proof_index, MPI_ProofParameters* out);
    u16 (*waiting_loads_cancel)(void);
    u16 (*plate_in_use)(void);
    u8 (*plate_held)(void);
    // A drum or carriage command of the workstation's that runs: its refusal.
    u16 (*device_held)(void);
    // 1 while a home search is under way, its closing move included.
    u8 (*carriage_homing)(void);
};
extern MIC_Servers MIC_Server;

// A caller whose flush a newer caller took over (the console's and the
// workstation's flush asked at once): the one flush runs on for the newer
// caller, and each caller it was taken from hears every change and the end.
#define MIC_FLUSH_JOINED 4
struct MIC_FlushCaller {
    MIC_Callback callback;
    MIC_StatusRecord* status;
};

// ---- State (MICINIT.cpp) ----------------------------------------------------------
struct MIC_Globals {
    u8 groups;
    u8 per_group;
    u8 tasks;
    u8 master_head;
    u8 flush_complete;
    u8 suspends_supported;
    u8 query_flag;
    u8 rescheduling;        // media rescheduling of images
    u8 rescheduling_flush;  // and of the flush
    u8 load_count;          // MediaLoadCount default counter
    u8 magic;               // next magic number
    u8 plot_init_running;
    u8 media_init_running;
    u8 flush_suspend;
    MIC_Group* group;
    MIC_TaskParams* task;
    MIC_StateMachine* machine;
    MIC_TaskParams* head;
    MIC_TaskParams* tail;
    MSG_Message* delayed_flush;
    MIC_FlushCaller flush_joined[MIC_FLUSH_JOINED];
    NU_QUEUE queue;
    NU_TASK* mic_task;
    MSG_Held held;  // what the MIC task posted to itself, or a server's answer, while its queue was full
};
extern MIC_Globals MIC;

struct MIC_Override {
    u32 id;
    u8 set;
    u32 value;
};
#define MIC_OVERRIDES 44
extern MIC_Override MIC_Overrides[MIC_OVERRIDES];
struct MIC_OverrideName {
    u32 id;
    const char* keyword;
    const char* description;
};
extern const MIC_OverrideName MIC_OverrideNames[MIC_OVERRIDES];  // by id

// ---- Fatal check --------------------------------------------------------------
[[noreturn]] void MIC_Fatal(u16 code, const char* text);
void MIC_Sem(NU_SEMAPHORE* s, bool obtain, const char* who);

// ---- Calls (MICAPI.cpp) -----------------------------------------------------------
// `MIC_ImageEnd`; without `tell_caller` the caller's status record is left
// as it is (the caller still reports the image complete and ends it later).
u16 MICAPI_ImageEnd(u8 task, bool tell_caller);

// ---- Utilities (MICUTIL.cpp) ----------------------------------------------------
u16 MICUTIL_ImageParamImageUpdateVerify(MIC_ImageParams* p);
u16 MICUTIL_ImageStartParamsGet(MIC_TaskParams* t);
u16 MICUTIL_FlushParamsVerify(MIC_ImageParams* p);
void MICUTIL_OverridesApply(MIC_ImageParams* p);
u16 MICUTIL_MediaArgumentsFill(const MIC_ImageParams* p, MDS_MediaArguments* a, u8 form);  // 0 plate, 12/10/11
u16 MICUTIL_TaskParamsDefaultsSet(MIC_TaskParams* t, u8 index);
void MICUTIL_GroupReset(u8 group);
void MICUTIL_MediaFlagsReset(MIC_MediaFlags* f);
u16 MICUTIL_ImageStatusSet(MIC_StatusRecord* r, u16 status, u16 gui);
u16 MICUTIL_FlushStatusSet(MIC_StatusRecord* r, u16 status, u16 gui);
void MICUTIL_TaskStateUpdateSend(MIC_TaskParams* t);
// The callers the flush was taken from (see MIC_FlushCaller): false when
// none more can join. Leave takes a caller off (it runs the flush itself now).
bool MICUTIL_FlushCallerJoin(MIC_Callback callback, MIC_StatusRecord* status);
void MICUTIL_FlushCallerLeave(const MIC_StatusRecord* status);
// Tells every joined caller the error the flush ended in, and forgets them.
void MICUTIL_FlushCallersFail(u16 code);
// Forgets the joined callers that heard their flush's end already.
void MICUTIL_FlushCallersEndedForget(void);
void MICUTIL_ImageStatsUpdate(u8 type);
void MICUTIL_GroupHoldingQueueAdd(u8 group, MSG_Message* m);
void MICUTIL_GroupHoldingQueueClear(u8 group);
void MICUTIL_GroupHoldingQueueCheck(u8 group);
u16 MICUTIL_MsgEventBuild(MSG_Message** m, u8 magic, u32 events);
u16 MICUTIL_MsgErrorBuild(MSG_Message** m, u8 magic, u16 code);
u16 MICUTIL_MsgGroupBuild(MSG_Message** m, u8 group, u32 events, u8 action);
// Every send to the MIC queue: from the MIC task itself it never waits (the
// queue empties only through it), the message held beside a full queue
// for the task; from any other task it waits for room (a server's answer
// to a request never does: MICCORE_Callback holds it likewise).
u16 MICUTIL_QueueSend(MSG_Message* m);
u16 MICUTIL_EventPost(u8 magic, u32 events);
u16 MICUTIL_GroupPost(u8 group, u32 events, u8 action);
void MICUTIL_MsgTaskWakeupSend(void);
void MICUTIL_MsgErrorSendToCaller(MIC_TaskParams* t);
u8 MICUTIL_TaskIsIdle(const MIC_TaskParams* t);
u8 MICUTIL_TaskIsProof(const MIC_TaskParams* t);
u8 MICUTIL_TaskIsBlueline(const MIC_TaskParams* t);
u8 MICUTIL_TaskIsCancelled(const MIC_TaskParams* t);
MIC_MediaFlags* MICUTIL_ImageFlags(MIC_TaskParams* t);
u8 MICUTIL_DrumMediaUnclaimedQuery(MIC_TaskParams* t);
u8 MICUTIL_MediaArgumentsSame(const MDS_MediaArguments* a, const MDS_MediaArguments* b);
u8 MICUTIL_TaskMediaCompare(MIC_TaskParams* a, MIC_TaskParams* b);
u8 MICUTIL_MediaOnDrumImagedQuery(void);
void MICUTIL_GroupImageDone(MIC_TaskParams* t);
u8 MICUTIL_GroupOthersDone(MIC_TaskParams* t);
const char* MICUTIL_StatsName(u8 type);

// ---- Engine (MICCORE.cpp) -------------------------------------------------------
void MICCORE_MainTask(UNSIGNED argc, VOID* argv);
void MICCORE_Callback(MSG_Message* message, UNSIGNED user_argument);
void MICCORE_PlotCallback(MSG_Message* message, UNSIGNED user_argument);
// One message handled as the task does (tests drive the engine with it).
void MICCORE_MessageHandle(MSG_Message* cmd, MSG_Message* state);
void MICCORE_Reset(void);
u8 MICCORE_StepAll(void);
// Lets every image in "Plate wait" whose plate is free go on; 1 while one
// still waits. Looked at every MIC_PLATE_WAIT_POLL_TICKS while one waits.
u8 MICCORE_PlateWaitersWake(void);
#define MIC_PLATE_WAIT_POLL_TICKS 10
MIC_StateMachine* MICCORE_MachineByMagic(u8 magic);
MIC_TaskParams* MICCORE_TaskByMachine(const MIC_StateMachine* m);
MIC_StateMachine* MICCORE_MachineGetFree(MIC_TaskParams* t);
void MICCORE_MachineReset(MIC_StateMachine* m);
void MICCORE_ListAppend(MIC_TaskParams* t);
void MICCORE_ListRemove(MIC_TaskParams* t);
void MICCORE_ListSwap(MIC_TaskParams* a, MIC_TaskParams* b);
void MICCORE_TaskCancel(MIC_TaskParams* t);
void MICCORE_CommandFinish(MIC_TaskParams* t, u16 result);
u8 MICCORE_MachineStep(MIC_TaskParams* t);
u16 MICCORE_UserArgBuild(MSG_Message** m, u8 magic, u32 done_event, MDS_MediaArguments* args, u8 type, u8* running,
                         u8* loaded);

// ---- State machines (MICIMAGE.cpp) ---------------------------------------------
extern const MIC_StateEntry MICIMAGE_FlushTable[];
extern const MIC_StateEntry MICIMAGE_ImageTable[];
extern const MIC_StateEntry MICIMAGE_ProofTable[];
u16 MICIMAGE_StateNext(u32, MIC_TaskParams*);
u16 MICIMAGE_StatePrev(u32, MIC_TaskParams*);
u16 MICIMAGE_Exit(u32, MIC_TaskParams*);
u16 MICIMAGE_NullHook(u32, MIC_TaskParams*);
u16 MICIMAGE_PlateWait(u32, MIC_TaskParams*);
u16 MICIMAGE_Load(u32, MIC_TaskParams*);
// True while the image, in "Plate wait", would take off the drum a plate
// that a plot still images, or while a home search is under way.
bool MICIMAGE_PlateWaiting(MIC_TaskParams* t);
u16 MICIMAGE_UnloadDone(u32, MIC_TaskParams*);
u16 MICIMAGE_PostUnload(u32, MIC_TaskParams*);
void F_SuspendCallback(u32 suspend_id, u32 buttons);

// ---- Status and groups (MICSTAT.cpp) ---------------------------------------------
void MICSTAT_ImageEventsHandle(MIC_TaskParams* t, u32 events);
void MICSTAT_ImageStateHandle(MIC_TaskParams* t, u16 gui);
void MICSTAT_FlushEventsHandle(MIC_TaskParams* t, u32 events);
void MICSTAT_FlushStateHandle(MIC_TaskParams* t, u16 gui);
u8 MICSTAT_GroupEventAll(u8 group, u32 events);
u8 MICSTAT_GroupEventNext(u8 group, u32 events);

// ---- Monitor (MICMOP.cpp) ----------------------------------------------------------
void MICMOP_Init(void);
void MICMOP_ImageParamPrint(MIC_ImageParams* p, MON_CmdContext c);
