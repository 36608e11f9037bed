// The carriage: move-to plans carried out by the simulated controller, the
// plot swath and skip plan over a scripted controller state, the
// lost-position boundary and the refusals.
#include <cmath>
#include <regex>
#include <vector>

#include "Core/VBS/VBS.h"
#include "Machine/CRG/CRGPRIV.h"
#include "MOTIONBOOT.h"

namespace {

s64 Counter() {
    s64 c = 0;
    KRN_RunAsTask([&] { c = CRG_CounterRead(); });
    return c;
}

s64 Velocity(const CRG_Table& t) {
    s64 v = 0;
    for (const CRG_TableEntry& e : t.entries)
        if (e.valid != 0) v += static_cast<s64>(e.acceleration) * e.repeat;
    return v;
}

}  // namespace

class CarriageTest : public MotionTest {
  protected:
    void Init() {
        const std::string out = Command("carriage init");
        ASSERT_TRUE(Has(out, "*** Command Complete")) << out;
    }
};

TEST_F(CarriageTest, InitFindsHomeAndASecondSearchFindsTheSameTab) {
    Init();
    u8 lost = 9;
    Run([&] { EXPECT_EQ(CRG_LostPositionCheck(&lost), 0); });
    EXPECT_EQ(lost, 0);
    s32 position = -1;
    Run([&] { EXPECT_EQ(CRG_CarriagePositionGet(&position), 0); });
    EXPECT_EQ(position, 0);
    // The working zero lies about 1 mm from the home tab.
    double physical = 0;
    Run([&] { physical = CRGSIM_PhysicalMicronsGet(); });
    EXPECT_NEAR(physical, 1000, 60);
    EXPECT_HAS(Command("carriage moveto 500"), "*** Command Complete");
    Init();
    Run([&] { EXPECT_EQ(CRG_LostPositionCheck(&lost), 0); });
    EXPECT_EQ(lost, 0);
    EXPECT_NEAR(CRG_Task.home_position / CRGUTIL_CountsPerMicron(), -1000, 60);
}

TEST_F(CarriageTest, MovesToEndWhereTheyWereAimed) {
    Init();
    // Long, short (clamped), backwards, and ones whose deceleration needs
    // the coarse and fine adjustments.
    const struct {
        double target_um;
        s32 velocity;
    } moves[] = {{100000, 25000}, {100300, 25000}, {20000.5, 5000}, {-500, 25000}, {1234.567, 13000}, {1240, 100}};
    for (const auto& m : moves) {
        SCOPED_TRACE(m.target_um);
        u16 status = 1;
        s64 target = 0;
        Run([&] {
            target = static_cast<s64>(std::trunc(m.target_um * CRGUTIL_CountsPerMicron()));
            status = CRGUTIL_MoveTo(m.target_um, m.velocity);
        });
        ASSERT_EQ(status, 0);
        const CRG_Table ramp = CRG_Task.tables[0], decel = CRG_Task.tables[1];
        EXPECT_EQ(Velocity(ramp) + Velocity(decel), 0) << "the deceleration ends at standstill";
        const s64 v = Velocity(ramp);
        ASSERT_TRUE(KRN_RunUntil([] { return CRGSIM_Moving() == 0; }, 4000));
        const s64 end = Counter();
        EXPECT_LE(std::llabs(end - target), std::llabs(v)) << "within one update of the target";
        s32 position = 0;
        Run([&] { CRG_CarriagePositionGet(&position); });
        EXPECT_NEAR(position, m.target_um, 1.0);
    }
    // Less than three updates' acceleration: no motion at all.
    const s64 before = Counter();
    Run([&] {
        EXPECT_EQ(CRGUTIL_MoveTo(static_cast<double>(before) / CRGUTIL_CountsPerMicron(), 25000), 0);
        EXPECT_EQ(CRGSIM_Moving(), 0);
    });
}

TEST_F(CarriageTest, LostPositionBoundary) {
    Init();
    const struct {
        double home_um;
        u8 lost;
    } cases[] = {{-1200, 0}, {-1250, 0}, {-1300, 1}, {-750, 0}, {-700, 1}, {-1000, 0}};
    for (const auto& c : cases) {
        u8 lost = 9;
        Run([&] {
            CRG_Task.home_position = c.home_um * CRGUTIL_CountsPerMicron();
            EXPECT_EQ(CRG_LostPositionCheck(&lost), 0);
        });
        EXPECT_EQ(lost, c.lost) << c.home_um;
    }
    EXPECT_EQ(CRGUTIL_RoundAway(12.4), 13);
    EXPECT_EQ(CRGUTIL_RoundAway(-12.4), -13);
    EXPECT_EQ(CRGUTIL_RoundAway(-200.0), -200);
    Run([] {
        CRG_Task.initialized = 0;
        u8 lost = 9;
        EXPECT_EQ(CRG_LostPositionCheck(&lost), CRG_ERR_NOT_INITIALIZED);
        EXPECT_EQ(lost, 0);
    });
}

TEST_F(CarriageTest, PlotSetupRefusesAZeroSwath) {
    double startup = 7;
    Run([&] { EXPECT_EQ(CRG_PlotSetup(0, 10, 300000, &startup, 0), CRG_ERR_PLOT_NO_MOTION); });
    EXPECT_EQ(startup, 0);
    EXPECT_EQ(CRG_PlotData.startup_distance, 0);
    EXPECT_HAS(Command("carriage plot 0 10 300 0"), "*** Command Failed: 43316");
    EXPECT_HAS(Command("carriage"), "No valid carriage plot params\n");
}

TEST_F(CarriageTest, SwathsAdvanceAndTheLastOneStops) {
    double startup = 0;
    Run([&] { ASSERT_EQ(CRG_PlotSetup(100, 2, 300000, &startup, 0), 0); });
    const CRG_Plot& p = CRG_PlotData;
    EXPECT_EQ(p.velocity, 96756);
    EXPECT_EQ(p.acceleration, 7);
    EXPECT_EQ(p.rotations_per_step, 1);
    EXPECT_GT(startup, 0);
    // The start table ends 5 updates before a revolution boundary.
    u32 updates = 0;
    for (const CRG_TableEntry& e : p.saved_table0.entries)
        if (e.valid != 0) updates += e.repeat;
    EXPECT_EQ((updates + 5) % 131072u, 0u);

    s32 completed = 0, lag = 0;
    u8 finished = 0, skip = 0, single = 0, active = 0;
    auto update = [&](u32 state) {
        Run([&] {
            CRGSIM_ControllerStateSet(state);
            EXPECT_EQ(CRG_PlotRotationUpdate(&completed, &finished, &lag, &skip, &single, &active), 0);
        });
    };
    update(10);  // a swath runs: the next swath table is chained
    const CRG_Table& t1 = CRG_Task.tables[1];
    const s32 n = 96756 / 7, rem = 96756 % 7;
    ASSERT_EQ(t1.entries[0].valid, 1);
    EXPECT_EQ(t1.entries[0].acceleration, -rem);
    EXPECT_EQ(t1.entries[1].acceleration, -7);
    EXPECT_EQ(t1.entries[1].repeat, static_cast<u32>(2 * n));
    EXPECT_EQ(t1.entries[2].acceleration, -rem);
    EXPECT_EQ(t1.entries[3].acceleration, 0);
    EXPECT_EQ(t1.entries[3].repeat, 5u);
    EXPECT_EQ(t1.entries[4].acceleration, rem);
    EXPECT_EQ(t1.entries[5].acceleration, 7);
    EXPECT_EQ(t1.entries[5].repeat, static_cast<u32>(n));
    EXPECT_EQ(Velocity(t1), -96756);  // down through -v, hold, back up: ends v lower
    EXPECT_EQ(active, 1);
    update(3);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(finished, 0);
    update(3);  // the last swath: ramp down from the plot velocity
    EXPECT_EQ(completed, 2);
    EXPECT_EQ(p.last_swath, 1);
    EXPECT_EQ(Velocity(CRG_Task.tables[0]), -96756);
    update(10);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(CRG_Task.state, 6u);
    update(0);
    EXPECT_EQ(active, 0);
}

