// Machine supervision of the product layer: the abort table, fault reporting
// after the debounce, the timer slots, the door locks per mask and idle state,
// the tach simulator and the status-light requests.
#include <regex>
#include <string>
#include <vector>

#include "Board/LCA/LCA.h"
#include "Board/TARNX/TARNX.h"
#include "Core/SST/SST.h"
#include "Ctp/CTP.h"
#include "Machine/DRS/DRS.h"
#include "PRDBOOT.h"
#include "support/CODEFORMS.h"

namespace {

struct Call {
    const char* who;
    u32 type;
    u16 code;
};
std::vector<Call> g_calls;

template <int N>
void Recorder(u32 type, u16 code) {
    static const char* const names[] = {"A", "B", "C"};
    g_calls.push_back({names[N], type, code});
}

class PrdSafetyTest : public PrdTest {
  protected:
    void SetUp() override {
        g_calls.clear();
        g_prd_before_start = [] { CTP_EngineInitialize(); };
        Boot();
    }
    void TearDown() override { g_prd_before_start = nullptr; }
};

// ---------------------------------------------------------------------------
// Abort table

TEST_F(PrdSafetyTest, RaiseCallsEveryEntryOfTheTypeInRegistrationOrder) {
    Run([] {
        ASSERT_EQ(PRD_AbortRegister("A", 0, Recorder<0>), 0);
        ASSERT_EQ(PRD_AbortRegister("B", 4, Recorder<1>), 0);
        ASSERT_EQ(PRD_AbortRegister("C", 0, Recorder<2>), 0);
        EXPECT_EQ(PRD_AbortRegister("null", 0, nullptr), PRD_ERR_INVALID_CALLBACK);
        EXPECT_EQ(PRDCTP_AbortCountGet(), 3);
        PRD_AbortRaise(0, 35724);
        PRD_AbortRaise(4, 0);
        PRD_AbortRaise(7, 1);  // no registrant: nothing happens
    });
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_STREQ(g_calls[0].who, "A");
    EXPECT_STREQ(g_calls[1].who, "C");
    EXPECT_EQ(g_calls[1].code, 35724);
    EXPECT_STREQ(g_calls[2].who, "B");
    EXPECT_EQ(g_calls[2].type, 4u);
    EXPECT_EQ(g_calls[2].code, 0);
}

TEST_F(PrdSafetyTest, UserAbortStandsUntilClearedAndIsAnsweredAtOnce) {
    Run([] {
        ASSERT_EQ(PRD_AbortRegister("A", PRD_ABORT_USER, Recorder<0>), 0);
        // A safety debounce runs: the user abort is still answered at once.
        PRD_TimerSlotStart(2, 6);
        PRD_UserAbort();
        const UNSIGNED before = NU_Retrieve_Clock();
        u16 code = 0;
        PRD_AbortCodeGet(&code);
        EXPECT_EQ(code, PRD_ERR_USER_ABORT);
        EXPECT_EQ(NU_Retrieve_Clock(), before);
        PRD_UserAbortClear();
        // Without the user abort the answer waits for the safety window.
        PRD_AbortCodeGet(&code);
        EXPECT_EQ(code, 0);
        EXPECT_GE(NU_Retrieve_Clock() - before, 5u);
    });
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].code, PRD_ERR_USER_ABORT);
    EXPECT_EQ(g_calls[1].code, 0);
}

TEST(PrdAbortDeathTest, TheTwentySixthRegistrationIsFatal) {
    EXPECT_EXIT(
        {
            KRN_Boot(0, nullptr,
                     [](void* memory) {
                         NUC_Initialize(memory);
                         ERR_Initialize();
                     },
                     KRN_CLOCK_VIRTUAL);
            KRN_RunAsTask([] {
                for (int i = 0; i < PRD_ABORT_TABLE_SIZE; ++i)
                    if (PRD_AbortRegister("x", 0, Recorder<0>) != 0) std::_Exit(10);
                std::fprintf(stderr, "25 registered\n");
                PRD_AbortRegister("x", 0, Recorder<0>);
            });
            std::_Exit(11);
        },
        ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS), "25 registered(.|\n)*Abort table is full");
}

// ---------------------------------------------------------------------------
// Fault reporting: one record driven through a sequence of states.

struct ReportStep {
    u16 code;          // record code before the pass (0: keep)
    u8 cleared;        // the group became fault-free
    u8 powered_only;
    u8 powered;        // machine state of the pass
    const char* seen;  // what the pass prints (nullptr: nothing)
};

TEST_F(PrdSafetyTest, FaultRecordsReportOnceHonourPowerAndSayWhenCleared) {
    const std::vector<std::vector<ReportStep>> cases = {
        // A fault, reported once, then cleared.
        {{35724, 0, 0, 0, "Unsolicited Message 35724 "},
         {0, 0, 0, 0, nullptr},
         {0, 1, 0, 0, "Drum: All faults cleared"}},
        // A fault that came and went before its pass is never reported.
        {{35724, 1, 0, 0, nullptr}, {0, 0, 0, 0, nullptr}},
        // A powered-only fault waits until the machine is powered.
        {{35750, 0, 1, 0, nullptr},
         {0, 0, 1, 1, "Unsolicited Message 35750 "},
         {0, 1, 1, 1, "Drum: All faults cleared"}},
        // The same code right after it cleared is not reported again.
        {{35724, 0, 0, 0, "Unsolicited Message 35724 "},
         {0, 1, 0, 0, "All faults cleared"},
         {35724, 0, 0, 0, nullptr}},
    };
    for (const auto& steps : cases) {
        Run([&] {
            PRD_FaultRecord record{0, 0, 0, 0, 0, "Drum"};
            for (const ReportStep& step : steps) {
                if (step.code != 0) record.code = step.code;
                record.cleared = step.cleared;
                record.powered_only = step.powered_only;
                console_.Fresh();
                PRD_FaultRecordReport(&record, step.powered);
                NU_Sleep(2);
                const std::string out = console_.Fresh();
                if (step.seen != nullptr) {
                    EXPECT_HAS(out, step.seen);
                } else {
                    EXPECT_LACKS(out, "Unsolicited");
                }
            }
        });
    }
}

// ---------------------------------------------------------------------------
// Timer slots

TEST_F(PrdSafetyTest, TimerSlotsSettleOnExpiryAndStopClearsTheMark) {
    Run([] {
        EXPECT_EQ(PRD_TimerSlotSettled(0), 0);  // the power window starts unsettled
        for (u8 slot = 1; slot < PRD_TIMER_SLOTS; ++slot) EXPECT_EQ(PRD_TimerSlotSettled(slot), 1) << int(slot);
        EXPECT_EQ(PRD_TimerSlotSettled(9), 0);
        PRD_TimerSlotStart(5, 2);
        EXPECT_EQ(PRD_TimerSlotSettled(5), 0);
        NU_Sleep(3);
        EXPECT_EQ(PRD_TimerSlotSettled(5), 1);
        PRD_TimerSlotStop(1);
        NU_Sleep(5);
        EXPECT_EQ(PRD_TimerSlotSettled(1), 0);
    });
}

// ---------------------------------------------------------------------------
// Doors

u8 g_spinning = 0, g_carriage = 0, g_media = 0, g_job = 0;
u8 Spinning(void) { return g_spinning; }
u8 Carriage(void) { return g_carriage; }
u8 Media(void) { return g_media; }
u8 Job(void) { return g_job; }

