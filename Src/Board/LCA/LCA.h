// Public interface of the FPGA layer (LCA, subsystem 48): the table of the
// FPGA's sixteen register blocks, the interrupt slots behind vector 44
// (LCAIRQ), the sixteen position latches, the data-path settings, the head
// control lines, the TSP scanline processors and the interrupt simulator of
// this build (LCASIM).
//
// In this build every register block is host memory: a register reads back
// what the firmware last wrote. All register accesses go through
// LCA_RegRead16/32 and LCA_RegWrite16/32 (Board/TARNX/TARNX.h).
#pragma once
#include "Platform/Types.h"

#define LCA_SUBSYSTEM_ID 48

// ---- Status codes (group 48 "LCA") ----------------------------------------------
#define LCA_ERR_PROGRAM_FAILED 37801      // "Xilinx LCA program failed"
#define LCA_ERR_FILE_NOT_FOUND 37802      // "Xilinx LCA file not found"
#define LCA_ERR_FILE_CHECKSUM 37803       // "Xilinx LCA file checksum error"
#define LCA_ERR_IRQ_REGISTER 37804        // "LCA interrupt failed to register callback properly"
#define LCA_ERR_NOT_SUPPORTED 37805       // "Feature not supported by the Xilinx firmware"
#define LCA_ERR_INVALID_LATCH 37806       // "Invalid Latch ID specified"
#define LCA_ERR_CONFIG_FAILED 37807       // "Xilinx configuration failed"
#define LCA_ERR_SDRAM 37808               // "SDRAM operation failed"
#define LCA_ERR_OVWR_VERIFY 37809         // "Overwriting pattern verification failed"
#define LCA_ERR_OVWR_INVALID 37810        // "Invalid Overwriting Pattern detected"
#define LCA_ERR_TACH_VELOCITY 37811       // "Hardware can't generate requested tach simulation velocity"
#define LCA_ERR_VERSION_REQUIRED 37812    // "%s requires at least Xilinx v%lu.%02lu, current Xilinx is v%lu.%02lu"

// ---- Register blocks ---------------------------------------------------------------
#define LCA_BLOCK_COUNT 16
// Blocks 2, 4 and 15 (drum servo, unused, carriage servo) share one array of
// this size; the other blocks have the sizes of the board's FPGA map.
#define LCA_SHARED_SERVO_BLOCK_SIZE 512u

// Base of the block for the owner's own driver (byte offsets from it).
volatile u8* LCA_DrumRegistersGet(void);       // block 2
volatile u8* LCA_PlotClockRegistersGet(void);  // block 9
volatile u8* LCA_AuxRegistersGet(void);        // block 11
volatile u8* LCA_CarriageRegistersGet(void);   // block 15
// The DPC control register (block 10 +4, 16 bits): bits 0-2 plot command
// IMAGE/RUNE/RUNF, bits 5-6 SCLK divisor, bit 9 set by the head manager for a
// fiber head.
volatile u16* LCA_DpcControlRegisterGet(void);

// ---- Start-up ------------------------------------------------------------------------
// "LCA": subsystem record, command block, error group, FPGA version, block
// table, every source disabled, simulator thread, interrupt slots and LISR on
// vector 44, position latches (slot 10).
void LCA_Initialize(void);

// ---- Interrupt slots (LCAIRQ) ----------------------------------------------------------
#define LCAIRQ_VECTOR 44
#define LCAIRQ_SLOT_COUNT 16          // slot number = priority, 0 served first
#define LCAIRQ_NAME_SIZE 16           // names are kept up to 15 characters

// Interrupt-status / enable bits of the slot owners.
#define LCAIRQ_MASK_DRS 0x8000u       // slot 0 "DRS"
#define LCAIRQ_MASK_MPC 0x0020u       // slot 2 "MPC" (carriage: "CRG")
#define LCAIRQ_MASK_MPCNTU 0x0010u    // slot 3 "MPCNTU"
#define LCAIRQ_MASK_EDGE 0x0004u      // slot 5 "Edge Detect"
#define LCAIRQ_MASK_FLYOFF 0x0800u    // slot 9 "FLYOFF"
#define LCAIRQ_MASK_LATCH 0x0001u     // slot 10 "Latch"
#define LCAIRQ_MASK_MDHBALH 0x2000u   // slot 11 "MDHBALH"
#define LCAIRQ_MASK_MDHBALA 0x4000u   // slot 12 "MDHBALA"
#define LCAIRQ_MASK_STROBE 0x0100u    // slot 14 "STR"
// The simulator raises vector 44 only while this enable bit is set.
#define LCAIRQ_ENABLE_SIMULATOR 0x0200u

