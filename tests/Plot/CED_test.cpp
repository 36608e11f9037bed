// Camera edge detection: the image algorithm on synthetic and simulated
// fields, the calibration conversions and expected-edge range, the search
// planning and the state machine driven through its requests.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Machine/CRG/CRG.h"
#include "Plot/CAM/CAMPRIV.h"
#include "Plot/CED/CEDPRIV.h"
#include "support/FIRMWAREBOOT.h"
#include "support/TASKRUNS.h"

namespace {

struct Field {
    u8 image[CAM_FIELD_BYTES];
};

std::unique_ptr<Field> SimField(u16 edge) {
    auto f = std::make_unique<Field>();
    CAMCAMERA_SimImageFill(f->image, edge, 0);
    return f;
}

std::vector<u32> g_states;
void Client(MSG_Message* message, UNSIGNED) {
    g_states.push_back(CED_Control.search_state);
    MSG_Release(message);
}
// Another requester (the monitor's 'ced abort'): what reaches it.
u32 g_other_calls = 0;
void OtherClient(MSG_Message* message, UNSIGNED) {
    ++g_other_calls;
    MSG_Release(message);
}

class CedTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FwBoot();
        g_states.clear();
        ASSERT_TRUE(KRN_RunUntil([] { return CEDCORE_Initialized() != 0; }, 50));
    }
    static void Calibrate(u16 thickness = 333) {
        CED_P.calib_thick[0] = thickness;
        CED_P.scale[0] = 10000;
        CED_P.ss_offset[0] = 0;
        CED_D.thickness = thickness;
    }
    void Post(u16 (*request)(UNSIGNED, CED_Callback)) {
        Run([&] { request(7, Client); });
        KRN_ClockStep(5);
    }
    void Prepare() {
        Run([] {
            static CED_EdgeDetectControl* control = nullptr;
            CEDapi_Reset(7, Client, &control);
        });
        KRN_ClockStep(5);
        ASSERT_EQ(CEDCORE_StateGet(), CED_READY);
    }
    static void TwoPoints(u32 first, u32 second, u32 length = 1720000) {
        CED_Request& r = CED_Control.request;
        r.points = 2;
        r.mainscan_um[0] = first;
        r.mainscan_um[1] = second;
        r.media_mainscan_um = length;
        r.thickness_um = 333;
        r.pin_rotation_urad = -505;
    }
    CED_EdgeAnalysis ws_{};
};

}  // namespace

// ---- Algorithm ---------------------------------------------------------------------------------------------

TEST_F(CedTest, HaarWindowOfAStepByHand) {
    // 32 samples 0 then 32 samples 1000: every pair difference is 0, the sums
    // go 0/1100, 0/1210, 0/1331, 0/1464, 0/1610, and the last level leaves
    // d(0, 1610) = (-1610 x 55 + 50) / 100 = -885 in coefficient 1.
    s32 p[65];
    for (u32 i = 0; i < 65; ++i) p[i] = i < 32 ? 0 : 1000;
    s32 sums[64], diffs[64], coef[64];
    for (u32 j = 0; j < 64; ++j) {
        sums[j] = CEDALG_PairSum(p[j], p[j + 1]);
        diffs[j] = CEDALG_PairDiff(p[j], p[j + 1]);
    }
    EXPECT_EQ(CEDALG_PairSum(1000, 1000), 1100);
    EXPECT_EQ(CEDALG_PairDiff(0, 1610), -885);
    EXPECT_EQ(CEDALG_PairDiff(1, 2), 0);  // (-55 + 50) / 100 truncates toward zero
    CEDALG_WindowTransform(sums, diffs, 0, coef);
    EXPECT_EQ(coef[0], 0);
    EXPECT_EQ(coef[1], -885);
    for (u32 k = 2; k < 64; ++k) ASSERT_EQ(coef[k], 0) << k;
    u32 nonzero = 0;
    for (u32 k = 0; k < 64; ++k) nonzero += CEDALG_PrototypeGet()[k] != 0;
    EXPECT_GT(nonzero, 0u);
    EXPECT_LE(nonzero, 19u);
}

