// The product's sequence list: its shape, its failure jumps, the away-edge
// repeat, and scripted runs of Init and Plot on "MPCTSK".
#include "MPCBOOT.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCHEADPLOT.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Plot/MPC/MPCSEQ.h"
#include "Plot/MPC/MPCAPI.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Board/TDPC/TDPC.h"
#include "Machine/CRG/CRGPRIV.h"
#include "Job/RIF/RIF.h"
#include "Core/STA/STA.h"

#include <vector>

namespace {

// Walks the list up to the entry with null `steps`. The end cannot be recognised by a zero id,
// because 0 is the id of "Plot". An id that is not listed gives nullptr, so callers assert on the
// result before using it.
const MPC_Sequence* Find(u32 id) {
    for (const MPC_Sequence* s = MPCSEQ_ListGet(); s->steps != nullptr; ++s)
        if (s->id == id) return s;
    return nullptr;
}
// Counts up to the step with null `actions`; that closing entry is not counted. The one-step table
// built further down, {"Start", ...} followed by a null entry, would give 1.
size_t StepCount(const MPC_Sequence* s) {
    size_t n = 0;
    while (s->steps[n].actions != nullptr) ++n;
    return n;
}

}  // namespace

// Compares the list with the rows by position, so moving a sequence fails the test even if its id,
// name and steps stay the same.
TEST(SequenceTableTest, ListHasEachSequenceWithItsStepCountAndEveryJumpResolves) {
    struct Row { u32 id; const char* name; size_t steps; };
    const Row rows[] = {{11, "Init", 7}, {0, "Plot", 62}, {1, "Edge Test", 30}, {2, "Stroke Balance", 9},
                        {3, "HeadTest", 6}, {4, "Media Set", 5}, {14, "Position Head", 4}};
    const MPC_Sequence* s = MPCSEQ_ListGet();
    for (const Row& r : rows) {
        // A fatal check, because a list shorter than the rows would otherwise have its null
        // `steps` read by StepCount.
        ASSERT_NE(s->steps, nullptr);
        EXPECT_EQ(s->id, r.id);
        EXPECT_STREQ(s->name, r.name);
        EXPECT_EQ(StepCount(s), r.steps) << r.name;
        ++s;
    }
    EXPECT_EQ(s->steps, nullptr) << "the list ends after Position Head";
    // Entry 1 is "Plot", by the order just checked.
    EXPECT_EQ(MPCSEQ_ListGet()[1].steps[0].mask, 0u);
}

TEST_F(PlotTest, TableCheckPassesForTheProductAndCatchesABadJump) {
    Run([] { EXPECT_EQ(MPCCORE_SequenceTableCheck(MPCSEQ_ListGet()), 0); });
    // The first action names MPCCORE_SequenceReset as its failure jump, but no action of this list
    // runs that routine, so the jump has no target. The tables are static so that the lambda below
    // can use `list` without capturing it.
    static const MPC_Action bad[] = {{MPCCORE_AbortCheck, 0, 0, &MPCCORE_SequenceReset},
                                     {MPCCORE_Jump, 0, 0, nullptr},
                                     {nullptr, 0, 0, nullptr}};
    static MPC_Step steps[] = {{"Start", bad, 0, MPC_AWAIT(1)}, {nullptr, nullptr, 0, 0}};
    static MPC_Sequence list[] = {{9, "Bad", steps}, {0, nullptr, nullptr}};
    Run([] { EXPECT_EQ(ERR_ParamErrorCodeGet(MPCCORE_SequenceTableCheck(list)), MPC_ERR_FAILURE_ACTION); });
}

