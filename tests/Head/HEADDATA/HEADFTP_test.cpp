// FTP drops into the head's download folder: refused and deleted unless the
// name, the link and the file all pass; every refusal reaches the flash-burn
// manager's file and goes out once as an unsolicited report. Files land
// through the board bridge as the FTP server hands them on.
#include <cstring>
#include <string>
#include <vector>

#include "Core/YFS/YFS.h"
#include "Core/YFS/YFSPRIV.h"
#include "Head/HEADBOOT.h"
#include "Head/HIM/HIMPRIV.h"
#include "support/FAKEBOOT.h"

extern NU_EVENT_GROUP HIM_Events;

namespace {

std::vector<u16> g_reports;  // unsolicited reports, in order
u16 OnUnsolicited(u16 code, ERR_ErrorClass, const ERR_ParamBlock*) {
    g_reports.push_back(code);
    return 0;
}

void BootForDrops(void* first_free) {
    NUC_Initialize(first_free);
    TARNX_EarlyInitialize();
    ERR_Initialize();
    MON_Initialize("Apr 17 2006", "10:08:26");
    MOP_Initialize();
    PRD_Initialize();
    MSG_Initialize();
    UTL_Initialize();
    HIMMOP_Register();
    VBS_Initialize();
    MOP_LateInitialize();
}

class FtpDropTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KRN_Boot(0, nullptr, BootForDrops, KRN_CLOCK_VIRTUAL);
        KRN_ClockStep(2);
        YFSCORE_TreeBuild();
        KRN_RunAsTask([] {
            ASSERT_EQ(YFS_DirMake("/Download", 0, nullptr, nullptr), 0);
            TARNXTELNET_HeadDownloadStart(2, 3);  // the bridge makes /Download/CV2
        });
        ERR_UnsolicitedHookSet(OnUnsolicited);
        // The commands are registered, but no head manager task takes resets.
        HIMMOP_ManagerRunning = 0;
        Fresh();
    }
    void Fresh() {
        HIM_S = HIM_State{};
        HIM_S.head_type = 3;
        HIM_S.link_type = 1;
        g_reports.clear();
    }
    static void Put(const char* name, const std::vector<u8>& bytes) {
        KRN_RunAsTask([&] {
            const std::string path = std::string("/Download/CV2/") + name;
            YFS_FileDelete(path.c_str(), 0, nullptr);
            ASSERT_EQ(YFS_FileCreate(path.c_str(), 0, nullptr, nullptr), 0);
            YFS_FileHandle h{};
            ASSERT_EQ(YFS_FileOpen(&h, path.c_str(), 0, nullptr, YFS_MODE_WRITE), 0);
            u32 n = 0;
            const u16 written = YFS_FileWrite(&h, bytes.data(), static_cast<u32>(bytes.size()), &n);
            YFS_FileClose(&h);
            ASSERT_EQ(written, 0);
        });
    }
    static bool Exists(const std::string& path) {
        bool found = false;
        KRN_RunAsTask([&] {
            YFS_FileHandle h{};
            found = YFS_FileOpen(&h, path.c_str(), 0, nullptr, YFS_MODE_READ) == 0;
            if (found) YFS_FileClose(&h);
        });
        return found;
    }
    static u16 FileState(u16 id) {
        u16 state = 0, percent = 0;
        KRN_RunAsTask([&] { TARNXFBMGR_FileStatusGet(id, &state, &percent); });
        return state;
    }
    // A word image: length in words, data, 16-bit sum of the words, all most
    // significant byte first.
    static std::vector<u8> Image(u32 words, int sum_delta = 0) { return fakehead::WordImage(words, sum_delta, 31, 7); }
    TempDir dir_;
    ConsoleCapture console_;
};

TEST_F(FtpDropTest, EveryRefusalIsReportedOnceAndTheFileDeleted) {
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
        Fresh();
        HIM_S.link_type = c.link;
        HIM_S.simulated = c.simulated;
        Put(c.name, c.bytes);
        u16 st = 0;
        KRN_RunAsTask([&] {
            ASSERT_EQ(TARNXFBMGR_FileAccept(7), 0);
            st = HIM_FtpDownloadStart("/Download/CV2", c.name, 7);
        });
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(g_reports, std::vector<u16>{c.status});
        EXPECT_EQ(FileState(7), TARNXFBMGR_STATE_FAILED);
        EXPECT_FALSE(Exists(std::string("/Download/CV2/") + c.name));
    }
}

