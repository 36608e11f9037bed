// FTP server engine: one listening task, one task per control connection.
// Data connections are passive only: the server never connects out.
#include "Platform/Net/FTPSRV.h"

#include <poll.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Platform/Kernel/KERNEL.h"
#include "Platform/Net/NETSOCK.h"

namespace {

// Runs an FTP server in which the calling task accepts control connections and hands each accepted
// one to a free slot in a fixed session table. The slot's task reads a line, parses it, carries
// out the command and replies, until the client quits, the connection ends or logins fail too
// often. A transfer takes two commands: PASV or EPSV leaves a listening socket in the session,
// then LIST, NLST, RETR, STOR, APPE or STOU accepts one connection on it and closes it. File work
// and logins go through the configured function table under the session number that login
// returned. The listener and the session tasks share the table of slots, whose busy flag decides
// who may touch a slot.
constexpr UNSIGNED F_TICKS_PER_SECOND = 20;
constexpr UNSIGNED F_SEND_TICKS = 30 * F_TICKS_PER_SECOND;  // a peer that takes nothing for 30 s is dropped
constexpr UNSIGNED F_DATA_TICKS = 30 * F_TICKS_PER_SECOND;  // wait for the data connection
// Refused USER names and refused passwords count towards the same limit.
constexpr u32 F_LOGIN_TRIES = 3;
constexpr UNSIGNED F_LOGIN_IDLE_TICKS = 60 * F_TICKS_PER_SECOND;  // a connection that does not log in
constexpr u32 F_STACK_SIZE = 8192;

struct F_Session {
    NU_TASK task;
    void* stack;
    // Set once and not cleared: the task, waiter and stack of a slot outlive the connection and
    // are used again by the next one.
    u8 created;
    // Set by the listener before the session task can run and cleared by that task as its last
    // act, so a slot is owned by one side at a time.
    u8 busy;
    char name[9];
    int fd;
    // The listening socket of the last PASV or EPSV, -1 when there is none.
    int pasv_fd;
    NETSOCK_Waiter waiter;
    s32 number;  // login session, 0 before login
    u8 user_given;
    char user[FTPSRV_ARG_MAX + 1];
    // Tells whether rename_from holds a name that RNTO may still use.
    u8 rename_pending;
    char rename_from[FTPSRV_ARG_MAX + 1];
    u8 record_structure;  // STRU R: retrievals mark their records and their end
    u32 failures;
    // Raw bytes from the control connection. It may hold part of a line or several lines at once,
    // and in_count says how much of it is valid.
    char in[FTPSRV_LINE_MAX];
    u32 in_count;
    u8 discarding;  // the current line is too long: skip to its end
};

// The caller's structure is kept by pointer, not copied, so it and its function table must stay
// valid while the server runs.
const FTPSRV_Config* F_Config = nullptr;
// Static storage starts zeroed, so the slots begin free and without a task.
F_Session F_Sessions[FTPSRV_SESSIONS_MAX];
u16 F_Port = 0;

// Formats one reply and adds the line end. Callers pass text without a final CR LF; a multi-line
// reply carries its inner line ends itself.
void F_Reply(F_Session* s, const char* format, ...) {
    char text[FTPSRV_ARG_MAX + 128];
    va_list args;
    va_start(args, format);
    // Two bytes are held back for CR LF. The buffer is 255 + 128 = 383 bytes, so at most 380
    // characters and a terminator are written here.
    int n = std::vsnprintf(text, sizeof text - 2, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length the full text would have had. A 500-character result is cut to
    // 380, and CR LF then lands at 380 and 381, inside the buffer.
    if (n > static_cast<int>(sizeof text) - 3) n = static_cast<int>(sizeof text) - 3;
    text[n++] = '\r';
    text[n++] = '\n';
    NETSOCK_SendAll(&s->waiter, s->fd, text, static_cast<u32>(n), F_SEND_TICKS);
}

// One command line without its line end; false when the connection ends.
bool F_LineRead(F_Session* s, char* line) {
    // Zero idle seconds means waiting without a limit. The limit applies to each receive, so it
    // starts again whenever bytes arrive.
    UNSIGNED idle = (F_Config->idle_seconds == 0) ? NU_SUSPEND : F_Config->idle_seconds * F_TICKS_PER_SECOND;
    // Connections that have not logged in hold a session slot: they get less time.
    if (s->number == 0 && idle > F_LOGIN_IDLE_TICKS) idle = F_LOGIN_IDLE_TICKS;
    for (;;) {
        for (u32 i = 0; i < s->in_count; ++i) {
            if (s->in[i] != '\n') continue;
            u32 length = i;
            // A bare LF ends a line as well as CR LF does.
            if (length > 0 && s->in[length - 1] == '\r') --length;
            const bool skip = s->discarding != 0;
            std::memcpy(line, s->in, length);
            line[length] = '\0';
            // The line is copied out before this move, which overwrites it with the bytes that
            // follow. For "NOOP\r\nQUIT\r\n" i is 5, so 6 bytes go and the 6 of QUIT move to the
            // front.
            std::memmove(s->in, s->in + i + 1, s->in_count - i - 1);
            s->in_count -= i + 1;
            s->discarding = 0;
            // The text before this LF is just the tail of an overlong line, so it is not returned
            // as a command. The error is sent once, when the line finally ends.
            if (skip) {
                F_Reply(s, "500 Command line too long.");
                // The buffer has shifted, so the scan must start over. The loop's ++i wraps this
                // value to 0.
                i = static_cast<u32>(-1);
                continue;
            }
            return true;
        }
        // 511 bytes without an LF cannot become a valid line. Dropping them makes room to go on
        // reading; without it the next receive would be asked for zero bytes.
        if (s->in_count >= sizeof s->in - 1) {
            s->discarding = 1;
            s->in_count = 0;
        }
        const s32 n = NETSOCK_Receive(&s->waiter, s->fd, s->in + s->in_count, sizeof s->in - 1 - s->in_count, idle);
        if (n == NETSOCK_TIMEOUT) {
            F_Reply(s, "421 Timeout.");
            return false;
        }
        // A closed connection and a receive error both end the session without a reply.
        if (n <= 0) return false;
        s->in_count += static_cast<u32>(n);
    }
}

// May be called when nothing is open. Setting -1 keeps a later call from closing a descriptor
// number that has since been given to another socket.
void F_PasvClose(F_Session* s) {
    if (s->pasv_fd >= 0) NETSOCK_Close(s->pasv_fd);
    s->pasv_fd = -1;
}

// The data connection of a transfer, -1 when the client never connects.
int F_DataOpen(F_Session* s) {
    if (s->pasv_fd < 0) {
        F_Reply(s, "425 Use PASV or EPSV first.");
        return -1;
    }
    const int fd = NETSOCK_AcceptWait(&s->waiter, s->pasv_fd, F_DATA_TICKS);
    // The listener is dropped whether or not a client came, so each transfer needs its own PASV or
    // EPSV.
    F_PasvClose(s);
    if (fd < 0) {
        F_Reply(s, "425 Can't open data connection.");
        return -1;
    }
    // Only the logged-in client's own host may use the data connection.
    char control[32], data[32];
    // An address that cannot be read counts as a mismatch, so the connection is refused in that
    // case too.
    if (!NETSOCK_PeerAddress(s->fd, control, sizeof control) || !NETSOCK_PeerAddress(fd, data, sizeof data) ||
        std::strcmp(control, data) != 0) {
        NETSOCK_Close(fd);
        F_Reply(s, "425 Data connection from another host refused.");
        return -1;
    }
    return fd;
}

// Opens the listener that the next transfer will accept from and tells the client its port. A
// repeated PASV replaces the earlier listener. On false no reply has been sent and pasv_fd is -1;
// the caller answers.
bool F_Passive(F_Session* s, bool extended) {
    F_PasvClose(s);
    char address[32];
    // The listener is bound to the address the client already reached on the control connection,
    // which is also the one the PASV reply has to name.
    if (!NETSOCK_LocalAddress(s->fd, address, sizeof address)) return false;
    // Port 0 asks for a free port, so the real number has to be read back before it can be
    // announced.
    s->pasv_fd = NETSOCK_Listen(address, 0, 1);
    if (s->pasv_fd < 0) return false;
    const u16 port = NETSOCK_LocalPort(s->pasv_fd);
    // The extended reply carries just the port; the client uses the host of its control
    // connection.
    if (extended) {
        F_Reply(s, "229 Entering Extended Passive Mode (|||%u|)", static_cast<unsigned>(port));
    } else {
        char text[32];
        FTPSRV_PasvText(address, port, text, sizeof text);
        F_Reply(s, "227 Entering Passive Mode (%s).", text);
    }
    return true;
}

// Skips leading option words ("-la") of LIST/NLST.
const char* F_ListTarget(const char* argument) {
    while (*argument == '-') {
        while (*argument != '\0' && *argument != ' ') ++argument;
        while (*argument == ' ') ++argument;
    }
    return argument;
}

// Name field of a listing line: after the eighth blank-separated field.
const char* F_ListName(const char* line) {
    const char* p = line;
    for (int field = 0; field < 8; ++field) {
        while (*p == ' ') ++p;
        while (*p != '\0' && *p != ' ') ++p;
    }
    if (*p == ' ') ++p;
    return p;
}

// Lists a directory by making it the session's current one, reading it there and going back. From
// the change on, each way out has to restore the saved directory, or the client's later relative
// paths would resolve in the wrong place.
void F_List(F_Session* s, const char* argument, bool names_only) {
    const FTPSRV_FileSystem* fs = F_Config->fs;
    const char* target = F_ListTarget(argument);
    char saved[FTPSRV_ARG_MAX + 1] = "";
    const bool moved = target[0] != '\0';
    if (moved) {
        // The old directory is fetched first; if that fails, no change is attempted and there is
        // nothing to undo.
        if (fs->cwd_get(s->number, saved, sizeof saved) < 0 || fs->dir_change(s->number, target) != 0) {
            // A transfer refused before F_DataOpen must close the waiting listener itself, or it
            // would stay open after the error reply.
            F_PasvClose(s);
            F_Reply(s, "550 No such directory.");
            return;
        }
    }
    if (fs->dir_open(s->number, 1) == nullptr) {
        if (moved) fs->dir_change(s->number, saved);
        F_PasvClose(s);
        F_Reply(s, "550 Cannot open the directory.");
        return;
    }
    F_Reply(s, "150 Here comes the directory listing.");
    const int data = F_DataOpen(s);
    bool ok = data >= 0;
    if (ok) {
        char line[FTPSRV_LIST_LINE_MAX + 2];
        for (;;) {
            const s32 n = fs->dir_line_get(s->number, line);
            // Zero is the normal end of the directory and a negative value an error, which turns
            // the closing reply into 451.
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            // The line buffer holds at most 161 characters, so with CR LF and the terminator 164
            // bytes are enough and length matches what was stored.
            char out[FTPSRV_LIST_LINE_MAX + 4];
            const int length = std::snprintf(out, sizeof out, "%s\r\n", names_only ? F_ListName(line) : line);
            if (NETSOCK_SendAll(&s->waiter, data, out, static_cast<u32>(length), F_SEND_TICKS) != 0) {
                ok = false;
                break;
            }
        }
        // In stream mode the close tells the client that the listing is complete, so it comes
        // before the 226.
        NETSOCK_Close(data);
    }
    fs->dir_close(s->number);
    if (moved) fs->dir_change(s->number, saved);
    if (data >= 0) F_Reply(s, ok ? "226 Directory send OK." : "451 Listing aborted.");
}

// Record-structure data in stream mode: a 0xFF data byte is sent twice,
// 0xFF 0x01 ends a record and 0xFF 0x02 the file. Small pieces: the session
// task's stack is 8 KB.
constexpr s32 F_RECORD_PIECE = 512;

// Escapes and sends one piece of a record. count must not exceed F_RECORD_PIECE.
bool F_RecordSend(F_Session* s, int data, const char* bytes, s32 count, bool record_end) {
    // Worst case: 512 bytes of 0xFF double to 1024, and the end mark adds 2.
    char out[2 * F_RECORD_PIECE + 2];
    u32 n = 0;
    for (s32 i = 0; i < count; ++i) {
        out[n++] = bytes[i];
        // Doubling lets the receiver tell data from marks: the bytes 41 FF go out as 41 FF FF, and
        // with the record's end as 41 FF FF FF 01.
        if (static_cast<unsigned char>(bytes[i]) == 0xFF) out[n++] = bytes[i];
    }
    if (record_end) {
        out[n++] = static_cast<char>(0xFF);
        out[n++] = 0x01;
    }
    return NETSOCK_SendAll(&s->waiter, data, out, n, F_SEND_TICKS) == 0;
}

// Sends a file as marked records. A record longer than 512 bytes is read in pieces and gets its
// end mark after the last one: 700 bytes go as 512 with more set, then 188 with more 0.
bool F_RecordsSend(F_Session* s, int data, void* handle) {
    const FTPSRV_FileSystem* fs = F_Config->fs;
    char buffer[F_RECORD_PIECE];
    for (;;) {
        s32 more = 0;
        const s32 n = fs->file_record_read(s->number, handle, buffer, F_RECORD_PIECE, &more);
        // A negative count is the normal end of the file here, unlike in file_read, so the end
        // mark still follows.
        if (n < 0) break;
        if (!F_RecordSend(s, data, buffer, n, more == 0)) return false;
        if (n == 0) break;  // nothing more to come
    }
    static const char end[] = {static_cast<char>(0xFF), 0x02};
    return NETSOCK_SendAll(&s->waiter, data, end, sizeof end, F_SEND_TICKS) == 0;
}

// Sends a file over the data connection, as marked records under STRU R and as plain bytes
// otherwise. The file is opened before the 150 reply, so a missing file costs the client no data
// connection.
void F_Retrieve(F_Session* s, const char* name) {
    const FTPSRV_FileSystem* fs = F_Config->fs;
    void* handle = fs->file_open(s->number, name, 0);
    if (handle == nullptr) {
        F_PasvClose(s);
        F_Reply(s, "550 Failed to open file.");
        return;
    }
    F_Reply(s, "150 Opening BINARY mode data connection for %s.", name);
    const int data = F_DataOpen(s);
    bool ok = data >= 0;
    if (ok && s->record_structure) {
        ok = F_RecordsSend(s, data, handle);
        NETSOCK_Close(data);
    } else if (ok) {
        char buffer[2048];
        for (;;) {
            const s32 n = fs->file_read(s->number, handle, buffer, sizeof buffer);
            if (n <= 0) {
                // Zero is the end of the file; a negative count is a read error and leads to 451.
                ok = n == 0;
                break;
            }
            if (NETSOCK_SendAll(&s->waiter, data, buffer, static_cast<u32>(n), F_SEND_TICKS) != 0) {
                ok = false;
                break;
            }
        }
        NETSOCK_Close(data);
    }
    fs->file_close(s->number, handle);
    if (data >= 0) F_Reply(s, ok ? "226 Transfer complete." : "451 Transfer aborted.");
}

// Receives an upload for STOR (mode 1), APPE (mode 4) and STOU (mode 1 with unique set, which puts
// the chosen name into the 150 reply so that the client learns it).
void F_Store(F_Session* s, const char* name, s32 mode, bool unique = false) {
    const FTPSRV_FileSystem* fs = F_Config->fs;
    void* handle = fs->file_open(s->number, name, mode);
    if (handle == nullptr) {
        F_PasvClose(s);
        F_Reply(s, "550 Cannot create the file.");
        return;
    }
    if (unique)
        F_Reply(s, "150 FILE: %s", name);
    else
        F_Reply(s, "150 Ok to send data.");
    const int data = F_DataOpen(s);
    bool ok = data >= 0;
    bool full = false;
    if (ok) {
        char buffer[2048];
        for (;;) {
            const s32 n = NETSOCK_Receive(&s->waiter, data, buffer, sizeof buffer, F_DATA_TICKS);
            // In stream mode the client ends the file by closing the data connection, so this is
            // success. A timeout or another error leaves ok false.
            if (n == NETSOCK_CLOSED) break;
            if (n < 0) {
                ok = false;
                break;
            }
            if (fs->file_write(s->number, handle, buffer, n) != 0) {
                ok = false;
                full = true;
                break;
            }
        }
        NETSOCK_Close(data);
    }
    // A failed close spoils an upload whose writes all succeeded, so the reply has to wait until
    // the close is done.
    if (fs->file_close(s->number, handle) != 0) ok = false;
    if (data >= 0) {
        if (ok)
            F_Reply(s, "226 Transfer complete.");
        else if (full)
            F_Reply(s, "552 Write failed: no room on the file system.");
        else
            F_Reply(s, "451 Transfer aborted.");
    }
    // Only a whole file is handed on: a broken upload leaves no fragment
    // behind (an append keeps what the file held before).
    if (ok && fs->stored != nullptr) fs->stored(s->number, name);
    // This also runs when no data connection came, since opening for write happened before the
    // wait. The handle is already closed at this point.
    if (!ok && mode == 1) fs->file_delete(s->number, name);
}

// Commands allowed before login.
bool F_PreLogin(const char* verb) {
    static const char* const allowed[] = {"USER", "PASS", "QUIT", "SYST", "FEAT", "NOOP", "HELP"};
    for (const char* a : allowed)
        if (std::strcmp(verb, a) == 0) return true;
    return false;
}

// One command; false ends the session.
bool F_Command(F_Session* s, const FTPSRV_Command& c) {
    const FTPSRV_FileSystem* fs = F_Config->fs;
    const char* arg = c.argument;
    const char* v = c.verb;
    // Session number 0 stands for "not logged in", so the commands past this gate can pass
    // s->number to the file system without checking it.
    if (s->number == 0 && !F_PreLogin(v)) {
        F_Reply(s, "530 Please login with USER and PASS.");
        return true;
    }
    // A rename-from is only good for the very next command.
    if (std::strcmp(v, "RNTO") != 0) s->rename_pending = 0;
    if (std::strcmp(v, "USER") == 0) {
        if (s->number != 0) {
            F_Reply(s, "530 Already logged in.");
            return true;
        }
        // A name the file system does not know gets no password prompt.
        if (fs->user_check != nullptr && fs->user_check(arg) != 0) {
            // Forgets a name accepted earlier, so PASS cannot log in with it after this refusal.
            s->user_given = 0;
            NU_Sleep(F_TICKS_PER_SECOND);  // slows guessing
            F_Reply(s, "530 Login incorrect.");
            if (++s->failures >= F_LOGIN_TRIES) {
                F_Reply(s, "421 Too many failed logins.");
                return false;
            }
            return true;
        }
        std::snprintf(s->user, sizeof s->user, "%s", arg);
        s->user_given = 1;
        F_Reply(s, "331 Please specify the password.");
    } else if (std::strcmp(v, "PASS") == 0) {
        if (s->number != 0) {
            F_Reply(s, "230 Already logged in.");
            return true;
        }
        if (!s->user_given) {
            F_Reply(s, "503 Login with USER first.");
            return true;
        }
        // One USER allows one PASS. After a wrong password the client has to send USER again.
        s->user_given = 0;
        s->number = fs->login(s->user, arg);
        if (s->number > 0) {
            F_Reply(s, "230 Login successful.");
        } else {
            // A refusal may be negative as well as 0. Left as it was, a negative number would pass
            // the "number == 0" tests as a login.
            s->number = 0;
            NU_Sleep(F_TICKS_PER_SECOND);  // slows guessing
            F_Reply(s, "530 Login incorrect.");
            if (++s->failures >= F_LOGIN_TRIES) {
                F_Reply(s, "421 Too many failed logins.");
                return false;
            }
        }
    } else if (std::strcmp(v, "QUIT") == 0) {
        F_Reply(s, "221 Goodbye.");
        return false;
    } else if (std::strcmp(v, "SYST") == 0) {
        char word[FTPSRV_SYST_MAX] = "UNIX";
        if (fs->system_type != nullptr) {
            char text[FTPSRV_SYST_MAX] = "";
            const s32 n = fs->system_type(text);
            // The length must leave room for the terminator: 31 is taken, while 32, 0 or a
            // negative result keeps "UNIX".
            if (n > 0 && n < FTPSRV_SYST_MAX) {
                std::memcpy(word, text, static_cast<std::size_t>(n));
                word[n] = '\0';
            }
        }
        F_Reply(s, "215 %s Type: L8", word);
    } else if (std::strcmp(v, "FEAT") == 0) {
        // The inner lines start with a blank so that a client does not take them for the closing
        // "211 " line.
        F_Reply(s, "211-Features:\r\n EPSV\r\n PASV\r\n SIZE\r\n211 End");
    } else if (std::strcmp(v, "NOOP") == 0) {
        F_Reply(s, "200 NOOP ok.");
    } else if (std::strcmp(v, "HELP") == 0) {
        F_Reply(s,
                "214-Commands:\r\n USER PASS SYST FEAT PWD CWD CDUP TYPE PASV EPSV LIST NLST RETR STOR APPE\r\n"
                " STOU DELE RNFR RNTO MKD RMD SIZE NOOP QUIT\r\n214 Help OK.");
    } else if (std::strcmp(v, "PWD") == 0 || std::strcmp(v, "XPWD") == 0) {
        char path[FTPSRV_ARG_MAX + 1];
        if (fs->cwd_get(s->number, path, sizeof path) < 0)
            F_Reply(s, "550 Cannot get the current directory.");
        else
            F_Reply(s, "257 \"%s\" is the current directory", path);
    } else if (std::strcmp(v, "CWD") == 0 || std::strcmp(v, "XCWD") == 0) {
        if (arg[0] == '\0' || fs->dir_change(s->number, arg) != 0)
            F_Reply(s, "550 Failed to change directory.");
        else
            F_Reply(s, "250 Directory successfully changed.");
    } else if (std::strcmp(v, "CDUP") == 0 || std::strcmp(v, "XCUP") == 0) {
        if (fs->dir_up(s->number) != 0)
            F_Reply(s, "550 Failed to change directory.");
        else
            F_Reply(s, "250 Directory successfully changed.");
    } else if (std::strcmp(v, "TYPE") == 0) {
        const char t = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[0])));
        // For "L 8" the rest after the letter is " 8"; other byte sizes are refused.
        if (t == 'I' || (t == 'L' && std::strcmp(arg + 1, " 8") == 0))
            F_Reply(s, "200 Switching to Binary mode.");
        else if (t == 'A' && (arg[1] == '\0' || std::strcmp(arg + 1, " N") == 0))
            F_Reply(s, "200 Switching to ASCII mode.");
        else
            F_Reply(s, "504 Unsupported type.");
    } else if (std::strcmp(v, "MODE") == 0) {
        // S is stream mode, the one the transfers use: closing the data connection marks the end.
        F_Reply(s, (arg[0] == 'S' || arg[0] == 's') && arg[1] == '\0' ? "200 Mode set to S." : "504 Bad MODE command.");
    } else if (std::strcmp(v, "STRU") == 0) {
        const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[0])));
        if (kind == 'F' && arg[1] == '\0') {
            s->record_structure = 0;
            F_Reply(s, "200 Structure set to F.");
        } else if (kind == 'R' && arg[1] == '\0' && fs->file_record_read != nullptr) {
            s->record_structure = 1;
            F_Reply(s, "200 Structure set to R.");
        } else {
            F_Reply(s, "504 Bad STRU command.");
        }
    } else if (std::strcmp(v, "PASV") == 0 || std::strcmp(v, "EPSV") == 0) {
        // The argument 1 names IPv4, the one protocol served. ALL is acknowledged without opening
        // a port.
        if (std::strcmp(v, "EPSV") == 0 && arg[0] != '\0' && std::strcmp(arg, "1") != 0) {
            F_Reply(s, std::strcmp(arg, "ALL") == 0 || std::strcmp(arg, "all") == 0
                           ? "200 EPSV ALL ok."
                           : "522 Network protocol not supported, use (1)");
            return true;
        }
        if (!F_Passive(s, v[0] == 'E')) F_Reply(s, "425 Cannot open a passive connection.");
    } else if (std::strcmp(v, "PORT") == 0 || std::strcmp(v, "EPRT") == 0) {
        F_Reply(s, "502 Active mode is not supported; use PASV or EPSV.");
    } else if (std::strcmp(v, "LIST") == 0) {
        F_List(s, arg, false);
    } else if (std::strcmp(v, "NLST") == 0) {
        F_List(s, arg, true);
    } else if (std::strcmp(v, "RETR") == 0) {
        F_Retrieve(s, arg);
    } else if (std::strcmp(v, "STOR") == 0) {
        F_Store(s, arg, 1);
    } else if (std::strcmp(v, "APPE") == 0) {
        F_Store(s, arg, 4);
    } else if (std::strcmp(v, "STOU") == 0) {
        char name[FTPSRV_ARG_MAX + 1] = "";
        if (fs->unique_name_get == nullptr || fs->unique_name_get(s->number, name) < 0 || name[0] == '\0') {
            F_PasvClose(s);
            F_Reply(s, "553 Could not make a unique file name.");
        } else {
            // Ends the name within the buffer whatever the callback left in its last byte.
            name[FTPSRV_ARG_MAX] = '\0';
            F_Store(s, name, 1, true);
        }
    } else if (std::strcmp(v, "DELE") == 0) {
        F_Reply(s, arg[0] != '\0' && fs->file_delete(s->number, arg) == 0 ? "250 Delete operation successful."
                                                                          : "550 Delete operation failed.");
    } else if (std::strcmp(v, "RNFR") == 0) {
        if (arg[0] == '\0') {
            F_Reply(s, "501 Missing file name.");
        } else {
            std::snprintf(s->rename_from, sizeof s->rename_from, "%s", arg);
            s->rename_pending = 1;
            F_Reply(s, "350 Ready for RNTO.");
        }
    } else if (std::strcmp(v, "RNTO") == 0) {
        // The flag is cleared before the rename, so a failed RNTO also needs a new RNFR.
        const bool pending = s->rename_pending != 0;
        s->rename_pending = 0;
        if (!pending)
            F_Reply(s, "503 RNFR required first.");
        else
            F_Reply(s, arg[0] != '\0' && fs->rename(s->number, s->rename_from, arg) == 0 ? "250 Rename successful."
                                                                                         : "550 Rename failed.");
    } else if (std::strcmp(v, "MKD") == 0 || std::strcmp(v, "XMKD") == 0) {
        char path[FTPSRV_ARG_MAX + 1];
        if (arg[0] == '\0' || fs->dir_make(s->number, arg, path, sizeof path) < 0)
            F_Reply(s, "550 Create directory operation failed.");
        else
            F_Reply(s, "257 \"%s\" created", path);
    } else if (std::strcmp(v, "RMD") == 0 || std::strcmp(v, "XRMD") == 0) {
        F_Reply(s, arg[0] != '\0' && fs->dir_remove(s->number, arg) == 0 ? "250 Remove directory operation successful."
                                                                         : "550 Remove directory operation failed.");
    } else if (std::strcmp(v, "SIZE") == 0) {
        u32 size = 0;
        if (arg[0] == '\0' || fs->file_size(s->number, arg, &size) != 0)
            F_Reply(s, "550 Could not get file size.");
        else
            F_Reply(s, "213 %lu", static_cast<unsigned long>(size));
    } else {
        F_Reply(s, "502 Command not implemented.");
    }
    return true;
}

