// Stepper-motor control on the virtual clock, against a simulated stepper
// board behind the register transport.
#include <gtest/gtest.h>

#include "Core/ERR/ERR.h"
#include "Core/MSG/MSG.h"
#include "Machine/SMC/SMC.h"
#include "Platform/Kernel/KERNEL.h"
#include "STEPPERBOARD.h"
#include "support/TASKRUNS.h"

namespace {

using namespace stepper_test;

// Runs stepper-motor requests against a simulated board whose registers, command log and reports
// the tests set and read directly. A request returns 0 when taken, and later results reach
// RecordAnswer, which fills the shared list behind Answers. Boot installs the board, Configure
// gives a motor the settings a start needs, and LoadAndStart takes it as far as its "started"
// answer, after which a report or a time-out ends the move. Tests with parameters cover the motor
// table, the ends of a move and the hardware diagnosis, and the last ones the console lines.
class SmcTest : public FirmwareTest {
  protected:
    void Boot(const std::vector<PRD_OptionId>& options = {}) {
        // Options are stored before FwBoot so that this start builds its motor table from them.
        if (!options.empty()) StoreOptions(options);
        g_fw_after_start = [] { StepperBoard::Install(); };
        FwBoot();
    }
    // Returns quietly when its ticks run out, so callers assert afterwards. The default of 100
    // ticks is 5 seconds; it sleeps, so it needs a running task.
    static void WaitFor(const std::function<bool()>& pred, u32 ticks = 100) {
        for (u32 i = 0; i < ticks && !pred(); ++i) NU_Sleep(1);
    }
    // A motor ready to start: microsteps, steps per unit and gain set.
    static void Configure(u16 m, u32 gain = 1000) {
        ASSERT_EQ(SMC_MotorMicrostepSet(&m, 8), 0);
        ASSERT_EQ(SMC_MotorStepsPerUnitSet(&m, 100.0), 0);
        ASSERT_EQ(SMC_MotorGainSet(&m, gain), 0);
    }
    // Loads a move (or home) and starts it; answers once the start said "started".
    static void LoadAndStart(u16 m, bool home, u32 timeout_ms) {
        Answers().clear();
        if (home)
            ASSERT_EQ(SMC_MotorHome(&m, 1000, 1, RecordAnswer), 0);
        else
            ASSERT_EQ(SMC_MotorMove(&m, 1000, 5000, 4000, 1, RecordAnswer), 0);
        WaitFor([] { return Answers().size() == 1; });
        ASSERT_EQ(Answers().size(), 1u);
        EXPECT_EQ(Answers()[0].kind, MSG_KIND_STATE);
        EXPECT_EQ(Answers()[0].code, 1);
        ASSERT_EQ(SMC_MotorStart(&m, 2, 0, timeout_ms, 2, RecordAnswer), 0);
        WaitFor([] { return Answers().size() == 2; });
        ASSERT_EQ(Answers().size(), 2u);
        EXPECT_EQ(Answers()[1].kind, MSG_KIND_STATE);
        EXPECT_EQ(Answers()[1].code, 0) << "state 0: the board has started";
    }
};

TEST_F(SmcTest, RateEncodingAndLimits) {
    Boot();
    Run([] {
        // These are the top of both ranges, which map to the full 16 and 32 bits. Values are
        // replaced in place, and a null pointer leaves that rate out.
        u32 v = 6000, a = 18000000;
        ASSERT_EQ(SMC_RatesEncode(nullptr, &a, &v), 0);
        EXPECT_EQ(v, 65535u);
        EXPECT_EQ(a, 4294967295u);
        v = 1;
        SMC_RatesEncode(nullptr, nullptr, &v);
        // Rounds down: 1 * 65535 / 6000 is 10.9 and gives 10.
        EXPECT_EQ(v, 10u);
        v = 6001;
        EXPECT_EQ(ERR_ParamErrorCodeGet(SMC_RatesEncode(nullptr, nullptr, &v)), SMC_ERR_VELOCITY);
        a = 18000001;
        EXPECT_EQ(ERR_ParamErrorCodeGet(SMC_RatesEncode(nullptr, &a, nullptr)), SMC_ERR_ACCELERATION);
        // The signed acceleration range is half the unsigned one, 9000000 for 2147483647, because
        // one bit goes to the sign; 9000001 is the first value past it.
        s32 sa = -9000000, sv = -6000;
        ASSERT_EQ(SMC_SignedRatesEncode(nullptr, &sa, &sv), 0);
        EXPECT_EQ(sa, -2147483647);
        EXPECT_EQ(sv, -65535);
        sa = 9000001;
        EXPECT_EQ(ERR_ParamErrorCodeGet(SMC_SignedRatesEncode(nullptr, &sa, nullptr)), SMC_ERR_ACCELERATION);
        u32 dv = 65535, da = 4294967295u;
        SMC_RatesDecode(&da, &dv);
        EXPECT_EQ(dv, 6000u);
        // Decoding rounds down too, so 18000000 comes back from the round trip as 17999999, while
        // the velocity comes back exact.
        EXPECT_EQ(da, 17999999u);
        // Waits on the move timer: never 0 ticks for a non-zero wait, no wrap.
        EXPECT_EQ(SMCCORE_TimeoutTicks(0), 0u);
        EXPECT_EQ(SMCCORE_TimeoutTicks(1), 1u);
        EXPECT_EQ(SMCCORE_TimeoutTicks(49), 1u);
        EXPECT_EQ(SMCCORE_TimeoutTicks(50), 1u);
        EXPECT_EQ(SMCCORE_TimeoutTicks(51), 2u);
        EXPECT_EQ(SMCCORE_TimeoutTicks(1000), 20u);
        // A tick is 50 ms and a started tick counts in full. 4294967294 / 50 is 85899345.9, so
        // 85899346; adding 49 before the division would wrap in 32 bits.
        EXPECT_EQ(SMCCORE_TimeoutTicks(4294967294u), 85899346u);
    });
}

// Motor table over the option sets: presence, board addresses, partners,
// shared and halved flags.
struct TableCase {
    std::vector<PRD_OptionId> options;
    u16 present_mask;      // bit n = motor n present
    // The expected partner, or the motor's own number when the other motor on its board is not
    // present.
    u16 partner_of_zstage;
    u16 partner_of_loadtable;
};

// Joins the fixture's helpers with GoogleTest's parameters, so each row boots the firmware afresh
// with its own options.
class SmcTableTest : public SmcTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(SmcTableTest, PresencePartnersAndSharing) {
    const TableCase& c = GetParam();
    Boot(c.options);
    Run([&] {
        ASSERT_EQ(SMC_MotorCountGet(), 6);
        // The table keeps its six entries whatever the options are; an absent motor reads as zero
        // flags and address, has no name and is refused by the operations.
        for (u16 m = 0; m < 6; ++m) {
            SMC_MotorInfo info = {};
            ASSERT_EQ(SMC_MotorInfoGet(m, &info), 0);
            const bool present = (c.present_mask & (1u << m)) != 0;
            EXPECT_EQ((info.flags & SMC_FLAG_PRESENT) != 0, present) << m;
            if (!present) {
                EXPECT_EQ(info.flags, 0) << m;
                EXPECT_EQ(info.board_address, 0) << m;
                EXPECT_EQ(SMC_MotorNameGet(&m), nullptr);
                u32 st = 0;
                EXPECT_EQ(SMC_MotorStatusGet(&m, &st), SMC_ERR_MOTOR_RANGE);
                EXPECT_EQ(SMC_MotorHome(&m, 10, 0, nullptr), SMC_ERR_MOTOR_RANGE);
                continue;
            }
            // The type goes in the upper four bits and the number in the lower four, so type 3
            // with number 0 gives 30h, the board address used throughout these tests.
            EXPECT_EQ(info.board_address, SMC_MotorTable[m].board_type << 4 | SMC_MotorTable[m].board_number);
            // ZStage/Fetcher and LoadTable/Ejector share boards whether or
            // not the other motor is present; UnloadTable and Punch are alone.
            const bool shared = m <= 2 || m == 4;
            EXPECT_EQ((info.flags & SMC_FLAG_SHARED) != 0, shared) << m;
            EXPECT_EQ((info.flags & SMC_FLAG_HALVED) != 0, shared) << m;
            EXPECT_NE(info.flags & SMC_FLAG_DUAL, 0) << m;
        }
        SMC_MotorInfo info = {};
        SMC_MotorInfoGet(0, &info);
        EXPECT_EQ(info.partner, c.partner_of_zstage);
        SMC_MotorInfoGet(2, &info);
        EXPECT_EQ(info.partner, c.partner_of_loadtable);
        // Starts at a number no motor has, so that a found id of 0 is clearly written by the call.
        // The lookup ignores case, as the two spellings below show.
        u16 id = 9;
        EXPECT_EQ(SMC_MotorIdGet("zstage", &id), 0);
        EXPECT_EQ(id, 0);
        EXPECT_EQ(SMC_MotorIdGet("PUNCH", &id), 0) << "absent motors are found too";
        EXPECT_EQ(id, 5);
        EXPECT_EQ(SMC_MotorIdGet("Stapler", &id), SMC_ERR_NAME_NOT_FOUND);
    });
}

// The mask has one bit per motor: 0x1D is 11101, motors 0, 2, 3 and 4. In the last row the
// autoloader and the punch account for 0x3D, and motor 1 is there without PRD_OPT_ZSTAGE, so its
// partner number changes as well.
INSTANTIATE_TEST_SUITE_P(
    Options, SmcTableTest,
    ::testing::Values(TableCase{{}, 0x01, 0, 2}, TableCase{{PRD_OPT_ZSTAGE}, 0x03, 1, 2},
                      TableCase{{PRD_OPT_AUTOLOADER}, 0x1D, 0, 4}, TableCase{{PRD_OPT_PUNCH}, 0x21, 0, 2},
                      TableCase{{PRD_OPT_AUTOLOADER, PRD_OPT_MCU, PRD_OPT_PUNCH}, 0x3F, 1, 4}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::to_string(info.index); });

TEST_F(SmcTest, SharedBoardLimitsAndDualMode) {
    Boot({PRD_OPT_ZSTAGE});
    Run([] {
        const u16 zstage = 0, fetcher = 1;
        // On a shared board a motor gets half of the full rate of 6000, so 3000 is accepted next.
        EXPECT_EQ(ERR_ParamErrorCodeGet(SMC_MotorMove(&zstage, 6000, 1000, 10, 0, nullptr)), SMC_ERR_VELOCITY);
        ASSERT_EQ(SMC_MotorMove(&zstage, 3000, 1000, 10, 0, RecordAnswer), 0);
        EXPECT_EQ(ERR_ParamErrorCodeGet(SMC_MotorMove(&zstage, 3000, 1000, 10, 0, nullptr)), SMC_ERR_RESERVED)
            << "a second load before the first move ended";
        // A loaded move reserves its motor, and the mode cannot be changed until the motor is
        // freed, either by the end of its move or by SMC_MotorUnreserve as here.
        EXPECT_EQ(ERR_ParamErrorCodeGet(SMC_DualStepperModeSet(&zstage, 1)), SMC_ERR_RESERVED);
        SMC_MotorUnreserve(&zstage);
        ASSERT_EQ(SMC_DualStepperModeSet(&zstage, 1), 0);
        ASSERT_EQ(SMC_MotorMove(&zstage, 6000, 1000, 10, 0, nullptr), 0) << "full rate out of dual mode";
        // With ZStage loaded at the full rate there is nothing left on the board for its partner,
        // so the Fetcher is refused for bandwidth although it is idle itself.
        EXPECT_EQ(ERR_ParamErrorCodeGet(SMC_MotorHome(&fetcher, 100, 0, nullptr)), SMC_ERR_BANDWIDTH);
        // The same invalid mode 2 gives two different errors: the reservation is checked before
        // the value, so the value is only complained about once the motor is free.
        EXPECT_EQ(ERR_ParamErrorCodeGet(SMC_DualStepperModeSet(&zstage, 2)), SMC_ERR_RESERVED);
        SMC_MotorUnreserve(&zstage);
        EXPECT_EQ(ERR_ParamErrorCodeGet(SMC_DualStepperModeSet(&zstage, 2)), SMC_ERR_DUAL_MODE);
        // Gain limits by channel: 5000 on channel 0 of a SOLMAR board.
        EXPECT_EQ(SMC_MotorGainSet(&fetcher, 4000), 0);
        // The same 4000 that the Fetcher on channel 0 accepted is too much for ZStage on channel
        // 1, so its limit is lower.
        EXPECT_EQ(ERR_ParamErrorCodeGet(SMC_MotorGainSet(&zstage, 4000)), SMC_ERR_GAIN);
    });
}

TEST_F(SmcTest, ImmediateOperationChecks) {
    Boot();
    Run([] {
        const u16 m = 0, bad = 17;
        // Refused because nothing has been configured yet; this has to come before the settings
        // made below.
        EXPECT_EQ(ERR_ParamErrorCodeGet(SMC_MotorStart(&m, 2, 0, 100, 0, nullptr)), SMC_ERR_INIT_PARAMS);
        EXPECT_EQ(SMC_MotorCurrentSet(&bad, 3), 0) << "level 3 changes nothing, checked first";
        // Level 4 is refused for its value although motor 17 does not exist either, so the level
        // is looked at before the motor.
        EXPECT_EQ(SMC_MotorCurrentSet(&bad, 4), SMC_ERR_CURRENT);
        EXPECT_EQ(ERR_ParamErrorCodeGet(SMC_MotorMicrostepSet(&m, 3)), SMC_ERR_MICROSTEP);
        ASSERT_EQ(SMC_MotorStepsPerUnitSet(&m, 2.5), 0);
        ASSERT_EQ(SMC_MotorMicrostepSet(&m, 8), 0);
        // The register holds 4 for 8 microsteps, so the board gets a coded value and not the
        // number itself. The extra parentheses keep the comma inside the braces from splitting the
        // macro's arguments.
        EXPECT_EQ((StepperBoard::Get().regs[{0x30, 0x723}]), 4u);
        SMC_MotorInfo info = {};
        SMC_MotorInfoGet(0, &info);
        // 2.5 steps per unit times 8 microsteps per step.
        EXPECT_DOUBLE_EQ(info.microsteps_per_unit, 20.0);
        ASSERT_EQ(SMC_MotorGainSet(&m, 1000), 0);
        // The settings are complete by now, so it is the current level 0 that is refused.
        EXPECT_EQ(ERR_ParamErrorCodeGet(SMC_MotorStart(&m, 0, 0, 100, 0, nullptr)), SMC_ERR_CURRENT);
        u32 value = 0;
        StepperBoard::Get().regs.clear();
        EXPECT_EQ(ERR_ParamErrorCodeGet(SMC_MotorParamGet(&m, 12, &value)), SMC_ERR_PARAMETER);
        ASSERT_EQ(SMC_MotorPositionSet(&m, -400), 0);
        double real = 0.0;
        ASSERT_EQ(SMC_MotorParamGetReal(&m, 5, &real), 0);
        // The position is set in microsteps and read back in units: -400 / 20 = -20.
        EXPECT_DOUBLE_EQ(real, -20.0);
        // A board that never frees its command register.
        StepperBoard::Get().command_busy = true;
        EXPECT_EQ(ERR_ParamErrorCodeGet(SMC_MotorHwReset(&m)), SMC_ERR_NOT_PROCESSING);
        StepperBoard::Get().command_busy = false;
        // Stop on a motor that is not started answers at once, here.
        Answers().clear();
        EXPECT_EQ(SMC_MotorStop(&m, 7, RecordAnswer), 0);
        // No wait in between: the answer is already there when SMC_MotorStop returns, with code 1
        // as for a completed stop.
        ASSERT_EQ(Answers().size(), 1u);
        EXPECT_EQ(Answers()[0].tag, 7u);
        EXPECT_EQ(Answers()[0].code, 1);
    });
}

// End of a move: what the board reports decides the final answer.
struct EndCase {
    const char* what;
    bool home;          // a home command (else a move)
    u32 status;         // reported status; 0xFFFFFFFF: no report (time-out)
    u32 diagnostic;     // diagnostic register of the channel
    u16 kind;           // final answer kind
    u16 code;           // state 1 or the error code
};

// Each row boots, starts a move or a home, and lets the board report its end or stay silent.
class SmcEndTest : public SmcTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SmcEndTest, AnswerFromReport) {
    const EndCase& c = GetParam();
    Boot();
    Run([&] {
        const u16 m = 0;
        Configure(m);
        LoadAndStart(m, c.home, c.status == 0xFFFFFFFFu ? 1000 : SMC_TIMEOUT_NONE);
        // Set after the start and before the report, because the diagnostic is read when the move
        // ends. For motor 0 the channel's registers begin at 0x720.
        StepperBoard::Get().regs[{0x30, 0x72F}] = c.diagnostic;
        // Forgets the commands of the load and the start, so the checks below see what the end of
        // the move sent.
        StepperBoard::Get().commands.clear();
        if (c.status != 0xFFFFFFFFu) {
            StepperBoard::Report(m, c.status);
        } else {
            // The time-out of 1000 ms is 20 ticks, so after 19 there must still be no final
            // answer; the wait below then covers the last one.
            NU_Sleep(19);
            EXPECT_EQ(Answers().size(), 2u) << "still moving one tick before its time-out";
        }
        WaitFor([] { return Answers().size() == 3; }, 40);
        ASSERT_EQ(Answers().size(), 3u) << c.what;
        EXPECT_EQ(Answers()[2].tag, 2u);
        EXPECT_EQ(Answers()[2].kind, c.kind) << c.what;
        EXPECT_EQ(Answers()[2].code, c.code) << c.what;
        EXPECT_TRUE(StepperBoard::Get().Commanded(SMC_CMD_ACK)) << "every ended move is acknowledged";
        EXPECT_TRUE(StepperBoard::Get().Commanded(SMC_CMD_CURRENT_ZERO)) << "end current applied";
        // The board is told to stop at once on a time-out and not otherwise, since in the other
        // rows it has itself reported the end.
        EXPECT_EQ(StepperBoard::Get().Commanded(SMC_CMD_STOP_NOW), c.status == 0xFFFFFFFFu);
        if (c.diagnostic != 0) {
            EXPECT_EQ((StepperBoard::Get().regs[{0x30, 0x72F}]), 0u) << "diagnostic cleared";
        }
        SMC_MotorInfo info = {};
        SMC_MotorInfoGet(m, &info);
        // The motor must be free again after a failure just as after a success, or the next load
        // would be refused as reserved.
        EXPECT_EQ(info.flags & (SMC_FLAG_RESERVED | SMC_FLAG_STARTED), 0);
        EXPECT_EQ(info.current_command, SMC_MSG_IDLE);
    });
}

