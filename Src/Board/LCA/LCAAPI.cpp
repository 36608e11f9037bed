// FPGA calls for other subsystems: position latches, head control lines, the
// data-path settings and read-backs.
#include "Board/LCA/LCA.h"
#include "Board/LCA/LCAPRIV.h"
#include "Board/TARNX/TARNX.h"
#include "Core/VBS/VBS.h"

namespace {

// Gives other subsystems their access to the FPGA registers, mostly one register read or one bit
// change per call. The position latches take more: setup stores a callback here and arms the
// latch, and the interrupt routine later finds the fired latch, disarms it, reads its positions
// and calls that callback. The mainscan calls turn pixel positions into register values with a
// divisor held in memory. Two simulation flags change what some of the plot clock calls answer.
LCA_LatchCallback F_LatchCallbacks[LCA_LATCH_COUNT];
// Copy in memory of the divisor choice; LCA_SclkDivisorGet reports it without reading the DPC
// control register, so code that changes the register must change this too.
u8 F_SclkDivisorCode = 1;
// Never zero, because LCA_SubpixelDivisorSet ignores a zero; F_StartscanDelay divides by it
// unchecked.
u32 F_SubpixelDivisor = 4096;

// The mainscan size message in LCA_MainscanSet spells out this 32 in its text, so the two have to
// change together.
constexpr u32 F_MAINSCAN_UNIT = 32;
constexpr u32 F_SCLK16 = 4;
constexpr u32 F_SCLK16_MAX_FREQUENCY = 1960000;

// Does no range check: callers test the latch number first, since the offset is simply latch times
// stride.
volatile u32* F_LatchControl(u16 latch) {
    return LCA_Reg32(LCA_BLOCK_LATCH, latch * LCA_LATCH_STRIDE + LCA_LATCH_CONTROL);
}

// Bits are cleared before others are set, so a bit named in both masks ends up set. Bits in
// neither mask keep their value.
void F_LatchModify(u16 latch, u32 clear, u32 set) {
    volatile u32* control = F_LatchControl(latch);
    LCA_RegWrite32(control, (LCA_RegRead32(control) & ~clear) | set);
}

// Shared by the three flag getters. The latch number is checked even when out is null, so a null
// pointer still gives a valid-or-not answer.
u16 F_LatchBit(u16 latch, u32 bit, u8* out) {
    if (latch >= LCA_LATCH_COUNT) return LCA_ERR_INVALID_LATCH;
    if (out != nullptr) *out = (LCA_RegRead32(F_LatchControl(latch)) & bit) != 0 ? 1 : 0;
    return 0;
}

// Start position in sub-pixels over the sub-pixel divisor, rounded to nearest.
u32 F_StartscanDelay(u32 start_position) {
    // The sum is done in 64 bits so that adding half the divisor cannot wrap for large positions.
    // With 4096, position 6143 gives 8191 / 4096 = 1 and 6144 gives 8192 / 4096 = 2.
    const u64 divisor = F_SubpixelDivisor;
    return static_cast<u32>((static_cast<u64>(start_position) + divisor / 2) / divisor);
}

}  // namespace

// ---- Position latches ----------------------------------------------------------------

u16 LCA_LatchSetup(u16 latch, u16 sensor, u8 edge, u8 enable, LCA_LatchCallback callback) {
    if (latch >= LCA_LATCH_COUNT) return LCA_ERR_INVALID_LATCH;
    // Disarmed first, so that the latch cannot fire half set up.
    F_LatchModify(latch, LCA_LATCH_ENABLE, 0);
    // Null is accepted: LCA_LatchInterrupt then clears and disarms the fired latch without calling
    // anyone.
    F_LatchCallbacks[latch] = callback;
    // The old sensor number is cleared in the same write, and the new one is masked after the
    // shift so that an oversized number cannot spill into neighbouring control bits.
    F_LatchModify(latch, LCA_LATCH_SENSOR_MASK | LCA_LATCH_BIT4,
                  (static_cast<u32>(sensor) << LCA_LATCH_SENSOR_SHIFT) & LCA_LATCH_SENSOR_MASK);
    // Clearing and setting the same bit works because F_LatchModify applies the set mask last; a
    // zero edge leaves the bit clear.
    F_LatchModify(latch, LCA_LATCH_EDGE, edge != 0 ? LCA_LATCH_EDGE : 0);
    // Arming comes last, once callback, sensor and edge are in place. With enable zero the latch
    // stays prepared, and LCA_LatchEnable can arm it later.
    if (enable != 0) F_LatchModify(latch, 0, LCA_LATCH_ENABLE);
    return 0;
}

