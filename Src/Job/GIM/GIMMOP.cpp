// The job side's monitor commands: flush, the "gim" status displays and
// state-machine resets, the operator suspends and their answers, and the
// device properties.
#include <cstdio>
#include <cstring>

#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Head/HIM/HIM.h"
#include "Machine/DRS/DRS.h"
#include "Job/GIM/GIMPRIV.h"
#include "Prd/PRD.h"

namespace {

// Together F and D fill the access column of F_Cmds: "flush", "suspend", "suspend buttons" and the
// operator's button words take F, all other rows take D.
constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 D = MOP_ACCESS_DEVELOPER;
// ORed into the level of an argument that may be left out. The handler of such a row asks
// MOP_ArgPresent before it reads the value, directly or through F_Optional.
constexpr u8 OPT = MOP_LEVEL_OPTIONAL;
// ORed into the level of a row whose help literal holds two texts parted by a zero byte, as for
// "flush" and "gim". The second text must not begin with an octal digit, which the compiler would
// take into the \0 escape.
constexpr u8 H2 = MOP_LEVEL_TWO_HELP;

int F_Flush(MON_CmdContext c) {
    MON_CmdBegin(c, "flush", 30, 0);
    // The start's own status is what the command ends with, so a refused start shows up as a
    // failed command.
    return MON_CmdEnd(c, GIMCTPCORE_FlushStart(1));
}

// A position that can't be read costs only this line: the warning takes its place, drum state
// included, and the caller goes on with the carriage and keeps its own status.
void F_DrumLine(MON_CmdContext c) {
    s32 position = 0;
    const u16 status = GIMDRUM_PositionGet(&position);
    if (status != 0) {
        MON_CmdPrintf(c, 0, "\nWARNING: Failed to fetch drum position. \n");
        const char* text = nullptr;
        // The text is optional: a failed lookup and a null text both give the placeholder, so the
        // %s below never gets a null pointer.
        if (ERR_DescriptionGet(status, &text) != 0 || text == nullptr) text = "<no description>";
        MON_CmdPrintf(c, 0, "Error Code: %.4u, %s\n", static_cast<u32>(status), text);
        return;
    }
    MON_CmdPrintf(c, 0, " ZEDA Drum Status:     %s ", GIMDRUM_StateName(GIMDRUM.state));
    // Hundredths of a degree shown with two decimals, as "%7.2f" would.
    char degrees[24];
    // The sign is split off first because integer division would lose it for small angles: -5 /
    // 100 is 0, yet the text must read "-0.05". With the magnitude, -1234 gives 12 and 34, hence
    // "-12.34", and the two-digit remainder turns 1205 into "12.05" rather than "12.5".
    const s32 magnitude = position < 0 ? -position : position;
    std::snprintf(degrees, sizeof degrees, "%s%ld.%02ld", position < 0 ? "-" : "", static_cast<long>(magnitude / 100),
                  static_cast<long>(magnitude % 100));
    MON_CmdPrintf(c, 0, ", Position: %7s degrees\n", degrees);
}

void F_CarriageLine(MON_CmdContext c) {
    // The progress update comes before the GIMCAR fields are read, so that the line shows them as
    // the update leaves them.
    GIMCAR_ProgressUpdate();
    MON_CmdPrintf(c, 0, " ZEDA Carriage Status: %s, Position=%ld\n", GIMCAR_ZedaName(GIMCAR.zeda), GIMCAR.current);
}

// The number shown is the record's base, and a base of 0 alone decides "No Error"; the text is
// looked up by the code, which is a separate field.
void F_ErrorRecordPrint(MON_CmdContext c, const GIM_ErrorRecord& e) {
    MON_CmdPrintf(c, 0, "%.4u %s\n", static_cast<u32>(e.base), e.base == 0 ? "No Error" : GIM_ErrorText(e.code));
}

// Prints one block per image task, then the flush state, then head, drum and carriage. The last
// three depend on the head simulation query: if it fails they are left out, and its status becomes
// the result of the command.
int GIMMOP_DoStatus(MON_CmdContext c) {
    MON_CmdBegin(c, "gim", 30, 0);
    for (u8 t = 0; t < GIM_TaskCount; ++t) {
        // The pause falls before the semaphore is taken, so the image task is never kept waiting
        // for its status while this command sleeps.
        NU_Sleep(5);
        GIM_TaskInfo& info = GIM_Tasks[t];
        // Held from here to the end of the block, so the fields printed for a task belong
        // together. The wait has no time limit. A task whose semaphore can't be had is reported
        // and skipped, and as nothing was obtained, nothing is released.
        if (NU_Obtain_Semaphore(&info.status.Semaphore, NU_SUSPEND) != NU_SUCCESS) {
            ERR_ErrorMonitorPrint(GIM_ERR_INTERNAL, "GIMMOP_DoStatus");
            continue;
        }
        // Preset because the result of the lookup is not checked: an image without a prompt shows
        // WMD_PROMPT_NONE.
        u8 slot = WMD_PROMPT_NONE;
        GIMCORE_PromptInfoFind(0, info.image_id, &slot);
        MON_CmdPrintf(c, 0, "\nImage Task %d information:\n", static_cast<s32>(t));
        MON_CmdPrintf(c, 0, "  Image ID:        %.4x\n", static_cast<u32>(info.image_id));
        MON_CmdPrintf(c, 0, "  Prompt Handle:   %.4x\n", static_cast<u32>(slot));
        MON_CmdPrintf(c, 0, "  Error Status:    ");
        F_ErrorRecordPrint(c, info.error);
        MON_CmdPrintf(c, 0, "  Image Status:    %.4x '%s'\n", static_cast<u32>(info.status.Status),
                      GIM_ImageStatusName(info.status.Status));
        MON_CmdPrintf(c, 0, "  GUI Status:      %.4x '%s'\n", static_cast<u32>(info.status.GuiStatus),
                      GIM_GuiStatusName(info.status.GuiStatus));
        MON_CmdPrintf(c, 0, "  %% Complete:      %4d\n", static_cast<s32>(info.status.Progress.percent));
        MON_CmdPrintf(c, 0, "  Flags:             %2x\n", static_cast<u32>(info.status.Flags));
        MON_CmdPrintf(c, 0, "  Retrace Count:   %4lu\n", info.status.Progress.retraces);
        NU_Release_Semaphore(&info.status.Semaphore);
    }
    GIM_StatusObtain(&GIM_FlushStatus);
    // Both values are copied under one hold, so they match each other, and the status is released
    // before the slower printing starts.
    const u16 flush = GIM_FlushStatus.Status, gui = GIM_FlushStatus.GuiStatus;
    GIM_StatusRelease(&GIM_FlushStatus);
    MON_CmdPrintf(c, 0, "\n FLUSH STATUS:         Flush: '%s',  GUI: '%s'\n", GIM_FlushStatusName(flush),
                  GIM_GuiStatusName(gui));
    if (GIMCTPCORE_FlushRequiredGet()) MON_CmdPrintf(c, 0, "    *** Flush Required ***\n");
    u8 simulated = 0;
    const u16 status = HIM_HeadSimulationGet(&simulated);
    if (status == 0) {
        HIM_HeadInfo head{};
        // A failed info query counts as not online. Simulation is looked at first below, so a
        // simulated head shows "Simulated." whatever this says.
        const bool online = HIM_HeadInfoGet(&head) == 0 && head.online != 0;
        MON_CmdPrintf(c, 0, " HEAD STATUS:          %s\n",
                      simulated != 0 ? "Simulated." : (online ? "Initialized" : "NOT Initialized"));
        F_DrumLine(c);
        F_CarriageLine(c);
    }
    return MON_CmdEnd(c, status);
}

int F_LatchStatus(MON_CmdContext c) {
    MON_CmdBegin(c, "gim latch", 30, 0);
    GIM_LatchTableShow();
    return MON_CmdEnd(c, 0);
}

int F_LatchTrigger(MON_CmdContext c) {
    MON_CmdBegin(c, "gim latch trigger", 30, 0);
    u32 latch = 0;
    MOP_ArgIntegerGet("number", &latch);
    // The range is checked on the full 32 bits, before the narrowing: 65536 would otherwise become
    // latch 0. Valid numbers run from 0 to GIM_LATCH_COUNT - 1.
    if (latch >= GIM_LATCH_COUNT) return MON_CmdEnd(c, GIM_ERR_LATCH_NUMBER);
    GIM_LatchTriggerSimulate(static_cast<u16>(latch));
    return MON_CmdEnd(c, 0);
}

int F_DrumInfo(MON_CmdContext c) {
    MON_CmdBegin(c, "gim drum", 30, 0);
    DRS_Status s{};
    const bool have_status = DRS_DrumStatusGet(&s) == 0;
    s32 position = 0;
    // The position is asked for only once the status was read. The note about a failed calculation
    // therefore appears only when the status was good and the position was not; with no status at
    // all the line shows a plain 0.
    const bool have_position = have_status && GIMDRUM_PositionGet(&position) == 0;
    const u8 code = GIMDRUM_StatusCode(GIMDRUM.state);
    MON_CmdPrintf(c, 0, "GIM Drum Information:\n");
    MON_CmdPrintf(c, 0, "=====================\n");
    MON_CmdPrintf(c, 0, "  GIM Drum State:  %s\n", GIMDRUM_StateName(GIMDRUM.state));
    MON_CmdPrintf(c, 0, "  ZEDA Drum State: %.2X %s\n", static_cast<u32>(code),
                  have_position ? GIMDRUM_StatusCodeName(code) : "??");
    MON_CmdPrintf(c, 0, "  Position:        %ld %s\n", have_status ? position : 0,
                  have_status && !have_position ? "(Position calculation failed!)" : "");
    // The stored velocity is divided by 100 and its remainder dropped: 12345 shows as 123.
    MON_CmdPrintf(c, 0, "  Velocity:        %u\n", have_status ? static_cast<u32>(static_cast<u16>(s.velocity / 100)) : 0);
    MON_CmdPrintf(c, 0, "  Drum Error:      ");
    F_ErrorRecordPrint(c, GIMDRUM.error);
    return MON_CmdEnd(c, 0);
}

int F_DrumError(MON_CmdContext c) {
    MON_CmdBegin(c, "gim drum error", 30, 0);
    // Asked before the state is touched: while the drum is held, the forced error would hit the
    // holder's work. On a refusal the handler leaves without calling MON_CmdEnd.
    if (PRD_HolderLineRefused(c, PRD_HOLD_DRUM)) return 0;
    GIMDRUM_ErrorForce();
    return MON_CmdEnd(c, 0);
}

int F_DrumReset(MON_CmdContext c) {
    MON_CmdBegin(c, "gim drum reset", 30, 0);
    // A drum command under way would lose its end.
    if (PRD_HolderLineRefused(c, PRD_HOLD_DRUM)) return 0;
    MON_CmdPrintf(c, 0, "Resetting GIM drum state machine...\n");
    // Only the software's record of the drum changes here: the stored error is cleared and the
    // state set straight to ready, with no command sent to the drum.
    GIM_ErrorRecordClear(&GIMDRUM.error);
    GIMDRUM.state = GIM_META_READY;
    return MON_CmdEnd(c, 0);
}

int F_CarriageInfo(MON_CmdContext c) {
    MON_CmdBegin(c, "gim carriage", 30, 0);
    GIMCAR_ProgressUpdate();
    MON_CmdPrintf(c, 0, "GIM Carriage Information:\n");
    MON_CmdPrintf(c, 0, "=====================\n");
    MON_CmdPrintf(c, 0, "  GIM Carriage State:  %s\n", GIMCAR_MetaName(GIMCAR.meta));
    MON_CmdPrintf(c, 0, "  ZEDA Carriage State: %.2X %s\n", GIMCAR.zeda, GIMCAR_ZedaName(GIMCAR.zeda));
    MON_CmdPrintf(c, 0, "  Target Position:     %ld\n", GIMCAR.target);
    MON_CmdPrintf(c, 0, "  Start Position:      %ld\n", GIMCAR.start);
    MON_CmdPrintf(c, 0, "  Current Position:    %ld\n", GIMCAR.current);
    MON_CmdPrintf(c, 0, "  %% Complete:          %u\n", GIMCAR.percent);
    MON_CmdPrintf(c, 0, "  Carriage Error:      ");
    F_ErrorRecordPrint(c, GIMCAR.error);
    return MON_CmdEnd(c, 0);
}

int F_CarriageReset(MON_CmdContext c) {
    MON_CmdBegin(c, "gim carriage reset", 30, 0);
    // A carriage command under way would lose its end.
    if (PRD_HolderLineRefused(c, PRD_HOLD_CARRIAGE)) return 0;
    MON_CmdPrintf(c, 0, "Resetting GIM carriage state machine...\n");
    // The carriage is tested for a holder first, as the drum is, and the error record is cleared
    // separately from the reset of the state.
    GIM_ErrorRecordClear(&GIMCAR.error);
    GIMCAR_Reset();
    return MON_CmdEnd(c, 0);
}

int F_Nothing(MON_CmdContext c) {
    MON_CmdBegin(c, "gim", 30, 0);
    return MON_CmdEnd(c, 0);
}

int F_EdgeReset(MON_CmdContext c) {
    MON_CmdBegin(c, "gim edge reset", 30, 0);
    MON_CmdPrintf(c, 0, "Resetting GIM edge detect state machine...\n");
    return MON_CmdEnd(c, 0);
}

int F_CdsReset(MON_CmdContext c) {
    MON_CmdBegin(c, "gim cds reset", 30, 0);
    MON_CmdPrintf(c, 0, "Resetting GIM cds state machine...\n");
    return MON_CmdEnd(c, 0);
}

// Takes the whole command line, answers that the device has no such control, and still ends with
// status 0.
int F_Lamp(MON_CmdContext c) {
    MON_CmdBegin(c, "gim lamp", 30, 0);
    u32 mask = 0, mode = 0;
    MOP_ArgIntegerGet("mask", &mask);
    MOP_ArgIntegerGet("off|on|flash", &mode);
    MON_CmdPrintf(c, 0, "\nThis command is not supported on this device.\n");
    return MON_CmdEnd(c, 0);
}

int F_BypassIgnore(MON_CmdContext c) {
    MON_CmdBegin(c, "gim bypassprompt ignore", 30, 0);
    GIM_BypassPromptIgnore();
    return MON_CmdEnd(c, 0);
}

int F_SuspendStatus(MON_CmdContext c) {
    MON_CmdBegin(c, "suspend", 30, 0);
    MON_CmdPrintf(c, 0, "Suspend Status\n");
    MON_CmdPrintf(c, 0, "--------------\n\n");
    u16 code = 0;
    const char* line = nullptr;
    u8 id = 0;
    // The shown suspend is asked for first; the queue is consulted only when none is shown.
    // Whichever call succeeds fills the code printed with it, so the code must not be used in the
    // last branch, where neither did.
    if (GIM_SuspendShownInfoGet(&code, &line) == 0) {
        ERR_ErrorMonitorPrint(code, "**** Suspended");
        MON_CmdPrintf(c, 0, "%s", line);
    } else if (GIM_SuspendQueuedInfoGet(&id, &code) == 0) {
        // Queued but not shown (its prompt could not be made): the device is
        // held all the same, and only its owner or `suspend remove` lets it go.
        MON_CmdPrintf(c, 0, "Device is suspended: suspend ID %lu is queued but could not be shown\n",
                      static_cast<u32>(id));
        ERR_ErrorMonitorPrint(code, "**** Queued");
    } else {
        MON_CmdPrintf(c, 0, "Device is not currently suspended\n");
    }
    return MON_CmdEnd(c, 0);
}

// One operator answer in its two encodings: the bit goes into masks of allowed buttons, the code
// is what a press hands over.
struct F_Button {
    const char* label;
    u32 bit;
    u8 code;
    // Also the command name under which F_Press opens the monitor command.
    const char* word;  // as the refusal names it
};
// F_Press finds its row here by code and uses it without a null test, so every code passed by a
// handler below must have a row, and codes must stay unique.
const F_Button F_Buttons[] = {
    {"Resume", GIM_BUTTON_RESUME, 133, "resume"},        {"Cancel", GIM_BUTTON_CANCEL, 134, "cancel"},
    {"Release", GIM_BUTTON_RELEASE, 129, "release"},     {"Eject", GIM_BUTTON_EJECT, 130, "eject"},
    {"Media Removed", GIM_BUTTON_MEDIA_REMOVED, 131, "media removed"}, {"Leave On", GIM_BUTTON_LEAVE_ON, 132, "leave on"},
};

int F_ButtonTable(MON_CmdContext c) {
    MON_CmdBegin(c, "suspend buttons", 30, 0);
    MON_CmdPrintf(c, 0, "---------------\n");
    MON_CmdPrintf(c, 0, "Suspend Buttons\n");
    MON_CmdPrintf(c, 0, "---------------\n\n");
    // The bits are printed in hex, the form in which "suspend add" takes its buttons argument,
    // where several are ORed together.
    for (const F_Button& b : F_Buttons)
        MON_CmdPrintf(c, 0, "%-15s: 0x%04lX (Code:%lu)\n", b.label, b.bit, static_cast<u32>(b.code));
    return MON_CmdEnd(c, 0);
}

// Gets no command context, so it prints through MON_Printf; "suspend add" does not wait for the
// press.
void F_SuspendCallback(u32, u32) { MON_Printf("The GIM Suspend callback has been called - Button press successful!\n"); }

int F_SuspendAdd(MON_CmdContext c) {
    MON_CmdBegin(c, "suspend add", 30, 0);
    // Used when the arguments are left out: an image suspend with button mask 0x000F.
    u32 code = 0, type = 0, buttons = 0x000F;
    MOP_ArgIntegerGet("error_code", &code);
    if (MOP_ArgPresent("type")) MOP_ArgIntegerGet("type", &type);
    if (MOP_ArgPresent("buttons")) MOP_ArgIntegerGet("buttons", &buttons);
    u8 id = 0;
    // Type 0 makes an image suspend, and any other number a media suspend, not just the 1 named in
    // the help.
    const u16 status = type == 0
                           ? GIM_ImageSuspendAdd(&id, 0, static_cast<u16>(code), buttons, F_SuspendCallback)
                           : GIM_MediaSuspendAdd(&id, 0, static_cast<u16>(code), buttons, F_SuspendCallback);
    // Printed because "suspend remove" needs this number.
    if (status == 0) MON_CmdPrintf(c, 0, "The suspend ID is %lu\n", static_cast<u32>(id));
    return MON_CmdEnd(c, status);
}

int F_SuspendRemove(MON_CmdContext c) {
    MON_CmdBegin(c, "suspend remove", 30, 0);
    u32 id = 0;
    MOP_ArgIntegerGet("suspend_id", &id);
    // IDs are 8 bits wide. A larger number is answered as not found before the cast, since 257
    // would narrow to 1 and remove a different suspend.
    return MON_CmdEnd(c, id > 255 ? GIM_ERR_SUSPEND_NOT_FOUND : GIM_MediaSuspendRemove(static_cast<u8>(id)));
}

int F_SuspendDebug(MON_CmdContext c) {
    MON_CmdBegin(c, "suspend debug", 30, 0);
    GIMDATA_SuspendDebugPrint(c);
    return MON_CmdEnd(c, 0);
}

// Common path of the six answer commands. It presses only if something is queued and the suspend
// accepts this button; the two refusals share one error code and differ in their text. The test
// takes the button's bit, the press its code.
int F_Press(MON_CmdContext c, u8 code) {
    const F_Button* button = nullptr;
    for (const F_Button& b : F_Buttons)
        if (b.code == code) button = &b;
    MON_CmdBegin(c, button->word, 30, 0);
    if (GIM_SuspendQueueEmpty()) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Not currently suspended");
    if (!GIM_SuspendButtonAllowed(button->bit))
        return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Suspend does not expect the '%s' button", button->word);
    GIM_SuspendButtonPress(GIMDATA_SuspendSlotGet(), code);
    return MON_CmdEnd(c, 0);
}

int F_Resume(MON_CmdContext c) { return F_Press(c, 133); }
int F_Release(MON_CmdContext c) { return F_Press(c, 129); }
int F_Eject(MON_CmdContext c) { return F_Press(c, 130); }
int F_Cancel(MON_CmdContext c) { return F_Press(c, 134); }
// Serves both "leave" and "leave on", so the second word may be omitted; "media" alone, by
// contrast, has no handler.
int F_Leave(MON_CmdContext c) { return F_Press(c, 132); }
int F_MediaRemoved(MON_CmdContext c) { return F_Press(c, 131); }

int F_PropertyList(MON_CmdContext c) {
    MON_CmdBegin(c, "property", 30, 0);
    GIM_PropertyListPrint(c);
    return MON_CmdEnd(c, 0);
}

// An absent argument reads as 0, so "property read" with just a number asks for index 0 and
// secondary index 0.
u32 F_Optional(const char* name) {
    u32 v = 0;
    if (MOP_ArgPresent(name)) MOP_ArgIntegerGet(name, &v);
    return v;
}

int F_PropertyRead(MON_CmdContext c) {
    MON_CmdBegin(c, "property read", 30, 0);
    const u32 number = F_Optional("number"), index = F_Optional("index"), index2 = F_Optional("secondaryindex");
    char value[GIM_PROPERTY_TEXT_MAX] = {};
    // Starts at 1, meaning that this handler ends the command. When the read clears it, the result
    // comes later and MON_CmdEnd must not be called here, or the command would be ended twice.
    u8 ended = 1;
    const u16 status = GIM_PropertyMonitorRead(c, number, index, index2, value, sizeof value, &ended);
    if (!ended) return 0;  // the property's callback prints the value and ends the command
    if (status == 0) MON_CmdPrintf(c, 0, "Property %lu (%lu,%lu) value = '%s'\n", number, index, index2, value);
    return MON_CmdEnd(c, status);
}

int F_PropertyWrite(MON_CmdContext c) {
    MON_CmdBegin(c, "property write", 30, 0);
    u32 number = 0, index = 0, index2 = 0;
    // The four arguments are not optional in F_Cmds, so they are read without a presence test.
    MOP_ArgIntegerGet("number", &number);
    MOP_ArgIntegerGet("index", &index);
    MOP_ArgIntegerGet("secondaryindex", &index2);
    char value[51] = {};
    MOP_ArgStringGet("value", value, sizeof value);
    u8 ended = 1;
    // The length passed excludes the terminating zero, so an empty value goes out with length 0.
    const u16 status = GIM_PropertyMonitorWrite(c, number, index, index2, static_cast<u32>(std::strlen(value)), value,
                                                &ended);
    // As for a read: once the flag is cleared, ending the command is no longer this handler's
    // task.
    if (!ended) return 0;
    return MON_CmdEnd(c, status);
}

const MOP_Keyword F_LampModes[] = {{"off", "lamp is off", 0}, {"on", "lamp is on", 1}, {"flash", "lamp is flashing", 2}};
// The name must stay the same string here, in the row of F_Cmds and in F_Lamp, which fetches the
// argument by it.
const MOP_ArgType F_LampType = {"off|on|flash", nullptr, MOP_KEYWORD_COUNT(F_LampModes), F_LampModes, 0, nullptr, 0,
                                nullptr};
const MOP_ArgType* const U = &MOP_ArgTypeUnsigned;

// The low part of the level column builds the command tree, so the order of rows matters: a row
// belongs to the nearest earlier row one level up. The "reset" after "drum" is "gim drum reset",
// the one after "carriage" is "gim carriage reset". Arguments take a level too, so a latch is
// triggered by "gim latch 5 trigger". A row without a handler only leads to deeper ones. Where
// optional arguments follow, as in "suspend add", the rows share a handler, so that the line may
// stop at any of them.
const MOP_CmdRecord F_Cmds[] = {
    {"flush", F_Flush, nullptr, "Flush all jobs and reinitialize the device\0Flush all jobs and reinitialize the device",
     1 | H2, F},
    {"gim", GIMMOP_DoStatus, nullptr, "Display GIM status\0Display GIM status", 1 | H2, D},
    {"latch", F_LatchStatus, nullptr, "Display status for all latches", 2, D},
    {"number", nullptr, U, "latch number", 3, D},
    {"trigger", F_LatchTrigger, nullptr, "Simulate the triggering of a latch", 4, D},
    {"drum", F_DrumInfo, nullptr, "Display ZEDA Drum status", 2, D},
    {"error", F_DrumError, nullptr, "Force a drum ZEDA error state", 3, D},
    {"reset", F_DrumReset, nullptr, "Reset ZEDA drum state machine", 3, D},
    {"carriage", F_CarriageInfo, nullptr, "Display ZEDA carriage status", 2, D},
    {"reset", F_CarriageReset, nullptr, "Reset ZEDA carriage state machine", 3, D},
    {"edge", F_Nothing, nullptr, "Display ZEDA edge detect status", 2, D},
    {"reset", F_EdgeReset, nullptr, "Reset ZEDA edge detect state machine", 3, D},
    {"lamp", nullptr, nullptr, "Control device warning lamps", 2, D},
    {"mask", nullptr, U, "Bitmask to determine lamps affected", 3, D},
    {"off|on|flash", F_Lamp, &F_LampType, "Display mode for the lamp", 4, D},
    {"cds", F_Nothing, nullptr, "Display ZEDA cds status", 2, D},
    {"reset", F_CdsReset, nullptr, "Reset ZEDA cds state machine", 3, D},
    {"bypassprompt", nullptr, nullptr, "", 2, D},
    {"ignore", F_BypassIgnore, nullptr, "Don't post prompts if I/O bypassed", 3, D},
    {"suspend", F_SuspendStatus, nullptr, "Display current suspend info", 1, F},
    {"buttons", F_ButtonTable, nullptr, "Display current suspend button info", 2, F},
    {"add", nullptr, nullptr, "Add suspend to queue", 2, D},
    {"error_code", F_SuspendAdd, U, "Error code associated with the suspend", 3, D},
    {"type", F_SuspendAdd, U, "Prompt type 0=image, 1=media", 4 | OPT, D},
    {"buttons", F_SuspendAdd, &MOP_ArgTypeHex, "Buttons associated with the suspend", 5 | OPT, D},
    {"remove", nullptr, nullptr, "Remove suspend from queue", 2, D},
    {"suspend_id", F_SuspendRemove, U, "Suspend ID to be removed", 3, D},
    {"debug", F_SuspendDebug, nullptr, "Display suspend debug info", 2, D},
    {"resume", F_Resume, nullptr, "Suspend response: Resume current suspend", 1, F},
    {"release", F_Release, nullptr, "Suspend response: Release media from current suspend", 1, F},
    {"eject", F_Eject, nullptr, "Suspend response: Eject media from current suspend", 1, F},
    {"cancel", F_Cancel, nullptr, "Suspend response: Cancel the current operation", 1, F},
    {"leave", F_Leave, nullptr, "Suspend response: Cancel the image, but leave media on the drum", 1, F},
    {"on", F_Leave, nullptr, "Suspend response: Cancel the image, but leave media on the drum", 2, F},
    {"media", nullptr, nullptr, "", 1, F},
    {"removed", F_MediaRemoved, nullptr, "Suspend response: Acknowledge that media has been removed", 2, F},
    {"property", F_PropertyList, nullptr, "List out supported RAROV properties", 1, D},
    {"read", nullptr, nullptr, "Read a RAROV property", 2, D},
    {"number", F_PropertyRead, U, "property ID number", 3 | OPT, D},
    {"index", F_PropertyRead, U, "Index (unit offset)", 4 | OPT, D},
    {"secondaryindex", F_PropertyRead, U, "Secondary index (unit offset)", 5 | OPT, D},
    {"write", nullptr, nullptr, "write a RAROV property value", 2, D},
    {"number", nullptr, U, "property ID number", 3, D},
    {"index", nullptr, U, "Index (unit offset)", 4, D},
    {"secondaryindex", nullptr, U, "Secondary index (unit offset)", 5, D},
    {"value", F_PropertyWrite, &MOP_ArgTypeString, "value", 6, D},
};

}  // namespace

// The table has static storage, so it stays valid after this returns.
void GIMMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }
