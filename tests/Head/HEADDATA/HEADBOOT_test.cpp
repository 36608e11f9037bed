// The bootloader conversation on the head port against the fake bootloader:
// loader download and baud switch, link test, erase, flash words, and the
// time-outs of a head that stops answering.
#include <cstring>
#include <string>

#include "Head/HEADBOOT.h"
#include "Core/YFS/YFS.h"
#include "Core/YFS/YFSPRIV.h"
#include "Head/HIM/HIMPRIV.h"
#include "support/FAKEBOOT.h"
#include "support/HIMPUMP.h"

namespace {

fakehead::Bootloader* g_boot = nullptr;

void BootSink(u32 port, const u8* bytes, u32 count, void*) {
    if (g_boot == nullptr) return;
    const std::vector<u8> reply = g_boot->Feed(bytes, count);
    if (!reply.empty()) URTSIM_Inject(port, reply.data(), static_cast<u32>(reply.size()));
}

class BootTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KRN_Boot(0, nullptr, HeadBootInit, KRN_CLOCK_VIRTUAL);
        KRN_ClockStep(2);
        HIM_S = HIM_State{};
        HIM_S.head_type = 3;
        HIM_S.link_type = 1;
        KRN_RunAsTask([] {
            ASSERT_EQ(HIMINIT_ErrorsRegister(), 0);
            ASSERT_TRUE(HimPumpStart());
        });
        g_boot = &boot_;
        URTSIM_FarEndHookSet(kHeadPort, BootSink, nullptr);
    }
    void TearDown() override { g_boot = nullptr; }
    void Start(const std::function<u16()>& op) {
        u16 st = 1;
        KRN_RunAsTask([&] { st = op(); });
        ASSERT_EQ(st, 0);
    }
    // Console bytes as a sender paces them: a piece, then a tick.
    void Type(const std::vector<u8>& bytes) {
        for (size_t at = 0; at < bytes.size(); at += 32) {
            const size_t n = std::min<size_t>(32, bytes.size() - at);
            KRN_ConsoleInject(reinterpret_cast<const CHAR*>(bytes.data() + at), static_cast<UNSIGNED>(n));
            KRN_ClockStep(1);
        }
    }
    void AwaitIdle(u32 ticks) {
        ASSERT_TRUE(KRN_RunUntil([] { return HIMPROG_Busy() == 0; }, ticks)) << console_.Text();
    }
    // A programming session of its own: a link an earlier image left open
    // is closed first, as 'head end' closes it.
    void Booted() {
        Start([] { return HIMPROG_LinkClose(); });
        Start([] { return HIMPROG_LinkSetUp(); });
        Start([] { return HIMPROG_Boot(57600); });
        AwaitIdle(4000);
        ASSERT_EQ(HIMPROG_StateGet(), 2u) << console_.Text();
    }
    TempDir dir_;
    ConsoleCapture console_;
    fakehead::Bootloader boot_{66940};
};

TEST_F(BootTest, LoaderBaudSwitchAndLinkTest) {
    Booted();
    EXPECT_EQ(boot_.loader_bytes, 66940u);
    EXPECT_EQ(boot_.baud_code, 144);
    u32 baud = 0;
    URT_BaudGet(kHeadPort, &baud);
    EXPECT_NEAR(static_cast<double>(baud), 57600.0, 600.0);  // the divisor's own rate
    EXPECT_TRUE(console_.Seen("Completed 50%\n"));
    EXPECT_TRUE(console_.Seen("*** State message: EH Boot command (3) Complete\n"));
    Start([] { return HIMPROG_LinkTest(); });
    AwaitIdle(20000);
    EXPECT_TRUE(console_.Seen("Thermal Head Controller loopback test: passed\n")) << console_.Text();
    // Only in state 2 and never twice at once.
    u16 st = 0;
    KRN_RunAsTask([&] { st = HIMPROG_Boot(9600); });
    EXPECT_EQ(st, 46705);
}

