// The statistics monitor commands: list stats, list datatypes, event and
// stats enable|disable.
#include <cstring>

#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/STA/STAPRIV.h"

namespace {

// Puts the statistics manager on the monitor's command line. The table at the end ties each word
// or argument to a handler, and STAMOP_Register hands it to the command parser. A handler opens
// its reply with MON_CmdBegin, fetches typed arguments by the name in their table row, calls the
// statistics manager and returns a status through MON_CmdEnd. Nothing is kept here between
// commands.
constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 D = MOP_ACCESS_DEVELOPER;
const char F_VALUE[] = "value";
const char F_ENABLE[] = "enable|disable";
const char F_DASHES[] = "----------------------------------------\n";
constexpr u32 F_EVENT_TEXT_MAX = 245;

// The known names are padded to five characters so that the columns after them line up in the
// listing.
const char* F_TypeName(u32 type) {
    switch (type) {
        case STA_TYPE_COUNT: return "Count";
        case STA_TYPE_TIME: return "Time ";
        case STA_TYPE_VALUE: return "Value";
        case STA_TYPE_ASENS: return "ASens";
        default: return "?";
    }
}

int F_ListStats(MON_CmdContext context) {
    MON_CmdBegin(context, "list stats", 0, 0);
    if (STA_Records == nullptr) {
        MON_CmdPrintf(context, 0, "No statistics defined\n");
        return MON_CmdEnd(context, 0);
    }
    MON_CmdPrintf(context, 0, F_DASHES);
    MON_CmdPrintf(context, 0, "  ID   Type  Units  Period   Description\n");
    MON_CmdPrintf(context, 0, F_DASHES);
    // The list is kept sorted by id, so the rows come out in id order without sorting here.
    // Missing units print as six blanks, the width of their column.
    for (const STA_Record* r = STA_Records; r != nullptr; r = r->next) {
        const STA_StatisticDef* d = r->definition;
        MON_CmdPrintf(context, 0, "%4lu   %s %6s %6lu   %s\n", d->id, F_TypeName(d->type),
                      d->units != nullptr ? d->units : "      ", static_cast<u32>(d->period),
                      d->description != nullptr ? d->description : "");
    }
    return MON_CmdEnd(context, 0);
}

int F_ListDataTypes(MON_CmdContext context) {
    MON_CmdBegin(context, "list datatypes", 0, 0);
    const u16 count = STA_DataTypeCountGet();
    if (count == 0) {
        MON_CmdPrintf(context, 0, "No statistics data types defined\n");
        return MON_CmdEnd(context, 0);
    }
    MON_CmdPrintf(context, 0, "  Index     Description\n");
    for (u16 i = 0; i < count; ++i) {
        const char* name = nullptr;
        if (STAAPI_DataTypeAt(i, &name) == 0) MON_CmdPrintf(context, 0, "%5lu       %s\n", static_cast<u32>(i), name);
    }
    return MON_CmdEnd(context, 0);
}

// The typed words, one blank between them, at most 245 characters.
int F_Event(MON_CmdContext context) {
    MON_CmdBegin(context, "event", 0, 0);
    char text[F_EVENT_TEXT_MAX + 1] = {};
    // Both "event" rows of the table lead here; without words the text stays empty and is reported
    // as such.
    if (MOP_ArgPresent(F_VALUE)) {
        const u16 words = MOP_ArgCount(F_VALUE);
        std::size_t used = 0;
        for (u16 i = 0; i < words; ++i) {
            const char* word = MOP_ArgTextGetNth(F_VALUE, i);
            if (word == nullptr) continue;
            if (used != 0 && used < F_EVENT_TEXT_MAX) text[used++] = ' ';
            // used never passes 245, so the copy and the final zero stay inside the 246 bytes.
            // With "door" and "open", used goes 4, 5, 9. With 244 characters taken, the blank
            // brings used to 245, the limit here becomes 0 and further words add nothing.
            const std::size_t n = strnlen(word, F_EVENT_TEXT_MAX - used);
            std::memcpy(text + used, word, n);
            used += n;
        }
        text[used] = '\0';
    }
    // Lines typed faster than the statistics task takes their reports are
    // refused once its queue is down to the room kept for the other tasks'
    // reports: waiting for room on the monitor task left the monitor silent.
    if (STA_Started) {
        constexpr u32 kLineReserve = 20;
        const u16 crowded = MON_CmdQueueRefusal(context, static_cast<u32>(MSG_QueueRoomGet(&STA_Queue)),
                                                kLineReserve, "statistics task");
        if (crowded != 0) return MON_CmdEnd(context, crowded);
    }
    return MON_CmdEnd(context, STA_EventReport(1, text));
}

int F_Stats(MON_CmdContext context) {
    MON_CmdBegin(context, "stats", 0, 0);
    MON_CmdPrintf(context, 0, "Statistics reports are %sabled\n", STA_ReportsEnabledGet() != 0 ? "en" : "dis");
    return MON_CmdEnd(context, 0);
}

int F_StatsSet(MON_CmdContext context) {
    MON_CmdBegin(context, "stats enable|disable", 0, 0);
    u32 on = 0;
    MOP_ArgIntegerGet(F_ENABLE, &on);
    STA_ReportsEnable(static_cast<u8>(on));
    // The reply reads the state back instead of echoing the argument, so it shows what took
    // effect.
    MON_CmdPrintf(context, 0, "Statistics reports are %sabled\n", STA_ReportsEnabledGet() != 0 ? "en" : "dis");
    return MON_CmdEnd(context, 0);
}

// The number is the depth of a word: "stats" at 2 below "list" at 1 is "list stats". F_VALUE and
// F_ENABLE are also the names the handlers look up, so row and handler must share the constant.
const MOP_CmdRecord F_Cmds[] = {
    {"list", nullptr, nullptr, "Display system information listings", 1, F},
    {"stats", F_ListStats, nullptr, "List available statistics", 2, F},
    {"datatypes", F_ListDataTypes, nullptr, "List statistics data type descriptions", 2, D},
    {"event", F_Event, nullptr, "Generate user-defined event", 1, F},
    {F_VALUE, F_Event, &MOP_ArgTypeString, "Description of event to generate", 2 | MOP_LEVEL_REPEAT, F},
    {"stats", F_Stats, nullptr, "Display statistics enable status", 1, D},
    {F_ENABLE, F_StatsSet, &MOP_ArgTypeEnableDisable, "Enable or disable status", 2, D},
};

}  // namespace

void STAMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }
