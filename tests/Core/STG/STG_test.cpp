// The storage subsystem as the firmware starts and uses it: host files and
// their layouts, start-up lines and repairs, the API's checks, lock and
// durability, the corruption report and the "stg" monitor commands.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "Core/ERR/ERR.h"
#include "Core/MOP/MOP.h"
#include "STGBOOT.h"
#include "STGRIG.h"
#include "STGVALUE.h"
#include "support/TEMPDIR.h"

namespace {

// Checks storage from the outside: a test starts the firmware in a temporary directory, then
// compares console text, file bytes and API results. Start-up tests often prepare the file first,
// by writing through a StgRig or by placing records with StgPutRecord, and boot only afterwards,
// since the boot is what reads and repairs it. API calls are made inside KRN_RunAsTask, as they
// belong to a task. Where the result on disk matters, the file is read back as bytes or through a
// separate StgFileMedium. The command tests collect monitor output in one shared string.
constexpr u32 kImage = STGMEDIA_FLASH_IMAGE_SIZE;
constexpr u32 kHalf = STGMEDIA_BBRAM_PARTITION_SIZE;

using FileMedium = StgFileMedium;

// Checks the range from (included) to to (excluded), with to cut down to the size. An empty range
// counts as erased, so a missing or short file would pass; tests that depend on the length check
// the size as well.
bool AllFF(const std::vector<u8>& bytes, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    to = std::min(to, bytes.size());
    for (std::size_t i = from; i < to; ++i)
        if (bytes[i] != 0xFF) return false;
    return true;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Builds a storage file from two partition images.
void WriteFlashFile(const std::vector<u8>& p1, const std::vector<u8>& p2) {
    // Starts fully erased, so the bytes after each partition and the four identity bytes at the
    // end stay FF. The second image begins at kImage, not right after the first partition's bytes.
    std::vector<u8> file(STG_FLASH_FILE_SIZE, 0xFF);
    std::memcpy(file.data(), p1.data(), p1.size());
    std::memcpy(file.data() + kImage, p2.data(), p2.size());
    StgFileWrite(STG_FLASH_FILE, file);
}
void WriteBbramFile(const std::vector<u8>& p1, const std::vector<u8>& p2) {
    std::vector<u8> file(STG_BBRAM_FILE_SIZE, 0xFF);
    std::memcpy(file.data(), p1.data(), p1.size());
    // Here the halves follow each other directly: partition 2 starts at kHalf, and only the last
    // four bytes of the file lie outside both.
    std::memcpy(file.data() + kHalf, p2.data(), p2.size());
    StgFileWrite(STG_BBRAM_FILE, file);
}

// ---- Start-up and the host files ----------------------------------------------------

TEST(StgStartUp, FirstStartCreatesErasedFilesAndVerifies) {
    // Declared before the boot, so that the directory is in place when start-up looks for its
    // files and is removed only after the last check.
    TempDir dir;
    const std::string out = StgBootCaptured();
    EXPECT_TRUE(Contains(out, "\nBBRam Nvs Found: Addr:F0000000h Size:131072 bytes VERIFIED OK\n")) << out;
    EXPECT_TRUE(Contains(out, "Flash Nvs Found: P1:FE000000h P2:FE020008h Size:65536 bytes VERIFIED OK\n")) << out;
    // The two lines are found separately above, which says nothing of their order; the positions
    // show that BBRam is reported first.
    EXPECT_LT(out.find("BBRam Nvs Found"), out.find("Flash Nvs Found"));
    const auto flash = StgFileBytes(STG_FLASH_FILE);
    const auto bbram = StgFileBytes(STG_BBRAM_FILE);
    EXPECT_EQ(262160u, flash.size());
    EXPECT_EQ(262148u, bbram.size());
    EXPECT_TRUE(AllFF(flash));
    EXPECT_TRUE(AllFF(bbram));
    // An ASSERT inside the lambda leaves only the lambda, so checks placed after KRN_RunAsTask
    // still run when one in the task has failed.
    KRN_RunAsTask([] {
        for (u16 medium : {STG_MEDIUM_FLASH, STG_MEDIUM_BBRAM, STG_MEDIUM_TEMP}) {
            STG_Status st;
            ASSERT_EQ(0, STG_StatusGet(medium, &st));
            EXPECT_EQ(0u, st.used);
            EXPECT_EQ(0u, st.active_keys);
            EXPECT_EQ(STG_STATE_GOOD, st.primary_state);
            EXPECT_EQ(STG_STATE_GOOD, st.secondary_state);
        }
        STG_Status st;
        ASSERT_EQ(0, STG_StatusGet(STG_MEDIUM_FLASH, &st));
        EXPECT_EQ(65536u, st.size);
        EXPECT_EQ(2000, st.index_capacity);
        ASSERT_EQ(0, STG_StatusGet(STG_MEDIUM_BBRAM, &st));
        EXPECT_EQ(131072u, st.size);
        EXPECT_EQ(1200, st.index_capacity);
        ASSERT_EQ(0, STG_StatusGet(STG_MEDIUM_TEMP, &st));
        EXPECT_EQ(4096u, st.size);
        EXPECT_EQ(0, st.index_capacity);
        EXPECT_EQ(4096u, STG_MediumSizeGet(STG_MEDIUM_TEMP));
        EXPECT_EQ(131072u, STG_MediumSizeGet(STG_MEDIUM_BBRAM));
    });
}

// Writes the same record to both media and checks every byte of both files, so a stray write
// outside the record shows up too. The key 1103 is 044Fh and is stored low byte first as 4F 04,
// followed by the length 04 00. The status FF in byte 6 marks an active record, and the data
// starts at byte 8, which makes the record 12 bytes long.
TEST(StgStartUp, WritesReachTheFileInTheirLayout) {
    TempDir dir;
    StgBoot();
    KRN_RunAsTask([] {
        const u8 option[] = {1, 0, 0, 0};
        ASSERT_EQ(0, STG_Write({STG_MEDIUM_FLASH, 1103}, option, 4));
        ASSERT_EQ(0, STG_Write({STG_MEDIUM_BBRAM, 1103}, option, 4));
    });
    const auto flash = StgStoredBytes(STG_MEDIUM_FLASH);
    ASSERT_EQ(262160u, flash.size());
    EXPECT_EQ("4F 04 04 00 01 00 FF A9 01 00 00 00", StgHex(flash.data(), 12));
    EXPECT_EQ("4F 04 04 00 01 00 FF A9 01 00 00 00", StgHex(flash.data() + kImage, 12));
    EXPECT_TRUE(AllFF(flash, 12, kImage));
    // The file's last four bytes, which no medium uses, hold its identity.
    EXPECT_TRUE(AllFF(flash, kImage + 12, flash.size() - 4));
    // The identity is present once a write has been saved; after a first start without writes the
    // same bytes are still FF.
    EXPECT_FALSE(AllFF(flash, flash.size() - 4));
    const auto bbram = StgStoredBytes(STG_MEDIUM_BBRAM);
    ASSERT_EQ(262148u, bbram.size());
    EXPECT_EQ("4F 04 04 00 01 00 FF A9 01 00 00 00", StgHex(bbram.data(), 12));
    EXPECT_EQ("4F 04 04 00 01 00 FF A9 01 00 00 00", StgHex(bbram.data() + kHalf, 12));
    EXPECT_TRUE(AllFF(bbram, 12, kHalf));
    EXPECT_TRUE(AllFF(bbram, kHalf + 12, bbram.size() - 4));
    EXPECT_FALSE(AllFF(bbram, bbram.size() - 4));
    // No temporary file is left beside them.
    EXPECT_FALSE(std::filesystem::exists(STG_FLASH_FILE ".new"));
    EXPECT_FALSE(std::filesystem::exists(STG_BBRAM_FILE ".new"));
}

// The records are written by a child process, so nothing held in memory can help the second start:
// what is read back must have come from the files. The child has to end before this process boots
// on them.
TEST(StgStartUp, RecordsSurviveARestart) {
    TempDir dir;
    StgChild child = StgSpawn("write");
    ASSERT_EQ(0, StgWait(child)) << "see child.log";
    const std::string out = StgBootCaptured();
    EXPECT_TRUE(Contains(out, "VERIFIED OK")) << out;
    KRN_RunAsTask([] {
        for (u16 k = 100; k < 110; ++k) {
            // The child wrote key 100 twice, so generation 2 is expected there and generation 1
            // elsewhere. The rewrite also explains the single deleted record beside ten active
            // ones in the status below.
            const auto expected = StgValue(k, k == 100 ? 2 : 1);
            std::vector<u8> got(expected.size());
            ASSERT_EQ(0, STG_Read({STG_MEDIUM_FLASH, k}, got.data(), static_cast<u32>(got.size()))) << k;
            EXPECT_EQ(expected, got) << k;
        }
        for (u16 k = 200; k < 210; ++k) {
            const auto expected = StgValue(k, 1);
            std::vector<u8> got(expected.size());
            const u16 s = STG_Read({STG_MEDIUM_BBRAM, k}, got.data(), static_cast<u32>(got.size()));
            // This key was deleted by the child, which shows that a deletion lasts over a restart
            // as well as a write does.
            if (k == 205) {
                EXPECT_EQ(STG_ERR_KEY_NOT_FOUND, s);
            } else {
                ASSERT_EQ(0, s) << k;
                EXPECT_EQ(expected, got) << k;
            }
        }
        STG_Status st;
        ASSERT_EQ(0, STG_StatusGet(STG_MEDIUM_FLASH, &st));
        EXPECT_EQ(10u, st.active_keys);
        EXPECT_EQ(1u, st.deleted_keys);
        EXPECT_EQ(10, st.index_entries);
    });
}

// Partition 2 is brought level with partition 1 at start-up. Record 3 exists in partition 1 alone,
// so reading it back and finding the two partitions equal shows that the fuller one was copied,
// not the older one.
TEST(StgStartUp, DifferingFlashPartitionIsRecovered) {
    TempDir dir;
    StgRig rig(STG_MEDIUM_FLASH, STGMEDIA_FLASH_PARTITION_SIZE);
    ASSERT_EQ(0, rig.Write(1, {1, 1}));
    ASSERT_EQ(0, rig.Write(2, {2, 2}));
    // Partition returns a copy, so this one keeps the state after two records while the rig goes
    // on to write the third.
    auto p2 = rig.Partition(2);
    ASSERT_EQ(0, rig.Write(3, {3, 3}));
    WriteFlashFile(rig.Partition(1), p2);  // partition 2 missed the last write
    const std::string out = StgBootCaptured();
    EXPECT_TRUE(Contains(out, "Size:65536 bytes RECOVERED OK\n")) << out;
    const auto file = StgStoredBytes(STG_MEDIUM_FLASH);
    ASSERT_EQ(262160u, file.size());
    EXPECT_EQ(0, std::memcmp(file.data(), file.data() + kImage, STGMEDIA_FLASH_PARTITION_SIZE));
    KRN_RunAsTask([] {
        u8 v[2];
        EXPECT_EQ(0, STG_Read({STG_MEDIUM_FLASH, 3}, v, 2));
        STG_Status st;
        ASSERT_EQ(0, STG_StatusGet(STG_MEDIUM_FLASH, &st));
        EXPECT_EQ(STG_STATE_GOOD, st.primary_state);
        // The repaired side keeps the state RECOVERED after start-up, while the side it was copied
        // from stays GOOD.
        EXPECT_EQ(STG_STATE_RECOVERED, st.secondary_state);
    });
}

// A file that ends too early must not stop the start: the failure is printed, the missing part is
// restored from partition 1, and the file is saved again at its full length.
TEST(StgStartUp, ShortFileIsReportedAndRepairedFromThePartThatWasRead) {
    TempDir dir;
    StgRig rig(STG_MEDIUM_BBRAM, kHalf, 2, 0);
    ASSERT_EQ(0, rig.Write(7, {7, 7, 7}));
    std::vector<u8> file(STG_BBRAM_FILE_SIZE, 0xFF);
    std::memcpy(file.data(), rig.device[0].data(), kHalf);
    std::memcpy(file.data() + kHalf, rig.device[1].data(), kHalf);
    // Of partition 2 there remain the 8 header bytes and 2 of the 3 data bytes, so its header is
    // complete but its data is not.
    file.resize(kHalf + 10);  // cut short inside the data of partition 2's record
    StgFileWrite(STG_BBRAM_FILE, file);
    const std::string out = StgBootCaptured();
    EXPECT_TRUE(Contains(out, "\nBBRam Simulation failure: cannot read data from file STGBBRAM.BIN\n")) << out;
    EXPECT_TRUE(Contains(out, "RECOVERED OK")) << out;
    EXPECT_EQ(262148u, StgFileBytes(STG_BBRAM_FILE).size());
    KRN_RunAsTask([] {
        u8 v[3];
        EXPECT_EQ(0, STG_Read({STG_MEDIUM_BBRAM, 7}, v, 3));
    });
}

// Each record takes 1008 bytes, so 110 of them use 110880 of 131072 bytes and leave 20192 free.
// The quotient is 5, above the limit of 4, and the deleted records give the optimisation something
// to remove.
TEST(StgStartUp, NearlyFullBbramWithDeletedRecordsIsOptimized) {
    TempDir dir;
    StgRig rig(STG_MEDIUM_BBRAM, kHalf, 2, 0);
    // About 85% of the partition in 1000-byte records, every other one deleted.
    for (u16 k = 1; k <= 110; ++k) ASSERT_EQ(0, rig.Write(k, std::vector<u8>(1000, static_cast<u8>(k))));
    for (u16 k = 2; k <= 110; k += 2) ASSERT_EQ(0, STGCORE_Delete(&rig.m, k));
    WriteBbramFile(rig.Partition(1), rig.Partition(2));
    const std::string out = StgBootCaptured();
    EXPECT_TRUE(Contains(out, "VERIFIED OK\nBBRam was found to be 80% full - OPTIMIZED\n")) << out;
    // The outcome is checked through a medium of its own with its own rig, not through the
    // firmware's medium. A restored value of 0 means that both partitions agreed after the
    // optimisation.
    FileMedium after(STG_MEDIUM_BBRAM);
    u8 restored = 0;
    ASSERT_EQ(0, after.Verify(&restored));
    EXPECT_EQ(0, restored);
    u32 active = 0, deleted = 0;
    ASSERT_EQ(0, STGCORE_KeyCount(&after.rig->m, &active, &deleted));
    EXPECT_EQ(55u, active);
    EXPECT_EQ(0u, deleted);
    // 109 is the highest odd key and so the last record that was kept; its data must have survived
    // being moved.
    EXPECT_EQ(std::vector<u8>(1000, 109), after.rig->Read(109));
}

// Start-up optimises a medium that holds deleted records once used / free
// reaches 4 (integer division): with free = size - used that is used >=
// 4/5 of the size. BBRam (131072 bytes): 104857.6, so 104858 bytes used
// optimise and 104856 (3.9997) do not; flash (65536 bytes): 52428.8, so
// 52430 and 52428. Three quarters full is well below either.
struct FillCase {
    const char* name;
    u16 medium;
    u32 used;  // bytes of records, one of them deleted
    bool optimised;
};
// GoogleTest calls this to show the parameter in its messages; without it the structure would be
// printed as raw bytes.
void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }

class StgFill : public ::testing::TestWithParam<FillCase> {};

// Fills a medium to exactly c.used bytes, deletes one record, boots, and expects the optimisation
// only in the cases marked for it. Deleting does not lower the used count, so the deletion does
// not move the medium away from the limit under test.
TEST_P(StgFill, IsOptimisedAtStartUpFromFourFifthsFull) {
    const FillCase& c = GetParam();
    TempDir dir;
    const bool flash = c.medium == STG_MEDIUM_FLASH;
    StgRig rig(c.medium, flash ? STGMEDIA_FLASH_PARTITION_SIZE : kHalf, 2, 0);
    // 1008-byte records (1000 bytes of data), then one that makes up the rest.
    u32 left = c.used;
    u16 key = 1;
    // Stops while at least 10 bytes are left, room for a last record with its 8-byte header and 2
    // bytes of data. With 104858 bytes the loop writes 104 records and leaves 26, so record 105
    // gets 18 bytes of data. The amounts in the table are even; an odd one would be padded and
    // miss the target.
    for (; left >= 1008 + 10; left -= 1008, ++key) ASSERT_EQ(0, rig.Write(key, std::vector<u8>(1000, 0x5A)));
    ASSERT_EQ(0, rig.Write(key, std::vector<u8>(left - 8, 0xA5)));
    ASSERT_EQ(0, STGCORE_Delete(&rig.m, 1));
    u32 used = 0;
    ASSERT_EQ(0, STGCORE_UsedGet(&rig.m, &used));
    // Guards the table itself: if record sizes or padding changed, the case would no longer sit at
    // the limit, and this stops the test before it gives a misleading answer.
    ASSERT_EQ(c.used, used);
    if (flash)
        WriteFlashFile(rig.Partition(1), rig.Partition(2));
    else
        WriteBbramFile(rig.Partition(1), rig.Partition(2));
    const std::string out = StgBootCaptured();
    const std::string line = std::string(flash ? "FLASH" : "BBRam") + " was found to be 80% full - OPTIMIZED\n";
    EXPECT_EQ(c.optimised, Contains(out, line)) << out;
    FileMedium after(c.medium);
    u8 restored = 0;
    ASSERT_EQ(0, after.Verify(&restored));
    u32 active = 0, deleted = 0;
    ASSERT_EQ(0, STGCORE_KeyCount(&after.rig->m, &active, &deleted));
    // Keys 1 to key were written and key 1 was deleted, which leaves key - 1 active whether or not
    // the medium was optimised. Only the deleted record comes or goes with the optimisation.
    EXPECT_EQ(static_cast<u32>(key - 1), active);
    EXPECT_EQ(c.optimised ? 0u : 1u, deleted);
}

// The cases next to the limit are 2 bytes apart, the smallest step that padded records allow. For
// flash, 52430 / 13106 gives 4 and 52428 / 13108 gives 3.
const FillCase kFillCases[] = {
    {"BbramThreeQuartersFull", STG_MEDIUM_BBRAM, 98304, false},
    {"BbramOneGranuleBelowFourFifths", STG_MEDIUM_BBRAM, 104856, false},
    {"BbramAtFourFifths", STG_MEDIUM_BBRAM, 104858, true},
    {"FlashThreeQuartersFull", STG_MEDIUM_FLASH, 49152, false},
    {"FlashOneGranuleBelowFourFifths", STG_MEDIUM_FLASH, 52428, false},
    {"FlashAtFourFifths", STG_MEDIUM_FLASH, 52430, true},
};

// GoogleTest builds the test names from this function, so the names in the table must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, StgFill, ::testing::ValuesIn(kFillCases),
                         [](const ::testing::TestParamInfo<FillCase>& info) { return info.param.name; });

