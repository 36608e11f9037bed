// The kernel layer on the virtual clock: scheduling order, pre-emption, HISRs,
// time-outs, events, timers, pools, information services, interrupts and the
// console path. Each case runs in a process of its own.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Kernel/KRNPORT.h"

namespace {

// Tasks, HISRs and init routines add their marks here as they run, so the string holds the order
// in which the kernel ran them. Nothing in this file clears it: a case finds it empty because it
// has a process of its own.
std::string g_log;
void Log(const std::string& s) { g_log += s; }

// Storage for up to 16 tasks in one case: g_stacks[i] belongs to g_tasks[i]. Spawn takes the next
// index without checking it against 16.
char g_stacks[16][4096];
NU_TASK g_tasks[16];
// Starts at 0 and only grows, so the first task a case spawns is g_tasks[0] and the second
// g_tasks[1]. Several cases rely on this when they name a task by its index.
int g_nextTask;

// Creates a task in the next free slot and returns its control block; argc reaches the entry as
// its first argument. A started task that is more urgent than a pre-emptible caller has already
// run by the time this returns. From an init routine, or when the caller is at least as urgent, it
// is merely ready.
NU_TASK* Spawn(const char* name, NU_TASK_ENTRY entry, OPTION prio, OPTION preempt = NU_PREEMPT,
               UNSIGNED argc = 0, OPTION start = NU_START) {
    int i = g_nextTask++;
    EXPECT_EQ(NU_SUCCESS, NU_Create_Task(&g_tasks[i], name, entry, argc, nullptr, g_stacks[i], sizeof g_stacks[i],
                                         prio, 0, preempt, start));
    return &g_tasks[i];
}

// Starts the kernel on the virtual clock and returns once the start-up tasks have run as far as
// they can at tick 0; cases read the log straight afterwards. The argument array is static because
// KRN_Argv still hands it out after this function has returned.
void Boot(KRN_AppInit init = nullptr) {
    static char arg0[] = "kernel_test";
    static char* argv[] = {arg0, nullptr};
    KRN_Boot(1, argv, init, KRN_CLOCK_VIRTUAL);
}

// ---- Scheduling order ----------------------------------------------------------

struct OrderCase {
    std::vector<int> prios;  // task i logs its letter 'A' + i
    const char* expected;
};

// The init routine is a lambda without captures, so it cannot see the test's parameter; the
// priorities reach it through this global. It has to be filled before Boot.
std::vector<int> g_prios;
// Logs one letter and returns, which finishes the task. The argument is the creation index: 0
// gives "A", 3 gives "D".
void LetterTask(UNSIGNED argc, VOID*) { Log(std::string(1, static_cast<char>('A' + argc))); }

// googletest finds this by argument type and uses it to show the parameter in its output; without
// it the struct would be printed as raw bytes.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << "expect " << c.expected; }
class Order : public ::testing::TestWithParam<OrderCase> {};

TEST_P(Order, MostUrgentFirstAndFifoWithinAPriority) {
    g_prios = GetParam().prios;
    Boot([](VOID*) {
        for (std::size_t i = 0; i < g_prios.size(); ++i)
            Spawn("T", LetterTask, static_cast<OPTION>(g_prios[i]), NU_PREEMPT, i);
    });
    EXPECT_EQ(GetParam().expected, g_log);  // tasks created at start-up have run once scheduling started
}

// A lower number is more urgent, and equal numbers run in order of creation. For {5, 100, 5, 1,
// 100} task D (1) goes first, then A and C (both 5), then B and E (both 100), giving "DACBE". The
// last case uses 0 and 255, so the comparison must treat 255 as the least urgent and not as a
// negative number.
INSTANTIATE_TEST_SUITE_P(Kernel, Order,
                         ::testing::Values(OrderCase{{100, 100, 100}, "ABC"}, OrderCase{{100, 50, 10}, "CBA"},
                                           OrderCase{{5, 100, 5, 1, 100}, "DACBE"},
                                           OrderCase{{255, 0, 128}, "BCA"}));

// The task has priority 10, yet "init;" is logged first: creating it during the init routine makes
// it ready without running it. Scheduling starts after init returns, and the flag turns from 0 to
// 1 between the two checks.
TEST(Kernel, TasksCreatedAtStartUpWaitForScheduling) {
    Boot([](VOID*) {
        Spawn("T", LetterTask, 10);
        Log("init;");
        EXPECT_EQ(0, KRN_SchedulingStarted());
    });
    EXPECT_EQ("init;A", g_log);
    EXPECT_EQ(1, KRN_SchedulingStarted());
}

// ---- Pre-emption at a kernel call ------------------------------------------------

NU_QUEUE g_q;
// Room for queue messages. Queue sizes are counted in UNSIGNED words and not in bytes, so a queue
// of 8 here takes 8 of the 64 elements.
UNSIGNED g_qMem[64];

// More urgent than LowSender, so it runs first, finds the queue empty and waits. The sender's
// message is then the event that makes it ready.
void HighReceiver(UNSIGNED, VOID*) {
    UNSIGNED m, n;
    EXPECT_EQ(NU_SUCCESS, NU_Receive_From_Queue(&g_q, &m, 1, &n, NU_SUSPEND));
    Log("H" + std::to_string(m) + ";");
}

// The marks stand on both sides of the send, so the log tells whether the receiver ran inside the
// call or later. The one-tick sleep gives up the processor, which lets the receiver run before
// "L3;" even when this task cannot be pre-empted.
void LowSender(UNSIGNED, VOID*) {
    Log("L1;");
    UNSIGNED m = 7;
    NU_Send_To_Queue(&g_q, &m, 1, NU_SUSPEND);
    Log("L2;");
    NU_Sleep(1);
    Log("L3;");
}

struct PreemptCase {
    OPTION preempt;
    const char* expected;
};
void PrintTo(const PreemptCase& c, std::ostream* os) { *os << (c.preempt == NU_PREEMPT ? "preempt" : "no-preempt"); }
class Preemption : public ::testing::TestWithParam<PreemptCase> {};
// Carries the case's pre-emption setting into the init lambda, which can capture nothing.
OPTION g_lowPreempt;

// Boot returns with the sender in its one-tick sleep, since time has not moved. The clock step
// ends that sleep; without it "L3;" would be missing from the log.
TEST_P(Preemption, AtTheCallThatReadiesAMoreUrgentTask) {
    g_lowPreempt = GetParam().preempt;
    Boot([](VOID*) {
        NU_Create_Queue(&g_q, "Q", g_qMem, 8, NU_FIXED_SIZE, 1, NU_FIFO);
        Spawn("HIGH", HighReceiver, 10);
        Spawn("LOW", LowSender, 50, g_lowPreempt);
    });
    KRN_ClockStep(2);
    EXPECT_EQ(GetParam().expected, g_log);
}

// With pre-emption, the send readies HIGH and switches to it at once, so "H7;" comes before "L2;".
// Without it the sender goes on to "L2;" and HIGH gets its turn when the sender sleeps.
INSTANTIATE_TEST_SUITE_P(Kernel, Preemption,
                         ::testing::Values(PreemptCase{NU_PREEMPT, "L1;H7;L2;L3;"},
                                           PreemptCase{NU_NO_PREEMPT, "L1;L2;H7;L3;"}));

// The driving task runs at priority 100, the default of KRN_RunAsTask, and so does PEER. PEER is
// therefore only ready after Spawn and runs at the relinquish. URGENT would pre-empt at its
// creation, but the task has turned pre-emption off, so "still;" comes first. NU_Change_Preemption
// returns the previous setting.
TEST(Kernel, ChangePreemptionAndRelinquish) {
    Boot();
    KRN_RunAsTask([] {
        Spawn("PEER", [](UNSIGNED, VOID*) { Log("peer;"); }, 100);
        Log("self;");
        NU_Relinquish();  // a ready task of the same priority goes first
        Log("back;");
        EXPECT_EQ(NU_PREEMPT, NU_Change_Preemption(NU_NO_PREEMPT));
        Spawn("URGENT", [](UNSIGNED, VOID*) { Log("urgent;"); }, 1);
        Log("still;");
        EXPECT_EQ(NU_NO_PREEMPT, NU_Change_Preemption(NU_PREEMPT));  // the urgent task runs here
        Log("end;");
    });
    EXPECT_EQ("self;peer;back;still;urgent;end;", g_log);
}

// Relinquishing hands over to ready tasks of the same priority, even with pre-emption off. LATER
// has priority 150 and is less urgent, so neither the relinquish nor the zero sleep lets it in; it
// runs after the driving task has ended.
TEST(Kernel, RelinquishYieldsEvenWithoutPreemption) {
    Boot();
    KRN_RunAsTask([] {
        NU_Change_Preemption(NU_NO_PREEMPT);
        Spawn("PEER", [](UNSIGNED, VOID*) { Log("peer;"); }, 100);
        Spawn("LATER", [](UNSIGNED, VOID*) { Log("later;"); }, 150);
        Log("self;");
        NU_Relinquish();
        Log("back;");
        NU_Sleep(0);  // same as relinquishing; nothing of this priority is ready now
        Log("end;");
    });
    EXPECT_EQ("self;peer;back;end;later;", g_log);
}

// ---- HISRs -------------------------------------------------------------------------

NU_HISR g_hisr;
// One HISR per case uses this stack, together with g_hisr.
char g_hisrStack[2048];
void LogHisr() { Log("hisr;"); }

// The driving task has priority 0 and has turned pre-emption off, the strongest hold a task can
// have here, yet the HISR still runs before NU_Activate_HISR returns. Each of the two activations
// in a row therefore gets a run of its own, which makes three "hisr;" marks and a count of 3.
TEST(Kernel, HisrRunsAheadOfEveryTaskOncePerActivation) {
    Boot([](VOID*) {
        ASSERT_EQ(NU_SUCCESS, NU_Create_HISR(&g_hisr, "HS", LogHisr, 1, g_hisrStack, sizeof g_hisrStack));
    });
    KRN_RunAsTask(
        [] {
            EXPECT_EQ(NU_PREEMPT, NU_Change_Preemption(NU_NO_PREEMPT));
            Log("a;");
            NU_Activate_HISR(&g_hisr);
            Log("b;");
            NU_Activate_HISR(&g_hisr);
            NU_Activate_HISR(&g_hisr);
            Log("c;");
        },
        0);
    EXPECT_EQ("a;hisr;b;hisr;hisr;c;", g_log);
    UNSIGNED count = 0;
    // Starts at a value that no HISR can have, so the later check for 1 fails if the call leaves
    // it untouched.
    DATA_ELEMENT prio = 9;
    char name[NU_MAX_NAME + 1];
    EXPECT_EQ(NU_SUCCESS, NU_HISR_Information(&g_hisr, name, &count, &prio, nullptr, nullptr, nullptr));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(1, prio);
    EXPECT_STREQ("HS", name);
}

// HISR priorities run from 0 to 2, so 3 is refused. The three refused calls leave h[0] unused, and
// the valid creation on the same control block succeeds afterwards. Creating over the live h[2] is
// refused as well.
TEST(Kernel, HisrPriorityAndInvalidArguments) {
    Boot();
    static NU_HISR h[3];
    static char st[3][512];
    EXPECT_EQ(NU_INVALID_PRIORITY, NU_Create_HISR(&h[0], "X", LogHisr, 3, st[0], 512));
    EXPECT_EQ(NU_INVALID_ENTRY, NU_Create_HISR(&h[0], "X", nullptr, 0, st[0], 512));
    EXPECT_EQ(NU_INVALID_MEMORY, NU_Create_HISR(&h[0], "X", LogHisr, 0, nullptr, 512));
    ASSERT_EQ(NU_SUCCESS, NU_Create_HISR(&h[0], "P2", [] { Log("2;"); }, 2, st[0], 512));
    ASSERT_EQ(NU_SUCCESS, NU_Create_HISR(&h[1], "P0", [] { Log("0;"); }, 0, st[1], 512));
    ASSERT_EQ(NU_SUCCESS, NU_Create_HISR(&h[2], "P1", [] { Log("1;"); }, 1, st[2], 512));
    EXPECT_EQ(NU_INVALID_HISR, NU_Create_HISR(&h[2], "P1", LogHisr, 1, st[2], 512));
    // From a LISR every activation waits until the LISR returns; then the most urgent goes first.
    static NU_HISR* all[3] = {&h[0], &h[1], &h[2]};
    // The LISR activates in the order P2, P0, P1, but the log reads "0;1;2;": the order of
    // activation does not count, the priority does.
    NU_Register_LISR(77, [](INT) {
        for (NU_HISR* x : all) NU_Activate_HISR(x);
    }, nullptr);
    // The three HISRs run before KRN_InterruptRaise returns to the task, which is why "task;" is
    // the last mark.
    KRN_RunAsTask([] { KRN_InterruptRaise(77, 0); Log("task;"); });
    EXPECT_EQ("0;1;2;task;", g_log);
}

// ---- Time-outs -------------------------------------------------------------------------

NU_SEMAPHORE g_sem;
NU_EVENT_GROUP g_ev;

// The values index the name table in PrintTo below, so the order of the two lists must stay the
// same.
enum class Obj { QueueReceive, QueueSendFull, Semaphore, Events, Partition, Memory };
struct TimeoutCase {
    Obj obj;
    // NU_NO_SUSPEND polls, NU_SUSPEND waits without limit, and other values are a limit in ticks.
    UNSIGNED suspend;
    bool helperSatisfies;  // a task satisfies the wait after 7 ticks
    STATUS expected;
    // Ticks the call is expected to take on the virtual clock: 0 for a poll, the limit for a
    // time-out, 7 when the helper ends the wait.
    UNSIGNED elapsed;
};

NU_PARTITION_POOL g_ppool;
NU_MEMORY_POOL g_mpool;
// Shared by both pools without overlap: the partition pool takes the first 144 bytes, the memory
// pool the 1024 bytes from offset 1024.
alignas(16) unsigned char g_poolMem[4096];
Obj g_obj;
// The block the case takes to exhaust a pool. It is global so that Satisfier can give it back.
VOID* g_held;

// Ends the wait of whichever object the case uses, through the opposite call: a send for a waiting
// receiver, a receive for a waiting sender. It has the driving task's priority, so it starts when
// that task begins to wait, and its 7 ticks count from the same tick as the wait.
void Satisfier(UNSIGNED, VOID*) {
    NU_Sleep(7);
    UNSIGNED m = 1, n;
    switch (g_obj) {
    case Obj::QueueReceive: NU_Send_To_Queue(&g_q, &m, 1, NU_NO_SUSPEND); break;
    case Obj::QueueSendFull: NU_Receive_From_Queue(&g_q, &m, 1, &n, NU_NO_SUSPEND); break;
    case Obj::Semaphore: NU_Release_Semaphore(&g_sem); break;
    case Obj::Events: NU_Set_Events(&g_ev, 4, NU_OR); break;
    case Obj::Partition: NU_Deallocate_Partition(g_held); break;
    case Obj::Memory: NU_Deallocate_Memory(g_held); break;
    }
}

// Values of 0xFFFFFFFF and above are shown as -1, so an endless wait does not appear as a huge
// number of ticks.
void PrintTo(const TimeoutCase& c, std::ostream* os) {
    static const char* const names[] = {"queue-receive", "queue-send-full", "semaphore", "events", "partition",
                                        "memory"};
    *os << names[static_cast<int>(c.obj)] << " suspend=" << (c.suspend >= 0xFFFFFFFFu ? -1 : (long)c.suspend)
        << (c.helperSatisfies ? " satisfied" : "") << " -> " << c.expected;
}
class Timeouts : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(Timeouts, PollWaitAndForever) {
    const TimeoutCase c = GetParam();
    g_obj = c.obj;
    // Creates all six kinds of object whichever one the case needs. The queue holds a single
    // one-word message, the semaphore starts at 0 and the event group has no flags, so those waits
    // begin unsatisfied. The partition pool has room for two partitions of 64 bytes with 8 bytes
    // more for each: 2 * 72 = 144.
    Boot([](VOID*) {
        NU_Create_Queue(&g_q, "Q", g_qMem, 1, NU_FIXED_SIZE, 1, NU_FIFO);
        NU_Create_Semaphore(&g_sem, "S", 0, NU_FIFO);
        NU_Create_Event_Group(&g_ev, "E");
        NU_Create_Partition_Pool(&g_ppool, "PP", g_poolMem, 2 * (64 + 8), 64, NU_FIFO);
        NU_Create_Memory_Pool(&g_mpool, "MP", g_poolMem + 1024, 1024, 16, NU_FIFO);
    });
    KRN_RunAsTask([&] {
        UNSIGNED m = 5, n = 0, flags = 0;
        VOID* p = nullptr;
        // Three of the objects start with something to give, so they are used up first: the
        // one-message queue is filled, both partitions are taken, and 1000 of the 1024 pool bytes
        // are allocated, which leaves too little for the 500 asked for later.
        if (c.obj == Obj::QueueSendFull) NU_Send_To_Queue(&g_q, &m, 1, NU_NO_SUSPEND);
        if (c.obj == Obj::Partition) {
            NU_Allocate_Partition(&g_ppool, &g_held, NU_NO_SUSPEND);
            NU_Allocate_Partition(&g_ppool, &p, NU_NO_SUSPEND);
        }
        if (c.obj == Obj::Memory) NU_Allocate_Memory(&g_mpool, &g_held, 1000, NU_NO_SUSPEND);
        if (c.helperSatisfies) Spawn("HELP", Satisfier, 100);
        // Read after the set-up and the helper's creation, so the difference below covers the wait
        // alone.
        UNSIGNED t0 = NU_Retrieve_Clock();
        // A start value that no case expects, so a switch that called nothing would fail the
        // comparison.
        STATUS st = -999;
        switch (c.obj) {
        case Obj::QueueReceive: st = NU_Receive_From_Queue(&g_q, &m, 1, &n, c.suspend); break;
        case Obj::QueueSendFull: st = NU_Send_To_Queue(&g_q, &m, 1, c.suspend); break;
        case Obj::Semaphore: st = NU_Obtain_Semaphore(&g_sem, c.suspend); break;
        // Asks for either of bits 1 and 2. The helper sets 4, which is bit 2, and that is enough
        // for NU_OR; the flags returned are then 4.
        case Obj::Events: st = NU_Retrieve_Events(&g_ev, 6, NU_OR, &flags, c.suspend); break;
        case Obj::Partition: st = NU_Allocate_Partition(&g_ppool, &p, c.suspend); break;
        case Obj::Memory: st = NU_Allocate_Memory(&g_mpool, &p, 500, c.suspend); break;
        }
        EXPECT_EQ(c.expected, st);
        EXPECT_EQ(c.elapsed, NU_Retrieve_Clock() - t0);
        if (st == NU_SUCCESS && c.obj == Obj::Events) {
            EXPECT_EQ(4u, flags);
        }
        // The freed partition is the only free one, so the waiter must be given exactly that
        // block. p held the other partition before the call, so the check also shows that it was
        // overwritten.
        if (st == NU_SUCCESS && c.obj == Obj::Partition) {
            EXPECT_EQ(g_held, p);
        }
        if (st == NU_SUCCESS && c.obj == Obj::Memory) {
            EXPECT_NE(nullptr, p);
        }
    });
}

// Each object has a poll that is refused with a status of its own, a wait that runs out with
// NU_TIMEOUT, and an endless wait that the helper ends. The timed waits of 12 and 50 ticks with a
// helper take 7 ticks, which shows that a satisfied wait ends early and not at its limit.
INSTANTIATE_TEST_SUITE_P(
    Kernel, Timeouts,
    ::testing::Values(
        TimeoutCase{Obj::QueueReceive, NU_NO_SUSPEND, false, NU_QUEUE_EMPTY, 0},
        TimeoutCase{Obj::QueueReceive, 12, false, NU_TIMEOUT, 12},
        TimeoutCase{Obj::QueueReceive, 12, true, NU_SUCCESS, 7},
        TimeoutCase{Obj::QueueReceive, NU_SUSPEND, true, NU_SUCCESS, 7},
        TimeoutCase{Obj::QueueReceive, static_cast<UNSIGNED>(-1), true, NU_SUCCESS, 7},
        TimeoutCase{Obj::QueueSendFull, NU_NO_SUSPEND, false, NU_QUEUE_FULL, 0},
        TimeoutCase{Obj::QueueSendFull, 3, false, NU_TIMEOUT, 3},
        TimeoutCase{Obj::QueueSendFull, NU_SUSPEND, true, NU_SUCCESS, 7},
        TimeoutCase{Obj::Semaphore, NU_NO_SUSPEND, false, NU_UNAVAILABLE, 0},
        TimeoutCase{Obj::Semaphore, 5, false, NU_TIMEOUT, 5},
        TimeoutCase{Obj::Semaphore, 50, true, NU_SUCCESS, 7},
        TimeoutCase{Obj::Semaphore, NU_SUSPEND, true, NU_SUCCESS, 7},
        TimeoutCase{Obj::Events, NU_NO_SUSPEND, false, NU_NOT_PRESENT, 0},
        TimeoutCase{Obj::Events, 9, false, NU_TIMEOUT, 9},
        TimeoutCase{Obj::Events, NU_SUSPEND, true, NU_SUCCESS, 7},
        TimeoutCase{Obj::Partition, NU_NO_SUSPEND, false, NU_NO_PARTITION, 0},
        TimeoutCase{Obj::Partition, 4, false, NU_TIMEOUT, 4},
        TimeoutCase{Obj::Partition, NU_SUSPEND, true, NU_SUCCESS, 7},
        TimeoutCase{Obj::Memory, NU_NO_SUSPEND, false, NU_NO_MEMORY, 0},
        TimeoutCase{Obj::Memory, 4, false, NU_TIMEOUT, 4},
        TimeoutCase{Obj::Memory, NU_SUSPEND, true, NU_SUCCESS, 7}));

// A wait needs a task that can be set aside, and an init routine, a HISR and the test's own thread
// are not tasks. The results are static because the lambdas capture nothing; fromHisr starts at 1
// so that a HISR that did not run would be noticed.
TEST(Kernel, WaitingOutsideATaskIsRefused) {
    static STATUS fromInit, fromHisr = 1, fromForeign;
    Boot([](VOID*) {
        NU_Create_Semaphore(&g_sem, "S", 0, NU_FIFO);
        fromInit = NU_Obtain_Semaphore(&g_sem, 5);
        NU_Create_HISR(&g_hisr, "H", [] { fromHisr = NU_Obtain_Semaphore(&g_sem, NU_SUSPEND); }, 0, g_hisrStack,
                       sizeof g_hisrStack);
    });
    EXPECT_EQ(NU_INVALID_SUSPEND, fromInit);
    fromForeign = NU_Obtain_Semaphore(&g_sem, NU_SUSPEND);  // the test's own thread is no task
    EXPECT_EQ(NU_INVALID_SUSPEND, fromForeign);
    // The same thread may still poll: it gets the ordinary refusal, because a poll has nothing to
    // suspend.
    EXPECT_EQ(NU_UNAVAILABLE, NU_Obtain_Semaphore(&g_sem, NU_NO_SUSPEND));
    KRN_RunAsTask([] { NU_Activate_HISR(&g_hisr); });
    EXPECT_EQ(NU_INVALID_SUSPEND, fromHisr);
}

// A waiter is not left behind when its object goes away or is emptied; it wakes with a status that
// names the reason. Both waiters have priority 10 against the driver's 100, so each is already
// waiting when its Spawn returns.
TEST(Kernel, DeletingAndResettingWakeTheWaiters) {
    Boot([](VOID*) {
        NU_Create_Queue(&g_q, "Q", g_qMem, 4, NU_FIXED_SIZE, 1, NU_FIFO);
        NU_Create_Semaphore(&g_sem, "S", 0, NU_FIFO);
    });
    static STATUS qst = 1, sst = 1;
    KRN_RunAsTask([] {
        Spawn("W1", [](UNSIGNED, VOID*) {
            UNSIGNED m, n;
            qst = NU_Receive_From_Queue(&g_q, &m, 1, &n, NU_SUSPEND);
        }, 10);
        Spawn("W2", [](UNSIGNED, VOID*) { sst = NU_Obtain_Semaphore(&g_sem, NU_SUSPEND); }, 10);
        // One waiter, not two: W2 waits for the semaphore and does not count for the queue. W1 was
        // spawned first and so is g_tasks[0].
        UNSIGNED waiting = 0;
        NU_TASK* first = nullptr;
        NU_Queue_Information(&g_q, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &waiting,
                             &first);
        EXPECT_EQ(1u, waiting);
        EXPECT_EQ(&g_tasks[0], first);
        // A reset queue stays in existence, while the deleted semaphore refuses the release that
        // follows.
        EXPECT_EQ(NU_SUCCESS, NU_Reset_Queue(&g_q));
        EXPECT_EQ(NU_SUCCESS, NU_Delete_Semaphore(&g_sem));
        EXPECT_EQ(NU_INVALID_SEMAPHORE, NU_Release_Semaphore(&g_sem));
    });
    EXPECT_EQ(NU_QUEUE_RESET, qst);
    EXPECT_EQ(NU_SEMAPHORE_DELETED, sst);
}

// ---- Queues and pipes ---------------------------------------------------------------------

TEST(Kernel, QueueOrderFrontAndVariableSize) {
    Boot();
    KRN_RunAsTask([] {
        UNSIGNED mem[16];
        // Six words at two words a message make room for exactly three messages, so the fourth
        // send is refused as full.
        ASSERT_EQ(NU_SUCCESS, NU_Create_Queue(&g_q, "Q", mem, 6, NU_FIXED_SIZE, 2, NU_FIFO));
        UNSIGNED a[2] = {1, 2}, b[2] = {3, 4}, c[2] = {5, 6}, d[2] = {7, 8}, r[2], n;
        EXPECT_EQ(NU_SUCCESS, NU_Send_To_Queue(&g_q, a, 2, 0));
        EXPECT_EQ(NU_SUCCESS, NU_Send_To_Queue(&g_q, b, 2, 0));
        EXPECT_EQ(NU_SUCCESS, NU_Send_To_Front_Of_Queue(&g_q, c, 2, 0));
        EXPECT_EQ(NU_QUEUE_FULL, NU_Send_To_Queue(&g_q, d, 2, 0));
        // The queue is full at this point, yet the answer is about the size: a fixed-size queue
        // checks the message length before it looks for room.
        EXPECT_EQ(NU_INVALID_SIZE, NU_Send_To_Queue(&g_q, d, 1, 0));
        UNSIGNED avail = 9, msgs = 9;
        NU_Queue_Information(&g_q, nullptr, nullptr, nullptr, &avail, &msgs, nullptr, nullptr, nullptr, nullptr,
                             nullptr);
        EXPECT_EQ(0u, avail);
        EXPECT_EQ(3u, msgs);
        // The message sent to the front leaves first, then the others in the order sent. The first
        // words of c, a and b are 5, 1 and 3.
        std::vector<UNSIGNED> got;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(NU_SUCCESS, NU_Receive_From_Queue(&g_q, r, 2, &n, 0));
            EXPECT_EQ(2u, n);
            got.push_back(r[0]);
        }
        EXPECT_EQ((std::vector<UNSIGNED>{5, 1, 3}), got);

        static NU_QUEUE vq;
        // This queue takes over the memory of the first one, so g_q must not be used from here on.
        // A variable-size message takes one word more than its data: the three messages below need
        // 4, 2 and 2 words, which leaves 2 of 10, too few for another message of 3 + 1.
        ASSERT_EQ(NU_SUCCESS, NU_Create_Queue(&vq, "VQ", mem, 10, NU_VARIABLE_SIZE, 4, NU_FIFO));
        UNSIGNED m3[3] = {9, 8, 7}, out[4] = {};
        EXPECT_EQ(NU_SUCCESS, NU_Send_To_Queue(&vq, m3, 3, 0));
        EXPECT_EQ(NU_SUCCESS, NU_Send_To_Queue(&vq, m3, 1, 0));
        EXPECT_EQ(NU_SUCCESS, NU_Send_To_Front_Of_Queue(&vq, m3 + 2, 1, 0));
        EXPECT_EQ(NU_QUEUE_FULL, NU_Send_To_Queue(&vq, m3, 3, 0));  // 4 + 2 + 2 words used of 10
        // The receive names the largest message it can take, and n gives the real length. The
        // front message is the single word m3[2] = 7; the next is the full {9, 8, 7}, whose second
        // word is 8.
        EXPECT_EQ(NU_SUCCESS, NU_Receive_From_Queue(&vq, out, 4, &n, 0));
        EXPECT_EQ(1u, n);
        EXPECT_EQ(7u, out[0]);
        EXPECT_EQ(NU_SUCCESS, NU_Receive_From_Queue(&vq, out, 4, &n, 0));
        EXPECT_EQ(3u, n);
        EXPECT_EQ(8u, out[1]);
    });
}

// Three receivers wait on a priority-ordered queue. The driver has priority 200, so each receiver
// runs and blocks as soon as it is created. Receiver 1 (priority 20) gets 100, receiver 2 (40)
// gets 101 and receiver 0 (60) gets 102, although receiver 0 was the first to wait.
TEST(Kernel, ReceiverWaitingGetsTheMessageHandedOver) {
    Boot([](VOID*) { NU_Create_Queue(&g_q, "Q", g_qMem, 2, NU_FIXED_SIZE, 1, NU_PRIORITY); });
    static std::vector<std::pair<int, UNSIGNED>> got;
    KRN_RunAsTask(
        [] {
            for (UNSIGNED i = 0; i < 3; ++i) {
                static const OPTION prios[3] = {60, 20, 40};
                Spawn("R", [](UNSIGNED who, VOID*) {
                    UNSIGNED m, n;
                    NU_Receive_From_Queue(&g_q, &m, 1, &n, NU_SUSPEND);
                    got.emplace_back(static_cast<int>(who), m);
                }, prios[i], NU_PREEMPT, i);
            }
            // Polling sends: a message is handed to a waiter, which then pre-empts the driver at
            // once, so the queue's two places are not needed for the three messages.
            for (UNSIGNED v = 100; v < 103; ++v) NU_Send_To_Queue(&g_q, &v, 1, NU_NO_SUSPEND);
            UNSIGNED msgs = 9;
            NU_Queue_Information(&g_q, nullptr, nullptr, nullptr, nullptr, &msgs, nullptr, nullptr, nullptr, nullptr,
                                 nullptr);
            EXPECT_EQ(0u, msgs);  // every message went straight to a waiting receiver
        },
        200);
    // Priority-ordered suspension: the most urgent waiter is served first.
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ((std::pair<int, UNSIGNED>{1, 100}), got[0]);
    EXPECT_EQ((std::pair<int, UNSIGNED>{2, 101}), got[1]);
    EXPECT_EQ((std::pair<int, UNSIGNED>{0, 102}), got[2]);
}

