// Public interface of the error subsystem (ERR): error registry, parameterized
// errors, unsolicited reports and the fatal path.
//
// Status codes (ERR_ErrorCode, u16): 0 success; 1 to 99 a parameterized-error
// handle; 33000 + 100 * subsystem id + n a static error described by that
// subsystem's registered table. Negative kernel statuses only travel as s32
// into the fatal path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Core/UTL/UTL.h"
#include "Platform/Types.h"

typedef u16 ERR_ErrorCode;
typedef u32 ERR_ErrorClass;

#define ERR_SUBSYSTEM_ID 9

// Error classes. ERR_CLASS_FROM_TABLE is only meaningful for ERR_UnsolicitedReport.
#define ERR_CLASS_UNDEFINED 0
#define ERR_CLASS_NO_ERROR 1
#define ERR_CLASS_OPERATOR 2
#define ERR_CLASS_RECOVERABLE 3
#define ERR_CLASS_WARNING 4
#define ERR_CLASS_INFORMATIONAL 5
#define ERR_CLASS_LOG_ONLY 6
#define ERR_CLASS_FATAL 7
#define ERR_CLASS_FROM_TABLE 9

// The error subsystem's own codes (group "ERR").
#define ERR_DESCRIPTION_NOT_FOUND 33900
#define ERR_TOO_MANY_GROUPS 33901
#define ERR_NO_DESCRIPTOR_PARTITIONS 33903
#define ERR_TEST_ERROR 33904
#define ERR_GROUP_INVALID 33905
#define ERR_PARAM_OVERFLOW 33906
#define ERR_INTEGRITY_FAILURE 33907
#define ERR_PARAM_TABLE_FULL 33908
#define ERR_BUFFER_OVERRUN 33909
#define ERR_BUFFER_INVALID 33910

// Restart types of the fatal path.
#define ERR_RESTART_FIRMWARE 0
#define ERR_RESTART_BOOT 1
#define ERR_RESTART_BBR 2
#define ERR_RESTART_HANG 3

#define ERR_REGISTRY_SIZE 150        // one entry per subsystem id 0..149
#define ERR_PARAM_ENTRIES 100        // handles 1..99; entry 0 is never handed out
#define ERR_PARAM_BLOCK_SIZE 32      // capacity in block bytes
#define ERR_BOOT_ERRORS_MAX 16

// ---- Error tables --------------------------------------------------------
// One row of a subsystem's table; a table ends with a row whose code is 0.
// The text is a format that may hold conversions (including "%y").
struct ERR_ErrorListEntry {
    u16 code;
    const char* text;
    ERR_ErrorClass err_class;
};
typedef ERR_ErrorListEntry ERR_ErrorList;

// ---- Parameter block -----------------------------------------------------
// The arguments of an error text's conversions, packed in conversion order by
// the rule of Core/UTL/UTL.h (UTL_ParamNext): "%%" nothing, '*' 4, h-qualified
// integers 2, other integers, c, n, p, s and y 4, e E f g G 8 block bytes.
// At most 32 block bytes fit, so eight 4-byte conversions fill a block and a
// ninth is the fatal error 33906.
//
// 64-bit choice: the block is UTL_ParamBlock, whose storage is widened (each
// value lives at twice its block offset with twice its room), so "%s", "%p"
// and "%n" keep full host pointers while the count of what fits stays that of
// the 32-byte block. Blocks are copied whole by assignment.
typedef UTL_ParamBlock ERR_ParamBlock;

// One typed argument of a parameterized error or unsolicited report. Built
// implicitly from integers, enums, floating values and pointers, so that a
// packer only ever reads arguments that were really passed.
struct ERR_Arg {
    enum Kind : u8 { NONE = 0, INTEGER = 1, FLOATING = 2, POINTER = 3 };
    Kind kind;
    union {
        u64 integer;  // signed values sign-extended
        double floating;
        const void* pointer;
    };

    constexpr ERR_Arg() : kind(NONE), integer(0) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    constexpr ERR_Arg(T v) : kind(INTEGER), integer(static_cast<u64>(static_cast<s64>(v))) {
        if constexpr (std::is_unsigned_v<T>) integer = static_cast<u64>(v);
    }
    template <typename T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
    constexpr ERR_Arg(T v) : ERR_Arg(static_cast<std::underlying_type_t<T>>(v)) {}
    template <typename T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
    constexpr ERR_Arg(T v) : kind(FLOATING), floating(static_cast<double>(v)) {}
    template <typename T>
    constexpr ERR_Arg(T* p) : kind(POINTER), pointer(static_cast<const void*>(p)) {}
    constexpr ERR_Arg(std::nullptr_t) : kind(POINTER), pointer(nullptr) {}
};

// A counted argument list (what "..." is in the C interface).
struct ERR_ArgList {
    const ERR_Arg* args;
    u32 count;
};

// Packs `args` into `block` (zeroed first) by the text's conversions. Each
// conversion (and each '*') consumes the next argument; a missing argument
// packs as 0 / null. An integer given for a string conversion packs as a
// null pointer. Overflow past 32 bytes is fatal 33906; a null list or block
// is fatal 33907.
void ERR_ParamPack(const char* text, ERR_ParamBlock* block, const ERR_ArgList* args);

// ---- Registry --------------------------------------------------------------
// 0, or 33901 when subsystem_id >= 150. Registering an id again replaces it.
u16 ERR_ErrorListAdd(u32 subsystem_id, const char* group_name, const ERR_ErrorListEntry* rows);
// 0 with both set; 33901 when the code's subsystem index is >= 150 (every
// code below 32901); 33900 when no table / no row.
u16 ERR_DescriptionLookup(s32 code, const char** text, ERR_ErrorClass* err_class);
u16 ERR_DescriptionGet(s32 code, const char** text);
// 0; 33901 (index >= 150); 33905 (no table registered for that subsystem).
u16 ERR_GroupNameGet(s32 code, const char** name);
// Class name of 0..7, "Unknown" for any other value.
const char* ERR_ClassNameGet(ERR_ErrorClass err_class);

struct ERR_ErrorInfo {
    u16 code;             // base code (a handle in use is resolved)
    const char* text;     // description (nullptr when none)
    const char* group;    // group name, "Unknown" when the lookup fails
    ERR_ErrorClass err_class;
    ERR_ParamBlock block;  // zero for a static code
};
// Returns the lookup's status (0 for a handle in use).
u16 ERR_ErrorInfoGet(s32 code, ERR_ErrorInfo* info);

// ---- Boot errors -------------------------------------------------------------
// Up to 16 codes raised while initialising; reported as warnings by "ERRTSK  "
// once scheduling starts. Further codes are dropped.
void ERR_BootErrorAdd(u16 code);
// The queued code at that position; 0 beyond the end.
u16 ERR_BootErrorGet(u32 index, u16* code);

// ---- Parameterized errors ----------------------------------------------------
void ERR_ParamErrorTableInit(void);
// Creates an entry from a static code with arguments for its text (packed by
// ERR_ParamPack's rule, cut at 32 bytes). A code of 0 or below 100 is returned
// unchanged. When all 99 entries are reserved: fatal 33908.
u16 ERR_ParamErrorCreateList(u16 code, const ERR_ArgList* args);
template <typename... A>
inline u16 ERR_ParamErrorCreate(u16 code, const A&... a) {
    const ERR_Arg list[] = {ERR_Arg(a)..., ERR_Arg()};
    const ERR_ArgList args{list, static_cast<u32>(sizeof...(A))};
    return ERR_ParamErrorCreateList(code, &args);
}
// The same with a prepared block (nullptr: no parameters).
u16 ERR_ParamErrorCreateBlock(u16 code, const ERR_ParamBlock* block);
// Reference count up (stops at 65535) / down (not below 0); values 0 and
// >= 100 are ignored.
void ERR_ParamErrorReserve(u16 handle);
void ERR_ParamErrorUnreserve(u16 handle);
// For a handle 1..99 its base code (0 when empty); other values unchanged.
u16 ERR_ParamErrorCodeGet(u16 code);
// Creation time in ticks; 0 outside 1..99.
u32 ERR_ParamErrorTimeGet(u16 handle);
// true when *code is a handle in use: copies its block and replaces *code by
// the base code. block may be nullptr.
bool ERR_ParamErrorResolve(u16* code, ERR_ParamBlock* block);
// Reference count of a handle (0 outside 1..99).
u16 ERR_ParamErrorRefCountGet(u16 handle);
// The last handle given out (0 before the first).
u16 ERR_ParamErrorLastHandleGet(void);

// ---- Printing ------------------------------------------------------------------
// Verbose output (customer level, subsystem 9): "%5u %ld\n", the text with
// parameters, "\n".
void ERR_ErrorPrint(s32 code);
// Monitor output: "%s: %lu\n  [%s:" label/code/group, the text, "]\n".
void ERR_ErrorMonitorPrint(s32 code, const char* label);

