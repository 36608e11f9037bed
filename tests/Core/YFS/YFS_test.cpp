/*
 * Exercises the file system through its public calls against a volume of 5120 free bytes, handed
 * out in 512-byte clusters. SetUp rebuilds the tree before each test, and table-driven tests that
 * need a fresh volume rebuild it again per row. Most tests create an entry, open a handle on it,
 * act through the handle, and then check both the returned status and what is left: free bytes,
 * free entries, file size or directory listing. Failed calls matter as much as successful ones
 * here, since they are expected to leave the volume and the caller's working directory as they
 * were.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/FWD/FWDPRIV.h"
#include "Core/YFS/YFS.h"
#include "Core/YFS/YFSPRIV.h"
#include "support/FWDIMAGE.h"
#include "support/TEMPDIR.h"

namespace {

class YfsTest : public ::testing::Test {
  protected:
    void SetUp() override { YFSCORE_TreeBuild(); }

    // The four outputs are filled in the order free entries, total entries, free bytes, total
    // bytes. The two helpers differ only in which one they return, so keep that order in step with
    // YFS_SpaceInfoGet.
    static u32 FreeBytes() {
        u32 fe, te, fb, tb;
        YFS_SpaceInfoGet(&fe, &te, &fb, &tb);
        return fb;
    }
    static u32 FreeEntries() {
        u32 fe, te, fb, tb;
        YFS_SpaceInfoGet(&fe, &te, &fb, &tb);
        return fe;
    }
    // Lists a directory in the order YFS_DirRead yields it, which callers compare exactly. The
    // status that ends the loop must be YFS_ERR_NO_MORE_ENTRIES, so a read that breaks off with
    // another error fails the test instead of passing as a shorter list.
    static std::vector<std::string> Names(const char* path) {
        std::vector<std::string> names;
        YFS_DirHandle* h = nullptr;
        EXPECT_EQ(YFS_DirOpen(&h, path), 0);
        YFS_DirListing l;
        u16 status;
        while ((status = YFS_DirRead(h, &l)) == 0) names.emplace_back(l.name);
        EXPECT_EQ(status, YFS_ERR_NO_MORE_ENTRIES);
        YFS_DirClose(h);
        return names;
    }

    TempDir dir_;
};

TEST_F(YfsTest, WritesTakeExactlyTheClustersTheyNeed) {
    struct Case {
        u32 length;
        u16 status;
        u32 free_after;
    };
    // Free space falls by whole clusters: 1 byte takes one (5120 - 512 = 4608), 513 takes two
    // (4096), and 5119 takes all ten. 5121 would need an eleventh, so the write fails, all 5120
    // bytes stay free and the size stays 0. A zero-length write succeeds without taking a cluster.
    const Case cases[] = {
        {0, 0, 5120}, {1, 0, 4608}, {512, 0, 4608}, {513, 0, 4096}, {5119, 0, 0}, {5120, 0, 0}, {5121, YFS_ERR_MEDIA_FULL, 5120},
    };
    std::vector<u8> data(6000, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // Each row needs the full 5120 bytes and no existing /f. The rebuild provides both, which
        // is why the handle from the row before is not closed.
        YFSCORE_TreeBuild();
        ASSERT_EQ(YFS_FileCreate("/f", 0, nullptr, nullptr), 0);
        YFS_FileHandle h{};
        ASSERT_EQ(YFS_FileOpen(&h, "/f", 0, nullptr, YFS_MODE_READ | YFS_MODE_WRITE), 0);
        u32 count = 99;
        EXPECT_EQ(YFS_FileWrite(&h, data.data(), c.length, &count), c.status);
        EXPECT_EQ(FreeBytes(), c.free_after);
        u32 size = 0;
        YFS_FileSizeGet(&h, &size);
        EXPECT_EQ(size, c.status == 0 ? c.length : 0);
    }
}

TEST_F(YfsTest, AFailedExtensionGivesBackWhatItTook) {
    std::vector<u8> data(5120, 1);
    ASSERT_EQ(YFS_FileCreate("/a", 0, nullptr, nullptr), 0);
    ASSERT_EQ(YFS_FileCreate("/b", 0, nullptr, nullptr), 0);
    YFS_FileHandle a{}, b{};
    ASSERT_EQ(YFS_FileOpen(&a, "/a", 0, nullptr, YFS_MODE_WRITE), 0);
    ASSERT_EQ(YFS_FileOpen(&b, "/b", 0, nullptr, YFS_MODE_WRITE), 0);
    u32 count;
    ASSERT_EQ(YFS_FileWrite(&a, data.data(), 3000, &count), 0);  // 6 clusters
    // After /a takes 6 clusters, 4 are left (2048 bytes). 2100 bytes need 5, so the write fails,
    // and the 4 it could have had must still be free. The 2048-byte write that follows fits only
    // if none of them leaked and the position of b is still 0.
    EXPECT_EQ(YFS_FileWrite(&b, data.data(), 2100, &count), YFS_ERR_MEDIA_FULL);
    EXPECT_EQ(FreeBytes(), 2048u);
    EXPECT_EQ(YFS_FileWrite(&b, data.data(), 2048, &count), 0);
    EXPECT_EQ(FreeBytes(), 0u);
}

TEST_F(YfsTest, ReadsAcrossClustersAndStopsAtTheEnd) {
    std::vector<u8> data(1300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 7);
    ASSERT_EQ(YFS_FileCreate("/f", 0, nullptr, nullptr), 0);
    YFS_FileHandle h{};
    ASSERT_EQ(YFS_FileOpen(&h, "/f", 0, nullptr, YFS_MODE_READ | YFS_MODE_WRITE), 0);
    u32 count;
    ASSERT_EQ(YFS_FileWrite(&h, data.data(), 1300, &count), 0);
    // Reading from 500 passes the cluster boundaries at 512 and 1024. Of the 2000 bytes asked for,
    // 1300 - 500 = 800 exist, and that short read still succeeds. Only the next read, with nothing
    // left, reports the end of the file.
    EXPECT_EQ(YFS_FileSeek(&h, 500, YFS_SEEK_SET), 500);
    std::vector<u8> back(2000, 0);
    ASSERT_EQ(YFS_FileRead(&h, back.data(), 2000, &count), 0);
    EXPECT_EQ(count, 800u);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 800, data.begin() + 500));
    EXPECT_EQ(YFS_FileRead(&h, back.data(), 1, &count), YFS_ERR_END_OF_FILE);

    // This second open works while h is still open because neither asks for exclusive use. The
    // write is then refused because of the mode the handle was opened with, not because of the
    // file.
    YFS_FileHandle ro{};
    ASSERT_EQ(YFS_FileOpen(&ro, "/f", 0, nullptr, YFS_MODE_READ), 0);
    EXPECT_EQ(YFS_FileWrite(&ro, data.data(), 1, &count), YFS_ERR_WRITE_NOT_ALLOWED);
}

TEST_F(YfsTest, SeekClampsToTheFile) {
    std::vector<u8> data(300, 0);
    ASSERT_EQ(YFS_FileCreate("/f", 0, nullptr, nullptr), 0);
    YFS_FileHandle h{};
    ASSERT_EQ(YFS_FileOpen(&h, "/f", 0, nullptr, YFS_MODE_WRITE), 0);
    u32 count;
    ASSERT_EQ(YFS_FileWrite(&h, data.data(), 300, &count), 0);
    struct Case {
        s32 start;
        s32 offset;
        u16 origin;
        s32 expected;
    };
    // The result is the new position, held between 0 and the size of 300. From 100, an offset of
    // -150 would give -50 and becomes 0; 5 past the end would give 305 and becomes 300. The last
    // row passes an origin of 9, which is none of the named ones, and ends at 300 as well.
    const Case cases[] = {
        {100, -10, YFS_SEEK_SET, 0},   {100, 400, YFS_SEEK_SET, 300}, {100, 50, YFS_SEEK_SET, 50},
        {100, -150, YFS_SEEK_CUR, 0},  {100, 400, YFS_SEEK_CUR, 300}, {100, 20, YFS_SEEK_CUR, 120},
        {100, -10, YFS_SEEK_END, 290}, {100, -400, YFS_SEEK_END, 0},  {100, 5, YFS_SEEK_END, 300},
        {100, 5, 9, 300},
    };
    for (const Case& c : cases) {
        // Puts the position back to a known start, so that a YFS_SEEK_CUR row doesn't depend on
        // where the previous row ended.
        YFS_FileSeek(&h, c.start, YFS_SEEK_SET);
        EXPECT_EQ(YFS_FileSeek(&h, c.offset, c.origin), c.expected) << c.offset << " from " << c.origin;
    }
    // A handle that was not opened gets -1, which can't be mistaken for a position because valid
    // ones start at 0.
    YFS_FileHandle stranger{};
    EXPECT_EQ(YFS_FileSeek(&stranger, 0, YFS_SEEK_SET), -1);
}

TEST_F(YfsTest, ExclusiveOpensConflict) {
    ASSERT_EQ(YFS_FileCreate("/f", 0, nullptr, nullptr), 0);
    struct Case {
        u16 first;
        u16 second;
        u16 status;
    };
    // Exclusive use conflicts in both directions: an exclusive open fails if the file is already
    // open, even just for reading, and any later open fails while an exclusive one is held.
    const Case cases[] = {
        {YFS_MODE_READ, YFS_MODE_READ, 0},
        {YFS_MODE_READ, YFS_MODE_READ | YFS_MODE_EXCLUSIVE, YFS_ERR_EXCLUSIVE_OPEN},
        {YFS_MODE_WRITE | YFS_MODE_EXCLUSIVE, YFS_MODE_READ, YFS_ERR_EXCLUSIVE_OPEN},
        {YFS_MODE_READ | YFS_MODE_EXCLUSIVE, YFS_MODE_READ | YFS_MODE_EXCLUSIVE, YFS_ERR_EXCLUSIVE_OPEN},
    };
    for (const Case& c : cases) {
        YFS_FileHandle a{}, b{};
        ASSERT_EQ(YFS_FileOpen(&a, "f", 1, "/", c.first), 0);
        EXPECT_EQ(YFS_FileOpen(&b, "f", 1, "/", c.second), c.status);
        YFS_FileClose(&a);
        // Close b only if it was opened. A handle left open here would make the exclusive rows
        // that follow fail for the wrong reason.
        if (c.status == 0) YFS_FileClose(&b);
    }
    YFS_FileHandle a{};
    EXPECT_EQ(YFS_FileClose(&a), YFS_ERR_INVALID_HANDLE);
}

TEST_F(YfsTest, PathsResolveThroughTheTree) {
    ASSERT_EQ(YFS_DirMake("/d", 0, nullptr, nullptr), 0);
    ASSERT_EQ(YFS_DirMake("e", 1, "/d", nullptr), 0);
    ASSERT_EQ(YFS_FileCreate("/d/e/f", 0, nullptr, nullptr), 0);
    EXPECT_EQ(YFS_DirMake("/d", 0, nullptr, nullptr), 0);  // already there: nothing done
    struct Case {
        const char* path;
        u16 status;
    };
    // With 0 as the third argument the path is taken from the root. Case is ignored and the
    // leading slash may be left out, but a bare name, an empty level or a trailing slash is
    // invalid. A missing directory on the way gives YFS_ERR_PATH_NOT_FOUND, a missing last name
    // YFS_ERR_NOT_FOUND.
    const Case cases[] = {
        {"/d/e/f", 0},
        {"/D/E/F", 0},
        {"d/e/f", 0},
        {"f", YFS_ERR_INVALID_PATH},
        {"/d//f", YFS_ERR_INVALID_PATH},
        {"/d/e/", YFS_ERR_INVALID_PATH},
        {"/x/f", YFS_ERR_PATH_NOT_FOUND},
        {"/d/e/g", YFS_ERR_NOT_FOUND},
        {"/d/e", YFS_ERR_NOT_FOUND},  // a directory is not a file
    };
    for (const Case& c : cases) {
        YFS_FileHandle h{};
        EXPECT_EQ(YFS_FileOpen(&h, c.path, 0, nullptr, YFS_MODE_READ), c.status) << c.path;
        if (c.status == 0) YFS_FileClose(&h);
    }
    EXPECT_EQ(YFS_FileCreate("/d/e/F", 0, nullptr, nullptr), YFS_ERR_EXISTS);
    EXPECT_EQ(YFS_DirRemove("/d", 0, nullptr), YFS_ERR_SUBDIR_NOT_DELETED);
    EXPECT_EQ(YFS_DirRemove("/", 0, nullptr), YFS_ERR_DELETE_NOT_ALLOWED);
    EXPECT_EQ(Names("/d/e"), (std::vector<std::string>{"f"}));

    // YFS_DirChange edits this buffer in place, so it has the full path size. Going up from the
    // root succeeds and stays there, and a failed change leaves the text untouched.
    char wd[YFS_PATH_MAX] = "/";
    EXPECT_EQ(YFS_DirChange("..", wd), 0);
    EXPECT_STREQ(wd, "/");
    EXPECT_EQ(YFS_DirChange("/d/e", wd), 0);
    EXPECT_EQ(YFS_DirChange("..", wd), 0);
    EXPECT_STREQ(wd, "/d");
    EXPECT_EQ(YFS_DirChange("/d/e/f", wd), YFS_ERR_NOT_FOUND);
    EXPECT_STREQ(wd, "/d");
}

TEST_F(YfsTest, AFixedFolderGoesOnlyByItsOwnersRemovalAndOnlyWhenEmpty) {
    YFS_DirListing fixed = {};
    fixed.kind = YFS_KIND_FIXED_DIR;
    struct Case {
        const char* what;
        const YFS_DirListing* templ;
        bool file;
        bool owner;
        u16 status;
    };
    const Case cases[] = {
        {"fixed, user", &fixed, false, false, YFS_ERR_SUBDIR_NOT_DELETED},
        {"fixed, owner", &fixed, false, true, 0},
        {"fixed with a file, owner", &fixed, true, true, YFS_ERR_SUBDIR_NOT_DELETED},
        {"ordinary, owner", nullptr, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        YFSCORE_TreeBuild();
        ASSERT_EQ(YFS_DirMake("/Download", 0, nullptr, nullptr), 0);
        ASSERT_EQ(YFS_DirMake("/Download/CV2", 0, nullptr, c.templ), 0);
        if (c.file) {
            ASSERT_EQ(YFS_FileCreate("/Download/CV2/head.bin", 0, nullptr, nullptr), 0);
        }
        // The user's route is YFS_DirRemove and the owner's is YFS_FixedDirRemove. The owner's
        // call also removes ordinary folders, but neither gets past a folder that still holds a
        // file.
        const u16 status = c.owner ? YFS_FixedDirRemove("/Download/CV2", 0, nullptr)
                                   : YFS_DirRemove("CV2", 1, "/Download");
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(Names("/Download"), c.status == 0 ? std::vector<std::string>{} : std::vector<std::string>{"CV2"});
    }
    // The root is a fixed folder too, and nobody's to remove.
    EXPECT_EQ(YFS_FixedDirRemove("/", 0, nullptr), YFS_ERR_DELETE_NOT_ALLOWED);
}

TEST_F(YfsTest, DeleteRenameAndEntryExhaustion) {
    // Deleting a file that doesn't exist counts as success, so callers need not check for it
    // first.
    EXPECT_EQ(YFS_FileDelete("/none", 0, nullptr), 0);
    ASSERT_EQ(YFS_FileCreate("/f", 0, nullptr, nullptr), 0);
    YFS_FileHandle h{};
    ASSERT_EQ(YFS_FileOpen(&h, "/f", 0, nullptr, YFS_MODE_WRITE), 0);
    u32 count;
    ASSERT_EQ(YFS_FileWrite(&h, "abc", 3, &count), 0);
    // An open handle blocks both delete and rename, each with its own error. The same rename
    // succeeds once the handle is closed.
    EXPECT_EQ(YFS_FileDelete("/f", 0, nullptr), YFS_ERR_DELETE_NOT_ALLOWED);
    EXPECT_EQ(YFS_Rename("/f", 0, nullptr, "g"), YFS_ERR_RENAME);
    YFS_FileClose(&h);
    EXPECT_EQ(YFS_Rename("/f", 0, nullptr, "g"), 0);
    ASSERT_EQ(YFS_FileCreate("/h", 0, nullptr, nullptr), 0);
    // "G" collides with the existing "g" because names are compared without regard to case. The
    // new name is a plain name, not a path, so "a/b" is refused.
    EXPECT_EQ(YFS_Rename("/h", 0, nullptr, "G"), YFS_ERR_EXISTS);
    EXPECT_EQ(YFS_Rename("/h", 0, nullptr, "a/b"), YFS_ERR_INVALID_PATH);
    EXPECT_EQ(YFS_FileDelete("/g", 0, nullptr), 0);
    EXPECT_EQ(FreeBytes(), 5120u);

    while (FreeEntries() > 0) ASSERT_EQ(YFS_FileCreate(("/n" + std::to_string(FreeEntries())).c_str(), 0, nullptr, nullptr), 0);
    // Files and directories draw on the same pool of entries. The loop above uses the falling
    // count as the file name, which keeps the names unique while it empties the pool.
    EXPECT_EQ(YFS_FileCreate("/more", 0, nullptr, nullptr), YFS_ERR_NO_FREE_ENTRY);
    EXPECT_EQ(YFS_DirMake("/more", 0, nullptr, nullptr), YFS_ERR_NO_FREE_ENTRY);
}

TEST_F(YfsTest, FirmwareComponentsAreReadOnlyFiles) {
    FwdImage::Image image;
    image.Put(0, 10, "BOOT.BIN", FwdImage::Image::Address(1), 4000);
    image.Put(1, 11, "APP.BIN", 0xFFFFFFFF);
    image.Write();
    FWDCORE_Load();
    // SetUp built the tree before the image was loaded, so it has to be built again for the
    // components to appear in the root.
    YFSCORE_TreeBuild();
    EXPECT_EQ(Names("/"), (std::vector<std::string>{"BOOT.BIN", "APP.BIN"}));
    YFS_FileHandle h{};
    ASSERT_EQ(YFS_FileOpen(&h, "/boot.bin", 0, nullptr, YFS_MODE_READ | YFS_MODE_EXCLUSIVE), 0);
    YFS_DirListing info;
    ASSERT_EQ(YFS_FileInfoGet(&h, &info), 0);
    EXPECT_EQ(info.kind, YFS_KIND_FIRMWARE);
    EXPECT_EQ(info.size, 4000u);
    EXPECT_EQ(info.component_id, 10);
    u8 byte;
    u32 count;
    // Opening the component and asking for its details both work, yet reading its contents gives
    // YFS_ERR_FAT_INTEGRITY despite the size of 4000.
    EXPECT_EQ(YFS_FileRead(&h, &byte, 1, &count), YFS_ERR_FAT_INTEGRITY);
    EXPECT_EQ(YFS_FileWrite(&h, &byte, 1, &count), YFS_ERR_WRITE_NOT_ALLOWED);
    // Close first: an open file refuses deletion with YFS_ERR_DELETE_NOT_ALLOWED, which would hide
    // the firmware-specific error expected next.
    YFS_FileClose(&h);
    EXPECT_EQ(YFS_FileDelete("/BOOT.BIN", 0, nullptr), YFS_ERR_FIRMWARE_DELETE);
    EXPECT_EQ(YFS_Rename("/BOOT.BIN", 0, nullptr, "x"), YFS_ERR_INVALID_ATTRIBUTE);
}

}  // namespace