#define LCAIRQ_SLOT_DRS 0
#define LCAIRQ_SLOT_MPC 2
#define LCAIRQ_SLOT_MPCNTU 3
#define LCAIRQ_SLOT_EDGE 5
#define LCAIRQ_SLOT_FLYOFF 9
#define LCAIRQ_SLOT_LATCH 10
#define LCAIRQ_SLOT_MDHBALH 11
#define LCAIRQ_SLOT_MDHBALA 12
#define LCAIRQ_SLOT_STROBE 14

// Slot callback: runs in LISR context, so it may only touch registers, set
// events or activate HISRs.
typedef void (*LCAIRQ_Callback)(void);

// Lives only in memory.
struct LCAIRQ_Slot {
    u16 mask;                        // status bits of the slot; 0 = empty
    LCAIRQ_Callback callback;        // null = empty
    u32 count;                       // calls since registration
    char name[LCAIRQ_NAME_SIZE];
};

// 0, or 37804 (refusal counted) when the slot is 16 or above, already has a
// callback, or the callback is null.
u16 LCAIRQ_CallbackRegister(u16 slot, u16 mask, LCAIRQ_Callback callback, const char* name);
// Puts the entry in place whatever was there (count 0); *previous (may be
// null) receives the callback that was there (null when the slot was empty;
// an empty slot filled this way counts as a registration). 37804 for a slot
// of 16 or above or a null callback.
u16 LCAIRQ_CallbackReplace(u16 slot, u16 mask, LCAIRQ_Callback callback, const char* name,
                           LCAIRQ_Callback* previous);
// Interrupt enable = (enable AND keep) OR set. (0, 0) disables every source.
// Owners enable their bit with (0xFFFF, mask) and disable it with (~mask, 0).
void LCAIRQ_EnableMaskSet(u16 keep_mask, u16 set_bits);
u16 LCAIRQ_EnableMaskGet(void);
// Writes the bits to the interrupt status register (acknowledge).
void LCAIRQ_StatusAcknowledge(u16 bits);
// The interrupt status register as it reads now.
u16 LCAIRQ_StatusGet(void);
// Copy of a slot (diagnostics, tests); 37804 for a slot of 16 or above.
u16 LCAIRQ_SlotGet(u16 slot, LCAIRQ_Slot* out);
// Registrations made and refused since start-up.
void LCAIRQ_CountersGet(u16* made, u16* refused);
// Sets every slot's call count to 0.
void LCAIRQ_CountsReset(void);
// The LISR of vector 44: serves the pending slot of lowest number (one per
// interrupt). Registered by LCA_Initialize.
void LCAIRQ_Lisr(int vector);

// ---- Position latches --------------------------------------------------------------------
#define LCA_LATCH_COUNT 16
#define LCA_LATCH_SENSOR_MAX 31
#define LCA_EDGE_FALLING 0
#define LCA_EDGE_RISING 1

// Called in LISR context once per firing, after the latch has been disarmed.
typedef void (*LCA_LatchCallback)(u16 latch, u16 drum_position, u32 carriage_position);

// Every routine answers 37806 for a latch above 15. The sensor number keeps
// its low five bits.
u16 LCA_LatchSetup(u16 latch, u16 sensor, u8 edge, u8 enable, LCA_LatchCallback callback);
u16 LCA_LatchEnable(u16 latch, u8 on);
u16 LCA_LatchTriggeredGet(u16 latch, u8* triggered);
u16 LCA_LatchEnableGet(u16 latch, u8* enabled);
u16 LCA_LatchEdgeGet(u16 latch, u8* edge);
// Either output may be null.
u16 LCA_LatchPositionsGet(u16 latch, u16* drum_position, u32* carriage_position);
u16 LCA_LatchSensorGet(u16 latch, u16* sensor);
// Disable, forget the callback, sensor 0, edge 0, triggered 0.
u16 LCA_LatchReset(u16 latch);
// Slot 10's callback: reports and disarms every triggered latch.
void LCA_LatchInterrupt(void);

