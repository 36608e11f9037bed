// Start-up of the FPGA layer and its register-block table.
#include "Board/LCA/LCA.h"
#include "Board/LCA/LCAPRIV.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/MOP/MOP.h"
#include "Prd/PRD.h"

// Holds the memory behind the FPGA register blocks and brings the layer up. A table maps each
// block number to a base and size, and the register routines find their addresses through it.
// LCA_Initialize announces the subsystem, its commands and its errors, records the FPGA version,
// then prepares the interrupt slots and latches. That order counts, because the latches register
// in a slot that LCAIRQ_Initialize would otherwise empty.
LCA_RegisterMemory LCA_Registers;

namespace {

// The entry with the null text ends the list and must stay last. The version message expects a
// string followed by four numbers.
const ERR_ErrorListEntry F_Errors[] = {
    {LCA_ERR_PROGRAM_FAILED, "Xilinx LCA program failed", ERR_CLASS_FATAL},
    {LCA_ERR_FILE_NOT_FOUND, "Xilinx LCA file not found", ERR_CLASS_FATAL},
    {LCA_ERR_FILE_CHECKSUM, "Xilinx LCA file checksum error", ERR_CLASS_FATAL},
    {LCA_ERR_IRQ_REGISTER, "LCA interrupt failed to register callback properly", ERR_CLASS_FATAL},
    {LCA_ERR_NOT_SUPPORTED, "Feature not supported by the Xilinx firmware", ERR_CLASS_FATAL},
    {LCA_ERR_INVALID_LATCH, "Invalid Latch ID specified", ERR_CLASS_FATAL},
    {LCA_ERR_CONFIG_FAILED, "Xilinx configuration failed", ERR_CLASS_FATAL},
    {LCA_ERR_SDRAM, "SDRAM operation failed", ERR_CLASS_FATAL},
    {LCA_ERR_OVWR_VERIFY, "Overwriting pattern verification failed", ERR_CLASS_FATAL},
    {LCA_ERR_OVWR_INVALID, "Invalid Overwriting Pattern detected", ERR_CLASS_FATAL},
    {LCA_ERR_TACH_VELOCITY, "Hardware can't generate requested tach simulation velocity", ERR_CLASS_RECOVERABLE},
    {LCA_ERR_VERSION_REQUIRED, "%s requires at least Xilinx v%lu.%02lu, current Xilinx is v%lu.%02lu",
     ERR_CLASS_RECOVERABLE},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"LCA", LCA_SUBSYSTEM_ID, "03-Feb-2006 Xilinx Interface", 2, 77, 0};

struct F_BlockEntry {
    u8* base;
    u32 size;
};
// Wrapped in a struct so that one assignment copies the whole table. In F_Layout entries 2, 4 and
// 15 share the servo memory, so a write through one block number shows through the other two.
struct F_BlockTable {
    F_BlockEntry blocks[LCA_BLOCK_COUNT];
};

// The board's FPGA map on the host.
constexpr F_BlockTable F_Layout = {{
    {LCA_Registers.block0, sizeof LCA_Registers.block0},
    {LCA_Registers.block1, sizeof LCA_Registers.block1},
    {LCA_Registers.servo, sizeof LCA_Registers.servo},
    {LCA_Registers.block3, sizeof LCA_Registers.block3},
    {LCA_Registers.servo, sizeof LCA_Registers.servo},
    {LCA_Registers.block5, sizeof LCA_Registers.block5},
    {LCA_Registers.block6, sizeof LCA_Registers.block6},
    {LCA_Registers.block7, sizeof LCA_Registers.block7},
    {LCA_Registers.block8, sizeof LCA_Registers.block8},
    {LCA_Registers.block9, sizeof LCA_Registers.block9},
    {LCA_Registers.block10, sizeof LCA_Registers.block10},
    {LCA_Registers.block11, sizeof LCA_Registers.block11},
    {LCA_Registers.block12, sizeof LCA_Registers.block12},
    {LCA_Registers.block13, sizeof LCA_Registers.block13},
    {LCA_Registers.block14, sizeof LCA_Registers.block14},
    {LCA_Registers.servo, sizeof LCA_Registers.servo},
}};

// Filled before any code runs as well, so that the register routines work
// ahead of the start-up step that fills it.
F_BlockTable F_Blocks = F_Layout;

// Major version in the high byte, minor in the low byte; 0 means unknown.
u16 F_FpgaVersion = 0;

}  // namespace

// Puts the layout back in full, dropping any change made to F_Blocks since.
void LCA_BlockTableFill(void) { F_Blocks = F_Layout; }

// A block number out of range gives null here and size 0 from LCA_BlockSize, instead of reading
// past the table.
volatile u8* LCA_BlockBase(u32 block) { return block < LCA_BLOCK_COUNT ? F_Blocks.blocks[block].base : nullptr; }
u32 LCA_BlockSize(u32 block) { return block < LCA_BLOCK_COUNT ? F_Blocks.blocks[block].size : 0; }

volatile u8* LCA_DrumRegistersGet(void) { return LCA_BlockBase(LCA_BLOCK_DRUM); }
volatile u8* LCA_AuxRegistersGet(void) { return LCA_BlockBase(LCA_BLOCK_AUX); }
volatile u8* LCA_CarriageRegistersGet(void) { return LCA_BlockBase(LCA_BLOCK_CARRIAGE); }
volatile u16* LCA_DpcControlRegisterGet(void) { return LCA_Reg16(LCA_BLOCK_DPC, LCA_DPC_CONTROL); }

void LCA_FpgaVersionSet(u16 version) { F_FpgaVersion = version; }
u16 LCA_FpgaVersionGet(void) { return F_FpgaVersion; }

// Splits the packed word: 0x024D gives major 2 and minor 77. Either pointer may be null.
void LCA_VersionGet(u16* major, u16* minor) {
    if (major != nullptr) *major = static_cast<u16>(F_FpgaVersion >> 8);
    if (minor != nullptr) *minor = static_cast<u16>(F_FpgaVersion & 0xFFu);
}

void LCA_Initialize(void) {
    // A failed registration is noted as a boot error and the start-up carries on.
    const u16 registered = PRD_SubsystemInfoRegister(&F_Info);
    if (registered != 0) ERR_BootErrorAdd(registered);
    LCAMOP_Register();
    ERR_ErrorListAdd(LCA_SUBSYSTEM_ID, "LCA", F_Errors);

    // A missing configuration image only leaves the version unknown.
    u16 major = 0;
    u16 minor = 0;
    // Each part is masked to 8 bits so that a large minor number cannot run into the major byte.
    if (TARNX_FpgaImageVersionGet(&major, &minor) == 0)
        F_FpgaVersion = static_cast<u16>(((major & 0xFFu) << 8) | (minor & 0xFFu));
    else
        F_FpgaVersion = 0;

    LCA_BlockTableFill();
    const u16 region = MOP_MemoryRegionRegister(&LCA_Registers, sizeof LCA_Registers, "LCA");
    if (region != 0) ERR_BootErrorAdd(region);

    // Keeping nothing and setting nothing switches all FPGA sources off until their slots are
    // ready.
    LCAIRQ_EnableMaskSet(0, 0);
    LCASIM_Start();
    LCAIRQ_Initialize();
    // Last, since it needs the emptied slot table and adds its own bits to the cleared enable
    // register.
    LCA_LatchInitialize();
}
