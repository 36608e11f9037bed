// Application protocol 1: packets with a transaction number, senders,
// parsers, the response check with its error-text query (id 176) and the
// unsolicited receiver.
#include <cstdio>
#include <cstring>

#include "Core/MON/MON.h"
#include "Core/VBS/VBS.h"
#include "Head/EHI/EHIPRIV.h"

namespace {

// Shared by the senders through F_Go's default argument and by the error-text query, so a change
// here alters every request this protocol layer sends.
constexpr u32 F_TIMEOUT = 120;
constexpr u16 F_QUERY_ID = 176;

// The packet length counts a 4-byte header, so a length of 12 means 8 payload bytes. Anything
// shorter than the header gives 0 instead of wrapping round to a huge unsigned value, which lets
// the parsers test one number only.
u16 F_PayloadLength(const EHI_HeadPacket* r) {
    const u16 n = EHI_PacketLengthGet(r);
    return n >= 4 ? static_cast<u16>(n - 4) : 0;
}

// Starts a request whose payload is still empty: the id at offset 0, 0xFFFF at offset 2 and a
// length of 4. Senders therefore write their payload from offset 4 on, and F_Go sets the final
// length.
EHI_HeadPacket* F_Request(u16 id) {
    EHI_HeadPacket* p = nullptr;
    EHI_PacketAlloc(&p);
    EHI_PacketU16Put(p, 0, id);
    EHI_PacketU16Put(p, 2, 0xFFFF);
    EHI_PacketLengthSet(p, 4);
    return p;
}

// The payload count excludes the header, which is added here. The null second argument is the
// place where EHIRSP1_ErrorTextQuery passes its copy of a reply; ordinary requests carry none.
u16 F_Go(EHI_HeadPacket* p, u16 payload, void* context, void* callback, EHI_Parser parser, u32 timeout = F_TIMEOUT) {
    EHI_PacketLengthSet(p, static_cast<u16>(payload + 4));
    return EHI_TransporterSend(p, nullptr, context, callback, parser, timeout);
}

}  // namespace

u16 EHIAP1_Send(u16 id, void* context, void* callback, EHI_Parser parser) {
    return F_Go(F_Request(id), 0, context, callback, parser);
}
u16 EHIAP1_SendU16(u16 id, u16 value, void* context, void* callback, EHI_Parser parser) {
    EHI_HeadPacket* p = F_Request(id);
    EHI_PacketU16Put(p, 4, value);
    return F_Go(p, 2, context, callback, parser);
}
u16 EHIAP1_SendU8(u16 id, u8 value, void* context, void* callback, EHI_Parser parser) {
    EHI_HeadPacket* p = F_Request(id);
    EHI_PacketU8Put(p, 4, value);
    return F_Go(p, 1, context, callback, parser);
}
u16 EHIAP1_SendText(u16 id, const char* text, void* context, void* callback, EHI_Parser parser) {
    const std::size_t n = std::strlen(text);
    // The length is judged before the packet is allocated, so a refused text leaves nothing to
    // release and the callback is not called.
    if (n < 2 || n > 127) return EHI_ERR_PARAMETER;
    EHI_HeadPacket* p = F_Request(id);
    EHI_PacketStringPut(p, 4, text);
    // The extra byte is the terminating NUL: "ab" makes a payload of 3, and the longest text of
    // 127 characters makes 128.
    return F_Go(p, static_cast<u16>(n + 1), context, callback, parser);
}
u16 EHIAP1_RedirectText(const u8* bytes, u32 length, void* context, EHI_CbStatus callback) {
    // Unlike EHIAP1_SendText this takes raw bytes, with no terminator added, so one byte is enough
    // and all 128 can be data.
    if (length < 1 || length > 128) return EHI_ERR_PARAMETER;
    EHI_HeadPacket* p = F_Request(65);
    for (u32 i = 0; i < length; ++i) EHI_PacketBytePut(p, 4 + i, bytes[i]);
    // The callback travels as void* and the parser casts it back, so callback type and parser must
    // be kept as a pair: EHI_CbStatus with EHIAP1_ParseStatus, EHI_CbU32 with the parsers that
    // deliver one value.
    return F_Go(p, static_cast<u16>(length), context, reinterpret_cast<void*>(callback), EHIAP1_ParseStatus);
}
u16 EHIAP1_ParameterWrite(u16 id, u32 size, u32 value, void* context, EHI_CbStatus callback) {
    if (size != 2 && size != 4) return EHI_ERR_PARAMETER;
    EHI_HeadPacket* p = F_Request(128);
    EHI_PacketU16Put(p, 4, id);
    // The 2-byte form keeps the low half of the value only: 0x12345 goes out as 0x2345.
    if (size == 2) EHI_PacketU16Put(p, 6, static_cast<u16>(value));
    else EHI_PacketU32Put(p, 6, value);
    // The 2 is the parameter id, so the payload is 4 or 6 bytes.
    return F_Go(p, static_cast<u16>(2 + size), context, reinterpret_cast<void*>(callback), EHIAP1_ParseStatus);
}
u16 EHIAP1_ParameterRead(u16 id, u32 size, void* context, EHI_CbU32 callback) {
    if (size != 2 && size != 4) return EHI_ERR_PARAMETER;
    EHI_HeadPacket* p = F_Request(129);
    EHI_PacketU16Put(p, 4, id);
    // The wanted size is sent along, but it is not kept for the reply: EHIAP1_ParseValue picks the
    // width from the length that comes back.
    EHI_PacketU16Put(p, 6, static_cast<u16>(size));
    return F_Go(p, 4, context, reinterpret_cast<void*>(callback), EHIAP1_ParseValue);
}
u16 EHIAP1_Shutter(u16 shutter, u16 action, void* context, EHI_CbStatus callback) {
    EHI_HeadPacket* p = F_Request(80);
    EHI_PacketU16Put(p, 4, shutter);
    EHI_PacketU16Put(p, 6, action);
    return F_Go(p, 4, context, reinterpret_cast<void*>(callback), EHIAP1_ParseStatus);
}
u16 EHIAP1_RegistrationMode(u8 mode, u8 bits, const u16* words, void* context, EHI_CbStatus callback) {
    EHI_HeadPacket* p = F_Request(45);
    EHI_PacketU8Put(p, 4, mode);
    EHI_PacketU8Put(p, 5, bits);
    // Rounds up to whole 16-bit words, and the caller's array must hold that many. 17 bits give 32
    // / 16 = 2 words and a payload of 6 bytes; 0 bits give no words, and the array is not read.
    const u32 count = (bits + 15u) / 16u;
    for (u32 i = 0; i < count; ++i) EHI_PacketU16Put(p, 6 + 2 * i, words[i]);
    return F_Go(p, static_cast<u16>(2 + 2 * count), context, reinterpret_cast<void*>(callback), EHIAP1_ParseStatus);
}
u16 EHIAP1_FocusRamp(u32 a, u32 b, u32 c, u32 d, void* context, EHI_CbStatus callback) {
    EHI_HeadPacket* p = F_Request(48);
    const u32 v[4] = {a, b, c, d};
    // The values lie back to back at offsets 4, 8, 12 and 16, which makes the 16 payload bytes
    // sent below.
    for (u32 i = 0; i < 4; ++i) EHI_PacketU32Put(p, 4 + 4 * i, v[i]);
    return F_Go(p, 16, context, reinterpret_cast<void*>(callback), EHIAP1_ParseStatus);
}

// Plot configuration: three words and a label in a payload of 128 bytes; the
// bytes after the label's NUL are zero, and a label that cannot fit is refused.
u16 EHIAP1_PlotConfig(u16 a, u16 b, u16 c, const char* text, void* context, EHI_CbStatus callback) {
    // The three words take 6 of the 128 bytes, leaving 122 for the label, one of them for its NUL.
    if (text == nullptr || std::strlen(text) > 121) return EHI_ERR_PARAMETER;
    EHI_HeadPacket* p = F_Request(47);
    // The fill has to come before the fields, or it would wipe them. It covers the whole payload
    // because all 128 bytes are sent, however short the label is.
    for (u32 i = 4; i < 4 + 128; ++i) EHI_PacketBytePut(p, i, 0);
    EHI_PacketU16Put(p, 4, a);
    EHI_PacketU16Put(p, 6, b);
    EHI_PacketU16Put(p, 8, c);
    EHI_PacketStringPut(p, 10, text);
    return F_Go(p, 128, context, reinterpret_cast<void*>(callback), EHIAP1_ParseStatus);
}

// ---- Parsers ---------------------------------------------------------------------------

void EHIAP1_ParseStatus(u16 status, EHI_HeadPacket*, void* context, void* callback) {
    if (callback != nullptr) reinterpret_cast<EHI_CbStatus>(callback)(status, context);
}
void EHIAP1_ParseWord(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    u32 v = 0;
    // The unsupported-protocol status is let through too, because that reply can carry a word that
    // the callback receives along with the error. The packet is tested for null here, and a reply
    // too short for the word turns either status into a length error.
    if (status == 0 || status == EHI_ERR_PROTOCOL_UNSUPPORTED) {
        if (r == nullptr || F_PayloadLength(r) < 2) status = EHI_ERR_PACKET_LENGTH;
        else v = EHI_PacketU16Get(r, 4);
    }
    if (callback != nullptr) reinterpret_cast<EHI_CbU32>(callback)(status, context, v);
}
void EHIAP1_ParseByte(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    u32 v = 0;
    // The packet is read only on status 0. EHIRSP1_ResponseCheck passes that status on only with a
    // packet holding at least the 4-byte header, which is why there is no null test.
    if (status == 0) {
        if (F_PayloadLength(r) < 1) status = EHI_ERR_PACKET_LENGTH;
        else v = EHI_PacketByteGet(r, 4);
    }
    if (callback != nullptr) reinterpret_cast<EHI_CbU32>(callback)(status, context, v);
}

namespace {
// The array is a local of the calling parser, so the callback must copy what it wants to keep. The
// count is the same on success and failure; a failed reply still delivers a full array.
void F_Fields(void* callback, u16 status, void* context, const u32* fields, u16 count) {
    if (callback != nullptr) reinterpret_cast<EHI_CbFields>(callback)(status, context, fields, count);
}
}  // namespace

