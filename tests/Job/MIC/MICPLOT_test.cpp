// A plotted image on the whole firmware of the default machine, on the
// virtual clock: main image control with the real media scheduler and the
// real plot controller, which reads the image's record in place and runs
// its Plot sequence on the simulated head, drum and carriage.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Core/PRM/PRM.h"
#include "Job/MIC/MICPRIV.h"
#include "Media/MDH/MDH.h"
#include "Platform/Kernel/KERNEL.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Plot/MPC/MPCTDP.h"
#include "support/FIRMWAREBOOT.h"
#include "support/MEDIASLOT.h"
#include "support/TASKRUNS.h"

namespace {

using Pair = std::pair<u16, u16>;

struct Seen {
    std::vector<Pair> image;  // each new (status, GUI) pair of the image
    std::vector<u16> errors;
    MIC_StatusRecord flush{};
    MIC_StatusRecord status{};
};
Seen& S() {
    static Seen s;
    return s;
}

void ImageCb(u8, MSG_Message* m) {
    if (m != nullptr) {
        S().errors.push_back(MSG_ErrorMessageToError(m));
        MSG_Release(m);
        return;
    }
    const Pair now{S().status.Status, S().status.GuiStatus};
    if (S().image.empty() || S().image.back() != now) S().image.push_back(now);
}

void FlushCb(u8, MSG_Message* m) {
    if (m == nullptr) return;
    S().errors.push_back(MSG_ErrorMessageToError(m));
    MSG_Release(m);
}

u32 Stat(u16 key) {
    u32 v = 0;
    PRM_KeyReadAll(key, &v, sizeof v);
    return v;
}

class MicPlotTest : public FirmwareTest {
  protected:
    void Boot() {
        FwBoot();
        KRN_ClockStep(10);
        S() = Seen{};
        for (const char* line : {"verbose user level srv", "verbose level srv all MPC", "verbose level srv all MIC"}) Command(line);
        Run([] {
            MediaSlotOneName();
            NU_Create_Semaphore(&S().flush.Semaphore, "TPLF", 1, NU_FIFO);
            NU_Create_Semaphore(&S().status.Semaphore, "TPLI", 1, NU_FIFO);
        });
    }
    bool Until(const std::function<bool()>& done, u32 ticks) { return KRN_RunUntil(done, ticks); }
    // Runs until `out`, which gathers the console's fresh output, shows `text`.
    bool Shows(std::string& out, const std::string& text, u32 ticks) {
        return Until(
            [&] {
                out += console_.Fresh();
                return Has(out, text);
            },
            ticks);
    }
    // At the dev access, a flush run and ended, then an image started up to
    // its plot; `out` gathers the console meanwhile.
    void FlushThenStartImage(std::string& out) {
        Command("access dev");
        out = Typed("image flush");
        ASSERT_TRUE(Shows(out, "*** Command Complete", 4000)) << out;
        EXPECT_HAS(Command("image flush end"), "*** Command Complete");
        out = Typed("image start");
        ASSERT_TRUE(Shows(out, "(Index=0) State: Plot\n", 4000)) << out;
    }
    void PlotJob();
};

// Flush, then a small test pattern on a manual plate: the load, the plot
// with the record's sizes and pattern, the unload and IMAGE_COMPLETE,
// with the caller told each status on the way and the test plot counted.
TEST_F(MicPlotTest, PlottedImageRunsToImageComplete) {
    Boot();
    PlotJob();
}

// The default machine's board inputs all read zero: long after supervision
// has judged them (30 s), a job still runs, since that hardware is only
// simulated and aborts nothing.
TEST_F(MicPlotTest, SimulatedBoardInputsAbortNoJob) {
    Boot();
    KRN_ClockStep(30 * 20);
    EXPECT_HAS(Command("abort faults"), "System fault:           none\n");
    // No media-handler processor holds an abort fault a command would see.
    for (u16 i = 0; i < MDH_PROCESSORS; ++i) EXPECT_EQ(MDH_Processors[i].abort_fault, 0) << i;
    PlotJob();
}

// An override typed while an image runs reaches that image's record at once
// (the record `image params` prints and the plot controller reads in
// place); an idle task's record takes the override only when its image
// starts.
TEST_F(MicPlotTest, ImageParmReachesTheRunningImage) {
    Boot();
    std::string out;
    const auto until = [&](const std::string& text, u32 ticks) { return Shows(out, text, ticks); };
    Command("access dev");
    EXPECT_HAS(Command("image parm scanlines 1792"), "New override value for 'Scan Lines' = 1792\n");
    EXPECT_HAS(Command("image params"), "ScanLines         = 28800\n");
    out = Typed("image flush");
    ASSERT_TRUE(until("*** Command Complete", 4000)) << out;
    EXPECT_HAS(Command("image flush end"), "*** Command Complete");
    out = Typed("image start");
    // The plot waits for its parameters until they are said to be ready.
    ASSERT_TRUE(until("(Index=0) State: Plot\n", 4000)) << out;
    EXPECT_HAS(Command("image params"), "ScanLines         = 1792\n");
    EXPECT_HAS(Command("image parm scanlines 448"), "New override value for 'Scan Lines' = 448\n");
    EXPECT_HAS(Command("image params"), "ScanLines         = 448\n");
}

// `image cancel` ends with its own result, told by the MIC task that alone
// knows whether there is an image to cancel: refused with its code when
// there is none (an idle task, a task that ran a flush), with nothing said
// afterwards, and complete when the image it names is cancelled.
TEST_F(MicPlotTest, ImageCancelEndsWithItsOwnResult) {
    Boot();
    std::string out;
    const auto until = [&](const std::string& text, u32 ticks) { return Shows(out, text, ticks); };
    const auto nothing_after = [&](const std::string& line) {
        KRN_ClockStep(100);
        const std::string after = console_.Fresh();
        EXPECT_LACKS(after, "Unsolicited") << line;
        EXPECT_LACKS(after, "Cancel failed") << line;
        EXPECT_LACKS(after, "*** Command") << line;
    };
    out = Command("image cancel");
    EXPECT_HAS(out, "C MIC: (Index=0) Cancel failed\n*** Command Failed: 38203\n");
    EXPECT_LACKS(out, "Complete");
    nothing_after("idle");
    Command("access dev");
    out = Typed("image flush");
    ASSERT_TRUE(until("*** Command Complete", 4000)) << out;
    out = Command("image cancel");
    EXPECT_HAS(out, "C MIC: (Index=0) Cancel failed\n*** Command Failed: 38221\n");
    EXPECT_LACKS(out, "Complete");
    nothing_after("after the flush");
    EXPECT_HAS(Command("image flush end"), "*** Command Complete");
    out = Typed("image start");
    ASSERT_TRUE(until("(Index=0) State: Plot\n", 4000)) << out;
    out = Command("image cancel");
    EXPECT_HAS(out, "*** Command Complete\n");
    EXPECT_LACKS(out, "Failed");
    // The image goes its cancel's way to its end.
    out = "";
    ASSERT_TRUE(until("*** Command", 4000)) << out;
    EXPECT_HAS(out, "(Index=0) State: Load cancel\n");
    EXPECT_LACKS(out, "Cancel failed");
}

// `image update` ends with the MIC task's answer as `image cancel` does: on
// a task with no image, refused with its code after the task's own line,
// nothing said afterwards and the task's parameters as they were; on a
// running image, complete with the image's parameters changed.
TEST_F(MicPlotTest, ImageUpdateEndsWithItsOwnResult) {
    Boot();
    std::string out;
    Command("access field");
    const std::string before = Command("image params");
    EXPECT_HAS(before, "ScanLines         = 28800\n");
    out = Command("image update");
    EXPECT_HAS(out, "C MIC: Parameters Update failed (Index=0)\n*** Command Failed: 38203\n");
    EXPECT_LACKS(out, "Complete");
    KRN_ClockStep(100);
    const std::string after = console_.Fresh();
    EXPECT_LACKS(after, "Unsolicited");
    EXPECT_LACKS(after, "*** Command");
    EXPECT_EQ(before, Command("image params"));
    ASSERT_NO_FATAL_FAILURE(FlushThenStartImage(out));
    out = Command("image update");
    EXPECT_HAS(out, "*** Command Complete\n");
    EXPECT_LACKS(out, "failed");
    EXPECT_HAS(Command("image params"), "ScanLines         = 2400\n");
}

// `image update` lines typed in one write while the MIC task gets no time
// (a busy core): the monitor reads the whole write, the lines past the room
// kept for the MIC task's own events and its other callers refused with
// 33525, so the monitor never waits behind the task. Each update the task
// then takes posts the image's "parameters updated" event back to its own
// queue: once it runs again every line ends with its answer and the monitor
// answers after.
TEST_F(MicPlotTest, UpdatesFillingTheQueueBehindABusyTaskAllEnd) {
    Boot();
    std::string out;
    ASSERT_NO_FATAL_FAILURE(FlushThenStartImage(out));
    NU_TASK* task = MIC.mic_task;
    HoldTask(task);
    KRN_ClockStep(5);
    const UNSIGNED room = MSG_QueueRoomGet(&MIC.queue);
    ASSERT_EQ(room, 50u) << "the queue starts empty";
    out = console_.Fresh();
    constexpr int kLines = 60;  // the queue takes 50
    TypeInOneWrite("image update", kLines);
    // The monitor goes through the whole write while the task is held.
    ASSERT_TRUE(KRN_RunUntil(
        [&] {
            out += console_.Fresh();
            return Occurrences(out, "Parameters update\n") + Occurrences(out, "line not taken\n") >=
                   static_cast<size_t>(kLines);
        },
        2000))
        << Occurrences(out, "*** Command ") << " results\n"
        << out;
    // The first line goes straight to the task waiting on its queue; the
    // queue then takes lines while 20 entries are free: 31 of them.
    const size_t taken = Occurrences(out, "Parameters update\n");
    EXPECT_EQ(taken, 32u) << out;
    EXPECT_EQ(MSG_QueueRoomGet(&MIC.queue), 19u) << "the lines leave the kept room free";
    EXPECT_HAS(out, "The main image control has too many requests waiting, line not taken\n"
                    "*** Command Failed: 33525\n   [Failure Sending Message - Queue Full]\n");
    ReleaseTask(task);
    ASSERT_TRUE(GatherUntil(console_, out, "*** Command ", static_cast<size_t>(kLines), 4000))
        << Occurrences(out, "*** Command ") << " results\n"
        << out;
    KRN_ClockStep(20);
    out += console_.Fresh();
    EXPECT_EQ(Occurrences(out, "*** Command "), static_cast<size_t>(kLines)) << out;
    EXPECT_EQ(Occurrences(out, "*** Command Complete"), taken) << out;
    EXPECT_EQ(Occurrences(out, "*** Command Failed: 33525"), static_cast<size_t>(kLines) - taken) << out;
    EXPECT_HAS(Command("image"), "*** Command Complete");
}

void MicPlotTest::PlotJob() {
    Run([] { ASSERT_EQ(MIC_FlushStart(FlushCb, &S().flush), 0); });
    ASSERT_TRUE(Until([] { return S().flush.Status == MIC_FLUSH_COMPLETE; }, 4000)) << console_.Fresh();
    u8 task = 0;
    u32 tests_before = 0;
    Run([&] {
        ASSERT_EQ(MIC_FlushEnd(), 0);
        ASSERT_EQ(MIC_TaskReserve(&task), 0);
        MIC_ImageParams* p = nullptr;
        ASSERT_EQ(MIC_ImageParamPtrGet(task, &p), 0);
        p->MediaType = 1;
        p->MediaLengthMscan = 1030000;
        p->MediaLengthSscan = 800000;
        p->MediaThickness = 300;
        p->TestPlot = 1;
        p->TestPatternNum = 12;
        p->ImageLengthMscan = 2400;  // one inch
        p->ScanLines = 448;          // two swaths
        tests_before = Stat(1604);
        ASSERT_EQ(MIC_ImageStart(task, 7, ImageCb, &S().status), 0);
    });
    // The plot waits for its parameters until the caller says they are ready.
    ASSERT_TRUE(Until([] { return S().status.GuiStatus == 368; }, 4000)) << console_.Fresh();
    EXPECT_EQ(S().status.Status, MIC_IMAGE_STARTING);
    EXPECT_EQ(S().status.Flags & 1u, 1u);
    Run([&] { ASSERT_EQ(MIC_ImageParamsUpdate(task), 0); });
    std::string out;
    ASSERT_TRUE(Until(
        [&] {
            out += console_.Fresh();
            return S().status.Status == MIC_IMAGE_COMPLETE || S().status.Status == MIC_IMAGE_ERROR;
        },
        20000))
        << out;
    out += console_.Fresh();
    EXPECT_EQ(S().status.Status, MIC_IMAGE_COMPLETE) << out;
    EXPECT_EQ(S().status.GuiStatus, 16);
    EXPECT_TRUE(S().errors.empty()) << S().errors.front();
    // The plot controller took the image from the record it was handed.
    EXPECT_HAS(out, "Image is 2400 mainscan input pixels, 448 input scanlines\n");
    EXPECT_HAS(out, "Generating test plot using pattern 12\n");
    EXPECT_HAS(out, "Using media 1 (Default) settings\n");
    EXPECT_HAS(out, "(ID:7) Plot: Completed\n");
    EXPECT_LACKS(out, "Plot: Aborted");
    // The plate it loaded is taken off again.
    EXPECT_HAS(out, "(Index=0) State: Unload\n");
    EXPECT_LACKS(out, "no need to unload");
    EXPECT_EQ(S().status.Progress.percent, 100);
    // Status in order: started, waiting for parameters, edge detect, imaging,
    // exposed, complete. A test pattern feeds itself: the plot never asks
    // for data, so no 64 comes between.
    const std::vector<Pair> want = {{48, 64}, {48, 368}, {48, 288}, {80, 304}, {96, 320}, {128, 16}};
    size_t at = 0;
    for (const Pair& p : S().image)
        if (at < want.size() && p == want[at]) ++at;
    std::string seen;
    for (const Pair& p : S().image) seen += std::to_string(p.first) + "/" + std::to_string(p.second) + " ";
    EXPECT_EQ(at, want.size()) << seen;
    EXPECT_EQ(Stat(1604), tests_before + 1);
    Run([&] {
        EXPECT_EQ(MIC_ImageEnd(task), 0);
        EXPECT_EQ(S().status.Status, MIC_IMAGE_IDLE);
    });
}

}  // namespace
