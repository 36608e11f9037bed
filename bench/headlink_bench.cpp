// Head link throughput: acknowledged data frames per second (32 and 132 data
// bytes) from the head port driver to the fake head over a pseudo-terminal
// attached to board UART 50, next to raw bytes per second over the same
// pseudo-terminal pair in the same run.
//
// Usage: bench_headlink_bench [frames] (default 2000).
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "../tests/support/FAKEHEAD.h"
#include "Board/TARNX/TARNX.h"
#include "Board/URT/URT.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/MSG/MSG.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Head/DTL/DTL.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Prd/PRD.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr u32 kPort = 50;

NU_EVENT_GROUP s_done;
std::atomic<u32> s_failed{0};

void StartUp(void* memory) {
    NUC_Initialize(memory);
    TARNX_EarlyInitialize();
    ERR_Initialize();
    MON_Initialize("Apr 17 2006", "10:08:26");
    MOP_Initialize();
    PRD_Initialize();
    MSG_Initialize();
    UTL_Initialize();
    URT_Initialize();
    DTL_Initialize();
    MOP_LateInitialize();
    NU_Create_Event_Group(&s_done, "BENCH");
}

void TxEvent(u32, u32 failed) {
    if (failed) ++s_failed;
    NU_Set_Events(&s_done, 1, NU_OR);
}
void RxEvent(u32, u32) {}

// Frames per second for `count` frames of `size` bytes, one in flight.
double Frames(u32 count, u16 size) {
    double seconds = 0;
    KRN_RunAsTask([&] {
        std::vector<u8> data(size, 0x5A);
        const auto t0 = Clock::now();
        for (u32 i = 0; i < count; ++i) {
            MSG_Message* m = nullptr;
            MSG_Request(&m);
            MSG_DataSetup(m, size, data.data());
            DTL_PacketSend(m, 0);
            UNSIGNED bits = 0;
            NU_Retrieve_Events(&s_done, 1, NU_OR_CONSUME, &bits, NU_SUSPEND);
        }
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    });
    return count / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const u32 frames = argc > 1 ? static_cast<u32>(std::atoi(argv[1])) : 2000;
    char dir[] = "/tmp/headlink-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0)
        return 1;
    const int keep = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t;
    tcgetattr(keep, &t);
    cfmakeraw(&t);
    tcsetattr(keep, TCSANOW, &t);

    fakehead::Head head;
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        u8 buffer[512];
        while (!stop) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) continue;
            const fakehead::Bytes reply = head.Feed(buffer, static_cast<size_t>(n));
            if (!reply.empty() && write(master, reply.data(), reply.size()) < 0) break;
        }
    });

    KRN_Boot(0, nullptr, StartUp, KRN_CLOCK_REAL);
    if (URTSIM_FarEndDeviceAttach(kPort, name) != 0) return 1;
    KRN_RunAsTask([] { DTL_PortOpen(kPort, 115200, 1, TxEvent, RxEvent, nullptr); });
    Frames(50, 32);  // warm-up
    const double f32 = Frames(frames, 32);
    const double f132 = Frames(frames / 2, 132);
    KRN_RunAsTask([] { DTL_PortClose(kPort, 1); });
    URTSIM_FarEndDetach(kPort);
    stop = true;
    peer.join();

    // Raw bytes master -> slave over the same pair.
    const size_t total = 4u << 20;
    std::thread reader([&] {
        std::vector<u8> buffer(65536);
        size_t got = 0;
        while (got < total) {
            const ssize_t n = read(keep, buffer.data(), buffer.size());
            if (n > 0) got += static_cast<size_t>(n);
        }
    });
    std::vector<u8> chunk(4096, 0x5A);
    const auto t0 = Clock::now();
    for (size_t sent = 0; sent < total;) {
        const ssize_t n = write(master, chunk.data(), std::min(chunk.size(), total - sent));
        if (n > 0) sent += static_cast<size_t>(n);
    }
    reader.join();
    const double raw = total / std::chrono::duration<double>(Clock::now() - t0).count();

    std::printf("head link over a pseudo-terminal (fake head, one frame in flight)\n");
    std::printf("  32-byte frames:  %10.0f frames/s  %10.0f data bytes/s\n", f32, f32 * 32);
    std::printf("  132-byte frames: %10.0f frames/s  %10.0f data bytes/s\n", f132, f132 * 132);
    std::printf("  baseline, raw bytes over the same pair: %10.0f bytes/s\n", raw);
    std::printf("  failed frames: %u\n", s_failed.load());
    close(keep);
    close(master);
    std::string cleanup = std::string("rm -rf ") + dir;
    if (std::system(cleanup.c_str()) != 0) return 1;
    std::fflush(stdout);
    std::_Exit(0);
}
