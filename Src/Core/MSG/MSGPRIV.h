// Private state and routines shared by the files of the messaging subsystem.
#pragma once
#include "Core/MON/MON.h"
#include "Core/MSG/MSG.h"

// One partition pool with its counts. `slots` lists every partition of the
// pool in memory order, so that the reserved list can walk them by index and
// a release can tell a pool buffer from any other pointer.
struct MSG_PoolState {
    NU_PARTITION_POOL pool;
    void* memory;
    UNSIGNED memory_size;
    UNSIGNED partition_size;
    u16 count;  // configured buffer count
    u16 free_count;
    u16 low_water;
    void** slots;  // `count` partition addresses, ascending
};

extern MSG_PoolState MSG_MessagePool;
extern MSG_PoolState MSG_StringPool;

// One trace entry (28 bytes, as the dump reads it).
struct MSG_TraceEntry {
    u32 time_ms;
    u16 code;
    u16 kind;
    u32 action;
    char task[NU_MAX_NAME];   // not NUL-terminated
    char queue[NU_MAX_NAME];  // not NUL-terminated
};
static_assert(sizeof(MSG_TraceEntry) == 28, "trace entry is 28 bytes");

struct MSG_TraceState {
    u16 status;  // 0 on, 33516 off, 33517 no buffer
    MSG_TraceEntry* entries;
    u16 entry_count;
    u16 write_pos;
    u16 read_pos;
    u16 held;
    u16* filters;
    u16 filter_slots;
    u16 filter_count;
};

extern MSG_TraceState MSG_Trace;

// Interrupt lock around the pool counts and the trace (nothing to do while
// the kernel runs one task or HISR at a time, kept for the bracket's sake).
inline INT MSG_Lock(void) { return NU_Local_Control_Interrupts(NU_DISABLE_INTERRUPTS); }
inline void MSG_Unlock(INT previous) { NU_Local_Control_Interrupts(previous); }

// Index of a partition of the pool in memory order, or -1 when `p` is not one.
s32 MSGUTIL_SlotIndex(const MSG_PoolState* pool, const void* p);
// Creates a pool over zero-filled memory from the system pool and records the
// partitions in memory order. Fatal on failure (`create_text` names a failed
// creation).
void MSGUTIL_PoolCreate(MSG_PoolState* pool, const char* name, u16 count, UNSIGNED partition_size,
                        const char* create_text);
// Sets up the trace ring and filter list (sizes from the product layer).
void MSGUTIL_TraceInitialize(void);

// A string buffer without the fatal path: MSG_ERR_STRING_POOL_EMPTY when the
// pool is empty.
u16 MSGUTIL_StringTryRequest(MSG_StringBuffer** out);

// Prints the two pool lines and the reserved list through `print`.
typedef void (*MSG_PrintFn)(const char* text);
void MSGUTIL_PoolLinesPrint(MSG_PrintFn print, const char* first_prefix);
void MSGUTIL_ReservedListPrint(MSG_PrintFn print);

// ---- Monitor commands -----------------------------------------------------------
void MSGMOP_CmdRegister(void);
int MSGMOP_Res(MON_CmdContext context);
int MSGMOP_Trace(MON_CmdContext context);
int MSGMOP_TraceOnOff(MON_CmdContext context);
int MSGMOP_TraceDump(MON_CmdContext context);
int MSGMOP_FilterAdd(MON_CmdContext context);
int MSGMOP_FilterList(MON_CmdContext context);
int MSGMOP_FilterRemove(MON_CmdContext context);
int MSGMOP_FilterRemoveAll(MON_CmdContext context);
// Tests: when set, the commands' output (their result line included) goes to
// the hook as text instead of the monitor. Null restores the monitor.
void MSGMOP_OutputHookSet(MSG_PrintFn hook);
