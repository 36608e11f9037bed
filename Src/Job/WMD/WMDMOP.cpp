// The link's monitor commands (`wmd`, `lockout`) and the packet trace.
#include <cstdio>
#include <cstring>

#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/VBS/VBS.h"
#include "Job/WMD/WMDPRIV.h"

namespace {

// Serves the monitor commands that show and change the link's state, and prints the packet trace.
// F_Cmds ties command words to handlers, which print through their MON_CmdContext and finish with
// MON_CmdEnd; WMDMOP_Register enters the table at start-up. The setting commands write shared
// state, such as WMD_DiagMaster and the trace byte of a command row, and WMD_PacketTrace reads the
// same state to decide whether a packet is shown. A packet that passes in verbose mode gets one
// header line, followed by its payload bytes from F_Dump.
constexpr u32 F_SERVICE = VBS_SERVICE | WMD_SUBSYSTEM_ID;

const char* F_EnDis(u8 on) { return on ? "EN" : "DIS"; }

// The argument is looked up by the keyword text of its table row, so the string here and the
// "enable|disable" rows of F_Cmds must stay the same. Any nonzero value becomes 1.
u8 F_Switch(void) {
    u32 value = 0;
    MOP_ArgIntegerGet("enable|disable", &value);
    return value ? 1 : 0;
}

int F_Status(MON_CmdContext c) {
    u32 state = 0;
    WMD_DeviceStateGet(&state);
    MON_CmdPrintf(c, 0, "\nWMD Status information\n");
    MON_CmdPrintf(c, 0, "  Current System Status is:               '%s'\n", WMD_DeviceStateNameGet(state));
    // Called for its return value, the protocol version. A negative one, such as the -1 stored at
    // start-up, is reported as not negotiated.
    const s16 version = WMD_ProtocolVersionAtLeast(0, nullptr);
    if (version < 0)
        MON_CmdPrintf(c, 0, "  Application Protocol Version:      Not negotiated yet\n");
    else
        MON_CmdPrintf(c, 0, "  Application Protocol Version:      %d\n", static_cast<s32>(version));
    MON_CmdPrintf(c, 0, "  Maximum available command handles: %d\n", WMD_COMMAND_HANDLES);
    MON_CmdPrintf(c, 0, "  Number command handles in use:     %d\n", static_cast<s32>(WMD_HandlesInUse));
    MON_CmdPrintf(c, 0, "  Maximum command handles used:      %d\n", static_cast<s32>(WMD_HandlesHighWater));
    MON_CmdPrintf(c, 0, "  Workstation connection state:      %s\n", WMD_Connected ? "Connected" : "Disconnected");
    return MON_CmdEnd(c, 0);
}

int F_ListCmd(MON_CmdContext c) {
    MON_CmdPrintf(c, 0, "\nWMD Command Dispatch Table Entries: (%d)\n", static_cast<s32>(WMD_CommandCount));
    MON_CmdPrintf(c, 0, "\nCode      Command Name     Verbose ?  Handler \n");
    MON_CmdPrintf(c, 0, "===== ==================== ========= =========\n");
    for (u16 i = 0; i < WMD_CommandCount; ++i) {
        const WMD_CommandEntry& e = WMD_Commands[i];
        // A row may carry either kind of handler; the status-returning one is shown when the plain
        // one is null.
        const void* handler = e.handler != nullptr ? reinterpret_cast<const void*>(e.handler)
                                                   : reinterpret_cast<const void*>(e.status_handler);
        // The name is padded or cut to 20 characters to keep the columns straight, and a null name
        // prints as blanks. Code 4 appears as 0004h.
        MON_CmdPrintf(c, 0, "%.4xh %-20.20s %-9s %08ph\n", static_cast<u32>(e.code), e.name != nullptr ? e.name : "",
                      e.trace ? "ENABLED" : "Disabled", handler);
    }
    return MON_CmdEnd(c, 0);
}

int F_PromptInfo(MON_CmdContext c) {
    u16 allocated = 0, high = 0;
    WMD_PromptCountGet(&allocated, &high);
    MON_CmdPrintf(c, 0, "\nPrompt Information:\n");
    MON_CmdPrintf(c, 0, "===================\n");
    MON_CmdPrintf(c, 0, "  Number available:  %u\n", static_cast<u32>(WMD_PROMPT_SLOTS));
    MON_CmdPrintf(c, 0, "  Number allocated:  %u\n", static_cast<u32>(allocated));
    MON_CmdPrintf(c, 0, "  Maximum allocated: %u\n", static_cast<u32>(high));
    MON_CmdPrintf(c, 0, "##  Next  Flags  ID    Type    Data   Buttons   Msg\n");
    // Free slots are listed too. WMD_PromptInfoLinePrint lays out the columns under the heading
    // above, so the two have to change together.
    for (u8 s = 0; s < WMD_PROMPT_SLOTS; ++s) WMD_PromptInfoLinePrint(c, s);
    MON_CmdPrintf(c, 0, "\nNOTE: a '*' next to the prompt # indicates a suspend condition\n");
    return MON_CmdEnd(c, 0);
}

int F_Diag(MON_CmdContext c) {
    MON_CmdPrintf(c, 0, "WMD Verbose output is %sabled\n", F_EnDis(WMD_DiagMaster));
    // The four kinds are listed only while the master flag is on, because WMD_PacketTrace does not
    // look at them otherwise.
    if (WMD_DiagMaster) {
        MON_CmdPrintf(c, 0, " COMMAND  diagnostics are %sabled\n", F_EnDis(WMD_DiagCommand));
        MON_CmdPrintf(c, 0, " RESPONSE diagnostics are %sabled\n", F_EnDis(WMD_DiagResponse));
        MON_CmdPrintf(c, 0, " UNS. MSG diagnostics are %sabled\n", F_EnDis(WMD_DiagUnsolicited));
        MON_CmdPrintf(c, 0, " UNS. ERR diagnostics are %sabled\n", F_EnDis(WMD_DiagError));
    }
    return MON_CmdEnd(c, 0);
}

int F_DiagSet(MON_CmdContext c) {
    // Only the master flag changes. The flags for the four kinds keep their values, so switching
    // verbose output off and on again brings back the earlier selection.
    WMD_DiagMaster = F_Switch();
    MON_CmdPrintf(c, 0, WMD_DiagMaster ? "WMD Verbose Messages ENabled\n" : "WMD Verbose Messages DISabled\n");
    return MON_CmdEnd(c, 0);
}

// Shared body of the show and set handlers below. With `set` it stores the argument first, so the
// printed line gives the new state. `format` needs exactly one %s, which receives EN or DIS.
int F_DiagFlag(MON_CmdContext c, volatile u8* flag, const char* format, bool set) {
    if (set) *flag = F_Switch();
    MON_CmdPrintf(c, 0, format, F_EnDis(*flag));
    return MON_CmdEnd(c, 0);
}

// A handler receives only the context, so each of these small functions fixes the flag, the text
// and whether to read an argument. Their F_Cmds rows come in the same show and set pairs.
int F_DiagCmd(MON_CmdContext c) { return F_DiagFlag(c, &WMD_DiagCommand, "COMMAND diagnostics are %sabled\n", false); }
int F_DiagCmdSet(MON_CmdContext c) { return F_DiagFlag(c, &WMD_DiagCommand, "COMMAND diagnostics are %sabled\n", true); }
int F_DiagResp(MON_CmdContext c) { return F_DiagFlag(c, &WMD_DiagResponse, "RESPONSE diagnostics are %sabled\n", false); }
int F_DiagRespSet(MON_CmdContext c) { return F_DiagFlag(c, &WMD_DiagResponse, "RESPONSE diagnostics are %sabled\n", true); }
int F_DiagUmsg(MON_CmdContext c) { return F_DiagFlag(c, &WMD_DiagUnsolicited, "UNS. MSG diagnostics are %sabled\n", false); }
int F_DiagUmsgSet(MON_CmdContext c) { return F_DiagFlag(c, &WMD_DiagUnsolicited, "UNS. MSG diagnostics are %sabled\n", true); }
int F_DiagUerr(MON_CmdContext c) { return F_DiagFlag(c, &WMD_DiagError, "UNS. ERR diagnostics are %sabled\n", false); }
int F_DiagUerrSet(MON_CmdContext c) { return F_DiagFlag(c, &WMD_DiagError, "UNS. ERR diagnostics are %sabled\n", true); }

// Finds the row named by the `code` argument. On failure it has already told the user, so a caller
// that gets null only ends the command with an error.
WMD_CommandEntry* F_CmdRow(MON_CmdContext c) {
    u32 code = 0;
    MOP_ArgIntegerGet("code", &code);
    WMD_CommandEntry* row = nullptr;
    // The range is tested before the cast: 10004h would otherwise be cut to 0004h and select a
    // different command.
    if (code > 0xFFFF || WMD_CommandFind(static_cast<u16>(code), &row) != 0) {
        MON_CmdPrintf(c, 0, "\nThe command code %.4Xh is invalid\nUse 'wmd listcmd' to see a list of commands\n", code);
        return nullptr;
    }
    return row;
}

int F_Cmd(MON_CmdContext c) {
    WMD_CommandEntry* row = F_CmdRow(c);
    if (row == nullptr) return MON_CmdEnd(c, WMD_ERR_INVALID_COMMAND_CODE);
    MON_CmdPrintf(c, 0, "Command '%s' verbose output is %sABLED\n", row->name, row->trace ? "EN" : "DIS");
    return MON_CmdEnd(c, 0);
}

int F_CmdSet(MON_CmdContext c) {
    WMD_CommandEntry* row = F_CmdRow(c);
    if (row == nullptr) return MON_CmdEnd(c, WMD_ERR_INVALID_COMMAND_CODE);
    // Takes effect in the trace only while the master flag and the COMMAND or RESPONSE flag are on
    // as well.
    row->trace = F_Switch();
    MON_CmdPrintf(c, 0, row->trace ? "Verbose dump for command '%s' is ENABLED\n"
                                   : "Verbose dump for command '%s' is DISABLED\n",
                  row->name);
    return MON_CmdEnd(c, 0);
}

int F_CmdAll(MON_CmdContext c) {
    const u8 on = F_Switch();
    WMD_CommandTraceAllSet(on);
    MON_CmdPrintf(c, 0, "All commands have been %sabled\n", on ? "en" : "dis");
    return MON_CmdEnd(c, 0);
}

int F_Uerr(MON_CmdContext c) {
    u32 code = 0;
    MOP_ArgIntegerGet("code", &code);
    // Printed before the report is made, so this line announces the attempt and says nothing of
    // its outcome.
    MON_CmdPrintf(c, 0, "Sending unsolicited error %.4u to workstation\n", code);
    WMD_UnsolicitedErrorReport(static_cast<u16>(code));
    return MON_CmdEnd(c, 0);
}

int F_Umsg(MON_CmdContext c) {
    MON_CmdPrintf(c, 0, "WMD Unsolicited Messages are %sabled\n", F_EnDis(WMD_UnsolicitedEnabled));
    return MON_CmdEnd(c, 0);
}

int F_UmsgSet(MON_CmdContext c) {
    const u8 on = F_Switch();
    WMD_UnsolicitedMessagesEnable(on);
    MON_CmdPrintf(c, 0, on ? "WMD Unsolicited Messages enabled\n" : "WMD Unsolicited Messages disabled\n");
    return MON_CmdEnd(c, 0);
}

int F_Lockout(MON_CmdContext c) {
    MON_CmdPrintf(c, 0, "Workstation lockout is %sabled\n", F_EnDis(WMD_LockoutActive()));
    return MON_CmdEnd(c, 0);
}

int F_LockoutSet(MON_CmdContext c) {
    const u16 status = WMD_LockoutSet(F_Switch());
    // WMD_LockoutSet returns 1 when the device is in neither the ready nor the lockout state. That
    // is not an entry of the error list, so it is turned into MON_ERR_CMD_FAILED with a text;
    // other results are passed on as they are.
    if (status == 1) {
        MON_CmdPrintf(c, 0, "Lockout failed: device is not idle\n");
        return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Lockout failed: device is not idle");
    }
    return MON_CmdEnd(c, status);
}

constexpr u8 X = MOP_ACCESS_EXPERT;
constexpr u8 FLD = MOP_ACCESS_FIELD;
const MOP_ArgType* const ED = &MOP_ArgTypeEnableDisable;
const char* const EDH = "<enable|disable>";
// The number in each row is its depth, and a row belongs to the nearest row above it that is one
// level up, so the order matters. "enable|disable" at 4 under "resp" at 3, "diag" at 2 and "wmd"
// at 1 makes `wmd diag resp enable`. Rows with a null handler only group the rows beneath them.
const MOP_CmdRecord F_Cmds[] = {
    {"wmd", F_Status, nullptr, "Show WMD subsystem status", 1, X},
    {"listcmd", F_ListCmd, nullptr, "Display current ZEDA command registrations", 2, X},
    {"promptinfo", F_PromptInfo, nullptr, "Show information about workstation prompts", 2, X},
    {"diag", F_Diag, nullptr, "Display WMD diagnostic information", 2, X},
    {"enable|disable", F_DiagSet, ED, EDH, 3, X},
    {"cmd", F_DiagCmd, nullptr, "Display WMD diag mode for command msgs", 3, X},
    {"enable|disable", F_DiagCmdSet, ED, EDH, 4, X},
    {"resp", F_DiagResp, nullptr, "Display WMD diag mode for response msgs", 3, X},
    {"enable|disable", F_DiagRespSet, ED, EDH, 4, X},
    {"umsg", F_DiagUmsg, nullptr, "Display WMD diag mode for unsolicited msgs", 3, X},
    {"enable|disable", F_DiagUmsgSet, ED, EDH, 4, X},
    {"uerr", F_DiagUerr, nullptr, "Display WMD diag mode for unsolicited errors", 3, X},
    {"enable|disable", F_DiagUerrSet, ED, EDH, 4, X},
    {"cmd", nullptr, nullptr, "Control WMD diag for specific commands", 2, X},
    {"all", nullptr, nullptr, "Control diag output for all commands", 3, X},
    {"enable|disable", F_CmdAll, ED, EDH, 4, X},
    {"code", F_Cmd, &MOP_ArgTypeHex, "ZEDA command code in hexadecimal", 3, X},
    {"enable|disable", F_CmdSet, ED, EDH, 4, X},
    {"uerr", nullptr, nullptr, "Send unsolicited error msg to workstation", 2, X},
    {"code", F_Uerr, &MOP_ArgTypeUnsigned, "<error code>", 3, X},
    {"umsg", F_Umsg, nullptr, "Display unsolicited msg enable state", 2, X},
    {"enable|disable", F_UmsgSet, ED, EDH, 3, X},
    {"lockout", F_Lockout, nullptr, "Display workstation lockout state", 1, FLD},
    {"enable|disable", F_LockoutSet, ED, EDH, 2, FLD},
};

void F_Dump(const RIF_Packet* packet) {
    // The first byte counts the bytes after itself, hence the one added. A packet that is no
    // longer than its header prints nothing.
    const u32 total = static_cast<u32>(packet[0]) + 1;
    if (total <= RIF_HEADER_SIZE) return;
    const u32 payload = total - RIF_HEADER_SIZE;
    // Eight bytes to a line: a payload of 10 gives a line marked 00h with eight bytes and one
    // marked 08h with two.
    for (u32 at = 0; at < payload; at += 8) {
        char line[64];
        u32 n = static_cast<u32>(UTL_Snprintf(line, sizeof line, " Data [%.2Xh]: ", at));
        // Each byte adds three characters, and the last test leaves room for them and the
        // terminating null. A full line takes 13 + 8 * 3 = 37 characters of the 64.
        for (u32 i = at; i < payload && i < at + 8 && n + 3 < sizeof line; ++i)
            n += static_cast<u32>(UTL_Snprintf(line + n, sizeof line - n, "%.2X ", static_cast<u32>(packet[RIF_HEADER_SIZE + i])));
        VBS_Printf(F_SERVICE, "%s\n", line);
    }
}

}  // namespace

void WMDMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }

// With verbose output off, a command still gets one short customer line. With it on, the packet's
// kind picks the flags that may suppress it and the layout of the header line. `tick` is the
// starting time from which the elapsed time is counted.
void WMD_PacketTrace(const RIF_Packet* packet, u8 kind, WMD_CommandHandle handle, u32 tick) {
    // The code travels most significant byte first: bytes 01 and 23 make 0123h.
    const u16 code = static_cast<u16>(packet[6] << 8 | packet[7]);
    WMD_CommandEntry* row = nullptr;
    // Looked up for commands only. A response carries no command name here and is matched through
    // its handle further down.
    const bool known = kind == WMD_TRACE_COMMAND && WMD_CommandFind(code, &row) == 0;
    if (!WMD_DiagMaster) {
        // Code 4 gets no customer line; other codes do, including those that are not registered.
        if (kind == WMD_TRACE_COMMAND && code != 4)
            VBS_Printf(VBS_CUSTOMER | WMD_SUBSYSTEM_ID, "Workstation Command: h=%.2X %.2X%.2Xh '%s'\n",
                       static_cast<u32>(handle), static_cast<u32>(packet[6]), static_cast<u32>(packet[7]),
                       known ? row->name : "Unknown");
        return;
    }
    // The firmware's formatter has no floating conversions: the times are
    // made with the C library's.
    const double now = static_cast<double>(WMD_TickNow()) * 0.05;
    // One tick is 0.05 seconds. With the clock at 1040 and `tick` at 1000, the line shows
    // t=52.000(2.000).
    const double since = now - static_cast<double>(tick) * 0.05;
    char times[48];
    std::snprintf(times, sizeof times, "t=%6.3lf(%.3lf)", now, since);
    // Unsolicited packets answer no command, so their lines give the present time without an
    // elapsed one.
    char at[24];
    std::snprintf(at, sizeof at, "t=%6.3lf", now);
    switch (kind) {
        case WMD_TRACE_COMMAND:
            // A registered command needs both the COMMAND flag and its own trace byte. An
            // unregistered one is shown whatever the COMMAND flag says, as it has no row in which
            // to switch it on.
            if (known && !(WMD_DiagCommand && row->trace)) return;
            VBS_Printf(F_SERVICE, "CMD:  %s L=%.2X S=%.2X Code:%.2X%.2X h=%.2x '%s'\n", times,
                       static_cast<u32>(packet[0]), static_cast<u32>(packet[4]), static_cast<u32>(packet[6]),
                       static_cast<u32>(packet[7]), static_cast<u32>(handle), known ? row->name : "Unknown");
            break;
        case WMD_TRACE_RESPONSE: {
            // The handle is checked against the table size before it is used as an index. The
            // entry must still be in use, so a response has to be traced before its handle is
            // freed.
            if (!WMD_DiagResponse || handle >= WMD_COMMAND_HANDLES || !WMD_Handles[handle].in_use) return;
            WMD_CommandEntry* command = nullptr;
            // The filter is the trace byte of the command being answered, found through the code
            // kept in the handle entry rather than the code in the packet. Unlike an unknown
            // command, a response without a row is dropped.
            if (WMD_CommandFind(WMD_Handles[handle].code, &command) != 0 || !command->trace) return;
            VBS_Printf(F_SERVICE, "RESP: %s L=%.2X S=%.2X Dst=%.2X Src=%.2X h=%.2X Code:%.2X%.2X\n", times, static_cast<u32>(packet[0]), static_cast<u32>(packet[4]), static_cast<u32>(packet[2]),
                       static_cast<u32>(packet[3]), static_cast<u32>(handle), static_cast<u32>(packet[6]),
                       static_cast<u32>(packet[7]));
            break;
        }
        case WMD_TRACE_UNSOLICITED_STATUS:
            if (!WMD_DiagUnsolicited) return;
            VBS_Printf(F_SERVICE, "URSP: %s L=%.2X Dst:%.2X Src:%.2X Code:%.2X%.2X\n", at,
                       static_cast<u32>(packet[0]), static_cast<u32>(packet[2]), static_cast<u32>(packet[3]),
                       static_cast<u32>(packet[6]), static_cast<u32>(packet[7]));
            break;
        case WMD_TRACE_UNSOLICITED_ERROR:
            if (!WMD_DiagError) return;
            VBS_Printf(F_SERVICE, "UERR: %s L=%.2X Dst:%.2X Src:%.2X Code: %.2X%.2X\n", at,
                       static_cast<u32>(packet[0]), static_cast<u32>(packet[2]), static_cast<u32>(packet[3]),
                       static_cast<u32>(packet[6]), static_cast<u32>(packet[7]));
            break;
        default:
            VBS_Printf(F_SERVICE, "WMD INTERNAL SOFTWARE ERROR: Invalid MSGDUMP type in WMDUTIL\n");
            // Leaves without the dump, which is meant for the kinds handled above.
            return;
    }
    F_Dump(packet);
}
