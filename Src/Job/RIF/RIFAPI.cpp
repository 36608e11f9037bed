// Workstation packet headers, builders and the error payload.
#include <cstdio>
#include <cstring>

#include "Core/UTL/UTL.h"
#include "Job/RIF/RIF.h"

namespace {

constexpr const char* F_CONVERSIONS = "cdiouxXeEfgGnpsy";

void F_HeaderWrite(RIF_Packet* p, u8 destination, u8 source, u8 sequence, u8 kind, u16 code) {
    p[1] = 0;
    p[2] = destination;
    p[3] = source;
    p[4] = sequence;
    p[5] = kind;
    p[6] = static_cast<u8>(code >> 8);
    p[7] = static_cast<u8>(code);
}

// The end of the directive starting at text[0] == '%' (after its conversion
// letter), or nullptr when the text ends first.
const char* F_DirectiveEnd(const char* text) {
    for (const char* c = text + 1; *c != '\0'; ++c)
        if (std::strchr(F_CONVERSIONS, *c) != nullptr) return c + 1;
    return nullptr;
}

// Writes the header bytes of an error payload and the description; answers
// the length used so far (5 without a description), and the text and class.
u16 F_PayloadHead(u8* payload, u16 base, u16 limit, const char** text, ERR_ErrorClass* err_class) {
    payload[0] = static_cast<u8>(base >> 8);
    payload[1] = static_cast<u8>(base);
    payload[2] = 0xFF;
    payload[3] = 0xFF;
    payload[4] = 3;
    *text = nullptr;
    *err_class = 0;
    if (ERR_DescriptionLookup(base, text, err_class) != 0 || *text == nullptr) {
        *text = nullptr;
        return 5;
    }
    char work[512];
    const u32 n = RIF_DescriptionRenumber(*text, work, sizeof work);
    if (5 + n < limit && n <= 255) {
        payload[5] = static_cast<u8>(n);
        std::memcpy(payload + 6, work, n);
        return static_cast<u16>(n + 6);
    }
    return 5;
}

// The firmware's formatter has no floating conversions: a floating
// parameter is formatted by the C library, from a conversion reduced to
// flags, width and precision (a '*' or a size letter other than 'l' gives an
// empty text).
u32 F_DoubleFormat(const char* spec, double value, char* out, u32 size) {
    char clean[32];
    u32 n = 0;
    const std::size_t length = std::strlen(spec);
    for (std::size_t i = 0; i < length && n + 1 < sizeof clean; ++i) {
        const char c = spec[i];
        if (i == 0 || i + 1 == length || std::strchr("-+ #0123456789.", c) != nullptr)
            clean[n++] = c;
        else if (c != 'l' && c != 'L')
            return 0;
    }
    clean[n] = '\0';
    const int produced = std::snprintf(out, size, clean, value);
    if (produced < 0) return 0;
    return static_cast<u32>(produced) < size ? static_cast<u32>(produced) : size - 1;
}

// Appends one length-prefixed parameter string per conversion of text, each
// formatted with its own conversion from the block's values.
u16 F_PayloadParams(u8* payload, u16 length, u16 limit, const char* text, const ERR_ParamBlock* block) {
    u32 offset = 0;  // block bytes taken so far
    for (const char* c = text; *c != '\0';) {
        if (c[0] != '%') {
            ++c;
            continue;
        }
        if (c[1] == '%') {
            c += 2;
            continue;
        }
        const char* end = F_DirectiveEnd(c);
        if (end == nullptr) break;
        char spec[64];
        const std::size_t spec_length = static_cast<std::size_t>(end - c);
        if (spec_length >= sizeof spec) break;
        std::memcpy(spec, c, spec_length);
        spec[spec_length] = '\0';
        c = end;
        // The directive's values, moved to the front of a block of their own.
        ERR_ParamBlock mini = {};
        u32 mini_offset = 0;
        bool fits = true;
        UTL_ParamWalker walker;
        UTL_ParamWalkStart(&walker, spec);
        for (UTL_ParamKind kind; (kind = UTL_ParamWalkNext(&walker)) != UTL_PARAM_NONE;) {
            const u32 size = UTL_ParamKindSize(kind);
            if (offset + size > UTL_PARAM_BLOCK_SIZE) {
                fits = false;
                break;
            }
            switch (kind) {
                case UTL_PARAM_SHORT:
                    UTL_ParamBlockPutShort(&mini, mini_offset, UTL_ParamBlockGetShort(block, offset));
                    break;
                case UTL_PARAM_WORD:
                    UTL_ParamBlockPutWord(&mini, mini_offset, UTL_ParamBlockGetWord(block, offset));
                    break;
                case UTL_PARAM_POINTER:
                    UTL_ParamBlockPutPointer(&mini, mini_offset, UTL_ParamBlockGetPointer(block, offset));
                    break;
                case UTL_PARAM_DOUBLE:
                    UTL_ParamBlockPutDouble(&mini, mini_offset, UTL_ParamBlockGetDouble(block, offset));
                    break;
                default:
                    break;
            }
            offset += size;
            mini_offset += size;
        }
        if (!fits) break;
        char out[256];
        u32 n = 0;
        const char letter = spec[spec_length - 1];
        if (std::strchr("eEfgG", letter) != nullptr) {
            n = F_DoubleFormat(spec, UTL_ParamBlockGetDouble(&mini, 0), out, sizeof out);
        } else if (letter != 'n') {
            const int produced = UTL_SnprintfParamBlock(out, sizeof out, spec, &mini);
            n = produced < 0 ? 0 : static_cast<u32>(produced);
            if (n > 255) n = 255;
        }
        if (length + n >= limit) break;
        payload[length] = static_cast<u8>(n);
        std::memcpy(payload + length + 1, out, n);
        length = static_cast<u16>(length + n + 1);
    }
    return length;
}

u16 F_PayloadBuild(u8* payload, u16 code, const ERR_ParamBlock* block, u16* length, bool resolve) {
    const u16 limit = *length;
    if (limit < 5) return RIF_ERR_BAD_ARGUMENT;
    ERR_ParamBlock own = {};
    u16 base = code;
    if (resolve && code >= 1 && code <= 99) {
        ERR_ParamErrorResolve(&base, &own);
        if (block == nullptr) block = &own;
    }
    const char* text = nullptr;
    ERR_ErrorClass err_class = 0;
    u16 used = F_PayloadHead(payload, base, limit, &text, &err_class);
    if (text == nullptr) {
        *length = 5;
        return 0;
    }
    if (block != nullptr) used = F_PayloadParams(payload, used, limit, text, block);
    payload[4] = static_cast<u8>(err_class | 0x80);
    *length = used;
    return 0;
}

}  // namespace

