// Private interface of the FPGA layer: the register memory of this build, the
// register offsets the firmware drives, the module state shared between the
// files and the diagnostic routines of the monitor commands.
#pragma once
#include "Board/LCA/LCA.h"
#include "Board/TARNX/TARNX.h"
#include "Platform/Types.h"

// ---- Register blocks ---------------------------------------------------------------
#define LCA_BLOCK_OCCT 1
#define LCA_BLOCK_DRUM 2
#define LCA_BLOCK_DATAPATH 3
#define LCA_BLOCK_IRQ 6
#define LCA_BLOCK_HEAD 8
#define LCA_BLOCK_PLOTCLOCK 9
#define LCA_BLOCK_DPC 10
#define LCA_BLOCK_AUX 11
#define LCA_BLOCK_SCANLINE 12
#define LCA_BLOCK_TSP 13
#define LCA_BLOCK_LATCH 14
#define LCA_BLOCK_CARRIAGE 15

// Block 1: DPC OCCT register.
#define LCA_OCCT_CONTROL 0x00u
#define LCA_OCCT_CONTROL2 0x08u
#define LCA_OCCT_PLOT_RESET 0x0100u
#define LCA_OCCT_OVWR_MODE 0x2000u
#define LCA_OCCT_DIAG_SELECT 0x4000u

// Block 3: data-path main block.
#define LCA_DP_SDRAM_ADDR_LOW 0x0Cu     // address bits 1-16
#define LCA_DP_SDRAM_ADDR_HIGH 0x0Eu    // address bits 17-31
#define LCA_DP_SDRAM_DATA 0x16u
#define LCA_DP_TEST_DATA 0x1Au          // bit 8: FPGA test data to the head link
#define LCA_DP_CONTROL 0x1Cu
#define LCA_DP_READY 0x1Du              // byte, bit 7: ready
#define LCA_DP_FWDEBUG 0x2Eu
#define LCA_DP_OPTIONS 0x34u
#define LCA_DP_CRC_HOTLINK 0x40u
#define LCA_DP_CRC_INTERNAL 0x42u
#define LCA_DP_OVWR_MASK_START 0x46u
#define LCA_DP_OVWR_MASK_END 0x48u
#define LCA_DP_OVWR_MASK_LOC 0x4Au
#define LCA_DP_CRC_INPUT 0x60u

#define LCA_DP_CTRL_SDRAM_SELECT 0x0002u
#define LCA_DP_CTRL_SDRAM_READ 0x0004u
#define LCA_DP_CTRL_SDRAM_WRITE 0x0008u
#define LCA_DP_CTRL_SPD_DATA 0x0010u
#define LCA_DP_CTRL_SPD_CLOCK 0x0020u
#define LCA_DP_CTRL_BIT8 0x0100u
#define LCA_DP_CTRL_BIT15 0x8000u
#define LCA_DP_TEST_DATA_BIT 0x0100u
#define LCA_DP_FWDEBUG_IN_LISR 0x0040u

// Block 6: interrupt block.
#define LCA_IRQ_STATUS 0x04u
#define LCA_IRQ_ENABLE 0x08u

// Block 8: head control.
#define LCA_HEAD_CONTROL 0x04u
#define LCA_HEAD_RESET 0x8000u
#define LCA_HEAD_PROGRAM 0x4000u
#define LCA_HEAD_SHUTTER 0x2000u

// Block 9: plot clock.
#define LCA_PLOTCLOCK_STATUS 0x20u
#define LCA_PLOTCLOCK_NOT_READY 0x8000u
#define LCA_PLOTCLOCK_CONTROL 0x00u     // bit 0: loop enabled
#define LCA_PLOTCLOCK_ENABLE 0x0001u
#define LCA_PLOTCLOCK_GAPLESS 0x0002u   // the stroke clock runs on across the clamp gap
#define LCA_PLOTCLOCK_SCLK_FAST_PR 0x04u  // stroke-clock period, 25 bits
#define LCA_PLOTCLOCK_GAIN 0x08u          // 20 bits
#define LCA_PLOTCLOCK_SEED 0x0Cu          // 27 bits
#define LCA_PLOTCLOCK_PHASE 0x24u       // latched phase accumulator (21 bits, bit 20 sign)
#define LCA_PLOTCLOCK_PULSES 0x28u      // tach pulses in the sample
#define LCA_PLOTCLOCK_TICKS 0x2Cu       // NTU clock ticks in the sample

// Block 10: DPC control.
#define LCA_DPC_CONTROL 0x04u
#define LCA_DPC_STARTSCAN_DELAY 0x08u   // u32, sub-pixels
#define LCA_DPC_MAINSCAN_UNITS 0x0Cu    // units of 32 output pixels
#define LCA_DPC_MAINSCAN_REMAINDER 0x18u
#define LCA_DPC_PLOT_COMMAND 0x0007u    // IMAGE, RUNE, RUNF
#define LCA_DPC_SCLK_MASK 0x0060u
#define LCA_DPC_SCLK16 0x0020u

// Block 12: scanline block.
#define LCA_SCANLINE_LENGTH 0x62u

// Block 13: TSP processors.
#define LCA_TSP_VERSION 0x00u
#define LCA_TSP_SCANLINES 0x04u
#define LCA_TSP_CURRENT 0x08u
#define LCA_TSP_CONTROL 0x0Cu
#define LCA_TSP_STATUS0 0x10u
#define LCA_TSP_STATUS1 0x14u
#define LCA_TSP_COUNTER_MASK 0x00FFFFFFu
#define LCA_TSP_CTRL_START1 0x1000u
#define LCA_TSP_CTRL_START2 0x2000u
#define LCA_TSP_CTRL_LATCH 0x4000u
#define LCA_TSP_CTRL_PESEL 0x8000u
#define LCA_TSP_ST_ENABLE 0x0800u
#define LCA_TSP_ST_DETECTED 0x1000u
#define LCA_TSP_ST_LONG 0x2000u
#define LCA_TSP_ST_SHORT 0x4000u
#define LCA_TSP_ST_CLEAR 0x8000u

// Block 14: position latches, 16 bytes each.
#define LCA_LATCH_STRIDE 16u
#define LCA_LATCH_CONTROL 0x00u     // u32
#define LCA_LATCH_DRUM 0x06u        // u16
#define LCA_LATCH_CARRIAGE 0x08u    // u32
#define LCA_LATCH_TRIGGERED 0x00000002u
#define LCA_LATCH_ENABLE 0x00000004u
#define LCA_LATCH_EDGE 0x00000008u
#define LCA_LATCH_BIT4 0x00000010u
#define LCA_LATCH_SENSOR_SHIFT 20
#define LCA_LATCH_SENSOR_MASK 0x01F00000u

// The register memory of this build: every block an array of its own, the
// drum and carriage servo interfaces (and the unused block 4) one shared
// array. One contiguous record, so that the memory commands see all of it as
// one region.
struct LCA_RegisterMemory {
    alignas(8) u8 block0[520];
    alignas(8) u8 block1[16];
    alignas(8) u8 servo[LCA_SHARED_SERVO_BLOCK_SIZE];  // blocks 2, 4, 15
    alignas(8) u8 block3[104];
    alignas(8) u8 block5[56];
    alignas(8) u8 block6[16];
    alignas(8) u8 block7[8];
    alignas(8) u8 block8[64];
    alignas(8) u8 block9[56];
    alignas(8) u8 block10[48];
    alignas(8) u8 block11[64];
    alignas(8) u8 block12[104];
    alignas(8) u8 block13[32];
    alignas(8) u8 block14[256];
};
extern LCA_RegisterMemory LCA_Registers;

// Base of a register block (null for a block of 16 or above) and its size.
volatile u8* LCA_BlockBase(u32 block);
u32 LCA_BlockSize(u32 block);
// Fills the block table (start-up step).
void LCA_BlockTableFill(void);

inline volatile u16* LCA_Reg16(u32 block, u32 offset) {
    return reinterpret_cast<volatile u16*>(LCA_BlockBase(block) + offset);
}
inline volatile u32* LCA_Reg32(u32 block, u32 offset) {
    return reinterpret_cast<volatile u32*>(LCA_BlockBase(block) + offset);
}
// Read-modify-write of a 16-bit register: (value AND NOT clear) OR set.
inline void LCA_Reg16Modify(u32 block, u32 offset, u16 clear, u16 set) {
    volatile u16* reg = LCA_Reg16(block, offset);
    LCA_RegWrite16(reg, static_cast<u16>((LCA_RegRead16(reg) & ~clear) | set));
}
inline void LCA_Reg16BitSet(u32 block, u32 offset, u16 bits, u8 on) {
    LCA_Reg16Modify(block, offset, on != 0 ? 0 : bits, on != 0 ? bits : 0);
}