// Follows the links between the steps: a failed edge check raises event 30, which step 25 awaits,
// while a failed search count jumps to the carriage init inside the same action list.
TEST(SequenceTableTest, InvalidAwayEdgeRepeatsItsOwnSearchAndEndsThroughCarriageInit) {
    const MPC_Sequence* plot = Find(0);
    const MPC_Sequence* edge = Find(1);
    ASSERT_NE(plot, nullptr);
    ASSERT_NE(edge, nullptr);
    const MPC_Action* list = plot->steps[23].actions;
    // Compares addresses, not contents: both sequences must use one array, so an edit to the list
    // reaches both.
    EXPECT_EQ(edge->steps[17].actions, list) << "Edge Test shares the Plot list";
    // The low byte of `awaited` carries the event number. It has to equal the `failure_event`
    // expected of the validity check below.
    EXPECT_EQ(plot->steps[25].awaited & 0xFF, 30u) << "step 25 awaits REPEAT_AWAYEDGE_FIND";
    // The expectations inside the loop run only when their routine is met. These flags make a list
    // that lacks one of the routines fail instead of passing unchecked.
    bool valid_seen = false, count_seen = false, init_seen = false;
    for (const MPC_Action* a = list; a->routine != nullptr; ++a) {
        if (a->routine == &MPCHEAD_IsEdgeValid) {
            valid_seen = true;
            EXPECT_EQ(a->failure_event, 30u);
        }
        if (a->routine == &MPCCAR_SearchCountIncrement) {
            count_seen = true;
            // A failure jump is given as the target routine's address. `init_seen` proves that
            // this target really stands in the same list.
            EXPECT_EQ(a->failure_jump, &MPCCAR_CarriageInit);
        }
        if (a->routine == &MPCCAR_CarriageInit) {
            init_seen = true;
            EXPECT_EQ(a->argument, 128u) << "CARRIAGE_POSITION_INIT reaches \"Edge detect error\"";
        }
    }
    EXPECT_TRUE(valid_seen && count_seen && init_seen);
}

class ProductRunTest : public PlotTest {
  protected:
    void SetUp() override { Boot(SeqBootInit); }
    // In order of arrival, repeats included; Client appends to it while the clock runs.
    std::vector<u32> statuses_;
    // The callback is a plain function with no object argument, so it finds the fixture here. A
    // test must set this before its sequence starts, either itself or through Start or StartPlot.
    static ProductRunTest* self_;
    // Client statuses as they come; an error message as 100000 + its code.
    static void Client(MSG_Message* msg, UNSIGNED) {
        u16 kind = 0, code = 0;
        MSG_TypeGet(msg, &kind);
        MSG_StateCodeGet(msg, &code);
        // A code is 16 bits wide, at most 65535, so the two ranges cannot meet: status 5109 stays
        // 5109, while error 38139 is kept as 138139.
        self_->statuses_.push_back(kind == MSG_KIND_ERROR ? 100000u + code : code);
        // Comes last, since the message must not be read once it has been released.
        MSG_Release(msg);
    }
    // Sets the callback before it selects and starts the sequence, so that the first status is
    // caught. It then runs the clock until `until` has been printed or 6000 ticks have passed, and
    // returns the output gathered so far.
    std::string Start(u32 id, const std::string& until) {
        self_ = this;
        Run([id] {
            MPCCORE_ClientCallbackSet(0, &Client);
            EXPECT_EQ(MPCCORE_SequenceSelect(id), 0);
            MPCCORE_EventPost(MPC_EVENT_SEQUENCE_START, 0);
        });
        std::string out;
        const bool done = KRN_RunUntil(
            [&] {
                // Output is gathered across polls, so a text that arrives in two pieces is still
                // found.
                out += console_.Fresh();
                return Has(out, until);
            },
            6000);
        EXPECT_TRUE(done) << out;
        // Two more ticks let a client status or output that follows the awaited text arrive before
        // the caller looks.
        KRN_ClockStep(2);
        return out + console_.Fresh();
    }
};
ProductRunTest* ProductRunTest::self_ = nullptr;

TEST_F(ProductRunTest, InitReportsStartedThenComplete) {
    const std::string out = Start(11, "Init: Initialization complete\n");
    EXPECT_HAS(out, "Init: Start of init\n");
    EXPECT_HAS(out, "Init: Power supplies ready\n");
    // With two entries at least, front and back are different messages, and neither is read from
    // an empty vector.
    ASSERT_GE(statuses_.size(), 2u);
    EXPECT_EQ(statuses_.front(), 5109u);
    EXPECT_EQ(statuses_.back(), 1u);
}

