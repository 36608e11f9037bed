// The command monitor on the virtual clock: greeting, line editor, keyboard
// time-out, whole-line output from other tasks and contexts, result lines,
// pacing of the log task, the yes/no question and the monitor's own help.
#include <gtest/gtest.h>

#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/MSG/MSG.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Prd/PRD.h"
#include "support/CONSOLECAPTURE.h"

namespace {

// Each test boots a fresh kernel on the virtual clock, injects keys or runs a body as a task,
// steps the clock and compares what the console received since the last look. MonTest boots
// through BootInit without a command parser, so a finished non-empty line ends in "Invalid
// command" unless it is the monitor's own help. MonParserTest boots the same base plus a small
// command tree whose handlers run from typed lines. Time is counted in ticks, 20 to the second,
// and moves when a test steps it, so output has to be given ticks before it is read.
const ERR_ErrorListEntry kTestRows[] = {
    {47000, "Motor %u stalled", ERR_CLASS_FATAL},
    {47001, "Valve %s open", ERR_CLASS_WARNING},
    {0, nullptr, 0},
};

const PRD_FirmwareVersion kVersion = {"Vantor QXL TARN Firmware", 0, "Apr 17 2006 10:08:26", 1, 20, 0, 2};

// The order matters: the error module is up before its list is added, and the version is set
// before MON_Initialize because the greeting shows it. Pacing is switched on last, and the log
// task test counts on finding it on.
void BootInit(void* first_free) {
    NUC_Initialize(first_free);
    ERR_Initialize();
    MSG_Initialize();
    ERR_ErrorListAdd(140, "TST", kTestRows);
    PRD_FirmwareVersionSet(&kVersion);
    MON_Initialize("Apr 17 2006", "10:08:26");
    MON_OutputPacingEnable(1);
}

// Expected from kVersion: the numbers 1, 20, 0, 2 come out as 1.20.02. "Firmware" stands twice
// because the product name already ends in that word and the monitor's title begins with it.
const char kGreeting[] =
    "\r\nNT-Vantor QXL TARN Firmware Firmware Diagnostic Monitor\n"
    "Version: 1.20.02 Build No: 16679 Date: Apr 17 2006 10:08:26\n"
    "Built using Baseline #3715 - Apr 10 2006\n"
    "Machine Serial Number:  **Not Available**\n";

// Looks a task up by name among at most 64 tasks. A name that is not found gives 0, which the
// callers would see as a mismatch because they expect 250 or 5.
OPTION TaskPriority(const char* wanted) {
    NU_TASK* tasks[64];
    const UNSIGNED n = NU_Task_Pointers(tasks, 64);
    for (UNSIGNED i = 0; i < n; ++i) {
        // Zero-filled and one longer than a task name, so strcmp finds an end even for a name of
        // full length.
        CHAR name[NU_MAX_NAME + 1] = {};
        DATA_ELEMENT status;
        UNSIGNED scheduled, slice, size, minimum;
        OPTION priority = 0, preempt;
        VOID* base;
        NU_Task_Information(tasks[i], name, &status, &scheduled, &priority, &preempt, &slice, &base, &size, &minimum);
        if (std::strcmp(name, wanted) == 0) return priority;
    }
    return 0;
}

class MonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KRN_Boot(0, nullptr, BootInit, KRN_CLOCK_VIRTUAL);
        // A fatal assertion here keeps the test body from running when the greeting does not
        // appear.
        ASSERT_TRUE(WaitFor("Machine Serial Number:"));
        // Takes the greeting out of the way so that later Fresh() calls return only what the test
        // caused; Text() still holds it.
        console.Fresh();
    }

    // Steps the clock until the text shows up or the ticks are used up. The default of 100 ticks
    // is 5 s.
    bool WaitFor(const std::string& text, UNSIGNED ticks = 100) {
        return KRN_RunUntil([&] { return console.Seen(text); }, ticks);
    }
    // Keys as if typed, then a few ticks for the monitor to take them.
    void Type(const std::string& keys, UNSIGNED settle = 3) {
        // Passes data and length, so an empty string injects nothing and the call merely lets time
        // go by.
        KRN_ConsoleInject(keys.data(), keys.size());
        KRN_ClockStep(settle);
    }
    // Copies the monitor's line buffer up to its NUL. The line stays readable after it has run,
    // which is why tests call this after the return key.
    std::string Line() {
        char* line = nullptr;
        MON_LineBufferGet(&line);
        return line;
    }

    ConsoleCapture console;
};

TEST_F(MonTest, GreetsWithIdentityAndWaitsForTheFirstKeyBeforeThePrompt) {
    EXPECT_NE(std::string::npos, console.Text().find(kGreeting));
    // Two seconds of silence show that the prompt is tied to the first key and not to a delay.
    KRN_ClockStep(40);
    EXPECT_EQ("", console.Fresh()) << "no prompt before a key";
    Type("a");
    EXPECT_EQ("unknown>> a", console.Fresh());
    // The line begun with "a" already shows the old prompt, so it has to be ended before the new
    // one can appear.
    MON_PromptSet("Vantor QXL>> ");
    Type("\r");
    console.Fresh();
    Type("b");
    EXPECT_EQ("Vantor QXL>> b", console.Fresh());
}

// One typed line and what becomes of it. No parser is registered in this fixture, so "Invalid
// command" is the sign that a line was really handed on to be run.
struct EditCase {
    const char* name;
    const char* keys;        // typed after the first line has run
    const char* line;        // what the monitor ran (the line buffer up to its NUL)
    bool invalid;            // "Invalid command" printed (nothing else takes the line)
};

TEST_F(MonTest, LineEditorKeysGiveTheLineThatRuns) {
    // The cases share one boot and follow each other in order. The delete-key literal is split
    // after \x7f because a hex escape would otherwise take the following c as another digit. A
    // semicolon ends the line that runs, so "db 1000 ; show memory" leaves "db 1000 " with its
    // trailing blank.
    const EditCase cases[] = {
        {"plain", "abc\r", "abc", true},
        {"backspace", "abx\bc\r", "abc", true},
        {"delete key as backspace", "abx\x7f" "c\r", "abc", true},
        {"backspace on empty line", "\b\bab\r", "ab", true},
        {"comment after command", "db 1000 ; show memory\r", "db 1000 ", true},
        {"comment line runs nothing", ";db 1000\r", "", false},
        {"comment flag cleared by erasing", ";\bab\r", "ab", true},
        {"slash in comment line is text", ";a/b\r", "", false},
        {"lone line feed ends a line", "xy\n", "xy", true},
        {"line feed after return is no key", "pq\r\n", "pq", true},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        console.Fresh();
        Type(c.keys);
        EXPECT_EQ(c.line, Line());
        const std::string out = console.Fresh();
        EXPECT_EQ(c.invalid, out.find("Invalid command\n") != std::string::npos) << out;
        // Both the overflow and the time-out notice start with "Keyboard", so this one check rules
        // out either.
        EXPECT_EQ(std::string::npos, out.find("Keyboard")) << out;
    }
}

TEST_F(MonTest, EchoesKeysErasesAndEndsTheLine) {
    Type("abx\bc\r");
    // An erase is echoed as step back, blank, step back, which wipes the x from the screen. The
    // end of a line is echoed as line feed then carriage return, in that order.
    EXPECT_EQ("unknown>> abx\b \bc\n\rInvalid command\n", console.Fresh());
    Type(";x\r");
    EXPECT_EQ("unknown>> ;x\n\r", console.Fresh()) << "a comment line is shown but runs nothing";
}

TEST_F(MonTest, SlashRecallsTheRestOfThePreviousLine) {
    Type("xyz123\r");
    console.Fresh();
    Type("/\r");
    EXPECT_EQ("xyz123", Line());
    EXPECT_EQ("unknown>> xyz123\n\rInvalid command\n", console.Fresh());
    // The previous line is "xyz123" and two characters are typed, so the slash adds it from index
    // 2: "ab" + "z123". That result is then the previous line for the next step, where "q" takes
    // "bz123" from index 1.
    Type("ab/\r");
    EXPECT_EQ("abz123", Line()) << "completes the previous line from its third character";
    Type("q\\\r");
    EXPECT_EQ("qbz123", Line()) << "a backslash recalls too";
    Type("x\r");
    Type("/\r");
    EXPECT_EQ("x", Line()) << "only the previous line, not older text behind it";
    // The previous line is "x". The slashes are typed at index 1 and 3, where that line has
    // nothing left, so both are kept as text.
    Type("x/y/z\r");
    EXPECT_EQ("x/y/z", Line()) << "with nothing left to re-type a slash is a character";
}

