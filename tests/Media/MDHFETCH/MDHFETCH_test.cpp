// The fetcher inside the whole firmware (virtual clock): its rules (roller
// time, interference, bin lights and percent, handoff formula, microstep
// boost and restore), the checked move with its two retries, the bounded
// wait for the unload table, and its command set.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Board/IOS/IOS.h"
#include "Core/ERR/ERR.h"
#include "Core/STG/STGPRIV.h"
#include "Core/UTL/UTL.h"
#include "MDH/MDHCTP.h"
#include "Prd/PRDPRIV.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"
#include "MDHFETCHEVENTS.h"
#include "support/FIRMWAREBOOT.h"

namespace {

using fetch_test::Event;
using fetch_test::g_events;
using fetch_test::Requester;

TEST(FetcherRules, RollerTimeInterferenceAndBin) {
    EXPECT_EQ(MDHCTPFETCHER_RollerTimeMs(1200000), 2000u);
    EXPECT_EQ(MDHCTPFETCHER_RollerTimeMs(1400000), 3000u);
    EXPECT_EQ(MDHCTPFETCHER_RollerTimeMs(1199999), 2000u);
    EXPECT_EQ(MDHCTPFETCHER_InterferenceFor(914400), 1);
    EXPECT_EQ(MDHCTPFETCHER_InterferenceFor(914399), 0);
    struct {
        u32 level, full;
        u8 presence, lights;
    } cases[] = {
        {199, 800, 1, 0x0}, {200, 800, 1, 0x1}, {400, 800, 1, 0x3}, {600, 800, 1, 0x7}, {800, 800, 1, 0xF},
        {100, 800, 0, 0x1}, {200, 800, 0, 0x3}, {300, 800, 0, 0x7}, {400, 800, 0, 0xF}, {399, 800, 0, 0x7},
        {0, 0, 1, 0xF},     {0, 0, 0, 0xF},  // an unset full level counts as full
    };
    for (const auto& c : cases)
        EXPECT_EQ(MDHCTPFETCHER_BinLights(c.level, c.full, c.presence), c.lights) << c.level << "/" << c.full << " " << +c.presence;
    EXPECT_DOUBLE_EQ(MDHCTPFETCHER_BinPercent(400, 800, 1), 50.0);
    EXPECT_DOUBLE_EQ(MDHCTPFETCHER_BinPercent(400, 800, 0), 25.0);
    EXPECT_DOUBLE_EQ(MDHCTPFETCHER_BinPercent(5, 0, 1), 100.0);
}

TEST(FetcherRules, HandoffFormula) {
    // Centre 1000 mm, D - M/1000 = 10 mm, subscan 800000 um, drop offset 2 mm.
    const double without = MDHCTPFETCHER_HandoffFormula(1000.0, 520, 510000, 800000, 2.0, 0, 0, 7.0);
    const double with = MDHCTPFETCHER_HandoffFormula(1000.0, 520, 510000, 800000, 2.0, 1, 0, 7.0);
    EXPECT_DOUBLE_EQ(without, 1000.0 - 10.0 + 400.0 + 2.0);
    EXPECT_DOUBLE_EQ(with - without, 20.0);
    EXPECT_DOUBLE_EQ(MDHCTPFETCHER_HandoffFormula(1000.0, 520, 510000, 800000, 2.0, 0, 1, 7.0), without + 7.0);
    // A measured drop offset moves every later handoff by the same amount.
    EXPECT_DOUBLE_EQ(MDHCTPFETCHER_HandoffFormula(1000.0, 520, 510000, 800000, 7.5, 0, 0, 0) - without, 5.5);
}

TEST(FetcherRules, MicrostepBoostAndRestoreFormulas) {
    struct {
        s32 steps;
        u32 rate;
        s32 boosted, restored;  // restored = restore(boosted)
    } cases[] = {
        {10, 1, 320, 10},   {10, 16, 20, 10},  {10, 3, 106, 10},   {10, 32, 10, 10},
        {-3, 1, -96, -2},   {-10, 16, -20, -9}, {-10, 3, -106, -9}, {0, 5, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MDHCTPFETCHER_BoostPosition(c.steps, c.rate), c.boosted) << c.steps << " @" << c.rate;
        EXPECT_EQ(MDHCTPFETCHER_RestorePosition(c.boosted, c.rate), c.restored) << c.steps << " @" << c.rate;
    }
    // The machine's rates (powers of two) come back exactly; others lose the
    // remainder of the integer division, as the formula has it.
    for (u32 r = 1; r <= 32; r *= 2) EXPECT_EQ(MDHCTPFETCHER_RestorePosition(MDHCTPFETCHER_BoostPosition(640, r), r), 640) << r;
    EXPECT_EQ(MDHCTPFETCHER_RestorePosition(MDHCTPFETCHER_BoostPosition(640, 17), 17), 639);
}

class FetcherTest : public FirmwareTest {
  protected:
    void SetUp() override {
        g_events.clear();
        FwBoot();
        Command("verbose user level debug");
        Command("verbose level debug all");
    }
    static void Real() {
        MDH_Simulation = 0;
        MDHCORE_FlagSet(MDH_FETCHER, MDHFRDEF_TASK_SIMULATED, 0);
        IOS_SimPointForce("FET_SensorAccessPanelClosed", 1);
        NU_Sleep(2);
        MDHCTPFETCHER_StepperSetUp = 1;
    }
    static u16 Fault() {
        u16 code = 0;
        u32 buttons = 0;
        MDHCORE_FaultGet(MDH_FETCHER, &code, &buttons);
        return code;
    }
    static u32 Buttons() {
        u16 code = 0;
        u32 buttons = 0;
        MDHCORE_FaultGet(MDH_FETCHER, &code, &buttons);
        return buttons;
    }
    static bool WaitEvents(size_t n, u32 ticks = 400) {
        for (u32 i = 0; i < ticks && g_events.size() < n; ++i) NU_Sleep(1);
        return g_events.size() >= n;
    }
};

// The unload table at rest: untilt sensor on, untilt drive on, tilt off.
void UnloadTableDown(u8 tilt_sensor, u8 untilt_sensor, u8 tilt_drive, u8 untilt_drive) {
    IOS_SimPointForce("UT_SensorUnloadTableTilt", tilt_sensor);
    IOS_SimPointForce("UT_SensorUnloadTableUntilt", untilt_sensor);
    IOS_PointWrite(MDHCTP_Point("UT_UnloadTableTiltDrive"), tilt_drive);
    IOS_PointWrite(MDHCTP_Point("UT_UnloadTableUntiltDrive"), untilt_drive);
    NU_Sleep(2);
}

TEST_F(FetcherTest, UnloadTableUntiltedCheckAsksEveryConditionAndFaultsTheAsker) {
    Run([&] {
        console_.Fresh();
        EXPECT_EQ(MDHCTPUNLOADTB_UntiltedCheck(MDH_FETCHER), 1);  // simulated
        NU_Sleep(2);
        EXPECT_HAS(console_.Fresh(), "Unload table untilted ( simulation )\n");
        MDH_Simulation = 0;
        MDHCORE_FlagSet(MDH_UNLOADTABLE, MDHFRDEF_TASK_SIMULATED, 0);
        struct {
            u8 requested, tilt, untilt, tilt_drive, untilt_drive;
            const char* bypass;
            u8 clear;
        } cases[] = {
            {0, 0, 1, 0, 1, nullptr, 1},
            {1, 0, 1, 0, 1, nullptr, 0},
            {0, 1, 1, 0, 1, nullptr, 0},
            {0, 1, 1, 0, 1, "UT_SensorUnloadTableTilt", 1},
            {0, 0, 0, 0, 1, nullptr, 0},
            {0, 0, 0, 0, 1, "UT_SensorUnloadTableUntilt", 1},
            {0, 0, 1, 1, 1, nullptr, 0},
            {0, 0, 1, 0, 0, nullptr, 0},
        };
        for (const auto& c : cases) {
            MDHCTPUNLOADTB_TiltRequested = c.requested;
            UnloadTableDown(c.tilt, c.untilt, c.tilt_drive, c.untilt_drive);
            if (c.bypass != nullptr) {
                ASSERT_EQ(IOS_PointBypassOn(MDHCTP_Point(c.bypass)), 0);
            }
            MDHCORE_FaultSet(MDH_FETCHER, 0, 0);
            MDHCORE_FaultSet(MDH_UNLOADTABLE, 0, 0);
            EXPECT_EQ(MDHCTPUNLOADTB_UntiltedCheck(MDH_FETCHER), c.clear) << c.requested << c.tilt << c.untilt << c.tilt_drive << c.untilt_drive;
            EXPECT_EQ(Fault(), c.clear ? 0 : 40820);
            EXPECT_EQ(Buttons(), c.clear ? 0u : 15u);
            u16 own = 1;
            MDHCORE_FaultGet(MDH_UNLOADTABLE, &own, nullptr);
            EXPECT_EQ(own, 0);
            if (c.bypass != nullptr) IOS_PointBypassOff(MDHCTP_Point(c.bypass));
        }
        MDHCTPUNLOADTB_TiltRequested = 0;
    });
}

TEST_F(FetcherTest, UnloadTableWaitEndsWithTheTableFaultOnTimeOutOrAbort) {
    Run([&] {
        MDH_Simulation = 0;
        MDHCORE_FlagSet(MDH_UNLOADTABLE, MDHFRDEF_TASK_SIMULATED, 0);
        MDHCORE_FlagSet(MDH_FETCHER, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
        UnloadTableDown(1, 0, 1, 0);
        EXPECT_EQ(MDHCTPFETCHER_UnloadTableClearWait(914399), 1);
        UNSIGNED start = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPFETCHER_UnloadTableClearWait(914400), 0);
        EXPECT_GE(NU_Retrieve_Clock() - start, 6000u);
        EXPECT_LE(NU_Retrieve_Clock() - start, 6010u);
        EXPECT_EQ(Fault(), 40820);
        EXPECT_EQ(Buttons(), 15u);
        // An operator abort ends the wait at once.
        MDHCORE_AbortCallback(19, 35724);
        start = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPFETCHER_UnloadTableClearWait(914400), 0);
        EXPECT_LE(NU_Retrieve_Clock() - start, 2u);
        MDHCORE_AbortCallback(19, 0);
        // Untilted again: the wait passes.
        UnloadTableDown(0, 1, 0, 1);
        EXPECT_EQ(MDHCTPFETCHER_UnloadTableClearWait(914400), 1);
        MDHCTPFETCHER_UnloadInterference = 1;
        EXPECT_EQ(MDHCTPFETCHER_UnloadTableClearCheck(MDH_UNLOADTABLE), 0);
        MDHCTPFETCHER_UnloadInterference = 0;
        EXPECT_EQ(MDHCTPFETCHER_UnloadTableClearCheck(MDH_UNLOADTABLE), 1);
    });
}

