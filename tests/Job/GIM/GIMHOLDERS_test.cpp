// The holder table from the link's side: each workstation command that takes
// the drum, the carriage or the plate, typed while a holder the console
// started runs (an edge test, a head test, a plot, a load, an unload, a home
// search). A refused command answers the holder's own code and, for a
// plot-controller sequence, names it; one the holder does not mind leaves
// it as it was; either way the holder ends as it would have alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "Job/GIM/GIMPRIV.h"
#include "Job/MDS/MDS.h"
#include "Job/MDS/MDSPRIV.h"
#include "Job/MIC/MIC.h"
#include "Job/MIC/MICPRIV.h"
#include "Job/WMD/WMDPRIV.h"
#include "Machine/CRG/CRG.h"
#include "Machine/DRS/DRS.h"
#include "Machine/PUN/PUN.h"
#include "Media/MDH/MDH.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Prd/PRD.h"
#include "support/DRUMREAD.h"
#include "support/FIRMWAREBOOT.h"
#include "support/LINKPLATE.h"
#include "support/LINKMEDIA.h"
#include "support/MEDIASLOT.h"
#include "support/ROADA.h"
#include "support/WSLINK.h"

namespace {

using wslink::Bytes;
using wslink::Hex;
using wslink::Workstation;

constexpr u16 kInstance = 5;
constexpr u16 kPlotId = 0x32;
constexpr u16 kImageId = 0x31;
constexpr u16 kSequenceBusy = 38122;  // "The '%s' sequence is currently being processed"
constexpr u16 kMediaBusy = 40206;     // the media scheduler's load or unload
constexpr u16 kHoming = CRG_ERR_INITIALIZING;

enum Holder : int { kEdgeTest, kHeadTest, kPlotPattern, kConLoad, kConUnload, kCarInit, kHolders };
const char* const kHolderNames[kHolders] = {"EdgeTest", "HeadTest", "PlotPattern", "ConLoad", "ConUnload", "CarInit"};

enum Claim : int {
    kCarMove,
    kCarHome,
    kCarAway,
    kDrumInit,
    kDrumMove,
    kDrumSpin,
    kDrumStop,
    kDrumIdle,
    kPlotStart,
    kUnloadStart,
    kImgStart,  // its pre-unload of the drum's plate
    kLoadStart,  // of instance 5
    kPunchSet,   // group 1, which a punch request moves by
    kClaims
};
const char* const kClaimNames[kClaims] = {"CarMove",  "CarHome",   "CarAway",     "DrumInit", "DrumMove",
                                          "DrumSpin", "DrumStop",  "DrumIdle",    "PlotStart", "UnloadStart",
                                          "ImgStart", "LoadStart", "PunchSet"};

Bytes Id(u16 id) { return {static_cast<u8>(id >> 8), static_cast<u8>(id)}; }

Bytes PlotPacket() {
    // Image 0x32 on instance 5: 2400 x 2400 dpi, 25400 x 20000 um, test pattern 12.
    Bytes plot = Hex("0001 02 0005 0002 02");
    const Bytes id = Id(kPlotId);
    plot.insert(plot.end(), id.begin(), id.end());
    const Bytes rest = Hex("0019 02 0960 001A 02 0960 001B 04 00006338 001C 04 00004E20 0013 02 000C 0000");
    plot.insert(plot.end(), rest.begin(), rest.end());
    return plot;
}

bool NeedsPlate(Holder h) { return h != kConLoad; }

// What a claim meets under a holder: refused with `code` (naming `named`
// when set), or let through (0): then the holder must not notice it.
struct Expect {
    u16 code;
    const char* named;
};

// The plot controller's sequences hold the drum, the carriage and the plate;
// a Plot Start meets the busy engine, which ends the plot's image with its
// code (the image told it started, then its end).
Expect SequenceRow(Claim c, const char* name) {
    if (c == kImgStart) return {0, nullptr};  // waits for the sequence to end ("Plate wait")
    if (c == kPlotStart) return {0, nullptr};
    return {kSequenceBusy, name};
}

Expect Row(Holder h, Claim c) {
    // Instance 5 is the plate on the drum under the sequences: loaded
    // already, it is not loaded twice. The home search refuses it first.
    if (c == kLoadStart && h != kConLoad && h != kConUnload && h != kCarInit) return {GIM_ERR_MEDIA_INSTANCE, nullptr};
    switch (h) {
        case kEdgeTest: return SequenceRow(c, "Edge Test");
        case kHeadTest: return SequenceRow(c, "HeadTest");
        case kPlotPattern: return SequenceRow(c, "Plot");
        case kConLoad:
        case kConUnload:
            // An image's load, and the workstation's, wait their turn behind
            // the console's (under its unload the instance is leaving the drum).
            return {c == kImgStart || c == kLoadStart ? u16{0} : kMediaBusy, nullptr};
        case kCarInit:
            switch (c) {
                case kCarMove:
                case kCarHome:
                case kCarAway:
                case kPlotStart:
                case kUnloadStart:
                case kLoadStart: return {kHoming, nullptr};
                // Let through, it meets the punch option neither machine has.
                case kPunchSet: return {PUN_ERR_NO_OPTION, nullptr};
                default: return {0, nullptr};
            }
        default: return {0, nullptr};
    }
}

class LinkHolderTest : public LinkPlateTest, public ::testing::WithParamInterface<int> {
  protected:
    // The console's load: from bay 1 on the autoloader + MCU machine.
    const char* load_ = "load";
    void Type(const std::string& line) {
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
    }
    bool Until(const char* text, UNSIGNED ticks = 4000) {
        return KRN_RunUntil(
            [&] {
                out_ += console_.Fresh();
                return Has(out_, text);
            },
            ticks);
    }
    static bool SequenceIs(const char* name) {
        return MPC_Engine.table != nullptr && MPC_Engine.sequence_name != nullptr &&
               std::strcmp(MPC_Engine.sequence_name, name) == 0;
    }
    static bool MediaBusy() { return MDSCORE_HolderCheck(PRD_HOLD_PLATE) != 0; }

