// The UTL command block through the monitor: the "log" commands with their
// texts and arguments, and "ntpipe".
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Board/PPC/PPC.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/MSG/MSG.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KRNPORT.h"
#include "support/CONSOLECAPTURE.h"
#include "support/TEMPDIR.h"

namespace {

// Both counts size g_area and are passed to UTL_LogInitialize, so the two uses must stay equal.
// The expected texts depend on the 32 entries too: "Entries: 0/32" and the countdown of 30 after
// "log start full".
constexpr u16 kLabels = 16;
constexpr u16 kEntries = 32;
alignas(8) u8 g_area[UTL_LOG_AREA_SIZE(kLabels, kEntries)];
const UTL_LogFamily kFamily = {"Media", 0x00000010u};
// The family bit 0x10 and the event bit 0x100 are what the "log disp" filters further down select
// by. Only the first argument has a format, so a row shows "N=0" and the three zeros that Events
// passes are not printed.
const UTL_LogEventDef kStep = {"STEP", &kFamily, 0x00000100u, {"N=%lu", nullptr, nullptr, nullptr}};

// The log's time moves only when a test adds to this, which makes the listed times exact. It is
// not reset between tests, so expect differences between entries and not absolute values.
u32 g_ms = 1000;
u32 TestMilliseconds(void) { return g_ms; }

// Runs inside KRN_Boot. The log gets its storage before the monitor starts, and UTL_Initialize
// stands between the two MOP steps; keep this order when adding a block.
void BootInit(void* memory) {
    NUC_Initialize(memory);
    ERR_Initialize();
    MSG_Initialize();
    UTL_LogInitialize(g_area, kLabels, kEntries, "Apr 17 2006 10:08:26");
    MON_Initialize("Apr 17 2006", "10:08:26");
    MOP_Initialize();
    UTL_Initialize();
    MOP_LateInitialize();
}

class UtlMop : public ::testing::Test {
  protected:
    // The millisecond source is set before the boot so that even the first use of the clock sees
    // g_ms. The commands are typed only after the sign-on text has appeared, and "access dev"
    // comes last because "log" and "ntpipe" are refused at field level.
    void SetUp() override {
        PPC_MillisecondSourceSet(TestMilliseconds);
        KRN_Boot(0, nullptr, BootInit, KRN_CLOCK_VIRTUAL);
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("Machine Serial Number:"); }, 100));
        KRN_ClockStep(5);
        Command("access dev");
    }
    // Types one line at the console and returns what it printed. The default text to wait for is
    // the common start of "*** Command Complete" and "*** Command Failed", so both outcomes end
    // the wait; a line refused with "Error: " needs that text passed as until.
    std::string Command(const std::string& line, const char* until = "*** Command") {
        // Drops output left from earlier commands; otherwise an old "*** Command" could end the
        // wait at once.
        console_.Fresh();
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.data(), static_cast<UNSIGNED>(keys.size()));
        EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen(until); }, 400)) << line;
        // The wait ends as soon as the searched text is there, which may be in the middle of a
        // line. These extra steps let the rest, such as " Complete\n", come out before the output
        // is taken.
        KRN_ClockStep(3);
        const std::string out = console_.Fresh();
        // Drop the echoed line.
        const size_t at = out.find("\n\r");
        return at == std::string::npos ? out : out.substr(at + 2);
    }
    // Logs from a kernel task, not from the test's own thread. The loop index is the event's first
    // argument, so five events carry N=0 to N=4 and a listing shows which of them were kept.
    void Events(u16 label, u32 count) {
        KRN_RunAsTask([&] {
            for (u32 i = 0; i < count; ++i) UTL_LogEvent(&kStep, label, i, 0, 0, 0);
        });
    }

    TempDir dir_;
    ConsoleCapture console_;
};

const char kComplete[] = "*** Command Complete\n";