TEST_F(CedTest, CoifletOfAConstantHasNoFineDetail) {
    // a(i) = K5 - 2 K2 + K3 - K1 + K4 = sqrt(2); d(i) = K5 - 2 K2 - K3 - K4 + K1 = 0.
    std::vector<double> in(CEDALG_COIF_N, 1.0), coef(CEDALG_COIF_SIZE, 99.0);
    CEDALG_CoifletForward(in.data(), coef.data());
    // Levels 1 to 4 see a constant (level 5 is padded to an even length).
    for (u32 i = 48; i < CEDALG_COIF_SIZE; ++i) ASSERT_NEAR(coef[i], 0.0, 1e-9) << i;
    // The level-10 approximation alone: each of its two outputs is
    // K5 - 2 K2 = K3 - K1 + K4 = 1 / sqrt(2) at the first inverse level.
    std::vector<double> one(CEDALG_COIF_SIZE, 0.0);
    one[0] = 1.0;
    CEDALG_CoifletInverse(one.data());
    double sum = 0;
    for (u32 i = 0; i < CEDALG_COIF_N; ++i) sum += one[i];
    EXPECT_GT(sum, 0.0);
    EXPECT_NEAR(0.852572020212 - 2 * 0.072732619513, 1 / std::sqrt(2.0), 1e-9);
}

TEST_F(CedTest, UniformFieldHasNoEdge) {
    auto f = SimField(800);
    Run([&] { CEDALG_EdgeFind(&ws_, f->image, 0, 0, 0, 1); });
    EXPECT_EQ(ws_.half_energy_column, 715);
    EXPECT_EQ(ws_.search_start, 704);
    EXPECT_EQ(ws_.vertical_found, 0);
    for (u8 c : ws_.candidates) ASSERT_EQ(c, 0);
}

TEST_F(CedTest, VerticalEdgeAndFocusGrooveBelts) {
    auto f = SimField(360);
    Run([&] { CEDALG_EdgeFind(&ws_, f->image, 0, 1, 0, 1); });
    ASSERT_EQ(ws_.vertical_found, 1);
    EXPECT_NEAR(ws_.vertical_column, 360, 4);
    EXPECT_EQ(ws_.belts_same_edge, 1);
    for (u32 b = 0; b < 3; ++b) EXPECT_NEAR(static_cast<u16>(ws_.belt_column[b]), 360, 4);
    EXPECT_EQ(ws_.profile_plot[10], 0);  // columns below 20 stay 0
    EXPECT_EQ(ws_.profile_plot[100], 91);  // 65 x 140 / 100
    EXPECT_EQ(ws_.profile_plot[500], 140);
}

TEST_F(CedTest, HorizontalEdgeIsReportedInFrameLines) {
    struct Case {
        u16 sim;
        u8 found;
        u16 line;
    };
    for (const Case& c : {Case{1120, 1, 240}, Case{1239, 0, 0}}) {
        auto f = SimField(c.sim);
        CED_EdgeAnalysis ws{};
        Run([&] { CEDALG_EdgeFind(&ws, f->image, 0, 0, 1, 0); });
        EXPECT_EQ(ws.horizontal_found, c.found) << c.sim;
        if (c.found != 0) {
            EXPECT_NEAR(static_cast<u16>(ws.horizontal_line), c.line, 4) << c.sim;
        } else {
            // The estimate lands on field line 238: doubled, 476 is beyond a frame.
            EXPECT_EQ(static_cast<u16>(ws.pixel_shift_1st), 238);
        }
    }
}

TEST_F(CedTest, EdgeRightOfTheStrongestFeatureEliminatesTheShadow) {
    // Bright drum, a dark shadow band, then the plate: the strongest step is
    // the shadow's left side, the edge more than 60 columns to its right.
    auto f = std::make_unique<Field>();
    for (u32 line = 0; line < CAM_FIELD_HEIGHT; ++line)
        for (u32 col = 0; col < CAM_FIELD_WIDTH; ++col)
            f->image[line * CAM_FIELD_WIDTH + col] = col < 250 ? 200 : col < 340 ? 30 : 100;
    Run([&] { CEDALG_EdgeFind(&ws_, f->image, 0, 0, 0, 1); });
    // The second estimate exists only when the elimination ran (the energy
    // columns then describe the second pass).
    EXPECT_NE(ws_.pixel_shift_2nd, 0);
    EXPECT_NEAR(ws_.pixel_shift_2nd, 340, 6);
}

TEST_F(CedTest, DrumCheckComparesFortyLineWindows) {
    auto drum = std::make_unique<Field>();
    std::memset(drum->image, 100, CAM_FIELD_BYTES);
    std::memset(drum->image, 10, 60 * CAM_FIELD_WIDTH);
    auto plate = SimField(800);
    Run([&] {
        EXPECT_EQ(CEDALG_DrumCheck(drum->image, 0), 1);
        EXPECT_EQ(CEDALG_DrumCheck(plate->image, 0), 0);
    });
}

// ---- Data ------------------------------------------------------------------------------------------------

TEST_F(CedTest, ScaleAndOffsetSelection) {
    struct Case {
        u16 thick0, thick1;
        s32 scale0, scale1;
        u32 t;
        u16 status;
        s32 scale;
        s32 ms_scale;
    };
    const Case cases[] = {
        {350, 0, 10000, 0, 300, CED_ERR_NOT_CALIBRATED, 0, 0},
        {300, 0, 10000, 0, 300, 0, 10000, 12800},
        {200, 400, 9000, 11000, 300, 0, 10000, 12800},
        {300, 300, 9000, 11000, 250, CED_ERR_NOT_CALIBRATED, 0, 0},
        {300, 0, 0, 0, 300, CED_ERR_NOT_CALIBRATED, 0, 0},
    };
    for (const Case& c : cases) {
        CED_P.calib_thick[0] = c.thick0;
        CED_P.calib_thick[1] = c.thick1;
        CED_P.scale[0] = c.scale0;
        CED_P.scale[1] = c.scale1;
        CED_D.thickness = c.t;
        s32 scale = 0, ms = 0, offset = 0;
        EXPECT_EQ(CEDDATA_SsScaleGet(&scale), c.status) << c.thick0 << "/" << c.thick1;
        if (c.status == 0) {
            EXPECT_EQ(scale, c.scale);
            EXPECT_EQ(CEDDATA_MsScaleGet(&ms), 0);
            EXPECT_EQ(ms, c.ms_scale);
        }
        if (c.thick0 == c.thick1) {
            EXPECT_EQ(CEDDATA_SsOffsetGet(&offset), CED_ERR_NOT_CALIBRATED);
        }
    }
}

TEST_F(CedTest, MainscanAndTachConversionsAgree) {
    Calibrate();
    for (u32 um : {0u, 11u, 9480u, 300000u, 1000000u}) {
        u32 tach = 0, back = 0;
        ASSERT_EQ(CEDDATA_MainscanToTach(um, &tach), 0);
        ASSERT_EQ(CEDDATA_TachToMainscan(tach, &back), 0);
        EXPECT_NEAR(static_cast<double>(back), um, 80) << um;
    }
    u32 strip = 0;
    ASSERT_EQ(CEDDATA_TachToMainscan(CEDDATA_StripTachGet(), &strip), 0);
    EXPECT_NEAR(static_cast<double>(strip), 11300 - 1792, 80);  // 140 pixels of 12.8 um before the origin
    s32 fov = 0;
    EXPECT_EQ(CEDDATA_FieldOfViewGet(&fov), 0);
    EXPECT_EQ(fov, 6819);  // 3520 - (-3299): the rounding adds 500 on both sides
}

