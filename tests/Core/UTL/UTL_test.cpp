// Formatting engine, parameter blocks, buffers, counted strings, lists and the
// pressure conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

// Brings the simulated kernel up on the virtual clock and hands the start of free memory to
// NUC_Initialize. The argument strings are static so that they stay valid after this function has
// returned. Tests that touch pools, lists or semaphores call it first; the pure formatting tests
// do not need it.
void Boot() {
    static char arg0[] = "tarn";
    static char* argv[] = {arg0, nullptr};
    KRN_Boot(1, argv, [](void* memory) { NUC_Initialize(memory); }, KRN_CLOCK_VIRTUAL);
}

// Formats through the argument list ...
template <typename... A>
std::string Args(const char* format, A... args) {
    // Arguments arrive by value, so a string literal decays to a pointer before it is passed on,
    // just as in a direct variadic call. The bounded form keeps even a long result inside the 512
    // bytes.
    char out[512];
    UTL_Snprintf(out, sizeof out, format, args...);
    return out;
}

// ... and through a parameter block packed from the same arguments.
template <typename... A>
std::string Block(const char* format, A... args) {
    UTL_ParamBlock block;
    // Packing walks the format to learn how wide each argument is, so the same format must be used
    // for packing and printing. A failed pack reports the format text, since the comparison in the
    // caller would not show why the output differs.
    EXPECT_EQ(0, UTL_ParamBlockPackArgs(format, &block, nullptr, args...)) << format;
    char out[512];
    UTL_SnprintfParamBlock(out, sizeof out, format, &block);
    return out;
}

// Runs one case through both argument sources and demands the same text from each. The arguments
// are expanded twice, so they must have no side effects; a case whose two paths differ, such as
// %n, calls Args and Block separately. The do-while makes the macro a single statement.
#define EXPECT_FORMAT(expected, ...)                              \
    do {                                                          \
        EXPECT_EQ(std::string(expected), Args(__VA_ARGS__));      \
        EXPECT_EQ(std::string(expected), Block(__VA_ARGS__));     \
    } while (0)

// ---- The engine ---------------------------------------------------------------------------

TEST(UtlFormat, FixedPointConversion) {
    // The value is in thousandths: 12345 gives 12 and 345. The result is six characters long, so
    // the width of 5 adds nothing.
    EXPECT_FORMAT("12.345", "%5y", 12345);
    // The integer part of -5 is -5 / 1000 = 0, which has lost the sign, so the minus has to be
    // taken from the whole value.
    EXPECT_FORMAT("-0.005", "%y", -5);
    EXPECT_FORMAT("-1.500", "%y", -1500);
    EXPECT_FORMAT("0.007", "%y", 7);
    // With blank fill the width covers the whole text: three spaces and the six characters of
    // 12.345 make 9. With the zero flag below, it covers only the sign and integer part, so %07y
    // gives seven characters and then ".500".
    EXPECT_FORMAT("   12.345", "%9y", 12345);
    EXPECT_FORMAT("0000001.500", "%07y", 1500);  // zero fill on the integer part only
    EXPECT_FORMAT("-000001.500", "%07y", -1500);
    EXPECT_FORMAT("+2.000", "%+y", 2000);
    // The smallest s32 has no positive counterpart in 32 bits, so its magnitude 2147483648 must be
    // handled as unsigned before it is split into 2147483 and 648.
    EXPECT_FORMAT("-2147483.648", "%y", static_cast<s32>(0x80000000u));
}

TEST(UtlFormat, SignedAndUnsignedIntegers) {
    EXPECT_FORMAT("+7", "%+d", 7);
    EXPECT_FORMAT("-7", "% d", -7);
    EXPECT_FORMAT(" 7", "% d", 7);
    EXPECT_FORMAT("   +7", "%+5d", 7);
    // The sign uses up one of the five places and comes before the zeros, not after them.
    EXPECT_FORMAT("-0042", "%05d", -42);
    EXPECT_FORMAT("00042", "%.5d", 42);
    EXPECT_FORMAT("00000042", "%08.3d", 42);  // with the zero flag a larger width wins
    EXPECT_FORMAT("3    |", "%-5d|", 3);
    EXPECT_FORMAT("4000000000", "%lu", 4000000000u);
    EXPECT_FORMAT("-2147483648", "%li", static_cast<s32>(0x80000000u));
    // The h qualifier first cuts the argument to 16 bits: 0xFFFF becomes -1, which as an unsigned
    // 32-bit value is 4294967295. The signed case below stops at -1.
    EXPECT_FORMAT("4294967295", "%hu", 0xFFFF);  // sign-extended before the unsigned conversion
    EXPECT_FORMAT("-1", "%hd", 0xFFFF);
    EXPECT_FORMAT("0", "%d", 0);
    // Differs from standard C, where a zero value with precision 0 prints no digits at all.
    EXPECT_FORMAT("0", "%.0d", 0);
}

TEST(UtlFormat, OctalAndHexadecimal) {
    EXPECT_FORMAT("000000FF", "%08X", 255);
    EXPECT_FORMAT("0xff", "%#x", 255);
    // As in standard C, the # flag adds no prefix to a zero value.
    EXPECT_FORMAT("0", "%#x", 0);
    // The prefix counts towards the width: six spaces, two characters of prefix and two digits
    // make 10.
    EXPECT_FORMAT("      0xff", "%#10x", 255);
    EXPECT_FORMAT("0x00ff", "%#06x", 255);  // the prefix takes two of the digits
    EXPECT_FORMAT("abcdef ABCDEF", "%x %X", 0xABCDEF, 0xABCDEF);
    EXPECT_FORMAT("010", "%#o", 8);
    EXPECT_FORMAT("17", "%o", 15);
}

