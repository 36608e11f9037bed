// Network start-up: the subsystem's records, the stack and its timer task
// NETTIMER, the interface table with the virtual Ethernet open, the ping, the
// close-callback list and the telnet operations other subsystems call.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/NET/NETPRIV.h"
#include "Core/NUC/NUC.h"
#include "Core/PRM/PRM.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Prd/PRD.h"

// Brings the network up and then keeps it serviced from a timer task. NET_StartUp fixes the order:
// NET_Initialize loads the parameters and starts NETTIMER and the stack, the hooks are installed,
// the Ethernet interface is opened through them, the options are read, and the telnet and FTP
// servers start last. F_Hooks links the generic code to the link-layer and ping routines, and
// F_Table records what was opened. A ping is handed over in NET_PingData: NET_PingRequest fills it
// and wakes the timer task, which moves it along in NET_PingPoll.
NET_State NET_Data = {};
NET_Ping NET_PingData = {};

namespace {

const PRD_SubsystemInfo F_Info = {"NET", NET_SUBSYSTEM_ID, "29-Mar-2006 NET Support Subsystem", 2, 23, 0};

constexpr ERR_ErrorClass F_FATAL = ERR_CLASS_FATAL;
constexpr ERR_ErrorClass F_WARNING = ERR_CLASS_WARNING;
// The zero entry closes the list, which is handed to ERR_ErrorListAdd without a count, so new
// errors go above it.
const ERR_ErrorListEntry F_Errors[] = {
    {NET_ERR_STACK_FATAL, "TRECK TCP/IP Stack is reporting a Fatal Error condition", F_FATAL},
    {NET_ERR_SLIP, "Failure to activate SLIP link-layer protocol", F_WARNING},
    {NET_ERR_PPP_SERVER, "Failure to activate PPP Server link-layer protocol", F_WARNING},
    {NET_ERR_PPP_CLIENT, "Failure to activate PPP Client link-layer protocol", F_WARNING},
    {NET_ERR_ETHERNET, "Failure to activate EtherNet link-layer protocol", F_WARNING},
    {NET_ERR_MEMORY, "Failure to allocate internal memory - FATAL", F_FATAL},
    {NET_ERR_ADD_DRIVER, "Failure to add a device driver to TRECK TCP/IP Stack - FATAL", F_FATAL},
    {NET_ERR_OPEN_DRIVER, "Failure to open a device driver for the TRECK TCP/IP Stack - FATAL", F_FATAL},
    {NET_ERR_NOT_OPEN, "Interface device driver for the TRECK TCP/IP Stack is not open", F_FATAL},
    {NET_ERR_QUERY, "Failure to query information about a h/w interface in the TRECK TCP/IP Stack - FATAL", F_FATAL},
    {NET_ERR_WARNING, "Warning in TRECK function %s: %s\n", F_WARNING},
    {0, nullptr, 0},
};

// The password never reaches the parameter monitor.
u16 F_PasswordHidden(u16, u8* hidden, u32) {
    *hidden = 1;
    return 0;
}

const PRM_ParamDef F_Params[] = {
    {NET_KEY_IP_ADDRESS, &PRM_StorageFlash, PRM_TYPE_STRING, 16, 1, nullptr, nullptr, nullptr, "IpAddress", nullptr,
     nullptr, PRM_ACCESS_ALWAYS, 0, nullptr},
    {NET_KEY_NET_MASK, &PRM_StorageFlash, PRM_TYPE_STRING, 16, 1, nullptr, nullptr, nullptr, "NetMask", nullptr,
     nullptr, PRM_ACCESS_ALWAYS, 0, nullptr},
    {NET_KEY_GATEWAY, &PRM_StorageFlash, PRM_TYPE_STRING, 16, 1, nullptr, nullptr, nullptr, "Gateway", nullptr, nullptr,
     PRM_ACCESS_ALWAYS, 0, nullptr},
    {NET_KEY_ACCOUNT_NAME, &PRM_StorageFlash, PRM_TYPE_STRING, NET_ACCOUNT_SIZE, NET_ACCOUNT_COPIES, nullptr, nullptr,
     nullptr, "AccountName", nullptr, nullptr, PRM_ACCESS_ALWAYS, 0, nullptr},
    {NET_KEY_PASSWORD, &PRM_StorageFlash, PRM_TYPE_STRING, NET_ACCOUNT_SIZE, NET_ACCOUNT_COPIES, nullptr, nullptr,
     nullptr, "Password", nullptr, nullptr, 2, 0, F_PasswordHidden},
    {NET_KEY_BOOTP_STARTUP, &PRM_StorageFlash, PRM_TYPE_BOOL, 1, 1, nullptr, nullptr, nullptr, "BootpStartup", nullptr,
     nullptr, PRM_ACCESS_ALWAYS, 1, nullptr},
    {0},
};

// Entries below F_EntryCount are open and carry NET_FLAG_VALID; the rest stay zeroed.
NET_InterfaceEntry F_Table[NET_INTERFACES];
u32 F_EntryCount = 0;
u32 F_PhysicalCount = 0;
void* F_LinkLayer = nullptr;
u8 F_LinkLayerObtained = 0;
// A null hook means that the feature is absent, so callers test each hook before using it.
NET_Hooks F_Hooks = {};
NET_TelnetCloseCallback F_CloseCallbacks[NET_CLOSE_CALLBACKS] = {};
NU_TASK F_TimerTask;
// Table entries hold a pointer to their hardware address, so the bytes need storage that lasts as
// long as the table.
u8 F_PhysicalAddresses[NETETHX_DEVICES][6];

char F_ServiceAddress[16] = NET_DEFAULT_SERVICE_ADDRESS;
u16 F_FtpPort = NET_DEFAULT_FTP_PORT;
u16 F_TelnetPort = NET_DEFAULT_TELNET_PORT;

// The initialisers are positional and have to follow the field order of IPSTK_KernelAdapter.
const IPSTK_KernelAdapter F_Adapter = {
    NET_KernelMalloc,        NET_KernelFree,         NET_KernelCriticalEnter,
    NET_KernelCriticalLeave, NET_KernelWarning,      NET_KernelCountSemCreate,
    NET_KernelCountSemPend,  NET_KernelCountSemPost, NET_IpAddressParseOrZero,
};

// Records a failed step in the boot error list and lets start-up continue.
void F_BootCheck(u16 status) {
    if (status != 0) ERR_BootErrorAdd(status);
}

NU_SEMAPHORE F_TimerWake;
// Lets NET_PingRequest be called before NET_Initialize has created the semaphore; the request then
// simply waits in NET_PingData.
bool F_TimerWakeReady = false;

// With no poll routine and no ping asked for, the stack's timers have
// nothing to do: the task waits for the next ping request.
bool F_TimerAtRest(void) {
    return F_Hooks.poll1 == nullptr && F_Hooks.poll2 == nullptr && NET_PingData.target[0] == '\0';
}

// Each pass brings the stack's timers up to date, runs the ones that are due and then calls the
// polls. The rest test comes after the polls, so a ping that has just finished lets the task block
// in the same pass.
void F_TimerLoop(UNSIGNED, VOID*) {
    for (;;) {
        IPSTK_TimerUpdate();
        IPSTK_TimerExecute();
        if (F_Hooks.poll1 != nullptr) F_Hooks.poll1();
        if (F_Hooks.poll2 != nullptr) F_Hooks.poll2();
        if (F_Hooks.ping_poll != nullptr) F_Hooks.ping_poll();
        if (F_TimerAtRest()) {
            // The semaphore counts, so a ping requested between the rest test and this call is not
            // lost: the obtain returns at once. A count left from a request made while the task
            // was sleeping costs one extra pass.
            const STATUS status = NU_Obtain_Semaphore(&F_TimerWake, NU_SUSPEND);
            if (status != NU_SUCCESS) NUC_StatusFatal(status);
        } else {
            // Two clock ticks between passes; this also sets the pace of the countdown in
            // NET_PingPoll.
            NU_Sleep(2);
        }
    }
}

// Reads one account buffer (128 bytes); forgets it when the read fails.
u16 F_AccountRead(u16 key, char** buffer) {
    void* block = nullptr;
    if (UTL_BufferFalloc(&block, NET_ACCOUNT_SIZE * NET_ACCOUNT_COPIES, NU_NO_SUSPEND, 0) != 0 || block == nullptr) {
        *buffer = nullptr;
        // A failed allocation is reported as success with a null buffer, so users of the account
        // blocks must check for null, as F_NewPassword does.
        return 0;
    }
    const u16 status = PRM_KeyReadAll(key, block, NET_ACCOUNT_SIZE * NET_ACCOUNT_COPIES);
    if (status != 0) {
        // The block is released here because the caller gets a null pointer; on success the caller
        // keeps the block.
        UTL_BufferFree(block);
        *buffer = nullptr;
        return status;
    }
    *buffer = static_cast<char*>(block);
    return 0;
}

bool F_Loopback(const char* address) { return std::strncmp(address, "127.", 4) == 0; }

u16 F_PortOption(const char* name, u16 fallback) {
    char text[16];
    if (NUC_CmdLineOptionGet(name, text, sizeof text) != 0) return fallback;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    // Three cases are refused: no digits at all, trailing text as in 80x, and values above 65535.
    // A text of -1 is refused too, because strtoul wraps it to a huge number. Zero passes and asks
    // for a free port.
    if (end == text || *end != '\0' || value > 65535) {
        MON_Printf("NET: ignoring -%s=%s (not a port number)\n", name, text);
        return fallback;
    }
    return static_cast<u16>(value);
}

}  // namespace