// Body of a session task, run once per connection. A line that does not parse gets its error and
// the loop goes on. All ways out of the loop meet at the same cleanup, so commands need not
// release session state themselves.
void F_SessionTask(UNSIGNED, VOID* argv) {
    F_Session* s = static_cast<F_Session*>(argv);
    F_Reply(s, "220 Tarn FTP server ready.");
    char line[FTPSRV_LINE_MAX];
    while (F_LineRead(s, line)) {
        FTPSRV_Command c;
        const u16 status = FTPSRV_CommandParse(line, &c);
        if (status == 500) {
            F_Reply(s, "500 Unknown command.");
            continue;
        }
        if (status == 501) {
            F_Reply(s, "501 Argument too long or not valid.");
            continue;
        }
        if (!F_Command(s, c)) break;
    }
    // Logout needs the session number, and a client that never logged in has none to give back.
    if (s->number != 0) F_Config->fs->logout(s->number);
    F_PasvClose(s);
    NETSOCK_DisarmAll(&s->waiter);
    NETSOCK_Close(s->fd);
    s->fd = -1;
    // No kernel call between here and the return: the listener may reuse the slot once it sees it free.
    s->busy = 0;
}

// Prepares a free slot and starts its task. It runs in the listening task, and the slot must not
// be busy.
void F_SessionStart(F_Session* s, u32 index, int fd) {
    s->fd = fd;
    s->pasv_fd = -1;
    s->number = 0;
    s->user_given = 0;
    s->rename_pending = 0;
    s->record_structure = 0;
    s->failures = 0;
    // Bytes left by the slot's previous client must not be read as commands of the new one.
    s->in_count = 0;
    s->discarding = 0;
    // Has to precede the task start: the new task may run at once, and setting the flag after it
    // had finished would leave the slot taken for good.
    s->busy = 1;
    if (!s->created) {
        std::snprintf(s->name, sizeof s->name, "FTPS%u", static_cast<unsigned>(index + 1));
        NETSOCK_WaiterCreate(&s->waiter, s->name);
        // One stack per slot, 8 x 8192 = 65536 bytes, static because the task keeps using it after
        // this function returns.
        static u8 stacks[FTPSRV_SESSIONS_MAX][F_STACK_SIZE];
        s->stack = stacks[index];
        NU_Create_Task(&s->task, s->name, F_SessionTask, index, s, s->stack, F_STACK_SIZE, 100, 0, NU_PREEMPT,
                       NU_START);
        s->created = 1;
    } else {
        // The former run ended by returning from F_SessionTask. A reset gives the finished task
        // its new arguments but leaves it suspended, so it must be resumed as well.
        NU_Reset_Task(&s->task, index, s);
        NU_Resume_Task(&s->task);
    }
}

}  // namespace

