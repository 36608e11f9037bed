// The product monitor commands: product options, simulation switches and the
// product constants.
#include <cstring>
#include <initializer_list>

#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/PRM/PRM.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Head/HIM/HIM.h"
#include "Machine/CRG/CRG.h"
#include "Machine/DRS/DRS.h"
#include "Media/MDH/MDH.h"
#include "Prd/PRD.h"
#include "Prd/PRDPRIV.h"

namespace {

// ---- Options ----------------------------------------------------------------------

const char F_ResetNotice[] = "*** The machine must be reset for the option changes to take effect ***\n";
// F_OptionCommand passes this text to MON_CmdPrintf as the format itself, with no arguments behind
// it, so a literal percent sign in it would have to be doubled. The same holds for the next text.
const char F_NoAutoloaderMcu[] = "Error: Could not enable the MCU option because the Autoloader option is NOT enabled\n";
const char F_NoAutoloaderPi[] =
    "Error: Could not enable the Processor Interface option because the Autoloader option is NOT enabled\n";

// In the order of the usage lines of `option`.
const PRD_OptionRow F_Options[] = {
    {PRD_OPT_AUTOLOADER, "autoloader", "Autoloader", "Autoloader", {0, 0}, 0, nullptr, 0},
    {PRD_OPT_MCU, "mcu", "MCU", "MCU", {PRD_OPT_SCU, PRD_OPT_FRONT_SCU}, 1, F_NoAutoloaderMcu, 0},
    {PRD_OPT_EDGE_DETECT, "edgedetect", "Edge Detect", "Edge Detect", {0, 0}, 0, nullptr, 0},
    {PRD_OPT_NO_BUTTON, "nobutton", "No Button", "No Button", {0, 0}, 0, nullptr, 0},
    {PRD_OPT_DEBRIS_UDRCB, "debris udrcb", "Debris UDRCB", "Debris UDRCB", {PRD_OPT_DEBRIS_UDRCL, 0}, 0, nullptr, 0},
    {PRD_OPT_LARGE_DRUM, "largedrum", "Large drum", "Large Drum", {0, 0}, 0, nullptr, 0},
    {PRD_OPT_PORTRAIT, "portrait", "Portrait", "Portrait", {0, 0}, 0, nullptr, 0},
    {PRD_OPT_DUAL_PLATE, "dual-plate", "Dual-Plate", "Dual-Plate", {0, 0}, 0, nullptr, 0},
    {PRD_OPT_ROTATOR, "rotator", "Rotator", "Rotator", {0, 0}, 0, nullptr, 0},
    {PRD_OPT_RIGHT_TO_LEFT, "righttoleft", "RightToLeft", "RightToLeft", {0, 0}, 0, nullptr, 0},
    {PRD_OPT_CHILLER, "chiller", "Chiller", "Chiller", {0, 0}, 0, nullptr, 0},
    {PRD_OPT_PROCESSOR_INTERFACE, "processorinterface", "ProcessorInterface", "ProcessorInterface", {0, 0}, 1,
     F_NoAutoloaderPi, 0},
    {PRD_OPT_ZSTAGE, "zstage", "ZStage", "ZStage", {0, 0}, 0, nullptr, 0},
    {PRD_OPT_NEW_SAFETY_LOOP, "newsafetyloop", "NewSafetyLoop", "NewSafetyLoop", {0, 0}, 0, nullptr, 0},
    {PRD_OPT_VMR, "vmr", "VMR", "VMR", {0, 0}, 0, nullptr, 1},
    {PRD_OPT_DM_PICKER, "dmpicker", "DMPicker", "DMPicker", {0, 0}, 0, nullptr, 0},
    {PRD_OPT_PUNCH, "punch", "Punch", "Punch", {0, 0}, 0, nullptr, 0},
    {PRD_OPT_CAMERA_EDGE_DETECT, "camera-edge-detect", "Camera-Edge-Detect", "Camera-Edge-Detect", {0, 0}, 0, nullptr,
     0},
};
// The table has 18 rows, so the valid indexes are 0 to 17. F_Commands refers to rows by these
// numbers and not by option id, so a new row belongs at the end, or the numbers in F_Commands must
// move with it.
constexpr u32 F_OPTION_COUNT = sizeof F_Options / sizeof F_Options[0];

// The `option` summary: its own order and names.
struct F_SummaryRow {
    // Used to look up the running and the stored value; the id needs no row in F_Options for that.
    PRD_OptionId id;
    // Printed right-aligned in a field of 20 characters. The longest name here, "Processor
    // Interface", has 19; a name over 20 would push its line out of the column.
    const char* name;
};
// F_OptionList walks this table for the states and F_Options for the usage lines. Nothing ties the
// two together, so an option added to F_Options alone can be switched but is missing from the
// summary.
const F_SummaryRow F_Summary[] = {
    {PRD_OPT_AUTOLOADER, "Autoloader"},     {PRD_OPT_MCU, "MCU"},
    {PRD_OPT_EDGE_DETECT, "Edge Detect"},   {PRD_OPT_NO_BUTTON, "No Button"},
    {PRD_OPT_LARGE_DRUM, "Large Drum"},     {PRD_OPT_PORTRAIT, "Portrait"},
    {PRD_OPT_DEBRIS_UDRCB, "Debris UDRCB"}, {PRD_OPT_DUAL_PLATE, "Dual-plate"},
    {PRD_OPT_ROTATOR, "Rotator"},           {PRD_OPT_RIGHT_TO_LEFT, "RightToLeft"},
    {PRD_OPT_CHILLER, "Chiller"},           {PRD_OPT_PROCESSOR_INTERFACE, "Processor Interface"},
    {PRD_OPT_ZSTAGE, "Z-Stage"},            {PRD_OPT_NEW_SAFETY_LOOP, "New Safety Loop"},
    {PRD_OPT_VMR, "VMR"},                   {PRD_OPT_DM_PICKER, "DM Picker"},
    {PRD_OPT_PUNCH, "Punch"},               {PRD_OPT_CAMERA_EDGE_DETECT, "Camera-Edge-Detect"},
};

// Gives the name of the option that blocks an enable. The result is never null, so it can go
// straight to a %s conversion.
const char* F_OptionName(PRD_OptionId id) {
    // Options with a row take the name from there, which keeps the refusal text the same as the
    // name used in that option's own messages.
    for (const PRD_OptionRow& row : F_Options)
        if (row.id == id) return row.set_name;
    // Options without a command of their own that can refuse an enable.
    switch (id) {
        // The three ids below occur in the conflicts of the MCU and Debris UDRCB rows but have no
        // row themselves, so the loop above cannot find them. A new conflict id without a row
        // needs a case here.
        case PRD_OPT_SCU:
            return "SCU";
        case PRD_OPT_FRONT_SCU:
            return "Front SCU";
        case PRD_OPT_DEBRIS_UDRCL:
            return "Debris UDRCL";
        default:
            return "";
    }
}

// One show line; answers the first failing read.
u16 F_OptionShow(MON_CmdContext context, PRD_OptionId id, const char* name) {
    // Running is the value the machine works with now, stored is the one kept in the parameters.
    // They differ between a change and the reset that makes it effective.
    u8 running = 0;
    u8 stored = 0;
    u16 status = PRD_OptionGet(id, &running);
    if (status == 0) status = PRD_OptionStoredGet(id, &stored);
    // The state word comes from the stored value and the stars mark a difference. With stored 1
    // and running 0 the line reads "enabled***" and the reset notice follows. If either read
    // failed, no state line is printed.
    if (status == 0)
        MON_CmdPrintf(context, 0, "%20s option is %s%s  %s\n", name, stored != 0 ? "enabled" : "disabled",
                      running != stored ? "***" : "", "");
    if (status != 0 || running != stored) MON_CmdPrintf(context, 0, F_ResetNotice);
    return status;
}

// Works in a fixed order: every conflict is tested first, then the values are written, then the
// outcome is reported. A refusal or a failed conflict read therefore leaves both the running and
// the stored value as they were.
int F_OptionEnable(MON_CmdContext context, const PRD_OptionRow& row) {
    for (PRD_OptionId other : row.conflicts) {
        // Zero fills the unused conflict slots. The Debris UDRCB row has one real conflict and one
        // filler, the MCU row has two real ones, and most rows have only fillers.
        if (other == 0) continue;
        u8 on = 0;
        // The running value decides. A conflicting option that was disabled in storage but is
        // still running goes on blocking the enable until the reset.
        const u16 status = PRD_OptionGet(other, &on);
        if (status != 0) return MON_CmdEnd(context, status);
        if (on != 0) {
            MON_CmdPrintf(context, 0, "Error: Could not enable the %s option because the %s option is enabled\n",
                          row.set_name, F_OptionName(other));
            // A refusal counts as a finished command: the reason has been printed, so the status
            // is 0. Only failing calls hand a nonzero status to MON_CmdEnd.
            return MON_CmdEnd(context, 0);
        }
    }
    // Rows marked immediate, of which VMR is the only one, change the running value here as well
    // as the stored one. All other rows touch storage only and wait for the reset.
    if (row.immediate != 0) PRD_OptionRunningSet(row.id, 1);
    const u16 status = PRD_OptionStoredSet(row.id, 1);
    if (status != 0) return MON_CmdEnd(context, status);
    MON_CmdPrintf(context, 0, "%s %s\n", row.set_name, "option enabled successfully");
    if (row.immediate == 0) {
        u8 on = 0;
        // The notice is left out when the option is already running. Disabling a running option
        // and enabling it again before a reset leaves running at 1, so nothing is pending. A
        // failed read is treated as still pending.
        if (PRD_OptionGet(row.id, &on) != 0 || on == 0) MON_CmdPrintf(context, 0, F_ResetNotice);
    }
    return MON_CmdEnd(context, 0);
}

// Needs no conflict test, since switching an option off cannot collide with another one. Unlike
// the enable it prints no success line; the only text is the reset notice.
int F_OptionDisable(MON_CmdContext context, const PRD_OptionRow& row) {
    if (row.immediate != 0) PRD_OptionRunningSet(row.id, 0);
    u16 status = PRD_OptionStoredSet(row.id, 0);
    // Ends here after a failed write, and also for an immediate row, whose running value is
    // already 0 and so has nothing pending.
    if (status != 0 || row.immediate != 0) return MON_CmdEnd(context, status);
    u8 on = 0;
    status = PRD_OptionGet(row.id, &on);
    // An option that was enabled in storage only, and never ran, is already off here and gives no
    // notice. One that is still running does.
    if (status != 0 || on != 0) MON_CmdPrintf(context, 0, F_ResetNotice);
    return MON_CmdEnd(context, status);
}

// Serves both the bare option command and its enable|disable argument, because both records in
// F_Commands name the same handler. The presence of the argument alone decides between showing and
// switching.
int F_OptionCommand(MON_CmdContext context, const PRD_OptionRow& row) {
    if (!MOP_ArgPresent("enable|disable")) return MON_CmdEnd(context, F_OptionShow(context, row.id, row.show_name));
    if (row.needs_autoloader != 0) {
        u8 autoloader = 0;
        // Asks for the running autoloader option, not the stored one. After "option autoloader
        // enable" without a reset the running value is still 0, so "option mcu enable" is refused
        // until the machine has been reset.
        const u16 status = PRD_OptionGet(PRD_OPT_AUTOLOADER, &autoloader);
        if (status != 0) return MON_CmdEnd(context, status);
        if (autoloader == 0) {
            // A row that sets needs_autoloader must also supply needs_text, because it is used
            // here without a null test.
            MON_CmdPrintf(context, 0, row.needs_text);
            return MON_CmdEnd(context, 0);
        }
    }
    // The presence test at the top has already passed, so the argument exists at this point. Any
    // nonzero value means enable.
    u32 enable = 0;
    MOP_ArgIntegerGet("enable|disable", &enable);
    return enable != 0 ? F_OptionEnable(context, row) : F_OptionDisable(context, row);
}

// A command handler receives only the context and cannot be told which option it serves, so the
// row index is built into a separate function for each row. F_Option<4>, for example, is the
// handler for "debris udrcb".
template <u32 N>
int F_Option(MON_CmdContext context) {
    // Turns an index past the end of the table into a build error instead of a read beyond
    // F_Options.
    static_assert(N < F_OPTION_COUNT);
    return F_OptionCommand(context, F_Options[N]);
}

// Prints the usage lines from F_Options first, then the current states from F_Summary.
int F_OptionList(MON_CmdContext context) {
    MON_CmdPrintf(context, 0, "Product Option commands\n");
    MON_CmdPrintf(context, 0, "-----------------------\n");
    for (const PRD_OptionRow& row : F_Options) {
        // "option " takes 7 characters and the longest words, such as "camera-edge-detect", take
        // 18, so 26 bytes with the terminator are needed out of 48. The text should also stay
        // under 39 characters to keep the next column aligned.
        char words[48];
        UTL_Snprintf(words, sizeof words, "option %s", row.words);
        MON_CmdPrintf(context, 0, "%-39s%s", words, "enable|disable\n");
    }
    VBS_Printf(VBS_DEBUG | PRD_SUBSYSTEM_ID, "Active Option1: %ld\n", PRD_OptionRunningWordGet(1));
    MON_CmdPrintf(context, 0, "\nCurrent Options\n");
    MON_CmdPrintf(context, 0, "---------------\n");
    for (const F_SummaryRow& row : F_Summary) {
        // F_OptionShow prints the reset notice itself, so it appears once for each option with a
        // pending change. The first read that fails ends the listing and becomes the command's
        // status.
        const u16 status = F_OptionShow(context, row.id, row.name);
        if (status != 0) return MON_CmdEnd(context, status);
    }
    return MON_CmdEnd(context, 0);
}

// ---- Simulation ------------------------------------------------------------------------

const char F_Simulated[] = "simulated";
const char F_Normal[] = "normal";
const char F_Unknown[] = "Error: could not determine simulation state of";
const char F_Enabled[] = "simulation enabled successfully";
const char F_Disabled[] = "simulation disabled successfully";

// The values serve as indexes into F_PartTexts and into the takes array of F_SimPart, so the order
// must match in all three. A new part also needs its own case in F_PartGet and F_PartSet, or it
// falls into their default and is handled as the media handler.
enum F_Part : u8 { F_CARRIAGE, F_DRUM, F_HEAD, F_MEDIA_HANDLER, F_ENGINE };

struct F_PartText {
    const char* show;    // state line of `sim` and `sim all`
    const char* own;     // state line of the part's own command
    const char* change;  // line after switching
    const char* name;    // name in the error line
};
// Indexed by F_Part, one row for each part in enum order. Each of the first three texts is used as
// a format and must hold exactly one %s.
const F_PartText F_PartTexts[] = {
    {"Carriage:      %s\n", "Carriage:      %s\n", " Carriage %s\n", "Carriage"},
    {"Drum:          %s\n", "Drum:          %s\n", " Drum %s\n", "Drum"},
    {"Head:          %s\n", "Head:          %s\n", " Head %s\n", "Head"},
    {"Media Handler: %s\n", "Media Handler:          %s\n", " Media Handler %s\n", "Media Handler"},
    {"Engine:        %s\n", "Engine:          %s\n", " Engine %s\n", "Engine"},
};

u16 F_PartGet(F_Part part, u8* on) {
    // Only the default case uses this number. The media handler and the engine are both reached
    // through MDH and differ just in the device passed: 4 for the engine, 7 for the media handler.
    u16 device = part == F_ENGINE ? 4 : 7;
    switch (part) {
        case F_CARRIAGE:
            return CRG_SimulationGet(nullptr, on);
        case F_DRUM:
            return DRS_SimulationGet(on);
        case F_HEAD:
            return HIM_HeadSimulationGet(on);
        default:
            return MDH_SimulationGet(&device, on);
    }
}

u16 F_PartSet(F_Part part, u8 on) {
    // Must choose the same numbers as F_PartGet. Otherwise a command would switch one device and
    // the status line would report another.
    u16 device = part == F_ENGINE ? 4 : 7;
    switch (part) {
        case F_CARRIAGE:
            return CRG_SimulationSet(nullptr, on);
        case F_DRUM:
            return DRS_SimulationSet(nullptr, on);
        case F_HEAD:
            return HIM_HeadSimulationSet(on);
        default:
            return MDH_SimulationSet(&device, on);
    }
}

// Returns no status: a part that cannot be read gets an error line in place of its state, so a
// listing of several parts carries on with the next one.
void F_PartShow(MON_CmdContext context, F_Part part, bool own_line) {
    u8 on = 0;
    if (F_PartGet(part, &on) != 0)
        MON_CmdPrintf(context, 0, "%s %s\n", F_Unknown, F_PartTexts[part].name);
    else
        MON_CmdPrintf(context, 0, own_line ? F_PartTexts[part].own : F_PartTexts[part].show,
                      on != 0 ? F_Simulated : F_Normal);
}

int F_SimShowAll(MON_CmdContext context) {
    MON_CmdPrintf(context, 0, "Current machine simulation status:\n");
    for (F_Part part : {F_CARRIAGE, F_DRUM, F_HEAD, F_MEDIA_HANDLER, F_ENGINE}) F_PartShow(context, part, false);
    return MON_CmdEnd(context, 0);
}

int F_SimAll(MON_CmdContext context) {
    // Without the argument this only reads, so the listing is available even while another user
    // holds the devices.
    if (!MOP_ArgPresent("enable|disable")) return F_SimShowAll(context);
    // Switched either way, a simulated part is another device under its holder.
    if (PRD_HolderLineRefused(context, PRD_HOLD_DEVICES | PRD_HOLD_PLATE)) return 0;
    // Refused whole before any part is switched: the head's is posted.
    const u16 crowded = HIM_LineQueueRefusal(context);
    if (crowded != 0) return MON_CmdEnd(context, crowded);
    u32 enable = 0;
    MOP_ArgIntegerGet("enable|disable", &enable);
    // Hands over one mask for the whole machine instead of calling F_PartSet part by part. On
    // failure the command ends with the status and none of the lines below is printed.
    const u16 status = PRD_SimulationApply(enable != 0 ? PRD_SIM_ALL : 0);
    if (status != 0) return MON_CmdEnd(context, status);
    MON_CmdPrintf(context, 0, enable != 0 ? "Enabling simulation for the following:\n"
                                          : "Disabling simulation for the following:\n");
    // " KRV" stands for the distribution board's inputs, which follow the mask.
    const char* const lines[] = {" Carriage %s\n", " Drum %s\n", " Head %s\n", " KRV %s\n", " Media Handler %s\n",
                                 " Engine %s\n"};
    // The list is fixed and says the same for every line. It can do so because it is reached only
    // after the whole mask was applied with status 0.
    for (const char* line : lines) MON_CmdPrintf(context, 0, line, enable != 0 ? F_Enabled : F_Disabled);
    return MON_CmdEnd(context, 0);
}

// Common body of the single-part commands. Showing needs no hold; switching has to pass the
// refusals first, and nothing has been changed when one of them ends the command.
int F_SimPart(MON_CmdContext context, F_Part part) {
    if (!MOP_ArgPresent("enable|disable")) {
        F_PartShow(context, part, true);
        return MON_CmdEnd(context, 0);
    }
    // The media handler and the engine hold and clamp the plate.
    const u32 takes[] = {PRD_HOLD_CARRIAGE, PRD_HOLD_DRUM, PRD_HOLD_HEAD, PRD_HOLD_PLATE,
                         PRD_HOLD_DRUM | PRD_HOLD_PLATE};
    // The array is indexed by the part, so the engine, value 4, asks for the drum and the plate
    // together, while the media handler, value 3, asks for the plate alone.
    if (PRD_HolderLineRefused(context, takes[part])) return 0;
    // The head's switch posts the head's reset to the head manager: a run of
    // lines faster than it takes them is refused, not waited behind.
    if (part == F_HEAD) {
        const u16 crowded = HIM_LineQueueRefusal(context);
        if (crowded != 0) return MON_CmdEnd(context, crowded);
    }
    u32 enable = 0;
    MOP_ArgIntegerGet("enable|disable", &enable);
    // Reduced to 0 or 1 before it is narrowed to a byte; a plain conversion would turn a value
    // such as 256 into 0 and switch the part the wrong way.
    const u16 status = F_PartSet(part, enable != 0 ? 1 : 0);
    if (status != 0) return MON_CmdEnd(context, status);
    // Has to follow the switch so that it works on the new state. A failed switch has already
    // returned above.
    PRDCTP_AbortGroupsJudge();
    MON_CmdPrintf(context, 0, F_PartTexts[part].change, enable != 0 ? F_Enabled : F_Disabled);
    return MON_CmdEnd(context, 0);
}

// These wrappers tie a part to a handler that takes only the context, as F_Option does for the
// options.
int F_SimCar(MON_CmdContext context) { return F_SimPart(context, F_CARRIAGE); }
int F_SimDrum(MON_CmdContext context) { return F_SimPart(context, F_DRUM); }
int F_SimHead(MON_CmdContext context) { return F_SimPart(context, F_HEAD); }
int F_SimMh(MON_CmdContext context) { return F_SimPart(context, F_MEDIA_HANDLER); }
int F_SimEngine(MON_CmdContext context) { return F_SimPart(context, F_ENGINE); }

// Builds the mask from what each part reports now, not from the last command given, then updates
// the cached mask, the stored parameter and the prompt in that order.
int F_SimSaveAll(MON_CmdContext context) {
    MON_CmdPrintf(context, 0, "Saving current machine simulation status\n");
    // Starting from the cached mask matters when a part cannot be read: its bit is then not
    // rebuilt and keeps its previous value.
    PRD_SimulationMask mask = PRD_SimulationMaskGet();
    auto rebuild = [&mask](u16 bit, bool on) {
        // Sets or clears one bit and leaves the others. With mask 5 and bit 4, off gives 1 and on
        // gives 5. The cast is needed because the operators widen the operands to int.
        mask = static_cast<PRD_SimulationMask>(on ? (mask | bit) : (mask & ~bit));
    };
    u8 on = 0;
    if (F_PartGet(F_CARRIAGE, &on) == 0) rebuild(PRD_SIM_CARRIAGE, on != 0);
    if (F_PartGet(F_DRUM, &on) == 0) rebuild(PRD_SIM_DRUM, on != 0);
    if (F_PartGet(F_HEAD, &on) == 0) rebuild(PRD_SIM_HEAD, on != 0);
    // The distribution board is not an F_Part and its getter reports no failure, so this bit is
    // always rebuilt.
    rebuild(PRD_SIM_DISTRIBUTION, PRD_DistributionSimulatedGet() != 0);
    if (F_PartGet(F_MEDIA_HANDLER, &on) == 0) rebuild(PRD_SIM_MEDIA_HANDLER, on != 0);
    if (F_PartGet(F_ENGINE, &on) == 0) rebuild(PRD_SIM_ENGINE, on != 0);
    PRDCTP_SimulationMaskSet(mask);
    // The cached mask is already updated at this point and stays so if the write fails; the status
    // then reaches the caller through MON_CmdEnd. At start-up PRDCTP_Initialize adds PRD_SIM_ALL
    // to the stored value, so bits cleared here do not keep a part out of simulation after a
    // restart.
    const u16 status = PRM_KeyWrite(PRD_KEY_SIMULATION, &mask, sizeof mask);
    PRD_SimulationPromptUpdate(mask != 0 ? 1 : 0);
    return MON_CmdEnd(context, status);
}

// ---- Product constants ---------------------------------------------------------------------

int F_Product(MON_CmdContext context) {
    MON_Printf("Product Specific Constants\n");
    MON_Printf("==========================\n\n");
    MON_Printf("Media Constants\n");
    MON_Printf("---------------\n\n");
    // These variables are reused by several getters. Their values are printed only after the
    // getter at hand succeeded, so a leftover from an earlier one is not shown.
    u16 subscan = 0;
    u16 mainscan = 0;
    if (PRD_PlateMinSizeGet(&subscan, &mainscan) == 0) {
        MON_Printf("Minimum plate subscan length                 : %u mm\n", static_cast<u32>(subscan));
        MON_Printf("Minimum plate mainscan length                : %u mm\n", static_cast<u32>(mainscan));
    } else {
        MON_Printf("Minimum plate subscan length                 : undefined\n");
        MON_Printf("Minimum plate mainscan length                : undefined\n");
    }
    if (PRD_PlateMaxSizeGet(&subscan, &mainscan) == 0) {
        MON_Printf("Maximum plate subscan length                 : %u mm\n", static_cast<u32>(subscan));
        MON_Printf("Maximum plate mainscan length                : %u mm\n", static_cast<u32>(mainscan));
    } else {
        MON_Printf("Maximum plate subscan length                 : undefined\n");
        MON_Printf("Maximum plate mainscan length                : undefined\n");
    }
    u32 low = 0;
    u32 high = 0;
    if (PRD_PlateThicknessLimitsGet(&low, &high) == 0) {
        MON_Printf("Minimum plate thickness                      : %lu microns\n", low);
        MON_Printf("Maximum plate thickness                      : %lu microns\n", high);
    } else {
        MON_Printf("Minimum plate thickness                      : undefined\n");
        MON_Printf("Maximum plate thickness                      : undefined\n");
    }
    if (PRD_PlateDensityLimitsGet(&low, &high) == 0) {
        MON_Printf("Minimum plate density                        : %lu kg/m^3\n", low);
        MON_Printf("Maximum plate density                        : %lu kg/m^3\n", high);
    } else {
        MON_Printf("Minimum plate density                        : undefined\n");
        MON_Printf("Maximum plate density                        : undefined\n");
    }
    if (PRD_EdgeMarginsGet(&low, &high) == 0) {
        // %y is not a standard printf conversion. It relies on the formatter behind MON_Printf, so
        // these two lines cannot be moved to a standard print function unchanged.
        MON_Printf("Leading edge margin                          : %y mm\n", low);
        MON_Printf("Trailing edge margin                         : %y mm\n", high);
    } else {
        MON_Printf("Leading edge margin                          : undefined\n");
        MON_Printf("Trailing edge margin                         : undefined\n");
    }
    if (PRD_ClampShadowsGet(&low, &high) == 0) {
        MON_Printf("Leading edge clamp shadow                    : %lu um\n", low);
        MON_Printf("Trailing edge clamp shadow                   : %lu um\n", high);
    } else {
        MON_Printf("Leading edge clamp shadow                    : undefined\n");
        MON_Printf("Trailing edge clamp shadow                   : undefined\n");
    }
    u8 count = 0;
    if (PRD_CassetteBaysMaxGet(&count) == 0)
        MON_Printf("Maximum number of cassette bays              : %u\n", static_cast<u32>(count));
    else
        MON_Printf("Maximum number of cassette bays              : 0 (undefined)\n");
    if (PRD_PunchConfigsMaxGet(&count) == 0)
        MON_Printf("Maximum number of punch configurations       : %u\n", static_cast<u32>(count));
    else
        MON_Printf("Maximum number of punch configurations       : 0 (undefined)\n");
    // The number shown when the getter fails is part of the text: 1 for media stacks and machine
    // exits, 0 for cassette bays and punch configurations.
    if (PRD_MediaStacksMaxGet(&count) == 0)
        MON_Printf("Maximum number of media stacks               : %u\n", static_cast<u32>(count));
    else
        MON_Printf("Maximum number of media stacks               : 1 (undefined)\n");
    if (PRD_MachineExitsMaxGet(&count) == 0)
        MON_Printf("Maximum number of machine exits              : %u\n", static_cast<u32>(count));
    else
        MON_Printf("Maximum number of machine exits              : 1 (undefined)\n");

    MON_Printf("\nOther Constants\n");
    MON_Printf("---------------\n\n");
    s32 rpm = 0;
    // From here to the drum diameter a constant whose getter fails is left out altogether, where
    // the media section prints "undefined".
    if (PRD_DrumVelocityMaxGet(&rpm) == 0) MON_Printf("Maximum drum velocity                        : %li RPM\n", rpm);
    if (PRD_ImageTaskMaxCountGet(&count) == 0)
        MON_Printf("Maximum number of image tasks                : %u\n", static_cast<u32>(count));
    u16 scsi = 0;
    if (PRD_TargetScsiIdGet(&scsi) == 0)
        MON_Printf("Target SCSI ID                               : %lu\n", static_cast<u32>(scsi));
    u32 diameter = 0;
    if (PRD_DrumDiameterGet(&diameter) == 0)
        MON_Printf("Drum diameter                                : %lu microns\n", diameter);
    u32 direction = 0;
    if (PRD_PlotClampDirectionGet(&direction) != 0)
        MON_Printf("Plot clamp direction                          : undefined\n");
    else if (direction == 1)
        MON_Printf("Plot clamp direction                         : LEC to TEC\n");
    else if (direction == 2)
        MON_Printf("Plot clamp direction                         : TEC to LEC\n");
    else
        MON_Printf("Plot clamp direction                          : unknown\n");
    MON_Printf("\n");
    // Failed getters show only in the text; the command itself ends with status 0.
    return MON_CmdEnd(context, 0);
}

// ---- Command block ----------------------------------------------------------------------------

constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 E = MOP_ACCESS_EXPERT;
const MOP_ArgType* const ED = &MOP_ArgTypeEnableDisable;

// The number in each record is its depth, and a record belongs to the nearest one above it with a
// smaller depth. "debris" has no handler and only groups, which puts "udrcb" at 3 and its argument
// at 4. The argument name must stay exactly "enable|disable", because the handlers look it up by
// that string.
const MOP_CmdRecord F_Commands[] = {
    {"option", F_OptionList, nullptr, "Product options", 1, E},
    {"autoloader", F_Option<0>, nullptr, "Autoloader option", 2, E},
    {"enable|disable", F_Option<0>, ED, "Enable or disable the option", 3, E},
    {"mcu", F_Option<1>, nullptr, "MCU option", 2, E},
    {"enable|disable", F_Option<1>, ED, "Enable or disable the option", 3, E},
    {"edgedetect", F_Option<2>, nullptr, "Edge detect option", 2, E},
    {"enable|disable", F_Option<2>, ED, "Enable or disable the option", 3, E},
    {"nobutton", F_Option<3>, nullptr, "No button option", 2, E},
    {"enable|disable", F_Option<3>, ED, "Enable or disable the option", 3, E},
    {"debris", nullptr, nullptr, "Debris removal options", 2, E},
    {"udrcb", F_Option<4>, nullptr, "Debris UDRCB option", 3, E},
    {"enable|disable", F_Option<4>, ED, "Enable or disable the option", 4, E},
    {"largedrum", F_Option<5>, nullptr, "Large drum option", 2, E},
    {"enable|disable", F_Option<5>, ED, "Enable or disable the option", 3, E},
    {"portrait", F_Option<6>, nullptr, "Portrait loading option", 2, E},
    {"enable|disable", F_Option<6>, ED, "Enable or disable the option", 3, E},
    {"dual-plate", F_Option<7>, nullptr, "Dual-plate option", 2, E},
    {"enable|disable", F_Option<7>, ED, "Enable or disable the option", 3, E},
    {"rotator", F_Option<8>, nullptr, "Rotator option", 2, E},
    {"enable|disable", F_Option<8>, ED, "Enable or disable the option", 3, E},
    {"righttoleft", F_Option<9>, nullptr, "Right-to-left (left eject) option", 2, E},
    {"enable|disable", F_Option<9>, ED, "Enable or disable the option", 3, E},
    {"chiller", F_Option<10>, nullptr, "Chiller option", 2, E},
    {"enable|disable", F_Option<10>, ED, "Enable or disable the option", 3, E},
    {"processorinterface", F_Option<11>, nullptr, "Processor interface option", 2, E},
    {"enable|disable", F_Option<11>, ED, "Enable or disable the option", 3, E},
    {"zstage", F_Option<12>, nullptr, "Z stage option", 2, E},
    {"enable|disable", F_Option<12>, ED, "Enable or disable the option", 3, E},
    {"newsafetyloop", F_Option<13>, nullptr, "New safety loop option", 2, E},
    {"enable|disable", F_Option<13>, ED, "Enable or disable the option", 3, E},
    {"vmr", F_Option<14>, nullptr, "Variable mainscan resolution option", 2, E},
    {"enable|disable", F_Option<14>, ED, "Enable or disable the option", 3, E},
    {"dmpicker", F_Option<15>, nullptr, "Delicate media picker option", 2, E},
    {"enable|disable", F_Option<15>, ED, "Enable or disable the option", 3, E},
    {"punch", F_Option<16>, nullptr, "Punch option", 2, E},
    {"enable|disable", F_Option<16>, ED, "Enable or disable the option", 3, E},
    {"camera-edge-detect", F_Option<17>, nullptr, "Camera edge detection option", 2, E},
    {"enable|disable", F_Option<17>, ED, "Enable or disable the option", 3, E},

    {"sim", F_SimShowAll, nullptr, "Simulation status and control", 1, E},
    {"all", F_SimAll, nullptr, "Simulation status of all parts", 2, E},
    {"enable|disable", F_SimAll, ED, "Enable or disable simulation of all parts", 3, E},
    {"car", F_SimCar, nullptr, "Carriage simulation status", 2, E},
    {"enable|disable", F_SimCar, ED, "Enable or disable carriage simulation", 3, E},
    {"drum", F_SimDrum, nullptr, "Drum simulation status", 2, E},
    {"enable|disable", F_SimDrum, ED, "Enable or disable drum simulation", 3, E},
    {"head", F_SimHead, nullptr, "Head simulation status", 2, E},
    {"enable|disable", F_SimHead, ED, "Enable or disable head simulation", 3, E},
    {"mh", F_SimMh, nullptr, "Media handler simulation status", 2, E},
    {"enable|disable", F_SimMh, ED, "Enable or disable media handler simulation", 3, E},
    {"engine", F_SimEngine, nullptr, "Engine simulation status", 2, E},
    {"enable|disable", F_SimEngine, ED, "Enable or disable engine simulation", 3, E},
    {"saveall", F_SimSaveAll, nullptr, "Save the current simulation status", 2, E},

    {"product", F_Product, nullptr, "Product information", 1, F},
};

}  // namespace

// PRDCTP_Initialize calls this before it registers the parameter table and loads the options. That
// works because this function itself reads neither; the handlers do so only when a command is run.
void PRDCTPMOP_Register(void) {
    MOP_CMD_TABLE_REGISTER(F_Commands);
    PRDCTPMOP_SafetyRegister();
}
