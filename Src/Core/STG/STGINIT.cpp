// Storage start-up: registration, discovery of the media, verification and
// repair, optimisation of nearly full media, the temporary RAM and the RAM
// indexes (STG_Configure).
#include <cstdio>
#include <cstring>
#include <vector>

#include "Core/ERR/ERR.h"
#include "Core/STG/STGPRIV.h"
#include "Core/UTL/UTL.h"
#include "Prd/PRD.h"

namespace {

const char F_File[] = "STGINIT";

const ERR_ErrorListEntry F_Errors[] = {
    {33600, "Storage Key was not found", 4},
    {33601, "Storage Key data block is the wrong size", 4},
    {33602, "Storage medium is corrupt", 7},
    {33603, "Storage medium is full", 4},
    {33604, "More than one type of non-volatile storage medium specified", 7},
    {33612, "The type of NVS specified does not exist in this product.", 7},
    {33605, "Invalid Subsystem Number specified for Key", 7},
    {33606, "Invalid Private Key Number specified for Key", 7},
    {33607, "End of NVS storage found", 4},
    {33608, "Storage Medium was recovered from backup", 4},
    {33609, "Access to STG Subsystem was Blocked", 7},
    {33610, "Invalid function parameter passed to an STG API function", 7},
    {33611, "Duplicate Key(s) present in NVS", 4},
    {33613, "Attempted to write past the end of a STG RAM search table", 7},
    {33614, "The specified configuration code is invalid", 5},
    {33615, "The specified Nvs medium is not supported by the called function", 7},
    {33616, "Configuration failed", 7},
    {33617, "Storage medium is not initialized, it cannot be used", 7},
    {33618, "Storage medium is corrupt, it cannot be used", 7},
    {33619, "Storage medium is corrupt - key data checksum failed", 7},
    {33620, "Storage medium is corrupt - key storage control block checksum failed", 7},
    {33621, "Storage medium is corrupt - initialized values not set", 7},
    {33622, "Invalid storage partition", 7},
    {33623, "Invalid storage granularity", 7},
    {33624, "Cannot recover NVS medium, only one partition available", 7},
    {33625, "Storage medium file could not be saved - change not stored", 4},
    {33626, "Storage medium file cannot be used - left untouched", 7},
    {33627, "Storage keys lost in recovery - earlier saved values or defaults apply", 4},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"STG", STG_SUBSYSTEM_ID, "08-Dec-2005 Non-Volatile Storage Subsystem", 1, 56, 0};

u16 F_UsedRecompute(void* medium) { return STGCORE_UsedRecompute(static_cast<STGCORE_Medium*>(medium)); }

struct F_Repair {
    STGCORE_Medium* medium;
    u32 repaired;
};
u16 F_DuplicatesRepair(void* context) {
    F_Repair* r = static_cast<F_Repair*>(context);
    return STGCORE_DuplicatesRepair(r->medium, &r->repaired);
}

struct F_Fill {
    STGCORE_Medium* medium;
    u32 deleted;
    u32 used;
    u32 free;
    u32 usable;
};
u16 F_FillGet(void* context) {
    F_Fill* f = static_cast<F_Fill*>(context);
    const STGCORE_Medium* m = f->medium;
    u32 active = 0;
    u16 s = STGCORE_KeyCount(m, &active, &f->deleted);
    if (s == 0) s = STGCORE_UsedGet(m, &f->used);
    if (s == 0) s = STGCORE_FreeGet(m, &f->free);
    f->usable = 0;
    for (int p = 0; p < 2; ++p)
        if (m->state[p] == STG_STATE_GOOD || m->state[p] == STG_STATE_RECOVERED) ++f->usable;
    return s;
}

// A medium about 80% full (used / free >= 4) that holds deleted records is
// optimised at start-up.
void F_OptimizeIfFull(STGCORE_Medium* m) {
    F_Fill fill = {m, 0, 0, 0, 0};
    u16 s = STGAPI_Transaction(F_FillGet, &fill);
    if (s == 0 && (fill.deleted == 0 || fill.usable != 2)) return;
    if (s == 0 && fill.free != 0 && fill.used / fill.free < 4) return;
    if (s == 0) s = STG_Optimize(m->id);
    if (s != 0) ERR_FatalError(s, 1, "Could not optimize", F_File, __LINE__);
    STGMEDIA_Print("%s was found to be 80%% full - OPTIMIZED\n", STGCORE_MediumName(m->id));
}

const char* F_NoteText(u8 kind) {
    switch (kind) {
        case STGCORE_NOTE_RESTORED: return "restored from the other partition";
        case STGCORE_NOTE_DROPPED: return "lost - no sound copy, its default applies";
        case STGCORE_NOTE_DROPPED_HEADER: return "lost - its record header is damaged in both copies";
        default: return "had an older active copy - newest kept";
    }
}

bool F_AnyLost(const STGCORE_Report& report) { return STGCORE_ReportAnyLost(report); }

// One line per key a repair touched.
void F_NotesPrint(const STGCORE_Medium* m, const STGCORE_Report& report) {
    for (u32 i = 0; i < report.count; ++i) {
        const STGCORE_KeyNote& note = report.notes[i];
        // A key read from a damaged header is named as read, with the keys
        // it may have been.
        char read_as[40] = "";
        if (note.kind == STGCORE_NOTE_DROPPED_HEADER) {
            int n = std::snprintf(read_as, sizeof read_as, " (as read");
            for (const u16 other : note.maybe)
                if (other != 0) n += std::snprintf(read_as + n, sizeof read_as - n, ", or %u", static_cast<unsigned>(other));
            std::snprintf(read_as + n, sizeof read_as - n, ")");
        }
        STGMEDIA_Print("%s Nvs: key %u%s %s\n", STGCORE_MediumName(m->id), static_cast<unsigned>(note.key), read_as,
                       F_NoteText(note.kind));
    }
    if (report.more > 0)
        STGMEDIA_Print("%s Nvs: %lu more key(s) touched, not listed\n", STGCORE_MediumName(m->id),
                       static_cast<unsigned long>(report.more));
}

// Each key whose saves a damaged journal dropped, with what it holds now that
// the medium is verified: the value saved before the dropped saves, or none,
// so that its default applies.
void F_DroppedKeysPrint(STGCORE_Medium* m, const STGMEDIA_JournalNote& note) {
    const char* name = STGCORE_MediumName(m->id);
    for (u32 i = 0; i < note.key_count; ++i) {
        const u16 key = note.keys[i];
        u16 length = 0;
        std::vector<u8> data;
        u16 s = STGCORE_SizeGet(m, key, &length);
        if (s == 0) {
            data.resize(length);
            s = STGCORE_Read(m, key, data.data(), length);
        }
        if (s != 0) {
            STGMEDIA_Print("%s Nvs: key %u - its dropped save(s) lost; no earlier saved value, its default applies\n", name,
                           static_cast<unsigned>(key));
            continue;
        }
        // Its first bytes; a long value is shown by its length after them.
        constexpr u32 kShown = 16;
        char value[kShown * 3 + 24] = "";
        int n = 0;
        for (u32 b = 0; b < length && b < kShown; ++b)
            n += std::snprintf(value + n, sizeof value - static_cast<size_t>(n), "%s%02X", b == 0 ? "" : " ", data[b]);
        if (length > kShown)
            std::snprintf(value + n, sizeof value - static_cast<size_t>(n), " ... (%u bytes)", static_cast<unsigned>(length));
        STGMEDIA_Print("%s Nvs: key %u - its dropped save(s) lost; its earlier saved value applies: %s\n", name,
                       static_cast<unsigned>(key), value);
    }
    if (note.keys_more > 0)
        STGMEDIA_Print("%s Nvs: %lu more key(s) lost saves, not listed\n", name, static_cast<unsigned long>(note.keys_more));
    // Nothing of a journal behind a damaged header or bound to another store
    // file was replayed: what is not named lies anywhere in it.
    const bool none_replayed = note.header_damaged || note.foreign;
    if (note.keys_partial && none_replayed && note.none_read)
        STGMEDIA_Print("%s Nvs: the saves in journal %s cannot be read - the keys they changed cannot be named\n", name,
                       note.journal);
    else if (note.keys_partial && none_replayed)
        STGMEDIA_Print("%s Nvs: part of journal %s is no whole save - it may have held keys not named here\n", name,
                       note.journal);
    else if (note.keys_partial)
        STGMEDIA_Print("%s Nvs: the damaged save at byte %lu cannot be read whole - it may have held keys not named here\n",
                       name, static_cast<unsigned long>(note.bad_at));
    if (note.keys_unplaced)
        STGMEDIA_Print("%s Nvs: dropped saves change bytes that hold no whole record in file %s as found - the keys "
                       "there cannot be named\n",
                       name, m->id == STG_MEDIUM_FLASH ? STG_FLASH_FILE : STG_BBRAM_FILE);
}

// Whether start-up lost acknowledged saves of the journal: see below.
bool F_JournalLost(const STGMEDIA_JournalNote& note) {
    return note.header_damaged || note.foreign || (note.cut_short && !note.room_cut) || note.later > 0 ||
           (note.bad_bytes > 0 && !note.unfinished) || note.snapshot_unconfirmed;
}

// A journal found damaged: what was dropped. A journal is made whole with
// its header and room, so one without a valid header or shorter than that
// has lost saves that were acknowledged, as have saves found whole beyond
// damage, a last save written whole and damaged since, and the saves of a
// journal bound to another store file (this store's own journal is gone). A
// last save whose write never finished was never acknowledged, and a cut
// inside the empty room after the last save loses nothing. A damaged
// snapshot skipped over a whole store file loses nothing either when its
// trailer or a whole save after it says where it ends; without either, zeros
// over its end and the saves after it cannot be told from a snapshot nothing
// followed, so those saves may be lost. Whatever start-up drops, the journal
// as found is kept, and nothing replaces it until it is.
void F_JournalNotePrint(STGCORE_Medium* m) {
    const u16 medium = m->id;
    const STGMEDIA_JournalNote* note = STGMEDIA_JournalNoteGet(medium);
    if (note == nullptr) return;
    const char* name = STGCORE_MediumName(medium);
    const bool acknowledged = F_JournalLost(*note);
    const unsigned long replayed = note->replayed;
    // Over a whole store file the snapshot puts nothing back: the saves after it count.
    if (note->snapshot_unconfirmed)
        STGMEDIA_Print("%s Nvs: journal %s has a damaged snapshot at byte %lu whose end neither its trailer nor a save "
                       "after it confirms - skipped; any saves after it may be lost, and the keys they changed cannot "
                       "be named\n",
                       name, note->journal, static_cast<unsigned long>(note->snapshot_at));
    else if (note->snapshot_skipped)
        STGMEDIA_Print("%s Nvs: journal %s has a damaged snapshot at byte %lu - not needed over a whole store file, "
                       "skipped; %lu save(s) after it replayed\n",
                       name, note->journal, static_cast<unsigned long>(note->snapshot_at), replayed);
    const bool snapshot_there = note->snapshot_damaged && !note->snapshot_skipped && note->bad_at == note->snapshot_at;
    if (note->snapshot_skipped && !note->cut_short && note->bad_bytes == 0) {
        // Nothing else to say of it.
    } else if (note->header_damaged && note->file_bytes == 0)
        STGMEDIA_Print("%s Nvs: journal %s is empty - its header and any saves since the last fold are lost\n", name,
                       note->journal);
    else if (note->header_damaged && note->bad_bytes == 0)
        STGMEDIA_Print("%s Nvs: journal %s holds only zero bytes (%lu) - its header and any saves since the last fold are lost\n",
                       name, note->journal, static_cast<unsigned long>(note->file_bytes));
    else if (note->header_damaged)
        STGMEDIA_Print("%s Nvs: journal %s has a damaged header - its %lu byte(s) of saves dropped\n", name, note->journal,
                       static_cast<unsigned long>(note->bad_bytes));
    else if (note->foreign)
        STGMEDIA_Print("%s Nvs: journal %s belongs to another store file - its %lu save(s) not replayed, and any saves "
                       "since the last fold are lost\n",
                       name, note->journal, static_cast<unsigned long>(note->later));
    else if (note->room_cut)
        STGMEDIA_Print("%s Nvs: journal %s is cut short at byte %lu, after its last save - nothing lost, %lu save(s) replayed\n",
                       name, note->journal, static_cast<unsigned long>(note->file_bytes), replayed);
    else if (note->cut_short)
        STGMEDIA_Print("%s Nvs: journal %s is cut short at byte %lu - any saves after the %lu replayed are lost\n", name,
                       note->journal, static_cast<unsigned long>(note->file_bytes), replayed);
    else if (note->unfinished)
        STGMEDIA_Print("%s Nvs: journal %s ends in an unfinished save at byte %lu (%lu byte(s)) - dropped, %lu save(s) replayed\n",
                       name, note->journal, static_cast<unsigned long>(note->bad_at),
                       static_cast<unsigned long>(note->bad_bytes), replayed);
    else
        STGMEDIA_Print("%s Nvs: journal %s is damaged at byte %lu - the %s there and %lu later save(s) dropped, %lu save(s) replayed\n",
                       name, note->journal, static_cast<unsigned long>(note->bad_at),
                       snapshot_there ? "snapshot" : "save", static_cast<unsigned long>(note->later), replayed);
    if (note->kept != nullptr)
        STGMEDIA_Print("%s Nvs: the journal as found is kept as %s\n", name, note->kept);
    else
        STGMEDIA_Print("%s Nvs: the journal as found could not be kept: %s - no save replaces it until it is kept\n", name,
                       std::strerror(note->keep_error));
    if (acknowledged && note->bad_bytes > 0) F_DroppedKeysPrint(m, *note);
    // A damaged snapshot skipped, and nothing else: nothing was restored from
    // it nor lost, and the lines above say what was done.
    const bool skipped_only = note->snapshot_skipped && !note->cut_short && note->bad_bytes == 0;
    if (acknowledged)
        ERR_BootErrorAdd(STG_ERR_KEYS_LOST);
    else if (!skipped_only)
        ERR_BootErrorAdd(STG_ERR_RECOVERED);
}

// Verification (or acceptance) of a persistent medium found at start-up.
// Every key a repair restored, dropped or deduplicated is named, with a boot
// error; "OK" is said only when nothing was lost, in the medium's records or
// in its journal.
void F_MediumStart(STGCORE_Medium* m, u32 verify_bit, u32 fatal_bit, u32 optimize_bit, const char* fatal_text) {
    u16 s = 0;
    const char* result = "FOUND OK\n";
    STGCORE_Report report = {};
    // A file cut short that lost records: never "OK", whatever the repair made of the rest.
    const STGMEDIA_CutNote* cut = STGMEDIA_CutNoteGet(m->id);
    // Nor whatever its journal lost: its lines come after the medium's.
    const STGMEDIA_JournalNote* journal = STGMEDIA_JournalNoteGet(m->id);
    const bool journal_lost = journal != nullptr && F_JournalLost(*journal);
    m->report = &report;
    if (STG_OptionsWord & verify_bit) {
        u8 restored = 0;
        s = STG_Verify(m->id, &restored);
        result = restored || cut != nullptr
                     ? (F_AnyLost(report) || cut != nullptr ? "RECOVERED - KEYS LOST\n" : "RECOVERED OK\n")
                     : "VERIFIED OK\n";
    } else {
        m->state[0] = m->state[1] = STG_STATE_GOOD;
        s = STGAPI_Transaction(F_UsedRecompute, m);
    }
    m->report = nullptr;
    if (s != 0) {
        STGMEDIA_Print("IS CORRUPT [%lu]!\n", static_cast<unsigned long>(s));
        if (STG_OptionsWord & fatal_bit) ERR_FatalError(s, 1, fatal_text, F_File, __LINE__);
        return;
    }
    if (journal_lost) result = "RECOVERED - KEYS LOST\n";
    STGMEDIA_Print("%s", result);
    const char* name = STGCORE_MediumName(m->id);
    if (report.count > 0 || report.more > 0 || report.partition_restored != 0 || report.unread > 0 || cut != nullptr) {
        if (cut != nullptr)
            STGMEDIA_Print("%s Nvs: file %s is cut short at byte %lu, inside the records of partition 1 - what went "
                           "with the cut is lost\n",
                           name, cut->file, static_cast<unsigned long>(cut->at));
        if (report.partition_restored != 0)
            STGMEDIA_Print("%s Nvs: partition %u restored whole from partition %u - %lu active record(s)\n",
                           STGCORE_MediumName(m->id), static_cast<unsigned>(report.partition_restored),
                           static_cast<unsigned>(report.partition_from),
                           static_cast<unsigned long>(report.partition_records));
        F_NotesPrint(m, report);
        if (report.unread > 0)
            STGMEDIA_Print("%s Nvs: records damaged alike in both partitions at %lu place(s) dropped - the keys they held, "
                           "if any, cannot be read\n",
                           STGCORE_MediumName(m->id), static_cast<unsigned long>(report.unread));
        if (cut != nullptr && cut->unnamed)
            STGMEDIA_Print("%s Nvs: records past byte %lu of partition 1 went with the cut - the keys they held cannot "
                           "be named, their defaults apply\n",
                           name, static_cast<unsigned long>(cut->at));
        const bool lost = F_AnyLost(report) || cut != nullptr;
        if (lost && STGMEDIA_Kept(m->id) != nullptr)
            STGMEDIA_Print("%s Nvs: the file as found is kept as %s\n", STGCORE_MediumName(m->id), STGMEDIA_Kept(m->id));
        else if (lost)
            STGMEDIA_Print("%s Nvs: the file as found could not be kept beside it\n", STGCORE_MediumName(m->id));
        // The journal's saves may lie in what the cut took: it is kept as found.
        if (cut != nullptr && cut->journal && STGMEDIA_JournalNoteGet(m->id) == nullptr) {
            if (cut->journal_kept != nullptr)
                STGMEDIA_Print("%s Nvs: the journal as found is kept as %s\n", name, cut->journal_kept);
            else
                STGMEDIA_Print("%s Nvs: the journal as found could not be kept: %s - no save replaces it until it is kept\n",
                               name, std::strerror(cut->keep_error));
        }
        ERR_BootErrorAdd(lost ? STG_ERR_KEYS_LOST : STG_ERR_RECOVERED);
    }
    F_JournalNotePrint(m);
    m->capacity = 0;
    m->count = 0;
    m->index = nullptr;

    // A change cut short by an older firmware can leave two active records of
    // one key, which would stop every start when the RAM index is built.
    report = STGCORE_Report{};
    m->report = &report;
    F_Repair repair = {m, 0};
    s = STGAPI_Transaction(F_DuplicatesRepair, &repair);
    m->report = nullptr;
    if (s == 0 && repair.repaired > 0) {
        STGMEDIA_Print("%s Nvs: %lu duplicate key record(s) repaired - newest kept\n", STGCORE_MediumName(m->id),
                       static_cast<unsigned long>(repair.repaired));
        F_NotesPrint(m, report);
        ERR_BootErrorAdd(STG_ERR_DUPLICATE);
    }
    if (STG_OptionsWord & optimize_bit) F_OptimizeIfFull(m);
}

// An existing medium file that cannot be used stops the start-up: replacing
// it with an erased image would lose every value it may still hold.
[[noreturn]] void F_Refuse(const char* label, const char* file, const char* reason, const char* fatal_text) {
    STGMEDIA_Print("\n%s Nvs: file %s cannot be used - %s; it is left untouched\n", label, file,
                   reason != nullptr ? reason : "unknown reason");
    ERR_FatalError(STG_ERR_FILE_UNUSABLE, 1, fatal_text, F_File, __LINE__);
}

void F_MediumClear(STGCORE_Medium* m, u16 id, const STGCORE_Driver* driver) {
    *m = STGCORE_Medium{};
    m->id = id;
    m->map[0] = 1;
    m->map[1] = 2;
    m->write_offset = STGCORE_OFFSET_NONE;
    m->driver = driver;
}

}  // namespace

