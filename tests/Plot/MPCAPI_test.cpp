// Plot controller API: cancel and shutdown on an idle engine, the
// workstation's suspend text, multi-plot counts, drum speed arithmetic, the
// stroke-shear setters and the queries of image, media and geometry.
#include <vector>

#include "MPCBOOT.h"
#include "Plot/MPC/MPCDRUM.h"
#include "MPC/MPCCTPGC.h"
#include "Plot/MPC/MPCAPI.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCHEADPLOT.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPLL.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Plot/MPC/MPCTDP.h"

// Calls the plot controller's functions one at a time and checks the returned status, the values
// passed back, the shared MPC_ globals and the console text. The first test is a plain text parse;
// the others use a fixture that boots the system on a virtual clock. Their calls go through Run,
// which executes the body as a kernel task, and the state a plot would leave is written straight
// into globals such as MPC_Image and MPC_Gc beforehand. Console text is read after the task, once
// the clock has been stepped. Tests that select a sequence also reset it before they end.
TEST(SuspendFaultTest, NumberAfterTheMarkerOrZero) {
    struct Case { const char* text; u32 number; };
    // The number must stand between the marker and a comma, with a space or a colon allowed before
    // it. Every malformed form gives 0, as does null, so 0 cannot be told apart from "no number".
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
    // The list is a global shared by the tests in this program, so codes heard earlier must go
    // before the size is checked below.
    g_heard_codes.clear();
    Run([] {
        // A count of 3 is held as 2, so the checks below compare with 2 and not with the number
        // passed in.
        MPC_MultiPlotCountSet(3, nullptr);
        EXPECT_EQ(MPC_Engine.multi_plot, 2);
        // With nothing to cancel the call answers with code 38139 instead of 0, and the series
        // count must survive it.
        EXPECT_EQ(MPC_PlotCancel(0), 38139);
        EXPECT_EQ(MPC_Engine.multi_plot, 2) << "an idle probe keeps the series";
        EXPECT_EQ(MPC_PlotShutdown(7, &CodeHearer), 0);
        EXPECT_EQ(MPC_Engine.multi_plot, 2);
        EXPECT_EQ(MPC_Engine.client, nullptr);
        // The engine is free again: a selection succeeds.
        EXPECT_EQ(MPCCORE_SequenceSelect(0), 0);
        MPCCORE_SequenceReset(nullptr, 0);
    });
    // Shutdown on an idle engine still answers its caller: exactly one message, carrying state
    // code 1, reaches CodeHearer.
    ASSERT_EQ(g_heard_codes.size(), 1u);
    EXPECT_EQ(g_heard_codes[0], 1u);
}

TEST_F(PlotTest, CancelDuringAnAbortIsIgnored) {
    Run([] {
        // The flag is raised by hand and lowered in the same task body, so only this one cancel
        // sees an abort. It returns 0 even though it does nothing; the console line is the only
        // sign.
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
        // 7000 mm/s round a 450000 µm drum is 7000 x 60 / (pi x 450) = 297.089 RPM. The RPM is
        // only printed; the output parameter gets the surface velocity. A zero diameter is
        // refused.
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
        // The joined string is a temporary that dies with this statement, so the text read back
        // next has to be the setter's own copy. The marker lies past character 400 and is cut off
        // with the tail.
        EXPECT_EQ(MPC_ImageSuspendErrorSet(0, (longer + " (VEVO Error code 7,").c_str()), 0);
        const std::string kept = MPC_ImageSuspendErrorGet();
        EXPECT_LT(kept.size(), 200u);
        EXPECT_EQ(kept, longer.substr(0, kept.size()));
        EXPECT_EQ(MPC_ImageSuspendErrorSet(0, "Out of paper (VEVO Error code 42, tray 2)"), 0);
        EXPECT_STREQ(MPC_ImageSuspendErrorGet(), "Out of paper (VEVO Error code 42, tray 2)");
        // Null is accepted and clears the kept text, so the getter returns an empty string and not
        // null.
        EXPECT_EQ(MPC_ImageSuspendErrorSet(0, nullptr), 0);
        EXPECT_STREQ(MPC_ImageSuspendErrorGet(), "");
    });
}

