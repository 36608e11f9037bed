// The media-handler framework on a toy device table inside the whole
// firmware (virtual clock): step types and retries, suspends and buttons
// against recovery sets, release while busy, nested commands, aborts by
// group and simulation, actuate-and-wait, stepper errors, the table check
// and the circular range check.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Board/IOS/IOS.h"
#include "Core/BOS/BOS.h"
#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Job/GIM/GIM.h"
#include "Core/STG/STG.h"
#include "Core/STG/STGPRIV.h"
#include "Head/HIM/HIM.h"
#include "Head/YEH/YEH.h"
#include "Job/MPI/MPIPRIV.h"
#include "MDH/MDHCTP.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHMOP.h"
#include "Media/MDH/MDHPRIV.h"
#include "Prd/PRD.h"
#include "support/CODEFORMS.h"
#include "support/FIRMWAREBOOT.h"

namespace {

// ---- The toy device ------------------------------------------------------------------------

struct Event {
    u16 kind;
    u16 code;
    u32 v0, v1;
    UNSIGNED user;
};
std::vector<Event> g_events;

void Requester(MSG_Message* m, UNSIGNED user) {
    Event e{};
    MSG_TypeGet(m, &e.kind);
    MSG_StateCodeGet(m, &e.code);
    if (e.kind == MSG_KIND_ERROR) e.code = ERR_ParamErrorCodeGet(MSG_ErrorMessageToError(m));
    if (e.kind == MSG_KIND_STATE) {
        MSG_StateParamGet(m, 0, &e.v0);
        MSG_StateParamGet(m, 1, &e.v1);
    }
    e.user = user;
    g_events.push_back(e);
    MSG_Release(m);
}

u32 g_failures = 0;   // the step fails this many times, then succeeds
u32 g_runs = 0;       // how often the step ran
u32 g_recovery = 0;   // which recovery sequence ran (its step adds its mark)
u32 g_slow = 0;       // ticks the step sleeps (release while busy)

u8 StepToy(void) {
    ++g_runs;
    if (g_slow != 0) NU_Sleep(g_slow);
    if (g_failures == 0) return 1;
    --g_failures;
    MDHCORE_FaultSet(0, 40301, 0x1F);
    return 0;
}
u8 StepFalse(void) { return 0; }
u8 MarkCancel(void) { return g_recovery |= 1, 1; }
u8 MarkRelease(void) { return g_recovery |= 2, 1; }
u8 MarkRemoved(void) { return g_recovery |= 4, 1; }

MDH_SequenceStep g_table[4];
const MDH_SequenceStep kCancel[] = {{"Toy Cancel: Run", MarkCancel, MDH_NEXT, MDH_NEXT, 1}, {"Toy Cancel: End", nullptr}};
const MDH_SequenceStep kRelease[] = {{"Toy Release: Run", MarkRelease, MDH_NEXT, MDH_NEXT, 1}, {"Toy Release: End", nullptr}};
const MDH_SequenceStep kRemoved[] = {{"Toy Removed: Run", MarkRemoved, MDH_NEXT, MDH_NEXT, 1}, {"Toy Removed: End", nullptr}};

const MDH_SequenceStep* g_cancel = kCancel;
const MDH_SequenceStep* g_release = kRelease;
const MDH_SequenceStep* g_removed = nullptr;

// 7000 runs the table, 7001 is a single action, 7203 releases.
u8 ToyHandler(MSG_Message* m) {
    MSG_CmdCode code = 0;
    MSG_CmdCodeGet(m, &code);
    if (code == 7000) return MDHCORE_CommandSequence(0, g_table);
    if (code == 7001) return 1;
    if (code == 7002) return 0;  // fails without a fault code
    if (code == MDHFRDEF_MSG_MEDIA_RELEASE) return MDHCORE_CommandSequence(0, kRelease);
    MDHCORE_FaultSet(0, MDH_ERR_UNKNOWN_COMMAND, 0);
    return 0;
}
u8 ToyHandler1(MSG_Message*) { return 1; }
void ToyTask(UNSIGNED index, VOID*) {
    if (index == 0) MDHCORE_RecoverySet(0, nullptr, g_release, g_removed, g_cancel);
    MDHCORE_ProcessorTask(index, nullptr);
}
u8 Check(void) { return 1; }

const MDH_DeviceEntry kToy[2] = {
    {0, "Toy", "ToyDevice", 4000, "TOYCMDQ", "TOYSUSP", "TOYSTAT", 20, ToyTask, ToyHandler, Check, nullptr},
    {1, "Toy1", "ToyOther", 4000, "TOY1CMDQ", "TOY1SUSP", "TOY1STAT", 20, ToyTask, ToyHandler1, Check, nullptr},
};

class MdhTest : public FirmwareTest {
  protected:
    void SetUp() override {
        g_events.clear();
        g_failures = g_runs = g_recovery = g_slow = 0;
        SetTable(3);
    }
    void Boot(bool toy = true) {
        if (toy) {
            MDHINIT_StartTable = kToy;
            MDHINIT_StartCount = 2;
        }
        FwBoot();
    }
    static void SetTable(u32 type, s16 next_false = MDH_NEXT) {
        g_table[0] = MDH_SequenceStep{"Toy Run: Step", StepToy, MDH_NEXT, next_false, type};
        g_table[1] = MDH_SequenceStep{"Toy Run: Other", nullptr, MDH_NEXT, MDH_NEXT, 0};
        g_table[2] = MDH_SequenceStep{"Toy Run: End", nullptr, MDH_NEXT, MDH_NEXT, 0};
    }
    static u32 Count(u16 code) {
        u32 n = 0;
        for (const Event& e : g_events) n += e.code == code ? 1 : 0;
        return n;
    }
    // Waits (machine time) until the processor is in the state.
    static bool WaitState(u16 p, u32 state, u32 ticks = 200) {
        for (u32 i = 0; i < ticks; ++i) {
            if (MDH_Processors[p].state == state) return true;
            NU_Sleep(1);
        }
        return false;
    }
    static bool WaitEvents(size_t n, u32 ticks = 400) {
        for (u32 i = 0; i < ticks && g_events.size() < n; ++i) NU_Sleep(1);
        return g_events.size() >= n;
    }
    static const Event& Last() { return g_events.back(); }
    // Processor 0 runs a command (user argument 1) whose step takes 10 ticks.
    static bool BusyWithSlowCommand() {
        g_slow = 10;
        SetTable(1);
        return MDHCORE_CommandSend(0, 7000, 1, Requester, nullptr) == 0 && WaitState(0, MDH_STATE_RUNNING);
    }
};

// ---- Step types ------------------------------------------------------------------------------

TEST_F(MdhTest, StepTypesRetrySilentlyThenSuspend) {
    struct Case {
        u32 type;
        u32 failures;
        u32 suspends;  // 5314 count (each answered with Resume)
        u32 runs;
    } cases[] = {
        {3, 2, 0, 3},  // two silent retries
        {3, 3, 1, 4},  // the third failure suspends
        {3, 5, 3, 6},  // after Resume every further failure suspends at once
        {2, 1, 0, 2},
        {6, 5, 0, 6},
        {1, 1, 1, 2},  // type 1 suspends at once
        {1, 0, 0, 1},
    };
    Boot();
    Run([&] {
        for (const Case& c : cases) {
            g_events.clear();
            g_failures = c.failures;
            g_runs = 0;
            SetTable(c.type);
            ASSERT_EQ(MDHCORE_CommandSend(0, 7000, 5, Requester, nullptr), 0);
            for (;;) {
                NU_Sleep(1);
                if (!g_events.empty() && (Last().code == 1 || Last().kind == MSG_KIND_ERROR)) break;
                if (MDH_Processors[0].state == MDH_STATE_SUSPENDED) {
                    ASSERT_EQ(MDH_SuspendResume(0), 0);
                }
            }
            EXPECT_EQ(Count(5314), c.suspends) << "type " << c.type << " failures " << c.failures;
            EXPECT_EQ(Count(5315), c.suspends);
            EXPECT_EQ(g_runs, c.runs) << "type " << c.type;
            EXPECT_EQ(Last().kind, MSG_KIND_STATE);
            EXPECT_EQ(Last().code, 1);
            EXPECT_EQ(Last().user, 5u);
        }
    });
}

TEST_F(MdhTest, BranchTypeTakesFalseTargetAndForcedFailureMatchesAnyCase) {
    Boot();
    Run([] {
        // Type 0 failing goes to row 2 (End) without a suspend.
        g_table[0] = MDH_SequenceStep{"Toy Run: Step", StepFalse, MDH_NEXT, 2, 0};
        g_table[1] = MDH_SequenceStep{"Toy Run: Never", StepFalse, MDH_NEXT, MDH_NEXT, 1};
        g_table[2] = MDH_SequenceStep{"Toy Run: End", nullptr, MDH_NEXT, MDH_NEXT, 0};
        ASSERT_EQ(MDHCORE_CommandSend(0, 7000, 0, Requester, nullptr), 0);
        ASSERT_TRUE(WaitEvents(1));
        EXPECT_EQ(Count(5314), 0u);
        EXPECT_EQ(Last().code, 1);
        // A forced failure named in capitals fails the step with 40214 (a
        // type-1 step: suspend), and the End row still ends the sequence.
        g_events.clear();
        SetTable(1);
        std::strcpy(MDH_Processors[0].forced_fail, "TOY RUN: STEP");
        ASSERT_EQ(MDHCORE_CommandSend(0, 7000, 0, Requester, nullptr), 0);
        ASSERT_TRUE(WaitEvents(1));
        EXPECT_EQ(g_events[0].code, 5314);
        EXPECT_EQ(g_events[0].v0, 40214u);
        EXPECT_EQ(g_events[0].v1, 9u);
        MDH_Processors[0].forced_fail[0] = 0;
        ASSERT_EQ(MDH_SuspendResume(0), 0);
        ASSERT_TRUE(WaitEvents(3));
        EXPECT_EQ(Last().code, 1);
        g_events.clear();
        std::strcpy(MDH_Processors[0].forced_fail, "toy run: END");
        ASSERT_EQ(MDHCORE_CommandSend(0, 7000, 0, Requester, nullptr), 0);
        ASSERT_TRUE(WaitEvents(1));
        EXPECT_EQ(Last().code, 1);
    });
}

// ---- Buttons against recovery sets -------------------------------------------------------------

TEST_F(MdhTest, ButtonsChooseRecoveryAndUnsetSequencesAreNotOffered) {
    struct Case {
        u32 button;
        u16 control;  // the early end
        u16 fault;
        u32 mark;     // recovery sequence that ran
    } cases[] = {
        {MDH_BUTTON_CANCEL, 5311, 40212, 1},
        {MDH_BUTTON_RELEASE, 5313, 40213, 2},
    };
    Boot();
    Run([&] {
        for (const Case& c : cases) {
            g_events.clear();
            g_recovery = 0;
            g_failures = 1;
            SetTable(1);
            ASSERT_EQ(MDHCORE_CommandSend(0, 7000, 0, Requester, nullptr), 0);
            ASSERT_TRUE(WaitState(0, MDH_STATE_SUSPENDED));
            // Eject and Media Removed have no sequence: only 1, 2 and 8 are offered.
            EXPECT_EQ(g_events[0].code, 5314);
            EXPECT_EQ(g_events[0].v1, 11u);
            const u16 status = c.button == MDH_BUTTON_CANCEL ? MDH_SuspendCancel(0) : MDH_SuspendRelease(0);
            ASSERT_EQ(status, 0);
            // One button per suspend: a second sender is told it is not suspended.
            EXPECT_EQ(MDH_SuspendResume(0), MDH_ERR_NOT_SUSPENDED);
            ASSERT_TRUE(WaitState(0, MDH_STATE_IDLE));
            NU_Sleep(2);
            EXPECT_EQ(g_recovery, c.mark);
            EXPECT_EQ(Last().code, c.control);
            EXPECT_EQ(Last().v0, c.fault);
            EXPECT_EQ(Count(1), 0u) << "no final state after an early end";
        }
    });
}

TEST_F(MdhTest, SuspendWithoutButtonsFailsWithoutPrompt) {
    g_cancel = nullptr;
    g_release = nullptr;
    Boot();
    Run([] {
        g_failures = 1;
        MDHCORE_FaultSet(0, 0, 0);
        SetTable(1);
        // The step offers 0x1F, but the toy has no recovery sequence: only
        // Resume is left.
        ASSERT_EQ(MDHCORE_CommandSend(0, 7000, 0, Requester, nullptr), 0);
        ASSERT_TRUE(WaitState(0, MDH_STATE_SUSPENDED));
        EXPECT_EQ(g_events[0].v1, 1u);
        ASSERT_EQ(MDH_SuspendResume(0), 0);
        ASSERT_TRUE(WaitEvents(3));
        EXPECT_EQ(Last().code, 1);
    });
    g_cancel = kCancel;
    g_release = kRelease;
}

// ---- Release while busy, nested commands, failures without a code --------------------------------

// The general send: refused by a busy processor without a message lost,
// and otherwise the command carries the parameters as given, here a
// requester's three, so that it is answered like any other.
TEST_F(MdhTest, GeneralSendRefusesWhenBusyAndCarriesItsParameters) {
    Boot();
    Run([] {
        ASSERT_TRUE(BusyWithSlowCommand());
        MSG_PoolInfo before{}, after{};
        MSG_PoolInfoGet(&before);
        EXPECT_EQ(MDHCORE_CommandSendArgs(0, 7001, 3, MSG_PARAM_POINTER, 7, MSG_PARAM_POINTER, Requester, MSG_PARAM_POINTER,
                                          nullptr),
                  MDH_ERR_BUSY);
        MSG_PoolInfoGet(&after);
        EXPECT_EQ(after.msg_free, before.msg_free);
        g_slow = 0;
        ASSERT_TRUE(WaitState(0, MDH_STATE_IDLE));
        g_events.clear();
        ASSERT_EQ(MDHCORE_CommandSendArgs(0, 7001, 3, MSG_PARAM_POINTER, 7, MSG_PARAM_POINTER, Requester, MSG_PARAM_POINTER,
                                          nullptr),
                  0);
        ASSERT_TRUE(WaitEvents(1));
        EXPECT_EQ(Last().kind, MSG_KIND_STATE);
        EXPECT_EQ(Last().code, 1);
        EXPECT_EQ(Last().user, 7u);
    });
}

TEST_F(MdhTest, ReleaseWhileBusyStopsTheCommandAndAnswersTheReleaser) {
    Boot();
    Run([] {
        ASSERT_TRUE(BusyWithSlowCommand());
        EXPECT_EQ(MDHCORE_CommandSend(0, 7001, 3, Requester, nullptr), MDH_ERR_BUSY);
        ASSERT_EQ(MDH_MediaRelease(0, 2, Requester, nullptr), 0);
        g_slow = 0;
        ASSERT_TRUE(WaitEvents(2));
        NU_Sleep(3);
        // The running command's requester: 5313 with 40213, no final state.
        u32 first = 0, second = 0;
        for (const Event& e : g_events) {
            if (e.user == 1) {
                ++first;
                EXPECT_EQ(e.code, 5313);
                EXPECT_EQ(e.v0, 40213u);
            }
            if (e.user == 2) {
                ++second;
                EXPECT_EQ(e.kind, MSG_KIND_STATE);
                EXPECT_EQ(e.code, 1);
            }
        }
        EXPECT_EQ(first, 1u);
        EXPECT_EQ(second, 1u) << "the releaser gets one answer of its own";
        EXPECT_TRUE(MDHCORE_ProcessorIdleCheck(0));
    });
}

TEST_F(MdhTest, NestedCommandsWhileSuspended) {
    Boot();
    Run([] {
        g_failures = 1;
        SetTable(1);
        ASSERT_EQ(MDHCORE_CommandSend(0, 7000, 1, Requester, nullptr), 0);
        ASSERT_TRUE(WaitState(0, MDH_STATE_SUSPENDED));
        // A sequence command ends at once with 40208; a single action runs.
        ASSERT_EQ(MDHCORE_CommandSend(0, 7000, 2, Requester, nullptr), 0);
        ASSERT_EQ(MDHCORE_CommandSend(0, 7001, 3, Requester, nullptr), 0);
        ASSERT_EQ(MDHCORE_CommandSend(0, 7002, 4, Requester, nullptr), 0);
        ASSERT_TRUE(WaitEvents(4));
        EXPECT_EQ(g_events[1].user, 2u);
        EXPECT_EQ(g_events[1].kind, MSG_KIND_ERROR);
        EXPECT_EQ(g_events[1].code, MDH_ERR_SUSPENDED);
        EXPECT_EQ(g_events[2].user, 3u);
        EXPECT_EQ(g_events[2].code, 1);
        EXPECT_EQ(g_events[3].user, 4u);
        EXPECT_EQ(g_events[3].kind, MSG_KIND_ERROR);
        EXPECT_EQ(g_events[3].code, MDH_ERR_NO_CODE) << "FALSE without a code is never success";
        EXPECT_TRUE(MDHCORE_SuspendedCheck(0));
        ASSERT_EQ(MDH_SuspendResume(0), 0);
        ASSERT_TRUE(WaitEvents(6));
        EXPECT_EQ(Last().user, 1u);
        EXPECT_EQ(Last().code, 1);
    });
}

// ---- Aborts by group and simulation ------------------------------------------------------------

TEST_F(MdhTest, AbortsReachProcessorsByGroupAndSimulation) {
    struct Case {
        u32 type;
        u32 group;
        u8 simulated;
        bool stops;
    } cases[] = {
        {19, 1, 1, true},  {19, 2, 1, true},   // a user abort stops even simulated processors
        {0, 1, 1, false},  {0, 1, 0, true},    // a system abort: not simulated, groups 1 and 3
        {0, 3, 0, true},   {0, 2, 0, false},
        {1, 2, 0, true},   {1, 1, 0, false},   {1, 3, 0, true},
    };
    Boot();
    Run([&] {
        for (const Case& c : cases) {
            MDH_Processors[0].abort_group = c.group;
            MDH_Simulation = c.simulated;
            MDHCORE_FlagSet(0, MDHFRDEF_TASK_SIMULATED, c.simulated);
            MDHCORE_AbortCallback(c.type, 35724);
            EXPECT_EQ(MDHCORE_AbortCheck(0) != 0, c.stops) << "type " << c.type << " group " << c.group;
            MDHCORE_AbortCallback(c.type, 0);
            MDH_Processors[0].latched_fault = 0;
            EXPECT_EQ(MDHCORE_AbortCheck(0), 0);
        }
    });
}

// ---- Actuate-and-wait ----------------------------------------------------------------------------

class ActuationTest : public MdhTest {
  protected:
    MDH_Actuation& A() { return MDHCTP_Actuations[5]; }
    IOS_PointHandle* Pt(const char* name) { return MDHCTP_Point(name); }
};

TEST_F(ActuationTest, AlreadyThereBypassZeroTimeOutAndArrival) {
    Boot(false);
    Run([&] {
        MDH_Processors[MDH_ENGINE].flags &= ~MDHFRDEF_TASK_SIMULATED;
        MDH_Simulation = 0;
        IOS_PointHandle* drive = Pt("RLR_OnDrive");
        IOS_PointHandle* sensor = Pt("RLR_SensorOn");
        ASSERT_NE(drive, nullptr);
        // Already there: the sensor reads 1, the output is on.
        IOS_SimPointForce("RLR_SensorOn", 1);
        IOS_PointWrite(drive, 1);
        NU_Sleep(2);
        A().on[0] = drive;
        A().arrive[0] = sensor;
        A().timeout = 0;
        A().post_delay = 100;
        UNSIGNED t0 = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCORE_ActuateAndWait(&A(), MDH_ENGINE, 1), 1);
        EXPECT_EQ(NU_Retrieve_Clock() - t0, 0u) << "no post delay when already there";
        // A zero time-out with something to wait for: 40230, nothing switched.
        IOS_PointWrite(drive, 0);
        IOS_SimPointForce("RLR_SensorOn", 0);
        NU_Sleep(2);
        A().on[0] = drive;
        A().arrive[0] = sensor;
        A().timeout = 0;
        EXPECT_EQ(MDHCORE_ActuateAndWait(&A(), MDH_ENGINE, 1), 0);
        u16 fault = 0;
        u32 buttons = 0;
        MDHCORE_FaultGet(MDH_ENGINE, &fault, &buttons);
        EXPECT_EQ(fault, MDH_ERR_ZERO_TIMEOUT);
        EXPECT_EQ(buttons, 8u);
        EXPECT_EQ(IOS_PointRead(drive), 0) << "a refused time-out switches nothing";
        // The sensor arrives after 10 ticks: success after the post delay.
        A().on[0] = drive;
        A().arrive[0] = sensor;
        A().timeout = 100;
        A().post_delay = 4;
        bool forced = false;
        NU_TIMER timer;
        static auto force = [](UNSIGNED) { IOS_SimPointForce("RLR_SensorOn", 1); };
        NU_Create_Timer(&timer, "TSTFORCE", force, 0, 10, 0, NU_ENABLE_TIMER);
        t0 = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCORE_ActuateAndWait(&A(), MDH_ENGINE, 1), 1);
        const UNSIGNED took = NU_Retrieve_Clock() - t0;
        EXPECT_GE(took, 13u);
        EXPECT_LT(took, 100u) << "arrived before the time-out";
        EXPECT_EQ(IOS_PointRead(drive), 1);
        (void)forced;
        // A bypassed arrive sensor: waits the whole time-out, then succeeds.
        IOS_PointWrite(drive, 0);
        IOS_SimPointForce("RLR_SensorOn", 0);
        ASSERT_EQ(IOS_PointBypassOn(sensor), 0);
        A().on[0] = drive;
        A().arrive[0] = sensor;
        A().timeout = 30;
        t0 = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCORE_ActuateAndWait(&A(), MDH_ENGINE, 1), 1);
        EXPECT_GE(NU_Retrieve_Clock() - t0, 30u);
        IOS_PointBypassOff(sensor);
        // A sensor that never arrives: its fault, buttons 9.
        IOS_PointWrite(drive, 0);
        A().on[0] = drive;
        A().arrive[0] = sensor;
        A().timeout = 10;
        A().faults[0].arrive = 40230;
        EXPECT_EQ(MDHCORE_ActuateAndWait(&A(), MDH_ENGINE, 1), 0);
        MDHCORE_FaultGet(MDH_ENGINE, &fault, &buttons);
        EXPECT_EQ(fault, 40230);
        EXPECT_EQ(buttons, 9u);
    });
}

