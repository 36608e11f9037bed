// Pieces the benchmarks share: a loopback client socket, the whole firmware
// booted with its workstation link, command frames for that link, and the
// kernel's queue round trip that the in-process benchmarks print as their
// floor.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Core/START/START.h"
#include "Job/WMD/WMD.h"
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Platform/Types.h"

namespace bench {

// A TCP connection to 127.0.0.1:`port` with Nagle off; exits on failure.
inline int Connect(u16 port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Reads exactly `n` bytes; false when the connection ends or fails first.
inline bool ReadExactly(int fd, u8* buffer, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = recv(fd, buffer + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// The link frame of the workstation's command `code` with `size` payload
// bytes: {len - 1, 0, device, workstation, seq, command, code, payload}.
inline std::vector<u8> CommandFrame(u16 code, const u8* payload, std::size_t size, u8 seq) {
    std::vector<u8> packet = {static_cast<u8>(7 + size), 0, 0x40, 0x10, seq, 1, static_cast<u8>(code >> 8),
                              static_cast<u8>(code)};
    packet.insert(packet.end(), payload, payload + size);
    u8 frame[512];
    const u16 n = WMD_FrameEncode(packet.data(), frame, static_cast<u16>(packet.size()));
    return std::vector<u8>(frame, frame + n);
}

inline std::vector<u8> CommandFrame(u16 code, const std::vector<u8>& payload, u8 seq) {
    return CommandFrame(code, payload.data(), payload.size(), seq);
}

// Moves into a fresh directory made from the mkdtemp pattern `dir` (the
// firmware writes its files there) and sends the firmware's console to
// /dev/null; the figures go to the stream returned, the real standard output.
// nullptr when the directory cannot be made.
inline FILE* QuietReport(char* dir) {
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return nullptr;
    const int out = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    return fdopen(out, "w");
}

// The command line of a firmware a benchmark boots: the workstation link,
// FTP and telnet on free ports, so that a benchmark runs beside a firmware
// (or anything else) that holds the default ones.
constexpr int kFirmwareArgc = 4;
inline char** FirmwareArgv() {
    static char a0[] = "tarn", a1[] = "-port=0", a2[] = "-ftpport=0", a3[] = "-telnetport=0";
    static char* argv[] = {a0, a1, a2, a3, nullptr};
    return argv;
}

// The median, 10th and 99th percentile of a set of samples (nearest rank).
struct Spread {
    double median, p10, p99;
};
inline Spread SpreadOf(std::vector<double> samples) {
    if (samples.empty()) return {0, 0, 0};
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        const std::size_t i = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
        return samples[std::min(i, samples.size() - 1)];
    };
    return {at(0.5), at(0.1), at(0.99)};
}
inline double MedianOf(std::vector<double> samples) { return SpreadOf(std::move(samples)).median; }

// Microseconds of each of `n` calls of `f`.
template <class F>
std::vector<double> Timed(int n, F f) {
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f(i);
        out.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    return out;
}

inline const char* Verdict(bool met) { return met ? "met" : "NOT met"; }

// CPU time of the whole process so far, in microseconds.
inline double ProcessCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// CPU microseconds per call of `f`: the median over `batches` batches of
// `calls` calls each.
template <class F>
double CpuUsPerCall(int batches, int calls, F f) {
    std::vector<double> out;
    for (int b = 0; b < batches; ++b) {
        const double t0 = ProcessCpuUs();
        for (int i = 0; i < calls; ++i) f();
        out.push_back((ProcessCpuUs() - t0) / calls);
    }
    return MedianOf(out);
}

// Raw bytes per second written to a pseudo-terminal's `master` and read back
// on its other side `keep` (raw mode): `total` bytes per run, the median of
// `runs` runs. The floor under any framed traffic on the same pair.
inline double RawPtyBytesPerSecond(int master, int keep, std::size_t total, int runs) {
    std::vector<double> rates;
    for (int run = 0; run < runs; ++run) {
        std::thread reader([&] {
            std::vector<u8> buffer(65536);
            std::size_t got = 0;
            while (got < total) {
                const ssize_t n = read(keep, buffer.data(), buffer.size());
                if (n > 0) got += static_cast<std::size_t>(n);
            }
        });
        std::vector<u8> chunk(4096, 0x5A);
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t sent = 0; sent < total;) {
            const ssize_t n = write(master, chunk.data(), std::min(chunk.size(), total - sent));
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        reader.join();
        rates.push_back(static_cast<double>(total) /
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return MedianOf(rates);
}

// Boots the whole firmware in-process on the virtual clock and returns a
// connection to its workstation link.
inline int BootWithLink() {
    KRN_Boot(kFirmwareArgc, FirmwareArgv(), Application_Initialize, KRN_CLOCK_VIRTUAL);
    KRN_ClockStep(5);
    return Connect(WMD_TcpServerPortGet());
}

namespace detail {
inline NU_QUEUE s_ping, s_pong;
inline UNSIGNED s_pingMem[8], s_pongMem[8];
inline NU_TASK s_echo;
inline char s_echoStack[8192];
inline void Echo(UNSIGNED, VOID*) {
    for (;;) {
        UNSIGNED m, n;
        NU_Receive_From_Queue(&s_ping, &m, 1, &n, NU_SUSPEND);
        NU_Send_To_Queue(&s_pong, &m, 1, NU_SUSPEND);
    }
}
}  // namespace detail

// Nanoseconds per queue round trip to an echo task ("BPING", "BPONG",
// "BECHO", created here), one figure per batch of `trips`: call once, from a
// task.
inline std::vector<double> QueueRoundTripBatchesNs(int batches, int trips) {
    using namespace detail;
    NU_Create_Queue(&s_ping, "BPING", s_pingMem, 8, NU_FIXED_SIZE, 1, NU_FIFO);
    NU_Create_Queue(&s_pong, "BPONG", s_pongMem, 8, NU_FIXED_SIZE, 1, NU_FIFO);
    NU_Create_Task(&s_echo, "BECHO", Echo, 0, nullptr, s_echoStack, sizeof s_echoStack, 100, 0, NU_PREEMPT, NU_START);
    std::vector<double> out;
    for (int b = 0; b < batches; ++b) {
        const std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < trips; ++i) {
            UNSIGNED m = static_cast<UNSIGNED>(i), n = 0;
            NU_Send_To_Queue(&s_ping, &m, 1, NU_SUSPEND);
            NU_Receive_From_Queue(&s_pong, &m, 1, &n, NU_SUSPEND);
        }
        const auto d = std::chrono::steady_clock::now() - t0;
        out.push_back(static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / trips);
    }
    return out;
}

// The same as one figure over `trips` round trips.
inline double QueueRoundTripNs(int trips) { return QueueRoundTripBatchesNs(1, trips).front(); }

}  // namespace bench
