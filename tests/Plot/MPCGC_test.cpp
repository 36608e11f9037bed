// Geometry correction and image arithmetic: pin choice and midpoints over
// the configurations, registration check, portrait rotation, start-scan
// delay, track bins, stroke shear, resolution modes, unit helpers.
#include <cmath>
#include <cstdlib>

#include "Job/MIC/MIC.h"
#include "MPCBOOT.h"
#include "Plot/MPC/MPCHEADPLOT.h"
#include "MPC/MPCCTPGC.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCDRUM.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Plot/MPC/MPCSEQ.h"

namespace {
u16 Code(u16 status) { return status == 0 ? 0 : ERR_ParamErrorCodeGet(status); }
}  // namespace

class GeometryTest : public PlotTest {
  protected:
    void Dual(u8 on) {
        Run([&] { PRD_OptionRunningSet(PRD_OPT_DUAL_PLATE, on); });
    }
    // "h-a" or the status.
    std::string Pins(u8 plate, u8 plates, u32 s, u8 portrait) {
        u8 h = 0, a = 0;
        u16 status = 0;
        Run([&] { status = MPCCTPGC_RegistrationPinsGet(plate, plates, s, portrait, 0, 0, &h, &a); });
        return status != 0 ? std::to_string(Code(status)) : std::to_string(h) + "-" + std::to_string(a);
    }
};

TEST_F(GeometryTest, DefaultsFromTheDrumMidpointAndAZeroPinIsReplacedWhole) {
    const u16 single[6] = {711, 935, 1216, 1409, 1689, 1913};
    for (u8 p = 1; p <= 6; ++p) {
        u16 mm = 0;
        Run([&] { MPCCTPGC_PinLocationGet(p, &mm); });
        EXPECT_EQ(mm, single[p - 1]) << int(p);
    }
    u16 size = 0;
    Run([&] { MPCCTPGC_SscanSizeMaxGet(0, &size); });
    EXPECT_EQ(size, 750);
    Run([&] { MPCCTPGC_SscanSizeMaxGet(1, &size); });
    EXPECT_EQ(size, 30568);
    Run([] {
        const u16 odd = 1000, zero = 0;
        PRM_KeyElementWrite(1227, 0, 0, &odd, 2);
        PRM_KeyElementWrite(1227, 0, 2, &zero, 2);
        PRD_OptionRunningSet(PRD_OPT_DUAL_PLATE, 1);
        MPCCTPGC_NvsRead();
    });
    const u16 dual[6] = {207, 431, 711, 1409, 1689, 1913};
    for (u8 p = 1; p <= 6; ++p) {
        u16 mm = 0, stored = 0;
        Run([&] {
            MPCCTPGC_PinLocationGet(p, &mm);
            PRM_KeyRead(1227, 0, p - 1, &stored);
        });
        EXPECT_EQ(mm, dual[p - 1]) << int(p);
        EXPECT_EQ(stored, dual[p - 1]) << "kept for the next start";
    }
}

// A store still holding the other drum layout's default pins and plate
// sizes (set by a start before the dual-plate option was switched) takes
// this layout's, as an empty one would: on a two-plate drum the single
// layout's pins 2 and 3 (935 and 1216 mm) straddle the midpoint at 1060 mm.
// One pin set apart from the defaults keeps the whole set as it is.
TEST_F(GeometryTest, TheOtherLayoutsDefaultsGiveWayToThisLayouts) {
    const std::vector<u16> single = {711, 935, 1216, 1409, 1689, 1913}, dual = {207, 431, 711, 1409, 1689, 1913};
    std::vector<u16> set_apart = single;
    set_apart[1] = 940;
    const struct {
        const char* name;
        u8 dual;
        std::vector<u16> stored;
        u16 stored_max[2];
        std::vector<u16> expect;
        u16 expect_max;
    } rows[] = {
        {"single defaults on a dual drum", 1, single, {550, 750}, dual, 834},
        {"dual defaults on a single drum", 0, dual, {610, 834}, single, 750},
        {"one pin set apart", 1, set_apart, {550, 750}, set_apart, 750},
        {"own defaults", 1, dual, {610, 834}, dual, 834},
    };
    for (const auto& r : rows) {
        std::vector<u16> read(6), kept(6);
        u16 max = 0;
        Run([&] {
            PRM_KeyWrite(1227, r.stored.data(), 12);
            PRM_KeyWrite(1222, r.stored_max, sizeof r.stored_max);
            PRD_OptionRunningSet(PRD_OPT_DUAL_PLATE, r.dual);
            MPCCTPGC_NvsRead();
            for (u8 p = 1; p <= 6; ++p) {
                MPCCTPGC_PinLocationGet(p, &read[p - 1]);
                PRM_KeyRead(1227, 0, p - 1, &kept[p - 1]);
            }
            MPCCTPGC_SscanSizeMaxGet(0, &max);
        });
        EXPECT_EQ(read, r.expect) << r.name;
        EXPECT_EQ(kept, r.expect) << r.name << ": kept for the next start";
        EXPECT_EQ(max, r.expect_max) << r.name;
    }
}

