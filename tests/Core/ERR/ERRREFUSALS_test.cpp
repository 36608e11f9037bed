// What a user can do, and what a store that refuses its saves (a full disk)
// can cause, never ends the firmware: each row starts the whole firmware,
// drives one entry with the store taking or refusing its saves, checks the
// result the entry reports and that the monitor still answers afterwards.
// A row that reached a fatal path would end its own test process.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Board/IOS/IOS.h"
#include "Core/PRM/PRM.h"
#include "Core/STG/STG.h"
#include "Core/STG/STGPRIV.h"
#include "Prd/PRD.h"
#include "Prd/PRDPRIV.h"
#include "support/CODEFORMS.h"
#include "support/FIRMWAREBOOT.h"

namespace {

class RefusalTest;

struct RefusalRow {
    const char* name;
    bool refused;  // the store refuses the save the row is about
    // Drives the entry; answers what the console printed meanwhile.
    std::function<std::string(RefusalTest&, bool refused)> entry;
    std::vector<const char*> has;    // lines the entry's output must hold
    std::vector<const char*> lacks;  // and must not
    // Afterwards, with the store taking saves again: the state the entry left.
    std::function<void(RefusalTest&)> after;
};

class RefusalTest : public FirmwareTest, public ::testing::WithParamInterface<RefusalRow> {
  public:
    void SetUp() override { FwBoot(); }
    void TearDown() override { STGMEDIA_SaveFailuresInject(0); }

    std::string Line(const std::string& line) { return Command(line); }

    // Types `line` and runs until its result; `at` runs once `from` shows.
    // Answers the console's text meanwhile.
    std::string UntilResult(const std::string& line, const std::string& from, const std::function<void()>& at,
                            UNSIGNED ticks) {
        console_.Fresh();
        std::string out;
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
        bool seen = false;
        EXPECT_TRUE(KRN_RunUntil(
            [&] {
                out += console_.Fresh();
                if (!seen && Has(out, from)) {
                    seen = true;
                    if (at) at();
                }
                return Has(out, "*** Command");
            },
            ticks))
            << line << "\n" << out;
        EXPECT_TRUE(seen) << "never saw " << from << " in\n" << out;
        KRN_ClockStep(5);
        out += console_.Fresh();
        STGMEDIA_SaveFailuresInject(0);
        return out;
    }

    // A flyoff with the supplies on, latched and stored; then the operator
    // opens and closes the rear hood, the store refusing the cleared latch
    // when refused.
    std::string FlyoffCleared(bool refused) {
        Run([refused] {
            FlyoffLatched();
            if (refused) STGMEDIA_SaveFailuresInject(100000);
            HoodOpenedAndClosed();
            STGMEDIA_SaveFailuresInject(0);
        });
        KRN_ClockStep(5);
        return console_.Fresh();
    }

    static void Force(const char* name, u8 on) { ASSERT_EQ(IOS_SimPointForce(name, on), 0) << name; }

    // In a task: the supplies come on with every panel closed, then the drum
    // reports a flyoff, which latches.
    static void FlyoffLatched() {
        while (IOS_ReadyCheck() != 0) NU_Sleep(5);
        NU_Sleep(120);
        for (const char* name : {"SY_&MainPower", "DA_&Power", "WL_&Power", "SY_&AbortFuse", "DOOR_&LoopFuse",
                                 "SAF_PanelAwaySideClosed", "SAF_PanelRearHoodClosed", "SAF_LockSolenoidClosed",
                                 "SAF_PanelHomeSideClosed", "SAF_PanelCenterClosed", "SAF_TableCenterClosed",
                                 "SAF_MechSafeOK", "SAF_&24V+", "SAF_&48V+", "SY_&BrakePower"})
            Force(name, 1);
        Force("SAF_AbortSwitch", 0);
        Force("SAF_ServiceOverride", 0);
        NU_Sleep(200);
        PRDCTP_FlyoffInterrupt();
        NU_Sleep(150);
        ASSERT_EQ(PRD_FlyoffLatchedGet(), 1);
    }

    // In a task: the operator opens the rear hood and closes it again, and
    // the flyoff task has had its time to store the clear.
    static void HoodOpenedAndClosed() {
        Force("SAF_PanelRearHoodClosed", 0);
        NU_Sleep(10);
        Force("SAF_PanelRearHoodClosed", 1);
        NU_Sleep(60);
    }

    // Images without a plot from the console, after the flush they need.
    // The image's count (parameter 1601) is the last save of its end, after
    // the unload's: the saves an image makes from its unload on are counted
    // on a second image, and on the third the store takes all but the last
    // of them when refused.
    std::string ImageCounted(bool refused) {
        for (const char* line : {"access dev", "verbose user level srv", "verbose level srv all MIC"})
            EXPECT_HAS(Line(line), "*** Command Complete");
        EXPECT_HAS(UntilResult("image flush", "", nullptr, 6000), "*** Command Complete");
        EXPECT_HAS(Line("image flush end"), "*** Command Complete");
        EXPECT_HAS(Line("image parm noplot 1"), "*** Command Complete");
        const std::string unload = "(Index=0) State: Unload\n";
        EXPECT_HAS(UntilResult("image start", unload, nullptr, 6000), "*** Command Complete");
        EXPECT_HAS(Line("image end"), "(Index=0) Ending image");
        u32 first = 0;
        EXPECT_HAS(UntilResult("image start", unload, [&] { first = STGMEDIA_SavesMade(); }, 6000),
                   "*** Command Complete");
        const u32 saves = STGMEDIA_SavesMade() - first;
        EXPECT_GE(saves, 1u);
        EXPECT_HAS(Line("image end"), "(Index=0) Ending image");
        EXPECT_EQ(Stored(1601), 2u);
        return UntilResult(
            "image start", unload, [&] { if (refused) STGMEDIA_SaveFailuresInject(100000, saves - 1); }, 6000);
    }

    // A test plot's image run to its end (its count is parameter 1604), after
    // the counter's stored record was deleted and written again one byte long
    // at developer access; `image stats` meanwhile fails with the store's
    // answer and prints no figures.
    std::string TestPlotCountedOverAResizedRecord(bool) {
        for (const char* line : {"access dev", "verbose user level srv", "verbose level srv all MIC"})
            EXPECT_HAS(Line(line), "*** Command Complete");
        EXPECT_HAS(UntilResult("image flush", "", nullptr, 6000), "*** Command Complete");
        EXPECT_HAS(Line("image flush end"), "*** Command Complete");
        EXPECT_HAS(Line("image parm noplot 1"), "*** Command Complete");
        EXPECT_HAS(Line("image parm testplot 1"), "*** Command Complete");
        ResizeByHand("1604");
        const std::string stats = Line("image stats");
        EXPECT_TRUE(NamesCode(stats, PRM_ERR_STG_SIZE)) << stats;
        EXPECT_LACKS(stats, "Test Plots");
        return UntilResult("image start", "(Index=0) State: Unload\n", nullptr, 6000);
    }

    // The user's two store lines that leave a counter's record one byte long.
    void ResizeByHand(const std::string& key) {
        EXPECT_HAS(Line("stg delete ram " + key), "*** Command Complete");
        EXPECT_HAS(Line("stg write ram " + key + " 01"), "*** Command Complete");
    }

    // The stored value of a u32 counter, or of a u16 flag (size 2).
    static u32 Stored(u16 key, u16 size = 4) {
        u32 v = 0;
        KRN_RunAsTask([&] { EXPECT_EQ(PRM_KeyReadAll(key, &v, size), 0) << key; });
        return v;
    }
};

bool Holds(const std::string& out, const char* part) { return out.find(part) != std::string::npos; }

u32 Stored(u16 key, u16 size = 4) { return RefusalTest::Stored(key, size); }

const RefusalRow kRows[] = {
    // The image's count (parameter 1601) saved at its end.
    {"ImageCountStored", false, [](RefusalTest& t, bool r) { return t.ImageCounted(r); },
     {"(Index=0) State: Finish", "*** Command Complete"},
     {"*** Unsolicited Message 33625", "**** Suspended"},
     [](RefusalTest& t) {
         EXPECT_EQ(Stored(1601), 3u);
         EXPECT_TRUE(Holds(t.Line("image stats"), "Successful          = 3\n"));
         EXPECT_TRUE(Holds(t.Line("image end"), "(Index=0) Ending image"));
     }},
    {"ImageCountRefused", true, [](RefusalTest& t, bool r) { return t.ImageCounted(r); },
     {"(Index=0) State: Finish", "*** Unsolicited Message 33625 Warning", "*** Command Complete"},
     {"**** Suspended"},
     [](RefusalTest& t) {
         EXPECT_EQ(Stored(1601), 2u) << "the store took no count";
         EXPECT_TRUE(Holds(t.Line("image stats"), "Successful          = 2\n"));
         EXPECT_TRUE(Holds(t.Line("image end"), "(Index=0) Ending image"));
         // The next image counts again.
         const std::string again = t.UntilResult("image start", "", nullptr, 6000);
         EXPECT_TRUE(Holds(again, "*** Command Complete")) << again;
         EXPECT_EQ(Stored(1601), 3u);
     }},
    // A counter whose stored record cannot be read is said so and counts
    // again from 0, its record written again whole.
    {"ImageCountUnreadable", false,
     [](RefusalTest& t, bool r) { return t.TestPlotCountedOverAResizedRecord(r); },
     {"(Index=0) State: Finish", "*** Unsolicited Message 34028 Warning", "*** Command Complete"},
     {"**** Suspended"},
     [](RefusalTest& t) {
         EXPECT_EQ(Stored(1604), 1u) << "0 and this image";
         EXPECT_TRUE(Holds(t.Line("image stats"), "Test Plots          = 1\n"));
         EXPECT_TRUE(Holds(t.Line("image end"), "(Index=0) Ending image"));
         // Its record has its own size again: the next image counts on it.
         const std::string again = t.UntilResult("image start", "", nullptr, 6000);
         EXPECT_TRUE(Holds(again, "*** Command Complete")) << again;
         EXPECT_FALSE(NamesCode(again, PRM_ERR_STG_SIZE)) << again;
         EXPECT_EQ(Stored(1604), 2u);
         EXPECT_TRUE(Holds(t.Line("image end"), "(Index=0) Ending image"));
         // Each figure of `image stats` is its own counter's.
         for (const char* line : {"stg write ram 1601 05 00 00 00", "stg write ram 1602 06 00 00 00",
                                  "stg write ram 1603 03 00 00 00", "stg write ram 1605 04 00 00 00",
                                  "stg write ram 1606 07 00 00 00"})
             EXPECT_TRUE(Holds(t.Line(line), "*** Command Complete")) << line;
         const std::string shown = t.Line("image stats");
         EXPECT_TRUE(Holds(shown, "Successful          = 5\nCancelled           = 3\nErrors              = 6\n"
                                  "Test Plots          = 2\nFalse Edges         = 4\n"
                                  "Failed Edge Detects = 7\n"))
             << shown;
         // The six counters are cleared together, a counter whose record
         // cannot be read mended in the same change: a store that takes the
         // first four records and refuses the mended one leaves every figure
         // as it was, the unreadable record too (not a counter gone back to 0).
         t.ResizeByHand("1605");
         STGAPI_WriteRefusalsInject(STG_ERR_FULL, 1000, 4);
         const std::string refused = t.Line("image stats clear");
         STGAPI_WriteRefusalsInject(0, 0);
         EXPECT_TRUE(NamesCode(refused, PRM_ERR_MEDIUM_FULL)) << refused;
         EXPECT_EQ(Stored(1601), 5u);
         EXPECT_EQ(Stored(1602), 6u);
         EXPECT_EQ(Stored(1603), 3u);
         EXPECT_EQ(Stored(1604), 2u);
         EXPECT_EQ(Stored(1606), 7u);
         const std::string still = t.Line("image stats");
         EXPECT_TRUE(NamesCode(still, PRM_ERR_STG_SIZE)) << still;
         // With room, all six are cleared and the record mended.
         EXPECT_TRUE(Holds(t.Line("image stats clear"), "*** Command Complete"));
         for (u16 key = 1601; key <= 1606; ++key) EXPECT_EQ(Stored(key), 0u) << key;
     }},
    // The flyoff latch (parameter 1104) cleared once a panel was opened and closed.
    {"FlyoffClearStored", false, [](RefusalTest& t, bool r) { return t.FlyoffCleared(r); },
     {"***Flyoff detected!***"},
     {"*** Unsolicited Message 33625"},
     [](RefusalTest& t) {
         EXPECT_EQ(PRD_FlyoffLatchedGet(), 0);
         EXPECT_EQ(Stored(PRD_KEY_FLYOFF, 2) & 0xFFu, 0u);
         EXPECT_TRUE(Holds(t.Line("flyoff"), "Flyoff detected:        False\n"));
     }},
    {"FlyoffClearRefused", true, [](RefusalTest& t, bool r) { return t.FlyoffCleared(r); },
     {"***Flyoff detected!***", "*** Unsolicited Message 33625"},
     {},
     [](RefusalTest& t) {
         // Still latched, in memory as in the store, until a clear is stored.
         EXPECT_EQ(PRD_FlyoffLatchedGet(), 1);
         EXPECT_EQ(Stored(PRD_KEY_FLYOFF, 2) & 0xFFu, 1u);
         EXPECT_TRUE(Holds(t.Line("flyoff"), "Flyoff detected:        True\n"));
         EXPECT_TRUE(Holds(t.Line("flyoff clear"), "Flyoff cleared\n"));
         EXPECT_EQ(PRD_FlyoffLatchedGet(), 0);
     }},
    // The hood opened and closed again once the store takes saves clears it,
    // as `flyoff` tells the operator.
    {"FlyoffClearRefusedHoodAgain", true, [](RefusalTest& t, bool r) { return t.FlyoffCleared(r); },
     {"***Flyoff detected!***", "*** Unsolicited Message 33625"},
     {},
     [](RefusalTest& t) {
         EXPECT_TRUE(Holds(t.Line("flyoff"), "Flyoff detected, open back panel and remove media\n"));
         KRN_RunAsTask([] { RefusalTest::HoodOpenedAndClosed(); });
         EXPECT_EQ(PRD_FlyoffLatchedGet(), 0);
         EXPECT_EQ(Stored(PRD_KEY_FLYOFF, 2) & 0xFFu, 0u);
         const std::string shown = t.Line("flyoff");
         EXPECT_TRUE(Holds(shown, "Flyoff detected:        False\n")) << shown;
         EXPECT_FALSE(Holds(shown, "open back panel")) << shown;
     }},
};

TEST_P(RefusalTest, EndsWithItsResultAndTheFirmwareAnswers) {
    const RefusalRow& row = GetParam();
    const std::string out = row.entry(*this, row.refused);
    for (const char* text : row.has) EXPECT_HAS(out, text);
    for (const char* text : row.lacks) EXPECT_LACKS(out, text);
    row.after(*this);
    EXPECT_HAS(Line("access"), "*** Command Complete");
}

// A flyoff whose clear the store refused at the hood's close, cleared by the
// hood opened and closed again: the next start finds no flyoff.
class FlyoffRestartTest : public FirmwareTest {};

TEST_F(FlyoffRestartTest, HoodClearAfterARefusedClearHoldsOverARestart) {
    FwEarlierStart([] {
        RefusalTest::FlyoffLatched();
        STGMEDIA_SaveFailuresInject(100000);
        RefusalTest::HoodOpenedAndClosed();
        STGMEDIA_SaveFailuresInject(0);
        ASSERT_EQ(PRD_FlyoffLatchedGet(), 1) << "the refused clear left the latch";
        RefusalTest::HoodOpenedAndClosed();
    });
    console_.Fresh();  // the earlier start's own lines
    FwBoot();
    KRN_ClockStep(300);
    EXPECT_LACKS(console_.Fresh(), "***Flyoff detected!***");
    EXPECT_EQ(PRD_FlyoffLatchedGet(), 0);
    EXPECT_HAS(Command("flyoff"), "Flyoff detected:        False\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, RefusalTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<RefusalRow>& info) { return std::string(info.param.name); });

}  // namespace
