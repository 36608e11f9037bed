// The "verbose" monitor commands (alias "vbs").
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBSPRIV.h"

namespace {

// Turns the "verbose" and "vbs" monitor commands into calls on the level functions, and formats
// the listings they show. The command table ties keyword paths to handlers; a handler fetches its
// arguments by name, reads or changes the levels, prints the outcome and ends the command with a
// status. The handlers defined here return 0 themselves, so a failure shows in the status given to
// MON_CmdEnd. The listing functions write through a print function and its context, so they can
// also serve a printer other than the monitor.
int F_Verbose(MON_CmdContext context);
int F_Diag(MON_CmdContext context);
int F_Alpha(MON_CmdContext context);
int F_User(MON_CmdContext context);
int F_UserLevel(MON_CmdContext context);
int F_Level(MON_CmdContext context);
int F_Default(MON_CmdContext context);
int F_On(MON_CmdContext context);
int F_Off(MON_CmdContext context);

// Keyword values of the level argument; "none" stands for off.
const MOP_Keyword F_LevelKeywords[] = {
    {"none", "None", VBS_LEVEL_OFF},
    {"cus", "Customer", VBS_LEVEL_CUSTOMER},
    {"customer", "Customer", VBS_LEVEL_CUSTOMER},
    {"srv", "Service", VBS_LEVEL_SERVICE},
    {"service", "Service", VBS_LEVEL_SERVICE},
    {"exp", "Expert and Engineering", VBS_LEVEL_EXPERT},
    {"expert", "Expert and Engineering", VBS_LEVEL_EXPERT},
    {"eng", "Expert and Engineering", VBS_LEVEL_EXPERT},
    {"engineering", "Expert and Engineering", VBS_LEVEL_EXPERT},
    {"dbg", "Debug", VBS_LEVEL_DEBUG},
    {"debug", "Debug", VBS_LEVEL_DEBUG},
};
const MOP_ArgType F_LevelType = {
    "verbose_level", nullptr, MOP_KEYWORD_COUNT(F_LevelKeywords), F_LevelKeywords, 0, nullptr, 0, nullptr,
};
// This text is both the keyword pattern in the command table and the name under which F_ArgLevel
// fetches the value, so table and lookup have to share one constant. A keyword added to
// F_LevelKeywords belongs here too.
constexpr char F_LEVEL[] = "none|cus|customer|srv|service|exp|expert|eng|engineering|dbg|debug";
constexpr char F_SS_NAME[] = "ss_name";
constexpr char F_SS_NUMBER[] = "ss_number";

constexpr u8 F_FIELD = MOP_ACCESS_FIELD;
constexpr u8 F_REPEAT = MOP_LEVEL_REPEAT;

// The number after the help text is the depth of the word in the command: "verbose user level dbg"
// walks depths 1, 2, 3 and 4. Records without a handler, such as "level", are only steps on the
// way to a longer command. The order of the records matters, as a word belongs to the nearest
// shallower one above it.
const MOP_CmdRecord F_Commands[] = {
    {"verbose", F_Verbose, nullptr, "Show verbosity levels for all subsystems", 1, F_FIELD},
    {"diag", F_Diag, nullptr, "Show debug information", 2, MOP_ACCESS_DEVELOPER},
    {"alpha", F_Alpha, nullptr, "Show verbosity levels, sorted alphabetically", 2, F_FIELD},
    {"user", F_User, nullptr, "Show the current global level of verbosity", 2, F_FIELD},
    {"level", nullptr, nullptr, "Verbosity level", 3, F_FIELD},
    {F_LEVEL, F_UserLevel, &F_LevelType, "Verbosity level", 4, F_FIELD},
    {"level", nullptr, nullptr, "Verbosity level", 2, F_FIELD},
    {F_LEVEL, nullptr, &F_LevelType, "Verbosity level", 3, F_FIELD},
    {"all", F_Level, nullptr, "Set verbose level for all subsystems", 4, F_FIELD},
    {F_SS_NAME, F_Level, &MOP_ArgTypeString, "Subsystem name", 5 | F_REPEAT, F_FIELD},
    {"default", F_Default, nullptr, "Set user level & all subsystems to customer", 2, F_FIELD},
    {"on", F_On, nullptr, "List subsystems with verbosity enabled", 2, F_FIELD},
    {F_SS_NUMBER, F_On, &MOP_ArgTypeUnsigned, "Subsystem number", 3 | F_REPEAT, F_FIELD},
    {"all", F_On, nullptr, "Enable verbose output for all subsystems", 3, F_FIELD},
    {F_SS_NAME, F_On, &MOP_ArgTypeString, "Subsystem name", 4 | F_REPEAT, F_FIELD},
    {"off", F_Off, nullptr, "List subsystems with verbosity disabled", 2, F_FIELD},
    {F_SS_NUMBER, F_Off, &MOP_ArgTypeUnsigned, "Subsystem number", 3 | F_REPEAT, F_FIELD},
    {"all", F_Off, nullptr, "Disable verbose output for all subsystems", 3, F_FIELD},
    {F_SS_NAME, F_Off, &MOP_ArgTypeString, "Subsystem name", 4 | F_REPEAT, F_FIELD},
    // "vbs" stands for "verbose" and passes on whatever follows it.
    {"vbs", MOP_AliasHandler, nullptr, "verbose", 1, F_FIELD},
    {"words", MOP_AliasHandler, &MOP_ArgTypeString, "verbose", 2 | F_REPEAT, F_FIELD},
};

// Registry errors the commands end with when a subsystem cannot be found.
constexpr u16 F_NAME_NOT_FOUND = 35702;
constexpr u16 F_NUMBER_NOT_FOUND = 35706;

// ---- Output ------------------------------------------------------------------------------

struct F_Printer {
    VBS_PrintFn print;
    void* context;
    void operator()(const char* format, ...) const {
        char text[200];
        va_list args;
        va_start(args, format);
        UTL_Vsnprintf(text, sizeof text, format, args);
        va_end(args);
        print(context, text);
    }
};

void F_MonitorPrint(void* context, const char* text) {
    MON_CmdPrintf(*static_cast<MON_CmdContext*>(context), 0, "%s", text);
}

VBS_Level F_ArgLevel() {
    u32 value = 0;
    MOP_ArgIntegerGet(F_LEVEL, &value);
    // The keyword table yields 0 to 4. A larger value means the table and VBS_Level no longer
    // agree, and stopping here keeps the cast below within the enumeration.
    if (value > VBS_LEVEL_OFF)
        ERR_FatalError(ERR_INTEGRITY_FAILURE, 0, "Invalid enumeration passed to VBS by MOP", "VBSMOP", __LINE__);
    return static_cast<VBS_Level>(value);
}

// Finds a registered subsystem by name: four characters compared after upper-casing.
bool F_FindByName(const char* typed, u32* id) {
    char upper[5] = {};
    // Only the typed side is upper-cased. The cast to unsigned char is needed because toupper is
    // undefined for negative values, which a plain char can hold.
    for (int k = 0; k < 4 && typed[k] != '\0'; ++k) upper[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(typed[k])));
    for (u32 p = 0; p < VBS_RegisteredCountGet(); ++p) {
        const u32 candidate = VBS_RegisteredIdGet(p);
        // Table names hold at most three characters and a zero, so comparing four includes the
        // end: "vbs" finds VBS, while "vb" and "vbsx" do not.
        if (std::strncmp(VBS_SubsystemNameGet(candidate), upper, 4) == 0) {
            *id = candidate;
            return true;
        }
    }
    return false;
}

