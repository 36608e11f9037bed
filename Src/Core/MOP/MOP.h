// Public interface of the monitor parser (MOP, subsystem id 106): the command
// record format, the command tree built from every registered record block, the
// line parser and the argument getters that command handlers use, access
// levels, the memory commands' owned-region registry, timed updates and macros.
//
// Boundary with the monitor (MON):
//   * The monitor task hands every finished line to MOP_LineExecute(line).
//     A result of 0 means "not for the parser" (the monitor then tries its own
//     "help" item and otherwise prints "Invalid command"); non-zero means the
//     parser took the line (and has printed any error itself).
//   * Handlers print with MON_CmdPrintf and end with MON_CmdEnd (Core/MON/MON.h).
//     A handler gets the context -1 from a typed line and -3 from a timed update
//     (MON_CmdEnd prints no "Command Complete" for -3).
//   * MOP_LineExecute serialises itself: one line is parsed at a time, whichever
//     task calls it (the monitor task, the timed-update task, an alias handler
//     re-entering from inside a handler).
//
// Registering commands: each subsystem declares one static array of records
// (one record per word of a command path, depth-first) and registers it once
// from its initialisation, before "MOPs" builds the tree:
//
//   static const MOP_CmdRecord F_Cmds[] = {
//       {"db", nullptr, nullptr, "Display memory (byte format)", 1, MOP_ACCESS_EXPERT},
//       {"address", F_Db, &MOP_ArgTypeHex, "Address in hex", 2, MOP_ACCESS_EXPERT},
//       {"quantity", F_Db, &MOP_ArgTypeUnsigned, "Number of bytes", 3 | MOP_LEVEL_OPTIONAL, MOP_ACCESS_EXPERT},
//   };
//   MOP_CMD_TABLE_REGISTER(F_Cmds);
//
// The firmware image has no dedicated record section on this host: blocks are
// taken in registration order (the order of the start-up), which is the order
// in which records of one depth become siblings. Top-level words are sorted.
#pragma once
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"

#define MOP_SUBSYSTEM_ID 106

// ---- Status codes (group "MOP") ---------------------------------------------
#define MOP_INIT_FAILED 43601          // Fatal "MOP Initialization failed"
#define MOP_ARG_NOT_FOUND 43602        // Fatal "Argument name not found or used token in place of argument"
#define MOP_API_OPTIONAL_ONLY 43603    // Fatal "MOP API() function can only be used with optional tokens"
#define MOP_INTERNAL_ERROR 43604       // Fatal "Internal MOP firmware error"
#define MOP_REGISTRATION_ERROR 43605   // Fatal "Unregistered MOP commands or MOP commands registered twice"
#define MOP_INVALID_ACCESS_LEVEL 43606 // Fatal "An invalid MOP access level was selected"
#define MOP_REGION_TABLE_FULL 43607    // Warning: no room for another owned memory region
#define MOP_REGION_INVALID 43608       // Warning: null, empty or wrapping region

// ---- Handler context ------------------------------------------------------------
// The context a handler is called with and passes back to MON_CmdPrintf /
// MON_CmdEnd. (Same declaration as in Core/MON/MON.h.)
typedef s32 MON_CmdContext;
#define MOP_CONTEXT_MONITOR (-1)      // typed line
#define MOP_CONTEXT_TIMED_UPDATE (-3) // line run by a timed update

// Command routine: runs in the task that parsed the line, ends with MON_CmdEnd.
typedef int (*MOP_CmdHandler)(MON_CmdContext context);

// Availability predicate: *word holds the node's index on entry; answer
// non-zero when the command may be used now. When answering 0 it may store a
// reason text in *word (MOP_AvailabilityReasonSet), which the parser quotes.
typedef u32 (*MOP_AvailabilityFn)(UNSIGNED* word);
inline void MOP_AvailabilityReasonSet(UNSIGNED* word, const char* reason) {
    *word = reinterpret_cast<UNSIGNED>(reason);
}

// ---- Argument types ---------------------------------------------------------------
// Converter results.
#define MOP_CONV_OK 0
#define MOP_CONV_NOT_THIS 100   // not this node: the search goes on
#define MOP_CONV_RANGE 101      // out of range (ends the parse)
#define MOP_CONV_INVALID 102    // invalid (ends the parse)
#define MOP_CONV_NEGATIVE 103   // negative where only positive values are allowed

typedef u16 (*MOP_ConvertFn)(const char* token, u32* value);

struct MOP_Keyword {
    const char* keyword;
    const char* description;
    u32 value;
};