u16 LCA_LatchEnable(u16 latch, u8 on) {
    if (latch >= LCA_LATCH_COUNT) return LCA_ERR_INVALID_LATCH;
    // One of the two masks is always zero: on sets the enable bit, off clears it. Sensor, edge and
    // callback stay as they were, which lets an owner re-arm after a firing.
    F_LatchModify(latch, on != 0 ? 0 : LCA_LATCH_ENABLE, on != 0 ? LCA_LATCH_ENABLE : 0);
    return 0;
}

// Only reads the flag; it is cleared by LCA_LatchInterrupt or LCA_LatchReset.
u16 LCA_LatchTriggeredGet(u16 latch, u8* triggered) { return F_LatchBit(latch, LCA_LATCH_TRIGGERED, triggered); }
u16 LCA_LatchEnableGet(u16 latch, u8* enabled) { return F_LatchBit(latch, LCA_LATCH_ENABLE, enabled); }
u16 LCA_LatchEdgeGet(u16 latch, u8* edge) { return F_LatchBit(latch, LCA_LATCH_EDGE, edge); }

// Either pointer may be null, and the register behind a null pointer is not read.
u16 LCA_LatchPositionsGet(u16 latch, u16* drum_position, u32* carriage_position) {
    if (latch >= LCA_LATCH_COUNT) return LCA_ERR_INVALID_LATCH;
    const u32 base = latch * LCA_LATCH_STRIDE;
    if (drum_position != nullptr) *drum_position = LCA_RegRead16(LCA_Reg16(LCA_BLOCK_LATCH, base + LCA_LATCH_DRUM));
    if (carriage_position != nullptr)
        *carriage_position = LCA_RegRead32(LCA_Reg32(LCA_BLOCK_LATCH, base + LCA_LATCH_CARRIAGE));
    return 0;
}

u16 LCA_LatchSensorGet(u16 latch, u16* sensor) {
    if (latch >= LCA_LATCH_COUNT) return LCA_ERR_INVALID_LATCH;
    if (sensor != nullptr)
        *sensor = static_cast<u16>((LCA_RegRead32(F_LatchControl(latch)) & LCA_LATCH_SENSOR_MASK) >>
                                   LCA_LATCH_SENSOR_SHIFT);
    return 0;
}

u16 LCA_LatchReset(u16 latch) {
    if (latch >= LCA_LATCH_COUNT) return LCA_ERR_INVALID_LATCH;
    // Same order as in setup: disarm first, then drop the callback, then clear the configuration
    // and any trigger left over.
    F_LatchModify(latch, LCA_LATCH_ENABLE, 0);
    F_LatchCallbacks[latch] = nullptr;
    F_LatchModify(latch, LCA_LATCH_SENSOR_MASK | LCA_LATCH_BIT4 | LCA_LATCH_EDGE | LCA_LATCH_TRIGGERED, 0);
    return 0;
}

// Runs as the latch slot's callback from LCAIRQ_Lisr. It walks every latch, because one interrupt
// mask covers them all and several may have fired together.
void LCA_LatchInterrupt(void) {
    for (u16 latch = 0; latch < LCA_LATCH_COUNT; ++latch) {
        if ((LCA_RegRead32(F_LatchControl(latch)) & LCA_LATCH_TRIGGERED) == 0) continue;
        // Disarmed before the owner hears of it: each firing is reported once,
        // and the owner re-arms for the next.
        F_LatchModify(latch, LCA_LATCH_TRIGGERED | LCA_LATCH_ENABLE, 0);
        const LCA_LatchCallback callback = F_LatchCallbacks[latch];
        if (callback == nullptr) continue;
        u16 drum = 0;
        u32 carriage = 0;
        LCA_LatchPositionsGet(latch, &drum, &carriage);
        // Called in interrupt context. The loop does not touch this latch again, so a callback
        // that re-arms it is not undone here.
        callback(latch, drum, carriage);
    }
}

// Must follow LCAIRQ_Initialize, which empties the slots and would erase this registration.
void LCA_LatchInitialize(void) {
    for (u16 latch = 0; latch < LCA_LATCH_COUNT; ++latch) LCA_LatchReset(latch);
    // Slot 10 is free at this point of the start-up; a refusal would mean a
    // second initialisation, which the slot table itself reports.
    LCAIRQ_CallbackRegister(LCAIRQ_SLOT_LATCH, LCAIRQ_MASK_LATCH, LCA_LatchInterrupt, "Latch");
    // The keep mask of FFFF preserves the enable bits of other sources while the latch bits are
    // added.
    LCAIRQ_EnableMaskSet(0xFFFFu, LCAIRQ_MASK_LATCH);
}

// ---- Plot clock and head lines ------------------------------------------------------------

u8 LCA_PlotClockNotReady(void) {
    return (LCA_RegRead16(LCA_Reg16(LCA_BLOCK_PLOTCLOCK, LCA_PLOTCLOCK_STATUS)) & LCA_PLOTCLOCK_NOT_READY) != 0 ? 1
                                                                                                             : 0;
}

namespace {
// Affects only LCA_PlotClockRegistersGet; the other plot clock calls go on using the block.
u8 F_PlotClockMissing = 0;
// While set, LCA_PlotClockLoopProgram writes nothing and LCA_PlotClockControlGet answers FFFF.
u8 F_PlotClockLegacy = 0;
}  // namespace

void LCASIM_PlotClockBlockMissingSet(u8 on) { F_PlotClockMissing = on != 0 ? 1 : 0; }
void LCASIM_PlotClockLegacySet(u8 on) { F_PlotClockLegacy = on != 0 ? 1 : 0; }

// Null is a regular answer here, so callers must test for it before using the pointer.
volatile u8* LCA_PlotClockRegistersGet(void) {
    return F_PlotClockMissing != 0 ? nullptr : LCA_BlockBase(LCA_BLOCK_PLOTCLOCK);
}

// Values are cut to 25, 20 and 27 bits in parameter order, without an error: a gain of 0x100000
// would be written as 0.
void LCA_PlotClockLoopProgram(u32 sclk_fast_pr, u32 gain, u32 seed) {
    if (F_PlotClockLegacy != 0) return;
    *LCA_Reg32(LCA_BLOCK_PLOTCLOCK, LCA_PLOTCLOCK_SCLK_FAST_PR) = sclk_fast_pr & 0x1FFFFFFu;
    *LCA_Reg32(LCA_BLOCK_PLOTCLOCK, LCA_PLOTCLOCK_GAIN) = gain & 0xFFFFFu;
    *LCA_Reg32(LCA_BLOCK_PLOTCLOCK, LCA_PLOTCLOCK_SEED) = seed & 0x7FFFFFFu;
}

u16 LCA_PlotClockControlGet(void) {
    if (F_PlotClockLegacy != 0) return 0xFFFFu;
    return LCA_RegRead16(LCA_Reg16(LCA_BLOCK_PLOTCLOCK, LCA_PLOTCLOCK_CONTROL));
}

void LCA_PlotClockEnableSet(u8 on) {
    LCA_Reg16BitSet(LCA_BLOCK_PLOTCLOCK, LCA_PLOTCLOCK_CONTROL, LCA_PLOTCLOCK_ENABLE, on);
}
u8 LCA_PlotClockEnableGet(void) {
    return (LCA_RegRead16(LCA_Reg16(LCA_BLOCK_PLOTCLOCK, LCA_PLOTCLOCK_CONTROL)) & LCA_PLOTCLOCK_ENABLE) != 0 ? 1 : 0;
}
void LCA_PlotClockGaplessSet(u8 on) {
    LCA_Reg16BitSet(LCA_BLOCK_PLOTCLOCK, LCA_PLOTCLOCK_CONTROL, LCA_PLOTCLOCK_GAPLESS, on);
}
u8 LCA_PlotClockGaplessGet(void) {
    return (LCA_RegRead16(LCA_Reg16(LCA_BLOCK_PLOTCLOCK, LCA_PLOTCLOCK_CONTROL)) & LCA_PLOTCLOCK_GAPLESS) != 0 ? 1 : 0;
}
// Reads phase, pulses and ticks in that order, each only if its pointer is given.
void LCA_PlotClockPhaseLatch(u32* phase, u32* pulses, u32* ticks) {
    if (phase != nullptr) *phase = *LCA_Reg32(LCA_BLOCK_PLOTCLOCK, LCA_PLOTCLOCK_PHASE);
    if (pulses != nullptr) *pulses = *LCA_Reg32(LCA_BLOCK_PLOTCLOCK, LCA_PLOTCLOCK_PULSES);
    if (ticks != nullptr) *ticks = *LCA_Reg32(LCA_BLOCK_PLOTCLOCK, LCA_PLOTCLOCK_TICKS);
}
void LCASIM_PlotClockNotReadySet(u8 on) {
    LCA_Reg16BitSet(LCA_BLOCK_PLOTCLOCK, LCA_PLOTCLOCK_STATUS, LCA_PLOTCLOCK_NOT_READY, on);
}
// Plants the three values that LCA_PlotClockPhaseLatch reads back.
void LCASIM_PlotClockPhaseSet(u32 phase, u32 pulses, u32 ticks) {
    *LCA_Reg32(LCA_BLOCK_PLOTCLOCK, LCA_PLOTCLOCK_PHASE) = phase;
    *LCA_Reg32(LCA_BLOCK_PLOTCLOCK, LCA_PLOTCLOCK_PULSES) = pulses;
    *LCA_Reg32(LCA_BLOCK_PLOTCLOCK, LCA_PLOTCLOCK_TICKS) = ticks;
}

void LCA_ShutterSet(u8 open) { LCA_Reg16BitSet(LCA_BLOCK_HEAD, LCA_HEAD_CONTROL, LCA_HEAD_SHUTTER, open); }
void LCA_HeadResetLineSet(u8 on) { LCA_Reg16BitSet(LCA_BLOCK_HEAD, LCA_HEAD_CONTROL, LCA_HEAD_RESET, on); }
void LCA_HeadProgramLineSet(u8 on) { LCA_Reg16BitSet(LCA_BLOCK_HEAD, LCA_HEAD_CONTROL, LCA_HEAD_PROGRAM, on); }
// Unlike the three head lines above, this bit sits in the data-path block.
void LCA_HeadTestDataSet(u8 on) {
    LCA_Reg16BitSet(LCA_BLOCK_DATAPATH, LCA_DP_TEST_DATA, LCA_DP_TEST_DATA_BIT, on);
}

// ---- Data path ------------------------------------------------------------------------------

void LCA_HotlinkRasterCrcGet(u16* crc) { *crc = LCA_RegRead16(LCA_Reg16(LCA_BLOCK_DATAPATH, LCA_DP_CRC_HOTLINK)); }
// The three checksum getters write through the pointer unchecked, so it must not be null.
void LCA_InternalRasterCrcGet(u16* crc) {
    *crc = LCA_RegRead16(LCA_Reg16(LCA_BLOCK_DATAPATH, LCA_DP_CRC_INTERNAL));
}
void LCA_InputRasterCrcGet(u16* crc) { *crc = LCA_RegRead16(LCA_Reg16(LCA_BLOCK_DATAPATH, LCA_DP_CRC_INPUT)); }