    // Starts the holder and runs until it holds what it holds.
    void Start(Holder h) {
        switch (h) {
            case kEdgeTest:
                Type("edge test");
                ASSERT_TRUE(KRN_RunUntil([] { return SequenceIs("Edge Test"); }, 400));
                break;
            case kHeadTest:
                Type("plot headtest");
                ASSERT_TRUE(KRN_RunUntil([] { return SequenceIs("HeadTest"); }, 400));
                break;
            case kPlotPattern:
                Type("plot pattern 12 40 100");
                ASSERT_TRUE(Until("Plot: Spinning drum\n"));
                break;
            case kConLoad:
            case kConUnload:
                Type(h == kConLoad ? load_ : "unload");
                ASSERT_TRUE(KRN_RunUntil([] { return MediaBusy(); }, 400));
                KRN_ClockStep(20);
                break;
            case kCarInit:
                ASSERT_TRUE(Has(Command("carriage moveto 400"), "*** Command Complete"));
                ASSERT_TRUE(KRN_RunUntil([] { return CRG_CarriageIsMoving() == 0; }, 4000));
                Type("carriage init");
                ASSERT_TRUE(KRN_RunUntil([] { return CRG_HomeSearchRunning() != 0; }, 400));
                KRN_ClockStep(20);
                break;
            default: break;
        }
    }

    // Still holding what it held when the claim came.
    bool StillHolds(Holder h) {
        switch (h) {
            case kEdgeTest: return SequenceIs("Edge Test") && MDH_MediaOnDrumCheck() != 0;
            case kHeadTest: return SequenceIs("HeadTest") && MDH_MediaOnDrumCheck() != 0;
            case kPlotPattern: return SequenceIs("Plot") && MDH_MediaOnDrumCheck() != 0;
            case kConLoad:
            case kConUnload: return MediaBusy();
            case kCarInit: return CRG_HomeSearchRunning() != 0;
            default: return false;
        }
    }

    // The answer to a command, the clock running while it comes (a holder's
    // steps run meanwhile): its code (0xFFFF when none came in 400 ticks)
    // and payload.
    u16 Answer(u16 command, const Bytes& sent, Bytes* payload) {
        const u8 seq = ws_->Send(command, sent);
        for (int i = 0; i < 400; ++i) {
            const Bytes p = ws_->Next([seq](const Bytes& b) { return b.size() >= 8 && b[5] == 2 && b[4] == seq; }, 1);
            if (!p.empty()) {
                *payload = Bytes(p.begin() + 8, p.end());
                return static_cast<u16>(p[6] << 8 | p[7]);
            }
            out_ += console_.Fresh();
            KRN_ClockStep(1);
        }
        return 0xFFFF;
    }

    // The claim, answered: its code and payload.
    u16 Claim(enum Claim c, Bytes* payload) {
        u16 code = 0xFFFF;
        switch (c) {
            case kCarMove: code = Answer(20, Hex("00 00 0000 000493E0"), payload); break;
            case kCarHome: code = Answer(1315, {}, payload); break;
            case kCarAway: code = Answer(1316, {}, payload); break;
            case kDrumInit: code = Answer(1309, {}, payload); break;
            case kDrumMove: code = Answer(1310, Hex("00002328 01F4 01"), payload); break;
            case kDrumSpin: code = Answer(1311, Hex("01F4"), payload); break;
            case kDrumStop: code = Answer(1312, {}, payload); break;
            case kDrumIdle: code = Answer(1313, {}, payload); break;
            case kPlotStart: code = Answer(1343, PlotPacket(), payload); break;
            case kUnloadStart: code = Answer(1341, linkmedia::InstanceTag(kInstance), payload); break;
            case kLoadStart: code = Answer(1339, linkmedia::MediaLoad(kInstance), payload); break;
            case kPunchSet: code = Answer(1370, Hex("01 00 0001 0001 00000005 00 05 4F74686572"), payload); break;
            case kImgStart:
            {
                Bytes start = {static_cast<u8>(kImageId >> 8), static_cast<u8>(kImageId), 0, roada::kImageTagCount, 0x0D};
                const Bytes tags = Hex(roada::kImageTags);
                start.insert(start.end(), tags.begin(), tags.end());
                code = Answer(1280, start, payload);
                if (code == 0 && KRN_RunUntil([] { return roada::Task(kImageId) != nullptr &&
                                                         roada::Task(kImageId)->status.GuiStatus == 368; }, 40))
                    code = Answer(1282, Bytes{static_cast<u8>(kImageId >> 8), static_cast<u8>(kImageId), 0, 0x0C}, payload);
                break;
            }
            default: break;
        }
        return code;
    }

