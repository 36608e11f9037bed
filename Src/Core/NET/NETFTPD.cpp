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

constexpr u32 F_STACK = 8192;
NU_TASK F_Task;

void* F_DirOpen(s32 session, u32 word) { return NETTRFS_DirOpen(session, word); }

const FTPSRV_FileSystem F_FileSystem = {
    NETTRFS_Login,     NETTRFS_Logout,    NETTRFS_CwdGet,     NETTRFS_DirChange, NETTRFS_DirUp,       NETTRFS_DirMake,
    NETTRFS_DirRemove, F_DirOpen,         NETTRFS_DirLineGet, NETTRFS_DirClose,  NETTRFS_FileOpen,    NETTRFS_FileRead,
    NETTRFS_FileWrite, NETTRFS_FileClose, NETTRFS_FileDelete, NETTRFS_Rename,    NETTRFS_FileSizeGet,
    NETTRFS_FileStored,
};
static_assert(NETTRFS_LINE_MAX == FTPSRV_LIST_LINE_MAX);

FTPSRV_Config F_Config;

void F_Listening(u16 port) {
    MON_Printf("NET: FTP server on %s:%u\n", F_Config.address, static_cast<unsigned>(port));
    NUC_CmdLinePortKeep("ftpport", port);
}

void F_FtpTask(UNSIGNED, VOID*) {
    NETTRFS_Initialize();
    F_Config = {NET_ServiceAddressGet(), NET_FtpPortGet(), NETTRFS_SESSIONS, 300, &F_FileSystem, F_Listening};
    FTPSRV_Run(&F_Config);
    const int error = errno;  // the server returns only when it cannot listen
    MON_Printf("NET: the FTP server could not listen on %s:%u: %s - choose another port with -ftpport=<n> "
               "(0 takes a free one)\n",
               F_Config.address, F_Config.port, std::strerror(error));
}

}  // namespace

void NETFTPD_Start(void) {
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, F_STACK, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr) return;
    ERR_NUC_NOFAIL(NU_Create_Task(&F_Task, "FTPD", F_FtpTask, 0, nullptr, stack, F_STACK, 100, 0, NU_PREEMPT, NU_START),
                   "NETFTPD");
}
