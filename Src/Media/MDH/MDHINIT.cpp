// Start-up of the media handler: the device table, the processors with
// their queues, tasks and semaphores, the master timer, the error list and
// the abort entries; then the product half.
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/UTL/UTL.h"
#include "MDH/MDHCTP.h"
#include "Media/MDH/MDH.h"
#include "Media/MDH/MDHPRIV.h"
#include "Prd/PRD.h"

namespace {

// Shorthand that keeps the error list below readable; rows that are not fatal spell out their
// class instead.
constexpr ERR_ErrorClass F7 = ERR_CLASS_FATAL;
// Static storage, so the address handed to PRD_SubsystemInfoRegister stays valid for the whole
// run.
const PRD_SubsystemInfo F_Info = {"MDH", MDH_SUBSYSTEM_ID, "20-Jan-2006 Media Handler Subsystem", 4, 3, 0};

// Ends start-up for a failed step. Being noreturn, it lets callers go straight on after the check
// with no cleanup or error return, so ERR_FatalError must not come back: returning from here would
// be undefined behaviour. The text names the step that failed.
[[noreturn]] void F_Fatal(s32 code, const char* text) { ERR_FatalError(code, 1, text, "MDHINIT", __LINE__); }

}  // namespace

// Builds one row from its arguments and a handler prefix. Token pasting turns P into three
// function names, so MDHCTPPICKER gives MDHCTPPICKER_TaskEntry, MDHCTPPICKER_CommandHandler and
// MDHCTPPICKER_SuspendCheck; all three must exist for a new row to compile. The 20 and the closing
// nullptr are the same in every row built this way.
#define MDH_ROW(i, s, l, st, q, su, sa, P) \
    {i, s, l, st, q, su, sa, 20, P##_TaskEntry, P##_CommandHandler, P##_SuspendCheck, nullptr}
// Built-in table, used when no start table is supplied. Each row's first value equals its
// position, and that position also selects the processor record and the task argument, so keep the
// two in step when inserting or reordering rows. The queue and semaphore names here are exactly 8
// characters, the length copied at creation. Engine is given twice the stack of the others, 4000
// against 2000.
const MDH_DeviceEntry MDH_DeviceTable[MDH_PROCESSORS] = {
    MDH_ROW(0, "Cass", "Cassette", 2000, "CASSCMDQ", "CASSSUSP", "CASSSTAT", MDHCTPCASSETTE),
    MDH_ROW(1, "Picker", "Picker", 2000, "PICKCMDQ", "PICKSUSP", "PICKSTAT", MDHCTPPICKER),
    MDH_ROW(2, "Fetcher", "Fetcher", 2000, "FTCHCMDQ", "FTCHSUSP", "FTCHSTAT", MDHCTPFETCHER),
    MDH_ROW(3, "LoadTb", "LoadTable", 2000, "LDTBCMDQ", "LDTBSUSP", "LDTBSTAT", MDHCTPLOADTB),
    MDH_ROW(4, "Engine", "Engine", 4000, "ENGICMDQ", "ENGISUSP", "ENGISTAT", MDHCTPENGINE),
    MDH_ROW(5, "UloadTb", "UnloadTable", 2000, "ULTBCMDQ", "ULTBSUSP", "ULTBSTAT", MDHCTPUNLOADTB),
    MDH_ROW(6, "Ejector", "Ejector", 2000, "EJCTCMDQ", "EJCTSUSP", "EJCTSTAT", MDHCTPEJECTOR),
};
#undef MDH_ROW

// Messages for MDH_SUBSYSTEM_ID, in ascending code order and closed by the row with code 0 and a
// null text, which must stay last. Four runs of eight codes, from 40259, 40267, 40275 and 40283,
// repeat one text each, so there the code and not the wording tells the cases apart. Texts with
// placeholders need matching parameters from whoever raises them: 40243 takes one string, 40259
// takes two.
const ERR_ErrorListEntry MDH_ErrorList[] = {
    {40201, "Software error. Media Handler error occurred, but error has no error code.", F7},
    {40202, "Software error. Suspend received a invalid suspend button type.", F7},
    {40203, "Software error. Media Handler received an unrecognized command.", F7},
    {40204, "Software error. No callback function supplied to Media Handler", F7},
    {40205, "Software error. Media Handler did not receive the proper number of command arguments.", F7},
    {40206, "Command Failed. Media Handler already running another task.", F7},
    {40207, "Cannot cancel command. Media Handler task is not currently executing any commands.", F7},
    {40208, "Media handler task is currently suspended.", F7},
    {40209, "Media handler is not currently suspended.", F7},
    {40210, "Media Handler is not initialized.", F7},
    {40211, "Media ejected, process cancelled", F7},
    {40212, "Media Handler task cancelled", F7},
    {40213, "Media released from the drum and removed from the machine.", F7},
    {40214, "Forced failure.", F7},
    {40215, "Init cancelled, use RESUME to re-initialize.", F7},
    {40216, "Cannot enable/disable cycletest mode when machine not idle.", F7},
    {40217, "Cannot enable/disable 'plateless' operation when machine not idle.", F7},
    {40218, "Operation not complete (vacuum clamp option not installed).", F7},
    {40219, "Operation not complete (bender option is installed)", F7},
    {40220, "Operation not complete (machine options not setup)", F7},
    {40221, "Operation not complete (non-contact registration option not installed)", F7},
    {40222, "Operation not complete (contact registration option not installed)", F7},
    {40223, "Operation not complete (balancer option not installed)", F7},
    {40224, "Operation not complete (registration options are installed)", F7},
    {40225, "Operation not complete (punch option not installed)", F7},
    {40226, "Software error. Monitor command default error.", F7},
    {40227, "Unsupported media handler argument(s), unable to execute media handling sequences.", F7},
    {40228, "Media Handler task aborted", F7},
    {40229, "Media released, remove media and use RESUME to continue", F7},
    {40230, "Invalid actuator timeout (must be non-zero)", F7},
    {40231, "Stepper readback requested without a wait specified", F7},
    {40232, "No Calibration array for the image/load type", F7},
    {40233, "Media Handler does not support RELEASE for the media type specified", F7},
    {40234, "Media Handler does not support 'Auto Calibration' for the media type specified", F7},
    {40235, "Media Handler does not support 'bay open' array for the media type specified", F7},
    {40236, "Operation not complete (Zephral proof option not installed)", F7},
    {40237, "Invalid stepper parameter", F7},
    {40238, "No stepper command to wait for", F7},
    {40239, "Software Error.  The error code contains the wrong number of parameters", F7},
    {40240, "Fatal error", F7},
    {40241, "Proof released, remove donor and receiver and use RESUME to continue", F7},
    {40242, "Could not set the media on the drum", F7},
    {40243, "Stepper motor did not reach the sensor it was searching for [%s]", F7},
    {40244, "Stepper motor cannot search for a sensor that has been disabled [%s]", F7},
    {40245, "Command cannot be cancelled", F7},
    {40246, "Media released, remove media and use MEDIA REMOVED to continue", F7},
    {40247, "Software error, external command returned an invalid state message", F7},
    {40248, "Software error, external command returned an invalid message type", F7},
    {40249, "Software error, external command returned an invalid user argument", F7},
    {40250, "Media Handler does not support service moves", F7},
    {40251, "Media Handler does not support simulation option %lu", F7},
    {40252, "Media Handler does not support 'bay load' array for the media type specified", F7},
    {40253, "Media Handler does not support 'bay unload' array for the media type specified", F7},
    {40254, "Media handler sequence attempted to use auto-retry on step that pointed to a different step", F7},
    {40255, "The %s stepper motor is losing steps (%y mm)", ERR_CLASS_WARNING},
    {40256, "Unlock panels from PC and open rear hood.\nRemove any media from the engine.\nLock Panels.", F7},
    {40257, "Software error.  Wrong or invalid argument supplied", ERR_CLASS_WARNING},
    {40258, "Could not find step '%s' in sequence", ERR_CLASS_RECOVERABLE},
    {40259, "%s stepper motor did not reach the sensor it was searching for [%s]", F7},
    {40260, "%s stepper motor did not reach the sensor it was searching for [%s]", F7},
    {40261, "%s stepper motor did not reach the sensor it was searching for [%s]", F7},
    {40262, "%s stepper motor did not reach the sensor it was searching for [%s]", F7},
    {40263, "%s stepper motor did not reach the sensor it was searching for [%s]", F7},
    {40264, "%s stepper motor did not reach the sensor it was searching for [%s]", F7},
    {40265, "%s stepper motor did not reach the sensor it was searching for [%s]", F7},
    {40266, "%s stepper motor did not reach the sensor it was searching for [%s]", F7},
    {40267, "%s stepper motor unexpectedly hit the home sensor", F7},
    {40268, "%s stepper motor unexpectedly hit the home sensor", F7},
    {40269, "%s stepper motor unexpectedly hit the home sensor", F7},
    {40270, "%s stepper motor unexpectedly hit the home sensor", F7},
    {40271, "%s stepper motor unexpectedly hit the home sensor", F7},
    {40272, "%s stepper motor unexpectedly hit the home sensor", F7},
    {40273, "%s stepper motor unexpectedly hit the home sensor", F7},
    {40274, "%s stepper motor unexpectedly hit the home sensor", F7},
    {40275, "%s stepper motor unexpectedly hit the away sensor", F7},
    {40276, "%s stepper motor unexpectedly hit the away sensor", F7},
    {40277, "%s stepper motor unexpectedly hit the away sensor", F7},
    {40278, "%s stepper motor unexpectedly hit the away sensor", F7},
    {40279, "%s stepper motor unexpectedly hit the away sensor", F7},
    {40280, "%s stepper motor unexpectedly hit the away sensor", F7},
    {40281, "%s stepper motor unexpectedly hit the away sensor", F7},
    {40282, "%s stepper motor unexpectedly hit the away sensor", F7},
    {40283, "%s stepper motor failed to respond", F7},
    {40284, "%s stepper motor failed to respond", F7},
    {40285, "%s stepper motor failed to respond", F7},
    {40286, "%s stepper motor failed to respond", F7},
    {40287, "%s stepper motor failed to respond", F7},
    {40288, "%s stepper motor failed to respond", F7},
    {40289, "%s stepper motor failed to respond", F7},
    {40290, "%s stepper motor failed to respond", F7},
    {40291, "Media Handler does not support plot preparation", F7},
    {0, nullptr, 0},
};

// One record per processor, at the same index as its device row. Holds the kernel control blocks
// themselves, so a record must not be moved or copied once its task, queue and semaphores exist.
MDH_ProcessorRecord MDH_Processors[MDH_PROCESSORS];
// Points at the table in use. It starts at the built-in one and is replaced when the processors
// are created.
const MDH_DeviceEntry* MDH_Devices = MDH_DeviceTable;
// Stays 0 until the processors are created, so a loop bounded by it does nothing before then.
u8 MDH_ProcessorCount = 0;
u8 MDH_Simulation = 0;
u8 MDH_CycleTest = 0;
MDH_AbortFaultWords MDH_AbortFaults = {};
NU_TIMER MDH_MasterTimer;

// Optional replacement for the built-in table. It takes effect only if set before MDH_Initialize
// runs, together with the count below; null selects the built-in table.
const MDH_DeviceEntry* MDHINIT_StartTable = nullptr;
u8 MDHINIT_StartCount = 0;

namespace {
// Task names, 8 copied characters plus a final byte that static initialization leaves at zero.
// Unlike the queue and semaphore names, these outlive the creating call.
char F_Name[MDH_PROCESSORS][9];
u8 F_TimerCreated = 0;
}

// Builds the kernel objects for the first count rows of table. The count must not exceed
// MDH_PROCESSORS, since it indexes both MDH_Processors and F_Name. The table must outlive the call
// because MDH_Devices keeps pointing at it. Any failed step is fatal, so a normal return means
// every object was created.
void MDHINIT_ProcessorsCreate(const MDH_DeviceEntry* table, u8 count) {
    // One master timer serves all processors, so it is made outside the loop and a later call
    // skips it.
    if (F_TimerCreated == 0) {
        // Created disabled: the timer runs only while a countdown is loaded,
        // so an idle media handler costs no tick work.
        if (NU_Create_Timer(&MDH_MasterTimer, "MDHMASTR", MDHCORE_MasterTimerExpiry, 0, 1, 1, NU_DISABLE_TIMER) !=
            NU_SUCCESS)
            F_Fatal(0, "MDH NU_Create_Timer (Master)");
        F_TimerCreated = 1;
    }
    // Table and count are published before the loop because tasks are started inside it and may
    // run before this function finishes.
    MDH_Devices = table;
    MDH_ProcessorCount = count;
    for (u8 i = 0; i < count; ++i) {
        const MDH_DeviceEntry& row = table[i];
        MDH_ProcessorRecord& p = MDH_Processors[i];
        // Nine zeroed bytes each: the copies below fill 8, so a full-length name such as
        // "CASSCMDQ" still ends in a zero.
        char queue[9] = {}, susp[9] = {}, stat[9] = {};
        std::memcpy(queue, row.queue_name, 8);
        std::memcpy(susp, row.suspend_name, 8);
        std::memcpy(stat, row.state_name, 8);
        std::memcpy(F_Name[i], row.short_name, 8);
        void* queue_area = nullptr;
        // The size works out to queue_words times sizeof(UNSIGNED) in bytes, while NU_Create_Queue
        // takes its length in UNSIGNED elements. For 20 words that is 80 bytes with a 4-byte
        // UNSIGNED and 160 with an 8-byte one. The area belongs to the queue for as long as the
        // queue exists.
        if (UTL_BufferFalloc(&queue_area, 4 * row.queue_words * (sizeof(UNSIGNED) / 4), NU_NO_SUSPEND, 0xAA) != 0)
            F_Fatal(0, "MDH UTL_BufferFalloc for queues");
        // Fixed-size messages of one UNSIGNED, so a sender passes a single word per message; tasks
        // waiting on the queue are served in arrival order.
        if (NU_Create_Queue(&p.queue, queue, queue_area, row.queue_words, NU_FIXED_SIZE, 1, NU_FIFO) != NU_SUCCESS)
            F_Fatal(0, "MDH NU_Create_Queue");
        void* stack = nullptr;
        if (UTL_BufferFalloc(&stack, row.stack_size, NU_NO_SUSPEND, 0xAA) != 0)
            F_Fatal(0, "MDH UTL_BufferFalloc for stacks");
        // Clear the record's run fields before the task can see them.
        std::memset(&p.state, 0, sizeof(MDH_ProcessorRecord) - offsetof(MDH_ProcessorRecord, state));
        // Non-zero defaults have to come after the clearing above, which would wipe them, and
        // before NU_Create_Task. The queue already exists at this point, so its member must lie
        // ahead of state in the record to survive the clearing.
        p.abort_group = 1;
        p.flags = MDHFRDEF_TASK_SIMULATED;
        // The index i travels as the task's argc, which is how an entry function can tell which
        // processor it serves. NU_START makes the task ready at once, so it can preempt this code
        // if its priority of 100 allows. A time slice of 0 turns slicing off.
        if (NU_Create_Task(&p.task, F_Name[i], row.task_entry, i, nullptr, stack, row.stack_size, 100, 0, NU_PREEMPT,
                           NU_START) != NU_SUCCESS)
            F_Fatal(0, "MDH NU_Create_Task");
        // The starting counts differ on purpose: state_sema begins at 1, so the first obtain
        // succeeds and it can act as a lock, while suspend_sema begins at 0, so an obtain waits
        // until something releases it.
        if (NU_Create_Semaphore(&p.state_sema, stat, 1, NU_FIFO) != NU_SUCCESS ||
            NU_Create_Semaphore(&p.suspend_sema, susp, 0, NU_FIFO) != NU_SUCCESS)
            F_Fatal(0, "MDH NU_Create_Sema");
    }
}

// Runs the whole start-up in a fixed order: subsystem info, processors, error list, abort entries,
// product half, table check. Tasks are therefore already started while the later steps run.
void MDH_Initialize(void) {
    if (PRD_SubsystemInfoRegister(&F_Info) != 0) F_Fatal(0, "MDH PRD_SubsystemInfoRegister ");
    // Matters only for the built-in table; a start table brings its own count.
    u8 count = 0;
    MDH_ProcessorCountGet(&count);
    if (MDHINIT_StartTable != nullptr)
        MDHINIT_ProcessorsCreate(MDHINIT_StartTable, MDHINIT_StartCount);
    else
        MDHINIT_ProcessorsCreate(MDH_DeviceTable, count);
    // Matches the simulated flag that each processor record received at creation.
    MDH_Simulation = 1;
    if (ERR_ErrorListAdd(MDH_SUBSYSTEM_ID, "MDH", MDH_ErrorList) != 0) F_Fatal(0, "MDH ERR_ErrorListAdd");
    // The same callback is registered under three abort numbers, 0, 1 and 19, and each failure
    // text says which registration went wrong.
    if (PRD_AbortRegister("MDH", 0, MDHCORE_AbortCallback) != 0) F_Fatal(0, "MDH PRD_AbortRegister (system)");
    if (PRD_AbortRegister("MDH", 1, MDHCORE_AbortCallback) != 0) F_Fatal(0, "MDH PRD_AbortRegister (sec system)");
    if (PRD_AbortRegister("MDH", 19, MDHCORE_AbortCallback) != 0) F_Fatal(0, "MDH PRD_AbortRegister (user)");
    MDHCTPINIT_Initialize();
    // Kept last so that the check sees the tables as the product half leaves them.
    MDHCORE_TablesValidate();
}