TEST_F(UtlMop, StatusMaskAndSourceTexts) {
    struct Case {
        const char* line;
        const char* output;
    };
    // The rows run in order in one session and build on each other. "log mask 1234" changes the
    // family mask alone, and the 0 in "log mask 0 ABCD" leaves the family mask at 1234 while the
    // event mask becomes ABCD.
    const Case cases[] = {
        {"log",
         "UTL Log Status:\nEnable:     0\nCountdown:  0\nMask(F/E):  0000FFFFH/0000FFFFH\nEntries:    0/32\n"},
        {"log status",
         "UTL Log Status:\nEnable:     0\nCountdown:  0\nMask(F/E):  0000FFFFH/0000FFFFH\nEntries:    0/32\n"},
        {"log mask", "Log masks: Family=0000FFFFH Event=0000FFFFH\n"},
        {"log mask 1234", ""},
        {"log mask", "Log masks: Family=00001234H Event=0000FFFFH\n"},
        {"log mask 0 ABCD", ""},
        {"log mask", "Log masks: Family=00001234H Event=0000ABCDH\n"},
        {"log source", "Source         Enabled\n-------------- -------\nMDH            1\nDrum           1\n"},
        {"log source disable drum", ""},  // labels compare with their case
        {"log source disable Drum", ""},
        {"log source", "Source         Enabled\n-------------- -------\nMDH            1\nDrum           0\n"},
        {"log source disable all", ""},
        {"log source", "Source         Enabled\n-------------- -------\nMDH            0\nDrum           0\n"},
        {"log source enable all", ""},
        {"log source enable MDH", ""},
        {"log source", "Source         Enabled\n-------------- -------\nMDH            1\nDrum           1\n"},
    };
    // The labels must exist before the first "log source" row, and the listing shows them in the
    // order registered here.
    KRN_RunAsTask([] {
        u16 index = 0;
        UTL_LogLabelRegister("MDH", &index);
        UTL_LogLabelRegister("Drum", &index);
    });
    for (const Case& c : cases) {
        const std::string out = Command(c.line);
        // The one row that must fail; its empty output field is not used. The line is compared as
        // a std::string because comparing two char pointers would compare addresses.
        if (std::string(c.line) == "log source disable drum")
            EXPECT_EQ("*** Command Failed: 33701\n   [Invalid source name]\n", out) << c.line;
        else
            EXPECT_EQ(std::string(c.output) + kComplete, out) << c.line;
    }
}

TEST_F(UtlMop, StartCountMarkAndListing) {
    u16 mdh = 0;
    KRN_RunAsTask([&] { UTL_LogLabelRegister("MDH", &mdh); });
    // The count of 3 is used up by the MARK and the first two STEPs. START and the closing STOP
    // are not counted, so the log ends with five entries although seven were offered between the
    // two.
    EXPECT_EQ(kComplete, Command("log start 3"));
    // Together with the 30 ms added below this gives the listed times: START at 0, MARK at 20, and
    // the STEPs and STOP at 50.
    g_ms += 20;
    EXPECT_EQ(kComplete, Command("log mark 7"));
    g_ms += 30;
    Events(mdh, 5);  // two of them fit the count
    EXPECT_EQ(std::string("UTL Log Status:\nEnable:     0\nCountdown:  0\nMask(F/E):  0000FFFFH/0000FFFFH\n"
                          "Entries:    5/32\n") +
                  kComplete,
              Command("log status"));
    EXPECT_EQ(std::string("Time(ms-R) Source         Family Event Data\n"
                          "---------- -------------- ------ ----- ------------------------------\n"
                          "         0 User           Log    START EC=3\n"
                          "        20 User           Log    MARK  ID=7\n"
                          "        50 MDH            Media  STEP  N=0\n"
                          "        50 MDH            Media  STEP  N=1\n"
                          "        50                Log    STOP  EC=0 N=4\n") +
                  kComplete,
              Command("log disp ms"));
    // The optional arguments of "log disp" in any order, emask after fmask.
    struct Case {
        const char* line;
        const char* header;
        u32 rows;
    };
    // Numbers are read as hexadecimal: "10" matches the family bit 0x10 of STEP. A mask of 1 for
    // both hides the STEPs, since neither 0x10 nor 0x100 has that bit.
    const Case cases[] = {
        {"log disp", "Time(us-R)", 5},
        {"log disp abs", "Time(us-A)", 5},
        {"log disp s dif", "Time(s -D)", 5},
        {"log disp m", "Time(m -R)", 5},
        {"log disp ffffffff 100", "Time(us-R)", 4},  // START, the two STEPs, STOP (no MARK)
        {"log disp rel ms 10", "Time(ms-R)", 5},     // family 0x10: the steps and the log's own
        {"log disp 1 1", "Time(us-R)", 3},           // START, MARK, STOP
    };
    for (const Case& c : cases) {
        const std::string out = Command(c.line);
        EXPECT_EQ(0u, out.find(std::string(c.header) + " Source")) << c.line << "\n" << out;
        u32 lines = 0;
        for (char ch : out) lines += ch == '\n';
        // Three lines are not entries: the two header lines and the completion text. Five rows
        // therefore make eight line ends.
        EXPECT_EQ(c.rows + 3, lines) << c.line << "\n" << out;
    }
    // Once both masks are given, no option may follow them.
    EXPECT_EQ(0u, Command("log disp ff ff abs", "Error: ").find("Error: Command has too many parameters: 'abs'\n"));
}

