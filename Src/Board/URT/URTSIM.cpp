// The board's four UARTs as this build stands them in: register blocks that
// behave like the board's UART and a host thread ("the line") that moves
// characters between their FIFOs and whatever sits at the far end. The thread
// only ever enters the kernel by raising the port's vector.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Board/TARNX/TARNX.h"
#include "Board/URT/URT.h"
#include "Board/URT/URTPRIV.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

constexpr u32 F_PORTS = URT_BOARD_PORT_COUNT;
constexpr u32 F_LINE_BACKLOG = 256;  // characters read ahead from a far-end device
const INT F_VECTORS[F_PORTS] = {33, 34, 35, 47};

enum F_FarKind { F_FAR_NONE, F_FAR_SINK, F_FAR_FD, F_FAR_PORT };

struct F_Uart {
    u32 control = 0;
    u32 latched = 0;             // TX ready and line event, cleared by writing 1s
    std::deque<u16> rx;          // receive FIFO and the line behind it
    std::vector<u8> tx;          // transmit FIFO
    bool shifting = false;       // the line thread holds characters being sent
    bool in_flight = false;      // counted with KRN_HostInputInFlight
    bool rx_never_empty = false;
    bool tx_stalled = false;
    u32 lost = 0;
    F_FarKind far = F_FAR_NONE;
    URTSIM_Sink sink = nullptr;
    void* sink_user = nullptr;
    int fd = -1;
    int keep_fd = -1;            // a pty's own slave end, kept open
    u32 peer = 0;                // null-modem partner index
    std::string path;
    u8 mark_state = 0;           // termios marks from a device: FF FF, FF 00 00
};

alignas(64) u32 F_Registers[F_PORTS][URTSIM_PORT_STRIDE / 4];
F_Uart F_Ports[F_PORTS];
std::mutex F_Lock;
int F_WakeFd = -1;
std::atomic<bool> F_Started{false};
std::once_flag F_StartOnce;

int F_Index(u32 port) {
    if (port < URT_BOARD_FIRST || port >= URT_BOARD_FIRST + F_PORTS) return -1;
    return static_cast<int>(port - URT_BOARD_FIRST);
}

void F_Wake() {
    if (F_WakeFd < 0) return;
    const u64 one = 1;
    ssize_t n = write(F_WakeFd, &one, sizeof one);
    (void)n;
}

bool F_Enabled(const F_Uart& u) { return u.control != 0; }

u32 F_Status(const F_Uart& u) {
    u32 status = u.latched;
    if (!u.rx.empty() || u.rx_never_empty) status |= URTSIM_ST_RX_DATA;
    if (u.tx.empty() && !u.shifting) status |= URTSIM_ST_TX_EMPTY;
    return status;
}

// Characters arrive on the line; the caller holds the lock. Answers whether
// the port's vector is to be raised.
bool F_Arrive(F_Uart& u, const u16* words, u32 count, bool line_event) {
    if (!F_Enabled(u) || count == 0) return false;
    for (u32 i = 0; i < count; ++i) u.rx.push_back(words[i]);
    if (line_event) u.latched |= URTSIM_ST_LINE;
    return true;
}

void F_Raise(int index) { KRN_InterruptRaise(F_VECTORS[index], 0); }

// ---- Register window -------------------------------------------------------------------

u32 F_Read(void*, u32 offset, u32) {
    const u32 index = offset / URTSIM_PORT_STRIDE;
    const u32 reg = offset % URTSIM_PORT_STRIDE;
    if (index >= F_PORTS) return 0;
    std::lock_guard<std::mutex> lock(F_Lock);
    F_Uart& u = F_Ports[index];
    switch (reg) {
        case URTSIM_REG_CONTROL: return u.control;
        case URTSIM_REG_STATUS: return F_Status(u);
        case URTSIM_REG_DATA: {
            if (u.rx_never_empty) return 0x55;
            if (u.rx.empty()) return URTSIM_DATA_EMPTY;
            const u16 word = u.rx.front();
            u.rx.pop_front();
            if (u.rx.size() < F_LINE_BACKLOG && u.far == F_FAR_FD) F_Wake();
            return word & ~URTSIM_DATA_EMPTY;
        }
        default: return F_Registers[index][reg / 4];
    }
}

void F_Write(void*, u32 offset, u32 value, u32) {
    const u32 index = offset / URTSIM_PORT_STRIDE;
    const u32 reg = offset % URTSIM_PORT_STRIDE;
    if (index >= F_PORTS) return;
    bool wake = false;
    bool release = false;
    {
        std::lock_guard<std::mutex> lock(F_Lock);
        F_Uart& u = F_Ports[index];
        switch (reg) {
            case URTSIM_REG_CONTROL:
                u.control = value;
                if (value == 0) {
                    // A disabled UART forgets what it held.
                    u.rx.clear();
                    u.tx.clear();
                    u.latched = 0;
                    if (u.in_flight && !u.shifting) {
                        u.in_flight = false;
                        release = true;
                    }
                }
                break;
            case URTSIM_REG_STATUS: u.latched &= ~(value & (URTSIM_ST_TX_READY | URTSIM_ST_LINE)); break;
            case URTSIM_REG_DATA:
                if (!F_Enabled(u)) break;
                if (u.tx.size() >= URTSIM_TX_FIFO_SIZE) {
                    ++u.lost;
                    break;
                }
                u.tx.push_back(static_cast<u8>(value & 0xFFu));
                if (u.tx_stalled) break;
                wake = true;
                if (!u.in_flight) {
                    // Counted before the line thread can see the flag: its
                    // release must never come first, or the hold would stay.
                    u.in_flight = true;
                    KRN_HostInputInFlight(1);
                }
                break;
            default: F_Registers[index][reg / 4] = value; break;
        }
    }
    // Virtual time stands still while a character is on its way, as it takes
    // no time on the board's scale of ticks.
    if (release) KRN_HostInputInFlight(-1);
    if (wake) F_Wake();
}

// ---- The line -------------------------------------------------------------------------

// A device far end holds the virtual clock's jumps for a while after each
// transfer, so that a peer's answer arrives before a time-out can pass; a
// silent peer lets time jump again.
constexpr auto F_HOLD = std::chrono::milliseconds(50);
bool F_Holding = false;  // line thread only
std::chrono::steady_clock::time_point F_HoldUntil;

void F_HoldRenew() {
    if (!F_Holding) {
        KRN_HostInputInFlight(1);
        F_Holding = true;
    }
    F_HoldUntil = std::chrono::steady_clock::now() + F_HOLD;
}

int F_HoldTimeout() {
    if (!F_Holding) return -1;
    const auto left = F_HoldUntil - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        KRN_HostInputInFlight(-1);
        F_Holding = false;
        return -1;
    }
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1;
}

constexpr int F_FAR_STALL_MS = 2000;

void F_Deliver(int index, const u8* bytes, u32 count) {
    F_FarKind far;
    URTSIM_Sink sink;
    void* user;
    int fd;
    u32 peer;
    {
        std::lock_guard<std::mutex> lock(F_Lock);
        const F_Uart& u = F_Ports[index];
        far = u.far;
        sink = u.sink;
        user = u.sink_user;
        fd = u.fd;
        peer = u.peer;
    }
    switch (far) {
        case F_FAR_SINK:
            if (sink != nullptr) sink(URT_BOARD_FIRST + static_cast<u32>(index), bytes, count, user);
            break;
        case F_FAR_FD: {
            F_HoldRenew();
            // A far end that reads slowly (a busy host) gets its bytes; only
            // one that reads nothing for a while loses them: the line does not
            // wait for ever.
            u32 done = 0;
            int idle_ms = 0;
            while (done < count) {
                const ssize_t n = write(fd, bytes + done, count - done);
                if (n > 0) {
                    done += static_cast<u32>(n);
                    idle_ms = 0;
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && idle_ms < F_FAR_STALL_MS) {
                    struct pollfd p = {fd, POLLOUT, 0};
                    const int ready = poll(&p, 1, 50);
                    if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) break;
                    idle_ms += ready == 0 ? 50 : 1;
                    F_HoldRenew();
                    continue;
                }
                break;
            }
            if (done < count) {
                std::lock_guard<std::mutex> lock(F_Lock);
                F_Ports[index].lost += count - done;
            }
            break;
        }
        case F_FAR_PORT: URTSIM_Inject(URT_BOARD_FIRST + peer, bytes, count); break;
        default: {
            std::lock_guard<std::mutex> lock(F_Lock);
            F_Ports[index].lost += count;
            break;
        }
    }
}

