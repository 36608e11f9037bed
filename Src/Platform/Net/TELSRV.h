// Telnet server engine over host TCP sockets, with libtelnet doing the
// option negotiation and the byte stream (IAC escaping). Every connection
// first logs in (three tries); only then does the owner hear of it
// (opened) and get its typed text as pieces with an end-of-line flag. The
// engine runs in the task that calls TELSRV_Run; sends may come from any task.
#pragma once
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"

typedef UNSIGNED TELSRV_Session;  // never 0

#define TELSRV_CONNECTIONS_MAX 16
#define TELSRV_LOGIN_TRIES 3
#define TELSRV_FAILED 255

struct TELSRV_Callbacks {
    u8 (*login)(const char* user, const char* password);  // 1 when accepted
    void (*opened)(TELSRV_Session session, const char* peer);
    void (*closed)(TELSRV_Session session);  // only for opened sessions
    void (*receive)(TELSRV_Session session, const char* data, u32 length, u32 end_of_line);
    void (*tick)(void);             // after TELSRV_TickRaise
    void (*log)(const char* text);  // connection events (peer addresses)
};

struct TELSRV_Config {
    const char* address;
    u16 port;
    u32 max_connections;  // at most TELSRV_CONNECTIONS_MAX
    const TELSRV_Callbacks* callbacks;
    void (*listening)(u16 port);  // told the port once serving (may be null)
};

void TELSRV_Run(const TELSRV_Config* config);
u16 TELSRV_PortGet(void);
// Queues bytes for the session (line end "\r\n" after them with the flag).
// 0, or TELSRV_FAILED when the session is unknown or its peer takes nothing.
u16 TELSRV_Send(TELSRV_Session session, const char* bytes, u32 length, u32 end_of_line);
// Closes the session after what is queued has gone out. 0 or TELSRV_FAILED.
u16 TELSRV_Close(TELSRV_Session session);
// Remote echo for a session: the server (the program behind it) echoes what is
// typed and the client sends each key at once (ECHO and SUPPRESS-GO-AHEAD).
// 0, or TELSRV_FAILED for an unknown session.
u16 TELSRV_RemoteEchoSet(TELSRV_Session session, u8 on);
// Asks the engine task to call the tick callback (safe from timer routines).
void TELSRV_TickRaise(void);

// ---- Login (pure) --------------------------------------------------------------------
enum TELSRV_LoginStep { TELSRV_LOGIN_ASK_PASSWORD, TELSRV_LOGIN_ACCEPTED, TELSRV_LOGIN_RETRY, TELSRV_LOGIN_REFUSED };
struct TELSRV_Login {
    u8 want_password;
    u8 tries;
    char user[64];
};
// One typed line in the login dialogue.
TELSRV_LoginStep TELSRV_LoginLine(TELSRV_Login* login, const char* line, u8 (*check)(const char*, const char*));
