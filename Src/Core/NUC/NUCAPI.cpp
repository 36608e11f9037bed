// Kernel support calls for other subsystems: context, command-line options,
// object information and the memory map, the snapshot trigger.
#include <cstdio>
#include <cstring>
#include <vector>

#include "Core/ERR/ERR.h"
#include "Core/NUC/NUCPRIV.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

// Answers questions about the running kernel and program: which context is executing, what the
// command line holds, and where each kernel object's memory lies. The object getters share one
// pattern: read everything into locals, then hand out only the wanted values once the kernel call
// has succeeded. The memory map builds on them: it counts the objects, fetches each kind's pointer
// list, and inserts one record per object in address order. Option lookups share a scanner over
// the argument strings, one of which may be replaced by a kept copy. The snapshot call only sets
// an event; the printing is done by the task waiting on it.
void F_CopyName(char* out, const CHAR* name) {
    if (out == nullptr) return;
    std::memcpy(out, name, NU_MAX_NAME);
    out[NU_MAX_NAME] = '\0';
}

// A null `out` means the caller does not want that value; F_QueueArea relies on this to drop the
// available count.
void F_Set(UNSIGNED* out, UNSIGNED value) {
    if (out != nullptr) *out = value;
}

}  // namespace

// The comparison comes before the narrowing to u8, so a nonzero answer such as 256 still gives 1
// and not 0.
u8 NUC_InLisrGet(void) { return KRN_InLisr() != 0 ? 1 : 0; }

// Both outputs are optional. A `kind` buffer needs at least 8 bytes for "unknown" and its
// terminator, a `name` buffer NU_MAX_NAME + 1. When no context is found, or its information call
// fails, both stay "unknown".
void NUC_RunningContextGet(char* kind, char* name) {
    const char* k = "unknown";
    char n[NU_MAX_NAME + 1] = "unknown";
    // Tested first, so until the first timer tick clears the flag the answer is "Init", even if a
    // task is already current.
    if (NUC_InitializingGet()) {
        k = "Init";
        std::strcpy(n, "Init");
    } else if (NU_TASK* task = NU_Current_Task_Pointer(); task != nullptr) {
        CHAR raw[NU_MAX_NAME + 1] = {};
        DATA_ELEMENT status;
        UNSIGNED scheduled, time_slice, stack_size, minimum;
        OPTION priority, preempt;
        VOID* stack_base;
        // Kind and name change together and only on success, so a failed call cannot give "Task"
        // with a stale name.
        if (NU_Task_Information(task, raw, &status, &scheduled, &priority, &preempt, &time_slice, &stack_base,
                                &stack_size, &minimum) == NU_SUCCESS) {
            k = "Task";
            F_CopyName(n, raw);
        }
    } else if (NU_HISR* hisr = NU_Current_HISR_Pointer(); hisr != nullptr) {
        CHAR raw[NU_MAX_NAME + 1] = {};
        UNSIGNED scheduled, stack_size, minimum;
        DATA_ELEMENT priority;
        VOID* stack_base;
        if (NU_HISR_Information(hisr, raw, &scheduled, &priority, &stack_base, &stack_size, &minimum) == NU_SUCCESS) {
            k = "HISR";
            F_CopyName(n, raw);
        }
    }
    if (kind != nullptr) std::strcpy(kind, k);
    if (name != nullptr) std::strcpy(name, n);
}

namespace {

// The index of the next argument from `from` on that starts "-name" (the text
// after the name in *rest), or 0 when none does.
int F_OptionNext(const char* name, std::size_t name_length, int from, const char** rest) {
    const int argc = KRN_Argc();
    char** argv = KRN_Argv();
    // The scan compares only the first `name_length` characters, so looking for "port" also stops
    // at "-portable". The caller must look at *rest to tell a full match from a mere prefix.
    // Callers start at 1, past the program name, which leaves 0 free to mean "none".
    for (int i = from; i < argc && argv != nullptr; ++i) {
        const char* arg = argv[i];
        if (arg == nullptr || arg[0] != '-' || std::strncmp(arg + 1, name, name_length) != 0) continue;
        *rest = arg + 1 + name_length;
        return i;
    }
    return 0;
}

}  // namespace

