// The product layer on the real I/O scanner and status groups: power
// sequencing with relay feedback, abort groups raised and reported after
// their debounce, and the drum's safety checks.
#include <string>
#include <vector>

#include "Board/IOS/IOS.h"
#include "Core/START/START.h"
#include "Core/BOS/BOS.h"
#include "Core/SST/SST.h"
#include "Ctp/CTP.h"
#include "PRDBOOT.h"
#include "support/CODEFORMS.h"

namespace {

struct Raise {
    u32 type;
    u16 code;
};
std::vector<Raise> g_raises;
void Recorder(u32 type, u16 code) { g_raises.push_back({type, code}); }
// The code of the last safety raise (0 when none came).
u16 SafetyRaised() {
    for (auto r = g_raises.rbegin(); r != g_raises.rend(); ++r)
        if (r->type == PRD_ABORT_SAFETY) return r->code;
    return 0;
}

class PrdMachineTest : public PrdTest {
  protected:
    void SetUp() override {
        g_raises.clear();
        // The whole firmware's start-up.
        static char arg0[] = "tarn";
        static char* argv[] = {arg0, nullptr};
        KRN_Boot(1, argv, Application_Initialize, KRN_CLOCK_VIRTUAL);
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("CAN Bus Baud Rate is 500KHz"); }, 100));
        Run([] {
            while (IOS_ReadyCheck() != 0) NU_Sleep(5);
        });
        console_.Fresh();
    }

    static void Force(const char* name, u8 on) { ASSERT_EQ(IOS_SimPointForce(name, on), 0) << name; }
    // Relays that follow their drives.
    static void RelaysFollow() {
        Force("SY_&MainPower", 1);
        Force("DA_&Power", 1);
        Force("WL_&Power", 1);  // the head manager powers the head once the supplies are on
    }
    // Every input of the safety and system groups in its healthy state.
    static void MachineHealthy() {
        for (const char* name :
             {"SY_&AbortFuse", "DOOR_&LoopFuse", "SAF_PanelAwaySideClosed", "SAF_PanelRearHoodClosed",
              "SAF_LockSolenoidClosed", "SAF_PanelHomeSideClosed", "SAF_PanelCenterClosed", "SAF_TableCenterClosed",
              "SAF_MechSafeOK", "SAF_&24V+", "SAF_&48V+", "SY_&BrakePower"})
            Force(name, 1);
        Force("SAF_AbortSwitch", 0);
        Force("SAF_ServiceOverride", 0);
        ASSERT_EQ(IOS_SimGroupForce("AI_SystemPressure", 3000), 0);
        ASSERT_EQ(IOS_SimGroupForce("AI_EngineTemp", 2000), 0);
        ASSERT_EQ(IOS_SimGroupForce("AI_BallScrewTemp", 2000), 0);
    }
    // A healthy machine with its supplies on; then the flyoff signal.
    static void FlyoffWithThePowerOn() {
        PRD_AbortRegister("Test", PRD_ABORT_FLYOFF, Recorder);
        NU_Sleep(120);
        RelaysFollow();
        MachineHealthy();
        NU_Sleep(200);
        PRDCTP_FlyoffInterrupt();
        NU_Sleep(5);
    }
};

// ---------------------------------------------------------------------------
// Power sequencing

TEST_F(PrdMachineTest, PowerUpWithAFusedMainRelayReportsAndDoesNotClaimPower) {
    Run([] {
        NU_Sleep(120);  // the power task's first look after the start
        Force("SAF_MechSafeOK", 1);
        NU_Sleep(200);
        u8 settled = 0;
        u8 on = 1;
        PRD_PowerSuppliesStateGet(&settled, &on);
        EXPECT_EQ(on, 0);
        EXPECT_EQ(settled, 1);  // the attempt has ended: nobody waits for ever
        PRD_PowerSuppliesWait();
    });
    const std::string out = console_.Text();
    EXPECT_HAS(out, "Unsolicited Message 35747");
    EXPECT_LACKS(out, "Power supplies are on!");
    EXPECT_FALSE(NamesCode(out, 35746)) << out;  // the drum amplifier is not tried after a fused main relay
}

TEST_F(PrdMachineTest, PowerFollowsTheSafetyLoopAndChecksTheRelaysBothWays) {
    Run([] {
        NU_Sleep(120);
        RelaysFollow();
        Force("SAF_MechSafeOK", 1);
        NU_Sleep(200);
        u8 on = 0;
        PRD_PowerSuppliesStateGet(nullptr, &on);
        EXPECT_EQ(on, 1);
    });
    EXPECT_HAS(console_.Text(), "Power supplies are on!");
    EXPECT_LACKS(console_.Text(), "Unsolicited Message 3574");
    console_.Fresh();
    Run([] {
        // The loop opens but the drum amplifier's contacts stay closed.
        Force("SY_&MainPower", 0);
        Force("SAF_MechSafeOK", 0);
        NU_Sleep(200);
        u8 on = 1;
        PRD_PowerSuppliesStateGet(nullptr, &on);
        EXPECT_EQ(on, 0);
    });
    const std::string out = console_.Fresh();
    EXPECT_HAS(out, "Power supplies going off!");
    EXPECT_HAS(out, "Unsolicited Message 35746");
    EXPECT_FALSE(NamesCode(out, 35747)) << out;
}

// The head's power feedback is judged a second after the head manager switches
// the head's relay off with the supplies: power already gone is a normal
// power-off; power still on means the relay is fused.
TEST_F(PrdMachineTest, HeadRelayIsReportedFusedOnlyWhilePowerStaysOn) {
    for (const bool fused : {false, true}) {
        SCOPED_TRACE(fused ? "fused relay" : "normal power-off");
        Run([] {
            NU_Sleep(120);
            RelaysFollow();
            Force("SAF_MechSafeOK", 1);
            NU_Sleep(200);
        });
        const std::string on = console_.Fresh();
        ASSERT_TRUE(Has(on, "Power supplies are on!")) << on;
        Run([fused] {
            if (!fused) {
                Force("WL_&Power", 0);
                NU_Sleep(20);  // seen by the head power task before the loop opens
            }
            Force("SY_&MainPower", 0);
            Force("DA_&Power", 0);
            Force("SAF_MechSafeOK", 0);
            NU_Sleep(200);
        });
        const std::string out = console_.Fresh();
        EXPECT_HAS(out, "Power supplies going off!");
        if (fused)
            EXPECT_HAS(out, "Unsolicited Message 35745");
        else
            EXPECT_FALSE(NamesCode(out, 35745)) << out;
    }
}

// ---------------------------------------------------------------------------
// Abort groups

// Inputs of hardware that is only simulated (the default machine: every board
// input reads zero) raise no abort and report nothing, however long the
// machine runs; switching the distribution board's simulation off has its
// groups judged at once, and switching it on again clears them.
TEST_F(PrdMachineTest, SimulatedHardwareRaisesNothingUntilItsSimulationIsOff) {
    Run([] {
        for (u32 type : {PRD_ABORT_SAFETY, PRD_ABORT_SECONDARY_SAFETY, PRD_ABORT_ENGINE})
            ASSERT_EQ(PRD_AbortRegister("Test", type, Recorder), 0);
        NU_Sleep(30 * 20);  // 30 s, well past the first evaluation and every debounce
    });
    for (const Raise& r : g_raises) EXPECT_EQ(r.code, 0) << "type " << r.type;
    std::string out = console_.Fresh();
    EXPECT_LACKS(out, "Unsolicited Message");
    EXPECT_LACKS(out, "Presence Fault");
    EXPECT_HAS(Command("abort faults"),
               "System fault:           none\nSecondary Safety fault: none\nEngine fault:           none\n"
               "Drum fault:             none\nCarriage fault:         none\nHead fault:             none\n");
    Run([] {
        ASSERT_EQ(PRD_SimulationApply(PRD_SIM_ALL & ~PRD_SIM_DISTRIBUTION), 0);
        EXPECT_EQ(ERR_ParamErrorCodeGet(SafetyRaised()), 35780);
        NU_Sleep(100);
    });
    EXPECT_HAS(console_.Fresh(), "Safety Presence Fault: SY_&AbortFuse");
    Run([] {
        ASSERT_EQ(PRD_SimulationApply(PRD_SIM_ALL), 0);
        EXPECT_EQ(SafetyRaised(), 0);
        NU_Sleep(100);
    });
    EXPECT_HAS(console_.Fresh(), "Safety: All faults cleared");
}

