// Parameter value helpers: stored-form layout, defaults, limit checks,
// fixed-point conversion and value texts.
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Core/PRM/PRMPRIV.h"
#include "Core/STG/STG.h"

// Stored records keep the little-endian layout of the storage files; the
// element accessors copy host words straight in and out.
static_assert(std::endian::native == std::endian::little, "stored parameter words are little-endian");

namespace {

// memcpy is used because a record is a plain byte buffer with no promised alignment. The index
// counts 16-bit words and is not checked here.
u16 F_Get16(const u8* record, u32 index) {
    u16 v;
    std::memcpy(&v, record + index * 2u, 2);
    return v;
}
u32 F_Get32(const u8* record, u32 index) {
    u32 v;
    std::memcpy(&v, record + index * 4u, 4);
    return v;
}
void F_Put16(u8* record, u32 index, u16 v) { std::memcpy(record + index * 2u, &v, 2); }
void F_Put32(u8* record, u32 index, u32 v) { std::memcpy(record + index * 4u, &v, 4); }

// Booleans are packed 16 to a word, and each copy starts on a word of its own. With a copy size of
// 4 bytes, copy 1 element 17 lies in word 1 * 2 + 1 = 3, and the caller picks bit 17 % 16 = 1.
u32 F_BoolWord(const PRM_ParamDef* def, u16 copy, u16 element) {
    return static_cast<u32>(copy) * (PRM_CopySizeGet(def) / 2u) + element / 16u;
}

// Thousandths of a decimal number (sign, digits, optional fraction and
// exponent), truncated toward zero after the third decimal place. *end is set
// after the last character taken; false when there is no number at all.
bool F_DecimalParse(const char* text, s64* thousandths, bool* overflow, const char** end) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    // Significant digits (leading zeros dropped) and the place of the decimal
    // point among them: value = 0.d1d2d3... * 10^point.
    char digits[64];
    u32 count = 0;
    s64 point = 0;
    bool any_digit = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        any_digit = true;
        if (count == 0 && *p == '0') continue;
        if (count < sizeof(digits)) digits[count++] = *p;  // beyond: overflows anyway
        // The point advances even for a digit that no longer fits the buffer, so a very long
        // number keeps its magnitude and still trips the overflow test below.
        ++point;
    }
    if (*p == '.') {
        ++p;
        for (; *p >= '0' && *p <= '9'; ++p) {
            any_digit = true;
            if (count == 0 && *p == '0') {
                // A zero before the first significant digit moves the point left: "0.05" leaves
                // the digit 5 with point -1, so two digits are taken below and the result is 50.
                --point;
                continue;
            }
            if (count < sizeof(digits)) digits[count++] = *p;  // beyond: below a thousandth
        }
    }
    if (!any_digit) return false;
    if (*p == 'e' || *p == 'E') {
        // The exponent is read through a second pointer, and p moves only once a digit follows.
        // For "5e" the end stays on the 'e', and PRM_FixedFromText answers PRM_ERR_SYNTAX.
        const char* q = p + 1;
        bool eneg = false;
        if (*q == '+' || *q == '-') eneg = (*q++ == '-');
        if (*q >= '0' && *q <= '9') {
            s64 exponent = 0;
            for (; *q >= '0' && *q <= '9'; ++q)
                if (exponent < 100000) exponent = exponent * 10 + (*q - '0');
            point += eneg ? -exponent : exponent;
            p = q;
        }
    }
    *end = p;
    // Thousandths take the first point + 3 digits.
    const s64 take = point + 3;
    // For "1.0019" the digits are 10019 with point 1, so four are taken and the value is 1001.
    // Places past the stored digits count as zero ("12" gives 12000), and a take of zero or less
    // leaves 0, as for "0.0004".
    s64 value = 0;
    *overflow = false;
    for (s64 i = 0; i < take; ++i) {
        const int d = i < static_cast<s64>(count) ? digits[i] - '0' : 0;
        // Tested before the multiplication: at most 10^17 is multiplied by ten here, so the result
        // stays within s64.
        if (value > 100000000000000000LL) {
            *overflow = true;
            break;
        }
        value = value * 10 + d;
    }
    *thousandths = negative ? -value : value;
    return true;
}

}  // namespace

u16 PRMUTIL_StgStatus(u16 status) {
    switch (status) {
    case 0: return 0;
    case STG_ERR_KEY_NOT_FOUND: return PRM_ERR_NOT_IN_NVS;
    case STG_ERR_WRONG_SIZE: return PRM_ERR_STG_SIZE;
    case STG_ERR_CORRUPT:
    case STG_ERR_UNUSABLE:
    case STG_ERR_DATA_CHECKSUM:
    case STG_ERR_HEADER_CHECKSUM:
    case STG_ERR_NOT_ERASED: return PRM_ERR_MEDIUM_CORRUPT;
    case STG_ERR_FULL: return PRM_ERR_MEDIUM_FULL;
    // The store's own word for a change the disk did not take: the caller
    // must learn that the value was not stored, not of a general failure.
    case STG_ERR_SAVE_FAILED: return STG_ERR_SAVE_FAILED;
    default: return PRM_ERR_STG_FAILURE;
    }
}

void PRMUTIL_InternalFailure(void) {
    ERR_FirmwareErrorReport(PRM_ERR_INTERNAL, ERR_RESTART_BOOT, "PRM Subsystem Internal Failure");
}

u16 PRMUTIL_ElementSize(PRM_DataType type) {
    switch (type) {
    case PRM_TYPE_U16:
    case PRM_TYPE_S16: return 2;
    case PRM_TYPE_U32:
    case PRM_TYPE_S32:
    case PRM_TYPE_FIXED: return 4;
    case PRM_TYPE_STRING: return 1;
    case PRM_TYPE_BOOL: return 2;
    default: PRMUTIL_InternalFailure();
    }
}

// The whole text must be a number: the parser skips leading blanks, but a trailing blank or unit
// gives PRM_ERR_SYNTAX. *thousandths is written on success only.
u16 PRM_FixedFromText(const char* text, s32* thousandths) {
    if (text == nullptr || thousandths == nullptr) return PRM_ERR_INVALID_ARGS;
    s64 value = 0;
    bool overflow = false;
    const char* end = nullptr;
    if (!F_DecimalParse(text, &value, &overflow, &end) || *end != '\0') return PRM_ERR_SYNTAX;
    // "2147483.647" gives 2147483647 and still fits; "2147483.648" is refused instead of wrapping
    // in the cast to s32.
    if (overflow || value < INT32_MIN || value > INT32_MAX) return PRM_ERR_RANGE;
    *thousandths = static_cast<s32>(value);
    return 0;
}

s64 PRMUTIL_FixedFromDouble(double value) {
    constexpr s64 kSaturate = 1000000000000000000LL;
    if (value != value) return 0;
    // At 1e15 the thousandths reach 10^18, the saturation value. That lies far outside s32, so
    // PRMUTIL_DefaultBuild can clamp a huge default and a huge limit still compares correctly with
    // a stored value.
    if (value >= 1e15) return kSaturate;
    if (value <= -1e15) return -kSaturate;
    char text[64];
    // std::to_chars writes the shortest text that reads back as the same double, without a
    // terminator, so one byte is held back for it. The text may use an exponent, such as "1e-05",
    // which F_DecimalParse reads and truncates to 0.
    const auto r = std::to_chars(text, text + sizeof(text) - 1, value);
    *r.ptr = '\0';
    s64 out = 0;
    bool overflow = false;
    const char* end = nullptr;
    if (!F_DecimalParse(text, &out, &overflow, &end)) return 0;
    if (overflow) return value < 0 ? -kSaturate : kSaturate;
    return out;
}

