// The hot-link receiver: its state machine over the stimuli from the image
// source, the FPGA and the timers, the answers it sends, and the FIFO window
// the firmware unpacker copies packet data into.
#include <cstring>

#include "Board/TDPC/TDPCPRIV.h"
#include "Core/VBS/VBS.h"

// A stimulus enters TDPCHOTLINK_ReceiverStateMachine, which refuses a foreign client, looks up a
// transition number by state and stimulus, and lets F_Run carry it out. The functions share
// TDPC_Rx: received is the byte position accepted so far, imaged the position already imaged, and
// their distance in swaths decides when the ready bit is set. A job has to begin with an open,
// which clears both positions; a reset returns to state 0. The initialiser is positional, so it
// must follow the field order of the struct.
TDPC_Receiver TDPC_Rx = {0, 0, 0, 0, 0, 0, 3, 3, 0, 0, TDPC_FIFO_SIZE, 14000, TDPC_FIFO_SIZE, 0, 0};
TDPC_Counters TDPC_Diag = {};
// Indexed by the TDPC_SEND_ values 0 to 5. `tdpc diag clear` leaves these counts alone.
u32 TDPC_SendCount[6] = {};

namespace {

constexpr VBS_Code F_V = VBS_SERVICE | TDPC_SUBSYSTEM_ID;
constexpr VBS_Code F_D = VBS_DEBUG | TDPC_SUBSYSTEM_ID;

// Transition numbers by state (rows) and stimulus (columns).
constexpr u8 F_Table[TDPC_STATES][TDPC_STIMULI] = {
    {1, 19, 3, 7, 0, 19, 11, 0, 0, 0, 0},
    {2, 20, 4, 7, 19, 9, 12, 14, 15, 16, 19},
    {19, 20, 4, 7, 19, 9, 12, 14, 15, 16, 19},
    {19, 19, 3, 7, 0, 19, 13, 14, 0, 0, 19},
    {0, 0, 0, 7, 8, 11, 0, 0, 0, 17, 19},
    {19, 21, 5, 7, 19, 10, 12, 14, 15, 18, 19},
    {19, 19, 6, 7, 19, 19, 19, 19, 19, 19, 19},
};

u32 Hi(u64 v) { return static_cast<u32>(v >> 32); }
u32 Lo(u64 v) { return static_cast<u32>(v); }

// The UDP layer is empty in this build: a send succeeds without effect.
u16 F_Send(u8 kind) {
    if (kind < 6) ++TDPC_SendCount[kind];
    return 0;
}

void F_ReadyBit(bool on) {
    if (on) TDPC_Regs.control |= TDPC_CTL_READY;
    else TDPC_Regs.control &= static_cast<u16>(~TDPC_CTL_READY);
}

void F_SyncSequence(void) {
    // The position is 64 bits wide but each register holds 32, so it is split: 0x100000010 gives
    // low 0x10 and high 1.
    TDPC_Regs.sequence_low = Lo(TDPC_Rx.received);
    TDPC_Regs.sequence_high = Hi(TDPC_Rx.received);
}

// Leaves the state alone; callers that must wait for the repeated data set state 5 themselves. The
// retries are refilled because the tick transitions ask again only once they have run out.
u16 F_Resend(void) {
    const u16 s = F_Send(TDPC_SEND_RESEND);
    if (s != 0) return s;
    TDPC_Rx.retries = 3;
    ++TDPC_Diag.resend_requests;
    return 0;
}

// Starts the closing phase: state 4 stays until the closed stimulus arrives, an end of job comes,
// or transition 17 has used up the countdown.
u16 F_Close(void) {
    const u16 s = F_Send(TDPC_SEND_CLOSE);
    if (s != 0) return s;
    TDPC_Rx.close_countdown = 3;
    TDPC_Rx.retries = 3;
    TDPC_Rx.state = 4;
    return 0;
}

u16 F_Ack(void) {
    const u16 s = F_Send(TDPC_SEND_ACK);
    if (s == 0) ++TDPC_Diag.acknowledges;
    return s;
}

u16 F_UnpackerPrepare(void) {
    if (TDPC_Rx.firmware_unpacker == 0) return 0;
    // Folds the version into one number for the comparison: 1.15 becomes 115 and passes, 1.14
    // becomes 114 and is refused.
    const u32 version = TDPC_Regs.version_major * 100u + TDPC_Regs.version_minor;
    if (version < 115) {
        VBS_Printf(F_V, "Xilinx CV2DP module version %lu.%02lu is invalid, must be at least %lu.%02lu\n",
                   static_cast<u32>(TDPC_Regs.version_major), static_cast<u32>(TDPC_Regs.version_minor), 1u, 15u);
        return TDPC_ERR_MODULE_VERSION;
    }
    TDPC_Rx.max_window = TDPC_Rx.max_window_fw;
    TDPC_Regs.control |= TDPC_CTL_UNPACKER;
    // Clearing the bit between two sets gives a fresh 0 to 1 change even if it was still set from
    // an earlier job.
    TDPC_Regs.control &= static_cast<u16>(~TDPC_CTL_UNPACKER);
    TDPC_Regs.control |= TDPC_CTL_UNPACKER;
    TDPC_Regs.hotlink_control |= 0x1u;
    return 0;
}

// Data packet while opened / receiving (20) or waiting for a resend (21).
u16 F_DataPacket(const TDPC_Packet* p, bool resending) {
    if (TDPC_Rx.firmware_unpacker == 0) {
        VBS_Printf(F_V, "Received image data packet in state %lu\n", TDPC_Rx.state);
        return F_Close();
    }
    // Sequence numbers are byte positions: with received at 4200 only a packet numbered 4200 fits,
    // and 1400 bytes of data move the expected number to 5600. A null packet counts as unexpected.
    const bool expected = p != nullptr && p->sequence == TDPC_Rx.received;
    if (!expected) {
        ++TDPC_Diag.wrong_sequence;
        // After one gap the packets already under way are all out of order too; staying silent
        // here avoids a resend request for each of them.
        if (resending) return 0;
        const u16 s = F_Resend();
        if (s == 0) TDPC_Rx.state = 5;
        return s;
    }
    // A packet that does not fit is neither stored nor acknowledged: the
    // image would be corrupt, so the loss fails the job.
    const u16 copied = TDPCHOTLINK_FifoWrite(p->data, p->length);
    if (copied != 0) return copied;
    // Advanced only after the FIFO took the data, so a refused packet is never counted as
    // received.
    TDPC_Rx.received += p->length;
    F_SyncSequence();
    ++TDPC_Rx.packets;
    // One acknowledge per five accepted packets. The counter runs on across jobs, so the first
    // acknowledge of a job may come after fewer than five.
    if (TDPC_Rx.packets % 5 == 0) {
        const u16 s = F_Ack();
        if (s != 0) return s;
    }
    TDPC_Rx.state = 2;
    return 0;
}

void F_ReadyLines(void) {
    VBS_Printf(F_V, "Ready to image swath at 0x%08x%08x\n", Hi(TDPC_Rx.imaged), Lo(TDPC_Rx.imaged));
    VBS_Printf(F_V, "Newline at sequence number 0x%08x%08x\n", Hi(TDPC_Rx.received), Lo(TDPC_Rx.received));
}

// Where a case answers and then changes state, the send comes first, so a failed send returns its
// error with the old state kept.
u16 F_Run(u8 transition, u32 stimulus, const TDPC_Packet* p) {
    TDPC_Receiver& r = TDPC_Rx;
    const u64 sequence = p != nullptr ? p->sequence : 0;
    const bool expected = sequence == r.received;
    switch (transition) {
        case 0: return 0;
        case 1: {
            // A new job starts at position 0; any other number is refused before the receiver's
            // positions are touched.
            if (sequence != 0) {
                VBS_Printf(F_V, "Invalid sequence 0x%08x%08x in open request\n", Hi(sequence), Lo(sequence));
                return TDPC_ERR_OPEN_SEQUENCE;
            }
            r.imaged = 0;
            r.received = 0;
            r.tick_sequence = 0;
            r.reference_sequence = 0;
            F_SyncSequence();
            r.client = p != nullptr ? p->client : 0;
            // Client 0 is the test pattern generator: it needs no tick timer, no unpacker and no
            // answer.
            if (r.client == 0) {
                r.state = 1;
                return 0;
            }
            NU_Control_Timer(&TDPC_TickTimer, NU_ENABLE_TIMER);
            r.retries = 3;
            const u16 prepared = F_UnpackerPrepare();
            if (prepared != 0) return prepared;
            const u16 s = F_Send(TDPC_SEND_OPEN);
            if (s != 0) return s;
            r.state = 1;
            return 0;
        }
        // A repeated open in state 1 is only answered again; the positions are not cleared.
        case 2: return F_Send(TDPC_SEND_OPEN);
        case 3: return F_Send(TDPC_SEND_EOD);
        case 4:
            if (r.client == 0) {
                r.state = 3;
                return 0;
            }
            // End of data carries the final position. If it differs from received, something is
            // still missing, so it is requested again and the state stays open for it.
            if (!expected) return F_Resend();
            if (const u16 s = F_Send(TDPC_SEND_EOD); s != 0) return s;
            r.state = 3;
            return 0;
        case 5:
            if (!expected) return F_Resend();
            if (const u16 s = F_Send(TDPC_SEND_EOD); s != 0) return s;
            r.state = 3;
            return 0;
        case 6:
            if (!expected) return F_Close();
            if (const u16 s = F_Send(TDPC_SEND_EOD); s != 0) return s;
            TDPCHOTLINK_ReceiverReset();
            return 0;
        case 7:
            // The table leads here from every state, so an end of job is answered and ends in a
            // reset whatever went before.
            if (const u16 s = F_Send(TDPC_SEND_EOJ); s != 0) return s;
            TDPCHOTLINK_ReceiverReset();
            return 0;
        case 8: TDPCHOTLINK_ReceiverReset(); return 0;
        case 9:
            if (expected) return F_Run(10, stimulus, p);
            return F_Resend();
        case 10:
            if (!expected) return F_Resend();
            if (const u16 s = F_Ack(); s != 0) return s;
            r.retries = 3;
            r.state = 2;
            return 0;
        case 11: F_ReadyBit(false); return 0;
        case 12:
            // While data still flows, two whole swaths must lie beyond the imaged position. With a
            // swath of 0x1000 and imaged at 0x3000, received must be at least 0x5000.
            if (r.transfer_ready != 0 && r.received >= r.imaged + 2 * r.swath_size) {
                F_ReadyBit(true);
                F_ReadyLines();
            } else {
                F_ReadyBit(false);
                VBS_Printf(F_V, "Not ready at sequence number 0x%08x%08x\n", Hi(r.received), Lo(r.received));
            }
            return 0;
        case 13:
            // After the end of data one whole swath is enough. With received 0x5000 and swath
            // 0x1000, imaged 0x4000 still gives ready; once imaged is 0x5000 nothing is left and
            // the receiver resets.
            if (r.received < r.imaged + r.swath_size) {
                F_ReadyBit(false);
                VBS_Printf(F_V, "No more data to image at sequence number 0x%08x%08x\n", Hi(r.received),
                           Lo(r.received));
                TDPCHOTLINK_ReceiverReset();
            } else {
                F_ReadyBit(true);
                F_ReadyLines();
            }
            return 0;
        case 14:
            VBS_Printf(F_V, "Imaging swath at 0x%08x%08x\n", Hi(r.imaged), Lo(r.imaged));
            r.imaged += r.swath_size;
            return 0;
        case 15:
            // If the buffer is not ready, the data is requested once and state 5 marks the wait;
            // further buffer stimuli in state 5 do not repeat the request.
            if ((TDPC_Regs.idr_status & TDPC_IDR_BUFFER_READY) != 0) {
                r.state = 2;
                return 0;
            }
            if (r.state == 5) return 0;
            if (const u16 s = F_Resend(); s != 0) return s;
            r.state = 5;
            return 0;
        case 16: {
            // A tick does nothing while retries remain and received is at most 10 MiB past the
            // reference position.
            if (r.received <= r.reference_sequence + 0xA00000u && r.retries > 0) return 0;
            // No progress since the last handled tick means data was lost, so it is requested
            // again; otherwise the progress is acknowledged.
            const u16 s = r.received == r.tick_sequence ? F_Resend() : F_Ack();
            if (s != 0) return s;
            r.retries = 3;
            r.state = 2;
            r.tick_sequence = r.received;
            return 0;
        }
        case 17:
            if (r.retries > 0) return 0;
            // The countdown starts at 3, so the close is repeated at 2 and at 1, and the receiver
            // resets without an answer at 0.
            if (r.close_countdown > 0) --r.close_countdown;
            if (r.close_countdown == 0) {
                TDPCHOTLINK_ReceiverReset();
                return 0;
            }
            if (const u16 s = F_Send(TDPC_SEND_CLOSE); s != 0) return s;
            r.retries = 3;
            return 0;
        case 18:
            if (r.retries > 0) return 0;
            return F_Resend();
        case 19:
            VBS_Printf(F_V, "Image receiver abort required in state %lu due to stimulus %lu\n", r.state, stimulus);
            // A network client is told to close and given time to answer; the pattern generator is
            // stopped by an event and the receiver resets at once.
            if (r.client != 0) return F_Close();
            NU_Set_Events(&TDPC_Events, TDPC_EV_TPG_STOP, NU_OR);
            TDPCHOTLINK_ReceiverReset();
            return 0;
        case 20: return F_DataPacket(p, false);
        case 21: return F_DataPacket(p, true);
        default: return 0;
    }
}

}  // namespace