// A rewrite adds the new record before it marks the old one deleted, so a stop in between leaves
// two active records with one key. Start-up keeps the later one, reports the repair on the console
// and queues one error for it.
TEST(StgStartUp, DuplicateKeysLeftByAnInterruptedRewriteAreRepairedOnce) {
    TempDir dir;
    std::vector<u8> p(STGMEDIA_FLASH_PARTITION_SIZE, 0xFF);
    // Each record is 12 bytes, so the three stand at offsets 0, 12 and 24. An unrelated record
    // between the two copies shows that they need not be neighbours to be found.
    u32 at = StgPutRecord(p.data(), 0, 1103, {1, 0, 0, 0});
    at = StgPutRecord(p.data(), at, 1115, {5, 5, 5, 5});
    StgPutRecord(p.data(), at, 1103, {2, 0, 0, 0});  // the new record; the old one still active
    WriteFlashFile(p, p);
    const std::string out = StgBootCaptured();
    EXPECT_TRUE(Contains(out, "VERIFIED OK\nFLASH Nvs: 1 duplicate key record(s) repaired - newest kept\n")) << out;
    int queued = 0;
    for (u32 i = 0; i < ERR_BOOT_ERRORS_MAX; ++i) {
        // Reset for each slot, so a slot that leaves code untouched is not counted again with the
        // code of the one before.
        u16 code = 0;
        ERR_BootErrorGet(i, &code);
        if (code == STG_ERR_DUPLICATE) ++queued;
    }
    EXPECT_EQ(1, queued);
    KRN_RunAsTask([] {
        u8 v[4];
        ASSERT_EQ(0, STG_Read({STG_MEDIUM_FLASH, 1103}, v, 4));
        EXPECT_EQ(2, v[0]);
        STG_Status st;
        ASSERT_EQ(0, STG_StatusGet(STG_MEDIUM_FLASH, &st));
        // The index holds the two keys 1103 and 1115; the older copy is counted as deleted and has
        // no entry.
        EXPECT_EQ(2, st.index_entries);
        EXPECT_EQ(1u, st.deleted_keys);
    });
    // On disk: the older copy is marked deleted in both partitions.
    const auto file = StgStoredBytes(STG_MEDIUM_FLASH);
    // Compared with an active record only byte 6 differs, 00 in place of FF. The last header byte
    // stays A9, so marking a record deleted does not touch the rest of its header.
    EXPECT_EQ("4F 04 04 00 01 00 00 A9", StgHex(file.data(), 8));
    EXPECT_EQ("4F 04 04 00 01 00 00 A9", StgHex(file.data() + kImage, 8));
}

// The same data damage in both partitions costs that record, not the start.
TEST(StgStartUp, DataDamagedInBothPartitionsLeavesThatRecordOut) {
    TempDir dir;
    std::vector<u8> p(STGMEDIA_FLASH_PARTITION_SIZE, 0xFF);
    const u32 next = StgPutRecord(p.data(), 0, 5, {1, 2});
    StgPutRecord(p.data(), next, 6, {3, 4});
    // Offset 8 is the first data byte of the first record, which goes from 1 to 0. The header
    // stays intact, so its length still leads to the next record at offset 10. As the same image
    // goes into both partitions, neither can repair the other.
    p[8] ^= 1;  // data checksum fails in both partitions
    WriteFlashFile(p, p);
    StgBoot();
    KRN_RunAsTask([] {
        u8 v[2];
        EXPECT_EQ(STG_ERR_KEY_NOT_FOUND, STG_Read({STG_MEDIUM_FLASH, 5}, v, 2));
        // The neighbour after the damaged record must stay readable; otherwise one bad record
        // would cost everything stored behind it.
        ASSERT_EQ(0, STG_Read({STG_MEDIUM_FLASH, 6}, v, 2));
        EXPECT_EQ(3, v[0]);
    });
    // Start-up leaves a file with this ending beside the storage file when it has to give up a
    // record.
    EXPECT_TRUE(std::filesystem::exists(STG_FLASH_FILE ".lost"));
}

