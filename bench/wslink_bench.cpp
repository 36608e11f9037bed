// The workstation link's round trip: "Loopback" commands of 8 and 247 bytes
// sent to the link of the whole firmware (booted in-process) and answered,
// next to a plain TCP echo of the same frames on loopback in the same run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "BENCHUTIL.h"
#include "Core/START/START.h"
#include "Job/WMD/WMD.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Platform/Net/NETSOCK.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 2000;

// A frame of a Loopback command with `size` payload bytes that need no escape.
std::vector<u8> LoopbackFrame(u8 size, u8 seq) {
    std::vector<u8> payload;
    for (u8 i = 0; i < size; ++i) payload.push_back(static_cast<u8>(0x20 + i % 64));
    return bench::CommandFrame(11, payload, seq);
}

// Microseconds per round trip: send the frame, read back `answer` bytes.
double RoundTrips(int fd, u8 size, std::size_t answer) {
    std::vector<u8> in(answer);
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        const std::vector<u8> frame = LoopbackFrame(size, static_cast<u8>(i));
        if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()) ||
            !bench::ReadExactly(fd, in.data(), answer)) {
            std::fprintf(stderr, "round trip %d failed\n", i);
            std::exit(1);
        }
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kRounds;
}

// A plain blocking echo server on a free loopback port.
u16 EchoServerStart(void) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    socklen_t length = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    std::thread([listener] {
        const int fd = accept(listener, nullptr, nullptr);
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        u8 buffer[1024];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0 || send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
        }
    }).detach();
    return ntohs(a.sin_port);
}

// The same echo served by a firmware task through the platform's sockets:
// what any task pays for one receive and one send on this kernel.
NETSOCK_Waiter s_waiter;
int s_listener = -1;
void EchoTask(UNSIGNED, VOID*) {
    NETSOCK_WaiterCreate(&s_waiter, "BENCHECH");
    const int fd = NETSOCK_AcceptWait(&s_waiter, s_listener, NU_SUSPEND);
    u8 buffer[1024];
    for (;;) {
        const s32 n = NETSOCK_Receive(&s_waiter, fd, buffer, sizeof buffer, NU_SUSPEND);
        if (n <= 0 || NETSOCK_SendAll(&s_waiter, fd, buffer, static_cast<u32>(n), NU_SUSPEND) != 0) return;
    }
}

u16 TaskEchoStart(void) {
    s_listener = NETSOCK_Listen("127.0.0.1", 0, 1);
    static NU_TASK task;
    static u8 stack[16384];
    KRN_RunAsTask([] { NU_Create_Task(&task, "BENCHECH", EchoTask, 0, nullptr, stack, sizeof stack, 100, 0, NU_PREEMPT, NU_START); });
    return NETSOCK_LocalPort(s_listener);
}

}  // namespace

int main() {
    char dir[] = "/tmp/wslink-bench-XXXXXX";
    FILE* report = bench::QuietReport(dir);
    if (report == nullptr) return 1;
    const int link = bench::BootWithLink();
    const int echo = bench::Connect(EchoServerStart());
    const int task_echo = bench::Connect(TaskEchoStart());

    std::fprintf(report, "Workstation link round trip (%d rounds each), microseconds:\n", kRounds);
    for (u8 size : {static_cast<u8>(8), static_cast<u8>(247)}) {
        const std::size_t request = LoopbackFrame(size, 0).size();
        RoundTrips(link, size, request);  // warm-up (the answer has the request's size)
        RoundTrips(echo, size, request);
        RoundTrips(task_echo, size, request);
        const double link_us = RoundTrips(link, size, request);
        const double echo_us = RoundTrips(echo, size, request);
        const double task_us = RoundTrips(task_echo, size, request);
        std::fprintf(report,
                     "  Loopback %3u bytes: link %7.1f | plain TCP echo (floor) %7.1f, ratio %.2f (goal: 2 or less)"
                     " | echo by a firmware task %7.1f, ratio %.2f\n",
                     static_cast<unsigned>(size), link_us, echo_us, link_us / echo_us, task_us, link_us / task_us);
    }
    std::fflush(report);
    KRN_Exit(0);
}
