// Tasks and HISRs.
#include <cstring>

#include "Platform/Kernel/KRNPRIV.h"

namespace krn {
// Creates and controls tasks and HISRs, and runs the HISR that serves expired timers. Each task or
// HISR record gets a thread from NewThread, and tl_self tells the calls which of these threads is
// running them. Under a Guard, the task calls change a record's status and its place in the ready
// and wait lists, then let Preempt or Dispatch pick what runs next. A task must be finished or
// terminated before it can be reset or deleted, and a reset task stays suspended until it is
// resumed. Task and HISR records are not freed on deletion, so K.live decides whether one still
// counts.
Thread* NewThread(KRN_Object* owner, bool isTask, std::size_t stackBytes);

Task* NewTaskRecord() { return new Task; }

namespace {

constexpr UNSIGNED kMinStack = 64;

// Takes a task out of whatever it waits on or runs in, keeping its record.
void F_Detach(Task* t) {
    RemoveReady(t);
    UnlinkWait(t);
    // A suspension still pending must not survive termination, since NU_Reset_Task does not clear
    // it.
    t->suspendPending = false;
}

}  // namespace
}  // namespace krn

using namespace krn;

STATUS NU_Create_Task(NU_TASK* task, const CHAR* name, NU_TASK_ENTRY entry, UNSIGNED argc, VOID* argv,
                      VOID* stack_address, UNSIGNED stack_size, OPTION priority, UNSIGNED time_slice,
                      OPTION preempt, OPTION auto_start) {
    Guard g;
    if (!task || Obj<Task>(task, KIND_TASK)) return NU_INVALID_TASK;
    if (!entry) return NU_INVALID_ENTRY;
    if (!stack_address) return NU_INVALID_MEMORY;
    // A size of 64 is accepted and 63 refused. Only the size goes on to NewThread; the caller's
    // stack address is just recorded.
    if (stack_size < kMinStack) return NU_INVALID_SIZE;
    if (preempt != NU_PREEMPT && preempt != NU_NO_PREEMPT) return NU_INVALID_PREEMPT;
    if (auto_start != NU_START && auto_start != NU_NO_START) return NU_INVALID_START;
    auto* t = new Task;
    t->entry = entry;
    t->argc = argc;
    t->argv = argv;
    t->stack = stack_address;
    t->stackSize = stack_size;
    t->prio = priority;
    t->slice = time_slice;
    t->preemptible = preempt == NU_PREEMPT;
    Register(t, KIND_TASK, name, task);
    task->impl = t;
    t->th = NewThread(t, true, t->stackSize);
    if (auto_start == NU_START) {
        // The record is registered, linked to its control block and given a thread before this
        // point, because the new task may run before the call returns.
        MakeReady(t);
        Preempt(g);
    } else {
        t->status = NU_PURE_SUSPEND;
    }
    return NU_SUCCESS;
}

STATUS NU_Delete_Task(NU_TASK* task) {
    Guard g;
    Task* t = Obj<Task>(task, KIND_TASK);
    if (!t) return NU_INVALID_TASK;
    // Tasks that are ready, suspended or waiting are refused, so no list still holds the record
    // when it is unregistered.
    if (t->status != NU_FINISHED && t->status != NU_TERMINATED) return NU_INVALID_DELETE;
    Unregister(t);
    task->impl = nullptr;
    if (K.cur == t) K.cur = nullptr;
    // The record stays allocated: its parked host thread may still refer to it.
    return NU_SUCCESS;
}

STATUS NU_Reset_Task(NU_TASK* task, UNSIGNED argc, VOID* argv) {
    Guard g;
    Task* t = Obj<Task>(task, KIND_TASK);
    if (!t) return NU_INVALID_TASK;
    if (t->status != NU_FINISHED && t->status != NU_TERMINATED) return NU_NOT_TERMINATED;
    t->argc = argc;
    t->argv = argv;
    t->status = NU_PURE_SUSPEND;
    // The old thread is marked dead and replaced, so the task starts over on a new one. Priority,
    // time slice and preemption setting are kept.
    t->th->dead = true;
    t->th = NewThread(t, true, t->stackSize);
    return NU_SUCCESS;
}

STATUS NU_Terminate_Task(NU_TASK* task) {
    Guard g;
    Task* t = Obj<Task>(task, KIND_TASK);
    if (!t) return NU_INVALID_TASK;
    if (t->status == NU_FINISHED || t->status == NU_TERMINATED) return NU_SUCCESS;
    // Leaving the wait queue keeps a later semaphore release from handing its unit to a task that
    // can no longer use it.
    F_Detach(t);
    t->status = NU_TERMINATED;
    // Has to be set before the Dispatch below, which a task ending itself does not return from.
    t->th->dead = true;
    if (tl_self == t->th) {
        Dispatch(g.lk, t->th);  // never comes back
    }
    Preempt(g);
    return NU_SUCCESS;
}