TEST_F(PrdSafetyTest, DoorsUnlockOnlyWhenIdleAndOnlyForEveryDoor) {
    struct Row {
        u8 spinning, carriage, media, job;
        u32 mask;
        u16 unlock;
    };
    const Row rows[] = {
        {0, 0, 0, 0, 3, 0},
        {1, 0, 0, 0, 3, PRD_ERR_DOORS_SPINNING},
        {1, 1, 0, 0, 3, PRD_ERR_DOORS_SPINNING},
        {0, 1, 0, 0, 3, PRD_ERR_DOORS_NOT_IDLE},
        {0, 0, 1, 0, 3, PRD_ERR_DOORS_NOT_IDLE},
        {0, 0, 0, 1, 3, PRD_ERR_DOORS_NOT_IDLE},
        {0, 0, 0, 0, 1, 0},
        {0, 0, 0, 0, 2, 0},
        {0, 0, 0, 0, 0, 0},
    };
    Run([&] {
        const PRD_IdleQueries queries{Spinning, Carriage, Media, Job};
        PRDCTP_IdleQueriesSet(&queries);
        for (const Row& row : rows) {
            g_spinning = row.spinning;
            g_carriage = row.carriage;
            g_media = row.media;
            g_job = row.job;
            EXPECT_EQ(PRD_DoorsUnlock(row.mask), row.unlock) << row.mask << " " << int(row.spinning);
        }
        // Only every door together is locked; another mask is answered with
        // 0 and leaves the lock alone.
        for (u32 mask : {3u, 1u, 2u, 4u, 0u}) EXPECT_EQ(PRD_DoorsLock(mask), 0) << mask;
        PRDCTP_IdleQueriesSet(nullptr);
    });
}

TEST_F(PrdSafetyTest, DoorUnlockCommandFailsWhileTheDrumSpins) {
    Run([] {
        const PRD_IdleQueries queries{Spinning, Carriage, Media, Job};
        PRDCTP_IdleQueriesSet(&queries);
    });
    g_spinning = 1;
    std::string out = Command("door unlock");
    EXPECT_HAS(out, "*** Command Failed: 35738");
    EXPECT_LACKS(out, "The panel locks are now off");
    g_spinning = 0;
    g_job = 1;
    EXPECT_HAS(Command("door unlock"), "*** Command Failed: 35739");
    g_job = 0;
    out = Command("door unlock");
    EXPECT_HAS(out, "The panel locks are now off\n");
    EXPECT_HAS(out, "*** Command Complete");
    EXPECT_HAS(Command("door lock"), "The panel locks are now on\n");
}

// ---------------------------------------------------------------------------
// Tach simulator

// The tach simulator sends the drum to idle before it fakes the tach.
class PrdTachTest : public PrdTest {
  protected:
    void SetUp() override {
        g_prd_before_start = [] {
            CTP_EngineInitialize();
            DRS_Initialize();
        };
        Boot();
    }
    void TearDown() override { g_prd_before_start = nullptr; }
};

