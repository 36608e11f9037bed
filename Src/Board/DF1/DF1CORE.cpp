// The DF1 state machines: transmit (the port's pull routine), receive (its
// per-character routine) and the ACK timer, with the frame queue between the
// sender's task and them.
#include "Board/DF1/DF1.h"
#include "Board/DF1/DF1PRIV.h"
#include "Board/IBM/IBM.h"
#include "Board/TARNX/TARNX.h"

// Sends one frame at a time from a ring of queued entries and checks the frames coming in, with
// the state of a link kept in its handle. Starting a frame puts its first DLE; later calls of
// DF1_TransmitNext carry it on, state by state. DF1_ReceiveChar also steers the sender: an ACK
// ends the frame in flight, a NAK repeats it while tries are left, and a finished incoming frame
// calls for a reply. DF1_AckTimer sends ENQ when no answer comes. A new frame starts only when
// DF1_F_TX_IDLE is set and DF1_F_WAIT_ACK is clear.
u32 DF1_Counters[DF1_CNT_COUNT];

namespace {

void F_Put(DF1_Handle* h, u32 c) {
    if (h->put != nullptr) h->put(h->port, c);
}

void F_AckTimerStart(DF1_Handle* h) {
    h->ack_timeout = h->ack_reload;
    h->ack_timer_on = 1;
    h->flags |= DF1_F_WAIT_ACK;
}

void F_AckTimerStop(DF1_Handle* h) {
    h->ack_timer_on = 0;
    h->flags &= ~DF1_F_WAIT_ACK;
}

// The current frame from its first byte.
void F_FrameRewind(DF1_Handle* h) {
    // queue_read already stands one past the frame in flight, so the entry before it is the
    // current one. Adding the ring size keeps the index from going negative: queue_read 0 gives (0
    // + 4 - 1) % 4 = 3.
    const DF1_QueueEntry& e = h->queue[(h->queue_read + DF1_QUEUE_SIZE - 1) % DF1_QUEUE_SIZE];
    h->tx_frame = e.data;
    h->tx_cursor = e.data;
    h->tx_length = e.length;
    h->tx_left = e.length;
}

void F_Restart(DF1_Handle* h) {
    F_FrameRewind(h);
    h->flags &= ~DF1_F_TX_IDLE;
    h->tx_state = 1;
    DF1_TransmitNext(h);
}

void F_TransmitStart(DF1_Handle* h) {
    // The queue count holds the frame that waits for its ACK too: with none
    // waiting, every counted frame is still to be sent.
    if (!(h->flags & DF1_F_TX_IDLE) || h->queue_count == 0 || (h->flags & DF1_F_WAIT_ACK)) return;
    h->flags &= ~DF1_F_TX_IDLE;
    // With the limit of 2 this is three tries, shared by NAKs and time-outs and not refilled for a
    // repeat. Two NAKs thus bring two repeats, and a third gives the frame up.
    h->tries_left = static_cast<u8>(h->retry_limit + 1);
    h->queue_read = static_cast<u8>((h->queue_read + 1) % DF1_QUEUE_SIZE);
    F_FrameRewind(h);
    h->tx_state = 1;
    DF1_TransmitNext(h);
}

void F_FrameDone(DF1_Handle* h, u16 status) {
    if (h->queue_count > 0) {
        // Counted out before the callback, so tx_done finds room to queue another frame. If that
        // call starts a transmission, the F_TransmitStart below sees the transmitter busy and does
        // nothing.
        --h->queue_count;
        if (h->tx_done != nullptr) h->tx_done(h, status);
    }
    F_TransmitStart(h);
}

void F_Retry(DF1_Handle* h) {
    if (h->tries_left > 0) --h->tries_left;
    if (h->tries_left == 0) {
        ++DF1_Counters[DF1_CNT_TX_FAILURE];
        F_AckTimerStop(h);
        F_FrameDone(h, DF1_FAILED);
        return;
    }
    if (h->flags & DF1_F_TX_IDLE) {
        F_Restart(h);
    } else {
        h->flags |= DF1_F_RETRANSMIT;
    }
}

// Sends the DLE now and leaves the control code to the given state, or only sets the flag while
// the transmitter is busy. State 0 picks the flag up after the current frame or reply, so a reply
// never breaks into an outgoing frame. Requests of one kind that meet a set flag go out as one.
void F_Control(DF1_Handle* h, u32 pending_flag, u8 state) {
    if (h->flags & DF1_F_TX_IDLE) {
        h->flags &= ~DF1_F_TX_IDLE;
        h->tx_state = state;
        F_Put(h, DF1_DLE);
    } else {
        h->flags |= pending_flag;
    }
}

void F_SendAck(DF1_Handle* h) { F_Control(h, DF1_F_ACK_PENDING, 9); }
void F_SendNak(DF1_Handle* h) { F_Control(h, DF1_F_NAK_PENDING, 10); }

// ENQ, ACK and NAK after a DLE, in or out of a frame.
void F_ControlReceived(DF1_Handle* h, u8 c) {
    switch (c) {
        case DF1_ENQ:
            ++DF1_Counters[DF1_CNT_RX_ENQ];
            // Stray or malformed input also turns last_response to NAK, so a peer that asks after
            // a garbled frame is told to repeat it.
            if (h->last_response == DF1_ACK) {
                F_SendAck(h);
            } else {
                F_SendNak(h);
            }
            break;
        case DF1_ACK:
            if (h->flags & DF1_F_WAIT_ACK) {
                F_AckTimerStop(h);
                F_FrameDone(h, 0);
            } else {
                ++DF1_Counters[DF1_CNT_SPURIOUS_ACK];
            }
            break;
        default:  // NAK
            if (h->flags & DF1_F_WAIT_ACK) {
                ++DF1_Counters[DF1_CNT_RX_NAK];
                F_AckTimerStop(h);
                F_Retry(h);
            } else {
                ++DF1_Counters[DF1_CNT_SPURIOUS_NAK];
            }
            break;
    }
}

void F_DataByte(DF1_Handle* h, u8 c) {
    h->rx_crc = DF1_CrcStep(h->rx_crc, c);
    h->rx_sum = static_cast<u8>(h->rx_sum + c);
    if (h->rx_count < DF1_RX_BUFFER_SIZE) {
        h->rx_buffer[h->rx_count++] = c;
    } else if (!(h->flags & DF1_F_RX_OVERSIZE)) {
        // The CRC and sum run on past the full buffer, so a frame of 265 bytes can pass its check
        // and is still refused, counted once as an overflow.
        h->flags |= DF1_F_RX_OVERSIZE;
        ++DF1_Counters[DF1_CNT_RX_OVERFLOW];
    }
}

// A frame of more bytes than the receiver can take is refused as a whole:
// acknowledging it would tell the sender that data arrived which were cut.
void F_Check(DF1_Handle* h, bool passed) {
    h->rx_state = 0;
    if (passed && !(h->flags & DF1_F_RX_OVERSIZE)) {
        F_SendAck(h);
        h->last_response = DF1_ACK;
        if (h->rx_callback != nullptr) h->rx_callback(h->rx_buffer, h->rx_count, h);
        return;
    }
    if (!passed) ++DF1_Counters[DF1_CNT_BAD_CHECK];
    // A refused frame never reaches the callback, so nobody would release the buffer, and the
    // peer's repeat would be dropped as busy. After an accepted frame the hold stays until
    // DF1_ReceiveRelease.
    h->flags &= ~(DF1_F_RX_HELD | DF1_F_RX_OVERSIZE);
    F_SendNak(h);
    h->last_response = DF1_NAK;
}

}  // namespace

// The one CRC-16/MCRF4XX step of the firmware is the iButton manager's.
u16 DF1_CrcStep(u16 crc, u8 byte) { return IBM_Crc16Step(&crc, byte); }

void DF1_CountersGet(u32 counters[DF1_CNT_COUNT]) {
    for (u32 i = 0; i < DF1_CNT_COUNT; ++i) counters[i] = DF1_Counters[i];
}

void DF1_CountersClear(void) {
    for (u32& c : DF1_Counters) c = 0;
}

void DF1_TransmitNext(void* handle) {
    DF1_Handle* h = static_cast<DF1_Handle*>(handle);
    switch (h->tx_state) {
        case 0:
            // The order of these tests is the priority: replies first, then ENQ, then a repeat,
            // and a new frame last. Flags not served now wait for the next state 0.
            if (h->flags & DF1_F_ACK_PENDING) {
                h->flags &= ~DF1_F_ACK_PENDING;
                h->tx_state = 9;
                F_Put(h, DF1_DLE);
            } else if (h->flags & DF1_F_NAK_PENDING) {
                h->flags &= ~DF1_F_NAK_PENDING;
                h->tx_state = 10;
                F_Put(h, DF1_DLE);
            } else if (h->flags & DF1_F_ENQ_PENDING) {
                h->flags &= ~DF1_F_ENQ_PENDING;
                h->tx_state = 11;
                F_Put(h, DF1_DLE);
            } else if (h->flags & DF1_F_RETRANSMIT) {
                h->flags &= ~DF1_F_RETRANSMIT;
                F_AckTimerStop(h);
                h->flags |= DF1_F_TX_IDLE;
                F_Restart(h);
            } else {
                F_Put(h, 256);
                h->flags |= DF1_F_TX_IDLE;
                F_TransmitStart(h);
            }
            break;
        case 1:
            h->tx_state = 2;
            F_Put(h, DF1_DLE);
            break;
        case 2:
            h->tx_crc = 0xFFFFu;
            h->tx_sum = 0;
            h->tx_state = 3;
            F_Put(h, DF1_STX);
            break;
        case 3:
            if (h->tx_left == 0) {  // an empty frame goes straight to its end
                h->tx_state = 6;
                F_Put(h, DF1_DLE);
                break;
            }
            // The cursor stays while the first 0x10 goes out; state 4 then sends the byte itself
            // and steps on. Data 41 10 42 leave as 41 10 10 42, with the 0x10 taken once into the
            // CRC and sum.
            if (*h->tx_cursor == DF1_DLE) {
                h->tx_state = 4;
                F_Put(h, DF1_DLE);
                break;
            }
            [[fallthrough]];
        case 4: {
            const u8 c = *h->tx_cursor++;
            --h->tx_left;
            h->tx_crc = DF1_CrcStep(h->tx_crc, c);
            h->tx_sum = static_cast<u8>(h->tx_sum + c);
            h->tx_state = h->tx_left == 0 ? 5 : 3;
            F_Put(h, c);
            break;
        }
        case 5:
            h->tx_state = 6;
            F_Put(h, DF1_DLE);
            break;
        case 6:
            if (h->flags & DF1_F_BCC) {
                h->tx_state = 12;
            } else {
                h->tx_crc = DF1_CrcStep(h->tx_crc, DF1_ETX);
                h->tx_state = 7;
            }
            F_Put(h, DF1_ETX);
            break;
        case 7:
            h->tx_state = 8;
            F_Put(h, h->tx_crc >> 8);
            break;
        case 8:
            h->tx_state = 0;
            // Started before the last byte goes out, so that an ACK right behind it counts as the
            // answer and not as spurious.
            F_AckTimerStart(h);
            F_Put(h, h->tx_crc & 0xFFu);
            break;
        case 9:
            h->tx_state = 0;
            F_Put(h, DF1_ACK);
            break;
        case 10:
            ++DF1_Counters[DF1_CNT_TX_NAK];
            h->tx_state = 0;
            F_Put(h, DF1_NAK);
            break;
        case 11:
            ++DF1_Counters[DF1_CNT_TX_ENQ];
            h->tx_state = 0;
            F_Put(h, DF1_ENQ);
            break;
        case 12:
            h->tx_state = 0;
            F_AckTimerStart(h);
            // Data 01 02 03 have the sum 06, so FA goes out; the receiver adds 06 and FA to 100,
            // which is 0 in eight bits and passes.
            F_Put(h, static_cast<u8>(-h->tx_sum));
            break;
        default:
            h->tx_state = 0;
            F_Put(h, 256);
            h->flags |= DF1_F_TX_IDLE;
            break;
    }
}

void DF1_ReceiveChar(void* handle, u8 c) {
    DF1_Handle* h = static_cast<DF1_Handle*>(handle);
    switch (h->rx_state) {
        case 0:
            if (c == DF1_DLE) {
                h->rx_state = 1;
            } else {
                ++DF1_Counters[DF1_CNT_SPURIOUS];
                h->last_response = DF1_NAK;
            }
            break;
        case 1:
            h->rx_state = 0;
            if (c == DF1_STX) {
                if (h->flags & DF1_F_RX_HELD) {
                    // The frame is skipped without a reply. Its remaining characters count as
                    // spurious or bad sequences and leave last_response at NAK, so the peer's ENQ
                    // gets a NAK and the frame can come again.
                    ++DF1_Counters[DF1_CNT_RX_BUSY];
                } else {
                    h->rx_state = 3;
                    h->flags = (h->flags | DF1_F_RX_HELD) & ~DF1_F_RX_OVERSIZE;
                    h->rx_sum = 0;
                    h->rx_crc = 0xFFFFu;
                    h->rx_count = 0;
                }
            } else if (c == DF1_ENQ || c == DF1_ACK || c == DF1_NAK) {
                F_ControlReceived(h, c);
            } else {
                ++DF1_Counters[DF1_CNT_BAD_DLE];
                h->last_response = DF1_NAK;
            }
            break;
        case 3:
            if (c == DF1_DLE) {
                h->rx_state = 2;
            } else {
                F_DataByte(h, c);
            }
            break;
        case 2:
            if (c == DF1_ETX) {
                if (h->flags & DF1_F_BCC) {
                    h->rx_state = 6;
                } else {
                    h->rx_crc = DF1_CrcStep(h->rx_crc, DF1_ETX);
                    h->rx_state = 4;
                }
            } else if (c == DF1_DLE) {
                F_DataByte(h, DF1_DLE);
                h->rx_state = 3;
            } else if (c == DF1_ENQ || c == DF1_ACK || c == DF1_NAK) {
                h->rx_state = 3;
                F_ControlReceived(h, c);
            } else {
                ++DF1_Counters[DF1_CNT_BAD_DLE];
                h->rx_state = 3;
                h->last_response = DF1_NAK;
            }
            break;
        case 4:
            h->rx_crc_received = static_cast<u16>(c << 8);
            h->rx_state = 5;
            break;
        case 5:
            h->rx_crc_received = static_cast<u16>(h->rx_crc_received | c);
            F_Check(h, h->rx_crc_received == h->rx_crc);
            break;
        case 6:
            F_Check(h, static_cast<u8>(h->rx_sum + c) == 0);
            break;
        default: h->rx_state = 0; break;
    }
}