// The slipsheet vacuum waits watch the fetcher's aborts: an abort during the
// wait ends it at once with the abort's fault, not the vacuum's time-out.
void AbortFetcher(UNSIGNED) { MDHCORE_FlagSet(MDH_FETCHER, MDHFRDEF_TASK_ABORTED, 1); }
TEST_F(FetcherTest, SlipsheetVacuumWaitEndsOnAnAbort) {
    Run([&] {
        Real();
        MDHCORE_FlagSet(MDH_FETCHER, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
        IOS_SimGroupForce("AI_FET_SensorSlipsheetVacuum", 0);
        // No vacuum comes: 40 ticks of settling, then 100 of waiting.
        UNSIGNED start = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPFETCHER_SlipsheetVacuumOn(), 0);
        EXPECT_GE(NU_Retrieve_Clock() - start, 140u);
        EXPECT_LE(NU_Retrieve_Clock() - start, 146u);
        // The fault names the threshold, the time allowed, what was reached and the input.
        EXPECT_EQ(ERR_ParamErrorCodeGet(Fault()), 45806);
        console_.Fresh();
        ERR_ErrorPrint(Fault());
        NU_Sleep(2);
        EXPECT_HAS(console_.Fresh(), "Failed to achieve vacuum threshold (100) within 5000 ms (only reached 0). [AI_FET_SensorSlipsheetVacuum");
        // An abort 20 ticks into each wait ends it there.
        static NU_TIMER timer;
        for (u8 on : {1, 0}) {
            MDHCORE_FlagSet(MDH_FETCHER, MDHFRDEF_TASK_ABORTED, 0);
            MDHCORE_FaultSet(MDH_FETCHER, 0, 0);
            // The vacuum neither rises (on) nor falls (off).
            IOS_SimGroupForce("AI_FET_SensorSlipsheetVacuum", on ? 0 : 500);
            NU_Sleep(2);
            ASSERT_EQ(NU_Create_Timer(&timer, "ABORTFET", AbortFetcher, 0, on ? 60 : 20, 0, NU_ENABLE_TIMER), NU_SUCCESS);
            start = NU_Retrieve_Clock();
            EXPECT_EQ(on ? MDHCTPFETCHER_SlipsheetVacuumOn() : MDHCTPFETCHER_SlipsheetVacuumOff(), 0);
            EXPECT_LE(NU_Retrieve_Clock() - start, on ? 63u : 23u) << +on;
            EXPECT_EQ(Fault(), MDH_ERR_ABORTED) << +on;
            NU_Delete_Timer(&timer);
        }
        MDHCORE_FlagSet(MDH_FETCHER, MDHFRDEF_TASK_ABORTED, 0);
    });
}