void PRMUTIL_DefaultBuild(const PRM_ParamDef* def, u8* record) {
    const u16 length = PRM_RecordSizeGet(def);
    // Clearing the record first does part of the work: a null default means zeros, strings get
    // their terminator and padding from it, and booleans need only their set bits written.
    std::memset(record, 0, length);
    const void* d = def->default_value;
    if (d == nullptr) return;
    const u32 n = static_cast<u32>(def->copies) * def->elements;
    switch (def->data_type) {
    case PRM_TYPE_U16:
    case PRM_TYPE_S16: {
        u16 v;
        std::memcpy(&v, d, 2);
        for (u32 i = 0; i < n; ++i) F_Put16(record, i, v);
        break;
    }
    case PRM_TYPE_U32:
    case PRM_TYPE_S32: {
        u32 v;
        std::memcpy(&v, d, 4);
        for (u32 i = 0; i < n; ++i) F_Put32(record, i, v);
        break;
    }
    case PRM_TYPE_FIXED: {
        // A real default is scaled once and clamped to s32 before it is copied: 2.5 is stored as
        // 2500, while 3000000.0 (3000000000 thousandths) becomes 2147483647.
        s64 t = PRMUTIL_FixedFromDouble(*static_cast<const double*>(d));
        if (t > INT32_MAX) t = INT32_MAX;
        if (t < INT32_MIN) t = INT32_MIN;
        const u32 v = static_cast<u32>(static_cast<s32>(t));
        for (u32 i = 0; i < n; ++i) F_Put32(record, i, v);
        break;
    }
    case PRM_TYPE_STRING: {
        const char* s = static_cast<const char*>(d);
        // At most elements - 1 characters are copied, so the last byte of each copy stays zero and
        // ends the string even when the default is longer than the field.
        const size_t len = strnlen(s, def->elements - 1u);
        for (u16 c = 0; c < def->copies; ++c) std::memcpy(record + c * def->elements, s, len);
        break;
    }
    case PRM_TYPE_BOOL: {
        if (*static_cast<const u8*>(d) == 0) break;
        for (u16 c = 0; c < def->copies; ++c)
            for (u16 e = 0; e < def->elements; ++e) {
                const u32 w = F_BoolWord(def, c, e);
                // Read, modify and write, because up to 16 elements share the word and the bits
                // set earlier must survive.
                F_Put16(record, w, static_cast<u16>(F_Get16(record, w) | (1u << (e % 16u))));
            }
        break;
    }
    default: PRMUTIL_InternalFailure();
    }
}

// Neither index is checked here, so callers test them first, as PRM_ValueTextGet does. The output
// must have room for the read form: 2 or 4 bytes for numbers, def->elements bytes for a string,
// one byte for a boolean.
u16 PRMUTIL_ElementGet(const PRM_ParamDef* def, const u8* record, u16 copy, u16 element, void* out) {
    const u32 index = static_cast<u32>(copy) * def->elements + element;
    switch (def->data_type) {
    case PRM_TYPE_U16:
    case PRM_TYPE_S16: {
        const u16 v = F_Get16(record, index);
        std::memcpy(out, &v, 2);
        return 2;
    }
    case PRM_TYPE_U32:
    case PRM_TYPE_S32:
    case PRM_TYPE_FIXED: {
        const u32 v = F_Get32(record, index);
        std::memcpy(out, &v, 4);
        return 4;
    }
    case PRM_TYPE_STRING: {
        // A string is one value per copy, so the element index is ignored. The last output byte is
        // forced to zero, so a stored field filled to its end still yields a terminated string.
        char* s = static_cast<char*>(out);
        std::memcpy(s, record + copy * def->elements, def->elements);
        s[def->elements - 1] = '\0';
        return def->elements;
    }
    case PRM_TYPE_BOOL: {
        const u16 w = F_Get16(record, F_BoolWord(def, copy, element));
        *static_cast<u8*>(out) = static_cast<u8>((w >> (element % 16u)) & 1u);
        return 1;
    }
    default: PRMUTIL_InternalFailure();
    }
}

u16 PRMUTIL_ElementCheck(const PRM_ParamDef* def, const u8* record, u16 copy, u16 element) {
    if (copy >= def->copies) return PRM_ERR_COPY_INDEX;
    if (element >= def->elements) return PRM_ERR_ELEMENT_INDEX;
    const u32 index = static_cast<u32>(copy) * def->elements + element;
    bool fails = false;
    // A null limit leaves that side open. Limits are read in the parameter's own type, so minimum
    // and maximum must point to such objects; for fixed-point parameters they are doubles.
    switch (def->data_type) {
    case PRM_TYPE_U16: {
        const u16 v = F_Get16(record, index);
        if (def->minimum != nullptr && v < *static_cast<const u16*>(def->minimum)) fails = true;
        if (def->maximum != nullptr && v > *static_cast<const u16*>(def->maximum)) fails = true;
        break;
    }
    case PRM_TYPE_S16: {
        // The cast comes before the comparison: a stored word of 0xFFFF must compare as -1, not as
        // 65535.
        const s16 v = static_cast<s16>(F_Get16(record, index));
        if (def->minimum != nullptr && v < *static_cast<const s16*>(def->minimum)) fails = true;
        if (def->maximum != nullptr && v > *static_cast<const s16*>(def->maximum)) fails = true;
        break;
    }
    case PRM_TYPE_U32: {
        const u32 v = F_Get32(record, index);
        if (def->minimum != nullptr && v < *static_cast<const u32*>(def->minimum)) fails = true;
        if (def->maximum != nullptr && v > *static_cast<const u32*>(def->maximum)) fails = true;
        break;
    }
    case PRM_TYPE_S32: {
        const s32 v = static_cast<s32>(F_Get32(record, index));
        if (def->minimum != nullptr && v < *static_cast<const s32*>(def->minimum)) fails = true;
        if (def->maximum != nullptr && v > *static_cast<const s32*>(def->maximum)) fails = true;
        break;
    }
    case PRM_TYPE_FIXED: {
        // Compared in thousandths: the limits are converted exactly, so a
        // value equal to a limit never fails by a rounding of the real.
        const s64 v = static_cast<s32>(F_Get32(record, index));
        if (def->minimum != nullptr && v < PRMUTIL_FixedFromDouble(*static_cast<const double*>(def->minimum)))
            fails = true;
        if (def->maximum != nullptr && v > PRMUTIL_FixedFromDouble(*static_cast<const double*>(def->maximum)))
            fails = true;
        // This bound holds even when the parameter has no limits of its own. "2147483.5" passes
        // PRM_FixedFromText, for example, but its 2147483500 thousandths fail here.
        if (v < -2147483000LL || v > 2147483000LL) fails = true;
        break;
    }
    case PRM_TYPE_STRING:
    case PRM_TYPE_BOOL: break;
    default: PRMUTIL_InternalFailure();
    }
    if (!fails) return 0;
    return ERR_ParamErrorCreate(PRM_ERR_RANGE, def->name, static_cast<s32>(def->key));
}

void PRMUTIL_FixedText(s64 thousandths, char* text) {
    const bool negative = thousandths < 0;
    // The sign is taken off first because -50 / 1000 is 0 and would lose it; printed apart, -50
    // gives "-0.050".
    const s64 a = negative ? -thousandths : thousandths;
    std::snprintf(text, PRM_VALUE_TEXT_MAX, negative ? "-%lld.%03lld" : "%lld.%03lld",
                  static_cast<long long>(a / 1000), static_cast<long long>(a % 1000));
}