void F_SendPending() {
    for (u32 i = 0; i < F_PORTS; ++i) {
        std::vector<u8> bytes;
        {
            std::lock_guard<std::mutex> lock(F_Lock);
            F_Uart& u = F_Ports[i];
            if (u.tx.empty() || u.tx_stalled) continue;
            bytes.swap(u.tx);
            u.shifting = true;
        }
        F_Deliver(static_cast<int>(i), bytes.data(), static_cast<u32>(bytes.size()));
        bool raise = false;
        bool release = false;
        {
            std::lock_guard<std::mutex> lock(F_Lock);
            F_Uart& u = F_Ports[i];
            u.shifting = false;
            // Ready means room for a whole FIFO: characters written while
            // these were on the line go out first.
            if (F_Enabled(u) && u.tx.empty()) {
                u.latched |= URTSIM_ST_TX_READY;
                raise = true;
            }
            if (u.tx.empty() && u.in_flight) {
                u.in_flight = false;
                release = true;
            }
        }
        if (raise) F_Raise(static_cast<int>(i));
        if (release) KRN_HostInputInFlight(-1);
    }
}

void F_ReadDevices(const std::vector<pollfd>& fds, const std::vector<int>& owners) {
    for (std::size_t k = 1; k < fds.size(); ++k) {
        if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        u8 buffer[F_LINE_BACKLOG];
        const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
        if (n <= 0) continue;
        F_HoldRenew();
        const u32 port = URT_BOARD_FIRST + static_cast<u32>(owners[k]);
        // Breaks come marked (FF 00 00; a data FF as FF FF): by the kernel on
        // a serial line, by the peer itself on a pseudo-terminal.
        u8 plain[F_LINE_BACKLOG + 2];
        u32 count = 0;
        u8 state;
        {
            std::lock_guard<std::mutex> lock(F_Lock);
            state = F_Ports[owners[k]].mark_state;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const u8 b = buffer[i];
            if (state == 1) {
                if (b == 0xFF) {
                    plain[count++] = 0xFF;
                    state = 0;
                } else if (b == 0) {
                    state = 2;
                } else {
                    // Not a mark: a peer that sends plain bytes keeps its FF.
                    state = 0;
                    plain[count++] = 0xFF;
                    plain[count++] = b;
                }
            } else if (state == 2) {
                state = 0;
                if (count > 0) URTSIM_Inject(port, plain, count);
                count = 0;
                if (b == 0) URTSIM_LineWordInject(port, URTSIM_DATA_BREAK);
                else URTSIM_LineWordInject(port, static_cast<u16>(0x400u | b));  // a character with an error
            } else if (b == 0xFF) {
                state = 1;
            } else {
                plain[count++] = b;
            }
        }
        {
            std::lock_guard<std::mutex> lock(F_Lock);
            F_Ports[owners[k]].mark_state = state;
        }
        if (count > 0) URTSIM_Inject(port, plain, count);
    }
}

void* F_LineThread(void*) {
    std::vector<pollfd> fds;
    std::vector<int> owners;
    for (;;) {
        fds.assign(1, pollfd{F_WakeFd, POLLIN, 0});
        owners.assign(1, -1);
        {
            std::lock_guard<std::mutex> lock(F_Lock);
            for (u32 i = 0; i < F_PORTS; ++i) {
                const F_Uart& u = F_Ports[i];
                if (u.far == F_FAR_FD && u.fd >= 0 && u.rx.size() < F_LINE_BACKLOG) {
                    fds.push_back(pollfd{u.fd, POLLIN, 0});
                    owners.push_back(static_cast<int>(i));
                }
            }
        }
        const int ready = poll(fds.data(), fds.size(), F_HoldTimeout());
        if (ready < 0 && errno != EINTR) {
            usleep(50000);
            continue;
        }
        if (fds[0].revents & POLLIN) {
            u64 value;
            ssize_t n = read(F_WakeFd, &value, sizeof value);
            (void)n;
        }
        F_SendPending();
        F_ReadDevices(fds, owners);
        // A device that hung up (a pty without a reader) stays readable:
        // without a pause it would spin.
        for (std::size_t k = 1; k < fds.size(); ++k)
            if (fds[k].revents & (POLLHUP | POLLERR)) {
                usleep(50000);
                break;
            }
    }
    return nullptr;
}

void F_StartNow() {
    TARNX_DeviceWindowAttach(&F_Registers[0][0], sizeof F_Registers, F_Read, F_Write, nullptr);
    F_WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t id;
    if (F_WakeFd >= 0 && pthread_create(&id, &attr, F_LineThread, nullptr) == 0) F_Started.store(true);
    pthread_attr_destroy(&attr);
}

void F_CloseFar(F_Uart& u) {
    if (u.fd >= 0) close(u.fd);
    if (u.keep_fd >= 0) close(u.keep_fd);
    u.fd = -1;
    u.keep_fd = -1;
    u.far = F_FAR_NONE;
    u.sink = nullptr;
    u.path.clear();
    u.mark_state = 0;
}

}  // namespace