// Applies a level to every named subsystem; the per-subsystem message comes
// from `report`. Ends the command on the first failure; answers the status.
template <typename Report>
u16 F_EachName(MON_CmdContext context, VBS_Level level, Report report) {
    const u16 n = MOP_ArgCount(F_SS_NAME);
    for (u16 i = 0; i < n; ++i) {
        char name[32] = {};
        MOP_ArgStringGetNth(F_SS_NAME, name, i, sizeof name);
        u32 id = 0;
        // An unknown name stops the walk, but the names before it have already been set: with "vbs
        // xyz", where only XYZ is unknown, VBS keeps the new level.
        if (!F_FindByName(name, &id)) {
            MON_CmdPrintf(context, 0, "Subsystem name %s could not be found.\n", name);
            return F_NAME_NOT_FOUND;
        }
        const u16 status = VBS_SubsystemLevelSet(id, level);
        // Reported even when the status is bad: the level in memory has changed by then, and only
        // saving it can have failed.
        report(id);
        if (status != 0) return status;
    }
    return 0;
}

// Does the same for subsystem numbers; the command itself is ended by the caller with the status
// answered here.
template <typename Report>
u16 F_EachNumber(MON_CmdContext context, VBS_Level level, Report report) {
    const u16 n = MOP_ArgCount(F_SS_NUMBER);
    for (u16 i = 0; i < n; ++i) {
        u32 id = 0;
        MOP_ArgIntegerGetNth(F_SS_NUMBER, &id, i);
        VBS_Level current;
        // Zero is refused first, as VBS_SubsystemLevelSet takes it to mean all entries and
        // "verbose off 0" would silence everything. The level read here is not used; the call only
        // tells whether the number is registered.
        if (id == 0 || VBS_SubsystemLevelGet(id, &current) != 0) {
            MON_CmdPrintf(context, 0, "Subsystem number %d could not be found.\n", static_cast<s32>(id));
            return F_NUMBER_NOT_FOUND;
        }
        const u16 status = VBS_SubsystemLevelSet(id, level);
        report(id);
        if (status != 0) return status;
    }
    return 0;
}

