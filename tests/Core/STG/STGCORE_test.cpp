// The storage engine over byte arrays: record layout, mirrored writes, flash
// append-and-delete, RAM in place, find and index, directory, statistics,
// the full-medium boundary, partition checks, Verify, Optimize and the
// start-up repair of duplicate keys.
#include <gtest/gtest.h>

#include <numeric>

#include "STGRIG.h"

namespace {

// The data bytes add up to 1, which is the 01 00 seen in the data checksum field of the expected
// headers.
const std::vector<u8> kOption = {0x01, 0x00, 0x00, 0x00};

// ---- Record layout ---------------------------------------------------------------

TEST(StgRecord, HeaderOfTheOptionWord) {
    // The header holds key, length and data sum, each low byte first, then the status byte and a
    // check byte. Key 1103 is 0x044F, hence 4F 04. The first six bytes add up to 0x58; with the
    // status FF and the check A9 the sum is 0x200, whose low byte is 0.
    u8 h[8];
    STGCORE_HeaderBuild(h, 1103, kOption.data(), 4);
    EXPECT_EQ("4F 04 04 00 01 00 FF A9", StgHex(h, 8));
    EXPECT_TRUE(STGCORE_HeaderValid(h));
    h[6] = 0x00;  // deleted: sums to 1, still valid
    EXPECT_TRUE(STGCORE_HeaderValid(h));
    // The check becomes B9 and the low byte of the sum 0x11, which fits neither an active nor a
    // deleted record.
    h[7] ^= 0x10;
    EXPECT_FALSE(STGCORE_HeaderValid(h));
    // Eight FF bytes add up to 0x7F8, low byte F8, so an erased header does not pass by its sum
    // and has to be accepted as a case of its own.
    const u8 erased[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(STGCORE_HeaderValid(erased));
}

TEST(StgRecord, GranularSizes) {
    // The third argument is the granularity, the unit that record data is rounded up to. Sizes 1,
    // 2 and 4 are supported; for 3 the answer is 0.
    StgRig one(STG_MEDIUM_BBRAM, 64, 1), two(STG_MEDIUM_BBRAM, 64, 2), four(STG_MEDIUM_BBRAM, 64, 4),
        bad(STG_MEDIUM_BBRAM, 64, 3);
    EXPECT_EQ(5u, STGCORE_Gran(&one.m, 5));
    EXPECT_EQ(6u, STGCORE_Gran(&two.m, 5));
    EXPECT_EQ(8u, STGCORE_Gran(&four.m, 5));
    EXPECT_EQ(0u, STGCORE_Gran(&bad.m, 5));
    for (StgRig* r : {&one, &two, &four}) EXPECT_EQ(8u, STGCORE_Gran(&r->m, 8));
    // The largest record must not wrap to size 0.
    EXPECT_EQ(65536u, STGCORE_Gran(&two.m, 65535));
}

TEST(StgRecord, FlashWriteLaysOutBothPartitionsByteForByte) {
    StgRig rig(STG_MEDIUM_FLASH, 256);
    ASSERT_EQ(0, rig.Write(1103, kOption));
    // 8 header bytes, 3 data bytes and 1 pad byte make 12, the same as the first record, so the
    // write offset ends at 24.
    ASSERT_EQ(0, rig.Write(7, {0xAB, 0xCD, 0xEF}));  // odd length: one pad byte
    for (int p = 1; p <= 2; ++p) {
        EXPECT_EQ("4F 04 04 00 01 00 FF A9 01 00 00 00", StgHex(rig.P(p), 12));
        const u8* r2 = rig.P(p) + 12;
        EXPECT_EQ(7, r2[0] | (r2[1] << 8));
        EXPECT_EQ(3, r2[2] | (r2[3] << 8));
        // The data sum is kept in 16 bits: 0xAB + 0xCD + 0xEF = 0x267, stored as 67 02.
        EXPECT_EQ(0xAB + 0xCD + 0xEF, r2[4] | (r2[5] << 8));
        EXPECT_EQ(0xFF, r2[6]);
        EXPECT_EQ("AB CD EF", StgHex(r2 + 8, 3));
        // Starts behind the second record and its pad byte and runs on through the tail behind the
        // partition, which record writes must leave erased.
        for (u32 i = 12 + 12; i < rig.m.size + rig.tail; ++i) ASSERT_EQ(0xFF, rig.P(p)[i]) << "offset " << i;
    }
    EXPECT_EQ(24u, rig.m.write_offset);
    EXPECT_TRUE(rig.Mirrored());
}

// Flash bits can be cleared but not set again without an erase, so a rewrite appends a new record
// and then only clears the old one's status byte from FF to 00. The old check byte A9 stays, which
// is why a deleted header adds up to 1.
TEST(StgRecord, FlashRewriteAppendsAndClearsTheOldStatusByte) {
    StgRig rig(STG_MEDIUM_FLASH, 256);
    ASSERT_EQ(0, rig.Write(1103, kOption));
    u32 used0, free0, active0, deleted0;
    rig.Stats(&used0, &free0, &active0, &deleted0);
    ASSERT_EQ(0, rig.Write(1103, {0x02, 0x00, 0x00, 0x00}));
    for (int p = 1; p <= 2; ++p) {
        EXPECT_EQ("4F 04 04 00 01 00 00 A9 01 00 00 00", StgHex(rig.P(p), 12));
        EXPECT_EQ("4F 04 04 00 02 00 FF A8 02 00 00 00", StgHex(rig.P(p) + 12, 12));
    }
    u32 used, free_bytes, active, deleted;
    rig.Stats(&used, &free_bytes, &active, &deleted);
    // The used count includes the deleted record: the space only comes back through Optimize.
    EXPECT_EQ(used0 + 12, used);
    EXPECT_EQ(active0, active);
    EXPECT_EQ(deleted0 + 1, deleted);
    EXPECT_EQ((std::vector<u8>{2, 0, 0, 0}), rig.Read(1103));
}

// A RAM medium can be overwritten, so the record stays at its offset and no second copy appears.
TEST(StgRecord, BbramRewriteChangesOnlyChecksumsAndData) {
    StgRig rig(STG_MEDIUM_BBRAM, 256);
    ASSERT_EQ(0, rig.Write(1103, kOption));
    const auto before = rig.Partition(1);
    ASSERT_EQ(0, rig.Write(1103, {0x02, 0x00, 0x00, 0x00}));
    const auto after = rig.Partition(1);
    EXPECT_EQ("4F 04 04 00 02 00 FF A8 02 00 00 00", StgHex(after.data(), 12));
    for (std::size_t i = 0; i < before.size(); ++i)
        if (i != 4 && i != 7 && i != 8) { EXPECT_EQ(before[i], after[i]) << "offset " << i; }
    EXPECT_EQ(12u, rig.m.write_offset);
    EXPECT_TRUE(rig.Mirrored());
    EXPECT_GE(rig.saves, 2);
}

// Deleting works alike on flash and RAM: one byte changes on each partition, and the data stays
// behind until the medium is optimized. A second delete no longer finds the key.
TEST(StgRecord, DeleteClearsOnlyTheStatusByteOnEveryPartition) {
    for (u16 id : {STG_MEDIUM_FLASH, STG_MEDIUM_BBRAM}) {
        StgRig rig(id, 256);
        ASSERT_EQ(0, rig.Write(1103, kOption));
        ASSERT_EQ(0, STGCORE_Delete(&rig.m, 1103));
        for (int p = 1; p <= 2; ++p) EXPECT_EQ("4F 04 04 00 01 00 00 A9", StgHex(rig.P(p), 8)) << id;
        u16 s = 0;
        rig.Read(1103, &s);
        EXPECT_EQ(STG_ERR_KEY_NOT_FOUND, s);
        EXPECT_EQ(STG_ERR_KEY_NOT_FOUND, STGCORE_Delete(&rig.m, 1103));
    }
}

// ---- Reads, writes and their refusals -------------------------------------------------

TEST(StgEngine, ARecordKeepsItsLength) {
    for (u16 id : {STG_MEDIUM_FLASH, STG_MEDIUM_BBRAM, STG_MEDIUM_TEMP}) {
        StgRig rig(id, 256);
        ASSERT_EQ(0, rig.Write(25599, {1, 2, 3}));
        const auto image = rig.Partition(1);
        EXPECT_EQ(STG_ERR_WRONG_SIZE, rig.Write(25599, {1, 2})) << id;
        EXPECT_EQ(image, rig.Partition(1)) << id;
        u8 buffer[2];
        EXPECT_EQ(STG_ERR_WRONG_SIZE, STGCORE_Read(&rig.m, 25599, buffer, 2));
    }
}

// The neighbouring values have other uses: 0 is the cursor that starts a directory, and FF FF are
// the key bytes of an erased header.
TEST(StgEngine, ExtremeKeysAreStoredLikeAnyOther) {
    StgRig rig(STG_MEDIUM_FLASH, 256);
    ASSERT_EQ(0, rig.Write(1, {0x11}));
    ASSERT_EQ(0, rig.Write(65534, {0x22}));
    EXPECT_EQ(std::vector<u8>{0x11}, rig.Read(1));
    EXPECT_EQ(std::vector<u8>{0x22}, rig.Read(65534));
}

TEST(StgEngine, ReadReportsABadDataChecksum) {
    StgRig rig(STG_MEDIUM_BBRAM, 256);
    ASSERT_EQ(0, rig.Write(10, {1, 2, 3, 4}));
    // Offset 9 is the second data byte. The header stays valid, so the record is found and only
    // the sum over its data can show the damage.
    rig.P(1)[9] ^= 0x40;
    u8 buffer[4];
    EXPECT_EQ(STG_ERR_DATA_CHECKSUM, STGCORE_Read(&rig.m, 10, buffer, 4));
}

// Records are reached by stepping from header to header using their lengths. Behind a bad header
// the position of the next record is unknown, so both the search and the used count stop with an
// error instead of answering from what they have seen so far.
TEST(StgEngine, AnInvalidHeaderStopsTheWalk) {
    StgRig rig(STG_MEDIUM_TEMP, 256);
    ASSERT_EQ(0, rig.Write(10, {1, 2}));
    ASSERT_EQ(0, rig.Write(11, {3, 4}));
    // The first record takes 10 bytes, so this is the high length byte of the second header: its
    // length of 2 becomes 258.
    rig.P(1)[10 + 3] ^= 0x01;  // second header's check no longer holds
    u16 s = 0;
    rig.Read(11, &s);
    EXPECT_EQ(STG_ERR_HEADER_CHECKSUM, s);
    u32 used = 0;
    EXPECT_EQ(STG_ERR_HEADER_CHECKSUM, STGCORE_UsedGet(&rig.m, &used));
}

TEST(StgEngine, AHeaderClaimingDataPastThePartitionIsInvalid) {
    StgRig rig(STG_MEDIUM_BBRAM, 64);
    u8* p = rig.P(1);
    std::vector<u8> data(8, 0);
    StgPutRecord(p, 0, 5, data);
    // The check byte is made right again below, so that only the test of the length against the
    // partition size can refuse this header.
    p[2] = 200;  // length 200 in a 64-byte partition; fix the header check
    p[7] = 0;
    u32 sum = 0;
    for (int i = 0; i < 8; ++i) sum += p[i];
    // Brings the header sum to 0 modulo 256. Here the other bytes add up to 5 + 200 + 255 = 460 =
    // 0x1CC, so the check is 0x34.
    p[7] = static_cast<u8>(0x100 - (sum & 0xFF));
    u32 used = 0;
    EXPECT_EQ(STG_ERR_HEADER_CHECKSUM, STGCORE_UsedGet(&rig.m, &used));
}

// Faults are added one after another, and each answer shows which is noticed first. The map entry,
// a physical partition number, is put right before the states are tried, because it is judged
// ahead of them.
TEST(StgEngine, PartitionCheckCodes) {
    StgRig rig(STG_MEDIUM_FLASH, 256);
    EXPECT_EQ(0, STGCORE_PartitionCheck(&rig.m, 1));
    rig.m.map[1] = 3;
    EXPECT_EQ(STG_ERR_BAD_PARTITION, STGCORE_PartitionCheck(&rig.m, 2));
    rig.m.map[1] = 2;
    rig.m.state[1] = STG_STATE_CORRUPT;
    EXPECT_EQ(STG_ERR_UNUSABLE, STGCORE_PartitionCheck(&rig.m, 2));
    rig.m.state[1] = STG_STATE_NOT_INITIALIZED;
    EXPECT_EQ(STG_ERR_NOT_INITIALIZED, STGCORE_PartitionCheck(&rig.m, 2));
    // Partition 1 itself is still in a good state here; the unknown write offset alone makes it
    // unusable.
    rig.m.write_offset = STGCORE_OFFSET_NONE;
    EXPECT_EQ(STG_ERR_NOT_INITIALIZED, STGCORE_PartitionCheck(&rig.m, 1));
    // The write offset is still unknown, so this also shows that the size is looked at before it.
    rig.m.size = 0;
    EXPECT_EQ(STG_ERR_NO_MEDIUM, STGCORE_PartitionCheck(&rig.m, 1));
}

// A write succeeds if one partition can take it. The corrupt one must stay untouched, and the
// write offset moves on by 8 + 2 = 10 all the same.
TEST(StgEngine, OnlyUsablePartitionsAreWritten) {
    StgRig rig(STG_MEDIUM_FLASH, 256);
    rig.m.state[1] = STG_STATE_CORRUPT;
    ASSERT_EQ(0, rig.Write(3, {9, 9}));
    EXPECT_EQ(std::vector<u8>({9, 9}), rig.Read(3));
    EXPECT_EQ(0xFF, rig.P(2)[0]);
    EXPECT_EQ(10u, rig.m.write_offset);
}

// If the loop over the partitions skipped both and the call answered 0, the caller would believe
// data was stored that is nowhere.
TEST(StgEngine, NoUsablePartitionIsAFailureNotASilentSuccess) {
    StgRig rig(STG_MEDIUM_BBRAM, 256);
    rig.m.state[0] = rig.m.state[1] = STG_STATE_NOT_INITIALIZED;
    EXPECT_EQ(STG_ERR_NOT_INITIALIZED, rig.Write(3, {9, 9}));
    EXPECT_EQ(STG_ERR_NOT_INITIALIZED, STGCORE_Delete(&rig.m, 3));
}

TEST(StgEngine, TempRamIsOneAreaWithoutPartitionTwo) {
    StgRig rig(STG_MEDIUM_TEMP, 128);
    ASSERT_EQ(0, rig.Write(42, {1, 2, 3, 4}));
    EXPECT_EQ(12u, rig.m.write_offset);
    // Temp RAM is rewritten in place like the other RAM medium, so the offset stays at 12.
    ASSERT_EQ(0, rig.Write(42, {5, 6, 7, 8}));
    EXPECT_EQ(12u, rig.m.write_offset);
    EXPECT_EQ(std::vector<u8>({5, 6, 7, 8}), rig.Read(42));
    EXPECT_EQ(0xFF, rig.device[1][0]);  // the second device is never used
    EXPECT_EQ(STG_ERR_NOT_SUPPORTED, STGCORE_Optimize(&rig.m));
}

// ---- Full medium -------------------------------------------------------------------------

TEST(StgEngine, FullMediumBoundaryIsStrict) {
    for (u16 id : {STG_MEDIUM_FLASH, STG_MEDIUM_BBRAM, STG_MEDIUM_TEMP}) {
        StgRig rig(id, 64);
        ASSERT_EQ(0, rig.Write(1, std::vector<u8>(10, 1)));  // offset 18
        // 18 + 38 + 8 == 64: refused; nothing changed.
        const auto image = rig.Partition(1);
        EXPECT_EQ(STG_ERR_FULL, rig.Write(2, std::vector<u8>(38, 2))) << id;
        EXPECT_EQ(image, rig.Partition(1));
        EXPECT_EQ(18u, rig.m.write_offset);
        // 18 + 36 + 8 == 62 < 64: fits, and the last byte stays erased.
        EXPECT_EQ(0, rig.Write(2, std::vector<u8>(36, 2))) << id;
        EXPECT_EQ(62u, rig.m.write_offset);
        EXPECT_EQ(0xFF, rig.P(1)[63]);
        // Starts at a wrong value, so that the 0 expected below has to be written by the call.
        u32 free_bytes = 99;
        EXPECT_EQ(0, STGCORE_FreeGet(&rig.m, &free_bytes));
        EXPECT_EQ(0u, free_bytes);  // no header fits any more
        EXPECT_EQ(STG_ERR_FULL, rig.Write(3, {1}));
    }
}

// A delete only clears a status byte inside an existing record, so it needs no free space, even
// with 62 of 64 bytes used.
TEST(StgEngine, DeleteOnAFullFlashSucceeds) {
    StgRig rig(STG_MEDIUM_FLASH, 64);
    ASSERT_EQ(0, rig.Write(1, std::vector<u8>(10, 1)));
    ASSERT_EQ(0, rig.Write(2, std::vector<u8>(36, 2)));
    EXPECT_EQ(0, STGCORE_Delete(&rig.m, 1));
    u16 s = 0;
    rig.Read(1, &s);
    EXPECT_EQ(STG_ERR_KEY_NOT_FOUND, s);
}

TEST(StgEngine, GarbageAtTheWriteOffset) {
    StgRig rig(STG_MEDIUM_BBRAM, 64);
    rig.WithIndex(4);  // found through the index: no walk meets the garbage first
    // Eight bytes of 0x5A add up to 0x2D0, whose low byte is neither 0 nor 1, so the check refuses
    // them.
    std::memset(rig.P(1), 0x5A, 8);
    std::memset(rig.P(2), 0x5A, 8);  // neither a valid nor an erased header at offset 0
    // write offset 0 <= gran(n) - 8 for n >= 8: corrupt; else full.
    EXPECT_EQ(STG_ERR_CORRUPT, rig.Write(9, std::vector<u8>(8, 0)));
    EXPECT_EQ(STG_ERR_FULL, rig.Write(9, std::vector<u8>(2, 0)));
}

// ---- Statistics ------------------------------------------------------------------------------

TEST(StgEngine, StatisticsFollowWritesRewritesAndDeletes) {
    StgRig rig(STG_MEDIUM_FLASH, 1024);
    u32 used, free_bytes, active, deleted;
    rig.Stats(&used, &free_bytes, &active, &deleted);
    EXPECT_EQ(0u, used);
    EXPECT_EQ(1024u, free_bytes);
    ASSERT_EQ(0, rig.Write(100, std::vector<u8>(4, 0)));   // 12
    // 8 + 7 bytes rounded up to the granularity of 2.
    ASSERT_EQ(0, rig.Write(101, std::vector<u8>(7, 0)));   // 16
    ASSERT_EQ(0, rig.Write(100, std::vector<u8>(4, 1)));   // 12, old deleted
    ASSERT_EQ(0, STGCORE_Delete(&rig.m, 101));
    rig.Stats(&used, &free_bytes, &active, &deleted);
    // 12 + 16 + 12: deleting frees nothing, and the replaced copy of key 100 counts as a deleted
    // record just like key 101.
    EXPECT_EQ(40u, used);
    EXPECT_EQ(1024u - 40u, free_bytes);
    EXPECT_EQ(1u, active);
    EXPECT_EQ(2u, deleted);
}

// ---- Find, index and directory -----------------------------------------------------------------

TEST(StgEngine, IndexedFindMatchesTheWalk) {
    StgRig rig(STG_MEDIUM_FLASH, 4096);
    rig.WithIndex(64);
    const u16 keys[] = {500, 3, 77, 65534, 1, 1200, 900, 42};
    for (u16 k : keys) ASSERT_EQ(0, rig.Write(k, {static_cast<u8>(k), static_cast<u8>(k >> 8)}));
    ASSERT_EQ(0, rig.Write(77, {9, 9}));  // rewrite moves its entry
    ASSERT_EQ(0, STGCORE_Delete(&rig.m, 900));
    // Eight keys were written; the rewrite of 77 moved its entry without adding one, and the
    // delete of 900 took one away.
    EXPECT_EQ(7, rig.m.count);
    for (u32 i = 1; i < rig.m.count; ++i) {
        // An index entry is the offset of a record, so the key is read from the partition there,
        // low byte first. Strictly rising keys mean that the index is sorted and holds no key
        // twice.
        const u16 a = rig.P(1)[rig.m.index[i - 1]] | (rig.P(1)[rig.m.index[i - 1] + 1] << 8);
        const u16 b = rig.P(1)[rig.m.index[i]] | (rig.P(1)[rig.m.index[i] + 1] << 8);
        EXPECT_LT(a, b);
    }
    for (u16 k : keys) {
        u32 indexed = 0, walked = 0;
        const u16 s1 = STGCORE_KeyFind(&rig.m, k, 1, false, &indexed, nullptr);
        const u16 cap = rig.m.capacity;
        // With a capacity of 0 the index counts as absent and the search walks. It does so on
        // partition 2, which must hold the record at the same offset.
        rig.m.capacity = 0;
        const u16 s2 = STGCORE_KeyFind(&rig.m, k, 2, false, &walked, nullptr);
        // Must be put back before the next key, or its search would not use the index either.
        rig.m.capacity = cap;
        EXPECT_EQ(s1, s2) << k;
        // For the deleted key 900 neither search finds an offset, so there is only the status to
        // compare.
        if (s1 == 0) { EXPECT_EQ(indexed, walked) << k; }
    }
    EXPECT_EQ(std::vector<u8>({9, 9}), rig.Read(77));
}

// A new key the index has no room for is refused with 33613 before either
// partition changes (it used to end the firmware); a key already held is
// still rewritten, and a deleted key's place takes a new one.
TEST(StgEngine, AFullIndexRefusesANewKeyAndChangesNothing) {
    for (const u16 id : {STG_MEDIUM_FLASH, STG_MEDIUM_BBRAM}) {
        SCOPED_TRACE(STGCORE_MediumName(id));
        StgRig rig(id, 256);
        rig.WithIndex(2);
        ASSERT_EQ(0, rig.Write(1, {1, 1}));
        ASSERT_EQ(0, rig.Write(2, {2, 2}));
        const std::vector<u8> p1 = rig.Partition(1), p2 = rig.Partition(2);
        const u32 offset = rig.m.write_offset;
        // Comparing bytes alone would miss a write that stores the same values, so the numbers of
        // programs and saves are compared as well.
        const int programs = rig.programs, saves = rig.saves;
        EXPECT_EQ(STG_ERR_INDEX_FULL, rig.Write(3, {3, 3}));
        EXPECT_EQ(p1, rig.Partition(1));
        EXPECT_EQ(p2, rig.Partition(2));
        EXPECT_EQ(offset, rig.m.write_offset);
        EXPECT_EQ(programs, rig.programs);
        EXPECT_EQ(saves, rig.saves);
        EXPECT_EQ(2, rig.m.count);
        u16 status = 0;
        EXPECT_TRUE(rig.Read(3, &status).empty());
        EXPECT_EQ(STG_ERR_KEY_NOT_FOUND, status);
        // A key it holds is rewritten (flash: appended, its entry moved).
        ASSERT_EQ(0, rig.Write(1, {9, 9}));
        EXPECT_EQ(std::vector<u8>({9, 9}), rig.Read(1));
        // A deleted key's place goes to the next new key, and then it is full again.
        ASSERT_EQ(0, STGCORE_Delete(&rig.m, 2));
        ASSERT_EQ(0, rig.Write(3, {3, 3}));
        // Key 2 was deleted above, so it counts as new again, and key 3 has taken its place.
        EXPECT_EQ(STG_ERR_INDEX_FULL, rig.Write(2, {2, 2}));
        EXPECT_EQ(std::vector<u8>({3, 3}), rig.Read(3));
        EXPECT_EQ(std::vector<u8>({9, 9}), rig.Read(1));
        EXPECT_TRUE(rig.Mirrored());
    }
}

TEST(StgEngine, DirectoryGoesInStorageOrderAndSkipsDeleted) {
    StgRig rig(STG_MEDIUM_BBRAM, 512);
    // Each key has its own length (key 30 has 3 bytes, key 10 has 1), so a length reported for the
    // wrong key would show.
    for (u16 k : {30, 10, 20, 40}) ASSERT_EQ(0, rig.Write(k, std::vector<u8>(k / 10, 0)));
    ASSERT_EQ(0, STGCORE_Delete(&rig.m, 20));
    std::vector<std::pair<u16, u16>> seen;
    // The cursor is the key answered last, with 0 to start. At the end it is set back to 0, so the
    // next call would start over.
    u16 cursor = 0, length = 0, s = 0;
    while ((s = STGCORE_DirectoryNext(&rig.m, &cursor, &length)) == 0) seen.push_back({cursor, length});
    EXPECT_EQ(STG_ERR_END, s);
    EXPECT_EQ(0, cursor);
    EXPECT_EQ((std::vector<std::pair<u16, u16>>{{30, 3}, {10, 1}, {40, 4}}), seen);

    StgRig empty(STG_MEDIUM_TEMP, 64);
    cursor = 0;
    EXPECT_EQ(STG_ERR_END, STGCORE_DirectoryNext(&empty.m, &cursor, &length));
}

// The duplicate is placed by hand, because Write marks older copies deleted. As the cursor is a
// key and not an offset, two active records with the same key would make its position unclear, so
// the walk stops with an error.
TEST(StgEngine, DirectoryReportsDuplicateKeys) {
    StgRig rig(STG_MEDIUM_TEMP, 256);
    u32 at = StgPutRecord(rig.P(1), 0, 5, {1, 1});
    at = StgPutRecord(rig.P(1), at, 5, {2, 2});
    rig.m.write_offset = at;
    u16 cursor = 0, length = 0;
    ASSERT_EQ(0, STGCORE_DirectoryNext(&rig.m, &cursor, &length));
    EXPECT_EQ(STG_ERR_DUPLICATE, STGCORE_DirectoryNext(&rig.m, &cursor, &length));
}

// The image has key 5 at offsets 0 and 20 with key 6 between them. The rewrite appends at 30 and
// must clear both old copies, not just the first it finds; otherwise one of them would come back
// as a duplicate. Key 6 and the new copy of key 5 stay active.
TEST(StgEngine, RewriteMarksEveryOtherActiveCopyDeleted) {
    StgRig rig(STG_MEDIUM_FLASH, 256);
    for (int p = 1; p <= 2; ++p) {
        u32 at = StgPutRecord(rig.P(p), 0, 5, {1, 1});
        at = StgPutRecord(rig.P(p), at, 6, {0, 0});
        rig.m.write_offset = StgPutRecord(rig.P(p), at, 5, {2, 2});
    }
    ASSERT_EQ(0, rig.Write(5, {3, 3}));
    u32 active = 0, deleted = 0;
    ASSERT_EQ(0, STGCORE_KeyCount(&rig.m, &active, &deleted));
    EXPECT_EQ(2u, active);
    EXPECT_EQ(2u, deleted);
    EXPECT_EQ(std::vector<u8>({3, 3}), rig.Read(5));
    EXPECT_TRUE(rig.Mirrored());
}

// ---- Partition check, Verify --------------------------------------------------------------------

TEST(StgEngine, AZeroFilledPartitionPassesAsDeletedRecords) {
    StgRig rig(STG_MEDIUM_BBRAM, 128);
    std::memset(rig.P(1), 0, 128);
    bool sound = false, repaired = false;
    EXPECT_EQ(0, STGCORE_PartitionCheckAll(&rig.m, 1, &sound, &repaired));
    EXPECT_TRUE(sound);
    EXPECT_FALSE(repaired);
    u32 active = 9, deleted = 0;
    ASSERT_EQ(0, STGCORE_KeyCount(&rig.m, &active, &deleted));
    EXPECT_EQ(0u, active);
    EXPECT_EQ(16u, deleted);  // a header may start up to size - 8
}

// Image builders for the Verify table: each fills the two physical partitions.
void Records(StgRig& rig, int physical, int count, u8 salt = 0) {
    u32 at = 0;
    for (int i = 0; i < count; ++i)
        at = StgPutRecord(rig.P(physical), at, static_cast<u16>(100 + i), {static_cast<u8>(i + salt), 0x55});
}
// Offset 8 is the first data byte of the first record; its header stays valid.
void CorruptData(StgRig& rig, int physical) { rig.P(physical)[8] ^= 0x01; }
// A byte inside the partition but far behind the last record, where everything should still be
// erased.
void DirtyTail(StgRig& rig, int physical) { rig.P(physical)[rig.m.size - 3] = 0x00; }

struct VerifyCase {
    const char* name;
    u16 medium;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*build)(StgRig&);
    u16 status;
    // Whether Verify reports that it restored a partition; a repair in place does not count.
    u8 restored;
    // In the table, 1 stands for a partition found sound and kept, 3 for one that was rewritten or
    // cleaned, and 0 for both when neither could be used.
    u16 state1, state2;  // physical partition states afterwards
    u32 logical1;        // physical partition serving as logical 1
    int active_after;    // active records of logical 1 afterwards (-1: not checked)
    bool mirrored;       // partitions identical afterwards
};

// googletest finds this function through the type's namespace and prints the case's name instead
// of its raw bytes.
void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class StgVerify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(StgVerify, Case) {
    const VerifyCase& c = GetParam();
    StgRig rig(c.medium, 256);
    // Nothing is known about the partitions at a start, so Verify has to work out the states, the
    // map and the write offset from the bytes alone.
    rig.m.state[0] = rig.m.state[1] = STG_STATE_NOT_INITIALIZED;
    rig.m.write_offset = STGCORE_OFFSET_NONE;
    c.build(rig);
    // Neither of the values the table expects, so Verify has to set it in the failing cases too.
    u8 restored = 9;
    EXPECT_EQ(c.status, STGCORE_Verify(&rig.m, &restored));
    EXPECT_EQ(c.restored, restored);
    EXPECT_EQ(c.state1, rig.m.state[0]);
    EXPECT_EQ(c.state2, rig.m.state[1]);
    EXPECT_EQ(c.logical1, rig.m.map[0]);
    if (c.active_after >= 0) {
        u32 active = 0, deleted = 0;
        ASSERT_EQ(0, STGCORE_KeyCount(&rig.m, &active, &deleted));
        EXPECT_EQ(static_cast<u32>(c.active_after), active);
        u32 used = 0;
        ASSERT_EQ(0, STGCORE_UsedGet(&rig.m, &used));
        // The offset must lie right behind the last record, or the next write would leave a gap or
        // hit existing data.
        EXPECT_EQ(used, rig.m.write_offset);
    }
    EXPECT_EQ(c.mirrored, rig.Mirrored());
    if (c.status == 0) {
        // A verified medium accepts writes on both partitions at one offset.
        ASSERT_EQ(0, rig.Write(9000, {7, 7}));
        EXPECT_EQ(std::vector<u8>({7, 7}), rig.Read(9000));
        if (c.mirrored) { EXPECT_TRUE(rig.Mirrored()); }
    }
}

// If one partition is bad, the other is copied over it. If both are sound but differ, the one with
// more active records wins and becomes logical 1: with 2 against 4 that is physical partition 2,
// and the first is rewritten. A tie goes to the first. A dirty tail on flash leads to a restore,
// while on BBRAM it is cleaned in place. With both bad, Verify fails; they still match because
// both got the same damage.
const VerifyCase kVerifyCases[] = {
    {"EmptyIdentical", STG_MEDIUM_FLASH, [](StgRig&) {}, 0, 0, 1, 1, 1, 0, true},
    {"Identical", STG_MEDIUM_FLASH, [](StgRig& r) { Records(r, 1, 3); Records(r, 2, 3); }, 0, 0, 1, 1, 1, 3, true},
    {"SecondCorrupt", STG_MEDIUM_FLASH,
     [](StgRig& r) { Records(r, 1, 3); Records(r, 2, 3); CorruptData(r, 2); }, 0, 1, 1, 3, 1, 3, true},
    {"FirstCorrupt", STG_MEDIUM_BBRAM,
     [](StgRig& r) { Records(r, 1, 3); Records(r, 2, 3); CorruptData(r, 1); }, 0, 1, 3, 1, 2, 3, true},
    {"DifferMoreActiveInSecond", STG_MEDIUM_FLASH, [](StgRig& r) { Records(r, 1, 2); Records(r, 2, 4); }, 0, 1, 3, 1,
     2, 4, true},
    {"DifferMoreActiveInFirst", STG_MEDIUM_BBRAM, [](StgRig& r) { Records(r, 1, 4); Records(r, 2, 1); }, 0, 1, 1, 3,
     1, 4, true},
    {"DifferTieGoesToFirst", STG_MEDIUM_FLASH, [](StgRig& r) { Records(r, 1, 3); Records(r, 2, 3, 9); }, 0, 1, 1, 3,
     1, 3, true},
    {"SoundButDirtyFlashTailInBoth", STG_MEDIUM_FLASH,
     [](StgRig& r) { Records(r, 1, 3); Records(r, 2, 3); DirtyTail(r, 1); DirtyTail(r, 2); }, 0, 1, 3, 3, 1, 3, true},
    {"DirtyFlashTailAndSecondBadRecords", STG_MEDIUM_FLASH,
     [](StgRig& r) { Records(r, 1, 3); Records(r, 2, 2); DirtyTail(r, 1); CorruptData(r, 2); }, 0, 1, 3, 3, 1, 3,
     true},
    {"DirtyBbramTailIsRepairedInPlace", STG_MEDIUM_BBRAM,
     [](StgRig& r) { Records(r, 1, 3); Records(r, 2, 3); DirtyTail(r, 2); }, 0, 0, 1, 3, 1, 3, true},
    {"BothBad", STG_MEDIUM_FLASH,
     [](StgRig& r) { Records(r, 1, 3); Records(r, 2, 3); CorruptData(r, 1); CorruptData(r, 2); },
     STG_ERR_DATA_CHECKSUM, 0, 0, 0, 1, -1, true},
    {"BothBadHeaders", STG_MEDIUM_BBRAM,
     [](StgRig& r) { Records(r, 1, 3); Records(r, 2, 3); r.P(1)[3] ^= 1; r.P(2)[3] ^= 1; },
     STG_ERR_HEADER_CHECKSUM, 0, 0, 0, 1, -1, true},
};

// The case names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, StgVerify, ::testing::ValuesIn(kVerifyCases),
                         [](const ::testing::TestParamInfo<VerifyCase>& info) { return info.param.name; });