// Writes the start delay first, then the length as whole units plus a remainder. For 100 pixels,
// rounding up gives (100 + 31) / 32 = 4 units and remainder 0; without rounding it is 3 units and
// remainder 4.
void LCA_MainscanSet(u32 start_position, u32 mainscan_pixels, u8 round_up) {
    const u32 delay = F_StartscanDelay(start_position);
    LCA_RegWrite32(LCA_Reg32(LCA_BLOCK_DPC, LCA_DPC_STARTSCAN_DELAY), delay);
    VBS_Printf(VBS_EXPERT | LCA_SUBSYSTEM_ID, "Initial startscan delay    = %lu sub-pixels\n", delay);

    u32 units;
    u32 remainder;
    if (round_up != 0) {
        VBS_Printf(VBS_EXPERT | LCA_SUBSYSTEM_ID, "Rounding up mainscan size to multiple of %lu\n", F_MAINSCAN_UNIT);
        // Added in 64 bits so that a length near the top of the 32-bit range does not wrap to a
        // small one.
        units = static_cast<u32>((static_cast<u64>(mainscan_pixels) + F_MAINSCAN_UNIT - 1) / F_MAINSCAN_UNIT);
        remainder = 0;
    } else {
        units = mainscan_pixels / F_MAINSCAN_UNIT;
        remainder = mainscan_pixels % F_MAINSCAN_UNIT;
    }
    VBS_Printf(VBS_EXPERT | LCA_SUBSYSTEM_ID, "LCA Mainscan size          = %lu * 32 output pixels\n", units);
    VBS_Printf(VBS_EXPERT | LCA_SUBSYSTEM_ID, "LCA Mainscan remainder     = %lu output pixels\n", remainder);
    // The register takes 16 bits, so the length must stay within 65535 units for the cast to keep
    // its value.
    LCA_RegWrite16(LCA_Reg16(LCA_BLOCK_DPC, LCA_DPC_MAINSCAN_UNITS), static_cast<u16>(units));
    LCA_RegWrite16(LCA_Reg16(LCA_BLOCK_DPC, LCA_DPC_MAINSCAN_REMAINDER), static_cast<u16>(remainder));
}

// Moves the start alone, with the same rounding as LCA_MainscanSet, and leaves the programmed
// length as it is.
void LCA_StartscanDelaySet(u32 start_position) {
    LCA_RegWrite32(LCA_Reg32(LCA_BLOCK_DPC, LCA_DPC_STARTSCAN_DELAY), F_StartscanDelay(start_position));
}

// Takes effect at the next delay computed; a delay already in the register is not recalculated.
void LCA_SubpixelDivisorSet(u32 divisor) {
    if (divisor != 0) F_SubpixelDivisor = divisor;
}
u32 LCA_SubpixelDivisorGet(void) { return F_SubpixelDivisor; }

void LCA_SclkDivisorGet(u8* code) { *code = F_SclkDivisorCode; }

void LCA_SclkDivisorForce(void) {
    VBS_Printf(VBS_DEBUG | LCA_SUBSYSTEM_ID, "Forcing SclkDivisor to SCLK16\n");
    // The whole divisor field is cleared before the new bits go in, otherwise bits of the former
    // choice would mix with them.
    LCA_Reg16Modify(LCA_BLOCK_DPC, LCA_DPC_CONTROL, LCA_DPC_SCLK_MASK, 0);
    LCA_Reg16Modify(LCA_BLOCK_DPC, LCA_DPC_CONTROL, 0, LCA_DPC_SCLK16);
    F_SclkDivisorCode = F_SCLK16;
    VBS_Printf(VBS_DEBUG | LCA_SUBSYSTEM_ID, "Maximum SCLOCK frequency = %lu\n", F_SCLK16_MAX_FREQUENCY);
}

// The answers are fixed, whatever pattern number is passed, and each output may be null.
u16 LCA_OvwrPatternInfoGet(u16, u16* stroke_width, u16* second, u16* third, u16* fourth) {
    if (stroke_width != nullptr) *stroke_width = 224;
    if (second != nullptr) *second = 2;
    if (third != nullptr) *third = 110;
    if (fourth != nullptr) *fourth = 1;
    return 0;
}

void LCA_OvwrModeSet(u8 on) {
    LCA_Reg16BitSet(LCA_BLOCK_OCCT, LCA_OCCT_CONTROL, LCA_OCCT_OVWR_MODE, on);
    VBS_Printf(VBS_EXPERT | LCA_SUBSYSTEM_ID,
               on != 0 ? "Overwriting Pattern Mode enabled\n" : "Overwriting Pattern Mode disabled\n");
}

u8 LCA_ConstantTrue(void) { return 1; }
