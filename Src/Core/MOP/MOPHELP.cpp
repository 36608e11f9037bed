// Monitor help generated from the command records: the word list, the brief
// list, path listings (with options and keyword values), the tree, the node
// dump and the command search.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "Core/MOP/MOPPRIV.h"
#include "Core/UTL/UTL.h"

namespace {

constexpr u32 F_WRAP = 100;       // a syntax line longer than this is continued
constexpr u32 F_HELP_COLUMN = 35; // help texts start here
constexpr u32 F_SEARCH_PIECES = MOP_MAX_TOKENS;

// An output line being built. The text stays terminated at length, which never passes 398 through
// F_LineRaw, so a newline and terminator still fit in the 400 bytes.
struct F_Line {
    MON_CmdContext context;
    char text[F_WRAP * 4];
    u32 length;
};

// The indent is written without a bounds test and must stay well below the size of the buffer.
void F_LineStart(F_Line& line, MON_CmdContext context, u32 indent) {
    line.context = context;
    line.length = 0;
    for (u32 i = 0; i < indent; ++i) line.text[line.length++] = ' ';
    line.text[line.length] = '\0';
}

void F_LineFlush(F_Line& line) {
    if (line.length + 2 > sizeof(line.text)) line.length = sizeof(line.text) - 2;
    line.text[line.length++] = '\n';
    line.text[line.length] = '\0';
    MOP_Print(line.context, line.text);
    // The line is left empty but keeps its context, so F_LineStart can reuse it.
    line.length = 0;
    line.text[0] = '\0';
}

// Adds text without wrapping and silently drops what does not fit. Help texts go through here,
// which is why the buffer is larger than the wrap width.
void F_LineRaw(F_Line& line, const char* text) {
    for (; *text && line.length + 2 < sizeof(line.text); ++text) line.text[line.length++] = *text;
    line.text[line.length] = '\0';
}

// Syntax pieces wrap: a line about to pass 100 characters is printed and the
// next one starts with 3 blanks.
void F_LineAppend(F_Line& line, const char* text) {
    // Measured before the piece is added, so a piece is never split and a line of exactly 100
    // characters still stands. The blank that ends each syntax piece counts too.
    if (line.length + std::strlen(text) > F_WRAP) {
        F_LineFlush(line);
        F_LineStart(line, line.context, 3);
    }
    F_LineRaw(line, text);
}

void F_LinePad(F_Line& line, u32 column) {
    // Syntax that already reaches the column gets a line of its own, and the help text then starts
    // at the same column on the next line.
    if (line.length >= column) {
        F_LineFlush(line);
        F_LineStart(line, line.context, 0);
    }
    while (line.length < column) line.text[line.length++] = ' ';
    line.text[line.length] = '\0';
}

// Builds the notation used in all listings: an optional, repeatable argument "token" becomes
// "[<token+>] " and an optional word "-v" becomes "[-v] ".
void F_NodeSyntax(u16 n, char* out, size_t size) {
    const u8 optional = MOP_NodeIsOptional(n);
    const u8 argument = !MOP_NodeIsLiteral(n);
    std::snprintf(out, size, "%s%s%s%s%s%s ", optional ? "[" : "", argument ? "<" : "", MOP_NodeText(n),
                  MOP_NodeIsRepeatable(n) ? "+" : "", argument ? ">" : "", optional ? "]" : "");
}

void F_SyntaxAppend(F_Line& line, u16 n) {
    char syntax[160];
    F_NodeSyntax(n, syntax, sizeof(syntax));
    F_LineAppend(line, syntax);
}

u8 F_HasTwoTexts(u16 n) { return n && (MOP_NodeFlags(n) & MOP_LEVEL_TWO_HELP) && MOP_NodeGet(n).rec->help; }

// Help of a listing line, with the alias and retired decorations.
void F_HelpText(u16 n, u8 second, char* out, size_t size) {
    const char* prefix = MOP_NodeIsAlias(n) ? "Alias for the command: " : MOP_NodeIsRetired(n) ? "Refer to the command: " : "";
    // The second text is asked for only where the record has one; otherwise the first is shown.
    std::snprintf(out, size, "%s%s", prefix, MOP_NodeHelp(n, second && F_HasTwoTexts(n)));
}

void F_Lower(char* text) {
    // The cast matters: tolower is undefined for a negative char, which characters above 127 can
    // be.
    for (; *text; ++text) *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}

// State of one listing, passed down the recursion. path holds the nodes from the top-level command
// to the current one, and each printed line is built from it.
struct F_Walk {
    MON_CmdContext context;
    u8 show_values;
    // Set while the options of a command are listed one by one below its "[options]" line. It
    // widens the indent and keeps options further down from being grouped again.
    u8 options;
    u8 search;
    // Remembers that at least one node was left out because of the access level, so that F_WalkEnd
    // can say so.
    u8 hidden_by_access;
    u8 blank_pending;  // search: the empty line of the current top-level command is still due
    const char* prefix;
    // Pointers into the parser's token texts and not copies, so no other line may be parsed during
    // the search.
    const char* pieces[F_SEARCH_PIECES];
    u32 piece_count;
    u16 path[MOP_MAX_DEPTH + 2];
    u32 depth;
};

// Access is tested first, so a node above the user's level is noted as hidden whatever else
// applies to it. Passing no walk asks the same question without leaving that note.
u8 F_Visible(u16 n, F_Walk* walk) {
    if (MOP_NodeAccess(n) < MOP_AccessLevelGet()) {
        if (walk) walk->hidden_by_access = 1;
        return 0;
    }
    if (MOP_NodeIsRetired(n)) return 0;
    const char* reason = nullptr;
    return MOP_NodeAvailable(n, &reason);
}

// Adds to a string that must already be terminated, and cuts the text when the buffer is full.
void F_Append(char* buffer, size_t size, const char* text) {
    size_t used = std::strlen(buffer);
    while (*text && used + 1 < size) buffer[used++] = *text++;
    buffer[used] = '\0';
}

// Decides whether the current path belongs in a search result. The prefix must start the words of
// the path, while the other pieces may stand anywhere in the words or help texts and in any order.
// Only this side is put into lower case, so prefix and pieces must already be lower case to match.
u8 F_SearchPasses(const F_Walk& walk) {
    char words[600] = "";
    char all[2400] = "";
    for (u32 i = 0; i < walk.depth; ++i) {
        F_Append(words, sizeof(words), MOP_NodeText(walk.path[i]));
        F_Append(words, sizeof(words), " ");
    }
    F_Lower(words);
    // Compared with the words alone: "me" fits "mem read", but a help text that starts with "me"
    // does not help.
    if (std::strncmp(words, walk.prefix, std::strlen(walk.prefix)) != 0) return 0;
    F_Append(all, sizeof(all), words);
    for (u32 i = 0; i < walk.depth; ++i) {
        const u16 n = walk.path[i];
        F_Append(all, sizeof(all), MOP_NodeHelp(n, 0));
        F_Append(all, sizeof(all), " ");
        if (F_HasTwoTexts(n)) {
            F_Append(all, sizeof(all), MOP_NodeHelp(n, 1));
            F_Append(all, sizeof(all), " ");
        }
    }
    F_Lower(all);
    for (u32 i = 0; i < walk.piece_count; ++i)
        if (std::strstr(all, walk.pieces[i]) == nullptr) return 0;
    return 1;
}

void F_PathLine(F_Walk& walk, u8 with_options) {
    // Comes before the pending blank line, so a command without a match leaves no gap in the
    // output.
    if (walk.search && !F_SearchPasses(walk)) return;
    if (walk.blank_pending) {
        MOP_Print(walk.context, "\n");
        walk.blank_pending = 0;
    }
    const u16 n = walk.path[walk.depth - 1];
    F_Line line;
    F_LineStart(line, walk.context, walk.options ? 4 : 2);
    for (u32 i = 0; i < walk.depth; ++i) F_SyntaxAppend(line, walk.path[i]);
    if (with_options) F_LineAppend(line, "[options] ");
    F_LinePad(line, F_HELP_COLUMN);
    // An argument without a text of its own borrows its word's.
    u16 source = n;
    if (MOP_NodeHelp(n, 0)[0] == '\0' && !MOP_NodeIsLiteral(n)) {
        // Goes back from the entry before the last: with a depth of 3 it looks at path[1] and then
        // path[0], and takes the nearest literal word.
        for (u32 i = walk.depth - 1; i-- > 0;) {
            if (MOP_NodeIsLiteral(walk.path[i])) {
                source = walk.path[i];
                break;
            }
        }
    }
    char help[400];
    F_HelpText(source, 1, help, sizeof(help));
    F_LineRaw(line, help);
    F_LineFlush(line);
    if (!walk.show_values) return;
    for (u32 i = 0; i < walk.depth; ++i) {
        const MOP_ArgType* type = MOP_NodeGet(walk.path[i]).rec->arg_type;
        // A keyword set may have a converter of its own (one that lets a word
        // pass on to a later record); its words are listed all the same.
        if (type == nullptr || (type->converter != nullptr && type->keyword_count == 0)) continue;
        MOP_Printf(walk.context, "  Possible values for '%s' are:\n", MOP_NodeText(walk.path[i]));
        for (u32 k = 0; k < type->keyword_count; ++k) MOP_Printf(walk.context, "    %s\n", type->keywords[k].keyword);
    }
}

// Prints the paths through one node and everything below it. A node that is not visible hides its
// whole subtree. The path grows by one on entry and must shrink by one at the end, or the siblings
// would be listed under this node.
void F_WalkNode(F_Walk& walk, u16 n) {
    if (!F_Visible(n, &walk)) return;
    // A search shows the empty line only before the commands it lists.
    if (MOP_NodeDepth(n) == 1) {
        // In a search the blank line is only noted here; F_PathLine prints it with the first path
        // that matches.
        if (walk.search)
            walk.blank_pending = 1;
        else
            MOP_Print(walk.context, "\n");
    }
    // Leaves the path as it is; array writes stay inside path.
    if (walk.depth >= MOP_MAX_DEPTH + 1) return;
    walk.path[walk.depth++] = n;
    u32 optional_children = 0;
    // No walk is passed, so counting does not itself mark anything as hidden.
    for (u16 c = MOP_NodeGet(n).child; c != 0; c = MOP_NodeGet(c).next)
        if (MOP_NodeIsOptional(c) && F_Visible(c, nullptr)) ++optional_children;
    // Several options would make a long line for each combination, so the command is shown once
    // with "[options]" and its children follow one by one. With a single option the normal walk is
    // short enough.
    if (!walk.options && optional_children > 1) {
        F_PathLine(walk, 1);
        walk.options = 1;
        for (u16 c = MOP_NodeGet(n).child; c != 0; c = MOP_NodeGet(c).next) F_WalkNode(walk, c);
        walk.options = 0;
    } else {
        // A node without a handler cannot end a command, so it gets no line of its own and appears
        // only within longer paths.
        if (MOP_NodeGet(n).rec->handler != nullptr) F_PathLine(walk, 0);
        for (u16 c = MOP_NodeGet(n).child; c != 0; c = MOP_NodeGet(c).next) F_WalkNode(walk, c);
    }
    --walk.depth;
}

void F_WalkInit(F_Walk& walk, MON_CmdContext context) {
    std::memset(&walk, 0, sizeof(walk));
    walk.context = context;
    // An empty prefix matches every path; a null one would crash the comparison in F_SearchPasses.
    walk.prefix = "";
}

void F_WalkEnd(F_Walk& walk) {
    if (walk.hidden_by_access) MOP_Print(walk.context, "<<More help available at higher access levels>>\n");
}

// Path listing of every top-level command.
void F_ListAll(F_Walk& walk) {
    for (u16 n = MOP_NodeGet(0).child; n != 0; n = MOP_NodeGet(n).next) F_WalkNode(walk, n);
    F_WalkEnd(walk);
}

// Path listing below the node reached by the words [first, count).
void F_ListCommand(MON_CmdContext context, u16 first, u8 show_values) {
    MOP_ParseResult result;
    // Walks the words after "help" from the root again, this time accepting argument names as
    // words. This overwrites the node of each of those tokens, so F_WordsStart must be called
    // before it.
    MOP_ParseTokens(first, 1, &result);
    // Help on a group word or on a command above the user's level is no error.
    if (result.code != MOP_PARSE_OK && result.code != MOP_PARSE_MISSING && result.code != MOP_PARSE_ACCESS) {
        MOP_ParseErrorPrint(&result);
        return;
    }
    F_Walk walk;
    F_WalkInit(walk, context);
    walk.show_values = show_values;
    u16 chain[MOP_MAX_DEPTH + 2];
    u32 count = 0;
    // The parents are met from the bottom up and copied into the path in reverse, so each line
    // shows the full syntax from the top-level word down. F_WalkNode then adds the node itself.
    for (u16 a = MOP_NodeGet(result.node).parent; a != 0 && count < MOP_MAX_DEPTH; a = MOP_NodeGet(a).parent)
        chain[count++] = a;
    while (count > 0) walk.path[walk.depth++] = chain[--count];
    F_WalkNode(walk, result.node);
    F_WalkEnd(walk);
}

// First token matched to a node named "token" (the words of a help line).
u16 F_WordsStart(void) {
    for (u16 t = 0; t < MOP_Parse.token_count; ++t) {
        const u16 node = MOP_Parse.tokens[t].node;
        if (node != 0 && !MOP_NodeIsLiteral(node) && strcasecmp(MOP_NodeText(node), "token") == 0) return t;
    }
    // No such token: the callers compare the result with the token count to tell plain help from
    // help on a command.
    return MOP_Parse.token_count;
}

void F_TreeNode(MON_CmdContext context, u16 n) {
    // Returning here leaves out the children as well, so nothing is shown below a hidden word.
    if (!F_Visible(n, nullptr)) return;
    F_Line line;
    F_LineStart(line, context, 2 * MOP_NodeDepth(n));
    F_SyntaxAppend(line, n);
    F_LinePad(line, F_HELP_COLUMN);
    char help[400];
    F_HelpText(n, 0, help, sizeof(help));
    F_LineRaw(line, help);
    F_LineFlush(line);
    for (u16 c = MOP_NodeGet(n).child; c != 0; c = MOP_NodeGet(c).next) F_TreeNode(context, c);
}

void F_AddressText(const void* address, char* text, size_t size) {
    std::snprintf(text, size, "%lx", static_cast<unsigned long>(reinterpret_cast<UNSIGNED>(address)));
}

}  // namespace

// "help": the visible top-level words, four to a line.
int MOP_HelpCmd(MON_CmdContext context) {
    MOP_Print(context, "Available commands:\n");
    F_Line line;
    F_LineStart(line, context, 8);
    u8 words = 0;
    for (u16 n = MOP_NodeGet(0).child; n != 0; n = MOP_NodeGet(n).next) {
        if (!F_Visible(n, nullptr)) continue;
        F_LineRaw(line, MOP_NodeText(n));
        words = 1;
        // Words start at columns 8, 24, 40 and 56. A four-letter word at 8 ends at 12 and is
        // padded to 24. After the third padded word the length is 56, so the fourth passes 57 and
        // ends the line.
        if (line.length < 57) {
            do {
                F_LineRaw(line, " ");
            } while ((line.length - 8) % 16 != 0);
        }
        if (line.length >= 57) {
            F_LineFlush(line);
            F_LineStart(line, context, 8);
            words = 0;
        }
    }
    // Skipped when the last word has just filled a line, which would otherwise print a line of
    // blanks.
    if (words) F_LineFlush(line);
    MOP_Print(context, "\n\n");
    MOP_Print(context, "        Type 'help <command>' for help on a specific command.\n");
    MOP_Print(context, "\n");
    return MOP_CmdEnd(context, 0);
}

