// The health monitor: the built-in elements and their periods on the virtual
// clock, the temperature read from the simulated sensor, pool and stack
// levels, subsystem check-ins, time-outs and error reports, the system
// status through a shutdown, and the hlt commands.
#include <cstring>
#include <string>
#include <vector>

#include "support/HEALTHBOOT.h"

namespace {

// What the first-run source answers, cut to the bound: by default the
// largest offset, so that every built-in check first runs at the first tick.
u32 g_random = 0xFFFFFFFFu;
u32 FixedRandom(u32 bound) { return g_random < bound ? g_random : bound - 1; }

const char kDashes[] = "-------------------------------------------------------------------------------\n";

std::string Heading() {
    return std::string("Id    Element Description       Code  Status Description                   \n") + kDashes;
}

u16 StatusOf(u16 id) {
    u16 status = 0xFFFF;
    KRN_RunAsTask([&] { EXPECT_EQ(0, HLT_ElementStatusGet(id, &status)); });
    return status;
}

class Health : public HealthTest {
  protected:
    void SetUp() override {
        HLT_RandomSourceSet(FixedRandom);
        Boot();
    }
};

TEST_F(Health, StatusListsTheBuiltInElementsAndRefusesSubsystemIdsAbove255) {
    std::string out = Command("hlt status");
    EXPECT_HAS(out, Heading() +
                        " 1000 Board Temperature             0 Success                                 \n"
                        " 1001 MSG/RIF Resources             0 Success                                 \n"
                        " 1003 Stack Resources               0 Success                                 \n" +
                        kDashes + "No more health entries.\n*** Command Complete");
    out = Command("hlt status subsystems");
    EXPECT_HAS(out, Heading() + kDashes + "No more health entries.\n");
    out = Command("hlt status 300");
    EXPECT_HAS(out, "*** Command Failed: 36801");
    Run([] { EXPECT_EQ(HLT_ERR_INVALID_PARAMETERS, HLT_SubsystemStatusGet(300)); });
    // This firmware cannot see the workstation connection: 36815 is shown as it stands.
    EXPECT_HAS(Command("hlt status ws"), "HLT Firmware Error - ErrorCode = 36815\n*** Command Complete");
    EXPECT_HAS(Command("hlt update ws"), "HLT Firmware Error - ErrorCode = 36815\n*** Command Complete");
    Run([] {
        EXPECT_EQ(HLT_ERR_NOT_REPORTED_YET, HLT_OverallStatusGet());
        u16 id = 0, status = 0;
        const char* text = nullptr;
        EXPECT_EQ(HLT_ERR_INVALID_PARAMETERS, HLT_FirstElementGet(nullptr, &text, &status));
        EXPECT_EQ(0, HLT_FirstElementGet(&id, &text, &status));
        EXPECT_EQ(HLT_ID_TEMPERATURE, id);
        id = HLT_ID_STACKS;
        EXPECT_EQ(HLT_ERR_ELEMENT_NOT_REGISTERED, HLT_NextElementGet(&id, &text, &status)) << "the end";
        EXPECT_EQ(HLT_ERR_INTERNAL, HLT_ElementAdd(2000, "none", 0, 10, nullptr, 0, 0, 0, 0, nullptr));
    });
}

TEST_F(Health, UptimeIsTheKernelClockInHoursMinutesAndSeconds) {
    RunTo(20 * 65 + 7);
    EXPECT_HAS(Command("hlt uptime"), "System Uptime (Hours:Minutes:Seconds) - 0:01:05\n*** Command Complete");
}

// The temperature check runs first at the first tick (the first-run offset
// is the whole period here) and stores the sensor's state and its fixed
// reading of 25 C.
TEST_F(Health, TemperatureCheckRunsAtTheFirstTick) {
    struct Step {
        UNSIGNED tick;
        u16 status;
        s32 detail;
    };
    const Step steps[] = {
        {5, 0, 0},    // before the first tick: nothing ran
        {15, 0, 25},  // the first run at tick 10
    };
    for (const Step& s : steps) {
        RunTo(s.tick);
        EXPECT_EQ(s.status, StatusOf(HLT_ID_TEMPERATURE)) << "at tick " << s.tick;
        u32 detail = 0;
        Run([&] { EXPECT_EQ(0, HLT_ElementDetailGet(HLT_ID_TEMPERATURE, &detail)); });
        EXPECT_EQ(s.detail, static_cast<s32>(detail)) << "at tick " << s.tick;
    }
}

TEST_F(Health, PoolBelowTwentyPercentIsReportedOnce) {
    struct Case {
        u32 free_after;  // message buffers left free
        bool reported;
    };
    const Case cases[] = {{30, false}, {29, true}};  // 20 % and 19 % of 150
    std::vector<MSG_Message*> held;
    UNSIGNED tick = 10;  // the first run (offset: whole period) comes at the first tick
    for (const Case& c : cases) {
        Run([&] {
            MSG_PoolInfo info = {};
            MSG_PoolInfoGet(&info);
            while (info.msg_free > c.free_after) {
                MSG_Message* m = nullptr;
                MSG_Request(&m);
                held.push_back(m);
                MSG_PoolInfoGet(&info);
            }
        });
        console_.Fresh();
        RunTo(tick + 5);
        const std::string out = console_.Fresh();
        if (c.reported)
            EXPECT_HAS(out, "MSG Messages:  Resource Pool Low - 19% remaining\n");
        else
            EXPECT_LACKS(out, "Resource Pool Low");
        EXPECT_EQ(c.reported ? HLT_ERR_RESOURCE_LOW : 0, StatusOf(HLT_ID_RESOURCES));
        tick += 200;
    }
    console_.Fresh();
    RunTo(tick + 405);  // two more runs: the pool stays low but is not reported again
    EXPECT_LACKS(console_.Fresh(), "Resource Pool Low");
    Run([&] {
        for (MSG_Message* m : held) MSG_Release(m);
    });
}

TEST_F(Health, StackNeverUsedBelowThirtyPercentIsReportedOnce) {
    // STATSK's stack as a deep call would leave it: only its lowest 25 %
    // still hold the fill.
    Run([] {
        NU_TASK* tasks[64];
        const UNSIGNED n = NU_Task_Pointers(tasks, 64);
        for (UNSIGNED i = 0; i < n; ++i) {
            CHAR name[NU_MAX_NAME + 1] = {};
            DATA_ELEMENT state;
            UNSIGNED scheduled, slice, size, minimum;
            OPTION priority, preempt;
            VOID* base = nullptr;
            NU_Task_Information(tasks[i], name, &state, &scheduled, &priority, &preempt, &slice, &base, &size,
                                &minimum);
            if (std::strcmp(name, "STATSK") == 0) std::memset(static_cast<u8*>(base) + size / 4, 0x11, size - size / 4);
        }
    });
    console_.Fresh();
    RunTo(15);
    const std::string out = console_.Fresh();
    EXPECT_HAS(out, "STATSK:  Task stack resource low - 25% remaining\n");
    EXPECT_LACKS(out, "HLTTSK:");
    EXPECT_EQ(HLT_ERR_RESOURCE_LOW, StatusOf(HLT_ID_STACKS));
    RunTo(615);
    EXPECT_LACKS(console_.Fresh(), "stack resource low");
}

// Built-in checks first run at a random point of their period: with the
// offset 0 the stack check (600) runs first at tick 600, then every 600.
class HealthFirstRun : public HealthTest {
  protected:
    void SetUp() override {
        g_random = 0;
        HLT_RandomSourceSet(FixedRandom);
        Boot();
    }
    static void StackUse(const char* task_name) {
        KRN_RunAsTask([task_name] {
            NU_TASK* tasks[64];
            const UNSIGNED n = NU_Task_Pointers(tasks, 64);
            for (UNSIGNED i = 0; i < n; ++i) {
                CHAR name[NU_MAX_NAME + 1] = {};
                DATA_ELEMENT state;
                UNSIGNED scheduled, slice, size, minimum;
                OPTION priority, preempt;
                VOID* base = nullptr;
                NU_Task_Information(tasks[i], name, &state, &scheduled, &priority, &preempt, &slice, &base, &size,
                                    &minimum);
                if (std::strcmp(name, task_name) == 0)
                    std::memset(static_cast<u8*>(base) + size / 10, 0x11, size - size / 10);
            }
        });
    }
};

TEST_F(HealthFirstRun, StackCheckFirstRunsWithinItsPeriodThenEvery600Ticks) {
    StackUse("STATSK");
    struct Step {
        UNSIGNED tick;
        const char* line;  // reported up to this tick, or nullptr
    };
    const Step steps[] = {
        {595, nullptr},
        {605, "STATSK:  Task stack resource low - 9% remaining\n"},
        {700, nullptr},
        {1195, nullptr},  // HLTTSK's stack was used at 700: seen at the next run
        {1205, "HLTTSK:  Task stack resource low - 9% remaining\n"},
    };
    for (const Step& s : steps) {
        if (s.tick == 1195) StackUse("HLTTSK");
        console_.Fresh();
        RunTo(s.tick);
        const std::string out = console_.Fresh();
        if (s.line != nullptr)
            EXPECT_HAS(out, s.line);
        else
            EXPECT_LACKS(out, "stack resource low");
    }
}

// ---- Subsystem elements -----------------------------------------------------------

u32 g_shutdowns = 0;
void ShutdownRoutine(u16 id, u16 count, u32, u32) {
    ++g_shutdowns;
    std::printf("shutdown routine %u %u\n", static_cast<unsigned>(id), static_cast<unsigned>(count));
    std::fflush(stdout);
}
void PreReset(u32) {
    std::printf("reset at tick %lu\n", static_cast<unsigned long>(NU_Retrieve_Clock()));
    std::fflush(stdout);
}

TEST(HealthSubsystem, ElementThatNeverChecksInIsDueAfterItsRoundedTimeout) {
    TempDir dir;
    // Registered at tick 12: the time-out 25 becomes 30, due at the third
    // tick after (20, 30, 40); the fatal report follows 40 ticks later.
    const HealthChildResult r = HealthChildRun([] {
        TARNX_PreResetHookSet(PreReset);
        RunTo(12);
        HLT_ElementRegister(0, STA_SUBSYSTEM_ID, 25, ShutdownRoutine, 0, 0, 0);
        RunTo(300);
    });
    EXPECT_EQ(ERR_FATAL_EXIT_STATUS, r.exit_status);
    EXPECT_TRUE(Has(r.out, "Subsystem 121 failed to report to HLT on time\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "System shutdown is in progress.\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "System will reset after shutdown.\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "shutdown routine 121 0\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "reset at tick 80\n")) << r.out;
    EXPECT_TRUE(Has(r.err, "Subsystem 121 timed out")) << r.err;
}

TEST_F(Health, CheckInsKeepAnElementAliveAndStartingUpHoldsOffTimeOuts) {
    Run([] {
        HLT_ElementRegister(0, STA_SUBSYSTEM_ID, 30, ShutdownRoutine, 0, 0, 0);
        HLT_ElementRegister(HLT_ERR_STARTING_UP, HLT_SUBSYSTEM_ID, 30, ShutdownRoutine, 0, 0, 0);
    });
    for (UNSIGNED tick = 20; tick <= 400; tick += 20) {
        RunTo(tick);
        Run([] { HLT_SubsystemReport(STA_SUBSYSTEM_ID, 0); });
    }
    // HLT's own element never checked in, but the overall state says the
    // system is still starting up, so nothing was shut down.
    EXPECT_EQ(0u, g_shutdowns);
    Run([] {
        EXPECT_EQ(HLT_ERR_STARTING_UP, HLT_OverallStatusGet());
        EXPECT_EQ(0, HLT_SubsystemStatusGet(STA_SUBSYSTEM_ID));
        EXPECT_EQ(HLT_ERR_STARTING_UP, HLT_SubsystemStatusGet(HLT_SUBSYSTEM_ID));
        EXPECT_EQ(HLT_ERR_SUBSYSTEM_NOT_REGISTERED, HLT_SubsystemStatusGet(5));
    });
    const std::string out = Command("hlt status subsystems");
    EXPECT_HAS(out, Heading() +
                        "  121 Subsystem STA                 0 Success                                 \n"
                        "   38 Subsystem HLT             36811 The system/subsystem is starting up     \n" +
                        kDashes);
}

TEST(HealthSubsystem, ErrorReportShutsDownAndEndsWithTheFatalStatus) {
    TempDir dir;
    const HealthChildResult r = HealthChildRun([] {
        TARNX_PreResetHookSet(PreReset);
        HLT_ElementRegister(0, STA_SUBSYSTEM_ID, 0, ShutdownRoutine, 0, 0, 0);
        RunTo(100);
        HLT_SubsystemReport(STA_SUBSYSTEM_ID, 45103);
        RunTo(400);
    });
    EXPECT_EQ(ERR_FATAL_EXIT_STATUS, r.exit_status) << "a reset forced by a failure is no clean exit";
    EXPECT_TRUE(Has(r.out, "Subsystem 121 reported to HLT with error code 45103\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "QRD will reset after shutdown...\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Shutting down subsystem STA\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "shutdown routine 121 0\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "reset at tick 140\n")) << r.out;
}

TEST_F(Health, ShutdownIsShownInTheSystemStatusAndStopsTheChecks) {
    Run([] { HLT_ElementRegister(0, STA_SUBSYSTEM_ID, 300, ShutdownRoutine, 0, 0, 0); });
    RunTo(25);
    EXPECT_HAS(Command("hlt status system"), "System Status:  Ready\n");
    u16 state = 0;
    Run([&] {
        HLT_ShutdownRequest();
        HLT_SystemStatusGet(&state);
    });
    EXPECT_EQ(HLT_SYSTEM_SHUTDOWN, state) << "in progress";
    const std::string out = Command("hlt shutdown system");
    EXPECT_HAS(out, "System shutdown is in progress...\n");
    EXPECT_HAS(out, "Shutting down subsystem STA\n");
    // The command ends after the shutdown's own lines and adds none.
    EXPECT_HAS(out, "-- All Registered Subsystems have shutdown--\n*** Command Complete");
    EXPECT_EQ(2u, g_shutdowns);  // the request and the command
    EXPECT_HAS(Command("hlt status system"), "System Status:  Shutdown Occurring\n*** Command Complete");
    // No check-in ever again, yet nothing times out: the checks have stopped.
    RunTo(2000);
    EXPECT_EQ(2u, g_shutdowns);
    EXPECT_HAS(Command("hlt uptime"), "System Uptime (Hours:Minutes:Seconds) - 0:01:40\n");
}

}  // namespace
