// Every ordered pair of the starts a workstation or the console can make,
// the second started while the first is under way, on the virtual clock:
// each caller is either refused or hears its own end (its status, its result
// line), a plot's image told it started is told its end or stays known, the
// plate never leaves the drum while a plot images it, and afterwards a flush
// and a whole plate job run to their end.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "Job/GIM/GIMPRIV.h"
#include "Job/MDS/MDS.h"
#include "Job/MIC/MIC.h"
#include "Job/WMD/WMDPRIV.h"
#include "Media/MDH/MDH.h"
#include "Plot/MPC/MPCPRIV.h"
#include "support/FIRMWAREBOOT.h"
#include "support/LINKMEDIA.h"
#include "support/LINKPLATE.h"
#include "support/MEDIASLOT.h"
#include "support/ROADA.h"
#include "support/WSLINK.h"

namespace {

using wslink::Bytes;
using wslink::Hex;
using wslink::Workstation;

enum Start : int {
    kFlush,       // link Flush Start
    kImage,       // link Img Start of a manual plate, Img Params once it waits for them
    kPlot,        // link Plot Start of the drum's plate (instance 5)
    kLoad,        // link Media Load Start of instance 6
    kUnload,      // link Media Unload Start of instance 5
    kSr,          // link SR Measure Start
    kImageFlush,  // console `image flush`
    kConLoad,     // console `load`
    kConUnload,   // console `unload`
    kConPlot,     // console `plot pattern`
    kStarts
};

const char* const kNames[kStarts] = {"FlushStart", "ImgStart",   "PlotStart", "MediaLoadStart", "MediaUnloadStart",
                                     "SrMeasure",  "ImageFlush", "ConLoad",   "ConUnload",      "ConPlotPattern"};

bool Console(Start s) { return s >= kImageFlush; }
// Starts that need the workstation's plate (instance 5) on the drum first.
bool NeedsPlate(Start s) { return s == kPlot || s == kUnload || s == kSr || s == kConUnload || s == kConPlot; }

constexpr u16 kDrumInstance = 5;
constexpr u16 kLoadInstance = 6;
constexpr u16 kImageId = 0x31;
constexpr u16 kPlotId = 0x32;
constexpr u16 kClosingId = 0x33;

using linkmedia::InstanceTag;
using linkmedia::MediaLoad;
using linkmedia::MediaState;
Bytes Id(u16 id) { return {static_cast<u8>(id >> 8), static_cast<u8>(id)}; }

using roada::ImageStatus;
using roada::ImageGui;
bool PlotRunning() {
    return MPC_Engine.table != nullptr && MPC_Engine.sequence_name != nullptr &&
           std::strcmp(MPC_Engine.sequence_name, "Plot") == 0;
}

struct Caller {
    Start kind = kStarts;
    u16 answer = 0xFFFF;  // the link's error code; for the console 0 (its result comes as a line)
    bool params_sent = false;
};

class PairTest : public LinkPlateTest, public ::testing::WithParamInterface<std::tuple<Start, Start>> {
  protected:

    // The workstation's plate on the drum, its load ended.
    void PlateOnDrum() {
        ASSERT_EQ(0, ws_->Code(1339, MediaLoad(kDrumInstance)));
        ASSERT_TRUE(Settle([] { return MediaState(kDrumInstance) == GIMMEDIA_LOADED; }, 4000)) << "never loaded";
        ASSERT_EQ(0, ws_->Code(1340, InstanceTag(kDrumInstance)));
    }

    void Type(const std::string& line) {
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
    }

