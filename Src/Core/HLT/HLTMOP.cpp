// The "hlt" monitor commands: uptime, element status, system and workstation
// states, and the shutdown request.
#include "Core/ERR/ERR.h"
#include "Core/HLT/HLTPRIV.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Prd/PRD.h"

namespace {

constexpr u8 F = MOP_ACCESS_FIELD;
// F_StatusOne fetches its argument by this name, so it must be the same text as in the command
// table.
const char F_SUBSYSTEM_ARG[] = "subsystem";
// A shutdown takes a few ticks in HLTTSK; the command waits this long for it.
constexpr u32 F_SHUTDOWN_WAIT_TICKS = 40;

// Code 0 only marks the end of the HLT error table, so success gets its text here. A code without
// a text gets a fixed one, so the result is never null and can go straight into a %s.
const char* F_StatusText(u16 status) {
    if (status == 0) return "Success";
    const char* text = nullptr;
    if (ERR_DescriptionGet(status, &text) != 0 || text == nullptr) return "Unknown Error Code";
    return text;
}

void F_Heading(MON_CmdContext context) {
    MON_CmdPrintf(context, 0, "%-6s%-26s%-6s%-37s\n", "Id", "Element Description", "Code", "Status Description");
    MON_CmdPrintf(context, 0, "%s\n",
                  "-------------------------------------------------------------------------------");
}

void F_Footer(MON_CmdContext context) {
    MON_CmdPrintf(context, 0, "%s\n",
                  "-------------------------------------------------------------------------------");
    MON_CmdPrintf(context, 0, "No more health entries.\n");
}

// Keeps the columns aligned in three cases. For a subsystem the name comes from the registry and
// description is not used, which is why F_StatusOne may pass null; its 10 and 16 character fields
// fill the same 26 columns as a built-in element's text. Status texts are cut at 40 characters.
void F_Line(MON_CmdContext context, u16 id, const char* description, u16 status) {
    PRD_SubsystemInfo info = {};
    if (id >= HLT_FIRST_BUILTIN_ID) {
        MON_CmdPrintf(context, 0, "%5u %-26s%5u %-40.40s\n", static_cast<u32>(id), description,
                      static_cast<u32>(status), F_StatusText(status));
    } else if (PRD_SubsystemInfoGetById(id, &info) == 0) {
        MON_CmdPrintf(context, 0, "%5u %-10s%-16s%5u %-40.40s\n", static_cast<u32>(id), "Subsystem ",
                      info.short_name, static_cast<u32>(status), F_StatusText(status));
    } else {
        MON_CmdPrintf(context, 0, "%5u %-26s%5u %-40.40s\n", static_cast<u32>(id), "Error - no description",
                      static_cast<u32>(status), F_StatusText(status));
    }
}

// Walks the list with one request to HLTTSK per element, id serving as the cursor between calls.
// Nothing is locked in between, so an element added meanwhile at the end still appears.
int F_List(MON_CmdContext context, bool subsystems_only) {
    F_Heading(context);
    u16 id = 0, status = 0;
    const char* description = nullptr;
    u16 walk = HLT_FirstElementGet(&id, &description, &status);
    while (walk == 0) {
        // Subsystems and built-in elements may be mixed in the list, so the walk goes through all
        // of them and only the printing is filtered.
        if (!subsystems_only || id < HLT_FIRST_BUILTIN_ID) F_Line(context, id, description, status);
        walk = HLT_NextElementGet(&id, &description, &status);
    }
    F_Footer(context);
    // 36802 is the normal end of the walk and counts as success. Another error stops the list
    // early and becomes the command's result, after the lines printed so far and the footer.
    return MON_CmdEnd(context, walk == HLT_ERR_ELEMENT_NOT_REGISTERED ? 0 : walk);
}

int F_Uptime(MON_CmdContext context) {
    MON_CmdBegin(context, "hlt uptime", 0, 0);
    HLT_Uptime up = {};
    HLT_UptimeGet(&up);
    MON_CmdPrintf(context, 0, "System Uptime (Hours:Minutes:Seconds) - %lu:%02u:%02u\n", up.hours,
                  static_cast<u32>(up.minutes), static_cast<u32>(up.seconds));
    return MON_CmdEnd(context, 0);
}

int F_StatusAll(MON_CmdContext context) {
    MON_CmdBegin(context, "hlt status", 0, 0);
    return F_List(context, false);
}

int F_StatusSubsystems(MON_CmdContext context) {
    MON_CmdBegin(context, "hlt status subsystems", 0, 0);
    return F_List(context, true);
}

// The state is read directly and not asked from HLTTSK, so this command answers even while that
// task is busy.
int F_StatusSystem(MON_CmdContext context) {
    MON_CmdBegin(context, "hlt status system", 0, 0);
    u16 state = 0;
    HLT_SystemStatusGet(&state);
    switch (state) {
        case HLT_SYSTEM_NOT_STARTED: MON_CmdPrintf(context, 0, "System Status:  Not Started\n"); break;
        case HLT_SYSTEM_INITIALIZING: MON_CmdPrintf(context, 0, "System Status:  Initialization Occurring\n"); break;
        case HLT_SYSTEM_READY: MON_CmdPrintf(context, 0, "System Status:  Ready\n"); break;
        case HLT_SYSTEM_SHUTDOWN: MON_CmdPrintf(context, 0, "System Status:  Shutdown Occurring\n"); break;
        default: MON_CmdPrintf(context, 0, "Unknown System Status\n"); break;
    }
    return MON_CmdEnd(context, 0);
}

int F_StatusOne(MON_CmdContext context) {
    MON_CmdBegin(context, "hlt status <subsystem>", 0, 0);
    u32 number = 0;
    MOP_ArgIntegerGet(F_SUBSYSTEM_ARG, &number);
    // The range is checked before the number is narrowed: 65574 would otherwise turn into 38 and
    // show another subsystem's status. Numbers from 256 to 65535 get the same 36801 from
    // HLT_SubsystemStatusGet.
    const u16 status = number > 0xFFFF ? HLT_ERR_INVALID_PARAMETERS : HLT_SubsystemStatusGet(static_cast<u16>(number));
    // Only an invalid number fails the command. An unregistered subsystem (36803) or a failed
    // request (36804) is printed as the line's status and the command ends with 0.
    if (status == HLT_ERR_INVALID_PARAMETERS) return MON_CmdEnd(context, status);
    F_Heading(context);
    F_Line(context, static_cast<u16>(number), nullptr, status);
    F_Footer(context);
    return MON_CmdEnd(context, 0);
}

// Shared by the "status" and "update" forms, which therefore print the same. The present answer,
// 36815, matches none of the named cases, so the line shows it as an error code.
void F_Workstation(MON_CmdContext context) {
    const u16 status = HLT_WorkstationStatusGet();
    switch (status) {
        case 0: MON_CmdPrintf(context, 0, "Workstation Status:  Connected\n"); break;
        case HLT_ERR_ELEMENT_NOT_REGISTERED: MON_CmdPrintf(context, 0, "Workstation Status:  Not Supported\n"); break;
        case HLT_ERR_WS_NOT_DETECTED: MON_CmdPrintf(context, 0, "Workstation Status:  Not Connected\n"); break;
        default: MON_CmdPrintf(context, 0, "HLT Firmware Error - ErrorCode = %u\n", static_cast<u32>(status)); break;
    }
}

int F_StatusWs(MON_CmdContext context) {
    MON_CmdBegin(context, "hlt status ws", 0, 0);
    F_Workstation(context);
    return MON_CmdEnd(context, 0);
}

int F_UpdateWs(MON_CmdContext context) {
    MON_CmdBegin(context, "hlt update ws", 0, 0);
    F_Workstation(context);
    return MON_CmdEnd(context, 0);
}

int F_Shutdown(MON_CmdContext context) {
    MON_CmdBegin(context, "hlt shutdown system", 0, 0);
    // Read before the request is posted; if it were read afterwards, a shutdown already finished
    // by then would go unnoticed and the loop would wait its full time. The wait ends after 40
    // ticks (two seconds) at the latest, and the command then ends with 0 whether or not the
    // shutdown has completed.
    const u32 before = HLTCORE_ShutdownsDoneGet();
    HLT_ShutdownRequest();
    // HLTTSK prints the shutdown's lines; the command ends after them.
    for (u32 waited = 0; waited < F_SHUTDOWN_WAIT_TICKS && HLTCORE_ShutdownsDoneGet() == before; ++waited) NU_Sleep(1);
    return MON_CmdEnd(context, 0);
}

// The number in each record is its depth in the command line, and a record belongs to the nearest
// one above it with a smaller depth, so the order matters: the first "ws" is "hlt status ws", the
// second "hlt update ws". Records without a handler only group the ones below them.
const MOP_CmdRecord F_Cmds[] = {
    {"hlt", nullptr, nullptr, "Health Subsystem commands", 1, F},
    {"uptime", F_Uptime, nullptr, "Display uptime of main firmware", 2, F},
    {"status", F_StatusAll, nullptr, "Display status of all registered health entries", 2, F},
    {"subsystems", F_StatusSubsystems, nullptr, "Display status of all registered subsystems", 3, F},
    {"system", F_StatusSystem, nullptr, "Display overall system status", 3, F},
    {"ws", F_StatusWs, nullptr, "Display workstation connection status", 3, F},
    {F_SUBSYSTEM_ARG, F_StatusOne, &MOP_ArgTypeUnsigned, "Number of subsystem to display status of", 3, F},
    {"update", nullptr, nullptr, "Update and display workstation status", 2, F},
    {"ws", F_UpdateWs, nullptr, "Update and display workstation status", 3, F},
    {"shutdown", nullptr, nullptr, "Shutdown the system", 2, F},
    {"system", F_Shutdown, nullptr, "Shutdown the system", 3, F},
};

}  // namespace

// Called by HLT_Initialize before the kernel objects are created, so the commands are known before
// HLTTSK can answer them.
void HLTMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }
