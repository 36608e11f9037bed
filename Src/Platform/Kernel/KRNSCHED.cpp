// The baton, the ready lists, wait queues, interrupts and the clock.
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/Kernel/KRNPRIV.h"

namespace krn {

Kernel& K = *new Kernel;
thread_local Thread* tl_self = nullptr;
thread_local int tl_hostDepth = 0;

namespace {

// Past this many ticks of virtual time inside one driven section the test is
// taken to be stuck (a periodic timer keeps the clock running for ever).
constexpr std::uint64_t kDriveTickLimit = 10000000u;
// A driven section where nothing can ever happen again is reported after this
// long: host threads may still raise an interrupt in the meantime.
constexpr auto kDeadlockGrace = std::chrono::seconds(2);

void F_ReportDeadlock(const char* why) {
    std::fprintf(stderr, "\nKRN: deadlock in a driven test section: %s (clock %llu)\n", why,
                 static_cast<unsigned long long>(K.mono));
    for (KRN_Object* o : K.lists[KIND_TASK]) {
        auto* t = static_cast<Task*>(o);
        std::fprintf(stderr, "KRN:   task %-8s priority %3u status %d\n", t->name, t->prio, t->status);
    }
    std::fflush(stderr);
    std::abort();
}

Thread* F_Pick() {
    for (auto& l : K.hisrs)
        if (!l.empty()) return l.front()->th;
    if (K.cur && K.cur->inReady && !K.cur->preemptible && K.cur != K.yielder) return K.cur->th;
    for (int w = 0; w < 4; ++w) {
        if (K.readyMap[w]) {
            int p = w * 64 + __builtin_ctzll(K.readyMap[w]);
            return K.ready[p].front()->th;
        }
    }
    return nullptr;
}

void F_ServePending(std::unique_lock<std::mutex>& lk) {
    while (K.started && !K.pending.empty() && K.lisrDepth.load() == 0) {
        auto [vector, data] = K.pending.front();
        K.pending.pop_front();
        NU_LISR f = K.lisr[vector];
        if (!f) continue;
        K.lisrDepth++;
        UNSIGNED saved = K.lisrData;
        K.lisrData = data;
        lk.unlock();
        f(vector);
        lk.lock();
        K.lisrData = saved;
        K.lisrDepth--;
    }
}

// Moves the clock to `to`, waking the waits that ran out and calling for the
// timer HISR when an application timer is due.
void F_AdvanceTo(std::uint64_t to) {
    if (to > K.mono) K.mono = to;
    while (!K.timed.empty() && K.timed.begin()->first <= K.mono) {
        Task* t = K.timed.begin()->second;
        Wake(t, t->status == NU_SLEEP_SUSPEND ? NU_SUCCESS : NU_TIMEOUT);
    }
    if (!K.timers.empty() && K.timers.begin()->first <= K.mono && K.timerHisr) ActivateHisr(K.timerHisr);
}

bool F_CanJump() {
    return K.mode == KRN_CLOCK_VIRTUAL && K.started && K.driving > 0 && K.hostInFlight == 0 && K.pending.empty();
}

std::int64_t F_NowNs(clockid_t c) {
    struct timespec ts;
    clock_gettime(c, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The runner thread's wait: one epoll set holding the wake-up eventfd
// (edge-triggered, so it is never read back) and every watched descriptor
// (one shot each). Readiness becomes a pending interrupt raised by the runner
// itself, so a ready socket costs no wake-up of another thread.
constexpr std::uint64_t kWakeMark = UINT64_MAX;
constexpr std::int64_t kBusyIoLookNs = 2000000;
constexpr int kIoBatch = 16;

void F_IoInit() {
    static const bool made = [] {
        K.ioSet = epoll_create1(EPOLL_CLOEXEC);
        K.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epoll_event e = {};
        e.events = EPOLLIN | EPOLLET;
        e.data.u64 = kWakeMark;
        if (K.ioSet < 0 || K.wakeFd < 0 || epoll_ctl(K.ioSet, EPOLL_CTL_ADD, K.wakeFd, &e) != 0) {
            std::fprintf(stderr, "KRN: cannot set up the runner's wait (errno %d)\n", errno);
            std::abort();
        }
        return true;
    }();
    (void)made;
}

// Mutex held: turns readiness reports into pending interrupts; true when any came.
bool F_IoQueue(const epoll_event* events, int count) {
    bool queued = false;
    for (int i = 0; i < count; ++i) {
        const std::uint64_t mark = events[i].data.u64;
        if (mark == kWakeMark) continue;
        const UNSIGNED data = static_cast<UNSIGNED>(mark & 0xFFFFFFFFu) | static_cast<UNSIGNED>(events[i].events) << 32;
        K.pending.emplace_back(static_cast<INT>(mark >> 32), data);
        K.raiseCount++;
        queued = true;
    }
    return queued;
}

// Mutex held: collects readiness without waiting; true when any came.
bool F_IoPoll() {
    if (!K.ioWatching.load(std::memory_order_relaxed)) return false;
    epoll_event events[kIoBatch];
    const int n = epoll_wait(K.ioSet, events, kIoBatch, 0);
    return n > 0 && F_IoQueue(events, n);
}

// Real time: the tick is raised on vector 245 like any interrupt, at the first
// scheduling point after it fell due, or by the runner thread waking for it
// when nothing runs; no thread of its own wakes the process. After a stall
// longer than a second the ticks restart from now instead of catching up.
void F_TickCheck(clockid_t c, bool busy) {
    const std::int64_t now = F_NowNs(c);
    // A runner kept busy by tasks never reaches its wait: it looks for ready
    // descriptors at their kernel calls, at most every kBusyIoLookNs.
    if (busy && now >= K.nextIoLookNs) {
        K.nextIoLookNs = now + kBusyIoLookNs;
        F_IoPoll();
    }
    if (now < K.nextTickNs) return;
    constexpr std::int64_t kPeriod = KRN_TICK_MS * 1000000LL;
    if (now - K.nextTickNs > 1000000000LL) K.nextTickNs = now;
    while (K.nextTickNs <= now) {
        K.pending.emplace_back(KRN_VECTOR_TICK, 0);
        K.raiseCount++;
        K.nextTickNs += kPeriod;
    }
}

// Virtual time: nothing can run, so the next deadline is the next event.
bool F_Jump() {
    std::uint64_t next = UINT64_MAX;
    if (!K.timed.empty()) next = K.timed.begin()->first;
    if (!K.timers.empty() && K.timers.begin()->first < next) next = K.timers.begin()->first;
    if (next == UINT64_MAX) return false;
    if (next > K.driveStart + kDriveTickLimit) F_ReportDeadlock("10,000,000 ticks passed without the test finishing");
    F_AdvanceTo(next);
    return true;
}

void F_GiveBaton(Thread* next) {
    K.runner = next;
    K.yielder = nullptr;
    if (!next) {
        K.idleSince = std::chrono::steady_clock::now();
        K.idleCv.notify_all();
        return;
    }
    if (next->isTask) {
        auto* t = static_cast<Task*>(next->owner);
        if (K.cur != t) t->scheduled++;
        K.cur = t;
    }
}

// Something for the runner thread to do: an interrupt to serve, a context to
// run, or (virtual clock, driven section) a deadline to jump to.
bool F_HasWork() {
    if (!K.started) return false;
    if (!K.pending.empty() && K.lisrDepth.load() == 0) return true;
    if (F_Pick()) return true;
    return F_CanJump() && (!K.timed.empty() || !K.timers.empty());
}

// A context that is not chosen switches to the one that is (the mutex stays
// held across), or to the runner thread's loop when no context runs. A dead
// context never comes back.
void F_WaitBaton(Thread* me) {
    while (K.runner != me) {
        Thread* to = K.runner && K.runner->context ? K.runner : &K.sched;
        FiberSwitch(me, to);
    }
}

void F_TaskFinish(std::unique_lock<std::mutex>& lk, Task* t) {
    RemoveReady(t);
    t->status = NU_FINISHED;
    t->th->dead = true;
    if (t->th->driver) K.driving--;
    Dispatch(lk, t->th);  // parked for good
}

// Every context starts here, on its own stack, with the mutex held and the baton.
void F_ContextMain(void* arg) {
    FiberEntered();
    auto* th = static_cast<Thread*>(arg);
    std::unique_lock<std::mutex> lk(K.m, std::adopt_lock);
    if (th->isTask) {
        auto* t = static_cast<Task*>(th->owner);
        NU_TASK_ENTRY entry = t->entry;
        UNSIGNED argc = t->argc;
        VOID* argv = t->argv;
        lk.unlock();
        entry(argc, argv);
        lk.lock();
        F_TaskFinish(lk, t);
        std::abort();  // a finished context is never resumed
    }
    auto* h = static_cast<Hisr*>(th->owner);
    for (;;) {
        h->scheduled++;
        NU_HISR_ENTRY entry = h->entry;
        lk.unlock();
        entry();
        lk.lock();
        if (h->count > 0) h->count--;
        if (h->count == 0 && h->queued) {
            auto& l = K.hisrs[h->prio];
            for (auto it = l.begin(); it != l.end(); ++it)
                if (*it == h) {
                    l.erase(it);
                    break;
                }
            h->queued = false;
        }
        Dispatch(lk, th);
    }
}

// The runner thread: runs the chosen context, decides when a host thread has
// handed over, and sleeps in its epoll set when there is nothing to do.
void* F_RunnerMain(void*) {
    tl_hostDepth = 1;  // its loop acts for the host: kernel calls from LISRs never wait for the baton
    FiberAdoptRunner(K.sched.fib);
    std::unique_lock<std::mutex> lk(K.m);
    K.onCpu = &K.sched;
    std::uint64_t seenRaises = K.raiseCount;
    for (;;) {
        Thread* r = K.runner;
        if (r && r->context) {
            FiberSwitch(&K.sched, r);
            continue;
        }
        if (r == &K.sched || (r == nullptr && F_HasWork())) {
            K.runner = &K.sched;
            Dispatch(lk, nullptr);
            continue;
        }
        // Idle, or a host thread holds the baton for a kernel call.
        if (K.realTicks) {
            const std::size_t before = K.pending.size();
            F_TickCheck(CLOCK_MONOTONIC, false);
            if (K.pending.size() != before) continue;
        }
        const bool watch = r == nullptr && K.mode == KRN_CLOCK_VIRTUAL && K.driving > 0;
        const int seq = K.wakeSeq.load(std::memory_order_relaxed);
        int timeoutMs = -1;
        if (K.realTicks) {
            const std::int64_t left = K.nextTickNs - F_NowNs(CLOCK_MONOTONIC);
            timeoutMs = left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
        } else if (watch) {
            timeoutMs = 100;
        }
        K.runnerSleeping = true;
        lk.unlock();
        epoll_event events[kIoBatch];
        const int n = epoll_wait(K.ioSet, events, kIoBatch, timeoutMs);
        lk.lock();
        K.runnerSleeping = false;
        if (n > 0) F_IoQueue(events, n);
        if (!watch || K.wakeSeq.load(std::memory_order_relaxed) != seq) continue;
        if (K.runner != nullptr || K.mode != KRN_CLOCK_VIRTUAL || K.driving == 0 || K.hostInFlight > 0 ||
            !K.pending.empty() || K.raiseCount != seenRaises || F_HasWork()) {
            seenRaises = K.raiseCount;
            continue;
        }
        if (std::chrono::steady_clock::now() - K.idleSince > kDeadlockGrace)
            F_ReportDeadlock("every task waits for ever and nothing is pending");
    }
    return nullptr;
}

void F_StartRunner() {
    F_IoInit();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1024 * 1024);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t id;
    if (pthread_create(&id, &attr, F_RunnerMain, nullptr) != 0) {
        std::fprintf(stderr, "KRN: cannot start the runner thread\n");
        std::abort();
    }
    pthread_attr_destroy(&attr);
    K.runnerStarted = true;
}

}  // namespace

// ---- Baton ------------------------------------------------------------------

// Runs on the runner thread only. Hands the baton to whoever should run; `me`
// (nullptr: the scheduler's loop, which carries on by itself) resumes when it
// is chosen again.
void Dispatch(std::unique_lock<std::mutex>& lk, Thread* me) {
    for (;;) {
        F_ServePending(lk);
        Thread* next = F_Pick();
        while (!next) {
            if (!K.pending.empty() && K.lisrDepth.load() == 0 && K.started) {
                F_ServePending(lk);
            } else if (!F_CanJump()) {
                break;
            } else if (!F_IoPoll() && !F_Jump()) {
                // Ready descriptors are served before time moves on.
                break;
            }
            next = F_Pick();
        }
        if (me && next == me) return;
        F_GiveBaton(next);
        if (!me) return;
        F_WaitBaton(me);
        if (!me->dead) return;
    }
}

void WakeRunner() {
    K.wakeSeq.fetch_add(1, std::memory_order_relaxed);
    if (K.runnerSleeping) {
        const std::uint64_t one = 1;
        (void)!write(K.wakeFd, &one, sizeof one);
    }
}

void HostRelease() {
    if (F_HasWork()) {
        K.runner = &K.sched;
        WakeRunner();
    } else {
        F_GiveBaton(nullptr);
    }
}

Guard::Guard() : lk(K.m) {
    if (tl_self) {
        if (K.realTicks) F_TickCheck(CLOCK_MONOTONIC_COARSE, true);
        if (!K.pending.empty() && K.lisrDepth.load() == 0 && K.runner == tl_self) {
            F_ServePending(lk);
            Preempt(*this);
        }
    } else if (tl_hostDepth == 0 && K.booted) {
        // Before a boot no context runs and the caller acts alone.
        while (K.runner != nullptr || !K.started) K.idleCv.wait(lk);
        K.runner = &K.host;
        tl_hostDepth++;
        acquired_ = true;
    }
}

Guard::~Guard() {
    if (acquired_) {
        tl_hostDepth--;
        HostRelease();
    }
}

Task* CallerTask() {
    if (K.lisrDepth.load() > 0 || !tl_self || !tl_self->isTask || K.runner != tl_self) return nullptr;
    return static_cast<Task*>(tl_self->owner);
}

void Preempt(Guard& g) {
    if (K.lisrDepth.load() > 0 || !tl_self || !tl_self->isTask || K.runner != tl_self) return;
    if (F_Pick() != tl_self || !K.pending.empty()) Dispatch(g.lk, tl_self);
}

void MakeReady(Task* t) {
    t->status = NU_READY;
    if (t->inReady) return;
    K.ready[t->prio].push_back(t);
    K.readyMap[t->prio / 64] |= 1ull << (t->prio % 64);
    t->inReady = true;
}

void RemoveReady(Task* t) {
    if (!t->inReady) return;
    auto& l = K.ready[t->prio];
    if (l.front() == t) {  // the usual case: the running task leaves
        l.pop_front();
        if (l.empty()) K.readyMap[t->prio / 64] &= ~(1ull << (t->prio % 64));
        t->inReady = false;
        return;
    }
    for (auto it = l.begin(); it != l.end(); ++it)
        if (*it == t) {
            l.erase(it);
            break;
        }
    if (l.empty()) K.readyMap[t->prio / 64] &= ~(1ull << (t->prio % 64));
    t->inReady = false;
}

void WqInsert(WaitQ& wq, Task* t) {
    if (wq.type == NU_PRIORITY) {
        auto it = wq.list.begin();
        while (it != wq.list.end() && (*it)->prio <= t->prio) ++it;
        wq.list.insert(it, t);
    } else {
        wq.list.push_back(t);
    }
    t->wq = &wq;
}

STATUS Block(Guard& g, WaitQ* wq, int status, UNSIGNED suspend, Request* req) {
    Task* t = CallerTask();
    if (!t) return NU_INVALID_SUSPEND;
    RemoveReady(t);
    t->status = status;
    t->req = req;
    t->waitStatus = NU_SUCCESS;
    if (wq) WqInsert(*wq, t);
    if (!Forever(suspend)) {
        // A task that sleeps every tick re-uses its last deadline's node.
        if (t->spareDeadline.empty()) {
            t->tit = K.timed.emplace(K.mono + suspend, t);
        } else {
            t->spareDeadline.key() = K.mono + suspend;
            t->tit = K.timed.insert(std::move(t->spareDeadline));
        }
        t->timed = true;
    }
    Dispatch(g.lk, t->th);
    t->req = nullptr;
    return t->waitStatus;
}

void UnlinkWait(Task* t) {
    if (t->wq) {
        auto& l = t->wq->list;
        for (auto it = l.begin(); it != l.end(); ++it)
            if (*it == t) {
                l.erase(it);
                break;
            }
        t->wq = nullptr;
    }
    if (t->timed) {
        t->spareDeadline = K.timed.extract(t->tit);
        t->timed = false;
    }
}

void Wake(Task* t, STATUS st) {
    UnlinkWait(t);
    t->waitStatus = st;
    if (t->suspendPending) {
        t->suspendPending = false;
        t->status = NU_PURE_SUSPEND;
    } else {
        MakeReady(t);
    }
}

void WakeAll(WaitQ& wq, STATUS st) {
    while (!wq.list.empty()) Wake(wq.list.front(), st);
}

void ActivateHisr(Hisr* h) {
    h->count++;
    if (!h->queued) {
        K.hisrs[h->prio].push_back(h);
        h->queued = true;
    }
}

void Register(KRN_Object* o, int kind, const CHAR* name, void* cb, bool hidden) {
    o->magic = MAGIC;
    o->kind = kind;
    std::memset(o->name, 0, sizeof o->name);
    if (name) std::strncpy(o->name, name, NU_MAX_NAME);
    o->cb = cb;
    o->hidden = hidden;
    K.live.insert(o);
    K.lists[kind].push_back(o);
}

void Unregister(KRN_Object* o) {
    K.live.erase(o);
    auto& l = K.lists[o->kind];
    for (auto it = l.begin(); it != l.end(); ++it)
        if (*it == o) {
            l.erase(it);
            break;
        }
    o->magic = 0;
}

bool ValidSuspendType(OPTION t) { return t == NU_FIFO || t == NU_PRIORITY; }

void CopyName(CHAR* dst, const KRN_Object* o) {
    if (!dst) return;
    std::memcpy(dst, o->name, NU_MAX_NAME);
    dst[NU_MAX_NAME] = 0;
}

NU_TASK* FirstWaiter(const WaitQ& wq) {
    return wq.list.empty() ? nullptr : static_cast<NU_TASK*>(wq.list.front()->cb);
}

// ---- Threads for tasks and HISRs ---------------------------------------------

Thread* NewThread(KRN_Object* owner, bool isTask, std::size_t stackBytes) {
    auto* th = new Thread;
    th->owner = owner;
    th->isTask = isTask;
    th->context = true;
    if (!FiberCreate(th->fib, stackBytes, F_ContextMain, th)) {
        std::fprintf(stderr, "KRN: cannot map a stack for \"%s\"\n", owner->name);
        std::abort();
    }
    return th;
}

UNSIGNED StackMinimum(Thread* th, UNSIGNED given) {
    if (!th || !th->fib.size) return given;
    const std::size_t used = FiberUsed(th->fib);
    const std::size_t left = th->fib.size - used;
    return static_cast<UNSIGNED>(static_cast<unsigned long long>(given) * left / th->fib.size);
}

void TickLocked() { F_AdvanceTo(K.mono + 1); }

}  // namespace krn

using namespace krn;

// ---- Interrupts -------------------------------------------------------------

VOID KRN_InterruptRaise(INT vector, UNSIGNED data) {
    if (vector < 0 || vector >= KRN_VECTOR_COUNT) return;
    std::unique_lock<std::mutex> lk(K.m);
    K.pending.emplace_back(vector, data);
    K.raiseCount++;
    if (tl_self && K.runner == tl_self) {
        // The runner raised it: its own call is the scheduling point.
        if (K.lisrDepth.load() == 0) {
            F_ServePending(lk);
            if (tl_self->isTask && F_Pick() != tl_self) Dispatch(lk, tl_self);
        }
        return;
    }
    // A host thread (or the runner's own loop, inside a LISR): the runner
    // thread serves it, woken if it sleeps.
    if (K.runner == nullptr && K.started) {
        K.runner = &K.sched;
        WakeRunner();
    }
}

UNSIGNED KRN_InterruptData(VOID) { return K.lisrData; }

bool KRN_IoWatch(int fd, std::uint32_t events, INT vector, std::uint32_t tag) {
    if (fd < 0 || vector < 0 || vector >= KRN_VECTOR_COUNT) {
        errno = EINVAL;
        return false;
    }
    F_IoInit();
    K.ioWatching.store(true, std::memory_order_relaxed);
    epoll_event e = {};
    e.events = events | EPOLLONESHOT;
    e.data.u64 = static_cast<std::uint64_t>(vector) << 32 | tag;
    if (epoll_ctl(K.ioSet, EPOLL_CTL_MOD, fd, &e) == 0) return true;
    return errno == ENOENT && epoll_ctl(K.ioSet, EPOLL_CTL_ADD, fd, &e) == 0;
}
int KRN_InLisr(VOID) { return K.lisrDepth.load() > 0 ? 1 : 0; }

STATUS NU_Register_LISR(INT vector, NU_LISR new_lisr, NU_LISR* old_lisr) {
    if (vector < 0 || vector >= KRN_VECTOR_COUNT) return NU_INVALID_VECTOR;
    Guard g;
    NU_LISR old = K.lisr[vector];
    if (!new_lisr && !old) return NU_NOT_REGISTERED;
    if (old_lisr) *old_lisr = old;
    K.lisr[vector] = new_lisr;
    return NU_SUCCESS;
}

INT NU_Control_Interrupts(INT new_level) {
    static std::atomic<int> level{NU_ENABLE_INTERRUPTS};
    return level.exchange(new_level);
}
INT NU_Local_Control_Interrupts(INT new_level) { return NU_Control_Interrupts(new_level); }

// ---- Clock ------------------------------------------------------------------

UNSIGNED NU_Retrieve_Clock(VOID) {
    Guard g;
    return static_cast<UNSIGNED>(K.mono) + K.clockOffset;
}

VOID NU_Set_Clock(UNSIGNED new_value) {
    Guard g;
    K.clockOffset = new_value - static_cast<UNSIGNED>(K.mono);
}

const CHAR* NU_Release_Information(VOID) { return "Tarn RTOS kernel layer 1.0"; }

// ---- Test driving -------------------------------------------------------------

VOID KRN_HostInputInFlight(int delta) {
    std::unique_lock<std::mutex> lk(K.m);
    K.hostInFlight += delta;
    if (K.hostInFlight < 0) K.hostInFlight = 0;
    if (K.hostInFlight == 0 && K.runner == nullptr && K.started && F_HasWork()) {
        K.runner = &K.sched;
        WakeRunner();
    }
}

namespace krn {
Task* NewTaskRecord();
}

namespace {
struct Driven {
    const std::function<void()>* body;
    bool done = false;
};
void F_DrivenEntry(UNSIGNED, VOID* argv) {
    auto* d = static_cast<Driven*>(argv);
    (*d->body)();
    std::lock_guard<std::mutex> lk(K.m);
    d->done = true;
}
// Test bodies get a stack like a host thread's main stack (committed only as used).
constexpr std::size_t kDrivenStack = 8u << 20;
}  // namespace

VOID KRN_RunAsTask(const std::function<void()>& body, OPTION priority) {
    if (tl_self) {  // already a task (or a HISR): just run it
        body();
        return;
    }
    std::unique_lock<std::mutex> lk(K.m);
    if (!K.booted) {
        std::fprintf(stderr, "KRN: KRN_RunAsTask before KRN_Boot\n");
        std::abort();
    }
    // The body runs as a task on the runner thread; this thread waits for it.
    while (K.runner != nullptr || !K.started) K.idleCv.wait(lk);
    K.runner = &K.host;
    Driven d{&body};
    Task* t = NewTaskRecord();
    static NU_TASK s_cb[64];
    static unsigned s_next = 0;
    NU_TASK* cb = &s_cb[s_next++ % 64];
    Register(t, KIND_TASK, "TEST", cb, true);
    cb->impl = t;
    t->prio = priority;
    t->entry = F_DrivenEntry;
    t->argv = &d;
    // The stack of the last body is taken again: no mapping per call.
    static Thread* s_spare = nullptr;
    if (s_spare) {
        t->th = s_spare;
        s_spare = nullptr;
        t->th->owner = t;
        t->th->dead = false;
        t->th->fib.deepest = t->th->fib.size;
        FiberRestart(t->th->fib, F_ContextMain, t->th);
    } else {
        t->th = NewThread(t, true, kDrivenStack);
    }
    t->th->driver = true;
    if (K.driving++ == 0) K.driveStart = K.mono;
    MakeReady(t);
    HostRelease();
    // Hand the test a quiet system: whatever the body set going settles first.
    while (!d.done || K.runner != nullptr) K.idleCv.wait(lk);
    Unregister(t);
    cb->impl = nullptr;
    if (K.cur == t) K.cur = nullptr;
    // Switched out for good: its stack serves the next body.
    s_spare = t->th;
}

VOID KRN_ClockStep(UNSIGNED ticks) {
    KRN_RunAsTask([ticks] { NU_Sleep(ticks); }, 255);
}

bool KRN_RunUntil(const std::function<bool()>& pred, UNSIGNED max_ticks) {
    bool held = false;
    KRN_RunAsTask(
        [&] {
            UNSIGNED start = NU_Retrieve_Clock();
            for (;;) {
                if (pred()) {
                    held = true;
                    return;
                }
                if (NU_Retrieve_Clock() - start >= max_ticks) return;
                NU_Sleep(1);
            }
        },
        255);
    return held;
}

// ---- Boot -------------------------------------------------------------------

namespace krn {
void CreateTimerHisr();
void TickLisr(INT vector);
}  // namespace krn

VOID KRN_Boot(int argc, char** argv, KRN_AppInit app_init, KRN_ClockMode mode) {
    {
        std::unique_lock<std::mutex> lk(K.m);
        if (K.booted) {
            std::fprintf(stderr, "KRN: KRN_Boot called twice\n");
            std::abort();
        }
        K.booted = true;
        K.mode = mode;
        K.argc = argc;
        K.argv = argv;
        K.firstFree = std::aligned_alloc(64, KRN_FIRST_FREE_SIZE);
        if (!K.firstFree) {
            std::fprintf(stderr, "KRN: cannot allocate the first free memory\n");
            std::abort();
        }
        K.runner = &K.host;
        F_StartRunner();
    }
    tl_hostDepth++;
    CreateTimerHisr();
    NU_Register_LISR(KRN_VECTOR_TICK, TickLisr, nullptr);
    if (app_init) app_init(K.firstFree);
    {
        std::unique_lock<std::mutex> lk(K.m);
        K.started = true;
        tl_hostDepth--;
        HostRelease();
        if (mode == KRN_CLOCK_VIRTUAL) {
            while (K.runner != nullptr) K.idleCv.wait(lk);
        }
    }
    if (mode == KRN_CLOCK_REAL) {
        std::unique_lock<std::mutex> lk(K.m);
        K.nextTickNs = F_NowNs(CLOCK_MONOTONIC) + KRN_TICK_MS * 1000000LL;
        K.realTicks = true;
        WakeRunner();
    }
}

VOID* KRN_FirstFreeMemory(VOID) { return K.firstFree; }
int KRN_Argc(VOID) { return K.argc; }
char** KRN_Argv(VOID) { return K.argv; }
KRN_ClockMode KRN_ClockModeGet(VOID) { return K.mode; }

int KRN_SchedulingStarted(VOID) {
    std::unique_lock<std::mutex> lk(K.m);
    return K.started ? 1 : 0;
}
