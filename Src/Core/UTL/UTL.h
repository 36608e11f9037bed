// Public interface of the UTL module: the firmware's formatting engine (with
// the fixed-point "%y"), parameter blocks, buffers from the system memory pool,
// length-prefixed strings, generic lists with a selectable lock, numeric
// routines and the pressure-sensor unit conversions.
#pragma once
#include <cstdarg>

#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"

#define UTL_SUBSYSTEM_ID 11

// ---- Status codes (subsystem 11) ---------------------------------------------
#define UTL_NO_HISTORY 34101             // no saved records in history table
#define UTL_INVALID_PARAMETER 34102      // invalid parameter
#define UTL_PIPE_HANDLE_INVALID 34103
#define UTL_PIPE_FULL 34104
#define UTL_PIPE_EMPTY 34105
#define UTL_PIPE_CREATE_FAILED 34106
#define UTL_PIPE_DELETE_FAILED 34107
#define UTL_LIST_END 34108               // reached the end of a linear list
#define UTL_ALLOC_FAILURE 34109
#define UTL_PIPE_NOT_REGISTERED 34110
#define UTL_PIPE_OPENED 34111
#define UTL_PIPE_CONNECTING 34112
#define UTL_PIPE_NOT_CONNECTED 34113
#define UTL_PIPE_CONNECT_FAILED 34114
#define UTL_PIPE_DEST_INVALID 34115
#define UTL_PIPE_SOURCE_INVALID 34116
#define UTL_PIPE_NAME_TOO_SMALL 34117
#define UTL_PIPE_READ_FAILED 34118
#define UTL_PIPE_TOO_MUCH_DATA 34119
#define UTL_LIST_NO_INDEX_SEARCH 34120   // index search refused in interrupt-lock mode
#define UTL_CONVERSION_FAILED 34121
#define UTL_QUEUE_NO_DATA 34122
#define UTL_IIC_READ_FAILED 34123
#define UTL_IIC_WRITE_FAILED 34124
#define UTL_FIXED_QUEUE_FULL 34125
#define UTL_FIXED_QUEUE_EMPTY 34126
#define UTL_INVALID_FORMAT_TYPE 34127
#define UTL_INVALID_UNITS 34128

// ---- Parameter blocks ------------------------------------------------------------
// A parameter block holds the arguments of a text's conversions, packed in the
// order of the conversions. Its capacity is counted in "block bytes": 32 of them.
// Packing rule, scanning the text left to right:
//   "%%" takes nothing; a '*' width or precision takes 4;
//   d i o u x X take 2 when qualified with 'h', else 4;
//   e E f g G take 8 (a double);
//   c n p s y take 4; any other conversion character takes nothing.
// A directive is read as the engine reads it: flags, width, precision, 'h'/'l'
// letters, then the conversion character.
// A value whose block bytes would pass the 32nd does not fit.
//
// Storage: pointers are 8 bytes on this host, so a value's storage lies at twice
// its block offset and has twice its block room; the block occupies 64 bytes of
// memory while the 32-byte rule (how many conversions fit) stays as it was.
//   2-block-byte value (h)  -> u16 at storage offset 2*off (room 4)
//   4-block-byte value      -> u32 (integers, %y, %c) or a full pointer (%s %p %n)
//                              at storage offset 2*off (room 8)
//   8-block-byte value      -> double at storage offset 2*off (room 16)
// Whole blocks are copied with memcpy / assignment; they never leave the process
// in this form (anything that sends a block elsewhere walks it by the rule).
#define UTL_PARAM_BLOCK_SIZE 32     // capacity in block bytes (the caller-visible rule)
#define UTL_PARAM_BLOCK_STORAGE 64  // bytes of memory a block occupies
struct UTL_ParamBlock {
    u8 bytes[UTL_PARAM_BLOCK_STORAGE];
};

// Kind of value one conversion of the rule takes.
enum UTL_ParamKind : u8 {
    UTL_PARAM_NONE = 0,    // the conversion takes nothing
    UTL_PARAM_SHORT = 1,   // 2 block bytes: 16-bit integer ('h' qualified d i o u x X)
    UTL_PARAM_WORD = 2,    // 4 block bytes: 32-bit integer, %y, %c, '*' width/precision
    UTL_PARAM_POINTER = 3, // 4 block bytes: %s %p %n (stored pointer-sized)
    UTL_PARAM_DOUBLE = 4,  // 8 block bytes: e E f g G
};
// Block bytes a kind takes (0, 2, 4, 4, 8).
u32 UTL_ParamKindSize(UTL_ParamKind kind);

// Kind a conversion letter takes (short_qualifier: an 'h' was given).
UTL_ParamKind UTL_ParamKindOf(char conversion, bool short_qualifier);

// Walks a text one packed value at a time, left to right:
//   UTL_ParamWalker w; UTL_ParamWalkStart(&w, text);
//   while ((kind = UTL_ParamWalkNext(&w)) != UTL_PARAM_NONE) ...
// A '*' width or precision is returned as its own UTL_PARAM_WORD value, ahead
// of its conversion's value. UTL_PARAM_NONE at the end of the text.
struct UTL_ParamWalker {
    const char* cursor;             // after the value handed out last
    UTL_ParamKind pending[3];       // values of the current directive: '*', '*', conversion
    const char* pending_at[3];
    u8 pending_count;
    u8 pending_next;
};
void UTL_ParamWalkStart(UTL_ParamWalker* walker, const char* text);
UTL_ParamKind UTL_ParamWalkNext(UTL_ParamWalker* walker);

// The same walk kept in a bare cursor: *cursor starts at the text and is left
// after the value handed out (after its '*' or its conversion letter, so
// (*cursor)[-1] names it). A '*' value leaves the cursor inside its directive; the
// next call on the same thread with that cursor resumes there.
UTL_ParamKind UTL_ParamNext(const char** cursor);

// Stores/reads one value at a block offset (in block bytes). No bounds check
// beyond the storage; callers check offset + UTL_ParamKindSize(kind) <= 32.
void UTL_ParamBlockPutWord(UTL_ParamBlock* block, u32 offset, u32 value);
void UTL_ParamBlockPutShort(UTL_ParamBlock* block, u32 offset, u16 value);
void UTL_ParamBlockPutPointer(UTL_ParamBlock* block, u32 offset, const void* value);
void UTL_ParamBlockPutDouble(UTL_ParamBlock* block, u32 offset, double value);
u32 UTL_ParamBlockGetWord(const UTL_ParamBlock* block, u32 offset);
u16 UTL_ParamBlockGetShort(const UTL_ParamBlock* block, u32 offset);
void* UTL_ParamBlockGetPointer(const UTL_ParamBlock* block, u32 offset);
double UTL_ParamBlockGetDouble(const UTL_ParamBlock* block, u32 offset);

// Packs the arguments of `format`'s conversions into a zeroed block by the rule
// above, each value fetched from `args` by its kind (integers as 32-bit int,
// pointers as pointers, doubles as double). Answers 0, or 33906 when a value
// would pass the 32nd block byte (the block then holds the values that fit);
// the caller decides what an overflow means (the error registry makes it fatal).
// *used (optional) receives the block bytes taken.
u16 UTL_ParamBlockPack(const char* format, UTL_ParamBlock* block, va_list* args, u32* used);
u16 UTL_ParamBlockPackArgs(const char* format, UTL_ParamBlock* block, u32* used, ...);

// ---- Formatting engine --------------------------------------------------------------
// Callback receiving each produced character; a negative answer stops the engine.
typedef int (*UTL_PutCharFn)(int character, void* argument);