// ---- Start-up steps -------------------------------------------------------------------
void LCAIRQ_Initialize(void);
void LCA_LatchInitialize(void);
void LCAMOP_Register(void);
// FPGA version (major << 8 | minor) taken at initialisation.
void LCA_FpgaVersionSet(u16 version);
u16 LCA_FpgaVersionGet(void);

// ---- Diagnostics used by the monitor commands (LCAUTIL) ----------------------------------
// Data-path diagnostic switch: option 1 overwriting-pattern mode, 4 OCCT +8
// bit 14, 5 SDRAM access select (2-tick settle), 6 control bit 8, 7 OCCT
// bit 14, 8 control bit 15 and the ready wait, 9/10/12/13 option bits 9, 10,
// 2, 12, 11 a stored flag. 37805 for any other option.
u16 LCA_DatapathDiagSet(u16 option, u8 on);
u8 LCA_DatapathDiagFlag11Get(void);
// Scanline memory: word `word` of scanline `scanline` at word offset `offset`.
u32 LCA_ScanlineWordAddress(u32 scanline, u32 offset, u32 word);
void LCA_ScanlineWordRead(u32 scanline, u32 offset, u32 word, u16* data);
void LCA_ScanlineWordWrite(u32 scanline, u32 offset, u32 word, u16 data);
// Scanline length code = (mainscan + 15) / 16 - 1 (block 12 +0x62).
void LCA_ScanlineLengthSet(u32 mainscan);
// One byte of the SDRAM module's serial presence-detect EEPROM: 0 or 37808.
u16 LCA_SpdByteRead(u8 address, u8* value);
// Busy wait on the host's fine clock.
void LCA_MicrosecondDelay(u32 microseconds);

// ---- Trace tables (recorded by the data-path code while enabled) --------------------------
#define LCA_TRACE_ENTRIES 64
struct LCA_DatapathTraceEntry {
    u32 swath_count, mask_location, mask_start, subscan_start, full_buffer_ready_time, buffer_ready_time,
        grow_limit, time_us;
};
struct LCA_BlankSkipTraceEntry {
    u32 swath_count, subscan_start, input_pointer, grow_limit, zero_count, swath_instance, time_us;
};
struct LCA_BlankSkipLatchTraceEntry {
    u32 swath_count, subscan_start, grow_limit, time_us;
};
// Enabling empties the table(s).
void LCA_DatapathTraceEnable(u8 on);
u8 LCA_DatapathTraceEnabled(void);
void LCA_BlankSkipTraceEnable(u8 on);
u8 LCA_BlankSkipTraceEnabled(void);
// Recorders: nothing happens while the trace is off or the table is full.
void LCA_DatapathTraceRecord(const LCA_DatapathTraceEntry* entry);
void LCA_BlankSkipTraceRecord(const LCA_BlankSkipTraceEntry* entry);
void LCA_BlankSkipLatchTraceRecord(const LCA_BlankSkipLatchTraceEntry* entry);
u32 LCA_DatapathTraceCount(void);
const LCA_DatapathTraceEntry* LCA_DatapathTraceEntryGet(u32 index);
u32 LCA_BlankSkipTraceCount(void);
const LCA_BlankSkipTraceEntry* LCA_BlankSkipTraceEntryGet(u32 index);
u32 LCA_BlankSkipLatchTraceCount(void);
const LCA_BlankSkipLatchTraceEntry* LCA_BlankSkipLatchTraceEntryGet(u32 index);

// ---- TSP test plot settings ---------------------------------------------------------------
struct LCA_TspTestSettings {
    u32 scanlines;      // 72000
    u32 mainscan;       // 62400
    u32 processor_mask; // 3: bit 0 TSP 0, bit 1 TSP 1
};
extern LCA_TspTestSettings LCA_TspTest;
