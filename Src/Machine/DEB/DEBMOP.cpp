// The `debris` commands: status, options, switching options and the blower,
// the chemical filter's usage, simulated sensor values, a debug dump and a
// nozzle trace; `dr` is retired in favour of `debris`.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Machine/DEB/DEBPRIV.h"
#include "Prd/PRD.h"

namespace {

// Turns typed command lines into reports on the debris removal subsystem and requests to switch
// it. The table F_Cmds ties keywords to handlers, which fetch their arguments by table name, open
// the command with MON_CmdBegin, print, and close it with MON_CmdEnd. Switching an option takes a
// longer path: F_Switch queues a request for the debris task and returns with the command still
// open, and DEBMOP_Callback closes it when the answer comes. The reports walk DEB_DebrisOption up
// to its entry with mask 0 and read the live state in DEBDATA_Globals.
constexpr VBS_Code F_DBG = VBS_DEBUG | DEB_SUBSYSTEM_ID;
const char F_Title[] = "Debris Removal";

int F_Status(MON_CmdContext c);
int F_OptionCmd(MON_CmdContext c);
int F_Options(MON_CmdContext c);
int F_Blower(MON_CmdContext c);
int F_Airjet(MON_CmdContext c);
int F_Poc(MON_CmdContext c);
int F_Pacc(MON_CmdContext c);
int F_Flexo(MON_CmdContext c);
int F_AllOff(MON_CmdContext c);
int F_Ibutton(MON_CmdContext c);
int F_Debug(MON_CmdContext c);
int F_TestNozzle(MON_CmdContext c);
int F_TestBell(MON_CmdContext c);
int F_TestDiff(MON_CmdContext c);
int F_Trace(MON_CmdContext c);
int F_Trace2(MON_CmdContext c);

// The number of a word is what MOP_ArgIntegerGet delivers to the handlers: "on" arrives as 1 and
// "off" as 0.
const MOP_Keyword F_OnOffWords[] = {{"on", "Turn on", 1}, {"off", "Turn off", 0}};
// Handlers ask for this argument by its table keyword "on|off", not by the type name given here,
// so renaming the keyword in F_Cmds means changing the handlers too.
const MOP_ArgType F_OnOff = {"on_off", nullptr, MOP_KEYWORD_COUNT(F_OnOffWords), F_OnOffWords, 0, nullptr, 0, nullptr};

// Availability checks return 1 to offer a command; on 0 they first leave the reason in w. POC is
// offered with either kind of hardware, whereas PACC below needs DEB_HaveChem.
u32 F_PocAvailable(UNSIGNED* w) {
    if (DEB_HaveBase || DEB_HaveChem) return 1;
    MOP_AvailabilityReasonSet(w, "Debris removal POC hardware is not available");
    return 0;
}
// Guards the flexo rows as well as the pacc rows. With DEB_HaveBase 1 and DEB_HaveChem 0, `debris
// poc` is offered while both PACC commands are refused.
u32 F_PaccAvailable(UNSIGNED* w) {
    if (DEB_HaveChem) return 1;
    MOP_AvailabilityReasonSet(w, "Debris removal PACC hardware is not available");
    return 0;
}
u32 F_IbuttonAvailable(UNSIGNED* w) {
    if (DEB_HaveChem) return 1;
    MOP_AvailabilityReasonSet(w, "Debris removal ibutton hardware is not available");
    return 0;
}
// Either flag will do because F_TraceRun has a point to look up in both cases: the POC nozzle
// groups with base hardware, the PACC nozzle group without it.
u32 F_NozzleAvailable(UNSIGNED* w) {
    if (DEBDATA_POCNozzleAvailable || DEB_HaveChem) return 1;
    MOP_AvailabilityReasonSet(w, "Debris nozzle is not available");
    return 0;
}
u32 F_Nozzle2Available(UNSIGNED* w) {
    if (DEBDATA_Globals.nozzle2_in_use) return 1;
    MOP_AvailabilityReasonSet(w, "Debris nozzle2 is not available");
    return 0;
}

constexpr u8 F = MOP_ACCESS_FIELD, D = MOP_ACCESS_DEVELOPER;
// Combined with a level number, as in 3 | OPT, it marks an argument that may be left out. Handlers
// of such rows therefore test MOP_ArgPresent before they read the value.
constexpr u8 OPT = MOP_LEVEL_OPTIONAL;

// The order of the rows is the command tree: the number is a row's depth, and a row belongs to the
// nearest row above it that is one level higher. "blower" at 2 followed by "on|off" at 3 makes
// `debris blower on`, so moving a row can hand it to another parent. Rows with a null handler are
// words that lead to a deeper row.
const MOP_CmdRecord F_Cmds[] = {
    {"debris", F_Status, nullptr, "Debris removal status", 1, F},
    {"opt", F_OptionCmd, &MOP_ArgTypeUnsigned, "<Debris option>", 2, F},
    {"on|off", F_OptionCmd, &F_OnOff, "<on|off>", 3 | OPT, F},
    {"options", F_Options, nullptr, "Debris options status and control", 2, F},
    {"blower", F_Blower, nullptr, "Blower status and control", 2, F},
    {"on|off", F_Blower, &F_OnOff, "<on|off>", 3 | OPT, F},
    {"airjet", F_Airjet, nullptr, "Air jet status", 2, F},
    {"on|off", F_Airjet, &F_OnOff, "<on|off>", 3 | OPT, F},
    {"poc", F_Poc, nullptr, "POC Status", 2, F, F_PocAvailable},
    {"on|off", F_Poc, &F_OnOff, "<on|off>", 3 | OPT, F, F_PocAvailable},
    {"pacc", F_Pacc, nullptr, "PACC Status", 2, F, F_PaccAvailable},
    {"on|off", F_Pacc, &F_OnOff, "<on|off>", 3 | OPT, F, F_PaccAvailable},
    {"flexo", F_Flexo, nullptr, "Flexo PACC Status", 2, F, F_PaccAvailable},
    {"on|off", F_Flexo, &F_OnOff, "<on|off>", 3 | OPT, F, F_PaccAvailable},
    {"all", nullptr, nullptr, "Turns off all running debris options", 2, F},
    {"off", F_AllOff, nullptr, "Turns off all running debris options", 3, F},
    {"ibutton", F_Ibutton, nullptr, "iButton Status", 2, F, F_IbuttonAvailable},
    {"debug", F_Debug, nullptr, "Displays all debug status", 2, D},
    {"test", nullptr, nullptr, "Set a debris analog simulation value", 2, D},
    {"nozzle", nullptr, nullptr, "Set the nozzle analog simulation value", 3, D},
    {"value", F_TestNozzle, &MOP_ArgTypeUnsigned, "<Nozzle Analog value>", 4, D},
    {"bellmouth", nullptr, nullptr, "Set the bellmouth analog simulation value", 3, D},
    {"value", F_TestBell, &MOP_ArgTypeUnsigned, "<Bellmouth Analog value>", 4, D},
    {"differential", nullptr, nullptr, "Set the differential analog simulation value", 3, D},
    {"value", F_TestDiff, &MOP_ArgTypeUnsigned, "<Differential Analog value>", 4, D},
    {"trace", F_Trace, nullptr, "Trace the nozzle pressure over 25 seconds", 2, D, F_NozzleAvailable},
    {"trace2", F_Trace2, nullptr, "Trace the nozzle2 pressure over 25 seconds", 2, D, F_Nozzle2Available},
    {"dr", MOP_RetiredHandler, nullptr, "debris", 1, F},
};

// Carries the command context through the void* of an option's display routine, which is a plain
// function pointer and can hold no state of its own.
struct PrintCtx {
    MON_CmdContext c;
};
// Print routine handed to the options' display functions. The text is formatted into a local
// buffer first, because MON_CmdPrintf is called with separate arguments and not with a va_list; a
// single call has room for 255 characters.
void F_Print(void* ctx, const char* fmt, ...) {
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    UTL_Vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // The finished text goes through "%s" so that a percent sign in it is not taken as a new
    // format.
    MON_CmdPrintf(static_cast<PrintCtx*>(ctx)->c, 1, "%s", line);
}

// An option without a display routine prints nothing. The PrintCtx lives on this stack frame, so a
// display routine must not keep the pointer after it returns.
void F_Display(MON_CmdContext c, const DEB_Option& o) {
    PrintCtx p{c};
    if (o.display != nullptr) o.display(F_Print, &p);
}

// Gives a string that can be printed in every case: text starts out empty in case the look-up
// leaves it alone, and a null result is turned into an empty string as well.
const char* F_Describe(u16 code) {
    const char* text = "";
    ERR_DescriptionGet(code, &text);
    return text != nullptr ? text : "";
}

// Reports each table entry whose bit is in mask, so a combined mask such as 3 prints two sections.
// A mask that matches no entry prints the heading alone.
void F_OptionStatus(MON_CmdContext c, u32 mask) {
    MON_CmdPrintf(c, 1, "\n%s Option Status:\n", F_Title);
    MON_CmdPrintf(c, 1, "-----------------------------\n");
    for (u32 i = 0; DEB_DebrisOption[i].mask != 0; ++i) {
        const DEB_Option& o = DEB_DebrisOption[i];
        if ((mask & o.mask) == 0) continue;
        // init_status points to the option's start-up result: 0 is success, anything else is an
        // error code that F_Describe can put into words. The running line below is printed in both
        // cases.
        if (*o.init_status != 0) {
            MON_CmdPrintf(c, 1, "%s has failed startup initialization:\n", o.name);
            MON_CmdPrintf(c, 1, " [%s]\n\n", F_Describe(*o.init_status));
        } else {
            MON_CmdPrintf(c, 1, "%s has properly initialized\n", o.name);
        }
        // Both formats take the same two strings, so the choice between them does not affect the
        // arguments.
        MON_CmdPrintf(c, 1, (DEBDATA_Globals.CurrentOption & o.mask) ? "%s %s is running\n\n"
                                                                     : "%s %s is not running\n\n",
                      o.name, F_Title);
        F_Display(c, o);
        MON_CmdPrintf(c, 1, "\n");
    }
}

// Lists the options that can be switched on, with the number to type after `debris`. It serves
// `debris options` and the idle form of `debris`; options whose start-up failed are left out.
void F_OptionList(MON_CmdContext c) {
    MON_CmdPrintf(c, 1, "\n%s Option(s):\n", F_Title);
    MON_CmdPrintf(c, 1, "-----------------------\n");
    // While the status is 1 the start-up results are not final, so nothing is listed from them.
    if (DEBDATA_Globals.DebrisTaskStatus == 1) {
        MON_CmdPrintf(c, 1, "Debris Removal subsystem is still initializing !\n");
        return;
    }
    bool air = false;
    // Indexed by half of the second option's mask: 2 gives slot 1, 4 gives slot 2 and 8 gives slot
    // 4. Slots 0 and 3 belong to no single option bit and stay null.
    static const char* const combos[] = {nullptr, "Air jet and POC", "Air jet and Offset PACC", nullptr,
                                         "Air jet and Flexo PACC"};
    for (u32 i = 0; DEB_DebrisOption[i].mask != 0; ++i) {
        const DEB_Option& o = DEB_DebrisOption[i];
        if (*o.init_status != 0) continue;
        MON_CmdPrintf(c, 1, "(debris option %3u) %s %s\n", o.mask, o.name, F_Title);
        // The combined lines rely on the air jet standing before the other options in
        // DEB_DebrisOption, since air is set when its entry passes. With it set, mask 2 also
        // prints option 3 and mask 8 also prints option 9. The limit of 5 keeps the index inside
        // combos: mask 16 would give 8 and is skipped.
        if (o.mask == DEB_DEBRIS_OPTION_AIR_JET) air = true;
        else if (air && o.mask / 2 < 5 && combos[o.mask / 2] != nullptr)
            MON_CmdPrintf(c, 1, "(debris option %3u) %s %s\n", o.mask | 1u, combos[o.mask / 2], F_Title);
    }
}

// Prints the filter's usage and its maximum, after a line naming the filter type when cabinet_form
// is set. The two values are read separately, so one that cannot be read or fails its CRC shows
// INVALID and leaves the other in place.
void F_FilterLines(MON_CmdContext c, bool cabinet_form) {
    const u32 t = DEBDATA_ChemicalFilterType;
    if (cabinet_form)
        MON_CmdPrintf(c, 1, t == 1 ? "Currently an OFFSET filter is installed in UDRC:\n"
                            : t == 2 ? "Currently a FLEXO filter is installed in UDRC:\n"
                                     : "Unknown filter type is installed in UDRC:\n");
    u32 used = 0, max = 0;
    if (DEBUTIL_FilterUsageRead(&used) == 0) MON_CmdPrintf(c, 1, "  FilterUsage: %y\n", used);
    else MON_CmdPrintf(c, 1, "  FilterUsage: INVALID\n");
    if (DEBUTIL_MaxUsageRead(&max) == 0) MON_CmdPrintf(c, 1, "  MaxUsage:    %y\n\n", max);
    else MON_CmdPrintf(c, 1, "  MaxUsage:    INVALID\n\n");
}

// Ends the switching command when the debris task answers.
void DEBMOP_Callback(MSG_Message* m, void* tag) {
    VBS_Printf(F_DBG, "DEB Subsystem callback called\n");
    // The answer is reduced to one status: a state message with code 1 is success, an error
    // message passes its own code on, and any other state or kind becomes a software error.
    u16 kind = 0, code = 0;
    MSG_TypeGet(m, &kind);
    MSG_StateCodeGet(m, &code);
    u16 status;
    if (kind == MSG_KIND_STATE)
        status = code == 1 ? 0 : DEBUTIL_SoftwareError("Unknown state message in debris removal callback");
    else if (kind == MSG_KIND_ERROR)
        status = code;
    else
        status = DEBUTIL_SoftwareError("Unrecognized message type debris removal callback");
    // Kind and code have been copied out by now; the message must not be touched after its
    // release.
    MSG_Release(m);
    // Undoes the cast made in F_Switch. The tag is the context number itself and not an address,
    // so there is nothing to free.
    MON_CmdEnd(static_cast<MON_CmdContext>(reinterpret_cast<intptr_t>(tag)), status);
}

// Lines typed faster than the debris task takes their requests are refused
// once its queue (5 entries) is down to the room kept for a plot's own
// switches: waiting for room on the monitor task left the monitor silent.
constexpr u32 F_LINE_RESERVE = 2;

// A plot runs the debris removal beside its head from its start to its end:
// switched by hand meanwhile, the plate would be imaged with it off.
int F_Switch(MON_CmdContext c, u32 mask, bool on) {
    // The plot check comes before the queue check and the request, so during a plot nothing is
    // queued, however much room there is.
    if (PRD_HolderLineRefused(c, PRD_HOLD_HEAD)) return 0;
    const u16 crowded =
        MON_CmdQueueRefusal(c, static_cast<u32>(MSG_QueueRoomGet(&DEB_Queue)), F_LINE_RESERVE, "debris removal");
    if (crowded != 0) return MON_CmdEnd(c, crowded);
    // Widened through intptr_t so that the number survives the trip through a pointer and back.
    void* tag = reinterpret_cast<void*>(static_cast<intptr_t>(c));
    const u16 s = on ? DEB_OptionSet(tag, DEBMOP_Callback, mask)
                     : DEB_OptionStop(tag, DEBMOP_Callback, mask, 0, 0, 0, 0, 0, 0);
    // A request that was not accepted is closed here with its error. After an accepted one the
    // command stays open for DEBMOP_Callback, so no MON_CmdEnd belongs on the last path.
    if (s != 0) return MON_CmdEnd(c, s);
    VBS_Printf(F_DBG, "%s\n", "Command sent properly");
    return 0;
}

// Common body of the option commands: with "on|off" given it switches, without it it reports.
// `debris 2 on` arrives as mask 2 and on 1 and goes to F_Switch; `debris 2` prints the status of
// that option and ends at once.
int F_MaskCommand(MON_CmdContext c, const char* name, u32 mask) {
    const bool set = MOP_ArgPresent("on|off") != 0;
    u32 on = 0;
    if (set) MOP_ArgIntegerGet("on|off", &on);
    MON_CmdBegin(c, name, 300, 0);
    if (set) return F_Switch(c, mask, on != 0);
    F_OptionStatus(c, mask);
    return MON_CmdEnd(c, 0);
}

// The mask is the number as typed and may combine options in the way F_OptionList shows them, for
// example 3 for air jet and POC.
int F_OptionCmd(MON_CmdContext c) {
    u32 mask = 0;
    MOP_ArgIntegerGet("opt", &mask);
    return F_MaskCommand(c, "debris", mask);
}
int F_Airjet(MON_CmdContext c) { return F_MaskCommand(c, "debris airjet", DEB_DEBRIS_OPTION_AIR_JET); }
int F_Poc(MON_CmdContext c) { return F_MaskCommand(c, "debris poc", DEB_DEBRIS_OPTION_POC); }
int F_Pacc(MON_CmdContext c) { return F_MaskCommand(c, "debris pacc", DEB_DEBRIS_OPTION_PACC_OFFSET); }
int F_Flexo(MON_CmdContext c) { return F_MaskCommand(c, "debris flexo", DEB_DEBRIS_OPTION_PACC_FLEXO); }

// Stops what CurrentOption holds at this moment, sent as one request with the combined mask. The
// command has to be opened first because F_Switch may end it straight away.
int F_AllOff(MON_CmdContext c) {
    MON_CmdBegin(c, "debris all off", 300, 0);
    return F_Switch(c, DEBDATA_Globals.CurrentOption, false);
}

// Three outcomes in this order: stopped by an error, running, or idle. Idle prints the available
// options and returns early; the other two go on to the detailed display of the options in
// CurrentOption.
int F_Status(MON_CmdContext c) {
    MON_CmdBegin(c, "debris", 5, 0);
    MON_CmdPrintf(c, 1, "\n%s Status\n", F_Title);
    MON_CmdPrintf(c, 1, "-------------------------\n");
    u8 running = 0;
    const u16 error = DEB_StateGet(&running);
    // Copied once so that the loops below agree with each other even if the debris task changes
    // the options while lines are being printed.
    const u32 current = DEBDATA_Globals.CurrentOption;
    if (error != 0) {
        MON_CmdPrintf(c, 1, "Debris removal has stopped running due to the following error (%u):\n",
                      static_cast<u32>(error));
        MON_CmdPrintf(c, 1, " [%s]\n\n", F_Describe(error));
        // Relies on CurrentOption still holding the options' bits after an error has stopped them.
        for (u32 i = 0; DEB_DebrisOption[i].mask != 0; ++i)
            if (current & DEB_DebrisOption[i].mask) MON_CmdPrintf(c, 1, "%s %s was running\n", DEB_DebrisOption[i].name, F_Title);
    } else if (running) {
        for (u32 i = 0; DEB_DebrisOption[i].mask != 0; ++i)
            if (current & DEB_DebrisOption[i].mask) MON_CmdPrintf(c, 1, "%s is running\n", DEB_DebrisOption[i].name);
    } else {
        MON_CmdPrintf(c, 1, "! Debris removal is not currently running !\n\n");
        F_OptionList(c);
        if (DEB_HaveChem) {
            MON_CmdPrintf(c, 1, "\n");
            F_FilterLines(c, true);
        }
        return MON_CmdEnd(c, 0);
    }
    MON_CmdPrintf(c, 1, "\n");
    for (u32 i = 0; DEB_DebrisOption[i].mask != 0; ++i)
        if (current & DEB_DebrisOption[i].mask) F_Display(c, DEB_DebrisOption[i]);
    return MON_CmdEnd(c, 0);
}

int F_Options(MON_CmdContext c) {
    MON_CmdBegin(c, "debris options", 5, 0);
    F_OptionList(c);
    return MON_CmdEnd(c, 0);
}

// Unlike the options, the blower is switched directly from this handler without the debris task's
// queue, so the command ends within the same call.
int F_Blower(MON_CmdContext c) {
    const bool set = MOP_ArgPresent("on|off") != 0;
    u32 on = 0;
    if (set) MOP_ArgIntegerGet("on|off", &on);
    MON_CmdBegin(c, "debris blower", 5, 0);
    // Switching is the blower routines' own: they refuse a blower that was never set up.
    if (set) {
        if (PRD_HolderLineRefused(c, PRD_HOLD_HEAD)) return 0;
        return MON_CmdEnd(c, on ? DEBCORE_BlowerOn() : DEBCORE_BlowerOff());
    }
    // Checked before the reading because DEBUTIL_BlowerReadsOn also gives 0 for a missing blower,
    // which would be shown as "off".
    if (!DEBDATA_Globals.blower_available) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Blower not available");
    MON_CmdPrintf(c, 1, "Debris blower                : %s\n\n", DEBUTIL_BlowerReadsOn() ? "on" : "off");
    return MON_CmdEnd(c, 0);
}

// MaxUsage is read a second time for its status, which becomes the result of the command. A
// failure of FilterUsage alone shows as INVALID but does not fail the command.
int F_Ibutton(MON_CmdContext c) {
    MON_CmdBegin(c, "debris ibutton", 5, 0);
    F_FilterLines(c, true);
    u32 max = 0;
    return MON_CmdEnd(c, DEBUTIL_MaxUsageRead(&max));
}

const char* F_SensorName(const DEB_Sensor& s) { return s.Sensor != nullptr ? s.Sensor->name : "Unknown"; }

// The longest label in use, DEBDATA_Differential with .AnalogSimulationValue, has 42 characters;
// it fits both the buffer and the 43-character column that keeps the values aligned.
void F_SensorDump(MON_CmdContext c, const char* label, const DEB_Sensor& s) {
    char l[64];
    std::snprintf(l, sizeof l, "%s.Offset", label);
    MON_CmdPrintf(c, 1, "%-43s: %u\n", l, static_cast<u32>(s.Offset));
    std::snprintf(l, sizeof l, "%s.AnalogValue", label);
    MON_CmdPrintf(c, 1, "%-43s: %u\n", l, static_cast<u32>(s.AnalogValue));
    std::snprintf(l, sizeof l, "%s.AnalogSimulationValue", label);
    MON_CmdPrintf(c, 1, "%-43s: %u\n", l, static_cast<u32>(s.AnalogSimulationValue));
    std::snprintf(l, sizeof l, "%s.Sensor", label);
    MON_CmdPrintf(c, 1, "%-43s: %s\n \n", l, F_SensorName(s));
}

// A sensor without a descriptor and a failed conversion both give 0, so 0 here can also mean that
// there is no pressure to show.
s32 F_Converted(const DEB_Sensor& s, u16 raw) {
    s32 kpa = 0;
    if (s.Sensor != nullptr) ConvertSensorTokPa(s.Sensor, s.group, raw, s.Offset, &kpa);
    return kpa;
}

int F_Debug(MON_CmdContext c) {
    MON_CmdBegin(c, "debris debug", 5, 0);
    const DEB_Globals& g = DEBDATA_Globals;
    MON_CmdPrintf(c, 1, "\n%s Debug\n", F_Title);
    MON_CmdPrintf(c, 1, "--------------------\n");
    MON_CmdPrintf(c, 1, "DEB_DEBRIS_OPTION_AIR_JET init status  : %u\n", static_cast<u32>(DEB_InitStatus[0]));
    MON_CmdPrintf(c, 1, "DEB_DEBRIS_OPTION_POC init status          : %u\n", static_cast<u32>(DEB_InitStatus[1]));
    MON_CmdPrintf(c, 1, "DEB_DEBRIS_OPTION_PACC_OFFSET init status  : %u\n", static_cast<u32>(DEB_InitStatus[2]));
    MON_CmdPrintf(c, 1, "DEB_DEBRIS_OPTION_PACC_FLEXO init status   : %u\n \n", static_cast<u32>(DEB_InitStatus[3]));
    MON_CmdPrintf(c, 1, "DEBDATA_Globals.CurrentOption              : 0x%x\n", g.CurrentOption);
    MON_CmdPrintf(c, 1, "DEBDATA_Globals.MonitorErrorCode           : %u\n", static_cast<u32>(g.MonitorErrorCode));
    MON_CmdPrintf(c, 1, "DEBDATA_Globals.DebrisTaskStatus           : %u\n \n", g.DebrisTaskStatus);
    MON_CmdPrintf(c, 1, "DEBDATA_Globals.MainScanImageSizePixels    : %lu\n", g.MainScanImageSizePixels);
    MON_CmdPrintf(c, 1, "DEBDATA_Globals.ImageDPIMainScan           : %u\n", static_cast<u32>(g.ImageDPIMainScan));
    MON_CmdPrintf(c, 1, "DEBDATA_Globals.SubScanImageSizePixels     : %lu\n", g.SubScanImageSizePixels);
    MON_CmdPrintf(c, 1, "DEBDATA_Globals.ImageDPISubScan            : %u\n", static_cast<u32>(g.ImageDPISubScan));
    MON_CmdPrintf(c, 1, "DEBDATA_Globals.PlotPercentageComplete     : %u\n", static_cast<u32>(g.PlotPercentageComplete));
    MON_CmdPrintf(c, 1, "DEBDATA_Globals.EmissionsIntensity         : %y\n \n", g.EmissionsIntensity);
    s32 usage = 0;
    if (DEBUTIL_CalculateFilterUsage(&usage) == 0)
        MON_CmdPrintf(c, 1, "DEBUTIL_CalculateFilterUsage( )            : %y\n \n", usage);
    else
        MON_CmdPrintf(c, 1, "DEBUTIL_CalculateFilterUsage( )            : INVALID\n \n");
    MON_CmdPrintf(c, 1, "DEBDATA_ChemicalFilterType                 : %lu\n\n", DEBDATA_ChemicalFilterType);
    auto tf = [](u32 v) { return v ? "True" : "False"; };
    MON_CmdPrintf(c, 1, "DEBDATA_POCNozzleAvailable                 : %s\n", tf(DEBDATA_POCNozzleAvailable));
    MON_CmdPrintf(c, 1, "DEBDATA_UDRCBaseHardwareAvailable          : %s\n", tf(DEB_HaveBase));
    MON_CmdPrintf(c, 1, "DEBDATA_UDRCHARVIDHardwareAvailable        : %s\n \n", tf(DEB_HaveChem));
    MON_CmdPrintf(c, 1, "DEBDATA_RunningNTSimulator                 : %s\n \n", tf(DEBDATA_RunningNTSimulator));
    // Uses the stored AnalogValue and takes no new reading. Once sampling has stopped that value
    // is 0, so an MPX5100 on a ZUL board with Offset 2621 shows about -4.4 kPa. Pressures are in
    // thousandths of a kPa, the form %y is given throughout.
    const s32 np = F_Converted(DEBDATA_Nozzle, DEBDATA_Nozzle.AnalogValue);
    MON_CmdPrintf(c, 1, "Nozzle Pressure                            : %y kPa\n", np);
    MON_CmdPrintf(c, 1, "Nozzle Flow                                : %y SCMH\n \n", DEBUTIL_NozzleFlowFromPressure(np));
    F_SensorDump(c, "DEBDATA_Nozzle", DEBDATA_Nozzle);
    if (g.nozzle2_in_use) F_SensorDump(c, "DEBDATA_Nozzle2", DEBDATA_Nozzle2);
    F_SensorDump(c, "DEBDATA_Bellmouth", DEBDATA_Bellmouth);
    const s32 bp = F_Converted(DEBDATA_Bellmouth, DEBDATA_Bellmouth.AnalogValue);
    MON_CmdPrintf(c, 1, "Bellmouth Pressure                         : %y kPa\n \n", bp);
    F_SensorDump(c, "DEBDATA_Differential", DEBDATA_Differential);
    const s32 dp = F_Converted(DEBDATA_Differential, DEBDATA_Differential.AnalogValue);
    MON_CmdPrintf(c, 1, "Differential Pressure                      : %y kPa\n \n", dp);
    // Differential pressure goes in first, bellmouth second. The status is not looked at: when the
    // flow cannot be calculated, the 0 set here is printed.
    s32 flow = 0;
    DEBUTIL_CabinetFlowFromPressures(dp, bp, &flow);
    MON_CmdPrintf(c, 1, "Cabinet Flow                               : %y SCMH\n \n", flow);
    return MON_CmdEnd(c, 0);
}

// Keeps the low 16 bits, the width of a raw reading: 65535 is the largest value that gets through
// unchanged, and 65536 becomes 0.
u16 F_TestValue(void) {
    u32 v = 0;
    MOP_ArgIntegerGet("value", &v);
    return static_cast<u16>(v);
}
// One value serves both nozzles. It takes effect in readings when the simulator flag is set and
// the blower reads on; otherwise it is just stored.
int F_TestNozzle(MON_CmdContext c) {
    const u16 v = F_TestValue();
    MON_CmdBegin(c, "debris test nozzle", 5, 0);
    DEBDATA_Nozzle.AnalogSimulationValue = v;
    DEBDATA_Nozzle2.AnalogSimulationValue = v;
    return MON_CmdEnd(c, 0);
}
// The value is a raw count, as the converter would deliver it, from which Offset is still to be
// subtracted.
int F_TestBell(MON_CmdContext c) {
    const u16 v = F_TestValue();
    MON_CmdBegin(c, "debris test bellmouth", 5, 0);
    DEBDATA_Bellmouth.AnalogSimulationValue = v;
    return MON_CmdEnd(c, 0);
}
int F_TestDiff(MON_CmdContext c) {
    const u16 v = F_TestValue();
    MON_CmdBegin(c, "debris test differential", 5, 0);
    DEBDATA_Differential.AnalogSimulationValue = v;
    return MON_CmdEnd(c, 0);
}

// Runs the whole trace on the calling task. The caller has opened the command, and each way out of
// here closes it with status 0, so a missing point shows in the printed text and not in the
// result.
int F_TraceRun(MON_CmdContext c, bool second) {
    MON_CmdPrintf(c, 1, "This may take some time (~25 seconds), be patient\n");
    MON_CmdPrintf(c, 1, DEB_HaveBase ? "UDRC Base Hardware Available\n" : "UDRC HARVID Hardware Available\n");
    u16 filtered = 0, unfiltered = 0;
    bool have_f = false, have_u = false;
    if (DEB_HaveBase) {
        // With base hardware the filtered group is required and the unfiltered one optional.
        if (IOS_GroupFind(second ? "AI_UDRC_POCNozz2Press" : "AI_UDRC_POCNozzPress", &filtered, 0) != 0) {
            MON_CmdPrintf(c, 1, "Invalid Nozzle Sensor I/O Name\n");
            return MON_CmdEnd(c, 0);
        }
        have_f = true;
        have_u = IOS_GroupFind(second ? "AI_UDRC_POCNozz2PressNF" : "AI_UDRC_POCNozzPressNF", &unfiltered, 0) == 0;
    } else {
        // Without base hardware there is one PACC nozzle group and no filtered form, so second
        // makes no difference.
        have_u = IOS_GroupFind("AI_UDRC_PACCNozzPress", &unfiltered, 0) == 0;
    }
    MON_CmdPrintf(c, 1, "Filtered   output %savailable\n", have_f ? "" : "not ");
    MON_CmdPrintf(c, 1, "Unfiltered output %savailable\n", have_u ? "" : "not ");
    if (!have_f && !have_u) return MON_CmdEnd(c, 0);
    // The missing side borrows the other's group, which lets the loop print two columns in every
    // case.
    if (!have_f) filtered = unfiltered;
    if (!have_u) unfiltered = filtered;
    const UNSIGNED start = NU_Retrieve_Clock();
    // 500 passes of one 50 ms tick make the announced 25 seconds; printing adds to that, which is
    // why the real time is measured and shown.
    for (u32 i = 0; i < 500; ++i) {
        // The unfiltered count is in the first column and the filtered one in the second. They
        // come straight from the I/O groups, without Offset and without simulated values.
        MON_CmdPrintf(c, 1, "%u, %u\n", IOS_GroupRead(&unfiltered), IOS_GroupRead(&filtered));
        NU_Sleep(1);
    }
    // Clock ticks times 50 give milliseconds; the unsigned difference stays right if the clock
    // wraps once during the trace.
    MON_CmdPrintf(c, 1, "\nTotal test time %lu ms\n", static_cast<u32>((NU_Retrieve_Clock() - start) * 50));
    return MON_CmdEnd(c, 0);
}
int F_Trace(MON_CmdContext c) {
    MON_CmdBegin(c, "debris trace", 600, 0);
    return F_TraceRun(c, false);
}
int F_Trace2(MON_CmdContext c) {
    MON_CmdBegin(c, "debris trace2", 600, 0);
    return F_TraceRun(c, true);
}

}  // namespace

// The one function here that other files can call; without it the table and its handlers stay
// unknown to the monitor.
void DEBMOP_CommandsRegister(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }
