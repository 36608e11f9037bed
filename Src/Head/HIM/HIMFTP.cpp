// A head image dropped by FTP into the head's download folder: the name, the
// link and the file are checked before anything reaches the head, and a drop
// that cannot be used is reported and deleted at once.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Core/YFS/YFS.h"
#include "Head/HIM/HIMPRIV.h"

namespace {

const UTL_LogFamily F_Family = {"Head", 1};
const UTL_LogEventDef F_EventDrop = {"HEADDROP", &F_Family, 1, {"size %lu", "status %lu", nullptr, nullptr}};

// The bridge's progress report of an error also goes out as the unsolicited
// report: one event, one report.
void F_Refuse(const char* path, u32 progress, u16 status) {
    TARNXTELNET_HeadDownloadProgress(progress, status);
    if (path != nullptr) YFS_FileDelete(path, 0, nullptr);
}

u16 F_Label() {
    u16 label = 0;
    UTL_LogLabelRegister("HEADDL", &label);
    return label;
}

constexpr u32 F_PATH = HIM_FTP_NAME_MAX + 48;

// The drop the download task works on, one at a time.
struct F_Drop {
    char path[F_PATH];
    u32 progress;
    u8 active;
};
F_Drop F_D = {};

// One count over the whole download, so the percent never goes back.
struct F_Progress {
    u32 handle;
    u32 nominal;
    u32 count;
    u32 reported;
    u8 active;
};
F_Progress F_P = {};

u16 F_Verify(const char* path, u32* size) {
    alignas(8) u8 handle_area[sizeof(YFS_FileHandle)];
    YFS_FileHandle* handle = reinterpret_cast<YFS_FileHandle*>(handle_area);
    if (YFS_FileOpen(handle, path, 0, nullptr, YFS_MODE_READ) != 0) return 46724;
    u16 st = YFS_FileSizeGet(handle, size);
    HIM_ImageCheck check;
    HIM_ImageCheckStart(&check, HIM_S.head_type, *size);
    u8 chunk[256];
    while (st == 0) {
        u32 n = 0;
        st = YFS_FileRead(handle, chunk, sizeof chunk, &n);
        if (st != 0 || n == 0) break;
        HIM_ImageCheckFeed(&check, chunk, n);
        HIMFTP_ProgressAdd(n);
        // A large image must not hold the other tasks of this priority off.
        NU_Sleep(1);
    }
    YFS_FileClose(handle);
    return HIM_ImageCheckEnd(&check);
}

}  // namespace

