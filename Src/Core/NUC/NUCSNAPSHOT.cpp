// The snapshot task: on request, prints the kernel's queues, semaphores, event
// groups and tasks on the diagnostic console.
#include <cstring>

#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/NUC/NUCPRIV.h"
#include "Core/UTL/UTL.h"

namespace {

// Prints the kernel's state on the diagnostic console when asked. A task sleeps on an event group
// until the request bit is set, then prints queues, semaphores, event groups and tasks in turn.
// Each list routine takes a pointer array from a shared helper, prints its rows through one
// formatter with a 160-byte line, and must free the array at the end. The kernel runs on
// meanwhile, so the lists are taken one after another and are not one frozen picture.
void F_Print(const char* format, ...) {
    char line[160];
    va_list args;
    va_start(args, format);
    UTL_Vsnprintf(line, sizeof line, format, args);
    va_end(args);
    TARNXDIAG_ConsolePutString(line);
}

// One allocation from the system pool per list, released when printed.
template <typename Object>
Object** F_ListTake(UNSIGNED (*established)(), UNSIGNED (*pointers)(Object**, UNSIGNED), UNSIGNED* count) {
    // At least one pointer's room is requested even when nothing is established, so the allocation
    // is never of size zero.
    const UNSIGNED n = established();
    void* memory = nullptr;
    ERR_NOFAIL(UTL_BufferAlloc(&memory, static_cast<u32>((n != 0 ? n : 1) * sizeof(Object*)), NU_NO_SUSPEND),
               "NUCSNAPSHOT");
    // The count handed back is the number of pointers delivered, not the earlier `n`, so loops
    // over the list stay within valid entries. The caller owns the array and returns it with
    // UTL_BufferFree.
    Object** list = static_cast<Object**>(memory);
    *count = pointers(list, n);
    return list;
}

// `out` needs NU_MAX_NAME + 1 bytes and always ends up as a valid string. It is empty when no task
// waits or the task cannot be read, for example because it has gone since.
void F_TaskName(NU_TASK* task, char* out) {
    out[0] = '\0';
    if (task == nullptr) return;
    UNSIGNED start, size;
    if (NUC_TaskInfoGet(task, out, &start, &size) != NU_SUCCESS) out[0] = '\0';
}

// Shared by three lists, so their columns stay aligned; a change in width must be made in both
// strings.
const char F_WaitHeader[] = "[Name]     [Tasks waiting]  [Next task to run]\n";
const char F_WaitLine[] = " %-8.8s       %2lu           %-8.8s\n";

void F_Queues(void) {
    UNSIGNED n = 0;
    NU_QUEUE** list = F_ListTake<NU_QUEUE>(NU_Established_Queues, NU_Queue_Pointers, &n);
    // This total is the length of the list; objects that fail below are skipped, so fewer rows may
    // follow.
    F_Print("\n%3ld Queues in total...\n", static_cast<s32>(n));
    F_Print(F_WaitHeader);
    for (UNSIGNED i = 0; i < n; ++i) {
        CHAR name[NU_MAX_NAME + 1] = {};
        VOID* start;
        UNSIGNED size, available, messages, message_size, waiting = 0;
        OPTION message_type, suspend_type;
        NU_TASK* first = nullptr;
        // A failing object is passed over with `continue`, not a return, so the array is still
        // freed after the loop.
        if (NU_Queue_Information(list[i], name, &start, &size, &available, &messages, &message_type, &message_size,
                                 &suspend_type, &waiting, &first) != NU_SUCCESS)
            continue;
        char next[NU_MAX_NAME + 1];
        F_TaskName(first, next);
        F_Print(F_WaitLine, name, static_cast<u32>(waiting), next);
    }
    UTL_BufferFree(list);
}

void F_Semaphores(void) {
    UNSIGNED n = 0;
    NU_SEMAPHORE** list = F_ListTake<NU_SEMAPHORE>(NU_Established_Semaphores, NU_Semaphore_Pointers, &n);
    F_Print("\n%3lu Semaphores in total...\n", static_cast<u32>(n));
    F_Print(F_WaitHeader);
    for (UNSIGNED i = 0; i < n; ++i) {
        CHAR name[NU_MAX_NAME + 1] = {};
        UNSIGNED current, waiting = 0;
        OPTION suspend_type;
        NU_TASK* first = nullptr;
        // The current count is fetched because the call delivers it, but it is not shown.
        if (NU_Semaphore_Information(list[i], name, &current, &suspend_type, &waiting, &first) != NU_SUCCESS)
            continue;
        char next[NU_MAX_NAME + 1];
        F_TaskName(first, next);
        F_Print(F_WaitLine, name, static_cast<u32>(waiting), next);
    }
    UTL_BufferFree(list);
}

void F_Events(void) {
    UNSIGNED n = 0;
    NU_EVENT_GROUP** list = F_ListTake<NU_EVENT_GROUP>(NU_Established_Event_Groups, NU_Event_Group_Pointers, &n);
    F_Print("\n%3lu Events in total...\n", static_cast<u32>(n));
    F_Print(F_WaitHeader);
    for (UNSIGNED i = 0; i < n; ++i) {
        CHAR name[NU_MAX_NAME + 1] = {};
        UNSIGNED flags, waiting = 0;
        NU_TASK* first = nullptr;
        // The snapshot's own event group is established too and so is part of this list.
        if (NU_Event_Group_Information(list[i], name, &flags, &waiting, &first) != NU_SUCCESS) continue;
        char next[NU_MAX_NAME + 1];
        F_TaskName(first, next);
        F_Print(F_WaitLine, name, static_cast<u32>(waiting), next);
    }
    UTL_BufferFree(list);
}

void F_Tasks(void) {
    UNSIGNED n = 0;
    NU_TASK** list = F_ListTake<NU_TASK>(NU_Established_Tasks, NU_Task_Pointers, &n);
    F_Print("\n%3lu Tasks in total...\n", static_cast<u32>(n));
    F_Print("[Name]  [Sheduled count]  [Status]\n");
    for (UNSIGNED i = 0; i < n; ++i) {
        CHAR name[NU_MAX_NAME + 1] = {};
        DATA_ELEMENT status = 0;
        UNSIGNED scheduled = 0, time_slice, stack_size, minimum;
        OPTION priority, preempt;
        VOID* stack_base;
        if (NU_Task_Information(list[i], name, &status, &scheduled, &priority, &preempt, &time_slice, &stack_base,
                                &stack_size, &minimum) != NU_SUCCESS)
            continue;
        // `scheduled` is the kernel's count of how often the task has been scheduled.
        F_Print(" %-8.8s     %8lu     %s\n", name, static_cast<u32>(scheduled), NUC_TaskStatusName(status));
    }
    UTL_BufferFree(list);
}

}  // namespace

