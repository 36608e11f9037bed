// Media-handler figures, in one run of the whole firmware on the virtual
// clock: the cost per row of a 200-row simulated step table next to a kernel
// queue round trip between two tasks, and the cost of a clock tick while the
// master timer counts down next to an idle tick; each a median over runs or
// batches.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BENCHUTIL.h"
#include "Core/START/START.h"
#include "Media/MDH/MDH.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ns(Clock::duration d) { return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()); }

constexpr int kRows = 200;
constexpr int kRuns = 200;
constexpr int kBatches = 15, kBatchTrips = 2000;
constexpr int kTickBatches = 15, kBatchTicks = 1000;

u8 StepTrue(void) { return 1; }
MDH_SequenceStep s_table[kRows + 1];

void F_Init(void* first_free) { Application_Initialize(first_free); }

// Nanoseconds per clock tick, one figure per batch.
std::vector<double> TickBatches() {
    std::vector<double> out;
    for (int b = 0; b < kTickBatches; ++b) {
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < kBatchTicks; ++i) KRN_ClockStep(1);
        out.push_back(Ns(Clock::now() - t0) / kBatchTicks);
    }
    return out;
}

}  // namespace

int main() {
    // The firmware's storage files go to a scratch folder, its console to /dev/null.
    char pattern[] = "/tmp/tarn-mdh-bench-XXXXXX";
    FILE* report = bench::QuietReport(pattern);
    if (report == nullptr) return 1;
    KRN_Boot(bench::kFirmwareArgc, bench::FirmwareArgv(), F_Init, KRN_CLOCK_VIRTUAL);
    KRN_ClockStep(5);
    for (int i = 0; i < kRows; ++i) s_table[i] = MDH_SequenceStep{"Bench Run: Step", StepTrue, MDH_NEXT, MDH_NEXT, 3};
    s_table[kRows] = MDH_SequenceStep{"Bench Run: End", nullptr};
    std::vector<double> runs, trips;
    KRN_RunAsTask([&] {
        // The engine's processor record runs the table from this task.
        runs = bench::Timed(kRuns, [](int) { MDHCORE_CommandSequence(MDH_ENGINE, s_table); });
        trips = bench::QueueRoundTripBatchesNs(kBatches, kBatchTrips);
    });
    // Ticks with every processor idle (master timer at rest) ...
    const double idle_tick = bench::MedianOf(TickBatches());
    // ... and with all seven countdowns loaded.
    KRN_RunAsTask([] {
        for (u16 p = 0; p < MDH_PROCESSORS; ++p) MDHCORE_CountdownStart(p, 10 * kTickBatches * kBatchTicks);
    });
    const double busy_tick = bench::MedianOf(TickBatches());
    std::fprintf(report, "medians:\n");
    std::fprintf(report, "  floor, kernel queue round trip between two tasks: %.0f ns\n", bench::MedianOf(trips));
    std::fprintf(report, "  media handler sequence: %.0f ns per simulated row (%d rows, %d runs)\n",
                 bench::MedianOf(runs) * 1e3 / kRows, kRows, kRuns);
    std::fprintf(report, "  floor, idle clock tick (master timer at rest): %.0f ns\n", idle_tick);
    std::fprintf(report, "  clock tick with the master timer counting: %.0f ns\n", busy_tick);
    std::fflush(report);
    const std::string cleanup = std::string("rm -rf ") + pattern;
    if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", pattern);
    std::_Exit(0);
}
