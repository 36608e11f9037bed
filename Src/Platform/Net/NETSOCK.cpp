// Host TCP sockets for firmware tasks: non-blocking calls, and readiness
// watched by the kernel's runner in its own wait.
#include "Platform/Net/NETSOCK.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "Platform/Kernel/KRNPORT.h"

namespace {

// Keeps a list of armings, each tying a descriptor and the poll events it wants to one waiter's
// event bit. Arming asks the kernel's runner for a one-shot watch; its report passes through
// F_Lisr into F_Fired, and F_HisrEntry sets the bits that F_Fire matches, then watches again for
// those left. The receive, send and accept-wait helpers share one loop: try the host call, arm if
// it would block, wait for the bit, try again. Create a waiter before arming it, since creation
// also registers the vector.
struct F_Armed {
    NETSOCK_Waiter* waiter;
    int fd;
    short events;
    UNSIGNED bit;
};

// Tasks arm and the HISR fires, all on the baton: no lock.
std::vector<F_Armed> F_ArmedList;
std::vector<std::pair<int, u32>> F_Fired;  // descriptor and events, from the LISR to the HISR
bool F_Started = false;
NU_HISR F_Hisr;
alignas(16) u8 F_HisrStack[2048];

// Watches fd for what its armings still ask; false when it cannot be watched.
bool F_Watch(int fd) {
    // All armings on fd share one watch, so their events are joined: one asking POLLIN and another
    // POLLOUT give a watch for both. With no arming left the mask is 0, nothing is asked of the
    // runner, and that counts as success.
    u32 events = 0;
    for (const F_Armed& a : F_ArmedList)
        if (a.fd == fd) events |= static_cast<u16>(a.events);
    return events == 0 || KRN_IoWatch(fd, events, NETSOCK_VECTOR, static_cast<u32>(fd));
}

// Wakes the armings on fd that `events` answers; true when some are left.
bool F_Fire(int fd, u32 events) {
    // Taken off the list before anyone is woken: a woken task may arm again.
    std::vector<F_Armed> answered;
    bool left = false;
    for (std::size_t j = 0; j < F_ArmedList.size();) {
        const F_Armed a = F_ArmedList[j];
        // Errors and hang-ups wake an arming whatever it asked for, so a task waiting only for
        // room to send also learns of a broken connection.
        if (a.fd != fd || (events & (static_cast<u16>(a.events) | POLLERR | POLLHUP)) == 0) {
            left = left || a.fd == fd;
            ++j;
            continue;
        }
        F_ArmedList.erase(F_ArmedList.begin() + static_cast<long>(j));
        answered.push_back(a);
    }
    for (const F_Armed& a : answered) NU_Set_Events(&a.waiter->group, a.bit, NU_OR);
    return left;
}

// A descriptor that cannot be watched wakes all its armings: their next call
// on it says why.
void F_WatchOrFire(int fd) {
    if (!F_Watch(fd)) F_Fire(fd, ~0u);
}

void F_HisrEntry(void) {
    static std::vector<std::pair<int, u32>> fired;  // kept, like its capacity, between runs
    fired.clear();
    // After the swap, new reports gather in F_Fired for the next run and do not disturb the vector
    // being walked.
    fired.swap(F_Fired);
    // The watch was one shot: what it did not answer is watched again.
    for (const auto& [fd, events] : fired)
        if (F_Fire(fd, events)) F_WatchOrFire(fd);
}

void F_Lisr(INT) {
    const UNSIGNED data = KRN_InterruptData();
    F_Fired.emplace_back(static_cast<int>(KRN_IoTag(data)), KRN_IoEvents(data));
    NU_Activate_HISR(&F_Hisr);
}

void F_Start(void) {
    if (F_Started) return;
    F_Started = true;
    NU_Create_HISR(&F_Hisr, "NETHISR", F_HisrEntry, 2, F_HisrStack, sizeof F_HisrStack);
    NU_LISR old = nullptr;
    NU_Register_LISR(NETSOCK_VECTOR, F_Lisr, &old);
}

bool F_NonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    const bool set = flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return set;
}

constexpr UNSIGNED F_IO_BIT = 0x80000000u;

}  // namespace

void NETSOCK_WaiterCreate(NETSOCK_Waiter* waiter, const char* name) {
    F_Start();
    // The flag is read before this function ever writes it, so a new waiter must come in zeroed.
    if (waiter->created) return;
    // 0 is a valid descriptor, so -1 stands for none and the first receive reads at once.
    waiter->drained_fd = -1;
    NU_Create_Event_Group(&waiter->group, name);
    waiter->created = 1;
}

void NETSOCK_Arm(NETSOCK_Waiter* waiter, int fd, short events, UNSIGNED bit) {
    F_ArmedList.push_back(F_Armed{waiter, fd, events, bit});
    // If the watch is refused the bit is set here already, so the wait that follows returns at
    // once and the retried call reports the error.
    F_WatchOrFire(fd);
}

void NETSOCK_DisarmAll(NETSOCK_Waiter* waiter) {
    // Runs from the end so that erasing an element does not shift those still to be visited. Bits
    // already set in the group stay set.
    for (std::size_t j = F_ArmedList.size(); j-- > 0;)
        if (F_ArmedList[j].waiter == waiter) F_ArmedList.erase(F_ArmedList.begin() + static_cast<long>(j));
}

UNSIGNED NETSOCK_Wait(NETSOCK_Waiter* waiter, UNSIGNED bits, UNSIGNED ticks) {
    UNSIGNED got = 0;
    if (NU_Retrieve_Events(&waiter->group, bits, NU_OR_CONSUME, &got, ticks) != NU_SUCCESS) return 0;
    return got;
}

void NETSOCK_Wake(NETSOCK_Waiter* waiter, UNSIGNED bits) { NU_Set_Events(&waiter->group, bits, NU_OR); }

int NETSOCK_Listen(const char* address, u16 port, int backlog) {
    u8 failed = 0;
    return NETSOCK_ListenStep(address, port, backlog, &failed);
}

int NETSOCK_ListenStep(const char* address, u16 port, int backlog, u8* failed) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    *failed = NETSOCK_STEP_ADDRESS;
    if (inet_pton(AF_INET, address, &a.sin_addr) != 1) {
        // inet_pton returns 0 for malformed text without setting errno, so the reason is supplied
        // here.
        errno = EINVAL;
        return -1;
    }
    *failed = NETSOCK_STEP_SOCKET;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const int on = 1;
    // Lets a restarted server bind while connections of its last run are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    *failed = NETSOCK_STEP_NONBLOCKING;
    if (F_NonBlocking(fd)) {
        *failed = NETSOCK_STEP_BIND;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            *failed = NETSOCK_STEP_LISTEN;
            if (listen(fd, backlog) == 0) {
                *failed = 0;
                return fd;
            }
        }
    }
    const int error = errno;  // why, for the caller to say
    close(fd);
    errno = error;
    return -1;
}

u16 NETSOCK_LocalPort(int fd) {
    sockaddr_in a = {};
    socklen_t length = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
    return ntohs(a.sin_port);
}

bool NETSOCK_LocalAddress(int fd, char* text, u32 size) {
    sockaddr_in a = {};
    socklen_t length = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return false;
    return inet_ntop(AF_INET, &a.sin_addr, text, size) != nullptr;
}

bool NETSOCK_PeerAddress(int fd, char* text, u32 size) {
    sockaddr_in a = {};
    socklen_t length = sizeof a;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return false;
    return inet_ntop(AF_INET, &a.sin_addr, text, size) != nullptr;
}

int NETSOCK_Accept(int listen_fd, char* peer, u32 peer_size) {
    sockaddr_in a = {};
    socklen_t length = sizeof a;
    const int fd = accept(listen_fd, reinterpret_cast<sockaddr*>(&a), &length);
    if (fd < 0) return -1;
    // Set on the new socket itself, because Linux does not carry O_NONBLOCK over from the
    // listener.
    F_NonBlocking(fd);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (peer != nullptr && peer_size > 0) {
        char ip[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
        std::snprintf(peer, peer_size, "%s:%u", ip, static_cast<unsigned>(ntohs(a.sin_port)));
    }
    return fd;
}

int NETSOCK_AcceptWait(NETSOCK_Waiter* waiter, int listen_fd, UNSIGNED ticks) {
    for (;;) {
        const int fd = NETSOCK_Accept(listen_fd, nullptr, 0);
        if (fd >= 0) return fd;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        NETSOCK_Arm(waiter, listen_fd, POLLIN, F_IO_BIT);
        // ticks bounds each wait, not the whole call: a wake that finds no connection starts a new
        // full wait.
        const UNSIGNED got = NETSOCK_Wait(waiter, F_IO_BIT, ticks);
        if (got == 0) {
            NETSOCK_DisarmAll(waiter);
            return -1;
        }
    }
}

s32 NETSOCK_Receive(NETSOCK_Waiter* waiter, int fd, void* buffer, u32 size, UNSIGNED ticks) {
    // A receive that came back short emptied the socket: reading again at
    // once would only come back empty, so wait for readiness first.
    bool wait_first = waiter->drained_fd == fd;
    waiter->drained_fd = -1;
    for (;;) {
        if (!wait_first) {
            const ssize_t n = recv(fd, buffer, size, 0);
            if (n > 0) {
                // With size 1024 and 100 bytes received, drained_fd becomes fd and the next call
                // starts by waiting. A full 1024 leaves it at -1, since more may be there, and the
                // next call reads at once.
                if (static_cast<u32>(n) < size) waiter->drained_fd = fd;
                return static_cast<s32>(n);
            }
            if (n == 0) return NETSOCK_CLOSED;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return NETSOCK_ERROR;
        }
        wait_first = false;
        NETSOCK_Arm(waiter, fd, POLLIN, F_IO_BIT);
        if (NETSOCK_Wait(waiter, F_IO_BIT, ticks) == 0) {
            NETSOCK_DisarmAll(waiter);
            return NETSOCK_TIMEOUT;
        }
    }
}

// Sends in pieces: if the host takes 4000 of 10000 bytes, p moves on by 4000 and 6000 remain. On
// an error or time-out some bytes may already have gone, and the caller is not told how many.
s32 NETSOCK_SendAll(NETSOCK_Waiter* waiter, int fd, const void* data, u32 length, UNSIGNED ticks) {
    const u8* p = static_cast<const u8*>(data);
    while (length > 0) {
        // MSG_NOSIGNAL makes a send on a broken connection fail with EPIPE instead of raising
        // SIGPIPE, which by default ends the process.
        const ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            length -= static_cast<u32>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return NETSOCK_ERROR;
        NETSOCK_Arm(waiter, fd, POLLOUT, F_IO_BIT);
        if (NETSOCK_Wait(waiter, F_IO_BIT, ticks) == 0) {
            NETSOCK_DisarmAll(waiter);
            return NETSOCK_TIMEOUT;
        }
    }
    return 0;
}

void NETSOCK_Close(int fd) {
    if (fd < 0) return;
    // The armings go before the descriptor is closed, because the host may give the same number to
    // the next socket and a stale arming would then answer for it.
    for (std::size_t j = F_ArmedList.size(); j-- > 0;)
        if (F_ArmedList[j].fd == fd) F_ArmedList.erase(F_ArmedList.begin() + static_cast<long>(j));
    close(fd);
}