// "cassette slipsheet off" fakes a slipsheet under every plate (and says so);
// with no sheet there to hold it, the slipsheet vacuum is switched and not
// watched: neither switch waits for a value that cannot come.
TEST_F(FetcherTest, SlipsheetSwitchOffFakesSlipsheetsAndTheVacuumGoesUnwatched) {
    MDHCTP_Opt.mcu = 1;  // the cassette commands are the MCU's
    Command("access dev");
    EXPECT_HAS(Command("cassette slipsheet"), "Currently NOTfaking slipsheets in cassette\n");
    Command("cassette slipsheet off");
    EXPECT_HAS(Command("cassette slipsheet"), "Currently faking slipsheets in cassette\n");
    Run([&] {
        Real();
        MDHCORE_FlagSet(MDH_FETCHER, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
        // The vacuum neither rises nor falls.
        IOS_SimGroupForce("AI_FET_SensorSlipsheetVacuum", 0);
        UNSIGNED start = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPFETCHER_SlipsheetVacuumOn(), 1);
        EXPECT_LE(NU_Retrieve_Clock() - start, 41u);  // the settling alone
        u8 drive = 0;
        IOS_PointValueGet("FET_SlipsheetVacDrive", &drive);
        EXPECT_EQ(drive, 1);
        IOS_SimGroupForce("AI_FET_SensorSlipsheetVacuum", 500);
        start = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPFETCHER_SlipsheetVacuumOff(), 1);
        EXPECT_LE(NU_Retrieve_Clock() - start, 1u);
        EXPECT_EQ(Fault(), 0);
    });
    Command("cassette slipsheet on");
    EXPECT_HAS(Command("cassette slipsheet"), "Currently NOTfaking slipsheets in cassette\n");
    EXPECT_EQ(MDHCTPFETCHER_FakeSlipsheet, 0);
}

// "Update SSR bin level" of the fetch books the slipsheet the bin took: a
// refused save stops the step with the store's fault and the level as it was.
TEST_F(FetcherTest, RefusedBinLevelStopsTheUpdate) {
    Run([&] {
        MDH_Simulation = 0;
        MDHCORE_FlagSet(MDH_FETCHER, MDHFRDEF_TASK_SIMULATED, 0);
        MDS_MediaArguments* a = nullptr;
        ASSERT_EQ(MDS_ArgumentsStructRequest(&a), 0);
        a->SubScanUm = 650000;
        MDH_Processors[MDH_FETCHER].media_arguments = a;
        const MDH_SequenceStep* t = MDHCTPFETCHER_TableFor(12812);
        ASSERT_NE(t, nullptr);
        ASSERT_STREQ(t[7].name, "Fetcher Fetch: Update SSR bin level");
        ASSERT_TRUE(MDHCTPUTIL_SSBinLevelSet(MDH_FETCHER, 100));
        for (const bool refused : {true, false}) {
            MDHCORE_FaultSet(MDH_FETCHER, 0, 0);
            if (refused) STGMEDIA_SaveFailuresInject(1);
            const u8 ok = t[7].routine();
            STGMEDIA_SaveFailuresInject(0);
            u32 buttons = 0;
            u16 code = 0;
            MDHCORE_FaultGet(MDH_FETCHER, &code, &buttons);
            if (refused) {
                EXPECT_EQ(ok, 0);
                EXPECT_EQ(ERR_ParamErrorCodeGet(code), STG_ERR_SAVE_FAILED);
                EXPECT_EQ(buttons, 13u);
                EXPECT_EQ(MDHCTP_Mh.ss_bin_level, 100u);
            } else {
                EXPECT_EQ(ok, 1);
                EXPECT_EQ(code, 0);
                EXPECT_EQ(MDHCTP_Mh.ss_bin_level, 750u) << "100 mm and the 650 mm slipsheet";
            }
        }
        MDH_Processors[MDH_FETCHER].media_arguments = nullptr;
    });
}

// A store that refuses "media on fetcher" stops the measure there with the
// store's own fault: the fetch does not go on as if the plate were booked.
// Taking it but refusing the plate taken from bay 1 stops the measure at its
// decrement, the bay's count as it was; Resume books it and goes on.
TEST_F(FetcherTest, RefusedMediaOnFetcherStopsTheMeasure) {
    Run([&] {
        MDH_Simulation = 1;
        PRD_Cached.autoloader = 1;
        PRD_Cached.mcu = 1;
        MDS_MediaArguments* a = nullptr;
        ASSERT_EQ(MDS_ArgumentsStructRequest(&a), 0);
        a->Bay = 0;
        a->LoadMethod = 1;
        for (u16 code : {12801, 12802}) {
            g_events.clear();
            ASSERT_EQ(MDHCORE_CommandSend(MDH_FETCHER, code, 0, Requester, a), 0) << code;
            ASSERT_TRUE(WaitEvents(1, 4000)) << code;
        }
        const struct {
            u8 bay;
            u32 taken;         // saves the store takes before it refuses one
            const char* step;  // where the measure stops
            const char* line;  // said of the refusal
        } rows[] = {
            {0, 0, "Fetcher Measure: Set media on fetcher", "Error in setting the media on fetcher parameter\n"},
            {1, 1, "Fetcher Measure: Decrement cassette plate count", nullptr},
        };
        for (const auto& r : rows) {
            a->Bay = r.bay;
            a->LoadMethod = r.bay != 0 ? 2 : 1;
            ASSERT_EQ(MDHCTPCASSETTE_BayStatusUpdate(1, 3), 0);
            ASSERT_EQ(MDHCTPCASSETTE_BayStatusUpdate(1, 2), 0);  // two plates in bay 1
            MDHCTPUTIL_MediaOnFetcherSet(MDH_FETCHER, 0);
            console_.Fresh();
            STGMEDIA_SaveFailuresInject(1, r.taken);
            g_events.clear();
            ASSERT_EQ(MDHCORE_CommandSend(MDH_FETCHER, 12869, 0, Requester, a), 0);
            const bool stopped = KRN_RunUntil([] { return MDHCORE_SuspendedCheck(MDH_FETCHER) != 0 || !g_events.empty(); }, 4000);
            STGMEDIA_SaveFailuresInject(0);
            ASSERT_TRUE(stopped) << r.step;
            EXPECT_NE(MDHCORE_SuspendedCheck(MDH_FETCHER), 0) << r.step;
            EXPECT_STREQ(MDHCORE_CurrentStepGet(MDH_FETCHER), r.step);
            EXPECT_EQ(ERR_ParamErrorCodeGet(Fault()), STG_ERR_SAVE_FAILED) << r.step;
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            if (r.line != nullptr) {
                EXPECT_HAS(out, r.line);
            }
            u16 stored = 0;
            PRM_KeyRead(2102, 0, 0, &stored);
            MDHCTP_BayMediaRecord bay{};
            ASSERT_EQ(MDHCTPCASSETTE_BayMediaGet(1, &bay), 0);
            EXPECT_EQ(stored, 2) << r.step;
            EXPECT_EQ(bay.media_quantity, 2) << r.step;
            if (r.bay == 0) {
                EXPECT_LACKS(out, "Fetcher Measure: Decrement cassette plate count");
                MDHCORE_FlagSet(MDH_FETCHER, MDHFRDEF_TASK_ABORTED, 1);
                MDHCORE_SuspendRelease(MDH_FETCHER);
                KRN_RunUntil([] { return MDH_Processors[MDH_FETCHER].state == MDH_STATE_IDLE; }, 20000);
                MDHCORE_FlagSet(MDH_FETCHER, MDHFRDEF_TASK_ABORTED, 0);
                continue;
            }
            ASSERT_EQ(MDHCORE_SuspendResume(MDH_FETCHER), 0);
            ASSERT_TRUE(KRN_RunUntil([] { return MDH_Processors[MDH_FETCHER].state == MDH_STATE_IDLE; }, 20000))
                << MDHCORE_CurrentStepGet(MDH_FETCHER);
            PRM_KeyRead(2102, 0, 0, &stored);
            ASSERT_EQ(MDHCTPCASSETTE_BayMediaGet(1, &bay), 0);
            EXPECT_EQ(stored, 1);
            EXPECT_EQ(bay.media_quantity, 1);
        }
    });
}

// The PF bar comes down into a tilted unload table's travel only with the
// autoloader: it asks 100 more times, 2 ticks apart, and fails with the
// unload table's own fault on the processor that runs it.
TEST_F(FetcherTest, PFBarDownWaitsForTheUnloadTableAndFailsWithItsFault) {
    Run([&] {
        MDH_Simulation = 0;
        for (u16 p : {MDH_ENGINE, MDH_UNLOADTABLE, MDH_LOADTABLE}) {
            MDHCORE_FlagSet(p, MDHFRDEF_TASK_SIMULATED, 0);
            MDHCORE_FlagSet(p, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
        }
        MDHCTP_Mh.hardware_config |= 0x2000u;
        MDHCTP_Opt.autoloader = 1;
        IOS_SimPointForce("PF_SensorBarUp", 1);
        IOS_PointWrite(MDHCTP_Point("PF_BarDownDrive"), 0);
        UnloadTableDown(1, 0, 1, 0);
        MDHCORE_FaultSet(MDH_LOADTABLE, 0, 0);
        const UNSIGNED start = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPENGINE_PFBarDown(MDH_LOADTABLE), 0);
        EXPECT_GE(NU_Retrieve_Clock() - start, 200u);
        EXPECT_LE(NU_Retrieve_Clock() - start, 204u);
        u16 code = 0;
        u32 buttons = 0;
        MDHCORE_FaultGet(MDH_LOADTABLE, &code, &buttons);
        EXPECT_EQ(code, 40820);
        EXPECT_EQ(buttons, 15u);
        u8 drive = 1;
        IOS_PointValueGet("PF_BarDownDrive", &drive);
        EXPECT_EQ(drive, 0) << "the bar stays up";
    });
}

TEST_F(FetcherTest, CommandsGateAndUnknownCodes) {
    Run([&] {
        // Not fetcher commands.
        for (u16 code : {12840, 12841, 12870}) {
            g_events.clear();
            ASSERT_EQ(MDHCORE_CommandSend(MDH_FETCHER, code, 0, Requester, nullptr), 0);
            ASSERT_TRUE(WaitEvents(1));
            EXPECT_EQ(g_events.back().code, MDH_ERR_UNKNOWN_COMMAND) << code;
        }
        // A sequence command before the init: 45801.
        g_events.clear();
        ASSERT_EQ(MDHCORE_CommandSend(MDH_FETCHER, 12803, 0, Requester, nullptr), 0);
        ASSERT_TRUE(WaitEvents(1));
        EXPECT_EQ(g_events.back().code, 45801);
        // A single mechanism on the simulated fetcher prints its own text.
        MDHCORE_FlagSet(MDH_FETCHER, MDHFRDEF_TASK_SIMULATED, 1);
        console_.Fresh();
        g_events.clear();
        ASSERT_EQ(MDHCORE_CommandSend(MDH_FETCHER, 12828, 0, Requester, nullptr), 0);
        ASSERT_TRUE(WaitEvents(1));
        NU_Sleep(2);
        EXPECT_HAS(console_.Fresh(), "Slipsheet ejector  on ( simulation )\n");
        EXPECT_EQ(g_events.back().kind, MSG_KIND_STATE);
    });
}

}  // namespace

namespace {

TEST(LoadTableRules, CupSetChoice) {
    struct {
        u8 plates, option, a, b, set;
    } cases[] = {
        {2, 1, 1, 2, 3}, {2, 0, 0, 0, 3},  // two plates: left/right
        {1, 0, 1, 2, 0},                   // no dual-plate option: centre
        {1, 1, 1, 3, 1}, {1, 1, 2, 3, 1},  // both pins at most 3: left
        {1, 1, 4, 5, 2},                   // 4 below the second: right
        {1, 1, 4, 2, 0}, {1, 1, 3, 5, 0},  // anything else: centre
    };
    for (const auto& c : cases)
        EXPECT_EQ(MDHCTPLOADTB_CupSetFor(c.plates, c.option, c.a, c.b), c.set) << +c.plates << " " << +c.a << "," << +c.b;
}

TEST(LoadTableRules, GrabPosition) {
    // Load position 100 degrees: no arc; centre 740, a 600 mm plate: 740 - 300 + 274.
    EXPECT_DOUBLE_EQ(MDHCTPLOADTB_GrabFormula(500.0, 100.0, 600.0, 0, 0, 0, 0), 714.0);
    EXPECT_DOUBLE_EQ(MDHCTPLOADTB_GrabFormula(500.0, 100.0, 600.0, 1, 0, 0, 0), 712.0);
    // An automatic load subtracts the bay's stack shift (3 mm).
    EXPECT_DOUBLE_EQ(MDHCTPLOADTB_GrabFormula(500.0, 100.0, 600.0, 0, 1, 3.0, 0), 711.0);
    // The arc: 190 degrees on a 400 mm drum.
    EXPECT_NEAR(MDHCTPLOADTB_GrabFormula(400.0, 190.0, 600.0, 0, 0, 0, 0), 714.0 + 90.0 * 400.0 * M_PI / 360.0, 1e-9);
    // Large plates on a kind-1 load: 148 + 740 - S/2 below 1 adds 50 mm.
    EXPECT_DOUBLE_EQ(MDHCTPLOADTB_GrabFormula(500.0, 100.0, 1800.0, 0, 0, 0, 1), 740.0 - 900.0 + 274.0 + 50.0);
    EXPECT_DOUBLE_EQ(MDHCTPLOADTB_GrabFormula(500.0, 100.0, 1774.0, 0, 0, 0, 1), 740.0 - 887.0 + 274.0);
}

// The grab position says when it moves a large plate's grab by 50 mm.
TEST_F(FetcherTest, GrabPositionNamesTheLargePlateAdjustment) {
    Run([&] {
        static MDS_MediaArguments a{};
        a.LoadMethod = 1;
        MDH_Processors[MDH_LOADTABLE].media_arguments = &a;
        for (const u32 subscan : {1800000u, 1774000u}) {
            a.SubScanUm = subscan;
            console_.Fresh();
            double pos = 0;
            ASSERT_EQ(MDHCTPLOADTB_GrabPositionGet(&pos), 1);
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            EXPECT_EQ(Has(out, "Adjusting the position by 50 mm for large plates\n"), subscan == 1800000u) << out;
            EXPECT_HAS(out, "Grab position = ");
        }
        MDH_Processors[MDH_LOADTABLE].media_arguments = nullptr;
    });
}

TEST_F(FetcherTest, LoadTableGateInitAndHandoff) {
    Run([&] {
        MDH_Simulation = 1;
        g_events.clear();
        ASSERT_EQ(MDHCORE_CommandSend(MDH_LOADTABLE, 7547, 0, Requester, nullptr), 0);
        ASSERT_TRUE(WaitEvents(1));
        EXPECT_EQ(g_events.back().code, 40508);
        console_.Fresh();
        g_events.clear();
        ASSERT_EQ(MDHCORE_CommandSend(MDH_LOADTABLE, 7502, 0, Requester, nullptr), 0);
        ASSERT_TRUE(WaitEvents(1, 2000));
        NU_Sleep(5);
        const std::string out = console_.Fresh();
        EXPECT_HAS(out, "Loadtable Init: Stepper hardware Reset");
        EXPECT_HAS(out, "Loadtable Init: Plate stop down");
        EXPECT_EQ(g_events.back().kind, MSG_KIND_STATE);
        EXPECT_TRUE(MDHCORE_FlagCheck(MDH_LOADTABLE, MDHFRDEF_TASK_INITIALIZED));
        g_events.clear();
        MDS_MediaArguments* a = nullptr;
        ASSERT_EQ(MDS_ArgumentsStructRequest(&a), 0);
        ASSERT_EQ(MDHCORE_CommandSend(MDH_LOADTABLE, 7503, 0, Requester, a), 0);
        ASSERT_TRUE(WaitEvents(1, 2000));
        EXPECT_EQ(g_events.back().kind, MSG_KIND_STATE);
        EXPECT_EQ(MDHCTP_Mh.media_on_load_table, 1);
        // Init again refuses with a plate on the table.
        g_events.clear();
        ASSERT_EQ(MDHCORE_CommandSend(MDH_LOADTABLE, 7502, 0, Requester, nullptr), 0);
        for (u32 i = 0; i < 400 && MDH_Processors[MDH_LOADTABLE].state != MDH_STATE_SUSPENDED && g_events.empty(); ++i) NU_Sleep(1);
        u16 code = 0;
        u32 buttons = 0;
        MDHCORE_FaultGet(MDH_LOADTABLE, &code, &buttons);
        EXPECT_EQ(code, 40511);
        EXPECT_EQ(buttons, 16u);
    });
}

}  // namespace