TEST_F(PrdMachineTest, SafetyFaultIsRaisedReportedOnceAndItsClearingSaid) {
    Run([] {
        ASSERT_EQ(PRD_SimulationApply(PRD_SIM_ALL & ~PRD_SIM_DISTRIBUTION), 0);
        ASSERT_EQ(PRD_AbortRegister("Test", PRD_ABORT_SAFETY, Recorder), 0);
        // The first evaluation comes 400 ticks after the start table.
        NU_Sleep(450);
    });
    ASSERT_FALSE(g_raises.empty());
    EXPECT_EQ(g_raises.back().type, 0u);
    EXPECT_NE(g_raises.back().code, 0);
    std::string out = console_.Fresh();
    EXPECT_HAS(out, "Safety Presence Fault: SY_&AbortFuse");
    // A powered-only system fault is not reported on an unpowered machine.
    EXPECT_LACKS(out, "System Presence Fault");
    const std::string faults = Command("abort faults");
    EXPECT_HAS(faults, "System fault:           35780 (Id = ");
    Run([] { NU_Sleep(50); });
    EXPECT_LACKS(console_.Fresh(), "Safety Presence Fault");  // reported once
    Run([] {
        RelaysFollow();
        MachineHealthy();
        NU_Sleep(150);
    });
    out = console_.Fresh();
    EXPECT_HAS(out, "Safety: All faults cleared");
    EXPECT_EQ(g_raises.back().code, 0);
    EXPECT_HAS(Command("abort faults"), "System fault:           none\n");
}

// `door` while the emergency stop is pressed says so in place of the panels
// (they cannot be judged with the button in); the key override is said
// either way.
TEST_F(PrdMachineTest, DoorNamesThePressedEmergencyStopInPlaceOfThePanels) {
    const std::string stop =
        "------------\n\nEmergency off button is active!\n"
        "Emergency off button must be depressed before door status can be checked.\n\n";
    const std::string override_line = "** The Key Override is enabled. Doors are being bypassed **\n\n";
    struct Row {
        u8 stop, away_closed, override_on;
        std::string shown;
        const char* absent;
    };
    const Row rows[] = {
        {0, 1, 0, "------------\n\nAll doors are closed.\n\n", "Emergency off"},
        {1, 1, 0, stop, "All doors are closed."},
        {1, 0, 0, stop, "A panel on the away side is open."},
        {0, 0, 0, "------------\n\nA panel on the away side is open.\n\n", "Emergency off"},
        {1, 1, 1, stop + override_line, "All doors are closed."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "stop " << int(r.stop) << " away closed " << int(r.away_closed)
                                          << " override " << int(r.override_on));
        Run([&] {
            MachineHealthy();
            Force("SAF_AbortSwitch", r.stop);
            Force("SAF_PanelAwaySideClosed", r.away_closed);
            Force("SAF_ServiceOverride", r.override_on);
            NU_Sleep(5);
        });
        const std::string out = Command("door");
        EXPECT_HAS(out, r.shown);
        EXPECT_LACKS(out, r.absent);
        EXPECT_HAS(out, "*** Command Complete");
        EXPECT_EQ(Has(out, "Key Override"), r.override_on != 0) << out;
    }
}

