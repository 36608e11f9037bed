// Finds an error code in console text by the words the firmware puts before
// (or around) a code it names: a command's failure ("*** Command Failed:
// 33625"), a reported error ("*** Unsolicited Message 33627 Warning"), the
// fatal path ("*** Error Code = 38814 (...)"), a driver's or a health
// answer's line ("ERROR 40014:", "ERROR: 39103", "ErrorCode = 36815"), an
// error printed over its description ("The transporter has failed: 44514"
// then "  [EHI:...]") and a code closing a line in parentheses ("settings not
// applied (39103)").
// The console also holds the ports drawn at start-up, from a range that
// overlaps the codes, and the figures commands print, so a test never looks
// for a code as a bare number. tests/e2e/harness.py's names_code() knows the
// same forms.
#pragma once
#include <cctype>
#include <string>

inline bool NamesCode(const std::string& text, unsigned code) {
    const std::string digits = std::to_string(code);
    const auto ends_there = [&](std::size_t end) {
        return end >= text.size() || !std::isdigit(static_cast<unsigned char>(text[end]));
    };
    for (const char* lead :
         {"Failed: ", "Unsolicited Message ", "Error Code = ", "ErrorCode = ", "ERROR ", "ERROR: "}) {
        const std::string needle = lead + digits;
        for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            if (ends_there(at + needle.size())) return true;
    }
    return text.find(": " + digits + "\n  [") != std::string::npos ||
           text.find("(" + digits + ")") != std::string::npos;
}