u32 RIF_DescriptionRenumber(const char* text, char* out, u32 size) {
    u32 n = 0;
    u32 number = 1;
    auto put = [&](char c) {
        if (n + 1 < size) out[n] = c;
        ++n;
    };
    for (const char* c = text; *c != '\0';) {
        if (c[0] != '%') {
            put(*c++);
            continue;
        }
        if (c[1] == '%') {
            put('%');
            put('%');
            c += 2;
            continue;
        }
        const char* end = F_DirectiveEnd(c);
        if (end == nullptr) {
            put(*c++);
            continue;
        }
        char digits[12];
        UTL_UnsignedToText(number++, digits, 10, 1);
        put('%');
        for (const char* d = digits; *d != '\0'; ++d) put(*d);
        c = end;
    }
    if (size > 0) out[n < size ? n : size - 1] = '\0';
    return n < size ? n : size - 1;
}

u16 RIF_ErrorPayloadBuild(u8* payload, u16 code, const ERR_ParamBlock* block, u16* length) {
    return F_PayloadBuild(payload, code, block, length, true);
}

u16 RIF_ErrorPayloadBuildPlain(u8* payload, u16 code, u16* length) {
    return F_PayloadBuild(payload, code, nullptr, length, false);
}

u16 RIF_ErrorPayloadBuildList(u8* payload, u16 code, const ERR_ArgList* args, u16* length) {
    const char* text = nullptr;
    ERR_ParamBlock block = {};
    if (code > 99 && ERR_DescriptionGet(code, &text) == 0 && text != nullptr && args != nullptr)
        ERR_ParamPack(text, &block, args);
    return F_PayloadBuild(payload, code, code > 99 ? &block : nullptr, length, true);
}

u16 RIF_PacketHeaderParse(const RIF_Packet* packet, u8* destination, u8* source, u8* kind, u8* sequence, u16* code,
                          u16* payload_length, const u8** payload) {
    if (destination != nullptr) *destination = packet[2];
    if (source != nullptr) *source = packet[3];
    if (sequence != nullptr) *sequence = packet[4];
    if (kind != nullptr) *kind = packet[5];
    if (code != nullptr) *code = static_cast<u16>(packet[6] << 8 | packet[7]);
    if (payload_length != nullptr) *payload_length = packet[0] >= 7 ? static_cast<u16>(packet[0] - 7) : 0;
    if (payload != nullptr) *payload = packet + RIF_HEADER_SIZE;
    return 0;
}

u16 RIF_PacketKindGet(const RIF_Packet* packet, u8* kind) {
    *kind = packet[5];
    return packet[5] >= 1 && packet[5] <= 4 ? 0 : RIF_ERR_MESSAGE_TYPE_INVALID;
}

