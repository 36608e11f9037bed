// Plot commands typed on the monitor: argument ranges and refusals, the
// settings they write into the plot modules, and series mode switched off on
// an idle engine.
#include "MPCBOOT.h"
#include "MPC/MPCCTPGC.h"
#include "Plot/MPC/MPCAPI.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCDRUM.h"
#include "Plot/MPC/MPCHEADPLOT.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCMOPPRIV.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Plot/MPC/MPCTDP.h"

namespace {

// Stands in for a plot client and for a stop callback. The series test plants its address in both
// engine fields and checks that the address is still there. Were it called, it would release the
// message handed to it.
void Client(MSG_Message* msg, UNSIGNED) { MSG_Release(msg); }

class PlotCommandTest : public PlotTest {
  protected:
    // Types one line as the monitor would and returns only what that line caused to be printed.
    // Settings persist between calls within a test, so the order of the typed lines matters.
    std::string Type(const std::string& line) {
        // Drops output left by earlier lines, so that a match can't come from an older command.
        console_.Fresh();
        Run([&] { MOP_LineExecute(line.c_str()); });
        // Two ticks, a tenth of a second at 20 ticks a second, give the other tasks time to act
        // and print before the output is collected.
        KRN_ClockStep(2);
        return console_.Fresh();
    }
};

}  // namespace

TEST_F(PlotCommandTest, RangesAndRefusals) {
    struct Case {
        const char* line;
        // A fragment to be found somewhere in the output, not the whole of it.
        const char* text;
    };
    // Many rows sit one step past a limit, such as 101 for a maximum of 100, or seams 0 and 21
    // around the range 1 to 20. All rows run on the same machine state, so a line wrongly accepted
    // could also upset later rows.
    const Case cases[] = {
        {"plot stroke shift 101", "Stroke shift must be <= 100%"},
        {"plot focus learns 3", "Focus learn count must be <= 2"},
        {"plot seam 21 lane 1 1", "Seam number out of range"},
        {"plot seam 0 lane 1 1", "Seam number out of range"},
        {"plot seam 2 rect 1 1", "Rectangle seams need endX and endY"},
        {"plot seam 2 oval 1 1", "invalid parameter"},
        {"plot crc value 10000", "CRC value must be <= 0xFFFF"},
        {"plot series gap 10001", "Series gap must be <= 10000 mm"},
        {"plot edge enable", "Command invalid when edge detect option disabled"},
        {"plot edge position -1", "Specified edge position is beyond maximum carriage position"},
        {"plot edge position 100000", "Specified edge position is beyond maximum carriage position"},
        // The carriage travels 2143 mm by default: a micrometre past it.
        {"plot edge position 2143.001", "Specified edge position is beyond maximum carriage position"},
        {"plot polarity sideways", "invalid parameter"},
        {"nl 10 0", "Newline width must be 1 to 10000 mm"},
        {"nl 10001 10", "Newline offset must be <= 10000 mm"},
        {"mode 0", "Mode number out of range"},
        {"mode 99", "Mode number out of range"},
        {"mode vmr 2400 2540", "Variable mainscan resolution is not supported"},
        {"plot pattern 1", "No media on drum, cannot plot!"},
        {"plot headtest", "No media on drum, cannot plot!"},
        {"edge test", "No media on drum, cannot detect edge!"},
        {"edge test mainscan", "No media on drum, cannot detect mainscan edge!"},
        {"head position 10", "No media on drum, cannot position head relative to media edge!"},
        {"plot stop", "No plot sequence currently in progress"},
        {"edge stop", "No edge test sequence currently in progress"},
        {"plot fail Nothing: here", "Invalid event specified"},
        // Options this machine lacks.
        {"plot slave", "Requires dual-head option"},
        {"plot slave head 2", "Requires dual-head option"},
        {"plot slave shift default", "Requires dual-head option"},
        {"plot slave enable", "Requires dual-head option"},
        {"plot master enable", "Requires dual-head option"},
        {"plot crc value 12 2", "Requires dual-head option"},
        {"plot skip", "Blank skipping not support on this device"},
        {"plot skip swath 3", "Blank skipping not support on this device"},
        {"plot skip remove", "Blank skipping not support on this device"},
        {"plot pattern 1 plate 2", "Requires dual-plate option"},
        {"plot pattern 1 100 plate 2", "Requires dual-plate option"},
        {"plot edge position 10 plate 2", "Requires dual-plate option"},
        {"edge test plate 2", "Requires dual-plate option"},
    };
    for (const Case& c : cases) {
        // Names the typed line in a failure, since every row fails at the same check below.
        SCOPED_TRACE(c.line);
        const std::string out = Type(c.line);
        EXPECT_HAS(out, c.text);
    }
    // Nothing refused touched the engine.
    EXPECT_EQ(MPC_Engine.table, nullptr);
    // Shows that the refused 3 was not stored. It has to come before the accepted "learns 2"
    // below, after which a 2 here would prove nothing.
    EXPECT_EQ(MPC_Head.max_learns, 2);
    // The boundary values are taken.
    EXPECT_HAS(Type("plot stroke shift 100"), "Command Complete");
    // Without a value the command displays the setting, which proves that 100 was kept and not
    // merely accepted.
    EXPECT_HAS(Type("plot stroke"), "Stroke shift = 100%\n");
    EXPECT_HAS(Type("plot focus learns 2"), "Command Complete");
    // A lane seam takes two numbers, while the rectangle seam refused above needs four.
    EXPECT_HAS(Type("plot seam 20 lane 1 2"), "Command Complete");
    EXPECT_HAS(Type("plot edge position 2143"), "Command Complete");
    EXPECT_HAS(Type("plot edge"), "Current edge position       = 2143.000 mm\n");
}

