// The built-in health elements and their checks: board temperature, message
// and workstation buffer pools, task and HISR stacks.
#include <cstring>

#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/HLT/HLTPRIV.h"
#include "Core/NUC/NUC.h"
#include "Core/VBS/VBS.h"
#include "Job/RIF/RIF.h"

namespace {

// Registers a fixed table of health elements and supplies their check routines. Each check
// receives its element's id, takes its measurement and writes the outcome to the element it finds
// under that id. The temperature check rewrites the status on each run; the pool and stack checks
// only set it when something is newly low, and keep flags so that one shortage is printed once.
// Registration belongs in the initialising phase, while the stack records are built at the first
// stack check.
constexpr VBS_Code F_SERVICE = VBS_SERVICE | HLT_SUBSYSTEM_ID;
// Takes the resource's name, the kind of shortage and the percentage left, in that order.
const char F_LOW_LINE[] = "%s:  %s - %u%% remaining\n";
constexpr u8 F_STACK_FILL = 0xAA;

// One row of the built-in table; status 36804 ends it.
struct F_Builtin {
    u16 id;
    const char* description;
    u16 status;
    u32 timeout;
    // Runs before the element is added; null when there is nothing to prepare.
    void (*setup)(void);
    HLT_Routine check;
    u16 argument_count;
    u32 argument1;
    u32 argument2;
    u32 detail;
    u16** status_ref;
};

u16* F_TemperatureStatus = nullptr;
u16* F_PoolStatus = nullptr;
u16* F_StackStatus = nullptr;

// Rows are registered in this order. The loop stops at the first HLT_ERR_INTERNAL status, so a
// real row must not start with that status or it and the rows after it would be left out.
const F_Builtin F_BUILTINS[] = {
    {HLT_ID_TEMPERATURE, "Board Temperature", 0, 6000, nullptr, HLTUTIL_TemperatureCheck, 0, 0, 0, 0,
     &F_TemperatureStatus},
    {HLT_ID_RESOURCES, "MSG/RIF Resources", 0, 200, nullptr, HLTUTIL_PoolCheck, 0, 0, 0, 0, &F_PoolStatus},
    {HLT_ID_STACKS, "Stack Resources", 0, 600, nullptr, HLTUTIL_StackCheck, 0, 0, 0, 0, &F_StackStatus},
    {0, nullptr, HLT_ERR_INTERNAL, 0, nullptr, nullptr, 0, 0, 0, 0, nullptr},
};

// Pools: a reported pool is not looked at again. The workstation buffers
// start reported, so they are never checked.
enum { F_POOL_MESSAGES, F_POOL_STRINGS, F_POOL_RIF, F_POOLS };
// Indexed by the enum above, as is F_PoolReported, so a new pool needs an entry at the same
// position in both.
const char* const F_POOL_NAMES[F_POOLS] = {"MSG Messages", "MSG String", "RIF Buffers"};
bool F_PoolReported[F_POOLS] = {false, false, true};

// Stacks: one record per task and HISR known at the first run.
struct F_StackRecord {
    // A NU_TASK or a NU_HISR; the hisr flag decides which cast and which kernel query are used.
    void* object;
    bool hisr;
    u8 threshold;
    bool reported;
};
// Stays null with a count of 0 when the collection fails; the stack check then has nothing to loop
// over.
F_StackRecord* F_Stacks = nullptr;
u32 F_StackCount = 0;
bool F_StacksCollected = false;

void F_StatusSet(u16 id, u16 status) {
    HLT_HealthElement* e = HLTCORE_ElementFind(id);
    if (e != nullptr) e->status = status;
}

// True when the pool is newly found low.
bool F_PoolLow(u32 pool, u32 total, u32 free_count) {
    // The test for an empty total also keeps the division below from dividing by zero.
    if (F_PoolReported[pool] || total == 0) return false;
    // Whole percent, rounded down: 7 free of 60 gives 700 / 60 = 11.
    const u32 percent = free_count * 100 / total;
    if (percent >= HLT_POOL_THRESHOLD) return false;
    F_PoolReported[pool] = true;
    VBS_Printf(F_SERVICE, F_LOW_LINE, F_POOL_NAMES[pool], "Resource Pool Low", percent);
    return true;
}

// One buffer serves two purposes: capacity records, then capacity pointers as scratch space for
// the kernel's lists. With 12 tasks and 3 HISRs that is 15 records followed by 15 pointers.
void F_StacksCollect(void) {
    const UNSIGNED tasks = NU_Established_Tasks();
    const UNSIGNED hisrs = NU_Established_HISRs();
    const u32 capacity = static_cast<u32>(tasks + hisrs);
    void* memory = nullptr;
    if (capacity == 0 ||
        UTL_BufferFalloc(&memory, capacity * static_cast<u32>(sizeof(F_StackRecord) + sizeof(void*)), NU_NO_SUSPEND,
                         0) != 0 ||
        memory == nullptr)
        return;
    F_Stacks = static_cast<F_StackRecord*>(memory);
    void** pointers = reinterpret_cast<void**>(F_Stacks + capacity);
    const UNSIGNED task_count = NU_Task_Pointers(reinterpret_cast<NU_TASK**>(pointers), tasks);
    for (UNSIGNED i = 0; i < task_count; ++i) F_Stacks[F_StackCount++] = {pointers[i], false, HLT_STACK_THRESHOLD, false};
    // Reuses the scratch space; the task pointers have already been copied into their records.
    const UNSIGNED hisr_count = NU_HISR_Pointers(reinterpret_cast<NU_HISR**>(pointers), hisrs);
    for (UNSIGNED i = 0; i < hisr_count && F_StackCount < capacity; ++i)
        F_Stacks[F_StackCount++] = {pointers[i], true, HLT_STACK_THRESHOLD, false};
}

// The stack's never-used bytes: the kernel's minimum free figure, lowered to
// the run of untouched fill bytes at the stack's low end when the area was
// filled at creation (stacks grow downwards).
u32 F_StackFree(VOID* base, UNSIGNED size, UNSIGNED minimum) {
    u32 free_bytes = static_cast<u32>(minimum);
    const u8* bytes = static_cast<const u8*>(base);
    // A different first byte means that the area was not filled or that the stack has reached its
    // low end; the kernel's figure then stands alone.
    if (bytes != nullptr && size != 0 && bytes[0] == F_STACK_FILL) {
        // With a minimum of 300, a run of 250 fill bytes gives 250, while a run of 400 leaves 300.
        u32 untouched = 0;
        while (untouched < size && bytes[untouched] == F_STACK_FILL) ++untouched;
        if (untouched < free_bytes) free_bytes = untouched;
    }
    return free_bytes;
}

}  // namespace

