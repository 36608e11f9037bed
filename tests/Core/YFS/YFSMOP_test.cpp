// The yfs monitor commands on the whole firmware: a working directory as long
// as a path may be, a relative name typed after it, and the listing's times
// on a 12-hour clock.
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

// Midnight's hour prints as 00am and noon's as 12pm: hours above 12 lose 12,
// and "pm" starts at 12.
TEST_F(YfsMop, DirListsTimesOnATwelveHourClock) {
    const struct {
        u8 hour;
        const char* line;
    } rows[] = {
        {0, "03/04/2026  00:07am           <DIR> h0\n"},  {11, "03/04/2026  11:07am           <DIR> h11\n"},
        {12, "03/04/2026  12:07pm           <DIR> h12\n"}, {13, "03/04/2026  01:07pm           <DIR> h13\n"},
        {23, "03/04/2026  11:07pm           <DIR> h23\n"},
    };
    for (const auto& r : rows) {
        YFS_DirListing stamp = {};
        stamp.kind = YFS_KIND_DIR;
        stamp.year = 2026;
        stamp.month = 4;
        stamp.day = 3;
        stamp.hour = r.hour;
        stamp.minute = 7;
        ASSERT_EQ(YFS_DirMake(("/h" + std::to_string(r.hour)).c_str(), 0, nullptr, &stamp), 0);
    }
    const std::string out = Command("yfs dir");
    for (const auto& r : rows) EXPECT_HAS(out, r.line) << "hour " << static_cast<int>(r.hour);
}

}  // namespace
