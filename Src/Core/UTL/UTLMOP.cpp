// The UTL command block: the "log" and "ntpipe" trees. Every handler forwards
// to the hook slot that the event log or the named-pipe link installed; while
// a slot is empty its tree is reported as unavailable.
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/UTL/UTL.h"

namespace {

// Describes the "log" and "ntpipe" commands to the command parser and passes their execution on.
// UTL_CmdRegister registers the F_Cmds table, whose records name a handler, an argument type and
// an availability check. F_Log is instantiated per hook slot, so a plain function pointer in the
// table already carries its slot number. The hook is looked up when the command runs, so this
// block does not depend on being registered after the hooks are installed. With an empty slot the
// command ends without doing anything.
template <u32 Slot>
int F_Log(MON_CmdContext context) {
    const UTL_CmdHook hook = UTL_LogCmdHookGet(Slot);
    if (hook != nullptr) return hook(context);
    return MON_CmdEnd(context, 0);
}

// One hook serves the pipe tree, so no slot number is needed here.
int F_Pipe(MON_CmdContext context) {
    const UTL_CmdHook hook = UTL_PipeCmdHookGet();
    if (hook != nullptr) return hook(context);
    return MON_CmdEnd(context, 0);
}

// The third field is the number that the "log disp" handler reads as the integer value of "tmode";
// the words are what the user types.
const MOP_Keyword F_TimeModes[] = {
    {"abs", "absolute time", UTL_LOG_TIME_ABSOLUTE},
    {"rel", "relative time", UTL_LOG_TIME_RELATIVE},
    {"dif", "differential time", UTL_LOG_TIME_DIFFERENTIAL},
};
// The keyword count is derived from the array, so a new mode needs just a new row above.
const MOP_ArgType F_TimeModeType = {
    "time_mode", nullptr, MOP_KEYWORD_COUNT(F_TimeModes), F_TimeModes, 0, nullptr, 0, nullptr,
};
// These values index the unit names and divisors in UTL_LogListPrint, so a new unit needs matching
// rows there as well.
const MOP_Keyword F_TimeUnits[] = {
    {"us", "microseconds", UTL_LOG_UNIT_US},
    {"ms", "milliseconds", UTL_LOG_UNIT_MS},
    {"s", "seconds", UTL_LOG_UNIT_S},
    {"m", "minutes", UTL_LOG_UNIT_M},
};
const MOP_ArgType F_TimeUnitType = {
    "time_units", nullptr, MOP_KEYWORD_COUNT(F_TimeUnits), F_TimeUnits, 0, nullptr, 0, nullptr,
};

constexpr u8 D = MOP_ACCESS_DEVELOPER;
// Combined by OR with the level number in a record; it marks the arguments of "log disp" that may
// be left out.
constexpr u8 OPT = MOP_LEVEL_OPTIONAL;
constexpr MOP_AvailabilityFn LOG = UTL_LogCmdAvailable;
constexpr MOP_AvailabilityFn PIPE = UTL_PipeCmdAvailable;

// The tree is written as a flat list in which the level number gives the depth and a record
// belongs to the nearest one above it with a lower level. Order therefore carries meaning: "all"
// and "label" occur twice and are told apart by standing below "disable" or "enable". Those two
// have no handler, being incomplete without a further word. The bare "log" and "ntpipe" are
// aliases for their status commands.
const MOP_CmdRecord F_Cmds[] = {
    {"log", MOP_AliasHandler, nullptr, "log status", 1, D, LOG},
    {"status", F_Log<UTL_LOG_HOOK_STATUS>, nullptr, "Display status of event log", 2, D, LOG},
    {"clear", F_Log<UTL_LOG_HOOK_CLEAR>, nullptr, "Delete contents of event log", 2, D, LOG},
    {"disp", F_Log<UTL_LOG_HOOK_DISP>, nullptr, "Display event log contents", 2, D, LOG},
    {"tmode", F_Log<UTL_LOG_HOOK_DISP>, &F_TimeModeType, "Selects time mode", 3 | OPT, D, LOG},
    {"tunits", F_Log<UTL_LOG_HOOK_DISP>, &F_TimeUnitType, "Selects time units", 3 | OPT, D, LOG},
    {"fmask", F_Log<UTL_LOG_HOOK_DISP>, &MOP_ArgTypeHex, "Family mask (32-bit Hex)", 3 | OPT, D, LOG},
    {"emask", F_Log<UTL_LOG_HOOK_DISP>, &MOP_ArgTypeHex, "Event mask (32-bit Hex)", 4, D, LOG},
    {"mark", F_Log<UTL_LOG_HOOK_MARK>, nullptr, "Record a 'mark' event in the log", 2, D, LOG},
    {"id", F_Log<UTL_LOG_HOOK_MARK_ID>, &MOP_ArgTypeUnsigned, "User-specified ID number", 3, D, LOG},
    {"mask", F_Log<UTL_LOG_HOOK_MASK>, nullptr, "Display log event masks", 2, D, LOG},
    {"fmask", F_Log<UTL_LOG_HOOK_MASK_FMASK>, &MOP_ArgTypeHex, "Family mask (32-bit Hex)", 3, D, LOG},
    {"emask", F_Log<UTL_LOG_HOOK_MASK_EMASK>, &MOP_ArgTypeHex, "Event mask (32-bit Hex)", 4, D, LOG},
    {"source", F_Log<UTL_LOG_HOOK_SOURCE>, nullptr, "Display all event sources", 2, D, LOG},
    {"disable", nullptr, nullptr, "Disable event source(s)", 3, D, LOG},
    {"all", F_Log<UTL_LOG_HOOK_SOURCE_DISABLE_ALL>, nullptr, "Disable all event sources", 4, D, LOG},
    {"label", F_Log<UTL_LOG_HOOK_SOURCE_DISABLE_LABEL>, &MOP_ArgTypeString, "Event source label", 4, D, LOG},
    {"enable", nullptr, nullptr, "Enable event source(s)", 3, D, LOG},
    {"all", F_Log<UTL_LOG_HOOK_SOURCE_ENABLE_ALL>, nullptr, "Enable all event sources", 4, D, LOG},
    {"label", F_Log<UTL_LOG_HOOK_SOURCE_ENABLE_LABEL>, &MOP_ArgTypeString, "Event source label", 4, D, LOG},
    {"start", F_Log<UTL_LOG_HOOK_START>, nullptr, "Enable the event log", 2, D, LOG},
    {"count", F_Log<UTL_LOG_HOOK_START_COUNT>, &MOP_ArgTypeUnsigned, "# of events to capture", 3, D, LOG},
    {"full", F_Log<UTL_LOG_HOOK_START_FULL>, nullptr, "Enable until log is full", 3, D, LOG},
    {"stop", F_Log<UTL_LOG_HOOK_STOP>, nullptr, "Disable event logging", 2, D, LOG},
    {"count", F_Log<UTL_LOG_HOOK_STOP_COUNT>, &MOP_ArgTypeUnsigned, "# of events before stopping", 3, D, LOG},

    {"ntpipe", MOP_AliasHandler, nullptr, "ntpipe status", 1, D, PIPE},
    {"status", F_Pipe, nullptr, "Display status of NT pipes", 2, D, PIPE},
};
// Made up of 25 records for "log" and 2 for "ntpipe"; adding or removing one means changing this
// number too.
static_assert(sizeof F_Cmds / sizeof F_Cmds[0] == 27, "the UTL command block has 27 records");

}  // namespace

// The macro is given the array itself, not a pointer to it; the table has static storage and so
// stays in place after this call.
void UTL_CmdRegister(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }
