// Status groups: registration, flag evaluation, group decisions, masking.
#include <cctype>
#include <cstring>

#include "Core/MON/MON.h"
#include "Core/NUC/NUC.h"
#include "Core/SST/SSTPRIV.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"

namespace {

bool F_NameEqualNoCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    // True only when both names ended together, so a name that is merely the start of the other
    // does not match.
    return *a == *b;
}

bool F_Contains(const char* text, const char* part) {
    const size_t n = std::strlen(part);
    for (; *text != '\0'; ++text) {
        size_t i = 0;
        while (i < n && text[i] != '\0' &&
               std::tolower(static_cast<unsigned char>(text[i])) == std::tolower(static_cast<unsigned char>(part[i])))
            ++i;
        if (i == n) return true;
    }
    return false;
}

bool F_Digital(const SST_MasterEntry& e) {
    return e.row->kind == SST_KIND_DIGITAL_INPUT || e.row->kind == SST_KIND_DIGITAL_OUTPUT;
}

// Returns the new item's index, or SST_ERR_INTERNAL when no memory is left. The array grows from 4
// to 8 to 16 items and moves each time, so groups keep entry and item indices in SST_FlagRef
// instead of pointers to items.
u16 F_ItemAppend(u16 index, const SST_FlagItem& item) {
    SST_MasterEntry& e = SST_G.entries[index];
    if (e.count == e.capacity) {
        const u16 capacity = static_cast<u16>(e.capacity == 0 ? 4 : e.capacity * 2);
        void* grown = nullptr;
        // The old array stays in place until its contents are copied, so a failed allocation
        // leaves the entry with its existing items.
        if (UTL_BufferAlloc(&grown, sizeof(SST_FlagItem) * capacity, NU_NO_SUSPEND) != 0 || grown == nullptr)
            return SST_ERR_INTERNAL;
        if (e.count != 0) std::memcpy(grown, e.items, sizeof(SST_FlagItem) * e.count);
        if (e.items != nullptr) UTL_BufferFree(e.items);
        e.items = static_cast<SST_FlagItem*>(grown);
        e.capacity = capacity;
    }
    e.items[e.count] = item;
    return e.count++;
}

// Checks one definition against its master row; 0 or the code (printed).
u16 F_DefinitionCheck(const SST_FlagDef& def, u16* entry) {
    const u16 index = SSTUTIL_EntryFind(def.name, false);
    if (index == SST_NONE) {
        MON_Printf("SST: Could not find I/O '%s'\n", def.name);
        return SST_ERR_IO_NOT_FOUND;
    }
    *entry = index;
    const u32 kind = SST_G.entries[index].row->kind;
    if (kind == SST_KIND_DIGITAL_INPUT || kind == SST_KIND_DIGITAL_OUTPUT) {
        // Only high is compared with a digital reading later, in SST_EntryEvaluate, so low is not
        // checked here.
        if (def.high > 1) {
            MON_Printf("SST: Invalid digital range:  %lu must be 0 or 1\n", def.high);
            return SST_ERR_DIGITAL_VALUE;
        }
    } else if (kind == SST_KIND_ANALOG_INPUT) {
        if (def.high < def.low) {
            MON_Printf("SST: Invalid analog range:  %lu not less than %lu\n", def.low, def.high);
            return SST_ERR_ANALOG_RANGE;
        }
    } else {
        MON_Printf("SST: Invalid I/O type %lu\n", kind);
        return SST_ERR_IO_TYPE;
    }
    if (def.rank == 0) {
        MON_Printf("SST: Invalid priority level %lu\n", static_cast<u32>(def.rank));
        return SST_ERR_PRIORITY;
    }
    return 0;
}

// A group whose name says it guards safety makes its points safety points
// (their bypass then needs the expert level).
bool F_SafetyClass(const char* name) {
    // The words match anywhere in the name and in either case, so "Front Hood" counts through
    // "hood".
    return F_Contains(name, "safety") || F_Contains(name, "panel") || F_Contains(name, "hood") ||
           F_Contains(name, "override");
}

void F_Callback(SST_StatusGroup* group) {
    if (group->callback != nullptr) group->callback(group);
}

}  // namespace

// ---- Registration ------------------------------------------------------------------

u16 SST_StatusGroupRegister(const char* name, const SST_FlagDef* flags, SST_StatusGroup** group) {
    // This test comes first, so after initialisation the mode code is returned even for null
    // arguments; the name may still be null here and is replaced for the message.
    if (NUC_InitializingGet() == 0) {
        MON_Printf("SST: Cannot register '%s' after initialization\n", name != nullptr ? name : "");
        return SST_ERR_NOT_INIT_MODE;
    }
    if (name == nullptr || flags == nullptr || group == nullptr) {
        MON_Printf("SST: NULL parameter given to SST_StatusGroupRegister\n");
        return SST_ERR_PARAMETER;
    }
    // The definitions are looked up in the master entries, so these must exist before the checks.
    // If there are none afterwards, registration ends before *group is set.
    SSTUTIL_MasterBuild();
    if (SST_G.entries == nullptr) return SST_ERR_INTERNAL;

    void* memory = nullptr;
    if (UTL_BufferAlloc(&memory, sizeof(SST_StatusGroup), NU_NO_SUSPEND) != 0 || memory == nullptr)
        return SST_ERR_INTERNAL;
    SST_StatusGroup* g = static_cast<SST_StatusGroup*>(memory);
    std::memset(g, 0, sizeof *g);
    g->name = name;
    g->flags = flags;
    // With these values and a zero status and flag count, a group that fails its checks below can
    // still be queried: it reports 0, and SST_GroupRecompute finds no flags.
    g->rank = SST_NONE;
    g->entry = SST_NONE;
    g->item = SST_NONE;
    u16 count = 0;
    while (flags[count].name != nullptr) ++count;
    *group = g;

    // Every definition is checked before any is added, so that a group that
    // fails leaves the master entries as they were.
    u16 entries[SST_MASTER_ROWS + 1];
    // Entry numbers found while checking are kept for the second pass. Definitions beyond the
    // array's size are still checked, and their entry is looked up again when they are added.
    u16 checked = 0;
    for (u16 i = 0; i < count; ++i) {
        u16 entry = SST_NONE;
        const u16 status = F_DefinitionCheck(flags[i], &entry);
        if (status != 0) return status;
        if (checked < SST_MASTER_ROWS + 1) entries[checked++] = entry;
    }
    void* refs = nullptr;
    if (count != 0) {
        if (UTL_BufferAlloc(&refs, sizeof(SST_FlagRef) * count, NU_NO_SUSPEND) != 0 || refs == nullptr)
            return SST_ERR_INTERNAL;
    }
    g->refs = static_cast<SST_FlagRef*>(refs);
    const bool safety = F_SafetyClass(name);
    for (u16 i = 0; i < count; ++i) {
        const SST_FlagDef& def = flags[i];
        const u16 entry = i < checked ? entries[i] : SSTUTIL_EntryFind(def.name, false);
        SST_MasterEntry& e = SST_G.entries[entry];
        SST_FlagItem item{};
        item.low = def.low;
        item.high = def.high;
        item.rank = def.rank;
        item.error = def.error;
        item.group = g;
        item.option = def.option;
        const u16 index = F_ItemAppend(entry, item);
        if (index == SST_ERR_INTERNAL) return SST_ERR_INTERNAL;
        // Starts the point at a value this definition accepts, in step with the item's status of
        // 0. For analog points that is the middle: limits 100 and 200 give 150. Adding half the
        // difference avoids the overflow that (low + high) / 2 could have.
        e.last = F_Digital(e) ? def.high : def.low + (def.high - def.low) / 2;
        g->refs[i] = SST_FlagRef{entry, index};
        if (safety && e.found != 0 && F_Digital(e)) IOS_SafetyPointMark(&e.handle);
    }
    // The group joins the list with its count and references complete, so a walk from SST_G.first
    // meets finished groups. Adding at the tail keeps registration order.
    g->flag_count = count;
    if (SST_G.last != nullptr) SST_G.last->next = g;
    else SST_G.first = g;
    SST_G.last = g;
    return 0;
}

