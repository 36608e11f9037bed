// The parser's own command block (help, access, memory display and write,
// timed updates, macros) and the access and memory commands.
#include <cstdio>
#include <cstring>

#include "Core/MON/MON.h"
#include "Core/MOP/MOPPRIV.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

// Holds the parser's own command table and the handlers for the access level and for raw memory.
// The table's rows become tree nodes in MOP_TreeBuild, and the handlers fetch their arguments by
// the names given in those rows, such as "address" or "quantity", so the names must agree. The
// memory commands are thin wrappers that pass an item width of 1, 2 or 4 bytes to F_Display or
// F_Write. Both have MOP_MemoryRangeResolve turn the typed address into a pointer first, and a
// null result ends in F_Refuse, which lists the ranges that can be used.
int F_AccessShowCmd(MON_CmdContext context);
int F_AccessFieldCmd(MON_CmdContext context);
int F_AccessExpertCmd(MON_CmdContext context);
int F_AccessDevCmd(MON_CmdContext context);
int F_DbCmd(MON_CmdContext context);
int F_DwCmd(MON_CmdContext context);
int F_DlCmd(MON_CmdContext context);
int F_WbCmd(MON_CmdContext context);
int F_WwCmd(MON_CmdContext context);
int F_WlCmd(MON_CmdContext context);

constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 E = MOP_ACCESS_EXPERT;
constexpr u8 D = MOP_ACCESS_DEVELOPER;
// OPT, REP and TWO are flags combined with the depth in the level column; MOP_TreeBuild masks them
// off, so 3 | OPT still sits at depth 3.
constexpr u8 OPT = MOP_LEVEL_OPTIONAL;
constexpr u8 REP = MOP_LEVEL_REPEAT;
// Rows with this flag carry two help texts in one literal, separated by an embedded NUL.
constexpr u8 TWO = MOP_LEVEL_TWO_HELP;

