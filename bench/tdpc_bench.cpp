// Fill rate of the test-pattern generator (bytes per second of CPU) next to
// memcpy of the same step sizes (the floor), in the same run: medians over the
// plots, and over as many batches of copies of a plot's size. The generator keeps its
// positions and the FIFO pointer word by word (this build stores no pattern
// words), in steps of at most 50000 bytes.
//
// Usage: bench_tdpc_bench [plots] (default 20). Runs the whole firmware on
// the virtual clock in a fresh directory under /tmp.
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

int main(int argc, char** argv) {
    const int plots = argc > 1 ? std::atoi(argv[1]) : 20;
    char pattern[] = "/tmp/tdpc-bench-XXXXXX";
    std::FILE* out = bench::QuietReport(pattern);
    if (out == nullptr) return 1;
    const std::filesystem::path dir = std::filesystem::current_path();
    KRN_Boot(bench::kFirmwareArgc, bench::FirmwareArgv(), Application_Initialize, KRN_CLOCK_VIRTUAL);

    // Pattern 27, 224-bit strokes, 5000 strokes per swath, 40 swaths:
    // 5,600,000 bytes a plot, written in steps of 50000 bytes.
    const u32 mainscan = 5000, subscan = 224 * 40;
    std::vector<double> tpg_rates, copy_rates;
    u64 bytes = 0;
    std::vector<u8> src(50000, 0x5A), dst(50000);
    u32 sink = 0;
    KRN_RunAsTask([&] {
        for (int p = 0; p < plots; ++p) {
            TDPC_TpgState.running = 0;
            if (TDPCCORE_TestPlotSetup(27, mainscan, subscan, 224) != 0) return;
            u64 plot = 0;
            const double t = bench::ProcessCpuUs();
            while (TDPC_TpgState.remaining > 0) plot += TDPCCORE_TpgStep();
            tpg_rates.push_back(static_cast<double>(plot) / ((bench::ProcessCpuUs() - t) / 1e6));
            bytes = plot;
        }
        TDPC_TpgState.running = 0;
        for (int p = 0; p < plots; ++p) {
            u64 copied = 0;
            const double t = bench::ProcessCpuUs();
            while (copied < bytes) {
                std::memcpy(dst.data(), src.data(), src.size());
                sink += dst[copied % dst.size()];
                src[0] = static_cast<u8>(sink);
                copied += src.size();
            }
            copy_rates.push_back(static_cast<double>(copied) / ((bench::ProcessCpuUs() - t) / 1e6));
        }
    });
    std::fprintf(out, "bytes per second of CPU, median of %d plots (%llu bytes each):\n", plots,
                 static_cast<unsigned long long>(bytes));
    std::fprintf(out, "  floor, memcpy of 50000-byte steps: %14.0f\n", bench::MedianOf(copy_rates));
    std::fprintf(out, "  TPG fill, pattern 27:              %14.0f\n", bench::MedianOf(tpg_rates));
    std::fprintf(out, "(%d plots; checksum %u)\n", plots, sink);
    std::fflush(out);
    std::filesystem::current_path(dir.parent_path());
    std::filesystem::remove_all(dir);
    KRN_Exit(0);
}