// The home sensor ends a home well but is an error on a move. In the error rows the board's code
// sits above the low byte: 0xA00 is code 10, and 0x900 is code 9, where the diagnostic bit 0x200
// then decides the exact error.
INSTANTIATE_TEST_SUITE_P(
    Reports, SmcEndTest,
    ::testing::Values(EndCase{"done", false, SMC_ST_DONE, 0, MSG_KIND_STATE, 1},
                      EndCase{"away sensor", false, SMC_ST_AWAY, 0, MSG_KIND_ERROR, SMC_ERR_AWAY_SENSOR},
                      EndCase{"home sensor on a move", false, SMC_ST_HOME, 0, MSG_KIND_ERROR, SMC_ERR_HOME_SENSOR},
                      EndCase{"home sensor on a home", true, SMC_ST_HOME | SMC_ST_DONE, 0, MSG_KIND_STATE, 1},
                      EndCase{"away sensor on a home", true, SMC_ST_AWAY, 0, MSG_KIND_ERROR, SMC_ERR_AWAY_SENSOR},
                      EndCase{"not initialised", false, SMC_ST_ERROR | 0xA00, 0, MSG_KIND_ERROR,
                              SMC_ERR_NOT_INITIALIZED},
                      EndCase{"hardware failure", false, SMC_ST_ERROR | 0x900, 0x200, MSG_KIND_ERROR, SMC_ERR_CABLE},
                      EndCase{"time-out", false, 0xFFFFFFFFu, 0, MSG_KIND_ERROR, SMC_ERR_TIMEOUT}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::to_string(info.index); });

