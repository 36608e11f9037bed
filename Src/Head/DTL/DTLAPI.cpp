// The head port driver: open and close, the byte handlers, DTLHISR with its
// transmit scheduler, the retransmission and frame timer.
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Head/DTL/DTLPRIV.h"

namespace {

// Carries message packets over a serial line as acknowledged frames on two channels. DTL_RxByte
// builds a frame in a ring slot and wakes DTL_HisrEntry, which queues new data, notes
// acknowledgements and then runs the transmit scheduler; DTL_TxPull sends the chosen frame one
// byte per call. Tasks reach the link through the transmit and receive queues, and the timer turns
// overdue acknowledgements into repeats. The link state is shared in DTL_S, so the byte handlers
// and the HISR act only while its open flag is set, and DTL_PortOpen sets that flag after the
// reset, with interrupts disabled.
constexpr u8 F_DLE = 0x10;

// The slot must be empty or its message already handed on, as the old pointer is overwritten
// without a release.
void F_BufferFresh(MSG_Message** slot) {
    MSG_Message* m = nullptr;
    MSG_Request(&m);
    MSG_DataSetup(m, static_cast<u16>(0), nullptr);
    MSG_CmdCodeSet(m, DTL_RX_CMD_CODE);
    *slot = m;
}

void F_ReleaseIf(MSG_Message*& m) {
    if (m != nullptr) MSG_Release(m);
    m = nullptr;
}

void F_DrainQueue(NU_QUEUE* q) {
    for (;;) {
        UNSIGNED word = 0;
        UNSIGNED actual = 0;
        if (NU_Receive_From_Queue(q, &word, 1, &actual, NU_NO_SUSPEND) != NU_SUCCESS) break;
        MSG_Message* m = reinterpret_cast<MSG_Message*>(word);
        if (m != nullptr) MSG_Release(m);
    }
}

void F_LinkReset(u8 fresh) {
    for (DTL_RxRingEntry& e : DTL_S.ring) {
        F_ReleaseIf(e.buffer);
        F_BufferFresh(&e.buffer);
        e.full = 0;
        e.channel = e.sequence = e.acknowledge = 0;
    }
    DTL_S.ring_write = DTL_S.ring_read = 0;
    DTL_S.rx.dle_seen = 0;
    DTL_S.rx.state = 0;
    DTL_S.rx.countdown = 0;
    DTL_S.tx.state = 0;
    DTL_S.tx.packet = nullptr;
    DTL_S.break_flag = 0;
    for (DTL_ChannelLink& l : DTL_S.link) {
        F_ReleaseIf(l.in_flight_packet);
        l.in_flight = 0;
        l.awaiting_ack = 0;
        l.ack_owed = 0;
        l.send_due = 0;
        l.countdown = 0;
        l.retries = 0;
        l.retry_due = 0;
        // With both bits at 1 the first frame sent carries sequence 1, while the first received
        // data frame counts as new with sequence 0. A mere change of baud rate keeps the bits, so
        // the numbering carries on.
        if (fresh) {
            l.tx_sequence = 1;
            l.rx_sequence = 1;
        }
    }
    std::memset(DTL_S.stats, 0, sizeof DTL_S.stats);
}

// Starts one frame on the line: the first byte goes now, the rest when the
// port pulls them.
void F_FrameStart(u32 channel, MSG_Message* packet, u8 sequence) {
    DTL_TxFrameRecord& tx = DTL_S.tx;
    const u16 length = packet != nullptr ? packet->body.data.length : 0;
    tx.packet = (packet != nullptr && length > 0) ? packet : nullptr;
    tx.index = 0;
    tx.sum = 0;
    tx.stuffing = 0;
    // Five header bits hold lengths up to 31: 31 goes as type 1, 100 as type 2 with high bits 0
    // and low byte 0x64.
    tx.type = length > 31 ? 2 : 1;
    // Channel 1, sequence 0, rx_sequence 1 and length 5 give 0x80 + 0x20 + 5 = 0xA5.
    const u8 bits = static_cast<u8>((channel << 7) | (sequence << 6) | (DTL_S.link[channel].rx_sequence << 5));
    if (tx.type == 1) {
        tx.header = static_cast<u8>(bits | (length & 0x1Fu));
    } else {
        tx.header = static_cast<u8>(bits | ((length >> 8) & 0x1Fu));
        tx.length_low = static_cast<u8>(length & 0xFFu);
    }
    // Each frame carries the acknowledge bit, with or without data, so starting one settles what
    // this channel owes.
    DTL_S.link[channel].ack_owed = 0;
    tx.state = 1;
    DTL_TxPull(nullptr);
}

// The transmit scheduler: at most one frame on the line; channel 1 first.
void F_TransmitService() {
    if (!DTL_S.open) return;
    for (int ch = DTL_CHANNELS - 1; ch >= 0; --ch) {
        DTL_ChannelLink& l = DTL_S.link[ch];
        // An acknowledged packet is done.
        if (l.in_flight && !l.awaiting_ack) {
            F_ReleaseIf(l.in_flight_packet);
            l.in_flight = 0;
            l.countdown = 0;
            l.send_due = 0;
            // The bit flips only once the packet is acknowledged; a repeat goes out with the old
            // bit, which lets the far end tell it from new data.
            l.tx_sequence ^= 1u;
            ++DTL_S.stats[ch].counter[DTL_STAT_TX_PACKETS];
            if (DTL_S.tx_event != nullptr) DTL_S.tx_event(static_cast<u32>(ch), 0);
        }
        if (l.retry_due) {
            l.retry_due = 0;
            // If the acknowledgement was handled just above, in_flight is already clear, and the
            // timeout that came with it is dropped instead of being charged to the next packet.
            if (l.in_flight && l.awaiting_ack) {
                // The count covers repeats only, so with a limit of 3 a packet goes out up to four
                // times and the fourth timeout gives it up.
                if (l.retries >= DTL_RETRY_LIMIT) {
                    F_ReleaseIf(l.in_flight_packet);
                    l.in_flight = 0;
                    l.awaiting_ack = 0;
                    l.send_due = 0;
                    ++DTL_S.stats[ch].counter[DTL_STAT_TX_FAILED];
                    if (DTL_S.tx_event != nullptr) DTL_S.tx_event(static_cast<u32>(ch), 1);
                } else {
                    ++l.retries;
                    ++DTL_S.stats[ch].counter[DTL_STAT_TX_TIMEOUT];
                    l.send_due = 1;
                }
            }
        }
        if (!l.in_flight) {
            UNSIGNED word = 0;
            UNSIGNED actual = 0;
            if (NU_Receive_From_Queue(&DTL_TxQueue[ch], &word, 1, &actual, NU_NO_SUSPEND) == NU_SUCCESS) {
                l.in_flight_packet = reinterpret_cast<MSG_Message*>(word);
                l.in_flight = 1;
                // Set before the frame goes out; otherwise the next pass would take the packet for
                // acknowledged and release it.
                l.awaiting_ack = 1;
                l.retries = 0;
                l.send_due = 1;
            }
        }
    }
    // A frame on the line is finished first. DTL_TxPull activates the HISR again at its end, and
    // what is due is picked up then.
    if (DTL_S.tx.state != 0) return;
    for (int ch = DTL_CHANNELS - 1; ch >= 0; --ch) {
        DTL_ChannelLink& l = DTL_S.link[ch];
        if (l.send_due && l.in_flight) {
            l.send_due = 0;
            l.countdown = DTL_RETRY_TICKS;
            F_FrameStart(static_cast<u32>(ch), l.in_flight_packet, l.tx_sequence);
            return;
        }
    }
    // Bare acknowledgements come last, since a data frame of the same channel carries the bit
    // anyway. They show tx_sequence but start no countdown and wait for no answer.
    for (int ch = DTL_CHANNELS - 1; ch >= 0; --ch) {
        DTL_ChannelLink& l = DTL_S.link[ch];
        if (l.ack_owed) {
            F_FrameStart(static_cast<u32>(ch), nullptr, l.tx_sequence);
            return;
        }
    }
}

// One stuffed, summed byte of header, length or data; answers whether it was
// the byte itself (false: the first 0x10 of a pair went).
bool F_StuffedSend(u8 byte) {
    DTL_TxFrameRecord& tx = DTL_S.tx;
    // A content byte 0x10 takes two calls: the first sends 0x10 and returns false, so the caller
    // keeps its state; the second sends it again and adds it to the sum once.
    if (byte == F_DLE && !tx.stuffing) {
        tx.stuffing = 1;
        tx.put(tx.port, F_DLE);
        return false;
    }
    tx.stuffing = 0;
    tx.sum = static_cast<u8>(tx.sum + byte);
    tx.put(tx.port, byte);
    return true;
}

void F_RxReset() {
    DTL_S.rx.state = 0;
    DTL_S.rx.dle_seen = 0;
}

}  // namespace

// ---- Transmit ---------------------------------------------------------------------

void DTL_TxPull(void*) {
    DTL_TxFrameRecord& tx = DTL_S.tx;
    if (!DTL_S.open || tx.put == nullptr) return;
    switch (tx.state) {
        case 0: tx.put(tx.port, 0x8000u); return;
        case 1:
            tx.put(tx.port, F_DLE);
            tx.state = 2;
            return;
        case 2:
            tx.put(tx.port, tx.type);
            tx.state = 3;
            return;
        case 3:
            if (F_StuffedSend(tx.header)) tx.state = tx.type == 2 ? 4u : (tx.packet != nullptr ? 5u : 6u);
            return;
        case 4:
            if (F_StuffedSend(tx.length_low)) tx.state = tx.packet != nullptr ? 5u : 6u;
            return;
        case 5:
            if (F_StuffedSend(tx.packet->body.data.data[tx.index])) {
                ++tx.index;
                if (tx.index >= tx.packet->body.data.length) tx.state = 6;
            }
            return;
        case 6:
            // Not stuffed: the receiver takes the byte after the last content byte as the
            // checksum, whatever its value.
            tx.put(tx.port, static_cast<u8>(~tx.sum));
            tx.state = 7;
            return;
        default:
            // The pull after the checksum frees the line and wakes the HISR, whose scheduler can
            // then start the next frame.
            tx.state = 0;
            tx.packet = nullptr;
            tx.put(tx.port, 0x8000u);
            NU_Activate_HISR(&DTL_Hisr);
            return;
    }
}

// ---- Receive ----------------------------------------------------------------------

void DTL_RxByte(void*, u8 byte) {
    if (!DTL_S.open) return;
    DTL_Receiver& rx = DTL_S.rx;
    // Inside a frame a 0x10 of the contents is doubled, so a single 0x10 followed by 1 or 2 is the
    // start of another frame, and the unfinished one is abandoned.
    if (rx.dle_seen && (byte == 1 || byte == 2)) rx.state = 1;
    switch (rx.state) {
        case 0:
            if (byte == F_DLE) rx.state = 1;
            return;
        case 1: {
            if (byte != 1 && byte != 2) {
                F_RxReset();
                return;
            }
            DTL_RxRingEntry& e = DTL_S.ring[DTL_S.ring_write];
            // The slot still waits for the HISR, so the new frame is dropped. Its channel is not
            // known yet, so the count goes to the channel of the last frame that reached its
            // checksum.
            if (e.full) {
                ++DTL_S.stats[rx.last_channel].counter[DTL_STAT_RX_BUFFERS_FULL];
                F_RxReset();
                return;
            }
            rx.index = 0;
            rx.sum = 0;
            rx.channel = rx.sequence = rx.acknowledge = 0;
            rx.dle_seen = 0;
            rx.buffer = e.buffer;
            rx.buffer->body.data.length = 0;
            rx.type = byte;
            rx.length = 0;
            rx.countdown = DTL_RX_FRAME_TICKS;
            rx.state = 2;
            return;
        }
        case 2:
        case 3:
        case 4:
            if (byte == F_DLE && !rx.dle_seen) {
                rx.dle_seen = 1;
                return;
            }
            rx.dle_seen = 0;
            rx.sum = static_cast<u8>(rx.sum + byte);
            if (rx.state == 2) {
                rx.channel = (byte >> 7) & 1u;
                rx.sequence = (byte >> 6) & 1u;
                rx.acknowledge = (byte >> 5) & 1u;
                if (rx.type == 1) {
                    rx.length = byte & 0x1Fu;
                    rx.state = rx.length == 0 ? 5 : 4;
                } else {
                    rx.length = static_cast<u16>((byte & 0x1Fu) << 8);
                    rx.state = 3;
                }
            } else if (rx.state == 3) {
                rx.length = static_cast<u16>(rx.length | byte);
                if (rx.length == 0) {
                    rx.state = 5;
                } else if (rx.length > DTL_DATA_MAX) {
                    // Checked before any data is stored: a low byte of 0x84 is 132 and fits, 0x85
                    // is over the limit. Type 1 lengths end at 31 and need no check.
                    F_RxReset();
                } else {
                    rx.state = 4;
                }
            } else {
                rx.buffer->body.data.data[rx.index++] = byte;
                if (rx.index >= rx.length) {
                    rx.buffer->body.data.length = rx.length;
                    rx.state = 5;
                }
            }
            return;
        case 5: {
            rx.sum = static_cast<u8>(rx.sum + byte);
            rx.last_channel = rx.channel;
            // The checksum is the complement of the sum, so a good frame adds up to 0xFF: a lone
            // header 0xA0 is followed by 0x5F.
            if (rx.sum == 0xFF) {
                DTL_RxRingEntry& e = DTL_S.ring[DTL_S.ring_write];
                e.channel = rx.channel;
                e.sequence = rx.sequence;
                e.acknowledge = rx.acknowledge;
                e.full = 1;
                DTL_S.ring_write = static_cast<u16>((DTL_S.ring_write + 1) % DTL_RING_SIZE);
                NU_Activate_HISR(&DTL_Hisr);
            } else {
                // The slot is not marked full, so the frame is not acknowledged and the next one
                // reuses the slot.
                ++DTL_S.stats[rx.channel].counter[DTL_STAT_RX_CSUM_INVALID];
                rx.buffer->body.data.length = 0;
            }
            rx.countdown = 0;
            F_RxReset();
            return;
        }
        default: F_RxReset(); return;
    }
}

void DTL_BreakEvent(void*, void*) {
    if (!DTL_S.open) return;
    u8 received = 0;
    URT_Break(DTL_S.port, URT_BREAK_READ_CLEAR, &received);
    if (!received) return;
    DTL_S.break_flag = 1;
    NU_Activate_HISR(&DTL_Hisr);
}

// ---- HISR and timer -----------------------------------------------------------------

VOID DTL_HisrEntry(VOID) {
    if (!DTL_S.open) return;
    if (DTL_S.break_flag) {
        DTL_S.break_flag = 0;
        if (DTL_S.break_handler != nullptr) DTL_S.break_handler();
    }
    // One ring entry per run is enough, because each stored frame activates the HISR and Nucleus
    // counts the activations.
    DTL_RxRingEntry& e = DTL_S.ring[DTL_S.ring_read];
    if (e.full) {
        const u32 ch = e.channel;
        DTL_ChannelLink& l = DTL_S.link[ch];
        const bool has_data = e.buffer->body.data.length > 0;
        bool consumed = true;
        // rx_sequence is the bit of the last data frame taken. If it is 1, a frame with 0 is new
        // and flips it to 0; the same frame again then fails this test and is only acknowledged
        // once more, so its data is queued once.
        if (has_data && e.sequence == (l.rx_sequence ^ 1u)) {
            UNSIGNED word = reinterpret_cast<UNSIGNED>(e.buffer);
            const STATUS st = NU_Send_To_Queue(&DTL_RxQueue[ch], &word, 1, NU_NO_SUSPEND);
            if (st == NU_SUCCESS) {
                l.ack_owed = 1;
                l.rx_sequence ^= 1u;
                ++DTL_S.stats[ch].counter[DTL_STAT_RX_PACKETS];
                if (DTL_S.rx_event != nullptr) DTL_S.rx_event(ch, 0);
                // The queue now holds the old buffer, so the slot needs another before it can take
                // a frame.
                F_BufferFresh(&e.buffer);
            } else if (st == NU_QUEUE_FULL) {
                // Neither ack_owed nor rx_sequence changes, so a repeat from the far end still
                // counts as new data.
                ++DTL_S.stats[ch].counter[DTL_STAT_RX_OVERFLOW];
                consumed = false;
            } else {
                DTL_Fatal(st, "DTL receive queue", __LINE__);
            }
        } else if (has_data) {
            l.ack_owed = 1;
            ++DTL_S.stats[ch].counter[DTL_STAT_RX_MISSED_ACKS];
        }
        (void)consumed;
        // The acknowledge bit echoes the last sequence bit the far end took:
        // our in-flight frame's bit acknowledges it; with nothing awaited it
        // must name the last frame acknowledged.
        if (l.awaiting_ack && l.in_flight) {
            if (e.acknowledge == l.tx_sequence) l.awaiting_ack = 0;
        } else if (e.acknowledge != (l.tx_sequence ^ 1u)) {
            if (DTL_S.rx_event != nullptr) DTL_S.rx_event(ch, 1);
        }
        e.buffer->body.data.length = 0;
        e.full = 0;
        DTL_S.ring_read = static_cast<u16>((DTL_S.ring_read + 1) % DTL_RING_SIZE);
    }
    F_TransmitService();
}

VOID DTL_TimerTick(UNSIGNED) {
    bool activate = false;
    for (DTL_ChannelLink& l : DTL_S.link) {
        if (l.countdown > 0 && --l.countdown == 0 && DTL_S.open) {
            l.retry_due = 1;
            activate = true;
        }
    }
    DTL_Receiver& rx = DTL_S.rx;
    if (rx.countdown > 0 && --rx.countdown == 0 && rx.state != 0) {
        // Bytes arrive in interrupts, so the receiver's state and flag are cleared together with
        // interrupts off.
        const INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
        F_RxReset();
        NU_Control_Interrupts(level);
        // A frame cut short may not have shown its channel yet, so both channels count it.
        for (DTL_ChannelStatistics& s : DTL_S.stats) ++s.counter[DTL_STAT_RX_TIMEOUTS];
    }
    if (activate) NU_Activate_HISR(&DTL_Hisr);
}

// ---- Open, close, send, receive ---------------------------------------------------

u16 DTL_PortOpen(u32 port, u32 baud, u8 fresh, DTL_TxEventHandler tx_event, DTL_RxEventHandler rx_event,
                 DTL_BreakHandler break_handler) {
    DTL_PortClose(port, fresh);
    u16 status = 0;
    if (fresh) {
        status = URT_Open(port, baud, 0, 1, 1);
    } else {
        status = URT_Control(port, baud);
    }
    if (status != 0) return status;
    DTL_S.port = port;
    DTL_S.tx.port = port;
    if ((status = URT_RxCharRegister(port, DTL_RxByte, nullptr)) != 0) return status;
    if ((status = URT_TxPullRegister(port, DTL_TxPull, &DTL_S.tx, &DTL_S.tx.put)) != 0) return status;
    if ((status = URT_CallbackRegister(port, URT_CB_LINE_EVENT, 0, nullptr, nullptr, DTL_BreakEvent)) != 0)
        return status;
    // The handlers are already attached but return at once while open is 0; with interrupts off
    // they cannot meet a half-reset link.
    const INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    F_LinkReset(fresh);
    DTL_S.tx_event = tx_event;
    DTL_S.rx_event = rx_event;
    DTL_S.break_handler = break_handler;
    DTL_S.open = 1;
    NU_Control_Interrupts(level);
    return 0;
}