    // One holder, one claim: the claim's answer and the holder's state, then
    // the holder's own end as it would have ended alone.
    void ClaimUnderHolder() {
        const Holder h = static_cast<Holder>(GetParam() / kClaims);
        const enum Claim c = static_cast<enum Claim>(GetParam() % kClaims);
        SCOPED_TRACE(std::string(kHolderNames[h]) + " + " + kClaimNames[c]);
        if (NeedsPlate(h)) {
            ASSERT_TRUE(linkmedia::PlateLoaded(*ws_, kInstance, 4000));
        }
        console_.Fresh();
        out_.clear();
        Start(h);
        if (HasFatalFailure()) return;
        const Expect e = Row(h, c);
        Bytes payload;
        const u16 code = Claim(c, &payload);
        EXPECT_EQ(e.code, code);
        if (e.named != nullptr) {
            const std::string text(payload.begin(), payload.end());
            EXPECT_NE(std::string::npos, text.find(e.named)) << text;
        }
        KRN_ClockStep(10);
        EXPECT_TRUE(StillHolds(h)) << "the holder lost what it held\n" << out_ << console_.Fresh();
        if (c == kPlotStart && e.code == 0) {
            // The busy engine ended the plot's image with its own code.
            const GIM_TaskInfo* t = roada::Task(kPlotId);
            ASSERT_NE(nullptr, t);
            EXPECT_EQ(GIM_IMAGE_ERROR, t->status.Status);
        }
        // The holder ends as it would have alone, its plate on the drum while a
        // sequence works on it.
        bool left = false;
        EXPECT_TRUE(KRN_RunUntil(
            [&] {
                out_ += console_.Fresh();
                if (NeedsPlate(h) && h <= kPlotPattern && MPC_Engine.table != nullptr && MDH_MediaOnDrumCheck() == 0)
                    left = true;
                return Has(out_, "*** Command");
            },
            12000))
            << out_;
        EXPECT_FALSE(left) << "the plate left the drum under the sequence\n" << out_;
        EXPECT_TRUE(Has(out_, "*** Command Complete")) << out_;
        if (c == kImgStart && code == 0 && NeedsPlate(h)) {
            // The image took the plate only once the holder was done with it.
            EXPECT_NE(GIM_IMAGE_ERROR, roada::Task(kImageId) != nullptr ? roada::Task(kImageId)->status.Status : 0);
        }
    }

    std::string out_;
};

// One holder, one claim: the claim's answer and the holder's state, then the
// holder's own end as it would have ended alone.
TEST_P(LinkHolderTest, ClaimIsRefusedWithTheHoldersCodeOrLeavesItAsItWas) { ClaimUnderHolder(); }

std::string PairName(const ::testing::TestParamInfo<int>& info) {
    return std::string(kHolderNames[info.param / kClaims]) + "_" + kClaimNames[info.param % kClaims];
}
INSTANTIATE_TEST_SUITE_P(Table, LinkHolderTest, ::testing::Range(0, static_cast<int>(kHolders) * static_cast<int>(kClaims)),
                         PairName);

// The same on the autoloader + MCU machine, whose console load picks its
// plate from bay 1: the load's holders are the media scheduler's there too.
class FeedLinkHolderTest : public LinkHolderTest {
  protected:
    void SetUp() override {
        FwEarlierStart([] {
            for (PRD_OptionId id : {PRD_OPT_AUTOLOADER, PRD_OPT_MCU}) ASSERT_EQ(PRD_OptionStoredSet(id, 1), 0) << id;
        });
        load_ = "load bay 1";
        LinkHolderTest::SetUp();
    }
    void BeforeFlush() override {
        ASSERT_TRUE(Has(Command("prm mhmedia copy 1 Name Plate"), "*** Command Complete"));
        ASSERT_TRUE(Has(Command("bay 1 load 60 m 1030 s 800 t 300 mi 1"), "*** Command Complete"));
    }
};
TEST_P(FeedLinkHolderTest, ClaimIsRefusedWithTheHoldersCodeOrLeavesItAsItWas) {
    ClaimUnderHolder();
}
INSTANTIATE_TEST_SUITE_P(Feed, FeedLinkHolderTest,
                         ::testing::Range(static_cast<int>(kConLoad) * static_cast<int>(kClaims),
                                          static_cast<int>(kConLoad + 1) * static_cast<int>(kClaims)),
                         PairName);

}  // namespace

namespace {

// The flush holds the init it runs and the data path that init resets:
// `plot reset` and `tdpc cv2 reset` under it are refused naming the flush
// (38209 "Flush is not complete"), and the flush completes unsuspended; the
// console's `image flush` holds them as the link's Flush Start does.
class FlushInitTest : public LinkHolderTest {
  protected:
    void ResetsUnderTheInitAreRefused(bool console);
};

void FlushInitTest::ResetsUnderTheInitAreRefused(bool console) {
    if (console)
        Type("image flush");
    else
        ASSERT_EQ(0, ws_->Code(17));
    ASSERT_TRUE(KRN_RunUntil([] { return SequenceIs("Init"); }, 2000));
    for (const char* line : {"plot reset", "tdpc cv2 reset"}) {
        SCOPED_TRACE(line);
        console_.Fresh();
        Type(line);
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 400));
        KRN_ClockStep(2);
        const std::string out = console_.Fresh();
        EXPECT_HAS(out, "*** Command Failed: 38209");
        EXPECT_TRUE(SequenceIs("Init")) << out;
    }
    if (console) {
        ASSERT_TRUE(KRN_RunUntil([] { return !MIC_FlushRunning(); }, kFlushTicks));
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command Complete"); }, 400)) << console_.Fresh();
        return;
    }
    ASSERT_TRUE(KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, kFlushTicks))
        << "flush status " << GIM_FlushStatus.Status;
    ASSERT_EQ(0, ws_->Code(18));
}

