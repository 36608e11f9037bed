// Monitor parser core: running a line (macros, help rules), walking the tree
// token by token and dispatching the handler.
//
// The parse state is single, so every line runs under one lock: the monitor
// task and the timed-update task take turns, and a handler that runs a line
// itself (an alias) re-enters on the same task with the outer state saved.
#include <cstring>
#include <strings.h>

#include "Core/ERR/ERR.h"
#include "Core/MOP/MOPPRIV.h"
#include "Core/UTL/UTL.h"

namespace {

NU_SEMAPHORE F_Lock;
// Written only by the task that holds the semaphore, so a task that finds itself here already owns
// the lock.
NU_TASK* F_LockOwner;
// Number of lines in progress on the owning task; 1 is the outermost line.
u32 F_LockDepth;
// Outer parse states of nested lines (no allocation per line).
MOP_ParseState F_Saved[MOP_MAX_NESTING];

// Words after "help" that count as known to this parser although they are no commands.
// MOP_LineExecuteContext leaves other unknown words to the monitor.
const char* const F_HelpOptions[] = {"-all", "-tree", "-type", "-debug", "-brief"};

// An optional node can be taken once per parse; this list is what stops "-a -a" from matching the
// same node twice.
u8 F_OptionalUsed(u16 node) {
    for (u16 i = 0; i < MOP_Parse.used_optional_count; ++i)
        if (MOP_Parse.used_optional[i] == node) return 1;
    return 0;
}

// Does node n take token t? 0 with *value, 100 not this node, 101-103 errors.
u16 F_Accepts(u16 n, u16 t, u8 help_match, u32* value) {
    const MOP_CmdRecord* rec = MOP_NodeGet(n).rec;
    const char* token = MOP_Parse.tokens[t].text;
    *value = 0;
    // A record without an argument type is a literal word; it matches regardless of case and
    // carries the value 0.
    if (rec->arg_type == nullptr) return strcasecmp(rec->token, token) == 0 ? MOP_CONV_OK : MOP_CONV_NOT_THIS;
    // On a help line the user may type an argument's name in place of a value, and the walk then
    // passes through that argument with the value 0.
    if (help_match && strcasecmp(rec->token, token) == 0) return MOP_CONV_OK;
    const MOP_ArgType* type = rec->arg_type;
    // A plain keyword set: the token's value is the one listed with the keyword, and an unlisted
    // word leaves the token free for another node.
    if (type->converter == nullptr) {
        for (u32 k = 0; k < type->keyword_count; ++k) {
            if (strcasecmp(type->keywords[k].keyword, token) == 0) {
                *value = type->keywords[k].value;
                return MOP_CONV_OK;
            }
        }
        return MOP_CONV_NOT_THIS;
    }
    // The converter decides between "not mine" (100), which lets the search go on, and an error
    // (101-103), which ends it.
    return type->converter(token, value);
}

// Result of looking for one token's node. node and value count only when code is 0, and err_node
// only for codes 101-103.
struct F_Match {
    u16 node;
    u16 code;  // 0 found, 100 none, 101-103 error (err_node says where)
    u16 err_node;
    u32 value;
};

// Tries the siblings in list order and takes the first that accepts the token, so the order of the
// records decides between overlapping arguments. The caller must set the code to 100 beforehand,
// because m is left untouched when nothing fits.
void F_SearchList(u16 first, u16 t, u8 help_match, F_Match* m) {
    for (u16 n = first; n != 0; n = MOP_NodeGet(n).next) {
        if (MOP_NodeIsOptional(n) && F_OptionalUsed(n)) continue;
        u32 value = 0;
        const u16 code = F_Accepts(n, t, help_match, &value);
        if (code == MOP_CONV_OK) {
            m->node = n;
            m->code = MOP_CONV_OK;
            m->value = value;
            return;
        }
        // A conversion error ends the search at once: later siblings are not tried, and the
        // message can name the argument that refused the token.
        if (code != MOP_CONV_NOT_THIS) {
            m->code = code;
            m->err_node = n;
            return;
        }
        // An optional word or argument may be left out: what follows it is
        // tried in its place.
        if (MOP_NodeIsOptional(n)) {
            // For a command with [-v] followed by <address>, the token "100" fails on -v and is
            // then tried on address, the child of -v.
            F_SearchList(MOP_NodeGet(n).child, t, help_match, m);
            if (m->code != MOP_CONV_NOT_THIS) return;
        }
    }
}

// The optional word whose value `current` is (a required argument without
// children right under an optional word), else 0.
u16 F_OptionWordOfValue(u16 current) {
    // A value that has children of its own is not treated as the end of an option; the walk must
    // go on below it.
    if (current == 0 || MOP_NodeIsOptional(current) || MOP_NodeGet(current).child != 0) return 0;
    if (MOP_NodeGet(current).rec->arg_type == nullptr) return 0;
    const u16 word = MOP_NodeGet(current).parent;
    return word != 0 && MOP_NodeIsOptional(word) && MOP_NodeGet(word).rec->arg_type == nullptr ? word : 0;
}

// Looks for a token's node from the current position: the same node again if it repeats, then its
// children, then the other options of the command. The order matters, as a repeatable argument
// keeps taking tokens for as long as they convert.
void F_Candidate(u16 current, u16 t, u8 help_match, F_Match* m) {
    m->node = 0;
    m->code = MOP_CONV_NOT_THIS;
    m->err_node = 0;
    m->value = 0;
    if (current != 0 && MOP_NodeIsRepeatable(current)) {
        u32 value = 0;
        // An error code is deliberately not passed on here: a token that is no further repeat may
        // still fit a child.
        const u16 code = F_Accepts(current, t, help_match, &value);
        if (code == MOP_CONV_OK) {
            m->node = current;
            m->code = MOP_CONV_OK;
            m->value = value;
            return;
        }
    }
    F_SearchList(MOP_NodeGet(current).child, t, help_match, m);
    // The options of one command may follow each other in any order.
    if (m->code == MOP_CONV_NOT_THIS && current != 0 && MOP_NodeIsOptional(current))
        F_SearchList(MOP_NodeGet(MOP_NodeGet(current).parent).child, t, help_match, m);
    // So may options that carry a value (an optional word with its argument).
    const u16 word = F_OptionWordOfValue(current);
    // After "-n 5" the current node is the value 5, whose option word is -n. The search moves to
    // the children of -n's parent, where -v can still match.
    if (m->code == MOP_CONV_NOT_THIS && word != 0)
        F_SearchList(MOP_NodeGet(MOP_NodeGet(word).parent).child, t, help_match, m);
}

// Asks whether anything could still follow the current node. It looks in the same places as
// F_Candidate, and the two must stay in step, because the answer chooses between "too many" and
// "invalid" in the error message.
u8 F_HasCandidates(u16 current) {
    for (u16 n = MOP_NodeGet(current).child; n != 0; n = MOP_NodeGet(n).next)
        if (!(MOP_NodeIsOptional(n) && F_OptionalUsed(n))) return 1;
    if (current != 0 && MOP_NodeIsOptional(current)) {
        for (u16 n = MOP_NodeGet(MOP_NodeGet(current).parent).child; n != 0; n = MOP_NodeGet(n).next)
            if (!(MOP_NodeIsOptional(n) && F_OptionalUsed(n))) return 1;
    }
    const u16 word = F_OptionWordOfValue(current);
    if (word != 0) {
        for (u16 n = MOP_NodeGet(MOP_NodeGet(word).parent).child; n != 0; n = MOP_NodeGet(n).next)
            if (!(MOP_NodeIsOptional(n) && F_OptionalUsed(n))) return 1;
    }
    return 0;
}

u8 F_IsHelpOption(const char* word) {
    for (const char* option : F_HelpOptions)
        if (strcasecmp(option, word) == 0) return 1;
    return 0;
}

}  // namespace

