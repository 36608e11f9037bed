// Telnet server engine: one task serves every connection. The socket work is
// non-blocking; libtelnet turns received bytes into data events and wraps
// what is sent.
#include "Platform/Net/TELSRV.h"

#include <libtelnet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Platform/Net/NETSOCK.h"

namespace {

// Runs a telnet server whose single task loops in TELSRV_Run: wait on one event group, accept,
// read each connection, flush its output, release those marked for closing. Received bytes go
// through telnet_recv to F_Event and F_Data, which feeds the login until it is accepted and the
// receive callback from then on. Output passes through telnet_send, F_Event and F_Queue into the
// connection's buffer, which F_Flush empties as far as the socket allows. Calls such as
// TELSRV_Close only set close_requested; the loop does the release, so no telnet state is freed
// inside its own callback.
constexpr u32 F_OUT_SIZE = 16384;
constexpr u32 F_LINE_SIZE = 128;
// The service bits sit at the top of the word, clear of the listener's bit 0 and of the
// connections, where slot i uses bit i + 1.
constexpr UNSIGNED F_TICK_BIT = 0x40000000u;
constexpr UNSIGNED F_WORK_BIT = 0x20000000u;
constexpr UNSIGNED F_LISTEN_BIT = 0x1u;
constexpr UNSIGNED F_REFUSED_CLOSE_TICKS = 60;  // delay before a refused login is closed
constexpr u32 F_SEND_WAIT_TICKS = 100;
constexpr UNSIGNED F_LOGIN_TICKS = 60 * 20;  // a connection must log in within a minute          // a peer that takes nothing for 5 s is dropped

enum F_State : u8 { F_FREE, F_USER, F_PASSWORD, F_OPEN };

// One slot per connection, reusable while state is F_FREE. close_requested asks the loop to
// release it; refused keeps it open but unread until close_at, so the last message can reach the
// peer. The first out_length bytes of out are already encoded by libtelnet and still unsent.
struct F_Conn {
    F_State state;
    int fd;
    telnet_t* telnet;
    TELSRV_Session id;
    char peer[40];
    TELSRV_Login login;
    char line[F_LINE_SIZE];
    u32 line_length;
    u8 last_cr;
    u8 close_requested;
    u8 refused;
    UNSIGNED close_at;
    UNSIGNED login_deadline;
    char out[F_OUT_SIZE];
    u32 out_length;
};

const telnet_telopt_t F_Options[] = {
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

const TELSRV_Config* F_Config = nullptr;
F_Conn F_Conns[TELSRV_CONNECTIONS_MAX];
NETSOCK_Waiter F_Waiter;
TELSRV_Session F_NextId = 1;
u16 F_Port = 0;

F_Conn* F_Find(TELSRV_Session id) {
    // 0 means no session: F_AcceptAll skips it when the counter wraps, and a released slot goes
    // back to it.
    if (id == 0) return nullptr;
    for (F_Conn& c : F_Conns)
        if (c.state != F_FREE && c.id == id) return &c;
    return nullptr;
}

void F_Flush(F_Conn* c) {
    while (c->out_length > 0 && c->fd >= 0) {
        const ssize_t n = send(c->fd, c->out, c->out_length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            std::memmove(c->out, c->out + n, c->out_length - static_cast<u32>(n));
            c->out_length -= static_cast<u32>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // The connection is dead, so its output is dropped; keeping it would leave F_Queue
            // waiting for room that never comes.
            c->out_length = 0;
            c->close_requested = 1;
        }
        return;
    }
}

// Only a task may sleep, so outside one F_Queue gives up at once on a full buffer.
bool F_InTask(void) { return NU_Current_Task_Pointer() != nullptr && NU_Current_HISR_Pointer() == nullptr; }

// Copies what fits in each round. With 16000 bytes queued and 1000 to add, 384 go in, then the
// full buffer is flushed before the other 616 follow. If no room comes within 100 ticks the rest
// is dropped and the connection marked for closing.
void F_Queue(F_Conn* c, const char* bytes, u32 length) {
    while (length > 0) {
        u32 room = F_OUT_SIZE - c->out_length;
        if (room == 0) {
            F_Flush(c);
            room = F_OUT_SIZE - c->out_length;
            // The peer takes nothing: hold the sender back a while, then give up on it.
            for (u32 waited = 0; room == 0 && waited < F_SEND_WAIT_TICKS && F_InTask(); ++waited) {
                NU_Sleep(1);
                F_Flush(c);
                room = F_OUT_SIZE - c->out_length;
            }
            if (room == 0) {
                c->close_requested = 1;
                return;
            }
        }
        const u32 n = length < room ? length : room;
        std::memcpy(c->out + c->out_length, bytes, n);
        c->out_length += n;
        bytes += n;
        length -= n;
    }
}

void F_Text(F_Conn* c, const char* text) { telnet_send(c->telnet, text, std::strlen(text)); }

void F_Log(const char* format, const char* peer) {
    if (F_Config->callbacks->log == nullptr) return;
    char text[96];
    std::snprintf(text, sizeof text, format, peer);
    F_Config->callbacks->log(text);
}

void F_LoginLine(F_Conn* c) {
    // F_Data stores at most 127 characters, so the terminator fits in the 128 bytes.
    c->line[c->line_length] = '\0';
    const TELSRV_LoginStep step = TELSRV_LoginLine(&c->login, c->line, F_Config->callbacks->login);
    std::memset(c->line, 0, sizeof c->line);  // the password does not stay behind
    c->line_length = 0;
    switch (step) {
        case TELSRV_LOGIN_ASK_PASSWORD:
            c->state = F_PASSWORD;
            // Offering to echo makes the client stop its local echo, and as nothing here sends the
            // bytes back, the password stays off the screen.
            telnet_negotiate(c->telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
            F_Text(c, "Password: ");
            break;
        case TELSRV_LOGIN_ACCEPTED:
            telnet_negotiate(c->telnet, TELNET_WONT, TELNET_TELOPT_ECHO);
            F_Text(c, "\r\n");
            c->state = F_OPEN;
            F_Log("Telnet login accepted from %s\n", c->peer);
            F_Config->callbacks->opened(c->id, c->peer);
            break;
        case TELSRV_LOGIN_RETRY:
            telnet_negotiate(c->telnet, TELNET_WONT, TELNET_TELOPT_ECHO);
            c->state = F_USER;
            F_Log("Telnet login failed from %s\n", c->peer);
            F_Text(c, "\r\nLogin incorrect\r\nlogin: ");
            break;
        case TELSRV_LOGIN_REFUSED:
            telnet_negotiate(c->telnet, TELNET_WONT, TELNET_TELOPT_ECHO);
            F_Log("Telnet login refused from %s (too many tries)\n", c->peer);
            F_Text(c, "\r\nLogin incorrect\r\nToo many failed logins\r\n");
            c->refused = 1;
            c->close_at = NU_Retrieve_Clock() + F_REFUSED_CLOSE_TICKS;
            break;
    }
}

// In an open session "ab\r\ncd" gives a receive of "ab" with line end 1 at the CR, skips the LF,
// and finishes with "cd" and 0. During login piece_start moves past each byte, so text after an
// accepted password in the same buffer reaches the session without the login bytes.
void F_Data(F_Conn* c, const char* data, u32 size) {
    u32 piece_start = 0;
    for (u32 i = 0; i < size; ++i) {
        // Checked for every byte, because a callback or a refused login may end the connection in
        // the middle of a buffer.
        if (c->close_requested || c->refused) return;
        const char ch = data[i];
        const bool line_end = ch == '\r' || ch == '\n';
        // last_cr is kept in the connection, so a CR LF or CR NUL pair split between two receives
        // still counts as one line end.
        if ((ch == '\n' || ch == '\0') && c->last_cr) {
            c->last_cr = 0;
            piece_start = i + 1;
            continue;
        }
        c->last_cr = ch == '\r';
        if (c->state == F_OPEN) {
            if (line_end) {
                F_Config->callbacks->receive(c->id, data + piece_start, i - piece_start, 1);
                piece_start = i + 1;
            }
            continue;
        }
        piece_start = i + 1;
        if (line_end) {
            F_LoginLine(c);
        } else if (ch == 0x08 || ch == 0x7F) {
            if (c->line_length > 0) --c->line_length;
        } else if (c->line_length < F_LINE_SIZE - 1 && static_cast<unsigned char>(ch) >= 0x20) {
            c->line[c->line_length++] = ch;
        }
    }
    if (c->state == F_OPEN && piece_start < size && !c->close_requested)
        F_Config->callbacks->receive(c->id, data + piece_start, size - piece_start, 0);
}

void F_Event(telnet_t*, telnet_event_t* event, void* user) {
    F_Conn* c = static_cast<F_Conn*>(user);
    switch (event->type) {
        case TELNET_EV_DATA:
            F_Data(c, event->data.buffer, static_cast<u32>(event->data.size));
            break;
        case TELNET_EV_SEND:
            F_Queue(c, event->data.buffer, static_cast<u32>(event->data.size));
            break;
        case TELNET_EV_ERROR:
            c->close_requested = 1;
            break;
        default:
            break;
    }
}

void F_Release(F_Conn* c) {
    const bool was_open = c->state == F_OPEN;
    c->state = F_FREE;  // no more sends reach it while the owner hears of the close
    if (was_open) F_Config->callbacks->closed(c->id);
    // One last try without waiting; what the socket does not take now is lost.
    F_Flush(c);
    if (c->telnet != nullptr) telnet_free(c->telnet);
    c->telnet = nullptr;
    NETSOCK_Close(c->fd);
    c->fd = -1;
    std::memset(&c->login, 0, sizeof c->login);
    c->id = 0;
}

void F_AcceptAll(int listen_fd, u32 max) {
    for (;;) {
        char peer[40];
        const int fd = NETSOCK_Accept(listen_fd, peer, sizeof peer);
        if (fd < 0) return;
        F_Conn* c = nullptr;
        for (u32 i = 0; i < max; ++i) {
            if (F_Conns[i].state == F_FREE) {
                c = &F_Conns[i];
                break;
            }
        }
        F_Log("Telnet connection from %s\n", peer);
        if (c == nullptr) {
            static const char busy[] = "Too many telnet connections\r\n";
            (void)!send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            NETSOCK_Close(fd);
            continue;
        }
        // Clears what the slot's last user left, such as unsent output, last_cr and the close
        // flags.
        std::memset(c, 0, sizeof *c);
        c->fd = fd;
        c->id = F_NextId++;
        if (F_NextId == 0) F_NextId = 1;
        std::snprintf(c->peer, sizeof c->peer, "%s", peer);
        c->state = F_USER;
        c->login_deadline = NU_Retrieve_Clock() + F_LOGIN_TICKS;
        c->telnet = telnet_init(F_Options, F_Event, 0, c);
        if (c->telnet == nullptr) {
            c->state = F_FREE;
            NETSOCK_Close(fd);
            continue;
        }
        F_Text(c, "\r\nlogin: ");
        F_Flush(c);
    }
}

}  // namespace

// Takes user name and password in turn, with want_password telling which comes next. Only a check
// result of exactly 1 accepts, so a null check lets nobody in. tries grows with each failed
// password, and the one that reaches TELSRV_LOGIN_TRIES is refused for good.
TELSRV_LoginStep TELSRV_LoginLine(TELSRV_Login* login, const char* line, u8 (*check)(const char*, const char*)) {
    if (!login->want_password) {
        std::snprintf(login->user, sizeof login->user, "%s", line);
        login->want_password = 1;
        return TELSRV_LOGIN_ASK_PASSWORD;
    }
    login->want_password = 0;
    const u8 ok = check != nullptr && check(login->user, line) == 1;
    std::memset(login->user, 0, sizeof login->user);
    if (ok) return TELSRV_LOGIN_ACCEPTED;
    return (++login->tries >= TELSRV_LOGIN_TRIES) ? TELSRV_LOGIN_REFUSED : TELSRV_LOGIN_RETRY;
}

u16 TELSRV_PortGet(void) { return F_Port; }

void TELSRV_TickRaise(void) {
    // Before the waiter exists the tick is lost. Ticks raised faster than the loop wakes merge
    // into one bit and one callback.
    if (F_Waiter.created) NETSOCK_Wake(&F_Waiter, F_TICK_BIT);
}

u16 TELSRV_Send(TELSRV_Session session, const char* bytes, u32 length, u32 end_of_line) {
    F_Conn* c = F_Find(session);
    if (c == nullptr || c->close_requested) return TELSRV_FAILED;
    if (length > 0) telnet_send(c->telnet, bytes, length);
    if (end_of_line) telnet_send(c->telnet, "\r\n", 2);
    F_Flush(c);
    // The loop may have armed this socket when it had no output, so it is woken to arm again with
    // POLLOUT or to release the connection. A return of 0 means accepted for sending, not
    // delivered.
    if (c->out_length > 0 || c->close_requested) NETSOCK_Wake(&F_Waiter, F_WORK_BIT);
    return c->close_requested ? TELSRV_FAILED : 0;
}

u16 TELSRV_RemoteEchoSet(TELSRV_Session session, u8 on) {
    F_Conn* c = F_Find(session);
    if (c == nullptr || c->close_requested) return TELSRV_FAILED;
    telnet_negotiate(c->telnet, on ? TELNET_WILL : TELNET_WONT, TELNET_TELOPT_ECHO);
    if (on) telnet_negotiate(c->telnet, TELNET_WILL, TELNET_TELOPT_SGA);
    F_Flush(c);
    return 0;
}

u16 TELSRV_Close(TELSRV_Session session) {
    F_Conn* c = F_Find(session);
    if (c == nullptr) return TELSRV_FAILED;
    // Only a mark, so an owner may call this from inside a callback. If the login had been
    // accepted, the closed callback follows later from the loop.
    c->close_requested = 1;
    NETSOCK_Wake(&F_Waiter, F_WORK_BIT);
    return 0;
}

// Returns only when the listening socket cannot be made. config is kept by pointer and must stay
// valid while the server runs.
void TELSRV_Run(const TELSRV_Config* config) {
    F_Config = config;
    const u32 max = config->max_connections > TELSRV_CONNECTIONS_MAX ? TELSRV_CONNECTIONS_MAX : config->max_connections;
    NETSOCK_WaiterCreate(&F_Waiter, "TELNETD");
    const int listen_fd = NETSOCK_Listen(config->address, config->port, 4);
    if (listen_fd < 0) return;
    F_Port = NETSOCK_LocalPort(listen_fd);
    if (config->listening != nullptr) config->listening(F_Port);
    for (;;) {
        bool timed = false;
        // Armed afresh on each pass because the wanted events change: POLLOUT only while output is
        // queued, no POLLIN once refused.
        NETSOCK_DisarmAll(&F_Waiter);
        NETSOCK_Arm(&F_Waiter, listen_fd, POLLIN, F_LISTEN_BIT);
        for (u32 i = 0; i < max; ++i) {
            F_Conn& c = F_Conns[i];
            if (c.state == F_FREE) continue;
            // Logins and refusals have deadlines. With one pending the wait ends after at most 60
            // / 6 = 10 ticks; otherwise it may last for ever.
            if (c.refused || c.state != F_OPEN) timed = true;
            const short events = static_cast<short>((c.refused ? 0 : POLLIN) | (c.out_length > 0 ? POLLOUT : 0));
            if (events != 0) NETSOCK_Arm(&F_Waiter, c.fd, events, UNSIGNED(1) << (i + 1));
        }
        const UNSIGNED got = NETSOCK_Wait(&F_Waiter, ~UNSIGNED(0) & 0xFFFFFFFFu,
                                          timed ? UNSIGNED(F_REFUSED_CLOSE_TICKS / 6) : NU_SUSPEND);
        if (got & F_TICK_BIT) {
            if (config->callbacks->tick != nullptr) config->callbacks->tick();
        }
        F_AcceptAll(listen_fd, max);
        for (u32 i = 0; i < max; ++i) {
            F_Conn& c = F_Conns[i];
            if (c.state == F_FREE) continue;
            if (!c.refused && !c.close_requested) {
                char buffer[1024];
                // Each connection is tried whatever bits came in; an idle one just gives EAGAIN.
                // At most 1024 bytes are taken per pass, and what remains makes the next arming
                // ready at once.
                const ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0)
                    telnet_recv(c.telnet, buffer, static_cast<size_t>(n));
                else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    c.close_requested = 1;
            }
            if (c.state == F_FREE) continue;
            F_Flush(&c);
            // The signed difference is negative until the time comes: with close_at 1060, clock
            // 1000 gives -60 and clock 1060 gives 0, which closes. Unsigned, it could never be
            // below 0.
            if (c.refused && static_cast<SIGNED>(NU_Retrieve_Clock() - c.close_at) >= 0) c.close_requested = 1;
            if (c.state != F_OPEN && !c.refused &&
                static_cast<SIGNED>(NU_Retrieve_Clock() - c.login_deadline) >= 0) {
                F_Text(&c, "\r\nLogin timed out\r\n");
                F_Flush(&c);
                c.close_requested = 1;
            }
            if (c.close_requested) F_Release(&c);
        }
    }
}
