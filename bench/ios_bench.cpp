// CPU cost of one full I/O scan pass (every group of the map, the board's own
// groups through their accessors and the simulated board; the board's input
// block, fetched through the mailbox at most every 50 ms of real time, is
// mostly taken from its copy here) and of one
// status-group evaluation pass (every watched entry read and evaluated), next
// to reading the same number of words from memory (the floor), in the same
// run; medians over 20 batches.
//
// Usage: bench_ios_bench [passes] (default 2000). Runs the whole firmware on
// the virtual clock in a fresh directory under /tmp.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "BENCHUTIL.h"
#include "Board/IOS/IOS.h"
#include "Board/IOS/IOSPRIV.h"
#include "Core/SST/SST.h"
#include "Core/SST/SSTPRIV.h"
#include "Core/START/START.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

// The same number of words read from memory (the baseline).
volatile u32 g_words[256];
u32 ReadWords(u32 count) {
    u32 sum = 0;
    for (u32 i = 0; i < count; ++i) sum += g_words[i];
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    const int passes = argc > 1 ? std::atoi(argv[1]) : 2000;
    char pattern[] = "/tmp/ios-bench-XXXXXX";
    // The firmware's console goes nowhere; the figures go to the real output.
    std::FILE* out = bench::QuietReport(pattern);
    if (out == nullptr) return 1;
    const std::filesystem::path dir = std::filesystem::current_path();
    KRN_Boot(bench::kFirmwareArgc, bench::FirmwareArgv(), Application_Initialize, KRN_CLOCK_VIRTUAL);
    KRN_RunUntil([] { return IOS_ReadyCheck() == 0; }, 1000);
    SST_ScanStartRelease();

    double scan_us = 0;
    double sst_us = 0;
    double words_scan_us = 0;
    double words_sst_us = 0;
    u32 sink = 0;
    u16 watched = 0;
    KRN_RunAsTask([&] {
        for (u16 i = 0; i < SST_G.entry_count; ++i)
            if (SST_G.entries[i].enabled != 0 && SST_G.entries[i].found != 0) ++watched;
        constexpr int kBatches = 20;
        const int calls = passes / kBatches > 0 ? passes / kBatches : 1;
        scan_us = bench::CpuUsPerCall(kBatches, calls, [] { IOSCORE_Pass(); });
        sst_us = bench::CpuUsPerCall(kBatches, calls, [] { SST_EvaluateAll(); });
        words_scan_us = bench::CpuUsPerCall(kBatches, calls * 100, [&] { sink += ReadWords(IOS_GROUP_COUNT); });
        words_sst_us = bench::CpuUsPerCall(kBatches, calls * 100, [&] { sink += ReadWords(watched); });
    });
    std::fprintf(out, "I/O scan pass (%u groups):            %9.2f us CPU\n", IOS_GROUP_COUNT, scan_us);
    std::fprintf(out, "  floor, reading %3u words from memory: %9.3f us\n", IOS_GROUP_COUNT, words_scan_us);
    std::fprintf(out, "Status evaluation pass (%u entries):   %9.2f us CPU\n", watched, sst_us);
    std::fprintf(out, "  floor, reading %3u words from memory: %9.3f us\n", watched, words_sst_us);
    std::fprintf(out, "(medians of 20 batches, %d passes each in all; checksum %u)\n", passes, sink);
    std::fflush(out);
    std::filesystem::current_path(dir.parent_path());
    std::filesystem::remove_all(dir);
    KRN_Exit(0);
}
