// Monitor calls for every other subsystem: printing from any context, the
// command-handler interface with its result lines, and console control.
#include <cstring>

#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MONPRIV.h"
#include "Core/MSG/MSG.h"
#include "Core/UTL/UTL.h"

// Turns formats, parameter blocks and ready texts into texts of bounded length and delivers them
// according to the caller's context: written directly by the monitor and log tasks, or by anyone
// before the monitor's objects exist, and otherwise queued for the log task. Direct writers in a
// task share the output semaphore, which keeps echoed keys, console text and the pipe's copy in
// one order. The command-handler calls go through a table of routine pointers whose default
// routines print by the same path; MON_ResponseTableInit fills it, and the callers test an entry
// for null before using it.
MON_ResponseTable MON_Responses;

namespace {

enum F_Context {
    F_CONTEXT_WRITER,   // the monitor task or the log task: writes at once
    F_CONTEXT_TASK,     // any other task: queues, waiting for room
    F_CONTEXT_OUTSIDE,  // HISR, timer routine, LISR, start-up: queues without waiting
};

F_Context F_ContextGet(void) {
    if (NU_Current_HISR_Pointer() != nullptr) return F_CONTEXT_OUTSIDE;
    NU_TASK* task = NU_Current_Task_Pointer();
    if (task == nullptr) return F_CONTEXT_OUTSIDE;
    // Until the objects exist the two task blocks are not compared; F_Deliver then writes directly
    // whatever the answer here.
    if (MON_ObjectsCreated && (task == &MON_TaskBlock || task == &MON_LogTaskBlock)) return F_CONTEXT_WRITER;
    return F_CONTEXT_TASK;
}

// Tells whether the caller may wait for the output semaphore or give up the processor.
bool F_InTask(void) { return NU_Current_HISR_Pointer() == nullptr && NU_Current_Task_Pointer() != nullptr; }

// Collects formatter output into a text of at most MON_TEXT_MAX characters.
struct F_Text {
    char text[MON_TEXT_MAX + 1];
    u32 length;
    // Decided once per text in F_TextBegin, so the context is not queried again for each
    // character.
    bool relinquish;
};

// The formatter's character sink. Characters past the limit are dropped, but the character is
// still returned, so the formatter sees no difference between a kept and a dropped one.
int F_TextPut(int character, void* argument) {
    F_Text* out = static_cast<F_Text*>(argument);
    if (out->length < MON_TEXT_MAX) out->text[out->length++] = static_cast<char>(character);
    // Printing long texts must not keep tasks of the same priority waiting.
    if (out->relinquish) NU_Relinquish();
    return character;
}

void F_TextBegin(F_Text* out) {
    out->length = 0;
    out->text[0] = '\0';
    out->relinquish = F_InTask();
}

void F_TextEnd(F_Text* out) { out->text[out->length] = '\0'; }

// Hands a finished text to the console: at once from a writer task, else
// through "MONQUEUE" to the log task.
void F_Deliver(const char* text) {
    const F_Context context = F_ContextGet();
    // Without the objects there is no queue to send to, so start-up texts go straight to the
    // console.
    if (context == F_CONTEXT_WRITER || !MON_ObjectsCreated) {
        MON_OutputWrite(text);
        return;
    }
    MSG_StringBuffer* buffer = nullptr;
    MSG_RequestString(&buffer);
    std::strncpy(buffer->text, text, MON_TEXT_MAX);
    // strncpy adds no terminator when the text fills all 179 characters.
    buffer->text[MON_TEXT_MAX] = '\0';
    if (context == F_CONTEXT_TASK) {
        // The buffer belongs to the queue from here on and must not be touched after the send.
        MSG_StringSend(buffer, &MON_OutputQueue);
        MON_PacingApply();
        return;
    }
    // A refused buffer still belongs to this routine and has to be released, or each lost text
    // would cost a string buffer.
    if (MSG_StringSendNoWait(buffer, &MON_OutputQueue) != 0) {
        // No waiting here: count the loss, the log task owns up to it later.
        MSG_ReleaseString(buffer);
        // The total answers MON_DroppedOutputCountGet; the pending count is kept apart for the log
        // task's report.
        ++MON_Data.dropped_total;
        ++MON_Data.dropped_pending;
    }
}

// ---- Default routines of the response table -----------------------------------------
int F_Nothing(MON_CmdContext) { return 0; }
int F_NothingLine(MON_CmdContext, const char*) { return 0; }
int F_NothingBegin(MON_CmdContext, const char*, u32, u32) { return 0; }

int F_ErrorPrint(MON_CmdContext, const char* text) {
    MON_Printf("Error: %s\n", text);
    return 0;
}

int F_CommandPrintf(MON_CmdContext context, u32, const char* format, va_list args) {
    // After Esc the handler's text is dropped before any formatting is done.
    if (MON_CmdStopped(context)) return 0;
    MON_PrintfValist(format, args);
    return 0;
}

int F_CommandEnd(MON_CmdContext context, u32 status, const char* format, va_list args) {
    u16 code = static_cast<u16>(status);
    UTL_ParamBlock block = {};
    // Works on both variables in place: a parameterized error handle becomes its static code, and
    // the block receives the parameters for the description.
    ERR_ParamErrorResolve(&code, &block);
    if (code == 0) {
        if (context != MON_CONTEXT_TIMED_UPDATE) MON_Printf("*** %s\n", "Command Complete");
        return 0;
    }
    // Result lines use MON_Printf and not F_CommandPrintf, so the Esc test there does not suppress
    // them.
    MON_Printf("*** %s: %u\n", "Command Failed", static_cast<u32>(code));
    F_Text text;
    F_TextBegin(&text);
    // The handler's format counts only for this one code; with any other code it is ignored and
    // the registered description is shown.
    if (code == MON_ERR_CMD_FAILED && format != nullptr) {
        UTL_FormatArgs(F_TextPut, &text, format, args);
    } else {
        const char* description = nullptr;
        ERR_ErrorClass error_class = 0;
        if (ERR_DescriptionLookup(code, &description, &error_class) == 0 && description != nullptr)
            UTL_FormatBlock(F_TextPut, &text, description, &block);
        else
            text.length = static_cast<u32>(std::strlen(std::strcpy(text.text, "error description not found")));
    }
    // Writes the terminator at length, which is why the fallback text above sets length by hand.
    F_TextEnd(&text);
    // The text passes the 179-character limit again with six characters added, so a description of
    // up to 173 characters keeps its bracket and line end.
    MON_Printf("   [%s]\n", text.text);
    return 0;
}

void F_PromptStore(const char* prompt) { MON_Data.prompt = (prompt != nullptr) ? prompt : MON_DEFAULT_PROMPT; }

}  // namespace

