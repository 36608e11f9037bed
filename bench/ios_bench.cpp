// CPU cost of one full I/O scan pass (every group of the map, the board's own
// groups through their accessors and the simulated board; the board's input
// block, fetched through the mailbox at most every 50 ms of real time, is
// mostly taken from its copy here) and of one
// status-group evaluation pass (every watched entry read and evaluated), next
// to reading the same number of words from memory, in the same run.
//
// Usage: bench_ios_bench [passes] (default 2000). Runs the whole firmware on
// the virtual clock in a fresh directory under the current one.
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

double CpuUs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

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
    char pattern[] = "ios-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::filesystem::path dir = std::filesystem::absolute(pattern);
    std::filesystem::current_path(dir);
    // The firmware's console goes nowhere; the figures go to the real output.
    std::fflush(stdout);
    const int figures = dup(STDOUT_FILENO);
    std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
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
        double t = CpuUs();
        for (int i = 0; i < passes; ++i) IOSCORE_Pass();
        scan_us = (CpuUs() - t) / passes;
        t = CpuUs();
        for (int i = 0; i < passes; ++i) SST_EvaluateAll();
        sst_us = (CpuUs() - t) / passes;
        t = CpuUs();
        for (int i = 0; i < passes * 100; ++i) sink += ReadWords(IOS_GROUP_COUNT);
        words_scan_us = (CpuUs() - t) / (passes * 100.0);
        t = CpuUs();
        for (int i = 0; i < passes * 100; ++i) sink += ReadWords(watched);
        words_sst_us = (CpuUs() - t) / (passes * 100.0);
    });
    std::FILE* out = fdopen(figures, "w");
    if (out == nullptr) out = stderr;
    std::fprintf(out, "I/O scan pass (%u groups):            %9.2f us CPU\n", IOS_GROUP_COUNT, scan_us);
    std::fprintf(out, "  reading %3u words from memory:      %9.3f us\n", IOS_GROUP_COUNT, words_scan_us);
    std::fprintf(out, "Status evaluation pass (%u entries):   %9.2f us CPU\n", watched, sst_us);
    std::fprintf(out, "  reading %3u words from memory:      %9.3f us\n", watched, words_sst_us);
    std::fprintf(out, "(%d passes each; checksum %u)\n", passes, sink);
    std::fflush(out);
    std::filesystem::current_path(dir.parent_path());
    std::filesystem::remove_all(dir);
    KRN_Exit(0);
}
