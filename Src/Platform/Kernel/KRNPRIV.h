// Kernel internals shared by the kernel's own files: object records, the
// scheduler state and the baton.
//
// One mutex (K.m) guards everything below. Every task and HISR is a context
// on the one runner thread; whoever holds the baton (K.runner) is the only one
// running firmware code. A kernel call takes the mutex; a context that gives
// the baton away switches to the next one with the mutex still held, and the
// resumed context carries on inside its own kernel call.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Platform/Kernel/KRNPORT.h"

namespace krn {

enum Kind { KIND_TASK = 1, KIND_HISR, KIND_QUEUE, KIND_PIPE, KIND_SEM, KIND_EVENT, KIND_TIMER, KIND_PPOOL, KIND_MPOOL,
            KIND_COUNT };

struct Task;
struct Hisr;
struct Timer;

// A stackful context: its stack (at least the size it was created with)
// above a guard region, and the stack pointer saved when it was switched out.
struct Fiber {
    void* sp = nullptr;
    char* map = nullptr;  // guard region + stack
    std::size_t mapSize = 0;
    char* lo = nullptr;   // lowest usable byte of the stack
    std::size_t size = 0;
    std::size_t deepest = 0;  // offset from lo of the lowest byte found written
};

// A task or HISR context, or one of the two stand-ins: K.host (a host thread
// in a kernel call while nothing runs) and K.sched (the runner thread's own
// loop, which serves interrupts and moves the clock when no context runs).
struct Thread {
    Fiber fib;
    KRN_Object* owner = nullptr;
    bool isTask = false;
    bool dead = false;    // parked for good (terminated, deleted, reset)
    bool driver = false;  // the body of a KRN_RunAsTask
    bool context = false; // a task or HISR with a fiber of its own
};

// What a waiting task asked for; lives on the waiter's stack.
struct Request {
    void* buf = nullptr;  // message buffer (send: source, receive: destination)
    UNSIGNED size = 0;
    UNSIGNED actual = 0;
    bool send = false;
    bool front = false;
    UNSIGNED flags = 0;   // events asked for / events answered
    OPTION op = 0;
    VOID** ptr = nullptr;  // pool allocations
};

struct WaitQ {
    OPTION type = NU_FIFO;
    std::deque<Task*> list;
};

}  // namespace krn

struct KRN_Object {
    std::uint32_t magic = 0;
    int kind = 0;
    char name[NU_MAX_NAME + 1] = {};
    void* cb = nullptr;   // the caller's control block
    bool hidden = false;  // the kernel's own objects stay out of the lists
    virtual ~KRN_Object() = default;
};

namespace krn {

constexpr std::uint32_t MAGIC = 0x54524E4Bu;
using Deadlines = std::multimap<std::uint64_t, Task*>;

struct Task : KRN_Object {
    NU_TASK_ENTRY entry = nullptr;
    UNSIGNED argc = 0;
    VOID* argv = nullptr;
    VOID* stack = nullptr;
    UNSIGNED stackSize = 0;
    OPTION prio = 0;
    bool preemptible = true;
    UNSIGNED slice = 0;
    int status = NU_PURE_SUSPEND;
    UNSIGNED scheduled = 0;
    bool inReady = false;
    bool suspendPending = false;  // NU_Suspend_Task while waiting on an object
    Thread* th = nullptr;
    // Waiting.
    WaitQ* wq = nullptr;
    bool timed = false;
    Deadlines::iterator tit;
    Deadlines::node_type spareDeadline;  // kept between waits: a timed wait allocates nothing
    STATUS waitStatus = NU_SUCCESS;
    Request* req = nullptr;
};

struct Hisr : KRN_Object {
    NU_HISR_ENTRY entry = nullptr;
    OPTION prio = 0;
    VOID* stack = nullptr;
    UNSIGNED stackSize = 0;
    UNSIGNED count = 0;  // activations not yet served
    UNSIGNED scheduled = 0;
    bool queued = false;
    Thread* th = nullptr;
};

struct Timer : KRN_Object {
    NU_TIMER_ROUTINE routine = nullptr;
    UNSIGNED id = 0;
    UNSIGNED initial = 0;
    UNSIGNED resched = 0;
    bool enabled = false;
    UNSIGNED expirations = 0;
    bool armed = false;
    std::multimap<std::uint64_t, Timer*>::iterator it;
    std::multimap<std::uint64_t, Timer*>::node_type spare;  // kept while disarmed: re-arming allocates nothing
};

struct Kernel {
    std::mutex m;
    std::condition_variable idleCv;  // runner became nullptr
    Thread* runner = nullptr;  // nullptr: nothing to do, the runner thread sleeps
    Thread host;  // stands for a host thread (start-up, foreign caller) holding the baton
    Thread sched;  // the runner thread's loop: serves interrupts, moves the clock, picks
    Thread* onCpu = nullptr;  // the context the runner thread executes (read by the fault handler)
    std::atomic<int> wakeSeq{0};  // counts wake-ups of the runner thread
    bool runnerSleeping = false;
    int ioSet = -1;   // epoll set the runner thread waits on: the wake-up and the watched descriptors
    int wakeFd = -1;  // eventfd in that set: host threads wake the runner through it
    std::atomic<bool> ioWatching{false};  // a descriptor was ever watched
    bool runnerStarted = false;
    bool realTicks = false;          // real-time clock running: the tick falls due every 50 ms
    std::int64_t nextTickNs = 0;     // CLOCK_MONOTONIC time of the next tick
    std::int64_t nextIoLookNs = 0;   // a busy runner looks for ready descriptors again from then
    bool booted = false;
    bool started = false;
    KRN_ClockMode mode = KRN_CLOCK_VIRTUAL;

