// Named-pipe link: a byte stream between two named ends on this computer,
// carried by a Unix-domain stream socket. Whichever side comes first serves
// its own end and waits; the other finds it and connects as a client. Each
// link has a host receive thread that waits on its socket (accept, read),
// hands received bytes to the link's callback (or byte queue), and connects
// again when the peer goes away.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Core/UTL/UTLPRIV.h"

struct UTL_ByteQueue {
    sem_t items;
    sem_t room;
    u16 capacity;
    u16 write_position;
    u16 read_position;
    u8* buffer;
    FILE* log[2];  // bytes taken out, bytes put in
    u32 log_count[2];
};

struct UTL_PipeLink {
    UTL_PipeLink* next;
    std::atomic<u32> state;
    int fd;         // the connected stream ("pipe handle"); -1 when closed
    int listen_fd;  // the served end while waiting for the peer; -1 otherwise
    int lock_fd;    // lock of the served end's name while serving; -1 otherwise
    u32 default_timeout;
    u16 buffer_size;
    std::atomic<u32> role;
    char destination[UTL_PIPE_DESTINATION_MAX + 1];
    char computer[UTL_PIPE_COMPUTER_MAX + 1];
    char source[UTL_PIPE_SOURCE_MAX + 1];
    char pipe_name[UTL_PIPE_NAME_SIZE];
    char served_path[sizeof(sockaddr_un::sun_path)];
    FILE* rx_log;
    u32 rx_count;
    FILE* tx_log;
    u32 tx_count;
    pthread_t rx_thread;
    UTL_ByteQueue* queue;
    UTL_PipeReceiveFn receive;
    UNSIGNED context;
    UTL_PipeGoneFn gone;  // told when a connected peer went away
    std::mutex lock;  // fd against its closing, the output backlog and the transmit log
    // Output the peer has not taken yet, sent on by the receive thread as the
    // peer reads. Writers never wait for the peer: a backlog past the bound
    // disconnects it.
    u8* backlog;
    u32 backlog_length;
    int wake_fd;  // eventfd: tells the receive thread of new backlog
    std::atomic<u32> peers_dropped;
};