TEST_F(PlotTest, ResolutionQueriesCountModesUpToTheFirstRepeat) {
    Run([] {
        // The 9 makes sure the query really clears the reserved field.
        MPC_ResolutionInfo info{9, 0, 0, 0};
        EXPECT_EQ(MPC_ResolutionInfoGet(&info), 0);
        EXPECT_EQ(info.reserved, 0u);
        EXPECT_EQ(info.stroke_width, 224u);
        EXPECT_EQ(info.modes, 1u) << "ten default slots are one mode";
        EXPECT_EQ(info.max_mscan_dpi, 2400u);
        MPC_Modes[1] = {1200, 1200, 1, 1};
        // Slot 2 repeats slot 0, which ends the count at two modes. Slot 3 is then out of reach,
        // so its 4000 DPI must not raise the maximum.
        MPC_Modes[2] = {2400, 2400, 1, 1};
        MPC_Modes[3] = {4000, 600, 1, 1};  // after the repeat: not configured
        EXPECT_EQ(MPC_ResolutionInfoGet(&info), 0);
        EXPECT_EQ(info.modes, 2u);
        EXPECT_EQ(info.max_mscan_dpi, 2400u);
        u16 m = 1, s = 1;
        EXPECT_EQ(MPC_ResolutionModeGet(1, &m, &s), 0);
        EXPECT_EQ(m, 1200u);
        EXPECT_EQ(s, 1200u);
        // A mode number past the configured ones is no error: the status is 0 and both resolutions
        // come back as 0.
        EXPECT_EQ(MPC_ResolutionModeGet(3, &m, &s), 0);
        EXPECT_EQ(m, 0u);
        EXPECT_EQ(s, 0u);
        MPC_Image.mscan_out_mdpi = 0;
        EXPECT_EQ(MPC_ResolutionInfoGet(&info), 38113);
    });
}

TEST_F(PlotTest, ImagePaddingWhereTheImageReachesThePlateEnds) {
    struct Case { s32 start; u32 scanlines; u32 home, away; };
    // 2399 scanlines at 2400 DPI span 25400 µm (the count + 1); the plate is 762000 µm.
    const Case cases[] = {
        {0, 2399, 2000, 0},
        {-500, 2399, 2000, 0},
        {5000, 2399, 0, 0},
        {736599, 2399, 0, 0},     // ends 1 µm short of the away end
        {736600, 2399, 0, 2000},  // ends on it
        {740000, 2399, 0, 2000},
    };
    for (const Case& c : cases) {
        Run([&] {
            MPC_Image.sscan_dpi = 2400;
            MPC_Image.sscan_size = c.scanlines;
            MPC_Image.total_sscan_shift = c.start;
            MPC_Media.sscan_len = 762000;
            // Starting from 1 shows that the call writes the zeros too.
            u32 home = 1, away = 1;
            EXPECT_EQ(MPC_ImagePaddingGet(0, &home, &away), 0);
            EXPECT_EQ(home, c.home) << c.start;
            EXPECT_EQ(away, c.away) << c.start;
        });
    }
}

TEST_F(PlotTest, GeometryQueries) {
    Run([] {
        u32 pixels = 0;
        // Before any plot the loop holds the drum's own pixels from the
        // task's start; the scales are those a plot's scale setters leave
        // (no plot runs here, so they are put as one would).
        // The start-up plate (305 um) round the 450-mm drum at 2400 DPI:
        // pi x 450305 um x 2400 / 25400 = 133670 pixels.
        EXPECT_EQ(MPC_Pll.clocks_per_rev, 133670u);
        MPC_Gc.mscan_factor = 1.0f;
        MPC_Gc.sscan_factor = 2.0f;
        EXPECT_EQ(MPC_PixelsAroundDrumGet(&pixels), 0);
        // Thousandths of a pixel, by the mainscan over the subscan scale.
        EXPECT_EQ(pixels, 133670u * 1000u / 2u);

        struct Case { u8 reverse, aux; s32 want; };
        // The result is rotation plus ortho, 100 + 20 = 120, negated when exactly one of the two
        // flags is set. The last row leaves both set, which is why 120 is expected again after the
        // reset further down.
        const Case cases[] = {{0, 0, 120}, {1, 0, -120}, {0, 1, -120}, {1, 1, 120}};
        MPC_Gc.rotation = 100;
        MPC_Gc.ortho = 20;
        for (const Case& c : cases) {
            MPC_Gc.reverse_clamp = c.reverse;
            MPC_Gc.aux = c.aux;
            s32 r = 0;
            EXPECT_EQ(MPC_GcRotationAdjustGet(0, &r), 0);
            EXPECT_EQ(r, c.want) << int(c.reverse) << int(c.aux);
        }
        // Disabled for this plot only: the next sequence reset enables it again.
        EXPECT_EQ(MPC_RotationAdjustDisable(), 0);
        EXPECT_EQ(MPC_OrthoAdjustDisable(), 0);
        s32 r = 1;
        EXPECT_EQ(MPC_GcRotationAdjustGet(0, &r), 0);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(MPC_Tdp.ortho_adjust, 0);
        EXPECT_EQ(MPCCORE_SequenceSelect(0), 0);
        MPCCORE_SequenceReset(nullptr, 0);
        EXPECT_EQ(MPC_GcRotationAdjustGet(0, &r), 0);
        EXPECT_EQ(r, 120);
        EXPECT_EQ(MPC_Tdp.ortho_adjust, 1);

        u8 shear = 9;
        MPC_Gc.stroke_shear = 1;
        EXPECT_EQ(MPC_GcStrokeShearGet(&shear), 0);
        EXPECT_EQ(shear, 1);
    });
}

