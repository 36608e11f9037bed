// Host serial ports (100-109): Linux serial devices. Each channel is a
// pseudo-terminal made at start-up unless the command line maps it to a
// device ("-urt<port>=<path>"). One host thread ("the I/O thread") moves the
// bytes between the devices and per-channel staging buffers and raises
// URT_VECTOR_HOST when bytes arrived or the transmit side ran dry; firmware
// code (callbacks, the transmit-pull routine) runs only in that vector's
// LISR, on the kernel's baton.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Board/URT/URT.h"
#include "Board/URT/URTPRIV.h"
#include "Core/MON/MON.h"
#include "Core/NUC/NUC.h"
#include "Core/VBS/VBS.h"
#include "Platform/Host/HOSTFILE.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

// Passes bytes between firmware callers and host devices through the two queues of each F_Channel,
// guarded by F_Lock. URTNT_Write and F_Put append to tx through F_Stage and wake F_IoThread, which
// writes the bytes out; what it reads goes through F_Arrive into rx, for URTNT_GetChar, URTNT_Read
// or a receive callback. The thread reports back by interrupt: F_Lisr runs the callbacks and has
// F_Hisr_Entry release writers waiting for room. URTNT_Initialize has to come before the first
// open, since it creates the pseudo-terminals, the event group, the HISR and the LISR.
constexpr u32 F_CHANNELS = URT_HOST_PORT_COUNT;
// F_Channel::marker holds this value while the port is open and 0 otherwise. The port functions
// test the marker; the I/O thread and F_Lisr test open, which is under the lock.
constexpr u16 F_OPEN_MARKER = 4774;
constexpr u32 F_STAGING_MIN = 4096;
constexpr u32 F_TX_STALL_TICKS = 40;    // a transmit side that takes nothing for 2 s
constexpr u32 F_PULL_MAX = 64;          // characters asked of a pull routine per interrupt
// The event bits lie above the channel number in the low byte: received bytes and room on channel
// 3 arrive in F_Lisr as 0x503.
constexpr UNSIGNED F_EVENT_RX = 0x100;
constexpr UNSIGNED F_EVENT_TX = 0x200;
constexpr UNSIGNED F_EVENT_ROOM = 0x400;   // a waiting writer may go on

// One host port. A pseudo-terminal keeps fd and keep from start-up on, across opens and closes; a
// mapped device has an fd only while its port is open.
struct F_Channel {
    std::string path;          // device or pseudo-terminal slave
    bool mapped = false;       // a device named on the command line
    int fd = -1;               // pty master (always), device (while open)
    int keep = -1;             // the pty's slave, kept open by the firmware
    // Guarded by F_Lock (the I/O thread touches them).
    bool open = false;
    std::deque<u8> rx;
    std::deque<u8> tx;
    u32 rx_cap = F_STAGING_MIN;
    u32 tx_cap = F_STAGING_MIN;
    u32 rx_new = 0;            // arrived since the last LISR
    u32 tx_done = 0;           // written out since the last LISR
    bool notify_tx = false;    // raise when the transmit side ran dry
    bool writer_waiting = false;
    bool parmrk = false;       // a real device reports breaks as FF 00 00
    // Decoder position in F_Arrive: 0 ordinary, 1 after FF, 2 after FF 00.
    u8 mark_state = 0;
    bool break_received = false;
    URT_Statistics stats{};
    // Firmware side only.
    u16 marker = 0;
    u32 baud = 0;
    URT_PortRecord rec;        // callback words and flags
};

F_Channel F_Ch[F_CHANNELS];
std::mutex F_Lock;
// The I/O thread may be polling or reading a descriptor without the lock, so closing is left to
// it; closed elsewhere, the number could be reused while the thread still works with it.
std::vector<int> F_ToClose;    // device fds the I/O thread closes
int F_WakeFd = -1;
bool F_ThreadStarted = false;
// Writers that found the staging buffer full wait on "URTNTTX" (one bit per
// channel), set by the HISR "URTNTH" when the I/O thread has made room.
NU_EVENT_GROUP F_TxEvents;
NU_HISR F_Hisr;
u8 F_HisrStack[4096];
u32 F_RoomPending = 0;

int F_Index(u32 port) {
    if (port < URT_HOST_FIRST || port >= URT_HOST_FIRST + F_CHANNELS) return -1;
    return static_cast<int>(port - URT_HOST_FIRST);
}

// Brings the I/O thread out of poll so that it rebuilds its set. The eventfd keeps a count, so a
// wake sent before the thread reaches poll is not lost and several merge into one. A failed write
// can be ignored: when the count is full, the descriptor is readable already.
void F_Wake() {
    if (F_WakeFd < 0) return;
    const u64 one = 1;
    ssize_t n = write(F_WakeFd, &one, sizeof one);
    (void)n;
}

speed_t F_Speed(u32 baud) {
    static const struct {
        u32 baud;
        speed_t speed;
    } table[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
                 {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
                 {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
                 {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
    // Takes the highest rate not above the one asked for, so 100000 gives 57600; the table has to
    // stay in ascending order because the last match wins. Rates below 50 get 9600.
    speed_t best = B9600;
    for (const auto& row : table)
        if (row.baud <= baud) best = row.speed;
    return best;
}

// Raw 8N1 with the receiver on; breaks marked when asked.
void F_LineSet(int fd, u32 baud, bool mark_breaks) {
    struct termios t;
    if (fd < 0 || tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSTOPB | PARENB);
    // Comes after cfmakeraw, which clears PARMRK. IGNBRK would swallow a break and BRKINT would
    // turn it into an interrupt, so that no mark reached F_Arrive.
    if (mark_breaks) {
        t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR);
        t.c_iflag |= PARMRK;
    }
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (baud != 0) cfsetspeed(&t, F_Speed(baud));
    tcsetattr(fd, TCSANOW, &t);
}

// Bytes from a device that marks breaks: FF FF is FF, FF 00 00 a break.
void F_Arrive(F_Channel& c, const u8* bytes, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        const u8 b = bytes[i];
        // mark_state lives in the channel because a mark may be split between two reads. For FF FF
        // the second FF sets the state back to 0 and falls through to be stored once. For FF 00 41
        // the 41 came with a line error: it is counted in URT_STAT_RX_ERRORS and dropped.
        if (c.parmrk) {
            if (c.mark_state == 1) {
                c.mark_state = b == 0 ? 2 : 0;
                if (b == 0) continue;
            } else if (c.mark_state == 2) {
                c.mark_state = 0;
                if (b == 0) {
                    c.break_received = true;
                } else {
                    ++c.stats.counter[URT_STAT_RX_ERRORS];
                }
                continue;
            } else if (b == 0xFF) {
                c.mark_state = 1;
                continue;
            }
        }
        if (c.rx.size() >= c.rx_cap) {
            ++c.stats.counter[URT_STAT_RX_OVERFLOWS];
            continue;
        }
        c.rx.push_back(b);
        ++c.rx_new;
        ++c.stats.counter[URT_STAT_RX_CHARS];
    }
}

// Each pass builds the poll set under the lock, then waits, reads and writes without it, and takes
// it again to record the results. The port may be closed, flushed or reopened in between, so the
// state is looked at again each time.
void* F_IoThread(void*) {
    std::vector<pollfd> fds;
    std::vector<int> owners;
    for (;;) {
        fds.assign(1, pollfd{F_WakeFd, POLLIN, 0});
        owners.assign(1, -1);
        {
            std::lock_guard<std::mutex> lock(F_Lock);
            for (int fd : F_ToClose) close(fd);
            F_ToClose.clear();
            for (u32 i = 0; i < F_CHANNELS; ++i) {
                const F_Channel& c = F_Ch[i];
                if (!c.open || c.fd < 0) continue;
                short events = 0;
                // A full receive queue stops the reading, and later bytes wait in the device until
                // a reader makes room and wakes the thread. POLLOUT is asked for only with bytes
                // to send; an idle device is writable and would end each poll at once.
                if (c.rx.size() < c.rx_cap) events |= POLLIN;
                if (!c.tx.empty()) events |= POLLOUT;
                if (events == 0) continue;
                fds.push_back(pollfd{c.fd, events, 0});
                owners.push_back(static_cast<int>(i));
            }
        }
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            usleep(50000);
            continue;
        }
        if (fds[0].revents & POLLIN) {
            u64 value;
            ssize_t n = read(F_WakeFd, &value, sizeof value);
            (void)n;
        }
        bool hung = false;
        for (std::size_t k = 1; k < fds.size(); ++k) {
            const short revents = fds[k].revents;
            if (revents == 0) continue;
            const int i = owners[k];
            UNSIGNED event = 0;
            if (revents & (POLLHUP | POLLERR)) hung = true;
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                u8 buffer[F_STAGING_MIN];
                const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(F_Lock);
                    F_Channel& c = F_Ch[i];
                    if (c.open) {
                        F_Arrive(c, buffer, static_cast<u32>(n));
                        if (c.rx_new > 0) event |= F_EVENT_RX;
                    }
                }
            }
            if (revents & POLLOUT) {
                u8 buffer[F_STAGING_MIN];
                u32 count = 0;
                {
                    std::lock_guard<std::mutex> lock(F_Lock);
                    const F_Channel& c = F_Ch[i];
                    while (count < sizeof buffer && count < c.tx.size()) {
                        // Copied, not removed: bytes leave tx after the device has taken them. If
                        // 100 are copied and 60 written, 40 stay queued for the next pass.
                        buffer[count] = c.tx[count];
                        ++count;
                    }
                }
                const ssize_t n = count > 0 ? write(fds[k].fd, buffer, count) : 0;
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(F_Lock);
                    F_Channel& c = F_Ch[i];
                    // A flush or close may have emptied tx while the write ran without the lock;
                    // erasing more than is left would run past the end.
                    const u32 done = static_cast<u32>(n) > c.tx.size() ? static_cast<u32>(c.tx.size())
                                                                        : static_cast<u32>(n);
                    c.tx.erase(c.tx.begin(), c.tx.begin() + done);
                    c.tx_done += done;
                    if (c.tx.empty() && c.notify_tx && c.open) event |= F_EVENT_TX;
                    // Waiting until half is free, at 2048 queued of 4096, spares the writer a
                    // wake-up for each small write. Clearing the flag gives one event per wait.
                    if (c.writer_waiting && c.tx.size() <= c.tx_cap / 2) {
                        c.writer_waiting = false;
                        event |= F_EVENT_ROOM;
                    }
                }
            }
            // Raised with the lock released, as F_Lisr takes the same lock.
            if (event != 0) KRN_InterruptRaise(URT_VECTOR_HOST, event | static_cast<UNSIGNED>(i));
        }
        // A device that hung up stays readable: without a pause it would spin.
        if (hung) usleep(50000);
    }
    return nullptr;
}

// ---- LISR ------------------------------------------------------------------------------------

VOID F_Hisr_Entry(VOID) {
    // Setting events is left to a HISR because a Nucleus LISR may do little more than activate
    // one.
    const u32 bits = F_RoomPending;
    F_RoomPending = 0;
    if (bits != 0) NU_Set_Events(&F_TxEvents, bits, NU_OR);
}

VOID F_Lisr(INT) {
    const UNSIGNED data = KRN_InterruptData();
    const u32 i = static_cast<u32>(data & 0xFFu);
    if (i >= F_CHANNELS) return;
    F_Channel& c = F_Ch[i];
    URT_PortRecord& r = c.rec;
    // Handled before the tests of open, which return early: a writer whose port has been closed is
    // still released.
    if (data & F_EVENT_ROOM) {
        F_RoomPending |= 1u << i;
        NU_Activate_HISR(&F_Hisr);
    }
    if (data & F_EVENT_RX) {
        u32 handled = 0;
        bool drained = false;
        {
            std::lock_guard<std::mutex> lock(F_Lock);
            if (!c.open) return;
            ++c.stats.counter[URT_STAT_RX_INTS];
            // Without a callback the bytes stay in rx for the reading functions, and just the
            // arrivals since the last interrupt are counted. With one, the drain below counts what
            // it takes.
            if (!((r.flags & URT_F_RX_CHAR) && r.rx_char != nullptr)) {
                handled = c.rx_new;
                c.rx_new = 0;
            }
        }
        if ((r.flags & URT_F_RX_CHAR) && r.rx_char != nullptr) {
            for (;;) {
                u8 bytes[64];
                u32 n = 0;
                {
                    std::lock_guard<std::mutex> lock(F_Lock);
                    while (n < sizeof bytes && !c.rx.empty()) {
                        bytes[n++] = c.rx.front();
                        c.rx.pop_front();
                    }
                    c.rx_new = 0;
                }
                if (n == 0) break;
                drained = true;
                // Called with the lock released, so that the callback may use port functions that
                // take it. Batches of 64 spare a locking for each character.
                for (u32 k = 0; k < n; ++k) r.rx_char(r.rx_char_user, bytes[k]);
                handled += n;
            }
        }
        URT_Countdown(&r.rx_count, handled);
        // The queue may have been full, with reading switched off; the thread has to look again.
        if (drained) F_Wake();
    }
    if (data & F_EVENT_TX) {
        u32 done = 0;
        {
            std::lock_guard<std::mutex> lock(F_Lock);
            if (!c.open) return;
            ++c.stats.counter[URT_STAT_TX_INTS];
            done = c.tx_done;
            c.tx_done = 0;
        }
        if ((r.flags & URT_F_TX_PULL) && r.tx_pull != nullptr) {
            r.flags &= ~URT_F_TX_IDLE;
            // F_Put sets the idle flag when the routine passes 256 or more. If 64 calls pass
            // first, what they staged brings another transmit interrupt once it has been written,
            // and pulling goes on there.
            for (u32 k = 0; k < F_PULL_MAX && !(r.flags & URT_F_TX_IDLE); ++k) r.tx_pull(r.tx_pull_user);
        }
        URT_Countdown(&r.tx_count, done);
    }
}

// Appends what fits; answers how many bytes went in.
u32 F_Stage(F_Channel& c, const u8* bytes, u32 length) {
    u32 taken = 0;
    {
        std::lock_guard<std::mutex> lock(F_Lock);
        while (taken < length && c.tx.size() < c.tx_cap) c.tx.push_back(bytes[taken++]);
        c.stats.counter[URT_STAT_TX_CHARS] += taken;
        if (taken < length) ++c.stats.counter[URT_STAT_TX_OVERFLOWS];
    }
    if (taken > 0) F_Wake();
    return taken;
}

void F_Put(u32 port, u32 character) {
    const int i = F_Index(port);
    if (i < 0) return;
    F_Channel& c = F_Ch[i];
    if (character >= 256) {
        c.rec.flags |= URT_F_TX_IDLE;
        return;
    }
    if (c.marker != F_OPEN_MARKER) return;
    c.rec.flags &= ~URT_F_TX_IDLE;
    const u8 b = static_cast<u8>(character);
    F_Stage(c, &b, 1);
}

void F_PortFileWrite() {
    std::string text;
    char line[300];
    for (u32 i = 0; i < F_CHANNELS; ++i) {
        if (F_Ch[i].path.empty()) continue;
        std::snprintf(line, sizeof line, "%u %s\n", URT_HOST_FIRST + i, F_Ch[i].path.c_str());
        text += line;
    }
    for (u32 port = URT_BOARD_FIRST; port < URT_BOARD_FIRST + URT_BOARD_PORT_COUNT; ++port) {
        const char* far = URT_BoardFarEndPathGet(port);
        if (far[0] == '\0') continue;
        std::snprintf(line, sizeof line, "%u %s\n", port, far);
        text += line;
    }
    const HOST_FilePiece piece = {text.data(), text.size()};
    if (!HOST_FileReplace(URT_HOST_PORT_FILE, &piece, 1)) KRN_ConsolePuts("URT: cannot write " URT_HOST_PORT_FILE "\n");
}

void F_ThreadStart() {
    if (F_ThreadStarted) return;
    F_WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t id;
    F_ThreadStarted = F_WakeFd >= 0 && pthread_create(&id, &attr, F_IoThread, nullptr) == 0;
    pthread_attr_destroy(&attr);
}

