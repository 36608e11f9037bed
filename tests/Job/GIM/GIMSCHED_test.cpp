// The media scheduler's requests in the orders a workstation and the console
// meet them: a load taken while a flush clears the drum, a second
// instance's load ahead of an image's, a flush of images waiting for an
// empty bay, the cycle test beside a request. Every job and flush ends (or
// asks a prompt the client can answer), and the next job images.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Job/GIM/GIMPRIV.h"
#include "Job/MDS/MDSPRIV.h"
#include "Job/MIC/MIC.h"
#include "Job/WMD/WMDPRIV.h"
#include "Media/MDH/MDH.h"
#include "Plot/MPC/MPC.h"
#include "Prd/PRD.h"
#include "support/FIRMWAREBOOT.h"
#include "support/LINKMEDIA.h"
#include "support/LINKPLATE.h"
#include "support/MEDIASLOT.h"
#include "support/ROADA.h"
#include "support/WSLINK.h"

namespace {

using linkmedia::InstanceTag;
using linkmedia::MediaLoad;
using linkmedia::MediaState;
using wslink::Bytes;
using wslink::Hex;
using wslink::Workstation;

constexpr UNSIGNED kFlushTicks = 6000;

using roada::ImageGui;
using roada::ImageStatus;

// The firmware with slot 1's plate named for the link and the console, and
// one flush done; with the autoloader and the MCU when asked.
class SchedTest : public LinkPlateTest {
  protected:
    void SetUp() override {}
    void Boot(bool autoloader) {
        autoloader_ = autoloader;
        if (autoloader) {
            FwEarlierStart([] {
                for (PRD_OptionId id : {PRD_OPT_AUTOLOADER, PRD_OPT_MCU}) ASSERT_EQ(PRD_OptionStoredSet(id, 1), 0) << id;
            });
        }
        FwBoot();
        LinkUp();
    }
    void BeforeFlush() override {
        if (autoloader_) {
            ASSERT_TRUE(Has(Command("prm mhmedia copy 1 Name Plate"), "*** Command Complete"));
        }
    }
    void Type(const std::string& line) {
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
    }
    // Types `line` and runs until its result line; what the console printed.
    std::string RanToResult(const std::string& line, UNSIGNED ticks) {
        console_.Fresh();
        Type(line);
        EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, ticks)) << line;
        return console_.Fresh();
    }
    // A plot of test pattern 12 on instance 5 at 2400 dpi, 25.4 by 200 mm.
    static Bytes Plot(u16 id) {
        Bytes p = Hex("0001 02 0005 0002 02");
        p.insert(p.end(), {static_cast<u8>(id >> 8), static_cast<u8>(id)});
        const Bytes rest = Hex("0019 02 0960 001A 02 0960 001B 04 00006338 001C 04 00030D40 0013 02 000C 0000");
        p.insert(p.end(), rest.begin(), rest.end());
        return p;
    }
    // Every status 267 of the instance so far.
    std::vector<u16> MediaStates(u16 instance) {
        std::vector<u16> out;
        for (Bytes p = ws_->Next([instance](const Bytes& b) { return IsMedia(b, instance); }, 2); !p.empty();
             p = ws_->Next([instance](const Bytes& b) { return IsMedia(b, instance); }, 2))
            out.push_back(static_cast<u16>(p[10] << 8 | p[11]));
        return out;
    }
    static bool IsMedia(const Bytes& p, u16 instance) {
        return p.size() == 12 && p[5] == 3 && (p[6] << 8 | p[7]) == 267 && (p[8] << 8 | p[9]) == instance;
    }
    // A whole plate job after the order: exposed and ended 128/16.
    void NextJobImages(u16 id, roada::Tags more = {}) {
        roada::Job job;
        std::string why;
        ASSERT_TRUE(roada::Image(*ws_, id, 40000, &job, &why, more)) << why << "\n" << console_.Text();
        EXPECT_EQ(MIC_IMAGE_COMPLETE, job.final_status);
        EXPECT_EQ(0, job.end_code);
        bool exposed = false;
        for (auto [status, gui] : job.changes) exposed = exposed || (status == 96 && gui == 320);
        EXPECT_TRUE(exposed) << "the next job was never exposed";
    }
    bool autoloader_ = false;
};

// ---- A load taken while a flush clears the drum -------------------------------------------