// Runs up to the head in plot mode with the real head, data-path, PLL,
// carriage and drum actions: the simulated carriage does not yet answer its
// plot-mode start, so imaging and shut-down are not reached here.
TEST_F(ProductRunTest, PlotWithoutEdgeSearchSkipsTheSearchStepsUpToPlotMode) {
    Run([] {
        // The width of 224 pixels in microns at 2400 per inch: 224 * 25400 / 2400 is about 2370.7.
        // Three such swaths make the 672 given as `sscan_size`.
        MPC_Plot.swath_width = 224.0 * 25400.0 / 2400.0;
        MPC_Plot.swaths = 3;
        MPC_Plot.drum_rpm = 450;
        MPC_Head.edge_detect = 0;  // `plot edge disable`
        // What main image control's record would give: a small image.
        MPC_Image.mscan_size = 20000;
        MPC_Image.sscan_size = 3 * 224;
    });
    self_ = this;
    Run([] {
        MPCCORE_ClientCallbackSet(0, &Client);
        EXPECT_EQ(MPCCORE_SequenceSelect(0), 0);
        MPCCORE_EventPost(MPC_EVENT_SEQUENCE_START, 0);
        // Main image control and the workstation's setters.
        for (u32 e : {2u, 3u, 50u, 142u, 143u, 139u}) MPCCORE_EventPost(e, 0);
    });
    std::string out;
    const bool done = KRN_RunUntil(
        [&] {
            out += console_.Fresh();
            return Has(out, "Plot: Head in plot mode\n");
        },
        6000);
    EXPECT_TRUE(done) << out;
    // "Aborted" has no sequence name in front, so an abort printed under any name is caught.
    for (const char* none : {"Plot: Preparing for edge detection", "Plot: Searching for edge", "Plot: Edge detected",
                             "Plot: Start camera edge search", "Plot: Camera has found edge", "Aborted"})
        EXPECT_FALSE(Has(out, none)) << none << "\n" << out;
    EXPECT_HAS(out, "Plot: Start of plot\n");
    EXPECT_HAS(out, "Plot: Focus servo on\n");
    const std::vector<u32> want = {5101, 5102, 5104, 5103};
    std::vector<u32> got;
    // Drops only immediate repeats: 5101, 5101, 5102 becomes 5101, 5102. A status that comes back
    // later is kept, so the comparison still checks the order, in which 5104 comes before 5103.
    for (u32 s : statuses_)
        if (got.empty() || got.back() != s) got.push_back(s);
    EXPECT_EQ(got, want) << out;
}

// Starts its runs through the MPC_ calls that take a client and a record, instead of posting the
// start event itself as the base class does.
class PlotRunTest : public ProductRunTest {
  protected:
    // Holds the output of the whole test and is not cleared between waits.
    std::string out_;
    // Searches everything printed so far, so a text that has already appeared is found at once. To
    // wait for a second occurrence, search from an offset, as the forced-failure test does.
    bool Until(const std::string& text, u32 ticks = 6000) {
        return KRN_RunUntil(
            [&] {
                out_ += console_.Fresh();
                return Has(out_, text);
            },
            ticks);
    }
    // A fatal failure in here returns from this helper only; the calling test goes on with its
    // next line.
    void StartPlot(const char* until = "Plot: Head in plot mode\n") {
        self_ = this;
        MPC_Head.edge_detect = 0;  // the edge search has its own tests
        Run([] {
            MIC_ImageParams* record = PlotRecord(20000, 3 * 224);
            // The values are non-zero so that the zeros checked below can only come from the start
            // call.
            progress_ = MPC_Progress{55, 7, 9};  // a caller's stale record
            EXPECT_EQ(MPC_PlotStart(0, record, &progress_, 0, &Client), 0);
            EXPECT_EQ(progress_.percent, 0);
            EXPECT_EQ(progress_.retraces, 0u);
            EXPECT_EQ(progress_.counter, 0u);
            for (u32 code : {1u, 2u}) MPC_EventProcess(0, code, record);
            // The workstation's setters: three swaths of 224 pixels.
            MPC_TotalSwathsSet(0, 3);
            MPC_LeadingScanlinesSet(0, 0);
            MPC_OutputPixelsPerStrokeSet(224);
            MPC_RasterCrcSet(0, 0);
        });
        ASSERT_TRUE(Until(until)) << out_;
    }
    // Static because the run keeps writing to it after the lambda that passed its address has
    // returned. StartPlot overwrites what an earlier test left.
    static MPC_Progress progress_;
};
MPC_Progress PlotRunTest::progress_;