TEST(UtlFormat, CharactersStringsAndOthers) {
    EXPECT_FORMAT("A", "%c", 'A');
    EXPECT_FORMAT("B", "%c%c", 0, 'B');  // a zero byte produces nothing
    EXPECT_FORMAT("abc", "%.3s", "abcdef");
    EXPECT_FORMAT("<null>", "%s", static_cast<const char*>(nullptr));
    EXPECT_FORMAT("  ab|", "%4s|", "ab");
    EXPECT_FORMAT("ab  |", "%-4s|", "ab");
    EXPECT_FORMAT("100%", "100%%");
    // The letter is printed in place of a number, but the double is still consumed. If it were
    // not, the block form would read %d from the bytes of 1.5 instead of finding the 3.
    EXPECT_FORMAT("f 3", "%f %d", 1.5, 3);  // floating letters print themselves
    // A star takes its value from the arguments before the number itself is taken, so the order is
    // width 5, then 42.
    EXPECT_FORMAT("   42", "%*d", 5, 42);
    EXPECT_FORMAT("ab", "%.*s", 2, "abc");
    EXPECT_FORMAT("1 2", "%d %d%", 1, 2);  // a lone '%' at the end prints nothing
    // The spec ends at the first character that is neither flag, width nor qualifier in its place.
    // Here the '-' after the 5 ends it and is padded to five columns; "d" is then plain text, and
    // the 7 is left for the real %d.
    EXPECT_FORMAT("    -d 7", "%5-d %d", 7);  // an unknown letter prints itself and takes nothing
}

TEST(UtlFormat, WidthAndPrecisionAreCappedAt149) {
    // The requested 200 is reduced to 149, which leaves 148 spaces and the one digit. Both
    // argument sources must apply the same limit.
    EXPECT_EQ(std::string(148, ' ') + "5", Args("%200d", 5));
    EXPECT_EQ(std::string(148, ' ') + "5", Block("%200d", 5));
    const std::string long_text(300, 'x');
    EXPECT_EQ(std::string(149, 'x'), Args("%s", long_text.c_str()));      // 149 characters at most per conversion
    EXPECT_EQ(std::string(149, 'x'), Args("%.250s", long_text.c_str()));
    // Zero fill alone would give 149 integer digits plus ".005", or 153 characters; the limit
    // holds for the complete conversion, point and decimals included.
    EXPECT_EQ(149u, Args("%0200y", 5).size());
}

TEST(UtlFormat, CountConversionWritesOnlyThroughArgumentLists) {
    // Starting at -1 tells "not written" apart from a written count of 0. Three characters come
    // before the %n, so the argument list form stores 3.
    int seen = -1;
    EXPECT_EQ("abc", Args("abc%n", &seen));
    EXPECT_EQ(3, seen);
    seen = -1;
    EXPECT_EQ("abc", Block("abc%n", &seen));
    EXPECT_EQ(-1, seen);  // a pointer kept in a block is never written through
}

TEST(UtlFormat, PointerPrintsWholeAddressInUpperCase) {
    // The address needs more than 32 bits, so a conversion that went through a 32-bit value would
    // lose the leading 7FAB. The pointer is only printed and never dereferenced.
    void* p = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x7FABCDEF1234ull));
    EXPECT_FORMAT("7FABCDEF1234", "%p", p);
    EXPECT_FORMAT("000000AB", "%.8p", reinterpret_cast<void*>(0xAB));
}

TEST(UtlFormat, SprintfTerminatesAndCounts) {
    char out[64];
    // Filling the buffer with a non-zero byte makes the comparison depend on the terminator being
    // written; in a zeroed buffer a missing one would go unnoticed.
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(9, UTL_Sprintf(out, "%s=%03u", "value", 7));
    EXPECT_STREQ("value=007", out);
    // The bounded form keeps the count of the whole output.
    EXPECT_EQ(9, UTL_Snprintf(out, 5, "%s=%03u", "value", 7));
    // Of the five bytes, four hold text and one the terminator. Because the return value is still
    // 9, a caller can detect a cut by comparing it with the buffer size.
    EXPECT_STREQ("valu", out);
}

// An output callback that accepts three characters and refuses the rest. A negative result tells
// the engine to stop; for an accepted character it hands the character back. The counter behind
// arg goes up only on acceptance, so it ends as the number of characters taken.
int RefuseAfterThree(int c, void* arg) {
    int* n = static_cast<int*>(arg);
    if (*n == 3) return -1;
    ++*n;
    return c;
}

TEST(UtlFormat, RefusedCharacterStopsWithMinusOne) {
    int n = 0;
    // The format has no conversions, so nothing is read from the block; it is zeroed only to be a
    // valid argument.
    UTL_ParamBlock block{};
    EXPECT_EQ(-1, UTL_FormatBlock(RefuseAfterThree, &n, "abcdef", &block));
    EXPECT_EQ(3, n);
}

TEST(UtlFormat, ConversionCount) {
    // Only conversions that print a value count. The "%%" pair is literal text, which leaves 1,
    // and a null format counts as 0 instead of being read.
    EXPECT_EQ(1u, UTL_FormatConversionCount("100%% at %d"));
    EXPECT_EQ(0u, UTL_FormatConversionCount(nullptr));
    EXPECT_EQ(3u, UTL_FormatConversionCount("%s %5.2y %lu"));
}