// A console `image flush` cuts a link plot short; the workstation then
// tidies up as it would (Plot End, Media Unload Start and End of its
// instance) and a load is asked while the flush still clears the drum: the
// link's is refused as every link load is while a flush runs; the
// console's waits for the flush's own unload and init. The flush ends with
// its result line, the plot's instance hears its plate leave, every request
// ends, and the next job images.
class FlushOrderTest : public SchedTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override { Boot(false); }
};

TEST_P(FlushOrderTest, ALoadAskedWhileTheConsoleFlushRunsLetsTheFlushEnd) {
    const bool console_load = GetParam();
    constexpr u16 kPlotId = 80;
    ASSERT_TRUE(linkmedia::PlateLoaded(*ws_, 5, 4000));
    ASSERT_EQ(0, ws_->CodeOnTheClock(1343, Plot(kPlotId)));
    ASSERT_TRUE(
        KRN_RunUntil([] { return ImageStatus(kPlotId) == GIM_IMAGE_IMAGING && ImageGui(kPlotId) == 304; }, 4000));
    const size_t mark = console_.Text().size();
    Type("image flush");
    ASSERT_TRUE(KRN_RunUntil([] { return ImageStatus(kPlotId) == GIM_IMAGE_COMPLETE; }, 4000));
    EXPECT_EQ(38216, ws_->Code(1344, Hex("0002 02 0050 0000")));
    const u16 unload = ws_->Code(1341, InstanceTag(5));
    const u16 unload_end = ws_->Code(1342, InstanceTag(5));
    if (console_load) {
        Type("load");
    } else {
        EXPECT_EQ(GIM_ERR_UNEXPECTED_COMMAND, ws_->Code(1339, MediaLoad(6))) << "Media Load Start during the flush";
    }
    const size_t results = console_load ? 2 : 1;
    const auto ended = [&] {
        size_t n = 0;
        const std::string text = console_.Text().substr(mark);
        for (size_t at = text.find("*** Command"); at != std::string::npos; at = text.find("*** Command", at + 1)) ++n;
        return n >= results && MDS_ScheduleHead == nullptr;
    };
    ASSERT_TRUE(KRN_RunUntil([&] { return ended(); }, 4 * kFlushTicks))
        << "a console line or a request never ended (unload " << unload << ", end " << unload_end << ")\n"
        << console_.Text().substr(mark);
    EXPECT_TRUE(Has(console_.Text().substr(mark), "*** Command Complete")) << console_.Text().substr(mark);
    const std::vector<u16> told = MediaStates(5);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(5, told.back()) << "instance 5 was never told its plate left";
    ASSERT_TRUE(Has(RanToResult("image flush end", 400), "*** Command Complete"));
    std::string why;
    ASSERT_TRUE(roada::Flush(*ws_, kFlushTicks, &why)) << why;
    NextJobImages(0x21);
}

INSTANTIATE_TEST_SUITE_P(Loads, FlushOrderTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ConsoleLoad" : "LinkMediaLoadStart");
                         });

}  // namespace

namespace {

// ---- Autoloader and MCU: bays ---------------------------------------------------------------

class BayTest : public SchedTest {
  protected:
    void SetUp() override { Boot(true); }
    static constexpr roada::Tags kBay1 = {1, "3101 01"};
    static constexpr roada::Tags kBay3 = {1, "3101 03"};
    void BayFilled(int bay, int plates) {
        const std::string line = "bay " + std::to_string(bay) + " load " + std::to_string(plates) +
                                 " m 1030 s 800 t 300 mi 1";
        const std::string out = RanToResult(line, 20000);
        ASSERT_TRUE(Has(out, "*** Command Complete")) << out;
    }
};

// Two images from a bay booked empty, and a flush a few ticks on (the
// picker meets the empty bay at one of them): the flush cancels both; each
// load the scheduler holds for them ends with the cancel (one not yet
// started, one stopped for want of a plate, its cassette waiting for the
// cancel), so both images end 128/16, the flush completes, and a job from
// bay 1 images.
class EmptyBayFlushTest : public BayTest, public ::testing::WithParamInterface<int> {};

TEST_P(EmptyBayFlushTest, AFlushOfTwoImagesWaitingForAnEmptyBayCompletes) {
    BayFilled(3, 0);
    ASSERT_EQ(0, roada::ImgStart(*ws_, 1, kBay3));
    ASSERT_EQ(0, roada::ImgStart(*ws_, 2, kBay3));
    KRN_ClockStep(GetParam());
    ASSERT_EQ(0, ws_->Code(17));
    const bool done = KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, 4 * kFlushTicks);
    ASSERT_TRUE(done) << "image 1 " << ImageStatus(1) << "/" << ImageGui(1) << ", image 2 " << ImageStatus(2) << "/"
                      << ImageGui(2);
    EXPECT_EQ(MIC_IMAGE_COMPLETE, ImageStatus(1));
    EXPECT_EQ(MIC_IMAGE_COMPLETE, ImageStatus(2));
    Run([] { EXPECT_EQ(nullptr, MDS_ScheduleHead); });
    // The flush's cancels were all done (a request the cancel meets ended
    // already is taken back too): the client hears no failed cancel.
    for (Bytes p = ws_->Unsolicited(0, 3); p.size() >= 10; p = ws_->Unsolicited(0, 3))
        EXPECT_NE(MDS_ERR_CANCEL_NONE, p[8] << 8 | p[9]) << "a failed cancel was reported";
    ASSERT_EQ(0, ws_->Code(18));
    BayFilled(1, 10);
    NextJobImages(0x21, kBay1);
}

INSTANTIATE_TEST_SUITE_P(Gaps, EmptyBayFlushTest, ::testing::Values(0, 1, 2, 3, 4, 5, 6, 8, 10, 20));

// A workstation loads instance 5 and, at its state 2, ends that load and
// loads instance 6 (a plate the load table already carries towards the
// drum); 2 s on, an image job from bay 1 starts.
class SecondLoadAheadTest : public BayTest {
  protected:
    void SecondLoadAhead() {
        BayFilled(1, 10);
        ASSERT_EQ(0, ws_->Code(1339, MediaLoad(5)));
        ASSERT_TRUE(KRN_RunUntil([] { return MediaState(5) == GIMMEDIA_LOADED; }, 4000));
        ASSERT_EQ(0, ws_->Code(1340, InstanceTag(5)));
        ASSERT_EQ(0, ws_->Code(1339, MediaLoad(6)));
        KRN_RunUntil([] { return false; }, 40);
    }
    // The suspend shown to the workstation, or 0.
    static u8 Prompt() {
        u8 status[RIF_PAYLOAD_MAX] = {};
        WMD_PromptStatusGet(status);
        return status[0] != 0 ? status[2] : u8{0};
    }
    // A flush; a plate a cancelled load left on the load table is answered
    // Media Removed (40507) once.
    void FlushAndNextBayJob() {
        ASSERT_EQ(0, ws_->Code(17));
        for (int answered = 0;; ++answered) {
            ASSERT_TRUE(KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE || Prompt() != 0; },
                                     4 * kFlushTicks))
                << "the flush did not complete";
            if (GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE) break;
            ASSERT_LT(answered, 1) << "a second prompt";
            ASSERT_EQ(0, ws_->Code(1302, Bytes{Prompt(), 131})) << "Media Removed";
        }
        ASSERT_EQ(0, ws_->Code(18));
        Run([] { EXPECT_EQ(nullptr, MDS_ScheduleHead); });
        NextJobImages(12, kBay1);
    }
};

// The image takes 5's plate off (5 hears state 5), lets 6's load reach the
// drum, takes that plate off too (6 hears state 5) and loads its own from
// the bay: it exposes and ends 128/16.
TEST_F(SecondLoadAheadTest, TheImageTakesTheDrumOnceTheOtherLoadEnds) {
    SecondLoadAhead();
    NextJobImages(11, kBay1);
    const std::vector<u16> five = MediaStates(5), six = MediaStates(6);
    ASSERT_FALSE(five.empty());
    EXPECT_EQ(5, five.back()) << "instance 5 never heard its plate leave";
    EXPECT_EQ((std::vector<u16>{1, 2, 5}), six) << "instance 6 never heard its plate leave";
    FlushAndNextBayJob();
}

// A flush 5 s on, while 6's load waits behind 5's plate with 6's plate on
// the load table (6 at state 1): the flush takes that load back, the load
// table asks for its plate to be taken off (40507) and, answered Media
// Removed, the flush completes; Flush End answers and the next job from
// bay 1 images.
TEST_F(SecondLoadAheadTest, AFlushTakesTheSecondInstancesWaitingLoadBack) {
    SecondLoadAhead();
    KRN_RunUntil([] { return false; }, 60);
    ASSERT_EQ(GIMMEDIA_LOADING, MediaState(6)) << "6's load no longer waits";
    ASSERT_EQ(0, ws_->Code(17));
    ASSERT_TRUE(KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE || Prompt() != 0; },
                             4 * kFlushTicks))
        << "the flush neither completed nor asked";
    GIM_SuspendRecord shown{};
    ASSERT_EQ(0, GIM_SuspendLastGet(&shown)) << "no plate to take off the load table";
    EXPECT_EQ(40507, shown.fault);
    ASSERT_EQ(0, ws_->Code(1302, Bytes{Prompt(), 131})) << "Media Removed";
    ASSERT_TRUE(KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, 4 * kFlushTicks))
        << "the flush did not complete";
    ASSERT_EQ(0, ws_->Code(18));
    Run([] { EXPECT_EQ(nullptr, MDS_ScheduleHead); });
    NextJobImages(12, kBay1);
}

// The console's `scheduler 6 cancel` while 6's load waits behind 5's plate
// (first, or after a job and its flush; the link's Media Load End of 6 is
// refused meanwhile): the line completes, the load table
// asks for 6's plate to be taken off (40507) and, answered Media Removed,
// 6's load ends as cancelled: 6 hears state 6 and "Query Error." 267 names
// 38321 "Scheduler command cancelled". Its Media Load End frees it, 5
// unloads and the next job from bay 1 images.
class WaitingLoadCancelTest : public SecondLoadAheadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WaitingLoadCancelTest, TheConsolesCancelEndsTheWaitingLoad) {
    if (GetParam()) {
        std::string why;
        BayFilled(1, 10);
        NextJobImages(0x21, kBay1);
        ASSERT_TRUE(roada::Flush(*ws_, kFlushTicks, &why)) << why;
    }
    SecondLoadAhead();
    KRN_RunUntil([] { return false; }, 60);
    ASSERT_EQ(GIMMEDIA_LOADING, MediaState(6)) << "6's load no longer waits";
    // The link's Media Load End does not end a load still under way: it is
    // refused and the load goes on waiting.
    EXPECT_EQ(GIM_ERR_UNEXPECTED_COMMAND, ws_->Code(1340, InstanceTag(6)));
    MediaStates(6);
    const std::string out = RanToResult("scheduler 6 cancel", 200);
    EXPECT_TRUE(Has(out, "*** Command Complete")) << out;
    ASSERT_TRUE(KRN_RunUntil([] { return Prompt() != 0 || MediaState(6) != GIMMEDIA_LOADING; }, 4000))
        << "6's load neither ended nor asked";
    GIM_SuspendRecord shown{};
    ASSERT_EQ(0, GIM_SuspendLastGet(&shown)) << "no plate to take off the load table";
    EXPECT_EQ(40507, shown.fault);
    ASSERT_EQ(0, ws_->Code(1302, Bytes{Prompt(), 131})) << "Media Removed";
    ASSERT_TRUE(KRN_RunUntil([] { return MediaState(6) != GIMMEDIA_LOADING; }, 4000)) << "6's load still waits";
    EXPECT_EQ((std::vector<u16>{GIMMEDIA_ERROR}), MediaStates(6));
    u16 code = 0;
    const Bytes error = ws_->Answer(1318, Hex("010B"), &code);
    ASSERT_EQ(0, code);
    ASSERT_GE(error.size(), 2u);
    EXPECT_EQ(MDS_ERR_CANCELLED, error[0] << 8 | error[1]);
    ASSERT_EQ(0, ws_->Code(1340, InstanceTag(6))) << "Media Load End of the cancelled load";
    EXPECT_EQ(GIM_ERR_MEDIA_INSTANCE, ws_->Code(1340, InstanceTag(6))) << "6 was not freed";
    ASSERT_EQ(0, ws_->Code(1341, InstanceTag(5)));
    ASSERT_TRUE(KRN_RunUntil([] { return MediaState(5) == GIMMEDIA_UNLOADED; }, 8000)) << "5 never unloaded";
    ASSERT_EQ(0, ws_->Code(1342, InstanceTag(5)));
    Run([] { EXPECT_EQ(nullptr, MDS_ScheduleHead); });
    FlushAndNextBayJob();
}

INSTANTIATE_TEST_SUITE_P(Orders, WaitingLoadCancelTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AfterAJob" : "First");
                         });