// Off is worded differently for the user level, because there it only stops that level from adding
// output; subsystems still print by their own levels.
const char* F_UserLevelText(VBS_Level level) { return level == VBS_LEVEL_OFF ? "no messages" : VBS_LevelName(level); }

// Off survives the trip through level bits: it is read as 0, which VBS_LevelOfBits turns back into
// VBS_LEVEL_OFF.
VBS_Level F_UserLevelNow() {
    u32 bits = 0;
    VBS_UserLevelGet(&bits);
    return VBS_LevelOfBits(bits);
}

// ---- Handlers --------------------------------------------------------------------------------

int F_Listing(MON_CmdContext context, VBS_ListKind kind) {
    const F_Printer out{F_MonitorPrint, &context};
    out("Verbose subsystem status:\n\n");
    VBS_ListPrint(kind, F_MonitorPrint, &context);
    VBS_UserLevelLinePrint(F_MonitorPrint, &context);
    VBS_LegendPrint(F_MonitorPrint, &context);
    MON_CmdEnd(context, 0);
    return 0;
}

int F_Verbose(MON_CmdContext context) { return F_Listing(context, VBS_LIST_ALL); }
int F_Alpha(MON_CmdContext context) { return F_Listing(context, VBS_LIST_ALPHA); }

int F_Diag(MON_CmdContext context) {
    // Calls from an interrupt routine print nothing and are merely counted, so this number shows
    // how many messages were dropped that way.
    MON_CmdPrintf(context, 0, "Calls to VBS_Printf from an LISR: %lu\n\n", VBS_LisrCountGet());
    MON_CmdEnd(context, 0);
    return 0;
}

int F_User(MON_CmdContext context) {
    VBS_UserLevelLinePrint(F_MonitorPrint, &context);
    MON_CmdEnd(context, 0);
    return 0;
}

int F_UserLevel(MON_CmdContext context) {
    const VBS_Level level = F_ArgLevel();
    const u16 status = VBS_UserLevelSet(VBS_BitsOfLevel(level));
    // The new level is in force even if saving it failed, so the message is printed either way and
    // the storage status goes to MON_CmdEnd.
    MON_CmdPrintf(context, 0, "User level set to '%s'.\n", F_UserLevelText(level));
    MON_CmdEnd(context, status);
    return 0;
}

int F_Level(MON_CmdContext context) {
    const VBS_Level level = F_ArgLevel();
    u16 status;
    if (MOP_ArgPresent(F_SS_NAME)) {
        status = F_EachName(context, level, [&](u32 id) {
            MON_CmdPrintf(context, 0, "Verbose level for subsystem %s set to '%s'.\n", VBS_SubsystemNameGet(id),
                          VBS_LevelName(level));
        });
    } else {
        // Id 0 stands for all 256 entries, registered or not.
        status = VBS_SubsystemLevelSet(0, level);
        MON_CmdPrintf(context, 0, "Verbose level for all subsystems set to '%s'.\n", VBS_LevelName(level));
    }
    MON_CmdEnd(context, status);
    return 0;
}

int F_Default(MON_CmdContext context) {
    u16 status = VBS_SubsystemLevelSet(0, VBS_LEVEL_CUSTOMER);
    MON_CmdPrintf(context, 0, "Verbose level for all subsystems set to 'customer'.\n");
    const u16 user = VBS_UserLevelSet(VBS_CUSTOMER);
    MON_CmdPrintf(context, 0, "User level set to 'customer'.\n");
    // Both settings are made whatever the first one answers, and the first bad status is the one
    // reported.
    MON_CmdEnd(context, status != 0 ? status : user);
    return 0;
}

