// Parameter values: reads, writes with limit checks, change reports and
// change callbacks, defaults. Every read goes to storage; there is no cache.
#include <cstdio>
#include <cstring>
#include <vector>

#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Core/PRM/PRMPRIV.h"
#include "Core/STG/STG.h"
#include "Core/VBS/VBS.h"

namespace {

// Change lines go out at debug level, reset and RAM notices at service level, and the line about a
// restored default at expert level.
constexpr VBS_Code F_VBS_DEBUG = VBS_DEBUG | PRM_SUBSYSTEM_ID;
constexpr VBS_Code F_VBS_SERVICE = VBS_SERVICE | PRM_SUBSYSTEM_ID;
constexpr VBS_Code F_VBS_EXPERT = VBS_EXPERT | PRM_SUBSYSTEM_ID;

// A limit error is raised as a parameterized error, so its status need not equal 34013. The plain
// code has to be fetched before comparing.
bool F_IsRangeError(u16 status) { return status != 0 && ERR_ParamErrorCodeGet(status) == PRM_ERR_RANGE; }

// The medium is worked out from the row on each call. A failure there is passed on unchanged,
// before any key is made.
u16 F_StorageKey(const PRM_ParamDef* def, STG_Key* skey) {
    u16 medium = 0;
    const u16 status = PRM_MediumGet(def, &medium);
    if (status != 0) return status;
    return PRM_KeyMake(skey, def->key, medium);
}

// The stored record, or the defaults when none is stored.
u16 F_LoadRaw(const PRM_ParamDef* def, u8* record, u32 length) {
    // PRMUTIL_DefaultBuild is given no length, so the buffer must be known to hold exactly one
    // record before anything fills it.
    if (length != PRM_RecordSizeGet(def)) return PRM_ERR_SIZE_MISMATCH;
    STG_Key skey{};
    u16 status = F_StorageKey(def, &skey);
    if (status != 0) return status;
    status = STG_Read(skey, record, length);
    // Only a missing record or a missing medium means defaults. Other read failures, such as a
    // record stored at another size, are passed on so that they are not mistaken for a default
    // value.
    if (status == STG_ERR_KEY_NOT_FOUND || status == STG_ERR_NO_MEDIUM) {
        PRMUTIL_DefaultBuild(def, record);
        return 0;
    }
    return PRMUTIL_StgStatus(status);
}

// Falls back to an empty string, never null, because the result goes straight into a %s.
const char* F_GroupName(const PRM_ParamDef* def) {
    const char* name = nullptr;
    if (PRM_TableNameGet(def->key, &name) != 0 || name == nullptr) return "";
    return name;
}

// Indices are 0-based in the code and 1-based in messages: copy 0 of two copies prints as [1]. A
// single copy or element gets no suffix. For strings the element count is the buffer size, so no
// element index is shown. Both buffers must hold 16 bytes.
void F_Suffixes(const PRM_ParamDef* def, u16 copy, u16 element, char* copy_suffix, char* element_suffix) {
    copy_suffix[0] = '\0';
    element_suffix[0] = '\0';
    if (def->copies > 1) std::snprintf(copy_suffix, 16, "[%u]", copy + 1u);
    if (def->elements > 1 && def->data_type != PRM_TYPE_STRING)
        std::snprintf(element_suffix, 16, "[%u]", element + 1u);
}

void F_ResetNotice(const PRM_ParamDef* def) {
    if (def->immediate == 0)
        VBS_Printf(F_VBS_SERVICE, "** Parameter value will not take effect until machine is reset **\n");
}

// Reads the value back from storage instead of taking it from the caller's record, so it must run
// after the store or the routine would be given the old value. Without a routine the answer is 0,
// which F_Taken does not count.
u16 F_Callback(const PRM_ParamDef* def, u16 copy, u16 element, u32 argument) {
    if (def->callback == nullptr) return 0;
    // Zeroed, and 40 bytes long: room for a full 32-byte string buffer as well as for the numeric
    // read forms.
    u8 value[PRM_STRING_MAX + 8] = {};
    PRM_KeyRead(def->key, copy, element, value);
    const u16 size = def->data_type == PRM_TYPE_BOOL     ? 1
                     : def->data_type == PRM_TYPE_STRING ? def->elements
                                                         : PRMUTIL_ElementSize(def->data_type);
    return def->callback(def->key, value, size, copy, element, argument);
}

// The change line of one element, after the record holding it was stored.
void F_ChangeReport(const PRM_ParamDef* def, const char* old_text, const u8* record, u16 copy, u16 element) {
    char new_text[PRM_VALUE_TEXT_MAX];
    char copy_suffix[16];
    char element_suffix[16];
    // The new text comes from the record in memory. The old text has to be made by the caller
    // before the store, since storage no longer holds that value here.
    PRM_ValueTextGet(def, record, copy, element, new_text);
    F_Suffixes(def, copy, element, copy_suffix, element_suffix);
    VBS_Printf(F_VBS_DEBUG, "'%s%s %s%s' changed from %s to %s %s\n", F_GroupName(def), copy_suffix, def->name,
               element_suffix, old_text, new_text, def->units != nullptr ? def->units : "");
    // The notice is left out for a temporary RAM parameter whose row has an accessibility routine.
    if (*def->storage_class == PRM_STGCLASS_TEMPRAM && def->accessible == nullptr)
        VBS_Printf(F_VBS_SERVICE, "** Parameter is RAM based, value will revert to default after reset **\n");
    F_ResetNotice(def);
}

// Changes the record in memory only. The caller must have checked copy and element, because the
// offsets are not bounded here.
u16 F_ElementPut(const PRM_ParamDef* def, u8* record, u16 copy, u16 element, const void* value, u16 length) {
    // Copies lie one after another. With 4 elements per copy, copy 2, element 1 has index 2 * 4 +
    // 1 = 9, which is byte 18 for a 16-bit type and byte 36 for a 32-bit one.
    const u32 index = static_cast<u32>(copy) * def->elements + element;
    switch (def->data_type) {
    case PRM_TYPE_U16:
    case PRM_TYPE_S16:
        // A longer length is accepted, but only the first two bytes are used.
        if (length < 2) return PRM_ERR_INVALID_ARGS;
        std::memcpy(record + index * 2u, value, 2);
        return 0;
    case PRM_TYPE_U32:
    case PRM_TYPE_S32:
    case PRM_TYPE_FIXED:
        if (length < 4) return PRM_ERR_INVALID_ARGS;
        std::memcpy(record + index * 4u, value, 4);
        return 0;
    case PRM_TYPE_STRING: {
        // A length of 0, or one not below the buffer size, means the buffer size is the bound.
        // With an 8-byte buffer, 7 characters fit. If 8 characters come without a terminator, n is
        // 8 and the string is refused. The element index plays no part: the copy's whole string is
        // replaced.
        const u16 bound = length != 0 && length < def->elements ? length : def->elements;
        const size_t n = strnlen(static_cast<const char*>(value), bound);
        if (n >= def->elements) return PRM_ERR_STRING_LENGTH;
        u8* s = record + static_cast<u32>(copy) * def->elements;
        // Clearing the whole buffer first supplies the terminator and removes the tail of a longer
        // old string. Records are compared byte by byte, so leftovers would make equal strings
        // look different.
        std::memset(s, 0, def->elements);
        std::memcpy(s, value, n);
        return 0;
    }
    case PRM_TYPE_BOOL: {
        u16 on = 0;
        if (length == 1) on = *static_cast<const u8*>(value);
        else if (length == 2) std::memcpy(&on, value, 2);
        else return PRM_ERR_INVALID_ARGS;
        // Each copy starts on a word of its own. With 20 flags a copy takes 2 words, so copy 1,
        // element 18 is in word 1 * 2 + 1 = 3 (byte 6), at bit 18 % 16 = 2, mask 0x0004.
        const u32 w = static_cast<u32>(copy) * (PRM_CopySizeGet(def) / 2u) + element / 16u;
        u16 word;
        // The word is read, changed and put back because it also holds up to 15 other flags, which
        // must keep their state. memcpy avoids any demand on the alignment of the byte buffer.
        std::memcpy(&word, record + w * 2u, 2);
        const u16 bit = static_cast<u16>(1u << (element % 16u));
        word = on != 0 ? static_cast<u16>(word | bit) : static_cast<u16>(word & ~bit);
        std::memcpy(record + w * 2u, &word, 2);
        return 0;
    }
    default: PRMUTIL_InternalFailure();
    }
}

}  // namespace

// The status judges only the first element of the first copy. On a limit error the record has been
// filled all the same, and PRM_KeyReadAll relies on that.
u16 PRMUTIL_Load(const PRM_ParamDef* def, u8* record, u32 length) {
    const u16 status = F_LoadRaw(def, record, length);
    if (status != 0) return status;
    return PRMUTIL_ElementCheck(def, record, 0, 0);
}

// Writes only when the record differs from what is in effect now, so storing the same value again
// costs a read but no write.
u16 PRMUTIL_Store(const PRM_ParamDef* def, const u8* record) {
    STG_Key skey{};
    u16 status = F_StorageKey(def, &skey);
    if (status != 0) return status;
    const u16 length = PRM_RecordSizeGet(def);
    PRM_RecordBuffer stored(length);
    status = STG_Read(skey, stored.data(), length);
    // With nothing stored the comparison is against the defaults. Writing a default value to such
    // a parameter therefore succeeds without creating a record.
    if (status == STG_ERR_KEY_NOT_FOUND || status == STG_ERR_NO_MEDIUM) {
        PRMUTIL_DefaultBuild(def, stored.data());
    } else if (status != 0) {
        // A record that cannot be read, for instance because of its size, also blocks the write.
        // PRM_KeysElementReplace is the path that can replace one stored at another size.
        return PRMUTIL_StgStatus(status);
    }
    if (std::memcmp(stored.data(), record, length) == 0) return 0;
    return PRMUTIL_StgStatus(STG_Write(skey, record, length));
}

namespace {
// Counts a callback that ends the monitor command itself; answers whether it did.
bool F_Taken(const PRMAPI_WriteRequest& request, u16 answer) {
    // The answer counts only if the caller supplied a counter and the change belongs to a monitor
    // command. Otherwise there is no command for the routine to end.
    if (answer != PRM_CALLBACK_ENDS_COMMAND || request.command_taken == nullptr ||
        request.argument == PRM_CALLBACK_NO_CONTEXT)
        return false;
    ++*request.command_taken;
    return true;
}

// The change routine for each copy of first..last whose stored form differs
// from `old`, as long as the routine passes the change on to its device (it
// then ends the command itself); for `fallback` when no copy differs.
void F_ChangedCopiesCall(const PRM_ParamDef* def, const u8* record, const u8* old, u16 first, u16 last,
                         u16 fallback, u16 element, const PRMAPI_WriteRequest& request) {
    const u32 copy_size = PRM_CopySizeGet(def);
    bool called = false;
    for (u16 c = first; c <= last; ++c) {
        // Copies are compared in stored form, so a change to any element of a copy marks that copy
        // as changed.
        if (std::memcmp(record + c * copy_size, old + c * copy_size, copy_size) == 0) continue;
        called = true;
        // Stops at the first routine that does not take the command over. If copies 1 and 3
        // changed and the call for copy 1 answers 0, copy 3 gets no call; if it answers
        // PRM_CALLBACK_ENDS_COMMAND, copy 3 is called too and the counter reaches 2 if that is
        // taken as well.
        if (!F_Taken(request, F_Callback(def, c, element, request.argument))) return;
    }
    // A write that changed nothing still calls the routine once, for the fallback copy.
    if (!called) F_Taken(request, F_Callback(def, fallback, element, request.argument));
}
}  // namespace

