// Storage API: argument checks, the STGBLOCK lock, durability of every change
// and the reaction to corruption.
//
// Each locked call is one transaction: the engine changes the images in
// memory, then every changed image is saved once. A call that fails changes
// nothing: a half-done change (a repair or an optimisation that stopped
// midway) is undone, never saved. When a save fails the medium goes back to
// what its file holds and the call answers STG_ERR_SAVE_FAILED. While the
// firmware starts, saves can be held and made once (STG_SavesHold).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/NUC/NUC.h"
#include "Core/STG/STGPRIV.h"
#include "Platform/Kernel/KERNEL.h"

u32 STG_OptionsWord = STG_OPTIONS;

// Shared with the start-up (STGINIT).
STGCORE_Medium STGAPI_Flash = {};
STGCORE_Medium STGAPI_Bbram = {};
STGCORE_Medium STGAPI_Temp = {};
NU_SEMAPHORE STGAPI_Lock = {};

namespace {

const char F_File[] = "STGAPI";

u32 F_Holds = 0;  // STG_SavesHold calls not yet released

// What a failed save must undo besides the image itself.
struct F_MediumState {
    u32 write_offset;
    u32 map[2];
    u16 state[2];
};

struct F_Call {
    bool locked;
    bool changes;  // the call may change a medium
    F_MediumState flash;
    F_MediumState bbram;
};

F_MediumState F_StateOf(const STGCORE_Medium& m) {
    return F_MediumState{m.write_offset, {m.map[0], m.map[1]}, {m.state[0], m.state[1]}};
}

// recompute: the image went back to the file, which may predate the call
// (saves held at start-up): the write offset is found again from the records.
void F_StateRestore(STGCORE_Medium& m, const F_MediumState& s, bool recompute) {
    m.write_offset = s.write_offset;
    m.map[0] = s.map[0];
    m.map[1] = s.map[1];
    m.state[0] = s.state[0];
    m.state[1] = s.state[1];
    if (recompute && m.size != 0 && s.write_offset != STGCORE_OFFSET_NONE) STGCORE_UsedRecompute(&m);
    if (m.capacity > 0 && m.index != nullptr && STGCORE_IndexBuild(&m) != 0)
        ERR_FatalError(STG_ERR_INDEX_FULL, 1,
                       m.id == STG_MEDIUM_FLASH ? "Failed to allocate Flash RAM table" : "Failed to allocate BBRAM RAM table",
                       F_File, __LINE__);
}

// A start-up repair that left records out: the file as it was is kept beside
// the repaired one, so that nothing it held is destroyed.
void F_KeepFileWhenLost(const STGCORE_Medium& m) {
    const STGCORE_Report* r = m.report;
    if (r == nullptr) return;
    if (STGCORE_ReportAnyLost(*r) || STGMEDIA_CutNoteGet(m.id) != nullptr) STGMEDIA_KeepFile(m.id);
}

// While the firmware initialises no task runs and no lock is taken. Outside
// a task (a HISR) the call must not wait.
u16 F_Begin(F_Call* call, bool changes) {
    call->locked = false;
    call->changes = changes;
    if (!NUC_InitializingGet()) {
        const UNSIGNED suspend = (NU_Current_Task_Pointer() != nullptr) ? NU_SUSPEND : NU_NO_SUSPEND;
        if (NU_Obtain_Semaphore(&STGAPI_Lock, suspend) != NU_SUCCESS) return STG_ERR_BLOCKED;
        call->locked = true;
    }
    call->flash = F_StateOf(STGAPI_Flash);
    call->bbram = F_StateOf(STGAPI_Bbram);
    if (changes) STGMEDIA_Checkpoint();
    return 0;
}

u16 F_End(F_Call* call, u16 status) {
    u16 saved = 0;
    const bool undone = status != 0 && call->changes;
    if (undone) {
        STGMEDIA_Rollback();
        F_StateRestore(STGAPI_Flash, call->flash, false);
        F_StateRestore(STGAPI_Bbram, call->bbram, false);
    } else {
        // Kept at once, whether saves are held or not: the repaired image
        // must never reach the file before the file as found is kept.
        F_KeepFileWhenLost(STGAPI_Flash);
        F_KeepFileWhenLost(STGAPI_Bbram);
    }
    if (!undone && (F_Holds == 0 || !NUC_InitializingGet())) {
        u16 failed = 0;
        saved = STGMEDIA_Commit(&failed);
        if (failed & STG_MEDIUM_FLASH) F_StateRestore(STGAPI_Flash, call->flash, true);
        if (failed & STG_MEDIUM_BBRAM) F_StateRestore(STGAPI_Bbram, call->bbram, true);
    }
    if (call->locked) {
        const STATUS s = NU_Release_Semaphore(&STGAPI_Lock);
        if (s != NU_SUCCESS) ERR_FatalError(s, 0, "NU_Release_Semaphore", F_File, __LINE__);
    }
    return status != 0 ? status : saved;
}

// 33615 unless the low three bits name a medium; 33612 unless it is exactly
// one that exists.
u16 F_MediumCheck(u16 medium) {
    const u16 low = medium & 7u;
    if (low != STG_MEDIUM_FLASH && low != STG_MEDIUM_BBRAM && low != STG_MEDIUM_TEMP) return STG_ERR_NOT_SUPPORTED;
    const STGCORE_Medium* m = STGAPI_MediumGet(medium);
    if (m == nullptr || m->size == 0) return STG_ERR_NO_MEDIUM;
    return 0;
}

// A corrupt medium is reported and, by option, the firmware restarts so that
// the start-up verification repairs it. Runs after the lock is released.
u16 F_CorruptionReport(u16 status, u16 medium) {
    if (status != STG_ERR_DATA_CHECKSUM && status != STG_ERR_HEADER_CHECKSUM && status != STG_ERR_NOT_ERASED)
        return status;
    ERR_UnsolicitedReport(status, ERR_CLASS_WARNING);
    MON_Printf("\n*** %s corruption found - reseting and attempting auto-recovery ***\n\n",
               STGCORE_MediumName(medium));
    if (NU_Current_Task_Pointer() != nullptr) NU_Sleep(40);
    if (STG_OptionsWord & STG_OPT_RESTART_ON_CORRUPTION)
        ERR_FatalError(status, 0, "Corruption found - reseting and attempting auto-recovery", "STGCORE", __LINE__);
    return status;
}

}  // namespace

