// Kernel layer figures: the cost of a one-word message round trip between two
// tasks through two queues, next to the same ping-pong between two bare host
// threads on a mutex and condition variables; then the CPU the firmware's
// real-time clock costs while an idle set of tasks waits, next to a bare host
// thread waking every tick. Round trips: median, p10 and p99 over batches;
// CPU: medians over one-second windows.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "BENCHUTIL.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

constexpr int kRoundTrips = 10000;  // per batch
constexpr int kBatches = 15;
constexpr int kIdleSeconds = 10;

NU_QUEUE s_ping, s_pong;
UNSIGNED s_pingMem[8], s_pongMem[8];
NU_TASK s_echo;
char s_echoStack[4096];

// The idle set: tasks parked on their queues as the firmware's server tasks
// are, a few polling tasks that sleep one tick, and a periodic timer.
constexpr int kParked = 56;
constexpr int kPollers = 4;
NU_TASK s_idle[kParked + kPollers];
NU_QUEUE s_idleQ[kParked];
UNSIGNED s_idleQMem[kParked][4];
char s_idleStacks[kParked + kPollers][2048];
NU_TIMER s_timer;
NU_EVENT_GROUP s_timerEvents;

void F_Echo(UNSIGNED, VOID*) {
    for (;;) {
        UNSIGNED m, n;
        NU_Receive_From_Queue(&s_ping, &m, 1, &n, NU_SUSPEND);
        NU_Send_To_Queue(&s_pong, &m, 1, NU_SUSPEND);
    }
}

void F_Parked(UNSIGNED i, VOID*) {
    for (;;) {
        UNSIGNED m, n;
        NU_Receive_From_Queue(&s_idleQ[i], &m, 1, &n, NU_SUSPEND);
    }
}

void F_Poller(UNSIGNED, VOID*) {
    for (;;) NU_Sleep(1);
}

void F_Init(VOID*) {
    NU_Create_Queue(&s_ping, "PING", s_pingMem, 8, NU_FIXED_SIZE, 1, NU_FIFO);
    NU_Create_Queue(&s_pong, "PONG", s_pongMem, 8, NU_FIXED_SIZE, 1, NU_FIFO);
    NU_Create_Task(&s_echo, "ECHO", F_Echo, 0, nullptr, s_echoStack, sizeof s_echoStack, 100, 0, NU_PREEMPT,
                   NU_START);
    for (int i = 0; i < kParked; ++i) {
        NU_Create_Queue(&s_idleQ[i], "IDLEQ", s_idleQMem[i], 4, NU_FIXED_SIZE, 1, NU_FIFO);
        NU_Create_Task(&s_idle[i], "PARKED", F_Parked, i, nullptr, s_idleStacks[i], 2048, 100, 0, NU_PREEMPT,
                       NU_START);
    }
    for (int i = kParked; i < kParked + kPollers; ++i)
        NU_Create_Task(&s_idle[i], "POLLER", F_Poller, 0, nullptr, s_idleStacks[i], 2048, 100, 0, NU_PREEMPT,
                       NU_START);
    NU_Create_Event_Group(&s_timerEvents, "TMREV");
    NU_Create_Timer(&s_timer, "TMR", [](UNSIGNED) { NU_Set_Events(&s_timerEvents, 1, NU_OR); }, 0, 20, 20,
                    NU_ENABLE_TIMER);
}

double F_KernelRoundTripUs() {
    double us = 0;
    KRN_RunAsTask([&] {
        UNSIGNED m = 1, n;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRoundTrips; ++i) {
            NU_Send_To_Queue(&s_ping, &m, 1, NU_SUSPEND);
            NU_Receive_From_Queue(&s_pong, &m, 1, &n, NU_SUSPEND);
        }
        auto t1 = std::chrono::steady_clock::now();
        us = std::chrono::duration<double, std::micro>(t1 - t0).count() / kRoundTrips;
    });
    return us;
}

double F_HostRoundTripUs() {
    std::mutex m;
    std::condition_variable pingCv, pongCv;
    bool ping = false, pong = false;
    std::thread echo([&] {
        for (int i = 0; i < kRoundTrips; ++i) {
            std::unique_lock<std::mutex> lk(m);
            pingCv.wait(lk, [&] { return ping; });
            ping = false;
            pong = true;
            pongCv.notify_one();
        }
    });
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
        std::unique_lock<std::mutex> lk(m);
        ping = true;
        pingCv.notify_one();
        pongCv.wait(lk, [&] { return pong; });
        pong = false;
    }
    auto t1 = std::chrono::steady_clock::now();
    echo.join();
    return std::chrono::duration<double, std::micro>(t1 - t0).count() / kRoundTrips;
}

double F_CpuSeconds(int who = RUSAGE_SELF) {
    struct rusage ru;
    getrusage(who, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// What the host charges for nothing but waking 20 times a second: the floor
// under any 50 ms tick.
double F_BareTickerPercent(int seconds) {
    double cpu0 = F_CpuSeconds(RUSAGE_THREAD);
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < seconds * 1000 / KRN_TICK_MS; ++i) {
        next.tv_nsec += KRN_TICK_MS * 1000000L;
        if (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            next.tv_sec++;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    return 100.0 * (F_CpuSeconds(RUSAGE_THREAD) - cpu0) / seconds;
}

}  // namespace

// Percent of one core the process used in each of `seconds` one-second windows.
std::vector<double> F_IdleWindows(int seconds) {
    std::vector<double> out;
    for (int i = 0; i < seconds; ++i) {
        const double cpu0 = F_CpuSeconds();
        const auto w0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
        out.push_back(100.0 * (F_CpuSeconds() - cpu0) / wall);
    }
    return out;
}

int main(int argc, char** argv) {
    std::vector<double> host_trips, kernel_trips, ticker;
    for (int i = 0; i < kBatches; ++i) host_trips.push_back(F_HostRoundTripUs());
    for (int i = 0; i < 5; ++i) ticker.push_back(F_BareTickerPercent(1));
    KRN_Boot(argc, argv, F_Init, KRN_CLOCK_REAL);
    for (int i = 0; i < kBatches; ++i) kernel_trips.push_back(F_KernelRoundTripUs());
    const bench::Spread host = bench::SpreadOf(host_trips), kernel = bench::SpreadOf(kernel_trips);
    std::printf("one-word round trip, median (p10 / p99) of %d batches of %d trips:\n", kBatches, kRoundTrips);
    std::printf("  floor, bare host threads, mutex + condvar %8.2f us (%.2f / %.2f)\n", host.median, host.p10,
                host.p99);
    std::printf("  kernel tasks, two queues                  %8.2f us (%.2f / %.2f)\n", kernel.median, kernel.p10,
                kernel.p99);
    std::fflush(stdout);

    const UNSIGNED c0 = NU_Retrieve_Clock();
    const bench::Spread idle = bench::SpreadOf(F_IdleWindows(kIdleSeconds));
    const UNSIGNED ticks = NU_Retrieve_Clock() - c0;
    std::printf("idle, real-time clock, %d tasks + 1 periodic timer, %d one-second windows (%lu ticks):\n",
                kParked + kPollers + 1, kIdleSeconds, static_cast<unsigned long>(ticks));
    std::printf("  floor, a bare host thread waking every %d ms: %.2f %% of one core (median)\n", KRN_TICK_MS,
                bench::MedianOf(ticker));
    std::printf("  process CPU: %.2f %% of one core (median; p10 %.2f, p99 %.2f)\n", idle.median, idle.p10, idle.p99);
    std::fflush(stdout);
    KRN_Exit(0);
}