TEST_F(GeometryTest, PinChoiceOverTheConfigurations) {
    const struct {
        u8 dual, plate, plates;
        u32 s;
        u8 portrait;
        const char* expect;
    } rows[] = {
        {0, 1, 1, 500000, 0, "2-3"},     {0, 1, 1, 600000, 0, "1-3"},     {0, 1, 1, 800000, 0, "1-4"},
        {0, 1, 1, 430000, 1, "38174"},   {0, 1, 1, 500000, 1, "2-3"},     {0, 1, 1, 600000, 1, "1-3"},
        {0, 1, 1, 900000, 1, "1-4"},     {0, 1, 1, 1300000, 1, "38175"},  {1, 2, 2, 500000, 0, "4-5"},
        {1, 2, 2, 600000, 0, "4-6"},     {1, 1, 2, 800000, 0, "3-4"},     {1, 1, 2, 600000, 0, "1-3"},
        {1, 1, 2, 500000, 0, "2-3"},     {1, 2, 2, 500000, 1, "4-5"},     {1, 2, 2, 700000, 1, "4-6"},
        {1, 2, 2, 900000, 1, "38175"},   {1, 1, 2, 600000, 1, "2-3"},     {1, 1, 2, 700000, 1, "1-3"},
        {1, 1, 1, 480000, 1, "38174"},   {1, 1, 1, 600000, 1, "2-3"},     {1, 1, 1, 700000, 1, "1-3"},
        {1, 1, 1, 900000, 1, "3-4"},     {1, 1, 1, 1300000, 1, "38175"},
    };
    for (const auto& r : rows) {
        Dual(r.dual);
        EXPECT_EQ(Pins(r.plate, r.plates, r.s, r.portrait), r.expect)
            << "dual " << int(r.dual) << " plate " << int(r.plate) << "/" << int(r.plates) << " s " << r.s
            << " portrait " << int(r.portrait);
    }
}

TEST_F(GeometryTest, MidpointsAndTheRegistrationCheck) {
    const struct {
        u8 h, a, portrait;
        u32 s;
        s32 expect;
    } rows[] = {
        {2, 3, 0, 500000, 1075500},  // halfway between the pins
        {1, 3, 0, 600000, 963500},
        {2, 3, 1, 500000, 1084000},  // s/2 + P2 - 101 mm
        {1, 3, 1, 600000, 936000},   // s/2 + P1 - 75 mm
    };
    for (const auto& r : rows) {
        s32 m = 0;
        u16 status = 1;
        Run([&] { status = MPCCTPGC_MediaMidpointGet(r.h, r.a, r.portrait, 0, 660000, r.s, &m); });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(m, r.expect) << int(r.h) << "-" << int(r.a) << " portrait " << int(r.portrait);
    }
    s32 m = 0;
    u16 status = 0;
    Run([&] { status = MPCCTPGC_MediaMidpointGet(2, 3, 1, 0, 660000, 430000, &m); });
    EXPECT_EQ(status, MPC_ERR_PORTRAIT_TOO_SMALL);
    Run([&] { status = MPCCTPGC_MediaMidpointGet(2, 3, 1, 0, 660000, 1300000, &m); });
    EXPECT_EQ(status, MPC_ERR_PORTRAIT_TOO_LARGE);
    // Pin 1 sits at 711 mm: an edge beyond it is not on the home pin; a
    // plate whose far side stops short of pin 3 (1216 mm) not on the away pin.
    Run([&] { status = MPCCTPGC_RegistrationCheckCompute(1, 3, 720000, 600000); });
    EXPECT_EQ(Code(status), MPC_ERR_NOT_ON_PIN);
    Run([&] { status = MPCCTPGC_RegistrationCheckCompute(1, 3, 700000, 500000); });
    EXPECT_EQ(Code(status), MPC_ERR_NOT_ON_PIN);
    Run([&] { status = MPCCTPGC_RegistrationCheckCompute(1, 3, 700000, 600000); });
    EXPECT_EQ(status, 0);
    u8 index = 0;
    Run([&] { status = MPCCTPGC_RotationIndexGet(5, 6, &index); });
    EXPECT_EQ(status, MPC_ERR_INVALID_PARAMETER);
}

