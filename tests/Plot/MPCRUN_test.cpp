// A short plot-like sequence on "MPCTSK" whose steps call the real image,
// geometry and carriage actions against the simulated carriage: edge
// estimate, search start, image start, plot mode with one swath per drum
// revolution on the engine's delayed slots, per-swath start-scan update.
#include "MPCBOOT.h"
#include "MPC/MPCCTPGC.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCHEADPLOT.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPRIV.h"

namespace {

enum : u32 {
    E_START = 1, E_ABORT = 6, E_EDGE_FOUND = 11, E_CAR_EDGE = 35, E_IMAGE_START = 38, E_PLOT_READY = 39,
    E_SWATH = 51, E_LAST = 52, E_DONE = 60, E_CAR_INIT = 88,
};

const MPC_Action L_Start[] = {
    {MPCCORE_SequenceInit, 0, 0, nullptr},
    {MPCIMAGE_ResolutionDataSet, 0, E_ABORT, MPC_JUMP_END},
    {MPCCTPGC_RegistrationSet, 0, E_ABORT, MPC_JUMP_END},
    {MPCCAR_DataSet, 0, E_ABORT, MPC_JUMP_END},
    {MPCCAR_EdgeInitialize, 0, E_ABORT, MPC_JUMP_END},
    {MPCHEAD_WriteLaserOn, 0, E_ABORT, MPC_JUMP_END},
    {MPCCAR_CarriageInit, E_CAR_INIT, E_ABORT, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr}};
const MPC_Action L_Search[] = {{MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
                               {MPCCAR_EdgeSearchPosition, E_CAR_EDGE, E_ABORT, MPC_JUMP_END},
                               {nullptr, 0, 0, nullptr}};
const MPC_Action L_Edge[] = {{MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
                             {MPCCAR_EdgePositionGet, E_EDGE_FOUND, E_ABORT, MPC_JUMP_END},
                             {nullptr, 0, 0, nullptr}};
const MPC_Action L_Image[] = {{MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
                              {MPCHEAD_PlotInitNotify, 0, E_ABORT, MPC_JUMP_END},
                              {MPCHEAD_FocusServoOn, 0, E_ABORT, MPC_JUMP_END},
                              {MPCHEAD_PlotParametersSet, 0, E_ABORT, MPC_JUMP_END},
                              {MPCCAR_PlotInitialize, E_SWATH, E_ABORT, MPC_JUMP_END},
                              {MPCCAR_ImageStartPosition, E_IMAGE_START, E_ABORT, MPC_JUMP_END},
                              {nullptr, 0, 0, nullptr}};
const MPC_Action L_Run[] = {{MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
                            {MPCCAR_PlotRun, 0, E_ABORT, MPC_JUMP_END},
                            {nullptr, 0, 0, nullptr}};
const MPC_Action L_Swath[] = {{MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
                              {MPCCAR_SwathCountIncrement, 0, E_LAST, MPC_JUMP_END},
                              {MPCCTPGC_StartscanDelayUpdate, 0, E_ABORT, MPC_JUMP_END},
                              {MPCCORE_PlotProgressUpdate, 0, 0, nullptr},
                              {nullptr, 0, 0, nullptr}};
const MPC_Action L_Last[] = {{MPCCAR_CarriageStop, 0, 0, nullptr},
                             {MPCHEAD_PlotStopNotify, 0, 0, nullptr},
                             {MPCHEAD_WriteLaserTimedOff, 0, 0, nullptr},
                             {MPCCORE_PlotProgressComplete, 0, 0, nullptr},
                             {MPCCORE_ClientStatusNotify, E_DONE, 0, nullptr},
                             {nullptr, 0, 0, nullptr}};
const MPC_Action L_Abort[] = {{MPCCORE_SetAbortInProgress, 0, 0, nullptr},
                              {MPCCORE_SequenceErrorSet, 0, 0, nullptr},
                              {MPCCAR_CarriageStop, 0, 0, nullptr},
                              {MPCCORE_ClientStatusNotify, E_DONE, 0, nullptr},
                              {nullptr, 0, 0, nullptr}};
const MPC_Action L_Done[] = {{MPCCORE_SequenceReset, 0, 0, nullptr}, {nullptr, 0, 0, nullptr}};

MPC_Step g_steps[] = {
    {"Started", L_Start, 0, MPC_AWAIT(E_START)},
    {"Carriage initialized", L_Search, 0, MPC_AWAIT(E_CAR_INIT)},
    {"At search start", L_Edge, 0, MPC_AWAIT(E_CAR_EDGE)},
    {"Determined media edge", L_Image, 0, MPC_AWAIT(E_EDGE_FOUND)},
    {"At image start", L_Run, 0, MPC_AWAIT(E_IMAGE_START)},
    {nullptr, L_Swath, 0, MPC_AWAIT(E_SWATH)},
    {"Last swath", L_Last, 0, MPC_AWAIT(E_LAST)},
    {"Aborted", L_Abort, 0, MPC_AWAIT(E_ABORT)},
    {"Completed", L_Done, 0, MPC_AWAIT(E_DONE)},
    {nullptr, nullptr, 0, 0},
};
MPC_Sequence g_list[] = {{20, "Short", g_steps}, {0, nullptr, nullptr}};
MPC_Progress g_progress;

}  // namespace

class ShortRunTest : public PlotTest {
  protected:
    std::string RunSequence() {
        Run([] {
            MPCCORE_SequenceListSet(g_list);
            MPCCORE_ProgressRecordSet(&g_progress);
            MPC_Plot.swath_width = 224.0 * 25400.0 / 2400.0;
            MPC_Plot.swaths = 5;
            MPC_Plot.drum_rpm = 450;  // 2 ticks a revolution
            MPC_Image.mscan_size = 50000;
            EXPECT_EQ(MPCCORE_SequenceSelect(20), 0);
            MPCCORE_EventPost(MPC_EVENT_SEQUENCE_START, 0);
        });
        std::string out;
        const bool done = KRN_RunUntil(
            [&] {
                out += console_.Fresh();
                return Has(out, "Short: Completed\n");
            },
            4000);
        EXPECT_TRUE(done) << out;
        KRN_ClockStep(2);
        return out + console_.Fresh();
    }
    // A run aborted at its image start whose "Completed" step runs `actions`
    // in place of its own.
    std::string AbortedRunEndingWith(const MPC_Action* actions) {
        MPC_Step* done = nullptr;
        for (MPC_Step* s = g_steps; s->actions != nullptr; ++s)
            if (s->actions == L_Done) done = s;
        EXPECT_NE(done, nullptr);
        if (done == nullptr) return "";
        done->actions = actions;
        Run([] { MPC_Plot.image_offset = -700000; });
        const std::string out = RunSequence();
        done->actions = L_Done;
        return out;
    }
};

TEST_F(ShortRunTest, ImagesFiveSimulatedSwathsWithTheRealActions) {
    const std::string out = RunSequence();
    EXPECT_HAS(out, "Plot resolution mode set to 1 (2400 by 2400 DPI)\n");
    EXPECT_HAS(out, "Registration pins          = 1 and 4 for plate 1\n");
    EXPECT_HAS(out, "Edge position estimate     = 679000 microns\n");
    EXPECT_HAS(out, "Using estimated edge\n");
    EXPECT_HAS(out, "Moving carriage to 674000 microns at");
    EXPECT_HAS(out, "Media edge found at 679000 microns (offset 0 microns)\n");
    EXPECT_HAS(out, "Number of swaths           = 5\n");
    EXPECT_HAS(out, "Starting image at carriage position 679000 microns\n");
    EXPECT_HAS(out, "Imaging is OFF\n");
    EXPECT_HAS(out, "Last swath completed\n");
    EXPECT_HAS(out, "Exposure complete\n");
    EXPECT_HAS(out, "Turning focus servo on\n");
    EXPECT_HAS(out, "Head clamp deadband range  = ");
    EXPECT_HAS(out, "*** Warning: Leaving laser on between plots! ***\n");
    EXPECT_EQ(MPC_Head.laser_on, 1) << "the simulated head turned the laser on";
    EXPECT_FALSE(Has(out, "ABORT")) << out;
    EXPECT_EQ(MPC_Car.swath_count, 6u) << "one swath event after the last swath";
    EXPECT_EQ(g_progress.percent, 100u);
    EXPECT_GE(MPC_Engine.peak_slots, 1u);
    EXPECT_LE(MPC_Engine.peak_slots, 5u);
    s32 edge = 0;
    Run([&] { EXPECT_EQ(MPCCAR_PlateEdgeGet(1, &edge), 0); });
    EXPECT_EQ(edge, 679000);
    Run([&] { EXPECT_EQ(ERR_ParamErrorCodeGet(MPCCAR_PlateEdgeGet(2, &edge)), 38138); });
}

TEST_F(ShortRunTest, AnImageStartBelowZeroAbortsWith38110) {
    Run([] { MPC_Plot.image_offset = -700000; });
    const std::string out = RunSequence();
    EXPECT_HAS(out, "Short: Aborted\n");
    EXPECT_FALSE(Has(out, "Last swath")) << out;
    Run([] { EXPECT_EQ(ERR_ParamErrorCodeGet(MPCCORE_SequenceErrorGet()), 38110); });
}

namespace {
// Another task's shutdown (a flush starting) that comes after the abort's
// last report and before the sequence is reset.
u16 ShutdownInTheGap(MSG_Message*, u32) {
    EXPECT_EQ(MPC_PlotShutdown(9, &CodeHearer), 0);
    return 0;
}
const MPC_Action L_DoneLate[] = {
    {ShutdownInTheGap, 0, 0, nullptr}, {MPCCORE_SequenceReset, 0, 0, nullptr}, {nullptr, 0, 0, nullptr}};
}  // namespace

namespace {
// Callers that stop the sequence while its abort winds down, each with its
// own context: the first, the ones the engine can remember, one more.
std::vector<std::pair<UNSIGNED, u16>> g_heard_by;
std::vector<u16> g_shutdown_answers;
void ContextHearer(MSG_Message* msg, UNSIGNED context) {
    u16 code = 0;
    MSG_StateCodeGet(msg, &code);
    g_heard_by.emplace_back(context, code);
    MSG_Release(msg);
}
u16 ManyShutdownsInTheGap(MSG_Message*, u32) {
    for (UNSIGNED context = 20; context < 20 + 2 + MPC_STOP_JOINED; ++context)
        g_shutdown_answers.push_back(MPC_PlotShutdown(context, &ContextHearer));
    return 0;
}
const MPC_Action L_DoneCrowded[] = {
    {ManyShutdownsInTheGap, 0, 0, nullptr}, {MPCCORE_SequenceReset, 0, 0, nullptr}, {nullptr, 0, 0, nullptr}};
}  // namespace

// More stop callers than the engine can remember while a sequence winds
// down: each one it took hears the end once, the one past its room is
// refused at once and hears nothing later.
TEST_F(ShortRunTest, AStopCallerPastTheJoinedRoomIsRefusedNotDropped) {
    g_heard_by.clear();
    g_shutdown_answers.clear();
    const std::string out = AbortedRunEndingWith(L_DoneCrowded);
    // The first is the stop caller, four join it, the sixth finds no room.
    const std::vector<u16> answers = {0, 0, 0, 0, 0, MPC_ERR_NO_RESOURCE};
    EXPECT_EQ(answers, g_shutdown_answers) << out;
    const std::vector<std::pair<UNSIGNED, u16>> heard = {{20, 1}, {21, 1}, {22, 1}, {23, 1}, {24, 1}};
    EXPECT_EQ(heard, g_heard_by) << out;
    EXPECT_HAS(out, "Plot stop asked by too many callers, refused\n");
}

// A shutdown asked after an aborted sequence's last report, before the
// sequence is reset, hears the end once the engine is free.
TEST_F(ShortRunTest, AShutdownAskedAfterTheAbortsLastReportHearsTheEnd) {
    g_heard_codes.clear();
    const std::string out = AbortedRunEndingWith(L_DoneLate);
    EXPECT_HAS(out, "Short: Aborted\n");
    EXPECT_HAS(out, "Plot Shutdown ignored - abort already in progress\n");
    ASSERT_EQ(g_heard_codes.size(), 1u) << out;
    EXPECT_EQ(g_heard_codes[0], 1u);
    EXPECT_EQ(MPC_Engine.stop, nullptr);
}
