// Board I/O accessors: the microcontroller's input block (read through the
// mailbox, kept for 50 ms) and output block, the board's digital registers,
// the analog conversions into millivolts, the main-board temperature and the
// nozzle-pressure filter.
#include <cstring>

#include "Board/PPC/PPC.h"
#include "Board/TARNX/TARNX.h"
#include "Board/TARNX/TARNXPRIV.h"
#include "Core/MON/MON.h"
#include "Core/NUC/NUC.h"
#include "Platform/Kernel/KERNEL.h"

namespace {

// Gives the rest of the firmware the board's inputs and outputs over two paths. Digital groups 0
// to 2 and the analog groups come out of one input block: an accessor calls F_InputBlock, which
// takes the lock, lets F_Refresh fetch a new block when the last attempt is 50 ms old, and copies
// it out. Digital groups 3 to 5, output group 1 and the spare I/O go straight to board registers.
// Output group 0 is sent through the mailbox when it differs from the block last accepted. The
// voltage converters are separate from the reads and turn a raw count into whole millivolts.
constexpr u32 F_REFRESH_US = 50000;
constexpr u32 F_ADC_FULL_SCALE = 4096;

// Offsets of the input block's digital words.
constexpr u32 F_DI_GROUP0 = 78;
// Groups 1 and 2 start one byte above these offsets: their accessors load 32 bits here and shift
// the lowest byte out.
constexpr u32 F_DI_GROUP1 = 82;
constexpr u32 F_DI_GROUP2 = 86;
constexpr u32 F_DI_GROUP2_TOP = 90;
// Output block: +2 u16 bits 0-15 of DO_Group0, +4 u8 bits 16-23.
constexpr u32 F_DO_LOW = 2;
constexpr u32 F_DO_HIGH = 4;

// The input block as last read, with the time and outcome of the last
// attempt. `valid` stays false until a read has succeeded, so nothing is
// ever answered from a block the board never sent.
struct F_InputCache {
    u8 block[TARNXMBOX_INPUT_BLOCK_SIZE];
    u32 time;
    u16 status;
    bool attempted;
    bool valid;
};
// Shared by the block readers and changed by F_Refresh alone, so a caller works on the copy
// F_InputBlock makes.
F_InputCache F_Input = {};
// The output block the board last accepted. TARNX_DoGroup0Set compares against it to leave out
// sends that would change nothing.
u8 F_Output[TARNXMBOX_OUTPUT_BLOCK_SIZE] = {};

// Keeps a refresh and the readers of its block together, so that at most one
// mailbox read happens per 50 ms whoever asks.
NU_SEMAPHORE F_IoSemaphore;
bool F_IoSemaphoreCreated = false;

// False means that nothing was taken: the semaphore does not exist yet, the firmware is still
// initialising, or the caller is not a task and so may not wait. Callers go on in that case and
// pass the result to F_IoUnlock.
bool F_IoLock(void) {
    if (!F_IoSemaphoreCreated || NUC_InitializingGet() != 0 || NU_Current_Task_Pointer() == nullptr) return false;
    return NU_Obtain_Semaphore(&F_IoSemaphore, NU_SUSPEND) == NU_SUCCESS;
}

void F_IoUnlock(bool locked) {
    // Releasing a semaphore that was not obtained would raise its count above 1 and let two tasks
    // in together.
    if (locked) NU_Release_Semaphore(&F_IoSemaphore);
}

// Low byte first, put together byte by byte, so the offset needs no alignment. Bytes 0x34, 0x12
// give 0x1234.
u16 F_Get16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
u32 F_Get32(const u8* p) {
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}

// Brings the cached block up to date (the caller holds the lock).
u16 F_Refresh(void) {
    const u32 now = PPC_MicrosecondsGet();
    // A failed attempt is kept for 50 ms as well: callers within that time get the stored failure
    // at once and do not each wait for a mailbox timeout.
    if (F_Input.attempted && PPC_ElapsedTime(F_Input.time, now, 0) < F_REFRESH_US) return F_Input.status;
    // Read into a separate buffer, so a failed exchange leaves the last good block as it was.
    u8 fresh[TARNXMBOX_INPUT_BLOCK_SIZE];
    u16 status = TARNXMBOX_IoDataRequest(TARNXMBOX_OP_READ, fresh);
    // The age counts from before the exchange, so the time the mailbox takes is part of the 50 ms.
    F_Input.time = now;
    F_Input.attempted = true;
    if (status == 0) {
        std::memcpy(F_Input.block, fresh, sizeof fresh);
        F_Input.valid = true;
    } else {
        MON_StringPrint("\nWARNING: Failure reading HCS12 input data \n");
        status = TARNX_FAILED;
    }
    F_Input.status = status;
    return status;
}

// Copies the block as of now into `out`; the failure when there is none.
u16 F_InputBlock(u8* out) {
    const bool locked = F_IoLock();
    u16 status = F_Refresh();
    if (status == 0 && !F_Input.valid) status = TARNX_FAILED;
    // Copied while the lock is still held; otherwise another task's refresh could change the block
    // halfway through the copy.
    if (status == 0) std::memcpy(out, F_Input.block, sizeof F_Input.block);
    F_IoUnlock(locked);
    return status;
}

// One 16-bit word of the block, widened to 32 bits. On failure *value is left alone. The offset is
// not checked, so offset + 2 must stay within TARNXMBOX_INPUT_BLOCK_SIZE.
u16 F_WordGet(u32 offset, u32* value) {
    u8 block[TARNXMBOX_INPUT_BLOCK_SIZE];
    const u16 status = F_InputBlock(block);
    if (status != 0) return status;
    if (value != nullptr) *value = F_Get16(block + offset);
    return 0;
}

// Rounds to the nearest 1/scale volt, then turns that into millivolts. For 24595/510976 at scale
// 100, a count of 1000 gives (2459500000 + 255488) / 510976 = 4813, so 48130 mV. A scale of 100
// therefore moves in steps of 10 mV. The divisor and scale must not be 0; TARNX_AdcToMillivolts
// checks both.
u64 F_Millivolts(u32 count, u32 numerator, u32 divisor, u32 scale) {
    // Wide enough for any count the converter can give: the 32-bit product
    // overflowed from about 1746 counts up on the 48 V row.
    const u64 rounded = (static_cast<u64>(numerator) * count * scale + divisor / 2) / divisor;
    return rounded * 1000u / scale;
}

// The double serves as 8 bytes of storage: the integer goes into the first four and the rest are
// zero. Reading it as a floating-point number gives nonsense; copy an s32 back out, as
// TARNX_AI_N12VConvert does.
void F_ValueStore(double* value, s32 thousandths) {
    if (value == nullptr) return;
    u8 bytes[8] = {};
    std::memcpy(bytes, &thousandths, sizeof thousandths);
    std::memcpy(value, bytes, sizeof bytes);
}

// Format and units of a voltage conversion; 0 when they are "%y" and volts.
u16 F_FormatCheck(u32* format, const char** units) {
    if (format != nullptr) {
        if ((*format & 0xFFu) == 0) *format |= TARNX_FORMAT_FIXED;
        if ((*format & 0xFFu) != TARNX_FORMAT_FIXED) return TARNX_ERR_FORMAT;
    }
    if (units != nullptr) {
        if (*units == nullptr || (*units)[0] == '\0') *units = "V";
        if (std::strcmp(*units, "V") != 0) return TARNX_ERR_UNITS;
    }
    return 0;
}

// Nozzle-pressure filter.
u16 F_FilterState = 0;
// True until the first successful reading, which seeds the filter.
bool F_FilterFirst = true;
u32 F_Dither = 0;

}  // namespace

void TARNXIO_Initialize(void) {
    // A repeated call must not create the semaphore again, as tasks may already be waiting on it.
    if (F_IoSemaphoreCreated) return;
    F_IoSemaphoreCreated = NU_Create_Semaphore(&F_IoSemaphore, "TARNXIO", 1, NU_FIFO) == NU_SUCCESS;
}

// ---- Digital groups ---------------------------------------------------------------------

u16 TARNX_DiGroup0Get(u32* value) {
    u8 block[TARNXMBOX_INPUT_BLOCK_SIZE];
    const u16 status = F_InputBlock(block);
    if (status == 0 && value != nullptr) *value = F_Get32(block + F_DI_GROUP0);
    return status;
}

u16 TARNX_DiGroup1Get(u32* value) {
    u8 block[TARNXMBOX_INPUT_BLOCK_SIZE];
    const u16 status = F_InputBlock(block);
    // Bytes 83 to 85 of the block, as a 24-bit value with byte 83 lowest.
    if (status == 0 && value != nullptr) *value = F_Get32(block + F_DI_GROUP1) >> 8;
    return status;
}

// Bytes 87 to 89 give bits 0-23. Byte 90 lies beyond the 32-bit load and is added as bits 24-31.
u16 TARNX_DiGroup2Get(u32* value) {
    u8 block[TARNXMBOX_INPUT_BLOCK_SIZE];
    const u16 status = F_InputBlock(block);
    if (status == 0 && value != nullptr)
        *value = (F_Get32(block + F_DI_GROUP2) >> 8) | (static_cast<u32>(block[F_DI_GROUP2_TOP]) << 24);
    return status;
}

// Read from the board register at the time of the call, with no mailbox, cache or lock, so it
// can't fail and may be newer than groups 0 to 2. The low 16 bits are the group; groups 4 and 5
// work the same way.
u16 TARNX_DiGroup3Get(u32* value) {
    if (value != nullptr) *value = LCA_RegRead32(TARNX_BoardRegister(TARNX_REG_DI_GROUP3)) & 0xFFFFu;
    return 0;
}

u16 TARNX_DiGroup4Get(u32* value) {
    if (value != nullptr) *value = LCA_RegRead32(TARNX_BoardRegister(TARNX_REG_DI_GROUP4)) & 0xFFFFu;
    return 0;
}

u16 TARNX_DiGroup5Get(u32* value) {
    if (value != nullptr) *value = LCA_RegRead32(TARNX_BoardRegister(TARNX_REG_DI_GROUP5)) & 0xFFFFu;
    return 0;
}

// Sends bits 0-23 of *value; bits 24-31 are ignored. 0x00123456 puts 0x56, 0x34 and 0x12 into
// bytes 2, 3 and 4. The lock is held from the comparison to the update of F_Output, so two setters
// can't both start from the same old block.
u16 TARNX_DoGroup0Set(u32* value) {
    if (value == nullptr) return TARNX_FAILED;
    const bool locked = F_IoLock();
    u8 block[TARNXMBOX_OUTPUT_BLOCK_SIZE];
    std::memcpy(block, F_Output, sizeof block);
    bool changed = false;
    const u16 low = static_cast<u16>(*value & 0xFFFFu);
    if (low != F_Get16(block + F_DO_LOW)) {
        block[F_DO_LOW] = static_cast<u8>(low);
        block[F_DO_LOW + 1] = static_cast<u8>(low >> 8);
        changed = true;
    }
    const u8 high = static_cast<u8>((*value >> 16) & 0xFFu);
    if (high != block[F_DO_HIGH]) {
        block[F_DO_HIGH] = high;
        changed = true;
    }
    u16 status = 0;
    if (changed) {
        status = TARNXMBOX_IoDataRequest(TARNXMBOX_OP_WRITE, block);
        if (status == 0) {
            // The block holds what the board has; a failed send leaves it, so
            // that the same value is sent again next time.
            std::memcpy(F_Output, block, sizeof block);
        } else {
            MON_StringPrint("\nWARNING: Failure writing HCS12 output data\n");
            status = TARNX_FAILED;
        }
    }
    F_IoUnlock(locked);
    return status;
}

u16 TARNX_DoGroup1Set(u32* value) {
    if (value == nullptr) return TARNX_FAILED;
    LCA_RegWrite32(TARNX_BoardRegister(TARNX_REG_DO_GROUP1), *value & 0xFFFFu);
    return 0;
}

u16 TARNX_SpareIoGet(u32* value) {
    if (value != nullptr) *value = LCA_RegRead32(TARNX_BoardRegister(TARNX_REG_SPARE_IO));
    return 0;
}

u16 TARNX_SpareIoSet(u32* value) {
    if (value == nullptr) return TARNX_FAILED;
    LCA_RegWrite32(TARNX_BoardRegister(TARNX_REG_SPARE_IO), *value);
    return 0;
}

// Reads back the control register, the one TARNX_EarlyInitialize sets to 0.
u16 TARNX_GpioDataGet(u32* value) {
    if (value != nullptr) *value = LCA_RegRead32(TARNX_BoardRegister(TARNX_REG_CONTROL));
    return 0;
}

// ---- Analog groups -------------------------------------------------------------------------

#define F_ANALOG_ACCESSOR(group, offset) \
    u16 TARNX_##group##Get(u32* value) { return F_WordGet(offset, value); }
// The offsets appear again in F_AnalogGroups and have to be changed in both places. AI_DrumVacuum
// and AI_UDRC_POCNozzPressNF share offset 36, so they return the same word.
F_ANALOG_ACCESSOR(AI_Check_1_5V, 2)
F_ANALOG_ACCESSOR(AI_Check_1_8V, 4)
F_ANALOG_ACCESSOR(AI_Check_2_5VRocket, 6)
F_ANALOG_ACCESSOR(AI_Check_2_5V, 8)
F_ANALOG_ACCESSOR(AI_Check_3_3V, 10)
F_ANALOG_ACCESSOR(AI_Check_5V, 12)
F_ANALOG_ACCESSOR(AI_Check_12V, 14)
F_ANALOG_ACCESSOR(AI_Check_24V, 16)
F_ANALOG_ACCESSOR(AI_MainBoardTemp, 18)
F_ANALOG_ACCESSOR(AI_Term_Det, 20)
F_ANALOG_ACCESSOR(AI_SpareAN2, 22)
F_ANALOG_ACCESSOR(AI_SpareAN1, 24)
F_ANALOG_ACCESSOR(AI_Check_P24V_Safe, 26)
F_ANALOG_ACCESSOR(AI_Check_P48V_Safe, 28)
F_ANALOG_ACCESSOR(AI_Check_CA_PHB, 30)
F_ANALOG_ACCESSOR(AI_Check_CA_PHA, 32)
F_ANALOG_ACCESSOR(AI_DrumMotorCurrent, 34)
F_ANALOG_ACCESSOR(AI_DrumVacuum, 36)
F_ANALOG_ACCESSOR(AI_UDRC_POCNozzPressNF, 36)
F_ANALOG_ACCESSOR(AI_SystemPressure, 38)
F_ANALOG_ACCESSOR(AI_EngineTemp, 44)
F_ANALOG_ACCESSOR(AI_BallScrewTemp, 46)
F_ANALOG_ACCESSOR(AI_CarriageAmpTemp, 48)
F_ANALOG_ACCESSOR(AI_MD_AN, 50)
F_ANALOG_ACCESSOR(AI_CA_Cos, 52)
F_ANALOG_ACCESSOR(AI_CA_Sin, 54)
F_ANALOG_ACCESSOR(AI_GroundDetect, 62)
F_ANALOG_ACCESSOR(AI_N12V, 64)
F_ANALOG_ACCESSOR(AI_VRef, 66)
F_ANALOG_ACCESSOR(AI_Vtt, 68)
F_ANALOG_ACCESSOR(AI_5V_I, 70)
F_ANALOG_ACCESSOR(AI_5V_Ref, 72)
F_ANALOG_ACCESSOR(AI_12V_I, 74)
F_ANALOG_ACCESSOR(AI_P24V_I, 76)
#undef F_ANALOG_ACCESSOR