TEST_F(PlotTest, MediaAndEdgeQueries) {
    Run([] {
        u16 density = 0;
        EXPECT_EQ(MPC_MediaDensityGet(1, &density), 0);
        EXPECT_EQ(density, 2700u);
        EXPECT_NE(MPC_MediaDensityGet(5, &density), 0) << "the lookup's error is returned";
        // The density is read from a descriptor of the media pool: with the
        // pool used up, the pool's error is returned and nothing is read.
        std::vector<MPI_MediaDescriptor*> taken;
        for (MPI_MediaDescriptor* d = nullptr; MPI_MediaDescriptorAlloc(&d) == 0;) taken.push_back(d);
        // Cleared so that the 2700 read earlier cannot pass for a fresh result when the call
        // fails.
        density = 0;
        EXPECT_EQ(MPC_MediaDensityGet(1, &density), MPI_ERR_INTERNAL);
        EXPECT_EQ(density, 0u);
        for (MPI_MediaDescriptor* d : taken) MPI_MediaDescriptorFree(&d);
        EXPECT_EQ(MPC_MediaDensityGet(1, &density), 0) << "the descriptor was given back";

        MPC_Media.count = 1;
        // Media numbers start at 1 and the array at 0, so this marks media 1 as imaged.
        // MPC_MediaLoaded takes the mark away again.
        MPC_Media.plotted[0] = 1;
        u8 imaged = 0;
        EXPECT_EQ(MPC_MediaImagedQuery(1, &imaged), 0);
        EXPECT_EQ(imaged, 1);
        EXPECT_EQ(MPC_MediaLoaded(), 0);
        EXPECT_EQ(MPC_MediaImagedQuery(1, &imaged), 0);
        EXPECT_EQ(imaged, 0);
        EXPECT_EQ(ERR_ParamErrorCodeGet(MPC_MediaImagedQuery(2, &imaged)), 38138);

        EXPECT_EQ(MPCCAR_PlateEdgeSet(1, 679000), 0);
        MPC_Car.edge_valid[0] = 1;
        s32 edge = 0;
        u8 found = 0;
        EXPECT_EQ(MPC_EdgeDetectPositionGet(1, &edge, &found), 0);
        EXPECT_EQ(edge, 679000);
        EXPECT_EQ(found, 1);
        // Plates are numbered 1 and 2; these are the values just outside at either end. The
        // parameter error code is taken out of the returned status before comparing.
        for (u8 plate : {u8{0}, u8{3}})
            EXPECT_EQ(ERR_ParamErrorCodeGet(MPC_EdgeDetectPositionGet(plate, &edge, &found)), 38138) << int(plate);
    });
}

// The stroke-shear setters reach the step that awaits both of their events.
namespace {
u32 g_adjusted = 0;
u16 Adjusted(MSG_Message*, u32) {
    ++g_adjusted;
    return 0;
}
// The action, step and sequence tables each end with an entry of nulls.
const MPC_Action L_Adjust[] = {{Adjusted, 0, 0, nullptr}, {nullptr, 0, 0, nullptr}};
// The step waits for both the size and the shift event, so its action counts once for the pair and
// not once for each setter.
MPC_Step g_adjust_steps[] = {{"Adjusted", L_Adjust, 0, MPC_AWAIT(MPC_EVENT_MSCAN_SIZE_SET, MPC_EVENT_MSCAN_SHIFT_SET)},
                             {nullptr, nullptr, 0, 0}};
MPC_Sequence g_adjust_list[] = {{0, "Plot", g_adjust_steps}, {0, nullptr, nullptr}};
}  // namespace

TEST_F(PlotTest, StrokeShearSettersPostTheirEventsAndAdjustTheImage) {
    Run([] {
        MPCCORE_SequenceListSet(g_adjust_list);
        EXPECT_EQ(MPCCORE_SequenceSelect(0), 0);
        MPC_Image.mscan_dpi = 2400;
        MPC_Image.total_mscan_shift = 1000;
        // 240 pixels at 2400 DPI are 2540 µm, taken from the total shift: 1000 - 2540 = -1540 µm,
        // as printed.
        EXPECT_EQ(MPC_MscanShiftSet(0, 240), 0);
        EXPECT_EQ(MPC_MscanSizeSet(0, 9000), 0);
    });
    // The setters only post their events; the step's action is checked after the clock has moved
    // on.
    KRN_ClockStep(2);
    EXPECT_EQ(g_adjusted, 1u);
    const std::string out = console_.Fresh();
    EXPECT_HAS(out, "Net image mainscan shift   = -1540 microns\n");
    EXPECT_HAS(out, "Net image mainscan size    = 9000 pixels\n");
    EXPECT_EQ(MPC_Image.mscan_size, 9000u);
    Run([] {
        // The sequence is reset before its list is withdrawn, so the engine does not keep a
        // selection from a list that is gone.
        MPCCORE_SequenceReset(nullptr, 0);
        MPCCORE_SequenceListSet(nullptr);
    });
}
