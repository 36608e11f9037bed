// Media scheduler internals shared by its files.
#pragma once
#include "Core/ERR/ERR.h"
#include "Core/MSG/MSG.h"
#include "Job/MDS/MDS.h"
#include "Media/MDH/MDH.h"

#define MDS_VBS_CUSTOMER (VBS_CUSTOMER | MDS_SUBSYSTEM_ID)
#define MDS_VBS_EXPERT (VBS_EXPERT | MDS_SUBSYSTEM_ID)
#define MDS_VBS_DEBUG (VBS_DEBUG | MDS_SUBSYSTEM_ID)

struct MDSCORE_SequenceStruct;

// One scheduled request.
struct MDSCORE_MediaStruct {
    u16 instance;
    u32 state;  // 0 none, 1 running
    u16 result;
    UNSIGNED user_argument;
    MDS_Callback callback;
    MDS_MediaArguments* arguments;
    u8 loaded_on_drum;
    u8 loaded_processed;
    u32 action;  // request type 1..11
    u32 action_class;
    u16 next_index;
    const MDH_ActionItem* action_array;
    MDSCORE_SequenceStruct* sequences;
    MDSCORE_MediaStruct* next;
    u8 cancel_asked;  // a cancel of its instance is on its way to the scheduler
};

// One started action item.
struct MDSCORE_SequenceStruct {
    u16 processor;
    u16 index;
    u16 result;
    u8 finished;
    u8 handoff_complete;
    u8 start_next;
    u8 cancel_sent;  // a cancel went to the processor at the request's end
    u32 buttons;
    u32 state;  // 0 ended, 1 running, 2 waiting for handoff, 3 waiting for release
    u32 last_control;
    MDSCORE_MediaStruct* media;
    MDSCORE_SequenceStruct* next_of_media;
    MDSCORE_SequenceStruct* next_started;
};

// A last-media record: the arguments, its media instance, being unloaded.
struct MDS_LastMedia {
    MDS_MediaArguments arguments;
    u16 instance;
    u8 being_unloaded;
};

// Statistics of the unload-to-load time (ticks).
struct MDS_Stats {
    u8 has_start;  // an unload start was recorded
    u32 unload_start;
    u32 count;
    u32 last;
    u32 maximum;
    u32 minimum;
    u32 average;
};

// ---- Shared state ---------------------------------------------------------------------
extern NU_QUEUE MDS_CmdQueue;
extern NU_TASK MDS_Task;  // "MDSTSK  ", the scheduler
extern NU_SEMAPHORE MDS_SeqSema;
extern NU_SEMAPHORE MDS_ArgsSema;
extern MDS_MediaArguments MDS_DefaultArguments;
extern MDS_LastMedia MDS_LastMediaRecords[3];
extern MDSCORE_MediaStruct* MDS_ScheduleHead;
extern MDSCORE_SequenceStruct* MDS_StartedHead;
extern MDS_Stats MDS_Statistics;
extern u32 MDS_LoadedCount;
extern u8 MDS_CycleTest;
extern u8 MDS_ProofingOption;
extern u8 MDS_SleeveOption;
extern u8 MDS_Ready;  // the task has seeded its pools

// ---- MDSAPI ------------------------------------------------------------------------------
// Copy number of the last-media record of a media type: 2 carrier, 1 receiver, else 0.
u16 MDSAPI_CopyOfType(u32 media_type);
u16 F_LastMediaStore(const MDS_MediaArguments* record, u16 copy, u16 instance);
void MDSAPI_MediaTypeCrossCheck(const MDS_MediaArguments* record);
const char* MDSAPI_MediaTypeName(u32 type);
u16 MDSAPI_ArgsPoolLength(void);
void MDSAPI_ArgsPoolSeed(u16 count);
u16 MDSAPI_RequestPost(u16 code, UNSIGNED context, MDS_Callback callback, u16 instance, MDS_MediaArguments* record);
void MDSAPI_LastMediaLoad(void);
u16 MDSUTIL_CallBackFnNVS(u16 key, const void* value, u16 size, u16 copy, u16 element, u32 argument);
extern const ERR_ErrorListEntry MDS_ErrorList[];
// Instance allocator state (tests).
extern u16 MDS_InstanceCounter;

// ---- MDSCORE ------------------------------------------------------------------------------
void MDSCORE_SchedulerTask(UNSIGNED argc, VOID* argv);
void MDSCORE_SchedulerMsgWakeUpSend(u8 sleep);
void F_SchedulerWarningReport(u16 code);
// The media handling's answer to who holds what (0: it holds none of them).
u16 MDSCORE_HolderCheck(u32 resources);
// The refusal of a change to `bay`'s record while a request or an image job
// takes its plate from that bay (the holder's own code), else 0.
u16 MDSCORE_BayHolderCheck(u8 bay);
u16 MDSCORE_MediaPoolLength(void);
u16 MDSCORE_SequencePoolLength(void);
u16 MDSCORE_SequenceStructRequest(MDSCORE_SequenceStruct** out);
u16 MDSCORE_SequenceStructRelease(MDSCORE_SequenceStruct** s);
u16 F_ScheduledSequenceAdd(MDSCORE_SequenceStruct* s, MDSCORE_MediaStruct* m);
void F_SchedulerStatsUpdate(MDS_Stats* stats, u32 now);
void F_CallbackFnMDH(MSG_Message* message, UNSIGNED user_argument);
const char* MDSCORE_ActionName(u32 action);
const char* MDSCORE_ControlName(u32 code);
void MDSCORE_AutoCalibrateSetup(void);
// Where the action arrays come from: null for the product's hooks; a rig
// supplies its own (request type 1..11, the request's arguments).
typedef u16 (*MDSCORE_ActionArraySource)(u32 type, MDS_MediaArguments* arguments, const MDH_ActionItem** array);
extern MDSCORE_ActionArraySource MDSCORE_ArraySource;

// ---- MDSMOP -------------------------------------------------------------------------------
void MDSMOP_Register(void);
void F_CallBackFnMonitor(MSG_Message* message, UNSIGNED context);

[[noreturn]] void MDS_Fatal(s32 code, const char* text, const char* file, u32 line);
#define MDS_FATAL(code, text) MDS_Fatal((code), (text), __FILE__, __LINE__)
