// Monitor parser calls for the rest of the firmware: argument getters, access
// level, alias and retired handlers, node accessors and the registry of memory
// the memory commands may touch.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <atomic>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOPPRIV.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

// A node's access value must be at least this level for its handler to run, so a smaller level
// opens more commands. FIELD, the largest value MOP_AccessLevelSet accepts, is the starting point
// and the most restricted one.
u8 F_AccessLevel = MOP_ACCESS_FIELD;

// One block of memory that the memory commands may touch. Only the pointer to the name is kept, so
// the string must live as long as the table.
struct F_Region {
    UNSIGNED start;
    UNSIGNED size;
    const char* name;
};
constexpr u32 F_MAX_REGIONS = 32;
F_Region F_Regions[F_MAX_REGIONS];
u32 F_RegionCount;

// Token of the n-th argument (not literal word) named `name`; -1 when none.
int F_ArgTokenFind(const char* name, u16 n) {
    if (name == nullptr) return -1;
    // n counts from zero over the matching arguments. With matches at tokens 2 and 4 and n = 1,
    // token 2 compares 0 with 1 and moves on, then token 4 compares 1 with 1 and is returned.
    u16 seen = 0;
    for (u16 t = 0; t < MOP_Parse.token_count; ++t) {
        const u16 node = MOP_Parse.tokens[t].node;
        // Node 0 marks a token that matched nothing. Literal words are skipped so that an argument
        // is still found when a command word has the same name.
        if (node == 0 || MOP_NodeIsLiteral(node)) continue;
        if (strcasecmp(MOP_NodeGet(node).rec->token, name) != 0) continue;
        if (seen++ == n) return t;
    }
    return -1;
}

int F_ArgTokenGet(const char* name, u16 n, u32 line) {
    const int t = F_ArgTokenFind(name, n);
    // MOP_ArgFatal does not return, so the index handed back is a valid token and callers use it
    // without a test.
    if (t < 0) MOP_ArgFatal(name, line);
    return t;
}

// Handlers running on this task's stack: a getter asking for a name the line
// does not hold unwinds to MOP_NodeHandlerCall instead of ending the firmware.
thread_local u32 F_HandlerDepth;
// Atomic because MOP_ArgMismatchCountGet reads it without taking the parser lock.
std::atomic<u32> F_MismatchCount;
char F_MismatchLast[MOP_LINE_MAX];

// Thrown by MOP_ArgFatal and caught in MOP_NodeHandlerCall. It carries the bare pointer, so the
// name must outlive the handler's own stack frame; a string literal does.
struct F_ArgMismatch {
    const char* name;
};

// Tests that [address, address + length) lies inside the block without forming an end address,
// which could wrap. The first two tests keep both subtractions from going below zero, so their
// order matters. For start 0x1000 and size 0x100, address 0x10F0 with length 0x10 passes (0xF0 <=
// 0xF0), while length 0x11 fails (0xF0 > 0xEF).
u8 F_InRange(UNSIGNED address, UNSIGNED length, UNSIGNED start, UNSIGNED size) {
    return address >= start && length <= size && address - start <= size - length;
}

}  // namespace

[[noreturn]] void MOP_ArgFatal(const char* name, u32 line) {
    // A handler that disagrees with its records fails its own command; typed
    // input must never end the firmware.
    if (F_HandlerDepth > 0) throw F_ArgMismatch{name};
    char text[200];
    UTL_Snprintf(text, sizeof(text), "Fatal Error: ArgName=%s Return=%lu File=%s Line=%lu", name ? name : "<null>",
                 static_cast<u32>(MOP_ARG_NOT_FOUND), "MOPAPI", line);
    // Reached when no handler is running on this task, so there is no command to fail. The call
    // must not come back, because this function is declared noreturn.
    ERR_FirmwareErrorReport(MOP_ARG_NOT_FOUND, ERR_RESTART_FIRMWARE, text);
}

// ---- Getters ---------------------------------------------------------------------

u8 MOP_ArgPresent(const char* name) { return MOP_ArgCount(name) > 0; }

// Unlike the getters this also counts literal words, which lets MOP_ArgPresent test for a plain
// keyword such as "all". A count above zero therefore does not prove that a getter will find an
// argument of that name.
u16 MOP_ArgCount(const char* name) {
    if (name == nullptr) return 0;
    u16 count = 0;
    for (u16 t = 0; t < MOP_Parse.token_count; ++t) {
        const u16 node = MOP_Parse.tokens[t].node;
        if (node != 0 && strcasecmp(MOP_NodeGet(node).rec->token, name) == 0) ++count;
    }
    return count;
}

// The number was converted while the line was parsed and is only copied here. A null value pointer
// still checks that the argument exists.
u8 MOP_ArgIntegerGetNth(const char* name, u32* value, u16 n) {
    const int t = F_ArgTokenGet(name, n, __LINE__);
    if (value) *value = MOP_Parse.tokens[t].value;
    return 1;
}

u8 MOP_ArgIntegerGetNth(const char* name, s32* value, u16 n) {
    u32 v = 0;
    MOP_ArgIntegerGetNth(name, &v, n);
    // The bits are kept as they are: 0xFFFFFFFF reads back as -1.
    if (value) *value = static_cast<s32>(v);
    return 1;
}

u8 MOP_ArgIntegerGet(const char* name, u32* value) { return MOP_ArgIntegerGetNth(name, value, 0); }

u8 MOP_ArgIntegerGet(const char* name, s32* value) { return MOP_ArgIntegerGetNth(name, value, 0); }

const char* MOP_ArgTextGetNth(const char* name, u16 n) {
    const int t = F_ArgTokenGet(name, n, __LINE__);
    // This is the parser's own token text and not a copy; a caller that needs it after another
    // line has been parsed must copy it first.
    return MOP_Parse.tokens[t].text;
}

const char* MOP_ArgTextGet(const char* name) { return MOP_ArgTextGetNth(name, 0); }

u8 MOP_ArgStringGetNth(const char* name, char* buffer, u16 n, u32 size) {
    const char* text = MOP_ArgTextGetNth(name, n);
    // The lookup above has already failed the command if the argument is missing, even when there
    // is no buffer to fill. Longer text is cut: a size of 8 keeps 7 characters and the terminator.
    if (buffer != nullptr && size > 0) {
        std::strncpy(buffer, text, size - 1);
        buffer[size - 1] = '\0';
    }
    return 1;
}

u8 MOP_ArgStringGet(const char* name, char* buffer, u32 size) { return MOP_ArgStringGetNth(name, buffer, 0, size); }

u8 MOP_ArgAddressGet(const char* name, UNSIGNED* address) {
    const char* text = MOP_ArgTextGetNth(name, 0);
    // Converted from the text because the stored token value has only 32 bits and an address may
    // need more. The text is read as hexadecimal with or without 0x, so "1F00" gives 0x1F00, and
    // reading stops at the first character that is no hex digit.
    if (address) *address = static_cast<UNSIGNED>(std::strtoull(text, nullptr, 16));
    return 1;
}

// ---- Access level --------------------------------------------------------------------

u16 MOP_AccessLevelSet(u8 level) {
    // An unknown level is refused before anything changes, so the old level stays in force.
    if (level < MOP_ACCESS_DEVELOPER || level > MOP_ACCESS_FIELD) return MOP_INVALID_ACCESS_LEVEL;
    F_AccessLevel = level;
    if (MOP_OutputHooked())
        MOP_Print(MOP_Parse.context, level == MOP_ACCESS_FIELD ? "Engineering access is disabled\n"
                                                                 : "Engineering access is enabled\n");
    else
        MON_EngineeringAccessShow(level == MOP_ACCESS_FIELD ? 1 : 0);
    return 0;
}

u8 MOP_AccessLevelGet(void) { return F_AccessLevel; }

// ---- Nodes -----------------------------------------------------------------------------

const char* MOP_NodeText(u16 n) { return n ? MOP_NodeGet(n).rec->token : ""; }

const char* MOP_NodeHelp(u16 n, u8 second) {
    if (n == 0) return "";
    const MOP_CmdRecord* rec = MOP_NodeGet(n).rec;
    const char* help = rec->help ? rec->help : "";
    // A record with two texts holds them back to back, each with its own terminator. For
    // "Reads\0Reads memory" the step is 5 + 1 characters and lands on the second text.
    if (second && (rec->level & MOP_LEVEL_TWO_HELP) && rec->help) help += std::strlen(help) + 1;
    return help;
}

u8 MOP_NodeAccess(u16 n) { return n ? MOP_NodeGet(n).rec->access : MOP_ACCESS_FIELD; }

// A command is an alias purely because its record uses this handler; its help text is then the
// line to run in its place.
u8 MOP_NodeIsAlias(u16 n) { return n && MOP_NodeGet(n).rec->handler == MOP_AliasHandler; }

u8 MOP_NodeIsRetired(u16 n) { return n && MOP_NodeGet(n).rec->handler == MOP_RetiredHandler; }

u8 MOP_NodeAvailable(u16 n, const char** reason) {
    if (reason) *reason = "";
    if (n == 0 || MOP_NodeGet(n).rec->available == nullptr) return 1;
    // The word works in both directions: the callback receives the node index in it and may
    // replace it with a pointer to a text saying why the command is not available. If it still
    // holds the index afterwards, no reason was given.
    UNSIGNED word = n;
    if (MOP_NodeGet(n).rec->available(&word) != 0) return 1;
    if (reason && word != n) *reason = reinterpret_cast<const char*>(word);
    return 0;
}

u16 MOP_TopLevelFind(const char* word) {
    // Callers may ask before the tree is built; 0 is the root's index and so can stand for "not
    // found".
    if (MOP_TreeData.nodes == nullptr || word == nullptr) return 0;
    for (u16 n = MOP_NodeGet(0).child; n != 0; n = MOP_NodeGet(n).next)
        if (strcasecmp(MOP_NodeGet(n).rec->token, word) == 0) return n;
    return 0;
}

int MOP_NodeHandlerCall(MON_CmdContext context, u16 node) {
    // Valid indexes run from 1 to count; 0 is the root and has no command of its own to run.
    if (node == 0 || MOP_TreeData.nodes == nullptr || node > MOP_TreeData.count ||
        MOP_NodeGet(node).rec->handler == nullptr) {
        MOP_Print(context, "No callback available!\n");
        return 0;
    }
    const MOP_CmdHandler handler = MOP_NodeGet(node).rec->handler;
    // While this is above zero, MOP_ArgFatal throws instead of restarting the firmware. Both the
    // normal return and the catch must take it down again. With nested lines the throw ends only
    // the innermost handler, and the outer one goes on.
    ++F_HandlerDepth;
    try {
        const int result = handler(context);
        --F_HandlerDepth;
        return result;
    } catch (const F_ArgMismatch& mismatch) {
        --F_HandlerDepth;
        const char* name = mismatch.name ? mismatch.name : "<null>";
        UTL_Snprintf(F_MismatchLast, sizeof(F_MismatchLast), "%s: %s", MOP_NodeText(node), name);
        F_MismatchCount.fetch_add(1);
        MOP_CmdFail(context, "Argument '%s' is missing from this command line (%lu)", name,
                    static_cast<u32>(MOP_ARG_NOT_FOUND));
        // The failure has been reported through MOP_CmdFail, so the caller gets 0 and not the
        // error code.
        return 0;
    }
}

u32 MOP_ArgMismatchCountGet(const char** last) {
    // Points at the one static buffer: empty until the first mismatch and overwritten by each
    // later one.
    if (last) *last = F_MismatchLast;
    return F_MismatchCount.load();
}

// ---- Alias and retired commands ----------------------------------------------------------

int MOP_AliasHandler(MON_CmdContext context) {
    const u16 node = MOP_Parse.last_node;
    // Starts as "nothing to pass on" and is replaced by the index of the first token the target
    // command should receive.
    u16 from = MOP_Parse.token_count;
    for (u16 t = 0; t < MOP_Parse.token_count; ++t) {
        if (MOP_Parse.tokens[t].node == node) {
            // A literal alias word is itself dropped, but when the alias ended on an argument that
            // token belongs to the target. A repeatable argument matched at tokens 1 and 2 stops
            // here at 1, so both are passed on.
            from = MOP_NodeIsLiteral(node) ? static_cast<u16>(t + 1) : t;
            break;
        }
    }
    char line[MOP_LINE_MAX];
    // Must be expanded into a local buffer before the line is run, since running it replaces the
    // tokens the expansion reads.
    MOP_LineExpand(MOP_NodeHelp(node, 0), from, line, sizeof(line));
    // 0 means the parser left the line for someone else to handle. Nobody else will see an
    // expanded alias, so it is reported here.
    if (MOP_LineExecuteContext(line, context) == 0) {
        char text[MOP_LINE_MAX + 32];
        UTL_Snprintf(text, sizeof(text), "Unknown command: '%s'\n", line);
        MOP_ErrorPrint(context, text);
    }
    return 0;
}

// Nothing is run in place of the retired command; its help text only names the one to use.
int MOP_RetiredHandler(MON_CmdContext context) {
    MOP_Printf(context, "Command not supported.  Please refer to: %s\n", MOP_NodeHelp(MOP_Parse.last_node, 0));
    return MOP_CmdEnd(context, 0);
}

// ---- Memory owned by the firmware ------------------------------------------------------------

u16 MOP_MemoryRegionRegister(const void* start, UNSIGNED size, const char* name) {
    const UNSIGNED base = reinterpret_cast<UNSIGNED>(start);
    // The sum is smaller than the base only when the block wraps past the top of the address
    // space.
    if (start == nullptr || size == 0 || base + size < base) return MOP_REGION_INVALID;
    for (u32 i = 0; i < F_RegionCount; ++i) {
        // Registering the same block again renames its entry instead of using another slot. Blocks
        // that merely overlap are kept as separate entries.
        if (F_Regions[i].start == base && F_Regions[i].size == size) {
            F_Regions[i].name = name;
            return 0;
        }
    }
    if (F_RegionCount >= F_MAX_REGIONS) return MOP_REGION_TABLE_FULL;
    F_Regions[F_RegionCount++] = {base, size, name ? name : ""};
    return 0;
}

// The whole request must lie within one entry: a range that crosses from one block into its
// neighbour is refused even when both are registered. A length of 0 is tested as one byte.
void* MOP_MemoryRegionResolve(UNSIGNED address, UNSIGNED length) {
    if (length == 0) length = 1;
    for (u32 i = 0; i < F_RegionCount; ++i)
        if (F_InRange(address, length, F_Regions[i].start, F_Regions[i].size))
            return reinterpret_cast<void*>(address);
    return nullptr;
}

// Registered blocks come first, so an address inside one is never taken for an offset into the
// first free memory.
void* MOP_MemoryRangeResolve(UNSIGNED address, UNSIGNED length) {
    if (void* region = MOP_MemoryRegionResolve(address, length); region != nullptr) return region;
    if (length == 0) length = 1;
    const UNSIGNED first_free = reinterpret_cast<UNSIGNED>(KRN_FirstFreeMemory());
    if (first_free != 0) {
        // A small address is an offset: with first free memory at 0x50000, address 0x20 resolves
        // to 0x50020. Absolute addresses within the same window are returned unchanged by the next
        // test.
        if (F_InRange(address, length, 0, KRN_FIRST_FREE_SIZE)) return reinterpret_cast<void*>(first_free + address);
        if (F_InRange(address, length, first_free, KRN_FIRST_FREE_SIZE)) return reinterpret_cast<void*>(address);
    }
    return nullptr;
}

u32 MOP_MemoryRegionCountGet(void) { return F_RegionCount; }

u8 MOP_MemoryRegionGet(u32 index, UNSIGNED* start, UNSIGNED* size, const char** name) {
    // The three outputs are written only on success and must not be null then.
    if (index >= F_RegionCount) return 0;
    *start = F_Regions[index].start;
    *size = F_Regions[index].size;
    *name = F_Regions[index].name;
    return 1;
}
