// Blinking outputs inside the whole firmware: patterns stepped on the virtual
// clock and read back through the outputs, holding, and the registration
// limits that must leave the table and the caller's handle alone.
#include <string>
#include <vector>

#include "Board/IOS/IOS.h"
#include "Core/BOS/BOS.h"
#include "Core/BOS/BOSPRIV.h"
#include "Core/VBS/VBS.h"
#include "Ctp/CTP.h"
#include "support/FIRMWAREBOOT.h"

namespace {

// Registers output groups through BOS_GroupRegister on a booted firmware and judges them by the
// point values that IOS_PointValueGet gives back. Registration and mode changes run inside Run,
// while the test body moves time on with KRN_ClockStep, so a group must be registered and set to
// BOS_MODE_ON before the clock is stepped. The refusal test looks into the shared table BOS_G,
// whose count must move with accepted groups alone. The last test checks which subsystem's verbose
// level lets a status light message through.
const s16 kBlink[] = {0x1, 0x0, BOS_PATTERN_END};
// Bits 0 and 1 are set, one for each of the two outputs registered with it.
const s16 kSteady[] = {0x3, BOS_PATTERN_END};
const s16 kTen[] = {1 << 10, BOS_PATTERN_END};

class BosTest : public FirmwareTest {
  protected:
    void SetUp() override { FwBoot(); }
    // The start value 0xFF is neither on nor off, so a failed lookup cannot pass for a real state.
    static u8 Out(const char* name) {
        u8 state = 0xFF;
        EXPECT_EQ(IOS_PointValueGet(name, &state), 0) << name;
        return state;
    }
};

TEST_F(BosTest, APatternStepsAtItsRateAndAOneStepPatternHolds) {
    u32 period = 0;
    BOS_StepPeriodGet(&period);
    EXPECT_EQ(period, 250u);
    u16 blink = 0;
    u16 steady = 0;
    Run([&] {
        // The 2 is the number of 250 ms periods per pattern step, and the 1 is how many output
        // names follow.
        ASSERT_EQ(BOS_GroupRegister(&blink, kBlink, 2, 1, "EDI_Output1"), 0);
        ASSERT_EQ(BOS_GroupRegister(&steady, kSteady, 1, 2, "EDI_Output2", "EDI_Output3"), 0);
        u16 mode = 0;
        EXPECT_EQ(BOS_GroupModeGet(blink, &mode), 0);
        EXPECT_EQ(mode, BOS_MODE_OFF) << "a new group is off";
        EXPECT_EQ(BOS_GroupModeSet(blink, BOS_MODE_ON), 0);
        EXPECT_EQ(BOS_GroupModeSet(steady, BOS_MODE_ON), 0);
        EXPECT_EQ(BOS_GroupModeSet(steady, 7), BOS_ERR_MODE);
        EXPECT_EQ(BOS_GroupModeSet(0xBEEF, BOS_MODE_ON), BOS_ERR_HANDLE);
    });
    // 250 ms steps (5 ticks), two per pattern step: 10 ticks on, 10 off.
    std::vector<u8> trace;
    for (int t = 0; t < 60; ++t) {
        // One sample per tick makes a run's length in samples its duration in ticks.
        KRN_ClockStep(1);
        trace.push_back(Out("EDI_Output1"));
    }
    std::vector<int> runs;
    // A run is stored when the value changes, so the unfinished last one is left out.
    for (size_t i = 1, run = 1; i < trace.size(); ++i) {
        if (trace[i] == trace[i - 1]) {
            ++run;
        } else {
            runs.push_back(static_cast<int>(run));
            run = 1;
        }
    }
    ASSERT_GE(runs.size(), 3u);
    // Run 0 is skipped because sampling starts at an arbitrary point of the pattern.
    for (size_t i = 1; i < runs.size(); ++i) EXPECT_EQ(runs[i], 10) << "run " << i;
    EXPECT_EQ(Out("EDI_Output2"), 1);
    EXPECT_EQ(Out("EDI_Output3"), 1);
    u16 mode = 0;
    BOS_GroupModeGet(steady, &mode);
    EXPECT_EQ(mode, BOS_MODE_HOLD);
    std::string out = Typed("bos");
    EXPECT_HAS(out, "Error: Access denied.");
    // The listing needs a higher level than the one in force after boot, so this must come before
    // the second "bos".
    MOP_AccessLevelSet(MOP_ACCESS_EXPERT);
    out = Command("bos");
    EXPECT_HAS(out, "Update Timer Rate              : 250 ms\n");
    EXPECT_HAS(out, "is currently HOLD and has  2 output(s)\n");
    Run([&] { EXPECT_EQ(BOS_GroupModeSet(blink, BOS_MODE_OFF), 0); });
    EXPECT_EQ(Out("EDI_Output1"), 0) << "off writes every output off";
    // 25 ticks are five update periods, enough for a group that was still stepping to move on.
    KRN_ClockStep(25);
    EXPECT_EQ(Out("EDI_Output1"), 0);
}

TEST_F(BosTest, OutputTenFollowsBitTen) {
    u16 handle = 0;
    Run([&] {
        // Names take bits in order from bit 0, so bit 10 belongs to the eleventh name,
        // PNCH_Motor11RunDrive.
        ASSERT_EQ(BOS_GroupRegister(&handle, kTen, 1, 11, "PNCH_Motor1RunDrive", "PNCH_Motor2RunDrive",
                                    "PNCH_Motor3RunDrive", "PNCH_Motor4RunDrive", "PNCH_Motor5RunDrive",
                                    "PNCH_Motor6RunDrive", "PNCH_Motor7RunDrive", "PNCH_Motor8RunDrive",
                                    "PNCH_Motor9RunDrive", "PNCH_Motor10RunDrive", "PNCH_Motor11RunDrive"),
                  0);
        BOS_GroupModeSet(handle, BOS_MODE_ON);
    });
    // Eight ticks span at least one 5-tick update.
    KRN_ClockStep(8);
    EXPECT_EQ(Out("PNCH_Motor11RunDrive"), 1);
    EXPECT_EQ(Out("PNCH_Motor10RunDrive"), 0);
    EXPECT_EQ(Out("PNCH_Motor1RunDrive"), 0);
}

TEST_F(BosTest, AFailedRegistrationLeavesTheTableAndTheHandleAlone) {
    Run([] {
        u16 first = 0;
        ASSERT_EQ(BOS_GroupRegister(&first, kBlink, 2, 1, "EDI_Output4"), 0);
        const u16 count = BOS_G.count;
        u16 handle = 0xBEEF;
        // The free output comes first, so the clash shows up only at the second name.
        EXPECT_EQ(BOS_GroupRegister(&handle, kBlink, 2, 2, "EDI_Output5", "EDI_Output4"), BOS_ERR_OUTPUT_USED);
        EXPECT_EQ(BOS_GroupRegister(&handle, kBlink, 2, 2, "EDI_Output5", "EDI_Output5"), BOS_ERR_OUTPUT_USED);
        // One name is passed for a count of 16, so the count must be refused before the names are
        // fetched.
        EXPECT_EQ(BOS_GroupRegister(&handle, kBlink, 2, 16, "EDI_Output5"), BOS_ERR_TOO_MANY_OUTPUTS);
        EXPECT_EQ(handle, 0xBEEF);
        EXPECT_EQ(BOS_G.count, count);
        // Fill the table: the 16th group is refused.
        const char* outputs[] = {"PNCH_VarPunchPos1Drive", "PNCH_VarPunchPos2Drive", "PNCH_VarPunchPos3Drive",
                                 "PNCH_VarPunchPos4Drive", "PNCH_VarPunchPos5Drive", "PNCH_VarPunchPos6Drive",
                                 "PNCH_VarPunchPos7Drive", "PNCH_VarPunchPos8Drive", "PNCH_Motor12RunDrive",
                                 "PNCH_Motor13RunDrive",   "PNCH_Motor14RunDrive",   "PNCH_Motor15RunDrive",
                                 "PNCH_Motor16RunDrive",   "EDI_Output6",            "EDI_Output7"};
        u16 status = 0;
        for (const char* name : outputs) {
            status = BOS_GroupRegister(&handle, kBlink, 2, 1, name);
            // Stopping here keeps the refusal's code in status.
            if (status != 0) break;
        }
        EXPECT_EQ(status, BOS_ERR_NO_GROUP);
        EXPECT_EQ(BOS_G.count, BOS_GROUPS_MAX);
    });
}

// The lights' diagnostics belong to the head manager's verbose code, not to
// the engine components' own.
TEST_F(BosTest, UnknownLightsKeyIsReportedUnderTheHeadManager) {
    const struct {
        u32 subsystem;
        bool shown;
    } rows[] = {{109, false}, {137, true}};
    for (const auto& r : rows) {
        Run([&] {
            VBS_UserLevelSet(0xFFFFFFFFu);
            // Both levels are cleared in each round, or the previous row's debug level would still
            // be on.
            VBS_SubsystemLevelSet(109, VBS_LEVEL_OFF);
            VBS_SubsystemLevelSet(137, VBS_LEVEL_OFF);
            VBS_SubsystemLevelSet(r.subsystem, VBS_LEVEL_DEBUG);
        });
        console_.Fresh();
        Run([] {
            const u32 value = 0;
            CTP_StatusLights_NvsUpdate(5199, &value, 4, 0, 0, 0);
        });
        KRN_ClockStep(2);
        EXPECT_EQ(console_.Seen("Unknown key 5199 passed to CTP_StatusLights_NvsUpdate\n"), r.shown) << r.subsystem;
    }
}

}  // namespace