// The whole Plot runs on the simulated head, drum and carriage: each wait
// is answered by their own callbacks, the carriage enters plot mode and
// answers, and the run ends at "Completed" with the client told success.
TEST_F(PlotRunTest, PlotFiresEveryStepThroughTheSimulators) {
    StartPlot();
    Run([] { CRG_PlotData.retraces = 2; });  // the carriage retraced twice while imaging
    ASSERT_TRUE(Until("Plot: Completed\n")) << out_;
    // Each search starts at the previous match, so a step printed too early counts as missing.
    size_t at = 0;
    for (const char* step :
         {"Plot: Start of plot\n", "Plot: Received image parameters\n", "Plot: Spinning drum\n", "Plot: Configuring head for imaging\n", "Plot: Determined media edge\n",
          "Plot: Starting focus learn\n", "Plot: PLL has stabilized\n", "Plot: Focus servo on\n",
          "Plot: Carriage at image start\n", "Plot: Head in plot mode\n", "Plot: Imaging in progress\n",
          "Plot: Last swath complete\n", "Plot: Carriage shutdown\n", "Plot: Datapath shutdown\n",
          "Plot: Completed\n"}) {
        const size_t found = out_.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << step << out_;
        at = found;
    }
    EXPECT_FALSE(Has(out_, "Plot: Aborted")) << out_;
    ASSERT_FALSE(statuses_.empty());
    EXPECT_EQ(statuses_.back(), 1u);
    EXPECT_EQ(progress_.percent, 100);
    EXPECT_EQ(progress_.retraces, 2u) << "the caller's record carries the carriage's retraces";
    EXPECT_HAS(out_, "Total number of carriage retraces: 2\n");
}

// A trap on the step that ends the run aborts it there: the abort winds the
// plot down to a second "Completed" that reports the forced failure, and
// the trap does not fire again.
TEST_F(PlotRunTest, ForcedFailureOnCompletedAbortsWith38146Once) {
    // Set before the plot starts, by the names of the sequence and the step.
    Run([] { MPCCORE_ForcedFailureSet("Plot", "Completed"); });
    StartPlot();
    ASSERT_TRUE(Until("Plot: Aborted\n")) << out_;
    const size_t first = out_.find("Plot: Completed\n");
    ASSERT_NE(first, std::string::npos) << out_;
    EXPECT_LT(first, out_.find("Plot: Aborted\n"));
    // Searches from behind the first "Completed", because Until would be satisfied by that one and
    // return at once.
    ASSERT_TRUE(KRN_RunUntil(
        [&] {
            out_ += console_.Fresh();
            return out_.find("Plot: Completed\n", first + 1) != std::string::npos;
        },
        6000))
        << out_;
    // Gives a second abort time to show. First and last position are then equal only if there is a
    // single one, as the wait above has proved there is at least one.
    KRN_ClockStep(5);
    out_ += console_.Fresh();
    EXPECT_EQ(out_.find("Plot: Aborted\n"), out_.rfind("Plot: Aborted\n")) << "the trap fired once";
    // Undoes Client's coding: entries from 100000 up are errors, and taking 100000 off gives back
    // the code.
    const std::vector<u32> errors = [&] {
        std::vector<u32> e;
        for (u32 s : statuses_)
            if (s >= 100000u) e.push_back(s - 100000u);
        return e;
    }();
    ASSERT_EQ(errors.size(), 1u) << out_;
    EXPECT_EQ(errors[0], MPC_ERR_FORCED_FAILURE);
    Run([] {
        EXPECT_EQ(ERR_ParamErrorCodeGet(MPCCORE_SequenceErrorGet()), MPC_ERR_FORCED_FAILURE);
        EXPECT_EQ(MPC_PlotCancel(0), 38139) << "the run has ended and released the engine";
    });
}

