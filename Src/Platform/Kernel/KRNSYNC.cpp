// Semaphores, event groups and application timers.
#include "Platform/Kernel/KRNPRIV.h"

namespace krn {

// Implements counting semaphores, groups of event flags and tick-driven timers on the shared
// kernel state K. The NU_ calls take a Guard, resolve the caller's control block to a live record
// through Obj, and then work on that record. A record lasts from its create call, which stores it
// in impl, to its delete call, which clears impl and frees it. Tasks that cannot go on queue on
// the record's WaitQ inside Block, and a release, a flag change or a deletion wakes them from
// there. Timers sit in K.timers ordered by deadline, where F_TimerHisr takes out the expired ones.
struct Semaphore : KRN_Object {
    // Stays 0 while tasks are queued: a task blocks only when it finds 0, and a release with
    // waiters does not raise it.
    UNSIGNED count = 0;
    WaitQ wq;
};

struct EventGroup : KRN_Object {
    UNSIGNED flags = 0;
    WaitQ wq;
};

namespace {

// The NU_AND bit asks for all requested flags, otherwise one is enough. With flags 0x5 and
// requested 0x6 the overlap is 0x4, so the AND form fails and the OR form holds. An empty request
// is met at once under AND and cannot be met under OR.
bool F_Met(UNSIGNED flags, UNSIGNED requested, OPTION op) {
    return (op & NU_AND) ? (flags & requested) == requested : (flags & requested) != 0;
}

void F_Disarm(Timer* tm) {
    // The map node is kept in spare rather than freed, so arming the timer again needs no new
    // allocation. The armed test matters because tm->it is valid only while the node is in the
    // map.
    if (tm->armed) tm->spare = K.timers.extract(tm->it);
    tm->armed = false;
}

void F_Arm(Timer* tm, UNSIGNED ticks) {
    F_Disarm(tm);
    tm->it = ArmTimer(tm, K.mono + ticks);
    tm->armed = true;
}

}  // namespace

std::multimap<std::uint64_t, Timer*>::iterator ArmTimer(Timer* tm, std::uint64_t deadline) {
    if (tm->spare.empty()) return K.timers.emplace(deadline, tm);
    // The key may be changed only while the node is outside the map. The node still holds tm as
    // its value, and moving it back leaves spare empty. Timers with equal deadlines keep the order
    // in which they were armed.
    tm->spare.key() = deadline;
    return K.timers.insert(std::move(tm->spare));
}

}  // namespace krn

using namespace krn;

// ---- Semaphores -----------------------------------------------------------------

STATUS NU_Create_Semaphore(NU_SEMAPHORE* semaphore, const CHAR* name, UNSIGNED initial_count, OPTION suspend_type) {
    Guard g;
    // A control block that already names a live semaphore is refused, since overwriting impl would
    // lose the first record. All checks come before the allocation, so a rejected call leaves
    // nothing behind.
    if (!semaphore || Obj<Semaphore>(semaphore, KIND_SEM)) return NU_INVALID_SEMAPHORE;
    if (!ValidSuspendType(suspend_type)) return NU_INVALID_SUSPEND;
    auto* s = new Semaphore;
    s->count = initial_count;
    s->wq.type = suspend_type;
    Register(s, KIND_SEM, name, semaphore);
    semaphore->impl = s;
    return NU_SUCCESS;
}

STATUS NU_Delete_Semaphore(NU_SEMAPHORE* semaphore) {
    Guard g;
    Semaphore* s = Obj<Semaphore>(semaphore, KIND_SEM);
    if (!s) return NU_INVALID_SEMAPHORE;
    // The waiters must leave the queue before the record that holds it is freed. Preempt comes
    // last, so a task that gets to run there already finds impl cleared.
    WakeAll(s->wq, NU_SEMAPHORE_DELETED);
    Unregister(s);
    semaphore->impl = nullptr;
    delete s;
    Preempt(g);
    return NU_SUCCESS;
}

STATUS NU_Obtain_Semaphore(NU_SEMAPHORE* semaphore, UNSIGNED suspend) {
    Guard g;
    Semaphore* s = Obj<Semaphore>(semaphore, KIND_SEM);
    if (!s) return NU_INVALID_SEMAPHORE;
    // Tested before the count, so a caller that is not a task gets NU_INVALID_SUSPEND for a
    // suspending request even when a unit is free.
    if (suspend != NU_NO_SUSPEND && !CallerTask()) return NU_INVALID_SUSPEND;
    if (s->count > 0) {
        s->count--;
        return NU_SUCCESS;
    }
    if (suspend == NU_NO_SUSPEND) return NU_UNAVAILABLE;
    Request rq;
    return Block(g, &s->wq, NU_SEMAPHORE_SUSPEND, suspend, &rq);
}

STATUS NU_Release_Semaphore(NU_SEMAPHORE* semaphore) {
    Guard g;
    Semaphore* s = Obj<Semaphore>(semaphore, KIND_SEM);
    if (!s) return NU_INVALID_SEMAPHORE;
    if (!s->wq.list.empty()) {
        // As the count stays 0, another task that runs before the woken one cannot take the unit
        // in between.
        Wake(s->wq.list.front(), NU_SUCCESS);  // the count passes straight to the waiter
        Preempt(g);
    } else {
        s->count++;
    }
    return NU_SUCCESS;
}

