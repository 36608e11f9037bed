// Carriage pieces around the plot: the mshift adjust, the plot-complete
// reminder light, the two-plate away-edge check, Position Head's move and the
// camera's edges.
#include "MPCBOOT.h"
#include "Ctp/CTP.h"
#include "MPC/MPCCTPGC.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPRIV.h"

class CarriagePlotTest : public PlotTest {};

TEST_F(CarriagePlotTest, MshiftAdjustAndReminderSwathByHand) {
    // Normal clamp: (offset + shift) x channels / pixels around.
    EXPECT_EQ(MPCCAR_MshiftAdjustCompute(0, 286000, 10000, 2000, 500000, 224, 100000), 26);  // 12000 * 0.00224
    // Reverse clamp: (trunc(pi d) - offset - shift - image) x channels / pixels around.
    EXPECT_EQ(MPCCAR_MshiftAdjustCompute(1, 286000, 10000, 2000, 500000, 224, 100000), 865);  // (898495 - 512000) * 0.00224
    EXPECT_EQ(MPCCAR_MshiftAdjustCompute(0, 286000, 1, 1, 1, 224, 0), 0);
    EXPECT_EQ(MPCCTPCAR_ReminderSwathCompute(1000, 450, 30000), 775);  // 450 RPM x 30 s / 60
    EXPECT_EQ(MPCCTPCAR_ReminderSwathCompute(1000, 450, 999), 1000);   // under a second: the last swath
}

// A plot reaches its reminder swath in MonitorPlotTest.ReminderLight...; the
// plot mode and no-lights flag have no filler a user reaches (no plot
// parameter or command sets them), so their branches are set here by hand.
TEST_F(CarriagePlotTest, ReminderLightFollowsThePlotModeAndNoLightsFlag) {
    u32 reminder = 0;
    ASSERT_EQ(CTP_PlotCompleteReminderGet(&reminder), 0);
    MPC_Plot.drum_rpm = 450;
    MPC_Car.last_swath = 5000;
    MPC_Car.swath_count = static_cast<u32>(MPCCTPCAR_ReminderSwathCompute(5000, 450, reminder));
    const struct {
        u8 mode, no_lights;
        bool light;
    } rows[] = {{0, 1, false}, {0, 0, true}, {1, 1, true}, {2, 0, false}};
    for (const auto& r : rows) {
        MPC_Plot.plot_mode = r.mode;
        MPC_Plot.no_lights = r.no_lights;
        Run([] { MPCCTPCAR_StatusLightCheck(nullptr, 0); });
        EXPECT_EQ(Has(console_.Fresh(), "Plot complete reminder swath:  "), r.light)
            << int(r.mode) << "/" << int(r.no_lights);
    }
}

TEST_F(CarriagePlotTest, FirstOfTwoPlatesPastTheMidpointSetsTheSecondEdge) {
    u16 status = 1;
    MPC_Car.plates = 2;
    MPC_Plot.plate = 1;
    MPC_Plot.media_count = 2;
    MPC_Plot.sscan_um = 500000;
    MPC_Gc.drum_midpoint = 1060;
    MPC_Car.plate_edge[0] = 500000;  // ends at 1000000: short of the midpoint
    Run([&] { status = MPCCTPCAR_MediaAwayEdgeCheck(nullptr, 0); });
    EXPECT_EQ(status, 0);
    MPC_Car.plate_edge[0] = 600000;
    Run([&] { status = MPCCTPCAR_MediaAwayEdgeCheck(nullptr, 0); });
    EXPECT_EQ(status, 38179);
    EXPECT_EQ(MPC_Car.plate_edge[1], 1100000);
    EXPECT_EQ(MPC_Car.edge_valid[0], 1);
    EXPECT_EQ(MPC_Car.edge_valid[1], 1);
    MPC_Plot.plate = 2;
    Run([&] { status = MPCCTPCAR_MediaAwayEdgeCheck(nullptr, 0); });
    EXPECT_EQ(status, 0);
}

TEST_F(CarriagePlotTest, PositionHeadMovesFromTheEdgeAndCameraEdgesAreKept) {
    MPC_Car.edge = 40000;
    MPC_Plot.position_offset = 15000;
    MPC_Media.sscan_offset = 1000;
    Run([] { MPCCTPCAR_MoveToOffset(nullptr, 0); });
    EXPECT_HAS(console_.Fresh(), "Moving carriage to 56000 microns at 50000 microns per second\n");
    // Without a camera set-up the jog position is refused.
    u16 status = 0;
    Run([&] { status = MPCCAR_CamEdgeJogPosition(nullptr, 0); });
    EXPECT_EQ(status, 255);
    MPC_Plot.plate = 1;
    MPC_Gc.reverse_clamp = 0;
    Run([] { MPCCAR_CamEdgeSet(33000); });
    EXPECT_HAS(console_.Fresh(), "Media edge found at 33000 microns (offset 0 microns) using camera\n");
    s32 edge = 0;
    EXPECT_EQ(MPCCAR_PlateEdgeGet(1, &edge), 0);
    EXPECT_EQ(edge, 33000);
    EXPECT_EQ(MPC_Car.edge, 33000);
    Run([] { MPCCTPCAR_CamEdge2Set(35000); });
    EXPECT_HAS(console_.Fresh(), "Media edge found at 35000 microns using camera (2nd edge)\n");
    EXPECT_EQ(MPC_CarSecondEdge, 35000);
}
