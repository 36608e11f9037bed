// Head operations on a protocol-1 head: one request id per operation, answers
// matched by transaction number (up to four outstanding).
#include <cstring>

#include "Core/PRM/PRM.h"
#include "Core/STA/STA.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Head/EHI/EHICORE.h"

namespace {

// Hands out zero-filled memory, so a fresh context starts with null pointers and every flag at 0.
// Callers do not test the result, because a failed allocation goes to EHI_Fatal here.
void* F_Alloc(u32 size) {
    void* p = nullptr;
    if (UTL_BufferAlloc(&p, size, NU_SUSPEND) != 0 || p == nullptr)
        EHI_Fatal(EHI_ERR_SOFTWARE, "EHIAP1 memory", "EHIOP1", __LINE__);
    std::memset(p, 0, size);
    return p;
}
void F_Free(void* p) {
    if (UTL_BufferFree(p) != 0) EHI_Fatal(EHI_ERR_SOFTWARE, "EHIAP1 memory release", "EHIOP1", __LINE__);
}

// Gives the number of payload bytes behind the four-byte header. A null packet, or one shorter
// than its header, counts as an empty payload instead of wrapping round: a length of 14 gives 10,
// a length of 3 gives 0.
u16 F_Len(const EHI_HeadPacket* r) {
    const u16 n = r != nullptr ? EHI_PacketLengthGet(r) : 0;
    return n >= 4 ? static_cast<u16>(n - 4) : 0;
}
// This reader and the two below take offsets from the start of the payload, so offset 0 is packet
// byte 4. They make no length check of their own; each parser compares F_Len with what it needs
// before reading.
u8 F_B(const EHI_HeadPacket* r, u32 at) { return EHI_PacketByteGet(r, 4 + at); }
u16 F_W(const EHI_HeadPacket* r, u32 at) { return EHI_PacketU16Get(r, 4 + at); }
u32 F_L(const EHI_HeadPacket* r, u32 at) { return EHI_PacketU32Get(r, 4 + at); }

// Carries what an answer needs but the head does not send back. The sender passes it as the
// request context in place of the caller's, and the answer function frees it just before calling
// the caller's callback. If the send returns non-zero, the sender frees it instead.
struct F_Ctx {
    void* context;
    void* callback;
    // Meaning depends on the operation: a holds the laser mode, the media slot, or the parameter
    // or property id; b holds the parameter size in bytes or the property's slot.
    u32 a, b;
    // Belongs to the caller and must stay valid until the callback. Reads fill it; for a property
    // write it is the caller's text, which is only handed back.
    void* buffer;
    u32 size;   // of the caller's buffer
    u8 fixed;   // the value is in thousandths
    // Own copy of the media specifier, since it is parsed after the head has answered. It holds
    // 127 characters and the terminator, which is where the upper length limit in the senders
    // comes from.
    char spec[128];
    const void* row;  // type-4 property: its map row
    u32 value;        // type-4 property write: the converted value
    // Set to 1 for a property write. F_PropertyRequest and F_PropertyEnd use it to choose between
    // the read and the write path, which both start in F_PropertyStart.
    u8 write;
};
F_Ctx* F_CtxNew(void* context, void* callback) {
    F_Ctx* x = static_cast<F_Ctx*>(F_Alloc(sizeof(F_Ctx)));
    x->context = context;
    x->callback = callback;
    return x;
}

u16 F_Status(u16 id, void* context, void* callback) {
    return EHIAP1_Send(id, context, callback, EHIAP1_ParseStatus);
}
u16 F_StatusU16(u16 id, u16 value, void* context, void* callback) {
    return EHIAP1_SendU16(id, value, context, callback, EHIAP1_ParseStatus);
}

// Starts a packet with the request id at byte 0 and 0xFFFF at byte 2. Payload fields therefore
// begin at byte 4, and F_Go must set the final length once they are in place.
EHI_HeadPacket* F_Request(u16 id) {
    EHI_HeadPacket* p = nullptr;
    EHI_PacketAlloc(&p);
    EHI_PacketU16Put(p, 0, id);
    EHI_PacketU16Put(p, 2, 0xFFFF);
    EHI_PacketLengthSet(p, 4);
    return p;
}
// Takes the payload size without the header: two 16-bit fields are payload 4 and make a packet of
// 8 bytes. The builders in this file do not touch the packet again after this call.
u16 F_Go(EHI_HeadPacket* p, u16 payload, void* context, void* callback, EHI_Parser parser) {
    EHI_PacketLengthSet(p, static_cast<u16>(payload + 4));
    return EHI_TransporterSend(p, nullptr, context, callback, parser, 120);
}

// Completion for an operation that needs no request to the head: it reports status 0 to the
// caller.
void F_Deferred0(void*, void* context, void* callback) {
    if (callback != nullptr) reinterpret_cast<YEH_CbStatus>(callback)(0, context);
}

// ---- Parsers ---------------------------------------------------------------------------------

void F_EnvParse(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    // Head types other than 3 and 5 report success with all eight values zero. The array lives on
    // this stack frame, so the callback must copy what it wants to keep.
    u32 v[8] = {};
    if (status == 0 && (EHI_Core.type == 3 || EHI_Core.type == 5)) {
        if (F_Len(r) < 4) status = EHI_ERR_PACKET_LENGTH;
        else v[0] = F_L(r, 0);
    }
    reinterpret_cast<YEH_CbEnvironment>(callback)(status, context, v);
}
void F_LaserParse(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    YEH_WriteLaserInfoRecord i{};
    if (status == 0) {
        // The record takes ten payload bytes: a 16-bit field at 0 and 32-bit fields at 2 and 6. A
        // shorter answer becomes a length error and the callback receives the zeroed record.
        if (F_Len(r) < 10) status = EHI_ERR_PACKET_LENGTH;
        else i = {F_W(r, 0), F_L(r, 2), F_L(r, 6)};
    }
    reinterpret_cast<YEH_CbLaserInfo>(callback)(status, context, &i);
}
void F_ByteParse(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    u8 b = 0;
    if (status == 0) {
        if (F_Len(r) < 1) status = EHI_ERR_PACKET_LENGTH;
        else b = F_B(r, 0);
    }
    reinterpret_cast<YEH_CbFlag>(callback)(status, context, b);
}
void F_WordParse(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    u16 w = 0;
    if (status == 0) {
        if (F_Len(r) < 2) status = EHI_ERR_PACKET_LENGTH;
        else w = F_W(r, 0);
    }
    reinterpret_cast<YEH_CbWord>(callback)(status, context, w);
}
void F_EdgeParse(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    YEH_EdgeInfoRecord e{};
    if (status == 0) {
        // Two answer forms are accepted. Three bytes carry a byte and a word, and the last field
        // is reported as 0; seven or more add a signed 32-bit value at offset 3. Lengths 4 to 6
        // would cut that value short, so they are errors.
        const u16 n = F_Len(r);
        if (n == 3) e = {F_B(r, 0), F_W(r, 1), 0};
        else if (n >= 7) e = {F_B(r, 0), F_W(r, 1), static_cast<s32>(F_L(r, 3))};
        else status = EHI_ERR_PACKET_LENGTH;
    }
    reinterpret_cast<YEH_CbEdgeInfo>(callback)(status, context, &e);
}
void F_TestDataParse(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    u32 s = 0, irq = 0, f = 0;
    if (status == 0) {
        if (F_Len(r) < 8) status = EHI_ERR_PACKET_LENGTH;
        else if (EHI_Core.protocol >= 5) {
            // From protocol 5 a 32-bit value sits between the two words, which moves the second
            // word from offset 2 to offset 6. In the lower protocols that middle value is reported
            // as 0.
            s = F_W(r, 0);
            irq = F_L(r, 2);
            f = F_W(r, 6);
        } else {
            s = F_W(r, 0);
            f = F_W(r, 2);
        }
    }
    reinterpret_cast<YEH_CbTestData>(callback)(status, context, s, irq, f);
}
void F_PositionParse(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    // These are the values reported on failure: 1 in the first place and 0 in the others. The
    // words are copied only after the length check, so a short answer cannot mix real and default
    // values.
    u16 v[4] = {1, 0, 0, 0};
    if (status == 0) {
        if (F_Len(r) < 8) status = EHI_ERR_PACKET_LENGTH;
        else
            for (u32 i = 0; i < 4; ++i) v[i] = F_W(r, 2 * i);
    }
    if (status != 0) v[0] = 1;
    reinterpret_cast<YEH_CbPosition>(callback)(status, context, v[0], static_cast<s16>(v[1]), static_cast<s16>(v[2]),
                                               static_cast<s16>(v[3]));
}
void F_ValueParse(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    u32 v = 0;
    if (status == 0) {
        // The width follows the answer's length, not the size that was requested. Two bytes are
        // zero-extended, four or more give a 32-bit value, and lengths 0, 1 and 3 are errors.
        const u16 n = F_Len(r);
        if (n == 2) v = F_W(r, 0);
        else if (n > 3) v = F_L(r, 0);
        else status = EHI_ERR_PACKET_LENGTH;
    }
    reinterpret_cast<EHI_CbU32>(callback)(status, context, v);
}

// ---- Wrapped completions ------------------------------------------------------------------------

void F_LaserModeAnswer(u16 status, void* c) {
    F_Ctx* x = static_cast<F_Ctx*>(c);
    // Timer 14 is stopped only once the head has accepted a mode other than on. The mode comes
    // from the context because a status answer does not repeat it.
    if (status == 0 && x->a != YEH_LASER_ON) STA_TimerStop(14);
    // The caller's context and callback are copied out first, since the wrapper is freed before
    // the call. The callback may then start a new request without this one still holding memory.
    void* context = x->context;
    void* cb = x->callback;
    F_Free(x);
    if (cb != nullptr) reinterpret_cast<YEH_CbStatus>(cb)(status, context);
}
void F_MediaAnswer(u16 status, void* c) {
    F_Ctx* x = static_cast<F_Ctx*>(c);
    // The current media is updated only after the head has accepted the specifier, so a refusal
    // leaves the old one in place. A specifier that cannot be parsed skips the update but does not
    // change the status passed on.
    if (status == 0) {
        char name[EHI_MEDIA_NAME_MAX + 8] = {};
        char colour[EHI_MEDIA_COLOUR_MAX + 8] = {};
        u32 mode = 0;
        if (EHI_MediaSpecifierParse(x->spec, name, colour, &mode) == 0)
            EHI_CurrentMediaSet(static_cast<u8>(x->a), name, colour, static_cast<u8>(mode));
    }
    void* context = x->context;
    void* cb = x->callback;
    F_Free(x);
    if (cb != nullptr) reinterpret_cast<YEH_CbStatus>(cb)(status, context);
}
void F_ParamAnswer(u16 status, void* c, u32 value) {
    F_Ctx* x = static_cast<F_Ctx*>(c);
    void* where = x->buffer;
    // The caller's buffer is written only on success, and with the width asked for: four bytes for
    // size 4, otherwise two. A failed read leaves it untouched.
    if (status == 0 && where != nullptr) {
        if (x->b == 4) *static_cast<u32*>(where) = value;
        else *static_cast<u16*>(where) = static_cast<u16>(value);
    }
    // Without a caller's buffer the callback is pointed at this function's own argument, so that
    // pointer is good only until the callback returns. On failure the callback gets a null pointer
    // in either case.
    if (where == nullptr) where = &value;
    void* context = x->context;
    void* cb = x->callback;
    const u32 id = x->a;
    const u32 size = x->b;
    F_Free(x);
    reinterpret_cast<YEH_CbParameter>(cb)(status, context, id, status == 0 ? where : nullptr, size);
}
void F_StrokeRequiredSend(u16 tstk, void* context, void* callback, u16* st) {
    *st = EHIAP1_SendU16(39, tstk, context, callback, F_ByteParse);
}

// Selects a media and records it as current at the given slot once the head agrees.
// EHIOP1_MediaSet uses slot 0. The slot is not range-checked here; EHIOP1_MediaSlotSet limits it
// to 15 before calling.
u16 F_MediaSend(u32 slot, const char* specifier, void* context, void* callback) {
    const size_t n = specifier != nullptr ? std::strlen(specifier) : 0;
    if (n < 2 || n > 127) return EHI_ERR_PARAMETER;
    F_Ctx* x = F_CtxNew(context, callback);
    x->a = slot;
    std::memcpy(x->spec, specifier, n + 1);
    EHI_HeadPacket* p = F_Request(113);
    EHI_PacketStringPut(p, 4, specifier);
    // The payload includes the string's terminator: a specifier of 5 characters gives payload 6
    // and a packet of 10 bytes.
    const u16 st = F_Go(p, static_cast<u16>(n + 1), x, reinterpret_cast<void*>(F_MediaAnswer), EHIAP1_ParseStatus);
    // No answer will come for a request that was not sent, so the context is released here. After
    // a successful send it belongs to F_MediaAnswer and must not be touched.
    if (st != 0) F_Free(x);
    return st;
}

// ---- Workstation properties of a type-4 head -----------------------------------------------
// source: a head parameter id (requests 129/128) or a media property number
// (requests 132/131); fixed: the value is in thousandths.
struct F_RequestProperty {
    u32 property;
    u8 head_parameter;
    u16 source;
    u16 size;
    u8 fixed;
};
// Contexts keep pointers to these rows while requests are outstanding, which works because the
// table is static. Reading a row: {1007, 1, 10, 2, 1} is property 1007, read as head parameter 10
// in two bytes, where a raw 1500 means 1.5.
constexpr F_RequestProperty F_RequestProperties[] = {
    {14, 1, 31, 2, 0},  {15, 1, 32, 2, 0},  {16, 1, 2, 2, 0},   {36, 1, 0, 2, 0},   {37, 1, 1, 2, 0},
    {1007, 1, 10, 2, 1}, {1005, 0, 7, 2, 0}, {1002, 0, 0, 4, 1}, {1027, 0, 3, 4, 1}, {1028, 0, 2, 4, 1},
    {1029, 0, 5, 4, 1}, {1030, 0, 4, 4, 1}, {1009, 0, 1, 4, 1}, {1012, 0, 6, 4, 1}, {3000, 0, 8, 4, 1},
};
// A property the head does not know is said on the console.
const F_RequestProperty* F_RequestPropertyFind(u32 id) {
    for (const F_RequestProperty& r : F_RequestProperties)
        if (r.property == id) return &r;
    VBS_Printf(VBS_CUSTOMER | EHI_SUBSYSTEM_ID, "Property Not found\n");
    return nullptr;
}

// Hands the caller's buffer back as the property's text (empty on failure);
// the request context is gone before the callback runs.
void F_PropertyTextReply(u16 status, F_Ctx* x) {
    char* buffer = static_cast<char*>(x->buffer);
    YEH_CbProperty cb = reinterpret_cast<YEH_CbProperty>(x->callback);
    void* context = x->context;
    const u32 id = x->a, slot = x->b;
    // Everything needed later has been copied out above; nothing may use x after this point.
    F_Free(x);
    if (cb != nullptr) cb(status, context, id, slot, status == 0 ? buffer : "",
                          status == 0 ? static_cast<u32>(std::strlen(buffer)) : 0);
}

void F_PropertyValueAnswer(u16 status, void* c, u32 value) {
    F_Ctx* x = static_cast<F_Ctx*>(c);
    char* buffer = static_cast<char*>(x->buffer);
    const u32 size = x->size;
    // A formatting error replaces the head's status, so a value that cannot be turned into text is
    // reported as a failed read with empty text.
    if (status == 0)
        status = EHI_PropertyTextFormat(x->fixed ? PRM_TYPE_FIXED : PRM_TYPE_U32, value, buffer, size);
    F_PropertyTextReply(status, x);
}

void F_SerialAnswer(u16 status, void* c, const YEH_HeadInfoRecord* info) {
    F_Ctx* x = static_cast<F_Ctx*>(c);
    char* buffer = static_cast<char*>(x->buffer);
    const u32 size = x->size;
    if (status == 0) {
        const std::size_t n = info != nullptr ? std::strlen(info->serial_number) : 0;
        // The terminator must fit as well: a serial number of 9 characters needs a buffer of at
        // least 10 bytes. A buffer that is too small is left unchanged.
        if (n >= size) status = EHI_ERR_BUFFER_OVERRUN;
        else std::memcpy(buffer, info->serial_number, n + 1);
    }
    F_PropertyTextReply(status, x);
}

// Reports the end of a property write, whether it succeeded or failed. The caller gets back its
// own text pointer and length, so the text must outlive the request.
void F_PropertyWriteAnswer(u16 status, void* c) {
    F_Ctx* x = static_cast<F_Ctx*>(c);
    YEH_CbPropertyWrite cb = reinterpret_cast<YEH_CbPropertyWrite>(x->callback);
    void* context = x->context;
    const u32 id = x->a, slot = x->b, length = x->size;
    const char* text = static_cast<const char*>(x->buffer);
    F_Free(x);
    if (cb != nullptr) cb(status, context, id, slot, text, length);
}

// The property's own request: 129/132 reads, 131 writes.
u16 F_PropertyRequest(F_Ctx* x) {
    const F_RequestProperty* row = static_cast<const F_RequestProperty*>(x->row);
    // A non-zero return leaves x with the caller, which has to free it or finish it through
    // F_PropertyEnd. Once the send succeeds, the matching answer function owns it.
    if (x->write) {
        EHI_HeadPacket* p = F_Request(131);
        EHI_PacketU16Put(p, 4, row->source);
        // The value's width comes from the table row, and the payload is the 2-byte property
        // number plus that width: 6 bytes for a four-byte property, 4 for a two-byte one.
        if (row->size == 4) EHI_PacketU32Put(p, 6, x->value);
        else EHI_PacketU16Put(p, 6, static_cast<u16>(x->value));
        return F_Go(p, static_cast<u16>(2 + row->size), x, reinterpret_cast<void*>(F_PropertyWriteAnswer),
                    EHIAP1_ParseStatus);
    }
    EHI_HeadPacket* p = F_Request(row->head_parameter ? 129 : 132);
    EHI_PacketU16Put(p, 4, row->source);
    EHI_PacketU16Put(p, 6, row->size);
    return F_Go(p, 4, x, reinterpret_cast<void*>(F_PropertyValueAnswer), EHIAP1_ParseValue);
}

// Finishes a property operation that fails after the media request has already been answered. The
// operation's start has long returned by then, so the error can reach the caller only through the
// callback. The 0 passed for a read is ignored because the status is non-zero.
void F_PropertyEnd(F_Ctx* x, u16 status) {
    if (x->write) return F_PropertyWriteAnswer(status, x);
    F_PropertyValueAnswer(status, x, 0);
}

// The named media is selected (113) before the property is touched; it
// becomes the current media at the given slot.
void F_PropertyMediaAnswer(u16 status, void* c) {
    F_Ctx* x = static_cast<F_Ctx*>(c);
    if (status == 0) {
        char name[sizeof x->spec], colour[sizeof x->spec], text[sizeof x->spec];
        u32 mode = 0;
        std::memcpy(text, x->spec, sizeof text);
        if (EHI_MediaSpecifierParse(text, name, colour, &mode) == 0)
            EHI_CurrentMediaSet(static_cast<u8>(x->b), name, colour, static_cast<u8>(mode));
        // Second step of the chain, reusing the same context. If it goes out, the context belongs
        // to its answer and this function must return at once; if it does not, the end below
        // reports the error and frees the context.
        status = F_PropertyRequest(x);
        if (status == 0) return;
    }
    F_PropertyEnd(x, status);
}

// Type 4: a specifier of 2 to 127 characters selects its media first,
// otherwise the current media is used. 0 once the first request is out.
u16 F_PropertyStart(F_Ctx* x, const char* specifier) {
    const size_t n = specifier != nullptr ? std::strlen(specifier) : 0;
    if (n >= 2 && n <= 127) {
        // The slot is checked only when a media is named, because only then is it used to record
        // the current media. The non-zero return makes the calling operation free the context.
        if (x->b > 15) return EHI_ERR_PARAMETER;  // the slot the media becomes current at
        std::memcpy(x->spec, specifier, n + 1);
        EHI_HeadPacket* p = F_Request(113);
        EHI_PacketStringPut(p, 4, specifier);
        return F_Go(p, static_cast<u16>(n + 1), x, reinterpret_cast<void*>(F_PropertyMediaAnswer),
                    EHIAP1_ParseStatus);
    }
    VBS_Printf(VBS_SERVICE | EHI_SUBSYSTEM_ID, "Using currently selected media\n");
    return F_PropertyRequest(x);
}

}  // namespace