// ---- The API -------------------------------------------------------------------------------

class StgApi : public ::testing::Test {
  protected:
    // GoogleTest constructs the fixture and with it dir_ before it calls SetUp, so the boot
    // already finds the temporary directory in place, and each test starts from new, empty media.
    void SetUp() override { StgBoot(); }
    TempDir dir_;
};

// The key is the table times 100 plus the item, so the limits are table 255 and item 99: 255 * 100
// + 99 = 25599. Medium numbers fall into two kinds of refusal: 0 and 3 are not supported, while 9
// is no medium.
TEST_F(StgApi, KeyMakeChecks) {
    STG_Key key{};
    EXPECT_EQ(STG_ERR_BAD_TABLE, STG_KeyMake(&key, 256, 0, STG_MEDIUM_FLASH));
    EXPECT_EQ(STG_ERR_BAD_ITEM, STG_KeyMake(&key, 0, 100, STG_MEDIUM_FLASH));
    EXPECT_EQ(STG_ERR_NOT_SUPPORTED, STG_KeyMake(&key, 1, 1, 3));
    EXPECT_EQ(STG_ERR_NOT_SUPPORTED, STG_KeyMake(&key, 1, 1, 0));
    EXPECT_EQ(STG_ERR_NO_MEDIUM, STG_KeyMake(&key, 1, 1, 9));
    ASSERT_EQ(0, STG_KeyMake(&key, 255, 99, STG_MEDIUM_BBRAM));
    EXPECT_EQ(STG_MEDIUM_BBRAM, key.medium);
    EXPECT_EQ(25599, key.key);
    // The key 63FFh fills the upper 16 bits and the medium the lower 16.
    EXPECT_EQ(0x63FF0002u, STG_KEY_TO_U32(key));
    EXPECT_EQ(255, STG_KEY_TABLE(key));
    EXPECT_EQ(99, STG_KEY_ITEM(key));
}

