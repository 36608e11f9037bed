// Plot controller API: cancel and shutdown on an idle engine, the
// workstation's suspend text, multi-plot counts, drum speed arithmetic.
#include "MPCBOOT.h"
#include "Plot/MPC/MPCAPI.h"
#include "Plot/MPC/MPCPRIV.h"

namespace {
std::vector<u16> g_codes;
void Client(MSG_Message* msg, UNSIGNED) {
    u16 code = 0;
    MSG_StateCodeGet(msg, &code);
    g_codes.push_back(code);
    MSG_Release(msg);
}
}  // namespace

TEST(SuspendFaultTest, NumberAfterTheMarkerOrZero) {
    struct Case { const char* text; u32 number; };
    const Case cases[] = {
        {"Disk full (VEVO Error code 4711, retry)", 4711},
        {"Disk full (VEVO Error code:12,", 12},
        {"no marker here", 0},
        {"(VEVO Error code 12", 0},                       // no comma
        {"(VEVO Error code 1x2,", 0},                     // not a number
        {"(VEVO Error code 99999999999999999999,", 0},   // too large
        {"(VEVO Error code", 0},
        {"(VEVO Error code ,", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(MPC_SuspendFaultNumber(c.text), c.number) << (c.text ? c.text : "null");
}

TEST_F(PlotTest, CancelAndShutdownOnAnIdleEngineChangeNothing) {
    g_codes.clear();
    Run([] {
        MPC_MultiPlotCountSet(3, nullptr);
        EXPECT_EQ(MPC_Engine.multi_plot, 2);
        EXPECT_EQ(MPC_PlotCancel(0), 38139);
        EXPECT_EQ(MPC_Engine.multi_plot, 2) << "an idle probe keeps the series";
        EXPECT_EQ(MPC_PlotShutdown(7, &Client), 0);
        EXPECT_EQ(MPC_Engine.multi_plot, 2);
        EXPECT_EQ(MPC_Engine.client, nullptr);
        // The engine is free again: a selection succeeds.
        EXPECT_EQ(MPCCORE_SequenceSelect(0), 0);
        MPCCORE_SequenceReset(nullptr, 0);
    });
    ASSERT_EQ(g_codes.size(), 1u);
    EXPECT_EQ(g_codes[0], 1u);
}

TEST_F(PlotTest, CancelDuringAnAbortIsIgnored) {
    Run([] {
        MPC_Engine.abort_in_progress = 1;
        EXPECT_EQ(MPC_PlotCancel(0), 0);
        MPC_Engine.abort_in_progress = 0;
    });
    KRN_ClockStep(1);
    EXPECT_HAS(console_.Fresh(), "Plot Cancel ignored - abort already in progress\n");
}

TEST_F(PlotTest, DrumSpeedCalculatedAndSurfaceVelocityGivenBack) {
    u32 out = 0;
    Run([&] {
        EXPECT_EQ(MPC_DrumSpeedCalculate(1, 2400, 7000, 450000, &out), 0);
        EXPECT_EQ(MPC_DrumSpeedCalculate(1, 2400, 7000, 0, &out), MPC_ERR_INVALID_PARAMETER);
    });
    EXPECT_EQ(out, 7000u);
    KRN_ClockStep(1);
    const std::string text = console_.Fresh();
    EXPECT_HAS(text, "Nominal Surface velocity   = 7000 mm/s\n");
    EXPECT_HAS(text, "Calculated drum speed      = 297.089 RPM\n");
}

TEST_F(PlotTest, OutputPixelsPerStrokeIsPrinted) {
    Run([] { MPC_OutputPixelsPerStrokeSet(224); });
    KRN_ClockStep(1);
    EXPECT_HAS(console_.Fresh(), "Output pixels per stroke   = 224.000\n");
}

TEST_F(PlotTest, SuspendTextIsKeptBoundedAndTerminated) {
    const std::string longer(400, 'x');
    Run([&] {
        EXPECT_EQ(MPC_ImageSuspendErrorSet(0, (longer + " (VEVO Error code 7,").c_str()), 0);
        const std::string kept = MPC_ImageSuspendErrorGet();
        EXPECT_LT(kept.size(), 200u);
        EXPECT_EQ(kept, longer.substr(0, kept.size()));
        EXPECT_EQ(MPC_ImageSuspendErrorSet(0, "Out of paper (VEVO Error code 42, tray 2)"), 0);
        EXPECT_STREQ(MPC_ImageSuspendErrorGet(), "Out of paper (VEVO Error code 42, tray 2)");
        EXPECT_EQ(MPC_ImageSuspendErrorSet(0, nullptr), 0);
        EXPECT_STREQ(MPC_ImageSuspendErrorGet(), "");
    });
}
