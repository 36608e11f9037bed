// Layout of error texts for the listings.
#include <cstring>

#include "Core/ERR/ERRPRIV.h"

namespace {

// A growing, bounded line.
struct F_Line {
    // Borrowed buffer, which the creator must terminate first: Put writes a zero only behind a
    // character it stored. A null pointer turns Put into a no-op.
    char* text;
    std::size_t size;
    std::size_t length;
    void Put(char c) {
        // One byte stays free for the terminator, so a size of 63 holds 62 characters; further
        // ones are dropped.
        if (text == nullptr || length + 1 >= size) return;
        text[length++] = c;
        text[length] = '\0';
    }
    void Put(const char* s) {
        while (*s != '\0') Put(*s++);
    }
};

const char* F_Placeholder(char letter) {
    switch (letter) {
        case 'd': case 'i': return "<int>";
        case 'u': return "<uint>";
        case 'x': case 'X': return "<hex>";
        case 'o': return "<oct>";
        case 'c': return "<chr>";
        case 's': return "<str>";
        case 'p': return "<ptr>";
        case 'e': case 'E': case 'f': case 'g': case 'G': return "<float>";
        case 'y': return "<pfloat>";
        default: return "";
    }
}

bool F_IsConversionFiller(char c) {
    // strchr also finds the terminating zero, so a caller must test for the end of the text before
    // asking.
    return std::strchr("-+ #0123456789.*hlL", c) != nullptr;
}

}  // namespace

// Works in two passes: the text is expanded into work areas, then the first line is cut to the
// width and the overflow moves to the second line. Width 0 means no cutting. The result is 1 when
// a second line is called for.
u8 ERR_TextLayout(const char* text, char* first_line, std::size_t first_size, char* second_line,
                  std::size_t second_size, u32 width, u8 placeholders) {
    if (first_line != nullptr && first_size > 0) first_line[0] = '\0';
    if (second_line != nullptr && second_size > 0) second_line[0] = '\0';
    if (text == nullptr) return 0;

    // The whole first line is laid out before it is cut, so it gets a work
    // area of its own (texts are short; anything beyond is dropped).
    char work[512];
    F_Line first{work, sizeof work, 0};
    work[0] = '\0';
    char rest_work[512];
    F_Line rest{rest_work, sizeof rest_work, 0};
    rest_work[0] = '\0';
    F_Line* out = &first;
    bool broken = false;

    for (const char* p = text; *p != '\0'; ++p) {
        // The first backslash is the line break; later ones are dropped.
        if (*p == '\\') {
            if (!broken) {
                broken = true;
                out = &rest;
            }
            continue;
        }
        if (*p == '%' && placeholders != 0) {
            if (p[1] == '%') {
                out->Put('%');
                ++p;
                continue;
            }
            // Flags, width and length letters are skipped up to the conversion letter, so "%-5ld"
            // becomes "<int>".
            const char* q = p + 1;
            while (*q != '\0' && F_IsConversionFiller(*q)) ++q;
            // A text ending inside a conversion loses that fragment.
            if (*q == '\0') break;
            out->Put(F_Placeholder(*q));
            p = q;
            continue;
        }
        out->Put(*p);
    }

    // A first line reaching the width is cut at its last blank.
    std::size_t cut = first.length;
    std::size_t resume = first.length;
    // With width 10, "Motor stalled now" is cut at the blank after "Motor", and "stalled now"
    // moves down without that blank. Without a blank the cut falls exactly at the width.
    if (width > 0 && first.length >= width) {
        cut = width;
        resume = width;
        for (std::size_t i = width; i > 0; --i) {
            if (work[i - 1] == ' ') {
                cut = i - 1;
                resume = i;
                break;
            }
        }
    }
    const bool second = broken || resume < first.length;

    F_Line a{first_line, first_size, 0};
    for (std::size_t i = 0; i < cut; ++i) a.Put(work[i]);
    F_Line b{second_line, second_size, 0};
    // Overflow from the first line comes before the text behind the backslash, with a blank
    // between them.
    for (std::size_t i = resume; i < first.length; ++i) b.Put(work[i]);
    if (resume < first.length && rest.length > 0) b.Put(' ');
    b.Put(rest_work);
    return second ? 1 : 0;
}
