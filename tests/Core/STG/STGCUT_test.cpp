// A store file cut short while the firmware was stopped, anywhere from its
// first bytes to its identity: the start-up puts back what the cut took from
// the snapshot its journal starts with, so every acknowledged save is there,
// those that lived in the journal only and those already folded into the
// file. Where nothing can put it back (the journal gone, or one made before
// journals held a snapshot), the loss is said: the keys that can be read are
// named, the rest said to be past the cut, with 33627, and the file and
// journal as found are kept. Over a whole store file the snapshot is not
// needed: one that is damaged is skipped and no save is lost. A loss report
// names only keys that exist: none is read from the bytes a cut took, nor
// from another store's file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Core/ERR/ERR.h"
#include "Platform/Host/HOSTFILE.h"
#include "STGBOOT.h"
#include "STGRIG.h"
#include "STGVALUE.h"
#include "support/TEMPDIR.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

u32 Get32(const std::vector<u8>& b, std::size_t at) {
    return static_cast<u32>(b[at]) | static_cast<u32>(b[at + 1]) << 8 | static_cast<u32>(b[at + 2]) << 16 |
           static_cast<u32>(b[at + 3]) << 24;
}

// Where each record of a journal begins (the snapshot first), walked by
// their stated lengths: 16 bytes of head, the payload padded to 8, an
// 8-byte trailer.
std::vector<u32> RecordStarts(const std::vector<u8>& journal) {
    std::vector<u32> starts;
    for (std::size_t at = 32; at + 16 <= journal.size() && Get32(journal, at) == 0x52434A49u;
         at += ((16 + Get32(journal, at + 4) + 7) & ~7u) + 8)
        starts.push_back(static_cast<u32>(at));
    return starts;
}

// The keys a start-up names as having lost saves.
std::set<u16> NamedKeys(const std::string& out) {
    std::set<u16> keys;
    const std::regex line(R"(Nvs: key (\d+) - its dropped save\(s\) lost)");
    for (std::sregex_iterator m(out.begin(), out.end(), line), end; m != end; ++m)
        keys.insert(static_cast<u16>(std::stoi((*m)[1])));
    return keys;
}

void Step(const char* step) {
    StgChild child = StgSpawn("cut", {std::string("STG_CHILD_STEP=") + step});
    ASSERT_EQ(0, StgWait(child)) << "step " << step << ": see child.log";
}

// The journal as the firmware wrote it before journals began with a
// snapshot: the same header and saves, without the snapshot record.
void WithoutSnapshot(const char* path, u32 size) {
    const std::vector<u8> found = StgFileBytes(path);
    std::vector<HOST_JournalDropped> snapshot;
    ASSERT_TRUE(HOST_JournalSnapshot(found, size, &snapshot));
    HOST_Journal journal = HOST_JOURNAL_CLOSED;
    ASSERT_TRUE(HOST_JournalStart(&journal, path, size, Get32(found, 20), Get32(found, 24)));
    std::size_t at = 32 + ((16 + Get32(found, 36) + 7) & ~7u) + 8;  // past the snapshot
    std::vector<u8> image(size, 0);
    while (at + 16 <= found.size() && Get32(found, at) == 0x52434A49u) {
        const u32 payload = Get32(found, at + 4);
        std::vector<HOST_JournalRange> ranges;
        for (std::size_t q = at + 16; q < at + 16 + payload;) {
            const HOST_JournalRange r = {Get32(found, q), Get32(found, q + 4)};
            std::memcpy(image.data() + r.offset, found.data() + q + 8, r.length);
            ranges.push_back(r);
            q += 8 + r.length;
        }
        ASSERT_TRUE(HOST_JournalAppend(&journal, image.data(), ranges.data(), ranges.size()));
        at += ((16 + payload + 7) & ~7u) + 8;
    }
    HOST_JournalClose(&journal);
}

enum class Journal { SavesOnly, Folded, Gone, WithoutSnapshot };