TEST_F(FtpDropTest, NamesThatLeaveTheFolderAreRefused) {
    for (const char* name : {"../x.bin", "a/b.bin", "..\\x.bin"}) {
        g_reports.clear();
        KRN_RunAsTask([&] { EXPECT_EQ(HIM_FtpDownloadStart("/Download/CV2", name, 7), 46725) << name; });
        EXPECT_EQ(g_reports, std::vector<u16>{46725}) << name;
    }
}

// What the FTP server hands on: only a file directly in the head's folder
// is a drop; on the simulated head it is refused at once and deleted.
// (The bridge's download hook is the head manager's only while a head of a
// type that takes downloads is on line.)
TEST_F(FtpDropTest, ALandedFileIsRefusedAtOnceWithoutARealHead) {
    HIM_S.simulated = 1;
    HIM_S.online = 1;
    KRN_RunAsTask([] { HIMMOP_HooksInstall(3); });  // as the ready notification does
    KRN_RunAsTask([] { YFS_DirMake("/Download/CV2/sub", 0, nullptr, nullptr); });
    Put("sub/x.bin", Image(10));
    Put("head.bin", Image(10));
    for (const char* elsewhere : {"/Download/head.bin", "/Download/CV2/sub/x.bin", "/Download/OBX/head.bin"})
        KRN_RunAsTask([&] { TARNXTELNET_FtpFileStored(elsewhere); });
    EXPECT_TRUE(g_reports.empty());
    EXPECT_TRUE(Exists("/Download/CV2/sub/x.bin"));

    u16 current = 0;
    KRN_RunAsTask([&] {
        TARNXFBMGR_CurrentGet(&current, nullptr);
        TARNXTELNET_FtpFileStored("//Download//cv2/head.bin");
    });
    EXPECT_EQ(g_reports, std::vector<u16>{46705});
    EXPECT_FALSE(Exists("/Download/CV2/head.bin"));
    EXPECT_EQ(FileState(static_cast<u16>(current + 1)), TARNXFBMGR_STATE_FAILED);
    EXPECT_TRUE(console_.Seen("*** Unsolicited Message 46705")) << console_.Text();
}

// No download hook while no head takes downloads (off line, or on line of
// a type without downloads): the bridge starts nothing and the file stays.
TEST_F(FtpDropTest, WithoutAHeadThatTakesDownloadsTheBridgeStartsNothing) {
    HIM_S.simulated = 1;
    HIM_S.online = 1;
    KRN_RunAsTask([] { HIMMOP_HooksInstall(3); });
    for (const u32 type : {1u, 3u}) {
        HIM_S.head_type = type;
        HIM_S.online = type == 1 ? 1 : 0;
        KRN_RunAsTask([type] { HIMMOP_HooksInstall(type); });
        Put("head.bin", Image(10));
        KRN_RunAsTask([] { TARNXTELNET_FtpFileStored("/Download/CV2/head.bin"); });
        EXPECT_TRUE(g_reports.empty()) << type;
        EXPECT_TRUE(Exists("/Download/CV2/head.bin")) << type;
    }
}

// A drop that passes the name and the link is the download task's: its
// verification runs there and a bad file still ends reported and deleted.
TEST_F(FtpDropTest, AnAdmittedDropRunsInTheDownloadTask) {
    static NU_TASK task;
    static u8 stack[16384];
    KRN_RunAsTask([] {
        ASSERT_EQ(NU_Create_Event_Group(&HIM_Events, "HIMEVNT"), NU_SUCCESS);
        ASSERT_EQ(NU_Create_Task(&task, "HIMDLTSK", HIMCORE_DownloadTask, 0, nullptr, stack, sizeof stack, 100, 0,
                                 NU_PREEMPT, NU_START),
                  NU_SUCCESS);
    });
    HIM_S.initialized = 1;
    Put("head.bin", Image(300, 1));
    u16 st = 1;
    KRN_RunAsTask([&] { st = HIM_FtpDownloadRequest("/Download/CV2", "head.bin", 0); });
    EXPECT_EQ(st, 0);
    ASSERT_TRUE(KRN_RunUntil([] { return !g_reports.empty(); }, 200));
    EXPECT_EQ(g_reports, std::vector<u16>{46724});
    EXPECT_FALSE(Exists("/Download/CV2/head.bin"));
}

}  // namespace
