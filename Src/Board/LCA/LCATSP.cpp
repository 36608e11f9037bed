// The two TSP scanline processors of the FPGA (register block 13).
#include "Board/LCA/LCA.h"
#include "Board/LCA/LCAPRIV.h"
#include "Board/TARNX/TARNX.h"
#include "Core/VBS/VBS.h"

namespace {

// Drives two scanline processors that share one control and one scanline count register but have a
// status register each. Calls that take a processor number check it first; a bad one logs a
// warning and returns LCA_ERR_NOT_SUPPORTED with no register or output touched. The other calls
// act on the block as a whole. Start, latch and error clear are pulses: a bit is set and then
// cleared by read-modify-write, which carries the neighbouring bits along.
volatile u16* F_Status(u16 processor) {
    return LCA_Reg16(LCA_BLOCK_TSP, processor == 0 ? LCA_TSP_STATUS0 : LCA_TSP_STATUS1);
}

// Processor numbers other than 0 and 1 are refused with the routine's warning.
bool F_Valid(u16 processor, const char* warning) {
    if (processor < TSP_PROCESSOR_COUNT) return true;
    VBS_Printf(VBS_SERVICE | LCA_SUBSYSTEM_ID, "%s", warning);
    return false;
}

// The register is read again before the bit is cleared, so other control bits, such as the one
// TSP_PeSelSet switches, are written back as they stand.
void F_ControlPulse(u16 bit) {
    volatile u16* control = LCA_Reg16(LCA_BLOCK_TSP, LCA_TSP_CONTROL);
    LCA_RegWrite16(control, static_cast<u16>(LCA_RegRead16(control) | bit));
    LCA_RegWrite16(control, static_cast<u16>(LCA_RegRead16(control) & ~bit));
}

// The scanline counter is 24 bits wide on every FPGA this firmware supports;
// older logic had 18.
u32 F_CounterMask() { return LCA_ConstantTrue() != 0 ? LCA_TSP_COUNTER_MASK : 0x0003FFFFu; }

}  // namespace

u16 TSP_ProcessorEnableSet(u16 processor, u8 on) {
    if (!F_Valid(processor, "WARNING: TSP Index out of range in ProcessorEnableSet!!!\n")) return LCA_ERR_NOT_SUPPORTED;
    volatile u16* status = F_Status(processor);
    const u16 value = LCA_RegRead16(status);
    LCA_RegWrite16(status, static_cast<u16>(on != 0 ? (value | LCA_TSP_ST_ENABLE) : (value & ~LCA_TSP_ST_ENABLE)));
    return 0;
}

u16 TSP_ProcessorEnableGet(u16 processor, u8* on) {
    if (!F_Valid(processor, "WARNING: TSP Index out of range in ProcessorEnableGet!!!\n")) return LCA_ERR_NOT_SUPPORTED;
    *on = (LCA_RegRead16(F_Status(processor)) & LCA_TSP_ST_ENABLE) != 0 ? 1 : 0;
    return 0;
}

u16 TSP_ProcessorDetect(u16 processor, u8* detected) {
    if (!F_Valid(processor, "WARNING: TSP Index out of range in ProcessorDetect!!!\n")) return LCA_ERR_NOT_SUPPORTED;
    *detected = (LCA_RegRead16(F_Status(processor)) & LCA_TSP_ST_DETECTED) != 0 ? 1 : 0;
    return 0;
}

// The flags keep their register positions: 0x2000 for long, 0x4000 for short, 0x6000 for both and
// 0 for none. No clear is issued here; that takes TSP_ProcessorErrorFlagClear.
u16 TSP_ProcessorErrorFlagGet(u16 processor, u16* flags) {
    if (!F_Valid(processor, "WARNING: TSP Index out of range in ProcessorErrorFlagGet!!!\n"))
        return LCA_ERR_NOT_SUPPORTED;
    *flags = static_cast<u16>(LCA_RegRead16(F_Status(processor)) & (LCA_TSP_ST_LONG | LCA_TSP_ST_SHORT));
    return 0;
}

u16 TSP_ProcessorErrorFlagClear(u16 processor) {
    if (!F_Valid(processor, "WARNING: TSP Index out of range in ProcessorErrorFlagClear!!!\n"))
        return LCA_ERR_NOT_SUPPORTED;
    volatile u16* status = F_Status(processor);
    LCA_RegWrite16(status, static_cast<u16>(LCA_RegRead16(status) | LCA_TSP_ST_CLEAR));
    LCA_RegWrite16(status, static_cast<u16>(LCA_RegRead16(status) & ~LCA_TSP_ST_CLEAR));
    return 0;
}

// Either pointer may be null when only one half is wanted. A register value of 0x0203 gives major
// 2 and minor 3.
void TSP_VersionGet(u16* major, u16* minor) {
    const u16 version = LCA_RegRead16(LCA_Reg16(LCA_BLOCK_TSP, LCA_TSP_VERSION));
    if (major != nullptr) *major = static_cast<u16>(version >> 8);
    if (minor != nullptr) *minor = static_cast<u16>(version & 0xFFu);
}

u16 TSP_ScanlinesSet(u32 scanlines) {
    // The register holds n - 1: 0 scanlines, or more than the counter holds,
    // would wrap into a count the caller never asked for.
    if (scanlines == 0 || scanlines - 1 > F_CounterMask()) return LCA_ERR_NOT_SUPPORTED;
    // 72000 scanlines are stored as 71999, and TSP_ScanlinesGet adds the 1 back. With the 24-bit
    // mask the largest accepted count is 16777216, stored as 0xFFFFFF.
    LCA_RegWrite32(LCA_Reg32(LCA_BLOCK_TSP, LCA_TSP_SCANLINES), scanlines - 1);
    return 0;
}

void TSP_ScanlinesGet(u32* scanlines) {
    *scanlines = (LCA_RegRead32(LCA_Reg32(LCA_BLOCK_TSP, LCA_TSP_SCANLINES)) & F_CounterMask()) + 1;
}

u16 TSP_PlotStart(void) {
    F_ControlPulse(LCA_TSP_CTRL_START1);
    F_ControlPulse(LCA_TSP_CTRL_START2);
    return 0;
}

// The latch pulse must come before the read, which takes its value from the register after it.
// Bits above the counter width are masked off.
void TSP_CurrentScanlineGet(u32* scanline) {
    F_ControlPulse(LCA_TSP_CTRL_LATCH);
    *scanline = LCA_RegRead32(LCA_Reg32(LCA_BLOCK_TSP, LCA_TSP_CURRENT)) & F_CounterMask();
}

void TSP_PeSelSet(u8 on) { LCA_Reg16BitSet(LCA_BLOCK_TSP, LCA_TSP_CONTROL, LCA_TSP_CTRL_PESEL, on); }

void TSP_PeSelGet(u8* on) {
    *on = (LCA_RegRead16(LCA_Reg16(LCA_BLOCK_TSP, LCA_TSP_CONTROL)) & LCA_TSP_CTRL_PESEL) != 0 ? 1 : 0;
}