// The engine. Values come from `block` when it is given, else from `args`.
// With `args`, integer conversions fetch a 32-bit value (callers pass u32/s32;
// an "h" value is one int slot, sign-extended from 16 bits), "s", "p" and "n"
// fetch a pointer. "p" prints the pointer's full value in upper-case hex.
// Returns the characters produced, or -1 when the callback refused one.
int UTL_Format(UTL_PutCharFn put, void* argument, const char* format, va_list* args, const UTL_ParamBlock* block);
int UTL_FormatArgs(UTL_PutCharFn put, void* argument, const char* format, va_list args);
int UTL_FormatBlock(UTL_PutCharFn put, void* argument, const char* format, const UTL_ParamBlock* block);
// Stores the character at **buffer_pointer and advances it; returns the character.
int UTL_FormatPutChar(int character, void* buffer_pointer);

// Into a caller's buffer, then a terminating zero; result: characters produced.
// The buffer must hold the whole output (a single conversion never gives more
// than 149 characters). The *n variants bound the output (size includes the
// terminator; output beyond it is dropped, the count is still the full count).
int UTL_Sprintf(char* buffer, const char* format, ...);
int UTL_Vsprintf(char* buffer, const char* format, va_list args);
int UTL_SprintfParamBlock(char* buffer, const char* format, const UTL_ParamBlock* block);
int UTL_Snprintf(char* buffer, u32 size, const char* format, ...);
int UTL_Vsnprintf(char* buffer, u32 size, const char* format, va_list args);
int UTL_SnprintfParamBlock(char* buffer, u32 size, const char* format, const UTL_ParamBlock* block);

// Digits of `value` in `base` (2-36), at least one, left-padded with '0' to
// min_digits; returns buffer.
char* UTL_UnsignedToText(u32 value, char* buffer, u32 base, u32 min_digits);

// Value display kinds of the I/O point display.
#define UTL_VALUE_U32 1     // "%lu"
#define UTL_VALUE_S32 2     // "%li"
#define UTL_VALUE_FIXED 3   // "%y"
#define UTL_VALUE_DOUBLE 4  // "%.3f" (C library)
u16 UTL_ValueFormat(const void* value, u32 kind, char* buffer);

// Conversions in a format: each '%' counts once, "%%" nothing; null gives 0.
u32 UTL_FormatConversionCount(const char* format);

// Length-prefixed string: length byte (string length cut to 255) and the
// characters; returns the position after the last character written.
u8* UTL_CountedStringCopy(u8* destination, const char* text);

// ---- Buffers from "SYSMEM" ---------------------------------------------------------
// suspend: NU_NO_SUSPEND, NU_SUSPEND or ticks. A kernel failure is a fatal
// firmware error; the result is otherwise 0.
u16 UTL_BufferAlloc(void** result, u32 size, UNSIGNED suspend);
u16 UTL_BufferFalloc(void** result, u32 size, UNSIGNED suspend, u8 fill);
u16 UTL_BufferFree(void* buffer);

// ---- Lists ------------------------------------------------------------------------
#define UTL_LIST_SINGLE_LINEAR 0
#define UTL_LIST_DOUBLE_LINEAR 1
#define UTL_LIST_SINGLE_CIRCULAR 2
#define UTL_LIST_DOUBLE_CIRCULAR 3

#define UTL_LOCK_NONE 0
#define UTL_LOCK_CRITICAL_SECTION 1  // host critical section (host threads)
#define UTL_LOCK_SEMAPHORE 2         // kernel semaphore "UTL%04u" (tasks)
#define UTL_LOCK_INTERRUPT 3         // interrupts held off

#define UTL_INSERT_BEFORE 0
#define UTL_INSERT_AFTER 1

// A node's first word is its next pointer; for doubly linked types the second
// word is its previous pointer; the rest belongs to the user.
struct UTL_ListNode {
    UTL_ListNode* next;
    UTL_ListNode* previous;  // doubly linked types only
};

struct UTL_List;  // allocated from SYSMEM by UTL_ListCreate, owned by its creator

