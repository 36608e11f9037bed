// The monitor's typing redirected to the head's text console ('redirect
// endis enable'): lines reach the fake head's console in pieces of at most
// 128 characters, its replies and prompt come back on the monitor, and the
// head's redirect event hands the console back to the monitor.
#include <string>

#include "Head/EHI/EHICORE.h"
#include "Head/HEADBOOT.h"
#include "Head/HIM/HIMPRIV.h"
#include "support/FAKEHEADCON.h"

extern NU_SEMAPHORE HIM_RedirectSemaphore;

namespace {

void InitWithManagerCommands(void* first_free) {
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
    DTL_Initialize();
    NU_Create_Semaphore(&HIM_RedirectSemaphore, "HIMRDSEM", 0, NU_FIFO);
    HIMMOP_Register();
    VBS_Initialize();
    MOP_LateInitialize();
}

class ConsoleInputTest : public HeadTest {
  protected:
    void SetUp() override {
        KRN_Boot(0, nullptr, InitWithManagerCommands, KRN_CLOCK_VIRTUAL);
        KRN_ClockStep(2);
        g_head = &head_;
        g_console = &console_head_;
        URTSIM_FarEndHookSet(kHeadPort, ConsoleSink, nullptr);
        head_.protocol1 = true;
        head_.default_answer = {0, 0, 0, 0};
        EHI_Core.type = 3;
        EHI_Core.protocol = 1;
        HIM_S.head_type = 3;
        HIM_S.redirect_mode = 2;
        LinkOpen(1);
        HIM_S.online = 1;  // as the head manager's ready notification finds it
        Run([] {
            HIMMOP_RedirectHandlersInstall();  // the start-up wiring
            HIMMOP_InputHookInstall();
            HIMMOP_HooksInstall(3);
        });
        Command("access field");
    }
    void TearDown() override {
        ConsoleDetach();
        HeadTest::TearDown();
    }
    void Command(const std::string& line) {
        console_.Fresh();
        Keys(line + "\r");
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 400)) << line;
    }
    static void Keys(const std::string& keys) { KRN_ConsoleInject(keys.c_str(), static_cast<u32>(keys.size())); }
    // Text of every console frame (redirect request 65) the head received.
    std::vector<std::string> Typed() {
        std::vector<std::string> out;
        for (const fakehead::Frame& f : head_.Frames())
            if (f.channel == 0 && f.data.size() > 4 && f.data[0] == 0 && f.data[1] == 65)
                out.emplace_back(f.data.begin() + 4, f.data.end());
        return out;
    }
    fakehead::Console console_head_;
};

TEST_F(ConsoleInputTest, TypingGoesToTheHeadUntilItHandsTheConsoleBack) {
    Command("redirect endis enable");
    ASSERT_TRUE(console_.Seen("*** Command Complete")) << console_.Text();
    EXPECT_EQ(HIM_S.redirect_mode, 0u);

    // A command line of the head's console, and its answer on the monitor.
    console_.Fresh();
    Keys("eng\r");
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command Success ***\n"); }, 400)) << console_.Text();
    ASSERT_FALSE(console_head_.lines.empty());
    EXPECT_EQ(console_head_.lines.back(), "eng");
    EXPECT_FALSE(console_.Seen("Invalid command")) << "the monitor must not read the line itself";

    // A line longer than the head takes at once goes in pieces of 128.
    const size_t before = Typed().size();
    const std::string longer(200, 'x');
    console_head_.silent = true;
    Keys(longer + "\r");
    ASSERT_TRUE(KRN_RunUntil([&] { return console_head_.lines.back() == longer; }, 400));
    console_head_.silent = false;
    const std::vector<std::string> typed = Typed();
    std::string joined;
    for (size_t i = before; i < typed.size(); ++i) {
        EXPECT_LE(typed[i].size(), 128u);
        joined += typed[i];
    }
    EXPECT_EQ(joined, longer + "\r");

    // The head's prompt has no line end: it shows at once. The fake head
    // finishes answering the long line first (its reply, if any, goes out on
    // the line thread, and the injected frame takes the next sequence bit).
    KRN_ClockStep(20);
    console_.Fresh();
    Inject(head_.Unsolicited({0, 64, 0, 0, 'c', 'v', '2', '~'}));
    EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("cv2~"); }, 50)) << console_.Text();

    // The head ends the redirection: the monitor reads its own lines again.
    Inject(head_.Unsolicited({0, 65, 0, 0, 0, 2}));
    ASSERT_TRUE(KRN_RunUntil([] { return HIM_S.redirect_mode == 2; }, 100));
    const size_t lines = console_head_.lines.size();
    Command("cv2");
    EXPECT_TRUE(console_.Seen("Redirection currently DISABLED\n*** Command Complete")) << console_.Text();
    EXPECT_EQ(console_head_.lines.size(), lines);
}

// 'cv2 string' sends the rest of the line (not its first word, nor the word
// 'string'); any other word after 'cv2' is a parse error.
TEST_F(ConsoleInputTest, Cv2StringSendsTheRestOfTheLine) {
    console_head_.silent = true;
    Command("cv2 string set focus   12");
    EXPECT_TRUE(console_.Seen("*** Command Complete")) << console_.Text();
    const std::vector<std::string> typed = Typed();
    ASSERT_FALSE(typed.empty());
    EXPECT_EQ(typed.back(), "set focus 12\r");
    const size_t sent = typed.size();
    console_.Fresh();
    Keys("cv2 extra\r");
    KRN_ClockStep(10);
    EXPECT_TRUE(console_.Seen("Error: Command has invalid parameter")) << console_.Text();
    EXPECT_FALSE(console_.Seen("*** Command")) << console_.Text();
    EXPECT_EQ(Typed().size(), sent);
}

// The console hooks belong to a head on line: once it is off line, a line
// typed while the redirect mode is still Enable is the monitor's own.
TEST_F(ConsoleInputTest, WithoutAHeadOnLineTheMonitorReadsItsOwnLines) {
    Command("redirect endis enable");
    ASSERT_EQ(HIM_S.redirect_mode, 0u);
    HIM_S.online = 0;
    Run([] { HIMMOP_HooksInstall(3); });
    const size_t typed = Typed().size();
    Command("cv2");
    EXPECT_TRUE(console_.Seen("Redirection currently ENABLED\n*** Command Complete")) << console_.Text();
    EXPECT_EQ(Typed().size(), typed);
}

}  // namespace