// ---- Unsolicited reports ---------------------------------------------------------
// Called with (code, class, block) for every unsolicited report; its status is
// the report's result.
typedef u16 (*ERR_UnsolicitedHook)(u16 code, ERR_ErrorClass err_class, const ERR_ParamBlock* block);
void ERR_UnsolicitedHookSet(ERR_UnsolicitedHook routine);  // nullptr removes it
// Prints "*** Unsolicited Message %u %s \n\t[%s:%s]\n" on the monitor (unless
// class 6 "Log Only") and calls the hook. class 9 takes the table's class.
// The arguments fill the code's text (ignored when code is a handle).
u16 ERR_UnsolicitedReportList(u16 code, ERR_ErrorClass err_class, const ERR_ArgList* args);
template <typename... A>
inline u16 ERR_UnsolicitedReport(u16 code, ERR_ErrorClass err_class, const A&... a) {
    const ERR_Arg list[] = {ERR_Arg(a)..., ERR_Arg()};
    const ERR_ArgList args{list, static_cast<u32>(sizeof...(A))};
    return ERR_UnsolicitedReportList(code, err_class, &args);
}
// The text the monitor receives for an unsolicited report (the same rules),
// written into out (at least ERR_UNSOLICITED_TEXT_SIZE bytes); used by the
// report itself and by tests.
#define ERR_UNSOLICITED_TEXT_SIZE 512
void ERR_UnsolicitedTextBuild(u16 code, ERR_ErrorClass err_class, const ERR_ParamBlock* block, char* out,
                              std::size_t out_size);

// ---- Listings --------------------------------------------------------------------
// Lays an error text out for a listing: conversions replaced by "<int>",
// "<uint>", ... when placeholders is non-zero; a backslash ends the first
// line; a first line reaching `width` is cut at its last blank. Both outputs
// are bounded by their sizes (NUL included). 1 when a second line was made.
u8 ERR_TextLayout(const char* text, char* first_line, std::size_t first_size, char* second_line,
                  std::size_t second_size, u32 width, u8 placeholders);

// ---- Start-up ----------------------------------------------------------------------
void ERR_Initialize(void);

// ---- Fatal path ----------------------------------------------------------------------
// The must-not-fail report; never returns. code: firmware status, parameterized
// error handle or (negative) kernel status. type: 0 restart, 1 boot mode,
// 2 BBR mode, 3 hang.
//
// In this build the report goes to standard error (there is no message box)
// and the process ends with exit status ERR_FATAL_EXIT_STATUS for types 0,
// 1, 2 and any unknown type; type 3 ("Hanging") never ends the process.
#define ERR_FATAL_EXIT_STATUS 3
#define ERR_FATAL_TEXT_MAX 79  // caller's text plus ", File=%s Line=%u"
#define ERR_FATAL_REPORT_SIZE 512
[[noreturn]] void ERR_FatalError(s32 code, u32 type, const char* text, const char* file, u32 line);
[[noreturn]] void ERR_FirmwareErrorReport(s32 code, u32 type, const char* text);
// Prints text straight to the console, then halts with the fixed report
// "\r\nRESTARTING FIRMWARE...\r\n" (code 0, type 0). Used by fatal interrupts.
[[noreturn]] void ERR_RestartWithMessage(const char* text);

// Builders of the fatal path, without side effects (also used by tests):
// the caller's text with its file/line suffix (at most 79 characters) ...
void ERR_FatalTextBuild(const char* text, const char* file, u32 line, char* out, std::size_t out_size);
// ... and the three-line report; *effective_type receives the restart type
// actually used (type 0 becomes 1 while initialising).
void ERR_FatalReportBuild(s32 code, u32 type, const char* text, char* out, std::size_t out_size,
                          u32* effective_type);

// Must-not-fail checks at call sites; `file` is the module's file name, e.g. "MSGAPI".
#define ERR_NOFAIL(status, file)                                                        \
    do {                                                                                \
        const unsigned err_nofail_status_ = static_cast<unsigned>(status);             \
        if (err_nofail_status_ != 0)                                                    \
            ERR_FatalError(static_cast<s32>(err_nofail_status_), 0, "ERR_NOFAIL()", (file), __LINE__); \
    } while (0)
#define ERR_NUC_NOFAIL(status, file)                                                    \
    do {                                                                                \
        const int err_nuc_nofail_status_ = static_cast<int>(status);                   \
        if (err_nuc_nofail_status_ != 0)                                                \
            ERR_FatalError(err_nuc_nofail_status_, 0, "ERR_NUC_NOFAIL()", (file), __LINE__); \
    } while (0)
