// The Plot sequence with its edge search and focus learning on the simulated
// plant: the simulated carriage crosses the plate the simulated drum holds,
// latches its capture register there and pulls the head's edge line (FPGA
// slot 5), which stops the sweep; focus is learned at two positions.
#include <cstdio>
#include <vector>

#include "MPCBOOT.h"
#include "Plot/MPC/MPCAPI.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCHEADPLOT.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Plot/MPC/MPCTDP.h"

class EdgePlotTest : public PlotTest {
  protected:
    void SetUp() override { Boot(SeqBootInit); }
    std::string out_;
    bool Until(const std::string& text, u32 ticks = 12000) {
        return KRN_RunUntil(
            [&] {
                out_ += console_.Fresh();
                return Has(out_, text);
            },
            ticks);
    }
    // Eight swaths keep the carriage in plot mode longer than the data path's
    // one-second poll of the plot flag, so the transfer start is always seen.
    void StartPlot(const char* until) {
        g_heard_codes.clear();
        Run([] {
            MPC_Plot.swath_width = 224.0 * 25400.0 / 2400.0;
            MPC_Image.mscan_size = 20000;
            MPC_Image.sscan_size = 8 * 224;
            static MPC_Progress progress;
            MIC_ImageParams* record = PlotRecord(20000, 8 * 224);
            EXPECT_EQ(MPC_PlotStart(0, record, &progress, 0, &CodeHearer), 0);
            for (u32 code : {1u, 2u}) MPC_EventProcess(0, code, record);
            MPCTDP_TotalSwathsSet(8);
            for (u32 e : {142u, 143u, 139u}) MPCCORE_EventPost(e, 0);
        });
        ASSERT_TRUE(Until(until)) << out_;
    }
    void InOrder(std::initializer_list<const char*> steps) {
        size_t at = 0;
        for (const char* step : steps) {
            const size_t found = out_.find(step, at);
            ASSERT_NE(found, std::string::npos) << "missing in order: " << step << out_;
            at = found;
        }
    }
};

TEST_F(EdgePlotTest, ThePlotSearchesTheEdgeLearnsFocusAndCompletes) {
    StartPlot("Plot: Completed\n");
    InOrder({"Edge detect required\n", "Plot: Searching for edge\n", "Edge detection LISR enabled\n",
             "Plot: Head in edge detect mode\n", "Edge search range 1 is 674000 to 761000\n",
             "Plot: Edge detected by head\n", "Edge detection LISR disabled\n", "Plot: Checking for valid edge\n",
             "Media edge found at 679000 microns (offset 0 microns)\n", "Plot: Determined media edge\n",
             "Plot: PLL has stabilized\n", "Learning focus profile at carriage position ", "Plot: First focus learned\n",
             "Plot: Starting second focus learn\n", "Adjusting focus profile at carriage position ",
             "Plot: Focus learn complete\n", "Plot: Focus servo on\n", "Plot: Head in plot mode\n",
             "Plot: Imaging in progress\n", "Plot: Last swath complete\n", "Plot: Completed\n"});
    for (const char* none : {"Plot: Aborted", "End of edge search region reached", "Not learning focus profile"})
        EXPECT_FALSE(Has(out_, none)) << none << "\n" << out_;
    ASSERT_FALSE(g_heard_codes.empty());
    EXPECT_EQ(g_heard_codes.back(), 1u);
    s32 captured = 0;
    Run([&] { EXPECT_EQ(CRG_EdgePositionGet(&captured), 0); });
    EXPECT_NEAR(captured, 679000, 2) << "the carriage latched the plate's edge";
    EXPECT_EQ(LCAIRQ_EnableMaskGet() & LCAIRQ_MASK_EDGE, 0) << "the edge interrupt ends disabled";
    // The simulated swaths, the debris stop and the drum stop share the
    // engine's five delayed slots.
    RecordProperty("peak_delayed_slots", static_cast<int>(MPC_Engine.peak_slots));
    std::fprintf(stderr, "Peak delayed slots in use: %u of 5\n", static_cast<unsigned>(MPC_Engine.peak_slots));
    EXPECT_GE(MPC_Engine.peak_slots, 1u);
    EXPECT_LE(MPC_Engine.peak_slots, 5u);
    // The carriage leaves plot mode coasting at plot speed; the move to the
    // next plot's search start must still bring it to rest there.
    ASSERT_TRUE(KRN_RunUntil([] { return CRG_CarriageIsMoving() == 0; }, 200));
    s32 rest = 0;
    Run([&] { EXPECT_EQ(CRG_CarriagePositionGet(&rest), 0); });
    EXPECT_NEAR(rest, 674000, 2);
    EXPECT_EQ(CRG_CarriageIsMoving(), 0);
}

// The carriage leaves the first plot in plot mode (a simulated plot has no
// last rotation update); the next plot's moves must still run their whole
// profiles, so its sweep finds the edge again instead of stopping short.
TEST_F(EdgePlotTest, ASecondPlotFindsTheEdgeAgain) {
    StartPlot("Plot: Completed\n");
    KRN_ClockStep(40);
    out_.clear();
    StartPlot("Plot: Completed\n");
    InOrder({"Using previous edge\n", "Plot: Edge detected by head\n",
             "Media edge found at 679000 microns (offset 0 microns)\n", "Plot: Imaging in progress\n",
             "Plot: Completed\n"});
    for (const char* none : {"Plot: Aborted", "End of edge search region reached"})
        EXPECT_FALSE(Has(out_, none)) << none << "\n" << out_;
    EXPECT_EQ(g_heard_codes.back(), 1u);
}

// Without a plate in the head's view the sweep runs to the end of the search
// region, the carriage is re-initialised and the plot aborts with the
// carriage module's reason.
TEST_F(EdgePlotTest, ASweepThatSeesNoEdgeEndsInEdgeDetectError) {
    StartPlot("Plot: Preparing for edge detection\n");
    CRGSIM_PlateSet(0, 0);
    ASSERT_TRUE(Until("Plot: Completed\n")) << out_;
    InOrder({"Plot: Head in edge detect mode\n", "Plot: End of edge search region reached\n",
             "Plot: Edge detect error\n", "Plot: Aborted\n", "Plot: Completed\n"});
    EXPECT_FALSE(Has(out_, "Plot: Edge detected by head")) << out_;
    Run([] { EXPECT_EQ(ERR_ParamErrorCodeGet(MPCCORE_SequenceErrorGet()), 38135); });
    ASSERT_FALSE(g_heard_codes.empty());
    EXPECT_NE(g_heard_codes.back(), 1u);
}
