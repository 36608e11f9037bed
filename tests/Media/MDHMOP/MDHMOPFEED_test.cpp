// The feed and exit-side devices on the console inside the whole firmware:
// the rules behind their status displays, the displays as the board shows
// them, and the punch tree's codes beside the punch subsystem's own words.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Board/IOS/IOS.h"
#include "Job/MDS/MDSPRIV.h"
#include "MDH/MDHCTP.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"
#include "support/FIRMWAREBOOT.h"

namespace {

// Fixture for the tests that type at the console. GoogleTest runs SetUp anew before each of them,
// so a test may change these global options without undoing it for the next. SetUp does not write
// dmpicker or processorinterface, so a test whose result hangs on one of them sets it itself.
class FeedDisplayTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FwBoot();
        Command("verbose user level debug");
        Command("verbose level debug all");
        Command("access dev");
        MDHCTP_Opt.autoloader = 1;
        MDHCTP_Opt.mcu = 1;
        MDHCTP_Opt.punch = 1;
        // With mcu on, a zero config means the old float. A test that wants the new float sets bit
        // 0x8, and the one for the shorter plate stop display sets bit 0x1.
        MDHCTP_Mh.hardware_config = 0;
    }
    static void Force(const char* name, u32 value) { IOS_SimPointForce(name, value); }
};

// These rules take plain values, so the test needs no booted firmware. The four position flags
// must fill from the first one up and the index is how many are set: 1,1,0,0 gives 2. A gap, as in
// 1,0,1,0, or a start past the first flag gives -1.
TEST(FeedDisplayRules, ThermometerPositionsAndCassetteLines) {
    const struct {
        u8 p1, p2, p3, p4;
        s32 index;
    } rows[] = {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 1}, {1, 1, 0, 0, 2}, {1, 1, 1, 0, 3},
                {1, 1, 1, 1, 4}, {1, 0, 1, 0, -1}, {0, 1, 0, 0, -1}, {0, 0, 0, 1, -1}};
    // The casts to int make a failure print the flags as digits, since a u8 streams as a
    // character.
    for (const auto& r : rows)
        EXPECT_EQ(MDHCTPMOP_McuPositionIndex(r.p1, r.p2, r.p3, r.p4), r.index) << int(r.p1) << int(r.p2) << int(r.p3) << int(r.p4);
    // One flag alone names its place, none gives unknown, and two at once read as multiple
    // positions. The check searches for the text inside the line, so the wording around it may
    // change without breaking the test.
    const struct {
        u8 pick, load, lock;
        const char* text;
    } places[] = {{0, 0, 0, "unknown position"}, {1, 0, 0, "pick position"},   {0, 1, 0, "load/unload position"},
                  {0, 0, 1, "lock/eject position"}, {1, 1, 0, "multiple positions (invalid)"}, {0, 1, 1, "multiple positions"}};
    for (const auto& p : places)
        EXPECT_NE(std::string(MDHCTPMOP_CassettePositionFormat(p.pick, p.load, p.lock)).find(p.text), std::string::npos) << p.text;
}