// Row order is structure: a row belongs to the nearest row above it with a depth one lower, so
// moving a row can change its parent. A row without a handler has no function to run if the line
// ends there, as with "wb" and its "address". In the MOP_AliasHandler rows the help column holds a
// command line instead of a description. The quantity of "dw" and "dl" has the hex type, so typing
// 10 asks for 16 items.
const MOP_CmdRecord F_Cmds[] = {
    {"help", MOP_HelpCmd, nullptr, "Brief list of available commands", 1, F},
    {"-all", MOP_HelpAllCmd, nullptr, "Detailed list all available commands", 2, F},
    {"token", MOP_HelpAllCmd, &MOP_ArgTypeString, "Command", 3 | REP, F},
    {"-brief", MOP_HelpBriefCmd, nullptr, "List top-level commands and description", 2, F},
    {"-debug", MOP_HelpDebugCmd, nullptr, "Display all MOP command node data", 2, D},
    {"all", MOP_HelpDebugCmd, nullptr, "Display all data, including help text", 3 | OPT, D},
    {"-tree", MOP_HelpTreeCmd, nullptr, "Detailed tree of all commands", 2, F},
    {"token", MOP_HelpTreeCmd, &MOP_ArgTypeString, "Command", 3, D},
    {"search", MOP_HelpSearchCmd, &MOP_ArgTypeWildcard, "Search string - must contain at least one '*'", 2 | REP, F},
    {"token", MOP_HelpTokenCmd, &MOP_ArgTypeString, "Command", 2 | REP, F},

    {"access", F_AccessShowCmd, nullptr,
     "Display current access level\0Display/change access to monitor commands", 1 | TWO, F},
    {"field", F_AccessFieldCmd, nullptr, "Enable field access", 2, F},
    {"expert", F_AccessExpertCmd, nullptr, "Enable expert access", 2, F},
    {"dev", F_AccessDevCmd, nullptr, "Enable developer access", 2, F},
    {"enable", MOP_AliasHandler, nullptr, "access expert", 2, F},
    {"disable", MOP_AliasHandler, nullptr, "access field", 2, F},

    {"db", nullptr, nullptr, "Display memory (byte format)", 1, E},
    {"address", F_DbCmd, &MOP_ArgTypeAddress, "Address in hex", 2, E},
    {"quantity", F_DbCmd, &MOP_ArgTypeUnsigned, "Number of bytes to display [defaults to 16]", 3 | OPT, E},
    {"dw", nullptr, nullptr, "Display memory (word format)", 1, E},
    {"address", F_DwCmd, &MOP_ArgTypeAddress, "Address in hex", 2, E},
    {"quantity", F_DwCmd, &MOP_ArgTypeHex, "Number of words to display in hex [defaults to 16]", 3 | OPT, E},
    {"dl", nullptr, nullptr, "Display memory (long-word format)", 1, E},
    {"address", F_DlCmd, &MOP_ArgTypeAddress, "Address in hex", 2, E},
    {"quantity", F_DlCmd, &MOP_ArgTypeHex, "Number of long words to display in hex [defaults to 16]", 3 | OPT, E},
    {"wb", nullptr, nullptr, "Write memory byte", 1, E},
    {"address", nullptr, &MOP_ArgTypeAddress, "Address in hex", 2, E},
    {"data", F_WbCmd, &MOP_ArgTypeHex, "Data in hex", 3, E},
    {"ww", nullptr, nullptr, "Write memory word", 1, E},
    {"address", nullptr, &MOP_ArgTypeAddress, "Address in hex", 2, E},
    {"data", F_WwCmd, &MOP_ArgTypeHex, "Data in hex", 3, E},
    {"wl", nullptr, nullptr, "Write memory long word", 1, E},
    {"address", nullptr, &MOP_ArgTypeAddress, "Address in hex", 2, E},
    {"data", F_WlCmd, &MOP_ArgTypeHex, "Data in hex", 3, E},

    {"tud", MOP_TudListCmd, nullptr, "List all timed updates\0Timed update commands", 1 | TWO, F},
    {"create", nullptr, nullptr, "Create a new timed update", 2, F},
    {"period", nullptr, &MOP_ArgTypePseudoFloat, "Update period (default is 5.0 seconds)", 3 | OPT, F},
    {"command", MOP_TudCreateCmd, &MOP_ArgTypeString, "Diagnostic monitor command to call", 4 | REP, F},
    {"delete", nullptr, nullptr, "Delete timed updates", 2, F},
    {"number", MOP_TudDeleteCmd, &MOP_ArgTypeUnsigned, "Delete the specified timed update", 3, F},
    {"all", MOP_TudDeleteAllCmd, nullptr, "Delete all timed updates", 3, F},

    {"macro", MOP_MacroListCmd, nullptr, "List all macro functions\0Diagnostic monitor macro commands", 1 | TWO, F},
    {"create", nullptr, nullptr, "Create a new macro", 2, F},
    {"name", nullptr, &MOP_ArgTypeToken, "Create a macro with the specified name", 3, F},
    {"command", MOP_MacroCreateCmd, &MOP_ArgTypeString, "Diagnostic monitor command to call", 4 | REP, F},
    {"delete", nullptr, nullptr, "Delete macros", 2, F},
    // "-all" before the name, which would take any word.
    {"-all", MOP_MacroDeleteAllCmd, nullptr, "Delete all macros", 3, F},
    {"name", MOP_MacroDeleteCmd, &MOP_ArgTypeToken, "Delete the specified macro", 3, F},
};
// Adding or removing a row means changing MOP_OWN_RECORDS and the number in this message too.
static_assert(sizeof(F_Cmds) / sizeof(F_Cmds[0]) == MOP_OWN_RECORDS, "the parser's block holds 48 records");

}  // namespace

void MOP_OwnCommandsRegister(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }

namespace {

// ---- access ------------------------------------------------------------------------

const char* F_LevelName(u8 level) {
    switch (level) {
    case MOP_ACCESS_DEVELOPER: return "developer";
    case MOP_ACCESS_EXPERT: return "expert";
    case MOP_ACCESS_FIELD: return "field";
    default: return "other";
    }
}

int F_AccessShowCmd(MON_CmdContext context) {
    MOP_Printf(context, "Access level is: %s\n", F_LevelName(MOP_AccessLevelGet()));
    // With hooked output the state is written through MOP_Printf, so it reaches the same place as
    // the line before. In that branch, a level numerically below MOP_ACCESS_FIELD counts as
    // engineering access.
    if (MOP_OutputHooked())
        MOP_Printf(context, "Engineering access is %sabled\n", MOP_AccessLevelGet() < MOP_ACCESS_FIELD ? "en" : "dis");
    else
        MON_EngineeringAccessShow(2);
    return MOP_CmdEnd(context, 0);
}

int F_AccessSet(MON_CmdContext context, u8 level) {
    const u16 status = MOP_AccessLevelSet(level);
    // The level is read back rather than echoed from the argument, so the line shows what is in
    // force. On failure nothing is printed here and the status goes on to MOP_CmdEnd.
    if (status == 0) MOP_Printf(context, "Access level is: %s\n", F_LevelName(MOP_AccessLevelGet()));
    return MOP_CmdEnd(context, status);
}

int F_AccessFieldCmd(MON_CmdContext context) { return F_AccessSet(context, MOP_ACCESS_FIELD); }
int F_AccessExpertCmd(MON_CmdContext context) { return F_AccessSet(context, MOP_ACCESS_EXPERT); }
int F_AccessDevCmd(MON_CmdContext context) { return F_AccessSet(context, MOP_ACCESS_DEVELOPER); }

// ---- memory display and write ----------------------------------------------------------

// Addresses may be wider than the formatter's 32-bit "%lX": shown as text.
void F_AddressText(UNSIGNED address, char* text, size_t size) {
    // Pads to eight digits and grows for wider addresses; sixteen digits and the NUL still fit the
    // callers' 24-byte buffers.
    std::snprintf(text, size, "%08llX", static_cast<unsigned long long>(address));
}

// Shared ending for a refused address: prints the ranges that are available, then fails the
// command. It returns the handler's result, so callers return it directly.
int F_Refuse(MON_CmdContext context, UNSIGNED address) {
    char text[24];
    char end[24];
    MOP_Print(context, "Memory owned by the firmware:\n");
    // The free memory block is listed twice because it can be named in two ways: by offsets from 0
    // and by its real addresses. Without such a block both lines are left out.
    if (KRN_FirstFreeMemory() != nullptr) {
        const UNSIGNED first_free = reinterpret_cast<UNSIGNED>(KRN_FirstFreeMemory());
        F_AddressText(KRN_FIRST_FREE_SIZE - 1, end, sizeof(end));
        MOP_Printf(context, "  %08X - %s  first free memory (addresses relative to its start)\n", 0u, end);
        F_AddressText(first_free, text, sizeof(text));
        // Ends are inclusive, hence the minus one: a start of 2000h and a size of 1000h show as
        // 00002000 - 00002FFF.
        F_AddressText(first_free + KRN_FIRST_FREE_SIZE - 1, end, sizeof(end));
        MOP_Printf(context, "  %s - %s  first free memory\n", text, end);
    }
    for (u32 i = 0; i < MOP_MemoryRegionCountGet(); ++i) {
        UNSIGNED start = 0;
        UNSIGNED size = 0;
        const char* name = "";
        MOP_MemoryRegionGet(i, &start, &size, &name);
        F_AddressText(start, text, sizeof(text));
        F_AddressText(start + size - 1, end, sizeof(end));
        MOP_Printf(context, "  %s - %s  %s\n", text, end, name);
    }
    F_AddressText(address, text, sizeof(text));
    return MOP_CmdFail(context, "Address %s is outside the memory owned by the firmware", text);
}

int F_Display(MON_CmdContext context, u32 width) {
    UNSIGNED address = 0;
    MOP_ArgAddressGet("address", &address);
    // Stays at 16 when the optional argument was not typed.
    u32 quantity = 16;
    if (MOP_ArgPresent("quantity")) MOP_ArgIntegerGet("quantity", &quantity);
    // Words and long words start on an even address: 1003h becomes 1002h. Long words are therefore
    // aligned to two bytes only, not to four.
    if (width > 1) address &= ~static_cast<UNSIGNED>(1);
    // The whole range is checked once, before anything is printed. The cast comes first so that
    // the product is formed in UNSIGNED and not in u32. The pointer may differ from the address
    // typed, which is why the two are kept apart below.
    const u8* memory = static_cast<const u8*>(MOP_MemoryRangeResolve(address, static_cast<UNSIGNED>(quantity) * width));
    if (memory == nullptr) return F_Refuse(context, address);

    // Words and long words fill 16 bytes per line, single bytes only 8, which leaves room for the
    // text column.
    const u32 per_line = width == 4 ? 4 : 8;
    if (width == 1)
        MOP_Print(context, "Display memory bytes:  \n");
    else
        MOP_Printf(context, "Display memory %ss:\n", width == 2 ? "word" : "long word");

    char line[160];
    char text[24];
    // A stop request takes effect between lines. Twenty bytes give lines of 8, 8 and 4 items.
    for (u32 done = 0; done < quantity && !MON_CmdStopped(context); done += per_line) {
        const u32 items = quantity - done < per_line ? quantity - done : per_line;
        // The label counts on from the address as typed, even when that is an offset into the free
        // memory block.
        F_AddressText(address + static_cast<UNSIGNED>(done) * width, text, sizeof(text));
        u32 used = static_cast<u32>(UTL_Snprintf(line, sizeof(line), "%s -", text));
        for (u32 i = 0; i < items; ++i) {
            const u8* item = memory + static_cast<size_t>(done + i) * width;
            if (width == 1) {
                used += UTL_Snprintf(line + used, sizeof(line) - used, " %02X", static_cast<u32>(*item));
            } else if (width == 2) {
                u16 v;
                // Copied out rather than read through a cast pointer, so alignment does not
                // matter; the value appears in the machine's own byte order.
                std::memcpy(&v, item, sizeof(v));
                used += UTL_Snprintf(line + used, sizeof(line) - used, " %04X", static_cast<u32>(v));
            } else {
                u32 v;
                std::memcpy(&v, item, sizeof(v));
                used += UTL_Snprintf(line + used, sizeof(line) - used, " %08lX", v);
            }
        }
        if (width == 1) {
            // Each missing byte takes three blanks, the width of " %02X", so the text column of a
            // short last line stays aligned. Four bytes on a line need twelve blanks.
            for (u32 i = items; i < per_line; ++i) used += UTL_Snprintf(line + used, sizeof(line) - used, "   ");
            line[used++] = ' ';
            line[used++] = ' ';
            for (u32 i = 0; i < items; ++i) {
                // The signed type makes bytes from 80h up negative, so the one comparison turns
                // them and the control characters into dots.
                const s8 c = static_cast<s8>(memory[done + i]);
                line[used++] = c < 32 ? '.' : static_cast<char>(c);
            }
        }
        line[used++] = '\n';
        line[used] = '\0';
        // The line may contain a '%' taken from memory, so it must never be used as a MOP_Printf
        // format.
        MOP_Print(context, line);
    }
    return MOP_CmdEnd(context, 0);
}

int F_Write(MON_CmdContext context, u32 width) {
    UNSIGNED address = 0;
    MOP_ArgAddressGet("address", &address);
    u32 data = 0;
    MOP_ArgIntegerGet("data", &data);
    // Refuses data that would lose digits in the narrowing casts below: 1FFh for a byte is an
    // error, not FFh. A long word needs no test, as data is itself 32 bits wide.
    if ((width == 1 && data > 0xFF) || (width == 2 && data > 0xFFFF))
        return MOP_CmdFail(context, "Hexadecimal integer out of range");
    // Exactly the bytes to be written are checked. Unlike F_Display, the address is not rounded
    // down, so an odd one is used as typed.
    u8* memory = static_cast<u8*>(MOP_MemoryRangeResolve(address, width));
    if (memory == nullptr) return F_Refuse(context, address);

    const char* item = width == 1 ? "byte" : width == 2 ? "word" : "long word";
    char text[24];
    F_AddressText(address, text, sizeof(text));
    // The address and data are printed before the store, so the report does not depend on what the
    // write changes.
    MOP_Printf(context, "Write memory %s: address = %sh, %s = \n", item, text, item);
    MOP_Printf(context, width == 1 ? "%02Xh\n" : width == 2 ? "%04Xh\n" : "%08Xh\n", data);
    if (width == 1) {
        const u8 v = static_cast<u8>(data);
        // memcpy keeps the store valid for an address of any alignment, and the narrowed copy
        // makes sure the low-order part of data is written whatever the byte order.
        std::memcpy(memory, &v, 1);
    } else if (width == 2) {
        const u16 v = static_cast<u16>(data);
        std::memcpy(memory, &v, 2);
    } else {
        std::memcpy(memory, &data, 4);
    }
    return MOP_CmdEnd(context, 0);
}

// The width given by these wrappers sets the item size, the number format and the address step
// together.
int F_DbCmd(MON_CmdContext context) { return F_Display(context, 1); }
int F_DwCmd(MON_CmdContext context) { return F_Display(context, 2); }
int F_DlCmd(MON_CmdContext context) { return F_Display(context, 4); }
int F_WbCmd(MON_CmdContext context) { return F_Write(context, 1); }
int F_WwCmd(MON_CmdContext context) { return F_Write(context, 2); }
int F_WlCmd(MON_CmdContext context) { return F_Write(context, 4); }

}  // namespace
