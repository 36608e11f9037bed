// Pools, queues, statistics and the message trace of the messaging subsystem.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Board/PPC/PPC.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MSG/MSG.h"
#include "Core/MSG/MSGPRIV.h"
#include "Core/NUC/NUC.h"
#include "Prd/PRD.h"

// Holds the buffer pools, the queue helpers and the ring that records message traffic. A pool
// lives twice: the kernel manages the partitions, while a record beside it keeps the free count,
// the low-water mark and a sorted address list used for lookup and reporting. Start-up has to
// create the pools and the trace before they are of use. While tracing is on, records go into the
// ring and overwrite the oldest; once it is off, they are read out and removed. Counts, ring
// positions and filter changes are updated with interrupts locked.
MSG_PoolState MSG_MessagePool;
MSG_PoolState MSG_StringPool;
// Starts as "no buffers" so that recording, switching on and reading are all refused until
// MSGUTIL_TraceInitialize has supplied a ring.
MSG_TraceState MSG_Trace = {MSG_ERR_TRACE_NO_BUFFERS, nullptr, 0, 0, 0, 0, nullptr, 0, 0};

namespace {

// A partition pool's memory holds each partition rounded up to four bytes
// plus an eight-byte header.
const UNSIGNED F_PARTITION_OVERHEAD = 8;

// Indexed by the upper four bits of a message's kind, which is what the trace stores: 0x90 gives
// 9, "Head".
const char* const F_KindNames[16] = {
    "Command", "State",   "Abort",  "Flush",      "Reject",  "SuspendErr", "PlateErr", "Error",
    "DataList", "Head",   "Unknown", "InkKey",    "SuspendRej", "Unknown", "Unknown",  "Unknown",
};
// Indexed directly by action code, so the order has to follow the MSG_TRACE_ values.
const char* const F_ActionNames[5] = {"Unknown", "Send", "Receive", "Request", "Release"};

// Rounds up to a multiple of four: 29 becomes 32, and 32 stays 32.
UNSIGNED F_Align(UNSIGNED size) { return (size + 3) & ~(UNSIGNED)3; }

// Does not wait for memory: a shortage goes to ERR_FatalError with the caller's file and line.
// Nothing here gives the memory back, so it suits buffers set up once at start-up.
void* F_SystemAllocate(UNSIGNED size, const char* file, u32 line) {
    void* memory = nullptr;
    const STATUS status = NU_Allocate_Memory(NUC_SystemPoolGet(), &memory, size, NU_NO_SUSPEND);
    if (status != NU_SUCCESS || memory == nullptr)
        ERR_FatalError(status, 0, "Could not allocate from System Memory pool", file, line);
    return memory;
}

void F_ConsolePrint(const char* text) { PPC_ConsolePuts(text); }
void F_MonitorPrint(const char* text) { MON_StringPrint(text); }

// Clearing first keeps the tail of an older, longer name out of a reused ring entry.
// MSG_TraceEntryGet adds the terminator when the name is read.
void F_NameCopy(char* to, const char* from) {
    // A kernel name fills up to 8 characters; the trace keeps them unterminated.
    std::memset(to, 0, NU_MAX_NAME);
    std::memcpy(to, from, strnlen(from, NU_MAX_NAME));
}

// Needs room for NU_MAX_NAME + 1 characters. Gives "---" when no task can be named.
void F_TaskNameGet(char* name) {
    NU_TASK* task = NU_Current_Task_Pointer();
    // Work done in a HISR is not credited to a task, so it is shown as dashes.
    if (task == nullptr || NU_Current_HISR_Pointer() != nullptr) {
        std::strcpy(name, "---");
        return;
    }
    CHAR buffer[NU_MAX_NAME + 8] = {};
    DATA_ELEMENT status = 0;
    UNSIGNED scheduled = 0, time_slice = 0, stack_size = 0, minimum_stack = 0;
    OPTION priority = 0, preempt = 0;
    VOID* stack_base = nullptr;
    if (NU_Task_Information(task, buffer, &status, &scheduled, &priority, &preempt, &time_slice, &stack_base,
                            &stack_size, &minimum_stack) != NU_SUCCESS) {
        std::strcpy(name, "---");
        return;
    }
    // Cuts the name at NU_MAX_NAME, so the copy below fits the caller's buffer even if the kernel
    // left no terminator.
    buffer[NU_MAX_NAME] = '\0';
    std::strcpy(name, buffer);
}

}  // namespace

