// Statistics manager internals shared between its files.
#pragma once
#include "Core/MSG/MSG.h"
#include "Core/STA/STA.h"
#include "Platform/Kernel/KERNEL.h"

#define STA_NOT_TIMING STA_TIMING_SLOTS
// Values one report carries: as many u32 as fit in a string buffer.
#define STA_VALUES_MAX (MSG_STRING_TEXT_SIZE / 4)

// One registered statistic (system pool; list sorted by id).
struct STA_Record {
    STA_Record* next;
    const STA_StatisticDef* definition;
    u32 start_ms;      // board millisecond tick when its timing started
    u16 timing_slot;   // STA_NOT_TIMING when not timing
    u16 type_count;
    u16 type_indices[1];  // type_count entries
};

struct STA_TimingSlot {
    u32 countdown;  // seconds
    STA_Record* record;
};

struct STA_SamplingSlot {
    u16 count;
    u32 minimum;
    u32 maximum;
    u32 sum;
    u16 group;
    STA_Record* record;
};

extern NU_QUEUE STA_Queue;  // "STACMRPQ"
extern NU_TIMER STA_Timer;  // "STATMR"
extern bool STA_Started;
extern u8 STA_ReportsOn;
extern STA_Record* STA_Records;
extern STA_TimingSlot STA_Timing[STA_TIMING_SLOTS];
extern STA_SamplingSlot STA_Sampling[STA_SAMPLING_SLOTS];

STA_Record* STAAPI_RecordFind(u32 id);
// Index of a data-type name, added when new (case ignored).
u16 STAAPI_DataTypeIndex(const char* name);
u16 STAAPI_DataTypeAt(u16 index, const char** name);

// The task, its timer routine and the report (STACORE).
VOID STACORE_Task(UNSIGNED argc, VOID* argv);
VOID STACORE_TimerExpire(UNSIGNED id);
void STACORE_Report(const STA_Record* record, const void* values);
// Posts 12100 {record, string buffer holding one u32}; wait: for room.
u16 STACORE_ElapsedPost(STA_Record* record, u32 elapsed_ms, bool wait);

// The monitor commands (STAMOP).
void STAMOP_Register(void);