TEST_F(PrdMachineTest, DrumChecksPassAtRestInSimulationAndJudgeARealBoard) {
    Run([] {
        NU_Sleep(450);
        // The simulated distribution board's inputs are all off, and say
        // nothing about the machine.
        u16 safety = 0;
        u16 user = 0;
        u16 system = 0;
        PRDCTP_AbortCodesGet(&user, &safety, &system);
        EXPECT_EQ(safety, 0);
        EXPECT_EQ(system, 0);
        EXPECT_EQ(PRD_DrumSafeToSpinCheck(), 0);
        EXPECT_EQ(PRD_DrumSafeToMoveCheck(), 0);
        EXPECT_EQ(PRD_DrumSafeToTorqueCheck(), 0);
        PRD_UserAbort();
        EXPECT_EQ(PRD_DrumSafeToSpinCheck(), PRD_ERR_USER_ABORT);
        PRD_UserAbortClear();
        // With a real distribution board its open inputs are a fault at once.
        ASSERT_EQ(PRD_SimulationApply(PRD_SIM_ALL & ~PRD_SIM_DISTRIBUTION), 0);
        EXPECT_EQ(ERR_ParamErrorCodeGet(PRD_DrumSafeToSpinCheck()), 35780);
        RelaysFollow();
        MachineHealthy();
        NU_Sleep(100);
        // Closed but not locked.
        PRDCTP_OutputWrite(PRD_IO_SAF_HOOD_LOCK, 0);
        EXPECT_EQ(PRD_DrumSafeToSpinCheck(), 45201);
        ASSERT_EQ(PRD_DoorsLock(3), 0);
        EXPECT_EQ(PRD_DrumSafeToSpinCheck(), 0);
        // The brake is released for the motion.
        EXPECT_EQ(PRDCTP_InputRead(PRD_IO_SAF_DRUM_BRAKE), 0);
        PRD_DrumBrakeOn();
        EXPECT_EQ(PRD_DrumSafeToMoveCheck(), 0);
        EXPECT_EQ(PRDCTP_InputRead(PRD_IO_SAF_DRUM_BRAKE), 0);
        // A door opens.
        Force("SAF_PanelHomeSideClosed", 0);
        EXPECT_EQ(PRD_DrumSafeToTorqueCheck(), 35734);
    });
}

}  // namespace

namespace {

TEST_F(PrdMachineTest, FlyoffWithoutPowerLatchesNothing) {
    Run([] {
        PRD_AbortRegister("Test", PRD_ABORT_FLYOFF, Recorder);
        NU_Sleep(120);
        PRDCTP_FlyoffInterrupt();
        NU_Sleep(20);
        EXPECT_EQ(PRD_FlyoffLatchedGet(), 0);
    });
    EXPECT_TRUE(g_raises.empty());
    EXPECT_LACKS(console_.Text(), "Flyoff detected!");
}

TEST_F(PrdMachineTest, FlyoffLatchesAndClearsOnlyAfterAPanelWasOpenedAndClosed) {
    Run([] {
        FlyoffWithThePowerOn();
        EXPECT_EQ(PRDCTP_InputRead(PRD_IO_SAF_DRUM_BRAKE), 1);  // the brake is set at once
        EXPECT_EQ(PRD_FlyoffLatchedGet(), 1);
        // A second interrupt while latched is ignored.
        PRDCTP_FlyoffInterrupt();
        NU_Sleep(150);
        u16 stored = 0;
        PRM_KeyReadAll(PRD_KEY_FLYOFF, &stored, sizeof stored);
        EXPECT_EQ(stored & 0xFF, 1);
        NU_Sleep(100);  // panels closed all along: still latched
        EXPECT_EQ(PRD_FlyoffLatchedGet(), 1);
        Force("SAF_PanelRearHoodClosed", 0);
        NU_Sleep(10);
        Force("SAF_PanelRearHoodClosed", 1);
        NU_Sleep(60);
        EXPECT_EQ(PRD_FlyoffLatchedGet(), 0);
    });
    ASSERT_EQ(g_raises.size(), 2u);
    EXPECT_EQ(g_raises[0].code, PRD_ERR_FLYOFF_OCCURRED);
    EXPECT_EQ(g_raises[1].code, 0);
    EXPECT_HAS(console_.Text(), "***Flyoff detected!***");
}

// A machine with the autoloader, which carries the slipsheet roller.
class PrdAutoloaderMachineTest : public PrdMachineTest {
  protected:
    void SetUp() override {
        PrdEarlierStart([] {
            ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_AUTOLOADER, 1), 0);
            ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_MCU, 1), 0);
        });
        PrdMachineTest::SetUp();
    }
};

