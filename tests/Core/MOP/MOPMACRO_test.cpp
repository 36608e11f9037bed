// Macros: recording, replay with '#' parameters and extra tokens, the
// refusals, listing, help on a macro and deletion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MOPTEST.h"

namespace {

using moptest::Exec;

constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 REP = MOP_LEVEL_REPEAT;

// Holds the tokens from the latest run of HShow. A line that is refused before the handler runs
// leaves the old contents in place, so clear it first if a test must prove that nothing ran.
std::vector<std::string> g_words;

// Collects every occurrence of the repeatable "what" argument in typed order, then ends through
// MOP_CmdEnd, which prints the completion line that the replay tests expect as kDone.
int HShow(MON_CmdContext context) {
    g_words.clear();
    for (u16 i = 0; i < MOP_ArgCount("what"); ++i) g_words.emplace_back(MOP_ArgTextGetNth("what", i));
    return MOP_CmdEnd(context, 0);
}

// The last number is the depth: "what" at 2 hangs under "show" at 1. REP lets it take several
// tokens, which the tests on appended tokens rely on.
const MOP_CmdRecord kFixture[] = {
    {"show", nullptr, nullptr, "Show things", 1, F},
    {"what", HShow, &MOP_ArgTypeString, "What to show", 2 | REP, F},
};

// FULL brings up messaging as well as the parser, because macro texts are kept in string buffers.
void Build() {
    moptest::Boot([] { MOP_CMD_TABLE_REGISTER(kFixture); }, moptest::FULL);
}

const std::string kDone = "*** Command Complete\n";
std::string Failed(const std::string& text) { return "*** Command Failed: 33701\n   [" + text + "]\n"; }

TEST(Macro, RecordAndReplayWithParameters) {
    Build();
    EXPECT_EQ("Macro 'sh' has been created\n" + kDone, Exec("macro create sh show #"));
    g_words.clear();
    u8 taken = 0;
    EXPECT_EQ(kDone, Exec("sh status", &taken));
    EXPECT_EQ(1, taken);
    EXPECT_EQ((std::vector<std::string>{"status"}), g_words);
    // The '#' takes a, then b and "c d" follow at the end, giving show a b "c d". The quoted pair
    // stays one token.
    Exec("SH a b \"c d\"");  // names match without case; extra tokens are appended
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c d"}), g_words);
    // One '#' and no token to fill it: the macro name is still recognised, so the line counts as
    // taken although the command does not run.
    EXPECT_EQ("Error: Too few parameters entered for user defined macro\n\n", Exec("sh", &taken));
    EXPECT_EQ(1, taken);
}

// Tokens fill the '#' marks from left to right around the fixed word, so one token for two marks
// is refused.
TEST(Macro, TwoParametersInOrder) {
    Build();
    Exec("macro create two show # middle #");
    Exec("two first last");
    EXPECT_EQ((std::vector<std::string>{"first", "middle", "last"}), g_words);
    EXPECT_EQ("Error: Too few parameters entered for user defined macro\n\n", Exec("two first"));
}

TEST(Macro, ListAndHelp) {
    Build();
    Exec("macro create sh show #");
    Exec("macro create all show everything");
    EXPECT_EQ("Available macros:\nsh -> show #\nall -> show everything\n" + kDone, Exec("macro"));
    EXPECT_EQ("  'sh' is a macro equivalent to the command: 'show #'\n"
              "  '#' shows the position of arguments\n"
              "  Type 'macro' for a list of user defined macros\n" +
                  kDone,
              Exec("help sh"));
    EXPECT_EQ("  'all' is a macro equivalent to the command: 'show everything'\n"
              "  Type 'macro' for a list of user defined macros\n" +
                  kDone,
              Exec("help all"));
}

TEST(Macro, Refusals) {
    Build();
    Exec("macro create sh show #");
    EXPECT_EQ(Failed("Could not create macro 'sh': macro already exists\n"), Exec("macro create sh show x"));
    EXPECT_EQ(Failed("Could not create macro 'SH': macro already exists\n"), Exec("macro create SH show x"));
    EXPECT_EQ(Failed("Could not create macro 'tud': name matches an existing command\n"),
              Exec("macro create tud show x"));
    EXPECT_EQ(Failed("Could not create macro: cannot call a macro from a macro\n"), Exec("macro create m2 sh x"));
    // With sh this makes ten macros: sh plus m2 to m10. The name m2 is still free because its
    // earlier creation was refused, and m11 is then the eleventh.
    for (int i = 2; i <= 10; ++i) Exec(("macro create m" + std::to_string(i) + " show x").c_str());
    EXPECT_EQ(Failed("Could not create macro 'm11': maximum allowable number of macros already defined\n"),
              Exec("macro create m11 show x"));
}

TEST(Macro, Delete) {
    Build();
    Exec("macro create sh show #");
    // A second macro stays behind after sh is deleted, so that -all has something to remove.
    Exec("macro create other show y");
    EXPECT_EQ("Macro 'sh' has been deleted\n" + kDone, Exec("macro delete sh"));
    EXPECT_EQ(Failed("Cannot delete unknown macro 'sh'\n"), Exec("macro delete sh"));
    u8 taken = 1;
    EXPECT_EQ("", Exec("sh x", &taken));
    EXPECT_EQ(0, taken);  // no longer a macro: the monitor says "Invalid command"
    EXPECT_EQ("All macros have been deleted\n" + kDone, Exec("macro delete -all"));
    EXPECT_EQ("Available macros:\n" + kDone, Exec("macro"));
}

TEST(Macro, StringBuffersAreGivenBack) {
    Build();
    MSG_PoolInfo before;
    moptest::InTask([&] { MSG_PoolInfoGet(&before); });
    Exec("macro create a show x");
    Exec("macro create b show y");
    Exec("tud create 100 show z");
    MSG_PoolInfo during;
    moptest::InTask([&] { MSG_PoolInfoGet(&during); });
    Exec("macro delete -all");
    Exec("tud delete all");
    MSG_PoolInfo after;
    moptest::InTask([&] { MSG_PoolInfoGet(&after); });
    // Two macros and one timed update hold three string buffers between them; deleting both kinds
    // must bring the free count back to its starting value.
    EXPECT_EQ(before.str_free - 3, during.str_free);
    EXPECT_EQ(before.str_free, after.str_free);
}

}  // namespace
