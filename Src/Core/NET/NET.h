// Public interface of the network subsystem (NET, subsystem 54): start-up of
// the in-process TCP/IP stack and of the machine's one interface "EthNetV"
// (a virtual Ethernet device that hands every sent frame back as received),
// the interface table, the ping, the stored network settings and the
// account (table 40), the telnet operations other subsystems use, and the
// FTP and telnet services, which listen on host TCP sockets (address and
// ports from the command line: -netaddr=, -ftpport=, -telnetport=).
#pragma once
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"

#define NET_SUBSYSTEM_ID 54
#define NET_PARAM_TABLE 40

// Error codes (group "NET").
#define NET_ERR_STACK_FATAL 38400
#define NET_ERR_SLIP 38401
#define NET_ERR_PPP_SERVER 38402
#define NET_ERR_PPP_CLIENT 38403
#define NET_ERR_ETHERNET 38404
#define NET_ERR_MEMORY 38405
#define NET_ERR_ADD_DRIVER 38406
#define NET_ERR_OPEN_DRIVER 38407
#define NET_ERR_NOT_OPEN 38408
#define NET_ERR_QUERY 38409
#define NET_ERR_WARNING 38410

// Parameters of table 40.
#define NET_KEY_IP_ADDRESS 4001
#define NET_KEY_NET_MASK 4002
#define NET_KEY_GATEWAY 4003
#define NET_KEY_ACCOUNT_NAME 4004
#define NET_KEY_PASSWORD 4005
#define NET_KEY_BOOTP_STARTUP 4008
#define NET_ACCOUNT_COPIES 4
#define NET_ACCOUNT_SIZE 32

// Default service address and ports (command line: -netaddr=, -ftpport=, -telnetport=).
#define NET_DEFAULT_SERVICE_ADDRESS "127.0.0.1"
#define NET_DEFAULT_FTP_PORT 2121
#define NET_DEFAULT_TELNET_PORT 2323
// The account a fresh machine has.
#define NET_DEFAULT_ACCOUNT_NAME "tarn"
#define NET_DEFAULT_ACCOUNT_PASSWORD "tarn"

#define NET_INTERFACES 5
#define NET_PROTOCOL_SLIP 0
#define NET_PROTOCOL_PPP_CLIENT 1
#define NET_PROTOCOL_PPP_SERVER 2
#define NET_PROTOCOL_ETHERNET 3
#define NET_PORT_VIRTUAL 2
#define NET_PORT_FIBER 3
#define NET_PORT_COPPER 4
#define NET_FLAG_RUNNING 0x1u
#define NET_FLAG_VALID 0x4u

struct NET_InterfaceEntry {
    u32 protocol;
    u32 port_type;
    const char* ip_address;
    const char* net_mask;
    void* link_layer;
    void* interface;
    const u8* physical_address;
    u32 extra;
    u32 flags;
};

struct NET_InterfaceInfo {
    u32 protocol;
    u32 port_type;
    u32 ip_address;
    u32 net_mask;
    void* link_layer;
    void* interface;
    const u8* physical_address;
    u32 extra;
    u8 running;
    u8 flag3;
};

typedef u16 (*NET_OpenRoutine)(u32 port_type, const char* ip, const char* mask, s32* adapter, u32 extra,
                               u32* entry_index);
typedef u16 (*NET_PppOpenRoutine)(u32 protocol, u32 port_type, const char* ip, const char* mask, s32* adapter,
                                  u32 extra, u32* entry_index);
typedef void (*NET_PollRoutine)(void);
typedef int (*NET_PhysicalAddressRoutine)(void* interface, u8* address);
struct NET_Hooks {
    NET_OpenRoutine ethernet_open;
    NET_OpenRoutine slip_open;
    NET_PppOpenRoutine ppp_open;
    NET_PollRoutine poll1;
    NET_PollRoutine poll2;
    NET_PollRoutine ping_poll;
    NET_PhysicalAddressRoutine physical_address;
};

// Telnet session identifier (the server's; never 0).
typedef UNSIGNED NET_TelnetSession;
// Stream routine: (session, data, length, end-of-line flag).
typedef void (*NET_TelnetStreamRoutine)(NET_TelnetSession session, const char* data, u32 length, u32 end_of_line);
struct NET_TelnetStreamEntry {
    const char* name;
    NET_TelnetStreamRoutine routine;  // null ends the list
};
#define NET_TELNET_TYPED_MAX 63
struct NET_TelnetSessionBuffer {
    NET_TelnetSession session;
    u32 state;  // 0 free, 1 choosing a stream, 2 connected
    u32 stream_index;
    u32 countdown;
    u32 typed_count;
    char typed[NET_TELNET_TYPED_MAX + 1];
    u8 overflow;  // more than 63 characters were typed on this line
};
struct NET_TelnetStreamTable {
    const char* prompt;
    u16 timeout;
    u16 buffer_count;
    const NET_TelnetStreamEntry* entries;
    NET_TelnetSessionBuffer* buffers;
};
typedef void (*NET_TelnetCloseCallback)(NET_TelnetSession session);
#define NET_CLOSE_CALLBACKS 10
#define NET_ERR_CALLBACKS_FULL 255

// ---- Start-up ----------------------------------------------------------------
// The whole network start-up (the "NET " step).
void NET_StartUp(s32 adapter_index);
void NET_Initialize(void);
void NET_BootpFlagLoad(void);
void NET_VirtualEthernetInstall(void);
u16 NET_InterfaceOpen(u32 protocol, u32 port_type, const char* ip, const char* mask, s32* adapter, u32 extra,
                      u32* entry_index);
u16 NET_EthernetOpen(u32 port_type, const char* ip, const char* mask, s32* adapter, u32 extra, u32* entry_index);
u16 NET_TelnetServerStart(void);
void NETFTPD_Start(void);

// ---- Queries -------------------------------------------------------------------
u16 NET_InterfaceInfoGet(u32 entry_index, NET_InterfaceInfo* info);
u8 NET_PhysicalAddressGet(u8* address);
u32 NET_IpAddressParse(const char* text);        // 0xFFFFFFFF on failure
u32 NET_IpAddressParseOrZero(const char* text);  // 0 on failure
NET_Hooks* NET_HooksGet(void);
const NET_InterfaceEntry* NET_InterfaceEntryGet(u32 index);
u32 NET_InterfaceCountGet(void);  // the entry count (next open's index)
// The service address and ports in use (after NET_StartUp).
const char* NET_ServiceAddressGet(void);
u16 NET_FtpPortGet(void);
u16 NET_TelnetPortGet(void);

// ---- Telnet operations for other subsystems --------------------------------------
u16 NET_TelnetStreamTableSet(NET_TelnetStreamTable* table);
u16 NET_TelnetConsoleAttach(NET_TelnetSession session);
u16 NET_TelnetSend(NET_TelnetSession session, const char* text);
u16 NET_TelnetSessionClose(NET_TelnetSession session);
// 0, or NET_ERR_CALLBACKS_FULL when all 10 slots are taken.
u16 NET_TelnetCloseCallbackRegister(NET_TelnetCloseCallback routine);
void NET_TelnetCloseCallbacksRun(NET_TelnetSession session);

// ---- Ping ------------------------------------------------------------------------
#define NET_PING_TARGET_SIZE 16
void NET_PingPoll(void);
// 0 started, 1 a ping is in progress, 2 the target text is too long.
u8 NET_PingRequest(const char* target);

// ---- Account (table 40) ------------------------------------------------------------
// Stored form of a password: a salted PBKDF2-HMAC-SHA256 hash in a 32-byte
// text (31 characters). Never shown.
#define NET_PASSWORD_HASH_LENGTH 31
u16 NET_PasswordHashMake(const char* password, char* stored);  // stored: 32 bytes
// 1 when the password matches the stored form (constant-time compare).
u8 NET_PasswordVerify(const char* password, const char* stored);
// 1 when user and password match any account copy of table 40 (the name
// without regard to case, the password exactly).
u8 NET_AccountCheck(const char* user, const char* password);
// 1 when the user name is one of the accounts'.
u8 NET_AccountUserCheck(const char* user);
// 1 while an account still has the fresh machine's password.
u8 NET_AccountDefaultPasswordInUse(void);
// Writes one copy (0..3) of the name or the password (hashed).
u16 NET_AccountNameWrite(u32 copy, const char* name);
u16 NET_AccountPasswordWrite(u32 copy, const char* password);

// ---- BOOTP request fill (called by the stack) ----------------------------------------
void NET_BootpFileNameFill(char* field, u32 size);
void NET_BootpServerNameFill(char* field, u32 size);

// ---- Kernel adapter for the stack ------------------------------------------------------
void* NET_KernelMalloc(u32 size);
void NET_KernelFree(void* block);
void NET_KernelCriticalEnter(void);
void NET_KernelCriticalLeave(void);
void NET_KernelWarning(const char* function, const char* text);
int NET_KernelCountSemCreate(void** handle);
int NET_KernelCountSemPend(void* handle);
int NET_KernelCountSemPost(void* handle);
int NET_KernelEventCreate(void** handle);
int NET_KernelEventPend(void* handle);
int NET_KernelEventPost(void* handle);

