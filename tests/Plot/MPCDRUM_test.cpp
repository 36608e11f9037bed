// Drum plot actions against the simulated drum: plot speed, gapless check,
// the stop's event paid once, the strip move during a parking stop.
#include "MPCBOOT.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCDRUM.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPRIV.h"

namespace {

u32 g_shutdowns = 0;
// Counts how often the event given to the stop is delivered, which shows both a lost and a doubled
// post.
u16 CountShutdown(MSG_Message*, u32) {
    ++g_shutdowns;
    return 0;
}
// The media parameters are set by an action of the start step, so the plot record has to travel
// with the start event.
const MPC_Action L_Start[] = {{MPCCORE_SequenceInit, 0, 0, nullptr},
                              {MPCMEDIA_ParametersSet, 0, 0, nullptr},
                              {nullptr, 0, 0, nullptr}};
const MPC_Action L_Shut[] = {{CountShutdown, 0, 0, nullptr}, {nullptr, 0, 0, nullptr}};
MPC_Step g_steps[] = {
    {"Started", L_Start, 0, MPC_AWAIT(1)},
    {"Drum shutdown", L_Shut, 0, MPC_AWAIT(33)},
    {nullptr, nullptr, 0, 0},
};
MPC_Sequence g_list[] = {{21, "DrumOnly", g_steps}, {0, nullptr, nullptr}};

}  // namespace

class DrumActionTest : public PlotTest {
  protected:
    // Copies the medium's values into the globals that the drum action reads, runs it, and returns
    // the console text of this call alone. The text printed earlier is thrown away first, and the
    // tick lets the new output appear.
    std::string Params(const MPC_DrumMedia& m, u16* status) {
        console_.Fresh();
        Run([&] {
            MPC_DrumPlot = m;
            MPC_Image.mscan_out_mdpi = m.output_mscan_mdpi;
            MPC_Image.gapless = m.gapless;
            MPC_Image.mscan_size = m.gapless_pixels;
            MPC_Media.thickness = m.thickness_um;
            *status = MPCDRUM_ParametersSet(nullptr, 0);
        });
        KRN_ClockStep(1);
        return console_.Fresh();
    }
};

// The medium's own speed comes first, then one worked out from the surface velocity, and 300 RPM
// when both are zero.
TEST_F(DrumActionTest, SpeedFromMediaFromSurfaceVelocityOrTheDefault) {
    u16 status = 1;
    MPC_DrumMedia m{};
    m.output_mscan_mdpi = 2400000;
    m.drum_speed_mrpm = 450000;
    std::string out = Params(m, &status);
    EXPECT_EQ(status, 0);
    EXPECT_HAS(out, "Drum speed for this plot   = 450 RPM\n");
    EXPECT_EQ(MPC_Drum.speed_mrpm, 450000);

    m.drum_speed_mrpm = 0;
    m.surface_velocity = 0;
    out = Params(m, &status);
    EXPECT_EQ(status, 0);
    EXPECT_HAS(out, "Calculated drum speed is 0!  Using default of 300 RPM\n");
    EXPECT_EQ(MPC_Drum.speed_mrpm, 300000);

    m.surface_velocity = 5000;
    out = Params(m, &status);
    EXPECT_HAS(out, "Surface velocity           = 5000 mm/s\n");
    const double span = MPC_Drum.diameter_um;
    // The factor 6e7 turns mm/s into thousandths of a turn per minute for a diameter in microns:
    // 1000 microns per mm, 60 seconds and 1000 per turn. For example, a 300000 micron drum at 5000
    // mm/s gives about 318310, or 318 RPM.
    EXPECT_EQ(MPC_Drum.speed_mrpm, static_cast<s32>(std::lround(5000 * 6e7 / (span * 3.1415925))));
}

TEST_F(DrumActionTest, GaplessImageFarFromTheCircumferenceIsRefused) {
    u16 status = 0;
    MPC_DrumMedia m{};
    m.output_mscan_mdpi = 2400000;
    m.drum_speed_mrpm = 300000;
    // A first run with gapless off gives the drum's true pixel count. It is kept in a local
    // because an accepted gapless image replaces pixels_around with its own size.
    Params(m, &status);
    const u32 pixels = static_cast<u32>(MPC_Drum.pixels_around);
    ASSERT_GT(pixels, 0u);
    m.gapless = 1;
    struct Case { double factor; bool warn; bool refused; };
    // The factor is how many times the circumference exceeds the image. At 1.05 it passes quietly,
    // at 1.2 it is used with a warning, and at 2.5 the warning is followed by error 38127. With
    // 10500 pixels around, 1.05 means an image of 10000.
    for (const Case& c : {Case{1.05, false, false}, Case{1.2, true, false}, Case{pixels > 0 ? 2.5 : 1, true, true}}) {
        m.gapless_pixels = static_cast<u32>(pixels / c.factor);
        const std::string out = Params(m, &status);
        EXPECT_EQ(Has(out, "WARNING!  Gapless image size different than drum circumference!"), c.warn) << c.factor;
        if (c.refused) {
            EXPECT_EQ(ERR_ParamErrorCodeGet(status), 38127);
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(MPC_Drum.pixels_around, static_cast<s32>(m.gapless_pixels));
        }
    }
}

TEST_F(DrumActionTest, StopGivenAnEventPostsItOnceAndTheDefaultPosition) {
    g_shutdowns = 0;
    // The plot's record asks for the drum to stop at 123 degrees; the
    // medium gives the speed.
    MIC_ImageParams* record = PlotRecord(2400, 1792);
    record->UnloadDrumPos = 123000;
    Run([&] {
        MPCCORE_SequenceListSet(g_list);
        EXPECT_EQ(MPCCORE_SequenceSelect(21), 0);
        // The record is passed with the start event, so the steps below must wait for the start
        // list to run: the stop position of 123000 comes from there.
        MPCCORE_EventPostPointer(MPC_EVENT_SEQUENCE_START, record);
    });
    KRN_ClockStep(2);
    Run([] {
        EXPECT_EQ(MPCDRUM_ParametersSet(nullptr, 0), 0);
        EXPECT_EQ(MPCDRUM_Spin(nullptr, 0), 0);
    });
    // Lets the drum spin first, so that the stop below has a turning drum to bring to rest before
    // it posts event 33.
    KRN_ClockStep(200);
    console_.Fresh();
    Run([] { EXPECT_EQ(MPCDRUM_Stop(nullptr, 33), 0); });
    KRN_ClockStep(400);
    EXPECT_EQ(g_shutdowns, 1u);
    EXPECT_HAS(console_.Fresh(), "Drum stop position         = 123000 Millidegrees\n");
    // Not spinning: posted at once, still once.
    Run([] { EXPECT_EQ(MPCDRUM_Stop(nullptr, 33), 0); });
    KRN_ClockStep(400);
    EXPECT_EQ(g_shutdowns, 2u);
}

// The answer is a status: 0 means the drum is to stop, and MPC_FAILS means it keeps turning. With
// multi_plot at 0 no further plot is expected, so the drum may stop.
TEST_F(DrumActionTest, DrumKeptSpinningForTheNextPlotOfASeries) {
    Run([] {
        MPC_Engine.multi_plot = 2;
        MPC_Car.edge_searched = 0;
        EXPECT_EQ(MPCDRUM_IsDrumToStop(nullptr, 0), MPC_FAILS);
        MPC_Engine.multi_plot = 0;
        EXPECT_EQ(MPCDRUM_IsDrumToStop(nullptr, 0), 0);
    });
    KRN_ClockStep(1);
    EXPECT_HAS(console_.Fresh(), "Leaving drum spinning for next plot\n");
}