// Img Cancel at any point of that (while 5's plate leaves, while 6's load
// goes on, while the image's own plate comes from the bay): 112/80, then
// 128/16. A plate the cancel leaves on the load table asks the client to
// remove it (40507), as any bay job cancelled on its way does; answered
// Media Removed, the image ends. Img End answers and a flush completes.
class SecondLoadAheadCancelTest : public SecondLoadAheadTest, public ::testing::WithParamInterface<UNSIGNED> {};

TEST_P(SecondLoadAheadCancelTest, AnImgCancelEndsTheImage) {
    constexpr u16 kId = 11;
    SecondLoadAhead();
    ASSERT_EQ(0, roada::ImgStart(*ws_, kId, kBay1));
    KRN_RunUntil([] { return false; }, GetParam());
    const u16 gui_before = ImageGui(kId);
    ASSERT_EQ(0, ws_->Code(1283, Bytes{0, kId})) << "Img Cancel";
    for (int answered = 0;; ++answered) {
        const bool moved =
            KRN_RunUntil([&] { return ImageStatus(kId) == GIM_IMAGE_COMPLETE || Prompt() != 0; }, 4 * kFlushTicks);
        ASSERT_TRUE(moved) << "cancelled at GUI " << gui_before << ": stuck at " << ImageStatus(kId) << "/" << ImageGui(kId);
        if (ImageStatus(kId) == GIM_IMAGE_COMPLETE) break;
        ASSERT_LT(answered, 1) << "a second prompt";
        ASSERT_EQ(0, ws_->Code(1302, Bytes{Prompt(), 131})) << "Media Removed";
    }
    std::vector<std::pair<u16, u16>> shown;
    const auto status = [](const Bytes& p) {
        return p.size() >= 14 && p[5] == 3 && (p[6] << 8 | p[7]) == 256 && (p[8] << 8 | p[9]) == kId;
    };
    for (Bytes p = ws_->Next(status, 2); !p.empty(); p = ws_->Next(status, 2))
        shown.emplace_back(static_cast<u16>(p[10] << 8 | p[11]), static_cast<u16>(p[12] << 8 | p[13]));
    const auto at = std::find(shown.begin(), shown.end(), std::pair<u16, u16>{112, 80});
    EXPECT_NE(shown.end(), at) << "never 112/80";
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ((std::pair<u16, u16>{128, 16}), shown.back());
    EXPECT_EQ(16, ImageGui(kId));
    EXPECT_NE(0xFFFF, ws_->Code(1281, Bytes{0, kId})) << "Img End";
    FlushAndNextBayJob();
}

// A console plot on the console's plate and, beside it, an image job from
// bay 1 that waits for that plot ("Plate wait"); the console stops its own
// plot. The stop is the console's (its line ends failed 38101): the
// workstation hears no 38101 of it.
TEST_F(BayTest, AConsolePlotStopDoesNotReachAJobWaitingBesideIt) {
    BayFilled(1, 10);
    ASSERT_TRUE(Has(RanToResult("load", 20000), "*** Command Complete"));
    Type("plot pattern 12 40 100");
    ASSERT_TRUE(KRN_RunUntil([] { return !MPCCORE_EngineIdleProbe(); }, 2000));
    ASSERT_EQ(0, roada::ImgStart(*ws_, 11, kBay1));
    ASSERT_TRUE(KRN_RunUntil([] { return ImageGui(11) == 64; }, 400));
    KRN_RunUntil([] { return false; }, 20);
    Type("plot stop");
    KRN_RunUntil([] { return false; }, 200);
    const auto stopped = [](const Bytes& p) {
        if (p.size() < 8 || p[5] != 3 || (p[6] << 8 | p[7]) != 0) return false;
        for (size_t i = 8; i + 1 < p.size(); ++i)
            if (p[i] == 0x94 && p[i + 1] == 0xD5) return true;
        return false;
    };
    EXPECT_TRUE(ws_->Next(stopped, 2).empty()) << "the console's plot stop reached the workstation";
}

INSTANTIATE_TEST_SUITE_P(Moments, SecondLoadAheadCancelTest, ::testing::Values(2, 20, 60, 120, 200, 400));

}  // namespace

namespace {

// ---- The scheduler's cycle test ---------------------------------------------------------------

class CycleTest : public SchedTest {
  protected:
    void SetUp() override { Boot(false); }
    static u32 Loads() { return MDS_LoadedCount; }
};

// Typed under a workstation's load, the cycle test is refused as the media
// handler's is when not idle: the load loads once and its instance is
// never unloaded under it.
TEST_F(CycleTest, RefusedUnderALinkLoadWhichLoadsOnce) {
    const u32 before = Loads();
    ASSERT_EQ(0, ws_->Code(1339, MediaLoad(5)));
    ASSERT_TRUE(KRN_RunUntil([] { return MDS_ScheduleHead != nullptr; }, 100));
    EXPECT_HAS(RanToResult("scheduler cycletest enable", 100), "*** Command Failed: 40216");
    ASSERT_TRUE(KRN_RunUntil([] { return MediaState(5) == GIMMEDIA_LOADED; }, 4000));
    ASSERT_EQ(0, ws_->Code(1340, InstanceTag(5)));
    KRN_RunUntil([] { return false; }, 2000);
    EXPECT_EQ(before + 1, Loads());
    EXPECT_EQ((std::vector<u16>{1, 2, 3}), MediaStates(5));
    EXPECT_HAS(RanToResult("scheduler cycletest", 100), "Scheduler cycletesting is disabled");
}

// Turned on while idle, the cycle test leaves a workstation's loads and an
// image job's to their requesters: the instance loads once, the job images
// its plate whole; a console load still cycles until it is turned off.
TEST_F(CycleTest, EnabledWhileIdleCyclesOnlyTheConsolesLoads) {
    EXPECT_HAS(RanToResult("scheduler cycletest enable", 100), "*** Command Complete");
    u32 before = Loads();
    ASSERT_TRUE(linkmedia::PlateLoaded(*ws_, 5, 4000));
    KRN_RunUntil([] { return false; }, 2000);
    EXPECT_EQ(before + 1, Loads());
    EXPECT_EQ((std::vector<u16>{1, 2, 3}), MediaStates(5));
    ASSERT_EQ(0, ws_->Code(1341, InstanceTag(5)));
    ASSERT_TRUE(KRN_RunUntil([] { return MediaState(5) == GIMMEDIA_UNLOADED; }, 4000));
    ASSERT_EQ(0, ws_->Code(1342, InstanceTag(5)));
    before = Loads();
    NextJobImages(0x21);
    KRN_RunUntil([] { return false; }, 2000);
    EXPECT_EQ(before + 1, Loads());
    Run([] { EXPECT_EQ(1, MDS_SchedulerIdleCheck()); });
    before = Loads();
    Type("load");
    ASSERT_TRUE(KRN_RunUntil([&] { return Loads() >= before + 3; }, 20000)) << "a console load no longer cycles";
    EXPECT_HAS(RanToResult("scheduler cycletest disable", 100), "*** Command Complete");
    ASSERT_TRUE(KRN_RunUntil([] { return MDS_SchedulerIdleCheck() != 0; }, 20000));
}

}  // namespace