struct CutCase {
    const char* name;
    u16 medium;
    u32 at;           // the file's length after the cut
    // The saves of keys 419 and 420 live in the journal only, or were folded
    // into the file by the start of the fold step (whose save of key 298
    // then lives in the journal only); that journal then gone, or as made
    // before journals held a snapshot.
    Journal journal;
    const char* result;
    u16 first_lost;  // 0: nothing lost; else keys 300 up to it are kept, it and every later one lost
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class StgStoreCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(StgStoreCut, KeepsEverySaveOrNamesWhatItLost) {
    const CutCase& c = GetParam();
    TempDir dir;
    Step("base");
    Step("saves");
    if (c.journal != Journal::SavesOnly) Step("fold");
    const bool flash = c.medium == STG_MEDIUM_FLASH;
    const char* file = flash ? STG_FLASH_FILE : STG_BBRAM_FILE;
    const char* journal = flash ? STG_FLASH_JOURNAL : STG_BBRAM_JOURNAL;
    const u32 size = flash ? STG_FLASH_FILE_SIZE : STG_BBRAM_FILE_SIZE;
    if (c.journal == Journal::Gone) std::filesystem::remove(journal);
    if (c.journal == Journal::WithoutSnapshot) WithoutSnapshot(journal, size);
    const std::vector<u8> journal_found = StgFileBytes(journal);
    ASSERT_EQ(0, ::truncate(file, c.at));

    const std::string out = StgBootCaptured();
    const std::string name = STGCORE_MediumName(c.medium);
    EXPECT_TRUE(Contains(out, std::string("cannot read data from file ") + file + "\n")) << out;
    EXPECT_TRUE(Contains(out, std::string(flash ? "Size:65536 bytes " : "Size:131072 bytes ") + c.result + "\n")) << out;
    const bool lost = c.first_lost != 0;
    EXPECT_EQ(lost ? 1 : 0, StgBootErrors(STG_ERR_KEYS_LOST)) << out;
    EXPECT_EQ(std::string(c.result) == "RECOVERED OK" ? 1 : 0, StgBootErrors(STG_ERR_RECOVERED)) << out;
    EXPECT_EQ(lost, Contains(out, name + " Nvs: file " + file + " is cut short at byte " + std::to_string(c.at) +
                                      ", inside the records of partition 1 - what went with the cut is lost\n"))
        << out;
    if (lost) {
        // The record the cut went through is named by its key; the records
        // after it cannot be.
        EXPECT_TRUE(Contains(out, name + " Nvs: key " + std::to_string(c.first_lost))) << out;
        EXPECT_TRUE(Contains(out, name + " Nvs: records past byte " + std::to_string(c.at) +
                                      " of partition 1 went with the cut - the keys they held cannot be named, "
                                      "their defaults apply\n"))
            << out;
        EXPECT_TRUE(std::filesystem::exists(std::string(file) + ".lost"));
    }
    EXPECT_EQ(lost && !journal_found.empty(), std::filesystem::exists(std::string(journal) + ".lost"));
    if (lost && !journal_found.empty()) {
        EXPECT_EQ(journal_found, StgFileBytes((std::string(journal) + ".lost").c_str()));
        EXPECT_TRUE(Contains(out, name + " Nvs: the journal as found is kept as " + journal + ".lost\n")) << out;
    }

    // Every acknowledged save reads back, or its key is lost whole (no
    // older value stands in for a newer one).
    KRN_RunAsTask([&] {
        std::vector<u16> keys;
        for (u16 k = 300; k <= 420; ++k) keys.push_back(k);
        keys.push_back(299);
        if (c.journal != Journal::SavesOnly) keys.push_back(298);
        for (const u16 k : keys) {
            const auto want = StgCutValue(k, k >= 419 ? 2 : 1);
            std::vector<u8> got(want.size());
            const u16 s = STG_Read({c.medium, k}, got.data(), static_cast<u32>(got.size()));
            // Key 298, the fold step's save, is a whole new record in the
            // journal: it is found again past the damage.
            const bool kept = !lost || (k >= 300 && k < c.first_lost) || (k == 298 && c.journal == Journal::WithoutSnapshot);
            if (kept) {
                ASSERT_EQ(0, s) << "key " << k;
                EXPECT_EQ(want, got) << "key " << k;
            } else {
                EXPECT_EQ(STG_ERR_KEY_NOT_FOUND, s) << "key " << k;
            }
        }
    });
}

// Keys 300 to 419 lie 12 bytes apart from byte 0 of each partition: a cut
// at 1000 goes through key 383's record (996 to 1007). The first partition
// ends at 131072 (battery-backed RAM) or 65536 (flash); the identity is
// each file's last four bytes.
const CutCase kCutCases[] = {
    {"BbramAt10SavesInTheJournal", STG_MEDIUM_BBRAM, 10, Journal::SavesOnly, "RECOVERED OK", 0},
    {"BbramAt1000SavesInTheJournal", STG_MEDIUM_BBRAM, 1000, Journal::SavesOnly, "RECOVERED OK", 0},
    {"BbramInsidePartition1SavesInTheJournal", STG_MEDIUM_BBRAM, 40000, Journal::SavesOnly, "RECOVERED OK", 0},
    {"BbramAtTheEndOfPartition1SavesInTheJournal", STG_MEDIUM_BBRAM, 131072, Journal::SavesOnly, "RECOVERED OK", 0},
    {"BbramInsideItsIdentitySavesInTheJournal", STG_MEDIUM_BBRAM, 262146, Journal::SavesOnly, "VERIFIED OK", 0},
    {"FlashAt10SavesInTheJournal", STG_MEDIUM_FLASH, 10, Journal::SavesOnly, "RECOVERED OK", 0},
    {"FlashAt1000SavesInTheJournal", STG_MEDIUM_FLASH, 1000, Journal::SavesOnly, "RECOVERED OK", 0},
    {"FlashInsidePartition1SavesInTheJournal", STG_MEDIUM_FLASH, 40000, Journal::SavesOnly, "RECOVERED OK", 0},
    {"FlashAtTheEndOfPartition1SavesInTheJournal", STG_MEDIUM_FLASH, 65536, Journal::SavesOnly, "RECOVERED OK", 0},
    {"FlashInsideItsIdentitySavesInTheJournal", STG_MEDIUM_FLASH, 262158, Journal::SavesOnly, "VERIFIED OK", 0},
    {"BbramAt10SavesFolded", STG_MEDIUM_BBRAM, 10, Journal::Folded, "RECOVERED OK", 0},
    {"BbramAt1000SavesFolded", STG_MEDIUM_BBRAM, 1000, Journal::Folded, "RECOVERED OK", 0},
    {"FlashAt10SavesFolded", STG_MEDIUM_FLASH, 10, Journal::Folded, "RECOVERED OK", 0},
    {"FlashAt1000SavesFolded", STG_MEDIUM_FLASH, 1000, Journal::Folded, "RECOVERED OK", 0},
    // Nothing holds what the cut took: the saves folded into the file are lost.
    {"BbramAt1000SavesFoldedJournalGone", STG_MEDIUM_BBRAM, 1000, Journal::Gone, "RECOVERED - KEYS LOST", 383},
    {"FlashAt1000SavesFoldedJournalGone", STG_MEDIUM_FLASH, 1000, Journal::Gone, "RECOVERED - KEYS LOST", 383},
    {"BbramAt1000JournalWithoutSnapshot", STG_MEDIUM_BBRAM, 1000, Journal::WithoutSnapshot, "RECOVERED - KEYS LOST",
     383},
    {"FlashAt1000JournalWithoutSnapshot", STG_MEDIUM_FLASH, 1000, Journal::WithoutSnapshot, "RECOVERED - KEYS LOST",
     383},
};

INSTANTIATE_TEST_SUITE_P(Table, StgStoreCut, ::testing::ValuesIn(kCutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What is left of a cut file must be what the journal's snapshot says of
// its file: a cut file of another store (the same keys in the same places,
// one value another) is not the store the journal extends, and nothing of
// the journal goes over it.
TEST(StgStoreCut, AnotherStoresFileCutShortDoesNotTakeTheJournal) {
    TempDir dir;
    Step("base");
    Step("saves");
    std::vector<u8> other = StgFileBytes(STG_BBRAM_FILE);
    StgPutRecord(other.data(), 0, 300, StgCutValue(300, 7));
    other.resize(1000);
    StgFileWrite(STG_BBRAM_FILE, other);
    const std::vector<u8> journal = StgFileBytes(STG_BBRAM_JOURNAL);
    const std::string out = StgBootCaptured();
    EXPECT_TRUE(Contains(out, "BBRam Nvs: journal STGBBRAM.BIN.jnl belongs to another store file - its 3 save(s) not "
                              "replayed, and any saves since the last fold are lost\n"))
        << out;
    EXPECT_EQ(journal, StgFileBytes(STG_BBRAM_JOURNAL ".lost"));
    EXPECT_EQ(2, StgBootErrors(STG_ERR_KEYS_LOST)) << out;  // the journal, and the cut
    KRN_RunAsTask([] {
        std::vector<u8> got(4);
        ASSERT_EQ(0, STG_Read({STG_MEDIUM_BBRAM, 300}, got.data(), 4));
        EXPECT_EQ(StgCutValue(300, 7), got);
        EXPECT_EQ(STG_ERR_KEY_NOT_FOUND, STG_Read({STG_MEDIUM_BBRAM, 420}, got.data(), 4));
    });
}

// ---- Copies of one store folder ------------------------------------------------------------

// A store folder copied whole to two or three folders, each started and
// given a save of its own (key 421, its own value) on both media: each
// copy's first save gives its store file an identity of its own, so a
// journal copied from one copy over another's is another store's there,
// named and never replayed. The original's journal either holds saves that
// every copy's start replays (and folds at once), or none.
struct SiblingCase {
    const char* name;
    u16 medium;        // whose journal is copied over
    int copies;        // 2 or 3: the journal of copy n+1 goes over copy n's
    bool replayed;     // the original's journal holds saves
};
void PrintTo(const SiblingCase& c, std::ostream* os) { *os << c.name; }

class StgSiblings : public ::testing::TestWithParam<SiblingCase> {};

TEST_P(StgSiblings, AJournalCopiedFromAnotherCopyIsAnotherStores) {
    const SiblingCase& c = GetParam();
    TempDir dir;
    const bool flash = c.medium == STG_MEDIUM_FLASH;
    const char* file = flash ? STG_FLASH_FILE : STG_BBRAM_FILE;
    const char* journal = flash ? STG_FLASH_JOURNAL : STG_BBRAM_JOURNAL;
    std::filesystem::create_directory("original");
    std::filesystem::current_path("original");
    Step("base");  // its saves live in its journal
    if (!c.replayed) Step("");  // a start folds them: an empty journal
    std::filesystem::current_path("..");
    std::vector<std::string> copies;
    for (int n = 1; n <= c.copies; ++n) {
        copies.push_back("copy" + std::to_string(n));
        std::filesystem::copy("original", copies.back());
        std::filesystem::current_path(copies.back());
        StgChild child = StgSpawn("cut", {"STG_CHILD_STEP=sibling", "STG_CHILD_VALUE=" + std::to_string(10 + n)});
        ASSERT_EQ(0, StgWait(child)) << copies.back() << ": see child.log";
        std::filesystem::current_path("..");
    }
    std::set<u32> identities;
    for (const std::string& copy : copies) {
        const std::vector<u8> bytes = StgFileBytes((copy + "/" + file).c_str());
        ASSERT_GE(bytes.size(), 4u);
        identities.insert(Get32(bytes, bytes.size() - 4));
    }
    EXPECT_EQ(copies.size(), identities.size()) << "copies that share an identity";
    std::vector<std::vector<u8>> journals;
    for (const std::string& copy : copies) journals.push_back(StgFileBytes((copy + "/" + journal).c_str()));
    for (int n = 0; n + 1 < c.copies; ++n) StgFileWrite((copies[n] + "/" + journal).c_str(), journals[n + 1]);
    // Every copy but the first, as its next start would find it: its own
    // save is there wherever it lived, and no other copy's.
    for (int n = 1; n < c.copies; ++n) {
        SCOPED_TRACE(copies[n]);
        std::filesystem::current_path(copies[n]);
        StgFileMedium disk(c.medium);
        u8 restored = 0;
        ASSERT_EQ(0, disk.Verify(&restored));
        if (n + 1 == c.copies) EXPECT_EQ(StgCutValue(421, static_cast<u8>(11 + n)), disk.rig->Read(421));
        else EXPECT_NE(StgCutValue(421, static_cast<u8>(12 + n)), disk.rig->Read(421));
        std::filesystem::current_path("..");
    }
    // The first copy starts: the journal is named another store's and kept,
    // nothing of it replayed, and the key its save changed is named.
    std::filesystem::current_path(copies[0]);
    const std::string out = StgBootCaptured();
    const std::string medium = flash ? "FLASH" : "BBRam";
    EXPECT_TRUE(Contains(out, medium + " Nvs: journal " + journal + " belongs to another store file - ")) << out;
    EXPECT_EQ(journals[1], StgFileBytes((std::string(journal) + ".lost").c_str()));
    EXPECT_EQ(1, StgBootErrors(STG_ERR_KEYS_LOST)) << out;
    KRN_RunAsTask([&] {
        std::vector<u8> got(4);
        const u16 status = STG_Read({c.medium, 421}, got.data(), 4);
        // Never the other copy's save; its own where its store file holds
        // it (the copy's first save folded it there). Where the start folded
        // the original's saves, its own went to the journal only, which the
        // copy replaced: the start names the key.
        if (status == 0) {
            EXPECT_NE(StgCutValue(421, 12), got);
        }
        if (!c.replayed) {
            EXPECT_EQ(0, status);
            EXPECT_EQ(StgCutValue(421, 11), got);
        } else {
            EXPECT_EQ(STG_ERR_KEY_NOT_FOUND, status);
            EXPECT_TRUE(Contains(out, medium + " Nvs: key 421 - its dropped save(s) lost")) << out;
        }
    });
    std::filesystem::current_path("..");
}

const SiblingCase kSiblingCases[] = {
    {"BbramTwoCopies", STG_MEDIUM_BBRAM, 2, false},
    {"FlashTwoCopies", STG_MEDIUM_FLASH, 2, false},
    {"BbramThreeCopies", STG_MEDIUM_BBRAM, 3, false},
    {"FlashThreeCopies", STG_MEDIUM_FLASH, 3, false},
    {"BbramTwoCopiesOfAJournalWithSaves", STG_MEDIUM_BBRAM, 2, true},
    {"FlashThreeCopiesOfAJournalWithSaves", STG_MEDIUM_FLASH, 3, true},
};

INSTANTIATE_TEST_SUITE_P(Table, StgSiblings, ::testing::ValuesIn(kSiblingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The snapshot damaged ---------------------------------------------------------------

enum class Snapshot {
    Skipped,      // skipped, every save after it replayed: nothing lost
    Unconfirmed,  // skipped, but nothing says where it ends: the saves after it may be lost
    Dropped,      // not skipped: it and the saves after it dropped
};
struct SnapshotCase {
    const char* name;
    u16 medium;
    u32 (*byte)(const std::vector<u8>& journal);  // the byte of the journal flipped (xor 0x01)
    u32 cut;                                     // the store file's length after a cut (0: whole)
    Snapshot outcome;
    // Zeros from `byte` to the end of the 4 KiB page that holds the last
    // save's end, in place of the flip: the snapshot's end and every save
    // after it gone, as a page the disk lost would leave them.
    bool zeroed = false;
};
void PrintTo(const SnapshotCase& c, std::ostream* os) { *os << c.name; }

// The snapshot is the first record, at byte 32: 16 bytes of head (magic,
// payload length, sequence, check), its payload, padding, its trailer.
u32 SnapshotEnd(const std::vector<u8>& journal) { return RecordStarts(journal).at(1); }
u32 SnapshotStart(const std::vector<u8>&) { return 32; }
u32 SnapshotMiddle(const std::vector<u8>& journal) { return (32 + SnapshotEnd(journal)) / 2; }
u32 SnapshotCheck(const std::vector<u8>&) { return 32 + 12; }
u32 SnapshotLastByte(const std::vector<u8>& journal) { return SnapshotEnd(journal) - 1; }
// Inside the last bytes of its payload, before its trailer.
u32 SnapshotNearItsEnd(const std::vector<u8>& journal) { return SnapshotEnd(journal) - 16; }
// Its first range is the store file's identity: the offset of that range.
u32 SnapshotIdentityRange(const std::vector<u8>&) { return 32 + 16; }
// Bit 8 of its payload length: the length then puts its end 256 bytes on.
u32 SnapshotLength(const std::vector<u8>&) { return 32 + 5; }

class StgSnapshotDamaged : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(StgSnapshotDamaged, IsSkippedOverAWholeStoreFileAndNeverCalledASave) {
    const SnapshotCase& c = GetParam();
    TempDir dir;
    Step("base");
    Step("saves");
    const bool flash = c.medium == STG_MEDIUM_FLASH;
    const char* file = flash ? STG_FLASH_FILE : STG_BBRAM_FILE;
    const char* journal_name = flash ? STG_FLASH_JOURNAL : STG_BBRAM_JOURNAL;
    std::vector<u8> journal = StgFileBytes(journal_name);
    const std::vector<u32> starts = RecordStarts(journal);
    ASSERT_GE(starts.size(), 2u);
    const u32 saves = static_cast<u32>(starts.size()) - 1;  // the records after the snapshot
    const u32 byte = c.byte(journal);
    ASSERT_GE(byte, 32u);
    ASSERT_LT(byte, starts[1]);
    if (c.zeroed) {
        const u32 last = starts.back();
        const u32 end = last + ((16 + Get32(journal, last + 4) + 7) & ~7u) + 8;
        const u32 page_end = std::min<u32>((end + 4095) / 4096 * 4096, static_cast<u32>(journal.size()));
        std::fill(journal.begin() + byte, journal.begin() + page_end, 0);
    } else {
        journal[byte] ^= 0x01;
    }
    StgFileWrite(journal_name, journal);
    if (c.cut != 0) {
        ASSERT_EQ(0, ::truncate(file, c.cut));
    }

    const std::string out = StgBootCaptured();
    const std::string name = STGCORE_MediumName(c.medium);
    const std::string skipped = name + " Nvs: journal " + journal_name +
                                " has a damaged snapshot at byte 32 - not needed over a whole store file, skipped; " +
                                std::to_string(saves) + " save(s) after it replayed\n";
    const std::string dropped = name + " Nvs: journal " + journal_name +
                                " is damaged at byte 32 - the snapshot there and " + std::to_string(saves) +
                                " later save(s) dropped, 0 save(s) replayed\n";
    const std::string unconfirmed = name + " Nvs: journal " + journal_name +
                                    " has a damaged snapshot at byte 32 whose end neither its trailer nor a save after "
                                    "it confirms - skipped; any saves after it may be lost, and the keys they changed "
                                    "cannot be named\n";
    EXPECT_EQ(c.outcome == Snapshot::Skipped, Contains(out, skipped)) << out;
    EXPECT_EQ(c.outcome == Snapshot::Unconfirmed, Contains(out, unconfirmed)) << out;
    EXPECT_EQ(c.outcome == Snapshot::Dropped, Contains(out, dropped)) << out;
    // The medium's line says a loss whenever its journal lost saves.
    const std::string found = flash ? "Size:65536 bytes " : "Size:131072 bytes ";
    EXPECT_TRUE(Contains(out, found + (c.outcome == Snapshot::Skipped ? "VERIFIED OK\n" : "RECOVERED - KEYS LOST\n")))
        << out;
    // Nothing was restored from the snapshot: never "recovered from backup".
    EXPECT_EQ(0, StgBootErrors(STG_ERR_RECOVERED)) << out;
    // The snapshot holds no save: it is never called one.
    EXPECT_FALSE(Contains(out, "the save there")) << out;
    EXPECT_FALSE(Contains(out, "damaged save at byte")) << out;
    EXPECT_TRUE(Contains(out, name + " Nvs: the journal as found is kept as " + journal_name + ".lost\n")) << out;
    EXPECT_EQ(journal, StgFileBytes((std::string(journal_name) + ".lost").c_str()));
    // Only keys the saves after the snapshot changed are named.
    for (const u16 key : NamedKeys(out)) EXPECT_TRUE(key == 299 || key == 419 || key == 420) << key << "\n" << out;
    if (c.outcome == Snapshot::Dropped) {
        EXPECT_EQ(c.cut != 0 ? 2 : 1, StgBootErrors(STG_ERR_KEYS_LOST)) << out;  // the journal's, and the cut's
        return;
    }
    EXPECT_TRUE(NamedKeys(out).empty()) << out;
    const bool lost = c.outcome == Snapshot::Unconfirmed;
    EXPECT_EQ(lost ? 1 : 0, StgBootErrors(STG_ERR_KEYS_LOST)) << out;
    // Every acknowledged save reads back: 300 to 418 and 299 of generation
    // 1, 419 and 420 of generation 2. The zeros took the saves of 299, 419
    // and 420: 419 holds its value in the store file, the two new keys are
    // not there.
    KRN_RunAsTask([&] {
        for (u16 k = 299; k <= 420; ++k) {
            const auto want = StgCutValue(k, k >= 419 && !lost ? 2 : 1);
            std::vector<u8> got(want.size());
            const u16 read = STG_Read({c.medium, k}, got.data(), static_cast<u32>(got.size()));
            if ((k == 299 || k == 420) && lost) {
                EXPECT_EQ(STG_ERR_KEY_NOT_FOUND, read);
                continue;
            }
            ASSERT_EQ(0, read) << "key " << k;
            EXPECT_EQ(want, got) << "key " << k;
        }
    });
    // The damaged journal takes no more saves: the next one goes to a new
    // journal, after its own snapshot, over the store file folded whole.
    KRN_RunAsTask([&] {
        const auto v = StgCutValue(421, 1);
        ASSERT_EQ(0, STG_Write({c.medium, 421}, v.data(), static_cast<u32>(v.size())));
    });
    EXPECT_EQ(2u, RecordStarts(StgFileBytes(journal_name)).size());
}

const SnapshotCase kSnapshotCases[] = {
    {"BbramItsStart", STG_MEDIUM_BBRAM, SnapshotStart, 0, Snapshot::Skipped},
    {"BbramItsMiddle", STG_MEDIUM_BBRAM, SnapshotMiddle, 0, Snapshot::Skipped},
    {"BbramItsCheck", STG_MEDIUM_BBRAM, SnapshotCheck, 0, Snapshot::Skipped},
    {"BbramItsIdentityRange", STG_MEDIUM_BBRAM, SnapshotIdentityRange, 0, Snapshot::Skipped},
    {"BbramItsLastByte", STG_MEDIUM_BBRAM, SnapshotLastByte, 0, Snapshot::Skipped},
    {"FlashItsStart", STG_MEDIUM_FLASH, SnapshotStart, 0, Snapshot::Skipped},
    {"FlashItsMiddle", STG_MEDIUM_FLASH, SnapshotMiddle, 0, Snapshot::Skipped},
    {"FlashItsCheck", STG_MEDIUM_FLASH, SnapshotCheck, 0, Snapshot::Skipped},
    {"FlashItsLastByte", STG_MEDIUM_FLASH, SnapshotLastByte, 0, Snapshot::Skipped},
    // Its length no longer says where the saves begin: what follows cannot
    // be trusted to be them, and their loss is said.
    {"BbramItsLength", STG_MEDIUM_BBRAM, SnapshotLength, 0, Snapshot::Dropped},
    // Over a file cut short the snapshot was needed: the loss is said.
    {"BbramItsStartOverAFileCutShort", STG_MEDIUM_BBRAM, SnapshotStart, 1000, Snapshot::Dropped},
    {"FlashItsMiddleOverAFileCutShort", STG_MEDIUM_FLASH, SnapshotMiddle, 1000, Snapshot::Dropped},
    // Zeros over its last bytes, its trailer and every save after it: it
    // looks like a snapshot nothing followed, and may not be one.
    {"BbramZerosOverItsEndAndTheSaves", STG_MEDIUM_BBRAM, SnapshotNearItsEnd, 0, Snapshot::Unconfirmed, true},
    {"FlashZerosOverItsEndAndTheSaves", STG_MEDIUM_FLASH, SnapshotNearItsEnd, 0, Snapshot::Unconfirmed, true},
};

INSTANTIATE_TEST_SUITE_P(Table, StgSnapshotDamaged, ::testing::ValuesIn(kSnapshotCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Only keys that exist are named --------------------------------------------------------

// Flash keys 697 and 699 in the store file; 698 and a rewrite of 699 in the
// journal only, the rewrite's range beginning at 699's status byte (1456,
// a multiple of 8). The store file is then cut where its first partition
// ends (or inside its records): its second partition went with the cut and
// reads as zeros, where a walk from its start in steps of eight meets 1456
// and the save's bytes there read as a header of key 14336.
enum class Cut {
    AnotherStore,                         // another store's file (one value differs), this journal beside it
    AnotherStoreOfOtherRecords,           // another store's file whose records lie elsewhere
    ThisStoreWithADamagedSave,            // this journal's first save (698) damaged
    ThisStoreAt1000WithADamagedSnapshot,  // cut at 1000 and the snapshot that would put it back damaged
};
struct ExistCase {
    const char* name;
    Cut cut;
};
void PrintTo(const ExistCase& c, std::ostream* os) { *os << c.name; }

class StgLossNamesOnlyKeysThatExist : public ::testing::TestWithParam<ExistCase> {};

TEST_P(StgLossNamesOnlyKeysThatExist, OverAFlashFileCutShort) {
    const ExistCase& c = GetParam();
    TempDir dir;
    Step("base");
    Step("old");
    Step("rewrite");
    std::vector<u8> store = StgFileBytes(STG_FLASH_FILE);
    std::vector<u8> journal = StgFileBytes(STG_FLASH_JOURNAL);
    const std::vector<u32> starts = RecordStarts(journal);
    ASSERT_EQ(3u, starts.size());  // the snapshot, then the saves of 698 and 699
    if (c.cut == Cut::AnotherStore) {
        StgPutRecord(store.data(), 0, 300, StgCutValue(300, 7));
    } else if (c.cut == Cut::AnotherStoreOfOtherRecords) {
        // Six-byte values: none of its records lies where this store's do.
        std::fill(store.begin(), store.begin() + STGMEDIA_FLASH_PARTITION_SIZE, 0xFF);
        u32 at = 0;
        for (u16 k = 300; k < 420; ++k) at = StgPutRecord(store.data(), at, k, {1, 2, 3, 4, 5, static_cast<u8>(k)});
    } else if (c.cut == Cut::ThisStoreWithADamagedSave) {
        journal[starts[1] + 16 + 8 + 9] ^= 0x01;  // a value byte of 698's save
    } else {
        journal[(32 + starts[1]) / 2] ^= 0x01;  // a byte in the middle of the snapshot
    }
    StgFileWrite(STG_FLASH_JOURNAL, journal);
    // Nothing puts back what a cut inside its records took: no key is read from there.
    const bool at_1000 = c.cut == Cut::ThisStoreAt1000WithADamagedSnapshot;
    store.resize(at_1000 ? 1000 : STGMEDIA_FLASH_PARTITION_SIZE);
    StgFileWrite(STG_FLASH_FILE, store);

    const std::string out = StgBootCaptured();
    if (at_1000) {
        EXPECT_TRUE(Contains(out, "FLASH Nvs: journal STGFLS.BIN.jnl is damaged at byte 32 - the snapshot there and 2 "
                                  "later save(s) dropped, 0 save(s) replayed\n"))
            << out;
        EXPECT_TRUE(NamedKeys(out).empty()) << out;
        EXPECT_TRUE(Contains(out, "FLASH Nvs: dropped saves change bytes that hold no whole record in file STGFLS.BIN "
                                  "as found - the keys there cannot be named\n"))
            << out;
        return;
    }
    EXPECT_TRUE(Contains(out, c.cut != Cut::ThisStoreWithADamagedSave
                                  ? "FLASH Nvs: journal STGFLS.BIN.jnl belongs to another store file - its 2 save(s) "
                                    "not replayed, and any saves since the last fold are lost\n"
                                  : "FLASH Nvs: journal STGFLS.BIN.jnl is damaged at byte " + std::to_string(starts[1]) +
                                        " - the save there and 1 later save(s) dropped, 0 save(s) replayed\n"))
        << out;
    // The two keys the dropped saves changed, each with what it holds: 698
    // was never stored before them, 699 holds its earlier value where the
    // store file holds one.
    const bool holds_699 = c.cut != Cut::AnotherStoreOfOtherRecords;
    EXPECT_EQ(std::set<u16>({698, 699}), NamedKeys(out)) << out;
    EXPECT_TRUE(Contains(out, "FLASH Nvs: key 698 - its dropped save(s) lost; no earlier saved value, its default "
                              "applies\n"))
        << out;
    EXPECT_TRUE(Contains(out, holds_699 ? "FLASH Nvs: key 699 - its dropped save(s) lost; its earlier saved value "
                                          "applies: 05 05\n"
                                        : "FLASH Nvs: key 699 - its dropped save(s) lost; no earlier saved value, its "
                                          "default applies\n"))
        << out;
    EXPECT_FALSE(Contains(out, "cannot be named")) << out;
    KRN_RunAsTask([&] {
        u8 v[2] = {};
        if (holds_699) {
            ASSERT_EQ(0, STG_Read({STG_MEDIUM_FLASH, 699}, v, 2));
            EXPECT_EQ(0x05, v[0]);
        } else {
            EXPECT_EQ(STG_ERR_KEY_NOT_FOUND, STG_Read({STG_MEDIUM_FLASH, 699}, v, 2));
        }
        EXPECT_EQ(STG_ERR_KEY_NOT_FOUND, STG_Read({STG_MEDIUM_FLASH, 698}, v, 2));
    });
}

const ExistCase kExistCases[] = {{"AnotherStoresFile", Cut::AnotherStore},
                                 {"AnotherStoresFileOfOtherRecords", Cut::AnotherStoreOfOtherRecords},
                                 {"ThisStoresFileWithADamagedSave", Cut::ThisStoreWithADamagedSave},
                                 {"ThisStoresFileCutAt1000WithADamagedSnapshot", Cut::ThisStoreAt1000WithADamagedSnapshot}};

INSTANTIATE_TEST_SUITE_P(Table, StgLossNamesOnlyKeysThatExist, ::testing::ValuesIn(kExistCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