// Levels are in thousandths of a percent, so 50 of a full level of 200 is 25 percent and reads
// 25000.
TEST(FeedDisplayRules, BinLevelPullOutAndTilt) {
    // Present bin divides by the full level; without it by half of it; nothing to divide by reads full.
    EXPECT_EQ(MDHCTPMOP_BinLevelPercent(50, 200, 1), 25000);
    // Without the bin the divisor is 200 / 2 = 100, so a reading of 100 is already full.
    EXPECT_EQ(MDHCTPMOP_BinLevelPercent(100, 200, 0), 100000);
    EXPECT_EQ(MDHCTPMOP_BinLevelPercent(0, 0, 1), 100000);
    // Half of 1 is 0 in integer division, so this row also has nothing to divide by, though its
    // full level is not zero.
    EXPECT_EQ(MDHCTPMOP_BinLevelPercent(7, 1, 0), 100000);
    // With the second and fourth values 0, the first and third pick one of four positions. A 1 in
    // the second value makes the first not count, and the fourth does the same to the third, so
    // the text names what is still possible: in 0,1,1,0 the third value leaves MOSTLY IN or MOSTLY
    // OUT, worded as neither of the FULLY ones.
    const struct {
        u8 s1, b1, s2, b2;
        const char* text;
    } pull[] = {{1, 0, 0, 0, "FULLY IN"},
                {1, 0, 1, 0, "MOSTLY IN"},
                {0, 0, 1, 0, "MOSTLY OUT"},
                {0, 0, 0, 0, "FULLY OUT"},
                {0, 1, 1, 0, "not FULLY IN or FULLY OUT"},
                {1, 1, 0, 0, "either FULLY IN or FULLY OUT"},
                {1, 0, 0, 1, "either FULLY IN or MOSTLY IN"},
                {0, 0, 1, 1, "either FULLY OUT or MOSTLY OUT"},
                {1, 1, 1, 1, "UNDETERMINED (bypassed)"}};
    // The whole string is compared, so the line's closing blank line with its single space is part
    // of what is fixed here.
    for (const auto& p : pull)
        EXPECT_EQ(std::string(MDHCTPMOP_PullOutText(p.s1, p.b1, p.s2, p.b2)),
                  std::string("Pull-out load table position: ") + p.text + "\n \n");
    // The first two values are held against the next two. 1,0 beside 1,0 agrees, 1,0 beside 0,1
    // does not, and a pair with both values set is False as well. With neither of the first two
    // set, 0,1 still passes. The bypass gives True for 1,0,0,0.
    const struct {
        u8 td, ud, ts, us, bypassed;
        const char* verdict;
    } tilt[] = {{1, 0, 1, 0, 0, "True"},      {1, 0, 0, 1, 0, "False (!)"}, {0, 1, 0, 1, 0, "True"},
                {0, 0, 0, 1, 0, "True"},      {1, 1, 1, 0, 0, "False (!)"}, {0, 1, 1, 1, 0, "False (!)"},
                {1, 0, 0, 0, 1, "True"}};
    for (const auto& t : tilt)
        EXPECT_STREQ(MDHCTPMOP_TiltVerdict(t.td, t.ud, t.ts, t.us, t.bypassed), t.verdict)
            << int(t.td) << int(t.ud) << int(t.ts) << int(t.us) << int(t.bypassed);
}

// Each availability test against the options it reads.
TEST(FeedAvailability, PredicatesFollowTheirOptions) {
    // This test has no fixture to set the globals up again, so it puts back what it found. The
    // checks in the loop are EXPECT, which carry on after a failure, so the restore at the end is
    // still reached.
    const MDHCTP_Options saved = MDHCTP_Opt;
    const u32 saved_hw = MDHCTP_Mh.hardware_config;
    // The first five columns are the options, the last seven the expected answers in the order of
    // the calls below. Bit 0x8 picks the new float over the old one, but neither is there without
    // mcu. In the last row mcu and autoloader are off, so the DM picker is unavailable though its
    // option is set, while the punch still answers 1.
    const struct {
        u8 autoloader, mcu, dm, punch;
        u32 hw;
        u32 feed, dmpicker, standard, auto_, punch_, newfloat, oldfloat;
    } rows[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
        {1, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 1},   {1, 1, 1, 0, 0, 1, 1, 0, 1, 0, 0, 1},
        {1, 1, 1, 1, 0x8, 1, 1, 0, 1, 1, 1, 0}, {0, 0, 1, 1, 0x8, 0, 0, 0, 0, 1, 0, 0},
    };
    UNSIGNED word = 0;
    for (const auto& r : rows) {
        // Starting from default options keeps a row from inheriting a field that an earlier row
        // set.
        MDHCTP_Opt = MDHCTP_Options{};
        MDHCTP_Opt.autoloader = r.autoloader;
        MDHCTP_Opt.mcu = r.mcu;
        MDHCTP_Opt.dmpicker = r.dm;
        MDHCTP_Opt.punch = r.punch;
        MDHCTP_Mh.hardware_config = r.hw;
        EXPECT_EQ(MDHCTPMOP_McuFeedAvailable(&word), r.feed);
        EXPECT_EQ(MDHCTPMOP_DmPickerAvailable(&word), r.dmpicker);
        EXPECT_EQ(MDHCTPMOP_StandardPickerAvailable(&word), r.standard);
        EXPECT_EQ(MDHCTPMOP_AutoloaderAvailable(&word), r.auto_);
        EXPECT_EQ(MDHCTPMOP_PunchAvailable(&word), r.punch_);
        EXPECT_EQ(MDHCTPMOP_NewFloatAvailable(&word), r.newfloat);
        EXPECT_EQ(MDHCTPMOP_OldFloatAvailable(&word), r.oldfloat);
    }
    MDHCTP_Opt = saved;
    MDHCTP_Mh.hardware_config = saved_hw;
}

// Cassette positions 1 and 3 without 2 are the gap that the position index answers with -1, shown
// as the unknown position. The pick and load/unload sensors together give the multiple positions
// text.
TEST_F(FeedDisplayTest, CassetteAndFetcherReadTheBoard) {
    Force("MCU_SensorCassettePos1", 1);
    Force("MCU_SensorCassettePos3", 1);
    Force("MCU_SensorCassettePickPos", 1);
    Force("MCU_SensorLoadUnloadPos", 1);
    NU_Sleep(2);
    std::string out = Command("cassette");
    EXPECT_HAS(out, "MCU in unknown (invalid) position\n\n");
    EXPECT_HAS(out, "Cassette 0 is in multiple positions (invalid)\n\n");
    EXPECT_HAS(out, "\nCart Pin status:\n");
    // The readings lie around an offset of 237: one below it is reported as negative instead of as
    // a number, 237 itself is 0, and 300 shows 300 - 237 = 63.
    const struct {
        u32 raw;
        const char* line;
    } vac[] = {{236, "SS Vac Reading: Less than the offset (NEGATIVE)\n"}, {237, "SS Vac Reading: 0\n"}, {300, "SS Vac Reading: 63\n"}};
    for (const auto& v : vac) {
        IOS_SimGroupForce("AI_FET_SensorSlipsheetVacuum", v.raw);
        NU_Sleep(2);
        out = Command("fetcher");
        EXPECT_HAS(out, v.line);
    }
    EXPECT_HAS(out, "Fetcher stepper position: UNKNOWN (Not Initialized)\n \n");
    EXPECT_HAS(out, "Plate on fetcher: ");
}

TEST_F(FeedDisplayTest, BetaHardwareAndProcessorInterface) {
    // Read first with config 0, to show that the sensor lines are there before the config bit
    // takes some of them away.
    std::string out = Command("loadtable");
    EXPECT_HAS(out, "Up sensor");
    EXPECT_HAS(out, "Plate sensor 3: ");
    MDHCTP_Mh.hardware_config = 0x1;
    out = Command("loadtable");
    const size_t stop = out.find("Plate Stop status:");
    // This has to be an ASSERT: substr throws when its start is npos, so the test must end here if
    // the heading is missing.
    ASSERT_NE(stop, std::string::npos) << out;
    // Cut down to the plate stop's own section, so that sensor lines of other parts of the load
    // table do not count against it.
    const std::string section = out.substr(stop, out.find("Left Cups status:") - stop);
    EXPECT_LACKS(section, "sensor");
    EXPECT_LACKS(section, "Drive matches Sensors");
    out = Command("unloadtable");
    EXPECT_LACKS(out, "Down sensor");
    MDHCTP_Opt.processorinterface = 0;
    EXPECT_LACKS(Command("ejector"), "Processor Interface status:");
    MDHCTP_Opt.processorinterface = 1;
    out = Command("ejector");
    EXPECT_HAS(out, "Processor Interface status:\n \n");
    EXPECT_HAS(out, "Fault: ");
}

// A full level of 0 leaves nothing to divide by, so the level rule gives 100000, which the display
// prints as 100.000 percent.
TEST_F(FeedDisplayTest, SlipsheetBinLevelOnTheDisplay) {
    MDHCTP_Mh.ss_bin_full_level = 0;
    EXPECT_HAS(Command("ssr"), "Bin level:    100.000 percent full\n\n");
}

// The punch has no processor of its own in these lines: its commands go to the unload table, so
// that is the one marked simulated and the one whose received line is checked.
TEST_F(FeedDisplayTest, PunchTreeSendsItsCodes) {
    MDH_Simulation = 1;
    MDHCORE_FlagSet(MDH_UNLOADTABLE, MDHFRDEF_TASK_SIMULATED, 1);
    const struct {
        const char* line;
        int code;
    } rows[] = {
        {"punch deflector up", 7848},        {"punch deflector dn", 7849},          {"punch float on", 7850},
        {"punch float off", 7851},           {"punch cups up", 7852},               {"punch cups down", 7853},
        {"punch cups vac on", 7854},         {"punch cups vac off", 7855},          {"punch smallplatepins rotate", 7856},
        {"punch smallplatepins unrotate", 7857}, {"punch mediumplatepins rotate", 7858}, {"punch mediumplatepins unrotate", 7859},
        {"punch largeplatepins rotate", 7860}, {"punch largeplatepins unrotate", 7861}, {"punch bar forward 3", 7862},
        {"punch bar back", 7863},            {"punch debris on", 7864},             {"punch debris off", 7865},
        {"punch debris run", 7866},          {"punch idle", 7867},                  {"punch home", 7868},
        {"punch jog 5 2", 7869},             {"punch move 10", 7870},
    };
    // The newline after the code makes the match cover the whole number.
    for (const auto& r : rows) EXPECT_HAS(Command(r.line), "UnloadTable command received " + std::to_string(r.code) + "\n") << r.line;
    MDHCTP_Opt.punch = 0;
    EXPECT_HAS(Typed("punch deflector up"), "Command not supported. This command is only available with the Punch option.");
    EXPECT_HAS(Typed("punch"), "This command is only available with the Punch option.");
    // Unlike the deflector line, this one is not refused when the punch option is off.
    EXPECT_LACKS(Command("punch sim"), "Command not supported");
}