TEST(Kernel, PipesFixedAndVariable) {
    Boot();
    KRN_RunAsTask([] {
        static NU_PIPE fp, vp;
        static unsigned char mem[64];
        // Pipe sizes are in bytes, unlike queue sizes: 10 bytes hold two messages of 5, and the
        // third is refused.
        ASSERT_EQ(NU_SUCCESS, NU_Create_Pipe(&fp, "FP", mem, 10, NU_FIXED_SIZE, 5, NU_FIFO));
        // Both pipes lie on the same bytes of mem. The first pipe still holds "world" when the
        // second is written, so it must not be read after that point.
        ASSERT_EQ(NU_SUCCESS, NU_Create_Pipe(&vp, "VP", mem, 20, NU_VARIABLE_SIZE, 10, NU_FIFO));
        char buf[16] = {};
        UNSIGNED n = 0;
        EXPECT_EQ(NU_SUCCESS, NU_Send_To_Pipe(&fp, (void*)"hello", 5, 0));
        EXPECT_EQ(NU_SUCCESS, NU_Send_To_Pipe(&fp, (void*)"world", 5, 0));
        EXPECT_EQ(NU_PIPE_FULL, NU_Send_To_Pipe(&fp, (void*)"again", 5, 0));
        EXPECT_EQ(NU_SUCCESS, NU_Receive_From_Pipe(&fp, buf, 5, &n, 0));
        EXPECT_EQ(std::string("hello"), std::string(buf, n));
        EXPECT_EQ(NU_SUCCESS, NU_Send_To_Pipe(&vp, (void*)"abc", 3, 0));
        EXPECT_EQ(NU_SUCCESS, NU_Send_To_Pipe(&vp, (void*)"defghij", 7, 0));
        // The two messages carry 3 + 7 = 10 bytes, yet one more byte does not fit into 20: a
        // variable-size message costs more room than its data.
        EXPECT_EQ(NU_PIPE_FULL, NU_Send_To_Pipe(&vp, (void*)"x", 1, 0));
        EXPECT_EQ(NU_SUCCESS, NU_Receive_From_Pipe(&vp, buf, 10, &n, 0));
        EXPECT_EQ(std::string("abc"), std::string(buf, n));
        EXPECT_EQ(NU_SUCCESS, NU_Receive_From_Pipe(&vp, buf, 10, &n, 0));
        EXPECT_EQ(std::string("defghij"), std::string(buf, n));
        EXPECT_EQ(NU_PIPE_EMPTY, NU_Receive_From_Pipe(&vp, buf, 10, &n, 0));
        EXPECT_EQ(2u, NU_Established_Pipes());
        // Once both messages are out, all 20 bytes count as available again, including what the
        // messages had cost beyond their data.
        UNSIGNED avail = 0;
        NU_Pipe_Information(&vp, nullptr, nullptr, nullptr, &avail, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr);
        EXPECT_EQ(20u, avail);
    });
}