namespace {

TEST_F(FetcherTest, EveryTableIsWellFormedAndTheSimulatedFeedRuns) {
    Run([&] {
        for (u16 code : {12801, 12802, 12803, 12804, 12805, 12806, 12807, 12808, 12809, 12810, 12811, 12812, 12813, 12868, 12869}) {
            u16 row = 0;
            ASSERT_NE(MDHCTPFETCHER_TableFor(code), nullptr) << code;
            EXPECT_EQ(MDHCORE_SequenceValidate(MDHCTPFETCHER_TableFor(code), &row), 0) << code << " row " << row;
        }
        u16 row = 0;
        EXPECT_EQ(MDHCORE_SequenceValidate(MDHCTPFETCHER_ReleaseTable(), &row), 0);
        EXPECT_EQ(MDHCORE_SequenceValidate(MDHCTPFETCHER_MediaRemovedTable(), &row), 0);
        EXPECT_EQ(MDHCORE_TablesValidate(), 0);

        MDH_Simulation = 1;
        MDS_MediaArguments* a = nullptr;
        ASSERT_EQ(MDS_ArgumentsStructRequest(&a), 0);
        a->Bay = 0;  // no bay: nothing to count off
        auto run = [&](u16 code) {
            g_events.clear();
            EXPECT_EQ(MDHCORE_CommandSend(MDH_FETCHER, code, 0, Requester, a), 0) << code;
            EXPECT_TRUE(WaitEvents(1, 4000)) << code;
            return g_events.empty() ? Event{} : g_events.back();
        };
        console_.Fresh();
        EXPECT_EQ(run(12801).kind, MSG_KIND_STATE);
        EXPECT_EQ(MDHCTPFETCHER_InitPart1Done, 1);
        EXPECT_EQ(run(12802).kind, MSG_KIND_STATE);
        EXPECT_TRUE(MDHCORE_FlagCheck(MDH_FETCHER, MDHFRDEF_TASK_INITIALIZED));
        NU_Sleep(5);
        std::string out = console_.Fresh();
        EXPECT_HAS(out, "Fetcher Init: Stepper direction set");
        EXPECT_HAS(out, "Fetcher Init: Calibrate plate width measure window");
        MDHCTPFETCHER_FetcherTriggerSet(6);
        for (u16 code : {12803, 12805, 12806, 12807, 12808, 12811, 12812}) EXPECT_EQ(run(code).kind, MSG_KIND_STATE) << code;
        EXPECT_EQ(MDHCTPFETCHER_Trigger, 0u);
        NU_Sleep(5);
        out = console_.Fresh();
        EXPECT_HAS(out, "Fetcher Prepare: Prepare for fetch");
        EXPECT_HAS(out, "Fetcher Fetch: Move to handoff position");
        EXPECT_HAS(out, "Fetcher Fetch: Set media NOT on fetcher");
    });
}

}  // namespace

namespace {

TEST(PlateWidthRules, WindowCheck) {
    EXPECT_EQ(MDHCTPFETCHER_WindowCheck(330, 372, 350), 0);
    EXPECT_EQ(MDHCTPFETCHER_WindowCheck(330, 369, 350), 2);
    EXPECT_EQ(MDHCTPFETCHER_WindowCheck(372, 330, 350), 1);
    EXPECT_EQ(MDHCTPFETCHER_WindowCheck(360, 410, 350), 3);
    EXPECT_EQ(MDHCTPFETCHER_WindowCheck(350, 400, 350), 3);  // strictly inside
}

TEST_F(FetcherTest, WithoutWidthHardwareNothingIsMeasuredAndNoOldResultIsRead) {
    Run([&] {
        Real();
        MDHCTP_Mh.hardware_config = 0x10000;  // background measuring, but no width sensor (0x4 clear)
        IOS_SimPointForce("FET_SensorPlate", 1);
        NU_Sleep(2);
        MDHCTPFETCHER_DropOffset = 7.0;
        MDHCTPFETCHER_MeasuredPosition = 400.0;  // an older result
        EXPECT_EQ(MDHCTPFETCHER_MeasureStart(), 1);
        EXPECT_EQ(MDHCTPFETCHER_PlateWidthMeasureStart(), 1);
        EXPECT_EQ(MDHCTPFETCHER_DropOffset, 0.0);
        EXPECT_EQ(MDHCTPFETCHER_MeasureStarted, 0);
        MDHCTP_Mh.hardware_config = 0x10004;  // with the sensor bypassed instead
        IOS_PointBypassOn(MDHCTP_Point("FET_SensorPlateWidth"));
        EXPECT_EQ(MDHCTPFETCHER_PlateWidthMeasureStart(), 1);
        EXPECT_EQ(MDHCTPFETCHER_PlateWidthMeasureWait(), 1);
        EXPECT_EQ(MDHCTPFETCHER_DropOffset, 0.0) << "the wait must not read a measurement that never started";
    });
}

}  // namespace