TEST_F(PrdTachTest, TachSimulatorDividerAndRefusals) {
    Run([] {
        volatile u8* aux = LCA_AuxRegistersGet();
        EXPECT_EQ(LCA_RegRead16(aux + 0x10), 19999);
        EXPECT_EQ(LCA_RegRead16(aux + 0x12), 0);
        EXPECT_EQ(PRD_TachSimulatorEnable(0), PRD_ERR_TACH_VELOCITY);
        EXPECT_EQ(PRD_TachSimulatorIsOn(), 0);
        ASSERT_EQ(PRD_TachSimulatorEnable(1), 0);
        EXPECT_EQ(LCA_RegRead16(aux + 0x20), 14999);
        EXPECT_EQ(LCA_RegRead16(aux + 0x28), 15);
        EXPECT_EQ(PRD_TachSimulatorIsOn(), 1);
        PRD_TachSimulatorDisable();
        EXPECT_EQ(PRD_TachSimulatorIsOn(), 0);
    });
    MOP_AccessLevelSet(MOP_ACCESS_EXPERT);
    EXPECT_HAS(Command("tac on 1"), "Tach simulator enabled at 1 RPM\n");
    EXPECT_HAS(Command("tac"), "TACH Simulator enabled at 1 RPM\n");
    EXPECT_HAS(Command("tac off"), "Tach simulator disabled\n");
    EXPECT_HAS(Command("tac on 0"), "*** Command Failed: 35757");
    // The fastest speed the divider can make: 20000000 / (5000 x 14999 x
    // 0.26666668) is 1.00007, written as 1; at 15000 the quotient falls
    // below 1 and a divider of 0 would make no tach, so it is refused.
    EXPECT_HAS(Command("tac on 14999"), "Tach simulator enabled at 14999 RPM\n");
    Run([] { EXPECT_EQ(LCA_RegRead16(LCA_AuxRegistersGet() + 0x20), 1); });
    EXPECT_HAS(Command("tac off"), "Tach simulator disabled\n");
    // The speed is 16 bits: past it the line is refused rather than cut to
    // another speed (65537 would run at 1 RPM).
    for (const char* line : {"tac on 15000", "tac on 65535", "tac on 65536", "tac on 65537"}) {
        const std::string past = Command(line);
        EXPECT_TRUE(NamesCode(past, 35757)) << past;
        EXPECT_LACKS(past, "Tach simulator enabled");
        EXPECT_HAS(Command("tac"), "TACH Simulator disabled\n");
    }
    // None of the refused speeds is kept: a plain "tac on" runs at the last
    // speed taken.
    EXPECT_HAS(Command("tac on"), "Tach simulator enabled at 14999 RPM\n");
    EXPECT_HAS(Command("tac off"), "Tach simulator disabled\n");

    // A drum turning on its own must not be handed a faked tach: the command
    // is refused before the drum is touched, so it keeps turning and the
    // simulator stays off. Once the drum is at rest the same line is taken.
    MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER);
    EXPECT_HAS(Command("drum spin 300"), "*** Command Complete");
    Run([] { ASSERT_EQ(DRS_DrumIsSpinning(), 1); });
    const std::string refused = Command("tac on 100");
    EXPECT_TRUE(NamesCode(refused, 35756)) << refused;
    EXPECT_LACKS(refused, "Tach simulator enabled");
    EXPECT_HAS(Command("tac"), "TACH Simulator disabled\n");
    Run([] { EXPECT_EQ(DRS_DrumIsSpinning(), 1); });
    EXPECT_HAS(Command("drum stop"), "*** Command Complete");
    Run([] { ASSERT_EQ(DRS_DrumIsSpinning(), 0); });
    EXPECT_HAS(Command("tac on 100"), "Tach simulator enabled at 100 RPM\n");

    // A speed out of reach is refused before the drum is idled: with the
    // simulator on and the drum turning, the refused line leaves it turning.
    EXPECT_HAS(Command("drum spin 300"), "*** Command Complete");
    Run([] { ASSERT_EQ(DRS_DrumIsSpinning(), 1); });
    for (const char* line : {"tac on 0", "tac on 15000"}) {
        const std::string out = Command(line);
        EXPECT_TRUE(NamesCode(out, 35757)) << out;
        Run([] { EXPECT_EQ(DRS_DrumIsSpinning(), 1); });
    }
}

// ---------------------------------------------------------------------------
// Status lights

