// Media data blocks and workstation properties of protocol-0 heads: the two
// block layouts, their serialisation, the write-side checks, the property map
// and the property text forms.
//
// The byte layout is what the workstation stores and sends back, so it is kept
// exactly; every field is most significant byte first.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "Core/PRM/PRM.h"
#include "Head/EHI/EHI.h"

namespace {

// Newest layout first: the first row a head's firmware meets is used.
const EHI_MdbLayout F_Layouts[] = {
    {6, 190, 112, 39, 487},
    {5, 183, 112, 49, 497},
};

// Items in the order they are written to the parameters.
const EHI_MdbItem F_Items[] = {
    {4703, 1, 2},  {4704, 3, 2},  {4705, 5, 2},  {4706, 7, 4},  {4708, 11, 4}, {4709, 15, 2},
    {4714, 17, 4}, {4715, 21, 2}, {4716, 23, 2}, {4717, 25, 2}, {4718, 27, 2}, {4719, 29, 2},
    {4720, 31, 2}, {4721, 35, 2}, {4722, 37, 2},
};
constexpr u32 F_ITEMS_COMMON = 13;  // the last two exist on layout 6 only
// Two bytes in the gap between the item at 31 and the item at 35. They hold the table's offset, or
// 0 when the block carries no table.
constexpr u32 F_PRESENCE_OFFSET = 33;

// One row for each property number; several numbers may lead to the same key, as 1003, 1027 and
// 1028 do to 4704.
struct F_PropertyRow {
    u32 property;
    u16 key;
    u16 whole_key;  // used instead when stroke parameters are not kept per slot
    u8 per_slot;
};
const F_PropertyRow F_Properties[] = {
    {6, 401, 0, 0},       {14, 4820, 0, 0},     {15, 4821, 0, 0},     {16, 4805, 0, 0},
    {36, 4721, 404, 1},   {37, 4722, 405, 1},   {1002, 4709, 0, 1},   {1003, 4704, 0, 1},
    {1027, 4704, 0, 1},   {1028, 4704, 0, 1},   {1004, 4703, 0, 1},   {1029, 4703, 0, 1},
    {1030, 4703, 0, 1},   {1005, 4719, 0, 1},   {1007, 4718, 0, 1},   {1009, 4708, 0, 1},
    {1012, 4706, 0, 1},   {3000, 449, 0, 0},
};

// Writes the low size bytes of value, highest first: 500 in two bytes becomes 01 F4. Higher bits
// are dropped, so a small negative number keeps its two's complement form in a two-byte field.
void F_Put(u8* at, u32 size, u32 value) {
    for (u32 i = 0; i < size; ++i) at[i] = static_cast<u8>(value >> (8 * (size - 1 - i)));
}

// Reverses F_Put but does not extend the sign: FF FE comes back as 65534, and a caller that needs
// -2 has to convert it.
u32 F_Get(const u8* at, u32 size) {
    u32 v = 0;
    for (u32 i = 0; i < size; ++i) v = (v << 8) | at[i];
    return v;
}

// Digits with an optional sign and at most one point; nothing else, no blanks.
bool F_NumberForm(const char* text, u32 length, bool point_allowed) {
    u32 i = 0;
    if (i < length && (text[i] == '-' || text[i] == '+')) ++i;
    u32 digits = 0, points = 0;
    for (; i < length; ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++digits;
        } else if (text[i] == '.' && point_allowed && points == 0) {
            ++points;
        } else {
            return false;
        }
    }
    // At least one digit is needed, so "-" and "." are refused while ".5" and "5." pass where a
    // point is allowed.
    return digits > 0;
}

}  // namespace

// The version is major times 100 plus minor. 190 and up gives layout 6, 183 to 189 gives layout 5,
// and anything lower gives null, which callers treat as an unsupported command.
const EHI_MdbLayout* EHI_MdbLayoutSelect(u32 version) {
    for (const EHI_MdbLayout& l : F_Layouts)
        if (version >= l.min_version) return &l;
    return nullptr;
}

// Returns how many leading rows of F_Items apply: 15 on layout 6, otherwise 13. Keys 4721 and 4722
// would occupy bytes 35 to 38, which layout 5 leaves zero.
u32 EHI_MdbItemsGet(const EHI_MdbLayout* layout, const EHI_MdbItem** items) {
    *items = F_Items;
    return layout != nullptr && layout->number == 6 ? F_ITEMS_COMMON + 2 : F_ITEMS_COMMON;
}