// The command-line value of "-urt<port>=", "" when none.
std::string F_Option(u32 port) {
    char name[16];
    char value[256] = "";
    std::snprintf(name, sizeof name, "urt%u", port);
    const u16 status = NUC_CmdLineOptionGet(name, value, sizeof value);
    if (status == 0) return value;
    char text[64];
    // A cut or missing value is reported and then treated like no option at all, so a host channel
    // gets a pseudo-terminal.
    if (status == NUC_OPTION_VALUE_CUT || status == NUC_OPTION_NO_VALUE) {
        std::snprintf(text, sizeof text, "URT: option -%s ignored\n", name);
        KRN_ConsolePuts(text);
    }
    return "";
}

}  // namespace

// ---- Shared with the board simulator ------------------------------------------------------

int URTNT_DeviceOpen(const char* path, u32 baud, bool mark_breaks) {
    // O_NONBLOCK keeps one slow device from holding up the I/O thread and the rest of the
    // channels. On failure errno is left for the caller's message.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    F_LineSet(fd, baud, mark_breaks && isatty(fd) != 0);
    return fd;
}

// On success both descriptors belong to the caller; on failure what was opened is closed again and
// the outputs are untouched.
bool URTNT_PtyCreate(int* fd, int* keep, std::string* path) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return false;
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        close(master);
        return false;
    }
    // The firmware keeps the slave open, so that the master neither reports a
    // hang-up nor loses its settings while no program is attached.
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        close(master);
        return false;
    }
    // Raw mode turns echo off; otherwise the slave would send firmware output back as input.
    F_LineSet(slave, 0, false);
    // The purge loop in URTNT_Open relies on this: its read has to fail, not wait, when nothing is
    // left.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    *fd = master;
    *keep = slave;
    *path = name;
    return true;
}

void URTNT_Initialize(void) {
    for (u32 i = 0; i < F_CHANNELS; ++i) {
        F_Channel& c = F_Ch[i];
        const std::string mapped = F_Option(URT_HOST_FIRST + i);
        if (!mapped.empty()) {
            c.path = mapped;
            c.mapped = true;
        } else if (c.fd < 0 && !URTNT_PtyCreate(&c.fd, &c.keep, &c.path)) {
            c.path.clear();
        }
    }
    for (u32 port = URT_BOARD_FIRST; port < URT_BOARD_FIRST + URT_BOARD_PORT_COUNT; ++port) {
        const std::string far = F_Option(port);
        if (!far.empty() && URTSIM_FarEndDeviceAttach(port, far.c_str()) != 0) {
            char text[320];
            std::snprintf(text, sizeof text, "URT: cannot attach %s to board UART %u\n", far.c_str(), port);
            KRN_ConsolePuts(text);
        }
    }
    F_PortFileWrite();
    if (F_TxEvents.impl == nullptr) NU_Create_Event_Group(&F_TxEvents, "URTNTTX");
    if (F_Hisr.impl == nullptr) NU_Create_HISR(&F_Hisr, "URTNTH", F_Hisr_Entry, 2, F_HisrStack, sizeof F_HisrStack);
    NU_LISR old = nullptr;
    NU_Register_LISR(URT_VECTOR_HOST, F_Lisr, &old);
    // Started last, when the LISR and the HISR it leads to exist.
    F_ThreadStart();
}

const char* URT_HostPortPathGet(u32 channel) { return channel < F_CHANNELS ? F_Ch[channel].path.c_str() : ""; }

const char* URTNT_MappedPathGet(u32 port) {
    const int i = F_Index(port);
    return i >= 0 && F_Ch[i].mapped ? F_Ch[i].path.c_str() : "";
}

URT_PutRoutine URTNT_PutRoutineGet(void) { return F_Put; }

// ---- Back end --------------------------------------------------------------------------------