TEST_F(SmcTest, StopWhileMovingAnswersStartThenStop) {
    Boot();
    Run([] {
        const u16 m = 0;
        Configure(m);
        LoadAndStart(m, false, SMC_TIMEOUT_NONE);
        ASSERT_EQ(SMC_MotorStop(&m, 3, RecordAnswer), 0);
        EXPECT_TRUE(StepperBoard::Get().Commanded(SMC_CMD_STOP));
        // Stopping sends the command and leaves the move open; it is the board's report that
        // closes it.
        EXPECT_EQ(Answers().size(), 2u) << "the stop ends nothing by itself";
        StepperBoard::Report(m, SMC_ST_DONE);
        WaitFor([] { return Answers().size() == 4; });
        ASSERT_EQ(Answers().size(), 4u);
        // The report answers two requests in order: first the start with tag 2, told that it was
        // preempted, then the stop with tag 3, which succeeded.
        EXPECT_EQ(Answers()[2].tag, 2u);
        EXPECT_EQ(Answers()[2].code, SMC_ERR_PREEMPTED);
        EXPECT_EQ(Answers()[3].tag, 3u);
        EXPECT_EQ(Answers()[3].kind, MSG_KIND_STATE);
        EXPECT_EQ(Answers()[3].code, 1);
        EXPECT_EQ(ERR_ParamErrorCodeGet(SMC_MotorStart(&m, 2, 0, 100, 0, nullptr)), 0)
            << "a new start after the end is accepted";
    });
}

