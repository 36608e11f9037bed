// The job side's status road: 1,000 image status changes reported by main
// image control's callback and sent as unsolicited status 256 on the
// workstation socket, next to "Loopback" round trips of the link (the floor)
// in the same run, on the whole firmware booted in-process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "BENCHUTIL.h"
#include "Core/START/START.h"
#include "Job/GIM/GIMPRIV.h"
#include "Job/WMD/WMD.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChanges = 1000;
constexpr int kRounds = 7;

// Reads frames until `count` packets matched (kind, code), or 30 s passed.
int CountPackets(int fd, u8 kind, u16 code, int count) {
    WMD_FrameDecoder decoder = {};
    struct Sink {
        u8 kind;
        u16 code;
        int seen;
    } sink{kind, code, 0};
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (sink.seen < count && Clock::now() < deadline) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        u8 bytes[4096];
        const ssize_t n = recv(fd, bytes, sizeof bytes, 0);
        if (n <= 0) break;
        WMD_FrameDecode(&decoder, bytes, static_cast<u32>(n), 0,
                        [](const u8* f, u16 c, void* a) {
                            Sink* s = static_cast<Sink*>(a);
                            if (c >= 8 && f[5] == s->kind && (f[6] << 8 | f[7]) == s->code) ++s->seen;
                        },
                        &sink);
    }
    return sink.seen;
}

void Send(int fd, u16 code, u8 seq, const std::vector<u8>& payload = {}) {
    const std::vector<u8> frame = bench::CommandFrame(code, payload, seq);
    if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) std::exit(1);
}

// Microseconds per change, from the first callback to the last packet read.
double StatusRoad(int fd) {
    std::atomic<int> seen{0};
    const Clock::time_point t0 = Clock::now();
    std::thread reader([&] { seen = CountPackets(fd, 3, WMD_STATUS_IMAGE, kChanges); });
    KRN_RunAsTask([] {
        MIC_StatusRecord& s = GIM_Tasks[0].status;
        for (int i = 0; i < kChanges; ++i) {
            NU_Obtain_Semaphore(&s.Semaphore, NU_SUSPEND);
            s.Status = (i & 1) ? 64 : 80;
            s.GuiStatus = 304;
            s.Progress.percent = static_cast<u8>(i % 100);
            NU_Release_Semaphore(&s.Semaphore);
            GIMCORE_ImageStatusChangeCB(0, nullptr);
        }
    });
    reader.join();
    if (seen != kChanges) {
        std::fprintf(stderr, "only %d of %d statuses arrived\n", seen.load(), kChanges);
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kChanges;
}

// Microseconds per Loopback round trip (8 payload bytes).
double Loopbacks(int fd) {
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kChanges; ++i) {
        Send(fd, 11, static_cast<u8>(i), {1, 2, 3, 4, 5, 6, 7, 8});
        if (CountPackets(fd, 2, 0, 1) != 1) std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kChanges;
}

}  // namespace

int main() {
    char dir[] = "/tmp/jobside-bench-XXXXXX";
    FILE* report = bench::QuietReport(dir);
    if (report == nullptr) return 1;
    const int link = bench::BootWithLink();
    Send(link, 16, 1);  // the link counts as connected from the first command
    CountPackets(link, 2, 0, 1);
    KRN_RunAsTask([] { GIM_Tasks[0].image_id = 0x21; });

    StatusRoad(link);  // warm-up
    Loopbacks(link);
    // Medians over rounds of kChanges each, the two kinds taken in turn.
    std::vector<double> roads, loops;
    for (int round = 0; round < kRounds; ++round) {
        roads.push_back(StatusRoad(link));
        loops.push_back(Loopbacks(link));
    }
    const double road = bench::MedianOf(roads), loop = bench::MedianOf(loops);
    std::fprintf(report, "job side status road, us per change, median of %d rounds of %d:\n", kRounds, kChanges);
    std::fprintf(report, "  floor, Loopback round trip:                          %8.1f\n", loop);
    std::fprintf(report, "  callback to unsolicited 256 on the socket:           %8.1f, ratio %.2f\n", road,
                 road / loop);
    std::fprintf(report, "  goal: ratio 1 or less (changes are pipelined, a round trip is not): %s\n",
                 bench::Verdict(road <= loop));
    std::fflush(report);
    KRN_Exit(0);
}
