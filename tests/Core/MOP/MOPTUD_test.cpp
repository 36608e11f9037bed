// Timed updates on the virtual clock: creation, listing, deletion, periods,
// rounding of short waits to one tick, unknown commands, and lines run by the
// update task never mixing with a line being parsed.
#include <gtest/gtest.h>

#include <string>

#include "MOPTEST.h"

namespace {

using moptest::Exec;
using moptest::Out;

constexpr u8 F = MOP_ACCESS_FIELD;

// Written by the handlers and kept from test to test within a process, so each test that compares
// a counter sets it to 0 first.
int g_count;
MON_CmdContext g_context;
int g_other;
std::string g_before;
std::string g_after;

int HCount(MON_CmdContext context) {
    ++g_count;
    g_context = context;
    return MOP_CmdEnd(context, 0);
}

// Reads its argument before and after a sleep. Were an update line parsed in between, the second
// read would give that line's value instead.
int HSlow(MON_CmdContext context) {
    g_before = MOP_ArgTextGet("word");
    NU_Sleep(5);  // lets the update task run meanwhile
    g_after = MOP_ArgTextGet("word");
    return MOP_CmdEnd(context, 0);
}

int HOther(MON_CmdContext context) {
    ++g_other;
    return MOP_CmdEnd(context, 0);
}

// "slow" and "other" both call their argument "word", so a mix-up of two lines would show in the
// value read.
const MOP_CmdRecord kFixture[] = {
    {"ps", HCount, nullptr, "Count runs", 1, F},
    {"slow", nullptr, nullptr, "Slow command", 1, F},
    {"word", HSlow, &MOP_ArgTypeString, "Word", 2, F},
    {"other", nullptr, nullptr, "Other command", 1, F},
    {"word", HOther, &MOP_ArgTypeString, "Word", 2, F},
};

void Build() {
    moptest::Boot([] { MOP_CMD_TABLE_REGISTER(kFixture); }, moptest::FULL);
}

bool Contains(const std::string& text) { return Out().find(text) != std::string::npos; }

TEST(TudTicks, ShortWaitsRoundUpToOneTick) {
    struct Case {
        u32 ms;
        UNSIGNED ticks;
    };
    // A tick is 50 ms and the remainder is dropped, but the result is at least 1: 99 gives 1, 120
    // gives 2, 65535 gives 1310, and 10 is raised from 0 to 1.
    for (const Case& c : {Case{0, 1}, Case{10, 1}, Case{49, 1}, Case{50, 1}, Case{99, 1}, Case{100, 2}, Case{120, 2},
                          Case{5000, 100}, Case{65535, 1310}})
        EXPECT_EQ(c.ticks, MOP_TudTicksFromMs(c.ms)) << c.ms;
}

TEST(Tud, CreateListDeleteMessages) {
    Build();
    // Without a period in the line, 5 seconds are taken.
    EXPECT_EQ("Timed Update #1 has been created.  Update period = 5.000 seconds.\n*** Command Complete\n",
              Exec("tud create ps"));
    EXPECT_EQ("Timed Update #2 has been created.  Update period = 0.500 seconds.\n*** Command Complete\n",
              Exec("tud create 0.5 ps"));
    EXPECT_EQ("Active Timed Updates:\n"
              "# 1 period = 5.000 seconds -> ps \n"
              "# 2 period = 0.500 seconds -> ps \n"
              "*** Command Complete\n",
              Exec("tud"));
    EXPECT_EQ("Timed Update #1 - ps  has been deleted.\n*** Command Complete\n", Exec("tud delete 1"));
    EXPECT_EQ("*** Command Failed: 33701\n   [Timed Update #1 does not exist]\n", Exec("tud delete 1"));
    // Numbers run from 1 to 10. 0 and 11 lie just outside and get the same answer as a number not
    // in use.
    EXPECT_EQ("*** Command Failed: 33701\n   [Timed Update #0 does not exist]\n", Exec("tud delete 0"));
    EXPECT_EQ("*** Command Failed: 33701\n   [Timed Update #11 does not exist]\n", Exec("tud delete 11"));
    EXPECT_EQ("All Timed Updates have been deleted.\n*** Command Complete\n", Exec("tud delete all"));
    EXPECT_EQ("Active Timed Updates:\n*** Command Complete\n", Exec("tud"));
    EXPECT_EQ("*** Command Failed: 33701\n   [Could not create Timed Update:  Period must be greater than zero]\n",
              Exec("tud create 0 ps"));
    // The 5 is taken as the period, which leaves no command to run.
    EXPECT_EQ("Error: Command is missing parameter(s).\n\n", Exec("tud create 5"));
}

TEST(Tud, EleventhUpdateIsRefused) {
    Build();
    // Ten updates fill the table, so the next create is refused whatever its period.
    for (int i = 1; i <= 10; ++i) Exec("tud create 100 ps");
    EXPECT_EQ("*** Command Failed: 33701\n   [Could not create Timed Update 'ps ': maximum allowable number of TUDs "
              "already defined]\n",
              Exec("tud create ps"));
}

TEST(Tud, RunsAtItsPeriodWithoutCompletionLines) {
    Build();
    g_count = 0;
    Exec("tud create 1 ps");
    // Drops the answer to "tud create", whose own completion line would fail the last check.
    Out().clear();
    // The condition is never true, so the clock runs the full 100 ticks. A period of 1 second is
    // 20 ticks, which gives five runs, or six when one more falls at the edge.
    KRN_RunUntil([] { return false; }, 100);  // 5 seconds
    EXPECT_GE(g_count, 5);
    EXPECT_LE(g_count, 6);
    EXPECT_EQ(MOP_CONTEXT_TIMED_UPDATE, g_context);
    EXPECT_FALSE(Contains("*** Command Complete"));
}

TEST(Tud, PeriodShorterThanATickRunsEveryTick) {
    Build();
    g_count = 0;
    // 10 ms is raised to one tick. Ten runs within 15 ticks leave five ticks for the start.
    Exec("tud create 0.01 ps");
    EXPECT_TRUE(KRN_RunUntil([] { return g_count >= 10; }, 15));
}

TEST(Tud, UnknownCommandIsDeletedAtItsFirstRun) {
    Build();
    // Creation takes the line without looking its command up; only the first run finds it unknown.
    Exec("tud create nosuch thing");
    EXPECT_TRUE(KRN_RunUntil([] { return Contains("This Timed Update has been deleted.\n"); }, 5));
    EXPECT_TRUE(Contains("Timed Update #1 refers to an unknown monitor command 'nosuch thing '\n"));
    EXPECT_EQ("Active Timed Updates:\n*** Command Complete\n", Exec("tud"));
}

TEST(Tud, UpdateLinesWaitForTheLineBeingParsed) {
    Build();
    g_other = 0;
    // 0.05 seconds is one tick, so the update falls due several times within the five ticks that
    // HSlow sleeps.
    Exec("tud create 0.05 other zzz");
    // Shows that the update does run before the slow line is typed; otherwise the unchanged
    // argument would prove nothing.
    EXPECT_TRUE(KRN_RunUntil([] { return g_other >= 1; }, 5));
    const int before = g_other;
    Exec("slow hello");
    EXPECT_EQ("hello", g_before);
    EXPECT_EQ("hello", g_after);
    // The update has to wait, not get lost. The count was taken before the slow line, so a run at
    // any time since then satisfies this.
    EXPECT_TRUE(KRN_RunUntil([&] { return g_other > before; }, 5));
}

}  // namespace