TEST_F(BootTest, EraseFlashWordsAndAWrongEcho) {
    Booted();
    Start([] { return HIMPROG_Erase(3); });
    AwaitIdle(3000);
    EXPECT_EQ(boot_.erased_section, 3);
    boot_.flash_failures = 2;  // retried at the same address
    Start([] { return HIMPROG_FlashRead(0x100, 10); });
    AwaitIdle(3000);
    EXPECT_TRUE(console_.Seen("00100: 0100 0101 0102 0103 0104 0105 0106 0107\n00108: 0108 0109\n"))
        << console_.Text();
    EXPECT_EQ(boot_.read_addresses.size(), 12u);
    boot_.bad_echo_at = 7;
    Start([] { return HIMPROG_LinkTest(); });
    AwaitIdle(3000);
    EXPECT_TRUE(console_.Seen("\tTX data = 06, RX data = 46, length = 7\n"));
    EXPECT_TRUE(console_.Seen("Thermal Head Controller loopback test: failed\n"));
}

std::vector<u8> WordImage(u32 words, int sum_delta) { return fakehead::WordImage(words, sum_delta, 13, 5); }

// The check, the loader and the image add to one count, so the flash-burn
// percent never drops back when the next step starts; 100 is only said once done.
TEST_F(BootTest, FtpProgressIsOneCountOverTheWholeDownload) {
    struct Step {
        u32 bytes;
        u16 percent;
    };
    const Step steps[] = {{593500, 50}, {66940, 55}, {500000, 97}, {30000, 97}};
    KRN_RunAsTask([&] {
        ASSERT_EQ(TARNXFBMGR_FileAccept(5), 0);
        HIMFTP_ProgressStart(5);
        for (const Step& s : steps) {
            HIMFTP_ProgressAdd(s.bytes);
            u16 state = 0, percent = 0;
            TARNXFBMGR_FileStatusGet(5, &state, &percent);
            EXPECT_EQ(percent, s.percent) << s.bytes;
        }
        HIMFTP_ProgressStop();
        HIMFTP_ProgressAdd(1);
    });
    u32 last = 0;
    EXPECT_EQ(HIMFTP_ProgressCountGet(&last), 1190440u);
    EXPECT_EQ(last, 97u);
}

TEST_F(BootTest, FtpDropIsVerifiedFlashedAndDeleted) {
    YFSCORE_TreeBuild();
    ASSERT_EQ(YFS_DirMake("/Download", 0, nullptr, nullptr), 0);
    ASSERT_EQ(YFS_DirMake("/Download/CV2", 0, nullptr, nullptr), 0);
    const std::vector<u8> image = WordImage(1000, 0);
    KRN_RunAsTask([&] {
        ASSERT_EQ(YFS_FileCreate("/Download/CV2/head.bin", 0, nullptr, nullptr), 0);
        YFS_FileHandle h{};
        ASSERT_EQ(YFS_FileOpen(&h, "/Download/CV2/head.bin", 0, nullptr, YFS_MODE_WRITE), 0);
        u32 n = 0;
        const u16 written = YFS_FileWrite(&h, image.data(), static_cast<u32>(image.size()), &n);
        YFS_FileClose(&h);  // before any assertion: the file system keeps the handle linked while open
        ASSERT_EQ(written, 0);
    });
    Booted();
    u16 st = 1;
    KRN_RunAsTask([&] {
        TARNXFBMGR_FileAccept(9);
        st = HIM_FtpDownloadStart("/Download/CV2", "head.bin", 9);
    });
    EXPECT_EQ(st, 0) << console_.Text();
    u16 state = 0, percent = 0;
    KRN_RunAsTask([&] { TARNXFBMGR_FileStatusGet(9, &state, &percent); });
    EXPECT_EQ(state, TARNXFBMGR_STATE_DONE);
    EXPECT_EQ(percent, 100u);
    // One count over the check and the send.
    u32 last = 0;
    EXPECT_EQ(HIMFTP_ProgressCountGet(&last), 2 * image.size());
    EXPECT_EQ(last, 2 * image.size() * 100 / HIM_FtpNominalSize(3));
    EXPECT_EQ(boot_.image, image);
    EXPECT_EQ(boot_.erased_section, 3);
    EXPECT_EQ(HIMPROG_StateGet(), 0u);
    KRN_RunAsTask([] {
        YFS_FileHandle h{};
        EXPECT_NE(YFS_FileOpen(&h, "/Download/CV2/head.bin", 0, nullptr, YFS_MODE_READ), 0);
    });
}