// ---- Lock ------------------------------------------------------------------------

void MOP_LockCreate(void) {
    // One unit makes the semaphore a plain lock, and waiting tasks are served in order of arrival.
    ERR_NUC_NOFAIL(NU_Create_Semaphore(&F_Lock, "MOPLOCK", 1, NU_FIFO), "MOPCORE");
}

void MOP_LockTake(void) {
    // Until MOP_LockCreate has run there is nothing to wait on, so only the depth is counted.
    NU_TASK* task = F_Lock.impl != nullptr ? NU_Current_Task_Pointer() : nullptr;
    // A task that already owns the lock must not obtain it again, or it would wait for itself
    // forever.
    if (task != nullptr && F_LockOwner != task) {
        ERR_NUC_NOFAIL(NU_Obtain_Semaphore(&F_Lock, NU_SUSPEND), "MOPCORE");
        F_LockOwner = task;
    }
    ++F_LockDepth;
}

void MOP_LockGive(void) {
    if (F_LockDepth > 0) --F_LockDepth;
    if (F_LockDepth == 0 && F_LockOwner != nullptr) {
        // Cleared before the release: once the semaphore is free another task may enter its own
        // name here, and a later clear would wipe that out.
        F_LockOwner = nullptr;
        ERR_NUC_NOFAIL(NU_Release_Semaphore(&F_Lock), "MOPCORE");
    }
}

// ---- Parsing --------------------------------------------------------------------------

