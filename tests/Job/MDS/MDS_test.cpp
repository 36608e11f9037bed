// The media scheduler inside the whole firmware (virtual clock): the
// argument checks, instance numbers and statistics, and the schedule with
// its sequences driven by a scripted fake processor (action arrays whose
// send routines record the command and let the test answer it).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Core/STG/STGPRIV.h"
#include "Job/GIM/GIM.h"
#include "Job/MDS/MDSPRIV.h"
#include "Job/MPI/MPI.h"
#include "Prd/PRD.h"
#include "MDH/MDHCTP.h"
#include "support/CODEFORMS.h"
#include "support/DRUMREAD.h"
#include "support/FIRMWAREBOOT.h"
#include "support/TASKRUNS.h"

namespace {

// ---- The requester ------------------------------------------------------------------------

struct Event {
    u16 kind;
    u16 code;
    UNSIGNED context;
};
std::vector<Event> g_events;

void Requester(MSG_Message* m, UNSIGNED context) {
    Event e{};
    MSG_TypeGet(m, &e.kind);
    MSG_StateCodeGet(m, &e.code);
    if (e.kind == MSG_KIND_ERROR) e.code = ERR_ParamErrorCodeGet(MSG_ErrorMessageToError(m));
    e.context = context;
    g_events.push_back(e);
    MSG_Release(m);
}

// ---- The scripted fake processor ----------------------------------------------------------------

struct Sent {
    UNSIGNED user;
    MDH_Callback callback;
    u8 processor;
};
std::vector<Sent> g_sent;
u16 g_refuse = 0;  // the next send is refused with this code

template <u8 P>
u16 FakeSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments*) {
    if (g_refuse != 0) {
        const u16 code = g_refuse;
        g_refuse = 0;
        return code;
    }
    g_sent.push_back(Sent{user, callback, P});
    return 0;
}

const MDH_ActionItem kInit[] = {{FakeSend<4>, 4}, {nullptr, 0}};
const MDH_ActionItem kLoad[] = {{FakeSend<0>, 0}, {FakeSend<3>, 3}, {FakeSend<4>, 4}, {nullptr, 0}};
const MDH_ActionItem kUnload[] = {{FakeSend<4>, 4}, {FakeSend<5>, 5}, {nullptr, 0}};
const MDH_ActionItem kService[] = {{FakeSend<6>, 6}, {nullptr, 0}};
const MDH_ActionItem kBayUnload[] = {{FakeSend<6>, 6}, {FakeSend<5>, 5}, {nullptr, 0}};
const MDH_ActionItem kBayLoad[] = {{FakeSend<0>, 0}, {nullptr, 0}};

u16 Source(u32 type, MDS_MediaArguments*, const MDH_ActionItem** array) {
    *array = type == 1 ? kInit : type == 2 ? kLoad : type == 3 ? kUnload : type == 10 ? kService
           : type == 6 ? kBayUnload : type == 5 ? kBayLoad : nullptr;
    return 0;
}

void Reply(size_t i, u16 code, u32 v0 = 0, u32 v1 = 0) {
    MSG_Message* m = nullptr;
    ASSERT_EQ(MSG_Request(&m), 0);
    MSG_StateSetup(m, code, 0, 2, MSG_PARAM_INTEGER, v0, MSG_PARAM_INTEGER, v1);
    g_sent.at(i).callback(m, g_sent.at(i).user);
}

void ReplyError(size_t i, u16 code) {
    MSG_Message* m = nullptr;
    ASSERT_EQ(MSG_Request(&m), 0);
    MSG_ErrorSetup(m, code, 0);
    g_sent.at(i).callback(m, g_sent.at(i).user);
}

bool WaitFor(const std::function<bool()>& done, u32 ticks = 200) {
    for (u32 i = 0; i < ticks; ++i) {
        if (done()) return true;
        NU_Sleep(1);
    }
    return done();
}

void Initialised(bool on) { MDHCORE_FlagSet(MDH_ENGINE, MDHFRDEF_TASK_INITIALIZED, on ? 1 : 0); }

class MdsTest : public FirmwareTest {
  protected:
    void SetUp() override {
        g_events.clear();
        g_sent.clear();
        g_refuse = 0;
        FwBoot();
    }
    void TearDown() override { MDSCORE_ArraySource = nullptr; }
    // A verified record of the pool (the caller owns it).
    static MDS_MediaArguments* Record() {
        MDS_MediaArguments* a = nullptr;
        EXPECT_EQ(MDS_ArgumentsStructRequest(&a), 0);
        a->Thickness = 250;
        a->Verified = 0;
        return a;
    }
    static u32 Completions() {
        u32 n = 0;
        for (const Event& e : g_events) n += (e.kind == MSG_KIND_ERROR || e.code == 1) ? 1 : 0;
        return n;
    }
};

// ---- Arguments -----------------------------------------------------------------------------------

TEST_F(MdsTest, VerifyTakesTheFirstFailureInOrder) {
    Run([] {
        struct Case {
            const char* name;
            void (*edit)(MDS_MediaArguments*);
            u16 code;
        };
        const Case cases[] = {
            {"valid", [](MDS_MediaArguments*) {}, 0},
            {"type before sizes", [](MDS_MediaArguments* a) { a->MediaType = 5; a->Thickness = 9999; }, MDS_ERR_MEDIA_TYPE},
            {"mainscan", [](MDS_MediaArguments* a) { a->MainScan = 5000; }, MDHCTP_ERR_MAINSCAN},
            {"whole mm differ", [](MDS_MediaArguments* a) { a->MainScanUm = 9000000; }, MDHCTP_ERR_MAINSCAN},
            {"subscan", [](MDS_MediaArguments* a) { a->SubScanUm = 1; a->SubScan = 0; }, MDHCTP_ERR_SUBSCAN},
            {"thickness", [](MDS_MediaArguments* a) { a->Thickness = 301; }, MDS_ERR_THICKNESS},
            {"stacks zero", [](MDS_MediaArguments* a) { a->MediaStacks = 0; }, MDS_ERR_STACKS_ZERO},
            {"stacks above", [](MDS_MediaArguments* a) { a->MediaStacks = 2; }, MDS_ERR_STACKS_MAX},
            {"locations", [](MDS_MediaArguments* a) { a->StackLocations = 0x7; }, MDS_ERR_LOCATIONS},
            {"auto bay 0", [](MDS_MediaArguments* a) { a->LoadMethod = 2; a->Bay = 0; }, MDS_ERR_BAY_ZERO},
            {"auto bay one past the machine's",
             [](MDS_MediaArguments* a) {
                 u8 bays = 0;
                 PRD_CassetteBaysMaxGet(&bays);
                 a->LoadMethod = 2;
                 a->Bay = static_cast<u8>(bays + 1);
             },
             MDS_ERR_BAY_MAX},
            {"manual bay 1", [](MDS_MediaArguments* a) { a->LoadMethod = 1; a->Bay = 1; }, MDS_ERR_BAY_MANUAL},
            {"rotate", [](MDS_MediaArguments* a) { a->Rotate = 1; }, MDS_ERR_ROTATE},
            {"side", [](MDS_MediaArguments* a) { a->ImageSide = 2; }, MDS_ERR_SIDE_A},
            {"blueline side 0", [](MDS_MediaArguments* a) { a->MediaType = 18; a->ImageSide = 0; }, MDS_ERR_SIDE_UNDEFINED},
            {"blueline side 5", [](MDS_MediaArguments* a) { a->MediaType = 18; a->ImageSide = 5; }, MDS_ERR_SIDE_HIGH},
        };
        for (const Case& c : cases) {
            MDS_MediaArguments* a = MdsTest::Record();
            c.edit(a);
            const u16 status = MDS_ArgumentsVerify(a, 1);
            EXPECT_EQ(ERR_ParamErrorCodeGet(status), c.code) << c.name;
            EXPECT_EQ(a->Verified, c.code == 0 ? 1 : 0) << c.name;
            MDS_ArgumentsStructRelease(a);
        }
        // 38358 names the location count and the stacks.
        MDS_MediaArguments* a = MdsTest::Record();
        a->StackLocations = 0x7;
        ERR_ParamBlock block{};
        u16 code = MDS_ArgumentsVerify(a, 1);
        ASSERT_TRUE(ERR_ParamErrorResolve(&code, &block));
        EXPECT_EQ(code, MDS_ERR_LOCATIONS);
        char text[200] = {};
        ERR_UnsolicitedTextBuild(code, ERR_CLASS_RECOVERABLE, &block, text, sizeof text);
        EXPECT_NE(std::string(text).find("specified for 3 stack(s), however 1 stack(s)"), std::string::npos) << text;
        // With two stacks allowed: locations 1 and 8 pass the location count,
        // three locations for two stacks do not.
        ASSERT_EQ(PRD_OptionRunningSet(PRD_OPT_DUAL_PLATE, 1), 0);
        a->Verified = 0;
        a->MediaStacks = 2;
        a->StackLocations = 0x81;
        EXPECT_NE(ERR_ParamErrorCodeGet(MDS_ArgumentsVerify(a, 1)), MDS_ERR_LOCATIONS);
        a->Verified = 0;
        a->StackLocations = 0x7;
        code = MDS_ArgumentsVerify(a, 1);
        ASSERT_TRUE(ERR_ParamErrorResolve(&code, &block));
        EXPECT_EQ(code, MDS_ERR_LOCATIONS);
        ERR_UnsolicitedTextBuild(code, ERR_CLASS_RECOVERABLE, &block, text, sizeof text);
        EXPECT_NE(std::string(text).find("specified for 3 stack(s), however 2 stack(s)"), std::string::npos) << text;
        ASSERT_EQ(PRD_OptionRunningSet(PRD_OPT_DUAL_PLATE, 0), 0);
        a->MediaStacks = 1;
        a->StackLocations = 0;
        // A marked record passes unchecked and takes the new mark.
        a->Verified = 1;
        EXPECT_EQ(MDS_ArgumentsVerify(a, 0), 0);
        EXPECT_EQ(a->Verified, 0);
        EXPECT_EQ(MDS_ArgumentsVerify(nullptr, 1), MDS_ERR_NULL_ARGUMENTS);
        MDS_ArgumentsStructRelease(a);
    });
}