// Needs the accounts that NET_Initialize loads, and has to finish before the servers start, since
// they take their address and ports from here.
void NET_OptionsLoad(void) {
    char text[32];
    if (NUC_CmdLineOptionGet("netaddr", text, sizeof text) == 0) {
        if (NET_IpAddressParse(text) == 0xFFFFFFFFu)
            MON_Printf("NET: ignoring -netaddr=%s (not an IPv4 address)\n", text);
        else if (std::strlen(text) < sizeof F_ServiceAddress)
            std::memcpy(F_ServiceAddress, text, std::strlen(text) + 1);
    }
    F_FtpPort = F_PortOption("ftpport", NET_DEFAULT_FTP_PORT);
    F_TelnetPort = F_PortOption("telnetport", NET_DEFAULT_TELNET_PORT);
    // The fresh machine's password is known to everyone: serve it on loopback only.
    if (!F_Loopback(F_ServiceAddress) && NET_AccountDefaultPasswordInUse()) {
        // This overrides a valid -netaddr; the chosen ports are kept.
        MON_Printf(
            "NET: the account still has its default password: serving on %s only "
            "(set one with net newpassword)\n",
            NET_DEFAULT_SERVICE_ADDRESS);
        std::snprintf(F_ServiceAddress, sizeof F_ServiceAddress, "%s", NET_DEFAULT_SERVICE_ADDRESS);
    }
}

