// The phase-lock loop's real path, taken with the drum tach simulator on:
// the plot-clock block answers ready with zero phase unless forced not
// ready, and the NTU interrupt feeds the sample ring.
#include "MPCBOOT.h"
#include "MPC/MPCCTPGC.h"
#include "Plot/MPC/MPCDRUM.h"
#include "Plot/MPC/MPCHEADPLOT.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPLL.h"
#include "Plot/MPC/MPCPRIV.h"
#include "support/CODEFORMS.h"

class PllRealTest : public PlotTest {
  protected:
    void TachOn() {
        u16 status = 1;
        Run([&] { status = PRD_TachSimulatorEnable(450); });
        ASSERT_EQ(status, 0);
        ASSERT_EQ(PRD_TachSimulatorIsOn(), 1);
    }
    u32 Enable() {
        const u32 before = MPC_Pll.done;
        Run([] { MPCPLL_Enable(nullptr, 0); });
        return before;
    }
};

TEST_F(PllRealTest, EnablesTheLoopAndItsSamplingWhenTheClockIsReady) {
    TachOn();
    const u32 before = Enable();
    ASSERT_TRUE(KRN_RunUntil([&] { return MPC_Pll.done != before; }, 10));
    EXPECT_EQ(MPC_Pll.status, 0);
    const std::string out = console_.Fresh();
    EXPECT_FALSE(Has(out, "inactive under simulation"));
    EXPECT_FALSE(Has(out, "Waiting for the PLL"));
    // No plot has set a speed: the loop runs at the drum's start-up 300 RPM.
    EXPECT_HAS(out, "PLL NTU sampling period    = 50 tach pulses\n");
    EXPECT_EQ(LCA_PlotClockEnableGet(), 1);
    EXPECT_EQ(MPC_Pll.sampling, 1);
    EXPECT_NE(LCAIRQ_EnableMaskGet() & LCAIRQ_MASK_MPCNTU, 0);
    LCAIRQ_Slot slot{};
    ASSERT_EQ(LCAIRQ_SlotGet(LCAIRQ_SLOT_MPCNTU, &slot), 0);
    EXPECT_STREQ(slot.name, "MPCNTU");

    // Zero phase gives a zero error; a negative phase a negative one. A
    // second sample within 500 ms turns the interrupt off until the lock check.
    LCASIM_PlotClockPhaseSet(0, 100, 5000);
    Run([] { MPCPLL_NtuInterrupt(); });
    LCASIM_PlotClockPhaseSet(0x100000u | MPC_Pll.gain, 100, 5000);
    Run([] { MPCPLL_NtuInterrupt(); });
    ASSERT_EQ(MPC_Pll.head, 2u);
    EXPECT_EQ(MPC_Pll.samples[0].error, 0);
    EXPECT_EQ(MPC_Pll.samples[1].error, -16);
    EXPECT_EQ(MPC_Pll.samples[1].pulses, 100u);
    EXPECT_EQ(LCAIRQ_EnableMaskGet() & LCAIRQ_MASK_MPCNTU, 0);
    u16 status = 1;
    Run([&] { status = MPCPLL_LockCheck(nullptr, 0); });
    EXPECT_EQ(status, 0);
    EXPECT_NE(LCAIRQ_EnableMaskGet() & LCAIRQ_MASK_MPCNTU, 0);

    // `pll stats` shows the sample table, newest first.
    console_.Fresh();
    Run([] { MOP_LineExecute("pll stats"); });
    KRN_ClockStep(2);
    const std::string stats = console_.Fresh();
    EXPECT_HAS(stats, "PLL Statistics\nThe following data is displayed most recent sample first\n"
                      "Sample    Error     Phase     TachA     NTU Clk   Drum Speed     Sample Time\n");
    const size_t newest = stats.find("\n   0 "), oldest = stats.find("\n   1 ");
    ASSERT_NE(newest, std::string::npos) << stats;
    ASSERT_NE(oldest, std::string::npos) << stats;
    EXPECT_NE(stats.find("-16", newest), std::string::npos) << stats;
    EXPECT_LT(stats.find("-16", newest), oldest) << "the negative sample came last: shown first\n" << stats;

    // Disable stops sampling and clears the loop.
    const u32 mid = MPC_Pll.done;
    Run([] { MPCPLL_Disable(nullptr, 0); });
    ASSERT_TRUE(KRN_RunUntil([&] { return MPC_Pll.done != mid; }, 10));
    EXPECT_EQ(MPC_Pll.sampling, 0);
    EXPECT_EQ(LCA_PlotClockEnableGet(), 0);
    EXPECT_EQ(LCAIRQ_EnableMaskGet() & LCAIRQ_MASK_MPCNTU, 0);
}