struct MOP_ArgType {
    const char* name;            // e.g. "unsigned integer", "on_off"
    MOP_ConvertFn converter;     // null for a keyword type
    u32 keyword_count;
    const MOP_Keyword* keywords; // rows of a keyword type
    u16 explain1_code;           // 101/102 (0: none)
    const char* explain1_text;
    u16 explain2_code;
    const char* explain2_text;
};
#define MOP_KEYWORD_COUNT(rows) static_cast<u32>(sizeof(rows) / sizeof((rows)[0]))

// Generic types. The value of "string"/"token"/"wildcard string" arguments is
// their text (MOP_ArgStringGet / MOP_ArgTextGet); their integer value is 0.
// Integer, unsigned and hexadecimal values outside 32 bits are out of range
// (101) rather than cut.
extern const MOP_ArgType MOP_ArgTypeInteger;            // "integer": signed decimal
extern const MOP_ArgType MOP_ArgTypeUnsigned;           // "unsigned integer"
extern const MOP_ArgType MOP_ArgTypeHex;                // "hexadecimal", 32-bit (larger saturates)
extern const MOP_ArgType MOP_ArgTypeAddress;            // "address": hexadecimal up to pointer size
extern const MOP_ArgType MOP_ArgTypeString;             // "string"
extern const MOP_ArgType MOP_ArgTypeToken;              // "token"
extern const MOP_ArgType MOP_ArgTypePseudoFloat;        // "pseudo-float": value x 1000 as s32
extern const MOP_ArgType MOP_ArgTypePositivePseudoFloat;// "positive pseudo-float"
extern const MOP_ArgType MOP_ArgTypeWildcard;           // "wildcard string": line must hold '*'
extern const MOP_ArgType MOP_ArgTypeEnableDisable;      // enable 1, disable 0
extern const MOP_ArgType MOP_ArgTypeOnOff;              // off 0, on 1
extern const MOP_ArgType MOP_ArgTypeOpenClose;          // close 0, open 1

// The generic converters (also usable by subsystem-specific types).
u16 MOP_ConvertInteger(const char* token, u32* value);
u16 MOP_ConvertUnsigned(const char* token, u32* value);
u16 MOP_ConvertHex(const char* token, u32* value);
u16 MOP_ConvertAddress(const char* token, u32* value);
u16 MOP_ConvertString(const char* token, u32* value);
u16 MOP_ConvertPseudoFloat(const char* token, u32* value);
u16 MOP_ConvertPositivePseudoFloat(const char* token, u32* value);
u16 MOP_ConvertWildcard(const char* token, u32* value);

// ---- Command record ---------------------------------------------------------------
// Level byte: depth in bits 0-3 (1 = top-level word) and flags.
#define MOP_LEVEL_DEPTH_MASK 0x0F
#define MOP_LEVEL_REPEAT 0x10     // repeatable: collects every further token it accepts
#define MOP_LEVEL_OPTIONAL 0x20   // may be left out
#define MOP_LEVEL_TWO_HELP 0x40   // help holds two NUL-separated texts (own, then group)

// Access byte: a node is usable when its access byte >= the current level.
#define MOP_ACCESS_DEVELOPER 1
#define MOP_ACCESS_EXPERT 2
#define MOP_ACCESS_FIELD 3

#define MOP_RECORD_MAGIC1 0x12345678u
#define MOP_RECORD_MAGIC2 0x9ABCDEF0u
#define MOP_RECORD_MAGIC3 0xFFFFu

// Lives only in memory: fields and order as declared, pointers pointer-sized.
// The three trailing sentinels fill themselves in; declare records with the
// first six or seven fields.
struct MOP_CmdRecord {
    const char* token;               // literal word, or argument name ("on|off" for keywords)
    MOP_CmdHandler handler;          // null: the node only leads on
    const MOP_ArgType* arg_type;     // null: literal word
    const char* help;                // help text (two with MOP_LEVEL_TWO_HELP)
    u8 level;                        // depth | MOP_LEVEL_* flags
    u8 access;                       // MOP_ACCESS_*
    MOP_AvailabilityFn available = nullptr;  // null: always available
    u32 magic1 = MOP_RECORD_MAGIC1;
    u32 magic2 = MOP_RECORD_MAGIC2;
    u16 magic3 = MOP_RECORD_MAGIC3;
};

// Notes a block of records (size in bytes: sizeof the array). Call once per
// block during initialisation, before MOP_LateInitialize. A block registered
// twice is counted twice (the start-up then reports the count mismatch) but
// built into the tree once.
void MOP_CmdTableRegister(const MOP_CmdRecord* records, u32 size_in_bytes);
#define MOP_CMD_TABLE_REGISTER(block) MOP_CmdTableRegister((block), static_cast<u32>(sizeof(block)))

// ---- Start-up -----------------------------------------------------------------------
// "MOP ": subsystem record, error table, timed-update objects, own command block.
void MOP_Initialize(void);
// "MOPs" (last): count check, tree building, macro table cleared, parser ready.
void MOP_LateInitialize(void);

// ---- Parsing --------------------------------------------------------------------------
// Runs one typed line (parse and dispatch). 0: not for the parser.
u8 MOP_LineExecute(const char* line);
// Parses the current token table and runs the handler or prints the parse error.
int MOP_CmdExecute(void);

// Parse results (printed by the parser as "Error: ...").
#define MOP_PARSE_OK 0
#define MOP_PARSE_MISSING 1        // "Command is missing parameter(s).\n"
#define MOP_PARSE_TOO_MANY 2       // "Command has too many parameters: '%s'\n"
#define MOP_PARSE_INVALID 3        // "Command has invalid parameter: '%s'\n"
#define MOP_PARSE_UNKNOWN 4        // "Unknown command: '%s'\n"
#define MOP_PARSE_ACCESS 5         // "Access denied.\n"
#define MOP_PARSE_UNAVAILABLE 6    // "Command not supported. %s\n"

// ---- Argument getters (only while a handler runs) ---------------------------------------
// Names are the records' token texts, compared without case. Asking for an
// argument that was not given (or naming a literal word) is an error of the
// handler (43602): test optional arguments with MOP_ArgPresent first. Inside a
// handler it fails that command ("*** Command Failed" naming the argument) and
// is counted; anywhere else it is fatal.
u8 MOP_ArgPresent(const char* name);
u16 MOP_ArgCount(const char* name);
u8 MOP_ArgIntegerGet(const char* name, u32* value);
u8 MOP_ArgIntegerGet(const char* name, s32* value);
u8 MOP_ArgIntegerGetNth(const char* name, u32* value, u16 n);  // n = 0 is the first
u8 MOP_ArgIntegerGetNth(const char* name, s32* value, u16 n);
// Copies at most size - 1 characters and a NUL.
u8 MOP_ArgStringGet(const char* name, char* buffer, u32 size);
u8 MOP_ArgStringGetNth(const char* name, char* buffer, u16 n, u32 size);
// The token's own text (valid while the handler runs).
const char* MOP_ArgTextGet(const char* name);
const char* MOP_ArgTextGetNth(const char* name, u16 n);
// Commands failed so far because their handler asked for an argument the line
// lacked; *last (when given) is "<record word>: <argument name>" of the latest.
u32 MOP_ArgMismatchCountGet(const char** last);
// A MOP_ArgTypeAddress argument as a full host address.
u8 MOP_ArgAddressGet(const char* name, UNSIGNED* address);

// ---- Access level -------------------------------------------------------------------------
// 1 developer, 2 expert, 3 field (the start-up level). Shows the engineering
// access line (MON_EngineeringAccessShow); other values return 43606.
u16 MOP_AccessLevelSet(u8 level);
u8 MOP_AccessLevelGet(void);

// ---- Handlers for special records -----------------------------------------------------------
// Alias: the record's help text is the command line it stands for, '#' taking
// the next typed token; remaining tokens are appended. An alias that passes
// typed words on must accept them: make it an argument record (for example a
// repeatable MOP_ArgTypeString), whose own token is the first to fill a '#'.
int MOP_AliasHandler(MON_CmdContext context);
// Retired: prints "Command not supported.  Please refer to: %s\n" with the help text.
int MOP_RetiredHandler(MON_CmdContext context);
// Calls node's handler (prints "No callback available!\n" when it has none).
int MOP_NodeHandlerCall(MON_CmdContext context, u16 node);

// ---- Memory owned by the firmware (db/dw/dl, wb/ww/wl) ------------------------------------------
// The memory commands touch only the first-free block (KRN_FirstFreeMemory,
// KRN_FIRST_FREE_SIZE) and regions declared here (pools, simulated register
// blocks ...). An address typed below KRN_FIRST_FREE_SIZE is an offset into the
// first-free block (the firmware RAM as the board saw it, so "db 1000" shows
// RAM); any other address must lie, with the whole range shown or written,
// inside one owned region. 0, 43607 (table full) or 43608 (bad region).
u16 MOP_MemoryRegionRegister(const void* start, UNSIGNED size, const char* name);
// Translates a typed address and a byte count into a host pointer; null when
// the range is not wholly inside owned memory.
void* MOP_MemoryRangeResolve(UNSIGNED address, UNSIGNED length);
// The same restricted to the declared regions (the device windows), never the
// first-free block where the kernel keeps its pools, stacks and messages.
void* MOP_MemoryRegionResolve(UNSIGNED address, UNSIGNED length);

// ---- Output hook (tests) ----------------------------------------------------------------------------
// When set, everything the parser and its own commands print (including their
// result and error lines) goes to the hook as formatted text instead of the
// monitor. Null restores the monitor.
typedef void (*MOP_OutputHook)(const char* text);
void MOP_OutputHookSet(MOP_OutputHook hook);