// The first exact match decides: "-name=value" copies the value and returns 0, and "-name="
// returns 0 with an empty string. The buffer is left untouched when the option is not found or the
// arguments are refused.
u16 NUC_CmdLineOptionGet(const char* name, char* buffer, u32 size) {
    if (name == nullptr || buffer == nullptr || size == 0) return NUC_INVALID_ARGUMENT;
    const std::size_t name_length = strnlen(name, NUC_OPTION_NAME_MAX);
    if (name_length >= NUC_OPTION_NAME_MAX) return NUC_OPTION_NAME_TOO_LONG;
    const char* rest = nullptr;
    // Going on from i + 1 steps over arguments that only share the prefix: for "port", "-portx=5"
    // leaves "x=5" in `rest` and matches neither test below.
    for (int i = F_OptionNext(name, name_length, 1, &rest); i != 0; i = F_OptionNext(name, name_length, i + 1, &rest)) {
        if (*rest == '=') {
            const char* value = rest + 1;
            const std::size_t length = std::strlen(value);
            // Equality counts as too long because the terminator needs a byte. With size 4,
            // "12345" is cut to "123" and reported as cut, while "123" fits whole.
            if (length >= size) {
                std::memcpy(buffer, value, size - 1);
                buffer[size - 1] = '\0';
                return NUC_OPTION_VALUE_CUT;
            }
            std::memcpy(buffer, value, length + 1);
            return 0;
        }
        if (*rest == '\0') {
            buffer[0] = '\0';
            return NUC_OPTION_NO_VALUE;
        }
    }
    return NUC_OPTION_NOT_FOUND;
}

// Replaces each "-name=0" argument by one carrying the given port. Only values made up wholly of
// zeros qualify, so an explicit port stays as it was given, and so does an argument already
// rewritten with a nonzero port.
void NUC_CmdLinePortKeep(const char* name, u16 port) {
    // The restart starts the program with these very argument strings.
    static char kept[4][NUC_OPTION_NAME_MAX + 8];
    // Never lowered: the rows stay in use by argv for the life of the process, so four
    // replacements are possible in total, across all names.
    static u32 used = 0;
    const std::size_t name_length = strnlen(name, NUC_OPTION_NAME_MAX);
    if (name_length >= NUC_OPTION_NAME_MAX) return;
    const char* value = nullptr;
    for (int i = F_OptionNext(name, name_length, 1, &value); i != 0; i = F_OptionNext(name, name_length, i + 1, &value)) {
        // The order of the tests matters: the pointer moves past '=' only for the later tests, and
        // a failed first test stops before anything beyond the terminator is read. "0" and "000"
        // pass; "", "80" and "0x" do not.
        if (*value++ != '=' || *value == '\0' || value[std::strspn(value, "0")] != '\0' || used >= 4) continue;
        char* text = kept[used++];
        // The longest text fits its row: the dash, a name of NUC_OPTION_NAME_MAX - 1, '=', five
        // digits for 65535 and the terminator make NUC_OPTION_NAME_MAX + 7 bytes.
        std::snprintf(text, sizeof kept[0], "-%s=%u", name, static_cast<unsigned>(port));
        KRN_Argv()[i] = text;
    }
}

// ---- Object information ---------------------------------------------------------------

STATUS NUC_TaskInfoGet(NU_TASK* task, char* name, UNSIGNED* start, UNSIGNED* size) {
    CHAR raw[NU_MAX_NAME + 1] = {};
    DATA_ELEMENT status;
    UNSIGNED scheduled, time_slice, stack_size = 0, minimum;
    OPTION priority, preempt;
    VOID* stack_base = nullptr;
    const STATUS result = NU_Task_Information(task, raw, &status, &scheduled, &priority, &preempt, &time_slice,
                                              &stack_base, &stack_size, &minimum);
    // On failure the caller's outputs keep their old contents, so the status must be checked
    // before they are used. The other object getters keep the same rule.
    if (result != NU_SUCCESS) return result;
    F_CopyName(name, raw);
    F_Set(start, reinterpret_cast<UNSIGNED>(stack_base));
    F_Set(size, stack_size);
    return result;
}

