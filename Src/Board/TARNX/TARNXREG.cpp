// The board's registers: the register-access routines every driver goes
// through, the simulated register block and mailbox RAM they reach on the
// host, the control and interrupt registers, the one-second board clock, the
// shared empty hook, the interrupt lock pair and the reset reason.
#include <sys/mman.h>

#include <atomic>
#include <ctime>

#include "Board/LCA/LCA.h"
#include "Board/TARNX/TARNX.h"
#include "Board/TARNX/TARNXPRIV.h"
#include "Core/MOP/MOP.h"
#include "Platform/Kernel/KERNEL.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace {

constexpr std::size_t F_WINDOW_SIZE = 0x10000;
static_assert(TARNX_DPR_OFFSET >= TARNX_BOARD_REGISTERS_SIZE);
static_assert(TARNX_DPR_OFFSET + TARNX_DPR_SIZE <= F_WINDOW_SIZE);

// The board window: where the board's address decoder would put its register
// block and the dual-port RAM. Zero at start, as the board after power-up.
u8* F_Window(void) {
    static u8* const base = [] {
        void* wanted = reinterpret_cast<void*>(static_cast<std::uintptr_t>(TARNX_BOARD_WINDOW_ADDRESS));
        void* p = mmap(wanted, F_WINDOW_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                       -1, 0);
        if (p != MAP_FAILED && p != wanted) {
            // A host that took the flag as a mere hint: any place will do.
            munmap(p, F_WINDOW_SIZE);
            p = MAP_FAILED;
        }
        if (p == MAP_FAILED) p = mmap(nullptr, F_WINDOW_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            alignas(4096) static u8 fallback[F_WINDOW_SIZE];
            p = fallback;
        }
        return static_cast<u8*>(p);
    }();
    return base;
}

NU_TIMER F_BoardClock;
std::atomic<u32> F_Seconds{0};
u16 F_ResetReason = 0;

VOID F_BoardClockTick(UNSIGNED) { F_Seconds.fetch_add(1); }

volatile u32* F_Control(void) { return TARNX_BoardRegister(TARNX_REG_CONTROL); }

void F_ControlBitSet(u32 bit, u8 on) {
    const u32 value = LCA_RegRead32(F_Control());
    LCA_RegWrite32(F_Control(), on != 0 ? (value | bit) : (value & ~bit));
}

// The board keeps no calendar: its seconds counter, started at 0 with the
// board, is read as seconds since 1970-01-01 00:00:00.
void F_LocalTime(std::tm* out) {
    const std::time_t now = static_cast<std::time_t>(F_Seconds.load());
    if (localtime_r(&now, out) == nullptr) *out = std::tm{};
}

}  // namespace

// ---- Register access ------------------------------------------------------------------

namespace {

struct F_DeviceWindow {
    std::uintptr_t base;
    std::uintptr_t size;
    TARNX_DeviceRead read;
    TARNX_DeviceWrite write;
    void* device;
};
F_DeviceWindow F_Devices[TARNX_DEVICE_WINDOWS];
// Published after the entry is filled; windows are never removed.
std::atomic<u32> F_DeviceCount{0};

const F_DeviceWindow* F_DeviceFind(const volatile void* reg, u32* offset) {
    const u32 count = F_DeviceCount.load(std::memory_order_acquire);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(reg);
    for (u32 i = 0; i < count; ++i) {
        const F_DeviceWindow& w = F_Devices[i];
        if (at >= w.base && at - w.base < w.size) {
            *offset = static_cast<u32>(at - w.base);
            return &w;
        }
    }
    return nullptr;
}

}  // namespace

u16 TARNX_DeviceWindowAttach(volatile void* base, u32 size, TARNX_DeviceRead read, TARNX_DeviceWrite write,
                             void* device) {
    const u32 count = F_DeviceCount.load();
    if (base == nullptr || size == 0 || count >= TARNX_DEVICE_WINDOWS) return TARNX_FAILED;
    F_Devices[count] = {reinterpret_cast<std::uintptr_t>(base), size, read, write, device};
    F_DeviceCount.store(count + 1, std::memory_order_release);
    return 0;
}

u16 LCA_RegRead16(const volatile void* reg) {
    u32 offset = 0;
    if (const F_DeviceWindow* w = F_DeviceFind(reg, &offset); w != nullptr && w->read != nullptr)
        return static_cast<u16>(w->read(w->device, offset, 2));
    return *static_cast<const volatile u16*>(reg);
}
u32 LCA_RegRead32(const volatile void* reg) {
    u32 offset = 0;
    if (const F_DeviceWindow* w = F_DeviceFind(reg, &offset); w != nullptr && w->read != nullptr)
        return w->read(w->device, offset, 4);
    return *static_cast<const volatile u32*>(reg);
}
void LCA_RegWrite16(volatile void* reg, u16 value) {
    u32 offset = 0;
    if (const F_DeviceWindow* w = F_DeviceFind(reg, &offset); w != nullptr && w->write != nullptr) {
        w->write(w->device, offset, value, 2);
        return;
    }
    *static_cast<volatile u16*>(reg) = value;
}
void LCA_RegWrite32(volatile void* reg, u32 value) {
    u32 offset = 0;
    if (const F_DeviceWindow* w = F_DeviceFind(reg, &offset); w != nullptr && w->write != nullptr) {
        w->write(w->device, offset, value, 4);
        return;
    }
    *static_cast<volatile u32*>(reg) = value;
}

