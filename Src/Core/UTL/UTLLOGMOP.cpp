// The "log" command handlers, installed into the UTL command block's hook
// slots by the event log's set-up.
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/UTL/UTL.h"
#include "Core/UTL/UTLPRIV.h"

namespace {

// Carries out the "log" commands by reading their arguments and calling the event log's public
// functions. Handlers are reached through the F_Hooks table, which UTLLOGMOP_Hooks hands to the
// log's set-up. A handler opens its output with MON_CmdBegin, does its work and returns the result
// of MON_CmdEnd. Those that use a listing routine first store their context in F_Context, because
// the print callback receives nothing but the text. Entries that the commands record carry the
// "User" label.
int F_Status(s32 context);
int F_Clear(s32 context);
int F_Disp(s32 context);
int F_Mark(s32 context);
int F_MaskShow(s32 context);
int F_MaskSet(s32 context);
int F_Source(s32 context);
int F_SourceDisableAll(s32 context);
int F_SourceDisableLabel(s32 context);
int F_SourceEnableAll(s32 context);
int F_SourceEnableLabel(s32 context);
int F_Start(s32 context);
int F_StartFull(s32 context);
int F_Stop(s32 context);

// The position in this table is the hook slot number, so the order must follow the UTL_LOG_HOOK_
// constants. Commands with and without an argument share a handler that finds out for itself
// whether the argument was given.
const UTL_CmdHook F_Hooks[UTL_LOG_CMD_HOOKS] = {
    F_Status,              // UTL_LOG_HOOK_STATUS
    F_Clear,               // UTL_LOG_HOOK_CLEAR
    F_Disp,                // UTL_LOG_HOOK_DISP
    F_Mark,                // UTL_LOG_HOOK_MARK
    F_Mark,                // UTL_LOG_HOOK_MARK_ID
    F_MaskShow,            // UTL_LOG_HOOK_MASK
    F_MaskSet,             // UTL_LOG_HOOK_MASK_FMASK
    F_MaskSet,             // UTL_LOG_HOOK_MASK_EMASK
    F_Source,              // UTL_LOG_HOOK_SOURCE
    F_SourceDisableAll,    // UTL_LOG_HOOK_SOURCE_DISABLE_ALL
    F_SourceDisableLabel,  // UTL_LOG_HOOK_SOURCE_DISABLE_LABEL
    F_SourceEnableAll,     // UTL_LOG_HOOK_SOURCE_ENABLE_ALL
    F_SourceEnableLabel,   // UTL_LOG_HOOK_SOURCE_ENABLE_LABEL
    F_Start,               // UTL_LOG_HOOK_START
    F_Start,               // UTL_LOG_HOOK_START_COUNT
    F_StartFull,           // UTL_LOG_HOOK_START_FULL
    F_Stop,                // UTL_LOG_HOOK_STOP
    F_Stop,                // UTL_LOG_HOOK_STOP_COUNT
};

// The listing routines print line by line through this, for the command that
// runs now (handlers run one at a time in the monitor task).
s32 F_Context = MON_CONTEXT_CONSOLE;
// The text goes through "%s", so a percent sign in it is not taken as a format.
void F_Print(const char* text) { MON_CmdPrintf(F_Context, 0, "%s", text); }

// The fallback stands when the argument was not typed, so handlers need not tell the two forms of
// a command apart.
u32 F_OptionalArg(const char* name, u32 fallback) {
    u32 value = fallback;
    if (MOP_ArgPresent(name)) MOP_ArgIntegerGet(name, &value);
    return value;
}

int F_Status(s32 context) {
    MON_CmdBegin(context, "log status", 0, 0);
    F_Context = context;
    UTL_LogStatusPrint(F_Print);
    return MON_CmdEnd(context, 0);
}

int F_Clear(s32 context) {
    MON_CmdBegin(context, "log clear", 0, 0);
    UTL_LogClear();
    return MON_CmdEnd(context, 0);
}

int F_Disp(s32 context) {
    MON_CmdBegin(context, "log disp", 0, 0);
    // Stops under the "User" label before the listing does its own stop. By then logging is off,
    // so that second stop adds no entry.
    UTL_LogStop(0, UTL_LogUserLabelGet());
    u32 family_mask = 0, event_mask = 0;
    UTL_LogMasksGet(&family_mask, &event_mask);
    const u32 mode = F_OptionalArg("tmode", UTL_LOG_TIME_RELATIVE);
    const u32 unit = F_OptionalArg("tunits", UTL_LOG_UNIT_US);
    // The current masks apply unless fmask was typed; emask is looked at just in that case, as it
    // follows fmask in the command. Typed masks serve this listing and are not stored.
    if (MOP_ArgPresent("fmask")) {
        MOP_ArgIntegerGet("fmask", &family_mask);
        event_mask = F_OptionalArg("emask", event_mask);
    }
    F_Context = context;
    UTL_LogListPrint(family_mask, event_mask, F_Print, mode, unit);
    return MON_CmdEnd(context, 0);
}

// Without an id the mark carries number 0. It counts as an event in a running countdown.
int F_Mark(s32 context) {
    MON_CmdBegin(context, "log mark", 0, 0);
    UTL_LogMark(F_OptionalArg("id", 0), UTL_LogUserLabelGet());
    return MON_CmdEnd(context, 0);
}

int F_MaskShow(s32 context) {
    MON_CmdBegin(context, "log mask disp", 0, 0);
    u32 family_mask = 0, event_mask = 0;
    UTL_LogMasksGet(&family_mask, &event_mask);
    MON_CmdPrintf(context, 0, "Log masks: Family=%08lXH Event=%08lXH\n", family_mask, event_mask);
    return MON_CmdEnd(context, 0);
}

// Serves both the fmask form and the fmask-with-emask form. A missing emask becomes 0, which
// UTL_LogMasksSet takes as "keep the present mask".
int F_MaskSet(s32 context) {
    MON_CmdBegin(context, "log mask set", 0, 0);
    u32 family_mask = 0;
    MOP_ArgIntegerGet("fmask", &family_mask);
    UTL_LogMasksSet(family_mask, F_OptionalArg("emask", 0));
    return MON_CmdEnd(context, 0);
}

int F_Source(s32 context) {
    MON_CmdBegin(context, "log source", 0, 0);
    // Must be set before the listing call, or the lines would go to the context of an earlier
    // command.
    F_Context = context;
    UTL_LogSourcesPrint(F_Print);
    return MON_CmdEnd(context, 0);
}

int F_SourceAll(s32 context, const char* text, u8 enable) {
    MON_CmdBegin(context, text, 0, 0);
    UTL_LogLabelEnableAll(enable);
    return MON_CmdEnd(context, 0);
}

// The buffer has room for a whole input line, so the name is shortened later, in the label
// comparison. "User" is refused like an unknown name, since the search begins behind it.
int F_SourceLabel(s32 context, const char* text, u8 enable) {
    MON_CmdBegin(context, text, 0, 0);
    char label[MON_LINE_SIZE + 1] = {};
    MOP_ArgStringGet("label", label, sizeof label);
    // A name that matches no source changed nothing: the command failed.
    if (UTL_LogLabelEnableByName(label, enable) == 0)
        return MON_CmdEnd(context, MON_ERR_CMD_FAILED, "Invalid source name");
    return MON_CmdEnd(context, 0);
}

int F_SourceDisableAll(s32 context) { return F_SourceAll(context, "log source disable all", 0); }
int F_SourceEnableAll(s32 context) { return F_SourceAll(context, "log source enable all", 1); }
int F_SourceDisableLabel(s32 context) { return F_SourceLabel(context, "log source disable", 0); }
int F_SourceEnableLabel(s32 context) { return F_SourceLabel(context, "log source enable", 1); }

// Without a count the value is 0 and logging runs until it is stopped.
int F_Start(s32 context) {
    MON_CmdBegin(context, "log start", 0, 0);
    UTL_LogStart(F_OptionalArg("count", 0), UTL_LogUserLabelGet());
    return MON_CmdEnd(context, 0);
}

int F_StartFull(s32 context) {
    MON_CmdBegin(context, "log start", 0, 0);
    // The count is worked out before UTL_LogStart records its START entry; it already allows for
    // that slot, so a later reading would count it twice.
    UTL_LogStart(UTL_LogFullCountGet(), UTL_LogUserLabelGet());
    return MON_CmdEnd(context, 0);
}

// Without a count logging ends at once; with one, that many further events are still taken, or
// fewer if a countdown is nearer its end.
int F_Stop(s32 context) {
    MON_CmdBegin(context, "log stop", 0, 0);
    UTL_LogStop(F_OptionalArg("count", 0), UTL_LogUserLabelGet());
    return MON_CmdEnd(context, 0);
}

}  // namespace

const UTL_CmdHook* UTLLOGMOP_Hooks(void) { return F_Hooks; }
