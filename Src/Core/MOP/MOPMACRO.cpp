// User macros: a name standing for a command line whose '#' words take the
// tokens typed after the name. Used and changed only under the parser lock.
#include <cstring>
#include <strings.h>

#include "Core/MOP/MOPPRIV.h"
#include "Core/MSG/MSG.h"
#include "Core/UTL/UTL.h"

namespace {

// Keeps up to ten user macros, each in one message string buffer holding the name, a NUL and the
// command line. MOP_MacroCreateCmd checks the request, composes the text on the stack and only
// then takes a buffer; the delete commands give it back through F_Free. Slots run from 1 to
// F_SLOTS, so that slot 0 can mean "not found" in lookups. The table must be cleared by
// MOP_MacroTableClear before use, which MOP_LateInitialize does.
constexpr u32 F_SLOTS = 10;
// The same limit is written out in the "%.69s" format and the text of the error message in
// MOP_MacroCreateCmd; change them together.
constexpr size_t F_NAME_MAX = 69;

struct F_Macro {
    u16 parameters;
    MSG_StringBuffer* text;  // name, NUL, command line; null: free
};
F_Macro F_Macros[F_SLOTS + 1];

void F_Free(u32 slot) {
    if (F_Macros[slot].text != nullptr) MSG_ReleaseString(F_Macros[slot].text);
    F_Macros[slot].text = nullptr;
    F_Macros[slot].parameters = 0;
}

}  // namespace

void MOP_MacroTableClear(void) {
    for (u32 slot = 0; slot <= F_SLOTS; ++slot) {
        // Pointers are dropped without releasing the buffers, so this is for start-up only; F_Free
        // is the way to empty a slot in use.
        F_Macros[slot].text = nullptr;
        F_Macros[slot].parameters = 0;
    }
}

u16 MOP_MacroFind(const char* word) {
    if (word == nullptr) return 0;
    // The NUL after the name ends the comparison, so the command line behind it plays no part.
    // Case is ignored: "Led" finds "led".
    for (u32 slot = 1; slot <= F_SLOTS; ++slot)
        if (F_Macros[slot].text != nullptr && strcasecmp(F_Macros[slot].text->text, word) == 0)
            return static_cast<u16>(slot);
    return 0;
}

u16 MOP_MacroParameterCount(u16 slot) { return slot && slot <= F_SLOTS ? F_Macros[slot].parameters : 0; }

const char* MOP_MacroName(u16 slot) {
    return slot && slot <= F_SLOTS && F_Macros[slot].text ? F_Macros[slot].text->text : "";
}

const char* MOP_MacroCommand(u16 slot) {
    const char* name = MOP_MacroName(slot);
    // Steps over the name and its NUL: in "led\0set 1" the result is "set 1". A free or invalid
    // slot yields an empty name and so an empty command.
    return *name ? name + std::strlen(name) + 1 : "";
}

void MOP_MacroHelpPrint(MON_CmdContext context, u16 slot) {
    MOP_Printf(context, "  '%s' is a macro equivalent to the command: '%s'\n", MOP_MacroName(slot),
               MOP_MacroCommand(slot));
    if (MOP_MacroParameterCount(slot) > 0) MOP_Print(context, "  '#' shows the position of arguments\n");
    MOP_Print(context, "  Type 'macro' for a list of user defined macros\n");
}

// ---- Commands --------------------------------------------------------------------

int MOP_MacroListCmd(MON_CmdContext context) {
    MOP_Print(context, "Available macros:\n");
    for (u16 slot = 1; slot <= F_SLOTS; ++slot)
        if (F_Macros[slot].text != nullptr)
            MOP_Printf(context, "%s -> %s\n", MOP_MacroName(slot), MOP_MacroCommand(slot));
    return MOP_CmdEnd(context, 0);
}

