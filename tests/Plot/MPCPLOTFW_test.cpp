// Monitor plots on the whole firmware, typed at its console and run on the
// virtual clock: a plot stopped while imaging, a forced failure on the last
// step, the edge test, a series of two plots, and a plot that finds the plate
// edge with the camera.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Board/LCA/LCAPRIV.h"
#include "Board/TARNX/TARNX.h"
#include "Board/TDPC/TDPCPRIV.h"
#include "Core/MON/MON.h"
#include "Core/VBS/VBSPRIV.h"
#include "Ctp/CTP.h"
#include "Head/HIM/HIMPRIV.h"
#include "Job/GIM/GIMPRIV.h"
#include "Job/MIC/MIC.h"
#include "Job/WMD/WMD.h"
#include "Machine/DRS/DRS.h"
#include "Plot/CAM/CAMPRIV.h"
#include "Plot/CED/CEDPRIV.h"
#include "Plot/MPC/MPC.h"
#include "Plot/MPC/MPCAPI.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCDRUM.h"
#include "Plot/MPC/MPCHEADPLOT.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPLL.h"
#include "Plot/MPC/MPCMOPPRIV.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Prd/PRD.h"
#include "support/CODEFORMS.h"
#include "support/FIRMWAREBOOT.h"
#include "support/MEDIASLOT.h"
#include "support/ROADA.h"
#include "support/WSLINK.h"

namespace {
long NumberAfter(const std::string& out, const std::string& text, size_t from = 0) {
    const size_t at = out.find(text, from);
    if (at == std::string::npos) return -999999999;
    return std::stol(out.substr(at + text.size()));
}
}  // namespace

class MonitorPlotTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FwBoot();
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("CAN Bus Baud Rate"); }, 100));
        // A fresh store has no media: the plots image on slot 1 once it is named.
        for (const char* line : {"access dev", "prm hazardous media enable", "prm media copy 1 Name Plate",
                                 "set mh MediaInEngine 4", "verbose user level srv",
                                 "verbose level srv all MPC", "set carriage Mspeed 250", "set carriage Accel 5000"})
            Command(line);
        out_.clear();
    }
    void TearDown() override { g_fw_after_start = nullptr; }
    void Type(const std::string& line) {
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
    }
    // Console settings, each of which must complete; the output starts afresh.
    void Settings(std::initializer_list<const char*> lines) {
        for (const char* line : lines) EXPECT_HAS(Command(line), "*** Command Complete");
        out_.clear();
    }
    // Runs until `text` has been printed `count` times since the last SetUp.
    bool Until(const std::string& text, size_t count = 1, u32 ticks = 1200) {
        return KRN_RunUntil(
            [&] {
                out_ += console_.Fresh();
                return Occurrences(out_, text) >= count;
            },
            ticks);
    }
    // A console plot of 700 mm at 2400 dpi started on a fresh output, run
    // until it images: 295 whole swaths of 224 channels (2.3707 mm each).
    void StartPlotOf295Swaths() {
        out_.clear();
        console_.Fresh();
        Type("plot pattern 12 700");
        ASSERT_TRUE(Until("Plot swath count = ", 1, 20000)) << out_;
        ASSERT_EQ(NumberAfter(out_, "Total swaths in plot       = "), 295) << out_;
    }
    // Each line typed under the running console plot ends refused naming it;
    // `results` counts the result lines so far.
    void ExpectRefusedNamingThePlot(std::initializer_list<const char*> lines, size_t& results) {
        for (const char* line : lines) {
            SCOPED_TRACE(line);
            const size_t from = out_.size();
            Type(line);
            ASSERT_TRUE(Until("*** Command", ++results)) << out_;
            const std::string own = out_.substr(from);
            EXPECT_HAS(own, "*** Command Failed: 38122");
            EXPECT_HAS(own, "[The 'Plot' sequence is currently being processed]");
        }
    }
    // Runs the plot to its end, every swath imaged and the last line's result in.
    void ExpectThePlotImagedAllItsSwaths(size_t results) {
        ASSERT_TRUE(Until("(ID:1) Plot: Completed\n", 1, 200000)) << out_.substr(out_.size() > 3000 ? out_.size() - 3000 : 0);
        ASSERT_TRUE(Until("*** Command", results + 1)) << out_;
        EXPECT_HAS(out_, "Plot swath count = 295, 100% done");
        EXPECT_LACKS(out_, "Plot: Aborted");
        EXPECT_EQ(out_.compare(out_.rfind("*** Command"), 20, "*** Command Complete"), 0) << out_.substr(out_.rfind("*** Command"));
    }
    // Types `line` on a fresh output and runs until its result line.
    bool RanAlone(const std::string& line) {
        out_.clear();
        console_.Fresh();
        Type(line);
        return Until("*** Command");
    }
    // `pll on` with the drum spun by the `spin` command: what it printed up to
    // its result line. The loop is let go again afterwards.
    std::string PllOnAfter(const char* spin) {
        EXPECT_HAS(Command(spin), "*** Command Complete");
        out_.clear();
        console_.Fresh();
        Type("pll on");
        EXPECT_TRUE(Until("*** Command")) << out_;
        KRN_ClockStep(2);
        const std::string out = out_ + console_.Fresh();
        Command("pll off");
        return out;
    }
    // Each text in `steps` appears, in this order.
    void InOrder(std::initializer_list<const char*> steps) {
        size_t at = 0;
        for (const char* step : steps) {
            const size_t found = out_.find(step, at);
            ASSERT_NE(found, std::string::npos) << "missing in order: " << step << "\n" << out_;
            at = found;
        }
    }
    std::string out_;
};

// The stop aborts the run with 38101: the plot command fails with it once
// the run has wound down, the stop command ends with the run.
TEST_F(MonitorPlotTest, PlotStoppedWhileImagingFailsWith38101) {
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("Plot: Imaging in progress\n")) << out_;
    Type("plot stop");
    ASSERT_TRUE(Until("*** Command", 2)) << out_;
    KRN_ClockStep(2);
    out_ += console_.Fresh();
    InOrder({"Plot: Aborted\n", "Plot: Completed\n", "*** Command Failed: 38101"});
    EXPECT_HAS(out_, "[Plot has been aborted]");
    Type("plot");
    ASSERT_TRUE(Until("Plot Status")) << out_;
}

// A second stop while the first winds the plot down is refused; the first
// stop still ends with the run.
TEST_F(MonitorPlotTest, ASecondStopWhileTheFirstWindsDownIsRefused) {
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("Plot: Imaging in progress\n")) << out_;
    Type("plot stop");
    Type("plot stop");
    ASSERT_TRUE(Until("*** Command", 3)) << out_;
    KRN_ClockStep(2);
    out_ += console_.Fresh();
    EXPECT_EQ(Occurrences(out_, "Plot stop currently in progress"), 1u) << out_;
    EXPECT_EQ(Occurrences(out_, "*** Command Failed: 38101"), 1u) << out_;
    EXPECT_EQ(Occurrences(out_, "*** Command Complete"), 1u) << "the first stop ends with the run\n" << out_;
}

// Each monitor run hands the plot an image record of its own, read in place:
// the step lines carry its identifier and the record the stroke shift `plot
// stroke shift` asked for, a landscape plate, stroke balance as the head
// asks, the test pattern and sizes, and the seams when they are enabled.
TEST_F(MonitorPlotTest, MonitorRunsCarryTheirStartRecord) {
    EXPECT_HAS(Command("plot stroke shift 40"), "*** Command Complete");
    out_.clear();
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("Plot: Imaging in progress\n")) << out_;
    MIC_ImageParams seen{};
    bool present = false;
    Run([&] {
        const MIC_ImageParams* r = MPCCORE_StartRecordGet();
        present = r != nullptr;
        if (present) seen = *r;
    });
    ASSERT_TRUE(present);
    EXPECT_EQ(seen.ImageId, 1u);
    EXPECT_EQ(seen.StrokeShift, 40u);
    EXPECT_EQ(seen.Portrait, 0u);
    EXPECT_EQ(seen.StackLocations & 0x80u, 0u);
    EXPECT_EQ(seen.StrokeCalMode, 0u);
    EXPECT_EQ(seen.SeamCount, 0u);
    EXPECT_EQ(seen.TestPlot, 1u);
    EXPECT_EQ(seen.TestPatternNum, 12u);
    EXPECT_EQ(seen.MediaIndex, 1u);
    EXPECT_EQ(seen.ImageLengthMscan, 9472u);  // 100 mm at 2400 dpi, in whole 32-pixel words
    EXPECT_EQ(seen.ScanLines, 945u);          // 10 mm at 2400 dpi
    ASSERT_TRUE(Until("*** Command")) << out_;
    InOrder({"(ID:1) Plot: Received image parameters\n", "(ID:1) Plot: Completed\n", "*** Command Complete"});
    // Enabled seams travel with the next run's record.
    for (const char* line : {"plot seam 2 rect 1 2 3 4", "plot seam enable"})
        EXPECT_HAS(Command(line), "*** Command Complete");
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("Plot: Imaging in progress\n", 2)) << out_;
    MIC_SeamRect second{};
    Run([&] {
        const MIC_ImageParams* r = MPCCORE_StartRecordGet();
        seen = *r;
        if (r->SeamTable != nullptr && r->SeamCount == 2) second = r->SeamTable[1];
    });
    EXPECT_EQ(seen.ImageId, 2u);
    EXPECT_EQ(seen.SeamCount, 2u);
    EXPECT_EQ(second.Type, 4u);
    EXPECT_EQ(second.OffsetY2, MPCMOP_Set.seams[1].OffsetY2);
    EXPECT_NE(second.OffsetY2, 0);
    ASSERT_TRUE(Until("*** Command", 2)) << out_;
    EXPECT_HAS(out_, "(ID:2) Plot: Completed\n");
}

// The master head plots only media it can image: a plate its head id cannot
// image refuses the plot and the head test with 38173, and nothing starts.
TEST_F(MonitorPlotTest, MediaTheMasterCannotImageIsRefusedWith38173) {
    Run([] { MPCMOP_Set.master_head = static_cast<u8>(MPCMOP_Set.master_head + 1); });
    for (const char* line : {"plot pattern 12 10 100", "plot headtest"}) {
        const std::string out = Command(line);
        EXPECT_HAS(out, "*** Command Failed: 38173");
        EXPECT_HAS(out, "All heads are currently disabled");
        EXPECT_LACKS(out, "Monitor Plot started");
    }
}

// Every start typed while a plot runs is refused and leaves the running plot
// alone: it images from its own record and its command ends with the plot's
// own result line. Each start asks for its own sequence, and the refusal
// says which; the mainscan edge test, which this plot controller does not
// have, is refused as not supported (38129) without asking for any.
TEST_F(MonitorPlotTest, StartsRefusedWhileAPlotRunsLeaveItsCommandAndRecord) {
    Type("plot pattern 12 20 100");
    ASSERT_TRUE(Until("Plot: Imaging in progress\n")) << out_;
    const struct {
        const char* line;
        const char* selecting;  // the sequence the refusal names; none for 38129
        const char* failed;
    } starts[] = {
        {"head position 10 50", "Position Head", "*** Command Failed: 38122"},
        {"plot headtest 100", "HeadTest", "*** Command Failed: 38122"},
        {"plot pattern 27 20", "Plot", "*** Command Failed: 38122"},
        {"plot init", "Init", "*** Command Failed: 38122"},
        {"edge test", "Edge Test", "*** Command Failed: 38122"},
        {"edge test mainscan", nullptr, "*** Command Failed: 38129"},
        {"stroke cal", "Stroke Balance", "*** Command Failed: 38122"},
    };
    size_t refused = 0;
    for (const auto& s : starts) {
        SCOPED_TRACE(s.line);
        const size_t from = out_.size();
        Type(s.line);
        ASSERT_TRUE(Until("*** Command Failed: ", ++refused)) << out_;
        const std::string own = out_.substr(from);
        EXPECT_HAS(own, s.failed);
        if (s.selecting != nullptr) {
            EXPECT_HAS(own, std::string("Timed out selecting ") + s.selecting + " sequence\n");
            EXPECT_HAS(own, "[The 'Plot' sequence is currently being processed]");
        } else {
            EXPECT_LACKS(own, "Timed out selecting");
            EXPECT_HAS(own, "[The specified sequence is not supported]");
        }
    }
    // In series mode the mainscan edge test is refused for that first.
    Type("plot series enable");
    ASSERT_TRUE(Until("Plot series enabled\n")) << out_;
    const size_t from = out_.size();
    Type("edge test mainscan");
    ASSERT_TRUE(Until("*** Command Failed: ", ++refused)) << out_;
    EXPECT_HAS(out_.substr(from), "Cannot perform mainscan edge test while in series mode!");
    EXPECT_FALSE(NamesCode(out_.substr(from), 38129)) << out_.substr(from);
    Type("plot series disable");
    ASSERT_TRUE(Until("Plot series NOT enabled\n")) << out_;
    MIC_ImageParams seen{};
    Run([&] { seen = *MPCCORE_StartRecordGet(); });
    EXPECT_EQ(seen.ImageId, 1u);
    EXPECT_EQ(seen.TestPlot, 1u);
    EXPECT_EQ(seen.TestPatternNum, 12u);
    EXPECT_EQ(seen.ScanLines, 1890u);  // 20 mm at 2400 dpi
    // The plot's own result line follows the two series settings'.
    ASSERT_TRUE(Until("*** Command Complete", 3)) << out_;
    InOrder({"Plot series NOT enabled\n", "Plot: Last swath complete\n", "(ID:1) Plot: Completed\n",
             "*** Command Complete"});
    EXPECT_LACKS(out_, "Plot: Aborted");
    // The engine is free again: the next start runs.
    ASSERT_TRUE(RanAlone("head position 10 50")) << out_;
    EXPECT_HAS(out_, "*** Command Complete");
}

// The console's drum, carriage, head and loop lines that would stop, idle,
// re-initialise, move or set up what a running plot holds are refused as
// its own starts are, before anything is posted: the drum keeps the plot's
// speed, the carriage its plot, the head stays online, the loop stays
// locked, and the plot images its plate to its end. Once the plot has ended they drive the drum again.
TEST_F(MonitorPlotTest, DeviceLinesAreRefusedWhileAPlotHoldsThem) {
    // The head's link as a head that answers on RS422 leaves it (the
    // simulated head never resolves it): `head program` is offered.
    Run([] { HIM_S.link_type = 1; });
    Type("plot pattern 12 40 100");
    ASSERT_TRUE(Until("Plot: Imaging in progress\n")) << out_;
    const auto velocity = [this] {
        DRS_Status status{};
        Run([&] { DRS_DrumStatusGet(&status); });
        return status.velocity;
    };
    const s32 spinning = velocity();
    ASSERT_GT(std::abs(spinning), 100000) << "the plot's drum speed, in mRPM";
    const char* const lines[] = {
        "drum idle",        "drum init",         "drum stop",           "drum static",
        "drum spin 50",     "drum stopat 10",    "drum sstopat 10",     "drum move 90",
        "drum smove 90 50 s", "drum torque 1",   "carriage idle",       "carriage init",
        "carriage stop",    "carriage move 10",  "carriage moveto 100", "carriage run",
        "carriage plot 100 10 300 0",            "carriage irq enable", "reset head",
        "head reset",       "head recover",      "head program",        "pll off",             "pll on",
        "brake on",         "tac on",
    };
    size_t refused = 0;
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        const size_t from = out_.size();
        Type(line);
        ASSERT_TRUE(Until("*** Command Failed: ", ++refused)) << out_;
        const std::string own = out_.substr(from);
        EXPECT_HAS(own, "*** Command Failed: 38122");
        EXPECT_HAS(own, "[The 'Plot' sequence is currently being processed]");
    }
    EXPECT_NEAR(velocity(), spinning, 1000);
    EXPECT_LACKS(out_, "exposure head going offline");
    EXPECT_LACKS(out_, "PLLTASK: PLL_DISABLE");
    Type("carriage irq");
    ASSERT_TRUE(Until("Self test IRQ callbacks are ")) << out_;
    EXPECT_HAS(out_, "Self test IRQ callbacks are DISABLED");
    Type("brake");
    ASSERT_TRUE(Until("Drum brake is: ")) << out_;
    EXPECT_HAS(out_, "Drum brake is:          Off");
    Type("tac");
    ASSERT_TRUE(Until("TACH Simulator ")) << out_;
    EXPECT_HAS(out_, "TACH Simulator disabled");
    // The plot's result line follows those of the displays.
    ASSERT_TRUE(Until("*** Command Complete", 4)) << out_;
    InOrder({"Plot: Last swath complete\n", "(ID:1) Plot: Completed\n", "*** Command Complete"});
    EXPECT_LACKS(out_, "Plot: Aborted");
    ASSERT_TRUE(RanAlone("drum spin 50")) << out_;
    EXPECT_HAS(out_, "*** Command Complete");
    EXPECT_NEAR(velocity(), 50000, 100);
}

// What a running plot reads as it images, swath by swath, is refused under
// it naming the plot, as its own `plot scale` is: its swath count and the
// rest of what the workstation writes through the property road (from the
// console or over the link), the geometry settings and `gc init`, the
// carriage's and the drum's. The plot keeps what it started with: a swath
// count of 2 written a few swaths into a plot of 295 would have ended it
// there, reported as done.
TEST_F(MonitorPlotTest, WhatARunningPlotReadsIsRefusedUnderItAndThePlotKeepsItsSwaths) {
    const std::string gc_before = Command("gc");
    wslink::Workstation ws(WMD_TcpServerPortGet());
    ASSERT_TRUE(ws.Connected());
    ASSERT_NO_FATAL_FAILURE(StartPlotOf295Swaths());
    size_t results = 0;
    ASSERT_NO_FATAL_FAILURE(ExpectRefusedNamingThePlot(
        {
            "property write 57 1 0 2",   "property write 58 1 0 2", "property write 59 0 0 2",
            "property write 97 1 0 2",   "property write 98 1 0 2", "property write 45 1 0 2",
            "property write 2007 0 0 1", "property write 2008 0 0 1", "property write 3000 0 0 5",
            "set gc Sscale 7",           "set gc PinLoc 1 value 700", "set gc StrokeShear 1",
            "gc init",                   "set carriage Pitch 2",    "set carriage Mspeed 100",
            "set drum MaxVel 10",
        },
        results));
    // The link's own "Property Set" of the swath count meets the same refusal.
    const wslink::Bytes swaths_2 =
        wslink::Tlv({{16, wslink::Num(57)}, {17, wslink::Num(1)}, {18, wslink::Str("2")}});
    EXPECT_EQ(38122, ws.Code(1337, swaths_2));
    ASSERT_NO_FATAL_FAILURE(ExpectThePlotImagedAllItsSwaths(results));
    EXPECT_LACKS(out_, "Total swaths in plot       = 2\n");
    // The settings are as they were.
    EXPECT_EQ(Command("gc"), gc_before);
}

// The rest of what a running plot reads as each plate comes is refused under
// it the same way, from the console or over the link: the edge strips it
// turns the drum to, its focus learns' settings, its medium's own settings
// (the firmware's and the head's), the head's own tables, the drum's speed
// limit and the record of the plate on the drum. The plot images all its
// swaths and the settings are as they were; a resolution mode, which only
// the next `mode` line picks from, is taken.
TEST_F(MonitorPlotTest, TheEdgeStripsFocusAndMediumARunningPlotReadsAreRefusedUnderItAndKept) {
    const char* const shows[] = {"prm edge", "prm focus", "prm media copy 1 Name", "prm media copy 1 Sscale",
                                 "prm hdm copy 1 bmcurve", "prm prd DrumSpeedSafety", "prm mds copy 1 LastMainScan"};
    std::vector<std::string> before;
    for (const char* show : shows) before.push_back(Command(show));
    wslink::Workstation ws(WMD_TcpServerPortGet());
    ASSERT_TRUE(ws.Connected());
    ASSERT_NO_FATAL_FAILURE(StartPlotOf295Swaths());
    size_t results = 0;
    ASSERT_NO_FATAL_FAILURE(ExpectRefusedNamingThePlot(
        {
            "set edge DrumPos 10",          "prm edge DrumPos2 10",          "set focus LearnSkip 1",
            "set focus LearnMarginAdjust 5", "set media copy 1 Name Other",  "set media copy 1 Sscale 5",
            "property write 1001 1 0 Other", "property write 1020 1 0 5",    "property write 1002 1 0 5",
            "set hdm copy 1 bmcurve 5",      "set head fshift 1",            "set prd DrumSpeedSafety 100",
            "set mds copy 1 LastMainScan 700",
        },
        results));
    {
        const size_t from = out_.size();
        Type("set mode copy 4 MscanDuplicate 2");
        ASSERT_TRUE(Until("*** Command", ++results)) << out_;
        EXPECT_HAS(out_.substr(from), "*** Command Complete");
    }
    // The link's own "Property Set" of the medium's name and laser power.
    for (const auto& [id, value] : {std::pair<u32, const char*>{1001, "Other"}, {1002, "5"}}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(38122, ws.Code(1337, wslink::Tlv({{16, wslink::Num(id)}, {17, wslink::Num(1)},
                                                   {18, wslink::Str(value)}})));
    }
    ASSERT_NO_FATAL_FAILURE(ExpectThePlotImagedAllItsSwaths(results));
    for (size_t i = 0; i < std::size(shows); ++i) EXPECT_EQ(Command(shows[i]), before[i]) << shows[i];
}

// "tac on" idles the drum whenever it is let through: under a plot, with the
// drum at rest in the plate's edge search or with the simulator on already
// while the plot images (the spinning drum refuses it only while the
// simulator is off). Either way it is refused as the "drum" lines are: the
// drum is not idled, it keeps the plot's speed, and the plot images to its end.
TEST_F(MonitorPlotTest, TachSimulatorSwitchedOnUnderAPlotIsRefused) {
    const struct {
        const char* name;
        const char* before;  // typed before the plot
        const char* at;      // the plot's step at which "tac on" comes
    } cases[] = {
        {"the drum at rest in the edge search", nullptr, "Plot: Searching for edge\n"},
        {"the simulator on already, the drum imaging", "tac on", "Plot: Imaging in progress\n"},
    };
    const auto velocity = [this] {
        DRS_Status status{};
        Run([&] { DRS_DrumStatusGet(&status); });
        return status.velocity;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before != nullptr) {
            EXPECT_HAS(Command(c.before), "Tach simulator enabled at 100 RPM");
        }
        out_.clear();
        console_.Fresh();
        Type("plot pattern 12 40 100");
        ASSERT_TRUE(Until(c.at)) << out_;
        const s32 turning = velocity();
        const size_t from = out_.size();
        Type("tac on");
        ASSERT_TRUE(Until("*** Command Failed: ")) << out_;
        EXPECT_HAS(out_.substr(from), "*** Command Failed: 38122");
        EXPECT_HAS(out_.substr(from), "[The 'Plot' sequence is currently being processed]");
        EXPECT_NEAR(velocity(), turning, 1000);
        ASSERT_TRUE(Until("*** Command Complete")) << out_;
        KRN_ClockStep(2);
        out_ += console_.Fresh();
        InOrder({"Plot: Last swath complete\n", "Plot: Completed\n", "*** Command Complete"});
        EXPECT_LACKS(out_, "Idling drum");
        EXPECT_LACKS(out_, "Plot: Aborted");
    }
    // Once the plot has ended the simulator is switched on again.
    ASSERT_TRUE(RanAlone("tac on")) << out_;
    EXPECT_HAS(out_, "Tach simulator enabled at 100 RPM");
}

TEST_F(MonitorPlotTest, ForcedFailureOnTheLastStepFailsThePlotWith38146) {
    EXPECT_HAS(Command("plot fail plot: completed"), "*** Command Complete");
    out_.clear();
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("*** Command")) << out_;
    KRN_ClockStep(2);
    out_ += console_.Fresh();
    InOrder({"Plot: Completed\n", "Plot: Aborted\n", "Plot: Completed\n", "*** Command Failed: 38146"});
    EXPECT_HAS(out_, "[Forced failure]");
}

TEST_F(MonitorPlotTest, EdgeTestEndsAtItsLastStep) {
    Type("edge test");
    ASSERT_TRUE(Until("*** Command")) << out_;
    InOrder({"Edge Test: Start of edge test\n", "Edge Test: Searching for edge\n", "Media edge found at ",
             "Edge Test: End of edge test\n", "*** Command Complete"});
}

// In series mode the second plot images right after the first one and the
// gap: its carriage leaves the first plot's end for the new image start, and
// the run goes on past the data transfer to its end.
TEST_F(MonitorPlotTest, SecondSeriesPlotStartsAfterTheFirstAndTheGap) {
    for (const char* line : {"plot series enable", "plot series gap 5"})
        EXPECT_HAS(Command(line), "*** Command Complete");
    out_.clear();
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("*** Command")) << out_;
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("*** Command", 2)) << out_;
    InOrder({"Starting image at carriage position 679000 microns\n", "Plot: Completed\n", "*** Command Complete",
             "Plot Series enabled, doing ",
             "Starting image at carriage position 694000 microns\n", "Plot: Imaging in progress\n",
             "Plot: Last swath complete\n", "Plot: Completed\n", "*** Command Complete"});
    EXPECT_LACKS(out_, "*** Command Failed");
    // The data path starts on its own pace: once per plot, wherever it lands.
    EXPECT_NE(out_.find("Plot: Data transfer started\n", out_.find("Plot: Completed\n")), std::string::npos) << out_;
}

// The plot spins the drum at the medium's drum speed (the head's slot 1:
// 150 RPM), the phase-lock loop and the head take the drum's figures, and
// the head is told how many swaths to hold focus for.
TEST_F(MonitorPlotTest, ThePlotTakesTheMediumsDrumSpeedAndTheHeadTheDrumsFigures) {
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("*** Command")) << out_;
    EXPECT_LACKS(out_, "Calculated drum speed is 0!");
    EXPECT_HAS(out_, "Drum speed for this plot   = 150 RPM\n");
    EXPECT_EQ(MPC_Pll.speed_mrpm, 150000u);
    // The start-up plate (305 um) round the 450-mm drum at 2400 DPI:
    // pi x 450305 um x 2400 / 25400 = 133670 pixels.
    EXPECT_EQ(MPC_Pll.clocks_per_rev, 133670u);
    // Held swaths (one extra scanline puts the image 11 um before the edge,
    // focus is learned 4729 um past it, a swath is 2370 um or 224
    // scanlines): (4729 + 11) / 2370 + 2 = 4 at the start; the 762-mm plate
    // less the start and 2.5 mm, 759511 um = 71764.8 scanlines, is 320
    // swaths; 23.6 mm = 2229.9 scanlines is 9 at the end.
    InOrder({"Output pixels around drum  = 133670\n", "Stroke clock               = 133670\n",
             "Number of swaths at beginning using held focus: 4\n", "Number of swaths to go into focus hold after: 320\n",
             "Number of swaths to hold for at end of plot: 9\n", "Plot: Completed\n", "*** Command Complete"});
    EXPECT_EQ(MPC_Head.hold_at_start, 4);
    EXPECT_EQ(MPC_Head.hold_after, 320);
    EXPECT_EQ(MPC_Head.hold_at_end, 9);
}

