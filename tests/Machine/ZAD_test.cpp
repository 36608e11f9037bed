// The Z-drive axis: conversions, and requests through its command table with
// a simulated axis and with the stepper API against a simulated board.
#include <gtest/gtest.h>

#include "Core/ERR/ERR.h"
#include "Core/MSG/MSG.h"
#include "Machine/ZAD/ZAD.h"
#include "STEPPERBOARD.h"

namespace {

using namespace stepper_test;

// Shared by the fixture's helpers: SetUpAxis creates it and gives it to the axis, and Pump takes
// messages off it, so Pump may run only after the queue has been created.
NU_QUEUE g_axis_queue;

class ZadTest : public FirmwareTest {
  protected:
    void SetUp() override {
        g_fw_after_start = [] { StepperBoard::Install(); };
        FwBoot();
    }
    // Has to be called inside Run in each test that uses it, before the first request. The
    // argument picks the simulated axis (1) or the stepper API (0).
    static void SetUpAxis(u8 simulated) {
        ASSERT_EQ(MSG_QueueCreate("ZADQ", 10, &g_axis_queue), 0);
        const ZAD_Config config = {0, 3, 8, 2, 500, 8, simulated, 1};
        ASSERT_EQ(ZAD_Setup(&config, &g_axis_queue, nullptr), 0);
    }
    // The wiring's task: hands every answer on the axis queue to the axis.
    static void Pump(const std::function<bool()>& until, u32 ticks = 100) {
        // The condition is tested before each receive, and a receive waits one tick at most, so
        // the default gives up after 100 rounds. Running out is not reported here, which is why
        // callers assert the expected state or answer count afterwards.
        for (u32 i = 0; i < ticks && !until(); ++i) {
            MSG_Message* msg = nullptr;
            if (MSG_Receive(&msg, &g_axis_queue, 1) == 0 && msg != nullptr) ZAD_MessageHandle(msg);
        }
    }
};

TEST_F(ZadTest, Conversions) {
    Run([] {
        SetUpAxis(1);
        // gear 3, 200 steps per turn, 2 mm pitch, 8 microsteps.
        struct {
            s32 microns;
            // One turn is 200 x 8 x 3 = 4800 steps for 2000 microns. The small rows pin down the
            // truncation to full motor steps: 333 microns are 33.3 full steps, cut to 33, and 33 x
            // 24 = 792; 1 micron is 0.1 of a full step and gives 0.
            s32 steps;
        } rows[] = {{0, 0}, {1000, 2400}, {-1000, -2400}, {2000, 4800}, {1, 0}, {333, 792}};
        for (const auto& r : rows) EXPECT_EQ(ZAD_MicronsToSteps(r.microns), r.steps) << r.microns;
        EXPECT_EQ(ZAD_StepsToMicrons(2400), 1000);
        EXPECT_EQ(ZAD_StepsToMicrons(-4800), -2000);
        const ZAD_Config zero = {0, 0, 0, 0, 0, 0, 1, 1};
        ASSERT_EQ(ZAD_Setup(&zero, &g_axis_queue, nullptr), 0);
        EXPECT_EQ(ZAD_MicronsToSteps(1000), 0) << "a zero divisor gives 0";
        EXPECT_EQ(ZAD_StepsToMicrons(1000), 0);
    });
}

TEST_F(ZadTest, MoveBeforeInitInitialisesFirst) {
    Run([] {
        SetUpAxis(1);
        Answers().clear();
        ASSERT_EQ(ZAD_Request(ZAD_EV_MOVE, 500, 1000, 5000, 11, RecordAnswer), 0);
        EXPECT_EQ(ZAD_StateGet(), ZAD_ST_INIT_PREPARED);
        // The request itself returns 0 although the axis is busy; the refusal arrives as an
        // answer. That is why tag 12 is recorded ahead of the move's tag 11, which has to wait for
        // the initialisation.
        EXPECT_EQ(ZAD_Request(ZAD_EV_JOG, 5, 5, 5, 12, RecordAnswer), 0);
        Pump([] { return Answers().size() == 2; });
        ASSERT_EQ(Answers().size(), 2u);
        EXPECT_EQ(Answers()[0].tag, 12u);
        EXPECT_EQ(Answers()[0].code, ZAD_ERR_BUSY) << "busy while initialising";
        EXPECT_EQ(Answers()[1].tag, 11u);
        EXPECT_EQ(Answers()[1].kind, MSG_KIND_STATE);
        EXPECT_EQ(Answers()[1].code, 1);
        EXPECT_EQ(ZAD_StateGet(), ZAD_ST_READY);
        EXPECT_EQ(ZAD_ReadyGet(), 1);
        ASSERT_EQ(ZAD_Request(ZAD_EV_STOP, 0, 0, 0, 13, RecordAnswer), 0);
        Pump([] { return Answers().size() == 3; });
        ASSERT_EQ(Answers().size(), 3u);
        EXPECT_EQ(Answers()[2].kind, MSG_KIND_STATE) << "the stop answers its own status";
        EXPECT_EQ(ZAD_StateGet(), ZAD_ST_READY);
    });
}

TEST_F(ZadTest, UnusableMotorAnswersEveryRequest) {
    Run([] {
        ASSERT_EQ(MSG_QueueCreate("ZADQ", 10, &g_axis_queue), 0);
        // Differs from SetUpAxis only in the last field, 0 instead of 1, which makes the motor
        // unusable. Nothing is pumped in this test, so each refusal must already be recorded when
        // the request returns.
        const ZAD_Config config = {0, 3, 8, 2, 500, 8, 1, 0};
        ASSERT_EQ(ZAD_Setup(&config, &g_axis_queue, nullptr), 0);
        Answers().clear();
        ASSERT_EQ(ZAD_Request(ZAD_EV_HOME, 0, 100, 100, 31, RecordAnswer), 0);
        ASSERT_EQ(Answers().size(), 1u);
        EXPECT_EQ(Answers()[0].tag, 31u);
        EXPECT_EQ(Answers()[0].code, ZAD_ERR_UNUSABLE);
        ASSERT_EQ(ZAD_Request(ZAD_EV_INIT, 0, 0, 0, 32, RecordAnswer), 0) << "no request is left hanging";
        ASSERT_EQ(Answers().size(), 2u);
        EXPECT_EQ(Answers()[1].code, ZAD_ERR_UNUSABLE);
    });
}

TEST_F(ZadTest, InitAndMoveOverTheStepperApi) {
    Run([] {
        SetUpAxis(0);
        const u16 m = 0;
        ASSERT_EQ(SMC_MotorStepsPerUnitSet(&m, 1.0), 0);
        ASSERT_EQ(SMC_MotorGainSet(&m, 1000), 0);
        Answers().clear();
        ASSERT_EQ(ZAD_Request(ZAD_EV_INIT, 0, 0, 0, 21, RecordAnswer), 0);
        Pump([] { return ZAD_StateGet() == ZAD_ST_INIT_RUNNING; });
        ASSERT_EQ(ZAD_StateGet(), ZAD_ST_INIT_RUNNING);
        Pump([] { return StepperBoard::Get().Commanded(SMC_CMD_GO); });
        ASSERT_TRUE(StepperBoard::Get().Commanded(SMC_CMD_GO));
        // Reported only once GO has been seen, so that the report ends the homing move and not an
        // earlier step of the initialisation.
        StepperBoard::Report(m, SMC_ST_HOME | SMC_ST_DONE);
        Pump([] { return !Answers().empty(); });
        ASSERT_EQ(Answers().size(), 1u);
        EXPECT_EQ(Answers()[0].code, 1);
        EXPECT_EQ(ZAD_StateGet(), ZAD_ST_READY);
        // Without this the GO left over from the initialisation would satisfy the next Pump at
        // once, before the move had started.
        StepperBoard::Get().commands.clear();
        ASSERT_EQ(ZAD_Request(ZAD_EV_MOVE, 1000, 100, 1000, 22, RecordAnswer), 0);
        Pump([] { return StepperBoard::Get().Commanded(SMC_CMD_GO); });
        EXPECT_EQ(ZAD_StateGet(), ZAD_ST_MOTION_RUNNING);
        EXPECT_EQ((StepperBoard::Get().regs[{0x30, 0x727}]), 2400u) << "target in steps";
        StepperBoard::Report(m, SMC_ST_AWAY);
        Pump([] { return Answers().size() == 2; });
        ASSERT_EQ(Answers().size(), 2u);
        EXPECT_EQ(Answers()[1].code, SMC_ERR_AWAY_SENSOR) << "the stepper's failure ends the request";
        EXPECT_EQ(ZAD_StateGet(), ZAD_ST_READY);
    });
}

}  // namespace
