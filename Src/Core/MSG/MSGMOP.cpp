// Monitor commands of the messaging subsystem: pool figures and the message
// trace (status, on/off, dump, filter list).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/MSG/MSG.h"
#include "Core/MSG/MSGPRIV.h"

namespace {

// Gives an operator access to the pool figures and the message trace. The table nests the words by
// level number, so a row belongs to the nearest row above it with a lower level, and row order
// matters. A handler fetches its arguments by name, calls the pool or trace routines, and finishes
// through F_End. Output is funnelled through F_Text, which sends it to the monitor or, when a hook
// is set, to that hook. The hook and the current context are file-wide state, so commands are
// expected to run one at a time.
const MOP_CmdRecord F_Cmds[] = {
    {"msg", MOP_AliasHandler, nullptr, "help msg", 1, MOP_ACCESS_FIELD},
    {"res", MSGMOP_Res, nullptr, "Displays Msg resource info", 2, MOP_ACCESS_FIELD},
    {"trace", MSGMOP_Trace, nullptr, "Displays Msg tracing status", 2, MOP_ACCESS_FIELD},
    {"on|off", MSGMOP_TraceOnOff, &MOP_ArgTypeOnOff, "On (enable) or off (disable)", 3, MOP_ACCESS_FIELD},
    {"dump", MSGMOP_TraceDump, nullptr, "Dump message trace buffers", 3, MOP_ACCESS_FIELD},
    {"filter", nullptr, nullptr, "Add command code(s) to filter list", 3, MOP_ACCESS_FIELD},
    {"list", MSGMOP_FilterList, nullptr, "List all command codes being filtered", 4, MOP_ACCESS_FIELD},
    {"remove", nullptr, nullptr, "Remove command code(s) from filter list", 4, MOP_ACCESS_FIELD},
    {"all", MSGMOP_FilterRemoveAll, nullptr, "Remove all command codes from filter list", 5, MOP_ACCESS_FIELD},
    {"cmdcode", MSGMOP_FilterRemove, &MOP_ArgTypeUnsigned, "Command code(s)", 5 | MOP_LEVEL_REPEAT,
     MOP_ACCESS_FIELD},
    {"cmdcode", MSGMOP_FilterAdd, &MOP_ArgTypeUnsigned, "Command code(s)", 4 | MOP_LEVEL_REPEAT, MOP_ACCESS_FIELD},
};

}  // namespace

// Takes the table itself rather than a pointer, so it has to stay in the file where F_Cmds is
// defined.
void MSGMOP_CmdRegister(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }

namespace {

// Must match the argument name in the two "cmdcode" rows of F_Cmds, because the handlers look
// their values up by this text.
const char F_CMDCODE[] = "cmdcode";
const char F_RULE63[] = "---------------------------------------------------------------\n";
const char F_RULE25[] = "-------------------------\n";

MSG_PrintFn F_OutputHook = nullptr;

// The text goes through "%s" rather than serving as the format, so a percent sign in a task or
// queue name is printed as it stands.
void F_Text(MON_CmdContext context, const char* text) {
    if (F_OutputHook != nullptr)
        F_OutputHook(text);
    else
        MON_CmdPrintf(context, 0, "%s", text);
}

// Formats into a fixed buffer, so text longer than MSG_STRING_TEXT_SIZE - 1 characters is cut off.
// The format attribute lets the compiler check the arguments against the format string.
__attribute__((format(printf, 2, 3))) void F_Print(MON_CmdContext context, const char* format, ...) {
    char text[MSG_STRING_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    F_Text(context, text);
}

// Without a hook the monitor closes the command and supplies the return value. With a hook the
// result becomes a line of text and the return value is 0 even for a failed status, so a caller
// has to read the text to see a failure.
int F_End(MON_CmdContext context, u16 status) {
    if (F_OutputHook == nullptr) return MON_CmdEnd(context, status);
    char text[64];
    if (status == 0)
        std::snprintf(text, sizeof text, "*** Command Complete\n");
    else
        std::snprintf(text, sizeof text, "*** Command Failed: %u\n", status);
    F_OutputHook(text);
    return 0;
}

// Print routine handed to the shared pool printers while a command runs.
MON_CmdContext F_Context = MON_CONTEXT_CONSOLE;
// The pool printers accept a callback that takes only text, so the context travels through
// F_Context. A command must set it before passing this routine on, as MSGMOP_Res does.
void F_ContextText(const char* text) { F_Text(F_Context, text); }

// Reads the status afresh, so a caller that has just switched the trace shows the state actually
// reached and not the one asked for.
void F_StatusLines(MON_CmdContext context) {
    const u16 status = MSG_TraceStatusGet();
    if (status == 0) {
        u16 entries = 0, filters = 0;
        MSG_TraceSizesGet(&entries, &filters);
        F_Print(context, "Message Tracing Enabled\n");
        F_Print(context, "Buffers allocated: %u         Filters allocated: %u\n", entries, filters);
    } else if (status == MSG_ERR_TRACE_DISABLED) {
        F_Print(context, "Message Tracing Disabled\n");
    } else if (status == MSG_ERR_TRACE_NO_BUFFERS) {
        F_Print(context, "Message Tracing Unavailable - zero trace buffers allocated\n");
    } else {
        F_Print(context, "Error: Unknown message tracing status\n");
    }
}

// Substitutes a fixed text when the lookup fails or yields null, so the result can go straight to
// a "%s".
const char* F_Description(u16 code) {
    const char* text = nullptr;
    if (ERR_DescriptionGet(code, &text) != 0 || text == nullptr) return "error description not found";
    return text;
}

// Builds one dump row in a buffer borrowed from the string pool. When the pool is empty an error
// line takes the row's place, and the dump carries on with the next entry.
void F_DumpLine(MON_CmdContext context, u32 time_ms, u16 code, u16 kind, u32 action, const char* task,
                const char* queue) {
    MSG_StringBuffer* buf = nullptr;
    if (MSGUTIL_StringTryRequest(&buf) != 0) {
        F_Print(context, "ERROR: Unable to allocate string message\n");
        return;
    }
    char* at = buf->text;
    const char* end = buf->text + sizeof buf->text;
    // The widths add up to the header's ten characters and a space: time 1234 prints as eight
    // characters, then two blanks and the separator, eleven in all.
    at += std::snprintf(at, end - at, "%-8lu%2s ", static_cast<unsigned long>(time_ms), "");
    // A request is recorded before there is a message to describe, with code and kind stored as 0,
    // so dashes are shown instead of a misleading "0" and "Command".
    if (action == MSG_TRACE_REQUEST)
        at += std::snprintf(at, end - at, "%-10s %-10s ", "---", "---");
    else
        at += std::snprintf(at, end - at, "%-4u%6s %-10s ", code, "", MSG_KindNameGet(kind));
    std::snprintf(at, end - at, "%-10s %-10s %-10s \n", MSG_TraceActionNameGet(action), task, queue);
    F_Text(context, buf->text);
    // The buffer goes back after each row, so a dump of any length needs one string at a time.
    MSG_ReleaseString(buf);
}

}  // namespace

void MSGMOP_OutputHookSet(MSG_PrintFn hook) { F_OutputHook = hook; }

int MSGMOP_Res(MON_CmdContext context) {
    F_Context = context;
    MSGUTIL_PoolLinesPrint(F_ContextText, "");
    MSGUTIL_ReservedListPrint(F_ContextText);
    return F_End(context, 0);
}

int MSGMOP_Trace(MON_CmdContext context) {
    F_StatusLines(context);
    return F_End(context, 0);
}

// The result of MSG_TraceEnable is not examined. With no trace buffers the switch is refused, and
// the status lines then say that tracing is unavailable.
int MSGMOP_TraceOnOff(MON_CmdContext context) {
    u32 on = 0;
    MOP_ArgIntegerGet("on|off", &on);
    MSG_TraceEnable(on != 0);
    F_StatusLines(context);
    return F_End(context, 0);
}

// Reading removes entries from the ring, so a second dump without new traffic shows 0 entries. The
// rows come out oldest first.
int MSGMOP_TraceDump(MON_CmdContext context) {
    const u16 status = MSG_TraceStatusGet();
    const bool was_on = status == 0;
    // Entries can be read only while tracing is off, so a running trace is stopped here and
    // started again at the end. One that was already off stays off.
    if (was_on) {
        F_Print(context, "Disabling message tracing\n\n");
        MSG_TraceEnable(0);
    } else if (status != MSG_ERR_TRACE_DISABLED) {
        // Without trace buffers there is nothing to list, and the command completes with no output
        // of its own.
        return F_End(context, 0);
    }
    F_Print(context, "Dumping message trace buffers\n");
    F_Print(context, "%-10s %-10s %-10s %-10s %-10s %-10s\n", "Time(ms)", "CmdCode", "State", "Action", "Task",
            "Queue");
    F_Text(context, F_RULE63);
    u32 shown = 0;
    u32 time_ms = 0, action = 0;
    u16 code = 0, kind = 0;
    // One character more than a kernel name, for the terminator that MSG_TraceEntryGet appends.
    char task[NU_MAX_NAME + 1], queue[NU_MAX_NAME + 1];
    while (MSG_TraceEntryGet(&time_ms, &code, &kind, &action, task, queue) == 0) {
        F_DumpLine(context, time_ms, code, kind, action, task, queue);
        ++shown;
    }
    F_Text(context, F_RULE63);
    F_Print(context, "No more message trace entries - %u entries displayed\n", shown);
    if (was_on) {
        F_Print(context, "\nEnabling message tracing\n");
        MSG_TraceEnable(1);
    }
    return F_End(context, 0);
}

// Handles each code on its own: a duplicate or a full list prints an error for that code, and the
// remaining ones are still tried. The command itself ends with status 0 either way.
int MSGMOP_FilterAdd(MON_CmdContext context) {
    const u16 n = MOP_ArgCount(F_CMDCODE);
    for (u16 i = 0; i < n; ++i) {
        u32 value = 0;
        MOP_ArgIntegerGetNth(F_CMDCODE, &value, i);
        const u16 code = static_cast<u16>(value);
        const u16 status = MSG_TraceFilterAdd(code);
        if (status == 0)
            F_Print(context, "SUCCESS: Added command code (%u) to trace filter list\n", code);
        else
            F_Print(context, "Error %u: %s (Command Code %u)\n", status, F_Description(status), code);
    }
    return F_End(context, 0);
}

int MSGMOP_FilterList(MON_CmdContext context) {
    F_Print(context, "List of Command Codes\n");
    F_Text(context, F_RULE25);
    // After the loop, index equals the number of codes listed and so doubles as the total.
    u16 index = 0, code = 0;
    while (MSG_TraceFilterGet(index, &code) == 0) {
        F_Print(context, "Command code %u\n", code);
        ++index;
    }
    F_Text(context, F_RULE25);
    F_Print(context, "Total of %u command codes\n", index);
    return F_End(context, 0);
}

int MSGMOP_FilterRemove(MON_CmdContext context) {
    const u16 n = MOP_ArgCount(F_CMDCODE);
    for (u16 i = 0; i < n; ++i) {
        u32 value = 0;
        MOP_ArgIntegerGetNth(F_CMDCODE, &value, i);
        const u16 code = static_cast<u16>(value);
        const u16 status = MSG_TraceFilterRemove(code);
        if (status == 0)
            F_Print(context, "SUCCESS: Removed command code (%u) from trace filter list\n", code);
        else
            F_Print(context, "Error %u: %s (Command Code %u)\n", status, F_Description(status), code);
    }
    return F_End(context, 0);
}

int MSGMOP_FilterRemoveAll(MON_CmdContext context) {
    u16 removed = 0, code = 0;
    // Index 0 is read every time because each removal shortens the list and refills the gap.
    // Stepping the index would skip codes.
    while (MSG_TraceFilterGet(0, &code) == 0) {
        if (MSG_TraceFilterRemove(code) != 0) {
            F_Print(context, "ERROR:  Internal MSG subsystem Error\n");
            // Without this exit a code that could not be removed would be fetched again for ever.
            break;
        }
        F_Print(context, "Removed command code %u\n", code);
        ++removed;
    }
    F_Print(context, "A total of %u trace filter command codes were removed\n", removed);
    return F_End(context, 0);
}
