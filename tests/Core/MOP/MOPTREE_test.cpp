// Building the command tree from registered blocks: sorted top level, merged
// group words, replaced handler-less words, depth checks and the count check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MOPTEST.h"

namespace {

using moptest::Out;

// H and H2 do the same nothing. Only their addresses differ, which lets a test tell whose record a
// node holds after two blocks are joined.
int H(MON_CmdContext) { return 0; }
int H2(MON_CmdContext) { return 0; }

constexpr u8 F = MOP_ACCESS_FIELD;

// The number after the help text is the depth: a record hangs under the nearest earlier record one
// level up. So "num" (3) belongs to "one" (2), which belongs to "alpha" (1), and "two" goes back
// up to "alpha".
const MOP_CmdRecord kBlockA[] = {
    {"zeta", H, nullptr, "Zeta", 1, F},
    {"alpha", nullptr, nullptr, "Alpha group", 1, F},
    {"one", H, nullptr, "one", 2, F},
    {"num", H, &MOP_ArgTypeInteger, "num", 3, F},
    {"two", H, nullptr, "two", 2, F},
    {"Zed", H, nullptr, "capital", 1, F},
    {"beta", nullptr, nullptr, "Beta group", 1, F},
    {"x", H, nullptr, "x", 2, F},
};
// Reopens both groups of kBlockA, "alpha" without a handler and "beta" with one. "sub" at depth 3
// shows that a whole subtree comes over and not just the direct children.
const MOP_CmdRecord kBlockB[] = {
    {"alpha", nullptr, nullptr, "Alpha again", 1, F},  // merged into the first
    {"three", H, nullptr, "three", 2, F},
    {"sub", H, nullptr, "sub", 3, F},
    {"beta", H2, nullptr, "Beta with handler", 1, F},  // takes the first one's place
    {"y", H, nullptr, "y", 2, F},
    {"aardvark", H, nullptr, "first", 1, F},
};

// Follows the first-child link, then the sibling links. Index 0 ends a chain and, given as parent,
// stands for the root above the top level.
std::vector<std::string> Children(u16 parent) {
    std::vector<std::string> out;
    for (u16 n = MOP_NodeGet(parent).child; n != 0; n = MOP_NodeGet(n).next) out.emplace_back(MOP_NodeText(n));
    return out;
}

// Compares with case and answers 0 when nothing matches. As 0 is also the root, Children of a
// failed lookup lists the top level and the comparison fails.
u16 Child(u16 parent, const char* text) {
    for (u16 n = MOP_NodeGet(parent).child; n != 0; n = MOP_NodeGet(n).next)
        if (std::string(MOP_NodeText(n)) == text) return n;
    return 0;
}

// Block A has to come first: the tests expect its help text on "alpha" and its "beta" to be the
// one replaced.
void RegisterAB() {
    MOP_CMD_TABLE_REGISTER(kBlockA);
    MOP_CMD_TABLE_REGISTER(kBlockB);
}

void Build() { moptest::Boot(RegisterAB, moptest::BARE); }

TEST(TreeBuild, TopLevelSortedByteOrderAndGroupWordsMerged) {
    Build();
    // In byte order 'Z' (0x5A) comes before 'a' (0x61). The seven depth-1 records give five names,
    // as "alpha" and "beta" stand in both blocks.
    EXPECT_EQ((std::vector<std::string>{"Zed", "aardvark", "alpha", "beta", "zeta"}), Children(0));
    const u16 alpha = MOP_TopLevelFind("alpha");
    ASSERT_NE(0, alpha);
    EXPECT_STREQ("Alpha group", MOP_NodeHelp(alpha, 0));  // the first declaration stays
    // Below the top level the order of registration is kept: sorted, "three" would precede "two".
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), Children(alpha));
    EXPECT_EQ((std::vector<std::string>{"num"}), Children(Child(alpha, "one")));
    EXPECT_EQ((std::vector<std::string>{"sub"}), Children(Child(alpha, "three")));
    // The moved nodes need their parent link rewritten as well, or a walk upwards would end at the
    // absorbed "alpha".
    EXPECT_EQ(alpha, MOP_NodeGet(Child(alpha, "three")).parent);
    EXPECT_EQ("", Out());  // counts agree
}

TEST(TreeBuild, HandlerRecordReplacesGroupWordAndKeepsItsChildren) {
    Build();
    const u16 beta = MOP_TopLevelFind("BETA");  // lookup ignores case
    ASSERT_NE(0, beta);
    EXPECT_EQ(H2, MOP_NodeGet(beta).rec->handler);
    // "x" came with the group word that was replaced, "y" with the record that replaced it.
    EXPECT_EQ((std::vector<std::string>{"x", "y"}), Children(beta));
    for (u16 n = MOP_NodeGet(beta).child; n != 0; n = MOP_NodeGet(n).next) EXPECT_EQ(beta, MOP_NodeGet(n).parent);
}

