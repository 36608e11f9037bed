// Camera edge-detect plot actions: how a search's end becomes the plot's next
// event. A search without an edge, an aborted one and an unknown state all
// abort with their reason; a found edge becomes the carriage's media edge.
#include "MPCBOOT.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCAPI.h"
#include "Plot/MPC/MPCCED.h"
#include "Plot/MPC/MPCPRIV.h"

namespace {

std::string g_seen;
// Appends the command code of the message that fired the step, so a string such as "11;" proves
// both which event arrived and that it arrived once.
u16 Mark(MSG_Message* msg, u32) {
    MSG_CmdCode code = 0;
    MSG_CmdCodeGet(msg, &code);
    g_seen += std::to_string(code) + ";";
    return 0;
}
const MPC_Action L_Start[] = {{MPCCORE_SequenceInit, 0, 0, nullptr}, {nullptr, 0, 0, nullptr}};
// The error is recorded before Mark runs, so the test can read the abort's reason once "6;" has
// been seen.
const MPC_Action L_Abort[] = {{MPCCORE_SequenceErrorSet, 0, 0, nullptr}, {Mark, 0, 0, nullptr}, {nullptr, 0, 0, nullptr}};
const MPC_Action L_Mark[] = {{Mark, 0, 0, nullptr}, {nullptr, 0, 0, nullptr}};
MPC_Step g_steps[] = {
    {"Started", L_Start, 0, MPC_AWAIT(1)},
    {"Aborted", L_Abort, 0, MPC_AWAIT(6)},
    {"Found", L_Mark, 0, MPC_AWAIT(11)},
    {"Jog", L_Mark, 0, MPC_AWAIT(179)},
    {nullptr, nullptr, 0, 0},
};
MPC_Sequence g_list[] = {{22, "Cam", g_steps}, {0, nullptr, nullptr}};

}  // namespace

TEST_F(PlotTest, SearchEndBecomesTheNextEvent) {
    struct Case {
        u32 state;
        u16 found;
        const char* seen;
        u16 error;
    };
    // State 9 stands for a value the update does not know; it must abort with the same 38101 as an
    // aborted search. A completed search without an edge has its own reason, 38116.
    const Case cases[] = {
        {CED_SEARCH_COMPLETE, 1, "11;", 0},
        {CED_SEARCH_COMPLETE, 0, "6;", 38116},
        {CED_SEARCH_ABORTED, 0, "6;", 38101},
        {9, 0, "6;", 38101},
        {CED_SEARCH_ON_DRUM, 0, "179;", 0},
    };
    // Static because F_CedControlPtr is left pointing at it after the test returns.
    static CED_EdgeDetectControl control;
    for (const Case& c : cases) {
        g_seen.clear();
        Run([&] {
            MPCCORE_SequenceListSet(g_list);
            ASSERT_EQ(MPCCORE_SequenceSelect(22), 0);
            MPCCORE_EventPost(MPC_EVENT_SEQUENCE_START, 0);
        });
        // Gives the start event time to be handled, so the sequence is running before the search
        // end is reported.
        KRN_ClockStep(2);
        Run([&] {
            control = CED_EdgeDetectControl{};
            control.search_state = c.state;
            control.found = c.found;
            control.edge_um[0] = 681234;
            F_CedControlPtr = &control;
            EXPECT_EQ(MPCCED_ProcessUpdate(nullptr, 0), 0);
        });
        // The update posts its event rather than running the step itself, so the result shows
        // after the clock has moved.
        KRN_ClockStep(2);
        EXPECT_EQ(g_seen, c.seen) << c.state << "/" << c.found;
        // The error is read before the reset, which frees the sequence so that the next case can
        // select 22 again.
        Run([&] {
            EXPECT_EQ(ERR_ParamErrorCodeGet(MPCCORE_SequenceErrorGet()), c.error) << c.state;
            MPCCORE_SequenceReset(nullptr, 0);
        });
    }
    // The found case ran first, so its edge must still be readable after the four cases that found
    // none.
    s32 edge = 0;
    Run([&] { EXPECT_EQ(MPCCAR_PlateEdgeGet(1, &edge), 0); });
    EXPECT_EQ(edge, 681234);
}

// No sequence is selected here: the search's own status, 47203, must come back unchanged as the
// return value instead of turning into an abort event.
TEST_F(PlotTest, AnErrorStateReturnsTheSearchStatus) {
    static CED_EdgeDetectControl control;
    Run([] {
        control = CED_EdgeDetectControl{};
        control.search_state = CED_SEARCH_ERROR;
        control.status = 47203;
        F_CedControlPtr = &control;
        EXPECT_EQ(MPCCED_ProcessUpdate(nullptr, 0), 47203);
    });
}

namespace {
u32 g_collisions = 0;
u16 CountCollision(MSG_Message*, u32) {
    ++g_collisions;
    return 0;
}
const MPC_Action L_Collision[] = {{CountCollision, 0, 0, nullptr}, {nullptr, 0, 0, nullptr}};
MPC_Step g_collision_steps[] = {
    {"Started", L_Start, 0, MPC_AWAIT(1)},
    {"Collision", L_Collision, 0, MPC_AWAIT(43)},
    {nullptr, nullptr, 0, 0},
};
MPC_Sequence g_collision_list[] = {{23, "Run", g_collision_steps}, {0, nullptr, nullptr}};
}  // namespace

// This product has no collision sequence: the abort function's selection of
// sequence 5 fails and it posts COLLISION_EVENT instead.
TEST_F(PlotTest, HeadCollisionPostsItsEventWhileASequenceRuns) {
    // Two collision calls follow, one with status 0 and one with 45001, and together they must
    // give a single event. The counter is cleared first because it is a global.
    g_collisions = 0;
    Run([] {
        MPCCORE_SequenceListSet(g_collision_list);
        ASSERT_EQ(MPCCORE_SequenceSelect(23), 0);
        MPCCORE_EventPost(MPC_EVENT_SEQUENCE_START, 0);
    });
    KRN_ClockStep(2);
    Run([] {
        MPCAPI_HeadCollision(18, 0);
        MPCAPI_HeadCollision(18, 45001);
    });
    // A long wait, so that a second event would have time to arrive and spoil the count.
    KRN_ClockStep(20);
    EXPECT_EQ(g_collisions, 1u);
}