// ---- Pools -------------------------------------------------------------------------

s32 MSGUTIL_SlotIndex(const MSG_PoolState* pool, const void* p) {
    // Before the pool is created there is no address list, and every pointer counts as foreign.
    if (pool->slots == nullptr || p == nullptr) return -1;
    void* const* first = pool->slots;
    void* const* last = pool->slots + pool->count;
    // Must order addresses exactly as the sort in MSGUTIL_PoolCreate does, or the binary search
    // would miss partitions.
    void* const* at = std::lower_bound(first, last, p, [](const void* a, const void* b) {
        return reinterpret_cast<UNSIGNED>(a) < reinterpret_cast<UNSIGNED>(b);
    });
    // The search stops at the first address not below p, so equality still has to be checked. With
    // slots 0x1000, 0x1028 and 0x1050, 0x1028 gives 1, while 0x1030 stops at 0x1050 and gives -1.
    // A pointer into the middle of a buffer is therefore refused.
    if (at == last || *at != p) return -1;
    return static_cast<s32>(at - first);
}

void MSGUTIL_PoolCreate(MSG_PoolState* pool, const char* name, u16 count, UNSIGNED partition_size,
                        const char* create_text) {
    std::memset(pool, 0, sizeof *pool);
    pool->count = count;
    pool->partition_size = partition_size;
    // Each partition costs its rounded size plus the header: 100 buffers of 30 bytes need 100 *
    // (32 + 8) = 4000 bytes.
    pool->memory_size = static_cast<UNSIGNED>(count) * (F_Align(partition_size) + F_PARTITION_OVERHEAD);
    pool->memory = F_SystemAllocate(pool->memory_size, "MSGINIT", __LINE__);
    // The reserved list reads the tag of every partition, including ones not yet handed out, so
    // stray memory must not pass for a tag. This comes before the pool is created because the
    // kernel keeps its own headers in the same memory.
    std::memset(pool->memory, 0, pool->memory_size);
    pool->slots = static_cast<void**>(F_SystemAllocate(count * sizeof(void*), "MSGINIT", __LINE__));

    STATUS status =
        NU_Create_Partition_Pool(&pool->pool, name, pool->memory, pool->memory_size, partition_size, NU_FIFO);
    if (status != NU_SUCCESS) ERR_FatalError(status, 0, create_text, "MSGINIT", __LINE__);

    // Take every partition once to learn their addresses, then give them
    // back in memory order.
    for (u16 i = 0; i < count; ++i) {
        void* p = nullptr;
        // Also proves the size calculation: if fewer than `count` partitions fit, the request
        // fails at once instead of waiting for one to be released.
        status = NU_Allocate_Partition(&pool->pool, &p, NU_NO_SUSPEND);
        if (status != NU_SUCCESS) ERR_FatalError(status, 0, create_text, "MSGINIT", __LINE__);
        pool->slots[i] = p;
    }
    // MSGUTIL_SlotIndex relies on this order for its binary search.
    std::sort(pool->slots, pool->slots + count, [](const void* a, const void* b) {
        return reinterpret_cast<UNSIGNED>(a) < reinterpret_cast<UNSIGNED>(b);
    });
    for (u16 i = 0; i < count; ++i) {
        status = NU_Deallocate_Partition(pool->slots[i]);
        if (status != NU_SUCCESS) ERR_FatalError(status, 0, create_text, "MSGINIT", __LINE__);
    }
    pool->free_count = count;
    // The low-water mark starts at the full count and only moves down, so the "MaxUsed" figure
    // begins at 0.
    pool->low_water = count;
}