    Caller Begin(Start s) {
        Caller c;
        c.kind = s;
        switch (s) {
            case kFlush: c.answer = ws_->Code(17); break;
            case kImage: c.answer = roada::ImgStart(*ws_, kImageId); break;
            case kPlot: {
                // Image 0x32 on instance 5: 2400 x 2400 dpi, 25400 x 20000 um, test pattern 12.
                Bytes plot = Hex("0001 02 0005 0002 02");
                const Bytes id = Id(kPlotId);
                plot.insert(plot.end(), id.begin(), id.end());
                const Bytes rest = Hex("0019 02 0960 001A 02 0960 001B 04 00006338 001C 04 00004E20 0013 02 000C 0000");
                plot.insert(plot.end(), rest.begin(), rest.end());
                // Refused only once the plot controller's engine stays busy: on the clock.
                c.answer = ws_->CodeOnTheClock(1343, plot, [this] { Watch(); });
                break;
            }
            case kLoad: c.answer = ws_->Code(1339, MediaLoad(kLoadInstance)); break;
            case kUnload: c.answer = ws_->Code(1341, InstanceTag(kDrumInstance)); break;
            case kSr: c.answer = ws_->Code(1352, Hex("0008 04 00000005 0000")); break;
            case kImageFlush: Type("image flush"); c.answer = 0; break;
            case kConLoad: Type("load"); c.answer = 0; break;
            case kConUnload: Type("unload"); c.answer = 0; break;
            case kConPlot: Type("plot pattern 27 20"); c.answer = 0; break;
            default: break;
        }
        if (Console(s)) ++console_starts_;
        return c;
    }

    // Whether a link caller heard its end; a refused caller has nothing to hear.
    bool Ended(const Caller& c) const {
        if (c.answer != 0 || Console(c.kind)) return true;
        switch (c.kind) {
            case kFlush: return GIM_FlushStatus.Status != MIC_FLUSH_ACTIVE && GIM_FlushStatus.Status != MIC_FLUSH_SUSPENDED;
            case kImage: {
                // A suspend shows the image's error to the operator and the workstation.
                const u16 st = ImageStatus(kImageId);
                return st == GIM_IMAGE_COMPLETE || st == GIM_IMAGE_ERROR || st == MIC_IMAGE_SUSPENDED ||
                       (st == MIC_IMAGE_STARTING && PlateOnDrumOtherThan(kImageId));
            }
            case kPlot: return ImageStatus(kPlotId) == GIM_IMAGE_COMPLETE || ImageStatus(kPlotId) == GIM_IMAGE_ERROR;
            case kLoad: {
                const s32 st = MediaState(kLoadInstance);
                // Waiting behind another plate on the drum is its road: it
                // goes on once the workstation takes that plate off.
                // Loaded, it is let go once another road takes its plate
                // off (what the workstation heard of it is checked after).
                return st == GIMMEDIA_LOADED || st == GIMMEDIA_ERROR || (st == GIMMEDIA_LOADING && PlateOnDrumOtherThan(kLoadInstance)) ||
                       (st == -1 && (flushed_ || load_seen_));
            }
            case kUnload: {
                const s32 st = MediaState(kDrumInstance);
                return st == GIMMEDIA_UNLOADED || st == GIMMEDIA_ERROR || (st == -1 && flushed_);
            }
            case kSr: return GIMSR.state == GIMSR_COMPLETE || GIMSR.state == GIMSR_ERROR || (GIMSR.state == GIMSR_READY && flushed_);
            default: return true;
        }
    }

    // Another's plate on the drum: a load (an image's too) waits behind it
    // until its owner takes it off.
    static bool PlateOnDrumOtherThan(u16 instance) {
        u16 on_drum = 0;
        return MDS_DrumMediaInstanceGet(&on_drum) == 0 && on_drum != instance;
    }

    // One pass of the watch: the plate must not leave the drum while a plot
    // images it; an image waiting for its parameters gets them.
    bool Watch() {
        console_out_ += console_.Fresh();
        const bool plot = PlotRunning();
        const bool on_drum = MDH_MediaOnDrumCheck() != 0;
        if (plot && was_plot_ && was_on_drum_ && !on_drum) left_under_plot_ = true;
        was_plot_ = plot;
        was_on_drum_ = on_drum;
        if (MediaState(kLoadInstance) != -1) load_seen_ = true;
        return true;
    }

    template <typename Pred>
    bool Settle(Pred done, UNSIGNED ticks) {
        return KRN_RunUntil([&] { return Watch() && done(); }, ticks);
    }

    void ParamsIfWaiting(Caller& c) {
        if (c.kind != kImage || c.answer != 0 || c.params_sent || ImageGui(kImageId) != 368) return;
        c.params_sent = true;
        EXPECT_EQ(0, ws_->Code(1282, Bytes{static_cast<u8>(kImageId >> 8), static_cast<u8>(kImageId), 0, 0x0C}));
    }

    // What the workstation does once its callers have ended: each of its
    // images and plots is ended, the SR measurement too. Each is answered;
    // an end that finds nothing to end (the other caller's flush took the
    // image) may be refused.
    void Tidy(const Caller& c) {
        if (c.answer != 0 || Console(c.kind)) return;
        if (c.kind == kImage && roada::Task(kImageId) != nullptr) {
            if (ImageStatus(kImageId) != GIM_IMAGE_COMPLETE) {
                const bool suspended = ImageStatus(kImageId) == MIC_IMAGE_SUSPENDED;
                EXPECT_NE(0xFFFF, ws_->Code(1283, Id(kImageId))) << "Img Cancel";
                // A suspended image waits for the operator's Cancel.
                if (suspended) Run([] { GIM_SuspendButtonPress(ShownSlot(), 134); });
                Settle([] { return ImageStatus(kImageId) == GIM_IMAGE_COMPLETE; }, 4000);
            }
            EXPECT_NE(0xFFFF, ws_->Code(1281, Id(kImageId))) << "Img End";
        }
        if (c.kind == kPlot && roada::Task(kPlotId) != nullptr) {
            Bytes end = Hex("0002 02");
            const Bytes id = Id(kPlotId);
            end.insert(end.end(), id.begin(), id.end());
            end.insert(end.end(), {0, 0});
            EXPECT_NE(0xFFFF, ws_->CodeOnTheClock(1344, end, [this] { Watch(); })) << "Plot End";
        }
        if (c.kind == kSr) {
            EXPECT_NE(0xFFFF, ws_->Code(1353)) << "SR Measure End";
        }
    }

    // The plot's image as the workstation heard it: once told it started,
    // it is told its end (128 or 4112) or still answers Query Status (its
    // Plot End comes in Tidy), and it completes exposed (128/320) only after
    // its exposure completed (96/320).
    void ExpectPlotToldItsEnd() {
        std::vector<std::pair<u16, u16>> seen;
        std::string text;
        for (Bytes p = ws_->Next(IsPlotStatus, 1); !p.empty(); p = ws_->Next(IsPlotStatus, 1)) {
            if (p.size() < 14) continue;
            seen.emplace_back(p[10] << 8 | p[11], p[12] << 8 | p[13]);
            text += std::to_string(seen.back().first) + "/" + std::to_string(seen.back().second) + " ";
        }
        if (seen.empty()) return;
        bool exposed = false;
        for (auto [status, gui] : seen) {
            exposed = exposed || (status == MIC_IMAGE_EXPOSURE_COMPLETE && gui == 320);
            if (status == GIM_IMAGE_COMPLETE) {
                EXPECT_TRUE(gui != 320 || exposed) << "completed exposed, never exposed: " << text;
            }
        }
        const u16 last = seen.back().first;
        if (last == GIM_IMAGE_COMPLETE || last == GIM_IMAGE_ERROR) return;
        u16 code = 0;
        ws_->Answer(4, Bytes{1, 0, static_cast<u8>(kPlotId >> 8), static_cast<u8>(kPlotId)}, &code);
        EXPECT_EQ(0, code) << "told " << text << "and no end, and no longer known";
    }
    static bool IsPlotStatus(const Bytes& p) {
        return p.size() >= 10 && p[5] == 3 && (p[6] << 8 | p[7]) == 256 && (p[8] << 8 | p[9]) == kPlotId;
    }

    size_t ConsoleResults() const {
        size_t n = 0;
        for (size_t at = console_out_.find("*** Command"); at != std::string::npos;
             at = console_out_.find("*** Command", at + 1))
            ++n;
        return n;
    }