namespace {

// ---- An image behind another requester's load -------------------------------------------------

// A workstation loads instance 5 and, at its state 2, ends that load and
// loads instance 6, which waits behind 5's plate; 2 s on, an image job
// starts. The image takes 5's plate off (5 hears state 5), takes 6's
// waiting load back (6 hears state 6, its load failed) rather than wait
// behind 6's plate for ever, and loads its own: it exposes and ends 128/16.
TEST_F(FlushOrderTest, AnImageBehindASecondInstancesLoadTakesTheDrum) {
    ASSERT_EQ(0, ws_->Code(1339, MediaLoad(5)));
    ASSERT_TRUE(KRN_RunUntil([] { return MediaState(5) == GIMMEDIA_LOADED; }, 4000));
    ASSERT_EQ(0, ws_->Code(1340, InstanceTag(5)));
    ASSERT_EQ(0, ws_->Code(1339, MediaLoad(6)));
    KRN_RunUntil([] { return false; }, 40);
    NextJobImages(11);
    const std::vector<u16> five = MediaStates(5), six = MediaStates(6);
    ASSERT_FALSE(five.empty());
    EXPECT_EQ(5, five.back()) << "instance 5 never heard its plate leave";
    EXPECT_EQ((std::vector<u16>{1, 6}), six) << "instance 6 never heard its load taken back";
    std::string why;
    ASSERT_TRUE(roada::Flush(*ws_, kFlushTicks, &why)) << why;
}

// ---- Changing plates --------------------------------------------------------------------------

// Instance 5's plate on the drum (its load ended) and a second load that
// waits behind it, the workstation's Media Load Start 6 or a console
// `load`; 3 s on the workstation unloads 5. A load that waits for the drum
// holds nothing yet: the unload is taken, 5's plate leaves (5 hears state
// 5) and only then does the waiting load run (6 hears 2, or the console's
// line ends Complete). So too with an image job and a flush run before it.
class PlateChangeTest : public SchedTest, public ::testing::WithParamInterface<std::tuple<bool, bool>> {
  protected:
    void SetUp() override { Boot(false); }
    // The states 267 told of instances 5 and 6 so far, "instance:state" in order.
    std::vector<std::string> Told() {
        const auto media = [](const Bytes& b) { return IsMedia(b, 5) || IsMedia(b, 6); };
        std::vector<std::string> out;
        for (Bytes p = ws_->Next(media, 2); !p.empty(); p = ws_->Next(media, 2))
            out.push_back(std::to_string(p[8] << 8 | p[9]) + ":" + std::to_string(p[10] << 8 | p[11]));
        return out;
    }
};

TEST_P(PlateChangeTest, TheDrumsInstanceUnloadsAndTheWaitingLoadRuns) {
    const auto [earlier_job, console_load] = GetParam();
    std::string why;
    if (earlier_job) {
        NextJobImages(0x21);
        ASSERT_TRUE(roada::Flush(*ws_, kFlushTicks, &why)) << why;
    }
    ASSERT_TRUE(linkmedia::PlateLoaded(*ws_, 5, 4000));
    Told();
    const size_t mark = console_.Text().size();
    if (console_load)
        Type("load");
    else
        ASSERT_EQ(0, ws_->Code(1339, MediaLoad(6)));
    KRN_RunUntil([] { return false; }, 60);
    ASSERT_NE(nullptr, MDS_ScheduleHead) << "the second load did not wait";
    ASSERT_EQ(0, ws_->Code(1341, InstanceTag(5))) << "Media Unload Start of the drum's instance";
    ASSERT_TRUE(KRN_RunUntil([] { return MediaState(5) == GIMMEDIA_UNLOADED; }, 4000)) << "5 never unloaded";
    ASSERT_EQ(0, ws_->Code(1342, InstanceTag(5)));
    if (console_load) {
        ASSERT_TRUE(KRN_RunUntil([&] { return Has(console_.Text().substr(mark), "*** Command"); }, 4000))
            << console_.Text().substr(mark);
        EXPECT_TRUE(Has(console_.Text().substr(mark), "*** Command Complete")) << console_.Text().substr(mark);
        EXPECT_EQ((std::vector<std::string>{"5:5"}), Told());
    } else {
        ASSERT_TRUE(KRN_RunUntil([] { return MediaState(6) == GIMMEDIA_LOADED; }, 4000)) << "6 never loaded";
        EXPECT_EQ((std::vector<std::string>{"6:1", "5:5", "6:2"}), Told());
        ASSERT_EQ(0, ws_->Code(1340, InstanceTag(6)));
    }
    ASSERT_TRUE(roada::Flush(*ws_, kFlushTicks, &why)) << why;
}

INSTANTIATE_TEST_SUITE_P(Orders, PlateChangeTest, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                             return std::string(std::get<0>(info.param) ? "AfterAJob" : "First") +
                                    (std::get<1>(info.param) ? "ConsoleLoad" : "LinkMediaLoadStart");
                         });

// A console `load` under way and, 0.8 s on, an image job: the image waits
// for the console's plate to reach the drum (the console's line ends
// Complete), takes it off and images its own to 128/16.
TEST_F(FlushOrderTest, AnImageBehindAConsoleLoadWaitsAndTakesItsPlateOff) {
    const size_t mark = console_.Text().size();
    Type("load");
    ASSERT_TRUE(KRN_RunUntil([] { return MDS_ScheduleHead != nullptr; }, 100));
    KRN_RunUntil([] { return false; }, 16);
    NextJobImages(11);
    EXPECT_TRUE(Has(console_.Text().substr(mark), "*** Command Complete")) << console_.Text().substr(mark);
    std::string why;
    ASSERT_TRUE(roada::Flush(*ws_, kFlushTicks, &why)) << why;
}

}  // namespace