u16 URTNT_Open(u32 port, u32 baud, s32 mode, u32 tx_size, u32 rx_size) {
    const int i = F_Index(port);
    if (i < 0) return URT_ERR_INVALID_PORT;
    F_Channel& c = F_Ch[i];
    if (c.marker == F_OPEN_MARKER) {
        MON_Printf("Port %u already open\n", port);
        return URT_ERR_INVALID_PORT;
    }
    VBS_Printf(0xE020, mode < 0 ? "NT channel %d using polled transmit.\n" : "NT channel %d using interrupt driven transmit.\n",
               i);
    VBS_Printf(0xF020, "Channel %d port = %d, NT channel filename = %s\n", i, port, c.path.c_str());
    if (c.path.empty()) return URT_ERR_DEVICE;
    if (!F_ThreadStarted) F_ThreadStart();
    int fd = c.fd;
    bool parmrk = false;
    if (c.mapped) {
        fd = URTNT_DeviceOpen(c.path.c_str(), baud, true);
        if (fd < 0) {
            VBS_Printf(VBS_ALWAYS | URT_SUBSYSTEM_ID, "Cannot open %s: %s\n", c.path.c_str(), std::strerror(errno));
            return URT_ERR_DEVICE;
        }
        // Has to match the isatty test in URTNT_DeviceOpen: a decoder running on unmarked data
        // would misread its FF bytes.
        parmrk = isatty(fd) != 0;
        tcflush(fd, TCIOFLUSH);
    } else {
        // What came or went while the port was closed is purged.
        F_LineSet(c.keep, baud, false);
        // Old output waits in the slave's input queue; old input is read from the master until the
        // read fails.
        tcflush(c.keep, TCIFLUSH);
        u8 scrap[512];
        while (read(c.fd, scrap, sizeof scrap) > 0) {
        }
    }
    {
        std::lock_guard<std::mutex> lock(F_Lock);
        c.fd = fd;
        c.rx.clear();
        c.tx.clear();
        c.rx_cap = rx_size > F_STAGING_MIN ? rx_size : F_STAGING_MIN;
        c.tx_cap = tx_size > F_STAGING_MIN ? tx_size : F_STAGING_MIN;
        c.rx_new = 0;
        c.tx_done = 0;
        c.parmrk = parmrk;
        c.mark_state = 0;
        c.break_received = false;
        ++c.stats.counter[URT_STAT_OPENS];
        c.open = true;
    }
    c.baud = baud;
    c.rec.flags |= URT_F_OPEN | URT_F_TX_IDLE;
    c.marker = F_OPEN_MARKER;
    F_Wake();
    return 0;
}

u16 URTNT_Close(u32 port) {
    const int i = F_Index(port);
    if (i < 0) return URT_ERR_INVALID_PORT;
    F_Channel& c = F_Ch[i];
    if (c.marker != F_OPEN_MARKER) return URT_ERR_NOT_OPEN;
    // What is still queued leaves first, for a while at most.
    for (u32 tick = 0; tick < F_TX_STALL_TICKS && NU_Current_Task_Pointer() != nullptr; ++tick) {
        {
            std::lock_guard<std::mutex> lock(F_Lock);
            if (c.tx.empty()) break;
        }
        // Sleeps without the lock, which the I/O thread needs to empty the queue. Outside a task
        // the loop is not entered, and queued bytes are discarded below.
        NU_Sleep(1);
    }
    // A writer that wakes from its wait sees this and answers URT_ERR_NOT_OPEN.
    c.marker = 0;
    c.rec.flags &= ~(URT_F_OPEN | URT_F_TX_IDLE);
    {
        std::lock_guard<std::mutex> lock(F_Lock);
        c.open = false;
        c.rx.clear();
        c.tx.clear();
        ++c.stats.counter[URT_STAT_CLOSES];
        // A pseudo-terminal stays open for the next open, so an attached program keeps its
        // connection.
        if (c.mapped && c.fd >= 0) {
            F_ToClose.push_back(c.fd);
            c.fd = -1;
        }
    }
    F_Wake();
    return 0;
}

