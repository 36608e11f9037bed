// Blink groups: registration, patterns, modes and the stepping timer.
#include <cstdarg>
#include <cstring>

#include "Core/BOS/BOSPRIV.h"
#include "Core/ERR/ERR.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"

namespace {

// Registers blink groups, changes their pattern or mode, and steps the running ones from the timer
// routine. Calls on an existing group find its record by handle through F_Find, while registration
// builds a record first and claims the slot at BOS_G.count only when it has succeeded. The timer
// walks the same slots and advances step and ticks in records that the pattern and mode calls also
// write. A new group starts off, so it does not blink until BOS_GroupModeSet turns it on.
BOS_GroupRecord* F_Find(u16 handle) {
    for (u16 i = 0; i < BOS_G.count; ++i)
        if (BOS_G.slots[i].record != nullptr && BOS_G.slots[i].handle == handle) return BOS_G.slots[i].record;
    return nullptr;
}

bool F_HandleUsed(u16 handle) { return F_Find(handle) != nullptr; }

// Handles come from a running counter, not from the slot index: the first is 0, and after 0xFFFF
// the counter goes on at 1. Values still held by a group are skipped.
u16 F_KeyAllocate(u16* handle) {
    if (BOS_G.count >= BOS_GROUPS_MAX) return BOS_ERR_NO_GROUP;
    for (u32 tries = 0; tries < 0x10000u; ++tries) {
        const u16 candidate = BOS_G.next_handle;
        BOS_G.next_handle = BOS_G.next_handle == 0xFFFF ? 1 : static_cast<u16>(BOS_G.next_handle + 1);
        if (!F_HandleUsed(candidate)) {
            *handle = candidate;
            return 0;
        }
    }
    return BOS_ERR_NO_HANDLE;
}

// Counts the steps before BOS_PATTERN_END, so {1, 2, BOS_PATTERN_END} gives 2 and a null pattern
// 0. An array without the end mark would be read past its end.
u16 F_Length(const s16* pattern) {
    u16 length = 0;
    while (pattern != nullptr && pattern[length] != BOS_PATTERN_END) ++length;
    return length;
}

// Two different points of one group still count as the same output when their table masks are
// equal.
bool F_SameOutput(const IOS_PointHandle& a, const IOS_PointHandle& b) {
    if (a.group != b.group) return false;
    return a.point == b.point || IOS_PointTable[a.point].mask == IOS_PointTable[b.point].mask;
}

// The record being built is in no slot yet, so its first own_count handles are checked separately;
// this catches an output named twice in one call.
bool F_OutputUsed(const IOS_PointHandle& output, const BOS_GroupRecord* own, u16 own_count) {
    for (u16 i = 0; i < own_count; ++i)
        if (F_SameOutput(own->handles[i], output)) return true;
    for (u16 s = 0; s < BOS_G.count; ++s) {
        const BOS_GroupRecord* r = BOS_G.slots[s].record;
        if (r == nullptr || r == own) continue;
        for (u16 i = 0; i < r->outputs; ++i)
            if (F_SameOutput(r->handles[i], output)) return true;
    }
    return false;
}

}  // namespace

