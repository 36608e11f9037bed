// Every command of the whole firmware, typed with sample values: each handler
// must ask only for arguments its own line holds, and no typed line may end
// the firmware. Typed bare, with a bad value or whole, each line ends with
// its result line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Core/MOP/MOPPRIV.h"
#include "support/FIRMWAREBOOT.h"

namespace {

// Lines that end or replace the process on purpose (the fatal-path test, the
// restarts), or hand the console to something else for good, are not typed.
const char* const kNotTyped[] = {"reset", "run ", "error test", "ntpipe"};

bool NotTyped(const std::string& line) {
    for (const char* prefix : kNotTyped)
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

// A value the node's type takes: its first keyword, or the first sample its
// converter accepts (variant 0); its last keyword, or other samples (1).
std::string Sample(u16 n, int variant) {
    const MOP_CmdRecord* rec = MOP_NodeGet(n).rec;
    const MOP_ArgType* type = rec->arg_type;
    if (type == nullptr) return rec->token;
    if (type == &MOP_ArgTypeWildcard) return variant == 0 ? "a*" : "*z";
    if (type->converter == nullptr) {
        if (type->keyword_count == 0) return rec->token;
        return type->keywords[variant == 0 ? 0 : type->keyword_count - 1].keyword;
    }
    static const std::vector<const char*> kSamples[2] = {{"1", "0", "1.0", "a", "x", "1,1", "00:00:00", "A"},
                                                         {"2", "100", "0", "2.5", "b", "y", "2,2", "B"}};
    for (const char* s : kSamples[variant]) {
        u32 value = 0;
        if (type->converter(s, &value) == MOP_CONV_OK) return s;
    }
    return "1";
}

// The words from the top of the tree down to node n.
std::vector<u16> PathTo(u16 n) {
    std::vector<u16> path;
    for (u16 p = n; p != 0; p = MOP_NodeGet(p).parent) path.insert(path.begin(), p);
    return path;
}

class MopFirmwareTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FwBoot();
        Run([] { MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER); });
    }
    // Types the line and waits, bounded by ticks of virtual time, for its
    // result; a command still running then is sent Esc. Some commands answer
    // without a result line: those simply use up their ticks.
    void Type(const std::string& line) {
        console_.Fresh();
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
        auto ended = [&] { return console_.Seen("*** Command") || console_.Seen("Error:") || console_.Seen("ERROR"); };
        if (KRN_RunUntil(ended, 200)) return;
        KRN_ConsoleInject("\x1b", 1);
        KRN_RunUntil(ended, 200);
    }
};

class MopWalkTest : public MopFirmwareTest, public ::testing::WithParamInterface<int> {};

TEST_P(MopWalkTest, EveryCommandRecordTypedWithSampleValuesFailsOnlyItsCommand) {
    std::vector<std::string> lines;
    for (u16 n = 1; n <= MOP_TreeData.count; ++n) {
        if (MOP_NodeGet(n).rec->handler == nullptr) continue;
        const std::vector<u16> path = PathTo(n);
        std::string line;
        for (u16 p : path) line += (line.empty() ? "" : " ") + Sample(p, GetParam());
        if (!NotTyped(line)) lines.push_back(line);
    }
    ASSERT_GT(lines.size(), 500u);
    for (const std::string& line : lines) {
        if (getenv("MOPWALK_TRACE")) fprintf(stderr, "%s\n", line.c_str());
        Type(line);
        // Commands such as "access field" lower the level for the rest.
        if (line.rfind("access", 0) == 0) Run([] { MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER); });
    }
    const char* last = "";
    const u32 mismatches = MOP_ArgMismatchCountGet(&last);
    EXPECT_EQ(mismatches, 0u) << "latest handler asking for an argument its line lacks: " << last;
    // The monitor still takes lines.
    EXPECT_HAS(Command("access"), "*** Command Complete");
}

INSTANTIATE_TEST_SUITE_P(Samples, MopWalkTest, ::testing::Values(0, 1));