int F_Switch(MON_CmdContext context, bool on) {
    // On means customer level, not the level held before: a subsystem at debug that is switched
    // off and on again comes back at customer.
    const VBS_Level level = on ? VBS_LEVEL_CUSTOMER : VBS_LEVEL_OFF;
    const char* word = on ? "on.\n" : "off.\n";
    auto report = [&](u32 id) {
        MON_CmdPrintf(context, 0, "Subsystem %s has been turned %s", VBS_SubsystemNameGet(id), word);
    };
    u16 status = 0;
    // The order decides when several arguments are present: numbers, then names, then "all". A
    // bare "on" or "off" changes nothing and lists the matching subsystems.
    if (MOP_ArgPresent(F_SS_NUMBER)) {
        status = F_EachNumber(context, level, report);
    } else if (MOP_ArgPresent(F_SS_NAME)) {
        status = F_EachName(context, level, report);
    } else if (MOP_ArgPresent("all")) {
        MON_CmdPrintf(context, 0, on ? "Enabling verbose output for all subsystems.\n"
                                     : "Disabling verbose output for all subsystems.\n");
        status = VBS_SubsystemLevelSet(0, level);
    } else {
        MON_CmdPrintf(context, 0, on ? "List of subsystems that have verbose output enabled:\n\n"
                                     : "List of subsystems that have verbose output disabled:\n\n");
        VBS_ListPrint(on ? VBS_LIST_ENABLED : VBS_LIST_DISABLED, F_MonitorPrint, &context);
    }
    MON_CmdEnd(context, status);
    return 0;
}

int F_On(MON_CmdContext context) { return F_Switch(context, true); }
int F_Off(MON_CmdContext context) { return F_Switch(context, false); }

}  // namespace

// ---- Listings ------------------------------------------------------------------------------------

void VBS_ListPrint(VBS_ListKind kind, VBS_PrintFn print, void* context) {
    const F_Printer out{print, context};
    std::vector<u32> ids;
    for (u32 p = 0; p < VBS_RegisteredCountGet(); ++p) ids.push_back(VBS_RegisteredIdGet(p));
    if (kind == VBS_LIST_ALPHA)
        std::stable_sort(ids.begin(), ids.end(), [](u32 a, u32 b) {
            return std::strcmp(VBS_SubsystemNameGet(a), VBS_SubsystemNameGet(b)) < 0;
        });
    const VBS_Level user = F_UserLevelNow();
    u32 cells = 0;
    for (u32 id : ids) {
        VBS_Level level;
        const bool valid = VBS_SubsystemLevelGet(id, &level) == 0;
        const char* shown = valid ? VBS_LevelName(level) : "INVALID";
        if (kind == VBS_LIST_ENABLED) {
            if (!valid || level == VBS_LEVEL_OFF) continue;
            // Shows the level that really applies: a user level above the subsystem's own lifts
            // it, so user expert (2) over customer (0) shows "expert". Off is 4, the highest
            // value, and has to be left out or it would win the comparison.
            const VBS_Level effective = (user != VBS_LEVEL_OFF && user > level) ? user : level;
            shown = VBS_LevelName(effective);
        } else if (kind == VBS_LIST_DISABLED) {
            if (!valid || level != VBS_LEVEL_OFF) continue;
            shown = "off";
        }
        out("%s %3d:", VBS_SubsystemNameGet(id), static_cast<s32>(id));
        // The fixed width keeps the columns aligned: name, number and colon take 8 characters and
        // the level 19, so a row of four is 108 wide with three-letter names.
        out("%-19.19s", shown);
        if (++cells % 4 == 0) out("\n");
    }
    // Closes a row left open: six cells give one break after the fourth and this one after the
    // sixth, while eight need none here.
    if (cells % 4 != 0) out("\n");
    if (cells == 0 && kind == VBS_LIST_ENABLED) out("( No subsystems are enabled. )\n");
    if (cells == 0 && kind == VBS_LIST_DISABLED) out("( No subsystems are disabled. )\n");
}

void VBS_UserLevelLinePrint(VBS_PrintFn print, void* context) {
    const F_Printer out{print, context};
    out("Verbose User Level: %s\n", F_UserLevelText(F_UserLevelNow()));
}

void VBS_LegendPrint(VBS_PrintFn print, void* context) {
    const F_Printer out{print, context};
    out(" \nVerbose levels:\n");
    out("Customer/On: High-level information about general machine operation\n");
    out("Service    : Basic information about what is happening inside the machine\n");
    out("Expert/Eng : Detailed information about what is happening inside the machine\n");
    out("Debug      : Very detailed information, mainly for developers\n\n");
}

void VBS_CmdRegister(void) { MOP_CMD_TABLE_REGISTER(F_Commands); }