// Pins the limit from both sides: 69 characters still run, and the 70th gives the notice without
// waiting for the return key.
TEST_F(MonTest, SixtyNineCharactersRunTheSeventiethOverflows) {
    const std::string longest(69, 'k');
    Type(longest + "\r");
    EXPECT_EQ(longest, Line());
    EXPECT_NE(std::string::npos, console.Fresh().find("Invalid command\n"));

    Type(std::string(70, 'm'));
    std::string out = console.Fresh();
    EXPECT_NE(std::string::npos, out.find("\n\aKeyboard buffer overflow!\n"));
    // These keys still belong to the dropped line, so there is neither echo nor prompt, and the
    // carriage return only ends the dropping.
    Type("mmm\r");
    EXPECT_EQ("", console.Fresh()) << "the overflowed line is dropped up to and including its carriage return";
    Type("\r");
    EXPECT_EQ("unknown>> \n\r", console.Fresh()) << "the next key starts a new line";
}

TEST_F(MonTest, EscapeAndCtrlCDropTheLine) {
    for (const char* drop : {"\x1b", "\x03"}) {
        console.Fresh();
        Type(std::string("abc") + drop);
        Type("\r");
        const std::string out = console.Fresh();
        // Dropping a line shows a new prompt at once, on the same row. The return that follows
        // ends an empty line, which runs nothing and therefore gives no "Invalid command".
        EXPECT_EQ("unknown>> abcunknown>> \n\r", out);
    }
}

// The line-cancel key (a pipe peer that went away mid-line) drops the half
// line so that later keys start afresh; with no line begun it does nothing,
// and it also ends the dropping of an over-long line.
TEST_F(MonTest, LineCancelDropsAHalfLineQuietly) {
    // Unlike escape, the cancel key ends the row and shows no new prompt; the prompt waits for the
    // next key.
    Type("opt no\x18");
    EXPECT_EQ("unknown>> opt no\n\r", console.Fresh());
    Type("\x18");
    EXPECT_EQ("", console.Fresh()) << "no line begun: no prompt, nothing";
    Type("there\r");
    EXPECT_EQ("unknown>> there\n\rInvalid command\n", console.Fresh());
    // Of the 75 characters 69 are taken, the 70th overflows and the last five are swallowed. The
    // cancel key stands in for the missing return, so "x" runs as a line of its own.
    Type(std::string(75, 'k') + "\x18" + "x\r");
    EXPECT_NE(std::string::npos, console.Fresh().find("unknown>> x\n\rInvalid command\n"));
}

TEST_F(MonTest, KeyboardTimeoutDropsAnUnfinishedLine) {
    Type("ab");
    // 13 s is 260 ticks and must pass quietly. The notice is then allowed 60 more, so it has to
    // fall between about 13 s and 16 s after the keys.
    EXPECT_FALSE(KRN_RunUntil([&] { return console.Seen("timeout"); }, 13 * 20)) << "not before 14 s";
    EXPECT_TRUE(WaitFor("\n\aKeyboard input timeout!\n", 3 * 20));
    console.Fresh();
    Type("c\r");
    EXPECT_EQ("unknown>> c\n\rInvalid command\n", console.Fresh()) << "the next key shows the prompt again";
    EXPECT_EQ("c", Line());
}

TEST_F(MonTest, NoTimeoutAfterAFinishedOrDroppedLine) {
    // The line feed after the return must not count as the start of a new line, or the time-out
    // would run for it.
    Type("ab\r\n");
    console.Fresh();
    EXPECT_FALSE(KRN_RunUntil([&] { return console.Seen("timeout"); }, 20 * 20));
    // Escape leaves a prompt on the screen but no begun line, so even 40 s bring no time-out.
    Type("cd\x1b");
    EXPECT_FALSE(KRN_RunUntil([&] { return console.Seen("timeout"); }, 40 * 20));
}

