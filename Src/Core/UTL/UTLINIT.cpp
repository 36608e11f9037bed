// Utility subsystem start-up, its error table and the command hook slots.
#include "Core/ERR/ERR.h"
#include "Core/UTL/UTL.h"
#include "Prd/PRD.h"

namespace {

// Has a count of 1 and so admits one holder at a time. It exists only after UTL_Initialize has
// created it.
NU_SEMAPHORE F_Semaphore;

// Static storage keeps the address handed to the registration call valid for the whole run.
const PRD_SubsystemInfo F_SubsystemInfo = {
    "UTL", UTL_SUBSYSTEM_ID, "16-Jun-2005 Utility Functions Subsystem", 1, 91, 0,
};

// The list is passed on without a length, so the entry with code 0 and a null text must stay last
// and new errors go before it.
const ERR_ErrorListEntry F_Errors[] = {
    {UTL_NO_HISTORY, "no saved records in history table", ERR_CLASS_RECOVERABLE},
    {UTL_INVALID_PARAMETER, "invalid parameter", ERR_CLASS_FATAL},
    {UTL_PIPE_HANDLE_INVALID, "pipe handle is invalid", ERR_CLASS_FATAL},
    {UTL_PIPE_FULL, "pipe is now full", ERR_CLASS_FATAL},
    {UTL_PIPE_EMPTY, "pipe is now empty", ERR_CLASS_FATAL},
    {UTL_PIPE_CREATE_FAILED, "data pipe could not be created", ERR_CLASS_FATAL},
    {UTL_PIPE_DELETE_FAILED, "data pipe could not be deleted", ERR_CLASS_FATAL},
    {UTL_LIST_END, "Reached the end of a linear link list", ERR_CLASS_FATAL},
    {UTL_ALLOC_FAILURE, "Memory Allocation Failure", ERR_CLASS_FATAL},
    {UTL_PIPE_NOT_REGISTERED, "The pipe information has not registered", ERR_CLASS_FATAL},
    {UTL_PIPE_OPENED, "Pipe is opened", ERR_CLASS_WARNING},
    {UTL_PIPE_CONNECTING, "Connecting NT pipe", ERR_CLASS_INFORMATIONAL},
    {UTL_PIPE_NOT_CONNECTED, "Pipe not connected, cannot retrieve pipe name", ERR_CLASS_WARNING},
    {UTL_PIPE_CONNECT_FAILED, "Failed to create and connect NT Pipe", ERR_CLASS_FATAL},
    {UTL_PIPE_DEST_INVALID, "The destination pipe id is invalid", ERR_CLASS_FATAL},
    {UTL_PIPE_SOURCE_INVALID, "The source pipe id is invalid", ERR_CLASS_FATAL},
    {UTL_PIPE_NAME_TOO_SMALL, "The buffer to hold PipeName is too small", ERR_CLASS_FATAL},
    {UTL_PIPE_READ_FAILED, "Failed to read from NT pipe", ERR_CLASS_FATAL},
    {UTL_PIPE_TOO_MUCH_DATA, "Sending too much data through an NT pipe", ERR_CLASS_FATAL},
    {UTL_LIST_NO_INDEX_SEARCH, "Cannot disable interrupts when performing link list index search", ERR_CLASS_FATAL},
    {UTL_CONVERSION_FAILED, "Conversion failed, software error", ERR_CLASS_FATAL},
    {UTL_QUEUE_NO_DATA, "No data is ready in the specified queue", ERR_CLASS_INFORMATIONAL},
    {UTL_IIC_READ_FAILED, "Cannot read from the board's IIC port", ERR_CLASS_FATAL},
    {UTL_IIC_WRITE_FAILED, "Cannot write to the board's IIC port", ERR_CLASS_FATAL},
    {UTL_FIXED_QUEUE_FULL, "Fixed-size queue full", ERR_CLASS_FATAL},
    {UTL_FIXED_QUEUE_EMPTY, "Fixed-size queue empty", ERR_CLASS_FATAL},
    {UTL_INVALID_FORMAT_TYPE, "Invalid format type", ERR_CLASS_FATAL},
    {UTL_INVALID_UNITS, "Invalid engineering units", ERR_CLASS_FATAL},
    {0, nullptr, 0},
};

// A null hook means that nobody has installed the feature; the two availability functions below
// report exactly that.
UTL_CmdHook F_PipeHook = nullptr;
UTL_CmdHook F_LogHooks[UTL_LOG_CMD_HOOKS] = {};

}  // namespace

// A failed registration is noted as a boot error and start-up goes on, whereas a missing semaphore
// is reported with ERR_RESTART_BOOT. The commands are registered after the semaphore has been set
// up, so keep that order if a command comes to need it.
void UTL_Initialize(void) {
    const u16 registered = PRD_SubsystemInfoRegister(&F_SubsystemInfo);
    if (registered != 0) ERR_BootErrorAdd(registered);
    const STATUS status = NU_Create_Semaphore(&F_Semaphore, "UTLSEM", 1, NU_FIFO);
    if (status != NU_SUCCESS) ERR_FirmwareErrorReport(status, ERR_RESTART_BOOT, "Cannot create semaphore for UTL");
    UTL_CmdRegister();
    ERR_ErrorListAdd(UTL_SUBSYSTEM_ID, "UTL", F_Errors);
}

// Returns the address without checking that the semaphore was created, so call it after
// UTL_Initialize.
NU_SEMAPHORE* UTL_SemaphoreGet(void) { return &F_Semaphore; }

// Passing null takes the hook out again, and UTL_PipeCmdAvailable then returns 0.
void UTL_PipeCmdHookSet(UTL_CmdHook hook) { F_PipeHook = hook; }

void UTL_LogCmdHooksSet(const UTL_CmdHook hooks[UTL_LOG_CMD_HOOKS]) {
    // The entries are copied, so the caller's array need not outlive the call, but it must hold
    // UTL_LOG_CMD_HOOKS entries. A null array clears every slot.
    for (u32 i = 0; i < UTL_LOG_CMD_HOOKS; ++i) F_LogHooks[i] = hooks != nullptr ? hooks[i] : nullptr;
}

UTL_CmdHook UTL_PipeCmdHookGet(void) { return F_PipeHook; }
// An index out of range and an empty slot both give null, so callers need only the one test.
UTL_CmdHook UTL_LogCmdHookGet(u32 index) { return index < UTL_LOG_CMD_HOOKS ? F_LogHooks[index] : nullptr; }

u32 UTL_PipeCmdAvailable(UNSIGNED* word) {
    if (F_PipeHook != nullptr) return 1;
    // The reason is passed back as the address of a string literal stored in an UNSIGNED, which
    // must be wide enough for a pointer. It is written only when the result is 0, and the text
    // must not be freed or changed.
    if (word != nullptr) *word = reinterpret_cast<UNSIGNED>("NT Pipes are not used");
    return 0;
}

u32 UTL_LogCmdAvailable(UNSIGNED* word) {
    // One installed hook is enough to count as available, so a caller must still check the
    // particular slot it wants through UTL_LogCmdHookGet.
    for (UTL_CmdHook hook : F_LogHooks)
        if (hook != nullptr) return 1;
    if (word != nullptr) *word = reinterpret_cast<UNSIGNED>("Event logging is unavailable");
    return 0;
}
