// Telnet server glue: runs the telnet engine, lets each logged-in connection
// pick a named stream from the installed table, and redirects the board's
// diagnostic console to the session that holds the monitor.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/NET/NETPRIV.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Platform/Net/TELSRV.h"
#include "Prd/PRD.h"

namespace {

// Puts a telnet session in front of the named streams and the monitor. The engine calls in through
// F_Callbacks: an opened connection takes a free buffer in state 1 (choosing) and is prompted,
// received text collects there until an end of line, and F_Choose then hands the session to a
// table entry in state 2. A session holding the console bypasses its buffer, with input going to
// the console ring and output coming back through the redirected console routines. Without a table
// a new connection gets the console at once. Install the table before NETTELNETD_Start, which
// creates the countdown timer only when one is present.
constexpr u32 F_BUSY = 235;
constexpr u32 F_HOLD_TICKS = 200;  // a monitor that takes no input for 10 s loses the rest
constexpr u32 F_STACK = 2048;

NET_TelnetStreamTable* F_Table = nullptr;
u32 F_StreamCount = 0;
// Meaningful only while F_ConsoleAttached is set; it is cleared to 0 with it.
NET_TelnetSession F_ConsoleSession = 0;
u8 F_ConsoleAttached = 0;
// Copied into F_Config once, when the server task starts running; a table installed later does not
// change the server's limit.
u32 F_MaxConnections = 1;
NU_TASK F_Task;
NU_TIMER F_Timer;
u8 F_TimerCreated = 0;
NETTELNETD_SendHook F_SendHook = nullptr;
NETTELNETD_CloseHook F_CloseHook = nullptr;

// Text sent from here goes through this function, so an installed hook sees it all in place of the
// engine.
u16 F_EngineSend(NET_TelnetSession session, const char* bytes, u32 length, u32 end_of_line) {
    if (F_SendHook != nullptr) return F_SendHook(session, bytes, length, end_of_line);
    return TELSRV_Send(session, bytes, length, end_of_line);
}

u16 F_EngineClose(NET_TelnetSession session) {
    if (F_CloseHook != nullptr) return F_CloseHook(session);
    return TELSRV_Close(session);
}

// Pieces up to each line feed go with the end-of-line flag, the line feed itself dropped.
u16 F_SendText(NET_TelnetSession session, const char* text) {
    const char* p = text;
    // For example "a\nb" goes out as "a" with the end-of-line flag and then "b" without it. Text
    // that ends in a line feed leaves no last piece, and empty text is still sent once with length
    // 0.
    const char* feed = std::strchr(p, '\n');
    if (feed == nullptr) return F_EngineSend(session, p, static_cast<u32>(std::strlen(p)), 0);
    u16 status = 0;
    while (feed != nullptr) {
        const u16 s = F_EngineSend(session, p, static_cast<u32>(feed - p), 1);
        // Later pieces are sent even after a failure; the caller gets the first nonzero status.
        if (status == 0) status = s;
        p = feed + 1;
        feed = std::strchr(p, '\n');
    }
    if (*p != '\0') {
        const u16 s = F_EngineSend(session, p, static_cast<u32>(std::strlen(p)), 0);
        if (status == 0) status = s;
    }
    return status;
}

void F_Redirect(NET_TelnetSession session) {
    // The session and the flag are set before the redirect because the console routines it
    // installs drop their output while the flag is clear.
    F_ConsoleSession = session;
    F_ConsoleAttached = 1;
    TARNXDIAG_ConsoleRedirect(1, NETTELNETD_ConsoleChar, NETTELNETD_ConsoleString);
    // The monitor echoes what is typed: the client stops echoing and sends each key.
    if (F_SendHook == nullptr) TELSRV_RemoteEchoSet(session, 1);
    // Whoever comes in over the network gets the monitor at the field level.
    if (MOP_AccessLevelGet() != MOP_ACCESS_FIELD) MOP_AccessLevelSet(MOP_ACCESS_FIELD);
}

// 0 equal, 1 the name's "%" reached after a match, 2 different.
int F_NameMatch(const char* name, const char* typed) {
    u32 i = 0;
    // Letters compare without regard to case. With the name "AB%X", typed "abC3" stops at index 2
    // where "%" meets "C" and gives 1, while typed "ab" ends the loop first and gives 2, so a
    // pattern needs at least one character after its prefix.
    for (; name[i] != '\0' && typed[i] != '\0'; ++i) {
        const char a = static_cast<char>(name[i] >= 'a' && name[i] <= 'z' ? name[i] - 32 : name[i]);
        const char b = static_cast<char>(typed[i] >= 'a' && typed[i] <= 'z' ? typed[i] - 32 : typed[i]);
        if (a != b) return (name[i] == '%' && i > 0) ? 1 : 2;
    }
    return (name[i] == '\0' && typed[i] == '\0') ? 0 : 2;
}

void F_Choose(NET_TelnetSessionBuffer* b) {
    if (F_Table == nullptr || F_StreamCount == 0) return;
    // The first entry that matches wins, so the table's order decides when a pattern and a full
    // name both fit.
    for (u32 k = 0; k < F_StreamCount; ++k) {
        const NET_TelnetStreamEntry& e = F_Table->entries[k];
        const int match = F_NameMatch(e.name, b->typed);
        if (match == 0) {
            // State 2 and the index are set before the routine runs, so the countdown has stopped
            // and the buffer already names its stream if the routine calls back into this module.
            b->state = 2;
            b->stream_index = k;
            e.routine(b->session, nullptr, 0, 0);
            return;
        }
        if (match == 1) {
            const char* percent = std::strchr(e.name, '%');
            // The routine gets the typed text from the position of "%" on: for "AB%X" and "abC3"
            // that is index 2, the text "C3". It points into the session's own buffer, so it lasts
            // only until that buffer is reused.
            const u32 at = static_cast<u32>(percent - e.name);
            if (percent[1] == 'X' || percent[1] == 'x') {
                b->state = 2;
                b->stream_index = k;
                e.routine(b->session, b->typed + at, 0, 0);
                return;
            }
            // A pattern with another letter after "%" ends the search, and the session is closed
            // as if nothing had matched.
            break;
        }
    }
    NETTELNETD_SessionClose(b->session);
}

u8 F_Login(const char* user, const char* password) { return NET_AccountCheck(user, password); }
// The engine's callback has no result, so a busy status ends here and input the console did not
// take is not offered again.
void F_Receive(TELSRV_Session session, const char* data, u32 length, u32 end_of_line) {
    NETTELNETD_Receive(session, data, length, end_of_line);
}
// The text is passed as an argument, not as the format, so a percent sign in it prints as it
// stands.
void F_Log(const char* text) { VBS_Printf(VBS_CUSTOMER | NET_SUBSYSTEM_ID, "%s", text); }

const TELSRV_Callbacks F_Callbacks = {F_Login,   NETTELNETD_Opened,   NETTELNETD_Closed,
                                      F_Receive, NETTELNETD_TimerRun, F_Log};
// Kept at file level because F_Listening and the failure message read the address from it while or
// after the server runs.
TELSRV_Config F_Config;

void F_Listening(u16 port) {
    MON_Printf("NET: telnet server on %s:%u\n", F_Config.address, static_cast<unsigned>(port));
    // The port here is the one really in use, which differs from the configured one when that was
    // 0.
    NUC_CmdLinePortKeep("telnetport", port);
}

void F_TelnetTask(UNSIGNED, VOID*) {
    F_Config = {NET_ServiceAddressGet(), NET_TelnetPortGet(), F_MaxConnections, &F_Callbacks, F_Listening};
    TELSRV_Run(&F_Config);
    // Saved at once, since the printing that follows may change errno.
    const int error = errno;  // the server returns only when it cannot listen
    MON_Printf("NET: the telnet server could not listen on %s:%u: %s - choose another port with -telnetport=<n> "
               "(0 takes a free one)\n",
               F_Config.address, F_Config.port, std::strerror(error));
}

// The countdown runs in the server task: the timer only asks for it, and only
// while a connection is choosing its stream (an idle server is not woken).
void F_TimerRoutine(UNSIGNED) {
    if (F_Table == nullptr) return;
    for (u32 i = 0; i < F_Table->buffer_count; ++i) {
        // One request is enough however many sessions are choosing, because NETTELNETD_TimerRun
        // walks all the buffers.
        if (F_Table->buffers[i].state == 1) {
            TELSRV_TickRaise();
            return;
        }
    }
}

}  // namespace

