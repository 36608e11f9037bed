// Simulated storage media: the two flash device images and the battery-backed
// RAM image, kept in host files in the working directory.
//
// The media change only memory; STGMEDIA_Commit then saves each changed image
// once, at the end of the API call that changed it. A save appends the byte
// ranges that changed to the image's journal ("<file>.jnl", one write and one
// fdatasync) and is on the disk before the call returns. Once the journal
// passes its room, and at the first save after a start that replayed one, the
// image is folded: its file is replaced as a whole (new file, flushed to
// disk, renamed over the old one) with exactly the content the journal's
// records lead to, then an empty journal takes the old one's place. Replaying
// a journal over a file that already holds its records changes nothing, so a
// crash at any point of a fold loses nothing; a record cut short is never
// applied. Both mirrored partitions live in one file and one journal record
// and must not be lost together. When a save fails, the image in memory goes
// back to what the file and journal hold and the caller is told.
//
// Each fold gives the file a new identity (in the last four bytes of the
// file, which no medium uses) and starts a journal bound to it, so that a
// journal that does not belong to the file beside it is never replayed over
// it. The identity is drawn at the fold, never inherited from the journal,
// and the first save of every run folds: two copies of one store folder
// part at their first saves, each under an identity of its own, and a
// journal copied from one to the other is another store's. A damaged journal is not replaced before its copy is kept, and a
// journal or store file removed, replaced or written over in place while the
// firmware runs is noticed by the next save, which writes the file anew
// before it answers.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <climits>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Board/PPC/PPC.h"
#include "Core/STG/STGPRIV.h"
#include "Platform/Host/HOSTFILE.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

// Addresses the images have on the simulated board (printed at start-up).
constexpr u32 F_FlashBusAddress = 0xFE000000u;
constexpr u32 F_BbramBusAddress = 0xF0000000u;
// Changed ranges one journal record carries before the last one stretches
// over the rest.
constexpr std::size_t F_RangesMax = 64;

struct F_Image {
    const char* file;
    const char* journal_file;
    const char* label;  // "Flash" or "BBRam" (messages)
    u8* bytes;          // the medium as the firmware sees it
    u8* saved;          // what the file and its journal hold
    u8* checkpoint;     // the image at the start of the current call, when it differed from the file
    u32 size;
    u32 bus_address;
    bool loaded;
    bool dirty;
    bool checkpointed;
    bool touched;  // changed since the checkpoint
    bool unsaved;  // differs from what the file holds (dirty, or saves are off)
    const char* refusal;  // why an existing file cannot be used (nullptr: it can)
    const char* read_failure;
    const char* save_failure;  // followed by the system's reason
    HOST_Journal journal;
    bool journal_present;  // a journal file exists (it may hold records the file lacks)
    bool journal_damaged;  // it was found damaged (its note says how)
    bool behind;           // the file alone does not hold `saved`
    bool fold_due;         // write the file whole before the next record
    STGMEDIA_JournalNote note;
    char kept[64];  // where the file as found was kept ("": not kept)
    u32 identity;   // of the file on the disk (HOST_IDENTITY_NONE: it holds none)
    bool journal_ours;  // the journal on the disk, not open, is this file's (a fold marks it)
    bool parted;        // a fold of this run gave the file an identity of its own
    bool keep_pending;             // a damaged journal not yet kept: nothing replaces it
    std::vector<u8> found_journal;  // its bytes as found, until kept
    int file_fd = -1;               // the store file as last written or read whole, held to see it change
    std::vector<u8> on_disk = {};   // its bytes then
    bool fold_refused = false;      // a fold failed and was said; said again once one works
    bool journal_refused = false;   // a fold's new journal could not be started and was said; said again once one is
    STGMEDIA_CutNote cut = {};      // the file was found cut short and that lost records (cut.lost)
};

u8 F_FlashBytes[STG_FLASH_FILE_SIZE];
u8 F_FlashSaved[STG_FLASH_FILE_SIZE];
u8 F_FlashCheckpoint[STG_FLASH_FILE_SIZE];
u8 F_BbramBytes[STG_BBRAM_FILE_SIZE];
u8 F_BbramSaved[STG_BBRAM_FILE_SIZE];
u8 F_BbramCheckpoint[STG_BBRAM_FILE_SIZE];

F_Image F_Flash = {STG_FLASH_FILE, STG_FLASH_JOURNAL, "Flash", F_FlashBytes, F_FlashSaved, F_FlashCheckpoint,
                   STG_FLASH_FILE_SIZE, F_FlashBusAddress, false, false, false, false, false, nullptr,
                   "\nFlash Simulation failure: cannot read data from file STGFLS.BIN\n",
                   "\nFlash Simulation failure: file STGFLS.BIN not saved",
                   HOST_JOURNAL_CLOSED, false, false, false, false, {}, "", HOST_IDENTITY_NONE, false, false,
                   false, {}};
F_Image F_Bbram = {STG_BBRAM_FILE, STG_BBRAM_JOURNAL, "BBRam", F_BbramBytes, F_BbramSaved, F_BbramCheckpoint,
                   STG_BBRAM_FILE_SIZE, F_BbramBusAddress, false, false, false, false, false, nullptr,
                   "\nBBRam Simulation failure: cannot read data from file STGBBRAM.BIN\n",
                   "\nBBRAM Simulation failure: file STGBBRAM.BIN not saved",
                   HOST_JOURNAL_CLOSED, false, false, false, false, {}, "", HOST_IDENTITY_NONE, false, false,
                   false, {}};

u32 F_SaveFailures = 0;
u32 F_SavesBeforeFailures = 0;
u32 F_FoldFailures = 0;
u32 F_JournalStartFailures = 0;
bool F_SavesHeld = false;
bool F_Committing = false;    // STGMEDIA_Commit runs
bool F_HeldLineSaid = false;  // the held saves' commit has said a line
u32 F_SavesMade = 0;
u32 F_Folds = 0;
char F_Refusals[2][160];

F_Image* F_ImageOf(u16 medium_id) { return medium_id == STG_MEDIUM_FLASH ? &F_Flash : &F_Bbram; }
u16 F_MediumOf(const F_Image* image) { return image == &F_Flash ? STG_MEDIUM_FLASH : STG_MEDIUM_BBRAM; }

// Where a medium's two partitions lie in its file.
struct F_Layout {
    u32 base[2];
    u32 size;
};
F_Layout F_LayoutOf(const F_Image* image) {
    if (image == &F_Flash) return {{0, STGMEDIA_FLASH_IMAGE_SIZE}, STGMEDIA_FLASH_PARTITION_SIZE};
    return {{0, STGMEDIA_BBRAM_PARTITION_SIZE}, STGMEDIA_BBRAM_PARTITION_SIZE};
}

// Every byte of both partitions is zero: the records are gone, whatever the
// bytes no medium uses (the identity among them) still hold.
bool F_PartitionsZero(const F_Image* image) {
    const F_Layout layout = F_LayoutOf(image);
    for (const u32 base : layout.base)
        for (u32 i = 0; i < layout.size; ++i)
            if (image->bytes[base + i] != 0) return false;
    return true;
}

u16 F_Get16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }

// Calls fn(position, record size, key, sound) for each record of a partition
// that overlaps [from, to). Sound: its header matches its status and its data
// its sum.
template <typename Fn>
void F_RecordsOver(const u8* base, u32 size, u32 from, u32 to, Fn fn) {
    for (u32 pos = 0; pos + STGCORE_HEADER_SIZE <= size && pos < to;) {
        const u8* h = base + pos;
        bool erased = true;
        for (u32 i = 0; i < STGCORE_HEADER_SIZE; ++i) erased = erased && h[i] == 0xFF;
        if (erased || !STGCORE_HeaderValid(h)) return;
        const u32 length = F_Get16(h + 2);
        const u32 record = STGCORE_HEADER_SIZE + ((length + 1u) & ~1u);
        const bool fits = static_cast<u64>(pos) + record <= size;
        const bool sound = fits && STGCORE_RecordSound(h);
        if (pos + record > from) fn(pos, fits ? record : size - pos, F_Get16(h), sound);
        pos += record;
    }
}

// Names the keys whose saves a damaged journal lost: those of the records the
// dropped saves (the damaged one and the whole ones beyond it, or every
// whole one of a journal not replayed at all) would have changed. The
// damaged save's own ranges may lie: a record they change is named when it
// comes out sound, or when it holds the start of a range whose
// twin starts at the same place in the other partition (every save changes
// both partitions alike, so that range is where it says and only its bytes
// are damaged). Anything else it would change is not named, and said so.
// Only records are named: a key is read from no bytes that are not known to
// hold the store's records. A partition of a store file cut short holds
// bytes the cut took (read as zeros), which a walk would take for headers,
// so where it is not whole its twin ranges in the other partition speak for
// it; and a whole save names only records it leaves sound (where its bytes
// land on none, the same range in the other partition names them, or that
// is said). A journal of another store file goes over that store as its
// snapshot holds it, where it has one. `known`: the file's bytes as read.
void F_DroppedKeysNote(F_Image* image, const std::vector<u8>& journal, const HOST_JournalFinding& found, u32 known) {
    STGMEDIA_JournalNote& note = image->note;
    std::vector<HOST_JournalDropped> ranges;
    note.keys_partial = !HOST_JournalDroppedRanges(journal, image->size, found, &ranges);
    note.none_read = ranges.empty();
    const F_Layout layout = F_LayoutOf(image);
    std::vector<u8> before(image->bytes, image->bytes + image->size);
    // Whether a partition's bytes are all the store's own: read whole, or
    // (the first) put back whole from the snapshot.
    bool whole[2] = {layout.base[0] + layout.size <= known || (found.snapshot != 0 && !found.snapshot_skipped),
                     layout.base[1] + layout.size <= known};
    std::vector<HOST_JournalDropped> snapshot;
    if (found.foreign && HOST_JournalSnapshot(journal, image->size, &snapshot)) {
        std::fill(before.begin(), before.end(), 0xFF);
        for (const HOST_JournalDropped& r : snapshot)
            std::memcpy(before.data() + r.offset, journal.data() + r.at, r.length);
        // Both partitions of a store hold the same records.
        std::memcpy(before.data() + layout.base[1], before.data() + layout.base[0], layout.size);
        whole[0] = whole[1] = true;
    }
    std::vector<u8> after = before;
    for (const HOST_JournalDropped& r : ranges) std::memcpy(after.data() + r.offset, journal.data() + r.at, r.length);
    struct Piece {
        u32 partition, from, to;
        bool damaged;
        bool read;  // every byte it changes lies in records it leaves sound
    };
    std::vector<Piece> pieces;
    for (const HOST_JournalDropped& r : ranges)
        for (u32 p = 0; p < 2; ++p) {
            const u32 lo = std::max(r.offset, layout.base[p]);
            const u32 hi = std::min(r.offset + r.length, layout.base[p] + layout.size);
            if (lo < hi) pieces.push_back({p, lo - layout.base[p], hi - layout.base[p], r.damaged, true});
        }
    auto twin_of = [](const Piece& piece, const Piece& twin) {
        return twin.partition != piece.partition && twin.from == piece.from && twin.to == piece.to &&
               twin.damaged == piece.damaged;
    };
    auto add = [&note](u16 key) {
        if (key == 0 || key == STG_RECORD_KEY_END) return;
        for (u32 i = 0; i < note.key_count; ++i)
            if (note.keys[i] == key) return;
        if (note.key_count < STGMEDIA_DROPPED_KEYS_MAX)
            note.keys[note.key_count++] = key;
        else
            ++note.keys_more;  // may count a key twice past the list; only a count
    };
    for (Piece& piece : pieces) {
        bool spoken_for = false;  // its twin lies in a partition that is whole
        for (const Piece& twin : pieces) spoken_for = spoken_for || (twin_of(piece, twin) && whole[twin.partition]);
        if (!whole[piece.partition] && spoken_for) continue;
        bool mirrored = false;
        for (const Piece& twin : pieces)
            mirrored = mirrored || (twin.damaged && twin.partition != piece.partition && twin.from == piece.from);
        const u32 base = layout.base[piece.partition];
        bool changed = false;
        u32 reach = 0;  // where the records walked end
        auto record_met = [&](u32 pos, u32 record, u16 key, bool sound) {
            reach = pos + record;
            // A record the dropped saves leave as it was lost nothing.
            if (std::memcmp(after.data() + base + pos, before.data() + base + pos, record) == 0) return;
            changed = true;
            if (!piece.damaged) {
                if (sound)
                    add(key);
                else
                    piece.read = false;
            } else if (sound || (mirrored && pos <= piece.from && piece.from < pos + record)) {
                add(key);
            } else {
                note.keys_partial = true;
            }
        };
        F_RecordsOver(after.data() + base, layout.size, piece.from, piece.to, record_met);
        // The walk stops where a damaged save that could not be read would
        // have put its records (they are not in `after`), so records a later
        // whole save appended past them are not reached. Such a save wrote
        // each of its records whole, header first: in a partition whose
        // bytes are all the store's own, a sound record that begins where its
        // bytes begin and lies in them is where it says.
        if (!piece.damaged && whole[piece.partition] && reach <= piece.from) {
            const u8* h = after.data() + base + piece.from;
            const u32 room = layout.size - piece.from;
            if (room >= STGCORE_HEADER_SIZE && STGCORE_HeaderValid(h) &&
                piece.from + STGCORE_HEADER_SIZE + F_Get16(h + 2) <= piece.to)
                F_RecordsOver(h, room, 0, piece.to - piece.from, [&](u32 pos, u32 record, u16 key, bool sound) {
                    record_met(piece.from + pos, record, key, sound);
                });
        }
        if (piece.damaged && !changed) note.keys_partial = true;
        // Changed bytes past the records walked lie in none.
        const u32 rest = std::max(piece.from, reach);
        if (!piece.damaged && rest < piece.to &&
            std::memcmp(after.data() + base + rest, before.data() + base + rest, piece.to - rest) != 0)
            piece.read = false;
    }
    for (const Piece& piece : pieces) {
        if (piece.read) continue;
        bool twin_read = false;
        for (const Piece& twin : pieces) twin_read = twin_read || (twin_of(piece, twin) && twin.read);
        if (!twin_read) note.keys_unplaced = true;
    }
}