TEST_F(FlushInitTest, PlotResetAndDataPathResetUnderTheLinksFlushAreRefused) { ResetsUnderTheInitAreRefused(false); }
TEST_F(FlushInitTest, PlotResetAndDataPathResetUnderTheConsolesFlushAreRefused) { ResetsUnderTheInitAreRefused(true); }

}  // namespace

namespace {

using roada::ImageStatus;

// An image job suspended with its plate on the drum (its plot cut by
// `plot reset`: 38101) holds the drum, the carriage and the head as well as
// the plate until it is resumed or cancelled: the console's sequences and
// motion lines and the link's drum and carriage commands are refused with
// 38204 and leave the plate, the drum and the carriage as they were; once
// the operator cancels it the same lines run.
TEST_F(LinkHolderTest, SuspendedJobOnItsPlateHoldsTheDevices) {
    Bytes start = {static_cast<u8>(kImageId >> 8), static_cast<u8>(kImageId), 0, roada::kImageTagCount, 0x0D};
    const Bytes tags = Hex(roada::kImageTags);
    start.insert(start.end(), tags.begin(), tags.end());
    ASSERT_EQ(0, ws_->Code(1280, start));
    ASSERT_TRUE(KRN_RunUntil([] { return roada::Task(kImageId) != nullptr &&
                                         roada::Task(kImageId)->status.GuiStatus == 368; }, 4000));
    ASSERT_EQ(0, ws_->Code(1282, Bytes{static_cast<u8>(kImageId >> 8), static_cast<u8>(kImageId), 0, 0x0C}));
    ASSERT_TRUE(KRN_RunUntil([] { return SequenceIs("Plot"); }, 4000));
    KRN_ClockStep(40);
    Type("plot reset");
    ASSERT_TRUE(KRN_RunUntil([] { return ImageStatus(kImageId) == MIC_IMAGE_SUSPENDED; }, 4000));
    KRN_ClockStep(400);
    ASSERT_EQ(MIC_IMAGE_SUSPENDED, ImageStatus(kImageId));
    ASSERT_NE(0, MDH_MediaOnDrumCheck());
    console_.Fresh();
    for (const char* line : {"plot pattern 12 40 100", "edge test", "drum spin 50", "carriage init"}) {
        SCOPED_TRACE(line);
        const std::string out = Command(line);
        EXPECT_HAS(out, "*** Command Failed: 38204");
        EXPECT_EQ(nullptr, MPC_Engine.table) << out;
        EXPECT_EQ(0, CRG_HomeSearchRunning());
    }
    Bytes payload;
    for (const auto& [code, sent] : std::vector<std::pair<u16, Bytes>>{
             {1311, Hex("01F4")}, {1309, {}}, {1315, {}}, {20, Hex("00 00 0000 000493E0")}}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(MIC_ERR_BUSY, Answer(code, sent, &payload));
    }
    EXPECT_EQ(MIC_IMAGE_SUSPENDED, ImageStatus(kImageId));
    EXPECT_NE(0, MDH_MediaOnDrumCheck());
    // Cancelled by the operator, the job lets the devices go.
    EXPECT_NE(0xFFFF, ws_->Code(1283, Id(kImageId)));
    Run([] { GIM_SuspendButtonPress(ShownSlot(), 134); });
    ASSERT_TRUE(KRN_RunUntil([] { return ImageStatus(kImageId) == GIM_IMAGE_COMPLETE; }, kFlushTicks))
        << ImageStatus(kImageId) << "\n" << console_.Fresh();
    EXPECT_EQ(0, ws_->Code(1281, Id(kImageId)));
    EXPECT_HAS(Command("drum spin 50"), "*** Command Complete");
}

}  // namespace

namespace {

// A plot started on the console during the console's home search is
// refused 43313 before it drives the carriage, as the link's Plot Start
// and Car Move are: the search completes, and the plot runs once it has.
TEST_F(LinkHolderTest, ConsolePlotDuringAHomeSearchIsRefusedAndTheSearchCompletes) {
    ASSERT_TRUE(linkmedia::PlateLoaded(*ws_, kInstance, 4000));
    Start(kCarInit);
    if (HasFatalFailure()) return;
    out_.clear();
    const std::string plot = Command("plot pattern 12 40 100");
    EXPECT_HAS(plot, "*** Command Failed: 43313");
    EXPECT_EQ(nullptr, MPC_Engine.table) << plot;
    ASSERT_TRUE(Until("*** Command", 12000)) << out_;
    EXPECT_HAS(out_, "*** Command Complete");
    EXPECT_LACKS(out_, "43304");
}

}  // namespace

