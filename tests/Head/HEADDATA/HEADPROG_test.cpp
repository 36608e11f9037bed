// Head firmware download typed on the console of the whole firmware, with the
// fake bootloader on a pseudo-terminal as the far end of the head port and an
// RS422 head link: 'head program', 'head boot', 'fload binary head code'.
#include <memory>
#include <string>
#include <vector>

#include "Board/TARNX/TARNX.h"
#include "Board/URT/URT.h"
#include "Core/VBS/VBS.h"
#include "Core/YFS/YFS.h"
#include "Head/HIM/HIMPRIV.h"
#include "support/FAKEBOOT.h"
#include "support/FAKEHEADPTY.h"
#include "support/FIRMWAREBOOT.h"

namespace {

constexpr u32 kHeadPort = 50;

// A word image: length in words, the data, the 16-bit sum of the words, all
// most significant byte first.
std::vector<u8> WordImage(u32 words, int sum_delta) { return fakehead::WordImage(words, sum_delta, 131, 3); }

class ProgramTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FwBoot();
        pty_ = std::make_unique<fakehead::PtyHead>([this](const uint8_t* bytes, size_t count) {
            fakehead::Bytes out;
            // A data FF goes on the pseudo-terminal marked as FF FF.
            for (u8 b : boot_.Feed(bytes, count)) {
                out.push_back(b);
                if (b == 0xFF) out.push_back(0xFF);
            }
            return out;
        });
        ASSERT_EQ(URTSIM_FarEndDeviceAttach(kHeadPort, pty_->Path().c_str()), 0);
        ASSERT_EQ(URTSIM_FarEndPeerCountsSet(
                      kHeadPort,
                      [](void* pty, u64* taken, u64* written) {
                          static_cast<fakehead::PtyHead*>(pty)->Counts(taken, written);
                      },
                      pty_.get()),
                  0);
        Run([] { HIM_S.link_type = 1; });
        Command("access field");
    }
    void TearDown() override {
        URTSIM_FarEndDetach(kHeadPort);
        pty_.reset();
    }
    // Types a line and runs until `end` shows (or the limit passes).
    std::string Until(const std::string& line, const char* end, u32 ticks) {
        console_.Fresh();
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
        EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen(end); }, ticks)) << line << "\n" << console_.Text();
        return console_.Text();
    }
    // Console bytes as a sender paces them: a piece, then a tick.
    void Send(const std::vector<u8>& bytes) {
        for (size_t at = 0; at < bytes.size(); at += 64) {
            const size_t n = std::min<size_t>(64, bytes.size() - at);
            KRN_ConsoleInject(reinterpret_cast<const CHAR*>(bytes.data() + at), static_cast<UNSIGNED>(n));
            KRN_ClockStep(1);
        }
    }
    fakehead::Bootloader boot_{66940};
    std::unique_ptr<fakehead::PtyHead> pty_;
};

TEST_F(ProgramTest, ProgramBootAndABinaryImage) {
    std::string out = Until("head program", "*** Command", 400);
    EXPECT_TRUE(console_.Seen("*** Command Complete")) << out;
    out = Until("head boot", "*** Command", 4000);
    EXPECT_TRUE(console_.Seen("*** State message: EH Boot command (3) Complete\n")) << out;
    EXPECT_TRUE(console_.Seen("*** Command Complete")) << out;
    EXPECT_EQ(boot_.loader_bytes, 66940u);
    EXPECT_EQ(boot_.baud_code, 32);  // 115200

    out = Until("head test", "*** Command", 20000);
    EXPECT_TRUE(console_.Seen("Thermal Head Controller loopback test: passed\n")) << out;

    // Two images in a row, the head's code and then its bundle: the loader
    // keeps running after the first, so the second needs no new boot.
    const struct {
        const char* line;
        u32 words;
        int section;
    } images[] = {{"fload binary head code", 900, 0}, {"fload binary head bundle", 700, 3}};
    for (const auto& i : images) {
        SCOPED_TRACE(i.line);
        const std::vector<u8> image = WordImage(i.words, 0);
        Until(i.line, "\tBegin binary transfer now ...\n", 40);
        Send(image);
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 2000)) << console_.Text();
        out = console_.Text();
        EXPECT_TRUE(console_.Seen("\tTransfer successful\n")) << out;
        EXPECT_TRUE(console_.Seen("*** State message: EH Boot command (2) Complete\n")) << out;
        EXPECT_TRUE(console_.Seen("*** Command Complete")) << out;
        EXPECT_EQ(boot_.image, image);
        EXPECT_EQ(boot_.erased_section, i.section);
        EXPECT_EQ(HIMPROG_StateGet(), 2u);
    }
    // 'head end' closes the programming link.
    out = Until("head end", "*** Command", 400);
    EXPECT_TRUE(console_.Seen("*** Command Complete")) << out;
    EXPECT_EQ(HIMPROG_StateGet(), 0u);
}

