// Saves through the journal beside a store file: a journal cut anywhere in its
// last record, or with a flipped bit in any record, replays to the last whole
// save before the damage, and the start-up names what it dropped and keeps the
// journal as found; a journal without its header, or shorter than one is
// made, is damage too; a store file cut short at rest still takes its
// journal; a store file without a journal starts as before; folds lose
// nothing, and one that cannot start its new journal says so; a store file
// kept after lost keys is kept while saves are held and never overwritten.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "Board/PPC/PPC.h"
#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Platform/Host/HOSTFILE.h"
#include "STGBOOT.h"
#include "STGRIG.h"
#include "support/TEMPDIR.h"

namespace {

constexpr u32 kHalf = STGMEDIA_BBRAM_PARTITION_SIZE;
constexpr u16 kKey = 1101;
constexpr int kSaves = 4;
// The store file's identity (its last four bytes) and the one its next fold
// gives it, as the journal names them.
constexpr u32 kIdentity = 0x5A17C0DEu;
constexpr u32 kNext = 0x0B57AC1Eu;

void IdentityPut(std::vector<u8>* file, u32 identity) {
    for (int i = 0; i < 4; ++i) (*file)[file->size() - 4 + i] = static_cast<u8>(identity >> (8 * i));
}

u32 IdentityOf(const std::vector<u8>& file) {
    u32 v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<u32>(file[file.size() - 4 + i]) << (8 * i);
    return v;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A record's data as the next start would find it in the store file and its
// journal (empty: not found, or the store does not verify).
std::vector<u8> StoredValue(u16 key) {
    StgFileMedium disk(STG_MEDIUM_BBRAM);
    u8 restored = 0;
    if (disk.Verify(&restored) != 0) return {};
    return disk.rig->Read(key);
}

std::vector<u8> SaveValue(int save) { return {static_cast<u8>(save), static_cast<u8>(save * 3 + 1)}; }

// A battery-backed RAM store file and a journal of kSaves saves of kKey over
// it, made as the firmware makes them.
struct Saves {
    std::vector<std::vector<u8>> states;  // the image before the first save and after each
    std::vector<u32> starts;              // where each save's record begins in the journal
    std::vector<u32> lengths;             // each record's length without its padding and trailer
    std::vector<u32> ends;                // where each save's record ends (with its trailer)
    std::vector<u8> journal;
};

using SaveList = std::vector<std::pair<u16, std::vector<u8>>>;

SaveList SavesOfTheKey() {
    SaveList list;
    for (int save = 1; save <= kSaves; ++save) list.push_back({kKey, SaveValue(save)});
    return list;
}

Saves MakeSaves(const SaveList& list = SavesOfTheKey()) {
    Saves s;
    StgRig rig(STG_MEDIUM_BBRAM, kHalf, 2, 0);
    auto image = [&rig] {
        std::vector<u8> file(STG_BBRAM_FILE_SIZE, 0xFF);
        std::memcpy(file.data(), rig.device[0].data(), kHalf);
        std::memcpy(file.data() + kHalf, rig.device[1].data(), kHalf);
        IdentityPut(&file, kIdentity);
        return file;
    };
    EXPECT_EQ(0, rig.Write(1102, {7, 7}));
    EXPECT_EQ(0, rig.Write(1103, {1, 2, 3, 4}));
    s.states.push_back(image());
    StgFileWrite(STG_BBRAM_FILE, s.states[0]);
    HOST_Journal journal = HOST_JOURNAL_CLOSED;
    EXPECT_TRUE(HOST_JournalStart(&journal, STG_BBRAM_JOURNAL, STG_BBRAM_FILE_SIZE, kIdentity, kNext));
    for (int save = 1; save <= static_cast<int>(list.size()); ++save) {
        EXPECT_EQ(0, rig.Write(list[save - 1].first, list[save - 1].second));
        s.states.push_back(image());
        HOST_JournalRange ranges[64];
        const std::size_t n =
            HOST_DiffRanges(s.states[save - 1].data(), s.states[save].data(), STG_BBRAM_FILE_SIZE, ranges, 64);
        EXPECT_GT(n, 1u);  // the new record and the old one's status, in both partitions
        s.starts.push_back(journal.end);
        EXPECT_TRUE(HOST_JournalAppend(&journal, s.states[save].data(), ranges, n));
        s.ends.push_back(journal.end);
    }
    HOST_JournalClose(&journal);
    s.journal = StgFileBytes(STG_BBRAM_JOURNAL);
    for (const u32 at : s.starts) {
        const u32 payload = s.journal[at + 4] | s.journal[at + 5] << 8 | s.journal[at + 6] << 16 | s.journal[at + 7] << 24;
        s.lengths.push_back(16 + payload);
    }
    return s;
}

struct Replay {
    std::vector<u8> image;
    HOST_JournalFinding found{};
};

Replay ReplayOver(const std::vector<u8>& base, const std::vector<u8>& journal) {
    StgFileWrite(STG_BBRAM_JOURNAL, journal);
    Replay r{base, {}};
    EXPECT_TRUE(HOST_JournalReplay(STG_BBRAM_JOURNAL, r.image.data(), STG_BBRAM_FILE_SIZE, kIdentity, &r.found));
    return r;
}

// Every replay stops at the last whole save before the damage and never
// applies a damaged record in part.
TEST(StgJournal, ACutOrAFlippedBitReplaysToTheLastWholeSaveBeforeIt) {
    TempDir dir;
    const Saves s = MakeSaves();
    {
        const Replay whole = ReplayOver(s.states[0], s.journal);
        EXPECT_EQ(static_cast<u32>(kSaves), whole.found.replayed);
        EXPECT_EQ(0u, whole.found.bad_bytes);
        EXPECT_EQ(s.states[kSaves], whole.image);
    }
    // The last record cut at every byte: as a crash leaves the zeroed room,
    // and as a file that ends there.
    const u32 last = s.starts[kSaves - 1];
    for (u32 cut = last; cut < last + s.lengths[kSaves - 1]; ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::vector<u8> zeroed = s.journal;
        std::fill(zeroed.begin() + cut, zeroed.end(), 0);
        const std::vector<u8> truncated(s.journal.begin(), s.journal.begin() + cut);
        const std::vector<u8>* forms[] = {&zeroed, &truncated};
        for (const std::vector<u8>* journal : forms) {
            const Replay r = ReplayOver(s.states[0], *journal);
            EXPECT_EQ(static_cast<u32>(kSaves - 1), r.found.replayed);
            EXPECT_EQ(s.states[kSaves - 1], r.image);
            EXPECT_EQ(cut == last ? 0u : last, r.found.bad_at);
            EXPECT_EQ(0u, r.found.later);
            if (journal == &zeroed) {
                EXPECT_EQ(cut != last, r.found.unfinished);
            }
            if (HasFailure()) return;
        }
    }
    // One flipped bit anywhere in any record, its trailer included (its
    // padding holds nothing): that save and every later one are dropped, and
    // the later ones are counted; the damage is never taken for a write that
    // did not finish.
    for (int save = 1; save <= kSaves; ++save) {
        const u32 start = s.starts[save - 1];
        for (u32 byte = start; byte < s.ends[save - 1]; ++byte) {
            if (byte >= start + s.lengths[save - 1] && byte < s.ends[save - 1] - 8) continue;
            for (int bit = 0; bit < 8; ++bit) {
                SCOPED_TRACE("save " + std::to_string(save) + ", byte " + std::to_string(byte) + ", bit " +
                             std::to_string(bit));
                std::vector<u8> flipped = s.journal;
                flipped[byte] ^= static_cast<u8>(1u << bit);
                const Replay r = ReplayOver(s.states[0], flipped);
                EXPECT_EQ(static_cast<u32>(save - 1), r.found.replayed);
                EXPECT_EQ(s.states[save - 1], r.image);
                EXPECT_EQ(start, r.found.bad_at);
                EXPECT_EQ(static_cast<u32>(kSaves - save), r.found.later);
                EXPECT_FALSE(r.found.unfinished);
                if (HasFailure()) return;
            }
        }
    }
    // A flipped bit in the header: nothing replayed.
    for (u32 byte = 0; byte < s.starts[0]; ++byte) {
        std::vector<u8> flipped = s.journal;
        flipped[byte] ^= 0x10;
        const Replay r = ReplayOver(s.states[0], flipped);
        EXPECT_TRUE(r.found.header_damaged) << byte;
        EXPECT_EQ(0u, r.found.replayed) << byte;
        EXPECT_EQ(s.states[0], r.image) << byte;
    }
}

// More changed ranges than a record carries: the last range reaches over the
// rest, and the replay still gives the image exactly.
TEST(StgJournal, ScatteredChangesReplayExactly) {
    TempDir dir;
    std::vector<u8> before(STG_BBRAM_FILE_SIZE, 0xFF);
    std::vector<u8> after = before;
    for (u32 i = 0; i < 300; ++i) after[(i * 7919u) % STG_BBRAM_FILE_SIZE] = static_cast<u8>(i);
    HOST_JournalRange ranges[8];
    const std::size_t n = HOST_DiffRanges(before.data(), after.data(), STG_BBRAM_FILE_SIZE, ranges, 8);
    EXPECT_EQ(8u, n);
    HOST_Journal journal = HOST_JOURNAL_CLOSED;
    ASSERT_TRUE(HOST_JournalStart(&journal, STG_BBRAM_JOURNAL, STG_BBRAM_FILE_SIZE, kIdentity, kNext));
    ASSERT_TRUE(HOST_JournalAppend(&journal, after.data(), ranges, n));
    HOST_JournalClose(&journal);
    HOST_JournalFinding found{};
    ASSERT_TRUE(HOST_JournalReplay(STG_BBRAM_JOURNAL, before.data(), STG_BBRAM_FILE_SIZE, kIdentity, &found));
    EXPECT_EQ(1u, found.replayed);
    EXPECT_EQ(after, before);
}

// ---- What the start-up says ----------------------------------------------------------------

struct StartCase {
    const char* name;
    void (*damage)(const Saves& s, std::vector<u8>* journal, std::vector<u8>* store);
    int value_of;         // the save whose value key 1101 holds afterwards (0: none)
    std::string (*line)(const Saves& s, const std::vector<u8>& journal);  // what the start-up names ("": nothing)
    bool journal_kept;    // the journal as found is kept beside it
    u16 boot_error;       // 0: none
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

u32 NonZeroFrom(const std::vector<u8>& bytes, u32 from) {
    u32 last = static_cast<u32>(bytes.size());
    while (last > from && bytes[last - 1] == 0) --last;
    return last - from;
}

constexpr const char* kKeptLine = "BBRam Nvs: the journal as found is kept as STGBBRAM.BIN.jnl.lost\n";

std::string Damaged(u32 at, int later, int replayed) {
    return "BBRam Nvs: journal STGBBRAM.BIN.jnl is damaged at byte " + std::to_string(at) + " - the save there and " +
           std::to_string(later) + " later save(s) dropped, " + std::to_string(replayed) + " save(s) replayed\n" +
           kKeptLine;
}

// None of its saves replayed: the key they changed is named with what it
// holds now (the store held no value of it).
std::string Foreign() {
    return "BBRam Nvs: journal STGBBRAM.BIN.jnl belongs to another store file - its 4 save(s) not replayed, and any "
           "saves since the last fold are lost\n" +
           std::string(kKeptLine) +
           "BBRam Nvs: key 1101 - its dropped save(s) lost; no earlier saved value, its default applies\n";
}

// The store file cut short at rest by `bytes` at its end: its partitions,
// then its identity, go first.
void CutStore(std::vector<u8>* store, u32 bytes) { store->resize(store->size() - bytes); }

std::uint32_t Crc32c(const u8* p, std::size_t n) {
    std::uint32_t crc = ~0u;
    while (n-- > 0) {
        crc ^= *p++;
        for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
    }
    return ~crc;
}

// The same saves as the previous format wrote them: a header that names no
// store file, records without a trailer, over a store without an identity.
void PreviousFormat(const Saves& s, std::vector<u8>* journal, std::vector<u8>* store) {
    std::vector<u8> old(s.journal.begin(), s.journal.begin() + 32);
    old[8] = 1;
    std::fill(old.begin() + 20, old.begin() + 28, 0);
    const std::uint32_t crc = Crc32c(old.data(), 28);
    for (int i = 0; i < 4; ++i) old[28 + i] = static_cast<u8>(crc >> (8 * i));
    for (int save = 0; save < kSaves; ++save)
        old.insert(old.end(), s.journal.begin() + s.starts[save], s.journal.begin() + s.ends[save] - 8);
    old.resize(s.journal.size(), 0);
    *journal = old;
    IdentityPut(store, 0xFFFFFFFFu);
}

// The journal with the mark a fold leaves before it writes the store file
// under the identity kMarked.
constexpr u32 kMarked = 0x3A7C0FFEu;
std::vector<u8> FoldMarked(const std::vector<u8>& journal) {
    StgFileWrite(STG_BBRAM_JOURNAL, journal);
    EXPECT_TRUE(HOST_JournalFoldMarkAt(STG_BBRAM_JOURNAL, STG_BBRAM_FILE_SIZE, kMarked));
    return StgFileBytes(STG_BBRAM_JOURNAL);
}

// Where a save begins in the previous format (8 bytes of trailer less per save before it).
u32 PreviousStart(const Saves& s, int save) { return s.starts[save] - 8u * static_cast<u32>(save); }

// Starts over the saves' store and journal as `damage` leaves them (the
// journal as written into `journal`); answers what the start-up printed.
std::string StartOver(const Saves& s, void (*damage)(const Saves&, std::vector<u8>*, std::vector<u8>*),
                      std::vector<u8>* journal) {
    *journal = s.journal;
    std::vector<u8> store = s.states[0];
    damage(s, journal, &store);
    StgFileWrite(STG_BBRAM_JOURNAL, *journal);
    StgFileWrite(STG_BBRAM_FILE, store);
    return StgBootCaptured();
}

const StartCase kStartCases[] = {
    {"WholeJournal", [](const Saves&, std::vector<u8>*, std::vector<u8>*) {}, kSaves,
     [](const Saves&, const std::vector<u8>&) { return std::string(); }, false, 0},
    // A crash while the last save was written: that save was never
    // acknowledged, so nothing acknowledged is lost.
    {"LastSaveUnfinished",
     [](const Saves& s, std::vector<u8>* journal, std::vector<u8>*) {
         std::fill(journal->begin() + s.starts[kSaves - 1] + 21, journal->end(), 0);
     },
     kSaves - 1,
     [](const Saves& s, const std::vector<u8>& journal) {
         return "BBRam Nvs: journal STGBBRAM.BIN.jnl ends in an unfinished save at byte " +
                std::to_string(s.starts[kSaves - 1]) + " (" +
                std::to_string(NonZeroFrom(journal, s.starts[kSaves - 1])) + " byte(s)) - dropped, 3 save(s) replayed\n" +
                kKeptLine;
     },
     true, STG_ERR_RECOVERED},
    // The last save written whole, one bit flipped since: an acknowledged
    // save is lost, and the journal kept as found before anything replaces it.
    {"FlippedBitInTheLastSave",
     [](const Saves& s, std::vector<u8>* journal, std::vector<u8>*) { (*journal)[s.starts[kSaves - 1] + 30] ^= 0x04; },
     kSaves - 1, [](const Saves& s, const std::vector<u8>&) { return Damaged(s.starts[kSaves - 1], 0, 3); }, true,
     STG_ERR_KEYS_LOST},
    {"FlippedBitInTheLastSavesTrailer",
     [](const Saves& s, std::vector<u8>* journal, std::vector<u8>*) { (*journal)[s.ends[kSaves - 1] - 8] ^= 0x01; },
     kSaves - 1, [](const Saves& s, const std::vector<u8>&) { return Damaged(s.starts[kSaves - 1], 0, 3); }, true,
     STG_ERR_KEYS_LOST},
    // Cut in the zeros after the last save, where no save began.
    {"CutInsideItsRoom",
     [](const Saves& s, std::vector<u8>* journal, std::vector<u8>*) { journal->resize(s.ends[kSaves - 1] + 40); },
     kSaves,
     [](const Saves& s, const std::vector<u8>&) {
         return "BBRam Nvs: journal STGBBRAM.BIN.jnl is cut short at byte " + std::to_string(s.ends[kSaves - 1] + 40) +
                ", after its last save - nothing lost, 4 save(s) replayed\n" + kKeptLine;
     },
     true, STG_ERR_RECOVERED},
    // A journal bound to another store file (this store took another
    // identity): none of it replayed.
    {"FromAnotherStore",
     [](const Saves&, std::vector<u8>*, std::vector<u8>* store) { IdentityPut(store, 0x600DF11Eu); }, 0,
     [](const Saves&, const std::vector<u8>&) { return Foreign(); }, true, STG_ERR_KEYS_LOST},
    // The store file cut short while the firmware was stopped is still the
    // store its journal extends: every save replayed, nothing to name beyond
    // the short read, however much of its identity (its last four bytes) and
    // of its second partition went with the cut.
    {"StoreCutByOneByte", [](const Saves&, std::vector<u8>*, std::vector<u8>* store) { CutStore(store, 1); }, kSaves,
     [](const Saves&, const std::vector<u8>&) { return std::string(); }, false, 0},
    {"StoreCutByTwoBytes", [](const Saves&, std::vector<u8>*, std::vector<u8>* store) { CutStore(store, 2); }, kSaves,
     [](const Saves&, const std::vector<u8>&) { return std::string(); }, false, 0},
    {"StoreCutByItsIdentity", [](const Saves&, std::vector<u8>*, std::vector<u8>* store) { CutStore(store, 4); },
     kSaves, [](const Saves&, const std::vector<u8>&) { return std::string(); }, false, 0},
    {"StoreCutIntoItsPartition", [](const Saves&, std::vector<u8>*, std::vector<u8>* store) { CutStore(store, 5); },
     kSaves, [](const Saves&, const std::vector<u8>&) { return std::string(); }, false, 0},
    {"StoreCut1000Bytes", [](const Saves&, std::vector<u8>*, std::vector<u8>* store) { CutStore(store, 1000); },
     kSaves, [](const Saves&, const std::vector<u8>&) { return std::string(); }, false, 0},
    // Cut where its second partition begins: the records that partition
    // held before the saves went with the cut and are restored from the
    // first, each named; the record the saves wrote is there again.
    {"StoreCutAtItsSecondPartition",
     [](const Saves&, std::vector<u8>*, std::vector<u8>* store) { CutStore(store, STG_BBRAM_FILE_SIZE - kHalf); }, kSaves,
     [](const Saves&, const std::vector<u8>&) {
         return std::string("RECOVERED OK\nBBRam Nvs: key 1102 restored from the other partition\n"
                            "BBRam Nvs: key 1103 restored from the other partition\nFlash Nvs Found: ");
     },
     false, STG_ERR_RECOVERED},
    // What is left of its identity names another store: not replayed.
    {"StoreCutWhatIsLeftOfItsIdentityNamesAnother",
     [](const Saves&, std::vector<u8>*, std::vector<u8>* store) {
         IdentityPut(store, 0x600DF11Eu);
         CutStore(store, 2);
     },
     0, [](const Saves&, const std::vector<u8>&) { return Foreign(); }, true, STG_ERR_KEYS_LOST},
    // A fold wrote the store whole and ended before the empty journal
    // replaced the old one: the store holds every save; nothing to name.
    {"InterruptedFold",
     [](const Saves& s, std::vector<u8>*, std::vector<u8>* store) {
         *store = s.states[kSaves];
         IdentityPut(store, kNext);
     },
     kSaves, [](const Saves&, const std::vector<u8>&) { return std::string(); }, false, 0},
    // The same where the fold marked the identity it gives in the journal
    // (as folds now do; the header's own names none that matches): the
    // store holds every save. A mark of a fold that never wrote the file is
    // no save, and one to an identity the file does not hold binds nothing.
    {"InterruptedMarkedFold",
     [](const Saves& s, std::vector<u8>* journal, std::vector<u8>* store) {
         *journal = FoldMarked(*journal);
         *store = s.states[kSaves];
         IdentityPut(store, kMarked);
     },
     kSaves, [](const Saves&, const std::vector<u8>&) { return std::string(); }, false, 0},
    // A journal damaged in its second save, replayed to the first and folded:
    // the mark goes after its last byte in use, where it is still found.
    {"InterruptedMarkedFoldOfADamagedJournal",
     [](const Saves& s, std::vector<u8>* journal, std::vector<u8>* store) {
         (*journal)[s.starts[1] + 30] ^= 0x04;
         *journal = FoldMarked(*journal);
         *store = s.states[1];
         IdentityPut(store, kMarked);
     },
     1, [](const Saves&, const std::vector<u8>&) { return std::string(); }, false, 0},
    {"MarkedFoldThatNeverWroteTheFile",
     [](const Saves&, std::vector<u8>* journal, std::vector<u8>*) { *journal = FoldMarked(*journal); }, kSaves,
     [](const Saves&, const std::vector<u8>&) { return std::string(); }, false, 0},
    {"MarkedFoldToAnotherStore",
     [](const Saves&, std::vector<u8>* journal, std::vector<u8>* store) {
         *journal = FoldMarked(*journal);
         IdentityPut(store, 0x600DF11Eu);
     },
     0, [](const Saves&, const std::vector<u8>&) { return Foreign(); }, true, STG_ERR_KEYS_LOST},
    // The previous format's pair (neither names the other) is replayed as
    // before; the first save binds them.
    {"PreviousFormat", PreviousFormat, kSaves, [](const Saves&, const std::vector<u8>&) { return std::string(); },
     false, 0},
    {"PreviousFormatOverABoundStore",
     [](const Saves& s, std::vector<u8>* journal, std::vector<u8>* store) {
         PreviousFormat(s, journal, store);
         IdentityPut(store, kIdentity);
     },
     0, [](const Saves&, const std::vector<u8>&) { return Foreign(); }, true, STG_ERR_KEYS_LOST},
    // Without trailers an unfinished last save cannot be told from a damaged
    // one: it may have been acknowledged.
    {"PreviousFormatLastSaveCut",
     [](const Saves& s, std::vector<u8>* journal, std::vector<u8>* store) {
         PreviousFormat(s, journal, store);
         std::fill(journal->begin() + PreviousStart(s, kSaves - 1) + 21, journal->end(), 0);
     },
     kSaves - 1, [](const Saves& s, const std::vector<u8>&) { return Damaged(PreviousStart(s, kSaves - 1), 0, 3); },
     true, STG_ERR_KEYS_LOST},
    {"FlippedBitInTheSecondSave",
     [](const Saves& s, std::vector<u8>* journal, std::vector<u8>*) { (*journal)[s.starts[1] + 30] ^= 0x04; }, 1,
     [](const Saves& s, const std::vector<u8>&) {
         return "BBRam Nvs: journal STGBBRAM.BIN.jnl is damaged at byte " + std::to_string(s.starts[1]) +
                " - the save there and 2 later save(s) dropped, 1 save(s) replayed\n"
                "BBRam Nvs: the journal as found is kept as STGBBRAM.BIN.jnl.lost\n";
     },
     true, STG_ERR_KEYS_LOST},
    {"DamagedHeader", [](const Saves&, std::vector<u8>* journal, std::vector<u8>*) { (*journal)[9] ^= 0x01; }, 0,
     [](const Saves&, const std::vector<u8>& journal) {
         return "BBRam Nvs: journal STGBBRAM.BIN.jnl has a damaged header - its " +
                std::to_string(NonZeroFrom(journal, 0)) +
                " byte(s) of saves dropped\nBBRam Nvs: the journal as found is kept as STGBBRAM.BIN.jnl.lost\n";
     },
     true, STG_ERR_KEYS_LOST},
    // A journal is always made with its header and room: one that is empty,
    // all zeros or cut short has lost acknowledged saves.
    {"EmptyJournal", [](const Saves&, std::vector<u8>* journal, std::vector<u8>*) { journal->clear(); }, 0,
     [](const Saves&, const std::vector<u8>&) {
         return "BBRam Nvs: journal STGBBRAM.BIN.jnl is empty - its header and any saves since the last fold are lost\n" +
                std::string(kKeptLine);
     },
     true, STG_ERR_KEYS_LOST},
    {"AllZeros", [](const Saves&, std::vector<u8>* journal, std::vector<u8>*) { std::fill(journal->begin(), journal->end(), 0); }, 0,
     [](const Saves&, const std::vector<u8>& journal) {
         return "BBRam Nvs: journal STGBBRAM.BIN.jnl holds only zero bytes (" + std::to_string(journal.size()) +
                ") - its header and any saves since the last fold are lost\n" + kKeptLine;
     },
     true, STG_ERR_KEYS_LOST},
    {"HeaderOnly", [](const Saves&, std::vector<u8>* journal, std::vector<u8>*) { journal->resize(32); }, 0,
     [](const Saves&, const std::vector<u8>&) {
         return "BBRam Nvs: journal STGBBRAM.BIN.jnl is cut short at byte 32 - any saves after the 0 replayed are lost\n" +
                std::string(kKeptLine);
     },
     true, STG_ERR_KEYS_LOST},
    {"CutShortAfterTwoSaves", [](const Saves& s, std::vector<u8>* journal, std::vector<u8>*) { journal->resize(s.starts[2]); },
     2,
     [](const Saves& s, const std::vector<u8>&) {
         return "BBRam Nvs: journal STGBBRAM.BIN.jnl is cut short at byte " + std::to_string(s.starts[2]) +
                " - any saves after the 2 replayed are lost\n" + kKeptLine;
     },
     true, STG_ERR_KEYS_LOST},
    // The store's own checks still find a flipped bit under a journal.
    {"FlippedBitInTheStore",
     [](const Saves&, std::vector<u8>*, std::vector<u8>* store) { (*store)[8] ^= 0x01; }, kSaves,
     [](const Saves&, const std::vector<u8>&) { return std::string("RECOVERED OK\nBBRam Nvs: key 1102 restored from the other partition\n"); },
     false, STG_ERR_RECOVERED},
};

class StgJournalStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(StgJournalStart, ReplaysTheWholeSavesNamesWhatItDroppedAndFolds) {
    const StartCase& c = GetParam();
    TempDir dir;
    const Saves s = MakeSaves();
    std::vector<u8> journal;
    const std::string out = StartOver(s, c.damage, &journal);
    const std::string line = c.line(s, journal);
    if (line.empty()) {
        EXPECT_FALSE(Contains(out, "journal")) << out;
    } else {
        EXPECT_TRUE(Contains(out, line)) << out;
    }
    EXPECT_EQ(c.journal_kept, std::filesystem::exists(STG_BBRAM_JOURNAL ".lost"));
    if (c.journal_kept) {
        EXPECT_EQ(journal, StgFileBytes(STG_BBRAM_JOURNAL ".lost"));
    }
    if (c.boot_error != 0) {
        EXPECT_EQ(1, StgBootErrors(c.boot_error));
    }
    // The medium's line says a loss whenever its journal lost a save, though
    // the store file itself needed no repair.
    EXPECT_EQ(c.boot_error == STG_ERR_KEYS_LOST, Contains(out, "Size:131072 bytes RECOVERED - KEYS LOST\n")) << out;
    KRN_RunAsTask([&] {
        u8 v[2] = {};
        if (c.value_of == 0) {
            EXPECT_EQ(STG_ERR_KEY_NOT_FOUND, STG_Read({STG_MEDIUM_BBRAM, kKey}, v, 2));
        } else {
            ASSERT_EQ(0, STG_Read({STG_MEDIUM_BBRAM, kKey}, v, 2));
            EXPECT_EQ(SaveValue(c.value_of), std::vector<u8>(v, v + 2));
        }
    });
    // A journal of another store names that store's next identity: this
    // store never takes it.
    if (Contains(line, "belongs to another store file")) {
        EXPECT_NE(kNext, IdentityOf(StgFileBytes(STG_BBRAM_FILE)));
    }
    // The start folded what it replayed: the store file alone holds it, and
    // the next start finds an empty journal with nothing to name.
    EXPECT_EQ(StgStoredBytes(STG_MEDIUM_BBRAM), StgFileBytes(STG_BBRAM_FILE));
    std::vector<u8> image(STG_BBRAM_FILE_SIZE);
    HOST_JournalFinding found{};
    ASSERT_TRUE(HOST_JournalReplay(STG_BBRAM_JOURNAL, image.data(), STG_BBRAM_FILE_SIZE,
                                   IdentityOf(StgFileBytes(STG_BBRAM_FILE)), &found));
    EXPECT_TRUE(found.present);
    EXPECT_EQ(0u, found.replayed);
    EXPECT_EQ(0u, found.bad_bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, StgJournalStart, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A byte of a save changed in place (the third of six unless a case says
// otherwise): the start-up names every key whose saves were dropped with it,
// and what it says each holds now (its earlier saved value, or none so that
// its default applies) is what it holds.
struct DroppedCase {
    const char* name;
    u32 (*byte)(const Saves& s);  // the byte changed
    bool exact;                   // the damaged save can still be read whole
    const SaveList* saves;        // the saves made (nullptr: the six below)
    int damaged = 2;              // which of them is damaged (from 0)
    u8 flip = 0x01;               // xor-ed into the byte
};
void PrintTo(const DroppedCase& c, std::ostream* os) { *os << c.name; }

// The six saves of the dropped-save tests: the store holds 1102 = 07 07 and
// 1103 = 01 02 03 04; 1101 and 1104 are new.
const SaveList kSixSaves = {{1101, {1, 1}},       {1102, {2, 2}}, {1101, {3, 3}},
                            {1104, {4, 4, 4, 4}}, {1102, {5, 5}}, {1103, {6, 6, 6, 6}}};
// Each save a new key: each appends a record after the one before.
const SaveList kAppends = {{1101, {1, 1}}, {1104, {4, 4, 4, 4}}, {1105, {5, 5}}};

// Record layout: magic, payload length, sequence, CRC, then ranges (offset,
// length, bytes); the first range of a rewrite starts at the record's data sum.
const DroppedCase kDroppedCases[] = {
    {"Magic", [](const Saves& s) { return s.starts[2]; }, true, nullptr},
    {"Sequence", [](const Saves& s) { return s.starts[2] + 8; }, true, nullptr},
    {"Checksum", [](const Saves& s) { return s.starts[2] + 12; }, true, nullptr},
    {"Trailer", [](const Saves& s) { return s.ends[2] - 4; }, true, nullptr},
    {"ValueByte", [](const Saves& s) { return s.starts[2] + 16 + 8 + 5; }, true, nullptr},
    {"RangeOffset", [](const Saves& s) { return s.starts[2] + 16; }, false, nullptr},
    {"RangeLength", [](const Saves& s) { return s.starts[2] + 20; }, false, nullptr},
    {"PayloadLength", [](const Saves& s) { return s.starts[2] + 4; }, false, nullptr},
    // The damaged save's first range says it is longer than the journal:
    // none of its bytes can be placed, so the record it appended is missing
    // where the next save's record follows it. That record, written whole,
    // is still named.
    {"AppendedRangeLengthPastTheJournal", [](const Saves& s) { return s.starts[1] + 22; }, false, &kAppends, 1, 0x1c},
};

class StgJournalDropped : public ::testing::TestWithParam<DroppedCase> {};

// The keys the start-up names as having lost saves, with what it says each holds.
std::map<u16, std::string> NamedKeys(const std::string& out) {
    std::map<u16, std::string> said;
    const std::regex line(R"(BBRam Nvs: key (\d+) - its dropped save\(s\) lost; (.*)\n)");
    for (std::sregex_iterator m(out.begin(), out.end(), line), end; m != end; ++m)
        said[static_cast<u16>(std::stoi((*m)[1]))] = (*m)[2];
    return said;
}

TEST_P(StgJournalDropped, NamesEachKeyAndWhatItHoldsNow) {
    const DroppedCase& c = GetParam();
    const SaveList& list = c.saves != nullptr ? *c.saves : kSixSaves;
    const int count = static_cast<int>(list.size());
    TempDir dir;
    const Saves s = MakeSaves(list);
    std::vector<u8> journal = s.journal;
    journal[c.byte(s)] ^= c.flip;
    StgFileWrite(STG_BBRAM_JOURNAL, journal);
    StgFileWrite(STG_BBRAM_FILE, s.states[0]);
    const std::string out = StgBootCaptured();
    EXPECT_TRUE(Contains(out, Damaged(s.starts[c.damaged], count - c.damaged - 1, c.damaged))) << out;
    EXPECT_EQ(1, StgBootErrors(STG_ERR_KEYS_LOST));
    // Every key named, with what the line says it holds.
    const std::map<u16, std::string> said = NamedKeys(out);
    const bool partial = Contains(out, "BBRam Nvs: the damaged save at byte " + std::to_string(s.starts[c.damaged]) +
                                           " cannot be read whole - it may have held keys not named here\n");
    EXPECT_EQ(!c.exact, partial) << out;
    // The whole saves beyond the damage are named, and the damaged one's key
    // unless the line says the damaged save could not be read whole; none
    // of their records is left unnamed.
    for (int save = c.damaged + 1; save < count; ++save) EXPECT_EQ(1u, said.count(list[save].first)) << save << "\n" << out;
    if (!partial) {
        EXPECT_EQ(1u, said.count(list[c.damaged].first)) << out;
    }
    EXPECT_FALSE(Contains(out, "hold no whole record")) << out;
    KRN_RunAsTask([&] {
        for (const auto& [key, what] : said) {
            SCOPED_TRACE("key " + std::to_string(key));
            bool dropped = false;
            for (int save = c.damaged; save < count; ++save) dropped = dropped || list[save].first == key;
            EXPECT_TRUE(dropped) << "no save of it was dropped";
            u8 v[8] = {};
            u16 length = 0;
            const u16 found = STG_SizeGet({STG_MEDIUM_BBRAM, key}, &length);
            if (what == "no earlier saved value, its default applies") {
                EXPECT_EQ(STG_ERR_KEY_NOT_FOUND, found);
                continue;
            }
            ASSERT_EQ(0, found);
            ASSERT_EQ(0, STG_Read({STG_MEDIUM_BBRAM, key}, v, length));
            std::string hex;
            for (u16 i = 0; i < length; ++i) {
                char b[4];
                std::snprintf(b, sizeof b, "%s%02X", i == 0 ? "" : " ", v[i]);
                hex += b;
            }
            EXPECT_EQ("its earlier saved value applies: " + hex, what);
        }
    });
    // As worked out from the saves: the store's two keys, then the whole
    // saves before the damage applied.
    std::map<u16, std::vector<u8>> held = {{1102, {7, 7}}, {1103, {1, 2, 3, 4}}};
    for (int save = 0; save < c.damaged; ++save) held[list[save].first] = list[save].second;
    for (const auto& [key, what] : said) {
        std::string expected = "no earlier saved value, its default applies";
        if (held.count(key) != 0) {
            expected = "its earlier saved value applies:";
            for (const u8 b : held[key]) {
                char hex[4];
                std::snprintf(hex, sizeof hex, " %02X", b);
                expected += hex;
            }
        }
        EXPECT_EQ(expected, what) << key;
    }
}

INSTANTIATE_TEST_SUITE_P(ThirdOfSix, StgJournalDropped, ::testing::ValuesIn(kDroppedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A journal whose header is damaged is not replayed (it no longer says which
// store file it extends), but its records carry checks of their own: the
// start-up names each key those that pass them would have changed, with what
// it holds now, and says so where part of the journal, or all of it, is no
// whole save.
struct HeaderCase {
    const char* name;
    void (*damage)(const Saves& s, std::vector<u8>* journal, std::vector<u8>* store);
    std::vector<u16> keys;  // named, as worked out from the saves the damage leaves whole
    const char* rest;       // the line on what could not be read ("": none)
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kNoWholeSave =
    "BBRam Nvs: part of journal STGBBRAM.BIN.jnl is no whole save - it may have held keys not named here\n";
constexpr const char* kNoneRead =
    "BBRam Nvs: the saves in journal STGBBRAM.BIN.jnl cannot be read - the keys they changed cannot be named\n";
// A value byte of a save: its record fails its checks.
void SaveDamaged(const Saves& s, std::vector<u8>* journal, int save) { (*journal)[s.starts[save] + 16 + 8 + 5] ^= 0x01; }

const HeaderCase kHeaderCases[] = {
    {"ExtendedIdentity", [](const Saves&, std::vector<u8>* journal, std::vector<u8>*) { (*journal)[20] ^= 0x01; },
     {1101, 1102, 1103, 1104}, ""},
    {"NextIdentity", [](const Saves&, std::vector<u8>* journal, std::vector<u8>*) { (*journal)[26] ^= 0x80; },
     {1101, 1102, 1103, 1104}, ""},
    {"Version", [](const Saves&, std::vector<u8>* journal, std::vector<u8>*) { (*journal)[8] ^= 0x01; },
     {1101, 1102, 1103, 1104}, ""},
    {"Magic", [](const Saves&, std::vector<u8>* journal, std::vector<u8>*) { (*journal)[0] ^= 0x20; },
     {1101, 1102, 1103, 1104}, ""},
    // The third save (1101 again) no whole record: 1101 is named by the first.
    {"AndTheThirdSave",
     [](const Saves& s, std::vector<u8>* journal, std::vector<u8>*) {
         (*journal)[20] ^= 0x01;
         SaveDamaged(s, journal, 2);
     },
     {1101, 1102, 1103, 1104}, kNoWholeSave},
    {"AndTheLastSave",
     [](const Saves& s, std::vector<u8>* journal, std::vector<u8>*) {
         (*journal)[20] ^= 0x01;
         SaveDamaged(s, journal, 5);
     },
     {1101, 1102, 1104}, kNoWholeSave},
    {"AndEverySave",
     [](const Saves& s, std::vector<u8>* journal, std::vector<u8>*) {
         (*journal)[20] ^= 0x01;
         for (int save = 0; save < 6; ++save) SaveDamaged(s, journal, save);
     },
     {}, kNoneRead},
    // Cut where a save may have stood: the saves cut off are not known.
    {"AndCutAfterFourSaves",
     [](const Saves& s, std::vector<u8>* journal, std::vector<u8>*) {
         (*journal)[20] ^= 0x01;
         journal->resize(s.ends[3]);
     },
     {1101, 1102, 1104}, kNoWholeSave},
    {"AndCutInsideItsRoom",
     [](const Saves& s, std::vector<u8>* journal, std::vector<u8>*) {
         (*journal)[20] ^= 0x01;
         journal->resize(s.ends[5] + 40);
     },
     {1101, 1102, 1103, 1104}, ""},
    // Records without a trailer (the previous format holds the first four saves).
    {"OfThePreviousFormat",
     [](const Saves& s, std::vector<u8>* journal, std::vector<u8>* store) {
         PreviousFormat(s, journal, store);
         (*journal)[20] ^= 0x01;
     },
     {1101, 1102, 1104}, ""},
    // The journal of a fold that wrote the store whole: nothing it would
    // change, nothing named.
    {"OfAnInterruptedFold",
     [](const Saves& s, std::vector<u8>* journal, std::vector<u8>* store) {
         *store = s.states[6];
         IdentityPut(store, kNext);
         (*journal)[20] ^= 0x01;
     },
     {}, ""},
};

class StgJournalHeaderDamaged : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(StgJournalHeaderDamaged, NamesTheKeysItsWholeSavesWouldHaveChanged) {
    const HeaderCase& c = GetParam();
    TempDir dir;
    const Saves s = MakeSaves(kSixSaves);
    std::vector<u8> journal;
    const std::string out = StartOver(s, c.damage, &journal);
    EXPECT_TRUE(Contains(out, "BBRam Nvs: journal STGBBRAM.BIN.jnl has a damaged header - its " +
                                  std::to_string(NonZeroFrom(journal, 0)) + " byte(s) of saves dropped\n" + kKeptLine))
        << out;
    EXPECT_EQ(1, StgBootErrors(STG_ERR_KEYS_LOST));
    EXPECT_EQ(journal, StgFileBytes(STG_BBRAM_JOURNAL ".lost"));
    // Nothing of it replayed: each key holds what the store held before the
    // saves (a key the interrupted fold holds is not named).
    const std::map<u16, std::string> now = {{1101, "no earlier saved value, its default applies"},
                                            {1102, "its earlier saved value applies: 07 07"},
                                            {1103, "its earlier saved value applies: 01 02 03 04"},
                                            {1104, "no earlier saved value, its default applies"}};
    std::map<u16, std::string> expected;
    for (const u16 key : c.keys) expected[key] = now.at(key);
    EXPECT_EQ(expected, NamedKeys(out)) << out;
    for (const char* line : {kNoWholeSave, kNoneRead})
        EXPECT_EQ(line == c.rest, Contains(out, line)) << out;
    EXPECT_FALSE(Contains(out, "the damaged save at byte")) << out;
}

INSTANTIATE_TEST_SUITE_P(Journal, StgJournalHeaderDamaged, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Saves, folds, old stores --------------------------------------------------------------

// A store without a journal, as the previous format leaves it (no identity
// either): its first save writes it whole under an identity, with a journal
// bound to it, and later saves go to the journal only.
TEST(StgJournal, AStoreWithoutAJournalStartsAsBeforeAndItsSavesGoToANewJournal) {
    TempDir dir;
    StgRig rig(STG_MEDIUM_BBRAM, kHalf, 2, 0);
    ASSERT_EQ(0, rig.Write(1102, {7, 7}));
    std::vector<u8> store(STG_BBRAM_FILE_SIZE, 0xFF);
    std::memcpy(store.data(), rig.device[0].data(), kHalf);
    std::memcpy(store.data() + kHalf, rig.device[1].data(), kHalf);
    StgFileWrite(STG_BBRAM_FILE, store);
    const std::string out = StgBootCaptured();
    EXPECT_TRUE(Contains(out, "Size:131072 bytes VERIFIED OK\n")) << out;
    EXPECT_FALSE(Contains(out, "journal")) << out;
    EXPECT_FALSE(std::filesystem::exists(STG_BBRAM_JOURNAL));
    KRN_RunAsTask([] {
        const u8 v[2] = {5, 6};
        ASSERT_EQ(0, STG_Write({STG_MEDIUM_BBRAM, 1104}, v, 2));
    });
    EXPECT_EQ(1u, STGMEDIA_Folds());
    const std::vector<u8> folded = StgFileBytes(STG_BBRAM_FILE);
    ASSERT_EQ(store.size(), folded.size());
    EXPECT_NE(0u, IdentityOf(folded));
    EXPECT_NE(0xFFFFFFFFu, IdentityOf(folded));
    KRN_RunAsTask([] {
        const u8 v[2] = {5, 6};
        ASSERT_EQ(0, STG_Write({STG_MEDIUM_BBRAM, kKey}, v, 2));
    });
    EXPECT_EQ(folded, StgFileBytes(STG_BBRAM_FILE));  // the save went to the journal only
    StgFileMedium disk(STG_MEDIUM_BBRAM);
    u8 restored = 9;
    ASSERT_EQ(0, disk.Verify(&restored));
    EXPECT_EQ(0, restored);
    EXPECT_EQ(std::vector<u8>({5, 6}), disk.rig->Read(kKey));
    EXPECT_EQ(std::vector<u8>({7, 7}), disk.rig->Read(1102));
    EXPECT_EQ(std::vector<u8>({5, 6}), disk.rig->Read(1104));
    EXPECT_EQ(1u, STGMEDIA_Folds());
}

// Saves until the journal passes its room: the fold writes the store file
// whole and starts an empty journal, and nothing saved is lost on the way.
TEST(StgJournal, AFullJournalIsFoldedIntoTheStoreFile) {
    TempDir dir;
    StgBoot();
    KRN_RunAsTask([] {
        // The new store's first save gives it its identity (a fold).
        const u8 first[2] = {1, 1};
        ASSERT_EQ(0, STG_Write({STG_MEDIUM_BBRAM, 1201}, first, 2));
        const u32 folds = STGMEDIA_Folds();
        const u32 saves_before = STGMEDIA_SavesMade();
        u32 i = 0;
        for (; STGMEDIA_Folds() == folds && i < 5000; ++i) {
            const u8 v[6] = {static_cast<u8>(i), static_cast<u8>(i >> 8), 1, 2, 3, 4};
            ASSERT_EQ(0, STG_Write({STG_MEDIUM_BBRAM, static_cast<u16>(1100 + i % 7)}, v, 6));
            if (i % 50 == 0) {
                ASSERT_EQ(std::vector<u8>(v, v + 6), StoredValue(static_cast<u16>(1100 + i % 7))) << i;
            }
        }
        ASSERT_EQ(folds + 1, STGMEDIA_Folds()) << "no fold after " << i << " saves";
        EXPECT_GT(i, 100u) << "a fold should be rare";
        EXPECT_EQ(saves_before + i, STGMEDIA_SavesMade());
        EXPECT_EQ(StgStoredBytes(STG_MEDIUM_BBRAM), StgFileBytes(STG_BBRAM_FILE));
        const u8 last[6] = {static_cast<u8>(i - 1), static_cast<u8>((i - 1) >> 8), 1, 2, 3, 4};
        EXPECT_EQ(std::vector<u8>(last, last + 6), StoredValue(static_cast<u16>(1100 + (i - 1) % 7)));
        const u8 after[2] = {9, 9};
        ASSERT_EQ(0, STG_Write({STG_MEDIUM_BBRAM, 1200}, after, 2));
        EXPECT_EQ(std::vector<u8>({9, 9}), StoredValue(1200));
    });
    EXPECT_FALSE(std::filesystem::exists(STG_BBRAM_FILE ".new"));
    EXPECT_FALSE(std::filesystem::exists(STG_BBRAM_JOURNAL ".new"));
}

// The store file cannot be rewritten (its folder made read-only): every fold
// fails, saves go on into the journal past its room and each is on the disk
// when it is acknowledged. The operator is told once, with the reason, and
// again once a fold works.
TEST(StgJournal, AFoldThatFailsIsSaidOnceWithItsReasonAndAgainOnceOneWorks) {
    TempDir dir;
    StgBoot();
    const std::string cannot =
        "BBRam Nvs: store file STGBBRAM.BIN cannot be rewritten: Permission denied - saves go on into journal "
        "STGBBRAM.BIN.jnl, nothing is lost; tried again at each save\n";
    const std::string again = "BBRam Nvs: store file STGBBRAM.BIN rewritten again - journal STGBBRAM.BIN.jnl folded into it\n";
    KRN_RunAsTask([&] {
        const u8 first[2] = {1, 1};
        ASSERT_EQ(0, STG_Write({STG_MEDIUM_BBRAM, 1201}, first, 2));  // the new store's identity (a fold)
        const u32 folds = STGMEDIA_Folds();
        const std::vector<u8> folded = StgFileBytes(STG_BBRAM_FILE);
        STGMEDIA_FoldFailuresInject(1000000);
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        // Well past the journal's room: the fold is tried (and fails) at
        // each save after the first one that passes it.
        u32 i = 0;
        for (; std::filesystem::file_size(STG_BBRAM_JOURNAL) < 32u + HOST_JOURNAL_ROOM + 8192u; ++i) {
            ASSERT_LT(i, 5000u) << "the journal does not grow";
            const u8 v[6] = {static_cast<u8>(i), static_cast<u8>(i >> 8), 1, 2, 3, 4};
            ASSERT_EQ(0, STG_Write({STG_MEDIUM_BBRAM, static_cast<u16>(1100 + i % 7)}, v, 6)) << i;
            if (i % 100 == 0) {
                ASSERT_EQ(std::vector<u8>(v, v + 6), StoredValue(static_cast<u16>(1100 + i % 7))) << i;
            }
        }
        std::fflush(stdout);
        const std::string failing = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(cannot, failing);
        EXPECT_EQ(folds, STGMEDIA_Folds());
        EXPECT_EQ(folded, StgFileBytes(STG_BBRAM_FILE));
        EXPECT_EQ(StgStoredBytes(STG_MEDIUM_BBRAM).size(), STG_BBRAM_FILE_SIZE);
        for (u32 k = i - 7; k < i; ++k) {
            const u8 v[6] = {static_cast<u8>(k), static_cast<u8>(k >> 8), 1, 2, 3, 4};
            EXPECT_EQ(std::vector<u8>(v, v + 6), StoredValue(static_cast<u16>(1100 + k % 7))) << k;
        }
        STGMEDIA_FoldFailuresInject(0);
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        for (u32 k = 0; k < 3; ++k) {
            const u8 v[2] = {9, static_cast<u8>(k)};
            ASSERT_EQ(0, STG_Write({STG_MEDIUM_BBRAM, 1200}, v, 2));
        }
        std::fflush(stdout);
        EXPECT_EQ(again, ::testing::internal::GetCapturedStdout());
        EXPECT_EQ(folds + 1, STGMEDIA_Folds());
        EXPECT_EQ(std::vector<u8>({9, 2}), StoredValue(1200));
        // A journal started afresh by the fold at the first of the three
        // saves: its snapshot of the store, its room, the two saves after it.
        std::vector<u8> image = StgFileBytes(STG_BBRAM_FILE);
        HOST_JournalFinding found{};
        ASSERT_TRUE(HOST_JournalReplay(STG_BBRAM_JOURNAL, image.data(), STG_BBRAM_FILE_SIZE, IdentityOf(image), &found));
        EXPECT_EQ(2u, found.replayed);
        EXPECT_NE(0u, found.snapshot);
        EXPECT_EQ(32u + found.snapshot + HOST_JOURNAL_ROOM, StgFileBytes(STG_BBRAM_JOURNAL).size());
    });
}

// A fold that wrote the store file whole but could not start its new journal
// (a full disk): the save that led to it is acknowledged and kept, and the
// operator is told what happened - the next save is refused until a journal
// can be started, and then told that saves go on.
TEST(StgJournal, AFoldWhoseNewJournalCannotStartSaysTheNextSaveIsRefused) {
    TempDir dir;
    StgBoot();
    KRN_RunAsTask([&] {
        const u8 first[2] = {1, 1};
        ASSERT_EQ(0, STG_Write({STG_MEDIUM_BBRAM, 1201}, first, 2));  // the new store's identity (a fold)
        const u32 folds = STGMEDIA_Folds();
        STGMEDIA_JournalStartFailuresInject(2);
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        u32 i = 0;
        for (; STGMEDIA_Folds() == folds; ++i) {
            ASSERT_LT(i, 5000u) << "no fold";
            const u8 v[6] = {static_cast<u8>(i), static_cast<u8>(i >> 8), 1, 2, 3, 4};
            ASSERT_EQ(0, STG_Write({STG_MEDIUM_BBRAM, static_cast<u16>(1100 + i % 7)}, v, 6)) << i;
        }
        const u8 refused[2] = {7, 7};
        EXPECT_EQ(STG_ERR_SAVE_FAILED, STG_Write({STG_MEDIUM_BBRAM, 1200}, refused, 2));
        std::fflush(stdout);
        const std::string said = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(Contains(said, "BBRam Nvs: store file STGBBRAM.BIN rewritten with every save, but its new journal "
                                   "STGBBRAM.BIN.jnl cannot be started: No space left on device - further saves are "
                                   "refused (33625) until it can\n"))
            << said;
        EXPECT_FALSE(Contains(said, "nothing is lost")) << said;
        EXPECT_TRUE(Contains(said, "file STGBBRAM.BIN not saved: No space left on device\n")) << said;
        // The store file alone holds every acknowledged save; the refused one is not there.
        EXPECT_FALSE(std::filesystem::exists(STG_BBRAM_JOURNAL ".new"));
        for (u32 k = i - 7; k < i; ++k) {
            const u8 v[6] = {static_cast<u8>(k), static_cast<u8>(k >> 8), 1, 2, 3, 4};
            EXPECT_EQ(std::vector<u8>(v, v + 6), StoredValue(static_cast<u16>(1100 + k % 7))) << k;
        }
        EXPECT_TRUE(StoredValue(1200).empty());
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        const u8 room[2] = {8, 8};
        EXPECT_EQ(0, STG_Write({STG_MEDIUM_BBRAM, 1200}, room, 2));
        std::fflush(stdout);
        EXPECT_EQ("BBRam Nvs: journal STGBBRAM.BIN.jnl started - saves go on into it\n",
                  ::testing::internal::GetCapturedStdout());
        EXPECT_EQ(std::vector<u8>({8, 8}), StoredValue(1200));
    });
}

// A fold cut between the store file's write and its new journal (the
// firmware stopped there; here the new journal cannot be started): the old
// journal is left beside a file that already holds every save of it, under
// the identity the fold gave the file. The next start replays none of it
// over the file and takes it for no other store's: nothing is said lost,
// no copy is kept, and every acknowledged save is there.
TEST(StgJournal, AFoldCutBeforeItsNewJournalLosesNothingAtTheNextStart) {
    TempDir dir;
    StgBoot();
    std::map<u16, std::vector<u8>> saved;
    KRN_RunAsTask([&] {
        const u8 first[2] = {1, 1};
        ASSERT_EQ(0, STG_Write({STG_MEDIUM_BBRAM, 1201}, first, 2));  // the new store's identity (a fold)
        saved[1201] = {1, 1};
        const u32 folds = STGMEDIA_Folds();
        STGMEDIA_JournalStartFailuresInject(1);
        for (u32 i = 0; STGMEDIA_Folds() == folds; ++i) {
            ASSERT_LT(i, 5000u) << "no fold";
            const std::vector<u8> v = {static_cast<u8>(i), static_cast<u8>(i >> 8), 5, 6};
            const u16 key = static_cast<u16>(1100 + i % 7);
            ASSERT_EQ(0, STG_Write({STG_MEDIUM_BBRAM, key}, v.data(), 4)) << i;
            saved[key] = v;
        }
    });
    STGMEDIA_JournalStartFailuresInject(0);
    ASSERT_FALSE(StgFileBytes(STG_BBRAM_JOURNAL).empty()) << "the old journal is left";
    // The next start, in a run of its own: it finds both stores sound.
    StgChild child = StgSpawn("cut", {"STG_CHILD_STEP=start"});
    ASSERT_EQ(0, StgWait(child)) << "see child.log";
    const std::vector<u8> log = StgFileBytes("child.log");
    const std::string out(log.begin(), log.end());
    EXPECT_TRUE(Contains(out, "BBRam Nvs Found: Addr:F0000000h Size:131072 bytes VERIFIED OK\n")) << out;
    EXPECT_FALSE(Contains(out, "lost")) << out;
    EXPECT_FALSE(Contains(out, "33627")) << out;
    EXPECT_FALSE(std::filesystem::exists(STG_BBRAM_JOURNAL ".lost"));
    for (const auto& [key, value] : saved) EXPECT_EQ(value, StoredValue(key)) << key;
}

// The saves the start-up held are made after its last tag, on the line it
// left half written: what they say starts on a line of its own, and a second
// line follows the first without a blank line between them.
struct HeldCase {
    const char* name;
    void (*damage)(const Saves& s, std::vector<u8>* journal);
    u32 keep_failures;  // the start-up cannot keep the journal as found; the held save then does
    const char* said;   // what follows the start-up's last tag
};
void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

const HeldCase kHeldCases[] = {
    {"OneLine", [](const Saves&, std::vector<u8>*) {}, 0,
     "VBS MOPs\nBBRam Nvs: store file STGBBRAM.BIN cannot be rewritten: Permission denied - saves go on into journal "
     "STGBBRAM.BIN.jnl, nothing is lost; tried again at each save\n"},
    // The damaged journal kept at last, then the save that must fold it refused.
    {"TwoLines", [](const Saves& s, std::vector<u8>* journal) { (*journal)[s.starts[kSaves - 1] + 30] ^= 0x04; }, 1,
     "VBS MOPs\nBBRam Nvs: the journal as found is kept as STGBBRAM.BIN.jnl.lost\n"
     "BBRAM Simulation failure: file STGBBRAM.BIN not saved: Permission denied\n"},
};

class StgHeldSaves : public ::testing::TestWithParam<HeldCase> {};

TEST_P(StgHeldSaves, WhatTheStartUpsHeldSavesSayStartsOnALineOfItsOwn) {
    const HeldCase& c = GetParam();
    TempDir dir;
    const Saves s = MakeSaves();  // a whole journal: the first save folds it
    std::vector<u8> journal = s.journal;
    c.damage(s, &journal);
    StgFileWrite(STG_BBRAM_JOURNAL, journal);
    STGMEDIA_FoldFailuresInject(1);
    STGMEDIA_KeepFailuresInject(c.keep_failures);
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    static char arg0[] = "stg_test";
    static char* argv[] = {arg0, nullptr};
    KRN_Boot(1, argv, [](void* memory) {
        NUC_Initialize(memory);
        STG_SavesHold();
        STG_Initialize(4096);
        PPC_ConsolePuts("VBS MOPs");
        STG_SavesRelease();
    }, KRN_CLOCK_VIRTUAL);
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contains(out, c.said)) << out;
    STGMEDIA_FoldFailuresInject(0);
    STGMEDIA_KeepFailuresInject(0);
}

INSTANTIATE_TEST_SUITE_P(Journal, StgHeldSaves, ::testing::ValuesIn(kHeldCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The store file and its journal changed under the running firmware: removed,
// another file put in their place, or written over in place (the same file:
// another store's bytes, a truncation, an earlier copy of itself). The next
// save notices before it answers and writes the store anew, so neither it
// nor any save before it is lost, and the next start finds a journal bound
// to the store file beside it, with nothing dropped.
struct GoneCase {
    const char* name;
    // What is done to the folder between the second and the third save;
    // `earlier` is the journal as it stood before the second.
    void (*change)(const std::vector<u8>& earlier);
    std::vector<std::string> lines;
};
void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kJournalGone =
    "BBRam Nvs: journal STGBBRAM.BIN.jnl was removed or replaced while in use - the store file is written anew\n";
constexpr const char* kJournalChanged =
    "BBRam Nvs: journal STGBBRAM.BIN.jnl was changed in place while in use - the store file is written anew\n";
constexpr const char* kStoreGone =
    "BBRam Nvs: store file STGBBRAM.BIN was removed or replaced while in use - it is written anew\n";
constexpr const char* kStoreChanged =
    "BBRam Nvs: store file STGBBRAM.BIN was changed in place while in use - it is written anew\n";

// Another store's files: this one's with another identity (the journal's
// header names it, its check made anew).
std::vector<u8> AnotherStoresJournal() {
    std::vector<u8> journal = StgFileBytes(STG_BBRAM_JOURNAL);
    for (int i = 0; i < 4; ++i) journal[20 + i] ^= 0x5A;
    const std::uint32_t crc = Crc32c(journal.data(), 28);
    for (int i = 0; i < 4; ++i) journal[28 + i] = static_cast<u8>(crc >> (8 * i));
    return journal;
}
std::vector<u8> AnotherStoresFile() {
    std::vector<u8> file = StgFileBytes(STG_BBRAM_FILE);
    IdentityPut(&file, IdentityOf(file) ^ 0x5A5A5A5Au);
    return file;
}
void RenamedOver(const char* name, const std::vector<u8>& bytes) {
    StgFileWrite("other", bytes);
    ASSERT_EQ(0, std::rename("other", name));
}
// Written over in place: the same file, as `cp` leaves it.
void WrittenOver(const char* name, const std::vector<u8>& bytes) {
    struct stat st_before {};
    ASSERT_EQ(0, ::stat(name, &st_before));
    StgFileWrite(name, bytes);
    struct stat st_after {};
    ASSERT_EQ(0, ::stat(name, &st_after));
    ASSERT_EQ(st_before.st_ino, st_after.st_ino);
}

const GoneCase kGoneCases[] = {
    {"JournalRemoved", [](const std::vector<u8>&) { ASSERT_EQ(0, ::unlink(STG_BBRAM_JOURNAL)); }, {kJournalGone}},
    {"JournalReplaced", [](const std::vector<u8>&) { RenamedOver(STG_BBRAM_JOURNAL, std::vector<u8>(100, 0)); },
     {kJournalGone}},
    {"JournalOverwrittenByAnotherStores",
     [](const std::vector<u8>&) { WrittenOver(STG_BBRAM_JOURNAL, AnotherStoresJournal()); }, {kJournalChanged}},
    {"JournalTruncated", [](const std::vector<u8>&) { ASSERT_EQ(0, ::truncate(STG_BBRAM_JOURNAL, 0)); },
     {kJournalChanged}},
    {"JournalOverwrittenByItsEarlierCopy",
     [](const std::vector<u8>& earlier) { WrittenOver(STG_BBRAM_JOURNAL, earlier); }, {kJournalChanged}},
    {"StoreRemoved", [](const std::vector<u8>&) { ASSERT_EQ(0, ::unlink(STG_BBRAM_FILE)); }, {kStoreGone}},
    {"StoreReplacedByAnotherStores", [](const std::vector<u8>&) { RenamedOver(STG_BBRAM_FILE, AnotherStoresFile()); },
     {kStoreGone}},
    {"StoreOverwrittenByAnotherStores",
     [](const std::vector<u8>&) { WrittenOver(STG_BBRAM_FILE, AnotherStoresFile()); }, {kStoreChanged}},
    {"StoreTruncated", [](const std::vector<u8>&) { ASSERT_EQ(0, ::truncate(STG_BBRAM_FILE, 1000)); },
     {kStoreChanged}},
    // A byte inside a record: the next start's replay would stop there and
    // drop every save after it.
    {"JournalRecordChangedInPlace",
     [](const std::vector<u8>&) {
         std::vector<u8> journal = StgFileBytes(STG_BBRAM_JOURNAL);
         ASSERT_GT(journal.size(), 32u + 24u);
         journal[32 + 20] ^= 0x01;  // the first record's first range
         WrittenOver(STG_BBRAM_JOURNAL, journal);
     },
     {kJournalChanged}},
    {"JournalRoomWrittenOver",
     [](const std::vector<u8>&) {
         std::vector<u8> journal = StgFileBytes(STG_BBRAM_JOURNAL);
         journal[journal.size() - 100] = 0x33;
         WrittenOver(STG_BBRAM_JOURNAL, journal);
     },
     {kJournalChanged}},
    // Emptied in place but for its identity: the records the journal extends are gone.
    {"StoreZeroedButItsIdentity",
     [](const std::vector<u8>&) {
         std::vector<u8> file = StgFileBytes(STG_BBRAM_FILE);
         std::fill(file.begin(), file.end() - 4, 0);
         WrittenOver(STG_BBRAM_FILE, file);
     },
     {kStoreChanged}},
    {"StoreRecordChangedInPlace",
     [](const std::vector<u8>&) {
         std::vector<u8> file = StgFileBytes(STG_BBRAM_FILE);
         file[kHalf + 9] ^= 0x10;
         WrittenOver(STG_BBRAM_FILE, file);
     },
     {kStoreChanged}},
    {"BothReplacedByAnotherStores",
     [](const std::vector<u8>&) {
         RenamedOver(STG_BBRAM_FILE, AnotherStoresFile());
         RenamedOver(STG_BBRAM_JOURNAL, AnotherStoresJournal());
     },
     {kJournalGone, kStoreGone}},
};

class StgStoreChanged : public ::testing::TestWithParam<GoneCase> {};

TEST_P(StgStoreChanged, IsNoticedByTheNextSaveAndTheStoreWrittenAnew) {
    const GoneCase& c = GetParam();
    TempDir dir;
    StgBoot();
    std::string out;
    KRN_RunAsTask([&] {
        const u8 first[2] = {1, 2};
        ASSERT_EQ(0, STG_Write({STG_MEDIUM_BBRAM, 1201}, first, 2));  // gives the new store its identity
        const std::vector<u8> earlier = StgFileBytes(STG_BBRAM_JOURNAL);
        const u8 a[2] = {3, 4};
        ASSERT_EQ(0, STG_Write({STG_MEDIUM_BBRAM, 1202}, a, 2));
        ASSERT_EQ(std::vector<u8>({3, 4}), StoredValue(1202));
        c.change(earlier);
        const u8 b[2] = {5, 6};
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        const u16 status = STG_Write({STG_MEDIUM_BBRAM, 1203}, b, 2);
        std::fflush(stdout);
        out = ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(0, status);
        const u8 d[2] = {7, 8};
        ASSERT_EQ(0, STG_Write({STG_MEDIUM_BBRAM, 1204}, d, 2));
    });
    std::string expected;
    for (const std::string& line : c.lines) expected += line;
    EXPECT_EQ(expected, out);
    EXPECT_EQ(std::vector<u8>({1, 2}), StoredValue(1201));
    EXPECT_EQ(std::vector<u8>({3, 4}), StoredValue(1202));
    EXPECT_EQ(std::vector<u8>({5, 6}), StoredValue(1203));
    EXPECT_EQ(std::vector<u8>({7, 8}), StoredValue(1204));
    // The next start replays the journal whole over its own file: nothing to name.
    const std::vector<u8> file = StgFileBytes(STG_BBRAM_FILE);
    ASSERT_EQ(STG_BBRAM_FILE_SIZE, file.size());
    std::vector<u8> image = file;
    HOST_JournalFinding found{};
    ASSERT_TRUE(HOST_JournalReplay(STG_BBRAM_JOURNAL, image.data(), STG_BBRAM_FILE_SIZE, IdentityOf(file), &found));
    EXPECT_TRUE(found.present && !found.header_damaged && !found.foreign && !found.cut_short);
    EXPECT_EQ(0u, found.bad_bytes);
    EXPECT_EQ(2u, found.replayed);  // the two saves after the store was written anew
}

INSTANTIATE_TEST_SUITE_P(Journal, StgStoreChanged, ::testing::ValuesIn(kGoneCases),
                         [](const auto& info) { return std::string(info.param.name); });

void HeldStartUp(void* memory);

// A damaged journal found while its copy cannot be made (a full disk):
// nothing replaces it, and every save is refused, until the copy is kept;
// then the first save keeps it, says so, and goes in.
TEST(StgJournal, ADamagedJournalIsNotReplacedUntilItsCopyIsKept) {
    TempDir dir;
    const Saves s = MakeSaves();
    std::vector<u8> journal = s.journal;
    journal[s.starts[1] + 30] ^= 0x04;  // the second save: it and two later ones dropped
    StgFileWrite(STG_BBRAM_JOURNAL, journal);
    StgFileWrite(STG_BBRAM_FILE, s.states[0]);
    STGMEDIA_KeepFailuresInject(1000);
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    static char arg0[] = "stg_test";
    static char* argv[] = {arg0, nullptr};
    KRN_Boot(1, argv, HeldStartUp, KRN_CLOCK_VIRTUAL);  // as the firmware starts
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contains(out, "BBRam Nvs: the journal as found could not be kept: No space left on device - no save "
                              "replaces it until it is kept\n"))
        << out;
    EXPECT_EQ(1, StgBootErrors(STG_ERR_KEYS_LOST));
    std::string later;
    KRN_RunAsTask([&] {
        const u8 v[2] = {9, 9};
        EXPECT_EQ(STG_ERR_SAVE_FAILED, STG_Write({STG_MEDIUM_BBRAM, 1204}, v, 2));
        EXPECT_EQ(journal, StgFileBytes(STG_BBRAM_JOURNAL));
        EXPECT_FALSE(std::filesystem::exists(STG_BBRAM_JOURNAL ".lost"));
        STGMEDIA_KeepFailuresInject(0);
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(0, STG_Write({STG_MEDIUM_BBRAM, 1204}, v, 2));
        std::fflush(stdout);
        later = ::testing::internal::GetCapturedStdout();
    });
    EXPECT_TRUE(Contains(later, kKeptLine)) << later;
    EXPECT_EQ(journal, StgFileBytes(STG_BBRAM_JOURNAL ".lost"));
    EXPECT_EQ(std::vector<u8>({9, 9}), StoredValue(1204));
    EXPECT_EQ(SaveValue(1), StoredValue(kKey));
}

// ---- The store file kept after lost keys ---------------------------------------------------

void HeldStartUp(void* memory) {
    NUC_Initialize(memory);
    // As the firmware starts: the start-up's saves are held.
    STG_SavesHold();
    STG_Initialize(4096);
    STG_SavesRelease();
}

TEST(StgJournal, TheStoreAsFoundIsKeptWhileSavesAreHeldAndNoEarlierCopyIsOverwritten) {
    TempDir dir;
    StgRig rig(STG_MEDIUM_BBRAM, kHalf, 2, 0);
    ASSERT_EQ(0, rig.Write(1102, {7, 7}));
    ASSERT_EQ(0, rig.Write(1103, {1, 2, 3, 4}));
    rig.device[0][8] ^= 1;  // the data of key 1102 in both partitions
    rig.device[1][8] ^= 2;
    std::vector<u8> store(STG_BBRAM_FILE_SIZE, 0xFF);
    std::memcpy(store.data(), rig.device[0].data(), kHalf);
    std::memcpy(store.data() + kHalf, rig.device[1].data(), kHalf);
    StgFileWrite(STG_BBRAM_FILE, store);
    const std::vector<u8> earlier = {1, 2, 3};
    StgFileWrite(STG_BBRAM_FILE ".lost", earlier);
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    static char arg0[] = "stg_test";
    static char* argv[] = {arg0, nullptr};
    KRN_Boot(1, argv, HeldStartUp, KRN_CLOCK_VIRTUAL);
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contains(out, "BBRam Nvs: key 1102 lost - no sound copy, its default applies\n"
                              "BBRam Nvs: the file as found is kept as STGBBRAM.BIN.lost.2\n"))
        << out;
    EXPECT_EQ(store, StgFileBytes(STG_BBRAM_FILE ".lost.2"));
    EXPECT_EQ(earlier, StgFileBytes(STG_BBRAM_FILE ".lost"));
    // Later saves and a fold leave both copies alone.
    KRN_RunAsTask([] {
        std::vector<u8> v(1000);
        for (u32 i = 0; STGMEDIA_Folds() < 2 && i < 500; ++i) {
            std::fill(v.begin(), v.end(), static_cast<u8>(i + 1));  // every byte changes
            ASSERT_EQ(0, STG_Write({STG_MEDIUM_BBRAM, 1104}, v.data(), static_cast<u32>(v.size())));
        }
    });
    EXPECT_EQ(2u, STGMEDIA_Folds());
    EXPECT_EQ(store, StgFileBytes(STG_BBRAM_FILE ".lost.2"));
    EXPECT_EQ(earlier, StgFileBytes(STG_BBRAM_FILE ".lost"));
}

}  // namespace
