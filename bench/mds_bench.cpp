// Media scheduler figures, in one run of the whole firmware on the virtual
// clock: init, load and unload requests per second through the scheduler to
// a processor that completes each command at once, next to a bare kernel
// queue round trip between two tasks; and the CPU the idle firmware uses
// over a second of wall time.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BENCHUTIL.h"
#include "Core/START/START.h"
#include "Job/MDS/MDSPRIV.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ns(Clock::duration d) { return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()); }

constexpr int kRounds = 2000;  // each round: one init, one load, one unload
constexpr int kRoundTrips = 20000;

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

double CpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/tarn-mds-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr || ::chdir(pattern) != 0) return 1;
    KRN_Boot(bench::kFirmwareArgc, bench::FirmwareArgv(), F_Init, KRN_CLOCK_VIRTUAL);
    KRN_ClockStep(5);
    double per_request = 0, per_init = 0, per_trip = 0;
    KRN_RunAsTask([&] {
        NU_Create_Semaphore(&s_done, "BDONE", 0, NU_FIFO);
        MDSCORE_ArraySource = F_Source;
        MDHCORE_FlagSet(MDH_ENGINE, MDHFRDEF_TASK_INITIALIZED, 1);
        MDH_MediaOnDrumSet(0);
        MDS_MediaArguments* a = nullptr;
        MDS_ArgumentsStructRequest(&a);
        a->Thickness = 250;
        const u16 instance = 40000;
        Clock::time_point t0 = Clock::now();
        for (int r = 0; r < kRounds; ++r) {
            for (auto request : {MDS_MediaInit, MDS_Load, MDS_Unload}) {
                a->Verified = 0;
                const u16 posted = request(0, F_Requester, instance, a);
                if (posted != 0) {
                    if (s_failures++ < 3) std::fprintf(stderr, "refused: %u\n", (unsigned)posted);
                    continue;
                }
                NU_Obtain_Semaphore(&s_done, NU_SUSPEND);
            }
        }
        per_request = Ns(Clock::now() - t0) / (3.0 * kRounds);
        // Inits alone: no plate reaches the drum, nothing is persisted.
        t0 = Clock::now();
        for (int r = 0; r < kRounds; ++r) {
            a->Verified = 0;
            if (MDS_MediaInit(0, F_Requester, instance, a) == 0) NU_Obtain_Semaphore(&s_done, NU_SUSPEND);
        }
        per_init = Ns(Clock::now() - t0) / kRounds;
        MDS_ArgumentsStructRelease(a);
        per_trip = bench::QueueRoundTripNs(kRoundTrips);
    });
    // Idle: nothing scheduled, the clock standing; a second of wall time.
    const double cpu0 = CpuMs();
    ::usleep(1000000);
    const double idle_cpu = CpuMs() - cpu0;
    std::printf("scheduler requests (init, load, unload) to an at-once processor: %.0f per second (%.0f ns each, %u failed)\n",
                1e9 / per_request, per_request, (unsigned)s_failures);
    std::printf("init requests alone (nothing persisted): %.0f per second (%.0f ns each)\n", 1e9 / per_init, per_init);
    std::printf("  (each load stores the last-media record: a battery-backed parameter write)\n");
    std::printf("baseline kernel queue round trip between two tasks: %.0f ns\n", per_trip);
    std::printf("idle firmware: %.1f ms of CPU over 1000 ms of wall time\n", idle_cpu);
    std::fflush(stdout);
    const std::string cleanup = std::string("rm -rf ") + pattern;
    if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", pattern);
    std::_Exit(0);
}