void URTSIM_Start(void) { std::call_once(F_StartOnce, F_StartNow); }

volatile u32* URTSIM_RegisterGet(u32 port, u32 offset) {
    const int index = F_Index(port);
    if (index < 0 || offset >= URTSIM_PORT_STRIDE) return nullptr;
    URTSIM_Start();
    return &F_Registers[index][offset / 4];
}

u16 URTSIM_FarEndHookSet(u32 port, URTSIM_Sink sink, void* user) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    URTSIM_Start();
    std::lock_guard<std::mutex> lock(F_Lock);
    F_Uart& u = F_Ports[index];
    F_CloseFar(u);
    if (sink != nullptr) {
        u.far = F_FAR_SINK;
        u.sink = sink;
        u.sink_user = user;
    }
    return 0;
}

u16 URTSIM_FarEndDeviceAttach(u32 port, const char* path) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    if (path == nullptr || path[0] == '\0') return URT_ERR_DEVICE;
    URTSIM_Start();
    int fd = -1;
    int keep = -1;
    std::string name;
    if (std::strcmp(path, "pty") == 0) {
        if (!URTNT_PtyCreate(&fd, &keep, &name)) return URT_ERR_DEVICE;
    } else {
        // A serial line's kernel marks breaks (FF 00 00, a data FF as FF FF);
        // a pseudo-terminal carries no real breaks: its peer writes the marks,
        // which the kernel must pass unchanged.
        struct stat st;
        const bool pty = stat(path, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
                         major(st.st_rdev) <= 143;
        fd = URTNT_DeviceOpen(path, 0, !pty);
        if (fd < 0) return URT_ERR_DEVICE;
        name = path;
    }
    {
        std::lock_guard<std::mutex> lock(F_Lock);
        F_Uart& u = F_Ports[index];
        F_CloseFar(u);
        u.far = F_FAR_FD;
        u.fd = fd;
        u.keep_fd = keep;
        u.path = name;
    }
    F_Wake();
    return 0;
}

u16 URTSIM_NullModemConnect(u32 port_a, u32 port_b) {
    const int a = F_Index(port_a);
    const int b = F_Index(port_b);
    if (a < 0 || b < 0 || a == b) return URT_ERR_INVALID_PORT;
    URTSIM_Start();
    std::lock_guard<std::mutex> lock(F_Lock);
    F_CloseFar(F_Ports[a]);
    F_CloseFar(F_Ports[b]);
    F_Ports[a].far = F_FAR_PORT;
    F_Ports[a].peer = static_cast<u32>(b);
    F_Ports[b].far = F_FAR_PORT;
    F_Ports[b].peer = static_cast<u32>(a);
    return 0;
}

u16 URTSIM_FarEndDetach(u32 port) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    std::lock_guard<std::mutex> lock(F_Lock);
    F_CloseFar(F_Ports[index]);
    return 0;
}

u16 URTSIM_Inject(u32 port, const u8* bytes, u32 count) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    std::vector<u16> words(bytes, bytes + count);
    bool raise;
    {
        std::lock_guard<std::mutex> lock(F_Lock);
        raise = F_Arrive(F_Ports[index], words.data(), count, false);
    }
    if (raise) F_Raise(index);
    return 0;
}

u16 URTSIM_LineWordInject(u32 port, u16 word) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    bool raise;
    {
        std::lock_guard<std::mutex> lock(F_Lock);
        raise = F_Arrive(F_Ports[index], &word, 1, true);
    }
    if (raise) F_Raise(index);
    return 0;
}

u16 URTSIM_FaultSet(u32 port, u8 rx_never_empty, u8 tx_stalled) {
    const int index = F_Index(port);
    if (index < 0) return URT_ERR_INVALID_PORT;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(F_Lock);
        F_Uart& u = F_Ports[index];
        u.rx_never_empty = rx_never_empty != 0;
        wake = u.tx_stalled && tx_stalled == 0 && !u.tx.empty();
        u.tx_stalled = tx_stalled != 0;
    }
    if (wake) F_Wake();
    return 0;
}

u32 URTSIM_LostGet(u32 port) {
    const int index = F_Index(port);
    if (index < 0) return 0;
    std::lock_guard<std::mutex> lock(F_Lock);
    return F_Ports[index].lost;
}

const char* URT_BoardFarEndPathGet(u32 port) {
    const int index = F_Index(port);
    if (index < 0) return "";
    std::lock_guard<std::mutex> lock(F_Lock);
    return F_Ports[index].path.c_str();
}