TEST(StgEngine, VerifyOfTempRam) {
    StgRig rig(STG_MEDIUM_TEMP, 128);
    ASSERT_EQ(0, rig.Write(1, {1, 2}));
    u8 restored = 0;
    EXPECT_EQ(0, STGCORE_Verify(&rig.m, &restored));
    EXPECT_EQ(0, restored);
    EXPECT_EQ(STG_STATE_GOOD, rig.m.state[0]);
    // Far behind the only record, which ends at offset 10: the records are sound, so the free area
    // is simply erased again.
    rig.P(1)[100] = 0;
    EXPECT_EQ(0, STGCORE_Verify(&rig.m, &restored));
    EXPECT_EQ(STG_STATE_RECOVERED, rig.m.state[0]);
    EXPECT_EQ(0xFF, rig.P(1)[100]);
    // Temp RAM has no second partition to copy from, so damaged data ends in an error.
    rig.P(1)[8] ^= 1;  // records bad: nothing to recover from
    EXPECT_EQ(STG_ERR_DATA_CHECKSUM, STGCORE_Verify(&rig.m, &restored));
}

TEST(StgEngine, VerifyRebuildsTheIndexAfterRecovery) {
    StgRig rig(STG_MEDIUM_FLASH, 256);
    // The index is set up while the partitions are still empty, and the records are then placed
    // behind its back. The count of 4 can therefore only come from Verify building it again.
    rig.WithIndex(16);
    Records(rig, 1, 2);
    Records(rig, 2, 4);
    u8 restored = 0;
    ASSERT_EQ(0, STGCORE_Verify(&rig.m, &restored));
    EXPECT_EQ(1, restored);
    EXPECT_EQ(4, rig.m.count);
    // Key 103 existed only on partition 2, so reading it shows that the fuller side was taken.
    EXPECT_EQ(std::vector<u8>({3, 0x55}), rig.Read(103));
}