u16 SST_StatusGroupCallbackSet(SST_StatusGroup* group, SST_GroupCallback callback) {
    if (group == nullptr) return SST_ERR_HANDLE;
    // A null callback is refused, so a callback can be replaced through here but not removed.
    if (callback == nullptr) return SST_ERR_PARAMETER;
    group->callback = callback;
    return 0;
}

u16 SST_StatusGet(SST_StatusGroup* group, SST_StatusRecord* record) {
    if (group == nullptr) return SST_ERR_HANDLE;
    // The record is written only when a flag decides; for status 0 it keeps what the caller had in
    // it. The entry test also keeps SST_NONE from being used as an index.
    if (group->status != 0 && record != nullptr && group->entry < SST_G.entry_count) {
        const SST_MasterEntry& e = SST_G.entries[group->entry];
        const SST_FlagItem& item = e.items[group->item];
        std::memset(record, 0, sizeof *record);
        record->kind = e.row->kind;
        record->description = e.row->description;
        record->name = e.row->name;
        record->option = item.option;
        if (F_Digital(e)) {
            record->low = item.option;
        } else {
            record->low = item.low;
            record->high = item.high;
            record->reading = e.last;
        }
    }
    return group->status;
}

// ---- Evaluation ----------------------------------------------------------------------

void SST_GroupRecompute(SST_StatusGroup* group) {
    // The decision is rebuilt from the item states alone, without a callback; SST_GroupUpdate
    // makes that call. Masked flags drop out because their status is 0.
    group->status = 0;
    group->rank = SST_NONE;
    group->entry = SST_NONE;
    group->item = SST_NONE;
    for (u16 i = 0; i < group->flag_count; ++i) {
        const SST_FlagRef ref = group->refs[i];
        const SST_MasterEntry& e = SST_G.entries[ref.entry];
        const SST_FlagItem& item = e.items[ref.item];
        if (e.enabled == 0 || item.status == 0) continue;
        // Lower numbers win and a tie keeps the flag listed first: deviating flags of rank 3, 1
        // and 1 leave the second one deciding.
        if (group->rank != SST_NONE && item.rank >= group->rank) continue;
        group->status = item.status;
        group->rank = item.rank;
        group->entry = ref.entry;
        group->item = ref.item;
    }
}

// Takes one flag's change into the group. A caller reporting a cleared flag must already have set
// the item's status to 0 or disabled its entry, since the recompute would otherwise choose it
// again.
void SST_GroupUpdate(SST_StatusGroup* group, u16 status, u16 rank, u16 entry, u16 item) {
    if (status != 0) {
        // A new fault takes over only with a strictly lower rank number; on a tie the one already
        // deciding stays, and no callback runs.
        if (group->rank != SST_NONE && rank >= group->rank) return;
        group->status = status;
        group->rank = rank;
        group->entry = entry;
        group->item = item;
    } else {
        // A cleared flag matters only if it was the deciding one. If rank 1 clears while a rank 2
        // fault remains, the recompute brings rank 2 forward and the callback sees that status.
        if (group->rank != rank || group->entry != entry || group->item != item) return;
        SST_GroupRecompute(group);
    }
    F_Callback(group);
}

void SST_EntryEvaluate(u16 index, u32 value, u8 masked) {
    SST_MasterEntry& e = SST_G.entries[index];
    e.last = value;
    e.masked = masked;
    for (u16 i = 0; i < e.count; ++i) {
        SST_FlagItem& item = e.items[i];
        u16 status = 0;
        // A masked point counts as good for each of its items. Otherwise a digital reading must
        // equal high, and analog limits are inclusive: with 100 to 200, both ends pass and 201
        // gives the item's error.
        if (masked == 0) {
            if (F_Digital(e)) status = value == item.high ? 0 : item.error;
            else status = value < item.low || value > item.high ? item.error : 0;
        }
        // Only a change of state goes on to the group, so a steady fault does not repeat the
        // callback.
        if (status == item.status) continue;
        item.status = status;
        // While updates are held, the item's new status is still recorded, where
        // SST_GroupRecompute can read it later.
        if (SST_G.hold_updates == 0) SST_GroupUpdate(item.group, status, item.rank, index, i);
    }
}