namespace {

std::atomic<UTL_PipeLink*> F_Links{nullptr};

constexpr u32 F_RECEIVE_STACK = 64 * 1024;
constexpr u32 F_CLIENT_POLL_MS = 50;
// A second peer that comes while one is connected is told so, then closed.
constexpr char F_BUSY_LINE[] = "The monitor pipe is in use by another program: connection refused\n";

const UTL_LogFamily F_LogFamily = {"Pipe", 0xFFFFFFFFu};
const UTL_LogEventDef F_LogPeerStalled = {
    "PEERSTALL", &F_LogFamily, 0xFFFFFFFFu, {"Backlog=%lu", "Bound=%lu", nullptr, nullptr}};

// ---- The link list --------------------------------------------------------------------------
bool F_ListLockNeeded(void) { return NUC_InitializingGet() == 0 && NU_Current_Task_Pointer() != nullptr; }

void F_ListLock(void) {
    if (!F_ListLockNeeded()) return;
    const STATUS status = NU_Obtain_Semaphore(UTL_SemaphoreGet(), NU_SUSPEND);
    if (status != NU_SUCCESS) ERR_FirmwareErrorReport(status, ERR_RESTART_BOOT, "Internal UTL error");
}

void F_ListUnlock(void) {
    if (!F_ListLockNeeded()) return;
    const STATUS status = NU_Release_Semaphore(UTL_SemaphoreGet());
    if (status != NU_SUCCESS) ERR_FirmwareErrorReport(status, ERR_RESTART_BOOT, "Internal UTL error");
}

// ---- Names and paths ---------------------------------------------------------------------------
// An end name becomes part of a file name: it must stay inside the pipe directory.
bool F_EndNameValid(const char* name) {
    if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return std::strpbrk(name, "/\\") == nullptr;
}

void F_Sleep(u32 ms) {
    struct timespec t = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// The pipe directory of the computer "." must be ours and private. create:
// make it when it is missing.
bool F_DirectoryReady(bool create) {
    char directory[64];
    UTL_Snprintf(directory, sizeof directory, "./%s", UTL_PIPE_DIRECTORY);
    struct stat st;
    if (lstat(directory, &st) != 0) {
        if (errno != ENOENT || !create) return false;
        if (mkdir(directory, 0700) != 0 && errno != EEXIST) return false;
        if (lstat(directory, &st) != 0) return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    if ((st.st_mode & 077) != 0 && chmod(directory, 0700) != 0) return false;
    return true;
}

bool F_PeerTrusted(int fd) {
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == geteuid();
}

bool F_Address(const char* path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address->sun_path) return false;
    std::strcpy(address->sun_path, path);
    return true;
}

void F_Close(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// Stops serving: the served end disappears, its name lock is given up.
void F_ServingEnd(UTL_PipeLink* link) {
    if (link->listen_fd >= 0) {
        F_Close(&link->listen_fd);
        unlink(link->served_path);
    }
    F_Close(&link->lock_fd);
}

void F_HexLog(FILE* file, const u8* bytes, u32 count, u32* counter) {
    if (file == nullptr) return;
    for (u32 i = 0; i < count; ++i) std::fprintf(file, "%x ", static_cast<unsigned>(bytes[i]));
    std::fflush(file);
    *counter += count;
}

void F_Deliver(UTL_PipeLink* link, const u8* bytes, u32 count);

// ---- Connection -----------------------------------------------------------------------------------
// The peer's end as a client. 1 connected; 0 no peer end there; a busy end
// (its backlog full) is waited for up to UTL_PIPE_PEER_WAIT_MS.
int F_ClientTry(UTL_PipeLink* link, const char* path) {
    sockaddr_un address;
    if (!F_Address(path, &address)) return 0;
    for (u32 waited = 0;; waited += F_CLIENT_POLL_MS) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return 0;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            if (!F_PeerTrusted(fd)) {
                close(fd);
                return 0;
            }
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            std::lock_guard<std::mutex> guard(link->lock);
            link->fd = fd;
            return 1;
        }
        const int error = errno;
        close(fd);
        if (error != EAGAIN || waited >= UTL_PIPE_PEER_WAIT_MS) return 0;
        F_Sleep(F_CLIENT_POLL_MS);
    }
}

// Serves the link's own end. true when it waits for the peer.
bool F_ServerStart(UTL_PipeLink* link, const char* path) {
    if (!F_DirectoryReady(true)) return false;
    sockaddr_un address;
    if (!F_Address(path, &address)) return false;
    char lock_path[sizeof address.sun_path + 8];
    UTL_Snprintf(lock_path, sizeof lock_path, "%s.lock", path);
    // The lock tells a live end (another process serving the same name) from
    // a socket file left behind by a process that has ended.
    int lock_fd = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return false;
    if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        close(lock_fd);
        return false;
    }
    unlink(path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || chmod(path, 0600) != 0 ||
        listen(fd, 1) != 0) {
        if (fd >= 0) close(fd);
        unlink(path);
        close(lock_fd);
        return false;
    }
    link->listen_fd = fd;
    link->lock_fd = lock_fd;
    std::strcpy(link->served_path, path);
    return true;
}

// Connects a link that is not connected: the peer's end first, else its own
// end served. Runs on the opener and on the receive thread (no kernel calls).
u16 F_Connect(UTL_PipeLink* link) {
    char name[UTL_PIPE_NAME_SIZE];
    if (UTL_PipeNameBuild(name, sizeof name, link->computer, link->destination, link->source) != 0) {
        link->state = UTL_PIPE_STATE_NOT_CONNECTED;
        return UTL_PIPE_CONNECT_FAILED;
    }
    std::strcpy(link->pipe_name, name);
    char path[sizeof(sockaddr_un::sun_path)];
    if (UTL_PipePathBuild(path, sizeof path, link->computer, link->destination, link->source) == 0 &&
        F_DirectoryReady(false) && F_ClientTry(link, path)) {
        link->role = UTL_PIPE_ROLE_CLIENT;
        link->state = UTL_PIPE_STATE_CONNECTED;
        return 0;
    }
    link->role = UTL_PIPE_ROLE_SERVER;
    if (UTL_PipeNameBuild(name, sizeof name, ".", link->source, link->destination) != 0 ||
        UTL_PipePathBuild(path, sizeof path, ".", link->source, link->destination) != 0 ||
        !F_ServerStart(link, path)) {
        link->state = UTL_PIPE_STATE_NOT_CONNECTED;
        return UTL_PIPE_CONNECT_FAILED;
    }
    std::strcpy(link->pipe_name, name);
    link->state = UTL_PIPE_STATE_CONNECTING;
    return 0;
}

// The peer went away (or never came): close, and let the thread connect again.
// Output it never took is dropped with it; the owner hears of a peer that
// was connected (its half-sent input must not reach the next one).
void F_Broken(UTL_PipeLink* link) {
    const bool was_connected = link->state.load() == UTL_PIPE_STATE_CONNECTED;
    {
        std::lock_guard<std::mutex> guard(link->lock);
        F_Close(&link->fd);
        link->backlog_length = 0;
    }
    F_ServingEnd(link);
    link->state = UTL_PIPE_STATE_NOT_CONNECTED;
    if (was_connected && link->gone != nullptr) link->gone(link->context);
}

// A peer that comes while another is connected: one line, then the close.
void F_Refuse(UTL_PipeLink* link) {
    const int fd = accept4(link->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (F_PeerTrusted(fd)) (void)send(fd, F_BUSY_LINE, sizeof F_BUSY_LINE - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    close(fd);
}

// Sends on what the peer has room for; the rest stays in the backlog.
void F_BacklogSend(UTL_PipeLink* link) {
    std::lock_guard<std::mutex> guard(link->lock);
    u32 sent = 0;
    while (sent < link->backlog_length && link->fd >= 0) {
        const ssize_t n = send(link->fd, link->backlog + sent, link->backlog_length - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<u32>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // full again (or broken: the read side notices)
    }
    if (sent > 0) {
        std::memmove(link->backlog, link->backlog + sent, link->backlog_length - sent);
        link->backlog_length -= sent;
    }
}

// Waits for what a connected link has to do: received bytes, room for the
// backlog, new backlog, a second peer. Answers false when the link broke.
bool F_ConnectedStep(UTL_PipeLink* link, u8* buffer) {
    pollfd fds[3];
    bool pending;
    {
        std::lock_guard<std::mutex> guard(link->lock);
        pending = link->backlog_length > 0;
    }
    fds[0] = {link->fd, static_cast<short>(POLLIN | (pending ? POLLOUT : 0)), 0};
    fds[1] = {link->wake_fd, POLLIN, 0};
    fds[2] = {link->listen_fd, POLLIN, 0};
    const nfds_t count = link->listen_fd >= 0 ? 3 : 2;
    if (poll(fds, count, -1) < 0) return errno == EINTR;
    if (fds[1].revents & POLLIN) {
        uint64_t value;
        (void)read(link->wake_fd, &value, sizeof value);
    }
    if (count == 3 && (fds[2].revents & POLLIN)) F_Refuse(link);
    if (fds[0].revents & POLLOUT) F_BacklogSend(link);
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = read(link->fd, buffer, link->buffer_size);
        if (n > 0) {
            F_Deliver(link, buffer, static_cast<u32>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            return false;
        }
    }
    return true;
}

// A served end takes its peer.
void F_Accept(UTL_PipeLink* link) {
    const int fd = accept4(link->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) return;
        F_Broken(link);
        return;
    }
    if (!F_PeerTrusted(fd)) {
        close(fd);
        return;
    }
    // One peer at a time: the end stays served while connected only to tell
    // a second peer that it is refused.
    {
        std::lock_guard<std::mutex> guard(link->lock);
        link->fd = fd;
    }
    link->state = UTL_PIPE_STATE_CONNECTED;
}

void F_Deliver(UTL_PipeLink* link, const u8* bytes, u32 count) {
    F_HexLog(link->rx_log, bytes, count, &link->rx_count);
    for (u32 i = 0; i < count; ++i) {
        if (link->receive != nullptr)
            link->receive(link->context, bytes[i]);
        else
            UTL_ByteQueuePut(link->queue, bytes[i]);
    }
}

void* F_ReceiveThreadFunction(void* argument) {
    UTL_PipeLink* link = static_cast<UTL_PipeLink*>(argument);
    u8* buffer = new (std::nothrow) u8[link->buffer_size];
    if (buffer == nullptr) {
        std::fprintf(stderr, "ERROR: Failed to create buffer in F_ReceiveThreadFunction()\n");
        return nullptr;
    }
    for (;;) {
        switch (link->state.load()) {
        case UTL_PIPE_STATE_CONNECTING:
            F_Accept(link);
            break;
        case UTL_PIPE_STATE_CONNECTED:
            if (!F_ConnectedStep(link, buffer)) {
                F_Broken(link);
                F_Connect(link);
            }
            break;
        default:
            F_Sleep(UTL_PIPE_RETRY_MS);
            F_Connect(link);
            break;
        }
    }
}

bool F_ThreadStart(UTL_PipeLink* link) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, F_RECEIVE_STACK);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // Signals stay with the threads that handle them.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const int result = pthread_create(&link->rx_thread, &attributes, F_ReceiveThreadFunction, link);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    return result == 0;
}

