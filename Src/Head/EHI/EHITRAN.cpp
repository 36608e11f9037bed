// Head packets and the transaction layer: ids, 16 pending requests with their
// response time-outs, the hand-over to the head port, answers matched to
// their requests, unsolicited packets and link problems.
#include <cstdio>
#include <cstring>

#include "Core/VBS/VBS.h"
#include "Head/DTL/DTL.h"
#include "Head/EHI/EHIPRIV.h"

namespace {

// Highest byte index the packet accessors accept, inclusive: a 16-bit value may start at 130,
// since its last byte is then 131.
constexpr u32 F_POS_MAX = 131;
// Turns time-outs in seconds into ticks, so 3 seconds become 60; this holds as long as
// EHITRAN_TimerTick runs 20 times a second.
constexpr u32 F_TICKS_PER_SECOND = 20;

// One pending request. An id of 0 marks the slot free, and sent stays 0 while the id waits in the
// queue. The slot holds the request packet only until the head port accepts it, but keeps saved,
// context, callback and parser until the answer arrives or the port closes.
struct F_Slot {
    u8 sent;
    u32 countdown;
    EHI_HeadPacket* request;
    EHI_HeadPacket* saved;
    u16 id;
    void* context;
    void* callback;
    EHI_Parser parser;
};

// State shared by the callers and both tasks. outstanding counts requests sent but not yet
// answered and is held against limit; last_sent identifies the answer when the protocol carries no
// transaction number.
struct F_Layer {
    u8 open;
    u32 port;
    u16 protocol;
    u16 outstanding;
    u16 limit;
    u16 id_counter;
    u16 last_sent;
    EHI_UnsolicitedHandler unsolicited;
    EHI_ErrorHandler error;
    EHI_BreakHandlerRoutine break_handler;
    EHI_ResponseHandler response;
};

F_Slot F_Slots[EHI_SLOTS];
F_Layer F_L;

// Callers pass the position of the last byte they touch, so one check covers a whole multi-byte
// access.
void F_PosCheck(u32 pos, bool writing) {
    if (pos > F_POS_MAX)
        EHI_Fatal(EHI_ERR_SOFTWARE,
                  writing ? "Failure formatting the datalink packet" : "Failure parsing the datalink packet",
                  "EHITRAN", __LINE__);
}

// Bits are ORed in, so events already pending survive. Failure is fatal because a lost event could
// leave a task waiting.
void F_Set(UNSIGNED bits) {
    if (NU_Set_Events(&EHI_Events, bits, NU_OR) != NU_SUCCESS)
        EHI_Fatal(EHI_ERR_SOFTWARE, "EHIEVT", "EHITRAN", __LINE__);
}

// Takes the pointer by reference and clears it, so a second call on the same variable does
// nothing.
void F_Release(EHI_HeadPacket*& p) {
    if (p != nullptr) MSG_Release(p);
    p = nullptr;
}

// Handed to DTL_PortOpen. It only sets events and leaves the work to the transport task; a
// successful transmission on either channel prompts another look at the request queue.
void F_TxEvent(u32 channel, u32 failed) {
    if (channel == 0) F_Set(failed ? EHI_EV_TX_FAIL0 : EHI_EV_SEND);
    else if (channel == 1) F_Set(failed ? EHI_EV_TX_FAIL1 : EHI_EV_SEND);
}
// Channel 0 data wakes the transport task, channel 1 data the unsolicited task.
void F_RxEvent(u32 channel, u32 sequence_error) {
    if (channel == 0) F_Set(sequence_error ? EHI_EV_SEQUENCE : EHI_EV_RESPONSE);
    else if (channel == 1) F_Set(sequence_error ? EHI_EV_RX_SEQ1 : EHI_EV_UNSOLICITED);
}
void F_BreakEvent() { F_Set(EHI_EV_BREAK); }

void F_Error(u16 status) {
    if (F_L.error != nullptr) F_L.error(status);
}

// One answer of channel 0; answers whether one was taken.
bool F_ResponseReceive() {
    EHI_HeadPacket* answer = nullptr;
    if (DTL_PacketReceive(&answer, 0) != 0 || answer == nullptr) return false;
    // Protocol 0 answers carry no number, so the answer is taken to belong to the latest request
    // sent. This works because the limit for that protocol is one outstanding request.
    u16 id = F_L.last_sent;
    if (F_L.protocol != 0) {
        if (EHI_PacketLengthGet(answer) < 4) {
            // Too short to carry a transaction number: reported and dropped.
            EHITRAN_PacketTrace(0, 0, 0, answer);
            MSG_Release(answer);
            F_Error(EHI_ERR_PACKET_INVALID);
            return true;
        }
        // Same position where EHI_TransporterSend stored the number.
        id = EHI_PacketU16Get(answer, 2);
    }
    for (F_Slot& s : F_Slots) {
        if (s.id != 0 && s.sent && s.id == id) {
            EHITRAN_PacketTrace(0, 0, id, answer);
            EHI_HeadPacket* saved = s.saved;
            void* context = s.context;
            void* callback = s.callback;
            EHI_Parser parser = s.parser;
            // The slot is freed before the handler runs, so a handler that sends a follow-up
            // request can reuse it. The copies above keep what the handler needs.
            s = F_Slot{};
            if (F_L.outstanding > 0) --F_L.outstanding;
            if (F_L.response != nullptr) F_L.response(0, answer, saved, context, callback, parser);
            // Both packets are released once the handler returns, so it must not rely on these
            // pointers afterwards.
            MSG_Release(answer);
            F_Release(saved);
            // One fewer request is outstanding, so a queued one may now fit under the limit.
            F_Set(EHI_EV_SEND);
            return true;
        }
    }
    // No sent slot has this number, for example because the slot was already cleared: the answer
    // is dropped and the outstanding count stays as it is.
    EHITRAN_PacketTrace(0, 0, 0, answer);
    MSG_Release(answer);
    return true;
}

void F_SendNext() {
    // Checked before the queue is read, because reading takes the id off the queue and a request
    // held back here would be lost.
    if (F_L.outstanding >= F_L.limit || !F_L.open) return;
    UNSIGNED word = 0;
    UNSIGNED actual = 0;
    const STATUS st = NU_Receive_From_Queue(&EHI_TransactionQueue, &word, 1, &actual, NU_NO_SUSPEND);
    if (st == NU_QUEUE_EMPTY || st == NU_TIMEOUT) return;
    if (st != NU_SUCCESS) EHI_Fatal(st, "EHITRQ", "EHITRAN", __LINE__);
    const u16 id = static_cast<u16>(word);
    for (F_Slot& s : F_Slots) {
        // The queue carries ids, not pointers, so an id whose slot has been cleared finds nothing
        // to send.
        if (s.id != id || s.sent) continue;
        EHITRAN_PacketTrace(0, 1, id, s.request);
        const u16 status = DTL_PacketSend(s.request, 0);
        if (status == 0) {
            ++F_L.outstanding;
            s.sent = 1;
            // The accepted packet no longer belongs to the slot; clearing the pointer keeps
            // EHITRAN_PortClose from releasing it.
            s.request = nullptr;
            F_L.last_sent = id;
        } else {
            F_Error(status);
        }
    }
}

}  // namespace

