// Storage engine: keyed records in mirrored partitions.
//
// A partition is a run of records from offset 0 (8-byte header, data, pad to
// the granularity) followed by erased bytes. Flash is append-only: a changed
// record is appended and the old one marked deleted by clearing its status
// byte. The RAM media change records in place. The engine holds no lock; the
// API calls it under STGBLOCK.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "Board/PPC/PPC.h"
#include "Core/ERR/ERR.h"
#include "Core/STG/STGPRIV.h"

namespace {

const char F_File[] = "STGCORE";

bool F_IsTemp(const STGCORE_Medium* m) { return m->id == STG_MEDIUM_TEMP; }
bool F_IsFlash(const STGCORE_Medium* m) { return m->id == STG_MEDIUM_FLASH; }
bool F_Usable(u16 state) { return state == STG_STATE_GOOD || state == STG_STATE_RECOVERED; }

u16 F_Get16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
void F_Put16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v & 0xFF);
    p[1] = static_cast<u8>(v >> 8);
}

bool F_Erased(const u8* h) {
    for (u32 i = 0; i < STGCORE_HEADER_SIZE; ++i)
        if (h[i] != 0xFF) return false;
    return true;
}

u32 F_G8(const STGCORE_Medium* m) { return STGCORE_Gran(m, STGCORE_HEADER_SIZE); }

u32 F_RecordSize(const STGCORE_Medium* m, const u8* h) { return F_G8(m) + STGCORE_Gran(m, F_Get16(h + 2)); }

// Physical index (0 or 1) serving a logical partition, or -1.
int F_Physical(const STGCORE_Medium* m, u32 logical) {
    if (logical != 1 && logical != 2) return -1;
    const u32 p = m->map[logical - 1];
    if (p != 1 && p != 2) return -1;
    return static_cast<int>(p - 1);
}

// What lies at a position of a partition.
enum F_Slot { F_SLOT_RECORD, F_SLOT_END, F_SLOT_INVALID };

// Records end at an erased header, at key 0xFFFF or where no header fits. A
// header that fails its check, or whose data would run past the partition, is
// invalid (the walk must never read outside the partition).
F_Slot F_SlotAt(const STGCORE_Medium* m, const u8* base, u32 pos) {
    const u32 g8 = F_G8(m);
    if (g8 == 0 || m->size < g8 || pos > m->size - g8) return F_SLOT_END;
    const u8* h = base + pos;
    if (!STGCORE_HeaderValid(h)) return F_SLOT_INVALID;
    if (F_Get16(h) == STG_RECORD_KEY_END) return F_SLOT_END;
    if (static_cast<u64>(pos) + F_RecordSize(m, h) > m->size) return F_SLOT_INVALID;
    return F_SLOT_RECORD;
}

// Walks the records from `start`; fn(pos, header) answers false to stop early.
// end out: where the walk stopped. Answers 33620 for an invalid header in range.
template <class Fn>
u16 F_Walk(const STGCORE_Medium* m, const u8* base, u32 start, Fn fn, u32* end = nullptr) {
    u32 pos = start;
    u32 seen = 0;
    u16 status = 0;
    for (;;) {
        const F_Slot slot = F_SlotAt(m, base, pos);
        if (slot == F_SLOT_INVALID) {
            status = STG_ERR_HEADER_CHECKSUM;
            break;
        }
        if (slot == F_SLOT_END) break;
        if ((seen++ & 0xFFu) == 0) STGCORE_WatchdogService();
        if (!fn(pos, base + pos)) break;
        pos += F_RecordSize(m, base + pos);
    }
    if (end != nullptr) *end = pos;
    return status;
}

// ---- Changing a partition ------------------------------------------------------

// Writes bytes at an address of a partition: flash through program (the last
// granule padded with 0xFF), RAM directly.
u16 F_Store(STGCORE_Medium* m, u8* address, const u8* source, u32 length) {
    if (length == 0) return 0;
    if (F_IsFlash(m)) {
        static u8 staging[65536u + 16u];
        const u32 g = m->granularity;
        const u32 granules = (length + g - 1) / g;
        const u32 padded = granules * g;
        if (padded > sizeof staging) return STG_ERR_BAD_PARAMETER;
        std::memcpy(staging, source, length);
        std::memset(staging + length, 0xFF, padded - length);
        return m->driver->program(m, address, staging, granules);
    }
    std::memmove(address, source, length);
    return 0;
}

// Copies whole granules between partitions (recovery, optimisation).
u16 F_CopyBytes(STGCORE_Medium* m, u8* target, const u8* source, u32 length) {
    if (length == 0) return 0;
    if (F_IsFlash(m)) {
        const u32 g = m->granularity;
        return m->driver->program(m, target, source, (length + g - 1) / g);
    }
    std::memmove(target, source, length);
    return 0;
}

u16 F_Save(STGCORE_Medium* m) {
    if (F_IsFlash(m) || m->driver == nullptr || m->driver->save == nullptr) return 0;
    return m->driver->save(m);
}

// Clears the status byte of the header at address (deleted). A sound active
// header then sums to 1 with its check byte unchanged; a header that did not
// sum to 0 gets the check byte that makes it a valid deleted header, so that
// deleting a damaged record never leaves a header that stops every walk.
u16 F_MarkDeleted(STGCORE_Medium* m, u8* header) {
    u8 copy[STGCORE_HEADER_SIZE];
    std::memcpy(copy, header, sizeof copy);
    copy[6] = STGCORE_STATUS_DELETED;
    u32 sum = 0;
    for (u32 i = 0; i < 7; ++i) sum += copy[i];
    copy[7] = static_cast<u8>((0x101u - (sum & 0xFFu)) & 0xFFu);
    if (F_IsFlash(m)) return F_Store(m, header, copy, sizeof copy);
    std::memcpy(header, copy, sizeof copy);
    return 0;
}

// ---- RAM index ---------------------------------------------------------------------

[[noreturn]] void F_IndexFatal(const STGCORE_Medium* m, s32 code, const char* flash_text, const char* bbram_text,
                               u32 line) {
    ERR_FatalError(code, 1, F_IsFlash(m) ? flash_text : bbram_text, F_File, line);
}

u16 F_IndexKey(const STGCORE_Medium* m, u32 entry) {
    const u8* base = STGCORE_PartitionBase(m, 1);
    return F_Get16(base + entry);
}