TEST_F(ActuationTest, AnalogThresholdBelow) {
    Boot(false);
    Run([&] {
        MDH_Processors[MDH_ENGINE].flags &= ~MDHFRDEF_TASK_SIMULATED;
        MDH_Simulation = 0;
        const u16* group = MDHCTP_Group("AI_SystemPressure");
        ASSERT_NE(group, nullptr);
        for (u32 value : {99u, 100u}) {
            IOS_SimGroupForce("AI_SystemPressure", value);
            NU_Sleep(3);
            A().analog = group;
            A().threshold = 100;
            A().direction = 0;
            A().timeout = 10;
            A().faults[0].analog = 40257;
            EXPECT_EQ(MDHCORE_ActuateAndWait(&A(), MDH_ENGINE, 1), value == 99 ? 1 : 0) << value;
        }
        u16 fault = 0;
        MDHCORE_FaultGet(MDH_ENGINE, &fault, nullptr);
        EXPECT_EQ(fault, 40257);
    });
}

// ---- Stepper steps -----------------------------------------------------------------------------

u16 g_smc_error = 0;
u16 FakeLoad(const u16*, double, double, double, UNSIGNED tag, SMC_Callback cb) {
    MSG_Message* m = nullptr;
    MSG_Request(&m);
    MSG_StateSetup(m, 1, 0, 0);
    cb(m, tag);
    return 0;
}
u16 FakeStart(const u16*, u8, u8, u32, UNSIGNED tag, SMC_Callback cb) {
    MSG_Message* m = nullptr;
    MSG_Request(&m);
    if (g_smc_error != 0)
        MSG_ErrorSetup(m, g_smc_error, 0);
    else
        MSG_StateSetup(m, 1, 0, 0);
    cb(m, tag);
    return 0;
}

UNSIGNED g_move_tag = 0;
SMC_Callback g_move_cb = nullptr;
u16 FakeStartMoving(const u16*, u8, u8, u32, UNSIGNED tag, SMC_Callback cb) {
    g_move_tag = tag;
    g_move_cb = cb;
    MSG_Message* m = nullptr;
    MSG_Request(&m);
    MSG_StateSetup(m, 0, 0, 0);
    cb(m, tag);
    return 0;
}
// A controlled stop ends the move: its completion comes to the start's callback.
u16 FakeStop(const u16*, UNSIGNED, SMC_Callback) {
    MSG_Message* m = nullptr;
    MSG_Request(&m);
    MSG_StateSetup(m, 1, 0, 0);
    g_move_cb(m, g_move_tag);
    return 0;
}

TEST_F(MdhTest, StepperStopsOnItsSensor) {
    Boot(false);
    Run([] {
        MDH_Stepper.move = FakeLoad;
        MDH_Stepper.start = FakeStartMoving;
        MDH_Stepper.stop = FakeStop;
        NU_TIMER timer;
        static auto force = [](UNSIGNED) { IOS_SimPointForce("FET_SensorSafeHome", 1); };
        IOS_SimPointForce("FET_SensorSafeHome", 0);
        NU_Create_Timer(&timer, "TSTSTOP", force, 0, 5, 0, NU_ENABLE_TIMER);
        MDH_StepperMove seek{};
        seek.position = 5;
        seek.wait = 1;
        seek.processor = 2;
        seek.stop_sensor = MDHCTP_Point("FET_SensorSafeHome");
        EXPECT_EQ(MDHCORE_StepperActuate(&seek), 1);
        EXPECT_EQ(seek.stop_requested, 1);
        EXPECT_EQ(seek.complete, 1);
    });
}

