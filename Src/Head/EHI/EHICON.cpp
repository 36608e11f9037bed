// Head console scripts: the reply patterns, the script tables, the line
// collector that judges the head's printed replies, and the console command
// lines of the workstation properties.
//
// The patterns are in the old GNU syntax (groups as \( \), '+' an operator), so
// they are compiled with re_compile_pattern under RE_SYNTAX_EMACS; POSIX
// regcomp would read the '+' of the velocity and power lists literally.
#include <regex.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Core/VBS/VBS.h"
#include "Head/EHI/EHI.h"

namespace {

// Patterns are chosen by index, so the order must match the EHI_CON_ constants used in the scripts
// and in F_ConsoleMap. Where a pattern has a group, it encloses the value to be read:
// "strokewidth[3] 12 " yields "12".
const char* const F_PatternText[EHI_CON_PATTERNS] = {
    "\\*\\*\\* Command Success \\*\\*\\*",
    "\\*\\*\\* Command Failure \\*\\*\\*",
    "sn *\\([0-9A-Za-z]*\\)",
    "lrt *\\([0-9]*\\)  ",
    "brt *\\([0-9]*\\)  ",
    "dpi *\\([0-9]*\\)  ",
    "strokewidth\\[[0-9]*\\] *\\([0-9]*\\) ",
    "strokeoffset\\[[0-9]*\\] *\\([0-9]*\\) ",
    "laserpower\\[[0-9]*\\] *\\([0-9]*.[0-9]*\\) ",
    "beamslope\\[[0-9]*\\] *\\(-*[0-9]*\\) ",
    "beamcurve\\[[0-9]*\\] *\\(-*[0-9]*\\) ",
    "sd\\[[0-9]*\\] *\\(-*[0-9]*\\) ",
    "sr\\[[0-9]*\\] *\\([0-9]*.[0-9]*\\) ",
    "drumspeed\\[[0-9]*\\] *\\([0-9]*.[0-9]*\\) ",
    "surfacevelocity\\[[0-9]*\\] *\\([0-9]*.[0-9]*\\) ",
    "offset *\\(-*[0-9]*.[0-9]*\\) ",
    "Reflectivity *= *\\([0-9]*.[0-9]*\\)",
    "000: *\\([0-9]*\\) ",
    "\\([0-9]*.[0-9]* +[0-9]*.[0-9]* +[0-9]*.[0-9]* +[0-9]*.[0-9]* +[0-9]*.[0-9]* +[0-9]*.[0-9]* +[0-9]*.[0-9]*\\)",
    "\\([0-9]* +[0-9]* +[0-9]* +[0-9]* +[0-9]* +[0-9]* +[0-9]*\\)",
};

re_pattern_buffer F_Patterns[EHI_CON_PATTERNS];
// Set only for patterns that compiled; EHI_ConSearch treats the others as not matching.
u8 F_Compiled[EHI_CON_PATTERNS];
bool F_Ready = false;

// The slot flag must agree with the format: 1 means that a %d for the slot number comes before the
// %s, and EHI_ConCommandFormat chooses its arguments by it.
struct F_ConsoleRow {
    u32 property;
    u8 slot;
    const char* format;
    u32 pattern;
};
const F_ConsoleRow F_ConsoleMap[] = {
    {14, 0, "set h1c lrt %s\r", EHI_CON_P14},
    {15, 0, "set h1c brt %s\r", EHI_CON_P15},
    {16, 0, "set sys dpi %s\r", EHI_CON_P16},
    {36, 1, "set med %d strokewidth %s\r", EHI_CON_P36},
    {37, 1, "set med %d strokeoffset %s\r", EHI_CON_P37},
    {1002, 1, "set med %d laserpower %s\r", EHI_CON_P1002},
    {1003, 1, "set med %d beamslope %s\r", EHI_CON_P1003},
    {1004, 1, "set med %d beamcurve %s\r", EHI_CON_P1004},
    {1005, 1, "set med %d sd %s\r", EHI_CON_P1005},
    {1007, 1, "set med %d sr %s\r", EHI_CON_P1007},
    {1009, 1, "set med %d drumspeed %s\r", EHI_CON_P1009},
    {1012, 1, "set med %d surfacevelocity %s\r", EHI_CON_P1012},
    {3000, 0, "set foc offset %s\r", EHI_CON_P3000},
    {1024, 1, "set med %d stroke %s\r", EHI_CON_P1024},
    {1025, 1, "vpc velocity %d %s\r", EHI_CON_P1025},
    {1026, 1, "vpc power %d %s\r", EHI_CON_P1026},
};

// These are pointer variables because the script steps store their addresses, not the texts.
const char* F_Eng = "eng\r";
const char* F_VbsOff = "vbs disable all\r";
const char* F_FocReflect = "foc cal reflect\r";
const char* F_LaserOn = "foc laser 1\r";
const char* F_LaserOff = "foc laser 0\r";
// Makes the property scripts send whatever EHI_ConCommandBuffer holds at that moment, so the
// command must be written there before the script runs.
const char* F_CommandBuffer = EHI_ConCommandBuffer;

}  // namespace

// There is one buffer for both property scripts, so it must not be rewritten while a script still
// has its command to send.
char EHI_ConCommandBuffer[EHI_CON_COMMAND_SIZE];

// A row with a null command ends each script table.
const EHI_ConStep EHI_ConScriptReflect[] = {
    {&F_Eng, EHI_CON_SUCCESS, 0, 5},
    {&F_VbsOff, EHI_CON_SUCCESS, 0, 5},
    {&F_FocReflect, EHI_CON_REFLECT, 1, 30},
    {nullptr, 0, 0, 0},
};
const EHI_ConStep EHI_ConScriptLaserOn[] = {
    {&F_Eng, EHI_CON_SUCCESS, 0, 5}, {&F_LaserOn, EHI_CON_SUCCESS, 0, 10}, {nullptr, 0, 0, 0}};
const EHI_ConStep EHI_ConScriptLaserOff[] = {
    {&F_Eng, EHI_CON_SUCCESS, 0, 5}, {&F_LaserOff, EHI_CON_SUCCESS, 0, 5}, {nullptr, 0, 0, 0}};
// The read script's second pattern is the property's; the caller copies this
// table and fills it in.
const EHI_ConStep EHI_ConScriptPropertyRead[] = {
    {&F_Eng, EHI_CON_SUCCESS, 0, 30}, {&F_CommandBuffer, EHI_CON_SUCCESS, 1, 30}, {nullptr, 0, 0, 0}};
const EHI_ConStep EHI_ConScriptPropertyWrite[] = {
    {&F_Eng, EHI_CON_SUCCESS, 0, 30}, {&F_CommandBuffer, EHI_CON_SUCCESS, 0, 30}, {nullptr, 0, 0, 0}};

void EHI_ConPatternsCompile(void) {
    if (F_Ready) return;
    // Set before the loop, so compilation is tried once and a pattern that failed is not tried or
    // logged again.
    F_Ready = true;
    // A global of the regex library that re_compile_pattern reads, so it has to be set before the
    // first pattern is compiled.
    re_syntax_options = RE_SYNTAX_EMACS;
    for (u32 i = 0; i < EHI_CON_PATTERNS; ++i) {
        // A zeroed buffer tells the library to allocate the compiled pattern itself and to use no
        // fastmap or translation table.
        std::memset(&F_Patterns[i], 0, sizeof F_Patterns[i]);
        const char* err = re_compile_pattern(F_PatternText[i], std::strlen(F_PatternText[i]), &F_Patterns[i]);
        if (err != nullptr) {
            VBS_Printf(EHI_VBS_EXPERT, "Failed to compile regular expression: '%s'\n", F_PatternText[i]);
            continue;
        }
        F_Compiled[i] = 1;
    }
}