// ---- Event groups --------------------------------------------------------------------------

struct EventCase {
    UNSIGNED initial;
    UNSIGNED requested;
    OPTION op;
    STATUS expected;
    // Compared only on success. It is the group's whole flag word before any consuming, not just
    // the requested bits.
    UNSIGNED retrieved;
    // The group's flags after the call; a refused or non-consuming retrieve leaves them as they
    // were.
    UNSIGNED after;
};
void PrintTo(const EventCase& c, std::ostream* os) {
    *os << "flags=" << c.initial << " req=" << c.requested << " op=" << int(c.op) << " -> " << c.expected;
}
class Events : public ::testing::TestWithParam<EventCase> {};

TEST_P(Events, RetrieveOperations) {
    const EventCase c = GetParam();
    Boot();
    KRN_RunAsTask([&] {
        ASSERT_EQ(NU_SUCCESS, NU_Create_Event_Group(&g_ev, "E"));
        NU_Set_Events(&g_ev, c.initial, NU_OR);
        // Starts as a value no case expects, so a successful retrieve that stored nothing would be
        // noticed.
        UNSIGNED got = 0xDEAD, after = 0;
        EXPECT_EQ(c.expected, NU_Retrieve_Events(&g_ev, c.requested, c.op, &got, NU_NO_SUSPEND));
        if (c.expected == NU_SUCCESS) {
            EXPECT_EQ(c.retrieved, got);
        }
        NU_Event_Group_Information(&g_ev, nullptr, &after, nullptr, nullptr);
        EXPECT_EQ(c.after, after);
    });
}

// With flags 0x5 and request 0x6 the common bit is 0x4. That satisfies NU_OR but not NU_AND, which
// needs both bits. Consuming clears every requested bit: 0x5 without 0x6 leaves 0x1. The value
// returned is 0x5 all the same, bit 0 included, though nobody asked for it. Operation 9 is refused
// and changes nothing.
INSTANTIATE_TEST_SUITE_P(Kernel, Events,
                         ::testing::Values(EventCase{0x5, 0x4, NU_OR, NU_SUCCESS, 0x5, 0x5},
                                           EventCase{0x5, 0x6, NU_OR, NU_SUCCESS, 0x5, 0x5},
                                           EventCase{0x5, 0x6, NU_OR_CONSUME, NU_SUCCESS, 0x5, 0x1},
                                           EventCase{0x5, 0x6, NU_AND, NU_NOT_PRESENT, 0, 0x5},
                                           EventCase{0x7, 0x6, NU_AND, NU_SUCCESS, 0x7, 0x7},
                                           EventCase{0x7, 0x6, NU_AND_CONSUME, NU_SUCCESS, 0x7, 0x1},
                                           EventCase{0x0, 0x1, NU_OR, NU_NOT_PRESENT, 0, 0x0},
                                           EventCase{0x1, 0x1, 9, NU_INVALID_OPERATION, 0, 0x1}));

// The waiters have priority 10 against the driver's 200, so all three wait, in order of creation,
// before the first set. Their limit of 20 ticks does not run out, because the driver stays ready
// and virtual time does not move meanwhile.
TEST(Kernel, SetEventsWakesEveryWaiterWhoseConditionHolds) {
    Boot([](VOID*) { NU_Create_Event_Group(&g_ev, "E"); });
    static UNSIGNED got[3];
    static STATUS st[3] = {1, 1, 1};
    KRN_RunAsTask(
        [] {
            // Waiter 0 consumes bit 0, so neither waiter 1 (bit 0) nor waiter 2 (bits 0 and 1) sees it.
            static const UNSIGNED req[3] = {0x1, 0x1, 0x3};
            static const OPTION ops[3] = {NU_OR_CONSUME, NU_OR, NU_AND};
            for (UNSIGNED i = 0; i < 3; ++i)
                Spawn("W", [](UNSIGNED i, VOID*) { st[i] = NU_Retrieve_Events(&g_ev, req[i], ops[i], &got[i], 20); },
                      10, NU_PREEMPT, i);
            // The flags become 0x3 and waiter 0 is served first: it sees 0x3 and consumes bit 0.
            // What is left, 0x2, satisfies neither of the others, so a waiter is judged by what
            // the one before it left.
            NU_Set_Events(&g_ev, 0x3, NU_OR);
            UNSIGNED flags;
            NU_Event_Group_Information(&g_ev, nullptr, &flags, nullptr, nullptr);
            EXPECT_EQ(0x2u, flags);
            // Adds bit 0 to the remaining 0x2. Waiters 1 and 2 both see 0x3, and as neither
            // consumes, one set releases both.
            NU_Set_Events(&g_ev, 0x1, NU_OR);
            NU_Set_Events(&g_ev, 0x0, NU_AND);  // clears everything
            NU_Event_Group_Information(&g_ev, nullptr, &flags, nullptr, nullptr);
            EXPECT_EQ(0x0u, flags);
        },
        200);
    EXPECT_EQ(NU_SUCCESS, st[0]);
    EXPECT_EQ(0x3u, got[0]);
    EXPECT_EQ(NU_SUCCESS, st[1]);  // satisfied by the second set
    EXPECT_EQ(0x3u, got[1]);
    EXPECT_EQ(NU_SUCCESS, st[2]);  // bit 0 was consumed at the first set; both bits held only at the second
    EXPECT_EQ(0x3u, got[2]);
}

// ---- Timers ----------------------------------------------------------------------------------

NU_TIMER g_timer;
std::vector<std::pair<UNSIGNED, UNSIGNED>> g_fired;  // (clock, id)
// Records when each timer ran out, so a case can compare the whole sequence of times and ids at
// once.
void OnTimer(UNSIGNED id) {
    g_fired.emplace_back(NU_Retrieve_Clock(), id);
    EXPECT_NE(nullptr, NU_Current_HISR_Pointer());  // expiry runs in the timer HISR
    EXPECT_EQ(nullptr, NU_Current_Task_Pointer());
}

// The clock starts at 0. The one-shot fires at 3, the periodic timer at 5 and then every 10 ticks,
// at 15 and 25; its next expiry at 35 does not come, because it is disabled at 30. The second
// sleep of 30 ticks would show it if it did. The third timer is created disabled and stays silent.
TEST(Kernel, OneShotAndPeriodicTimers) {
    Boot();
    KRN_RunAsTask([] {
        static NU_TIMER once, periodic, off;
        // A first expiry of 0 ticks is refused, and the control block can still be used for the
        // valid creation that follows.
        EXPECT_EQ(NU_INVALID_OPERATION, NU_Create_Timer(&once, "O", OnTimer, 1, 0, 0, NU_ENABLE_TIMER));
        ASSERT_EQ(NU_SUCCESS, NU_Create_Timer(&once, "O", OnTimer, 1, 3, 0, NU_ENABLE_TIMER));
        ASSERT_EQ(NU_SUCCESS, NU_Create_Timer(&periodic, "P", OnTimer, 2, 5, 10, NU_ENABLE_TIMER));
        ASSERT_EQ(NU_SUCCESS, NU_Create_Timer(&off, "D", OnTimer, 3, 1, 1, NU_DISABLE_TIMER));
        NU_Sleep(30);
        EXPECT_EQ(NU_SUCCESS, NU_Control_Timer(&periodic, NU_DISABLE_TIMER));
        NU_Sleep(30);
        UNSIGNED exp = 0;
        OPTION en = 0;
        NU_Timer_Information(&periodic, nullptr, &en, &exp, nullptr, nullptr, nullptr);
        EXPECT_EQ(3u, exp);
        EXPECT_EQ(NU_DISABLE_TIMER, en);
        // A one-shot timer that has run out reads as disabled, without anyone having disabled it.
        NU_Timer_Information(&once, nullptr, &en, &exp, nullptr, nullptr, nullptr);
        EXPECT_EQ(1u, exp);
        EXPECT_EQ(NU_DISABLE_TIMER, en);
        // Disabled timers count as established; only deleting removes them.
        EXPECT_EQ(3u, NU_Established_Timers());
    });
    EXPECT_EQ((std::vector<std::pair<UNSIGNED, UNSIGNED>>{{3, 1}, {5, 2}, {15, 2}, {25, 2}}), g_fired);
}

// The first setting of 4 ticks does not fire, because the timer is disabled at tick 0 and reset to
// 2. It fires at 2, the sleep ends at 10, and the reset to 1 tick fires at 11.
TEST(Kernel, TimerResetOnlyWhenDisabled) {
    Boot();
    KRN_RunAsTask([] {
        ASSERT_EQ(NU_SUCCESS, NU_Create_Timer(&g_timer, "T", OnTimer, 7, 4, 0, NU_ENABLE_TIMER));
        EXPECT_EQ(NU_NOT_DISABLED, NU_Reset_Timer(&g_timer, OnTimer, 2, 0, NU_ENABLE_TIMER));
        EXPECT_EQ(NU_SUCCESS, NU_Control_Timer(&g_timer, NU_DISABLE_TIMER));
        EXPECT_EQ(NU_INVALID_OPERATION, NU_Reset_Timer(&g_timer, OnTimer, 0, 0, NU_ENABLE_TIMER));
        EXPECT_EQ(NU_SUCCESS, NU_Reset_Timer(&g_timer, OnTimer, 2, 0, NU_ENABLE_TIMER));
        NU_Sleep(10);
        // The one-shot has run out: it is disabled again, so a reset now works.
        EXPECT_EQ(NU_SUCCESS, NU_Reset_Timer(&g_timer, OnTimer, 1, 0, NU_ENABLE_TIMER));
        NU_Sleep(1);
        EXPECT_EQ(NU_SUCCESS, NU_Delete_Timer(&g_timer));
        EXPECT_EQ(NU_INVALID_TIMER, NU_Control_Timer(&g_timer, NU_ENABLE_TIMER));
    });
    EXPECT_EQ((std::vector<std::pair<UNSIGNED, UNSIGNED>>{{2, 7}, {11, 7}}), g_fired);
}

// ---- Pools --------------------------------------------------------------------------------------

TEST(Kernel, PartitionPoolCountsAndBogusReleases) {
    Boot();
    KRN_RunAsTask([] {
        // 150 buffers of 146 bytes in 150 x 156 bytes, as the message pool sizes itself.
        static unsigned char mem[150 * 156];
        // Each partition has 156 bytes of pool for 146 bytes of use, and the 10 extra bytes have
        // to cover the kernel's own data and the 8-byte alignment checked below.
        ASSERT_EQ(NU_SUCCESS, NU_Create_Partition_Pool(&g_ppool, "MSG m", mem, sizeof mem, 146, NU_FIFO));
        UNSIGNED avail = 0, alloc = 9;
        NU_Partition_Pool_Information(&g_ppool, nullptr, nullptr, nullptr, nullptr, &avail, &alloc, nullptr, nullptr,
                                      nullptr);
        EXPECT_EQ(150u, avail);
        EXPECT_EQ(0u, alloc);
        std::vector<VOID*> got;
        VOID* p;
        while (NU_Allocate_Partition(&g_ppool, &p, NU_NO_SUSPEND) == NU_SUCCESS) {
            EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(p) % 8);
            // If the partitions overlapped or held kernel data within their 146 bytes, this fill
            // would damage it, and the later allocations, releases or counts would fail.
            std::memset(p, 0x5A, 146);  // the whole partition is usable
            got.push_back(p);
        }
        EXPECT_EQ(150u, got.size());
        EXPECT_EQ(NU_NO_PARTITION, NU_Allocate_Partition(&g_ppool, &p, NU_NO_SUSPEND));
        EXPECT_EQ(NU_SUCCESS, NU_Deallocate_Partition(got[10]));
        EXPECT_EQ(NU_INVALID_POINTER, NU_Deallocate_Partition(got[10]));  // twice
        // Three more pointers that are not the start of an allocated partition: one inside a
        // partition, one to a local variable and null. All must be refused without changing the
        // counts, so one good release leaves 1 available and 149 allocated.
        EXPECT_EQ(NU_INVALID_POINTER, NU_Deallocate_Partition(static_cast<char*>(got[11]) + 4));
        EXPECT_EQ(NU_INVALID_POINTER, NU_Deallocate_Partition(&avail));
        EXPECT_EQ(NU_INVALID_POINTER, NU_Deallocate_Partition(nullptr));
        NU_Partition_Pool_Information(&g_ppool, nullptr, nullptr, nullptr, nullptr, &avail, &alloc, nullptr, nullptr,
                                      nullptr);
        EXPECT_EQ(1u, avail);
        EXPECT_EQ(149u, alloc);
    });
}

TEST(Kernel, MemoryPoolFirstFitAvailableAndBogusReleases) {
    Boot();
    KRN_RunAsTask([] {
        alignas(16) static unsigned char mem[1024];
        // 64 is the smallest block the pool hands out. Larger requests are rounded up to a
        // multiple of 16.
        ASSERT_EQ(NU_SUCCESS, NU_Create_Memory_Pool(&g_mpool, "SYSMEM", mem, sizeof mem, 64, NU_FIFO));
        UNSIGNED avail = 0, minAlloc = 0;
        NU_Memory_Pool_Information(&g_mpool, nullptr, nullptr, nullptr, &minAlloc, &avail, nullptr, nullptr, nullptr);
        EXPECT_EQ(1024u, avail);
        EXPECT_EQ(64u, minAlloc);
        VOID *a, *b, *c, *d;
        ASSERT_EQ(NU_SUCCESS, NU_Allocate_Memory(&g_mpool, &a, 10, NU_NO_SUSPEND));  // rounded to the minimum
        ASSERT_EQ(NU_SUCCESS, NU_Allocate_Memory(&g_mpool, &b, 200, NU_NO_SUSPEND));
        ASSERT_EQ(NU_SUCCESS, NU_Allocate_Memory(&g_mpool, &c, 100, NU_NO_SUSPEND));
        NU_Memory_Pool_Information(&g_mpool, nullptr, nullptr, nullptr, nullptr, &avail, nullptr, nullptr, nullptr);
        // 10 bytes become the minimum of 64, 200 become 208 and 100 become 112. That leaves 1024 -
        // 384 = 640 bytes, so the request for 700 is refused.
        EXPECT_EQ(1024u - 64 - 208 - 112, avail);
        EXPECT_EQ(NU_NO_MEMORY, NU_Allocate_Memory(&g_mpool, &d, 700, NU_NO_SUSPEND));
        EXPECT_EQ(NU_SUCCESS, NU_Deallocate_Memory(b));
        EXPECT_EQ(NU_INVALID_POINTER, NU_Deallocate_Memory(b));
        EXPECT_EQ(NU_INVALID_POINTER, NU_Deallocate_Memory(static_cast<char*>(c) + 16));
        // 150 bytes become 160, which fits both the 208-byte hole left by b and the 640 bytes at
        // the end. The pool searches from the front and takes the hole.
        ASSERT_EQ(NU_SUCCESS, NU_Allocate_Memory(&g_mpool, &d, 150, NU_NO_SUSPEND));
        EXPECT_EQ(b, d);  // first fit reuses the hole
        EXPECT_EQ(NU_SUCCESS, NU_Deallocate_Memory(a));
        EXPECT_EQ(NU_SUCCESS, NU_Deallocate_Memory(c));
        EXPECT_EQ(NU_SUCCESS, NU_Deallocate_Memory(d));
        NU_Memory_Pool_Information(&g_mpool, nullptr, nullptr, nullptr, nullptr, &avail, nullptr, nullptr, nullptr);
        EXPECT_EQ(1024u, avail);
        // This works only if the freed neighbours were joined into one block again; a total of
        // 1024 free bytes in pieces would not be enough.
        ASSERT_EQ(NU_SUCCESS, NU_Allocate_Memory(&g_mpool, &d, 1024, NU_NO_SUSPEND));  // coalesced again
        // The pool is full now, and a size of 0 is still reported as an invalid size and not as a
        // lack of memory.
        EXPECT_EQ(NU_INVALID_SIZE, NU_Allocate_Memory(&g_mpool, &a, 0, NU_NO_SUSPEND));
    });
}

// ---- Information services ---------------------------------------------------------------

TEST(Kernel, InformationServices) {
    // Brings four tasks into four different situations before Boot returns: ALPHA sleeps, BETA has
    // finished, GAMMALONGNAME has suspended itself and DELTA was not started. Nothing moves the
    // clock afterwards, so they stay that way while they are examined.
    Boot([](VOID*) {
        Spawn("ALPHA", [](UNSIGNED, VOID*) { NU_Sleep(100); }, 20, NU_NO_PREEMPT);
        Spawn("BETA", [](UNSIGNED, VOID*) {}, 30);
        Spawn("GAMMALONGNAME", [](UNSIGNED, VOID*) { NU_Suspend_Task(NU_Current_Task_Pointer()); }, 40);
        Spawn("DELTA", [](UNSIGNED, VOID*) {}, 50, NU_PREEMPT, 0, NU_NO_START);
        NU_Create_Semaphore(&g_sem, "SEMA", 2, NU_PRIORITY);
    });
    EXPECT_EQ(4u, NU_Established_Tasks());
    NU_TASK* list[8] = {};
    // The second argument limits how many pointers are stored, here 2 of the 4, in order of
    // creation.
    EXPECT_EQ(2u, NU_Task_Pointers(list, 2));
    EXPECT_EQ(&g_tasks[0], list[0]);
    EXPECT_EQ(&g_tasks[1], list[1]);
    EXPECT_EQ(4u, NU_Task_Pointers(list, 8));
    EXPECT_EQ(&g_tasks[3], list[3]);

    struct Want {
        const char* name;
        int status;
        UNSIGNED scheduled;
        OPTION prio;
        OPTION preempt;
    };
    // The count tells apart the two tasks that share NU_PURE_SUSPEND: GAMMALONGNAME ran once and
    // then suspended itself, DELTA has not run. Names are cut to eight characters, hence
    // "GAMMALON".
    const Want want[] = {{"ALPHA", NU_SLEEP_SUSPEND, 1, 20, NU_NO_PREEMPT},
                         {"BETA", NU_FINISHED, 1, 30, NU_PREEMPT},
                         {"GAMMALON", NU_PURE_SUSPEND, 1, 40, NU_PREEMPT},
                         {"DELTA", NU_PURE_SUSPEND, 0, 50, NU_PREEMPT}};
    for (int i = 0; i < 4; ++i) {
        char name[NU_MAX_NAME + 1];
        DATA_ELEMENT status;
        UNSIGNED sched, slice, size, minStack;
        OPTION prio, preempt;
        VOID* base;
        ASSERT_EQ(NU_SUCCESS, NU_Task_Information(&g_tasks[i], name, &status, &sched, &prio, &preempt, &slice, &base,
                                                  &size, &minStack));
        EXPECT_STREQ(want[i].name, name);
        EXPECT_EQ(want[i].status, status) << name;
        EXPECT_EQ(want[i].scheduled, sched) << name;
        EXPECT_EQ(want[i].prio, prio);
        EXPECT_EQ(want[i].preempt, preempt);
        EXPECT_EQ(g_stacks[i], base);
        EXPECT_EQ(sizeof g_stacks[i], size);
    }
    char name[NU_MAX_NAME + 1];
    UNSIGNED count;
    OPTION type;
    ASSERT_EQ(NU_SUCCESS, NU_Semaphore_Information(&g_sem, name, &count, &type, nullptr, nullptr));
    EXPECT_STREQ("SEMA", name);
    EXPECT_EQ(2u, count);
    EXPECT_EQ(NU_PRIORITY, type);
    EXPECT_EQ(1u, NU_Established_Semaphores());
    EXPECT_EQ(0u, NU_Established_HISRs());  // the kernel's own timer HISR is not listed
    // A control block that was not passed to NU_Create_Task is recognised as such and refused.
    NU_TASK bogus{};
    EXPECT_EQ(NU_INVALID_TASK, NU_Task_Information(&bogus, name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr));

    // Delete only what has finished or was terminated.
    EXPECT_EQ(NU_INVALID_DELETE, NU_Delete_Task(&g_tasks[0]));
    EXPECT_EQ(NU_SUCCESS, NU_Delete_Task(&g_tasks[1]));
    EXPECT_EQ(3u, NU_Established_Tasks());
    // Termination ends ALPHA's sleep and makes it deletable, but the task stays listed and can be
    // examined until it is deleted. Of four tasks, two deletions leave two.
    EXPECT_EQ(NU_SUCCESS, NU_Terminate_Task(&g_tasks[0]));
    EXPECT_EQ(NU_SUCCESS, NU_Task_Information(&g_tasks[0], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr));
    EXPECT_EQ(NU_SUCCESS, NU_Delete_Task(&g_tasks[0]));
    EXPECT_EQ(2u, NU_Established_Tasks());
}