namespace {

// The workstation's own drum and carriage commands as holders: while its
// "Car Move" or "Drum Spin" runs, its commands that would load, unload or
// image (Media Load Start, Media Unload Start, an image job's pre-unload of
// the drum's plate, Plot Start) are refused with that command's own code,
// 39417 the carriage's or 37703 the drum's (an image job's start is
// answered, and the image then suspends with it), before anything changes;
// the command goes on and completes as it would have alone, its "Car Move
// End" or "Drum Stop" taken. So too once "Drum Spin" has brought the drum
// to its speed (status 5 complete): the drum turns for the workstation
// until its "Drum Stop".
enum LinkHolder : int { kWsCarMove, kWsDrumSpin, kWsDrumTurning, kLinkHolders };
const char* const kLinkHolderNames[kLinkHolders] = {"WsCarMove", "WsDrumSpin", "WsDrumTurning"};
constexpr Claim kLinkClaims[] = {kLoadStart, kUnloadStart, kImgStart, kPlotStart};
constexpr int kLinkClaimCount = static_cast<int>(std::size(kLinkClaims));
constexpr s32 kCarTarget = 400000;   // um
constexpr s32 kSpinMrpm = 1000000;   // 1000 RPM
constexpr s32 kTurnMrpm = 100000;    // 100 RPM

s32 DrumMrpm() {
    DRS_Status s{};
    return DRS_DrumStatusGet(&s) == 0 ? s.velocity : -1;
}

class LinkUnderLinkTest : public LinkHolderTest {
  protected:
    static u16 HolderCode(LinkHolder h) { return h == kWsCarMove ? u16{GIM_ERR_CARRIAGE_BUSY} : u16{DRS_ERR_RESERVED}; }

    void Start(LinkHolder h) {
        Bytes payload;
        if (h == kWsCarMove) {
            // To 400 mm at 10 mm/s (in um/s): some 40 s of travel.
            ASSERT_EQ(0, Answer(20, Hex("40 00 2710 00061A80"), &payload));
            ASSERT_TRUE(KRN_RunUntil([] { return GIMCAR.zeda == 3; }, 4000));
        } else if (h == kWsDrumSpin) {
            ASSERT_EQ(0, Answer(1311, Hex("2710"), &payload));  // 1000.0 RPM
            ASSERT_TRUE(KRN_RunUntil([] { return DrumMrpm() > 50000; }, 400));
        } else {
            ASSERT_EQ(0, Answer(1311, Hex("03E8"), &payload));  // 100.0 RPM
            ASSERT_TRUE(KRN_RunUntil([] { return GIMDRUM.state == GIM_META_COMPLETE; }, 400));
        }
        ASSERT_TRUE(StillRuns(h));
    }

    // The command still under way, its device moving for it; the drum at
    // the speed its spin reached.
    static bool StillRuns(LinkHolder h) {
        if (h == kWsCarMove) return GIMCAR.meta == GIM_META_BUSY && GIMCAR.zeda == 3 && CRG_CarriageIsMoving() != 0;
        if (h == kWsDrumTurning)
            return GIMDRUM.state == GIM_META_COMPLETE && std::abs(DrumMrpm() - kTurnMrpm) < kTurnMrpm / 100 &&
                   DRS_DrumIsSpinning() != 0;
        return GIMDRUM.state == GIM_META_BUSY && DrumMrpm() > 0 && DrumMrpm() <= kSpinMrpm;
    }

    // The command's own end: the carriage at its target, the drum at its speed.
    void EndsAsAlone(LinkHolder h) {
        Bytes payload;
        if (h == kWsCarMove) {
            ASSERT_TRUE(KRN_RunUntil([] { return GIMCAR.meta != GIM_META_BUSY; }, 8000));
            EXPECT_EQ(GIM_META_COMPLETE, GIMCAR.meta);
            s32 at = 0;
            ASSERT_EQ(0, CRG_CarriagePositionGet(&at));
            EXPECT_NEAR(kCarTarget, at, 10);
            EXPECT_EQ(0, Answer(21, {}, &payload));
            return;
        }
        ASSERT_TRUE(KRN_RunUntil([] { return GIMDRUM.state != GIM_META_BUSY; }, 4000));
        EXPECT_EQ(GIM_META_COMPLETE, GIMDRUM.state);
        EXPECT_NEAR(h == kWsDrumTurning ? kTurnMrpm : kSpinMrpm, DrumMrpm(), kSpinMrpm / 100);
        EXPECT_EQ(0, Answer(1312, {}, &payload));  // Drum Stop
        ASSERT_TRUE(KRN_RunUntil([] { return GIMDRUM.state != GIM_META_BUSY; }, 4000));
        EXPECT_EQ(GIM_META_COMPLETE, GIMDRUM.state);
        EXPECT_EQ(0, Answer(1314, {}, &payload));
    }