TEST_F(CarriageTest, SkipReplanSpeedsUpAndComesBack) {
    double startup = 0;
    Run([&] { ASSERT_EQ(CRG_PlotSetup(100, 40, 300000, &startup, 0), 0); });
    const CRG_Plot& p = CRG_PlotData;
    ASSERT_EQ(p.max_accel_multiple, 9);
    ASSERT_EQ(p.max_velocity_multiple, 49);
    s32 completed = 0, lag = 10;
    u8 finished = 0, skip = 0, single = 0, active = 0;
    auto update = [&](u32 state, s32 added) {
        lag = added;
        Run([&] {
            CRGSIM_ControllerStateSet(state);
            CRG_PlotRotationUpdate(&completed, &finished, &lag, &skip, &single, &active);
        });
    };
    // Ten rotations behind: factor 1 + min(10 - 2, 49 - 1, 9) = 9.
    update(10, 10);
    EXPECT_EQ(p.factor, 9);
    EXPECT_EQ(lag, 1);
    EXPECT_EQ(static_cast<s32>(CRG_Reg32(CRG_REG_PLOT_VELOCITY)), 9 * 96756);
    EXPECT_NE(CRG_Reg32(CRG_REG_CONTROL) & CRG_CTL_SKIP_ENABLE, 0u);
    EXPECT_EQ(Velocity(CRG_Task.tables[1]), 8 * 96756);
    ASSERT_EQ(p.history_count, 1u);
    EXPECT_EQ(p.history[0].step, 8);
    // The skip ran: nine swaths at once, then back to factor 1.
    update(5, 0);
    EXPECT_EQ(completed, 9);
    EXPECT_EQ(p.factor, 1);
    EXPECT_EQ(p.history_count, 0u);
    EXPECT_EQ(Velocity(CRG_Task.tables[0]), -8 * 96756);
    EXPECT_EQ(static_cast<s32>(CRG_Reg32(CRG_REG_PLOT_VELOCITY)), 96756);
    EXPECT_EQ(p.pending_skips, 1);
    EXPECT_EQ(CRG_Reg32(CRG_REG_CONTROL) & CRG_CTL_SKIP_ENABLE, 0u);
    EXPECT_EQ(lag, 0);
    // The pending skip is taken by the next swath.
    update(10, 0);
    EXPECT_EQ(completed, 10);
    EXPECT_EQ(p.pending_skips, 0);
}

TEST_F(CarriageTest, RefusalsAndUserAbort) {
    Run([] {
        // Switching simulation off is accepted and changes nothing.
        EXPECT_EQ(CRG_SimulationSet(nullptr, 0), 0);
        u8 on = 0;
        CRG_SimulationGet(nullptr, &on);
        EXPECT_EQ(on, 1);
        // A user abort refuses even on the simulated carriage; a safety abort does not.
        CRG_AbortHandler(0, 100);
        EXPECT_EQ(CRG_StatusCheck(), 0);
        CRG_AbortHandler(19, 35779);
        EXPECT_EQ(CRG_CarriageInit(nullptr, nullptr), 35779);
        CRG_AbortHandler(19, 0);
        CRG_AbortHandler(0, 0);
        EXPECT_EQ(CRG_Task.abort_code, 0);
    });
    // A switch-off the build cannot do is refused with its reason.
    EXPECT_HAS(Command("carriage sim disable"),
               "*** Command Failed: 33701\n   [No carriage hardware in this build: simulation stays enabled]");
    EXPECT_HAS(Command("carriage sim"), "Carraige simulation enabled\n");
    EXPECT_HAS(Command("carriage sim enable"), "*** Command Complete");
}

// The move-to plan, shown at the debug level: each value right-aligned in
// 20 columns and followed by a blank.
TEST_F(CarriageTest, MoveToPlanLinesAtTheDebugLevel) {
    Init();
    Run([] {
        VBS_UserLevelSet(0xFFFFFFFFu);
        VBS_SubsystemLevelSet(CRG_SUBSYSTEM_ID, VBS_LEVEL_DEBUG);
    });
    Command("carriage moveto 20000");
    KRN_ClockStep(20);
    const std::string out = console_.Text();
    for (const char* name : {"Target Position", "Velocity", "TotalDisplacement", "ProvDecelPos", "DecelError"}) {
        const std::regex line(std::string("CRG: +(") + name + " *= [ -]*[0-9]+ )\n");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, line)) << name << "\n" << out;
        EXPECT_EQ(24 + 3 + 20 + 1, m.length(1)) << m.str(1);
    }
}

