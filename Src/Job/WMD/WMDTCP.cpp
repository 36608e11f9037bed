// The workstation's TCP link: the server task RCONSRVR, the frame decoder and
// encoder, and the transmit of packets for the link task.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Board/PPC/PPC.h"
#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Job/WMD/WMDPRIV.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Platform/Net/NETSOCK.h"

namespace {

constexpr u32 F_EXPERT = VBS_EXPERT | WMD_SUBSYSTEM_ID;
constexpr u32 F_CUSTOMER = VBS_CUSTOMER | WMD_SUBSYSTEM_ID;
constexpr u32 F_DEBUG = VBS_DEBUG | WMD_SUBSYSTEM_ID;
constexpr UNSIGNED F_SEND_WAIT = 200;     // ticks a frame may take to leave
constexpr UNSIGNED F_ACCEPT_RETRY = 20;   // ticks between accept tries after a transient error
constexpr UNSIGNED F_IO_BIT = 1;
// Received commands queued to the link task or being dispatched at once: the
// rest wait in the socket, so that the link queue always has room for the
// answers and the other tasks' messages.
constexpr UNSIGNED F_INPUT_CREDITS = 8;
// Packet buffers a received frame leaves to the answers; while fewer are free
// the server stops reading and looks again each tick.
constexpr u16 F_BUFFER_RESERVE = 8;
constexpr UNSIGNED F_BUFFER_RETRY = 1;
// Clients that connect while one is served wait in the system's queue, not in
// the firmware, until their turn.
constexpr int F_LISTEN_BACKLOG = 128;
constexpr int F_SEND_ROOM = 64 * 1024;  // bytes of answers the system holds for a client
// A client whose host vanished (power lost, cable pulled) sends neither FIN
// nor RST; as the link serves one client at a time it would hold the link
// for good. The system probes a client idle this long, and gives up on one
// whose host has not acknowledged a probe or any data for F_DEAD_PEER_S.
constexpr int F_KEEPALIVE_IDLE_S = 20;
constexpr int F_KEEPALIVE_INTERVAL_S = 5;
constexpr int F_KEEPALIVE_PROBES = 4;
constexpr unsigned F_DEAD_PEER_S = 40;

char F_ServerText[256] = "localhost";
char F_BoundAddress[INET_ADDRSTRLEN] = "0.0.0.0";
u16 F_Port = 0;
int F_ListenFd = -1;
std::atomic<int> F_ClientFd{-1};
std::atomic<u32> F_Connection{0};  // counts accepted connections
std::atomic<u32> F_Dropped{0};     // the connection given up for a failed send (0: none)
NU_SEMAPHORE F_InputCredits;
bool F_InputCreditsCreated = false;
WMD_FrameDecoder F_Decoder;
NETSOCK_Waiter F_ServerWaiter;
NETSOCK_Waiter F_SendWaiter;
NU_TASK F_ServerTask;

[[noreturn]] void F_StartFatal(u16 code, const char* format, int value) {
    char text[80];
    std::snprintf(text, sizeof text, format, value);
    ERR_FatalError(code, ERR_RESTART_BOOT, text, "WMDTCP", __LINE__);
}

// The listening socket, each failing step with its own code; the line before
// the report says where and why in words, and how to choose another port.
int F_ListenOpen(u16 port) {
    u8 failed = 0;
    errno = 0;
    const int fd = NETSOCK_ListenStep(F_BoundAddress, port, F_LISTEN_BACKLOG, &failed);
    if (fd >= 0) return fd;
    const int error = errno;
    // Straight to the console: the report that follows ends the firmware
    // before the monitor would print anything.
    char line[200];
    std::snprintf(line, sizeof line,
                  "ZEDA TCP/IP Server: could not listen on %s:%u: %s - choose another port with -port=<n> "
                  "(0 takes a free one)\n",
                  F_BoundAddress, static_cast<unsigned>(port), std::strerror(error));
    PPC_ConsolePuts(line);
    switch (failed) {
        case NETSOCK_STEP_SOCKET: F_StartFatal(WMD_ERR_SOCKET, "Could not create socket, error = %d", error);
        case NETSOCK_STEP_NONBLOCKING:
            F_StartFatal(WMD_ERR_IOCTL, "Could not set socket to non-blocking, error = %d", error);
        case NETSOCK_STEP_LISTEN: F_StartFatal(WMD_ERR_LISTEN, "Could not listen on socket, error = %d", error);
        default: F_StartFatal(WMD_ERR_BIND, "Could not bind socket, error = %d", error);
    }
}

bool F_Dropping(u32 connection) { return connection != 0 && F_Dropped == connection; }

// A packet buffer for a received frame, leaving the reserve to the answers;
// null when the connection is given up meanwhile.
void* F_InputBufferTake(u32 connection) {
    bool warned = false;
    for (;;) {
        if (F_Dropping(connection)) return nullptr;
        u16 total = 0, in_use = 0, high = 0;
        RIF_BufferUsageGet(&total, &in_use, &high);
        void* buffer = nullptr;
        if ((total == 0 || total - in_use > F_BUFFER_RESERVE) && RIF_MsgMAllocTimed(&buffer, NU_NO_SUSPEND) == 0)
            return buffer;
        if (!warned) VBS_Printf(F_CUSTOMER, "Warning: workstation input held back, packet buffers short\n");
        warned = true;
        NU_Sleep(F_BUFFER_RETRY);
    }
}

void F_Post(const u8* frame, u16 count, void*) { WMD_FramePost(frame, count); }

bool F_AcceptTransient(int error) {
    return error == ECONNABORTED || error == EINTR || error == EMFILE || error == ENFILE || error == ENOBUFS ||
           error == ENOMEM || error == EPROTO;
}

// Waits for the next client; transient accept errors are retried.
int F_AcceptClient(char* peer, u32 peer_size) {
    for (;;) {
        const int fd = NETSOCK_Accept(F_ListenFd, peer, peer_size);
        if (fd >= 0) {
            // Answers a client leaves unread fill this much and then stop
            // the sends, so that the send limit finds such a client.
            const int room = F_SEND_ROOM;
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
            // A client found dead fails the receive (ETIMEDOUT): the next is served.
            const int on = 1, idle = F_KEEPALIVE_IDLE_S, interval = F_KEEPALIVE_INTERVAL_S,
                      probes = F_KEEPALIVE_PROBES;
            const unsigned dead_ms = F_DEAD_PEER_S * 1000u;
            setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
            setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
            setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
            setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
            setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &dead_ms, sizeof dead_ms);
            return fd;
        }
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            NETSOCK_Arm(&F_ServerWaiter, F_ListenFd, POLLIN, F_IO_BIT);
            NETSOCK_Wait(&F_ServerWaiter, F_IO_BIT, NU_SUSPEND);
            continue;
        }
        if (!F_AcceptTransient(error)) F_StartFatal(WMD_ERR_ACCEPT, "Could not accept from socket, error = %d", error);
        VBS_Printf(F_CUSTOMER, "ZEDA TCP/IP Server: accept() error %d, retrying\n", error);
        NU_Sleep(F_ACCEPT_RETRY);
    }
}

void F_ServerTaskEntry(UNSIGNED, VOID*) {
    VBS_Printf(F_CUSTOMER, "ZEDA TCP/IP Server = %s (%s:%d)\n", F_ServerText, F_BoundAddress, static_cast<s32>(F_Port));
    for (;;) {
        char peer[48] = "";
        const int fd = F_AcceptClient(peer, sizeof peer);
        VBS_Printf(F_CUSTOMER, "ZEDA TCP/IP Server: %s Connected\n", peer);
        WMD_FrameReceive(nullptr, 0, 1);
        ++F_Connection;
        F_ClientFd = fd;
        u8 bytes[2 + 2 * RIF_BUFFER_SIZE];  // a whole frame, every byte escaped, in one receive
        for (;;) {
            const s32 n = NETSOCK_Receive(&F_ServerWaiter, fd, bytes, sizeof bytes, NU_SUSPEND);
            if (n == NETSOCK_TIMEOUT) continue;
            if (n == NETSOCK_CLOSED) {
                VBS_Printf(F_CUSTOMER, "ZEDA TCP/IP Server: %s Disconnected\n", peer);
                break;
            }
            if (n < 0) {
                VBS_Printf(F_CUSTOMER, "ZEDA TCP/IP Server: error code %d from recv() ... closing socket\n", errno);
                break;
            }
            WMD_FrameReceive(bytes, static_cast<u32>(n), 0);
        }
        F_ClientFd = -1;
        NETSOCK_DisarmAll(&F_ServerWaiter);
        NETSOCK_Close(fd);
    }
}

// Sends every byte, resuming partial writes on readiness, within
// F_SEND_WAIT ticks for the whole frame.
bool F_SendWhole(int fd, const u8* data, u32 length) {
    const u32 start = WMD_TickNow();
    while (length > 0) {
        const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            length -= static_cast<u32>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        const u32 spent = WMD_TickNow() - start;
        if (spent >= F_SEND_WAIT) {
            errno = ETIMEDOUT;
            return false;
        }
        NETSOCK_Arm(&F_SendWaiter, fd, POLLOUT, F_IO_BIT);
        if (NETSOCK_Wait(&F_SendWaiter, F_IO_BIT, F_SEND_WAIT - spent) == 0) {
            NETSOCK_DisarmAll(&F_SendWaiter);
            errno = ETIMEDOUT;
            return false;
        }
    }
    return true;
}

}  // namespace