struct StatusNameCase {
    STATUS st;
    // Null means that the status must have no name.
    const char* name;
};
void PrintTo(const StatusNameCase& c, std::ostream* os) { *os << c.st; }
class StatusNames : public ::testing::TestWithParam<StatusNameCase> {};
TEST_P(StatusNames, Published) {
    const char* n = NU_StatusName(GetParam().st);
    if (GetParam().name)
        EXPECT_STREQ(GetParam().name, n);
    else
        EXPECT_EQ(nullptr, n);
}
// Besides the named errors, three values must give null: 0, the negative value -52 and the
// positive value 7. A lookup that indexes a table without checking its range would fail here.
INSTANTIATE_TEST_SUITE_P(Kernel, StatusNames,
                         ::testing::Values(StatusNameCase{-1, "NU_END_OF_LOG"}, StatusNameCase{-34, "NU_NO_PARTITION"},
                                           StatusNameCase{-35, "NU_NOT_DISABLED"}, StatusNameCase{-50, "NU_TIMEOUT"},
                                           StatusNameCase{-51, "NU_UNAVAILABLE"}, StatusNameCase{0, nullptr},
                                           StatusNameCase{-52, nullptr}, StatusNameCase{7, nullptr}));

TEST(Kernel, ReleaseInformation) { EXPECT_STREQ("Tarn RTOS kernel layer 1.0", NU_Release_Information()); }

// ---- Task control ----------------------------------------------------------------------------

TEST(Kernel, SuspendResumeTerminateReset) {
    Boot();
    // Sums the arguments the entry was started with, so it shows both how often the task began and
    // with which argument: 1 after the first start, 1 + 5 = 6 after the restart.
    static int runs;
    KRN_RunAsTask([] {
        NU_TASK* t = Spawn("LOOP", [](UNSIGNED argc, VOID*) {
            runs += static_cast<int>(argc);
            for (;;) NU_Sleep(1);
        }, 10, NU_PREEMPT, 1);
        EXPECT_EQ(1, runs);
        EXPECT_EQ(NU_SUCCESS, NU_Suspend_Task(t));  // sleeping: takes effect when the sleep ends
        // Three ticks are enough for the task's one-tick sleep to end and the pending suspension
        // to take hold.
        NU_Sleep(3);
        DATA_ELEMENT st;
        NU_Task_Information(t, nullptr, &st, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(NU_PURE_SUSPEND, st);
        // The resumed task runs at once, as it is more urgent, and goes back to sleep. A sleeping
        // task is not suspended in this sense, so the second resume is refused.
        EXPECT_EQ(NU_SUCCESS, NU_Resume_Task(t));
        EXPECT_EQ(NU_INVALID_RESUME, NU_Resume_Task(t));
        EXPECT_EQ(NU_NOT_TERMINATED, NU_Reset_Task(t, 5, nullptr));
        EXPECT_EQ(NU_SUCCESS, NU_Terminate_Task(t));
        NU_Task_Information(t, nullptr, &st, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(NU_TERMINATED, st);
        // A reset prepares the task but does not start it, so runs is still 1 until the resume.
        EXPECT_EQ(NU_SUCCESS, NU_Reset_Task(t, 5, nullptr));
        EXPECT_EQ(1, runs);
        EXPECT_EQ(NU_SUCCESS, NU_Resume_Task(t));  // a fresh start of the entry with the new argument
        EXPECT_EQ(6, runs);
        // NU_Change_Priority returns the old priority. It is still 10, so termination and reset
        // have kept it.
        EXPECT_EQ(10, NU_Change_Priority(t, 120));
    });
}

// Both tasks are created stopped, so resuming them makes them ready in a known order. Once the
// driver lowers itself from 50 to 95, A (80) and B (90) both come before it, and they run inside
// that call, ahead of "me;".
TEST(Kernel, ChangePriorityReordersTheReadyTasks) {
    Boot();
    KRN_RunAsTask(
        [] {
            NU_TASK* a = Spawn("A", [](UNSIGNED, VOID*) { Log("A;"); }, 100, NU_PREEMPT, 0, NU_NO_START);
            Spawn("B", [](UNSIGNED, VOID*) { Log("B;"); }, 90, NU_PREEMPT, 0, NU_NO_START);
            NU_Resume_Task(a);
            // The second task spawned is B, in slot 1.
            NU_Resume_Task(&g_tasks[1]);
            EXPECT_EQ("", g_log);  // this task is more urgent than both
            // Raising A from 100 to 80 puts it ahead of B at 90, but it stays behind the driver at
            // 50, so nothing runs yet.
            NU_Change_Priority(a, 80);
            EXPECT_EQ(50, NU_Change_Priority(NU_Current_Task_Pointer(), 95));  // B is now more urgent too
            Log("me;");
        },
        50);
    EXPECT_EQ("A;B;me;", g_log);
}

// ---- Clock -------------------------------------------------------------------------------------

TEST(Kernel, VirtualClockJumpsOverIdleTime) {
    Boot();
    auto t0 = std::chrono::steady_clock::now();
    KRN_RunAsTask([] {
        UNSIGNED c0 = NU_Retrieve_Clock();
        // The clock counts 20 ticks a second: 20 minutes of 60 seconds make 24000 ticks. The whole
        // driven section must end in less than 20 seconds of real time, which it can do only by
        // skipping the idle ticks.
        NU_Sleep(20 * 60 * 20);  // twenty minutes of machine time
        EXPECT_EQ(c0 + 24000, NU_Retrieve_Clock());
        NU_Set_Clock(5);
        EXPECT_EQ(5u, NU_Retrieve_Clock());
        // The visible clock was just set back to 5. A deadline kept in visible time would be
        // confused by that; the sleep still takes two ticks and ends at 7.
        NU_Sleep(2);  // deadlines do not move with the visible clock
        EXPECT_EQ(7u, NU_Retrieve_Clock());
    });
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    // Outside a driven section time stands still.
    UNSIGNED c = NU_Retrieve_Clock();
    KRN_ClockStep(10);
    EXPECT_EQ(c + 10, NU_Retrieve_Clock());
}

// POLL counts once at start-up and once for each tick. Five steps take the count from 1 to 6, and
// KRN_RunUntil stops as soon as it reaches 50 instead of using up its 1000 ticks. With a condition
// that stays false, it gives up after exactly its 30 ticks.
TEST(Kernel, RunUntilAndClockStepLetTasksRun) {
    static int ticksSeen;
    Boot([](VOID*) {
        Spawn("POLL", [](UNSIGNED, VOID*) {
            for (;;) {
                ticksSeen++;
                NU_Sleep(1);
            }
        }, 100);
    });
    EXPECT_EQ(1, ticksSeen);
    KRN_ClockStep(5);
    EXPECT_EQ(6, ticksSeen);
    EXPECT_TRUE(KRN_RunUntil([] { return ticksSeen >= 50; }, 1000));
    EXPECT_EQ(50, ticksSeen);
    UNSIGNED c = NU_Retrieve_Clock();
    EXPECT_FALSE(KRN_RunUntil([] { return false; }, 30));
    EXPECT_EQ(c + 30, NU_Retrieve_Clock());
}

// The waiting task has no time-out, and there is no other task, timer or input that could release
// the semaphore. The kernel reports this and ends the process instead of hanging. Boot is inside
// the macro, so the kernel runs in the child that dies.
TEST(KernelDeathTest, RunAsTaskReportsADeadlock) {
    EXPECT_DEATH(
        {
            Boot([](VOID*) { NU_Create_Semaphore(&g_sem, "S", 0, NU_FIFO); });
            KRN_RunAsTask([] { NU_Obtain_Semaphore(&g_sem, NU_SUSPEND); });
        },
        "deadlock");
}

// ---- Interrupts and console ---------------------------------------------------------------------

TEST(Kernel, InterruptFromAForeignThreadReachesAHisr) {
    // Atomic because the LISR writes it and the test's thread reads it.
    static std::atomic<UNSIGNED> lisrData{0};
    Boot([](VOID*) {
        NU_Create_Semaphore(&g_sem, "S", 0, NU_FIFO);
        NU_Create_HISR(&g_hisr, "IRQH", [] { NU_Release_Semaphore(&g_sem); }, 0, g_hisrStack, sizeof g_hisrStack);
        // The path under test goes from the raising thread to this LISR, which picks up the
        // interrupt's data and activates the HISR; the HISR releases the semaphore, and that
        // readies the waiting task.
        NU_Register_LISR(100, [](INT v) {
            EXPECT_EQ(100, v);
            EXPECT_EQ(1, KRN_InLisr());
            lisrData = KRN_InterruptData();
            NU_Activate_HISR(&g_hisr);
        }, nullptr);
    });
    KRN_RunAsTask([] {
        std::thread raiser([] {
            // Gives the task real time to reach its wait, so that the interrupt has to wake it.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            KRN_InterruptRaise(100, 0xABCD);
        });
        EXPECT_EQ(NU_SUCCESS, NU_Obtain_Semaphore(&g_sem, NU_SUSPEND));
        EXPECT_EQ(0, KRN_InLisr());
        raiser.join();
    });
    EXPECT_EQ(0xABCDu, lisrData.load());
    NU_LISR old = nullptr;
    // Registering null removes the routine and hands back the one that was there. A second removal
    // finds nothing registered. Vector 256 is refused even with a valid routine.
    EXPECT_EQ(NU_SUCCESS, NU_Register_LISR(100, nullptr, &old));
    EXPECT_NE(nullptr, old);
    EXPECT_EQ(NU_NOT_REGISTERED, NU_Register_LISR(100, nullptr, &old));
    EXPECT_EQ(NU_INVALID_VECTOR, NU_Register_LISR(256, old, nullptr));
}

TEST(Kernel, ConsoleInjectReachesUartQc) {
    Boot([](VOID*) { ASSERT_EQ(NU_SUCCESS, NU_DBG_Start()); });
    KRN_ConsoleInject("ab", 2);  // from the test's host thread
    KRN_RunAsTask([] {
        KRN_ConsoleInject("\r", 1);  // and from a task
        UNSIGNED flags = 0;
        // Arriving input sets event bit 1 as well as filling the queue. The flag is consumed here
        // with a poll, which shows that it is already set when the inject call has returned.
        EXPECT_EQ(NU_SUCCESS, NU_Retrieve_Events(KRN_ConsoleEventGroup(), 1, NU_OR_CONSUME, &flags, NU_NO_SUSPEND));
        std::string got;
        UNSIGNED w, n;
        // Each queue entry is one word that holds one key, so the loop rebuilds the text key by
        // key until the queue is empty.
        while (NU_Receive_From_Queue(KRN_ConsoleInputQueue(), &w, 1, &n, NU_NO_SUSPEND) == NU_SUCCESS)
            got += static_cast<char>(w);
        EXPECT_EQ("ab\r", got);
        // 80 entries: further keys are dropped while nobody reads.
        std::string many(100, 'x');
        KRN_ConsoleInject(many.data(), many.size());
        UNSIGNED msgs = 0;
        char name[NU_MAX_NAME + 1];
        NU_Queue_Information(KRN_ConsoleInputQueue(), name, nullptr, nullptr, nullptr, &msgs, nullptr, nullptr,
                             nullptr, nullptr, nullptr);
        EXPECT_EQ(80u, msgs);
        EXPECT_STREQ("UART QC", name);
    });
    // The case creates no queue or HISR itself, so these two queues and one HISR come from
    // NU_DBG_Start.
    EXPECT_EQ(2u, NU_Established_Queues());
    EXPECT_EQ(1u, NU_Established_HISRs());
}

// A host thread feeding far more keys than "UART QC" and the key buffer hold
// waits for room: every key arrives, in order, however slowly they are read.
TEST(Kernel, ConsoleFeedWaitsForRoomAndLosesNoKey) {
    Boot([](VOID*) { ASSERT_EQ(NU_SUCCESS, NU_DBG_Start()); });
    std::string sent;
    // The letters repeat every 26 keys, so a lost or swapped key shows up in the comparison at the
    // end.
    for (int i = 0; i < 3000; ++i) sent += static_cast<char>('a' + i % 26);
    // Announces that a host thread still has input to deliver, before that thread starts. The
    // matching -1 follows after the join, so the announcement covers the feeder's whole life.
    KRN_HostInputInFlight(1);
    std::thread feeder([&] { KRN_ConsoleFeed(sent.data(), static_cast<UNSIGNED>(sent.size())); });
    std::string got;
    KRN_RunAsTask([&] {
        while (got.size() < sent.size()) {
            UNSIGNED word = 0, actual = 0;
            if (NU_Receive_From_Queue(KRN_ConsoleInputQueue(), &word, 1, &actual, NU_NO_SUSPEND) == NU_SUCCESS) {
                got += static_cast<char>(word);
                // Each key taken frees a place in the queue; the refill moves a buffered key into
                // it and so makes room for the feeder to go on.
                KRN_ConsoleInputRefill();
                continue;
            }
            // The queue is empty but keys are still buffered: they are moved over and read before
            // the task waits. It sleeps only when both places are empty, so it does not wait for
            // an event while it still has keys to read.
            if (KRN_ConsoleInputBuffered() > 0) {
                KRN_ConsoleInputRefill();
                continue;
            }
            UNSIGNED events = 0;
            NU_Retrieve_Events(KRN_ConsoleEventGroup(), 1, NU_OR_CONSUME, &events, NU_SUSPEND);
        }
    });
    feeder.join();
    KRN_HostInputInFlight(-1);
    EXPECT_EQ(sent, got);
}

// With nothing else to run, the clock would normally jump 5 ticks and time the wait out. While the
// in-flight count is above 0 it stands still, so the wait lasts the 50 real milliseconds until the
// host thread releases the semaphore, and takes 0 ticks. After the count is back at 0, the same
// wait times out.
TEST(Kernel, HostInputInFlightHoldsVirtualTime) {
    Boot([](VOID*) { NU_Create_Semaphore(&g_sem, "S", 0, NU_FIFO); });
    KRN_HostInputInFlight(1);
    KRN_RunAsTask([] {
        std::thread host([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            NU_Release_Semaphore(&g_sem);  // a foreign host thread may call the kernel
        });
        UNSIGNED t0 = NU_Retrieve_Clock();
        EXPECT_EQ(NU_SUCCESS, NU_Obtain_Semaphore(&g_sem, 5));  // not a time-out: the clock waited for the input
        EXPECT_EQ(t0, NU_Retrieve_Clock());
        host.join();
    });
    KRN_HostInputInFlight(-1);
    KRN_RunAsTask([] { EXPECT_EQ(NU_TIMEOUT, NU_Obtain_Semaphore(&g_sem, 5)); });
}

// A watched descriptor comes in on its vector from the runner's own wait: at
// once when it is ready before time would jump, from the sleeping runner when
// a host thread makes it ready later, once per watch; a silent watch leaves
// deadlines and the jumping clock alone.
TEST(Kernel, WatchedDescriptorRaisesItsVectorOncePerWatch) {
    static std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;  // tag, events
    Boot([](VOID*) {
        NU_Create_Semaphore(&g_sem, "S", 0, NU_FIFO);
        // The interrupt's data word carries both the tag given to the watch and the events that
        // occurred; the two calls take it apart. The LISR releases the semaphore itself, without a
        // HISR in between.
        NU_Register_LISR(200, [](INT) {
            seen.emplace_back(KRN_IoTag(KRN_InterruptData()), KRN_IoEvents(KRN_InterruptData()));
            NU_Release_Semaphore(&g_sem);
        }, nullptr);
    });
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    KRN_RunAsTask([&] {
        // Ready before the wait: served before the clock jumps to the deadline.
        ASSERT_EQ(1, write(fds[1], "x", 1));
        // Watches for input on vector 200 with tag 7. The tags 7 to 10 differ from watch to watch,
        // so the entries in seen can be matched to the call that caused them.
        ASSERT_TRUE(KRN_IoWatch(fds[0], EPOLLIN, 200, 7));
        UNSIGNED t0 = NU_Retrieve_Clock();
        EXPECT_EQ(NU_SUCCESS, NU_Obtain_Semaphore(&g_sem, 1000));
        EXPECT_EQ(t0, NU_Retrieve_Clock());
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ(7u, seen[0].first);
        EXPECT_TRUE(seen[0].second & EPOLLIN);
        // One shot: still readable, but the watch has ended; time jumps on.
        t0 = NU_Retrieve_Clock();
        EXPECT_EQ(NU_TIMEOUT, NU_Obtain_Semaphore(&g_sem, 10));
        EXPECT_EQ(t0 + 10, NU_Retrieve_Clock());
        EXPECT_EQ(1u, seen.size());
        // Watched again while ready, and for writing: both come.
        ASSERT_TRUE(KRN_IoWatch(fds[0], EPOLLIN, 200, 8));
        ASSERT_TRUE(KRN_IoWatch(fds[1], EPOLLOUT, 200, 9));
        // Two waits, because the two watches each release the semaphore once.
        EXPECT_EQ(NU_SUCCESS, NU_Obtain_Semaphore(&g_sem, NU_SUSPEND));
        EXPECT_EQ(NU_SUCCESS, NU_Obtain_Semaphore(&g_sem, NU_SUSPEND));
        ASSERT_EQ(3u, seen.size());
        // Two descriptors that are ready together may be reported in either order, so the write
        // event is accepted in either place.
        EXPECT_TRUE((seen[1].first == 9 && (seen[1].second & EPOLLOUT)) || (seen[2].first == 9 && (seen[2].second & EPOLLOUT)));
        // Emptied and watched: a host thread's write wakes the waiting runner.
        char c;
        // Takes the "x" out of the pipe. If it stayed, the next watch would fire at once and the
        // case would not reach the sleeping runner.
        ASSERT_EQ(1, read(fds[0], &c, 1));
        ASSERT_TRUE(KRN_IoWatch(fds[0], EPOLLIN, 200, 10));
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(1, write(fds[1], "y", 1));
        });
        EXPECT_EQ(NU_SUCCESS, NU_Obtain_Semaphore(&g_sem, NU_SUSPEND));
        writer.join();
        ASSERT_EQ(4u, seen.size());
        EXPECT_EQ(10u, seen[3].first);
    });
    close(fds[0]);
    close(fds[1]);
    EXPECT_FALSE(KRN_IoWatch(fds[0], EPOLLIN, 200, 11));  // closed: nothing to watch
}