u16 TARNX_AdcToMillivolts(void* count, double* value, u32* format, const char** units, u32 numerator, u32 divisor,
                          u32 scale) {
    // Checked before anything is stored: on a format or units error *value keeps its old content.
    const u16 status = F_FormatCheck(format, units);
    if (status != 0) return status;
    // A missing count is not an error: it stores 0 and reports success.
    if (count == nullptr) {
        F_ValueStore(value, 0);
        return 0;
    }
    if (divisor == 0 || scale == 0) return TARNX_ERR_FORMAT;
    u32 raw = 0;
    // The count must point to a full 32-bit value, as the Get accessors store it; a pointer to a
    // 16-bit variable would bring in two foreign bytes.
    std::memcpy(&raw, count, sizeof raw);
    F_ValueStore(value, static_cast<s32>(F_Millivolts(raw, numerator, divisor, scale)));
    return 0;
}

// The arguments are numerator, divisor and scale: volts = count * n / d, rounded to 1/s volt. With
// 5, 512, 1000 a count of 512 gives 5000 mV.
#define F_VOLTAGE_CONVERSION(group, n, d, s)                                                    \
    u16 TARNX_##group##Convert(void* count, double* value, u32* format, const char** units) { \
        return TARNX_AdcToMillivolts(count, value, format, units, n, d, s);                   \
    }
F_VOLTAGE_CONVERSION(AI_Check_1_5V, 5, 1024, 1000)
F_VOLTAGE_CONVERSION(AI_Check_1_8V, 5, 1024, 1000)
F_VOLTAGE_CONVERSION(AI_Check_2_5VRocket, 5, 1024, 1000)
F_VOLTAGE_CONVERSION(AI_Check_2_5V, 5, 1024, 1000)
F_VOLTAGE_CONVERSION(AI_Check_3_3V, 5, 1024, 1000)
F_VOLTAGE_CONVERSION(AI_Check_5V, 5, 512, 1000)
F_VOLTAGE_CONVERSION(AI_Check_12V, 15, 512, 1000)
F_VOLTAGE_CONVERSION(AI_Check_24V, 12495, 510976, 100)
F_VOLTAGE_CONVERSION(AI_Check_P24V_Safe, 12495, 510976, 100)
F_VOLTAGE_CONVERSION(AI_Check_P48V_Safe, 24595, 510976, 100)
F_VOLTAGE_CONVERSION(AI_GroundDetect, 5, 4096, 1000)
F_VOLTAGE_CONVERSION(AI_VRef, 5, 4096, 1000)
F_VOLTAGE_CONVERSION(AI_Vtt, 5, 4096, 1000)
F_VOLTAGE_CONVERSION(AI_5V_I, 5, 2048, 1000)
F_VOLTAGE_CONVERSION(AI_5V_Ref, 5, 2048, 1000)
F_VOLTAGE_CONVERSION(AI_12V_I, 15, 2048, 1000)
F_VOLTAGE_CONVERSION(AI_P24V_I, 1235, 192512, 100)
#undef F_VOLTAGE_CONVERSION

