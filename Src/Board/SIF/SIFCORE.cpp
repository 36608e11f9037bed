// The SCON interface: start-up, the CAN path (transmit slots, reply
// matching, received frames), handler slots and counters.
#include <cstring>

#include "Board/CAN/CAN.h"
#include "Board/SIF/SIF.h"
#include "Board/SIF/SIFPRIV.h"
#include "Core/ERR/ERR.h"
#include "Board/TARNX/TARNX.h"
#include "Core/NUC/NUC.h"
#include "Prd/PRD.h"

// Sends SCON frames to satellite boards over CAN and sorts incoming ones by the kind held in their
// identifier. Sends that wait share slot 0 and take turns through SIFBLOCK; sends that do not wait
// claim another slot with interrupts off. The transmit callback clears a slot's PENDING bit, and
// SIF_ReplyMatch stores a reply in the slot and releases SIFWAIT to wake the sender. SIF_TimerTick
// counts down the transmit wait. With scheme 1, SIF_ConfigWordSet has to run before
// SIF_Initialize, which builds the receive identifiers from the board number.
SIF_Globals SIF_G{};

namespace {

const char F_File[] = "SIFCORE";

const ERR_ErrorListEntry F_Errors[] = {
    {SIF_ERR_FAILED, "SIF/SCON General Failure", ERR_CLASS_FATAL},
    {SIF_ERR_NAK, "Received an SCON NAK reply", ERR_CLASS_FATAL},
    {SIF_ERR_TIMEOUT, "SCON Operation timed out", ERR_CLASS_FATAL},
    {SIF_ERR_NO_BUFFER, "No Free CAN Transmit Buffers available ", ERR_CLASS_FATAL},
    {SIF_ERR_REENTRY, "The SIF Subsystem has detected a reentrancy attempt", ERR_CLASS_WARNING},
    {SIF_ERR_NOT_INIT, "The SIF Subsystem has not been initialized properly", ERR_CLASS_FATAL},
    {SIF_ERR_NO_QUEUE, "The SIF Subsystem has run out of queue buffers", ERR_CLASS_FATAL},
    {SIF_ERR_NOT_SERIAL, "SIF Serial port Open has failed due to not being activated for SIF serial support",
     ERR_CLASS_FATAL},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"SIF", SIF_SUBSYSTEM_ID, "15-Feb-2006 SCON Interface Subsystem", 1, 45, 0};

// Sleeping or suspending needs a task context, so callers test this before they block; a HISR or
// start-up code gets false.
bool F_InTask() { return NU_Current_Task_Pointer() != nullptr && NU_Current_HISR_Pointer() == nullptr; }

// An occupied slot is refused even for the same routine, so replacing a handler takes two calls:
// null to free the slot, then the new routine.
u16 F_SetHandler(SIF_FrameHandler* slot, SIF_FrameHandler routine) {
    if (routine == nullptr) {
        *slot = nullptr;
        return 0;
    }
    if (*slot != nullptr) return SIF_ERR_FAILED;
    *slot = routine;
    return 0;
}

// The result and the cleared PENDING bit go out in one store, so F_SendWait, which looks at FAILED
// only once PENDING is gone, sees the two together.
void F_TransmitComplete(u16 buffer, u8 failed) {
    if (buffer >= SIF_SLOT_COUNT) return;
    SIF_Slot& s = SIF_G.slots[buffer];
    u16 flags = static_cast<u16>(s.flags & ~SIF_SLOT_PENDING);
    if (failed != 0) flags |= SIF_SLOT_FAILED;
    else flags &= static_cast<u16>(~SIF_SLOT_FAILED);
    s.flags = flags;
}

void F_WaitDrain() {
    while (NU_Obtain_Semaphore(&SIF_G.wait, NU_NO_SUSPEND) == NU_SUCCESS) {
    }
}

// The waiting send on slot 0 (SIFBLOCK held by the caller).
u16 F_SendWait(SCON_FrameId id, u16 board, u16 reg, u16 length, const void* data, bool reply) {
    SIF_Slot& s = SIF_G.slots[0];
    u16 flags = static_cast<u16>((s.flags | SIF_SLOT_PENDING) & ~SIF_SLOT_WAITER & ~SIF_SLOT_FAILED);
    if (reply) {
        flags = static_cast<u16>(flags & ~(SIF_SLOT_ACK | SIF_SLOT_NAK));
        s.board = board;
        s.reg = reg;
        s.length = 0;
        // A reply is awaited on SIFWAIT: the matching releases it.
        flags |= SIF_SLOT_WAITER;
        // A reply that came too late for an earlier send may have left a count on SIFWAIT; kept,
        // it would end the next reply wait at once.
        F_WaitDrain();
    }
    // The flags are stored before the transmit starts: a completion running before CAN_Transmit
    // returns clears PENDING, and a later store would set it again and force a timeout.
    s.flags = flags;
    if (CAN_Transmit(0, 29, id, length, data, F_TransmitComplete) != 0) {
        s.flags = static_cast<u16>(s.flags & ~(SIF_SLOT_PENDING | SIF_SLOT_WAITER));
        ++SIF_G.stats.transmit_failures;
        return SIF_ERR_FAILED;
    }
    // SIF_TimerTick takes one off this counter at each expiry, which bounds the loop below even if
    // the completion never comes.
    SIF_G.down_counter = SIF_G.tx_wait_count;
    while ((s.flags & SIF_SLOT_PENDING) != 0 && SIF_G.down_counter != 0) {
        // Outside a task there is no sleeping, so the send succeeds only if the completion has
        // already run; otherwise it is handled as a transmit timeout.
        if (!F_InTask()) break;
        NU_Sleep(1);
    }
    if ((s.flags & SIF_SLOT_PENDING) != 0) {
        ++SIF_G.stats.transmit_timeouts;
        CAN_TransmitRelease(0);
        s.flags = static_cast<u16>(s.flags & ~(SIF_SLOT_PENDING | SIF_SLOT_WAITER));
        return SIF_ERR_FAILED;
    }
    if ((s.flags & SIF_SLOT_FAILED) != 0) {
        s.flags = static_cast<u16>(s.flags & ~SIF_SLOT_WAITER);
        ++SIF_G.stats.transmit_failures;
        return SIF_ERR_FAILED;
    }
    return 0;
}

// A send on slots the CAN layer has buffers for; no wait.
u16 F_SendNoWait(SCON_FrameId id, u16 board, u16 reg, u16 length, const void* data) {
    // Search and claim happen with interrupts off, so two callers cannot pick the same free slot.
    // The transmit itself runs after they are restored, when PENDING already protects the slot.
    const u32 previous = TARNX_InterruptsDisable();
    u32 slot = 0;
    for (u32 i = SIF_NOWAIT_FIRST; i <= SIF_NOWAIT_LAST; ++i) {
        if ((SIF_G.slots[i].flags & SIF_SLOT_PENDING) == 0) {
            slot = i;
            break;
        }
    }
    // 0 can stand for "none free" because slot 0 belongs to the waiting sends.
    if (slot == 0) {
        TARNX_InterruptsRestore(previous);
        ++SIF_G.stats.no_buffer;
        return SIF_ERR_NO_BUFFER;
    }
    SIF_Slot& s = SIF_G.slots[slot];
    s.flags = static_cast<u16>((s.flags | SIF_SLOT_PENDING) & ~SIF_SLOT_WAITER);
    s.board = board;
    s.reg = reg;
    TARNX_InterruptsRestore(previous);
    if (CAN_Transmit(static_cast<u16>(slot), 29, id, length, data, F_TransmitComplete) != 0) {
        s.flags = static_cast<u16>(s.flags & ~SIF_SLOT_PENDING);
        ++SIF_G.stats.transmit_failures;
        return SIF_ERR_FAILED;
    }
    // 0 means only that the CAN layer took the frame. A failure reported later sets FAILED in the
    // slot and is not counted in the statistics.
    return 0;
}

// Waits for the reply to slot 0 (up to the reply wait); 0 on a positive
// reply, SIF_ERR_NAK on a negative one, SIF_ERR_TIMEOUT when none came.
u16 F_ReplyWait() {
    SIF_Slot& s = SIF_G.slots[0];
    // Without a receive channel for replies none can come: no wait then.
    if ((s.flags & (SIF_SLOT_ACK | SIF_SLOT_NAK)) == 0 && F_InTask() && SIF_G.can_replies != 0)
        NU_Obtain_Semaphore(&SIF_G.wait, SIF_MsToTicks(SIF_CAN_REPLY_MS));
    // The flags decide, not the semaphore's status: a reply that arrived before the wait began is
    // already recorded in them, and the wait is skipped.
    const u16 flags = s.flags;
    s.flags = static_cast<u16>(flags & ~SIF_SLOT_WAITER);
    if ((flags & SIF_SLOT_ACK) != 0) return 0;
    if ((flags & SIF_SLOT_NAK) != 0) return SIF_ERR_NAK;
    return SIF_ERR_TIMEOUT;
}

// A register write or read with wait: three tries of send and reply.
u16 F_RegisterAccess(u32 kind, u16 board, u16 reg, u16 length, const void* data, SIF_Request* read_into) {
    const u16 obtained = SIF_AccessObtain();
    if (obtained != 0) return obtained;
    const SCON_FrameId id = SCON_FrameIdMake(board, reg, kind, SIF_G.flag);
    u16 status = SIF_ERR_FAILED;
    // Failed sends and missing replies are tried again, while a NAK ends the loop because the
    // board did answer. Without a reply channel the first timeout is final. Three timeouts in a
    // row add 2 to retries and 1 to reply_timeouts.
    for (u32 attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) ++SIF_G.stats.retries;
        status = F_SendWait(id, board, reg, length, data, true);
        if (status != 0) continue;
        status = F_ReplyWait();
        if (status == SIF_ERR_TIMEOUT) {
            if (attempt == 2 || SIF_G.can_replies == 0) {
                ++SIF_G.stats.reply_timeouts;
                break;
            }
            continue;
        }
        if (status == SIF_ERR_NAK) ++SIF_G.stats.naks;
        break;
    }
    if (status == 0 && read_into != nullptr) {
        const SIF_Slot& s = SIF_G.slots[0];
        u16 n = s.length > SCON_DATA_MAX ? SCON_DATA_MAX : s.length;
        // The copy is cut to the caller's capacity: a 6-byte reply into a request of length 4
        // copies 4 bytes and returns length 4. On failure the request keeps its length.
        if (n > read_into->length) n = read_into->length;
        if (read_into->data != nullptr) std::memcpy(read_into->data, s.data, n);
        read_into->length = n;
    }
    // Released only after the copy, since the next holder of SIFBLOCK reuses slot 0 and its data.
    SIF_AccessRelease();
    return status;
}

void F_Dispatch(SIF_FrameHandler handler, const SIF_Frame* frame, u16 code) {
    if (handler != nullptr) handler(frame, code);
    else ++SIF_G.stats.tossed;
}

}  // namespace

// Rounds down to whole 50 ms ticks but never to 0: 1000 ms gives 20 ticks, 120 ms gives 2 and 10
// ms gives 1.
UNSIGNED SIF_MsToTicks(u32 ms) {
    const UNSIGNED ticks = static_cast<UNSIGNED>(ms) * 1000u / 50000u;
    return ticks == 0 ? 1 : ticks;
}

void SIF_Initialize(u16 period_ms, u16 scheme) {
    const u16 registered = PRD_SubsystemInfoRegister(&F_Info);
    if (registered != 0) ERR_BootErrorAdd(registered);
    if (period_ms == 0) period_ms = 10;
    // A period below one tick runs the timer every tick.
    UNSIGNED ticks = static_cast<UNSIGNED>(period_ms) * 1000u / 50000u;
    if (ticks == 0) ticks = 1;
    if (NU_Create_Timer(&SIF_G.timer, "SIF     ", SIF_TimerTick, 0, ticks, ticks, NU_ENABLE_TIMER) != NU_SUCCESS)
        ERR_FatalError(SIF_ERR_NOT_INIT, 1, "Failure creating Nucleus Timer - SIF", F_File, __LINE__);
    if (NU_Create_Semaphore(&SIF_G.block, "SIFBLOCK", 1, NU_FIFO) != NU_SUCCESS)
        ERR_FatalError(SIF_ERR_NOT_INIT, 1, "Failure creating Nucleus Semaphore - SIFBLOCK", F_File, __LINE__);
    if (NU_Create_Semaphore(&SIF_G.wait, "SIFWAIT", 0, NU_FIFO) != NU_SUCCESS)
        ERR_FatalError(SIF_ERR_NOT_INIT, 1, "Failure creating Nucleus Semaphore - SIFWAIT", F_File, __LINE__);
    SIF_G.period_ms = period_ms;
    // Both counts are in timer expiries, not milliseconds: a period of 10 gives 20 here and 100
    // for the reply. The zero check on period_ms above also protects these divisions.
    SIF_G.tx_wait_count = static_cast<u16>(200 / period_ms);
    SIF_G.reply_wait_count = static_cast<u16>(1000 / period_ms);
    SIF_G.down_counter = 0;
    std::memset(&SIF_G.stats, 0, sizeof SIF_G.stats);
    for (SIF_Slot& s : SIF_G.slots) s.flags = 0;
    // Handlers and hooks for the CAN path are cleared here, so they have to be installed after
    // this call. The serial handlers are left as they are.
    SIF_G.command_handler = nullptr;
    SIF_G.unsolicited_handler = nullptr;
    SIF_G.request_handler = nullptr;
    SIF_G.reply_hook[0] = SIF_G.reply_hook[1] = nullptr;
    SIF_G.tick_hook[0] = SIF_G.tick_hook[1] = nullptr;
    SIF_G.flag = 1;
    SIF_G.initialized = 1;

    // Receive channels (the board's CAN driver in this build offers 0 and 1
    // only: these stay closed, and nothing arrives on CAN).
    if (scheme == 1) {
        // The board number is read now, so a later SIF_ConfigWordSet does not change the open
        // channels. Board 0x12 gives 0x8024000 for writes and 0xA024000 for reads.
        const u32 writes = (static_cast<u32>(SIF_G.own_board) | 0x4000u) << 13;
        const u32 reads = (static_cast<u32>(SIF_G.own_board) | 0x5000u) << 13;
        for (u16 c = 8; c <= 10; ++c) CAN_ReceiveChannelOpen(c, 29, writes, SIF_CanReceive);
        for (u16 c = 11; c <= 13; ++c) CAN_ReceiveChannelOpen(c, 29, reads, SIF_CanReceive);
    } else {
        for (u16 c = 8; c <= 9; ++c) CAN_ReceiveChannelOpen(c, 29, 0x2000000u, SIF_CanReceive);
        u8 opened = 0;
        for (u16 c = 10; c <= 12; ++c)
            if (CAN_ReceiveChannelOpen(c, 29, 0x4000000u, SIF_CanReceive) == 0) opened = 1;
        if (CAN_ReceiveChannelOpen(13, 29, 0x6000000u, SIF_CanReceive) == 0) opened = 1;
        // One open channel out of 10 to 13 is enough to make F_ReplyWait wait. Scheme 1 leaves
        // this field alone.
        SIF_G.can_replies = opened;
    }
    for (u16 c = 14; c <= 15; ++c) {
        CAN_AcceptanceSet(c, 29, 0xE000000u);
        CAN_ReceiveChannelOpen(c, 29, 0, SIF_CanReceive);
    }
    ERR_ErrorListAdd(SIF_SUBSYSTEM_ID, "SIF", F_Errors);
    SIFMOP_Register();
    SIF_CommandLinePortsRegister();
}

// Only the low 16 bits are kept: 0x00120034 sets board 0x0034.
void SIF_ConfigWordSet(u32 word) { SIF_G.own_board = static_cast<u16>(word); }

void SIF_TimerTick(UNSIGNED) {
    if (SIF_G.down_counter != 0) SIF_G.down_counter = static_cast<u16>(SIF_G.down_counter - 1);
    if (SIF_G.tick_hook[0] != nullptr) SIF_G.tick_hook[0]();
    if (SIF_G.tick_hook[1] != nullptr) SIF_G.tick_hook[1]();
}

// During start-up, or before SIF_Initialize, this reports success without taking the semaphore,
// and SIF_AccessRelease skips the release under the same test. Later a task waits its turn, while
// other contexts get SIF_ERR_REENTRY if SIFBLOCK is held.
u16 SIF_AccessObtain(void) {
    if (NUC_InitializingGet() != 0 || SIF_G.initialized == 0) return 0;
    const STATUS s = NU_Obtain_Semaphore(&SIF_G.block, F_InTask() ? NU_SUSPEND : NU_NO_SUSPEND);
    return s == NU_SUCCESS ? 0 : SIF_ERR_REENTRY;
}

void SIF_AccessRelease(void) {
    if (NUC_InitializingGet() != 0 || SIF_G.initialized == 0) return;
    if (NU_Release_Semaphore(&SIF_G.block) != NU_SUCCESS)
        ERR_FatalError(SIF_ERR_FAILED, 1, "Failure releasing SIFBLOCK", F_File, __LINE__);
}

u16 SIF_CommandSend(const SIF_Request* request, u8 wait) {
    if (request == nullptr || request->length > SCON_DATA_MAX) return SIF_ERR_FAILED;
    const SCON_FrameId id = SCON_FrameIdMake(request->board, request->reg, SCON_KIND_COMMAND, SIF_G.flag);
    // This path skips SIFBLOCK because it never touches slot 0, so it can run while another task
    // is waiting for a reply.
    if (wait == 0) return F_SendNoWait(id, request->board, request->reg, request->length, request->data);
    const u16 obtained = SIF_AccessObtain();
    if (obtained != 0) return obtained;
    const u16 status = F_SendWait(id, request->board, request->reg, request->length, request->data, false);
    SIF_AccessRelease();
    return status;
}

u16 SIF_RegisterWrite(const SIF_Request* request, u8 wait) {
    if (request == nullptr || request->length > SCON_DATA_MAX) return SIF_ERR_FAILED;
    if (wait == 0) {
        const SCON_FrameId id = SCON_FrameIdMake(request->board, request->reg, SCON_KIND_WRITE, SIF_G.flag);
        return F_SendNoWait(id, request->board, request->reg, request->length, request->data);
    }
    // With wait, the result covers the board's reply as well as the transmission: 0 needs an ACK,
    // and a NAK comes back as SIF_ERR_NAK.
    return F_RegisterAccess(SCON_KIND_WRITE, request->board, request->reg, request->length, request->data, nullptr);
}