u16 MSGUTIL_StringTryRequest(MSG_StringBuffer** out) {
    void* p = nullptr;
    const STATUS status = NU_Allocate_Partition(&MSG_StringPool.pool, &p, NU_NO_SUSPEND);
    // An empty pool is the one failure passed back, and `out` is then left untouched. Other kernel
    // errors are treated as fatal.
    if (status == NU_NO_PARTITION) return MSG_ERR_STRING_POOL_EMPTY;
    if (status != NU_SUCCESS) ERR_FatalError(status, 0, "MSG_RequestString", "MSGAPI", __LINE__);
    MSG_StringBuffer* buf = static_cast<MSG_StringBuffer*>(p);
    // Marks the buffer as handed out, and the empty text keeps the previous user's string from
    // showing.
    buf->tag = MSG_RESERVED_TAG;
    buf->text[0] = '\0';
    // The count and its low-water mark change under one lock so that MSG_PoolInfoGet cannot see
    // one without the other. With both at 5, a request makes them 4 and 4; a later release raises
    // only the free count.
    const INT level = MSG_Lock();
    --MSG_StringPool.free_count;
    if (MSG_StringPool.free_count < MSG_StringPool.low_water) MSG_StringPool.low_water = MSG_StringPool.free_count;
    MSG_Unlock(level);
    *out = buf;
    return 0;
}

// Makes a queue of fixed messages, each one UNSIGNED long, so `entries` is both the message count
// and the size in elements. Failures are returned rather than treated as fatal, which leaves the
// decision to the caller.
STATUS MSG_QueueCreate(const char* name, UNSIGNED entries, NU_QUEUE* queue) {
    void* memory = nullptr;
    STATUS status = NU_Allocate_Memory(NUC_SystemPoolGet(), &memory, entries * sizeof(UNSIGNED), NU_NO_SUSPEND);
    if (status != NU_SUCCESS) return status;
    status = NU_Create_Queue(queue, name, memory, entries, NU_FIXED_SIZE, 1, NU_FIFO);
    return status;
}

// Fills in `name` on every path, with "Unknown" for a null or invalid queue, so a caller may print
// it without checking the status. The buffer needs NU_MAX_NAME + 1 characters.
STATUS MSG_QueueNameGet(NU_QUEUE* queue, char* name) {
    CHAR buffer[NU_MAX_NAME + 8] = {};
    VOID* start = nullptr;
    UNSIGNED size = 0, available = 0, messages = 0, message_size = 0, waiting = 0;
    OPTION message_type = 0, suspend_type = 0;
    NU_TASK* first = nullptr;
    const STATUS status = queue == nullptr ? NU_INVALID_QUEUE
                                           : NU_Queue_Information(queue, buffer, &start, &size, &available, &messages,
                                                                  &message_type, &message_size, &suspend_type,
                                                                  &waiting, &first);
    if (status != NU_SUCCESS) {
        std::strcpy(name, "Unknown");
        return status;
    }
    buffer[NU_MAX_NAME] = '\0';
    std::strcpy(name, buffer);
    return status;
}

// Gives 0 for a null or invalid queue as well as for a full one, so the caller cannot tell these
// apart.
UNSIGNED MSG_QueueRoomGet(NU_QUEUE* queue) {
    CHAR name[NU_MAX_NAME + 8] = {};
    VOID* start = nullptr;
    UNSIGNED size = 0, available = 0, messages = 0, message_size = 0, waiting = 0;
    OPTION message_type = 0, suspend_type = 0;
    NU_TASK* first = nullptr;
    if (queue == nullptr || NU_Queue_Information(queue, name, &start, &size, &available, &messages, &message_type,
                                                 &message_size, &suspend_type, &waiting, &first) != NU_SUCCESS)
        return 0;
    return available;
}

u16 MSG_PoolInfoGet(MSG_PoolInfo* out) {
    MSG_PoolState* pools[2] = {&MSG_MessagePool, &MSG_StringPool};
    u16 totals[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        CHAR name[NU_MAX_NAME + 8];
        VOID* start = nullptr;
        UNSIGNED size = 0, partition_size = 0, available = 0, allocated = 0, waiting = 0;
        OPTION suspend_type = 0;
        NU_TASK* first = nullptr;
        const STATUS status = NU_Partition_Pool_Information(&pools[i]->pool, name, &start, &size, &partition_size,
                                                            &available, &allocated, &suspend_type, &waiting, &first);
        if (status != NU_SUCCESS)
            ERR_FatalError(status, 0, "NU_Partition_Pool_Information", "MSGAPI", __LINE__);
        // The total comes from the kernel and not from the configured count: 60 available and 40
        // allocated make 100.
        totals[i] = static_cast<u16>(available + allocated);
    }
    // Free counts and low-water marks are copied in one locked step, so each pair belongs to the
    // same moment.
    const INT level = MSG_Lock();
    out->msg_total = totals[0];
    out->msg_free = MSG_MessagePool.free_count;
    out->msg_low = MSG_MessagePool.low_water;
    out->str_total = totals[1];
    out->str_free = MSG_StringPool.free_count;
    out->str_low = MSG_StringPool.low_water;
    MSG_Unlock(level);
    return 0;
}

// MaxUsed is the total less the low-water mark: 100 buffers that once fell to 85 free show 15. The
// prefix applies to the first line only.
void MSGUTIL_PoolLinesPrint(MSG_PrintFn print, const char* first_prefix) {
    MSG_PoolInfo info;
    MSG_PoolInfoGet(&info);
    char line[128];
    std::snprintf(line, sizeof line, "%sMessages Pool Total:  %3u Free:  %3u MaxUsed: %u\n", first_prefix,
                  info.msg_total, info.msg_free, static_cast<unsigned>(info.msg_total - info.msg_low));
    print(line);
    std::snprintf(line, sizeof line, "Strings  Pool Total:  %3u Free:  %3u MaxUsed: %u\n\n", info.str_total,
                  info.str_free, static_cast<unsigned>(info.str_total - info.str_low));
    print(line);
}

void MSGUTIL_ReservedListPrint(MSG_PrintFn print) {
    const MSG_PoolState& pool = MSG_MessagePool;
    // Prints nothing before the pool exists. The index shown is the buffer's position in memory,
    // so it stays the same for a given buffer from one listing to the next.
    for (u16 i = 0; pool.slots != nullptr && i < pool.count; ++i) {
        const MSG_Message* msg = static_cast<const MSG_Message*>(pool.slots[i]);
        // Only the top four bits of the tag decide whether a message is reserved; the lower bits
        // may differ.
        if ((msg->tag >> 28) != (MSG_RESERVED_TAG >> 28)) continue;
        char line[64];
        std::snprintf(line, sizeof line, "Reserved Msg[%u].CmdCode = %u\n", i, msg->cmd_code);
        print(line);
    }
}

void MSG_PoolStatisticsPrint(void) {
    MSGUTIL_PoolLinesPrint(F_ConsolePrint, "\n");
    MSGUTIL_ReservedListPrint(F_ConsolePrint);
}

void MSG_ReservedListPrint(u8 to_console) { MSGUTIL_ReservedListPrint(to_console ? F_ConsolePrint : F_MonitorPrint); }

// ---- Names ---------------------------------------------------------------------------

const char* MSG_KindNameGet(u16 kind) { return kind < 16 ? F_KindNames[kind] : "Unknown"; }

// Out-of-range codes get "Unknown" instead of reading past the table.
const char* MSG_TraceActionNameGet(u32 action) { return action <= 4 ? F_ActionNames[action] : "Unknown"; }

// ---- Trace -------------------------------------------------------------------------