TEST(UtlFormat, UnsignedToTextAndValueFormat) {
    char out[64];
    // The last two arguments are the base and the least number of digits. 255 is FF in base 16 and
    // is filled to four places; a number with more digits than the minimum is not cut, as 101 in
    // base 2 shows.
    EXPECT_STREQ("00FF", UTL_UnsignedToText(255, out, 16, 4));
    EXPECT_STREQ("0", UTL_UnsignedToText(0, out, 2, 0));
    // 35 x 36 + 35 = 1295 is the largest two-digit number in base 36, so it exercises the last
    // digit letter in both places.
    EXPECT_STREQ("ZZ", UTL_UnsignedToText(35 * 36 + 35, out, 36, 1));
    EXPECT_STREQ("101", UTL_UnsignedToText(5, out, 2, 2));

    const u32 u = 4000000000u;
    const s32 s = -12;
    const s32 fixed = 12345;
    const double d = 2.0 / 3.0;
    // The value is passed as an untyped pointer, and the type code decides how its bytes are read,
    // so the code must match the variable. A wrong match would read the wrong width or
    // representation.
    EXPECT_EQ(0, UTL_ValueFormat(&u, UTL_VALUE_U32, out));
    EXPECT_STREQ("4000000000", out);
    EXPECT_EQ(0, UTL_ValueFormat(&s, UTL_VALUE_S32, out));
    EXPECT_STREQ("-12", out);
    EXPECT_EQ(0, UTL_ValueFormat(&fixed, UTL_VALUE_FIXED, out));
    EXPECT_STREQ("12.345", out);
    EXPECT_EQ(0, UTL_ValueFormat(&d, UTL_VALUE_DOUBLE, out));
    // 2/3 is shown with three decimals and rounded, not cut: 0.6666 becomes 0.667.
    EXPECT_STREQ("0.667", out);
    // A known text is put in first, to show that an unknown type code is refused before anything
    // is written to the output.
    std::strcpy(out, "kept");
    EXPECT_EQ(UTL_INVALID_FORMAT_TYPE, UTL_ValueFormat(&u, 5, out));
    EXPECT_STREQ("kept", out);
}

TEST(UtlStrings, CountedCopyCutsAt255) {
    // The 0xEE filling marks untouched bytes, and 400 bytes leave room beyond the largest result
    // of 256, so an overrun would show at index 256 instead of damaging other memory.
    std::vector<u8> out(400, 0xEE);
    const std::string text(300, 'q');
    u8* end = UTL_CountedStringCopy(out.data(), text.c_str());
    EXPECT_EQ(255, out[0]);
    // The result points just past the stored text: one length byte plus 255 characters is 256, and
    // for "abc" 1 + 3 = 4. No terminator follows; the length byte alone gives the end, so it also
    // sets the limit of 255.
    EXPECT_EQ(out.data() + 256, end);
    EXPECT_EQ('q', out[255]);
    EXPECT_EQ(0xEE, out[256]);
    EXPECT_EQ(out.data() + 4, UTL_CountedStringCopy(out.data(), "abc"));
    EXPECT_EQ(3, out[0]);
    EXPECT_EQ(0, std::memcmp(out.data() + 1, "abc", 3));
}

// ---- Parameter blocks ----------------------------------------------------------------------

TEST(UtlParamBlock, PackingRuleCountsBlockBytes) {
    struct Row {
        const char* text;
        std::vector<UTL_ParamKind> kinds;
    };
    // Each star takes a word of its own ahead of the value, so "%*.*d" needs three. The h
    // qualifier narrows integers to a short but leaves %c a word. "%%", an unknown letter and a
    // spec that ends with the text take nothing.
    const Row rows[] = {
        {"%%%d", {UTL_PARAM_WORD}},
        {"%*.*d %hd %s %f", {UTL_PARAM_WORD, UTL_PARAM_WORD, UTL_PARAM_WORD, UTL_PARAM_SHORT, UTL_PARAM_POINTER,
                            UTL_PARAM_DOUBLE}},
        {"%c %n %p %y %lx %hX %hc %G", {UTL_PARAM_WORD, UTL_PARAM_POINTER, UTL_PARAM_POINTER, UTL_PARAM_WORD,
                                        UTL_PARAM_WORD, UTL_PARAM_SHORT, UTL_PARAM_WORD, UTL_PARAM_DOUBLE}},
        {"no conversions, 100%% sure", {}},
        {"%-08.3lu|%k|%5", {UTL_PARAM_WORD}},
        {"%5-d %d", {UTL_PARAM_WORD}},  // the walk reads specs exactly as the engine does
    };
    for (const Row& row : rows) {
        std::vector<UTL_ParamKind> walked, cursor_form;
        UTL_ParamWalker walker;
        UTL_ParamWalkStart(&walker, row.text);
        for (UTL_ParamKind k; (k = UTL_ParamWalkNext(&walker)) != UTL_PARAM_NONE;) walked.push_back(k);
        // The second form has only a text pointer to remember its place, yet it must give the same
        // sequence, including the three words that a single "%*.*d" produces over successive
        // calls.
        const char* cursor = row.text;
        for (UTL_ParamKind k; (k = UTL_ParamNext(&cursor)) != UTL_PARAM_NONE;) cursor_form.push_back(k);
        EXPECT_EQ(row.kinds, walked) << row.text;
        EXPECT_EQ(row.kinds, cursor_form) << row.text;
    }
}