// None of these keys has been written, yet no call answers that the key was not found: arguments
// are judged before the medium is searched. Keys 0 and FFFFh are both refused as a bad table.
TEST_F(StgApi, ArgumentChecksComeFirst) {
    KRN_RunAsTask([] {
        u8 b[4] = {};
        EXPECT_EQ(STG_ERR_BAD_TABLE, STG_Write({STG_MEDIUM_FLASH, 0}, b, 4));
        EXPECT_EQ(STG_ERR_BAD_TABLE, STG_Write({STG_MEDIUM_FLASH, 0xFFFF}, b, 4));
        EXPECT_EQ(STG_ERR_BAD_PARAMETER, STG_Write({STG_MEDIUM_FLASH, 5}, nullptr, 4));
        EXPECT_EQ(STG_ERR_BAD_PARAMETER, STG_Write({STG_MEDIUM_FLASH, 5}, b, 0));
        EXPECT_EQ(STG_ERR_BAD_PARAMETER, STG_Read({STG_MEDIUM_FLASH, 5}, b, 0));
        EXPECT_EQ(STG_ERR_BAD_PARAMETER, STG_SizeGet({STG_MEDIUM_FLASH, 5}, nullptr));
        EXPECT_EQ(STG_ERR_NOT_SUPPORTED, STG_Write({3, 5}, b, 4));
        EXPECT_EQ(STG_ERR_NO_MEDIUM, STG_Read({9, 5}, b, 4));
        // Both arguments are wrong here and the answer names the medium, so the medium is checked
        // before the pointer. The next line, with a valid medium, shows the pointer check on its
        // own.
        EXPECT_EQ(STG_ERR_NOT_SUPPORTED, STG_StatusGet(3, nullptr));
        EXPECT_EQ(STG_ERR_BAD_PARAMETER, STG_StatusGet(STG_MEDIUM_FLASH, nullptr));
        EXPECT_EQ(STG_ERR_BAD_CONFIG_CODE, STG_Configure(7, nullptr));
        EXPECT_EQ(0, STG_Configure(STG_CONFIG_NONE, nullptr));
    });
}

