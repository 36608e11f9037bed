// Head link throughput: acknowledged data frames per second (32 and 132 data
// bytes) from the head port driver to the fake head over a pseudo-terminal
// attached to board UART 50, next to raw bytes per second over the same
// pseudo-terminal pair in the same run (the floor). Each frame is a round
// trip (sent, acknowledged): median with p10 / p99.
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
#include "BENCHUTIL.h"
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
// Counts over the whole run, so failures among the warm-up frames show up in the final figure too.
std::atomic<u32> s_failed{0};

// The event group is created during boot because TxEvent signals it as soon as the port is
// carrying frames.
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

// Signals on failure as well as on success; otherwise a failed frame would leave the sender
// suspended forever. The failure is counted before the sender wakes.
void TxEvent(u32, u32 failed) {
    if (failed) ++s_failed;
    NU_Set_Events(&s_done, 1, NU_OR);
}
// The port takes a receive callback, but this bench measures only sent frames, so received ones
// are ignored.
void RxEvent(u32, u32) {}

// Microseconds of each of `count` frames of `size` bytes, one in flight.
std::vector<double> Frames(u32 count, u16 size) {
    std::vector<double> trips;
    // The kernel calls have to run in a task, while the caller is the host thread. The times come
    // back through the captured vector.
    KRN_RunAsTask([&] {
        std::vector<u8> data(size, 0x5A);
        trips = bench::Timed(static_cast<int>(count), [&](int) {
            MSG_Message* m = nullptr;
            // Each frame takes a new message and hands it to DTL_PacketSend, so the measured time
            // includes getting and filling the message as well as the trip over the link.
            MSG_Request(&m);
            MSG_DataSetup(m, size, data.data());
            DTL_PacketSend(m, 0);
            UNSIGNED bits = 0;
            // Waiting here before the next send keeps one frame in flight, so each event belongs
            // to the frame just sent.
            NU_Retrieve_Events(&s_done, 1, NU_OR_CONSUME, &bits, NU_SUSPEND);
        });
    });
    return trips;
}

}  // namespace

int main(int argc, char** argv) {
    const u32 frames = argc > 1 ? static_cast<u32>(std::atoi(argv[1])) : 2000;
    char dir[] = "/tmp/headlink-bench-XXXXXX";
    FILE* report = bench::QuietReport(dir);
    if (report == nullptr) return 1;

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0)
        return 1;
    // This descriptor keeps the slave side open before the UART attaches and after it detaches, so
    // the master does not report a hang-up, and it later serves the raw run.
    const int keep = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t;
    tcgetattr(keep, &t);
    // The setting belongs to the terminal and not to this descriptor, so it is in place when the
    // UART opens the same path.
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
            // A read may return part of a frame or several at once, so the fake head is fed
            // whatever came in and nothing is written while it has no reply.
            const fakehead::Bytes reply = head.Feed(buffer, static_cast<size_t>(n));
            if (!reply.empty() && write(master, reply.data(), reply.size()) < 0) break;
        }
    });

    KRN_Boot(0, nullptr, StartUp, KRN_CLOCK_REAL);
    if (URTSIM_FarEndDeviceAttach(kPort, name) != 0) return 1;
    // The port must be open before the first call of Frames, since TxEvent, registered here, is
    // what ends each wait.
    KRN_RunAsTask([] { DTL_PortOpen(kPort, 115200, 1, TxEvent, RxEvent, nullptr); });
    Frames(50, 32);  // warm-up
    const bench::Spread f32 = bench::SpreadOf(Frames(frames, 32));
    // The longer frames run half as often: 2000 frames of 32 bytes are followed by 1000 of 132.
    const bench::Spread f132 = bench::SpreadOf(Frames(frames / 2, 132));
    KRN_RunAsTask([] { DTL_PortClose(kPort, 1); });
    URTSIM_FarEndDetach(kPort);
    stop = true;
    // Once the peer has ended, nothing else reads the master and the raw run gets all of its
    // bytes.
    peer.join();
    const double raw = bench::RawPtyBytesPerSecond(master, keep, 1u << 20, 5);

    std::fprintf(report, "head link over a pseudo-terminal (fake head, one frame in flight)\n");
    // Converts the raw rate to the time for 132 bytes: at 10000000 bytes per second, 132e6 / raw
    // gives 13.2 us.
    std::fprintf(report, "  floor, raw bytes over the same pair: %10.0f bytes/s (median of 5): %.1f us per 132 bytes\n",
                 raw, 132e6 / raw);
    std::fprintf(report, "  frame round trip, median (p10 / p99):\n");
    // Bytes per trip over microseconds per trip, scaled by 1e6: 32 bytes in 80 us print as 400000
    // data bytes per second. Only payload counts, not framing.
    std::fprintf(report, "    32-byte frames:  %8.1f us (%.1f / %.1f) = %8.0f data bytes/s\n", f32.median, f32.p10,
                 f32.p99, 32e6 / f32.median);
    std::fprintf(report, "    132-byte frames: %8.1f us (%.1f / %.1f) = %8.0f data bytes/s\n", f132.median, f132.p10,
                 f132.p99, 132e6 / f132.median);
    std::fprintf(report, "  failed frames: %u\n", s_failed.load());
    std::fflush(report);
    close(keep);
    close(master);
    std::string cleanup = std::string("rm -rf ") + dir;
    if (std::system(cleanup.c_str()) != 0) return 1;
    std::_Exit(0);
}