// Every command of the tree typed as a person tries one out: its words alone,
// its words and a value it cannot know, and its whole line with sample
// values. Each line ends with the line a script on the pipe waits for: the
// command's result ("*** Command Complete" or "*** Command Failed") or the
// monitor's own refusal of the line ("Error: ..."). A line that ends with
// neither leaves the script waiting for ever and a failure unmarked.
class MopEndsTest : public FirmwareTest {
  protected:
    static void DeveloperLevel() { KRN_RunAsTask([] { MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER); }); }

    static std::vector<std::string> EveryCommandLine() {
        std::vector<std::string> lines;
        for (u16 n = 1; n <= MOP_TreeData.count; ++n) {
            if (MOP_NodeGet(n).rec->handler == nullptr) continue;
            // Its words, with a sample value for an argument that stands
            // before one of them ("smc <name> status"); what follows the
            // last word left out.
            const std::vector<u16> path = PathTo(n);
            std::size_t last = 0;
            for (std::size_t i = 0; i < path.size(); ++i)
                if (MOP_NodeIsLiteral(path[i])) last = i;
            std::string words;
            for (std::size_t i = 0; i <= last; ++i) words += (words.empty() ? "" : " ") + Sample(path[i], 0);
            // And the whole line with sample values, as the walk above types it.
            std::string whole[2];
            for (int variant = 0; variant < 2; ++variant)
                for (u16 p : path) whole[variant] += (whole[variant].empty() ? "" : " ") + Sample(p, variant);
            for (const std::string& line : {words, words + " qz9", whole[0], whole[1]})
                if (!NotTyped(line) && std::find(lines.begin(), lines.end(), line) == lines.end())
                    lines.push_back(line);
        }
        return lines;
    }

    // Types each line, waiting (bounded) for its end, and answers the lines
    // that did not end; a line still running is sent Esc, on which an
    // interactive command ends.
    std::vector<std::string> Unended(const std::vector<std::string>& lines) {
        std::vector<std::string> unended;
        auto ended = [&] {
            return console_.Seen("*** Command Complete") || console_.Seen("*** Command Failed") || console_.Seen("Error: ");
        };
        for (const std::string& line : lines) {
            console_.Fresh();
            const std::string keys = line + "\r";
            KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
            if (!KRN_RunUntil(ended, 3000)) {
                KRN_ConsoleInject("\x1b", 1);
                if (!KRN_RunUntil(ended, 200)) unended.push_back(line);
            }
            KRN_ClockStep(2);
            // Commands such as "access field" lower the level for the rest.
            if (line.rfind("access", 0) == 0) DeveloperLevel();
        }
        return unended;
    }

    static void Write(const char* file, const std::vector<std::string>& lines) {
        std::ofstream out(file);
        for (const std::string& line : lines) out << line << "\n";
    }
    static std::vector<std::string> Read(const char* file) {
        std::vector<std::string> lines;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(MopEndsTest, EveryCommandTypedBareWithABadValueOrWholeEndsWithItsResultLine) {
    // The firmware's state is the process's own: each start runs in a child.
    FwEarlierRun(
        [&] {
            FwBoot();
            DeveloperLevel();
            const std::vector<std::string> lines = EveryCommandLine();
            ASSERT_GT(lines.size(), 1000u);
            Write("held.txt", Unended(lines));
        },
        &console_);
    // A line that waits behind what an earlier line started (a plate loaded,
    // a task suspended) ends when that does: each is typed again alone on a
    // machine just started, in a folder of its own.
    std::vector<std::string> unended;
    int n = 0;
    for (const std::string& line : Read("held.txt")) {
        const std::string folder = "alone" + std::to_string(++n);
        std::filesystem::create_directory(folder);
        FwEarlierRun(
            [&] {
                std::filesystem::current_path(folder);
                FwBoot();
                DeveloperLevel();
                Write("../unended.txt", Unended({line}));
            },
            &console_);
        for (const std::string& still : Read("unended.txt")) unended.push_back(still);
    }
    std::string list;
    for (const std::string& line : unended) list += "\n  " + line;
    EXPECT_TRUE(unended.empty()) << unended.size() << " line(s) without their result line:" << list;
}

// The seam definition asks for its whole line before it runs.
TEST_F(MopFirmwareTest, ASeamLineWithoutItsOffsetsIsMissingParameters) {
    for (const char* line : {"plot seam 1", "plot seam 1 lane", "plot seam 1 rect 1.0", "plot seam 1 rect 1 2 3"})
        EXPECT_HAS(Typed(line), "Command is missing parameter(s)") << line;
    EXPECT_HAS(Command("plot seam 1 rect 1 2 3 4"), "*** Command Complete");
    EXPECT_HAS(Command("plot seam 2 lane 1 2"), "*** Command Complete");
}

}  // namespace