// "help -brief": one line per visible top-level command.
int MOP_HelpBriefCmd(MON_CmdContext context) {
    MOP_Print(context, "Available commands:\n");
    for (u16 n = MOP_NodeGet(0).child; n != 0; n = MOP_NodeGet(n).next) {
        if (!F_Visible(n, nullptr)) continue;
        F_Line line;
        F_LineStart(line, context, 2);
        F_SyntaxAppend(line, n);
        F_LinePad(line, F_HELP_COLUMN);
        char help[400];
        // Asks for the second text, which replaces the first where a record has both.
        F_HelpText(n, 1, help, sizeof(help));
        F_LineRaw(line, help);
        F_LineFlush(line);
    }
    MOP_Print(context, "\n");
    MOP_Print(context, "  Type 'help <command>' for help on a specific command.\n");
    MOP_Print(context, "\n");
    return MOP_CmdEnd(context, 0);
}

// "help -all [<token+>]".
int MOP_HelpAllCmd(MON_CmdContext context) {
    const u16 start = F_WordsStart();
    if (start < MOP_Parse.token_count) {
        // Keyword values are printed for a named command but left out of the full listing below.
        F_ListCommand(context, start, 1);
    } else {
        F_Walk walk;
        F_WalkInit(walk, context);
        F_ListAll(walk);
    }
    return MOP_CmdEnd(context, 0);
}