// A trailing checksum that disagrees with the data is reported on the
// console path, and the image still goes to the head: the head's answer
// ends the command, whichever way it judges the image.
TEST_F(BootTest, ConsoleBinaryImageAndAChecksumMismatch) {
    const struct {
        int delta, head_result;
        u16 status;
        bool mismatch, complete;
    } rows[] = {
        {0, 0, 0, false, true},
        {1, 0, 0, true, true},       // the head took it
        {1, 5, 46713, true, false},  // the head found the checksum wrong
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "delta " << r.delta << " head result " << r.head_result);
        if (HIMPROG_StateGet() != 2) {
            boot_ = fakehead::Bootloader{66940};  // a head reset starts its bootloader afresh
            Booted();
        }
        boot_.program_result = r.head_result;
        console_.Fresh();
        const std::vector<u8> image = WordImage(700, r.delta);
        Start([] { return HIMPROG_FileTransfer(0); });
        KRN_ClockStep(5);
        EXPECT_TRUE(console_.Seen("\tBegin binary transfer now ...\n"));
        Type(image);
        // A refused image leaves the head in its bootloader, still programming.
        ASSERT_TRUE(KRN_RunUntil([] { return HIMPROG_OperationRunning() == 0; }, 4000)) << console_.Text();
        KRN_ClockStep(30);
        EXPECT_EQ(boot_.image, image);
        EXPECT_EQ(boot_.erased_section, 0);
        EXPECT_EQ(HIMPROG_LastStatus(), r.status) << console_.Text();
        EXPECT_EQ(console_.Seen("Checksum mismatch: file="), r.mismatch) << console_.Text();
        EXPECT_EQ(console_.Seen("*** State message: EH Boot command (2) Complete\n"), r.complete) << console_.Text();
        if (r.head_result == 5) {
            EXPECT_TRUE(console_.Seen("Head received incorrect checksum\n")) << console_.Text();
        }
        EXPECT_FALSE(console_.Seen("FTP download file")) << console_.Text();
        // A head that took the image keeps its loader running: the next
        // row's image follows without a new boot.
        if (r.complete) {
            EXPECT_EQ(HIMPROG_StateGet(), 2u);
        }
    }
}

TEST_F(BootTest, ConsoleSRecords) {
    Booted();
    Start([] { return HIMPROG_FileTransfer(2); });
    KRN_ClockStep(5);
    const std::string file = "S1051000" "0102E7\r\nS2060100000A0BE3\r\nS9030000FC\r\n";
    Type(std::vector<u8>(file.begin(), file.end()));
    AwaitIdle(4000);
    EXPECT_EQ(HIMPROG_LastStatus(), 0) << console_.Text();
    EXPECT_TRUE(console_.Seen("*** State message: EH Boot command (2) Complete\n"));
    // A header record stops the transfer.
    boot_ = fakehead::Bootloader{66940};
    Booted();
    Start([] { return HIMPROG_FileTransfer(3); });
    KRN_ClockStep(5);
    KRN_ConsoleInject("S00600004844521B\r", 17);
    AwaitIdle(4000);
    EXPECT_EQ(HIMPROG_LastStatus(), 46717);
}