// The status is used as an index, so the order of the names must match the kernel's status values:
// 4 gives "Queue suspend" and 12 "Terminated".
const char* NUC_TaskStatusName(u32 status) {
    static const char* const names[] = {
        "Ready to execute",
        "Unconditionally suspended",
        "Sleeping",
        "Mailbox suspend",
        "Queue suspend",
        "Pipe suspend",
        "Semaphore suspend",
        "Event group suspend",
        "Memory partition pool suspend",
        "Dynamic memory pool suspend",
        "I/O driver request suspended",
        "Returned from the entry function",
        "Terminated",
    };
    // The bound follows the array's length. From 13 on the text for an unknown status is returned,
    // so the result is never null.
    return status < sizeof names / sizeof names[0] ? names[status] : "Unknown task status ";
}

void NUC_SnapshotPrint(void) {
    F_Queues();
    F_Semaphores();
    F_Events();
    F_Tasks();
}

// Never returns. The request bit is consumed on retrieval, so one request gives one printout, and
// a request set during printing is picked up on the next pass.
void NUC_SnapshotTask(UNSIGNED, void*) {
    for (;;) {
        UNSIGNED retrieved = 0;
        // Waits for the request itself: a look every tick would wake the
        // process twenty times a second for nothing.
        if (NU_Retrieve_Events(NUC_SnapshotEventGet(), NUC_SNAPSHOT_EVENT, NU_OR_CONSUME, &retrieved,
                               NU_SUSPEND) == NU_SUCCESS &&
            (retrieved & NUC_SNAPSHOT_EVENT) != 0)
            NUC_SnapshotPrint();
        else
            NU_Sleep(1);
    }
}