TEST(Kernel, ServicesWorkBeforeABoot) {
    // Parts that never boot the kernel still create and use objects from the test's thread.
    ASSERT_EQ(NU_SUCCESS, NU_Create_Semaphore(&g_sem, "S", 1, NU_FIFO));
    EXPECT_EQ(NU_SUCCESS, NU_Obtain_Semaphore(&g_sem, NU_NO_SUSPEND));
    EXPECT_EQ(NU_INVALID_SUSPEND, NU_Obtain_Semaphore(&g_sem, NU_SUSPEND));
    EXPECT_EQ(nullptr, NU_Current_Task_Pointer());
    EXPECT_EQ(nullptr, NU_Current_HISR_Pointer());
    EXPECT_EQ(0, KRN_SchedulingStarted());
    EXPECT_EQ(0, KRN_InLisr());
}

TEST(Kernel, TimerRoutinesRunOneAfterTheOther) {
    Boot();
    // Counts the timer routines that are running. fetch_add returns the value before the addition,
    // so anything but 0 means that a second routine began before the first had ended.
    static std::atomic<int> inside{0};
    KRN_RunAsTask([] {
        static NU_TIMER t[3];
        // All three timers run out at tick 4 and are handled in order of creation, so the record
        // reads 0, 1, 2 at the same time.
        for (UNSIGNED i = 0; i < 3; ++i)
            NU_Create_Timer(&t[i], "T", [](UNSIGNED id) {
                EXPECT_EQ(0, inside.fetch_add(1));
                g_fired.emplace_back(NU_Retrieve_Clock(), id);
                NU_Relinquish();  // not a task: no effect, and nothing else runs meanwhile
                inside.fetch_sub(1);
            }, i, 4, 0, NU_ENABLE_TIMER);
        NU_Sleep(5);
    });
    EXPECT_EQ((std::vector<std::pair<UNSIGNED, UNSIGNED>>{{4, 0}, {4, 1}, {4, 2}}), g_fired);
}

TEST(Kernel, ConsoleWriteGoesToStandardOutput) {
    Boot();
    ::testing::internal::CaptureStdout();
    // One write comes from the test's thread and one from a task, and both must reach standard
    // output in order. The length of 6 ends the second one after the line break, so "XX" must not
    // appear.
    KRN_ConsolePuts("hello ");
    KRN_RunAsTask([] { KRN_ConsoleWrite("world\nXX", 6); });
    EXPECT_EQ("hello world\n", ::testing::internal::GetCapturedStdout());
}

TEST(KernelDeathTest, ExitEndsTheProcessWithItsStatus) {
    EXPECT_EXIT(
        {
            Boot();
            KRN_RunAsTask([] { KRN_Exit(3); });
        },
        ::testing::ExitedWithCode(3), "");
}