// ---- Packets ------------------------------------------------------------------------

void EHI_PacketAlloc(EHI_HeadPacket** packet) {
    MSG_Request(packet);
    // The length starts at 0 and the put functions do not raise it, so the sender must call
    // EHI_PacketLengthSet.
    MSG_DataSetup(*packet, static_cast<u16>(0), nullptr);
}
void EHI_PacketBytePut(EHI_HeadPacket* p, u32 pos, u8 value) {
    F_PosCheck(pos, true);
    p->body.data.data[pos] = value;
}
u8 EHI_PacketByteGet(const EHI_HeadPacket* p, u32 pos) {
    F_PosCheck(pos, false);
    return p->body.data.data[pos];
}
void EHI_PacketU8Put(EHI_HeadPacket* p, u32 pos, u8 value) { EHI_PacketBytePut(p, pos, value); }
u8 EHI_PacketU8Get(const EHI_HeadPacket* p, u32 pos) { return EHI_PacketByteGet(p, pos); }
// High byte first: 0x1234 is stored as 0x12, then 0x34.
void EHI_PacketU16Put(EHI_HeadPacket* p, u32 pos, u16 value) {
    F_PosCheck(pos + 1, true);
    p->body.data.data[pos] = static_cast<u8>(value >> 8);
    p->body.data.data[pos + 1] = static_cast<u8>(value);
}
u16 EHI_PacketU16Get(const EHI_HeadPacket* p, u32 pos) {
    F_PosCheck(pos + 1, false);
    return static_cast<u16>((p->body.data.data[pos] << 8) | p->body.data.data[pos + 1]);
}
void EHI_PacketU32Put(EHI_HeadPacket* p, u32 pos, u32 value) {
    F_PosCheck(pos + 3, true);
    // Shifts of 24, 16, 8 and 0 put the most significant byte first.
    for (u32 i = 0; i < 4; ++i) p->body.data.data[pos + i] = static_cast<u8>(value >> (24 - 8 * i));
}
u32 EHI_PacketU32Get(const EHI_HeadPacket* p, u32 pos) {
    F_PosCheck(pos + 3, false);
    u32 v = 0;
    for (u32 i = 0; i < 4; ++i) v = (v << 8) | p->body.data.data[pos + i];
    return v;
}
void EHI_PacketStringPut(EHI_HeadPacket* p, u32 pos, const char* text) {
    const std::size_t n = std::strlen(text);
    // Position of the terminator, which is copied too: a text of 4 characters at 127 ends exactly
    // at 131.
    F_PosCheck(static_cast<u32>(pos + n), true);
    std::memcpy(&p->body.data.data[pos], text, n + 1);
}
// Stops at a zero byte, the packet length or the last valid position. No buffer size is passed, so
// the caller must allow for the rest of the packet plus a terminator: from position 4 of a 20-byte
// packet, 17 bytes.
void EHI_PacketStringGet(const EHI_HeadPacket* p, u32 pos, char* buffer) {
    u32 n = 0;
    const u32 length = p->body.data.length;
    while (pos + n < length && pos + n <= F_POS_MAX && p->body.data.data[pos + n] != 0) {
        buffer[n] = static_cast<char>(p->body.data.data[pos + n]);
        ++n;
    }
    buffer[n] = '\0';
}
void EHI_PacketLengthSet(EHI_HeadPacket* p, u16 length) { p->body.data.length = length; }
u16 EHI_PacketLengthGet(const EHI_HeadPacket* p) { return p->body.data.length; }

u16 EHI_ValueToBigEndian(u32 size, u32 value, u8* bytes) {
    if (size != 1 && size != 2 && size != 4) return EHI_ERR_PARAMETER;
    // For size 2 the shifts are 8 and 0. Bits above the chosen size are dropped, so 0x1234 with
    // size 1 gives 0x34.
    for (u32 i = 0; i < size; ++i) bytes[i] = static_cast<u8>(value >> (8 * (size - 1 - i)));
    return 0;
}
u16 EHI_ValueFromBigEndian(u32 size, const u8* bytes, u32* value) {
    // On a refused size the caller's value is left untouched.
    if (size != 1 && size != 2 && size != 4) return EHI_ERR_PARAMETER;
    u32 v = 0;
    for (u32 i = 0; i < size; ++i) v = (v << 8) | bytes[i];
    *value = v;
    return 0;
}

// ---- Transactions -------------------------------------------------------------------

void EHITRAN_Reset(void) {
    for (F_Slot& s : F_Slots) s = F_Slot{};
    F_L = F_Layer{};
    // The cleared protocol field now reads 0, and 1 is the limit that goes with protocol 0.
    F_L.limit = 1;
}

u16 EHITRAN_OutstandingGet(void) { return F_L.outstanding; }
void EHITRAN_IdCounterSet(u16 value) { F_L.id_counter = value; }

u16 EHITRAN_PortOpen(u32 port, u32 baud, u16 protocol, u8 fresh, EHI_BreakHandlerRoutine break_handler,
                     EHI_ErrorHandler error_handler, EHI_UnsolicitedHandler unsolicited, EHI_ResponseHandler response) {
    F_L.protocol = protocol;
    // Without transaction numbers, answers can be told apart only if one request is under way at a
    // time; numbered protocols may have four.
    F_L.limit = protocol == 0 ? 1 : 4;
    F_L.id_counter = 0;
    F_L.outstanding = 0;
    for (F_Slot& s : F_Slots) s = F_Slot{};
    F_L.break_handler = break_handler;
    F_L.error = error_handler;
    F_L.unsolicited = unsolicited;
    F_L.response = response;
    F_L.port = port;
    VBS_Printf(EHI_VBS_DEBUG, "Opening head transaction port %lu\n", port);
    // The handlers are stored before this call because events can arrive as soon as the port is
    // open.
    const u16 status = DTL_PortOpen(port, baud, fresh, F_TxEvent, F_RxEvent, F_BreakEvent);
    if (status == 0) F_L.open = 1;
    return status;
}

// Each pending request, sent or still queued, is reported to the response handler with the closing
// status, so no caller is left waiting.
u16 EHITRAN_PortClose(u32 port, u16 close_status, u8 close_serial) {
    VBS_Printf(EHI_VBS_DEBUG, "Closing head transaction port %lu\n", port);
    const u16 status = DTL_PortClose(port, close_serial);
    // Cleared before the handlers run, so a request sent from inside one is refused instead of
    // landing in a slot being emptied.
    F_L.open = 0;
    // A status of 0 is replaced so that an aborted request never looks answered.
    const u16 result = close_status == 0 ? static_cast<u16>(EHI_ERR_PORT_CLOSED) : close_status;
    for (F_Slot& s : F_Slots) {
        if (s.id == 0) continue;
        F_Slot copy = s;
        s = F_Slot{};
        if (F_L.response != nullptr)
            F_L.response(result, copy.sent ? nullptr : copy.request, copy.saved, copy.context, copy.callback,
                         copy.parser);
        F_Release(copy.request);
        F_Release(copy.saved);
    }
    F_L.outstanding = 0;
    UNSIGNED word = 0;
    UNSIGNED actual = 0;
    // Leftover ids must go: numbering restarts at the next open, and an old id 1 would otherwise
    // match the new request 1.
    while (NU_Receive_From_Queue(&EHI_TransactionQueue, &word, 1, &actual, NU_NO_SUSPEND) == NU_SUCCESS) {
    }
    return status;
}

// Takes over both packets, releasing them itself when it refuses the request. A return of 0 means
// queued, not sent; the outcome comes later through the response handler.
u16 EHI_TransporterSend(EHI_HeadPacket* request, EHI_HeadPacket* saved, void* context, void* callback,
                        EHI_Parser parser, u32 timeout_seconds) {
    if (!F_L.open) {
        F_Release(request);
        F_Release(saved);
        return EHI_ERR_NOT_OPEN;
    }
    if (request == nullptr) EHI_Fatal(EHI_ERR_SOFTWARE, "Null message passed to EHI transporter", "EHITRAN", __LINE__);
    for (F_Slot& s : F_Slots) {
        if (s.id != 0) continue;
        // After 65535 the counter wraps to 0, which marks a free slot, so it moves on to 1.
        if (++F_L.id_counter == 0) F_L.id_counter = 1;
        const u16 id = F_L.id_counter;
        // Bytes 2 and 3 are overwritten here, so the caller must leave them for the number.
        if (F_L.protocol != 0) EHI_PacketU16Put(request, 2, id);
        s.sent = 0;
        s.request = request;
        s.saved = saved;
        s.id = id;
        s.context = context;
        s.callback = callback;
        s.parser = parser;
        // Counts down only once the request is sent, so time in the queue is free. A time-out of 0
        // never expires.
        s.countdown = timeout_seconds * F_TICKS_PER_SECOND;
        UNSIGNED word = id;
        // Sent only after the slot is filled, because the transport task looks the request up by
        // this id.
        if (NU_Send_To_Queue(&EHI_TransactionQueue, &word, 1, NU_NO_SUSPEND) != NU_SUCCESS)
            EHI_Fatal(EHI_ERR_SOFTWARE, "EHITRQ", "EHITRAN", __LINE__);
        F_Set(EHI_EV_SEND);
        return 0;
    }
    F_Release(request);
    F_Release(saved);
    return EHI_ERR_OVERFLOW;
}