// Environment (id 17): the first of eight values, for head types 3 and 5.
void EHIAP1_ParseEnvironment(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    u32 f[8] = {};
    // For other head types the payload is not looked at: the status stays 0 and all eight values
    // are 0.
    if (status == 0 && (EHI_Core.type == 3 || EHI_Core.type == 5)) {
        if (F_PayloadLength(r) < 4) status = EHI_ERR_PACKET_LENGTH;
        else f[0] = EHI_PacketU32Get(r, 4);
    }
    F_Fields(callback, status, context, f, 8);
}
// Write-laser information (id 36): u16, u32, u32.
void EHIAP1_ParseLaserInfo(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    u32 f[3] = {};
    if (status == 0) {
        // 2 + 4 + 4 bytes, read at packet offsets 4, 6 and 10.
        if (F_PayloadLength(r) < 10) status = EHI_ERR_PACKET_LENGTH;
        else {
            f[0] = EHI_PacketU16Get(r, 4);
            f[1] = EHI_PacketU32Get(r, 6);
            f[2] = EHI_PacketU32Get(r, 10);
        }
    }
    F_Fields(callback, status, context, f, 3);
}
// Edge information (id 44): exactly 3 bytes (u8, u16) or at least 7 (u8, u16, u32).
void EHIAP1_ParseEdgeInfo(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    u32 f[3] = {};
    if (status == 0) {
        const u16 n = F_PayloadLength(r);
        // Lengths of 4 to 6 are refused because they would cut the u32 short. In the 3-byte form
        // the third field stays 0.
        if (n == 3 || n >= 7) {
            f[0] = EHI_PacketByteGet(r, 4);
            f[1] = EHI_PacketU16Get(r, 5);
            if (n >= 7) f[2] = EHI_PacketU32Get(r, 7);
        } else {
            status = EHI_ERR_PACKET_LENGTH;
        }
    }
    F_Fields(callback, status, context, f, 3);
}
// Test data state (id 145): version 5 and later u16, u32, u16; before, u16, u16.
void EHIAP1_ParseTestDataState(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    u32 f[3] = {};
    if (status == 0) {
        if (F_PayloadLength(r) < 8) status = EHI_ERR_PACKET_LENGTH;
        else if (EHI_Core.protocol >= 5) {
            f[0] = EHI_PacketU16Get(r, 4);
            f[1] = EHI_PacketU32Get(r, 6);
            f[2] = EHI_PacketU16Get(r, 10);
        } else {
            f[0] = EHI_PacketU16Get(r, 4);
            f[2] = EHI_PacketU16Get(r, 6);
        }
    }
    F_Fields(callback, status, context, f, 3);
}
// Head position (id 160): four u16; on failure the first is 1.
void EHIAP1_ParseHeadPosition(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    u32 f[4] = {};
    if (status == 0) {
        if (F_PayloadLength(r) < 8) status = EHI_ERR_PACKET_LENGTH;
        else
            for (u32 i = 0; i < 4; ++i) f[i] = EHI_PacketU16Get(r, 4 + 2 * i);
    }
    // Placed after the length check so that it covers a short payload as well as a failure passed
    // in. 1 is the state that the unsolicited report with id 160 prints as "Out-of-Range".
    if (status != 0) f[0] = 1;
    F_Fields(callback, status, context, f, 4);
}
// Value (ids 129, 132): exactly 2 bytes a u16, more than 3 a u32.
void EHIAP1_ParseValue(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    u32 v = 0;
    if (status == 0) {
        const u16 n = F_PayloadLength(r);
        // Lengths 0, 1 and 3 fit neither form and are refused. Bytes beyond the fourth are
        // ignored.
        if (n == 2) v = EHI_PacketU16Get(r, 4);
        else if (n > 3) v = EHI_PacketU32Get(r, 4);
        else status = EHI_ERR_PACKET_LENGTH;
    }
    if (callback != nullptr) reinterpret_cast<EHI_CbU32>(callback)(status, context, v);
}

// Head information (id 18).
void EHIAP1_ParseHeadInfo(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    // Lives on the stack and is handed over by address, so the callback must copy it before
    // returning.
    EHI_HeadInfo info{};
    if (status == 0) {
        const u16 n = F_PayloadLength(r);
        u32 text_length = 0;
        bool nul = false;
        if (n >= 11) {
            // Looks for the end of the serial text, which starts at payload offset 10, within ten
            // bytes and without passing the end of the payload.
            for (u32 i = 0; i < 10 && 10 + i < n; ++i) {
                if (EHI_PacketByteGet(r, 4 + 10 + i) == 0) {
                    nul = true;
                    break;
                }
                ++text_length;
            }
        }
        // The NUL must be among those ten bytes, so a serial has at most 9 characters. This has to
        // be settled before EHI_PacketStringGet below, which is given no size limit.
        if (n < 11 || !nul || text_length >= 10) {
            status = EHI_ERR_PACKET_LENGTH;
        } else {
            info.head_type = EHI_PacketU16Get(r, 4);
            info.build = EHI_PacketU16Get(r, 6);
            info.major = EHI_PacketU16Get(r, 8);
            info.minor = EHI_PacketU16Get(r, 10);
            info.letter = EHI_PacketU16Get(r, 12);
            EHI_PacketStringGet(r, 14, info.serial);
            // Payload offset just past the serial's NUL, where the rest of the packet begins. A
            // 5-character serial gives 16, so the model word is at packet offset 20.
            const u32 t = 11 + text_length;
            // The model is optional; without it the field stays 0 and the reply is still accepted.
            if (n >= t + 2) info.model = EHI_PacketU16Get(r, 4 + t);
            if (EHI_Core.protocol >= 9) {
                info.extended = 1;
                u32 needed = 0;
                // The lengths counted from t are 2 bytes for the model plus the values read in the
                // second switch: type 2 has four words, so 2 + 8 = 10; type 5 has five words and
                // two bytes, so 2 + 12 = 14. Both switches must change together, or the reads run
                // past the checked length.
                switch (info.head_type) {
                    case 2: needed = t + 10; break;
                    case 3:
                    case 4: needed = t + 12; break;
                    case 5: needed = t + 14; break;
                    default: status = EHI_ERR_HEAD_UNSUPPORTED; break;
                }
                if (status == 0 && n < needed) status = EHI_ERR_PACKET_LENGTH;
                if (status == 0) {
                    // Skips the header, everything up to the serial's NUL, and the model word.
                    u32 pos = 4 + t + 2;
                    u32 k = 0;
                    auto word = [&] { info.values[k++] = EHI_PacketU16Get(r, pos); pos += 2; };
                    auto byte = [&] { info.values[k++] = EHI_PacketByteGet(r, pos); pos += 1; };
                    switch (info.head_type) {
                        case 2: for (int i = 0; i < 4; ++i) word(); break;
                        case 3: word(); byte(); byte(); word(); word(); word(); break;
                        case 4: for (int i = 0; i < 5; ++i) word(); break;
                        case 5: word(); byte(); byte(); for (int i = 0; i < 4; ++i) word(); break;
                        default: break;
                    }
                    // Depends on the head type: 4 values for type 2, 6 for type 3, 5 for type 4
                    // and 7 for type 5.
                    info.value_count = k;
                }
            }
        }
        // An error can be found after some fields are filled, so they are cleared again and the
        // callback does not see half a record.
        if (status != 0) info = EHI_HeadInfo{};
    }
    if (callback != nullptr) reinterpret_cast<EHI_CbHeadInfo>(callback)(status, context, &info);
}

// ---- Response check ----------------------------------------------------------------

namespace {

// Translates an error word of the head into one of our codes without asking the head for text. The
// same condition has a different number per head type: 3539 is "focus busy" for types 3 and 5,
// while type 4 uses 5634.
u16 F_FixedStatus(u32 type, u16 word, bool* known) {
    struct Row {
        u16 code, t2, t35, t4;
    };
    static const Row rows[] = {
        {EHI_ERR_WRITE_LASER_BUSY, 0, 3537, 5632},   {EHI_ERR_STROKE_CAL_BUSY, 0, 3538, 5633},
        {EHI_ERR_FOCUS_BUSY, 3502, 3539, 5634},      {EHI_ERR_MEDIA_UNSUPPORTED, 3507, 3514, 5613},
        {EHI_ERR_COMMAND_UNSUPPORTED, 4904, 4904, 7404}, {EHI_ERR_BAUD_UNSUPPORTED, 4919, 4919, 7415},
        {EHI_ERR_PROTOCOL_UNSUPPORTED, 4922, 4922, 7418},
    };
    *known = true;
    for (const Row& r : rows) {
        const u16 v = type == 2 ? r.t2 : (type == 3 || type == 5 ? r.t35 : r.t4);
        // A 0 in the table means that the head type has no number for this condition, so it must
        // not match.
        if (v != 0 && v == word) return r.code;
    }
    *known = false;
    return 0;
}

}  // namespace

// Asks the head for the text of an error number. The caller's context, callback and parser go with
// the query, so the original request is completed by the answer to this one.
u16 EHIRSP1_ErrorTextQuery(u16 number, EHI_HeadPacket* r, void* context, void* callback, EHI_Parser parser) {
    EHI_HeadPacket* copy = nullptr;
    EHI_PacketAlloc(&copy);
    // The refused reply is copied because the parser is to receive it later, when the text has
    // arrived in another packet.
    MSG_DataSetup(copy, r->body.data.length, r->body.data.data);
    EHI_HeadPacket* q = F_Request(F_QUERY_ID);
    EHI_PacketU16Put(q, 4, number);
    // The header plus the error number. F_Go is not used because it has no way to pass the copy.
    EHI_PacketLengthSet(q, 6);
    return EHI_TransporterSend(q, copy, context, callback, parser, F_TIMEOUT);
}

// Sits between transport and parser and handles two kinds of reply. With a saved packet it is the
// answer to a text query, otherwise an ordinary reply, which may start such a query.
void EHIRSP1_ResponseCheck(u16 status, EHI_HeadPacket* r, EHI_HeadPacket* saved, void* context, void* callback,
                           EHI_Parser parser) {
    if (saved != nullptr) {
        u16 result = status;
        if (status == 0) {
            if (r == nullptr || EHI_PacketLengthGet(r) < 4) result = EHI_ERR_PACKET_INVALID;
            else if (EHI_PacketU16Get(r, 0) != 0) result = EHI_ERR_TEXT_NOT_RETRIEVED;
            else if (F_PayloadLength(r) < 3) result = EHI_ERR_PACKET_LENGTH;
            else {
                char text[EHI_TEXT_SIZE + 8] = {};
                const u16 number = EHI_PacketU16Get(r, 4);
                EHI_PacketStringGet(r, 6, text);
                result = ERR_ParamErrorCreate(EHI_ERR_CODE_TEXT, static_cast<u32>(number), EHI_TextRingPut(text));
            }
        }
        // Transport errors and bad answers are folded into one code. The result on this path is
        // therefore an error in each case, as it must be: the original request was refused, even
        // if the query went well.
        if (ERR_ParamErrorCodeGet(result) != EHI_ERR_CODE_TEXT) result = EHI_ERR_TEXT_NOT_RETRIEVED;
        // The parser gets the original reply, not the packet with the text.
        if (parser != nullptr) parser(result, saved, context, callback);
        return;
    }
    if (status == 0) {
        if (r == nullptr || EHI_PacketLengthGet(r) < 4) {
            status = EHI_ERR_PACKET_INVALID;
        } else {
            // In a reply the first word is the result, where a request has its id; 0 means
            // success.
            const u16 word = EHI_PacketU16Get(r, 0);
            if (word != 0) {
                const u32 type = EHI_Core.type;
                // The numbers can only be read for a known head type, so for other types no lookup
                // or query is made.
                if (type >= 2 && type <= 5) {
                    bool known = false;
                    status = F_FixedStatus(type, word, &known);
                    if (!known) {
                        const u16 st = EHIRSP1_ErrorTextQuery(word, r, context, callback, parser);
                        // Once the query is sent the parser must not be called here, or the caller
                        // would be answered twice. If sending fails, its status is passed on below
                        // so that the caller still gets an answer.
                        if (st == 0) return;
                        status = st;
                    }
                } else {
                    status = EHI_ERR_TEXT_TYPE_UNKNOWN;
                }
            }
        }
    }
    if (parser != nullptr) parser(status, r, context, callback);
}

// ---- Unsolicited -------------------------------------------------------------------

namespace {

// Keeps two results apart: the return value says whether the packet could be read, and the error
// parameter says how the operation on the head ended.
u16 F_DoneText(EHI_HeadPacket* p, u16* error) {
    if (F_PayloadLength(p) < 2) return EHI_ERR_PACKET_LENGTH;
    const u16 s = EHI_PacketU16Get(p, 4);
    *error = 0;
    if (s != 0) {
        char text[EHI_TEXT_SIZE + 8] = {};
        EHI_PacketStringGet(p, 6, text);
        *error = ERR_ParamErrorCreate(EHI_ERR_CODE_TEXT, static_cast<u32>(s), EHI_TextRingPut(text));
    }
    return 0;
}

// A nonzero return means that the packet is malformed or its id unknown. Faults the head reports
// go to the handlers, and the return value is still 0.
u16 F_Id(u16 id, EHI_HeadPacket* p) {
    const u16 n = F_PayloadLength(p);
    u16 error = 0;
    switch (id) {
        case 32:
        case 33:
        case 34: {
            const u16 st = F_DoneText(p, &error);
            if (st != 0) return st;
            EHI_StatusHandler h = id == 32 ? EHI_Core.write_laser_handler
                                           : (id == 33 ? EHI_Core.stroke_cal_handler : EHI_Core.focus_handler);
            // Only a start without error counts, and the hook runs before the handler, so the
            // handler finds the statistic already started.
            if (id == 32 && error == 0) EHIAP1_WriteLaserStarted();
            if (h != nullptr) h(error);
            return 0;
        }
        case 64:
            if (n < 1) return EHI_ERR_PACKET_LENGTH;
            // The handler gets a pointer into the packet itself and a count. The bytes have no
            // added terminator and must be copied if they are needed after the call.
            if (EHI_Core.redirect_handler != nullptr) EHI_Core.redirect_handler(&p->body.data.data[4], n);
            return 0;
        case 65: {
            if (n < 2) return EHI_ERR_PACKET_LENGTH;
            const u16 e = EHI_PacketU16Get(p, 4);
            if (e > 2) return EHI_ERR_PACKET_PROTOCOL;
            if (EHI_Core.redirect_event_handler != nullptr) EHI_Core.redirect_event_handler(e);
            return 0;
        }
        case 96: {
            // A number of 2 bytes, the fatal flag and at least one byte of text, which starts at
            // offset 7.
            if (n < 4) return EHI_ERR_PACKET_LENGTH;
            const u16 number = EHI_PacketU16Get(p, 4);
            const u8 fatal = EHI_PacketByteGet(p, 6);
            char text[EHI_TEXT_SIZE + 8] = {};
            EHI_PacketStringGet(p, 7, text);
            error = ERR_ParamErrorCreate(fatal ? EHI_ERR_FATAL_FAULT : EHI_ERR_WARNING_FAULT,
                                         static_cast<u32>(number), EHI_TextRingPut(text));
            if (EHI_Core.fault_handler != nullptr) EHI_Core.fault_handler(error, fatal);
            return 0;
        }
        case 97: {
            if (n < 2) return EHI_ERR_PACKET_LENGTH;
            const u16 s = EHI_PacketU16Get(p, 4);
            if (s > 1) return EHI_ERR_PACKET_PROTOCOL;
            if (EHI_Core.safety_loop_handler != nullptr) EHI_Core.safety_loop_handler(s);
            return 0;
        }
        case 98:
            // Carries no payload, so no length is checked. It is reported through the fault
            // handler as fatal, with a plain code and no text.
            if (EHI_Core.fault_handler != nullptr) EHI_Core.fault_handler(EHI_ERR_POWER_DOWN, 1);
            return 0;
        case 160: {
            if (n < 8) return EHI_ERR_PACKET_LENGTH;
            const u16 state = EHI_PacketU16Get(p, 4);
            // Sum and error are signed: 0xFFFE is printed as -2.
            const s16 sum = static_cast<s16>(EHI_PacketU16Get(p, 6));
            const s16 err = static_cast<s16>(EHI_PacketU16Get(p, 10));
            static const char* const names[] = {"???", "Out-of-Range", "Saturation", "Within Range", "Good Range"};
            // In state 1 the error is printed as unknown, whatever the packet holds. States above
            // 4 have no name, and the test in the other branch keeps them from indexing past the
            // table.
            if (state == 1) MON_Printf("State=%s, Sum=%d, Error=??? microns\n", names[1], sum);
            else MON_Printf("State=%s, Sum=%d, Error=%d microns\n", state <= 4 ? names[state] : "???", sum, err);
            return 0;
        }
        default: return EHI_ERR_UNSOLICITED_UNSUPPORTED;
    }
}

}  // namespace

void EHIAP1_UnsolicitedReceive(EHI_HeadPacket* packet) {
    u16 result = 0;
    // The id is the first word of the header, so the length has to be checked before it is read.
    if (EHI_PacketLengthGet(packet) < 4) result = EHI_ERR_PACKET_INVALID;
    else result = F_Id(EHI_PacketU16Get(packet, 0), packet);
    // A bad packet is only logged; no reply is sent from here.
    if (result != 0) VBS_Printf(EHI_VBS_EXPERT, "An unsolicited packet was invalid, error [%05u]\n", result);
}

// The write-laser on-time statistic belongs to the head core; it is started
// here through its hook.
void (*EHIAP1_WriteLaserStartHook)(void) = nullptr;
void EHIAP1_WriteLaserStarted(void) {
    // Until a hook is set, starts are silently ignored.
    if (EHIAP1_WriteLaserStartHook != nullptr) EHIAP1_WriteLaserStartHook();
}
