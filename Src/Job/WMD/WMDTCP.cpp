// The workstation's TCP link: the server task RCONSRVR, the frame decoder and
// encoder, and the transmit of packets for the link task.
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
constexpr UNSIGNED F_BUFFER_WAIT = 100;   // ticks a received frame may wait for a buffer
constexpr UNSIGNED F_ACCEPT_RETRY = 20;   // ticks between accept tries after a transient error
constexpr UNSIGNED F_IO_BIT = 1;

char F_ServerText[256] = "localhost";
char F_BoundAddress[INET_ADDRSTRLEN] = "0.0.0.0";
u16 F_Port = 0;
int F_ListenFd = -1;
std::atomic<int> F_ClientFd{-1};
std::atomic<u32> F_Connection{0};  // counts accepted connections
WMD_FrameDecoder F_Decoder;
NETSOCK_Waiter F_ServerWaiter;
NETSOCK_Waiter F_SendWaiter;
NU_TASK F_ServerTask;
char F_PortArgument[32];

[[noreturn]] void F_StartFatal(u16 code, const char* format, int value) {
    char text[80];
    std::snprintf(text, sizeof text, format, value);
    ERR_FatalError(code, ERR_RESTART_BOOT, text, "WMDTCP", __LINE__);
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
        if (fd >= 0) return fd;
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

// Keeps a free port chosen at start for a restart of the same program.
void F_PortArgumentKeep(u16 port) {
    char** argv = KRN_Argv();
    const int argc = KRN_Argc();
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        if (argv[i] == nullptr || std::strncmp(argv[i], "-port=", 6) != 0) continue;
        std::snprintf(F_PortArgument, sizeof F_PortArgument, "-port=%u", static_cast<unsigned>(port));
        argv[i] = F_PortArgument;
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
                if (d->count >= RIF_BUFFER_SIZE) {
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
    void* buffer = nullptr;
    if (RIF_MsgMAllocTimed(&buffer, F_BUFFER_WAIT) != 0) {
        VBS_Printf(F_CUSTOMER, "Warning: workstation frame dropped, no packet buffer\n");
        return WMD_ERR_NO_HANDLES;
    }
    std::memcpy(buffer, frame, count);
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    MSG_CmdSetup(msg, WMD_MSG_COMMAND, 0, 0, 2, MSG_PARAM_POINTER, buffer, MSG_PARAM_INTEGER, WMD_TickNow());
    return MSG_Send(msg, &WMD_Queue);
}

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
    if (fd < 0) {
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
        VBS_Printf(F_EXPERT, "WMD Error sending RIF message to WS [%u]\n", static_cast<u32>(errno));
        // The server task sees the end of the connection and closes it.
        if (F_Connection == connection && F_ClientFd == fd) shutdown(fd, SHUT_RDWR);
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
    errno = 0;
    F_ListenFd = NETSOCK_Listen(F_BoundAddress, static_cast<u16>(port), 1);
    if (F_ListenFd < 0) F_StartFatal(WMD_ERR_BIND, "Could not bind socket, error = %d", errno);
    F_Port = NETSOCK_LocalPort(F_ListenFd);
    if (port_given && port == 0) F_PortArgumentKeep(F_Port);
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
