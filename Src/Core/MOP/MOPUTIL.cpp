// Monitor parser utilities: the generic argument types and their converters,
// the tokeniser, line expansion (macros, aliases) and the output paths.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Core/MON/MON.h"
#include "Core/MOP/MOPPRIV.h"
#include "Core/UTL/UTL.h"

// Splits monitor command lines into tokens, converts token texts to 32-bit values and carries
// command output. MOP_Tokenise fills the one shared MOP_Parse, and the converters, reached through
// the MOP_ArgType tables, then judge one token text each and answer a value or a MOP_CONV_ code.
// MOP_WildcardSplit and MOP_LineExpand work on what MOP_Tokenise left behind, so they must run
// after it and before the next line overwrites it. Nothing here takes the parser lock; callers
// must hold it while they use MOP_Parse. Output takes one of two ways: to F_Hook when one is set,
// else to the monitor.
MOP_ParseState MOP_Parse;

namespace {

// While this is null, output goes to the monitor; once set, it receives the text instead, not a
// second copy.
MOP_OutputHook F_Hook;

// Longest text the formatter's "%s" passes in one conversion.
constexpr u32 F_CHUNK = 149;

// CR and LF count as blanks, so a line ending still attached to the input never becomes part of a
// token.
u8 F_IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Empty text answers 0, so a converter never hands strtoull a string without digits. The cast is
// needed because isxdigit is undefined for negative char values.
u8 F_AllHexDigits(const char* s) {
    if (*s == '\0') return 0;
    for (; *s; ++s)
        if (!std::isxdigit(static_cast<unsigned char>(*s))) return 0;
    return 1;
}

// Empty text answers 0, which is how a lone "+" or "-" is refused once the caller has stepped over
// the sign.
u8 F_AllDigits(const char* s) {
    if (*s == '\0') return 0;
    for (; *s; ++s)
        if (!std::isdigit(static_cast<unsigned char>(*s))) return 0;
    return 1;
}

// Fixed-point conversion: the result is the number times 1000, built from integers only. "1.2345"
// gives whole 1 and fraction 234, rounded up to 235, so 1235; "-.5" gives -500. *value is written
// only on success.
u16 F_PseudoFloat(const char* token, u32* value, u8 positive_only) {
    const char* p = token;
    u8 negative = 0;
    if (*p == '+' || *p == '-') {
        if (*p == '-') {
            if (positive_only) return MOP_CONV_NEGATIVE;
            negative = 1;
        }
        ++p;
    }
    u8 digits = 0;
    u64 whole = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        // Accumulation stops once the limit is passed, so a long run of digits cannot overflow
        // whole; the excess stays visible to the range check below.
        if (whole <= 2147482) whole = whole * 10 + static_cast<u64>(*p - '0');
        ++digits;
        ++p;
    }
    u32 fraction = 0;
    if (*p == '.') {
        ++p;
        u32 places = 0;
        while (places < 3 && *p != '\0') {
            // Only the first three places must be digits: "1.2x" is refused here, while in
            // "1.234x" the x is merely not a rounding digit and the result is 1234.
            if (!std::isdigit(static_cast<unsigned char>(*p))) return MOP_CONV_NOT_THIS;
            fraction = fraction * 10 + static_cast<u32>(*p - '0');
            ++digits;
            ++places;
            ++p;
        }
        // Scales short fractions to thousandths: the 5 of "1.5" becomes 500.
        for (; places < 3; ++places) fraction *= 10;
        // The fourth place only rounds; anything after it is not looked at.
        if (*p >= '5' && *p <= '9') ++fraction;
    } else if (*p != '\0') {
        return MOP_CONV_NOT_THIS;
    }
    // Refuses a sign or a point without digits, such as "-" or "."; "1." and ".5" pass.
    if (digits == 0) return MOP_CONV_NOT_THIS;
    if (whole > 2147482) return MOP_CONV_RANGE;
    // Rounding may bring fraction to 1000, which carries into the whole part here: "1.9996" gives
    // 2000. The largest magnitude, 2147482 * 1000 + 1000 = 2147483000, still fits an s32.
    const s64 magnitude = static_cast<s64>(whole) * 1000 + fraction;
    *value = static_cast<u32>(static_cast<s32>(negative ? -magnitude : magnitude));
    return MOP_CONV_OK;
}

const MOP_Keyword F_EnableDisable[] = {{"enable", "Enable", 1}, {"disable", "Disable", 0}};
const MOP_Keyword F_OnOff[] = {{"off", "Off", 0}, {"on", "On", 1}};
const MOP_Keyword F_OpenClose[] = {{"close", "Close", 0}, {"open", "Open", 1}};

}  // namespace

// ---- Converters ---------------------------------------------------------------