STGCORE_Medium* STGAPI_MediumGet(u16 medium_id) {
    switch (medium_id) {
        case STG_MEDIUM_FLASH: return &STGAPI_Flash;
        case STG_MEDIUM_BBRAM: return &STGAPI_Bbram;
        case STG_MEDIUM_TEMP: return &STGAPI_Temp;
        default: return nullptr;
    }
}

namespace {
u16 F_WriteRefusal = 0;  // what the medium answers to a refused record write (0: it takes them)
u32 F_WriteRefusals = 0;
u32 F_WritesBeforeRefusals = 0;

u16 F_RecordWrite(STGCORE_Medium* m, u16 key, const void* data, u32 length) {
    if (F_WriteRefusal != 0) {
        if (F_WritesBeforeRefusals > 0) {
            --F_WritesBeforeRefusals;
        } else if (F_WriteRefusals > 0) {
            --F_WriteRefusals;
            return F_WriteRefusal;
        }
    }
    return STGCORE_Write(m, key, data, length);
}
}  // namespace

void STGAPI_WriteRefusalsInject(u16 status, u32 count, u32 after) {
    F_WriteRefusal = status;
    F_WriteRefusals = count;
    F_WritesBeforeRefusals = after;
}

// Runs an engine call as one locked transaction (changes: it may change a medium).
template <class Fn>
static u16 F_Locked(Fn fn, bool changes = true) {
    F_Call call;
    u16 s = F_Begin(&call, changes);
    if (s != 0) return s;
    s = fn();
    return F_End(&call, s);
}

u16 STG_KeyMake(STG_Key* key, u16 table, u16 item, u16 medium) {
    if (key == nullptr) return STG_ERR_BAD_PARAMETER;
    if (table >= 256) return STG_ERR_BAD_TABLE;
    if (item >= 100) return STG_ERR_BAD_ITEM;
    const u16 s = F_MediumCheck(medium);
    if (s != 0) return s;
    key->medium = medium;
    key->key = static_cast<u16>(table * 100u + item);
    return 0;
}

u16 STG_Read(STG_Key key, void* buffer, u32 length) {
    u16 s = F_MediumCheck(key.medium);
    if (s != 0) return s;
    if (buffer == nullptr || length == 0 || length > 0xFFFFu) return STG_ERR_BAD_PARAMETER;
    s = F_Locked([&] { return STGCORE_Read(STGAPI_MediumGet(key.medium), key.key, buffer, length); }, false);
    return F_CorruptionReport(s, key.medium);
}

u16 STG_Write(STG_Key key, const void* buffer, u32 length) {
    u16 s = F_MediumCheck(key.medium);
    if (s != 0) return s;
    if (buffer == nullptr || length == 0 || length > 0xFFFFu) return STG_ERR_BAD_PARAMETER;
    if (key.key == 0 || key.key == STG_RECORD_KEY_END) return STG_ERR_BAD_TABLE;
    s = F_Locked([&] { return F_RecordWrite(STGAPI_MediumGet(key.medium), key.key, buffer, length); });
    return F_CorruptionReport(s, key.medium);
}