// A medium that gives a surface velocity and no drum speed spins the drum
// at round(v x 6e7 / ((t + D) x 3.1415925)) mRPM over the plate on it now:
// 5000 mm/s round the 450-mm drum is 212065 for a 300-um plate, 212136 for
// a 150-um one (212207 for none).
TEST_F(MonitorPlotTest, DrumSpeedFromTheSurfaceVelocityTakesThePlatesThickness) {
    // Property 1012 is in m/s: 5 is 5000 mm/s.
    Settings({"property write 1009 1 0 0", "property write 1012 1 0 5"});
    const struct {
        const char* load;
        u32 mrpm;
    } rows[] = {{"loaded force t 300", 212065}, {"loaded force t 150", 212136}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.load);
        EXPECT_HAS(Command(r.load), "*** Command Complete");
        ASSERT_TRUE(RanAlone("plot pattern 12 10 100")) << out_;
        EXPECT_HAS(out_, "*** Command Complete");
        EXPECT_HAS(out_, "Surface velocity           = 5000 mm/s\n");
        EXPECT_HAS(out_, "Drum speed for this plot   = 212 RPM\n");
        EXPECT_EQ(MPC_Pll.speed_mrpm, r.mrpm);
    }
}

// A two-sided plate (media type 18) on the drum: side A is imaged and the
// plate measured; side B is shifted to line up with where side A ended and
// images too.
TEST_F(MonitorPlotTest, SideBOfATwoSidedPlateLinesUpWithSideAAndImages) {
    for (const char* line : {"set mds LastMediaType 18", "set mds LastImageSide 1"})
        EXPECT_HAS(Command(line), "*** Command Complete");
    out_.clear();
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("*** Command")) << out_;
    ASSERT_TRUE(Has(out_, "*** Command Complete")) << out_;
    const s32 side_a_end = MPC_Media.side_a_end;
    EXPECT_GT(side_a_end, 0);
    // Side A is measured: the away edge is sought from the search offset
    // past its estimate, toward the plate.
    const long away = NumberAfter(out_, "Away edge position estimate= ");
    ASSERT_GT(away, 0) << out_;
    EXPECT_NE(out_.find("Moving carriage to " + std::to_string(away + 5000) + " microns",
                        out_.find("Away edge position estimate= ")),
              std::string::npos)
        << out_;
    EXPECT_HAS(Command("set mds LastImageSide 2"), "*** Command Complete");
    out_.clear();
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("*** Command")) << out_;
    EXPECT_HAS(out_, "Shifting side B plot to align with side A\n");
    EXPECT_HAS(out_, "Image total subscan shift  = " +
                         std::to_string(static_cast<s32>(MPC_Media.measured_sscan) - side_a_end) + " microns\n");
    InOrder({"Plot: Imaging in progress\n", "Plot: Completed\n", "*** Command Complete"});
}

// A single-plate machine whose pins 1 and 4 lie further apart than the
// largest plate they register refuses the plot with 38131.
TEST_F(MonitorPlotTest, PinsFurtherApartThanTheirPlatesFailThePlotWith38131) {
    EXPECT_HAS(Command("set gc PinLoc 4 value 1500"), "*** Command Complete");
    out_.clear();
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("*** Command")) << out_;
    EXPECT_HAS(out_, "*** Command Failed: 38131");
    EXPECT_HAS(out_, "Registration pins 1 and 4 are configured incorrectly");
}

namespace {
// The drum's event callbacks as `drum cshow` lists them.
size_t DrumCallbacks(const std::string& cshow) { return Occurrences(cshow, "Registered callback ["); }
}  // namespace

// `plot reset` under a plot at its imaging step ends it and gives back
// what it held: the drum's event callback (the drum has three slots: three
// resets that each kept one would refuse the next plot 37717) and the test
// pattern generator, still generating the whole plate's pattern when the
// plot images (a generator left running refuses the next plot 46610). The
// plot's command fails with the reset as a stopped plot's does, and the next
// plot images to its end.
TEST_F(MonitorPlotTest, PlotResetWhileImagingGivesBackTheDrumCallbackAndThePatternGenerator) {
    const size_t before = DrumCallbacks(Command("drum cshow"));
    for (int reset = 1; reset <= 3; ++reset) {
        SCOPED_TRACE(reset);
        out_.clear();
        console_.Fresh();
        Type("plot pattern 12");
        ASSERT_TRUE(Until("Plot: Imaging in progress\n", 1, 6000)) << out_;
        ASSERT_EQ(TDPC_TpgState.running, 1u) << "the pattern is still being generated";
        EXPECT_EQ(DrumCallbacks(Command("drum cshow")), before + 1) << "the plot's own";
        Type("plot reset");
        // The plot's command and the reset's.
        ASSERT_TRUE(Until("*** Command", 2)) << out_;
        EXPECT_EQ(Occurrences(out_, "*** Command Failed: 38101"), 1u) << out_;
        EXPECT_EQ(Occurrences(out_, "*** Command Complete"), 1u) << out_;
        KRN_ClockStep(40);
        EXPECT_EQ(DrumCallbacks(Command("drum cshow")), before);
        EXPECT_EQ(TDPC_TpgState.running, 0u);
    }
    ASSERT_TRUE(RanAlone("plot pattern 12 10 100")) << out_;
    ASSERT_TRUE(Until("*** Command Complete")) << out_;
    InOrder({"Plot: Imaging in progress\n", "Plot: Last swath complete\n", "Plot: Completed\n"});
    EXPECT_FALSE(NamesCode(out_, 37717)) << out_;
    EXPECT_FALSE(NamesCode(out_, 46610)) << out_;
}

namespace {
// The monitor task's output stalls once, for 20 ticks (a drum revolution
// and more), at the first line holding `g_stall_at`, as it stalls when the
// monitor's output queue is full: the other tasks run meanwhile.
const char* g_stall_at = nullptr;
bool InMonitorTask(void) {
    NU_TASK* task = NU_Current_Task_Pointer();
    if (task == nullptr) return false;
    CHAR name[NU_MAX_NAME + 1] = {};
    DATA_ELEMENT status = 0;
    UNSIGNED scheduled = 0, time_slice = 0, stack_size = 0, minimum = 0;
    OPTION priority = 0, preempt = 0;
    VOID* stack_base = nullptr;
    NU_Task_Information(task, name, &status, &scheduled, &priority, &preempt, &time_slice, &stack_base, &stack_size,
                        &minimum);
    return std::strncmp(name, "MONTSK", 6) == 0;
}
void StallingOutput(const char* line) {
    MON_StringPrint(line);
    if (g_stall_at != nullptr && std::strstr(line, g_stall_at) != nullptr && InMonitorTask()) {
        g_stall_at = nullptr;
        NU_Sleep(20);
    }
}
}  // namespace

// The reset ends the run from the monitor task, with the engine's own task
// alive beside it: a reset stalled in its output half-way through (the
// drum's stop, after the head, carriage, loop and data path were told) lets
// no event of the run it ends reach a step, such as the swath the drum
// brings round meanwhile; they find the engine reset.
TEST_F(MonitorPlotTest, PlotResetStalledInItsOutputRunsNoStepOfThePlotItEnds) {
    Settings({"plot debug level 1", "verbose level dbg all MPC"});
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("Plot: Imaging in progress\n")) << out_;
    g_stall_at = "Drum stop position         = 0 Millidegrees";
    VBS_OutputHookSet(StallingOutput);
    Type("plot reset");
    const bool ended = Until("MPCCORE_SequenceReset\n");
    VBS_OutputHookSet(nullptr);
    ASSERT_TRUE(ended) << out_;
    ASSERT_EQ(g_stall_at, nullptr) << "the reset's output stalled";
    const size_t stalled = out_.find("Drum stop position         = 0 Millidegrees");
    const size_t reset = out_.find("MPCCORE_SequenceReset\n", stalled);
    ASSERT_NE(stalled, std::string::npos) << out_;
    EXPECT_EQ(out_.find("Processing event", stalled), out_.find("Processing event", reset))
        << out_.substr(stalled, reset - stalled);
    ASSERT_TRUE(Until("*** Command", 2)) << out_;
    ASSERT_TRUE(RanAlone("plot pattern 12 10 100")) << out_;
    ASSERT_TRUE(Until("*** Command Complete")) << out_;
}

// A reset while the plot's drum winds down after its last swath: the
// drum's stop the ended run waited for (DRUM_SHUT_DOWN) is owed to nobody.
// A plot started at once does not take it for its own drum's stop: its
// run completes once its own drum has stopped.
TEST_F(MonitorPlotTest, PlotResetWhileTheDrumStopsOwesTheNextPlotNothing) {
    Settings({"plot debug level 1", "verbose level dbg all MPC"});
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("Plot: Carriage shutdown\n")) << out_;
    ASSERT_TRUE(Has(out_.substr(out_.find("Plot: Carriage shutdown\n")), "Drum stop position")) << out_;
    Type("plot reset");
    Type("plot pattern 12 10 100");
    // The first plot's command, the reset's, the next plot's.
    ASSERT_TRUE(Until("*** Command", 3, 2400)) << out_;
    const size_t next = out_.find("Monitor Plot started", out_.find("MPCCORE_SequenceReset"));
    ASSERT_NE(next, std::string::npos) << out_;
    const std::string run = out_.substr(next);
    const size_t shutdown = run.find("Plot: Carriage shutdown\n");
    ASSERT_NE(shutdown, std::string::npos) << run;
    EXPECT_GT(run.find("Processing event DRUM_SHUT_DOWN"), shutdown) << run.substr(0, shutdown);
    EXPECT_HAS(run, "Plot: Completed\n");
    EXPECT_HAS(run, "*** Command Complete");
}

// `plot reset` and a plot typed in one write: the reset answers only once
// what the plot it ends held has stopped (the head's plot and write laser,
// the carriage, the loop, the data path and the pattern generator), so the
// next plot finds none of them busy nor meets their late stops. Each time
// the ended plot fails 38101, the reset completes, and the next plot images
// its plate to its end; the last one is left to complete.
TEST_F(MonitorPlotTest, PlotResetAndAPlotInOneWriteFindEverythingFree) {
    Type("plot pattern 12");
    ASSERT_TRUE(Until("Plot: Imaging in progress\n", 1, 6000)) << out_;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        out_.clear();
        console_.Fresh();
        Type(round < 3 ? "plot reset\rplot pattern 12" : "plot reset\rplot pattern 12 10 100");
        // The ended plot's command and the reset's, then the next plot images.
        ASSERT_TRUE(Until("*** Command", 2)) << out_;
        EXPECT_EQ(Occurrences(out_, "*** Command Failed: 38101"), 1u) << out_;
        EXPECT_EQ(Occurrences(out_, "*** Command Complete"), 1u) << out_;
        ASSERT_TRUE(Until("Plot: Imaging in progress\n", 1, 6000)) << out_;
        EXPECT_FALSE(NamesCode(out_, 46610)) << out_;
        EXPECT_LACKS(out_, "ABORT, status=");
    }
    ASSERT_TRUE(Until("*** Command", 3, 6000)) << out_;
    InOrder({"Plot: Last swath complete\n", "Plot: Completed\n", "*** Command Complete"});
    EXPECT_LACKS(out_, "Plot: Aborted");
}

namespace {
// A device's task stalls in its output: at the `skip`+1st line holding
// `text` it sleeps `ticks` (the other tasks run meanwhile), so that its
// answer to the request it serves comes that much later.
struct Stall {
    const char* text;
    int skip;
    UNSIGNED ticks;
    bool over;
};
Stall g_stalls[2];
void StallingDevices(const char* line) {
    MON_StringPrint(line);
    for (Stall& s : g_stalls)
        if (s.text != nullptr && std::strstr(line, s.text) != nullptr && s.skip-- == 0) {
            NU_Sleep(s.ticks);
            s.over = true;
        }
}
}  // namespace

// A reset whose head answers the write laser's off late (the simulated
// head stalls 12 s there): after its 10 s the reset says what it did and
// what did not answer, "Plot ended; still stopping after 10 s: write
// laser". A plot and a reset typed at once after it: the plot is refused,
// 38122 naming the write laser still stopping (it would meet the late
// off), and the reset waits for that answer, which is its own: it
// completes only once the head has answered. A plot after them images to
// its end.
TEST_F(MonitorPlotTest, PlotResetWithALateHeadSaysSoAndTheNextResetWaitsForItsAnswer) {
    Settings({"set head wenable 1"});
    Type("plot pattern 12 40 100");
    ASSERT_TRUE(Until("Plot: Imaging in progress\n")) << out_;
    const size_t from = out_.size();
    g_stalls[0] = {"Write laser is off (simulating)", 0, 240, false};
    g_stalls[1] = {};
    VBS_OutputHookSet(StallingDevices);
    Type("plot reset");
    const bool answered = Until("*** Command", 2, 400);
    const std::string first = out_.substr(from);
    ASSERT_TRUE(answered) << first;
    EXPECT_HAS(first, "*** Command Failed: 38101");
    EXPECT_HAS(first, "*** Command Failed: 33701");
    EXPECT_HAS(first, "[Plot ended; still stopping after 10 s: write laser]");
    EXPECT_FALSE(g_stalls[0].over) << "the head still owes its answer";
    const size_t second = out_.size();
    Type("plot pattern 12 40 100\rplot reset");
    const bool again = Until("*** Command", 4, 600);
    const bool head_over = g_stalls[0].over;
    const std::string run = out_.substr(second);
    KRN_ClockStep(20);
    VBS_OutputHookSet(nullptr);
    ASSERT_TRUE(again) << run;
    EXPECT_TRUE(head_over) << "the reset answered before the head did\n" << run;
    EXPECT_HAS(run, "[The 'Plot reset (stopping write laser)' sequence is currently being processed]");
    EXPECT_EQ(Occurrences(run, "*** Command Failed: 38122"), 1u) << run;
    EXPECT_EQ(Occurrences(run, "*** Command Complete"), 1u) << run;
    EXPECT_LACKS(run, "Monitor Plot started");
    ASSERT_TRUE(RanAlone("plot pattern 12 10 100")) << out_;
    InOrder({"Plot: Imaging in progress\n", "Plot: Completed\n", "*** Command Complete"});
    EXPECT_LACKS(out_, "ABORT, status=");
}

// A reset whose carriage is late with its stop (the carriage task stalls
// 20 s as the plot enters plot mode). The carriage takes a stop before
// anything else once it comes back, and flushes every move queued behind
// it: a plot started after the reset gave up ("carriage", at 10 s) would
// have its first move flushed by that stale stop and wait for ever. It is
// refused up front instead, 38122 naming the stop still owed, while the
// carriage is still stalled; once the carriage has stopped, a plot images
// to its end.
TEST_F(MonitorPlotTest, APlotWhileAResetsLateCarriageStopIsOwedIsRefusedNamingIt) {
    Settings({"verbose level srv all CRG"});
    g_stalls[0] = {"Carriage entering plot mode", 0, 400, false};
    g_stalls[1] = {};
    VBS_OutputHookSet(StallingDevices);
    Type("plot pattern 12 40 100");
    ASSERT_TRUE(Until("Carriage entering plot mode")) << out_;
    Type("plot reset");
    ASSERT_TRUE(Until("*** Command", 2, 400)) << out_;
    EXPECT_HAS(out_, "[Plot ended; still stopping after 10 s: carriage]");
    const bool refused = RanAlone("plot pattern 12 10 100");
    const std::string plot = out_;
    // The carriage's and the drum's own lines would meet the late stop too.
    std::string lines;
    for (const char* line : {"carriage moveto 100", "drum spin 50"}) {
        RanAlone(line);
        lines += out_;
    }
    const bool up_front = !g_stalls[0].over;
    const bool stopped = KRN_RunUntil([] { return g_stalls[0].over; }, 400);
    KRN_ClockStep(20);
    VBS_OutputHookSet(nullptr);
    ASSERT_TRUE(refused) << "the plot was started and its move flushed by the late stop\n" << plot;
    EXPECT_TRUE(up_front) << plot;
    EXPECT_HAS(plot, "*** Command Failed: 38122");
    EXPECT_HAS(plot, "[The 'Plot reset (stopping carriage)' sequence is currently being processed]");
    EXPECT_LACKS(plot, "Monitor Plot started");
    EXPECT_EQ(Occurrences(lines, "*** Command Failed: 38122"), 2u) << lines;
    EXPECT_EQ(Occurrences(lines, "[The 'Plot reset (stopping carriage)' sequence is currently being processed]"), 2u)
        << lines;
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(RanAlone("plot pattern 12 10 100")) << out_;
    InOrder({"Monitor Plot started", "Plot: Imaging in progress\n", "Plot: Completed\n", "*** Command Complete"});
    EXPECT_LACKS(out_, "ABORT, status=");
}

// A reset whose head does not answer the write laser's off within the bound
// of the owed stops (the simulated head stalls 75 s there): the reset's line
// gives up at 10 s as above, and 60 s after the reset the engine is given
// back, the late device named, while the head still stalls. A plot typed
// then is taken, not refused naming the reset; the head's late answer
// counts for nothing, and the plot images to its end.
TEST_F(MonitorPlotTest, APlotResetsStopsThatNeverAnswerGiveTheEngineBackAfterTheirBound) {
    Settings({"set head wenable 1"});
    Type("plot pattern 12 40 100");
    ASSERT_TRUE(Until("Plot: Imaging in progress\n")) << out_;
    g_stalls[0] = {"Write laser is off (simulating)", 0, 1500, false};
    g_stalls[1] = {};
    VBS_OutputHookSet(StallingDevices);
    const UNSIGNED reset_at = NU_Retrieve_Clock();
    Type("plot reset");
    ASSERT_TRUE(Until("[Plot ended; still stopping after 10 s: write laser]", 1, 400)) << out_;
    const char given_back[] = "C MPC: Plot reset: no stop from write laser after 60 s, plot engine given back\n";
    const bool gave_back = Until(given_back, 1, 1300);
    const UNSIGNED took = NU_Retrieve_Clock() - reset_at;
    const bool head_still_late = !g_stalls[0].over;
    out_.clear();
    console_.Fresh();
    Type("plot pattern 12 10 100");
    const bool ended = Until("*** Command", 1, 6000);
    KRN_ClockStep(20);
    VBS_OutputHookSet(nullptr);
    out_ += console_.Fresh();
    ASSERT_TRUE(gave_back) << out_;
    EXPECT_GE(took, 1200u);
    EXPECT_LE(took, 1210u);
    EXPECT_TRUE(head_still_late);
    ASSERT_TRUE(ended) << out_;
    EXPECT_TRUE(g_stalls[0].over);
    EXPECT_LACKS(out_, "Plot reset (stopping");
    InOrder({"Monitor Plot started", "Plot: Imaging in progress\n", "Plot: Completed\n", "*** Command Complete"});
}

// A reset under a plot at its imaging aborts the head's plot and turns the
// write laser off, the head answering both before the reset answers: the
// head is left imaging for no plot, its laser on, by no reset.
TEST_F(MonitorPlotTest, PlotResetAbortsTheHeadsPlotAndTurnsItsWriteLaserOff) {
    Settings({"set head wenable 1", "verbose level dbg all YEH"});
    Type("plot pattern 12 40 100");
    ASSERT_TRUE(Until("Plot: Imaging in progress\n")) << out_;
    ASSERT_EQ(MPC_Head.laser_on, 1u) << "the simulated head confirmed the plot's laser on";
    const size_t from = out_.size();
    Type("plot reset");
    ASSERT_TRUE(Until("*** Command Complete")) << out_;
    const std::string reset = out_.substr(from);
    InOrder({"Plot: Imaging in progress\n", "PlotCommand = Abort\n", "*** Command Complete"});
    EXPECT_HAS(reset, "LaserMode = Off\n");
    EXPECT_LT(reset.find("LaserMode = Off\n"), reset.find("*** Command Complete")) << reset;
    EXPECT_EQ(MPC_Head.laser_on, 0u) << "the head's answer to the laser off";
}

// `unload` would take off the plate a plot or a head test images, reporting
// it imaged once off the drum: refused while either runs, naming it, and the
// sequence goes on (the plot images to its end, the head test keeps the
// drum turning until stopped).
TEST_F(MonitorPlotTest, UnloadIsRefusedWhileAPlotOrAHeadTestHoldsThePlate) {
    const struct {
        const char* start;
        const char* at;        // its step when `unload` is typed
        const char* sequence;  // the refusal names it
    } holders[] = {
        {"plot pattern 12 40 100", "Plot: Imaging in progress\n", "[The 'Plot' sequence is currently being processed]"},
        {"plot headtest 100", "HeadTest: PLL has stabilized\n",
         "[The 'HeadTest' sequence is currently being processed]"},
    };
    for (const auto& h : holders) {
        SCOPED_TRACE(h.start);
        out_.clear();
        console_.Fresh();
        Type(h.start);
        ASSERT_TRUE(Until(h.at)) << out_;
        const size_t from = out_.size();
        Type("unload");
        ASSERT_TRUE(Until("*** Command Failed: ")) << out_;
        const std::string own = out_.substr(from);
        EXPECT_HAS(own, "*** Command Failed: 38122");
        EXPECT_HAS(own, h.sequence);
        if (std::strcmp(h.start, "plot headtest 100") != 0) {
            ASSERT_TRUE(Until("*** Command Complete")) << out_;
            InOrder({"Plot: Imaging in progress\n", "*** Command Failed: 38122", "Plot: Completed\n"});
        }
    }
    // The head test holds the plate until it is stopped.
    Type("plot stop");
    ASSERT_TRUE(Until("HeadTest: Headtest aborted")) << out_;
    ASSERT_TRUE(Until("MPCCORE_SequenceReset")) << out_;
    EXPECT_LACKS(out_, "Plot: Aborted");
}

// A console plot cut short ends failed, once, with the code the workstation
// hears for the same cut: `plot stop` and `plot reset` 38101 "Plot has been
// aborted", `image flush` 38213 "Image cancelled by flush": its plate was
// not imaged, and no script on the console takes it for a completed plot.
TEST_F(MonitorPlotTest, AConsolePlotCutShortFailsWithTheCutsCode) {
    const struct {
        const char* line;
        const char* failed;
        const char* text;
    } cuts[] = {
        {"plot stop", "*** Command Failed: 38101", "[Plot has been aborted]"},
        {"plot reset", "*** Command Failed: 38101", "[Plot has been aborted]"},
        {"image flush", "*** Command Failed: 38213", "[Image cancelled by flush]"},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.line);
        out_.clear();
        console_.Fresh();
        Type("plot pattern 12 40 100");
        ASSERT_TRUE(Until("Plot: Imaging in progress\n")) << out_;
        Type(cut.line);
        // The plot's result and the cutting line's.
        ASSERT_TRUE(Until("*** Command", 2, 6000)) << out_;
        KRN_ClockStep(200);
        out_ += console_.Fresh();
        EXPECT_EQ(Occurrences(out_, "*** Command Failed: "), 1u) << out_;
        EXPECT_EQ(Occurrences(out_, cut.failed), 1u) << out_;
        EXPECT_HAS(out_, cut.text);
        EXPECT_EQ(Occurrences(out_, "*** Command Complete"), 1u) << "the cutting line's own\n" << out_;
    }
}

// Every other console sequence a flush cuts short ends failed with the
// flush's code too, not complete: the head test never came up (its line
// completes once its loop is locked), the edge test found no edge.
TEST_F(MonitorPlotTest, AConsoleSequenceCutShortByAFlushFails) {
    const struct {
        const char* start;
        const char* at;
        const char* cut_step;
    } sequences[] = {
        {"plot headtest 100", "HeadTest: Media slot selected\n", "Headtest stopped"},
        {"edge test", "Searching for edge\n", "Edge test canceled"},
    };
    for (const auto& q : sequences) {
        SCOPED_TRACE(q.start);
        out_.clear();
        console_.Fresh();
        Type(q.start);
        ASSERT_TRUE(Until(q.at, 1, 2000)) << out_;
        Type("image flush");
        ASSERT_TRUE(Until("*** Command", 2, 6000)) << out_;
        KRN_ClockStep(200);
        out_ += console_.Fresh();
        EXPECT_HAS(out_, q.cut_step);
        EXPECT_EQ(Occurrences(out_, "*** Command Failed: 38213"), 1u) << out_;
        EXPECT_HAS(out_, "[Image cancelled by flush]");
        EXPECT_EQ(Occurrences(out_, "*** Command Complete"), 1u) << "the flush's own\n" << out_;
        Type("image flush end");
        ASSERT_TRUE(Until("*** Command Complete", 2)) << out_;
        // The flush took the plate off: the next sequence has one again.
        Settings({"set mh MediaInEngine 4"});
    }
}

// A link "Flush Start", a `plot stop` or an `edge stop` that cuts a console
// head test, edge test or plot: nothing timed out (the stop only asks
// whether a sequence runs), so no "Timed out selecting" line; the cut is
// printed, naming the sequence, before the sequence's line fails with the
// cut's code.
class ConsoleSequenceCutTest : public MonitorPlotTest {
  protected:
    void SetUp() override {
        MonitorPlotTest::SetUp();
        ws_ = std::make_unique<wslink::Workstation>(WMD_TcpServerPortGet());
        ASSERT_TRUE(ws_->Connected());
        ASSERT_EQ(0, ws_->Code(16));
        ASSERT_EQ(0, ws_->Code(15, wslink::Hex("03 00 4C")));
        std::string why;
        ASSERT_TRUE(roada::Flush(*ws_, 6000, &why)) << why;
        Settings({"set mh MediaInEngine 4"});
    }
    std::unique_ptr<wslink::Workstation> ws_;
};

