// Argument converters of the generic types, and the tokeniser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/MOP/MOP.h"
#include "Core/MOP/MOPPRIV.h"

namespace {

// Checks how argument tokens become 32-bit values and how a command line is cut into tokens. Each
// ConvCase row pairs a converter with a token and the expected result code, and one parameterised
// test runs all rows through the common converter signature. Keyword types have no converter and
// are checked through their keyword tables. The tokeniser tests read the shared MOP_Parse, which
// each call of MOP_Tokenise fills anew.
struct ConvCase {
    u16 (*convert)(const char*, u32*);
    const char* token;
    u16 code;
    u32 value;  // checked when code is 0
};

class Converters : public ::testing::TestWithParam<ConvCase> {};

TEST_P(Converters, GiveCodeAndValue) {
    const ConvCase& c = GetParam();
    // A start value that no row expects, so a converter that reports success without storing a
    // result is caught. The string converter too must store its 0.
    u32 value = 0xDEADBEEF;
    EXPECT_EQ(c.code, c.convert(c.token, &value)) << c.token;
    // After a failure only the code counts; what is left in value is not checked.
    if (c.code == MOP_CONV_OK) {
        EXPECT_EQ(c.value, value) << c.token;
    }
}

// Code 100 stands for malformed text, 101 for a number out of range and 103 for a negative number
// where none is allowed. Pseudo-floats are stored in thousandths: "1.2345" gives 1234.5, rounded
// to 1235, and "-0.0005" rounds away from zero to -1. Text after the fourth decimal is not looked
// at, so "1.0009xyz" passes while "1.2x" fails. The whole part stops at 2147482 because
// 2147483.999 would need 2147483999, more than a signed 32-bit value holds. An address keeps its
// low 32 bits.
const ConvCase kCases[] = {
    // integer: signed decimal, whole token
    {MOP_ConvertInteger, "42", 0, 42},
    {MOP_ConvertInteger, "-17", 0, static_cast<u32>(-17)},
    {MOP_ConvertInteger, "+8", 0, 8},
    {MOP_ConvertInteger, "12x", 100, 0},
    {MOP_ConvertInteger, "abc", 100, 0},
    {MOP_ConvertInteger, "", 100, 0},
    {MOP_ConvertInteger, "-2147483648", 0, 0x80000000u},
    {MOP_ConvertInteger, "2147483648", 101, 0},
    // unsigned integer
    {MOP_ConvertUnsigned, "20", 0, 20},
    {MOP_ConvertUnsigned, "-1", 103, 0},
    {MOP_ConvertUnsigned, "4294967295", 0, 0xFFFFFFFFu},
    {MOP_ConvertUnsigned, "4294967296", 101, 0},
    {MOP_ConvertUnsigned, "7q", 100, 0},
    // hexadecimal without prefix
    {MOP_ConvertHex, "1000", 0, 0x1000},
    {MOP_ConvertHex, "1fF", 0, 0x1FF},
    {MOP_ConvertHex, "10g0", 100, 0},
    {MOP_ConvertHex, "0x10", 100, 0},
    {MOP_ConvertHex, "FFFFFFFF", 0, 0xFFFFFFFFu},
    {MOP_ConvertHex, "100000000", 101, 0},
    // addresses may be host-sized
    {MOP_ConvertAddress, "7ffe12345678", 0, 0x12345678u},
    {MOP_ConvertAddress, "12g", 100, 0},
    // pseudo-float: thousandths, rounding on the fourth place
    {MOP_ConvertPseudoFloat, "1.2345", 0, 1235},
    {MOP_ConvertPseudoFloat, "1.2344", 0, 1234},
    {MOP_ConvertPseudoFloat, "-0.5", 0, static_cast<u32>(-500)},
    {MOP_ConvertPseudoFloat, "0.5", 0, 500},
    {MOP_ConvertPseudoFloat, "5", 0, 5000},
    {MOP_ConvertPseudoFloat, "+2.25", 0, 2250},
    {MOP_ConvertPseudoFloat, ".75", 0, 750},
    {MOP_ConvertPseudoFloat, "0.0005", 0, 1},
    {MOP_ConvertPseudoFloat, "-0.0005", 0, static_cast<u32>(-1)},
    {MOP_ConvertPseudoFloat, "1.23456789", 0, 1235},
    {MOP_ConvertPseudoFloat, "1.0009xyz", 0, 1001},
    {MOP_ConvertPseudoFloat, "2147482", 0, 2147482000u},
    {MOP_ConvertPseudoFloat, "-2147482.999", 0, static_cast<u32>(-2147482999)},
    {MOP_ConvertPseudoFloat, "2147483", 101, 0},
    {MOP_ConvertPseudoFloat, "-99999999999", 101, 0},
    {MOP_ConvertPseudoFloat, "1.2x", 100, 0},
    {MOP_ConvertPseudoFloat, "1x", 100, 0},
    {MOP_ConvertPseudoFloat, "ps", 100, 0},
    {MOP_ConvertPseudoFloat, "-", 100, 0},
    {MOP_ConvertPseudoFloat, ".", 100, 0},
    // positive pseudo-float
    {MOP_ConvertPositivePseudoFloat, "3.5", 0, 3500},
    {MOP_ConvertPositivePseudoFloat, "-3.5", 103, 0},
    // strings take anything
    {MOP_ConvertString, "anything at all", 0, 0},
};

// Tests are named by row number because tokens such as "-0.5" are not valid in test names. A row
// inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Generic, Converters, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// Each explanation is a pair of code and text. The code selects the failure for which the text is
// shown, so both halves are checked together.
TEST(ArgTypes, PseudoFloatExplainsItsRange) {
    EXPECT_EQ(MOP_CONV_RANGE, MOP_ArgTypePseudoFloat.explain1_code);
    EXPECT_STREQ("Valid range is -2147482 to +2147482", MOP_ArgTypePseudoFloat.explain1_text);
    EXPECT_EQ(MOP_CONV_INVALID, MOP_ArgTypePseudoFloat.explain2_code);
    EXPECT_STREQ("A maximum of 3 decimal places can be specified", MOP_ArgTypePseudoFloat.explain2_text);
}

TEST(ArgTypes, KeywordTypesCarryTheirValues) {
    struct Row {
        const MOP_ArgType* type;
        const char* keyword;
        u32 value;
    };
    const Row rows[] = {{&MOP_ArgTypeEnableDisable, "enable", 1}, {&MOP_ArgTypeEnableDisable, "disable", 0},
                        {&MOP_ArgTypeOnOff, "on", 1},           {&MOP_ArgTypeOnOff, "off", 0},
                        {&MOP_ArgTypeOpenClose, "open", 1},     {&MOP_ArgTypeOpenClose, "close", 0}};
    for (const Row& r : rows) {
        // No converter: the value comes straight from the table entry of the matching keyword.
        EXPECT_EQ(nullptr, r.type->converter);
        // Without this flag a keyword missing from the table would pass unnoticed, since the value
        // is compared only on a match.
        bool found = false;
        for (u32 k = 0; k < r.type->keyword_count; ++k)
            if (std::string(r.type->keywords[k].keyword) == r.keyword) {
                found = true;
                EXPECT_EQ(r.value, r.type->keywords[k].value) << r.keyword;
            }
        EXPECT_TRUE(found) << r.keyword;
    }
}

// Copies the tokens out, because the next call of MOP_Tokenise overwrites them.
std::vector<std::string> Tokens() {
    std::vector<std::string> out;
    for (u16 i = 0; i < MOP_Parse.token_count; ++i) out.emplace_back(MOP_Parse.tokens[i].text);
    return out;
}

// Runs of blanks give no empty tokens, quotes keep "two words" together and are removed, and the
// semicolon ends "x" without a blank before it.
TEST(Tokeniser, SplitsAtBlanksAndQuotesAndStopsAtSemicolon) {
    MOP_Tokenise("  db   1000 \"two words\"  x;  comment here");
    EXPECT_EQ((std::vector<std::string>{"db", "1000", "two words", "x"}), Tokens());
    EXPECT_FALSE(MOP_Parse.help_line);
    EXPECT_FALSE(MOP_Parse.has_star);
}

// Of the words w0 to w24 the first 19 are kept, so the last token is w18 and the other six are
// dropped without disturbing it.
TEST(Tokeniser, KeepsAtMostNineteenTokens) {
    std::string line;
    for (int i = 0; i < 25; ++i) line += "w" + std::to_string(i) + " ";
    MOP_Tokenise(line.c_str());
    ASSERT_EQ(19, MOP_Parse.token_count);
    EXPECT_STREQ("w18", MOP_Parse.tokens[18].text);
}

TEST(Tokeniser, WildcardResplitLowersAndSplitsAtStars) {
    struct Case {
        const char* line;
        std::vector<std::string> pieces;
    };
    // A leading or doubled star leaves an empty piece, while a trailing star adds none. The empty
    // piece at the front keeps "*db" distinct from "db*", which the help search needs to tell
    // "contains" from "starts with".
    const Case cases[] = {
        {"help WS*Ip", {"help", "ws", "ip"}},
        {"help *db", {"help", "", "db"}},
        {"help ws*", {"help", "ws"}},
        {"help a**b", {"help", "a", "", "b"}},
    };
    for (const Case& c : cases) {
        MOP_Tokenise(c.line);
        EXPECT_TRUE(MOP_Parse.help_line);
        EXPECT_TRUE(MOP_Parse.has_star);
        // Needs the tokens of the call above. It starts at token 1, so the word "help" stays as it
        // is.
        MOP_WildcardSplit(1);
        EXPECT_EQ(c.pieces, Tokens()) << c.line;
    }
}

}  // namespace