u16 F_IndexInsert(STGCORE_Medium* m, u16 key, u32 offset) {
    if (m->count >= m->capacity)
        F_IndexFatal(m, STG_ERR_INDEX_FULL, "Attempted to write past the end of the Flash RAM table.",
                     "Attempted to write past the end of the BBRam RAM table.", __LINE__);
    u32 i = m->count;
    while (i > 0 && F_IndexKey(m, m->index[i - 1]) > key) --i;
    if (i > 0 && F_IndexKey(m, m->index[i - 1]) == key) return STG_ERR_DUPLICATE;
    std::memmove(m->index + i + 1, m->index + i, (m->count - i) * sizeof(u32));
    m->index[i] = offset;
    ++m->count;
    return 0;
}

void F_IndexRemove(STGCORE_Medium* m, u16 position) {
    if (position >= m->count) return;
    std::memmove(m->index + position, m->index + position + 1, (m->count - position - 1u) * sizeof(u32));
    --m->count;
}

// Rebuilds the index after a change of the whole medium; a failure is fatal.
void F_IndexRebuild(STGCORE_Medium* m, u32 line) {
    if (m->capacity == 0 || m->index == nullptr) return;
    const u16 s = STGCORE_IndexBuild(m);
    if (s != 0) F_IndexFatal(m, s, "Failed to allocate Flash RAM table", "Failed to allocate BBRAM RAM table", line);
}

// ---- Operations on one logical partition -------------------------------------------

// Position for a new record of length n.
u16 F_WritePosition(const STGCORE_Medium* m, u32 logical, u32 n, u32* position) {
    const u8* base = STGCORE_PartitionBase(m, logical);
    const u32 wo = m->write_offset;
    const u32 g8 = F_G8(m);
    const u32 gn = STGCORE_Gran(m, n);
    if (base == nullptr || wo == STGCORE_OFFSET_NONE) return STG_ERR_NOT_INITIALIZED;
    // No header can even be read there: the partition is full.
    if (static_cast<u64>(wo) + g8 > m->size) return STG_ERR_FULL;
    const u8* h = base + wo;
    if (STGCORE_HeaderValid(h)) {
        if (static_cast<u64>(wo) + gn + g8 < m->size) {
            *position = wo;
            return 0;
        }
        return STG_ERR_FULL;
    }
    if (static_cast<s64>(wo) <= static_cast<s64>(gn) - static_cast<s64>(g8)) return STG_ERR_CORRUPT;
    return STG_ERR_FULL;
}

// Marks deleted every other active record of key between from and to.
u16 F_DeleteOthers(STGCORE_Medium* m, u8* base, u16 key, u32 from, u32 to) {
    u16 result = 0;
    F_Walk(m, base, from, [&](u32 pos, const u8* h) {
        if (pos >= to) return false;
        if (F_Get16(h) == key && h[6] == STGCORE_STATUS_ACTIVE) {
            result = F_MarkDeleted(m, base + pos);
            if (result != 0) return false;
        }
        return true;
    });
    return result;
}

u16 F_WriteOne(STGCORE_Medium* m, u32 logical, u16 key, const u8* data, u16 n, bool last_copy) {
    u8* base = STGCORE_PartitionBase(m, logical);
    if (base == nullptr) return STG_ERR_NOT_INITIALIZED;
    u32 old = 0;
    u16 position = 0xFFFF;
    u16 s = STGCORE_KeyFind(m, key, logical, false, &old, &position);
    const bool found = (s == 0);
    if (s != 0 && s != STG_ERR_KEY_NOT_FOUND) return s;
    if (found && F_Get16(base + old + 2) != n) return STG_ERR_WRONG_SIZE;
    // A new key the RAM index has no room for is refused before either copy
    // changes: the medium would hold a record the index cannot find, and
    // the next start could not build the index at all.
    if (!found && m->capacity > 0 && m->index != nullptr && m->count >= m->capacity) return STG_ERR_INDEX_FULL;

    u8 header[STGCORE_HEADER_SIZE];
    STGCORE_HeaderBuild(header, key, data, n);
    const u32 record = F_G8(m) + STGCORE_Gran(m, n);
    const bool update_offset = last_copy || F_IsTemp(m);

    if (found && !F_IsFlash(m)) {
        // RAM: the record is rewritten where it stands.
        std::memcpy(base + old, header, sizeof header);
        std::memcpy(base + old + STGCORE_HEADER_SIZE, data, n);
        return F_Save(m);
    }

    u32 at = 0;
    s = F_WritePosition(m, logical, n, &at);
    if (s != 0) return s;
    s = F_Store(m, base + at, header, sizeof header);
    if (s == 0) s = F_Store(m, base + at + STGCORE_HEADER_SIZE, data, n);
    if (s == 0 && !F_IsFlash(m)) {
        const u32 pad = STGCORE_Gran(m, n) - n;
        std::memset(base + at + STGCORE_HEADER_SIZE + n, 0xFF, pad);
        s = F_Save(m);
    }
    if (s != 0) return s;
    if (update_offset) m->write_offset += record;
    if (last_copy && m->capacity > 0 && m->index != nullptr) {
        if (found)
            m->index[position] = at;
        else
            s = F_IndexInsert(m, key, at);
        if (s != 0) return s;
    }
    if (found) {
        // Flash: the old record goes only after the new one is complete.
        s = F_MarkDeleted(m, base + old);
        if (s == 0) s = F_DeleteOthers(m, base, key, old + F_RecordSize(m, base + old), at);
    }
    return s;
}

u16 F_DeleteOne(STGCORE_Medium* m, u32 logical, u16 key, bool last_copy) {
    u8* base = STGCORE_PartitionBase(m, logical);
    if (base == nullptr) return STG_ERR_NOT_INITIALIZED;
    u32 off = 0;
    u16 position = 0xFFFF;
    u16 s = STGCORE_KeyFind(m, key, logical, false, &off, &position);
    if (s != 0) return s;
    s = F_MarkDeleted(m, base + off);
    if (s != 0) return s;
    if (last_copy && m->capacity > 0 && m->index != nullptr && position != 0xFFFF) F_IndexRemove(m, position);
    if (!F_IsFlash(m)) return F_Save(m);
    // Other active copies can only lie before the end of the records. A full
    // partition must not turn a completed delete into a failure.
    const u32 end = (m->write_offset == STGCORE_OFFSET_NONE) ? m->size : m->write_offset;
    return F_DeleteOthers(m, base, key, off + F_RecordSize(m, base + off), end);
}

// Writes or deletes on every usable partition; only the last copy moves the
// write offset and the index, so both copies land at the same offset.
template <class Op>
u16 F_Mirrored(STGCORE_Medium* m, Op op) {
    u32 usable = 0;
    if (F_IsTemp(m))
        usable = 1;
    else
        for (int p = 0; p < 2; ++p)
            if (F_Usable(m->state[p])) ++usable;
    u16 s = STGCORE_PartitionCheck(m, 1);
    if (s == 0) s = op(1u, usable == 1);
    u16 result = s;
    if (usable == 2) {
        s = STGCORE_PartitionCheck(m, 2);
        if (s == 0) s = op(2u, true);
        if (result == 0) result = s;
    }
    return result;
}

u16 F_CountActive(const STGCORE_Medium* m, u32 logical, u32* active) {
    u32 deleted = 0;
    const u8* base = STGCORE_PartitionBase(m, logical);
    if (base == nullptr) return STG_ERR_BAD_PARTITION;
    *active = 0;
    return F_Walk(m, base, 0, [&](u32, const u8* h) {
        if (h[6] == STGCORE_STATUS_ACTIVE)
            ++*active;
        else
            ++deleted;
        return true;
    });
}

// Copies the whole of logical partition `from` onto `to` (which is erased first).
u16 F_Recover(STGCORE_Medium* m, u32 from, u32 to) {
    if (F_IsTemp(m)) return STG_ERR_SINGLE_PARTITION;
    u16 s = STGCORE_PartitionErase(m, to);
    if (s == 0) s = F_CopyBytes(m, STGCORE_PartitionBase(m, to), STGCORE_PartitionBase(m, from), m->size);
    if (s == 0) s = F_Save(m);
    if (s == 0) F_IndexRebuild(m, __LINE__);
    return s;
}

// Both partitions fail their check but b's records are sound: keep b's
// records only, erase the rest, and mirror the result.
u16 F_Rebuild(STGCORE_Medium* m, u32 b, u32 a) {
    if (F_IsTemp(m)) return STG_ERR_SINGLE_PARTITION;
    u8* base_b = STGCORE_PartitionBase(m, b);
    u8* base_a = STGCORE_PartitionBase(m, a);
    if (base_a == nullptr || base_b == nullptr) return STG_ERR_BAD_PARTITION;
    u32 span = 0;
    u16 s = F_Walk(m, base_b, 0, [](u32, const u8*) { return true; }, &span);
    if (s != 0) return s;
    s = STGCORE_PartitionErase(m, a);
    if (s == 0) s = F_CopyBytes(m, base_a, base_b, span);
    if (s == 0) s = STGCORE_PartitionErase(m, b);
    if (s == 0) s = F_CopyBytes(m, base_b, base_a, m->size);
    if (s == 0) s = F_Save(m);
    if (s == 0) F_IndexRebuild(m, __LINE__);
    return s;
}

// ---- Deciding between two partitions that disagree ------------------------------

// A header that matches its own status byte: active headers sum to 0, deleted
// ones to 1. The looser validity rule (0 or 1 for any status) lets a header
// with one flipped bit pass as the other kind; this one does not.
bool F_Consistent(const u8* h) {
    u32 sum = 0;
    for (u32 i = 0; i < STGCORE_HEADER_SIZE; ++i) sum += h[i];
    sum &= 0xFFu;
    return (h[6] == STGCORE_STATUS_ACTIVE && sum == 0) || (h[6] == STGCORE_STATUS_DELETED && sum == 1);
}

bool F_DataSound(const u8* h) { return STGCORE_DataSum(h + STGCORE_HEADER_SIZE, F_Get16(h + 2)) == F_Get16(h + 4); }

void F_Note(STGCORE_Medium* m, u16 key, u8 kind, const u16* maybe = nullptr) {
    STGCORE_Report* r = m->report;
    // Key 0 is never stored: a header that reads so is zeroed memory, not a record.
    if (r == nullptr || key == 0 || key == STG_RECORD_KEY_END) return;
    for (u32 i = 0; i < r->count; ++i) {
        if (r->notes[i].key != key) continue;
        if (STGCORE_NoteIsLoss(kind)) r->notes[i].kind = kind;  // a loss outranks a repair
        return;
    }
    if (r->count < STGCORE_NOTES_MAX) {
        r->notes[r->count++] = STGCORE_KeyNote{key, kind, {maybe ? maybe[0] : u16{0}, maybe ? maybe[1] : u16{0}}};
    } else {
        ++r->more;
        if (STGCORE_NoteIsLoss(kind)) ++r->more_dropped;
    }
}

// What one partition holds at a position.
struct F_Look {
    enum Kind { END, SOUND, DAMAGED } kind = END;
    const u8* at = nullptr;
    u32 size = 0;             // record size; 0 when the header cannot be trusted
    u16 key = 0;
    bool active = false;
    // The key field can be believed: the header is sound, or its damage shows
    // in the length or data sum (the data no longer matches them). A header
    // that fails its check while its data still matches took the damage in its
    // key, status or check byte.
    bool key_trusted = false;
};

F_Look F_LookAt(const STGCORE_Medium* m, const u8* base, u32 pos) {
    F_Look l;
    const F_Slot slot = F_SlotAt(m, base, pos);
    if (slot == F_SLOT_END) return l;
    l.at = base + pos;
    l.key = F_Get16(l.at);
    l.active = l.at[6] == STGCORE_STATUS_ACTIVE;
    l.kind = F_Look::DAMAGED;
    if (slot == F_SLOT_INVALID || !F_Consistent(l.at)) {
        const u64 end = static_cast<u64>(pos) + F_RecordSize(m, l.at);
        l.key_trusted = end > m->size || !F_DataSound(l.at);
        return l;
    }
    l.key_trusted = true;
    l.size = F_RecordSize(m, l.at);
    if (F_DataSound(l.at)) l.kind = F_Look::SOUND;
    return l;
}

bool F_ErasedFrom(const STGCORE_Medium* m, const u8* base, u32 pos) {
    for (u32 i = pos; i < m->size; ++i)
        if (base[i] != 0xFF) return false;
    return true;
}

// After a record whose header cannot be trusted (its length least of all):
// the next position holding a sound record, or the end of the records. No
// length is taken from the damaged header.
u32 F_Resync(const STGCORE_Medium* m, const u8* base, u32 pos) {
    const u32 g = m->granularity != 0 ? m->granularity : 1u;
    const u32 g8 = F_G8(m);
    for (u32 p = pos + g; static_cast<u64>(p) + g8 <= m->size; p += g) {
        if (F_Erased(base + p)) {
            if (F_ErasedFrom(m, base, p)) return p;
            continue;
        }
        const F_Look l = F_LookAt(m, base, p);
        if (l.kind == F_Look::SOUND && l.key != 0) return p;
    }
    return m->size;
}

struct F_Entry {
    u32 pos;
    F_Look look;
};

