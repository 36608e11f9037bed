// Public interface of the board module (TARNX, subsystem 127): the controller
// board's registers and their simulated memory, the register-access routines
// of every board/FPGA/UART/I2C driver, the board mailbox to the board
// microcontroller with its in-process simulator (TARNXMBOX), the board I/O
// accessors, analog conversions and the LM83 temperature sensor (TARNXIO),
// the board reset and the diagnostic console (TARNXDIAG).
//
// Register access lives here: LCA_RegRead16/32 and LCA_RegWrite16/32 are
// declared below and defined in TARNXREG.cpp, next to the simulated board
// register block and the mailbox's dual-port RAM. FPGA register blocks are
// the FPGA layer's own memory; they are read and written through the same
// four routines.
#pragma once
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"

#define TARNX_SUBSYSTEM_ID 127
#define TARNX_BRD_SUBSYSTEM_ID 35   // error group "BRD"
#define TARNX_PARAM_TABLE 60        // parameter table "tarnx"

// ---- Status codes ------------------------------------------------------------------
// Group 35 "BRD" (fatal class).
#define TARNX_ERR_TIMER_CREATE 36501
#define TARNX_ERR_TIMER_CONTROL 36502
#define TARNX_ERR_TIMER_RESET 36503
#define TARNX_ERR_FLASH_PRIMITIVE 36504
#define TARNX_ERR_FLASH_PROGRAM 36505
#define TARNX_ERR_FLASH_ERASE 36506
#define TARNX_ERR_FLASH_DRIVER_MEMORY 36507
#define TARNX_ERR_FLASH_VERIFY 36508
#define TARNX_ERR_FLASH_ADDRESS 36509
#define TARNX_ERR_NO_LCA_IMAGE 36510
#define TARNX_ERR_TEMP_SENSOR_INIT 36513
#define TARNX_ERR_NO_OVWR_IMAGE 36514
// Group 127 "TARN".
#define TARNX_ERR_BAD_ADDRESS 45700
#define TARNX_ERR_ERASE 45701
#define TARNX_ERR_READ 45702
#define TARNX_ERR_WRITE 45703
#define TARNX_ERR_UNSUPPORTED_INTERRUPT 45704
#define TARNX_ERR_BURN_FILE_ID 45705
#define TARNX_ERR_FORMAT 45706       // "Invalid format type"
#define TARNX_ERR_UNITS 45707        // "Invalid engineering units"
#define TARNX_ERR_SOCKET 45708
#define TARNX_ERR_CV3_ADDRESS 45709
#define TARNX_ERR_CHECKSUM 45710
// Board-level failure of a mailbox transfer or an I2C transaction.
#define TARNX_FAILED 255

// Parameters of table 60.
#define TARNX_KEY_BOOTP_DL_MAIN_FW 6001   // boolean
#define TARNX_KEY_TEMP_THRESHOLD 6002     // 4 x u32, LM83 alarm limits 0..127

// ---- Start-up ----------------------------------------------------------------------
// Silent first steps: board registers, the one-second board clock "TARNTMER",
// exception vectors, the memory commands' view of the simulated board.
void TARNX_EarlyInitialize(void);
// "TARNXs": subsystem and identity records, error groups, parameter table,
// command block, temperature sensor.
void TARNX_Initialize(void);
// Silent first step: the mailbox's semaphore, HISR and interrupt.
void TARNXMBOX_Initialize(void);
// Registers parameter table 60 "tarnx" (part of TARNX_Initialize).
u16 TARNX_ParamTableRegister(void);
// The board's command block and its telnet bridge (TARNXMOP, TARNXTELNET).
void TARNX_CmdRegister(void);
void TARNX_TelnetBridgeInitialize(void);

// ---- Register access -------------------------------------------------------------------
// One bus access each: the register is the host address of a board, FPGA,
// UART or I2C register (in this build a word of ordinary memory).
u16 LCA_RegRead16(const volatile void* reg);
u32 LCA_RegRead32(const volatile void* reg);
void LCA_RegWrite16(volatile void* reg, u16 value);
void LCA_RegWrite32(volatile void* reg, u32 value);