const char* NET_ServiceAddressGet(void) { return F_ServiceAddress; }
u16 NET_FtpPortGet(void) { return F_FtpPort; }
u16 NET_TelnetPortGet(void) { return F_TelnetPort; }

void NET_StartUp(s32 adapter_index) {
    // Static, so that the pointer handed to the open hook still points to valid storage after this
    // function returns.
    static s32 adapter = 0;
    adapter = adapter_index;
    NET_Initialize();
    NET_BootpFlagLoad();
    NET_VirtualEthernetInstall();
    u32 entry = 0;
    // The table keeps the pointers to these two strings, which works because literals live as long
    // as the program. The result is not checked, so the servers are started even if the open
    // fails.
    NET_InterfaceOpen(NET_PROTOCOL_ETHERNET, NET_PORT_COPPER, "192.168.100.193", "255.255.255.0", &adapter, 0, &entry);
    NET_OptionsLoad();
    NET_TelnetServerStart();
    NETFTPD_Start();
}

void NET_Initialize(void) {
    F_BootCheck(PRD_SubsystemInfoRegister(&F_Info));
    ERR_ErrorListAdd(NET_SUBSYSTEM_ID, "NET", F_Errors);
    NET_CmdRegister();

    std::memset(F_Table, 0, sizeof F_Table);
    F_EntryCount = 0;
    F_PhysicalCount = 0;
    std::memset(NET_Data.ip_address, 0, sizeof NET_Data.ip_address);
    std::memset(NET_Data.net_mask, 0, sizeof NET_Data.net_mask);
    std::memset(NET_Data.gateway, 0, sizeof NET_Data.gateway);

    // Runs once; the loop exists for its break. The first failing step skips the later reads and
    // the seeding, and its status goes into the boot error list. The table has to be registered
    // before its keys can be read.
    do {
        u16 status = PRM_RegisterTable(NET_PARAM_TABLE, "net", F_Params);
        if (status == 0) status = PRM_KeyRead(NET_KEY_IP_ADDRESS, 0, 0, NET_Data.ip_address);
        if (status == 0) status = PRM_KeyRead(NET_KEY_NET_MASK, 0, 0, NET_Data.net_mask);
        if (status == 0) status = PRM_KeyReadAll(NET_KEY_GATEWAY, NET_Data.gateway, sizeof NET_Data.gateway);
        if (status == 0) status = F_AccountRead(NET_KEY_ACCOUNT_NAME, &NET_Data.account_names);
        if (status == 0) status = F_AccountRead(NET_KEY_PASSWORD, &NET_Data.passwords);
        if (status != 0) {
            ERR_BootErrorAdd(status);
            break;
        }
        // Reached when every read above succeeded, so accounts are not seeded after a failed
        // parameter read.
        NET_AccountSeed();
    } while (false);

    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, 2048, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        ERR_FirmwareErrorReport(NET_ERR_MEMORY, 1, "Can't allocate memory for NET timer task stack - NET");
    // Created before the task, which can block on it in its very first pass. The count starts at
    // 0, so a task at rest really waits.
    if (NU_Create_Semaphore(&F_TimerWake, "NETTMWAK", 0, NU_FIFO) != NU_SUCCESS)
        ERR_FirmwareErrorReport(NET_ERR_MEMORY, 1, "Can't create the NET timer semaphore - NET");
    F_TimerWakeReady = true;
    // Priority 5 puts this task ahead of the FTP task at 100, since lower numbers run first in
    // Nucleus.
    const STATUS status =
        NU_Create_Task(&F_TimerTask, "NETTIMER", F_TimerLoop, 0, nullptr, stack, 2048, 5, 0, NU_PREEMPT, NU_START);
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
    if (IPSTK_Start(&F_Adapter) != 0)
        ERR_FirmwareErrorReport(NET_ERR_STACK_FATAL, 1, "Failure Starting TRECK TCP/IP Stack");
}

