// The board layer inside the whole firmware: what the start-up leaves behind,
// and the heartbeat seen through the monitor's memory display.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Board/PPC/PPC.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/MOP/MOP.h"
#include "Core/PRM/PRM.h"
#include "Core/START/START.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Prd/PRD.h"
#include "support/CONSOLECAPTURE.h"
#include "support/TEMPDIR.h"

namespace {

// Each test here gets the complete firmware booted afresh on a virtual clock, with the monitor's
// output captured. Tests drive it from outside, by stepping the clock and typing, or from inside,
// with KRN_RunAsTask.
class FirmwareBoot : public ::testing::Test {
  protected:
    void SetUp() override {
        static char arg0[] = "tarn";
        // Static storage keeps the argument strings alive after SetUp returns. The closing null
        // matches the layout of main's argv and is not counted in the 1 passed as argc.
        static char* argv[] = {arg0, nullptr};
        KRN_Boot(1, argv, Application_Initialize, KRN_CLOCK_VIRTUAL);
        KRN_ClockStep(5);
    }

    // Types a line on the console and answers what the monitor printed for it.
    std::string Type(const std::string& line) {
        // What was printed earlier is thrown away first. An old "*** Command" prompt still in the
        // capture would otherwise satisfy the wait below before the new command has answered.
        console_.Fresh();
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
        // The result is ignored on purpose of the checks that follow: if no prompt comes within
        // the limit, Type returns whatever was printed, and the caller's search in it fails with
        // that text shown.
        KRN_RunUntil([this] { return console_.Seen("*** Command"); }, 10);
        return console_.Fresh();
    }

    // The control register as "dl" shows it.
    u32 ControlShown() {
        const std::string out = Type("dl 50000000 1");
        const size_t at = out.find("50000000 - ");
        EXPECT_NE(std::string::npos, at) << out;
        // EXPECT does not leave the function, so the missing case has to return here. Otherwise
        // npos + 11 would wrap round to 10 and unrelated text would be parsed as the value.
        if (at == std::string::npos) return 0xFFFFFFFFu;
        // The searched text "50000000 - " is 11 characters long, so the value's eight hex digits
        // start at at + 11.
        return static_cast<u32>(std::stoul(out.substr(at + 11, 8), nullptr, 16));
    }

    TempDir dir_;
    // Members are constructed before SetUp runs, so the capture already exists when the boot
    // prints its first line.
    ConsoleCapture console_;
};

// Searches the kernel's own object lists by name. "timer" and "hisr" select their lists and every
// other kind is looked up among the semaphores, so a misspelled kind gives a semaphore search, not
// an error.
bool ObjectNamed(const char* kind, const char* wanted) {
    CHAR name[NU_MAX_NAME + 1];
    if (std::strcmp(kind, "timer") == 0) {
        NU_TIMER* list[256];
        const UNSIGNED n = NU_Timer_Pointers(list, 256);
        for (UNSIGNED i = 0; i < n; ++i) {
            OPTION enable;
            UNSIGNED expirations, id, initial, reschedule;
            NU_Timer_Information(list[i], name, &enable, &expirations, &id, &initial, &reschedule);
            // At most NU_MAX_NAME characters count, so a longer wanted name still matches an
            // object whose stored name was cut to that length. With a limit of 8, "HeartBeat"
            // would be compared as "HeartBea".
            if (std::strncmp(name, wanted, NU_MAX_NAME) == 0) return true;
        }
    } else if (std::strcmp(kind, "hisr") == 0) {
        NU_HISR* list[256];
        const UNSIGNED n = NU_HISR_Pointers(list, 256);
        for (UNSIGNED i = 0; i < n; ++i) {
            UNSIGNED scheduled, size, minimum;
            DATA_ELEMENT priority;
            VOID* base;
            NU_HISR_Information(list[i], name, &scheduled, &priority, &base, &size, &minimum);
            if (std::strncmp(name, wanted, NU_MAX_NAME) == 0) return true;
        }
    } else {
        NU_SEMAPHORE* list[128];
        const UNSIGNED n = NU_Semaphore_Pointers(list, 128);
        for (UNSIGNED i = 0; i < n; ++i) {
            UNSIGNED count, waiting;
            OPTION suspend;
            NU_TASK* first;
            NU_Semaphore_Information(list[i], name, &count, &suspend, &waiting, &first);
            if (std::strncmp(name, wanted, NU_MAX_NAME) == 0) return true;
        }
    }
    return false;
}

TEST_F(FirmwareBoot, StartUpLeavesTheBoardReady) {
    const std::string& out = console_.Text();
    EXPECT_NE(std::string::npos, out.find("405s TARNXs ")) << out;
    // The subsystem calls run in task context. A failing ASSERT inside the lambda leaves only the
    // lambda, so the object checks after it still run.
    KRN_RunAsTask([] {
        PRD_SubsystemInfo info{};
        ASSERT_EQ(0, PRD_SubsystemInfoGetByName("405", &info));
        EXPECT_EQ(124, info.id);
        ASSERT_EQ(0, PRD_SubsystemInfoGetById(TARNX_SUBSYSTEM_ID, &info));
        EXPECT_STREQ("TARNX", info.short_name);
        EXPECT_STREQ("07-Apr-2006  TARN Xilinx Board Subsystem", info.banner);
        EXPECT_EQ(2, info.major);
        EXPECT_EQ(91, info.minor);

        PRD_BoardVersion board{};
        ASSERT_EQ(0, PRD_BoardVersionGet(&board));
        EXPECT_STREQ("TARN", board.name);
        EXPECT_EQ(PRD_BOARD_TYPE_TARN, board.board_type);

        struct Text {
            u16 code;
            const char* text;
        };
        // The texts are compared letter for letter, so the spelling here has to follow the error
        // table exactly.
        const Text texts[] = {
            {45400, "PPC 405 General Failure"},
            {36501, "Internal Error - Failed to create a Nucleus PLUS Timer"},
            {36513, "Board temperature sensor initialization failed"},
            {45707, "Invalid engineering units"},
            {45710, "A calculated file checksum is invlaid"},
        };
        for (const Text& t : texts) {
            // Starting from null makes a code without a text fail the string comparison instead of
            // reading a stale pointer, and the loop still reports the remaining codes.
            const char* text = nullptr;
            EXPECT_EQ(0, ERR_DescriptionGet(t.code, &text)) << t.code;
            EXPECT_STREQ(t.text, text) << t.code;
        }

        for (u16 element = 0; element < 4; ++element) {
            // The start value differs from the expected 127, so a read that reports success
            // without writing is caught. The flag below starts at 1 for the same reason, as 0 is
            // expected there.
            u32 limit = 0;
            EXPECT_EQ(0, PRM_KeyRead(TARNX_KEY_TEMP_THRESHOLD, 0, element, &limit));
            EXPECT_EQ(127u, limit);
        }
        u8 bootp = 1;
        EXPECT_EQ(0, PRM_KeyRead(TARNX_KEY_BOOTP_DL_MAIN_FW, 0, 0, &bootp));
        EXPECT_EQ(0, bootp);

        u8 state = 0;
        s16 reading = 0;
        EXPECT_EQ(0, TARNX_Lm83HealthInfoGet(&state, &reading));
        EXPECT_EQ(1, state);
        // This says more than the health state above: the health call also succeeds after a set-up
        // that stopped part-way, while the alarm flag stays 0 in that case.
        EXPECT_EQ(1, TARNX_Lm83AlarmReadyGet());

        // Read as microseconds, 20 ticks of 50000 make one second, which is the step the heartbeat
        // test uses.
        EXPECT_EQ(50000u, PPC_TickLengthGet());
        EXPECT_EQ(0xFA030302u, *TARNX_BoardRegister(TARNX_REG_CONFIG0));
        EXPECT_EQ(0x00010000u, *TARNX_BoardRegister(TARNX_REG_CONFIG1));
        EXPECT_EQ(0xFFFEFFC3u, *TARNX_BoardRegister(TARNX_REG_CONFIG2));
    });
    EXPECT_TRUE(ObjectNamed("timer", "TARNTMER"));
    EXPECT_TRUE(ObjectNamed("timer", "HeartBeat"));
    EXPECT_TRUE(ObjectNamed("hisr", "MBOXHISR"));
    EXPECT_TRUE(ObjectNamed("hisr", "TEMPHISR"));
    EXPECT_TRUE(ObjectNamed("semaphore", "MboxOSem"));
}

TEST_F(FirmwareBoot, HeartbeatTogglesEverySecondInTheMemoryDisplay) {
    KRN_RunAsTask([] { MOP_AccessLevelSet(MOP_ACCESS_EXPERT); });
    // Sample half-way between two toggles.
    KRN_RunUntil([] { return NU_Retrieve_Clock() % 20 == 10; }, 40);
    const u32 first = ControlShown();
    u32 previous = first;
    // Each pass moves on 20 ticks, one toggle period. Because sampling began half-way between
    // toggles, there is a margin of about 10 ticks on either side before a reading would land on
    // the wrong side of a toggle.
    for (int second = 1; second <= 4; ++second) {
        KRN_ClockStep(20);
        const u32 shown = ControlShown();
        // The exclusive-or leaves just the bits that changed since the last sample. The heartbeat
        // bit must be among them, and the next check demands that no other bit is.
        EXPECT_EQ(TARNX_CTRL_HEARTBEAT, (shown ^ previous) & TARNX_CTRL_HEARTBEAT) << "second " << second;
        EXPECT_EQ(0u, (shown ^ previous) & ~TARNX_CTRL_HEARTBEAT) << "second " << second;
        previous = shown;
    }

    // A board number written into the register survives the heartbeat.
    Type("wl 50000000 A0000000");
    for (int second = 0; second < 3; ++second) {
        KRN_ClockStep(20);
        // The heartbeat bit is masked out because its phase at this moment does not matter; the
        // written bits must come back unchanged.
        EXPECT_EQ(0xA0000000u, ControlShown() & ~TARNX_CTRL_HEARTBEAT);
        // The leading hex digit A of the written word is the board number, 10.
        EXPECT_EQ(10, TARNX_BoardNumberGet());
    }
}

}  // namespace
