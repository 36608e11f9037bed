// Object counts and lists (creation order; the kernel's own objects left out),
// task and HISR information, and status names.
#include "Platform/Kernel/KRNPRIV.h"

using namespace krn;

namespace {

// Walks the kind's list under the Guard and counts the objects that are not hidden. It skips the
// same objects as F_Pointers, so both agree as long as no object is created or deleted between the
// two calls.
UNSIGNED F_Count(int kind) {
    Guard g;
    UNSIGNED n = 0;
    for (KRN_Object* o : K.lists[kind])
        if (!o->hidden) n++;
    return n;
}

// Copies the control block pointers of the visible objects into the caller's array, in list order,
// and returns how many were written. With three visible objects and a max of 2 it stores the first
// two and returns 2. The cast from o->cb is unchecked, so CB has to be the control block type that
// belongs to kind.
template <class CB>
UNSIGNED F_Pointers(int kind, CB** list, UNSIGNED max) {
    Guard g;
    UNSIGNED n = 0;
    // A null array gives 0, not the number of objects; that number comes from F_Count.
    if (!list) return 0;
    for (KRN_Object* o : K.lists[kind]) {
        // Hidden objects are skipped before the limit is tested, so they use up no slot of the
        // caller's array.
        if (o->hidden) continue;
        if (n >= max) break;
        list[n++] = static_cast<CB*>(o->cb);
    }
    return n;
}

// Indexed by -status - 1, so the position of an entry is its meaning: the first name belongs to -1
// and the last to -51. Inserting or moving a name shifts the text of the codes behind it.
const char* const s_names[] = {
    "NU_END_OF_LOG",        "NU_GROUP_DELETED",    "NU_INVALID_DELETE",    "NU_INVALID_DRIVER",
    "NU_INVALID_ENABLE",    "NU_INVALID_ENTRY",    "NU_INVALID_FUNCTION",  "NU_INVALID_GROUP",
    "NU_INVALID_HISR",      "NU_INVALID_MAILBOX",  "NU_INVALID_MEMORY",    "NU_INVALID_MESSAGE",
    "NU_INVALID_OPERATION", "NU_INVALID_PIPE",     "NU_INVALID_POINTER",   "NU_INVALID_POOL",
    "NU_INVALID_PREEMPT",   "NU_INVALID_PRIORITY", "NU_INVALID_QUEUE",     "NU_INVALID_RESUME",
    "NU_INVALID_SEMAPHORE", "NU_INVALID_SIZE",     "NU_INVALID_START",     "NU_INVALID_SUSPEND",
    "NU_INVALID_TASK",      "NU_INVALID_TIMER",    "NU_INVALID_VECTOR",    "NU_MAILBOX_DELETED",
    "NU_MAILBOX_EMPTY",     "NU_MAILBOX_FULL",     "NU_MAILBOX_RESET",     "NU_NO_MEMORY",
    "NU_NO_MORE_LISRS",     "NU_NO_PARTITION",     "NU_NOT_DISABLED",      "NU_NOT_PRESENT",
    "NU_NOT_REGISTERED",    "NU_NOT_TERMINATED",   "NU_PIPE_DELETED",      "NU_PIPE_EMPTY",
    "NU_PIPE_FULL",         "NU_PIPE_RESET",       "NU_POOL_DELETED",      "NU_QUEUE_DELETED",
    "NU_QUEUE_EMPTY",       "NU_QUEUE_FULL",       "NU_QUEUE_RESET",       "NU_SEMAPHORE_DELETED",
    "NU_SEMAPHORE_RESET",   "NU_TIMEOUT",          "NU_UNAVAILABLE",
};
// Ties the table length to the bound in NU_StatusName. It catches a missing or extra name but not
// two names that have changed places.
static_assert(sizeof s_names / sizeof s_names[0] == 51);

}  // namespace

// Turns a status code into its name from the static table, so the caller must not free the result.
// For example -16 reads entry 15, "NU_INVALID_POOL".
const CHAR* NU_StatusName(STATUS status) {
    // Zero, positive values and codes below -51 have no name. The test has to come first, because
    // the index on the next line is used unchecked.
    if (status > -1 || status < -51) return nullptr;
    return s_names[-status - 1];
}

