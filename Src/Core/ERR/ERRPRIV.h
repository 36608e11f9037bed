// Private state of the error subsystem, shared by its source files.
#pragma once
#include "Core/ERR/ERR.h"
#include "Platform/Kernel/KERNEL.h"

// One registry entry per subsystem id.
struct ERR_RegistryEntry {
    const ERR_ErrorListEntry* rows;
    u16 row_count;
    u32 subsystem_id;  // ERR_REGISTRY_SIZE marks an unregistered entry
    const char* group_name;
};

// One parameterized error (handles 1..99).
struct ERR_ParamErrorEntry {
    u16 base_code;  // 0 = empty
    u32 created;    // kernel ticks
    const char* text;
    ERR_ErrorClass err_class;
    u16 ref_count;  // outstanding reservations
    ERR_ParamBlock block;
};

#define ERR_PARAM_TABLE_MARKER 0x12345678u

struct ERR_ParamErrorTable {
    u16 last_handle;
    u32 marker;
    ERR_ParamErrorEntry entries[ERR_PARAM_ENTRIES];
};

extern ERR_RegistryEntry ERR_Registry[ERR_REGISTRY_SIZE];
extern ERR_ParamErrorTable ERR_ParamTable;

// Print buffer shared by ERR_ErrorPrint and ERR_ErrorMonitorPrint under
// "ERRSSEM".
extern char* ERR_PrintBuffer;
extern u32 ERR_PrintBufferSize;
extern NU_SEMAPHORE ERR_PrintSemaphore;
#define ERR_PRINT_BUFFER_INITIAL 256

extern const ERR_ErrorListEntry ERR_OwnErrorList[];

// The error task's entry ("ERRTSK  ").
void ERR_Task(UNSIGNED argc, VOID* argv);
// Registers the error monitor commands.
void ERRMOP_Initialize(void);

// Packs a typed list by the text's rule; `overflow_fatal` makes an overflow
// the fatal error 33906, otherwise packing stops at the first value that does
// not fit (the rest is dropped, as copying the first 32 bytes did).
void ERR_ParamPackList(const char* text, ERR_ParamBlock* block, const ERR_ArgList* args, bool overflow_fatal);
// Packs without a text: every argument in turn, 4 block bytes each (8 for a
// double), cut at 32 bytes.
void ERR_ParamPackRaw(ERR_ParamBlock* block, const ERR_ArgList* args);
