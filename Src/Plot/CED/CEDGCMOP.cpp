// The "gc" commands: the geometry correction's settings as the geometry
// module keeps them, and resetting the pin locations and scan size limits.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Plot/CED/CEDPRIV.h"
#include "Plot/MPC/MPC.h"
#include "Prd/PRD.h"

namespace {

// Shows the geometry correction settings as one table and, on request, puts the pin locations and
// scan size limits back to their defaults. The display command takes one copy of the settings from
// the geometry module and lays it out by pin pair, five columns for dual plates and three for a
// single plate, through shared row and number formatters. The reset command first checks that it
// may run, then asks the operator, and only then writes. A command table ties both handlers to
// their words and access levels.
constexpr u8 E = MOP_ACCESS_EXPERT;
constexpr u8 F = MOP_ACCESS_FIELD;
// Portrait subscan size limits, built into the firmware: the largest
// portrait plate (mm) each pin pair takes, dual-plate pairs 2-3, 1-3, 4-5
// and 4-6, single-plate pairs 2-3, 1-3 and 1-4.
const u32 F_PortraitMax[4] = {670, 817, 621, 817};
const u32 F_PortraitMaxSingle[3] = {554, 825, 1200};

// Prints thousandths as a decimal using integers alone. The sign is written separately because the
// whole part can be zero: -505 gives 0 and 505, printed as "-0.505". Widening to 64 bits first
// lets the most negative s32 be negated without overflow.
void F_Fixed(char* out, size_t size, s32 thousandths) {
    const s64 v = thousandths;
    const s64 a = v < 0 ? -v : v;
    std::snprintf(out, size, "%s%lld.%03lld", v < 0 ? "-" : "", static_cast<long long>(a / 1000),
                  static_cast<long long>(a % 1000));
}

// Builds one table line: the label padded to 18 characters, then a 12-character cell per column,
// matching the heading that F_Gc prints. The line goes out in one piece once complete.
void F_Row(MON_CmdContext c, const char* label, const s32* values, u16 columns, bool fixed) {
    char line[160];
    int n = std::snprintf(line, sizeof line, "%-18s", label);
    // snprintf returns the length it wanted, not what fitted, so n could pass the end of the
    // buffer. The test on n stops the loop before the remaining size would wrap round.
    for (u16 i = 0; i < columns && n < static_cast<int>(sizeof line); ++i) {
        char text[24];
        if (fixed)
            F_Fixed(text, sizeof text, values[i]);
        else
            std::snprintf(text, sizeof text, "%ld", static_cast<long>(values[i]));
        // A star means equal to the cell directly to the left, so the first column never gets one.
        // In 670, 817, 621, 817 nothing is starred, as the last 817 is compared with 621 only.
        if (i > 0 && values[i] == values[i - 1]) std::strncat(text, "*", sizeof text - std::strlen(text) - 1);
        n += std::snprintf(line + n, sizeof line - n, "%-12s", text);
    }
    MON_CmdPrintf(c, 0, "%s\n", line);
}

int F_Gc(MON_CmdContext c) {
    MON_CmdBegin(c, "gc", 5, 0);
    MPC_GcSettings g{};
    // A failed read ends the command with the module's status before any table is printed.
    const u16 status = MPCCTPGC_SettingsGet(&g);
    if (status != 0) return MON_CmdEnd(c, status);
    const bool dual = g.dual_plate != 0;
    const u16 columns = dual ? 5 : 3;
    MON_CmdPrintf(c, 0, "\nCurrent GC NVS parameter settings:\n\n");
    MON_CmdPrintf(c, 0, "%-18s%-12s%-12s%-12s%s\n", "", "2-3", "1-3", dual ? "3-4" : "1-4", dual ? "4-5       4-6" : "");
    F_Row(c, "mscale:", g.mscale, columns, true);
    F_Row(c, "mshift:", g.mshift, columns, true);
    F_Row(c, "sscale:", g.sscale, columns, true);
    F_Row(c, "sshift:", g.sshift, columns, true);
    F_Row(c, "orthoadjust:", g.orthoadjust, columns, true);
    F_Row(c, "rotation:", g.rotation, columns, false);
    F_Row(c, "p. rot. adj:", g.rotation_adjust, columns, false);
    s32 sizes[MPC_GC_COLUMNS], portrait[MPC_GC_COLUMNS] = {};
    for (u16 i = 0; i < MPC_GC_COLUMNS; ++i) sizes[i] = static_cast<s32>(g.sscansizemax_mm[i]);
    for (u16 i = 0; i < (dual ? 4 : 3); ++i)
        portrait[i] = static_cast<s32>(dual ? F_PortraitMax[i] : F_PortraitMaxSingle[i]);
    F_Row(c, "sscansizemax:", sizes, columns, false);
    F_Row(c, "p. sscansizemax:", portrait, dual ? 4 : 3, false);
    char line[200];
    // Needs no length test like the one in F_Row: the longest s32 is "-2147483.648", exactly 12
    // characters, so six cells and the label come to 90 of the 200 bytes.
    int n = std::snprintf(line, sizeof line, "%-18s", "pinloc:");
    for (u16 i = 0; i < (dual ? 6 : 4); ++i) {
        char text[24];
        F_Fixed(text, sizeof text, g.pinloc_um[i]);
        n += std::snprintf(line + n, sizeof line - n, "%-12s", text);
    }
    MON_CmdPrintf(c, 0, "%s\n", line);
    MON_CmdPrintf(c, 0, "\ndrum midpoint:     %u mm\n", g.drum_midpoint_mm);
    // The %y conversion is given thousandths of the unit printed after it, so micrometres are
    // passed unchanged and read as mm.
    MON_CmdPrintf(c, 0, "\nmax subscan range: %y mm\n", g.max_subscan_range_um);
    if (dual) MON_CmdPrintf(c, 0, "min subscan gap:   %y mm\n", g.min_subscan_gap_um);
    MON_CmdPrintf(c, 0, "\nmax portrait rotation: %d urad\n", g.max_portrait_rotation_urad);
    MON_CmdPrintf(c, 0, "\nmax portrait rotation deviation: %d urad\n", g.max_portrait_rotation_dev_urad);
    static const char* const pins[MPC_GC_COLUMNS] = {"2-3", "1-3", "3-4", "4-5", "4-6"};
    static const char* const pins_single[3] = {"2-3", "1-3", "1-4"};
    for (u16 i = 0; i < columns; ++i)
        MON_CmdPrintf(c, 0, "Rotation mapping (index [pins]): %u [%s]\n", static_cast<u32>(g.rotation_map[i]),
                      dual ? pins[i] : pins_single[i]);
    for (u16 i = 0; i < columns; ++i)
        MON_CmdPrintf(c, 0, "Mshift mapping (index [pins]): %u [%s]\n", static_cast<u32>(g.mshift_map[i]),
                      dual ? pins[i] : pins_single[i]);
    MON_CmdPrintf(c, 0, "\nTrack profile (zone size = %y %s): ", 50800, "mm");
    bool any = false;
    // One nonzero zone is enough to print the whole profile. An empty profile leaves this false
    // and gets the all-zero message.
    for (u16 i = 0; i < g.track_count && i < MPC_GC_TRACK_MAX; ++i) any = any || g.track[i] != 0;
    if (!any) {
        MON_CmdPrintf(c, 0, "All track profile values set to 0.\n");
    } else {
        MON_CmdPrintf(c, 0, "\n");
        for (u16 i = 0; i < g.track_count && i < MPC_GC_TRACK_MAX; i += 5) {
            MON_CmdPrintf(c, 0, "   %02u:         ", static_cast<u32>(i));
            for (u16 k = i; k < i + 5 && k < g.track_count; ++k)
                MON_CmdPrintf(c, 0, "%-8ld", static_cast<long>(g.track[k]));
            MON_CmdPrintf(c, 0, "    %s\n", "");
        }
    }
    MON_CmdPrintf(c, 0, "*  Note: Values marked with an asterisks are the same as for the previous \n");
    MON_CmdPrintf(c, 0, "          plate size and cannot be modified.                              \n \n");
    MON_CmdPrintf(c, 0, "** Note: These values are displayed here for information only.  These are \n");
    MON_CmdPrintf(c, 0, "         hardcoded in the firmware and can not be changed in the field.   \n \n");
    return MON_CmdEnd(c, 0);
}

int F_GcInit(MON_CmdContext c) {
    MON_CmdBegin(c, "gc init", 5, 0);
    // A running plot reads the pins and the drum's midpoint: refused before
    // it asks.
    if (PRD_HolderLineRefused(c, PRD_HOLD_PATTERN)) return 0;
    const u8 yes = MON_YesNoAsk(
        "This will set the \"gc PinLoc\" and \"gc ScanSizeMax\" parameters to defaults.\nDo you want to continue?", 0,
        10, 1);
    // Declining is a normal end with status 0, and nothing has been written by then. After a yes,
    // the status of the write becomes the result of the command.
    if (yes == 0) return MON_CmdEnd(c, 0);
    return MON_CmdEnd(c, MPCCTPGC_PinLocScanSizeDefaultsSet());
}

// The level after the help text nests the words, so "init" is typed after "gc". Looking needs
// field access, while changing needs expert access.
const MOP_CmdRecord F_Cmds[] = {
    {"gc", F_Gc, nullptr, "Display current gc settings", 1, F},
    {"init", F_GcInit, nullptr, "Set GC parameters to default values", 2, E},
};

}  // namespace

void CEDGCMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }
