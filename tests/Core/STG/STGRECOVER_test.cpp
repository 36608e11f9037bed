// Start-up recovery over crafted store files: a flipped bit in either file
// never replaces a good copy, every key a repair restored or lost is named,
// files that cannot be a store are refused and left as they are, and a
// repair or save that fails leaves the file as it was.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "Core/ERR/ERR.h"
#include "STGBOOT.h"
#include "STGRIG.h"
#include "support/TEMPDIR.h"

namespace {

constexpr u32 kImage = STGMEDIA_FLASH_IMAGE_SIZE;
constexpr u32 kHalf = STGMEDIA_BBRAM_PARTITION_SIZE;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using Values = std::vector<std::pair<u16, std::vector<u8>>>;

// Keys 100, 200 and 300 on the flash, each with four data bytes.
const Values kFlashValues = {{100, {1, 2, 3, 4}}, {200, {1, 2, 3, 4}}, {300, {1, 2, 3, 4}}};

// A battery-backed RAM laid out as the firmware's parameters lie after a few
// were set: key 1102 starts at byte 44 and key 1106 at byte 156.
const Values kBbramValues = {
    {6001, {0, 0}},        {6002, std::vector<u8>(16, 0x7F)}, {1101, {0, 0}},
    {1102, {0, 0}},        {1103, {0, 0, 0, 0}},              {1105, std::vector<u8>(32, 0)},
    {1111, std::vector<u8>(32, 0x41)}, {1104, {0, 0}},        {1106, {0xFA, 0x00}},
    {1115, {0, 0, 0, 0}},
};

std::vector<u8> Partition(u32 size, const Values& values) {
    std::vector<u8> p(size, 0xFF);
    u32 at = 0;
    for (const auto& [key, data] : values) at = StgPutRecord(p.data(), at, key, data);
    return p;
}

std::vector<u8> FlashFile(const std::vector<u8>& p1, const std::vector<u8>& p2) {
    std::vector<u8> file(STG_FLASH_FILE_SIZE, 0xFF);
    std::memcpy(file.data(), p1.data(), p1.size());
    std::memcpy(file.data() + kImage, p2.data(), p2.size());
    return file;
}

std::vector<u8> BbramFile(const std::vector<u8>& p1, const std::vector<u8>& p2) {
    std::vector<u8> file(STG_BBRAM_FILE_SIZE, 0xFF);
    std::memcpy(file.data(), p1.data(), p1.size());
    std::memcpy(file.data() + kHalf, p2.data(), p2.size());
    return file;
}

// Both files of a healthy store.
void WriteHealthyStore() {
    const auto flash = Partition(STGMEDIA_FLASH_PARTITION_SIZE, kFlashValues);
    const auto bbram = Partition(kHalf, kBbramValues);
    StgFileWrite(STG_FLASH_FILE, FlashFile(flash, flash));
    StgFileWrite(STG_BBRAM_FILE, BbramFile(bbram, bbram));
}

void FlipBit0(const char* file, u32 byte) {
    auto bytes = StgFileBytes(file);
    ASSERT_LT(byte, bytes.size());
    bytes[byte] ^= 0x01;
    StgFileWrite(file, bytes);
}

// Every value of the list reads back from the medium as it was written.
void ExpectValues(u16 medium, const Values& values, u16 missing = 0) {
    KRN_RunAsTask([&] {
        for (const auto& [key, data] : values) {
            std::vector<u8> got(data.size());
            const u16 s = STG_Read({medium, key}, got.data(), static_cast<u32>(got.size()));
            if (key == missing) {
                EXPECT_EQ(STG_ERR_KEY_NOT_FOUND, s) << "key " << key;
                continue;
            }
            ASSERT_EQ(0, s) << "key " << key;
            EXPECT_EQ(data, got) << "key " << key;
        }
    });
}

// The file verifies as it is: two identical, sound partitions.
void ExpectFileSound(u16 medium) {
    StgFileMedium disk(medium);
    u8 restored = 9;
    ASSERT_EQ(0, disk.Verify(&restored));
    EXPECT_EQ(0, restored);
    EXPECT_TRUE(STGCORE_RecordsSound(&disk.rig->m, 1));
}

// ---- One flipped bit -------------------------------------------------------------------

struct FlipCase {
    const char* name;
    const char* file;
    u32 byte;
    u16 key;  // the key whose record holds the byte
};

void PrintTo(const FlipCase& c, std::ostream* os) { *os << c.name; }

class StgFlippedBit : public ::testing::TestWithParam<FlipCase> {};

TEST_P(StgFlippedBit, NeverCopiesTheDamagedRecordAndNamesTheKey) {
    const FlipCase& c = GetParam();
    TempDir dir;
    WriteHealthyStore();
    FlipBit0(c.file, c.byte);
    const bool flash = std::strcmp(c.file, STG_FLASH_FILE) == 0;
    const std::string name = flash ? "FLASH" : "BBRam";
    const std::string out = StgBootCaptured();
    EXPECT_TRUE(Contains(out, "Size:" + std::to_string(flash ? 65536 : 131072) + " bytes RECOVERED OK\n" + name +
                                  " Nvs: key " + std::to_string(c.key) + " restored from the other partition\n"))
        << out;
    EXPECT_EQ(1, StgBootErrors(STG_ERR_RECOVERED));
    EXPECT_EQ(0, StgBootErrors(STG_ERR_KEYS_LOST));
    ExpectValues(STG_MEDIUM_FLASH, kFlashValues);
    ExpectValues(STG_MEDIUM_BBRAM, kBbramValues);
    ExpectFileSound(flash ? STG_MEDIUM_FLASH : STG_MEDIUM_BBRAM);
    EXPECT_FALSE(std::filesystem::exists(std::string(c.file) + ".lost"));
}

const FlipCase kFlipCases[] = {
    {"FlashKeyLowByteOfTheFirstRecord", STG_FLASH_FILE, 0, 100},
    {"FlashKeyHighByteOfTheFirstRecord", STG_FLASH_FILE, 1, 100},
    {"FlashKeyLowByteOfTheSecondRecord", STG_FLASH_FILE, 12, 200},
    {"FlashKeyHighByteOfTheSecondRecord", STG_FLASH_FILE, 13, 200},
    {"FlashLengthOfTheThirdRecord", STG_FLASH_FILE, 26, 300},
    {"FlashSecondPartitionKey", STG_FLASH_FILE, kImage + 12, 200},
    {"FlashData", STG_FLASH_FILE, 9, 100},
    {"BbramKeyBecomesAnotherStoredKey", STG_BBRAM_FILE, 44, 1102},
    {"BbramKeyBecomesAnOrphanKey", STG_BBRAM_FILE, 156, 1106},
    {"BbramSecondPartitionKey", STG_BBRAM_FILE, kHalf + 156, 1106},
    {"BbramStatusByte", STG_BBRAM_FILE, 54 + 6, 1103},
};

INSTANTIATE_TEST_SUITE_P(Table, StgFlippedBit, ::testing::ValuesIn(kFlipCases),
                         [](const ::testing::TestParamInfo<FlipCase>& info) { return info.param.name; });

// ---- Partitions that are both damaged -------------------------------------------------------

TEST(StgRecovery, ARecordDamagedInBothCopiesIsLostNamedAndTheFileKept) {
    TempDir dir;
    WriteHealthyStore();
    FlipBit0(STG_FLASH_FILE, 20);               // data of key 200, partition 1
    FlipBit0(STG_FLASH_FILE, kImage + 21);      // data of key 200, partition 2
    FlipBit0(STG_FLASH_FILE, 1);                // header of key 100, partition 1 only
    const auto found = StgFileBytes(STG_FLASH_FILE);
    const std::string out = StgBootCaptured();
    EXPECT_TRUE(Contains(out, "Size:65536 bytes RECOVERED - KEYS LOST\n")) << out;
    EXPECT_TRUE(Contains(out, "FLASH Nvs: key 100 restored from the other partition\n")) << out;
    EXPECT_TRUE(Contains(out, "FLASH Nvs: key 200 lost - no sound copy, its default applies\n")) << out;
    EXPECT_TRUE(Contains(out, "FLASH Nvs: the file as found is kept as STGFLS.BIN.lost\n")) << out;
    EXPECT_FALSE(Contains(out, "RECOVERED OK")) << out;
    EXPECT_EQ(1, StgBootErrors(STG_ERR_KEYS_LOST));
    ExpectValues(STG_MEDIUM_FLASH, kFlashValues, 200);
    ExpectFileSound(STG_MEDIUM_FLASH);
    EXPECT_EQ(found, StgFileBytes(STG_FLASH_FILE ".lost"));
}

TEST(StgRecovery, TwoSoundCopiesThatDisagreeAreBothLeftOut) {
    TempDir dir;
    Values other = kFlashValues;
    other[2].second = {4, 3, 2, 1};  // the same sum: both headers are identical and sound
    auto p1 = Partition(STGMEDIA_FLASH_PARTITION_SIZE, kFlashValues);
    auto p2 = Partition(STGMEDIA_FLASH_PARTITION_SIZE, other);
    p1[0] ^= 1;   // neither partition is sound as a whole
    p2[12] ^= 1;
    StgFileWrite(STG_FLASH_FILE, FlashFile(p1, p2));
    const std::string out = StgBootCaptured();
    EXPECT_TRUE(Contains(out, "RECOVERED - KEYS LOST\n")) << out;
    EXPECT_TRUE(Contains(out, "FLASH Nvs: key 100 restored from the other partition\n")) << out;
    EXPECT_TRUE(Contains(out, "FLASH Nvs: key 200 restored from the other partition\n")) << out;
    EXPECT_TRUE(Contains(out, "FLASH Nvs: key 300 lost - no sound copy, its default applies\n")) << out;
    ExpectValues(STG_MEDIUM_FLASH, kFlashValues, 300);
    ExpectFileSound(STG_MEDIUM_FLASH);
}

TEST(StgRecovery, AFileCutShortKeepsEveryRecordItStillHolds) {
    TempDir dir;
    WriteHealthyStore();
    auto bytes = StgFileBytes(STG_FLASH_FILE);
    bytes.resize(40);  // the three records and four erased bytes of partition 1
    StgFileWrite(STG_FLASH_FILE, bytes);
    const std::string out = StgBootCaptured();
    EXPECT_TRUE(Contains(out, "\nFlash Simulation failure: cannot read data from file STGFLS.BIN\n")) << out;
    EXPECT_TRUE(Contains(out, "Size:65536 bytes RECOVERED OK\n")) << out;
    EXPECT_FALSE(Contains(out, "lost")) << out;
    ExpectValues(STG_MEDIUM_FLASH, kFlashValues);
    ExpectFileSound(STG_MEDIUM_FLASH);
}

// A partition rebuilt from the other names what it restored. One that lost
// everything (zeroed, erased, overwritten) is named as the partition with its
// count of records, not as the first key its damage happens to meet. One
// that lost some of its records (zeroed up to a record it still holds, as a
// store file cut at rest leaves its second partition once the journal's
// saves went over it) names each key restored, in storage order, and not the
// records it still holds. One that is only behind (erased after its last
// record: a change that reached the other partition alone) lost nothing and
// names nothing.
struct RebuiltCase {
    const char* name;
    const char* file;
    u32 from;  // first byte of the file to overwrite
    u32 bytes;
    u8 fill;
    const char* line;
    std::vector<std::string> named;  // every " Nvs: key " line, in order
};

void PrintTo(const RebuiltCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> KeyLines(const std::string& out) {
    std::vector<std::string> lines;
    for (std::size_t at = out.find(" Nvs: key "); at != std::string::npos; at = out.find(" Nvs: key ", at + 1)) {
        const std::size_t start = out.rfind('\n', at) + 1;
        lines.push_back(out.substr(start, out.find('\n', at) - start));
    }
    return lines;
}

std::vector<std::string> Restored(const char* medium, std::initializer_list<int> keys) {
    std::vector<std::string> lines;
    for (const int key : keys)
        lines.push_back(std::string(medium) + " Nvs: key " + std::to_string(key) + " restored from the other partition");
    return lines;
}

class StgPartitionRebuilt : public ::testing::TestWithParam<RebuiltCase> {};

TEST_P(StgPartitionRebuilt, NamesWhatItRestored) {
    const RebuiltCase& c = GetParam();
    TempDir dir;
    WriteHealthyStore();
    auto bytes = StgFileBytes(c.file);
    std::fill(bytes.begin() + c.from, bytes.begin() + c.from + c.bytes, c.fill);
    StgFileWrite(c.file, bytes);
    const std::string out = StgBootCaptured();
    EXPECT_TRUE(Contains(out, c.line)) << out;
    EXPECT_EQ(c.named, KeyLines(out)) << out;
    const bool said = !c.named.empty() || Contains(c.line, "restored whole");
    EXPECT_EQ(said ? 1 : 0, StgBootErrors(STG_ERR_RECOVERED));
    EXPECT_EQ(0, StgBootErrors(STG_ERR_KEYS_LOST));
    ExpectValues(STG_MEDIUM_FLASH, kFlashValues);
    ExpectValues(STG_MEDIUM_BBRAM, kBbramValues);
    ExpectFileSound(std::strcmp(c.file, STG_FLASH_FILE) == 0 ? STG_MEDIUM_FLASH : STG_MEDIUM_BBRAM);
}

const RebuiltCase kRebuiltCases[] = {
    {"BbramFirstZeroed", STG_BBRAM_FILE, 0, kHalf, 0x00,
     "Size:131072 bytes RECOVERED OK\nBBRam Nvs: partition 1 restored whole from partition 2 - 10 active record(s)\n",
     {}},
    {"BbramSecondZeroed", STG_BBRAM_FILE, kHalf, kHalf, 0x00,
     "Size:131072 bytes RECOVERED OK\nBBRam Nvs: partition 2 restored whole from partition 1 - 10 active record(s)\n",
     {}},
    {"FlashSecondErased", STG_FLASH_FILE, kImage, STGMEDIA_FLASH_PARTITION_SIZE, 0xFF,
     "Size:65536 bytes RECOVERED OK\nFLASH Nvs: partition 2 restored whole from partition 1 - 3 active record(s)\n",
     {}},
    {"FlashFirstOverwritten", STG_FLASH_FILE, 0, 40, 0x55,
     "Size:65536 bytes RECOVERED OK\nFLASH Nvs: partition 1 restored whole from partition 2 - 3 active record(s)\n",
     {}},
    // Keys 100 and 200 (12 bytes each) zeroed; 300 still there.
    {"FlashSecondZeroedUpToItsLastRecord", STG_FLASH_FILE, kImage, 24, 0x00,
     "Size:65536 bytes RECOVERED OK\nFLASH Nvs: key 100 restored from the other partition\n",
     Restored("FLASH", {100, 200})},
    // Everything before key 1106 (byte 156) zeroed: partition 2 wins.
    {"BbramFirstZeroedUpToKey1106", STG_BBRAM_FILE, 0, 156, 0x00,
     "Size:131072 bytes RECOVERED OK\nBBRam Nvs: key 6001 restored from the other partition\n",
     Restored("BBRam", {6001, 6002, 1101, 1102, 1103, 1105, 1111, 1104})},
    {"FlashSecondBehindByItsLastRecord", STG_FLASH_FILE, kImage + 24, 12, 0xFF, "Size:65536 bytes RECOVERED OK\n", {}},
};

INSTANTIATE_TEST_SUITE_P(Table, StgPartitionRebuilt, ::testing::ValuesIn(kRebuiltCases),
                         [](const ::testing::TestParamInfo<RebuiltCase>& info) { return info.param.name; });

// ---- The same record damaged in both copies --------------------------------------------------------

// A damage: bit masks xored into partition 1 and partition 2 at one offset of
// the partition (0: that copy untouched).
struct Damage {
    u32 offset;
    u8 mask1;
    u8 mask2;
};

struct TwoCopyCase {
    const char* name;
    bool flash;
    std::vector<Damage> damages;
    std::vector<u16> lost;       // keys whose value goes (named "lost")
    const char* lost_line;       // the line naming the loss
};

void PrintTo(const TwoCopyCase& c, std::ostream* os) { *os << c.name; }

class StgTwoCopyDamage : public ::testing::TestWithParam<TwoCopyCase> {};

// Start-up comes up; every record with a sound copy keeps its value; exactly
// the lost keys are named; the file as found is kept beside the repaired one.
TEST_P(StgTwoCopyDamage, OnlyTheDamagedRecordIsLostAndNamed) {
    const TwoCopyCase& c = GetParam();
    TempDir dir;
    const Values& values = c.flash ? kFlashValues : kBbramValues;
    const u32 size = c.flash ? STGMEDIA_FLASH_PARTITION_SIZE : kHalf;
    auto p1 = Partition(size, values);
    auto p2 = p1;
    for (const Damage& d : c.damages) {
        p1[d.offset] ^= d.mask1;
        p2[d.offset] ^= d.mask2;
    }
    const char* file = c.flash ? STG_FLASH_FILE : STG_BBRAM_FILE;
    const auto found = c.flash ? FlashFile(p1, p2) : BbramFile(p1, p2);
    WriteHealthyStore();
    StgFileWrite(file, found);
    const std::string name = c.flash ? "FLASH" : "BBRam";
    const std::string out = StgBootCaptured();
    EXPECT_TRUE(Contains(out, "RECOVERED - KEYS LOST\n")) << out;
    EXPECT_TRUE(Contains(out, name + " Nvs: " + c.lost_line + "\n")) << out;
    // No other key is named lost.
    size_t named = 0;
    for (size_t at = out.find(" lost"); at != std::string::npos; at = out.find(" lost", at + 1)) ++named;
    EXPECT_EQ(c.lost.size(), named) << out;
    EXPECT_EQ(1, StgBootErrors(STG_ERR_KEYS_LOST));
    Values kept;
    for (const auto& v : values)
        if (std::find(c.lost.begin(), c.lost.end(), v.first) == c.lost.end()) kept.push_back(v);
    ExpectValues(c.flash ? STG_MEDIUM_FLASH : STG_MEDIUM_BBRAM, kept);
    KRN_RunAsTask([&] {
        for (const u16 key : c.lost) {
            u16 length = 0;
            EXPECT_EQ(STG_ERR_KEY_NOT_FOUND, STG_SizeGet({static_cast<u16>(c.flash ? STG_MEDIUM_FLASH : STG_MEDIUM_BBRAM), key}, &length))
                << key;
        }
    });
    ExpectFileSound(c.flash ? STG_MEDIUM_FLASH : STG_MEDIUM_BBRAM);
    EXPECT_EQ(found, StgFileBytes((std::string(file) + ".lost").c_str()));
}

// Battery-backed RAM records: 6001 @0, 6002 @10, 1101 @34, 1102 @44, 1103 @54,
// 1105 @66, 1111 @106, 1104 @146, 1106 @156, 1115 @166. Flash: 100 @0, 200 @12,
// 300 @24.
const TwoCopyCase kTwoCopyCases[] = {
    {"BbramLengthLowByteDifferentBits", false, {{46, 0x01, 0x02}}, {1102}, "key 1102 lost - no sound copy, its default applies"},
    {"BbramLengthHighByteDifferentBits", false, {{47, 0x01, 0x08}}, {1102},
     "key 1102 lost - no sound copy, its default applies"},
    {"BbramLengthOfALongRecord", false, {{68, 0x10, 0x04}}, {1105}, "key 1105 lost - no sound copy, its default applies"},
    {"BbramLengthOneCopyKeyTheOther", false, {{158, 0x01, 0}, {156, 0, 0x04}}, {1106},
     "key 1106 lost - no sound copy, its default applies"},
    {"BbramDataSameBit", false, {{164, 0x01, 0x01}}, {1106}, "key 1106 lost - no sound copy, its default applies"},
    {"BbramDataDifferentBits", false, {{120, 0x01, 0x80}}, {1111}, "key 1111 lost - no sound copy, its default applies"},
    {"BbramDataSumSameBit", false, {{58, 0x02, 0x02}}, {1103}, "key 1103 lost - no sound copy, its default applies"},
    // The header's check is one byte of sum: it shows the damage, not which
    // field took it, so the key is named as it reads, with what it may have been.
    {"BbramKeySameBit", false, {{156, 0x01, 0x01}}, {1106},
     "key 1107 (as read, or 1106) lost - its record header is damaged in both copies"},
    {"BbramKeyHighByteSameBit", false, {{45, 0x02, 0x02}}, {1102},
     "key 1614 (as read, or 1612, or 1102) lost - its record header is damaged in both copies"},
    {"BbramStatusSameBit", false, {{54 + 6, 0x01, 0x01}}, {1103},
     "key 1103 (as read) lost - its record header is damaged in both copies"},
    {"FlashLengthDifferentBits", true, {{14, 0x01, 0x04}}, {200}, "key 200 lost - no sound copy, its default applies"},
    {"FlashDataSameBit", true, {{20, 0x01, 0x01}}, {200}, "key 200 lost - no sound copy, its default applies"},
    {"FlashKeySameBit", true, {{12, 0x02, 0x02}}, {200},
     "key 202 (as read, or 200) lost - its record header is damaged in both copies"},
    {"FlashFirstRecordLength", true, {{2, 0x04, 0x20}}, {100}, "key 100 lost - no sound copy, its default applies"},
};

INSTANTIATE_TEST_SUITE_P(Table, StgTwoCopyDamage, ::testing::ValuesIn(kTwoCopyCases),
                         [](const ::testing::TestParamInfo<TwoCopyCase>& info) { return info.param.name; });

// The same stretch zeroed in both partitions: the records that stood there
// cannot be named, but their loss is said, with the file kept as found.
TEST(StgRecovery, AStretchZeroedAlikeInBothPartitionsIsALossKeptAsFound) {
    TempDir dir;
    WriteHealthyStore();
    auto bytes = StgFileBytes(STG_BBRAM_FILE);
    for (const u32 base : {0u, kHalf}) std::fill(bytes.begin() + base, bytes.begin() + base + 34, 0);  // 6001, 6002
    StgFileWrite(STG_BBRAM_FILE, bytes);
    const std::string out = StgBootCaptured();
    EXPECT_TRUE(Contains(out, "Size:131072 bytes RECOVERED - KEYS LOST\n")) << out;
    EXPECT_TRUE(Contains(out, "BBRam Nvs: records damaged alike in both partitions at 1 place(s) dropped - the keys "
                              "they held, if any, cannot be read\n"))
        << out;
    EXPECT_TRUE(Contains(out, "BBRam Nvs: the file as found is kept as STGBBRAM.BIN.lost\n")) << out;
    EXPECT_FALSE(Contains(out, "RECOVERED OK")) << out;
    EXPECT_EQ(1, StgBootErrors(STG_ERR_KEYS_LOST));
    EXPECT_EQ(bytes, StgFileBytes(STG_BBRAM_FILE ".lost"));
    const Values rest(kBbramValues.begin() + 2, kBbramValues.end());
    ExpectValues(STG_MEDIUM_BBRAM, rest);
    ExpectValues(STG_MEDIUM_FLASH, kFlashValues);
    ExpectFileSound(STG_MEDIUM_BBRAM);
}

// Nothing lost: the result says so and names no key.
class StgMissingPartition : public ::testing::TestWithParam<bool> {};

TEST_P(StgMissingPartition, IsRecoveredOkWithoutNamingKeys) {
    const bool flash = GetParam();
    const char* file = flash ? STG_FLASH_FILE : STG_BBRAM_FILE;
    TempDir dir;
    WriteHealthyStore();
    auto bytes = StgFileBytes(file);
    std::fill(bytes.begin() + (flash ? kImage : kHalf), bytes.end(), 0xFF);
    StgFileWrite(file, bytes);
    const std::string out = StgBootCaptured();
    EXPECT_TRUE(Contains(out, std::string("Size:") + (flash ? "65536" : "131072") + " bytes RECOVERED OK\n")) << out;
    EXPECT_FALSE(Contains(out, "Nvs: key")) << out;
    EXPECT_FALSE(Contains(out, "touched")) << out;
    EXPECT_EQ(0, StgBootErrors(STG_ERR_KEYS_LOST));
    ExpectValues(STG_MEDIUM_FLASH, kFlashValues);
    ExpectValues(STG_MEDIUM_BBRAM, kBbramValues);
    ExpectFileSound(flash ? STG_MEDIUM_FLASH : STG_MEDIUM_BBRAM);
    EXPECT_FALSE(std::filesystem::exists(std::string(file) + ".lost"));
}

INSTANTIATE_TEST_SUITE_P(Media, StgMissingPartition, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Flash" : "Bbram"; });

// A flipped bit early in a store of many records: only its own key is named.
TEST(StgRecovery, OneFlippedBitBeforeManyRecordsNamesOnlyItsKey) {
    TempDir dir;
    Values many;
    for (u16 k = 1; k <= 400; ++k) many.push_back({static_cast<u16>(k * 3), {static_cast<u8>(k), 7}});
    const auto p = Partition(kHalf, many);
    auto p2 = p;
    p2[10 * 10 + 2] ^= 0x01;  // the length of the eleventh record, second copy
    WriteHealthyStore();
    StgFileWrite(STG_BBRAM_FILE, BbramFile(p, p2));
    const std::string out = StgBootCaptured();
    EXPECT_TRUE(Contains(out, "Size:131072 bytes RECOVERED OK\nBBRam Nvs: key 33 restored from the other partition\n"))
        << out;
    EXPECT_FALSE(Contains(out, "touched")) << out;
    EXPECT_FALSE(Contains(out, "lost")) << out;
    EXPECT_EQ(0, StgBootErrors(STG_ERR_KEYS_LOST));
    ExpectValues(STG_MEDIUM_BBRAM, many);
}

// ---- Files that cannot be a store ----------------------------------------------------------------

struct RefusalCase {
    const char* name;
    const char* file;
    void (*make)(const char* file);
    const char* reason;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class StgRefusedFile : public ::testing::TestWithParam<RefusalCase> {};

// What a path holds, for telling whether it was touched.
std::string Snapshot(const char* path) {
    struct stat st {};
    if (::lstat(path, &st) != 0) return "missing";
    if (!S_ISREG(st.st_mode)) return "kind " + std::to_string(st.st_mode & S_IFMT);
    const auto bytes = StgFileBytes(path);
    return "file " + std::string(bytes.begin(), bytes.end());
}

TEST_P(StgRefusedFile, StartUpStopsAndNamesItAndTheFileIsLeftAsItWas) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    WriteHealthyStore();
    c.make(c.file);
    const std::string before = Snapshot(c.file);
    const auto other_file = std::strcmp(c.file, STG_FLASH_FILE) == 0 ? STG_BBRAM_FILE : STG_FLASH_FILE;
    const auto other = StgFileBytes(other_file);
    StgChild child = StgSpawn("start");
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(ERR_FATAL_EXIT_STATUS, StgWait(child));
    const auto log_bytes = StgFileBytes("child.log");
    const std::string log(log_bytes.begin(), log_bytes.end());
    const std::string label = std::strcmp(c.file, STG_FLASH_FILE) == 0 ? "Flash" : "BBRam";
    EXPECT_TRUE(Contains(log, "\n" + label + " Nvs: file " + c.file + " cannot be used - " + c.reason +
                                  "; it is left untouched\n"))
        << log;
    EXPECT_TRUE(Contains(log, "Storage file " + std::string(c.file) + " unusable - left untouched")) << log;
    EXPECT_FALSE(Contains(log, "Nvs Found")) << "nothing may be verified or repaired first\n" << log;
    EXPECT_EQ(before, Snapshot(c.file));
    EXPECT_EQ(other, StgFileBytes(other_file));
}

const RefusalCase kRefusalCases[] = {
    {"ZeroLength", STG_BBRAM_FILE, [](const char* f) { StgFileWrite(f, {}); },
     "it is shorter than a record header: 0 byte(s)"},
    {"OneByte", STG_FLASH_FILE, [](const char* f) { StgFileWrite(f, {0x64}); },
     "it is shorter than a record header: 1 byte(s)"},
    {"AllZeros", STG_BBRAM_FILE, [](const char* f) { StgFileWrite(f, std::vector<u8>(STG_BBRAM_FILE_SIZE, 0)); },
     "it holds only zero bytes"},
    {"ShortAndAllZeros", STG_FLASH_FILE, [](const char* f) { StgFileWrite(f, std::vector<u8>(4096, 0)); },
     "it holds only zero bytes"},
    // Emptied in place but for the bytes no medium uses (the identity among them).
    {"AllZerosButItsIdentity", STG_BBRAM_FILE,
     [](const char* f) {
         auto bytes = StgFileBytes(f);
         std::fill(bytes.begin(), bytes.end() - 4, 0);
         std::fill(bytes.end() - 4, bytes.end(), 0x5A);
         StgFileWrite(f, bytes);
     },
     "both its partitions hold only zero bytes"},
    {"FlashPartitionsZeroed", STG_FLASH_FILE,
     [](const char* f) {
         auto bytes = StgFileBytes(f);
         std::fill(bytes.begin(), bytes.begin() + STGMEDIA_FLASH_PARTITION_SIZE, 0);
         std::fill(bytes.begin() + kImage, bytes.begin() + kImage + STGMEDIA_FLASH_PARTITION_SIZE, 0);
         StgFileWrite(f, bytes);
     },
     "both its partitions hold only zero bytes"},
    // Only a regular file can be a store (root reads any file whatever its
    // mode); a FIFO must not hold the start-up in its open.
    {"Directory", STG_FLASH_FILE,
     [](const char* f) {
         std::filesystem::remove(f);
         std::filesystem::create_directory(f);
     },
     "it is not a regular file but a directory"},
    {"Fifo", STG_BBRAM_FILE,
     [](const char* f) {
         std::filesystem::remove(f);
         ASSERT_EQ(0, ::mkfifo(f, 0600));
     },
     "it is not a regular file but a FIFO"},
    {"Socket", STG_FLASH_FILE,
     [](const char* f) {
         std::filesystem::remove(f);
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         std::strncpy(a.sun_path, f, sizeof a.sun_path - 1);
         ASSERT_EQ(0, ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a));
         ::close(s);
     },
     "it is not a regular file but a socket"},
    // A journal that cannot be read may hold saves the file lacks.
    {"JournalIsAFifo", STG_BBRAM_FILE, [](const char*) { ASSERT_EQ(0, ::mkfifo(STG_BBRAM_JOURNAL, 0600)); },
     "its journal STGBBRAM.BIN.jnl is not a regular file"},
    {"DanglingLink", STG_BBRAM_FILE,
     [](const char* f) {
         std::filesystem::remove(f);
         std::filesystem::create_symlink("gone.BIN", f);
     },
     "it is not a regular file but a symbolic link to nothing"},
};

INSTANTIATE_TEST_SUITE_P(Table, StgRefusedFile, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// ---- Leftovers, failed saves and failed repairs ------------------------------------------------------

TEST(StgRecovery, ANewFileLeftByAKilledWriteIsRemovedAtStartUp) {
    TempDir dir;
    WriteHealthyStore();
    StgFileWrite(STG_FLASH_FILE ".new", std::vector<u8>(1000, 0x11));
    StgFileWrite(STG_BBRAM_FILE ".new", std::vector<u8>(STG_BBRAM_FILE_SIZE, 0));
    const std::string out = StgBootCaptured();
    EXPECT_TRUE(Contains(out, "bytes VERIFIED OK\nFlash")) << out;
    EXPECT_FALSE(std::filesystem::exists(STG_FLASH_FILE ".new"));
    EXPECT_FALSE(std::filesystem::exists(STG_BBRAM_FILE ".new"));
    ExpectValues(STG_MEDIUM_FLASH, kFlashValues);
    ExpectValues(STG_MEDIUM_BBRAM, kBbramValues);
}

TEST(StgRecovery, ASaveThatTheFolderRefusesSaysWhy) {
    TempDir dir;
    WriteHealthyStore();
    StgBoot();
    // The journal cannot be made where a folder stands.
    std::filesystem::create_directory(STG_BBRAM_JOURNAL);
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    KRN_RunAsTask([] {
        const u8 v[2] = {1, 2};
        EXPECT_EQ(STG_ERR_SAVE_FAILED, STG_Write({STG_MEDIUM_BBRAM, 1101}, v, 2));
    });
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contains(out, "Simulation failure: file STGBBRAM.BIN not saved: Is a directory\n")) << out;
    EXPECT_FALSE(Contains(out, "not found")) << out;
    ExpectValues(STG_MEDIUM_BBRAM, kBbramValues);
}

// A first start on a disk with no room: neither store file can be made. The
// start-up names each, with the system's reason, and every change is refused
// (33625) and says so again, until one can be made: then that change makes
// the file.
TEST(StgRecovery, AStoreFileTheStartUpCannotMakeIsNamedAndChangesWaitForIt) {
    TempDir dir;
    STGMEDIA_SaveFailuresInject(3);  // the start-up's two files, then one change
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    static char arg0[] = "stg_test";
    static char* argv[] = {arg0, nullptr};
    KRN_Boot(1, argv, [](void* memory) {
        NUC_Initialize(memory);
        STG_SavesHold();  // as the firmware's start-up: the files are made once, at its end
        STG_Initialize(4096);
        STG_SavesRelease();
    }, KRN_CLOCK_VIRTUAL);
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    for (const char* line : {"Flash Simulation failure: cannot create file STGFLS.BIN: No space left on device - "
                             "changes are refused (33625) until it can be\n",
                             "BBRam Simulation failure: cannot create file STGBBRAM.BIN: No space left on device - "
                             "changes are refused (33625) until it can be\n"})
        EXPECT_TRUE(Contains(out, line)) << out;
    EXPECT_FALSE(Contains(out, "not saved")) << out;
    EXPECT_FALSE(std::filesystem::exists(STG_BBRAM_FILE));
    const u8 v[2] = {1, 2};
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    KRN_RunAsTask([&] { EXPECT_EQ(STG_ERR_SAVE_FAILED, STG_Write({STG_MEDIUM_BBRAM, 1101}, v, 2)); });
    std::fflush(stdout);
    EXPECT_TRUE(Contains(::testing::internal::GetCapturedStdout(), "cannot create file STGBBRAM.BIN"));
    KRN_RunAsTask([&] { EXPECT_EQ(0, STG_Write({STG_MEDIUM_BBRAM, 1101}, v, 2)); });
    EXPECT_EQ(std::filesystem::file_size(STG_BBRAM_FILE), STG_BBRAM_FILE_SIZE);
}

TEST(StgRecovery, AFailedRepairLeavesTheFileAsItWas) {
    TempDir dir;
    // Both copies hold the same bad record and a tail that is not erased; the
    // repair's save fails: nothing may be written.
    auto p = Partition(kHalf, kBbramValues);
    p[10 + 8] ^= 1;
    p[kHalf - 5] = 0;
    const auto file = BbramFile(p, p);
    StgFileWrite(STG_BBRAM_FILE, file);
    STG_OptionsWord &= ~STG_OPT_BBRAM_FATAL;
    STGMEDIA_SaveFailuresInject(100);
    const std::string out = StgBootCaptured();
    EXPECT_FALSE(Contains(out, "RECOVERED")) << out;
    EXPECT_EQ(file, StgStoredBytes(STG_MEDIUM_BBRAM));
}

TEST(StgRecovery, AFailedOptimisationLeavesTheFileAsItWas) {
    TempDir dir;
    WriteHealthyStore();
    StgBoot();
    const auto file = StgStoredBytes(STG_MEDIUM_BBRAM);
    KRN_RunAsTask([] {
        // Damage both copies of a record in memory and leave a tail to repair:
        // the optimisation's verification repairs the tail, then fails.
        STGCORE_Medium& m = STGAPI_Bbram;
        for (u8* base : m.base) {
            base[10 + 8] ^= 1;
            base[m.size - 5] = 0;
        }
        EXPECT_EQ(STG_ERR_DATA_CHECKSUM, STG_Optimize(STG_MEDIUM_BBRAM));
    });
    EXPECT_EQ(file, StgStoredBytes(STG_MEDIUM_BBRAM));
}

// ---- Saves held while the firmware starts ----------------------------------------------------------

u32 g_saves_before_release = 0;
u32 g_saves_after_release = 0;
bool g_on_disk_before_release = true;

void StartUpWithHeldSaves(void* memory) {
    StgStartUp(memory);
    STG_SavesHold();
    STG_SavesHold();  // holds nest
    const u32 before = STGMEDIA_SavesMade();
    for (u16 k = 1; k <= 40; ++k) {
        const u8 v[4] = {static_cast<u8>(k), 1, 2, 3};
        const u16 medium = k % 2 ? STG_MEDIUM_BBRAM : STG_MEDIUM_FLASH;
        ERR_NOFAIL(STG_Write({medium, k}, v, 4), "STGTEST");
    }
    STG_SavesRelease();
    g_saves_before_release = STGMEDIA_SavesMade() - before;
    StgFileMedium disk(STG_MEDIUM_BBRAM);
    u8 restored = 0;
    disk.Verify(&restored);
    g_on_disk_before_release = !disk.rig->Read(1).empty();
    STG_SavesRelease();
    g_saves_after_release = STGMEDIA_SavesMade() - before;
}

TEST(StgRecovery, ChangesHeldAtStartUpAreSavedOncePerFile) {
    TempDir dir;
    static char arg0[] = "stg_test";
    static char* argv[] = {arg0, nullptr};
    KRN_Boot(1, argv, StartUpWithHeldSaves, KRN_CLOCK_VIRTUAL);
    EXPECT_EQ(0u, g_saves_before_release);
    EXPECT_FALSE(g_on_disk_before_release);
    EXPECT_EQ(2u, g_saves_after_release);
    StgFileMedium flash(STG_MEDIUM_FLASH);
    StgFileMedium bbram(STG_MEDIUM_BBRAM);
    u8 restored = 0;
    ASSERT_EQ(0, flash.Verify(&restored));
    ASSERT_EQ(0, bbram.Verify(&restored));
    EXPECT_EQ(std::vector<u8>({40, 1, 2, 3}), flash.rig->Read(40));
    EXPECT_EQ(std::vector<u8>({39, 1, 2, 3}), bbram.rig->Read(39));
    // Once the firmware runs, a hold changes nothing: every change is saved.
    KRN_RunAsTask([] {
        NU_Sleep(2);
        STG_SavesHold();
        const u32 before = STGMEDIA_SavesMade();
        const u8 v[4] = {9, 9, 9, 9};
        ASSERT_EQ(0, STG_Write({STG_MEDIUM_BBRAM, 500}, v, 4));
        EXPECT_EQ(before + 1, STGMEDIA_SavesMade());
        EXPECT_EQ(0, STG_SavesRelease());
    });
}

}  // namespace
