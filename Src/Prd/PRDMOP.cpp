// The generic PRD monitor commands: versions, the subsystem list, the serial
// number and the reset of every board.
#include <cstring>

#include "Board/SIF/SIF.h"
#include "Board/TARNX/TARNX.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KERNEL.h"
#include "Prd/PRD.h"
#include "Prd/PRDPRIV.h"

namespace {

int F_ResetAll(MON_CmdContext context);
int F_Version(MON_CmdContext context);
int F_VersionOnOff(MON_CmdContext context);
int F_ListVersion(MON_CmdContext context);
int F_ListVersionVersion(MON_CmdContext context);
int F_ListVersionAll(MON_CmdContext context);
int F_ListSerial(MON_CmdContext context);

constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 D = MOP_ACCESS_DEVELOPER;

// The number after each help text is the depth of the word in the command, so a row belongs to the
// nearest row above it with a smaller number and the row order matters: the two sort words at
// depth 4 make up "list version version d" and "list version version s". Rows without a handler
// only hold the words below them. One handler serves the depth 3 "version" row and both sort
// words, and tells them apart by the words present.
const MOP_CmdRecord F_Commands[] = {
    {"reset", nullptr, nullptr, "Reset device", 1, F},
    {"all", F_ResetAll, nullptr, "Reset all devices", 2, F},
    {"version", F_Version, nullptr, "Display Versioner output", 1, F},
    {"on|off", F_VersionOnOff, &MOP_ArgTypeOnOff, "Versioner output on or off", 2, F},
    {"list", nullptr, nullptr, "Display lists", 1, F},
    {"version", F_ListVersion, nullptr, "Display component versions", 2, F},
    {"version", F_ListVersionVersion, nullptr, "Display component and subsystem versions", 3, D},
    {"d", F_ListVersionVersion, nullptr, "Display sorted (by date) version info", 4, D},
    {"s", F_ListVersionVersion, nullptr, "Display sorted (by subsystem) version info", 4, D},
    {"all", F_ListVersionAll, nullptr, "Display all available component versions", 3, F},
    {"serial", F_ListSerial, nullptr, "Display the machine serial number", 2, F},
};

const char F_Dashes[] = "-----------------------------------------------------";  // 53
// Indexed directly by version key, 0 to 14. An empty name marks a key that the full component list
// leaves out.
const char* const F_ShortKeyNames[] = {"TYPE", "", "", "BOARD", "MAIN", "", "", "", "BBR",
                                       "BLDR", "BOOT", "POST", "XILINX", "HCS12", "OVWR"};
const char* const F_Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Keys past the end of the table get the empty name too, so callers need only one test to skip a
// key.
const char* F_ShortKeyName(u32 key) {
    return key < sizeof F_ShortKeyNames / sizeof F_ShortKeyNames[0] ? F_ShortKeyNames[key] : "";
}

// The version information block shared by the list commands.
void F_InformationPrint(MON_CmdContext context) {
    MON_CmdPrintf(context, 0, "Version Information:\n");
    MON_CmdPrintf(context, 0, "%s\n", F_Dashes);
    char* text = nullptr;
    PRD_FirmwareVersion firmware{};
    // The product name comes from the system entry first, then from the registered firmware title,
    // and only then from the fixed text.
    if (PRD_VersionEntryGet(PRD_VCLASS_SYSTEM, 0, PRD_VKEY_PRODUCT_NAME, &text) == 0)
        MON_CmdPrintf(context, 0, "FW: %s\n", text);
    else if (PRD_FirmwareVersionGet(&firmware) == 0 && firmware.title != nullptr)
        MON_CmdPrintf(context, 0, "FW: %s\n", firmware.title);
    else
        MON_CmdPrintf(context, 0, "FW: %s\n", "Unknown product");

    const u32 main_class = PRDVER_MainClassGet();
    struct Line {
        u32 key;
        const char* format;
    };
    static const Line lines[] = {
        {PRD_VKEY_MAIN_VERSION, "    Version:  %s\n"}, {PRD_VKEY_BUILD_NUMBER, "    Build:    %s\n"},
        {PRD_VKEY_BUILD_DATE, "    Date:     %s\n"},   {PRD_VKEY_BASELINE, "    Baseline: %s\n"},
        {PRD_VKEY_XILINX, "    Xilinx:   %s\n"},       {PRD_VKEY_OVWR, "    OVWR:     %s\n"},
    };
    // An entry that can't be read drops its line, so the block may be shorter than the table.
    for (const Line& line : lines)
        if (PRD_VersionEntryGet(main_class, 0, line.key, &text) == 0) MON_CmdPrintf(context, 0, line.format, text);

    // Kept apart from text, which still points at an earlier entry when this lookup fails.
    const char* board_text = "";
    if (PRD_VersionEntryGet(main_class, 0, PRD_VKEY_CONTROL_BOARD, &text) == 0) board_text = text;
    MON_CmdPrintf(context, 0, "HW: %s %s\n", main_class == PRD_VCLASS_TARN ? "TARN" : "ZUL", board_text);

    const char* serial = "**Not Available**";
    if (PRD_VersionEntryGet(PRD_VCLASS_SYSTEM, 0, PRD_VKEY_SERIAL_NUMBER, &text) == 0 && text[0] != '\0')
        serial = text;
    MON_CmdPrintf(context, 0, "Machine Serial Number: %s\n", serial);
}

// The order matters: the command goes out over SIF first, the task then sleeps 60 ticks, and the
// reset reason is stored before this board resets itself.
int F_ResetAll(MON_CmdContext) {
    u8 data = 2;
    SIF_Request request{4095, 3, 1, &data};
    SIF_CommandSend(&request, 1);
    NU_Sleep(60);
    TARNX_ResetReasonSet(4);
    TARNX_BoardReset(0);
}

int F_Version(MON_CmdContext context) {
    PRD_VersionTargetSet(PRD_VTARGET_PRINT);
    return MON_CmdEnd(context, 0);
}

int F_VersionOnOff(MON_CmdContext context) {
    // Starts as off, so an argument that yields no value switches the output off.
    u32 on = 0;
    MOP_ArgIntegerGet("on|off", &on);
    PRDVER_OutputSet(on != 0 ? 1 : 0);
    return MON_CmdEnd(context, 0);
}

int F_ListVersion(MON_CmdContext context) {
    F_InformationPrint(context);
    return MON_CmdEnd(context, 0);
}

int F_ListVersionVersion(MON_CmdContext context) {
    F_InformationPrint(context);
    MON_CmdPrintf(context, 0, "%s\n", F_Dashes);
    // With both words present the date order wins; 0 keeps the registration order.
    const char sort = MOP_ArgPresent("d") ? 'd' : (MOP_ArgPresent("s") ? 's' : 0);
    u16 count = 0;
    PRD_SubsystemCountGet(&count);
    void* memory = nullptr;
    // The allocation doesn't wait for memory. When it fails, or nothing is registered, the
    // subsystem lines are left out and the command still ends normally.
    if (count != 0 && UTL_BufferAlloc(&memory, static_cast<u32>(count * sizeof(u16)), NU_NO_SUSPEND) == 0) {
        u16* order = static_cast<u16*>(memory);
        // The callee counts the registry again but caps the result at the capacity passed in, so
        // the returned count never exceeds the buffer.
        count = PRDMOP_SubsystemOrder(sort, order, count);
        for (u16 i = 0; i < count; ++i) {
            PRD_SubsystemInfo info{};
            if (PRD_SubsystemInfoGetByIndex(order[i], &info) != 0) continue;
            const char* name = info.short_name != nullptr ? info.short_name : "";
            const char* banner = info.banner != nullptr ? info.banner : "";
            // A patch of 0 isn't printed; three extra spaces stand in for it so the banners stay
            // aligned, as in "6.10    " beside "6.10.03 ".
            if (info.patch != 0)
                MON_CmdPrintf(context, 0, "FW %-5s Version %lu.%02lu.%02lu %s\n", name, static_cast<u32>(info.major),
                              static_cast<u32>(info.minor), static_cast<u32>(info.patch), banner);
            else
                MON_CmdPrintf(context, 0, "FW %-5s Version %lu.%02lu    %s\n", name, static_cast<u32>(info.major),
                              static_cast<u32>(info.minor), banner);
        }
        UTL_BufferFree(memory);
    }
    MON_CmdPrintf(context, 0, "\n");
    return MON_CmdEnd(context, 0);
}

// Prints a group's line without its final ", ".
void F_GroupLineEnd(MON_CmdContext context, char* line) {
    const std::size_t length = std::strlen(line);
    if (length <= 2) return;
    line[length - 2] = '\0';
    MON_CmdPrintf(context, 0, "%s\n", line);
}

// Gathers consecutive entries of the same class and id into one line. Entries of a group must
// therefore be adjacent in the version list; a group that is interrupted gets a second heading.
int F_ListVersionAll(MON_CmdContext context) {
    F_InformationPrint(context);
    char line[160] = {};
    bool group_open = false;
    u32 last_class = 0;
    u16 last_id = 0;
    u32 version_class = 0;
    u16 id = 0;
    u32 key = 0;
    char text[MON_TEXT_MAX + 1];
    for (u32 index = 0; PRDVER_EntryAt(index, &version_class, &id, &key, text, sizeof text); ++index) {
        if (version_class == PRD_VCLASS_SYSTEM) continue;
        // The open line is printed before its buffer is reused for the next heading. The flag is
        // needed because the first entry could match the zero start values.
        if (!group_open || version_class != last_class || id != last_id) {
            if (group_open) F_GroupLineEnd(context, line);
            UTL_Snprintf(line, sizeof line, "%-6s (%02lXh): ", PRDVER_ClassName(version_class), static_cast<u32>(id));
            group_open = true;
            last_class = version_class;
            last_id = id;
        }
        const char* short_key = F_ShortKeyName(key);
        if (short_key[0] == '\0') continue;
        char item[120];
        UTL_Snprintf(item, sizeof item, "%s %s, ", short_key, text);
        // Keeps printed lines below 80 characters. With 70 in the line and an item of 12, the sum
        // is 82, so the line goes out first and keeps its trailing comma.
        if (std::strlen(line) + std::strlen(item) >= 80) {
            MON_CmdPrintf(context, 0, "%s\n", line);
            // Fourteen blanks match the usual heading width: six for the class name, two for the
            // space and bracket, two hex digits and four for the closing part. Continued items
            // thus line up under the first one.
            std::memset(line, ' ', 14);
            line[14] = '\0';
        }
        std::strncat(line, item, sizeof line - std::strlen(line) - 1);
    }
    // The loop prints a group only when the next one begins, so the last group is printed here.
    if (group_open) F_GroupLineEnd(context, line);
    return MON_CmdEnd(context, 0);
}

int F_ListSerial(MON_CmdContext context) {
    char* serial = nullptr;
    PRD_SerialNumberGet(&serial);
    if (serial == nullptr || serial[0] == '\0')
        MON_CmdPrintf(context, 0, "Machine Serial Number: **Not Available**\n");
    else
        MON_CmdPrintf(context, 0, "Machine Serial Number: %s\n", serial);
    return MON_CmdEnd(context, 0);
}

// Copies up to `count` characters from `from` of text (0-based) into key.
void F_KeyAppend(const char* text, std::size_t from, std::size_t count, char* key, u32 size) {
    const std::size_t length = std::strlen(text);
    std::size_t at = std::strlen(key);
    for (std::size_t i = from; i < from + count && i < length && at + 1 < size; ++i) key[at++] = text[i];
    key[at] = '\0';
}

}  // namespace

void PRDMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Commands); }

// Expects banners that begin like "03-Apr-2006", which becomes "20060403": with year, month and
// day in falling weight, plain string comparison gives date order. A null banner leaves the key
// empty, which sorts first.
void PRDMOP_DateKey(const char* banner, char* key, u32 size) {
    key[0] = '\0';
    if (banner == nullptr || size == 0) return;
    F_KeyAppend(banner, 7, 4, key, size);  // year
    // The month is read from offset 3, which a shorter banner may not reach.
    if (std::strlen(banner) >= 6) {
        for (u32 m = 0; m < 12; ++m) {
            if (std::strncmp(banner + 3, F_Months[m], 3) == 0) {
                // Two digits keep the text order right: Apr is m = 3 and gives "04", Dec is m = 11
                // and gives "12". A name that matches no month adds nothing.
                char month[3] = {static_cast<char>('0' + (m + 1) / 10), static_cast<char>('0' + (m + 1) % 10), 0};
                F_KeyAppend(month, 0, 2, key, size);
                break;
            }
        }
    }
    F_KeyAppend(banner, 0, 2, key, size);  // day
}

u16 PRDMOP_SubsystemOrder(char sort, u16* indexes, u16 capacity) {
    u16 count = 0;
    PRD_SubsystemCountGet(&count);
    if (count > capacity) count = capacity;
    // Registry indexes start at 1, not 0.
    for (u16 i = 0; i < count; ++i) indexes[i] = static_cast<u16>(i + 1);
    if (sort != 'd' && sort != 's') return count;

    // Builds the comparison key for one registry index. An entry that can't be read, or has no
    // name or banner, gets an empty key and moves to the front.
    auto key_of = [sort](u16 index, char* key, u32 size) {
        PRD_SubsystemInfo info{};
        key[0] = '\0';
        if (PRD_SubsystemInfoGetByIndex(index, &info) != 0) return;
        if (sort == 's') {
            F_KeyAppend(info.short_name != nullptr ? info.short_name : "", 0, size, key, size);
        } else {
            PRDMOP_DateKey(info.banner, key, size);
        }
    };
    // Exchange sort that never swaps equal keys, so equal keys keep their
    // registration order.
    for (u16 pass = 0; pass + 1 < count; ++pass) {
        // Each pass carries the largest remaining key to the end, so the next pass stops one
        // earlier. Four entries take 3 + 2 + 1 = 6 comparisons, each building both keys anew from
        // the registry.
        for (u16 j = 0; j + 1 < count - pass; ++j) {
            // Only the first 31 characters of a key count; names equal that far are treated as
            // equal.
            char a[32];
            char b[32];
            key_of(indexes[j], a, sizeof a);
            key_of(indexes[j + 1], b, sizeof b);
            if (std::strcmp(a, b) > 0) {
                const u16 t = indexes[j];
                indexes[j] = indexes[j + 1];
                indexes[j + 1] = t;
            }
        }
    }
    return count;
}