// The wait argument is ignored. The frame goes out with no data, and request->length serves only
// as the capacity for the reply.
u16 SIF_RegisterRead(SIF_Request* request, u8) {
    if (request == nullptr) return SIF_ERR_FAILED;
    return F_RegisterAccess(SCON_KIND_READ, request->board, request->reg, 0, nullptr, request);
}

u8 SIF_ReplyMatch(u16 board, u16 reg, u16 length, const u8* data, u32 kind) {
    // Only a slot that waits for its reply takes one.
    for (SIF_Slot& s : SIF_G.slots) {
        if (s.board != board || s.reg != reg) continue;
        // Either bit is enough: slot 0 keeps WAITER after its transmission completes, and a
        // no-wait slot matches only while it is PENDING.
        if ((s.flags & (SIF_SLOT_PENDING | SIF_SLOT_WAITER)) == 0) continue;
        const u16 n = length > SCON_DATA_MAX ? SCON_DATA_MAX : length;
        if (data != nullptr && n > 0) std::memcpy(s.data, data, n);
        s.length = n;
        u16 flags = s.flags;
        flags |= kind == SCON_KIND_ACK ? SIF_SLOT_ACK : SIF_SLOT_NAK;
        // Data and length are stored before the flag that announces them, and the semaphore is
        // released last, so the woken sender finds the reply complete.
        s.flags = flags;
        if ((flags & SIF_SLOT_WAITER) != 0) NU_Release_Semaphore(&SIF_G.wait);
        return 1;
    }
    return 0;
}