TEST_F(MdsTest, PoolGrowsNeverShrinksAndRefusesForeignOrDoubleRelease) {
    Run([] {
        ASSERT_TRUE(WaitFor([] { return MDS_Ready != 0; }));
        EXPECT_EQ(MDSAPI_ArgsPoolLength(), 10);
        std::vector<MDS_MediaArguments*> taken;
        for (int i = 0; i < 12; ++i) taken.push_back(MdsTest::Record());
        EXPECT_EQ(MDSAPI_ArgsPoolLength(), 0);
        for (MDS_MediaArguments* a : taken) EXPECT_EQ(MDS_ArgumentsStructRelease(a), 0);
        EXPECT_EQ(MDSAPI_ArgsPoolLength(), 12);
        EXPECT_EQ(MDS_ArgumentsStructRelease(taken[0]), MDS_ERR_ARGS_POOL);
        MDS_MediaArguments foreign{};
        EXPECT_EQ(MDS_ArgumentsStructRelease(&foreign), MDS_ERR_ARGS_POOL);
        EXPECT_EQ(MDSAPI_ArgsPoolLength(), 12);
    });
}

TEST_F(MdsTest, SequenceRecordsComeFromTheirPoolAndNullsAreRefused) {
    Run([] {
        ASSERT_TRUE(WaitFor([] { return MDS_Ready != 0; }));
        const u16 pooled = MDSCORE_SequencePoolLength();
        MDSCORE_SequenceStruct* s = nullptr;
        ASSERT_EQ(MDSCORE_SequenceStructRequest(&s), 0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->last_control, 5302u) << "a new record";
        EXPECT_EQ(MDSCORE_SequencePoolLength(), pooled - 1);
        EXPECT_EQ(F_ScheduledSequenceAdd(nullptr, nullptr), MDS_ERR_NULL_SEQUENCE);
        EXPECT_EQ(F_ScheduledSequenceAdd(s, nullptr), MDS_ERR_NULL_MEDIA);
        EXPECT_EQ(s->state, 0) << "nothing linked";
        EXPECT_EQ(MDS_StartedHead, nullptr);
        ASSERT_EQ(MDSCORE_SequenceStructRelease(&s), 0);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(MDSCORE_SequencePoolLength(), pooled);
        EXPECT_EQ(MDSCORE_SequenceStructRelease(&s), MDS_ERR_NULL_SEQUENCE);
        EXPECT_EQ(MDSCORE_SequenceStructRelease(nullptr), MDS_ERR_NULL_SEQUENCE);
        EXPECT_EQ(MDSCORE_SequenceStructRequest(nullptr), MDS_ERR_NULL_SEQUENCE);
    });
}

TEST_F(MdsTest, InstancesWrapAndSkipNumbersInUse) {
    Run([] {
        u16 n = 0;
        // A fresh store holds 32768 in all three last-media records.
        EXPECT_EQ(MDS_MediaInstanceNew(&n), 0);
        EXPECT_EQ(n, 32769);
        MDS_InstanceCounter = 65535;
        MDS_LastMediaRecords[0].instance = 65535;
        MDS_LastMediaRecords[1].instance = 32769;
        MDS_MediaInstanceNew(&n);
        EXPECT_EQ(n, 32770);  // 65535, 32768 and 32769 are held
        MDS_MediaInstanceNew(&n);
        EXPECT_EQ(n, 32771);
    });
}

TEST_F(MdsTest, StatisticsPassesMinimumAndFifthWeight) {
    struct Pass {
        u32 now, last, max, min, avg;
    };
    // Unload start at tick 100.
    const Pass passes[] = {
        {110, 10, 10, 10, 10}, {120, 20, 20, 10, 15}, {130, 30, 30, 10, 20},
        {140, 40, 40, 10, 25}, {150, 50, 50, 10, 30}, {105, 5, 50, 5, 25},
        {90, 5, 50, 5, 21},  // now before the start: last keeps its value
    };
    MDS_Stats s{};
    F_SchedulerStatsUpdate(&s, 500);
    EXPECT_EQ(s.count, 0u);  // no unload start yet
    s.has_start = 1;
    s.unload_start = 100;
    u32 count = 0;
    for (const Pass& p : passes) {
        F_SchedulerStatsUpdate(&s, p.now);
        ++count;
        EXPECT_EQ(s.count, count);
        EXPECT_EQ(s.last, p.last) << p.now;
        EXPECT_EQ(s.maximum, p.max) << p.now;
        EXPECT_EQ(s.minimum, p.min) << p.now;
        EXPECT_EQ(s.average, p.avg) << p.now;
    }
}

// ---- Schedule and sequences ------------------------------------------------------------------------

TEST_F(MdsTest, HandoffBeforeAndAfterCompleteAndOneCompletion) {
    Run([] {
        MDSCORE_ArraySource = Source;
        Initialised(true);
        MDS_MediaArguments* a = MdsTest::Record();
        const u32 loaded = MDS_LoadedCount;
        ASSERT_EQ(MDS_Load(7, Requester, 500, a), 0);
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 1; }));
        EXPECT_EQ(g_sent[0].processor, 0);
        Reply(0, 5316);  // start next: the load table goes
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 2; }));
        Reply(0, 1);  // complete before any handoff: waits for it
        NU_Sleep(3);
        const auto* s0 = reinterpret_cast<MDSCORE_SequenceStruct*>(g_sent[0].user);
        EXPECT_EQ(s0->state, 2u);
        Reply(1, 5317);  // handoff ends the waiting one
        Reply(1, 5316);
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 3; }));
        Reply(2, 5317);  // handoff before complete: complete then ends at once
        Reply(1, 1);
        Reply(2, 5307);
        Reply(2, 1);
        ASSERT_TRUE(WaitFor([] { return Completions() == 1; }));
        NU_Sleep(5);
        ASSERT_EQ(g_events.size(), 2u);
        EXPECT_EQ(g_events[0].code, 5307);  // forwarded progress first
        EXPECT_EQ(g_events[1].kind, MSG_KIND_STATE);
        EXPECT_EQ(g_events[1].code, 1);
        EXPECT_EQ(g_events[1].context, 7u);
        EXPECT_EQ(MDS_LoadedCount, loaded + 1);
        EXPECT_EQ(MDS_LastMediaRecords[0].instance, 500);
        EXPECT_EQ(MDS_ScheduleHead, nullptr);
        EXPECT_EQ(MDS_StartedHead, nullptr);
        MDS_ArgumentsStructRelease(a);
    });
}