TEST_F(MonTest, TaskOutputWaitsUntilTheTypedLineIsFinished) {
    Type("ab");
    KRN_RunAsTask([] { MON_Printf("report %d from a task\n", 7); });
    KRN_ClockStep(40);
    EXPECT_EQ("unknown>> ab", console.Fresh()) << "held back while the line is typed";
    Type("c\r", 10);
    // The end of the typed line and its own result come first, and the held report follows,
    // although it was printed earlier.
    EXPECT_EQ("c\n\rInvalid command\nreport 7 from a task\n", console.Fresh());
}

// Two tasks of equal priority print 40 texts each. That is far more than the 30 or so the queue
// takes in the burst test, so printing and draining have to overlap without losing or mixing a
// text.
TEST_F(MonTest, ConcurrentTasksPrintWholeLines) {
    struct Printer {
        static void Run(UNSIGNED argc, VOID*) {
            for (u32 i = 0; i < 40; ++i) MON_Printf("task %c line %02u: the quick brown fox jumps\n", static_cast<char>(argc), i);
        }
    };
    // Static because the tasks go on running after the body that creates them has ended.
    static NU_TASK tasks[2];
    static u8 stacks[2][4096];
    KRN_RunAsTask([] {
        // The letter travels as the task's argc and comes back in the printed text, which lets the
        // check below tell the printers apart.
        NU_Create_Task(&tasks[0], "PRINT A", Printer::Run, 'A', nullptr, stacks[0], sizeof stacks[0], 100, 0, NU_PREEMPT, NU_START);
        NU_Create_Task(&tasks[1], "PRINT B", Printer::Run, 'B', nullptr, stacks[1], sizeof stacks[1], 100, 0, NU_PREEMPT, NU_START);
    });
    KRN_ClockStep(100);
    const std::string out = console.Fresh();
    // Every text reached the console whole and in order per task.
    const std::string tail = ": the quick brown fox jumps";
    u32 count[2] = {0, 0};
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        ASSERT_NE(std::string::npos, end) << "unfinished text at " << at;
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        ASSERT_EQ(std::string("task "), line.substr(0, 5)) << line;
        const int who = line[5] - 'A';
        ASSERT_TRUE(who == 0 || who == 1) << line;
        char expected[64];
        // The number of lines seen so far from this task is also the number the next one must
        // carry, so a lost, repeated or swapped line shows up as a mismatch.
        std::snprintf(expected, sizeof expected, "task %c line %02u%s", 'A' + who, count[who], tail.c_str());
        EXPECT_EQ(expected, line);
        count[who]++;
    }
    EXPECT_EQ(40u, count[0]);
    EXPECT_EQ(40u, count[1]);
}

// Each call ends a command with another kind of code, and the expected text lists the results in
// call order. The second call prints nothing: success is silent in the timed-update context, while
// the failure ended there further down is still reported.
TEST_F(MonTest, ResultLines) {
    // The value returned is a small handle from 1 to 99 that carries the error together with its
    // parameter. Ending a command with it prints 47000 and "Motor 5 stalled", while the bare code
    // 47000 has no parameter and prints "Motor 0 stalled".
    const u16 handle = ERR_ParamErrorCreate(47000, 5u);
    ASSERT_GT(handle, 0);
    ASSERT_LT(handle, 100);
    const u16 text_handle = ERR_ParamErrorCreate(47001, "V12");
    KRN_RunAsTask([&] {
        MON_CmdEnd(MON_CONTEXT_CONSOLE, 0);
        MON_CmdEnd(MON_CONTEXT_TIMED_UPDATE, 0);
        MON_CmdEnd(MON_CONTEXT_CONSOLE, MON_ERR_CMD_FAILED, "Bad value %d", 7);
        MON_CmdEnd(MON_CONTEXT_CONSOLE, MON_ERR_CMD_FAILED);  // without its format
        MON_CmdEnd(MON_CONTEXT_CONSOLE, MON_ERR_PIPE_NOT_CREATED);
        MON_CmdEnd(MON_CONTEXT_CONSOLE, handle);
        MON_CmdEnd(MON_CONTEXT_TIMED_UPDATE, text_handle);
        MON_CmdEnd(MON_CONTEXT_CONSOLE, 47000);
        // 47099 has no row in kTestRows, so the fallback description is printed under the code
        // itself.
        MON_CmdEnd(MON_CONTEXT_CONSOLE, 47099);
        MON_CmdErrorPrint(MON_CONTEXT_CONSOLE, "no such thing");
        // %y prints an integer as thousandths, so 12345 becomes 12.345.
        MON_CmdPrintf(MON_CONTEXT_CONSOLE, 0, "value %y\n", 12345);
    });
    KRN_ClockStep(20);
    EXPECT_EQ(
        "*** Command Complete\n"
        "*** Command Failed: 33701\n   [Bad value 7]\n"
        "*** Command Failed: 33701\n   [undefined error for monitor command]\n"
        "*** Command Failed: 33700\n   [Diagnostic NT pipe to SVCHOST is not created]\n"
        "*** Command Failed: 47000\n   [Motor 5 stalled]\n"
        "*** Command Failed: 47001\n   [Valve V12 open]\n"
        "*** Command Failed: 47000\n   [Motor 0 stalled]\n"
        "*** Command Failed: 47099\n   [error description not found]\n"
        "Error: no such thing\n"
        "value 12.345\n",
        console.Fresh());
}

TEST_F(MonTest, ParamBlockAndReadyTextsPrint) {
    KRN_RunAsTask([] {
        UTL_ParamBlock block = {};
        // The arguments are packed first and formatted later from the block. The format used for
        // packing has the same conversions as the one used for printing, since it tells which
        // types are stored.
        UTL_ParamBlockPackArgs("%u of %s", &block, nullptr, 3u, "four");
        MON_PrintfParamBlock("%u of %s\n", &block);
        // Without a block the conversions still print, with zero for the number.
        MON_PrintfParamBlock("zero %u\n", nullptr);
        // Ready text is not a format: the percent signs must come out as they are.
        MON_StringPrint("100% ready, no %d formatting\n");
        const std::string longest(300, 'z');
        MON_StringPrint(longest.c_str());
    });
    KRN_ClockStep(20);
    // A ready text is cut at 179 characters, so 300 z give 179 and nothing of the rest follows.
    EXPECT_EQ("3 of four\nzero 0\n100% ready, no %d formatting\n" + std::string(179, 'z'), console.Fresh());
}

// Prints 40 texts from the timer HISR while the log task is held by a typed
// line: what finds "MONQUEUE" full is counted and announced once room returns.
TEST_F(MonTest, OutputDroppedOutsideATaskIsCountedAndAnnounced) {
    static NU_TIMER timer;
    struct Burst {
        static void Fire(UNSIGNED) {
            for (u32 i = 0; i < 40; ++i) MON_Printf("burst %02u\n", i);
        }
    };
    Type("a");
    // The timer fires once, after one tick, since its reschedule time is 0. A HISR may not wait
    // for room in the queue, so a text that finds it full has to be dropped.
    KRN_RunAsTask([] { NU_Create_Timer(&timer, "BURST", Burst::Fire, 0, 1, 0, NU_ENABLE_TIMER); });
    KRN_ClockStep(5);
    const u32 dropped = MON_DroppedOutputCountGet();
    // 30 or 31 of the 40 texts get in, which leaves 10 or 9 dropped.
    EXPECT_GE(dropped, 9u);
    EXPECT_LE(dropped, 10u);
    EXPECT_EQ("unknown>> a", console.Fresh());
    Type("\r", 40);
    const std::string out = console.Fresh();
    // Each burst text contains exactly one b, and neither the echo nor the notice contains any, so
    // counting the letter counts the texts.
    const u32 printed = static_cast<u32>(std::count(out.begin(), out.end(), 'b'));
    EXPECT_EQ(40u, printed + dropped);
    const std::string notice = "*** " + std::to_string(dropped) + " output lines dropped (monitor queue full)\n";
    EXPECT_NE(std::string::npos, out.find(notice)) << out;
    // The newest texts are the ones lost. With 10 dropped, "burst 00" to "burst 29" are printed
    // and "burst 30" must be missing.
    EXPECT_EQ(std::string::npos, out.find("burst " + std::to_string(40 - dropped) + "\n"));
    // Announced once.
    KRN_RunAsTask([] { MON_Printf("later\n"); });
    KRN_ClockStep(5);
    EXPECT_EQ("later\n", console.Fresh());
}

TEST_F(MonTest, LogTaskSpeedsUpWhileTheQueueIsNearlyFull) {
    EXPECT_EQ(250, TaskPriority("SYSTMLOG"));
    Type("a");  // holds the log task back
    KRN_RunAsTask([] {
        // 27 texts come close to the 30 or so that fit without filling the queue, so this tests
        // the early speed-up and not the dropping.
        for (u32 i = 0; i < 27; ++i) MON_Printf("line %u\n", i);
    });
    EXPECT_EQ(5, TaskPriority("SYSTMLOG"));
    // Ending the line releases the log task; once the queue has drained, the task must be back at
    // its slow priority.
    Type("\r", 20);
    EXPECT_EQ(250, TaskPriority("SYSTMLOG"));
    EXPECT_NE(std::string::npos, console.Fresh().find("line 26\n"));

    MON_OutputPacingEnable(0);
    Type("a");
    KRN_RunAsTask([] {
        for (u32 i = 0; i < 27; ++i) MON_Printf("line %u\n", i);
    });
    EXPECT_EQ(250, TaskPriority("SYSTMLOG")) << "pacing switched off";
    Type("\r", 20);
}

// Each case gives the question 3 s. A time-out returns the default answer, and the echo flag
// decides whether the answer and its line end are printed, even when no key was pressed.
TEST_F(MonTest, YesNoQuestion) {
    static u8 (*const kHold)(void) = [] () -> u8 { return 1; };
    MON_InputHookSet(kHold);  // the question reads the keys, not the line editor
    struct Case {
        const char* keys;
        u8 default_answer;
        u8 echo;
        u8 answer;
        const char* output;
    };
    const Case cases[] = {
        {"y", 0, 1, 1, "Go on?(Y/N)Yes\n"},
        {"N", 1, 1, 0, "Go on?(Y/N)No\n"},
        {"x", 1, 1, 1, "Go on?(Y/N)\aYes\n"},   // a wrong key rings, then the time runs out
        {"", 1, 0, 1, "Go on?(Y/N)"},
        {"", 0, 1, 0, "Go on?(Y/N)No\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        console.Fresh();
        // 2 is neither yes nor no, so an answer that was never set fails the check.
        u8 answer = 2;
        // The key is injected before the question is asked. The hook keeps the line editor from
        // taking it, so it is still waiting when the question starts to read.
        if (*c.keys) KRN_ConsoleInject(c.keys, std::strlen(c.keys));
        KRN_RunAsTask([&] { answer = MON_YesNoAsk("Go on?", c.default_answer, 3, c.echo); });
        EXPECT_EQ(c.answer, answer);
        KRN_ClockStep(3);
        EXPECT_EQ(c.output, console.Fresh());
    }
    // A wrong key starts the wait again: 3 s after it, not 3 s after the question.
    UNSIGNED took = 0;
    KRN_RunAsTask([&] {
        const UNSIGNED start = NU_Retrieve_Clock();
        NU_TIMER timer;
        struct Key {
            static void Fire(UNSIGNED) { KRN_ConsoleInject("?", 1); }
        };
        // The wrong key comes after 50 ticks. A restarted wait of 60 ticks ends near 110, while a
        // wait that ran on would end near 60; the bound of 100 tells the two apart.
        NU_Create_Timer(&timer, "KEY", Key::Fire, 0, 50, 0, NU_ENABLE_TIMER);
        MON_YesNoAsk("Go on?", 0, 3, 1);
        took = NU_Retrieve_Clock() - start;
        // The timer lives on this task's stack, so it has to be deleted before the body returns.
        NU_Delete_Timer(&timer);
    });
    EXPECT_GE(took, 100u);
}

TEST_F(MonTest, InputHookAndReceiveEnableKeepKeysFromTheLineEditor) {
    // Static so that the lambda needs no capture and can be passed as a plain function pointer.
    static u8 hold = 1;
    MON_InputHookSet([]() -> u8 { return hold; });
    Type("ab");
    EXPECT_EQ("", console.Fresh());
    hold = 0;
    Type("");
    KRN_ClockStep(3);
    EXPECT_EQ("unknown>> ab", console.Fresh()) << "the waiting keys are read once the hook lets go";
    MON_InputHookSet(nullptr);

    MON_ConsoleRxEnable(0);
    Type("cd");
    EXPECT_EQ("", console.Fresh());
    MON_ConsoleRxEnable(1);
    Type("\r");
    // No prompt comes first because the line begun with "ab" is still open; "cd" was kept while
    // receiving was off and now continues it.
    EXPECT_EQ("cd\n\rInvalid command\n", console.Fresh());
}

TEST_F(MonTest, OwnHelpItem) {
    Type("help help\r", 10);
    std::string out = console.Fresh();
    EXPECT_NE(std::string::npos,
              out.find("Command: help - list commands or show syntax\nSyntax:  help [<command>]\n"))
        << out;
    Type("help\r", 10);
    out = console.Fresh();
    EXPECT_NE(std::string::npos,
              out.find("Available commands:\nhelp            \n\n\n"
                       "\tUse `help <command>' for short description and syntax.\n\n"))
        << out;
    EXPECT_EQ(std::string::npos, out.find("Invalid command"));
    // The word has to match as a whole: "helpme" begins with "help" but is not taken for it.
    Type("helpme\r", 10);
    EXPECT_NE(std::string::npos, console.Fresh().find("Invalid command\n"));
}

// The four texts show the meaning of the argument: 2 reports the state and leaves it alone, 0
// enables and 1 disables. The getter reads 0 once access is disabled again.
TEST_F(MonTest, EngineeringAccessShow) {
    KRN_RunAsTask([] {
        MON_EngineeringAccessShow(2);
        MON_EngineeringAccessShow(0);
        MON_EngineeringAccessShow(2);
        MON_EngineeringAccessShow(1);
    });
    KRN_ClockStep(5);
    EXPECT_EQ(
        "Engineering access is disabled\nEngineering access is enabled\n"
        "Engineering access is enabled\nEngineering access is disabled\n",
        console.Fresh());
    EXPECT_EQ(0, MON_EngineeringAccessGet());
}

}  // namespace