TEST_F(MdhTest, StepperErrorsBecomeProcessorFaults) {
    Boot(false);
    Run([] {
        MDH_Stepper.move = FakeLoad;
        MDH_Stepper.start = FakeStart;
        struct Case {
            u16 processor;
            u16 smc;
            u16 fault;
        } cases[] = {{3, 40016, 40278}, {0, 40015, 40267}, {6, 40017, 40289}, {4, 40008, 40008}};
        for (const Case& c : cases) {
            g_smc_error = c.smc;
            MDH_StepperMove m{};
            m.position = 10;
            m.wait = 1;
            m.processor = c.processor;
            EXPECT_EQ(MDHCORE_StepperActuate(&m), 0);
            u16 fault = 0;
            u32 buttons = 0;
            MDHCORE_FaultGet(c.processor, &fault, &buttons);
            EXPECT_EQ(ERR_ParamErrorCodeGet(fault), c.fault);
            EXPECT_EQ(buttons, 8u);
            if (c.fault == 40278) {
                ERR_ParamBlock block{};
                u16 code = fault;
                ASSERT_TRUE(ERR_ParamErrorResolve(&code, &block));
                char text[ERR_UNSOLICITED_TEXT_SIZE];
                ERR_UnsolicitedTextBuild(code, ERR_CLASS_FATAL, &block, text, sizeof text);
                EXPECT_NE(std::strstr(text, "LoadTable stepper motor unexpectedly hit the away sensor"), nullptr) << text;
            }
        }
        // No kind of move at all: 40237.
        MDH_StepperMove none{};
        none.processor = 2;
        EXPECT_EQ(MDHCORE_StepperActuate(&none), 0);
        u16 fault = 0;
        MDHCORE_FaultGet(2, &fault, nullptr);
        EXPECT_EQ(fault, MDH_ERR_STEPPER_PARAM);
        // A move that completes without its stop sensor: 40259 + processor.
        g_smc_error = 0;
        MDH_StepperMove seek{};
        seek.position = 5;
        seek.wait = 1;
        seek.processor = 2;
        seek.stop_sensor = MDHCTP_Point("FET_SensorSafeHome");
        EXPECT_EQ(MDHCORE_StepperActuate(&seek), 0);
        MDHCORE_FaultGet(2, &fault, nullptr);
        EXPECT_EQ(ERR_ParamErrorCodeGet(fault), 40261);
    });
}