TEST_F(PlotCommandTest, SettingsReachThePlotModules) {
    EXPECT_HAS(Type("plot shift 1.5 -2"), "Global plot shift\nSubscan     = 1.500 mm\nMainscan    = -2.000 mm\n");
    // Typed in millimetres, held in micrometres: 1.5 becomes 1500 and -2 becomes -2000.
    EXPECT_EQ(MPC_Image.mon_sscan_shift, 1500);
    EXPECT_EQ(MPC_Image.mon_mscan_shift, -2000);
    // Only the subscan figure is typed; the mainscan one then shows 0 ppm.
    EXPECT_HAS(Type("plot scale 12"), "Global plot scale\nSubscan     = 12 ppm\nMainscan    = 0 ppm\n");
    EXPECT_HAS(Type("plot moffset 3 4"), "Plot media offsets\nSub scan     = 3 mm\nMain scan    = 4 mm\n");
    // The status display shows the blocks that are set.
    const std::string status = Type("plot");
    EXPECT_HAS(status, "\nPlot Status\n===========\nIdle\n");
    EXPECT_HAS(status, "Global plot shift\n");
    EXPECT_HAS(status, "Global plot scale\n");
    EXPECT_HAS(status, "Plot media offsets\n");

    // One line switches all three corrections off. The next turns only rotation back on, so the
    // zeros checked after it show that the other two were left alone.
    EXPECT_HAS(Type("plot gc disable"), "Temperature compensation is NOT enabled\n"
                                        "Rotation and ortho adjust is NOT enabled\n"
                                        "Scaling adjustment is NOT enabled\n");
    EXPECT_HAS(Type("plot gc rotation enable"), "Rotation and ortho adjust is enabled\n");
    EXPECT_EQ(MPC_Gc.temperature_comp, 0);
    EXPECT_EQ(MPC_Gc.rotation_adjust[0], 1);
    EXPECT_EQ(MPC_Gc.scaling_adjust, 0);
    EXPECT_HAS(Type("plot ortho enable"), "Orthog adjust enabled\n");
    EXPECT_EQ(MPC_Tdp.ortho_switch, 1);
    EXPECT_HAS(Type("plot crc enable"), "Simulated raster CRC checking is enabled\n");
    EXPECT_EQ(MPC_Tdp.crc_check, 1);
    EXPECT_HAS(Type("plot gapless enable"), "Gapless plotting enabled\n");
    EXPECT_HAS(Type("plot polarity interleave"), "Polarity = Interleave\n");
    // The word typed is stored as a number, 3 for interleave.
    EXPECT_EQ(MPCMOP_Set.polarity, 3);
    // The label runs to the end of the line, spaces included.
    EXPECT_HAS(Type("plot label Sample plate 7"), "Command Complete");
    EXPECT_HAS(Type("plot label"), "Plot label = \"Sample plate 7\"\n");
    // A label longer than the head takes is refused and the last one kept.
    EXPECT_HAS(Type("plot label " + std::string(60, 'a') + " " + std::string(60, 'b')),
               "Plot label must be <= 120 characters");
    EXPECT_STREQ(MPC_Head.label, "Sample plate 7");
    EXPECT_HAS(Type("plot label default"), "Command Complete");
    EXPECT_HAS(Type("plot label"), "Using default plot label\n");
    EXPECT_HAS(Type("plot edge position 12.5"), "Command Complete");
    EXPECT_HAS(Type("plot edge"), "Current edge position       = 12.500 mm\n");

    EXPECT_HAS(Type("plot seam 3 rect 1 2 3 4"), "Command Complete");
    const std::string seams = Type("plot seam");
    // Seam 3 is the first one defined here, so the lower numbers are listed as unused, with zero
    // coordinates.
    EXPECT_HAS(seams, "  1   N/A      0.000     0.000     0.000     0.000\n");
    EXPECT_HAS(seams, "  3   Rect     1.000     2.000     3.000     4.000\n");
    Type("plot seam clear");
    EXPECT_EQ(MPCMOP_Set.seam_count, 0);
    // Clearing drops the table as well as the count, so code that reads a seam must first check
    // that there is one.
    EXPECT_EQ(MPCMOP_Set.seams, nullptr);
}