STATUS NU_Semaphore_Information(NU_SEMAPHORE* semaphore, CHAR* name, UNSIGNED* current_count,
                                OPTION* suspend_type, UNSIGNED* tasks_waiting, NU_TASK** first_task) {
    Guard g;
    Semaphore* s = Obj<Semaphore>(semaphore, KIND_SEM);
    if (!s) return NU_INVALID_SEMAPHORE;
    CopyName(name, s);
    if (current_count) *current_count = s->count;
    if (suspend_type) *suspend_type = s->wq.type;
    if (tasks_waiting) *tasks_waiting = s->wq.list.size();
    if (first_task) *first_task = FirstWaiter(s->wq);
    return NU_SUCCESS;
}

// ---- Event groups ----------------------------------------------------------------

STATUS NU_Create_Event_Group(NU_EVENT_GROUP* group, const CHAR* name) {
    Guard g;
    if (!group || Obj<EventGroup>(group, KIND_EVENT)) return NU_INVALID_GROUP;
    auto* e = new EventGroup;
    Register(e, KIND_EVENT, name, group);
    group->impl = e;
    return NU_SUCCESS;
}

STATUS NU_Delete_Event_Group(NU_EVENT_GROUP* group) {
    Guard g;
    EventGroup* e = Obj<EventGroup>(group, KIND_EVENT);
    if (!e) return NU_INVALID_GROUP;
    WakeAll(e->wq, NU_GROUP_DELETED);
    Unregister(e);
    group->impl = nullptr;
    delete e;
    Preempt(g);
    return NU_SUCCESS;
}

STATUS NU_Set_Events(NU_EVENT_GROUP* group, UNSIGNED events, OPTION operation) {
    Guard g;
    EventGroup* e = Obj<EventGroup>(group, KIND_EVENT);
    if (!e) return NU_INVALID_GROUP;
    if (operation == NU_OR || operation == NU_OR_CONSUME) {
        e->flags |= events;
    } else if (operation == NU_AND || operation == NU_AND_CONSUME) {
        // The AND forms clear flags: 0x7 with events 0x5 leaves 0x5. Both consume variants act
        // here like their plain forms, because consuming is decided by each waiter's own request.
        e->flags &= events;
    } else {
        return NU_INVALID_OPERATION;
    }
    // Every waiter whose condition now holds is served in order; a consuming
    // waiter takes its bits before the next one is looked at.
    bool woke = false;
    // The index moves on only past a waiter that stays. Wake takes the served task out of the
    // list, so the next one slides into position i.
    for (std::size_t i = 0; i < e->wq.list.size();) {
        Task* t = e->wq.list[i];
        if (F_Met(e->flags, t->req->flags, t->req->op)) {
            // Saved before the bits are consumed, so the waiter sees the flags that satisfied it.
            // With flags 0x3, a first waiter consuming 0x3 gets 0x3 and leaves 0, and a second one
            // wanting 0x1 stays queued.
            t->req->actual = e->flags;
            if (t->req->op & NU_OR_CONSUME) e->flags &= ~t->req->flags;
            Wake(t, NU_SUCCESS);
            woke = true;
        } else {
            ++i;
        }
    }
    // Held back until the whole queue has been served, so no task runs against half-processed
    // flags.
    if (woke) Preempt(g);
    return NU_SUCCESS;
}

STATUS NU_Retrieve_Events(NU_EVENT_GROUP* group, UNSIGNED requested_flags, OPTION operation,
                          UNSIGNED* retrieved_flags, UNSIGNED suspend) {
    Guard g;
    EventGroup* e = Obj<EventGroup>(group, KIND_EVENT);
    if (!e) return NU_INVALID_GROUP;
    if (operation > NU_AND_CONSUME) return NU_INVALID_OPERATION;
    if (!retrieved_flags) return NU_INVALID_POINTER;
    if (suspend != NU_NO_SUSPEND && !CallerTask()) return NU_INVALID_SUSPEND;
    if (F_Met(e->flags, requested_flags, operation)) {
        *retrieved_flags = e->flags;
        // The NU_OR_CONSUME bit marks both consuming forms. It clears every requested bit,
        // including those an OR request did not need.
        if (operation & NU_OR_CONSUME) e->flags &= ~requested_flags;
        return NU_SUCCESS;
    }
    if (suspend == NU_NO_SUSPEND) return NU_NOT_PRESENT;
    // The request lives on the blocked task's stack. NU_Set_Events reads flags and op through
    // t->req and writes actual before waking the task, so actual is used only when the wait
    // succeeds.
    Request rq;
    rq.flags = requested_flags;
    rq.op = operation;
    STATUS st = Block(g, &e->wq, NU_EVENT_SUSPEND, suspend, &rq);
    if (st == NU_SUCCESS) *retrieved_flags = rq.actual;
    return st;
}