TEST_F(CedTest, EdgeRangeNeedsResultsAndSurvivesTwoCloseResults) {
    Calibrate();
    s32 lo = 0, hi = 0;
    EXPECT_EQ(CEDDATA_EdgeRangeGet(0, &lo, &hi), CED_ERR_INTERNAL);
    CED_EdgeResult* a = nullptr;
    CED_EdgeResult* b = nullptr;
    Run([&] {
        CEDEDGE_ResultTake(&a);
        CEDEDGE_ResultTake(&b);
    });
    a->mainscan_um = 100000;
    a->edge_um = 150000;
    b->mainscan_um = 100400;  // 0.4 mm apart: a span of 0 mm
    b->edge_um = 150010;
    CEDEDGE_ValidatedAdd(b);
    CEDEDGE_ValidatedAdd(a);
    ASSERT_EQ(CED_S.validated[0], a);
    CED_Control.request.pin_rotation_urad = 0;
    // 1000 um past the last: |a - last| < 3 x 400, so the line would divide by 0.
    ASSERT_EQ(CEDDATA_EdgeRangeGet(101000, &lo, &hi), 0);
    // Extrapolated from the first: 1 mm, slack 4 + 2 um.
    EXPECT_EQ(lo, 150000 - 6);
    EXPECT_EQ(hi, 150000 + 6);
    // Far results use the line through both.
    b->mainscan_um = 400000;
    b->edge_um = 150300;
    ASSERT_EQ(CEDDATA_EdgeRangeGet(500000, &lo, &hi), 0);
    EXPECT_LT(lo, hi);
    EXPECT_NEAR((lo + hi) / 2, 150400, 10);
}

// ---- Planning ------------------------------------------------------------------------------------------------

TEST_F(CedTest, CollisionsSpaceTheStrobes) {
    Calibrate();
    TwoPoints(900000, 1600000);
    CED_Control.actual_um[0] = 900000;
    CED_Control.actual_um[1] = 1600000;
    CED_EdgeResult* r = nullptr;
    Run([&] { CEDEDGE_ResultTake(&r); });
    r->mainscan_um = 0;
    CEDEDGE_ValidatedAdd(r);
    CED_S.collisions = 0;
    CEDEDGE_PositionsCompute();
    ASSERT_GE(CED_S.plan_count, 3);
    EXPECT_EQ(CED_S.plan[0], 300000);
    EXPECT_EQ(CED_S.plan[1], 600000);
    EXPECT_EQ(CED_S.plan[2], 900000);
    CED_S.collisions = 2;
    CEDEDGE_PositionsCompute();
    ASSERT_EQ(CED_S.plan_count, 1);  // the next step, 300 mm, is below 2 x 300 mm
    EXPECT_EQ(CED_S.plan[0], 300000);
}

// Without a validated field the carriage jogs by part of the field of view,
// columns 30 to 712 at the calibrated 10 um a column (3520 - -3299 = 6819
// um): on the drum 77 % of it onward (5250 um), on the plate 83 % of it
// back (5659 um); a jog that would land below 66 mm stops there.
TEST_F(CedTest, CarriageMoveIsRaisedToTheFloor) {
    Calibrate();
    const struct {
        u8 state;
        s32 from, to;
    } rows[] = {
        {CED_SEARCH_ON_DRUM, 200000, 205250},
        {CED_SEARCH_ON_PLATE, 200000, 194341},
        {CED_SEARCH_ON_PLATE, 50000 + 5659, 66000},  // one jog back lands at 50 mm
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.from);
        CED_Control.search_state = r.state;
        CED_S.last_crg_um = r.from;
        u8 move = 0;
        s32 position = 0;
        ASSERT_EQ(CEDEDGE_IsNewCrgPosRequired(&move, &position), 0);
        EXPECT_EQ(move, 1);
        EXPECT_EQ(position, r.to);
        EXPECT_EQ(CED_Control.carriage_um, r.to);
    }
}

// 'gc' on a single-plate machine lists the portrait plates each pin pair
// takes, up to 554, 825 and 1200 mm on pins 2-3, 1-3 and 1-4.
TEST_F(CedTest, GcShowsTheSinglePlatePortraitLimits) {
    Command("access expert");
    const std::string out = Command("gc");
    const size_t at = out.find("p. sscansizemax:");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_EQ(line, "p. sscansizemax:  554         825         1200        ") << out;
}

// ---- State machine -----------------------------------------------------------------------------------------