// Simulated devices whose registers act on access (a UART's data register
// pops its receive FIFO when read): an access that falls in an attached window
// is answered by the device's routines instead of plain memory. The routines
// run in the caller's context (task, HISR or LISR) and must not wait. Up to
// TARNX_DEVICE_WINDOWS windows; 255 when the table is full or the window empty.
#define TARNX_DEVICE_WINDOWS 8
typedef u32 (*TARNX_DeviceRead)(void* device, u32 offset, u32 width_bytes);
typedef void (*TARNX_DeviceWrite)(void* device, u32 offset, u32 value, u32 width_bytes);
u16 TARNX_DeviceWindowAttach(volatile void* base, u32 size, TARNX_DeviceRead read, TARNX_DeviceWrite write,
                             void* device);

// ---- Simulated board register memory ---------------------------------------------------
// The board's register block and the mailbox's dual-port RAM sit in one window
// of host memory, placed at TARNX_BOARD_WINDOW_ADDRESS when the host allows it
// (so that "dl 50000000 1" shows the control register) and anywhere otherwise.
// Both parts are registered with the memory commands.
#define TARNX_BOARD_WINDOW_ADDRESS 0x50000000u
#define TARNX_BOARD_REGISTERS_SIZE 0x100u
#define TARNX_DPR_OFFSET 0x1000u            // mailbox RAM, from the window's start
#define TARNX_DPR_SIZE (3u * 2048u)

// Byte offsets of the board registers (32-bit words) in the register block.
#define TARNX_REG_CONTROL 0x00u
#define TARNX_REG_CONFIG0 0x04u             // 0xFA030302 at early initialisation
#define TARNX_REG_CONFIG1 0x08u             // 0x00010000
#define TARNX_REG_CONFIG2 0x0Cu             // 0xFFFEFFC3
#define TARNX_REG_STATUS 0x10u              // bit 25: 0 = fiber transceiver fitted
#define TARNX_REG_FPGA_VERSION 0x14u        // FPGA logic version
#define TARNX_REG_SPARE_IO 0x18u
#define TARNX_REG_I2C 0x1Cu                 // I2C controller
#define TARNX_REG_DI_GROUP3 0x20u
#define TARNX_REG_DI_GROUP4 0x24u
#define TARNX_REG_DI_GROUP5 0x28u
#define TARNX_REG_DO_GROUP1 0x3Cu           // seven registers after DI_Group3's
#define TARNX_REG_INT_CLEAR 0x4Cu
#define TARNX_REG_INT_ENABLE 0x50u
#define TARNX_REG_INT_DISABLE 0x54u
#define TARNX_REG_FIBER_LINK 0x58u          // fiber-link status; bits 0x30: link lost

// Control register bits.
#define TARNX_CTRL_UNSOLICITED_BUSY 0x00000001u  // out: unsolicited message being read
#define TARNX_CTRL_MAILBOX_BUSY 0x00000002u      // in: microcontroller owns the mailbox
#define TARNX_CTRL_DOORBELL 0x00000004u          // out: request waiting
#define TARNX_CTRL_HEARTBEAT 0x00000080u         // out: heartbeat LED
#define TARNX_CTRL_BOARD_NUMBER_SHIFT 28         // in: bits 28-31

// Interrupt source bits (kernel vector - 33).
#define TARNX_VECTOR_BASE 33
#define TARNX_INT_MAILBOX 0x8u         // vector 36
#define TARNX_INT_LM83 0x400u          // vector 43
#define TARNX_INT_FPGA 0x800u          // vector 44
#define TARNX_VECTOR_MAILBOX 36
#define TARNX_VECTOR_LM83 43

// Host address of the board register at `offset` of the register block.
volatile u32* TARNX_BoardRegister(u32 offset);
// Start of the mailbox's dual-port RAM (three 2048-byte areas).
u8* TARNX_DprBase(void);

// ---- Control and interrupt registers ----------------------------------------------------
// Writes (control AND keep) OR set, the masks taken as their low 8 bits; bits
// 8 to 31 (among them the board number) are kept as they are.
void TARNX_ControlRegisterModify(u32 keep_mask, u32 set_bits);
void TARNX_DoorbellLineSet(u8 on);
u8 TARNX_MailboxBusyGet(void);
void TARNX_UnsolicitedBusySet(u8 on);
u8 TARNX_BoardNumberGet(void);
// The fiber-link status register (bits 0x30 set while the link to the head is lost).
u32 TARNX_FiberLinkStatus(void);
// Write the word (one source's bit) to the enable, disable or clear register.
void TARNX_InterruptEnable(u32 bits);
void TARNX_InterruptDisable(u32 bits);
void TARNX_InterruptClear(u32 bits);
// Hardware type (bits 16-19) and revision (bits 20-23) of the microcontroller's
// digital-input word. On a failed read the outputs are untouched and the
// failure is returned.
u16 TARNX_HardwareIdGet(u16* type, u16* revision);
// Head control lines, forwarded to the FPGA layer (head manager).
void TARNX_HeadResetLineSet(u8 on);
void TARNX_HeadProgramLineSet(u8 on);

// ---- Board clock ------------------------------------------------------------------------
// The host's calendar date and local time (head-download stamps).
void TARNX_DateGet(u8* day, u8* month, u16* year);
void TARNX_TimeGet(u8* hour, u8* minute, u8* second);
// Seconds counted by "TARNTMER" since early initialisation.
u32 TARNX_SecondsCounterGet(void);

// ---- Shared hooks --------------------------------------------------------------------------
// The shared empty routine (no-op callback, interrupt-restore step).
void TARNX_EmptyHook(void);
// Interrupt lock pair around short critical sections. Disable answers the
// previous state; restore takes it back. Both are empty on the host, where
// one task or HISR runs at a time.
u32 TARNX_InterruptsDisable(void);
void TARNX_InterruptsRestore(u32 previous);

// ---- Reset ----------------------------------------------------------------------------------
// Reason of the coming reset, kept in the board record.
void TARNX_ResetReasonSet(u16 reason);
u16 TARNX_ResetReasonGet(void);
// Routine run just before a board reset (one slot; nullptr removes it).
typedef void (*TARNX_PreResetHook)(u32 restart_type);
void TARNX_PreResetHookSet(TARNX_PreResetHook routine);
// Resets the board: runs the pre-reset routine when one is installed, then
// ends the process with exit status 0 (a requested restart). Never returns.
[[noreturn]] void TARNX_BoardReset(u32 restart_type);
// The same reset after a fatal error: ends the process with exit_status
// (non-zero, so that a supervisor can tell a crash from a requested restart).
[[noreturn]] void TARNX_BoardResetWithStatus(u32 restart_type, int exit_status);
// A full restart: the pre-reset routine, then the same program starts again
// in this process with the same arguments and console (nothing of this run
// survives but the storage files). Ends the process when it cannot.
[[noreturn]] void TARNX_BoardRestart(u32 restart_type);

// Text of a processor exception vector's fatal report (nullptr for vectors
// that are not exceptions).
const char* TARNX_ExceptionTextGet(INT vector);

// ==== Board mailbox (TARNXMBOX) ===============================================================
// Statuses of every request routine.
#define TARNXMBOX_OK 0
#define TARNXMBOX_UNKNOWN 1     // unknown type, or an operation the type does not have
#define TARNXMBOX_FAILED 255    // time-out, or a reply of another type/operation/sequence
#define TARNXMBOX_TIMEOUT_MS 5000

#define TARNXMBOX_AREA_SIZE 2048
#define TARNXMBOX_AREA_UNSOLICITED 0
#define TARNXMBOX_AREA_REPLY 1
#define TARNXMBOX_AREA_REQUEST 2

// Request types and operations.
#define TARNXMBOX_TYPE_FLASH 1
#define TARNXMBOX_TYPE_EEPROM 2
#define TARNXMBOX_TYPE_CAN_FRAME 3     // unsolicited: CAN frame received
#define TARNXMBOX_TYPE_CAN_CONTROL 4
#define TARNXMBOX_TYPE_UART_DATA 5
#define TARNXMBOX_TYPE_UART_CONTROL 6
#define TARNXMBOX_TYPE_RESET 7
#define TARNXMBOX_TYPE_IO_DATA 8
#define TARNXMBOX_TYPE_VERSION 9
#define TARNXMBOX_TYPE_MONITOR 10
#define TARNXMBOX_TYPE_LAST 11
#define TARNXMBOX_OP_READ 1     // also "poll"
#define TARNXMBOX_OP_WRITE 2    // also "command"
#define TARNXMBOX_OP_ERASE 3

#define TARNXMBOX_MEMORY_MAX 1024        // flash/EEPROM bytes per request
#define TARNXMBOX_UART_MAX 1026          // serial bytes per request
#define TARNXMBOX_MONITOR_TEXT_MAX 128   // monitor text bytes per request
#define TARNXMBOX_INPUT_BLOCK_SIZE 92
#define TARNXMBOX_OUTPUT_BLOCK_SIZE 6
#define TARNXMBOX_CAN_DATA_MAX 8

// Exact layouts of the dual-port RAM (little-endian, as the board keeps them).
#pragma pack(push, 1)
struct TARNXMBOX_Message {
    u16 status;      // 0 from the sender
    u16 sequence;    // sender's counter
    u16 type;        // 1..11
    u16 operation;
    u8 body[TARNXMBOX_AREA_SIZE - 8];  // fixed payload, then variable data
};
// Types 1 and 2: payload of a request, and the head of a read reply's body.
struct TARNXMBOX_MemoryPayload {
    u32 address;
    u16 count;
};
// Type 4.
struct TARNXMBOX_CanControlPayload {
    u16 reserved0;
    u8 command;       // 2 set the acceptance identifier, 3 open a receive channel
    u8 id_width;      // 11 or 29
    u16 channel;      // 0 or 1
    u32 acceptance_id;
    u32 receive_id;
    u16 reserved1;
};
// Type 5 (request), followed by the bytes.
struct TARNXMBOX_UartDataPayload {
    u16 port;
    u16 length;
};
// Type 6.
struct TARNXMBOX_UartControlPayload {
    u8 operation;
    u8 setting1;
    u8 setting2;
    u8 port;
    u32 value;
};
// Type 7.
struct TARNXMBOX_ResetPayload {
    u16 argument;
};
// Type 10 (both operations); the text follows for operation 2.
struct TARNXMBOX_MonitorPayload {
    u16 length;
};
// Type 9 reply body.
struct TARNXMBOX_VersionReply {
    u16 major;
    u16 minor;
    u16 patch;
    u16 spare1;
    u16 spare2;
    u8 mac[6];
    u16 mask_set;
    u16 flash_updates;
};
// Unsolicited type 3 body.
struct TARNXMBOX_CanFrame {
    u16 word;
    u16 channel;
    u8 length;
    u8 flags;
    u32 identifier;
    u8 data[TARNXMBOX_CAN_DATA_MAX];
};
// Unsolicited type 5 body, followed by the bytes.
struct TARNXMBOX_UartReceive {
    u16 port;
    u16 count;
};
// Unsolicited type 10 body, followed by the text.
struct TARNXMBOX_MonitorText {
    u16 length;
};
#pragma pack(pop)
static_assert(sizeof(TARNXMBOX_Message) == TARNXMBOX_AREA_SIZE);
static_assert(sizeof(TARNXMBOX_MemoryPayload) == 6);
static_assert(sizeof(TARNXMBOX_CanControlPayload) == 16);
static_assert(sizeof(TARNXMBOX_UartDataPayload) == 4);
static_assert(sizeof(TARNXMBOX_UartControlPayload) == 8);
static_assert(sizeof(TARNXMBOX_ResetPayload) == 2);
static_assert(sizeof(TARNXMBOX_MonitorPayload) == 2);
static_assert(sizeof(TARNXMBOX_VersionReply) == 20);
static_assert(sizeof(TARNXMBOX_CanFrame) == 18);
static_assert(sizeof(TARNXMBOX_UartReceive) == 4);
static_assert(sizeof(TARNXMBOX_MonitorText) == 2);

// Requests. Each takes the mailbox semaphore (not while the firmware is still
// initialising), sends, reads the reply where the type has one and answers
// TARNXMBOX_OK, _UNKNOWN or _FAILED.
// Types 1 and 2: operation 1 read (count bytes into buffer), 2 write (count
// bytes from buffer), 3 erase (buffer may be null). count is cut to 1024.
u16 TARNXMBOX_FlashRequest(u16 operation, u32 address, u32 count, u8* buffer);
u16 TARNXMBOX_EepromRequest(u16 operation, u32 address, u32 count, u8* buffer);
u16 TARNXMBOX_CanControl(u16 reserved0, u8 command, u8 id_width, u16 channel, u32 acceptance_id, u32 receive_id,
                         u16 reserved1);
// length is cut to 1026.
u16 TARNXMBOX_UartDataSend(u16 port, u32 length, const u8* bytes);
u16 TARNXMBOX_UartControl(u8 port, u8 operation, u8 setting1, u8 setting2, u32 value);
u16 TARNXMBOX_BoardResetRequest(u16 argument);
// Operation 1 fills the 92-byte input block; 2 sends the 6-byte output block.
u16 TARNXMBOX_IoDataRequest(u16 operation, u8* block);
// Any output may be null; mac takes 6 bytes.
u16 TARNXMBOX_VersionInfoGet(u16* major, u16* minor, u16* patch, u16* spare1, u16* spare2, u8* mac, u16* mask_set,
                             u16* flash_updates);