// Also resets the ping state machine to idle, with a full countdown of 20 polls.
void NET_BootpFlagLoad(void) {
    NET_PingData.state = 0;
    NET_PingData.countdown = 20;
    u16 flag = 0;
    // Only the lowest bit counts, and a failed read means BOOTP is off.
    NET_Data.bootp = (PRM_KeyReadAll(NET_KEY_BOOTP_STARTUP, &flag, 2) == 0) ? static_cast<u8>(flag & 1) : 0;
}

// Has to run before NET_InterfaceOpen, which answers NET_ERR_ETHERNET while ethernet_open is null.
// The SLIP and PPP hooks are not set here, so those protocols report their errors until something
// fills them through NET_HooksGet.
void NET_VirtualEthernetInstall(void) {
    F_Hooks.ping_poll = NET_PingPoll;
    F_Hooks.physical_address = NETETHX_PhysicalAddressGet;
    F_Hooks.ethernet_open = NET_EthernetOpen;
}

NET_Hooks* NET_HooksGet(void) { return &F_Hooks; }
// The limit is the table size, not the number of open interfaces, so a returned entry may be
// unused; NET_FLAG_VALID tells.
const NET_InterfaceEntry* NET_InterfaceEntryGet(u32 index) {
    return index < NET_INTERFACES ? &F_Table[index] : nullptr;
}
u32 NET_InterfaceCountGet(void) { return F_EntryCount; }