TEST_F(CedTest, TwoPointSearchOnSimulatedFieldsCompletes) {
    Calibrate();
    Prepare();
    TwoPoints(11, 22);
    Post(CEDapi_Start);
    ASSERT_TRUE(KRN_RunUntil([] { return CEDCORE_StateGet() != CED_ACTIVE; }, 400));
    EXPECT_EQ(CEDCORE_StateGet(), CED_COMPLETE);
    EXPECT_EQ(CED_Control.search_state, CED_SEARCH_COMPLETE);
    EXPECT_EQ(CED_Control.found, 2);
    EXPECT_NEAR(CED_Control.edge_um[0], 154911, 40);
    EXPECT_NEAR(CED_Control.edge_um[1], 154911, 40);
    ASSERT_FALSE(g_states.empty());
    EXPECT_EQ(g_states.back(), CED_SEARCH_COMPLETE);
}

TEST_F(CedTest, StartFailures) {
    struct Case {
        const char* what;
        bool calibrated;
        u32 length;
        u16 status;
    };
    for (const Case& c : {Case{"no calibration", false, 1720000, CED_ERR_NOT_CALIBRATED},
                          Case{"point beyond the plate", true, 15, CED_ERR_NOT_ON_PLATE}}) {
        SCOPED_TRACE(c.what);
        CED_P.calib_thick[0] = c.calibrated ? 333 : 0;
        CED_P.scale[0] = c.calibrated ? 10000 : 0;
        Prepare();
        TwoPoints(11, 22, c.length);
        Post(CEDapi_Start);
        EXPECT_EQ(CEDCORE_StateGet(), CED_ERROR);
        EXPECT_EQ(CED_Control.status, c.status);
    }
    // START outside READY.
    Post(CEDapi_Start);
    EXPECT_EQ(CED_Control.status, CED_ERR_EVENT);
}

TEST_F(CedTest, UnexpectedInternalEventIsAnInternalError) {
    CEDCORE_StateSet(CED_SUSPENDED);
    Run([] { CEDCORE_EventDispatch(CED_CMD_COMPLETE, 0); });
    EXPECT_EQ(CEDCORE_StateGet(), CED_ERROR);
    EXPECT_EQ(CED_Control.status, CED_ERR_INTERNAL);
}

// An abort while the calibration takes its fields is let pass: the
// calibration goes on with the camera on (it may have asked for its carriage
// meanwhile), nobody is told of an abort, and the next PREPARE starts afresh.
TEST_F(CedTest, AbortWhileCalibratingIsLetPass) {
    Calibrate();
    Prepare();
    TwoPoints(11, 22);
    CED_D.ss_pending = 1;  // a subscan calibration runs after the first COMPLETE
    Post(CEDapi_Start);
    ASSERT_TRUE(KRN_RunUntil([] { return CEDCORE_StateGet() == CED_CALIB; }, 400));
    const size_t calls = g_states.size();
    // The abort comes from another requester: ignored, it must not take the
    // search's updates away from the search's client.
    g_other_calls = 0;
    Run([] { CEDapi_Abort(9, OtherClient); });
    KRN_ClockStep(5);
    const CED_CoreState state = CEDCORE_StateGet();
    EXPECT_TRUE(state == CED_CALIB || state == CED_CALIBSUSP) << CEDCORE_StateName(state);
    EXPECT_NE(CED_Control.search_state, CED_SEARCH_ABORTED);
    EXPECT_NE(CAM_S.state, CAM_DISABLED);
    // The calibration goes on and asks the search's client for its carriage.
    ASSERT_TRUE(KRN_RunUntil([&] { return g_states.size() > calls; }, 400)) << CEDCORE_StateName(CEDCORE_StateGet());
    EXPECT_EQ(g_other_calls, 0u);
    for (size_t i = calls; i < g_states.size(); ++i) EXPECT_NE(g_states[i], CED_SEARCH_ABORTED);
    Prepare();
}

