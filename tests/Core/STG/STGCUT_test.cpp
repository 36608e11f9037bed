// A store file cut short while the firmware was stopped, anywhere from its
// first bytes to its identity: the start-up puts back what the cut took from
// the snapshot its journal starts with, so every acknowledged save is there,
// those that lived in the journal only and those already folded into the
// file. Where nothing can put it back (the journal gone, or one made before
// journals held a snapshot), the loss is said: the keys that can be read are
// named, the rest said to be past the cut, with 33627, and the file and
// journal as found are kept.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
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

}  // namespace