// Installs the defaults. key_delivery has none and stays null.
void MON_ResponseTableInit(void) {
    MON_Responses.empty_line = F_Nothing;
    MON_Responses.command_line = F_NothingLine;
    MON_Responses.command_begin = F_NothingBegin;
    MON_Responses.error_print = F_ErrorPrint;
    MON_Responses.command_printf = F_CommandPrintf;
    MON_Responses.command_end = F_CommandEnd;
    MON_Responses.key_delivery = nullptr;
    MON_Responses.prompt_set = F_PromptStore;
}

// ---- Printing -------------------------------------------------------------------------------
int MON_PrintfValist(const char* format, va_list args) {
    if (format == nullptr) return 0;
    F_Text text;
    F_TextBegin(&text);
    va_list copy;
    // The formatter consumes the copy, so the caller's own argument list is left where it was.
    va_copy(copy, args);
    const int produced = UTL_FormatArgs(F_TextPut, &text, format, copy);
    va_end(copy);
    F_TextEnd(&text);
    F_Deliver(text.text);
    return produced;
}

int MON_Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int produced = MON_PrintfValist(format, args);
    va_end(args);
    return produced;
}

int MON_PrintfParamBlock(const char* format, const UTL_ParamBlock* block) {
    if (format == nullptr) return 0;
    // Stands in for a missing block, so that the format's conversions find zeros to print.
    const UTL_ParamBlock zero = {};
    F_Text text;
    F_TextBegin(&text);
    const int produced = UTL_FormatBlock(F_TextPut, &text, format, block != nullptr ? block : &zero);
    F_TextEnd(&text);
    F_Deliver(text.text);
    return produced;
}

int MON_StringPrint(const char* text) {
    if (text == nullptr) return 0;
    char copy[MON_TEXT_MAX + 1];
    std::strncpy(copy, text, MON_TEXT_MAX);
    copy[MON_TEXT_MAX] = '\0';
    F_Deliver(copy);
    // Counts what was delivered, not what was passed in: a text of 200 characters answers 179.
    return static_cast<int>(std::strlen(copy));
}