// The text (length bytes) is sent with its length rounded up to even (a pad
// byte of 0 when odd), at most 128 bytes.
u16 TARNXMBOX_MonitorTextSend(u32 length, const char* text);
u16 TARNXMBOX_MonitorPoll(void);
// The raw request under every routine above: payload of the type's fixed
// length (may be null when that is 0), then data_length bytes of data.
// Requests that expect a reply are only sent through the routines above.
u16 TARNXMBOX_RequestSend(u16 type, u16 operation, const void* payload, const void* data, u32 data_length);

// Unsolicited messages from the microcontroller (vector 36, HISR "MBOXHISR").
// The hooks run in HISR context and must not wait. nullptr removes one.
typedef void (*TARNXMBOX_CanReceiveHook)(u16 word, u16 channel, u8 flags, u32 identifier, u8 length, const u8* data);
typedef void (*TARNXMBOX_UartReceiveHook)(u16 port, u16 count, const u8* data);
typedef void (*TARNXMBOX_MonitorTextHook)(u16 length, const char* text);
void TARNXMBOX_CanReceiveHookSet(TARNXMBOX_CanReceiveHook routine);
void TARNXMBOX_UartReceiveHookSet(TARNXMBOX_UartReceiveHook routine);
void TARNXMBOX_MonitorTextHookSet(TARNXMBOX_MonitorTextHook routine);

// Name of a mask-set code of the version reply: 0 with the name, or 255 with
// "Unknown".
u16 TARNX_MaskSetNameGet(u16 code, const char** text);

// Diagnostics and tests.
u16 TARNXMBOX_SequenceGet(void);                // the number the next request takes
void TARNXMBOX_SequenceSet(u16 next);
u32 TARNXMBOX_DoorbellCountGet(void);           // requests rung since start-up
const u8* TARNXMBOX_AreaGet(u32 area);   // TARNXMBOX_AREA_*

// ---- Board simulator (the microcontroller's stand-in on the host) --------------------------
// Called after the simulator has written a reply and before the reply is
// checked; a test may alter it (nullptr removes it).
typedef void (*TARNXMBOX_SimReplyHook)(TARNXMBOX_Message* reply);
void TARNXMBOX_SimReplyHookSet(TARNXMBOX_SimReplyHook hook);
// Places an unsolicited message (header with sequence 0, then `length` bytes
// of body) in the unsolicited area and raises the mailbox interrupt.
void TARNXMBOX_SimUnsolicitedPost(u16 type, u16 operation, const void* body, u32 length);

// ==== Board I/O (TARNXIO) ===================================================================
// Accessor of a board I/O group: inputs fill *value, outputs drive it. 0, or
// the failure (the value untouched) when the board could not be read or
// written.
typedef u16 (*TARNX_IoAccessor)(u32* value);
// Conversion of an analog group's raw count (*count, u32) into a value in
// thousandths of a volt, stored as an s32 in the first 4 of the 8 bytes at
// value. *format: low byte 0 becomes 3 ("%y"), anything else but 3 is 45706;
// *units: null or "" becomes "V", anything else but "V" is 45707 (value
// untouched). A null count gives 0.
typedef u16 (*TARNX_Conversion)(void* count, double* value, u32* format, const char** units);
#define TARNX_FORMAT_FIXED 3

// Input block (mailbox, refreshed at most every 50 ms) and board registers.
u16 TARNX_DiGroup0Get(u32* value);
u16 TARNX_DiGroup1Get(u32* value);
u16 TARNX_DiGroup2Get(u32* value);
u16 TARNX_DiGroup3Get(u32* value);
u16 TARNX_DiGroup4Get(u32* value);
u16 TARNX_DiGroup5Get(u32* value);
// DO_Group0: the output block goes out when bits 0-23 change (nothing sent
// otherwise); a failed send keeps the previous block, so the next call retries.
u16 TARNX_DoGroup0Set(u32* value);
u16 TARNX_DoGroup1Set(u32* value);
u16 TARNX_SpareIoGet(u32* value);
u16 TARNX_SpareIoSet(u32* value);
u16 TARNX_GpioDataGet(u32* value);

// Analog groups of the input block: TARNX_<group>Get reads the group's word.
#define TARNX_ANALOG_ACCESSORS(X)                                                                     \
    X(AI_Check_1_5V) X(AI_Check_1_8V) X(AI_Check_2_5VRocket) X(AI_Check_2_5V) X(AI_Check_3_3V)         \
    X(AI_Check_5V) X(AI_Check_12V) X(AI_Check_24V) X(AI_MainBoardTemp) X(AI_Term_Det) X(AI_SpareAN2)   \
    X(AI_SpareAN1) X(AI_Check_P24V_Safe) X(AI_Check_P48V_Safe) X(AI_Check_CA_PHB) X(AI_Check_CA_PHA)   \
    X(AI_DrumMotorCurrent) X(AI_DrumVacuum) X(AI_UDRC_POCNozzPressNF) X(AI_SystemPressure)             \
    X(AI_EngineTemp) X(AI_BallScrewTemp) X(AI_CarriageAmpTemp) X(AI_MD_AN) X(AI_CA_Cos) X(AI_CA_Sin)   \
    X(AI_GroundDetect) X(AI_N12V) X(AI_VRef) X(AI_Vtt) X(AI_5V_I) X(AI_5V_Ref) X(AI_12V_I) X(AI_P24V_I)
#define TARNX_DECLARE_ACCESSOR(group) u16 TARNX_##group##Get(u32* value);
TARNX_ANALOG_ACCESSORS(TARNX_DECLARE_ACCESSOR)
#undef TARNX_DECLARE_ACCESSOR

// Voltage conversions: TARNX_<group>Convert.
#define TARNX_VOLTAGE_CONVERSIONS(X)                                                                  \
    X(AI_Check_1_5V) X(AI_Check_1_8V) X(AI_Check_2_5VRocket) X(AI_Check_2_5V) X(AI_Check_3_3V)         \
    X(AI_Check_5V) X(AI_Check_12V) X(AI_Check_24V) X(AI_Check_P24V_Safe) X(AI_Check_P48V_Safe)         \
    X(AI_GroundDetect) X(AI_VRef) X(AI_Vtt) X(AI_5V_I) X(AI_5V_Ref) X(AI_12V_I) X(AI_P24V_I) X(AI_N12V)
#define TARNX_DECLARE_CONVERSION(group) u16 TARNX_##group##Convert(void* count, double* value, u32* format, const char** units);
TARNX_VOLTAGE_CONVERSIONS(TARNX_DECLARE_CONVERSION)
#undef TARNX_DECLARE_CONVERSION

// One analog group of the input block.
struct TARNX_AnalogGroup {
    const char* name;              // "AI_Check_24V"
    u16 offset;                    // byte offset of its word in the input block
    TARNX_IoAccessor accessor;
    TARNX_Conversion conversion;   // null: no voltage conversion
};
// The table in input-block order; *count receives its length.
const TARNX_AnalogGroup* TARNX_AnalogGroupsGet(u32* count);
// By name (exact); nullptr when unknown.
const TARNX_AnalogGroup* TARNX_AnalogGroupFind(const char* name);

// The shared conversion: value = ((n * count * s + d / 2) / d) * 1000 / s.
u16 TARNX_AdcToMillivolts(void* count, double* value, u32* format, const char** units, u32 numerator, u32 divisor,
                          u32 scale);
// The ADC's full-scale count (4096). Always 0.
u16 TARNX_AdcFullScaleGet(u32* value);
// Main-board temperature in tenths of a degree C.
u16 TARNX_MainBoardTemperatureGet(s16* tenths);
// AI_UDRC_POCNozzPress: dithered low-pass of the nozzle-pressure count, in
// sixteenths of a count.
u16 TARNX_NozzlePressureFilteredGet(u32* value);

// LM83 temperature sensor on the board's I2C controller.
u16 TARNX_Lm83Read(u8 reg, u8* value);
u16 TARNX_Lm83Write(u8 reg, u8 data);
// A write to another device on the same controller.
u16 TARNX_I2cWrite(u8 device, u8 reg, u8 data);
// AI_LM83Temp (register 0, then the alarm status is read to clear it),
// AI_FPGATemp (48), AI_TempDiode1 (1), AI_TempDiode2 (49).
u16 TARNX_Lm83TempGet(u32* value);
u16 TARNX_FpgaTempGet(u32* value);
u16 TARNX_TempDiode1Get(u32* value);
u16 TARNX_TempDiode2Get(u32* value);
// Configuration, alarm limits from parameter 6002, alarm interrupt. 0 or the
// failing parameter read's status.
u16 TARNX_Lm83Initialize(void);
// For the health monitor: 36513 before the set-up ran; else state 1 (normal)
// and the fixed reading 25 degrees C.
u16 TARNX_Lm83HealthInfoGet(u8* state, s16* reading);
// 1 once the over-temperature alarm (HISR "TEMPHISR", vector 43) is set up.
u8 TARNX_Lm83AlarmReadyGet(void);
// Tests: called with every command word given to the I2C controller.
typedef void (*TARNX_I2cObserver)(u32 command);
void TARNX_I2cObserverSet(TARNX_I2cObserver observer);


