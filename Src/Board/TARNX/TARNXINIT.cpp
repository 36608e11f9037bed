// Start-up of the board module: the board's registers and clock at the very
// beginning, then its records, error groups, parameters, commands and
// temperature sensor once the core services exist.
#include "Board/TARNX/TARNX.h"
#include "Board/TARNX/TARNXPRIV.h"
#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Prd/PRD.h"

namespace {

// Brings the board module up in two stages. TARNX_EarlyInitialize writes the board registers,
// starts the board clock and creates the I/O semaphore. TARNX_Initialize later hands the constant
// tables below to the product, error and parameter services, then adds the commands and sets up
// the temperature sensor. The sensor comes after the parameter table because its set-up reads a
// threshold from there. A refused identity record or a failed sensor is noted as a boot error and
// start-up goes on; a refused parameter table is reported as fatal.
const PRD_SubsystemInfo F_Info = {"TARNX", TARNX_SUBSYSTEM_ID, "07-Apr-2006  TARN Xilinx Board Subsystem", 2, 91, 0};

constexpr ERR_ErrorClass F_FATAL = ERR_CLASS_FATAL;
constexpr ERR_ErrorClass F_WARNING = ERR_CLASS_WARNING;

// The list is handed over without a count, so the row with a null text has to stay last to mark
// its end. The same holds for F_TarnErrors, which is added under its own subsystem id.
const ERR_ErrorListEntry F_BrdErrors[] = {
    {TARNX_ERR_TIMER_CREATE, "Internal Error - Failed to create a Nucleus PLUS Timer", F_FATAL},
    {TARNX_ERR_TIMER_CONTROL, "Internal Error - Failed to control a Nucleus PLUS Timer", F_FATAL},
    {TARNX_ERR_TIMER_RESET, "Internal Error - Failed to Reset a Nucleus PLUS Timer", F_FATAL},
    {TARNX_ERR_FLASH_PRIMITIVE, "Flash Driver code does not support this command primitive", F_FATAL},
    {TARNX_ERR_FLASH_PROGRAM, "Flash Driver code has failed to program flash memory", F_FATAL},
    {TARNX_ERR_FLASH_ERASE, "Flash Driver code has failed to erase a flash sector", F_FATAL},
    {TARNX_ERR_FLASH_DRIVER_MEMORY, "Insufficient memory to hold assembler flash driver routines", F_FATAL},
    {TARNX_ERR_FLASH_VERIFY, "The flash memory write operation failed to verify", F_FATAL},
    {TARNX_ERR_FLASH_ADDRESS, "The address specified does not point to flash memory", F_FATAL},
    {TARNX_ERR_NO_LCA_IMAGE, "No Xilinx (LCA) was found in flash memory", F_FATAL},
    {36511, "Undefined error", F_FATAL},
    {36512, "Undefined error", F_FATAL},
    {TARNX_ERR_TEMP_SENSOR_INIT, "Board temperature sensor initialization failed", F_FATAL},
    {TARNX_ERR_NO_OVWR_IMAGE, "No Overwriting pattern file (OVWR) was found in flash memory", F_FATAL},
    {0, nullptr, 0},
};

const ERR_ErrorListEntry F_TarnErrors[] = {
    {TARNX_ERR_BAD_ADDRESS, "Bad Memory Address specified in monitor command", F_WARNING},
    {TARNX_ERR_ERASE, "TARN board memory erase failure has occured", F_WARNING},
    {TARNX_ERR_READ, "Failure reading eeprom or flash memory", F_WARNING},
    {TARNX_ERR_WRITE, "Failure writing to eeprom or flash memory", F_WARNING},
    {TARNX_ERR_UNSUPPORTED_INTERRUPT, "An Un-Supported CPU Interrupt has occured.", F_FATAL},
    {TARNX_ERR_BURN_FILE_ID, "ZEDA File Burn Status Query With Invalid File ID", F_WARNING},
    {TARNX_ERR_FORMAT, "Invalid format type", F_FATAL},
    {TARNX_ERR_UNITS, "Invalid engineering units", F_FATAL},
    {TARNX_ERR_SOCKET, "Failure creating or configuring TCP/IP socket", F_FATAL},
    {TARNX_ERR_CV3_ADDRESS, "Invalid IP address received for CV3 head", F_FATAL},
    {TARNX_ERR_CHECKSUM, "A calculated file checksum is invlaid", F_FATAL},
    {0, nullptr, 0},
};

const u8 F_False = 0;
// F_Params holds the addresses of these values, so they need static lifetime and the width the row
// states: four bytes here, one for F_False.
const u32 F_TempDefault = 127;
// TARNX_Lm83Initialize narrows the threshold to one byte and the sensor compares limits as signed
// bytes. 127 is the largest that stays positive; 128 would be taken as -128.
const u32 F_TempMax = 127;
const u32 F_TempMin = 0;

// The value pointers run default, maximum, minimum. The zeroed row ends the table, which is
// registered without a length.
const PRM_ParamDef F_Params[] = {
    {TARNX_KEY_BOOTP_DL_MAIN_FW, &PRM_StorageDefault, PRM_TYPE_BOOL, 1, 1, &F_False, nullptr, nullptr, "BootpDlMainFw",
     nullptr, nullptr, PRM_ACCESS_ALWAYS, 0, nullptr},
    {TARNX_KEY_TEMP_THRESHOLD, &PRM_StorageDefault, PRM_TYPE_U32, 4, 1, &F_TempDefault, &F_TempMax, &F_TempMin,
     "TARNTempThreshold", nullptr, nullptr, PRM_ACCESS_ALWAYS, 0, nullptr},
    {0},
};

// Long name of the board in its identity record.
const char F_BoardDescription[] = "TARN PowerPC 405 / Xilinx Machine Controller Board";

// For failures the board can start with: the status is recorded and the caller carries on.
void F_BootCheck(u16 status) {
    if (status != 0) ERR_BootErrorAdd(status);
}

}  // namespace

u16 TARNX_ParamTableRegister(void) { return PRM_RegisterTable(TARNX_PARAM_TABLE, "tarnx", F_Params); }

// Returns no status, and nothing called here has its result checked. TARNXIO_Initialize has to run
// before tasks ask for board I/O, since the I/O lock is not taken until its semaphore exists.
void TARNX_EarlyInitialize(void) {
    LCA_RegWrite32(TARNX_BoardRegister(TARNX_REG_CONTROL), 0);
    LCA_RegWrite32(TARNX_BoardRegister(TARNX_REG_CONFIG0), 0xFA030302u);
    LCA_RegWrite32(TARNX_BoardRegister(TARNX_REG_CONFIG1), 0x00010000u);
    LCA_RegWrite32(TARNX_BoardRegister(TARNX_REG_CONFIG2), 0xFFFEFFC3u);
    TARNXREG_MemoryRegionsRegister();
    TARNXREG_BoardClockStart();
    TARNXCINTS_Register();
    TARNXIO_Initialize();
    TARNX_TelnetBridgeInitialize();
}

void TARNX_Initialize(void) {
    F_BootCheck(PRD_SubsystemInfoRegister(&F_Info));

    // Start from 0 so that the identity record has defined values even when the hardware id can't
    // be read.
    u16 type = 0;
    u16 revision = 0;
    (void)TARNX_HardwareIdGet(&type, &revision);  // a failed read leaves 0, 0
    const PRD_BoardVersion board = {"TARN", PRD_BOARD_TYPE_TARN, F_BoardDescription, type, revision, 0};
    F_BootCheck(PRD_BoardVersionSet(&board));

    ERR_ErrorListAdd(TARNX_BRD_SUBSYSTEM_ID, "BRD", F_BrdErrors);
    ERR_ErrorListAdd(TARNX_SUBSYSTEM_ID, "TARN", F_TarnErrors);

    // Must come before TARNX_Lm83Initialize, which reads TARNX_KEY_TEMP_THRESHOLD and gives up if
    // that read fails.
    const u16 status = TARNX_ParamTableRegister();
    if (status != 0)
        ERR_FatalError(status, ERR_RESTART_BOOT, "could not register the NVS parameter table for TARNX subsystem",
                       "TARNXINIT", __LINE__);

    TARNX_CmdRegister();

    // The sensor's own set-up failing leaves the board without its
    // over-temperature alarm: say so once the error task runs.
    if (TARNX_Lm83Initialize() != 0) ERR_BootErrorAdd(TARNX_ERR_TEMP_SENSOR_INIT);
}