namespace {

// Echo of the monitor task's current batch of keys, written as one text.
char F_Echo[MON_TEXT_MAX + 1];
// Never above MON_TEXT_MAX, which leaves the last byte of F_Echo for the terminator.
u32 F_EchoLength = 0;
bool F_EchoBatch = false;

bool F_IsMonitorTask(void) {
    return MON_ObjectsCreated && NU_Current_HISR_Pointer() == nullptr && NU_Current_Task_Pointer() == &MON_TaskBlock;
}

// Writes the collected echo; the caller holds the output lock when it needs one.
void F_EchoWrite(void) {
    if (F_EchoLength == 0) return;
    F_Echo[F_EchoLength] = '\0';
    // Kept aside because the pipe needs the count after it has been reset.
    const u32 length = F_EchoLength;
    F_EchoLength = 0;
    TARNXDIAG_ConsolePutString(F_Echo);
    if (MON_Data.pipe_open) MON_PipeWrite(F_Echo, length);
}

}  // namespace

void MON_OutputWrite(const char* text) {
    if (text == nullptr) return;
    char local[MON_TEXT_MAX + 1];
    std::strncpy(local, text, MON_TEXT_MAX);
    local[MON_TEXT_MAX] = '\0';
    // A HISR or start-up code cannot wait for the semaphore, so it writes without it.
    const bool locked = MON_ObjectsCreated && F_InTask();
    if (locked) ERR_NUC_NOFAIL(NU_Obtain_Semaphore(&MON_OutputSem, NU_SUSPEND), "MONAPI");
    // F_EchoWrite and not MON_EchoFlush, which would ask for the semaphore a second time.
    F_EchoWrite();  // what was echoed before comes first
    TARNXDIAG_ConsolePutString(local);
    if (MON_Data.pipe_open) MON_PipeWrite(local, static_cast<u32>(std::strlen(local)));
    if (locked) ERR_NUC_NOFAIL(NU_Release_Semaphore(&MON_OutputSem), "MONAPI");
}

void MON_Echo(char c) {
    // Only the monitor task collects its echo; a character from any other caller is written at
    // once, even while a batch is open.
    if (F_EchoBatch && F_IsMonitorTask()) {
        // Makes room when the buffer is full, so a long batch goes out in pieces of 179
        // characters.
        if (F_EchoLength >= MON_TEXT_MAX) MON_EchoFlush();
        F_Echo[F_EchoLength++] = c;
        return;
    }
    const bool locked = MON_ObjectsCreated && F_InTask();
    if (locked) ERR_NUC_NOFAIL(NU_Obtain_Semaphore(&MON_OutputSem, NU_SUSPEND), "MONAPI");
    F_EchoWrite();
    TARNXDIAG_ConsolePutChar(c);
    if (MON_Data.pipe_open) MON_PipeWrite(&c, 1);
    if (locked) ERR_NUC_NOFAIL(NU_Release_Semaphore(&MON_OutputSem), "MONAPI");
}

void MON_EchoBatchBegin(void) { F_EchoBatch = true; }

// Writes whatever was collected and answers 1 if a batch was open, 0 if not.
u8 MON_EchoBatchEnd(void) {
    const u8 was = F_EchoBatch ? 1 : 0;
    F_EchoBatch = false;
    MON_EchoFlush();
    return was;
}

void MON_EchoFlush(void) {
    // With nothing collected the semaphore is not touched.
    if (F_EchoLength == 0) return;
    const bool locked = MON_ObjectsCreated && F_InTask();
    if (locked) ERR_NUC_NOFAIL(NU_Obtain_Semaphore(&MON_OutputSem, NU_SUSPEND), "MONAPI");
    F_EchoWrite();
    if (locked) ERR_NUC_NOFAIL(NU_Release_Semaphore(&MON_OutputSem), "MONAPI");
}

u32 MON_DroppedOutputCountGet(void) { return MON_Data.dropped_total; }

// ---- Command-handler interface ----------------------------------------------------------------
int MON_CmdBegin(MON_CmdContext context, const char* text, u32 a, u32 b) {
    return MON_Responses.command_begin != nullptr ? MON_Responses.command_begin(context, text, a, b) : 0;
}

int MON_CmdPrintf(MON_CmdContext context, u32 level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (MON_Responses.command_printf != nullptr) MON_Responses.command_printf(context, level, format, args);
    va_end(args);
    return 0;
}

int MON_CmdErrorPrint(MON_CmdContext context, const char* text) {
    return MON_Responses.error_print != nullptr ? MON_Responses.error_print(context, text) : 0;
}

u16 MON_CmdQueueRefusal(MON_CmdContext context, u32 room, u32 reserve, const char* who) {
    // Having exactly the reserve free is enough: with a reserve of 4, a room of 4 passes and 3 is
    // refused.
    if (room >= reserve) return 0;
    MON_CmdPrintf(context, 0, "The %s has too many requests waiting, line not taken\n", who);
    return MSG_ERR_QUEUE_FULL;
}

namespace {
// Variadic only to obtain a valid, empty argument list for the table's routine when the caller has
// none.
int F_CmdEndCall(MON_CmdContext context, u32 status, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (MON_Responses.command_end != nullptr) MON_Responses.command_end(context, status, format, args);
    va_end(args);
    return 0;
}
}  // namespace

// The null format makes the default routine show the code's own description, even for
// MON_ERR_CMD_FAILED.
int MON_CmdEnd(MON_CmdContext context, u32 status) { return F_CmdEndCall(context, status, nullptr); }

int MON_CmdEnd(MON_CmdContext context, u32 status, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (MON_Responses.command_end != nullptr) MON_Responses.command_end(context, status, format, args);
    va_end(args);
    return 0;
}

int MON_EmptyLineNotify(MON_CmdContext context) {
    return MON_Responses.empty_line != nullptr ? MON_Responses.empty_line(context) : 0;
}

int MON_CmdLineNotify(MON_CmdContext context, const char* line) {
    return MON_Responses.command_line != nullptr ? MON_Responses.command_line(context, line) : 0;
}

// ---- Console control ------------------------------------------------------------------------------
void MON_ConsolePortOpen(u8 with_receive) {
    // Closed first so that the port can be opened afresh with the buffer sizes below; the receive
    // routine is then installed only when the monitor is event driven.
    TARNXDIAG_ConsoleClose();
    ERR_NOFAIL(TARNXDIAG_ConsoleOpen(1024, 1024), "MONAPI");
    if (with_receive && MON_Data.event_driven)
        ERR_NOFAIL(TARNXDIAG_ConsoleRxCallbackSet(1, 1, nullptr, nullptr, MON_ConsoleReceive), "MONAPI");
}

void MON_ConsoleRxEnable(u8 on) {
    MON_Data.rx_enabled = on ? 1 : 0;
    // Passing null as the routine removes the monitor's receive routine from the console.
    TARNXDIAG_ConsoleRxCallbackSet(1, 1, nullptr, nullptr, on ? MON_ConsoleReceive : nullptr);
}

void MON_InputHookSet(MON_InputHook hook) { MON_Data.input_hook = hook; }

void MON_CallbackSet(MON_Callback routine) { MON_Data.callback = routine; }

MON_Callback MON_CallbackGet(void) { return MON_Data.callback; }

void MON_PromptSet(const char* prompt) {
    // Without a table entry the prompt is stored directly, so it can be set before the table has
    // been filled.
    if (MON_Responses.prompt_set != nullptr)
        MON_Responses.prompt_set(prompt);
    else
        F_PromptStore(prompt);
}

const char* MON_PromptGet(void) { return MON_Data.prompt; }

void MON_LineBufferGet(char** line) {
    // Hands out the live buffer, not a copy; later typing changes what the caller sees.
    if (line != nullptr) *line = MON_Data.line;
}

void MON_EngineeringAccessShow(u8 mode) {
    // Any value other than 0 and 1 leaves the flag alone, so that the line below only reports it.
    if (mode == 0)
        MON_Data.engineering_access = 1;
    else if (mode == 1)
        MON_Data.engineering_access = 0;
    // The prefix completes the word: "en" gives "enabled", "dis" gives "disabled".
    MON_Printf("Engineering access is %sabled\n", MON_Data.engineering_access ? "en" : "dis");
}

u8 MON_EngineeringAccessGet(void) { return MON_Data.engineering_access; }

u8 MON_PipeIsOpen(void) { return MON_Data.pipe_open; }