// ---- With the command-tree parser ------------------------------------------------------
namespace {

u32 g_value = 0;
// Counts the calls of F_Value. A boot does not reset it, and the handler test expects it to start
// from 0.
u32 g_runs = 0;

int F_Value(MON_CmdContext context) {
    ++g_runs;
    // Fetches the argument by the name of its record in kMonTestCmds, so the two strings must stay
    // equal.
    MOP_ArgIntegerGet("value", &g_value);
    MON_CmdPrintf(context, 0, "value is %u\n", g_value);
    return MON_CmdEnd(context, 0);
}
int F_Fail(MON_CmdContext context) { return MON_CmdEnd(context, MON_ERR_CMD_FAILED, "Bad value %d", 7); }
int F_Ask(MON_CmdContext context) {
    const u8 yes = MON_YesNoAsk("Really?", 0, 10, 1);
    // The answer no ends the command with 47000 from kTestRows, which gives the test a text to
    // look for that differs from success.
    return MON_CmdEnd(context, yes ? 0 : 47000);
}
int F_Slow(MON_CmdContext context) {
    MON_CmdPrintf(context, 0, "slow begins\n");
    NU_Sleep(40);  // another task prints meanwhile: no line is being typed
    MON_CmdPrintf(context, 0, "slow ends\n");
    return MON_CmdEnd(context, 0);
}

// The level column forms the tree: "montest" at 1 is the parent of the level 2 records after it.
// "ask", "fail" and "slow" are matched as words, while "value" has an argument type and takes the
// number in "montest 12".
const MOP_CmdRecord kMonTestCmds[] = {
    {"montest", nullptr, nullptr, "Monitor test commands", 1, MOP_ACCESS_FIELD},
    {"ask", F_Ask, nullptr, "Ask a question", 2, MOP_ACCESS_FIELD},
    {"fail", F_Fail, nullptr, "Fail with a text", 2, MOP_ACCESS_FIELD},
    {"slow", F_Slow, nullptr, "Take two seconds", 2, MOP_ACCESS_FIELD},
    {"value", F_Value, &MOP_ArgTypeUnsigned, "A value", 2, MOP_ACCESS_FIELD},
};

// The command table is registered between MOP_Initialize and MOP_LateInitialize; keep new tables
// in that gap.
void ParserBootInit(void* first_free) {
    BootInit(first_free);
    MOP_Initialize();
    MOP_CMD_TABLE_REGISTER(kMonTestCmds);
    MOP_LateInitialize();
}

class MonParserTest : public MonTest {
  protected:
    // Repeats the steps of the base class instead of calling it, because the base would boot
    // without the parser.
    void SetUp() override {
        KRN_Boot(0, nullptr, ParserBootInit, KRN_CLOCK_VIRTUAL);
        ASSERT_TRUE(WaitFor("Machine Serial Number:"));
        console.Fresh();
    }
};

TEST_F(MonParserTest, HelpListsTheTreeThenTheMonitorsOwnCommands) {
    Type("help\r", 20);
    const std::string out = console.Fresh();
    const size_t tree = out.find("Type 'help <command>' for help on a specific command.\n");
    const size_t own = out.find("Available commands:\nhelp            \n\n\n"
                                "\tUse `help <command>' for short description and syntax.\n\n");
    ASSERT_NE(std::string::npos, tree) << out;
    ASSERT_NE(std::string::npos, own) << out;
    // Both lists come from one "help" line, and the parser's list must be complete before the
    // monitor adds its own.
    EXPECT_LT(tree, own);
    EXPECT_NE(std::string::npos, out.find("montest")) << out;
    EXPECT_EQ(out.find("Type 'help <command>'"), out.rfind("Type 'help <command>'")) << "the tree's list once";
    EXPECT_EQ(std::string::npos, out.find("Invalid command"));
}

// The comment part is echoed but does not reach the parser, so "montest 12 ; a comment" runs with
// the single argument 12. Command words match in either case, and a line the parser does not know
// gets the monitor's "Invalid command" once.
TEST_F(MonParserTest, LinesRunTheirHandlerInTheMonitorTask) {
    Type("montest 12 ; a comment\r", 10);
    EXPECT_EQ(1u, g_runs);
    EXPECT_EQ(12u, g_value);
    EXPECT_EQ("unknown>> montest 12 ; a comment\n\rvalue is 12\n*** Command Complete\n", console.Fresh());
    Type(";montest 13\r", 10);
    EXPECT_EQ(1u, g_runs) << "a comment line runs nothing";
    console.Fresh();
    Type("MONTEST 14\r", 10);
    EXPECT_EQ(14u, g_value);
    console.Fresh();
    Type("nosuchcommand 1\r", 10);
    EXPECT_EQ("unknown>> nosuchcommand 1\n\rInvalid command\n", console.Fresh());
    Type("montest fail\r", 10);
    EXPECT_EQ("unknown>> montest fail\n\r*** Command Failed: 33701\n   [Bad value 7]\n", console.Fresh());
}

TEST_F(MonParserTest, QuestionFromAHandlerTakesTheNextKey) {
    Type("montest ask\r", 30);
    EXPECT_TRUE(WaitFor("Really?(Y/N)"));
    // The n goes to the question and not to a new line, so it ends the handler with 47000.
    Type("n", 30);
    EXPECT_TRUE(WaitFor("No\n*** Command Failed: 47000\n   [Motor 0 stalled]\n"));
    // Here the y is typed ahead, right behind the return, and has to wait until the handler asks.
    Type("montest ask\ry", 30);
    EXPECT_TRUE(WaitFor("Really?(Y/N)Yes\n*** Command Complete\n"));
}

// The handler sleeps 40 ticks inside the monitor task. The typed line is already finished by then,
// so output from other tasks is not held back and lands between the handler's own two texts.
TEST_F(MonParserTest, OtherTasksPrintWhileAHandlerWaits) {
    Type("montest slow\r");
    KRN_RunAsTask([] { MON_Printf("meanwhile\n"); });
    EXPECT_TRUE(WaitFor("slow ends\n*** Command Complete\n", 60));
    const std::string out = console.Fresh();
    EXPECT_NE(std::string::npos, out.find("slow begins\nmeanwhile\nslow ends\n")) << out;
}

}  // namespace
