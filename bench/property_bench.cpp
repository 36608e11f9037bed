// Device property reads over the workstation link: "Property Get" of the
// property-definitions version (id 4, answered at once by the job side)
// round trips, next to the link's own "Loopback" command of the same size on
// the same connection (the floor), in the same run: median, p10 and p99 of
// each single round trip.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BENCHUTIL.h"
#include "Core/START/START.h"
#include "Job/WMD/WMD.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

constexpr int kRounds = 3000;

// Microseconds of each round trip of one command whose answer frame has
// `answer` bytes (sequences that need no escape keep the sizes fixed).
std::vector<double> Trips(int fd, u16 code, const std::vector<u8>& payload, std::size_t answer) {
    std::vector<u8> in(answer);
    return bench::Timed(kRounds, [&](int i) {
        const std::vector<u8> frame = bench::CommandFrame(code, payload, static_cast<u8>(1 + i % 100));
        if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()) ||
            !bench::ReadExactly(fd, in.data(), answer)) {
            std::fprintf(stderr, "round trip %d of command %u failed\n", i, static_cast<unsigned>(code));
            std::exit(1);
        }
        if (in[6] != 2 || in[7] != 0 || in[8] != 0) {
            std::fprintf(stderr, "command %u was not answered with success\n", static_cast<unsigned>(code));
            std::exit(1);
        }
    });
}

}  // namespace

int main() {
    char dir[] = "/tmp/property-bench-XXXXXX";
    FILE* report = bench::QuietReport(dir);
    if (report == nullptr) return 1;
    const int link = bench::BootWithLink();

    // Property Get {16: 4} answers the 5 bytes 04 "2013"; Loopback echoes its
    // payload, so 5 payload bytes give the same answer size (15-byte frames).
    const std::vector<u8> get = {0x00, 0x10, 0x04, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
    const std::vector<u8> loop = {0x20, 0x21, 0x22, 0x23, 0x24};
    const std::size_t answer = 15;
    Trips(link, 1338, get, answer);  // warm-up
    Trips(link, 11, loop, answer);
    const bench::Spread property = bench::SpreadOf(Trips(link, 1338, get, answer));
    const bench::Spread loopback = bench::SpreadOf(Trips(link, 11, loop, answer));
    std::fprintf(report, "round trips over the workstation link, %d each: median (p10 / p99) in us\n", kRounds);
    std::fprintf(report, "  floor, Loopback of the same answer size: %7.1f (%.1f / %.1f)\n", loopback.median,
                 loopback.p10, loopback.p99);
    std::fprintf(report, "  Property Get 4:                          %7.1f (%.1f / %.1f), %.2f x the floor\n",
                 property.median, property.p10, property.p99, property.median / loopback.median);
    std::fflush(report);
    KRN_Exit(0);
}
