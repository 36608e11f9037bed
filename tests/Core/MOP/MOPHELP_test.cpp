// Help listings on a fixture tree: the word list, the brief list, path lines
// (options, keyword values, borrowed texts), the tree, the search and the
// node dump, and what the access level hides.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "MOPTEST.h"

namespace {

using moptest::Exec;

// Each test boots the parser with the fixture tree next to its own commands, runs one help line
// through Exec and compares the listing, mostly to the character. Build starts each test afresh at
// field level, and tests that need more raise the level with an "access" line first. Col builds
// the expected two-column lines, so the expectations follow one layout rule. The fixture has a row
// for each special case: group, argument, option, retired, unavailable, alias and developer-only
// command.
constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 D = MOP_ACCESS_DEVELOPER;
// This and TWO are flags or'ed into the level byte of a record, beside the depth in the tree.
constexpr u8 OPT = MOP_LEVEL_OPTIONAL;
// Marks a help string that holds two texts with a NUL between them. For "ws" the tree prints the
// first, "Workstation link", and the brief list the second, "Workstation link commands".
constexpr u8 TWO = MOP_LEVEL_TWO_HELP;

// The handler does nothing, since these tests list commands and do not run them. What counts is
// that a record has one: "ws" has none and gets no path line of its own.
int H(MON_CmdContext) { return 0; }

// Returning 0 makes the command unavailable, which keeps "later" out of the word list and shows as
// "No" in the node dump.
u32 NotNow(UNSIGNED* word) {
    MOP_AvailabilityReasonSet(word, "Not with this option.");
    return 0;
}

// A record belongs to the nearest one above it with a lower level, so the order of rows is the
// shape of the tree. The empty text of "mode" is deliberate: its path line borrows "Show things"
// from "show". For "wsalias" the text is not a description but the path of the command it stands
// for.
const MOP_CmdRecord kHelpFixture[] = {
    {"ws", nullptr, nullptr, "Workstation link\0Workstation link commands", 1 | TWO, F},
    {"ip", H, nullptr, "Show the link address", 2, F},
    {"port", H, &MOP_ArgTypeUnsigned, "Port number", 2, F},
    {"show", nullptr, nullptr, "Show things", 1, F},
    {"status", H, nullptr, "Show status", 2, F},
    {"mode", H, &MOP_ArgTypeOnOff, "", 2, F},
    {"flags", H, nullptr, "Flag command", 1, F},
    {"-a", H, nullptr, "Flag a", 2 | OPT, F},
    {"-b", H, nullptr, "Flag b", 2 | OPT, F},
    {"secret", H, nullptr, "Developer thing", 1, D},
    {"gone", MOP_RetiredHandler, nullptr, "ws ip", 1, F},
    {"later", H, nullptr, "Not now", 1, F, NotNow},
    {"wsalias", MOP_AliasHandler, nullptr, "ws ip", 1, F},
};

void Build() {
    moptest::Boot([] { MOP_CMD_TABLE_REGISTER(kHelpFixture); });
}

// A listing line: text padded with blanks to column 35, then the help; a text
// reaching column 35 gets a line of its own.
std::string Col(const std::string& left, const std::string& help) {
    // The length counts the indent and the trailing blank. "  tud create [<period>] <command+> "
    // is exactly 35 long and therefore already takes the two-line form, while "  ws ip " is padded
    // by 27 blanks.
    if (left.size() >= 35) return left + "\n" + std::string(35, ' ') + help + "\n";
    return left + std::string(35 - left.size(), ' ') + help + "\n";
}

// Ends the output of a line that was carried out. It is missing when a word is unknown or access
// is denied.
const std::string kDone = "*** Command Complete\n";

TEST(HelpWords, FieldLevelShowsVisibleTopLevelWordsFourToALine) {
    Build();
    // Starts at 1 so that the 0 below proves that Exec stored a result.
    u8 taken = 1;
    const std::string out = Exec("help", &taken);
    EXPECT_EQ(0, taken);  // the monitor adds its own list
    EXPECT_EQ("Available commands:\n"
              "        access          flags           help            macro\n"
              "        show            tud             ws              wsalias\n"
              "\n\n"
              "        Type 'help <command>' for help on a specific command.\n"
              "\n" +
                  kDone,
              out);
}

// A word is searched for with a blank before it and a blank or line end after it, because the last
// word of a row is not padded. A plain search for "db" could also hit part of a longer word.
TEST(HelpWords, DeveloperLevelShowsEveryWord) {
    Build();
    Exec("access dev");
    const std::string out = Exec("help");
    for (const char* word : {"db", "dl", "dw", "secret", "wb", "wl", "ww"})
        EXPECT_TRUE(out.find(std::string(" ") + word + " ") != std::string::npos ||
                    out.find(std::string(" ") + word + "\n") != std::string::npos)
            << word;
    EXPECT_EQ(std::string::npos, out.find("gone"));   // retired
    EXPECT_EQ(std::string::npos, out.find("later"));  // not available
}

TEST(HelpBrief, UsesGroupTextsAndDecoratesAliases) {
    Build();
    EXPECT_EQ("Available commands:\n" + Col("  access ", "Display/change access to monitor commands") +
                  Col("  flags ", "Flag command") + Col("  help ", "Brief list of available commands") +
                  Col("  macro ", "Diagnostic monitor macro commands") + Col("  show ", "Show things") +
                  Col("  tud ", "Timed update commands") + Col("  ws ", "Workstation link commands") +
                  Col("  wsalias ", "Alias for the command: ws ip") + "\n" +
                  "  Type 'help <command>' for help on a specific command.\n\n" + kDone,
              Exec("help -brief"));
}

// A group lists the full path of each child after an empty first line. Words are printed plain and
// arguments in angle brackets.
TEST(HelpCommand, PathLinesOfOneCommand) {
    Build();
    EXPECT_EQ("\n" + Col("  ws ip ", "Show the link address") + Col("  ws <port> ", "Port number") + kDone,
              Exec("help ws"));
}

// Naming the exact path gives its line without the empty first line. As "mode" is a keyword type,
// its possible values follow.
TEST(HelpCommand, TwoWordsAddKeywordValuesAndBorrowTheWordsText) {
    Build();
    EXPECT_EQ(Col("  show <mode> ", "Show things") +
                  "  Possible values for 'mode' are:\n"
                  "    off\n"
                  "    on\n" +
                  kDone,
              Exec("help show mode"));
}

// "flags" can run alone and has two optional children, so it is shown once with the collective
// "[options]" and then once for each option, indented two further.
TEST(HelpCommand, OptionalAlternativesListedAsOptions) {
    Build();
    EXPECT_EQ("\n" + Col("  flags [options] ", "Flag command") + Col("    flags [-a] ", "Flag a") +
                  Col("    flags [-b] ", "Flag b") + kDone,
              Exec("help flags"));
}

TEST(HelpCommand, ArgumentNodeReachedByItsName) {
    Build();
    // port is not a keyword type: no values are listed.
    EXPECT_EQ(Col("  ws <port> ", "Port number") + kDone, Exec("help ws port"));
}

// Printing nothing and leaving the line untaken lets the monitor give its own answer, without a
// second message from the parser.
TEST(HelpCommand, UnknownWordIsLeftToTheMonitor) {
    Build();
    u8 taken = 1;
    EXPECT_EQ("", Exec("help nosuch", &taken));
    EXPECT_EQ(0, taken);
}

// "db" exists but lies above field level. Only the hint is printed, so the user learns that there
// is more without seeing the command.
TEST(HelpCommand, HiddenCommandSaysMoreHelpExists) {
    Build();
    EXPECT_EQ("<<More help available at higher access levels>>\n" + kDone, Exec("help db"));
}

TEST(HelpAll, FieldLevelEndsWithMoreHelpLine) {
    Build();
    const std::string out = Exec("help -all");
    const std::string tail = "<<More help available at higher access levels>>\n" + kDone;
    // Fatal, because the substr below would start before the text if the output were shorter than
    // the tail.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(tail, out.substr(out.size() - tail.size()));
    EXPECT_NE(std::string::npos, out.find(Col("  tud create [<period>] <command+> ", "Diagnostic monitor command to call")));
    EXPECT_EQ(std::string::npos, out.find("secret"));
    // Two blanks before the name match the start of a path line, so "db" inside other text does
    // not count.
    EXPECT_EQ(std::string::npos, out.find("  db "));
}

TEST(HelpAll, DeveloperLevelHasNothingHidden) {
    Build();
    Exec("access dev");
    const std::string out = Exec("help -all");
    EXPECT_EQ(std::string::npos, out.find("<<More help"));
    EXPECT_NE(std::string::npos, out.find(Col("  db <address> [<quantity>] ", "Number of bytes to display [defaults to 16]")));
    EXPECT_NE(std::string::npos, out.find(Col("  secret ", "Developer thing")));
}

// Each level adds two blanks, and a node shows only its own word instead of the full path.
// "[<period>]" at six blanks is therefore on the third level, below "tud create".
TEST(HelpTree, IndentsByDepth) {
    Build();
    const std::string out = Exec("help -tree");
    EXPECT_NE(std::string::npos,
              out.find(Col("  ws ", "Workstation link") + Col("    ip ", "Show the link address") +
                       Col("    <port> ", "Port number")));
    EXPECT_NE(std::string::npos, out.find(Col("      [<period>] ", "Update period (default is 5.0 seconds)") +
                                          Col("        <command+> ", "Diagnostic monitor command to call")));
    EXPECT_EQ(std::string::npos, out.find("secret"));
}

// A search line with its complete expected output, from the sentence that explains the pattern to
// the closing line.
struct SearchCase {
    const char* line;
    std::string output;
};

class HelpSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(HelpSearch, ListsMatchingPaths) {
    Build();
    EXPECT_EQ(GetParam().output, Exec(GetParam().line));
}

const std::string kMore = "<<More help available at higher access levels>>\n";
const std::string kEnd = "Command search complete.\n" + kDone;

// The sentence reads the pattern back: text before the first star must start the command, the
// other pieces must be contained. "wsalias" is found by "ws*ip" although "ip" occurs only in its
// alias text "ws ip". An empty line separates different top-level commands. The hint about higher
// levels is printed even when nothing matches, since this level hides commands in any case.
INSTANTIATE_TEST_SUITE_P(
    Wildcards, HelpSearch,
    ::testing::Values(
        SearchCase{"help ws*ip", "Command search - must start with 'ws' and contain: 'ip'.\n\n" +
                                     Col("  ws ip ", "Show the link address") + "\n" +
                                     Col("  wsalias ", "Alias for the command: ws ip") + kMore + kEnd},
        SearchCase{"help WS*", "Command search - must start with 'ws'.\n\n" + Col("  ws ip ", "Show the link address") +
                                   Col("  ws <port> ", "Port number") + "\n" +
                                   Col("  wsalias ", "Alias for the command: ws ip") + kMore + kEnd},
        SearchCase{"help *flag", "Command search - must contain: 'flag'.\n\n" +
                                     Col("  flags [options] ", "Flag command") + Col("    flags [-a] ", "Flag a") +
                                     Col("    flags [-b] ", "Flag b") + kMore + kEnd},
        SearchCase{"help sh*stat*us", "Command search - must start with 'sh' and contain: 'stat' and 'us'.\n\n" +
                                          Col("  show status ", "Show status") + kMore + kEnd},
        SearchCase{"help *nomatch", "Command search - must contain: 'nomatch'.\n" + kMore + kEnd}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Raising the level brings "db" into the result. It is listed twice because it can end after the
// address or go on with a quantity. "dw" must stay out, as it does not match the pattern.
TEST(HelpSearch, ExpertSeesMemoryCommands) {
    Build();
    Exec("access expert");
    const std::string out = Exec("help *db");
    EXPECT_EQ(0u, out.find("Command search - must contain: 'db'.\n"));
    EXPECT_NE(std::string::npos, out.find(Col("  db <address> ", "Address in hex")));
    EXPECT_NE(std::string::npos, out.find(Col("  db <address> [<quantity>] ", "Number of bytes to display [defaults to 16]")));
    EXPECT_EQ(std::string::npos, out.find("  dw "));
}

TEST(HelpDebug, DeveloperOnlyNodeDump) {
    Build();
    // Denial is an error text alone, without the completion line and without any part of the dump.
    EXPECT_EQ("Error: Access denied.\n\n", Exec("help -debug"));
    Exec("access dev");
    const std::string out = Exec("help -debug");
    EXPECT_EQ(0u, out.find("\nNode          NodeLev     AccessLev           Supported      NN SN\n" +
                           std::string(67, '-') + "\n"));
    const u16 later = [] {
        u16 n = 0;
        // The lookup is run inside a task, and the lambda around it hands the node number back to
        // the test.
        moptest::InTask([&] { n = MOP_TopLevelFind("later"); });
        return n;
    }();
    // Rebuilds the dump row of "later" column by column; the runs of blanks are flag columns that
    // do not apply to it. The "No" comes from NotNow returning 0.
    char line[120];
    std::snprintf(line, sizeof(line), "%-3u %-14s %2u Token CB   %2u %s%s%s%sNo  ", later, "later", 1u, 3u, "     ",
                  "      ", "     ", "    ");
    EXPECT_NE(std::string::npos, out.find(line)) << line;
    char count[80];
    std::snprintf(count, sizeof(count), "Registered command nodes      = %u\nCalculated number of nodes    = %u\n",
                  MOP_TreeData.registered, MOP_TreeData.count);
    EXPECT_NE(std::string::npos, out.find(count));
    // The fixture adds 13 nodes to the parser's own records: retired, unavailable and hidden
    // commands count as well, since they are left out of listings but not of the tree.
    EXPECT_EQ(MOP_OWN_RECORDS + sizeof(kHelpFixture) / sizeof(kHelpFixture[0]), MOP_TreeData.count);
}

}  // namespace
