// The board's telnet bridge: the three named streams it offers the telnet
// server ("Tarn" the firmware monitor, "Cv2" the exposure head's console,
// "Scon%X" a satellite board's console) and the head-download folder.
// The two pass-throughs reach other processors' consoles: they need the
// expert access level.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "Board/SIO/SIO.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/MOP/MOP.h"
#include "Core/NET/NET.h"
#include "Core/UTL/UTL.h"
#include "Core/YFS/YFS.h"
#include "Head/EHI/EHI.h"

namespace {

// Each slot carries one satellite console session, so a ninth session at the same time is refused
// in F_SconStream.
constexpr u32 F_SCON_SLOTS = 8;
constexpr u32 F_SCON_RING = 256;
constexpr u32 F_SCON_STACK = 2048;
constexpr u32 F_LINE = 128;

// A slot is free while its session is 0. F_SconStream claims it and F_SconTask frees it again, but
// the stack and the task object stay with the slot and serve its later sessions. The ring belongs
// to input, which points into it, so a slot must stay at its address while in use.
struct F_SconSlot {
    void* stack;
    NET_TelnetSession session;
    NU_TASK task;
    u8 task_created;
    u8 ring[F_SCON_RING];
    SIO_ConsoleInput input;
};

F_SconSlot F_Scon[F_SCON_SLOTS];
NET_TelnetSessionBuffer F_Buffers[10];

// Head bridge.
TARNXTELNET_HeadOutputHook F_HeadOutput = nullptr;
TARNXTELNET_HeadStateHook F_HeadState = nullptr;
TARNXTELNET_HeadLineHook F_HeadLine = nullptr;
// Set once the head has confirmed redirection and cleared when the session closes or a new one is
// being set up. Typed text is taken only while it is 1.
u8 F_RedirectActive = 0;
NET_TelnetSession F_HeadSession = 0;
char F_HeadBuffer[F_LINE];
u32 F_HeadCount = 0;
// The head's download folder while it exists, and the head layer's start.
char F_HeadFolder[32] = "";
TARNXTELNET_HeadDownloadHook F_HeadDownload = nullptr;

// Lower level numbers carry more rights, hence the <= test. On refusal the session has already
// been told and closed, so the caller only has to return.
bool F_ExpertAllowed(NET_TelnetSession session, const char* what) {
    if (MOP_AccessLevelGet() <= MOP_ACCESS_EXPERT) return true;
    char text[96];
    std::snprintf(text, sizeof text, "\r\nAccess denied: the %s console needs the expert access level.\r\n", what);
    NET_TelnetSend(session, text);
    NET_TelnetSessionClose(session);
    return false;
}

// Only the opening call, which carries no data, matters here; after the attach, typed text does
// not need this routine.
void F_TarnStream(NET_TelnetSession session, const char* data, u32, u32) {
    if (data != nullptr) return;
    if (NET_TelnetConsoleAttach(session) == 0) {
        NET_TelnetSend(session, "\r\nConnecting to TARN firmware monitor...\r\n");
        return;
    }
    NET_TelnetSend(session, "\r\nERROR: Telnet is already connected to TARN firmware monitor...\r\n");
    // The pause keeps the session open after the message: 60 ticks are three seconds at the 20
    // ticks a second that the board clock uses.
    NU_Sleep(60);
    NET_TelnetSessionClose(session);
}

// Handed to the head layer as its output routine. Text arriving while no session is recorded is
// dropped; one call carries at most 130 characters plus the carriage return.
void F_HeadTextOut(const char* text) {
    if (F_HeadSession == 0) return;
    char line[F_LINE + 4];
    std::snprintf(line, sizeof line, "%s\r", text);
    NET_TelnetSend(F_HeadSession, line);
}

// The telnet server calls this with the session that closed, which may belong to another stream,
// so other sessions are ignored. The output hook is withdrawn before the session is forgotten.
void F_HeadClosed(NET_TelnetSession session) {
    if (session != F_HeadSession || F_HeadSession == 0) return;
    if (F_HeadOutput != nullptr) F_HeadOutput(nullptr, 0);
    if (F_HeadState != nullptr) F_HeadState(0);
    F_RedirectActive = 0;
    F_HeadSession = 0;
}

// Completion of the request made in F_Cv2Stream. On failure F_RedirectActive stays 0, and the next
// text typed in the session gets the failure message and closes it.
void F_HeadRedirectDone(u16 status, void*) {
    if (status != 0) return;
    F_RedirectActive = 1;
    static u8 registered = 0;
    // Registration is needed once for all sessions; the flag is set only on success, so a failed
    // attempt is repeated at the next redirection.
    if (!registered) registered = NET_TelnetCloseCallbackRegister(F_HeadClosed) == 0;
    if (F_HeadOutput != nullptr) F_HeadOutput(F_HeadTextOut, 0);
    if (F_HeadState != nullptr) F_HeadState(1);
}

void F_HeadFail(NET_TelnetSession session, const char* reason) {
    NET_TelnetSend(session, "Closing telnet session...\r\n");
    NET_TelnetSend(session, reason);
    NET_TelnetSessionClose(session);
}

// The call with no data, no length and no line end opens a session: it checks access and hooks,
// then asks the head for redirection. Later calls bring typed text, which is refused until
// F_HeadRedirectDone has confirmed.
void F_Cv2Stream(NET_TelnetSession session, const char* data, u32 length, u32 end_of_line) {
    if (data == nullptr && length == 0 && end_of_line == 0 && session != F_HeadSession) {
        if (!F_ExpertAllowed(session, "CV2")) return;
        if (F_HeadOutput == nullptr || F_HeadState == nullptr || F_HeadLine == nullptr) {
            F_HeadFail(session, "CV2 head not present/supported or offline )\r\n");
            return;
        }
        // Cleared before the request goes out, because clearing it afterwards could wipe out a
        // confirmation that came quickly.
        F_RedirectActive = 0;
        const u16 status = EHI_RedirectMode(1, reinterpret_cast<void*>(F_HeadTextOut), F_HeadRedirectDone);
        if (status != 0) {
            const char* description = nullptr;
            char reason[128];
            if (ERR_DescriptionGet(status, &description) == 0 && description != nullptr)
                std::snprintf(reason, sizeof reason, "%s\r\n", description);
            else
                std::snprintf(reason, sizeof reason, "CV2 head redirection failed\r\n");
            F_HeadFail(session, reason);
            return;
        }
        F_HeadSession = session;
        F_HeadCount = 0;
        NET_TelnetSend(session, "Setting up CV2 head redirection...\r\n");
        return;
    }
    if (!F_RedirectActive) {
        F_HeadFail(session, "CV2 head redirection failed\r\n");
        return;
    }
    // Text gathers across calls until one of them carries the end of line.
    for (u32 i = 0; i < length; ++i) {
        if (F_HeadCount >= F_LINE - 1) {
            F_HeadLine(F_HeadBuffer, F_HeadCount);
            F_HeadCount = 0;
        }
        F_HeadBuffer[F_HeadCount++] = data[i];
    }
    if (!end_of_line) return;
    F_HeadBuffer[F_HeadCount++] = '\r';
    F_HeadBuffer[F_HeadCount] = '\0';
    // The test is case-sensitive and covers the first 8 characters: "redirect 0" is answered here,
    // while "Redirect 0" goes on to the head.
    if (std::strncmp(F_HeadBuffer, "redirect", 8) == 0) {
        NET_TelnetSend(session, "*** Command Success ***\r\n");
        NET_TelnetSend(session, "'redirect' commands are not functional in telnet sessions\r\n");
    } else {
        F_HeadLine(F_HeadBuffer, F_HeadCount);
    }
    F_HeadCount = 0;
}

// One run serves one session. F_SconStream fills slot->input while the receive call is running;
// when that returns, the session is closed.
void F_SconTask(UNSIGNED board_id, VOID* argv) {
    F_SconSlot* slot = static_cast<F_SconSlot*>(argv);
    const u16 status = SIO_UnSolicitedReceive(static_cast<u32>(board_id), &slot->input, slot->session);
    if (status == SIO_ERR_NODE_MISSING) {
        char text[64];
        std::snprintf(text, sizeof text, "\r\nSCON Board Id: %04X is not responding.\r\n",
                      static_cast<unsigned>(board_id));
        NET_TelnetSend(slot->session, text);
    }
    NET_TelnetSessionClose(slot->session);
    // Zeroing comes last because the close still needs the id; it also hands the slot back to
    // F_SconStream.
    slot->session = 0;
}

// Session 0 must not match, or every free slot would look like an open session.
F_SconSlot* F_SconFind(NET_TelnetSession session) {
    for (F_SconSlot& s : F_Scon)
        if (s.session == session && session != 0) return &s;
    return nullptr;
}

// A session that owns a slot has its text put into the ring. For any other session the first call
// with text supplies the board number, and a slot is claimed and its task started.
void F_SconStream(NET_TelnetSession session, const char* data, u32 length, u32 end_of_line) {
    F_SconSlot* slot = F_SconFind(session);
    if (slot != nullptr) {
        SIO_ConsoleInput& in = slot->input;
        // The loop runs one step past the text to add a carriage return when the line has ended.
        for (u32 i = 0; i <= length; ++i) {
            char c;
            if (i < length)
                c = data[i];
            else if (end_of_line)
                c = '\r';
            else
                break;
            // When the ring is full the rest of the text is dropped, so unread characters are not
            // overwritten.
            if (in.count >= in.size) break;
            in.buffer[in.write_index] = static_cast<u8>(c);
            in.write_index = static_cast<u16>((in.write_index + 1) % in.size);
            ++in.count;
        }
        return;
    }
    if (data == nullptr) return;
    if (!F_ExpertAllowed(session, "SCON")) return;
    // The typed text from the name's "%X" on: at most 8 hexadecimal digits (32 bits).
    u64 id = 0;
    u32 digits = 0;
    // Parsing ends at the first character that is not a hexadecimal digit: "1A2" goes 1, 26, 418.
    // Leading zeros count towards the 8 digits, and text without any digit gives board 0.
    for (const char* p = data; *p != '\0'; ++p) {
        const char c = *p;
        u32 v;
        if (c >= '0' && c <= '9')
            v = static_cast<u32>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = static_cast<u32>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            v = static_cast<u32>(c - 'A' + 10);
        else
            break;
        if (++digits > 8) {
            NET_TelnetSend(session, "\r\nError: SCON Board ID must fit 32 bits.\r\n");
            NET_TelnetSessionClose(session);
            return;
        }
        id = id * 16 + v;
    }
    char text[64];
    std::snprintf(text, sizeof text, "\r\nConnecting to SCON Board ID:%02Xh\r\n", static_cast<unsigned>(id));
    NET_TelnetSend(session, text);
    F_SconSlot* free_slot = nullptr;
    for (F_SconSlot& s : F_Scon) {
        if (s.session == 0) {
            free_slot = &s;
            break;
        }
    }
    if (free_slot == nullptr) {
        NET_TelnetSend(session, "\r\nError: Too many Telnet sessions to SCON Boards.\r\n");
        NU_Sleep(60);
        NET_TelnetSessionClose(session);
        return;
    }
    free_slot->session = session;
    // The ring is emptied before the task starts, so a new session does not receive characters
    // left by the slot's previous one.
    free_slot->input = SIO_ConsoleInput{free_slot->ring, F_SCON_RING, 0, 0, 0};
    // A slot used before restarts its finished task with the new board number. The reset leaves
    // the task suspended, so it has to be resumed.
    if (free_slot->task_created) {
        ERR_NUC_NOFAIL(NU_Reset_Task(&free_slot->task, static_cast<UNSIGNED>(id), free_slot), "TARNXTELNET");
        ERR_NUC_NOFAIL(NU_Resume_Task(&free_slot->task), "TARNXTELNET");
        return;
    }
    ERR_NOFAIL(UTL_BufferFalloc(&free_slot->stack, F_SCON_STACK, NU_NO_SUSPEND, 0xAA), "TARNXTELNET");
    ERR_NUC_NOFAIL(NU_Create_Task(&free_slot->task, "SCONTELN", F_SconTask, static_cast<UNSIGNED>(id), free_slot,
                                  free_slot->stack, F_SCON_STACK, 100, 0, NU_PREEMPT, NU_START),
                   "TARNXTELNET");
    free_slot->task_created = 1;
}

const NET_TelnetStreamEntry F_Streams[] = {
    {"Tarn", F_TarnStream},
    {"Cv2", F_Cv2Stream},
    {"Scon%X", F_SconStream},
    {nullptr, nullptr},
};

// The 10 equals the number of entries in F_Buffers; keep the two in step.
NET_TelnetStreamTable F_Table = {"Device?", 5, 10, F_Streams, F_Buffers};

}  // namespace

