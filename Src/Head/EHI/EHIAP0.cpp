// Application protocol 0: senders, parsers, the response check with the
// error-text query, and the unsolicited receiver.
#include <cstdio>
#include <cstring>

#include "Core/MON/MON.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Head/EHI/EHIPRIV.h"


namespace {

// Byte 0 tells the kind of packet. Byte 1 then carries the command code in a request, the head's
// status in a response and the row code in an unsolicited packet; the payload begins at byte 2.
constexpr u8 F_LEAD_REQUEST = 0x00;
constexpr u8 F_LEAD_RESPONSE = 0x40;
constexpr u8 F_LEAD_UNSOLICITED = 0xC0;
// The senders in this file give F_Go no timeout of their own, so this value holds for them and for
// the error-text query.
constexpr u32 F_TIMEOUT = 120;
constexpr u8 F_SUPPRESS_COUNT = 5;

// Supply faults that may still be swallowed. F_FaultStatus lowers the count and only
// EHIUNS0_SuppressionArm refills it, so once it is 0 further supply faults reach the fault handler
// until it is armed again.
u8 F_SuppressLeft = F_SUPPRESS_COUNT;
// Filled in by the first suppressed fault; the flag below keeps later ones from registering the
// label again.
u16 F_LogLabel = 0;
bool F_LogLabelDone = false;

// A length of 0 or 1 gives 0 instead of wrapping to a huge u16, so the minimum-length checks of
// the callers reject such a packet. The pointer is not tested here.
u16 F_PayloadLength(const EHI_HeadPacket* r) {
    const u16 n = EHI_PacketLengthGet(r);
    return n >= 2 ? static_cast<u16>(n - 2) : 0;
}

// Starts a request that holds only its two header bytes. The sender puts its fields from offset 2
// on, and the length set here is replaced once the payload size is known.
EHI_HeadPacket* F_Request(u8 code) {
    EHI_HeadPacket* p = nullptr;
    EHI_PacketAlloc(&p);
    EHI_PacketBytePut(p, 0, F_LEAD_REQUEST);
    EHI_PacketBytePut(p, 1, code);
    EHI_PacketLengthSet(p, 2);
    return p;
}

// The payload count leaves out the header: EHIAP0_SendU32 passes 4 and the packet becomes 6 bytes
// long. The nullptr stands where the error-text query passes its saved packet, and so marks an
// ordinary request.
u16 F_Go(EHI_HeadPacket* p, u16 payload, void* context, void* callback, EHI_Parser parser, u32 timeout = F_TIMEOUT) {
    EHI_PacketLengthSet(p, static_cast<u16>(payload + 2));
    return EHI_TransporterSend(p, nullptr, context, callback, parser, timeout);
}

// Statuses that still carry fields (the head's offer in a refusal).
bool F_Parsed(u16 status, u16 also) { return status == 0 || (also != 0 && status == also); }

void F_Unsolicited(EHI_HeadPacket* p, u16* result);

}  // namespace

// ---- Parsers -------------------------------------------------------------------------

void EHIAP0_ParseStatus(u16 status, EHI_HeadPacket*, void* context, void* callback) {
    // The callback travels as void*, so the compiler cannot check it. Whoever pairs a callback
    // with a parser must use the type that this parser casts to, here EHI_CbStatus.
    if (callback != nullptr) reinterpret_cast<EHI_CbStatus>(callback)(status, context);
}

namespace {
// The argument also names one refusal whose answer still holds a value, with 0 for none. The
// callback then gets the refusal and the value together, but a missing or short packet turns the
// status into EHI_ERR_PACKET_LENGTH and leaves the value 0.
void F_ParseInt(u16 status, EHI_HeadPacket* r, void* context, void* callback, u16 size, u16 also) {
    u32 v = 0;
    if (F_Parsed(status, also)) {
        if (r == nullptr || F_PayloadLength(r) < size) status = EHI_ERR_PACKET_LENGTH;
        else v = size == 1 ? EHI_PacketByteGet(r, 2) : (size == 2 ? EHI_PacketU16Get(r, 2) : EHI_PacketU32Get(r, 2));
    }
    if (callback != nullptr) reinterpret_cast<EHI_CbU32>(callback)(status, context, v);
}
}  // namespace