TEST_F(UtlMop, StopCountAndClear) {
    EXPECT_EQ(kComplete, Command("log start 2"));
    // A stop count above what is left does not prolong the log: the countdown stays at 2 and
    // logging stays enabled. The plain "log stop" below ends it at once.
    EXPECT_EQ(kComplete, Command("log stop 5"));
    const std::string status = Command("log status");
    EXPECT_NE(std::string::npos, status.find("Enable:     1\nCountdown:  2\n")) << status;
    EXPECT_EQ(kComplete, Command("log stop"));
    EXPECT_NE(std::string::npos, Command("log status").find("Enable:     0\nCountdown:  0\n"));
    EXPECT_EQ(kComplete, Command("log clear"));
    EXPECT_NE(std::string::npos, Command("log status").find("Entries:    0/32\n"));
}

TEST_F(UtlMop, StartFullStopsOnAWrappedLog) {
    u16 mdh = 0;
    KRN_RunAsTask([&] { UTL_LogLabelRegister("MDH", &mdh); });
    EXPECT_EQ(kComplete, Command("log start"));
    // START and 40 events make 41 entries for 32 places, so the count stays at 32 and the oldest
    // are overwritten.
    Events(mdh, 40);  // the ring has wrapped
    EXPECT_NE(std::string::npos, Command("log status").find("Entries:    32/32\n"));
    EXPECT_EQ(kComplete, Command("log start full"));
    // "full" turns into a countdown of 30, two below the ring's 32 places.
    EXPECT_NE(std::string::npos, Command("log status").find("Enable:     1\nCountdown:  30\n"));
    // 100 events are well over the 30 allowed, so the log must have switched itself off by the
    // time the status is read.
    Events(mdh, 100);
    const std::string status = Command("log status");
    EXPECT_NE(std::string::npos, status.find("Enable:     0\nCountdown:  0\n")) << status;
}

TEST_F(UtlMop, NtpipeListsTheMonitorsLink) {
    // No test opens this link: it exists once the boot is done, and it stays in "Connecting"
    // because no peer ever joins it.
    const std::string expected =
        "List of registered NT pipes:\n"
        "-----------------------------------------------------------------\n"
        "Pipe #  State             Source         Computer       Destination    \n"
        "  0     Connecting        ZUL            .              WS-ASCII       \n"
        "-----------------------------------------------------------------\n"
        "End of list\n";
    EXPECT_EQ(expected + kComplete, Command("ntpipe"));
    EXPECT_EQ(expected + kComplete, Command("ntpipe status"));
}

TEST_F(UtlMop, CommandsNeedDeveloperAccess) {
    // Takes back the developer access that SetUp obtained. The reply must begin with the refusal,
    // so nothing of the command's own output may come before it.
    Command("access field");
    for (const char* line : {"log status", "ntpipe"})
        EXPECT_EQ(0u, Command(line, "Error: ").find("Error: Access denied.\n")) << line;
}

}  // namespace
