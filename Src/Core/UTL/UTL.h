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

// Indexes of the 18 "log" hook slots (the handler records of the "log" tree;
// "log disp" and its optional arguments share one slot).
#define UTL_LOG_HOOK_STATUS 0
#define UTL_LOG_HOOK_CLEAR 1
#define UTL_LOG_HOOK_DISP 2
#define UTL_LOG_HOOK_MARK 3
#define UTL_LOG_HOOK_MARK_ID 4
#define UTL_LOG_HOOK_MASK 5
#define UTL_LOG_HOOK_MASK_FMASK 6
#define UTL_LOG_HOOK_MASK_EMASK 7
#define UTL_LOG_HOOK_SOURCE 8
#define UTL_LOG_HOOK_SOURCE_DISABLE_ALL 9
#define UTL_LOG_HOOK_SOURCE_DISABLE_LABEL 10
#define UTL_LOG_HOOK_SOURCE_ENABLE_ALL 11
#define UTL_LOG_HOOK_SOURCE_ENABLE_LABEL 12
#define UTL_LOG_HOOK_START 13
#define UTL_LOG_HOOK_START_COUNT 14
#define UTL_LOG_HOOK_START_FULL 15
#define UTL_LOG_HOOK_STOP 16
#define UTL_LOG_HOOK_STOP_COUNT 17

// ---- Event log (UTLLOG) -----------------------------------------------------------------
// Time-stamped events in a ring inside one caller-supplied area that also holds
// the source labels and a build stamp. The area's bytes (packed, little-endian):
//   0        u32 header magic 0x42696720
//   4        u16 write count (number of the next entry; wraps at 65536)
//   6        15 x L label slots: 14 name characters (zero-padded), enable byte
//   6+15L    26 x E entries: u32 us time, u32 descriptor reference (0 = never
//            written), u16 label, 4 x u32 data
//   6+15L+26E  24-byte build stamp, 30+15L+26E  u32 trailer magic 0x5f3a1b00
// The descriptor reference is the descriptor's signed 32-bit distance from an
// anchor inside the firmware image: event descriptors must be static objects
// of the program (an event whose descriptor lies elsewhere is not recorded).
#define UTL_LOG_HEADER_MAGIC 0x42696720u
#define UTL_LOG_TRAILER_MAGIC 0x5f3a1b00u
#define UTL_LOG_LABEL_SIZE 15
#define UTL_LOG_LABEL_NAME 14
#define UTL_LOG_ENTRY_SIZE 26
#define UTL_LOG_STAMP_SIZE 24
// Bytes the area must have (and a fresh set-up clears).
#define UTL_LOG_AREA_SIZE(labels, entries) (15u * (labels) + 26u * (entries) + 36u)
// What the application start-up hands over.
#define UTL_LOG_LABELS 400
#define UTL_LOG_ENTRIES 8192

struct UTL_LogFamily {
    const char* name;
    u32 bits;
};

struct UTL_LogEventDef {
    const char* name;
    const UTL_LogFamily* family;
    u32 bits;
    const char* data_format[4];  // printf formats of data words 0-3; null: not shown
};

// Built-in family "Log" and its events "START", "STOP", "MARK".
extern const UTL_LogFamily UTL_LogFamilyLog;
extern const UTL_LogEventDef UTL_LogEventStart;
extern const UTL_LogEventDef UTL_LogEventStop;
extern const UTL_LogEventDef UTL_LogEventMark;

// Set-up (once, before any task runs): keeps an area written by the same build
// (both magics present, same build stamp over 24 characters), otherwise clears
// it. entries must be a power of two. Registers " " (index 0) and "User",
// leaves logging off and installs the "log" command handlers.
void UTL_LogInitialize(void* area, u16 label_capacity, u16 entry_capacity, const char* build_stamp);
// Index of a label, registered (enabled) when new; compared on the first 14
// characters; an empty text is index 0. A full table is a fatal error.
u16 UTL_LogLabelRegister(const char* label, u16* index);
// Records one event when logging is on, the masks pass and the label is
// enabled. Never waits; callable from any task, HISR or timer routine.
void UTL_LogEvent(const UTL_LogEventDef* event, u16 label, u32 data0, u32 data1, u32 data2, u32 data3);
// Walks the entries of one label, oldest first. Start with *cursor 0; a
// cursor back at 0 means no further entry (outputs untouched). Each output
// may be null; *time_ms counts from the oldest slot and keeps growing across
// a wrap of the microsecond clock.
void UTL_LogEntryNext(u16 label, u32* cursor, const UTL_LogEventDef** event, u32* data0, u32* data1, u32* data2,
                      u32* data3, u32* time_ms);
