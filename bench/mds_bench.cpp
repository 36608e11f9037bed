// Media scheduler figures, in one run of the whole firmware on the virtual
// clock: init, load and unload requests per second through the scheduler to
// a processor that completes each command at once, each request a round trip
// (median, p10, p99), next to a bare kernel queue round trip between two
// tasks (the floor, median of batches); and the CPU the idle firmware uses,
// the median of one-second windows.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BENCHUTIL.h"
#include "Core/START/START.h"
#include "Job/MDS/MDSPRIV.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

constexpr int kRounds = 300;  // each round: one init, one load, one unload
constexpr int kBatches = 15, kBatchTrips = 2000;

// The processor: every command completes before the send returns; a load
// puts the plate on the drum, an unload takes it off.
u16 F_AtOnce(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* a) {
    MSG_Message* m = nullptr;
    if (a->ActionClass == 4 || a->ActionClass == 5) MDH_MediaOnDrumSet(a->ActionClass == 4 ? 4 : 0);
    if (a->ActionClass == 4) {
        MSG_Request(&m);
        MSG_StateSetup(m, MDH_CTL_LOADED_ON_DRUM, 0, 0);
        callback(m, user);
    }
    MSG_Request(&m);
    MSG_StateSetup(m, 1, 0, 0);
    callback(m, user);
    return 0;
}
const MDH_ActionItem kArray[] = {{F_AtOnce, MDH_ENGINE}, {nullptr, 0}};
u16 F_Source(u32, MDS_MediaArguments*, const MDH_ActionItem** array) {
    *array = kArray;
    return 0;
}

NU_SEMAPHORE s_done;
u32 s_failures = 0;
void F_Requester(MSG_Message* m, UNSIGNED) {
    u16 kind = 0, code = 0;
    MSG_TypeGet(m, &kind);
    MSG_StateCodeGet(m, &code);
    if (kind == MSG_KIND_STATE && code != 1) {  // forwarded progress
        MSG_Release(m);
        return;
    }
    if (kind == MSG_KIND_ERROR && s_failures++ < 3) std::fprintf(stderr, "failed: %u\n", (unsigned)ERR_ParamErrorCodeGet(MSG_ErrorMessageToError(m)));
    MSG_Release(m);
    NU_Release_Semaphore(&s_done);
}


void F_Init(void* first_free) { Application_Initialize(first_free); }


}  // namespace

int main() {
    char pattern[] = "/tmp/tarn-mds-bench-XXXXXX";
    FILE* report = bench::QuietReport(pattern);
    if (report == nullptr) return 1;
    KRN_Boot(bench::kFirmwareArgc, bench::FirmwareArgv(), F_Init, KRN_CLOCK_VIRTUAL);
    KRN_ClockStep(5);
    std::vector<double> requests[3], inits, trips;
    KRN_RunAsTask([&] {
        NU_Create_Semaphore(&s_done, "BDONE", 0, NU_FIFO);
        MDSCORE_ArraySource = F_Source;
        MDHCORE_FlagSet(MDH_ENGINE, MDHFRDEF_TASK_INITIALIZED, 1);
        MDH_MediaOnDrumSet(0);
        MDS_MediaArguments* a = nullptr;
        MDS_ArgumentsStructRequest(&a);
        a->Thickness = 250;
        const u16 instance = 40000;
        const auto one = [&](u16 (*request)(UNSIGNED, MDS_Callback, u16, MDS_MediaArguments*)) {
            a->Verified = 0;
            const u16 posted = request(0, F_Requester, instance, a);
            if (posted != 0) {
                if (s_failures++ < 3) std::fprintf(stderr, "refused: %u\n", (unsigned)posted);
                return;
            }
            NU_Obtain_Semaphore(&s_done, NU_SUSPEND);
        };
        const std::vector<double> all = bench::Timed(3 * kRounds, [&](int i) {
            one(i % 3 == 0 ? MDS_MediaInit : i % 3 == 1 ? MDS_Load : MDS_Unload);
        });
        for (int k = 0; k < 3; ++k)
            for (int r = 0; r < kRounds; ++r) requests[k].push_back(all[static_cast<std::size_t>(3 * r + k)]);
        // Inits alone: no plate reaches the drum, nothing is persisted.
        inits = bench::Timed(kRounds, [&](int) { one(MDS_MediaInit); });
        MDS_ArgumentsStructRelease(a);
        trips = bench::QueueRoundTripBatchesNs(kBatches, kBatchTrips);
    });
    // Idle: nothing scheduled, the clock standing.
    std::vector<double> idle;
    for (int i = 0; i < 5; ++i) {
        const double cpu0 = bench::ProcessCpuUs();
        ::usleep(1000000);
        idle.push_back((bench::ProcessCpuUs() - cpu0) / 1e3);
    }
    std::fprintf(report, "scheduler requests to a processor that completes at once, median (p10 / p99):\n");
    std::fprintf(report, "  floor, kernel queue round trip between two tasks: %.3f us\n", bench::MedianOf(trips) / 1e3);
    const char* const names[3] = {"init", "load (stores the last-media record: a battery-backed write)", "unload"};
    for (int k = 0; k < 3; ++k) {
        const bench::Spread r = bench::SpreadOf(requests[k]);
        std::fprintf(report, "  %s, in turn with the others: %.1f us (%.1f / %.1f)\n", names[k], r.median, r.p10,
                     r.p99);
    }
    const bench::Spread init = bench::SpreadOf(inits);
    std::fprintf(report, "  init alone (nothing persisted): %.1f us (%.1f / %.1f); %u failed in all\n", init.median,
                 init.p10, init.p99, (unsigned)s_failures);
    std::fprintf(report, "idle firmware: %.1f ms of CPU per second of wall time (median of 5)\n", bench::MedianOf(idle));
    std::fflush(report);
    const std::string cleanup = std::string("rm -rf ") + pattern;
    if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", pattern);
    std::_Exit(0);
}