// ---- Diagnostic console (TARNXDIAG) -------------------------------------------
// The monitor's console: output goes to the diagnostic serial port, to a
// redirection (a telnet session holding the console) or to both (mirror);
// input comes from the port or, while redirected, from a 2048-byte ring that
// the redirection feeds.
#define TARNXDIAG_RING_SIZE 2048
#define TARNXDIAG_PORT_XILINX 0x8035u  // console flag with board UART 53 (start-up)
#define TARNXDIAG_PORT_HCS12 0x8000u   // console flag with microcontroller port 0
#define TARNXDIAG_FEED_PARTIAL 255     // not every byte fitted into the ring
#define TARNXDIAG_ERR_NOTHING_WAITING 36202

// Redirection output routines; a non-zero answer is a failure.
typedef u16 (*TARNXDIAG_CharOutput)(char c);
typedef u16 (*TARNXDIAG_StringOutput)(const char* text);
// Receive callback: called with (buffer, context) each time `count` bytes have
// arrived, then re-armed.
typedef void (*TARNXDIAG_RxCallback)(void* buffer, void* context);

u16 TARNXDIAG_ConsoleOpen(u32 rx_buffer_size, u32 tx_buffer_size);
u16 TARNXDIAG_ConsoleClose(void);
u16 TARNXDIAG_ConsolePutChar(char c);
u16 TARNXDIAG_ConsolePutString(const char* text);
u16 TARNXDIAG_ConsoleWrite(const void* buffer, u32 length, u32* written);
// 0 with the oldest waiting character, TARNXDIAG_ERR_NOTHING_WAITING when none.
u16 TARNXDIAG_ConsoleGetChar(char* c);
// 1 when `key` waits in the console input. Keys read on the way stay waiting,
// in order, for the next TARNXDIAG_ConsoleGetChar (and `key` itself too).
u8 TARNXDIAG_ConsoleKeyWaiting(char key);
u16 TARNXDIAG_ConsoleRxCount(u32* count);
// kind 1: receive-count callback (routine null removes it).
u16 TARNXDIAG_ConsoleRxCallbackSet(u16 kind, u32 count, void* buffer, void* context, TARNXDIAG_RxCallback routine);
// on: output through the two routines and input from the ring; off: back to
// the port. Either way the monitor's console is reopened.
u16 TARNXDIAG_ConsoleRedirect(u8 on, TARNXDIAG_CharOutput char_output, TARNXDIAG_StringOutput string_output);
// Appends bytes to the ring while it has room; *accepted (may be null) tells
// how many. 0, or TARNXDIAG_FEED_PARTIAL when not all fitted. Without a
// redirection the bytes are dropped (all accepted). What the ring holds when a
// redirection ends is still read, before the port.
u16 TARNXDIAG_ConsoleInputFeed(const void* bytes, u32 length, u32* accepted);
// Output and input also go to/come from the port while redirected. Switching
// it on discards the port's pending input.
void TARNXDIAG_MirrorSet(u8 on);
u8 TARNXDIAG_MirrorGet(void);
u16 TARNXDIAG_DiagPortGet(void);
// Changes the diagnostic port and its baud rate (takes effect at the next open).
void TARNXDIAG_DiagPortSet(u16 port, u32 baud);
u32 TARNXDIAG_DiagBaudGet(void);
// The board console watch "USBTMR  " (created by TARNXDIAG_ConsoleOpen on the
// XILINX port): one run of it.
void TARNXDIAG_UsbWatchRun(void);