// Where a partition's records end, with the erased header after them when
// there is room for one: a partition holds only 0xFF from there on. Records
// that cannot be walked end it where the walk stops (no erased header).
u32 F_RecordsEnd(const u8* base, u32 size) {
    u32 pos = 0;
    while (pos + STGCORE_HEADER_SIZE <= size) {
        const u8* h = base + pos;
        bool erased = true;
        for (u32 i = 0; i < STGCORE_HEADER_SIZE; ++i) erased = erased && h[i] == 0xFF;
        if (erased) return pos + STGCORE_HEADER_SIZE;
        if (!STGCORE_HeaderValid(h)) return pos;
        pos += STGCORE_HEADER_SIZE + ((F_Get16(h + 2) + 1u) & ~1u);
    }
    return std::min(pos, size);
}

// The identity a file's bytes hold (the last four, little-endian).
u32 F_IdentityOf(const u8* bytes, u32 size) {
    const u8* p = bytes + size - 4;
    const u32 v = static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
                  static_cast<u32>(p[3]) << 24;
    return v == 0xFFFFFFFFu ? HOST_IDENTITY_NONE : v;
}

// The identity the first n bytes of a file of `size` bytes still hold, and
// which of its bits they hold: a file cut short at its end keeps the low
// bytes of it that came before the cut, or none. Surviving bytes that are
// all 0xFF may be those of a file that holds none: nothing known.
struct F_IdentityFound {
    u32 identity;
    u32 known;
};
F_IdentityFound F_IdentityLeft(const u8* bytes, u32 n, u32 size) {
    if (n >= size) return {F_IdentityOf(bytes, size), 0xFFFFFFFFu};
    const u32 left = n > size - 4 ? n - (size - 4) : 0;
    const u32 known = (1u << (8 * left)) - 1u;
    u32 v = 0;
    for (u32 i = 0; i < left; ++i) v |= static_cast<u32>(bytes[size - 4 + i]) << (8 * i);
    if (v == known) return {HOST_IDENTITY_NONE, 0};
    return {v, known};
}

void F_IdentityPut(u8* bytes, u32 size, u32 identity) {
    u8* p = bytes + size - 4;
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(identity >> (8 * i));
}

// The store file now on the disk, open as `fd`, ends in the last four bytes
// of `bytes`.
void F_FileHold(F_Image* image, int fd, const u8* bytes) {
    if (image->file_fd >= 0) ::close(image->file_fd);
    image->file_fd = fd;
    if (fd >= 0) image->on_disk.assign(bytes, bytes + image->size);
}

// A line the saves say can come at any save, at the end of the start-up
// too, whose tag line is then half written: there the first line starts on a
// line of its own and the next ones follow it without a blank line. `text`
// begins with its own newline; answered with it or without it.
const char* F_HeldLead(const char* text) {
    if (!F_SavesHeld) return text;
    const bool follows = F_Committing && F_HeldLineSaid;
    F_HeldLineSaid = F_Committing;
    return follows ? text + 1 : text;
}

// One console line of the medium's, "<medium> Nvs: ..." and a newline.
#define F_SAY(image, format, ...)                                                                  \
    STGMEDIA_Print("%s%s Nvs: " format "\n", F_SavesHeld ? F_HeldLead("\n") : "",                    \
                   STGCORE_MediumName(F_MediumOf(image)), __VA_ARGS__)

// Starts an empty journal bound to the file (after a fold, or where there
// is none). Once a fold's new journal could not be started (said then), the
// one that can is said too: saves go on.
bool F_JournalStart(F_Image* image) {
    if (F_JournalStartFailures > 0) {
        --F_JournalStartFailures;
        errno = ENOSPC;  // as a full disk would answer
        return false;
    }
    // The journal starts with a snapshot of the first partition's records,
    // up to and with the erased header that ends them: a store file cut
    // short at rest (the second partition goes first) is whole again
    // from it, the records past the cut included.
    const F_Layout layout = F_LayoutOf(image);
    const u32 end = F_RecordsEnd(image->saved, layout.size);
    const HOST_JournalRange snapshot = {layout.base[0], end};
    // The identity of the next fold is drawn when it folds, and marked then.
    if (!HOST_JournalStart(&image->journal, image->journal_file, image->size, image->identity, HOST_IDENTITY_NONE,
                           image->saved, &snapshot, end > 0 ? 1 : 0))
        return false;
    image->journal_present = true;
    image->journal_ours = false;
    if (image->journal_refused) {
        image->journal_refused = false;
        F_SAY(image, "journal %s started - saves go on into it", image->journal_file);
    }
    return true;
}

// How far a fold went.
enum class F_Folded { Whole, FileNotWritten, JournalNotStarted };

// The file takes `saved` whole under a new identity, then an empty journal
// bound to it takes the old one's place; until the second step is done the
// old journal marks the new identity, and the start finds the file holds all
// of it. The identity is drawn here, from the system's random source: a
// copy of this store folder (the same file, the same journal) draws its own
// at its fold, so the journal of one is never the other's.
F_Folded F_Fold(F_Image* image) {
    if (F_FoldFailures > 0) {
        --F_FoldFailures;
        errno = EACCES;  // as a folder made read-only would answer
        return F_Folded::FileNotWritten;
    }
    u32 next = HOST_IdentityNew();
    while (next == image->identity) next = HOST_IdentityNew();
    if (image->journal.fd >= 0 ? !HOST_JournalFoldMark(&image->journal, next)
                               : image->journal_ours && !HOST_JournalFoldMarkAt(image->journal_file, image->size, next))
        return F_Folded::FileNotWritten;
    u8 saved_was[4], bytes_was[4];
    std::memcpy(saved_was, image->saved + image->size - 4, 4);
    std::memcpy(bytes_was, image->bytes + image->size - 4, 4);
    F_IdentityPut(image->saved, image->size, next);
    F_IdentityPut(image->bytes, image->size, next);
    const HOST_FilePiece piece = {image->saved, image->size};
    int fd = -1;
    if (!HOST_FileReplace(image->file, &piece, 1, &fd)) {
        const int error = errno;
        std::memcpy(image->saved + image->size - 4, saved_was, 4);
        std::memcpy(image->bytes + image->size - 4, bytes_was, 4);
        errno = error;
        return F_Folded::FileNotWritten;
    }
    F_FileHold(image, fd, image->saved);
    image->identity = next;
    image->parted = true;
    image->behind = false;
    ++F_Folds;
    // No record may go to a journal bound to the file's old identity.
    HOST_JournalClose(&image->journal);
    if (!F_JournalStart(image)) return F_Folded::JournalNotStarted;
    if (image->fold_refused) {
        image->fold_refused = false;
        F_SAY(image, "store file %s rewritten again - journal %s folded into it", image->file, image->journal_file);
    }
    return F_Folded::Whole;
}

// A damaged journal found at the start is kept before anything replaces it.
bool F_JournalKeep(F_Image* image);

// Makes `bytes` what the disk holds; false with errno set when it could not.
bool F_Save(F_Image* image) {
    if (F_SavesBeforeFailures > 0) {
        --F_SavesBeforeFailures;
    } else if (F_SaveFailures > 0) {
        --F_SaveFailures;
        errno = ENOSPC;  // as a full disk would answer
        return false;
    }
    ++F_SavesMade;
    if (image->keep_pending && !F_JournalKeep(image)) return false;
    // Records appended to a journal that is no longer there, or no longer
    // holds what this firmware wrote to it, would be acknowledged and lost at
    // the next start: the store file is written whole, under a new identity,
    // with a new journal bound to it.
    const HOST_FileState journal_state = HOST_JournalCheck(&image->journal, image->journal_file);
    if (journal_state != HOST_FILE_SAME) {
        F_SAY(image, "journal %s %s while in use - the store file is written anew", image->journal_file,
              journal_state == HOST_FILE_GONE ? "was removed or replaced" : "was changed in place");
        HOST_JournalClose(&image->journal);
        image->journal_ours = false;
        image->behind = image->journal_present = true;
    }
    // The same when the store file the journal extends is gone or changed
    // (any byte of it, its identity or a partition emptied in place): the
    // journal's records would go over another file, or none. The journal
    // stays open for the fold's mark, so a crash before the new journal is in
    // place finds the old one already folded; no save goes into it.
    bool fold_first = false;
    const HOST_FileState file_state =
        image->file_fd >= 0
            ? HOST_FileCheck(image->file_fd, image->file, image->size, 0, image->on_disk.data(), image->size)
            : HOST_FILE_SAME;
    if (file_state != HOST_FILE_SAME) {
        F_SAY(image, "store file %s %s while in use - it is written anew", image->file,
              file_state == HOST_FILE_GONE ? "was removed or replaced" : "was changed in place");
        F_FileHold(image, -1, nullptr);
        image->behind = image->journal_present = true;
        fold_first = true;
    }
    if (image->behind && !image->journal_present) {
        // A new file (or one read short) with no journal beside it: nothing
        // can replay over it, so it is written whole with the change.
        const HOST_FilePiece piece = {image->bytes, image->size};
        int fd = -1;
        if (!HOST_FileReplace(image->file, &piece, 1, &fd)) return false;
        F_FileHold(image, fd, image->bytes);
        std::memcpy(image->saved, image->bytes, image->size);
        image->behind = image->fold_due = false;
        image->identity = F_IdentityOf(image->saved, image->size);
        return true;
    }
    if (image->journal.fd < 0 || fold_first) {
        // No journal to add to: the file must hold `saved`, under an
        // identity, before a new one replaces whatever journal is there.
        if (image->behind || image->fold_due || image->identity == HOST_IDENTITY_NONE || fold_first) {
            if (F_Fold(image) != F_Folded::Whole) return false;
            image->fold_due = false;
        } else if (!F_JournalStart(image)) {
            return false;
        }
    }
    HOST_JournalRange ranges[F_RangesMax];
    const std::size_t count = HOST_DiffRanges(image->saved, image->bytes, image->size, ranges, F_RangesMax);
    if (count > 0) {
        if (!HOST_JournalAppend(&image->journal, image->bytes, ranges, count)) return false;
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(image->saved + ranges[i].offset, image->bytes + ranges[i].offset, ranges[i].length);
        image->behind = true;
    }
    // The save is on the disk; a fold that fails is tried again after the
    // next one. The journal only grows meanwhile, so the operator is told
    // once, with the reason (a folder made read-only, a full disk), and
    // again once a fold works. A fold that wrote the file but could not
    // start its new journal leaves no journal for the next save, which is
    // refused until one can be started.
    // The run's first save folds too: until then this file and its journal
    // may be the same as a copy's (a folder copied whole).
    if (image->fold_due || !image->parted || image->journal.end - image->journal.snapshot > HOST_JOURNAL_ROOM) {
        const F_Folded folded = F_Fold(image);
        if (folded == F_Folded::Whole) {
            image->fold_due = false;
        } else if (folded == F_Folded::JournalNotStarted) {
            image->fold_due = false;
            image->journal_refused = true;
            F_SAY(image,
                  "store file %s rewritten with every save, but its new journal %s cannot be started: %s - "
                  "further saves are refused (33625) until it can",
                  image->file, image->journal_file, std::strerror(errno));
        } else if (!image->fold_refused) {
            image->fold_refused = true;
            F_SAY(image,
                  "store file %s cannot be rewritten: %s - saves go on into journal %s, nothing is lost; tried "
                  "again at each save",
                  image->file, std::strerror(errno), image->journal_file);
        }
    }
    return true;
}

// The system's reason goes with the message: a folder that cannot be written
// must not look like a missing file, nor a store file never made like one
// that holds the saves so far (the start-up's defaults reach the disk with
// the file, so on a full disk the start-up itself says it cannot be made).
void F_SaveFailurePrint(const F_Image* image, bool creating, int error) {
    if (creating)
        STGMEDIA_Print("%s%s Simulation failure: cannot create file %s: %s - changes are refused (33625) until it "
                       "can be\n",
                       F_HeldLead("\n"), image->label, image->file, std::strerror(error));
    else
        STGMEDIA_Print("%s: %s\n", F_HeldLead(image->save_failure), std::strerror(error));
}

// Reads the whole file into the image; answers the bytes read, or -1 with
// errno set when the file cannot be read.
long F_ReadAll(int fd, u8* into, u32 size) {
    u32 done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, into + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<u32>(n);
    }
    return static_cast<long>(done);
}

// A copy beside `file` that no earlier copy is overwritten by: "<file>.lost",
// else "<file>.lost.2", ".lost.3", ... Answers false with errno set.
bool F_Keep(const char* file, const void* data, std::size_t length, char* kept, std::size_t kept_size) {
    for (int n = 1; n < 100; ++n) {
        if (n == 1)
            std::snprintf(kept, kept_size, "%s.lost", file);
        else
            std::snprintf(kept, kept_size, "%s.lost.%d", file, n);
        struct stat st {};
        if (::lstat(kept, &st) == 0) continue;
        const HOST_FilePiece piece = {data, length};
        if (HOST_FileReplace(kept, &piece, 1)) return true;
        kept[0] = '\0';
        return false;
    }
    kept[0] = '\0';
    errno = EEXIST;
    return false;
}

// The journal's saves go over the image read from the file (file_bytes of
// it; fewer than its size: cut short). One that is damaged anywhere (no
// valid header, cut short, bytes the replay drops, or bound to another
// file) is kept as found before anything replaces it.
void F_JournalLoad(F_Image* image, const F_IdentityFound& file, char* refusal, std::size_t refusal_size,
                   u32 file_bytes = UINT32_MAX) {
    const bool cut = file_bytes < image->size;
    HOST_JournalFinding found{};
    if (!HOST_JournalReplay(image->journal_file, image->bytes, image->size, file.identity, &found, file.known, cut)) {
        if (errno == EINVAL)
            std::snprintf(refusal, refusal_size, "its journal %s is not a regular file", image->journal_file);
        else
            std::snprintf(refusal, refusal_size, "its journal %s cannot be read: %s", image->journal_file,
                          std::strerror(errno));
        image->refusal = refusal;
        return;
    }
    STGMEDIA_JournalNote& note = image->note;
    note = STGMEDIA_JournalNote{};
    note.journal = image->journal_file;
    note.replayed = found.replayed;
    note.bad_at = found.bad_at;
    note.bad_bytes = found.bad_bytes;
    note.later = found.later;
    note.header_damaged = found.header_damaged;
    note.cut_short = found.cut_short;
    note.file_bytes = found.file_bytes;
    note.foreign = found.foreign;
    note.room_cut = found.room_cut;
    note.unfinished = found.unfinished;
    note.unbound = found.version == 1;
    note.snapshot_damaged = found.snapshot_damaged;
    note.snapshot_skipped = found.snapshot_skipped;
    note.snapshot_unconfirmed = found.snapshot_unconfirmed;
    note.snapshot_at = HOST_JOURNAL_HEADER_SIZE;
    image->journal_present = found.present;
    // A journal bound to this file (or one whose fold ended before it was
    // replaced) is this file's: a fold before it is replaced marks it.
    image->journal_ours = found.present && found.version == 2 && !found.header_damaged && !found.foreign;
    image->journal_damaged =
        found.header_damaged || found.foreign || found.cut_short || found.bad_bytes > 0 || found.snapshot_skipped;
    if (image->journal_damaged) {
        std::vector<u8> as_found;
        const int fd = ::open(image->journal_file, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0) {
                as_found.resize(static_cast<std::size_t>(st.st_size));
                as_found.resize(static_cast<std::size_t>(
                    std::max(0L, F_ReadAll(fd, as_found.data(), static_cast<u32>(as_found.size())))));
            }
            ::close(fd);
        }
        // A save acknowledged and dropped: its keys are named. Behind a
        // damaged header they are those its records that pass their own
        // checks would change.
        if (found.bad_bytes > 0 && !found.unfinished) F_DroppedKeysNote(image, as_found, found, file_bytes);
        image->found_journal = std::move(as_found);
        image->keep_pending = true;
        if (!F_JournalKeep(image)) note.keep_error = errno;
    }
    if (found.replayed > 0) image->behind = true;
    if (found.present && !HOST_JournalOpen(&image->journal, image->journal_file, image->size, found))
        image->fold_due = true;
    if (image->behind && found.present) image->fold_due = true;
    // The first save folds what was replayed (or replaces what could not be).
    if (image->fold_due) image->dirty = image->unsaved = true;
}

// A journal's bytes as found (none when there is none or it cannot be read).
std::vector<u8> F_JournalBytes(const F_Image* image) {
    std::vector<u8> bytes;
    const int fd = ::open(image->journal_file, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size < 0x40000000) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        const long got = F_ReadAll(fd, bytes.data(), static_cast<u32>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(std::max(0L, got)));
    }
    ::close(fd);
    return bytes;
}

// Where the first erased header of a partition lies, walking its records
// (UINT32_MAX: none before the walk stops).
u32 F_ErasedHeaderAt(const u8* base, u32 size) {
    for (u32 pos = 0; pos + STGCORE_HEADER_SIZE <= size;) {
        const u8* h = base + pos;
        bool erased = true;
        for (u32 i = 0; i < STGCORE_HEADER_SIZE; ++i) erased = erased && h[i] == 0xFF;
        if (erased) return pos;
        if (!STGCORE_HeaderValid(h)) break;
        pos += STGCORE_HEADER_SIZE + ((F_Get16(h + 2) + 1u) & ~1u);
    }
    return UINT32_MAX;
}

// A file cut short at rest, its journal as found: whether it is the file the
// journal extends, and what its journal's snapshot says of the part cut off.
// A cut file is a prefix of the file it was, so what is left of it must
// match the snapshot the journal took of that file wherever the two meet (or,
// after a fold cut short, hold exactly what the journal leads to); else it
// is another store, and the journal is not replayed. The snapshot holds the
// first partition's records up to the erased header after them: every byte
// of that partition past it was 0xFF, and only the journal's saves changed
// it since.
F_IdentityFound F_CutPrepare(F_Image* image, u32 n, const std::vector<u8>& journal, F_IdentityFound found) {
    std::vector<HOST_JournalDropped> ranges;
    if (!HOST_JournalSnapshot(journal, image->size, &ranges)) return found;
    bool matches = true;
    for (const HOST_JournalDropped& r : ranges)
        for (u32 i = r.offset; i < r.offset + r.length && i < n && matches; ++i)
            matches = image->bytes[i] == journal[r.at + (i - r.offset)];
    if (!matches) {
        std::vector<u8> replayed(image->bytes, image->bytes + image->size);
        HOST_JournalFinding scratch{};
        const bool folded =
            HOST_JournalReplay(image->journal_file, replayed.data(), image->size, found.identity, &scratch, found.known,
                               true) &&
            std::memcmp(replayed.data(), image->bytes, n) == 0;
        return folded ? found : F_IdentityFound{HOST_IDENTITY_NONE, 0xFFFFFFFFu};
    }
    const F_Layout layout = F_LayoutOf(image);
    for (const HOST_JournalDropped& r : ranges) {
        if (r.offset != layout.base[0] || r.length > layout.size) continue;
        std::vector<u8> records(layout.size, 0);
        std::memcpy(records.data(), journal.data() + r.at, r.length);
        if (F_ErasedHeaderAt(records.data(), layout.size) + STGCORE_HEADER_SIZE != r.length) continue;
        for (u32 i = std::max(n, layout.base[0] + r.length); i < layout.base[0] + layout.size; ++i) image->bytes[i] = 0xFF;
    }
    return found;
}

// A record that went in part with the cut never passes as whole: its data
// sum is made not to match (its header still does, so its key is named).
void F_RecordSpoil(u8* h) {
    const u16 length = F_Get16(h + 2);
    const u16 sum = static_cast<u16>(STGCORE_DataSum(h + STGCORE_HEADER_SIZE, length) + 1u);
    h[4] = static_cast<u8>(sum);
    h[5] = static_cast<u8>(sum >> 8);
    u32 total = 0;
    for (u32 i = 0; i < 7; ++i) total += h[i];
    const u32 target = h[6] == STGCORE_STATUS_DELETED ? 1u : 0u;
    h[7] = static_cast<u8>((target - total) & 0xFFu);
}