void MSGUTIL_TraceInitialize(void) {
    u16 entries = 0, filters = 0;
    MSG_Trace = MSG_TraceState{MSG_ERR_TRACE_NO_BUFFERS, nullptr, 0, 0, 0, 0, nullptr, 0, 0};
    // A product that gives no sizes, or zero entries, runs without a trace, and the status set
    // above stays in force.
    if (PRD_MessageTraceSizesGet(&entries, &filters) != 0 || entries == 0) return;
    MSG_Trace.entries =
        static_cast<MSG_TraceEntry*>(F_SystemAllocate(entries * sizeof(MSG_TraceEntry), "MSGINIT", __LINE__));
    std::memset(MSG_Trace.entries, 0, entries * sizeof(MSG_TraceEntry));
    MSG_Trace.entry_count = entries;
    // Without filter slots the list pointer stays null. MSG_TraceFilterAdd then reports a full
    // list and does not touch it.
    if (filters != 0) {
        MSG_Trace.filters = static_cast<u16*>(F_SystemAllocate(filters * sizeof(u16), "MSGINIT", __LINE__));
        std::memset(MSG_Trace.filters, 0, filters * sizeof(u16));
        MSG_Trace.filter_slots = filters;
    }
    // Set last, when the ring is ready. Tracing starts switched off and waits for MSG_TraceEnable.
    MSG_Trace.status = MSG_ERR_TRACE_DISABLED;
}

// Returns the resulting status, so a successful switch-off yields MSG_ERR_TRACE_DISABLED, not 0.
// Entries already held survive the switch in both directions.
u16 MSG_TraceEnable(u8 on) {
    if (MSG_Trace.entries == nullptr) return MSG_ERR_TRACE_NO_BUFFERS;
    MSG_Trace.status = on ? 0 : MSG_ERR_TRACE_DISABLED;
    return MSG_Trace.status;
}

u16 MSG_TraceStatusGet(void) { return MSG_Trace.status; }

u16 MSG_TraceSizesGet(u16* entries, u16* filters) {
    if (entries != nullptr) *entries = MSG_Trace.entry_count;
    if (filters != nullptr) *filters = MSG_Trace.filter_slots;
    return 0;
}

u16 MSG_TraceRecord(u32 action, const MSG_Message* msg, NU_QUEUE* queue) {
    if (MSG_Trace.status != 0) return MSG_Trace.status;
    // Requests and null messages count as code 0, so a filter on 0 hides all requests.
    const u16 code = (action == MSG_TRACE_REQUEST || msg == nullptr) ? 0 : msg->cmd_code;
    for (u16 i = 0; i < MSG_Trace.filter_count; ++i)
        if (MSG_Trace.filters[i] == code) return MSG_ERR_TRACE_FILTERED;

    // Counts 50 ms per clock tick, so 20 ticks give 1000. The 32-bit result starts again from 0
    // after about 49.7 days.
    const u32 time_ms = static_cast<u32>(NU_Retrieve_Clock()) * 50u;
    char task[NU_MAX_NAME + 1];
    char queue_name[NU_MAX_NAME + 1];
    // Names are looked up before the lock is taken, which keeps these kernel calls out of the time
    // with interrupts off.
    F_TaskNameGet(task);
    if (queue != nullptr)
        MSG_QueueNameGet(queue, queue_name);
    else
        std::strcpy(queue_name, "---");
    if (action < MSG_TRACE_SEND || action > MSG_TRACE_RELEASE)
        ERR_FatalError(MSG_ERR_INTERNAL, 0, "Invalid MSG action", "MSGAPI", __LINE__);

    const INT level = MSG_Lock();
    MSG_TraceEntry& e = MSG_Trace.entries[MSG_Trace.write_pos];
    e.time_ms = time_ms;
    e.code = code;
    e.kind = (action == MSG_TRACE_REQUEST || msg == nullptr) ? 0 : static_cast<u16>(msg->kind >> 4);
    e.action = action;
    F_NameCopy(e.task, task);
    F_NameCopy(e.queue, queue_name);
    // With four entries, the first record goes to slot 0 and sets held to 1. After the fourth,
    // held is 4 and the write position is back at 0. The fifth overwrites slot 0, so the read
    // position moves to 1, now the oldest entry, and held stays at 4.
    if (MSG_Trace.held == 0) {
        MSG_Trace.read_pos = MSG_Trace.write_pos;
        MSG_Trace.held = 1;
    } else if (MSG_Trace.held == MSG_Trace.entry_count) {
        MSG_Trace.read_pos = static_cast<u16>((MSG_Trace.read_pos + 1) % MSG_Trace.entry_count);
    } else {
        ++MSG_Trace.held;
    }
    MSG_Trace.write_pos = static_cast<u16>((MSG_Trace.write_pos + 1) % MSG_Trace.entry_count);
    MSG_Unlock(level);
    return 0;
}