// S-record faults abort with the error text filled in (character, offset,
// record); the loader keeps running, so the next file can follow at once.
TEST_F(BootTest, SRecordFaultsNameWhatIsWrong) {
    struct Case {
        const char* file;
        u16 error;
        const char* text;
    };
    const Case cases[] = {
        {"X", 46716, "'S' expected (received 58) at start of record 1 in S-record file\n"},
        {"S1G", 46718, "Invalid data byte 47h found at offset 2 of record 1 in S-record file\n"},
        {"S10510000102E6\r", 46719, "Checksum failed on record 1 in S-record file\n"},
        {"S10510000102E7X", 46720, "Extra character(s) found at end of record 1 in S-record file\n"},
        {"S10510000102E7\r\nS5030001FB\r", 46717, "Invalid record type found at record 2 in S-record file\n"},
    };
    Booted();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        console_.Fresh();
        Start([] { return HIMPROG_FileTransfer(2); });
        KRN_ClockStep(5);
        KRN_ConsoleInject(c.file, static_cast<UNSIGNED>(std::strlen(c.file)));
        AwaitIdle(200);
        EXPECT_EQ(HIMPROG_LastStatus(), c.error);
        EXPECT_TRUE(console_.Seen("Aborted head programming, error = " + std::to_string(c.error) + "\n"));
        EXPECT_TRUE(console_.Seen(c.text)) << console_.Text();
        EXPECT_EQ(HIMPROG_StateGet(), 2u);
        KRN_ClockStep(20);  // the erase's late answer falls away
    }
}

// 'head end' typed while a step runs waits for it, then closes the link.
class BootCommandTest : public BootTest {
  protected:
    void SetUp() override {
        g_head_boot_extra = HIMMOP_Register;  // the head manager's commands
        BootTest::SetUp();
    }
};

TEST_F(BootCommandTest, HeadEndWaitsForTheRunningStep) {
    HIM_S.mode = YEH_MODE_PROGRAM;
    Booted();
    const auto typed = [&](const char* line) {
        console_.Fresh();
        KRN_ConsoleInject(line, static_cast<UNSIGNED>(std::strlen(line)));
        KRN_ClockStep(5);
    };
    typed("access field\r");
    boot_.silent = true;  // the link test's first echo never comes
    Start([] { return HIMPROG_LinkTest(); });
    typed("head end\r");
    EXPECT_FALSE(console_.Seen("*** Command")) << console_.Text();
    EXPECT_EQ(HIMPROG_StateGet(), 2u);
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 400)) << console_.Text();
    EXPECT_TRUE(console_.Seen("Aborted head programming, error = 46711\n"));
    EXPECT_TRUE(console_.Seen("*** State message: EH Boot command (2) Complete\n*** Command Complete"))
        << console_.Text();
    EXPECT_EQ(HIMPROG_StateGet(), 0u);
}

// The command typed for a file ends with the abort's error, its text filled in.
TEST_F(BootCommandTest, AnAbortedFileEndsItsCommandWithTheFilledInText) {
    HIM_S.mode = YEH_MODE_PROGRAM;
    Booted();
    KRN_ConsoleInject("access field\r", 13);
    KRN_ClockStep(5);
    KRN_ConsoleInject("fload head code\r", 16);
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("\tBegin ASCII transfer now ...\n"); }, 50));
    console_.Fresh();
    KRN_ConsoleInject("X", 1);
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 100)) << console_.Text();
    EXPECT_TRUE(console_.Seen("*** Command Failed: 46716\n   ['S' expected (received 58) at start of record 1 in "
                              "S-record file]\n"))
        << console_.Text();
}

std::vector<u8> ByteImage(u32 bytes) {
    std::vector<u8> f = {0, 0, static_cast<u8>(bytes >> 8), static_cast<u8>(bytes)};
    u16 sum = 0;
    for (u32 i = 0; i < bytes; ++i) {
        f.push_back(static_cast<u8>(i * 29 + 7));
        sum = static_cast<u16>(sum + f.back());
    }
    f.push_back(static_cast<u8>(sum >> 8));
    f.push_back(static_cast<u8>(sum));
    return f;
}