// The order is check, fetch old text, store, report, call back. A failure in the first three
// returns before any report or callback. After the store the result is 0, whatever the routine
// answers.
u16 PRMAPI_WriteRecord(const PRM_ParamDef* def, const u8* record, u16 length, const PRMAPI_WriteRequest& request) {
    if (length != PRM_RecordSizeGet(def)) return PRM_ERR_SIZE_MISMATCH;
    if (request.mode != PRMAPI_WRITE_NOCHECK) {
        // Every element the write sets is checked, not only the reported one.
        for (u16 c = request.check_copy_first; c <= request.check_copy_last; ++c)
            for (u16 e = request.check_element_first; e <= request.check_element_last; ++e) {
                const u16 status = PRMUTIL_ElementCheck(def, record, c, e);
                if (status != 0) return status;
            }
    }
    char old_text[PRM_VALUE_TEXT_MAX] = "";
    if (request.mode == PRMAPI_WRITE_REPORT) {
        // The old value must be fetched before PRMUTIL_Store replaces it. The other modes print
        // nothing and save this read.
        PRM_RecordBuffer old(length);
        const u16 status = F_LoadRaw(def, old.data(), length);
        if (status != 0) return status;
        PRM_ValueTextGet(def, old.data(), request.copy, request.element, old_text);
    }
    const u16 status = PRMUTIL_Store(def, record);
    if (status != 0) return status;
    if (request.mode == PRMAPI_WRITE_REPORT) F_ChangeReport(def, old_text, record, request.copy, request.element);
    if (request.mode != PRMAPI_WRITE_NOCHECK) {
        // Without an old record there is nothing to compare copies against, so the routine is
        // called once, for the copy and element named in the request.
        if (request.old_record == nullptr) {
            F_Taken(request, F_Callback(def, request.copy, request.element, request.argument));
        } else {
            F_ChangedCopiesCall(def, record, request.old_record, request.check_copy_first, request.check_copy_last,
                                request.copy, request.element, request);
        }
    }
    return 0;
}

// Storage holds one record per parameter, so an element is written by loading the whole record,
// changing it in memory and storing it again. If no record existed, the new one carries the other
// elements at their defaults.
u16 PRMAPI_ElementWrite(u16 key, u16 copy, u16 element, const void* value, u16 length, PRMAPI_WriteMode mode,
                        u32 argument) {
    if (!PRM_Initialized) return PRM_ERR_NOT_INITIALIZED;
    if (value == nullptr) return PRM_ERR_INVALID_ARGS;
    const PRM_ParamDef* def = nullptr;
    u16 status = PRMUTIL_RowFind(key, &def, nullptr);
    if (status != 0) return status;
    if (copy >= def->copies) return PRM_ERR_COPY_INDEX;
    if (element >= def->elements) return PRM_ERR_ELEMENT_INDEX;
    const u16 size = PRM_RecordSizeGet(def);
    PRM_RecordBuffer record(size);
    status = F_LoadRaw(def, record.data(), size);
    if (status != 0) return status;
    status = F_ElementPut(def, record.data(), copy, element, value, length);
    if (status != 0) return status;
    // The check range is just this one element, so a limit violation elsewhere in the record does
    // not block the write. With no counter and no old record, the routine is called once.
    PRMAPI_WriteRequest request{mode, copy, element, copy, copy, element, element, argument, nullptr, nullptr};
    return PRMAPI_WriteRecord(def, record.data(), size, request);
}

namespace {

u16 F_WholeWrite(u16 key, const void* value, u16 length, PRMAPI_WriteMode mode) {
    if (!PRM_Initialized) return PRM_ERR_NOT_INITIALIZED;
    if (value == nullptr) return PRM_ERR_INVALID_ARGS;
    if (length == 0) return PRM_ERR_ZERO_LENGTH;
    const PRM_ParamDef* def = nullptr;
    const u16 status = PRMUTIL_RowFind(key, &def, nullptr);
    if (status != 0) return status;
    const u16 size = PRM_RecordSizeGet(def);
    PRM_RecordBuffer record(size);
    // Short form for a boolean parameter whose whole record is one word. Any non-zero byte sets
    // bit 0 alone, so 5 is stored as 1. Two copies make a 4-byte record and are refused.
    if (def->data_type == PRM_TYPE_BOOL && length == 1) {
        if (size != 2) return PRM_ERR_SIZE_MISMATCH;
        const u16 word = *static_cast<const u8*>(value) != 0 ? 1 : 0;
        std::memcpy(record.data(), &word, 2);
        // PRMAPI_WriteRecord compares the length with the record size, so it must now describe the
        // word and not the caller's byte.
        length = 2;
    } else {
        if (length != size) return PRM_ERR_SIZE_MISMATCH;
        std::memcpy(record.data(), value, size);
        if (def->data_type == PRM_TYPE_BOOL && def->elements == 1) {
            // A single flag per copy: any non-zero word means True.
            for (u16 c = 0; c < def->copies; ++c) {
                u16 word;
                std::memcpy(&word, record.data() + c * 2u, 2);
                // The flag is bit 0 of its word. A word such as 0x0100 would read back as False if
                // it were stored unchanged.
                word = word != 0 ? 1 : 0;
                std::memcpy(record.data() + c * 2u, &word, 2);
            }
        }
    }
    // All copies and elements are checked against the limits, but the report and the callback name
    // only copy 0, element 0.
    PRMAPI_WriteRequest request{mode, 0, 0, 0, static_cast<u16>(def->copies - 1u), 0,
                          static_cast<u16>(def->elements - 1u), PRM_CALLBACK_NO_CONTEXT, nullptr, nullptr};
    return PRMAPI_WriteRecord(def, record.data(), length, request);
}

}  // namespace

u16 PRM_KeyRead(u16 key, u16 copy, u16 element, void* out) {
    if (!PRM_Initialized) return PRM_ERR_NOT_INITIALIZED;
    if (out == nullptr) return PRM_ERR_INVALID_ARGS;
    const PRM_ParamDef* def = nullptr;
    u16 status = PRMUTIL_RowFind(key, &def, nullptr);
    if (status != 0) return status;
    if (copy >= def->copies) return PRM_ERR_COPY_INDEX;
    if (element >= def->elements) return PRM_ERR_ELEMENT_INDEX;
    const u16 size = PRM_RecordSizeGet(def);
    PRM_RecordBuffer record(size);
    status = F_LoadRaw(def, record.data(), size);
    if (status != 0) return status;
    // The value is handed out before the limit check, so the caller has it even when the status is
    // a limit error. No size is passed along: out must be large enough for the read form of the
    // type.
    PRMUTIL_ElementGet(def, record.data(), copy, element, out);
    return PRMUTIL_ElementCheck(def, record.data(), copy, element);
}

u16 PRM_KeyReadAll(u16 key, void* buffer, u16 length) {
    if (!PRM_Initialized) return PRM_ERR_NOT_INITIALIZED;
    if (buffer == nullptr) return PRM_ERR_INVALID_ARGS;
    if (length == 0) return PRM_ERR_ZERO_LENGTH;
    const PRM_ParamDef* def = nullptr;
    const u16 status = PRMUTIL_RowFind(key, &def, nullptr);
    if (status != 0) return status;
    if (def->data_type == PRM_TYPE_BOOL && length == 1) {
        u8 word[2] = {};
        // F_LoadRaw refuses this length unless the record is exactly one word, so boolean
        // parameters with more data cannot be read this way.
        const u16 s = PRMUTIL_Load(def, word, 2);
        // The byte is copied only when the word was really loaded, on success or on a limit error.
        // After other failures the caller's buffer stays as it was.
        if (s == 0 || F_IsRangeError(s)) *static_cast<u8*>(buffer) = word[0];
        return s;
    }
    // A wrong length is refused before the buffer is touched.
    return PRMUTIL_Load(def, static_cast<u8*>(buffer), length);
}

u16 PRM_KeyWrite(u16 key, const void* value, u16 length) {
    return F_WholeWrite(key, value, length, PRMAPI_WRITE_REPORT);
}
u16 PRM_KeyWriteSilent(u16 key, const void* value, u16 length) {
    return F_WholeWrite(key, value, length, PRMAPI_WRITE_SILENT);
}
// Skips the limits, the report and the callback, while the length must still match the record.
u16 PRM_KeyWriteNoCheck(u16 key, const void* value, u16 length) {
    return F_WholeWrite(key, value, length, PRMAPI_WRITE_NOCHECK);
}

u16 PRM_KeyElementWrite(u16 key, u16 copy, u16 element, const void* value, u16 length) {
    return PRMAPI_ElementWrite(key, copy, element, value, length, PRMAPI_WRITE_REPORT, PRM_CALLBACK_NO_CONTEXT);
}
u16 PRM_KeyElementWriteSilent(u16 key, u16 copy, u16 element, const void* value, u16 length) {
    return PRMAPI_ElementWrite(key, copy, element, value, length, PRMAPI_WRITE_SILENT, PRM_CALLBACK_NO_CONTEXT);
}
// Copy, element and length are still checked; only the limits, the report and the callback are
// skipped.
u16 PRM_KeyElementWriteNoCheck(u16 key, u16 copy, u16 element, const void* value, u16 length) {
    return PRMAPI_ElementWrite(key, copy, element, value, length, PRMAPI_WRITE_NOCHECK, PRM_CALLBACK_NO_CONTEXT);
}

namespace {
// A record a group write changes: as stored before it, and as it goes in.
struct F_GroupRecord {
    const PRM_ParamDef* def;
    STG_Key key;
    std::vector<u8> old;
    std::vector<u8> now;
    bool replace;  // stored at another size: replaced whole within the group
};

// replace_unreadable: a record stored at another size is taken as its
// defaults and replaced in the same change; else it refuses the group.
u16 F_GroupWrite(const PRM_KeyElement* items, u16 count, PRMAPI_WriteMode mode, bool replace_unreadable = false) {
    if (!PRM_Initialized) return PRM_ERR_NOT_INITIALIZED;
    if (items == nullptr || count == 0) return PRM_ERR_INVALID_ARGS;
    std::vector<F_GroupRecord> records;
    // Maps each item to its record by index, because growing the vector may move the records and
    // would invalidate pointers. Items for keys A, B, A give 0, 1, 0.
    std::vector<std::size_t> record_of(count);
    for (u16 i = 0; i < count; ++i) {
        const PRM_KeyElement& item = items[i];
        if (item.value == nullptr) return PRM_ERR_INVALID_ARGS;
        const PRM_ParamDef* def = nullptr;
        u16 status = PRMUTIL_RowFind(item.key, &def, nullptr);
        if (status != 0) return status;
        if (item.copy >= def->copies) return PRM_ERR_COPY_INDEX;
        if (item.element >= def->elements) return PRM_ERR_ELEMENT_INDEX;
        // The same key finds the same registered row, so the row pointer identifies the record.
        std::size_t r = 0;
        while (r < records.size() && records[r].def != def) ++r;
        if (r == records.size()) {
            F_GroupRecord record{def, {}, std::vector<u8>(PRM_RecordSizeGet(def)), {}, false};
            status = F_StorageKey(def, &record.key);
            if (status == 0) status = F_LoadRaw(def, record.old.data(), static_cast<u32>(record.old.size()));
            // The defaults stand in for the unreadable record, both as the base for the new
            // elements and as the old value in the report.
            if (status == PRM_ERR_STG_SIZE && replace_unreadable) {
                PRMUTIL_DefaultBuild(def, record.old.data());
                record.replace = true;
                status = 0;
            }
            if (status != 0) return status;
            record.now = record.old;
            records.push_back(std::move(record));
        }
        record_of[i] = r;
        // Items are applied in order to the working copy. Nothing has been stored yet, so a
        // refusal here leaves all records as they were.
        status = F_ElementPut(def, records[r].now.data(), item.copy, item.element, item.value, item.length);
        if (status != 0) return status;
    }
    // Checked only after all items are applied, so the final value counts. With a maximum of 10,
    // setting one element to 20 and then to 5 passes, as both checks see 5.
    if (mode != PRMAPI_WRITE_NOCHECK) {
        for (u16 i = 0; i < count; ++i) {
            const F_GroupRecord& record = records[record_of[i]];
            const u16 status = PRMUTIL_ElementCheck(record.def, record.now.data(), items[i].copy, items[i].element);
            if (status != 0) return status;
        }
    }
    // Records that stay as they are stored are not written again.
    std::vector<STG_GroupItem> writes;
    // A record to be replaced is written even if it equals the defaults, since the stored one
    // still has the wrong size. The write list points into these records, so they must not be
    // changed or moved until the group is stored.
    for (const F_GroupRecord& record : records)
        if (record.replace || record.now != record.old)
            writes.push_back(
                STG_GroupItem{record.key, record.now.data(), static_cast<u32>(record.now.size()), record.replace});
    if (!writes.empty()) {
        const u16 status = PRMUTIL_StgStatus(STG_WriteGroup(writes.data(), static_cast<u32>(writes.size())));
        if (status != 0) return status;
    }
    // Runs only after the whole group is stored, because F_Callback reads each value back from
    // storage. Two items for one element both report the same old and final value.
    for (u16 i = 0; i < count; ++i) {
        const F_GroupRecord& record = records[record_of[i]];
        const PRM_KeyElement& item = items[i];
        if (mode == PRMAPI_WRITE_REPORT) {
            char old_text[PRM_VALUE_TEXT_MAX];
            PRM_ValueTextGet(record.def, record.old.data(), item.copy, item.element, old_text);
            F_ChangeReport(record.def, old_text, record.now.data(), item.copy, item.element);
        }
        if (mode != PRMAPI_WRITE_NOCHECK) F_Callback(record.def, item.copy, item.element, PRM_CALLBACK_NO_CONTEXT);
    }
    return 0;
}
}  // namespace