// What the cut took that nothing put back (the bytes where the image and
// the probe differ). The first partition's records are walked: one that
// holds such a byte is lost, and spoiled so that it is named as such; a
// header not known means records past it went with the cut unnamed. Both
// partitions lay after one another, so the second cannot hold what the cut
// took from the first. Where anything was lost, the journal as found is kept.
void F_CutWeigh(F_Image* image, u32 n, const std::vector<u8>& probe, const std::vector<u8>& journal) {
    STGMEDIA_CutNote& note = image->cut;
    note = STGMEDIA_CutNote{};
    note.file = image->file;
    note.at = n;
    const F_Layout layout = F_LayoutOf(image);
    auto unknown = [&](u32 from, u32 length) {
        for (u32 i = from; i < from + length; ++i)
            if (image->bytes[i] != probe[i]) return true;
        return false;
    };
    for (u32 p = 0; p < 2; ++p) {
        const u32 base = layout.base[p];
        for (u32 pos = 0; pos + STGCORE_HEADER_SIZE <= layout.size;) {
            u8* h = image->bytes + base + pos;
            // A key of 0xFFFF ends the records, whatever the cut left of the rest of its header.
            const bool key_known = !unknown(base + pos, 2);
            if (key_known && F_Get16(h) == STG_RECORD_KEY_END) break;
            if (!key_known || unknown(base + pos, STGCORE_HEADER_SIZE)) {
                if (p == 0) note.unnamed = note.lost = true;
                break;
            }
            if (!STGCORE_HeaderValid(h)) break;
            const u32 record = STGCORE_HEADER_SIZE + ((F_Get16(h + 2) + 1u) & ~1u);
            if (pos + record > layout.size) break;
            if (unknown(base + pos, record)) {
                F_RecordSpoil(h);
                if (p == 0) note.lost = true;
            }
            pos += record;
        }
    }
    if (!note.lost) return;
    if (!journal.empty() && !image->keep_pending && image->note.kept == nullptr) {
        image->found_journal = journal;
        image->keep_pending = true;
        if (!F_JournalKeep(image)) note.keep_error = errno;
    }
    note.journal = !journal.empty();
    note.journal_kept = image->note.kept;
}

// Reads the file whole, or creates it erased when there is none, then
// replays its journal. A file that exists is never replaced by an erased
// image: one that cannot be read, is shorter than a record header or holds
// nothing but zero bytes (a file that lost its content, not a store) is
// refused and left as it is.
void F_Load(F_Image* image, char* refusal, std::size_t refusal_size) {
    if (image->loaded) return;
    image->loaded = true;
    image->dirty = false;
    image->unsaved = false;
    image->checkpointed = false;
    image->refusal = nullptr;
    image->behind = image->fold_due = image->journal_present = image->journal_damaged = false;
    image->note = STGMEDIA_JournalNote{};
    image->cut = STGMEDIA_CutNote{};
    image->kept[0] = '\0';
    image->identity = HOST_IDENTITY_NONE;
    image->journal_ours = image->parted = false;
    image->keep_pending = false;
    image->fold_refused = false;
    image->journal_refused = false;
    image->found_journal.clear();
    HOST_JournalClose(&image->journal);
    F_FileHold(image, -1, nullptr);
    refusal[0] = '\0';
    // A write killed before its rename leaves its new file behind; the store
    // file and journal themselves are still the last complete ones.
    for (const char* name : {image->file, image->journal_file}) {
        const std::string leftover = std::string(name) + ".new";
        ::unlink(leftover.c_str());
    }

    // Only a regular file can be a store: a FIFO would block the start-up in
    // its open, a folder, socket or device cannot hold one, and a link to
    // nothing may stand for a store that is not reachable now.
    struct stat st {};
    if (::lstat(image->file, &st) == 0) {
        const char* kind = nullptr;
        if (S_ISLNK(st.st_mode) && ::stat(image->file, &st) != 0)
            kind = "a symbolic link to nothing";
        else if (S_ISDIR(st.st_mode))
            kind = "a directory";
        else if (S_ISFIFO(st.st_mode))
            kind = "a FIFO";
        else if (S_ISSOCK(st.st_mode))
            kind = "a socket";
        else if (!S_ISREG(st.st_mode))
            kind = "a device";
        if (kind != nullptr) {
            std::snprintf(refusal, refusal_size, "it is not a regular file but %s", kind);
            image->refusal = refusal;
            std::memset(image->bytes, 0xFF, image->size);
            std::memcpy(image->saved, image->bytes, image->size);
            return;
        }
    }
    const int fd = ::open(image->file, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
        std::memset(image->bytes, 0xFF, image->size);
        image->behind = true;
        F_JournalLoad(image, {HOST_IDENTITY_NONE, 0xFFFFFFFFu}, refusal, refusal_size);
        std::memcpy(image->saved, image->bytes, image->size);
        if (image->refusal != nullptr) return;
        // While saves are held the file is written with the held changes,
        // once; otherwise it is made now.
        if (F_SavesHeld) {
            image->dirty = image->unsaved = true;
            return;
        }
        image->dirty = image->unsaved = false;
        if (!F_Save(image)) F_SaveFailurePrint(image, true, errno);
        return;
    }
    long n = -1;
    int error = errno;
    if (fd >= 0) {
        n = F_ReadAll(fd, image->bytes, image->size);
        error = errno;
        // A file read whole is held, to see it removed or changed under the
        // journal that extends it.
        if (n == static_cast<long>(image->size))
            F_FileHold(image, fd, image->bytes);
        else
            ::close(fd);
    }
    if (n < 0) {
        std::snprintf(refusal, refusal_size, "it cannot be read: %s", std::strerror(error));
    } else if (static_cast<u32>(n) < STGCORE_HEADER_SIZE) {
        std::snprintf(refusal, refusal_size, "it is shorter than a record header: %ld byte(s)", n);
    } else {
        bool zeros = true;
        for (long i = 0; i < n && zeros; ++i) zeros = image->bytes[i] == 0;
        if (zeros)
            std::snprintf(refusal, refusal_size, "it holds only zero bytes");
        else if (static_cast<u32>(n) == image->size && F_PartitionsZero(image))
            std::snprintf(refusal, refusal_size, "both its partitions hold only zero bytes");
    }
    if (n < 0 || refusal[0] != '\0') {
        image->refusal = refusal;
        F_FileHold(image, -1, nullptr);
        std::memset(image->bytes, 0xFF, image->size);
        std::memcpy(image->saved, image->bytes, image->size);
        return;
    }
    // A file cut short at rest is still the store its journal extends: its
    // partitions hold what they held, and the journal's saves go over them
    // unless what is left of it names another.
    F_IdentityFound found = F_IdentityLeft(image->bytes, static_cast<u32>(n), image->size);
    const bool cut = static_cast<u32>(n) < image->size;
    std::vector<u8> journal;
    std::vector<u8> probe;
    if (cut) {
        PPC_ConsolePuts(image->read_failure);
        std::memset(image->bytes + n, 0, image->size - static_cast<u32>(n));
        image->behind = true;
        journal = F_JournalBytes(image);
        found = F_CutPrepare(image, static_cast<u32>(n), journal, found);
        // The bytes the cut took that nothing puts back read 0x00 here and
        // 0xFF in the probe: after the replay, where the two differ is not known.
        probe.assign(image->bytes, image->bytes + image->size);
        for (u32 i = static_cast<u32>(n); i < image->size; ++i)
            if (probe[i] == 0) probe[i] = 0xFF;
    } else {
        image->identity = found.identity;
    }
    F_JournalLoad(image, found, refusal, refusal_size, static_cast<u32>(n));
    std::memcpy(image->saved, image->bytes, image->size);
    if (cut && image->refusal == nullptr) {
        HOST_JournalFinding again{};
        if (!HOST_JournalReplay(image->journal_file, probe.data(), image->size, found.identity, &again, found.known, true))
            std::memcpy(probe.data(), image->bytes, image->size);  // read once already: nothing more is known
        F_CutWeigh(image, static_cast<u32>(n), probe, journal);
    }
    if (image->refusal != nullptr) {
        F_FileHold(image, -1, nullptr);
        std::memset(image->bytes, 0xFF, image->size);
        std::memcpy(image->saved, image->bytes, image->size);
    }
}