STATUS NUC_HisrInfoGet(NU_HISR* hisr, char* name, UNSIGNED* start, UNSIGNED* size) {
    CHAR raw[NU_MAX_NAME + 1] = {};
    UNSIGNED scheduled, stack_size = 0, minimum;
    DATA_ELEMENT priority;
    VOID* stack_base = nullptr;
    const STATUS result = NU_HISR_Information(hisr, raw, &scheduled, &priority, &stack_base, &stack_size, &minimum);
    if (result != NU_SUCCESS) return result;
    F_CopyName(name, raw);
    F_Set(start, reinterpret_cast<UNSIGNED>(stack_base));
    F_Set(size, stack_size);
    return result;
}

STATUS NUC_PartitionPoolInfoGet(NU_PARTITION_POOL* pool, char* name, UNSIGNED* start, UNSIGNED* size) {
    CHAR raw[NU_MAX_NAME + 1] = {};
    VOID* start_address = nullptr;
    UNSIGNED pool_size = 0, partition_size, available, allocated, waiting;
    OPTION suspend_type;
    NU_TASK* first;
    const STATUS result = NU_Partition_Pool_Information(pool, raw, &start_address, &pool_size, &partition_size,
                                                        &available, &allocated, &suspend_type, &waiting, &first);
    if (result != NU_SUCCESS) return result;
    F_CopyName(name, raw);
    F_Set(start, reinterpret_cast<UNSIGNED>(start_address));
    F_Set(size, pool_size);
    return result;
}

STATUS NUC_PipeInfoGet(NU_PIPE* pipe, char* name, UNSIGNED* start, UNSIGNED* size) {
    CHAR raw[NU_MAX_NAME + 1] = {};
    VOID* start_address = nullptr;
    UNSIGNED pipe_size = 0, available, messages, message_size, waiting;
    OPTION message_type, suspend_type;
    NU_TASK* first;
    const STATUS result = NU_Pipe_Information(pipe, raw, &start_address, &pipe_size, &available, &messages,
                                              &message_type, &message_size, &suspend_type, &waiting, &first);
    if (result != NU_SUCCESS) return result;
    F_CopyName(name, raw);
    F_Set(start, reinterpret_cast<UNSIGNED>(start_address));
    F_Set(size, pipe_size);
    return result;
}

STATUS NUC_QueueInfoGet(NU_QUEUE* queue, char* name, UNSIGNED* start, UNSIGNED* size, UNSIGNED* available) {
    CHAR raw[NU_MAX_NAME + 1] = {};
    VOID* start_address = nullptr;
    UNSIGNED queue_size = 0, room = 0, messages, message_size, waiting;
    OPTION message_type, suspend_type;
    NU_TASK* first;
    const STATUS result = NU_Queue_Information(queue, raw, &start_address, &queue_size, &room, &messages,
                                               &message_type, &message_size, &suspend_type, &waiting, &first);
    if (result != NU_SUCCESS) return result;
    F_CopyName(name, raw);
    F_Set(start, reinterpret_cast<UNSIGNED>(start_address));
    // Entries are shown as 32-bit words, as the monitor has always counted them.
    F_Set(size, queue_size * 4);
    F_Set(available, room * 4);
    return result;
}

// ---- Memory map -------------------------------------------------------------------------

void NUC_ObjectCountGet(u32* count) {
    if (count == nullptr) return;
    *count = static_cast<u32>(NU_Established_Tasks() + NU_Established_HISRs() + NU_Established_Partition_Pools() +
                              NU_Established_Pipes() + NU_Established_Queues());
}

// One step of an insertion sort by start address. The array must have room for one more record, as
// nothing here checks it. With starts 100 and 300, inserting 200 moves 300 to index 2 and puts 200
// at index 1. Equal starts keep their order of arrival.
void NUC_MemoryMapInsert(NUC_MemoryMapRecord* records, u32* count, const NUC_MemoryMapRecord* record) {
    u32 at = *count;
    while (at > 0 && records[at - 1].start > record->start) {
        records[at] = records[at - 1];
        --at;
    }
    records[at] = *record;
    ++*count;
}