TEST(UtlParamBlock, EightWordsFitANinthOverflows) {
    UTL_ParamBlock block;
    u32 used = 0;
    EXPECT_EQ(0, UTL_ParamBlockPackArgs("%u%u%u%u%s%u%u%y", &block, &used, 1, 2, 3, 4, "five", 6, 7, 8000));
    // Eight arguments at four bytes each. The string pointer is counted as one 4-byte word too,
    // even where a host pointer is wider.
    EXPECT_EQ(32u, used);
    char out[128];
    UTL_SprintfParamBlock(out, "%u%u%u%u%s%u%u%y", &block);
    EXPECT_STREQ("1234five678.000", out);
    // The ninth word does not fit in the 32 bytes. The call fails, and the used count tells how
    // far packing got, not how much was asked for.
    EXPECT_EQ(33906, UTL_ParamBlockPackArgs("%u%u%u%u%u%u%u%u%u", &block, &used, 1, 2, 3, 4, 5, 6, 7, 8, 9));
    EXPECT_EQ(32u, used);
    EXPECT_EQ(0, UTL_ParamBlockPackArgs("%hu%hu", &block, &used, 1, 2));
    EXPECT_EQ(4u, used);  // two h-qualified conversions share one word
    // Four doubles of eight bytes already fill the 32 bytes, so a single word more is refused.
    EXPECT_EQ(33906, UTL_ParamBlockPackArgs("%f%f%f%f%d", &block, &used, 1.0, 2.0, 3.0, 4.0, 5));
}

TEST(UtlParamBlock, ValuesBeyondTheBlockReadAsZero) {
    UTL_ParamBlock block;
    u32 used = 0;
    UTL_ParamBlockPackArgs("%f%f%f%u", &block, &used, 1.0, 2.0, 3.0, 77);
    EXPECT_EQ(28u, used);
    char out[64];
    // The three %f print only their letter but still step over 24 bytes, so the first %u finds 77.
    // The second reads bytes 28 to 31, which were never packed; they must be zero although the
    // block was declared without an initial value. The %s then lies past the end and reads as a
    // null pointer.
    UTL_SprintfParamBlock(out, "%f%f%f%u %u %s", &block);
    EXPECT_STREQ("fff77 0 <null>", out);
    UTL_SprintfParamBlock(out, "%u %s", nullptr);  // no block: all zeros
    EXPECT_STREQ("0 <null>", out);
}

// ---- Buffers -----------------------------------------------------------------------------------

TEST(UtlBuffer, AllocationsComeFromSystemPoolAndFill) {
    Boot();
    u8* base = static_cast<u8*>(KRN_FirstFreeMemory());
    void* a = nullptr;
    void* b = nullptr;
    EXPECT_EQ(0, UTL_BufferAlloc(&a, 100, NU_NO_SUSPEND));
    EXPECT_EQ(0, UTL_BufferFalloc(&b, 300, NU_NO_SUSPEND, 0x5C));
    for (void* p : {a, b}) {
        // The system pool occupies NUC_SYSMEM_SIZE bytes from the first free address, so a block
        // from any other pool would fall outside these bounds.
        EXPECT_GE(static_cast<u8*>(p), base);
        EXPECT_LT(static_cast<u8*>(p), base + NUC_SYSMEM_SIZE);
    }
    // ASSERT stops at the first wrong byte, which keeps a bad fill from reporting up to 300
    // failures.
    for (int i = 0; i < 300; ++i) ASSERT_EQ(0x5C, static_cast<u8*>(b)[i]) << i;
    UNSIGNED before = 0, after = 0, size, min;
    CHAR name[9];
    VOID* start;
    OPTION suspend;
    UNSIGNED waiting;
    NU_TASK* first;
    NU_Memory_Pool_Information(NUC_SystemPoolGet(), name, &start, &size, &min, &before, &suspend, &waiting, &first);
    EXPECT_EQ(0, UTL_BufferFree(b));
    NU_Memory_Pool_Information(NUC_SystemPoolGet(), name, &start, &size, &min, &after, &suspend, &waiting, &first);
    // Only a rise in free bytes is required, not exactly 300, because the pool may round sizes and
    // keep its own data beside each block.
    EXPECT_GT(after, before);
}

TEST(UtlBufferDeath, ExhaustedPoolIsFatal) {
    // The body runs in a child process, so the fatal exit ends only the child. Twice the pool size
    // can never be satisfied, and NU_NO_SUSPEND makes the allocation fail at once instead of
    // waiting for memory. The message is matched as spelled.
    EXPECT_EXIT(
        {
            Boot();
            void* p = nullptr;
            UTL_BufferAlloc(&p, 2 * NUC_SYSMEM_SIZE, NU_NO_SUSPEND);
        },
        ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS), "Nucleus Kernal detected firmware error");
}

// ---- Lists ----------------------------------------------------------------------------------------

struct Node {
    // The links must stay the first member. The list functions receive the node's address as an
    // untyped pointer and work on the links found there, so with another member in front they
    // would overwrite it.
    UTL_ListNode links;
    int id;
};

// The list's order as index walks see it, checking the back links on the way.
std::vector<int> Order(UTL_List* list) {
    u32 count = 0, type = 0;
    UTL_ListInfoGet(list, &type, &count, nullptr);
    std::vector<int> ids;
    Node* previous = nullptr;
    // Setting the index moves the list's current position, so reading the order is not free of
    // side effects: it leaves the list on its last node. Callers must set the index again before
    // an insert that depends on the position.
    for (u32 i = 0; i < count; ++i) {
        void* node = nullptr;
        EXPECT_EQ(0, UTL_ListIndexSet(list, i, &node));
        Node* n = static_cast<Node*>(node);
        ids.push_back(n->id);
        if (type == UTL_LIST_DOUBLE_LINEAR || type == UTL_LIST_DOUBLE_CIRCULAR) {
            // The first node is left out because its back link depends on the type: a circular
            // list points it at the last node, a linear one has nothing before it.
            if (i > 0) {
                EXPECT_EQ(&previous->links, n->links.previous);
            }
        }
        previous = n;
    }
    return ids;
}

u32 IndexOf(UTL_List* list) {
    u32 index = 0;
    UTL_ListInfoGet(list, nullptr, nullptr, &index);
    return index;
}

class UtlList : public ::testing::Test {
protected:
    void SetUp() override { Boot(); }
    // Each id equals the node's place in the array, so an order such as {0, 1, 3, 2} can be read
    // directly as node numbers.
    Node nodes[8] = {{{}, 0}, {{}, 1}, {{}, 2}, {{}, 3}, {{}, 4}, {{}, 5}, {{}, 6}, {{}, 7}};
};

TEST_F(UtlList, InsertsKeepOrderAndIndexForEveryType) {
    for (u32 type = 0; type <= 3; ++type) {
        // The nodes were linked into the list of the previous round, so their old links are
        // cleared before another list takes them over.
        for (Node& n : nodes) n.links = {};
        UTL_List* list = nullptr;
        ASSERT_EQ(0, UTL_ListCreate(type, UTL_LOCK_NONE, &list));
        EXPECT_EQ(0, UTL_ListInsert(list, &nodes[0], UTL_INSERT_BEFORE));  // empty list
        EXPECT_EQ(0u, IndexOf(list));
        EXPECT_EQ(0, UTL_ListInsert(list, &nodes[1], UTL_INSERT_AFTER));
        EXPECT_EQ(1u, IndexOf(list));
        EXPECT_EQ(0, UTL_ListInsert(list, &nodes[2], UTL_INSERT_AFTER));
        EXPECT_EQ(2u, IndexOf(list));
        EXPECT_EQ(0, UTL_ListInsert(list, &nodes[3], UTL_INSERT_BEFORE));  // before 2: index stays
        EXPECT_EQ(2u, IndexOf(list));
        void* current = nullptr;
        EXPECT_EQ(0, UTL_ListCurrentGet(list, &current));
        EXPECT_EQ(&nodes[3], current);
        EXPECT_EQ((std::vector<int>{0, 1, 3, 2}), Order(list)) << "type " << type;
        // Before the first node: the new node becomes first, index 0.
        UTL_ListIndexSet(list, 0, nullptr);
        // The five nodes are now 4, 0, 1, 3, 2, and the new one is current at index 0. Index 4
        // below is therefore the last node, and inserting after it gives index 5.
        EXPECT_EQ(0, UTL_ListInsert(list, &nodes[4], UTL_INSERT_BEFORE));
        EXPECT_EQ(0u, IndexOf(list));
        EXPECT_EQ(&nodes[4], UTL_ListFirstGet(list));
        // After the last node.
        UTL_ListIndexSet(list, 4, nullptr);
        EXPECT_EQ(0, UTL_ListInsert(list, &nodes[5], UTL_INSERT_AFTER));
        EXPECT_EQ(5u, IndexOf(list));
        EXPECT_EQ((std::vector<int>{4, 0, 1, 3, 2, 5}), Order(list)) << "type " << type;
        u32 count = 0;
        UTL_ListInfoGet(list, nullptr, &count, nullptr);
        EXPECT_EQ(6u, count);
    }
}

TEST_F(UtlList, NextAndPreviousAtTheEnds) {
    struct Row {
        u32 type;
        u16 next_at_last;      // status of Next on the last node
        u32 index_after_next;  // index after that Next
        u16 previous_at_first;
        u32 index_after_previous;
    };
    // With three nodes the last index is 2. Linear lists stay where they are at an end, and
    // circular ones go round. Singly linked types have no back links, so Previous is refused as an
    // invalid parameter, which differs from reaching an end.
    const Row rows[] = {
        {UTL_LIST_SINGLE_LINEAR, UTL_LIST_END, 2, UTL_INVALID_PARAMETER, 0},
        {UTL_LIST_DOUBLE_LINEAR, UTL_LIST_END, 2, UTL_LIST_END, 0},
        {UTL_LIST_SINGLE_CIRCULAR, 0, 0, UTL_INVALID_PARAMETER, 0},
        {UTL_LIST_DOUBLE_CIRCULAR, 0, 0, 0, 2},
    };
    for (const Row& row : rows) {
        for (Node& n : nodes) n.links = {};
        UTL_List* list = nullptr;
        ASSERT_EQ(0, UTL_ListCreate(row.type, UTL_LOCK_NONE, &list));
        // The pointer starts at a node that is not in the list, so the null result proves that the
        // call clears its output when there is no next node.
        void* node = &nodes[7];
        EXPECT_EQ(UTL_LIST_END, UTL_ListNext(list, &node));
        EXPECT_EQ(nullptr, node);
        for (int i = 0; i < 3; ++i) UTL_ListInsert(list, &nodes[i], UTL_INSERT_AFTER);
        node = &nodes[7];
        EXPECT_EQ(row.next_at_last, UTL_ListNext(list, &node)) << row.type;
        EXPECT_EQ(row.index_after_next, IndexOf(list)) << row.type;
        EXPECT_EQ(row.next_at_last == 0 ? &nodes[0] : nullptr, node);
        UTL_ListIndexSet(list, 0, nullptr);
        EXPECT_EQ(row.previous_at_first, UTL_ListPrevious(list, &node)) << row.type;
        EXPECT_EQ(row.index_after_previous, IndexOf(list)) << row.type;
        if (row.previous_at_first == 0) {
            EXPECT_EQ(&nodes[2], node);
        }
        // One step forward and back again on the doubly linked types.
        if (row.type == UTL_LIST_DOUBLE_LINEAR || row.type == UTL_LIST_DOUBLE_CIRCULAR) {
            UTL_ListIndexSet(list, 1, nullptr);
            EXPECT_EQ(0, UTL_ListPrevious(list, &node));
            EXPECT_EQ(&nodes[0], node);
            EXPECT_EQ(0u, IndexOf(list));
        }
    }
}