// Returns the position of the match, or a negative number if there is none. Start and length are
// written only on a match, and a caller that passes start must pass length too.
int EHI_ConSearch(u32 pattern, const char* line, u32* start, u32* length) {
    EHI_ConPatternsCompile();
    if (pattern >= EHI_CON_PATTERNS || !F_Compiled[pattern]) return -1;
    // Zeroed for each search because the library allocates the register arrays; they are freed
    // before returning.
    re_registers regs{};
    const int n = static_cast<int>(std::strlen(line));
    const int at = re_search(&F_Patterns[pattern], line, n, 0, n, &regs);
    // Group 1 gives the range of the value. In "strokewidth[3] 12 " that is start 15 and length 2,
    // while the returned position is 0. A pattern without a group reports the match position with
    // length 0.
    if (at >= 0 && start != nullptr && regs.num_regs > 1 && regs.start[1] >= 0) {
        *start = static_cast<u32>(regs.start[1]);
        *length = static_cast<u32>(regs.end[1] - regs.start[1]);
    } else if (at >= 0 && start != nullptr) {
        *start = static_cast<u32>(at);
        *length = 0;
    }
    if (regs.num_regs > 0) {
        std::free(regs.start);
        std::free(regs.end);
    }
    return at;
}

u16 EHI_ConPropertyPattern(u32 property, u32* pattern) {
    for (const F_ConsoleRow& r : F_ConsoleMap)
        if (r.property == property) {
            *pattern = r.pattern;
            return 0;
        }
    // The output is left untouched for a property that is not in the table.
    return EHI_ERR_PARAMETER;
}

namespace {

// One number: optional sign, digits, at most one point.
u32 F_Number(const char* t, u32 i, u32 n, bool* ok) {
    *ok = false;
    if (i < n && (t[i] == '-' || t[i] == '+')) ++i;
    u32 digits = 0, points = 0;
    // A second point ends the number: "1.2.3" stops after "1.2", and the caller then refuses the
    // rest. At least one digit is required, so "-" and "." fail while ".5" and "12." pass.
    while (i < n && (std::isdigit(static_cast<unsigned char>(t[i])) || (t[i] == '.' && points == 0))) {
        if (t[i] == '.') ++points;
        else ++digits;
        ++i;
    }
    *ok = digits > 0;
    return i;
}

}  // namespace

u16 EHI_ConValueCheck(u32 property, const char* text, u32 length) {
    if (text == nullptr) return EHI_ERR_PARAMETER;
    while (length > 0 && text[length - 1] == 0) --length;
    // The velocity and power lists take up to seven numbers, as many as their reply patterns
    // contain; the other properties take one.
    const u32 max_numbers = (property == 1025 || property == 1026) ? 7 : 1;
    u32 i = 0, count = 0;
    while (i < length) {
        bool ok;
        i = F_Number(text, i, length, &ok);
        if (!ok || ++count > max_numbers) return EHI_ERR_PARAMETER;
        if (i == length) break;
        // Only spaces may separate numbers, and a single-number property does not allow even
        // those.
        if (text[i] != ' ' || max_numbers == 1) return EHI_ERR_PARAMETER;
        while (i < length && text[i] == ' ') ++i;
        // Trailing spaces are refused, so "1 2" passes for a list and "1 2 " does not.
        if (i == length) return EHI_ERR_PARAMETER;
    }
    // Reached with a count of 0 when the text is empty, which is refused.
    return count > 0 ? 0 : EHI_ERR_PARAMETER;
}