    std::deque<Task*> ready[256];
    std::uint64_t readyMap[4] = {};
    std::deque<Hisr*> hisrs[3];
    Task* cur = nullptr;  // last task that held the baton
    Task* yielder = nullptr;  // relinquishing: its no-pre-emption does not keep it running

    std::deque<std::pair<INT, UNSIGNED>> pending;
    std::uint64_t raiseCount = 0;
    NU_LISR lisr[KRN_VECTOR_COUNT] = {};
    std::atomic<int> lisrDepth{0};
    UNSIGNED lisrData = 0;

    std::uint64_t mono = 0;  // ticks since boot; deadlines count on it
    UNSIGNED clockOffset = 0;  // NU_Set_Clock moves only the visible clock
    Deadlines timed;
    std::multimap<std::uint64_t, Timer*> timers;
    Hisr* timerHisr = nullptr;

    int driving = 0;
    int hostInFlight = 0;
    std::uint64_t driveStart = 0;
    std::chrono::steady_clock::time_point idleSince{};

    std::unordered_set<KRN_Object*> live;
    std::vector<KRN_Object*> lists[KIND_COUNT];

    int argc = 0;
    char** argv = nullptr;
    void* firstFree = nullptr;
};

// Never destroyed: parked kernel threads outlive main().
extern Kernel& K;
extern thread_local Thread* tl_self;
extern thread_local int tl_hostDepth;

// Kernel-call bracket: takes the mutex; a task or HISR serves pending
// interrupts (a scheduling point); a foreign host thread waits for the baton
// to be free and takes it for the length of the call.
class Guard {
public:
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    std::unique_lock<std::mutex> lk;

private:
    bool acquired_ = false;
};

// The task making the call, when it is a task that may wait (not in a LISR).
Task* CallerTask();
// Parks the calling task on wq (nullptr: sleep only) and runs others; answers
// the status it was woken with.
STATUS Block(Guard& g, WaitQ* wq, int status, UNSIGNED suspend, Request* req);
// Takes a task off the wait queue and the deadline list it may be on.
void UnlinkWait(Task* t);
void Wake(Task* t, STATUS st);
void WakeAll(WaitQ& wq, STATUS st);
// Lets a more urgent runner take over when the caller is a pre-emptible task.
void Preempt(Guard& g);
void MakeReady(Task* t);
void RemoveReady(Task* t);
void WqInsert(WaitQ& wq, Task* t);
// On the runner thread: hands the baton to whoever should run; `me` (a
// context, or nullptr for the scheduler's loop) resumes when chosen again.
void Dispatch(std::unique_lock<std::mutex>& lk, Thread* me);
// A host thread holding the baton (K.host) or raising while nothing runs lets
// the runner thread decide; with nothing to do the system is idle.
void HostRelease();
void WakeRunner();
void ActivateHisr(Hisr* h);

// Contexts (KRNFIBER.cpp).
bool FiberCreate(Fiber& f, std::size_t size, void (*fn)(void*), void* arg);
void FiberFree(Fiber& f);
// A context that finished starts over on the same stack.
void FiberRestart(Fiber& f, void (*fn)(void*), void* arg);
std::size_t FiberUsed(Fiber& f);
// Runner thread, mutex held: `from` is switched out, `to` carries on.
void FiberSwitch(Thread* from, Thread* to);
// First call of a fresh context.
void FiberEntered();
void FiberAdoptRunner(Fiber& f);
// Bytes of the given stack the context has not touched, scaled from its host stack.
UNSIGNED StackMinimum(Thread* th, UNSIGNED given);
// Puts a disarmed timer on the deadline map at `deadline`, in the node it last
// left (a periodic timer re-arms every expiry; no allocation then).
std::multimap<std::uint64_t, Timer*>::iterator ArmTimer(Timer* tm, std::uint64_t deadline);
void Register(KRN_Object* o, int kind, const CHAR* name, void* cb, bool hidden = false);
void Unregister(KRN_Object* o);
bool ValidSuspendType(OPTION t);
inline bool Forever(UNSIGNED s) { return s >= static_cast<UNSIGNED>(0xFFFFFFFFu); }

template <class T, class CB>
T* Obj(CB* cb, int kind) {
    if (!cb || !cb->impl || !K.live.count(cb->impl)) return nullptr;
    KRN_Object* o = cb->impl;
    if (o->magic != MAGIC || o->kind != kind || o->cb != static_cast<void*>(cb)) return nullptr;
    return static_cast<T*>(o);
}

void CopyName(CHAR* dst, const KRN_Object* o);
NU_TASK* FirstWaiter(const WaitQ& wq);


}  // namespace krn