void HLT_MiscElementsRegister(void) {
    if (NUC_InitializingGet() == 0)
        ERR_FirmwareErrorReport(HLT_ERR_INTERNAL, ERR_RESTART_FIRMWARE,
                                "HLTTask has started before misc. elements have registered");
    for (const F_Builtin* row = F_BUILTINS; row->status != HLT_ERR_INTERNAL; ++row) {
        if (row->setup != nullptr) row->setup();
        const u16 status = HLT_ElementAdd(row->id, row->description, row->status, row->timeout, row->check,
                                          row->argument_count, row->argument1, row->argument2, row->detail,
                                          row->status_ref);
        if (status != 0)
            ERR_FirmwareErrorReport(HLT_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "Failed to add HLT health entries");
        // Looked up by id because HLT_ElementAdd answers only a status, not the element.
        HLTCORE_ElementRestart(HLTCORE_ElementFind(row->id));
    }
}

void HLTUTIL_TemperatureCheck(u16 id, u16, u32, u32) {
    u8 state = 0;
    s16 reading = 0;
    u16 status = TARNX_Lm83HealthInfoGet(&state, &reading);
    // A failed reading skips the state and its error code becomes the element's status.
    if (status == 0) {
        switch (state) {
            case 1: status = 0; break;
            case 2: status = HLT_ERR_TEMP_HIGH; break;
            case 3: status = HLT_ERR_TEMP_MAX; break;
            default:
                ERR_FirmwareErrorReport(HLT_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "Unknown Temperature Status Detected");
        }
    }
    HLT_HealthElement* e = HLTCORE_ElementFind(id);
    if (e == nullptr) return;
    e->status = status;
    // Widened through s32 to keep the sign: -5 is stored as 0xFFFFFFFB.
    e->detail = static_cast<u32>(static_cast<s32>(reading));
}

void HLTUTIL_PoolCheck(u16 id, u16, u32, u32) {
    bool low = false;
    MSG_PoolInfo info = {};
    if (MSG_PoolInfoGet(&info) == 0) {
        // The call stands before the || so that it runs whatever low already is; the other way
        // round, a low message pool would hide the string pool.
        low = F_PoolLow(F_POOL_MESSAGES, info.msg_total, info.msg_free) || low;
        low = F_PoolLow(F_POOL_STRINGS, info.str_total, info.str_free) || low;
    }
    if (!F_PoolReported[F_POOL_RIF]) {
        u16 total = 0, in_use = 0, high_water = 0;
        if (RIF_BufferUsageGet(&total, &in_use, &high_water) == 0 && in_use <= total)
            low = F_PoolLow(F_POOL_RIF, total, total - in_use) || low;
    }
    // A run that finds nothing new leaves the earlier status in place.
    if (low) F_StatusSet(id, HLT_ERR_RESOURCE_LOW);
}

void HLTUTIL_StackCheck(u16 id, u16, u32, u32) {
    if (!F_StacksCollected) {
        F_StacksCollect();
        // Set even when the collection failed, so it is tried once only. Tasks and HISRs created
        // later are not watched.
        F_StacksCollected = true;
    }
    bool low = false;
    for (u32 i = 0; i < F_StackCount; ++i) {
        F_StackRecord& r = F_Stacks[i];
        if (r.reported) continue;
        CHAR name[NU_MAX_NAME + 1] = {};
        VOID* base = nullptr;
        UNSIGNED size = 0, minimum = 0, scheduled = 0;
        STATUS status;
        if (r.hisr) {
            DATA_ELEMENT priority;
            status = NU_HISR_Information(static_cast<NU_HISR*>(r.object), name, &scheduled, &priority, &base, &size,
                                         &minimum);
        } else {
            DATA_ELEMENT state;
            OPTION priority, preempt;
            UNSIGNED slice;
            status = NU_Task_Information(static_cast<NU_TASK*>(r.object), name, &state, &scheduled, &priority,
                                         &preempt, &slice, &base, &size, &minimum);
        }
        // An object that cannot be queried is passed over but not marked, so the next run asks
        // again. The size test guards the division.
        if (status != NU_SUCCESS || size == 0) continue;
        // The product is formed in 64 bits so that a large stack cannot overflow it; 300 free
        // bytes of 2000 give 15.
        const u32 percent = static_cast<u32>(static_cast<u64>(F_StackFree(base, size, minimum)) * 100 / size);
        if (percent >= r.threshold) continue;
        r.reported = true;
        low = true;
        VBS_Printf(F_SERVICE, F_LOW_LINE, name, r.hisr ? "HISR stack resource low" : "Task stack resource low",
                   percent);
    }
    if (low) F_StatusSet(id, HLT_ERR_RESOURCE_LOW);
}
