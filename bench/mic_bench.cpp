// Main image control figures, in one run of the whole firmware on the
// virtual clock: the wall time of an image from its start to IMAGE_COMPLETE
// (load and unload without a plot, through the MIC task and its state
// machine) next to the same load and unload asked of the scheduler alone
// (the floor); median, p10 and p99 of each.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BENCHUTIL.h"
#include "Core/START/START.h"
#include "Job/MDS/MDS.h"
#include "Job/MIC/MIC.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

using Clock = std::chrono::steady_clock;
// Counts nanoseconds first and divides as a double, so fractions survive: 1,500 ns gives 1.5,
// where a cast to whole microseconds would give 1.
double Us(Clock::duration d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / 1000.0;
}

constexpr int kImages = 100;

NU_SEMAPHORE s_done;
MIC_StatusRecord s_flush, s_image;
// The status F_Callback waits for. It also selects which record is read, so it is set before the
// flush or the image is started.
u16 s_target = 0;

// With a message it only gives the message back; without one it compares the selected record's
// status with s_target. Other statuses pass without a signal, so the waiter wakes at the target
// only.
void F_Callback(u8, MSG_Message* m) {
    if (m != nullptr) {
        MSG_Release(m);
        return;
    }
    const MIC_StatusRecord& r = s_target == MIC_FLUSH_COMPLETE ? s_flush : s_image;
    if (r.Status == s_target) NU_Release_Semaphore(&s_done);
}

// The state code is read before the message is released. A code other than 1 leaves s_done alone,
// so a request that never reports 1 ends in the waiter's timeout.
void F_SchedulerDone(MSG_Message* m, UNSIGNED) {
    u16 code = 0;
    MSG_StateCodeGet(m, &code);
    MSG_Release(m);
    if (code == 1) NU_Release_Semaphore(&s_done);
}

void F_Init(void* first_free) { Application_Initialize(first_free); }

}  // namespace

int main() {
    char pattern[] = "/tmp/tarn-mic-bench-XXXXXX";
    FILE* report = bench::QuietReport(pattern);
    if (report == nullptr) return 1;
    KRN_Boot(bench::kFirmwareArgc, bench::FirmwareArgv(), F_Init, KRN_CLOCK_VIRTUAL);
    KRN_ClockStep(10);
    std::vector<double> images, pairs;
    bool ok = true;
    KRN_RunAsTask([&] {
        // s_done starts at 0 so that a wait blocks until a callback signals; the two record
        // semaphores start at 1, so the first obtain of each succeeds at once.
        NU_Create_Semaphore(&s_done, "BMIC", 0, NU_FIFO);
        NU_Create_Semaphore(&s_flush.Semaphore, "BMICF", 1, NU_FIFO);
        NU_Create_Semaphore(&s_image.Semaphore, "BMICI", 1, NU_FIFO);
        s_target = MIC_FLUSH_COMPLETE;
        if (MIC_FlushStart(F_Callback, &s_flush) != 0 || NU_Obtain_Semaphore(&s_done, 2000) != NU_SUCCESS ||
            MIC_FlushEnd() != 0) {
            ok = false;
            return;
        }
        s_target = MIC_IMAGE_COMPLETE;
        for (int i = 0; i < kImages && ok; ++i) {
            const Clock::time_point t0 = Clock::now();
            u8 task = 0;
            MIC_ImageParams* p = nullptr;
            ok = MIC_TaskReserve(&task) == 0 && MIC_ImageParamPtrGet(task, &p) == 0;
            if (!ok) break;
            p->MediaType = 1;
            p->MediaLengthMscan = 1030000;
            p->MediaLengthSscan = 800000;
            p->MediaThickness = 300;
            p->NoPlot = 1;
            // The chain stops at the first failure, so MIC_ImageEnd is reached only after the
            // completion signal. The sample spans reservation and parameter setup through
            // MIC_ImageEnd.
            ok = MIC_ImageStart(task, static_cast<u16>(i + 1), F_Callback, &s_image) == 0 &&
                 NU_Obtain_Semaphore(&s_done, 2000) == NU_SUCCESS && MIC_ImageEnd(task) == 0;
            images.push_back(Us(Clock::now() - t0));
        }
        for (int i = 0; i < kImages && ok; ++i) {
            const Clock::time_point t0 = Clock::now();
            MDS_MediaArguments* a = nullptr;
            u16 instance = 0;
            MDS_MediaInstanceNew(&instance);
            // The unload is posted only after the load has signalled, with the same instance and
            // argument block; the block is released once the unload is done.
            ok = MDS_ArgumentsStructRequest(&a) == 0 && MDS_Load(0, F_SchedulerDone, instance, a) == 0 &&
                 NU_Obtain_Semaphore(&s_done, 2000) == NU_SUCCESS &&
                 MDS_Unload(0, F_SchedulerDone, instance, a) == 0 &&
                 NU_Obtain_Semaphore(&s_done, 2000) == NU_SUCCESS && MDS_ArgumentsStructRelease(a) == 0;
            pairs.push_back(Us(Clock::now() - t0));
        }
    });
    // A failed round has pushed its time as well, but this exit comes before any median is taken.
    if (!ok) {
        std::fprintf(report, "mic bench: a request did not complete\n");
        return 1;
    }
    const bench::Spread image = bench::SpreadOf(images), pair = bench::SpreadOf(pairs);
    std::fprintf(report, "%d of each, median (p10 / p99) in us:\n", kImages);
    std::fprintf(report, "  floor, the same load and unload by the scheduler alone: %10.1f (%.1f / %.1f)\n",
                 pair.median, pair.p10, pair.p99);
    std::fprintf(report, "  image start to IMAGE_COMPLETE (load, unload):           %10.1f (%.1f / %.1f)\n",
                 image.median, image.p10, image.p99);
    // _Exit runs no destructors or exit handlers and need not flush stdio, so the report is
    // flushed here.
    std::fflush(report);
    const std::string cleanup = std::string("rm -rf ") + pattern;
    if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", pattern);
    std::_Exit(0);
}