TEST_F(MdsTest, ErrorCancelsTheRestAndReleaseWithACodeReleasesSiblings) {
    Run([] {
        MDSCORE_ArraySource = Source;
        Initialised(true);
        // An error on one item ends the request with it, once.
        MDS_MediaArguments* a = MdsTest::Record();
        ASSERT_EQ(MDS_Load(1, Requester, 600, a), 0);
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 1; }));
        Reply(0, 5316);
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 2; }));
        ReplyError(1, 40214);
        // The first item still runs: cancelled at its processor, then it ends.
        NU_Sleep(3);
        EXPECT_EQ(Completions(), 0u);
        Reply(0, 5311);
        ASSERT_TRUE(WaitFor([] { return Completions() == 1; }));
        EXPECT_EQ(g_events.back().kind, MSG_KIND_ERROR);
        EXPECT_EQ(g_events.back().code, 40214);
        EXPECT_EQ(g_sent.size(), 2u);  // nothing more started
        // RELEASED with a code: the other running item is asked to release.
        g_events.clear();
        g_sent.clear();
        ASSERT_EQ(MDS_Load(2, Requester, 601, a), 0);
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 1; }));
        Reply(0, 5316);
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 2; }));
        Reply(1, 5313, 40213);
        const auto* s0 = reinterpret_cast<MDSCORE_SequenceStruct*>(g_sent[0].user);
        ASSERT_TRUE(WaitFor([] { return Completions() == 1; }, 400)) << s0->state;
        EXPECT_EQ(g_events.back().kind, MSG_KIND_ERROR);
        EXPECT_EQ(g_events.back().code, 40213);
        MDS_ArgumentsStructRelease(a);
    });
}

TEST_F(MdsTest, CancelBeforeTheFirstItemAndCancelRefusals) {
    Run([] {
        MDSCORE_ArraySource = Source;
        Initialised(true);
        EXPECT_EQ(MDS_Cancel(0), MDS_ERR_INSTANCE_ZERO);
        EXPECT_EQ(MDS_Cancel(5), MDS_ERR_CANCEL_NONE);
        // The first item's processor is busy: the request waits, is cancelled,
        // and ends with 38321 before starting anything.
        MDS_MediaArguments* a = MdsTest::Record();
        MDH_Processors[0].state = MDH_STATE_RUNNING;
        ASSERT_EQ(MDS_Load(3, Requester, 700, a), 0);
        ASSERT_TRUE(WaitFor([] { return MDS_ScheduleHead != nullptr; }));
        EXPECT_EQ(MDS_Cancel(700), 0);
        MDH_Processors[0].state = MDH_STATE_IDLE;
        ASSERT_TRUE(WaitFor([] { return Completions() == 1; }));
        EXPECT_EQ(g_events.back().code, MDS_ERR_CANCELLED);
        EXPECT_TRUE(g_sent.empty());
        EXPECT_EQ(a->TaskCancelled, 0);
        MDS_ArgumentsStructRelease(a);
    });
}

// A cancel taken while the request's processor has just failed it (the
// cancel is answered 0 and on its way when the failure ends the request):
// the requester hears the failure once, and nobody hears that the cancel
// failed, since there was nothing left to cancel.
TEST_F(MdsTest, ACancelMeetingARequestThatEndedMeanwhileIsDone) {
    Run([this] {
        MDSCORE_ArraySource = Source;
        Initialised(true);
        MDS_MediaArguments* a = MdsTest::Record();
        ASSERT_EQ(MDS_Load(6, Requester, 710, a), 0);
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 1; }));
        console_.Fresh();
        ReplyError(0, 40214);
        ASSERT_EQ(MDS_Cancel(710), 0) << "the request had already ended";
        ASSERT_TRUE(WaitFor([] { return Completions() == 1 && MDS_ScheduleHead == nullptr; }));
        NU_Sleep(5);
        EXPECT_EQ(Completions(), 1u);
        EXPECT_EQ(g_events.back().code, 40214);
        EXPECT_EQ(console_.Fresh().find("Unsolicited Message 38315"), std::string::npos);
        // Asked when nothing of the instance is scheduled, the cancel fails to its caller.
        EXPECT_EQ(MDS_Cancel(710), MDS_ERR_CANCEL_NONE);
        MDS_ArgumentsStructRelease(a);
    });
}

// A refused command-send: the request ends with the refusal and its
// processor takes the next request.
TEST_F(MdsTest, RefusedSendEndsTheRequestAndFreesTheProcessor) {
    Run([] {
        MDSCORE_ArraySource = Source;
        Initialised(true);
        MDS_MediaArguments* a = MdsTest::Record();
        g_refuse = 40206;
        ASSERT_EQ(MDS_Load(4, Requester, 800, a), 0);
        ASSERT_TRUE(WaitFor([] { return Completions() == 1; }));
        EXPECT_EQ(g_events.back().code, 40206);
        EXPECT_EQ(MDS_StartedHead, nullptr);
        ASSERT_EQ(MDS_Load(5, Requester, 801, a), 0);
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 1; }));
        Reply(0, 1);
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 2; }));
        Reply(1, 1);
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 3; }));
        Reply(2, 5317);
        Reply(2, 1);
        ASSERT_TRUE(WaitFor([] { return Completions() == 2; }));
        EXPECT_EQ(g_events.back().code, 1);
        MDS_ArgumentsStructRelease(a);
    });
}

// An ended sequence kept for a retried start does not take the messages of
// a later sequence on the same processor.
TEST_F(MdsTest, CallbackGoesToTheSequenceItWasSentFor) {
    Run([] {
        MDSCORE_ArraySource = Source;
        Initialised(true);
        MDS_MediaArguments *a = MdsTest::Record(), *b = MdsTest::Record();
        MDH_Processors[5].state = MDH_STATE_RUNNING;  // the second item cannot start
        ASSERT_EQ(MDS_BayUnload(41, Requester, 970, a), 0);
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 1; }));
        Reply(0, 1);  // ended, kept while its follower waits
        NU_Sleep(30);
        ASSERT_EQ(MDS_Service(42, Requester, 971, b), 0);
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 2; })) << [] {
            std::string s;
            for (const MDSCORE_MediaStruct* m = MDS_ScheduleHead; m != nullptr; m = m->next)
                s += std::to_string(m->action) + "/" + std::to_string(m->next_index) + "/" + std::to_string(m->result) + " ";
            for (const Event& e : g_events) s += " ev" + std::to_string(e.code);
            return s;
        }();
        EXPECT_EQ(g_sent[1].processor, 6);
        Reply(1, 1);
        ASSERT_TRUE(WaitFor([] { return Completions() == 1; }));
        EXPECT_EQ(g_events.back().context, 42u);
        EXPECT_EQ(g_events.back().code, 1);
        MDH_Processors[5].state = MDH_STATE_IDLE;
        MDSCORE_SchedulerMsgWakeUpSend(0);
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 3; }));
        Reply(2, 1);
        ASSERT_TRUE(WaitFor([] { return Completions() == 2; }));
        EXPECT_EQ(g_events.back().context, 41u);
        MDS_ArgumentsStructRelease(a);
        MDS_ArgumentsStructRelease(b);
    });
}

TEST_F(MdsTest, UnloadGoesBeforeAWaitingLoadAndOneAutomaticInit) {
    Run([] {
        MDSCORE_ArraySource = Source;
        Initialised(false);
        ASSERT_EQ(MDH_MediaOnDrumSet(4), 0);
        MDS_MediaArguments *l1 = MdsTest::Record(), *l2 = MdsTest::Record(), *u = MdsTest::Record();
        ASSERT_EQ(MDS_Load(11, Requester, 900, l1), 0);
        ASSERT_EQ(MDS_Load(12, Requester, 901, l2), 0);
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 1; }));  // the automatic init
        u16 drum = 0;
        ASSERT_EQ(MDS_DrumMediaInstanceGet(&drum), 0);
        ASSERT_EQ(MDS_Unload(13, Requester, drum, u), 0);
        NU_Sleep(3);
        std::vector<u32> order;
        for (const MDSCORE_MediaStruct* m = MDS_ScheduleHead; m != nullptr; m = m->next) order.push_back(m->action);
        EXPECT_EQ(order, (std::vector<u32>{1, 3, 2, 2}));
        // A second unload is refused: the drum plate is already being unloaded.
        MDS_MediaArguments* again = MdsTest::Record();
        ASSERT_EQ(MDS_Unload(14, Requester, drum, again), 0);
        ASSERT_TRUE(WaitFor([] { return Completions() == 1; }));
        EXPECT_EQ(g_events.back().code, MDS_ERR_BEING_UNLOADED);
        Initialised(true);
        Reply(0, 1);
        // The init ends: the unload's engine item goes, and so does the first
        // load's cassette item, which the drum plate's unload does not need.
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 3; }));
        NU_Sleep(20);
        ASSERT_EQ(g_sent.size(), 3u);
        EXPECT_EQ(g_sent[1].processor, 4);
        EXPECT_EQ(reinterpret_cast<MDSCORE_SequenceStruct*>(g_sent[1].user)->media->action, 3u);
        EXPECT_EQ(g_sent[2].processor, 0);
        EXPECT_EQ(reinterpret_cast<MDSCORE_SequenceStruct*>(g_sent[2].user)->media->instance, 900);
        for (MDS_MediaArguments* r : {l1, l2, u, again}) MDS_ArgumentsStructRelease(r);
    });
}

// An unload that failed no longer holds the drum plate as being unloaded:
// the next unload of it is taken.
TEST_F(MdsTest, AnUnloadThatFailedLetsTheNextUnloadIn) {
    Run([] {
        MDSCORE_ArraySource = Source;
        Initialised(true);
        ASSERT_EQ(MDH_MediaOnDrumSet(4), 0);
        MDS_MediaArguments *first = MdsTest::Record(), *again = MdsTest::Record();
        u16 drum = 0;
        ASSERT_EQ(MDS_DrumMediaInstanceGet(&drum), 0);
        ASSERT_EQ(MDS_Unload(21, Requester, drum, first), 0);
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 1; }));
        ReplyError(0, 40214);
        ASSERT_TRUE(WaitFor([] { return Completions() == 1; }));
        EXPECT_EQ(g_events.back().code, 40214);
        ASSERT_EQ(MDS_Unload(22, Requester, drum, again), 0);
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 2 || Completions() == 2; }));
        EXPECT_EQ(Completions(), 1u) << "code " << g_events.back().code;
        ASSERT_EQ(g_sent.size(), 2u);
        EXPECT_EQ(g_sent[1].processor, 4);
        Reply(1, 1);
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 3; }));
        Reply(2, 1);
        ASSERT_TRUE(WaitFor([] { return Completions() == 2; }));
        EXPECT_EQ(g_events.back().code, 1);
        EXPECT_EQ(g_events.back().context, 22u);
        for (MDS_MediaArguments* r : {first, again}) MDS_ArgumentsStructRelease(r);
    });
}

// A schedule whose head was lost while its tail still names a request is
// not worked on: the next request that would join it stops the firmware
// with 38310.
TEST_F(MdsTest, ScheduleWithHeadAndTailAtOddsIsFatal) {
    Run([] {
        MDSCORE_ArraySource = Source;
        Initialised(false);
        ASSERT_EQ(MDS_Load(11, Requester, 900, MdsTest::Record()), 0);
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 1; }));  // the automatic init
        ASSERT_NE(MDS_ScheduleHead, nullptr);
    });
    EXPECT_EXIT(Run([] {
                    MDS_ScheduleHead = nullptr;
                    MDS_Load(12, Requester, 901, MdsTest::Record());
                    NU_Sleep(5);
                }),
                ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS), "Error Code = 38310");
}

// A load queued with a plate on the drum runs the items the plate's unload
// does not need and stops, through the look-ahead, before the load-table
// item whose follower (the engine) the unload needs.
TEST_F(MdsTest, LoadBehindTheDrumPlateStopsBeforeTheUnloadsProcessors) {
    Run([] {
        MDSCORE_ArraySource = Source;
        Initialised(true);
        ASSERT_EQ(MDH_MediaOnDrumSet(4), 0);
        MDS_MediaArguments* a = MdsTest::Record();
        ASSERT_EQ(MDS_Load(21, Requester, 950, a), 0);
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 1; }));
        Reply(0, 5316);
        NU_Sleep(30);
        EXPECT_EQ(g_sent.size(), 1u);
        ASSERT_EQ(MDH_MediaOnDrumSet(0), 0);
        MDSCORE_SchedulerMsgWakeUpSend(0);
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 2; }));
        EXPECT_EQ(g_sent[1].processor, 3);
        MDS_ArgumentsStructRelease(a);
    });
}

TEST_F(MdsTest, SuspendPromptsOnceAndTheButtonReachesTheProcessor) {
    Run([this] {
        MDSCORE_ArraySource = Source;
        Initialised(true);
        MDS_MediaArguments* a = MdsTest::Record();
        ASSERT_EQ(MDS_Service(31, Requester, 960, a), 0);
        ASSERT_TRUE(WaitFor([] { return g_sent.size() == 1; }));
        Reply(0, 5314, 40214, MDH_BUTTON_RESUME);
        GIM_SuspendRecord s{};
        ASSERT_TRUE(WaitFor([&] { return GIM_SuspendLastGet(&s) == 0 && s.media_instance == 960; }));
        EXPECT_EQ(s.fault, 40214);
        EXPECT_EQ(s.buttons, MDH_BUTTON_RESUME);
        const u8 id = s.id;
        NU_Sleep(20);
        GIM_SuspendLastGet(&s);
        EXPECT_EQ(s.id, id);  // one prompt while the suspend lasts
        // The button goes to the prompted sequence's processor (the fake's
        // processor is not really suspended, so resuming it fails and is said).
        console_.Fresh();
        s.callback(s.id, MDH_BUTTON_RESUME);
        s.callback(s.id, 3);
        NU_Sleep(2);
        const std::string out = console_.Fresh();
        EXPECT_HAS(out, "Could not resume the task\n");
        EXPECT_HAS(out, "*** Unsolicited Message 38322");
        Reply(0, 5315);
        ASSERT_TRUE(WaitFor([&] { return GIM_SuspendLastGet(&s) != 0; }));  // removed
        Reply(0, 1);
        ASSERT_TRUE(WaitFor([] { return Completions() == 1; }));
        std::vector<u16> codes;
        for (const Event& e : g_events) codes.push_back(e.code);
        EXPECT_EQ(codes, (std::vector<u16>{5314, 5315, 1}));
        MDS_ArgumentsStructRelease(a);
    });
}

}  // namespace

namespace {

bool TaskExists(const char* name) {
    NU_TASK* tasks[128];
    const UNSIGNED n = NU_Task_Pointers(tasks, 128);
    for (UNSIGNED i = 0; i < n; ++i) {
        CHAR task_name[16] = {};
        DATA_ELEMENT status = 0;
        OPTION priority = 0, preempt = 0;
        UNSIGNED scheduled = 0, time_slice = 0, stack_size = 0, minimum = 0;
        VOID* stack = nullptr;
        NU_Task_Information(tasks[i], task_name, &status, &scheduled, &priority, &preempt, &time_slice, &stack,
                            &stack_size, &minimum);
        if (std::strncmp(task_name, name, 8) == 0) return true;
    }
    return false;
}

class AutoCalTest : public FirmwareTest {};

// This product's hook refuses auto-calibration: with the option the task
// reports it once and ends; without it nothing is created.
TEST_F(AutoCalTest, TheHooksRefusalIsReportedOnceAndTheTaskEnds) {
    FwBoot();
    Run([&] {
        console_.Fresh();
        // What the start-up sets up with the option on.
        MDSCORE_AutoCalibrateSetup();
        NU_Sleep(30);
        const std::string out = console_.Fresh();
        EXPECT_HAS(out, "*** Unsolicited Message 40234");
        EXPECT_HAS(out, "Auto Calibration Failed!\n");
        EXPECT_EQ(out.find("Auto Calibration Failed!"), out.rfind("Auto Calibration Failed!"));
        EXPECT_TRUE(MDS_SchedulerIdleCheck());
    });
}

TEST_F(AutoCalTest, WithoutTheOptionThereIsNoTask) {
    FwBoot();
    Run([&] {
        EXPECT_TRUE(TaskExists("MDSTSK  "));
        EXPECT_FALSE(TaskExists("MDSAUTC "));
        EXPECT_LACKS(console_.Fresh(), "Auto Calibration Failed!");
    });
}

}  // namespace

namespace {

class MdsMonitorTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FwBoot();
        Command("access dev");
    }
};