u16 NET_InterfaceOpen(u32 protocol, u32 port_type, const char* ip, const char* mask, s32* adapter, u32 extra,
                      u32* entry_index) {
    switch (protocol) {
        case NET_PROTOCOL_SLIP:
            if (F_Hooks.slip_open == nullptr) return NET_ERR_SLIP;
            return F_Hooks.slip_open(port_type, ip, mask, adapter, extra, entry_index);
        case NET_PROTOCOL_ETHERNET:
            if (port_type != NET_PORT_VIRTUAL && port_type != NET_PORT_FIBER && port_type != NET_PORT_COPPER)
                return NET_ERR_ETHERNET;
            if (F_Hooks.ethernet_open == nullptr) return NET_ERR_ETHERNET;
            return F_Hooks.ethernet_open(port_type, ip, mask, adapter, extra, entry_index);
        case NET_PROTOCOL_PPP_CLIENT:
        case NET_PROTOCOL_PPP_SERVER:
            if (F_Hooks.ppp_open == nullptr)
                return protocol == NET_PROTOCOL_PPP_CLIENT ? NET_ERR_PPP_CLIENT : NET_ERR_PPP_SERVER;
            // One hook serves both PPP roles, so it alone is also given the protocol.
            return F_Hooks.ppp_open(protocol, port_type, ip, mask, adapter, extra, entry_index);
        default:
            return 0;
    }
}

u16 NET_EthernetOpen(u32 port_type, const char* ip, const char* mask, s32*, u32 extra, u32* entry_index) {
    // A full table or a failed open takes no entry: the next open gets the same index.
    const u32 index = F_EntryCount;
    if (index >= NET_INTERFACES) return NET_ERR_ETHERNET;
    if (!F_LinkLayerObtained) {
        F_LinkLayer = IPSTK_EthernetLinkLayerGet();
        // F_LinkLayerObtained stays 0 here, so the next open asks for the link layer again; after
        // a success every interface shares the one obtained.
        if (F_LinkLayer == nullptr) return NET_ERR_ETHERNET;
        F_LinkLayerObtained = 1;
    }
    IPSTK_If in = IPSTK_InterfaceAdd("EthNetV", F_LinkLayer, static_cast<const IPSTK_Driver*>(NETETHX_DriverGet()));
    if (in == nullptr) {
        VBS_Printf(VBS_EXPERT | NET_SUBSYSTEM_ID, "ETHERNET Protocol, Add Device Driver Failure\n");
        return NET_ERR_ADD_DRIVER;
    }
    const int error = IPSTK_InterfaceConfig(in, NET_IpAddressParse(ip), NET_IpAddressParse(mask), 0, 1);
    if (error != 0) {
        VBS_Printf(VBS_EXPERT | NET_SUBSYSTEM_ID, "ETHERNET Protocol, Open Device Driver Failure (%d)\n", error);
        // The index is reported even though the entry was not taken.
        if (entry_index != nullptr) *entry_index = index;
        return NET_ERR_OPEN_DRIVER;
    }
    // Counted once the stack has accepted both the driver and the address, so the failures above
    // leave the table as it was.
    F_EntryCount = index + 1;
    NET_InterfaceEntry& e = F_Table[index];
    e.protocol = NET_PROTOCOL_ETHERNET;
    e.port_type = port_type;
    // The text pointers are stored, not copied: the caller's strings must outlive the entry.
    e.ip_address = ip;
    e.net_mask = mask;
    e.link_layer = F_LinkLayer;
    e.interface = in;
    // The remainder keeps the slot inside the array however many interfaces are opened.
    u8* physical = F_PhysicalAddresses[F_PhysicalCount % NETETHX_DEVICES];
    NETETHX_PhysicalAddressGet(in, physical);
    e.physical_address = physical;
    ++F_PhysicalCount;
    e.extra = extra;
    e.flags = NET_FLAG_RUNNING | NET_FLAG_VALID;
    VBS_Printf(VBS_EXPERT | NET_SUBSYSTEM_ID, "Using ETHERNET Protocol: Ip:%s NetMask:%s\n", ip, mask);
    if (entry_index != nullptr) *entry_index = index;
    return 0;
}