// One correction entry for every two units of stroke width, limited to the layout's table: width
// 101 gives 50 entries, width 300 gives 112 rather than 150. The layout must not be null.
u32 EHI_MdbEntryCount(const EHI_MdbLayout* layout, u32 stroke_width) {
    const u32 half = stroke_width / 2;
    return half < layout->entries ? half : layout->entries;
}

// Fills the caller's block, which must have room for the layout's full length. item_values follows
// the order of F_Items. On layout 6, 50 entries give a length of 39 + 4 * 50 = 239, and a table of
// zeros only gives 39. The length is set only on success.
u16 EHI_MdbBlockBuild(const EHI_MdbLayout* layout, const u32* item_values, const u16* entries, u32 entry_count,
                      u8* block, u32* length) {
    if (layout == nullptr) return EHI_ERR_COMMAND_UNSUPPORTED;
    if (entry_count > layout->entries) return EHI_ERR_PARAMETER;
    std::memset(block, 0, layout->length);
    block[0] = layout->number;
    bool any = false;
    for (u32 i = 0; i < entry_count; ++i) {
        // A 16-bit entry occupies four bytes, so its upper two bytes are zero.
        F_Put(block + layout->table_offset + 4 * i, 4, entries[i]);
        any = any || entries[i] != 0;
    }
    // An all-zero table is sent as no table at all.
    if (!any) entry_count = 0;
    F_Put(block + F_PRESENCE_OFFSET, 2, any ? layout->table_offset : 0);
    const EHI_MdbItem* items;
    const u32 n = EHI_MdbItemsGet(layout, &items);
    for (u32 i = 0; i < n; ++i) F_Put(block + items[i].offset, items[i].size, item_values[i]);
    *length = layout->table_offset + 4 * entry_count;
    return 0;
}

// Checks a block before anything is written and fills the plan for the write. A null block is
// valid and yields an empty plan, but the layout must exist even then.
u16 EHI_MdbBlockCheck(const EHI_MdbLayout* layout, const u8* block, u32 length, u32 stroke_width,
                      EHI_MdbWritePlan* plan) {
    if (layout == nullptr) return EHI_ERR_COMMAND_UNSUPPORTED;
    if (block == nullptr) {
        plan->items = 0;
        plan->entries = 0;
        plan->table = 0;
        return 0;
    }
    // The length is tested first so that an empty block is not read.
    if (length < 1 || block[0] != layout->number) return EHI_ERR_MDB_FORMAT;
    // Besides requiring the whole fixed part, this keeps the unsigned subtraction further down
    // from wrapping.
    if (length < layout->table_offset) return EHI_ERR_MDB_MISSING;
    const EHI_MdbItem* items;
    plan->items = EHI_MdbItemsGet(layout, &items);
    plan->table = F_Get(block + F_PRESENCE_OFFSET, 2) != 0;
    // Set even when the block has no table: the writer then sends this many zero entries.
    plan->entries = EHI_MdbEntryCount(layout, stroke_width);
    // Only the entries that are written must be present: a block read at the
    // same stroke width carries exactly that many.
    if (plan->table && length - layout->table_offset < 4 * plan->entries) return EHI_ERR_MDB_MISSING;
    return 0;
}

u32 EHI_MdbItemValueGet(const u8* block, const EHI_MdbItem* item) { return F_Get(block + item->offset, item->size); }

// Gives 0 for a block without a table, matching the build side, which leaves out a table of zeros.
// The entry must be below plan->entries, since only those were checked against the block's length.
u16 EHI_MdbEntryValueGet(const EHI_MdbLayout* layout, const u8* block, const EHI_MdbWritePlan* plan, u32 entry) {
    if (!plan->table) return 0;
    return static_cast<u16>(F_Get(block + layout->table_offset + 4 * entry, 4));
}

// Property 36 gives key 4721 per slot when stroke_in_hdm is set, otherwise key 404 for the whole
// head. The outputs stay untouched when the property is unknown.
u16 EHI_PropertyMapFind(u32 property, u8 stroke_in_hdm, u16* key, u8* per_slot) {
    for (const F_PropertyRow& r : F_Properties) {
        if (r.property != property) continue;
        if (r.whole_key != 0 && !stroke_in_hdm) {
            *key = r.whole_key;
            *per_slot = 0;
        } else {
            *key = r.key;
            *per_slot = r.per_slot;
        }
        return 0;
    }
    return EHI_ERR_PARAMETER;
}

u16 EHI_PropertyTextFormat(u8 kind, u32 value, char* buffer, u32 size) {
    char text[24];
    switch (kind) {
        case PRM_TYPE_U16:
        case PRM_TYPE_BOOL: std::snprintf(text, sizeof text, "%hu", static_cast<u16>(value)); break;
        case PRM_TYPE_S16: std::snprintf(text, sizeof text, "%hd", static_cast<s16>(value)); break;
        case PRM_TYPE_U32: std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value)); break;
        case PRM_TYPE_S32: std::snprintf(text, sizeof text, "%ld", static_cast<long>(static_cast<s32>(value))); break;
        case PRM_TYPE_FIXED: {
            // Fixed values count thousandths. The sign is printed apart from the magnitude because
            // -5 has a whole part of 0 and would lose it: it becomes "-0.005". Negating as
            // unsigned also handles the lowest s32.
            const s32 v = static_cast<s32>(value);
            const u32 m = v < 0 ? 0u - value : value;
            std::snprintf(text, sizeof text, "%s%lu.%03lu", v < 0 ? "-" : "", static_cast<unsigned long>(m / 1000),
                          static_cast<unsigned long>(m % 1000));
            break;
        }
        default: return EHI_ERR_PARAMETER;
    }
    const u32 n = static_cast<u32>(std::strlen(text));
    // The terminator counts towards the size, and a text that does not fit is refused without
    // writing part of it.
    if (buffer == nullptr || n + 1 > size) return EHI_ERR_BUFFER_OVERRUN;
    std::memcpy(buffer, text, n + 1);
    return 0;
}

// Turns text into the parameter's raw value and its width of 2 or 4 bytes. For a fixed kind "1.25"
// gives whole 1 and fraction 25, padded to 250, hence 1250. Both outputs are set only on success.
u16 EHI_PropertyTextParse(u8 kind, const char* text, u32 length, u32* value, u16* size) {
    // At most 20 characters, so the copy and its added terminator fit in 24 bytes; the caller's
    // text need not be terminated.
    if (text == nullptr || length == 0 || length > 20) return EHI_ERR_PARAMETER;
    char copy[24];
    std::memcpy(copy, text, length);
    copy[length] = 0;
    // A trailing terminator counted in the length is not part of the number.
    const u32 n = static_cast<u32>(std::strlen(copy));
    const bool fixed = kind == PRM_TYPE_FIXED;
    if (kind > PRM_TYPE_FIXED && kind != PRM_TYPE_BOOL) return EHI_ERR_PARAMETER;
    if (kind == 4 || !F_NumberForm(copy, n, fixed)) return EHI_ERR_PARAMETER;
    const bool negative = copy[0] == '-';
    const char* p = copy + ((copy[0] == '-' || copy[0] == '+') ? 1 : 0);
    unsigned long long whole = 0, fraction = 0;
    u32 fraction_digits = 0;
    for (; *p != 0 && *p != '.'; ++p) {
        whole = whole * 10 + static_cast<u32>(*p - '0');
        // Tested after each digit, so neither the sum nor the later multiplication by 1000 can
        // overflow 64 bits.
        if (whole > 0xFFFFFFFFull) return EHI_ERR_PARAMETER;
    }
    if (*p == '.') {
        for (++p; *p != 0; ++p) {
            // After three decimals only zeros may follow: "2.5000" is accepted, "2.5001" is not.
            if (fraction_digits == 3) {
                if (*p != '0') return EHI_ERR_PARAMETER;  // finer than the parameter holds
                continue;
            }
            fraction = fraction * 10 + static_cast<u32>(*p - '0');
            ++fraction_digits;
        }
        while (fraction_digits < 3) fraction *= 10, ++fraction_digits;
    }
    long long v = static_cast<long long>(fixed ? whole * 1000 + fraction : whole);
    // The sign is applied after scaling, so "-0.5" keeps it and gives -500.
    if (negative) v = -v;
    long long lo, hi;
    switch (kind) {
        case PRM_TYPE_U16:
        // A boolean takes the full 16-bit range, not just 0 and 1.
        case PRM_TYPE_BOOL: lo = 0, hi = 0xFFFF; break;
        case PRM_TYPE_S16: lo = -32768, hi = 32767; break;
        case PRM_TYPE_U32: lo = 0, hi = 0xFFFFFFFFll; break;
        default: lo = -2147483648ll, hi = 2147483647ll; break;
    }
    if (v < lo || v > hi) return EHI_ERR_PARAMETER;
    *value = static_cast<u32>(v);
    *size = (kind == PRM_TYPE_U16 || kind == PRM_TYPE_S16 || kind == PRM_TYPE_BOOL) ? 2 : 4;
    return 0;
}