// Splits in place without copying the argument, so command is valid just as long as line is. "retr
// a b" gives "RETR" and "a b"; "PW" and "STORE" give 500.
u16 FTPSRV_CommandParse(const char* line, FTPSRV_Command* command) {
    command->verb[0] = '\0';
    command->argument = "";
    u32 n = 0;
    while (line[n] != '\0' && line[n] != ' ') {
        const unsigned char ch = static_cast<unsigned char>(line[n]);
        // Testing n before the store keeps the letters in verb[0] to verb[3], with verb[4] left
        // for the terminator.
        if (n >= 4 || !std::isalpha(ch)) return 500;
        command->verb[n] = static_cast<char>(std::toupper(ch));
        ++n;
    }
    command->verb[n] = '\0';
    if (n < 3) return 500;
    // One blank is removed, so further blanks stay part of the argument.
    const char* arg = (line[n] == ' ') ? line + n + 1 : line + n;
    const std::size_t length = std::strlen(arg);
    if (length > FTPSRV_ARG_MAX) return 501;
    for (std::size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(arg[i]) < 0x20 || arg[i] == 0x7F) return 501;
    command->argument = arg;
    return 0;
}

void FTPSRV_PasvText(const char* address, u16 port, char* text, u32 size) {
    char a[32];
    std::snprintf(a, sizeof a, "%s", address);
    for (char* p = a; *p != '\0'; ++p)
        if (*p == '.') *p = ',';
    std::snprintf(text, size, "%s,%u,%u", a, static_cast<unsigned>(port >> 8), static_cast<unsigned>(port & 0xFF));
}

u16 FTPSRV_PortGet(void) { return F_Port; }

void FTPSRV_Run(const FTPSRV_Config* config) {
    F_Config = config;
    // Limits the configured count to the table size; a larger value would index past F_Sessions.
    const u32 max = config->max_sessions > FTPSRV_SESSIONS_MAX ? FTPSRV_SESSIONS_MAX : config->max_sessions;
    static NETSOCK_Waiter waiter;
    NETSOCK_WaiterCreate(&waiter, "FTPD");
    const int listen_fd = NETSOCK_Listen(config->address, config->port, config->backlog != 0 ? static_cast<int>(config->backlog) : 1);
    if (listen_fd < 0) return;
    // Read back from the socket and stored before the callback, so FTPSRV_PortGet already answers
    // inside it.
    F_Port = NETSOCK_LocalPort(listen_fd);
    if (config->listening != nullptr) config->listening(F_Port);
    for (;;) {
        const int fd = NETSOCK_AcceptWait(&waiter, listen_fd, NU_SUSPEND);
        if (fd < 0) continue;
        // max serves as "no free slot", since valid indexes end at max - 1.
        u32 index = max;
        for (u32 i = 0; i < max; ++i) {
            if (!F_Sessions[i].busy) {
                index = i;
                break;
            }
        }
        if (index == max) {
            static const char full[] = "421 Too many connections; try again later.\r\n";
            // Sent by the listening task itself, so the wait is one second instead of 30:
            // meanwhile no other client is accepted.
            NETSOCK_SendAll(&waiter, fd, full, sizeof full - 1, F_TICKS_PER_SECOND);
            NETSOCK_Close(fd);
            continue;
        }
        F_SessionStart(&F_Sessions[index], index, fd);
    }
}
