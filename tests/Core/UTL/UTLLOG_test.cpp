// Event log: the area layout and its keeping across a second set-up, the
// gates of recording (enable, masks, labels), the countdown and its STOP,
// "start full", the ring wrap, the cursor walk and the texts of the listings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Board/PPC/PPC.h"
#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

// Event descriptors of a producer (static, as the log requires).
const UTL_LogFamily kMotion = {"Motion", 0x00000002u};
// Its only bit lies in the upper half, so the default family mask 0000FFFF drops events of this
// family until UTL_LogMasksSet widens it.
const UTL_LogFamily kHigh = {"High", 0x00010000u};
// Only the first two data words have a format, so a listing prints P and V and leaves the third
// and fourth words out, though all four are stored in the entry.
const UTL_LogEventDef kMove = {"MOVE", &kMotion, 0x00000004u, {"P=%lu", "V=%lu", nullptr, nullptr}};
const UTL_LogEventDef kQuiet = {"QUIET", &kMotion, 0x00000004u, {nullptr, nullptr, nullptr, nullptr}};
const UTL_LogEventDef kUpperEvent = {"UPEV", &kMotion, 0x00020000u, {nullptr, nullptr, nullptr, nullptr}};
const UTL_LogEventDef kUpperFamily = {"UPFA", &kHigh, 0x00000004u, {nullptr, nullptr, nullptr, nullptr}};
// The null formats between D and Z are skipped when the text is built: data 0xBEEF, 0, 0, 9 lists
// as "D=BEEF Z=9". The event bits lie in both halves, so the default mask passes it through 0x4
// and a listing mask of 0x00020000 picks it through bit 17.
const UTL_LogEventDef kBoth = {"BOTH", &kMotion, 0x00020004u, {"D=%lX", nullptr, nullptr, "Z=%u"}};

// The host millisecond tick, driven by the test.
u32 g_ms = 5000;
// Time stands still until a test writes g_ms, which is why the expected stamps can be exact.
u32 TestMilliseconds(void) { return g_ms; }

// Sink shared by all the tests. It only grows, so whoever prints clears it first; the helpers of
// the fixture do so themselves.
std::vector<std::string> g_lines;
void Collect(const char* text) { g_lines.push_back(text); }

constexpr u16 kLabels = 8;
constexpr u16 kEntries = 16;
// 15 bytes for each label, 26 for each entry and 36 fixed: 120 + 416 + 36 = 572 bytes. The array
// is static, so its contents outlive a test, and SetUp has to spoil them.
alignas(8) u8 g_area[UTL_LOG_AREA_SIZE(kLabels, kEntries)];
// Area at the full default size, used only by the wrap test, which needs the real capacity of
// 8192.
alignas(8) u8 g_big[UTL_LOG_AREA_SIZE(UTL_LOG_LABELS, UTL_LOG_ENTRIES)];

// Build stamp of 20 characters. It fills a 24-byte field, and a second set-up with the same stamp
// keeps the area.
const char kStamp[] = "Apr 17 2006 10:08:26";

// Reads byte by byte, so the host's byte order and the odd offsets of the packed area do not
// matter. The top byte is cast before the shift because 0x80 or more shifted by 24 would not fit
// in an int.
u32 Get32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }

// Gives each test a freshly booted kernel, a clock at time 0 and an empty log of 8 labels and 16
// entries with logging off.
class UtlLog : public ::testing::Test {
  protected:
    // The order matters: the tick source must be in place and g_ms reset before the first clock
    // read fixes the epoch, and the area must be spoiled before the log is set up on it.
    void SetUp() override {
        PPC_MillisecondSourceSet(TestMilliseconds);
        g_ms = 5000;
        PPC_MicrosecondsGet();  // the clock's epoch: time 0 at 5000 ms
        static char arg0[] = "tarn";
        static char* argv[] = {arg0, nullptr};
        KRN_Boot(1, argv, [](void* memory) { NUC_Initialize(memory); }, KRN_CLOCK_VIRTUAL);
        // Without this fill, the area left by a preceding test in the same process would carry
        // valid marks and the same stamp, and its entries and labels would be kept. The non-zero
        // pattern also proves that the zeros checked later were written by the set-up.
        std::memset(g_area, 0x5A, sizeof g_area);
        UTL_LogInitialize(g_area, kLabels, kEntries, kStamp);
        g_lines.clear();
    }

    // Returns the rows without the two heading lines, which must have been printed for the
    // iterator arithmetic to be valid. Printing a list stops logging, so a test that is still
    // recording finds one more row at the end, the STOP.
    static std::vector<std::string> Listing(u32 mode = UTL_LOG_TIME_RELATIVE, u32 unit = UTL_LOG_UNIT_MS,
                                            u32 family = 0xFFFFFFFFu, u32 event = 0xFFFFFFFFu) {
        g_lines.clear();
        UTL_LogListPrint(family, event, Collect, mode, unit);
        std::vector<std::string> rows(g_lines.begin() + 2, g_lines.end());
        return rows;
    }
    // Joins the lines, so one comparison covers the texts, their order and their line ends.
    static std::string Status() {
        g_lines.clear();
        UTL_LogStatusPrint(Collect);
        std::string all;
        for (const auto& l : g_lines) all += l;
        return all;
    }
};