TEST_F(UtlList, IndexSetWrapsOnCircularAndStopsOnLinear) {
    UTL_List* circular = nullptr;
    UTL_List* linear = nullptr;
    ASSERT_EQ(0, UTL_ListCreate(UTL_LIST_SINGLE_CIRCULAR, UTL_LOCK_NONE, &circular));
    for (int i = 0; i < 5; ++i) UTL_ListInsert(circular, &nodes[i], UTL_INSERT_AFTER);
    void* node = nullptr;
    // Stepping past the last of five nodes goes round: 7 - 5 = 2. The stored index is the reduced
    // one, not the 7 that was asked for.
    EXPECT_EQ(0, UTL_ListIndexSet(circular, 7, &node));
    EXPECT_EQ(&nodes[2], node);
    EXPECT_EQ(2u, IndexOf(circular));
    // From index 2 to index 1 on a singly linked circular list goes round.
    EXPECT_EQ(0, UTL_ListIndexSet(circular, 1, &node));
    EXPECT_EQ(&nodes[1], node);

    ASSERT_EQ(0, UTL_ListCreate(UTL_LIST_DOUBLE_LINEAR, UTL_LOCK_NONE, &linear));
    // Nodes 5 to 7 are used because 0 to 4 still belong to the circular list, and a node has only
    // one set of links, so it can be in one list at a time.
    for (int i = 5; i < 8; ++i) UTL_ListInsert(linear, &nodes[i], UTL_INSERT_AFTER);
    EXPECT_EQ(UTL_LIST_END, UTL_ListIndexSet(linear, 3, &node));
    EXPECT_EQ(nullptr, node);
    EXPECT_EQ(0, UTL_ListIndexSet(linear, 1, &node));
    EXPECT_EQ(&nodes[6], node);
}

TEST_F(UtlList, LockModesAndArguments) {
    UTL_List* list = nullptr;
    EXPECT_EQ(UTL_INVALID_PARAMETER, UTL_ListCreate(UTL_LIST_SINGLE_LINEAR, UTL_LOCK_NONE, nullptr));
    EXPECT_EQ(UTL_INVALID_PARAMETER, UTL_ListCreate(4, UTL_LOCK_NONE, &list));
    ASSERT_EQ(0, UTL_ListCreate(UTL_LIST_SINGLE_LINEAR, UTL_LOCK_INTERRUPT, &list));
    EXPECT_EQ(UTL_INVALID_PARAMETER, UTL_ListInsert(list, &nodes[0], 2));
    EXPECT_EQ(UTL_INVALID_PARAMETER, UTL_ListInsert(list, nullptr, UTL_INSERT_AFTER));
    EXPECT_EQ(UTL_INVALID_PARAMETER, UTL_ListInsert(nullptr, &nodes[0], UTL_INSERT_AFTER));
    UTL_ListInsert(list, &nodes[0], UTL_INSERT_AFTER);
    UTL_ListInsert(list, &nodes[1], UTL_INSERT_AFTER);
    void* node = nullptr;
    // Index 1 exists, since the list has two nodes, but a list locked by disabling interrupts
    // refuses to search for it. Index 0 needs no search and still works.
    EXPECT_EQ(UTL_LIST_NO_INDEX_SEARCH, UTL_ListIndexSet(list, 1, &node));
    EXPECT_EQ(0, UTL_ListIndexSet(list, 0, &node));
    EXPECT_EQ(&nodes[0], node);

    // Semaphore-locked lists take names from one counter.
    UTL_List* first = nullptr;
    UTL_List* second = nullptr;
    ASSERT_EQ(0, UTL_ListCreate(UTL_LIST_DOUBLE_LINEAR, UTL_LOCK_SEMAPHORE, &first));
    ASSERT_EQ(0, UTL_ListCreate(UTL_LIST_DOUBLE_LINEAR, UTL_LOCK_SEMAPHORE, &second));
    EXPECT_STREQ("UTL0000", UTL_ListLockNameGet(first));
    EXPECT_STREQ("UTL0001", UTL_ListLockNameGet(second));

    // Both locking modes work from a task once the start-up is over.
    UTL_List* critical = nullptr;
    ASSERT_EQ(0, UTL_ListCreate(UTL_LIST_DOUBLE_CIRCULAR, UTL_LOCK_CRITICAL_SECTION, &critical));
    KRN_RunAsTask([&] {
        // Sleeping gives the start-up time to finish before the list calls; the check after it
        // confirms that the kernel no longer counts as initializing.
        NU_Sleep(2);
        EXPECT_EQ(0, NUC_InitializingGet());
        for (UTL_List* l : {second, critical}) {
            for (int i = 2; i < 6; ++i) EXPECT_EQ(0, UTL_ListInsert(l, &nodes[i], UTL_INSERT_AFTER));
            void* n = nullptr;
            EXPECT_EQ(0, UTL_ListIndexSet(l, 1, &n));
            EXPECT_EQ(&nodes[3], n);
            // Both lists use nodes 2 to 5 in turn, so the links are cleared before the second
            // takes them. The first list must not be walked after this point.
            for (Node& x : nodes) x.links = {};
        }
    });
    // The semaphore is free again after every call.
    UNSIGNED count = 0, waiting;
    OPTION suspend;
    NU_TASK* first_task;
    CHAR name[9];
    NU_SEMAPHORE* semaphores[64];
    const UNSIGNED n = NU_Semaphore_Pointers(semaphores, 64);
    // Without this flag the loop would also pass if no semaphore carried the name. A count of 1
    // means free; a call that forgot to release it would leave 0.
    bool found = false;
    for (UNSIGNED i = 0; i < n; ++i) {
        NU_Semaphore_Information(semaphores[i], name, &count, &suspend, &waiting, &first_task);
        if (std::strcmp(name, "UTL0001") == 0) {
            found = true;
            EXPECT_EQ(1u, count);
        }
    }
    EXPECT_TRUE(found);
}

