// Head arithmetic per head type, focus start and hold swaths, air-jet
// swaths, stroke shift, the laser-off timer, PLL registers and the data path's
// pattern and head-model checks.
#include "Job/MIC/MIC.h"
#include "MPCBOOT.h"
#include "MPC/MPCCTPGC.h"
#include "Board/LCA/LCAPRIV.h"
#include "Head/HIM/HIMPRIV.h"
#include "Job/MPI/MPI.h"
#include "Plot/MPC/MPCAPI.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCHEADPLOT.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCDRUM.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Plot/MPC/MPCSEQ.h"

namespace {
// Reduces a parameterised error status to its bare error code so a test can compare it with a
// number. Zero is passed through before the lookup, so success stays 0. Tests that expect a plain
// code such as 38152 or MPC_FAILS compare the status directly instead.
u16 Code(u16 status) { return status == 0 ? 0 : ERR_ParamErrorCodeGet(status); }
}  // namespace

class HeadTest : public PlotTest {};

// Lengths in microns become stroke clocks as um x dpi / 25400, rounded: at 2400 DPI the 20000 um
// range gives 1889.8 -> 1890 and the 10000 um offset gives 944.9 -> 945. The dead band is laid out
// backwards from the end of the 84897-clock revolution, so it starts at 84897 - 945 - 1890 =
// 82062. The 5000 and 3000 um shadows become 472 and 283 clocks, on head types 3 and 4 but not on
// 0 and 1.
TEST_F(HeadTest, PlotParametersPerHeadType) {
    MPC_PlotParamInput in{};
    in.out_mscan_mdpi = 2400000;
    in.clocks_per_rev = 84897;
    in.deadband_offset_um = 10000;
    in.deadband_range_um = 20000;
    in.lec_shadow_um = 5000;
    in.tec_shadow_um = 3000;
    in.image_mscan_um = 600000;
    in.drum_speed_mrpm = 400000;  // 566 kHz stroke clock
    // A proof (media type 12) is held without the clamps: no shadows on any head.
    const struct {
        u8 head_type;
        u8 media_type;
        u16 lec, tec;
    } rows[] = {{0, 9, 0, 0}, {1, 9, 0, 0}, {3, 9, 472, 283}, {4, 9, 472, 283}, {3, 12, 0, 0}, {4, 12, 0, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.head_type) + " / " + std::to_string(r.media_type));
        in.head_type = r.head_type;
        in.media_type = r.media_type;
        HIM_PlotParameters out{};
        // Starts at 1 so that a call that never ran cannot pass for success; the same trick is
        // used for most statuses in these tests.
        u16 status = 1;
        // Drains the console so that the proof message found below can only come from this row's
        // call.
        console_.Fresh();
        Run([&] { status = MPCHEAD_PlotParametersCompute(in, &out); });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out.sclk_length, 1890u);
        EXPECT_EQ(out.sclk_start, 84897u - 945u - 1890u);
        EXPECT_EQ(out.lec_shadow, r.lec);
        EXPECT_EQ(out.tec_shadow, r.tec);
        EXPECT_EQ(Has(console_.Fresh(), "Head clamp shadows are zero for proofs\n"), r.media_type == 12);
    }
    in.media_type = 9;
    HIM_PlotParameters out{};
    u16 status = 0;
    in.head_type = 3;
    in.swap_shadows = 1;
    Run([&] { status = MPCHEAD_PlotParametersCompute(in, &out); });
    EXPECT_EQ(out.lec_shadow, 283u) << "the clamp direction swaps the shadows";
    // Just the image length changes here: 7000 um is less than the 5000 + 3000 um the two shadows
    // take together, and the computation is refused.
    in.image_mscan_um = 7000;
    Run([&] { status = MPCHEAD_PlotParametersCompute(in, &out); });
    EXPECT_EQ(status, 38152);
    in.image_mscan_um = 600000;
    in.head_type = 1;
    // 500 RPM / 60 x 84897 clocks = 707475 Hz, above the 625 kHz limit, where the 400 RPM used so
    // far gives 565980 Hz. Head type 1 is set along with the speed.
    in.drum_speed_mrpm = 500000;  // 707 kHz stroke clock
    console_.Fresh();
    Run([&] { status = MPCHEAD_PlotParametersCompute(in, &out); });
    EXPECT_EQ(Code(status), 38183);
    EXPECT_HAS(console_.Fresh(), "Maximum SCLK frequency supported is 625.000 kHz\n");
    // A gapless plot has no dead band, so start and length both come out as zero. The speed goes
    // back to 400 RPM first, as the frequency limit would otherwise still refuse the plot.
    in.gapless = 1;
    in.drum_speed_mrpm = 400000;
    Run([&] { status = MPCHEAD_PlotParametersCompute(in, &out); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.sclk_start + out.sclk_length + out.lec_shadow, 0u);
}

// The term is rotation x mainscan length / 1000000, so 500 over 660000 um gives 330 um. Its sign
// is kept when the reverse and auxiliary flags agree and turned when they differ. The last row
// pins truncation: 3031 x 0.66 = 2000.46 becomes 2000.
TEST_F(HeadTest, FocusMarginRotationTermFollowsTheClampSide) {
    const struct {
        s32 rotation;
        u8 reverse, aux;
        u32 mscan;
        s32 um;
    } rows[] = {
        {500, 0, 0, 660000, 330},
        {500, 1, 0, 660000, -330},   // clamp and auxiliary flag differ: turned
        {500, 1, 1, 660000, 330},
        {-500, 0, 0, 660000, -330},
        {3031, 0, 0, 660000, 2000},  // 2000.46, truncated
    };
    for (const auto& r : rows)
        EXPECT_EQ(MPCCTPHEAD_FocusRotationTerm(r.rotation, r.reverse, r.aux, r.mscan), r.um) << r.rotation;
}

