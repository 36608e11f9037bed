// Private to kernel support.
#pragma once
#include "Core/NUC/NUC.h"

// The snapshot task's entry and event group.
void NUC_SnapshotTask(UNSIGNED argc, void* argv);
NU_EVENT_GROUP* NUC_SnapshotEventGet(void);
#define NUC_SNAPSHOT_EVENT 1u

// Task status name as the snapshot prints it.
const char* NUC_TaskStatusName(u32 status);
// Kind name of a memory-map record.
const char* NUC_MemoryKindName(u32 kind);

// Prints the snapshot (the task calls it on request).
void NUC_SnapshotPrint(void);

// The memory reports behind the "memory" commands, printed through a printer
// (the commands pass one that prints with MON_CmdPrintf).
typedef void (*NUC_PrintFn)(void* context, const char* text);
enum NUC_MemoryReport : u32 {
    NUC_REPORT_USAGE,
    NUC_REPORT_STACKS,
    NUC_REPORT_QUEUES,
    NUC_REPORT_POOLS,
    NUC_REPORT_PARTITIONS,
    NUC_REPORT_PIPES,
    NUC_REPORT_MAP,
};
void NUC_MemoryReportPrint(NUC_MemoryReport report, bool sorted, NUC_PrintFn print, void* context);

// Registers the kernel-support command block.
void NUC_CmdRegister(void);