// Takes one key through its whole life on each medium in turn, so all three must give the same
// answers. The value is 13 bytes long (4 + 4301 % 29), an odd length, which lets the size check
// show that the data length is returned without the pad byte.
TEST_F(StgApi, ReadWriteDeleteSizeOnEveryMedium) {
    KRN_RunAsTask([] {
        for (u16 medium : {STG_MEDIUM_FLASH, STG_MEDIUM_BBRAM, STG_MEDIUM_TEMP}) {
            const STG_Key key = {medium, 4301};
            const auto v1 = StgValue(4301, 1);
            const auto v2 = StgValue(4301, 2);
            std::vector<u8> got(v1.size());
            EXPECT_EQ(STG_ERR_KEY_NOT_FOUND, STG_Read(key, got.data(), static_cast<u32>(got.size())));
            ASSERT_EQ(0, STG_Write(key, v1.data(), static_cast<u32>(v1.size())));
            u16 length = 0;
            ASSERT_EQ(0, STG_SizeGet(key, &length));
            EXPECT_EQ(v1.size(), length);
            ASSERT_EQ(0, STG_Write(key, v2.data(), static_cast<u32>(v2.size())));
            ASSERT_EQ(0, STG_Read(key, got.data(), static_cast<u32>(got.size())));
            EXPECT_EQ(v2, got);
            // A record keeps the size of its first write: a rewrite or read with another length is
            // refused. Both values have the same length because it depends on the key alone.
            EXPECT_EQ(STG_ERR_WRONG_SIZE, STG_Write(key, v2.data(), 3));
            EXPECT_EQ(STG_ERR_WRONG_SIZE, STG_Read(key, got.data(), 3));
            ASSERT_EQ(0, STG_Delete(key));
            EXPECT_EQ(STG_ERR_KEY_NOT_FOUND, STG_SizeGet(key, &length));
            EXPECT_EQ(STG_ERR_KEY_NOT_FOUND, STG_Delete(key));
        }
    });
}

TEST_F(StgApi, DirectoryListsActiveRecordsInStorageOrder) {
    KRN_RunAsTask([] {
        STG_Key cursor = {STG_MEDIUM_BBRAM, 0};
        u16 length = 0;
        EXPECT_EQ(STG_ERR_END, STG_DirectoryNext(&cursor, &length));
        // The order is neither rising nor falling, so a listing sorted by key would fail the test.
        // Key 5, deleted below, must be left out of the middle.
        for (u16 k : {900, 5, 77}) {
            const auto v = StgValue(k, 1);
            ASSERT_EQ(0, STG_Write({STG_MEDIUM_BBRAM, k}, v.data(), static_cast<u32>(v.size())));
        }
        ASSERT_EQ(0, STG_Delete({STG_MEDIUM_BBRAM, 5}));
        std::vector<u16> keys;
        // Key 0 is not a valid key and serves as the start mark. Each successful call stores the
        // key it found in the cursor and the next call goes on from there, so the cursor has to be
        // reset before a new listing.
        cursor = {STG_MEDIUM_BBRAM, 0};
        u16 s = 0;
        while ((s = STG_DirectoryNext(&cursor, &length)) == 0) {
            keys.push_back(cursor.key);
            EXPECT_EQ(StgValueLength(cursor.key), length);
        }
        EXPECT_EQ(STG_ERR_END, s);
        EXPECT_EQ(std::vector<u16>({900, 77}), keys);
        EXPECT_EQ(STG_ERR_BAD_PARAMETER, STG_DirectoryNext(nullptr, &length));
    });
}

// The temporary medium has no RAM index and cannot be optimised or given an index, but verifying
// it succeeds with nothing to restore.
TEST_F(StgApi, TempRamStatusAndItsRefusals) {
    KRN_RunAsTask([] {
        STG_Status st;
        ASSERT_EQ(0, STG_StatusGet(STG_MEDIUM_TEMP, &st));
        EXPECT_EQ(1, st.primary_state);
        EXPECT_EQ(1, st.secondary_state);
        EXPECT_EQ(0, st.index_capacity);
        EXPECT_EQ(0, st.index_entries);
        EXPECT_EQ(STG_ERR_NOT_SUPPORTED, STG_Optimize(STG_MEDIUM_TEMP));
        const STG_IndexConfig config = {STG_MEDIUM_TEMP, 10};
        EXPECT_EQ(STG_ERR_CONFIG_FAILED, STG_Configure(STG_CONFIG_RAM_INDEX, &config));
        // Starts at 9, so the 0 expected afterwards proves that the call has set it.
        u8 restored = 9;
        EXPECT_EQ(0, STG_Verify(STG_MEDIUM_TEMP, &restored));
        EXPECT_EQ(0, restored);
    });
}

TEST_F(StgApi, EraseEmptiesAMediumAndItsFile) {
    KRN_RunAsTask([] {
        const auto v = StgValue(10, 1);
        ASSERT_EQ(0, STG_Write({STG_MEDIUM_FLASH, 10}, v.data(), static_cast<u32>(v.size())));
        ASSERT_EQ(0, STG_Erase(STG_MEDIUM_FLASH));
        STG_Status st;
        ASSERT_EQ(0, STG_StatusGet(STG_MEDIUM_FLASH, &st));
        EXPECT_EQ(0u, st.used);
        EXPECT_EQ(0, st.index_entries);
        EXPECT_EQ(STG_STATE_GOOD, st.primary_state);
    });
    // Covers the whole file, including the last four bytes, which are no longer FF once a record
    // has been written.
    EXPECT_TRUE(AllFF(StgStoredBytes(STG_MEDIUM_FLASH)));
}