// Plants by hand the state a series leaves between plots, with no sequence selected, then switches
// series mode off. The carriage's series flags must clear and the drum must stop, while the plot
// count, client, context and stop callback stay as they were.
TEST_F(PlotCommandTest, SeriesOffOnAnIdleEngineKeepsCountAndCallbacks) {
    EXPECT_HAS(Type("plot series enable"), "Plot series enabled\nInter-plot gap = 0 mm\nDrum stopped between series plots\n");
    EXPECT_HAS(Type("plot series gap 5"), "Inter-plot gap = 5 mm\n");
    EXPECT_HAS(Type("plot series drumspin enable"), "Drum left spinning between series plots\n");
    // An edge test cannot run in series mode.
    EXPECT_HAS(Type("edge test"), "Cannot perform edge test while in series mode!");
    Run([] {
        MPC_MultiPlotCountSet(3, nullptr);
        MPC_Engine.client = &Client;
        // A non-zero marker: a context wiped to 0 would show up in the check below.
        MPC_Engine.client_context = 5;
        MPC_Engine.stop = &Client;
        MPC_Car.series = 1;
        MPC_Car.series_continue = 1;
        MPC_Car.leave_spinning = 1;
        // Together with leave_spinning this gives the disable a turning drum to stop; the "Drum
        // stop position" line checked below depends on it.
        MPC_Drum.spinning = 1;
    });
    // Read back from the engine, so the later comparison is with what it really held before the
    // disable.
    const u8 count = MPC_Engine.multi_plot;
    const std::string out = Type("plot series disable");
    EXPECT_HAS(out, "Plot series NOT enabled\n");
    EXPECT_HAS(out, "Drum stop position");  // the drum left spinning for the series is stopped
    EXPECT_EQ(MPC_Engine.multi_plot, count);
    EXPECT_EQ(MPC_Engine.client, &Client);
    EXPECT_EQ(MPC_Engine.client_context, 5u);
    EXPECT_EQ(MPC_Engine.stop, &Client);
    // Switching the mode off must not leave a sequence selected on the engine.
    EXPECT_EQ(MPC_Engine.table, nullptr);
    EXPECT_EQ(MPC_Car.series, 0);
    EXPECT_EQ(MPC_Car.series_continue, 0);
    EXPECT_EQ(MPC_Car.leave_spinning, 0);
    // The engine is free again.
    Run([] {
        // Selecting succeeds only if the disable did not keep the engine for itself. No plot
        // follows, so the two lines after this undo the selection by hand: the table is cleared
        // first, then the semaphore is released.
        EXPECT_EQ(MPCCORE_SequenceSelect(0), 0);
        MPC_Engine.table = nullptr;
        NU_Release_Semaphore(&MPC_Semaphore);
    });
}
