/*
 * Checks how a directory of entries is loaded from its file, walked, validated and compacted. The
 * tests mostly lay out a file with Image, call FWDCORE_Load to bring it into memory, and then
 * question the loaded state through the FWD_ calls. The startup status is what the load itself
 * found. FWD_Validate goes further, deleting bad entries and saving the result. Where a change
 * must have been saved, the test reads the file back or loads it again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Core/FWD/FWD.h"
#include "Core/FWD/FWDPRIV.h"
#include "support/FWDIMAGE.h"
#include "support/TEMPDIR.h"

namespace {

using FwdImage::Image;

// Gives an empty vector when the file cannot be opened, so callers assert the size before they
// index into it.
std::vector<u8> ReadFile() {
    std::vector<u8> out;
    std::FILE* f = std::fopen(FWD_FILE_NAME, "rb");
    if (f == nullptr) return out;
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<u8>(c));
    std::fclose(f);
    return out;
}

// Any non-zero status ends the walk, but only the end of the table is accepted. An empty directory
// answers FWD_ERR_EMPTY_SECTOR instead and would fail here.
std::vector<std::string> Listing() {
    std::vector<std::string> names;
    u32 address = 0;
    FWD_EntryInfo info;
    u16 status = FWD_EntryFirst(&address, &info);
    while (status == 0) {
        names.emplace_back(FWD_EntryName(&info));
        status = FWD_EntryNext(&address, &info);
    }
    EXPECT_EQ(status, FWD_ERR_END_OF_TABLE);
    return names;
}

class FwdTest : public ::testing::Test {
  protected:
    TempDir dir_;
};

TEST_F(FwdTest, MissingFileIsErasedFlashThatValidatesEmpty) {
    FWDCORE_Load();
    EXPECT_EQ(FWDCORE_StartupStatusGet(), FWD_ERR_NOT_VALIDATED);
    FWD_VersionInfo version;
    u16 size = 0;
    EXPECT_EQ(FWD_VersionGet(&version, &size), FWD_ERR_NOT_VALIDATED);

    EXPECT_EQ(FWD_Validate(), 0);
    std::vector<u8> file = ReadFile();
    ASSERT_EQ(file.size(), FWD_FILE_SIZE);
    EXPECT_EQ(file[FWD_DIR_HEADER_OFFSET], 0);
    EXPECT_EQ(file[FWD_DIR_HEADER_OFFSET + 4], 0x0A);  // 0x000A0000 little-endian
    ASSERT_EQ(FWD_VersionGet(&version, &size), 0);
    EXPECT_EQ(size, 22);
    EXPECT_EQ(static_cast<u32>(version.total_entries), 0u);
    EXPECT_EQ(static_cast<u32>(version.start_address), FWD_DIR_SECTOR_ADDRESS);
    u32 address;
    FWD_EntryInfo info;
    EXPECT_EQ(FWD_EntryFirst(&address, &info), FWD_ERR_EMPTY_SECTOR);
}

TEST_F(FwdTest, WalksFindsAndCountsASoundDirectory) {
    Image image;
    image.Put(0, 10, "BOOT", Image::Address(1));
    image.Put(1, 11, "APP", Image::Address(2));
    // A next address of 0xFFFFFFFF ends the chain.
    image.Put(2, 12, "FPGA", 0xFFFFFFFF);
    image.Write();
    FWDCORE_Load();
    ASSERT_EQ(FWDCORE_StartupStatusGet(), 0);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"BOOT", "APP", "FPGA"}));

    u32 address;
    FWD_EntryInfo info;
    ASSERT_EQ(FWD_EntryFind(11, &address, &info), 0);
    EXPECT_EQ(address, Image::Address(1));
    EXPECT_EQ(info.major, 3);
    EXPECT_EQ(FWD_EntryFind(99, &address, &info), FWD_ERR_NOT_FOUND);

    // One byte past the start of slot 0 is not where an entry begins, so it is refused as a
    // handle.
    u32 bogus = Image::Address(0) + 1;
    EXPECT_EQ(FWD_EntryNext(&bogus, &info), FWD_ERR_INVALID_HANDLE);
}

// Loading only reports the clash of the two entries with id 10. Validation resolves it by keeping
// the earlier one, which leaves two entries in total and one counted as deleted.
TEST_F(FwdTest, DuplicatesFailStartupAndValidationDeletesTheSecond) {
    Image image;
    image.Put(0, 10, "FIRST", Image::Address(1));
    image.Put(1, 10, "SECOND", Image::Address(2));
    image.Put(2, 12, "OTHER", 0xFFFFFFFF);
    image.Write();
    FWDCORE_Load();
    EXPECT_EQ(FWDCORE_StartupStatusGet(), FWD_ERR_DUPLICATES);
    EXPECT_EQ(FWD_ValidatedGet(), 0);

    ASSERT_EQ(FWD_Validate(), 0);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"FIRST", "OTHER"}));
    // The deletion reached the file.
    FWDCORE_Load();
    EXPECT_EQ(FWDCORE_StartupStatusGet(), 0);
    FWD_VersionInfo version;
    ASSERT_EQ(FWD_VersionGet(&version, nullptr), 0);
    EXPECT_EQ(static_cast<u32>(version.total_entries), 2u);
    EXPECT_EQ(static_cast<u32>(version.deleted_entries), 1u);
}

TEST_F(FwdTest, BadEntriesAreDeletedAndOptimiseCompactsAndRelinks) {
    Image image;
    image.Put(0, 10, "BADCHECK", Image::Address(1));
    image.Entry(0)->check ^= 0x55;
    image.Put(1, 11, "GOOD", Image::Address(2));
    // The checksum is spoiled and the entry sealed again, so its check is right and the checksum
    // alone condemns it. BADCHECK covers the opposite case.
    image.Put(2, 12, "BADSUM", Image::Address(3));
    image.Entry(2)->checksum ^= 1;
    Image::Seal(*image.Entry(2));
    image.Put(3, 13, "LAST", 0xFFFFFFFF);
    image.Write();
    FWDCORE_Load();
    ASSERT_EQ(FWDCORE_StartupStatusGet(), 0);

    ASSERT_EQ(FWD_Validate(), 0);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"GOOD", "LAST"}));

    ASSERT_EQ(FWD_Optimize(), 0);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"GOOD", "LAST"}));
    u32 address;
    FWD_EntryInfo info;
    ASSERT_EQ(FWD_EntryFind(13, &address, &info), 0);
    // LAST moves from slot 3 to slot 1, directly behind GOOD, which now fills slot 0.
    EXPECT_EQ(address, Image::Address(1));  // moved to the start of the table
    std::vector<u8> file = ReadFile();
    ASSERT_EQ(file.size(), FWD_FILE_SIZE);
    FWD_DirEntry first;
    std::memcpy(&first, file.data() + FWD_DIR_HEADER_OFFSET + FWD_DIR_HEADER_SIZE, sizeof first);
    EXPECT_EQ(static_cast<u32>(first.next), Image::Address(1));
    // Sealing a copy recomputes its check, so equality proves that the stored check covers the
    // changed next address.
    FWD_DirEntry copy = first;
    Image::Seal(copy);
    EXPECT_EQ(copy.check, first.check);  // entries are resealed
}

TEST_F(FwdTest, FailedSaveReportsAnErrorAndChangesNothing) {
    Image image;
    // Both entries share id 10, which gives validation a deletion that it has to save.
    image.Put(0, 10, "ONE", Image::Address(1));
    image.Put(1, 10, "TWO", 0xFFFFFFFF);
    image.Write();
    FWDCORE_Load();
    // Make the file impossible to replace.
    ASSERT_EQ(std::remove(FWD_FILE_NAME), 0);
    // A directory that is not empty can be neither opened for writing nor replaced by a rename.
    ASSERT_EQ(mkdir(FWD_FILE_NAME, 0755), 0);
    std::string sub = std::string(FWD_FILE_NAME) + "/x";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);

    EXPECT_EQ(FWD_Validate(), FWD_ERR_SYNC);
    EXPECT_EQ(FWD_ValidatedGet(), 0);
}

TEST_F(FwdTest, FileOfAnotherLengthIsIgnored) {
    Image image;
    image.Put(0, 10, "ONE", 0xFFFFFFFF);
    image.Write();
    FWDCORE_Load();
    ASSERT_EQ(FWDCORE_StartupStatusGet(), 0);
    std::FILE* f = std::fopen(FWD_FILE_NAME, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("short", f);
    std::fclose(f);
    FWDCORE_Load();  // the images stay as they were
    EXPECT_EQ(FWDCORE_StartupStatusGet(), 0);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"ONE"}));
}

}  // namespace
