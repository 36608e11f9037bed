// Start-up of the statistics manager: subsystem record, error table, its own
// statistics, the commands and the kernel objects.
#include "Core/ERR/ERR.h"
#include "Core/STA/STAPRIV.h"
#include "Core/UTL/UTL.h"
#include "Prd/PRD.h"

// Brings the statistics manager up in one pass at start-up. It registers the subsystem, its error
// texts and its own statistics, then creates the command queue, the task that reads it and the
// timer for Time statistics. The timer is created disabled, and the task enables it when it starts
// to run. A failure in a step that is checked ends in a fatal error, so no partly built manager is
// left running.
NU_QUEUE STA_Queue;
NU_TIMER STA_Timer;

namespace {

constexpr u32 F_STACK_SIZE = 2048;
constexpr u32 F_QUEUE_ENTRIES = 50;
constexpr u32 F_TIMER_PERIOD = 20;  // one second
NU_TASK F_Task;

const ERR_ErrorListEntry F_Errors[] = {
    {45100, "Internal: bad parameter", ERR_CLASS_FATAL},
    {45101, "Statistic identifier %ld was not registered", ERR_CLASS_FATAL},
    {45102, "Statistic identifier %ld has already been registered", ERR_CLASS_FATAL},
    {45103, "System resource unavailable", ERR_CLASS_FATAL},
    {45104, "Invalid statistic type for attempted operation", ERR_CLASS_FATAL},
    {45105, "Statistic data type description index out of range", ERR_CLASS_RECOVERABLE},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"STA", STA_SUBSYSTEM_ID, "04-Apr-2006 Statistics Management", 1, 30, 0};

const char* const F_STRING_TYPES[] = {"String", nullptr};
const char* const F_TIME_TYPES[] = {"Time", nullptr};
// These take ids 1 and 2, so another table using them gets 45102. The zero period of id 2 means a
// first interim report after the default 60 seconds.
const STA_StatisticDef F_Own[] = {
    {1, STA_TYPE_STRING, nullptr, "User defined statistic", 0, nullptr, F_STRING_TYPES},
    {2, STA_TYPE_TIME, nullptr, "Generic time statistic", 0, nullptr, F_TIME_TYPES},
    {0, STA_TYPE_END, nullptr, nullptr, 0, nullptr, nullptr},
};

// It never returns, so the steps after a failed check need no error path. The line passed is the
// one in this helper, so the text must tell which step failed.
[[noreturn]] void F_Fatal(s32 status, const char* text) {
    ERR_FatalError(status, ERR_RESTART_FIRMWARE, text, "STAINIT", __LINE__);
}

}  // namespace

void STA_Initialize(void) {
    if (PRD_SubsystemInfoRegister(&F_Info) != 0) F_Fatal(STA_ERR_NO_RESOURCE, "Cannot register STA with PRD subsystem");
    ERR_ErrorListAdd(STA_SUBSYSTEM_ID, "Statistics Management", F_Errors);
    if (STA_StatisticsRegister(F_Own) != 0) F_Fatal(STA_ERR_NO_RESOURCE, "Cannot register statistics table");
    STAMOP_Register();

    // The queue must exist before the task, whose loop begins by receiving from it.
    STATUS status = MSG_QueueCreate("STACMRPQ", F_QUEUE_ENTRIES, &STA_Queue);
    if (status != NU_SUCCESS) F_Fatal(status, "Cannot create STA cmd/rsp queue");
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, F_STACK_SIZE, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        F_Fatal(STA_ERR_NO_RESOURCE, "Cannot allocate memory for STA Task");
    status = NU_Create_Task(&F_Task, "STATSK", STACORE_Task, 0, nullptr, stack, F_STACK_SIZE, 100, 0, NU_PREEMPT,
                            NU_START);
    if (status != NU_SUCCESS) F_Fatal(status, "Cannot create STA task");
    // The first expiry comes one tick after enabling, then one every 20 ticks.
    status = NU_Create_Timer(&STA_Timer, "STATMR", STACORE_TimerExpire, 0, 1, F_TIMER_PERIOD, NU_DISABLE_TIMER);
    if (status != NU_SUCCESS) F_Fatal(status, "Cannot create timer for STA");
}
