// The punch on the virtual clock: motors driven through forced home and
// presence inputs, requests answered through the completion callback.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "Board/IOS/IOS.h"
#include "Board/PPC/PPC.h"
#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Core/STG/STGPRIV.h"
#include "Machine/PUN/PUN.h"
#include "Machine/PUN/PUNPRIV.h"
#include "Platform/Kernel/KERNEL.h"
#include "Prd/PRD.h"
#include "support/FIRMWAREBOOT.h"
#include "support/TASKRUNS.h"

namespace {

// Drives the punch through forced inputs and checks its states, its outputs and the answers it
// gives later. A request that is taken returns 0 and reports its end through Record, which appends
// to the one list behind Calls; a request refused at the call returns its code instead. Tests boot
// first, then work inside a task body, where Ready brings the punch to its ready state and WaitFor
// lets the clock run until an answer or state shows. Motors count from 0 in calls and from 1 in
// point names and console lines.
struct Done {
    UNSIGNED tag;
    u16 status;
};
// The list outlives a single test because it is a function-local static, so Ready clears it before
// its own request and again at the end. A test that counts answers relies on starting from an
// empty list.
std::vector<Done>& Calls() {
    static std::vector<Done> calls;
    return calls;
}
void Record(UNSIGNED tag, u16 status) { Calls().push_back({tag, status}); }

// snprintf cuts a name that is too long and still ends it with a zero, and the group starts
// zeroed, so bytes after the name are 0 as well.
PUN_Group GroupOf(const char* name, u16 motors, u16 positions, s32 offset) {
    PUN_Group group = {};
    std::snprintf(group.name, sizeof group.name, "%s", name);
    group.motors = motors;
    group.positions = positions;
    group.offset = offset;
    return group;
}

class PunTest : public FirmwareTest {
  protected:
    void Boot(bool option = true) {
        // The hook has to be set before FwBoot runs the start-up. With option false it is left
        // alone, which is how the test without the punch option boots.
        if (option) g_fw_after_start = [] { PRD_OptionRunningSet(PRD_OPT_PUNCH, 1); };
        FwBoot();
        KRN_ClockStep(30);  // the task's own start-up
    }
    // Sleeps one tick (50 ms) at a time, so it must be called from a task. Running out of ticks is
    // not reported: it simply returns, and the caller has to assert the state or answer it waited
    // for. The default of 200 ticks is 10 seconds.
    static void WaitFor(const std::function<bool()>& pred, u32 ticks = 200) {
        for (u32 i = 0; i < ticks && !pred(); ++i) NU_Sleep(1);
    }
    // The format takes one %d, filled with motor + 1: motor 0 with PNCH_SensorM%dHome forces
    // PNCH_SensorM1Home. A failed ASSERT here leaves Force but not its caller, which goes on with
    // the input unforced.
    static void Force(const char* format, u16 motor, u8 on) {
        char name[40];
        std::snprintf(name, sizeof name, format, motor + 1);
        ASSERT_EQ(IOS_SimPointForce(name, on), 0) << name;
    }
    static u8 Output(const char* format, u16 motor) {
        char name[40];
        std::snprintf(name, sizeof name, format, motor + 1);
        u8 state = 0;
        // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. If
        // the point is not found the test is marked failed and the 0 set above is returned.
        EXPECT_EQ(IOS_PointValueGet(name, &state), 0) << name;
        return state;
    }
    // Motors of the mask connected and at home, the punch initialised.
    static void Ready(u16 mask) {
        for (u16 m = 0; m < PUN_MOTOR_COUNT; ++m) {
            if ((mask & (1u << m)) == 0) continue;
            Force("PNCH_&M%d", m, 1);
            Force("PNCH_SensorM%dHome", m, 1);
        }
        // Gives the forced inputs four ticks to reach the punch before it initialises and looks at
        // them.
        NU_Sleep(4);
        Calls().clear();
        // Initialisation answers through the callback like any other request, so its one answer is
        // checked and then cleared; afterwards the first entry in Calls belongs to the test's own
        // request.
        ASSERT_EQ(PUN_SystemInit(9, Record), 0);
        WaitFor([] { return !Calls().empty(); });
        ASSERT_EQ(Calls().size(), 1u);
        ASSERT_EQ(Calls()[0].status, 0);
        ASSERT_EQ(PUN_StateGet(), static_cast<u32>(PUN_STATE_READY));
        Calls().clear();
    }
};

TEST_F(PunTest, GroupRecordAndCountdowns) {
    // The record is packed: 31 bytes of name, two u16 masks and an s32 offset make 31 + 2 + 2 + 4
    // = 39, which is why the fields after the name sit at odd offsets.
    EXPECT_EQ(sizeof(PUN_Group), 39u);
    EXPECT_EQ(offsetof(PUN_Group, motors), 31u);
    EXPECT_EQ(offsetof(PUN_Group, positions), 33u);
    EXPECT_EQ(offsetof(PUN_Group, offset), 35u);
    // The count is the number of whole 100 ms periods plus one: 15000 gives 150 + 1 = 151, while 0
    // and 49 give 0 + 1. The largest u32 gives 42949672 + 1, which a multiplication in 32 bits
    // would have spoilt.
    EXPECT_EQ(PUNCORE_Countdown(15000), 151u);
    EXPECT_EQ(PUNCORE_Countdown(0), 1u);
    EXPECT_EQ(PUNCORE_Countdown(49), 1u);
    EXPECT_EQ(PUNCORE_Countdown(0xFFFFFFFFu), 42949673u) << "no wrap of ms x 1000";
}

TEST_F(PunTest, WithoutTheOptionEverythingAnswers47010) {
    Boot(false);
    Run([] {
        PUN_Group group = {};
        u8 on = 0;
        EXPECT_EQ(PUN_SystemInit(0, Record), PUN_ERR_NO_OPTION);
        EXPECT_EQ(PUN_GroupGet(0, &group), PUN_ERR_NO_OPTION);
        EXPECT_EQ(PUN_SimulationGet(nullptr, &on), PUN_ERR_NO_OPTION);
        EXPECT_EQ(PUN_PunchRequest(1, 0, 0, 0, Record), PUN_ERR_NO_OPTION);
    });
    // The console must refuse with the same code as the calls, not just the calls themselves.
    EXPECT_HAS(Command("punch init"), "*** Command Failed: 47010");
}

TEST_F(PunTest, RequestsThatChangeNothingAreRefused) {
    Boot();
    Run([] {
        EXPECT_EQ(PUN_PunchRequest(1, 0, 0, 0, Record), PUN_ERR_INIT_REQUIRED);
        // An empty mask connects no motor but still takes the punch to its ready state, so the
        // refusals below come from the requests themselves and not from a missing initialisation.
        Ready(0);
        EXPECT_EQ(PUN_PunchRequest(0, 0x3, 1, 0, Record), PUN_ERR_NOTHING_TO_DO);
        // Groups run from 0 to 31 and motors from 0 to 15, so 32 and 16 are the first values past
        // the end.
        EXPECT_EQ(PUN_GroupActivate(32, 0, Record), PUN_ERR_GROUP_RANGE);
        PUN_MotorStatus status = {};
        EXPECT_EQ(PUN_MotorStatusGet(16, &status), PUN_ERR_MOTOR_RANGE);
        // Unlike the checks above, a missing motor is found after the request was taken: the call
        // returns 0 and the refusal arrives through Record.
        EXPECT_EQ(PUN_PunchRequest(0x1, 0, 0, 5, Record), 0);
        WaitFor([] { return !Calls().empty(); });
        ASSERT_EQ(Calls().size(), 1u);
        EXPECT_EQ(Calls()[0].status, PUN_ERR_NOT_PRESENT) << "motor 1 has no presence input";
        ASSERT_EQ(PUN_SimulationSet(nullptr, 1), 0);
        u8 on = 0;
        EXPECT_EQ(PUN_SimulationGet(nullptr, &on), 0);
        EXPECT_EQ(on, 1);
    });
}

// Switching simulation off is taken and changes nothing, as for the drum
// and the carriage; each motor holds its current input's group.
TEST_F(PunTest, SimulationSwitchOffIsTakenAndMotorsKnowTheirCurrentInput) {
    Boot();
    Command("access dev");
    EXPECT_HAS(Command("punch sim"), "Punch simulation disabled\n");
    EXPECT_HAS(Command("punch sim enable"), "*** Command Complete");
    EXPECT_HAS(Command("punch sim disable"), "*** Command Complete");
    EXPECT_HAS(Command("punch sim"), "Punch simulation enabled\n");
    for (u16 m = 0; m < PUN_MOTOR_COUNT; ++m) {
        char name[40];
        std::snprintf(name, sizeof name, "AI_PunchMotor%dCurrent", m + 1);
        u16 group = 0;
        ASSERT_EQ(IOS_GroupFind(name, &group, 0), 0) << name;
        // The handle held by the motor is compared with one looked up afresh by name, so a table
        // shifted by one motor would show here.
        EXPECT_EQ(PUN_Motors[m].current, group) << name;
        EXPECT_NE(PUN_Motors[m].handles_ok & 0x20, 0) << name;
    }
}

TEST_F(PunTest, StrokeGoesAwayAndComesHome) {
    Boot();
    Run([] {
        Ready(0x1);
        ASSERT_EQ(PUN_PunchRequest(0x1, 0, 1, 3, Record), 0);
        // The home input drives the whole stroke: the motor runs away from home until the input
        // falls, then runs on towards home until it rises again. Each wait is followed by an
        // assertion, since WaitFor gives no sign when it runs out.
        WaitFor([] { return PUN_MotorStateGet(0) == PUN_MS_MOVE2AWAY; }, 20);
        ASSERT_EQ(PUN_MotorStateGet(0), static_cast<u32>(PUN_MS_MOVE2AWAY));
        EXPECT_EQ(PUN_StateGet(), static_cast<u32>(PUN_STATE_BUSY));
        // A second request while this one runs is told the punch is busy,
        // not that it needs initialising.
        EXPECT_EQ(PUN_PunchRequest(0x1, 0, 1, 4, Record), 47006);  // "Punch system is busy"
        EXPECT_EQ(Output("PNCH_Motor%dRunDrive", 0), 1);
        EXPECT_EQ(Output("PNCH_Motor%dDirectionDrive", 0), 1) << "forward";
        Force("PNCH_SensorM%dHome", 0, 0);
        WaitFor([] { return PUN_MotorStateGet(0) == PUN_MS_MOVE2HOME; }, 20);
        ASSERT_EQ(PUN_MotorStateGet(0), static_cast<u32>(PUN_MS_MOVE2HOME));
        Force("PNCH_SensorM%dHome", 0, 1);
        WaitFor([] { return !Calls().empty(); }, 20);
        // One answer, with tag 3, also proves that the refused second request with tag 4 was
        // turned down at the call and did not reach the callback as well.
        ASSERT_EQ(Calls().size(), 1u);
        EXPECT_EQ(Calls()[0].tag, 3u);
        EXPECT_EQ(Calls()[0].status, 0);
        EXPECT_EQ(PUN_MotorStateGet(0), static_cast<u32>(PUN_MS_IDLE));
        EXPECT_EQ(PUN_StateGet(), static_cast<u32>(PUN_STATE_READY));
        EXPECT_EQ(Output("PNCH_Motor%dRunDrive", 0), 0);
    });
}

TEST_F(PunTest, BlockedMotorFailsAfterThreeRetries) {
    Boot();
    Run([] {
        Ready(0x2);
        ASSERT_EQ(PUN_PunchRequest(0x2, 0, 1, 4, Record), 0);
        // The motor never leaves home: four 15-second attempts.
        WaitFor([] { return !Calls().empty(); }, 5 * 310);
        ASSERT_EQ(Calls().size(), 1u);
        // The status is an error with parameters, so the plain code has to be taken out of it
        // before comparing; the motor number is in the block that ERR_ErrorInfoGet returns.
        EXPECT_EQ(ERR_ParamErrorCodeGet(Calls()[0].status), PUN_ERR_RETRY_LIMIT);
        ERR_ErrorInfo info = {};
        ASSERT_EQ(ERR_ErrorInfoGet(Calls()[0].status, &info), 0);
        u32 motor = 0;
        // The first four bytes of the block hold the motor number counted from 1, so motor index 1
        // (mask 0x2) reads back as 2.
        std::memcpy(&motor, &info.block, sizeof motor);
        EXPECT_EQ(motor, 2u) << "the error names motor 2";
        EXPECT_EQ(PUN_MotorStateGet(1), static_cast<u32>(PUN_MS_ERROR));
        // A motor that gave up takes the whole punch out of its ready state, and the next request
        // is refused until it is initialised again.
        EXPECT_EQ(PUN_StateGet(), static_cast<u32>(PUN_STATE_UNINITIALIZED));
        EXPECT_EQ(PUN_PunchRequest(0x2, 0, 1, 4, Record), PUN_ERR_INIT_REQUIRED);
    });
}

TEST_F(PunTest, FailureOfOneMotorStopsTheWholeRequestOnce) {
    Boot();
    Run([] {
        Ready(0x7);
        // Moved after Ready on purpose: all three motors were at home during initialisation, so it
        // is the request that finds motor 3 out of place, and motors 1 and 2 must stop with it.
        Force("PNCH_SensorM%dHome", 2, 0);  // motor 3 is away from home
        NU_Sleep(4);
        ASSERT_EQ(PUN_PunchRequest(0x7, 0, 1, 6, Record), 0);
        WaitFor([] { return !Calls().empty(); }, 20);
        ASSERT_EQ(Calls().size(), 1u);
        EXPECT_EQ(ERR_ParamErrorCodeGet(Calls()[0].status), PUN_ERR_MOTOR_NOT_INITIALIZED);
        for (u16 m = 0; m < 3; ++m) {
            EXPECT_EQ(PUN_MotorStateGet(m), static_cast<u32>(PUN_MS_ERROR)) << m;
            EXPECT_EQ(PUN_MotorCountdownGet(m), 0u) << m;
            EXPECT_EQ(Output("PNCH_Motor%dRunDrive", m), 0) << m;
        }
        // Nothing left running answers again.
        Force("PNCH_SensorM%dHome", 0, 0);
        // 400 ticks are 20 seconds, longer than one 15-second attempt, so a countdown left running
        // or a motor still watching its home input would have added a second answer by then.
        NU_Sleep(400);
        EXPECT_EQ(Calls().size(), 1u);
    });
}

TEST_F(PunTest, CalibrationStopsHalfACycleAfterLeavingHome) {
    Boot();
    // Time stamps from the virtual clock, so that the measured cycle is the
    // one the test plays.
    PPC_MillisecondSourceSet([]() -> u32 { return static_cast<u32>(NU_Retrieve_Clock() * 50); });
    Run([] {
        Ready(0x1);
        ASSERT_EQ(PUN_CalibrateRequest(0x1, 0, 1, 8, Record), 0);
        WaitFor([] { return PUN_MotorStateGet(0) == PUN_MS_CALIB_1; }, 20);
        ASSERT_EQ(PUN_MotorStateGet(0), static_cast<u32>(PUN_MS_CALIB_1));
        Force("PNCH_SensorM%dHome", 0, 0);  // leaves home: the cycle starts
        WaitFor([] { return PUN_MotorStateGet(0) == PUN_MS_CALIB_2; }, 20);
        NU_Sleep(20);                       // one second round the cam
        Force("PNCH_SensorM%dHome", 0, 1);
        NU_Sleep(4);
        // Coming back to home does not end the measurement; the cycle runs from one leaving of
        // home to the next.
        EXPECT_EQ(PUN_MotorStateGet(0), static_cast<u32>(PUN_MS_CALIB_2));
        Force("PNCH_SensorM%dHome", 0, 0);  // leaves home again
        WaitFor([] { return PUN_MotorStateGet(0) == PUN_MS_CALIB_3; }, 20);
        ASSERT_EQ(PUN_MotorStateGet(0), static_cast<u32>(PUN_MS_CALIB_3));
        // Read at once, because it is already counting down. The played cycle is 20 + 4 ticks,
        // about 1200 ms; half of it is 600 ms, which the countdown turns into 6 + 1 = 7, and the
        // lower limit allows for periods that have already passed.
        const u32 countdown = PUN_MotorCountdownGet(0);
        EXPECT_GE(countdown, 5u) << "half of a cycle of about a second, in 100 ms periods";
        EXPECT_LE(countdown, 7u);
        EXPECT_EQ(Output("PNCH_Motor%dRunDrive", 0), 1);
        WaitFor([] { return !Calls().empty(); }, 40);
        ASSERT_EQ(Calls().size(), 1u);
        EXPECT_EQ(Calls()[0].status, 0);
        EXPECT_EQ(Output("PNCH_Motor%dRunDrive", 0), 0) << "stopped in the calibration position";
        // The motor now rests in the calibration position and not at home, so a successful
        // calibration still leaves the punch uninitialised.
        EXPECT_EQ(PUN_StateGet(), static_cast<u32>(PUN_STATE_UNINITIALIZED));
        EXPECT_EQ(PUN_GroupActivate(0, 0, Record), PUN_ERR_INIT_REQUIRED) << "initialise again first";
    });
}

TEST_F(PunTest, ActuatorParametersTakeOnlyPunchActuatorOutputs) {
    Boot();
    Run([] {
        auto write = [](u16 key, const char* name) {
            // The length counts the closing zero, so the stored text ends properly when it is read
            // back.
            return PRM_KeyElementWrite(key, 0, 0, name, static_cast<u16>(std::strlen(name) + 1));
        };
        auto stored = [](u16 key) {
            char name[32] = {};
            PRM_KeyRead(key, 0, 0, name);
            return std::string(name);
        };
        ASSERT_EQ(write(PUN_KEY_EXTEND, "PNCH_VarPunchPos1Drive"), 0);
        ASSERT_EQ(write(PUN_KEY_RETRACT, "PNCH_VarPunchPos2Drive"), 0);
        PUN_MotorStatus status = {};
        ASSERT_EQ(PUN_MotorStatusGet(0, &status), 0);
        EXPECT_EQ(status.presence, 2) << "actuator pair present";
        // Four kinds of wrong name: an output that is not the punch's, a punch motor drive, a
        // punch input and a point that does not exist. The result of the write is not checked;
        // what counts is that the earlier name is still stored.
        for (const char* refused : {"SAF_LockSolenoidClosed", "PNCH_Motor1RunDrive", "PNCH_SensorM1Home", "NoSuchPoint"}) {
            write(PUN_KEY_EXTEND, refused);
            EXPECT_EQ(stored(PUN_KEY_EXTEND), "PNCH_VarPunchPos1Drive") << refused;
        }
        ASSERT_EQ(PUN_MotorStatusGet(0, &status), 0);
        EXPECT_EQ(status.presence, 2);
        ASSERT_EQ(write(PUN_KEY_EXTEND, ""), 0);
        ASSERT_EQ(PUN_MotorStatusGet(0, &status), 0);
        EXPECT_EQ(status.presence, 1) << "a blank name disables actuation";
    });
}

// A group's four keys go in as one change: the store refusing it at any of
// them, or the disk refusing its save, leaves the group as it was in memory
// and in the store (no holes of another group punched); taken, all of it.
TEST_F(PunTest, AGroupTheStoreRefusesStaysAsItWas) {
    Boot();
    // The table's row of group 4 (motor and position 1 first).
    const auto listed = [](const char* name, const char* motors, const char* positions, long offset) {
        char text[120];
        std::snprintf(text, sizeof text, " 4: %-30s  %s  %s  %5ld\n", name, motors, positions, offset);
        return std::string(text);
    };
    // Bit 0 is the leftmost column: 0x0003 shows as XX at the start and 0x0005 as X.X. Group index
    // 3 is listed as 4.
    const std::string row = listed("Two-up landscape", "XX..............", "X.X.............", -500);
    Run([] {
        const PUN_Group a = GroupOf("Two-up landscape", 0x0003, 0x0005, -500);
        ASSERT_EQ(PUN_GroupSet(3, &a), 0);
    });
    EXPECT_HAS(Command("punch group"), row);
    const struct {
        const char* name;
        bool disk;
        // How many writes or saves go through before the failures begin. The writes go name,
        // motors, positions, offset, so 2 lets name and motors in and refuses positions. In the
        // last row the writes succeed and the save fails.
        u32 after;
        u16 code;
    } rows[] = {{"name", false, 0, PRM_ERR_MEDIUM_FULL},
                {"motors", false, 1, PRM_ERR_MEDIUM_FULL},
                {"positions", false, 2, PRM_ERR_MEDIUM_FULL},
                {"offset", false, 3, PRM_ERR_MEDIUM_FULL},
                {"the save", true, 0, STG_ERR_SAVE_FAILED}};
    // Differs from the stored group in every field, so a single field left over from it would be
    // seen.
    const PUN_Group b = GroupOf("Panorama", 0x8000, 0x0F00, 1250);
    for (const auto& r : rows) {
        Run([&] {
            if (r.disk)
                STGMEDIA_SaveFailuresInject(100, r.after);
            else
                STGAPI_WriteRefusalsInject(STG_ERR_FULL, 100, r.after);
            EXPECT_EQ(PUN_GroupSet(3, &b), r.code) << r.name;
            // Both injections are switched off before reading back; what is left of the 100
            // failures would otherwise carry over into the next row and the final set.
            STGMEDIA_SaveFailuresInject(0);
            STGAPI_WriteRefusalsInject(0, 0);
            PUN_Group got = {};
            ASSERT_EQ(PUN_GroupGet(3, &got), 0);
            EXPECT_STREQ(got.name, "Two-up landscape") << r.name;
            EXPECT_EQ(got.motors, 0x0003) << r.name;
            EXPECT_EQ(got.positions, 0x0005) << r.name;
            EXPECT_EQ(got.offset, -500) << r.name;
            char name[32] = {};
            u16 motors = 0, positions = 0;
            s32 offset = 0;
            // The parameter store is read directly as well, since PUN_GroupGet alone could not
            // show a key that was changed without its group.
            EXPECT_EQ(PRM_KeyRead(PUN_KEY_NAME, 3, 0, name), 0);
            EXPECT_EQ(PRM_KeyRead(PUN_KEY_MOTORS, 3, 0, &motors), 0);
            EXPECT_EQ(PRM_KeyRead(PUN_KEY_POSITIONS, 3, 0, &positions), 0);
            EXPECT_EQ(PRM_KeyRead(PUN_KEY_OFFSET, 3, 0, &offset), 0);
            EXPECT_STREQ(name, "Two-up landscape") << r.name;
            EXPECT_EQ(motors, 0x0003) << r.name;
            EXPECT_EQ(positions, 0x0005) << r.name;
            EXPECT_EQ(offset, -500) << r.name;
        });
        EXPECT_HAS(Command("punch group"), row) << r.name;
    }
    Run([&] { ASSERT_EQ(PUN_GroupSet(3, &b), 0); });
    EXPECT_HAS(Command("punch group"), listed("Panorama", "...............X", "........XXXX....", 1250));
}

TEST_F(PunTest, GroupsSurviveARestart) {
    // Set here already, because the earlier start needs the option too; Boot sets it again for the
    // second one.
    g_fw_after_start = [] { PRD_OptionRunningSet(PRD_OPT_PUNCH, 1); };
    FwEarlierStart([] {
        NU_Sleep(30);
        const PUN_Group group = GroupOf("Twelve-hole panorama format A", 0x8001, 0x0F0F, -1250);
        ASSERT_EQ(PUN_GroupSet(31, &group), 0);
        EXPECT_EQ(PUN_GroupSet(32, &group), PUN_ERR_GROUP_RANGE);
    });
    Boot();
    Run([] {
        NU_Sleep(30);
        PUN_Group group = {};
        ASSERT_EQ(PUN_GroupGet(31, &group), 0);
        EXPECT_STREQ(group.name, "Twelve-hole panorama format A");
        EXPECT_EQ(group.motors, 0x8001);
        EXPECT_EQ(group.positions, 0x0F0F);
        EXPECT_EQ(group.offset, -1250);
    });
    const std::string out = Command("punch group");
    // The name has 29 characters in a column of 30. 0x8001 marks the first and last motor, and
    // 0x0F0F marks positions 1 to 4 and 9 to 12.
    EXPECT_HAS(out, "32: Twelve-hole panorama format A   X..............X  XXXX....XXXX....  -1250\n");
}

}  // namespace

