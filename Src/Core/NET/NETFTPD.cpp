// The FTP server task: runs the FTP engine on the firmware's file-system glue.
#include <cerrno>
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/NET/NETPRIV.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Platform/Net/FTPSRV.h"

namespace {

// Runs an FTP server as its own Nucleus task. NETFTPD_Start creates the task, which prepares the
// file-system glue, fills F_Config and stays inside FTPSRV_Run while the server works; the server
// reaches files through the callbacks in F_FileSystem. NET_OptionsLoad has to run first, because
// the task reads the address and port as it starts.
constexpr u32 F_STACK = 8192;
NU_TASK F_Task;

void* F_DirOpen(s32 session, u32 word) { return NETTRFS_DirOpen(session, word); }

const FTPSRV_FileSystem F_FileSystem = {
    .user_check = NETTRFS_UserCheck,
    .login = NETTRFS_Login,
    .system_type = NETTRFS_SystemType,
    .logout = NETTRFS_Logout,
    .cwd_get = NETTRFS_CwdGet,
    .dir_change = NETTRFS_DirChange,
    .dir_up = NETTRFS_DirUp,
    .dir_make = NETTRFS_DirMake,
    .dir_remove = NETTRFS_DirRemove,
    .dir_open = F_DirOpen,
    .dir_line_get = NETTRFS_DirLineGet,
    .dir_close = NETTRFS_DirClose,
    .file_open = NETTRFS_FileOpen,
    .file_read = NETTRFS_FileRead,
    .file_record_read = NETTRFS_FileRecordRead,
    .file_write = NETTRFS_FileWrite,
    .file_close = NETTRFS_FileClose,
    .file_delete = NETTRFS_FileDelete,
    .rename = NETTRFS_Rename,
    .file_size = NETTRFS_FileSizeGet,
    .unique_name_get = NETTRFS_UniqueNameGet,
    .stored = NETTRFS_FileStored,
};
static_assert(NETTRFS_LINE_MAX == FTPSRV_LIST_LINE_MAX);

FTPSRV_Config F_Config;

// Reports the port passed in rather than F_Config.port: with -ftpport=0 the configured value is 0,
// and the real number is known once the server listens.
void F_Listening(u16 port) {
    MON_Printf("NET: FTP server on %s:%u\n", F_Config.address, static_cast<unsigned>(port));
    NUC_CmdLinePortKeep("ftpport", port);
}

void F_FtpTask(UNSIGNED, VOID*) {
    NETTRFS_Initialize();
    // One waiting connection at a time: the server takes each up at once.
    F_Config = {NET_ServiceAddressGet(), NET_FtpPortGet(), NETTRFS_SESSIONS, 300, 1, &F_FileSystem, F_Listening};
    FTPSRV_Run(&F_Config);
    // Saved at once, because the console output below may overwrite errno before strerror reads
    // it.
    const int error = errno;  // the server returns only when it cannot listen
    MON_Printf("NET: the FTP server could not listen on %s:%u: %s - choose another port with -ftpport=<n> "
               "(0 takes a free one)\n",
               F_Config.address, F_Config.port, std::strerror(error));
}

}  // namespace

void NETFTPD_Start(void) {
    void* stack = nullptr;
    // Without memory for the stack no task is created and the firmware carries on without FTP.
    if (UTL_BufferFalloc(&stack, F_STACK, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr) return;
    ERR_NUC_NOFAIL(NU_Create_Task(&F_Task, "FTPD", F_FtpTask, 0, nullptr, stack, F_STACK, 100, 0, NU_PREEMPT, NU_START),
                   "NETFTPD");
}