TEST_F(SmcTest, StartFailuresAndUnmatchedReports) {
    Boot();
    Run([] {
        const u16 m = 0;
        Configure(m);
        Answers().clear();
        StepperBoard::Get().go_fails = SMC_ERR_CAN;
        // The start is taken with 0 because the command goes out later, so the failure comes
        // through the callback as the one answer, with no "started" before it.
        ASSERT_EQ(SMC_MotorStart(&m, 1, 3, SMC_TIMEOUT_NONE, 4, RecordAnswer), 0);
        WaitFor([] { return !Answers().empty(); });
        ASSERT_EQ(Answers().size(), 1u);
        EXPECT_EQ(Answers()[0].code, SMC_ERR_CAN);
        SMC_MotorInfo info = {};
        SMC_MotorInfoGet(m, &info);
        EXPECT_EQ(info.flags & (SMC_FLAG_RESERVED | SMC_FLAG_STARTED), 0) << "a failed go frees the motor";
        StepperBoard::Get().go_fails = 0;
        // A report of a motor that is not started only updates its status.
        StepperBoard::Report(m, SMC_ST_HOME);
        NU_Sleep(2);
        EXPECT_EQ(Answers().size(), 1u);
        SMC_MotorInfoGet(m, &info);
        EXPECT_EQ(info.status, SMC_ST_HOME);
        EXPECT_NE(info.flags & SMC_FLAG_REPORTED, 0);
    });
}