u16 URTNT_Write(u32 port, const u8* bytes, u32 length, u32* written) {
    const int i = F_Index(port);
    if (i < 0) return URT_ERR_INVALID_PORT;
    F_Channel& c = F_Ch[i];
    if (c.marker != F_OPEN_MARKER) return URT_ERR_NOT_OPEN;
    const bool in_task = NU_Current_Task_Pointer() != nullptr;
    const UNSIGNED bit = 1u << i;
    // Counts on from the value the caller put in *written, so 0 means the whole buffer. 10000
    // bytes into an empty 4096-byte queue stage 4096, then wait until 2048 or fewer are queued
    // before the next part. Outside a task just one attempt is made, and *written tells how far it
    // came.
    while (*written < length) {
        {
            std::lock_guard<std::mutex> lock(F_Lock);
            c.writer_waiting = true;  // before the attempt: room made after it still wakes us
        }
        const u32 taken = F_Stage(c, bytes + *written, length - *written);
        *written += taken;
        if (*written >= length) break;
        if (!in_task) return URT_ERR_PIPE;
        // Woken when half the staging buffer is free; a device that takes
        // nothing for 2 s gives the write up.
        UNSIGNED got = 0;
        // Consuming the bit makes the next wait need new room. A bit left over from an earlier
        // wait merely costs one more attempt.
        if (NU_Retrieve_Events(&F_TxEvents, bit, NU_OR_CONSUME, &got, F_TX_STALL_TICKS) != NU_SUCCESS)
            return URT_ERR_PIPE;
        if (c.marker != F_OPEN_MARKER) return URT_ERR_NOT_OPEN;
    }
    {
        std::lock_guard<std::mutex> lock(F_Lock);
        c.writer_waiting = false;
    }
    return 0;
}

u16 URTNT_GetChar(u32 port, char* ch) {
    const int i = F_Index(port);
    if (i < 0) return URT_ERR_INVALID_PORT;
    F_Channel& c = F_Ch[i];
    if (c.marker != F_OPEN_MARKER) return URT_ERR_NOT_OPEN;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(F_Lock);
        if (c.rx.empty()) return URT_ERR_PIPE;
        wake = c.rx.size() >= c.rx_cap;
        if (ch != nullptr) *ch = static_cast<char>(c.rx.front());
        c.rx.pop_front();
    }
    if (wake) F_Wake();
    return 0;
}

u16 URTNT_Read(u32 port, u8* buffer, u32 length, u32* read_count) {
    const int i = F_Index(port);
    if (i < 0) return URT_ERR_INVALID_PORT;
    F_Channel& c = F_Ch[i];
    if (c.marker != F_OPEN_MARKER) return URT_ERR_NOT_OPEN;
    {
        std::lock_guard<std::mutex> lock(F_Lock);
        // Counts on from *read_count, so callers start it at 0. An empty queue is a success with
        // nothing added, while URTNT_GetChar answers URT_ERR_PIPE.
        while (*read_count < length && !c.rx.empty()) {
            buffer[(*read_count)++] = c.rx.front();
            c.rx.pop_front();
        }
    }
    if (*read_count > 0) F_Wake();
    return 0;
}

u16 URTNT_RxCount(u32 port, u32* count) {
    const int i = F_Index(port);
    if (i < 0) return URT_ERR_INVALID_PORT;
    std::lock_guard<std::mutex> lock(F_Lock);
    *count = static_cast<u32>(F_Ch[i].rx.size());
    return 0;
}

u16 URTNT_TxCount(u32 port, u32* count) {
    const int i = F_Index(port);
    if (i < 0) return URT_ERR_INVALID_PORT;
    std::lock_guard<std::mutex> lock(F_Lock);
    *count = static_cast<u32>(F_Ch[i].tx.size());
    return 0;
}

u16 URTNT_RxFlush(u32 port) {
    const int i = F_Index(port);
    if (i < 0) return URT_ERR_INVALID_PORT;
    F_Channel& c = F_Ch[i];
    {
        std::lock_guard<std::mutex> lock(F_Lock);
        c.rx.clear();
        c.rx_new = 0;
    }
    // On a pseudo-terminal incoming bytes are the slave's output, hence TCOFLUSH on keep; on a
    // device they are its input.
    if (c.marker == F_OPEN_MARKER) tcflush(c.mapped ? c.fd : c.keep, c.mapped ? TCIFLUSH : TCOFLUSH);
    F_Wake();
    return 0;
}

