// The whole firmware on the real clock: its CPU while a cassette Position
// waits for its trigger (the wait looks at the trigger word every 2 ticks)
// next to the same firmware fully idle, measured in the same run: the median
// of several one-second windows each.
//
// Usage: bench_cassette_bench [windows] (default 10).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "BENCHUTIL.h"
#include "Core/START/START.h"
#include "MDH/MDHCTP.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

// Percent of one core in each of `windows` one-second windows.
std::vector<double> CpuPercentWindows(int windows) {
    std::vector<double> out;
    for (int i = 0; i < windows; ++i) {
        const double before = bench::ProcessCpuUs();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        out.push_back((bench::ProcessCpuUs() - before) / 1e6 * 100.0 / wall);
    }
    return out;
}

NU_TASK s_waiter;
char s_stack[16384];

void F_Wait(UNSIGNED, VOID*) { MDHCTPCASSETTE_PositionTriggerWait(); }

void F_Init(void* first_free) { Application_Initialize(first_free); }

}  // namespace

int main(int argc, char** argv) {
    const int windows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    char dir[] = "/tmp/tarn-cassette-bench-XXXXXX";  // storage files stay out of the caller's folder
    FILE* report = bench::QuietReport(dir);
    if (report == nullptr) return 1;
    KRN_Boot(bench::kFirmwareArgc, bench::FirmwareArgv(), F_Init, KRN_CLOCK_REAL);
    std::this_thread::sleep_for(std::chrono::seconds(12));  // start-up and its first status scans settle
    const bench::Spread idle = bench::SpreadOf(CpuPercentWindows(windows));
    KRN_RunAsTask([] {
        MDHCTPCASSETTE_Trigger = 0;  // nobody sets it: the wait goes on polling
        NU_Create_Task(&s_waiter, "BWAIT", F_Wait, 0, nullptr, s_stack, sizeof s_stack, 150, 0, NU_PREEMPT, NU_START);
    });
    const bench::Spread waiting = bench::SpreadOf(CpuPercentWindows(windows));
    std::fprintf(report, "CPU in %% of one core, median of %d one-second windows (p10 / p99):\n", windows);
    std::fprintf(report, "  floor, firmware idle:                     %6.2f (%.2f / %.2f)\n", idle.median, idle.p10,
                 idle.p99);
    std::fprintf(report, "  firmware with a Position waiting on trigger: %6.2f (%.2f / %.2f)\n", waiting.median,
                 waiting.p10, waiting.p99);
    std::fflush(report);
    const std::string cleanup = std::string("rm -rf ") + dir;
    if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir);
    std::_Exit(0);
}