u32 WMD_TickNow(void) { return static_cast<u32>(NU_Retrieve_Clock()); }

// ---- Frames ---------------------------------------------------------------------------------------

void WMD_FrameDecode(WMD_FrameDecoder* d, const u8* bytes, u32 count, u8 reset, WMD_FrameSink sink, void* argument) {
    if (reset) {
        d->state = 0;
        d->count = 0;
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        const u8 b = bytes[i];
        switch (d->state) {
            case 0:
                if (b == 0x7E) {
                    d->state = 1;
                    d->count = 0;
                }
                break;
            case 1:
                if (b == 0x7E) {
                    if (d->count < RIF_HEADER_SIZE) {
                        d->count = 0;  // a short frame: this flag opens the next one
                        break;
                    }
                    if (static_cast<u16>(d->buffer[0] + 1) == d->count)
                        sink(d->buffer, d->count, argument);
                    else
                        ++d->mismatched;
                    d->state = 0;
                    d->count = 0;
                } else if (b == 0x7D) {
                    d->state = 2;
                } else if (d->count >= RIF_BUFFER_SIZE) {
                    d->state = 0;
                    d->count = 0;
                } else {
                    d->buffer[d->count++] = b;
                }
                break;
            default:
                // A flag always ends a frame, even right after an escape:
                // un-escaping it would take the next frame's opening flag as
                // data and lose that frame. The frame is dropped whole.
                if (b == 0x7E || d->count >= RIF_BUFFER_SIZE) {
                    d->state = 0;
                    d->count = 0;
                } else {
                    d->buffer[d->count++] = static_cast<u8>(b ^ 0x20);
                    d->state = 1;
                }
                break;
        }
    }
}

void WMD_FrameReceive(const u8* bytes, u32 count, u8 reset) {
    const u32 before = F_Decoder.mismatched;
    WMD_FrameDecode(&F_Decoder, bytes, count, reset, F_Post, nullptr);
    if (F_Decoder.mismatched != before && WMD_DiagMaster)
        VBS_Printf(VBS_SERVICE | WMD_SUBSYSTEM_ID, "WMD: frame dropped, length byte disagrees (%lu so far)\n",
                   F_Decoder.mismatched);
}

u16 WMD_FramePost(const u8* frame, u16 count) {
    const u32 connection = F_Connection;
    if (F_Dropping(connection)) return WMD_ERR_NO_CONNECTION;
    // Waiting here keeps the rest of the stream in the socket: TCP holds the
    // client back until the link task has caught up.
    if (F_InputCreditsCreated) NU_Obtain_Semaphore(&F_InputCredits, NU_SUSPEND);
    void* buffer = F_InputBufferTake(connection);
    if (buffer == nullptr) {
        WMD_InputCreditReturn();
        return WMD_ERR_NO_CONNECTION;
    }
    std::memcpy(buffer, frame, count);
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    MSG_CmdSetup(msg, WMD_MSG_COMMAND, 0, 0, 3, MSG_PARAM_POINTER, buffer, MSG_PARAM_INTEGER, WMD_TickNow(),
                 MSG_PARAM_INTEGER, connection);
    return MSG_Send(msg, &WMD_Queue);
}

void WMD_InputCreditReturn(void) {
    if (F_InputCreditsCreated) NU_Release_Semaphore(&F_InputCredits);
}

bool WMD_ConnectionDropped(u32 connection) { return F_Dropping(connection); }

u16 WMD_FrameEncode(const RIF_Packet* packet, u8* frame, u16 packet_length) {
    u16 n = 0;
    frame[n++] = 0x7E;
    for (u16 i = 0; i < packet_length; ++i) {
        const u8 b = packet[i];
        if (b == 0x7E || b == 0x7D) {
            frame[n++] = 0x7D;
            frame[n++] = static_cast<u8>(b ^ 0x20);
        } else {
            frame[n++] = b;
        }
    }
    frame[n++] = 0x7E;
    return n;
}