namespace {

size_t Rows(const MDH_SequenceStep* t) {
    size_t n = 0;
    while (t[n].routine != nullptr) ++n;
    return n + 1;
}

TEST(LoadTableRules, PinPairsChooseDriveAndSensor) {
    struct {
        u8 option, a, b;
        u16 status;
        u8 drive, sensor;
    } cases[] = {
        {0, 2, 3, 0, 1, 1}, {0, 1, 3, 0, 0, 1}, {0, 1, 4, 0, 0, 2}, {1, 2, 3, 0, 1, 0}, {1, 1, 3, 0, 0, 0},
        {1, 3, 4, 0, 2, 0}, {1, 4, 5, 0, 2, 1}, {1, 4, 6, 0, 2, 2}, {0, 2, 4, 40679, 9, 9}, {1, 2, 4, 40679, 9, 9},
        {0, 4, 5, 40679, 9, 9},
    };
    for (const auto& c : cases) {
        u8 drive = 9, sensor = 9;
        EXPECT_EQ(MDHCTPLOADTB_PinDriveSensor(c.option, c.a, c.b, &drive, &sensor), c.status) << +c.a << "," << +c.b;
        EXPECT_EQ(drive, c.drive);
        EXPECT_EQ(sensor, c.sensor);
    }
}

TEST_F(FetcherTest, LoadTableTablesAndBoundedEngineWaits) {
    Run([&] {
        const struct {
            u16 code;
            size_t rows;
        } tables[] = {{7504, 3}, {7505, 7}, {7506, 7}, {7507, 20}, {7508, 13}, {7509, 29}, {7510, 13}, {7511, 34}, {7512, 10}};
        for (const auto& t : tables) {
            u16 row = 0;
            ASSERT_NE(MDHCTPLOADTB_TableFor(t.code), nullptr);
            EXPECT_EQ(Rows(MDHCTPLOADTB_TableFor(t.code)), t.rows) << t.code;
            EXPECT_EQ(MDHCORE_SequenceValidate(MDHCTPLOADTB_TableFor(t.code), &row), 0) << t.code << " row " << row;
        }
        EXPECT_EQ(Rows(MDHCTPLOADTB_ReleaseTable()), 37u);
        EXPECT_EQ(Rows(MDHCTPLOADTB_MediaRemovedTable()), 4u);
        EXPECT_EQ(Rows(MDHCTPLOADTB_InitTable()), 15u);
        EXPECT_EQ(MDHCORE_TablesValidate(), 0);
        MDH_Simulation = 0;
        MDHCORE_FlagSet(MDH_LOADTABLE, MDHFRDEF_TASK_SIMULATED, 0);
        // The simulated machine's open hood would abort the waits.
        MDHCORE_FlagSet(MDH_LOADTABLE, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
        // The engine asks for another attempt: re-registration.
        MDHCTPLOADTB_RegConfirm = 3;
        MDHCTPLOADTB_RegState = 2;
        EXPECT_EQ(MDHCTPLOADTB_RegConfirmWait(), 0);
        EXPECT_EQ(MDHCTPLOADTB_RegState, 1u);
        MDHCTPLOADTB_RegConfirm = 2;
        EXPECT_EQ(MDHCTPLOADTB_RegConfirmWait(), 1);
        // No answer: 40514 after 6000 ticks.
        MDHCTPLOADTB_RegConfirm = 1;
        UNSIGNED start = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPLOADTB_RegConfirmWait(), 0);
        EXPECT_GE(NU_Retrieve_Clock() - start, 6000u);
        u16 code = 0;
        u32 buttons = 0;
        MDHCORE_FaultGet(MDH_LOADTABLE, &code, &buttons);
        EXPECT_EQ(code, 40514);
        EXPECT_EQ(buttons, 9u);
        // Engine verdicts, and silence taken as a failed load.
        MDHCTPENGINE_AutoLoadStatusSet(1);
        EXPECT_EQ(MDHCTPLOADTB_RecoveryRequired(), 0);
        MDHCTPENGINE_AutoLoadStatusSet(2);
        EXPECT_EQ(MDHCTPLOADTB_RecoveryRequired(), 1);
        MDHCTPENGINE_AutoLoadStatusSet(0);
        start = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPLOADTB_RecoveryRequired(), 1);
        EXPECT_GE(NU_Retrieve_Clock() - start, 6000u);
        // An abort ends both waits at once.
        MDHCORE_FlagSet(MDH_LOADTABLE, MDHFRDEF_TASK_ABORTED, 1);
        start = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPLOADTB_RegConfirmWait(), 0);
        EXPECT_EQ(MDHCTPLOADTB_RecoveryRequired(), 0);
        EXPECT_LT(NU_Retrieve_Clock() - start, 10u);
        MDHCORE_FaultGet(MDH_LOADTABLE, &code, &buttons);
        EXPECT_EQ(code, MDH_ERR_ABORTED);
    });
}

}  // namespace

namespace {

TEST(LoadTableRules, MediaOnTable) {
    struct {
        u8 plates, option, a, b, on, byp;
        u16 status;
    } cases[] = {
        {1, 0, 0, 0, 0x2, 0, 0},     {1, 0, 0, 0, 0x5, 0, 40628},  // centre sensor only, without the option
        {2, 1, 1, 3, 0x4, 0, 0},     {2, 1, 1, 3, 0x0, 0, 40628},  // two plates: home or else away
        {1, 1, 1, 3, 0x1, 0, 0},     {1, 1, 1, 3, 0x5, 0, 40515},  // pins at most 3: home on, away off
        {1, 1, 1, 3, 0x5, 0x4, 0},   {1, 1, 1, 3, 0x0, 0x1, 0},    // bypassed counts as on / as off
        {1, 1, 4, 5, 0x4, 0, 0},     {1, 1, 4, 5, 0x5, 0, 40515},  {1, 1, 4, 5, 0x1, 0, 40628},
        {1, 1, 4, 2, 0x2, 0, 0},     {1, 1, 4, 2, 0x1, 0, 40628},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MDHCTPLOADTB_MediaOnTableExpect(c.plates, c.option, c.a, c.b, c.on, c.byp), c.status)
            << +c.plates << " " << +c.option << " " << +c.a << "," << +c.b << " on " << +c.on << " byp " << +c.byp;
}

}  // namespace