// Once the loops close and the bin door shuts, a roller that reads open is
// driven open two seconds later (not sooner, not much later) and driven
// closed a second after that.
TEST_F(PrdAutoloaderMachineTest, OpenSlipsheetRollerStartsClosingAfterTwoSeconds) {
    Run([] {
        VBS_UserLevelSet(0xFFFFFFFFu);
        VBS_SubsystemLevelSet(PRD_SUBSYSTEM_ID, VBS_LEVEL_DEBUG);
        NU_Sleep(400);  // the status groups are first judged 400 ticks after the start
        Force("SSR_SensorRollerOpen", 1);
        Force("SSR_SensorRollerClosed", 0);
        Force("SSR_SensorBinDoorClosed", 1);
        Force("MSAF_MechSafeOK", 1);
        Force("SAF_MechSafeOK", 1);
    });
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("closing the rollers in 2 seconds"); }, 400))
        << console_.Text();
    const auto drive = [](const char* name) {
        u8 on = 0;
        KRN_RunAsTask([&] {
            IOS_PointHandle point{};
            ASSERT_EQ(IOS_PointFind(name, &point, 0), 0) << name;
            on = IOS_PointRead(&point);
        });
        return on;
    };
    KRN_ClockStep(36);  // 1.8 s
    EXPECT_EQ(drive("SSR_RollerOpenDrive"), 0);
    KRN_ClockStep(8);  // 2.2 s
    EXPECT_EQ(drive("SSR_RollerOpenDrive"), 1);
    EXPECT_EQ(drive("SSR_RollerCloseDrive"), 0);
    KRN_ClockStep(24);  // one second more: closing
    EXPECT_EQ(drive("SSR_RollerOpenDrive"), 0);
    EXPECT_EQ(drive("SSR_RollerCloseDrive"), 1);
}

// A flyoff signal followed within 100 ticks by the supplies going off came
// from the power failing, not from the media: the latch and the abort clear
// at once, nothing is stored, and the drum is not held until `flyoff clear`.
TEST_F(PrdMachineTest, FlyoffFollowedByPowerLossClearsTheLatchAtOnce) {
    Run([] {
        FlyoffWithThePowerOn();
        ASSERT_EQ(PRD_FlyoffLatchedGet(), 1);
        Force("SY_&MainPower", 0);
        Force("DA_&Power", 0);
        Force("SAF_MechSafeOK", 0);
        NU_Sleep(120);  // past the 100 ticks the flyoff waits
        EXPECT_EQ(PRD_FlyoffLatchedGet(), 0);
        u16 stored = 0;
        PRM_KeyReadAll(PRD_KEY_FLYOFF, &stored, sizeof stored);
        EXPECT_EQ(stored & 0xFF, 0);
    });
    ASSERT_EQ(g_raises.size(), 2u);
    EXPECT_EQ(g_raises[0].code, PRD_ERR_FLYOFF_OCCURRED);
    EXPECT_EQ(g_raises[1].code, 0);
    EXPECT_HAS(Command("flyoff"), "Flyoff detected:        False\n");
}

// A clear typed while a flyoff just detected waits out its 100 ticks holds
// too: the latch is not stored over it.
TEST_F(PrdMachineTest, FlyoffClearedWhileItSettlesHolds) {
    Run([] { FlyoffWithThePowerOn(); });
    ASSERT_EQ(PRD_FlyoffLatchedGet(), 1);
    EXPECT_HAS(Command("flyoff clear"), "Flyoff cleared\n");
    Run([] {
        NU_Sleep(150);  // past the 100 ticks the flyoff waits, and the wait for the clear
        EXPECT_EQ(PRD_FlyoffLatchedGet(), 0);
        u16 stored = 0xFF;
        PRM_KeyReadAll(PRD_KEY_FLYOFF, &stored, sizeof stored);
        EXPECT_EQ(stored & 0xFF, 0);
    });
    ASSERT_EQ(g_raises.size(), 2u);
    EXPECT_EQ(g_raises[1].code, 0);  // the abort ended
}

