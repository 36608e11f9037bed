// The drum servo: trajectory tables, position rounding, abort priorities,
// coefficient storage and the drum driven through its commands on the
// simulated servo.
#include <cmath>
#include <cstring>
#include <vector>

#include "Machine/DRS/DRSPRIV.h"
#include "MOTIONBOOT.h"

namespace {

s64 Fixed(double value) {
    const u64 bits = static_cast<u64>(std::floor(std::fabs(value) * 4294967296.0));
    return value < 0 ? -static_cast<s64>(bits) : static_cast<s64>(bits);
}

struct ProfileCase {
    const char* name;
    bool velocity_change;
    double amount;  // counts, or counts per sample for a velocity change
    double rpm;
    s32 max_pacc;   // thousandths
    u32 type;
    std::vector<u16> breakpoints;
    std::vector<int> signs;
    double psi;
};

}  // namespace

using DrumTest = MotionTest;

TEST_F(DrumTest, TrajectoryTablesPerProfileType) {
    const double v800 = 800.0 / 60 * 20000 * 0.005;  // counts per sample
    const std::vector<ProfileCase> cases = {
        {"90 degrees at MaxVel", false, 5000, 450, 4000, DRS_PTP3, {2, 125, 129, 252, 254}, {1, 0, -1, 0, 1},
         5000.0 / (2 * 125 * 127)},
        {"one degree", false, 20000.0 / 360, 450, 4000, DRS_PTP3, {2, 13, 17, 28, 30}, {1, 0, -1, 0, 1},
         (20000.0 / 360) / (2 * 13 * 15)},
        {"one count, backwards", false, -1, 450, 4000, DRS_PTP1, {2, 6, 8}, {1, -1, 1}, -1.0 / 16},
        {"velocity limited", false, 5000, 1, 1000000000, DRS_PTP2, {4, 8, 3000, 3004, 3008}, {1, -1, 0, -1, 1},
         5000.0 / (16 * 3000)},
        {"acceleration and velocity limited", false, 5000, 9, 4000, DRS_PTP4, {2, 42, 44, 334, 336, 376, 378},
         {1, 0, -1, 0, -1, 0, 1}, 5000.0 / (2 * 42 * 334)},
        {"spin to 800 RPM", true, v800, 0, 4000, DRS_VTV2, {3, 3352, 3355}, {1, 0, -1}, v800 / (3 * 3352)},
        {"small velocity change down", true, -1, 0, 4000, DRS_VTV1, {3, 6}, {1, -1}, -1.0 / 9},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        Run([&] {
            DRS_Params.max_pacc = c.max_pacc;
            if (c.velocity_change)
                DRSUTIL_VelocityChangeProfile(c.amount, 1);
            else
                DRSUTIL_PointToPointProfile(c.amount, c.rpm);
            DRS_Params.max_pacc = 4000;
        });
        ASSERT_EQ(DRS_Active.type, c.type);
        ASSERT_EQ(DRSUTIL_SegmentCount(c.type), c.breakpoints.size());
        EXPECT_EQ(DRS_Active.length, c.breakpoints.back());
        for (size_t i = 0; i < c.breakpoints.size(); ++i) {
            EXPECT_EQ(DRS_Active.segments[i].breakpoint, c.breakpoints[i]) << "segment " << i;
            EXPECT_EQ(DRS_Active.segments[i].psi, Fixed(c.signs[i] * c.psi)) << "segment " << i;
            EXPECT_EQ(DRS_Active.segments[i].psi_sixth, Fixed(c.signs[i] * c.psi / 6)) << "segment " << i;
        }
        if (c.velocity_change) {
            // The stop from the new velocity is kept for stop-at.
            EXPECT_EQ(DRS_SavedStop.type, c.type == DRS_VTV2 ? DRS_VTP2 : DRS_VTP1);
            const double expected = c.type == DRS_VTV2 ? -(3.0 + 3352.0) * c.amount / 2 : -3.0 * c.amount;
            EXPECT_DOUBLE_EQ(DRS_SavedStop.stopping_distance, expected);
        }
    }
    // The 32.32 words of a known jerk: high word integer part, low word fraction.
    s64 word = 0;
    DRSUTIL_DoubleToFixed(-1.0 / 16, &word);
    EXPECT_EQ(static_cast<u64>(word), 0xFFFFFFFFF0000000ull);
}

TEST_F(DrumTest, RoundingIsSymmetricAroundZero) {
    const struct {
        s32 in, out;
    } cases[] = {{100, 108}, {95, 90}, {-5, 0}, {17, 18}, {-17, -18}, {-95, -90}, {-100, -108},
                 {8, 0},     {-8, 0},  {9, 18}, {-9, -18}, {0, 0},     {359999, 360000}};
    for (const auto& c : cases) {
        s32 position = c.in;
        EXPECT_EQ(DRSUTIL_PositionRound(&position), 0);
        EXPECT_EQ(position, c.out) << c.in;
    }
    EXPECT_EQ(DRSUTIL_PositionRound(nullptr), DRS_ERR_INVALID_POINTER);
}

TEST_F(DrumTest, AbortPriorityAndInhibit) {
    struct Step {
        u32 type;
        u16 code;
        u16 effective;
        u8 user;
        u8 inhibit;
    };
    const std::vector<std::vector<Step>> sequences = {
        // A user abort outranks a flyoff; clearing it makes the flyoff effective.
        {{19, 35779, 35779, 1, 0}, {2, 45231, 35779, 1, 0}, {19, 0, 45231, 0, 0}, {2, 0, 0, 0, 0}},
        // Type 24 masks a flyoff.
        {{2, 45231, 45231, 0, 0}, {24, 1, 0, 0, 0}, {24, 0, 45231, 0, 0}, {2, 0, 0, 0, 0}},
        // Safety and drum codes inhibit; the workstation outranks them.
        {{0, 100, 100, 0, 1}, {4, 200, 100, 0, 1}, {25, 300, 300, 0, 1}, {0, 0, 300, 0, 1},
         {25, 0, 200, 0, 1}, {4, 0, 0, 0, 0}},
        // Unknown types change nothing.
        {{7, 55, 0, 0, 0}},
    };
    for (const auto& sequence : sequences) {
        Run([&] {
            for (const Step& s : sequence) {
                DRS_AbortHandler(s.type, s.code);
                EXPECT_EQ(DRS_Task.abort_code, s.effective) << s.type << "/" << s.code;
                EXPECT_EQ(DRS_Task.user_abort, s.user) << s.type << "/" << s.code;
                EXPECT_EQ((DRS_Task.faults & DRS_FAULT_INHIBIT) != 0, s.inhibit != 0) << s.type << "/" << s.code;
            }
        });
        KRN_ClockStep(5);
    }
    // A user abort refuses motion even on the simulated drum; a safety abort does not.
    Run([] {
        DRS_AbortHandler(0, 100);
        EXPECT_EQ(DRSAPI_CommandPrecheck(DRS_CMD_SPIN), 0);
        DRS_AbortHandler(19, 35779);
        EXPECT_EQ(DRSAPI_CommandPrecheck(DRS_CMD_SPIN), 35779);
        EXPECT_EQ(DRSAPI_CommandPrecheck(DRS_CMD_IDLE), 0);
        DRS_AbortHandler(19, 0);
        DRS_AbortHandler(0, 0);
    });
}

TEST_F(DrumTest, CoefficientBeyondTheStoredRangeIsRefused) {
    DRS_Coefficient pair{7, 9};
    EXPECT_EQ(DRSUTIL_CoefficientStore(std::ldexp(1.0, 31), &pair), DRS_ERR_COEFFICIENT);
    EXPECT_EQ(pair.mantissa, 7);
    EXPECT_EQ(DRSUTIL_CoefficientStore(1.5, &pair), 0);
    EXPECT_EQ(pair.exponent, 29);
    EXPECT_EQ(pair.mantissa, static_cast<s32>(1.5 * (1 << 29)));
    EXPECT_EQ(DRSUTIL_CoefficientStore(-1e-12, &pair), 0);
    EXPECT_EQ(pair.mantissa, 0);
    EXPECT_EQ(pair.exponent, 0);
    // A whole set with one unrepresentable value keeps the previous set.
    Run([] {
        DRS_Coefficient before[7];
        std::memcpy(before, DRS_Task.cv, sizeof before);
        const s32 kt = DRS_Params.kt;
        DRS_Params.kt = 0;  // no torque constant: the loop gain is zero
        const u16 status = DRSUTIL_VelocityCoefficientsUpdate();
        DRS_Params.kt = kt;
        EXPECT_EQ(ERR_ParamErrorCodeGet(status), DRS_ERR_COEFFICIENT);
        EXPECT_EQ(std::memcmp(before, DRS_Task.cv, sizeof before), 0);
        EXPECT_EQ(DRSUTIL_VelocityCoefficientsUpdate(), 0);
    });
}

TEST_F(DrumTest, SwitchingSimulationOffChangesNothingAndTheConsoleSaysWhy) {
    Run([] {
        EXPECT_EQ(DRS_SimulationSet(nullptr, 0), 0);
        u8 on = 0;
        EXPECT_EQ(DRS_SimulationGet(&on), 0);
        EXPECT_EQ(on, 1);
        EXPECT_EQ(DRS_SimulationSet(nullptr, 1), 0);
    });
    // The console's switch-off is refused with its reason.
    EXPECT_HAS(Command("drum sim disable"),
               "*** Command Failed: 33701\n   [No drum hardware in this build: simulation stays enabled]");
    EXPECT_HAS(Command("drum sim"), "Drum simulation enabled\n");
    EXPECT_HAS(Command("drum sim enable"), "*** Command Complete");
}

namespace {
int g_replies = 0;
u16 g_last_kind = 0, g_last_code = 0;
void Reply(MSG_Message* reply, void*) {
    ++g_replies;
    MSG_TypeGet(reply, &g_last_kind);
    MSG_StateCodeGet(reply, &g_last_code);
    MSG_Release(reply);
}
}  // namespace

// Each motion asks the product layer first, which says so at its debug level.
TEST_F(DrumTest, MotionsAnnounceTheirSafetyCheck) {
    Run([] {
        VBS_UserLevelSet(0xFFFFFFFFu);
        VBS_SubsystemLevelSet(PRD_SUBSYSTEM_ID, VBS_LEVEL_DEBUG);
    });
    const struct {
        const char* line;
        const char* text;
    } rows[] = {
        {"drum spin 60", "Ensuring that the drum is safe to spin\n"},
        {"drum move 90", "Ensuring that the drum is safe to move\n"},
        {"drum torque 1", "Ensuring that the drum is safe to torque\n"},
    };
    for (const auto& r : rows) EXPECT_HAS(Command(r.line), r.text) << r.line;
}

TEST_F(DrumTest, SpinFromIdleInitialisesFirstAndAnswersOnce) {
    g_replies = 0;
    Run([] { EXPECT_EQ(DRS_DrumSpin(nullptr, Reply, 300000), 0); });
    ASSERT_TRUE(KRN_RunUntil([] { return g_replies > 0; }, 2000));
    KRN_ClockStep(40);
    EXPECT_EQ(g_replies, 1);
    EXPECT_EQ(g_last_kind, MSG_KIND_STATE);
    EXPECT_EQ(g_last_code, 1);
    Run([] {
        DRS_Status status{};
        DRS_DrumStatusGet(&status);
        EXPECT_EQ(status.velocity, 300000);
        EXPECT_EQ(DRS_DrumIsInitialized(), 1);
        EXPECT_EQ(DRS_Task.state, 6u);
    });
    // The drum turns at 300 RPM: five turns a second on the kernel clock.
    s32 before = 0, after = 0;
    Run([&] {
        DRS_Status s{};
        DRS_DrumStatusGet(&s);
        before = s.rotation_count;
    });
    KRN_ClockStep(20);  // one second
    Run([&] {
        DRS_Status s{};
        DRS_DrumStatusGet(&s);
        after = s.rotation_count;
    });
    EXPECT_NEAR(after - before, 5, 1);
}