void SSTUTIL_EntryRead(u16 index, u32* value, u8* masked) {
    const SST_MasterEntry& e = SST_G.entries[index];
    if (F_Digital(e)) {
        *masked = IOS_PointBypassGet(&e.handle);
        *value = IOS_PointRead(&e.handle);
    } else {
        *masked = IOS_GroupBypassGet(&e.handle.group);
        *value = IOS_GroupRead(&e.handle.group);
    }
}

// Bits 0 to 30 each stand for every 31st master entry: bit 3 covers entries 3, 34, 65 and so on.
// Bit 31 asks for a pass over the polled list, and both kinds may be set in one call.
void SST_Scan(u32 bits) {
    for (u16 b = 0; b < 31; ++b) {
        if ((bits & (1u << b)) == 0) continue;
        for (u16 i = b; i < SST_G.entry_count; i = static_cast<u16>(i + 31)) {
            SST_MasterEntry& e = SST_G.entries[i];
            if (e.enabled == 0 || e.found == 0 || e.row->kind != SST_KIND_DIGITAL_INPUT) continue;
            u32 value = 0;
            u8 masked = 0;
            SSTUTIL_EntryRead(i, &value, &masked);
            if (value == e.last && masked == e.masked) continue;
            VBS_Printf(0xF044, "%s <-- %s\n", value != 0 ? "ON " : "OFF", e.row->name);
            SST_EntryEvaluate(i, value, masked);
        }
    }
    if ((bits & 0x80000000u) == 0) return;
    for (u16 i = SST_G.polled_first; i != SST_NONE; i = SST_G.entries[i].next_polled) {
        SST_MasterEntry& e = SST_G.entries[i];
        if (e.enabled == 0 || e.count == 0 || e.found == 0) continue;
        // The countdown restarts at half the period, so a period of 10 ticks means one reading
        // every 5 passes: four passes count 5 down to 1 and the fifth reads. Periods up to 3 are
        // read on each pass.
        if (e.countdown > 1) {
            --e.countdown;
            continue;
        }
        e.countdown = e.row->period / 2;
        u32 value = 0;
        u8 masked = 0;
        SSTUTIL_EntryRead(i, &value, &masked);
        if (value == e.last && masked == e.masked) continue;
        if (e.row->kind == SST_KIND_DIGITAL_OUTPUT)
            VBS_Printf(0xF044, "%s --> %s\n", value != 0 ? "ON " : "OFF", e.row->name);
        SST_EntryEvaluate(i, value, masked);
    }
}

void SST_EvaluateAll(void) {
    for (u16 i = 0; i < SST_G.entry_count; ++i) {
        const SST_MasterEntry& e = SST_G.entries[i];
        if (e.enabled == 0 || e.found == 0) continue;
        u32 value = 0;
        u8 masked = 0;
        SSTUTIL_EntryRead(i, &value, &masked);
        // Evaluated without first comparing with the last value. The recorded mask is passed on,
        // so this pass leaves the entry's mask as it was.
        SST_EntryEvaluate(i, value, e.masked);
    }
}

// ---- Monitoring and masking -------------------------------------------------------------

u16 SST_FlagMonitorEnable(const char* name, u8 on) {
    if (name == nullptr || SST_G.entries == nullptr) return 0;
    // The loop runs on after a match, so entries that share the name are all switched. An unknown
    // name changes nothing and still returns 0.
    for (u16 i = 0; i < SST_G.entry_count; ++i) {
        SST_MasterEntry& e = SST_G.entries[i];
        if (!F_NameEqualNoCase(name, e.row->name)) continue;
        // Set before the group updates below, because SST_GroupRecompute passes over disabled
        // entries. Until the scanner has started, this flag is all that changes.
        e.enabled = on != 0 ? 1 : 0;
        if (SST_G.started == 0 || e.found == 0) continue;
        if (on != 0) {
            u32 value = 0;
            u8 masked = 0;
            SSTUTIL_EntryRead(i, &value, &masked);
            SST_EntryEvaluate(i, value, e.masked);
        } else {
            for (u16 k = 0; k < e.count; ++k)
                if (e.items[k].group->status != 0)
                    SST_GroupUpdate(e.items[k].group, 0, e.items[k].rank, i, k);
        }
    }
    return 0;
}

