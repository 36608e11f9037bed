// A workstation's plate job whose plot finds the plate edge with the camera,
// on the whole firmware of the default machine with the edge-detect and
// camera options, on the virtual clock. A camera, strobe, simulation or
// edge-detection line typed at the console while the plot's camera edge
// search holds the camera and the edge engine, from its prepare (the drum
// spinning up for it) to its start and on, is refused: the job's plot finds its edge, images and the job ends 128/16,
// never left waiting at 0 % nor suspended by a field the search never asked
// for.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Job/GIM/GIMPRIV.h"
#include "Job/MIC/MIC.h"
#include "Job/WMD/WMD.h"
#include "Prd/PRD.h"
#include "support/FIRMWAREBOOT.h"
#include "support/MEDIASLOT.h"
#include "support/ROADA.h"
#include "support/WSLINK.h"

namespace {

using wslink::Bytes;
using wslink::Hex;
using wslink::Workstation;

constexpr u16 kImageId = 0x41;

const char* const kCamera = "Camera is in use by the camera edge search\n";
const char* const kEngine = "Camera edge detect is in use by another client's search\n";

struct Row {
    const char* name;
    const char* line;
    const char* code;  // the line's refusal
    const char* text;
};

const Row kRows[] = {
    // Would drop the search's camera callback: the plot waits for ever.
    {"CameraOff", "camera off", "47102", kCamera},
    // Would put their own strobe field among the search's: 47204.
    {"StrobeNow", "strobe now", "47102", kCamera},
    {"CameraVideoOn", "camera video on", "47102", kCamera},
    // Would take the edge engine's client from the plot, or prepare over
    // its search: 47202.
    {"CedApiStart", "ced api start", "47202", kEngine},
    {"CedApiAbort", "ced api abort", "47202", kEngine},
    {"CedApiPrepare", "ced api prepare", "47202", kEngine},
    {"CedManual", "ced manual", "47102", kCamera},
    // Would turn the search's next strobes to a camera that is not there.
    {"SimCameraDisable", "sim camera disable", "47102", kCamera},
};

void PrintTo(const Row& row, std::ostream* os) { *os << '"' << row.line << '"'; }

// Where the plot is when the line is typed: prepared, the drum spinning up
// for the search; the search started.
const char* const kPrepared = "Plot: Spinning drum\n";
const char* const kStarted = "Plot: Start camera edge search\n";

class LinkCameraSearchTest : public FirmwareTest,
                             public ::testing::WithParamInterface<std::tuple<Row, const char*>> {
  protected:
    void SetUp() override {
        g_fw_after_start = [] {
            PRD_OptionRunningSet(PRD_OPT_EDGE_DETECT, 1);
            PRD_OptionRunningSet(PRD_OPT_CAMERA_EDGE_DETECT, 1);
        };
        FwBoot();
        ws_ = std::make_unique<Workstation>(WMD_TcpServerPortGet());
        ASSERT_TRUE(ws_->Connected());
        ASSERT_EQ(0, ws_->Code(16));
        Run([] { MediaSlotOneName(); });
        ASSERT_EQ(0, ws_->Code(15, Hex("03 00 4C")));
        ASSERT_TRUE(Has(Command("access dev"), "*** Command Complete"));
        for (const char* line : kSlotOnePlateLines) ASSERT_TRUE(Has(Command(line), "*** Command Complete")) << line;
        // The camera enabled and calibrated for the job's 300 um plate; the
        // simulated camera sees the edge at 154.911 mm, where the pins put
        // the plate's nominal edge.
        for (const char* line : {"set edgecam Enable 1", "set edgecam CalibMediaThick 1 value 300",
                                 "set edgecam Scale 1 value 10.0", "set edgecam CalibMediaThick 2 value 305",
                                 "set edgecam Scale 2 value 10.0", "set gc PinLoc 1 value 155",
                                 "set gc PinLoc 2 value 200", "set gc PinLoc 3 value 600", "set gc PinLoc 4 value 900",
                                 "plot edge enable"})
            ASSERT_TRUE(Has(Command(line), "*** Command Complete")) << line;
        std::string why;
        ASSERT_TRUE(roada::Flush(*ws_, 6000, &why)) << why;
        console_.Fresh();
    }
    void TearDown() override { g_fw_after_start = nullptr; }

    void Type(const std::string& line) {
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
    }
    // The image's (status, GUI) now; each new pair is kept in changes_.
    std::pair<u16, u16> Seen() {
        const GIM_TaskInfo* t = roada::Task(kImageId);
        const std::pair<u16, u16> now = t != nullptr ? std::pair<u16, u16>{t->status.Status, t->status.GuiStatus}
                                                     : std::pair<u16, u16>{0, 0};
        if (changes_.empty() || changes_.back() != now) changes_.push_back(now);
        return now;
    }
    // Runs until `done` holds, the console kept in out_.
    template <typename Done>
    bool Until(Done done, UNSIGNED ticks) {
        return KRN_RunUntil(
            [&] {
                out_ += console_.Fresh();
                Seen();
                return done();
            },
            ticks);
    }
    static size_t Count(const std::string& out, const std::string& text) {
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        return n;
    }

    std::unique_ptr<Workstation> ws_;
    std::string out_;
    std::vector<std::pair<u16, u16>> changes_;
};

TEST_P(LinkCameraSearchTest, LineWhileTheSearchHoldsTheCameraIsRefusedAndTheJobEnds) {
    const Row& row = std::get<0>(GetParam());
    const char* const at = std::get<1>(GetParam());
    ASSERT_EQ(0, roada::ImgStart(*ws_, kImageId));
    ASSERT_TRUE(Until([&] { return Seen().second == 368; }, 4000)) << out_;
    ASSERT_EQ(0, ws_->Code(1282, Bytes{static_cast<u8>(kImageId >> 8), static_cast<u8>(kImageId), 0, 0x0C}));
    ASSERT_TRUE(Until([&] { return Has(out_, at); }, 8000)) << out_;
    Type(row.line);
    const bool ended = Until(
        [&] {
            const u16 s = Seen().first;
            return s == MIC_IMAGE_COMPLETE || s == GIM_IMAGE_ERROR || s == MIC_IMAGE_SUSPENDED;
        },
        8000);
    KRN_ClockStep(5);
    out_ += console_.Fresh();
    const std::pair<u16, u16> last = Seen();
    std::string seen;
    for (auto [status, gui] : changes_) seen += std::to_string(status) + "/" + std::to_string(gui) + " ";
    ASSERT_TRUE(ended) << "the job never ended, last " << last.first << "/" << last.second << "\n" << out_;
    // The line's refusal, the search's edge, the plate exposed, the job's end.
    EXPECT_HAS(out_, std::string("*** Command Failed: ") + row.code);
    EXPECT_HAS(out_, row.text);
    EXPECT_EQ(Count(out_, "*** Command Failed"), 1u) << out_;
    EXPECT_HAS(out_, "Media edge found at 154911 microns");
    EXPECT_LACKS(out_, "47204");
    EXPECT_LACKS(out_, "Plot: Aborted");
    EXPECT_EQ(last, (std::pair<u16, u16>{128, 16})) << seen << "\n" << out_;
    bool exposed = false, suspended = false;
    for (auto [status, gui] : changes_) {
        exposed = exposed || (status == 96 && gui == 320);
        suspended = suspended || status == MIC_IMAGE_SUSPENDED;
    }
    EXPECT_TRUE(exposed) << seen;
    EXPECT_FALSE(suspended) << seen;
    EXPECT_EQ(0, ws_->Code(1281, Bytes{static_cast<u8>(kImageId >> 8), static_cast<u8>(kImageId)}));
}

INSTANTIATE_TEST_SUITE_P(Lines, LinkCameraSearchTest,
                         ::testing::Combine(::testing::ValuesIn(kRows), ::testing::Values(kPrepared, kStarted)),
                         [](const ::testing::TestParamInfo<std::tuple<Row, const char*>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == kPrepared ? "WhileTheDrumSpinsUp" : "AtTheSearchStart");
                         });

}  // namespace