u16 UTL_LogStart(u32 count, u16 label);  // count 0: no limit
u16 UTL_LogStop(u32 count, u16 label);   // count 0: now, else after count more events
u16 UTL_LogMark(u32 number, u16 label);
u16 UTL_LogClear(void);
u16 UTL_LogMasksSet(u32 family_mask, u32 event_mask);  // 0 leaves a mask unchanged
u16 UTL_LogMasksGet(u32* family_mask, u32* event_mask);
u32 UTL_LogEntriesUsed(void);
u32 UTL_LogCapacityGet(void);
// Count for "log start full": the free slots less the START and STOP entries;
// a log with no such room captures one whole ring of new entries (E - 2).
u32 UTL_LogFullCountGet(void);
// Labels after "User" only; answer 1 when a label was changed, else 0.
u16 UTL_LogLabelEnableByName(const char* label, u8 enable);
u16 UTL_LogLabelEnableByIndex(u16 index, u8 enable);
void UTL_LogLabelEnableAll(u8 enable);
// Reading the control state and the labels (displays, tests).
u8 UTL_LogEnabledGet(void);
u32 UTL_LogCountdownGet(void);
u16 UTL_LogUserLabelGet(void);
// The label's name (NUL-terminated copy, 15 bytes) and enable byte; 34102 for
// a free or out-of-range slot.
u16 UTL_LogLabelGet(u16 index, char* name, u8* enable);

// Command output, one line per call of the print routine.
typedef void (*UTL_LogPrintFn)(const char* text);
#define UTL_LOG_TIME_ABSOLUTE 0
#define UTL_LOG_TIME_RELATIVE 1
#define UTL_LOG_TIME_DIFFERENTIAL 2
#define UTL_LOG_UNIT_US 0
#define UTL_LOG_UNIT_MS 1
#define UTL_LOG_UNIT_S 2
#define UTL_LOG_UNIT_M 3
void UTL_LogStatusPrint(UTL_LogPrintFn print);
// Stops logging, then lists every entry that passes the two masks.
void UTL_LogListPrint(u32 family_mask, u32 event_mask, UTL_LogPrintFn print, u32 time_mode, u32 time_unit);
void UTL_LogSourcesPrint(UTL_LogPrintFn print);

// History table (150 records) read by the monitor's "history" commands.
#define UTL_HISTORY_RECORDS 150
void UTL_HistoryEnable(void);
void UTL_HistoryDisable(void);
void UTL_HistoryEnableGet(u8* enabled);
// Saves a record (file name kept by reference, the running task's name, the
// type cut to 4 characters, the line, the microsecond time) while history
// logging is on; the oldest record gives way when the table is full.
void UTL_HistoryRecord(const char* file_name, const char* type, u32 line);
// Takes out the oldest record: task_name needs 9 bytes, type 5. 34101 when
// none is saved.
u16 UTL_HistoryNext(const char** file_name, char* task_name, char* type, u32* line, u32* time_us);

// ---- Named-pipe link (UTLPIPE) -----------------------------------------------------------
// A bidirectional, unframed byte stream between two named ends on this
// computer. The host has no Windows named pipes: a link is a Unix-domain
// stream socket. The pipe name "\\<computer>\pipe\<a>_<b>" becomes the socket
// path "<computer>/pipe/<a>_<b>", the computer "." being the working
// directory: the firmware's own end is "./pipe/ZUL_WS-ASCII" when it serves,
// and it connects to "./pipe/WS-ASCII_ZUL" when its peer serves. The
// directory "pipe" is private (mode 0700, owned by the process's user), each
// socket has mode 0600, and a peer of another user is refused.
// A link first tries its peer's end as a client (ends (destination, source)),
// and otherwise serves its own end (ends (source, destination)) and waits
// for the peer. A broken link connects again; a failed connection is retried
// every UTL_PIPE_RETRY_MS. Received bytes go, in order, to the receive
// callback on the link's own host thread (not a task: it may only raise
// interrupts or call kernel services that never wait).
#define UTL_PIPE_STATE_CONNECTED 1
#define UTL_PIPE_STATE_CONNECTING 2
#define UTL_PIPE_STATE_NOT_CONNECTED 3
#define UTL_PIPE_ROLE_NONE 0
#define UTL_PIPE_ROLE_SERVER 1
#define UTL_PIPE_ROLE_CLIENT 2
#define UTL_PIPE_NAME_SIZE 256
#define UTL_PIPE_DESTINATION_MAX 199
#define UTL_PIPE_COMPUTER_MAX 199
#define UTL_PIPE_SOURCE_MAX 55
#define UTL_PIPE_WRITE_MAX 65535u
#define UTL_PIPE_PEER_WAIT_MS 10000u  // how long a busy peer end is waited for
#define UTL_PIPE_RETRY_MS 1000u       // between connection attempts after a failure
#define UTL_PIPE_DIRECTORY "pipe"
#define UTL_PIPE_BACKLOG_MAX 65536u   // output a peer may leave unread before it is cut off