    // The message code of the last prompt the device lists (status 260),
    // as the workstation reads it ("Prompt Message"); 0 when none is shown.
    u16 ShownPromptCode() {
        const Bytes ids = ws_->Command(4, Hex("0104"));
        if (ids.size() < 11) return 0;
        const Bytes message = ws_->Command(1303, {ids.back()});
        return message.size() >= 10 ? static_cast<u16>(message[8] << 8 | message[9]) : 0;
    }
};

TEST_P(LinkUnderLinkTest, ClaimIsRefusedWithTheCommandsCodeAndTheCommandCompletes) {
    const LinkHolder h = static_cast<LinkHolder>(GetParam() / kLinkClaimCount);
    const enum Claim c = kLinkClaims[GetParam() % kLinkClaimCount];
    SCOPED_TRACE(std::string(kLinkHolderNames[h]) + " + " + kClaimNames[c]);
    // The load's drum is empty (its plate would otherwise wait for the drum's
    // to leave); the others find instance 5 on the drum.
    const bool plate = c != kLoadStart;
    if (plate) {
        ASSERT_TRUE(linkmedia::PlateLoaded(*ws_, kInstance, 4000));
    }
    const s32 state = linkmedia::MediaState(kInstance);
    Start(h);
    if (HasFatalFailure()) return;
    Bytes payload;
    const u16 code = Claim(c, &payload);
    if (c == kImgStart) {
        // The start is the workstation's to answer; the image's pre-unload
        // meets the command, and the image suspends with its code.
        ASSERT_EQ(0, code);
        ASSERT_TRUE(KRN_RunUntil([] { return roada::ImageStatus(kImageId) == MIC_IMAGE_SUSPENDED; }, 400))
            << roada::ImageStatus(kImageId) << "\n" << console_.Fresh();
        EXPECT_EQ(HolderCode(h), ShownPromptCode());
    } else {
        EXPECT_EQ(HolderCode(h), code);
    }
    if (c == kPlotStart) {
        EXPECT_EQ(nullptr, roada::Task(kPlotId));
    }
    KRN_ClockStep(10);
    EXPECT_TRUE(StillRuns(h)) << console_.Fresh();
    // Nothing changed of the media: the plate on the drum stays, an empty
    // drum stays empty, and the instance keeps its state.
    EXPECT_EQ(plate ? 1 : 0, MDH_MediaOnDrumCheck() != 0 ? 1 : 0);
    EXPECT_EQ(state, linkmedia::MediaState(kInstance));
    EXPECT_FALSE(MediaBusy());
    EndsAsAlone(h);
    if (c == kImgStart) {
        // Cancelled by the operator, the image ends with that code, and
        // "Img End" names it.
        Run([] { GIM_SuspendButtonPress(ShownSlot(), 134); });
        ASSERT_TRUE(KRN_RunUntil([] { return roada::ImageGui(kImageId) == 16; }, 4000))
            << roada::ImageStatus(kImageId) << "/" << roada::ImageGui(kImageId);
        EXPECT_EQ(GIM_IMAGE_ERROR, roada::ImageStatus(kImageId));
        const Bytes end = ws_->Command(1281, Id(kImageId));
        ASSERT_GE(end.size(), 10u);
        EXPECT_EQ(HolderCode(h), end[8] << 8 | end[9]) << "Img End names the image's error";
        EXPECT_NE(0, MDH_MediaOnDrumCheck());
    }
}

std::string LinkPairName(const ::testing::TestParamInfo<int>& info) {
    return std::string(kLinkHolderNames[info.param / kLinkClaimCount]) + "_" +
           kClaimNames[kLinkClaims[info.param % kLinkClaimCount]];
}
INSTANTIATE_TEST_SUITE_P(Table, LinkUnderLinkTest,
                         ::testing::Range(0, static_cast<int>(kLinkHolders) * kLinkClaimCount), LinkPairName);

}  // namespace

namespace {

// A drum command of the workstation's that another road cuts short (the
// stop the console's `abort` sends the drum, or the one the workstation's
// watchdog sends when the workstation falls silent) ends with the drum's own
// 37706, told in status 5 (5: error) and by "Query Error." of type 5, and
// lets the drum go: the console's `drum` lines run again, and "Drum Cmd End"
// readies it.
TEST_F(LinkUnderLinkTest, DrumCommandCutByAnotherRoadEndsWithItsErrorTold) {
    for (const bool watchdog : {false, true}) {
        SCOPED_TRACE(watchdog ? "watchdog" : "abort");
        // A heartbeat of 1 s: silent for 2 s, the workstation is taken for gone.
        if (watchdog) {
            ASSERT_EQ(0, ws_->Code(1337, wslink::Tlv({{16, wslink::Num(104)}, {18, wslink::Str("1")}})));
        }
        Bytes payload;
        ASSERT_EQ(0, Answer(1311, Hex("2710"), &payload));  // 1000.0 RPM
        ASSERT_EQ(GIM_META_BUSY, GIMDRUM.state);
        if (watchdog) {
            ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** WS Watchdog Timer Expired"); }, 200));
        } else {
            KRN_ClockStep(20);
            EXPECT_HAS(Command("abort"), "*** Command Complete");
        }
        ASSERT_TRUE(KRN_RunUntil([] { return GIMDRUM.state != GIM_META_BUSY; }, 400))
            << "the cut command still holds the drum\n" << console_.Fresh();
        EXPECT_EQ(GIM_META_ERROR, GIMDRUM.state);
        EXPECT_LT(DrumMrpm(), kSpinMrpm / 2) << "the drum reached its speed before the cut";
        const Bytes status = ws_->Command(4, Hex("0005"));
        ASSERT_GE(status.size(), 9u);
        EXPECT_EQ(5, status[8]);
        const Bytes error = ws_->Command(1318, Hex("0005"));
        ASSERT_GE(error.size(), 10u);
        EXPECT_EQ(DRS_ERR_PREEMPTED, error[8] << 8 | error[9]);
        if (!watchdog) {
            EXPECT_HAS(Command("abort clear"), "*** Command Complete");
        }
        EXPECT_HAS(Command("drum stop"), "*** Command Complete");
        EXPECT_EQ(0, Answer(1314, {}, &payload));
        EXPECT_EQ(GIM_META_READY, GIMDRUM.state);
        if (watchdog) {
            // Its abort clears once it has run its course.
            ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** WS Watchdog Timer Abort Complete"); }, 400));
            ASSERT_EQ(0, ws_->Code(1337, wslink::Tlv({{16, wslink::Num(104)}, {18, wslink::Str("0")}})));
        }
    }
}

}  // namespace