// A write counts only once its file is saved. When the save fails, the caller gets the error, and
// file, contents, used bytes and index entries must all be as they were before the call.
TEST_F(StgApi, AFailedSaveIsReportedAndUndone) {
    KRN_RunAsTask([] {
        const STG_Key key = {STG_MEDIUM_FLASH, 1103};
        const auto v1 = StgValue(1103, 1);
        const auto v2 = StgValue(1103, 2);
        ASSERT_EQ(0, STG_Write(key, v1.data(), static_cast<u32>(v1.size())));
        const auto file = StgStoredBytes(STG_MEDIUM_FLASH);
        STG_Status before;
        ASSERT_EQ(0, STG_StatusGet(STG_MEDIUM_FLASH, &before));

        // Makes one save fail. It is used up by the next write, which is why the second part
        // injects a failure again and the write after that goes through.
        STGMEDIA_SaveFailuresInject(1);
        EXPECT_EQ(STG_ERR_SAVE_FAILED, STG_Write(key, v2.data(), static_cast<u32>(v2.size())));
        EXPECT_EQ(file, StgStoredBytes(STG_MEDIUM_FLASH));
        std::vector<u8> got(v1.size());
        ASSERT_EQ(0, STG_Read(key, got.data(), static_cast<u32>(got.size())));
        EXPECT_EQ(v1, got);
        STG_Status after;
        ASSERT_EQ(0, STG_StatusGet(STG_MEDIUM_FLASH, &after));
        EXPECT_EQ(before.used, after.used);
        EXPECT_EQ(before.index_entries, after.index_entries);

        STGMEDIA_SaveFailuresInject(1);
        const STG_Key fresh = {STG_MEDIUM_BBRAM, 77};
        EXPECT_EQ(STG_ERR_SAVE_FAILED, STG_Write(fresh, v1.data(), static_cast<u32>(v1.size())));
        // With a key that did not exist before, undoing means that the record is gone again, where
        // the first part brought the old value back.
        EXPECT_EQ(STG_ERR_KEY_NOT_FOUND, STG_Read(fresh, got.data(), static_cast<u32>(got.size())));

        // The next change goes through.
        ASSERT_EQ(0, STG_Write(key, v2.data(), static_cast<u32>(v2.size())));
        ASSERT_EQ(0, STG_Read(key, got.data(), static_cast<u32>(got.size())));
        EXPECT_EQ(v2, got);
    });
    FileMedium disk(STG_MEDIUM_FLASH);
    u8 restored = 0;
    ASSERT_EQ(0, disk.Verify(&restored));
    EXPECT_EQ(StgValue(1103, 2), disk.rig->Read(1103));
}

// A HISR must not be suspended, so the API cannot let it wait for the lock. The test holds the
// lock in a task and lets a HISR read: it must return STG_ERR_BLOCKED at once, and after the
// release reach the medium and miss the key.
TEST_F(StgApi, ACallerOutsideATaskDoesNotWaitForTheLock) {
    // Static because lambdas without captures use them, and because the HISR needs its control
    // block and stack for as long as it exists. The start value 0 is neither of the expected
    // results, so a HISR that never ran would be noticed.
    static u16 from_hisr = 0;
    static NU_HISR hisr;
    static char stack[4096];
    KRN_RunAsTask([] {
        NU_Sleep(2);  // past the initialising phase: the lock is in use
        ASSERT_EQ(NU_SUCCESS, NU_Create_HISR(&hisr, "STGTEST", [] {
            u8 b[4];
            from_hisr = STG_Read({STG_MEDIUM_FLASH, 5}, b, 4);
        }, 2, stack, sizeof stack));
        ASSERT_EQ(NU_SUCCESS, NU_Obtain_Semaphore(&STGAPI_Lock, NU_SUSPEND));
        ASSERT_EQ(NU_SUCCESS, NU_Activate_HISR(&hisr));
        NU_Sleep(1);
        EXPECT_EQ(STG_ERR_BLOCKED, from_hisr);
        ASSERT_EQ(NU_SUCCESS, NU_Release_Semaphore(&STGAPI_Lock));
        ASSERT_EQ(NU_SUCCESS, NU_Activate_HISR(&hisr));
        NU_Sleep(1);
        EXPECT_EQ(STG_ERR_KEY_NOT_FOUND, from_hisr);
    });
}

// GoogleTest runs the statement in a child process and compares its exit status and error output,
// so the restart does not end the test program. Return values are left unchecked inside, since the
// exit is the result that counts.
TEST(StgApiDeathTest, ACorruptRecordIsReportedAndRestartsTheFirmware) {
    EXPECT_EXIT(
        {
            StgBoot();
            KRN_RunAsTask([] {
                const u8 v[] = {1, 2, 3, 4};
                STG_Write({STG_MEDIUM_BBRAM, 10}, v, 4);
                // map[0] gives the physical number of the primary partition, counted from 1, hence
                // the - 1. For a record at the start of the partition, byte 9 is the second data
                // byte, changed here from 02 to 22. The header stays valid, so the damage shows
                // only against the data.
                STGAPI_Bbram.base[STGAPI_Bbram.map[0] - 1][9] ^= 0x20;  // as if the RAM had lost a bit
                u8 b[4];
                STG_Read({STG_MEDIUM_BBRAM, 10}, b, 4);
            });
        },
        ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS), "Corruption found - reseting and attempting auto-recovery");
}

// ---- Monitor commands ------------------------------------------------------------------------

std::string g_out;
void Collect(const char* text) { g_out += text; }

class StgCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        StgBoot();
        KRN_RunAsTask([] { MOP_LateInitialize(); });
        // The hooks are set after the boot and the late initialisation, so start-up text is not
        // collected. Both feed the same string, which keeps text from the two sources in the order
        // it was printed.
        STGMOP_OutputHookSet(Collect);
        MOP_OutputHookSet(Collect);
        g_out.clear();
    }
    std::string Run(const char* line) {
        // Cleared first, so the result holds the output of this one line and not that of the
        // commands before it.
        g_out.clear();
        KRN_RunAsTask([&] { MOP_LineExecute(line); });
        return g_out;
    }
    TempDir dir_;
};