void EHITRAN_PacketTrace(u32 channel, u8 tx, u16 id, const EHI_HeadPacket* p) {
    if (!VBS_MessageCheck(EHI_VBS_DEBUG)) return;
    // At most 31 characters of heading, 15 times 3 for the bytes, 3 dots, a newline and the
    // terminator make 81, so the remaining size stays positive.
    char line[160];
    const u16 length = p->body.data.length;
    int n = std::snprintf(line, sizeof line, "Ch%u %s I=%u L=%02u", channel, tx ? "Tx" : "Rx", id, length);
    for (u16 i = 0; i < length && i < 15; ++i)
        n += std::snprintf(line + n, sizeof line - n, " %02X", p->body.data.data[i]);
    if (length >= 15) n += std::snprintf(line + n, sizeof line - n, "...");
    std::snprintf(line + n, sizeof line - n, "\n");
    VBS_Printf(EHI_VBS_DEBUG, "%s", line);
}

VOID EHITRAN_TimerTick(UNSIGNED) {
    bool expired = false;
    // A countdown that reaches 0 stays there, so a request times out once. Its slot is not freed
    // here and can still take a late answer.
    for (F_Slot& s : F_Slots)
        if (s.id != 0 && s.sent && s.countdown > 0 && --s.countdown == 0) expired = true;
    if (expired) NU_Set_Events(&EHI_Events, EHI_EV_TIMEOUT, NU_OR);
}

VOID EHITRAN_TransportTask(UNSIGNED, VOID*) {
    for (;;) {
        UNSIGNED bits = 0;
        // The bits returned are consumed, so this pass must deal with each of them; several may
        // arrive together.
        if (NU_Retrieve_Events(&EHI_Events, 0x7FFu, NU_OR_CONSUME, &bits, NU_SUSPEND) != NU_SUCCESS) continue;
        if (bits & EHI_EV_RESPONSE) {
            // Takes one answer and sets its own event again until none is left, which gives other
            // events a turn between answers.
            if (F_ResponseReceive()) F_Set(EHI_EV_RESPONSE);
        }
        if (bits & EHI_EV_DRAIN0) {
            // A drain empties the channel in one go and then signals whoever waits for
            // EHI_EV_DRAINED0.
            while (F_ResponseReceive()) {
            }
            F_Set(EHI_EV_DRAINED0);
        }
        if (bits & EHI_EV_SEQUENCE) F_Error(EHI_ERR_SEQUENCE);
        if (bits & EHI_EV_TX_FAIL0) F_Error(EHI_ERR_TRANSPORTER);
        // Comes after the answers, so room they made under the limit can be used in the same pass.
        if (bits & EHI_EV_SEND) F_SendNext();
        if (bits & EHI_EV_TIMEOUT) F_Error(EHI_ERR_RESPONSE_TIMEOUT);
        if (bits & EHI_EV_TX_FAIL1) F_Error(EHI_ERR_TRANSPORTER);
        if ((bits & EHI_EV_BREAK) && F_L.break_handler != nullptr) F_L.break_handler();
    }
}

VOID EHITRAN_UnsolicitedTask(UNSIGNED, VOID*) {
    for (;;) {
        UNSIGNED bits = 0;
        if (NU_Retrieve_Events(&EHI_Events, EHI_EV_UNSOLICITED | EHI_EV_DRAIN1, NU_OR_CONSUME, &bits, NU_SUSPEND) !=
            NU_SUCCESS)
            continue;
        for (;;) {
            EHI_HeadPacket* p = nullptr;
            if (DTL_PacketReceive(&p, 1) != 0 || p == nullptr) {
                // Reported only when the channel has run empty, which is what a drain waits for.
                if (bits & EHI_EV_DRAIN1) F_Set(EHI_EV_DRAINED1);
                break;
            }
            EHITRAN_PacketTrace(1, 0, 0, p);
            if (F_L.unsolicited != nullptr) F_L.unsolicited(p);
            MSG_Release(p);
            // Outside a drain, one packet is handled per wake-up and the event is set again to
            // fetch the next; during a drain the loop carries on.
            if (!(bits & EHI_EV_DRAIN1)) {
                F_Set(EHI_EV_UNSOLICITED);
                break;
            }
        }
    }
}