TEST_F(ConsoleSequenceCutTest, TheCutIsPrintedNotATimeOut) {
    const struct {
        const char* start;
        const char* at;
        const char* cut;  // a console line, or nullptr for a link "Flush Start"
        const char* said;
        const char* failed;
    } cases[] = {
        {"plot headtest 100", "HeadTest: Media slot selected\n", nullptr, "C MPC: Stopping HeadTest sequence\n",
         "*** Command Failed: 38213"},
        {"edge test", "Searching for edge\n", nullptr, "C MPC: Stopping Edge Test sequence\n",
         "*** Command Failed: 38213"},
        {"plot pattern 12 40 100", "Plot: Imaging in progress\n", nullptr, "C MPC: Stopping Plot sequence\n",
         "*** Command Failed: 38213"},
        {"plot headtest 100", "HeadTest: Media slot selected\n", "plot stop", "C MPC: Stopping HeadTest sequence\n",
         "*** Command Failed: "},
        {"plot pattern 12 40 100", "Plot: Imaging in progress\n", "plot stop", "C MPC: Stopping Plot sequence\n",
         "*** Command Failed: 38101"},
        {"edge test", "Searching for edge\n", "edge stop", "C MPC: Stopping Edge Test sequence\n",
         "*** Command Failed: "},
    };
    for (const auto& q : cases) {
        SCOPED_TRACE(std::string(q.start) + " cut by " + (q.cut != nullptr ? q.cut : "Flush Start"));
        out_.clear();
        console_.Fresh();
        Type(q.start);
        ASSERT_TRUE(Until(q.at, 1, 2000)) << out_;
        if (q.cut != nullptr) Type(q.cut);
        else ASSERT_EQ(0, ws_->Code(17));
        ASSERT_TRUE(Until(q.failed, 1, 6000)) << out_;
        KRN_ClockStep(200);
        out_ += console_.Fresh();
        EXPECT_LACKS(out_, "Timed out selecting");
        EXPECT_HAS(out_, q.said);
        EXPECT_LT(out_.find(q.said), out_.find(q.failed)) << out_;
        if (q.cut == nullptr) {
            ASSERT_TRUE(KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, 6000));
            ASSERT_EQ(0, ws_->Code(18));
            // The flush took the plate off: the next sequence has one again.
            Settings({"set mh MediaInEngine 4"});
        }
        ASSERT_TRUE(KRN_RunUntil([] { return MPC_Engine.table == nullptr; }, 2000));
    }
}

// An image job's plot reset under it hears its end as a stopped plot's:
// the job suspends with 38101 "Plot has been aborted", its cancel ends it,
// Img End answers that error, and a flush completes after it.
class PlotResetImageJobTest : public MonitorPlotTest {
  protected:
    void SetUp() override {
        MonitorPlotTest::SetUp();
        ws_ = std::make_unique<wslink::Workstation>(WMD_TcpServerPortGet());
        ASSERT_TRUE(ws_->Connected());
        ASSERT_EQ(0, ws_->Code(16));
        ASSERT_EQ(0, ws_->Code(15, wslink::Hex("03 00 4C")));
        Settings({"prm media copy 1 Type 1"});
        std::string why;
        ASSERT_TRUE(roada::Flush(*ws_, 6000, &why)) << why;
    }
    static u16 Status(u16 id) {
        const GIM_TaskInfo* t = roada::Task(id);
        return t != nullptr ? t->status.Status : 0;
    }
    std::unique_ptr<wslink::Workstation> ws_;
};

TEST_F(PlotResetImageJobTest, TheJobHearsItsPlotEndedWith38101AndAFlushCompletes) {
    constexpr u16 id = 0x51;
    const wslink::Bytes tag = {0, id};
    ASSERT_EQ(0, roada::ImgStart(*ws_, id));
    ASSERT_TRUE(KRN_RunUntil(
        [] {
            const GIM_TaskInfo* t = roada::Task(id);
            return t != nullptr && t->status.GuiStatus == 368;
        },
        4000));
    ASSERT_EQ(0, ws_->Code(1282, wslink::Bytes{0, id, 0, 0x0C}));
    ASSERT_TRUE(Until("Plot: Searching for edge\n", 1, 6000)) << out_;
    Type("plot reset");
    ASSERT_TRUE(Until("*** Command Complete")) << out_;
    ASSERT_TRUE(KRN_RunUntil([] { return Status(id) == MIC_IMAGE_SUSPENDED; }, 400)) << out_;
    ASSERT_TRUE(Until("**** Suspended: 38101\n")) << out_;
    // The operator answers Eject: the image takes the error.
    EXPECT_HAS(Command("eject"), "*** Command Complete");
    ASSERT_TRUE(KRN_RunUntil([] { return Status(id) == GIM_IMAGE_ERROR; }, 2000)) << out_;
    EXPECT_EQ(roada::Task(id)->error.base, 38101u);
    ASSERT_EQ(0, ws_->Code(1283, tag)) << "Img Cancel";
    ASSERT_TRUE(KRN_RunUntil([] { return Status(id) == GIM_IMAGE_COMPLETE; }, 2000)) << out_;
    // Img End answers with the error the image took.
    u16 code = 0xFFFF;
    const wslink::Bytes end = ws_->Answer(1281, tag, &code);
    EXPECT_EQ(code, 0);
    ASSERT_GE(end.size(), 2u);
    EXPECT_EQ(end[0] << 8 | end[1], 38101);
    std::string why;
    EXPECT_TRUE(roada::Flush(*ws_, 6000, &why)) << why;
}

// With the camera option, the camera enabled and calibrated for the plate's
// thickness (either plate stand-in's), a plot that must search the edge finds it with the camera. The
// simulated camera latches the carriage at 154.911 mm: the pins are set so
// that the plate found there lies on them.
class CameraPlotTest : public MonitorPlotTest {
  protected:
    void SetUp() override {
        g_fw_after_start = [] { PRD_OptionRunningSet(PRD_OPT_CAMERA_EDGE_DETECT, 1); };
        MonitorPlotTest::SetUp();
        for (const char* line : {"set edgecam Enable 1", "set edgecam CalibMediaThick 1 value 300",
                                 "set edgecam Scale 1 value 10.0", "set edgecam CalibMediaThick 2 value 305",
                                 "set edgecam Scale 2 value 10.0", "set gc PinLoc 1 value 155",
                                 "set gc PinLoc 2 value 200", "set gc PinLoc 3 value 600", "set gc PinLoc 4 value 900"})
            EXPECT_HAS(Command(line), "*** Command Complete");
        // What `plot edge enable` switches on.
        Run([] { MPC_Head.edge_detect = 1; });
        out_.clear();
    }
};

TEST_F(CameraPlotTest, PlotFindsTheEdgeWithTheCameraAndImagesThere) {
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("*** Command")) << out_;
    InOrder({"Plot: Start of plot\n", "Camera edge detect is enabled\n", "Plot: Prepare camera edge detect\n",
             "Plot: Start camera edge search\n", "Plot: Process camera edge detect update\n",
             "Media edge found at 154911 microns (offset ", "Plot: Camera has found edge\n",
             "Plot: Determined media edge\n", "Starting image at carriage position 154911 microns\n",
             "Plot: Imaging in progress\n", "Plot: Completed\n", "*** Command Complete"});
    EXPECT_LACKS(out_, "Plot: Searching for edge\n");
    // The search request names the plot's job and the medium's surface
    // speed (150 RPM round the drum).
    InOrder({"Starting camera edge detect (single point mode)\n", "Camera edge detect input parameters:\n",
             "  Job ID = 1, Plate ID = 1\n"});
    EXPECT_LACKS(out_, "  Surface velocity = 0 mm/sec");
}

// A camera, strobe or edge-detection line typed while the plot's camera
// edge search holds the camera, from its prepare (the drum spinning up for
// it) to its start and on, is refused: it would drop the search's camera
// callback (the plot waiting for ever), put its own strobe field among the
// search's (the plot aborted 47204), or become the edge engine's client or
// prepare over the search (the plot aborted 47202, or never told its
// search's end). The plot finds its edge and images.
TEST_F(CameraPlotTest, CameraAndEdgeLinesFromTheSearchsPrepareOnAreRefusedAndThePlotImages) {
    const char* const camera = "Camera is in use by the camera edge search\n";
    const char* const engine = "Camera edge detect is in use by another client's search\n";
    struct Case {
        const char* line;
        const char* code;
        const char* text;
    };
    const Case cases[] = {
        {"camera off", "47102", camera},       {"camera on", "47102", camera},
        {"camera video on", "47102", camera},  {"video off", "47102", camera},
        {"strobe now", "47102", camera},       {"strobe at position 10", "47102", camera},
        {"ced manual", "47102", camera},       {"ced api start", "47202", engine},
        {"ced api abort", "47202", engine},    {"ced api cont", "47202", engine},
        {"ced api prepare", "47202", engine},  {"sim camera disable", "47102", camera},
    };
    // Prepared, the drum spinning up for the search; the search started.
    for (const char* at : {"Plot: Spinning drum\n", "Plot: Start camera edge search\n"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(at) + c.line);
            out_.clear();
            console_.Fresh();
            Type("plot pattern 12 10 100");
            ASSERT_TRUE(Until(at)) << out_;
            Type(c.line);
            // The line's result, then the plot's.
            const bool ended = Until("*** Command", 2);
            EXPECT_TRUE(ended) << out_;
            if (!ended) {
                Type("plot stop");
                Until("*** Command", 3);
            }
            EXPECT_HAS(out_, std::string("*** Command Failed: ") + c.code);
            EXPECT_HAS(out_, c.text);
            InOrder({at, "Plot: Process camera edge detect update\n", "Media edge found at 154911 microns",
                     "Plot: Imaging in progress\n", "Plot: Completed\n"});
            EXPECT_LACKS(out_, "Plot: Aborted");
            EXPECT_EQ(Occurrences(out_, "*** Command Complete"), 1u) << out_;
            // The search's request is the plot's: one point on this plate.
            EXPECT_EQ(CED_Control.request.points, 1);
            EXPECT_NE(CED_Control.request.media_mainscan_um, 1720000u);
        }
    }
}

// However the search ends, the camera and the edge engine are the
// console's again: a plot's search that found its edge, a console edge
// test's, and a search prepared but never started because its plot was
// stopped or reset while the drum spun up for it.
TEST_F(CameraPlotTest, EveryEndOfTheSearchGivesTheCameraBack) {
    const struct {
        const char* start;
        const char* at;   // nullptr: let it run to its end
        const char* cut;
    } ends[] = {
        {"plot pattern 12 10 100", nullptr, nullptr},
        {"edge test", nullptr, nullptr},
        {"plot pattern 12 10 100", "Plot: Spinning drum\n", "plot stop"},
        {"plot pattern 12 10 100", "Plot: Spinning drum\n", "plot reset"},
    };
    for (const auto& e : ends) {
        SCOPED_TRACE(std::string(e.start) + " " + (e.cut != nullptr ? e.cut : "to its end"));
        out_.clear();
        console_.Fresh();
        Type(e.start);
        if (e.cut != nullptr) {
            ASSERT_TRUE(Until(e.at)) << out_;
            Type(e.cut);
            ASSERT_TRUE(Until("*** Command", 2)) << out_;
        } else {
            ASSERT_TRUE(Until("*** Command Complete")) << out_;
            EXPECT_HAS(out_, "Media edge found at 154911 microns");
        }
        KRN_ClockStep(20);
        EXPECT_EQ(PRD_HolderRefusal(PRD_HOLD_CAMERA), 0u);
        for (const char* line : {"camera on", "strobe now", "camera off", "ced api abort"}) {
            SCOPED_TRACE(line);
            const std::string out = Command(line);
            EXPECT_HAS(out, "*** Command Complete");
            EXPECT_LACKS(out, "in use by");
        }
    }
}

// A plot stopped while its search waits for a carriage jog ends that search:
// the camera and the edge engine are free again for the console.
TEST_F(CameraPlotTest, PlotStoppedDuringItsSearchGivesTheCameraAndEngineBack) {
    // The camera sees plate only: the search asks for a jog.
    Settings({"camera simedge pixels 800"});
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("Plot: Camera edge detect requires carriage jog\n")) << out_;
    Type("plot stop");
    ASSERT_TRUE(Until("*** Command", 2)) << out_;
    EXPECT_HAS(out_, "*** Command Failed: 38101");
    KRN_ClockStep(20);
    EXPECT_EQ(CEDCORE_StateGet(), CED_ABORTED);
    EXPECT_EQ(CAM_S.state, CAM_DISABLED);
    for (const char* line : {"ced api abort", "camera on", "camera off"}) {
        const std::string out = Command(line);
        EXPECT_HAS(out, "*** Command Complete");
        EXPECT_LACKS(out, "in use by");
    }
}

// A plot reset during its camera edge search ends that search: the
// camera and the edge engine are free again for the console, and the next
// plot finds its edge with the camera.
TEST_F(CameraPlotTest, PlotResetDuringItsSearchGivesTheCameraAndEngineBack) {
    Settings({"camera simedge pixels 800"});
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("Plot: Camera edge detect requires carriage jog\n")) << out_;
    Type("plot reset");
    ASSERT_TRUE(Until("*** Command", 2)) << out_;
    KRN_ClockStep(20);
    EXPECT_EQ(CEDCORE_StateGet(), CED_ABORTED);
    EXPECT_EQ(CAM_S.state, CAM_DISABLED);
    for (const char* line : {"ced api abort", "camera on", "camera off"}) {
        const std::string out = Command(line);
        EXPECT_HAS(out, "*** Command Complete");
        EXPECT_LACKS(out, "in use by");
    }
    Settings({"camera simedge pixels 360"});
    ASSERT_TRUE(RanAlone("plot pattern 12 10 100")) << out_;
    InOrder({"Plot: Start camera edge search\n", "Plot: Camera has found edge\n", "Plot: Completed\n",
             "*** Command Complete"});
}

// With stroke shear on, the medium's stroke offset (48 pixels in the head's
// media slot, 508 um at 2400 dpi) reaches the geometry: the start-scan delay
// at the image start is taken that far on, and the workstation's net
// mainscan size and shift let the plot go on.
TEST_F(MonitorPlotTest, StrokeShearTakesTheImageStartDelayOnByTheMediumsStrokeOffset) {
    for (const char* line : {"set hdm soffset 1 value 48", "set gc StrokeShear 1"})
        EXPECT_HAS(Command(line), "*** Command Complete");
    out_.clear();
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("Plot: Received additional datapath parameters\n")) << out_;
    Run([] {
        MPC_MscanSizeSet(0, 9472);
        MPC_MscanShiftSet(0, 0);
    });
    ASSERT_TRUE(Until("*** Command")) << out_;
    InOrder({"Plot: Adjusted image offset and size for stroke shear\n", "Starting image at carriage position ",
             "Plot: Completed\n", "*** Command Complete"});
    const size_t at = out_.find("Starting image at carriage position ");
    const long start = std::stol(out_.substr(at + std::strlen("Starting image at carriage position ")));
    EXPECT_HAS(out_, "Updated startscan delay    = ");
    EXPECT_HAS(out_, " sub pixels at " + std::to_string(start + 508) + " microns\n");
}

// At expert level the media selection lists the plate's clamp margins and
// shadows as the product gives them, leading first.
TEST_F(MonitorPlotTest, MediaSelectionListsTheFourClampValues) {
    for (const char* line : {"verbose user level exp", "verbose level exp all MPC"})
        EXPECT_HAS(Command(line), "*** Command Complete");
    out_.clear();
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("*** Command")) << out_;
    u32 lead = 0, trail = 0, lead_shadow = 0, trail_shadow = 0;
    Run([&] {
        EXPECT_EQ(PRD_EdgeMarginsGet(&lead, &trail), 0);
        EXPECT_EQ(PRD_ClampShadowsGet(&lead_shadow, &trail_shadow), 0);
    });
    EXPECT_NE(lead_shadow, trail_shadow) << "the test tells leading from trailing";
    const auto line = [](const char* what, u32 um) {
        return std::string("Media ") + what + " = " + std::to_string(um) + " microns\n";
    };
    EXPECT_HAS(out_, "Image mode                 = 1\n") << "side A, as the plot's record asks";
    InOrder({"Media instance             = ", line("LEC clamp margin    ", lead).c_str(),
             line("TEC clamp margin    ", trail).c_str(), line("LEC clamp shadow    ", lead_shadow).c_str(),
             line("TEC clamp shadow    ", trail_shadow).c_str(), "*** Command Complete"});
}


// Focus is learned on the plate, at the first whole carriage advance past
// the learn margin from the edge the head found: the image starts one extra
// scanline (25400 / 2400 = 10.6, 11 um) before the edge, a swath advances
// trunc(224 x 25400 / 2400) = 2370 um, and with two learns the margin is
// 2.5 mm: -11 - 2370 + 3 x 2370 = 4729 um past the edge.
TEST_F(MonitorPlotTest, FocusIsLearnedOnThePlateAndHeldForThePlatesSwaths) {
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("*** Command")) << out_;
    ASSERT_TRUE(Has(out_, "*** Command Complete")) << out_;
    const long edge = NumberAfter(out_, "Media edge found at ");
    ASSERT_GT(edge, 0) << out_;
    EXPECT_EQ(NumberAfter(out_, "Net focus learn margin     = "), 2500) << out_;
    EXPECT_EQ(NumberAfter(out_, "Offset to start of focus   = "), 4729) << out_;
    EXPECT_EQ(NumberAfter(out_, "Learning focus profile at carriage position "), edge + 4729) << out_;
    EXPECT_EQ(NumberAfter(out_, "Adjusting focus profile at carriage position "), edge + 4729 + 2370) << out_;
    EXPECT_EQ(MPC_Head.plate_start, -11);
    EXPECT_EQ(MPC_Head.image_start, edge - 11);
}

// Before any plot the loop already has the drum's figures: `pll on` with
// the drum spun by hand takes the servo's speed and the drum's own pixels.
// The start-up plate (305 um) round the 450-mm drum at 2400 DPI:
// pi x 450305 um x 2400 / 25400 = 133670 pixels.
TEST_F(MonitorPlotTest, PllOnBeforeAnyPlotTakesTheSpinningDrumsSpeedAndPixels) {
    EXPECT_EQ(MPC_Pll.clocks_per_rev, 133670u);
    u32 pixels = 0;
    Run([&] { EXPECT_EQ(MPC_PixelsAroundDrumGet(&pixels), 0); });
    EXPECT_EQ(pixels, 133670000u) << "thousandths of a pixel";
    EXPECT_HAS(Command("drum spin 120"), "*** Command Complete");
    Type("pll on");
    ASSERT_TRUE(Until("*** Command")) << out_;
    EXPECT_HAS(out_, "Phase lock loop being enabled (120.000 RPM, ");
    EXPECT_HAS(out_, "Setting pixels around drum for PLL to drum diameter (133670 pixels)\n");
}

// The loop's top speed for the drum's own pixels (133670 a revolution) at
// the SCLK16 divisor (code 4): SclkFastPR = round(64 / 4 x 133670) =
// 2138720, so the drum may turn at most round(1.44e9 / 2138720) = 673 RPM.
TEST_F(MonitorPlotTest, PllOnRefusesADrumFasterThanTheLoopCanFollow) {
    const struct {
        const char* spin;
        bool refused;
    } rows[] = {{"drum spin 673", false}, {"drum spin 674", true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.spin);
        const std::string out = PllOnAfter(r.spin);
        EXPECT_EQ(Has(out, "*** Command Failed: 38125"), r.refused) << out;
        EXPECT_EQ(Has(out, "The drum speed is too high for imaging, maximum is 673 RPM"), r.refused) << out;
    }
}

// With the tach simulator the loop samples its phase every so many tach
// pulses: the divisor of the 5000 a revolution nearest above the pulses of
// 2 ms, so that the samples fall on the same drum positions. 600 RPM: 600
// x 5000 x 2 / 60000 = 100 pulses, a divisor; 673 RPM: 112 pulses, next
// divisor 125.
TEST_F(MonitorPlotTest, PllSamplingPeriodIsADivisorOfTheTachPulses) {
    const struct {
        const char* spin;
        const char* period;
    } rows[] = {{"drum spin 600", "PLL NTU sampling period    = 100 tach pulses\n"},
                {"drum spin 673", "PLL NTU sampling period    = 125 tach pulses\n"}};
    EXPECT_HAS(Command("tac on 600"), "*** Command Complete");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.spin);
        EXPECT_HAS(PllOnAfter(r.spin), r.period);
    }
}

// The imaged area goes to the debris counting in mm2 x 1e4 when a real
// head's plot shuts its debris removal down: 2400 by 4800 pixels at 2400
// DPI are 25.4 x 50.8 mm = 1290.32 mm2, so 12903200 (one unit either way for
// the decimal fractions).
TEST_F(MonitorPlotTest, DebrisStopReportsTheImagedArea) {
    Settings({"verbose level srv all DEB"});
    MPC_Head.simulated = 0;
    MPC_Media.debris_flags = 1;
    MPC_Image.mscan_size = 2400;
    MPC_Image.sscan_size = 4800;
    MPC_Image.mscan_dpi = 2400;
    MPC_Image.sscan_dpi = 2400;
    console_.Fresh();
    u16 status = 1;
    Run([&] { status = MPCHEAD_DebrisRemovalStop(nullptr, 0); });
    MPC_Head.simulated = 1;
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(Until("PixelCounting Debris Off, Area = ")) << out_;
    const long area = NumberAfter(out_, "PixelCounting Debris Off, Area = ");
    EXPECT_GE(area, 12903199) << out_;
    EXPECT_LE(area, 12903201) << out_;
}

// A variable mainscan resolution set at the console images every plot at
// it until the mode is changed again. The swaths the head holds its focus
// for are counted across the plate, at the 2400-DPI subscan resolution:
// the image starts 11 um before the 762-mm plate, so the hold begins after
// round((762000 + 11 - 2500) x 2400 / 25400) = 71765 scanlines / 224 = 320
// swaths and lasts round(23600 x 2400 / 25400) = 2230 / 224 = 9 swaths.
TEST_F(MonitorPlotTest, ModeVmrHoldsOverTwoPlots) {
    for (const char* line : {"access expert", "option vmr enable", "mode vmr 2400 2540"})
        EXPECT_HAS(Command(line), "*** Command Complete");
    for (int plot = 1; plot <= 2; ++plot) {
        out_.clear();
        console_.Fresh();
        Type("plot pattern 12 10 100");
        ASSERT_TRUE(Until("*** Command")) << out_;
        EXPECT_HAS(out_, "*** Command Complete");
        EXPECT_HAS(out_, "Using real mainscan resolution mode for VMR\n");
        EXPECT_HAS(out_, "Output mainscan resolution = 2540.000\n");
        EXPECT_HAS(out_, "Input mainscan resolution  = 2400\n");
        EXPECT_HAS(out_, "Number of swaths to go into focus hold after: 320\n");
        EXPECT_HAS(out_, "Number of swaths to hold for at end of plot: 9\n");
    }
    EXPECT_EQ(MPC_Image.mscan_out_mdpi, 2540000u);
    EXPECT_HAS(Command("mode 1"), "*** Command Complete");
    out_.clear();
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("*** Command")) << out_;
    EXPECT_HAS(out_, "Output mainscan resolution = 2400.000\n");
    EXPECT_LACKS(out_, "for VMR");
}

// A head stroke of 192 output pixels: the carriage advances 192 scanlines a
// swath, and the rotated plate's mainscan shift per swath is that many
// scanlines' worth, not a fixed 224.
TEST_F(MonitorPlotTest, RotationShiftsByTheStrokesOwnChannelCount) {
    for (const char* line : {"set hdm swidth 1 value 192", "set gc Rotation 1 value 1000", "set gc Rotation 2 value 1000",
                             "set gc Rotation 3 value 1000", "set gc Rotation 4 value 1000",
                             "set gc Rotation 5 value 1000", "set gc TrackProfile 15 value 100",
                             "verbose level exp all MPC"})
        EXPECT_HAS(Command(line), "*** Command Complete");
    out_.clear();
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("*** Command")) << out_;
    EXPECT_HAS(out_, "Output pixels per stroke   = 192.000\n");
    EXPECT_HAS(out_, "Media rotation             = 1000 urads\n");
    // 2400 by 2400 DPI: 192 × 4096 × 8e-6 × 1000 = 6291.456 sub-pixels.
    EXPECT_HAS(out_, "Rotation shift per swath   = 6291 sub pixels\n");
    // So are the track bins: a 50.8-mm zone is trunc(2400 x 50.8 / (192 x
    // 25.4)) = 25 swaths, and 100 um = 76 sub-pixels x 4096 over 25 swaths
    // is 12451 a swath.
    EXPECT_HAS(out_, "Track bin 13 shift = 12451 scaled sub-pixels per swath\n");
}

// A portrait plate on the single-plate machine's default pins: its second
// edge is sought around the first, the rotation measured between them, and
// the plate images.
TEST_F(MonitorPlotTest, PortraitPlateOnTheDefaultPinsImages) {
    // The second edge strip a quarter turn round from the first.
    for (const char* line : {"access expert", "option portrait enable", "set mds LastPortrait 1", "set edge DrumPos2 90"})
        EXPECT_HAS(Command(line), "*** Command Complete");
    out_.clear();
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("*** Command", 1, 6000)) << out_;
    EXPECT_HAS(out_, "Plot: 2nd Edge detected by head");
    EXPECT_HAS(out_, "Calculated rotation for media on pins ");
    InOrder({"Plot: Imaging in progress\n", "Plot: Completed\n", "*** Command Complete"});
}

// The medium's extra scanlines start the image that much before the plate
// edge the head found: 32 scanlines at 2400 DPI are 339 um.
TEST_F(MonitorPlotTest, ImageStartsTheMediumsExtraScanlinesBeforeTheFoundEdge) {
    EXPECT_HAS(Command("prm media copy 1 ExtraScanlines 32"), "*** Command Complete");
    out_.clear();
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("*** Command")) << out_;
    ASSERT_TRUE(Has(out_, "*** Command Complete")) << out_;
    const long edge = NumberAfter(out_, "Media edge found at ");
    ASSERT_GT(edge, 0) << out_;
    EXPECT_EQ(NumberAfter(out_, "Offset to start of image   = "), edge - 339) << out_;
}

// A two-plate drum: the plot status names the exposure of each plate it
// holds, and of plate 2 alone when that is the only one on the drum.
class TwoPlatePlotTest : public MonitorPlotTest {
  protected:
    void SetUp() override {
        FwEarlierStart([] { ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_DUAL_PLATE, 1), 0); });
        MonitorPlotTest::SetUp();
    }
};

