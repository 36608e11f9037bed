// Edge-finding figures: one CEDALG_EdgeFind with all three passes (focus
// groove belts, horizontal, vertical) on a simulated edge field, next to one
// plain pass summing the 172800 pixels of the same field (the floor), in the
// same run; medians over the rounds.
//
// Usage: bench_ced_bench [rounds] (default 50).
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "BENCHUTIL.h"
#include "Plot/CAM/CAMPRIV.h"
#include "Plot/CED/CEDPRIV.h"

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    auto image = std::make_unique<u8[]>(CAM_FIELD_BYTES);
    CAMCAMERA_SimImageFill(image.get(), 360, 0);
    CEDALG_Init();
    CED_EdgeAnalysis ws{};
    volatile u64 sink = 0;
    const double plain = bench::MedianOf(bench::Timed(rounds, [&](int) {
        u64 sum = 0;
        const u8* p = image.get();
        for (u32 i = 0; i < CAM_FIELD_BYTES; ++i) sum += p[i];
        sink = sink + sum;
    }));
    const double find = bench::MedianOf(bench::Timed(rounds, [&](int) { CEDALG_EdgeFind(&ws, image.get(), 0, 1, 1, 1); }));
    std::printf("median of %d rounds each\n", rounds);
    std::printf("floor, plain sum of 172800 pixels: %.1f us per field\n", plain);
    std::printf("CEDALG_EdgeFind, three passes: %.1f us per field (%.1f x the floor); edge at %u\n", find,
                find / (plain > 0 ? plain : 1), static_cast<unsigned>(ws.vertical_column));
    return sink == 1 ? 1 : 0;
}