// Keywords reach the record the request carries (the load's arguments become
// the default arguments when the scheduler takes the request).
TEST_F(MdsMonitorTest, KeywordsSetTheRecordAndBothMethodsKeepTheDefault) {
    std::string out = Command("load s 700.25 m 660.5 t 250 is 1 umanual");
    EXPECT_HAS(out, "Load command queued\n");
    EXPECT_HAS(out, "*** Command Complete");
    // Packed fields are read by value.
    const MDS_MediaArguments& d = MDS_DefaultArguments;
    EXPECT_EQ(+d.MainScanUm, 660500u);
    EXPECT_EQ(+d.MainScan, 660);
    EXPECT_EQ(+d.SubScanUm, 700250u);
    EXPECT_EQ(+d.SubScan, 700);
    EXPECT_EQ(+d.Thickness, 250u);
    EXPECT_EQ(+d.ImageSide, 1u);
    EXPECT_EQ(+d.UnloadMethod, 1u);
    EXPECT_EQ(+d.ActionClass, 4u);
    out = Command("init auto manual");
    EXPECT_HAS(out, "Both Auto and Manual keywords supplied, using default load method\n");
    EXPECT_HAS(out, "*** Command Complete");
    // Keywords whose feature the machine lacks are refused by the parser.
    const struct {
        const char* line;
        const char* refusal;
    } refused[] = {{"load ms 2", "Only one media stack is available on the device"},
                   {"unload ms 2", "Only one media stack is available on the device"},
                   {"unload r 1", "This command requires a rotator to be installed"},
                   {"unload loc1", "Only 1 media stack available, cannot specify locations"},
                   {"unload portrait", "Portrait loading is not available on this device"},
                   {"unload pi 1", "This command requires the proofing option"},
                   {"service mi 1 is 2", "The service command is not available on this device"},
                   {"loaded force loc2", "Not enough stacks supported, this location cannot be used"}};
    for (const auto& r : refused) EXPECT_HAS(Typed(r.line), r.refusal) << r.line;
    // The schedule while the engine waits for a step (the earlier load
    // took the sizes as the defaults).
    Command("engine step enable");
    Typed("load t 250");
    out = Command("scheduler");
    EXPECT_HAS(out, "Media Action     Media Main     Sub      Thickness Media Method");
    EXPECT_HAS(out, "Load       1     660.500  700.250  250       1     Manual");
    EXPECT_HAS(out, "Media scheduler is currently not idle\n");
    out = Command("load info");
    EXPECT_HAS(out, "<mlength>       m             [");
    EXPECT_HAS(out, "<<load t 205 mi 3>>  Specifies that the media being loaded has thickness 205 \n");
}

// `scheduler stats` shows the time from an unload being queued to the next
// load's end in milliseconds (the kernel tick is 50 ms). A drum left empty
// for 100 s between the two makes a pass of at least 100,000 ms; the pass
// lies within the ticks seen from typing the unload to the load's answer.
TEST_F(MdsMonitorTest, SchedulerStatsShowsTheUnloadToLoadTimeInMilliseconds) {
    EXPECT_HAS(Command("load t 250"), "*** Command Complete");
    Command("set mh MediaInEngine 4");
    Command("scheduler stats clear");
    const UNSIGNED typed = NU_Retrieve_Clock();
    EXPECT_HAS(Command("unload"), "*** Command Complete");
    KRN_ClockStep(2000);
    EXPECT_HAS(Command("load t 250"), "*** Command Complete");
    const UNSIGNED answered = NU_Retrieve_Clock();
    const std::string out = Command("scheduler stats");
    const std::size_t at = out.find("Unload to Load ");
    ASSERT_NE(std::string::npos, at) << out;
    unsigned long pass = 0, average = 0, maximum = 0, minimum = 0, last = 0;
    ASSERT_EQ(5, std::sscanf(out.c_str() + at, "Unload to Load %lu %lu %lu %lu %lu", &pass, &average, &maximum,
                             &minimum, &last))
        << out;
    EXPECT_EQ(1u, pass);
    const unsigned long most = (answered - typed) * 50ul;
    EXPECT_LE(last, most) << out;
    // The load's answer comes a few ticks after the pass is counted.
    EXPECT_GE(last, most - 10 * 50ul) << out;
    EXPECT_GE(last, 100000ul) << out;
    EXPECT_EQ(last, average);
    EXPECT_EQ(last, maximum);
    EXPECT_EQ(last, minimum);
}

// A plate whose load has put it on the drum is still the load's until the
// load ends: an unload typed meanwhile is refused with 38359 and leaves the
// load alone; once the load has ended the same line unloads the plate.
TEST_F(MdsMonitorTest, AnUnloadWaitsForTheLoadThatPutThePlateOnTheDrum) {
    EXPECT_HAS(Command("engine step enable"), "*** Command Complete");
    Typed("load t 250");
    bool on_drum = false;
    for (int step = 0; step < 100 && !on_drum; ++step) {
        on_drum = Has(Command("loaded"), "Drum is LOADED with the following:\n");
        if (!on_drum) Command("engine step");
    }
    ASSERT_TRUE(on_drum) << "the stepped load never reached the drum";
    std::string out = Command("unload");
    EXPECT_TRUE(NamesCode(out, MDS_ERR_STILL_LOADING)) << out;
    EXPECT_HAS(out, "Cannot unload media since it is still being loaded (possibly suspended)");
    out = Command("scheduler");
    EXPECT_HAS(out, "Load ");
    EXPECT_LACKS(out, "Unload ");

    // The load goes on to its end: the step's result line, then the load's.
    Command("engine step disable");
    out = Typed("engine step");
    const auto results = [&] {
        size_t n = 0;
        for (size_t at = out.find("*** Command "); at != std::string::npos; at = out.find("*** Command ", at + 1)) ++n;
        return n;
    };
    ASSERT_TRUE(KRN_RunUntil(
        [&] {
            out += console_.Fresh();
            return results() == 2;
        },
        2000))
        << out;
    EXPECT_LACKS(out, "*** Command Failed");
    EXPECT_HAS(Command("loaded"), "Drum is LOADED with the following:\n");
    EXPECT_HAS(Command("unload"), "*** Command Complete");
    EXPECT_HAS(Command("loaded"), "Drum is NOT LOADED\n");
}

// Thirty `engine step` lines typed in one write while the engine, waiting
// for its step, gets no time (a busy core): it waits for its step until it
// takes one, so every line finds it waiting; the lines past the room kept
// for the scheduler's requests are refused with 33525, so the monitor reads
// the whole write and every line ends. Once the engine runs again it takes
// the steps it was given, one at each wait, and the load goes on to its end.
TEST_F(MdsMonitorTest, StepsTypedInOneWriteBehindABusyEngineAllEnd) {
    ASSERT_TRUE(Has(Command("engine step enable"), "*** Command Complete"));
    std::string out = Typed("load t 250");
    MDH_ProcessorRecord& engine = MDH_Processors[MDH_ENGINE];
    ASSERT_TRUE(KRN_RunUntil([&] { return engine.state == MDH_STATE_STEP_WAIT; }, 2000)) << out;
    NU_TASK* task = ReceiverOf(&engine.queue);
    ASSERT_NE(task, nullptr);
    HoldTask(task);
    out += console_.Fresh();
    const size_t before = Occurrences(out, "*** Command ");
    constexpr size_t kLines = 30;  // the queue takes 20
    TypeInOneWrite("engine step", kLines);
    ASSERT_TRUE(GatherUntil(console_, out, "*** Command ", before + kLines, 1000)) << out;
    // The first step goes straight to the engine waiting on its queue; the
    // queue then takes steps while 10 entries are free: 11 of them.
    constexpr size_t kTaken = 12;
    EXPECT_EQ(Occurrences(out, "The Engine has too many requests waiting, line not taken\n"
                               "*** Command Failed: 33525\n   [Failure Sending Message - Queue Full]\n"),
              kLines - kTaken)
        << out;
    EXPECT_EQ(MSG_QueueRoomGet(&engine.queue), 9u) << "the lines leave the kept room free";
    ReleaseTask(task);
    // Each step it was given lets the engine on to its next step wait.
    ASSERT_TRUE(KRN_RunUntil([&] { return MSG_QueueRoomGet(&engine.queue) == 20; }, 4000)) << console_.Fresh();
    Command("engine step disable");
    if (engine.state == MDH_STATE_STEP_WAIT) Command("engine step");
    bool loaded = false;
    for (int look = 0; look < 100 && !loaded; ++look) {
        loaded = Has(Command("loaded"), "Drum is LOADED with the following:\n");
        if (!loaded) KRN_ClockStep(40);
    }
    ASSERT_TRUE(loaded) << console_.Fresh();
    EXPECT_HAS(Command("scheduler"), "Media scheduler is currently idle\n");
}