TEST_F(PrdSafetyTest, StatusLightRequestsShowTheMostImportant) {
    struct Step {
        u32 state;
        u8 set;
        u32 shown;
    };
    const Step steps[] = {
        {CTP_LIGHT_IMAGING, 1, CTP_LIGHT_IMAGING},
        {CTP_LIGHT_WAITING_FOR_REMOVAL, 1, CTP_LIGHT_WAITING_FOR_REMOVAL},
        {CTP_LIGHT_PROCESSING_JOBS, 1, CTP_LIGHT_WAITING_FOR_REMOVAL},
        {CTP_LIGHT_ERROR, 1, CTP_LIGHT_ERROR},                  // over the plate waiting for removal
        {CTP_LIGHT_ERROR, 0, CTP_LIGHT_WAITING_FOR_REMOVAL},
        {CTP_LIGHT_WAITING_FOR_REMOVAL, 0, CTP_LIGHT_IMAGING},
        {CTP_LIGHT_ERROR, 1, CTP_LIGHT_ERROR},
        {CTP_LIGHT_OPERATOR, 1, CTP_LIGHT_ERROR},
        {CTP_LIGHT_ERROR, 0, CTP_LIGHT_OPERATOR},
        {0, 0, CTP_LIGHT_OPERATOR},        // nothing changes
        {0x003, 1, CTP_LIGHT_OPERATOR},    // not a single request: nothing changes
        {0, 1, 0},                         // every request cleared
    };
    Run([&] {
        for (const Step& step : steps) {
            CTP_StatusLights_Control(step.state, step.set);
            EXPECT_EQ(CTP_StatusLightsShownGet(), step.shown) << std::hex << step.state << " " << int(step.set);
        }
        // While the error shows, a direct setting changes nothing.
        CTP_StatusLights_Control(CTP_LIGHT_ERROR, 1);
        EXPECT_EQ(CTP_StatusLights_Set(CTP_LIGHT_MEDIA_LOADING), 0);
        EXPECT_EQ(CTP_StatusLightsShownGet(), CTP_LIGHT_ERROR);
        CTP_StatusLights_Control(0, 1);
        u32 reminder = 0;
        CTP_PlotCompleteReminderGet(&reminder);
        EXPECT_EQ(reminder, 10000u);  // 10.000 seconds by default
    });
}

TEST_F(PrdSafetyTest, StatuslightsCommandChangesTheLightOrFails) {
    EXPECT_HAS(Command("statuslights"), "Status Light State: OFF\n");
    Command("statuslights yellowf");
    EXPECT_HAS(Command("statuslights"), "Status Light State: Yellow Flashing (ERROR)\n");
    // After the command showed the error, a later light takes effect.
    EXPECT_HAS(Command("statuslights green"), "*** Command Complete");
    EXPECT_HAS(Command("statuslights"), "Status Light State: Green Solid (IMAGING)\n");
    // While a fault requests the error light, the command fails.
    Run([] { CTP_StatusLights_Control(CTP_LIGHT_ERROR, 1); });
    EXPECT_HAS(Command("statuslights bluef"), "*** Command Failed: 43906");
    EXPECT_HAS(Command("statuslights"), "Status Light State: Yellow Flashing (ERROR)\n");
}

// ---------------------------------------------------------------------------
// Commands

TEST_F(PrdSafetyTest, AbortCommandsAndTheirFaultListing) {
    std::string out = Command("abort faults");
    EXPECT_HAS(out, "Current Abort faults\n--------------------\nUser issued abort:  none\n"
                    "System fault:           none\nSecondary Safety fault: none\nEngine fault:           none\n"
                    "Drum fault:             none\nCarriage fault:         none\nHead fault:             none\n");
    Command("a");
    EXPECT_HAS(Command("abort faults"), "User issued abort:  35779 (Id = 35779)\n");
    Command("a clear");
    EXPECT_HAS(Command("abort faults"), "User issued abort:  none\n");
    Run([] { PRD_AbortRegister("Drum", 4, Recorder<0>); });
    MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER);
    out = Command("safety abortfn");
    EXPECT_HAS(out, "Abort functions registered\n--------------------------\nDrum registered type 4 (function pointer 0x");
}

TEST_F(PrdSafetyTest, FlyoffCommandShowsAndClearsTheLatch) {
    EXPECT_HAS(Command("flyoff"), "Flyoff detected:        False\n");
    Run([] {
        const u16 one = 1;
        PRM_KeyWrite(PRD_KEY_FLYOFF, &one, 2);
    });
    std::string out = Command("flyoff");
    EXPECT_HAS(out, "Flyoff detected:        True\nFlyoff detected, open back panel and remove media\n");
    EXPECT_HAS(Command("flyoff clear"), "Flyoff cleared\n");
    EXPECT_EQ(PRD_FlyoffLatchedGet(), 0);
    EXPECT_HAS(Command("flyoff"), "Flyoff detected:        False\n");
}