// Address and mask come from the running stack rather than from the texts in the table. A bad
// index and an unused entry give the same error and leave info untouched, which lets F_Status walk
// the whole table.
u16 NET_InterfaceInfoGet(u32 entry_index, NET_InterfaceInfo* info) {
    if (entry_index >= NET_INTERFACES || (F_Table[entry_index].flags & NET_FLAG_VALID) == 0) return NET_ERR_QUERY;
    const NET_InterfaceEntry& e = F_Table[entry_index];
    IPSTK_If in = static_cast<IPSTK_If>(e.interface);
    info->protocol = e.protocol;
    info->port_type = e.port_type;
    info->ip_address = IPSTK_InterfaceAddressGet(in);
    info->net_mask = IPSTK_InterfaceMaskGet(in);
    info->link_layer = e.link_layer;
    info->interface = e.interface;
    info->physical_address = e.physical_address;
    info->extra = e.extra;
    info->running = (e.flags & NET_FLAG_RUNNING) ? 1 : 0;
    info->flag3 = (e.flags & 0x8u) ? 1 : 0;
    return 0;
}

// Returns 0 with the address filled in, 1 when no copper interface gave one, and 2 when the hook
// is missing. The search does not stop at the first hit, so with several copper interfaces the
// last one that answers wins.
u8 NET_PhysicalAddressGet(u8* address) {
    if (address == nullptr || F_EntryCount == 0) return 1;
    u8 result = 1;
    for (u32 i = 0; i < F_EntryCount && i < NET_INTERFACES; ++i) {
        if (F_Table[i].port_type != NET_PORT_COPPER) continue;
        if (F_Hooks.physical_address == nullptr) {
            result = 2;
        } else if (F_Hooks.physical_address(F_Table[i].interface, address) == 0) {
            result = 0;
        }
    }
    return result;
}

namespace {
u32 F_Parse(const char* text, bool* ok) {
    // A value of -1 marks a number with no digits yet, so 1..2.3 and 1.2.3 both fail the final
    // check.
    int octets[4] = {-1, -1, -1, -1};
    int index = 0, digits = 0;
    *ok = false;
    if (text == nullptr) return 0;
    const char* p = text;
    for (; *p != '\0'; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            // At most three digits keeps each number at 999 or less, so it cannot overflow before
            // the range check.
            if (++digits > 3) return 0;
            octets[index] = (octets[index] < 0 ? 0 : octets[index]) * 10 + (c - '0');
        } else if (c == '.') {
            if (index == 3) return 0;
            ++index;
            digits = 0;
        } else if (c == ' ') {
            // Leading spaces are skipped, and a space after the fourth number ends the parse,
            // whatever follows it. A space anywhere else is an error.
            if (index == 0 && digits == 0) continue;
            if (index == 3 && digits > 0) break;
            return 0;
        } else {
            return 0;
        }
    }
    u32 result = 0;
    for (int i = 0; i < 4; ++i) {
        if (octets[i] < 0 || octets[i] > 255) return 0;
        result |= static_cast<u32>(octets[i]) << (8 * i);
    }
    *ok = true;
    return result;
}
}  // namespace

u32 NET_IpAddressParse(const char* text) {
    bool ok;
    const u32 value = F_Parse(text, &ok);
    return ok ? value : 0xFFFFFFFFu;
}

u32 NET_IpAddressParseOrZero(const char* text) {
    bool ok;
    const u32 value = F_Parse(text, &ok);
    return ok ? value : 0;
}