TEST_F(CedTest, MainscanCalibrationOnTargetFinishesAtOnceThenTheSearchRuns) {
    Calibrate();
    Prepare();
    TwoPoints(11, 22);
    CED_D.ms_pending = 1;
    CED_D.calib_crg_um = 100000;
    Post(CEDapi_Start);
    // The search completes, the calibration starts and asks for its carriage.
    ASSERT_TRUE(KRN_RunUntil([] { return CEDCORE_StateGet() == CED_CALIBSUSP; }, 400));
    EXPECT_EQ(CED_Control.carriage_um, 100000);
    // The strip's horizontal edge at field line 190 is frame line 380: on target.
    CAM_SimEdgeSet(1190);
    Post(CEDapi_Continue);
    ASSERT_TRUE(KRN_RunUntil([] { return CED_D.ms_pending == 0; }, 400));
    u32 tach = 0;
    ASSERT_EQ(CEDDATA_MainscanToTach(CED_Control.actual_um[0], &tach), 0);
    EXPECT_EQ(CED_D.i_ms_offset_mdeg, CAMUTIL_TachToMdeg(tach));
    // The search runs afresh: no edge at the strip now, so it asks for a move.
    ASSERT_TRUE(KRN_RunUntil([] { return CEDCORE_StateGet() == CED_SUSPENDED; }, 400));
    EXPECT_EQ(CED_Control.search_state, CED_SEARCH_ON_PLATE);
    CAM_SimEdgeSet(360);
    Post(CEDapi_Continue);
    ASSERT_TRUE(KRN_RunUntil([] { return CEDCORE_StateGet() == CED_COMPLETE; }, 400));
    EXPECT_EQ(CED_Control.found, 2);
}

namespace {

// The camera's capture hardware with the plate edge standing still on the
// drum: the camera rides on the carriage and sees the edge at column
// 360 + (centre - carriage) / 10, 10 um a column, where `centre` is the
// carriage position that puts the edge at the field's middle column. Each
// programmed strobe gets one field in the capture ring, its header naming
// the strobe's tach and the carriage's counter, the capture interrupt, then
// the strobe's own (as the FPGA's interrupt dispatch calls it).
class CameraPlant {
  public:
    CameraPlant(s32 centre_um, s32 carriage_um)
        : ring_(CAM_CAPTURE_RING_SIZE, 0), centre_um_(centre_um), carriage_um_(carriage_um) {
        CAMHW_RingSet(ring_.data());
    }
    ~CameraPlant() { CAMHW_RingSet(nullptr); }
    void MoveTo(s32 um) { carriage_um_ = um; }
    bool StrobeWaits() const { return CAM_S.programmed > 0 && CAM_S.strobe_counter < CAM_S.programmed; }
    // Runs as a task: the field, its capture interrupt, the strobe interrupt.
    void Strobe() {
        const u32 base = CAM_CAPTURE_RING_END - CAM_CAPTURE_RING_SIZE;
        const u32 field = base + 0x1000;
        auto put = [&](u32 address, u32 word) { std::memcpy(&ring_[address - base], &word, 4); };
        put(field, CAM_S.positions[0]);
        put(field + 4, static_cast<u32>(Counts(carriage_um_)));
        put(field + 8, 0x100);  // one strobe in the field, not split
        static u8 image[CAM_FIELD_BYTES];
        CAMCAMERA_SimImageFill(image, static_cast<u16>(360 + (centre_um_ - carriage_um_) / 10), 0);
        for (u32 pair = 0; pair < CAM_FIELD_BYTES / 4; ++pair) {
            const u8* px = image + 4 * pair;
            put(field + 12 + 8 * pair, px[2] | static_cast<u32>(px[3]) << 16);
            put(field + 16 + 8 * pair, px[0] | static_cast<u32>(px[1]) << 16);
        }
        CAM_Regs.capture_address = field;
        KRN_InterruptRaise(CAM_VECTOR, 0);
        CAMSTROBE_Interrupt();
    }