STATUS NU_Resume_Task(NU_TASK* task) {
    Guard g;
    Task* t = Obj<Task>(task, KIND_TASK);
    if (!t) return NU_INVALID_TASK;
    if (t->status == NU_PURE_SUSPEND) {
        MakeReady(t);
        Preempt(g);
        return NU_SUCCESS;
    }
    // For a task still waiting, a resume just cancels the suspension that NU_Suspend_Task left
    // pending; the wait itself goes on.
    if (t->suspendPending) {
        t->suspendPending = false;
        return NU_SUCCESS;
    }
    return NU_INVALID_RESUME;
}

STATUS NU_Suspend_Task(NU_TASK* task) {
    Guard g;
    Task* t = Obj<Task>(task, KIND_TASK);
    if (!t) return NU_INVALID_TASK;
    if (t->status == NU_FINISHED || t->status == NU_TERMINATED) return NU_INVALID_TASK;
    // The running task also has status NU_READY, so this branch covers a task suspending itself.
    // In that case it gives up the processor below and returns once it has been resumed.
    if (t->status == NU_READY) {
        RemoveReady(t);
        t->status = NU_PURE_SUSPEND;
        if (tl_self == t->th && CallerTask()) Dispatch(g.lk, t->th);
    } else if (t->status != NU_PURE_SUSPEND) {
        t->suspendPending = true;  // takes effect when its wait ends
    }
    return NU_SUCCESS;
}

namespace {
// To the back of its priority's line; the tasks ahead run first, even when
// this task does not let itself be pre-empted.
void F_Yield(Guard& g, Task* t) {
    RemoveReady(t);
    MakeReady(t);
    // Names the task that is giving way for the length of the Dispatch, and is cleared when that
    // task runs again.
    K.yielder = t;
    Dispatch(g.lk, t->th);
    K.yielder = nullptr;
}
}  // namespace

VOID NU_Relinquish(VOID) {
    Guard g;
    Task* t = CallerTask();
    if (t) F_Yield(g, t);
}

VOID NU_Sleep(UNSIGNED ticks) {
    Guard g;
    Task* t = CallerTask();
    if (!t) return;
    // A sleep of 0 ticks yields to tasks of the same priority instead of blocking. Callers that
    // are not tasks return at once.
    if (ticks == 0) {
        F_Yield(g, t);
        return;
    }
    Block(g, nullptr, NU_SLEEP_SUSPEND, ticks, nullptr);
}

OPTION NU_Change_Priority(NU_TASK* task, OPTION new_priority) {
    Guard g;
    Task* t = Obj<Task>(task, KIND_TASK);
    if (!t) return 0;
    OPTION old = t->prio;
    // An unchanged priority returns early, so the task does not lose its place in line.
    if (old == new_priority) return old;
    bool wasReady = t->inReady;
    // Removal comes before the change, while prio still matches the line the task stands in. It
    // goes back in only if it was ready.
    RemoveReady(t);
    t->prio = new_priority;
    if (wasReady) MakeReady(t);
    // A queue ordered by priority needs the waiter taken out and inserted again to match its new
    // priority. Other queues keep their order.
    if (t->wq && t->wq->type == NU_PRIORITY) {
        WaitQ* wq = t->wq;
        auto& l = wq->list;
        for (auto it = l.begin(); it != l.end(); ++it)
            if (*it == t) {
                l.erase(it);
                break;
            }
        WqInsert(*wq, t);
    }
    Preempt(g);
    return old;
}

OPTION NU_Change_Preemption(OPTION preempt) {
    Guard g;
    Task* t = CallerTask();
    if (!t) return NU_PREEMPT;
    // An invalid value changes nothing and reports the current setting.
    if (preempt != NU_PREEMPT && preempt != NU_NO_PREEMPT) return t->preemptible ? NU_PREEMPT : NU_NO_PREEMPT;
    OPTION old = t->preemptible ? NU_PREEMPT : NU_NO_PREEMPT;
    t->preemptible = preempt == NU_PREEMPT;
    // A task that has just become preemptible may have to give way at once to one held back until
    // now.
    Preempt(g);
    return old;
}

UNSIGNED NU_Change_Time_Slice(NU_TASK* task, UNSIGNED time_slice) {
    Guard g;
    Task* t = Obj<Task>(task, KIND_TASK);
    // A result of 0 can mean an invalid task or a previous slice of 0.
    if (!t) return 0;
    UNSIGNED old = t->slice;
    t->slice = time_slice;
    return old;
}

NU_TASK* NU_Current_Task_Pointer(VOID) {
    Guard g;
    if (K.lisrDepth.load() > 0 || !tl_self || !tl_self->isTask) return nullptr;
    auto* t = static_cast<Task*>(tl_self->owner);
    // A deleted task's thread can still reach its old record, so K.live is asked before the
    // control block is handed out.
    return K.live.count(t) ? static_cast<NU_TASK*>(t->cb) : nullptr;
}

// ---- HISRs --------------------------------------------------------------------

STATUS NU_Create_HISR(NU_HISR* hisr, const CHAR* name, NU_HISR_ENTRY entry, OPTION priority, VOID* stack_address,
                      UNSIGNED stack_size) {
    Guard g;
    if (!hisr || Obj<Hisr>(hisr, KIND_HISR)) return NU_INVALID_HISR;
    if (!entry) return NU_INVALID_ENTRY;
    if (priority > 2) return NU_INVALID_PRIORITY;
    if (!stack_address) return NU_INVALID_MEMORY;
    if (stack_size < kMinStack) return NU_INVALID_SIZE;
    auto* h = new Hisr;
    h->entry = entry;
    h->prio = priority;
    h->stack = stack_address;
    h->stackSize = stack_size;
    Register(h, KIND_HISR, name, hisr);
    hisr->impl = h;
    h->th = NewThread(h, false, h->stackSize);
    return NU_SUCCESS;
}

STATUS NU_Delete_HISR(NU_HISR* hisr) {
    Guard g;
    Hisr* h = Obj<Hisr>(hisr, KIND_HISR);
    if (!h) return NU_INVALID_HISR;
    // A HISR cannot delete itself, as its own thread would be marked dead while still running this
    // call.
    if (tl_self == h->th) return NU_INVALID_DELETE;
    // A queued HISR must leave its priority's list, or the list would keep pointing at a deleted
    // one. Clearing count also drops activations not yet served.
    if (h->queued) {
        auto& l = K.hisrs[h->prio];
        for (auto it = l.begin(); it != l.end(); ++it)
            if (*it == h) {
                l.erase(it);
                break;
            }
        h->queued = false;
    }
    h->count = 0;
    h->th->dead = true;
    Unregister(h);
    hisr->impl = nullptr;
    return NU_SUCCESS;
}

STATUS NU_Activate_HISR(NU_HISR* hisr) {
    Guard g;
    Hisr* h = Obj<Hisr>(hisr, KIND_HISR);
    if (!h) return NU_INVALID_HISR;
    ActivateHisr(h);
    Preempt(g);
    return NU_SUCCESS;
}

NU_HISR* NU_Current_HISR_Pointer(VOID) {
    Guard g;
    if (K.lisrDepth.load() > 0 || !tl_self || tl_self->isTask) return nullptr;
    auto* h = static_cast<Hisr*>(tl_self->owner);
    return K.live.count(h) ? static_cast<NU_HISR*>(h->cb) : nullptr;
}

// ---- The timer HISR and the tick ---------------------------------------------

namespace krn {

void TickLocked();

namespace {
NU_HISR s_timerHisrCb;
unsigned char s_timerHisrStack[1024];

void F_TimerHisr() {
    Guard g;
    // The map is ordered by deadline, so the loop stops at the first timer not yet due. It reads
    // the front afresh on each pass because routines run unlocked and may change the map.
    while (!K.timers.empty() && K.timers.begin()->first <= K.mono) {
        Timer* tm = K.timers.begin()->second;
        tm->spare = K.timers.extract(K.timers.begin());
        tm->armed = false;
        tm->expirations++;
        if (tm->resched > 0) {
            // Counted from the current tick, not from the missed deadline: a timer due at 100 but
            // served at 103 with a period of 10 is next due at 113. The new deadline lies past
            // K.mono, so lateness causes no burst of catch-up calls.
            tm->it = ArmTimer(tm, K.mono + tm->resched);
            tm->armed = true;
        } else {
            tm->enabled = false;
        }
        // Copied while the lock is held, since the timer may be deleted once it is released. tm is
        // not used after that.
        NU_TIMER_ROUTINE routine = tm->routine;
        UNSIGNED id = tm->id;
        if (!routine) continue;
        // The routine runs without the lock so that it can call kernel services, which take a
        // Guard themselves.
        g.lk.unlock();
        routine(id);
        g.lk.lock();
    }
}
}  // namespace

void CreateTimerHisr() {
    Guard g;
    auto* h = new Hisr;
    h->entry = F_TimerHisr;
    // The highest number NU_Create_HISR accepts as a priority. The control block and stack are
    // static, so they outlast the HISR.
    h->prio = 2;
    h->stack = s_timerHisrStack;
    h->stackSize = sizeof s_timerHisrStack;
    Register(h, KIND_HISR, "TIMER", &s_timerHisrCb, true);
    s_timerHisrCb.impl = h;
    h->th = NewThread(h, false, h->stackSize);
    K.timerHisr = h;
}

void TickLisr(INT) {
    Guard g;
    TickLocked();
}

}  // namespace krn
