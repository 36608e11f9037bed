// DF1 over a host serial port's pseudo-terminal: frames per second (each
// frame sent, checked and acknowledged by a peer on the other side before the
// next goes), next to raw bytes per second through the same port and
// pseudo-terminal to the same peer (the floor), in the same run. Each frame
// is a round trip: its time is the span from the previous frame's
// acknowledgement to its own, reported as median with p10 / p99.
//
// Usage: bench_df1_bench [frames] [payload bytes] (default 2000, 64). Runs in
// a fresh directory under /tmp, removed afterwards.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BENCHUTIL.h"
#include "Board/DF1/DF1.h"
#include "Board/TARNX/TARNX.h"
#include "Board/URT/URT.h"
#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr u32 kPort = 100;

void StartUp(void* memory) {
    NUC_Initialize(memory);
    TARNX_EarlyInitialize();
    ERR_Initialize();
    URT_Initialize();
}

// The far side: counts raw bytes, or parses frames and acknowledges each.
struct Peer {
    int fd = -1;
    std::atomic<bool> frames{false};
    std::atomic<u64> bytes{0};
    std::atomic<u64> frames_seen{0};
    std::atomic<bool> stop{false};
    u64 target = 0;
    Clock::time_point reached;
    std::atomic<bool> got_all{false};
    void Run() {
        int state = 0;
        u32 check_left = 0;
        u8 buffer[4096];
        while (!stop.load()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) continue;
            if ((bytes += static_cast<u64>(n)) >= target && !got_all.load()) {
                reached = Clock::now();
                got_all = true;
            }
            if (!frames.load()) continue;
            for (ssize_t i = 0; i < n; ++i) {
                const u8 c = buffer[i];
                switch (state) {
                    case 0: state = c == DF1_DLE ? 1 : 0; break;
                    case 1: state = c == DF1_STX ? 2 : 0; break;
                    case 2: state = c == DF1_DLE ? 3 : 2; break;
                    case 3:
                        state = c == DF1_ETX ? 4 : 2;
                        check_left = 2;
                        break;
                    case 4:
                        if (--check_left == 0) {
                            state = 0;
                            ++frames_seen;
                            const u8 ack[2] = {DF1_DLE, DF1_ACK};
                            ssize_t w = write(fd, ack, 2);
                            (void)w;
                        }
                        break;
                }
            }
        }
    }
};

DF1_Handle g_link{};
std::vector<u8> g_payload;
std::atomic<u32> g_done{0};
std::atomic<u32> g_failed{0};
u32 g_target = 0;
Clock::time_point g_end;
std::vector<Clock::time_point> g_acked;  // one per frame, reserved up front

void Received(const u8*, u16, DF1_Handle* h) { DF1_ReceiveRelease(h); }

// Each acknowledged frame sends the next from the link's own context.
void Done(DF1_Handle* h, u16 status) {
    if (status != 0) ++g_failed;
    g_acked.push_back(Clock::now());
    const u32 done = ++g_done;
    if (done >= g_target) {
        g_end = Clock::now();
        return;
    }
    DF1_FrameSend(h, static_cast<u16>(g_payload.size()), g_payload.data());
}

}  // namespace

int main(int argc, char** argv) {
    const u32 frames = argc > 1 ? static_cast<u32>(std::atoi(argv[1])) : 2000;
    const u32 payload = argc > 2 ? static_cast<u32>(std::atoi(argv[2])) : 64;
    char pattern[] = "/tmp/tarn-df1bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    std::filesystem::current_path(pattern);

    KRN_Boot(0, nullptr, StartUp, KRN_CLOCK_REAL);
    Peer peer;
    peer.fd = open(URT_HostPortPathGet(0), O_RDWR | O_NOCTTY);
    if (peer.fd < 0) return 1;
    struct termios t;
    tcgetattr(peer.fd, &t);
    cfmakeraw(&t);
    tcsetattr(peer.fd, TCSANOW, &t);
    // Raw bytes: at least 4 MB written through the port, timed until the
    // peer has read the last one.
    const u64 raw_total = std::max<u64>(static_cast<u64>(frames) * payload, 4u << 20);
    peer.target = raw_total;
    std::thread far([&] { peer.Run(); });

    std::vector<u8> block(4096, 0x55);
    double raw_seconds = 0;
    KRN_RunAsTask([&] {
        URT_Open(kPort, 115200, 0, 0, 0);
        const Clock::time_point start = Clock::now();
        u64 sent = 0;
        while (sent < raw_total) {
            const u32 part = static_cast<u32>(std::min<u64>(block.size(), raw_total - sent));
            u32 written = 0;
            URT_Write(kPort, block.data(), part, &written);
            sent += written;
        }
        while (!peer.got_all.load()) NU_Sleep(1);
        raw_seconds = std::chrono::duration<double>(peer.reached - start).count();
        URT_Close(kPort);
    });

    // DF1 frames, one after the other.
    g_payload.assign(payload, 0);
    for (u32 i = 0; i < payload; ++i) g_payload[i] = static_cast<u8>(i * 13);  // some 0x10s among them
    g_target = frames;
    g_acked.reserve(frames + 1);
    peer.frames = true;
    double frame_seconds = 0;
    KRN_RunAsTask([&] {
        DF1_HandleOpen(kPort, 115200, Received, Done, &g_link);
        const Clock::time_point start = Clock::now();
        g_acked.push_back(start);
        DF1_FrameSend(&g_link, static_cast<u16>(g_payload.size()), g_payload.data());
        while (g_done.load() < frames) NU_Sleep(1);
        frame_seconds = std::chrono::duration<double>(g_end - start).count();
    });
    peer.stop = true;
    far.join();

    std::vector<double> trips;
    for (std::size_t i = 1; i < g_acked.size(); ++i)
        trips.push_back(std::chrono::duration<double, std::micro>(g_acked[i] - g_acked[i - 1]).count());
    const bench::Spread trip = bench::SpreadOf(trips);
    std::printf("DF1 over a pseudo-terminal (host port %u), %u frames of %u data bytes\n", kPort, frames, payload);
    std::printf("  floor, raw bytes through the port: %10.0f bytes/s (%llu bytes in %.3f s): %.1f us per frame's bytes\n",
                raw_total / raw_seconds, static_cast<unsigned long long>(raw_total), raw_seconds,
                raw_seconds * 1e6 * payload / static_cast<double>(raw_total));
    std::printf("  DF1 frame round trip (sent, ACKed): median %.1f us, p10 %.1f us, p99 %.1f us\n", trip.median,
                trip.p10, trip.p99);
    std::printf("  DF1 frames in all: %10.0f frames/s = %.0f data bytes/s (%.3f s, %u failed)\n",
                frames / frame_seconds, frames * payload / frame_seconds, frame_seconds, g_failed.load());
    std::filesystem::current_path("/");
    std::filesystem::remove_all(pattern);
    std::fflush(stdout);
    KRN_Exit(0);
}