namespace {

// Name and link, before anything else: a drop that cannot be used is
// reported, logged and deleted at once. 0 with the file's path.
u16 F_Admit(const char* folder, const char* name, u32 progress, char* path, u32 size) {
    const u16 st = HIM_FtpNameCheck(folder, name, path, size);
    if (st != 0) {
        VBS_Printf(HIM_VBS_SERVICE, "FTP head download: file name refused\n");
        // Only a plain name in the folder is deleted; one that reaches out of
        // it is never used to build a path.
        bool plain = folder != nullptr && name != nullptr && std::strstr(name, "..") == nullptr &&
                     std::strpbrk(name, "/\\") == nullptr;
        if (plain) {
            const int w = std::snprintf(path, size, "%s/%s", folder, name);
            plain = w > 0 && static_cast<u32>(w) < size;
        }
        F_Refuse(plain ? path : nullptr, progress, st);
        UTL_LogEvent(&F_EventDrop, F_Label(), 0, st, 0, 0);
        return st;
    }
    VBS_Printf(HIM_VBS_SERVICE, "FTP file path and name: %s\n", path);
    // Only a real head on the serial link has a bootloader to take the image.
    if (HIM_S.link_type != 1 || HIM_S.simulated) {
        F_Refuse(path, progress, 46705);
        UTL_LogEvent(&F_EventDrop, F_Label(), 0, 46705, 0, 0);
        return 46705;
    }
    return 0;
}

// The steps, each started by its event; a failure reports, then cleans up.
u8 F_Sync = 0;        // HIM_FtpDownloadStart: the caller runs the steps
u32 F_SyncBits = 0;
u16 F_Status = 0;
u32 F_Size = 0;

void F_Fail(u16 status) {
    if (F_Status == 0) F_Status = status;
    HIMFTP_EventSet(HIM_EVENT_FTP_CLEANUP);
}

void F_StepVerify() {
    VBS_Printf(HIM_VBS_SERVICE, "FTP head download: 'verifying FTP file'\n");
    HIMFTP_ProgressStart(F_D.progress);
    const u16 st = F_Verify(F_D.path, &F_Size);
    if (st != 0) return F_Fail(st);
    HIMFTP_EventSet(HIM_EVENT_FTP_VERIFIED);
}

void F_StepProgram() {
    VBS_Printf(HIM_VBS_SERVICE, "FTP head download: 'head program'\n");
    // A head already in programming mode (or running its loader) goes on from there.
    if (HIMPROG_StateGet() >= 2) return HIMFTP_EventSet(HIM_EVENT_FTP_LOADED);
    if (HIMPROG_StateGet() == 1) return HIMFTP_EventSet(HIM_EVENT_FTP_PROGRAM_MODE);
    if (!HIMMOP_ManagerRunning) return F_Fail(46705);
    HIM_Post(HIM_MSG_RESET_PROGRAM);
}

void F_StepBoot() {
    VBS_Printf(HIM_VBS_SERVICE, "FTP head download: 'head boot'\n");
    const u16 st = HIMPROG_Boot(115200);
    if (st != 0) F_Fail(st);
}

void F_StepFload() {
    VBS_Printf(HIM_VBS_SERVICE, "FTP head download: 'fload binary head bundle'\n");
    const u16 st = HIMPROG_FtpTransferStart(HIM_S.head_type <= 1 ? 4 : 1);
    if (st != 0) F_Fail(st);
}

void F_StepTransfer() {
    VBS_Printf(HIM_VBS_SERVICE, "FTP head download: 'transfering file...'\n");
    alignas(8) u8 handle_area[sizeof(YFS_FileHandle)];
    YFS_FileHandle* h = reinterpret_cast<YFS_FileHandle*>(handle_area);
    if (YFS_FileOpen(h, F_D.path, 0, nullptr, YFS_MODE_READ) != 0) return F_Fail(46724);
    // Every tick the machine may ask for the next 256 bytes; it ends the
    // transfer itself (result or abort), and stalls are its time-outs'.
    for (u32 idle = 0; idle < 601;) {
        NU_Sleep(1);
        if (!HIMPROG_DataRequested()) {
            if (HIMPROG_Busy() == 0) break;
            ++idle;
            continue;
        }
        idle = 0;
        if (!HIMPROG_FileChunkFeed(h)) break;
    }
    YFS_FileClose(h);
}

void F_StepEnd() {
    VBS_Printf(HIM_VBS_SERVICE, "FTP head download: 'head end'\n");
    // A head that refused the image is never reported as done.
    const u16 result = HIMPROG_LastStatus();
    const u16 closed = HIMPROG_LinkClose();
    if (result != 0 || closed != 0) return F_Fail(result != 0 ? result : closed);
    if (HIMMOP_ManagerRunning) {
        VBS_Printf(HIM_VBS_SERVICE, "FTP head download: 'head reset'\n");
        HIM_Post(HIM_MSG_RESET_BINARY);
    }
    HIMFTP_EventSet(HIM_EVENT_FTP_CLEANUP);
}

void F_StepCleanUp() {
    HIMFTP_ProgressStop();
    if (F_Status != 0) {
        F_Refuse(F_D.path, F_D.progress, F_Status);
    } else {
        TARNXTELNET_HeadDownloadProgress(F_D.progress, 100);
        YFS_FileDelete(F_D.path, 0, nullptr);
    }
    UTL_LogEvent(&F_EventDrop, F_Label(), F_Size, F_Status, 0, 0);
    F_D.active = 0;
}

void F_Begin(const char* path, u32 progress) {
    std::snprintf(F_D.path, sizeof F_D.path, "%s", path);
    F_D.progress = progress;
    F_D.active = 1;
    F_Status = 0;
    F_Size = 0;
    HIMFTP_EventSet(HIM_EVENT_FTP_START);
}

}  // namespace

