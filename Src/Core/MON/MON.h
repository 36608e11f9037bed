// Public interface of the command monitor (MON): the console task and its line
// editor, the monitor printf that every task prints through, and the calls a
// command handler makes while it runs.
//
// Printing from any context:
//   - in the monitor task the text is written at once;
//   - in any other task it is queued as a string buffer ("MSG s") on
//     "MONQUEUE" for the log task "SYSTMLOG" (the caller waits while the queue
//     is full), which writes whole texts and holds them back while a line is
//     being typed;
//   - outside a task (HISR, timer routine, start-up) it is queued without
//     waiting; a text that finds the queue full is counted and the log task
//     reports the count on the console once room returns.
// Texts are cut to 179 characters. The formats are the firmware formatter's
// (UTL), which knows "%y" (thousandths) besides the usual conversions.
#pragma once
#include <cstdarg>

#include "Platform/Types.h"

struct UTL_ParamBlock;  // Core/UTL/UTL.h

#define MON_SUBSYSTEM_ID 7

// Error codes of the monitor (group "MON").
#define MON_ERR_PIPE_NOT_CREATED 33700     // Warning
#define MON_ERR_CMD_FAILED 33701           // Warning: failure described by the handler's own format
#define MON_ERR_LINE_EDITOR_CREATE 33702   // Fatal
#define MON_ERR_LINE_EDITOR_FORWARD 33703  // Informational

// Longest text one print produces (the string buffer's 180-byte text area).
#define MON_TEXT_MAX 179
// Size of the typed-line buffer; a line holds at most MON_LINE_SIZE - 1 keys.
#define MON_LINE_SIZE 70

// ---- Start-up ----------------------------------------------------------------
void MON_Initialize(const char* build_date, const char* build_time);
// Raise "SYSTMLOG" to priority 5 while "MONQUEUE" is nearly full (start-up
// switches it on).
void MON_OutputPacingEnable(u8 enable);

// ---- Printing (any context) --------------------------------------------------
int MON_Printf(const char* format, ...);
int MON_PrintfValist(const char* format, va_list args);
// Fills the format from a parameter block (ERR_ParamPack's rule); a null block
// prints as all zeros.
int MON_PrintfParamBlock(const char* format, const UTL_ParamBlock* block);
// Prints a ready text (no formatting).
int MON_StringPrint(const char* text);
// Straight to the console (and the named pipe when open), serialised with the
// other writer; used by the monitor and log tasks.
void MON_OutputWrite(const char* text);
// One character to the console (and the pipe when open).
void MON_Echo(char c);

// ---- Command-handler interface -------------------------------------------------
// The context a command handler is called with. The parser passes
// MON_CONTEXT_CONSOLE for a typed line and MON_CONTEXT_TIMED_UPDATE for a line
// run by a timed update (no "Command Complete" line then). A handler that ends
// its command later (from another task) keeps the context and passes it to
// MON_CmdEnd.
typedef s32 MON_CmdContext;
#define MON_CONTEXT_CONSOLE ((MON_CmdContext)-1)
#define MON_CONTEXT_TIMED_UPDATE ((MON_CmdContext)-3)

// A command handler (what the parser's records point to).
typedef int (*MON_CmdHandler)(MON_CmdContext context);

// Marks the start of a command; prints nothing. Returns 0.
int MON_CmdBegin(MON_CmdContext context, const char* text, u32 a, u32 b);
// Prints like MON_Printf; level is not used. Returns 0.
int MON_CmdPrintf(MON_CmdContext context, u32 level, const char* format, ...);
// Prints "Error: %s\n" with the text. Returns 0.
int MON_CmdErrorPrint(MON_CmdContext context, const char* text);
// Ends a command with its result (0, a static error code or a parameterized
// error handle): "*** Command Complete" (not for MON_CONTEXT_TIMED_UPDATE), or
// "*** Command Failed: <code>" and "   [<description>]". For status
// MON_ERR_CMD_FAILED (33701) the next arguments are a format and its arguments
// that describe the failure (without them the code's own description is
// shown). Callable from any task. Returns 0.
int MON_CmdEnd(MON_CmdContext context, u32 status);
int MON_CmdEnd(MON_CmdContext context, u32 status, const char* format, ...);
// For a line that posts to a task's queue: while `room` (the queue's free
// entries) is below `reserve`, the room kept for the task's other callers
// and its own follow-up commands, prints "The <who> has too many requests
// waiting, line not taken" and answers 33525 (the caller ends the line with
// it); else 0. Lines typed in one write are then refused past that room
// instead of waiting for it on the monitor task.
u16 MON_CmdQueueRefusal(MON_CmdContext context, u32 room, u32 reserve, const char* who);
// Esc typed while a line runs on the monitor task ends that command's output:
// its further output is dropped (after one "*** Output ended by Esc" line) and
// this answers 1, so that a long loop can stop. Keys typed meanwhile, the Esc
// included, wait in the input as before. 0 outside the monitor task.
u8 MON_CmdStopped(MON_CmdContext context);
// Notices of an empty line and of a command line (do nothing; return 0).
int MON_EmptyLineNotify(MON_CmdContext context);
int MON_CmdLineNotify(MON_CmdContext context, const char* line);

