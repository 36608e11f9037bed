// Error registry, boot-error list, parameterized errors, parameter packing,
// unsolicited reports and the error print routines.
#include <cstring>

#include "Core/ERR/ERRPRIV.h"
#include "Core/MON/MON.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Platform/Kernel/KERNEL.h"

// Turns error codes into texts, classes and group names, and packs, stores and prints errors that
// carry arguments. A code selects a registry slot by its hundred, and the rows given to
// ERR_ErrorListAdd for that slot are then searched. An error with arguments is kept in
// ERR_ParamTable under a small handle that stands in for the code until ERR_ParamErrorResolve
// turns it back into code and block. ERR_ErrorPrint and ERR_ErrorMonitorPrint share one growable
// buffer under a semaphore, while unsolicited reports are formatted on the stack and also go to an
// optional hook.
ERR_RegistryEntry ERR_Registry[ERR_REGISTRY_SIZE];
// Entry 0 is never handed out, so handle 0 can mean "none". Two fields say different things:
// ref_count 0 means the entry may be recycled, base_code other than 0 means it still holds an
// error that can be resolved.
ERR_ParamErrorTable ERR_ParamTable;

namespace {

// Lookups test this because a zero-filled slot has subsystem_id 0, which would pass their range
// check as a registered group.
bool F_RegistryPrepared = false;

u16 F_BootErrors[ERR_BOOT_ERRORS_MAX];
u32 F_BootErrorCount = 0;

// Null means no hook; ERR_UnsolicitedReportList then answers 0.
ERR_UnsolicitedHook F_UnsolicitedHook = nullptr;

// Indexed directly by the numeric class value, so the order of the rows must follow the values of
// ERR_ErrorClass.
const char F_ClassNames[8][30] = {
    "Undefined", "No Error", "Operator Intervention", "Recoverable Error",
    "Warning",   "Informational", "Log Only", "Fatal",
};

const char F_Unknown[] = "Unknown";
const char F_NotFound[] = "Error description not found";

// Subsystem index of a code: signed division of (low 16 bits - 33000) by 100,
// truncating towards zero, taken as u16. Anything below 32901 lands at 150 or
// beyond.
u16 F_SubsystemIndex(s32 code) {
    const s32 low = static_cast<s32>(static_cast<u16>(code));
    // Code 33904 gives 904 / 100 = 9. Code 32950 gives -50 / 100 = 0, the same slot as 33000,
    // while 32900 gives -1, which becomes 65535 as u16 and fails the callers' range check.
    return static_cast<u16>((low - 33000) / 100);
}

bool F_IsHandle(u32 code) { return code >= 1 && code < ERR_PARAM_ENTRIES; }

// Looks at base_code and not at ref_count, so a handle nobody has reserved still counts as in use
// until its entry is recycled.
bool F_HandleInUse(u32 code) { return F_IsHandle(code) && ERR_ParamTable.entries[code].base_code != 0; }

// The interrupt lock around changes of the parameterized-error table.
struct F_Lock {
    // Restoring the earlier level, instead of simply enabling interrupts, lets the lock be taken
    // where interrupts are already off.
    INT previous;
    F_Lock() : previous(NU_Control_Interrupts(NU_DISABLE_INTERRUPTS)) {}
    ~F_Lock() { NU_Control_Interrupts(previous); }
};

u64 F_ArgInteger(const ERR_Arg& arg) {
    switch (arg.kind) {
        case ERR_Arg::INTEGER: return arg.integer;
        // Goes through s64 so that negative values survive: -2.5 becomes -2, and F_Put then keeps
        // its low 16 or 32 bits.
        case ERR_Arg::FLOATING: return static_cast<u64>(static_cast<s64>(arg.floating));
        case ERR_Arg::POINTER: return static_cast<u64>(reinterpret_cast<std::uintptr_t>(arg.pointer));
        default: return 0;
    }
}

// Stores one argument as a value of `kind` at `offset`. `letter` is the
// conversion letter (or '*').
void F_Put(ERR_ParamBlock* block, u32 offset, UTL_ParamKind kind, char letter, const ERR_Arg& arg) {
    switch (kind) {
        case UTL_PARAM_SHORT:
            UTL_ParamBlockPutShort(block, offset, static_cast<u16>(F_ArgInteger(arg)));
            break;
        case UTL_PARAM_WORD:
            UTL_ParamBlockPutWord(block, offset, static_cast<u32>(F_ArgInteger(arg)));
            break;
        // The stored pointer may later be followed when the text is formatted, so only a real
        // pointer argument, or a number meant for "%p", gets through; everything else becomes
        // null.
        case UTL_PARAM_POINTER: {
            const void* p = nullptr;
            if (arg.kind == ERR_Arg::POINTER) {
                p = arg.pointer;
            } else if (letter == 'p' && arg.kind == ERR_Arg::INTEGER) {
                // Only printed as a number: harmless to carry over.
                p = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(arg.integer));
            }
            // A number given for "%s" or "%n" must never be dereferenced.
            UTL_ParamBlockPutPointer(block, offset, p);
            break;
        }
        case UTL_PARAM_DOUBLE: {
            double d = 0.0;
            if (arg.kind == ERR_Arg::FLOATING) d = arg.floating;
            else if (arg.kind == ERR_Arg::INTEGER) d = static_cast<double>(static_cast<s64>(arg.integer));
            UTL_ParamBlockPutDouble(block, offset, d);
            break;
        }
        default: break;
    }
}

// Fills the entry of a new handle and returns the handle.
u16 F_ParamErrorNew(u16 code, const ERR_ParamBlock* block) {
    u16 handle = 0;
    {
        F_Lock lock;
        // Searching from the handle after the last one issued reuses entries in turn, so a
        // released error stays readable for as long as possible.
        u16 position = ERR_ParamTable.last_handle;
        for (u32 tries = 0; tries < ERR_PARAM_ENTRIES; ++tries) {
            position = static_cast<u16>(position + 1);
            // Wraps past entry 0: after handle ERR_PARAM_ENTRIES - 1 the next candidate is 1.
            if (position >= ERR_PARAM_ENTRIES) position = 1;
            if (ERR_ParamTable.entries[position].ref_count == 0) {
                handle = position;
                break;
            }
        }
        if (handle != 0) {
            ERR_ParamErrorEntry& e = ERR_ParamTable.entries[handle];
            ERR_ParamTable.last_handle = handle;
            const char* text = nullptr;
            ERR_ErrorClass cls = ERR_CLASS_UNDEFINED;
            // The result is ignored on purpose of the defaults above: for an unregistered code the
            // text stays null and the class undefined, and the handle is still valid.
            ERR_DescriptionLookup(code, &text, &cls);
            e.base_code = code;
            e.created = static_cast<u32>(NU_Retrieve_Clock());
            // A recycled entry must not keep the text of the error it held before.
            e.text = text;
            e.err_class = cls;
            if (block != nullptr) e.block = *block;
            else e.block = ERR_ParamBlock{};
        }
    }
    // Checked outside the scope of the lock, so the interrupt level is already restored when the
    // fatal report is built.
    if (handle == 0)
        ERR_FatalError(ERR_PARAM_TABLE_FULL, 0, "Error parameter table full, all entries reserved", "ERRAPI",
                       __LINE__);
    return handle;
}

}  // namespace

// ---- Registry -----------------------------------------------------------------

u16 ERR_ErrorListAdd(u32 subsystem_id, const char* group_name, const ERR_ErrorListEntry* rows) {
    if (subsystem_id >= ERR_REGISTRY_SIZE) return ERR_TOO_MANY_GROUPS;
    if (!F_RegistryPrepared) {
        // Done on the first call only, or it would wipe groups added earlier. The out-of-range id
        // ERR_REGISTRY_SIZE marks a slot as unregistered.
        for (auto& entry : ERR_Registry) entry = ERR_RegistryEntry{nullptr, 0, ERR_REGISTRY_SIZE, nullptr};
        F_RegistryPrepared = true;
    }
    u16 count = 0;
    if (rows != nullptr)
        while (rows[count].code != 0) ++count;
    ERR_Registry[subsystem_id] = ERR_RegistryEntry{rows, count, subsystem_id, group_name};
    return 0;
}

// Finds the row of a code by a linear search within its group. On failure the outputs are left
// untouched, so callers preset them; either output may be null.
u16 ERR_DescriptionLookup(s32 code, const char** text, ERR_ErrorClass* err_class) {
    const u16 index = F_SubsystemIndex(code);
    if (index >= ERR_REGISTRY_SIZE) return ERR_TOO_MANY_GROUPS;
    const ERR_RegistryEntry& entry = ERR_Registry[index];
    if (!F_RegistryPrepared || entry.subsystem_id >= ERR_REGISTRY_SIZE || entry.rows == nullptr)
        return ERR_DESCRIPTION_NOT_FOUND;
    // Rows are matched on the low 16 bits, the same part that F_SubsystemIndex uses.
    const u16 wanted = static_cast<u16>(code);
    for (u16 i = 0; i < entry.row_count; ++i) {
        if (entry.rows[i].code == wanted) {
            if (text != nullptr) *text = entry.rows[i].text;
            if (err_class != nullptr) *err_class = entry.rows[i].err_class;
            return 0;
        }
    }
    return ERR_DESCRIPTION_NOT_FOUND;
}

u16 ERR_DescriptionGet(s32 code, const char** text) { return ERR_DescriptionLookup(code, text, nullptr); }

// Needs only a registered group, not a row for the code, so it can succeed where
// ERR_DescriptionLookup fails. The name answered may be null if it was registered that way.
u16 ERR_GroupNameGet(s32 code, const char** name) {
    const u16 index = F_SubsystemIndex(code);
    if (index >= ERR_REGISTRY_SIZE) return ERR_TOO_MANY_GROUPS;
    const ERR_RegistryEntry& entry = ERR_Registry[index];
    if (!F_RegistryPrepared || entry.subsystem_id >= ERR_REGISTRY_SIZE) return ERR_GROUP_INVALID;
    if (name != nullptr) *name = entry.group_name;
    return 0;
}

const char* ERR_ClassNameGet(ERR_ErrorClass err_class) {
    return err_class < 8 ? F_ClassNames[err_class] : F_Unknown;
}

u16 ERR_ErrorInfoGet(s32 code, ERR_ErrorInfo* info) {
    if (info == nullptr) return 0;
    *info = ERR_ErrorInfo{};
    u16 status = 0;
    // The sign test comes first because the value is then used as an index; a negative status code
    // must take the registry path.
    if (code >= 0 && F_HandleInUse(static_cast<u32>(code))) {
        const ERR_ParamErrorEntry& e = ERR_ParamTable.entries[code];
        info->code = e.base_code;
        // Taken from the entry, where it was stored at creation, so no lookup is made and the
        // status stays 0 even if the text is null.
        info->text = e.text;
        info->err_class = e.err_class;
        info->block = e.block;
    } else {
        info->code = static_cast<u16>(code);
        status = ERR_DescriptionLookup(info->code, &info->text, &info->err_class);
    }
    const char* group = nullptr;
    // A failed description lookup gives "Unknown" even when the group itself is registered.
    if (status != 0 || ERR_GroupNameGet(info->code, &group) != 0 || group == nullptr) group = F_Unknown;
    info->group = group;
    return status;
}

// ---- Boot errors ----------------------------------------------------------------

void ERR_BootErrorAdd(u16 code) {
    // When the list is full, further codes are dropped and the earliest ones are kept.
    if (F_BootErrorCount < ERR_BOOT_ERRORS_MAX) F_BootErrors[F_BootErrorCount++] = code;
}

u16 ERR_BootErrorGet(u32 index, u16* code) {
    // An index past the end answers code 0, which ERR_Task takes as the end of the list.
    if (code != nullptr) *code = index < F_BootErrorCount ? F_BootErrors[index] : 0;
    return 0;
}

// ---- Parameter packing --------------------------------------------------------------

void ERR_ParamPackList(const char* text, ERR_ParamBlock* block, const ERR_ArgList* args, bool overflow_fatal) {
    if (block == nullptr || args == nullptr || (args->count != 0 && args->args == nullptr)) {
        ERR_FatalError(ERR_INTEGRITY_FAILURE, 0, "NULL argument pointer detected", "ERRAPI", __LINE__);
    }
    *block = ERR_ParamBlock{};
    if (text == nullptr) return;
    const ERR_Arg none;
    u32 offset = 0;
    u32 next_arg = 0;
    const char* cursor = text;
    for (;;) {
        // Each call moves the cursor behind the next conversion, which makes the conversion, not
        // the argument, decide how much room is taken.
        const UTL_ParamKind kind = UTL_ParamNext(&cursor);
        if (kind == UTL_PARAM_NONE) break;
        const u32 size = UTL_ParamKindSize(kind);
        // Tested before the write, so a value is stored whole or not at all; without
        // overflow_fatal the values packed so far are kept.
        if (offset + size > ERR_PARAM_BLOCK_SIZE) {
            if (overflow_fatal)
                ERR_FatalError(ERR_PARAM_OVERFLOW, 0, "Parameterized error parameter overflow", "ERRAPI", __LINE__);
            break;
        }
        const ERR_Arg& arg = next_arg < args->count ? args->args[next_arg] : none;
        ++next_arg;
        // The character just before the cursor is the conversion letter; the comparison avoids
        // reading in front of the text.
        F_Put(block, offset, kind, cursor > text ? cursor[-1] : '\0', arg);
        offset += size;
    }
}

void ERR_ParamPack(const char* text, ERR_ParamBlock* block, const ERR_ArgList* args) {
    ERR_ParamPackList(text, block, args, true);
}

// Used when there is no text to name the types: they follow from the arguments, and integers are
// cut to 32 bits. Unlike ERR_ParamPackList it accepts null args, leaving a zero block, and stops
// quietly when the block is full.
void ERR_ParamPackRaw(ERR_ParamBlock* block, const ERR_ArgList* args) {
    *block = ERR_ParamBlock{};
    if (args == nullptr || args->args == nullptr) return;
    u32 offset = 0;
    for (u32 i = 0; i < args->count; ++i) {
        const ERR_Arg& arg = args->args[i];
        UTL_ParamKind kind = UTL_PARAM_WORD;
        char letter = 'u';
        if (arg.kind == ERR_Arg::FLOATING) kind = UTL_PARAM_DOUBLE;
        else if (arg.kind == ERR_Arg::POINTER) kind = UTL_PARAM_POINTER, letter = 'p';
        const u32 size = UTL_ParamKindSize(kind);
        if (offset + size > ERR_PARAM_BLOCK_SIZE) break;
        F_Put(block, offset, kind, letter, arg);
        offset += size;
    }
}

// ---- Parameterized errors ------------------------------------------------------------

void ERR_ParamErrorTableInit(void) {
    F_Lock lock;
    // The marker makes repeated calls harmless: a table already set up keeps its errors and
    // reservations.
    if (ERR_ParamTable.marker == ERR_PARAM_TABLE_MARKER) return;
    for (auto& e : ERR_ParamTable.entries) {
        // Clearing these two fields is enough, as they alone decide whether an entry resolves and
        // whether it may be recycled.
        e.base_code = 0;
        e.ref_count = 0;
    }
    ERR_ParamTable.last_handle = 0;
    ERR_ParamTable.marker = ERR_PARAM_TABLE_MARKER;
}

u16 ERR_ParamErrorCreateList(u16 code, const ERR_ArgList* args) {
    // A value this small is already a handle, or 0, and is returned as it is, so an error is not
    // wrapped twice.
    if (code < ERR_PARAM_ENTRIES) return code;
    ERR_ParamBlock block{};
    const char* text = nullptr;
    if (ERR_DescriptionLookup(code, &text, nullptr) == 0 && text != nullptr) {
        const ERR_ArgList empty{nullptr, 0};
        // ERR_ParamPackList treats null args as fatal, hence the empty list; overflow only
        // shortens the block here.
        ERR_ParamPackList(text, &block, args != nullptr ? args : &empty, false);
    } else {
        ERR_ParamPackRaw(&block, args);
    }
    return F_ParamErrorNew(code, &block);
}

// For callers that have packed the values themselves; a null block is stored as all zeros.
u16 ERR_ParamErrorCreateBlock(u16 code, const ERR_ParamBlock* block) {
    if (code < ERR_PARAM_ENTRIES) return code;
    return F_ParamErrorNew(code, block);
}

// Each call needs a matching ERR_ParamErrorUnreserve, or the entry is never recycled and the table
// can fill up.
void ERR_ParamErrorReserve(u16 handle) {
    if (!F_IsHandle(handle)) return;
    F_Lock lock;
    u16& count = ERR_ParamTable.entries[handle].ref_count;
    // Stops at 65535, since wrapping to 0 would make a reserved entry look free.
    if (count < 0xFFFF) ++count;
}

void ERR_ParamErrorUnreserve(u16 handle) {
    if (!F_IsHandle(handle)) return;
    F_Lock lock;
    u16& count = ERR_ParamTable.entries[handle].ref_count;
    // Reaching 0 only permits reuse; code, text and block stay readable until F_ParamErrorNew
    // picks the entry again.
    if (count > 0) --count;
}

u16 ERR_ParamErrorCodeGet(u16 code) {
    return F_IsHandle(code) ? ERR_ParamTable.entries[code].base_code : code;
}

u32 ERR_ParamErrorTimeGet(u16 handle) { return F_IsHandle(handle) ? ERR_ParamTable.entries[handle].created : 0; }

// Replaces a handle by its base code and copies its block. With false both are left unchanged, so
// callers can pass an ordinary code and go on using it.
bool ERR_ParamErrorResolve(u16* code, ERR_ParamBlock* block) {
    if (code == nullptr || !F_HandleInUse(*code)) return false;
    const ERR_ParamErrorEntry& e = ERR_ParamTable.entries[*code];
    if (block != nullptr) *block = e.block;
    *code = e.base_code;
    return true;
}

u16 ERR_ParamErrorRefCountGet(u16 handle) {
    return F_IsHandle(handle) ? ERR_ParamTable.entries[handle].ref_count : 0;
}

u16 ERR_ParamErrorLastHandleGet(void) { return ERR_ParamTable.last_handle; }

// ---- Print buffer ------------------------------------------------------------------------

char* ERR_PrintBuffer = nullptr;
u32 ERR_PrintBufferSize = 0;
// While its impl is null, F_PrintBufferTake falls back to the caller's local buffer. Once set up,
// the semaphore must be held to use or replace the print buffer.
NU_SEMAPHORE ERR_PrintSemaphore;

namespace {

// Takes the print buffer for a text needing about `need` bytes: grows it to
// `grow` bytes when it is smaller than `need`. Answers the buffer and its size
// through the outputs; `local` stands in while the subsystem is not set up.
void F_PrintBufferTake(const char* owner, u32 need, u32 grow, char* local, u32 local_size, char** buffer, u32* size) {
    if (ERR_PrintBuffer == nullptr || ERR_PrintSemaphore.impl == nullptr) {
        *buffer = local;
        *size = local_size;
        return;
    }
    const STATUS taken = NU_Obtain_Semaphore(&ERR_PrintSemaphore, NU_SUSPEND);
    if (taken != NU_SUCCESS) ERR_FatalError(taken, 0, owner, "ERRAPI", __LINE__);
    if (ERR_PrintBufferSize < need) {
        UTL_BufferFree(ERR_PrintBuffer);
        // Cleared before allocating, so nobody finds the freed buffer; a task that arrives
        // meanwhile sees null and uses its local one.
        ERR_PrintBuffer = nullptr;
        void* fresh = nullptr;
        if (UTL_BufferFalloc(&fresh, grow, NU_NO_SUSPEND, 0xAA) != 0 || fresh == nullptr)
            ERR_FatalError(ERR_BUFFER_INVALID, 0, "Could not allocate buffer for error string", "ERRAPI", __LINE__);
        ERR_PrintBuffer = static_cast<char*>(fresh);
        ERR_PrintBufferSize = grow;
    }
    *buffer = ERR_PrintBuffer;
    *size = ERR_PrintBufferSize;
}

void F_PrintBufferGive(const char* owner, const char* buffer, const char* local) {
    // The local buffer was handed out without taking the semaphore, so there is nothing to
    // release.
    if (buffer == local) return;
    const STATUS released = NU_Release_Semaphore(&ERR_PrintSemaphore);
    if (released != NU_SUCCESS) ERR_FatalError(released, 0, owner, "ERRAPI", __LINE__);
}

u32 F_Length(const char* text) { return text != nullptr ? static_cast<u32>(std::strlen(text)) : 0; }

}  // namespace

void ERR_ErrorPrint(s32 code) {
    ERR_ParamBlock block{};
    u16 base = static_cast<u16>(code);
    u32 created = 0;
    // Negative codes are kept away from the handle test because their low 16 bits can look like a
    // handle: -65531 would become 5.
    if (code >= 0 && ERR_ParamErrorResolve(&base, &block)) created = ERR_ParamErrorTimeGet(static_cast<u16>(code));
    const char* text = nullptr;
    if (ERR_DescriptionGet(base, &text) != 0) text = nullptr;

    const u32 length = F_Length(text != nullptr ? text : F_NotFound);
    char local[ERR_PRINT_BUFFER_INITIAL];
    char* buffer = nullptr;
    u32 size = 0;
    // The length is that of the unformatted text, and the 50 spare bytes are for expanded values.
    // A text of 40 characters needs 90 bytes, and a smaller buffer is replaced by one of 115.
    F_PrintBufferTake("ERR_ErrorPrint", length + 50, length + 75, local, sizeof local, &buffer, &size);
    if (text != nullptr) UTL_SnprintfParamBlock(buffer, size, text, &block);
    else UTL_Snprintf(buffer, size, "%s", F_NotFound);
    const VBS_Code vcode = VBS_CUSTOMER | ERR_SUBSYSTEM_ID;
    VBS_Printf(vcode, "%5u %ld\n", static_cast<u32>(base), created);
    // Passed through "%s" so that a percent sign in the finished text is not taken as a
    // conversion.
    VBS_Printf(vcode, "%s", buffer);
    VBS_Printf(vcode, "\n");
    F_PrintBufferGive("ERR_ErrorPrint", buffer, local);
}

void ERR_ErrorMonitorPrint(s32 code, const char* label) {
    ERR_ErrorInfo info;
    const u16 status = ERR_ErrorInfoGet(code, &info);
    const char* text = (status == 0 && info.text != nullptr) ? info.text : nullptr;
    const char* shown_label = label != nullptr ? label : "No Info";

    const u32 length = F_Length(shown_label) + F_Length(info.group) + F_Length(text != nullptr ? text : F_NotFound);
    char local[ERR_PRINT_BUFFER_INITIAL * 2];
    char* buffer = nullptr;
    u32 size = 0;
    F_PrintBufferTake("ERR_ErrorMonitorPrint", length + 25, length + 50, local, sizeof local, &buffer, &size);
    int used = UTL_Snprintf(buffer, size, "%s: %lu\n  [%s:", shown_label, static_cast<u32>(info.code), info.group);
    if (used < 0) used = 0;
    // Without this test size - used would wrap to a huge unsigned limit when the header alone
    // fills the buffer.
    if (static_cast<u32>(used) < size) {
        if (text != nullptr) UTL_SnprintfParamBlock(buffer + used, size - used, text, &info.block);
        else UTL_Snprintf(buffer + used, size - used, "%s", F_NotFound);
    }
    // Measured afresh because the description may have been cut. The three bytes are the bracket,
    // the newline and the NUL: with size 100 the text may end at 97 at most, otherwise the closing
    // bracket is left out.
    const u32 end = F_Length(buffer);
    if (end + 3 <= size) std::memcpy(buffer + end, "]\n", 3);
    MON_StringPrint(buffer);
    F_PrintBufferGive("ERR_ErrorMonitorPrint", buffer, local);
}

// ---- Unsolicited reports -----------------------------------------------------------------------

void ERR_UnsolicitedHookSet(ERR_UnsolicitedHook routine) { F_UnsolicitedHook = routine; }

// Expects a base code, not a handle; ERR_UnsolicitedReportList resolves handles before calling it.
void ERR_UnsolicitedTextBuild(u16 code, ERR_ErrorClass err_class, const ERR_ParamBlock* block, char* out,
                              std::size_t out_size) {
    if (out == nullptr || out_size == 0) return;
    // The monitor's string buffer: 180 bytes, at most 179 characters.
    char formatted[180];
    const char* text = nullptr;
    if (ERR_DescriptionGet(code, &text) != 0 || text == nullptr) {
        std::strcpy(formatted, F_Unknown);
    } else if (std::strlen(text) >= sizeof formatted) {
        // Decided on the raw text before its values are filled in: 179 characters still fit, 180
        // do not.
        std::strcpy(formatted, "Too long to display!");
    } else {
        const ERR_ParamBlock zero{};
        UTL_SnprintfParamBlock(formatted, sizeof formatted, text, block != nullptr ? block : &zero);
    }
    const char* group = nullptr;
    if (ERR_GroupNameGet(code, &group) != 0 || group == nullptr) group = F_Unknown;
    UTL_Snprintf(out, static_cast<u32>(out_size), "*** Unsolicited Message %u %s \n\t[%s:%s]\n", static_cast<u32>(code),
                 ERR_ClassNameGet(err_class), group, formatted);
}

u16 ERR_UnsolicitedReportList(u16 code, ERR_ErrorClass err_class, const ERR_ArgList* args) {
    ERR_ParamBlock block{};
    u16 base = code;
    // A handle brings its own packed values and args are ignored; only a plain code has its
    // arguments packed here, and args must then not be null if the code has a text.
    if (!ERR_ParamErrorResolve(&base, &block)) {
        const char* text = nullptr;
        if (ERR_DescriptionGet(code, &text) == 0 && text != nullptr) ERR_ParamPack(text, &block, args);
    }
    const char* text = nullptr;
    ERR_ErrorClass table_class = ERR_CLASS_UNDEFINED;
    // Has to come before the log-only test below, so that a class taken from the table can also
    // keep the message off the monitor.
    if (ERR_DescriptionLookup(base, &text, &table_class) == 0 && err_class == ERR_CLASS_FROM_TABLE)
        err_class = table_class;

    if (err_class != ERR_CLASS_LOG_ONLY) {
        char line[ERR_UNSOLICITED_TEXT_SIZE];
        ERR_UnsolicitedTextBuild(base, err_class, &block, line, sizeof line);
        MON_StringPrint(line);
    }
    // Copied once so that the test and the call use the same pointer even if the hook is changed
    // in between.
    const ERR_UnsolicitedHook hook = F_UnsolicitedHook;
    return hook != nullptr ? hook(base, err_class, &block) : 0;
}