void DF1_AckTimer(UNSIGNED id) {
    DF1_Handle* h = reinterpret_cast<DF1_Handle*>(id);
    if (h == nullptr || !h->ack_timer_on) return;
    if (h->ack_timeout > 0) --h->ack_timeout;
    if (h->ack_timeout != 0) return;
    ++DF1_Counters[DF1_CNT_ACK_TIMEOUT];
    // With no answer at all, the first two time-outs of a frame send ENQ and the third gives it
    // up. ENQ asks only for the peer's last reply; the frame is repeated when that reply is a NAK.
    if (h->tries_left > 0) --h->tries_left;
    if (h->tries_left == 0) {
        ++DF1_Counters[DF1_CNT_TX_FAILURE];
        F_AckTimerStop(h);
        F_FrameDone(h, DF1_FAILED);
        return;
    }
    F_Control(h, DF1_F_ENQ_PENDING, 11);
    h->ack_timeout = h->ack_reload;
}

u16 DF1_FrameSend(DF1_Handle* h, u16 length, const u8* data) {
    // The interrupt routines change the same queue and transmit state. The count includes the
    // frame waiting for its ACK, so three more fit behind it.
    const u32 held = TARNX_InterruptsDisable();
    if (h->queue == nullptr || h->queue_count >= DF1_QUEUE_SIZE) {
        TARNX_InterruptsRestore(held);
        return DF1_FAILED;
    }
    h->queue[h->queue_write] = DF1_QueueEntry{length, data};
    h->queue_write = static_cast<u8>((h->queue_write + 1) % DF1_QUEUE_SIZE);
    ++h->queue_count;
    F_TransmitStart(h);
    TARNX_InterruptsRestore(held);
    return 0;
}

void DF1_ReceiveRelease(DF1_Handle* h) { h->flags &= ~DF1_F_RX_HELD; }

u16 DF1_CheckModeSet(DF1_Handle* h, u8 mode) {
    if (mode == DF1_MODE_BCC) {
        h->flags |= DF1_F_BCC;
    } else if (mode == DF1_MODE_CRC) {
        h->flags &= ~DF1_F_BCC;
    } else {
        return DF1_FAILED;
    }
    return 0;
}

u16 DF1_AckTimeoutTicks(u32 baud) {
    // A rate of 0 would divide by zero, and very low ones would outgrow the 32-bit product or the
    // 16-bit answer.
    if (baud < 110) baud = 110;
    u32 t = (10000000u / baud) * 534u;
    // Rounds down to a step of 25000 and adds one step. At 57600 baud 173 * 534 = 92382 becomes
    // 100000, or 4 runs; at 115200 the 50000 is raised to 75000, or 3 runs.
    t = t / 25000u * 25000u + 25000u;
    if (t < 75000u) t = 75000u;
    return static_cast<u16>(t / 1000u / 25u);
}