// Decodes the head information: five words in bytes 0 to 9, a zero-terminated serial number from
// byte 10, the model word, then bytes that depend on the head type. EHIOP1_PropertyRead uses it
// too, to get at the serial number. The record passed on lives only for the duration of the
// callback.
void EHIOP1_ParseHeadInfo(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    YEH_HeadInfoRecord info{};
    if (status == 0) {
        const u16 n = F_Len(r);
        u32 len = 0;
        while (len < 10 && 10 + len < n && F_B(r, 10 + len) != 0) ++len;
        // Rejects an answer too short for the five words and a terminator, a serial number of 10
        // or more characters, and one whose terminator lies beyond the end of the payload.
        if (n < 11 || len >= 10 || 10 + len >= n) {
            status = EHI_ERR_PACKET_LENGTH;
        } else {
            // First byte after the serial number's terminator. With 6 characters the terminator is
            // at 16 and t is 17, so the model word takes bytes 17 and 18 and the extended values
            // start at 19.
            const u32 t = 11 + len;
            info.head_type = F_W(r, 0);
            info.firmware_build = F_W(r, 2);
            info.firmware_major = F_W(r, 4);
            info.firmware_minor = F_W(r, 6);
            info.build_letter = F_W(r, 8);
            for (u32 i = 0; i < len; ++i) info.serial_number[i] = static_cast<char>(F_B(r, 10 + i));
            // An answer that ends before the model word is still accepted here, with model 0.
            info.head_model = n >= t + 2 ? F_W(r, t) : 0;
            info.data_block_size = EHICORE_MediaBlockSizeGet();
            if (EHI_Core.protocol >= 9) {
                info.extended = 1;
                // Bytes required from t onwards, indexed by head type and including the two of the
                // model word. Type 2 needs 10, which leaves 8 extended values; type 5 needs 14,
                // which leaves 12. Types outside 2 to 5 are refused before the table is indexed.
                static const u8 need[6] = {0, 0, 10, 12, 12, 14};
                const u32 type = info.head_type;
                if (type < 2 || type > 5) status = EHI_ERR_HEAD_UNSUPPORTED;
                else if (n < t + need[type]) status = EHI_ERR_PACKET_LENGTH;
                else
                    for (u32 i = 0; i + 2 < need[type] && i < 28; ++i) info.extended_values[i] = F_B(r, t + 2 + i);
            }
        }
        // Clears the fields filled in before the error was found, so a failure never delivers a
        // half-decoded record.
        if (status != 0) info = YEH_HeadInfoRecord{};
    }
    reinterpret_cast<YEH_CbHeadInfo>(callback)(status, context, &info);
}

// ---- Protocol-1 forms -------------------------------------------------------------------------------

#define F_CB(cb) reinterpret_cast<void*>(cb)
u16 EHIOP1_HeadCommand(u32 command, void* c, YEH_CbStatus cb) { return F_StatusU16(16, static_cast<u16>(command), c, F_CB(cb)); }
u16 EHIOP1_HeadEnvironment(void* c, YEH_CbEnvironment cb) { return EHIAP1_Send(17, c, F_CB(cb), F_EnvParse); }
u16 EHIOP1_HeadInfo(void* c, YEH_CbHeadInfo cb) { return EHIAP1_Send(18, c, F_CB(cb), EHIOP1_ParseHeadInfo); }
u16 EHIOP1_PlotCommand(u32 command, void* c, YEH_CbStatus cb) { return F_StatusU16(32, static_cast<u16>(command), c, F_CB(cb)); }
u16 EHIOP1_WriteLaserMode(u32 mode, void* c, YEH_CbStatus cb) {
    // The caller's context is wrapped so that F_LaserModeAnswer can see which mode was asked for.
    // It frees the wrapper, so the release below covers only a send that failed.
    F_Ctx* x = F_CtxNew(c, F_CB(cb));
    x->a = mode;
    const u16 st = F_StatusU16(34, static_cast<u16>(mode), x, F_CB(F_LaserModeAnswer));
    if (st != 0) F_Free(x);
    return st;
}
u16 EHIOP1_WriteLaserState(void* c, YEH_CbStatus cb) { return F_Status(35, c, F_CB(cb)); }
u16 EHIOP1_WriteLaserInfo(void* c, YEH_CbLaserInfo cb) { return EHIAP1_Send(36, c, F_CB(cb), F_LaserParse); }
u16 EHIOP1_StrokeCalInitiate(void* c, YEH_CbStatus cb) { return F_Status(37, c, F_CB(cb)); }
u16 EHIOP1_StrokeCalState(void* c, YEH_CbStatus cb) { return F_Status(38, c, F_CB(cb)); }
u16 EHIOP1_StrokeCalRequired(void* c, YEH_CbFlag cb) {
    u16 tstk = 0;
    // The request carries this stored value as its argument. If it cannot be read, nothing is sent
    // and the error is returned without a callback.
    u16 st = PRM_KeyRead(EHI_KEY_TSTK, 0, 0, &tstk);
    if (st != 0) return st;
    F_StrokeRequiredSend(tstk, c, F_CB(cb), &st);
    return st;
}
u16 EHIOP1_FocusCalReflect(void* c, YEH_CbWord cb) {
    // Head type 4 has no reflectivity calibration; the others take it through
    // the head's console text mode.
    return EHICON_FocusCalReflect(c, cb);
}
u16 EHIOP1_FocusMode(u32 mode, void* c, YEH_CbStatus cb) {
    // Below version 5 the head has no fifth start-up sequence: refuse it rather
    // than send a learn and also report a refusal.
    if (EHI_Core.protocol < 5 && mode == YEH_FOCUS_STARTUP_SEQ4) return YEH_ERR_NOT_SUPPORTED_BY_HEAD;
    return F_StatusU16(40, static_cast<u16>(mode), c, F_CB(cb));
}
u16 EHIOP1_FocusLaserMode(u32 mode, void* c, YEH_CbStatus cb) {
    // Modes 2 and 3 need protocol 8 and are refused first, so neither path below sees them on a
    // lower one. Other modes use request 208 from protocol 3 and the head's console below that.
    if (EHI_Core.protocol < 8 && (mode == 2 || mode == 3)) return YEH_ERR_NOT_SUPPORTED_BY_HEAD;
    if (EHI_Core.protocol > 2) {
        EHI_HeadPacket* p = F_Request(208);
        EHI_PacketBytePut(p, 4, static_cast<u8>(mode));
        return F_Go(p, 1, c, F_CB(cb), EHIAP1_ParseStatus);
    }
    return EHICON_FocusLaserMode(mode, c, cb);
}
u16 EHIOP1_FocusState(void* c, YEH_CbStatus cb) { return F_Status(41, c, F_CB(cb)); }
u16 EHIOP1_EdgeMode(u32 mode, void* c, YEH_CbStatus cb) { return F_StatusU16(42, static_cast<u16>(mode), c, F_CB(cb)); }
u16 EHIOP1_EdgeReset(void* c, YEH_CbStatus cb) { return F_Status(43, c, F_CB(cb)); }
u16 EHIOP1_EdgeInfo(void* c, YEH_CbEdgeInfo cb) { return EHIAP1_Send(44, c, F_CB(cb), F_EdgeParse); }
u16 EHIOP1_RegistrationMode(u8 off, u8 bits, const u16* words, void* c, YEH_CbStatus cb) {
    if (EHI_Core.protocol < 2) return EHI_ERR_NOT_SUPPORTED;
    // Rounds up to whole 16-bit words: 17 bits take 2 words and a payload of 6 bytes. The largest
    // count, 255 bits, takes 16 words and 34 bytes. Without a word array the same number of zero
    // words is sent.
    const u32 count = (bits + 15u) / 16u;
    if (2 + 2 * count > 128) return EHI_ERR_PARAMETER;
    EHI_HeadPacket* p = F_Request(45);
    EHI_PacketBytePut(p, 4, off);
    EHI_PacketBytePut(p, 5, bits);
    for (u32 i = 0; i < count; ++i) EHI_PacketU16Put(p, 6 + 2 * i, words != nullptr ? words[i] : 0);
    return F_Go(p, static_cast<u16>(2 + 2 * count), c, F_CB(cb), EHIAP1_ParseStatus);
}
u16 EHIOP1_RedirectMode(u16 mode, void* c, YEH_CbStatus cb) { return F_StatusU16(64, mode, c, F_CB(cb)); }
u16 EHIOP1_RedirectReceive(const u8* text, u16 length, void* c, YEH_CbStatus cb) {
    if (length < 1 || length > 128 || text == nullptr) return EHI_ERR_PARAMETER;
    EHI_HeadPacket* p = F_Request(65);
    // The text goes out as exactly length bytes with no terminator added, so it may contain zero
    // bytes and need not be terminated.
    for (u16 i = 0; i < length; ++i) EHI_PacketBytePut(p, 4u + i, text[i]);
    return F_Go(p, length, c, F_CB(cb), EHIAP1_ParseStatus);
}
u16 EHIOP1_ShutterControl(u32 shutter, u32 control, void* c, YEH_CbStatus cb) {
    EHI_HeadPacket* p = F_Request(80);
    EHI_PacketU16Put(p, 4, static_cast<u16>(shutter));
    EHI_PacketU16Put(p, 6, static_cast<u16>(control));
    return F_Go(p, 4, c, F_CB(cb), EHIAP1_ParseStatus);
}
u16 EHIOP1_FaultState(void* c, YEH_CbStatus cb) { return F_Status(96, c, F_CB(cb)); }
// Sends the specifier with the same length limits as a selection, but passes the answer straight
// to the caller: the recorded current media stays as it is.
u16 EHIOP1_MediaQuery(const char* s, void* c, YEH_CbStatus cb) {
    const size_t n = s != nullptr ? std::strlen(s) : 0;
    if (n < 2 || n > 127) return EHI_ERR_PARAMETER;
    EHI_HeadPacket* p = F_Request(112);
    EHI_PacketStringPut(p, 4, s);
    return F_Go(p, static_cast<u16>(n + 1), c, F_CB(cb), EHIAP1_ParseStatus);
}
u16 EHIOP1_MediaSet(const char* s, void* c, YEH_CbStatus cb) { return F_MediaSend(0, s, c, F_CB(cb)); }
u16 EHIOP1_MediaSlotSet(u32 slot, const char* s, void* c, YEH_CbStatus cb) {
    if (slot > 15) return EHI_ERR_PARAMETER;
    return F_MediaSend(slot, s, c, F_CB(cb));
}
u16 EHIOP1_ParameterWrite(u32 id, u32 value, u32 size, void* c, YEH_CbStatus cb) {
    // Only 16-bit and 32-bit values exist in this request. With size 2 the upper half of the value
    // is dropped.
    if (size != 2 && size != 4) return EHI_ERR_PARAMETER;
    EHI_HeadPacket* p = F_Request(128);
    EHI_PacketU16Put(p, 4, static_cast<u16>(id));
    if (size == 4) EHI_PacketU32Put(p, 6, value);
    else EHI_PacketU16Put(p, 6, static_cast<u16>(value));
    return F_Go(p, static_cast<u16>(2 + size), c, F_CB(cb), EHIAP1_ParseStatus);
}
u16 EHIOP1_ParameterRead(u32 id, void* buffer, u32 size, void* c, YEH_CbParameter cb) {
    if (size != 2 && size != 4) return EHI_ERR_PARAMETER;
    F_Ctx* x = F_CtxNew(c, F_CB(cb));
    x->a = id;
    x->b = size;
    // May be null, in which case F_ParamAnswer hands the callback a temporary value. Otherwise it
    // needs room for size bytes and must stay valid until the answer.
    x->buffer = buffer;
    EHI_HeadPacket* p = F_Request(129);
    EHI_PacketU16Put(p, 4, static_cast<u16>(id));
    EHI_PacketU16Put(p, 6, static_cast<u16>(size));
    const u16 st = F_Go(p, 4, x, F_CB(F_ParamAnswer), F_ValueParse);
    if (st != 0) F_Free(x);
    return st;
}
u16 EHIOP1_ParameterConfig(void* c, YEH_CbStatus cb) { return F_Status(130, c, F_CB(cb)); }
u16 EHIOP1_TestDataMode(u32 mode, void* c, YEH_CbStatus cb) { return F_StatusU16(144, static_cast<u16>(mode), c, F_CB(cb)); }
u16 EHIOP1_TestDataState(void* c, YEH_CbTestData cb) { return EHIAP1_Send(145, c, F_CB(cb), F_TestDataParse); }
u16 EHIOP1_TestDataReset(void* c, YEH_CbStatus cb) { return F_Status(146, c, F_CB(cb)); }
u16 EHIOP1_IgnoreDataFaults(void* c, YEH_CbStatus cb) {
    // Below protocol 5 nothing is sent to the head; the request counts as done, and F_Deferred0
    // reports success.
    if (EHI_Core.protocol < 5) return EHISIM_Defer(nullptr, c, F_CB(cb), F_Deferred0);
    return F_Status(149, c, F_CB(cb));
}
u16 EHIOP1_TestCRCState(void* c, YEH_CbWord cb) { return EHIAP1_Send(147, c, F_CB(cb), F_WordParse); }
u16 EHIOP1_TestCRCReset(u8 mask, void* c, YEH_CbStatus cb) {
    EHI_HeadPacket* p = F_Request(148);
    EHI_PacketBytePut(p, 4, mask);
    return F_Go(p, 1, c, F_CB(cb), EHIAP1_ParseStatus);
}
u16 EHIOP1_SetupHeadPosition(u32 mode, void* c, YEH_CbPosition cb) {
    return EHIAP1_SendU16(160, static_cast<u16>(mode), c, F_CB(cb), F_PositionParse);
}
// These three refuse at once and never call the callback, so the caller has to act on the return
// value.
u16 EHIOP1_MediaDataBlockRead(u32, void*, YEH_CbDataBlock) { return EHI_ERR_NOT_SUPPORTED; }
u16 EHIOP1_MediaDataBlockWrite(u32, const char*, const u8*, u16, void*, YEH_CbStatus) { return EHI_ERR_NOT_SUPPORTED; }
u16 EHIOP1_MediaDataBlockUpdateRequired(u32, void*, YEH_CbFlag) { return EHI_ERR_NOT_SUPPORTED; }
// Properties: the serial number from the head information on every type; the
// console text mode on types 2 and 3; requests 129/132 and 131 on type 4.
u16 EHIOP1_PropertyRead(u32 id, u32 s, const char* m, char* b, u32 n, void* c, YEH_CbProperty cb) {
    VBS_Printf(EHI_VBS_EXPERT, "Reading RAROV property %ld (index %u) from head\n", static_cast<long>(id),
               static_cast<unsigned>(s));
    // The serial number is handled before the head type is looked at, because it comes from the
    // head information request and has no row in the property table.
    if (id == 6) {
        if (b == nullptr || n == 0) return EHI_ERR_BUFFER_OVERRUN;
        F_Ctx* x = F_CtxNew(c, F_CB(cb));
        x->a = id;
        x->b = s;
        x->buffer = b;
        x->size = n;
        const u16 st = EHIAP1_Send(18, x, F_CB(F_SerialAnswer), EHIOP1_ParseHeadInfo);
        if (st != 0) F_Free(x);
        return st;
    }
    if (EHI_Core.type == 2 || EHI_Core.type == 3) return EHICON_PropertyRead(id, s, b, n, c, cb);
    if (EHI_Core.type != 4) return EHI_ERR_NOT_SUPPORTED;
    const F_RequestProperty* row = F_RequestPropertyFind(id);
    if (row == nullptr) return EHI_ERR_PARAMETER;
    if (b == nullptr || n == 0) return EHI_ERR_BUFFER_OVERRUN;
    F_Ctx* x = F_CtxNew(c, F_CB(cb));
    x->a = id;
    x->b = s;
    x->buffer = b;
    x->size = n;
    x->fixed = row->fixed;
    // F_PropertyStart may need two requests before the value arrives, so the row travels in the
    // context to choose the request and its size later.
    x->row = row;
    const u16 st = F_PropertyStart(x, m);
    if (st != 0) F_Free(x);
    return st;
}
u16 EHIOP1_PropertyWrite(u32 id, u32 s, const char* m, const char* t, u32 n, void* c, YEH_CbPropertyWrite cb) {
    VBS_Printf(EHI_VBS_EXPERT, "Writing RAROV property %ld (index %u) to head\n", static_cast<long>(id),
               static_cast<unsigned>(s));
    if (EHI_Core.type == 2 || EHI_Core.type == 3) return EHICON_PropertyWrite(id, s, t, n, c, cb);
    if (EHI_Core.type != 4) return EHI_ERR_NOT_SUPPORTED;
    const F_RequestProperty* row = F_RequestPropertyFind(id);
    if (row == nullptr) return EHI_ERR_PARAMETER;
    // The head's own parameters are not written through the properties.
    if (row->head_parameter) return EHI_ERR_NOT_SUPPORTED;
    u32 value = 0;
    u16 size = 0;
    // The text is converted by the row's type before anything is allocated or sent, so bad text
    // costs no request. Property 1005 is parsed as a signed 16-bit number, 1002 as a fixed-point
    // one in thousandths.
    const u8 kind = row->fixed ? PRM_TYPE_FIXED : (row->size == 2 ? PRM_TYPE_S16 : PRM_TYPE_S32);
    u16 st = EHI_PropertyTextParse(kind, t, n, &value, &size);
    if (st != 0) return st;
    F_Ctx* x = F_CtxNew(c, F_CB(cb));
    x->a = id;
    x->b = s;
    x->row = row;
    x->value = value;
    x->write = 1;
    x->buffer = const_cast<char*>(t);
    x->size = n;
    st = F_PropertyStart(x, m);
    if (st != 0) F_Free(x);
    return st;
}
// The five log operations are refused in the same way, through the return value alone.
u16 EHIOP1_LogPlot(void*, YEH_CbStatus) { return EHI_ERR_NOT_SUPPORTED; }
u16 EHIOP1_LogFailedPlot(void*, YEH_CbStatus) { return EHI_ERR_NOT_SUPPORTED; }
u16 EHIOP1_LogRetrace(void*, YEH_CbStatus) { return EHI_ERR_NOT_SUPPORTED; }
u16 EHIOP1_LogEdgeDetect(void*, YEH_CbStatus) { return EHI_ERR_NOT_SUPPORTED; }
u16 EHIOP1_LogFailedEdgeDetect(void*, YEH_CbStatus) { return EHI_ERR_NOT_SUPPORTED; }
u16 EHIOP1_PlotConfig(u32 source, u32 pattern, u32 polarity, const char* label, void* c, YEH_CbStatus cb) {
    return EHIAP1_PlotConfig(static_cast<u16>(source), static_cast<u16>(pattern), static_cast<u16>(polarity), label, c,
                             cb);
}
u16 EHIOP1_FocusRamp(s32 a, s32 b, s32 l, s32 s, void* c, YEH_CbStatus cb) {
    EHI_HeadPacket* p = F_Request(48);
    // The four signed values go out in this order as 32-bit fields at packet bytes 4, 8, 12 and
    // 16. The cast keeps the bit pattern, so -1 is sent as 0xFFFFFFFF.
    const s32 v[4] = {a, b, l, s};
    for (u32 i = 0; i < 4; ++i) EHI_PacketU32Put(p, 4 + 4 * i, static_cast<u32>(v[i]));
    return F_Go(p, 16, c, F_CB(cb), EHIAP1_ParseStatus);
}
#undef F_CB