// The device events have no check of their own: the command only ends.
TEST_F(PrdSafetyTest, SafetyEventsOnlyEndsTheCommand) {
    const std::string out = Command("safety events");
    EXPECT_HAS(out, "safety events\n\r*** Command Complete\n");
}

TEST_F(PrdSafetyTest, SafetySpinListsOnlyShownRowsAndAnalogShowsItsRanges) {
    const std::string out = Command("safety spin");
    EXPECT_HAS(out, "Drum Spin Safe Current Status\n-----------------------------\n");
    EXPECT_HAS(out, "String                            Current  Error  Error\n");
    EXPECT_HAS(out, "PS_Flyoff ");
    EXPECT_HAS(out, "Media partially loaded on dru ");
    EXPECT_LACKS(out, "Plate door");
    EXPECT_LACKS(out, "brake");
    const std::string analog = Command("analog");
    EXPECT_HAS(analog, "System Pressure          AI_SystemPressure     ");
    EXPECT_HAS(analog, " 1968 ..  4092     ADC\n");
    // A thermistor's range runs from 3068 counts (0.2 C) down to 1108 (49.0 C):
    // each end in degrees stands under its count.
    for (const char* input : {"AI_EngineTemp", "AI_BallScrewTemp"}) {
        const std::regex rows(std::string(input) +
                              " +[0-9]+     3068 \\.\\.  1108     ADC\n {46} *[0-9]+\\.[0-9]      0\\.2 \\.\\.  49\\.0     C\n");
        EXPECT_TRUE(std::regex_search(analog, rows)) << input << "\n" << analog;
    }
}

}  // namespace

namespace {

// A group decision that cannot be turned into a fault ends the firmware with
// the name of the callback that met it.
TEST(PrdGroupDeathTest, SystemCallbackFailureNamesItself) {
    EXPECT_EXIT(
        {
            KRN_Boot(0, nullptr,
                     [](void* memory) {
                         NUC_Initialize(memory);
                         ERR_Initialize();
                     },
                     KRN_CLOCK_VIRTUAL);
            KRN_RunAsTask([] {
                SST_StatusGroup group{};
                group.name = "System";
                group.status = 35780;  // a presence fault with no deciding flag
                group.rank = SST_NONE;
                group.entry = SST_NONE;
                group.item = SST_NONE;
                PRDCTPUTIL_SystemStatusCallback(&group);
            });
            std::_Exit(11);
        },
        ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS), "Error Code = 35707(.|\n)*PRDCTPUTIL_SystemStatusCallback");
}

}  // namespace

namespace {

class PrdLoaderTest : public PrdTest {};

// On a machine with the autoloader and its MCU, the loader's doors and loop
// follow the machine's own (every input reads open here).
TEST_F(PrdLoaderTest, DoorAndSafetyShowTheLoaderOnAnAutoloaderMachine) {
    PrdEarlierStart([] {
        ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_AUTOLOADER, 1), 0);
        ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_MCU, 1), 0);
    });
    Boot();
    const std::string door = Command("door");
    EXPECT_HAS(door, "A panel on the away side is open.\n\n");
    EXPECT_HAS(door, "The MCU cassette door is open.\n\n");
    EXPECT_LACKS(door, "All Autoloader doors are closed.");
    EXPECT_HAS(door, "The front hood is open.\n\n");
    const std::string safety = Command("safety");
    EXPECT_HAS(safety, "Home Head Panel:                   Off\n");
    EXPECT_LACKS(safety, "Center Panels:");
    EXPECT_HAS(safety, "\nMCU Safety Loop Status\n----------------------\n\n"
                       "MCU Emergency Stop Switch:         Off\n");
    EXPECT_HAS(safety, "MCU Safety Override (Key Switch):  Off\n\n");
}

}  // namespace