// ---- Console control -----------------------------------------------------------
// Closes and reopens the diagnostic console (1024-byte buffers); with_receive
// installs the monitor's receive routine.
void MON_ConsolePortOpen(u8 with_receive);
// Takes the console input back (1) or leaves it to someone else (0).
void MON_ConsoleRxEnable(u8 on);
// Asked before the monitor reads waiting input; answering 1 leaves the
// characters alone. Null removes it.
typedef u8 (*MON_InputHook)(void);
void MON_InputHookSet(MON_InputHook hook);
// Stored for its owner; the monitor never calls it.
typedef void (*MON_Callback)(void);
void MON_CallbackSet(MON_Callback routine);
MON_Callback MON_CallbackGet(void);
// The prompt ("unknown>> " until the product layer sets its own). The text is
// kept by pointer: it must stay valid.
void MON_PromptSet(const char* prompt);
const char* MON_PromptGet(void);
// The current typed-line buffer (MON_LINE_SIZE characters).
void MON_LineBufferGet(char** line);
// 0 switches engineering access on, 1 off (each prints "Engineering access is
// enabled/disabled"); any other value prints the current state.
void MON_EngineeringAccessShow(u8 mode);
u8 MON_EngineeringAccessGet(void);
// Prints "<question>(Y/N)" and waits up to `seconds` seconds for Y or N (either
// case); the time running out answers default_answer. With echo, another key
// rings the bell and restarts the wait, and "Yes\n"/"No\n" ends the question.
// Answers 1 for yes. Meant for handlers running in the monitor task.
u8 MON_YesNoAsk(const char* question, u8 default_answer, u16 seconds, u8 echo);

// ---- Counters (diagnostics and tests) ------------------------------------------
// Texts dropped because "MONQUEUE" was full when printed outside a task, in
// all, since start-up.
u32 MON_DroppedOutputCountGet(void);

// ---- Host glue (command files, named pipe, the monitor's own command block) ----
void MONNT_Initialize(void);
void MON_CmdRegister(void);                // registers the monitor's command block
// A key that drops a half-typed line without a word (a named-pipe peer or a
// telnet session that went away mid-line); nothing happens when no line is
// being typed.
#define MON_KEY_LINE_CANCEL 24

// Queues a command file for the runner without waiting: 0 (a name that is too
// long is only said on the console), or MONNT_RUN_REFUSED when the queue is
// full (said on the console too).
u16 MON_RunFileQueue(const char* file_name);
#define MONNT_RUN_REFUSED 1
u16 MON_PipeOpen(void);                    // 0 or MON_ERR_PIPE_NOT_CREATED
void MON_PipeWrite(const char* bytes, u32 count);
void MON_PipeReceive(u8 byte);
void MON_OptionTokenShow(const char* name);
// Whether the named pipe opened at start-up.
u8 MON_PipeIsOpen(void);
// The monitor's named-pipe link (null before MON_PipeOpen made it). Its ends
// are "WS-ASCII" and the product's three-letter code (Core/UTL/UTL.h tells
// where the socket lies).
struct UTL_PipeLink;
UTL_PipeLink* MONNT_PipeLinkGet(void);
#define MONNT_RUN_NAME_MAX 30     // longest command-file name
#define MONNT_RUN_QUEUE_ENTRIES (2 * (MONNT_RUN_NAME_MAX + 1))  // two names waiting, each with its line end
// Peripheral map of the pb/pw/pl commands: entries {reserved, peripheral id,
// base address} and the peripheral names by id. Nothing registers one in this
// system (the commands then answer that no map is defined); addresses reach
// only memory the firmware owns (MOP_MemoryRangeResolve).
struct MONNT_PeripheralEntry {
    u16 reserved;
    u16 id;
    uintptr_t base;
};
void MONNT_PeripheralMapSet(const MONNT_PeripheralEntry* map, u16 count, const char* const* names, u16 name_count);
