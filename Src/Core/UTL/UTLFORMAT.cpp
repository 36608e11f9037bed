// The firmware's formatting engine and its parameter blocks.
//
// One engine serves monitor output, verbose output, error texts and every
// UTL_Sprintf: it emits characters one at a time through a callback, so the
// callers decide where they go (a buffer, a string buffer with relinquish, the
// console) and how to stop.
#include <cstring>

#include "Core/UTL/UTL.h"

namespace {

// No single conversion produces more than this (the work area holds it and a NUL).
constexpr int F_WORK_AREA = 150;
// Room for one byte less than the work area is what every clamp below uses, so width, precision
// and digit counts end at 149.
constexpr int F_MAX_FIELD = F_WORK_AREA - 1;

// Both tables hold 36 digits, so a base passed to F_Digits may not exceed 36.
constexpr char F_DigitsUpper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr char F_DigitsLower[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// Source of values: the argument list or a parameter block read by the rule.
struct F_Source {
    // A null block selects the argument list. With a block, args is never touched and offset alone
    // decides which value comes next.
    va_list* args;
    const UTL_ParamBlock* block;
    u32 offset;  // block bytes taken so far

    // Once this fails the readers yield 0 or null but still advance offset, so a format that asks
    // for more than the block holds prints zeros and "<null>" instead of reading past the end.
    bool BlockHas(u32 size) const { return offset + size <= UTL_PARAM_BLOCK_SIZE; }

    u32 Word() {
        // With neither a list nor a block the value is 0, so a format can still run without
        // arguments.
        if (block == nullptr) return args != nullptr ? static_cast<u32>(va_arg(*args, unsigned int)) : 0u;
        u32 value = BlockHas(4) ? UTL_ParamBlockGetWord(block, offset) : 0u;
        offset += 4;
        return value;
    }
    // A 16-bit value sign-extended to 32 bits.
    u32 Short() {
        if (block == nullptr) {
            // Default argument promotion passes a short as an int, so va_arg must name int. The
            // cast to s16 then drops the upper half: 0x0001FFFF becomes 0xFFFF and is extended to
            // -1.
            const int raw = args != nullptr ? va_arg(*args, int) : 0;
            return static_cast<u32>(static_cast<s32>(static_cast<s16>(raw)));
        }
        u16 value = BlockHas(2) ? UTL_ParamBlockGetShort(block, offset) : 0u;
        offset += 2;
        return static_cast<u32>(static_cast<s32>(static_cast<s16>(value)));
    }
    void* Pointer() {
        if (block == nullptr) return args != nullptr ? va_arg(*args, void*) : nullptr;
        // A pointer counts as 4 offset units whatever its size on the host, because the block
        // accessors double the offset.
        void* value = BlockHas(4) ? UTL_ParamBlockGetPointer(block, offset) : nullptr;
        offset += 4;
        return value;
    }
    // Doubles only occupy room in a block; the engine prints their letter.
    void SkipDouble() {
        // Only the block offset moves, which keeps the values after a double aligned with how they
        // were packed. In argument-list mode nothing is taken from the list for a double.
        if (block != nullptr) offset += 8;
    }
};

// Writes value in base with at least min_digits digits into out; returns the length.
int F_Digits(char* out, std::uintptr_t value, u32 base, int min_digits, bool lower) {
    // The text is not terminated; callers use the returned length. base must lie between 2 and 36,
    // because it indexes the digit table and divides value.
    const char* digits = lower ? F_DigitsLower : F_DigitsUpper;
    char reversed[72];
    int n = 0;
    // Testing at the end makes 0 produce the single digit "0". The limit of 64 digits is enough
    // for a 64-bit value in base 2.
    do {
        reversed[n++] = digits[value % base];
        value /= base;
    } while (value != 0 && n < 64);
    int length = 0;
    // Digits were collected lowest first, so the zeros go out before the reversed copy. For 42
    // with min_digits 5, n is 2, three zeros are written and the result is "00042".
    for (int pad = min_digits - n; pad > 0 && length < F_MAX_FIELD; --pad) out[length++] = '0';
    while (n > 0 && length < F_MAX_FIELD) out[length++] = reversed[--n];
    return length;
}

// Carries the callback and the running count through one engine call. Once failed is set the
// callback is not called again, even for the rest of a field already being written.
struct F_Output {
    UTL_PutCharFn put;
    void* argument;
    int count;
    bool failed;

    void Char(char c) {
        if (failed) return;
        // The cast to unsigned char keeps characters of 0x80 and above from arriving as negative
        // numbers. A callback that returns its character therefore never looks like a failure,
        // since only a negative return means stop.
        if (put(static_cast<unsigned char>(c), argument) < 0) {
            failed = true;
            return;
        }
        ++count;
    }
};

bool F_IsDigit(char c) { return c >= '0' && c <= '9'; }

// One conversion directive after its '%': flags, width, precision, length letters
// and the conversion character. The engine and the parameter-block walk share
// it, so a block is always read the way it was packed.
struct F_Directive {
    bool left = false, zero = false, alternate = false;
    // '-' stands for "no sign on non-negative values"; a ' ' or '+' flag replaces it, and the last
    // one given wins.
    char sign_char = '-';
    bool width_star = false;
    int width = 0;
    bool has_precision = false;
    bool precision_star = false;
    int precision = 0;
    bool short_value = false;
    char conversion = '\0';   // '\0': the text ended inside the directive
    const char* star_width_end = nullptr;      // just after the width '*'
    const char* star_precision_end = nullptr;  // just after the precision '*'
};

// f points just after the '%'. The return value points after the conversion character, or at the
// terminator if the text ended first. Star values are only marked here; fetching them is left to
// the caller, so the same parser can serve code that has no arguments at hand.
const char* F_ParseDirective(const char* f, F_Directive* spec) {
    for (;; ++f) {
        if (*f == '-') spec->left = true;
        else if (*f == '0') spec->zero = true;
        else if (*f == '#') spec->alternate = true;
        else if (*f == ' ' || *f == '+') spec->sign_char = *f;
        else break;
    }
    if (*f == '*') {
        spec->width_star = true;
        spec->star_width_end = ++f;
    } else {
        while (F_IsDigit(*f)) {
            // Growth stops once the number reaches 1000, which prevents integer overflow while the
            // remaining digits are still skipped. "12345" leaves 1234, which the engine later
            // clamps to F_MAX_FIELD.
            if (spec->width < 1000) spec->width = spec->width * 10 + (*f - '0');
            ++f;
        }
    }
    if (*f == '.') {
        ++f;
        spec->has_precision = true;
        if (*f == '*') {
            spec->precision_star = true;
            spec->star_precision_end = ++f;
        } else {
            while (F_IsDigit(*f)) {
                if (spec->precision < 1000) spec->precision = spec->precision * 10 + (*f - '0');
                ++f;
            }
        }
    }
    while (*f == 'h' || *f == 'l') {
        // Only 'h' has an effect. 'l' is skipped, so "%ld" takes the same 32-bit word as "%d".
        if (*f == 'h') spec->short_value = true;
        ++f;
    }
    spec->conversion = *f;
    // Stepping over the terminator would send the caller's scan beyond the string, so f stays on
    // it.
    if (*f != '\0') ++f;
    return f;
}

}  // namespace

// ---- Parameter block rule -------------------------------------------------------------

u32 UTL_ParamKindSize(UTL_ParamKind kind) {
    // Sizes are in block offset units, not host bytes; a pointer counts 4 even where it occupies
    // 8. UTL_PARAM_NONE yields 0.
    switch (kind) {
        case UTL_PARAM_SHORT: return 2;
        case UTL_PARAM_WORD:
        case UTL_PARAM_POINTER: return 4;
        case UTL_PARAM_DOUBLE: return 8;
        default: return 0;
    }
}

UTL_ParamKind UTL_ParamKindOf(char conversion, bool short_qualifier) {
    // This mapping decides both what is packed and what the engine fetches, so a new conversion
    // letter must be added here as well as in the engine's switch. The 'h' qualifier matters only
    // for the integer letters; "%hc" still takes a word.
    switch (conversion) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
            return short_qualifier ? UTL_PARAM_SHORT : UTL_PARAM_WORD;
        case 'e': case 'E': case 'f': case 'g': case 'G': return UTL_PARAM_DOUBLE;
        case 'c': case 'y': return UTL_PARAM_WORD;
        case 'n': case 'p': case 's': return UTL_PARAM_POINTER;
        default: return UTL_PARAM_NONE;
    }
}

void UTL_ParamWalkStart(UTL_ParamWalker* walker, const char* format) {
    *walker = UTL_ParamWalker{};
    // The format is not copied, so it must stay valid for as long as the walk goes on.
    walker->cursor = format;
}

UTL_ParamKind UTL_ParamWalkNext(UTL_ParamWalker* walker) {
    // Values left over from a directive with '*' are handed out before any more text is scanned,
    // each with the cursor position that belongs to it.
    if (walker->pending_next < walker->pending_count) {
        walker->cursor = walker->pending_at[walker->pending_next];
        return walker->pending[walker->pending_next++];
    }
    walker->pending_count = walker->pending_next = 0;
    const char* p = walker->cursor;
    if (p == nullptr) return UTL_PARAM_NONE;
    while (*p != '\0') {
        if (*p++ != '%') continue;
        F_Directive spec;
        p = F_ParseDirective(p, &spec);
        // One directive gives up to three values, queued in the order the engine fetches them:
        // width, precision, converted value. "%*.*s" yields word, word, pointer.
        u8 n = 0;
        if (spec.width_star) {
            walker->pending[n] = UTL_PARAM_WORD;
            walker->pending_at[n++] = spec.star_width_end;
        }
        if (spec.precision_star) {
            walker->pending[n] = UTL_PARAM_WORD;
            walker->pending_at[n++] = spec.star_precision_end;
        }
        const UTL_ParamKind kind = UTL_ParamKindOf(spec.conversion, spec.short_value);
        if (kind != UTL_PARAM_NONE) {
            walker->pending[n] = kind;
            walker->pending_at[n++] = p;
        }
        // Directives that take no value, such as "%%", do not end the walk.
        if (n == 0) continue;
        walker->pending_count = n;
        // The first entry is returned right now, so the next call starts at entry 1. The cursor is
        // put just after this value's own place in the text, which may be in the middle of the
        // directive.
        walker->pending_next = 1;
        walker->cursor = walker->pending_at[0];
        return walker->pending[0];
    }
    // The cursor rests on the terminator, so further calls keep returning UTL_PARAM_NONE.
    walker->cursor = p;
    return UTL_PARAM_NONE;
}

namespace {
// The walk the cursor form is in the middle of (a directive with '*' values).
thread_local UTL_ParamWalker F_CursorWalk{};
}  // namespace

// Offers the walk to callers that hold nothing but a text cursor. After the width of "%*d" the
// cursor points at "d", where a fresh scan would find no '%' and miss the value, so the unfinished
// walk is kept per thread between calls.
UTL_ParamKind UTL_ParamNext(const char** cursor) {
    if (cursor == nullptr || *cursor == nullptr) return UTL_PARAM_NONE;
    UTL_ParamWalker walker = F_CursorWalk;
    // The saved walk is continued only if the cursor is exactly where it stopped and values are
    // still queued; otherwise scanning starts afresh at the cursor. Finish a directive with '*'
    // values before walking another format on the same thread.
    const bool resumes = walker.cursor == *cursor && walker.pending_next < walker.pending_count;
    if (!resumes) UTL_ParamWalkStart(&walker, *cursor);
    const UTL_ParamKind kind = UTL_ParamWalkNext(&walker);
    *cursor = walker.cursor;
    F_CursorWalk = walker;
    return kind;
}

// All block accessors store at twice the offset, so a 4-unit slot has 8 bytes and can hold a
// 64-bit pointer. memcpy is needed because slots are not aligned: after a short, a pointer sits at
// offset 2, which is byte 4. These accessors check no bounds; callers compare offset and size with
// UTL_PARAM_BLOCK_SIZE first.
void UTL_ParamBlockPutWord(UTL_ParamBlock* block, u32 offset, u32 value) {
    std::memcpy(block->bytes + 2 * offset, &value, sizeof value);
}
void UTL_ParamBlockPutShort(UTL_ParamBlock* block, u32 offset, u16 value) {
    std::memcpy(block->bytes + 2 * offset, &value, sizeof value);
}
void UTL_ParamBlockPutPointer(UTL_ParamBlock* block, u32 offset, const void* value) {
    std::memcpy(block->bytes + 2 * offset, &value, sizeof value);
}
// A double counts 8 units and so owns 16 bytes, of which its value fills the first 8.
void UTL_ParamBlockPutDouble(UTL_ParamBlock* block, u32 offset, double value) {
    std::memcpy(block->bytes + 2 * offset, &value, sizeof value);
}
u32 UTL_ParamBlockGetWord(const UTL_ParamBlock* block, u32 offset) {
    u32 value;
    std::memcpy(&value, block->bytes + 2 * offset, sizeof value);
    return value;
}
u16 UTL_ParamBlockGetShort(const UTL_ParamBlock* block, u32 offset) {
    u16 value;
    std::memcpy(&value, block->bytes + 2 * offset, sizeof value);
    return value;
}
void* UTL_ParamBlockGetPointer(const UTL_ParamBlock* block, u32 offset) {
    void* value;
    std::memcpy(&value, block->bytes + 2 * offset, sizeof value);
    return value;
}
double UTL_ParamBlockGetDouble(const UTL_ParamBlock* block, u32 offset) {
    double value;
    std::memcpy(&value, block->bytes + 2 * offset, sizeof value);
    return value;
}

// Walks the format and moves each argument from the list into the block. "%hd %s %f" puts the
// short at offset 0, the pointer at 2 and the double at 6, and reports 14 used. The caller's list
// is advanced through args by the values taken.
u16 UTL_ParamBlockPack(const char* format, UTL_ParamBlock* block, va_list* args, u32* used) {
    if (block == nullptr) return UTL_INVALID_PARAMETER;
    // Clearing first makes slots that are never packed read as 0 or null. A null format or list
    // therefore gives an all-zero block with status 0.
    std::memset(block, 0, sizeof *block);
    u32 offset = 0;
    u16 status = 0;
    if (format != nullptr && args != nullptr) {
        UTL_ParamWalker walker;
        UTL_ParamWalkStart(&walker, format);
        for (UTL_ParamKind kind = UTL_ParamWalkNext(&walker); kind != UTL_PARAM_NONE;
             kind = UTL_ParamWalkNext(&walker)) {
            const u32 size = UTL_ParamKindSize(kind);
            // The check comes before va_arg, so a value that does not fit is neither taken nor
            // stored. Values packed before it stay in the block, and used counts only those.
            if (offset + size > UTL_PARAM_BLOCK_SIZE) {
                status = 33906;  // parameter overflow: the caller reports it
                break;
            }
            switch (kind) {
                case UTL_PARAM_SHORT:
                    // The type given to va_arg must be the promoted one: int for a short, double
                    // for a floating value. A wrong type here would also spoil the values that
                    // follow.
                    UTL_ParamBlockPutShort(block, offset, static_cast<u16>(va_arg(*args, int)));
                    break;
                case UTL_PARAM_WORD:
                    UTL_ParamBlockPutWord(block, offset, static_cast<u32>(va_arg(*args, unsigned int)));
                    break;
                case UTL_PARAM_POINTER: UTL_ParamBlockPutPointer(block, offset, va_arg(*args, void*)); break;
                case UTL_PARAM_DOUBLE: UTL_ParamBlockPutDouble(block, offset, va_arg(*args, double)); break;
                default: break;
            }
            offset += size;
        }
    }
    // Reported for the overflow case too, but not when block is null, because that returns
    // earlier.
    if (used != nullptr) *used = offset;
    return status;
}

u16 UTL_ParamBlockPackArgs(const char* format, UTL_ParamBlock* block, u32* used, ...) {
    va_list args;
    va_start(args, used);
    const u16 status = UTL_ParamBlockPack(format, block, &args, used);
    va_end(args);
    return status;
}

// ---- The engine ------------------------------------------------------------------------

int UTL_Format(UTL_PutCharFn put, void* argument, const char* format, va_list* args, const UTL_ParamBlock* block) {
    // Arguments are consumed strictly in the order width, precision, value, which is also the
    // order of the parameter walk. Nothing is terminated here; callers that fill a buffer add the
    // NUL themselves.
    if (put == nullptr || format == nullptr) return 0;
    F_Source source{args, block, 0};
    F_Output out{put, argument, 0, false};

    const char* f = format;
    while (*f != '\0' && !out.failed) {
        const char c = *f++;
        if (c != '%') {
            out.Char(c);
            continue;
        }

        // 1-5. Flags, width, precision, length letters and the conversion.
        F_Directive spec;
        f = F_ParseDirective(f, &spec);
        bool left = spec.left;
        const bool zero = spec.zero, alternate = spec.alternate;
        const char sign_char = spec.sign_char;
        int width = spec.width;
        if (spec.width_star) {
            const s32 w = static_cast<s32>(source.Word());
            if (w < 0) {
                left = true;
                // A negative star width means left alignment with its absolute value. INT32_MIN
                // has no positive counterpart, so it is replaced by the limit instead of being
                // negated.
                width = w == INT32_MIN ? F_MAX_FIELD : -w;
            } else {
                width = w;
            }
        }
        // Applies to written and star widths alike, and also bounds min_digits, which may be taken
        // from width.
        if (width > F_MAX_FIELD) width = F_MAX_FIELD;
        bool has_precision = spec.has_precision;
        int precision = F_MAX_FIELD;
        if (has_precision) {
            int p = spec.precision;
            if (spec.precision_star) {
                const s32 v = static_cast<s32>(source.Word());
                if (v < 0) has_precision = false;  // as if none was given
                else p = v;
            }
            if (has_precision) precision = p > F_MAX_FIELD ? F_MAX_FIELD : p;
        }
        // 4. Minimum digit count.
        int min_digits;
        // Zero fill is done by asking for more digits, not by padding later. "%08.3d" asks for 8
        // digits, "%.3d" for 3, and a plain "%d" for 0, which F_Digits still turns into at least
        // one.
        if (has_precision) min_digits = (zero && width > precision) ? width : precision;
        else min_digits = zero ? width : 0;
        const bool short_value = spec.short_value;
        const char conversion = spec.conversion;
        // A directive cut off by the end of the text prints nothing, though its star values have
        // already been taken.
        if (conversion == '\0') break;

        // 6. Fetch the value the conversion takes.
        u32 value = 0;
        void* pointer = nullptr;
        // Using the same kind mapping as the packer keeps the block offset in step, even for
        // values that are not printed, such as doubles.
        switch (UTL_ParamKindOf(conversion, short_value)) {
            case UTL_PARAM_SHORT: value = source.Short(); break;
            case UTL_PARAM_WORD: value = source.Word(); break;
            case UTL_PARAM_POINTER: pointer = source.Pointer(); break;
            case UTL_PARAM_DOUBLE: source.SkipDouble(); break;
            default: break;
        }

        // 7. Build the conversion's text in the work area.
        char text[F_WORK_AREA];
        int length = 0;
        char prefix[3] = {0, 0, 0};
        switch (conversion) {
            case 'd':
            case 'i':
            case 'y': {
                const s32 signed_value = static_cast<s32>(value);
                const bool negative = signed_value < 0;
                // Subtracting in unsigned arithmetic is defined for INT32_MIN too and gives
                // 2147483648, where negating the signed value would overflow.
                const u32 magnitude = negative ? 0u - value : value;
                if (negative) prefix[0] = '-';
                else if (sign_char != '-') prefix[0] = sign_char;
                int digits = min_digits;
                // The sign uses up one of the requested digits, so "%05d" of -42 gives "-0042",
                // five characters in all.
                if (prefix[0] != 0 && digits > 0) --digits;
                if (conversion == 'y') {
                    // Prints thousandths with a decimal point: 12345 becomes "12.345" and -5
                    // becomes "-0.005". min_digits applies to the whole part only.
                    length = F_Digits(text, magnitude / 1000u, 10, digits, false);
                    char fraction[4];
                    // Three digits are forced so that a remainder of 5 reads "005". The array is
                    // not terminated; the loop below copies exactly those three after the point.
                    F_Digits(fraction, magnitude % 1000u, 10, 3, false);
                    for (int k = 0; k < 4 && length < F_MAX_FIELD; ++k) text[length++] = k == 0 ? '.' : fraction[k - 1];
                } else {
                    length = F_Digits(text, magnitude, 10, digits, false);
                }
                break;
            }
            case 'u': length = F_Digits(text, value, 10, min_digits, false); break;
            case 'o': {
                int digits = min_digits;
                if (alternate && value != 0) {
                    prefix[0] = '0';
                    if (digits > 0) --digits;
                }
                length = F_Digits(text, value, 8, digits, false);
                break;
            }
            case 'x':
            case 'X':
            case 'p': {
                // Pointers keep their full host width, while 'x' and 'X' work on the 32-bit value.
                // Lower-case digits are used for 'x' alone, and the prefix is "0x" in all three
                // cases.
                const std::uintptr_t v = conversion == 'p' ? reinterpret_cast<std::uintptr_t>(pointer) : value;
                int digits = min_digits;
                if (alternate && v != 0) {
                    prefix[0] = '0';
                    prefix[1] = 'x';
                    // The prefix counts towards the requested digits: "%#06x" of 31 leaves 4
                    // digits and gives "0x001f".
                    digits = digits > 2 ? digits - 2 : 0;
                }
                length = F_Digits(text, v, 16, digits, conversion == 'x');
                break;
            }
            case 'c':
                // A zero character produces no text, so no NUL gets into the output; a field width
                // is still padded.
                if ((value & 0xFFu) != 0) text[length++] = static_cast<char>(value & 0xFFu);
                break;
            case 's': {
                const char* s = pointer != nullptr ? static_cast<const char*>(pointer) : "<null>";
                // The precision is tested before the character is read, so with "%.4s" the text
                // needs no terminator within its first four bytes. Without a precision the limit
                // is 149 characters.
                while (length < precision && s[length] != '\0') {
                    text[length] = s[length];
                    ++length;
                }
                break;
            }
            case 'n':
                // Only a caller's own argument list may be written through; a
                // pointer kept in a parameter block may be long gone.
                if (block == nullptr && pointer != nullptr) *static_cast<int*>(pointer) = out.count;
                // Goes straight to the next character of the format, so no padding is emitted even
                // if a width was given.
                continue;
            // Any other letter prints itself: "%%" gives "%", and the floating conversions give
            // just their letter.
            default: text[length++] = conversion; break;
        }

        // 8. Field width: prefix and text, padded with blanks, within the work area.
        int prefix_length = static_cast<int>(std::strlen(prefix));
        // Keeps prefix and text together within the limit by cutting the end of the text, never
        // the sign or base prefix.
        if (prefix_length + length > F_MAX_FIELD) length = F_MAX_FIELD - prefix_length;
        // Negative when the text is wider than the field; the padding loops then do nothing and
        // the text is not shortened. "%2d" of 12345 prints all five digits.
        const int padding = width - prefix_length - length;
        if (!left)
            for (int k = 0; k < padding; ++k) out.Char(' ');
        for (int k = 0; k < prefix_length; ++k) out.Char(prefix[k]);
        for (int k = 0; k < length; ++k) out.Char(text[k]);
        if (left)
            for (int k = 0; k < padding; ++k) out.Char(' ');
    }
    // -1 tells that the callback stopped the output; the number of characters already delivered is
    // not returned in that case.
    return out.failed ? -1 : out.count;
}

int UTL_FormatArgs(UTL_PutCharFn put, void* argument, const char* format, va_list args) {
    // On platforms where va_list is an array type, a parameter of that type is really a pointer,
    // so its address is not a va_list*. The local copy gives a proper object to point to and
    // leaves the caller's list where it was.
    va_list copy;
    va_copy(copy, args);
    const int result = UTL_Format(put, argument, format, &copy, nullptr);
    va_end(copy);
    return result;
}

int UTL_FormatBlock(UTL_PutCharFn put, void* argument, const char* format, const UTL_ParamBlock* block) {
    // A null block would switch the engine to argument-list mode, so an empty one stands in and
    // "%d" prints 0.
    static const UTL_ParamBlock empty{};
    return UTL_Format(put, argument, format, nullptr, block != nullptr ? block : &empty);
}

// buffer_pointer is the address of the caller's write pointer, which moves on by one per
// character. There is no bound and no terminator here, so the caller must provide the room and
// write the NUL at the final position.
int UTL_FormatPutChar(int character, void* buffer_pointer) {
    char** cursor = static_cast<char**>(buffer_pointer);
    *(*cursor)++ = static_cast<char>(character);
    return character;
}

// ---- Into buffers -------------------------------------------------------------------------

namespace {

// written stays below size, which always leaves buffer[written] free for the terminator.
struct F_Bounded {
    char* buffer;
    u32 size;  // room including the terminator
    u32 written;
};

int F_BoundedPut(int character, void* argument) {
    F_Bounded* b = static_cast<F_Bounded*>(argument);
    // Characters that do not fit are dropped but still reported as accepted, so the engine goes on
    // counting. With size 8, "temperature" stores "tempera" and the result is 11; a result of size
    // or more means the text was cut.
    if (b->written + 1 < b->size) b->buffer[b->written++] = static_cast<char>(character);
    return character;
}

int F_Bounded_Run(char* buffer, u32 size, const char* format, va_list* args, const UTL_ParamBlock* block) {
    // A size of 0 returns 0 without formatting, so this cannot be used to measure a text as the
    // standard snprintf can.
    if (buffer == nullptr || size == 0) return 0;
    F_Bounded b{buffer, size, 0};
    static const UTL_ParamBlock empty{};
    const int count = UTL_Format(F_BoundedPut, &b, format, args, args == nullptr && block == nullptr ? &empty : block);
    buffer[b.written] = '\0';
    return count;
}

}  // namespace