// ---- Area --------------------------------------------------------------------------------------

TEST_F(UtlLog, FreshAreaIsClearedAndLaidOutByteExactly) {
    EXPECT_EQ(sizeof g_area, 15u * kLabels + 26u * kEntries + 36u);
    EXPECT_EQ(UTL_LOG_HEADER_MAGIC, Get32(g_area));
    // Offset of the closing mark: 4 bytes of magic and 2 of write count, the labels, the entries,
    // then 24 bytes of stamp. Here that is 6 + 120 + 416 + 24 = 566; the mark and two more bytes
    // bring the area to 572.
    const u32 trailer = 30 + 15 * kLabels + 26 * kEntries;
    EXPECT_EQ(UTL_LOG_TRAILER_MAGIC, Get32(g_area + trailer));
    EXPECT_EQ(0, std::memcmp(g_area + trailer - 24, "Apr 17 2006 10:08:26\0\0\0\0", 24));
    // The two bytes after the trailer are cleared too.
    EXPECT_EQ(0, g_area[trailer + 4]);
    EXPECT_EQ(0, g_area[trailer + 5]);
    // Label slots: " " then "User", both enabled.
    EXPECT_EQ(0, std::memcmp(g_area + 6, " \0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 15));
    // A label slot is 14 name bytes padded with zeros and one enable byte. Slot 0 starts at 6, so
    // slot 1 starts at 6 + 15 = 21.
    EXPECT_EQ(0, std::memcmp(g_area + 21, "User\0\0\0\0\0\0\0\0\0\0\x01", 15));
    EXPECT_EQ(1u, UTL_LogUserLabelGet());
    // Logging starts off, and the set-up's stop recorded nothing.
    EXPECT_EQ(0u, UTL_LogEnabledGet());
    EXPECT_EQ(0u, UTL_LogEntriesUsed());
    EXPECT_EQ(16u, UTL_LogCapacityGet());
}

// Pins the 26 bytes of an entry: time at 0, event at 4, label at 8, then four data words from 10
// to 25. The words are unaligned, so they are read through Get32.
TEST_F(UtlLog, EntryBytesAreLittleEndianAtTheirOffsets) {
    u16 label = 0;
    UTL_LogLabelRegister("MDH", &label);
    UTL_LogStart(0, 0);
    g_ms = 5007;  // 7000 us
    UTL_LogEvent(&kMove, label, 0x11223344u, 2, 3, 0xA0B0C0D0u);
    // START took entry 0, so MOVE is entry 1 at 6 + 120 + 26 = 152.
    const u8* slot = g_area + 6 + 15 * kLabels + 26 * 1;  // after START
    EXPECT_EQ(7000u, Get32(slot));
    // The event field is only checked to be filled; the test does not fix its value.
    EXPECT_NE(0u, Get32(slot + 4));
    EXPECT_EQ(label, slot[8] | slot[9] << 8);
    EXPECT_EQ(0x11223344u, Get32(slot + 10));
    EXPECT_EQ(2u, Get32(slot + 14));
    EXPECT_EQ(3u, Get32(slot + 18));
    EXPECT_EQ(0xA0B0C0D0u, Get32(slot + 22));
    // START and MOVE make two writes. The count is a 16-bit field right after the opening magic.
    EXPECT_EQ(2, g_area[4] | g_area[5] << 8);  // write count
}

// The stamp decides: an equal one keeps entries, labels and their enable flags, a different one
// empties the area. Enable is not among the things kept, so logging has to be started again after
// either set-up.
TEST_F(UtlLog, SecondSetUpKeepsTheSameBuildsAreaAndClearsAnotherBuilds) {
    u16 mdh = 0, drum = 0;
    UTL_LogLabelRegister("MDH", &mdh);
    UTL_LogLabelRegister("Drum", &drum);
    UTL_LogLabelEnableByIndex(drum, 0);
    UTL_LogStart(0, 0);
    for (u32 i = 0; i < 5; ++i) UTL_LogEvent(&kMove, mdh, i, 0, 0, 0);
    // START and five MOVE events make 6, well below the capacity of 16, so nothing has been
    // overwritten.
    const u32 used = UTL_LogEntriesUsed();
    ASSERT_EQ(6u, used);

    UTL_LogInitialize(g_area, kLabels, kEntries, kStamp);
    EXPECT_EQ(used, UTL_LogEntriesUsed());
    EXPECT_EQ(0u, UTL_LogEnabledGet());  // control state starts afresh
    u16 again = 0;
    // Registering a known name returns its existing index. In an emptied table Drum would now come
    // ahead of MDH, so getting the old index back shows that the table was kept.
    UTL_LogLabelRegister("Drum", &again);
    EXPECT_EQ(drum, again);
    // Seeded with a value that is neither 0 nor 1, so the 0 checked below must have been written
    // by the call.
    u8 enable = 9;
    ASSERT_EQ(0, UTL_LogLabelGet(drum, nullptr, &enable));
    EXPECT_EQ(0, enable);
    EXPECT_EQ(1u, UTL_LogUserLabelGet());

    // Only the stamp differs here. The label index held from before is no longer valid, so a
    // producer must register its labels again after a set-up.
    UTL_LogInitialize(g_area, kLabels, kEntries, "Apr 18 2006 09:00:00");
    EXPECT_EQ(0u, UTL_LogEntriesUsed());
    EXPECT_EQ(UTL_INVALID_PARAMETER, UTL_LogLabelGet(drum, nullptr, nullptr));
}

// ---- Recording gates ------------------------------------------------------------------------------

TEST_F(UtlLog, DefaultMasksPassOnlyTheLowerSixteenBits) {
    // An event is recorded only if its family bits meet the family mask and its event bits meet
    // the event mask. One common bit in each is enough, as the last case shows.
    struct Case {
        const UTL_LogEventDef* event;
        bool recorded;
    };
    const Case cases[] = {
        {&kMove, true},          // family 0x2, event 0x4
        {&kUpperEvent, false},   // event bits only in the upper half
        {&kUpperFamily, false},  // family bits only in the upper half
        {&kBoth, true},          // one bit in each half
    };
    for (const Case& c : cases) {
        UTL_LogClear();
        UTL_LogStart(0, 0);
        UTL_LogEvent(c.event, 0, 0, 0, 0, 0);
        // START is always one of the entries, so 2 means the event passed and 1 means it was
        // dropped.
        EXPECT_EQ(c.recorded ? 2u : 1u, UTL_LogEntriesUsed()) << c.event->name;
    }
    // Wider masks let them through; 0 leaves a mask as it is.
    UTL_LogMasksSet(0xFFFFFFFFu, 0);
    u32 family = 0, event = 0;
    UTL_LogMasksGet(&family, &event);
    EXPECT_EQ(0xFFFFFFFFu, family);
    EXPECT_EQ(0x0000FFFFu, event);
    // Clearing leaves logging on and the masks as set, so no new START is needed or counted. Of
    // the next two events the first passes through the widened family mask, while the second still
    // fails on the unchanged event mask.
    UTL_LogClear();
    UTL_LogEvent(&kUpperFamily, 0, 0, 0, 0, 0);
    UTL_LogEvent(&kUpperEvent, 0, 0, 0, 0, 0);
    EXPECT_EQ(1u, UTL_LogEntriesUsed());
}

// Marks and stops are gated by the enable flag just as events are, so a stop while logging is off
// leaves no STOP entry.
TEST_F(UtlLog, NothingIsRecordedWhileLoggingIsOff) {
    UTL_LogEvent(&kMove, 0, 0, 0, 0, 0);
    UTL_LogMark(3, 1);
    UTL_LogStop(0, 1);
    EXPECT_EQ(0u, UTL_LogEntriesUsed());
}

TEST_F(UtlLog, LabelEnableAppliesToLabelsAfterUser) {
    u16 a = 0, b = 0;
    UTL_LogLabelRegister("Carriage", &a);
    UTL_LogLabelRegister("Drum", &b);
    UTL_LogStart(0, 0);

    // Drops the START entry, so the counts below are of events alone.
    UTL_LogClear();
    EXPECT_EQ(1u, UTL_LogLabelEnableByName("Drum", 0));
    UTL_LogEvent(&kMove, a, 0, 0, 0, 0);
    UTL_LogEvent(&kMove, b, 0, 0, 0, 0);
    EXPECT_EQ(1u, UTL_LogEntriesUsed());

    UTL_LogClear();
    // Switches off only the labels from index 2 on. Of the four events below, those under indexes
    // 0 and 1 are recorded, which gives 2.
    UTL_LogLabelEnableAll(0);
    UTL_LogEvent(&kMove, a, 0, 0, 0, 0);
    UTL_LogEvent(&kMove, b, 0, 0, 0, 0);
    UTL_LogEvent(&kMove, 0, 0, 0, 0, 0);  // " " stays enabled
    UTL_LogEvent(&kMove, 1, 0, 0, 0, 0);  // "User" too
    EXPECT_EQ(2u, UTL_LogEntriesUsed());

    // Neither built-in label can be switched, nor a name that is not there.
    EXPECT_EQ(0u, UTL_LogLabelEnableByName("User", 0));
    // The result is the number of labels switched, so 0 means that the request changed nothing.
    EXPECT_EQ(0u, UTL_LogLabelEnableByIndex(0, 0));
    EXPECT_EQ(0u, UTL_LogLabelEnableByName("Nothing", 1));

    UTL_LogClear();
    UTL_LogLabelEnableAll(1);
    UTL_LogEvent(&kMove, a, 0, 0, 0, 0);
    UTL_LogEvent(&kMove, b, 0, 0, 0, 0);
    EXPECT_EQ(2u, UTL_LogEntriesUsed());
}

// The first two names agree in their 14 leading characters and share one index. The third has only
// 13, so it is a different label, and the empty name maps to the built-in label 0.
TEST_F(UtlLog, LabelsCompareOnFourteenCharacters) {
    u16 first = 0, second = 0, third = 0, blank = 99;
    UTL_LogLabelRegister("ABCDEFGHIJKLMNxx", &first);
    UTL_LogLabelRegister("ABCDEFGHIJKLMNyy", &second);
    UTL_LogLabelRegister("ABCDEFGHIJKLM", &third);
    UTL_LogLabelRegister("", &blank);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, third);
    EXPECT_EQ(0u, blank);
    // 14 characters and the terminator, the longest name a label can hold.
    char name[15];
    ASSERT_EQ(0, UTL_LogLabelGet(first, name, nullptr));
    EXPECT_STREQ("ABCDEFGHIJKLMN", name);
}

// " " and "User" already take two of the 8 slots, so L0 to L5 fit and L6 ends the program. The
// statement runs in a child process, which leaves the log of the test process untouched.
TEST_F(UtlLog, AFullLabelTableIsFatal) {
    EXPECT_EXIT(
        {
            for (u32 i = 0; i < kLabels; ++i) {
                char name[8];
                std::snprintf(name, sizeof name, "L%u", i);
                u16 index = 0;
                UTL_LogLabelRegister(name, &index);
            }
        },
        ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS), "UTL_LogLabelRegister\\(\\): Too many labels");
}

// ---- Countdown ----------------------------------------------------------------------------------------

TEST_F(UtlLog, StartWithCountRecordsThatManyEventsThenStop) {
    // The count covers the events after START and not START itself: START, three MOVE events and
    // the STOP make five rows, and the events with P=4 and P=5 are refused. Logging is off before
    // the listing runs, so the listing adds no STOP of its own.
    UTL_LogStart(3, 1);
    for (u32 i = 1; i <= 5; ++i) UTL_LogEvent(&kMove, 0, i, 0, 0, 0);
    EXPECT_EQ(0u, UTL_LogEnabledGet());
    EXPECT_EQ(0u, UTL_LogCountdownGet());
    const std::vector<std::string> rows = Listing(UTL_LOG_TIME_RELATIVE, UTL_LOG_UNIT_MS);
    ASSERT_EQ(5u, rows.size());
    EXPECT_EQ("         0 User           Log    START EC=3\n", rows[0]);
    EXPECT_EQ("         0                Motion MOVE  P=1 V=0\n", rows[1]);
    EXPECT_EQ("         0                Motion MOVE  P=3 V=0\n", rows[3]);
    // The STOP follows the third event, with the entries used before it.
    EXPECT_EQ("         0                Log    STOP  EC=0 N=4\n", rows[4]);
}

// A stop with a count does not end logging at once. It records its STOP entry straight away and
// lets the countdown run on with the smaller of the two counts, where a running count of 0 means
// none and so does not win the comparison.
TEST_F(UtlLog, StopCountTakesTheShorterOfTwoCountdowns) {
    struct Case {
        u32 start_count;
        u32 stop_count;
        u32 expect_ec;
        u32 expect_countdown;
    };
    const Case cases[] = {
        {2, 5, 2, 2},  // a running countdown of 2 is kept
        {9, 5, 5, 5},
        {0, 5, 5, 5},  // no countdown running: the stop count is taken
    };
    for (const Case& c : cases) {
        // Logging is still on from the preceding case. Clearing first makes START the only entry
        // before STOP, hence n = 1 in each case.
        UTL_LogClear();
        UTL_LogStart(c.start_count, 1);
        UTL_LogStop(c.stop_count, 1);
        EXPECT_EQ(c.expect_countdown, UTL_LogCountdownGet());
        EXPECT_EQ(1u, UTL_LogEnabledGet());
        u32 cursor = 0, ec = 99, n = 99;
        const UTL_LogEventDef* event = nullptr;
        // Walks the entries of label 1, under which both START and STOP were made. The cursor is 0
        // to begin and returns to 0 at the end, so the loop also terminates if no STOP is found.
        // STOP hands back its count and the entries used before it as the first two data words.
        do UTL_LogEntryNext(1, &cursor, &event, &ec, &n, nullptr, nullptr, nullptr);
        while (cursor != 0 && event != &UTL_LogEventStop);
        EXPECT_EQ(&UTL_LogEventStop, event);
        EXPECT_EQ(c.expect_ec, ec);
        EXPECT_EQ(1u, n);
    }
}

TEST_F(UtlLog, StartFullStopsWhenTheRingIsFull) {
    // An empty log: room for 14 events between START and STOP.
    EXPECT_EQ(14u, UTL_LogFullCountGet());
    // START, 14 events and STOP fill the 16 entries exactly. The other 26 of the 40 events arrive
    // after the stop and are dropped, so START is still the oldest row and STOP reports N=15.
    UTL_LogStart(UTL_LogFullCountGet(), 1);
    for (u32 i = 0; i < 40; ++i) UTL_LogEvent(&kMove, 0, i, 0, 0, 0);
    EXPECT_EQ(0u, UTL_LogEnabledGet());
    EXPECT_EQ(16u, UTL_LogEntriesUsed());
    std::vector<std::string> rows = Listing();
    ASSERT_EQ(16u, rows.size());
    EXPECT_NE(std::string::npos, rows.front().find("START EC=14"));
    EXPECT_NE(std::string::npos, rows.back().find("STOP  EC=0 N=15"));

    // A wrapped (full) log: one whole ring of new entries, and then it stops
    // instead of running on.
    struct Case {
        u32 used_before;
        u32 expect_count;
    };
    // The count is the free room less START and STOP: 13 used gives 16 - 13 - 2 = 1, and 10 used
    // gives 4. With 14 or more used nothing would remain, and a start count of 0 means no
    // countdown at all, so a whole ring of 14 is given instead.
    const Case cases[] = {{16, 14}, {14, 14}, {13, 1}, {10, 4}};
    for (const Case& c : cases) {
        UTL_LogClear();
        UTL_LogStart(0, 0);
        // START and STOP take two of the entries wanted, so used_before - 2 events go between
        // them. Adding 2 on the left avoids an unsigned subtraction that could wrap.
        for (u32 i = 0; i + 2 < c.used_before; ++i) UTL_LogEvent(&kMove, 0, 1000 + i, 0, 0, 0);
        UTL_LogStop(0, 0);  // the STOP entry completes used_before
        ASSERT_EQ(c.used_before, UTL_LogEntriesUsed());
        EXPECT_EQ(c.expect_count, UTL_LogFullCountGet()) << c.used_before;
        UTL_LogStart(UTL_LogFullCountGet(), 1);
        // The limit of 100 ends the loop even if the countdown never stops the log; the check
        // after it then fails instead of hanging.
        for (u32 i = 0; i < 100 && UTL_LogEnabledGet(); ++i) UTL_LogEvent(&kMove, 0, i, 0, 0, 0);
        EXPECT_EQ(0u, UTL_LogEnabledGet()) << c.used_before;
        // With 10 used, 10 + START + 4 + STOP is exactly 16. With 14 used the second run writes 16
        // more, overwrites the first run, and the number used stays at the capacity.
        EXPECT_EQ(16u, UTL_LogEntriesUsed()) << c.used_before;
    }
}

// ---- Ring -----------------------------------------------------------------------------------------------

TEST(UtlLogRing, EightThousandEventsWrapTheRing) {
    // Does its own set-up because the fixture's small area is not wanted here. No times are
    // checked, so the clock's epoch does not matter.
    PPC_MillisecondSourceSet(TestMilliseconds);
    static char arg0[] = "tarn";
    static char* argv[] = {arg0, nullptr};
    KRN_Boot(1, argv, [](void* memory) { NUC_Initialize(memory); }, KRN_CLOCK_VIRTUAL);
    UTL_LogInitialize(g_big, UTL_LOG_LABELS, UTL_LOG_ENTRIES, kStamp);
    UTL_LogStart(0, 1);
    // START and 8191 events fill the ring to its last entry without overwriting anything.
    for (u32 i = 0; i < 8191; ++i) UTL_LogEvent(&kMove, 0, i, 0, 0, 0);
    EXPECT_EQ(8192u, UTL_LogEntriesUsed());
    // Nine more writes replace START and the events 0 to 7, so event 8 becomes the oldest.
    for (u32 i = 8191; i < 8200; ++i) UTL_LogEvent(&kMove, 0, i, 0, 0, 0);
    g_lines.clear();
    UTL_LogStatusPrint(Collect);
    ASSERT_EQ(5u, g_lines.size());
    EXPECT_EQ("Entries:    8192/8192\n", g_lines[4]);
    // The oldest are overwritten: START and the first eight events are gone.
    u32 cursor = 0, first = 0;
    // With the cursor at 0 the walk begins at the oldest entry of the label asked for, and the
    // first data word is the event's number.
    UTL_LogEntryNext(0, &cursor, nullptr, &first, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(8u, first);
    // The write count wraps at 65536, a multiple of the capacity.
    UTL_LogClear();
    UTL_LogStart(0, 1);
    // With START this makes 65541 writes, more than the 16-bit write count can hold. The used
    // count must stay at 8192 all the same, and the oldest event left is 65540 - 8192 = 57348.
    for (u32 i = 0; i < 65540; ++i) UTL_LogEvent(&kMove, 0, i, 0, 0, 0);
    EXPECT_EQ(8192u, UTL_LogEntriesUsed());
    cursor = 0;
    UTL_LogEntryNext(0, &cursor, nullptr, &first, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(65540u - 8192u, first);
}

// A label's index and its enable flag survive a clear, so producers may go on using the indexes
// they registered.
TEST_F(UtlLog, ClearEmptiesTheRingAndKeepsTheLabels) {
    u16 label = 0;
    UTL_LogLabelRegister("Punch", &label);
    UTL_LogLabelEnableByIndex(label, 0);
    UTL_LogStart(0, 1);
    UTL_LogMark(1, 1);
    UTL_LogClear();
    EXPECT_EQ(0u, UTL_LogEntriesUsed());
    u8 enable = 1;
    ASSERT_EQ(0, UTL_LogLabelGet(label, nullptr, &enable));
    EXPECT_EQ(0, enable);
}

// ---- Cursor walk ----------------------------------------------------------------------------------------

TEST_F(UtlLog, WalkReturnsOneLabelsEntriesWithMillisecondTimes) {
    u16 mdh = 0, drum = 0;
    UTL_LogLabelRegister("MDH", &mdh);
    UTL_LogLabelRegister("Drum", &drum);
    UTL_LogStart(0, 1);  // at 0 ms, the oldest slot
    const u32 times[] = {10, 20, 35, 60};
    // Even numbers go to MDH and odd ones to Drum, so a walk over MDH must yield events 0 and 2 at
    // 10 and 35 ms and pass over the rest.
    for (u32 i = 0; i < 4; ++i) {
        g_ms = 5000 + times[i];
        UTL_LogEvent(&kMove, (i % 2) ? drum : mdh, i, 100 + i, 0, 0);
    }
    for (int pass = 0; pass < 2; ++pass) {  // a second walk gives the same answers
        std::vector<u32> seen_times, seen_data;
        u32 cursor = 0;
        for (;;) {
            const UTL_LogEventDef* event = nullptr;
            u32 d0 = 0, d1 = 0, ms = 0;
            UTL_LogEntryNext(mdh, &cursor, &event, &d0, &d1, nullptr, nullptr, &ms);
            // The end shows only in the cursor, so it is tested before the outputs are used; a
            // call that finds nothing leaves them as they were.
            if (cursor == 0) break;
            EXPECT_EQ(&kMove, event);
            EXPECT_EQ(d0 + 100, d1);
            seen_times.push_back(ms);
            seen_data.push_back(d0);
        }
        EXPECT_EQ((std::vector<u32>{10, 35}), seen_times);
        EXPECT_EQ((std::vector<u32>{0, 2}), seen_data);
    }
    // A label without entries: the cursor comes back at once, outputs untouched.
    u16 none = 0;
    UTL_LogLabelRegister("None", &none);
    u32 cursor = 0, untouched = 77;
    UTL_LogEntryNext(none, &cursor, nullptr, &untouched, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(0u, cursor);
    EXPECT_EQ(77u, untouched);
}

// Stored times are 32-bit microseconds. The event at 4295500 ms is stored as 4295500000 -
// 4294967296 = 532704, less than its predecessor's 4294000000, and the walk has to add the lost
// turn back. A gap longer than one whole turn could not be told from the stamps, so each step here
// is shorter.
TEST_F(UtlLog, WalkTimesKeepGrowingAcrossTheClockWrap) {
    UTL_LogStart(0, 1);
    // 2^32 us is 4294967.296 ms: the third event lies past the wrap.
    const u32 offsets[] = {1000, 4294000, 4295500, 4296000};
    for (u32 ms : offsets) {
        g_ms = 5000 + ms;
        UTL_LogEvent(&kMove, 0, 0, 0, 0, 0);
    }
    std::vector<u32> seen;
    u32 cursor = 0;
    for (;;) {
        u32 ms = 0;
        UTL_LogEntryNext(0, &cursor, nullptr, nullptr, nullptr, nullptr, nullptr, &ms);
        if (cursor == 0) break;
        seen.push_back(ms);
    }
    ASSERT_EQ(4u, seen.size());
    EXPECT_EQ(1000u, seen[0]);
    EXPECT_EQ(4294000u, seen[1]);
    // Checked apart from the exact values: a wrap that was not carried would show as a time
    // running backwards.
    for (u32 i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
    // Close to the true elapsed times (within the 1 ms lost to whole units).
    EXPECT_NEAR(4295500.0, seen[2], 1.0);
    EXPECT_NEAR(4296000.0, seen[3], 1.0);
}

// ---- Texts -------------------------------------------------------------------------------------------------

TEST_F(UtlLog, StatusAndSourcesTexts) {
    u16 label = 0;
    UTL_LogLabelRegister("MDH", &label);
    // The fourteenth character is the space after "Axis", so the name ends in a blank and the
    // sources table shows two spaces before its flag. The variable is reused, so the line below
    // disables this label and not MDH.
    UTL_LogLabelRegister("Carriage Axis X", &label);  // cut to 14
    UTL_LogLabelEnableByIndex(label, 0);
    // The 0 leaves the event mask at its default, which the status text shows as 0000FFFF.
    UTL_LogMasksSet(0xABCD0123u, 0);
    UTL_LogStart(7, 1);
    EXPECT_EQ(std::string("UTL Log Status:\n"
                          "Enable:     1\n"
                          "Countdown:  7\n"
                          "Mask(F/E):  ABCD0123H/0000FFFFH\n"
                          "Entries:    1/16\n"),
              Status());
    g_lines.clear();
    // Only the registered labels are listed; the two built-in ones, which cannot be switched, are
    // left out.
    UTL_LogSourcesPrint(Collect);
    EXPECT_EQ((std::vector<std::string>{"Source         Enabled\n", "-------------- -------\n", "MDH            1\n",
                                        "Carriage Axis  0\n"}),
              g_lines);
}

TEST_F(UtlLog, ListingTimeModesAndUnits) {
    u16 mdh = 0;
    UTL_LogLabelRegister("MDH", &mdh);
    g_ms = 5100;
    UTL_LogStart(0, 1);  // at 100 ms
    g_ms = 5350;
    UTL_LogEvent(&kMove, mdh, 12, 34, 0, 0);
    g_ms = 6850;
    UTL_LogEvent(&kBoth, mdh, 0xBEEF, 0, 0, 9);
    g_ms = 7000;
    UTL_LogEvent(&kQuiet, mdh, 0, 0, 0, 0);

    struct Case {
        u32 mode;
        u32 unit;
        const char* header;
        std::vector<std::string> times;  // START, MOVE, BOTH, QUIET, then the listing's STOP
    };
    // The entries lie at 100, 350, 1850 and 2000 ms. Absolute prints these, relative subtracts the
    // oldest entry (1850 - 100 = 1750), and differential subtracts the row before (1850 - 350 =
    // 1500). In seconds 1.75 becomes 2 and 0.25 becomes 0.
    const Case cases[] = {
        {UTL_LOG_TIME_ABSOLUTE, UTL_LOG_UNIT_US, "Time(us-A)", {"100000", "350000", "1850000", "2000000"}},
        {UTL_LOG_TIME_ABSOLUTE, UTL_LOG_UNIT_MS, "Time(ms-A)", {"100", "350", "1850", "2000"}},
        {UTL_LOG_TIME_RELATIVE, UTL_LOG_UNIT_MS, "Time(ms-R)", {"0", "250", "1750", "1900"}},
        {UTL_LOG_TIME_DIFFERENTIAL, UTL_LOG_UNIT_MS, "Time(ms-D)", {"0", "250", "1500", "150"}},
        {UTL_LOG_TIME_RELATIVE, UTL_LOG_UNIT_S, "Time(s -R)", {"0", "0", "2", "2"}},  // rounded to nearest
        {UTL_LOG_TIME_ABSOLUTE, UTL_LOG_UNIT_M, "Time(m -A)", {"0", "0", "0", "0"}},
        {UTL_LOG_TIME_RELATIVE, 9, "Time(us-R)", {"0", "250000", "1750000", "1900000"}},  // bad unit: us
    };
    for (const Case& c : cases) {
        g_lines.clear();
        UTL_LogListPrint(0xFFFFFFFFu, 0xFFFFFFFFu, Collect, c.mode, c.unit);
        // Two heading lines and the four rows indexed below must exist. The first listing stops
        // logging, so later cases read the same entries.
        ASSERT_GE(g_lines.size(), 6u);
        EXPECT_EQ(std::string(c.header) + " Source         Family Event Data\n", g_lines[0]);
        EXPECT_EQ("---------- -------------- ------ ----- ------------------------------\n", g_lines[1]);
        for (u32 i = 0; i < 4; ++i) {
            char expected[16];
            std::snprintf(expected, sizeof expected, "%10s ", c.times[i].c_str());
            // Compares only the time column and the blank after it, 11 characters; the rest of the
            // rows is checked once below.
            EXPECT_EQ(expected, g_lines[2 + i].substr(0, 11)) << c.header << " row " << i;
        }
    }
    const std::vector<std::string> rows = Listing(UTL_LOG_TIME_ABSOLUTE, UTL_LOG_UNIT_MS);
    EXPECT_EQ("       100 User           Log    START EC=0\n", rows[0]);
    EXPECT_EQ("       350 MDH            Motion MOVE  P=12 V=34\n", rows[1]);
    EXPECT_EQ("      1850 MDH            Motion BOTH  D=BEEF Z=9\n", rows[2]);
    EXPECT_EQ("      2000 MDH            Motion QUIET\n", rows[3]);
    // Listing stops logging (one STOP; a second listing adds none).
    EXPECT_EQ(0u, UTL_LogEnabledGet());
    EXPECT_EQ(5u, rows.size());
}

// The listing masks choose among entries already recorded and work like the recording masks. MOVE
// has only event bit 0x4 and is missed by 0x00020000, and the motion family 0x2 is missed by 0x1,
// which leaves just START and STOP.
TEST_F(UtlLog, ListingMasksFilterTheEventsButNeverTheLogsOwn) {
    g_ms = 5100;
    UTL_LogStart(0, 1);
    g_ms = 5200;
    UTL_LogEvent(&kMove, 0, 1, 0, 0, 0);
    g_ms = 5300;
    UTL_LogEvent(&kBoth, 0, 2, 0, 0, 0);
    // Only events with bit 17: BOTH, and START and STOP (all bits set).
    const std::vector<std::string> rows = Listing(UTL_LOG_TIME_RELATIVE, UTL_LOG_UNIT_MS, 0xFFFFFFFFu, 0x00020000u);
    ASSERT_EQ(3u, rows.size());
    EXPECT_NE(std::string::npos, rows[0].find("START"));
    EXPECT_EQ("       200                Motion BOTH  D=2 Z=0\n", rows[1]);
    EXPECT_NE(std::string::npos, rows[2].find("STOP"));
    // A family mask that the motion family misses.
    EXPECT_EQ(2u, Listing(UTL_LOG_TIME_RELATIVE, UTL_LOG_UNIT_MS, 0x00000001u, 0xFFFFFFFFu).size());
}

// The same carry as in the cursor walk, seen through the listing. The differential row must give
// 4295500 - 4294000 = 1500 although the stored time falls between the two events.
TEST_F(UtlLog, RelativeListingCarriesTheClockWrap) {
    UTL_LogStart(0, 1);
    const u32 offsets[] = {4294000, 4295500};
    for (u32 ms : offsets) {
        g_ms = 5000 + ms;
        UTL_LogEvent(&kQuiet, 0, 0, 0, 0, 0);
    }
    std::vector<std::string> rows = Listing(UTL_LOG_TIME_RELATIVE, UTL_LOG_UNIT_MS);
    ASSERT_EQ(4u, rows.size());
    EXPECT_EQ("   4294000", rows[1].substr(0, 10));
    EXPECT_EQ("   4295500", rows[2].substr(0, 10));
    rows = Listing(UTL_LOG_TIME_DIFFERENTIAL, UTL_LOG_UNIT_MS);
    EXPECT_EQ("      1500", rows[2].substr(0, 10));
}

// ---- History ----------------------------------------------------------------------------------------------

TEST_F(UtlLog, HistoryHandsOutTheOldestAndKeepsTheLast150) {
    // Seeded with 9 so that the 0 proves both that the call wrote it and that the history starts
    // switched off.
    u8 on = 9;
    UTL_HistoryEnableGet(&on);
    EXPECT_EQ(0, on);
    EXPECT_EQ(UTL_NO_HISTORY, UTL_HistoryNext(nullptr, nullptr, nullptr, nullptr, nullptr));
    UTL_HistoryRecord("IGNORED", "X", 1);  // off: nothing saved
    UTL_HistoryEnable();
    // Ten more than the history holds, so the records 0 to 9 are lost and 10 is the oldest left.
    for (u32 i = 0; i < 160; ++i) UTL_HistoryRecord("MDHCORE", "CMDLONG", i);
    const char* file = nullptr;
    // The type is cut to four characters and its terminator, so "CMDLONG" comes back as "CMDL".
    char task[9], type[5];
    u32 line = 0, time = 0;
    ASSERT_EQ(0, UTL_HistoryNext(&file, task, type, &line, &time));
    EXPECT_STREQ("MDHCORE", file);
    EXPECT_STREQ("CMDL", type);
    EXPECT_EQ(10u, line);
    // Starts at 1 because the call above has already taken a record out. Reading consumes the
    // records, which is what ends the loop.
    u32 count = 1;
    while (UTL_HistoryNext(nullptr, nullptr, nullptr, &line, nullptr) == 0) ++count;
    EXPECT_EQ(150u, count);
    // The last record is 159, so 10 to 159 came out, 150 in all. The final call, which found
    // nothing, left the line number untouched.
    EXPECT_EQ(159u, line);
}

}  // namespace