// Meant for a single call at start-up: a second one would forget stacks and tasks the slots
// already own.
void TARNX_TelnetBridgeInitialize(void) {
    for (F_SconSlot& s : F_Scon) {
        s.stack = nullptr;
        s.session = 0;
        s.task_created = 0;
    }
    NET_TelnetStreamTableSet(&F_Table);
    NET_FtpStoredHookSet(TARNXTELNET_FtpFileStored);
}

// F_Cv2Stream accepts a session only when all three head hooks are set.
void TARNXTELNET_HeadOutputHookSet(TARNXTELNET_HeadOutputHook routine) { F_HeadOutput = routine; }
void TARNXTELNET_HeadStateHookSet(TARNXTELNET_HeadStateHook routine) { F_HeadState = routine; }
void TARNXTELNET_HeadLineHookSet(TARNXTELNET_HeadLineHook routine) { F_HeadLine = routine; }

// Stages 2 and 5 make the folder; 0, 1, 3 and 6 remove it; others change nothing. Stage 2 with
// kind 3 makes "/Download/CV2". Kinds 0 and 1 share a folder.
void TARNXTELNET_HeadDownloadStart(u32 stage, u32 head_kind) {
    static const char* const kinds[] = {"CV1", "CV1", "OBX", "CV2", "CV3", "ZN1"};
    if (head_kind > 5) return;
    char folder[32];
    std::snprintf(folder, sizeof folder, "/Download/%s", kinds[head_kind]);
    if (stage == 0 || stage == 1 || stage == 3 || stage == 6) {
        // The folder is the bridge's own fixed one: users cannot remove it,
        // the bridge does once no head takes downloads into it.
        YFS_FixedDirRemove(folder, 0, nullptr);
        // An empty name makes TARNXTELNET_FtpFileStored ignore uploads.
        F_HeadFolder[0] = '\0';
    } else if (stage == 2 || stage == 5) {
        std::snprintf(F_HeadFolder, sizeof F_HeadFolder, "%s", folder);
        // The stamp comes from the board clock, which starts at 1970: with local time at UTC, a
        // folder made 90 seconds after start shows 00:01:30 on 1 January 1970.
        YFS_DirListing stamp = {};
        u8 day, month, hour, minute, second;
        u16 year;
        TARNX_DateGet(&day, &month, &year);
        TARNX_TimeGet(&hour, &minute, &second);
        stamp.day = day;
        stamp.month = month;
        stamp.year = year;
        stamp.hour = hour;
        stamp.minute = minute;
        stamp.second = second;
        stamp.kind = YFS_KIND_FIXED_DIR;
        YFS_DirMake(folder, 0, nullptr, &stamp);
    }
}

void TARNXTELNET_HeadInfoSet(TARNXTELNET_HeadDownloadHook routine) { F_HeadDownload = routine; }

// Starts a head download when a file lands directly in the current folder. With "/Download/CV2"
// current, "/Download//CV2/app.bin" is cleaned, split at its last slash and passed on as folder
// and "app.bin".
void TARNXTELNET_FtpFileStored(const char* path) {
    const TARNXTELNET_HeadDownloadHook start = F_HeadDownload;
    if (path == nullptr || start == nullptr || F_HeadFolder[0] == '\0') return;
    // Repeated slashes name the same place.
    char clean[YFS_PATH_MAX];
    u32 n = 0;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' && n > 0 && clean[n - 1] == '/') continue;
        // An overlong path is ignored rather than cut, since a cut one could name another file.
        if (n + 1 >= sizeof clean) return;
        clean[n++] = *p;
    }
    clean[n] = '\0';
    char* slash = std::strrchr(clean, '/');
    if (slash == nullptr || slash == clean || slash[1] == '\0') return;
    *slash = '\0';
    // Case does not matter, but the whole folder must match, so files in subfolders are left
    // alone.
    if (strcasecmp(clean, F_HeadFolder) != 0) return;
    // The download reports to the flash-burn manager's current file.
    u16 index = 0;
    u8 busy = 0;
    TARNXFBMGR_CurrentGet(&index, &busy);
    // Numbers start at 1 (index 0 gives 1), which leaves 0 to mean an untracked download.
    const u16 file_id = static_cast<u16>(index + 1);
    if (!busy) TARNXFBMGR_FileAccept(file_id);
    // While the manager is busy the download still starts, but with handle 0. The file name points
    // into the local buffer and is valid only during this call.
    start(F_HeadFolder, slash + 1, busy ? 0 : file_id);
}

// The handle is the number given to the start hook. Values below 100 are percentages, 100 is
// completion and anything above is an error status: 40 updates the progress, 260 marks the file
// failed and reports status 260.
void TARNXTELNET_HeadDownloadProgress(u32 handle, u32 value) {
    const u16 file_id = static_cast<u16>(handle);
    if (value > 100) {
        // A handle of 0 is a download nobody tracks: only the report goes out.
        if (file_id != 0) TARNXFBMGR_StatusUpdate(file_id, TARNXFBMGR_STATE_FAILED, 0);
        ERR_UnsolicitedReport(static_cast<u16>(value), ERR_CLASS_FROM_TABLE);
        if (file_id != 0) TARNXFBMGR_FileFinish(file_id);
        return;
    }
    if (file_id == 0) return;
    if (value < 100) {
        TARNXFBMGR_StatusUpdate(file_id, TARNXFBMGR_STATE_IN_PROGRESS, static_cast<u16>(value));
        return;
    }
    TARNXFBMGR_StatusUpdate(file_id, TARNXFBMGR_STATE_DONE, 100);
    TARNXFBMGR_FileFinish(file_id);
}
