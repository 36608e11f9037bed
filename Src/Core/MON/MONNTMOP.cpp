// The monitor's own command block: reset, history, command-line options,
// command files and the peripheral read/write commands.
#include <strings.h>

#include <cstring>

#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"

namespace {

// Supplies a table of command words with their handlers, and the state the peripheral commands
// work on. A handler fetches its arguments by the names used in the table, does its work, and
// normally closes with MON_CmdEnd, while most of the reset handlers never come back to do so. The
// byte, word and long commands share one routine that looks a name up in the map set through
// MONNT_PeripheralMapSet, resolves the address and then reads or writes. Until a map is set, those
// commands answer with an error message.
int F_Reset(MON_CmdContext context);
int F_ResetBoot(MON_CmdContext context);
int F_ResetBbr(MON_CmdContext context);
int F_ResetPartial(MON_CmdContext context);
int F_ResetCold(MON_CmdContext context);
int F_History(MON_CmdContext context);
int F_HistoryDisplay(MON_CmdContext context);
int F_HistoryEnable(MON_CmdContext context);
int F_Opt(MON_CmdContext context);
int F_Run(MON_CmdContext context);
int F_Pb(MON_CmdContext context);
int F_Pw(MON_CmdContext context);
int F_Pl(MON_CmdContext context);

constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 D = MOP_ACCESS_DEVELOPER;

// The number after the help text is the word's depth, and a record belongs under the nearest
// shallower one above it, so the order matters. In the "pb" branch, depths 1 to 4 hold the
// command, map name, address and data. The address and data records name the same handler, which
// therefore serves both the read and the write form. Argument names are also the keys the handlers
// pass to the MOP_Arg calls, so rename both together.
const MOP_CmdRecord F_Cmds[] = {
    {"reset", F_Reset, nullptr, "Reset device", 1, F},
    {"boot", F_ResetBoot, nullptr, "Reset device and run boot code", 2, F},
    {"bbr", F_ResetBbr, nullptr, "Reset device and run BBR code", 2, F},
    {"partial", F_ResetPartial, nullptr, "Partial (warm) device reset", 2, F},
    {"cold", F_ResetCold, nullptr, "Full (cold) device reset", 2, F},
    {"history", F_History, nullptr, "Display history status", 1, D},
    {"display", F_HistoryDisplay, nullptr, "Display history log", 2, D},
    {"enable|disable", F_HistoryEnable, &MOP_ArgTypeEnableDisable, "Enable/disable history logging", 2, D},
    {"opt", nullptr, nullptr, "Display specified command line options", 1, F},
    {"OptionToken", F_Opt, &MOP_ArgTypeString, "Name of the command line option", 2, F},
    {"run", nullptr, nullptr, "execute commands from disk file", 1, F},
    {"Filename", F_Run, &MOP_ArgTypeString, "Name of the command file", 2, F},
    {"pb", nullptr, nullptr, "Peripheral Byte Read/Write", 1, D},
    {"map_name", nullptr, &MOP_ArgTypeString, "peripheral name (see list map)", 2, D},
    {"hex_address", F_Pb, &MOP_ArgTypeHex, "peripheral address (in hex)", 3, D},
    {"hex_data", F_Pb, &MOP_ArgTypeHex, "peripheral write data (in hex)", 4, D},
    {"pw", nullptr, nullptr, "Peripheral Word Read/Write", 1, D},
    {"map_name", nullptr, &MOP_ArgTypeString, "peripheral name (see list map)", 2, D},
    {"hex_address", F_Pw, &MOP_ArgTypeHex, "peripheral address (in hex)", 3, D},
    {"hex_data", F_Pw, &MOP_ArgTypeHex, "peripheral write data (in hex)", 4, D},
    {"pl", nullptr, nullptr, "Peripheral Long Word Read/Write", 1, D},
    {"map_name", nullptr, &MOP_ArgTypeString, "peripheral name (see list map)", 2, D},
    {"hex_address", F_Pl, &MOP_ArgTypeHex, "peripheral address (in hex)", 3, D},
    {"hex_data", F_Pl, &MOP_ArgTypeHex, "peripheral write data (in hex)", 4, D},
};
static_assert(sizeof F_Cmds / sizeof F_Cmds[0] == 24, "the monitor's block has 24 records");

constexpr u16 F_RESET_REASON_COMMAND = 4;
constexpr u32 F_OPTION_VALUE_SIZE = 80;
// Longest name F_Run takes from the line. The limit for queued names is a separate one, checked by
// MON_RunFileQueue.
constexpr u32 F_RUN_NAME_TAKEN = 128;

// ---- Reset ---------------------------------------------------------------------------------
[[noreturn]] void F_BoardReset(u32 restart_type) {
    // The reason has to be recorded first, because nothing after the board reset is reached.
    TARNX_ResetReasonSet(F_RESET_REASON_COMMAND);
    TARNX_BoardReset(restart_type);
}

// These three differ only in the restart type. They need no return value because F_BoardReset is
// declared never to return.
int F_Reset(MON_CmdContext) { F_BoardReset(ERR_RESTART_FIRMWARE); }
int F_ResetBoot(MON_CmdContext) { F_BoardReset(ERR_RESTART_BOOT); }
int F_ResetBbr(MON_CmdContext) { F_BoardReset(ERR_RESTART_BBR); }

// A warm reset would restart the firmware over memory that keeps its content;
// a host process cannot do that, so only the reason is recorded, and the
// command says so instead of pretending that a reset happened.
int F_ResetPartial(MON_CmdContext context) {
    TARNX_ResetReasonSet(F_RESET_REASON_COMMAND);
    MON_CmdPrintf(context, 0, "Reset reason recorded; a partial (warm) reset is not available on this host.\n");
    // Ends with an error status, so the command does not count as a completed reset.
    return MON_CmdEnd(context, MON_ERR_CMD_FAILED, "Partial (warm) reset not performed");
}

// Every restart of the host process starts cold (nothing survives it but the
// storage files): the same program starts again on the same console.
int F_ResetCold(MON_CmdContext context) {
    // Printed before the restart, since no later statement of this handler gets a chance to run.
    MON_CmdPrintf(context, 0, "Full (cold) device reset: the firmware restarts.\n");
    TARNX_ResetReasonSet(F_RESET_REASON_COMMAND);
    TARNX_BoardRestart(ERR_RESTART_FIRMWARE);
}

// ---- History -----------------------------------------------------------------------------------
void F_HistoryStatus(MON_CmdContext context) {
    u8 enabled = 0;
    UTL_HistoryEnableGet(&enabled);
    MON_CmdPrintf(context, 0, "History logging is %sabled\n\n", enabled ? "en" : "dis");
}

int F_History(MON_CmdContext context) {
    F_HistoryStatus(context);
    return MON_CmdEnd(context, 0);
}

int F_HistoryDisplay(MON_CmdContext context) {
    // Logging is switched off during the listing so that new entries do not change the history
    // while it is being walked. The earlier state is kept and restored at the end, so a history
    // that was already off stays off.
    u8 was_on = 0;
    UTL_HistoryEnableGet(&was_on);
    UTL_HistoryDisable();
    MON_CmdPrintf(context, 0, "\nEntry Time         File Name         Task     Type  Line\n");
    MON_CmdPrintf(context, 0, "      ssss:mmm:uuu                                  Number\n");
    MON_CmdPrintf(context, 0, "----- ------------ ----------------- -------- ----- ------\n");
    const char* file = nullptr;
    // UTL_HistoryNext receives no buffer sizes, so these must fit what it writes: up to 8
    // characters of task name and 4 of type, each with its terminator.
    char task[9];
    char type[5];
    u32 line = 0, time = 0;
    // The walk ends at the first non-zero status. Time is split as microseconds: 12345678 prints
    // as 0012:345:678. A 32-bit value gives at most 4294 seconds, so four digits are enough for
    // the first column.
    for (s32 number = 1; UTL_HistoryNext(&file, task, type, &line, &time) == 0; ++number)
        MON_CmdPrintf(context, 0, "%-5d %04d:%03d:%03d %-17s %-8s %-5s %-6d\n", number,
                      static_cast<s32>((time / 1000000u) % 1000000u), static_cast<s32>((time / 1000u) % 1000u),
                      static_cast<s32>(time % 1000u), file != nullptr ? file : "", task, type,
                      static_cast<s32>(line));
    MON_CmdPrintf(context, 0, "End of History List\n\n");
    if (was_on) UTL_HistoryEnable();
    return MON_CmdEnd(context, 0);
}

int F_HistoryEnable(MON_CmdContext context) {
    u32 enable = 0;
    MOP_ArgIntegerGet("enable|disable", &enable);
    if (enable)
        UTL_HistoryEnable();
    else
        UTL_HistoryDisable();
    // Reads the state back from the history module, so the reply shows what is really in force and
    // not just what was asked for.
    F_HistoryStatus(context);
    return MON_CmdEnd(context, 0);
}

// ---- Options and command files ---------------------------------------------------------------------
int F_Opt(MON_CmdContext context) {
    char name[MON_LINE_SIZE + 1] = {};
    MOP_ArgStringGet("OptionToken", name, sizeof name);
    MON_OptionTokenShow(name);
    return MON_CmdEnd(context, 0);
}

int F_Run(MON_CmdContext context) {
    char name[F_RUN_NAME_TAKEN + 1] = {};
    MOP_ArgStringGet("Filename", name, sizeof name);
    // A non-zero result means the queue had no room for the whole name. A name over the length
    // limit prints its own message and returns 0, so that command ends with status 0.
    if (MON_RunFileQueue(name) != 0) return MON_CmdEnd(context, MON_ERR_CMD_FAILED, "Command file %s not queued", name);
    return MON_CmdEnd(context, 0);
}

// ---- Peripherals --------------------------------------------------------------------------------------
const MONNT_PeripheralEntry* F_Map = nullptr;
u16 F_MapCount = 0;
const char* const* F_MapNames = nullptr;
u16 F_MapNameCount = 0;

// An entry has no name of its own: its id is an index into F_MapNames. An id at or beyond
// F_MapNameCount, or one whose name is null, is passed over, so with 3 names an entry with id 3
// can't be found. Case is ignored, and the first match wins.
const MONNT_PeripheralEntry* F_MapFind(const char* name) {
    for (u16 i = 0; i < F_MapCount; ++i) {
        const u16 id = F_Map[i].id;
        if (F_MapNames != nullptr && id < F_MapNameCount && F_MapNames[id] != nullptr &&
            strcasecmp(F_MapNames[id], name) == 0)
            return &F_Map[i];
    }
    return nullptr;
}

// Width is the access size in bytes: 1, 2 or 4. Mistakes in the input are answered with a printed
// message and still end with status 0. The read and write formats take the same four arguments in
// the same order, so both tables can be indexed by form.
int F_Peripheral(MON_CmdContext context, u32 width) {
    static const char* const read_formats[] = {
        "Display byte <%s> offset %lX: %08lX - %02Xh\n",
        "Display word <%s> offset %lX: %08lX - %04Xh\n",
        "Display long word <%s> offset %lX: %08lX - %08lXh\n",
    };
    static const char* const write_formats[] = {
        "Write byte <%s> offset %lX: address = %08lXh, byte = %02Xh\n",
        "Write word <%s> offset %lX: address = %08lXh, word = %04Xh\n",
        "Write long word <%s> offset %lX: address = %08lXh, long word = %08lXh\n",
    };
    const u32 form = width == 1 ? 0 : width == 2 ? 1 : 2;
    if (F_Map == nullptr) {
        MON_CmdPrintf(context, 0, "Error: memory map has not been defined\n");
        return MON_CmdEnd(context, 0);
    }
    char name[MON_LINE_SIZE + 1] = {};
    MOP_ArgStringGet("map_name", name, sizeof name);
    const MONNT_PeripheralEntry* entry = F_MapFind(name);
    if (entry == nullptr) {
        MON_CmdPrintf(context, 0, "Error: unknown peripheral name: %s\n", name);
        return MON_CmdEnd(context, 0);
    }
    u32 offset = 0;
    MOP_ArgIntegerGet("hex_address", &offset);
    // The width goes along so that the whole access is checked, not just its first byte. Base
    // 1000h with offset 10h and width 4 asks for 1010h to 1013h. The result is the pointer to use
    // for the access; the numeric address serves only for the messages.
    const uintptr_t address = entry->base + offset;
    u8* memory = static_cast<u8*>(MOP_MemoryRangeResolve(address, width));
    if (memory == nullptr) {
        MON_CmdPrintf(context, 0, "Error: address %08lX is not firmware memory\n", static_cast<u32>(address));
        return MON_CmdEnd(context, 0);
    }
    // The presence of the data argument alone selects a write, so writing 0 still works.
    if (MOP_ArgPresent("hex_data")) {
        u32 data = 0;
        MOP_ArgIntegerGet("hex_data", &data);
        if (width == 1) {
            // Narrowing to a variable of the right size first makes the copy take the low-order
            // part whatever the byte order. Copying with memcpy also means the address needs no
            // alignment.
            const u8 value = static_cast<u8>(data);
            std::memcpy(memory, &value, 1);
        } else if (width == 2) {
            const u16 value = static_cast<u16>(data);
            std::memcpy(memory, &value, 2);
        } else {
            std::memcpy(memory, &data, 4);
        }
        // Cuts the reported value to what was stored: 1234h written as a byte stores 34h, and
        // without the mask the message would show 1234.
        const u32 mask = width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
        MON_CmdPrintf(context, 0, write_formats[form], name, offset, static_cast<u32>(address), data & mask);
    } else {
        // Starts at zero so that a byte or word read leaves the upper part clear for the print.
        u32 value = 0;
        if (width == 1) {
            value = memory[0];
        } else if (width == 2) {
            u16 word = 0;
            std::memcpy(&word, memory, 2);
            value = word;
        } else {
            std::memcpy(&value, memory, 4);
        }
        MON_CmdPrintf(context, 0, read_formats[form], name, offset, static_cast<u32>(address), value);
    }
    return MON_CmdEnd(context, 0);
}

int F_Pb(MON_CmdContext context) { return F_Peripheral(context, 1); }
int F_Pw(MON_CmdContext context) { return F_Peripheral(context, 2); }
int F_Pl(MON_CmdContext context) { return F_Peripheral(context, 4); }

}  // namespace