TEST(TreeBuild, BlockRegisteredTwiceIsReportedAndBuiltOnce) {
    moptest::Boot([] {
        MOP_CMD_TABLE_REGISTER(kBlockA);
        MOP_CMD_TABLE_REGISTER(kBlockA);
    }, moptest::BARE);
    // Both registrations count in the first figure, 2 x 8 = 16, while the tree holds the eight
    // records once.
    EXPECT_EQ("ERROR!!!!! MOPDATA_NumRegisteredNodes=16 MOPDATA_TotalCmdNodes=8\n", Out());
    EXPECT_EQ(8u, MOP_TreeData.count);
    EXPECT_EQ((std::vector<std::string>{"Zed", "alpha", "beta", "zeta"}), Children(0));
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), Children(MOP_TopLevelFind("alpha")));
}

TEST(TreeBuild, SixtyBlocksWithASharedGroupWord) {
    // Sixty blocks of 35 records, a shared group word in each.
    static std::vector<std::vector<MOP_CmdRecord>> blocks;
    static std::vector<std::string> names;
    // Each block adds 4 names, 240 in all, so 480 slots are never outgrown. A reallocation would
    // move the strings and could leave the c_str() pointers in earlier records dangling.
    names.reserve(60 * 8);
    // One block has 2 + 3 x 11 = 35 records: the shared word, its child, and three groups of ten
    // arguments.
    for (int b = 0; b < 60; ++b) {
        std::vector<MOP_CmdRecord> recs;
        recs.push_back({"list", nullptr, nullptr, "Listings", 1, F});
        names.push_back("blk" + std::to_string(b));
        recs.push_back({names.back().c_str(), H, nullptr, "list one", 2, F});
        for (int c = 0; c < 3; ++c) {
            names.push_back("cmd" + std::to_string(b) + "_" + std::to_string(c));
            recs.push_back({names.back().c_str(), nullptr, nullptr, "group", 1, F});
            for (int k = 0; k < 10; ++k) recs.push_back({"arg", H, &MOP_ArgTypeUnsigned, "arg", 2, F});
        }
        blocks.push_back(recs);
    }
    moptest::Boot([] {
        for (auto& recs : blocks)
            MOP_CmdTableRegister(recs.data(), static_cast<u32>(recs.size() * sizeof(MOP_CmdRecord)));
    }, moptest::BARE);
    // The repeated "list" records stay in the count although they are merged into one node of the
    // top level.
    EXPECT_EQ(60u * 35u, MOP_TreeData.count);
    EXPECT_EQ(60u, Children(MOP_TopLevelFind("list")).size());
    // One shared "list" and 60 x 3 groups make 181.
    EXPECT_EQ(181u, Children(0).size());
}

// The name becomes part of the generated test name, so it must be unique and made of letters,
// digits or underscores. The message is matched as a regular expression.
struct BadBlock {
    const char* name;
    std::vector<MOP_CmdRecord> records;
    const char* message;
};

class TreeErrors : public ::testing::TestWithParam<BadBlock> {};

// Carries the parameter to the registration lambda, which captures nothing.
const BadBlock* g_bad;

TEST_P(TreeErrors, AreFatal43601) {
    g_bad = &GetParam();
    EXPECT_EXIT(moptest::Boot(
                    [] {
                        MOP_CmdTableRegister(g_bad->records.data(),
                                             static_cast<u32>(g_bad->records.size() * sizeof(MOP_CmdRecord)));
                    },
                    moptest::BARE),
                ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS), std::string("Error Code = 43601.*") + g_bad->message);
}

// A block starts at depth 1 and goes down one level at a time, so a first depth of 2 or 0 and a
// step from 1 to 3 are refused. Two equal top-level words that both have handlers cannot be
// merged.
INSTANTIATE_TEST_SUITE_P(
    Depth, TreeErrors,
    ::testing::Values(BadBlock{"StartsBelowTop", {{"a", H, nullptr, "", 2, F}}, "command node out of range"},
                      BadBlock{"DepthZero", {{"a", H, nullptr, "", 0, F}}, "command node out of range"},
                      BadBlock{"SkipsALevel",
                               {{"a", nullptr, nullptr, "", 1, F}, {"b", H, nullptr, "", 3, F}},
                               "command node out of range"},
                      BadBlock{"DuplicateHandlers",
                               {{"a", H, nullptr, "", 1, F}, {"a", H2, nullptr, "", 1, F}},
                               "duplicate top-level commands with callbacks"}),
    [](const ::testing::TestParamInfo<BadBlock>& info) { return std::string(info.param.name); });

// One byte less than eight records is no whole number of them. The registration call itself
// reports it, without a boot.
TEST(TreeRegistration, PartialRecordSizeIsFatal) {
    EXPECT_EXIT(MOP_CmdTableRegister(kBlockA, sizeof(kBlockA) - 1), ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS),
                "Error Code = 43605");
}

}  // namespace