u16 UTL_ListCreate(u32 type, u32 lock_mode, UTL_List** list);
u16 UTL_ListInsert(UTL_List* list, void* node, u32 where);
u16 UTL_ListNext(UTL_List* list, void** node);
u16 UTL_ListPrevious(UTL_List* list, void** node);
u16 UTL_ListCurrentGet(UTL_List* list, void** node);
u16 UTL_ListIndexSet(UTL_List* list, u32 index, void** node);
u16 UTL_ListInfoGet(UTL_List* list, u32* type, u32* count, u32* index);
// First node (nullptr when empty) and the kernel name of a mode-2 list's
// semaphore ("" for other modes); for displays and tests.
void* UTL_ListFirstGet(UTL_List* list);
const char* UTL_ListLockNameGet(UTL_List* list);

// ---- Pressure units ---------------------------------------------------------------
// The shared unit names, compared by content (a closed set).
extern const char UTL_UnitKpa[];        // "kPa"        kind 0
extern const char UTL_UnitPsi[];        // "PSI"        kind 1
extern const char UTL_UnitMmHg[];       // "mm HG"      kind 2
extern const char UTL_UnitInchesHg[];   // "inches HG"  kind 3
extern const char UTL_UnitInchesH2o[];  // "inches H2O" kind 4
#define UTL_UNITS_KPA 0
#define UTL_UNITS_PSI 1
#define UTL_UNITS_MMHG 2
#define UTL_UNITS_INCHES_HG 3
#define UTL_UNITS_INCHES_H2O 4
#define UTL_UNITS_COUNTS 5

u16 UTL_PressureUnitLookup(const char* unit_name, u32* kind);
u16 UTL_VacuumCountsToUnits(u32 kind, u16 counts, double* value);
u16 UTL_PressureCountsToUnits(u32 kind, u16 counts, double* value);
u16 UTL_VacuumUnitsToCounts(u32 kind, double value, s16* counts);
u16 UTL_PressureUnitsToCounts(u32 kind, double value, s16* counts);

// I/O point conversion routines. Bit 31 of *format set: *value -> *counts;
// clear: *counts -> *value. Low byte of *format: 4 ("%.3f"), 0 becomes 4,
// others give 34127. A null or empty *unit_name becomes "kPa".
#define UTL_CONVERT_TO_COUNTS 0x80000000u
#define UTL_DISPLAY_DOUBLE 4
u16 UTL_DrumVacuumConvert(void* counts, double* value, u32* format, const char** unit_name);
u16 UTL_SystemPressureConvert(void* counts, double* value, u32* format, const char** unit_name);

// ---- Numeric routines ---------------------------------------------------------------
double UTL_DoubleAbs(double x);
double UTL_DoubleSign(double x);  // 1.0 when x >= 0, else -1.0
double UTL_DoubleMin(double a, double b);
double UTL_DoubleMax(double a, double b);

// ---- Start-up and the UTL command block -------------------------------------------------
void UTL_Initialize(void);
// Guards the list of named-pipe links.
NU_SEMAPHORE* UTL_SemaphoreGet(void);

// The UTL command block ("log" and "ntpipe" trees). Its handlers only forward
// to the hook slots below, which the event log and the named-pipe link fill.
void UTL_CmdRegister(void);

// Hook slots. A hook has the monitor's handler signature (MOP_CmdHandler).
typedef int (*UTL_CmdHook)(s32 context);
#define UTL_LOG_CMD_HOOKS 18
void UTL_PipeCmdHookSet(UTL_CmdHook hook);                         // "ntpipe status"
void UTL_LogCmdHooksSet(const UTL_CmdHook hooks[UTL_LOG_CMD_HOOKS]);  // the 18 "log" handlers
UTL_CmdHook UTL_PipeCmdHookGet(void);
UTL_CmdHook UTL_LogCmdHookGet(u32 index);
// Availability predicates of the two trees (MOP_AvailabilityFn): 0 with the
// reason "NT Pipes are not used" / "Event logging is unavailable" while the
// hook slot is empty.
u32 UTL_PipeCmdAvailable(UNSIGNED* word);
u32 UTL_LogCmdAvailable(UNSIGNED* word);

// Event log (not part of this module's build yet).
void UTL_LogInitialize(const char* build_date_time);