// ---- Optimize ---------------------------------------------------------------------------------------

TEST(StgEngine, OptimizeKeepsOnlyActiveRecordsInTheirOrder) {
    for (u16 id : {STG_MEDIUM_FLASH, STG_MEDIUM_BBRAM}) {
        StgRig rig(id, 512);
        rig.WithIndex(16);
        ASSERT_EQ(0, rig.Write(10, {1}));
        ASSERT_EQ(0, rig.Write(20, {2, 2, 2}));
        ASSERT_EQ(0, rig.Write(30, {3, 3}));
        ASSERT_EQ(0, rig.Write(10, {4}));
        ASSERT_EQ(0, STGCORE_Delete(&rig.m, 30));
        ASSERT_EQ(0, rig.Write(40, {5, 5, 5, 5, 5}));
        std::vector<std::pair<u16, std::vector<u8>>> before;
        u16 cursor = 0, length = 0;
        while (STGCORE_DirectoryNext(&rig.m, &cursor, &length) == 0) before.push_back({cursor, rig.Read(cursor)});

        ASSERT_EQ(0, STGCORE_Optimize(&rig.m));
        u32 used, free_bytes, active, deleted;
        rig.Stats(&used, &free_bytes, &active, &deleted);
        EXPECT_EQ(0u, deleted) << id;
        EXPECT_EQ(before.size(), active);
        u32 expected_used = 0;
        // A header plus the data rounded up to an even size: lengths 1, 3 and 5 give 10 + 12 + 14
        // = 36 bytes.
        for (auto& r : before) expected_used += 8 + ((r.second.size() + 1) & ~std::size_t{1});
        EXPECT_EQ(expected_used, used);
        EXPECT_EQ(used, rig.m.write_offset);
        EXPECT_TRUE(rig.Mirrored());
        std::vector<std::pair<u16, std::vector<u8>>> after;
        cursor = 0;
        while (STGCORE_DirectoryNext(&rig.m, &cursor, &length) == 0) after.push_back({cursor, rig.Read(cursor)});
        EXPECT_EQ(before, after);
        // The space behind the kept records must be erased, or the next append would meet old
        // bytes there.
        for (u32 i = used; i < rig.m.size; ++i) ASSERT_EQ(0xFF, rig.P(1)[i]);
        EXPECT_EQ(before.size(), rig.m.count);
    }
}