// With a count of 2 the focus start moves one 2370 um advance ahead of the image if that still
// clears the margin: 20000 - 2370 = 17630. From 3000 it would land at 630, so the image start is
// kept. An image start that is itself inside the margin is moved back by an advance: 1000 + 2370 =
// 3370. A count of 1 leaves the start alone.
TEST_F(HeadTest, FocusStartHoldSwathsAndAirJetRefuseAZeroAdvance) {
    const struct {
        s32 image_start;
        u8 count;
        s32 rotation_term;
        s32 expect;
    } rows[] = {{20000, 2, 0, 17630}, {20000, 1, 0, 20000}, {3000, 2, 0, 3000}, {1000, 2, 0, 3370},
                {3000, 2, 2000, 5370},   // a positive rotation widens the 2500 µm margin to 4500
                {3000, 2, -330, 3000}};  // a negative one leaves it
    for (const auto& r : rows) {
        s32 start = 0;
        u16 status = 1;
        Run([&] { status = MPCCTPHEAD_FocusStartCompute(r.image_start, 2370, 0, r.count, r.rotation_term, &start); });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(start, r.expect) << r.image_start << "/" << int(r.count);
    }
    s32 start = 0;
    u32 flags = 0;
    Run([&] {
        // The advance is a divisor in the swath arithmetic, so each of the three functions reports
        // a zero advance as a parameter error. The calls with 2370 follow in the same run and
        // leave the values checked below.
        EXPECT_EQ(Code(MPCCTPHEAD_FocusStartCompute(20000, 0, 0, 2, 0, &start)), MPC_ERR_PARAMETER_ZERO);
        EXPECT_EQ(Code(MPCHEAD_FocusHoldSwathsCompute(17630, 20000, 0, 762000, 224, 2400)), MPC_ERR_PARAMETER_ZERO);
        EXPECT_EQ(Code(MPCHEAD_AirJetSwathsCompute(1, 30000, 30000, 20000, 762000, 0, &flags)), MPC_ERR_PARAMETER_ZERO);
        EXPECT_EQ(MPCHEAD_FocusHoldSwathsCompute(17630, 20000, 2370, 762000, 224, 2400), 0);
        EXPECT_EQ(MPCHEAD_AirJetSwathsCompute(1, 30000, 30000, 20000, 762000, 2370, &flags), 0);
    });
    // The difference is negative, so the division has to be signed: -2370 / 2370 + 2 = -1 + 2 = 1.
    EXPECT_EQ(MPC_Head.hold_at_start, 1);  // (17630 - 20000) / 2370 + 2
    // An image starting past the plate (or in its last 2.5 mm) holds from its first swath.
    Run([&] { EXPECT_EQ(MPCHEAD_FocusHoldSwathsCompute(802370, 800000, 2370, 762000, 224, 2400), 0); });
    EXPECT_EQ(MPC_Head.hold_after, 0);
    // Whole advances count: 10000 / 2370 = 4, plus 2, switches the jet on at swath 6, and 712000 /
    // 2370 = 300, plus 1, switches it off at swath 301. The second hold computation above does not
    // disturb these fields.
    EXPECT_EQ(MPC_Head.airjet_on_swath, 10000u / 2370u + 2u);
    EXPECT_EQ(MPC_Head.airjet_off_swath, (762000u - 30000u - 20000u) / 2370u + 1u);
    EXPECT_EQ(flags, 0u) << "the on-by-swath bit is taken out";
    u16 shift = 0;
    // 50 percent of the 224-wide stroke is 112, and a duplication of 2 halves it to 56.
    Run([&] { MPCHEAD_StrokeShiftCompute(50, 224, 2, &shift); });
    EXPECT_EQ(shift, 56);
}

// Pure arithmetic, called without Run except for the head-model check. A gain of 1 for the
// smallest inputs shows that the result does not drop to 0 there.
TEST_F(HeadTest, PllRegistersAndDataPathChecks) {
    EXPECT_EQ(MPCPLL_Gain(450000, 5000), 38621u);
    EXPECT_EQ(MPCPLL_Gain(1, 1), 1u);
    EXPECT_EQ(MPCPLL_Seed(450000), 65970698u);
    EXPECT_EQ(MPCPLL_SclkFastPR(16, 296932, 1.0), 1187728u);
    // The pulse count is the tach rate divided by 500: 450 RPM / 60 x 5000 = 37500 a second, hence
    // 75. The period must divide the ticks per revolution evenly, so 75 is raised to 100. A
    // standing drum gives no pulses and still gets a period of 1.
    EXPECT_EQ(MPCPLL_NtuPeriod(450000, 5000), 100u);  // 75 pulses, next divisor of 5000
    EXPECT_EQ(MPCPLL_NtuPeriod(0, 5000), 1u);
    // 1600 RPM: 267 pulses; 5000 has no divisor from there to the register's
    // 254, and 250 is the largest below. A prime count leaves only 1.
    EXPECT_EQ(MPCPLL_NtuPeriod(1600000, 5000), 250u);
    // 4999 is prime, and its only other divisor, 4999 itself, does not fit the register.
    EXPECT_EQ(MPCPLL_NtuPeriod(1600000, 4999), 1u);
    u32 swath = 0;
    double factor = 0;
    // Of the three swaths tried with pattern 141, 112 is accepted, with the factor 224 / 112 = 2;
    // 32 and the full 224 are refused. Pattern 7 ignores the requested 32 and takes the whole 224
    // stroke.
    EXPECT_EQ(MPCTDP_TestPatternSwath(141, 224, 32, &swath, &factor), 38189);
    EXPECT_EQ(MPCTDP_TestPatternSwath(141, 224, 112, &swath, &factor), 0);
    EXPECT_EQ(swath, 112u);
    EXPECT_DOUBLE_EQ(factor, 2.0);
    EXPECT_EQ(MPCTDP_TestPatternSwath(141, 224, 224, &swath, &factor), 38189);
    EXPECT_EQ(MPCTDP_TestPatternSwath(7, 224, 32, &swath, &factor), 0);
    EXPECT_EQ(swath, 224u);
    Run([] {
        // A 1 against a 0 is refused and two equal values pass.
        EXPECT_EQ(MPCTDP_HeadModelCheck(1, 0), 38149);
        EXPECT_EQ(MPCTDP_HeadModelCheck(1, 1), 0);
    });
}