namespace {

// The console's home search holds the carriage against the link's loads as
// against its Car Move and Plot Start: on an empty drum a "Media Load Start"
// meanwhile is refused 43313 with nothing recorded, the search completes,
// and the same load then runs.
TEST_F(LinkHolderTest, LinkLoadDuringAHomeSearchIsRefusedAndTheSearchCompletes) {
    ASSERT_TRUE(Has(Command("carriage moveto 400"), "*** Command Complete"));
    ASSERT_TRUE(KRN_RunUntil([] { return CRG_CarriageIsMoving() == 0; }, 4000));
    out_.clear();
    Start(kCarInit);
    if (HasFatalFailure()) return;
    Bytes payload;
    EXPECT_EQ(kHoming, Answer(1339, linkmedia::MediaLoad(kInstance), &payload));
    EXPECT_EQ(-1, linkmedia::MediaState(kInstance));
    EXPECT_NE(0, CRG_HomeSearchRunning());
    ASSERT_TRUE(Until("*** Command", 12000)) << out_;
    EXPECT_HAS(out_, "*** Command Complete");
    EXPECT_LACKS(out_, "43304");
    EXPECT_TRUE(linkmedia::PlateLoaded(*ws_, kInstance, 4000));
}

}  // namespace

namespace {

// A Car Move of the workstation's that another road cut (here a flush's
// home search) holds nothing once that road is done with the carriage: as
// the flush completes, before the move's own end is followed, a console
// `carriage moveto` is taken and drives the carriage; the move then ends in
// error with the preemption, as any cut move does.
TEST_F(LinkUnderLinkTest, CarMoveCutByAFlushHoldsNothingOnceTheFlushIsDone) {
    Start(kWsCarMove);
    if (HasFatalFailure()) return;
    KRN_ClockStep(100);
    ASSERT_EQ(0, ws_->Code(17));
    ASSERT_TRUE(KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, kFlushTicks));
    // The cut move is still followed: the line meets it.
    ASSERT_EQ(GIM_META_BUSY, GIMCAR.meta);
    ASSERT_NE(0u, GIMCAR.cut);
    console_.Fresh();
    const std::string out = Command("carriage moveto 100");
    EXPECT_HAS(out, "*** Command Complete");
    ASSERT_TRUE(KRN_RunUntil([] { return CRG_CarriageIsBusy() == 0 && GIMCAR.meta != GIM_META_BUSY; }, 8000));
    s32 at = 0;
    ASSERT_EQ(0, CRG_CarriagePositionGet(&at));
    EXPECT_NEAR(100000, at, 10);
    EXPECT_EQ(GIM_META_READY, GIMCAR.meta);
    const Bytes error = ws_->Command(1318, Hex("0004"));
    ASSERT_GE(error.size(), 10u);
    EXPECT_EQ(CRG_ERR_PREEMPTED, error[8] << 8 | error[9]);
    Bytes payload;
    EXPECT_EQ(0, Answer(21, {}, &payload));
    EXPECT_EQ(0, ws_->Code(18));
}

// An image job started a second into the console's home search (its "Img
// Start" and "Img Params" at once), after an earlier job: the image waits
// for the search to end, its plot not begun and never suspended; the search
// completes uncut, and the image then images and completes.
TEST_F(LinkHolderTest, ImageJobDuringAHomeSearchWaitsForItsEndAndImages) {
    roada::Job earlier;
    std::string why;
    ASSERT_TRUE(roada::Image(*ws_, 0x21, 40000, &earlier, &why)) << why;
    ASSERT_EQ(MIC_IMAGE_COMPLETE, earlier.final_status);
    ASSERT_EQ(0, earlier.end_code);
    ASSERT_TRUE(Has(Command("carriage moveto 400"), "*** Command Complete"));
    ASSERT_TRUE(KRN_RunUntil([] { return CRG_CarriageIsMoving() == 0; }, 4000));
    out_.clear();
    Start(kCarInit);
    if (HasFatalFailure()) return;
    ASSERT_EQ(0, roada::ImgStart(*ws_, kImageId));
    ASSERT_EQ(0, ws_->Code(1282, Bytes{static_cast<u8>(kImageId >> 8), static_cast<u8>(kImageId), 0, 0x0C}));
    std::vector<u16> during;
    bool plotted = false;
    ASSERT_TRUE(KRN_RunUntil(
        [&] {
            out_ += console_.Fresh();
            const u16 st = ImageStatus(kImageId);
            if (during.empty() || during.back() != st) during.push_back(st);
            plotted = plotted || MPC_Engine.table != nullptr;
            return Has(out_, "*** Command");
        },
        12000))
        << out_;
    EXPECT_HAS(out_, "*** Command Complete");
    EXPECT_LACKS(out_, "43304");
    EXPECT_FALSE(plotted) << "the image's plot began during the search";
    for (u16 st : during) EXPECT_LT(st, GIM_IMAGE_SUSPENDED) << ::testing::PrintToString(during);
    ASSERT_TRUE(KRN_RunUntil(
        [] { return ImageStatus(kImageId) == MIC_IMAGE_COMPLETE || ImageStatus(kImageId) >= GIM_IMAGE_SUSPENDED; },
        40000));
    EXPECT_EQ(MIC_IMAGE_COMPLETE, ImageStatus(kImageId)) << console_.Fresh();
    EXPECT_EQ(0, ws_->Code(1281, Id(kImageId)));
}