// The text buffer must have room for PRM_VALUE_TEXT_MAX bytes; longer results are cut by snprintf.
// Pointers and both indices are checked before anything is written, so an error return leaves the
// text as it was.
u16 PRM_ValueTextGet(const PRM_ParamDef* def, const void* record, u16 copy, u16 element, char* text) {
    if (def == nullptr || record == nullptr || text == nullptr) return PRM_ERR_INVALID_ARGS;
    if (copy >= def->copies) return PRM_ERR_COPY_INDEX;
    if (element >= def->elements) return PRM_ERR_ELEMENT_INDEX;
    const u8* r = static_cast<const u8*>(record);
    const u32 index = static_cast<u32>(copy) * def->elements + element;
    switch (def->data_type) {
    case PRM_TYPE_U16: std::snprintf(text, PRM_VALUE_TEXT_MAX, "%u", F_Get16(r, index)); break;
    case PRM_TYPE_S16:
        std::snprintf(text, PRM_VALUE_TEXT_MAX, "%d", static_cast<s16>(F_Get16(r, index)));
        break;
    case PRM_TYPE_U32:
        std::snprintf(text, PRM_VALUE_TEXT_MAX, "%lu", static_cast<unsigned long>(F_Get32(r, index)));
        break;
    case PRM_TYPE_S32:
        std::snprintf(text, PRM_VALUE_TEXT_MAX, "%ld", static_cast<long>(static_cast<s32>(F_Get32(r, index))));
        break;
    case PRM_TYPE_FIXED: PRMUTIL_FixedText(static_cast<s32>(F_Get32(r, index)), text); break;
    case PRM_TYPE_STRING: {
        char s[PRM_STRING_MAX + 1];
        // The stored bytes go through PRMUTIL_ElementGet to be terminated before %s reads them.
        // Each valid element index of a copy therefore shows the same whole string.
        PRMUTIL_ElementGet(def, r, copy, 0, s);
        std::snprintf(text, PRM_VALUE_TEXT_MAX, "\"%s\"", s);
        break;
    }
    case PRM_TYPE_BOOL: {
        u8 b = 0;
        PRMUTIL_ElementGet(def, r, copy, element, &b);
        std::snprintf(text, PRM_VALUE_TEXT_MAX, "%s", b != 0 ? "True" : "False");
        break;
    }
    default: PRMUTIL_InternalFailure();
    }
    return 0;
}

void PRMUTIL_LimitText(const PRM_ParamDef* def, bool maximum, char* text) {
    // A missing limit is shown as the end of the type's range, since PRMUTIL_ElementCheck leaves
    // that side open.
    const void* limit = maximum ? def->maximum : def->minimum;
    switch (def->data_type) {
    case PRM_TYPE_U16:
        if (limit == nullptr) std::snprintf(text, PRM_VALUE_TEXT_MAX, "%s", maximum ? "65535" : "0");
        else std::snprintf(text, PRM_VALUE_TEXT_MAX, "%u", *static_cast<const u16*>(limit));
        break;
    case PRM_TYPE_S16:
        if (limit == nullptr) std::snprintf(text, PRM_VALUE_TEXT_MAX, "%s", maximum ? "32767" : "-32768");
        else std::snprintf(text, PRM_VALUE_TEXT_MAX, "%d", *static_cast<const s16*>(limit));
        break;
    case PRM_TYPE_U32:
        if (limit == nullptr) std::snprintf(text, PRM_VALUE_TEXT_MAX, "%s", maximum ? "4294967295" : "0");
        else
            std::snprintf(text, PRM_VALUE_TEXT_MAX, "%lu",
                          static_cast<unsigned long>(*static_cast<const u32*>(limit)));
        break;
    case PRM_TYPE_S32:
        if (limit == nullptr)
            std::snprintf(text, PRM_VALUE_TEXT_MAX, "%s", maximum ? "2147483647" : "-2147483648");
        else std::snprintf(text, PRM_VALUE_TEXT_MAX, "%ld", static_cast<long>(*static_cast<const s32*>(limit)));
        break;
    case PRM_TYPE_FIXED:
        // For fixed point the open ends are 2147483.000 either way rather than the s32 ends,
        // because the element check refuses values beyond them.
        if (limit == nullptr)
            std::snprintf(text, PRM_VALUE_TEXT_MAX, "%s", maximum ? "2147483.000" : "-2147483.000");
        else PRMUTIL_FixedText(PRMUTIL_FixedFromDouble(*static_cast<const double*>(limit)), text);
        break;
    case PRM_TYPE_STRING:
    case PRM_TYPE_BOOL: std::snprintf(text, PRM_VALUE_TEXT_MAX, "n/a"); break;
    default: PRMUTIL_InternalFailure();
    }
}