STATUS NU_Event_Group_Information(NU_EVENT_GROUP* group, CHAR* name, UNSIGNED* event_flags,
                                  UNSIGNED* tasks_waiting, NU_TASK** first_task) {
    Guard g;
    EventGroup* e = Obj<EventGroup>(group, KIND_EVENT);
    if (!e) return NU_INVALID_GROUP;
    CopyName(name, e);
    if (event_flags) *event_flags = e->flags;
    if (tasks_waiting) *tasks_waiting = e->wq.list.size();
    if (first_task) *first_task = FirstWaiter(e->wq);
    return NU_SUCCESS;
}

// ---- Timers ------------------------------------------------------------------------

STATUS NU_Create_Timer(NU_TIMER* timer, const CHAR* name, NU_TIMER_ROUTINE expiration_routine, UNSIGNED id,
                       UNSIGNED initial_time, UNSIGNED reschedule_time, OPTION enable) {
    Guard g;
    if (!timer || Obj<Timer>(timer, KIND_TIMER)) return NU_INVALID_TIMER;
    if (!expiration_routine) return NU_INVALID_FUNCTION;
    // The first delay must be at least one tick, whereas a reschedule_time of 0 is valid and makes
    // a one-shot timer. Created at tick 100 with 10 and 5, a timer is due at 110 and, if served on
    // time, again at 115.
    if (initial_time == 0) return NU_INVALID_OPERATION;
    if (enable != NU_ENABLE_TIMER && enable != NU_DISABLE_TIMER) return NU_INVALID_ENABLE;
    auto* tm = new Timer;
    tm->routine = expiration_routine;
    tm->id = id;
    tm->initial = initial_time;
    tm->resched = reschedule_time;
    Register(tm, KIND_TIMER, name, timer);
    timer->impl = tm;
    if (enable == NU_ENABLE_TIMER) {
        tm->enabled = true;
        F_Arm(tm, initial_time);
    }
    return NU_SUCCESS;
}

STATUS NU_Delete_Timer(NU_TIMER* timer) {
    Guard g;
    Timer* tm = Obj<Timer>(timer, KIND_TIMER);
    if (!tm) return NU_INVALID_TIMER;
    // An active timer has to be disabled first. A one-shot timer that has expired was already
    // disabled by F_TimerHisr and can be deleted directly.
    if (tm->enabled) return NU_NOT_DISABLED;
    F_Disarm(tm);
    Unregister(tm);
    timer->impl = nullptr;
    delete tm;
    return NU_SUCCESS;
}

STATUS NU_Reset_Timer(NU_TIMER* timer, NU_TIMER_ROUTINE expiration_routine, UNSIGNED initial_time,
                      UNSIGNED reschedule_time, OPTION enable) {
    Guard g;
    Timer* tm = Obj<Timer>(timer, KIND_TIMER);
    if (!tm) return NU_INVALID_TIMER;
    if (!expiration_routine) return NU_INVALID_FUNCTION;
    if (initial_time == 0) return NU_INVALID_OPERATION;
    if (enable != NU_ENABLE_TIMER && enable != NU_DISABLE_TIMER) return NU_INVALID_ENABLE;
    // Checked before any field is written, so a refused reset leaves the running timer as it was.
    if (tm->enabled) return NU_NOT_DISABLED;
    tm->routine = expiration_routine;
    tm->initial = initial_time;
    tm->resched = reschedule_time;
    tm->expirations = 0;
    F_Disarm(tm);
    if (enable == NU_ENABLE_TIMER) {
        tm->enabled = true;
        F_Arm(tm, initial_time);
    }
    return NU_SUCCESS;
}

STATUS NU_Control_Timer(NU_TIMER* timer, OPTION enable) {
    Guard g;
    Timer* tm = Obj<Timer>(timer, KIND_TIMER);
    if (!tm) return NU_INVALID_TIMER;
    if (enable == NU_ENABLE_TIMER) {
        // Enabling an active timer does not move its deadline. Enabling a disabled one starts the
        // full initial time again, not what was left of it, and keeps the expiration count.
        if (!tm->enabled) {
            tm->enabled = true;
            F_Arm(tm, tm->initial);
        }
    } else if (enable == NU_DISABLE_TIMER) {
        tm->enabled = false;
        F_Disarm(tm);
    } else {
        return NU_INVALID_ENABLE;
    }
    return NU_SUCCESS;
}

STATUS NU_Timer_Information(NU_TIMER* timer, CHAR* name, OPTION* enable, UNSIGNED* expirations, UNSIGNED* id,
                            UNSIGNED* initial_time, UNSIGNED* reschedule_time) {
    Guard g;
    Timer* tm = Obj<Timer>(timer, KIND_TIMER);
    if (!tm) return NU_INVALID_TIMER;
    CopyName(name, tm);
    if (enable) *enable = tm->enabled ? NU_ENABLE_TIMER : NU_DISABLE_TIMER;
    if (expirations) *expirations = tm->expirations;
    if (id) *id = tm->id;
    if (initial_time) *initial_time = tm->initial;
    if (reschedule_time) *reschedule_time = tm->resched;
    return NU_SUCCESS;
}
