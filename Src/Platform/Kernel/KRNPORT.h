// The host port of the kernel: how the process boots the kernel, how host
// threads raise simulated interrupts, the console, the process arguments and
// exit, and the clock sources (real time for the firmware, virtual for tests).
#pragma once
#include <cstdint>
#include <functional>

#include "Platform/Kernel/KERNEL.h"

#define KRN_VECTOR_COUNT 256
#define KRN_VECTOR_CONSOLE 240
#define KRN_VECTOR_TICK 245

#define KRN_TICK_MS 50
#define KRN_FIRST_FREE_SIZE 8000000u

enum KRN_ClockMode {
    KRN_CLOCK_REAL,     // the tick vector falls due every 50 ms of host time
    KRN_CLOCK_VIRTUAL,  // time jumps to the next deadline when everything waits
};

typedef VOID (*KRN_AppInit)(VOID* first_free_memory);

// ---- Boot -----------------------------------------------------------------
// The firmware's main: records argc/argv, allocates the 8,000,000-byte first
// free block, runs app_init (Application_Initialize) before any task, starts
// scheduling with a real-time tick and the console reader, and never returns.
// A terminal on standard input is put in raw mode (restored at exit); each
// byte read raises vector 240. Ctrl-C (byte 0x03 in raw mode) and SIGINT end
// the process with exit status 0; SIGPIPE is ignored. End of input only stops
// the reader.
[[noreturn]] VOID KRN_Main(int argc, char** argv, KRN_AppInit app_init);

// In-process start for tests: same as KRN_Main but the calling thread gets
// control back once app_init (may be nullptr) has returned and scheduling has
// started; on the virtual clock, once the tasks started by app_init have run
// until every one of them waits. The console reader is not started (tests
// inject console bytes). Once per process.
//
// Kernel services called from a host thread that is no task (the test's own
// thread, a simulator thread) wait until no task or HISR runs, act
// alone, then let the scheduler pick the next runner; they never wait on an
// object (NU_INVALID_SUSPEND). Before any boot they simply run on the
// caller's thread. A task must never wait for such a host thread (join, host
// lock) while that thread calls the kernel: the task holds the baton.
VOID KRN_Boot(int argc, char** argv, KRN_AppInit app_init, KRN_ClockMode mode);

// The clock the kernel was booted with (tests boot on the virtual clock).
KRN_ClockMode KRN_ClockModeGet(VOID);

// First free memory block handed to app_init.
VOID* KRN_FirstFreeMemory(VOID);

// ---- Process ----------------------------------------------------------------
int KRN_Argc(VOID);
char** KRN_Argv(VOID);
// Ends the process at once: flushes standard output, restores the terminal,
// _exit(status); no thread is joined, no static destructor runs.
[[noreturn]] VOID KRN_Exit(int status);
// Starts the same program again in this process (exec of the running
// executable with the arguments KRN_Main was given), keeping the console and
// the working directory: flushes standard output and restores the terminal
// first. Booted in-process (KRN_Boot, tests) it ends like KRN_Exit(0); when
// the exec fails it prints why on standard error and ends with status 1.
[[noreturn]] VOID KRN_Restart(VOID);
// 0 while the kernel is initialising (app_init running, before scheduling has
// started); 1 from then on.
int KRN_SchedulingStarted(VOID);
// 1 while a LISR runs.
int KRN_InLisr(VOID);

// ---- Interrupts ---------------------------------------------------------------
// Thread-safe; callable from any host thread; never waits for the baton. The
// vector's LISR runs on the runner thread at the next scheduling point (the
// running task's next kernel call; at once when nothing runs: the runner
// thread is woken for it, and nothing counts as idle until it is served),
// with `data` readable through KRN_InterruptData() inside the LISR. Raised by
// a task, it is served before the call returns (the HISRs it activates too).
// A vector without a LISR drops the request. A task that computes for long
// without a kernel call delays interrupts until its next call.
VOID KRN_InterruptRaise(INT vector, UNSIGNED data);
UNSIGNED KRN_InterruptData(VOID);