// A drum the workstation's "Drum Spin" brought to its speed (status 5 reads
// 3), after an earlier job: "Media Unload Start", a "Media Load Start" and
// the console's `unload` are refused 37703 with the plate left on the drum,
// also once "Drum Cmd End" has ended the command, and the drum turns on at
// its speed; once "Drum Stop" has stood it still, the same unload runs and
// the drum reports no spin.
TEST_F(LinkUnderLinkTest, DrumTheWorkstationSpunIsHeldUntilItsDrumStop) {
    roada::Job earlier;
    std::string why;
    ASSERT_TRUE(roada::Image(*ws_, 0x21, 40000, &earlier, &why)) << why;
    ASSERT_EQ(MIC_IMAGE_COMPLETE, earlier.final_status);
    ASSERT_TRUE(linkmedia::PlateLoaded(*ws_, kInstance, 4000));
    const s32 state = linkmedia::MediaState(kInstance);
    Start(kWsDrumTurning);
    if (HasFatalFailure()) return;
    Bytes payload;
    const Bytes status = ws_->Command(4, Hex("0005"));
    ASSERT_GE(status.size(), 9u);
    EXPECT_EQ(3, status[8]);
    for (const bool ended : {false, true}) {
        SCOPED_TRACE(ended ? "after Drum Cmd End" : "complete");
        if (ended) {
            ASSERT_EQ(0, Answer(1314, {}, &payload));
            ASSERT_EQ(GIM_META_READY, GIMDRUM.state);
        }
        EXPECT_EQ(DRS_ERR_RESERVED, Answer(1341, linkmedia::InstanceTag(kInstance), &payload));
        EXPECT_EQ(DRS_ERR_RESERVED, Answer(1339, linkmedia::MediaLoad(6), &payload));
        EXPECT_HAS(Command("unload"), "*** Command Failed: 37703");
        KRN_ClockStep(40);
        EXPECT_FALSE(MediaBusy());
        EXPECT_NE(0, MDH_MediaOnDrumCheck());
        EXPECT_EQ(state, linkmedia::MediaState(kInstance));
        EXPECT_EQ(-1, linkmedia::MediaState(6));
        EXPECT_NEAR(kTurnMrpm, DrumMrpm(), kTurnMrpm / 100);
    }
    ASSERT_EQ(0, Answer(1312, {}, &payload));  // Drum Stop
    ASSERT_TRUE(KRN_RunUntil([] { return GIMDRUM.state == GIM_META_COMPLETE; }, 4000));
    EXPECT_EQ(0, DrumMrpm());
    EXPECT_EQ(0, Answer(1314, {}, &payload));
    EXPECT_EQ(0, Answer(1341, linkmedia::InstanceTag(kInstance), &payload));
    ASSERT_TRUE(KRN_RunUntil([] { return linkmedia::MediaState(kInstance) == GIMMEDIA_UNLOADED; }, 6000));
    const std::string drum = Command("drum");
    EXPECT_HAS(drum, "Velocity = 0.000 RPM");
    EXPECT_HAS(drum, "Spinning Flag = FALSE");
}

// A drum the console's `drum spin` left turning holds nothing, and the
// workstation's "Media Unload Start" takes the plate off: its first drum
// step brings the drum down from its speed to the trailing-edge clamps'
// unload position through the drum servo, where it then stands. Worked out
// on the default machine's 450 mm drum (1413.717 mm round): 60.15 mm plus
// the plate's 1030 mm mainscan round from 82 degrees (the load position,
// 100, and the backbone's horizontal offset, -18).
TEST_F(LinkUnderLinkTest, DrumTheConsoleSpunStandsWhereTheLinksUnloadMovedIt) {
    ASSERT_TRUE(linkmedia::PlateLoaded(*ws_, kInstance, 4000));
    ASSERT_TRUE(Has(Command("drum spin 100"), "*** Command Complete"));
    ASSERT_NEAR(kTurnMrpm, DrumMrpm(), kTurnMrpm / 100);
    Bytes payload;
    EXPECT_EQ(0, Answer(1341, linkmedia::InstanceTag(kInstance), &payload));
    ASSERT_TRUE(KRN_RunUntil([] { return linkmedia::MediaState(kInstance) == GIMMEDIA_UNLOADED; }, 6000));
    EXPECT_EQ(0, MDH_MediaOnDrumCheck());
    const std::string drum = Command("drum");
    EXPECT_HAS(drum, "Velocity = 0.000 RPM\n");
    EXPECT_HAS(drum, "Spinning Flag = FALSE\n");
    double position = -1;
    ASSERT_TRUE(DrumPositionIn(drum, &position)) << drum;
    const double expected = 82.0 + (60.15 + 1030.0) / (3.14159265358979 * 450.0) * 360.0;
    // Round the circle either way; the rounding of lengths to angles and of
    // angles to ticks stays well inside a tenth of a degree.
    const double off = std::fmod(position - expected + 720.0, 360.0);
    EXPECT_LT(std::min(off, 360.0 - off), 0.1) << drum;
}

}  // namespace