u16 HIM_FtpDownloadStart(const char* folder, const char* name, u32 progress) {
    char path[F_PATH];
    const u16 st = F_Admit(folder, name, progress, path, sizeof path);
    if (st != 0) return st;
    // The caller runs the steps itself, each as its event comes; every step
    // has its own time-out, and this wait is the last bound.
    F_Sync = 1;
    F_SyncBits = 0;
    F_Begin(path, progress);
    for (u32 idle = 0; F_D.active && idle < 72000; ++idle) {
        const u32 bits = F_SyncBits;
        F_SyncBits = 0;
        if (bits == 0) {
            NU_Sleep(1);
            continue;
        }
        idle = 0;
        HIMFTP_Steps(bits);
    }
    if (F_D.active) {
        F_Fail(46711);
        HIMFTP_Steps(HIM_EVENT_FTP_CLEANUP);
    }
    F_Sync = 0;
    return F_Status;
}

u16 HIM_FtpDownloadRequest(const char* folder, const char* name, u32 progress) {
    char path[F_PATH];
    if (F_D.active && HIM_FtpNameCheck(folder, name, path, sizeof path) == 0) {
        // The file being sent is never touched; another one waits for nobody.
        VBS_Printf(HIM_VBS_SERVICE, "FTP head download: a download is already in progress\n");
        F_Refuse(strcasecmp(path, F_D.path) == 0 ? nullptr : path, progress, 46705);
        UTL_LogEvent(&F_EventDrop, F_Label(), 0, 46705, 0, 0);
        return 46705;
    }
    const u16 st = F_Admit(folder, name, progress, path, sizeof path);
    if (st != 0) return st;
    if (!HIM_S.initialized) {
        F_Refuse(path, progress, 46705);
        UTL_LogEvent(&F_EventDrop, F_Label(), 0, 46705, 0, 0);
        return 46705;
    }
    F_Begin(path, progress);
    return 0;
}

void HIMFTP_ProgressStart(u32 handle) {
    F_P = F_Progress{};
    F_P.handle = handle;
    F_P.nominal = HIM_FtpNominalSize(HIM_S.head_type);
    F_P.active = 1;
}
void HIMFTP_ProgressAdd(u32 bytes) {
    if (!F_P.active || F_P.nominal == 0) return;
    F_P.count += bytes;
    const u32 percent = static_cast<u32>(static_cast<u64>(F_P.count) * 100u / F_P.nominal);
    if (percent > F_P.reported && percent < 100) {
        F_P.reported = percent;
        TARNXTELNET_HeadDownloadProgress(F_P.handle, percent);
    }
}
void HIMFTP_ProgressStop(void) { F_P.active = 0; }
u8 HIMFTP_ProgressActive(void) { return F_P.active; }
u32 HIMFTP_ProgressCountGet(u32* percent) {
    if (percent != nullptr) *percent = F_P.reported;
    return F_P.count;
}

void HIMFTP_EventSet(u32 bits) {
    extern NU_EVENT_GROUP HIM_Events;
    if (!F_D.active) return;
    if (F_Sync) F_SyncBits |= bits;
    else NU_Set_Events(&HIM_Events, bits, NU_OR);
}

u8 HIMFTP_Active(void) { return F_D.active; }

void HIMFTP_Abandon(void) {
    F_Fail(46711);
    F_StepCleanUp();
}

void HIMFTP_Steps(u32 bits) {
    if (!F_D.active) return;
    if (bits & HIM_EVENT_FTP_CLEANUP) return F_StepCleanUp();
    if (bits & HIM_EVENT_FTP_START) F_StepVerify();
    if (bits & HIM_EVENT_FTP_VERIFIED) F_StepProgram();
    if (bits & HIM_EVENT_FTP_PROGRAM_MODE) F_StepBoot();
    if (bits & HIM_EVENT_FTP_LOADED) F_StepFload();
    if (bits & HIM_EVENT_FTP_TRANSFER) F_StepTransfer();
    if (bits & HIM_EVENT_FTP_PROGRAMMED) F_StepEnd();
}