// Every record of a partition, sound or damaged, in storage order; a damaged
// header is stepped over by re-synchronising on the next sound one.
std::vector<F_Entry> F_Records(const STGCORE_Medium* m, const u8* base) {
    std::vector<F_Entry> out;
    u32 pos = 0;
    u32 seen = 0;
    for (;;) {
        const F_Look l = F_LookAt(m, base, pos);
        if (l.kind == F_Look::END) break;
        if ((seen++ & 0xFFu) == 0) STGCORE_WatchdogService();
        out.push_back({pos, l});
        pos = l.size != 0 ? pos + l.size : F_Resync(m, base, pos);
    }
    return out;
}

// The active records of a partition that pass their own checks, by key (the
// last in storage order wins).
std::map<u16, std::vector<u8>> F_SoundActive(const std::vector<F_Entry>& records) {
    std::map<u16, std::vector<u8>> out;
    for (const F_Entry& e : records) {
        const F_Look& l = e.look;
        if (l.kind == F_Look::SOUND && l.active)
            out[l.key].assign(l.at + STGCORE_HEADER_SIZE, l.at + STGCORE_HEADER_SIZE + F_Get16(l.at + 2));
    }
    return out;
}

// Names what the copy from winner to loser repairs or changes: restored where
// the loser holds no sound copy of a record with the winner's value (its copy
// damaged, zeroed, overwritten or holding another value), dropped where only
// the loser held a sound record of a key. A loser that is merely behind
// (erased from the record on: a change that reached only the winner) lost
// nothing there and is not named. A loser that holds no sound copy of any
// record the winner holds (zeroed, erased, overwritten) is rewritten whole:
// that is named once, with the count of records, instead of every key.
void F_NoteDifferences(STGCORE_Medium* m, u32 winner, u32 loser) {
    if (m->report == nullptr) return;
    const u8* wb = STGCORE_PartitionBase(m, winner);
    const u8* lb = STGCORE_PartitionBase(m, loser);
    if (wb == nullptr || lb == nullptr) return;
    const auto wr = F_Records(m, wb);
    const auto w = F_SoundActive(wr);
    const auto l = F_SoundActive(F_Records(m, lb));
    // Keys to name, in storage order, and whether the loser held a sound copy
    // with another value (else its copy was damaged or is gone).
    std::vector<std::pair<u16, bool>> restored;
    u32 active = 0;
    bool any_kept = false;  // some record of the winner has a sound copy of its value in the loser
    for (const F_Entry& e : wr) {
        if (e.look.kind != F_Look::SOUND || !e.look.active) continue;
        ++active;
        const auto other = l.find(e.look.key);
        const bool kept = other != l.end() && other->second == w.at(e.look.key);
        any_kept = any_kept || kept;
        if (!kept && !F_ErasedFrom(m, lb, e.pos)) restored.emplace_back(e.look.key, other != l.end());
    }
    const bool whole = !any_kept && active > 0;
    if (whole) {
        STGCORE_Report* r = m->report;
        r->partition_restored = static_cast<u8>(F_Physical(m, loser) + 1);
        r->partition_from = static_cast<u8>(F_Physical(m, winner) + 1);
        r->partition_records = active;
    }
    // A value that changes is named even then.
    for (const auto& [key, other_value] : restored)
        if (!whole || other_value) F_Note(m, key, STGCORE_NOTE_RESTORED);
    for (const auto& entry : l)
        if (w.count(entry.first) == 0) F_Note(m, entry.first, STGCORE_NOTE_DROPPED);
}

// A header that fails its one-byte check by a single flipped bit cannot say
// which field took it; when the key field may have, these are the keys it
// held before (at most one per key byte).
void F_KeyCandidates(const u8* h, u16 maybe[2]) {
    maybe[0] = maybe[1] = 0;
    if (h[6] != STGCORE_STATUS_ACTIVE && h[6] != STGCORE_STATUS_DELETED) return;  // the status took it
    u32 sum = 0;
    for (u32 i = 0; i < STGCORE_HEADER_SIZE; ++i) sum += h[i];
    const u32 excess = (sum - (h[6] == STGCORE_STATUS_DELETED ? 1u : 0u)) & 0xFFu;
    const bool set = excess != 0 && (excess & (excess - 1)) == 0;                  // a bit went 0 -> 1
    const u32 lost = (0x100u - excess) & 0xFFu;
    const bool cleared = !set && lost != 0 && (lost & (lost - 1)) == 0;            // a bit went 1 -> 0
    if (!set && !cleared) return;
    const u8 bit = static_cast<u8>(set ? excess : lost);
    const u16 key = F_Get16(h);
    u32 n = 0;
    for (u32 byte = 0; byte < 2; ++byte) {
        const bool on = (h[byte] & bit) != 0;
        if (on != set) continue;
        const u16 other = static_cast<u16>(key ^ (static_cast<u16>(bit) << (8 * byte)));
        if (other != 0 && other != STG_RECORD_KEY_END) maybe[n++] = other;
    }
}