// ---- Host descriptors ---------------------------------------------------------
// The runner thread's own wait watches host descriptors (sockets), so their
// readiness needs no thread of its own. Once one of `events` (EPOLLIN,
// EPOLLOUT; an error or hang-up always counts) holds for `fd`, the runner
// raises `vector` with KRN_IoData(tag, events seen) as interrupt data. It
// looks when nothing runs, before virtual time jumps, and (real time) at
// kernel calls at most every 2 ms while tasks keep it busy. One shot: a watch ends when it fires; watching
// again re-arms it with the new events. A closed descriptor drops out by
// itself. False (errno set) when the descriptor cannot be watched.
bool KRN_IoWatch(int fd, std::uint32_t events, INT vector, std::uint32_t tag);
inline std::uint32_t KRN_IoTag(UNSIGNED data) { return static_cast<std::uint32_t>(data); }
inline std::uint32_t KRN_IoEvents(UNSIGNED data) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(data) >> 32); }
static_assert(sizeof(UNSIGNED) >= 8, "descriptor readiness rides in the interrupt data");

// ---- Queues -------------------------------------------------------------------
// The number of messages a queue holds in *messages; false (and *messages
// untouched) when `queue` is no queue.
bool KRN_QueueMessages(NU_QUEUE* queue, UNSIGNED* messages);

// ---- Console ------------------------------------------------------------------
// Started by NU_DBG_Start (called from kernel support at start-up): the
// console event group, the character queues "UART Q" and "UART QC" (80 one-word
// entries each), the console HISR "UART H" and the LISR on vector 240. Every
// console byte received ends up in "UART QC".
// Also answers NU_SUCCESS when called again. The event group is named
// "UART E"; "UART Q" is created for callers that want it and left unused.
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
// Tests: feed console bytes as if typed (raises vector 240 per byte). Returns
// once each byte is in "UART QC" or, while the queue is full, waits in the
// console's 256-byte key buffer (beyond that a key is dropped).
VOID KRN_ConsoleInject(const CHAR* bytes, UNSIGNED length);
// Host threads that feed the console (keyboard reader, named pipe): raises
// vector 240 per byte, waiting while the key buffer has no room, so that no
// byte is lost however fast they come. Keys move on into "UART QC" as the
// monitor takes them. From a task it does not wait (a full buffer drops).
VOID KRN_ConsoleFeed(const CHAR* bytes, UNSIGNED length);
// Called by the reader of "UART QC" after taking keys: moves keys waiting in
// the key buffer into the queue (on the baton).
VOID KRN_ConsoleInputRefill(VOID);
// Keys waiting in the key buffer (not yet in "UART QC").
UNSIGNED KRN_ConsoleInputBuffered(VOID);

// ---- Virtual clock and test driving ------------------------------------------
// Runs body as a kernel task of the given priority and returns (on the calling
// host thread) when body returns and the tasks it set going wait again. The
// body runs on the runner thread, as a task of its own (named "TEST", left out
// of the information lists, on an 8 MiB stack) while the calling thread waits;
// called from a task or HISR, body simply runs. While it
// runs, virtual time advances whenever every task and HISR waits. A body that
// can never go on (every task waits for ever, no deadline, no interrupt for
// 2 s of real time, or 10,000,000 ticks pass) is reported on stderr as
// "KRN: deadlock ..." and the process aborts, so a test fails instead of
// hanging.
VOID KRN_RunAsTask(const std::function<void()>& body, OPTION priority = 100);
// Advances the clock by `ticks`, processing every expiry on the way and letting
// the tasks run until all of them wait again (a priority-255 task sleeping
// `ticks`; inside a task, that task sleeps).
VOID KRN_ClockStep(UNSIGNED ticks);
// Lets tasks run (time advancing as needed) until pred() holds or max_ticks
// pass; answers whether pred() held. pred runs on the baton, in a priority-255
// task (or the calling task), checked at once and after every tick.
bool KRN_RunUntil(const std::function<bool()>& pred, UNSIGNED max_ticks);
// Tests whose host threads (simulators) will raise interrupts later:
// while the count (+1 / -1 per call) is above 0, virtual time stands still
// when every task waits (the input is awaited instead) and the deadlock watch
// of KRN_RunAsTask is off.
VOID KRN_HostInputInFlight(int delta);
