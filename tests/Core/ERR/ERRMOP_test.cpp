// The error monitor commands typed on the console of a booted firmware core:
// listings, parameterized errors, test errors and reservations.
#include <gtest/gtest.h>

#include <string>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/MSG/MSG.h"
#include "Core/NUC/NUC.h"
#include "Platform/Kernel/KRNPORT.h"
#include "support/CONSOLECAPTURE.h"

namespace {

// Boots a core with a small error list of its own, types monitor commands and compares the printed
// text, at times also reading the error tables directly. These rows are registered during boot as
// group TST, after the ERR module's own, and serve the listing test; the other tests use the error
// that "error test" creates. Logged errors, reservations and the running number in the test
// error's text all build up within one boot, so the order of commands in a test matters. The fatal
// case boots without the fixture because it ends its process.
const ERR_ErrorListEntry kMopRows[] = {
    {47000, "Motor %u stalled", ERR_CLASS_FATAL},
    {47007, "First line\\second line", ERR_CLASS_WARNING},
    {47008, "Head %s at %5d steps and a rather long tail of words to wrap", ERR_CLASS_WARNING},
    {0, nullptr, 0},
};

void MopBootInit(void* first_free) {
    NUC_Initialize(first_free);
    ERR_Initialize();
    MSG_Initialize();
    // Must come after ERR_Initialize, which sets up the registry; the listing shows groups in the
    // order they were added, so TST follows ERR.
    ERR_ErrorListAdd(140, "TST", kMopRows);
    MON_Initialize("Apr 17 2006", "10:08:26");
    MOP_Initialize();
    MOP_LateInitialize();
}

class ErrMopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KRN_Boot(0, nullptr, MopBootInit, KRN_CLOCK_VIRTUAL);
        // The sign-on text shows that the monitor is up. An ASSERT that fails in SetUp keeps the
        // test body from running.
        ASSERT_TRUE(KRN_RunUntil([&] { return console.Seen("Machine Serial Number:"); }, 100));
        KRN_RunAsTask([] { MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER); });
        KRN_ClockStep(5);
        console.Fresh();
    }
    // Types a command line and answers what it printed up to its result line.
    std::string Run(const std::string& line) {
        console.Fresh();
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.data(), keys.size());
        // A command without a result within 100 ticks is not reported here; its partial text comes
        // back and fails the caller's check.
        KRN_RunUntil([&] { return console.Seen("*** Command "); }, 100);
        KRN_ClockStep(3);
        return console.Fresh();
    }
    // As a fixture member it exists before SetUp boots the core, so the sign-on text that SetUp
    // waits for is captured.
    ConsoleCapture console;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(ErrMopTest, ListErrorOneCodeAllCodesAndUnknownCode) {
    // A listing has no parameter values, so it prints the kind instead: %u becomes <uint>, %s
    // <str> and %5d <int>, with the width dropped. A backslash in the text starts a new line, and
    // text that continues or wraps is indented by eight blanks.
    struct Case {
        const char* line;
        const char* expected;
    } cases[] = {
        {"list error 33906", "  33906 ERR: Error parameter overflow\n*** Command Complete\n"},
        {"list error 47000", "  47000 TST: Motor <uint> stalled\n*** Command Complete\n"},
        {"list error 47007", "  47007 TST: First line\n        second line\n*** Command Complete\n"},
        {"list error 47008",
         "  47008 TST: Head <str> at <int> steps and a rather long tail of words\n"
         "        to wrap\n*** Command Complete\n"},
        {"list error 47099", "*** Command Failed: 33701\n   [Error code 47099 not defined]\n"},
    };
    for (const Case& c : cases) {
        const std::string out = Run(c.line);
        EXPECT_TRUE(Has(out, c.expected)) << c.line << "\n" << out;
    }
    const std::string all = Run("list error");
    EXPECT_TRUE(Has(all, "  33900 ERR: Description not found\n  33901 ERR: Too many error groups defined\n")) << all;
    EXPECT_LT(all.find("33910 ERR"), all.find("47000 TST")) << "registry order";
    // The two words are accepted in either order.
    EXPECT_TRUE(Has(Run("error list"), "  47007 TST: First line\n        second line\n"));
}

TEST_F(ErrMopTest, ParamListingTestErrorsAndReservations) {
    EXPECT_TRUE(Has(Run("error param"), "No parameterized errors logged\n*** Command Complete"));
    Run("error test");
    Run("error test");
    const std::string listed = Run("error param");
    // The last figure counts the test errors since boot from 0, so the second one shows 1 and the
    // two entries can be told apart.
    const std::string second = "2: 33904\n  [ERR:Test: dec -12345 pflt 1.234 long 12345678 hex    1]\n";
    const std::string first = "1: 33904\n  [ERR:Test: dec -12345 pflt 1.234 long 12345678 hex    0]\n";
    EXPECT_TRUE(Has(listed, second + first)) << listed;  // newest first

    Run("error reserve 1");
    EXPECT_EQ(1, ERR_ParamErrorRefCountGet(1));
    EXPECT_TRUE(Has(Run("error param"), "1 - R: 33904\n"));
    Run("error unreserve 1");
    EXPECT_EQ(0, ERR_ParamErrorRefCountGet(1));
    // The leading line break ties the match to the start of a line, and the missing "- R" shows
    // that the mark went with the last reservation.
    EXPECT_TRUE(Has(Run("error param"), "\n1: 33904\n"));
}

// Reservations from the console may not take the last free handle: with all
// 99 reserved the next parameterized error of any task would end the
// firmware.
TEST_F(ErrMopTest, ReservingTheLastFreeHandleIsRefusedAndErrorsGoOn) {
    const std::string refused =
        "*** Command Failed: 33908\n   [Parameterized error table is full, all indexes are reserved]\n";
    // Handles can be reserved before an error was logged on them. After this loop only 99 is free.
    for (u32 h = 1; h <= 98; ++h) {
        const std::string out = Run("error reserve " + std::to_string(h));
        ASSERT_TRUE(Has(out, "*** Command Complete")) << h << "\n" << out;
    }
    // The rows share one table and run in order. Reserving 5 again only raises its count to 2.
    // Both test errors must use handle 99, the only free one. Unreserving 1 leaves two free, so 99
    // can now be reserved, which makes 1 the last free handle: its reservation is refused and the
    // third test error lands on it.
    struct Case {
        const char* line;
        const std::string expected;
        u16 handle;  // its reservation count afterwards
        u16 count;
    } cases[] = {
        {"error reserve 99", refused, 99, 0},                     // the last free one
        {"error reserve 100", "*** Command Complete", 99, 0},     // not a handle: ignored as before
        {"error reserve 5", "*** Command Complete", 5, 2},        // reserved again: no handle taken
        {"error test", "*** Command Complete", 99, 0},            // created on the free handle
        {"error test", "*** Command Complete", 99, 0},            // and again, recycled
        {"error unreserve 1", "*** Command Complete", 1, 0},
        {"error reserve 99", "*** Command Complete", 99, 1},      // 1 is free now
        {"error reserve 1", refused, 1, 0},
        {"error test", "*** Command Complete", 1, 0},
    };
    for (const Case& c : cases) {
        const std::string out = Run(c.line);
        EXPECT_TRUE(Has(out, c.expected)) << c.line << "\n" << out;
        EXPECT_EQ(c.count, ERR_ParamErrorRefCountGet(c.handle)) << c.line;
    }
    EXPECT_EQ(33904, ERR_ParamErrorCodeGet(1));
    // The third test error of this boot, hence the 2; the first two went to handle 99.
    EXPECT_TRUE(Has(Run("error param"), "1: 33904\n  [ERR:Test: dec -12345 pflt 1.234 long 12345678 hex    2]\n"));
}

namespace {
// Runs in the child process of the death test. If the fatal error does not end that process within
// the 200 ticks, the function returns and the death test fails.
void TypeFatalTest() {
    KRN_Boot(0, nullptr, MopBootInit, KRN_CLOCK_VIRTUAL);
    KRN_RunAsTask([] { MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER); });
    KRN_ClockStep(5);  // past the start-up's end: keys are now taken at once
    const char keys[] = "error test fatal\r";
    // The size leaves out the string's terminating zero, which would otherwise be typed as a key.
    KRN_ConsoleInject(keys, sizeof keys - 1);
    KRN_ClockStep(200);
}
}  // namespace

TEST(ErrMopDeath, FatalTestErrorReportsFromTheMonitorTask) {
    // The text is a regular expression, so stars and brackets are escaped, and the line number is
    // left open so that edits to the command's source do not break the match.
    EXPECT_EXIT(TypeFatalTest(), ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS),
                "Firmware Error Detected - Restarting in Boot Mode \\*\\*\\*\n\\*\\*\\* Error Code = 33904 \\(Test: dec "
                "-12345 pflt 1.234 long 12345678 hex    0\\)\n\\*\\*\\* From MONTSK \\(Task\\)\n\\*\\*\\* Test of fatal "
                "error handler, File=ERRMOP Line=[0-9]+\n");
}
