// The LM83 temperature sensor on the board's I2C controller: register
// transactions, the temperature accessors, the alarm limits and the
// over-temperature alarm. The simulated controller is a plain register that
// keeps the word last written: every command word carries the completion bit
// and no data byte, so each transaction completes at once and every LM83
// register reads 0.
#include "Board/PPC/PPC.h"
#include "Board/TARNX/TARNX.h"
#include "Board/TARNX/TARNXPRIV.h"
#include "Core/MON/MON.h"
#include "Core/PRM/PRM.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KERNEL.h"

namespace {

constexpr u32 F_DONE = 0x400;               // transaction complete
constexpr u32 F_LM83_READ = 0x060B;
constexpr u32 F_LM83_WRITE = 0x0609;
constexpr u32 F_OTHER_WRITE = 0x0601;
constexpr u32 F_LM83_IDLE = 0x0408;
constexpr u32 F_OTHER_IDLE = 0x0400;
constexpr u32 F_ALARM_ARMED = 8;
// A transaction takes well under a millisecond; a controller that has not
// finished after this long never will.
constexpr u32 F_POLL_TIMEOUT_US = 10000;
constexpr u32 F_POLL_LIMIT = 1000000;

constexpr u8 F_REG_LOCAL_TEMP = 0;
constexpr u8 F_REG_REMOTE1_TEMP = 1;
constexpr u8 F_REG_STATUS1 = 2;
constexpr u8 F_REG_CONFIG = 9;
constexpr u8 F_REG_REMOTE2_TEMP = 48;
constexpr u8 F_REG_REMOTE3_TEMP = 49;
constexpr u8 F_REG_STATUS2 = 53;
constexpr u8 F_CONFIG_VALUE = 60;
constexpr u8 F_LIMIT_REGS[4] = {11, 80, 13, 82};

constexpr u32 F_HISR_STACK_SIZE = 2048;
// What the health monitor is told once the sensor is set up.
constexpr u8 F_HEALTH_NORMAL = 1;
constexpr s16 F_HEALTH_READING = 25;

TARNX_I2cObserver F_Observer = nullptr;
bool F_Found = false;
bool F_AlarmReady = false;
NU_HISR F_TempHisr;

volatile u32* F_I2c(void) { return TARNX_BoardRegister(TARNX_REG_I2C); }

// One transaction: the command word, the completion poll, the byte read back
// (bits 24-31), then the controller's idle word.
u16 F_Transaction(u32 command, u32 idle, u8* data) {
    if (F_Observer != nullptr) F_Observer(command);
    LCA_RegWrite32(F_I2c(), command);
    const u32 start = PPC_MicrosecondsGet();
    u32 word = LCA_RegRead32(F_I2c());
    for (u32 polls = 0; (word & F_DONE) == 0; ++polls) {
        if (polls >= F_POLL_LIMIT || PPC_ElapsedTime(start, PPC_MicrosecondsGet(), 0) >= F_POLL_TIMEOUT_US) {
            LCA_RegWrite32(F_I2c(), idle);
            return TARNX_FAILED;
        }
        word = LCA_RegRead32(F_I2c());
    }
    if (data != nullptr) *data = static_cast<u8>(word >> 24);
    LCA_RegWrite32(F_I2c(), idle);
    return 0;
}

u16 F_TempGet(u8 reg, u32* value) {
    u8 data = 0;
    const u16 status = TARNX_Lm83Read(reg, &data);
    if (status == 0 && value != nullptr) *value = data;
    return status;
}

// Reading both status registers clears the alarm.
void F_AlarmStatusClear(void) {
    u8 ignored = 0;
    (void)TARNX_Lm83Read(F_REG_STATUS1, &ignored);
    (void)TARNX_Lm83Read(F_REG_STATUS2, &ignored);
}

VOID F_TempHisrEntry(VOID) {
    F_AlarmStatusClear();
    MON_Printf("\n*** Attention: LM83 Temperatuers Are Too High!!!\n");
}

VOID F_TempLisr(INT) {
    LCA_RegWrite32(F_I2c(), F_LM83_IDLE);
    NU_Activate_HISR(&F_TempHisr);
}

}  // namespace

u16 TARNX_Lm83Read(u8 reg, u8* value) {
    return F_Transaction((static_cast<u32>(reg) << 16) + F_LM83_READ, F_LM83_IDLE, value);
}

u16 TARNX_Lm83Write(u8 reg, u8 data) {
    return F_Transaction((static_cast<u32>(reg) << 16) + (static_cast<u32>(data) << 24) + F_LM83_WRITE, F_LM83_IDLE,
                         nullptr);
}

u16 TARNX_I2cWrite(u8 device, u8 reg, u8 data) {
    const u32 command =
        (static_cast<u32>(device) << 5) | (static_cast<u32>(reg) << 16) | (static_cast<u32>(data) << 24) | F_OTHER_WRITE;
    return F_Transaction(command, F_OTHER_IDLE, nullptr);
}

u16 TARNX_Lm83TempGet(u32* value) {
    const u16 status = F_TempGet(F_REG_LOCAL_TEMP, value);
    F_AlarmStatusClear();
    return status;
}

u16 TARNX_FpgaTempGet(u32* value) { return F_TempGet(F_REG_REMOTE2_TEMP, value); }
u16 TARNX_TempDiode1Get(u32* value) { return F_TempGet(F_REG_REMOTE1_TEMP, value); }
u16 TARNX_TempDiode2Get(u32* value) { return F_TempGet(F_REG_REMOTE3_TEMP, value); }

u16 TARNX_Lm83Initialize(void) {
    F_Found = true;
    (void)TARNX_Lm83Write(F_REG_CONFIG, F_CONFIG_VALUE);
    for (u16 i = 0; i < 4; ++i) {
        u32 limit = 0;
        const u16 status = PRM_KeyRead(TARNX_KEY_TEMP_THRESHOLD, 0, i, &limit);
        if (status != 0) return status;
        (void)TARNX_Lm83Write(F_LIMIT_REGS[i], static_cast<u8>(limit));
    }
    if (F_AlarmReady) return 0;

    void* stack = nullptr;
    UTL_BufferFalloc(&stack, F_HISR_STACK_SIZE, NU_NO_SUSPEND, 0xAA);
    if (stack == nullptr || NU_Create_HISR(&F_TempHisr, "TEMPHISR", F_TempHisrEntry, 1, stack, F_HISR_STACK_SIZE) !=
                                NU_SUCCESS)
        return TARNX_ERR_TEMP_SENSOR_INIT;
    NU_LISR old = nullptr;
    if (NU_Register_LISR(TARNX_VECTOR_LM83, F_TempLisr, &old) != NU_SUCCESS) return TARNX_ERR_TEMP_SENSOR_INIT;
    F_AlarmReady = true;
    TARNX_InterruptEnable(TARNX_INT_LM83);
    LCA_RegWrite32(F_I2c(), F_ALARM_ARMED);
    return 0;
}

u16 TARNX_Lm83HealthInfoGet(u8* state, s16* reading) {
    if (!F_Found) return TARNX_ERR_TEMP_SENSOR_INIT;
    if (state != nullptr) *state = F_HEALTH_NORMAL;
    if (reading != nullptr) *reading = F_HEALTH_READING;
    return 0;
}

void TARNX_I2cObserverSet(TARNX_I2cObserver observer) { F_Observer = observer; }

u8 TARNX_Lm83AlarmReadyGet(void) { return F_AlarmReady ? 1 : 0; }