TEST_F(DrumTest, StopPreemptsAMoveAndFlushesWhatWaits) {
    Command("drum init");
    g_replies = 0;
    std::vector<u16> codes;
    static std::vector<u16>* sink = nullptr;
    sink = &codes;
    auto record = [](MSG_Message* reply, void*) {
        u16 code = 0;
        MSG_StateCodeGet(reply, &code);
        sink->push_back(code);
        MSG_Release(reply);
    };
    Run([&] {
        EXPECT_EQ(DRS_DrumMove(nullptr, record, 180000, 10000, 0), 0);  // slow: still moving
        EXPECT_EQ(DRS_DrumMove(nullptr, record, 90000, 450000, 0), 0);
    });
    KRN_ClockStep(4);
    Run([&] { EXPECT_EQ(DRS_DrumStop(nullptr, record), 0); });
    KRN_RunUntil([&] { return codes.size() >= 3; }, 400);
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_EQ(codes[0], DRS_ERR_PREEMPTED);
    EXPECT_EQ(codes[1], DRS_ERR_PREEMPTED);
    EXPECT_EQ(codes[2], 1);  // the stop itself, once
}

TEST_F(DrumTest, StatusKeepsTheSignBelowOneRpm) {
    Run([] {
        // -0.5 RPM in 24.8 counts per sample.
        DRS_Reg32Set(DRS_REG_VELOCITY, static_cast<u32>(static_cast<s32>(std::lround(-0.5 / 60 * 20000 * 0.005 * 256))));
    });
    const std::string out = Command("drum");
    EXPECT_HAS(out, "Velocity = -0.500 RPM\n");
    EXPECT_HAS(out, "Position = 0.000 degrees\n");
}

TEST_F(DrumTest, PatchOutOfRangeNamesTheValueAndChangesNothing) {
    const s32 jl = DRS_Params.jl;
    const std::string out = Command("drum patch 6");
    EXPECT_HAS(out, "*** Command Failed: 37719");
    EXPECT_HAS(out, "Drum parameter patch range error: inertia (Jl)");
    EXPECT_EQ(DRS_Params.jl, jl);
    EXPECT_HAS(Command("drum patch 0.5"), "Jl:      Stored =     10.000 Patched =     10.500\n");
}

TEST_F(DrumTest, StopAtEndsAtTheAngleAndNeedsAMovingDrum) {
    EXPECT_HAS(Command("drum stopat 90"), "*** Command Failed: 37722");
    EXPECT_HAS(Command("drum spin 300"), "*** Command Complete");
    Run([] { EXPECT_EQ(DRS_DrumIsSpinning(), 1); });
    EXPECT_HAS(Command("drum stopat 90", 4000), "*** Command Complete");
    const std::string out = Command("drum");
    EXPECT_HAS(out, "Position = 90.000 degrees\n");
    EXPECT_HAS(out, "Velocity = 0.000 RPM\n");
    Run([] { EXPECT_EQ(DRS_DrumIsSpinning(), 0); });
}

// A user's abort stops a drum that spins up: the spin ends with the abort's
// code and the drum comes to rest and stays there, not merely refused new
// motion. At the default acceleration the spin to 800 RPM takes some 17 s, so
// two seconds in the drum turns at about 100 RPM and is still speeding up.
TEST_F(DrumTest, UserAbortStopsASpinningDrum) {
    EXPECT_HAS(Command("drum init"), "*** Command Complete");
    console_.Fresh();
    const std::string spin = "drum spin 800\r";
    KRN_ConsoleInject(spin.data(), static_cast<UNSIGNED>(spin.size()));
    KRN_ClockStep(40);
    s32 before = 0;
    Run([&] {
        DRS_Status s{};
        DRS_DrumStatusGet(&s);
        before = s.velocity;
    });
    ASSERT_GT(before, 50000);  // moving, still below the target
    ASSERT_LT(before, 800000);
    const std::string abort = "abort\r";
    KRN_ConsoleInject(abort.data(), static_cast<UNSIGNED>(abort.size()));
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command Failed: 35779"); }, 200)) << console_.Text();
    // From 100 RPM the stop takes about 2 s; five are allowed.
    KRN_ClockStep(100);
    const std::string out = Command("drum");
    EXPECT_HAS(out, "Velocity = 0.000 RPM\n");
    EXPECT_HAS(out, "Spinning Flag = FALSE\n");
    EXPECT_HAS(out, "NOT Busy\n");
    Run([] { EXPECT_EQ(DRS_DrumIsSpinning(), 0); });
}