// ---- The table check ---------------------------------------------------------------------------

TEST(MdhTables, ValidatorFindsBadTargetsAndRetryBranches) {
    const MDH_SequenceStep good[] = {{"A", StepToy, 2, MDH_NEXT, 0}, {"B", StepToy, MDH_NEXT, MDH_NEXT, 3}, {"End", nullptr}};
    const MDH_SequenceStep retry[] = {{"A", StepToy, MDH_NEXT, 1, 3}, {"End", nullptr}};
    const MDH_SequenceStep far[] = {{"A", StepToy, 5, MDH_NEXT, 0}, {"End", nullptr}};
    const MDH_SequenceStep far_false[] = {{"A", StepToy, MDH_NEXT, MDH_NEXT, 1}, {"B", StepToy, MDH_NEXT, 7, 0}, {"End", nullptr}};
    u16 row = 99;
    EXPECT_EQ(MDHCORE_SequenceValidate(good, &row), 0);
    EXPECT_EQ(MDHCORE_SequenceValidate(retry, &row), MDH_ERR_RETRY_TARGET);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(ERR_ParamErrorCodeGet(MDHCORE_SequenceValidate(far, &row)), MDH_ERR_STEP_NOT_FOUND);
    EXPECT_EQ(ERR_ParamErrorCodeGet(MDHCORE_SequenceValidate(far_false, &row)), MDH_ERR_STEP_NOT_FOUND);
    EXPECT_EQ(row, 1);
}

TEST(MdhRange, CircularRangeCheck) {
    struct Case {
        u32 tolerance, centre, value, modulus;
        u8 inside;
    } cases[] = {
        {1000, 500, 359800, 360000, 1}, {1000, 500, 2000, 360000, 0},   {1000, 500, 1500, 360000, 1},
        {1000, 500, 359499, 360000, 0}, {1000, 180000, 180900, 360000, 1}, {1000, 180000, 178999, 360000, 0},
        {200000, 500, 250000, 360000, 1}, {180000, 0, 90000, 360000, 1},  {179999, 0, 180000, 360000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MDHCTPUTIL_CircularRangeCheck(c.tolerance, c.centre, c.value, c.modulus), c.inside)
            << c.tolerance << " " << c.centre << " " << c.value;
}

// ---- Settings --------------------------------------------------------------------------------------

TEST_F(MdhTest, SettingsSettersAndAdaptiveThreshold) {
    Boot(false);
    Run([] {
        // 505 through the setter tells the engine's requester.
        MDH_Processors[MDH_ENGINE].callback = Requester;
        EXPECT_EQ(MDHCTPUTIL_MediaInEngineSet(MDH_ENGINE, 3), 1);
        EXPECT_EQ(MDHCTP_Mh.media_in_engine, 3);
        ASSERT_FALSE(g_events.empty());
        EXPECT_EQ(Last().code, 5306);
        EXPECT_EQ(MDH_MediaLoadingOnDrumCheck(), 1);
        MDH_Processors[MDH_ENGINE].callback = nullptr;
        // Copies of 2110 beyond the four bays are stored and reach no bay.
        const u16 v = 77;
        EXPECT_EQ(PRM_KeyElementWrite(2110, 9, 0, &v, 2), 0);
        for (const MDHCTP_Bay& b : MDHCTP_Bays) EXPECT_EQ(b.ss_sensor_adaptive_thresh, 0);
        // The adaptive threshold: (30 + 300) x 0.25 + 400 x 0.75 = 382.5 -> 382.
        const u16 current = 400;
        ASSERT_EQ(PRM_KeyElementWrite(2110, 0, 0, &current, 2), 0);
        MDS_MediaArguments args{};
        args.Bay = 1;
        args.MediaIndex = 1;
        MDH_Processors[MDH_PICKER].media_arguments = &args;
        MDH_Simulation = 0;
        MDHCTP_MediaEntries[0].plenum_ss_sensor_thresh = 1000;
        // A store that refuses it leaves the bay's threshold as it was.
        STGMEDIA_SaveFailuresInject(1);
        EXPECT_EQ(MDHCTPUTIL_AdaptiveSSThreshUpdate(MDH_PICKER, 300), STG_ERR_SAVE_FAILED);
        STGMEDIA_SaveFailuresInject(0);
        EXPECT_EQ(MDHCTP_Bays[0].ss_sensor_adaptive_thresh, 400);
        EXPECT_EQ(MDHCTPUTIL_AdaptiveSSThreshUpdate(MDH_PICKER, 300), 0);
        EXPECT_EQ(MDHCTP_Bays[0].ss_sensor_adaptive_thresh, 382);
        MDH_Processors[MDH_PICKER].media_arguments = nullptr;
        // Timer slots: 15 and above do nothing.
        MDHCTPUTIL_TimerStart(15, 5);
        EXPECT_EQ(MDHCTPUTIL_TimerExpiredCheck(20), 0);
        // The framework entries.
        u8 count = 0;
        EXPECT_EQ(MDH_ProcessorCountGet(&count), 0);
        EXPECT_EQ(count, 7);
        u16 nine = 9, seven = 7;
        EXPECT_EQ(MDH_SimulationSet(&nine, 1), 255);
        EXPECT_EQ(MDH_SimulationSet(&seven, 1), 0);
        EXPECT_EQ(MDH_Simulation, 1);
        EXPECT_EQ(MDH_MediaOnDrumSet(10), 0);
        EXPECT_EQ(MDHCTP_Mh.media_in_engine, 8);
        // Registration lights: 1 switches the group off, 3 runs it.
        u16 mode = 99;
        EXPECT_EQ(MDHCTPUTIL_RegistrationLightsSet(3), 0);
        BOS_GroupModeGet(MDHCTP_RegLightsGroup, &mode);
        EXPECT_EQ(mode, BOS_MODE_ON);
        EXPECT_EQ(MDHCTPUTIL_RegistrationLightsSet(1), 0);
        BOS_GroupModeGet(MDHCTP_RegLightsGroup, &mode);
        EXPECT_EQ(mode, BOS_MODE_OFF);
    });
}

// ---- Per-media lookup ------------------------------------------------------------------------------

// A head busy with a plot: it takes every media selection and answers none.
u32 g_selections = 0;
u16 HoldSelect(u32, const char*, const char*, u32, void*, void (*)(u16, void*, const HIM_MediaResult*)) {
    ++g_selections;
    return 0;
}
const MPIHEAD_Requests g_busy_head = {HoldSelect, EHI_MediaDataBlockRead, EHI_MediaDataBlockWrite,
                                      EHI_MediaDataBlockUpdateRequired};

struct Lookup {
    u32 media_index;
    volatile u16 status = 0xFFFF;  // 0xFFFF: not answered yet
    u16 entry = 0;
};
Lookup g_lookups[2];
void LookupTask(UNSIGNED which, VOID*) {
    Lookup& l = g_lookups[which];
    u16 entry = 0;
    const u16 status = MDHCTPUTIL_MediaEntryFind(l.media_index, &entry);
    l.entry = entry;
    l.status = status;
}
NU_TASK g_lookup_tasks[2];
char g_lookup_stacks[2][16384];
void LookupStart(UNSIGNED which, u32 media_index) {
    g_lookups[which] = Lookup{};
    g_lookups[which].media_index = media_index;
    char name[] = "LOOKUP0";
    name[6] = static_cast<char>('0' + which);
    ASSERT_EQ(NU_Create_Task(&g_lookup_tasks[which], name, LookupTask, which, nullptr, g_lookup_stacks[which],
                             sizeof g_lookup_stacks[which], 100, 0, NU_PREEMPT, NU_START),
              NU_SUCCESS);
}

// Media 1 is "Plate" (media handler entry 1), media 2 "Film" (entry 2, its
// slipsheet threshold 600). A bay load's check and a processor's getters
// look media up while a job's plot keeps the head busy: each lookup answers
// its own entry at once and leaves the head's media as the plot set it.
TEST_F(MdhTest, MediaLookupsAtOnceBesideABusyHeadEachGetTheirOwnEntry) {
    FwEarlierStart([] {
        ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_AUTOLOADER, 1), 0);
        ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_MCU, 1), 0);
    });
    Boot(false);
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("ready for plotting"); }, 400));
    for (const char* line : {"access dev", "prm hazardous media enable", "prm media copy 1 Name Plate",
                             "prm media copy 2 Name Film", "prm mhmedia copy 1 Name Plate",
                             "prm mhmedia copy 2 Name Film", "prm mhmedia copy 2 PlenumSSSensorThresh 600"})
        ASSERT_TRUE(Has(Command(line), "*** Command Complete")) << line;
    g_selections = 0;
    MPIHEAD_RequestsSet(&g_busy_head);
    // The bay load's own check looks media 2 up beside the busy head too.
    ASSERT_TRUE(Has(Command("bay 2 load 5 m 700 s 600 t 200 mi 2"), "*** Command Complete"));
    Run([] {
        LookupStart(0, 1);
        LookupStart(1, 2);
        NU_Sleep(2);
        EXPECT_EQ(g_lookups[0].status, 0);
        EXPECT_EQ(g_lookups[0].entry, 1) << "Plate";
        EXPECT_EQ(g_lookups[1].status, 0);
        EXPECT_EQ(g_lookups[1].entry, 2) << "Film";
        // The slipsheet threshold of a bay of media 2 is its entry's, not the
        // default of 350 a failed lookup falls back to.
        EXPECT_EQ(MDHCTPCASSETTE_SSThresholdGet(2), 600);
        EXPECT_EQ(g_selections, 0u) << "a lookup selected a medium in the head";
        // Media with no entry of their own still answer 40738.
        u16 entry = 0;
        EXPECT_EQ(MDHCTPUTIL_MediaEntryFind(3, &entry), 40738);
    });
    MPIHEAD_RequestsSet(nullptr);
}