// Head types 0 and 1: the loader answers with its handshake and stays at
// 9600 baud; an image counts bytes and goes with program command 6.
TEST_F(BootTest, OldHeadLoaderHandshakeAndAByteImage) {
    HIM_S.head_type = 1;
    boot_ = fakehead::Bootloader{7696, true};
    Booted();
    EXPECT_EQ(boot_.loader_bytes, 7696u);
    EXPECT_EQ(boot_.baud_code, -1);
    u32 baud = 0;
    URT_BaudGet(kHeadPort, &baud);
    EXPECT_NEAR(static_cast<double>(baud), 9600.0, 100.0);
    EXPECT_TRUE(console_.Seen("Completed 100%\n"));
    EXPECT_TRUE(console_.Seen("*** State message: EH Boot command (3) Complete\n"));
    const std::vector<u8> image = ByteImage(1500);
    Start([] { return HIMPROG_FileTransfer(0); });
    KRN_ClockStep(5);
    Type(image);
    AwaitIdle(4000);
    EXPECT_EQ(HIMPROG_LastStatus(), 0) << console_.Text();
    EXPECT_EQ(boot_.image, image);
    EXPECT_EQ(boot_.erased_section, 0);
    EXPECT_TRUE(console_.Seen("*** State message: EH Boot command (2) Complete\n"));

    // A handshake that is not the loader's: a wrong byte, a wrong length, the
    // wrong loader version, or none at all.
    struct Case {
        std::vector<u8> reply;
        u16 error;
    };
    const Case cases[] = {
        {{0x15, 11, 0, 0, 0, 0, 0, 0, 0, 0, 1, 8, 0, 0x05}, 46709},
        {{0x06, 10, 0, 0, 0, 0, 0, 0, 0, 0, 1, 8, 0x05}, 46709},
        {{0x06, 11, 0, 0, 0, 0, 0, 0, 0, 0, 1, 8, 0, 0x04}, 46709},
        {{0x06, 11, 0, 0, 0, 0, 0, 0, 0, 0, 1, 7, 0, 0x05}, 46710},
        {{}, 46708},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        boot_ = fakehead::Bootloader{7696, true};
        boot_.handshake_reply = c.reply;
        Start([] { return HIMPROG_LinkClose(); });
        Start([] { return HIMPROG_LinkSetUp(); });
        Start([] { return HIMPROG_Boot(115200); });
        AwaitIdle(4000);
        EXPECT_EQ(HIMPROG_LastStatus(), c.error) << console_.Text();
        EXPECT_EQ(HIMPROG_StateGet(), 1u);
    }
}

TEST_F(BootTest, ASilentHeadEndsEveryStep) {
    Booted();
    boot_.silent = true;
    const UNSIGNED start = NU_Retrieve_Clock();
    Start([] { return HIMPROG_FlashRead(0, 1); });
    AwaitIdle(3000);
    EXPECT_GE(NU_Retrieve_Clock() - start, 2401u);
    // The dump follows, line by line.
    for (const char* line : {"Aborted head programming, error = 46711\n", "Head Tx state           = 0\n",
                             "     Tx bytes           = 5\n", "Head Rx state           = 13\n",
                             "     Rx response index  = 0\n", "     Rx checksum        = 0000h\n"})
        EXPECT_TRUE(console_.Seen(line)) << line;
    // An unacknowledged S-record chunk ends the same way.
    boot_.silent = false;
    console_.Fresh();
    Start([] { return HIMPROG_FileTransfer(2); });
    KRN_ClockStep(5);
    KRN_ConsoleInject("S1130000", 8);
    KRN_ClockStep(20);
    boot_.silent = true;
    const std::string rest = "0102030405060708090A0B0C0D0E0F1064\rS9030000FC\r";
    Type(std::vector<u8>(rest.begin(), rest.end()));
    const UNSIGNED chunk = NU_Retrieve_Clock();
    AwaitIdle(3000);
    EXPECT_GE(NU_Retrieve_Clock() - chunk, 2350u);
    EXPECT_EQ(HIMPROG_LastStatus(), 46711) << console_.Text();
    EXPECT_TRUE(console_.Seen("Head Rx state           = 26\n")) << console_.Text();
    EXPECT_EQ(HIMPROG_StateGet(), 2u);
    // A type without a loader boots nothing.
    Start([] { return HIMPROG_LinkClose(); });
    HIM_S.head_type = 4;
    Start([] { return HIMPROG_LinkSetUp(); });
    u16 st = 0;
    KRN_RunAsTask([&] { st = HIMPROG_Boot(115200); });
    EXPECT_EQ(st, 46705);
    EXPECT_EQ(HIMPROG_StateGet(), 1u);
}

}  // namespace
