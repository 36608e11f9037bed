// Start-up of the error subsystem: its own error table and subsystem record,
// the error task, the monitor commands, the parameterized-error table and the
// shared print buffer.
#include "Core/ERR/ERRPRIV.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KERNEL.h"
#include "Prd/PRD.h"

// Registers the subsystem's own errors and brings up what the other routines rely on: the error
// task, the monitor commands, the parameterized-error table and the shared print buffer with its
// semaphore. The steps run once in a fixed order, and a failed status, allocation or kernel call
// ends in ERR_FatalError with a restart in boot mode. The final row with code 0 ends the list for
// ERR_ErrorListAdd.
const ERR_ErrorListEntry ERR_OwnErrorList[] = {
    {33900, "Description not found", ERR_CLASS_RECOVERABLE},
    {33901, "Too many error groups defined", ERR_CLASS_FATAL},
    {33903, "No error descriptor partitions left", ERR_CLASS_FATAL},
    {33904, "Test: %s %5d %s %y %s %lu %s %4x", ERR_CLASS_FATAL},
    {33905, "Error group is invalid", ERR_CLASS_FATAL},
    {33906, "Error parameter overflow", ERR_CLASS_FATAL},
    {33907, "Firmware integrity failure", ERR_CLASS_FATAL},
    {33908, "Parameterized error table is full, all indexes are reserved", ERR_CLASS_FATAL},
    {33909, "Error buffer has overrun", ERR_CLASS_FATAL},
    {33910, "Error buffer is invalid", ERR_CLASS_FATAL},
    {0, nullptr, 0},
};

namespace {

#define F_TASK_STACK_SIZE 1000
NU_TASK F_Task;

const PRD_SubsystemInfo F_Info = {"ERR", ERR_SUBSYSTEM_ID, "15-Mar-2005 Error Handling Subsystem", 1, 71, 0};

}  // namespace

void ERR_Initialize(void) {
    // Comes first so that fatal reports from the later steps can find these descriptions. Codes
    // 33900 to 33910 are looked up in slot 9, which ERR_SUBSYSTEM_ID has to match.
    u16 status = ERR_ErrorListAdd(ERR_SUBSYSTEM_ID, "ERR", ERR_OwnErrorList);
    if (status != 0) ERR_FatalError(status, ERR_RESTART_BOOT, "ERR_ErrorListAdd", "ERRINIT", __LINE__);

    status = PRD_SubsystemInfoRegister(&F_Info);
    if (status != 0) ERR_FatalError(status, ERR_RESTART_BOOT, "PRD_SubsystemInfoRegister", "ERRINIT", __LINE__);

    void* stack = nullptr;
    status = UTL_BufferFalloc(&stack, F_TASK_STACK_SIZE, NU_NO_SUSPEND, 0xAA);
    if (status != 0 || stack == nullptr)
        ERR_FatalError(status, ERR_RESTART_BOOT, "ERR -> UTL_BufferFalloc", "ERRINIT", __LINE__);
    // ERR_Task runs through the boot errors once and then returns.
    const STATUS created = NU_Create_Task(&F_Task, "ERRTSK  ", ERR_Task, 0, nullptr, stack, F_TASK_STACK_SIZE, 100,
                                          0, NU_PREEMPT, NU_START);
    if (created != NU_SUCCESS) ERR_FatalError(created, ERR_RESTART_BOOT, "ERR -> NU_Create_Task", "ERRINIT", __LINE__);

    ERRMOP_Initialize();
    ERR_ParamErrorTableInit();

    void* buffer = nullptr;
    status = UTL_BufferFalloc(&buffer, ERR_PRINT_BUFFER_INITIAL, NU_NO_SUSPEND, 0xAA);
    if (status != 0 || buffer == nullptr)
        ERR_FatalError(status, ERR_RESTART_BOOT, "ERR UTL_BufferFalloc", "ERRINIT", __LINE__);
    // Until both this pointer and the semaphore exist, the print routines work with their local
    // buffers.
    ERR_PrintBuffer = static_cast<char*>(buffer);
    ERR_PrintBufferSize = ERR_PRINT_BUFFER_INITIAL;
    // The initial count of 1 lets one task at a time use the buffer.
    const STATUS sema = NU_Create_Semaphore(&ERR_PrintSemaphore, "ERRSSEM", 1, NU_FIFO);
    if (sema != NU_SUCCESS) ERR_FatalError(sema, ERR_RESTART_BOOT, "ERR NU_Create_Sema", "ERRINIT", __LINE__);
}