// An aborted plot drops the step timings it was taking (statistics 200 to
// 205; the head in plot mode has started 203): none of them is reported
// after the abort, not even once their 60-second report period has passed.
std::vector<u32> g_reported;
// Takes the first two bytes as the statistic's number, high byte first: 0x00 0xCB is 203. A packet
// too short for that is not recorded, but it is freed like the others.
u16 ReportSink(u16, void* packet, u16 length) {
    const u8* p = static_cast<const u8*>(packet);
    if (length >= 2) g_reported.push_back(static_cast<u32>(p[0] << 8 | p[1]));
    return RIF_MsgMFree(packet);
}

TEST_F(PlotRunTest, AnAbortDropsThePlotsStepTimings) {
    StartPlot();
    Run([] {
        STA_ReportSenderSet(ReportSink);
        MPCCORE_AbortRequest(nullptr, MPC_ERR_ABORTED, "test", __LINE__);
    });
    ASSERT_TRUE(Until("Plot: Completed\n")) << out_;
    // Drops what was reported up to the end of the wind-down, so only reports from the following
    // 1300 ticks are judged.
    g_reported.clear();
    KRN_ClockStep(1300);
    Run([] { STA_ReportSenderSet(nullptr); });
    // Other statistics may report in this time, and no report at all passes too.
    for (u32 id : g_reported) EXPECT_TRUE(id < 200 || id > 205) << "statistic " << id << " reported after the abort";
}

// Cancels earlier than plot mode, after the first focus learn. The run still ends through
// "Completed" with status 1, and a second cancel then gets 38139.
TEST_F(PlotRunTest, CancelWhilePlottingEndsCompleteWithoutError) {
    StartPlot("Plot: First focus learned\n");
    Run([] { EXPECT_EQ(MPC_PlotCancel(0), 0); });
    ASSERT_TRUE(Until("Plot: Completed\n")) << out_;
    EXPECT_HAS(out_, "Plot: Canceled\n");
    EXPECT_FALSE(Has(out_, "Plot: Aborted")) << out_;
    ASSERT_FALSE(statuses_.empty());
    EXPECT_EQ(statuses_.back(), 1u);
    Run([] { EXPECT_EQ(MPC_PlotCancel(0), 38139) << "nothing runs any more"; });
}

TEST_F(PlotRunTest, HeadTestKeepsTheEngineUntilCanceled) {
    self_ = this;
    Run([] {
        MPC_Image.mscan_size = 20000;
        EXPECT_EQ(MPC_PlotHeadtest(0, PlotRecord(20000, 3 * 224), 0, &Client), 0);
    });
    ASSERT_TRUE(Until("HeadTest: PLL has stabilized\n")) << out_;
    KRN_ClockStep(5);
    ASSERT_FALSE(statuses_.empty());
    // Status 1 comes while the head test still holds the engine. The start below is therefore
    // refused as busy, and it takes the cancel to end the sequence.
    EXPECT_EQ(statuses_.back(), 1u);
    Run([] {
        static u8 record[168];
        static MPC_Progress progress;
        const u16 status = MPC_PlotStart(0, record, &progress, 0, &Client);
        EXPECT_EQ(ERR_ParamErrorCodeGet(status), MPC_ERR_SEQUENCE_BUSY);
        EXPECT_EQ(MPC_PlotCancel(0), 0);
    });
    ASSERT_TRUE(Until("HeadTest: Headtest stopped\n")) << out_;
}

TEST_F(PlotRunTest, EdgeTestFindsTheEdgeWithTheSimulatedHeadAndCarriage) {
    self_ = this;
    Run([] {
        MPC_Image.mscan_size = 20000;
        EXPECT_EQ(MPC_EdgeTest(0, PlotRecord(20000, 3 * 224), 0, &Client), 0);
    });
    ASSERT_TRUE(Until("Edge Test: End of edge test\n")) << out_;
    // Checks only that these texts were printed, not their order.
    for (const char* step : {"Edge Test: Start of edge test\n", "Edge Test: Searching for edge\n"})
        EXPECT_HAS(out_, step);
    // Lets the last client status arrive after the closing text.
    KRN_ClockStep(5);
    ASSERT_FALSE(statuses_.empty());
    EXPECT_EQ(statuses_.back(), 1u);
}