// A machine whose flyoff latch was stored before its reset: its start raises
// the flyoff again and settles for 40 ticks before it stores the latch.
class PrdFlyoffStoredTest : public PrdMachineTest {
  protected:
    void SetUp() override {
        PrdEarlierStart([] {
            const u16 one = 1;
            ASSERT_EQ(PRM_KeyWrite(PRD_KEY_FLYOFF, &one, sizeof one), 0);
        });
        // Only as far as the flyoff raised again: the settling goes on.
        static char arg0[] = "tarn";
        static char* argv[] = {arg0, nullptr};
        KRN_Boot(1, argv, Application_Initialize, KRN_CLOCK_VIRTUAL);
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("***Flyoff detected!***"); }, 100));
        Run([&] {
            raised_ = NU_Retrieve_Clock();
            VBS_UserLevelSet(0xFFFFFFFFu);
            VBS_SubsystemLevelSet(PRD_SUBSYSTEM_ID, VBS_LEVEL_DEBUG);
        });
    }
    static u8 Stored() {
        u16 stored = 0xFF;
        KRN_RunAsTask([&] { EXPECT_EQ(PRM_KeyReadAll(PRD_KEY_FLYOFF, &stored, sizeof stored), 0); });
        return static_cast<u8>(stored & 0xFF);
    }
    static u32 Now() {
        u32 now = 0;
        KRN_RunAsTask([&] { now = NU_Retrieve_Clock(); });
        return now;
    }
    u32 raised_ = 0;
};

// `flyoff clear` typed while the start settles (as a command file run at
// start does) holds: in memory, in the store a restart reads, and the latch
// is never stored over it.
TEST_F(PrdFlyoffStoredTest, AClearTypedWhileTheStartSettlesHolds) {
    ASSERT_EQ(PRD_FlyoffLatchedGet(), 1);
    EXPECT_HAS(Command("flyoff clear"), "Flyoff cleared\n");
    ASSERT_LT(Now(), raised_ + 40) << "the start's settling sleep was over before the clear";
    EXPECT_EQ(Stored(), 0);
    Run([] { NU_Sleep(100); });  // past the settling sleep and the wait for the clear
    EXPECT_EQ(PRD_FlyoffLatchedGet(), 0);
    EXPECT_EQ(Stored(), 0);
    EXPECT_HAS(Command("flyoff"), "Flyoff detected:        False\n");
    const std::string out = console_.Text();
    EXPECT_HAS(out, "Cleared FLYOFF_DETECTED Abort");
    EXPECT_LACKS(out, "Set 'prd flyoff' NVS to TRUE");
}

}  // namespace

namespace {

// Type 0 carries the safety fault while one stands, else the system fault.
TEST_F(PrdMachineTest, SafetyFaultTakesPrecedenceOverSystemFaultForTypeZero) {
    Run([&] {
        ASSERT_EQ(PRD_SimulationApply(PRD_SIM_ALL & ~PRD_SIM_DISTRIBUTION), 0);
        PRD_AbortRegister("Test", PRD_ABORT_SAFETY, Recorder);
        NU_Sleep(450);
        ASSERT_FALSE(g_raises.empty());
        const std::string text = [] {
            ERR_ErrorInfo info{};
            ERR_ErrorInfoGet(g_raises.back().code, &info);
            char out[ERR_UNSOLICITED_TEXT_SIZE];
            UTL_SnprintfParamBlock(out, sizeof out, info.text != nullptr ? info.text : "", &info.block);
            return std::string(out);
        }();
        EXPECT_NE(text.find("Safety Presence Fault"), std::string::npos) << text;
        // Every safety input healthy; the system's supplies still missing.
        for (const char* name : {"SY_&AbortFuse", "DOOR_&LoopFuse", "SAF_PanelAwaySideClosed",
                                 "SAF_PanelRearHoodClosed", "SAF_LockSolenoidClosed", "SAF_PanelHomeSideClosed",
                                 "SAF_PanelCenterClosed", "SAF_TableCenterClosed", "SAF_MechSafeOK"})
            Force(name, 1);
        NU_Sleep(20);
        ERR_ErrorInfo info{};
        ERR_ErrorInfoGet(g_raises.back().code, &info);
        char out[ERR_UNSOLICITED_TEXT_SIZE];
        UTL_SnprintfParamBlock(out, sizeof out, info.text != nullptr ? info.text : "", &info.block);
        EXPECT_NE(std::string(out).find("System Presence Fault: SAF_&24V+"), std::string::npos) << out;
        u16 code = 1;
        PRD_AbortCodeGet(&code);
        EXPECT_EQ(ERR_ParamErrorCodeGet(code), 35780);
    });
}

}  // namespace