// On the dual-plate pins (1 at 207, 3 at 711, 4 at 1409, 6 at 1913 mm) a
// plate on pins 4 and 6 sits between them, at 1661000 um, unless it is so
// wide that it would reach past the drum's usable range: M = 1060 mm, R =
// 2089.1 / 2 = 1044.55 mm, G = 25.1 / 2 = 12.55 mm, t = (207 + 711) x 500 =
// 459000. s = 800000: t - s/2 = 59000 is not below M - R = 15450, kept.
// s = 900000: w = R + M - s/2 = 1654550 pulls it in. s = 1100000: w =
// 1554550 would leave no gap (w - s/2 < M + G), raised to s/2 + G + M =
// 1622550.
TEST_F(GeometryTest, PinsFourAndSixPullAWidePlateIn) {
    Run([] {
        // The dual-plate machine's default pins, as its first start sets them.
        const u16 zero = 0;
        PRM_KeyElementWrite(1227, 0, 0, &zero, 2);
        PRD_OptionRunningSet(PRD_OPT_DUAL_PLATE, 1);
        MPCCTPGC_NvsRead();
    });
    const struct {
        u32 s;
        s32 expect;
    } rows[] = {{800000, 1661000}, {900000, 1654550}, {1100000, 1622550}};
    for (const auto& r : rows) {
        s32 m = 0;
        u16 status = 1;
        Run([&] { status = MPCCTPGC_MediaMidpointGet(4, 6, 0, 0, 660000, r.s, &m); });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(m, r.expect) << "s " << r.s << "\n" << console_.Text();
    }
}

TEST_F(GeometryTest, PortraitRotationLimitsAndAZeroDistanceFailsCleanly) {
    s32 r = 0;
    u16 status = 0;
    Run([&] { status = MPCCTPGC_RotationCompute(3000, 0, 1000000.0, 0, 0, 1, 3, &r); });
    EXPECT_EQ(r, 3000);
    EXPECT_EQ(Code(status), MPC_ERR_PORTRAIT_ROTATION);
    Run([&] { status = MPCCTPGC_RotationCompute(2000, 0, 1000000.0, 100, 0, 1, 3, &r); });
    EXPECT_EQ(r, 2100);
    EXPECT_EQ(status, 0);
    Run([&] { status = MPCCTPGC_RotationCompute(2000, 0, 0.0, 0, 0, 1, 3, &r); });
    EXPECT_EQ(Code(status), MPC_ERR_PARAMETER_ZERO);
}