// ---- Pressure conversions ---------------------------------------------------------------------------

TEST(UtlPressure, CountsToUnits) {
    struct Row {
        bool vacuum;
        u32 kind;
        u16 counts;
        double expected;
    };
    // The vacuum scale has its zero at 40.96 counts, the pressure scale at 41. Vacuum at 41 counts
    // is therefore 0.04 x 0.1085 = 0.00434 kPa and not zero, and fewer counts give a negative
    // result that is clamped. The other units are multiples of the kPa value, while the counts
    // unit passes the raw number through.
    const double vacuum_kpa = (1000 - 40.96) * 0.10850694444444445;
    const double pressure_kpa = (1000 - 41) * 0.7633587786259541;
    const Row rows[] = {
        {true, UTL_UNITS_KPA, 41, 0.0043402777777},
        {true, UTL_UNITS_KPA, 30, 0.0},  // negative clamped
        {true, UTL_UNITS_PSI, 1000, vacuum_kpa * 0.1450148075024679},
        {true, UTL_UNITS_MMHG, 1000, vacuum_kpa * 7.502467917077986},
        {true, UTL_UNITS_INCHES_HG, 1000, vacuum_kpa * 0.2953727526408656},
        {true, UTL_UNITS_INCHES_H2O, 1000, vacuum_kpa * 4.014630786},
        {true, UTL_UNITS_COUNTS, 1234, 1234.0},
        {false, UTL_UNITS_KPA, 1000, pressure_kpa},
        {false, UTL_UNITS_KPA, 10, 0.0},
        {false, UTL_UNITS_PSI, 1000, pressure_kpa * 0.1450148075024679},
        {false, UTL_UNITS_INCHES_H2O, 1000, pressure_kpa * 4.014630786},
        {false, UTL_UNITS_COUNTS, 7, 7.0},
    };
    for (const Row& row : rows) {
        double value = -99.0;
        const u16 status = row.vacuum ? UTL_VacuumCountsToUnits(row.kind, row.counts, &value)
                                      : UTL_PressureCountsToUnits(row.kind, row.counts, &value);
        EXPECT_EQ(0, status);
        EXPECT_NEAR(row.expected, value, 1e-6 * (1.0 + std::fabs(row.expected))) << row.kind << " " << row.counts;
    }
}

TEST(UtlPressure, UnitsToCountsRoundTripsForEveryUnit) {
    for (u32 kind = UTL_UNITS_KPA; kind <= UTL_UNITS_COUNTS; ++kind) {
        // All three values lie above the zero points near 41, where clamping would lose the
        // original count. Going back ends in a whole number, so a difference of one count is
        // allowed.
        for (u16 counts : {100, 1000, 3000}) {
            double value = 0;
            s16 back = 0;
            ASSERT_EQ(0, UTL_VacuumCountsToUnits(kind, counts, &value));
            ASSERT_EQ(0, UTL_VacuumUnitsToCounts(kind, value, &back));
            EXPECT_NEAR(counts, back, 1) << "vacuum kind " << kind;
            ASSERT_EQ(0, UTL_PressureCountsToUnits(kind, counts, &value));
            ASSERT_EQ(0, UTL_PressureUnitsToCounts(kind, value, &back));
            EXPECT_NEAR(counts, back, 1) << "pressure kind " << kind;
        }
    }
    s16 counts = 0;
    // 41.46 is the zero point 40.96 plus one half, so truncating the sum rounds to the nearest
    // count: 92.16 + 40.96 = 133.12 gives 133.
    EXPECT_EQ(0, UTL_VacuumUnitsToCounts(UTL_UNITS_KPA, 10.0, &counts));
    EXPECT_EQ(133, counts);  // 10 x 9.216 + 41.46 = 133.62, truncated
    EXPECT_EQ(0, UTL_PressureUnitsToCounts(UTL_UNITS_COUNTS, 7.6, &counts));
    EXPECT_EQ(8, counts);
    EXPECT_EQ(0, UTL_PressureUnitsToCounts(UTL_UNITS_KPA, 1e9, &counts));
    EXPECT_EQ(32767, counts);  // saturates instead of wrapping
}

