// The "status" and "mask" commands of the system-status scanner.
#include <cstring>

#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/SST/SSTPRIV.h"
#include "Prd/PRD.h"

namespace {

// Gives the operator console a view of the status groups and of the flags in the master list, and
// lets flags be masked or unmasked. SSTMOP_Register hands over the command table, whose rows name
// the handlers declared here. A handler fetches its arguments by name, opens its output with
// MON_CmdBegin, prints, and closes with MON_CmdEnd. The status handlers walk the group list from
// SST_G.first, while the mask handlers first make sure the entry list is built and change masks
// through SSTUTIL_MaskIndex.
int F_Status(MON_CmdContext context);
int F_StatusAll(MON_CmdContext context);
int F_StatusScanTime(MON_CmdContext context);
int F_StatusNumber(MON_CmdContext context);
int F_StatusName(MON_CmdContext context);
int F_Mask(MON_CmdContext context);
int F_MaskAll(MON_CmdContext context);
int F_MaskSetAll(MON_CmdContext context);
int F_MaskSetFlags(MON_CmdContext context);

// Flag numbers are the entry index plus 1, so 0 is refused and the highest number equals the row
// count. A token that is not a number keeps its own conversion status instead of becoming a range
// error.
u16 F_ConvertFlag(const char* token, u32* value) {
    const u16 status = MOP_ConvertUnsigned(token, value);
    if (status != MOP_CONV_OK) return status;
    return *value >= 1 && *value <= SST_MASTER_ROWS ? MOP_CONV_OK : MOP_CONV_RANGE;
}
// The 134 in the help text is typed by hand and equals the number of rows in SST_MasterRows. It
// must be changed along with that table, as the check itself uses SST_MASTER_ROWS.
const MOP_ArgType F_ArgFlag = {"unsigned integer", F_ConvertFlag, 0, nullptr, MOP_CONV_RANGE,
                               "Valid range is 1 to 134", 0, nullptr};

constexpr u8 F = MOP_ACCESS_FIELD;

// Row order is part of the syntax: a row belongs under the nearest row above it with a lower
// level, so "on_off" follows "mask" and is followed by "all" or by flag numbers. "on_off" has no
// handler because it is not a complete command by itself.
const MOP_CmdRecord F_Cmds[] = {
    {"status", F_Status, nullptr, "List status of all groups", 1, F},
    {"all", F_StatusAll, nullptr, "List all status groups and their I/O", 2, F},
    {"scantime", F_StatusScanTime, nullptr, "Display scan time statistics", 2, F},
    {"groupnumber", F_StatusNumber, &MOP_ArgTypeUnsigned, "Number of group to list I/O for", 2, F},
    {"groupname", F_StatusName, &MOP_ArgTypeString, "Name of group to list I/O for", 2, F},
    {"mask", F_Mask, nullptr, "Display currently masked flags", 1, F},
    {"all", F_MaskAll, nullptr, "Display all status flags", 2, F},
    {"on_off", nullptr, &MOP_ArgTypeOnOff, "Mask/unmask all status flags", 2, F},
    {"all", F_MaskSetAll, nullptr, "Mask/unmask all status flags", 3, F},
    {"flag", F_MaskSetFlags, &F_ArgFlag, "Flag number(s)", 3 | MOP_LEVEL_REPEAT, F},
};

const char F_Dashes[] = "------------------------------------------------------------------------------\n";

// The format must contain exactly one %s, which takes the text.
int F_Failed(MON_CmdContext context, const char* format, const char* text) {
    return MON_CmdEnd(context, MON_ERR_CMD_FAILED, format, text);
}

bool F_Digital(const SST_MasterEntry& e) { return e.row->kind != SST_KIND_ANALOG_INPUT; }

// Disabled wins over masked, so an entry that is both shows 'D'.
char F_Mark(const SST_MasterEntry& e) {
    if (e.enabled == 0) return 'D';
    return e.masked != 0 ? '*' : ' ';
}

// Prints one line per group. A group with status 0, or one for which SST_StatusGet returns 0, is
// shown as "Success". Otherwise the wording follows the failing point: analog inputs show limits
// and reading, a digital input with '&' in its name, such as "SY_&MainPower", is "not detected",
// and the rest are "at unexpected state".
void F_GroupLine(MON_CmdContext context, SST_StatusGroup* g) {
    SST_StatusRecord r{};
    if (g->status == 0 || SST_StatusGet(g, &r) == 0) {
        MON_CmdPrintf(context, 0, "%-25s %6u %4s %-40s\n", g->name, 0u, " ", "Success");
        return;
    }
    const u32 status = g->status;
    const u32 rank = g->rank;
    if (r.kind == SST_KIND_ANALOG_INPUT) {
        MON_CmdPrintf(context, 0, "%-25s %6u %4u %s (%s) out of range: low=%lu, high=%lu, reading=%lu\n", g->name,
                      status, rank, r.description, r.name, r.low, r.high, r.reading);
    } else if (r.kind == SST_KIND_DIGITAL_INPUT && std::strchr(r.name, '&') != nullptr) {
        MON_CmdPrintf(context, 0, "%-25s %6u %4u %s (%s) not detected\n", g->name, status, rank, r.description, r.name);
    } else {
        MON_CmdPrintf(context, 0, "%-25s %6u %4u %s (%s) at unexpected state\n", g->name, status, rank, r.description,
                      r.name);
    }
}

// Two heading lines are printed because the columns differ by kind: the upper one fits digital
// points, the lower one analog groups.
void F_GroupDetail(MON_CmdContext context, SST_StatusGroup* g) {
    F_GroupLine(context, g);
    MON_CmdPrintf(context, 0, F_Dashes);
    MON_CmdPrintf(context, 0, "%-27s %-5s %9s %9s %9s %4s %9s\n", "IO name", "Bit", "Exp Val", "Unused", "Value", "Rank",
                  "State");
    MON_CmdPrintf(context, 0, "%-27s %-5s %9s %9s %9s %4s %9s\n", "", "Group", "Max Val", "Min Val", "", "", "");
    for (u16 i = 0; i < g->flag_count; ++i) {
        // A reference is a pair of indexes: the entry in the master list and the item within that
        // entry. Limits, rank and status come from the item, while the last value and the mask
        // belong to the entry.
        const SST_MasterEntry& e = SST_G.entries[g->refs[i].entry];
        const SST_FlagItem& item = e.items[g->refs[i].item];
        // For digital points item.high holds the expected value and there is no lower limit, hence
        // "N/A".
        if (F_Digital(e))
            MON_CmdPrintf(context, 0, "%-25s %c %-5s %9lu %9s %9lu %4u %9u\n", e.row->name, F_Mark(e), "bit", item.high,
                          "N/A", e.last, static_cast<u32>(item.rank), static_cast<u32>(item.status));
        else
            MON_CmdPrintf(context, 0, "%-25s %c %-5s %9lu %9lu %9lu %4u %9u\n", e.row->name, F_Mark(e), "group",
                          item.high, item.low, e.last, static_cast<u32>(item.rank), static_cast<u32>(item.status));
    }
    MON_CmdPrintf(context, 0, F_Dashes);
}

int F_Status(MON_CmdContext context) {
    MON_CmdBegin(context, "status", 30, 0);
    if (SST_G.first == nullptr) return F_Failed(context, "%s", "No status groups are registered");
    MON_CmdPrintf(context, 0, "Registered Status Groups\n");
    MON_CmdPrintf(context, 0, F_Dashes);
    MON_CmdPrintf(context, 0, "%-25s %-6s %-4s %-40s\n", "Status Group Name", "Status", "Rank", "Description");
    MON_CmdPrintf(context, 0, F_Dashes);
    for (SST_StatusGroup* g = SST_G.first; g != nullptr; g = g->next) {
        bool seen = false;
        // Groups with the same flags as an earlier one are listed once, under the earlier name.
        // "status all" does not filter them.
        for (SST_StatusGroup* earlier = SST_G.first; earlier != g; earlier = earlier->next)
            if (earlier->flags == g->flags) seen = true;
        if (!seen) F_GroupLine(context, g);
    }
    MON_CmdPrintf(context, 0, F_Dashes);
    return MON_CmdEnd(context, 0);
}

int F_StatusAll(MON_CmdContext context) {
    MON_CmdBegin(context, "status all", 30, 0);
    if (SST_G.first == nullptr) return F_Failed(context, "%s", "No status groups are registered");
    for (SST_StatusGroup* g = SST_G.first; g != nullptr; g = g->next) {
        F_GroupDetail(context, g);
        MON_CmdPrintf(context, 0, "\n");
    }
    MON_CmdPrintf(context, 0, "Note: '*' --> flag is masked; 'D' --> flag option is disabled\n\n");
    return MON_CmdEnd(context, 0);
}

int F_StatusScanTime(MON_CmdContext context) {
    MON_CmdBegin(context, "status scantime", 30, 0);
    MON_CmdPrintf(context, 0, "SST Scan Time Statistics (all data in microseconds)\n");
    MON_CmdPrintf(context, 0, F_Dashes);
    MON_CmdPrintf(context, 0, "%-15s %-15s %-15s %-15s\n", "Min Time", "Max Time", "Average Time", "Num Scans");
    // The divisor is scan_count and not scans, because F_Average can restart sum and count while
    // scans keeps counting. Before the first scan the average is shown as 0.
    const u32 average = SST_G.scan_count != 0 ? SST_G.scan_sum / SST_G.scan_count : 0;
    MON_CmdPrintf(context, 0, "%-15lu %-15lu %-15lu %-15lu\n\n", SST_G.scan_min, SST_G.scan_max, average, SST_G.scans);
    MON_CmdPrintf(context, 0, "%-15s %-15s %-15s\n", "Min Latency", "Max Latency", "Average Latency");
    const u32 latency = SST_G.latency_count != 0 ? SST_G.latency_sum / SST_G.latency_count : 0;
    MON_CmdPrintf(context, 0, "%-15lu %-15lu %-15lu\n", SST_G.latency_min, SST_G.latency_max, latency);
    MON_CmdPrintf(context, 0, F_Dashes);
    return MON_CmdEnd(context, 0);
}

// Numbers count from 1 along the full group list, including groups that "status" leaves out. If B
// shares the flags of A, "status" shows A and C, yet C is number 3. Number 0 or one past the end
// gives the error.
int F_StatusNumber(MON_CmdContext context) {
    u32 number = 0;
    MOP_ArgIntegerGet("groupnumber", &number);
    MON_CmdBegin(context, "status", 30, 0);
    if (SST_G.first == nullptr) return F_Failed(context, "%s", "No status groups are registered");
    u32 position = 1;
    for (SST_StatusGroup* g = SST_G.first; g != nullptr; g = g->next, ++position) {
        if (position != number) continue;
        F_GroupDetail(context, g);
        return MON_CmdEnd(context, 0);
    }
    return MON_CmdEnd(context, MON_ERR_CMD_FAILED, "Invalid Status Group number '%lu'", number);
}

int F_StatusName(MON_CmdContext context) {
    // Holds 30 characters and the terminator.
    char name[31];
    MOP_ArgStringGet("groupname", name, sizeof name);
    MON_CmdBegin(context, "status", 30, 0);
    if (SST_G.first == nullptr) return F_Failed(context, "%s", "No status groups are registered");
    SST_StatusGroup* g = SST_GroupByName(name);
    if (g == nullptr) return F_Failed(context, "Status Group '%s' Not Found", name);
    F_GroupDetail(context, g);
    return MON_CmdEnd(context, 0);
}

// The order of the tests sets the precedence: a masked flag shows '*' even if an item has a
// nonzero status. One such item is enough for '!'.
char F_FlagMark(const SST_MasterEntry& e) {
    if (e.enabled == 0) return 'D';
    if (e.masked != 0) return '*';
    for (u16 i = 0; i < e.count; ++i)
        if (e.items[i].status != 0) return '!';
    return ' ';
}

// With all false, just masked and asserted flags are listed, so disabled ones are hidden. The
// number printed is the one the "flag" argument accepts.
int F_FlagList(MON_CmdContext context, bool all) {
    if (SST_G.entry_count == 0) {
        MON_CmdPrintf(context, 0, "There are no system flags defined\n");
        return MON_CmdEnd(context, 0);
    }
    MON_CmdPrintf(context, 0, F_Dashes);
    MON_CmdPrintf(context, 0, "###   Flag Name                 Description\n");
    MON_CmdPrintf(context, 0, F_Dashes);
    bool listed = false;
    for (u16 i = 0; i < SST_G.entry_count; ++i) {
        const SST_MasterEntry& e = SST_G.entries[i];
        const char mark = F_FlagMark(e);
        if (!all && mark != '*' && mark != '!') continue;
        // Names are cut at 25 characters to keep the columns, so
        // "BM_&SensorHorizontalLoadTiltedUnload" appears as "BM_&SensorHorizontalLoadT".
        MON_CmdPrintf(context, 0, "%-3lu %c %-25.25s %.46s\n", static_cast<u32>(i + 1), mark, e.row->name,
                      e.row->description);
        listed = true;
    }
    if (!listed) MON_CmdPrintf(context, 0, "No flag masked or asserted\n");
    MON_CmdPrintf(context, 0, F_Dashes);
    if (listed) MON_CmdPrintf(context, 0, "Note: '*' = Masked, '!' = Asserted%s\n", all ? ", 'D' = Disabled" : "");
    return MON_CmdEnd(context, 0);
}

// Masking a flag bypasses its point: every reader of the point, a running
// mechanism's sequence among them, reads it as masked. Set or cleared while
// no holder has a device or the plate (as the scanner's own bypass).
bool F_Held(MON_CmdContext context) {
    return PRD_HolderLineRefused(context, PRD_HOLD_DEVICES | PRD_HOLD_PLATE);
}

int F_Mask(MON_CmdContext context) {
    MON_CmdBegin(context, "mask", 30, 0);
    SSTUTIL_MasterBuild();
    return F_FlagList(context, false);
}

int F_MaskAll(MON_CmdContext context) {
    MON_CmdBegin(context, "mask all", 30, 0);
    SSTUTIL_MasterBuild();
    return F_FlagList(context, true);
}

// Works in two steps: first each entry's mask is changed with hold_updates set, then the groups
// are recomputed once. A flag that cannot be changed is reported and the loop goes on.
int F_MaskSetAll(MON_CmdContext context) {
    u32 on = 0;
    MOP_ArgIntegerGet("on_off", &on);
    MON_CmdBegin(context, "mask all", 30, 0);
    // A refusal returns before the list or a mask is touched, and without a call to MON_CmdEnd.
    if (F_Held(context)) return 0;
    SSTUTIL_MasterBuild();
    SST_G.hold_updates = 1;
    for (u16 i = 0; i < SST_G.entry_count; ++i)
        if (SSTUTIL_MaskIndex(i, static_cast<u8>(on)) != 0)
            MON_CmdPrintf(context, 0, "Cannot %s flag '%s'\n", on != 0 ? "mask" : "unmask", SST_G.entries[i].row->name);
    // Must be cleared on every way out, so the loop above has no early return.
    SST_G.hold_updates = 0;
    for (SST_StatusGroup* g = SST_G.first; g != nullptr; g = g->next) {
        // When masking, a group already at 0 has no failure to remove and is skipped. When
        // unmasking, failures may reappear, so every group is recomputed and its callback, if any,
        // is run.
        if (on != 0 && g->status == 0) continue;
        SST_GroupRecompute(g);
        if (g->callback != nullptr) g->callback(g);
    }
    return MON_CmdEnd(context, 0);
}

int F_MaskSetFlags(MON_CmdContext context) {
    u32 on = 0;
    MOP_ArgIntegerGet("on_off", &on);
    MON_CmdBegin(context, "mask", 30, 0);
    if (F_Held(context)) return 0;
    SSTUTIL_MasterBuild();
    const u16 count = MOP_ArgCount("flag");
    for (u16 n = 0; n < count; ++n) {
        u32 number = 0;
        MOP_ArgIntegerGetNth("flag", &number, n);
        // Checked again against the real list, which is empty if the build failed. Flag 4 then
        // maps to index 3, "SY_MainPower".
        if (number == 0 || number > SST_G.entry_count) continue;
        const char* name = SST_G.entries[number - 1].row->name;
        if (SSTUTIL_MaskIndex(static_cast<u16>(number - 1), static_cast<u8>(on)) != 0)
            MON_CmdPrintf(context, 0, "Could not change '%s' mask\n", name);
        else
            MON_CmdPrintf(context, 0, on != 0 ? "Mask '%s' set\n" : "Mask '%s' cleared\n", name);
    }
    return MON_CmdEnd(context, 0);
}

}  // namespace

// SST_Initialize calls this before it builds the entry list, so the handlers have to cope with
// having no groups and no entries.
void SSTMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }
