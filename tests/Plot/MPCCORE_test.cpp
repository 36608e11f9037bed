// The sequence engine on toy tables: step matching, action lists with
// failure events and jumps, delayed events, aborts, the init wait, the
// client callbacks and the forced-failure trap.
#include <string>
#include <vector>

#include "MPCBOOT.h"
#include "Plot/MPC/MPCPRIV.h"

namespace {

std::vector<std::string> g_log;
std::vector<u32> g_client;  // client statuses (state) and errors (+100000)

// A, B and C differ just in the letter they log, so the log shows which action ran, with which
// argument and in which order. They are separate functions because a jump names its landing row by
// function pointer.
u16 A(MSG_Message*, u32 arg) {
    g_log.push_back("A" + std::to_string(arg));
    return 0;
}
u16 B(MSG_Message*, u32 arg) {
    g_log.push_back("B" + std::to_string(arg));
    return 0;
}
u16 C(MSG_Message*, u32 arg) {
    g_log.push_back("C" + std::to_string(arg));
    return 0;
}
// The non-zero return makes the engine use the row's last two fields: the event to post on failure
// and the place to jump to.
u16 Fail(MSG_Message*, u32 arg) {
    g_log.push_back("F" + std::to_string(arg));
    return 77;
}
// Stands in no action list, so a row that names it as its jump target has nowhere to land. The
// table check test relies on this.
u16 Untabled(MSG_Message*, u32) { return 0; }

// Stores states as they are and errors with 100000 added, so one vector keeps the order in which
// the client heard both kinds. The callback owns the message it is given and must release it.
void Client(MSG_Message* msg, UNSIGNED) {
    u16 kind = 0, code = 0;
    MSG_TypeGet(msg, &kind);
    MSG_StateCodeGet(msg, &code);
    g_client.push_back(kind == MSG_KIND_ERROR ? 100000u + code : code);
    MSG_Release(msg);
}

const MPC_Action L_Start[] = {{MPCCORE_SequenceInit, 0, 0, nullptr}, {A, 1, 0, nullptr}, {nullptr, 0, 0, nullptr}};
const MPC_Action L_Two[] = {{B, 2, 0, nullptr}, {nullptr, 0, 0, nullptr}};
// Fail posts 30 and ends the list: C never runs.
const MPC_Action L_End[] = {{Fail, 3, 30, MPC_JUMP_END}, {C, 3, 0, nullptr}, {nullptr, 0, 0, nullptr}};
// Jump skips B and lands on C.
const MPC_Action L_Jump[] = {{MPCCORE_Jump, 0, 0, C}, {B, 4, 0, nullptr}, {C, 4, 0, nullptr}, {nullptr, 0, 0, nullptr}};
const MPC_Action L_Insert[] = {{MPCCORE_EventInsert, 0, 0, nullptr}, {MPCCORE_EventInsert, 41, 0, nullptr},
                               {nullptr, 0, 0, nullptr}};
const MPC_Action L_41[] = {{A, 41, 0, nullptr}, {nullptr, 0, 0, nullptr}};
// The order matters: the error is set first, then the client hears the error, then the completion.
// A client that took the completion first would believe the plot had ended well.
const MPC_Action L_Abort[] = {{MPCCORE_SetAbortInProgress, 0, 0, nullptr},
                              {MPCCORE_SequenceErrorSet, 0, 0, nullptr},
                              {MPCCORE_ClientErrorNotify, 0, 0, nullptr},
                              {MPCCORE_ClientStatusNotify, MPC_EVENT_COMMAND_COMPLETE, 0, nullptr},
                              {nullptr, 0, 0, nullptr}};
// When an abort is in progress AbortCheck fails, and its jump ends the list before the client can
// be told of a normal completion.
const MPC_Action L_Done[] = {{MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
                             {MPCCORE_ClientStatusNotify, MPC_EVENT_COMMAND_COMPLETE, 0, nullptr},
                             {nullptr, 0, 0, nullptr}};
const MPC_Action L_Complete[] = {{A, 99, 0, nullptr}, {MPCCORE_SequenceReset, 0, 0, nullptr}, {nullptr, 0, 0, nullptr}};

MPC_Step g_steps[] = {
    {"Started", L_Start, 0, MPC_AWAIT(MPC_EVENT_SEQUENCE_START)},
    {"Both arrived", L_Two, 0, MPC_AWAIT(20, 21)},
    {"Ending", L_End, 0, MPC_AWAIT(22)},
    {nullptr, L_Jump, 0, MPC_AWAIT(23)},
    {nullptr, L_Insert, 0, MPC_AWAIT(24)},
    {nullptr, L_41, 0, MPC_AWAIT(41)},
    {"Aborted", L_Abort, 0, MPC_AWAIT(MPC_EVENT_ABORT)},
    {"Done", L_Done, 0, MPC_AWAIT(50)},
    {"Completed", L_Complete, 0, MPC_AWAIT(MPC_EVENT_COMMAND_COMPLETE)},
    {nullptr, nullptr, 0, 0},
};
MPC_Sequence g_list[] = {{7, "Toy", g_steps}, {0, nullptr, nullptr}};

}  // namespace

// Installs the toy table but leaves selecting it to the tests, since some must act while nothing
// is selected or set a trap first. The logs are globals and are cleared here so that nothing
// carries over between tests.
class EngineTest : public PlotTest {
  protected:
    void SetUp() override {
        PlotTest::SetUp();
        g_log.clear();
        g_client.clear();
        Run([] { MPCCORE_SequenceListSet(g_list); });
    }
    // The selection is checked before anything is posted, and the callback is set before the start
    // event. A failed ASSERT here leaves this helper but not the calling test, which would then
    // run on without a sequence.
    void Select() {
        u16 status = 1;
        Run([&] { status = MPCCORE_SequenceSelect(7); });
        ASSERT_EQ(status, 0);
        Run([] {
            MPCCORE_ClientCallbackSet(0, Client);
            MPCCORE_EventPost(MPC_EVENT_SEQUENCE_START, 0);
        });
        Settle();
    }
    // Posts and then lets one tick pass, so the caller can read the log straight away.
    void Post(u32 event, u32 value = 0) {
        Run([&] { MPCCORE_EventPost(event, value); });
        Settle();
    }
    void Settle() { KRN_ClockStep(1); }
    // Empties the log as it reads it, so a check sees just the actions since the previous call. A
    // bare Log() throws away the "A1 " of the start step.
    std::string Log() {
        std::string s;
        for (const auto& e : g_log) s += e + " ";
        g_log.clear();
        return s;
    }
};

TEST_F(EngineTest, TwoEventStepFiresOnceBothArrivedInEitherOrderAndAgainOnlyAfterBoth) {
    Select();
    EXPECT_EQ(Log(), "A1 ");
    Post(20);
    EXPECT_EQ(Log(), "");
    Post(21);
    EXPECT_EQ(Log(), "B2 ");
    // Event 20 is still outstanding, so repeating 21 cannot fire the step. The arrival of 21 is
    // remembered, though, and the single 20 below completes the pair.
    Post(21);
    Post(21);
    EXPECT_EQ(Log(), "") << "the mask was cleared when the step fired";
    Post(20);
    EXPECT_EQ(Log(), "B2 ");
    EXPECT_HAS(console_.Fresh(), "Toy: Both arrived\n");
}

TEST_F(EngineTest, FailureEventsAndJumps) {
    Select();
    Log();
    Post(22);  // Fail, jump 1 ends the list; its failure event 30 awaits nobody
    EXPECT_EQ(Log(), "F3 ");
    Post(23);  // the jump skips B
    EXPECT_EQ(Log(), "C4 ");
    Post(24);  // EventInsert 0 posts nothing, 41 posts 41
    EXPECT_EQ(Log(), "A41 ");
}

// Status 0 would read as success, so an abort that carries it must be stored as MPC_ERR_ABORTED.
// The first part shows that an abort without a selected sequence does not even print its console
// line.
TEST_F(EngineTest, AbortWithNothingSelectedDoesNothingAndAbortWithStatusZeroStillFails) {
    console_.Fresh();
    Run([] { MPCCORE_AbortRequest(nullptr, 555, "t", 1); });
    Settle();
    EXPECT_FALSE(Has(console_.Fresh(), "ABORT")) << "no sequence: no abort";
    Select();
    Run([] { MPCCORE_AbortRequest(nullptr, 0, "Src\\X", 12); });
    KRN_ClockStep(3);
    const std::string out = console_.Fresh();
    EXPECT_HAS(out, "ABORT, status=0, file=Src\\X, line=12\n");
    EXPECT_HAS(out, "WARNING: No error code to set!\n");
    Run([] { EXPECT_EQ(MPCCORE_SequenceErrorGet(), MPC_ERR_ABORTED); });
    // Stops the test before the indexing below could run past the end of the vector.
    ASSERT_GE(g_client.size(), 2u);
    EXPECT_EQ(g_client[0], 100000u + MPC_ERR_ABORTED) << "the client hears the error before the completion";
    EXPECT_EQ(g_client[1], 1u);
    Post(50);  // the normal end is refused while the abort is in progress
    EXPECT_EQ(g_client.size(), 2u);
}

TEST_F(EngineTest, ResetReleasesTheLockAndLaterEventsAreIgnored) {
    Select();
    Log();
    Post(MPC_EVENT_COMMAND_COMPLETE);
    EXPECT_EQ(Log(), "A99 ");
    console_.Fresh();
    Post(20);
    EXPECT_HAS(console_.Fresh(), "No sequence table selected, HEAD_SETUP_DONE (14h) ignored\n");
    // With 20 posted above, this would complete the pair and log "B2 " if the table were still
    // selected.
    Post(21);
    EXPECT_EQ(Log(), "");
    u16 status = 1;
    Run([&] { status = MPCCORE_SequenceSelect(7); });
    EXPECT_EQ(status, 0) << "the lock was given back";
}

// The running sequence holds the lock, so a second selection waits ten ticks and gives up.
TEST_F(EngineTest, SelectingWhileBusyTimesOutAndUnknownIdsAreRefused) {
    Select();
    u16 status = 0;
    UNSIGNED start = 0, end = 0;
    Run([&] {
        start = NU_Retrieve_Clock();
        status = MPCCORE_SequenceSelect(7);
        end = NU_Retrieve_Clock();
    });
    EXPECT_EQ(ERR_ParamErrorCodeGet(status), MPC_ERR_SEQUENCE_BUSY);
    EXPECT_EQ(end - start, 10u);
    // The lock is still held here, yet the answer is "unknown" and not "busy", so the id is looked
    // up before the lock matters.
    Run([&] { status = MPCCORE_SequenceSelect(99); });
    EXPECT_EQ(status, MPC_ERR_SEQUENCE_UNKNOWN);
}

// A delay of 0 must not post at once: nothing is logged after one tick, and the event has run
// after three. The second half fills the five slots and checks that a sixth request is refused.
TEST_F(EngineTest, DelayedEventsZeroTicksIsTwoAndAllSlotsBusyIs38118) {
    Select();
    Log();
    // Puts the event number in both the state code and the command code of the message.
    auto make = [](u32 event) {
        MSG_Message* m = nullptr;
        MSG_Request(&m);
        MSG_StateSetup(m, static_cast<u16>(event), 0, 1, MSG_PARAM_INTEGER, 0);
        MSG_CmdCodeSet(m, static_cast<MSG_CmdCode>(event));
        return m;
    };
    u16 status = 1;
    Run([&] { status = MPCCORE_EventSchedule(make(41), 0); });
    ASSERT_EQ(status, 0);
    KRN_ClockStep(1);
    EXPECT_EQ(Log(), "");
    KRN_ClockStep(2);
    EXPECT_EQ(Log(), "A41 ");
    Run([&] {
        EXPECT_EQ(MPCCORE_EventSchedule(nullptr, 5), MPC_ERR_INVALID_PARAMETER);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(MPCCORE_EventSchedule(make(41), 100), 0);
        // A refused message stays with the caller, so the test has to release this one itself.
        MSG_Message* extra = make(41);
        EXPECT_EQ(MPCCORE_EventSchedule(extra, 100), MPC_ERR_NO_RESOURCE);
        MSG_Release(extra);
        MPCCORE_TimersDisable();
    });
    // Runs past the 100 ticks the five timers were set to, so one that was still active would show
    // in the log.
    KRN_ClockStep(120);
    EXPECT_EQ(Log(), "") << "disabled timers post nothing";
}

// The wait start is stamped with its lowest bit set, so the stamp cannot be zero whatever the
// clock reads.
TEST_F(EngineTest, InitWaitReportsEveryTenSecondsAndGivesUpAtTwoMinutes) {
    u16 status = 0;
    Run([&] { status = MPCCORE_PowerSuppliesCheck(nullptr, 0); });
    (void)status;
    // Stamp the wait start directly, as the power or head wait does.
    Run([] { MPC_Engine.wait_start_us = PPC_MicrosecondsGet() | 1u; });
    std::string out;
    u16 last = 0;
    // A pass of 20 ticks counts as one second. The 125 passes reach a little beyond the limit of
    // 120 seconds, so a timeout that does not come ends the loop and fails the check below.
    for (int s = 0; s < 125 && last == 0; ++s) {
        KRN_ClockStep(20);
        Run([&] { last = MPCCORE_PlotInitTimeoutCheck(nullptr, 0); });
        out += console_.Fresh();
    }
    EXPECT_EQ(last, MPC_ERR_INIT_TIMEOUT);
    EXPECT_HAS(out, "Waited 10 seconds for plot engine initialization to complete\n");
    EXPECT_HAS(out, "Waited 110 seconds for plot engine initialization to complete\n");
    EXPECT_HAS(out, "Plot engine initialization timeout occurred\n");
    // Counts the matches. The text for 100 or 110 seconds does not match, because the searched
    // string has a space straight after "10".
    size_t n = 0;
    for (size_t p = out.find("Waited 10 seconds"); p != std::string::npos; p = out.find("Waited 10 seconds", p + 1)) ++n;
    EXPECT_EQ(n, 1u) << "each ten-second step once";
}

TEST_F(EngineTest, StatusMapAndNames) {
    const struct {
        u32 event;
        u16 status;
    } rows[] = {{103, 5109}, {54, 5101}, {55, 5102}, {56, 5103}, {57, 5104}, {58, 5105}, {59, 5106}, {60, 1}, {61, 0}};
    for (const auto& r : rows) EXPECT_EQ(MPCCORE_ClientStatusMap(r.event), r.status) << r.event;
    EXPECT_STREQ(MPCCORE_EventNameGet(1), "SEQUENCE_START");
    EXPECT_STREQ(MPCCORE_EventNameGet(177), "SLAVE_EDGE_HOLDOFF");
    // Numbers without a name, whether in a gap such as 70 or just after a named one such as 178,
    // must give the fallback text.
    EXPECT_STREQ(MPCCORE_EventNameGet(70), "UNKNOWN");
    EXPECT_STREQ(MPCCORE_EventNameGet(178), "UNKNOWN");
    EXPECT_STREQ(MPCCORE_EventWaitTextGet(165), "power supplies to come on");
    EXPECT_STREQ(MPCCORE_EventWaitTextGet(70), "Unknown");
}

// The fault sits in the second step of the second sequence, so a check that stopped at the first
// of either would miss it. The good table must pass although MPC_JUMP_END matches no row in its
// list.
TEST_F(EngineTest, TableCheckFindsAMissingFailureAction) {
    static const MPC_Action bad[] = {{A, 0, 0, nullptr}, {Fail, 0, 0, Untabled}, {nullptr, 0, 0, nullptr}};
    static MPC_Step steps[] = {{nullptr, L_Two, 0, 1}, {nullptr, bad, 0, 1}, {nullptr, nullptr, 0, 0}};
    static MPC_Sequence list[] = {{1, "a", g_steps}, {2, "b", steps}, {0, nullptr, nullptr}};
    u16 status = 0;
    Run([&] { status = MPCCORE_SequenceTableCheck(list); });
    EXPECT_EQ(ERR_ParamErrorCodeGet(status), MPC_ERR_FAILURE_ACTION);
    Run([&] { EXPECT_EQ(MPCCORE_SequenceTableCheck(g_list), 0); });
}

// The trap is set by sequence and step name before the sequence starts. Were the ending step's
// actions to run first, they would log A99 and reset the sequence, and no abort could follow.
TEST_F(EngineTest, ForcedFailureOnTheLastStepAbortsInsteadOfCompleting) {
    Run([] { MPCCORE_ForcedFailureSet("Toy", "Completed"); });
    Select();
    Log();
    Post(MPC_EVENT_COMMAND_COMPLETE);
    KRN_ClockStep(3);
    // The trap fired before the ending step's actions; the abort step then
    // notified the error and a completion, and the second Completed ended it.
    EXPECT_HAS(console_.Fresh(), "ABORT, status=38146");
    Run([] { EXPECT_EQ(ERR_ParamErrorCodeGet(MPCCORE_SequenceErrorGet()), MPC_ERR_FORCED_FAILURE); });
    EXPECT_EQ(Log(), "A99 ") << "the ending step ran once, after the abort";
    ASSERT_GE(g_client.size(), 1u);
    EXPECT_EQ(g_client[0], 100000u + MPC_ERR_FORCED_FAILURE);
}

// A state reply becomes the event named by the second argument. An error reply aborts with the
// reply's own code, 43305, and still posts that event, so a step waiting for it is not left
// hanging.
TEST_F(EngineTest, CompletionCallbackTurnsRepliesIntoEventsAndErrorsIntoAborts) {
    Select();
    Log();
    Run([] {
        MSG_Message* reply = nullptr;
        MSG_Request(&reply);
        MSG_StateSetup(reply, 1, 0, 0);
        MPCUTIL_CompletionCallback(reply, 41);
    });
    Settle();
    EXPECT_EQ(Log(), "A41 ");
    console_.Fresh();
    Run([] {
        MSG_Message* reply = nullptr;
        MSG_Request(&reply);
        MSG_ErrorSetup(reply, 43305, 0);
        MPCUTIL_CompletionCallback(reply, 41);
    });
    KRN_ClockStep(3);
    const std::string out = console_.Fresh();
    EXPECT_HAS(out, "ABORT, status=");
    EXPECT_HAS(out, "file=Src\\MPCUTIL, line=338\n");
    EXPECT_HAS(Log(), "A41 ") << "the named event is forwarded as well";
    Run([] { EXPECT_EQ(ERR_ParamErrorCodeGet(MPCCORE_SequenceErrorGet()), 43305); });
}