UNSIGNED NU_Established_Tasks(VOID) { return F_Count(KIND_TASK); }
UNSIGNED NU_Established_HISRs(VOID) { return F_Count(KIND_HISR); }
UNSIGNED NU_Established_Queues(VOID) { return F_Count(KIND_QUEUE); }
UNSIGNED NU_Established_Pipes(VOID) { return F_Count(KIND_PIPE); }
UNSIGNED NU_Established_Semaphores(VOID) { return F_Count(KIND_SEM); }
UNSIGNED NU_Established_Event_Groups(VOID) { return F_Count(KIND_EVENT); }
UNSIGNED NU_Established_Timers(VOID) { return F_Count(KIND_TIMER); }
UNSIGNED NU_Established_Partition_Pools(VOID) { return F_Count(KIND_PPOOL); }
UNSIGNED NU_Established_Memory_Pools(VOID) { return F_Count(KIND_MPOOL); }

// In this group the KIND constant and the pointer type must name the same sort of object, since
// F_Pointers casts on the strength of that pairing.
UNSIGNED NU_Task_Pointers(NU_TASK** l, UNSIGNED m) { return F_Pointers(KIND_TASK, l, m); }
UNSIGNED NU_HISR_Pointers(NU_HISR** l, UNSIGNED m) { return F_Pointers(KIND_HISR, l, m); }
UNSIGNED NU_Queue_Pointers(NU_QUEUE** l, UNSIGNED m) { return F_Pointers(KIND_QUEUE, l, m); }
UNSIGNED NU_Pipe_Pointers(NU_PIPE** l, UNSIGNED m) { return F_Pointers(KIND_PIPE, l, m); }
UNSIGNED NU_Semaphore_Pointers(NU_SEMAPHORE** l, UNSIGNED m) { return F_Pointers(KIND_SEM, l, m); }
UNSIGNED NU_Event_Group_Pointers(NU_EVENT_GROUP** l, UNSIGNED m) { return F_Pointers(KIND_EVENT, l, m); }
UNSIGNED NU_Timer_Pointers(NU_TIMER** l, UNSIGNED m) { return F_Pointers(KIND_TIMER, l, m); }
UNSIGNED NU_Partition_Pool_Pointers(NU_PARTITION_POOL** l, UNSIGNED m) { return F_Pointers(KIND_PPOOL, l, m); }
UNSIGNED NU_Memory_Pool_Pointers(NU_MEMORY_POOL** l, UNSIGNED m) { return F_Pointers(KIND_MPOOL, l, m); }

// Fills in a snapshot of one task, taken under a single Guard so the values belong together. Each
// output from status onwards may be null when the caller does not want it. For an invalid task
// nothing is written.
STATUS NU_Task_Information(NU_TASK* task, CHAR* name, DATA_ELEMENT* status, UNSIGNED* scheduled_count,
                           OPTION* priority, OPTION* preempt, UNSIGNED* time_slice, VOID** stack_base,
                           UNSIGNED* stack_size, UNSIGNED* minimum_stack) {
    Guard g;
    Task* t = Obj<Task>(task, KIND_TASK);
    if (!t) return NU_INVALID_TASK;
    CopyName(name, t);
    if (status) *status = static_cast<DATA_ELEMENT>(t->status);
    if (scheduled_count) *scheduled_count = t->scheduled;
    if (priority) *priority = t->prio;
    // The task keeps preemption as a yes/no flag, which is translated here into the two option
    // values of the interface.
    if (preempt) *preempt = t->preemptible ? NU_PREEMPT : NU_NO_PREEMPT;
    if (time_slice) *time_slice = t->slice;
    if (stack_base) *stack_base = t->stack;
    if (stack_size) *stack_size = t->stackSize;
    // The task runs on a host stack of its own (the given memory is never
    // touched): its untouched share, scaled to the given size.
    if (minimum_stack) *minimum_stack = StackMinimum(t->th, t->stackSize);
    return NU_SUCCESS;
}

// The HISR counterpart of NU_Task_Information, with the same rules for null outputs and an invalid
// object.
STATUS NU_HISR_Information(NU_HISR* hisr, CHAR* name, UNSIGNED* scheduled_count, DATA_ELEMENT* priority,
                           VOID** stack_base, UNSIGNED* stack_size, UNSIGNED* minimum_stack) {
    Guard g;
    Hisr* h = Obj<Hisr>(hisr, KIND_HISR);
    if (!h) return NU_INVALID_HISR;
    CopyName(name, h);
    if (scheduled_count) *scheduled_count = h->scheduled;
    if (priority) *priority = h->prio;
    if (stack_base) *stack_base = h->stack;
    if (stack_size) *stack_size = h->stackSize;
    // Measured as for tasks: the figure comes from the HISR's thread and is scaled to the stack
    // size given by the caller.
    if (minimum_stack) *minimum_stack = StackMinimum(h->th, h->stackSize);
    return NU_SUCCESS;
}