// "help <token+>": a macro's text, or the paths of the command named.
int MOP_HelpTokenCmd(MON_CmdContext context) {
    const u16 start = F_WordsStart();
    if (start < MOP_Parse.token_count) {
        // A macro is looked up first and so hides a command of the same name here, just as it does
        // when a line is run. For a command, keyword values are added only when more than one word
        // was given.
        const u16 macro = MOP_MacroFind(MOP_Parse.tokens[start].text);
        if (macro != 0)
            MOP_MacroHelpPrint(context, macro);
        else
            F_ListCommand(context, start, MOP_Parse.token_count - start > 1);
    }
    return MOP_CmdEnd(context, 0);
}

// "help -tree [<token>]".
int MOP_HelpTreeCmd(MON_CmdContext context) {
    const u16 start = F_WordsStart();
    if (start < MOP_Parse.token_count) {
        // Only the first word counts, and it must be a top-level command; the tree below it is
        // printed in full.
        const u16 top = MOP_TopLevelFind(MOP_Parse.tokens[start].text);
        if (top == 0) {
            char text[MOP_LINE_MAX + 32];
            UTL_Snprintf(text, sizeof(text), "Unknown command: '%s'\n", MOP_Parse.tokens[start].text);
            MOP_ErrorPrint(context, text);
        } else {
            F_TreeNode(context, top);
        }
    } else {
        for (u16 n = MOP_NodeGet(0).child; n != 0; n = MOP_NodeGet(n).next) F_TreeNode(context, n);
    }
    MOP_Print(context, "\n");
    return MOP_CmdEnd(context, 0);
}