// An abort raised after a spin was posted but before the drum task took it
// off its queue (a loaded host, the abort typed right behind the spin): the
// stop the abort posts overtakes the queued spin, and the spin must then meet
// the abort rather than start the drum.
namespace {
int g_spin_answers = 0;
u32 g_spin_error = 0;
void SpinAnswer(MSG_Message* reply, void*) {
    ++g_spin_answers;
    u16 kind = 0;
    MSG_TypeGet(reply, &kind);
    g_spin_error = kind == MSG_KIND_ERROR ? MSG_ErrorMessageToError(reply) : 0;
    MSG_Release(reply);
}
}  // namespace

TEST_F(DrumTest, AbortRaisedBehindAQueuedSpinKeepsTheDrumAtRest) {
    EXPECT_HAS(Command("drum init"), "*** Command Complete");
    Run([] {
        ASSERT_EQ(DRS_DrumSpin(nullptr, SpinAnswer, 800000), 0);
        ASSERT_EQ(g_spin_answers, 0);  // still on the queue
        PRD_UserAbort();
    });
    ASSERT_TRUE(KRN_RunUntil([] { return g_spin_answers > 0; }, 400));
    EXPECT_EQ(ERR_ParamErrorCodeGet(static_cast<u16>(g_spin_error)), 35779u);
    KRN_ClockStep(100);
    const std::string out = Command("drum");
    EXPECT_HAS(out, "Velocity = 0.000 RPM\n");
    EXPECT_HAS(out, "NOT Busy\n");
    Run([] { EXPECT_EQ(DRS_DrumIsSpinning(), 0); });
    EXPECT_EQ(g_spin_answers, 1);
}

// The simulated drum spins at up to 4000 RPM either way: one RPM more, in
// either direction, is refused before anything moves; so is a move at no
// speed at all, which would otherwise take the drum to its angle.
TEST_F(DrumTest, SpinRangeIsBoundedInBothDirections) {
    const struct {
        const char* line;
        const char* code;
    } rows[] = {{"drum spin 4001", "*** Command Failed: 37708"},
                {"drum spin -4001", "*** Command Failed: 37708"},
                {"drum move 90 0", "*** Command Failed: 37715"}};
    const auto position = [&] {
        const std::string out = Command("drum");
        const size_t at = out.find("Position = ");
        return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
    };
    EXPECT_HAS(Command("drum init"), "*** Command Complete");
    for (const auto& r : rows) {
        const std::string before = position();
        const std::string out = Command(r.line);
        EXPECT_HAS(out, r.code) << r.line;
        Run([] { EXPECT_EQ(DRS_DrumIsSpinning(), 0); });
        KRN_ClockStep(100);
        EXPECT_EQ(position(), before) << r.line;
    }
    EXPECT_HAS(Command("drum spin -4000", 3000), "*** Command Complete");
    EXPECT_HAS(Command("drum"), "Velocity = -4000.000 RPM\n");
}

// The drum's command queue (ten entries) full behind a slow move: a
// further command is answered 33525 at once, its caller never waiting for
// room (the drum task itself posts to this queue: a workstation's init
// posts its second step from the drum task's answer, which would then wait
// on its own queue). The move and the ten behind it end when a stop comes.
TEST_F(DrumTest, ACommandToAFullQueueIsRefusedAtOnce) {
    Command("drum init");
    g_replies = 0;
    Run([] { EXPECT_EQ(DRS_DrumMove(nullptr, Reply, 180000, 10000, 0), 0); });  // slow: still moving
    KRN_ClockStep(2);
    ASSERT_NE(DRS_Task.current, nullptr) << "the move is under way, off the queue";
    int taken = 0;
    u16 refused = 0;
    UNSIGNED waited = 0;
    Run([&] {
        const UNSIGNED from = NU_Retrieve_Clock();
        for (int i = 0; i < 12 && refused == 0; ++i) {
            const u16 status = DRS_DrumMove(nullptr, Reply, 90000, 10000, 0);
            if (status == 0)
                ++taken;
            else
                refused = status;
        }
        waited = NU_Retrieve_Clock() - from;
    });
    EXPECT_EQ(taken, 10);
    EXPECT_EQ(refused, MSG_ERR_QUEUE_FULL);
    EXPECT_EQ(waited, 0u) << "the caller waited for room";
    Run([] { EXPECT_EQ(DRS_DrumStop(nullptr, Reply), 0); });
    ASSERT_TRUE(KRN_RunUntil([] { return g_replies >= 12; }, 400)) << g_replies;
}