// Thirty `init` lines typed in one write while the media scheduler gets no
// time (a busy core): the lines past the room kept for the image jobs', the
// workstation's and the scheduler's own requests are refused with 33525, so
// the monitor reads the whole write; once the scheduler runs again every
// request taken runs and ends its line, and the monitor answers after.
TEST_F(MdsMonitorTest, InitsTypedInOneWriteBehindABusySchedulerAllEnd) {
    NU_TASK* task = HoldReceiverOf(&MDS_CmdQueue);
    ASSERT_NE(task, nullptr);
    console_.Fresh();
    constexpr size_t kLines = 30;  // the queue takes 20
    TypeInOneWrite("init", kLines);
    // The first request goes straight to the scheduler waiting on its queue;
    // the queue then takes requests while 10 entries are free: 11 of them.
    constexpr size_t kTaken = 12;
    std::string out;
    ASSERT_TRUE(GatherUntil(console_, out, "line not taken\n", kLines - kTaken, 1000)) << out;
    KRN_ClockStep(5);
    out += console_.Fresh();
    EXPECT_EQ(Occurrences(out, "The media scheduler has too many requests waiting, line not taken\n"
                               "*** Command Failed: 33525\n   [Failure Sending Message - Queue Full]\n"),
              kLines - kTaken)
        << out;
    EXPECT_EQ(Occurrences(out, "*** Command "), kLines - kTaken) << out;
    ReleaseTask(task);
    ASSERT_TRUE(GatherUntil(console_, out, "*** Command ", kLines, 20000))
        << Occurrences(out, "*** Command ") << " results\n"
        << out;
    KRN_ClockStep(20);
    out += console_.Fresh();
    EXPECT_EQ(Occurrences(out, "*** Command "), kLines) << out;
    EXPECT_HAS(Command("scheduler"), "Media scheduler is currently idle\n");
}

// A drum the console's `drum spin` left turning is the drum the media
// handler's steps move: the first step that finds it turning takes it down
// from its speed to that step's position through the drum servo, and it
// stands there once the line has ended. Worked out on the default machine's
// drum of 450 mm (1413.717 mm round) from the load position, 100 degrees,
// and the backbone's horizontal offset, -18: an unload's first drum step is
// the trailing-edge clamps' unload position, 60.15 mm plus the plate's
// mainscan (800 mm) round from 82 degrees; a load's is the roller position,
// 127 mm round from 82 degrees.
TEST_F(MdsMonitorTest, ADrumTheConsoleSpunStandsWhereTheUnloadOrLoadMovedIt) {
    const auto degrees = [](double mm) { return mm / (3.14159265358979 * 450.0) * 360.0; };
    const struct {
        const char* line;
        double at;  // degrees
    } rows[] = {{"unload", 82.0 + degrees(60.15 + 800.0)}, {"load m 800 t 250", 82.0 + degrees(127.0)}};
    ASSERT_TRUE(Has(Command("load m 800 t 250"), "*** Command Complete"));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        ASSERT_TRUE(Has(Command("drum spin 100"), "*** Command Complete"));
        ASSERT_TRUE(Has(Command("drum"), "Velocity = 100.000 RPM\n"));
        EXPECT_HAS(Command(r.line), "*** Command Complete");
        const std::string drum = Command("drum");
        EXPECT_HAS(drum, "Velocity = 0.000 RPM\n");
        EXPECT_HAS(drum, "Spinning Flag = FALSE\n");
        double position = -1;
        ASSERT_TRUE(DrumPositionIn(drum, &position)) << drum;
        // The step's own rounding of lengths to angles, and the drum's to
        // its ticks, stay well inside a tenth of a degree.
        EXPECT_NEAR(r.at, position, 0.1) << drum;
    }
    EXPECT_HAS(Command("loaded"), "Drum is LOADED with the following:\n");
}

// A media type that differs from the type of the media index's descriptor
// is warned about, with both types and the index, and the line goes on; a
// type that matches, or an index without a descriptor, says nothing.
TEST_F(MdsMonitorTest, MediaTypeUnlikeTheMediaIndexIsWarnedAbout) {
    // Media 1 keeps the descriptor's default type (9), media 2 is made type 1.
    for (const char* line : {"prm hazardous media enable", "prm media copy 1 Name Plate", "prm media copy 2 Name Film",
                             "prm media copy 2 Type 1"})
        ASSERT_TRUE(Has(Command(line), "*** Command Complete")) << line;
    const std::string other_than_index_2 =
        "WARNING - Media type loaded (9) does not match media type (1) specified by media index 2\n";
    const struct {
        const char* line;
        std::string warning;  // empty: none
    } rows[] = {
        {"load t 250 mi 2 i 9", other_than_index_2},
        {"loaded force mi 1 i 9", ""},
        {"loaded force mi 1 i 1",
         "WARNING - Media type loaded (1) does not match media type (9) specified by media index 1\n"},
        {"loaded force mi 2 i 9", other_than_index_2},
        {"loaded force mi 2 i 1", ""},
        {"loaded force mi 3 i 1", ""},  // media 3 has no name: no descriptor
    };
    for (const auto& r : rows) {
        const std::string out = Command(r.line);
        EXPECT_HAS(out, "*** Command Complete") << r.line;
        if (r.warning.empty())
            EXPECT_LACKS(out, "WARNING - Media type loaded") << r.line;
        else
            EXPECT_HAS(out, r.warning) << r.line;
    }
}

// An autoloader with one bay: what a bay load stores is what a load from
// the bay and a forced bay plate take; the bay's record is stored only once
// its request completes.
class MdsBayTest : public FirmwareTest {
  protected:
    void SetUp() override {
        g_sent.clear();
        FwEarlierStart([] {
            ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_AUTOLOADER, 1), 0);
            ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_SCU, 1), 0);
        });
        FwBoot();
        Command("access dev");
        MDSCORE_ArraySource = Source;
        // Every processor initialised: no automatic init goes ahead.
        Run([] {
            for (u16 p = 0; p < MDH_ProcessorCount; ++p) MDHCORE_FlagSet(p, MDHFRDEF_TASK_INITIALIZED, 1);
        });
    }
    void TearDown() override { MDSCORE_ArraySource = nullptr; }
};

TEST_F(MdsBayTest, BayLoadKeepsTheArgumentsThatLoadAndForceTake) {
    std::string out = Typed("bay 1 load 25 m 700 s 600 t 280 i 1 mi 2");
    ASSERT_TRUE(KRN_RunUntil([] { return g_sent.size() == 1; }, 100)) << out;
    Run([] {
        MDHCTP_BayMediaRecord r{};
        ASSERT_EQ(MDS_BayMediaGet(1, &r), 0);
        EXPECT_NE(r.main_scan_um, 700000u) << "stored before the request completed";
    });
    EXPECT_EQ(g_sent[0].processor, 0) << "the bay load's item";
    Run([] { Reply(0, 1); });
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 100));
    out = console_.Fresh();
    EXPECT_HAS(out, "*** Command Complete");
    out = Command("bay 1");
    EXPECT_HAS(out, "Bay Contents\n");
    EXPECT_HAS(out, "Media Type          : Aluminum (1)");
    EXPECT_HAS(out, "Load Method         : Auto");
    EXPECT_HAS(out, "MainScan length     : 700.000 mm");
    EXPECT_HAS(out, "SubScan length      : 600.000 mm");
    EXPECT_HAS(out, "Thickness           : 280 microns");
    EXPECT_HAS(out, "Quantity: 25\n");

    out = Command("loaded force bay 1");
    EXPECT_HAS(out, "Using bay 1 arguments\n");
    EXPECT_HAS(out, "*** Command Complete");
    const MDS_MediaArguments& d = MDS_LastMediaRecords[0].arguments;
    EXPECT_EQ(+d.MainScanUm, 700000u);
    EXPECT_EQ(+d.SubScan, 600);
    EXPECT_EQ(+d.Thickness, 280u);
    EXPECT_EQ(+d.MediaType, 1u);
    EXPECT_EQ(+d.MediaIndex, 2u);
    EXPECT_EQ(+d.LoadMethod, 2u);
    EXPECT_EQ(+d.UnloadMethod, 0u);
    EXPECT_EQ(+d.Bay, 1);
    EXPECT_EQ(+MDS_DefaultArguments.MainScanUm, 700000u);
    // Keywords after the bay win over the bay's values.
    out = Command("loaded force bay 1 t 250");
    EXPECT_HAS(out, "*** Command Complete");
    EXPECT_EQ(+MDS_LastMediaRecords[0].arguments.Thickness, 250u);
    EXPECT_HAS(Command("loaded force bay 2"), "*** Command Failed: 40301");
    EXPECT_HAS(Command("loaded force none"), "*** Command Complete");

    // A load from the bay carries the bay's arguments to the scheduler.
    g_sent.clear();
    out = Typed("load bay 1");
    EXPECT_HAS(out, "Using bay 1 arguments\n");
    ASSERT_TRUE(KRN_RunUntil([] { return MDS_ScheduleHead != nullptr && MDS_DefaultArguments.MainScanUm == 700000; }, 100));
    EXPECT_EQ(+MDS_DefaultArguments.Thickness, 280u);
    EXPECT_EQ(+MDS_DefaultArguments.MediaType, 1u);
    EXPECT_EQ(+MDS_DefaultArguments.Bay, 1);
}

