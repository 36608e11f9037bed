// Monitor parser figures: building the command tree from about 2,077 records
// in 60 blocks (shared group words included) and parsing typed lines, next
// to cutting the same lines into words (the floor); medians of batches.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Core/MOP/MOP.h"
#include "BENCHUTIL.h"
#include "Core/MOP/MOPPRIV.h"

namespace {

int F_Handler(MON_CmdContext) { return 0; }
void F_Quiet(const char*) {}

std::vector<std::string> g_names;
std::vector<std::vector<MOP_CmdRecord>> g_blocks;

void F_MakeBlocks() {
    // The records keep c_str() pointers into this vector, so growing past the reserve would move
    // the strings and leave those pointers dangling. 60 listing names plus 178 commands with 6
    // names each make 1,128, well within 4,000.
    g_names.reserve(4000);
    const u8 F = MOP_ACCESS_FIELD;
    u32 records = 0;
    for (int b = 0; b < 60; ++b) {
        std::vector<MOP_CmdRecord> recs;
        // Every subsystem adds to the shared listing word.
        recs.push_back({"list", nullptr, nullptr, "Display system information listings", 1, F});
        g_names.push_back("sub" + std::to_string(b));
        recs.push_back({g_names.back().c_str(), F_Handler, nullptr, "listing", 2, F});
        // A block holds 2 records plus 11 per command: 58 blocks of 35 and two of 24 give 2,078.
        const int commands = b < 58 ? 3 : 2;
        for (int c = 0; c < commands; ++c) {
            g_names.push_back("cmd" + std::to_string(b) + "x" + std::to_string(c));
            recs.push_back({g_names.back().c_str(), nullptr, nullptr, "group", 1, F});
            for (int k = 0; k < 5; ++k) {
                g_names.push_back("w" + std::to_string(k));
                recs.push_back({g_names.back().c_str(), F_Handler, nullptr, "word", 2, F});
                recs.push_back({"value", F_Handler, &MOP_ArgTypeUnsigned, "value", 3 | MOP_LEVEL_OPTIONAL, F});
            }
        }
        records += static_cast<u32>(recs.size());
        g_blocks.push_back(recs);
    }
    std::printf("records: %u in %zu blocks\n", records, g_blocks.size());
}

}  // namespace

int main() {
    F_MakeBlocks();
    MOP_OutputHookSet(F_Quiet);
    // Iterates by reference, so the registered pointer is to the records in g_blocks, which last
    // as long as the program. The size passed is in bytes, not records.
    for (auto& recs : g_blocks)
        MOP_CmdTableRegister(recs.data(), static_cast<u32>(recs.size() * sizeof(MOP_CmdRecord)));

    // Registration is already done, so the span covers MOP_LateInitialize alone.
    const auto t0 = std::chrono::steady_clock::now();
    MOP_LateInitialize();
    const auto t1 = std::chrono::steady_clock::now();
    std::printf("tree build: %.3f ms for %u nodes\n", std::chrono::duration<double, std::milli>(t1 - t0).count(),
                MOP_TreeData.count);

    // In turn: the last command of the last block with a numeric value, the shared listing word, a
    // line without the optional value, an unknown first word, and a value that is not a number.
    const char* lines[] = {"cmd59x1 w4 17", "list sub30", "cmd10x2 w0", "nosuch word", "cmd0x0 w3 bad"};
    constexpr int kBatches = 20, kRounds = 1000;
    std::vector<double> parse, words;
    // Volatile, so the compiler cannot drop the word-cutting loop as unused work.
    volatile std::size_t sink = 0;
    for (int b = 0; b < kBatches; ++b) {
        auto t = std::chrono::steady_clock::now();
        for (int r = 0; r < kRounds; ++r)
            for (const char* line : lines) MOP_LineExecute(line);
        auto d = std::chrono::steady_clock::now() - t;
        // The 5.0 must match the number of entries in lines: 1,000 rounds of 5 make 5,000 lines,
        // so a batch of 10,000 us counts as 2 us per line.
        parse.push_back(std::chrono::duration<double, std::micro>(d).count() / (kRounds * 5.0));
        t = std::chrono::steady_clock::now();
        for (int r = 0; r < kRounds; ++r)
            for (const char* line : lines) {
                // strtok_r writes terminators into its input, so each literal is copied first; the
                // floor includes that copy.
                char copy[64];
                std::snprintf(copy, sizeof copy, "%s", line);
                char* save = nullptr;
                for (char* w = strtok_r(copy, " ", &save); w != nullptr; w = strtok_r(nullptr, " ", &save))
                    sink = sink + std::strlen(w);
            }
        d = std::chrono::steady_clock::now() - t;
        words.push_back(std::chrono::duration<double, std::micro>(d).count() / (kRounds * 5.0));
    }
    std::printf("floor, cutting a line into words: %.3f us per line (median of %d batches)\n", bench::MedianOf(words),
                kBatches);
    std::printf("line parse and dispatch: %.2f us per line (median of %d batches)\n", bench::MedianOf(parse), kBatches);
    return 0;
}