u16 MSG_TraceEntryGet(u32* time_ms, u16* code, u16* kind, u32* action, char* task_name, char* queue_name) {
    // Reading is refused unless tracing is off, so new records cannot overwrite entries during a
    // dump.
    if (MSG_Trace.status != MSG_ERR_TRACE_DISABLED) return MSG_ERR_TRACE_NOT_DISABLED;
    const INT level = MSG_Lock();
    if (MSG_Trace.held == 0) {
        MSG_Unlock(level);
        return MSG_ERR_TRACE_END;
    }
    // Copies the whole entry under the lock, so the caller's variables can be filled in after
    // interrupts are back on. Each read uses the entry up.
    const MSG_TraceEntry e = MSG_Trace.entries[MSG_Trace.read_pos];
    MSG_Trace.read_pos = static_cast<u16>((MSG_Trace.read_pos + 1) % MSG_Trace.entry_count);
    --MSG_Trace.held;
    MSG_Unlock(level);
    if (time_ms != nullptr) *time_ms = e.time_ms;
    if (code != nullptr) *code = e.code;
    if (kind != nullptr) *kind = e.kind;
    if (action != nullptr) *action = e.action;
    // Null skips a field. A name buffer needs NU_MAX_NAME + 1 characters, since the stored name
    // may fill its field without a terminator.
    if (task_name != nullptr) {
        std::memcpy(task_name, e.task, NU_MAX_NAME);
        task_name[NU_MAX_NAME] = '\0';
    }
    if (queue_name != nullptr) {
        std::memcpy(queue_name, e.queue, NU_MAX_NAME);
        queue_name[NU_MAX_NAME] = '\0';
    }
    return 0;
}

u16 MSG_TraceFilterAdd(u16 code) {
    const INT level = MSG_Lock();
    u16 status = 0;
    for (u16 i = 0; i < MSG_Trace.filter_count; ++i)
        if (MSG_Trace.filters[i] == code) status = MSG_ERR_TRACE_FILTER_EXISTS;
    // Duplicates are looked for first, so adding a listed code to a full list reports that it
    // exists, not that the list is full.
    if (status == 0) {
        if (MSG_Trace.filter_count >= MSG_Trace.filter_slots)
            status = MSG_ERR_TRACE_FILTERS_FULL;
        else
            MSG_Trace.filters[MSG_Trace.filter_count++] = code;
    }
    MSG_Unlock(level);
    return status;
}

u16 MSG_TraceFilterRemove(u16 code) {
    const INT level = MSG_Lock();
    u16 status = MSG_ERR_TRACE_FILTER_MISSING;
    for (u16 i = 0; i < MSG_Trace.filter_count; ++i) {
        if (MSG_Trace.filters[i] != code) continue;
        // The last code fills the gap, which keeps the list dense but not in order: removing 5
        // from 5, 7, 9 leaves 9, 7.
        MSG_Trace.filters[i] = MSG_Trace.filters[MSG_Trace.filter_count - 1];
        --MSG_Trace.filter_count;
        status = 0;
        break;
    }
    MSG_Unlock(level);
    return status;
}

u16 MSG_TraceFilterGet(u16 index, u16* code) {
    // Valid indexes run from 0 without gaps, so a caller can count up until this status appears.
    // `code` is then left unchanged.
    if (index >= MSG_Trace.filter_count) return MSG_ERR_TRACE_END;
    *code = MSG_Trace.filters[index];
    return 0;
}