// Neither partition passes as a whole: decide record by
// record. Both copies of a record lie at the same offset. Where one copy
// passes its own checks and the other does not, the sound one is kept; where
// both pass but disagree, or neither passes, the key is left out (its default
// applies) and named. The kept records are written to both partitions.
u16 F_Salvage(STGCORE_Medium* m) {
    if (F_IsTemp(m)) return STG_ERR_SINGLE_PARTITION;
    const u8* b[2] = {STGCORE_PartitionBase(m, 1), STGCORE_PartitionBase(m, 2)};
    if (b[0] == nullptr || b[1] == nullptr) return STG_ERR_BAD_PARTITION;
    std::vector<u8> kept;
    // Lost keys; a key read from a header that fails its check is named as
    // read (it may itself be the damaged field).
    struct F_Lost {
        u16 key;
        u8 kind;
        u16 maybe[2];
    };
    std::vector<F_Lost> lost;
    auto keep = [&](const F_Look& l) { kept.insert(kept.end(), l.at, l.at + l.size); };
    auto lose = [&](const F_Look& l) {
        if (l.kind == F_Look::END || !(l.active || l.size == 0)) return;
        F_Lost entry{l.key, static_cast<u8>(l.key_trusted ? STGCORE_NOTE_DROPPED : STGCORE_NOTE_DROPPED_HEADER), {0, 0}};
        if (!l.key_trusted) F_KeyCandidates(l.at, entry.maybe);
        lost.push_back(entry);
    };
    // Both copies of a record lie at the same offset; a header that cannot be
    // trusted in one partition is stepped over there alone, so every later
    // record with a sound copy is still found.
    const auto ra = F_Records(m, b[0]);
    const auto rc = F_Records(m, b[1]);
    std::map<u32, std::pair<const F_Look*, const F_Look*>> at;
    for (const F_Entry& e : ra) at[e.pos].first = &e.look;
    for (const F_Entry& e : rc) at[e.pos].second = &e.look;
    const F_Look none;
    for (const auto& [pos, pair] : at) {
        const F_Look& a = pair.first != nullptr ? *pair.first : none;
        const F_Look& c = pair.second != nullptr ? *pair.second : none;
        if (a.kind == F_Look::SOUND && c.kind == F_Look::SOUND) {
            if (a.size == c.size && std::memcmp(a.at, c.at, STGCORE_HEADER_SIZE + F_Get16(a.at + 2)) == 0) {
                keep(a);
            } else if (a.size == c.size && a.key == c.key && std::memcmp(a.at, c.at, 6) == 0 &&
                       std::memcmp(a.at + STGCORE_HEADER_SIZE, c.at + STGCORE_HEADER_SIZE, F_Get16(a.at + 2)) == 0) {
                keep(a.active ? c : a);  // only the status differs: the delete had begun
            } else {
                lose(a);
                lose(c);
            }
        } else if (a.kind == F_Look::SOUND) {
            keep(a);
            if (c.kind == F_Look::DAMAGED && a.active) F_Note(m, a.key, STGCORE_NOTE_RESTORED);
        } else if (c.kind == F_Look::SOUND) {
            keep(c);
            if (a.kind == F_Look::DAMAGED && c.active) F_Note(m, c.key, STGCORE_NOTE_RESTORED);
        } else if (a.kind != F_Look::END && c.kind != F_Look::END) {
            // Damaged in both: one key is named, the one that can be believed
            // (two copies damaged differently that agree on it count as such).
            F_Look one = a.key_trusted || !c.key_trusted ? a : c;
            if (!one.key_trusted && a.key == c.key && std::memcmp(a.at, c.at, STGCORE_HEADER_SIZE) != 0)
                one.key_trusted = true;
            lose(one);
            if (!one.key_trusted && c.key != a.key) lose(c);
            auto unreadable = [](const F_Look& l) { return l.key == 0 || l.key == STG_RECORD_KEY_END; };
            if (m->report != nullptr && unreadable(a) && unreadable(c)) ++m->report->unread;
        } else {
            lose(a);
            lose(c);
        }
    }
    // A key kept by a later record (a change that was cut short) is not lost.
    std::vector<u16> present;
    for (u32 at = 0; at + STGCORE_HEADER_SIZE <= kept.size(); at += F_RecordSize(m, kept.data() + at))
        if (kept[at + 6] == STGCORE_STATUS_ACTIVE) present.push_back(F_Get16(kept.data() + at));
    for (const F_Lost& l : lost)
        if (l.kind == STGCORE_NOTE_DROPPED_HEADER || std::find(present.begin(), present.end(), l.key) == present.end())
            F_Note(m, l.key, l.kind, l.maybe);

    const u32 length = static_cast<u32>(kept.size());
    u16 s = STGCORE_PartitionErase(m, 1);
    if (s == 0) s = F_CopyBytes(m, STGCORE_PartitionBase(m, 1), kept.data(), length);
    if (s == 0) s = STGCORE_PartitionErase(m, 2);
    if (s == 0) s = F_CopyBytes(m, STGCORE_PartitionBase(m, 2), kept.data(), length);
    if (s == 0) s = F_Save(m);
    if (s == 0) F_IndexRebuild(m, __LINE__);
    return s;
}

void F_Print(const char* a, const char* b) {
    char line[160];
    std::snprintf(line, sizeof line, "%s %s\n", a, b);
    PPC_ConsolePuts(line);
}

}  // namespace

// ---- Basics ----------------------------------------------------------------------------

// Rounded up to the granularity. Computed wide: a 65535-byte record must not
// wrap to a size of 0.
u32 STGCORE_Gran(const STGCORE_Medium* medium, u32 n) {
    switch (medium->granularity) {
        case 1: return n;
        case 2: return (n + 1u) & ~1u;
        case 4: return (n + 3u) & ~3u;
        default: return 0;
    }
}

bool STGCORE_HeaderValid(const u8* h) {
    if (F_Erased(h)) return true;
    u32 sum = 0;
    for (u32 i = 0; i < STGCORE_HEADER_SIZE; ++i) sum += h[i];
    sum &= 0xFFu;
    return sum == 0 || sum == 1;
}

bool STGCORE_RecordSound(const u8* h) { return F_Consistent(h) && F_DataSound(h); }

u16 STGCORE_DataSum(const u8* data, u32 length) {
    u32 sum = 0;
    for (u32 i = 0; i < length; ++i) sum += data[i];
    return static_cast<u16>(sum);
}

void STGCORE_HeaderBuild(u8* h, u16 key, const u8* data, u16 length) {
    F_Put16(h, key);
    F_Put16(h + 2, length);
    F_Put16(h + 4, STGCORE_DataSum(data, length));
    h[6] = STGCORE_STATUS_ACTIVE;
    u32 sum = 0;
    for (int i = 0; i < 7; ++i) sum += h[i];
    h[7] = static_cast<u8>((0x100u - (sum & 0xFFu)) & 0xFFu);
}

const char* STGCORE_MediumName(u16 medium_id) {
    switch (medium_id) {
        case STG_MEDIUM_FLASH: return "FLASH";
        case STG_MEDIUM_BBRAM: return "BBRam";
        case STG_MEDIUM_TEMP: return "Temp RAM";
        default: return "Unknown";
    }
}

u8* STGCORE_PartitionBase(const STGCORE_Medium* medium, u32 logical) {
    const int p = F_Physical(medium, logical);
    return p < 0 ? nullptr : medium->base[p];
}

u16 STGCORE_PartitionCheck(const STGCORE_Medium* medium, u32 logical) {
    if (medium->size == 0) return STG_ERR_NO_MEDIUM;
    const int p = F_Physical(medium, logical);
    if (p < 0) return STG_ERR_BAD_PARTITION;
    if (medium->write_offset == STGCORE_OFFSET_NONE || medium->state[p] == STG_STATE_NOT_INITIALIZED)
        return STG_ERR_NOT_INITIALIZED;
    if (medium->state[p] == STG_STATE_CORRUPT) return STG_ERR_UNUSABLE;
    return 0;
}

// ---- Find, read, write, delete ---------------------------------------------------------