void STG_Initialize(u32 temp_ram_size) {
    u16 s = ERR_ErrorListAdd(STG_SUBSYSTEM_ID, "STG", F_Errors);
    if (s != 0) ERR_FatalError(s, 1, "ERR_ErrorListAdd", F_File, __LINE__);
    s = PRD_SubsystemInfoRegister(&F_Info);
    if (s != 0) ERR_FatalError(s, 1, "PRD_SubsystemInfoRegister", F_File, __LINE__);
    STGMOP_Register();
    const STATUS k = NU_Create_Semaphore(&STGAPI_Lock, "STGBLOCK", 1, NU_FIFO);
    if (k != NU_SUCCESS) ERR_FatalError(k, 1, "NU_Create_Semaphore", F_File, __LINE__);

    F_MediumClear(&STGAPI_Bbram, STG_MEDIUM_BBRAM, &STGMEDIA_BbramDriver);
    F_MediumClear(&STGAPI_Flash, STG_MEDIUM_FLASH, &STGMEDIA_FlashDriver);
    F_MediumClear(&STGAPI_Temp, STG_MEDIUM_TEMP, &STGMEDIA_TempDriver);

    // Both files are read before either medium is verified or repaired, so
    // that a refused file stops the start-up before anything was repaired.
    u8* base = nullptr;
    u32 total = 0;
    u32 size = 0;
    u16 granularity = 0;
    const u16 bbram_found = STGMEDIA_BbramGeometry(&base, &total, &granularity);
    if (bbram_found == STG_ERR_FILE_UNUSABLE)
        F_Refuse("BBRam", STG_BBRAM_FILE, STGMEDIA_Refusal(STG_MEDIUM_BBRAM),
                 "Storage file " STG_BBRAM_FILE " unusable - left untouched");
    u8* flash1 = nullptr;
    u8* flash2 = nullptr;
    u16 flash_granularity = 0;
    const u16 flash_found = STGMEDIA_FlashGeometry(&flash1, &flash2, &size, &flash_granularity);
    if (flash_found == STG_ERR_FILE_UNUSABLE)
        F_Refuse("Flash", STG_FLASH_FILE, STGMEDIA_Refusal(STG_MEDIUM_FLASH),
                 "Storage file " STG_FLASH_FILE " unusable - left untouched");

    // Battery-backed RAM: one region split into two partitions.
    if (bbram_found != 0 || total == 0) {
        STGMEDIA_Print("\nBBRam Nvs not available\n");
    } else {
        STGCORE_Medium* m = &STGAPI_Bbram;
        m->base[0] = base;
        m->base[1] = base + total / 2;
        m->size = total / 2;
        m->granularity = granularity;
        STGMEDIA_Print("\nBBRam Nvs Found: Addr:%08lXh Size:%lu bytes ",
                       static_cast<unsigned long>(STGMEDIA_PrintedAddress(m->base[0])),
                       static_cast<unsigned long>(m->size));
        F_MediumStart(m, STG_OPT_BBRAM_VERIFY, STG_OPT_BBRAM_FATAL, STG_OPT_BBRAM_OPTIMIZE, "Could not recover BBRAM");
    }

    // Flash: one partition at the start of each of the two devices.
    if (flash_found != 0 || size == 0) {
        STGMEDIA_Print("\nFlash Nvs not available\n");
    } else {
        STGCORE_Medium* m = &STGAPI_Flash;
        m->base[0] = flash1;
        m->base[1] = flash2;
        m->size = size;
        m->granularity = flash_granularity;
        STGMEDIA_Print("Flash Nvs Found: P1:%08lXh P2:%08lXh Size:%lu bytes ",
                       static_cast<unsigned long>(STGMEDIA_PrintedAddress(m->base[0])),
                       static_cast<unsigned long>(STGMEDIA_PrintedAddress(m->base[1])),
                       static_cast<unsigned long>(m->size));
        F_MediumStart(m, STG_OPT_FLASH_VERIFY, STG_OPT_FLASH_FATAL, STG_OPT_FLASH_OPTIMIZE, "Could not recover FLASH");
    }

    // Temporary RAM: one partition from the system pool, empty at every start.
    if (temp_ram_size != 0) {
        void* area = nullptr;
        if (UTL_BufferFalloc(&area, temp_ram_size, NU_NO_SUSPEND, 0xFF) != 0 || area == nullptr) {
            STGMEDIA_Print("RAM/Temp STG not available - insufficient memory available\n");
            if (STG_OptionsWord & STG_OPT_TEMP_FATAL)
                ERR_FatalError(UTL_ALLOC_FAILURE, 1, "RAM/Temp STG not available - insufficient memory available",
                               F_File, __LINE__);
        } else {
            STGCORE_Medium* m = &STGAPI_Temp;
            m->base[0] = m->base[1] = static_cast<u8*>(area);
            m->size = temp_ram_size;
            m->granularity = STGMEDIA_GRANULARITY;
            m->write_offset = 0;
            m->state[0] = m->state[1] = STG_STATE_GOOD;
        }
    }
}