// The -12 V rail is measured against the 5 V rail: its own reading less five
// times the 5 V reading.
u16 TARNX_AI_N12VConvert(void* count, double* value, u32* format, const char** units) {
    // A local result, since the caller's value must receive the difference and not this
    // intermediate reading.
    double own_value = 0;
    u16 status = TARNX_AdcToMillivolts(count, &own_value, format, units, 30, 4096, 1000);
    double five_value = 0;
    if (status == 0) {
        u32 five_count = 0;
        // The 5 V count is fetched here and not passed in, so this conversion can also fail with a
        // mailbox error, and the count may come from a later block than the caller's.
        status = TARNX_AI_Check_5VGet(&five_count);
        if (status == 0) status = TARNX_AdcToMillivolts(&five_count, &five_value, format, units, 5, 512, 1000);
    }
    if (status != 0) {
        F_ValueStore(value, 0);
        return status;
    }
    s32 own = 0;
    s32 five = 0;
    std::memcpy(&own, &own_value, sizeof own);
    std::memcpy(&five, &five_value, sizeof five);
    // With own = 13000 and five = 5000 the result is 13000 - 25000 = -12000 mV. The subtraction is
    // done unsigned because signed overflow would be undefined.
    F_ValueStore(value, static_cast<s32>(static_cast<u32>(own) - 5u * static_cast<u32>(five)));
    return 0;
}

namespace {
// Name, block offset, reader and converter. A null converter means that the group has a raw count
// alone, so test it before calling.
const TARNX_AnalogGroup F_AnalogGroups[] = {
    {"AI_Check_1_5V", 2, TARNX_AI_Check_1_5VGet, TARNX_AI_Check_1_5VConvert},
    {"AI_Check_1_8V", 4, TARNX_AI_Check_1_8VGet, TARNX_AI_Check_1_8VConvert},
    {"AI_Check_2_5VRocket", 6, TARNX_AI_Check_2_5VRocketGet, TARNX_AI_Check_2_5VRocketConvert},
    {"AI_Check_2_5V", 8, TARNX_AI_Check_2_5VGet, TARNX_AI_Check_2_5VConvert},
    {"AI_Check_3_3V", 10, TARNX_AI_Check_3_3VGet, TARNX_AI_Check_3_3VConvert},
    {"AI_Check_5V", 12, TARNX_AI_Check_5VGet, TARNX_AI_Check_5VConvert},
    {"AI_Check_12V", 14, TARNX_AI_Check_12VGet, TARNX_AI_Check_12VConvert},
    {"AI_Check_24V", 16, TARNX_AI_Check_24VGet, TARNX_AI_Check_24VConvert},
    {"AI_MainBoardTemp", 18, TARNX_AI_MainBoardTempGet, nullptr},
    {"AI_Term_Det", 20, TARNX_AI_Term_DetGet, nullptr},
    {"AI_SpareAN2", 22, TARNX_AI_SpareAN2Get, nullptr},
    {"AI_SpareAN1", 24, TARNX_AI_SpareAN1Get, nullptr},
    {"AI_Check_P24V_Safe", 26, TARNX_AI_Check_P24V_SafeGet, TARNX_AI_Check_P24V_SafeConvert},
    {"AI_Check_P48V_Safe", 28, TARNX_AI_Check_P48V_SafeGet, TARNX_AI_Check_P48V_SafeConvert},
    {"AI_Check_CA_PHB", 30, TARNX_AI_Check_CA_PHBGet, nullptr},
    {"AI_Check_CA_PHA", 32, TARNX_AI_Check_CA_PHAGet, nullptr},
    {"AI_DrumMotorCurrent", 34, TARNX_AI_DrumMotorCurrentGet, nullptr},
    {"AI_DrumVacuum", 36, TARNX_AI_DrumVacuumGet, nullptr},
    {"AI_UDRC_POCNozzPressNF", 36, TARNX_AI_UDRC_POCNozzPressNFGet, nullptr},
    {"AI_SystemPressure", 38, TARNX_AI_SystemPressureGet, nullptr},
    {"AI_EngineTemp", 44, TARNX_AI_EngineTempGet, nullptr},
    {"AI_BallScrewTemp", 46, TARNX_AI_BallScrewTempGet, nullptr},
    {"AI_CarriageAmpTemp", 48, TARNX_AI_CarriageAmpTempGet, nullptr},
    {"AI_MD_AN", 50, TARNX_AI_MD_ANGet, nullptr},
    {"AI_CA_Cos", 52, TARNX_AI_CA_CosGet, nullptr},
    {"AI_CA_Sin", 54, TARNX_AI_CA_SinGet, nullptr},
    {"AI_GroundDetect", 62, TARNX_AI_GroundDetectGet, TARNX_AI_GroundDetectConvert},
    {"AI_N12V", 64, TARNX_AI_N12VGet, TARNX_AI_N12VConvert},
    {"AI_VRef", 66, TARNX_AI_VRefGet, TARNX_AI_VRefConvert},
    {"AI_Vtt", 68, TARNX_AI_VttGet, TARNX_AI_VttConvert},
    {"AI_5V_I", 70, TARNX_AI_5V_IGet, TARNX_AI_5V_IConvert},
    {"AI_5V_Ref", 72, TARNX_AI_5V_RefGet, TARNX_AI_5V_RefConvert},
    {"AI_12V_I", 74, TARNX_AI_12V_IGet, TARNX_AI_12V_IConvert},
    {"AI_P24V_I", 76, TARNX_AI_P24V_IGet, TARNX_AI_P24V_IConvert},
};
}  // namespace