u16 NETTELNETD_Start(void) {
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, F_STACK, NU_NO_SUSPEND, 0xAA) == 0 && stack != nullptr)
        ERR_NUC_NOFAIL(
            NU_Create_Task(&F_Task, "TELNETD", F_TelnetTask, 0, nullptr, stack, F_STACK, 100, 0, NU_PREEMPT, NU_START),
            "NETTELNETD");
    if (F_Table != nullptr && !F_TimerCreated) {
        // The period is 2 ticks. At 200 ticks for 10 s that is 100 ms, or ten requests a second,
        // which is why the countdowns are loaded with the timeout times 10.
        ERR_NUC_NOFAIL(NU_Create_Timer(&F_Timer, "TELMTIMR", F_TimerRoutine, 0, 2, 2, NU_ENABLE_TIMER), "NETTELNETD");
        F_TimerCreated = 1;
    }
    return 0;
}

u16 NETTELNETD_StreamTableSet(NET_TelnetStreamTable* table) {
    F_Table = table;
    // Reset first because the loop below counts up from it to the entry whose routine is null;
    // three streams before that end mark give 3.
    F_StreamCount = 0;
    if (table == nullptr) return 0;
    F_MaxConnections = table->buffer_count;
    // Every buffer is made free, so sessions still using the table are forgotten; install it while
    // none are open.
    for (u32 i = 0; i < table->buffer_count; ++i) {
        NET_TelnetSessionBuffer& b = table->buffers[i];
        b.session = 0;
        b.state = 0;
        b.stream_index = 0;
        b.countdown = 0;
        b.typed_count = 0;
        b.typed[0] = '\0';
        b.overflow = 0;
    }
    while (table->entries[F_StreamCount].routine != nullptr) ++F_StreamCount;
    return 0;
}

void NETTELNETD_Opened(NET_TelnetSession session, const char* peer) {
    char address[40];
    std::snprintf(address, sizeof address, "%s", peer != nullptr ? peer : "?");
    // Drops the port from the logged address by cutting at the first colon.
    char* colon = std::strchr(address, ':');
    if (colon != nullptr) *colon = '\0';
    VBS_Printf(VBS_CUSTOMER | NET_SUBSYSTEM_ID, "Incoming Telnet connection (%04X) from %s\n",
               static_cast<unsigned>(session & 0xFFFF), address);
    PRD_VersionTargetSet(1);
    if (F_Table == nullptr) {
        F_Redirect(session);
        return;
    }
    for (u32 i = 0; i < F_Table->buffer_count; ++i) {
        NET_TelnetSessionBuffer& b = F_Table->buffers[i];
        if (b.state != 0) continue;
        b.state = 1;
        b.session = session;
        // Ten counts per second of timeout: a timeout of 30 loads 300.
        b.countdown = static_cast<u32>(F_Table->timeout) * 10;
        b.typed_count = 0;
        b.typed[0] = '\0';
        b.overflow = 0;
        NETTELNETD_Send(session, F_Table->prompt);
        return;
    }
    VBS_Printf(VBS_CUSTOMER | NET_SUBSYSTEM_ID, "ERROR: No Free telnet session buffers available\n");
    F_EngineSend(session, "ERROR: No Free telnet session buffers available", 47, 1);
    // Only asks the engine to close; no buffer was taken, so NETTELNETD_Closed finds none to free.
    NETTELNETD_SessionClose(session);
}