u16 STG_WriteGroup(const STG_GroupItem* items, u32 count) {
    if (items == nullptr || count == 0) return STG_ERR_BAD_PARAMETER;
    const u16 medium = items[0].key.medium;
    for (u32 i = 0; i < count; ++i) {
        const STG_GroupItem& item = items[i];
        const u16 s = F_MediumCheck(item.key.medium);
        if (s != 0) return s;
        if (item.key.medium != medium) return STG_ERR_BAD_PARAMETER;
        if (item.data == nullptr || item.length == 0 || item.length > 0xFFFFu) return STG_ERR_BAD_PARAMETER;
        if (item.key.key == 0 || item.key.key == STG_RECORD_KEY_END) return STG_ERR_BAD_TABLE;
    }
    STGCORE_Medium* m = STGAPI_MediumGet(medium);
    const u16 s = F_Locked([&] {
        // The temporary RAM has no file an undone call could go back to:
        // its bytes as they were are copied back when an item is refused.
        std::vector<u8> temp;
        const u32 temp_offset = m->write_offset;
        if (medium == STG_MEDIUM_TEMP) temp.assign(m->base[0], m->base[0] + m->size);
        for (u32 i = 0; i < count; ++i) {
            const STG_GroupItem& item = items[i];
            u16 r = 0;
            u16 stored = 0;
            if (item.replace && STGCORE_SizeGet(m, item.key.key, &stored) == 0 && stored != item.length)
                r = STGCORE_Delete(m, item.key.key);
            if (r == 0) r = F_RecordWrite(m, item.key.key, item.data, item.length);
            if (r == 0) continue;
            if (!temp.empty()) {
                std::memcpy(m->base[0], temp.data(), temp.size());
                m->write_offset = temp_offset;
            }
            return r;
        }
        return static_cast<u16>(0);
    });
    return F_CorruptionReport(s, medium);
}

u16 STG_Delete(STG_Key key) {
    u16 s = F_MediumCheck(key.medium);
    if (s != 0) return s;
    s = F_Locked([&] { return STGCORE_Delete(STGAPI_MediumGet(key.medium), key.key); });
    return F_CorruptionReport(s, key.medium);
}

u16 STG_SizeGet(STG_Key key, u16* length) {
    u16 s = F_MediumCheck(key.medium);
    if (s != 0) return s;
    if (length == nullptr) return STG_ERR_BAD_PARAMETER;
    s = F_Locked([&] { return STGCORE_SizeGet(STGAPI_MediumGet(key.medium), key.key, length); }, false);
    return F_CorruptionReport(s, key.medium);
}

u16 STG_Erase(u16 medium) {
    const u16 s = F_MediumCheck(medium);
    if (s != 0) return s;
    return F_Locked([&] { return STGCORE_MediumErase(STGAPI_MediumGet(medium)); });
}

u16 STG_Verify(u16 medium, u8* restored) {
    const u16 s = F_MediumCheck(medium);
    if (s != 0) return s;
    if (restored == nullptr) return STG_ERR_BAD_PARAMETER;
    return F_Locked([&] { return STGCORE_Verify(STGAPI_MediumGet(medium), restored); });
}

u16 STG_Optimize(u16 medium) {
    const u16 s = F_MediumCheck(medium);
    if (s != 0) return s;
    return F_Locked([&] { return STGCORE_Optimize(STGAPI_MediumGet(medium)); });
}

u16 STG_StatusGet(u16 medium, STG_Status* status) {
    u16 s = F_MediumCheck(medium);
    if (s != 0) return s;
    if (status == nullptr) return STG_ERR_BAD_PARAMETER;
    s = F_Locked([&] {
        const STGCORE_Medium* m = STGAPI_MediumGet(medium);
        std::memset(status, 0, sizeof *status);
        status->size = m->size;
        u16 r = STGCORE_UsedGet(m, &status->used);
        if (r == 0) r = STGCORE_FreeGet(m, &status->free);
        if (r == 0) r = STGCORE_KeyCount(m, &status->active_keys, &status->deleted_keys);
        if (medium == STG_MEDIUM_TEMP) {
            status->primary_state = status->secondary_state = m->state[0];
        } else {
            status->index_capacity = m->capacity;
            status->index_entries = m->count;
            status->primary_state = m->state[0];
            status->secondary_state = m->state[1];
        }
        return r;
    }, false);
    return F_CorruptionReport(s, medium);
}

u16 STG_DirectoryNext(STG_Key* cursor, u16* length) {
    if (cursor == nullptr || length == nullptr) return STG_ERR_BAD_PARAMETER;
    u16 s = F_MediumCheck(cursor->medium);
    if (s != 0) return s;
    s = F_Locked([&] { return STGCORE_DirectoryNext(STGAPI_MediumGet(cursor->medium), &cursor->key, length); },
                 false);
    return F_CorruptionReport(s, cursor->medium);
}

u32 STG_MediumSizeGet(u16 medium) {
    const STGCORE_Medium* m = STGAPI_MediumGet(medium);
    return m == nullptr ? 0 : m->size;
}

const char* STG_MediumName(u16 medium) { return STGCORE_MediumName(medium); }

// Internal: one locked transaction around any engine work (start-up steps).
u16 STGAPI_Transaction(u16 (*work)(void* context), void* context) {
    return F_Locked([&] { return work(context); });
}

void STG_SavesHold(void) {
    if (!NUC_InitializingGet()) return;
    ++F_Holds;
    STGMEDIA_SavesHeld(true);
}

u16 STG_SavesRelease(void) {
    if (F_Holds == 0) return 0;
    if (--F_Holds > 0) return 0;
    const u16 s = F_Locked([] { return static_cast<u16>(0); });
    STGMEDIA_SavesHeld(false);
    return s;
}
