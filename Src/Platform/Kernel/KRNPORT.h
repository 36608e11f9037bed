// The host port of the kernel: how the process boots the kernel, how host
// threads raise simulated interrupts, the console, the process arguments and
// exit, and the clock sources (real time for the firmware, virtual for tests).
#pragma once
#include <functional>

#include "Platform/Kernel/KERNEL.h"

#define KRN_VECTOR_COUNT 256
#define KRN_VECTOR_CONSOLE 240
#define KRN_VECTOR_TICK 245

#define KRN_TICK_MS 50
#define KRN_FIRST_FREE_SIZE 8000000u

enum KRN_ClockMode {
    KRN_CLOCK_REAL,     // host timer raises the tick vector every 50 ms
    KRN_CLOCK_VIRTUAL,  // time jumps to the next deadline when everything waits
};

typedef VOID (*KRN_AppInit)(VOID* first_free_memory);

// ---- Boot -----------------------------------------------------------------
// The firmware's main: records argc/argv, allocates the 8,000,000-byte first
// free block, runs app_init (Application_Initialize) before any task, starts
// scheduling with a real-time tick and the console reader, and never returns.
[[noreturn]] VOID KRN_Main(int argc, char** argv, KRN_AppInit app_init);

// In-process start for tests: same as KRN_Main but the calling thread gets
// control back once app_init (may be nullptr) has returned and scheduling has
// started. The console reader is not started (tests inject console bytes).
VOID KRN_Boot(int argc, char** argv, KRN_AppInit app_init, KRN_ClockMode mode);

// First free memory block handed to app_init.
VOID* KRN_FirstFreeMemory(VOID);

// ---- Process ----------------------------------------------------------------
int KRN_Argc(VOID);
char** KRN_Argv(VOID);
// Ends the process at once: flushes standard output, restores the terminal.
[[noreturn]] VOID KRN_Exit(int status);
// 1 while the kernel is initialising (before scheduling has started).
int KRN_SchedulingStarted(VOID);
// 1 while a LISR runs.
int KRN_InLisr(VOID);

// ---- Interrupts ---------------------------------------------------------------
// Thread-safe; callable from any host thread. The vector's LISR runs on the
// baton at the next scheduling point (at once when nothing runs), with `data`
// readable through KRN_InterruptData() inside the LISR.
VOID KRN_InterruptRaise(INT vector, UNSIGNED data);
UNSIGNED KRN_InterruptData(VOID);

// ---- Console ------------------------------------------------------------------
// Started by NU_DBG_Start (called from kernel support at start-up): the
// console event group, the character queues "UART Q" and "UART QC" (80 one-word
// entries each), the console HISR "UART H" and the LISR on vector 240. Every
// console byte received ends up in "UART QC".
STATUS NU_DBG_Start(VOID);
NU_QUEUE* KRN_ConsoleInputQueue(VOID);      // "UART QC"
NU_EVENT_GROUP* KRN_ConsoleEventGroup(VOID);  // bit 0 set when a byte arrives
// Console output straight to standard output (thread-safe, never blocks the
// kernel for long).
VOID KRN_ConsoleWrite(const CHAR* text, UNSIGNED length);
VOID KRN_ConsolePuts(const CHAR* text);
// Pause and resume the host thread that reads standard input (command files
// take the keyboard's place while they run).
VOID KRN_ConsoleInputPause(int paused);
// Tests: feed console bytes as if typed (raises vector 240 per byte).
VOID KRN_ConsoleInject(const CHAR* bytes, UNSIGNED length);

// ---- Virtual clock and test driving ------------------------------------------
// Runs body as a kernel task of the given priority and returns (on the calling
// host thread) when body returns. While it runs, virtual time advances whenever
// every task and HISR waits.
VOID KRN_RunAsTask(const std::function<void()>& body, OPTION priority = 100);
// Advances the clock by `ticks`, processing every expiry on the way and letting
// the tasks run until all of them wait again.
VOID KRN_ClockStep(UNSIGNED ticks);
// Lets tasks run (time advancing as needed) until pred() holds or max_ticks
// pass; answers whether pred() held. pred runs on the baton.
bool KRN_RunUntil(const std::function<bool()>& pred, UNSIGNED max_ticks);
