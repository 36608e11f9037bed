// FPGA interrupt slots behind vector 44: registration, the enable and status
// registers, and the dispatcher that serves one slot per interrupt.
#include <cstring>

#include "Board/LCA/LCA.h"
#include "Board/LCA/LCAPRIV.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Platform/Kernel/KERNEL.h"

namespace {

// Keeps a table of interrupt callbacks, each tied to status bits by a mask, and serves it from one
// kernel interrupt routine. Registration fills a slot with interrupts off; the dispatcher then
// picks the lowest-numbered slot whose bits are pending, acknowledges them and calls back.
// Initialisation empties the table, so it must come before any registration.
LCAIRQ_Slot F_Slots[LCAIRQ_SLOT_COUNT];
u16 F_Registered = 0;
u16 F_Refused = 0;

void F_SlotFill(LCAIRQ_Slot* slot, u16 mask, LCAIRQ_Callback callback, const char* name) {
    slot->mask = mask;
    slot->callback = callback;
    slot->count = 0;
    std::memset(slot->name, 0, sizeof slot->name);
    // Copies at most one character less than the array, so the zero fill leaves a terminator after
    // a long name.
    if (name != nullptr) std::strncpy(slot->name, name, sizeof slot->name - 1);
}

volatile u16* F_DebugRegister() { return LCA_Reg16(LCA_BLOCK_DATAPATH, LCA_DP_FWDEBUG); }

}  // namespace

void LCAIRQ_Initialize(void) {
    for (LCAIRQ_Slot& slot : F_Slots) F_SlotFill(&slot, 0, nullptr, nullptr);
    F_Registered = 0;
    F_Refused = 0;
    ERR_NUC_NOFAIL(NU_Register_LISR(LCAIRQ_VECTOR, LCAIRQ_Lisr, nullptr), "LCAIRQ");
    TARNX_InterruptEnable(TARNX_INT_FPGA);
}

// Claims an empty slot only; an occupied one is refused and counted. LCAIRQ_CallbackReplace is the
// way to take over a slot.
u16 LCAIRQ_CallbackRegister(u16 slot, u16 mask, LCAIRQ_Callback callback, const char* name) {
    // A null callback would leave a slot that matches its bits and calls nothing.
    if (slot >= LCAIRQ_SLOT_COUNT || callback == nullptr || F_Slots[slot].callback != nullptr) {
        ++F_Refused;
        return LCA_ERR_IRQ_REGISTER;
    }
    // Interrupts stay off while the slot is filled, so the dispatcher cannot see a new mask with
    // an old callback.
    const u32 previous = TARNX_InterruptsDisable();
    F_SlotFill(&F_Slots[slot], mask, callback, name);
    TARNX_InterruptsRestore(previous);
    ++F_Registered;
    return 0;
}

u16 LCAIRQ_CallbackReplace(u16 slot, u16 mask, LCAIRQ_Callback callback, const char* name,
                           LCAIRQ_Callback* previous_callback) {
    if (slot >= LCAIRQ_SLOT_COUNT || callback == nullptr) return LCA_ERR_IRQ_REGISTER;
    const u32 previous = TARNX_InterruptsDisable();
    const LCAIRQ_Callback old = F_Slots[slot].callback;
    F_SlotFill(&F_Slots[slot], mask, callback, name);
    TARNX_InterruptsRestore(previous);
    // Taking over an occupied slot is no new registration, so only a formerly empty one is
    // counted.
    if (old == nullptr) ++F_Registered;
    if (previous_callback != nullptr) *previous_callback = old;
    return 0;
}

// Enable bits outside keep_mask are dropped, then set_bits are added: (FFFF, bits) adds, (0, 0)
// clears everything.
void LCAIRQ_EnableMaskSet(u16 keep_mask, u16 set_bits) {
    volatile u16* enable = LCA_Reg16(LCA_BLOCK_IRQ, LCA_IRQ_ENABLE);
    LCA_RegWrite16(enable, static_cast<u16>((LCA_RegRead16(enable) & keep_mask) | set_bits));
}

u16 LCAIRQ_EnableMaskGet(void) { return LCA_RegRead16(LCA_Reg16(LCA_BLOCK_IRQ, LCA_IRQ_ENABLE)); }

void LCAIRQ_StatusAcknowledge(u16 bits) { LCA_RegWrite16(LCA_Reg16(LCA_BLOCK_IRQ, LCA_IRQ_STATUS), bits); }

u16 LCAIRQ_StatusGet(void) { return LCA_RegRead16(LCA_Reg16(LCA_BLOCK_IRQ, LCA_IRQ_STATUS)); }

u16 LCAIRQ_SlotGet(u16 slot, LCAIRQ_Slot* out) {
    if (slot >= LCAIRQ_SLOT_COUNT) return LCA_ERR_IRQ_REGISTER;
    if (out != nullptr) *out = F_Slots[slot];
    return 0;
}

void LCAIRQ_CountersGet(u16* made, u16* refused) {
    if (made != nullptr) *made = F_Registered;
    if (refused != nullptr) *refused = F_Refused;
}

void LCAIRQ_CountsReset(void) {
    for (LCAIRQ_Slot& slot : F_Slots) slot.count = 0;
}

void LCAIRQ_Lisr(int) {
    volatile u16* debug = F_DebugRegister();
    LCA_RegWrite16(debug, static_cast<u16>(LCA_RegRead16(debug) | LCA_DP_FWDEBUG_IN_LISR));
    for (u16 n = 0; n < LCAIRQ_SLOT_COUNT; ++n) {
        LCAIRQ_Slot& slot = F_Slots[n];
        // An empty slot has mask 0 and so never matches.
        if ((LCAIRQ_StatusGet() & slot.mask) == 0) continue;
        // The debug register shows the slot being served to a logic analyser.
        const u16 low = static_cast<u16>(LCA_RegRead16(debug) & 0x00FFu);
        // Bits 12 to 15 carry the slot number plus one, so slot 10 gives 0xB640 over the kept low
        // byte.
        LCA_RegWrite16(debug, static_cast<u16>(low | ((n + 1u) << 12) | 0x0640u));
        // Acknowledged before the callback runs, so that this write cannot wipe an event that
        // arrives during the callback.
        LCAIRQ_StatusAcknowledge(slot.mask);
        LCA_RegWrite16(debug, static_cast<u16>(LCA_RegRead16(debug) & 0x00FFu));
        if (slot.callback != nullptr) slot.callback();
        ++slot.count;
        // One source per interrupt: another pending source raises it again.
        break;
    }
    LCA_RegWrite16(debug, static_cast<u16>(LCA_RegRead16(debug) & ~LCA_DP_FWDEBUG_IN_LISR));
}