// Hardware diagnosis by board, channel and diagnostic bits.
struct DiagCase {
    u16 motor;       // 0 ZStage: SOLMAR channel 1; 1 Fetcher: SOLMAR channel 0
    u32 diagnostic;
    u32 driver;      // driver status register 0x109
    u16 code;
};

class SmcDiagTest : public SmcTest, public ::testing::WithParamInterface<DiagCase> {};

TEST_P(SmcDiagTest, FailureFromDiagnosticBits) {
    const DiagCase& c = GetParam();
    Boot({PRD_OPT_ZSTAGE});
    Run([&] {
        StepperBoard& b = StepperBoard::Get();
        // Channel 1 has its registers from 0x720 and channel 0 from 0x700, and motor 0 is the one
        // on channel 1.
        const u16 base = c.motor == 0 ? 0x720 : 0x700;
        b.regs[{0x30, static_cast<u16>(base + SMC_REG_DIAGNOSTIC)}] = c.diagnostic;
        b.regs[{0x30, SMC_REG_DRIVER_STATUS}] = c.driver;
        // Called directly, without a move, so a row tests just the choice of error from the
        // register bits.
        const u16 status = SMCCORE_HardwareFailureFind(c.motor);
        EXPECT_EQ(ERR_ParamErrorCodeGet(status), c.code);
        EXPECT_NE(status, c.code) << "a parameterized error naming the motor";
        EXPECT_EQ((b.regs[{0x30, static_cast<u16>(base + SMC_REG_DIAGNOSTIC)}]), 0u);
    });
}