u16 WMD_PacketTransmit(const RIF_Packet* packet) {
    const u32 connection = F_Connection;
    const int fd = F_ClientFd;
    if (fd < 0 || F_Dropping(connection)) {
        if (packet[5] == RIF_KIND_UNSOLICITED) return 0;
        VBS_Printf(F_EXPERT, "Workstation offline - cannot send response\n");
        VBS_Printf(F_DEBUG, "WMD Src=%u Dst=%u Type=%u Code=%u\n", static_cast<u32>(packet[3]),
                   static_cast<u32>(packet[2]), static_cast<u32>(packet[5]),
                   static_cast<u32>(packet[6] << 8 | packet[7]));
        return WMD_ERR_NOT_DETECTED;
    }
    u8 frame[2 + 2 * RIF_BUFFER_SIZE];
    const u16 n = WMD_FrameEncode(packet, frame, static_cast<u16>(packet[0] + 1));
    errno = 0;
    if (!F_SendWhole(fd, frame, n)) {
        const int error = errno;
        VBS_Printf(F_EXPERT, "WMD Error sending RIF message to WS [%u]\n", static_cast<u32>(error));
        // A client that does not take its answers is given up: what it still
        // sends is dropped unread, and the server task sees the end of the
        // connection, closes it and serves the next client.
        if (F_Connection == connection && F_ClientFd == fd) {
            F_Dropped = connection;
            if (error == ETIMEDOUT)
                VBS_Printf(F_CUSTOMER, "ZEDA TCP/IP Server: workstation does not take its answers ... closing socket\n");
            shutdown(fd, SHUT_RDWR);
        }
        return WMD_ERR_SEND;
    }
    return 0;
}

// ---- Server start ----------------------------------------------------------------------------

u16 WMD_TcpServerStart(void) {
    char text[256];
    const u16 server_status = NUC_CmdLineOptionGet("server", text, sizeof text);
    if (server_status == NUC_OPTION_VALUE_CUT)
        F_StartFatal(WMD_ERR_BIND, "Could not bind socket, error = %d", ENAMETOOLONG);
    if (server_status == 0 && text[0] != '\0') std::snprintf(F_ServerText, sizeof F_ServerText, "%s", text);
    // Booted in-process (tests on the virtual clock) the link takes a free port
    // unless one is named, so that test programs can run side by side.
    u32 port = KRN_ClockModeGet() == KRN_CLOCK_VIRTUAL ? 0 : WMD_DEFAULT_PORT;
    char port_text[16];
    const u16 port_status = NUC_CmdLineOptionGet("port", port_text, 9);
    const bool port_given = port_status == 0 || port_status == NUC_OPTION_VALUE_CUT;
    if (port_status == NUC_OPTION_VALUE_CUT) F_StartFatal(WMD_ERR_BIND, "Could not bind socket, error = %d", EINVAL);
    if (port_given) {
        char* end = nullptr;
        port = static_cast<u32>(std::strtoul(port_text, &end, 10));
        if (end == port_text || *end != '\0' || port > 65535)
            F_StartFatal(WMD_ERR_BIND, "Could not bind socket, error = %d", EINVAL);
    }
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(F_ServerText, nullptr, &hints, &found);
    if (resolved != 0 || found == nullptr)
        F_StartFatal(WMD_ERR_BIND, "Could not bind socket, error = %d", resolved != 0 ? resolved : EINVAL);
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, F_BoundAddress,
              sizeof F_BoundAddress);
    freeaddrinfo(found);
    F_ListenFd = F_ListenOpen(static_cast<u16>(port));
    F_Port = NETSOCK_LocalPort(F_ListenFd);
    NUC_CmdLinePortKeep("port", F_Port);
    F_Dropped = 0;
    ERR_NUC_NOFAIL(NU_Create_Semaphore(&F_InputCredits, "WMDIN", F_INPUT_CREDITS, NU_FIFO), "WMDTCP");
    F_InputCreditsCreated = true;
    NETSOCK_WaiterCreate(&F_ServerWaiter, "WMDSRV");
    NETSOCK_WaiterCreate(&F_SendWaiter, "WMDSND");
    std::memset(&F_Decoder, 0, sizeof F_Decoder);
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, 4096, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        F_StartFatal(WMD_ERR_STARTUP, "Allocate memory FAILURE Task stack - RCONSRVR %d", 0);
    const STATUS status =
        NU_Create_Task(&F_ServerTask, "RCONSRVR", F_ServerTaskEntry, 0, nullptr, stack, 4096, 5, 0, NU_PREEMPT, NU_START);
    if (status != NU_SUCCESS) ERR_FatalError(status, ERR_RESTART_FIRMWARE, "Could not create RCONSRVR", "WMDTCP", __LINE__);
    return 0;
}

u16 WMD_TcpServerPortGet(void) { return F_Port; }