UTL_PipeLink* F_Find(const char* destination, const char* computer, const char* source) {
    for (UTL_PipeLink* link = F_Links.load(); link != nullptr; link = link->next)
        if (std::strcmp(link->destination, destination) == 0 && std::strcmp(link->computer, computer) == 0 &&
            std::strcmp(link->source, source) == 0)
            return link;
    return nullptr;
}

FILE* F_LogOpen(const char* name) { return std::fopen(name, "w"); }

UTL_PipeLink* F_RecordCreate(const char* destination, const char* computer, const char* source, u32 timeout,
                             u16 buffer_size, UTL_PipeReceiveFn receive, UNSIGNED context, const char* log_prefix) {
    void* memory = nullptr;
    UTL_BufferAlloc(&memory, sizeof(UTL_PipeLink), NU_NO_SUSPEND);
    UTL_PipeLink* link = new (memory) UTL_PipeLink();
    link->state = UTL_PIPE_STATE_NOT_CONNECTED;
    link->fd = -1;
    link->listen_fd = -1;
    link->lock_fd = -1;
    std::strcpy(link->destination, destination);
    std::strcpy(link->computer, computer);
    std::strcpy(link->source, source);
    link->default_timeout = timeout;
    link->buffer_size = buffer_size;
    link->role = UTL_PIPE_ROLE_NONE;
    link->receive = receive;
    link->context = context;
    link->gone = nullptr;
    link->backlog = new (std::nothrow) u8[UTL_PIPE_BACKLOG_MAX];
    link->backlog_length = 0;
    link->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    link->peers_dropped = 0;
    if (log_prefix != nullptr) {
        char name[UTL_PIPE_NAME_SIZE + 64];
        UTL_Snprintf(name, sizeof name, "%s_%s_%s", log_prefix, source, "rx");
        UTL_ByteQueueCreate(buffer_size, name, &link->queue);
        UTL_Snprintf(name, sizeof name, "%s_%s_%s%s.%s", log_prefix, source, "rx", "pipe", "log");
        link->rx_log = F_LogOpen(name);
        UTL_Snprintf(name, sizeof name, "%s_%s_txpipe.log", log_prefix, source);
        link->tx_log = F_LogOpen(name);
    } else {
        UTL_ByteQueueCreate(buffer_size, nullptr, &link->queue);
    }
    return link;
}

// The peer let the backlog fill: it is cut off (the receive thread sees the
// shut-down socket and serves the end again) and the event log says so.
// Called holding the link's lock.
void F_PeerCutOff(UTL_PipeLink* link) {
    shutdown(link->fd, SHUT_RDWR);
    link->backlog_length = 0;
    link->peers_dropped++;
}

// Called without the link's lock: kernel calls may switch tasks, and another
// writer must not find the lock held then.
void F_PeerStalledLog(u32 backlog) {
    static u16 label = 0;
    if (label == 0) UTL_LogLabelRegister("NT Pipe", &label);
    UTL_LogEvent(&F_LogPeerStalled, label, backlog, UTL_PIPE_BACKLOG_MAX, 0, 0);
}

}  // namespace

// ---- Names ------------------------------------------------------------------------------------------------
u16 UTL_PipeNameBuild(char* buffer, u32 size, const char* computer, const char* first, const char* second) {
    if (buffer == nullptr || computer == nullptr || first == nullptr || second == nullptr) return UTL_INVALID_PARAMETER;
    const u32 needed = static_cast<u32>(std::strlen(computer) + std::strlen(first) + std::strlen(second)) + 9;
    if (needed + 1 > size) return UTL_PIPE_NAME_TOO_SMALL;
    UTL_Snprintf(buffer, size, "\\\\%s\\pipe\\%s_%s", computer, first, second);
    return 0;
}

u16 UTL_PipePathBuild(char* buffer, u32 size, const char* computer, const char* first, const char* second) {
    if (buffer == nullptr || computer == nullptr || first == nullptr || second == nullptr) return UTL_INVALID_PARAMETER;
    // Only this computer's pipes exist on the host; "." is the working directory.
    if (std::strcmp(computer, ".") != 0) return UTL_PIPE_DEST_INVALID;
    const u32 needed = static_cast<u32>(std::strlen(computer) + std::strlen(UTL_PIPE_DIRECTORY) + std::strlen(first) +
                                        std::strlen(second)) + 3;
    if (needed + 1 > size) return UTL_PIPE_NAME_TOO_SMALL;
    UTL_Snprintf(buffer, size, "%s/%s/%s_%s", computer, UTL_PIPE_DIRECTORY, first, second);
    return 0;
}

// ---- Links ---------------------------------------------------------------------------------------------------
u16 UTL_PipeOpen(const char* destination, const char* computer, const char* source, u32 default_timeout,
                 u16 buffer_size, UTL_PipeReceiveFn receive, UNSIGNED context, const char* log_prefix,
                 UTL_PipeLink** link) {
    UTL_PipeCmdHookSet(UTLPIPE_StatusCmd);
    if (link == nullptr || destination == nullptr || computer == nullptr || source == nullptr || buffer_size == 0)
        return UTL_INVALID_PARAMETER;
    if (std::strlen(destination) > UTL_PIPE_DESTINATION_MAX || std::strlen(computer) > UTL_PIPE_COMPUTER_MAX ||
        std::strlen(source) > UTL_PIPE_SOURCE_MAX)
        return UTL_INVALID_PARAMETER;
    F_ListLock();
    if (F_Find(destination, computer, source) != nullptr) {
        F_ListUnlock();
        return UTL_PIPE_OPENED;
    }
    if (!F_EndNameValid(source)) {
        F_ListUnlock();
        return UTL_PIPE_SOURCE_INVALID;
    }
    if (!F_EndNameValid(destination)) {
        F_ListUnlock();
        return UTL_PIPE_DEST_INVALID;
    }
    UTL_PipeLink* created =
        F_RecordCreate(destination, computer, source, default_timeout, buffer_size, receive, context, log_prefix);
    created->next = F_Links.load();
    F_Links.store(created);
    F_ListUnlock();

    const u16 connected = F_Connect(created);
    // A link whose first connection failed keeps trying on its own thread.
    if (!F_ThreadStart(created)) {
        F_Broken(created);
        *link = created;
        return UTL_PIPE_CONNECT_FAILED;
    }
    *link = created;
    return connected == 0 ? 0 : UTL_PIPE_CONNECT_FAILED;
}