struct UTL_PipeLink;
struct UTL_ByteQueue;
typedef void (*UTL_PipeReceiveFn)(UNSIGNED context, u8 byte);
// Called on the receive thread when a connected peer went away (context as
// for the receive routine).
typedef void (*UTL_PipeGoneFn)(UNSIGNED context);

// Builds the host pipe name "\\computer\pipe\first_second" (size counts the
// terminator). 0, or 34117 when it does not fit (buffer untouched).
u16 UTL_PipeNameBuild(char* buffer, u32 size, const char* computer, const char* first, const char* second);
// The socket path of the same three parts; 34117 when it does not fit, 34115
// for a computer other than ".".
u16 UTL_PipePathBuild(char* buffer, u32 size, const char* computer, const char* first, const char* second);

// Opens a link (see above). 0; 34102 bad arguments or a name too long; 34111
// the three names are registered already; 34115/34116 a destination/source
// that is empty, "." or "..", or holds '/' or '\'; 34114 the first connection
// failed (the link is registered in *link all the same and keeps retrying).
u16 UTL_PipeOpen(const char* destination, const char* computer, const char* source, u32 default_timeout,
                 u16 buffer_size, UTL_PipeReceiveFn receive, UNSIGNED context, const char* log_prefix,
                 UTL_PipeLink** link);
// 0 when every byte went out or waits in the link's backlog; 34102 null link
// or data, 34119 more than 65535 bytes, 34112 connecting, 34113 not
// connected, 34118 the write failed. Never waits for the peer: what it has
// no room for waits in a backlog that the receive thread sends on; a peer
// that lets the backlog pass UTL_PIPE_BACKLOG_MAX bytes is disconnected
// (event "PEERSTALL" in the event log) and the write answers 34118.
u16 UTL_PipeWrite(UTL_PipeLink* link, const void* data, u32 length);
// Installs the routine told when a connected peer goes away.
u16 UTL_PipeGoneHookSet(UTL_PipeLink* link, UTL_PipeGoneFn gone);
// Peers cut off because they left the backlog full.
u32 UTL_PipePeersDroppedGet(UTL_PipeLink* link);
// 0 connected, 34112 connecting, 34113 not connected, 34114 other; 34102 null.
u16 UTL_PipeStateGet(UTL_PipeLink* link);
u16 UTL_PipeFirstGet(UTL_PipeLink** link);  // 34108 no link
u16 UTL_PipeNextGet(UTL_PipeLink** link);   // 34108 at the end
u16 UTL_PipeNamesGet(UTL_PipeLink* link, const char** source, const char** computer, const char** destination);
// The name last built for the link ("" before any) and its role.
const char* UTL_PipeNameGet(UTL_PipeLink* link);
u32 UTL_PipeRoleGet(UTL_PipeLink* link);
// The byte queue of a link opened without a receive callback.
UTL_ByteQueue* UTL_PipeQueueGet(UTL_PipeLink* link);

// Byte queue between host threads (counting host semaphores); capacity bytes.
// log_name: two hex log files "<name>_rxqueue.log" / "<name>_txqueue.log".
u16 UTL_ByteQueueCreate(u16 capacity, const char* log_name, UTL_ByteQueue** queue);
// Waits for room (host threads only).
u16 UTL_ByteQueuePut(UTL_ByteQueue* queue, u8 byte);
// Takes the oldest byte, waiting up to timeout_ms; 34122 when none came. A
// kernel task must pass 0 (it may not wait on a host object).
u16 UTL_ByteQueueGet(UTL_ByteQueue* queue, u8* byte, u32 timeout_ms);