void EHIAP0_ParseByte(u16 s, EHI_HeadPacket* r, void* c, void* cb) { F_ParseInt(s, r, c, cb, 1, 0); }
// For head types 2, 3 and 5, status 123 arrives here as EHI_ERR_PROTOCOL_UNSUPPORTED, and the word
// at offset 2 is delivered along with it.
void EHIAP0_ParseWord(u16 s, EHI_HeadPacket* r, void* c, void* cb) {
    F_ParseInt(s, r, c, cb, 2, EHI_ERR_PROTOCOL_UNSUPPORTED);
}
// Works like the word parser, but for status 120: the four bytes after the header are delivered
// together with EHI_ERR_BAUD_UNSUPPORTED.
void EHIAP0_ParseLong(u16 s, EHI_HeadPacket* r, void* c, void* cb) {
    F_ParseInt(s, r, c, cb, 4, EHI_ERR_BAUD_UNSUPPORTED);
}

void EHIAP0_ParseVersion(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    // Zero-filled, so an answer with only 12 payload bytes is accepted and its 13th byte reads as
    // 0.
    u8 bytes[13] = {};
    if (status == 0) {
        const u16 n = F_PayloadLength(r);
        if (n < 12) status = EHI_ERR_PACKET_LENGTH;
        else
            for (u16 i = 0; i < 13 && i < n; ++i) bytes[i] = EHI_PacketByteGet(r, 2u + i);
        // A short answer clears the stored extras, while a request that failed outright leaves the
        // earlier ones in place. EHIAP0_ParseHeadInfo reports them later.
        EHIAP0_VersionExtrasSet(status == 0 ? bytes : nullptr);
    }
    if (callback != nullptr) reinterpret_cast<EHI_CbBytes>(callback)(status, context, status == 0 ? bytes : nullptr, 13);
}

void EHIAP0_ParseMemory(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    u32 values[3] = {};
    u16 size = 0;
    if (status == 0) {
        const u16 n = F_PayloadLength(r);
        // Any other length leaves size at 0 while status stays 0, so the callback has to look at
        // size as well as status.
        if (n >= 2 && n <= 12 && n % 2 == 0) {
            size = n;
            for (u16 i = 0, k = 0; i < n; ++k) {
                // Takes four bytes as long as they are there and a word for the rest: 10 bytes
                // give two 32-bit values and one 16-bit value. The longest payload, 12 bytes, just
                // fills the three entries.
                if (n - i >= 4) {
                    values[k] = EHI_PacketU32Get(r, 2u + i);
                    i = static_cast<u16>(i + 4);
                } else {
                    values[k] = EHI_PacketU16Get(r, 2u + i);
                    i = static_cast<u16>(i + 2);
                }
            }
        }
    }
    if (callback != nullptr) reinterpret_cast<EHI_CbMemory>(callback)(status, context, values, size);
}

void EHIAP0_ParseValue(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    u32 v = 0;
    if (status == 0) {
        const u16 n = F_PayloadLength(r);
        // The length of the answer, not the size that was asked for, picks the width. Two bytes
        // are a word, four or more are read as a long, and 0, 1 or 3 are an error.
        if (n == 2) v = EHI_PacketU16Get(r, 2);
        else if (n > 3) v = EHI_PacketU32Get(r, 2);
        else status = EHI_ERR_PACKET_LENGTH;
    }
    if (callback != nullptr) reinterpret_cast<EHI_CbU32>(callback)(status, context, v);
}

void EHIAP0_ParseErrorText(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    u16 number = 0;
    char text[EHI_TEXT_SIZE + 8] = {};
    if (status == 0) {
        // Two bytes of number and at least one byte of string.
        if (F_PayloadLength(r) < 3) status = EHI_ERR_PACKET_LENGTH;
        else {
            number = EHI_PacketU16Get(r, 2);
            EHI_PacketStringGet(r, 4, text);
        }
    }
    if (callback != nullptr) reinterpret_cast<EHI_CbErrorText>(callback)(status, context, number, text);
}

// ---- Senders -------------------------------------------------------------------------

u16 EHIAP0_Send(u8 code, void* context, void* callback, EHI_Parser parser) {
    return F_Go(F_Request(code), 0, context, callback, parser);
}
u16 EHIAP0_SendU8(u8 code, u8 value, void* context, void* callback, EHI_Parser parser) {
    EHI_HeadPacket* p = F_Request(code);
    EHI_PacketU8Put(p, 2, value);
    return F_Go(p, 1, context, callback, parser);
}
u16 EHIAP0_SendU16(u8 code, u16 value, void* context, void* callback, EHI_Parser parser) {
    EHI_HeadPacket* p = F_Request(code);
    EHI_PacketU16Put(p, 2, value);
    return F_Go(p, 2, context, callback, parser);
}
u16 EHIAP0_SendU32(u8 code, u32 value, void* context, void* callback, EHI_Parser parser) {
    EHI_HeadPacket* p = F_Request(code);
    EHI_PacketU32Put(p, 2, value);
    return F_Go(p, 4, context, callback, parser);
}
u16 EHIAP0_MemoryRead(u8 group, u8 block, u8 copy, u8 size, u16 item, void* context, EHI_CbMemory callback) {
    // These are the lengths EHIAP0_ParseMemory can unpack. The test comes before F_Request, so a
    // refused call has not taken a packet.
    if (size < 2 || size > 12 || size % 2 != 0) return EHI_ERR_PARAMETER;
    EHI_HeadPacket* p = F_Request(0x43);
    EHI_PacketU8Put(p, 2, group);
    EHI_PacketU8Put(p, 3, block);
    EHI_PacketU8Put(p, 4, copy);
    EHI_PacketU8Put(p, 5, size);
    EHI_PacketU16Put(p, 6, item);
    return F_Go(p, 6, context, reinterpret_cast<void*>(callback), EHIAP0_ParseMemory);
}
u16 EHIAP0_MemoryWrite(u8 group, u8 block, u8 copy, u16 item, u32 size, u32 value, void* context,
                       EHI_CbStatus callback) {
    if (size != 2 && size != 4) return EHI_ERR_PARAMETER;
    EHI_HeadPacket* p = F_Request(0x44);
    EHI_PacketU8Put(p, 2, group);
    EHI_PacketU8Put(p, 3, block);
    EHI_PacketU8Put(p, 4, copy);
    // The item follows the three address bytes directly, at offset 5; the read request has its
    // size byte there and the item at 6.
    EHI_PacketU16Put(p, 5, item);
    // With size 2 the upper half of value is dropped. The value starts at offset 7, which makes
    // the payload 5 + 2 = 7 or 5 + 4 = 9 bytes.
    if (size == 2) EHI_PacketU16Put(p, 7, static_cast<u16>(value));
    else EHI_PacketU32Put(p, 7, value);
    return F_Go(p, static_cast<u16>(5 + size), context, reinterpret_cast<void*>(callback), EHIAP0_ParseStatus);
}
u16 EHIAP0_Store(u8 group, u8 block, void* context, EHI_CbStatus callback) {
    EHI_HeadPacket* p = F_Request(0x45);
    EHI_PacketU8Put(p, 2, group);
    EHI_PacketU8Put(p, 3, block);
    return F_Go(p, 2, context, reinterpret_cast<void*>(callback), EHIAP0_ParseStatus);
}
u16 EHIAP0_RedirectText(const u8* bytes, u32 length, void* context, EHI_CbStatus callback) {
    // The bytes go out as they are, with no terminator added, so the packet length alone tells
    // where the text ends.
    if (length < 1 || length > 128) return EHI_ERR_PARAMETER;
    EHI_HeadPacket* p = F_Request(0x6A);
    for (u32 i = 0; i < length; ++i) EHI_PacketBytePut(p, 2 + i, bytes[i]);
    return F_Go(p, static_cast<u16>(length), context, reinterpret_cast<void*>(callback), EHIAP0_ParseStatus);
}

// ---- Response check ------------------------------------------------------------------

// Asks the head for the text of its error number; the failed answer travels
// as the saved packet and the failed request's parser runs with the result.
u16 EHIRSP0_ErrorTextQuery(u16 number, EHI_HeadPacket* r, void* context, void* callback, EHI_Parser parser) {
    EHI_HeadPacket* copy = nullptr;
    EHI_PacketAlloc(&copy);
    // The parser runs only once the reply to the query is in, so the data of the failed answer is
    // copied into a packet of its own that waits with the query.
    MSG_DataSetup(copy, r->body.data.length, r->body.data.data);
    EHI_HeadPacket* q = F_Request(0x70);
    EHI_PacketU16Put(q, 2, number);
    // F_Go would pass no saved packet, so the length is set here: two header bytes and the
    // two-byte number.
    EHI_PacketLengthSet(q, 4);
    return EHI_TransporterSend(q, copy, context, callback, parser, F_TIMEOUT);
}

// Can run twice for one request. The first pass judges the head's answer and may send a text query
// instead of calling the parser; the second pass, known by its saved packet, judges the reply to
// that query and finishes the first request with its own context and callback.
void EHIRSP0_ResponseCheck(u16 status, EHI_HeadPacket* r, EHI_HeadPacket* saved, void* context, void* callback,
                           EHI_Parser parser) {
    // This branch returns before the code that sends queries, so a failed query cannot start
    // another one.
    if (saved != nullptr) {
        u16 result = status;
        if (status == 0) {
            if (r == nullptr || EHI_PacketLengthGet(r) < 2 || EHI_PacketByteGet(r, 0) != F_LEAD_RESPONSE) {
                result = EHI_ERR_PACKET_INVALID;
            } else if (EHI_PacketByteGet(r, 1) != 0) {
                result = EHI_ERR_TEXT_NOT_RETRIEVED;
            } else if (F_PayloadLength(r) < 3) {
                result = EHI_ERR_PACKET_LENGTH;
            } else {
                char text[EHI_TEXT_SIZE + 8] = {};
                const u16 number = EHI_PacketU16Get(r, 2);
                EHI_PacketStringGet(r, 4, text);
                // The local buffer ends with this block, so the error is built from what
                // EHI_TextRingPut returns, not from the buffer itself.
                result = ERR_ParamErrorCreate(EHI_ERR_CODE_TEXT, static_cast<u32>(number), EHI_TextRingPut(text));
            }
        }
        // Only a result that carries EHI_ERR_CODE_TEXT passes. Transport failures, bad replies and
        // a failed creation of the error thus reach the parser as the same status.
        if (ERR_ParamErrorCodeGet(result) != EHI_ERR_CODE_TEXT) result = EHI_ERR_TEXT_NOT_RETRIEVED;
        // The parser gets the saved answer of its own request, not the reply that holds the text.
        if (parser != nullptr) parser(result, saved, context, callback);
        return;
    }
    if (status == 0) {
        if (r == nullptr || EHI_PacketLengthGet(r) < 2 || EHI_PacketByteGet(r, 0) != F_LEAD_RESPONSE) {
            status = EHI_ERR_PACKET_INVALID;
        } else {
            const u8 b = EHI_PacketByteGet(r, 1);
            if (b != 0) {
                // The same status number can mean different things per head type. Number 40 is
                // focus busy for types 3 and 5, while type 2 uses 3 for that and has the text of
                // 40 queried.
                const u32 type = EHI_Core.type;
                bool query = false;
                // These two types are translated on the spot and never lead to a text query.
                if (type == 0 || type == 1) {
                    status = b == 6 ? static_cast<u16>(EHI_ERR_COMMAND_UNSUPPORTED) : EHI_HeadStatusToError(b, 0);
                } else if (type == 2) {
                    switch (b) {
                        case 3: status = EHI_ERR_FOCUS_BUSY; break;
                        case 8: status = EHI_ERR_MEDIA_UNSUPPORTED; break;
                        case 105: status = EHI_ERR_COMMAND_UNSUPPORTED; break;
                        case 120: status = EHI_ERR_BAUD_UNSUPPORTED; break;
                        case 123: status = EHI_ERR_PROTOCOL_UNSUPPORTED; break;
                        default: query = true; break;
                    }
                } else if (type == 3 || type == 5) {
                    switch (b) {
                        case 15: status = EHI_ERR_MEDIA_UNSUPPORTED; break;
                        case 38: status = EHI_ERR_WRITE_LASER_BUSY; break;
                        case 39: status = EHI_ERR_STROKE_CAL_BUSY; break;
                        case 40: status = EHI_ERR_FOCUS_BUSY; break;
                        case 105: status = EHI_ERR_COMMAND_UNSUPPORTED; break;
                        case 120: status = EHI_ERR_BAUD_UNSUPPORTED; break;
                        case 123: status = EHI_ERR_PROTOCOL_UNSUPPORTED; break;
                        default: query = true; break;
                    }
                } else if (type == EHI_TYPE_UNKNOWN) {
                    status = EHI_ERR_TEXT_TYPE_UNKNOWN;
                } else {
                    EHI_Fatal(EHI_ERR_SOFTWARE, "The exposure head type is invalid", "EHIRSP0", __LINE__);
                }
                if (query) {
                    const u16 st = EHIRSP0_ErrorTextQuery(b, r, context, callback, parser);
                    // The query is under way and its reply will run the parser, so it must not run
                    // here too. If the query could not be sent, its error becomes the status and
                    // the parser runs below.
                    if (st == 0) return;
                    status = st;
                }
            }
        }
    }
    // The packet goes along even with an error status, because EHIAP0_ParseWord and
    // EHIAP0_ParseLong read a value out of certain refusals.
    if (parser != nullptr) parser(status, r, context, callback);
}