// The entry adds its argument: 2 on the first run and 40 after the reset, which makes 42. The
// count of schedulings is not cleared by the reset; it goes from 1 to 2.
TEST(Kernel, FinishedTaskCanBeResetAndRunAgain) {
    Boot();
    static int runs;
    KRN_RunAsTask([] {
        NU_TASK* t = Spawn("ONCE", [](UNSIGNED argc, VOID*) { runs += static_cast<int>(argc); }, 10, NU_PREEMPT, 2);
        DATA_ELEMENT st;
        UNSIGNED sched;
        NU_Task_Information(t, nullptr, &st, &sched, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(NU_FINISHED, st);
        EXPECT_EQ(1u, sched);
        EXPECT_EQ(NU_SUCCESS, NU_Reset_Task(t, 40, nullptr));
        NU_Task_Information(t, nullptr, &st, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(NU_PURE_SUSPEND, st);
        EXPECT_EQ(NU_SUCCESS, NU_Resume_Task(t));
        NU_Task_Information(t, nullptr, &st, &sched, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(NU_FINISHED, st);
        EXPECT_EQ(2u, sched);
    });
    EXPECT_EQ(42, runs);
}

TEST(Kernel, FirstFreeMemoryAndArguments) {
    static VOID* seen;
    Boot([](VOID* p) { seen = p; });
    EXPECT_EQ(seen, KRN_FirstFreeMemory());
    ASSERT_NE(nullptr, seen);
    // Writes over the whole region to show that all KRN_FIRST_FREE_SIZE bytes are usable by the
    // application; the calls after it must still work.
    std::memset(seen, 0xAA, KRN_FIRST_FREE_SIZE);
    EXPECT_EQ(1, KRN_Argc());
    EXPECT_STREQ("kernel_test", KRN_Argv()[0]);
}

// ---- Contexts on the runner thread -----------------------------------------------------------

// A task pre-empted inside the call that served a HISR resumes with its stack
// and registers as it left them; the more urgent task ran on a stack of its own.
TEST(Kernel, HisrReadiedPreemptionSwitchesContextsIntact) {
    static int highRuns;
    Boot([](VOID*) {
        NU_Create_Semaphore(&g_sem, "S", 0, NU_FIFO);
        NU_Create_HISR(&g_hisr, "IRQH", [] { Log("H;"); NU_Release_Semaphore(&g_sem); }, 0, g_hisrStack,
                       sizeof g_hisrStack);
        NU_Register_LISR(100, [](INT) { NU_Activate_HISR(&g_hisr); }, nullptr);
        Spawn("HIGH", [](UNSIGNED, VOID*) {
            for (;;) {
                NU_Obtain_Semaphore(&g_sem, NU_SUSPEND);
                // Fills 8192 bytes, twice what Spawn hands over as the stack, because the task
                // really runs on a different one. If it shared a stack with the pre-empted task,
                // this would overwrite that task's locals. Volatile keeps the writes from being
                // removed.
                volatile char scribble[8192];
                for (std::size_t i = 0; i < sizeof scribble; ++i) scribble[i] = static_cast<char>(i * 7);
                highRuns++;
                Log("high;");
            }
        }, 10);
    });
    KRN_RunAsTask([] {
        // A known pattern that lies on the stack during all three switches. The multiplier is odd,
        // so no two elements have the same value, and a shifted or copied element would be found
        // as well as an overwritten one.
        volatile std::uint64_t locals[256];
        for (std::size_t i = 0; i < 256; ++i) locals[i] = i * 0x9E3779B97F4A7C15ull;
        double x = 1.5;
        for (int round = 0; round < 3; ++round) {
            Log("low;");
            // y is computed before the switch and used after it, so it has to survive in a
            // register or on the stack. The two products cancel, and x grows by 1.0 a round: 1.5,
            // 2.5, 3.5, 4.5. These values are exact in binary, so the comparison with == holds.
            double y = x * 3.25;
            KRN_InterruptRaise(100, 0);  // served before the call returns: HISR, then HIGH
            x = y - x * 3.25 + x + 1.0;
        }
        EXPECT_EQ(4.5, x);
        for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(i * 0x9E3779B97F4A7C15ull, locals[i]);
    }, 200);
    EXPECT_EQ(3, highRuns);
    EXPECT_EQ("low;H;high;low;H;high;low;H;high;", g_log);
}

// Every task waits: the clock jumps straight to the timer's expiry and on to
// the next time-out, each processed on time.
TEST(Kernel, TimerExpiryWhileEveryTaskWaits) {
    static UNSIGNED firedAt, timedOutAt;
    static STATUS waited;
    Boot([](VOID*) {
        NU_Create_Event_Group(&g_ev, "E");
        NU_Create_Semaphore(&g_sem, "S", 0, NU_FIFO);
        // Starts its wait during Boot, at the same tick that the driver later reads as c0, since
        // time does not move in between. Its limit of 1500 therefore ends at c0 + 1500.
        Spawn("SLOW", [](UNSIGNED, VOID*) {
            waited = NU_Obtain_Semaphore(&g_sem, 1500);
            timedOutAt = NU_Retrieve_Clock();
        }, 50);
    });
    KRN_RunAsTask([] {
        UNSIGNED c0 = NU_Retrieve_Clock();
        NU_Create_Timer(&g_timer, "T", [](UNSIGNED) {
            firedAt = NU_Retrieve_Clock();
            NU_Set_Events(&g_ev, 1, NU_OR);
        }, 0, 1000, 0, NU_ENABLE_TIMER);
        UNSIGNED got = 0;
        EXPECT_EQ(NU_SUCCESS, NU_Retrieve_Events(&g_ev, 1, NU_OR_CONSUME, &got, NU_SUSPEND));
        EXPECT_EQ(c0 + 1000, NU_Retrieve_Clock());
        EXPECT_EQ(c0 + 1000, firedAt);
        // Sleeps from c0 + 1000 to c0 + 2000, past SLOW's deadline. SLOW must record 1500 and not
        // 2000, so the jump has to stop at each deadline on the way.
        NU_Sleep(1000);
        EXPECT_EQ(NU_TIMEOUT, waited);
        EXPECT_EQ(c0 + 1500, timedOutAt);
    });
}

// Host threads of each kind raise while the runner thread sleeps (nothing to
// do, time standing still): each raise wakes it, and the LISR, the HISR and
// the waiting task all run before the system is idle again.
enum class Raiser { TestThread, Simulator, Poller, ConsoleReader };
void PrintTo(Raiser r, std::ostream* os) {
    static const char* const names[] = {"test thread", "simulator", "poller", "console reader"};
    *os << names[static_cast<int>(r)];
}
class InterruptWhileAsleep : public ::testing::TestWithParam<Raiser> {};

TEST_P(InterruptWhileAsleep, WakesTheRunner) {
    // Counts the passes of WAITER. It is atomic because the test's thread reads it while the task
    // belongs to the kernel's runner.
    static std::atomic<int> served{0};
    Boot([](VOID*) {
        ASSERT_EQ(NU_SUCCESS, NU_DBG_Start());
        NU_Create_Semaphore(&g_sem, "S", 0, NU_FIFO);
        NU_Create_HISR(&g_hisr, "IRQH", [] { NU_Release_Semaphore(&g_sem); }, 0, g_hisrStack, sizeof g_hisrStack);
        NU_Register_LISR(100, [](INT) { NU_Activate_HISR(&g_hisr); }, nullptr);
        Spawn("WAITER", [](UNSIGNED, VOID*) {
            for (;;) {
                NU_Obtain_Semaphore(&g_sem, NU_SUSPEND);
                served++;
            }
        }, 100);
    });
    // A host kernel call returns only once nothing runs: the runner thread is going to sleep.
    const Raiser kind = GetParam();
    // The interrupt kinds raise vector 100; the console kind feeds a key instead. The clock call
    // in front makes sure that the system is idle first, so each round tests waking and not an
    // interrupt during work.
    auto raise = [kind] {
        NU_Retrieve_Clock();
        if (kind == Raiser::ConsoleReader)
            KRN_ConsoleFeed("k", 1);
        else
            KRN_InterruptRaise(100, 0);
    };
    for (int round = 1; round <= 3; ++round) {
        switch (kind) {
        case Raiser::TestThread:
            raise();
            break;
        case Raiser::Simulator: {
            std::thread t(raise);
            t.join();
            break;
        }
        // This thread blocks in poll until the byte arrives, and then raises. The order of start
        // and write does not matter, because the byte stays in the pipe.
        case Raiser::Poller: {
            int fds[2];
            ASSERT_EQ(0, pipe(fds));
            std::thread t([&] {
                struct pollfd p = {fds[0], POLLIN, 0};
                ASSERT_EQ(1, poll(&p, 1, -1));
                raise();
            });
            ASSERT_EQ(1, write(fds[1], "x", 1));
            t.join();
            close(fds[0]);
            close(fds[1]);
            break;
        }
        case Raiser::ConsoleReader: {
            std::thread t(raise);
            t.join();
            break;
        }
        }
        NU_Retrieve_Clock();  // waits for the system to settle
        // A console key ends in the input queue and not at the semaphore, so it is checked there.
        // For the other kinds the count must equal the round: each raise was served once, none
        // lost or doubled.
        if (kind == Raiser::ConsoleReader) {
            UNSIGNED key = 0, n = 0;
            EXPECT_EQ(NU_SUCCESS, NU_Receive_From_Queue(KRN_ConsoleInputQueue(), &key, 1, &n, NU_NO_SUSPEND));
            EXPECT_EQ(static_cast<UNSIGNED>('k'), key);
        } else {
            EXPECT_EQ(round, served.load());
        }
    }
    EXPECT_EQ(0u, NU_Retrieve_Clock());  // no driven section: time stood still
}

INSTANTIATE_TEST_SUITE_P(Kernel, InterruptWhileAsleep,
                         ::testing::Values(Raiser::TestThread, Raiser::Simulator, Raiser::Poller,
                                           Raiser::ConsoleReader));

// Practically no limit, as the overflow case needs; StackUseIsReported lowers it to 100. Volatile
// makes the compiler read it at each level, so it cannot work out the depth beforehand.
volatile int g_depthLimit = 1 << 30;
volatile int g_sink;
// Uses at least 1024 bytes of stack a level. The frame is volatile and is read again after the
// inner call returns, which keeps the compiler from turning the recursion into a loop.
int Deep(int n) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(n);
    if (n >= g_depthLimit) return frame[0];
    return Deep(n + 1) + frame[0];
}

// The task's stack use is measured on the stack it really runs on.
TEST(Kernel, StackUseIsReported) {
    Boot([](VOID*) {
        NU_Create_Semaphore(&g_sem, "S", 0, NU_FIFO);
        Spawn("IDLE", [](UNSIGNED, VOID*) { NU_Obtain_Semaphore(&g_sem, NU_SUSPEND); }, 100);
        // Goes 100 levels deep and returns before it waits, so the stack is no longer in use when
        // it is examined. The reported minimum has to remember the deepest point.
        Spawn("DEEP", [](UNSIGNED, VOID*) {
            g_depthLimit = 100;  // about 100 KiB
            g_sink = Deep(0);
            NU_Obtain_Semaphore(&g_sem, NU_SUSPEND);
        }, 100);
    });
    UNSIGNED size[2] = {}, minimum[2] = {};
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(NU_SUCCESS, NU_Task_Information(&g_tasks[i], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, &size[i], &minimum[i]));
    // The size is the 4096 bytes given to Spawn. IDLE has barely used its stack and must have more
    // than 4096 * 9 / 10 = 3686 bytes left at its lowest; DEEP must have less left than IDLE.
    EXPECT_EQ(4096u, size[0]);
    EXPECT_LE(minimum[0], size[0]);
    EXPECT_GT(minimum[0], size[0] * 9 / 10);
    EXPECT_LT(minimum[1], minimum[0]);
}

// The depth limit keeps its start value here, so the recursion runs until the stack ends. The task
// runs during Boot, and the message must name it, so the overflow has to be recognised as such and
// traced to the running task.
TEST(KernelDeathTest, StackOverflowHitsTheGuardPage) {
    EXPECT_DEATH(
        {
            Boot([](VOID*) { Spawn("DEEP", [](UNSIGNED, VOID*) { g_sink = Deep(0); }, 100); });
        },
        "task \"DEEP\" overflowed its stack");
}

}  // namespace