// "help <search+>": the pieces of a '*' search.
int MOP_HelpSearchCmd(MON_CmdContext context) {
    F_Walk walk;
    F_WalkInit(walk, context);
    walk.search = 1;
    const u16 count = MOP_ArgCount("search");
    // The first piece is the text in front of the '*' and may be empty; the rest need only be
    // contained. The pieces "mem" and "read" give the header "must start with 'mem' and contain:
    // 'read'."
    walk.prefix = count > 0 ? MOP_ArgTextGetNth("search", 0) : "";
    for (u16 i = 1; i < count && walk.piece_count < F_SEARCH_PIECES; ++i)
        walk.pieces[walk.piece_count++] = MOP_ArgTextGetNth("search", i);

    char header[600];
    u32 used = 0;
    if (walk.prefix[0] != '\0')
        used = static_cast<u32>(UTL_Snprintf(header, sizeof(header), "Command search - must start with '%s'%s",
                                             walk.prefix, walk.piece_count ? " and contain: '" : ""));
    else
        used = static_cast<u32>(UTL_Snprintf(header, sizeof(header), "Command search - must contain: '"));
    // used can reach the buffer size when a text was cut; the test keeps the remaining size from
    // dropping to zero or wrapping around.
    for (u32 i = 0; i < walk.piece_count && used < sizeof(header); ++i)
        used += static_cast<u32>(
            UTL_Snprintf(header + used, sizeof(header) - used, "%s%s'", i ? " and '" : "", walk.pieces[i]));
    // With neither prefix nor pieces the opening quote is still waiting to be closed, which gives
    // "must contain: ''."
    if (walk.prefix[0] == '\0' && walk.piece_count == 0 && used < sizeof(header))
        used += static_cast<u32>(UTL_Snprintf(header + used, sizeof(header) - used, "'"));
    if (used < sizeof(header)) UTL_Snprintf(header + used, sizeof(header) - used, "%s.\n", "");
    MOP_Print(context, header);

    F_ListAll(walk);
    MOP_Print(context, "Command search complete.\n");
    return MOP_CmdEnd(context, 0);
}

// "help -debug [all]": every node by index.
int MOP_HelpDebugCmd(MON_CmdContext context) {
    const u8 with_help = MOP_ArgPresent("all");
    MOP_Print(context, "\n");
    MOP_Print(context, "Node          NodeLev     AccessLev           Supported      NN SN\n");
    MOP_Print(context, "-------------------------------------------------------------------\n");
    // Visibility is ignored here, so hidden and retired nodes are listed too, along with the root
    // at index 0. The counter is wider than a node index so that the loop can end even at the
    // largest one.
    for (u32 i = 0; i <= MOP_TreeData.count; ++i) {
        const u16 n = static_cast<u16>(i);
        if (n != 0 && MOP_NodeDepth(n) == 1) MOP_Print(context, "\n");
        const MOP_CmdRecord* rec = MOP_NodeGet(n).rec;
        // "All" means that the record has no availability check; otherwise the check is run and
        // its answer shown.
        const char* support = "All ";
        if (rec && rec->available) {
            const char* reason = nullptr;
            support = MOP_NodeAvailable(n, &reason) ? "Yes " : "No  ";
        }
        char line[300];
        UTL_Snprintf(line, sizeof(line), "%-3u %-14s %2u %s%s%2u %s%s%s%s%s%3u %3u \n", static_cast<u32>(n),
                     n ? MOP_NodeText(n) : "ROOT", static_cast<u32>(MOP_NodeDepth(n)),
                     MOP_NodeIsLiteral(n) ? "Token " : "Arg   ", rec && rec->handler ? "CB   " : "NoCB ",
                     static_cast<u32>(MOP_NodeAccess(n)), MOP_NodeIsRetired(n) ? " Hid " : "     ",
                     MOP_NodeIsAlias(n) ? "Alias " : "      ", MOP_NodeIsRepeatable(n) ? "Cont " : "     ",
                     MOP_NodeIsOptional(n) ? "Opt " : "    ", support, static_cast<u32>(MOP_NodeGet(n).next),
                     static_cast<u32>(MOP_NodeGet(n).child));
        MOP_Print(context, line);
        if (with_help && n != 0) {
            MOP_Print(context, MOP_NodeHelp(n, 0));
            MOP_Print(context, "\n");
        }
    }
    char first[32] = "0";
    char last[32] = "0";
    // An empty tree has no node 1, so a null pointer is passed on and printed as 0.
    const MOP_CmdRecord* first_rec = MOP_TreeData.count ? MOP_NodeGet(1).rec : nullptr;
    const MOP_CmdRecord* last_rec = MOP_TreeData.count ? MOP_NodeGet(static_cast<u16>(MOP_TreeData.count)).rec : nullptr;
    F_AddressText(first_rec, first, sizeof(first));
    F_AddressText(last_rec, last, sizeof(last));
    MOP_Printf(context, "Registered command nodes      = %u\n", MOP_TreeData.registered);
    MOP_Printf(context, "Calculated number of nodes    = %u\n", MOP_TreeData.count);
    MOP_Printf(context, "Address of first command node = %s\n", first);
    MOP_Printf(context, "Address of last command node  = %s\n", last);
    return MOP_CmdEnd(context, 0);
}
