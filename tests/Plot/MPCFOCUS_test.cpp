// Stroke balance forced, skipped or asked of the head, and the focus learn
// count that decides whether the previous focus profile is reused.
#include "MPCBOOT.h"
#include "Plot/MPC/MPCHEADPLOT.h"
#include "Plot/MPC/MPCPRIV.h"

class StrokeFocusTest : public PlotTest {};

TEST_F(StrokeFocusTest, StrokeBalanceForcedSkippedOrLeftToTheHead) {
    const struct {
        u8 forced, mode;
        const char* text;
        u8 required;
    } rows[] = {
        {1, 0, "Stroke balancing forced\n", 1},
        {0, 1, "Stroke balancing forced\n", 1},
        {0, 2, "Stroke balancing skipped\n", 0},
        {1, 2, "Stroke balancing forced\n", 1},  // the force action wins over the record
    };
    // The simulated head comes up with its write laser disabled, which skips every balance.
    Run([] {
        const u16 one = 1;
        PRM_KeyWrite(464, &one, 2);
    });
    KRN_ClockStep(20);
    Run([] {
        MPC_Head.laser_on = 0;
        MPCHEAD_HeadParametersUpdate(nullptr, 0);
    });
    KRN_ClockStep(20);
    for (const auto& r : rows) {
        MPC_Head.stroke_forced = r.forced;
        MPC_Head.stroke_mode = r.mode;
        MPC_Head.stroke_required = static_cast<u8>(1 - r.required);
        u16 status = 1, is = 1;
        Run([&] {
            status = MPCHEAD_StrokeBalanceCheck(nullptr, 0);
            is = MPCHEAD_IsStrokeBalance(nullptr, 0);
        });
        EXPECT_EQ(status, 0);
        EXPECT_HAS(console_.Fresh(), r.text);
        EXPECT_EQ(MPC_Head.stroke_required, r.required) << r.text;
        EXPECT_EQ(is, r.required != 0 ? 0 : MPC_FAILS);
    }
    MPC_Head.stroke_forced = 0;
    MPC_Head.stroke_mode = 0;
    u16 status = 1;
    Run([&] { status = MPCHEAD_StrokeBalanceForce(nullptr, 0); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(MPC_Head.stroke_forced, 1);
    EXPECT_EQ(MPC_Head.stroke_required, 1);
}

TEST_F(StrokeFocusTest, LearnCountIsZeroOnlyWhenNothingChangedUnderA1200DpiHead) {
    const struct {
        u8 skip, laser_on, media_changed;
        u16 dpi;
        u8 new_plate, expect;
    } rows[] = {
        {1, 1, 0, 1200, 0, 0},  // reuse the previous focus
        {1, 1, 0, 1200, 1, 2},  // new plate
        {0, 1, 0, 1200, 0, 2},  // skipping not allowed
        {1, 0, 0, 1200, 0, 2},  // laser went off
        {1, 1, 1, 1200, 0, 2},  // other media
        {1, 1, 0, 2400, 0, 2},  // other resolution
    };
    for (const auto& r : rows)
        EXPECT_EQ(MPCCTPHEAD_FocusLearnCountCompute(r.skip, r.laser_on, r.media_changed, r.dpi, r.new_plate, 2), r.expect)
            << int(r.skip) << int(r.laser_on) << int(r.media_changed) << r.dpi << int(r.new_plate);
    // LearnSkip is off by default: the action always learns the maximum.
    MPC_Head.learn_count = 0;
    u16 one = 1, two = 1;
    Run([&] {
        MPCHEAD_FocusLearnCountSet(nullptr, 0);
        one = MPCHEAD_IsFocusLearn1(nullptr, 0);
        two = MPCHEAD_IsFocusLearn2(nullptr, 0);
    });
    EXPECT_EQ(MPC_Head.learn_count, MPC_Head.max_learns);
    EXPECT_EQ(one, 0);
    EXPECT_EQ(two, 0);
    MPC_Head.learn_count = 1;
    Run([&] { two = MPCHEAD_IsFocusLearn2(nullptr, 0); });
    EXPECT_EQ(two, MPC_FAILS);
}