// ---- Telnet bridge (TARNXTELNET) ----------------------------------------------------------
// Hooks of the head layer for the "Cv2" stream.
typedef void (*TARNXTELNET_HeadTextOutput)(const char* text);
typedef void (*TARNXTELNET_HeadOutputHook)(TARNXTELNET_HeadTextOutput receiver, u32 info);
typedef void (*TARNXTELNET_HeadStateHook)(u8 on);
typedef void (*TARNXTELNET_HeadLineHook)(const char* text, u32 length);
void TARNXTELNET_HeadOutputHookSet(TARNXTELNET_HeadOutputHook routine);
void TARNXTELNET_HeadStateHookSet(TARNXTELNET_HeadStateHook routine);
void TARNXTELNET_HeadLineHookSet(TARNXTELNET_HeadLineHook routine);
// Head download folder "/Download/<kind>": stages 0, 1, 3, 6 remove it, 2 and 5 make it.
void TARNXTELNET_HeadDownloadStart(u32 stage, u32 head_kind);
// Progress of a head download, handle = its flash-burn file id: a percent
// below 100 (in progress), 100 (done), or above 100 an error code (failed,
// reported unsolicited).
void TARNXTELNET_HeadDownloadProgress(u32 handle, u32 value);
// The head layer's download start for a file landed in the head's folder
// (folder, plain file name, progress handle).
// None while the head on line takes no downloads: a landed file then starts nothing.
typedef u16 (*TARNXTELNET_HeadDownloadHook)(const char* folder, const char* name, u32 progress);
void TARNXTELNET_HeadInfoSet(TARNXTELNET_HeadDownloadHook routine);
// An FTP upload ended complete at `path`: a file directly in the head's
// download folder starts a head download with a flash-burn file id.
void TARNXTELNET_FtpFileStored(const char* path);

// ---- Board versions and ADC (used by the product layer) -------------------------
// Fill the version manager's entries of the board's programmable parts and of
// the satellite boards.
void TARNXVERS_VersionsRegister(void);
void TARNXVERS_SatelliteVersionsRegister(void);
// Version bytes of firmware-directory entry 259 (the FPGA configuration
// image): 0, or 36510 when the entry is missing (outputs untouched).
u16 TARNX_FpgaImageVersionGet(u16* major, u16* minor);
// The FPGA logic version from its board register (bits 16-23, 8-15, 0-7).
void TARNX_FpgaLogicVersionGet(u16* major, u16* minor, u16* patch);

// ---- Satellite board memory (TARNXSAT) ----------------------------------------
// Reads (read != 0) or writes count bytes of a satellite board's memory
// through its page (2041), width (2042) and data-window (4096 + unit)
// registers; transfers are serialised. 0, or the first failing register
// access's status.
u16 TARNXSAT_MemoryAccess(u16 board, u32 address, void* buffer, u32 count, u8 read);
// A register read or write on the board's transport: the serial port it
// announced itself on, else the bus. length is in bytes (at most 8).
u16 TARNXSAT_RegisterAccess(u16 board, u16 reg, void* data, u16 length, u8 read);
// Register 2033 (the board's firmware version word).
u16 TARNXSAT_VersionRead(u16 board, u32* value);
// One move of a transfer: n bytes (1, 2, 4 or 8) at an address.
struct TARNXSAT_Move {
    u32 address;
    u16 width;
};
// How a transfer of count bytes at address is split into moves: each n-byte
// move starts at a multiple of n (so that its data-window unit holds exactly
// the bytes asked for). Fills at most max moves; answers how many there are.
u32 TARNXSAT_MovePlan(u32 address, u32 count, TARNXSAT_Move* moves, u32 max);

// ---- Flash-burn manager (TARNXFBMGR) ------------------------------------------
#define TARNXFBMGR_FILES 30
#define TARNXFBMGR_ERR_FILE_ID 45705
#define TARNXFBMGR_STATE_FAILED 1
#define TARNXFBMGR_STATE_IN_PROGRESS 3
#define TARNXFBMGR_STATE_DONE 4
#define TARNXFBMGR_STATE_ACCEPTED 6
void TARNXFBMGR_Initialize(void);
// 0, or 45705 (with its monitor text) for an id outside 1-30.
u16 TARNXFBMGR_StatusUpdate(u16 file_id, u16 state, u16 percent);
void TARNXFBMGR_FileFinish(u16 file_id);
u8 TARNXFBMGR_FileIdValid(u16 file_id);
// Queues a burn of a file: its slot enters the accepted state (6); 45705
// for an invalid id.
u16 TARNXFBMGR_FileAccept(u16 file_id);
// A slot's state and percent; 45705 for an invalid id.
u16 TARNXFBMGR_FileStatusGet(u16 file_id, u16* state, u16* percent);
// The current file index (0-29) and the busy flag.
void TARNXFBMGR_CurrentGet(u16* index, u8* busy);
// (TARNX_ResetReasonSet, TARNX_AdcFullScaleGet, TARNX_MainBoardTemperatureGet: above.)