#include "Plot/MPC/MPCPLL.h"

// Enabling is a request carried out in the PLL's own task, so its output and the enabled flag are
// looked at after the clock has been stepped. The second half feeds single samples to the lock
// check around both limits.
TEST_F(HeadTest, PllEnablesInItsTaskAndTheLockCheckReportsLostLock) {
    Run([] { MPCPLL_Enable(nullptr, 0); });
    KRN_ClockStep(2);
    std::string out = console_.Fresh();
    EXPECT_HAS(out, "PLLTASK: PLL_ENABLE\n");
    EXPECT_HAS(out, "Phase lock loop is inactive under simulation\n");
    EXPECT_EQ(MPC_Pll.enabled, 1);
    EXPECT_EQ(MPC_Pll.gain, MPCPLL_Gain(MPC_DRUM_DEFAULT_MRPM, MPC_Drum.ticks_per_rev)) << "the drum's start-up speed and tach";
    // 133670 pixels a revolution at 2400 DPI and 300 RPM: 133670 x
    // 25399999.6185 / 2400000 x 300000 x 5.2083e-10 = 221.04 um a clock, so
    // an error above round(2000 / 221.04) = 9 clocks warns and one above
    // round(5000 / 221.04) = 23 clocks has lost the lock.
    EXPECT_HAS(out, "Phase lock loop being enabled (300.000 RPM, 2400.000 DPI)\n");
    EXPECT_HAS(out, "Setting pixels around drum for PLL to drum diameter (133670 pixels)\n");
    // The limits apply to the size of the error, whatever its sign: 9 is quiet, 10 and -23 warn,
    // -24 has lost the lock. A lost lock is reported in place of the warning, not along with it,
    // which is why the last row has warned false.
    const struct {
        s32 error;
        u16 status;
        bool warned;
    } rows[] = {{9, 0, false}, {10, 0, true}, {-23, 0, true}, {-24, 38120, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.error);
        u16 status = 1;
        Run([&] {
            // Both flags are set by hand in each round because the loop reported itself inactive
            // under simulation. The sample is added before the check so that the check judges this
            // row's error.
            MPC_Pll.sampling = 1;
            MPC_Pll.checking = 1;
            MPCPLL_SampleAdd(r.error, 5000, 1000);
            status = MPCPLL_LockCheck(nullptr, 0);
        });
        EXPECT_EQ(status, r.status);
        out = console_.Fresh();
        EXPECT_EQ(Has(out, "PLL possibly losing lock!"), r.warned) << out;
        EXPECT_EQ(Has(out, "PLL lost lock!"), r.status != 0) << out;
    }
    // Here out still holds the console text of the last row, the lost lock, which lists the
    // samples. The four rounds added one sample each, so the list runs from index 0 to 3; another
    // row in the table would need the index checks changed.
    EXPECT_HAS(out, "The following data is displayed most recent sample first\n");
    EXPECT_HAS(out, "   0 ");
    EXPECT_HAS(out, "   3 ");
    EXPECT_FALSE(Has(out, "   4 ")) << "four samples taken";
}

#include "Plot/MPC/MPCTDP.h"

// A small sequence stands in for a plot: its steps wait for events 139 and 50, and the action
// counts how often it runs. The CRC setter must stay silent while checking is off, and with
// checking on the two setters together must carry the sequence through both steps.
TEST_F(HeadTest, DataPathSettersPostOnlyWhatTheSequenceWaitsFor) {
    // Static because the lambda in the action table has to convert to a plain function pointer and
    // so can capture nothing. The tables are static too, since the sequence code goes on using
    // them after Run returns.
    static int seen = 0;
    static const MPC_Action count[] = {{[](MSG_Message*, u32) -> u16 { ++seen; return 0; }, 0, 0, nullptr},
                                       {nullptr, 0, 0, nullptr}};
    static MPC_Step steps[] = {{nullptr, count, 0, MPC_AWAIT(139)}, {nullptr, count, 0, MPC_AWAIT(50)},
                               {nullptr, nullptr, 0, 0}};
    static MPC_Sequence list[] = {{30, "Dp", steps}, {0, nullptr, nullptr}};
    Run([] {
        MPCCORE_SequenceListSet(list);
        MPCCORE_SequenceSelect(30);
        MPC_Tdp.crc_check = 0;
        MPCTDP_RasterCrcSet(0x1234);
    });
    KRN_ClockStep(2);
    // Still 0 also shows that selecting the sequence does not run a step's action; the action
    // waits for the step's event.
    EXPECT_EQ(seen, 0) << "CRC checking off: nothing posted";
    Run([] {
        // The calls are made in the order of the steps, the CRC first and the swath count second.
        // Both then get their action run, so seen goes from 0 to 2.
        MPC_Tdp.crc_check = 1;
        MPCTDP_RasterCrcSet(0x1234);
        MPCTDP_TotalSwathsSet(321);
    });
    KRN_ClockStep(2);
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(MPC_Tdp.total_swaths, 321u);
    EXPECT_HAS(console_.Fresh(), "Total swaths in plot       = 321\n");
}