// The same bit can mean different things by channel: 0x400 is the home and away cable on channel 1
// but the power cable on channel 0. On channel 0 bit 0x200 also asks the driver register: 0x2000
// over-current, 0x4000 over-temperature, both a driver fault, neither under-voltage. In 0x180 the
// bit 0x100 decides.
INSTANTIATE_TEST_SUITE_P(
    Bits, SmcDiagTest,
    ::testing::Values(DiagCase{0, 0x100, 0, SMC_ERR_NO_48V}, DiagCase{0, 0x001, 0, SMC_ERR_ALT_SENSOR_CABLE},
                      DiagCase{0, 0x400, 0, SMC_ERR_HOME_AWAY_CABLE}, DiagCase{0, 0x200, 0, SMC_ERR_CABLE},
                      DiagCase{0, 0x800, 0, SMC_ERR_BRAKE_OVERRIDE}, DiagCase{0, 0x1000, 0, SMC_ERR_HW_CHECK},
                      DiagCase{1, 0x1000, 0, SMC_ERR_HOME_AWAY_CABLE}, DiagCase{1, 0x400, 0, SMC_ERR_POWER_CABLE},
                      DiagCase{1, 0x800, 0, SMC_ERR_DATA_CABLE}, DiagCase{1, 0x200, 0x2000, SMC_ERR_OVER_CURRENT},
                      DiagCase{1, 0x200, 0x4000, SMC_ERR_OVER_TEMPERATURE},
                      DiagCase{1, 0x200, 0, SMC_ERR_UNDER_VOLTAGE},
                      DiagCase{1, 0x200, 0x6000, SMC_ERR_DRIVER_FAULT}, DiagCase{1, 0x2000, 0, SMC_ERR_HW_CHECK},
                      DiagCase{1, 0x180, 0, SMC_ERR_NO_48V}),
    [](const ::testing::TestParamInfo<DiagCase>& info) { return std::to_string(info.index); });

