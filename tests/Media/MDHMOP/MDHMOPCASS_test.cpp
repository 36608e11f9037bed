// The cassette's monitor commands that end at once with their send's status,
// while the cassette goes on and reports on its own lines; the elevator
// moves between a level's positions whatever number is typed.
#include <gtest/gtest.h>

#include <string>

#include "Board/IOS/IOS.h"
#include "MDH/MDHCTP.h"
#include "MDH/MDHCTPPRIV.h"
#include "Core/PRM/PRM.h"
#include "Prd/PRD.h"
#include "Media/MDH/MDHPRIV.h"
#include "support/CODEFORMS.h"
#include "support/FIRMWAREBOOT.h"

namespace {

class CassetteCommandTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FwBoot();
        Command("verbose user level debug");
        Command("verbose level debug all");
        Command("access dev");
        MDHCTP_Opt.autoloader = 1;
        MDHCTP_Opt.mcu = 1;
    }
    static bool Idle() { return MDH_Processors[MDH_CASSETTE].state == MDH_STATE_IDLE; }
};

// On the real path (here with sensors that never come) the monitor command
// has ended, complete, before the cassette takes the command up.
TEST_F(CassetteCommandTest, MechanismCommandsEndAtOnce) {
    MDH_Simulation = 0;
    MDHCORE_FlagSet(MDH_CASSETTE, MDHFRDEF_TASK_SIMULATED, 0);
    for (const char* line : {"cassette validate", "cassette casseject", "cassette casslock", "cassette door open",
                             "cassette door close", "cassette cartpin up", "cassette cartpin dn"}) {
        console_.Fresh();
        const std::string keys = std::string(line) + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 20)) << line;
        ASSERT_TRUE(KRN_RunUntil([] { return Idle(); }, 20000)) << line;
        KRN_ClockStep(3);
        const std::string out = console_.Fresh();
        // Ended before the cassette took the command up, whatever the
        // cassette's own end.
        const size_t end = out.find("*** Command");
        EXPECT_EQ(out.compare(end, 20, "*** Command Complete"), 0) << line << "\n" << out;
        EXPECT_LT(end, out.find("Cassette command received")) << line << "\n" << out;
    }
    EXPECT_EQ(MDHCORE_FlagCheck(MDH_CASSETTE, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS), 0);
}

// The moves to the pick position work on the drum's plate's bay: the typed
// number is not a bay, and a drum record without a bay keeps none (the
// cassette refuses it) rather than taking bay 1.
TEST_F(CassetteCommandTest, PickMovesTakeTheDrumsBayNotTheTypedNumber) {
    MDH_Simulation = 1;
    MDHCORE_FlagSet(MDH_CASSETTE, MDHFRDEF_TASK_SIMULATED, 1);
    for (const char* line : {"cassette move 2 pick up", "cassette move 1 pick down"}) {
        const std::string out = Command(line);
        EXPECT_HAS(out, "*** Command Failed: 40318") << line;
    }
}

// The presence is kept for the elevator's bays 1 to 4 only: a number past
// them, or 0, is refused with 40301 and keeps nothing.
TEST_F(CassetteCommandTest, PresenceIsSetForTheBaysOnly) {
    const std::string last = Command("cassette in 4");
    EXPECT_HAS(last, "Cassette 4 is present\n");
    EXPECT_HAS(last, "*** Command Complete");
    for (const char* line : {"cassette out 5", "cassette out 0"}) {
        const std::string out = Command(line);
        EXPECT_TRUE(NamesCode(out, 40301)) << line << "\n" << out;
        EXPECT_LACKS(out, "is NOT present");
    }
    KRN_RunAsTask([] {
        u16 present = 0;
        ASSERT_EQ(PRM_KeyRead(2107, 3, 0, &present), 0);
        EXPECT_EQ(present, 1);
    });
}

}  // namespace

namespace {

// A holder of the plate (a bay job) answers in the holder table: the feed
// lines ask it before they arm a trigger, drive the motor or send, and a
// refused line leaves the trigger, the motor drive and the cassette as they
// were.
bool g_plate_held = false;
u16 PlateHolder(u32 resources) { return g_plate_held && (resources & PRD_HOLD_PLATE) != 0 ? 38204 : 0; }

TEST_F(CassetteCommandTest, FeedLinesAskThePlatesHolderBeforeTheyActAndLeaveAllAsItWas) {
    MDHCTP_Opt.dmpicker = 0;
    KRN_RunAsTask([] {
        PRD_HolderRegister(PlateHolder);
        IOS_PointWrite(MDHCTP_Point("MCU_MotorRunDrive"), 1);
    });
    MDHCTPCASSETTE_Trigger = 0;
    MDHCTPPICKER_Trigger = 0;
    MDHCTPFETCHER_Trigger = 0;
    g_plate_held = true;
    for (const char* line : {"cassette stop", "cassette position 2", "picker pickstart", "fetcher prepare",
                             "cassette door open", "cassette casseject", "cassette cartpin up", "cassette validate"}) {
        SCOPED_TRACE(line);
        const std::string out = Command(line);
        EXPECT_HAS(out, "*** Command Failed: 38204");
        KRN_ClockStep(5);
        EXPECT_LACKS(out + console_.Fresh(), "command received");
        EXPECT_EQ(MDHCTPCASSETTE_Trigger, 0u);
        EXPECT_EQ(MDHCTPPICKER_Trigger, 0u);
        EXPECT_EQ(MDHCTPFETCHER_Trigger, 0u);
        u8 drive = 0;
        KRN_RunAsTask([&] { drive = IOS_PointRead(MDHCTP_Point("MCU_MotorRunDrive")); });
        EXPECT_EQ(drive, 1) << "the cassette's motor drive written";
        EXPECT_EQ(MDHCORE_FlagCheck(MDH_CASSETTE, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS), 0);
    }
    // Let go, the stop drives the motor off and goes to the cassette.
    g_plate_held = false;
    const std::string out = Command("cassette stop");
    EXPECT_LACKS(out, "*** Command Failed: 38204");
    u8 drive = 1;
    KRN_RunAsTask([&] { drive = IOS_PointRead(MDHCTP_Point("MCU_MotorRunDrive")); });
    EXPECT_EQ(drive, 0);
}

}  // namespace
