// Carriage plot actions: the search start over the four search modes, the
// fifth failed pass, the stepped-search end, and a next-plot move that a
// later search start joins.
#include "MPCBOOT.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCPRIV.h"

class CarriageActionTest : public PlotTest {};

TEST_F(CarriageActionTest, SearchStartOverTheFourModes) {
    const struct {
        u8 away, featureless;
        s32 estimate, expect;
    } rows[] = {
        {0, 0, 100000, 95000},  {0, 0, 3000, 0},        {0, 0, 800000, 745000},  // normal: e-o, min, beyond max
        {0, 1, 100000, 105000}, {0, 1, 799000, 750000},                          // normal featureless
        {1, 0, 100000, 105000}, {1, 0, 799000, 750000},                          // away
        {1, 1, 100000, 95000},  {1, 1, 3000, 0},                                 // away featureless
    };
    for (const auto& r : rows) {
        MPC_Car.search_min = 0;
        MPC_Car.search_max = 750000;
        MPC_Car.search_offset = 5000;
        MPC_Car.away_mode = r.away;
        // No plot parameter or media setting fills the featureless flag, so a
        // user never reaches its rows: they are set here only. Plots reach the
        // others (MonitorPlotTest: the edge and the side A away-edge search).
        MPC_Car.featureless = r.featureless;
        MPC_Car.edge = r.estimate;
        MPC_Car.away_estimate = r.estimate;
        EXPECT_EQ(MPCCAR_SearchStartCompute(), r.expect)
            << "away " << int(r.away) << " featureless " << int(r.featureless) << " e " << r.estimate;
    }
}

TEST_F(CarriageActionTest, FifthPassFailsAndASteppedSearchEndsAtItsLimit) {
    u16 status = 0;
    Run([&] {
        MPCCTPCAR_SearchCountReset(nullptr, 0);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(MPCCAR_SearchCountIncrement(nullptr, 0), 0);
        status = MPCCAR_SearchCountIncrement(nullptr, 0);
    });
    EXPECT_EQ(ERR_ParamErrorCodeGet(status), 38108);
    Run([&] {
        // Nothing a user sets fills the stepped-search flag (no media key or
        // plot parameter carries it): the stepped end is reached only here.
        MPC_Plot.stepped_search = 1;
        MPC_Car.away_mode = 0;
        MPC_Car.featureless = 0;
        MPC_Car.search_min = 0;
        MPC_Car.search_start = 0;
        status = MPCCAR_EdgeSearchReposition(nullptr, 0);
    });
    EXPECT_EQ(status, 38135);
    EXPECT_HAS(console_.Fresh(), "At minimum search position 0 microns!\n");
}

TEST_F(CarriageActionTest, ASearchStartJoinsThePendingNextPlotMove) {
    Run([] { CRG_CarriageInit(nullptr, nullptr); });
    KRN_RunUntil([] { return CRG_CarriageIsMoving() == 0; }, 2000);
    KRN_ClockStep(200);
    Run([] {
        MPC_Car.max_speed = 50000;
        MPC_Car.plate_edge[0] = 300000;
        MPC_Car.edge_searched = 1;
        MPC_Car.search_offset = 5000;
        EXPECT_EQ(MPCCAR_NextPlotPosition(nullptr, 0), 0);
    });
    EXPECT_EQ(MPC_Car.next_pending, 1);
    EXPECT_EQ(MPC_Car.next_target, 295000);
    // The next plot estimates the same edge: its search start is the target.
    Run([] {
        MPC_Car.edge_searched = 0;
        MPC_Car.away_mode = 0;
        MPC_Car.featureless = 0;
        MPC_Car.search_min = 0;
        MPC_Car.search_max = 761000;
        MPC_Car.edge = 300000;
        EXPECT_EQ(MPCCAR_EdgeSearchPosition(nullptr, 0), 0);
    });
    EXPECT_HAS(console_.Fresh(), "Carriage already moving to search start position\n");
    EXPECT_TRUE(KRN_RunUntil([] { return MPC_Car.next_pending == 0; }, 4000));
    EXPECT_HAS(console_.Fresh(), "Carriage move complete\n");
    s32 p = 0;
    Run([&] { CRG_CarriagePositionGet(&p); });
    EXPECT_NEAR(p, 295000, 2);
}

TEST_F(CarriageActionTest, PortraitEdgeRanges) {
    const struct {
        u8 home, away, reg;
        s32 lo, hi;
    } rows[] = {
        {1, 3, 0, 1060000 - 989500, 1060000 - 944500},
        {2, 3, 0, 1060000 - 777500, 1060000 - 732500},
        {4, 5, 0, 1060000 + 202500, 1060000 + 247500},
        // pins 1-3 at 711 and 1216 mm: midpoint 963 mm, edge 663 mm, strap 7
        {1, 3, 1, (106 * 7 + 1060) * 1000 - 1118100, (106 * 7 + 1060) * 1000 - 1107900},
    };
    for (const auto& r : rows) {
        Run([&] { MPCCTPCAR_EdgeSearchRangeCompute(r.home, r.away, r.reg, 600000, 1); });
        EXPECT_EQ(MPC_Car.search_min, r.lo) << int(r.home) << int(r.reg);
        EXPECT_EQ(MPC_Car.search_max, r.hi) << int(r.home) << int(r.reg);
    }
}