namespace {

// Adds one kind of object to the map. The kernel's count and pointer functions and the matching
// getter are passed in, so the kinds differ only in their arguments.
template <typename Object, typename Info>
void F_MapAdd(NUC_MemoryMapRecord* records, u32 capacity, u32* count, UNSIGNED (*established)(),
              UNSIGNED (*pointers)(Object**, UNSIGNED), u32 kind, Info info) {
    const UNSIGNED n = established();
    if (n == 0) return;
    std::vector<Object*> list(n);
    const UNSIGNED got = pointers(list.data(), n);
    // Capacity is tested again for each record because tasks may create objects after
    // NUC_MemoryMapGet has compared the count.
    for (UNSIGNED i = 0; i < got && *count < capacity; ++i) {
        NUC_MemoryMapRecord record{};
        UNSIGNED start = 0, size = 0;
        // An object whose information cannot be read is skipped, so the map may hold fewer records
        // than there are objects.
        if (info(list[i], record.name, &start, &size) != NU_SUCCESS) continue;
        record.kind = kind;
        record.start = start;
        record.size = static_cast<u32>(size);
        NUC_MemoryMapInsert(records, count, &record);
    }
}

// Gives the queue getter the four-argument shape F_MapAdd calls.
STATUS F_QueueArea(NU_QUEUE* queue, char* name, UNSIGNED* start, UNSIGNED* size) {
    return NUC_QueueInfoGet(queue, name, start, size, nullptr);
}

}  // namespace

u16 NUC_MemoryMapGet(NUC_MemoryMapRecord* records, u32 capacity, u32* count) {
    if (records == nullptr || count == nullptr) return NUC_INVALID_ARGUMENT;
    u32 objects = 0;
    NUC_ObjectCountGet(&objects);
    // Returns before *count is cleared, so on this error the caller's count keeps its old value.
    if (capacity < objects) return NUC_ARRAY_TOO_SMALL;
    *count = 0;
    F_MapAdd<NU_TASK>(records, capacity, count, NU_Established_Tasks, NU_Task_Pointers, NUC_KIND_TASK_STACK,
                      NUC_TaskInfoGet);
    F_MapAdd<NU_HISR>(records, capacity, count, NU_Established_HISRs, NU_HISR_Pointers, NUC_KIND_HISR_STACK,
                      NUC_HisrInfoGet);
    F_MapAdd<NU_PARTITION_POOL>(records, capacity, count, NU_Established_Partition_Pools,
                                NU_Partition_Pool_Pointers, NUC_KIND_PARTITION_POOL, NUC_PartitionPoolInfoGet);
    F_MapAdd<NU_PIPE>(records, capacity, count, NU_Established_Pipes, NU_Pipe_Pointers, NUC_KIND_PIPE,
                      NUC_PipeInfoGet);
    F_MapAdd<NU_QUEUE>(records, capacity, count, NU_Established_Queues, NU_Queue_Pointers, NUC_KIND_QUEUE,
                       F_QueueArea);
    return 0;
}

// Also names the system stack, a kind NUC_MemoryMapGet itself adds no record for.
const char* NUC_MemoryKindName(u32 kind) {
    switch (kind) {
        case NUC_KIND_SYS_STACK: return "SYS Stack";
        case NUC_KIND_TASK_STACK: return "Task Stack";
        case NUC_KIND_HISR_STACK: return "HISR Stack";
        case NUC_KIND_PARTITION_POOL: return "Par Pool";
        case NUC_KIND_PIPE: return "Pipe";
        case NUC_KIND_QUEUE: return "Queue";
        default: return "Unknown";
    }
}

// NU_OR adds the request bit to the group and leaves other bits alone. Requests made before the
// snapshot task has consumed the bit merge into one printout.
void NUC_SnapshotTrigger(void) {
    ERR_NUC_NOFAIL(NU_Set_Events(NUC_SnapshotEventGet(), NUC_SNAPSHOT_EVENT, NU_OR), "NUCAPI");
}