namespace {

// A sensor tripping exactly LTDistSensorToLEC + 12 mm in gives a shift that
// must still read as measured.
TEST(LoadTableRules, StackShiftNeverZero) {
    struct {
        double s, dist, shift;
    } cases[] = {{112.0, 100.0, 0.001}, {112.0004, 100.0, 0.001}, {115.0, 100.0, 3.0}, {110.5, 100.0, -1.5}};
    for (const auto& c : cases) EXPECT_NEAR(MDHCTPLOADTB_StackShiftFor(c.s, c.dist), c.shift, 1e-6) << c.s;
}

TEST_F(FetcherTest, RegistrationMeasureAndCalibrateInSimulationAndCycleTest) {
    Run([&] {
        MDH_Simulation = 1;
        console_.Fresh();
        EXPECT_EQ(MDHCTPLOADTB_RegisterOnDrum(), 1);
        EXPECT_EQ(MDHCTPLOADTB_ReRegistrationPrepare(), 1);
        EXPECT_EQ(MDHCTPLOADTB_PlateMeasure(), 1);
        EXPECT_EQ(MDHCTPLOADTB_SensorsCalibrate(), 1);
        NU_Sleep(2);
        std::string out = console_.Fresh();
        EXPECT_HAS(out, "Plate Length Sensor Calibration Complete\n");
        EXPECT_HAS(out, "Load table search for the plate length sensor (Measure plate)");
        // A cycle test touches nothing and says so.
        MDH_Simulation = 0;
        MDHCORE_FlagSet(MDH_LOADTABLE, MDHFRDEF_TASK_SIMULATED, 0);
        MDH_CycleTest = 1;
        EXPECT_EQ(MDHCTPLOADTB_RegistrationSearch(0), 1);
        EXPECT_EQ(MDHCTPLOADTB_PlateMeasure(), 1);
        MDH_CycleTest = 0;
        NU_Sleep(2);
        out = console_.Fresh();
        EXPECT_HAS(out, "Cycle testing.... no registration needed\n");
        EXPECT_HAS(out, "Cycle testing.... no measure needed\n");
    });
}

// Without media arguments the real path refuses rather than moving blind.
TEST_F(FetcherTest, RealRegistrationWithoutArgumentsFails) {
    Run([&] {
        MDH_Simulation = 0;
        MDHCORE_FlagSet(MDH_LOADTABLE, MDHFRDEF_TASK_SIMULATED, 0);
        MDH_Processors[MDH_LOADTABLE].media_arguments = nullptr;
        EXPECT_EQ(MDHCTPLOADTB_RegisterOnDrum(), 0);
        EXPECT_EQ(MDHCTPLOADTB_PlateMeasure(), 0);
        u16 code = 0;
        u32 buttons = 0;
        MDHCORE_FaultGet(MDH_LOADTABLE, &code, &buttons);
        EXPECT_EQ(code, MDH_ERR_BAD_ARGUMENT);
    });
}

}  // namespace

namespace {

TEST(LoadTableRules, ReacquirePosition) {
    EXPECT_NEAR(MDHCTPLOADTB_ReacquireFormula(1000.0, 0, 1), 388.0, 1e-9);
    EXPECT_NEAR(MDHCTPLOADTB_ReacquireFormula(1000.0, 1, 1), 447.0, 1e-9);
    // Large plates on a kind-1 load move 50 mm further out; other loads do not.
    EXPECT_NEAR(MDHCTPLOADTB_ReacquireFormula(1800.0, 0, 1), 38.0, 1e-9);
    EXPECT_NEAR(MDHCTPLOADTB_ReacquireFormula(1800.0, 0, 0), -12.0, 1e-9);
}

class MdhLoadTableReal : public FetcherTest {
  protected:
    static void RealTable() {
        MDH_Simulation = 0;
        MDHCORE_FlagSet(MDH_LOADTABLE, MDHFRDEF_TASK_SIMULATED, 0);
        MDHCORE_FlagSet(MDH_LOADTABLE, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
    }
    static u16 TableFault(u32* buttons = nullptr) {
        u16 code = 0;
        u32 b = 0;
        MDHCORE_FaultGet(MDH_LOADTABLE, &code, &b);
        if (buttons != nullptr) *buttons = b;
        return ERR_ParamErrorCodeGet(code);
    }
};

// The wait ends on a press, on the countdown (40690) or at once when no
// button can be pressed (40660).
TEST_F(MdhLoadTableReal, StartButtonWait) {
    Run([&] {
        RealTable();
        MDS_MediaArguments* a = nullptr;
        ASSERT_EQ(MDS_ArgumentsStructRequest(&a), 0);
        a->MediaStacks = 1;
        MDH_Processors[MDH_LOADTABLE].media_arguments = a;
        MDHCTP_Opt.dual_plate = 0;
        MDHCTP_Mh.load_button_timeout = 5000;  // 5 s: 100 ticks
        MDH_Processors[MDH_LOADTABLE].callback = Requester;
        IOS_SimPointForce("UI_StartButton1", 0);
        IOS_SimPointForce("UI_StartButton2", 0);
        NU_Sleep(2);
        UNSIGNED start = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPLOADTB_StartButtonWait(1), 0);
        EXPECT_GE(NU_Retrieve_Clock() - start, 100u);
        EXPECT_LE(NU_Retrieve_Clock() - start, 110u);
        u32 buttons = 0;
        EXPECT_EQ(TableFault(&buttons), 40690);
        EXPECT_EQ(buttons, 9u);
        IOS_SimPointForce("UI_StartButton2", 1);
        NU_Sleep(2);
        start = NU_Retrieve_Clock();
        g_events.clear();
        EXPECT_EQ(MDHCTPLOADTB_StartButtonWait(1), 1);
        EXPECT_LE(NU_Retrieve_Clock() - start, 4u);
        // Without the dual-plate option the plain load prompt, then its end.
        ASSERT_TRUE(WaitEvents(2));
        EXPECT_EQ(g_events[0].code, 5303);
        EXPECT_EQ(g_events[1].code, 5305);
        ASSERT_EQ(IOS_PointBypassOn(MDHCTP_Point("UI_StartButton1")), 0);
        ASSERT_EQ(IOS_PointBypassOn(MDHCTP_Point("UI_StartButton2")), 0);
        EXPECT_EQ(MDHCTPLOADTB_StartButtonWait(1), 0);
        EXPECT_EQ(TableFault(&buttons), 40660);
        EXPECT_EQ(buttons, 13u);
    });
}

// A plate that already covers its length sensor at the start cannot be measured.
TEST_F(MdhLoadTableReal, MeasureRefusesASensorAlreadyOn) {
    Run([&] {
        RealTable();
        MDS_MediaArguments* a = nullptr;
        ASSERT_EQ(MDS_ArgumentsStructRequest(&a), 0);
        a->MediaStacks = 1;
        a->Bay = 2;
        MDH_Processors[MDH_LOADTABLE].media_arguments = a;
        MDHCTP_Opt.dual_plate = 0;
        IOS_SimPointForce("PS_LoadTable2", 1);
        NU_Sleep(2);
        console_.Fresh();
        EXPECT_EQ(MDHCTPLOADTB_PlateMeasure(), 0);
        NU_Sleep(2);
        EXPECT_HAS(console_.Fresh(), "Load Table: Plate is already tripping the sensor at the measure start position");
        u32 buttons = 0;
        EXPECT_EQ(TableFault(&buttons), 40516);
        EXPECT_EQ(buttons, 8u);
    });
}

}  // namespace