bool F_Inside(const u8* start, u32 size, const u8* address, u32 length) {
    return address >= start && address <= start + size && length <= static_cast<u32>(start + size - address);
}

u16 F_FlashProgram(STGCORE_Medium* medium, u8* address, const u8* source, u32 granules) {
    const u32 length = granules * medium->granularity;
    const bool inside = F_Inside(F_FlashBytes, STGMEDIA_FLASH_IMAGE_SIZE, address, length) ||
                        F_Inside(F_FlashBytes + STGMEDIA_FLASH_IMAGE_SIZE, STGMEDIA_FLASH_IMAGE_SIZE, address, length);
    if (!inside) return 36505;  // "Flash Driver code has failed to program flash memory"
    std::memmove(address, source, length);
    F_Flash.dirty = F_Flash.touched = F_Flash.unsaved = true;
    return 0;
}

u16 F_FlashErase(STGCORE_Medium*, u8* address) {
    for (u32 device = 0; device < 2; ++device) {
        u8* image = F_FlashBytes + device * STGMEDIA_FLASH_IMAGE_SIZE;
        if (address >= image && address < image + STGMEDIA_FLASH_IMAGE_SIZE) {
            std::memset(image, 0xFF, STGMEDIA_FLASH_IMAGE_SIZE);
            F_Flash.dirty = F_Flash.touched = F_Flash.unsaved = true;
        }
    }
    return 0;
}

u16 F_BbramSave(STGCORE_Medium*) {
    F_Bbram.touched = F_Bbram.unsaved = true;
    if ((STG_OptionsWord & STG_OPT_BBRAM_NO_SAVE) == 0) F_Bbram.dirty = true;
    return 0;
}

u16 F_TempSave(STGCORE_Medium*) { return 0; }

u16 F_Commit(F_Image* image, u16 medium_id, u16* failed) {
    if (!image->dirty) return 0;
    image->dirty = false;
    image->unsaved = false;
    image->checkpointed = false;
    if (F_Save(image)) return 0;
    const int error = errno;
    // No store file and no journal: this save was to make the file.
    struct stat st {};
    const bool creating =
        image->file_fd < 0 && !image->journal_present && ::lstat(image->file, &st) != 0 && errno == ENOENT;
    F_SaveFailurePrint(image, creating, error);
    std::memcpy(image->bytes, image->saved, image->size);
    *failed = static_cast<u16>(*failed | medium_id);
    return STG_ERR_SAVE_FAILED;
}

void F_Checkpoint(F_Image* image) {
    image->touched = false;
    image->checkpointed = image->unsaved;
    if (image->checkpointed) std::memcpy(image->checkpoint, image->bytes, image->size);
}

void F_Rollback(F_Image* image) {
    if (!image->touched) return;
    image->touched = false;
    if (image->checkpointed) {
        std::memcpy(image->bytes, image->checkpoint, image->size);
    } else {
        std::memcpy(image->bytes, image->saved, image->size);
        image->dirty = image->unsaved = false;
    }
}

}  // namespace

void STGMEDIA_Print(const char* format, ...) {
    char text[320];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    PPC_ConsolePuts(text);
}

const STGCORE_Driver STGMEDIA_FlashDriver = {F_FlashProgram, F_FlashErase, nullptr};
const STGCORE_Driver STGMEDIA_BbramDriver = {nullptr, nullptr, F_BbramSave};
const STGCORE_Driver STGMEDIA_TempDriver = {nullptr, nullptr, F_TempSave};

u16 STGMEDIA_FlashGeometry(u8** base1, u8** base2, u32* size, u16* granularity) {
    F_Load(&F_Flash, F_Refusals[0], sizeof F_Refusals[0]);
    if (F_Flash.refusal != nullptr) return STG_ERR_FILE_UNUSABLE;
    *base1 = F_FlashBytes;
    *base2 = F_FlashBytes + STGMEDIA_FLASH_IMAGE_SIZE;
    *size = STGMEDIA_FLASH_PARTITION_SIZE;
    *granularity = STGMEDIA_GRANULARITY;
    return 0;
}

u16 STGMEDIA_BbramGeometry(u8** base, u32* total_size, u16* granularity) {
    F_Load(&F_Bbram, F_Refusals[1], sizeof F_Refusals[1]);
    if (F_Bbram.refusal != nullptr) return STG_ERR_FILE_UNUSABLE;
    *base = F_BbramBytes;
    *total_size = STGMEDIA_BBRAM_TOTAL_SIZE;
    *granularity = STGMEDIA_GRANULARITY;
    return 0;
}

u32 STGMEDIA_PrintedAddress(const u8* address) {
    if (address >= F_FlashBytes && address < F_FlashBytes + sizeof F_FlashBytes)
        return F_FlashBusAddress + static_cast<u32>(address - F_FlashBytes);
    if (address >= F_BbramBytes && address < F_BbramBytes + sizeof F_BbramBytes)
        return F_BbramBusAddress + static_cast<u32>(address - F_BbramBytes);
    return 0;
}

u16 STGMEDIA_Commit(u16* failed_media) {
    u16 failed = 0;
    F_Committing = true;
    F_HeldLineSaid = false;
    const u16 s1 = F_Commit(&F_Flash, STG_MEDIUM_FLASH, &failed);
    const u16 s2 = F_Commit(&F_Bbram, STG_MEDIUM_BBRAM, &failed);
    F_Committing = false;
    if (failed_media != nullptr) *failed_media = failed;
    return s1 != 0 ? s1 : s2;
}

