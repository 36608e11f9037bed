// The workstation's settings that the plot controller takes as events on its
// queue, sent faster than a busy plot task works the queue off.
#include <gtest/gtest.h>

#include <string>

#include "Core/MSG/MSG.h"
#include "MPC/MPCCTPGC.h"
#include "Plot/MPC/MPCAPI.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Plot/MPC/MPCTDP.h"
#include "support/LINKMEDIA.h"
#include "support/LINKPLATE.h"
#include "support/TASKRUNS.h"

namespace {

using wslink::Num;
using wslink::Str;
using wslink::Tlv;

constexpr u16 kInstance = 5;
// "MPCCMRPQ" holds 50 events; the first goes straight to the held task
// waiting on it, so 51 frames are taken before the queue is full.
constexpr int kTaken = 51;
constexpr int kRefused = 9;

// Types a console line and answers the console up to its result line.
std::string ConsoleRun(ConsoleCapture& console, const char* line) {
    console.Fresh();
    const std::string keys = std::string(line) + "\r";
    KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
    EXPECT_TRUE(KRN_RunUntil([&] { return console.Seen("*** Command"); }, 20000)) << line;
    KRN_ClockStep(2);
    return console.Fresh();
}

struct SettingCase {
    const char* name;
    u32 property;
    bool indexed;
    const char* taken;    // the value of the frames that find room
    const char* refused;  // the value of the frames past it
    // The setting as the plot reads it, as text (empty: not told apart).
    std::string (*value)();
};

const SettingCase kCases[] = {
    {"MscanSize", 97, true, "9000", "7000", [] { return std::to_string(MPC_Image.mscan_size); }},
    {"PixelsPerStroke", 59, false, "200", "100", [] { return std::to_string(MPC_Tdp.output_pps); }},
    // A shift adds to the net shift: only taken frames of 0 leave it where it stood.
    {"MscanShift", 98, true, "0", "500", [] { return std::to_string(MPC_Image.total_mscan_shift); }},
    {"TotalSwaths", 57, true, "300", "2", [] { return std::to_string(MPC_Tdp.total_swaths); }},
    {"LeadingScanlines", 58, true, "0", "5", [] { return std::to_string(MPC_Tdp.leading_scanlines); }},
};

class GimSettingQueueTest : public LinkPlateTest, public ::testing::WithParamInterface<SettingCase> {
  protected:
    u16 Set(const SettingCase& c, const char* value) {
        std::vector<std::pair<u16, wslink::Bytes>> tags = {{16, Num(c.property)}};
        if (c.indexed) tags.emplace_back(17, Num(1));
        tags.emplace_back(18, Str(value));
        return ws_->Code(1337, Tlv(tags));
    }
};

// With the plot task kept off the processor, setting frames past the
// queue's room are each refused 33525 and change nothing; the firmware goes
// on, the task works off the events taken, and the next plot runs.
TEST_P(GimSettingQueueTest, FramesPastAFullPlotQueueAreRefusedAndThePlotRunsAfter) {
    const SettingCase& c = GetParam();
    ASSERT_TRUE(linkmedia::PlateLoaded(*ws_, kInstance, 4000));
    NU_TASK* task = HoldReceiverOf(&MPC_Queue);
    ASSERT_NE(task, nullptr);
    for (int i = 0; i < kTaken; ++i) ASSERT_EQ(0, Set(c, c.taken)) << "frame " << i;
    const std::string before = c.value();
    for (int i = 0; i < kRefused; ++i) EXPECT_EQ(MSG_ERR_QUEUE_FULL, Set(c, c.refused)) << "frame " << kTaken + i;
    EXPECT_EQ(before, c.value());
    if (c.property != 98) {
        EXPECT_EQ(c.taken, c.value());
    }
    ReleaseTask(task);
    ASSERT_TRUE(KRN_RunUntil([] { return MSG_QueueRoomGet(&MPC_Queue) == 50; }, 2000));
    // Room again: the setting is taken.
    EXPECT_EQ(0, Set(c, c.taken));
    EXPECT_HAS(ConsoleRun(console_, "plot pattern 12 40 100"), "*** Command Complete");
}

INSTANTIATE_TEST_SUITE_P(Settings, GimSettingQueueTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class GimSuspendTextQueueTest : public LinkPlateTest {};

// A suspend text asks the running plot's abort through the same queue: past
// its room the frames are refused 33525 and their text is not taken. The
// plot then ends with the text taken, and the next plot runs.
TEST_F(GimSuspendTextQueueTest, TextsPastAFullPlotQueueAreRefusedAndThePlotEndsWithTheTakenOne) {
    ASSERT_TRUE(linkmedia::PlateLoaded(*ws_, kInstance, 4000));
    console_.Fresh();
    const std::string keys = "plot pattern 12 40 100\r";
    KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
    ASSERT_TRUE(KRN_RunUntil([] { return MPC_Engine.table != nullptr; }, 2000));
    NU_TASK* task = HoldReceiverOf(&MPC_Queue);
    ASSERT_NE(task, nullptr);
    const auto set = [this](const char* text) {
        return ws_->Code(1337, Tlv({{16, Num(91)}, {17, Num(1)}, {18, Str(text)}}));
    };
    const char* const taken = "Out of paper (VEVO Error code 42, tray 2)";
    // The running plot's own events may share the room: frames until the first refusal.
    int sent = 0;
    u16 code = 0;
    while (sent < kTaken + kRefused && (code = set(taken)) == 0) ++sent;
    ASSERT_EQ(MSG_ERR_QUEUE_FULL, code) << "after " << sent << " frames";
    for (int i = 0; i < kRefused; ++i)
        EXPECT_EQ(MSG_ERR_QUEUE_FULL, set("Cover open (VEVO Error code 7, door)")) << "frame " << sent + 1 + i;
    EXPECT_STREQ(taken, MPC_ImageSuspendErrorGet());
    ReleaseTask(task);
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 20000));
    KRN_ClockStep(2);
    const std::string ended = console_.Fresh();
    EXPECT_HAS(ended, "*** Command Failed: 38186");
    EXPECT_HAS(ended, "[Workstation Fault [000042] Out of paper (VEVO Error code 42, tray 2)]");
    EXPECT_LACKS(ended, "Workstation Fault [000007]");
    EXPECT_HAS(ConsoleRun(console_, "plot pattern 12 40 100"), "*** Command Complete");
}

}  // namespace