TEST_F(HeadTest, HeadTypeBranchesFollowTheSimulatedHeadsConfiguredType) {
    // Writes the configured head type to key 5301, has the head parameters read again and steps
    // the clock so that the update is finished before the branches are asked. The branch functions
    // answer 0 for yes. Their names are joined into one string, so a head matching two branches
    // would show up as, say, "23" and fail.
    auto type_after_update = [&](u16 configured) {
        Run([&] {
            PRM_KeyWrite(5301, &configured, 2);
            MPC_Head.laser_on = 0;
            EXPECT_EQ(MPCHEAD_HeadParametersUpdate(nullptr, 0), 0);
        });
        KRN_ClockStep(20);
        std::string branches;
        Run([&] {
            branches += MPCHEAD_IsCorvid17(nullptr, 0) == 0 ? "17" : "";
            branches += MPCHEAD_IsCorvid2(nullptr, 0) == 0 ? "2" : "";
            branches += MPCHEAD_IsCorvid3(nullptr, 0) == 0 ? "3" : "";
        });
        return branches;
    };
    // The configured number is not the model number: 3 selects the Corvid 2 branch, 4 the Corvid 3
    // branch and 1 the Corvid 17 branch.
    EXPECT_EQ(type_after_update(3), "2");
    EXPECT_EQ(type_after_update(4), "3");
    EXPECT_EQ(type_after_update(1), "17");
    u16 status = 0;
    Run([&] {
        // Two edges are accepted with a warning, while three make the edge invalid. The console is
        // read once after both calls, so it holds both messages.
        MPCHEAD_EdgeCountSet(2);
        EXPECT_EQ(MPCHEAD_IsEdgeValid(nullptr, 0), 0);
        MPCHEAD_EdgeCountSet(3);
        status = MPCHEAD_IsEdgeValid(nullptr, 0);
    });
    EXPECT_EQ(status, MPC_FAILS);
    const std::string out = console_.Fresh();
    EXPECT_HAS(out, "WARNING: head detected two edges!\n");
    EXPECT_HAS(out, "Detected edge is invalid!  Head found multiple edges\n");
}

TEST_F(HeadTest, MediaPartOfThePlotAndDefaultParameters) {
    MPI_MediaDescriptor d{};
    d.laser_power = 12500;
    d.sensitivity = 90;
    d.reflectivity = 140;
    d.depth = -3;
    d.overlap = 1;
    d.invert = 1;
    HIM_PlotParameters p{};
    MPCHEAD_MediaParametersApply(&d, 4, 305, 150, &p);
    EXPECT_EQ(p.laser_power, 12500u);
    EXPECT_EQ(p.sensitivity, 90u);
    EXPECT_EQ(p.surface_reflectivity, 140);
    EXPECT_EQ(p.surface_depth, -3);
    EXPECT_EQ(p.media_thickness, 455) << "media and carrier";
    EXPECT_EQ(p.overlap + p.invert, 2);
    // The same record is used again on purpose: overlap and invert are 1 from the type-4 call, so
    // a sum of 0 proves they are cleared and not merely left unset.
    MPCHEAD_MediaParametersApply(&d, 3, 305, 0, &p);
    EXPECT_EQ(p.overlap + p.invert, 0) << "only a type-4 head overlaps or inverts";

    // A media record with zero fields falls back to a power of 10000, a reflectivity of 160 and a
    // speed of 60000 mRPM. Without a drum speed, a surface velocity in mm/s is turned into mRPM
    // over the drum's circumference. The diameter used there includes the media once and the
    // carrier twice: 300000 + 300 + 2 x 150 = 300600 um.
    const struct {
        u32 power, reflectivity, speed, velocity, diameter, thickness, carrier;
        u32 want_power, want_reflectivity, want_speed;
    } rows[] = {
        {0, 0, 0, 0, 286000, 305, 0, 10000, 160, 60000},           // nothing said: the defaults
        {9000, 150, 450000, 2000, 286000, 305, 0, 9000, 150, 450000},  // a drum speed wins over the velocity
        {0, 0, 0, 2000, 286000, 305, 0, 10000, 160, 133414},       // 2000 × 6e7 / (3.1415925 × 286305)
        {0, 0, 0, 1500, 300000, 300, 150, 10000, 160, 95302},      // 1500 × 6e7 / (3.1415925 × 300600)
    };
    for (const auto& r : rows) {
        MPI_MediaDescriptor m{};
        m.laser_power = r.power;
        m.reflectivity = static_cast<u16>(r.reflectivity);
        m.drum_speed = r.speed;
        m.surface_velocity = r.velocity;
        HIM_PlotParameters q{};
        q.drum_diameter = r.diameter;
        MPCHEAD_DefaultMediaParametersApply(&m, r.thickness, r.carrier, &q);
        EXPECT_EQ(q.laser_power, r.want_power);
        EXPECT_EQ(q.surface_reflectivity, r.want_reflectivity);
        EXPECT_EQ(q.drum_speed, r.want_speed) << r.velocity;
        EXPECT_EQ(q.media_thickness, r.thickness + r.carrier);
    }
}