TEST_F(CarriageTest, IdleStopsAMovingCarriageAndForgetsInitialisation) {
    Init();
    EXPECT_HAS(Command("carriage move 10"), "*** Command Complete");
    KRN_ClockStep(10);
    Run([] { EXPECT_EQ(CRG_CarriageIsMoving(), 1); });
    EXPECT_HAS(Command("carriage idle"), "*** Command Complete");
    KRN_ClockStep(5);
    Run([] {
        EXPECT_EQ(CRG_CarriageIsMoving(), 0);
        s32 v = -1;
        CRG_VelocityGet(&v);
        EXPECT_EQ(v, 0);
    });
    EXPECT_HAS(Command("carriage"), "Position = invalid (not initialized)\n");
}

// A console move overtaken by the next one: the first ends preempted where
// the clear stopped it, not complete, and only the later one reaches its
// target. A move that stands at its target before the next is asked for
// ends complete as before.
TEST_F(CarriageTest, AMoveOvertakenByTheNextEndsPreemptedAndTheNextCompletes) {
    Init();
    const struct {
        const char* name;
        UNSIGNED before_next;  // ticks the first move runs alone
        const char* first_end;
    } rows[] = {
        {"overtaken while it moves", 40, "*** Command Failed: 43304"},
        {"at rest before the next", 2000, "*** Command Complete"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_HAS(Command("carriage moveto 50"), "*** Command Complete");
        console_.Fresh();
        const std::string first = "carriage moveto 400\r";
        KRN_ConsoleInject(first.data(), static_cast<UNSIGNED>(first.size()));
        KRN_ClockStep(r.before_next);
        const std::string next = "carriage moveto 20\r";
        KRN_ConsoleInject(next.data(), static_cast<UNSIGNED>(next.size()));
        KRN_ClockStep(5);
        ASSERT_TRUE(KRN_RunUntil([] { return CRG_CarriageIsBusy() == 0; }, 4000));
        KRN_ClockStep(5);
        const std::string both = console_.Fresh();
        EXPECT_HAS(both, r.first_end);
        // The first line's end comes before the second's, which completes.
        const std::size_t end = both.find(r.first_end);
        EXPECT_NE(both.find("*** Command Complete", end + 1), std::string::npos) << both;
        s32 position = 0;
        Run([&] { EXPECT_EQ(CRG_CarriagePositionGet(&position), 0); });
        EXPECT_NEAR(position, 20000, 5);
    }
}

// A move asked while a home search runs is refused and leaves the search
// running: the search still brings the carriage home in the time its way
// takes at `Ispeed`, far inside its time-out.
TEST_F(CarriageTest, MoveDuringAHomeSearchIsRefusedAndTheSearchGoesOn) {
    Init();
    EXPECT_HAS(Command("carriage moveto 300"), "*** Command Complete");
    EXPECT_HAS(Command("carriage idle"), "*** Command Complete");
    // The search starts 1 mm beyond the 300 mm: the working zero lies 1 mm
    // off the home tab. At the default 15 mm/s that is 301 / 15 s.
    const UNSIGNED way_ticks = 301 * 20 / 15;
    console_.Fresh();
    const UNSIGNED start = NU_Retrieve_Clock();
    const std::string init = "carriage init\r";
    KRN_ConsoleInject(init.data(), static_cast<UNSIGNED>(init.size()));
    KRN_ClockStep(40);
    for (const char* move : {"carriage moveto 100", "carriage move 5"}) {
        const std::string out = Command(move);
        EXPECT_HAS(out, "*** Command Failed: 43313") << move;
        EXPECT_FALSE(Has(out, "*** Command Complete")) << move;
        const std::string status = Command("carriage");
        EXPECT_HAS(status, "State    = 4\n") << move;
        EXPECT_HAS(status, "Velocity = -15.000 (mm/sec)\n") << move;
    }
    ASSERT_TRUE(KRN_RunUntil([] { return CRG_Task.initialized != 0; }, 4 * way_ticks))
        << "the home search never ended";
    const UNSIGNED took = NU_Retrieve_Clock() - start;
    KRN_ClockStep(3);
    EXPECT_HAS(console_.Fresh(), "*** Command Complete");
    EXPECT_GE(took, way_ticks);
    EXPECT_LE(took, way_ticks + way_ticks / 5);
    const std::string status = Command("carriage");
    EXPECT_HAS(status, "\nInitialized\n");
    EXPECT_HAS(status, "Position = 0.000 (mm)\n");
}

// Moves typed in one write on a carriage never initialised: the first posts
// the home search and its move, the others find that search queued and are
// refused 43313 as during the search itself; one search runs, not one per
// line, and the carriage ends at the first line's target.
TEST_F(CarriageTest, MovesTypedTogetherOnAFreshCarriageRunOneHomeSearch) {
    ASSERT_EQ(CRG_Task.initialized, 0);
    Run([] { VBS_UserLevelSet(VBS_SERVICE); });  // each search prints "Initializing carriage"
    console_.Fresh();
    std::string keys;
    for (int i = 0; i < 4; ++i) keys += "carriage moveto 100\r";
    // In one write: the monitor has every line before the carriage task runs.
    Run([&] { KRN_ConsoleInject(keys.data(), static_cast<UNSIGNED>(keys.size())); });
    std::string out;
    ASSERT_TRUE(KRN_RunUntil(
        [&] {
            out += console_.Fresh();
            return Occurrences(out, "*** Command ") >= 4;
        },
        8000))
        << out;
    KRN_ClockStep(400);
    out += console_.Fresh();
    EXPECT_EQ(Occurrences(out, "*** Command Failed: 43313"), 3u) << out;
    EXPECT_EQ(Occurrences(out, "*** Command Complete"), 1u) << out;
    EXPECT_EQ(Occurrences(out, "Initializing carriage"), 1u) << out;
    EXPECT_EQ(CRG_Task.home_queued, 0);
    const std::string status = Command("carriage");
    EXPECT_HAS(status, "\nInitialized\n");
    EXPECT_HAS(status, "Position = 100.000 (mm)\n");
}

// A home search that does not reach the home tab in time ends with 43302: its
// time-out, set once the carriage is off the away tab, is 1.5 x the time to
// cross the travel at `Ispeed`, (`Mtravel` 2143 mm) x 1500 / (`Ispeed`
// 15 mm/s) / 100 = 2143 periods of 2 ticks: 4286 ticks. The carriage stands
// 4 m from the home tab, farther than it runs at 15 mm/s in that time.
TEST_F(CarriageTest, AHomeSearchThatDoesNotReachTheTabTimesOutAfterOneAndAHalfTravels) {
    Run([] { CRGSIM_PhysicalMicronsSet(4000000.0); });
    const UNSIGNED timeout_ticks = 2143 * 2;
    console_.Fresh();
    const UNSIGNED start = NU_Retrieve_Clock();
    const std::string init = "carriage init\r";
    KRN_ConsoleInject(init.data(), static_cast<UNSIGNED>(init.size()));
    ASSERT_TRUE(KRN_RunUntil([this] { return console_.Seen("*** Command"); }, timeout_ticks + 200))
        << "the home search never ended";
    const UNSIGNED took = NU_Retrieve_Clock() - start;
    KRN_ClockStep(3);
    const std::string out = console_.Fresh();
    EXPECT_HAS(out, "*** Command Failed: 43302");
    EXPECT_HAS(out, "Carriage initialization timed out looking for the home tab");
    // The countdown's first 2-tick step may come a tick after it is set.
    EXPECT_GE(took, timeout_ticks - 2);
    EXPECT_LE(took, timeout_ticks + 6);
    EXPECT_EQ(CRG_Task.state, 0u);
    EXPECT_EQ(CRG_Task.initialized, 0);
}