void SIF_CanReceive(u16, u8, u32 identifier, u8 length, const u8* data) {
    // The frame lives on this stack and points at the caller's data, so a handler or hook must
    // copy what it wants to keep.
    SIF_Frame frame{SCON_FrameIdBoard(identifier), SCON_FrameIdRegister(identifier), length, data, nullptr};
    const u32 kind = SCON_FrameIdKind(identifier);
    switch (kind) {
    case SCON_KIND_COMMAND:
        F_Dispatch(SIF_G.command_handler, &frame, 5);
        break;
    case SCON_KIND_UNSOLICITED:
        F_Dispatch(SIF_G.unsolicited_handler, &frame, 6);
        break;
    case SCON_KIND_ACK:
    case SCON_KIND_NAK: {
        const u16 code = kind == SCON_KIND_ACK ? 3 : 4;
        // Hook 0 may decline a reply by returning 0. Hook 1, if installed, ends the search
        // whatever it returns, so slot matching happens only without it.
        if (SIF_G.reply_hook[0] != nullptr && SIF_G.reply_hook[0](&frame, code) != 0) break;
        if (SIF_G.reply_hook[1] != nullptr) {
            SIF_G.reply_hook[1](&frame, code);
            break;
        }
        if (SIF_ReplyMatch(frame.board, frame.reg, frame.length, data, kind) == 0) ++SIF_G.stats.tossed;
        break;
    }
    case SCON_KIND_WRITE:
    case SCON_KIND_READ:
        F_Dispatch(SIF_G.request_handler, &frame, kind == SCON_KIND_WRITE ? 2 : 1);
        break;
    default:
        break;
    }
}

// An index out of range reads as 0, the same as a slot with no flags set.
u16 SIF_SlotFlagsGet(u32 slot) { return slot < SIF_SLOT_COUNT ? SIF_G.slots[slot].flags : 0; }

u16 SIF_BroadcastHandlerSet(SIF_FrameHandler routine) { return F_SetHandler(&SIF_G.command_handler, routine); }
u16 SIF_UnsolicitedHandlerSet(SIF_FrameHandler routine) { return F_SetHandler(&SIF_G.unsolicited_handler, routine); }
u16 SIF_SerialUnsolicitedHandlerSet(SIF_FrameHandler routine) {
    return F_SetHandler(&SIF_G.serial_unsolicited_handler, routine);
}
u16 SIF_SerialCommandHandlerSet(SIF_FrameHandler routine) {
    return F_SetHandler(&SIF_G.serial_command_handler, routine);
}

// Unlike the handler setters, this replaces an installed hook without complaint; an index above 1
// is ignored.
void SIF_ReplyHookSet(u32 which, SIF_ReplyHook routine) {
    if (which < 2) SIF_G.reply_hook[which] = routine;
}
void SIF_TickHookSet(u32 which, SIF_TickHook routine) {
    if (which < 2) SIF_G.tick_hook[which] = routine;
}

void SIF_StatisticsGet(SIF_Statistics* out, u8 clear) {
    // The copy comes before the clearing, so one call can read and reset; a null out with clear
    // set only resets.
    if (out != nullptr) *out = SIF_G.stats;
    if (clear != 0) std::memset(&SIF_G.stats, 0, sizeof SIF_G.stats);
}