u8 TDPCHOTLINK_Transition(u32 state, u32 stimulus) {
    // Out-of-range values yield 0, the transition that does nothing, instead of reading past the
    // table.
    if (state >= TDPC_STATES || stimulus >= TDPC_STIMULI) return 0;
    return F_Table[state][stimulus];
}

// The positions and client stay readable for `tdpc cv2` until the next open. The ready bit is not
// touched here; a newline in state 0 clears it through transition 11.
void TDPCHOTLINK_ReceiverReset(void) {
    TDPC_Rx.state = 0;
    NU_Control_Timer(&TDPC_TickTimer, NU_DISABLE_TIMER);
    TDPC_Rx.transfer_ready = 0;
}

u16 TDPCHOTLINK_ReceiverStateMachine(u32 stimulus, const TDPC_Packet* packet) {
    TDPC_Receiver& r = TDPC_Rx;
    const u32 client = packet != nullptr ? packet->client : 0;
    // Stimuli below 6 come with a packet, the others from the hardware, timers or a stop, and are
    // not checked. State 0 is exempt so that a new client can open.
    if (r.state != 0 && stimulus < 6 && client != r.client) {
        TDPCHOTLINK_ReceiverReset();
        return TDPC_ERR_CLIENT_CHANGED;
    }
    const u8 t = TDPCHOTLINK_Transition(r.state, stimulus);
    if (stimulus != TDPC_ST_TICK || t != 0)
        VBS_Printf(F_D, "State=%u, Stimulus=%u, Transition=%u\n", r.state, stimulus, static_cast<u32>(t));
    // Lets the ready bit rise between newlines when enough data has arrived; this step never
    // clears it.
    if (stimulus == TDPC_ST_TICK && t != 0 && r.transfer_ready != 0) {
        const u64 ahead = r.swath_size * (r.state == 3 ? 1 : 2);
        if (r.received > r.imaged + ahead) F_ReadyBit(true);
    }
    return F_Run(t, stimulus, packet);
}

u32 TDPCHOTLINK_WindowSize(u32 pointer) {
    u32 size;
    if (TDPC_Rx.firmware_unpacker != 0 || TDPC_TpgState.running != 0)
        size = (TDPC_Regs.fifo_read - TDPC_Regs.fifo_write) & (TDPC_FIFO_SIZE - 1);
    else
        size = (TDPC_Regs.fifo_read - 4 - pointer) & (TDPC_FIFO_SIZE - 1);
    // A maximum of 0 means no limit.
    if (TDPC_Rx.max_window != 0 && size > TDPC_Rx.max_window) size = TDPC_Rx.max_window;
    return size;
}

// Room between the write pointer and the read pointer; one word stays free so
// that equal pointers mean an empty FIFO.
u32 TDPCHOTLINK_FreeWindow(void) {
    // The unsigned difference and the mask handle wrap-around. Equal pointers give 0x1FFFFFC bytes
    // before the limit; a read pointer 4 above the write pointer gives 0, a full FIFO.
    u32 room = (TDPC_Regs.fifo_read - TDPC_Regs.fifo_write - 4) & (TDPC_FIFO_SIZE - 1);
    if (TDPC_Rx.max_window != 0 && room > TDPC_Rx.max_window) room = TDPC_Rx.max_window;
    return room;
}

u16 TDPCHOTLINK_FifoWrite(const u8*, u32 length) {
    if (length > TDPCHOTLINK_FreeWindow()) {
        VBS_Printf(VBS_ALWAYS | TDPC_SUBSYSTEM_ID, "Hotlink FIFO is full, too much data to write!\n");
        return TDPC_ERR_FIFO_FULL;
    }
    // The SDRAM window is not there in this build: only the pointer moves.
    const u32 offset = (TDPC_Regs.fifo_write - TDPC_FIFO_BASE + length) & (TDPC_FIFO_SIZE - 1);
    TDPC_Regs.fifo_write = TDPC_FIFO_BASE + offset;
    return 0;
}