// Builds one console line from the property's row: property 36 with slot 3 and text "12" gives
// "set med 3 strokewidth 12" and a carriage return. A null text skips the check and leaves the
// value empty.
u16 EHI_ConCommandFormat(u32 property, u32 slot, const char* text, u32 length, char* out, u32 size) {
    const F_ConsoleRow* row = nullptr;
    for (const F_ConsoleRow& r : F_ConsoleMap)
        if (r.property == property) row = &r;
    if (row == nullptr) return EHI_ERR_PARAMETER;
    char value[EHI_CON_COMMAND_SIZE] = "";
    if (text != nullptr) {
        // Only a number reaches the head's console: anything else could add
        // words or whole commands to the line.
        const u16 st = EHI_ConValueCheck(property, text, length);
        if (st != 0) return st;
        while (length > 0 && text[length - 1] == 0) --length;
        if (length >= sizeof value) return EHI_ERR_BUFFER_OVERRUN;
        std::memcpy(value, text, length);
        value[length] = 0;
    }
    const int n = row->slot ? std::snprintf(out, size, row->format, static_cast<int>(slot), value)
                            : std::snprintf(out, size, row->format, value);
    // snprintf returns the length it needed, so a result of at least the size means the line was
    // cut and has lost its carriage return. The output must not be sent then.
    if (n < 0 || static_cast<u32>(n) >= size) return EHI_ERR_BUFFER_OVERRUN;
    return 0;
}

void EHI_ConCollectorStart(EHI_ConCollector* c, u32 success, u16 group) {
    c->length = 0;
    c->success = success;
    c->group = group;
    c->collecting = 1;
    c->unmatched[0] = 0;
}

// Can be called with any split of the head's output, as an unfinished line stays in the collector
// between calls. The return value counts only when done is set; 0 without done means that more
// input is needed.
u16 EHI_ConCollectorFeed(EHI_ConCollector* c, const u8* bytes, u32 count, u8* done, u32* start, u32* length) {
    *done = 0;
    c->unmatched[0] = 0;  // the latest unmatched line of this batch only
    for (u32 i = 0; i < count && c->collecting; ++i) {
        // Lines end at the carriage return, so dropping line feeds keeps "\r\n" from adding an
        // empty line.
        if (bytes[i] == '\n') continue;
        c->line[c->length++] = static_cast<char>(bytes[i]);
        // A line that fills the buffer is judged without waiting for its end, which keeps the next
        // byte from being stored outside it.
        if (bytes[i] != '\r' && c->length < EHI_CON_LINE) continue;
        // The ending byte gives way to the terminator.
        c->line[c->length - 1] = 0;
        c->length = 0;
        u32 s = 0, l = 0;
        u16 result = 0;
        int r = EHI_ConSearch(c->success, c->line, &s, &l);
        if (r < 0) {
            // Provisional: it is returned only if the failure pattern matches. A line that fits
            // neither pattern is remembered and the loop goes on.
            result = EHI_ERR_REDIRECT_FAILED;
            r = EHI_ConSearch(EHI_CON_FAILURE, c->line, nullptr, nullptr);
            if (r < 0) {
                std::strcpy(c->unmatched, c->line);
            } else {
                // Logs the line before the failure marker that matched nothing, since that is
                // where the head may have printed the reason.
                VBS_Printf(VBS_SERVICE | EHI_SUBSYSTEM_ID, "%s: %s\n", "Error", c->unmatched);
            }
        }
        VBS_Printf(EHI_VBS_DEBUG, "Redirect handler: evaluation of '%s' result=%d\n", c->line, r);
        if (r < 0) continue;
        // Ends the loop as well, so bytes after the deciding line in this batch are not looked at.
        c->collecting = 0;
        *done = 1;
        *start = 0;
        *length = 0;
        if (result == 0 && c->group != 0) {
            VBS_Printf(EHI_VBS_DEBUG, "Redirect handler: found match at %lu, length %lu\n", (unsigned long)s,
                       (unsigned long)l);
            // Cuts the line after the value, so that the text at start can be used as a string.
            // The debug output of the whole line has to come earlier.
            c->line[s + l] = 0;
            *start = s;
            *length = l;
        }
        return result;
    }
    return 0;
}