void STGMEDIA_Reset(void) {
    for (F_Image* image : {&F_Flash, &F_Bbram}) {
        image->loaded = image->dirty = image->checkpointed = image->unsaved = false;
        HOST_JournalClose(&image->journal);
        F_FileHold(image, -1, nullptr);
    }
    F_Refusals[0][0] = F_Refusals[1][0] = '\0';
}

void STGMEDIA_Checkpoint(void) {
    F_Checkpoint(&F_Flash);
    F_Checkpoint(&F_Bbram);
}

void STGMEDIA_Rollback(void) {
    F_Rollback(&F_Flash);
    F_Rollback(&F_Bbram);
}

u32 STGMEDIA_SavesMade(void) { return F_SavesMade; }

void STGMEDIA_SavesHeld(bool on) { F_SavesHeld = on; }

bool STGMEDIA_KeepFile(u16 medium_id) {
    F_Image* image = F_ImageOf(medium_id);
    if (!image->loaded || image->refusal != nullptr) return false;
    if (image->kept[0] != '\0') return true;  // once a start
    return F_Keep(image->file, image->saved, image->size, image->kept, sizeof image->kept);
}

const char* STGMEDIA_Kept(u16 medium_id) {
    const F_Image* image = F_ImageOf(medium_id);
    return image->kept[0] != '\0' ? image->kept : nullptr;
}

const STGMEDIA_JournalNote* STGMEDIA_JournalNoteGet(u16 medium_id) {
    const F_Image* image = F_ImageOf(medium_id);
    return image->loaded && image->journal_damaged ? &image->note : nullptr;
}

const STGMEDIA_CutNote* STGMEDIA_CutNoteGet(u16 medium_id) {
    const F_Image* image = F_ImageOf(medium_id);
    return image->loaded && image->refusal == nullptr && image->cut.lost ? &image->cut : nullptr;
}

bool STGMEDIA_StoredImage(u16 medium_id, u8* into) {
    const F_Image* image = F_ImageOf(medium_id);
    std::memset(into, 0, image->size);
    const int fd = ::open(image->file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const long n = F_ReadAll(fd, into, image->size);
    ::close(fd);
    if (n < 0) return false;
    HOST_JournalFinding found{};
    const F_IdentityFound file = F_IdentityLeft(into, static_cast<u32>(n), image->size);
    return HOST_JournalReplay(image->journal_file, into, image->size, file.identity, &found, file.known);
}

u32 STGMEDIA_Folds(void) { return F_Folds; }

const char* STGMEDIA_Refusal(u16 medium_id) { return F_ImageOf(medium_id)->refusal; }

void STGMEDIA_SaveFailuresInject(u32 count, u32 after) {
    F_SavesBeforeFailures = after;
    F_SaveFailures = count;
}

void STGMEDIA_FoldFailuresInject(u32 count) { F_FoldFailures = count; }

void STGMEDIA_JournalStartFailuresInject(u32 count) { F_JournalStartFailures = count; }

namespace {
u32 F_KeepFailures = 0;

bool F_JournalKeep(F_Image* image) {
    static char kept[2][64];
    char* name = kept[image == &F_Flash ? 0 : 1];
    if (F_KeepFailures > 0) {
        --F_KeepFailures;
        errno = ENOSPC;  // as a full disk would answer
        return false;
    }
    if (!F_Keep(image->journal_file, image->found_journal.data(), image->found_journal.size(), name, sizeof kept[0]))
        return false;
    // Said here when the start-up could not keep it; the start-up says it itself.
    if (image->note.keep_error != 0) F_SAY(image, "the journal as found is kept as %s", name);
    image->note.kept = name;
    image->keep_pending = false;
    image->found_journal = std::vector<u8>();
    return true;
}
}  // namespace

void STGMEDIA_KeepFailuresInject(u32 count) { F_KeepFailures = count; }

// ---- One firmware per folder ------------------------------------------------------------------

namespace {
int F_LockFd = -1;
int F_FolderFd = -1;
}

namespace {
[[noreturn]] void F_FolderRefuse(const char* why) {
    std::printf("\nStorage folder lock %s cannot be taken: %s - this one ends and writes nothing\n", STG_LOCK_FILE,
                why);
    KRN_Exit(STG_FOLDER_IN_USE_EXIT_STATUS);
}

// The holder wrote its process id into the lock file once it held the lock
// (-1: the file is gone or says nothing).
[[noreturn]] void F_FolderInUse(int lock_fd) {
    char text[32] = {};
    long pid = -1;
    const int fd = lock_fd >= 0 ? lock_fd : ::open(STG_LOCK_FILE, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0 && ::pread(fd, text, sizeof text - 1, 0) > 0) pid = std::strtol(text, nullptr, 10);
    char folder[PATH_MAX];
    if (::getcwd(folder, sizeof folder) == nullptr) std::snprintf(folder, sizeof folder, ".");
    std::printf("\nStorage folder %s is in use by firmware process %ld: one firmware per folder - "
                "this one ends and writes nothing\n",
                folder, pid > 0 ? pid : -1L);
    KRN_Exit(STG_FOLDER_IN_USE_EXIT_STATUS);
}
}  // namespace

void STG_FolderLock(void) {
    if (F_LockFd >= 0) return;
    // Without the lock a second firmware could start in this folder, so any
    // lock that cannot be taken ends this one before it reads or writes.
    struct stat st {};
    if (::lstat(STG_LOCK_FILE, &st) == 0 && !S_ISREG(st.st_mode) &&
        !(S_ISLNK(st.st_mode) && ::stat(STG_LOCK_FILE, &st) == 0 && S_ISREG(st.st_mode)))
        F_FolderRefuse(S_ISDIR(st.st_mode) ? "it is a directory, not a regular file" : "it is not a regular file");
    // The folder itself is locked: a lock on the lock file alone sits on its
    // inode, and once its name is removed or renamed a second firmware would
    // make a new file there and lock that. Nothing can move the folder out
    // from under the names the stores are opened by. The lock belongs to this
    // open folder (flock), so no other descriptor's close releases it.
    const int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) F_FolderRefuse(std::strerror(errno));
    if (::flock(folder, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) F_FolderRefuse(std::strerror(errno));
        F_FolderInUse(-1);
    }
    const int fd = ::open(STG_LOCK_FILE, O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) F_FolderRefuse(std::strerror(errno));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) F_FolderRefuse("it is not a regular file");
    // The lock file is still locked too, for a firmware of the earlier
    // kind that only looks there. An open-file-description lock: only this
    // descriptor's own close (or the process's end) releases it. A
    // process-owned lock would go with the close of any other descriptor of
    // the file, e.g. a command file read from it.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno != EAGAIN && errno != EACCES) F_FolderRefuse(std::strerror(errno));
        F_FolderInUse(fd);
    }
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(::getpid()));
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text, static_cast<size_t>(n), 0) != n) {
        // The lock holds all the same; the pid in the file is only for people.
    }
    F_FolderFd = folder;  // both held, open, for the life of the process
    F_LockFd = fd;
}
