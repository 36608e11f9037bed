// Start-up of main image control: subsystem record, queue and task, the task,
// group and state-machine tables, the error list, the statistics.
#include <cstdio>
#include <cstring>

#include "Board/PPC/PPC.h"
#include "Core/PRM/PRM.h"
#include "Core/STA/STA.h"
#include "Core/UTL/UTL.h"
#include "Ctp/CTP.h"
#include "Job/MIC/MICPRIV.h"
#include "Prd/PRD.h"

// Brings main image control up in one pass and answers, from its task table, whether a job still
// holds shared resources. MIC_Initialize clears the global record, creates the queue and a task
// that does not run yet, reads the configured counts, sizes the group, task and state-machine
// tables from them, then registers errors, statistics and the holder check. Only then does it
// resume the task, so the order of these steps matters. A failed step checked through F_Boot ends
// in a fatal error, so later steps can rely on the earlier ones. The query functions walk the same
// table and report through return values, changing nothing.
MIC_Globals MIC;

namespace {

// Must agree with the queue length given to NU_Create_Queue, which counts 4-byte words and not
// bytes: 50 words are 200 bytes.
constexpr u32 F_QUEUE_BYTES = 200;
// Used for both the allocation and NU_Create_Task, so the kernel is never told of more stack than
// was obtained.
constexpr u32 F_STACK_SIZE = 2048;
NU_TASK F_Task;

// The entry with code 0 and a null text ends the list, so new errors go before it. The text of
// 38219 holds a %s and needs a string argument when it is raised.
const ERR_ErrorListEntry F_Errors[] = {
    {38200, "Error message with no error code", 7},
    {38201, "Software error", 7},
    {38202, "No image tasks available", 7},
    {38203, "Image task is not active", 7},
    {38204, "Image task is busy", 7},
    {38205, "Image task is not suspended", 7},
    {38206, "Image parameter is missing", 7},
    {38207, "Image parameter is invalid", 7},
    {38208, "Currently not initialized, waiting for FLUSH", 7},
    {38209, "Flush is not complete", 7},
    {38210, "Image parameters already received", 7},
    {38211, "Too many image tasks requested", 7},
    {38212, "Already unloading media", 7},
    {38213, "Image cancelled by flush", 7},
    {38214, "Cannot free unreserved image task", 4},
    {38215, "Invalid image task identifier", 4},
    {38216, "Cannot free busy image task", 4},
    {38217, "Cannot free busy image task", 7},
    {38218, "Fatal error", 7},
    {38219, "Software error: %s", 7},
    {38220, "Command aborted", 3},
    {38221, "Task specified is not a valid image task", 3},
    {38222, "Task specified cannot be cancelled", 3},
    {38223, "Task has error, but a second error has occurred", 3},
    {38224, "Image task specified is not a valid image (or not currently running)", 3},
    {38225, "Task specified could not be found (no matching state machine)", 3},
    {38226, "Task cancelled", 3},
    {38227, "Task has not completed", 3},
    {38228, "Flush not currently active", 3},
    {38229, "Group index not in valid range", 3},
    {38230, "Group image index not in valid range", 3},
    {38231, "Group not valid, no images", 3},
    {38232, "Invalid callback supplied", 3},
    {38233, "Invalid image status structure supplied", 3},
    {38234, "Invalid flush status structure supplied", 3},
    {38235, "Invalid task parameter structure", 3},
    {38236, "Invalid image parameter structure", 3},
    {38237, "Invalid image list array supplied", 3},
    {38238, "Invalid state type received in message", 3},
    {38239, "Invalid command ID in command msg", 3},
    {38240, "No state machines available", 3},
    {38241, "State machine not found (no magic number match)", 3},
    {38242, "State machines pointer invalid", 3},
    {38243, "Message invalid, cannot parse", 3},
    {38244, "Conditional false - internal only", 3},
    {38245, "Invalid media type structure", 3},
    {38246, "Media instance not being used by MIC", 3},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"MIC", MIC_SUBSYSTEM_ID, "15-Nov-2005 Main Image Control Subsystem", 3, 5, 0};

const u32 F_Zero = 0;
// The six counters share F_Zero by address, so it has to stay a static object. The entry with id 0
// closes the table.
const PRM_ParamDef F_Stats[] = {
    {1601, &PRM_StorageBbram, PRM_TYPE_U32, 1, 1, &F_Zero, nullptr, nullptr, "Success", nullptr, nullptr,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {1602, &PRM_StorageBbram, PRM_TYPE_U32, 1, 1, &F_Zero, nullptr, nullptr, "Error", nullptr, nullptr,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {1603, &PRM_StorageBbram, PRM_TYPE_U32, 1, 1, &F_Zero, nullptr, nullptr, "Cancel", nullptr, nullptr,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {1604, &PRM_StorageBbram, PRM_TYPE_U32, 1, 1, &F_Zero, nullptr, nullptr, "Test", nullptr, nullptr,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {1605, &PRM_StorageBbram, PRM_TYPE_U32, 1, 1, &F_Zero, nullptr, nullptr, "FalseEdge", nullptr, nullptr,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {1606, &PRM_StorageBbram, PRM_TYPE_U32, 1, 1, &F_Zero, nullptr, nullptr, "FailedEdge", nullptr, nullptr,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {0},
};

const STA_StatisticDef F_TimeStats[] = {
    {212, STA_TYPE_TIME, nullptr, "Time required for media to load on drum", 0, nullptr, nullptr},
    {213, STA_TYPE_TIME, nullptr, "Time required for media to unload from drum", 0, nullptr, nullptr},
    {0, STA_TYPE_END, nullptr, nullptr, 0, nullptr, nullptr},
};

// Gate for the start-up calls: status 0 returns quietly, anything else is fatal with a boot
// restart, and text names the step that failed. Kernel calls return a signed STATUS, hence the
// casts at their call sites.
void F_Boot(u32 status, const char* text) {
    if (status != 0) ERR_FatalError(static_cast<s32>(status), ERR_RESTART_BOOT, text, "MICINIT", 0);
}

// Never returns null to its caller: a bad status is fatal, and so is a null pointer delivered with
// a good status. A count of 0 is raised to 1, so the request is never for zero bytes. No
// constructors run, so callers must set each field before it is read.
template <typename T>
T* F_Alloc(u32 count, const char* text) {
    void* p = nullptr;
    F_Boot(UTL_BufferFalloc(&p, static_cast<u32>(sizeof(T) * (count == 0 ? 1 : count)), NU_NO_SUSPEND, 0xAA), text);
    if (p == nullptr) F_Boot(NU_NO_MEMORY, text);
    return static_cast<T*>(p);
}

}  // namespace

// For failures that leave no way to continue. It asks for a firmware restart where F_Boot asks for
// a boot restart, and [[noreturn]] relies on ERR_FatalError not coming back.
[[noreturn]] void MIC_Fatal(u16 code, const char* text) {
    ERR_FatalError(code, ERR_RESTART_FIRMWARE, text, "MIC", 0);
}

// Obtaining waits without a time limit, and any status but success is fatal, so callers need not
// check a result. The semaphores made here start at a count of 1 and do not know their owner: a
// task that obtains one twice without a release blocks itself.
void MIC_Sem(NU_SEMAPHORE* s, bool obtain, const char* who) {
    const STATUS st = obtain ? NU_Obtain_Semaphore(s, NU_SUSPEND) : NU_Release_Semaphore(s);
    if (st != NU_SUCCESS) ERR_FatalError(st, ERR_RESTART_FIRMWARE, who, "MIC", 0);
}

namespace {
// An image job holds its plate from its start until it is complete, through
// its load, its plot and its unload and the gaps between them (an image in
// error or suspended holds it until it is cancelled or ended); a flush holds
// what it clears until it is complete. A plate taken in a gap would leave
// the job waiting for a plate that is gone, or reporting one exposed that
// left the drum. An unload still under way once the image is complete is
// the media handling's to answer for. Suspended with its plate on the drum,
// the job holds the drum, the carriage and the head as well: no sequence of
// its own does then, and its Resume takes them up where it left them (a
// console plot, edge test, spin or home search meanwhile would work on the
// job's plate).
bool F_SuspendedOnItsPlate(MIC_TaskParams* t) {
    // A flush is ruled out first because its progress is kept in flush_status; image_status is
    // only consulted for images.
    if (t->command == MIC_CMD_FLUSH || t->image_status == nullptr) return false;
    if (t->image_status->Status != MIC_IMAGE_SUSPENDED) return false;
    const MIC_MediaFlags* f = MICUTIL_ImageFlags(t);
    return f != nullptr && f->media_loaded != 0;
}

// Returns 0 when the requested resources are free and MIC_ERR_BUSY at the first job that holds
// one. The two bits are judged differently: with only PRD_HOLD_DEVICES set, a running image does
// not refuse, but one suspended with its media loaded does. With PRD_HOLD_PLATE set, any job that
// is not idle and not complete refuses.
u16 F_HolderCheck(u32 resources) {
    if ((resources & (PRD_HOLD_PLATE | PRD_HOLD_DEVICES)) == 0) return 0;
    for (u8 n = 0; n < MIC.tasks; ++n) {
        MIC_TaskParams* t = &MIC.task[n];
        if (MICUTIL_TaskIsIdle(t)) continue;
        if ((resources & PRD_HOLD_DEVICES) != 0 && F_SuspendedOnItsPlate(t)) return MIC_ERR_BUSY;
        if ((resources & PRD_HOLD_PLATE) == 0) continue;
        // Flushes and images report in separate records with separate completion values, so both
        // are chosen by the command. A job with no record yet counts as unfinished and therefore
        // busy.
        const MIC_StatusRecord* done = t->command == MIC_CMD_FLUSH ? t->flush_status : t->image_status;
        const u16 complete = t->command == MIC_CMD_FLUSH ? MIC_FLUSH_COMPLETE : MIC_IMAGE_COMPLETE;
        if (done == nullptr || done->Status != complete) return MIC_ERR_BUSY;
    }
    return 0;
}
}  // namespace

// Refuses a bay while an unfinished image names it as its cassette. Flushes are passed over, and a
// completed image no longer blocks the bay even if its task is not idle yet. An image for bay 2
// has no effect on a question about bay 1.
u16 MIC_BayHolderRefusal(u8 bay) {
    for (u8 n = 0; n < MIC.tasks; ++n) {
        const MIC_TaskParams* t = &MIC.task[n];
        if (MICUTIL_TaskIsIdle(t) || t->command == MIC_CMD_FLUSH || t->params.CassetteNumber != bay) continue;
        if (t->image_status == nullptr || t->image_status->Status != MIC_IMAGE_COMPLETE) return MIC_ERR_BUSY;
    }
    return 0;
}

void MIC_Initialize(void) {
    // Has to come before anything is created inside MIC: clearing it later would wipe the live
    // queue control block and the table pointers.
    std::memset(static_cast<void*>(&MIC), 0, sizeof MIC);
    F_Boot(PRD_SubsystemInfoRegister(&F_Info), "PRD_SubsystemInfoRegister");

    void* qmem = nullptr;
    F_Boot(UTL_BufferFalloc(&qmem, F_QUEUE_BYTES, NU_NO_SUSPEND, 0xAA), "MIC Creating Rsp Queue");
    // Fixed-size messages of one word each, so the 50-word area holds 50 messages; tasks that wait
    // on the queue are served in order of arrival.
    F_Boot(static_cast<u32>(NU_Create_Queue(&MIC.queue, "MICCRQ", qmem, 50, NU_FIXED_SIZE, 1, NU_FIFO)),
           "MIC Creating Rsp Queue");
    // Serviced between the longer steps, and once per task in the loop below, so that start-up
    // does not outlast the watchdog.
    PPC_WatchdogService();
    void* stack = nullptr;
    F_Boot(UTL_BufferFalloc(&stack, F_STACK_SIZE, NU_NO_SUSPEND, 0xAA), "MIC Creating task");
    // NU_NO_START keeps the task suspended, since its tables do not exist yet. The 0 after
    // priority 100 turns time slicing off.
    F_Boot(static_cast<u32>(NU_Create_Task(&F_Task, "MICTSK", MICCORE_MainTask, 0, nullptr, stack, F_STACK_SIZE,
                                           100, 0, NU_PREEMPT, NU_NO_START)),
           "MIC Creating task");
    MIC.mic_task = &F_Task;
    PPC_WatchdogService();

    u8 head = 1;
    // Set again on failure, in case the call changed head before it failed.
    if (CTP_HeadIdGet(&head) != 0) head = 1;
    MIC.master_head = head;

    PRD_ImageGroupsMaxCountGet(&MIC.groups);
    PRD_ImagesPerGroupMaxCountGet(&MIC.per_group);
    PRD_ImageTaskMaxCountGet(&MIC.tasks);
    const char* bad = nullptr;
    // The first failing test wins, so one message is reported even if several counts are wrong.
    // With 4 tasks and 6 images per group the last test fires; 3 groups of 4 with 4 tasks pass,
    // because groups may together list more images than there are tasks.
    if (MIC.tasks == 0) bad = "No image tasks set";
    else if (MIC.groups == 0) bad = "No groups set";
    else if (MIC.per_group == 0) bad = "No imagetasks per group set";
    else if (MIC.per_group > MIC.tasks) bad = "More imagetasks per group than total imagetasks";
    if (bad != nullptr) F_Boot(ERR_ParamErrorCreate(MIC_ERR_SOFTWARE, bad), "MIC Configuring images values");

    MIC.group = F_Alloc<MIC_Group>(MIC.groups, "MIC group malloc");
    for (u8 g = 0; g < MIC.groups; ++g) {
        MIC.group[g].done = F_Alloc<u8>(MIC.per_group, "MIC Group malloc");
        MIC.group[g].list = F_Alloc<MIC_GroupEntry>(MIC.per_group, "MIC Group malloc");
        MIC.group[g].flags = F_Alloc<MIC_MediaFlags>(1, "MIC Group malloc");
        // The loop variable is a reference to the pointer, so the null reaches the array and not a
        // copy.
        for (MSG_Message*& h : MIC.group[g].holding) h = nullptr;
    }
    MIC.task = F_Alloc<MIC_TaskParams>(MIC.tasks, "MIC TaskParams malloc");
    // One state machine per image task, so both tables share the bound MIC.tasks.
    MIC.machine = F_Alloc<MIC_StateMachine>(MIC.tasks, "MIC StateMachine malloc");
    for (u8 n = 0; n < MIC.tasks; ++n) {
        MIC.machine[n].flags = F_Alloc<MIC_MediaFlags>(1, "MIC TaskParams media flags malloc");
        MIC.machine[n].table = nullptr;
        MIC.machine[n].magic = 0;
    }
    PPC_WatchdogService();

    for (u8 n = 0; n < MIC.tasks; ++n) {
        // Indexes 0 to 98 pass. The bound also keeps the names unique: "MICSM98" and its
        // terminator fill the 8 bytes exactly, while a three-digit index would be cut short and
        // repeat an earlier name.
        if (n >= 99) MIC_Fatal(MIC_ERR_FATAL, "Can only support up to 99 tasks in MIC");
        char name[8];
        std::snprintf(name, sizeof name, "MICSM%02u", static_cast<unsigned>(n));
        F_Boot(static_cast<u32>(NU_Create_Semaphore(&MIC.task[n].params.Semaphore, name, 1, NU_FIFO)),
               "MIC semaphore alloc");
        std::snprintf(name, sizeof name, "MICSS%02u", static_cast<unsigned>(n));
        F_Boot(static_cast<u32>(NU_Create_Semaphore(&MIC.machine[n].semaphore, name, 1, NU_FIFO)),
               "MIC semaphore alloc");
        // The tables are filled by the MIC task; until then nothing is idle
        // by accident.
        MIC.task[n].index = n;
        MIC.task[n].command = MIC_CMD_IDLE;
        MIC.task[n].reserved = 0;
        // A null machine means none is attached, which keeps MIC_JobIsActive at 0 for this entry.
        MIC.task[n].machine = nullptr;
        MIC.task[n].next = MIC.task[n].prev = nullptr;
        PPC_WatchdogService();
    }

    F_Boot(ERR_ErrorListAdd(MIC_SUBSYSTEM_ID, "MIC", F_Errors), "MIC Initialization");
    PPC_WatchdogService();
    F_Boot(PRM_RegisterTable(16, "image", F_Stats), "MIC Initialization");
    MICMOP_Init();
    MIC.suspends_supported = 1;
    MIC.query_flag = 1;
    // Starts at 0 so that rescheduling stays off if the getter leaves it untouched; any nonzero
    // setting is stored as 1.
    u16 resched = 0;
    PRD_MediaReschedulingGet(&resched);
    MIC.rescheduling = resched != 0 ? 1 : 0;
    MIC.rescheduling_flush = 0;
    F_Boot(STA_StatisticsRegister(F_TimeStats), "MIC Registering Statistics");
    // Registered after the task table is built, because F_HolderCheck walks that table whenever it
    // is called.
    PRD_HolderRegister(F_HolderCheck);
    // Everything the task touches exists now: let it reset the tables and wait.
    NU_Resume_Task(&F_Task);
}

// Returns 1 only for an image command with a state machine attached; a flush does not count. The
// null test lets it be called before the table has been allocated.
u8 MIC_JobIsActive(void) {
    if (MIC.task == nullptr) return 0;
    for (u8 n = 0; n < MIC.tasks; ++n)
        if (MIC.task[n].machine != nullptr && MIC.task[n].command == MIC_CMD_IMAGE) return 1;
    return 0;
}
