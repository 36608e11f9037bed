// The LM83 temperature sensor behind the board's I2C controller, as the
// controller and the device answer a command word: reads give the device
// register's byte in bits 24-31, writes land in the device's registers (the
// LM83 has separate write addresses for its limits), and every command
// completes at once. Temperatures start at 0 and tests can force others; a
// forced temperature above a high limit latches the status bits and raises
// the alarm interrupt while the alarm is armed.
#include <atomic>

#include "Board/TARNX/TARNX.h"
#include "Board/TARNX/TARNXPRIV.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

constexpr u32 F_DONE = 0x400;
constexpr u32 F_KIND_MASK = 0xFFFF;
constexpr u32 F_LM83_READ = 0x060B;
constexpr u32 F_LM83_WRITE = 0x0609;

// Read addresses of the device's registers.
constexpr u8 F_LOCAL = 0x00, F_REMOTE1 = 0x01, F_STATUS1 = 0x02, F_CONFIG = 0x03;
constexpr u8 F_LOCAL_HIGH = 0x05, F_REMOTE1_HIGH = 0x07, F_REMOTE2 = 0x30, F_REMOTE3 = 0x31;
constexpr u8 F_STATUS2 = 0x35, F_REMOTE2_HIGH = 0x38, F_REMOTE3_HIGH = 0x3A, F_TCRIT = 0x42;

// Write address -> read address of the writable registers.
struct F_WriteMap {
    u8 write;
    u8 read;
};
constexpr F_WriteMap F_WRITES[] = {
    {0x09, F_CONFIG}, {0x0B, F_LOCAL_HIGH}, {0x0D, F_REMOTE1_HIGH}, {0x50, F_REMOTE2_HIGH},
    {0x52, F_REMOTE3_HIGH}, {0x5A, F_TCRIT},
};

// Power-on values: high limits 127, critical limit 100 degrees C.
struct F_Device {
    std::atomic<u8> regs[256];
    F_Device() {
        for (auto& r : regs) r.store(0);
        regs[F_LOCAL_HIGH] = 127;
        regs[F_REMOTE1_HIGH] = 127;
        regs[F_REMOTE2_HIGH] = 127;
        regs[F_REMOTE3_HIGH] = 127;
        regs[F_TCRIT] = 100;
    }
};
F_Device F_Lm83;

// Temperature register -> {high-limit register, status register, status bit}.
struct F_Sense {
    u8 temp;
    u8 high;
    u8 status;
    u8 high_bit;
    u8 crit_bit;
};
constexpr F_Sense F_SENSES[] = {
    {F_LOCAL, F_LOCAL_HIGH, F_STATUS1, 0x40, 0x01},
    {F_REMOTE1, F_REMOTE1_HIGH, F_STATUS1, 0x10, 0x02},
    {F_REMOTE2, F_REMOTE2_HIGH, F_STATUS2, 0x10, 0x02},
    {F_REMOTE3, F_REMOTE3_HIGH, F_STATUS2, 0x40, 0x01},
};

s8 F_Signed(u8 value) { return static_cast<s8>(value); }

// Latches the status bits of every reading above its limits; true when one
// was newly latched.
bool F_Compare(void) {
    bool raised = false;
    for (const F_Sense& s : F_SENSES) {
        const s8 temp = F_Signed(F_Lm83.regs[s.temp].load());
        u8 bits = 0;
        if (temp > F_Signed(F_Lm83.regs[s.high].load())) bits |= s.high_bit;
        if (temp > F_Signed(F_Lm83.regs[F_TCRIT].load())) bits |= s.crit_bit;
        const u8 before = F_Lm83.regs[s.status].fetch_or(bits);
        if ((before | bits) != before) raised = true;
    }
    return raised;
}

}  // namespace

void TARNXLM83SIM_Command(volatile u32* reg) {
    const u32 command = *reg;
    const u8 address = static_cast<u8>(command >> 16);
    u32 answer = command | F_DONE;
    switch (command & F_KIND_MASK) {
        case F_LM83_READ: {
            u8 value = F_Lm83.regs[address].load();
            // The status registers clear on read, then latch again while a
            // reading is still above its limit.
            if (address == F_STATUS1 || address == F_STATUS2) {
                value = F_Lm83.regs[address].exchange(0);
                F_Compare();
            }
            answer = (answer & 0x00FFFFFFu) | (static_cast<u32>(value) << 24);
            break;
        }
        case F_LM83_WRITE:
            for (const F_WriteMap& w : F_WRITES)
                if (w.write == address) F_Lm83.regs[w.read] = static_cast<u8>(command >> 24);
            F_Compare();
            break;
        default: break;
    }
    *reg = answer;
}

void TARNX_Lm83SimTemperatureSet(u8 reg, s8 celsius) {
    F_Lm83.regs[reg] = static_cast<u8>(celsius);
    if (F_Compare() && TARNX_Lm83AlarmReadyGet() != 0) KRN_InterruptRaise(TARNX_VECTOR_LM83, 0);
}

u8 TARNX_Lm83SimRegisterGet(u8 reg) { return F_Lm83.regs[reg].load(); }
