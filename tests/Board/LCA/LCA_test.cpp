// The FPGA register layer on a booted kernel: data-path settings, interrupt
// slots and their dispatch, position latches, the TSP registers, the
// diagnostic register routines and the interrupt simulator.
#include <gtest/gtest.h>

#include <vector>

#include "Board/LCA/LCA.h"
#include "Board/LCA/LCAPRIV.h"
#include "Board/PPC/PPC.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/MSG/MSG.h"
#include "Core/NUC/NUC.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

// KRN_Boot runs this as its initialisation hook and passes the first free memory address.
// NUC_Initialize takes that memory, so it goes first; the error and message layers follow, and the
// register layer comes last, when the others are up.
void Init(void* first_free) {
    NUC_Initialize(first_free);
    ERR_Initialize();
    MSG_Initialize();
    LCA_Initialize();
}

// These four helpers go straight to a register by block number and byte offset, so a test can
// check what a library call left behind or plant what the hardware would show.
u16 Reg16(u32 block, u32 offset) { return LCA_RegRead16(LCA_Reg16(block, offset)); }
u32 Reg32(u32 block, u32 offset) { return LCA_RegRead32(LCA_Reg32(block, offset)); }
void Set16(u32 block, u32 offset, u16 value) { LCA_RegWrite16(LCA_Reg16(block, offset), value); }
void Set32(u32 block, u32 offset, u32 value) { LCA_RegWrite32(LCA_Reg32(block, offset), value); }

// Calls seen by the slot callbacks, in order.
std::vector<int> g_calls;
// 0xFFFF means Slot2 has not run since SetUp; the dispatch test expects 0x0045 here instead.
u16 g_debugInCallback = 0xFFFF;
// Samples the debug register from inside the callback, because the dispatcher changes it again
// before the interrupt is over and a later read would miss that state.
void Slot2() {
    g_calls.push_back(2);
    g_debugInCallback = Reg16(LCA_BLOCK_DATAPATH, LCA_DP_FWDEBUG);
}
void Slot9() { g_calls.push_back(9); }
void Slot7() { g_calls.push_back(7); }

// A pending source as the FPGA would show it: status bits, then vector 44.
void Fire(u16 status) {
    LCAIRQ_StatusAcknowledge(status);  // on memory registers a write is what the status reads
    // The tests inspect g_calls and the slot counts straight after Fire returns, with no clock
    // step between, so the dispatch has to be complete by then. The status write above replaces
    // the whole pending set instead of adding to it.
    KRN_RunAsTask([] { KRN_InterruptRaise(LCAIRQ_VECTOR, 0); });
}

class LcaTest : public ::testing::Test {
  protected:
    // Each test boots afresh, so slots, counters and the enable mask begin at their start-up
    // values. The two globals below live outside the kernel and would carry over from the test
    // before, hence the explicit reset.
    void SetUp() override {
        KRN_Boot(0, nullptr, Init, KRN_CLOCK_VIRTUAL);
        // The real-time simulator thread would race a test that enables 0x200.
        LCASIM_Stop();
        g_calls.clear();
        g_debugInCallback = 0xFFFF;
    }
};

}  // namespace

TEST_F(LcaTest, StartUpLeavesOnlyTheLatchSlotEnabledAndTheLisrInPlace) {
    EXPECT_EQ(LCAIRQ_MASK_LATCH, LCAIRQ_EnableMaskGet());
    // The 9s are values no check here expects, so a getter that leaves its output alone fails the
    // test.
    u16 made = 9, refused = 9;
    LCAIRQ_CountersGet(&made, &refused);
    // The one registration made at start-up is the latch slot's own; later counter checks start
    // from this 1.
    EXPECT_EQ(1, made);
    EXPECT_EQ(0, refused);
    LCAIRQ_Slot slot;
    ASSERT_EQ(0, LCAIRQ_SlotGet(LCAIRQ_SLOT_LATCH, &slot));
    EXPECT_EQ(0x0001, slot.mask);
    EXPECT_STREQ("Latch", slot.name);
    // Start-up also opens the FPGA's interrupt at the board level, apart from the FPGA's own
    // enable mask checked above.
    EXPECT_EQ(TARNX_INT_FPGA, *TARNX_BoardRegister(TARNX_REG_INT_ENABLE));
    u16 major = 9, minor = 9;
    LCA_VersionGet(&major, &minor);  // no firmware directory: version unknown
    EXPECT_EQ(0, major);
    EXPECT_EQ(0, minor);
    u8 sclk = 0;
    LCA_SclkDivisorGet(&sclk);
    EXPECT_EQ(1, sclk);
    EXPECT_EQ(4096u, LCA_SubpixelDivisorGet());
    // Blocks 2, 4 and 15 are one array; the others are their own.
    EXPECT_EQ(LCA_DrumRegistersGet(), LCA_CarriageRegistersGet());
    EXPECT_EQ(LCA_BlockBase(4), LCA_DrumRegistersGet());
    EXPECT_EQ(256u, LCA_BlockSize(14));
    EXPECT_EQ(520u, LCA_BlockSize(0));
    // Block numbers end at 15; the first number past the end gives a null base instead of an
    // address.
    EXPECT_EQ(nullptr, LCA_BlockBase(16));

    // Vector 44 reaches the dispatcher, which serves the latch slot.
    Fire(LCAIRQ_MASK_LATCH);
    ASSERT_EQ(0, LCAIRQ_SlotGet(LCAIRQ_SLOT_LATCH, &slot));
    EXPECT_EQ(1u, slot.count);
}

TEST_F(LcaTest, MainscanAndStartscanSettings) {
    // Delay is start / divisor rounded to nearest, with halves going up: 6144 / 4096 = 1.5 gives
    // 2, and 6143 gives 1. Pixels split into units of 32 and a remainder: 1000 gives 31 and 8.
    // With round_up a partial unit becomes a whole one, 32 and 0, while an exact 64 stays at 2
    // units.
    struct Case {
        u32 divisor, start, pixels;
        u8 round_up;
        u32 delay;
        u16 units, remainder;
    } cases[] = {
        {4096, 1000, 1000, 0, 0, 31, 8},
        {4096, 1000, 1000, 1, 0, 32, 0},
        {4096, 6144, 64, 0, 2, 2, 0},
        {4096, 6143, 64, 1, 1, 2, 0},
        {4096, 2048, 31, 0, 1, 0, 31},
        {4096, 2047, 33, 1, 0, 2, 0},
        {1000, 1499, 62400, 0, 1, 1950, 0},
        {1000, 1500, 62401, 0, 2, 1950, 1},
        {1000, 0xFFFFFFFFu, 0, 1, 4294967, 0, 0},  // no wrap near the top of the range
    };
    for (const Case& c : cases) {
        // The divisor has to be in place before the mainscan call, which turns the start position
        // into a delay with the divisor then in force: 1499 gives 1 with 1000 but would give 0
        // with 4096.
        LCA_SubpixelDivisorSet(c.divisor);
        LCA_MainscanSet(c.start, c.pixels, c.round_up);
        EXPECT_EQ(c.delay, Reg32(LCA_BLOCK_DPC, LCA_DPC_STARTSCAN_DELAY)) << c.start << " / " << c.divisor;
        EXPECT_EQ(c.units, Reg16(LCA_BLOCK_DPC, LCA_DPC_MAINSCAN_UNITS)) << c.pixels;
        EXPECT_EQ(c.remainder, Reg16(LCA_BLOCK_DPC, LCA_DPC_MAINSCAN_REMAINDER)) << c.pixels;
    }
    LCA_SubpixelDivisorSet(4096);
    LCA_StartscanDelaySet(6144);
    EXPECT_EQ(2u, Reg32(LCA_BLOCK_DPC, LCA_DPC_STARTSCAN_DELAY));
    LCA_SubpixelDivisorSet(0);  // ignored
    EXPECT_EQ(4096u, LCA_SubpixelDivisorGet());
    // 6144 still comes out as 2, so the zero neither replaced the stored 4096 nor got into the
    // division.
    LCA_StartscanDelaySet(6144);
    EXPECT_EQ(2u, Reg32(LCA_BLOCK_DPC, LCA_DPC_STARTSCAN_DELAY));
}

TEST_F(LcaTest, SclkForceHeadLinesShutterAndReadBacks) {
    // The force clears bit 6, sets bit 5 and must keep the low three bits: 0x0047 becomes 0x0027.
    Set16(LCA_BLOCK_DPC, LCA_DPC_CONTROL, 0x0047);  // bit 6 set, plot command bits
    LCA_SclkDivisorForce();
    EXPECT_EQ(0x0027, Reg16(LCA_BLOCK_DPC, LCA_DPC_CONTROL));
    // This getter hands out a pointer to the same register, so reading through it shows the forced
    // value too.
    EXPECT_EQ(0x0027, *LCA_DpcControlRegisterGet());
    u8 sclk = 0;
    LCA_SclkDivisorGet(&sclk);
    // With bit 5 set the divisor reads as 4, where the start-up test reads 1.
    EXPECT_EQ(4, sclk);

    // The three lines share the head control register, one bit each. The first loop never clears a
    // line, so the bits pile up to 0x2000 | 0x8000 | 0x4000 = 0xE000, which shows that no setter
    // disturbs its neighbours.
    struct Line {
        void (*set)(u8);
        u16 bit;
    } lines[] = {{LCA_ShutterSet, 0x2000}, {LCA_HeadResetLineSet, 0x8000}, {LCA_HeadProgramLineSet, 0x4000}};
    for (const Line& l : lines) {
        l.set(1);
        EXPECT_EQ(l.bit, Reg16(LCA_BLOCK_HEAD, LCA_HEAD_CONTROL) & l.bit);
    }
    EXPECT_EQ(0xE000, Reg16(LCA_BLOCK_HEAD, LCA_HEAD_CONTROL));
    for (const Line& l : lines) l.set(0);
    EXPECT_EQ(0, Reg16(LCA_BLOCK_HEAD, LCA_HEAD_CONTROL));

    LCA_HeadTestDataSet(1);
    EXPECT_EQ(0x0100, Reg16(LCA_BLOCK_DATAPATH, LCA_DP_TEST_DATA));
    LCA_OvwrModeSet(1);
    EXPECT_EQ(0x2000, Reg16(LCA_BLOCK_OCCT, LCA_OCCT_CONTROL));
    LCA_OvwrModeSet(0);
    EXPECT_EQ(0, Reg16(LCA_BLOCK_OCCT, LCA_OCCT_CONTROL));

    // Bit 15 of the plot clock status is the not-ready flag; with the bit clear the clock counts
    // as ready.
    EXPECT_EQ(0, LCA_PlotClockNotReady());
    LCA_RegWrite16(LCA_PlotClockRegistersGet() + LCA_PLOTCLOCK_STATUS, 0x8000);
    EXPECT_EQ(1, LCA_PlotClockNotReady());

    // Three different values, so that a getter wired to the wrong CRC register is caught.
    Set16(LCA_BLOCK_DATAPATH, LCA_DP_CRC_HOTLINK, 0x1111);
    Set16(LCA_BLOCK_DATAPATH, LCA_DP_CRC_INTERNAL, 0x2222);
    Set16(LCA_BLOCK_DATAPATH, LCA_DP_CRC_INPUT, 0x3333);
    u16 a = 0, b = 0, c = 0;
    LCA_HotlinkRasterCrcGet(&a);
    LCA_InternalRasterCrcGet(&b);
    LCA_InputRasterCrcGet(&c);
    EXPECT_EQ(0x1111, a);
    EXPECT_EQ(0x2222, b);
    EXPECT_EQ(0x3333, c);

    u16 w = 0, x = 0, y = 0, z = 0;
    EXPECT_EQ(0, LCA_OvwrPatternInfoGet(5, &w, &x, &y, &z));
    EXPECT_EQ((std::vector<u16>{224, 2, 110, 1}), (std::vector<u16>{w, x, y, z}));
    // Null outputs are accepted: the call still succeeds and simply has nothing to fill in.
    EXPECT_EQ(0, LCA_OvwrPatternInfoGet(0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, LCA_ConstantTrue());
}

TEST_F(LcaTest, SlotRegistrationAndReplacement) {
    // Rows build on each other and must stay in order, since slots and counters carry over from
    // row to row. The made count starts at 1 from the latch slot. A refused registration raises
    // the refused count, but a refused replacement leaves both counts alone. Replacing a taken
    // slot adds nothing to made, while filling an empty one does, taking it from 2 to 3.
    struct Case {
        const char* what;
        bool replace;
        u16 slot, mask;
        LCAIRQ_Callback callback;
        u16 status;
        int made, refused;  // counters afterwards
        LCAIRQ_Callback previous;
    } cases[] = {
        {"latch slot again", false, 10, 0x0001, Slot7, LCA_ERR_IRQ_REGISTER, 1, 1, nullptr},
        {"slot 16", false, 16, 0x0001, Slot7, LCA_ERR_IRQ_REGISTER, 1, 2, nullptr},
        {"no callback", false, 3, 0x0010, nullptr, LCA_ERR_IRQ_REGISTER, 1, 3, nullptr},
        {"free slot", false, 2, 0x0020, Slot2, 0, 2, 3, nullptr},
        {"taken slot", false, 2, 0x0020, Slot9, LCA_ERR_IRQ_REGISTER, 2, 4, nullptr},
        {"replace a taken slot", true, 2, 0x0020, Slot9, 0, 2, 4, Slot2},
        {"replace into an empty slot", true, 7, 0x0040, Slot7, 0, 3, 4, nullptr},
        {"replace slot 16", true, 16, 0x0040, Slot7, LCA_ERR_IRQ_REGISTER, 3, 4, nullptr},
        {"replace with nothing", true, 7, 0x0040, nullptr, LCA_ERR_IRQ_REGISTER, 3, 4, nullptr},
    };
    for (const Case& c : cases) {
        // Preset to a real callback, so the null expected for an empty slot proves that the
        // replacement wrote the output.
        LCAIRQ_Callback previous = Slot7;
        const u16 status = c.replace ? LCAIRQ_CallbackReplace(c.slot, c.mask, c.callback, "CRG", &previous)
                                     : LCAIRQ_CallbackRegister(c.slot, c.mask, c.callback, "MPC");
        EXPECT_EQ(c.status, status) << c.what;
        u16 made = 0, refused = 0;
        LCAIRQ_CountersGet(&made, &refused);
        EXPECT_EQ(c.made, made) << c.what;
        EXPECT_EQ(c.refused, refused) << c.what;
        // Registration has no previous callback to report, and a refused replacement promises
        // nothing about it, so the check is limited to replacements that worked.
        if (c.replace && status == 0) {
            EXPECT_EQ(c.previous, previous) << c.what;
        }
    }
    // The replacement took the slot over with its own name and a fresh count.
    LCAIRQ_Slot slot;
    ASSERT_EQ(0, LCAIRQ_SlotGet(2, &slot));
    EXPECT_EQ(Slot9, slot.callback);
    EXPECT_STREQ("CRG", slot.name);
    EXPECT_EQ(0u, slot.count);
    // Long names are cut, not overrun.
    ASSERT_EQ(0, LCAIRQ_CallbackRegister(4, 0x0008, Slot7, "AVeryLongCallbackNameIndeed"));
    ASSERT_EQ(0, LCAIRQ_SlotGet(4, &slot));
    // Fifteen characters are kept and the name still ends properly; the rest is dropped without
    // refusing the registration.
    EXPECT_STREQ("AVeryLongCallba", slot.name);
    EXPECT_EQ(LCA_ERR_IRQ_REGISTER, LCAIRQ_SlotGet(16, &slot));
}

// Slots 2 and 9 are made pending together, and slot 2 is the one that must win. The test then
// checks that slot 9 is left for another interrupt and not served in the same pass.
TEST_F(LcaTest, OneInterruptServesOnlyTheMostUrgentPendingSlot) {
    ASSERT_EQ(0, LCAIRQ_CallbackRegister(2, 0x0020, Slot2, "MPC"));
    ASSERT_EQ(0, LCAIRQ_CallbackRegister(9, 0x0800, Slot9, "FLYOFF"));
    // The first argument says which old bits to keep and the second which to add, so the latch
    // slot's 0x0001 stays enabled beside 0x0020 and 0x0800.
    LCAIRQ_EnableMaskSet(0xFFFF, 0x0820);
    // A known low byte, so that the bits added by the dispatcher stand out: 0x0005 | 0x0040 is the
    // 0x0045 seen in the callback.
    Set16(LCA_BLOCK_DATAPATH, LCA_DP_FWDEBUG, 0x0005);

    Fire(0x0820);
    EXPECT_EQ((std::vector<int>{2}), g_calls);
    // Only slot 2's bit was written to the status register.
    EXPECT_EQ(0x0020, LCAIRQ_StatusGet());
    // The debug register showed the LISR (bit 6) with the slot number gone
    // again by the time the callback ran, and is back to its low byte after.
    EXPECT_EQ(0x0045, g_debugInCallback);
    EXPECT_EQ(0x0005, Reg16(LCA_BLOCK_DATAPATH, LCA_DP_FWDEBUG));

    // The source still pending raises the interrupt again.
    Fire(0x0800);
    // The list runs on from the first interrupt, so the 2 is the old call and 9 the new one.
    EXPECT_EQ((std::vector<int>{2, 9}), g_calls);
    EXPECT_EQ(0x0800, LCAIRQ_StatusGet());
    LCAIRQ_Slot slot;
    LCAIRQ_SlotGet(2, &slot);
    EXPECT_EQ(1u, slot.count);
    LCAIRQ_SlotGet(9, &slot);
    EXPECT_EQ(1u, slot.count);

    // Bits no slot owns call nothing; counts can be reset.
    Fire(0x0002);
    // Still the two calls from before: an unowned status bit reaches neither Slot2 nor Slot9.
    EXPECT_EQ(2u, g_calls.size());
    LCAIRQ_CountsReset();
    LCAIRQ_SlotGet(9, &slot);
    EXPECT_EQ(0u, slot.count);
}

// The new mask is (old & first) | second. Starting from 0x0001, the three calls give 0x8001, then
// 0x8000, then 0.
TEST_F(LcaTest, EnableMaskKeepsAndSets) {
    LCAIRQ_EnableMaskSet(0xFFFF, 0x8000);
    EXPECT_EQ(0x8001, LCAIRQ_EnableMaskGet());
    // The complement is worked out as an int, so the cast brings it back to the 16-bit keep mask
    // 0xFFFE.
    LCAIRQ_EnableMaskSet(static_cast<u16>(~0x0001), 0);
    EXPECT_EQ(0x8000, LCAIRQ_EnableMaskGet());
    LCAIRQ_EnableMaskSet(0, 0);
    EXPECT_EQ(0, LCAIRQ_EnableMaskGet());
}

namespace {
// One callback as it happened: the arguments it was given, and the latch's enable and triggered
// state read while the callback was still running.
struct LatchCall {
    u16 latch, drum;
    u32 carriage;
    u8 enabled_then, triggered_then;
};
std::vector<LatchCall> g_latchCalls;
void LatchCallback(u16 latch, u16 drum, u32 carriage) {
    // The state fields start at 9, so a getter that fails inside the callback cannot pass for a
    // cleared flag.
    LatchCall call{latch, drum, carriage, 9, 9};
    LCA_LatchEnableGet(latch, &call.enabled_then);
    LCA_LatchTriggeredGet(latch, &call.triggered_then);
    g_latchCalls.push_back(call);
}
// Each latch has 16 bytes in the block: control at +0, the 16-bit drum position at +6 and the
// 32-bit carriage position at +8.
u32 LatchControl(u16 latch) { return Reg32(LCA_BLOCK_LATCH, latch * 16u); }
void LatchFires(u16 latch, u16 drum, u32 carriage) {
    // The triggered bit is merged in, because overwriting the control word would wipe the latch's
    // sensor, edge and enable settings.
    Set32(LCA_BLOCK_LATCH, latch * 16u, LatchControl(latch) | LCA_LATCH_TRIGGERED);
    Set16(LCA_BLOCK_LATCH, latch * 16u + 6, drum);
    Set32(LCA_BLOCK_LATCH, latch * 16u + 8, carriage);
}
}  // namespace

TEST_F(LcaTest, LatchSetupAndAFiringLatchIsDisarmedBeforeItsCallback) {
    g_latchCalls.clear();
    // A leftover bit 4 is planted before the setup. The exact comparison below has no bit 4, so
    // setup must clear it and not merely add its own fields.
    Set32(LCA_BLOCK_LATCH, 3 * 16u, LCA_LATCH_BIT4);
    ASSERT_EQ(0, LCA_LatchSetup(3, 17, LCA_EDGE_RISING, 1, LatchCallback));
    // The sensor number sits from bit 20 up, with the edge and enable flags beside it.
    EXPECT_EQ((17u << 20) | LCA_LATCH_EDGE | LCA_LATCH_ENABLE, LatchControl(3));
    u16 sensor = 0;
    u8 edge = 9, enabled = 9;
    LCA_LatchSensorGet(3, &sensor);
    LCA_LatchEdgeGet(3, &edge);
    LCA_LatchEnableGet(3, &enabled);
    EXPECT_EQ(17, sensor);
    EXPECT_EQ(1, edge);
    EXPECT_EQ(1, enabled);
    ASSERT_EQ(0, LCA_LatchSetup(5, 40, LCA_EDGE_FALLING, 1, nullptr));  // no callback; sensor keeps 5 bits
    LCA_LatchSensorGet(5, &sensor);
    // 40 is binary 101000; its low five bits, 01000, are 8. The number is cut, not refused.
    EXPECT_EQ(8, sensor);

    LatchFires(3, 0xBEEF, 123456789u);
    LatchFires(5, 1, 2);
    // Both latches have fired by now, and this one interrupt must deal with both: latch 3 through
    // its callback and latch 5, which has none, by disarming alone.
    Fire(LCAIRQ_MASK_LATCH);
    ASSERT_EQ(1u, g_latchCalls.size());
    EXPECT_EQ(3, g_latchCalls[0].latch);
    EXPECT_EQ(0xBEEF, g_latchCalls[0].drum);
    EXPECT_EQ(123456789u, g_latchCalls[0].carriage);
    // These zeros were read inside the callback, so the disarming came first. Done afterwards, it
    // would undo a callback that arms its latch again.
    EXPECT_EQ(0, g_latchCalls[0].enabled_then);
    EXPECT_EQ(0, g_latchCalls[0].triggered_then);
    EXPECT_EQ(0u, LatchControl(5) & (LCA_LATCH_ENABLE | LCA_LATCH_TRIGGERED));  // disarmed without a callback

    // Reported once: the next interrupt finds nothing triggered.
    Fire(LCAIRQ_MASK_LATCH);
    EXPECT_EQ(1u, g_latchCalls.size());
    // Re-armed by its owner, it reports the next firing.
    LCA_LatchEnable(3, 1);
    LatchFires(3, 7, 8);
    Fire(LCAIRQ_MASK_LATCH);
    ASSERT_EQ(2u, g_latchCalls.size());
    EXPECT_EQ(7, g_latchCalls[1].drum);

    u16 drum = 0;
    u32 carriage = 0;
    // Either output may be null when the caller wants one position only. The values stay readable
    // after the interrupt has been served.
    EXPECT_EQ(0, LCA_LatchPositionsGet(3, &drum, nullptr));
    EXPECT_EQ(0, LCA_LatchPositionsGet(3, nullptr, &carriage));
    EXPECT_EQ(7, drum);
    EXPECT_EQ(8u, carriage);

    // Reset forgets the callback and the set-up.
    EXPECT_EQ(0, LCA_LatchReset(3));
    EXPECT_EQ(0u, LatchControl(3));
    LCA_LatchEnable(3, 1);
    LatchFires(3, 1, 1);
    Fire(LCAIRQ_MASK_LATCH);
    // The latch was enabled and fired again, yet the count stays at 2, because the reset removed
    // its callback.
    EXPECT_EQ(2u, g_latchCalls.size());
}

TEST_F(LcaTest, LatchNumbersAboveFifteenAreRefused) {
    u8 b;
    u16 w;
    u32 l;
    // The calls run while this array is being filled. The outputs b, w and l are left
    // uninitialised on purpose, as a refused call's output is not looked at.
    const u16 statuses[] = {
        LCA_LatchSetup(16, 1, 1, 1, nullptr), LCA_LatchEnable(16, 1),          LCA_LatchTriggeredGet(16, &b),
        LCA_LatchEnableGet(16, &b),          LCA_LatchEdgeGet(16, &b),        LCA_LatchPositionsGet(16, &w, &l),
        LCA_LatchSensorGet(16, &w),          LCA_LatchReset(16),              LCA_LatchEnable(0xFFFF, 0),
    };
    for (u16 status : statuses) EXPECT_EQ(LCA_ERR_INVALID_LATCH, status);
    // 15 is the last valid latch, so the limit is tested from both sides.
    EXPECT_EQ(0, LCA_LatchEnable(15, 1));
}

TEST_F(LcaTest, SimulatorRaisesTheInterruptOnlyWhileBit0x200IsEnabled) {
    EXPECT_EQ(0, LCASIM_Running());
    ASSERT_EQ(0, LCAIRQ_CallbackRegister(9, 0x0800, Slot9, "FLYOFF"));
    // The source is enabled and pending, but the simulator's own bit is still off, so the first
    // step must raise nothing.
    LCAIRQ_EnableMaskSet(0xFFFF, 0x0800);
    LCAIRQ_StatusAcknowledge(0x0800);  // a source pending all along

    u8 raised = 9;
    // The step runs as a task and stores its answer through the reference; the starting 9 shows
    // whether it ran at all.
    KRN_RunAsTask([&] { raised = LCASIM_Step(); });
    EXPECT_EQ(0, raised);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(0u, LCASIM_RaisedCountGet());

    LCAIRQ_EnableMaskSet(0xFFFF, LCAIRQ_ENABLE_SIMULATOR);
    KRN_RunAsTask([&] { raised = LCASIM_Step(); });
    EXPECT_EQ(1, raised);
    EXPECT_EQ((std::vector<int>{9}), g_calls);
    // From a host thread that is no task the interrupt is served as well.
    EXPECT_EQ(1, LCASIM_Step());
    KRN_ClockStep(1);
    EXPECT_EQ((std::vector<int>{9, 9}), g_calls);
    EXPECT_EQ(2u, LCASIM_RaisedCountGet());

    LCAIRQ_EnableMaskSet(static_cast<u16>(~LCAIRQ_ENABLE_SIMULATOR), 0);
    EXPECT_EQ(0, LCASIM_Step());
    // A tick passes before the count is checked, so an interrupt delivered late would be noticed
    // as well.
    KRN_ClockStep(1);
    EXPECT_EQ(2u, g_calls.size());

    // Bit 0x200 is off again by now, so the started thread finds nothing to raise while its
    // running flag is tested.
    LCASIM_Start();
    EXPECT_EQ(1, LCASIM_Running());
    LCASIM_Stop();
    EXPECT_EQ(0, LCASIM_Running());
}

TEST_F(LcaTest, TspRegisters) {
    u8 b;
    u16 w;
    // Processor 1 is accepted further down; number 2 must be refused by each of the calls that
    // take a processor.
    const u16 refused[] = {TSP_ProcessorEnableSet(2, 1), TSP_ProcessorEnableGet(2, &b), TSP_ProcessorDetect(2, &b),
                           TSP_ProcessorErrorFlagGet(2, &w), TSP_ProcessorErrorFlagClear(2)};
    for (u16 status : refused) EXPECT_EQ(LCA_ERR_NOT_SUPPORTED, status);

    // The register holds the count less one, so 72000 is stored as 71999 and 2^24 just fits as
    // 0xFFFFFF. Zero and 2^24 + 1 are refused and leave the register as it was, which is why the
    // last two rows expect the third row's value and must follow it.
    struct Count {
        u32 n;
        u16 status;
        u32 reg;
    } counts[] = {{1, 0, 0}, {72000, 0, 71999}, {1u << 24, 0, 0xFFFFFF}, {0, LCA_ERR_NOT_SUPPORTED, 0xFFFFFF},
                  {(1u << 24) + 1, LCA_ERR_NOT_SUPPORTED, 0xFFFFFF}};
    for (const Count& c : counts) {
        EXPECT_EQ(c.status, TSP_ScanlinesSet(c.n)) << c.n;
        EXPECT_EQ(c.reg, Reg32(LCA_BLOCK_TSP, LCA_TSP_SCANLINES)) << c.n;
    }
    TSP_ScanlinesSet(1);
    u32 n = 0;
    TSP_ScanlinesGet(&n);
    // The getter adds the one back: a stored 0 reads as 1 scanline.
    EXPECT_EQ(1u, n);

    Set16(LCA_BLOCK_TSP, LCA_TSP_STATUS1, 0x7000);  // detected, both packet errors
    EXPECT_EQ(0, TSP_ProcessorEnableSet(1, 1));
    u8 on = 0, detected = 0;
    u16 flags = 0;
    TSP_ProcessorEnableGet(1, &on);
    TSP_ProcessorDetect(1, &detected);
    TSP_ProcessorErrorFlagGet(1, &flags);
    EXPECT_EQ(1, on);
    EXPECT_EQ(1, detected);
    EXPECT_EQ(0x6000, flags);
    // Each processor has its own status register, so enabling processor 1 must not touch processor
    // 0's.
    EXPECT_EQ(0, Reg16(LCA_BLOCK_TSP, LCA_TSP_STATUS0));
    EXPECT_EQ(0, TSP_ProcessorErrorFlagClear(1));
    // The planted 0x7000 plus the enable bit 0x0800. The error bits stay because plain memory does
    // not react to the clear pulse as the hardware would.
    EXPECT_EQ(0x7800, Reg16(LCA_BLOCK_TSP, LCA_TSP_STATUS1));  // clear bit pulsed, not left set

    Set16(LCA_BLOCK_TSP, LCA_TSP_VERSION, 0x0203);
    u16 major = 0, minor = 0;
    TSP_VersionGet(&major, &minor);
    EXPECT_EQ(2, major);
    EXPECT_EQ(3, minor);
    Set32(LCA_BLOCK_TSP, LCA_TSP_CURRENT, 0xAB123456);
    TSP_CurrentScanlineGet(&n);
    // The scanline counter is 24 bits wide; the planted top byte 0xAB must be masked off.
    EXPECT_EQ(0x123456u, n);
    EXPECT_EQ(0, TSP_PlotStart());
    EXPECT_EQ(0, Reg16(LCA_BLOCK_TSP, LCA_TSP_CONTROL));  // pulses end low
    TSP_PeSelSet(1);
    TSP_PeSelGet(&on);
    EXPECT_EQ(1, on);
    EXPECT_EQ(0x8000, Reg16(LCA_BLOCK_TSP, LCA_TSP_CONTROL));
}

TEST_F(LcaTest, ScanlineMemoryAddressing) {
    LCA_ScanlineLengthSet(62400);
    // The register counts groups of 16 pixels, less one: 62400 / 16 - 1 = 3899. The addresses
    // below depend on it, so the length is set first.
    EXPECT_EQ(3899, Reg16(LCA_BLOCK_SCANLINE, LCA_SCANLINE_LENGTH));
    // In the fourth row offset 30 and word 5 make 35, one group of 32 and 3 over. The group gives
    // 32 * 3899 = 124768, the 3 makes 124771, scanline 2 adds 2 * 32 for 124835, and two bytes a
    // word give 249670.
    struct Case {
        u32 scanline, offset, word, address;
    } cases[] = {
        {0, 0, 0, 0},
        {0, 0, 15, 30},
        {1, 0, 0, 64},
        {2, 30, 5, ((32u * 3899u | 3u) + 64u) * 2u},
        {0, 0x10000, 0, 0},  // offsets wrap at 16 bits
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.address, LCA_ScanlineWordAddress(c.scanline, c.offset, c.word)) << c.scanline << " " << c.offset;

    LCA_ScanlineWordWrite(2, 30, 5, 0xBEEF);
    const u32 a = ((32u * 3899u | 3u) + 64u) * 2u;
    // The address registers take a word address split in two: 249670 / 2 = 124835 = 0x1E7A3, so
    // the low register holds 0xE7A3 and the high one 1.
    EXPECT_EQ((a >> 1) & 0xFFFF, Reg16(LCA_BLOCK_DATAPATH, LCA_DP_SDRAM_ADDR_LOW));
    EXPECT_EQ(a >> 17, Reg16(LCA_BLOCK_DATAPATH, LCA_DP_SDRAM_ADDR_HIGH));
    EXPECT_EQ(0xBEEF, Reg16(LCA_BLOCK_DATAPATH, LCA_DP_SDRAM_DATA));
    EXPECT_EQ(0, Reg16(LCA_BLOCK_DATAPATH, LCA_DP_CONTROL) & 0x000C);  // strobes pulsed
    u16 data = 0;
    // No SDRAM stands behind the registers, so the read returns whatever the data register last
    // held, here the word just written for another address.
    LCA_ScanlineWordRead(0, 0, 0, &data);
    EXPECT_EQ(0xBEEF, data);

    LCA_ScanlineLengthSet(1);
    EXPECT_EQ(0, Reg16(LCA_BLOCK_SCANLINE, LCA_SCANLINE_LENGTH));
    LCA_ScanlineLengthSet(0);
    // A length of 0 also stores 0; taking one off without a check would wrap to 0xFFFF.
    EXPECT_EQ(0, Reg16(LCA_BLOCK_SCANLINE, LCA_SCANLINE_LENGTH));
}

u32 g_aux_ms = 0;
// Each reading moves the time on by 1 ms, so a loop that polls this clock sees time pass without
// any help from the test.
u32 AdvancingMilliseconds(void) { return g_aux_ms++; }

// Option 8 waits for the ready bit on the auxiliary clock: its first reading
// fixes that clock's epoch, so a later reading shows the time since.
TEST_F(LcaTest, ReadyWaitOfOption8RunsOnTheAuxiliaryClock) {
    g_aux_ms = 5000;
    PPC_MillisecondSourceSet(AdvancingMilliseconds);
    EXPECT_EQ(0, LCA_DatapathDiagSet(8, 1));
    const u32 after_wait = g_aux_ms;
    g_aux_ms = after_wait + 7;
    // Had the wait not read this clock, this would be its first reading and return 0. If the wait
    // read it once, at 5000, the clock now stands at 5008 and the result is 8000 us.
    const u32 aux = PPC_AuxMicrosecondsGet();
    // The source is global and would outlast this test, so the host's own clock is put back.
    PPC_MillisecondSourceSet(nullptr);
    EXPECT_GE(aux, 7000u) << "the wait never read the auxiliary clock";
    EXPECT_EQ(0, LCA_DatapathDiagSet(8, 0));
}

TEST_F(LcaTest, DiagnosticSwitchAndTheEepromWithoutADevice) {
    // Each option here drives one bit of one register, tested set and then cleared. Options 5 and
    // 11 are tested apart below: 5 takes time to settle, and 11 is read back through a getter of
    // its own.
    struct Case {
        u16 option;
        u32 block, offset;
        u16 bit;
    } cases[] = {
        {1, LCA_BLOCK_OCCT, LCA_OCCT_CONTROL, 0x2000},     {4, LCA_BLOCK_OCCT, LCA_OCCT_CONTROL2, 0x4000},
        {6, LCA_BLOCK_DATAPATH, LCA_DP_CONTROL, 0x0100},   {7, LCA_BLOCK_OCCT, LCA_OCCT_CONTROL, 0x4000},
        {8, LCA_BLOCK_DATAPATH, LCA_DP_CONTROL, 0x8000},   {9, LCA_BLOCK_DATAPATH, LCA_DP_OPTIONS, 0x0200},
        {10, LCA_BLOCK_DATAPATH, LCA_DP_OPTIONS, 0x0400},  {12, LCA_BLOCK_DATAPATH, LCA_DP_OPTIONS, 0x0004},
        {13, LCA_BLOCK_DATAPATH, LCA_DP_OPTIONS, 0x1000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(0, LCA_DatapathDiagSet(c.option, 1)) << c.option;
        // Several options share a register, so the comparison is masked to the option's own bit.
        EXPECT_EQ(c.bit, Reg16(c.block, c.offset) & c.bit) << c.option;
        EXPECT_EQ(0, LCA_DatapathDiagSet(c.option, 0)) << c.option;
        EXPECT_EQ(0, Reg16(c.block, c.offset) & c.bit) << c.option;
    }
    EXPECT_EQ(0, LCA_DatapathDiagSet(11, 1));
    EXPECT_EQ(1, LCA_DatapathDiagFlag11Get());
    // The gaps in the numbering and the first number past the end are refused.
    for (u16 option : {0, 2, 3, 14}) EXPECT_EQ(LCA_ERR_NOT_SUPPORTED, LCA_DatapathDiagSet(option, 1)) << option;

    // SDRAM access select settles for two ticks.
    UNSIGNED before = 0, after = 0;
    // The call waits for clock ticks, so it has to run as a task that the kernel can suspend.
    KRN_RunAsTask([&] {
        before = NU_Retrieve_Clock();
        LCA_DatapathDiagSet(5, 1);
        after = NU_Retrieve_Clock();
    });
    EXPECT_EQ(2u, after - before);
    EXPECT_EQ(0x0002, Reg16(LCA_BLOCK_DATAPATH, LCA_DP_CONTROL) & 0x0002);

    // Nothing answers on the two-wire bus: no acknowledge, and the bus is
    // left idle (clock and data high).
    u8 value = 0x5A;
    EXPECT_EQ(LCA_ERR_SDRAM, LCA_SpdByteRead(0, &value));
    // A failed read leaves the caller's byte as it was.
    EXPECT_EQ(0x5A, value);
    EXPECT_EQ(0x0030, Reg16(LCA_BLOCK_DATAPATH, LCA_DP_CONTROL) & 0x0030);
}