// A programming step typed while another runs (two lines in one write): the
// second is refused at once and the first still ends with its own result.
TEST_F(ProgramTest, AStepTypedWhileAnotherRunsLeavesTheFirstItsEnd) {
    // Lines typed in one write; what they printed up to their `results` result lines.
    auto at_once = [this](const std::string& keys, size_t results) {
        console_.Fresh();
        Run([&] { KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size())); });
        std::string out;
        EXPECT_TRUE(KRN_RunUntil([&] {
            out += console_.Fresh();
            return Occurrences(out, "*** Command") >= results;
        }, 20000)) << out;
        KRN_ClockStep(5);
        return out + console_.Fresh();
    };
    // A boot waits for programming mode; a second one typed meanwhile is refused.
    std::string out = at_once("head program\rhead boot\rhead boot\r", 3);
    EXPECT_EQ(1u, Occurrences(out, "*** Command Failed: 46705")) << out;
    EXPECT_EQ(2u, Occurrences(out, "*** Command Complete")) << out;
    EXPECT_TRUE(Has(out, "*** State message: EH Boot command (3) Complete\n")) << out;
    out = at_once("head test\rhead test\r", 2);
    EXPECT_EQ(1u, Occurrences(out, "*** Command Failed: 46705")) << out;
    EXPECT_EQ(1u, Occurrences(out, "*** Command Complete")) << out;
    EXPECT_TRUE(Has(out, "Thermal Head Controller loopback test: passed\n")) << out;
}

// An FTP drop on the running firmware: every step follows its event in the
// download task (verify, head program, head boot, fload, transfer, head end,
// head reset), and the file is gone once the progress says 100.
TEST_F(ProgramTest, AnFtpDropTakesEveryStepOnItsEvent) {
    const std::vector<u8> image = WordImage(1200, 0);
    u16 st = 1;
    VBS_SubsystemLevelSet(HIM_SUBSYSTEM_ID, VBS_LEVEL_DEBUG);
    VBS_UserLevelSet(VBS_DEBUG);
    Run([&] {
        HIM_S.simulated = 0;  // a real head on the serial link
        YFS_DirMake("/Download", 0, nullptr, nullptr);
        YFS_DirMake("/Download/CV2", 0, nullptr, nullptr);
        ASSERT_EQ(YFS_FileCreate("/Download/CV2/head.bin", 0, nullptr, nullptr), 0);
        YFS_FileHandle h{};
        ASSERT_EQ(YFS_FileOpen(&h, "/Download/CV2/head.bin", 0, nullptr, YFS_MODE_WRITE), 0);
        u32 n = 0;
        YFS_FileWrite(&h, image.data(), static_cast<u32>(image.size()), &n);
        YFS_FileClose(&h);
        ASSERT_EQ(TARNXFBMGR_FileAccept(9), 0);
        st = HIM_FtpDownloadRequest("/Download/CV2", "head.bin", 9);
    });
    ASSERT_EQ(st, 0);
    u16 state = 0, percent = 0;
    ASSERT_TRUE(KRN_RunUntil([&] { return !boot_.image.empty() && HIMPROG_StateGet() == 0; }, 8000))
        << console_.Text();
    KRN_ClockStep(20);
    Run([&] { TARNXFBMGR_FileStatusGet(9, &state, &percent); });
    EXPECT_EQ(state, TARNXFBMGR_STATE_DONE) << console_.Text();
    EXPECT_EQ(percent, 100u);
    EXPECT_EQ(boot_.loader_bytes, 66940u);
    EXPECT_EQ(boot_.image, image);
    EXPECT_EQ(boot_.erased_section, 3);
    EXPECT_EQ(HIMPROG_StateGet(), 0u);
    // The loader is sent only once the head's reset line has been released.
    const std::string out = console_.Text();
    const size_t reset = out.find("Finishing a head reset\n");
    const size_t boot = out.find("FTP head download: 'head boot'\n");
    ASSERT_NE(reset, std::string::npos) << out;
    ASSERT_NE(boot, std::string::npos) << out;
    EXPECT_LT(reset, boot) << out;
    Run([] {
        YFS_FileHandle h{};
        EXPECT_NE(YFS_FileOpen(&h, "/Download/CV2/head.bin", 0, nullptr, YFS_MODE_READ), 0);
    });
}

}  // namespace
