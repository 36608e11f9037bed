// The product monitor commands (option, sim, product), the version manager's
// list and the generic PRD commands, typed on the monitor.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PRDBOOT.h"

namespace {

// Formats into a fixed 512-byte buffer. vsnprintf cuts longer text to 511 characters and still
// terminates it, so an expected string built in one call must stay below that length.
std::string Fmt(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Expected after a successful enable that has to wait for a reset, and after an option's state
// line when that line carries the "***" mark.
const char kNotice[] = "*** The machine must be reset for the option changes to take effect ***\n";

// Fixture for a booted machine with a monitor console. Its helpers either cut a command's own
// output out of the console text or build the exact lines a test compares against, so column
// widths and trailing blanks count.
class PrdMonitorTest : public PrdTest {
  protected:
    // Fresh() comes last, so the text printed during the boot and the two settling ticks is
    // dropped and cannot satisfy a later search of the console.
    void SetUp() override {
        Boot();
        MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER);
        KRN_ClockStep(2);
        console_.Fresh();
    }
    // The text printed between a command's echo and its result line.
    std::string Body(const std::string& line) {
        const std::string out = Command(line);
        // The echo ends at the first newline and the result line begins with "*** Command"; the
        // body is what lies between the two.
        const std::size_t start = out.find('\n');
        const std::size_t end = out.find("*** Command");
        // Without a complete frame the whole output is returned, so the failing comparison shows
        // what the monitor really printed.
        if (start == std::string::npos || end == std::string::npos || end < start) return out;
        std::string body = out.substr(start + 1, end - start - 1);
        // For a body that is empty or holds nothing but carriage returns, find_first_not_of gives
        // npos and erase removes everything. That is how a silent command compares equal to "".
        body.erase(0, body.find_first_not_of('\r'));  // the monitor's own carriage return
        return body;
    }
    // The name is right-aligned in 20 columns, the mark follows the state directly, and two blanks
    // precede the newline. Show("Punch", "enabled", "***") gives 15 blanks and then "Punch option
    // is enabled***  ". The mark stands for a stored state that differs from the running one.
    std::string Show(const char* name, const char* state, const char* mark) {
        return Fmt("%20s option is %s%s  %s\n", name, state, mark, "");
    }
    // Waits for a version list printed by the version manager's task.
    std::string WaitForList(UNSIGNED ticks = 50) {
        // Waiting for the end marker ensures that the list is complete before it is read. An empty
        // string means that no list ended within the given ticks, which some tests expect.
        if (!KRN_RunUntil([&] { return console_.Seen("*****Version Info End*****\n"); }, ticks)) return "";
        KRN_ClockStep(2);
        const std::string out = console_.Fresh();
        const std::size_t start = out.find("*****Version Info Start*****\n");
        // Cuts off whatever was printed before the list, such as the echo of the typed line.
        return start == std::string::npos ? out : out.substr(start);
    }
    // Types a line and waits for the version list that follows it.
    std::string ListAfter(const std::string& line, UNSIGNED ticks = 50) {
        // Clears the console text first, so a list printed earlier is not taken for the answer to
        // this line.
        console_.Fresh();
        // Uses Type and not Body, because the list comes from another task and need not lie
        // between the echo and the command's result line.
        Type(line + "\r");
        return WaitForList(ticks);
    }
    // Builds one list line: class padded to 6 columns, id as at least two hex digits, key padded
    // to 18. Entry("SAT", 0x30, "Control Board", "1.05") gives "SAT    30h Control Board      =
    // 1.05". An empty text leaves the line ending in "= ".
    static std::string Entry(const char* cls, u32 id, const char* key, const char* text) {
        return Fmt("%-6s %02Xh %-18s = %s\n", cls, id, key, text);
    }
};

// ---------------------------------------------------------------------------
// option

TEST_F(PrdMonitorTest, OptionAloneListsCommandsAndEveryOptionState) {
    // The comparison is exact, so it fixes the order of both lists, and the orders differ: the
    // commands name debris udrcb before largedrum, while the states show Debris UDRCB after
    // Portrait. A new option has to be added to both loops.
    std::string expected = "Product Option commands\n-----------------------\n";
    for (const char* words : {"autoloader", "mcu", "edgedetect", "nobutton", "debris udrcb", "largedrum", "portrait",
                              "dual-plate", "rotator", "righttoleft", "chiller", "processorinterface", "zstage",
                              "newsafetyloop", "vmr", "dmpicker", "punch", "camera-edge-detect"})
        expected += Fmt("%-39senable|disable\n", (std::string("option ") + words).c_str());
    expected += "\nCurrent Options\n---------------\n";
    for (const char* name : {"Autoloader", "MCU", "Edge Detect", "No Button", "Large Drum", "Portrait", "Debris UDRCB",
                             "Dual-plate", "Rotator", "RightToLeft", "Chiller", "Processor Interface", "Z-Stage",
                             "New Safety Loop", "VMR", "DM Picker", "Punch", "Camera-Edge-Detect"})
        expected += Show(name, "disabled", "");
    EXPECT_EQ(Body("option"), expected);
    // Body() stops before the result line, so completion is checked in the console text instead.
    EXPECT_HAS(console_.Text(), "*** Command Complete");
}

TEST_F(PrdMonitorTest, EnablingPunchWaitsForAResetButVmrAppliesAtOnce) {
    // Enabling stores the option for the next start. The checks that follow separate the stored
    // state, which the command shows, from the running state, which PRD_OptionGet returns.
    EXPECT_EQ(Body("option punch enable"), std::string("Punch option enabled successfully\n") + kNotice);
    Run([] {
        // Starts at the opposite of the expected value, so a getter that returns 0 without writing
        // its result makes the test fail. The other option reads here do the same.
        u8 on = 1;
        ASSERT_EQ(PRD_OptionGet(PRD_OPT_PUNCH, &on), 0);
        EXPECT_EQ(on, 0) << "the running word waits for the reset";
    });
    // Stored on but running off: the mark and the notice both appear.
    EXPECT_EQ(Body("option punch"), Show("Punch", "enabled", "***") + kNotice);

    EXPECT_EQ(Body("option vmr enable"), "VMR option enabled successfully\n") << "no reset notice";
    Run([] {
        u8 on = 0;
        ASSERT_EQ(PRD_OptionGet(PRD_OPT_VMR, &on), 0);
        EXPECT_EQ(on, 1);
    });
    // No mark here, because the running state already follows the stored one.
    EXPECT_EQ(Body("option vmr"), Show("VMR", "enabled", ""));
    // Disabling is silent even though it takes effect, so the getter has to confirm the change.
    EXPECT_EQ(Body("option vmr disable"), "");
    Run([] {
        u8 on = 1;
        ASSERT_EQ(PRD_OptionGet(PRD_OPT_VMR, &on), 0);
        EXPECT_EQ(on, 0);
    });

    // Disabling an option the running word does not have prints nothing.
    EXPECT_EQ(Body("option punch disable"), "");
    // With the stored state off again it matches the running one, and the mark and the notice
    // disappear.
    EXPECT_EQ(Body("option punch"), Show("Punch", "disabled", ""));
    // The single-option display writes "Large drum", while the full list and the enable message
    // write "Large Drum". The comparison is case-sensitive, so the spellings must stay distinct.
    EXPECT_EQ(Body("option largedrum"), Show("Large drum", "disabled", ""));
    EXPECT_EQ(Body("option largedrum enable"), std::string("Large Drum option enabled successfully\n") + kNotice);
    EXPECT_EQ(Body("option debris udrcb enable"), std::string("Debris UDRCB option enabled successfully\n") + kNotice);
}

TEST_F(PrdMonitorTest, PrerequisitesAndConflictsRefuseAnEnable) {
    // Shared by the next two checks: the refusal speaks of enabling even when the command was a
    // disable.
    const std::string no_al = "Error: Could not enable the MCU option because the Autoloader option is NOT enabled\n";
    EXPECT_EQ(Body("option mcu enable"), no_al);
    EXPECT_EQ(Body("option mcu disable"), no_al) << "disable is refused alike";
    EXPECT_EQ(Body("option processorinterface enable"),
              "Error: Could not enable the Processor Interface option because the Autoloader option is NOT enabled\n");
    EXPECT_EQ(Body("option mcu"), Show("MCU", "disabled", "")) << "showing needs no autoloader";
    Run([] {
        u8 on = 1;
        // Reads the stored value and not the running one, since a wrongly accepted enable would
        // show up there first.
        ASSERT_EQ(PRD_OptionStoredGet(PRD_OPT_MCU, &on), 0);
        EXPECT_EQ(on, 0) << "nothing was stored";
        PRDCTP_RunningWordsSet(1u << 17, 1u << 7);  // autoloader and SCU running
    });
    // The autoloader requirement is now met, so the refusal comes from the conflict with the SCU
    // option alone.
    EXPECT_EQ(Body("option mcu enable"),
              "Error: Could not enable the MCU option because the SCU option is enabled\n");
    // Keeps the autoloader bit and clears the second word, which removes the conflict and lets the
    // same command succeed.
    Run([] { PRDCTP_RunningWordsSet(1u << 17, 0); });
    EXPECT_EQ(Body("option mcu enable"), std::string("MCU option enabled successfully\n") + kNotice);
    const std::string out = Command("option autoloader");
    // The reverse mismatch: the autoloader is running but was never stored, so the displayed state
    // is the stored "disabled", with the mark and the notice.
    EXPECT_HAS(out, Show("Autoloader", "disabled", "***") + kNotice);
}

// ---------------------------------------------------------------------------
// sim

TEST_F(PrdMonitorTest, SimShowsEverythingSimulatedAfterStart) {
    // The full status aligns its values at column 15, counted from 0. "sim" and "sim all" must
    // give the same text.
    const std::string all = "Current machine simulation status:\n"
                            "Carriage:      simulated\n"
                            "Drum:          simulated\n"
                            "Head:          simulated\n"
                            "Media Handler: simulated\n"
                            "Engine:        simulated\n";
    EXPECT_EQ(Body("sim"), all);
    EXPECT_EQ(Body("sim all"), all);
    EXPECT_EQ(Body("sim car"), "Carriage:      simulated\n");
    EXPECT_EQ(Body("sim drum"), "Drum:          simulated\n");
    EXPECT_EQ(Body("sim head"), "Head:          simulated\n");
    // The single displays of the media handler and the engine put ten blanks after the colon,
    // where the full status has one and eight. The text for a single unit therefore cannot be cut
    // out of the full one.
    EXPECT_EQ(Body("sim mh"), "Media Handler:          simulated\n");
    EXPECT_EQ(Body("sim engine"), "Engine:          simulated\n");
}

TEST_F(PrdMonitorTest, SimSwitching) {
    // The success messages begin with a blank, which lines them up as an indented list under the
    // heading of "sim all".
    EXPECT_EQ(Body("sim head disable"), " Head simulation disabled successfully\n");
    EXPECT_EQ(Body("sim head"), "Head:          normal\n");
    EXPECT_EQ(Body("sim head enable"), " Head simulation enabled successfully\n");
    EXPECT_EQ(Body("sim engine disable"), " Engine simulation disabled successfully\n");
    EXPECT_EQ(Body("sim engine"), "Engine:          normal\n");

    // The drum and the carriage take a switch-off and stay simulated.
    EXPECT_EQ(Body("sim drum disable"), " Drum simulation disabled successfully\n");
    EXPECT_EQ(Body("sim drum"), "Drum:          simulated\n");
    EXPECT_EQ(Body("sim car disable"), " Carriage simulation disabled successfully\n");
    EXPECT_EQ(Body("sim car"), "Carriage:      simulated\n");

    // The switching list has a KRV line that the status display lacks. The units are reported in
    // this fixed order, and the carriage and drum report success here too.
    EXPECT_EQ(Body("sim all disable"), "Disabling simulation for the following:\n"
                                       " Carriage simulation disabled successfully\n"
                                       " Drum simulation disabled successfully\n"
                                       " Head simulation disabled successfully\n"
                                       " KRV simulation disabled successfully\n"
                                       " Media Handler simulation disabled successfully\n"
                                       " Engine simulation disabled successfully\n");
    Run([] {
        // The distribution board has no line in the status display, so its state is read through
        // the getter.
        EXPECT_EQ(PRD_DistributionSimulatedGet(), 0);
        EXPECT_EQ(PRD_SimulationMaskGet(), 0xFFFu) << "the running mask is not changed by switching";
    });
    EXPECT_EQ(Body("sim all enable"), "Enabling simulation for the following:\n"
                                      " Carriage simulation enabled successfully\n"
                                      " Drum simulation enabled successfully\n"
                                      " Head simulation enabled successfully\n"
                                      " KRV simulation enabled successfully\n"
                                      " Media Handler simulation enabled successfully\n"
                                      " Engine simulation enabled successfully\n");
}

// Follows the switched states into storage: switching leaves the running mask alone, and "sim
// saveall" builds a new mask, stores it and makes it the running one.
TEST_F(PrdMonitorTest, SimSaveAllStoresTheRebuiltRunningMask) {
    Command("sim all disable");
    const std::string out = Command("sim saveall");
    EXPECT_HAS(out, "Saving current machine simulation status\n*** Command Complete");
    Run([] {
        // Carriage and drum stay simulated; head, distribution board, media
        // handler and engine are off; bits 5 to 8, 10 and 11 come from the
        // running mask.
        const u16 expected = 0xFFF & ~(PRD_SIM_HEAD | PRD_SIM_DISTRIBUTION | PRD_SIM_MEDIA_HANDLER | PRD_SIM_ENGINE);
        // Starts at 0, which differs from the expected mask, so a read that delivers nothing is
        // noticed.
        u16 stored = 0;
        ASSERT_EQ(PRM_KeyReadAll(PRD_KEY_SIMULATION, &stored, 2), 0);
        EXPECT_EQ(stored, expected);
        // Before the save this getter still returned 0xFFF, as the switching test shows; now it
        // must equal the stored value.
        EXPECT_EQ(PRD_SimulationMaskGet(), expected);
    });
}

// ---------------------------------------------------------------------------
// product

TEST_F(PrdMonitorTest, ProductPrintsTheConstants) {
    const std::string out = Command("product");
    // The whole table is compared as one block, so order, padding and units are fixed. Note the
    // two forms for values that are not set: the densities print just "undefined", while the
    // cassette bays print "0 (undefined)".
    EXPECT_HAS(out,
               "Product Specific Constants\n"
               "==========================\n\n"
               "Media Constants\n"
               "---------------\n\n"
               "Minimum plate subscan length                 : 300 mm\n"
               "Minimum plate mainscan length                : 400 mm\n"
               "Maximum plate subscan length                 : 1160 mm\n"
               "Maximum plate mainscan length                : 1130 mm\n"
               "Minimum plate thickness                      : 150 microns\n"
               "Maximum plate thickness                      : 300 microns\n"
               "Minimum plate density                        : undefined\n"
               "Maximum plate density                        : undefined\n"
               "Leading edge margin                          : 6.096 mm\n"
               "Trailing edge margin                         : 7.620 mm\n"
               "Leading edge clamp shadow                    : 8096 um\n"
               "Trailing edge clamp shadow                   : 12620 um\n"
               "Maximum number of cassette bays              : 0 (undefined)\n"
               "Maximum number of punch configurations       : 32\n"
               "Maximum number of media stacks               : 1\n"
               "Maximum number of machine exits              : 1\n"
               "\nOther Constants\n"
               "---------------\n\n"
               "Maximum drum velocity                        : 4000 RPM\n"
               "Maximum number of image tasks                : 1\n"
               "Target SCSI ID                               : 1\n"
               "Drum diameter                                : 450000 microns\n"
               "Plot clamp direction                         : LEC to TEC\n"
               "\n");
    EXPECT_HAS(out, "*** Command Complete");
}

// ---------------------------------------------------------------------------
// Version manager

TEST_F(PrdMonitorTest, VersionPrintsTheSortedList) {
    // The two SYSTEM entries without a text still get their lines, ending in "= ". Class SYSTEM
    // sorts before TARN, and within a class the lines follow the numeric key and not the key's
    // name.
    const std::string expected = "*****Version Info Start*****\n" +
                                 Entry("SYSTEM", 0, "Product Name", "Vantor QXL Semi Auto") +
                                 Entry("SYSTEM", 0, "Customer Name", "") + Entry("SYSTEM", 0, "Serial Number", "") +
                                 Entry("TARN", 0, "Control Board", "1.02") +
                                 Entry("TARN", 0, "Main Version", "1.20.02 Production") +
                                 Entry("TARN", 0, "Build Number", "16679") +
                                 Entry("TARN", 0, "Build Date", "Apr 17 2006 10:08:26") +
                                 Entry("TARN", 0, "Baseline Version", "3715 Apr 10 2006") +
                                 Entry("TARN", 0, "Bootloader Version", "Unknown") +
                                 Entry("TARN", 0, "Boot Version", "Unknown") +
                                 Entry("TARN", 0, "Xilinx Version", "Unknown Logic 00.00.00") +
                                 Entry("TARN", 0, "HCS12 Version", "1.00.00 Mask 4L40K FlashUpdates 0") +
                                 "*****Version Info End*****\n";
    EXPECT_EQ(ListAfter("version"), expected);
}

TEST_F(PrdMonitorTest, EntriesSortByIdThenClassThenKeyAndReplaceEqualOnes) {
    Run([] {
        // The arguments are class, id, key and text. Entries are added out of order on purpose, so
        // that the sorting is put to work.
        PRD_VersionEntryAdd(8, 0x30, 3, "1.05");  // a satellite board
        PRD_VersionEntryAdd(2, 0, 4, "x");
        PRD_VersionEntryAdd(9, 0, 4, "head 2.1");
        PRD_VersionEntryAdd(20, 0, 30, "odd");
        PRD_VersionEntryAdd(2, 0, 4, "y");  // replaces the "x" entry
        char* text = nullptr;
        ASSERT_EQ(PRD_VersionEntryGet(2, 0, 4, &text), 0);
        EXPECT_STREQ(text, "y");
        EXPECT_EQ(PRD_VersionEntryGet(2, 0, 99, &text), PRD_ERR_VERSION_NOT_REGISTERED);
        // A null text pointer is accepted and turns the call into a test for existence.
        EXPECT_EQ(PRD_VersionEntryGet(2, 0, 4, nullptr), 0);
        std::vector<u32> keys;
        u32 cls = 0, key = 0;
        u16 id = 0;
        char t[8];
        u32 main_versions = 0;
        // Walks the list by index until PRDVER_EntryAt reports no further entry. The 8-byte text
        // buffer is shorter than several of the texts, but just the class, id and key are
        // examined.
        for (u32 i = 0; PRDVER_EntryAt(i, &cls, &id, &key, t, sizeof t); ++i) {
            // Packs id, class and key so that plain integer order equals the list order, provided
            // class and key stay below 256. The odd entry becomes 0x00141E and the satellite board
            // 0x300803, so the id outweighs the higher class number.
            keys.push_back(static_cast<u32>(id) << 16 | cls << 8 | key);
            if (cls == 2 && key == 4) ++main_versions;
        }
        EXPECT_EQ(main_versions, 1u) << "one entry per class, id and key";
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        EXPECT_EQ(keys.back(), (0x30u << 16) | (8u << 8) | 3u) << "satellite boards after the machine";
    });
    const std::string list = ListAfter("version");
    EXPECT_HAS(list, Entry("TARN", 0, "Main Version", "y") + Entry("TARN", 0, "Build Number", "16679"));
    // Expects these lines directly after one another and then the end marker, which proves that
    // nothing follows the satellite board.
    EXPECT_HAS(list, Entry("HEAD", 0, "Main Version", "head 2.1") + Entry("???", 0, "Unknown", "odd") +
                         Entry("SAT", 0x30, "Control Board", "1.05") + "*****Version Info End*****\n");
}

TEST_F(PrdMonitorTest, VersionOffSuppressesEveryListPrint) {
    Command("version off");
    // An empty result means that the wait ran out: the typed request is suppressed too, not just
    // the periodic print.
    EXPECT_EQ(ListAfter("version", 40), "");
    // The first periodic print comes two minutes after the start.
    EXPECT_FALSE(KRN_RunUntil([&] { return console_.Seen("Version Info"); }, 2500));
    Command("version on");
    EXPECT_HAS(ListAfter("version"), "*****Version Info Start*****\n");
}

TEST_F(PrdMonitorTest, FirstListComesTwoMinutesAfterTheStartWhenTargetsAreMissing) {
    // The telnet session, the workstation and the head never report here.
    EXPECT_FALSE(KRN_RunUntil([&] { return console_.Seen("Version Info"); }, 2300));
    // Together with the silent 2300 ticks before it, this narrows the first print to a window of
    // 200 ticks.
    EXPECT_HAS(WaitForList(200), "*****Version Info Start*****\n");
}

TEST_F(PrdMonitorTest, AllInitialTargetsPrintTheListOnce) {
    Run([] {
        // 0x107 has bits 0, 1, 2 and 8 set, which makes four initial targets; the test itself
        // reports three.
        EXPECT_EQ(PRDVER_InitialTargetsGet(), 0x107u);
        PRD_VersionTargetSet(PRD_VTARGET_TELNET);
        PRD_VersionTargetSet(PRD_VTARGET_WORKSTATION);
    });
    // Long enough for a list to appear if two of the three reports were sufficient, and far short
    // of the two-minute print.
    EXPECT_EQ(WaitForList(20), "") << "the head has not reported";
    Run([] { PRD_VersionTargetSet(PRD_VTARGET_HEAD); });
    EXPECT_HAS(WaitForList(20), "*****Version Info Start*****\n");
    // Then only the telnet and workstation targets count, and the two-minute
    // print is replaced by the twelve-hour one.
    EXPECT_FALSE(KRN_RunUntil([&] { return console_.Seen("Version Info"); }, 3000));
}

TEST_F(PrdMonitorTest, ListVersionShowsTheInformationBlock) {
    KRN_ClockStep(10);  // the version manager has registered the main versions
    // The block is put together from the version entries. An empty serial number appears as "**Not
    // Available**" here, whereas the "version" list leaves its text blank.
    const std::string block = "Version Information:\n"
                              "-----------------------------------------------------\n"
                              "FW: Vantor QXL Semi Auto\n"
                              "    Version:  1.20.02 Production\n"
                              "    Build:    16679\n"
                              "    Date:     Apr 17 2006 10:08:26\n"
                              "    Baseline: 3715 Apr 10 2006\n"
                              "    Xilinx:   Unknown Logic 00.00.00\n"
                              "HW: TARN 1.02\n"
                              "Machine Serial Number: **Not Available**\n";
    EXPECT_EQ(Body("list version"), block);
    // Replaces the registered entry for key 12. The next command must show the new text, so the
    // block has to read the entries each time it is printed.
    Run([] { PRD_VersionEntryAdd(2, 0, 12, "Logic 01.02.03"); });
    EXPECT_HAS(Body("list version"), "    Baseline: 3715 Apr 10 2006\n    Xilinx:   Logic 01.02.03\nHW: TARN 1.02\n");
}

TEST_F(PrdMonitorTest, ListVersionVersionListsSubsystemsInRegistrationOrder) {
    KRN_ClockStep(10);
    const std::string out = Body("list version version");
    const std::string dashes = "-----------------------------------------------------\n";
    // The subsystem list starts straight after the dashed line that closes the information block,
    // with NUC as its first entry.
    EXPECT_HAS(out, "Machine Serial Number: **Not Available**\n" + dashes + "FW NUC   Version 1.44    ");
    EXPECT_HAS(out, "FW PRD   Version 6.10    03-Apr-2006 Product Support Subsystem\n");
    // Compares positions in the output: NUC before PRD before MSG, the order in which they
    // registered.
    EXPECT_LT(out.find("FW NUC "), out.find("FW PRD "));
    EXPECT_LT(out.find("FW PRD "), out.find("FW MSG "));
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n") << "an empty line ends the list";
}

TEST_F(PrdMonitorTest, ListVersionAllGroupsComponentsAndWrapsLongLines) {
    KRN_ClockStep(10);
    Run([] {
        // These four keys have short names and come out as BBR, BOOT, POST and HCS12 on a single
        // line for the board with id 30h.
        PRD_VersionEntryAdd(8, 0x30, 8, "1.00");
        PRD_VersionEntryAdd(8, 0x30, 10, "2.00");
        PRD_VersionEntryAdd(8, 0x30, 11, "3.00");
        PRD_VersionEntryAdd(8, 0x30, 13, "1.00.00 Mask 4L40K FlashUpdates 0");
        PRD_VersionEntryAdd(3, 0x10, 1, "hidden");  // key 1 has no short name
    });
    const std::string out = Body("list version all");
    // Items are never split: one that does not fit starts a new line, indented 14 columns to match
    // the width of "TARN   (00h): ". The first line has 79 characters; putting the HCS12 item
    // behind the Xilinx one would give 84. A wrapped line keeps its ", " and the last item loses
    // it.
    EXPECT_HAS(out, "Machine Serial Number: **Not Available**\n"
                    "TARN   (00h): BOARD 1.02, MAIN 1.20.02 Production, BLDR Unknown, BOOT Unknown, \n"
                    "              XILINX Unknown Logic 00.00.00, \n"
                    "              HCS12 1.00.00 Mask 4L40K FlashUpdates 0\n"
                    "KRV    (10h)\n"  // the cut takes the header's own ": "
                    "SAT    (30h): BBR 1.00, BOOT 2.00, POST 3.00, \n"
                    "              HCS12 1.00.00 Mask 4L40K FlashUpdates 0\n");
    // The SYSTEM class is left out of the grouping, although the "version" list prints it.
    EXPECT_LACKS(out, "SYSTEM");
    EXPECT_LACKS(out, "hidden");
}

// Boots the kernel without the PRD fixture, so the registry holds one record of its own plus the
// five added here and the expected indices can be written down.
TEST(PrdSortTest, SubsystemOrderByDateAndByNameIsStable) {
    TempDir dir;
    ConsoleCapture console;
    KRN_Boot(0, nullptr, [](void* memory) { NUC_Initialize(memory); }, KRN_CLOCK_VIRTUAL);
    KRN_RunAsTask([] {
        static const PRD_SubsystemInfo records[] = {
            {"ZZZ", 60, "05-Mar-2006 Last by name", 1, 0, 0},
            {"AAA", 61, "05-Mar-2006 Same date as ZZZ", 1, 0, 0},
            {"MMM", 62, "31-Dec-2005 Older", 1, 0, 0},
            {"BBB", 63, "01-Xyz-2006 Unknown month", 1, 0, 0},
            {"AAA", 64, "01-Jan-2007 Newest", 1, 0, 0},
        };
        for (const PRD_SubsystemInfo& r : records) ASSERT_EQ(PRD_SubsystemInfoRegister(&r), 0);
        // Index 1 is kernel support ("29-Mar-2006"), then the five above.
        u16 order[16];
        // The function returns the number of records and fills the array with their registry
        // indices. Option 0 keeps the registration order.
        ASSERT_EQ(PRDMOP_SubsystemOrder(0, order, 16), 6);
        EXPECT_EQ(std::vector<u16>(order, order + 6), (std::vector<u16>{1, 2, 3, 4, 5, 6}));
        // By name this gives AAA, AAA, BBB, MMM, then the kernel's record and ZZZ.
        ASSERT_EQ(PRDMOP_SubsystemOrder('s', order, 16), 6);
        EXPECT_EQ(std::vector<u16>(order, order + 6), (std::vector<u16>{3, 6, 5, 4, 1, 2}))
            << "AAA (61) before AAA (64): equal keys keep their order";
        ASSERT_EQ(PRDMOP_SubsystemOrder('d', order, 16), 6);
        // Keys: 20060329, 20060305, 20060305, 20051231, 200601 (no month), 20070101.
        EXPECT_EQ(std::vector<u16>(order, order + 6), (std::vector<u16>{4, 5, 2, 3, 1, 6}));
        char key[16];
        // The key turns the banner's day-month-year into year, month, day, so that text order is
        // date order.
        PRDMOP_DateKey("03-Apr-2006 Product Support Subsystem", key, sizeof key);
        EXPECT_STREQ(key, "20060403");
        // The parts are taken from fixed columns. "7-Apr" has no year, its month is not where it
        // is expected, and the first two characters "7-" are taken as the day.
        PRDMOP_DateKey("7-Apr", key, sizeof key);
        EXPECT_STREQ(key, "7-") << "a short banner gives what it has";
    });
}

// ---------------------------------------------------------------------------
// Machine strings

TEST_F(PrdMonitorTest, SerialNumberChangeUpdatesBufferVersionEntryAndWarns) {
    // Lets the version manager register its entries before the serial number is changed.
    KRN_ClockStep(10);
    EXPECT_EQ(Body("list serial"), "Machine Serial Number: **Not Available**\n");
    Run([] {
        // The initializer fills the rest of the array with zeros, and all 32 bytes are written, so
        // the stored string is terminated.
        char value[32] = "QXL-0042";
        ASSERT_EQ(PRM_KeyWrite(PRD_KEY_SERIAL, value, sizeof value), 0);
        char customer[32] = "Print Shop";
        ASSERT_EQ(PRM_KeyWrite(PRD_KEY_CUSTOMER, customer, sizeof customer), 0);
        char* text = nullptr;
        // The clock has not been stepped since the writes, so the buffers and the version entries
        // must already be up to date when PRM_KeyWrite returns.
        PRD_SerialNumberGet(&text);
        EXPECT_STREQ(text, "QXL-0042");
        PRD_CustomerNameGet(&text);
        EXPECT_STREQ(text, "Print Shop");
        ASSERT_EQ(PRD_VersionEntryGet(0, 0, PRD_VKEY_SERIAL_NUMBER, &text), 0);
        EXPECT_STREQ(text, "QXL-0042");
        ASSERT_EQ(PRD_VersionEntryGet(0, 0, PRD_VKEY_CUSTOMER_NAME, &text), 0);
        EXPECT_STREQ(text, "Print Shop");
    });
    // The warnings get five ticks to reach the console, unlike the values above, which are checked
    // at once.
    KRN_ClockStep(5);
    const std::string printed = console_.Fresh();
    EXPECT_HAS(printed, "\nWARNING: The Machine's Serial Number has been changed!\n");
    EXPECT_HAS(printed, "\nWARNING: The Customer Name has been changed!\n");
    EXPECT_EQ(Body("list serial"), "Machine Serial Number: QXL-0042\n");
    EXPECT_HAS(Body("list version"), "Machine Serial Number: QXL-0042\n");
}

// Skips the boot in SetUp, so that a test can first prepare the storage in an earlier start and
// then boot by calling the base SetUp itself.
class PrdMonitorRestartTest : public PrdMonitorTest {
  protected:
    void SetUp() override {}
};

TEST_F(PrdMonitorRestartTest, MachineStringsAreLoadedAtTheNextStart) {
    // Has to run before the boot below: the serial number and the option must be in storage when
    // the machine starts and loads them.
    PrdEarlierStart([] {
        char value[32] = "QXL-0099";
        ASSERT_EQ(PRM_KeyWrite(PRD_KEY_SERIAL, value, sizeof value), 0);
        ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_PUNCH, 1), 0);
    });
    // Named explicitly, because the override in this class does nothing. The helpers used below
    // need the console and the access level it sets.
    PrdMonitorTest::SetUp();
    Run([] {
        char* text = nullptr;
        PRD_SerialNumberGet(&text);
        EXPECT_STREQ(text, "QXL-0099");
    });
    // The monitor must show the loaded value as well, without any key having been written during
    // this start.
    EXPECT_EQ(Body("list serial"), "Machine Serial Number: QXL-0099\n");
    EXPECT_EQ(Body("option punch"), Show("Punch", "enabled", "")) << "running and stored agree after the reset";
}

}  // namespace
