// Debris removal of a plot: the media decides whether it runs, and each
// swath between the air jet's on and off swaths checks that it does (38121).
#include "MPCBOOT.h"
#include "MPC/MPCCTPGC.h"
#include "Machine/DEB/DEBPRIV.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCHEADPLOT.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPRIV.h"

class DebrisTest : public PlotTest {};

TEST_F(DebrisTest, MediaWithoutDebrisFlagsNeedsNone) {
    u16 status = 0;
    MPC_Media.debris_flags = 0;
    Run([&] { status = MPCHEAD_IsDebrisRemoval(nullptr, 0); });
    EXPECT_EQ(status, MPC_FAILS);
    EXPECT_HAS(console_.Fresh(), "Debris removal not required for this media\n");
    MPC_Media.debris_flags = 1;
    Run([&] { status = MPCHEAD_IsDebrisRemoval(nullptr, 0); });
    EXPECT_EQ(status, 0);
}

TEST_F(DebrisTest, EachSwathBetweenOnAndOffChecksTheAirJetRuns) {
    MPC_Head.simulated = 0;
    MPC_Media.debris_flags = 1;
    MPC_Head.airjet_on_by_swath = 1;
    MPC_Head.airjet_on_swath = 3;
    MPC_Head.airjet_off_by_swath = 1;
    MPC_Head.airjet_off_swath = 10;
    const struct {
        u32 swath;
        u32 task_status;  // 2: running
        u16 monitor_error;
        u8 ignore;
        u16 expect;
    } rows[] = {
        {2, 0, 0, 0, 0},          // before the on swath: not expected to run
        {4, 2, 0, 0, 0},          // running as it should
        {4, 0, 0, 0, 38121},      // should run, does not
        {9, 0, 0, 0, 38121},
        {11, 0, 0, 0, 0},         // past the off swath
        {5, 2, 43011, 0, 43011},  // a query error is the swath's status
        {5, 2, 43010, 1, 0},      // unless the carriage expects 43010
        {5, 2, 43010, 0, 43010},
    };
    for (const auto& r : rows) {
        MPC_Gc.swath_count = r.swath;
        DEBDATA_Globals.DebrisTaskStatus = r.task_status;
        DEBDATA_Globals.MonitorErrorCode = r.monitor_error;
        MPC_CarDebrisErrorIgnore = r.ignore;
        u16 status = 1;
        Run([&] { status = MPCHEAD_AirJetUpdate(nullptr, 0); });
        EXPECT_EQ(status, r.expect) << "swath " << r.swath << " task " << r.task_status << " error " << r.monitor_error;
    }
    // A simulated head never checks.
    MPC_Head.simulated = 1;
    MPC_Gc.swath_count = 4;
    DEBDATA_Globals.DebrisTaskStatus = 0;
    DEBDATA_Globals.MonitorErrorCode = 0;
    u16 status = 1;
    Run([&] { status = MPCHEAD_AirJetUpdate(nullptr, 0); });
    EXPECT_EQ(status, 0);
}

TEST_F(DebrisTest, StartWithEverythingPerSwathPostsAtOnceAndAZeroAdvanceFails) {
    MPC_Head.simulated = 0;
    MPC_Head.plate_start = 5000;  // the image starts 5 mm onto the plate
    MPC_Media.debris_flags = 1;
    MPC_Media.airjet_home = 20000;
    MPC_Media.airjet_away = 0;
    MPC_Media.sscan_len = 700000;
    MPC_Gc.swath_width = 0;
    u16 status = 0;
    Run([&] { status = MPCHEAD_DebrisRemovalStart(nullptr, 0); });
    EXPECT_EQ(ERR_ParamErrorCodeGet(status), 38182);
    MPC_Gc.swath_width = 5000;
    Run([&] { status = MPCHEAD_DebrisRemovalStart(nullptr, 0); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(MPC_Head.airjet_on_swath, 5u);  // (20000 - 5000) / 5000 + 2
    EXPECT_HAS(console_.Fresh(), "Airjet on swath       = 5\n");
}