    std::string console_out_;
    size_t console_starts_ = 0;
    bool flushed_ = false;
    bool was_plot_ = false;
    bool was_on_drum_ = false;
    bool left_under_plot_ = false;
    bool load_seen_ = false;
};

TEST_P(PairTest, EachCallerIsRefusedOrHearsItsEndAndAPlateJobRunsAfter) {
    const auto [first, second] = GetParam();
    if (NeedsPlate(first) || NeedsPlate(second)) {
        PlateOnDrum();
        if (HasFatalFailure()) return;
    }
    console_.Fresh();
    console_out_.clear();
    std::array<Caller, 2> callers;
    callers[0] = Begin(first);
    // The first under way: a quarter of a second on (a flush of an empty
    // drum is over within two seconds).
    Settle([] { return false; }, 5);
    ParamsIfWaiting(callers[0]);
    callers[1] = Begin(second);
    flushed_ = first == kFlush || second == kFlush;
    for (const Caller& c : callers) {
        EXPECT_NE(0xFFFF, c.answer) << kNames[c.kind] << " was never answered";
    }
    // Every caller hears its end; the console's lines are counted at the end.
    // The link answers only while the clock runs: the image gets its
    // parameters between spans.
    bool ended = false;
    for (int span = 0; span < 1000 && !ended; ++span) {
        ended = Settle([&] { return Ended(callers[0]) && Ended(callers[1]); }, 20);
        for (Caller& c : callers) ParamsIfWaiting(c);
    }
    EXPECT_TRUE(ended) << kNames[first] << " ended " << Ended(callers[0]) << ", " << kNames[second] << " ended "
                       << Ended(callers[1]) << "; flush status " << GIM_FlushStatus.Status << "\n"
                       << console_out_;
    ExpectPlotToldItsEnd();
    if (!flushed_ && load_seen_ && MediaState(kLoadInstance) == -1) {
        // Let go without a flush: its plate left the drum, and it was told so.
        const Bytes unloaded = ws_->Next(
            [](const Bytes& p) { return p.size() == 12 && p[5] == 3 && Bytes(p.begin() + 6, p.end()) == Hex("010B 0006 0005"); },
            20);
        EXPECT_FALSE(unloaded.empty()) << "the loaded instance was let go untold";
    }
    for (const Caller& c : callers) Tidy(c);
    // The workstation's flush completes, and takes back whatever waited.
    ASSERT_EQ(0, ws_->Code(17)) << "Flush Start after the pair";
    ASSERT_TRUE(Settle([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, kFlushTicks))
        << "the flush after the pair never completed\n" << console_out_;
    ASSERT_EQ(0, ws_->Code(18));
    Settle([] { return false; }, 40);
    EXPECT_EQ(console_starts_, ConsoleResults()) << "a console command never printed its result:\n" << console_out_;
    EXPECT_FALSE(left_under_plot_) << "the plate left the drum while a plot imaged it\n" << console_out_;
    // A whole plate job, exposed whole and ended.
    roada::Job job;
    std::string why;
    ASSERT_TRUE(roada::Image(*ws_, kClosingId, 20000, &job, &why)) << why;
    EXPECT_EQ(GIM_IMAGE_COMPLETE, job.final_status);
    EXPECT_EQ(0, job.end_code);
    bool exposed = false;
    for (auto [status, gui] : job.changes) exposed = exposed || (status == 96 && gui == 320);
    EXPECT_TRUE(exposed) << "the closing plate job was never exposed";
}

std::string RowName(const ::testing::TestParamInfo<std::tuple<Start, Start>>& info) {
    return std::string(kNames[std::get<0>(info.param)]) + "_then_" + kNames[std::get<1>(info.param)];
}

std::vector<std::tuple<Start, Start>> AllPairs() {
    std::vector<std::tuple<Start, Start>> rows;
    for (u8 a = 0; a < kStarts; ++a)
        for (u8 b = 0; b < kStarts; ++b) rows.emplace_back(static_cast<Start>(a), static_cast<Start>(b));
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Starts, PairTest, ::testing::ValuesIn(AllPairs()), RowName);

}  // namespace