// Returns F_BUSY only for the console session; input for an unknown session is dropped with status
// 0.
u16 NETTELNETD_Receive(NET_TelnetSession session, const char* data, u32 length, u32 end_of_line) {
    if (F_ConsoleAttached && session == F_ConsoleSession) {
        // A full console ring holds the sender back until the monitor has taken its input.
        const char* rest = data;
        u32 left = length;
        static const char cr = '\r';
        for (u32 waited = 0;; ++waited) {
            // The ring may take only part of the text, so the position moves on by what was taken
            // and the next round offers just the rest. The carriage return follows once nothing is
            // left, and retrying it does not send the text again.
            u32 taken = 0;
            if (left > 0) {
                TARNXDIAG_ConsoleInputFeed(rest, left, &taken);
                rest += taken;
                left -= taken;
            }
            if (left == 0 && end_of_line) {
                if (TARNXDIAG_ConsoleInputFeed(&cr, 1, &taken) == 0) return 0;
            } else if (left == 0) {
                return 0;
            }
            // The wait is at most 200 sleeps of one tick. Outside a task there is nothing to put
            // to sleep, so the first refusal ends it.
            if (waited >= F_HOLD_TICKS || NU_Current_Task_Pointer() == nullptr) return F_BUSY;
            NU_Sleep(1);
        }
    }
    if (F_Table == nullptr) return 0;
    for (u32 i = 0; i < F_Table->buffer_count; ++i) {
        NET_TelnetSessionBuffer& b = F_Table->buffers[i];
        if (b.session != session || (b.state != 1 && b.state != 2)) continue;
        if (b.state == 1) {
            // Whatever arrives restarts the countdown, so only a silent client times out.
            b.countdown = static_cast<u32>(F_Table->timeout) * 10;
            for (u32 k = 0; k < length; ++k) {
                if (b.typed_count < NET_TELNET_TYPED_MAX)
                    b.typed[b.typed_count++] = data[k];
                else
                    b.overflow = 1;
            }
            // The terminator may land at index NET_TELNET_TYPED_MAX, so the array needs one
            // character more than that limit.
            b.typed[b.typed_count] = '\0';
            if (end_of_line) {
                if (b.overflow) {
                    // Too long to be a stream name: say so instead of matching a cut text.
                    b.typed_count = 0;
                    b.typed[0] = '\0';
                    b.overflow = 0;
                    F_EngineSend(session, "ERROR: Device name too long (63 characters at most)", 51, 1);
                    NETTELNETD_Send(session, F_Table->prompt);
                } else {
                    F_Choose(&b);
                }
            }
        } else if (b.stream_index < F_StreamCount) {
            F_Table->entries[b.stream_index].routine(session, data, length, end_of_line);
        }
        return 0;
    }
    return 0;
}

void NETTELNETD_TimerRun(void) {
    if (F_Table == nullptr) return;
    for (u32 i = 0; i < F_Table->buffer_count; ++i) {
        NET_TelnetSessionBuffer& b = F_Table->buffers[i];
        if (b.state != 1) continue;
        // A count of 1 drops to 0 and expires in this pass; a count already at 0 expires without
        // being decremented, so it cannot wrap.
        if (b.countdown > 0 && --b.countdown > 0) continue;
        NETTELNETD_Send(b.session, "\r\nTelnet Response Timeout\r\n");
        // The default monitor goes only to a client that typed nothing while the console is free;
        // others are disconnected.
        if (F_ConsoleAttached || b.typed_count > 0) {
            NETTELNETD_SessionClose(b.session);
            continue;
        }
        NETTELNETD_Send(b.session, "\r\nConnecting to default monitor stream\r\n");
        NETTELNETD_ConsoleAttach(b.session);
        // Leaving state 1 ends the countdown; from here NETTELNETD_Receive recognises the session
        // as the console's before it looks at the buffers.
        b.state = 2;
        // The monitor is the table's first stream.
        b.stream_index = F_StreamCount;
    }
}