  private:
    // The carriage counter that reads as `um`.
    static s32 Counts(s32 um) {
        s32 low = 0, high = 0x3FFFFFFF;
        while (low < high) {
            const s32 mid = low + (high - low) / 2;
            s32 at = 0;
            CRG_CountsToMicrons(mid, &at);
            if (at < um) low = mid + 1;
            else high = mid;
        }
        return low;
    }
    std::vector<u8> ring_;
    s32 centre_um_;
    s32 carriage_um_;
};

double MmAfter(const std::string& out, const std::string& text) {
    const size_t at = out.find(text);
    return at == std::string::npos ? -1e9 : std::stod(out.substr(at + text.size()));
}

}  // namespace

// A subscan calibration on the camera's own hardware: the edge walks from
// column 60 to 660, and the fit of carriage over column has the slope the
// camera sees, -10 um a column (scale 10 um per pixel). The focus laser found
// the edge at 160 mm and the carriage puts it at the field's middle column
// 360 at 150 mm: the offset from the middle of the field is 160 - 150 = 10
// mm. (The carriage at column 0 would give 160 - 153.6 = 6.4 mm.)
TEST_F(CedTest, SubscanCalibrationTakesTheOffsetAtTheMiddleOfTheField) {
    EXPECT_HAS(Command("sim camera disable"), "*** Command Complete");
    EXPECT_HAS(Command("edgecam calib ss 160"),
               "Determining Scale and SsOffset using focus laser edge position = 160.000 mm.\n");
    Calibrate();
    Prepare();
    TwoPoints(11, 22);
    CameraPlant plant(150000, 151000);
    Post(CEDapi_Start);
    u32 moves = 0;
    for (u32 tick = 0; tick < 3000 && CED_D.ss_pending != 0; ++tick) {
        if (plant.StrobeWaits()) Run([&] { plant.Strobe(); });
        if (CEDCORE_StateGet() == CED_CALIBSUSP) {
            ++moves;
            plant.MoveTo(CED_Control.carriage_um);
            Post(CEDapi_Continue);
        }
        KRN_ClockStep(1);
    }
    ASSERT_EQ(CED_D.ss_pending, 0) << CEDCORE_StateName(CEDCORE_StateGet());
    EXPECT_EQ(moves, 31u) << "fields at columns 260, 60, 80 ... 660";
    const std::string out = Command("edgecam calib");
    EXPECT_NEAR(MmAfter(out, "Scale    (***See Notes***) :      "), 10.0, 0.002) << out;
    EXPECT_NEAR(MmAfter(out, "SsOffset (***See Notes***) :      "), 10.0, 0.002) << out;
}

namespace {

// 120 `ced api abort` lines typed in one write while the edge task gets no
// time (a busy core): the lines past the room kept for the camera's fields
// and a plot's requests are refused with 33525, so the monitor reads the
// whole write and every line ends; once the task runs again it works off
// what was taken and the monitor answers after.
TEST_F(CedTest, RequestsTypedInOneWriteBehindABusyEdgeTaskAllEnd) {
    Command("access dev");
    NU_TASK* task = HoldReceiverOf(&CED_Queue);
    ASSERT_NE(task, nullptr);
    console_.Fresh();
    constexpr size_t kLines = 120;  // the queue takes 100
    TypeInOneWrite("ced api abort", kLines);
    std::string out;
    ASSERT_TRUE(GatherUntil(console_, out, "*** Command ", kLines, 2000)) << out;
    // The first request goes straight to the task waiting on its queue; the
    // queue then takes requests while 50 entries are free: 51 of them.
    constexpr size_t kTaken = 52;
    EXPECT_EQ(Occurrences(out, "*** Command Complete"), kTaken) << out;
    EXPECT_EQ(Occurrences(out, "The camera edge detect has too many requests waiting, line not taken\n"
                               "*** Command Failed: 33525\n   [Failure Sending Message - Queue Full]\n"),
              kLines - kTaken)
        << out;
    EXPECT_EQ(MSG_QueueRoomGet(&CED_Queue), 49u) << "the lines leave the kept room free";
    ReleaseTask(task);
    ASSERT_TRUE(KRN_RunUntil([&] { return MSG_QueueRoomGet(&CED_Queue) == 100; }, 1000)) << console_.Fresh();
    EXPECT_HAS(Command("ced api abort"), "*** Command Complete");
}

}  // namespace