// The door command suspends abort-fault latching only while it runs: its last
// report clears the flag, and so does a send the busy cassette refuses.
TEST_F(FeedDisplayTest, DoorCommandClearsItsAbortFaultHold) {
    MDH_Simulation = 1;
    MDHCORE_FlagSet(MDH_CASSETTE, MDHFRDEF_TASK_SIMULATED, 1);
    std::string out = Command("cassette door open");
    EXPECT_HAS(out, "Cassette command received 7308\n");
    EXPECT_EQ(MDHCORE_FlagCheck(MDH_CASSETTE, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS), 0);
    // Single-stepping leaves the init waiting at a step, so the cassette is still busy when the
    // cart pin line comes. That send is turned away with the hint to step on, and the flag must be
    // clear after it too.
    Command("cassette step enable");
    Typed("cassette init");
    KRN_ClockStep(20);
    out = Command("cassette cartpin up");
    EXPECT_HAS(out, "Use 'Cassette step' to continue");
    EXPECT_EQ(MDHCORE_FlagCheck(MDH_CASSETTE, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS), 0);
}

// Commands that act on the plate on the drum carry that plate's arguments:
// the devices' step lines name its job, never the default record's.
TEST_F(FeedDisplayTest, DrumCommandsCarryTheLastDrumPlate) {
    MDH_Simulation = 1;
    // The lines below reach several devices, so all processors are marked simulated and
    // initialized by hand rather than by running their init commands.
    for (u16 p = 0; p < MDH_PROCESSORS; ++p) {
        MDHCORE_FlagSet(p, MDHFRDEF_TASK_SIMULATED, 1);
        MDHCORE_FlagSet(p, MDHFRDEF_TASK_INITIALIZED, 1);
    }
    // An ID put into the last drum record alone, so a step line showing it must have taken its
    // arguments from there.
    MDS_LastMediaRecords[0].arguments.MediaInstance = 4321;
    // Needed for "plenum float on", which a machine with the old float refuses.
    MDHCTP_Mh.hardware_config = 0x8;  // the new float
    for (const char* line : {"fetcher prepare", "fetcher grab", "fetcher ssgrab", "fetcher fetchstart", "fetcher fetchend",
                             "fetcher ss vac on", "fetcher jog 5", "fetcher move 20", "fetcher move handoff",
                             "plenum float on", "loadtable handoffstart", "loadtable grab", "loadtable loadstart",
                             "loadtable loadend", "loadtable jog 5", "loadtable move 20", "loadtable move grab",
                             "unloadtable unloadstart", "unloadtable jog 5", "unloadtable jog tilt",
                             "unloadtable move 20", "unloadtable move eject", "punch jog 5", "punch move 20",
                             "ejector ejectprepare", "ejector jog 5", "ejector move 20", "ejector move homepush"}) {
        const std::string out = Command(line);
        EXPECT_HAS(out, "(ID:4321)") << line;
    }
}

// Every device's per-processor records name the device in their help, in
// the same words as the engine's.
TEST_F(FeedDisplayTest, PerProcessorHelpNamesTheDevice) {
    MDHCTP_Opt.dmpicker = 1;
    // The typed word and the printed name differ for the two tables: "loadtable" is typed, while
    // the help says "Load table" at the start of a sentence and "load table" inside one.
    const struct {
        const char* word;
        const char* Name;
        const char* name;
    } devices[] = {{"cassette", "Cassette", "cassette"}, {"picker", "Picker", "picker"},
                   {"fetcher", "Fetcher", "fetcher"},    {"loadtable", "Load table", "load table"},
                   {"unloadtable", "Unload table", "unload table"}, {"ejector", "Ejector", "ejector"}};
    for (const auto& d : devices) {
        const std::string out = Command(std::string("help ") + d.word);
        // Copied into strings because two character pointers cannot be joined with +.
        const std::string Name = d.Name, name = d.name;
        for (const std::string& help : {Name + " commands", Name + " moves to next step in the sequence",
                                        "Enable or disable " + name + " single-stepping", Name + " fail on step status",
                                        "Set the string for " + name + " to fail on",
                                        Name + " cancel, for " + name + " commands only",
                                        Name + " release, for " + name + " commands only"})
            EXPECT_HAS(out, help) << d.word;
    }
}

// The float has three records with one word each for on/off and for the
// levels of the DM picker's float and of the old float; high and low belong
// to both level records. Each machine reaches the record its float has, and
// a word its float lacks is refused with that record's reason; its help
// lists only the records the machine has.
TEST_F(FeedDisplayTest, PlenumFloatReachesTheRecordOfTheMachinesFloat) {
    MDH_Simulation = 1;
    MDHCORE_FlagSet(MDH_FETCHER, MDHFRDEF_TASK_SIMULATED, 1);
    const std::string dm = "Command not supported. This command is only available with the DM picker option.";
    const std::string old = "Command not supported. Only available with MCU and without new float hardware config.";
    const std::string newer = "Command not supported. Only available with MCU and with new float hardware config.";
    const std::string help_onoff = "Turn the float on or off", help_dm = "Turn the float on high, on mid, or on low",
                      help_old = "Turn the float on high, on low or zero (off)";
    // Each word's cell holds either the code the fetcher receives or the refusal text. "mid"
    // belongs to the DM picker's record alone, so without that picker it is refused with the DM
    // reason. "zero" belongs to the old float's, so both new float machines refuse it. "high"
    // sends 12834 whichever level record takes it.
    const struct {
        const char* machine;
        u8 dmpicker;
        const char* newfloat;  // hwconfig word
        // what on, off, high, mid, low and zero do: a code sent or a refusal
        std::string on, off, high, mid, low, zero;
        std::vector<std::string> help, no_help;
    } machines[] = {
        {"old float", 0, "disable", newer, newer, "12834", dm, "12836", "12837", {help_old}, {help_onoff, help_dm}},
        {"DM picker, old float", 1, "disable", newer, newer, "12834", "12835", "12836", "12837", {help_dm, help_old}, {help_onoff}},
        {"DM picker, new float", 1, "enable", "12832", "12833", "12834", "12835", "12836", old, {help_onoff, help_dm}, {help_old}},
        {"new float", 0, "enable", "12832", "12833", dm, dm, dm, old, {help_onoff}, {help_dm, help_old}},
    };
    for (const auto& m : machines) {
        MDHCTP_Opt.dmpicker = m.dmpicker;
        // The float is switched through the console command, and both settings are written for
        // each machine, so no row depends on the one before.
        EXPECT_HAS(Command(std::string("hwconfig newfloat ") + m.newfloat), "Hardware config set to ");
        const std::pair<const char*, std::string> words[] = {{"on", m.on},   {"off", m.off}, {"high", m.high},
                                                            {"mid", m.mid}, {"low", m.low}, {"zero", m.zero}};
        for (const auto& [word, expected] : words) {
            const std::string line = std::string("plenum float ") + word;
            // The codes have five digits and the refusals are far longer, so the length tells the
            // two kinds of cell apart. A new code of another length would be taken for a refusal
            // text.
            if (expected.size() == 5) {
                const std::string out = Command(line);
                EXPECT_HAS(out, "Fetcher command received " + expected + "\n") << m.machine << ": " << line;
                EXPECT_LACKS(out, "Command not supported") << m.machine << ": " << line;
            } else {
                EXPECT_HAS(Typed(line), expected) << m.machine << ": " << line;
            }
        }
        const std::string help = Command("help plenum float");
        for (const std::string& h : m.help) EXPECT_HAS(help, h) << m.machine;
        for (const std::string& h : m.no_help) EXPECT_LACKS(help, h) << m.machine;
    }
    // The DM picker's levels list their words like any keyword argument.
    MDHCTP_Opt.dmpicker = 1;
    // The last machine left the new float enabled and the DM picker off. With the picker on again,
    // its level record is back in the help and the old float's is not.
    EXPECT_HAS(Command("help plenum float"), "  Possible values for 'high|mid|low' are:\n    high\n    mid\n    low\n");
}

}  // namespace
