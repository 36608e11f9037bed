// Media-handler figures, in one run of the whole firmware on the virtual
// clock: the cost per row of a 200-row simulated step table next to a kernel
// queue round trip between two tasks, and the cost of a clock tick while the
// master timer counts down next to an idle tick.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BENCHUTIL.h"
#include "Core/START/START.h"
#include "Media/MDH/MDH.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ns(Clock::duration d) { return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()); }

constexpr int kRows = 200;
constexpr int kRuns = 200;
constexpr int kRoundTrips = 20000;
constexpr int kTicks = 20000;

u8 StepTrue(void) { return 1; }
MDH_SequenceStep s_table[kRows + 1];

void F_Init(void* first_free) { Application_Initialize(first_free); }

}  // namespace

int main() {
    // The firmware's storage files go to a scratch folder.
    char pattern[] = "/tmp/tarn-mdh-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr || ::chdir(pattern) != 0) return 1;
    KRN_Boot(bench::kFirmwareArgc, bench::FirmwareArgv(), F_Init, KRN_CLOCK_VIRTUAL);
    KRN_ClockStep(5);
    for (int i = 0; i < kRows; ++i) s_table[i] = MDH_SequenceStep{"Bench Run: Step", StepTrue, MDH_NEXT, MDH_NEXT, 3};
    s_table[kRows] = MDH_SequenceStep{"Bench Run: End", nullptr};
    double per_row = 0, per_trip = 0;
    KRN_RunAsTask([&] {
        // The engine's processor record runs the table from this task.
        Clock::time_point t0 = Clock::now();
        for (int r = 0; r < kRuns; ++r) MDHCORE_CommandSequence(MDH_ENGINE, s_table);
        per_row = Ns(Clock::now() - t0) / (kRuns * kRows);
        per_trip = bench::QueueRoundTripNs(kRoundTrips);
    });
    // Ticks with every processor idle (master timer at rest) ...
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kTicks; ++i) KRN_ClockStep(1);
    const double idle_tick = Ns(Clock::now() - t0) / kTicks;
    // ... and with all seven countdowns loaded.
    KRN_RunAsTask([] {
        for (u16 p = 0; p < MDH_PROCESSORS; ++p) MDHCORE_CountdownStart(p, 10 * kTicks);
    });
    t0 = Clock::now();
    for (int i = 0; i < kTicks; ++i) KRN_ClockStep(1);
    const double busy_tick = Ns(Clock::now() - t0) / kTicks;
    std::printf("media handler sequence: %.0f ns per simulated row (%d rows x %d runs)\n", per_row, kRows, kRuns);
    std::printf("baseline kernel queue round trip between two tasks: %.0f ns\n", per_trip);
    std::printf("clock tick with the master timer counting: %.0f ns\n", busy_tick);
    std::printf("baseline idle clock tick (master timer at rest): %.0f ns\n", idle_tick);
    std::fflush(stdout);
    const std::string cleanup = std::string("rm -rf ") + pattern;
    if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", pattern);
    std::_Exit(0);
}