u16 PRM_KeysElementWrite(const PRM_KeyElement* items, u16 count) {
    return F_GroupWrite(items, count, PRMAPI_WRITE_REPORT);
}
u16 PRM_KeysElementWriteSilent(const PRM_KeyElement* items, u16 count) {
    return F_GroupWrite(items, count, PRMAPI_WRITE_SILENT);
}
u16 PRM_KeysElementReplace(const PRM_KeyElement* items, u16 count) {
    return F_GroupWrite(items, count, PRMAPI_WRITE_REPORT, true);
}

namespace {
// The stored record is deleted, so the defaults stand in from now on.
u16 F_DefaultStore(const PRM_ParamDef* def, u8* record, u16 size) {
    STG_Key skey{};
    u16 status = F_StorageKey(def, &skey);
    if (status != 0) return status;
    status = STG_Delete(skey);
    // A record that was never stored already stands at its defaults, so a missing key counts as
    // success.
    if (status != 0 && status != STG_ERR_KEY_NOT_FOUND) return PRMUTIL_StgStatus(status);
    // With the record gone this load yields the defaults, which the caller also needs for its own
    // comparison.
    status = F_LoadRaw(def, record, size);
    if (status != 0) return status;
    char text[PRM_VALUE_TEXT_MAX];
    // The message shows the default of the first element of the first copy, standing for all of
    // them.
    PRM_ValueTextGet(def, record, 0, 0, text);
    VBS_Printf(F_VBS_EXPERT, "All copies and elements of '%s %s' changed to %s %s (default)\n", F_GroupName(def),
               def->name, text, def->units != nullptr ? def->units : "");
    F_ResetNotice(def);
    return 0;
}
}  // namespace

u16 PRM_KeyDefault(u16 key) {
    if (!PRM_Initialized) return PRM_ERR_NOT_INITIALIZED;
    const PRM_ParamDef* def = nullptr;
    u16 status = PRMUTIL_RowFind(key, &def, nullptr);
    if (status != 0) return status;
    const u16 size = PRM_RecordSizeGet(def);
    PRM_RecordBuffer record(size);
    status = F_DefaultStore(def, record.data(), size);
    if (status != 0) return status;
    // Called once for copy 0, element 0, even if the parameter was already at its default.
    F_Callback(def, 0, 0, PRM_CALLBACK_NO_CONTEXT);
    return 0;
}

// The caller must have taken old, a full record, before this call, because the stored one is
// deleted here. The change routine is then called for copies whose default differs from old, or
// for copy 0 if none does.
u16 PRMAPI_DefaultRestore(const PRM_ParamDef* def, const u8* old, u32 argument, u16* taken) {
    const u16 size = PRM_RecordSizeGet(def);
    PRM_RecordBuffer record(size);
    const u16 status = F_DefaultStore(def, record.data(), size);
    if (status != 0) return status;
    const PRMAPI_WriteRequest request{PRMAPI_WRITE_SILENT, 0, 0, 0, static_cast<u16>(def->copies - 1u), 0, 0,
                                      argument, taken, old};
    F_ChangedCopiesCall(def, record.data(), old, 0, static_cast<u16>(def->copies - 1u), 0, 0, request);
    return 0;
}

// Puts back the copies whose bit is set in mask: mask 5 restores copies 0 and 2. The others keep
// what is stored now, since the record is loaded afresh. There is no limit check, report or
// callback.
u16 PRMAPI_CopiesRestore(const PRM_ParamDef* def, const u8* old, u32 mask) {
    const u16 size = PRM_RecordSizeGet(def);
    PRM_RecordBuffer record(size);
    const u16 status = F_LoadRaw(def, record.data(), size);
    if (status != 0) return status;
    const u32 copy_size = PRM_CopySizeGet(def);
    // The bound of 32 keeps the shift within the width of the mask; a larger shift would be
    // undefined.
    for (u16 c = 0; c < def->copies && c < 32; ++c)
        if ((mask >> c) & 1u) std::memcpy(record.data() + c * copy_size, old + c * copy_size, copy_size);
    return PRMUTIL_Store(def, record.data());
}
