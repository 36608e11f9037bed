// Parsing lines against a fixture tree: results 1-6 and 101-103, optional and
// repeatable nodes, the getters, access levels, aliases and retired commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MOPTEST.h"

namespace {

using moptest::Exec;

constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 E = MOP_ACCESS_EXPERT;
constexpr u8 OPT = MOP_LEVEL_OPTIONAL;
constexpr u8 REP = MOP_LEVEL_REPEAT;

// What the last handler saw.
struct Seen {
    std::string handler;
    MON_CmdContext context = 0;
    std::vector<std::string> names;
    s32 count = -1;
    u8 count_present = 0;
    u32 mode = 99;
};
Seen g_seen;

// Tests for "count" before reading it, because asking for an absent argument fails the command.
// Returning 0 without MOP_CmdEnd keeps the output empty, which the parsing cases compare exactly.
int HRun(MON_CmdContext context) {
    g_seen = Seen{};
    g_seen.handler = "run";
    g_seen.context = context;
    g_seen.count_present = MOP_ArgPresent("count");
    if (g_seen.count_present) MOP_ArgIntegerGet("count", &g_seen.count);
    for (u16 i = 0; i < MOP_ArgCount("name"); ++i) g_seen.names.emplace_back(MOP_ArgTextGetNth("name", i));
    return 0;
}

// The argument is looked up by its full node name "on|off"; the converter turns the typed word
// into 1 or 0.
int HMode(MON_CmdContext context) {
    g_seen = Seen{};
    g_seen.handler = "mode";
    g_seen.context = context;
    MOP_ArgIntegerGet("on|off", &g_seen.mode);
    return 0;
}

// Builds the text in a fixed order, a before b, so the result does not depend on the order typed.
int HFlags(MON_CmdContext) {
    g_seen = Seen{};
    g_seen.handler = std::string("flags") + (MOP_ArgPresent("-a") ? " a" : "") + (MOP_ArgPresent("-b") ? " b" : "");
    return 0;
}

int HPlain(MON_CmdContext) {
    g_seen = Seen{};
    g_seen.handler = "plain";
    return 0;
}

// Leaves g_seen alone; its test looks at the failure text and the mismatch count instead.
int HGreedy(MON_CmdContext) {
    // Asks for an optional argument without testing it first.
    s32 value = 0;
    MOP_ArgIntegerGet("count", &value);
    return 0;
}

int HString(MON_CmdContext) {
    // Room for three characters and the terminator: abcdef arrives as abc.
    char small[4];
    MOP_ArgStringGet("word", small, sizeof(small));
    g_seen = Seen{};
    g_seen.handler = std::string("string ") + small;
    return 0;
}

// Like HFlags it reports in a fixed order: width, height, then -v. The comma operator runs the
// getter first, so v is filled before it is turned into text.
int HKeyValues(MON_CmdContext) {
    g_seen = Seen{};
    g_seen.handler = "kv";
    s32 v = 0;
    if (MOP_ArgPresent("width")) g_seen.handler += (MOP_ArgIntegerGet("width", &v), " w" + std::to_string(v));
    if (MOP_ArgPresent("height")) g_seen.handler += (MOP_ArgIntegerGet("height", &v), " h" + std::to_string(v));
    if (MOP_ArgPresent("-v")) g_seen.handler += " v";
    return 0;
}

// Zero means not available. The reason stored through word is printed after "Command not
// supported."
u32 NotNow(UNSIGNED* word) {
    MOP_AvailabilityReasonSet(word, "This command is only available with the Autoloader option.");
    return 0;
}

u32 Always(UNSIGNED*) { return 1; }

// Reaches converter results that ordinary types would not give: '!' yields MOP_CONV_INVALID, which
// prints the text from kOdd, and '?' yields 104, which the parser reports as an unknown error.
u16 HalfValid(const char* token, u32* value) {
    *value = 0;
    if (token[0] == '!') return MOP_CONV_INVALID;
    if (token[0] == '?') return 104;
    return MOP_CONV_NOT_THIS;
}
const MOP_ArgType kOdd = {"odd", HalfValid, 0, nullptr, MOP_CONV_INVALID, "Bangs are not allowed", 0, nullptr};

// The number gives the depth, and a record belongs to the nearest earlier one that is a level
// shallower, so order matters: "name" sits under "count", which OPT allows to be skipped. For
// MOP_AliasHandler the description is the line to run, and for MOP_RetiredHandler it is the
// command to refer to. "-w" and "-h" have no handler of their own, so they need the value below
// them.
const MOP_CmdRecord kFixture[] = {
    {"fx", nullptr, nullptr, "Fixture commands", 1, F},
    {"run", nullptr, nullptr, "Run things", 2, F},
    {"count", nullptr, &MOP_ArgTypeInteger, "How many", 3 | OPT, F},
    {"name", HRun, &MOP_ArgTypeString, "Names", 4 | REP, F},
    {"mode", nullptr, nullptr, "Mode", 2, F},
    {"on|off", HMode, &MOP_ArgTypeOnOff, "On or off", 3, F},
    {"flags", HFlags, nullptr, "Flags", 2, F},
    {"-a", HFlags, nullptr, "Flag a", 3 | OPT, F},
    {"-b", HFlags, nullptr, "Flag b", 3 | OPT, F},
    {"pf", nullptr, nullptr, "Pseudo-float", 2, F},
    {"value", HPlain, &MOP_ArgTypePseudoFloat, "Value", 3, F},
    {"upos", nullptr, nullptr, "Unsigned", 2, F},
    {"value", HPlain, &MOP_ArgTypeUnsigned, "Value", 3, F},
    {"odd", nullptr, nullptr, "Odd converter", 2, F},
    {"value", HPlain, &kOdd, "Value", 3, F},
    {"later", HPlain, nullptr, "Not available", 2, F, NotNow},
    {"avail", HPlain, nullptr, "Available", 2, F, Always},
    {"greedy", HGreedy, nullptr, "Greedy", 2, F},
    {"count", HGreedy, &MOP_ArgTypeInteger, "How many", 3 | OPT, F},
    {"str", nullptr, nullptr, "String", 2, F},
    {"word", HString, &MOP_ArgTypeString, "Word", 3, F},
    {"old", MOP_RetiredHandler, nullptr, "fx run", 2, F},
    {"again", MOP_AliasHandler, nullptr, "fx run 7 seven", 2, F},
    {"redo", nullptr, nullptr, "Redo with words", 2, F},
    {"words", MOP_AliasHandler, &MOP_ArgTypeString, "fx run 7 #", 3 | REP, F},
    {"kv", HKeyValues, nullptr, "Options with values", 2, F},
    {"-w", nullptr, nullptr, "Width", 3 | OPT, F},
    {"width", HKeyValues, &MOP_ArgTypeInteger, "The width", 4, F},
    {"-h", nullptr, nullptr, "Height", 3 | OPT, F},
    {"height", HKeyValues, &MOP_ArgTypeInteger, "The height", 4, F},
    {"-v", HKeyValues, nullptr, "Verbose", 3 | OPT, F},
    {"xp", HPlain, nullptr, "Expert only", 1, E},
};

void Build() {
    moptest::Boot([] { MOP_CMD_TABLE_REGISTER(kFixture); });
}

struct LineCase {
    const char* line;
    const char* output;  // exactly what the parser prints
    const char* handler; // handler that ran ("" none)
};

class ParseLines : public ::testing::TestWithParam<LineCase> {};

// Resets g_seen first, so an empty handler name proves that none ran. Refused and empty lines must
// count as taken too, since their first word was known or there was none.
TEST_P(ParseLines, PrintAndRun) {
    Build();
    const LineCase& c = GetParam();
    g_seen = Seen{};
    u8 taken = 0;
    EXPECT_EQ(c.output, Exec(c.line, &taken)) << c.line;
    EXPECT_EQ(1, taken) << c.line;
    EXPECT_EQ(c.handler, g_seen.handler) << c.line;
}

// Some cases sit at a limit: 2147483 is one above the pseudo-float range, while -2147482.5 still
// passes. A second -a has no unused option left to match. A ';' ends the line, so "fx ; mode on"
// fails just as "fx" does. The generated names follow position, so inserting a case renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(
    Results, ParseLines,
    ::testing::Values(
        LineCase{"fx run a", "", "run"},
        LineCase{"fx", "Error: Command is missing parameter(s).\n\n", ""},
        LineCase{"fx run", "Error: Command is missing parameter(s).\n\n", ""},
        LineCase{"fx mode on extra", "Error: Command has too many parameters: 'extra'\n\n", ""},
        LineCase{"fx mode maybe", "Error: Command has invalid parameter: 'maybe'\n\n", ""},
        LineCase{"fx nothing", "Error: Command has invalid parameter: 'nothing'\n\n", ""},
        LineCase{"xp", "Error: Access denied.\n\n", ""},
        LineCase{"fx later",
                 "Error: Command not supported. This command is only available with the Autoloader option.\n\n", ""},
        LineCase{"fx avail", "", "plain"},
        LineCase{"fx pf 2147483",
                 "Error: Argument out of range: '2147483'. Valid range is -2147482 to +2147482\n\n", ""},
        LineCase{"fx pf -2147482.5", "", "plain"},
        LineCase{"fx odd !x", "Error: Invalid argument: '!x'. Bangs are not allowed\n\n", ""},
        LineCase{"fx odd ?x", "Error: Unknown error parsing the command line.\n\n", ""},
        LineCase{"fx upos -4", "Error: Expected positive value in place of: '-4'\n\n", ""},
        LineCase{"fx old", "Command not supported.  Please refer to: fx run\n*** Command Complete\n", ""},
        LineCase{"help -all nosuch", "Error: Unknown command: 'nosuch'\n\n*** Command Complete\n", ""},
        LineCase{"fx flags -b -a -a", "Error: Command has too many parameters: '-a'\n\n", ""},
        LineCase{"", "", ""},
        LineCase{"fx ; mode on", "Error: Command is missing parameter(s).\n\n", ""}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(Parse, UnknownFirstWordIsNotTaken) {
    Build();
    // Starts at 1 so that the 0 checked below must come from the call. An unknown first word
    // prints nothing, which leaves the message to the caller.
    u8 taken = 1;
    EXPECT_EQ("", Exec("frobnicate now", &taken));
    EXPECT_EQ(0, taken);
}

TEST(Parse, OptionalArgumentMayBeLeftOut) {
    Build();
    // alpha is no integer, so "count" is passed over and the token goes to "name".
    Exec("fx run alpha");
    EXPECT_EQ("run", g_seen.handler);
    EXPECT_EQ(0, g_seen.count_present);
    EXPECT_EQ((std::vector<std::string>{"alpha"}), g_seen.names);
    EXPECT_EQ(MOP_CONTEXT_MONITOR, g_seen.context);
}

TEST(Parse, RepeatableArgumentCollectsEveryRemainingToken) {
    Build();
    // The first token fits "count" and is used there; the later 5 is numeric as well but stays a
    // name, because the parser has already moved on to the repeatable node.
    Exec("fx run -12 a \"b c\" 5 d");
    EXPECT_EQ(1, g_seen.count_present);
    EXPECT_EQ(-12, g_seen.count);
    EXPECT_EQ((std::vector<std::string>{"a", "b c", "5", "d"}), g_seen.names);
}

TEST(Parse, KeywordsMatchWithoutCase) {
    Build();
    Exec("FX Mode ON");
    EXPECT_EQ("mode", g_seen.handler);
    EXPECT_EQ(1u, g_seen.mode);
    Exec("fx mode off");
    EXPECT_EQ(0u, g_seen.mode);
}

TEST(Parse, OptionsInAnyOrder) {
    Build();
    Exec("fx flags -b -a");
    EXPECT_EQ("flags a b", g_seen.handler);
    Exec("fx flags -a");
    EXPECT_EQ("flags a", g_seen.handler);
    Exec("fx flags");
    EXPECT_EQ("flags", g_seen.handler);
}

// An option word with its value, like a flag, may come in any order.
TEST(Parse, OptionsWithValuesInAnyOrder) {
    Build();
    Exec("fx kv -h 2 -w 3 -v");
    EXPECT_EQ("kv w3 h2 v", g_seen.handler);
    Exec("fx kv -v -w 3");
    EXPECT_EQ("kv w3 v", g_seen.handler);
    Exec("fx kv -w 5");
    EXPECT_EQ("kv w5", g_seen.handler);
    g_seen = Seen{};
    // Unlike the repeated plain flag, which counts as too many parameters, a repeated option with
    // a value is reported as invalid. An option whose value is absent makes the line incomplete.
    EXPECT_EQ("Error: Command has invalid parameter: '-w'\n\n", Exec("fx kv -w 3 -w 4"));
    EXPECT_EQ("Error: Command is missing parameter(s).\n\n", Exec("fx kv -h"));
    EXPECT_EQ("", g_seen.handler);
}

TEST(Parse, StringGetterCutsToBuffer) {
    Build();
    Exec("fx str abcdef");
    EXPECT_EQ("string abc", g_seen.handler);
}

// "fx again" becomes "fx run 7 seven". For "fx redo x y" the stored line is "fx run 7 #": x
// replaces the '#' and y is appended, giving "fx run 7 x y".
TEST(Parse, AliasRunsItsLineWithTheTypedTokens) {
    Build();
    Exec("fx again");
    EXPECT_EQ("run", g_seen.handler);
    EXPECT_EQ(7, g_seen.count);
    EXPECT_EQ((std::vector<std::string>{"seven"}), g_seen.names);
    // An argument alias: its own token takes the '#', the rest follow.
    g_seen = Seen{};
    Exec("fx redo x y");
    EXPECT_EQ("run", g_seen.handler);
    EXPECT_EQ(7, g_seen.count);
    EXPECT_EQ((std::vector<std::string>{"x", "y"}), g_seen.names);
}

TEST(Parse, ArgumentAskedForButNotGivenFailsOnlyThatCommand) {
    Build();
    const char* last = nullptr;
    // The count is zero after the boot and rises by one for the failed getter; the stored text
    // names the command word and the argument.
    EXPECT_EQ(0u, MOP_ArgMismatchCountGet(&last));
    EXPECT_EQ("*** Command Failed: 33701\n   [Argument 'count' is missing from this command line (43602)]\n",
              Exec("fx greedy"));
    EXPECT_EQ(1u, MOP_ArgMismatchCountGet(&last));
    EXPECT_STREQ("greedy: count", last);
    // The parser is free again and the next line runs as usual.
    Exec("fx run 3 a");
    EXPECT_EQ("run", g_seen.handler);
    EXPECT_EQ(3, g_seen.count);
}

// "-a" is present on the line but has no argument type, so it carries no value to read. This is a
// programming error that ends the process, unlike a missing optional argument, which fails one
// command. EXPECT_EXIT runs the block in a child process, so the test program survives the exit.
TEST(Parse, GetterOnALiteralWordIsFatal43602) {
    Build();
    EXPECT_EXIT(
        {
            Exec("fx flags -a");
            moptest::InTask([] { MOP_ArgIntegerGet("-a", static_cast<u32*>(nullptr)); });
        },
        ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS), "ArgName=-a Return=43602");
}

TEST(Access, FieldLevelRefusesExpertCommandsUntilRaised) {
    Build();
    EXPECT_EQ("Error: Access denied.\n\n", Exec("xp"));
    EXPECT_EQ("Engineering access is enabled\nAccess level is: expert\n*** Command Complete\n", Exec("access expert"));
    g_seen = Seen{};
    // The empty output is right for a successful run, because HPlain prints nothing; the handler
    // name is what proves that it ran.
    EXPECT_EQ("", Exec("xp"));
    EXPECT_EQ("plain", g_seen.handler);
    EXPECT_EQ("Engineering access is disabled\nAccess level is: field\n*** Command Complete\n", Exec("access field"));
    EXPECT_EQ("Error: Access denied.\n\n", Exec("xp"));
}

TEST(Access, LevelsAndAliases) {
    Build();
    EXPECT_EQ("Access level is: field\nEngineering access is disabled\n*** Command Complete\n", Exec("access"));
    // The words enable, dev and disable set the expert, developer and field levels.
    Exec("access enable");
    EXPECT_EQ(MOP_ACCESS_EXPERT, MOP_AccessLevelGet());
    Exec("access dev");
    EXPECT_EQ(MOP_ACCESS_DEVELOPER, MOP_AccessLevelGet());
    Exec("access disable");
    EXPECT_EQ(MOP_ACCESS_FIELD, MOP_AccessLevelGet());
    moptest::InTask([] {
        // Values just outside the range are refused, and the level read afterwards is still field.
        EXPECT_EQ(MOP_INVALID_ACCESS_LEVEL, MOP_AccessLevelSet(0));
        EXPECT_EQ(MOP_INVALID_ACCESS_LEVEL, MOP_AccessLevelSet(4));
    });
    EXPECT_EQ(MOP_ACCESS_FIELD, MOP_AccessLevelGet());
}

TEST(Parse, NodeHandlerCallWithoutHandler) {
    Build();
    // InTask does not clear the captured text as Exec does, so it is emptied by hand.
    moptest::Out().clear();
    // "fx" only groups other words and has no handler, so the direct call must print a message
    // instead of calling through a null pointer.
    moptest::InTask([] { MOP_NodeHandlerCall(MOP_CONTEXT_MONITOR, MOP_TopLevelFind("fx")); });
    EXPECT_EQ("No callback available!\n", moptest::Out());
}

}  // namespace