u16 UTL_PipeWrite(UTL_PipeLink* link, const void* data, u32 length) {
    if (link == nullptr || data == nullptr) return UTL_INVALID_PARAMETER;
    if (length > UTL_PIPE_WRITE_MAX) return UTL_PIPE_TOO_MUCH_DATA;
    const u16 state = UTL_PipeStateGet(link);
    if (state != 0) return state;
    const u8* bytes = static_cast<const u8*>(data);
    u32 sent = 0;
    std::unique_lock<std::mutex> guard(link->lock);
    const int fd = link->fd;
    if (fd < 0) return UTL_PIPE_NOT_CONNECTED;
    // Straight out while nothing waits before it; never waiting for the peer.
    while (sent < length && link->backlog_length == 0) {
        const ssize_t n = send(fd, bytes + sent, length - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<u32>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return UTL_PIPE_READ_FAILED;
    }
    F_HexLog(link->tx_log, bytes, length, &link->tx_count);
    if (sent == length) return 0;
    const u32 rest = length - sent;
    if (link->backlog == nullptr || link->backlog_length + rest > UTL_PIPE_BACKLOG_MAX) {
        const u32 backlog = link->backlog_length + rest;
        F_PeerCutOff(link);
        guard.unlock();
        F_PeerStalledLog(backlog);
        return UTL_PIPE_READ_FAILED;
    }
    std::memcpy(link->backlog + link->backlog_length, bytes + sent, rest);
    link->backlog_length += rest;
    const uint64_t one = 1;
    if (link->wake_fd >= 0) (void)write(link->wake_fd, &one, sizeof one);
    return 0;
}

u16 UTL_PipeGoneHookSet(UTL_PipeLink* link, UTL_PipeGoneFn gone) {
    if (link == nullptr) return UTL_INVALID_PARAMETER;
    link->gone = gone;
    return 0;
}

u32 UTL_PipePeersDroppedGet(UTL_PipeLink* link) { return link != nullptr ? link->peers_dropped.load() : 0; }

u16 UTL_PipeStateGet(UTL_PipeLink* link) {
    if (link == nullptr) return UTL_INVALID_PARAMETER;
    switch (link->state.load()) {
    case UTL_PIPE_STATE_CONNECTED:
        return 0;
    case UTL_PIPE_STATE_CONNECTING:
        return UTL_PIPE_CONNECTING;
    case UTL_PIPE_STATE_NOT_CONNECTED:
        return UTL_PIPE_NOT_CONNECTED;
    default:
        return UTL_PIPE_CONNECT_FAILED;
    }
}

u16 UTL_PipeFirstGet(UTL_PipeLink** link) {
    if (link == nullptr) return UTL_INVALID_PARAMETER;
    *link = F_Links.load();
    return *link != nullptr ? 0 : UTL_LIST_END;
}

u16 UTL_PipeNextGet(UTL_PipeLink** link) {
    if (link == nullptr || *link == nullptr) return UTL_INVALID_PARAMETER;
    *link = (*link)->next;
    return *link != nullptr ? 0 : UTL_LIST_END;
}

u16 UTL_PipeNamesGet(UTL_PipeLink* link, const char** source, const char** computer, const char** destination) {
    if (link == nullptr) return UTL_INVALID_PARAMETER;
    if (source != nullptr) *source = link->source;
    if (computer != nullptr) *computer = link->computer;
    if (destination != nullptr) *destination = link->destination;
    return 0;
}

const char* UTL_PipeNameGet(UTL_PipeLink* link) { return link != nullptr ? link->pipe_name : ""; }
u32 UTL_PipeRoleGet(UTL_PipeLink* link) { return link != nullptr ? link->role.load() : UTL_PIPE_ROLE_NONE; }
UTL_ByteQueue* UTL_PipeQueueGet(UTL_PipeLink* link) { return link != nullptr ? link->queue : nullptr; }

// ---- Byte queue ----------------------------------------------------------------------------------------------------
u16 UTL_ByteQueueCreate(u16 capacity, const char* log_name, UTL_ByteQueue** queue) {
    if (queue == nullptr || capacity == 0) return UTL_INVALID_PARAMETER;
    void* memory = nullptr;
    UTL_BufferAlloc(&memory, sizeof(UTL_ByteQueue), NU_NO_SUSPEND);
    UTL_ByteQueue* created = static_cast<UTL_ByteQueue*>(memory);
    std::memset(created, 0, sizeof *created);
    void* buffer = nullptr;
    UTL_BufferAlloc(&buffer, capacity, NU_NO_SUSPEND);
    created->buffer = static_cast<u8*>(buffer);
    created->capacity = capacity;
    sem_init(&created->items, 0, 0);
    sem_init(&created->room, 0, capacity);
    if (log_name != nullptr) {
        char name[UTL_PIPE_NAME_SIZE + 64];
        UTL_Snprintf(name, sizeof name, "%s_%s%s.%s", log_name, "rx", "queue", "log");
        created->log[0] = F_LogOpen(name);
        UTL_Snprintf(name, sizeof name, "%s_%s%s.%s", log_name, "tx", "queue", "log");
        created->log[1] = F_LogOpen(name);
    }
    *queue = created;
    return 0;
}

u16 UTL_ByteQueuePut(UTL_ByteQueue* queue, u8 byte) {
    if (queue == nullptr) return UTL_INVALID_PARAMETER;
    while (sem_wait(&queue->room) != 0 && errno == EINTR) {
    }
    F_HexLog(queue->log[1], &byte, 1, &queue->log_count[1]);
    queue->buffer[queue->write_position] = byte;
    queue->write_position = static_cast<u16>((queue->write_position + 1) % queue->capacity);
    sem_post(&queue->items);
    return 0;
}

u16 UTL_ByteQueueGet(UTL_ByteQueue* queue, u8* byte, u32 timeout_ms) {
    if (queue == nullptr || byte == nullptr) return UTL_INVALID_PARAMETER;
    int result;
    if (timeout_ms == 0) {
        result = sem_trywait(&queue->items);
    } else {
        struct timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += timeout_ms / 1000;
        deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            ++deadline.tv_sec;
        }
        while ((result = sem_timedwait(&queue->items, &deadline)) != 0 && errno == EINTR) {
        }
    }
    if (result != 0) return UTL_QUEUE_NO_DATA;
    *byte = queue->buffer[queue->read_position];
    queue->read_position = static_cast<u16>((queue->read_position + 1) % queue->capacity);
    F_HexLog(queue->log[0], byte, 1, &queue->log_count[0]);
    sem_post(&queue->room);
    return 0;
}
