// Private to the monitor: its kernel objects, the line state shared by the
// monitor task, the log task and the timer, and the response table.
#pragma once
#include <cstdarg>

#include "Core/MON/MON.h"
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"

#define MON_BANNER "29-Mar-2006 Monitor Subsystem"
#define MON_BUILD_NUMBER 16679u
#define MON_BASELINE "Baseline #3715 - Apr 10 2006"
#define MON_DEFAULT_PROMPT "unknown>> "

#define MON_STACK_SIZE 3072
#define MON_HISR_STACK_SIZE 1024
#define MON_QUEUE_ENTRIES 30
#define MON_TASK_PRIORITY 100
#define MON_LOG_PRIORITY_IDLE 250
#define MON_LOG_PRIORITY_BUSY 5
#define MON_PACING_LOW_FREE 5    // fewer free entries than this: speed the log task up
#define MON_PACING_HIGH_FREE 15  // more free entries than this: slow it down again
#define MON_TIMER_TICKS 20       // one second
#define MON_KEY_TIMEOUT 15       // timer periods without a key before a line is dropped

#define MON_EVENT_INPUT 0x1u
#define MON_EVENT_TIMEOUT 0x2u

// Key codes of the line editor.
#define MON_KEY_CTRL_C 3
#define MON_KEY_BACKSPACE 8
#define MON_KEY_LINE_FEED 10
#define MON_KEY_RETURN 13
#define MON_KEY_ESCAPE 27
#define MON_KEY_DELETE 127

// ---- Kernel objects ----------------------------------------------------------
extern NU_TASK MON_TaskBlock;         // "MONTSK"
extern NU_TASK MON_LogTaskBlock;      // "SYSTMLOG"
extern NU_TASK MON_HelperTaskBlock;   // "EVNTHLPR"
extern NU_HISR MON_EventHisrBlock;    // "MONEVNT"
extern NU_TIMER MON_TimerBlock;       // "MONTIMER"
extern NU_SEMAPHORE MON_OutputSem;    // "MONISERI"
extern NU_EVENT_GROUP MON_Events;     // "MONEVNTS"
extern NU_QUEUE MON_OutputQueue;      // "MONQUEUE"
extern u8 MON_ObjectsCreated;         // 1 once MON_Initialize made them

// ---- Configuration and state ---------------------------------------------------
struct MON_State {
    u8 event_driven;        // wait for input events (always on)
    u8 rx_enabled;          // the monitor takes the console input
    u8 pacing;              // log task priority pacing on
    OPTION log_priority;    // the log task's current priority
    const char* prompt;
    const char* build_date;
    const char* build_time;
    u8 engineering_access;
    u8 pipe_open;
    MON_InputHook input_hook;
    MON_Callback callback;
    // Line state (monitor task), the typing flag also read by the log task.
    char line[MON_LINE_SIZE + 1];
    u16 write_position;
    u16 count;
    u8 comment_line;        // the line started with ';'
    u8 new_line;            // the next key starts a new line (prompt first)
    u8 typing;              // a line is being typed: the log task holds output
    u16 key_timeout;        // timer periods left before the time-out event
    // Output dropped outside a task because "MONQUEUE" was full.
    u32 dropped_total;
    u32 dropped_pending;    // not yet reported on the console
    // An over-long line is dropped up to and including its carriage return:
    // keys are thrown away until then, so its rest never starts a new line.
    u8 discarding;
};
extern MON_State MON_Data;

// ---- Response table -------------------------------------------------------------
struct MON_ResponseTable {
    int (*empty_line)(MON_CmdContext context);                                     // slot 0
    int (*command_line)(MON_CmdContext context, const char* line);                 // slot 1
    int (*command_begin)(MON_CmdContext context, const char* text, u32 a, u32 b);  // slot 2
    int (*error_print)(MON_CmdContext context, const char* text);                  // slot 3
    int (*command_printf)(MON_CmdContext context, u32 level, const char* format, va_list args);  // slot 4
    // format (with args) describes a 33701 failure; null when none was given.
    int (*command_end)(MON_CmdContext context, u32 status, const char* format, va_list args);  // slot 5
    void (*key_delivery)(char key);                                                // slot 12 (not set)
    void (*prompt_set)(const char* prompt);                                        // slot 14
};
extern MON_ResponseTable MON_Responses;
void MON_ResponseTableInit(void);

// ---- Monitor command list (the monitor's own items beside the command tree) --------
struct MON_CmdItem {
    MON_CmdItem* next;
    const char* name;
    const char* help;
    const char* syntax;
    const char* syntax2;  // second syntax line or null
    void (*routine)(const char* line);
    u8 engineering_only;
};
extern MON_CmdItem* MON_CmdList;
void MON_CmdListLink(void);

// ---- Entries of the kernel objects ----------------------------------------------------
void MON_Task(UNSIGNED argc, VOID* argv);
void MON_LogOutputTask(UNSIGNED argc, VOID* argv);
void MON_EventHelperTask(UNSIGNED argc, VOID* argv);
void MON_EventHisr(void);
void MON_TimerExpire(UNSIGNED id);
// The monitor's receive routine, installed on the diagnostic console.
void MON_ConsoleReceive(void* buffer, void* context);

// ---- Internals -------------------------------------------------------------------------
// One key of the line editor (monitor task).
void MON_KeyHandle(char key);
// Runs a finished line (monitor task).
void MON_LineRun(const char* line);
// Applies the pacing rule to the log task.
void MON_PacingApply(void);
// Writes the drop notice when texts were dropped since the last one (log task).
void MON_DroppedReport(void);
// The monitor task's echo of a batch of keys is collected and written as one
// text: begin before the keys, flush after them (also before any other
// output, so that the order on the console stays as typed).
void MON_EchoBatchBegin(void);
void MON_EchoFlush(void);
u8 MON_EchoBatchEnd(void);  // flushes; answers whether a batch was open
