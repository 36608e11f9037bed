// The statistics manager: report packets byte for byte (including running
// out of room), registration and API errors, Time statistics on the virtual
// clock, the report sender with event and stats commands, and list stats.
#include <cstring>
#include <string>
#include <vector>

#include "Core/STA/STAPRIV.h"
#include "support/HEALTHBOOT.h"
#include "support/TASKRUNS.h"

namespace {

using Bytes = std::vector<u8>;

// The index goes high byte first, then a one-byte length, then the text without a terminator.
// Item(0x0106, "4095") gives 01 06 04 and the four characters. The length byte holds at most 255,
// so longer text would not be described correctly.
Bytes Item(u16 index, const std::string& text) {
    Bytes b = {static_cast<u8>(index >> 8), static_cast<u8>(index), static_cast<u8>(text.size())};
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

// The id also goes high byte first, followed by the number of items and the items with nothing
// between them. 600 is 0x0258, so Packet(600, {Item(3, "-5")}) is 02 58 01 00 03 02 2D 35.
Bytes Packet(u32 id, std::initializer_list<Bytes> items) {
    Bytes b = {static_cast<u8>(id >> 8), static_cast<u8>(id), static_cast<u8>(items.size())};
    for (const Bytes& i : items) b.insert(b.end(), i.begin(), i.end());
    return b;
}

// The number of values is taken from `indices`, so `values` must hold at least that many entries;
// for a string it points at the text itself. A failed build answers an empty vector, and the
// caller tells the reason from `status`.
Bytes Build(u32 id, u32 type, const char* units, std::vector<u16> indices, const void* values, u16* status) {
    // The 16 spare bytes keep packet[length] inside the array even when the packet has its full
    // STA_PACKET_MAX bytes.
    u8 packet[STA_PACKET_MAX + 16];
    // The filler must differ from what a packet could plausibly end with, since the check after
    // the build looks for it right behind the last byte.
    std::memset(packet, 0xEE, sizeof packet);
    u16 length = 0;
    *status = STA_PacketBuild(id, type, units, static_cast<u16>(indices.size()), indices.data(), values, packet,
                              &length);
    if (*status != 0) return {};
    EXPECT_LE(length, STA_PACKET_MAX);
    EXPECT_EQ(0xEE, packet[length]) << "nothing written past the packet";
    return Bytes(packet, packet + length);
}

TEST(StaPacket, ItemsArePackedByteForByte) {
    const u32 time_ms[] = {3723456u};           // 1 h 2 min 3.456 s
    // Seven hours and 5 ms: minutes and seconds must be padded to two digits and the milliseconds
    // to three, giving "7:00:00.005".
    const u32 long_time[] = {7u * 3600000u + 5u};
    // The values travel as u32, so a negative one is passed as its bit pattern; the expected "-5"
    // shows that STA_TYPE_VALUE reads it as signed.
    const u32 value[] = {static_cast<u32>(-5)};
    const u32 count[] = {42};
    // One value for each of the three indices, in the same order. The index 0x0106 is there
    // because it needs a non-zero high byte.
    const u32 asens[] = {2048, 17, 4095};
    struct Case {
        const char* name;
        u32 id;
        u32 type;
        const char* units;
        std::vector<u16> indices;
        const void* values;
        Bytes expected;
    };
    // Besides the formats, the rows pin down the null cases: without units no space follows the
    // number, and a null value pointer is reported as "0". The percent signs must come through
    // unchanged, so the text may not be used as a format string.
    const Case cases[] = {
        {"string", 1, STA_TYPE_STRING, nullptr, {1}, "hello", Packet(1, {Item(1, "hello")})},
        {"percent kept", 1, STA_TYPE_STRING, nullptr, {1}, "50%d %s", Packet(1, {Item(1, "50%d %s")})},
        {"time", 0x1234, STA_TYPE_TIME, nullptr, {2}, time_ms, Packet(0x1234, {Item(2, "1:02:03.456")})},
        {"long time", 2, STA_TYPE_TIME, nullptr, {2}, long_time, Packet(2, {Item(2, "7:00:00.005")})},
        {"value units", 600, STA_TYPE_VALUE, "mm", {3}, value, Packet(600, {Item(3, "-5 mm")})},
        {"value plain", 601, STA_TYPE_VALUE, nullptr, {3}, value, Packet(601, {Item(3, "-5")})},
        {"count", 13, STA_TYPE_COUNT, nullptr, {0}, count, Packet(13, {Item(0, "42")})},
        {"no values", 13, STA_TYPE_COUNT, nullptr, {0}, nullptr, Packet(13, {Item(0, "0")})},
        {"asens", 200, STA_TYPE_ASENS, nullptr, {4, 5, 0x0106}, asens,
         Packet(200, {Item(4, "2048"), Item(5, "17"), Item(0x0106, "4095")})},
    };
    for (const Case& c : cases) {
        // A non-zero start value makes the later check fail if the builder leaves the status
        // unset.
        u16 status = 0xFFFF;
        EXPECT_EQ(c.expected, Build(c.id, c.type, c.units, c.indices, c.values, &status)) << c.name;
        EXPECT_EQ(0, status) << c.name;
    }
}

TEST(StaPacket, ALongTextIsCutAndNoRoomLeftFailsWith45100) {
    const std::string long_text(250, 'x');
    u16 status = 0xFFFF;
    Bytes got = Build(1, STA_TYPE_STRING, nullptr, {1}, long_text.c_str(), &status);
    EXPECT_EQ(0, status);
    EXPECT_EQ(Packet(1, {Item(1, std::string(241, 'x'))}), got) << "244 bytes of items: 3 header + 241";
    EXPECT_EQ(static_cast<size_t>(STA_PACKET_MAX), got.size());

    // Count items of "1234567890" (13 bytes each): 18 fill 234 bytes, the
    // 19th is cut to the 7 characters left, a 20th has no room.
    std::vector<u32> values(20, 1234567890u);
    // 19 indices against 20 values: the last build below adds one more index and needs the
    // twentieth value.
    std::vector<u16> indices(19, 7);
    got = Build(9, STA_TYPE_COUNT, nullptr, indices, values.data(), &status);
    EXPECT_EQ(0, status);
    ASSERT_EQ(static_cast<size_t>(STA_PACKET_MAX), got.size());
    // The last ten bytes are the 19th item: 244 - 18 * 13 = 10, of which 3 are its header and 7
    // are text.
    EXPECT_EQ(Item(7, "1234567"), Bytes(got.end() - 10, got.end()));
    // The 19th item used up the space, so not even the header of a 20th fits. The whole build then
    // fails; the item is not silently dropped.
    indices.push_back(7);
    got = Build(9, STA_TYPE_COUNT, nullptr, indices, values.data(), &status);
    EXPECT_EQ(45100, status);
    EXPECT_TRUE(got.empty());
}

// ---- With the firmware running ------------------------------------------------------

struct Sent {
    u16 type;
    Bytes packet;
};
// Filled by Sender and emptied in SetUp, so counts and positions in it hold for one test only.
std::vector<Sent> g_sent;

// The sender owns the packet it is given: the bytes are copied first, because the memory is gone
// after RIF_MsgMFree, whose status becomes the answer.
u16 Sender(u16 type, void* packet, u16 length) {
    const u8* p = static_cast<const u8*>(packet);
    g_sent.push_back({type, Bytes(p, p + length)});
    return RIF_MsgMFree(packet);
}

// These name lists end with a null pointer. "Time" is a name the manager already has (index 2), so
// registering it adds no data type.
const char* const kTimeTypes[] = {"Time", nullptr};
// The order pairs names with values: the first value of an event for statistic 20 belongs to
// "Plates", the second to "Raw". "Plates" is new and gets the next index, 3.
const char* const kCountTypes[] = {"Plates", "Raw", nullptr};
// The STA_TYPE_END row closes the table. The number after the description is the report period in
// seconds, with 3 and 3600 chosen so that one statistic reports during a test and the other only
// at its stop. The ids are out of order, which lets the list test see them sorted.
const STA_StatisticDef kTable[] = {
    {600, STA_TYPE_TIME, nullptr, "Three second span", 3, nullptr, kTimeTypes},
    {601, STA_TYPE_TIME, nullptr, "Hour span", 3600, nullptr, kTimeTypes},
    {20, STA_TYPE_COUNT, nullptr, "Plates imaged", 0, nullptr, kCountTypes},
    {21, STA_TYPE_VALUE, "mm", "Plate width", 0, nullptr, kTimeTypes},
    {0, STA_TYPE_END, nullptr, nullptr, 0, nullptr, nullptr},
};

// Each test starts on a freshly booted system with kTable registered and Sender in place, so
// reports end up in g_sent instead of on the link. Statistics 1 and 2 do not come from kTable;
// they are there already.
class Statistics : public HealthTest {
  protected:
    void SetUp() override {
        g_sent.clear();
        Boot();
        Run([] {
            // A failing ASSERT leaves only this lambda, so the sender would then not be installed
            // either.
            ASSERT_EQ(0, STA_StatisticsRegister(kTable));
            STA_ReportSenderSet(Sender);
        });
    }
    // The elapsed-time texts of the reports sent for `id` so far.
    static std::vector<std::string> Times(u32 id) {
        std::vector<std::string> texts;
        for (const Sent& s : g_sent) {
            // Six bytes are the packet header plus one item header. Shorter packets hold no item,
            // and reading byte 5 below would run past their end.
            if (s.packet.size() < 6 || ((s.packet[0] << 8) | s.packet[1]) != static_cast<int>(id)) continue;
            // Byte 5 is the length of the first item's text and the text starts at byte 6; further
            // items are not looked at. "0:00:02.050" has length 11 and fills bytes 6 to 16.
            texts.emplace_back(s.packet.begin() + 6, s.packet.begin() + 6 + s.packet[5]);
        }
        return texts;
    }
};

TEST_F(Statistics, EventHelloSendsTheTypeEightPacketAndDisabledReportsSendNothing) {
    std::string out = Command("event hello");
    EXPECT_HAS(out, "*** Command Complete");
    ASSERT_EQ(1u, g_sent.size());
    EXPECT_EQ(STA_REPORT_STATUS_TYPE, g_sent[0].type);
    EXPECT_EQ(Packet(1, {Item(1, "hello")}), g_sent[0].packet) << "String is data type 1, after Raw";
    EXPECT_HAS(out, "Statistic event report, ID=1\n");

    Command("event two words");
    ASSERT_EQ(2u, g_sent.size());
    EXPECT_EQ(Packet(1, {Item(1, "two words")}), g_sent[1].packet);

    Command("event");
    ASSERT_EQ(3u, g_sent.size());
    // An event without text still makes a report, with one item of length 0: 00 01 01 00 01 00.
    EXPECT_EQ(Packet(1, {Item(1, "")}), g_sent[2].packet);

    MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER);
    EXPECT_HAS(Command("stats"), "Statistics reports are enabled\n");
    EXPECT_HAS(Command("stats disable"), "Statistics reports are disabled\n");
    EXPECT_HAS(Command("event hello"), "*** Command Complete");
    // While reports are disabled the command still completes, but the count stays at the three
    // sent before.
    EXPECT_EQ(3u, g_sent.size());
    Command("stats enable");
    const u32 plates[] = {7, 8};
    Run([&] { EXPECT_EQ(0, STA_EventReport(20, plates)); });
    KRN_ClockStep(2);
    ASSERT_EQ(4u, g_sent.size());
    EXPECT_EQ(Packet(20, {Item(3, "7"), Item(0, "8")}), g_sent[3].packet) << "Plates is new (3), Raw is 0";
}

// Removing the sender must not turn into an error for the user: the command reports the event as
// usual, and only the recorded list shows that Sender was not called.
TEST_F(Statistics, WithoutAnInstalledSenderTheLinkDropsTheReport) {
    Run([] { STA_ReportSenderSet(nullptr); });
    const std::string out = Command("event hello");
    EXPECT_HAS(out, "Statistic event report, ID=1\n");
    EXPECT_LACKS(out, "FAILED");
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(Statistics, ListStatsAndDataTypes) {
    std::string out = Command("list stats");
    EXPECT_HAS(out,
               "----------------------------------------\n"
               "  ID   Type  Units  Period   Description\n"
               "----------------------------------------\n"
               "   1   ?             0   User defined statistic\n"
               "   2   Time              0   Generic time statistic\n"
               "  20   Count             0   Plates imaged\n"
               "  21   Value     mm      0   Plate width\n"
               " 600   Time              3   Three second span\n"
               " 601   Time           3600   Hour span\n"
               "*** Command Complete");
    MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER);
    out = Command("list datatypes");
    EXPECT_HAS(out,
               "  Index     Description\n"
               "    0       Raw\n"
               "    1       String\n"
               "    2       Time\n"
               "    3       Plates\n");
    u8 length = 0;
    char name[32];
    Run([&] {
        EXPECT_EQ(0, STA_DataTypeNameGet(3, &length, name));
        // Index 4 is one past the last data type, so this is the exact upper limit.
        EXPECT_EQ(STA_ERR_DATA_TYPE_RANGE, STA_DataTypeNameGet(4, &length, name));
    });
    // The length leaves out the terminator, although the name is written with one.
    EXPECT_EQ(6, length);
    EXPECT_STREQ("Plates", name);
}

// Statuses that concern a particular statistic carry more than the code, so ERR_ParamErrorCodeGet
// takes the code out before it is compared. The bad-parameter and wrong-type codes come back
// plain.
TEST_F(Statistics, RegistrationAndCallErrors) {
    Run([] {
        EXPECT_EQ(STA_ERR_BAD_PARAMETER, STA_StatisticsRegister(nullptr));
        const u16 again = STA_StatisticsRegister(kTable);
        EXPECT_EQ(STA_ERR_ALREADY_REGISTERED, ERR_ParamErrorCodeGet(again));
        const u16 unknown = STA_EventReport(999, nullptr);
        EXPECT_EQ(STA_ERR_NOT_REGISTERED, ERR_ParamErrorCodeGet(unknown));
        EXPECT_EQ(STA_ERR_NOT_REGISTERED, ERR_ParamErrorCodeGet(STA_TimerStart(999)));
        EXPECT_EQ(STA_ERR_WRONG_TYPE, STA_TimerStart(20));
        EXPECT_EQ(0, STA_TimerStop(600)) << "never started";
    });
    // Gives a stray report from the stop of the idle timer time to arrive before the list is
    // checked.
    KRN_ClockStep(5);
    EXPECT_TRUE(g_sent.empty());
}

// Period 3: a report every 3 s and one at the stop with the time since the
// last report. Period 3600: nothing until the stop, which keeps its
// milliseconds. Starting again while timing keeps the first start.
TEST_F(Statistics, TimeStatisticsReportEveryPeriodAndAtTheirStop) {
    // There are 20 ticks to a second, so a tick is 50 ms. Starting at tick 40 puts the start
    // between two of the timer's seconds.
    RunTo(40);
    Run([] {
        EXPECT_EQ(0, STA_TimerStart(600));
        EXPECT_EQ(0, STA_TimerStart(601));
    });
    RunTo(60);
    // If this second start counted, statistic 601 would later report (183 - 60) * 50 ms = 6.150 s
    // instead of 7.150 s.
    Run([] { EXPECT_EQ(0, STA_TimerStart(601)); });
    RunTo(40 + 20 * 7 + 3);  // 7.15 s later
    // Started at tick 40, between the timer's seconds (ticks 1 + 20 k): the
    // first report comes at its third second (tick 81), then every 3 s.
    EXPECT_EQ((std::vector<std::string>{"0:00:02.050", "0:00:03.000"}), Times(600));
    Run([] {
        EXPECT_EQ(0, STA_TimerStop(600));
        EXPECT_EQ(0, STA_TimerStop(601));
    });
    KRN_ClockStep(2);
    // The three texts are the spans from tick 40 to 81, 81 to 141 and 141 to 183: 41, 60 and 42
    // ticks of 50 ms. Together they make the 7.150 s that statistic 601 reports in one piece.
    EXPECT_EQ((std::vector<std::string>{"0:00:02.050", "0:00:03.000", "0:00:02.100"}), Times(600));
    EXPECT_EQ((std::vector<std::string>{"0:00:07.150"}), Times(601));

    // A long span keeps its milliseconds too.
    Run([] { EXPECT_EQ(0, STA_TimerStart(601)); });
    // 1225 ticks of 50 ms are 61.25 s.
    RunTo(NU_Retrieve_Clock() + 20 * 61 + 5);
    Run([] { EXPECT_EQ(0, STA_TimerStop(601)); });
    KRN_ClockStep(2);
    ASSERT_EQ(2u, Times(601).size());
    // Entry 0 is still the 7.150 s report from the first span.
    EXPECT_EQ("0:01:01.250", Times(601)[1]);
}

TEST_F(Statistics, FiftyOneTimersAtOnceLeaveTheLastWithoutASlot) {
    // Being static, the table can be used in the lambda below without a capture.
    static STA_StatisticDef many[52];
    for (u32 i = 0; i < 51; ++i) many[i] = {1000 + i * 50, STA_TYPE_TIME, nullptr, "span", 0, nullptr, kTimeTypes};
    many[51] = {0, STA_TYPE_END, nullptr, nullptr, 0, nullptr, nullptr};
    Run([] {
        ASSERT_EQ(0, STA_StatisticsRegister(many));
        for (u32 i = 0; i < 50; ++i) EXPECT_EQ(0, STA_TimerStart(1000 + i * 50)) << i;
        // The 51st timer, id 3500, while ids 1000 to 3450 hold the 50 slots.
        EXPECT_EQ(STA_ERR_NO_RESOURCE, STA_TimerStart(1000 + 50 * 50));
        EXPECT_EQ(0, STA_TimerCancel(1000));
        EXPECT_EQ(0, STA_TimerStart(1000 + 50 * 50)) << "a cancelled timer frees its slot";
    });
    // Period 0: one report after 60 s, then nothing until the stop.
    RunTo(NU_Retrieve_Clock() + 20 * 125);
    // 49 of the first timers and the one started last are running, and each reports once. The
    // cancelled timer sends nothing, and 125 s would have been enough for a second report if one
    // were made.
    EXPECT_EQ(50u, g_sent.size());
}

// Sixty `event` lines typed in one write while the statistics task gets no
// time (a busy core): the lines past the room kept for the other tasks'
// reports are refused with 33525, so the monitor reads the whole write and
// every line ends; once the task runs again it sends every report taken.
TEST_F(Statistics, EventsTypedInOneWriteBehindABusyStatisticsTaskAllEnd) {
    // From here until ReleaseTask the receiver takes nothing from its queue, so accepted reports
    // pile up there.
    NU_TASK* task = HoldReceiverOf(&STA_Queue);
    ASSERT_NE(task, nullptr);
    console_.Fresh();
    constexpr size_t kLines = 60;  // the queue takes 50
    TypeInOneWrite("event hello", kLines);
    std::string out;
    // The pattern stops before the outcome, so completed and failed lines both count towards the
    // 60.
    ASSERT_TRUE(GatherUntil(console_, out, "*** Command ", kLines, 1000)) << out;
    // The first report goes straight to the task waiting on its queue; the
    // queue then takes reports while 20 entries are free: 31 of them.
    constexpr size_t kTaken = 32;
    // Reports are taken at 50, 49, and so on down to 20 free entries, which is 31, plus the one
    // handed over directly. The other 60 - 32 = 28 lines must be refused.
    EXPECT_EQ(Occurrences(out, "*** Command Complete"), kTaken) << out;
    EXPECT_EQ(Occurrences(out, "The statistics task has too many requests waiting, line not taken\n"
                               "*** Command Failed: 33525\n   [Failure Sending Message - Queue Full]\n"),
              kLines - kTaken)
        << out;
    EXPECT_EQ(g_sent.size(), 0u);
    ReleaseTask(task);
    ASSERT_TRUE(KRN_RunUntil([&] { return g_sent.size() >= kTaken; }, 1000)) << g_sent.size();
    // The wait above ends as soon as 32 reports are there; the extra ticks would reveal one too
    // many.
    KRN_ClockStep(20);
    EXPECT_EQ(g_sent.size(), kTaken);
    // With the queue drained, a new event is accepted again.
    EXPECT_HAS(Command("event hello"), "*** Command Complete");
}

}  // namespace