// ---- Unsolicited -------------------------------------------------------------------

void EHIUNS0_SuppressionArm(void) { F_SuppressLeft = F_SUPPRESS_COUNT; }
u8 EHIUNS0_SuppressionLeftGet(void) { return F_SuppressLeft; }

namespace {

void F_Fault(u16 error, u8 fatal) {
    if (EHI_Core.fault_handler != nullptr) EHI_Core.fault_handler(error, fatal);
}
void F_Safety(u16 state) {
    if (EHI_Core.safety_loop_handler != nullptr) EHI_Core.safety_loop_handler(state);
}
void F_RedirectEvent(u16 event) {
    if (EHI_Core.redirect_event_handler != nullptr) EHI_Core.redirect_event_handler(event);
}

u16 F_FaultStatus(EHI_HeadPacket* p) {
    if (F_PayloadLength(p) < 2) return EHI_ERR_PACKET_LENGTH;
    // Done before the number is looked at, so a report with number 0 raises the event too,
    // although it causes no fault.
    if (EHI_Core.mode == EHI_MODE_BINARY && EHI_Core.state == EHI_STATE_INITIALIZE)
        NU_Set_Events(&EHI_Events, EHI_EV_INIT, NU_OR);
    const u8 n = EHI_PacketByteGet(p, 2);
    const u8 parameter = EHI_PacketByteGet(p, 3);
    if (n == 0) return 0;
    // The case labels below are already shifted by EHI_HEAD_ERROR_BASE; a new label needs the base
    // added to the head's own number.
    const u16 code = static_cast<u16>(EHI_HEAD_ERROR_BASE + n);
    switch (code) {
        case 44952:
        case 44957:
        case 44977:
        case 44978:
            // Supply faults while the machine comes up are expected: the first
            // few after start are kept out of the fault handler, logged instead.
            if (F_SuppressLeft > 0) {
                // The four codes share one count. After arming, five faults are logged with 4 down
                // to 0 left, and the sixth goes to the handler as fatal.
                --F_SuppressLeft;
                if (!F_LogLabelDone) {
                    UTL_LogLabelRegister("EHI", &F_LogLabel);
                    F_LogLabelDone = true;
                }
                UTL_LogEvent(&UTL_LogEventMark, F_LogLabel, code, parameter, F_SuppressLeft, 0);
                return 0;
            }
            F_Fault(EHI_HeadStatusToError(n, parameter), 1);
            return 0;
        // These are passed on as not fatal. A number without a case of its own falls to the
        // default and is reported as fatal.
        case 44964:
        case 44970:
        case 45036:
        case 45038:
        case 45040:
        case 45041: F_Fault(EHI_HeadStatusToError(n, parameter), 0); return 0;
        case 44969:
            MON_Printf("*** HEAD CRASH DETECTED ***\n");
            // The crash's own code is a head error number.
            F_Fault(static_cast<u16>(EHI_HEAD_ERROR_BASE + parameter), 1);
            return 0;
        // The two safety loop numbers are not reported as faults; they make the same handler calls
        // as codes 8 and 7 in F_Rows.
        case 44998: F_Safety(1); return 0;
        case 44999: F_Safety(0); return 0;
        case 45000:
        case 45001:
            // The loop state is passed on before the fault. The fault then carries the shifted
            // code itself, so the parameter byte is not used.
            F_Safety(0);
            F_Fault(code, 1);
            return 0;
        default: F_Fault(EHI_HeadStatusToError(n, parameter), 1); return 0;
    }
}

u16 F_Text(EHI_HeadPacket* p) {
    if (F_PayloadLength(p) < 1) return EHI_ERR_PACKET_LENGTH;
    char text[140] = {};
    EHI_PacketStringGet(p, 2, text);
    MON_Printf("%s\n", text);
    return 0;
}
u16 F_Value(EHI_HeadPacket* p) {
    if (F_PayloadLength(p) < 5) return EHI_ERR_PACKET_LENGTH;
    // The cast through s32 keeps the sign where long is wider than 32 bits: 0xFFFFFFFF prints as
    // -1.
    MON_Printf("%3d %ld\n", EHI_PacketByteGet(p, 2), static_cast<long>(static_cast<s32>(EHI_PacketU32Get(p, 3))));
    return 0;
}
u16 F_Dump(EHI_HeadPacket* p) {
    const u16 n = F_PayloadLength(p);
    if (n < 4) return EHI_ERR_PACKET_LENGTH;
    const u16 start = EHI_PacketU16Get(p, 2);
    const u16 count = EHI_PacketU16Get(p, 4);
    // The count comes from the packet, so it is checked against the real length before the loop
    // reads: 3 words need 4 + 6 = 10 payload bytes. The unsigned sum does not wrap at 16 bits.
    if (n < 4u + 2u * count) return EHI_ERR_PACKET_LENGTH;
    char line[160];
    int len = 0;
    for (u16 i = 0; i < count; ++i) {
        // A new line starts after 12 words. Five characters of address and five per word make 65
        // at most, well within the buffer. The address grows by one per word and wraps at 16 bits.
        if (i % 12 == 0) len = std::snprintf(line, sizeof line, "%04X:", static_cast<u16>(start + i));
        len += std::snprintf(line + len, sizeof line - len, " %04X", EHI_PacketU16Get(p, 6u + 2u * i));
        if (i % 12 == 11 || i + 1 == count) MON_Printf("%s\n", line);
    }
    return 0;
}
u16 F_RedirectText(EHI_HeadPacket* p) {
    const u16 n = F_PayloadLength(p);
    if (n < 1) return EHI_ERR_PACKET_LENGTH;
    // The handler gets a pointer into the packet itself and the byte count; no terminator is
    // added.
    if (EHI_Core.redirect_handler != nullptr) EHI_Core.redirect_handler(&p->body.data.data[2], n);
    return 0;
}
u16 F_FaultText(EHI_HeadPacket* p) {
    // Two bytes of number, the fatal flag and at least one byte of string.
    if (F_PayloadLength(p) < 4) return EHI_ERR_PACKET_LENGTH;
    char text[140] = {};
    const u16 number = EHI_PacketU16Get(p, 2);
    const u8 fatal = EHI_PacketByteGet(p, 4);
    EHI_PacketStringGet(p, 5, text);
    // The flag is used twice: it picks the error code here and is passed to the fault handler
    // below.
    const u16 error = ERR_ParamErrorCreate(fatal ? EHI_ERR_FATAL_FAULT : EHI_ERR_WARNING_FAULT,
                                           static_cast<u32>(number), EHI_TextRingPut(text));
    F_Fault(error, fatal);
    return 0;
}
u16 F_GroupData(EHI_HeadPacket* p) {
    const u16 n = F_PayloadLength(p);
    // Five address bytes are followed by 1 to 20 value bytes.
    if (n < 6 || n > 25) return EHI_ERR_PACKET_LENGTH;
    const u8 group = EHI_PacketByteGet(p, 2);
    const u8 block = EHI_PacketByteGet(p, 3);
    const u8 copy = EHI_PacketByteGet(p, 4);
    const u16 item = EHI_PacketU16Get(p, 5);
    const u16 values = static_cast<u16>(n - 5);
    if (group == 2 && block == 0 && (item == 0 || item == 40)) {
        // Name or colour: one character per value byte.
        char text[32] = {};
        // At most 20 characters arrive, so the zero-filled array always keeps a terminator.
        for (u16 i = 0; i < values && i < sizeof text - 1; ++i) text[i] = static_cast<char>(EHI_PacketByteGet(p, 7u + i));
        return EHIPRM_HeadChangedText(group, block, copy, item, text);
    }
    // Numbers must be two or four bytes wide, so payloads of 7 or 9 bytes pass and other lengths
    // are a protocol error.
    if (values == 2) return EHIPRM_HeadChanged(group, block, copy, item, EHI_PacketU16Get(p, 7));
    if (values == 4) return EHIPRM_HeadChanged(group, block, copy, item, EHI_PacketU32Get(p, 7));
    return EHI_ERR_PACKET_PROTOCOL;
}

// A handler returns 0 or an error, which ends up in the trace message of
// EHIUNS0_UnsolicitedReceive.
struct F_Row {
    u8 code;
    u16 (*handler)(EHI_HeadPacket*);
};
// Searched by code, so the order of the rows does not matter. The lambdas capture nothing and can
// therefore serve as plain function pointers.
const F_Row F_Rows[12] = {
    {1, F_FaultStatus},
    {2, F_Text},
    {3, F_Value},
    {4, F_Dump},
    {5, [](EHI_HeadPacket*) -> u16 { F_RedirectEvent(2); return 0; }},
    {6, F_RedirectText},
    {7, [](EHI_HeadPacket*) -> u16 { F_Safety(0); return 0; }},
    {8, [](EHI_HeadPacket*) -> u16 { F_Safety(1); return 0; }},
    {9, [](EHI_HeadPacket*) -> u16 { F_RedirectEvent(0); return 0; }},
    {10, [](EHI_HeadPacket*) -> u16 { F_RedirectEvent(1); return 0; }},
    {11, F_FaultText},
    {12, F_GroupData},
};

// Sets the result on each path. Handlers can count on the two header bytes but must check their
// own payload length.
void F_Unsolicited(EHI_HeadPacket* p, u16* result) {
    if (EHI_PacketLengthGet(p) < 2 || EHI_PacketByteGet(p, 0) != F_LEAD_UNSOLICITED) {
        *result = EHI_ERR_PACKET_INVALID;
        return;
    }
    const u8 code = EHI_PacketByteGet(p, 1);
    for (const F_Row& row : F_Rows)
        if (row.code == code) {
            *result = row.handler(p);
            return;
        }
    *result = EHI_ERR_UNSOLICITED_UNSUPPORTED;
}

}  // namespace

void EHIUNS0_UnsolicitedReceive(EHI_HeadPacket* packet) {
    u16 result = 0;
    F_Unsolicited(packet, &result);
    // An error is only traced at expert level; nothing is returned to the caller.
    if (result != 0) VBS_Printf(EHI_VBS_EXPERT, "An unsolicited packet was invalid, error [%05u]\n", result);
}