u16 STGCORE_KeyFind(const STGCORE_Medium* m, u16 key, u32 logical, bool duplicate_check, u32* offset,
                    u16* index_position) {
    if (index_position != nullptr) *index_position = 0xFFFF;
    u16 s = STGCORE_PartitionCheck(m, logical);
    if (s != 0) return s;
    const u8* base = STGCORE_PartitionBase(m, logical);
    if (base == nullptr) return STG_ERR_NOT_INITIALIZED;

    if (m->capacity > 0 && m->index != nullptr) {
        s32 lo = 0;
        s32 hi = static_cast<s32>(m->count) - 1;
        while (lo <= hi) {
            const s32 mid = (lo + hi) / 2;
            const u32 off = m->index[mid];
            if (static_cast<u64>(off) + F_G8(m) > m->size || !STGCORE_HeaderValid(base + off))
                return STG_ERR_HEADER_CHECKSUM;
            const u16 k = F_Get16(base + off);
            if (k == key) {
                *offset = off;
                if (index_position != nullptr) *index_position = static_cast<u16>(mid);
                return 0;
            }
            if (k < key)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        return STG_ERR_KEY_NOT_FOUND;
    }

    bool found = false;
    bool duplicate = false;
    s = F_Walk(m, base, 0, [&](u32 pos, const u8* h) {
        if (F_Get16(h) != key || h[6] != STGCORE_STATUS_ACTIVE) return true;
        if (found) {
            duplicate = true;
            return false;
        }
        found = true;
        *offset = pos;
        return duplicate_check;
    });
    if (duplicate) return STG_ERR_DUPLICATE;
    if (s != 0) return s;
    return found ? 0 : STG_ERR_KEY_NOT_FOUND;
}

u16 STGCORE_Read(STGCORE_Medium* m, u16 key, void* buffer, u32 length) {
    u32 off = 0;
    u16 s = STGCORE_PartitionCheck(m, 1);
    if (s == 0) s = STGCORE_KeyFind(m, key, 1, false, &off, nullptr);
    if (s != 0) return s;
    const u8* h = STGCORE_PartitionBase(m, 1) + off;
    if (F_Get16(h + 2) != length) return STG_ERR_WRONG_SIZE;
    if (STGCORE_DataSum(h + STGCORE_HEADER_SIZE, length) != F_Get16(h + 4)) return STG_ERR_DATA_CHECKSUM;
    std::memcpy(buffer, h + STGCORE_HEADER_SIZE, length);
    return 0;
}

u16 STGCORE_SizeGet(STGCORE_Medium* m, u16 key, u16* length) {
    u32 off = 0;
    u16 s = STGCORE_PartitionCheck(m, 1);
    if (s == 0) s = STGCORE_KeyFind(m, key, 1, false, &off, nullptr);
    if (s != 0) return s;
    *length = F_Get16(STGCORE_PartitionBase(m, 1) + off + 2);
    return 0;
}

u16 STGCORE_Write(STGCORE_Medium* m, u16 key, const void* buffer, u32 length) {
    if (length == 0 || length > 0xFFFFu || buffer == nullptr) return STG_ERR_BAD_PARAMETER;
    const u8* data = static_cast<const u8*>(buffer);
    return F_Mirrored(m, [&](u32 logical, bool last) {
        return F_WriteOne(m, logical, key, data, static_cast<u16>(length), last);
    });
}

u16 STGCORE_Delete(STGCORE_Medium* m, u16 key) {
    return F_Mirrored(m, [&](u32 logical, bool last) { return F_DeleteOne(m, logical, key, last); });
}

u16 STGCORE_DirectoryNext(STGCORE_Medium* m, u16* cursor_key, u16* length) {
    u16 s = STGCORE_PartitionCheck(m, 1);
    u32 pos = 0;
    const u8* base = STGCORE_PartitionBase(m, 1);
    if (s == 0 && *cursor_key != 0) {
        u32 off = 0;
        s = STGCORE_KeyFind(m, *cursor_key, 1, true, &off, nullptr);
        if (s == 0) pos = off + F_RecordSize(m, base + off);
    }
    bool found = false;
    if (s == 0) {
        s = F_Walk(m, base, pos, [&](u32, const u8* h) {
            if (h[6] != STGCORE_STATUS_ACTIVE) return true;
            const u16 n = F_Get16(h + 2);
            if (STGCORE_DataSum(h + STGCORE_HEADER_SIZE, n) != F_Get16(h + 4)) {
                s = STG_ERR_DATA_CHECKSUM;
                return false;
            }
            *cursor_key = F_Get16(h);
            *length = n;
            found = true;
            return false;
        });
        if (s == 0 && !found) s = STG_ERR_END;
    }
    if (s != 0) {
        *cursor_key = 0;
        *length = 0;
    }
    return s;
}

// ---- Erase, check, verify, optimise ---------------------------------------------------

u16 STGCORE_PartitionErase(STGCORE_Medium* m, u32 logical) {
    u8* base = STGCORE_PartitionBase(m, logical);
    if (base == nullptr) return STG_ERR_BAD_PARTITION;
    u16 s = 0;
    if (F_IsFlash(m)) {
        s = m->driver->erase(m, base);
    } else {
        if (m->granularity != 1 && m->granularity != 2 && m->granularity != 4) return STG_ERR_BAD_GRANULARITY;
        std::memset(base, 0xFF, m->size);
        s = F_Save(m);
    }
    if (s == 0) m->write_offset = 0;
    return s;
}

u16 STGCORE_MediumErase(STGCORE_Medium* m) {
    u16 s1 = STGCORE_PartitionErase(m, 1);
    u16 s2 = STGCORE_PartitionErase(m, 2);
    if (s1 == 0 && s2 == 0 && m->capacity > 0 && m->index != nullptr) {
        m->count = 0;
        F_IndexRebuild(m, __LINE__);
    }
    return s1 != 0 ? s1 : s2;
}

u16 STGCORE_PartitionCheckAll(STGCORE_Medium* m, u32 logical, bool* sound, bool* repaired) {
    *sound = false;
    *repaired = false;
    u8* base = STGCORE_PartitionBase(m, logical);
    if (base == nullptr) return STG_ERR_BAD_PARTITION;
    u16 bad_data = 0;
    u32 end = 0;
    u16 s = F_Walk(m, base, 0, [&](u32, const u8* h) {
        if (STGCORE_DataSum(h + STGCORE_HEADER_SIZE, F_Get16(h + 2)) != F_Get16(h + 4)) {
            bad_data = STG_ERR_DATA_CHECKSUM;
            return false;
        }
        return true;
    }, &end);
    if (bad_data != 0) return bad_data;
    if (s != 0) return s;
    *sound = true;

    if (F_IsFlash(m)) {
        for (u32 i = end; i < m->size; ++i)
            if (base[i] != 0xFF) return STG_ERR_NOT_ERASED;
        return 0;
    }
    const u32 g = m->granularity == 0 ? 1u : m->granularity;
    for (u32 i = end; i < m->size; i += g) {
        const u32 n = std::min(g, m->size - i);
        bool erased = true;
        for (u32 j = 0; j < n; ++j)
            if (base[i + j] != 0xFF) erased = false;
        if (!erased) {
            std::memset(base + i, 0xFF, n);
            *repaired = true;
        }
    }
    if (*repaired && F_Save(m) != 0) return STG_ERR_NOT_ERASED;
    return 0;
}

bool STGCORE_RecordsSound(const STGCORE_Medium* m, u32 logical) {
    const u8* base = STGCORE_PartitionBase(m, logical);
    if (base == nullptr) return false;
    bool sound = true;
    const u16 s = F_Walk(m, base, 0, [&](u32, const u8* h) {
        sound = STGCORE_RecordSound(h);
        return sound;
    });
    return sound && s == 0;
}

u16 STGCORE_Verify(STGCORE_Medium* m, u8* restored) {
    *restored = 0;
    if (m->size == 0) return STG_ERR_NO_MEDIUM;
    bool sound1 = false, sound2 = false, rep1 = false, rep2 = false;
    u16 r1 = STGCORE_PartitionCheckAll(m, 1, &sound1, &rep1);
    u16 r2 = STGCORE_PartitionCheckAll(m, 2, &sound2, &rep2);
    const int p1 = F_Physical(m, 1);
    const int p2 = F_Physical(m, 2);
    if (p1 < 0 || p2 < 0) return STG_ERR_BAD_PARTITION;
    const u8* b1 = m->base[p1];
    const u8* b2 = m->base[p2];
    // Two partitions that differ cannot both be right. A partition wins only
    // when every record in it passes its own checks: a flipped bit must never
    // be copied over the good copy.
    // Identical copies are no proof either: a bit flipped the same way in both
    // (a key that now reads as another) fails the header's own check.
    const bool differ = !F_IsTemp(m) && std::memcmp(b1, b2, m->size) != 0;
    const bool strict = !F_IsTemp(m);
    const bool rs1 = STGCORE_RecordsSound(m, 1);
    const bool rs2 = STGCORE_RecordsSound(m, 2);
    const bool good1 = r1 == 0 && (!strict || rs1);
    const bool good2 = r2 == 0 && (!strict || rs2);

    int winner = 0;  // 1 or 2: rewrite the other partition from it
    bool salvage = false;
    if (good1 && good2) {
        if (F_IsTemp(m)) {
            m->state[0] = m->state[1] = (rep1 || rep2) ? STG_STATE_RECOVERED : STG_STATE_GOOD;
        } else {
            m->state[p1] = rep1 ? STG_STATE_RECOVERED : STG_STATE_GOOD;
            m->state[p2] = rep2 ? STG_STATE_RECOVERED : STG_STATE_GOOD;
            if (differ) {
                u32 a1 = 0, a2 = 0;
                if (F_CountActive(m, 1, &a1) == 0 && F_CountActive(m, 2, &a2) == 0) winner = (a1 < a2) ? 2 : 1;
            }
        }
    } else if (good1) {
        winner = 1;
    } else if (good2) {
        winner = 2;
    } else if (differ) {
        salvage = true;
    } else if (!F_IsTemp(m) && m->report != nullptr && !((r1 != 0 && sound1 && rs1) || (r2 != 0 && sound2 && rs2))) {
        // The same damage in both copies, found at start-up (where every key
        // left out is named): decided record by record.
        salvage = true;
    }

    if (winner == 1) {
        m->state[p1] = rep1 ? STG_STATE_RECOVERED : STG_STATE_GOOD;
        m->state[p2] = STG_STATE_CORRUPT;
        F_NoteDifferences(m, 1, 2);
        if (F_Recover(m, 1, 2) == 0) {
            m->state[p2] = STG_STATE_RECOVERED;
            *restored = 1;
        } else {
            F_Print(STGCORE_MediumName(m->id), "partition corrupt, running using only one partition");
        }
        r1 = 0;
    } else if (winner == 2) {
        m->state[p2] = rep2 ? STG_STATE_RECOVERED : STG_STATE_GOOD;
        m->state[p1] = STG_STATE_CORRUPT;
        F_NoteDifferences(m, 2, 1);
        if (F_Recover(m, 2, 1) == 0) {
            m->state[p1] = STG_STATE_RECOVERED;
            *restored = 1;
        } else {
            F_Print(STGCORE_MediumName(m->id), "partition corrupt, running using only one partition");
        }
        std::swap(m->map[0], m->map[1]);
        r2 = 0;
    } else if (salvage) {
        const u16 s = F_Salvage(m);
        if (s != 0) return s;
        m->state[0] = m->state[1] = STG_STATE_RECOVERED;
        *restored = 1;
        r1 = r2 = 0;
    } else if (r1 != 0 && r2 != 0) {
        // Identical partitions whose records are sound but whose tails are not erased.
        u16 s = 0;
        if (sound1 && rs1)
            s = F_Rebuild(m, 1, 2);
        else if (sound2 && rs2)
            s = F_Rebuild(m, 2, 1);
        else
            return r1;
        if (s != 0) return s;
        m->state[0] = m->state[1] = STG_STATE_RECOVERED;
        *restored = 1;
        r1 = r2 = 0;
    }

    // A repaired medium is kept only when it passes every check: a repair
    // must never leave the medium worse than it found it.
    if (*restored && m->state[0] != STG_STATE_CORRUPT && m->state[1] != STG_STATE_CORRUPT) {
        bool sound = false, repaired = false;
        u16 c = STGCORE_PartitionCheckAll(m, 1, &sound, &repaired);
        if (c == 0) c = STGCORE_PartitionCheckAll(m, 2, &sound, &repaired);
        if (c == 0 && (!STGCORE_RecordsSound(m, 1) || !STGCORE_RecordsSound(m, 2) ||
                       std::memcmp(STGCORE_PartitionBase(m, 1), STGCORE_PartitionBase(m, 2), m->size) != 0))
            c = STG_ERR_CORRUPT;
        if (c != 0) return c;
    }

    const u16 s = STGCORE_UsedRecompute(m);
    if (s != 0) return s;
    return (r1 == 0 || r2 == 0) ? 0 : r1;
}

u16 STGCORE_Optimize(STGCORE_Medium* m) {
    if (F_IsTemp(m)) return STG_ERR_NOT_SUPPORTED;
    u8 restored = 0;
    u16 s = STGCORE_Verify(m, &restored);
    if (s == 0) s = STGCORE_PartitionCheck(m, 1);
    if (s == 0) s = STGCORE_PartitionCheck(m, 2);
    if (s != 0) return s;
    u32 active = 0, deleted = 0;
    s = STGCORE_KeyCount(m, &active, &deleted);
    if (s != 0) return s;
    if (deleted == 0) return 0;

    s = STGCORE_PartitionErase(m, 2);
    if (s != 0) return s;
    u8* from = STGCORE_PartitionBase(m, 1);
    u8* to = STGCORE_PartitionBase(m, 2);
    u32 cursor = 0;
    const u32 g8 = F_G8(m);
    u16 copy = 0;
    F_Walk(m, from, 0, [&](u32 pos, const u8* h) {
        if (static_cast<u64>(cursor) + g8 > m->size) return false;
        if (h[6] != STGCORE_STATUS_ACTIVE) return true;
        const u32 record = F_RecordSize(m, h);
        copy = F_CopyBytes(m, to + cursor, from + pos, STGCORE_HEADER_SIZE + F_Get16(h + 2));
        if (copy != 0) return false;
        m->write_offset += record;
        cursor += record;
        return true;
    });
    if (copy != 0) return copy;
    if (!F_IsFlash(m)) {
        s = F_Save(m);
        if (s != 0) return s;
    }
    bool sound = false, repaired = false;
    s = STGCORE_PartitionCheckAll(m, 2, &sound, &repaired);
    if (s != 0) return s;
    const u32 kept = m->write_offset;
    s = STGCORE_PartitionErase(m, 1);
    m->write_offset = kept;
    if (s == 0) s = F_CopyBytes(m, from, to, m->size);
    if (s == 0) s = F_Save(m);
    if (s == 0) s = STGCORE_PartitionCheckAll(m, 1, &sound, &repaired);
    if (s != 0) return s;
    F_IndexRebuild(m, __LINE__);
    return 0;
}

// ---- Statistics ------------------------------------------------------------------------

u16 STGCORE_UsedGet(const STGCORE_Medium* m, u32* used) {
    const u8* base = STGCORE_PartitionBase(m, 1);
    if (base == nullptr) return STG_ERR_BAD_PARTITION;
    u32 sum = 0;
    const u16 s = F_Walk(m, base, 0, [&](u32, const u8* h) {
        sum += F_RecordSize(m, h);
        return true;
    });
    *used = sum;
    return s;
}

u16 STGCORE_FreeGet(const STGCORE_Medium* m, u32* free_bytes) {
    *free_bytes = 0;
    u16 s = STGCORE_PartitionCheck(m, 1);
    if (s != 0) return s;
    u32 at = 0;
    s = F_WritePosition(m, 1, 0, &at);
    if (s == STG_ERR_FULL) return 0;
    if (s != 0) return s;
    *free_bytes = m->size - at;
    return 0;
}

u16 STGCORE_KeyCount(const STGCORE_Medium* m, u32* active, u32* deleted) {
    const u8* base = STGCORE_PartitionBase(m, 1);
    *active = 0;
    *deleted = 0;
    if (base == nullptr) return STG_ERR_BAD_PARTITION;
    return F_Walk(m, base, 0, [&](u32, const u8* h) {
        if (h[6] == STGCORE_STATUS_ACTIVE)
            ++*active;
        else if (h[6] == STGCORE_STATUS_DELETED)
            ++*deleted;
        return true;
    });
}

u16 STGCORE_UsedRecompute(STGCORE_Medium* m) {
    u32 used = 0;
    const u16 s = STGCORE_UsedGet(m, &used);
    m->write_offset = (s == 0) ? used : STGCORE_OFFSET_NONE;
    return s;
}

// ---- RAM index -------------------------------------------------------------------------

u16 STGCORE_IndexCreate(STGCORE_Medium* m, u16 capacity, u32* storage) {
    if (m->size == 0 || F_IsTemp(m)) return STG_ERR_NOT_SUPPORTED;
    if (capacity > 0 && storage == nullptr)
        F_IndexFatal(m, STG_ERR_CONFIG_FAILED, "Failed to allocate Flash RAM table", "Failed to allocate BBRAM RAM table",
                     __LINE__);
    m->index = storage;
    m->capacity = capacity;
    m->count = 0;
    F_IndexRebuild(m, __LINE__);
    return 0;
}

u16 STGCORE_IndexBuild(STGCORE_Medium* m) {
    m->count = 0;
    if (m->capacity == 0 || m->index == nullptr) return 0;
    const u8* base = STGCORE_PartitionBase(m, 1);
    if (base == nullptr) return STG_ERR_BAD_PARTITION;
    u16 result = 0;
    const u16 s = F_Walk(m, base, 0, [&](u32 pos, const u8* h) {
        if (h[6] != STGCORE_STATUS_ACTIVE) return true;
        result = F_IndexInsert(m, F_Get16(h), pos);
        return result == 0;
    });
    return result != 0 ? result : s;
}

u16 STGCORE_DuplicatesRepair(STGCORE_Medium* m, u32* repaired) {
    *repaired = 0;
    u16 s = STGCORE_PartitionCheck(m, 1);
    if (s != 0) return s;
    const u8* base1 = STGCORE_PartitionBase(m, 1);
    struct Entry {
        u16 key;
        u32 offset;
    };
    std::vector<Entry> active;
    s = F_Walk(m, base1, 0, [&](u32 pos, const u8* h) {
        if (h[6] == STGCORE_STATUS_ACTIVE) active.push_back({F_Get16(h), pos});
        return true;
    });
    if (s != 0) return s;
    std::stable_sort(active.begin(), active.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::vector<u32> stale;
    for (std::size_t i = 0; i + 1 < active.size(); ++i) {
        if (active[i].key != active[i + 1].key) continue;
        stale.push_back(active[i].offset);
        F_Note(m, active[i].key, STGCORE_NOTE_DUPLICATE);
    }
    if (stale.empty()) return 0;

    const u32 partitions = F_IsTemp(m) ? 1u : 2u;
    for (u32 logical = 1; logical <= partitions; ++logical) {
        if (STGCORE_PartitionCheck(m, logical) != 0) continue;
        u8* base = STGCORE_PartitionBase(m, logical);
        for (const u32 off : stale) {
            // The other partition is touched only where it holds the same record.
            if (F_SlotAt(m, base, off) != F_SLOT_RECORD || base[off + 6] != STGCORE_STATUS_ACTIVE ||
                std::memcmp(base + off, base1 + off, 4) != 0)
                continue;
            s = F_MarkDeleted(m, base + off);
            if (s != 0) return s;
        }
    }
    // The repaired medium must still pass its checks, or it is not kept.
    for (u32 logical = 1; logical <= partitions; ++logical) {
        if (STGCORE_PartitionCheck(m, logical) != 0) continue;
        bool sound = false, tail = false;
        s = STGCORE_PartitionCheckAll(m, logical, &sound, &tail);
        if (s != 0) return s;
    }
    s = F_Save(m);
    if (s != 0) return s;
    *repaired = static_cast<u32>(stale.size());
    F_IndexRebuild(m, __LINE__);
    return 0;
}

void STGCORE_WatchdogService(void) { PPC_WatchdogService(); }