// ---- Ping ------------------------------------------------------------------------------
u8 NET_PingRequest(const char* target) {
    // A non-empty target marks a ping in progress, so a second request gets 1 and the running one
    // is left alone. A null or overlong target gets 2. An empty one is accepted but starts
    // nothing.
    if (NET_PingData.target[0] != '\0') return 1;
    if (target == nullptr || std::strlen(target) >= NET_PING_TARGET_SIZE) return 2;
    std::snprintf(NET_PingData.target, sizeof NET_PingData.target, "%s", target);
    // One instead of 20 makes the next poll count down to zero and start the ping without delay.
    // The state returns to 0 because a finished ping leaves it at 2.
    NET_PingData.countdown = 1;
    NET_PingData.state = 0;
    if (F_TimerWakeReady) NU_Release_Semaphore(&F_TimerWake);
    return 0;
}

// Makes one step for each call and does not wait. State 0 counts down and starts the ping, state 1
// watches for an answer, and state 2 rests until NET_PingRequest sets 0 again.
void NET_PingPoll(void) {
    NET_Ping& p = NET_PingData;
    switch (p.state) {
        case 0:
            if (p.countdown > 0 && --p.countdown != 0) return;
            p.countdown = 20;
            if (p.target[0] == '\0') return;
            if (IPSTK_PingStart(p.target, 1, 4, &p.handle) != 0) {
                MON_StringPrint("\n*** Failure starting a Ping\n");
                // Clearing the target lets a new request in and allows the timer task to rest.
                p.target[0] = '\0';
                p.state = 2;
                return;
            }
            p.state = 1;
            return;
        case 1: {
            // A failed query, a reply, or three pings sent without a reply all end the ping below.
            // Replies are tested first, so an answer counts even when three have gone out.
            if (IPSTK_PingStatisticsGet(p.handle, &p.sent, &p.received) != 0) {
                MON_Printf("Failure getting Ping information\n");
            } else if (p.received > 0) {
                MON_StringPrint("\n*** Ping Success\n");
            } else if (p.sent >= 3) {
                MON_StringPrint("\n*** Ping No Response\n");
            } else {
                return;
            }
            p.state = 2;
            IPSTK_PingClose(p.handle);
            p.handle = nullptr;
            // Cleared last, because an empty target is what admits the next request; by then the
            // handle is closed and reset.
            p.target[0] = '\0';
            return;
        }
        default:
            return;
    }
}

// ---- Telnet operations -------------------------------------------------------------------
u16 NET_TelnetServerStart(void) { return NETTELNETD_Start(); }
u16 NET_TelnetStreamTableSet(NET_TelnetStreamTable* table) { return NETTELNETD_StreamTableSet(table); }
u16 NET_TelnetConsoleAttach(NET_TelnetSession session) { return NETTELNETD_ConsoleAttach(session); }
u16 NET_TelnetSend(NET_TelnetSession session, const char* text) { return NETTELNETD_Send(session, text); }
u16 NET_TelnetSessionClose(NET_TelnetSession session) { return NETTELNETD_SessionClose(session); }

// Takes the first free slot. A routine registered twice is called twice, and there is no way here
// to remove one.
u16 NET_TelnetCloseCallbackRegister(NET_TelnetCloseCallback routine) {
    for (NET_TelnetCloseCallback& slot : F_CloseCallbacks) {
        if (slot == nullptr) {
            slot = routine;
            return 0;
        }
    }
    return NET_ERR_CALLBACKS_FULL;
}

void NET_TelnetCloseCallbacksRun(NET_TelnetSession session) {
    for (NET_TelnetCloseCallback routine : F_CloseCallbacks)
        if (routine != nullptr) routine(session);
}

// ---- BOOTP request fill ---------------------------------------------------------------------
void NET_BootpFileNameFill(char* field, u32 size) {
    // Board 7 gives TARN7. The text is cut to size and stays terminated, provided size is not 0.
    std::snprintf(field, size, "TARN%u", static_cast<unsigned>(TARNX_BoardNumberGet()));
}

void NET_BootpServerNameFill(char* field, u32 size) { std::snprintf(field, size, "%s", "YARROBOOTP"); }