TEST_F(TwoPlatePlotTest, PlotStatusNamesThePlatesOnTheDrum) {
    ASSERT_EQ(MPC_Car.plates, 2);
    const struct {
        const char *stacks, *locations;
        bool one, two;
    } rows[] = {{"1", "2", false, true}, {"2", "2", false, true}, {"2", "3", true, true}};
    for (const auto& r : rows) {
        for (const std::string& line : {std::string("set mds LastMediaStacks ") + r.stacks,
                                       std::string("set mds LastStackLocations ") + r.locations})
            EXPECT_HAS(Command(line), "*** Command Complete");
        const std::string out = Command("plot");
        EXPECT_EQ(Has(out, "Loaded plate 1 has not been exposed\n"), r.one) << out;
        EXPECT_EQ(Has(out, "Loaded plate 2 has not been exposed\n"), r.two) << out;
        EXPECT_LACKS(out, "Loaded media");
    }
}

// The plot-complete reminder light comes on the reminder's time before the
// last swath: 10 s at 150 RPM are 25 swaths.
TEST_F(MonitorPlotTest, ReminderLightComesOnItsTimeBeforeTheLastSwath) {
    EXPECT_HAS(Command("verbose level exp all MPC"), "*** Command Complete");
    out_.clear();
    Type("plot pattern 12 100 100");
    ASSERT_TRUE(Until("*** Command", 1, 6000)) << out_;
    ASSERT_TRUE(Has(out_, "*** Command Complete")) << out_;
    const long swaths = NumberAfter(out_, "Number of swaths           = ");
    ASSERT_GT(swaths, 25) << out_;
    EXPECT_EQ(NumberAfter(out_, "Plot complete reminder swath:  "), swaths - 25) << out_;
}

// Each swath of a rotated plate moves the start-scan delay on by the
// rotation shift: 6291 sub-pixels (1/4096 pixel) a swath for 192 channels
// at 1000 urad, about 1.54 pixels.
TEST_F(MonitorPlotTest, EachSwathStepsTheStartscanDelayByTheRotationShift) {
    for (const char* line : {"set hdm swidth 1 value 192", "set gc Rotation 1 value 1000", "set gc Rotation 2 value 1000",
                             "set gc Rotation 3 value 1000", "set gc Rotation 4 value 1000",
                             "set gc Rotation 5 value 1000", "verbose level dbg all MPC", "plot debug level 1"})
        EXPECT_HAS(Command(line), "*** Command Complete");
    out_.clear();
    Type("plot pattern 12 50 100");
    ASSERT_TRUE(Until("*** Command", 1, 6000)) << out_;
    ASSERT_TRUE(Has(out_, "*** Command Complete")) << out_;
    const std::string text = "Startscan delay = ";
    std::vector<long> delays;
    for (size_t at = out_.find(text); at != std::string::npos; at = out_.find(text, at + 1))
        delays.push_back(NumberAfter(out_, text, at));
    const long swaths = NumberAfter(out_, "Number of swaths           = ");
    ASSERT_GT(swaths, 10) << out_;
    ASSERT_GE(delays.size(), static_cast<size_t>(swaths)) << out_;
    const long steps = static_cast<long>(delays.size()) - 1;
    // Printed in whole pixels, each rounded: the sum of the steps is within one pixel.
    EXPECT_NEAR(delays.back() - delays.front(), steps * 6291 / 4096.0, 1.0) << out_;
}

// The laser a plot leaves on goes off when the write-laser time-out runs
// out after the plot, and not before.
TEST_F(MonitorPlotTest, LaserLeftOnAfterAPlotGoesOffAtItsTimeOut) {
    EXPECT_HAS(Command("set head wenable 1"), "*** Command Complete");
    out_.clear();
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("*** Command")) << out_;
    ASSERT_TRUE(Has(out_, "*** Command Complete")) << out_;
    EXPECT_HAS(out_, "*** Warning: Leaving laser on between plots! ***\n");
    ASSERT_EQ(MPC_Head.laser_on, 1) << "the simulated head confirmed the laser on";
    u32 seconds = 0;
    ASSERT_EQ(CTP_WriteLaserTimeoutGet(&seconds), 0);
    ASSERT_GT(seconds, 10u);
    KRN_ClockStep((seconds - 10) * 20);
    EXPECT_EQ(MPC_Head.laser_on, 1) << "still on 10 s before its time-out";
    EXPECT_TRUE(KRN_RunUntil([] { return MPC_Head.laser_on == 0; }, 20 * 20));
    EXPECT_EQ(MPC_Head.laser_timer_armed, 0);
}

// With the dual-plate option two 500-mm plates lie on the drum (loaded-plate
// mask 0x3). A console plot takes a plate id, refuses one the drum does not
// hold, and images the plate it names on its own pins; without an id the
// second plate alone on the drum is the one imaged.
class DualPlatePlotTest : public MonitorPlotTest {
  protected:
    void SetUp() override {
        FwEarlierStart([] { ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_DUAL_PLATE, 1), 0); });
        // The earlier start without the option stored the single-plate
        // drum's pins: this start takes the two-plate drum's, round the drum
        // midpoint 1060 mm.
        MonitorPlotTest::SetUp();
        Load(2, 0x3);
    }
    void Load(u32 plates, u32 mask) {
        for (const std::string& line : {"set mds LastMediaStacks " + std::to_string(plates),
                                        "set mds LastStackLocations " + std::to_string(mask),
                                        std::string("set mds LastSubScan 500"), std::string("set mds LastSubScanUm 500")})
            EXPECT_HAS(Command(line), "*** Command Complete");
        out_.clear();
    }
};

// Plate 1 registers on pins 2 and 3, plate 2 on pins 4 and 5 (500 mm is
// within SscanSizeMax); pins 2 to 5 lie at 431, 711, 1409 and 1689 mm, so
// the plates' edges lie at their pins' midpoint less half the plate:
// 571 - 250 and 1549 - 250 mm.
// The simulated carriage latches each edge where that plate lies.
TEST_F(DualPlatePlotTest, AConsolePlotImagesThePlateItNames) {
    struct Refusal {
        const char* line;
        const char* text;
    };
    for (const Refusal& r : {Refusal{"plot pattern 12 plate 0", "Plate ID 0 is invalid"},
                             Refusal{"plot pattern 12 10 plate 3", "Invalid plate ID, plate specified is not loaded"},
                             Refusal{"edge test plate 3", "Invalid plate ID, plate specified is not loaded"},
                             Refusal{"plot edge position 10 plate 0", "Plate ID 0 is invalid"}}) {
        const std::string out = Command(r.line);
        EXPECT_HAS(out, r.text);
        EXPECT_LACKS(out, "Monitor Plot started");
    }
    struct Case {
        u8 plate;
        const char* pins;
        long edge;
    };
    for (const Case& c : {Case{1, "2 and 3", 321000}, Case{2, "4 and 5", 1299000}}) {
        SCOPED_TRACE(c.plate);
        out_.clear();
        console_.Fresh();
        Type("plot pattern 12 10 plate " + std::to_string(c.plate));
        ASSERT_TRUE(Until("*** Command")) << out_;
        EXPECT_HAS(out_, "*** Command Complete");
        const std::string n = std::to_string(c.plate);
        EXPECT_HAS(out_, "PlateId = " + n + ", MediaCount = 2\n");
        EXPECT_HAS(out_, std::string("Registration pins          = ") + c.pins + " for plate " + n + "\n");
        EXPECT_EQ(NumberAfter(out_, "Media edge found at "), c.edge) << out_;
        EXPECT_EQ(NumberAfter(out_, "Starting image at carriage position "), c.edge) << out_;
    }
    EXPECT_HAS(Command("plot"), "Loaded plate 1 has been exposed\nLoaded plate 2 has been exposed\n");
    // An edge position typed for plate 2 is that plate's alone.
    EXPECT_HAS(Command("plot edge position 1300 plate 2"), "*** Command Complete");
    EXPECT_HAS(Command("plot edge"), "Current edge position (plate 2) = 1300.000 mm\n");
    EXPECT_LACKS(Command("plot edge"), "Current edge position (plate 1) = 1300.000 mm\n");
}

TEST_F(DualPlatePlotTest, TheSecondPlateAloneIsTheDefaultAndPlateOneIsNotLoaded) {
    Load(1, 0x2);
    EXPECT_HAS(Command("plot pattern 12 10 plate 1"), "Invalid plate ID, plate specified is not loaded");
    Type("plot pattern 12 10");
    ASSERT_TRUE(Until("*** Command")) << out_;
    EXPECT_HAS(out_, "*** Command Complete");
    EXPECT_HAS(out_, "PlateId = 2, MediaCount = 2\n");
    EXPECT_EQ(NumberAfter(out_, "Media edge found at "), 1299000) << out_;
}

// The single-plate drum's pins calibrated (pin 1 set to 712 mm) before the
// dual-plate option came in are kept as set: pins 2 and 3 (935 and 1216 mm)
// and pins 1 and 3 (712 and 1216 mm) then lie on both sides of the drum
// midpoint at 1060 mm, and a 500-mm plate 1 on pins 2 and 3 reaches from
// 1075.5 - 250 to 1075.5 + 250 mm, over the midpoint (38179). The start
// names both pairs; the plot names the pair it used. `gc init` takes this
// drum's pins, on which plate 1 is imaged.
class StraddlingPinsPlotTest : public DualPlatePlotTest {
  protected:
    void SetUp() override {
        FwEarlierStart([] {
            const u16 pin = 712;
            ASSERT_EQ(PRM_KeyElementWrite(1227, 0, 0, &pin, 2), 0);
            ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_DUAL_PLATE, 1), 0);
        });
        MonitorPlotTest::SetUp();
        Load(2, 0x3);
    }
};

TEST_F(StraddlingPinsPlotTest, TheStartAndTheFailedPlotNameThePinsAcrossTheMidpoint) {
    const std::string pins23 = "C MPC: gc PinLoc: pins 2 and 3 (935 and 1216 mm) straddle the drum midpoint (1060 mm)\n";
    const std::string pins13 = "C MPC: gc PinLoc: pins 1 and 3 (712 and 1216 mm) straddle the drum midpoint (1060 mm)\n";
    const std::string mend = "C MPC: Plate 1 of two on them fails 38179: 'set gc PinLoc <pin> value <mm>' or 'gc init'\n";
    for (const std::string& line : {pins23, pins13, mend}) EXPECT_HAS(console_.Text(), line);
    console_.Fresh();
    Type("plot pattern 12 10 plate 1");
    ASSERT_TRUE(Until("*** Command")) << out_;
    EXPECT_HAS(out_, "*** Command Failed: 38179");
    EXPECT_HAS(out_, "Registration pins          = 2 and 3 for plate 1\n");
    EXPECT_HAS(out_, pins23);
    EXPECT_HAS(out_, mend);
    EXPECT_LACKS(out_, pins13);

    console_.Fresh();
    KRN_ConsoleInject("gc init\r", 8);
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("(Y/N)"); }, 400));
    KRN_ConsoleInject("y", 1);
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 400));
    EXPECT_HAS(console_.Fresh(), "*** Command Complete");
    out_.clear();
    Type("plot pattern 12 10 plate 1");
    ASSERT_TRUE(Until("*** Command")) << out_;
    EXPECT_HAS(out_, "*** Command Complete");
    EXPECT_LACKS(out_, "straddle");
    EXPECT_EQ(NumberAfter(out_, "Media edge found at "), 321000) << out_;
}


namespace {
// The start-scan delay the data path holds, in sub-pixels.
u32 StartscanRegister(void) { return LCA_RegRead32(LCA_Reg32(LCA_BLOCK_DPC, LCA_DPC_STARTSCAN_DELAY)); }
}  // namespace

// A track profile of 100 um in zone 15 (element 15): bin 13, where the
// 762-mm plate found at 679 mm is imaged, steps +100 um per zone. At 2400
// DPI and 224 channels a zone is trunc(2400 x 50.8 / (224 x 25.4)) = 21
// swaths. A plot steps its start-scan delay by that bin each swath; a
// gapless plot after it has its bins in sample clocks, 100 um = 9.449
// clocks, 9449 / 21 = 0.449 a swath, and keeps the nominal delay of the
// 1-mm mainscan shift, round(1000 x 2400 x 8 / 25400) = 756 sub-pixels.
TEST_F(MonitorPlotTest, AGaplessPlotAfterAnotherHasItsOwnTrackBins) {
    Settings({"set gc TrackProfile 15 value 100", "set gc Mshift 1 value 1000", "set gc Mshift 2 value 1000",
              "verbose level exp all MPC"});
    Type("plot pattern 12 10");
    ASSERT_TRUE(Until("*** Command")) << out_;
    EXPECT_HAS(out_, "*** Command Complete");
    // 100 um = round(75.59) = 76 sub-pixels, x 4096 / 21 swaths.
    EXPECT_HAS(out_, "Track bin 13 shift = 14823 scaled sub-pixels per swath\n");
    EXPECT_GT(StartscanRegister(), 756u) << "the swaths stepped by bin 13";
    // The gapless image fills the drum: a plate as long as its circumference.
    Settings({"set mds LastMainScan 1415", "set mds LastMainScanUm 1414.6", "plot gapless enable"});
    console_.Fresh();
    Type("plot pattern 12 10");
    ASSERT_TRUE(Until("*** Command")) << out_;
    EXPECT_HAS(out_, "*** Command Complete");
    EXPECT_HAS(out_, "Image is gapless\n");
    EXPECT_HAS(out_, "Track bin 13 shift = 0.449 SClkFastPRs per swath\n");
    EXPECT_HAS(out_, "Track bin 14 shift = -0.449 SClkFastPRs per swath\n");
    EXPECT_LACKS(out_, "scaled sub-pixels per swath");
    InOrder({"Plot: Imaging in progress\n", "Plot: Last swath complete\n"});
    EXPECT_EQ(StartscanRegister(), 756u);
}

// An image shifted 700 mm back on a 500-mm plate would hold focus for
// ceil((2500 + 700011) / 2370) + 1 = 299 swaths before the learn: more than
// the head's byte counts. The plot is refused with the count; nothing
// reaches the head.
TEST_F(MonitorPlotTest, MoreHeldSwathsAtStartThanTheHeadCountsRefuseThePlot) {
    Settings({"set mds LastSubScan 500", "set mds LastSubScanUm 500", "plot shift -700"});
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("*** Command")) << out_;
    EXPECT_HAS(out_, "*** Command Failed: 38115");
    EXPECT_HAS(out_, "Invalid plot parameter ('FocusHoldSwathsAtStart' = 299)");
    EXPECT_LACKS(out_, "Number of swaths at beginning using held focus:");
    EXPECT_LACKS(out_, "Plot: Imaging in progress\n");
}

// A fresh machine's portrait plate on the default pins: both edge strips at
// 0 degrees give no distance to measure the rotation over, and the plot
// names the setting the user changes.
TEST_F(MonitorPlotTest, PortraitPlateWithBothStripsTogetherNamesDrumPos2) {
    Settings({"access expert", "option portrait enable", "set mds LastPortrait 1"});
    Type("plot pattern 12 10 100");
    ASSERT_TRUE(Until("*** Command", 1, 6000)) << out_;
    EXPECT_HAS(out_, "*** Command Failed: 38182");
    EXPECT_HAS(out_, "The 'DrumPos2' parameter is set to 0");
    EXPECT_LACKS(out_, "Plot: Imaging in progress\n");
}

// Every pin pair's Rotation at 1000 urad. The default 762-mm plate sits on
// pins 1 and 4 of the single-plate machine (762000 > SscanSizeMax[2] =
// 750 mm), pin 1 at M - 349 = 711 mm, its edge at the pins' midpoint
// (711 + 1409) / 2 = 1060 mm less half the plate, 679 mm; the image starts
// one 2400-DPI scanline before it, at 678989 um.
class RotatedPlotTest : public MonitorPlotTest {
  protected:
    void SetUp() override {
        MonitorPlotTest::SetUp();
        Settings({"set gc Rotation 1 value 1000", "set gc Rotation 2 value 1000", "set gc Rotation 3 value 1000",
                  "set gc Rotation 4 value 1000", "set gc Rotation 5 value 1000", "verbose level exp all MPC"});
    }
    // A plot, with the workstation's rotation property (2005) read while it runs.
    std::string PlotReading2005() {
        out_.clear();
        console_.Fresh();
        Type("plot pattern 12 10 100");
        EXPECT_TRUE(Until("Rotation shift per swath")) << out_;
        Type("property read 2005");
        EXPECT_TRUE(Until("Property 2005 (0,0) value = ")) << out_;
        EXPECT_TRUE(Until("*** Command", 2)) << out_;
        return out_;
    }
};

// The workstation that rotates the raster itself turns the firmware's
// per-swath rotation shift off for its next plot (2007), and 2005 tells it
// what that plot applies. The next plot shifts again.
// Shift per swath at 2400 by 2400 DPI, 224 channels, divisor 4096:
// 2400 x 224 / 2400 x 4096 x 8e-6 x 1000 = 7340.03, 7340 sub-pixels.
TEST_F(RotatedPlotTest, WorkstationRotationSwitchHoldsForItsPlotOnly) {
    const struct {
        bool disable;
        const char* shift;
        const char* property;
        const char* line;  // what the plot says is off
    } plots[] = {
        {true, "Rotation shift per swath   = 0 sub pixels\n", "Property 2005 (0,0) value = '0'\n",
         "Rotation shift per swath disabled by the workstation for this plot\n"},
        {false, "Rotation shift per swath   = 7340 sub pixels\n", "Property 2005 (0,0) value = '1000'\n",
         "Rotation and ortho adjustment enabled\n"},
    };
    for (const auto& p : plots) {
        SCOPED_TRACE(p.disable ? "after 2007" : "without 2007");
        if (p.disable) {
            EXPECT_HAS(Command("property write 2007 0 0 1"), "*** Command Complete");
        }
        const std::string out = PlotReading2005();
        EXPECT_HAS(out, p.shift);
        EXPECT_HAS(out, p.property);
        EXPECT_HAS(out, p.line);
        EXPECT_HAS(out, "*** Command Complete");
    }
}

// The start-scan delay takes the rotated plate's mainscan offset at the
// carriage position: rotation x (position - home pin) / 1e6. At the focus
// learn (edge + 4729 um, 683729): 1000 x (683729 - 711000) / 1e6 = -27.3;
// at the image start: 1000 x (678989 - 711000) / 1e6 = -32.0 um.
TEST_F(RotatedPlotTest, MainscanRotationAdjustTakesTheSideOfTheHomePin) {
    const std::string out = PlotReading2005();
    EXPECT_HAS(out, "Registration pins          = 1 and 4 for plate 1\n");
    EXPECT_EQ(NumberAfter(out, "Media edge found at "), 679000) << out;
    const size_t image_start = out.find("Plot: Carriage at image start");
    ASSERT_NE(image_start, std::string::npos) << out;
    EXPECT_EQ(NumberAfter(out, "Mainscan rotation adjust   = "), -27) << out;
    EXPECT_EQ(NumberAfter(out, "Mainscan rotation adjust   = ", image_start), -32) << out;
}

// Position Head turns the drum by the mainscan offset over the
// circumference of the plate on the drum now: 50 mm on the 450-mm drum is
// trunc(50000 / ((t + 450000) x 3.1415925) x 360000) millidegrees, 12728
// for a 150-um plate, 12723 for a 300-um one (12732 for none). The drum
// stops there, on the nearest count of its encoder.
TEST_F(MonitorPlotTest, HeadPositionTurnsTheDrumOverThePlateOnItNow) {
    u32 diameter = 0;
    u16 ticks = 0;
    Run([&] {
        DRS_DrumDiameterGet(&diameter);
        DRS_TicksPerRevGet(&ticks);
    });
    ASSERT_EQ(diameter, 450000u);
    ASSERT_GT(ticks, 0u);
    const double count_mdeg = 360000.0 / ticks;
    const struct {
        const char* load;
        bool plot_after;  // then a plot on it, and the next row loads another
        s32 mdeg;
    } rows[] = {
        {"loaded force t 150", true, 12728},  // before any plot
        {"loaded force t 300", false, 12723},  // after a plot on the 150-um plate
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.load);
        EXPECT_HAS(Command(r.load), "*** Command Complete");
        ASSERT_TRUE(RanAlone("head position 10 50")) << out_;
        EXPECT_HAS(out_, "*** Command Complete");
        EXPECT_HAS(out_, "Moving drum to 50000 microns = " + std::to_string(r.mdeg) + " millidegrees\n");
        s32 at = 0;
        Run([&] { EXPECT_EQ(DRS_DrumPositionGet(&at), 0); });
        EXPECT_NEAR(at, r.mdeg, count_mdeg);
        if (r.plot_after) {
            ASSERT_TRUE(RanAlone("plot pattern 12 10 100")) << out_;
            ASSERT_TRUE(Has(out_, "*** Command Complete")) << out_;
        }
    }
}

// A head test sizes its image as a plot of a pattern does: without a
// mainscan size it fits the plate on the drum (660 x 762 mm), less the
// product's clamp margins, at 2400 dpi: ceil32(round((660000 - 13716) x
// 2400 / 25400)) = 61088 pixels, and round(762000 x 2400 / 25400) = 72000
// scanlines cut to whole 224-pixel swaths, 71904; a given 300 mm is
// ceil32(round(300000 x 2400 / 25400)) = 28352 pixels. Either way the head
// test runs until it is stopped.
TEST_F(MonitorPlotTest, HeadTestWithoutAMainscanSizeFitsThePlate) {
    MPC_DrumMediaInfo info{};
    u32 lead = 0, trail = 0;
    Run([&] {
        MPCMEDIA_DrumMediaGet(&info);
        PRD_EdgeMarginsGet(&lead, &trail);
    });
    ASSERT_EQ(660000u, info.mscan_um);
    ASSERT_EQ(762000u, info.sscan_um);
    ASSERT_EQ(13716u, lead + trail);
    const struct {
        const char* line;
        const char* sizing;
        const char* image;
    } rows[] = {
        {"plot headtest", "Calculating mainscan dimension using media size\n",
         "Image is 61088 mainscan input pixels, 71904 input scanlines\n"},
        {"plot headtest 300", "Using image parameter mainscan dimension\n",
         "Image is 28352 mainscan input pixels, 71904 input scanlines\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        ASSERT_TRUE(RanAlone(r.line)) << out_;
        EXPECT_HAS(out_, "*** Command Complete");
        EXPECT_HAS(out_, r.sizing);
        EXPECT_HAS(out_, r.image);
        EXPECT_HAS(out_, "HeadTest: PLL has stabilized\n");
        ASSERT_TRUE(RanAlone("plot stop")) << out_;
        ASSERT_TRUE(Until("MPCCORE_SequenceReset")) << out_;
        EXPECT_HAS(out_, "HeadTest: Headtest aborted\n");
    }
}

// A head test keeps the loop locked until it is stopped; stopped, it lets
// the loop go with the drum.
TEST_F(MonitorPlotTest, StoppedHeadTestTurnsThePllOff) {
    Type("plot headtest 100");
    ASSERT_TRUE(Until("*** Command")) << out_;
    ASSERT_TRUE(Has(out_, "*** Command Complete")) << out_;
    EXPECT_HAS(Command("pll"), "The PLL is ON\n");
    out_.clear();
    console_.Fresh();
    Type("plot stop");
    ASSERT_TRUE(Until("HeadTest: Headtest aborted")) << out_;
    ASSERT_TRUE(Until("MPCCORE_SequenceReset")) << out_;
    EXPECT_HAS(Command("pll"), "The PLL is OFF\n");
}

// A plate loaded for real (the engine's manual load on the simulated drum)
// and plotted from the console: the plot leaves the drum where the
// trailing-edge clamp of that plate comes off, the engine's TEC position of
// a manual load, LoadPos + BMHorizontalUnloadOffset + angle(60150 um) +
// angle(mainscan length), angle(x) = trunc(trunc(x x 1000 / (450000 / 10))
// x 11461 / 1000): for a 700-mm plate 100000 - 18000 + 15311 + 178275 =
// 275586 millidegrees.
class LoadedPlotTest : public FirmwareTest {};
TEST_F(LoadedPlotTest, ThePlotStopsTheDrumAtThePlatesTrailingEdgeClamp) {
    FwBoot();
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("CAN Bus Baud Rate"); }, 100));
    Command("access dev");
    for (const char* line : kSlotOnePlateLines) Command(line);
    for (const char* line : {"set carriage Mspeed 250", "set carriage Accel 5000"}) Command(line);
    console_.Fresh();
    KRN_ConsoleInject("load m 700\r", 11);
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 20000)) << console_.Text();
    ASSERT_TRUE(console_.Seen("*** Command Complete")) << console_.Text();
    console_.Fresh();
    KRN_ConsoleInject("plot pattern 12 10 100\r", 23);
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 3000)) << console_.Text();
    const std::string out = console_.Fresh();
    EXPECT_HAS(out, "*** Command Complete");
    EXPECT_HAS(out, "Drum stop position         = 275586 Millidegrees\n");
}

// `pll on|off` returns before the PLL task takes its command: typed while
// the task waits for the plot clock, a run of them fills its queue. Past the
// room kept for the plot sequences they are refused with 33525; those taken
// end once the clock is ready, and the firmware answers the next line.
TEST_F(MonitorPlotTest, RunOfPllLinesIsRefusedPastTheSequencesRoomNotFatal) {
    Run([] { ASSERT_EQ(PRD_TachSimulatorEnable(450), 0); });
    Run([] { MOP_AccessLevelSet(MOP_ACCESS_EXPERT); });
    // On first: the loop knows its tach path (and waits on the clock) once enabled.
    for (const char* line : {"pll on", "pll off"}) {
        SCOPED_TRACE(line);
        LCASIM_PlotClockNotReadySet(1);
        out_.clear();
        console_.Fresh();
        std::string keys;
        for (int i = 0; i < 30; ++i) keys += std::string(line) + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
        KRN_ClockStep(1);
        out_ += console_.Fresh();
        EXPECT_HAS(out_, "The PLL task has too many requests waiting, line not taken\n"
                         "*** Command Failed: 33525\n   [Failure Sending Message - Queue Full]\n");
        LCASIM_PlotClockNotReadySet(0);
        ASSERT_TRUE(Until("*** Command ", 30, 2000)) << out_;
        EXPECT_GT(Occurrences(out_, "*** Command Complete"), 0u) << out_;
        EXPECT_HAS(Command("pll"), std::string("The PLL is ") + (std::string(line) == "pll on" ? "ON" : "OFF"));
    }
}