TEST_F(SmcTest, MonitorCommands) {
    Boot();
    // Steps a fixed ten ticks instead of waiting for the result line as Command does, so a line
    // that ended without one would show up as missing text.
    auto type = [&](const std::string& line) {
        console_.Fresh();
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
        KRN_ClockStep(10);
        return console_.Fresh();
    };
    // Every line ends with its result line, as any other command's does: a
    // script on the pipe waits for it, and a refused line is marked failed.
    std::string out = type("smc");
    EXPECT_HAS(out, "ZStage          0       30h       1       720h     No \n");
    EXPECT_LACKS(out, "Fetcher");
    EXPECT_HAS(out, "\n*** Command Complete\n");
    out = type("smc ZStage");
    EXPECT_HAS(out, "ZStage          0       30h       1       720h     No \n\n*** Command Complete\n");
    // Each of these puts a name that is no motor where the name belongs, and the name is refused
    // whatever follows it.
    for (const char* refused : {"smc tachpos", "smc bogus status", "smc tachpos stop", "smc tachpos query"})
        EXPECT_HAS(type(refused),
                   "ERROR 40014: Stepper motor name not found\n*** Command Failed: 40014\n   [Stepper motor name not found]\n")
            << refused;
    // A refusal's first line names its motor as the result line does.
    EXPECT_HAS(type("smc zstage move 7000 100 5"),
               "ERROR 40008: Invalid velocity value specified [ZStage]\n*** Command Failed: 40008\n");
    // Refused because the steps per unit are not set yet, so the position in this test must stay
    // before anything that configures the motor.
    EXPECT_HAS(type("smc ZStage queryr vel"), "ERROR 40026: Invalid initialization parameters specified [ZStage]\n"
                                              "*** Command Failed: 40026\n");
    out = type("smc zstage status");
    EXPECT_HAS(out, "\nMOTOR 0 STATUS\n---------------\n\nDirection mode:\n");
    EXPECT_HAS(out, "  Sensor 7: unused\n");
    EXPECT_HAS(out, "No Error\nNormal Relative Mode\n");
    // A board error shows as 56 followed by its code in two digits.
    for (const auto& [code, line] : {std::pair<u32, const char*>{9, "STP ERROR:  5609\n"}, {12, "STP ERROR:  5612\n"}}) {
        // The code goes above the low byte, as in a real report: 9 becomes 0x900. It is captured
        // by a copy because a name from a structured binding cannot be captured directly in C++17.
        KRN_RunAsTask([code = code] { StepperBoard::Report(0, SMC_ST_ENABLED | SMC_ST_ERROR | (code << 8)); });
        out = type("smc zstage status");
        EXPECT_HAS(out, line);
        EXPECT_LACKS(out, "No Error");
    }
    // Still looks at the output of the last pass, the one with code 12.
    EXPECT_HAS(out, "Normal Relative Mode\n*** Command Complete\n");
    EXPECT_HAS(type("smc zstage micro 8"), "Micro Step Rate written\n*** Command Complete\n");
    EXPECT_HAS(type("smc zstage query micro"), "Micro Step Rate = 8\n*** Command Complete\n");
    EXPECT_HAS(type("smc zstage position -25"), "Motor Position = -25\n*** Command Complete\n");
    // Compares the whole output, prompt and echo included, since a search for a part would miss
    // extra text.
    EXPECT_EQ(type("smc zstage stop"), "Vantor QXL>> smc zstage stop\n\r*** Command Complete\n")
        << "stop prints nothing but its result line";
}

}  // namespace

