// Monitor commands of the error subsystem: the error listings, the
// parameterized-error listing, test errors and reservations.
#include <cstring>

#include "Core/ERR/ERRPRIV.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"

namespace {

// Prints error data on the monitor and makes or reserves parameterized errors by hand. The command
// table ties typed words to handlers, which fetch their arguments by name through MOP_, read or
// change error state through the ERR_ calls, and leave through MON_CmdEnd with a status. Listings
// take their rows from ERR_Registry and share F_ListRow for the layout. The reserve and unreserve
// handlers share F_ErrorIdGet for the number, and reserving also asks F_LastFreeHandle first.
int F_ListError(MON_CmdContext context);
int F_ErrorParam(MON_CmdContext context);
int F_ErrorTest(MON_CmdContext context);
int F_ErrorReserve(MON_CmdContext context);
int F_ErrorUnreserve(MON_CmdContext context);

// Row order matters: the level in the fifth column puts a row under the nearest row above with a
// lower level, so "list", "error", "errorcode" make one command. F_ListError and F_ErrorTest each
// serve two rows and tell the forms apart with MOP_ArgPresent.
const MOP_CmdRecord F_Cmds[] = {
    {"list", nullptr, nullptr, "Display system information listings", 1, MOP_ACCESS_FIELD},
    {"error", F_ListError, nullptr, "List all error codes", 2, MOP_ACCESS_FIELD},
    {"errorcode", F_ListError, &MOP_ArgTypeUnsigned, "Device-defined error code", 3, MOP_ACCESS_FIELD},
    {"error", nullptr, nullptr, "Display error states for all tasks", 1, MOP_ACCESS_DEVELOPER},
    {"list", MOP_AliasHandler, nullptr, "list error", 2, MOP_ACCESS_DEVELOPER},
    {"param", F_ErrorParam, nullptr, "list parameterized errors", 2, MOP_ACCESS_DEVELOPER},
    {"test", F_ErrorTest, nullptr, "Insert test param error", 2, MOP_ACCESS_DEVELOPER},
    {"fatal", F_ErrorTest, nullptr, "Insert fatal test param error", 3 | MOP_LEVEL_OPTIONAL, MOP_ACCESS_DEVELOPER},
    {"reserve", nullptr, nullptr, "Reserve a parameterized error", 2, MOP_ACCESS_DEVELOPER},
    {"errorid", F_ErrorReserve, &MOP_ArgTypeUnsigned, "Error ID to reserve", 3, MOP_ACCESS_DEVELOPER},
    {"unreserve", nullptr, nullptr, "Unreserve a parameterized error", 2, MOP_ACCESS_DEVELOPER},
    {"errorid", F_ErrorUnreserve, &MOP_ArgTypeUnsigned, "Error ID to unreserve", 3, MOP_ACCESS_DEVELOPER},
};

}  // namespace

void ERRMOP_Initialize(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }

namespace {

// Kept between commands so that successive test errors differ; it wraps from 65535 to 0.
u16 F_TestCounter = 0;

#define F_LISTING_WIDTH 62

// Group name and first text line share 62 columns, so "FWD" leaves 59 for the text and the rest
// goes to an indented second line.
void F_ListRow(MON_CmdContext context, u16 code, const char* group, const char* text) {
    const char* shown_group = group != nullptr ? group : "Unknown";
    s32 width = F_LISTING_WIDTH - static_cast<s32>(std::strlen(shown_group));
    // A width of 0 would switch cutting off in ERR_TextLayout, and a negative one would become
    // huge in the cast to u32.
    if (width < 1) width = 1;
    char first[F_LISTING_WIDTH + 1];
    char second[512];
    // No argument values exist in a listing, so the final 1 asks for placeholders such as "<int>"
    // in place of the conversions.
    const u8 two = ERR_TextLayout(text, first, sizeof first, second, sizeof second, static_cast<u32>(width), 1);
    MON_CmdPrintf(context, 0, "%7u %s: %s\n", static_cast<u32>(code), shown_group, first);
    if (two != 0) MON_CmdPrintf(context, 0, "        %s\n", second);
}

int F_ListError(MON_CmdContext context) {
    if (MOP_ArgPresent("errorcode")) {
        u32 value = 0;
        MOP_ArgIntegerGet("errorcode", &value);
        const char* text = nullptr;
        const char* group = nullptr;
        // Numbers below ERR_PARAM_ENTRIES are handles, not codes. The upper limit keeps the later
        // u16 cast exact; without it 65537 would be shown as 1.
        if (value > 0xFFFF || value < ERR_PARAM_ENTRIES || ERR_DescriptionGet(static_cast<s32>(value), &text) != 0 ||
            ERR_GroupNameGet(static_cast<s32>(value), &group) != 0)
            return MON_CmdEnd(context, MON_ERR_CMD_FAILED, "Error code %u not defined", value);
        F_ListRow(context, static_cast<u16>(value), group, text);
        return MON_CmdEnd(context, 0);
    }
    // Rows come out in registry order, not sorted by code.
    for (const ERR_RegistryEntry& entry : ERR_Registry) {
        if (entry.subsystem_id >= ERR_REGISTRY_SIZE || entry.rows == nullptr) continue;
        for (u16 i = 0; i < entry.row_count; ++i) F_ListRow(context, entry.rows[i].code, entry.group_name, entry.rows[i].text);
    }
    return MON_CmdEnd(context, 0);
}

int F_ErrorParam(MON_CmdContext context) {
    u16 handle = ERR_ParamErrorLastHandleGet();
    if (handle == 0) {
        MON_CmdPrintf(context, 0, "No parameterized errors logged\n");
        return MON_CmdEnd(context, 0);
    }
    // One round visits each handle once, starting at the last one used: from 3 it goes 3, 2, 1,
    // 99, 98 and so on down to 4. Handle 0 is never visited, as it means none.
    for (u32 n = 0; n < ERR_PARAM_ENTRIES - 1; ++n) {
        if (ERR_ParamErrorCodeGet(handle) != 0) {
            char label[16];
            // The " - R" suffix marks a handle with outstanding reservations.
            UTL_Snprintf(label, sizeof label, "%u%s", static_cast<u32>(handle),
                         ERR_ParamErrorRefCountGet(handle) != 0 ? " - R" : "");
            ERR_ErrorMonitorPrint(handle, label);
        }
        handle = handle > 1 ? static_cast<u16>(handle - 1) : static_cast<u16>(ERR_PARAM_ENTRIES - 1);
    }
    return MON_CmdEnd(context, 0);
}

int F_ErrorTest(MON_CmdContext context) {
    const u16 handle = ERR_ParamErrorCreate(ERR_TEST_ERROR, "dec", -12345, "pflt", 1234, "long", 12345678u, "hex",
                                            F_TestCounter);
    ++F_TestCounter;
    // The error exists by now in both forms of the command; "fatal" passes its handle on to the
    // fatal error handler.
    if (MOP_ArgPresent("fatal"))
        ERR_FatalError(handle, ERR_RESTART_BOOT, "Test of fatal error handler", "ERRMOP", __LINE__);
    return MON_CmdEnd(context, 0);
}

// The range is reported apart from the value because the cast drops high bits: 65537 would come
// back as handle 1. Callers must test `valid` before using the result; 0 counts as valid here.
u16 F_ErrorIdGet(bool* valid) {
    u32 value = 0;
    MOP_ArgIntegerGet("errorid", &value);
    *valid = value <= 0xFFFF;
    return static_cast<u16>(value);
}

// Every handle reserved would make the next parameterized error of any task
// end the firmware: the reservation that would take the last free handle is
// refused (a handle already reserved may be reserved again).
bool F_LastFreeHandle(u16 handle) {
    // A handle out of range or already reserved takes nothing from the free ones, so it is not
    // refused here.
    if (handle == 0 || handle >= ERR_PARAM_ENTRIES || ERR_ParamErrorRefCountGet(handle) != 0) return false;
    u32 free = 0;
    for (u16 h = 1; h < ERR_PARAM_ENTRIES; ++h)
        if (ERR_ParamErrorRefCountGet(h) == 0) ++free;
    // The handle asked for is itself free and counted, so a count of 1 means it is the last one.
    // Free means unreserved, whether or not the entry holds an error.
    return free <= 1;
}

int F_ErrorReserve(MON_CmdContext context) {
    bool valid = false;
    const u16 handle = F_ErrorIdGet(&valid);
    if (valid && F_LastFreeHandle(handle)) return MON_CmdEnd(context, ERR_PARAM_TABLE_FULL);
    if (valid) ERR_ParamErrorReserve(handle);
    return MON_CmdEnd(context, 0);
}

int F_ErrorUnreserve(MON_CmdContext context) {
    bool valid = false;
    const u16 handle = F_ErrorIdGet(&valid);
    // No check of the free handles is needed, since giving back a reservation cannot use one up.
    if (valid) ERR_ParamErrorUnreserve(handle);
    return MON_CmdEnd(context, 0);
}

}  // namespace
