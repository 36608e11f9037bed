// Monitor parser internals shared by the MOP source files.
#pragma once
#include <cstdarg>

#include "Core/MOP/MOP.h"

#define MOP_MAX_TOKENS 19
#define MOP_MAX_DEPTH 19
#define MOP_LINE_MAX 256          // room for a typed, expanded or stored line
#define MOP_MAX_BLOCKS 256
#define MOP_MAX_NESTING 8         // lines run from inside handlers (alias)
#define MOP_OWN_RECORDS 48

// ---- Command tree ------------------------------------------------------------
struct MOP_Node {
    const MOP_CmdRecord* rec;  // null for the root (index 0)
    u16 next;                  // next sibling (0: none)
    u16 child;                 // first child (0: none)
    u16 parent;                // 0 for top-level nodes
    u16 last_child;
};

struct MOP_Tree {
    MOP_Node* nodes;        // nodes[0] is the root
    u32 count;              // records built into the tree (nodes 1..count)
    u32 registered;         // records registered (duplicates counted)
    u8 ready;
};
extern MOP_Tree MOP_TreeData;

inline const MOP_Node& MOP_NodeGet(u16 n) { return MOP_TreeData.nodes[n]; }
inline u8 MOP_NodeDepth(u16 n) { return n ? (MOP_TreeData.nodes[n].rec->level & MOP_LEVEL_DEPTH_MASK) : 0; }
inline u8 MOP_NodeFlags(u16 n) { return n ? MOP_TreeData.nodes[n].rec->level : 0; }
inline u8 MOP_NodeIsLiteral(u16 n) { return n == 0 || MOP_TreeData.nodes[n].rec->arg_type == nullptr; }
inline u8 MOP_NodeIsOptional(u16 n) { return (MOP_NodeFlags(n) & MOP_LEVEL_OPTIONAL) != 0; }
inline u8 MOP_NodeIsRepeatable(u16 n) { return (MOP_NodeFlags(n) & MOP_LEVEL_REPEAT) != 0; }
const char* MOP_NodeText(u16 n);
// First help text, or the second (group) text when asked for and present.
const char* MOP_NodeHelp(u16 n, u8 second);
u8 MOP_NodeAccess(u16 n);
u8 MOP_NodeIsAlias(u16 n);
u8 MOP_NodeIsRetired(u16 n);
// Asks the predicate; *reason gets its text ("" when none). 1 without predicate.
u8 MOP_NodeAvailable(u16 n, const char** reason);
// Top-level node whose text equals word without case (0: none).
u16 MOP_TopLevelFind(const char* word);

// Block list (registration order) and tree building.
struct MOP_Block {
    const MOP_CmdRecord* records;
    u32 count;
};
u32 MOP_BlockCountGet(void);
const MOP_Block* MOP_BlockGet(u32 index);
void MOP_TreeBuild(void);

// ---- Parse state (one line at a time, under the parser lock) -----------------
struct MOP_Token {
    u16 node;           // matched node (0: none)
    const char* text;   // into MOP_ParseState.text
    u32 value;          // converted value
    u16 start;          // offset of the token in the original line
};

struct MOP_ParseState {
    char line[MOP_LINE_MAX];      // the line as given (after macro expansion)
    char text[MOP_LINE_MAX * 3];  // token texts, each NUL-terminated (and wildcard pieces)
    MOP_Token tokens[MOP_MAX_TOKENS];
    u16 token_count;
    u16 matched_count;
    u16 used_optional[MOP_MAX_TOKENS];
    u16 used_optional_count;
    u16 last_node;                // node whose handler runs
    u8 help_line;                 // the line's first word is "help"
    u8 has_star;                  // the line holds '*'
    MON_CmdContext context;       // -1 typed, -3 timed update
};
extern MOP_ParseState MOP_Parse;

// Splits line into MOP_Parse (tokens, flags); clears matches.
void MOP_Tokenise(const char* line);
// Re-splits the original line from token `from` on at '*', lower case.
void MOP_WildcardSplit(u16 from);

// Parse of tokens [first, count) from node `start` without running anything.
struct MOP_ParseResult {
    u16 code;        // MOP_PARSE_* or converter code 101..103
    u16 node;        // last accepted node
    u16 bad_token;   // index of the last token looked at
    const char* reason;
};
void MOP_ParseTokens(u16 first, u8 help_match, MOP_ParseResult* result);
// Prints the error line of a failed parse.
void MOP_ParseErrorPrint(const MOP_ParseResult* result);
// Runs a line under the parser lock with the given context.
u8 MOP_LineExecuteContext(const char* line, MON_CmdContext context);
// Builds a line from `pattern`, each '#' taking the next of tokens [from, count),
// then appends the tokens left; quotes tokens holding blanks.
void MOP_LineExpand(const char* pattern, u16 from, char* out, u32 size);

// ---- Output ------------------------------------------------------------------
void MOP_Printf(MON_CmdContext context, const char* format, ...);
void MOP_Print(MON_CmdContext context, const char* text);
void MOP_ErrorPrint(MON_CmdContext context, const char* text);
// Ends the command: status 0 or a code; MON_ERR_CMD_FAILED with a text.
int MOP_CmdEnd(MON_CmdContext context, u32 status);
int MOP_CmdFail(MON_CmdContext context, const char* format, ...);
// Monitor printf outside a command (start-up lines).
void MOP_MonPrintf(const char* format, ...);
u8 MOP_OutputHooked(void);

// ---- Parser's own facilities -------------------------------------------------
void MOP_OwnCommandsRegister(void);  // the parser's block of 48 records
void MOP_TudObjectsCreate(void);
// Timer ticks for a wait in ms (at least one tick).
UNSIGNED MOP_TudTicksFromMs(u32 milliseconds);
// Runs the due timed updates; answers the next wait in ms (0: none in use).
u32 MOP_TudPass(u32 elapsed_ms);
void MOP_MacroTableClear(void);
// Macro slot whose name equals word without case (0: none).
u16 MOP_MacroFind(const char* word);
u16 MOP_MacroParameterCount(u16 slot);
const char* MOP_MacroName(u16 slot);
const char* MOP_MacroCommand(u16 slot);
// Help printer entry for "help <macro>".
void MOP_MacroHelpPrint(MON_CmdContext context, u16 slot);
void MOP_LockCreate(void);
void MOP_LockTake(void);
void MOP_LockGive(void);

// Owned regions (for the memory commands' refusal text).
u32 MOP_MemoryRegionCountGet(void);
u8 MOP_MemoryRegionGet(u32 index, UNSIGNED* start, UNSIGNED* size, const char** name);

// Handlers of the parser's own block.
int MOP_HelpCmd(MON_CmdContext context);          // help
int MOP_HelpAllCmd(MON_CmdContext context);       // help -all [<token+>]
int MOP_HelpBriefCmd(MON_CmdContext context);     // help -brief
int MOP_HelpDebugCmd(MON_CmdContext context);     // help -debug [all]
int MOP_HelpTreeCmd(MON_CmdContext context);      // help -tree [<token>]
int MOP_HelpSearchCmd(MON_CmdContext context);    // help <search+>
int MOP_HelpTokenCmd(MON_CmdContext context);     // help <token+>
int MOP_TudListCmd(MON_CmdContext context);
int MOP_TudCreateCmd(MON_CmdContext context);
int MOP_TudDeleteCmd(MON_CmdContext context);
int MOP_TudDeleteAllCmd(MON_CmdContext context);
int MOP_MacroListCmd(MON_CmdContext context);
int MOP_MacroCreateCmd(MON_CmdContext context);
int MOP_MacroDeleteCmd(MON_CmdContext context);
int MOP_MacroDeleteAllCmd(MON_CmdContext context);

#define MOP_FATAL_ARG(name) MOP_ArgFatal((name), __LINE__)
[[noreturn]] void MOP_ArgFatal(const char* name, u32 line);
