// The head Z stage on its real path: the brake output and the "ZStage"
// stepper on the stepper board plant, inside the whole firmware on the
// virtual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "Board/IOS/IOS.h"
#include "Core/ERR/ERR.h"
#include "MDH/MDHCTP.h"
#include "MDH/MDHCTPPRIV.h"
#include "Machine/STEPPERBOARD.h"
#include "Media/MDH/MDHPRIV.h"
#include "Media/MDHFETCH/MDHFETCHEVENTS.h"

namespace {

using stepper_test::StepperBoard;
constexpr u16 E = MDH_ENGINE;

u16 Fault(u32* buttons = nullptr) { return fetch_test::FaultCode(E, buttons); }
bool Unlocked() { return IOS_PointRead(MDHCTP_Point("HS_UnlockDrive")) != 0; }

class ZStageTest : public FirmwareTest {
  protected:
    void SetUp() override {
        stepper_test::StoreOptions({PRD_OPT_ZSTAGE});
        StepperBoard::Install();
        FwBoot();
        Command("verbose user level expert");
        Command("verbose level expert all");
    }
    static u16 Motor() { return MDHCTP_Motors[0]; }
    static StepperBoard& Board() { return StepperBoard::Get(); }
    void Real() {
        MDH_Simulation = 0;
        MDHCORE_FlagSet(E, MDHFRDEF_TASK_SIMULATED, 0);
        MDHCORE_FlagSet(E, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
        MDHCORE_FlagSet(E, MDHFRDEF_TASK_INITIALIZED, 1);
        MDHCORE_FaultSet(E, 0, 0);
        StepperBoard::MotionStart();
        NU_Sleep(2);
    }
};

// The brake: locking a locked stage neither switches nor waits; unlocking
// lets the brake settle for 80 ticks; a locked stage refuses to move (40732).
TEST_F(ZStageTest, BrakeSwitchesOnlyWhenNeeded) {
    Run([&] {
        Real();
        IOS_PointWrite(MDHCTP_Point("HS_UnlockDrive"), 0);
        u32 t0 = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPENGINE_HeadStageLock(), 1);
        EXPECT_LE(NU_Retrieve_Clock() - t0, 1u);
        u32 buttons = 0;
        EXPECT_EQ(MDHCTPENGINE_HeadStageJog(0.5, 0.2, 0.2, 1, 0), 0);
        EXPECT_EQ(Fault(&buttons), 40732);
        EXPECT_EQ(buttons, 15u);
        t0 = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPENGINE_HeadStageUnlock(), 1);
        EXPECT_GE(NU_Retrieve_Clock() - t0, 80u);
        EXPECT_TRUE(Unlocked());
        t0 = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPENGINE_HeadStageUnlock(), 1);
        EXPECT_LE(NU_Retrieve_Clock() - t0, 1u);
    });
}

// A jog of 0 mm is a jog of 0.001 mm; an uninitialised engine refuses (40730).
TEST_F(ZStageTest, ZeroJogMovesOneMicron) {
    Run([&] {
        Real();
        IOS_PointWrite(MDHCTP_Point("HS_UnlockDrive"), 1);
        Board().Place(Motor(), 1.0);
        EXPECT_EQ(MDHCTPENGINE_HeadStageJog(0.0, 0.2, 0.2, 1, 0), 1) << Fault();
        EXPECT_NEAR(Board().Of(Motor()).mm, 1.001, 0.0003);
        MDHCORE_FlagSet(E, MDHFRDEF_TASK_INITIALIZED, 0);
        EXPECT_EQ(MDHCTPENGINE_HeadStageJog(0.5, 0.2, 0.2, 1, 0), 0);
        EXPECT_EQ(Fault(), 40730);
    });
}

// Home: a stage found within 0.005 mm of its zero passes silently; 0.006 mm
// reports the lost steps (40255 with 6); the counter is zeroed and the stage
// marked homed. An uninitialised engine skips the comparison.
TEST_F(ZStageTest, HomeReportsLostSteps) {
    Run([&] {
        Real();
        IOS_PointWrite(MDHCTP_Point("HS_UnlockDrive"), 1);
        struct {
            double lost;
            bool initialised, warned;
        } rows[] = {{0.004, true, false}, {0.006, true, true}, {0.006, false, false}};
        for (const auto& r : rows) {
            MDHCORE_FlagSet(E, MDHFRDEF_TASK_INITIALIZED, r.initialised ? 1 : 0);
            Board().Place(Motor(), 1.0);
            Board().Of(Motor()).mm -= r.lost;
            MDHCTPENGINE_HeadStageHomed = 0;
            console_.Fresh();
            EXPECT_EQ(MDHCTPENGINE_HeadStageHome(), 1) << r.lost << " fault " << Fault();
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            double pos = 1;
            const u16 m = Motor();
            EXPECT_EQ(SMC_MotorPositionGetReal(&m, &pos), 0);
            EXPECT_NEAR(pos, 0.0, 1e-9);
            EXPECT_EQ(MDHCTPENGINE_HeadStageHomed, 1);
            if (r.warned)
                EXPECT_HAS(out, "The ZStage stepper motor is losing steps (0.006 mm)");
            else
                EXPECT_LACKS(out, "losing steps");
        }
        // Idle: the stage is no longer known to be homed.
        EXPECT_EQ(MDHCTPENGINE_HeadStageIdle(), 1);
        EXPECT_EQ(MDHCTPENGINE_HeadStageHomed, 0);
    });
}

// A changed stepper setting is stored, and programmed into its motor when
// the motor takes it: on the stepper board a microstep rate of 8 is the
// divider 32 / 8 in the channel's register, a gain of 0.3 is 300.
TEST_F(ZStageTest, ChangedSettingsReachTheMotorOnItsBoard) {
    Command("access field");
    std::string out = Command("prm mh ZStageMSR 8");
    EXPECT_HAS(out, "*** Command Complete");
    EXPECT_LACKS(out, "not applied");
    EXPECT_EQ(Board().Reg(Board().Of(Motor()), SMC_REG_MICROSTEP), 4u);
    out = Command("prm mh ZStageGain 0.3");
    EXPECT_HAS(out, "*** Command Complete");
    EXPECT_LACKS(out, "not applied");
    EXPECT_EQ(Board().Reg(Board().Of(Motor()), SMC_REG_GAIN), 300u);
}

// Without a stepper board (the default machine and the autoloader's motors
// on a machine with the autoloader) a changed setting cannot be programmed:
// the value is stored, the line says the motor's settings were not applied
// with the motor's code, as at start-up, the command ends as for any stored
// value and the firmware goes on.
struct NotApplied {
    const char* table;
    const char* name;
    const char* value;
    const char* motor;
};

class StepperSettingsTest : public FirmwareTest {
  protected:
    // Each row typed as `prm` (or `set`, every other row) at field access.
    void Check(const NotApplied* rows, size_t n) {
        Command("access field");
        for (size_t i = 0; i < n; ++i) {
            const NotApplied& r = rows[i];
            const std::string line = std::string(i % 2 ? "set " : "prm ") + r.table + " " + r.name + " " + r.value;
            const std::string out = Command(line);
            EXPECT_HAS(out, std::string("Stepper ") + r.motor + " settings not applied (") << line;
            EXPECT_HAS(out, "*** Command Complete") << line;
            EXPECT_LACKS(out, "Firmware Error") << line;
            // Stored: `prm` lists the new value next to the name.
            char listed[64];
            std::snprintf(listed, sizeof listed, "%-15s %s ", r.name, r.value);
            EXPECT_HAS(Command(std::string("prm ") + r.table), listed) << line;
        }
    }
};

TEST_F(StepperSettingsTest, DefaultMachineStoresTheZStageKeysAndGoesOn) {
    FwBoot();
    const NotApplied rows[] = {
        {"mh", "ZStageMSR", "8", "ZStage"},
        {"mh", "ZStageGain", "0.300", "ZStage"},
        {"mh", "ZStageSPM", "900.000", "ZStage"},
        {"mh", "ZStageMSR", "2", "ZStage"},
    };
    Check(rows, sizeof rows / sizeof rows[0]);
    EXPECT_EQ(MDHCTP_Mh.zstage_msr, 2);
    EXPECT_EQ(MDHCTP_Mh.zstage_gain, 300);
    EXPECT_EQ(MDHCTP_Mh.zstage_spm, 900000);
}

TEST_F(StepperSettingsTest, AutoloaderMotorKeysAreStoredAndGoOn) {
    stepper_test::StoreOptions({PRD_OPT_AUTOLOADER, PRD_OPT_MCU});
    FwBoot();
    const NotApplied rows[] = {
        {"mhauto", "FetcherGain", "4.000", "Fetcher"},
        {"mhauto", "LoadTableSPM", "2.000", "LoadTable"},
        {"mhauto", "UnloadTableMSR", "8", "UnloadTable"},
        {"mhauto", "EjectorMSR", "2", "Ejector"},
        {"mhauto", "PunchSPM", "150000.000", "Punch"},
        {"mhauto", "PunchGain", "2.000", "Punch"},
    };
    Check(rows, sizeof rows / sizeof rows[0]);
    EXPECT_EQ(MDHCTP_Mh.gain[0], 4000);
    EXPECT_EQ(MDHCTP_Mh.spm[1], 2000);
    EXPECT_EQ(MDHCTP_Mh.msr[2], 8);
    EXPECT_EQ(MDHCTP_Mh.msr[3], 2);
    EXPECT_EQ(MDHCTP_Mh.spm[4], 150000000);
    EXPECT_EQ(MDHCTP_Mh.gain[4], 2000);
}

}  // namespace
