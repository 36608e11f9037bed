// The "net" monitor commands: interface status, account, gateway, BOOTP flag,
// ping and the stored interface address and mask.
#include <cstdio>
#include <cstring>

#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/UTL/UTL.h"
#include "Core/NET/NETPRIV.h"
#include "Core/PRM/PRM.h"

namespace {

// Lets an operator inspect and change the network settings from the monitor. F_Cmds describes the
// command tree, and each handler opens its command with MON_CmdBegin, fetches its arguments by the
// names used in that table, and closes with MON_CmdEnd and a status. Settings are written to
// stored parameters, account changes go through the NET account functions, and a ping is only
// queued for the timer task. F_Status instead reads live values from the stack.
int F_Status(MON_CmdContext context);
int F_NewAccount(MON_CmdContext context);
int F_NewPassword(MON_CmdContext context);
int F_Gateway(MON_CmdContext context);
int F_Bootp(MON_CmdContext context);
int F_BootpSet(MON_CmdContext context);
int F_Ping(MON_CmdContext context);
int F_NetMask(MON_CmdContext context);
int F_IpAddress(MON_CmdContext context);

constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 D = MOP_ACCESS_DEVELOPER;

// The number after the help text is the depth in the tree, so row order matters: a row belongs to
// the nearest row above it that is one level higher. For example, net, newpassword, n and password
// stand at depths 1 to 4, and the handler sits on the last. bootp has both a handler and a child,
// so it works with or without on|off.
const MOP_CmdRecord F_Cmds[] = {
    {"net", nullptr, nullptr, "Net Subsystem Commands", 1, F},
    {"status", F_Status, nullptr, "Net Interface Status", 2, F},
    {"newaccount", nullptr, nullptr, "Update an account name", 2, F},
    {"n", nullptr, &MOP_ArgTypeUnsigned, "Which account number to update", 3, F},
    {"name", F_NewAccount, &MOP_ArgTypeString, "Update the account name", 4, F},
    {"newpassword", nullptr, nullptr, "Update an account password", 2, F},
    {"n", nullptr, &MOP_ArgTypeUnsigned, "Which account number to update", 3, F},
    {"password", F_NewPassword, &MOP_ArgTypeString, "Update the account password", 4, F},
    {"gateway", nullptr, nullptr, "Set Ethernet Gateway Ip Address", 2, F},
    {"newgateway", F_Gateway, &MOP_ArgTypeString, "Ethernet Gateway Ip Address", 3, F},
    {"bootp", F_Bootp, nullptr, "Set/Query BOOTP usage startup flag", 2, F},
    {"on|off", F_BootpSet, &MOP_ArgTypeOnOff, "<on|off>", 3, D},
    {"ping", nullptr, nullptr, "Ping An IP Address", 2, F},
    {"ipaddr", F_Ping, &MOP_ArgTypeString, "IP Address 1.2.3.4", 3, F},
    {"if", nullptr, &MOP_ArgTypeString, "Ethernet Interface <copper/fiber>", 2, F},
    {"netmask", nullptr, nullptr, "Set Ethernet Subnet Mask", 3, F},
    {"newnetmask", F_NetMask, &MOP_ArgTypeString, "Ethernet Subnet Mask", 4, F},
    {"ipaddr", nullptr, nullptr, "Set Ethernet IP Address", 3, F},
    {"newipaddr", F_IpAddress, &MOP_ArgTypeString, "Ethernet IP Address", 4, F},
};

// Reverses the parser's byte order: 0xC164A8C0 prints as 192.168.100.193. The longest result needs
// 16 bytes with its terminator.
void F_Dotted(u32 address, char* text, u32 size) {
    std::snprintf(text, size, "%u.%u.%u.%u", address & 0xFF, (address >> 8) & 0xFF, (address >> 16) & 0xFF,
                  (address >> 24) & 0xFF);
}

int F_Status(MON_CmdContext context) {
    MON_CmdBegin(context, "net status", 5, 0);
    // Indexed by the protocol number, so the order has to follow the NET_PROTOCOL values. The
    // names carry their own newline, which is why the fallback for an unknown number is a bare
    // newline.
    static const char* const protocols[] = {"SLIP\n", "PPP Client\n", "PPP Server\n", "ETHERNET\n"};
    for (u32 i = 0; i < NET_INTERFACES; ++i) {
        NET_InterfaceInfo info;
        // Unused table entries answer with an error and are passed over, so nothing is printed for
        // them.
        if (NET_InterfaceInfoGet(i, &info) != 0) continue;
        MON_CmdPrintf(context, 0, "Net Interface Port Information:\n");
        if (info.port_type == NET_PORT_COPPER) MON_CmdPrintf(context, 0, "Port Type:      COPPER\n");
        if (info.port_type == NET_PORT_FIBER) MON_CmdPrintf(context, 0, "Port Type:      FIBER\n");
        if (info.port_type == NET_PORT_VIRTUAL) MON_CmdPrintf(context, 0, "Port Type:      VIRTUAL\n");
        MON_CmdPrintf(context, 0, "Protocol:       %s", info.protocol < 4 ? protocols[info.protocol] : "\n");
        // An interface that is down shows no address, except for SLIP, which shows it regardless.
        if (info.running || info.protocol == NET_PROTOCOL_SLIP) {
            char text[16];
            F_Dotted(info.ip_address, text, sizeof text);
            MON_CmdPrintf(context, 0, "IP Address:     %s\n", text);
            F_Dotted(info.net_mask, text, sizeof text);
            MON_CmdPrintf(context, 0, "Net Mask:       %s\n", text);
        }
        u8 mac[6];
        if (NET_PhysicalAddressGet(mac) == 0)
            MON_CmdPrintf(context, 0, "MAC Address:    %02X:%02X:%02X:%02X:%02X:%02X\n", mac[0], mac[1], mac[2], mac[3],
                          mac[4], mac[5]);
        else
            MON_CmdPrintf(context, 0, "MAC Address:    ** UNKNOWN **\n");
        MON_CmdPrintf(context, 0, info.running ? "Protocol Link:  Running\n" : "Protocol Link:  Down\n");
    }
    char gateway[16];
    // This is the gateway the stack is using, which may differ from the one stored by net gateway.
    F_Dotted(IPSTK_DefaultGatewayGet(), gateway, sizeof gateway);
    MON_CmdPrintf(context, 0, "Default Gateway:%s\n", gateway);
    return MON_CmdEnd(context, 0);
}

// The account number typed: a copy 0..3.
bool F_Copy(MON_CmdContext context, u32* copy) {
    MOP_ArgIntegerGet("n", copy);
    if (*copy < NET_ACCOUNT_COPIES) return true;
    // Ends the command itself, so a caller that gets false must return without calling MON_CmdEnd
    // again.
    MON_CmdEnd(context, MON_ERR_CMD_FAILED, "Account number must be 0 to %u", NET_ACCOUNT_COPIES - 1);
    return false;
}

int F_NewAccount(MON_CmdContext context) {
    MON_CmdBegin(context, "net newaccount", 30, 0);
    u32 copy = 0;
    if (!F_Copy(context, &copy)) return 0;
    const char* name = MOP_ArgTextGet("name");
    // A name of exactly NET_ACCOUNT_SIZE characters is refused too, because the terminator needs
    // the last byte.
    if (std::strlen(name) >= NET_ACCOUNT_SIZE)
        return MON_CmdEnd(context, MON_ERR_CMD_FAILED, "Account name too long (%u characters at most)",
                          NET_ACCOUNT_SIZE - 1);
    const u16 status = NET_AccountNameWrite(copy, name);
    if (status == 0) {
        // Which of the account's copies changed, on the command and in the
        // event log.
        static const UTL_LogFamily family = {"NET", 0xFFFFFFFFu};
        static const UTL_LogEventDef event = {"ACCOUNT NAME", &family, 0x00000001u,
                                              {"account %lu", nullptr, nullptr, "access %lu"}};
        // 0xFFFF means not registered yet. The static keeps the label, so registration is skipped
        // once it has been assigned.
        static u16 label = 0xFFFF;
        if (label == 0xFFFF) UTL_LogLabelRegister("NET", &label);
        // The account number fills the first format of the event and the access level the last;
        // the two in between are unused and get 0.
        UTL_LogEvent(&event, label, copy, 0, 0, MOP_AccessLevelGet());
        MON_CmdPrintf(context, 0, "Account %lu name set to '%s'\n", static_cast<unsigned long>(copy), name);
    }
    return MON_CmdEnd(context, status);
}

int F_NewPassword(MON_CmdContext context) {
    MON_CmdBegin(context, "net newpassword", 30, 0);
    u32 copy = 0;
    if (!F_Copy(context, &copy)) return 0;
    const char* password = MOP_ArgTextGet("password");
    if (std::strlen(password) >= NET_ACCOUNT_SIZE)
        return MON_CmdEnd(context, MON_ERR_CMD_FAILED, "Password too long (%u characters at most)",
                          NET_ACCOUNT_SIZE - 1);
    // The servers log in only named accounts: a password given to a nameless
    // one would change nothing anyone can use.
    const char* name = NET_Data.account_names != nullptr ? NET_Data.account_names + copy * NET_ACCOUNT_SIZE : "";
    // Account names lie end to end in one block, so account 2 starts at twice NET_ACCOUNT_SIZE. If
    // the block could not be loaded, the name counts as empty and the command is refused here.
    if (name[0] == '\0')
        return MON_CmdEnd(context, MON_ERR_CMD_FAILED,
                          "Account %u has no name, so FTP and telnet do not use it: name it first (net newaccount %u "
                          "<name>)",
                          copy, copy);
    const u16 status = NET_AccountPasswordWrite(copy, password);
    // Worth telling the operator, because the same test makes NET_OptionsLoad fall back to the
    // default service address at start-up.
    if (status == 0 && NET_AccountDefaultPasswordInUse())
        MON_CmdPrintf(context, 0, "Note: another account still has the default password and still logs in\n");
    return MON_CmdEnd(context, status);
}

int F_Gateway(MON_CmdContext context) {
    MON_CmdBegin(context, "net gateway", 5, 0);
    const char* text = MOP_ArgTextGet("newgateway");
    // Changes the stored parameter; neither NET_Data.gateway nor the running stack is updated
    // here.
    return MON_CmdEnd(context, PRM_KeyElementWrite(NET_KEY_GATEWAY, 0, 0, text, 16));
}

int F_Bootp(MON_CmdContext context) {
    MON_CmdBegin(context, "net bootp", 5, 0);
    MON_CmdPrintf(context, 0, NET_Data.bootp ? "BOOTP Server usage is enabled\n" : "BOOTP Server usage is disabled\n");
    return MON_CmdEnd(context, 0);
}

int F_BootpSet(MON_CmdContext context) {
    MON_CmdBegin(context, "net bootp on|off", 5, 0);
    u32 on = 0;
    MOP_ArgIntegerGet("on|off", &on);
    // The value in memory changes before the write, so it holds for this run even if storing it
    // fails.
    NET_Data.bootp = on ? 1 : 0;
    // The parameter is transferred as two bytes, matching the read in NET_BootpFlagLoad, while the
    // field in NET_Data is narrower.
    const u16 value = NET_Data.bootp;
    return MON_CmdEnd(context, PRM_KeyWrite(NET_KEY_BOOTP_STARTUP, &value, 2));
}

int F_Ping(MON_CmdContext context) {
    MON_CmdBegin(context, "net ping", 5, 0);
    const char* target = MOP_ArgTextGet("ipaddr");
    // Returns before the ping is sent; the outcome is printed later by NET_PingPoll from the timer
    // task.
    const u8 result = NET_PingRequest(target);
    // A busy ping is reported as a message and the command still ends with status 0, unlike an
    // overlong address.
    if (result == 1) MON_CmdPrintf(context, 0, "\n*** Ping Is In Progress\n");
    if (result == 2)
        return MON_CmdEnd(context, MON_ERR_CMD_FAILED, "IP address too long (%u characters at most)",
                          NET_PING_TARGET_SIZE - 1);
    return MON_CmdEnd(context, 0);
}

// Shared by the two interface commands: key selects the stored parameter and argument names the
// table row whose text is written. The text is not checked as an address here.
int F_InterfaceWrite(MON_CmdContext context, u16 key, const char* argument) {
    const char* name = MOP_ArgTextGet("if");
    if (std::strcmp(name, "copper") != 0) {
        MON_CmdPrintf(context, 0, "\n*** Unknown Interface Name:  %s\n", name);
        // A small status would be read as a parameterized-error handle and
        // print whatever error that entry holds.
        return MON_CmdEnd(context, MON_ERR_CMD_FAILED, "The only interface is copper");
    }
    return MON_CmdEnd(context, PRM_KeyElementWrite(key, 0, 0, MOP_ArgTextGet(argument), 16));
}

int F_NetMask(MON_CmdContext context) {
    MON_CmdBegin(context, "net <if> netmask", 5, 0);
    return F_InterfaceWrite(context, NET_KEY_NET_MASK, "newnetmask");
}

int F_IpAddress(MON_CmdContext context) {
    MON_CmdBegin(context, "net ipaddr <if> <ipaddr>", 5, 0);
    // Printed before the interface name is checked, so the address is echoed even when the command
    // is then refused.
    MON_CmdPrintf(context, 0, "\n*** Ip: %s\n", MOP_ArgTextGet("newipaddr"));
    return F_InterfaceWrite(context, NET_KEY_IP_ADDRESS, "newipaddr");
}

}  // namespace

// NET_Initialize calls this before it reads the parameters, so the commands are registered even
// when that read fails.
void NET_CmdRegister(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }
