// The whole firmware on the real clock: its CPU while a cassette Position
// waits for its trigger (the wait looks at the trigger word every 2 ticks)
// next to the same firmware fully idle, measured in the same run.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Core/START/START.h"
#include "MDH/MDHCTP.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Percent of one core over a span of wall time.
double CpuPercentOver(std::chrono::seconds span) {
    const double before = CpuSeconds();
    std::this_thread::sleep_for(span);
    return (CpuSeconds() - before) * 100.0 / static_cast<double>(span.count());
}

NU_TASK s_waiter;
char s_stack[16384];

void F_Wait(UNSIGNED, VOID*) { MDHCTPCASSETTE_PositionTriggerWait(); }

void F_Init(void* first_free) { Application_Initialize(first_free); }

}  // namespace

int main(int argc, char** argv) {
    const auto span = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 10);
    char dir[] = "/tmp/tarn-cassette-bench-XXXXXX";  // storage files stay out of the caller's folder
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
    KRN_Boot(0, nullptr, F_Init, KRN_CLOCK_REAL);
    std::this_thread::sleep_for(std::chrono::seconds(12));  // start-up and its first status scans settle
    const double idle = CpuPercentOver(span);
    KRN_RunAsTask([] {
        MDHCTPCASSETTE_Trigger = 0;  // nobody sets it: the wait goes on polling
        NU_Create_Task(&s_waiter, "BWAIT", F_Wait, 0, nullptr, s_stack, sizeof s_stack, 150, 0, NU_PREEMPT, NU_START);
    });
    const double waiting = CpuPercentOver(span);
    std::printf("firmware idle:                               %.2f %% of one core\n", idle);
    std::printf("firmware with a Position waiting on trigger: %.2f %% of one core\n", waiting);
    std::fflush(stdout);
    std::_Exit(0);
}