namespace {

// Sixty `punch motor 1 activate` lines typed in one write while the punch
// task gets no time (a busy core): the lines past the room kept for the
// media handler's requests and the sensor notices are refused with 33525,
// so the monitor reads the whole write; once the task runs again every
// line taken ends with its answer (the first strokes, the others find the
// punch busy, leaving the first its motor and its answer) and the monitor
// answers after.
TEST_F(PunTest, StrokesTypedInOneWriteBehindABusyPunchTaskAllEnd) {
    Boot();
    Run([] { Ready(0x1); });
    // The task is held before anything is typed; otherwise it would empty the queue between lines
    // and the counts below would not be fixed.
    NU_TASK* task = HoldReceiverOf(&PUN_Queue);
    ASSERT_NE(task, nullptr);
    console_.Fresh();
    constexpr size_t kLines = 60;  // the queue takes 50
    TypeInOneWrite("punch motor 1 activate", kLines);
    // The first request goes straight to the task waiting on its queue; the
    // queue then takes requests while 20 entries are free: 31 of them.
    constexpr size_t kTaken = 32;
    std::string out;
    ASSERT_TRUE(GatherUntil(console_, out, "line not taken\n", kLines - kTaken, 1000)) << out;
    KRN_ClockStep(5);
    out += console_.Fresh();
    EXPECT_EQ(Occurrences(out, "The punch system has too many requests waiting, line not taken\n"
                               "*** Command Failed: 33525\n   [Failure Sending Message - Queue Full]\n"),
              kLines - kTaken)
        << out;
    // The 28 refused lines have ended and the 32 taken ones have not, because a punch line gets
    // its result when its request ends.
    EXPECT_EQ(Occurrences(out, "*** Command "), kLines - kTaken) << out;
    ReleaseTask(task);
    // 28 refused lines and 31 answered with busy make 59. The 60th result belongs to the first
    // stroke, which still waits for its home input.
    ASSERT_TRUE(GatherUntil(console_, out, "*** Command ", kLines - 1, 1000)) << out;
    // The first stroke runs on while the others end; its motor leaves home
    // and comes back, and it ends too.
    Run([] {
        WaitFor([] { return PUN_MotorStateGet(0) == PUN_MS_MOVE2AWAY; }, 20);
        Force("PNCH_SensorM%dHome", 0, 0);
        WaitFor([] { return PUN_MotorStateGet(0) == PUN_MS_MOVE2HOME; }, 20);
        Force("PNCH_SensorM%dHome", 0, 1);
    });
    ASSERT_TRUE(GatherUntil(console_, out, "*** Command ", kLines, 1000)) << out;
    // Extra ticks after the last expected result, so that a line answered twice would be caught by
    // the exact count.
    KRN_ClockStep(20);
    out += console_.Fresh();
    EXPECT_EQ(Occurrences(out, "*** Command "), kLines) << out;
    EXPECT_EQ(Occurrences(out, "*** Command Failed: 47006"), kTaken - 1) << "queued behind the first: busy";
    EXPECT_EQ(Occurrences(out, "*** Command Complete"), 1u) << out;
    EXPECT_HAS(Command("punch motor"), "*** Command Complete");
}

}  // namespace
