// Edge-finding figures: one CEDALG_EdgeFind with all three passes (focus
// groove belts, horizontal, vertical) on a simulated edge field, next to one
// plain pass summing the 172800 pixels of the same field, in the same run.
//
// Usage: bench_ced_bench [rounds] (default 50).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Plot/CAM/CAMPRIV.h"
#include "Plot/CED/CEDPRIV.h"

namespace {
using Clock = std::chrono::steady_clock;
}

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    auto image = std::make_unique<u8[]>(CAM_FIELD_BYTES);
    CAMCAMERA_SimImageFill(image.get(), 360, 0);
    CEDALG_Init();
    CED_EdgeAnalysis ws{};
    volatile u64 sink = 0;
    const auto t0 = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        u64 sum = 0;
        const u8* p = image.get();
        for (u32 i = 0; i < CAM_FIELD_BYTES; ++i) sum += p[i];
        sink = sink + sum;
    }
    const auto t1 = Clock::now();
    for (int r = 0; r < rounds; ++r) CEDALG_EdgeFind(&ws, image.get(), 0, 1, 1, 1);
    const auto t2 = Clock::now();
    const double plain = std::chrono::duration<double, std::micro>(t1 - t0).count() / rounds;
    const double find = std::chrono::duration<double, std::micro>(t2 - t1).count() / rounds;
    std::printf("plain sum of 172800 pixels: %.1f us per field\n", plain);
    std::printf("CEDALG_EdgeFind, three passes: %.1f us per field (%.1f x the plain pass); edge at %u\n", find,
                find / (plain > 0 ? plain : 1), static_cast<unsigned>(ws.vertical_column));
    return sink == 1 ? 1 : 0;
}
