// The yfs monitor commands on the whole firmware: a working directory as long
// as a path may be, and a relative name typed after it.
#include <gtest/gtest.h>

#include <string>

#include "Core/YFS/YFS.h"
#include "support/FIRMWAREBOOT.h"

namespace {

class YfsMop : public FirmwareTest {
  protected:
    void SetUp() override { FwBoot(); }
};

TEST_F(YfsMop, ANameAfterAWorkingDirectoryThatFillsThePathIsRefused) {
    Command("access field");
    // Seven levels of 31-character names and one of 30: 255 characters.
    std::string path;
    for (int level = 0; level < 8; ++level) {
        const std::string name(level < 7 ? 31 : 30, static_cast<char>('a' + level));
        EXPECT_HAS(Command("yfs md " + name), "*** Command Complete");
        EXPECT_HAS(Command("yfs cd " + name), "*** Command Complete");
        path += "/" + name;
    }
    ASSERT_EQ(static_cast<std::size_t>(YFS_PATH_MAX - 1), path.size());
    EXPECT_HAS(Command("yfs cd x"), "*** Command Failed");
    // The working directory stays where it was.
    EXPECT_HAS(Command("yfs cd .."), "*** Command Complete");
    EXPECT_HAS(Command("yfs cd " + std::string(30, 'h')), "*** Command Complete");
}

TEST_F(YfsMop, AFixedFolderIsNotTheUsersToRemove) {
    Command("access field");
    YFS_DirListing fixed = {};
    fixed.kind = YFS_KIND_FIXED_DIR;
    ASSERT_EQ(YFS_DirMake("/fixed", 0, nullptr, &fixed), 0);
    EXPECT_HAS(Command("yfs rd fixed"), "*** Command Failed: 46516");
    EXPECT_HAS(Command("yfs dir"), "<DIR> fixed\n");
}

}  // namespace
