// FTP server engine (RFC 959, passive mode only) over host TCP sockets. The
// engine speaks the protocol; every file operation and the login go to the
// file-system table its owner gives it (the firmware's glue). It runs in the
// task that calls FTPSRV_Run and serves each control connection in a task of
// its own ("FTPS1".."FTPSn").
#pragma once
#include "Platform/Types.h"

#define FTPSRV_SESSIONS_MAX 8
#define FTPSRV_LINE_MAX 512  // a command line, CR LF included
#define FTPSRV_ARG_MAX 255   // longest argument the engine passes on
#define FTPSRV_LIST_LINE_MAX 160
#define FTPSRV_SYST_MAX 32

// Operations the engine calls (session numbers come from login). Results
// follow the glue's conventions: -1 / null on failure.
struct FTPSRV_FileSystem {
    s32 (*user_check)(const char* user);                   // 0 for a user name that may log in, else -1
    s32 (*login)(const char* user, const char* password);  // session number, 0 refused
    s32 (*system_type)(char* text);                        // the SYST word (FTPSRV_SYST_MAX bytes); its length
    void (*logout)(s32 session);
    s32 (*cwd_get)(s32 session, char* text, s32 size);
    s32 (*dir_change)(s32 session, const char* path);
    s32 (*dir_up)(s32 session);
    s32 (*dir_make)(s32 session, const char* name, char* path, s32 size);
    s32 (*dir_remove)(s32 session, const char* name);
    void* (*dir_open)(s32 session, u32 listing_word);
    s32 (*dir_line_get)(s32 session, char* line);  // FTPSRV_LIST_LINE_MAX bytes
    void (*dir_close)(s32 session);
    void* (*file_open)(s32 session, const char* name, s32 mode);          // 0 read, 1 write, 4 append
    s32 (*file_read)(s32 session, void* handle, void* buffer, s32 size);  // 0 at the end
    // A read under record structure (STRU R): -1 ends the file; *more 0
    // ends the record the bytes belong to.
    s32 (*file_record_read)(s32 session, void* handle, void* buffer, s32 size, s32* more);
    s32 (*file_write)(s32 session, void* handle, const void* buffer, s32 length);
    s32 (*file_close)(s32 session, void* handle);
    s32 (*file_delete)(s32 session, const char* name);
    s32 (*rename)(s32 session, const char* old_name, const char* new_name);
    s32 (*file_size)(s32 session, const char* name, u32* size);
    s32 (*unique_name_get)(s32 session, char* name);  // a free name for STOU (FTPSRV_ARG_MAX + 1 bytes), or -1
    // Told of every upload that ended complete (STOR, APPE), after the
    // client has its reply; may be null.
    void (*stored)(s32 session, const char* name);
};

struct FTPSRV_Config {
    const char* address;  // dotted IPv4 to listen on
    u16 port;
    u32 max_sessions;  // at most FTPSRV_SESSIONS_MAX
    u32 idle_seconds;  // a control connection idle this long is closed
    u32 backlog;       // connections the listening socket holds before they are taken
    const FTPSRV_FileSystem* fs;
    void (*listening)(u16 port);  // told the port once serving (may be null)
};

// Serves for ever (returns only when the listening socket cannot be made).
void FTPSRV_Run(const FTPSRV_Config* config);
// The port actually listened on once FTPSRV_Run is serving (0 before).
u16 FTPSRV_PortGet(void);

// ---- Parsing (pure) -------------------------------------------------------------------
// Splits a command line (CR/LF already removed) into an upper-case verb of at
// most 4 letters and its argument (the rest after one blank). 0 on success;
// 500 when the verb is empty, too long or not letters; 501 when the argument
// is longer than FTPSRV_ARG_MAX or holds control characters.
struct FTPSRV_Command {
    char verb[5];
    const char* argument;  // points into the line; "" when none
};
u16 FTPSRV_CommandParse(const char* line, FTPSRV_Command* command);
// "h1,h2,h3,h4,p1,p2" of a PASV reply (text holds 32 bytes).
void FTPSRV_PasvText(const char* address, u16 port, char* text, u32 size);