// Reads the shutter bit back from the head control register instead of trusting a software flag.
// Opening shows at once, while closing is looked at after the clock has been stepped. With the
// head simulated, an open request leaves the bit clear.
TEST_F(HeadTest, ShutterBitFollowsOpenAndCloseUnlessSimulated) {
    const auto shutter = [] { return (*LCA_Reg16(LCA_BLOCK_HEAD, LCA_HEAD_CONTROL) & LCA_HEAD_SHUTTER) != 0; };
    MPC_Head.simulated = 0;
    Run([] { MPCHEAD_ShutterOpen(nullptr, 0); });
    EXPECT_TRUE(shutter());
    Run([] { MPCHEAD_ShutterClose(nullptr, 0); });
    KRN_ClockStep(20);
    EXPECT_FALSE(shutter());
    MPC_Head.simulated = 1;
    Run([] { MPCHEAD_ShutterOpen(nullptr, 0); });
    EXPECT_FALSE(shutter());
}

TEST_F(HeadTest, HeadComingOnlineIsTakenWithoutAPlot) {
    // Nothing is called before these checks, so they see the state that start-up left behind.
    EXPECT_EQ(MPC_Head.simulated, 1);
    EXPECT_EQ(MPC_Media.entry_model, 0);
    EXPECT_EQ(MPC_Head.max_learns, 2);
    // Its parameters came with it: the write-laser state is known before any plot asked.
    u16 status = 0;
    Run([&] { status = MPCHEAD_IsWriteLaserEnabled(nullptr, 0); });
    EXPECT_EQ(status, MPC_FAILS);
    EXPECT_HAS(console_.Fresh(), "*** Warning: Write laser is disabled (check 'set head wenable') ***\n");
}

