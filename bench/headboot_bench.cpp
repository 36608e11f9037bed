// Head image throughput: binary image bytes per second from a file through
// the file receive ring, the transmit machine and the head port to the fake bootloader over a
// pseudo-terminal attached to board UART 50, next to raw bytes per second over
// the same pseudo-terminal pair in the same run (the floor): medians over the
// images and over five raw runs.
//
// Usage: bench_headboot_bench [images] (default 20).
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/FAKEBOOT.h"
#include "../tests/support/HIMPUMP.h"
#include "BENCHUTIL.h"
#include "Board/TARNX/TARNX.h"
#include "Board/URT/URT.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/MSG/MSG.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Core/YFS/YFS.h"
#include "Core/YFS/YFSPRIV.h"
#include "Head/HIM/HIMPRIV.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Prd/PRD.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr u32 kPort = 50;
constexpr u32 kWords = 2000;  // a 4006-byte image file

// Passed to KRN_Boot as the start-up routine. The pump is started last, after the modules have
// been initialized.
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
    MOP_LateInitialize();
    HimPumpStart();
}

// Polls from the host thread once per millisecond, so up to about a millisecond of waiting can be
// added to an image's time. The deadline is looked at only while the sender is busy; an idle
// sender gives true even if the time has passed.
bool WaitIdle(double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (HIMPROG_Busy()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const u32 images = argc > 1 ? static_cast<u32>(std::atoi(argv[1])) : 20;
    char dir[] = "/tmp/headboot-bench-XXXXXX";
    FILE* report = bench::QuietReport(dir);
    if (report == nullptr) return 1;

    // The slave side can be opened only after grantpt and unlockpt, and ptsname_r supplies the
    // path that both this program and the board UART open. O_NOCTTY keeps the pair from becoming
    // the controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0)
        return 1;
    // Held open to the end: on Linux, reads from the master fail once the last slave descriptor is
    // closed. The raw run also needs this end.
    const int keep = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t;
    tcgetattr(keep, &t);
    // Raw mode turns off echo, line buffering and newline translation, which would alter or hold
    // back binary image bytes.
    cfmakeraw(&t);
    tcsetattr(keep, TCSANOW, &t);

    // The loader is taken as already running: the bench starts at the image.
    fakehead::Bootloader boot(0);
    std::atomic<bool> stop{false};
    // A host thread plays the far end, outside the kernel, and is running before the board is
    // attached.
    std::thread peer([&] {
        u8 buffer[4096];
        while (!stop) {
            pollfd p{master, POLLIN, 0};
            // The 20 ms timeout lets the loop see the stop flag even when no bytes arrive.
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) continue;
            const std::vector<u8> reply = boot.Feed(buffer, static_cast<size_t>(n));
            if (!reply.empty() && write(master, reply.data(), reply.size()) < 0) break;
        }
    });

    KRN_Boot(0, nullptr, StartUp, KRN_CLOCK_REAL);
    if (URTSIM_FarEndDeviceAttach(kPort, name) != 0) return 1;
    HIM_S.head_type = 3;
    HIM_S.link_type = 1;
    // The header is two zero bytes and the word count, high byte first: 2000 is 0x07D0, so 07 D0.
    // With 4000 data bytes and the two-byte sum that makes 4006.
    std::vector<u8> image = {0, 0, static_cast<u8>(kWords >> 8), static_cast<u8>(kWords)};
    u16 sum = 0;
    for (u32 i = 0; i < kWords; ++i) {
        const u16 w = static_cast<u16>(i * 3 + 1);
        image.push_back(static_cast<u8>(w >> 8));
        image.push_back(static_cast<u8>(w));
        // The sum wraps at 16 bits. The words 1, 4, 7 up to 5998 add up to 5999000, which leaves
        // 35224, or 0x8998, so the file ends in 89 98.
        sum = static_cast<u16>(sum + w);
    }
    image.push_back(static_cast<u8>(sum >> 8));
    image.push_back(static_cast<u8>(sum));
    bool ready = false;
    KRN_RunAsTask([&] {
        YFSCORE_TreeBuild();
        YFS_FileCreate("/image.bin", 0, nullptr, nullptr);
        YFS_FileHandle h{};
        if (YFS_FileOpen(&h, "/image.bin", 0, nullptr, YFS_MODE_WRITE) != 0) return;
        u32 n = 0;
        YFS_FileWrite(&h, image.data(), static_cast<u32>(image.size()), &n);
        YFS_FileClose(&h);
        // The link is set up only if the whole image was written. Any earlier failure leaves ready
        // false, and the bench stops before timing anything.
        ready = n == image.size() && HIMPROG_LinkSetUp() == 0;
        URT_Control(kPort, 115200);
    });
    if (!ready) return 1;
    // HIMPROG_Boot would send the loader first; the bench marks it as running.
    HIMPROG_StateForce(2);
    u32 failed = 0;
    std::vector<double> rates;
    for (u32 i = 0; i < images; ++i) {
        const auto t0 = Clock::now();
        u16 st = 1;
        KRN_RunAsTask([&] { st = HIMPROG_FileSend("/image.bin", 1); });
        // The order matters: a send that was refused is not waited for, and the last status is
        // read only once the sender is idle. An image counts as failed once, whichever check
        // catches it.
        if (st != 0 || !WaitIdle(30) || HIMPROG_LastStatus() != 0) ++failed;
        // Failed images add a rate as well, so the median covers every image and should be read
        // with the failed count.
        rates.push_back(static_cast<double>(image.size()) / std::chrono::duration<double>(Clock::now() - t0).count());
    }
    URTSIM_FarEndDetach(kPort);
    stop = true;
    // The peer must be gone before the raw run, since both read from the master and the peer would
    // take some of the measured bytes.
    peer.join();

    const double raw = bench::RawPtyBytesPerSecond(master, keep, 1u << 20, 5);
    const bench::Spread rate = bench::SpreadOf(rates);
    std::fprintf(report, "head image to the fake bootloader over a pseudo-terminal (erase, program, result per image)\n");
    std::fprintf(report, "  floor, raw bytes over the same pair: %10.0f bytes/s (median of 5)\n", raw);
    std::fprintf(report, "  %u images of %zu bytes: %10.0f image bytes/s (median; p10 %.0f, p99 %.0f)\n", images,
                 image.size(), rate.median, rate.p10, rate.p99);
    std::fprintf(report, "  failed images: %u\n", failed);
    std::fflush(report);
    close(keep);
    close(master);
    std::string cleanup = std::string("rm -rf ") + dir;
    if (std::system(cleanup.c_str()) != 0) return 1;
    // The report is flushed above because _Exit does not flush streams.
    std::_Exit(0);
}