u16 MOP_ConvertInteger(const char* token, u32* value) {
    const char* p = (*token == '-' || *token == '+') ? token + 1 : token;
    if (!F_AllDigits(p)) return MOP_CONV_NOT_THIS;
    // strtoll sets errno on overflow but never clears it, so an old ERANGE would otherwise refuse
    // a good number. ERANGE catches what 64 bits cannot hold, the comparisons what 32 bits cannot.
    errno = 0;
    const long long v = std::strtoll(token, nullptr, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return MOP_CONV_RANGE;
    *value = static_cast<u32>(static_cast<s32>(v));
    return MOP_CONV_OK;
}

u16 MOP_ConvertUnsigned(const char* token, u32* value) {
    // Tested before the digits so that a negative number gets its own code instead of "not this
    // type". strtoull itself would accept the minus and wrap the value.
    if (*token == '-') return MOP_CONV_NEGATIVE;
    const char* p = (*token == '+') ? token + 1 : token;
    if (!F_AllDigits(p)) return MOP_CONV_NOT_THIS;
    errno = 0;
    const unsigned long long v = std::strtoull(p, nullptr, 10);
    if (errno == ERANGE || v > UINT32_MAX) return MOP_CONV_RANGE;
    *value = static_cast<u32>(v);
    return MOP_CONV_OK;
}

u16 MOP_ConvertHex(const char* token, u32* value) {
    if (*token == '-') return MOP_CONV_NEGATIVE;
    // Stricter than strtoull, which would also take a sign or a "0x" prefix: "1F" gives 31, but
    // "0x1F" is refused because of the x.
    if (!F_AllHexDigits(token)) return MOP_CONV_NOT_THIS;
    errno = 0;
    const unsigned long long v = std::strtoull(token, nullptr, 16);
    if (errno == ERANGE || v > UINT32_MAX) return MOP_CONV_RANGE;
    *value = static_cast<u32>(v);
    return MOP_CONV_OK;
}

u16 MOP_ConvertAddress(const char* token, u32* value) {
    if (*token == '-') return MOP_CONV_NEGATIVE;
    if (!F_AllHexDigits(token)) return MOP_CONV_NOT_THIS;
    errno = 0;
    const unsigned long long v = std::strtoull(token, nullptr, 16);
    if (errno == ERANGE || v > static_cast<unsigned long long>(UINTPTR_MAX)) return MOP_CONV_RANGE;
    *value = static_cast<u32>(v);
    return MOP_CONV_OK;
}

// Accepts whatever token it gets, an empty one included. The value carries nothing; the text stays
// in the token.
u16 MOP_ConvertString(const char*, u32* value) {
    *value = 0;
    return MOP_CONV_OK;
}

u16 MOP_ConvertPseudoFloat(const char* token, u32* value) { return F_PseudoFloat(token, value, 0); }

u16 MOP_ConvertPositivePseudoFloat(const char* token, u32* value) { return F_PseudoFloat(token, value, 1); }

u16 MOP_ConvertWildcard(const char*, u32* value) {
    *value = 0;
    // Looks at the whole line's flag, not at the token given, so the answer depends on the last
    // MOP_Tokenise.
    return MOP_Parse.has_star ? MOP_CONV_OK : MOP_CONV_NOT_THIS;
}

// Each code in an entry is followed by the text that belongs to it, so a limit changed in a
// converter must be changed in its text here too.
const MOP_ArgType MOP_ArgTypeInteger = {"integer", MOP_ConvertInteger, 0, nullptr,
                                        MOP_CONV_RANGE, "Valid range is -2147483648 to +2147483647", 0, nullptr};
const MOP_ArgType MOP_ArgTypeUnsigned = {"unsigned integer", MOP_ConvertUnsigned, 0, nullptr,
                                         MOP_CONV_RANGE, "Valid range is 0 to 4294967295", 0, nullptr};
const MOP_ArgType MOP_ArgTypeHex = {"hexadecimal", MOP_ConvertHex, 0, nullptr,
                                    MOP_CONV_RANGE, "Valid range is 0 to FFFFFFFF", 0, nullptr};
const MOP_ArgType MOP_ArgTypeAddress = {"hexadecimal", MOP_ConvertAddress, 0, nullptr,
                                        MOP_CONV_RANGE, "Address is too large", 0, nullptr};
const MOP_ArgType MOP_ArgTypeString = {"string", MOP_ConvertString, 0, nullptr, 0, nullptr, 0, nullptr};
const MOP_ArgType MOP_ArgTypeToken = {"token", MOP_ConvertString, 0, nullptr, 0, nullptr, 0, nullptr};
const MOP_ArgType MOP_ArgTypePseudoFloat = {"pseudo-float", MOP_ConvertPseudoFloat, 0, nullptr,
                                            MOP_CONV_RANGE, "Valid range is -2147482 to +2147482",
                                            MOP_CONV_INVALID, "A maximum of 3 decimal places can be specified"};
const MOP_ArgType MOP_ArgTypePositivePseudoFloat = {"positive pseudo-float", MOP_ConvertPositivePseudoFloat, 0,
                                                    nullptr, MOP_CONV_RANGE, "Valid range is 0 to +2147482",
                                                    MOP_CONV_INVALID,
                                                    "A maximum of 3 decimal places can be specified"};
const MOP_ArgType MOP_ArgTypeWildcard = {"wildcard string", MOP_ConvertWildcard, 0, nullptr, 0, nullptr, 0, nullptr};
// Keyword types have no converter; a keyword table with its count stands in its place. Count and
// pointer must name the same table.
const MOP_ArgType MOP_ArgTypeEnableDisable = {"enable_disable", nullptr, MOP_KEYWORD_COUNT(F_EnableDisable),
                                              F_EnableDisable, 0, nullptr, 0, nullptr};
const MOP_ArgType MOP_ArgTypeOnOff = {"on_off", nullptr, MOP_KEYWORD_COUNT(F_OnOff), F_OnOff, 0, nullptr, 0, nullptr};
const MOP_ArgType MOP_ArgTypeOpenClose = {"open_close", nullptr, MOP_KEYWORD_COUNT(F_OpenClose), F_OpenClose, 0,
                                          nullptr, 0, nullptr};

// ---- Tokeniser ----------------------------------------------------------------

void MOP_Tokenise(const char* line) {
    MOP_ParseState& p = MOP_Parse;
    // A null line is parsed as an empty one. Text beyond 255 characters is cut, and strncpy then
    // leaves no NUL, hence the next statement.
    std::strncpy(p.line, line ? line : "", sizeof(p.line) - 1);
    p.line[sizeof(p.line) - 1] = '\0';
    p.token_count = 0;
    p.matched_count = 0;
    p.used_optional_count = 0;
    p.last_node = 0;

    // A ';' ends the part that is split, leaving room for a remark. The line: set "a b" 5 ; note
    // gives the tokens set, a b and 5, with starts 0, 4 and 10.
    const char* semicolon = std::strchr(p.line, ';');
    const size_t end = semicolon ? static_cast<size_t>(semicolon - p.line) : std::strlen(p.line);
    p.has_star = std::memchr(p.line, '*', end) != nullptr;

    char* out = p.text;
    size_t pos = 0;
    // Words after the nineteenth are left unsplit without any error.
    while (p.token_count < MOP_MAX_TOKENS) {
        while (pos < end && F_IsBlank(p.line[pos])) ++pos;
        if (pos >= end) break;
        MOP_Token& token = p.tokens[p.token_count];
        token.start = static_cast<u16>(pos);
        token.node = 0;
        token.value = 0;
        token.text = out;
        // A quote counts only as a token's first character. The text then runs to the closing
        // quote, or to the end of the line when there is none; start still points at the opening
        // quote. Leading blanks inside the quotes stay, trailing ones are trimmed below.
        if (p.line[pos] == '"') {
            ++pos;
            while (p.line[pos] != '\0' && p.line[pos] != '"') *out++ = p.line[pos++];
            if (p.line[pos] == '"') ++pos;
        } else {
            while (pos < end && !F_IsBlank(p.line[pos])) *out++ = p.line[pos++];
        }
        while (out > token.text && F_IsBlank(out[-1])) --out;
        *out++ = '\0';
        ++p.token_count;
    }
    p.help_line = p.token_count > 0 && strcasecmp(p.tokens[0].text, "help") == 0;
}

void MOP_WildcardSplit(u16 from) {
    MOP_ParseState& p = MOP_Parse;
    // Also guarantees at least one token, which the lookup of the last text below relies on.
    if (from >= p.token_count) return;
    // Texts of the tokens before `from` stay; the pieces go after all texts.
    char* out = const_cast<char*>(p.tokens[p.token_count - 1].text);
    out += std::strlen(out) + 1;
    char* const limit = p.text + sizeof(p.text) - 1;

    // Splits the original line rather than the token texts, because blanks between words belong to
    // the pieces. With "list AX*_pos *" and from 1, the pieces are "ax" and "_pos", at starts 5
    // and 8.
    const char* src = p.line + p.tokens[from].start;
    const char* semicolon = std::strchr(src, ';');
    const char* end = semicolon ? semicolon : src + std::strlen(src);
    const u16 start = p.tokens[from].start;

    u16 count = from;
    const char* piece = src;
    while (count < MOP_MAX_TOKENS) {
        const char* stop = static_cast<const char*>(std::memchr(piece, '*', static_cast<size_t>(end - piece)));
        const char* piece_end = stop ? stop : end;
        if (!stop && piece_end == piece && count > from) break;  // nothing after the last '*'
        MOP_Token& token = p.tokens[count];
        token.start = static_cast<u16>(start + (piece - src));
        token.node = 0;
        token.value = 0;
        token.text = out;
        for (const char* c = piece; c < piece_end && out < limit; ++c)
            *out++ = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
        while (out > token.text && F_IsBlank(out[-1])) --out;
        *out++ = '\0';
        ++count;
        if (!stop) break;
        piece = stop + 1;
    }
    p.token_count = count;
}

// With the tokens mv, 3 and top left, from 1 and the pattern "move #", the result is: move 3 "top
// left". A '#' with no token left is copied as it stands.
void MOP_LineExpand(const char* pattern, u16 from, char* out, u32 size) {
    const MOP_ParseState& p = MOP_Parse;
    u32 used = 0;
    u16 next = from;
    auto put = [&](char c) {
        // Keeps one byte back for the NUL; characters that do not fit are dropped.
        if (used + 1 < size) out[used++] = c;
    };
    auto put_token = [&](const char* text) {
        // Without quotes a text with spaces would split into several tokens when the result is
        // parsed again, and an empty one would vanish.
        const u8 quote = std::strchr(text, ' ') != nullptr || *text == '\0';
        if (quote) put('"');
        for (const char* c = text; *c; ++c) put(*c);
        if (quote) put('"');
    };
    for (const char* c = pattern; *c; ++c) {
        if (*c == '#' && next < p.token_count)
            put_token(p.tokens[next++].text);
        else
            put(*c);
    }
    for (; next < p.token_count; ++next) {
        put(' ');
        put_token(p.tokens[next].text);
    }
    if (size) out[used < size ? used : size - 1] = '\0';
}

// ---- Output ---------------------------------------------------------------------

void MOP_OutputHookSet(MOP_OutputHook hook) { F_Hook = hook; }

u8 MOP_OutputHooked(void) { return F_Hook != nullptr; }

void MOP_Print(MON_CmdContext context, const char* text) {
    if (F_Hook) {
        F_Hook(text);
        return;
    }
    // "%s" passes at most 149 characters per conversion: print in pieces.
    char piece[F_CHUNK + 1];
    size_t length = std::strlen(text);
    // A text of 300 characters goes out as 149, 149 and 2. Passing it through "%s" keeps a '%' in
    // the text from being read as a conversion.
    while (length > 0) {
        const size_t n = length > F_CHUNK ? F_CHUNK : length;
        std::memcpy(piece, text, n);
        piece[n] = '\0';
        MON_CmdPrintf(context, 0, "%s", piece);
        text += n;
        length -= n;
    }
}

void MOP_Printf(MON_CmdContext context, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Formatting comes first, so that MOP_Print can serve the hook and the monitor from one
    // finished text.
    UTL_Vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    MOP_Print(context, text);
}

void MOP_ErrorPrint(MON_CmdContext context, const char* text) {
    if (F_Hook) {
        char line[512];
        UTL_Snprintf(line, sizeof(line), "Error: %s\n", text);
        F_Hook(line);
        return;
    }
    MON_CmdErrorPrint(context, text);
}

int MOP_CmdEnd(MON_CmdContext context, u32 status) {
    if (F_Hook) {
        char line[256];
        if (status == 0) {
            // A timed update would otherwise repeat this line every period; its failures are still
            // reported.
            if (context != MOP_CONTEXT_TIMED_UPDATE) F_Hook("*** Command Complete\n");
        } else {
            UTL_Snprintf(line, sizeof(line), "*** Command Failed: %u\n", status);
            F_Hook(line);
        }
        return static_cast<int>(status);
    }
    MON_CmdEnd(context, status);
    return static_cast<int>(status);
}

int MOP_CmdFail(MON_CmdContext context, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    UTL_Vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (F_Hook) {
        // Room for the longest case: 255 characters of text, 37 of frame and number, and the NUL
        // make 293.
        char line[320];
        UTL_Snprintf(line, sizeof(line), "*** Command Failed: %u\n   [%s]\n", static_cast<u32>(MON_ERR_CMD_FAILED),
                     text);
        F_Hook(line);
    } else {
        // The text may quote what was typed, so it is passed as an argument and never as the
        // format.
        MON_CmdEnd(context, MON_ERR_CMD_FAILED, "%s", text);
    }
    return MON_ERR_CMD_FAILED;
}

void MOP_MonPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (F_Hook) {
        char text[512];
        UTL_Vsnprintf(text, sizeof(text), format, args);
        F_Hook(text);
    } else {
        // Each branch uses args just once; a va_list already consumed by one call cannot be handed
        // to another.
        MON_PrintfValist(format, args);
    }
    va_end(args);
}
