// FTP drops into the head's download folder: refused and deleted unless the
// name, the link and the file all pass; every refusal reaches the progress.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/YFS/YFS.h"
#include "Core/YFS/YFSPRIV.h"
#include "Head/HIM/HIMPRIV.h"
#include "support/TEMPDIR.h"

// Every progress report of a head download in this test program.
std::vector<u32> g_drop_progress;
void TARNXTELNET_HeadDownloadProgress(u32, u32 value) { g_drop_progress.push_back(value); }

namespace {

class FtpDropTest : public ::testing::Test {
  protected:
    void SetUp() override {
        YFSCORE_TreeBuild();
        ASSERT_EQ(YFS_DirMake("/Download", 0, nullptr, nullptr), 0);
        ASSERT_EQ(YFS_DirMake("/Download/CV2", 0, nullptr, nullptr), 0);
        HIM_S = HIM_State{};
        HIM_S.head_type = 3;
        HIM_S.link_type = 1;
        g_drop_progress.clear();
    }
    static void Put(const char* name, const std::vector<u8>& bytes) {
        const std::string path = std::string("/Download/CV2/") + name;
        ASSERT_EQ(YFS_FileCreate(path.c_str(), 0, nullptr, nullptr), 0);
        YFS_FileHandle h{};
        ASSERT_EQ(YFS_FileOpen(&h, path.c_str(), 0, nullptr, YFS_MODE_WRITE), 0);
        u32 n = 0;
        ASSERT_EQ(YFS_FileWrite(&h, bytes.data(), static_cast<u32>(bytes.size()), &n), 0);
        YFS_FileClose(&h);
    }
    static bool Exists(const char* name) {
        const std::string path = std::string("/Download/CV2/") + name;
        YFS_FileHandle h{};
        if (YFS_FileOpen(&h, path.c_str(), 0, nullptr, YFS_MODE_READ) != 0) return false;
        YFS_FileClose(&h);
        return true;
    }
    // A word image: length in words, data, 16-bit sum of the words, all most
    // significant byte first.
    static std::vector<u8> Image(u32 words, int sum_delta = 0) {
        std::vector<u8> f = {0, 0, static_cast<u8>(words >> 8), static_cast<u8>(words)};
        u16 sum = 0;
        for (u32 i = 0; i < words; ++i) {
            const u16 w = static_cast<u16>(i * 31 + 7);
            f.push_back(static_cast<u8>(w >> 8));
            f.push_back(static_cast<u8>(w));
            sum = static_cast<u16>(sum + w);
        }
        sum = static_cast<u16>(sum + sum_delta);
        f.push_back(static_cast<u8>(sum >> 8));
        f.push_back(static_cast<u8>(sum));
        return f;
    }
    TempDir dir_;
};

TEST_F(FtpDropTest, EveryRefusalIsReportedAndTheFileDeleted) {
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        u32 link;
        u8 simulated;
        u16 status;
    };
    const Case cases[] = {
        {"a.bi", Image(100), 1, 0, 46725},
        {"head.bin", Image(100), 0, 0, 46705},     // the link is not RS422
        {"head.bin", Image(100), 1, 1, 46705},     // a simulated head
        {"head.bin", Image(100, 1), 1, 0, 46724},  // checksum
        {"HEAD.BIN", [] { auto f = Image(100); f.pop_back(); return f; }(), 1, 0, 46724},  // length field
        {"a.bin", Image(100), 1, 0, 46705},        // verified, but nothing here programs the head
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        HIM_S.link_type = c.link;
        HIM_S.simulated = c.simulated;
        Put(c.name, c.bytes);
        EXPECT_EQ(HIM_FtpDownloadStart("/Download/CV2", c.name, 7), c.status);
        ASSERT_FALSE(g_drop_progress.empty());
        EXPECT_EQ(g_drop_progress.back(), c.status);
        EXPECT_FALSE(Exists(c.name));
    }
}

TEST_F(FtpDropTest, NamesThatLeaveTheFolderAreRefused) {
    for (const char* name : {"../x.bin", "a/b.bin", "..\\x.bin"}) {
        g_drop_progress.clear();
        EXPECT_EQ(HIM_FtpDownloadStart("/Download/CV2", name, 7), 46725) << name;
        EXPECT_EQ(g_drop_progress, std::vector<u32>{46725}) << name;
    }
}

}  // namespace
