// Public interface of the NUC module: kernel support. The system memory pool
// "SYSMEM", the initialising flag, the running context for fatal reports, the
// "-name=value" command-line options, kernel object information for the memory
// and snapshot commands, and the snapshot task.
#pragma once
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"

#define NUC_SUBSYSTEM_ID 14

// Status codes (no text table is registered for them).
#define NUC_INVALID_ARGUMENT 34400
#define NUC_OPTION_NOT_FOUND 34401
#define NUC_OPTION_NO_VALUE 34402
#define NUC_OPTION_VALUE_CUT 34403
#define NUC_OPTION_NAME_TOO_LONG 34404
#define NUC_ARRAY_TOO_SMALL 34405

#define NUC_SYSMEM_SIZE 0x100000u   // 1,048,576 bytes at the first free memory
#define NUC_SYSMEM_MIN_ALLOCATION 64
#define NUC_SNAPSHOT_STACK_SIZE 2048
#define NUC_OPTION_NAME_MAX 20      // names of this length or more are refused

// Memory-map record kinds.
#define NUC_KIND_SYS_STACK 1
#define NUC_KIND_TASK_STACK 2
#define NUC_KIND_HISR_STACK 3
#define NUC_KIND_PARTITION_POOL 4
#define NUC_KIND_PIPE 5
#define NUC_KIND_QUEUE 6

// One object of the memory map (start address widened to pointer size).
struct NUC_MemoryMapRecord {
    char name[NU_MAX_NAME + 1];
    u32 kind;
    UNSIGNED start;
    u32 size;  // bytes
};

// Start-up.
void NUC_Initialize(void* first_free_memory);
void NUC_LateInitialize(void);  // registers the kernel-support command block

// The system memory pool (valid after NUC_Initialize).
NU_MEMORY_POOL* NUC_SystemPoolGet(void);

// 1 from NUC_Initialize until the first tick after scheduling starts.
u8 NUC_InitializingGet(void);
// 1 while the kernel port runs an interrupt service routine.
u8 NUC_InLisrGet(void);
// Writes the running context: kind "Init", "Task", "HISR" or "unknown" into
// a buffer of NUC_CONTEXT_KIND_SIZE bytes ("unknown" needs 8), and the kernel
// name (at most 8 characters, NUL-terminated) into NUC_CONTEXT_NAME_SIZE bytes.
#define NUC_CONTEXT_KIND_SIZE 8
#define NUC_CONTEXT_NAME_SIZE 9
void NUC_RunningContextGet(char* kind, char* name);

// "-name=value" among arguments 1 to the last. size counts the buffer's bytes.
u16 NUC_CmdLineOptionGet(const char* name, char* buffer, u32 size);
// A server given "-name=0" took any free port: the argument becomes
// "-name=<port>", so that the program started again by a restart listens on
// the same port. Other values are left as they are.
void NUC_CmdLinePortKeep(const char* name, u16 port);

// Kernel object information.
void NUC_ObjectCountGet(u32* count);
u16 NUC_MemoryMapGet(NUC_MemoryMapRecord* records, u32 capacity, u32* count);
// Inserts `record` into records[0..*count) keeping the array sorted by start
// address (lowest first); the caller guarantees room for one more.
void NUC_MemoryMapInsert(NUC_MemoryMapRecord* records, u32* count, const NUC_MemoryMapRecord* record);
// Name: 8 characters + NUL. Start address and size of the object's memory in
// bytes. Return the kernel status of the information service.
STATUS NUC_TaskInfoGet(NU_TASK* task, char* name, UNSIGNED* start, UNSIGNED* size);
STATUS NUC_HisrInfoGet(NU_HISR* hisr, char* name, UNSIGNED* start, UNSIGNED* size);
STATUS NUC_PartitionPoolInfoGet(NU_PARTITION_POOL* pool, char* name, UNSIGNED* start, UNSIGNED* size);
STATUS NUC_PipeInfoGet(NU_PIPE* pipe, char* name, UNSIGNED* start, UNSIGNED* size);
// Queue size and available room converted from entries to bytes (4 per entry).
STATUS NUC_QueueInfoGet(NU_QUEUE* queue, char* name, UNSIGNED* start, UNSIGNED* size, UNSIGNED* available);

// Asks the snapshot task to print the kernel objects on the diagnostic console.
void NUC_SnapshotTrigger(void);

// Fatal report for kernel statuses without a better caller text.
[[noreturn]] void NUC_StatusFatal(STATUS status);

// Holds a module's semaphore for a scope, except while the firmware is still
// initialising (one thread of control then, before the kernel schedules) or
// when the semaphore was never created (module tests without a kernel).
class NUC_ScopedLock {
  public:
    NUC_ScopedLock(NU_SEMAPHORE* semaphore, bool created)
        : semaphore_(created && NUC_InitializingGet() == 0 ? semaphore : nullptr) {
        if (semaphore_ != nullptr) NU_Obtain_Semaphore(semaphore_, NU_SUSPEND);
    }
    ~NUC_ScopedLock() {
        if (semaphore_ != nullptr) NU_Release_Semaphore(semaphore_);
    }
    NUC_ScopedLock(const NUC_ScopedLock&) = delete;
    NUC_ScopedLock& operator=(const NUC_ScopedLock&) = delete;

  private:
    NU_SEMAPHORE* semaphore_;
};