TEST(UtlPressure, UnknownKindsFailWithoutTouchingCounts) {
    double value = -3.0;
    // The vacuum form clamps its output even when the unit is unknown, so the -3 left in the
    // variable becomes 0. A caller must look at the status and not at the value.
    EXPECT_EQ(UTL_CONVERSION_FAILED, UTL_VacuumCountsToUnits(6, 1000, &value));
    EXPECT_EQ(0.0, value);  // previous content, clamped at 0
    value = 2.5;
    EXPECT_EQ(UTL_CONVERSION_FAILED, UTL_PressureCountsToUnits(9, 1000, &value));
    EXPECT_EQ(2.5, value);
    s16 counts = 77;
    EXPECT_EQ(UTL_CONVERSION_FAILED, UTL_VacuumUnitsToCounts(6, 1.0, &counts));
    EXPECT_EQ(77, counts);
}

TEST(UtlPressure, UnitNamesAndPointConversions) {
    const struct {
        const char* name;
        u16 status;
        u32 kind;
    } names[] = {
        {"kPa", 0, 0}, {"PSI", 0, 1}, {"mm HG", 0, 2}, {"inches HG", 0, 3}, {"inches H2O", 0, 4},
        {"bar", UTL_INVALID_UNITS, 99}, {"kpa", UTL_INVALID_UNITS, 99},
    };
    for (const auto& row : names) {
        // The lookup needs an exact match, including case, so "kpa" fails where "kPa" succeeds.
        // The starting value 99 shows that a failed lookup leaves the output alone.
        u32 kind = 99;
        EXPECT_EQ(row.status, UTL_PressureUnitLookup(row.name, &kind)) << row.name;
        EXPECT_EQ(row.kind, kind) << row.name;
    }

    // Counts to units, with an empty unit name and a zero display format.
    u16 raw = 1000;
    double value = 0;
    u32 format = 0;
    const char* unit = "";
    // Format and unit are both read and written: the direction and choices go in, and the display
    // type and unit name really used come back.
    EXPECT_EQ(0, UTL_DrumVacuumConvert(&raw, &value, &format, &unit));
    EXPECT_EQ(UTL_DISPLAY_DOUBLE, format);
    EXPECT_STREQ("kPa", unit);
    EXPECT_NEAR((1000 - 40.96) * 0.10850694444444445, value, 1e-9);

    // Units to counts, in inches of water.
    s16 counts = 0;
    value = 100.0;
    format = UTL_CONVERT_TO_COUNTS | UTL_DISPLAY_DOUBLE;
    unit = UTL_UnitInchesH2o;
    EXPECT_EQ(0, UTL_SystemPressureConvert(&counts, &value, &format, &unit));
    // The inverse path: inches of water to kPa, kPa to counts, then the zero point. 100 x 1.31 x
    // 0.24908891 + 41 = 73.63, stored as 73.
    EXPECT_EQ(static_cast<s16>(100.0 * 1.31 * 0.24908891 + 41), counts);

    format = 5;
    EXPECT_EQ(UTL_INVALID_FORMAT_TYPE, UTL_DrumVacuumConvert(&raw, &value, &format, &unit));
    format = 0;
    unit = "Pa";
    EXPECT_EQ(UTL_INVALID_UNITS, UTL_DrumVacuumConvert(&raw, &value, &format, &unit));
}

TEST(UtlNumeric, AbsSignMinMax) {
    EXPECT_EQ(2.5, UTL_DoubleAbs(-2.5));
    // Zero counts as positive, so the result is always 1 or -1 and can be used as a factor.
    EXPECT_EQ(1.0, UTL_DoubleSign(0.0));
    EXPECT_EQ(-1.0, UTL_DoubleSign(-0.1));
    EXPECT_EQ(1.0, UTL_DoubleMin(1.0, 2.0));
    EXPECT_EQ(2.0, UTL_DoubleMin(2.0, 2.0));
    EXPECT_EQ(2.0, UTL_DoubleMax(1.0, 2.0));
}

// ---- Start-up -----------------------------------------------------------------------------------------

TEST(UtlInit, SemaphoreErrorTableAndHookSlots) {
    Boot();
    UTL_Initialize();
    CHAR name[9];
    UNSIGNED count, waiting;
    OPTION suspend;
    NU_TASK* first;
    ASSERT_EQ(NU_SUCCESS, NU_Semaphore_Information(UTL_SemaphoreGet(), name, &count, &suspend, &waiting, &first));
    EXPECT_STREQ("UTLSEM", name);
    EXPECT_EQ(1u, count);
    const char* text = nullptr;
    EXPECT_EQ(0, ERR_DescriptionGet(UTL_INVALID_UNITS, &text));
    EXPECT_STREQ("Invalid engineering units", text);

    UNSIGNED word = 0;
    // The word receives the address of a text that gives the reason, so UNSIGNED has to be wide
    // enough for a pointer.
    EXPECT_EQ(0u, UTL_PipeCmdAvailable(&word));
    EXPECT_STREQ("NT Pipes are not used", reinterpret_cast<const char*>(word));
    EXPECT_EQ(0u, UTL_LogCmdAvailable(&word));
    EXPECT_STREQ("Event logging is unavailable", reinterpret_cast<const char*>(word));
    UTL_PipeCmdHookSet([](s32) { return 0; });
    EXPECT_EQ(1u, UTL_PipeCmdAvailable(&word));
    UTL_CmdHook hooks[UTL_LOG_CMD_HOOKS] = {};
    // One filled slot out of the whole table is enough for the log commands to count as available.
    hooks[17] = [](s32) { return 1; };
    UTL_LogCmdHooksSet(hooks);
    EXPECT_EQ(1u, UTL_LogCmdAvailable(&word));
    EXPECT_EQ(1, UTL_LogCmdHookGet(17)(0));
}

}  // namespace
