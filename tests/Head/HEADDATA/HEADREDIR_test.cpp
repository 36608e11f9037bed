// 'redirect' and 'cv2 string' while a telnet session holds the head console:
// they say so and fail instead of pretending success.
#include <string>

#include "Head/HEADBOOT.h"
#include "Head/HIM/HIMPRIV.h"

namespace {

void BootWithManagerCommands(void* first_free) {
    NUC_Initialize(first_free);
    TARNX_EarlyInitialize();
    ERR_Initialize();
    MON_Initialize("Apr 17 2006", "10:08:26");
    MOP_Initialize();
    PRD_Initialize();
    MSG_Initialize();
    UTL_Initialize();
    URT_Initialize();
    STG_Initialize(4096);
    PRM_Initialize();
    EHI_Initialize();
    HIMMOP_Register();
    VBS_Initialize();
    MOP_LateInitialize();
}

class RedirectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KRN_Boot(0, nullptr, BootWithManagerCommands, KRN_CLOCK_VIRTUAL);
        KRN_ClockStep(2);
        HIM_S.head_type = 3;
        HIM_S.redirect_mode = 2;
        Type("access field");
    }
    void Type(const std::string& line, const char* end = "*** Command") {
        console_.Fresh();
        const std::string typed = line + "\r";
        KRN_ConsoleInject(typed.c_str(), static_cast<u32>(typed.size()));
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen(end); }, 200)) << line << console_.Text();
        KRN_ClockStep(2);
    }
    TempDir dir_;
    ConsoleCapture console_;
};

TEST_F(RedirectTest, ATelnetSessionKeepsTheCommandsFromActing) {
    HIMMOP_SessionHook(1);
    for (const char* line : {"redirect endis enable", "redirect pass", "cv2 string eng"}) {
        Type(line);
        EXPECT_TRUE(console_.Seen("Cv2 telnet session underway, 'redirect' commands are not functional\r\n")) << line;
        EXPECT_TRUE(console_.Seen("*** Command Failed")) << line << console_.Text();
    }
    EXPECT_EQ(HIM_S.redirect_mode, 2u);
    // The query still answers.
    Type("cv2");
    EXPECT_TRUE(console_.Seen("Redirection currently DISABLED\n*** Command Complete"));
    // On another head type the commands are refused by type: the error line
    // alone, the command neither started nor ended.
    HIMMOP_SessionHook(0);
    HIM_S.head_type = 4;
    for (const char* line : {"cv2 string eng", "redirect endis enable", "cv2"}) {
        Type(line, "Error: Command not valid for this head type!\n");
        EXPECT_FALSE(console_.Seen("*** Command")) << line << console_.Text();
    }
    EXPECT_EQ(HIM_S.redirect_mode, 2u);
}

}  // namespace