namespace {

// Sixty `smc zstage start half` lines typed in one write while the stepper
// task gets no time (a busy core): the lines past the room kept for the
// loads and the other callers are refused with 33525, so the monitor reads
// the whole write and every line ends; once the task runs again it works
// off what was taken and the monitor answers after.
TEST_F(SmcTest, StartsTypedInOneWriteBehindABusyStepperTaskAllEnd) {
    Boot();
    // Configured beforehand, so that the lines are refused for lack of room and not for missing
    // settings.
    Run([] { Configure(0); });
    NU_TASK* task = HoldReceiverOf(&SMC_Queue);
    ASSERT_NE(task, nullptr);
    console_.Fresh();
    constexpr size_t kLines = 60;  // the queue takes 50
    TypeInOneWrite("smc zstage start half", kLines);
    std::string out;
    // All 60 lines end while the task is still held, because a start line reports that it was
    // launched as soon as it is queued and does not wait for the motor.
    ASSERT_TRUE(GatherUntil(console_, out, "*** Command ", kLines, 1000)) << out;
    // The first start goes straight to the task waiting on its queue; the
    // queue then takes starts while 20 entries are free: 31 of them.
    constexpr size_t kTaken = 32;
    EXPECT_EQ(Occurrences(out, "Command launched successfully\n"), kTaken) << out;
    EXPECT_EQ(Occurrences(out, "The stepper motor controller has too many requests waiting, line not taken\n"
                               "*** Command Failed: 33525\n   [Failure Sending Message - Queue Full]\n"),
              kLines - kTaken)
        << out;
    // 31 of the 50 entries are in use. The first start went directly to the waiting task and takes
    // no entry.
    EXPECT_EQ(MSG_QueueRoomGet(&SMC_Queue), 19u) << "the lines leave the kept room free";
    ReleaseTask(task);
    // Room for 50 means that the queue is empty again, so every start taken has been fetched by
    // the task.
    ASSERT_TRUE(KRN_RunUntil([&] { return MSG_QueueRoomGet(&SMC_Queue) == 50; }, 1000)) << console_.Fresh();
    EXPECT_HAS(Command("smc zstage stop"), "*** Command Complete");
}

}  // namespace