int MOP_MacroCreateCmd(MON_CmdContext context) {
    const char* name = MOP_ArgTextGet("name");
    if (std::strlen(name) > F_NAME_MAX)
        return MOP_CmdFail(context, "Could not create macro '%.69s': name is longer than 69 characters\n", name);
    if (MOP_MacroFind(name) != 0)
        return MOP_CmdFail(context, "Could not create macro '%s': macro already exists\n", name);
    // A macro may not share its name with a top-level command, so a first word cannot mean both.
    if (MOP_TopLevelFind(name) != 0)
        return MOP_CmdFail(context, "Could not create macro '%s': name matches an existing command\n", name);
    u32 slot = 1;
    while (slot <= F_SLOTS && F_Macros[slot].text != nullptr) ++slot;
    if (slot > F_SLOTS)
        return MOP_CmdFail(context,
                           "Could not create macro '%s': maximum allowable number of macros already defined\n", name);
    const u16 words = MOP_ArgCount("command");
    // Only the first word is looked up, because that is the one that would name a macro; later
    // words are taken as arguments.
    if (words > 0 && MOP_MacroFind(MOP_ArgTextGetNth("command", 0)) != 0)
        return MOP_CmdFail(context, "Could not create macro: cannot call a macro from a macro\n");

    // Name, then a blank and each word (quoted when it holds blanks); the
    // blank after the name becomes the NUL.
    char text[MSG_STRING_TEXT_SIZE];
    size_t used = static_cast<size_t>(UTL_Snprintf(text, sizeof(text), "%s", name));
    u16 parameters = 0;
    // Once used reaches the buffer size the loop stops, and the macro is refused below before any
    // buffer has been requested.
    for (u16 i = 0; i < words && used < sizeof(text); ++i) {
        const char* word = MOP_ArgTextGetNth("command", i);
        const u8 quote = std::strchr(word, ' ') != nullptr;
        used += static_cast<size_t>(
            UTL_Snprintf(text + used, static_cast<u32>(sizeof(text) - used), quote ? " \"%s\"" : " %s", word));
        // Only a word that is exactly "#" counts as a parameter. The name "led" with the words
        // "set", "a b" and "#" gives led set "a b" # and one parameter.
        if (std::strcmp(word, "#") == 0) ++parameters;
    }
    if (used >= sizeof(text))
        return MOP_CmdFail(context, "Could not create macro '%s': command is too long\n", name);

    MSG_StringBuffer* buffer = nullptr;
    MSG_RequestString(&buffer);
    std::memset(buffer->text, 0, sizeof(buffer->text));
    // The extra byte is the closing NUL; used is below the size of text here.
    std::memcpy(buffer->text, text, used + 1);
    const size_t name_length = std::strlen(name);
    // Without command words the name is already followed by a NUL, hence the test.
    if (buffer->text[name_length] == ' ') buffer->text[name_length] = '\0';
    F_Macros[slot].text = buffer;
    F_Macros[slot].parameters = parameters;
    MOP_Printf(context, "Macro '%s' has been created\n", MOP_MacroName(static_cast<u16>(slot)));
    return MOP_CmdEnd(context, 0);
}

int MOP_MacroDeleteCmd(MON_CmdContext context) {
    const char* name = MOP_ArgTextGet("name");
    const u16 slot = MOP_MacroFind(name);
    if (slot == 0) return MOP_CmdFail(context, "Cannot delete unknown macro '%s'\n", name);
    // Printed before F_Free, since the name lives in the buffer about to be released.
    MOP_Printf(context, "Macro '%s' has been deleted\n", MOP_MacroName(slot));
    F_Free(slot);
    return MOP_CmdEnd(context, 0);
}

int MOP_MacroDeleteAllCmd(MON_CmdContext context) {
    for (u32 slot = 1; slot <= F_SLOTS; ++slot) F_Free(slot);
    MOP_Print(context, "All macros have been deleted\n");
    return MOP_CmdEnd(context, 0);
}