// The cleanup runs even if the serial port fails to close, and that error is then returned. The
// sequence bits are left alone, as a reopen that is not fresh relies on them.
u16 DTL_PortClose(u32 port, u8 close_serial) {
    if (!DTL_S.open) return 0;
    URT_RxCharRegister(port, nullptr, nullptr);
    URT_TxPullRegister(port, nullptr, nullptr, nullptr);
    URT_CallbackRegister(port, URT_CB_LINE_EVENT, 0, nullptr, nullptr, nullptr);
    u16 status = 0;
    if (close_serial) status = URT_Close(port);
    const INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    // From here on the HISR and the byte handlers return early, so they no longer use the buffers
    // released below.
    DTL_S.open = 0;
    DTL_S.tx.state = 0;
    DTL_S.rx.state = 0;
    NU_Control_Interrupts(level);
    for (DTL_RxRingEntry& e : DTL_S.ring) {
        F_ReleaseIf(e.buffer);
        e.full = 0;
    }
    for (u32 ch = 0; ch < DTL_CHANNELS; ++ch) {
        F_DrainQueue(&DTL_TxQueue[ch]);
        F_DrainQueue(&DTL_RxQueue[ch]);
        DTL_ChannelLink& l = DTL_S.link[ch];
        F_ReleaseIf(l.in_flight_packet);
        l.in_flight = 0;
        l.countdown = 0;
        l.awaiting_ack = 0;
    }
    return status;
}

u16 DTL_PacketSend(MSG_Message* packet, u32 channel) {
    if (!DTL_S.open) return DTL_ERR_NOT_OPEN;
    if (channel >= DTL_CHANNELS) return DTL_ERR_CHANNEL;
    u16 kind = 0;
    if (packet == nullptr || MSG_TypeGet(packet, &kind) != 0) return DTL_ERR_MESSAGE_TYPE;
    if (kind != MSG_KIND_DATA) return DTL_ERR_NOT_HEAD_MESSAGE;
    UNSIGNED word = reinterpret_cast<UNSIGNED>(packet);
    const STATUS st = NU_Send_To_Queue(&DTL_TxQueue[channel], &word, 1, NU_SUSPEND);
    if (st != NU_SUCCESS) DTL_Fatal(st, "DTL transmit queue", __LINE__);
    NU_Activate_HISR(&DTL_Hisr);
    return 0;
}

u16 DTL_PacketReceive(MSG_Message** packet, u32 channel) {
    *packet = nullptr;
    if (channel >= DTL_CHANNELS) return DTL_ERR_CHANNEL;
    UNSIGNED word = 0;
    UNSIGNED actual = 0;
    // There is no check for an open port: closing drains the queue, so a closed driver answers
    // that it is empty, and other receive failures give the same code.
    const STATUS st = NU_Receive_From_Queue(&DTL_RxQueue[channel], &word, 1, &actual, NU_NO_SUSPEND);
    if (st != NU_SUCCESS) return MSG_ERR_CMD_QUEUE_EMPTY;
    *packet = reinterpret_cast<MSG_Message*>(word);
    return 0;
}

u32 DTL_RxStateGet(void) { return DTL_S.rx.state; }
u32 DTL_TxStateGet(void) { return DTL_S.tx.state; }
u8 DTL_IsOpen(void) { return DTL_S.open; }
void DTL_StatisticsGet(u32 channel, DTL_ChannelStatistics* out) {
    if (channel < DTL_CHANNELS) *out = DTL_S.stats[channel];
}