// ---- Simulated board memory --------------------------------------------------------------

volatile u32* TARNX_BoardRegister(u32 offset) {
    return reinterpret_cast<volatile u32*>(F_Window() + (offset & (TARNX_BOARD_REGISTERS_SIZE - 4)));
}

u8* TARNX_DprBase(void) { return F_Window() + TARNX_DPR_OFFSET; }

void TARNXREG_MemoryRegionsRegister(void) {
    MOP_MemoryRegionRegister(F_Window(), TARNX_BOARD_REGISTERS_SIZE, "TARN board registers");
    MOP_MemoryRegionRegister(TARNX_DprBase(), TARNX_DPR_SIZE, "TARN mailbox RAM");
}

// ---- Control and interrupt registers -----------------------------------------------------

void TARNX_ControlRegisterModify(u32 keep_mask, u32 set_bits) {
    // Only the low byte is the caller's to change: the upper bits carry the
    // board number and other inputs that a read-modify-write must not erase.
    const u32 value = LCA_RegRead32(F_Control());
    LCA_RegWrite32(F_Control(), (value & ((keep_mask & 0xFFu) | 0xFFFFFF00u)) | (set_bits & 0xFFu));
}

void TARNX_DoorbellLineSet(u8 on) { F_ControlBitSet(TARNX_CTRL_DOORBELL, on); }

u8 TARNX_MailboxBusyGet(void) { return (LCA_RegRead32(F_Control()) & TARNX_CTRL_MAILBOX_BUSY) != 0 ? 1 : 0; }

void TARNX_UnsolicitedBusySet(u8 on) { F_ControlBitSet(TARNX_CTRL_UNSOLICITED_BUSY, on); }

u8 TARNX_BoardNumberGet(void) {
    return static_cast<u8>((LCA_RegRead32(F_Control()) >> TARNX_CTRL_BOARD_NUMBER_SHIFT) & 0xFu);
}

u32 TARNX_FiberLinkStatus(void) { return LCA_RegRead32(TARNX_BoardRegister(TARNX_REG_FIBER_LINK)); }

void TARNX_InterruptEnable(u32 bits) { LCA_RegWrite32(TARNX_BoardRegister(TARNX_REG_INT_ENABLE), bits); }
void TARNX_InterruptDisable(u32 bits) { LCA_RegWrite32(TARNX_BoardRegister(TARNX_REG_INT_DISABLE), bits); }
void TARNX_InterruptClear(u32 bits) { LCA_RegWrite32(TARNX_BoardRegister(TARNX_REG_INT_CLEAR), bits); }

u16 TARNX_HardwareIdGet(u16* type, u16* revision) {
    u32 inputs = 0;
    const u16 status = TARNX_DiGroup0Get(&inputs);
    if (status != 0) return status;
    if (type != nullptr) *type = static_cast<u16>((inputs >> 16) & 0xFu);
    if (revision != nullptr) *revision = static_cast<u16>((inputs >> 20) & 0xFu);
    return 0;
}

// ---- Board clock ------------------------------------------------------------------------------

void TARNXREG_BoardClockStart(void) {
    // A board without its seconds counter still runs; the status is not acted on.
    (void)NU_Create_Timer(&F_BoardClock, "TARNTMER", F_BoardClockTick, 0, 20, 20, NU_ENABLE_TIMER);
}

u32 TARNX_SecondsCounterGet(void) { return F_Seconds.load(); }

void TARNX_DateGet(u8* day, u8* month, u16* year) {
    std::tm t{};
    F_LocalTime(&t);
    if (day != nullptr) *day = static_cast<u8>(t.tm_mday);
    if (month != nullptr) *month = static_cast<u8>(t.tm_mon + 1);
    if (year != nullptr) *year = static_cast<u16>(t.tm_year + 1900);
}

void TARNX_TimeGet(u8* hour, u8* minute, u8* second) {
    std::tm t{};
    F_LocalTime(&t);
    if (hour != nullptr) *hour = static_cast<u8>(t.tm_hour);
    if (minute != nullptr) *minute = static_cast<u8>(t.tm_min);
    if (second != nullptr) *second = static_cast<u8>(t.tm_sec);
}

// ---- Shared hooks and reset reason -------------------------------------------------------------

void TARNX_EmptyHook(void) {}

u32 TARNX_InterruptsDisable(void) { return 0; }

void TARNX_InterruptsRestore(u32) { TARNX_EmptyHook(); }

void TARNX_ResetReasonSet(u16 reason) { F_ResetReason = reason; }
u16 TARNX_ResetReasonGet(void) { return F_ResetReason; }

// ---- Head control lines -----------------------------------------------------------------------

void TARNX_HeadResetLineSet(u8 on) { LCA_HeadResetLineSet(on); }
void TARNX_HeadProgramLineSet(u8 on) { LCA_HeadProgramLineSet(on); }