int UTL_Vsprintf(char* buffer, const char* format, va_list args) {
    // The buffer must hold the whole result and its NUL, as nothing limits the output here. A null
    // format leaves an empty string and returns 0.
    if (buffer == nullptr) return 0;
    char* cursor = buffer;
    va_list copy;
    va_copy(copy, args);
    const int count = UTL_Format(UTL_FormatPutChar, &cursor, format, &copy, nullptr);
    va_end(copy);
    *cursor = '\0';
    return count;
}

int UTL_Sprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int count = UTL_Vsprintf(buffer, format, args);
    va_end(args);
    return count;
}

int UTL_SprintfParamBlock(char* buffer, const char* format, const UTL_ParamBlock* block) {
    // Same contract as UTL_Vsprintf, with the values taken from the block; "%n" writes nothing in
    // this form.
    if (buffer == nullptr) return 0;
    char* cursor = buffer;
    const int count = UTL_FormatBlock(UTL_FormatPutChar, &cursor, format, block);
    *cursor = '\0';
    return count;
}

int UTL_Vsnprintf(char* buffer, u32 size, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int count = F_Bounded_Run(buffer, size, format, &copy, nullptr);
    va_end(copy);
    return count;
}

int UTL_Snprintf(char* buffer, u32 size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int count = UTL_Vsnprintf(buffer, size, format, args);
    va_end(args);
    return count;
}

int UTL_SnprintfParamBlock(char* buffer, u32 size, const char* format, const UTL_ParamBlock* block) {
    // With no list and a null block, F_Bounded_Run substitutes an empty block.
    return F_Bounded_Run(buffer, size, format, nullptr, block);
}

// ---- Small text helpers ----------------------------------------------------------------------

char* UTL_UnsignedToText(u32 value, char* buffer, u32 base, u32 min_digits) {
    if (buffer == nullptr) return buffer;
    // An unusable base falls back to decimal instead of dividing by zero or indexing beyond the
    // digit table.
    if (base < 2 || base > 36) base = 10;
    // At most 64 digits can result, so 65 bytes always suffice. 255 in base 16 with min_digits 4
    // gives "00FF".
    const int length = F_Digits(buffer, value, base, static_cast<int>(min_digits > 64 ? 64 : min_digits), false);
    buffer[length] = '\0';
    return buffer;
}

u32 UTL_FormatConversionCount(const char* format) {
    if (format == nullptr) return 0;
    u32 count = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        // Reading p[1] is valid because *p is not the terminator. Skipping both characters of "%%"
        // stops the second from being taken as a new directive: "100%% of %d" counts 1.
        if (p[1] == '%') {
            ++p;
            continue;
        }
        // Counts directives, not arguments: "%*d" adds 1 although it takes two values, and a lone
        // '%' at the end of the text adds 1 as well.
        ++count;
    }
    return count;
}