// ---- FPGA version, plot clock, head lines ------------------------------------------------------
// The FPGA version taken at initialisation (0.0 when the configuration image
// is missing). Either output may be null.
void LCA_VersionGet(u16* major, u16* minor);
// 1 when bit 15 of the plot-clock block +0x20 is set.
u8 LCA_PlotClockNotReady(void);
// Loop enable bit of the plot-clock control register.
void LCA_PlotClockEnableSet(u8 on);
u8 LCA_PlotClockEnableGet(void);
// The loop's gapless bit: a seamless image runs the stroke clock without the clamp gap.
void LCA_PlotClockGaplessSet(u8 on);
u8 LCA_PlotClockGaplessGet(void);
// Latches and reads the phase accumulator and the sample's tach pulses and
// NTU clock ticks. Any output may be null.
void LCA_PlotClockPhaseLatch(u32* phase, u32* pulses, u32* ticks);
// Simulator: the plot-clock block reports ready with zero phase unless a
// test forces "not ready"; it may also set the latched phase sample.
void LCASIM_PlotClockNotReadySet(u8 on);
// The loop's registers: stroke-clock period (25 bits), gain (20 bits) and
// seed (27 bits), written with the loop disabled; the control register as
// it reads back.
void LCA_PlotClockLoopProgram(u32 sclk_fast_pr, u32 gain, u32 seed);
u16 LCA_PlotClockControlGet(void);
// Simulator: an FPGA image without the plot-clock block (its base is null),
// or one too old for the loop (writes to the block are lost and its control
// register reads back all ones). Both off at start; they outlast a boot.
void LCASIM_PlotClockBlockMissingSet(u8 on);
void LCASIM_PlotClockLegacySet(u8 on);
void LCASIM_PlotClockPhaseSet(u32 phase, u32 pulses, u32 ticks);
void LCA_ShutterSet(u8 open);          // head control bit 13
void LCA_HeadResetLineSet(u8 on);      // head control bit 15
void LCA_HeadProgramLineSet(u8 on);    // head control bit 14
// The FPGA's own test data goes to the head link instead of image data.
void LCA_HeadTestDataSet(u8 on);

// ---- Data path ---------------------------------------------------------------------------------
void LCA_HotlinkRasterCrcGet(u16* crc);
void LCA_InternalRasterCrcGet(u16* crc);
void LCA_InputRasterCrcGet(u16* crc);
// Start-scan delay (start position / sub-pixel divisor, rounded), mainscan
// size in units of 32 output pixels and the remainder (round_up: a whole
// number of units and remainder 0).
void LCA_MainscanSet(u32 start_position, u32 mainscan_pixels, u8 round_up);
void LCA_StartscanDelaySet(u32 start_position);
// A divisor of 0 is ignored. 4096 at start.
void LCA_SubpixelDivisorSet(u32 divisor);
u32 LCA_SubpixelDivisorGet(void);
// SCLK divisor code (1 at start; 4 after LCA_SclkDivisorForce).
void LCA_SclkDivisorGet(u8* code);
void LCA_SclkDivisorForce(void);
// Every output that is not null is set to 224, 2, 110 and 1. Always 0.
u16 LCA_OvwrPatternInfoGet(u16 pattern, u16* stroke_width, u16* second, u16* third, u16* fourth);
void LCA_OvwrModeSet(u8 on);

// Always 1: the FPGA's 24-bit scanline counter is present (also an
// always-true predicate for the media handler).
u8 LCA_ConstantTrue(void);

// ---- TSP scanline processors (block 13) ----------------------------------------------------------
#define TSP_PROCESSOR_COUNT 2
// Processor 0 or 1; any other number prints the routine's service-level
// warning and answers 37805.
u16 TSP_ProcessorEnableSet(u16 processor, u8 on);
u16 TSP_ProcessorEnableGet(u16 processor, u8* on);
u16 TSP_ProcessorDetect(u16 processor, u8* detected);
// Bits 13 (long packet) and 14 (short packet) of the status as they stand.
u16 TSP_ProcessorErrorFlagGet(u16 processor, u16* flags);
u16 TSP_ProcessorErrorFlagClear(u16 processor);
void TSP_VersionGet(u16* major, u16* minor);
// Writes n - 1; 37805 when n is 0 or more than the 24-bit counter holds.
u16 TSP_ScanlinesSet(u32 scanlines);
void TSP_ScanlinesGet(u32* scanlines);
u16 TSP_PlotStart(void);
// Latch pulse, then the 24-bit count.
void TSP_CurrentScanlineGet(u32* scanline);
void TSP_PeSelSet(u8 on);
void TSP_PeSelGet(u8* on);

// ---- Interrupt simulator (LCASIM) ----------------------------------------------------------------
#define LCASIM_PERIOD_MS 400
// Starts the lowest-priority host thread that, every 400 ms, raises vector 44
// while enable bit 0x200 is set (nothing in the firmware sets it). While the
// bit is clear the thread sleeps until a register write sets it. A thread
// that cannot be created is reported with a warning and the firmware runs on.
void LCASIM_Start(void);
// One pass of the thread: raises vector 44 when bit 0x200 is enabled.
// Answers 1 when it raised the interrupt.
u8 LCASIM_Step(void);
// Stops the thread (it ends at its next wake-up; nothing waits for it).
void LCASIM_Stop(void);
// 1 while the thread runs.
u8 LCASIM_Running(void);
// Interrupts the thread has raised since start-up.
u32 LCASIM_RaisedCountGet(void);
// A simulated source pulls its interrupt line: its status bits are set and,
// when one of them is enabled, vector 44 is raised. From a task the LISR
// has served the source when this returns, and the source drops its bits
// again (memory registers cannot clear on acknowledge). A disabled source
// stays pending in the status register.
void LCASIM_SourceRaise(u16 bits);