namespace {
struct F_IndexJob {
    STGCORE_Medium* medium;
    u16 entries;
    u32* storage;
};
u16 F_IndexCreate(void* context) {
    F_IndexJob* job = static_cast<F_IndexJob*>(context);
    return STGCORE_IndexCreate(job->medium, job->entries, job->storage);
}
}  // namespace

u16 STG_Configure(u16 code, const void* block) {
    if (code == STG_CONFIG_NONE) return 0;
    if (code != STG_CONFIG_RAM_INDEX) return STG_ERR_BAD_CONFIG_CODE;
    if (block == nullptr) return STG_ERR_BAD_PARAMETER;
    const STG_IndexConfig* config = static_cast<const STG_IndexConfig*>(block);
    STGCORE_Medium* m = STGAPI_MediumGet(config->medium);
    u16 s = STG_ERR_NOT_SUPPORTED;
    if (m != nullptr && m->size != 0 && config->medium != STG_MEDIUM_TEMP) {
        void* storage = nullptr;
        if (config->entries > 0 && UTL_BufferFalloc(&storage, config->entries * 4u, NU_NO_SUSPEND, 0) != 0)
            storage = nullptr;
        F_IndexJob job = {m, config->entries, static_cast<u32*>(storage)};
        s = STGAPI_Transaction(F_IndexCreate, &job);
    }
    if (s != 0) {
        STGMEDIA_Print("Error code %u initializing STG RAM table.\n", static_cast<unsigned>(s));
        return STG_ERR_CONFIG_FAILED;
    }
    return 0;
}