// ---- Virtual Ethernet driver (NETETHX) ----------------------------------------------------
#define NETETHX_DEVICES 2
#define NETETHX_RING_SLOTS 8
#define NETETHX_SLOT_SIZE 1520
int NETETHX_DeviceOpen(void* interface);
int NETETHX_DeviceClose(void* interface);
int NETETHX_Send(void* interface, const u8* data, u32 length, u32 flag);
int NETETHX_Receive(void* interface, u8** data, u32* length, void** buffer_handle);
int NETETHX_PhysicalAddressGet(void* interface, u8* address);
// The driver table handed to the stack.
const void* NETETHX_DriverGet(void);

// ---- FTP file-system glue (NETTRFS) ----------------------------------------------------------
#define NETTRFS_SESSIONS 6
#define NETTRFS_CWD_MAX 61  // characters of a working directory
s32 NETTRFS_Initialize(void);
s32 NETTRFS_Login(const char* user, const char* password);
s32 NETTRFS_UserCheck(const char* user);
void NETTRFS_Logout(s32 session);
s32 NETTRFS_SystemType(char* text);
s32 NETTRFS_CwdGet(s32 session, char* text, s32 size);
s32 NETTRFS_DirChange(s32 session, const char* path);
s32 NETTRFS_DirUp(s32 session);
s32 NETTRFS_DirMake(s32 session, const char* name, char* path, s32 size);
s32 NETTRFS_DirRemove(s32 session, const char* name);
void* NETTRFS_DirOpen(s32 session, u32 listing_word);
s32 NETTRFS_DirLineGet(s32 session, char* line);
void NETTRFS_DirClose(s32 session);
void* NETTRFS_FileOpen(s32 session, const char* name, s32 mode);
s32 NETTRFS_FileRead(s32 session, void* handle, void* buffer, s32 size);
s32 NETTRFS_FileRecordRead(s32 session, void* handle, void* buffer, s32 size, s32* more);
s32 NETTRFS_FileWrite(s32 session, void* handle, const void* buffer, s32 length);
s32 NETTRFS_FileClose(s32 session, void* handle);
s32 NETTRFS_FileDelete(s32 session, const char* name);
s32 NETTRFS_Rename(s32 session, const char* old_name, const char* new_name);
s32 NETTRFS_UniqueNameGet(s32 session, char* name);
s32 NETTRFS_FileSizeGet(s32 session, const char* name, u32* size);
// An upload ended complete: the file's full path goes to the stored-file
// hook, when one is set (the board's head-download folder watches it).
void NETTRFS_FileStored(s32 session, const char* name);
typedef void (*NET_FtpStoredHook)(const char* path);
void NET_FtpStoredHookSet(NET_FtpStoredHook routine);
// One listing line for a directory record (kinds 1, 2, 257, 258); -1 for another kind.
struct YFS_DirListing;
#define NETTRFS_LINE_MAX 160  // bytes of a listing line buffer
s32 NETTRFS_ListingLineFormat(const YFS_DirListing* listing, char* line);

// ---- Telnet server glue (NETTELNETD) ---------------------------------------------------------
u16 NETTELNETD_Start(void);
u16 NETTELNETD_StreamTableSet(NET_TelnetStreamTable* table);
u16 NETTELNETD_ConsoleAttach(NET_TelnetSession session);
u16 NETTELNETD_Send(NET_TelnetSession session, const char* text);
u16 NETTELNETD_SessionClose(NET_TelnetSession session);
void NETTELNETD_Opened(NET_TelnetSession session, const char* peer);
void NETTELNETD_Closed(NET_TelnetSession session);
u16 NETTELNETD_Receive(NET_TelnetSession session, const char* data, u32 length, u32 end_of_line);
u16 NETTELNETD_ConsoleChar(char c);
u16 NETTELNETD_ConsoleString(const char* text);
// One run of the selection countdown (every 2 ticks).
void NETTELNETD_TimerRun(void);
// The console session (0 when none).
NET_TelnetSession NETTELNETD_ConsoleSessionGet(void);
// Tests: replaces the engine's send and close (null restores them).
typedef u16 (*NETTELNETD_SendHook)(NET_TelnetSession session, const char* bytes, u32 length, u32 end_of_line);
typedef u16 (*NETTELNETD_CloseHook)(NET_TelnetSession session);
void NETTELNETD_EngineHooksSet(NETTELNETD_SendHook send, NETTELNETD_CloseHook close);