// ---- Monitor callback and suspend prompts --------------------------------------------------------

TEST_F(MdhTest, MonitorSuspendPromptAnswersAndBadButtonsStayAnswerable) {
    Boot();
    Run([] {
        g_failures = 1;
        SetTable(1);
        MDS_MediaArguments* record = nullptr;
        ASSERT_EQ(MDS_ArgumentsStructRequest(&record), 0);
        record->ConsoleContext = static_cast<u32>(MON_CONTEXT_CONSOLE);
        ASSERT_EQ(MDHCORE_CommandSend(0, 7000, reinterpret_cast<UNSIGNED>(record), MDHMOP_CallbackFn, record), 0);
        ASSERT_TRUE(WaitState(0, MDH_STATE_SUSPENDED));
        NU_Sleep(2);
        GIM_SuspendRecord s{};
        ASSERT_EQ(GIM_SuspendLastGet(&s), 0);
        EXPECT_EQ(s.media_instance, 0x8000);
        EXPECT_EQ(s.fault, 40301);
        // No button: reported, the processor stays suspended and answerable.
        s.callback(s.id, 0);
        EXPECT_TRUE(MDHCORE_SuspendedCheck(0));
        s.callback(s.id, MDH_BUTTON_RESUME);
        ASSERT_TRUE(WaitState(0, MDH_STATE_IDLE));
        // A second answer for the same id finds nothing.
        s.callback(s.id, MDH_BUTTON_RESUME);
        EXPECT_EQ(MDH_SuspendResume(0), MDH_ERR_NOT_SUSPENDED);
    });
}

}  // namespace

namespace {

bool MasterTimerEnabled() {
    CHAR name[16] = {};
    OPTION enable = 0;
    UNSIGNED expirations = 0, id = 0, initial = 0, reschedule = 0;
    NU_Timer_Information(&MDH_MasterTimer, name, &enable, &expirations, &id, &initial, &reschedule);
    return enable == NU_ENABLE_TIMER;
}

// The master timer runs only while a countdown is loaded: an idle media
// handler costs the tick nothing.
TEST_F(MdhTest, MasterTimerRestsWhenNoCountdownRuns) {
    Boot();
    Run([] {
        EXPECT_FALSE(MasterTimerEnabled());
        MDHCORE_CountdownStart(0, 3);
        MDHCORE_CountdownStart(1, 6);
        EXPECT_TRUE(MasterTimerEnabled());
        NU_Sleep(4);
        EXPECT_TRUE(MDHCORE_CountdownExpiredCheck(0));
        EXPECT_FALSE(MDHCORE_CountdownExpiredCheck(1));
        EXPECT_TRUE(MasterTimerEnabled());
        NU_Sleep(4);
        EXPECT_TRUE(MDHCORE_CountdownExpiredCheck(1));
        EXPECT_FALSE(MasterTimerEnabled());
    });
}

}  // namespace

namespace {

// Argument updates from a sequence reach the monitor's record, each field
// its own and said with its old and new value; a bad selector is reported
// and the command goes on.
TEST_F(MdhTest, ArgumentUpdatesAndMediaOnDrumControls) {
    Boot();
    struct Update {
        u32 selector, value;
    };
    const Update updates[] = {{1, 712345}, {2, 523456}, {9, 999999}, {3, 280}};
    MDS_MediaArguments before{};
    Run([&] {
        MDS_MediaArguments* record = nullptr;
        ASSERT_EQ(MDS_ArgumentsStructRequest(&record), 0);
        before = *record;
        for (const Update& u : updates) {
            MSG_Message* m = nullptr;
            ASSERT_EQ(MSG_Request(&m), 0);
            MSG_StateSetup(m, MDH_CTL_ARGUMENT_UPDATE, 0, 2, MSG_PARAM_INTEGER, u.selector, MSG_PARAM_INTEGER, u.value);
            MDHMOP_CallbackFn(m, reinterpret_cast<UNSIGNED>(record));
        }
        EXPECT_EQ(record->MainScanUm, 712345u);
        EXPECT_EQ(record->SubScanUm, 523456u);
        EXPECT_EQ(record->Thickness, 280u);
        MDS_ArgumentsStructRelease(record);
    });
    KRN_ClockStep(2);
    const std::string out = console_.Fresh();
    EXPECT_HAS(out, "Updating mainscan length from " + std::to_string(+before.MainScanUm) + " um to 712345 um\n");
    EXPECT_HAS(out, "Updating subscan length from " + std::to_string(+before.SubScanUm) + " um to 523456 um\n");
    EXPECT_HAS(out, "Updating thickness from " + std::to_string(+before.Thickness) + " um to 280 um\n");
    EXPECT_HAS(out, "Received invalid argument from MDS_SEQUENCE_ARGUMENT_UPDATE message\n");
    EXPECT_TRUE(NamesCode(out, MDH_ERR_BAD_ARGUMENT)) << out;
    Run([] {
        // Media on the drum: 3 after 4 sends nothing, 3 after 0 sends 5306.
        MDH_Processors[0].callback = Requester;
        EXPECT_EQ(MDHCORE_MediaOnDrumUpdate(0, 3, 4), 1);
        EXPECT_TRUE(g_events.empty());
        EXPECT_EQ(MDHCORE_MediaOnDrumUpdate(0, 3, 0), 1);
        ASSERT_EQ(g_events.size(), 1u);
        EXPECT_EQ(g_events[0].code, 5306);
        MDH_Processors[0].callback = nullptr;
        // Cancel: idle 40207; a command without arguments cannot be cancelled.
        EXPECT_EQ(MDH_TaskCancel(0), MDH_ERR_NOT_RUNNING);
    });
}

}  // namespace
