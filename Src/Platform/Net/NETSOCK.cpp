// Host TCP sockets for firmware tasks: non-blocking calls, and one poll thread
// that turns socket readiness into an interrupt.
#include "Platform/Net/NETSOCK.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "Platform/Kernel/KRNPORT.h"

namespace {

struct F_Armed {
    NETSOCK_Waiter* waiter;
    int fd;
    short events;
    UNSIGNED bit;
};

// The poll thread runs until the process ends, also while its exit handlers
// run: what it touches is never destroyed.
std::mutex& F_Lock = *new std::mutex;                         // the armed list, between tasks and the poll thread
std::vector<F_Armed>& F_ArmedList = *new std::vector<F_Armed>;  // guarded by F_Lock
int F_WakeFd = -1;
NETSOCK_Waiter* F_Waiters = nullptr;  // changed and walked on the baton only
bool F_Started = false;
NU_HISR F_Hisr;
alignas(16) u8 F_HisrStack[2048];

void F_HisrEntry(void) {
    for (NETSOCK_Waiter* w = F_Waiters; w != nullptr; w = w->next) {
        const UNSIGNED bits = w->pending.exchange(0);
        if (bits != 0) NU_Set_Events(&w->group, bits, NU_OR);
    }
}

void F_Lisr(INT) { NU_Activate_HISR(&F_Hisr); }

void F_WakePoller(void) {
    const u64 one = 1;
    if (F_WakeFd >= 0) (void)!write(F_WakeFd, &one, sizeof one);
}

void* F_PollThread(void*) {
    std::vector<pollfd> fds;
    std::vector<F_Armed> seen;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(F_Lock);
            seen = F_ArmedList;
        }
        fds.assign(1, pollfd{F_WakeFd, POLLIN, 0});
        for (const F_Armed& a : seen) fds.push_back(pollfd{a.fd, a.events, 0});
        const int n = poll(fds.data(), fds.size(), -1);
        if (n < 0) continue;
        if (fds[0].revents & POLLIN) {
            u64 count;
            (void)!read(F_WakeFd, &count, sizeof count);
        }
        bool raise = false;
        {
            std::lock_guard<std::mutex> guard(F_Lock);
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                const F_Armed& a = seen[i - 1];
                // Only an arming still in the list counts: it may have been disarmed meanwhile.
                for (std::size_t j = 0; j < F_ArmedList.size(); ++j) {
                    F_Armed& b = F_ArmedList[j];
                    if (b.waiter == a.waiter && b.fd == a.fd && b.bit == a.bit) {
                        b.waiter->pending.fetch_or(b.bit);
                        F_ArmedList.erase(F_ArmedList.begin() + static_cast<long>(j));
                        raise = true;
                        break;
                    }
                }
            }
        }
        if (raise) KRN_InterruptRaise(NETSOCK_VECTOR, 0);
    }
    return nullptr;
}

void F_Start(void) {
    if (F_Started) return;
    F_Started = true;
    F_WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    NU_Create_HISR(&F_Hisr, "NETHISR", F_HisrEntry, 2, F_HisrStack, sizeof F_HisrStack);
    NU_LISR old = nullptr;
    NU_Register_LISR(NETSOCK_VECTOR, F_Lisr, &old);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    pthread_create(&thread, &attributes, F_PollThread, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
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
    if (waiter->created) return;
    waiter->pending.store(0);
    NU_Create_Event_Group(&waiter->group, name);
    waiter->next = F_Waiters;
    F_Waiters = waiter;
    waiter->created = 1;
}

void NETSOCK_Arm(NETSOCK_Waiter* waiter, int fd, short events, UNSIGNED bit) {
    {
        std::lock_guard<std::mutex> guard(F_Lock);
        F_ArmedList.push_back(F_Armed{waiter, fd, events, bit});
    }
    F_WakePoller();
}

void NETSOCK_DisarmAll(NETSOCK_Waiter* waiter) {
    {
        std::lock_guard<std::mutex> guard(F_Lock);
        for (std::size_t j = F_ArmedList.size(); j-- > 0;)
            if (F_ArmedList[j].waiter == waiter) F_ArmedList.erase(F_ArmedList.begin() + static_cast<long>(j));
    }
    F_WakePoller();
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
        errno = EINVAL;
        return -1;
    }
    *failed = NETSOCK_STEP_SOCKET;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const int on = 1;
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
        const UNSIGNED got = NETSOCK_Wait(waiter, F_IO_BIT, ticks);
        if (got == 0) {
            NETSOCK_DisarmAll(waiter);
            return -1;
        }
    }
}

s32 NETSOCK_Receive(NETSOCK_Waiter* waiter, int fd, void* buffer, u32 size, UNSIGNED ticks) {
    for (;;) {
        const ssize_t n = recv(fd, buffer, size, 0);
        if (n > 0) return static_cast<s32>(n);
        if (n == 0) return NETSOCK_CLOSED;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return NETSOCK_ERROR;
        NETSOCK_Arm(waiter, fd, POLLIN, F_IO_BIT);
        if (NETSOCK_Wait(waiter, F_IO_BIT, ticks) == 0) {
            NETSOCK_DisarmAll(waiter);
            return NETSOCK_TIMEOUT;
        }
    }
}

s32 NETSOCK_SendAll(NETSOCK_Waiter* waiter, int fd, const void* data, u32 length, UNSIGNED ticks) {
    const u8* p = static_cast<const u8*>(data);
    while (length > 0) {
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
    if (fd >= 0) close(fd);
}