const TARNX_AnalogGroup* TARNX_AnalogGroupsGet(u32* count) {
    if (count != nullptr) *count = static_cast<u32>(sizeof F_AnalogGroups / sizeof F_AnalogGroups[0]);
    return F_AnalogGroups;
}

// Exact, case-sensitive match. An unknown or null name gives null; a found entry is static and
// stays valid.
const TARNX_AnalogGroup* TARNX_AnalogGroupFind(const char* name) {
    if (name == nullptr) return nullptr;
    for (const TARNX_AnalogGroup& g : F_AnalogGroups)
        if (std::strcmp(g.name, name) == 0) return &g;
    return nullptr;
}

u16 TARNX_AdcFullScaleGet(u32* value) {
    if (value != nullptr) *value = F_ADC_FULL_SCALE;
    return 0;
}

u16 TARNX_MainBoardTemperatureGet(s16* tenths) {
    u32 count = 0;
    const u16 status = TARNX_AI_MainBoardTempGet(&count);
    if (status != 0) return status;
    // A count of 512 gives 0.5 * 92.15 - 9.92 = 36.155 degrees, stored as 361 tenths. The cast
    // cuts towards zero, so a count of 0 gives -99 and not -100.
    const double degrees = (static_cast<double>(count) / 1024.0) * 92.15 - 9.92;
    if (tenths != nullptr) *tenths = static_cast<s16>(degrees * 10.0);
    return 0;
}

// A low-pass filter that moves one step per successful call, so its speed depends on how often it
// is called. A failed read leaves the filter state untouched.
u16 TARNX_NozzlePressureFilteredGet(u32* value) {
    u32 raw = 0;
    const u16 status = TARNX_AI_UDRC_POCNozzPressNFGet(&raw);
    if (status != 0) return status;
    // Moves a 12-bit count to the top of 16 bits: 4095 becomes 65520. The filtered result is on
    // this larger scale too, 16 times the raw count.
    const u16 input = static_cast<u16>(raw << 4);
    if (F_FilterFirst) {
        F_FilterFirst = false;
        // Starting at the first reading spares the output a slow climb from 0.
        F_FilterState = input;
    } else {
        F_Dither = F_Dither * 1664525u + 1013904223u;
        // The weights add up to 65536, so the shift by 16 divides by their sum: about 95% old
        // state and 5% new input. From state 0, an input of 16000 gives 51136000 / 65536, thus 780
        // or 781 depending on the dither. The dither stands in for the lost fraction, so small
        // differences still move the state over time. The largest sum, 65536 * 65535 + 65535,
        // shifts down to 65535 and still fits.
        const u64 sum = 62340ull * F_FilterState + 3196ull * input + (F_Dither & 0xFFFFu);
        F_FilterState = static_cast<u16>(sum >> 16);
    }
    if (value != nullptr) *value = F_FilterState;
    return 0;
}