// The laser flag drops in one case out of three: a real head with a fatal fault. It is set to 1
// again for each row because the first row clears it, and the clock is stepped before it is read
// so that the notification has been handled.
TEST_F(HeadTest, OnlyAFatalFaultOfARealHeadPutsTheLaserOut) {
    const struct {
        u8 simulated, fatal, laser_after;
    } rows[] = {{0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    for (const auto& r : rows) {
        MPC_Head.simulated = r.simulated;
        MPC_Head.laser_on = 1;
        Run([&] { HIMAPI_HeadFaultNotify(38101, r.fatal); });
        KRN_ClockStep(2);
        EXPECT_EQ(MPC_Head.laser_on, r.laser_after) << int(r.simulated) << "/" << int(r.fatal);
    }
}

TEST_F(HeadTest, FocusRampGoesOnlyToATypeFourHeadAndOnlyOnce) {
    // Sets the head type, lets the update finish, then returns just what the plot initialisation
    // prints: the console is drained in between so that text from the update cannot be mistaken
    // for it.
    const auto init_on = [&](u16 configured) {
        Run([&] {
            PRM_KeyWrite(5301, &configured, 2);
            MPC_Head.laser_on = 0;
            EXPECT_EQ(MPCHEAD_HeadParametersUpdate(nullptr, 0), 0);
        });
        KRN_ClockStep(20);
        console_.Fresh();
        Run([&] { EXPECT_EQ(MPCHEAD_PlotInitNotify(nullptr, 0), 0); });
        KRN_ClockStep(20);
        return console_.Fresh();
    };
    Run([] { MPC_FocusRampSet(-150, 12, 40000, 2500); });
    std::string out = init_on(4);
    EXPECT_HAS(out, "Configuring focus ramp\n");
    EXPECT_HAS(out, "Ramp pedestal              = -150 microns\n");
    EXPECT_HAS(out, "Ramp slope                 = 12\n");
    EXPECT_HAS(out, "Ramp length                = 40000 microns\n");
    EXPECT_HAS(out, "Ramp start                 = 2500 microns\n");
    EXPECT_EQ(MPC_Head.focus_ramp.requested, 0);
    // The first initialisation used up the request, so a second one without a new MPC_FocusRampSet
    // must not configure a ramp again.
    EXPECT_FALSE(Has(init_on(4), "Configuring focus ramp")) << "the ramp belonged to the last plot";
    // Requested afresh, because otherwise the type-3 case would pass simply for want of a request.
    // The request is cleared there as well, so it cannot reach a later plot on a type-4 head.
    Run([] { MPC_FocusRampSet(-150, 12, 40000, 2500); });
    EXPECT_FALSE(Has(init_on(3), "Configuring focus ramp"));
    EXPECT_EQ(MPC_Head.focus_ramp.requested, 0) << "dropped on a head that cannot ramp";
}

TEST_F(HeadTest, TypeFourConfigurationTextCrcAndMultiplePlates) {
    char text[200] = {};
    u32 code = 9;
    u16 status = 1;
    // Speed and power are given in thousandths and printed with three decimals: 450000 becomes
    // 450.000 and 12500 becomes 12.500. A label, as in the third call, replaces the built text
    // altogether.
    Run([&] { status = MPCHEAD_PlotConfigText(27, 1, 3, 450000, 12500, 224, 32, nullptr, text, sizeof text, &code); });
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(text, "Pattern=27, drum speed=450.000, wpower=12.500, swidth=224, escan=32, polarity=Interleave\n");
    EXPECT_EQ(code, 2u);
    Run([&] { status = MPCHEAD_PlotConfigText(0, 0, 0, 450000, 0, 224, 0, nullptr, text, sizeof text, &code); });
    EXPECT_EQ(status, MPC_FAILS) << "an image plot without polarity leaves the head's defaults";
    Run([&] { status = MPCHEAD_PlotConfigText(0, 0, 1, 450000, 0, 224, 0, "my label", text, sizeof text, &code); });
    EXPECT_STREQ(text, "my label");
    EXPECT_HAS(console_.Fresh(), "Data source                = Fiber\n");
    Run([&] {
        // The second value is the head's, as the console line shows by printing BEEF. A mismatch
        // fails with 38171.
        EXPECT_EQ(MPCHEAD_CrcCompare(0x1234, 0x1234), 0);
        EXPECT_EQ(MPCHEAD_CrcCompare(0x1234, 0xBEEF), 38171);
        // 300 um plate: a second plate under it reads 600 um.
        EXPECT_EQ(MPCHEAD_MultiplePlatesCheck(1, 1000, 700, 300), 0);
        // The measured thickness is the difference of the two readings: 1000 - 700 = 300 um fits
        // one plate, 1000 - 400 = 600 um is twice the plate and fails. Media type 12, a proof,
        // passes with the same readings.
        EXPECT_EQ(MPCHEAD_MultiplePlatesCheck(1, 1000, 400, 300), 38134);
        EXPECT_EQ(MPCHEAD_MultiplePlatesCheck(12, 1000, 400, 300), 0);
    });
    EXPECT_HAS(console_.Fresh(), "Image CRC value (head)     = BEEF\n");
}

// Offsets are px x 25400 / dpi, rounded: one pixel at 2400 DPI is 10.58 -> 11 um and three at 1200
// DPI are 63.5 -> 64. A resolution of 0 gives 0 instead of a division by zero. Shifts are capped
// at the stroke width, so 150 percent of 224 stays 224, and a duplication of 0 counts as 1: 33
// percent of 10 is 3.
TEST_F(HeadTest, StrokeOffsetAndShiftArithmetic) {
    const struct {
        u16 px, dpi;
        s32 um;
    } offsets[] = {{0, 2400, 0}, {24, 2400, 254}, {1, 2400, 11}, {10, 0, 0}, {3, 1200, 64}};
    for (const auto& r : offsets) EXPECT_EQ(MPCHEAD_StrokeOffsetCompute(r.px, r.dpi), r.um) << r.px << "@" << r.dpi;
    const struct {
        u32 percent, width, dup;
        u16 shift;
    } shifts[] = {{50, 224, 1, 112}, {150, 224, 1, 224}, {50, 224, 2, 56}, {33, 10, 0, 3}};
    for (const auto& r : shifts) {
        u16 shift = 0;
        EXPECT_EQ(MPCHEAD_StrokeShiftCompute(r.percent, r.width, r.dup, &shift), 0);
        EXPECT_EQ(shift, r.shift) << r.percent << "/" << r.width << "/" << r.dup;
    }
}

// A null text means the state is acceptable. Without the away flag the head must start off the
// media, with it over the media. The last two rows have a fitting position and still fail, because
// edges already counted at enabling are refused on either side.
TEST_F(HeadTest, EdgeStateAtEnableMustFitTheSearchSide) {
    const struct {
        u8 over;
        u16 edges;
        u8 away;
        const char* text;
    } rows[] = {{0, 0, 0, nullptr},
                {1, 0, 0, "Head is over media!\n"},
                {1, 0, 1, nullptr},
                {0, 0, 1, "Head is not over media!\n"},
                {0, 2, 0, "Invalid edges detected while enabling!\n"},
                {1, 1, 1, "Invalid edges detected while enabling!\n"}};
    for (const auto& r : rows) {
        const char* text = MPCHEAD_EdgeStateText(r.over, r.edges, r.away);
        if (r.text == nullptr)
            EXPECT_EQ(text, nullptr);
        else
            EXPECT_STREQ(text, r.text) << int(r.over) << "/" << r.edges << "/" << int(r.away);
    }
}

TEST_F(HeadTest, EdgeSearchNeededForNewPlatesUnlessDisabledOrGivenByTheWorkstation) {
    // The rows fill MPC_EdgeNeed by position, so a change to the order of its fields would
    // silently change what they test. The first two rows set several reasons for a search and
    // still expect none: the switch, and a series on the same instance, override them. Proofs and
    // edge mode 3 likewise win over a new plate.
    const struct {
        MPC_EdgeNeed n;
        bool required;
    } rows[] = {
        {{0, 0, 1, 1, 1, 1, 0}, false},  // switch off
        {{1, 1, 0, 1, 1, 1, 0}, false},  // series, same instance
        {{1, 1, 1, 0, 0, 1, 2}, true},   // series, new instance
        {{1, 0, 0, 1, 0, 1, 2}, true},   // new plate
        {{1, 0, 0, 0, 1, 1, 2}, true},   // edge set-up changed
        {{1, 0, 0, 0, 0, 1, 0}, true},   // edge mode other than 2
        {{1, 0, 0, 1, 0, 12, 0}, false}, // proofs
        {{1, 0, 0, 1, 0, 1, 3}, false},  // workstation gives the edge
        {{1, 0, 0, 0, 0, 1, 2}, false},  // nothing changed
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
        EXPECT_EQ(MPCCTPHEAD_EdgeDetectDecide(rows[i].n), rows[i].required) << "row " << i;
}

// The start is the sum of the first three values, 1000 + 700000 + 200, and the end lies one image
// length further on. The doubled case counts both the 200 and the truncated 25 um shift twice:
// 701000 + 2 x 225 = 701450. Extra scanlines and stroke are subtracted: 701200 - 100 - 54 =
// 701046. The scale applies to the end as a whole: 200001 x 1.5 = 300001.5, truncated to 300001.
TEST_F(HeadTest, ImageStartAndEndOnTheCarriage) {
    const struct {
        MPC_ImageStartInput in;
        s32 start, end;
    } rows[] = {
        {{1000, 700000, 200, 0, 1, 0, 500000, 0, 0, 1.0}, 701200, 1201200},
        {{1000, 700000, 200, 1000, 1, 0, 500000, 0, 0, 1.0}, 701225, 1201225},     // 25.4 µm shift, truncated
        {{1000, 700000, 200, 1000, 18, 2, 500000, 0, 0, 1.0}, 701450, 1201450},    // mode 2 on type 18: twice
        {{1000, 700000, 200, 0, 1, 0, 500000, 100, 54, 1.0}, 701046, 1201046},     // extra scanlines and stroke
        {{0, 100000, 0, 0, 1, 0, 100001, 0, 0, 1.5}, 150000, 300001},  // subscan scale, truncated
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        s32 start = 0, end = 0;
        MPCHEAD_ImageStartCompute(rows[i].in, &start, &end);
        EXPECT_EQ(start, rows[i].start) << "row " << i;
        EXPECT_EQ(end, rows[i].end) << "row " << i;
    }
}

// The length is rounded to the nearest micron. The head's resolution is preferred and the output
// resolution, given in thousandths of a DPI, is the fallback; with neither, the result is 0 and no
// division takes place.
TEST_F(HeadTest, ExtraScanlinesBecomeMicronsAtTheHeadResolution) {
    const struct {
        u16 extra, head_dpi;
        u32 sscan_out_mdpi;
        s32 um;
    } rows[] = {
        {32, 2400, 0, 339},         // 32 × 25400 / 2400 = 338.67
        {16, 2400, 1200000, 169},   // the head's DPI wins over the plot's
        {2, 2400, 0, 21},           // 21.17
        {32, 0, 1200000, 677},      // no head DPI yet: the output subscan resolution, 677.33
        {0, 2400, 2400000, 0},
        {32, 0, 0, 0},              // no resolution at all: no length
    };
    for (const auto& r : rows)
        EXPECT_EQ(MPCHEAD_ExtraScanlinesLength(r.extra, r.head_dpi, r.sscan_out_mdpi), r.um)
            << r.extra << " @ " << r.head_dpi << "/" << r.sscan_out_mdpi;
}

// The shift is taken off the leading shadow, which stops at 0. The trailing shadow first has to
// cross the bare plate behind the image, 660000 - 600000 = 60000 um, so 3000 um never reaches it
// and 70000 um leaves 10000 um, or 945 clocks. Results are 16 bits wide, hence the cap: 2005000 um
// would be about 189449 clocks.
TEST_F(HeadTest, ClampShadowsLeftAfterTheStrokeShear) {
    const struct {
        s32 lec, tec, shift, media, image;
        u16 l, t;
    } rows[] = {
        {5000, 3000, 0, 660000, 600000, 472, 0},        // trailing shadow lies off the image
        {5000, 3000, 6000, 660000, 600000, 0, 0},       // shift passes the leading shadow
        {5000, 70000, 0, 660000, 600000, 472, 945},     // trailing shadow reaches into the image
        {5000, 3000, -2000000, 660000, 600000, 65535, 0},  // capped
    };
    for (const auto& r : rows) {
        // Both start at 1 so that an expected 0 has to be written by the function.
        u16 l = 1, t = 1;
        MPCCTPHEAD_ShadowsAdjustCompute(r.lec, r.tec, r.shift, r.media, r.image, 2400000, &l, &t);
        EXPECT_EQ(l, r.l) << r.lec << "/" << r.shift;
        EXPECT_EQ(t, r.t) << r.tec << "/" << r.shift;
    }
}

// After the stroke shear a Corvid 2 (head type 3) has the clamp shadows
// that still lie over the image rewritten, then the image clocks; the other
// heads only the image clocks. The 660-mm plate, unshifted, images 62172
// pixels at 2400 DPI = 657987 um: the leading shadow stays whole and the
// trailing one reaches 660000 - 657987 = 2013 um less far into the image.
TEST_F(HeadTest, StrokeShearRewritesTheClampShadowsOfACorvid2Only) {
    // The shadows are read from the product's settings, so the expected clocks are worked out here
    // and follow a change of those settings.
    u32 lec = 0, tec = 0;
    ASSERT_EQ(PRD_ClampShadowsGet(&lec, &tec), 0);
    const long l_clocks = std::lround(2400.0 * lec / 25400.0);
    // The cast comes before the subtraction because tec is unsigned: a shadow under 2013 um would
    // otherwise wrap round to a huge value.
    const long t_clocks = std::lround(2400.0 * (static_cast<double>(tec) - 2013) / 25400.0);
    const struct {
        u16 configured;  // head type key: 3 a Corvid 2 (head type 3), 4 a Corvid 3
        bool rewrites;
    } rows[] = {{3, true}, {4, false}};
    VBS_UserLevelSet(VBS_DEBUG);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.configured);
        Run([&] {
            PRM_KeyWrite(5301, &r.configured, 2);
            MPC_Head.laser_on = 0;
            EXPECT_EQ(MPCHEAD_HeadParametersUpdate(nullptr, 0), 0);
        });
        KRN_ClockStep(20);
        // Set after the head update and by hand, so that the arithmetic depends on these numbers
        // alone: no shift, no media offset and a plate of 660000 um.
        MPC_Image.mscan_size = 62172;
        MPC_Image.mscan_dpi = 2400;
        MPC_Image.mscan_dup = 1;
        MPC_Image.mscan_out_mdpi = 2400000;
        MPC_Image.total_mscan_shift = 0;
        MPC_Media.mscan_offset = 0;
        MPC_Media.mscan_len = 660000;
        // Drained so that parameters written during the head update above are not taken for writes
        // made by the adjustment.
        console_.Fresh();
        u16 status = 1;
        Run([&] { status = MPCCTPHEAD_MscanSizeAdjust(nullptr, 0); });
        EXPECT_EQ(status, 0);
        KRN_ClockStep(20);
        const std::string out = console_.Fresh();
        const std::string lec_line = "Adjusted clamp LEC shadow  = " + std::to_string(l_clocks) + " sclk\n";
        const std::string tec_line = "Adjusted clamp TEC shadow  = " + std::to_string(t_clocks) + " sclk\n";
        const std::string lec_write = "Parameter = LEC Shadow, Value = " + std::to_string(l_clocks) + ", Size = 2\n";
        const std::string tec_write = "Parameter = TEC Shadow, Value = " + std::to_string(t_clocks) + ", Size = 2\n";
        EXPECT_EQ(Has(out, lec_line), r.rewrites) << out;
        EXPECT_EQ(Has(out, tec_line), r.rewrites) << out;
        EXPECT_EQ(Has(out, lec_write), r.rewrites) << out;
        EXPECT_EQ(Has(out, tec_write), r.rewrites) << out;
        // Expected for both heads, unlike the shadow lines: the image clocks are written in either
        // case, as a 4-byte value where the shadows take 2.
        EXPECT_HAS(out, "Parameter = SCLK Image, Value = 62172, Size = 4\n");
    }
}

// Zero arguments select defaults: 2400 DPI and a 286000 um drum. The dead band still ends inside
// the revolution, at 27685 + 47763 = 75448 of 84897 clocks. With 2400000 mDPI given, it matches
// the dead band of a real plot, 1890 clocks long, and a given diameter of 290000 um is kept.
TEST_F(HeadTest, DefaultPlotParametersWithAndWithoutAnOutputResolution) {
    HIM_PlotParameters p{};
    MPCHEAD_DefaultParametersCompute(0, 0, 0, 10000, 20000, &p);
    EXPECT_EQ(p.sclk_length, 47763u);
    EXPECT_EQ(p.sclk_start, 27685u);
    EXPECT_EQ(p.image_dpi, 2400);
    EXPECT_EQ(p.sclk_revolution, 84897u);
    EXPECT_EQ(p.drum_diameter, 286000u);
    EXPECT_EQ(p.drum_speed, 60000u);
    EXPECT_EQ(p.laser_power, 10000u);
    EXPECT_EQ(p.surface_reflectivity, 160);
    MPCHEAD_DefaultParametersCompute(2400000, 0, 290000, 10000, 20000, &p);
    EXPECT_EQ(p.sclk_length, 1890u);
    EXPECT_EQ(p.sclk_start, 84897u - 945u - 1890u);
    EXPECT_EQ(p.drum_diameter, 290000u);
    EXPECT_EQ(p.total_swaths, 300);
}

// The stroke shift takes its percentage from the image record (a sequence
// started without one keeps the last), and a media overwrite pattern
// whose stroke is not the head's (the FPGA's patterns are 224 wide) fails.
TEST_F(HeadTest, StrokeShiftFromTheStartRecordAndTheOverwritePatternsStroke) {
    const struct {
        u16 id;
        u8 percent;
        u16 pattern, width;
        u16 code, shift;
    } rows[] = {
        {1, 50, 0, 224, 0, 112},     // no pattern: nothing to check
        {1, 25, 9, 224, 0, 56},      // the pattern's stroke is the head's
        {0, 75, 0, 224, 0, 56},      // no record: the last percentage stays
        {1, 50, 9, 192, 38130, 0},   // "The pattern stroke width (224) must equal the head (192)"
    };
    for (const auto& r : rows) {
        // Static because MPC_Engine keeps a pointer to it after the loop body ends. A static is
        // initialised just once, so the next line clears it for each row.
        static MIC_ImageParams record;
        record = MIC_ImageParams{};
        record.ImageId = r.id;
        record.StrokeShift = r.percent;
        MPC_Media.pattern_id = r.pattern;
        MPC_Media.stroke_width = r.width;
        MPC_Image.sscan_dup = 1;
        u16 status = 1;
        Run([&] {
            MPC_Engine.parameters = r.id != 0 ? &record : nullptr;
            MPC_Engine.parameter_id = record.ImageId;
            status = MPCHEAD_StrokeShiftSet(nullptr, 0);
        });
        EXPECT_EQ(Code(status), r.code) << r.pattern << "/" << r.width;
        // The failing row has no meaningful shift, so its 0 in the table is not compared.
        if (r.code == 0) {
            EXPECT_EQ(MPC_Head.stroke_shift, r.shift) << int(r.percent);
        }
    }
    // Takes the engine's pointer to this test's record away again, so that a later sequence does
    // not read it.
    Run([] { MPC_Engine.parameters = nullptr; });
}