// MON_Initialize calls this before it creates the monitor task, so these words are registered
// before a first line can be run.
void MON_CmdRegister(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }

void MON_OptionTokenShow(const char* name) {
    char value[F_OPTION_VALUE_SIZE] = {};
    switch (NUC_CmdLineOptionGet(name, value, sizeof value)) {
    case 0:
        MON_Printf("Option token found, Value:'%s'\n", value);
        break;
    case NUC_OPTION_NOT_FOUND:
        MON_Printf("Option token not found.\n");
        break;
    case NUC_OPTION_NO_VALUE:
        MON_Printf("Option token found, but no parameter value specified\n");
        break;
    // Any status not listed above ends here, including the one for a value cut to fit the buffer.
    default:
        MON_Printf("Firmware error detected.\n");
        break;
    }
}

// Keeps the pointers without copying, so the map and the names must stay valid while the commands
// can run. A null map or a zero count clears both the map and its count, which F_Peripheral
// reports as no map defined. With a map but no names, each lookup fails as an unknown name.
void MONNT_PeripheralMapSet(const MONNT_PeripheralEntry* map, u16 count, const char* const* names, u16 name_count) {
    F_Map = count != 0 ? map : nullptr;
    F_MapCount = map != nullptr ? count : 0;
    F_MapNames = names;
    F_MapNameCount = names != nullptr ? name_count : 0;
}
