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

bool F_WaitFor(bool (*done)(), UNSIGNED ticks) {
    for (UNSIGNED t = 0; t < ticks; t += 2) {
        if (done()) return true;
        NU_Sleep(2);
    }
    return done();
}

// Programming mode, the loader, the image, then back to a normal head; every
// step has its limit.
u16 F_Program(const char* path, u32 progress) {
    if (HIMPROG_StateGet() < 2) {
        if (!HIMMOP_ManagerRunning) return 46705;
        VBS_Printf(HIM_VBS_SERVICE, "FTP head download: 'head program'\n");
        HIM_Post(HIM_MSG_RESET_PROGRAM);
        if (!F_WaitFor([] { return HIMPROG_StateGet() >= 1; }, 1200)) return 46705;
        VBS_Printf(HIM_VBS_SERVICE, "FTP head download: 'head boot'\n");
        const u16 st = HIMPROG_Boot(115200);
        if (st != 0) return st;
        if (!F_WaitFor([] { return HIMPROG_Busy() == 0; }, 6000)) return 46708;
        if (HIMPROG_LastStatus() != 0) return HIMPROG_LastStatus();
    }
    VBS_Printf(HIM_VBS_SERVICE, "FTP head download: 'transfering file...'\n");
    const u16 st = HIMPROG_FileSend(path, HIM_S.head_type <= 1 ? 4 : 3, progress);
    if (st != 0) return st;
    if (!F_WaitFor([] { return HIMPROG_Busy() == 0; }, 72000)) return 46711;
    if (HIMPROG_LastStatus() != 0) return HIMPROG_LastStatus();
    VBS_Printf(HIM_VBS_SERVICE, "FTP head download: 'head end'\n");
    const u16 closed = HIMPROG_LinkClose();
    if (closed != 0) return closed;
    if (HIMMOP_ManagerRunning) {
        VBS_Printf(HIM_VBS_SERVICE, "FTP head download: 'head reset'\n");
        HIM_Post(HIM_MSG_RESET_BINARY);
    }
    return 0;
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

u16 F_Run(const char* path, u32 progress) {
    VBS_Printf(HIM_VBS_SERVICE, "FTP head download: 'verifying FTP file'\n");
    u32 size = 0;
    HIMFTP_ProgressStart(progress);
    u16 st = F_Verify(path, &size);
    if (st == 0) st = F_Program(path, progress);
    HIMFTP_ProgressStop();
    if (st != 0) {
        F_Refuse(path, progress, st);
    } else {
        TARNXTELNET_HeadDownloadProgress(progress, 100);
        YFS_FileDelete(path, 0, nullptr);
    }
    UTL_LogEvent(&F_EventDrop, F_Label(), size, st, 0, 0);
    return st;
}

}  // namespace

u16 HIM_FtpDownloadStart(const char* folder, const char* name, u32 progress) {
    char path[F_PATH];
    const u16 st = F_Admit(folder, name, progress, path, sizeof path);
    return st != 0 ? st : F_Run(path, progress);
}

u16 HIM_FtpDownloadRequest(const char* folder, const char* name, u32 progress) {
    extern NU_EVENT_GROUP HIM_Events;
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
    std::snprintf(F_D.path, sizeof F_D.path, "%s", path);
    F_D.progress = progress;
    F_D.active = 1;
    NU_Set_Events(&HIM_Events, HIM_EVENT_FTP_START, NU_OR);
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

void HIMFTP_DropRun(void) {
    if (!F_D.active) return;
    F_Run(F_D.path, F_D.progress);
    F_D.active = 0;
}