u16 RIF_PacketCodeGet(const RIF_Packet* packet, u16* code) {
    *code = static_cast<u16>(packet[6] << 8 | packet[7]);
    return 0;
}

u16 RIF_PayloadGet(RIF_Packet* packet, u8** payload) {
    *payload = packet + RIF_HEADER_SIZE;
    return 0;
}

u16 RIF_PayloadLengthSet(RIF_Packet* packet, u16 payload_length) {
    if (payload_length > RIF_PAYLOAD_MAX) return RIF_ERR_BAD_ARGUMENT;
    packet[0] = static_cast<u8>(payload_length + 7);
    return 0;
}

u16 RIF_PacketLengthGet(const RIF_Packet* packet, u16* total) {
    *total = static_cast<u16>(packet[0] + 1);
    return 0;
}

u16 RIF_UnsolicitedStatusHeaderBuild(RIF_Packet* packet, u8 destination, u8 source, u16 status_type) {
    F_HeaderWrite(packet, destination, source, 0, RIF_KIND_UNSOLICITED, status_type);
    packet[0] = 7;
    return 0;
}

u16 RIF_UnsolicitedErrorHeaderBuild(RIF_Packet* packet, u8 destination, u8 source) {
    F_HeaderWrite(packet, destination, source, 0, RIF_KIND_UNSOLICITED, 0);
    return 0;
}

u16 RIF_UnsolicitedErrorBuild(RIF_Packet* packet, u8 destination, u8 source, u16 code, const ERR_ParamBlock* block) {
    RIF_UnsolicitedErrorHeaderBuild(packet, destination, source);
    u16 length = RIF_PAYLOAD_MAX;
    const u16 status = RIF_ErrorPayloadBuild(packet + RIF_HEADER_SIZE, code, block, &length);
    if (status != 0) return status;
    return RIF_PayloadLengthSet(packet, length);
}

namespace {

// A response: the header (a parameter error on its base code) and, for an
// error, the payload `build` writes.
template <typename Build>
u16 F_ResponseBuild(RIF_Packet* packet, u8 destination, u8 source, u8 sequence, u16 code, Build build) {
    u16 base = code;
    if (code >= 1 && code <= 99) base = ERR_ParamErrorCodeGet(code);
    F_HeaderWrite(packet, destination, source, sequence, RIF_KIND_RESPONSE, base);
    if (code == 0) return RIF_PayloadLengthSet(packet, 0);
    u16 length = RIF_PAYLOAD_MAX;
    const u16 status = build(packet + RIF_HEADER_SIZE, &length);
    if (status != 0) return status;
    return RIF_PayloadLengthSet(packet, length);
}

}  // namespace

u16 RIF_ResponseBuildParams(RIF_Packet* packet, u8 destination, u8 source, u8 sequence, u16 code,
                            const ERR_ParamBlock* block) {
    return F_ResponseBuild(packet, destination, source, sequence, code, [&](u8* payload, u16* length) {
        return RIF_ErrorPayloadBuild(payload, code, block, length);
    });
}

u16 RIF_ResponseBuildList(RIF_Packet* packet, u8 destination, u8 source, u8 sequence, u16 code,
                          const ERR_ArgList* args) {
    return F_ResponseBuild(packet, destination, source, sequence, code, [&](u8* payload, u16* length) {
        return RIF_ErrorPayloadBuildList(payload, code, args, length);
    });
}

// ---- Parameter lists ----------------------------------------------------------------------------

const u8* GIM_TlvFind(const u8* list, u32 length, u16 tag) {
    if (list == nullptr) return nullptr;
    u32 at = 0;
    while (at + 3 <= length) {
        const u16 t = static_cast<u16>(list[at] << 8 | list[at + 1]);
        if (t == 0) return nullptr;
        const u32 size = list[at + 2];
        if (at + 3 + size > length) return nullptr;
        if (t == tag) return list + at;
        at += 3 + size;
    }
    return nullptr;
}

u16 GIM_TlvValueGet(const u8* entry, u32* value) {
    if (entry == nullptr || value == nullptr) return RIF_ERR_BAD_ARGUMENT;
    const u32 size = entry[2];
    u32 v = 0;
    for (u32 i = size > 4 ? size - 4 : 0; i < size; ++i) v = v << 8 | entry[3 + i];
    *value = v;
    return 0;
}

u16 GIM_TlvTagsGet(const u8* list, u32 length, u16 count, GIM_TlvQuery* queries) {
    for (u16 i = 0; i < count; ++i)
        if (queries[i].entry != nullptr) *queries[i].entry = GIM_TlvFind(list, length, queries[i].tag);
    return 0;
}