void NETTELNETD_Closed(NET_TelnetSession session) {
    bool console = false;
    if (F_Table != nullptr) {
        for (u32 i = 0; i < F_Table->buffer_count; ++i) {
            NET_TelnetSessionBuffer& b = F_Table->buffers[i];
            if (b.state == 0 || b.session != session) continue;
            // The callbacks run while the buffer still belongs to the session, before it can be
            // given to a new connection.
            NET_TelnetCloseCallbacksRun(session);
            b.state = 0;
            b.session = 0;
            break;
        }
        console = F_ConsoleAttached && session == F_ConsoleSession;
    } else {
        console = true;
    }
    VBS_Printf(VBS_CUSTOMER | NET_SUBSYSTEM_ID, "Telnet connection (%04X) closed\n",
               static_cast<unsigned>(session & 0xFFFF));
    if (console && F_ConsoleAttached) {
        // Whatever the session left half-typed is dropped, in order behind its
        // last keys, so that the next typist does not finish its line.
        static const char cancel = MON_KEY_LINE_CANCEL;
        for (u32 waited = 0;; ++waited) {
            u32 taken = 0;
            // Done only when the ring really took the key; a full ring is retried for up to 200
            // ticks.
            if (TARNXDIAG_ConsoleInputFeed(&cancel, 1, &taken) == 0 && taken == 1) break;
            if (waited >= F_HOLD_TICKS || NU_Current_Task_Pointer() == nullptr) break;
            NU_Sleep(1);
        }
    }
    if (console) {
        // Released after the cancel key is in, so a new session cannot attach ahead of it.
        F_ConsoleAttached = 0;
        F_ConsoleSession = 0;
        TARNXDIAG_ConsoleRedirect(0, nullptr, nullptr);
    }
}

// One session holds the console at a time; a second request gets 255 and changes nothing.
u16 NETTELNETD_ConsoleAttach(NET_TelnetSession session) {
    if (F_ConsoleAttached) return 255;
    F_Redirect(session);
    return 0;
}

u16 NETTELNETD_Send(NET_TelnetSession session, const char* text) {
    return F_SendText(session, text != nullptr ? text : "");
}

u16 NETTELNETD_ConsoleString(const char* text) {
    if (!F_ConsoleAttached || text == nullptr) return 0;
    return F_SendText(F_ConsoleSession, text);
}

u16 NETTELNETD_ConsoleChar(char c) {
    if (!F_ConsoleAttached) return 0;
    // A line feed becomes an empty piece with the end-of-line flag, as in F_SendText.
    if (c == '\n') return F_EngineSend(F_ConsoleSession, "", 0, 1);
    return F_EngineSend(F_ConsoleSession, &c, 1, 0);
}

// The buffer is not freed here; that happens in NETTELNETD_Closed when the engine reports the end
// of the connection.
u16 NETTELNETD_SessionClose(NET_TelnetSession session) { return F_EngineClose(session) != 0 ? 255 : 0; }

// 0 stands for no console session.
NET_TelnetSession NETTELNETD_ConsoleSessionGet(void) { return F_ConsoleAttached ? F_ConsoleSession : 0; }

// Null for either hook gives that operation back to the engine. A send hook also keeps F_Redirect
// from setting remote echo.
void NETTELNETD_EngineHooksSet(NETTELNETD_SendHook send, NETTELNETD_CloseHook close) {
    F_SendHook = send;
    F_CloseHook = close;
}