TEST(StgEngine, OptimizeWithoutDeletedRecordsChangesNothing) {
    StgRig rig(STG_MEDIUM_FLASH, 256);
    ASSERT_EQ(0, rig.Write(10, {1}));
    ASSERT_EQ(0, rig.Write(20, {2}));
    const auto image = rig.device[0];
    const int erases = rig.erases;
    ASSERT_EQ(0, STGCORE_Optimize(&rig.m));
    EXPECT_EQ(image, rig.device[0]);
    // An unchanged image could also come from erasing and writing the same bytes again, so the
    // erase count has to stay the same too.
    EXPECT_EQ(erases, rig.erases);
}

// Erasing a medium also resets what is kept in memory about it. The write offset and the index
// must go back to 0 along with the bytes, or later calls would look for records that are gone.
TEST(StgEngine, EraseOfTheMediumEmptiesBothPartitions) {
    StgRig rig(STG_MEDIUM_FLASH, 256);
    rig.WithIndex(8);
    ASSERT_EQ(0, rig.Write(10, {1}));
    rig.device[0][256 + 2] = 0x00;  // the device tail is erased with its device
    ASSERT_EQ(0, STGCORE_MediumErase(&rig.m));
    EXPECT_EQ(std::vector<u8>(256 + 8, 0xFF), rig.device[0]);
    EXPECT_EQ(std::vector<u8>(256 + 8, 0xFF), rig.device[1]);
    EXPECT_EQ(0u, rig.m.write_offset);
    EXPECT_EQ(0, rig.m.count);
    EXPECT_EQ(STG_STATE_GOOD, rig.m.state[0]);
}