// What `bay n` printed from its contents on.
std::string BayContents(const std::string& out) {
    const size_t at = out.find("Bay Contents");
    return at == std::string::npos ? out : out.substr(at);
}

// The multi-cassette unit's four bays. A bay load keeps the contents it was
// typed with until its own request completes, whatever is typed meanwhile;
// contents the media handler would not store are refused before anything is
// posted, and a store that refuses them at the completion fails the command
// with its code: each time the bay stays as it was and the firmware goes on.
class MdsBaysTest : public FirmwareTest {
  protected:
    // The machine also loads two plates side by side (two media stacks).
    virtual bool DualPlate() const { return false; }
    void SetUp() override {
        g_sent.clear();
        const bool dual = DualPlate();
        FwEarlierStart([dual] {
            ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_AUTOLOADER, 1), 0);
            ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_MCU, 1), 0);
            if (dual) {
                ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_DUAL_PLATE, 1), 0);
            }
        });
        FwBoot();
        // Media 1 named, and named for the media handler: the bays' media.
        for (const char* line : {"access dev", "prm hazardous media enable", "prm media copy 1 Name Plate",
                                 "prm mhmedia copy 1 Name Plate"})
            ASSERT_TRUE(Has(Command(line), "*** Command Complete")) << line;
        MDSCORE_ArraySource = Source;
        Run([] {
            for (u16 p = 0; p < MDH_ProcessorCount; ++p) MDHCORE_FlagSet(p, MDHFRDEF_TASK_INITIALIZED, 1);
        });
    }
    void TearDown() override {
        STGMEDIA_SaveFailuresInject(0);
        MDSCORE_ArraySource = nullptr;
    }
    // Types a bay load and waits until its item reaches the fake processor.
    void Posted(const std::string& line, size_t items) {
        const std::string out = Typed(line);
        ASSERT_TRUE(KRN_RunUntil([&] { return g_sent.size() == items; }, 200)) << line << "\n" << out;
    }
    // Answers item i as done and returns the command's result line.
    std::string Completed(size_t i) {
        console_.Fresh();
        Run([i] { Reply(i, 1); });
        EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 200));
        KRN_ClockStep(2);
        return console_.Fresh();
    }
    std::string Bay(u16 bay) { return BayContents(Command("bay " + std::to_string(bay))); }
};

TEST_F(MdsBaysTest, TwoBayLoadsSideBySideEachStoreTheirOwnBay) {
    Posted("bay 1 load 5 m 1030 s 800 t 300 mi 1", 1);
    // The second is typed while the first still runs; the scheduler starts
    // its item once the first has left the processor.
    const std::string typed = Typed("bay 2 load 7 m 700 s 600 t 200 mi 1");
    EXPECT_LACKS(typed, "*** Command");
    EXPECT_HAS(Completed(0), "*** Command Complete");
    ASSERT_TRUE(KRN_RunUntil([] { return g_sent.size() == 2; }, 200));
    EXPECT_HAS(Completed(1), "*** Command Complete");

    std::string out = Bay(1);
    EXPECT_HAS(out, "MainScan length     : 1030.000 mm");
    EXPECT_HAS(out, "SubScan length      : 800.000 mm");
    EXPECT_HAS(out, "Thickness           : 300 microns");
    EXPECT_HAS(out, "Quantity: 5\n");
    EXPECT_HAS(out, "Bay Opened Count: 1\n");
    out = Bay(2);
    EXPECT_HAS(out, "MainScan length     : 700.000 mm");
    EXPECT_HAS(out, "SubScan length      : 600.000 mm");
    EXPECT_HAS(out, "Thickness           : 200 microns");
    EXPECT_HAS(out, "Quantity: 7\n");
    EXPECT_HAS(out, "Bay Opened Count: 1\n");
    EXPECT_HAS(Command("scheduler debug"), "Arguments Pool: 10\n");
}

// Lengths outside the plate range (mainscan 1130 mm at most), or a bay that
// never had any, are what the bay-set refuses (40625 mainscan, 40626
// subscan), and a bay the unit does not have is refused 40301: the command
// fails with that code and nothing is posted.
TEST_F(MdsBaysTest, ContentsTheBayCannotTakeAreRefusedBeforeAnythingIsLoaded) {
    const std::string empty = Bay(1);
    const struct {
        const char* line;
        const char* result;
    } rows[] = {
        {"bay 1 load 5", "*** Command Failed: 40625"},
        {"bay 1 load 5 m 2000 s 800 t 300 mi 1", "*** Command Failed: 40625"},
        {"bay 1 load 5 m 1130.001 s 800 t 300 mi 1", "*** Command Failed: 40625"},
        {"bay 1 load 5 m 1030 s 5000 t 300 mi 1", "*** Command Failed: 40626"},
        {"bay 1 load 5 m 1030 t 300 mi 1", "*** Command Failed: 40626"},
        // One past the unit's four: the bay store knows no such bay, before
        // the scheduler's own check of the machine's count (38345).
        {"bay 5 load 5 m 1030 s 800 t 300 mi 1", "*** Command Failed: 40301"},
    };
    for (const auto& r : rows) {
        EXPECT_HAS(Command(r.line), r.result) << r.line;
        EXPECT_TRUE(g_sent.empty()) << r.line;
        EXPECT_EQ(MDS_ScheduleHead, nullptr) << r.line;
        EXPECT_EQ(Bay(1), empty) << r.line;
    }
    EXPECT_HAS(Command("scheduler debug"), "Arguments Pool: 10\n");
    // The largest plate goes in.
    Posted("bay 1 load 5 m 1130 s 800 t 300 mi 1", 1);
    EXPECT_HAS(Completed(0), "*** Command Complete");
    EXPECT_HAS(Bay(1), "MainScan length     : 1130.000 mm");
}

TEST_F(MdsBaysTest, ABayTheStoreRefusesAtTheCompletionFailsTheCommandAndStaysAsItWas) {
    Posted("bay 1 load 5 m 1030 s 800 t 300 mi 1", 1);
    EXPECT_HAS(Completed(0), "*** Command Complete");
    const std::string before = Bay(1);
    ASSERT_TRUE(Has(before, "Quantity: 5\n")) << before;

    Posted("bay 1 load 9 m 700 s 600 t 200 mi 1", 2);
    STGMEDIA_SaveFailuresInject(1000);
    EXPECT_HAS(Completed(1), "*** Command Failed: 33625");
    STGMEDIA_SaveFailuresInject(0);
    EXPECT_EQ(Bay(1), before);
    EXPECT_HAS(Command("scheduler debug"), "Arguments Pool: 10\n");
    // Once the store takes saves again the same load goes in.
    Posted("bay 1 load 9 m 700 s 600 t 200 mi 1", 3);
    EXPECT_HAS(Completed(2), "*** Command Complete");
    const std::string after = Bay(1);
    EXPECT_HAS(after, "Quantity: 9\n");
    EXPECT_HAS(after, "Bay Opened Count: 2\n");
}

// The bays' lengths live in the store in whole millimetres. A bay loaded
// with fractions of a millimetre shows and hands on the whole millimetres,
// both in the start that loaded it and after a restart (the store's mm
// read back as um), on the multi-cassette unit's real media handler.
class MdsBayRestartTest : public FirmwareTest {
  protected:
    // Types the lines in a start before this one (a child process in the
    // same folder); each must complete.
    void EarlierTyped(const std::vector<std::string>& lines) {
        FwEarlierRun(
            [&] {
                FwBoot();
                for (const std::string& line : lines) ASSERT_TRUE(Has(Command(line), "*** Command Complete")) << line;
            },
            &console_);
    }
    std::string Bay(u16 bay) { return BayContents(Command("bay " + std::to_string(bay))); }
};

TEST_F(MdsBayRestartTest, ABayHoldsItsLengthsInWholeMillimetresAlsoOverARestart) {
    FwEarlierStart([] {
        ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_AUTOLOADER, 1), 0);
        ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_MCU, 1), 0);
    });
    const std::vector<std::string> media = {"access dev", "prm hazardous media enable", "prm media copy 1 Name Plate",
                                            "prm mhmedia copy 1 Name Plate"};
    std::vector<std::string> earlier = media;
    earlier.push_back("bay 1 load 5 m 700.5 s 600.25 t 300 mi 1");
    EarlierTyped(earlier);
    FwBoot();
    for (const std::string& line : media) ASSERT_TRUE(Has(Command(line), "*** Command Complete")) << line;
    EXPECT_HAS(Command("bay 2 load 7 m 1030.75 s 800.999 t 300 mi 1"), "*** Command Complete");
    const struct {
        u16 bay;
        const char* main;
        const char* sub;
        const char* quantity;
    } rows[] = {
        {1, "MainScan length     : 700.000 mm", "SubScan length      : 600.000 mm", "Quantity: 5\n"},   // restarted
        {2, "MainScan length     : 1030.000 mm", "SubScan length      : 800.000 mm", "Quantity: 7\n"},  // this start
    };
    for (const auto& r : rows) {
        const std::string out = Bay(r.bay);
        EXPECT_HAS(out, r.main) << r.bay;
        EXPECT_HAS(out, r.sub) << r.bay;
        EXPECT_HAS(out, r.quantity) << r.bay;
        // A plate from the bay takes the same lengths.
        EXPECT_HAS(Command("loaded force bay " + std::to_string(r.bay)), "*** Command Complete") << r.bay;
        const std::string drum = Command("loaded");
        EXPECT_HAS(drum, r.main) << r.bay;
        EXPECT_HAS(drum, r.sub) << r.bay;
    }
}

// The bay load's six keys go in as one change. The store refusing the change
// at any of them (the medium taking no record from that key on), or the disk
// taking no save from some point on, leaves the bay as it was in every key -
// in what the console shows and in the store, and so after a restart - or,
// when the disk still took the one save the load makes, holds all of the new
// load. Before, the keys went in one by one: the disk filling between them
// left half a bay, Quantity changed and MainScan not.
struct BayRefusal {
    const char* name;
    bool disk;  // the disk refuses saves; else the medium refuses records
    u32 after;  // saves (records) it still takes
};
void PrintTo(const BayRefusal& r, std::ostream* os) { *os << r.name; }

class MdsBayRefusedTest : public MdsBaysTest, public ::testing::WithParamInterface<BayRefusal> {
  protected:
    void SetUp() override {}  // booted by the test: first the run before the restart, in a child
    void Boot() { MdsBaysTest::SetUp(); }
    // What the store holds for bay 1: the six keys of a bay load.
    static std::vector<u32> StoredBay() {
        std::vector<u32> keys;
        KRN_RunAsTask([&] {
            for (u16 key = 2101; key <= 2106; ++key) {
                u32 value = 0;
                EXPECT_EQ(PRM_KeyRead(key, 0, 0, &value), 0) << key;
                keys.push_back(key == 2101 || key == 2103 ? value : value & 0xFFFFu);
            }
        });
        return keys;
    }
};

// Index, quantity, thickness, mainscan and subscan in mm, stacks.
const std::vector<u32> kBayA = {1, 5, 300, 1030, 800, 2};
const std::vector<u32> kBayB = {2, 9, 200, 700, 600, 0};

TEST_P(MdsBayRefusedTest, LeavesTheWholeBayAsItWasAlsoAfterARestart) {
    const BayRefusal& r = GetParam();
    const bool taken = r.disk && r.after > 0;  // the load's one save went in before the disk filled
    FwEarlierRun([&] {
        Boot();
        for (const char* line : {"prm media copy 2 Name Other", "prm mhmedia copy 2 Name Other"})
            EXPECT_HAS(Command(line), "*** Command Complete");
        Posted("bay 1 load 5 m 1030 s 800 t 300 mi 1", 1);
        EXPECT_HAS(Completed(0), "*** Command Complete");
        // Stacks as a bay load never leaves them: the load changes all six keys.
        EXPECT_HAS(Command("prm bay copy 1 MediaStacks 2"), "*** Command Complete");
        EXPECT_EQ(StoredBay(), kBayA);
        const std::string before = Bay(1);

        Posted("bay 1 load 9 m 700 s 600 t 200 mi 2", 2);
        if (r.disk)
            STGMEDIA_SaveFailuresInject(1000, r.after);
        else
            STGAPI_WriteRefusalsInject(STG_ERR_FULL, 1000, r.after);
        const std::string result = Completed(1);
        STGMEDIA_SaveFailuresInject(0);
        STGAPI_WriteRefusalsInject(0, 0);
        if (taken) {
            EXPECT_HAS(result, "*** Command Complete");
            EXPECT_EQ(StoredBay(), kBayB);
            EXPECT_HAS(Bay(1), "Quantity: 9\n");
        } else {
            EXPECT_TRUE(NamesCode(result, r.disk ? STG_ERR_SAVE_FAILED : u16{PRM_ERR_MEDIUM_FULL})) << result;
            EXPECT_EQ(StoredBay(), kBayA);
            EXPECT_EQ(Bay(1), before);
        }
    }, &console_);

    Boot();
    const std::vector<u32>& kept = taken ? kBayB : kBayA;
    EXPECT_EQ(StoredBay(), kept);
    const std::string view = Bay(1);
    EXPECT_HAS(view, "Media Index         : " + std::to_string(kept[0]) + (taken ? " (Other)" : " (Plate)"));
    EXPECT_HAS(view, "Quantity: " + std::to_string(kept[1]) + "\n");
    EXPECT_HAS(view, "Thickness           : " + std::to_string(kept[2]) + " microns");
    EXPECT_HAS(view, "MainScan length     : " + std::to_string(kept[3]) + ".000 mm");
    EXPECT_HAS(view, "SubScan length      : " + std::to_string(kept[4]) + ".000 mm");
}

const BayRefusal kBayRefusals[] = {
    {"RecordsRefusedFromIndex", false, 0},      {"RecordsRefusedFromQuantity", false, 1},
    {"RecordsRefusedFromThickness", false, 2},  {"RecordsRefusedFromMainScan", false, 3},
    {"RecordsRefusedFromSubScan", false, 4},    {"RecordsRefusedFromStacks", false, 5},
    {"DiskFullAtTheLoad", true, 0},             {"DiskFullAfterOneSave", true, 1},
    {"DiskFullAfterTwoSaves", true, 2},         {"DiskFullAfterFiveSaves", true, 5},
};
INSTANTIATE_TEST_SUITE_P(EachKey, MdsBayRefusedTest, ::testing::ValuesIn(kBayRefusals),
                         [](const ::testing::TestParamInfo<BayRefusal>& info) { return info.param.name; });

// Proof media: without the proofing option the parser refuses; with it the
// receiver and donor need proof media on the drum, which this product never
// reports, and a carrier needs a defined proof type.
TEST_F(MdsMonitorTest, ProofForcesAndLoads) {
    for (const char* line : {"loaded force receiver", "loaded force donor 3", "loaded force carrier 1", "pload c 1"})
        EXPECT_HAS(Typed(line), "This command requires the proofing option") << line;
    MDS_ProofingOption = 1;
    std::string out = Command("loaded force receiver");
    EXPECT_HAS(out, "Carrier is not loaded. Can't load receiver!\n");
    EXPECT_HAS(out, "*** Command Failed: 38339");
    out = Command("loaded force donor 3");
    EXPECT_HAS(out, "Receiver is not loaded. Can't load donor!\n");
    EXPECT_HAS(out, "*** Command Failed: 38339");
    const u16 undefined = MPI_ProofParametersGet(0, nullptr);
    ASSERT_NE(undefined, 0);
    for (const char* line : {"loaded force carrier 1", "pload c 1"})
        EXPECT_HAS(Command(line), "*** Command Failed: " + std::to_string(ERR_ParamErrorCodeGet(undefined))) << line;
    EXPECT_HAS(Command("scheduler debug"), "Arguments Pool: 10\n");
    MDS_ProofingOption = 0;
}

}  // namespace

class MdsDualBaysTest : public MdsBaysTest {
  protected:
    bool DualPlate() const override { return true; }
};

// Two plates side by side from a cassette of the multi-cassette unit: a
// mainscan of 1524 mm is the longest taken, one micrometre more is refused
// 40739 before anything is posted. Gravure (media type 8) has no plate size
// limits of its own, which would refuse either length first (40625).
TEST_F(MdsDualBaysTest, TwoStacksFromACassetteTakeAMainscanUpTo1524mm) {
    const struct {
        const char* line;
        const char* result;
    } rows[] = {
        {"load bay 1 ms 2 i 8 m 1524.001 s 500 t 300 mi 1", "*** Command Failed: 40739"},
        {"load bay 1 ms 2 i 8 m 1524 s 500 t 300 mi 1", "Load command queued"},
    };
    for (const auto& r : rows) {
        const std::string out = Typed(r.line);
        KRN_ClockStep(20);
        const std::string all = out + console_.Fresh();
        EXPECT_HAS(all, r.result) << r.line;
        if (Has(r.result, "Failed")) {
            EXPECT_TRUE(g_sent.empty()) << r.line;
            EXPECT_EQ(MDS_ScheduleHead, nullptr) << r.line;
        } else {
            EXPECT_LACKS(all, "*** Command Failed") << r.line;
        }
    }
}