void MOP_ParseTokens(u16 first, u8 help_match, MOP_ParseResult* result) {
    MOP_ParseState& p = MOP_Parse;
    result->code = MOP_PARSE_OK;
    result->node = 0;
    result->bad_token = first;
    result->reason = "";
    // Reset for each parse because help walks the same token array a second time, starting at a
    // later token.
    p.used_optional_count = 0;
    p.matched_count = 0;

    u16 current = 0;
    for (u16 t = first; t < p.token_count; ++t) {
        result->bad_token = t;
        F_Match m;
        F_Candidate(current, t, help_match, &m);
        if (m.code != MOP_CONV_OK) {
            // Converter codes double as parse results; MOP_ParseErrorPrint uses the node to find
            // the argument type's own explanation.
            if (m.code != MOP_CONV_NOT_THIS) {
                result->code = m.code;
                result->node = m.err_node;
                return;
            }
            // A failure on the first token means no such command. Later on it is "too many" if
            // nothing could follow the current node, otherwise "invalid".
            if (t == first)
                result->code = MOP_PARSE_UNKNOWN;
            else if (!F_HasCandidates(current) && !MOP_NodeIsRepeatable(current))
                result->code = MOP_PARSE_TOO_MANY;
            else
                result->code = MOP_PARSE_INVALID;
            result->node = current;
            return;
        }
        const u16 node = m.node;
        p.tokens[t].node = node;
        p.tokens[t].value = m.value;
        ++p.matched_count;
        // A repeatable optional node is entered only on its first token. Each token adds one entry
        // at most.
        if (MOP_NodeIsOptional(node) && !F_OptionalUsed(node)) {
            if (p.used_optional_count >= MOP_MAX_TOKENS) MOP_FATAL_ARG(MOP_NodeText(node));
            p.used_optional[p.used_optional_count++] = node;
        }
        const char* reason = "";
        // Checked for each node as it is matched, so an unavailable command word is reported
        // before its arguments are looked at.
        if (!MOP_NodeAvailable(node, &reason)) {
            result->code = MOP_PARSE_UNAVAILABLE;
            result->node = node;
            result->reason = reason;
            return;
        }
        current = node;
        if (MOP_NodeGet(node).rec->arg_type == &MOP_ArgTypeWildcard) {
            // The rest of the line, split at '*', belongs to the search.
            MOP_WildcardSplit(t);
            for (u16 w = t; w < p.token_count; ++w) {
                p.tokens[w].node = node;
                p.tokens[w].value = 0;
            }
            p.matched_count = static_cast<u16>(p.token_count - first);
            // The split can change the number of tokens, so both this index and the count above
            // are taken afterwards.
            result->bad_token = static_cast<u16>(p.token_count - 1);
            break;
        }
    }
    result->node = current;
    // Ending on a node without a handler is "missing" even if its access level would also refuse
    // it. Access is tested on the last node only. In both cases result->node is already set, which
    // the help listing relies on.
    if (current == 0 || MOP_NodeGet(current).rec->handler == nullptr)
        result->code = MOP_PARSE_MISSING;
    else if (MOP_NodeAccess(current) < MOP_AccessLevelGet())
        result->code = MOP_PARSE_ACCESS;
}

void MOP_ParseErrorPrint(const MOP_ParseResult* result) {
    const MON_CmdContext context = MOP_Parse.context;
    // An empty line leaves bad_token equal to the token count, so the index is checked before use.
    const char* token = result->bad_token < MOP_Parse.token_count ? MOP_Parse.tokens[result->bad_token].text : "";
    char text[400];
    switch (result->code) {
    case MOP_PARSE_MISSING:
        UTL_Snprintf(text, sizeof(text), "Command is missing parameter(s).\n");
        break;
    case MOP_PARSE_TOO_MANY:
        UTL_Snprintf(text, sizeof(text), "Command has too many parameters: '%s'\n", token);
        break;
    case MOP_PARSE_INVALID:
        UTL_Snprintf(text, sizeof(text), "Command has invalid parameter: '%s'\n", token);
        break;
    case MOP_PARSE_UNKNOWN:
        UTL_Snprintf(text, sizeof(text), "Unknown command: '%s'\n", token);
        break;
    case MOP_PARSE_ACCESS:
        UTL_Snprintf(text, sizeof(text), "Access denied.\n");
        break;
    case MOP_PARSE_UNAVAILABLE:
        UTL_Snprintf(text, sizeof(text), "Command not supported. %s\n", result->reason ? result->reason : "");
        break;
    case MOP_CONV_RANGE:
    case MOP_CONV_INVALID: {
        const char* explanation = "";
        const MOP_ArgType* type = result->node ? MOP_NodeGet(result->node).rec->arg_type : nullptr;
        if (type != nullptr) {
            // An argument type can carry two explanations, each tied to one error code. If neither
            // fits, the message ends without one.
            if (type->explain1_code == result->code && type->explain1_text) explanation = type->explain1_text;
            else if (type->explain2_code == result->code && type->explain2_text) explanation = type->explain2_text;
        }
        UTL_Snprintf(text, sizeof(text),
                     result->code == MOP_CONV_RANGE ? "Argument out of range: '%s'. %s\n" : "Invalid argument: '%s'. %s\n",
                     token, explanation);
        break;
    }
    case MOP_CONV_NEGATIVE:
        UTL_Snprintf(text, sizeof(text), "Expected positive value in place of: '%s'\n", token);
        break;
    default:
        UTL_Snprintf(text, sizeof(text), "Unknown error parsing the command line.\n");
        break;
    }
    MOP_ErrorPrint(context, text);
}

// Returns the parse code when the line is refused, otherwise what the handler returned.
int MOP_CmdExecute(void) {
    MOP_ParseResult result;
    MOP_ParseTokens(0, MOP_Parse.help_line, &result);
    if (result.code != MOP_PARSE_OK) {
        MOP_ParseErrorPrint(&result);
        return result.code;
    }
    // Must be set before the handler runs: the alias and retired handlers read it to find their
    // own record.
    MOP_Parse.last_node = result.node;
    return MOP_NodeHandlerCall(MOP_Parse.context, result.node);
}

// Returns 1 when the line was dealt with here, even if it ended in an error message, and 0 when
// the caller should offer it elsewhere. Context 0 means the outer line's context, or the monitor's
// when there is none.
u8 MOP_LineExecuteContext(const char* line, MON_CmdContext context) {
    if (!MOP_TreeData.ready || line == nullptr) return 0;
    MOP_LockTake();
    // Lines run from inside a handler (aliases) keep the outer line's state
    // and context.
    const u32 nesting = F_LockDepth - 1;
    // Usually an alias that leads back to itself. The answer is still 1, so that the line is not
    // offered elsewhere and the chain ends here.
    if (nesting >= MOP_MAX_NESTING) {
        MOP_ErrorPrint(MOP_Parse.context, "Command lines nested too deeply.\n");
        MOP_LockGive();
        return 1;
    }
    MOP_ParseState* saved = nullptr;
    if (nesting > 0) {
        // The nesting number picks the slot, so each level has its own; the outermost line saves
        // nothing.
        saved = &F_Saved[nesting];
        *saved = MOP_Parse;
        if (context == 0) context = saved->context;
    }
    if (context == 0) context = MOP_CONTEXT_MONITOR;

    u8 taken = 1;
    MOP_Tokenise(line);
    // Set after each MOP_Tokenise, here and for an expanded macro, so the handler sees this
    // context whatever tokenising did to the state.
    MOP_Parse.context = context;
    // A loop that runs once: each break leads to the restore and the unlock below, so nothing in
    // it may return directly.
    do {
        // An empty line counts as taken, with nothing run.
        if (MOP_Parse.token_count == 0) break;
        const char* first = MOP_Parse.tokens[0].text;
        const u16 macro = MOP_MacroFind(first);
        if (macro == 0 && MOP_TopLevelFind(first) == 0) {
            taken = 0;
            break;
        }
        if (MOP_Parse.help_line) {
            if (MOP_Parse.token_count >= 2) {
                const char* word = MOP_Parse.tokens[1].text;
                // Help on a word that only the monitor knows is passed back without a message from
                // here.
                if (!(MOP_MacroFind(word) || MOP_TopLevelFind(word) || F_IsHelpOption(word) || MOP_Parse.has_star)) {
                    taken = 0;
                    break;
                }
            } else {
                taken = 0;  // the monitor adds its own list after the tree's
            }
        }
        if (macro != 0) {
            // The macro's own name is one of the tokens: a macro with two parameters needs three.
            if (MOP_Parse.token_count < MOP_MacroParameterCount(macro) + 1u) {
                MOP_ErrorPrint(context, "Too few parameters entered for user defined macro\n");
                break;
            }
            char expanded[MOP_LINE_MAX];
            // Token 1 is the first parameter. The text goes to a local buffer because the next
            // MOP_Tokenise replaces the tokens it is built from. The result goes straight to the
            // tree, so a macro name inside it is not expanded again.
            MOP_LineExpand(MOP_MacroCommand(macro), 1, expanded, sizeof(expanded));
            MOP_Tokenise(expanded);
            MOP_Parse.context = context;
        }
        MOP_CmdExecute();
    } while (0);

    if (saved != nullptr) {
        // Done before the lock is given up, so the outer handler finds its own arguments again and
        // no other task sees the state half restored.
        MOP_Parse = *saved;
    }
    MOP_LockGive();
    return taken;
}

u8 MOP_LineExecute(const char* line) { return MOP_LineExecuteContext(line, 0); }