// The stroke clock's period follows the plot's mainscan scale.
TEST_F(PllRealTest, TheClockPeriodFollowsTheMainscanScale) {
    TachOn();
    Run([] {
        MPC_Image.mscan_scale = 1000;
        MPCGC_MscanScaleSet(nullptr, 0);
    });
    const u32 before = Enable();
    ASSERT_TRUE(KRN_RunUntil([&] { return MPC_Pll.done != before; }, 10));
    EXPECT_EQ(MPC_Pll.status, 0);
    EXPECT_NEAR(MPC_Pll.mscan_scale, 1.001, 1e-6);
}

TEST_F(PllRealTest, AClockThatNeverGetsReadyFailsAfterTenSeconds) {
    TachOn();
    LCASIM_PlotClockNotReadySet(1);
    const u32 before = Enable();
    KRN_ClockStep(190);  // 9.5 s: still waiting
    EXPECT_EQ(MPC_Pll.done, before);
    EXPECT_HAS(console_.Fresh(), "Waiting for the PLL to become ready for enabling\n");
    ASSERT_TRUE(KRN_RunUntil([&] { return MPC_Pll.done != before; }, 20));
    EXPECT_EQ(MPC_Pll.status, 38161);
    EXPECT_EQ(MPC_Pll.enabled, 0);
}

TEST_F(PllRealTest, ASimulatedDrumNeitherWaitsNorSamples) {
    LCASIM_PlotClockNotReadySet(1);
    const u32 before = Enable();
    ASSERT_TRUE(KRN_RunUntil([&] { return MPC_Pll.done != before; }, 5));
    EXPECT_EQ(MPC_Pll.status, 0);
    EXPECT_HAS(console_.Fresh(), "Phase lock loop is inactive under simulation\n");
    EXPECT_EQ(MPC_Pll.sampling, 0);
}

// A gapless image runs the loop over the image's own mainscan and sets the
// loop's gapless bit; disabling clears it again. Other images leave it clear.
TEST_F(PllRealTest, OnlyAGaplessImageSetsTheGaplessBitAndDisableClearsIt) {
    const struct {
        u8 gapless;
        const char* pixels;
    } rows[] = {{1, "image mainscan for gapless (50000 pixels)\n"}, {0, "drum diameter ("}};
    for (const auto& r : rows) {
        MPC_Image.gapless = r.gapless;
        MPC_Image.mscan_size = 50000;
        const u32 before = Enable();
        ASSERT_TRUE(KRN_RunUntil([&] { return MPC_Pll.done != before; }, 5));
        EXPECT_EQ(MPC_Pll.status, 0);
        EXPECT_HAS(console_.Fresh(), std::string("Setting pixels around drum for PLL to ") + r.pixels);
        EXPECT_EQ(LCA_PlotClockGaplessGet(), r.gapless);
        EXPECT_EQ(LCA_PlotClockEnableGet(), 1);
        const u32 mid = MPC_Pll.done;
        Run([] { MPCPLL_Disable(nullptr, 0); });
        ASSERT_TRUE(KRN_RunUntil([&] { return MPC_Pll.done != mid; }, 5));
        EXPECT_EQ(LCA_PlotClockGaplessGet(), 0);
        EXPECT_EQ(LCA_PlotClockEnableGet(), 0);
        EXPECT_EQ(Has(console_.Fresh(), "Disabling gapless plotting\n"), r.gapless != 0);
    }
}

// The loop is programmed when the plot task starts: an FPGA image without
// the plot-clock block, or one too old to keep the loop's registers, is
// reported once and the plot controller serves on.
class PllStartupTest : public PlotTest {
  protected:
    void SetUp() override {}
    void TearDown() override {
        LCASIM_PlotClockBlockMissingSet(0);
        LCASIM_PlotClockLegacySet(0);
    }
    std::string BootWith(u8 missing, u8 legacy) {
        LCASIM_PlotClockBlockMissingSet(missing);
        LCASIM_PlotClockLegacySet(legacy);
        Boot(PlotBootInit);
        KRN_ClockStep(5);
        return console_.Text();
    }
};

TEST_F(PllStartupTest, AMissingPlotClockBlockIsReported38123) {
    const std::string out = BootWith(1, 0);
    EXPECT_HAS(out, "Unsolicited Message 38123");
    EXPECT_HAS(out, "The Phase Lock Loop could not be started");
    EXPECT_FALSE(NamesCode(out, 38126)) << out;
    EXPECT_EQ(MPC_Pll.divisor, 4) << "the divisor is forced to SCLK16 first";
}

TEST_F(PllStartupTest, AnFpgaTooOldForTheLoopIsReported38126) {
    const std::string out = BootWith(0, 1);
    EXPECT_HAS(out, "Unsolicited Message 38126");
    EXPECT_HAS(out, "The Xilinx firmware must be upgraded");
}

TEST_F(PllStartupTest, TheLoopIsProgrammedDisabledWithTheDrumTach) {
    const std::string out = BootWith(0, 0);
    EXPECT_FALSE(NamesCode(out, 38123)) << out;
    EXPECT_FALSE(NamesCode(out, 38126)) << out;
    volatile u8* block = LCA_PlotClockRegistersGet();
    ASSERT_NE(block, nullptr);
    u16 ticks = 0;
    Run([&] { DRS_TicksPerRevGet(&ticks); });
    EXPECT_EQ(MPC_Pll.pulses, ticks);
    EXPECT_EQ(LCA_PlotClockEnableGet(), 0);
    EXPECT_NE(MPC_Pll.gain, 0u);
    EXPECT_EQ(*reinterpret_cast<volatile u32*>(block + 0x08), MPC_Pll.gain);
    EXPECT_EQ(*reinterpret_cast<volatile u32*>(block + 0x0C), MPC_Pll.seed);
    EXPECT_EQ(*reinterpret_cast<volatile u32*>(block + 0x04), MPC_Pll.sclk_fast_pr);
}

// The loop starts from the drum the machine has: the drum module's diameter,
// tach and start-up speed, with the start-up media's thickness at the
// start-up resolution.
TEST_F(PllStartupTest, TheLoopStartsFromTheMachinesDrum) {
    BootWith(0, 0);
    u32 diameter = 0;
    u16 ticks = 0;
    Run([&] {
        DRS_DrumDiameterGet(&diameter);
        DRS_TicksPerRevGet(&ticks);
    });
    ASSERT_NE(diameter, 0u);
    ASSERT_NE(diameter, 286000u) << "the drum must differ from the loop's own start-up value";
    EXPECT_EQ(MPC_Pll.drum_diameter_um, diameter);
    EXPECT_EQ(MPC_Pll.speed_mrpm, static_cast<u32>(MPC_DRUM_DEFAULT_MRPM));
    EXPECT_EQ(MPC_Drum.ticks_per_rev, ticks);
    const u32 pixels = MPCUTIL_EquivalentCircumference(1, 305, diameter, MPC_Image.mscan_out_mdpi);
    volatile u8* block = LCA_PlotClockRegistersGet();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(*reinterpret_cast<volatile u32*>(block + 0x04), MPCPLL_SclkFastPR(MPC_Pll.divisor, pixels, 1.0));
    EXPECT_EQ(*reinterpret_cast<volatile u32*>(block + 0x08), MPCPLL_Gain(MPC_DRUM_DEFAULT_MRPM, ticks));
}