u16 BOS_GroupRegister(u16* handle, const s16* pattern, u16 steps, u16 count, ...) {
    if (BOS_G.initialized == 0) return BOS_ERR_NOT_INITIALIZED;
    u16 key = 0;
    const u16 allocated = F_KeyAllocate(&key);
    if (allocated != 0) return allocated;
    const u16 slot = BOS_G.count;
    VBS_Printf(VBS_DEBUG | BOS_SUBSYSTEM_ID, "Index %i assigned to new group\n", static_cast<int>(slot));
    void* memory = nullptr;
    if (UTL_BufferFalloc(&memory, sizeof(BOS_GroupRecord), NU_NO_SUSPEND, 0xAA) != 0 || memory == nullptr)
        ERR_FatalError(BOS_ERR_NOT_INITIALIZED, ERR_RESTART_FIRMWARE, "Failed to Allocate Memory for BOS group",
                       "BOSAPI", __LINE__);
    BOS_GroupRecord* r = static_cast<BOS_GroupRecord*>(memory);
    u16 status = 0;
    if (count > BOS_OUTPUTS_MAX) status = BOS_ERR_TOO_MANY_OUTPUTS;
    if (status == 0) {
        r->mode = BOS_MODE_OFF;
        r->pattern = pattern;
        r->length = F_Length(pattern);
        r->step = 0;
        r->ticks = 0;
        r->steps = steps;
        r->outputs = 0;
        va_list args;
        va_start(args, count);
        for (u16 i = 0; i < count; ++i) {
            const char* name = va_arg(args, const char*);
            IOS_PointHandle output{};
            IOS_PointFind(name, &output, 1);
            if (status == 0 && F_OutputUsed(output, r, r->outputs)) status = BOS_ERR_OUTPUT_USED;
            if (status == 0) r->handles[r->outputs++] = output;
        }
        va_end(args);
    }
    if (status != 0) {
        // The slot stays free and the caller's handle untouched.
        UTL_BufferFree(r);
        return status;
    }
    // The slot is filled before count grows, because F_Find and the timer loop take count as their
    // limit.
    BOS_G.slots[slot] = BOS_Slot{key, r};
    ++BOS_G.count;
    if (handle != nullptr) *handle = key;
    return 0;
}

u16 BOS_GroupPatternSet(u16 handle, const s16* pattern, u16 steps) {
    BOS_GroupRecord* r = F_Find(handle);
    if (r == nullptr) return BOS_ERR_HANDLE;
    // Only the pointer is kept, so the array must stay valid while the group uses it. The mode is
    // untouched: a group put on hold by a one-step pattern needs BOS_MODE_ON again.
    r->pattern = pattern;
    r->length = F_Length(pattern);
    r->steps = steps;
    r->step = 0;
    r->ticks = 0;
    return 0;
}

u16 BOS_GroupModeSet(u16 handle, u16 mode) {
    BOS_GroupRecord* r = F_Find(handle);
    if (r == nullptr) return BOS_ERR_HANDLE;
    switch (mode) {
    case BOS_MODE_ON:
        if (BOS_G.timer_created != 0 && BOS_G.timer_enabled == 0) {
            NU_Control_Timer(&BOS_G.timer, NU_ENABLE_TIMER);
            BOS_G.timer_enabled = 1;
        }
        // step and ticks are kept, so a held or switched-off group resumes where it stopped.
        r->mode = BOS_MODE_ON;
        return 0;
    case BOS_MODE_OFF:
        for (u16 i = 0; i < r->outputs; ++i) IOS_PointWrite(&r->handles[i], 0);
        r->mode = BOS_MODE_OFF;
        return 0;
    case BOS_MODE_HOLD:
        r->mode = BOS_MODE_HOLD;
        return 0;
    default:
        return BOS_ERR_MODE;
    }
}

u16 BOS_GroupModeGet(u16 handle, u16* mode) {
    const BOS_GroupRecord* r = F_Find(handle);
    if (r == nullptr) return BOS_ERR_HANDLE;
    if (mode != nullptr) *mode = r->mode;
    return 0;
}

void BOS_TimerExpire(UNSIGNED) {
    for (u16 s = 0; s < BOS_G.count; ++s) {
        BOS_GroupRecord* r = BOS_G.slots[s].record;
        if (r == nullptr || r->mode != BOS_MODE_ON || r->length == 0 || r->steps == 0) continue;
        // steps counts timer expiries per pattern step: with 3, the outputs are written on every
        // third expiry.
        if (++r->ticks != r->steps) continue;
        r->ticks = 0;
        const u16 n = r->step;
        r->step = static_cast<u16>(r->step + 1 >= r->length ? 0 : r->step + 1);
        // A step value of 5 with three outputs turns outputs 0 and 2 on and output 1 off.
        const u16 bits = static_cast<u16>(r->pattern[n]);
        for (u16 j = 0; j < r->outputs; ++j) IOS_PointWrite(&r->handles[j], (bits >> j) & 1u);
        // A one-step pattern is written once; hold then ends the stepping and leaves the outputs
        // as written.
        if (r->length == 1) r->mode = BOS_MODE_HOLD;
    }
}
