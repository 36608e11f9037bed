// The "scan" command tree: points and groups with their states, bypasses,
// scan times, and (developer level) forcing simulated inputs.
#include <cstring>

#include "Board/IOS/IOSPRIV.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/UTL/UTL.h"
#include "Prd/PRD.h"

namespace {

// Answers the scan commands by walking the point and group tables next to their live state in
// IOS_G, and passes changes on to the bypass and simulation calls. A handler copies its arguments
// first, opens its output with F_Begin, and closes it with MON_CmdEnd, or with F_NotFound when it
// refuses the request. Bypass changes first go through F_Held. The listings take no scanner lock
// here, so one listing can mix values from successive passes.
constexpr u32 F_NAME_MAX = 41;

// Declared ahead because F_Cmds takes these addresses before the bodies appear.
int F_Groups(MON_CmdContext context);
int F_Bits(MON_CmdContext context);
int F_Presence(MON_CmdContext context);
int F_BClear(MON_CmdContext context);
int F_BStatus(MON_CmdContext context);
int F_Time(MON_CmdContext context);
int F_TimeClear(MON_CmdContext context);
int F_Events(MON_CmdContext context);
int F_Name(MON_CmdContext context);
int F_Addr(MON_CmdContext context);
int F_OnOff(MON_CmdContext context);
int F_Bypass(MON_CmdContext context);
int F_ScanOnOff(MON_CmdContext context);
int F_Force(MON_CmdContext context);
int F_Release(MON_CmdContext context);

// The number in each entry is what MOP_ArgIntegerGet hands to F_Bypass, where any non-zero value
// means set.
const MOP_Keyword F_BypassWords[] = {{"bon", "Set bit bypass on", 1}, {"boff", "Set bit bypass off", 0}};
const MOP_ArgType F_ArgBypass = {"bon_boff", nullptr, MOP_KEYWORD_COUNT(F_BypassWords), F_BypassWords, 0, nullptr, 0,
                                 nullptr};
const MOP_Keyword F_ScanWords[] = {{"son", "Set group scanning on", 1}, {"soff", "Set group scanning off", 0}};
const MOP_ArgType F_ArgScan = {"son_soff", nullptr, MOP_KEYWORD_COUNT(F_ScanWords), F_ScanWords, 0, nullptr, 0,
                               nullptr};

constexpr u8 D = MOP_ACCESS_DEVELOPER;
constexpr u8 F = MOP_ACCESS_FIELD;

// The number after the help text is the depth, and a record belongs to the nearest earlier record
// one level up: "clear" sits under "time", "value" under "force". Order therefore matters. The
// keyword strings "ioname", "bon|boff" and "value" are also the keys by which the handlers fetch
// their arguments, so rename both places together.
const MOP_CmdRecord F_Cmds[] = {
    {"scan", nullptr, nullptr, "I/O scanner commands", 1, F},
    {"groups", F_Groups, nullptr, "Show all I/O groups", 2, F},
    {"bits", F_Bits, nullptr, "Show all I/O bits", 2, F},
    {"presence", F_Presence, nullptr, "Show all 'presence' bits", 2, F},
    {"bclear", F_BClear, nullptr, "Clear all I/O bypasses", 2, F},
    {"bstatus", F_BStatus, nullptr, "Show all I/O bypasses", 2, F},
    {"time", F_Time, nullptr, "Show scanner update times", 2, F},
    {"clear", F_TimeClear, nullptr, "Clear scanner update times", 3, F},
    {"events", F_Events, nullptr, "Show I/O bits with events", 2, F},
    {"ioname", F_Name, &MOP_ArgTypeString, "Show bit/group status", 2, F},
    {"addr", F_Addr, nullptr, "Show remote bit/group address", 3, F},
    {"on|off", F_OnOff, &MOP_ArgTypeOnOff, "Set bit on/off", 3, F},
    {"bon|boff", F_Bypass, &F_ArgBypass, "Set bit bypass on/off", 3, F},
    {"son|soff", F_ScanOnOff, &F_ArgScan, "Set group scanning on/off", 3, F},
    {"force", nullptr, nullptr, "Force a simulated input", 3, D},
    {"value", F_Force, &MOP_ArgTypeHex, "Bit state (0/1) or group value (hex)", 4, D},
    {"release", F_Release, nullptr, "Hand a forced input back to the board", 3, D},
};

// The limit passed on is F_NAME_MAX, so the caller's buffer must be at least that long.
void F_NameArg(char* name) { MOP_ArgStringGet("ioname", name, F_NAME_MAX); }

// A group counts as scanned only if it has some way to reach its board and scanning is enabled.
// Otherwise its value is not being refreshed, and the line printers show asterisks in place of
// flags.
bool F_Scanned(u16 g) {
    const IOS_GroupDescriptor& d = IOS_GroupTable[g];
    return (d.access != nullptr || d.remote != nullptr) && IOS_G.groups[g].scan_enabled != 0;
}

void F_PointLine(MON_CmdContext context, u16 p, bool header) {
    if (header) MON_CmdPrintf(context, 0, "\nBit Name                  State  Group                   Bit Mask\n\n");
    const IOS_PointDescriptor& d = IOS_PointTable[p];
    // Four flag characters, with the fifth byte left as the terminator. An inverted point that is
    // on, bypassed and bypassable prints as "~1xb"; one in an unscanned group stays "****". The
    // digit is the logical state, after inversion.
    char state[5] = "****";
    if (F_Scanned(d.group)) {
        const IOS_GroupState& s = IOS_G.groups[d.group];
        state[0] = d.inverted != 0 ? '~' : ' ';
        state[1] = (s.value & d.mask) != 0 ? '1' : '0';
        state[2] = (s.bypass & d.mask) != 0 ? 'x' : ' ';
        state[3] = d.bypassable != 0 ? 'b' : ' ';
    }
    MON_CmdPrintf(context, 0, "\r%-40s %s %-20s %08lXh\n", d.name, state, IOS_GroupTable[d.group].name, d.mask);
}

void F_GroupLine(MON_CmdContext context, u16 g, bool header) {
    if (header)
        MON_CmdPrintf(context, 0,
                      "\nGroup Name                 Status Value     Converted Value  Failed Accesses\n\n");
    const IOS_GroupDescriptor& d = IOS_GroupTable[g];
    const IOS_GroupState& s = IOS_G.groups[g];
    char status[3] = "**";
    if (F_Scanned(g)) {
        status[0] = s.bypass != 0 ? 'x' : ' ';
        status[1] = d.group_bypassable != 0 ? 'b' : ' ';
    }
    char text[48] = "";
    const char* units = "";
    double converted[1] = {0.0};
    u32 kind = 0;
    // A group without a conversion function is normal and leaves the converted column blank. Other
    // failures are spelled out in that column, so the raw value is still printed either way.
    const u16 convert = IOS_GroupValueConvert(&g, converted, &kind, &units);
    if (convert == 0) {
        UTL_ValueFormat(converted, kind & 0xFFu, text);
        if (units == nullptr) units = "";
    } else {
        units = "";
        if (convert != IOS_ERR_NO_CONVERSION) UTL_Sprintf(text, "conversion error %u", static_cast<u32>(convert));
    }
    MON_CmdPrintf(context, 0, "\r%-30s %s %08lXh %-8s %3s %5ld\n", d.name, status, s.value, text, units,
                  static_cast<s32>(s.failed));
}

int F_Begin(MON_CmdContext context, const char* text) { return MON_CmdBegin(context, text, 30, 0); }

// A command that could not do what it was asked ends failed with its reason:
// a result line of success would let a script (or an operator) take a bypass
// or a point that was never there for one that was.
int F_NotFound(MON_CmdContext context, const char* text) {
    // The reason goes through "%s" so that a percent sign in it would be printed, not taken as a
    // format. The return value ends the command, so callers return it directly and print nothing
    // after it.
    return MON_CmdEnd(context, MON_ERR_CMD_FAILED, "%s", text);
}

int F_Groups(MON_CmdContext context) {
    F_Begin(context, "scan groups");
    for (u16 g = 0; g < IOS_GROUP_COUNT; ++g) F_GroupLine(context, g, g == 0);
    return MON_CmdEnd(context, 0);
}

int F_Bits(MON_CmdContext context) {
    F_Begin(context, "scan bits");
    for (u16 p = 0; IOS_PointTable[p].name != nullptr; ++p) {
        F_PointLine(context, p, p == 0);
        // Sleeps one tick after every 25 points, first after index 24, so that a long listing lets
        // other tasks run.
        if ((p + 1) % 25 == 0) NU_Sleep(1);
    }
    return MON_CmdEnd(context, 0);
}

int F_Presence(MON_CmdContext context) {
    F_Begin(context, "scan presence");
    bool first = true;
    for (u16 p = 0; IOS_PointTable[p].name != nullptr; ++p) {
        // Presence points are recognised purely by an '&' somewhere in the name. The header goes
        // with the first match, since index 0 need not be one.
        if (std::strchr(IOS_PointTable[p].name, '&') == nullptr) continue;
        F_PointLine(context, p, first);
        first = false;
    }
    return MON_CmdEnd(context, 0);
}

// A bypass changes what every reader of the point reads, a running
// mechanism's sequence among them, and the scanner does not know whose
// point it is: set or cleared while no holder has a device or the plate.
bool F_Held(MON_CmdContext context) {
    // Callers invoke this after F_Begin, and on true they return 0 at once without calling
    // MON_CmdEnd or touching any bypass.
    return PRD_HolderLineRefused(context, PRD_HOLD_DEVICES | PRD_HOLD_PLATE);
}

int F_BClear(MON_CmdContext context) {
    F_Begin(context, "scan bclear");
    if (F_Held(context)) return 0;
    const u16 status = IOS_BypassClearAll();
    // A refusal for lack of access ends the command with that status, so the message below is not
    // printed for it.
    if (status == IOS_ERR_ACCESS) return MON_CmdEnd(context, status);
    MON_CmdPrintf(context, 0, "All bypassing cleared\n");
    return MON_CmdEnd(context, 0);
}

int F_BStatus(MON_CmdContext context) {
    F_Begin(context, "scan bstatus");
    if (IOS_AnyBypassActive() == 0) {
        MON_CmdPrintf(context, 0, "No I/O bypass flags are set\n");
        return MON_CmdEnd(context, 0);
    }
    MON_CmdPrintf(context, 0, "I/O bypass flags are set... creating list\n");
    bool first = true;
    for (u16 p = 0; IOS_PointTable[p].name != nullptr; ++p) {
        const IOS_PointDescriptor& d = IOS_PointTable[p];
        // Points whose name starts with an underscore are left out of the list even when bypassed.
        // The flag check above still counts whatever IOS_AnyBypassActive counts, so the heading
        // can appear with no lines under it.
        if ((IOS_G.groups[d.group].bypass & d.mask) == 0 || d.name[0] == '_') continue;
        F_PointLine(context, p, first);
        first = false;
    }
    // The group table has other columns than the point table, so it gets its own header.
    first = true;
    for (u16 g = 0; g < IOS_GROUP_COUNT; ++g) {
        // Only groups named with the AI_ prefix are listed whole; bypasses in other groups show up
        // through their points above.
        if (!IOSUTIL_PrefixCompare("AI_", IOS_GroupTable[g].name) || IOS_G.groups[g].bypass == 0) continue;
        F_GroupLine(context, g, first);
        first = false;
    }
    return MON_CmdEnd(context, 0);
}

int F_Time(MON_CmdContext context) {
    F_Begin(context, "scan time");
    // Times are kept in microseconds and printed as milliseconds with three decimals. The zero
    // padding matters: 2007 prints as 2.007, where plain %ld would give 2.7.
    MON_CmdPrintf(context, 0, "Scan time     = %5ld.%03ld ms\n", static_cast<s32>(IOS_G.last_us / 1000),
                  static_cast<s32>(IOS_G.last_us % 1000));
    MON_CmdPrintf(context, 0, "Max scan time = %5ld.%03ld ms\n", static_cast<s32>(IOS_G.max_us / 1000),
                  static_cast<s32>(IOS_G.max_us % 1000));
    MON_CmdPrintf(context, 0, "Ave scan time = %5ld.%03ld ms\n", static_cast<s32>(IOS_G.average_us / 1000),
                  static_cast<s32>(IOS_G.average_us % 1000));
    MON_CmdPrintf(context, 0, "Max remote accesses = %d\n", static_cast<int>(IOS_G.remote_accesses));
    return MON_CmdEnd(context, 0);
}

int F_TimeClear(MON_CmdContext context) {
    F_Begin(context, "scan time clear");
    // The maximum has to be cleared by hand because IOSCORE_Pass only ever raises it. The last
    // time is overwritten on each pass and the average drifts to the new level by a 1/32 weight,
    // so neither is reset here.
    IOS_G.max_us = 0;
    IOS_G.remote_accesses = 0;
    return MON_CmdEnd(context, 0);
}

int F_Events(MON_CmdContext context) {
    F_Begin(context, "scan events");
    MON_CmdPrintf(context, 0, "\nName                      Egroup\n\n");
    for (IOS_PointHandle* h = IOS_G.notify_head; h != nullptr; h = h->next) {
        // Nucleus object names are eight characters long, so the ninth zeroed byte keeps the
        // string terminated for printing.
        CHAR name[9] = {};
        UNSIGNED flags = 0;
        UNSIGNED waiting = 0;
        NU_TASK* first = nullptr;
        NU_Event_Group_Information(static_cast<NU_EVENT_GROUP*>(h->event_group), name, &flags, &waiting, &first);
        MON_CmdPrintf(context, 0, "%-25s %-8s\n", IOS_PointTable[h->point].name, name);
    }
    return MON_CmdEnd(context, 0);
}

int F_Name(MON_CmdContext context) {
    char name[F_NAME_MAX];
    F_NameArg(name);
    F_Begin(context, "scan");
    bool found = false;
    bool first = true;
    for (u16 p = 0; IOS_PointTable[p].name != nullptr; ++p) {
        // The name is matched as a prefix, so one command can list a whole family of points and
        // groups, for example everything starting with AI_.
        if (!IOSUTIL_PrefixCompare(name, IOS_PointTable[p].name)) continue;
        F_PointLine(context, p, first);
        first = false;
        found = true;
    }
    // Restarts the header for the group table, except in a timed update, where the group lines
    // come without one.
    first = context != MON_CONTEXT_TIMED_UPDATE;
    for (u16 g = 0; g < IOS_GROUP_COUNT; ++g) {
        if (!IOSUTIL_PrefixCompare(name, IOS_GroupTable[g].name)) continue;
        F_GroupLine(context, g, first);
        first = false;
        found = true;
    }
    if (!found) return F_NotFound(context, "I/O name not found");
    return MON_CmdEnd(context, 0);
}

int F_Addr(MON_CmdContext context) {
    char name[F_NAME_MAX];
    F_NameArg(name);
    F_Begin(context, "scan addr");
    u16 group = 0;
    // Only group names are looked up here; a point name ends as not found.
    if (IOS_GroupFind(name, &group, 0) != 0) return F_NotFound(context, "I/O name not found");
    u16 board = 0;
    u16 reg = 0;
    const u16 status = IOS_GroupRemoteAddressGet(&group, &board, &reg);
    // A group without a remote address is a valid answer, so its registered description is printed
    // and the command still ends with success. The text starts empty so that there is something to
    // print if no description is supplied.
    if (status != 0) {
        const char* text = "";
        ERR_DescriptionGet(status, &text);
        MON_CmdPrintf(context, 0, "%s\n", text);
    } else {
        MON_CmdPrintf(context, 0, "IO group [%s] remote board ID = %04Xh Reg = %04Xh\n", IOS_GroupTable[group].name,
                      static_cast<u32>(board), static_cast<u32>(reg));
    }
    return MON_CmdEnd(context, 0);
}

int F_OnOff(MON_CmdContext context) {
    char name[F_NAME_MAX];
    F_NameArg(name);
    F_Begin(context, "scan on/off");
    // The lookup only chooses the reason: an unknown name is reported as such, a known one as not
    // allowed. Both end as failed and no point is changed.
    if (IOS_PointFind(name, nullptr, 0) != 0) return F_NotFound(context, "I/O name not found");
    return F_NotFound(context, "Command not allowed in production firmware");
}

int F_Bypass(MON_CmdContext context) {
    char name[F_NAME_MAX];
    F_NameArg(name);
    u32 on = 0;
    MOP_ArgIntegerGet("bon|boff", &on);
    F_Begin(context, "scan bypass");
    if (F_Held(context)) return 0;
    IOS_PointHandle handle{};
    u16 group = 0;
    // Points are tried before groups, so a name found in both tables acts on the point. The handle
    // is filled by the lookup and then names the point for the bypass call and the message.
    if (IOS_PointFind(name, &handle, 0) == 0) {
        const u16 status = on != 0 ? IOS_PointBypassOn(&handle) : IOS_PointBypassOff(&handle);
        // The status is handed to MON_CmdEnd unchanged, and the confirmation below is reached only
        // when the bypass call returned 0.
        if (status != 0) return MON_CmdEnd(context, status);
        MON_CmdPrintf(context, 0, "IO bit [%s] Bypass %s\n", IOS_PointTable[handle.point].name,
                      on != 0 ? "Set" : "Cleared");
    } else if (IOS_GroupFind(name, &group, 0) == 0) {
        const u16 status = on != 0 ? IOS_GroupBypassOn(&group) : IOS_GroupBypassOff(&group);
        if (status != 0) return MON_CmdEnd(context, status);
        MON_CmdPrintf(context, 0, "IO group [%s] Bypass %s\n", IOS_GroupTable[group].name,
                      on != 0 ? "Set" : "Cleared");
    } else {
        return F_NotFound(context, "I/O name not found");
    }
    return MON_CmdEnd(context, 0);
}

int F_ScanOnOff(MON_CmdContext context) {
    char name[F_NAME_MAX];
    F_NameArg(name);
    F_Begin(context, "scan son/soff");
    // A null handle asks only whether the group exists. As with on/off, a known name is still
    // refused and scanning stays as it was.
    if (IOS_GroupFind(name, nullptr, 0) != 0) return F_NotFound(context, "I/O group name not found");
    return F_NotFound(context, "Command not allowed in production firmware");
}

int F_Force(MON_CmdContext context) {
    char name[F_NAME_MAX];
    F_NameArg(name);
    u32 value = 0;
    MOP_ArgIntegerGet("value", &value);
    F_Begin(context, "scan force");
    IOS_PointHandle handle{};
    u16 status = 0;
    if (IOS_PointFind(name, &handle, 0) == 0) {
        // The range check must come before the cast to u8: 0x100 would be cut to 0 and force the
        // bit off. Group values skip this check and use the full 32 bits.
        if (value > 1) return F_NotFound(context, "A bit is forced to 0 or 1");
        status = IOS_SimPointForce(name, static_cast<u8>(value));
        if (status == 0)
            MON_CmdPrintf(context, 0, "IO bit [%s] forced %s\n", IOS_PointTable[handle.point].name,
                          value != 0 ? "on" : "off");
    } else {
        u16 group = 0;
        if (IOS_GroupFind(name, &group, 0) != 0) return F_NotFound(context, "I/O name not found");
        status = IOS_SimGroupForce(name, value);
        if (status == 0) MON_CmdPrintf(context, 0, "IO group [%s] forced to %08lXh\n", IOS_GroupTable[group].name, value);
    }
    // This status gets its own wording because its registered text speaks of assigning a bit to an
    // event group, which would mislead here. Other statuses, 0 included, go to MON_CmdEnd as they
    // are.
    if (status == IOS_ERR_NOT_INPUT) return F_NotFound(context, "Only inputs can be forced");
    return MON_CmdEnd(context, status);
}

int F_Release(MON_CmdContext context) {
    char name[F_NAME_MAX];
    F_NameArg(name);
    F_Begin(context, "scan release");
    if (IOS_SimRelease(name) != 0) return F_NotFound(context, "I/O name not found");
    // No lookup is done here, so the name is echoed as entered and not taken from the tables.
    MON_CmdPrintf(context, 0, "IO [%s] released\n", name);
    return MON_CmdEnd(context, 0);
}

}  // namespace

// Registration has to sit in this file because F_Cmds is in the unnamed namespace. IOS_Initialize
// calls it once during start-up.
void IOSMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }
