// Error registry, parameter packing, parameterized-error handles, unsolicited
// reports, boot errors, text layout and the fatal path.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Board/PPC/PPC.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/ERR/ERRPRIV.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

// Texts at the edge of the monitor's 180-byte string buffer.
const std::string kText179 = std::string(178, 'a') + "b";
// With its terminator this text needs 181 bytes, one more than the buffer holds, while the
// 179-character text fills the 180 bytes exactly. Both strings must stay defined above kTestRows,
// because its rows keep their c_str() pointers and initialisation runs in order of definition.
const std::string kText180 = std::string(179, 'a') + "b";

// A test subsystem (id 140: codes 47000..47099, group "TST").
const ERR_ErrorListEntry kTestRows[] = {
    {47000, "Motor %u stalled", ERR_CLASS_FATAL},
    {47001, "Valve %d open at %y bar", ERR_CLASS_WARNING},
    {47002, "Plain text", ERR_CLASS_RECOVERABLE},
    {47003, "Name %s", ERR_CLASS_INFORMATIONAL},
    {47004, kText180.c_str(), ERR_CLASS_WARNING},
    {47006, kText179.c_str(), ERR_CLASS_WARNING},
    {47005, "Logged %d at %y bar", ERR_CLASS_LOG_ONLY},
    {0, nullptr, 0},
};

// Kernel services need a booted kernel; a test process boots once (ctest
// runs every case in a process of its own).
bool g_booted = false;
// Boots with a virtual clock and no initialisation callback. The two tests that pass their own
// callback call KRN_Boot themselves and set g_booted, so a later call here does not boot a second
// time.
void EnsureBoot() {
    if (g_booted) return;
    g_booted = true;
    // Static storage keeps the argument pointers valid after this helper returns. The tests that
    // boot on their own use locals, which live until the test ends.
    static char arg0[] = "errtest";
    static char* argv[] = {arg0, nullptr};
    KRN_Boot(1, argv, nullptr, KRN_CLOCK_VIRTUAL);
}

// A failed ASSERT here only leaves this helper, and the calling test carries on. Registering id
// 140 again restores kTestRows if an earlier test in the same process replaced the table.
void RegisterTables() {
    EnsureBoot();
    ASSERT_EQ(0, ERR_ErrorListAdd(ERR_SUBSYSTEM_ID, "ERR", ERR_OwnErrorList));
    ASSERT_EQ(0, ERR_ErrorListAdd(140, "TST", kTestRows));
}

// The effective type can differ from the requested one: type 0 comes back as 1 while the kernel is
// still initialising. Callers that don't need it leave the pointer null.
std::string Report(s32 code, u32 type, const char* text, u32* effective = nullptr) {
    char out[ERR_FATAL_REPORT_SIZE];
    ERR_FatalReportBuild(code, type, text, out, sizeof out, effective);
    return out;
}

// Rebuilds the context line of a fatal report from the context running now, so expected texts
// don't depend on the name of the test's context. Call it from the same context that builds the
// report.
std::string ContextLine() {
    char kind[NUC_CONTEXT_KIND_SIZE] = "";
    char name[NUC_CONTEXT_NAME_SIZE] = "";
    NUC_RunningContextGet(kind, name);
    return std::string("*** From ") + name + " (" + kind + ")\n";
}

// The block holds values without their types, so the format must have the same sequence of
// conversions as the one used for packing; otherwise the offsets no longer match.
std::string Formatted(const char* format, const ERR_ParamBlock& block) {
    char out[256];
    UTL_SnprintfParamBlock(out, sizeof out, format, &block);
    return out;
}

}  // namespace

// ---- Registry -------------------------------------------------------------------------

TEST(ErrRegistry, LookupStatuses) {
    // A code's group follows from its distance to 32900, in steps of 100. 32900 itself is refused
    // and 32901 is the first code inside the range. -34 becomes 65502 in 16 bits, far above the
    // last group, while 0x10000 + 47002 comes back to 47002 and is found.
    RegisterTables();
    struct Case {
        s32 code;
        u16 status;
    } cases[] = {
        {0, ERR_TOO_MANY_GROUPS},     {5, ERR_TOO_MANY_GROUPS},  {32900, ERR_TOO_MANY_GROUPS},
        {32950, ERR_DESCRIPTION_NOT_FOUND},  // index 0: no table
        {32901, ERR_DESCRIPTION_NOT_FOUND},
        {47099, ERR_DESCRIPTION_NOT_FOUND},  // registered group, no such row
        {47000, 0},                   {33906, 0},
        {-34, ERR_TOO_MANY_GROUPS},          // kernel status: low 16 bits
        {0x10000 + 47002, 0},                // only the low 16 bits count
    };
    for (const Case& c : cases) {
        const char* text = nullptr;
        ERR_ErrorClass cls = 99;
        EXPECT_EQ(c.status, ERR_DescriptionLookup(c.code, &text, &cls)) << c.code;
        // The text is only checked for status 0; the failing cases check nothing but the status.
        if (c.status == 0) {
            EXPECT_NE(nullptr, text) << c.code;
        }
    }
    const char* text = nullptr;
    ERR_ErrorClass cls = 0;
    ASSERT_EQ(0, ERR_DescriptionLookup(47001, &text, &cls));
    EXPECT_STREQ("Valve %d open at %y bar", text);
    EXPECT_EQ(ERR_CLASS_WARNING, cls);
    ASSERT_EQ(0, ERR_DescriptionGet(33906, &text));
    EXPECT_STREQ("Error parameter overflow", text);
}

// Registering an id a second time replaces both its name and its rows. Nothing is merged: 47000 is
// no longer found afterwards, because the new table has only 47010.
TEST(ErrRegistry, GroupNamesAndReplacement) {
    RegisterTables();
    const char* name = nullptr;
    EXPECT_EQ(0, ERR_GroupNameGet(47050, &name));
    EXPECT_STREQ("TST", name);
    EXPECT_EQ(ERR_GROUP_INVALID, ERR_GroupNameGet(47150, &name));  // id 141: nothing registered
    EXPECT_EQ(ERR_TOO_MANY_GROUPS, ERR_GroupNameGet(12, &name));
    EXPECT_EQ(ERR_TOO_MANY_GROUPS, ERR_ErrorListAdd(150, "BAD", kTestRows));

    // Static storage keeps these rows valid after the registration call, however long the registry
    // refers to them.
    static const ERR_ErrorListEntry other[] = {{47010, "Other", ERR_CLASS_WARNING}, {0, nullptr, 0}};
    ASSERT_EQ(0, ERR_ErrorListAdd(140, "TS2", other));
    EXPECT_EQ(0, ERR_GroupNameGet(47000, &name));
    EXPECT_STREQ("TS2", name);
    // The variable name only serves as an output pointer here; the call looks up a description,
    // not a group name.
    EXPECT_EQ(ERR_DESCRIPTION_NOT_FOUND, ERR_DescriptionGet(47000, &name));
    EXPECT_STREQ("Unknown", ERR_ClassNameGet(8));
    EXPECT_STREQ("Operator Intervention", ERR_ClassNameGet(2));
}

TEST(ErrRegistry, ErrorInfoOfHandleAndStaticCode) {
    RegisterTables();
    ERR_ErrorInfo info;
    EXPECT_EQ(0, ERR_ErrorInfoGet(47002, &info));
    EXPECT_EQ(47002, info.code);
    EXPECT_STREQ("TST", info.group);
    EXPECT_EQ(ERR_CLASS_RECOVERABLE, info.err_class);

    // The handle leads back to base code 47000. The info keeps the text with its %u unexpanded and
    // carries the packed 17 separately in the block, so the caller does the formatting.
    const u16 handle = ERR_ParamErrorCreate(47000, 17u);
    EXPECT_EQ(0, ERR_ErrorInfoGet(handle, &info));
    EXPECT_EQ(47000, info.code);
    EXPECT_STREQ("Motor %u stalled", info.text);
    EXPECT_EQ("Motor 17 stalled", Formatted(info.text, info.block));

    // When the row is not found, the group also reads "Unknown", although id 140 is registered as
    // "TST". The unsolicited text for the same code differs: it still shows TST.
    EXPECT_EQ(ERR_DESCRIPTION_NOT_FOUND, ERR_ErrorInfoGet(47098, &info));
    EXPECT_STREQ("Unknown", info.group);
}

// ---- Packing ------------------------------------------------------------------------------

TEST(ErrPack, LayoutByConversion) {
    // Each conversion advances the offset by its packed size: 2 bytes for h, 4 for the others used
    // here. In "%hu%hu %u" the values therefore lie at 0, 2 and 4, and 0x10001 is cut to 1. A
    // pointer also advances by only 4, yet must read back complete.
    EnsureBoot();
    const char* s1 = "alpha";
    const char* s2 = "beta";
    int target = 0;
    struct Case {
        const char* name;
        const char* text;
        std::vector<ERR_Arg> args;
        // expected (kind, offset, value) checks
        std::vector<std::tuple<UTL_ParamKind, u32, u64>> expect;
    } cases[] = {
        {"two h take 4 bytes", "%hu%hu %u", {0x10001u, 2u, 7u},
         {{UTL_PARAM_SHORT, 0, 1}, {UTL_PARAM_SHORT, 2, 2}, {UTL_PARAM_WORD, 4, 7}}},
        {"l and plain take 4", "%lu %d %lx", {1u, -2, 0xABCDu},
         {{UTL_PARAM_WORD, 0, 1}, {UTL_PARAM_WORD, 4, 0xFFFFFFFEu}, {UTL_PARAM_WORD, 8, 0xABCD}}},
        {"star takes 4", "%*d|%.*s", {5, 42, 3, s1},
         {{UTL_PARAM_WORD, 0, 5}, {UTL_PARAM_WORD, 4, 42}, {UTL_PARAM_WORD, 8, 3},
          {UTL_PARAM_POINTER, 12, reinterpret_cast<std::uintptr_t>(s1)}}},
        {"percent takes nothing", "100%% %u%%", {9u}, {{UTL_PARAM_WORD, 0, 9}, {UTL_PARAM_WORD, 4, 0}}},
        {"pointers keep full width", "%s %p %n", {s1, s2, &target},
         {{UTL_PARAM_POINTER, 0, reinterpret_cast<std::uintptr_t>(s1)},
          {UTL_PARAM_POINTER, 4, reinterpret_cast<std::uintptr_t>(s2)},
          {UTL_PARAM_POINTER, 8, reinterpret_cast<std::uintptr_t>(&target)}}},
        {"missing arguments pack as zero", "%u %s", {}, {{UTL_PARAM_WORD, 0, 0}, {UTL_PARAM_POINTER, 4, 0}}},
        {"a number for %s never becomes a pointer", "%s %c %y", {1234, 'A', -1500},
         {{UTL_PARAM_POINTER, 0, 0}, {UTL_PARAM_WORD, 4, 'A'}, {UTL_PARAM_WORD, 8, 0xFFFFFA24u}}},
        {"eight 4-byte conversions fill the block", "%u%u%u%u%u%u%u%u", {1, 2, 3, 4, 5, 6, 7, 8},
         {{UTL_PARAM_WORD, 0, 1}, {UTL_PARAM_WORD, 28, 8}}},
    };
    for (const Case& c : cases) {
        ERR_ParamBlock block;
        // The block starts out dirty, so an expected zero has to come from the packer. Examples
        // are the word at offset 4 after "100%% %u%%" and both values of the case without
        // arguments.
        std::memset(&block, 0x5A, sizeof block);
        // An empty vector gives a valid list with count 0, which packs as zeros. That is different
        // from a null list pointer, which is fatal.
        const ERR_ArgList list{c.args.data(), static_cast<u32>(c.args.size())};
        ERR_ParamPack(c.text, &block, &list);
        for (const auto& [kind, offset, value] : c.expect) {
            // The kind selects the getter, and so how many bytes are read at the offset. Pointers
            // are compared as integers, which also covers the expected null for a number passed to
            // %s.
            switch (kind) {
                case UTL_PARAM_SHORT: EXPECT_EQ(value, UTL_ParamBlockGetShort(&block, offset)) << c.name; break;
                case UTL_PARAM_WORD: EXPECT_EQ(value, UTL_ParamBlockGetWord(&block, offset)) << c.name; break;
                case UTL_PARAM_POINTER:
                    EXPECT_EQ(value, reinterpret_cast<std::uintptr_t>(UTL_ParamBlockGetPointer(&block, offset)))
                        << c.name;
                    break;
                default: break;
            }
        }
    }
}

TEST(ErrPack, DoublesTakeEightBytes) {
    EnsureBoot();
    // 1.5 and 2.25 are exact in binary, even after the float is widened to double, so comparing
    // for equality is sound. The two doubles occupy bytes 0 to 15 and the word follows at 16.
    const ERR_Arg args[] = {1.5, 2.25f, 3u};
    const ERR_ArgList list{args, 3};
    ERR_ParamBlock block;
    ERR_ParamPack("%f %e %u", &block, &list);
    EXPECT_EQ(1.5, UTL_ParamBlockGetDouble(&block, 0));
    EXPECT_EQ(2.25, UTL_ParamBlockGetDouble(&block, 8));
    EXPECT_EQ(3u, UTL_ParamBlockGetWord(&block, 16));
}

// Eight conversions of 4 bytes fill the 32-byte block exactly. %y shows thousandths, so 1234
// prints as 1.234. %5d does not cut the six characters of -12345, and %4x pads 7 with three
// spaces.
TEST(ErrPack, RoundTripThroughTheFormatter) {
    RegisterTables();
    const ERR_Arg args[] = {"dec", -12345, "pflt", 1234, "long", 12345678u, "hex", 7u};
    const ERR_ArgList list{args, 8};
    ERR_ParamBlock block;
    ERR_ParamPack("Test: %s %5d %s %y %s %lu %s %4x", &block, &list);
    EXPECT_EQ("Test: dec -12345 pflt 1.234 long 12345678 hex    7",
              Formatted("Test: %s %5d %s %y %s %lu %s %4x", block));
}

namespace {
// Nine words need 36 bytes, so the ninth, at offset 32, no longer fits. This helper and the next
// three are run inside EXPECT_EXIT, in a child process, because the fatal path ends the process.
void PackNine() {
    const ERR_Arg args[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const ERR_ArgList list{args, 9};
    ERR_ParamBlock block;
    ERR_ParamPack("%u%u%u%u%u%u%u%u%u", &block, &list);
}
void PackDoubleAtTheEnd() {
    const ERR_Arg args[] = {1, 2, 3, 4, 5, 6, 7, 0.5};
    const ERR_ArgList list{args, 8};
    ERR_ParamBlock block;
    ERR_ParamPack("%u%u%u%u%u%u%u%f", &block, &list);
}
void PackNullList() {
    ERR_ParamBlock block;
    ERR_ParamPack("%u", &block, nullptr);
}
// Reserves the whole handle range 1 to 99, so the search for a free handle finds none. The
// reservations stay in the child process and leave the parent's table as it was.
void CreateWithAllReserved() {
    for (u16 h = 1; h <= 99; ++h) ERR_ParamErrorReserve(h);
    ERR_ParamErrorCreate(47002);
}
}  // namespace

TEST(ErrPackDeath, NinthFourByteConversionIsFatal33906) {
    RegisterTables();
    // The pattern is matched against the child's stderr. Its .* has to span line breaks, because
    // the error code and the caller's text are on different lines of the report.
    EXPECT_EXIT(PackNine(), ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS),
        "Error Code = 33906 \\(Error parameter overflow\\).*Parameterized error parameter overflow, File=ERRAPI");
    // A double at byte 28 would pass byte 32 as well.
    EXPECT_EXIT(PackDoubleAtTheEnd(), ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS), "Error Code = 33906");
}

TEST(ErrPackDeath, NullArgumentListIsFatal33907) {
    RegisterTables();
    EXPECT_EXIT(PackNullList(), ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS), "Error Code = 33907.*NULL argument pointer detected");
}

// ---- Parameterized-error handles -----------------------------------------------------------------

TEST(ErrHandles, RoundRobinOverNinetyNine) {
    RegisterTables();
    // Starts the numbering at 1 again. The exact handle values expected below depend on this,
    // since other creations in the same process would have moved the position on.
    ERR_ParamErrorTableInit();
    for (u16 expected = 1; expected <= 99; ++expected) ASSERT_EQ(expected, ERR_ParamErrorCreate(47002));
    EXPECT_EQ(1, ERR_ParamErrorCreate(47000, 5u));  // the 100th reuses handle 1
    EXPECT_EQ(47000, ERR_ParamErrorCodeGet(1));
    EXPECT_EQ(47002, ERR_ParamErrorCodeGet(2));

    // Small codes are not errors to create.
    EXPECT_EQ(0, ERR_ParamErrorCreate(0));
    // A code this small is handed back unchanged and takes no handle, so the last handle is still
    // 1 on the next line.
    EXPECT_EQ(42, ERR_ParamErrorCreate(42, 1u));
    EXPECT_EQ(1, ERR_ParamErrorLastHandleGet());
    // 500 is above the handle range and is returned as an ordinary code. The two time queries use
    // the values just outside 1 to 99, and both give 0.
    EXPECT_EQ(500, ERR_ParamErrorCodeGet(500));
    EXPECT_EQ(0u, ERR_ParamErrorTimeGet(0));
    EXPECT_EQ(0u, ERR_ParamErrorTimeGet(100));
}

TEST(ErrHandles, ReservationsAreSkipped) {
    RegisterTables();
    ERR_ParamErrorTableInit();
    // Handle 1 is taken, and 2 and 3 are then reserved without ever having been given out. The
    // next creation therefore lands on 4.
    const u16 first = ERR_ParamErrorCreate(47000, 1u);
    ASSERT_EQ(1, first);
    ERR_ParamErrorReserve(2);
    ERR_ParamErrorReserve(3);
    ERR_ParamErrorReserve(3);
    EXPECT_EQ(4, ERR_ParamErrorCreate(47000, 2u));
    // Reservations are counted, not just flagged: 3 was reserved twice and needs two releases
    // before it can be given out again.
    EXPECT_EQ(2, ERR_ParamErrorRefCountGet(3));
    ERR_ParamErrorUnreserve(3);
    ERR_ParamErrorUnreserve(3);
    ERR_ParamErrorUnreserve(3);  // stays at 0
    EXPECT_EQ(0, ERR_ParamErrorRefCountGet(3));
    // Out-of-range values are ignored.
    ERR_ParamErrorReserve(0);
    ERR_ParamErrorReserve(100);
    EXPECT_EQ(0, ERR_ParamErrorRefCountGet(0));

    // Wrap: everything from 5 to 99 used, 1 is free again, 2 still reserved.
    for (u16 h = 5; h <= 99; ++h) ASSERT_EQ(h, ERR_ParamErrorCreate(47002));
    EXPECT_EQ(1, ERR_ParamErrorCreate(47002));
    EXPECT_EQ(3, ERR_ParamErrorCreate(47002));  // 2 is skipped
}

TEST(ErrHandles, ResolveGivesBaseCodeAndBlock) {
    RegisterTables();
    ERR_ParamErrorTableInit();
    const u16 handle = ERR_ParamErrorCreate(47001, -3, 2500);
    // The code is both input and output: it goes in as a handle and comes back as the base code.
    // When the call returns false, it is left unchanged.
    u16 code = handle;
    ERR_ParamBlock block;
    ASSERT_TRUE(ERR_ParamErrorResolve(&code, &block));
    EXPECT_EQ(47001, code);
    EXPECT_EQ("Valve -3 open at 2.500 bar", Formatted("Valve %d open at %y bar", block));
    u16 plain = 47002;
    EXPECT_FALSE(ERR_ParamErrorResolve(&plain, &block));
    EXPECT_EQ(47002, plain);
    // 77 lies within the handle range but has not been given out since the table was initialised,
    // so it does not resolve.
    u16 unused = 77;
    EXPECT_FALSE(ERR_ParamErrorResolve(&unused, &block));
    EXPECT_EQ(77, unused);

    // A prepared block is taken as it is.
    ERR_ParamBlock prepared{};
    // Nothing packs this block, so the value must be placed where the format will read it: the
    // first %u of the text for 47000 reads the word at offset 0.
    UTL_ParamBlockPutWord(&prepared, 0, 99);
    const u16 h2 = ERR_ParamErrorCreateBlock(47000, &prepared);
    code = h2;
    ASSERT_TRUE(ERR_ParamErrorResolve(&code, &block));
    EXPECT_EQ("Motor 99 stalled", Formatted("Motor %u stalled", block));
}

TEST(ErrHandlesDeath, AllReservedIsFatal33908) {
    RegisterTables();
    ERR_ParamErrorTableInit();
    EXPECT_EXIT(CreateWithAllReserved(), ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS),
        "Error Code = 33908 \\(Parameterized error table is full, all indexes are reserved\\)");
}

// ---- Unsolicited reports ----------------------------------------------------------------------------

namespace {
// The hook formats the block straight away and keeps only the text, so the checks made later don't
// depend on the block still being valid.
struct HookCall {
    u16 code;
    ERR_ErrorClass cls;
    std::string text;
};
std::vector<HookCall> g_calls;
// The hook receives a code and a block but no text, so the test must set the matching format
// before each report. An empty format skips the formatting.
std::string g_hook_format;
// Returns 77 as a marker: seeing it as the result of ERR_UnsolicitedReport shows that the hook ran
// and its result was passed on. Without a hook the result is 0.
u16 CaptureHook(u16 code, ERR_ErrorClass cls, const ERR_ParamBlock* block) {
    g_calls.push_back({code, cls, g_hook_format.empty() ? "" : Formatted(g_hook_format.c_str(), *block)});
    return 77;
}
std::string Unsolicited(u16 code, ERR_ErrorClass cls, const ERR_ParamBlock& block) {
    char out[ERR_UNSOLICITED_TEXT_SIZE];
    ERR_UnsolicitedTextBuild(code, cls, &block, out, sizeof out);
    return out;
}
}  // namespace

TEST(ErrUnsolicited, ReportTexts) {
    RegisterTables();
    // The two words match the %d and %y of 47001: -3 at offset 0, and 2500 at offset 4, shown as
    // 2.500. The other texts have no conversions and ignore the block.
    ERR_ParamBlock block{};
    UTL_ParamBlockPutWord(&block, 0, static_cast<u32>(-3));
    UTL_ParamBlockPutWord(&block, 4, 2500);
    // The class printed is the one passed in, not the table's: 47002 is recoverable in kTestRows
    // but shows as Operator Intervention. 47098 has a group without a row, 47198 has neither, and
    // the 180-character text of 47004 is replaced by a notice.
    struct Case {
        u16 code;
        ERR_ErrorClass cls;
        const char* expected;
    } cases[] = {
        {47001, ERR_CLASS_WARNING, "*** Unsolicited Message 47001 Warning \n\t[TST:Valve -3 open at 2.500 bar]\n"},
        {47002, ERR_CLASS_OPERATOR, "*** Unsolicited Message 47002 Operator Intervention \n\t[TST:Plain text]\n"},
        {47002, 12, "*** Unsolicited Message 47002 Unknown \n\t[TST:Plain text]\n"},
        {47098, ERR_CLASS_FATAL, "*** Unsolicited Message 47098 Fatal \n\t[TST:Unknown]\n"},
        {47198, ERR_CLASS_FATAL, "*** Unsolicited Message 47198 Fatal \n\t[Unknown:Unknown]\n"},
        {47004, ERR_CLASS_WARNING, "*** Unsolicited Message 47004 Warning \n\t[TST:Too long to display!]\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, Unsolicited(c.code, c.cls, block)) << c.code;
    // 179 characters still show; the formatter itself cuts a string conversion
    // at 149 characters.
    const std::string shown = Unsolicited(47006, ERR_CLASS_WARNING, block);
    EXPECT_NE(std::string::npos, shown.find("[TST:aaaa")) << shown;
}

TEST(ErrUnsolicited, HookGetsBaseCodeTableClassAndBlock) {
    RegisterTables();
    ERR_ParamErrorTableInit();
    g_calls.clear();
    // This report must leave no trace: the count of 3 checked further down includes only those
    // sent after the hook was set.
    EXPECT_EQ(0, ERR_UnsolicitedReport(47002, ERR_CLASS_LOG_ONLY));  // no hook: 0
    ERR_UnsolicitedHookSet(CaptureHook);

    g_hook_format = "Logged %d at %y bar";
    EXPECT_EQ(77, ERR_UnsolicitedReport(47005, ERR_CLASS_FROM_TABLE, -3, 1500));
    g_hook_format = "Valve %d open at %y bar";
    // A handle carries its own block; the arguments are ignored.
    const u16 handle = ERR_ParamErrorCreate(47001, 8, 250);
    EXPECT_EQ(77, ERR_UnsolicitedReport(handle, ERR_CLASS_LOG_ONLY, 1, 2));
    g_hook_format = "Name %s";
    EXPECT_EQ(77, ERR_UnsolicitedReport(47003, ERR_CLASS_LOG_ONLY, "plate"));

    ASSERT_EQ(3u, g_calls.size());
    EXPECT_EQ(47005, g_calls[0].code);
    EXPECT_EQ(ERR_CLASS_LOG_ONLY, g_calls[0].cls);  // class 9 takes the table's class
    EXPECT_EQ("Logged -3 at 1.500 bar", g_calls[0].text);
    EXPECT_EQ(47001, g_calls[1].code);
    EXPECT_EQ(ERR_CLASS_LOG_ONLY, g_calls[1].cls);
    EXPECT_EQ("Valve 8 open at 0.250 bar", g_calls[1].text);
    EXPECT_EQ("Name plate", g_calls[2].text);
    // Removes the hook so that a later test in the same process does not report into g_calls.
    ERR_UnsolicitedHookSet(nullptr);
}

// ---- Text layout ----------------------------------------------------------------------------------

TEST(ErrTextLayout, PlaceholdersBackslashAndWidth) {
    EnsureBoot();
    // With placeholders on, a conversion becomes its type name without width or length, so %5d
    // gives <int>. A line breaks at the last space that fits: with width 10, "one two three" is
    // too long and "one two" remains. Without a space it is cut at the width. The result is 1 when
    // the second line is used.
    struct Case {
        const char* text;
        u32 width;
        u8 placeholders;
        const char* first;
        const char* second;
        u8 result;
    } cases[] = {
        {"Test: %s %5d %s %y %s %lu %s %4x", 80, 1, "Test: <str> <int> <str> <pfloat> <str> <uint> <str> <hex>", "", 0},
        {"%c%o%p%e%G%X%i%%", 80, 1, "<chr><oct><ptr><float><float><hex><int>%", "", 0},
        {"Motor %u stalled", 80, 0, "Motor %u stalled", "", 0},
        {"First part\\second part", 80, 1, "First part", "second part", 1},
        {"one two three four", 10, 1, "one two", "three four", 1},
        {"abcdefghijklmnop", 8, 1, "abcdefgh", "ijklmnop", 1},
        {"one two three\\tail", 10, 1, "one two", "three tail", 1},
    };
    // In the backslash case with width 10, the first part is itself too long and wraps early. The
    // backslash then no longer breaks the line and becomes a space, giving "three tail".
    for (const Case& c : cases) {
        char first[100];
        char second[100];
        EXPECT_EQ(c.result, ERR_TextLayout(c.text, first, sizeof first, second, sizeof second, c.width, c.placeholders))
            << c.text;
        EXPECT_STREQ(c.first, first) << c.text;
        EXPECT_STREQ(c.second, second) << c.text;
    }
    // Here the buffer sizes limit the text, not the width of 80: 6 bytes hold five characters and
    // the terminator, 4 bytes hold three.
    char small[6];
    char second[4];
    ERR_TextLayout("abcdefghij\\klmnopq", small, sizeof small, second, sizeof second, 80, 1);
    EXPECT_STREQ("abcde", small);
    EXPECT_STREQ("klm", second);
}

// ---- Fatal path --------------------------------------------------------------------------------------

TEST(ErrFatal, CallerTextCut) {
    EnsureBoot();
    // The suffix with file and line takes priority and the text gets what is left of 79
    // characters. In the last case the suffix alone is 7 + 70 + 6 + 1 = 84 characters, so the text
    // is dropped and the suffix itself is cut.
    struct Case {
        const char* text;
        const char* file;
        u32 line;
        std::string expected;
    } cases[] = {
        // suffix ", File=ABCDEFGHIJKLMN Line=123" is 30 characters: 49 of the text stay.
        {"0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789",
         "ABCDEFGHIJKLMN", 123, "0123456789012345678901234567890123456789012345678, File=ABCDEFGHIJKLMN Line=123"},
        {nullptr, nullptr, 42, "<no info>, File=<unknown> Line=42"},
        {"ERR_NOFAIL()", "MSGAPI", 7, "ERR_NOFAIL(), File=MSGAPI Line=7"},
        // A suffix of 79 characters or more leaves no room for the text.
        {"dropped", "F123456789F123456789F123456789F123456789F123456789F123456789F123456789", 5,
         std::string(", File=F123456789F123456789F123456789F123456789F123456789F123456789F123456789 Line=5")
             .substr(0, 79)},
    };
    for (const Case& c : cases) {
        char out[ERR_FATAL_TEXT_MAX + 1];
        ERR_FatalTextBuild(c.text, c.file, c.line, out, sizeof out);
        EXPECT_EQ(c.expected, out);
        EXPECT_LE(std::strlen(out), 79u);
    }
}

TEST(ErrFatal, ReportTexts) {
    RegisterTables();
    ERR_ParamErrorTableInit();
    const u16 handle = ERR_ParamErrorCreate(47000, 17u);
    const std::string from = ContextLine();
    // Negative codes are shown with a kernel status name, and a handle is resolved to its base
    // code and formatted text. Codes without a name or row give "(unknown)". An undefined type
    // such as 7 leaves the action empty and is returned unchanged.
    struct Case {
        s32 code;
        u32 type;
        const char* text;
        std::string expected;
        u32 effective;
    } cases[] = {
        {-34, 0, "ERR_NUC_NOFAIL(), File=MSGAPI Line=12",
         "\n*** Firmware Error Detected - Restarting firmware ***\n*** Error Code = -34 (NU_NO_PARTITION)\n" + from +
             "*** ERR_NUC_NOFAIL(), File=MSGAPI Line=12\n \n \n",
         0},
        {handle, 1, "x",
         "\n*** Firmware Error Detected - Restarting in Boot Mode ***\n*** Error Code = 47000 (Motor 17 stalled)\n" +
             from + "*** x\n \n \n",
         1},
        {33906, 2, nullptr,
         "\n*** Firmware Error Detected - Restarting in BBR Mode ***\n*** Error Code = 33906 (Error parameter "
         "overflow)\n" + from + "*** \n \n \n",
         2},
        {47099, 3, "t",
         "\n*** Firmware Error Detected - Hanging ***\n*** Error Code = 47099 (unknown)\n" + from + "*** t\n \n \n", 3},
        {-60, 7, "t",
         "\n*** Firmware Error Detected -  ***\n*** Error Code = -60 (unknown)\n" + from + "*** t\n \n \n", 7},
        {77, 0, "t",  // a handle never given out is just a code
         "\n*** Firmware Error Detected - Restarting firmware ***\n*** Error Code = 77 (unknown)\n" + from +
             "*** t\n \n \n",
         0},
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects, so an effective type of 0 must really have been
        // written.
        u32 effective = 99;
        EXPECT_EQ(c.expected, Report(c.code, c.type, c.text, &effective)) << c.code;
        EXPECT_EQ(c.effective, effective) << c.code;
    }
    EXPECT_STREQ("NU_END_OF_LOG", NU_StatusName(-1));
    EXPECT_STREQ("NU_UNAVAILABLE", NU_StatusName(-51));
}

namespace {
// The initialisation callback returns nothing, so it leaves its results in these globals for the
// test to check after KRN_Boot returns.
std::string g_init_report;
u32 g_init_type = 99;
// The report is built after NUC_Initialize but before the callback returns, while the running
// context is still "Init". That is the state in which type 0 is raised to 1.
void InitWithFatalReport(void* first_free) {
    NUC_Initialize(first_free);
    g_init_report = Report(33906, 0, "while initialising", &g_init_type);
}
}  // namespace

TEST(ErrFatal, TypeZeroWhileInitialisingRestartsInBootMode) {
    // The kernel can be booted only once in a process, and this test needs that boot for its own
    // callback. If another test has already booted, it can only be skipped.
    if (g_booted) GTEST_SKIP() << "needs a process of its own";
    g_booted = true;
    // Registered before the boot, because the report built during initialisation already needs the
    // text for 33906.
    ASSERT_EQ(0, ERR_ErrorListAdd(ERR_SUBSYSTEM_ID, "ERR", ERR_OwnErrorList));
    char arg0[] = "errtest";
    char* argv[] = {arg0, nullptr};
    KRN_Boot(1, argv, InitWithFatalReport, KRN_CLOCK_VIRTUAL);
    EXPECT_EQ(1u, g_init_type);
    EXPECT_EQ(
        "\n*** Firmware Error Detected - Restarting in Boot Mode ***\n*** Error Code = 33906 (Error parameter "
        "overflow)\n*** From Init (Init)\n*** while initialising\n \n \n",
        g_init_report);
}

TEST(ErrFatalDeath, RealPathPrintsOnStderrAndExitsNonZero) {
    RegisterTables();
    EXPECT_EXIT(ERR_FatalError(33906, 0, "boom", "ERRTEST", 77), ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS),
                "\\*\\*\\* Firmware Error Detected - Restarting firmware \\*\\*\\*\n\\*\\*\\* Error Code = 33906 "
                "\\(Error parameter overflow\\)\n\\*\\*\\* From [^\n]*\n\\*\\*\\* boom, File=ERRTEST Line=77\n \n \n");
    // The pattern leaves the line number open, so moving this call within the file does not break
    // the test.
    EXPECT_EXIT(ERR_NUC_NOFAIL(NU_TIMEOUT, "ERRTEST"), ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS),
                "Error Code = -50 \\(NU_TIMEOUT\\).*ERR_NUC_NOFAIL\\(\\), File=ERRTEST Line=");
}

namespace {
// Writes to stderr because that is the stream EXPECT_EXIT matches its pattern against.
void PreResetHook(u32 type) { std::fprintf(stderr, "pre-reset %u\n", static_cast<unsigned>(type)); }
// A reset requested directly ends with status 0, while one that follows a fatal report ends with
// ERR_FATAL_EXIT_STATUS. The hook runs in both cases and receives the restart type.
void RequestedReset() {
    TARNX_PreResetHookSet(PreResetHook);
    TARNX_BoardReset(2);
}
void FatalWithHook() {
    TARNX_PreResetHookSet(PreResetHook);
    ERR_FirmwareErrorReport(33906, 1, "fatal");
}
void HangThenEndByTest() {
    // The report never returns when the type is hang, so it runs in a thread of its own. The
    // thread is detached because joining it would block forever.
    std::thread([] { ERR_FirmwareErrorReport(33906, ERR_RESTART_HANG, "hang here"); }).detach();
    // The hang loop keeps going; the process only ends because the test ends it.
    while (PPC_FatalHangPassesGet() < 3) std::this_thread::yield();
    std::fflush(stderr);
    // Ends the process at once, without static destructors running while the detached thread is
    // still active. _exit does not flush stdio, hence the fflush before it. Status 7 tells this
    // exit apart from a fatal one.
    _exit(7);
}
}  // namespace

TEST(ErrFatalDeath, PreResetHookRunsAndRequestedResetExitsZero) {
    RegisterTables();
    EXPECT_EXIT(RequestedReset(), ::testing::ExitedWithCode(0), "pre-reset 2");
    // The order within the pattern matters: the report must be printed before the hook runs.
    EXPECT_EXIT(FatalWithHook(), ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS), "Restarting in Boot Mode.*pre-reset 1");
    EXPECT_EXIT(ERR_RestartWithMessage("\r\nFATAL ERROR - Program Interrupt 0x0700"),
                ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS), "RESTARTING FIRMWARE");
}

TEST(ErrFatalDeath, HangingNeverEndsTheProcess) {
    RegisterTables();
    EXPECT_EXIT(HangThenEndByTest(), ::testing::ExitedWithCode(7), "Firmware Error Detected - Hanging.*hang here");
}

// ---- Start-up and boot errors ---------------------------------------------------------------------------

namespace {
std::vector<std::pair<u16, ERR_ErrorClass>> g_boot_reports;
u16 BootHook(u16 code, ERR_ErrorClass cls, const ERR_ParamBlock*) {
    g_boot_reports.emplace_back(code, cls);
    return 0;
}
// Starts as true, so the test also fails if the callback never reaches the assignment at its end.
bool g_reported_before_scheduling = true;
// The table and the hook are in place before the first boot error is added, so a report made too
// early would reach BootHook and be noticed.
void InitWithBootErrors(void* first_free) {
    NUC_Initialize(first_free);
    ERR_Initialize();
    ERR_ErrorListAdd(140, "TST", kTestRows);
    ERR_UnsolicitedHookSet(BootHook);
    ERR_BootErrorAdd(47002);
    ERR_BootErrorAdd(47001);
    // Together with the two above, 22 errors are added. The first 16 stay, which are 47002, 47001
    // and fourteen times 47003; the rest are dropped.
    for (int i = 0; i < 20; ++i) ERR_BootErrorAdd(47003);  // only 16 in all are kept
    g_reported_before_scheduling = !g_boot_reports.empty();
}
}  // namespace

TEST(ErrStartup, BootErrorsReportedOnceSchedulingStarts) {
    if (g_booted) GTEST_SKIP() << "needs a process of its own";
    g_booted = true;
    char arg0[] = "errtest";
    char* argv[] = {arg0, nullptr};
    KRN_Boot(1, argv, InitWithBootErrors, KRN_CLOCK_VIRTUAL);
    EXPECT_FALSE(g_reported_before_scheduling);
    ASSERT_TRUE(KRN_RunUntil([] { return g_boot_reports.size() >= 16; }, 100));
    // Lets the kernel run on after the sixteenth report, so that any surplus report would arrive
    // before the exact count is checked.
    KRN_ClockStep(5);
    ASSERT_EQ(16u, g_boot_reports.size());
    EXPECT_EQ(47002, g_boot_reports[0].first);
    EXPECT_EQ(47001, g_boot_reports[1].first);
    // Boot errors are reported as warnings whatever their table says: 47002 is recoverable there
    // and 47003 informational.
    for (const auto& r : g_boot_reports) EXPECT_EQ(ERR_CLASS_WARNING, r.second);
    // Starts at a non-zero value so that the 0 for index 16, one past the last entry, must come
    // from the call. Entry 0 can still be read although it has already been reported.
    u16 code = 1;
    ERR_BootErrorGet(16, &code);
    EXPECT_EQ(0, code);
    ERR_BootErrorGet(0, &code);
    EXPECT_EQ(47002, code);
    // The registry and print buffer are ready.
    const char* group = nullptr;
    // This test never registers the "ERR" table itself, so finding the group shows that
    // ERR_Initialize did it.
    EXPECT_EQ(0, ERR_GroupNameGet(33900, &group));
    EXPECT_STREQ("ERR", group);
    EXPECT_NE(nullptr, ERR_PrintBuffer);
}