TEST_F(GeometryTest, StartscanDelayTrackBinsAndStrokeShear) {
    s32 delay = 0;
    u16 status = 1;
    Run([&] { status = MPCGC_StartscanNominal(1000, 2400000, &delay); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(delay, 756 * 4096);  // 1000 um at 2400 dpi = 755.9 sub-pixels
    Run([&] { status = MPCGC_StartscanNominal(-1000, 2400000, &delay); });
    EXPECT_EQ(Code(status), MPC_ERR_STARTSCAN_NEGATIVE);
    u16 major = 0, minor = 0;
    Run([&] {
        LCA_VersionGet(&major, &minor);
        status = MPCGC_StartscanNominal(1400000, 2400000, &delay);  // 1058268 sub-pixels
    });
    const bool wide = (major > 1 && minor > 27) || major > 2;
    EXPECT_EQ(Code(status), wide ? 0 : MPC_ERR_STARTSCAN_TOO_LARGE);
    EXPECT_EQ(MPCGC_DivisorFor(12800000), 1024);

    s32 profile[MPC_GC_BINS] = {};
    profile[1] = 100;  // 75.6 -> 76 sub-pixels
    s32 shift[MPC_GC_BINS] = {};
    Run([&] { status = MPCGC_TrackBinsCompute(profile, MPC_GC_BINS, 2400000, 2400000, 224.0, 0, 4096, 0, shift); });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(shift[0], 76 * 4096 / 21);  // 21 swaths per 50.8 mm zone
    EXPECT_EQ(shift[1], -(76 * 4096 / 21));
    EXPECT_EQ(shift[2], 0);
    Run([&] { status = MPCGC_TrackBinsCompute(profile, MPC_GC_BINS, 2400000, 100000, 224.0, 0, 4096, 0, shift); });
    EXPECT_EQ(Code(status), MPC_ERR_PARAMETER_ZERO) << "below ~112 dpi a zone holds no whole swath";
    profile[1] = -2000;
    Run([&] { status = MPCGC_TrackBinsCompute(profile, MPC_GC_BINS, 2400000, 2400000, 224.0, 0, 4096, 0, shift); });
    EXPECT_EQ(Code(status), MPC_ERR_STARTSCAN_NEGATIVE);

    // Stroke shear moves in whole strokes of 32768 and keeps the rest.
    for (s32 a : {1000, -1000, 5000, 20000}) {
        s32 r = 0, sum = 0;
        for (int i = 1; i <= 50; ++i) {
            const s32 step = MPCGC_ShearStep(a, &r);
            EXPECT_EQ(step % 32768, 0);
            sum += step;
            EXPECT_EQ(sum + r, a * i);
            EXPECT_LE(std::abs(r), 16384);
        }
    }
}

TEST_F(GeometryTest, ResolutionModesCountAndSelection) {
    EXPECT_EQ(MPCIMAGE_ModeCount(nullptr), 1) << "ten slots of 2400 by 2400";
    const u16 pairs[4][2] = {{2400, 2400}, {1200, 1200}, {2400, 2400}, {600, 600}};
    Run([&] {
        for (u16 slot = 0; slot < 4; ++slot) {
            PRM_KeyElementWrite(301, slot, 0, &pairs[slot][0], 2);
            PRM_KeyElementWrite(304, slot, 0, &pairs[slot][1], 2);
        }
    });
    u16 highest = 0;
    EXPECT_EQ(MPCIMAGE_ModeCount(&highest), 2);
    EXPECT_EQ(highest, 2400);
    u16 status = 1;
    Run([&] { status = MPCIMAGE_ResolutionSelect(1200, 1200, 0); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(MPC_Image.mscan_out_mdpi, 1200000u);
    Run([&] { status = MPCIMAGE_ResolutionSelect(2400, 1200, 0); });
    EXPECT_EQ(Code(status), 38104);
    Run([&] { status = MPCIMAGE_ResolutionSelect(2400, 2400, 1200); });
    EXPECT_EQ(Code(status), 38136);
}

TEST_F(GeometryTest, VariableMainscanResolutionPicksTheSlotBySubscanOnly) {
    const u16 pairs[3][3] = {{2400, 2400, 1}, {1800, 1200, 2}, {2400, 2400, 1}};
    Run([&] {
        for (u16 slot = 0; slot < 3; ++slot) {
            PRM_KeyElementWrite(301, slot, 0, &pairs[slot][0], 2);
            PRM_KeyElementWrite(304, slot, 0, &pairs[slot][1], 2);
            PRM_KeyElementWrite(303, slot, 0, &pairs[slot][2], 2);
        }
    });
    u16 status = 0;
    Run([&] {
        PRD_OptionRunningSet(PRD_OPT_VMR, 0);
        status = MPCIMAGE_SubscanResolutionSelect(1200, 0);
    });
    EXPECT_EQ(status, 38165) << "without the option";
    const struct {
        u32 sscan, head;
        u16 code;
        u32 out_sscan_mdpi;
    } rows[] = {
        {1200, 0, 0, 2400000},      // slot 2 though its mainscan is 1800
        {1200, 2400, 0, 2400000},   // 1200 × 2 is the head's
        {1200, 1200, 38136, 0},
        {600, 0, 38164, 0},
    };
    for (const auto& r : rows) {
        MPC_Image.sscan_out_mdpi = 0;
        MPC_Image.mscan_out_mdpi = 3333000;  // the workstation table's
        Run([&] {
            PRD_OptionRunningSet(PRD_OPT_VMR, 1);
            status = MPCIMAGE_SubscanResolutionSelect(r.sscan, r.head);
        });
        EXPECT_EQ(Code(status), r.code) << r.sscan << "/" << r.head;
        if (r.code == 0) {
            EXPECT_EQ(MPC_Image.sscan_out_mdpi, r.out_sscan_mdpi);
            EXPECT_EQ(MPC_Image.mscan_dup, 1);
            EXPECT_EQ(MPC_Image.mscan_out_mdpi, 3333000u);
        }
    }
    const std::string out = console_.Fresh();
    EXPECT_HAS(out, "Plot subscan resolution mode set to 2 (1200 DPI)\n");
    EXPECT_HAS(out, "Using real mainscan resolution mode for VMR\n");
    EXPECT_HAS(out, "\aWARNING! 600 DPI subscan resolution mode not found!\n");
}

TEST_F(GeometryTest, PlotResolutionMustBeTheHeadsOnceTheHeadIsKnown) {
    // The simulated head images at the resolution it is set to.
    const u16 head = 2400;
    Run([&] {
        PRM_KeyWrite(4805, &head, 2);
        MPC_Head.laser_on = 0;
        MPCHEAD_HeadParametersUpdate(nullptr, 0);
    });
    KRN_ClockStep(20);
    ASSERT_EQ(MPCHEAD_ImageDpiGet(), head);
    const u16 other = head == 1200 ? 600 : 1200;
    Run([&] {
        PRM_KeyElementWrite(301, 1, 0, &other, 2);
        PRM_KeyElementWrite(304, 1, 0, &other, 2);
    });
    const struct {
        u16 dpi;
        u16 code;
    } rows[] = {{head, 0}, {other, 38136}};
    for (const auto& r : rows) {
        MPC_Image.vmr_table = nullptr;
        MPC_Image.mscan_dpi = r.dpi;
        MPC_Image.sscan_dpi = r.dpi;
        u16 status = 1;
        Run([&] { status = MPCIMAGE_ResolutionDataSet(nullptr, 0); });
        EXPECT_EQ(Code(status), r.code) << r.dpi << " against the head's " << head;
    }
}

TEST_F(GeometryTest, UnitHelpersAndEquivalentCircumference) {
    EXPECT_EQ(MPCUTIL_PixelsFromMicrons(25400, 2400, false), 2400);
    EXPECT_EQ(MPCUTIL_PixelsFromMicrons(25400, 2401, true), 2432);
    EXPECT_EQ(MPCUTIL_MicronsFromPixels(2400, 2400), 25400);
    EXPECT_EQ(MPCUTIL_EighthPixelsFromMicrons(1000, 2400000), 756);
    EXPECT_EQ(MPCUTIL_EighthClocks(100, 4), 200);
    u32 c = 0;
    Run([&] { c = MPCUTIL_EquivalentCircumference(1, 300, 1000000, 2400000); });
    EXPECT_EQ(c, 296932u);  // neutral axis 150 um
    Run([&] { c = MPCUTIL_EquivalentCircumference(6, 300, 1000000, 2400000); });
    EXPECT_EQ(c, static_cast<u32>(std::lround(1000200 * 2400000.0 * 3.1415925 * 3.937007933e-8)));
}

TEST_F(GeometryTest, ImageDimensionsMarksAndRetraces) {
    u16 status = 1;
    Run([&] {
        MPC_Image.mscan_size = 62368 + 94;  // the maximum plus 1 mm at 2400 dpi
        MPC_Image.sscan_size = 72000 + 94;
        status = MPCCTPIMAGE_DimensionCompute();
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(MPC_Image.max_mscan, 62368u);  // 660 mm, rounded up to 32
    EXPECT_EQ(MPC_Image.max_sscan, 72000u);  // 762 mm
    Run([&] {
        ++MPC_Image.mscan_size;
        status = MPCCTPIMAGE_DimensionCompute();
    });
    EXPECT_EQ(ERR_ParamErrorCodeGet(status), 38107);
    Run([&] {
        --MPC_Image.mscan_size;
        ++MPC_Image.sscan_size;
        status = MPCCTPIMAGE_DimensionCompute();
    });
    EXPECT_EQ(ERR_ParamErrorCodeGet(status), 38142);
    // Side A: the plate measured 700 mm between its edges, the image
    // ending 499999 um past the edge; side B starts the rest of the plate on.
    // The edges are set by hand: this build's carriage is always simulated,
    // and a simulated carriage keeps the stored away edge instead of the
    // captured one, so no plot measures a plate between two found edges.
    Run([&] {
        MPC_Image.mode = 1;
        MPC_Image.sscan_size = 47244;  // 499999 um at 2400 dpi
        MPC_Car.edge = 100000;
        MPC_Car.away_edge = 800000;
        MPC_Media.extra_scanlines = 0;
        MPC_Gc.sshift = 0;
        MPC_Gc.sscan_factor = 1.0f;
        EXPECT_EQ(MPCMEDIA_MeasurementSet(nullptr, 0), 0);
        EXPECT_EQ(MPCCTPIMAGE_DimensionCompute(), 0);
        EXPECT_EQ(MPCHEAD_ImageStartSet(nullptr, 0), 0);
        MPC_Image.mode = 2;
        MPC_Image.sscan_size = 1000;
        status = MPCCTPIMAGE_DimensionCompute();
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(MPC_Media.measured_sscan, 700000u);
    EXPECT_EQ(MPC_Image.total_sscan_shift, 700000 - 499999) << "side B follows side A";
    Run([&] {
        MPC_Media.count = 2;
        MPC_Media.stack_id = 3;
        EXPECT_EQ(ERR_ParamErrorCodeGet(MPCMEDIA_MarkAsPlotted(nullptr, 0)), 38138);
        MPC_Media.stack_id = 2;
        EXPECT_EQ(MPCMEDIA_MarkAsPlotted(nullptr, 0), 0);
        u8 p = 0;
        EXPECT_EQ(MPCMEDIA_PlottedGet(2, &p), 0);
        EXPECT_EQ(p, 1);
        MPC_Media.flags = 1;
        MPC_Car.retraces = 0;
        EXPECT_EQ(MPCCTPMEDIA_RetraceAversionCheck(nullptr, 0), 0);
        MPC_Car.retraces = 2;
        EXPECT_EQ(MPCCTPMEDIA_RetraceAversionCheck(nullptr, 0), 38145);
        MPC_ResolutionMode mode{};
        EXPECT_EQ(MPCIMAGE_ModeSlotGet(10, &mode), 38102);
    });
}

TEST_F(GeometryTest, ScalingFactorsAndTheMainscanDataOfAPlot) {
    Run([] {
        MPC_Gc.temperature_comp = 0;
        MPC_Media.mscan_adjust = 100;
        MPC_Image.mscan_scale = 50;
        MPC_GcNvs.track_profile[1] = 100;
        MPC_Gc.mscale = 0;
        MPC_Gc.rotation = 1000;
        MPC_Media.mscan_offset = 1000;
        MPC_Image.total_mscan_shift = 0;
        MPC_Gc.mshift = 0;
        MPCGC_MscanScaleSet(nullptr, 0);
        EXPECT_EQ(MPCGC_MscanDataSet(nullptr, 0), 0);
    });
    EXPECT_NEAR(MPC_Gc.mscan_factor, 1.00015, 1e-6);
    EXPECT_EQ(MPC_Gc.startscan, 756 * 4096);
    // 2400 by 2400 dpi, 224 channels: 224 * 4096 * 8e-6 * 1000 urad
    EXPECT_EQ(MPC_Gc.rotation_shift, 7340);
    EXPECT_EQ(MPC_Gc.bin_shift[0], 76 * 4096 / 21);
    // The per-swath step by the rotation shift is a console plot's
    // (MonitorPlotTest.EachSwathSteps...). A delay below zero is forced here;
    // a plot reaches it only with a rotation that outruns the nominal delay.
    Run([] {
        MPC_Gc.startscan = -100000;
        MPC_Gc.rotation_shift = 0;
        EXPECT_EQ(ERR_ParamErrorCodeGet(MPCCTPGC_StartscanDelayUpdate(nullptr, 0)), MPC_ERR_STARTSCAN_NEGATIVE);
    });
}

// Sscale and StrokeShear changed between plots reach the next plot's record.
TEST_F(GeometryTest, LiveSscaleAndStrokeShearChangesReachTheRecord) {
    Run([] {
        const s16 sscale = 250;
        const u8 shear = 1;
        EXPECT_EQ(PRM_KeyWrite(1203, &sscale, sizeof sscale), 0);
        EXPECT_EQ(PRM_KeyWrite(1232, &shear, sizeof shear), 0);
    });
    EXPECT_EQ(MPC_Gc.sscale, 250);
    EXPECT_EQ(MPC_Gc.stroke_shear, 1);
    u16 shear = 1;
    Run([&] { shear = MPCCTPGC_IsStrokeShear(nullptr, 0); });
    EXPECT_EQ(shear, 0);
}

TEST_F(GeometryTest, PortraitRotationActionAndMshiftUpdate) {
    u16 status = 0;
    // The edge strips as the machine is set up ("edge" DrumPos and DrumPos2).
    auto strips = [&](double first, double second) {
        Run([&] {
            const s32 a = static_cast<s32>(first * 1000), b = static_cast<s32>(second * 1000);
            EXPECT_EQ(PRM_KeyWrite(1401, &a, sizeof a), 0);
            EXPECT_EQ(PRM_KeyWrite(1402, &b, sizeof b), 0);
        });
    };
    strips(10, 10);  // both edge strips in one place
    Run([&] {
        MPC_Gc.home = 1;
        MPC_Gc.away = 3;
        status = MPCCTPGC_RotationCalculate(nullptr, 0);
    });
    EXPECT_EQ(ERR_ParamErrorCodeGet(status), MPC_ERR_PARAMETER_ZERO);
    strips(100, 10);  // a quarter turn apart round the drum
    console_.Fresh();
    Run([&] {
        MPC_Car.edge = 500;
        MPC_GcSecondEdge = 0;
        status = MPCCTPGC_RotationCalculate(nullptr, 0);
    });
    EXPECT_EQ(status, 0);
    const double quarter = MPC_Drum.diameter_um * 3.1415925 / 4;
    EXPECT_EQ(MPC_GcStripAngleMdeg, 90000);
    EXPECT_EQ(MPC_Gc.rotation, static_cast<s32>(std::trunc(500 / quarter * 1000000)));
    KRN_ClockStep(1);
    const std::string out = console_.Fresh();
    EXPECT_HAS(out, "Radial distance betweeen the edge detect strips is 90.000 degrees\n");
    EXPECT_HAS(out, "Linear distance betweeen the edge detect strips is ");
    Run([&] {
        MPC_Gc.rotation = 0;
        MPC_Gc.nominal = 756 * 4096;
        MPC_Gc.image_start = 100000;
        MPC_Gc.swath_width = 2370.6;
        status = MPCCTPGC_MshiftUpdate(nullptr, 0);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(MPC_Gc.startscan, 756 * 4096) << "no rotation, flat track profile";
}

TEST_F(GeometryTest, RegistrationCheckClearsThePlatesEdgeOnlyWhenSearchedAndOffThePin) {
    const struct {
        u8 searched;
        s32 edge;
        u16 code;
        u8 valid_after;
    } rows[] = {{1, 720000, MPC_ERR_NOT_ON_PIN, 0}, {1, 700000, 0, 1}, {0, 720000, 0, 1}};
    for (const auto& r : rows) {
        u16 status = 1;
        Run([&] {
            MPC_Gc.home = 1;
            MPC_Gc.away = 3;
            MPC_Plot.plate = 1;
            MPC_Plot.media_type = 1;
            MPC_Plot.sscan_um = 600000;
            MPC_Car.edge_searched = r.searched;
            MPC_Car.edge = r.edge;
            MPC_Car.edge_valid[0] = 1;
            status = MPCCTPGC_RegistrationCheck(nullptr, 0);
        });
        EXPECT_EQ(Code(status), r.code) << int(r.searched) << " " << r.edge;
        EXPECT_EQ(MPC_Car.edge_valid[0], r.valid_after) << int(r.searched) << " " << r.edge;
    }
    u16 portrait = 0, landscape = 0;
    Run([&] {
        MPC_Gc.portrait = 0;
        portrait = MPCCTPGC_IsPortrait(nullptr, 0);
        landscape = MPCCTPGC_IsNotPortrait(nullptr, 0);
    });
    EXPECT_EQ(portrait, 38100);
    EXPECT_EQ(landscape, 0);
}

TEST_F(GeometryTest, StoredPinParametersFollowThePinPairAndPlate) {
    const struct {
        u8 home, away, plate, media_type;
        s16 rotation;
        s32 mshift;
        s16 mscale;
    } rows[] = {{2, 3, 1, 1, 11, 101, 7}, {1, 3, 2, 1, 22, 202, 8}, {1, 3, 1, 12, 0, 0, 7}};
    for (const auto& r : rows) {
        u16 status = 1;
        Run([&] {
            MPC_GcNvs.rotation[0] = 11;
            MPC_GcNvs.rotation[1] = 22;
            MPC_GcNvs.mshift[0] = 101;
            MPC_GcNvs.mshift[1] = 202;
            MPC_GcNvs.mscale[0] = 7;
            MPC_GcNvs.mscale[1] = 8;
            MPC_GcNvs.sshift[0] = 55;
            MPC_Gc.rotation = -1;
            MPC_Gc.mshift = 0;
            MPC_Gc.home = r.home;
            MPC_Gc.away = r.away;
            MPC_Plot.plate = r.plate;
            MPC_Plot.media_type = r.media_type;
            status = MPCCTPGC_NvsParameterSet(nullptr, 0);
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(MPC_Gc.rotation, r.rotation) << int(r.home) << "-" << int(r.away);
        EXPECT_EQ(MPC_Gc.mshift, r.mshift) << int(r.home) << "-" << int(r.away);
        EXPECT_EQ(MPC_Gc.mscale, r.mscale) << int(r.plate);
        EXPECT_EQ(MPC_Gc.sshift, 55);
    }
}

// The image record says whether the plate lies portrait and on its portrait
// pins (bit 7 of its stack locations): a portrait plate off those pins takes
// the portrait pin choice and midpoint, one on them the strap arithmetic; a
// sequence started without a record leaves the plate landscape.
TEST_F(GeometryTest, PortraitRegistrationComesFromTheImageRecord) {
    const struct {
        u16 id;
        u8 portrait, registration;
        const char* pins;
        bool strap;
    } rows[] = {
        {1, 0, 0, "Registration pins          = 1 and 3 for plate 1\n", false},
        {1, 1, 0, "Registration pins          = 2 and 3 for plate 1\n", false},
        {1, 1, 1, "Registration pins          = 1 and 3 for plate 1\n", true},
        {0, 1, 1, "Registration pins          = 1 and 3 for plate 1\n", false},
    };
    for (const auto& r : rows) {
        static MIC_ImageParams record;
        record = MIC_ImageParams{};
        record.ImageId = r.id;
        record.Portrait = r.portrait;
        record.StackLocations = r.registration != 0 ? 0x81 : 0x01;
        MPC_Plot.plate = 1;
        MPC_Plot.media_count = 1;
        MPC_Plot.media_type = 1;
        MPC_Plot.sscan_um = 554000;
        MPC_Plot.mscan_um = 660000;
        u16 status = 1;
        Run([&] {
            MPC_Engine.parameters = r.id != 0 ? &record : nullptr;
            MPC_Engine.parameter_id = record.ImageId;
            status = MPCCTPGC_RegistrationSet(nullptr, 0);
        });
        EXPECT_EQ(status, 0);
        const std::string out = console_.Fresh();
        EXPECT_EQ(MPC_Gc.portrait, r.id != 0 ? r.portrait : 0);
        EXPECT_EQ(MPC_Gc.portrait_reg, r.id != 0 ? r.registration : 0);
        EXPECT_HAS(out, r.pins);
        EXPECT_EQ(Has(out, "Theoretical media midpoint = "), r.strap) << out;
    }
    Run([] { MPC_Engine.parameters = nullptr; });
}
