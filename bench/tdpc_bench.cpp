// Fill rate of the test-pattern generator (bytes per second of CPU) next to
// memcpy of the same step sizes, in the same run. The generator keeps its
// positions and the FIFO pointer word by word (this build stores no pattern
// words), in steps of at most 50000 bytes.
//
// Usage: bench_tdpc_bench [plots] (default 20). Runs the whole firmware on
// the virtual clock in a fresh directory under the current one.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "BENCHUTIL.h"
#include "Board/TDPC/TDPCPRIV.h"
#include "Core/START/START.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

double CpuUs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
    const int plots = argc > 1 ? std::atoi(argv[1]) : 20;
    char pattern[] = "tdpc-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::filesystem::path dir = std::filesystem::absolute(pattern);
    std::filesystem::current_path(dir);
    std::fflush(stdout);
    const int figures = dup(STDOUT_FILENO);
    std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    KRN_Boot(bench::kFirmwareArgc, bench::FirmwareArgv(), Application_Initialize, KRN_CLOCK_VIRTUAL);

    // Pattern 27, 224-bit strokes, 5000 strokes per swath, 40 swaths:
    // 5,600,000 bytes a plot, written in steps of 50000 bytes.
    const u32 mainscan = 5000, subscan = 224 * 40;
    double tpg_us = 0, copy_us = 0;
    u64 bytes = 0, copied = 0;
    std::vector<u8> src(50000, 0x5A), dst(50000);
    u32 sink = 0;
    KRN_RunAsTask([&] {
        for (int p = 0; p < plots; ++p) {
            TDPC_TpgState.running = 0;
            if (TDPCCORE_TestPlotSetup(27, mainscan, subscan, 224) != 0) return;
            const double t = CpuUs();
            while (TDPC_TpgState.remaining > 0) bytes += TDPCCORE_TpgStep();
            tpg_us += CpuUs() - t;
        }
        TDPC_TpgState.running = 0;
        const double t = CpuUs();
        while (copied < bytes) {
            std::memcpy(dst.data(), src.data(), src.size());
            sink += dst[copied % dst.size()];
            src[0] = static_cast<u8>(sink);
            copied += src.size();
        }
        copy_us = CpuUs() - t;
    });
    std::FILE* out = fdopen(figures, "w");
    if (out == nullptr) out = stderr;
    std::fprintf(out, "TPG fill, pattern 27 (%llu bytes):   %12.0f bytes/s CPU\n",
                 static_cast<unsigned long long>(bytes), tpg_us > 0 ? bytes / (tpg_us / 1e6) : 0.0);
    std::fprintf(out, "  memcpy of 50000-byte steps:          %12.0f bytes/s CPU\n",
                 copy_us > 0 ? copied / (copy_us / 1e6) : 0.0);
    std::fprintf(out, "(%d plots; checksum %u)\n", plots, sink);
    std::fflush(out);
    std::filesystem::current_path(dir.parent_path());
    std::filesystem::remove_all(dir);
    KRN_Exit(0);
}