// ---- Duplicate keys left by a cut-short rewrite --------------------------------------------------

TEST(StgEngine, DuplicatesRepairKeepsTheLaterRecord) {
    StgRig rig(STG_MEDIUM_FLASH, 256);
    for (int p = 1; p <= 2; ++p) {
        u32 at = StgPutRecord(rig.P(p), 0, 1103, kOption);
        at = StgPutRecord(rig.P(p), at, 7, {7, 7});
        rig.m.write_offset = StgPutRecord(rig.P(p), at, 1103, {2, 0, 0, 0});
    }
    u32 repaired = 0;
    ASSERT_EQ(0, STGCORE_DuplicatesRepair(&rig.m, &repaired));
    // Counts the replaced record once, although its status byte is cleared on both partitions.
    EXPECT_EQ(1u, repaired);
    EXPECT_EQ(std::vector<u8>({2, 0, 0, 0}), rig.Read(1103));
    EXPECT_EQ("4F 04 04 00 01 00 00 A9", StgHex(rig.P(1), 8));
    EXPECT_TRUE(rig.Mirrored());
    // The RAM index can now be built.
    rig.WithIndex(8);
    EXPECT_EQ(2, rig.m.count);
    // A second pass finds nothing left to do, so the repair can run at each start.
    ASSERT_EQ(0, STGCORE_DuplicatesRepair(&rig.m, &repaired));
    EXPECT_EQ(0u, repaired);
}

}  // namespace