TEST_F(StgCommands, StatusOfTheFlash) {
    KRN_RunAsTask([] {
        const auto v = StgValue(1103, 1);
        ASSERT_EQ(0, STG_Write({STG_MEDIUM_FLASH, 1103}, v.data(), static_cast<u32>(v.size())));
        // The same data again still adds a new record and marks the first deleted, which gives one
        // active and one deleted key.
        ASSERT_EQ(0, STG_Write({STG_MEDIUM_FLASH, 1103}, v.data(), static_cast<u32>(v.size())));
    });
    // The header plus the padded data: 5 bytes become 6, so a record takes 14 bytes. Two of them
    // make 28 used and 65508 free.
    const u32 record = 8 + ((StgValueLength(1103) + 1u) & ~1u);
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "FLASH NVS Status:\n"
                  "Storage Size:         65536 bytes\n"
                  "Used Storage:      %8u bytes\n"
                  "Free Storage:      %8u bytes\n"
                  "Active Keys:              1\n"
                  "Deleted Keys:             1\n"
                  "RAM Table Size:        2000\n"
                  "RAM Table Entries:        1\n"
                  "Primary Status:           1\n"
                  "Secondary Status:         1\n",
                  2 * record, 65536 - 2 * record);
    EXPECT_EQ(expected, Run("stg status flash"));
    EXPECT_EQ(
        "\nRAM VS Status:\n"
        "Storage Size:          4096 bytes\n"
        "Used Storage:             0 bytes\n"
        "Free Storage:          4096 bytes\n"
        "Active Keys:              0\n"
        "Deleted Keys:             0\n"
        "RAM Table Size:           0\n"
        "RAM Table Entries:        0\n"
        "Primary Status:           1\n"
        "Secondary Status:         1\n",
        Run("stg status temp"));
}

TEST_F(StgCommands, HelpVerifyAndOptimizeLines) {
    EXPECT_EQ(
        "STG subsystem commands:\n"
        "stg erase    [flash|ram|temp]\n"
        "stg read     [flash|ram|temp] <KEY>\n"
        "stg write    [flash|ram|temp] <KEY> Data1 Data2 ...\n"
        "stg delete   [flash|ram|temp] <KEY>\n"
        "stg list     [flash|ram|temp]\n"
        "stg status   [flash|ram|temp]\n"
        "stg verify   [flash|ram|temp]\n"
        "stg optimize [flash|ram|temp]\n",
        Run("stg"));
    EXPECT_EQ("\nVerify BBRam Nvs ... OK\n", Run("stg verify ram"));
    EXPECT_EQ("\nVerify Temp RAM vs ... OK\n", Run("stg verify temp"));
    EXPECT_EQ("\nOptimize FLASH Nvs ... OK\n", Run("stg optimize flash"));
    // STG_Optimize refuses the temporary medium, and the command turns that refusal into FAILED.
    EXPECT_EQ("\nOptimize Temp RAM Vs ... FAILED\n", Run("stg optimize temp"));
}

TEST_F(StgCommands, DeveloperCommandsReadWriteListDelete) {
    // Needed before the reading, writing, listing, deleting and erasing commands below; status,
    // verify and optimize are run above without it.
    KRN_RunAsTask([] { MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER); });
    EXPECT_EQ("\nKey 25599 successfully written to nvs.\n", Run("stg write ram 25599 1 2 3"));
    EXPECT_EQ("", Run("stg write ram 25599 1 2"));  // 33601: the record keeps its size
    EXPECT_EQ("\nKey 25599 successfully read from Nvs - Data:\n01 02 03 \n", Run("stg read ram 25599"));
    // 25600 is one above the highest key, table 255 with item 99.
    EXPECT_EQ("\nError in <KEY> input parameter: (range?) 25600\n", Run("stg read flash 25600"));
    EXPECT_EQ("\nBBRam NVS Directory:\n-------------------\nKey:   Size: Data:\n25599     3  010203\n",
              Run("stg list ram"));
    EXPECT_EQ("\nTemp RAM VS Directory:\n----------------------\n** empty **\n", Run("stg list temp"));
    EXPECT_EQ("\nKey 25599 successfully deleted from Nvs.\n", Run("stg delete ram 25599"));
    EXPECT_EQ("Erase Flash Nvs ... OK\n", Run("stg erase flash"));
    // Data words are read as hexadecimal and cut to their low byte, so 1FF is stored as FF.
    EXPECT_EQ("\nKey 1 successfully written to nvs.\n", Run("stg write temp 1 a b 1FF"));
    EXPECT_EQ("\nKey 1 successfully read from Nvs - Data:\n0A 0B FF \n", Run("stg read temp 1"));
    KRN_RunAsTask([] {
        u8 v[30];
        for (u8 i = 0; i < 30; ++i) v[i] = i;
        ASSERT_EQ(0, STG_Write({STG_MEDIUM_TEMP, 2}, v, 30));
    });
    const std::string read = Run("stg read temp 2");
    // The dump puts 26 bytes on a line, 00 to 19h, so 30 bytes need a second line with the
    // remaining 4.
    EXPECT_TRUE(Contains(read, "\n00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 \n"
                               "1A 1B 1C 1D \n"))
        << read;
}

}  // namespace