namespace {

// After an abort the next step clears the flag; with a plate still on the
// table it refuses to act (40519) so that the cleanup runs first.
TEST_F(MdhLoadTableReal, PreviousFaultForcesCleanupOnlyWithAPlate) {
    Run([&] {
        RealTable();
        MDHCTPLOADTB_AbortHappened = 1;
        MDHCTP_Mh.media_on_load_table = 0;
        console_.Fresh();
        EXPECT_EQ(MDHCTPLOADTB_Announce("Load table home"), 1);
        EXPECT_EQ(MDHCTPLOADTB_AbortHappened, 0);
        MDHCTPLOADTB_AbortHappened = 1;
        MDHCTP_Mh.media_on_load_table = 1;
        EXPECT_EQ(MDHCTPLOADTB_Announce("Load table home"), 0);
        NU_Sleep(2);
        const std::string out = console_.Fresh();
        EXPECT_HAS(out, "Previous fault detected - clearing fault status\n");
        EXPECT_HAS(out, "Media on load table - forcing cleanup\n");
        u32 buttons = 0;
        EXPECT_EQ(TableFault(&buttons), 40519);
        EXPECT_EQ(buttons, 8u);
        // The flag is gone: the next step acts.
        EXPECT_EQ(MDHCTPLOADTB_Announce("Load table home"), 1);
        MDHCTP_Mh.media_on_load_table = 0;
    });
}

}  // namespace

namespace {

// A park search does not move when its sensor already reads on, and never
// with the access panel open.
TEST_F(FetcherTest, ParkSearchStopsOnItsSensor) {
    Run([&] {
        Real();
        IOS_SimPointForce("FET_SensorSafeHome", 1);
        NU_Sleep(2);
        const UNSIGNED start = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPFETCHER_HomeParkSearch(-25.0), 1);
        EXPECT_LE(NU_Retrieve_Clock() - start, 2u);
        IOS_SimPointForce("FET_SensorSafeAway", 1);
        NU_Sleep(2);
        EXPECT_EQ(MDHCTPFETCHER_AwayParkSearch(100.0), 1);
        // Without the access panel closed nothing moves (45812).
        IOS_SimPointForce("FET_SensorAccessPanelClosed", 0);
        NU_Sleep(2);
        EXPECT_EQ(MDHCTPFETCHER_HomeParkSearch(-25.0), 0);
        EXPECT_EQ(Fault(), 45812);
    });
}

}  // namespace

namespace {

TEST_F(MdhLoadTableReal, PullOutAndRemovalChecks) {
    Run([&] {
        RealTable();
        struct {
            u8 s1, s2, out;
            const char* text;
        } cases[] = {{1, 0, 0, "FULLY IN"}, {1, 1, 1, "MOSTLY IN"}, {0, 1, 1, "MOSTLY OUT"}, {0, 0, 1, "FULLY OUT"}};
        for (const auto& c : cases) {
            IOS_SimPointForce("LT_Sensor1TableClosed", c.s1);
            IOS_SimPointForce("LT_Sensor2TableClosed", c.s2);
            NU_Sleep(2);
            console_.Fresh();
            EXPECT_EQ(MDHCTPLOADTB_TableOutVerify(), c.out) << c.text;
            NU_Sleep(2);
            EXPECT_HAS(console_.Fresh(), std::string("Pull-out load table position: ") + c.text + "\n");
        }
        u32 buttons = 0;
        IOS_SimPointForce("LT_Sensor1TableClosed", 1);
        IOS_SimPointForce("LT_Sensor2TableClosed", 0);
        NU_Sleep(2);
        EXPECT_EQ(MDHCTPLOADTB_TableOutVerify(), 0);
        EXPECT_EQ(TableFault(&buttons), 40509);
        EXPECT_EQ(buttons, 15u);
        // A table whose position cannot be read is not trusted to carry the plate out.
        MDHCTPLOADTB_DoorWait = 0;
        EXPECT_EQ(MDHCTPLOADTB_RemovePossibleCheck(), 0);
        EXPECT_EQ(TableFault(&buttons), 40512);
        EXPECT_EQ(buttons, 16u);
        EXPECT_EQ(MDHCTPLOADTB_DoorWait, 1);
    });
}

}  // namespace

namespace {

// The simulated feed leaves each device's performance stamps in the media
// handler's event log, in the order its steps ran, the load table's too.
TEST_F(FetcherTest, SimulatedFeedLeavesEachDevicesPerformanceStamps) {
    Run([&] {
        MDH_Simulation = 1;
        MDS_MediaArguments* a = nullptr;
        ASSERT_EQ(MDS_ArgumentsStructRequest(&a), 0);
        a->Bay = 0;
        auto run = [&](u16 processor, u16 code) {
            g_events.clear();
            EXPECT_EQ(MDHCORE_CommandSend(processor, code, 0, Requester, a), 0) << code;
            EXPECT_TRUE(WaitEvents(1, 4000)) << code;
            EXPECT_EQ(g_events.empty() ? 0 : g_events.back().kind, MSG_KIND_STATE) << code;
        };
        run(MDH_LOADTABLE, 7502);
        run(MDH_FETCHER, 12801);
        run(MDH_FETCHER, 12802);
        ASSERT_EQ(UTL_LogStart(0, MDHCTP_LogLabel), 0);
        MDHCORE_FlagSet(MDH_PICKER, MDHFRDEF_TASK_INITIALIZED, 1);
        run(MDH_PICKER, 7408);  // picker cups off: the slider's stamps
        MDHCTPFETCHER_FetcherTriggerSet(6);
        for (u16 code : {12803, 12805, 12806, 12807, 12808}) run(MDH_FETCHER, code);
        for (u16 code : {7503, 7504, 7505}) run(MDH_LOADTABLE, code);
        run(MDH_FETCHER, 12812);
        std::string seen;
        u32 cursor = 0;
        do {
            const UTL_LogEventDef* e = nullptr;
            UTL_LogEntryNext(MDHCTP_LogLabel, &cursor, &e, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (cursor == 0 || e == nullptr) continue;
            // The A0..F1 stamps are named by their device's group.
            const std::string group = e->family != nullptr ? e->family->name : "";
            const bool grouped = group == "Pck" || group == "Fet" || group == "Bay" || group == "LT";
            seen += (grouped ? group + " " : std::string()) + e->name + ", ";
        } while (cursor != 0);
        // Each device under its own prefix; the disposal's drop-off and
        // measure moves each log C0.
        EXPECT_EQ(seen,
                  "START, Pck A0, Pck A1, Fet F0, Fet B1, Fet C0, Fet C0, Fet D1, Fet E0, Fet C1, Fet D0, Fet E1, "
                  "LT B0, LT B1, LT C0, LT C1, Fet F1, Fet A0, Fet A1, ");
    });
}

}  // namespace