u16 URTNT_TxFlush(u32 port) {
    const int i = F_Index(port);
    if (i < 0) return URT_ERR_INVALID_PORT;
    F_Channel& c = F_Ch[i];
    std::lock_guard<std::mutex> lock(F_Lock);
    c.tx.clear();
    // On a pseudo-terminal just the staged bytes go; those already written stay for the attached
    // program.
    if (c.marker == F_OPEN_MARKER && c.mapped) tcflush(c.fd, TCOFLUSH);
    return 0;
}

u16 URTNT_Break(u32 port, u16 operation, u8* received) {
    const int i = F_Index(port);
    if (i < 0) return URT_ERR_INVALID_PORT;
    F_Channel& c = F_Ch[i];
    switch (operation) {
        case URT_BREAK_SET:
        case URT_BREAK_CLEAR: {
            if (c.marker != F_OPEN_MARKER) return URT_ERR_NOT_OPEN;
            const int fd = c.mapped ? c.fd : c.keep;
            if (ioctl(fd, operation == URT_BREAK_SET ? TIOCSBRK : TIOCCBRK) != 0) return URT_ERR_PIPE;
            return 0;
        }
        // Works on a closed port too. A null received just clears the flag, which F_Arrive sets
        // for devices that mark breaks.
        case URT_BREAK_READ_CLEAR: {
            std::lock_guard<std::mutex> lock(F_Lock);
            if (received != nullptr) *received = c.break_received ? 1 : 0;
            c.break_received = false;
            return 0;
        }
        default: return URT_ERR_OPTION;
    }
}

// Host ports have no handshake lines here: the masks are ignored and the state reads 0.
u16 URTNT_Handshake(u32 port, u32, u32, u16* state) {
    if (F_Index(port) < 0) return URT_ERR_INVALID_PORT;
    if (state != nullptr) *state = 0;
    return 0;
}

u16 URTNT_CallbackSet(u32 port, u16 type, u32 count, void* context, void* user_value, URT_Callback routine) {
    const int i = F_Index(port);
    if (i < 0) return URT_ERR_INVALID_PORT;
    F_Channel& c = F_Ch[i];
    if (type == URT_CB_TX_PULL && context != nullptr) *static_cast<URT_PutRoutine*>(context) = F_Put;
    const u16 status = URT_RecordCallbackSet(&c.rec, type, count, context, user_value, routine);
    std::lock_guard<std::mutex> lock(F_Lock);
    // A copy for the I/O thread, which does not touch the firmware's flags. Registering alone
    // raises nothing: the first transmit interrupt comes after some bytes have been written out
    // and tx is empty.
    c.notify_tx = (c.rec.flags & (URT_F_TX_PULL | URT_F_TX_COUNT)) != 0;
    return status;
}

u16 URTNT_StatisticsGet(u32 port, URT_Statistics* statistics) {
    const int i = F_Index(port);
    if (i < 0) return URT_ERR_INVALID_PORT;
    std::lock_guard<std::mutex> lock(F_Lock);
    *statistics = F_Ch[i].stats;
    return 0;
}

u16 URTNT_StatisticsClear(u32 port) {
    const int i = F_Index(port);
    if (i < 0) return URT_ERR_INVALID_PORT;
    std::lock_guard<std::mutex> lock(F_Lock);
    F_Ch[i].stats = URT_Statistics{};
    return 0;
}

u16 URTNT_BaudSet(u32 port, u32 baud) {
    const int i = F_Index(port);
    if (i < 0) return URT_ERR_INVALID_PORT;
    F_Channel& c = F_Ch[i];
    c.baud = baud;
    // Passing c.mapped switches break marking on again, since F_LineSet starts from cfmakeraw. On
    // a closed port the rate is just remembered.
    if (c.marker == F_OPEN_MARKER) F_LineSet(c.mapped ? c.fd : c.keep, baud, c.mapped);
    return 0;
}

u16 URTNT_BaudGet(u32 port, u32* baud) {
    const int i = F_Index(port);
    if (i < 0) return URT_ERR_INVALID_PORT;
    *baud = F_Ch[i].baud;
    return 0;
}