u16 SST_FlagMaskSet(const char* name, u8 on) {
    const u16 index = name != nullptr && SST_G.entries != nullptr ? SSTUTIL_EntryFind(name, true) : SST_NONE;
    if (index == SST_NONE) return SST_ERR_IO_NOT_FOUND;
    return SSTUTIL_MaskIndex(index, on);
}

u16 SSTUTIL_MaskIndex(u16 index, u8 on) {
    SST_MasterEntry& e = SST_G.entries[index];
    // An entry that is disabled or not found gets its mask recorded only; the I/O bypass is left
    // alone.
    if (e.enabled == 0 || e.found == 0) {
        e.masked = on != 0 ? 1 : 0;
        return 0;
    }
    u16 status = 0;
    if (F_Digital(e)) status = on != 0 ? IOS_PointBypassOn(&e.handle) : IOS_PointBypassOff(&e.handle);
    else status = on != 0 ? IOS_GroupBypassOn(&e.handle.group) : IOS_GroupBypassOff(&e.handle.group);
    if (status != 0) return status;
    if (SST_G.started != 0) {
        u32 value = 0;
        u8 masked = 0;
        SSTUTIL_EntryRead(index, &value, &masked);
        // Evaluated with the requested mask, so masking clears the entry's faults at once and
        // unmasking raises them again if the reading still deviates.
        SST_EntryEvaluate(index, value, on != 0 ? 1 : 0);
    }
    return 0;
}

u16 SST_BypassChanged(const char* name, u8 on) {
    if (SST_G.entries == nullptr) return 0;
    for (u16 i = 0; i < SST_G.entry_count; ++i) {
        SST_MasterEntry& e = SST_G.entries[i];
        // A null name applies the change to all entries. Unlike SSTUTIL_MaskIndex, this routine
        // sets no bypass itself; it brings the entries into line with the given state.
        if (name != nullptr && !F_NameEqualNoCase(name, e.row->name)) continue;
        if (e.enabled == 0 || e.found == 0 || SST_G.started == 0) {
            e.masked = on != 0 ? 1 : 0;
            continue;
        }
        u32 value = 0;
        u8 masked = 0;
        SSTUTIL_EntryRead(i, &value, &masked);
        SST_EntryEvaluate(i, value, on != 0 ? 1 : 0);
    }
    return 0;
}

// ---- Inspection -------------------------------------------------------------------------

SST_StatusGroup* SST_GroupFirst(void) { return SST_G.first; }

SST_StatusGroup* SST_GroupByName(const char* name) {
    // The first registered match wins; a null name ends the loop at once and gives null.
    for (SST_StatusGroup* g = SST_G.first; g != nullptr && name != nullptr; g = g->next)
        if (F_NameEqualNoCase(name, g->name)) return g;
    return nullptr;
}

u8 SST_StartedGet(void) { return SST_G.started; }

u16 SST_EntryStateGet(const char* name, u8* enabled, u8* masked, u32* last_value) {
    const u16 index = name != nullptr && SST_G.entries != nullptr ? SSTUTIL_EntryFind(name, true) : SST_NONE;
    if (index == SST_NONE) return SST_ERR_IO_NOT_FOUND;
    const SST_MasterEntry& e = SST_G.entries[index];
    if (enabled != nullptr) *enabled = e.enabled;
    if (masked != nullptr) *masked = e.masked;
    if (last_value != nullptr) *last_value = e.last;
    return 0;
}

// SST_Scan does not advance this count itself, so calling it directly leaves the number unchanged.
u32 SST_ScanCountGet(void) { return SST_G.scans; }
