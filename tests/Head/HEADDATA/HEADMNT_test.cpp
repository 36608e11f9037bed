// Head diagnostic commands typed on the console against the fake head
// (protocol 0, a type-1 head on line): the requests they send, argument
// ranges, the 'scorr init' series and the bounded queue of "EHIMNT".
#include <string>
#include <vector>

#include "Head/HEADBOOT.h"
#include "Head/YEH/YEH.h"

namespace {

using fakehead::Bytes;

// Each test types a console line and then inspects two things: the text the console printed and
// the frames the fake head received. head_, console_ and the global EHI_Core are shared by the
// helpers and the test body, so a test that changes EHI_Core.type or head_.default_answer changes
// what the following lines in it meet. The derived fixtures below reuse Type, Refused, Requests
// and Last.
class DiagTest : public HeadTest {
  protected:
    void SetUp() override {
        HeadTest::SetUp();
        // This answers a request for which no row is queued. The second byte is the head's status:
        // 0 is success, while the 164 used further down comes out as error 44964, that is 44800 +
        // 164.
        head_.default_answer = {0x40, 0x00};
        // Head type and protocol are in place before LinkOpen and before the first typed line,
        // because the commands choose their requests and displays by them.
        EHI_Core.type = 1;
        EHI_Core.protocol = 0;
        LinkOpen(0);
        // The tests start at field access. Those that need developer lines raise the level
        // themselves, by "access dev" or MOP_AccessLevelSet.
        Type("access field");
    }
    // Types one line and runs the system until the text in end appears. The default matches both
    // "*** Command Complete" and "*** Command Failed", so a caller that cares about the outcome
    // passes the longer text or checks console_ afterwards.
    void Type(const std::string& line, const char* end = "*** Command") {
        // Dropping the earlier output first is what ties a match to this line; otherwise the
        // result line of the previous command would end the wait at once.
        console_.Fresh();
        const std::string typed = line + "\r";
        KRN_ConsoleInject(typed.c_str(), static_cast<u32>(typed.size()));
        // The assertion leaves this helper but not the calling test, so after a time-out the test
        // body carries on with its own checks.
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen(end); }, 400)) << line << "\n" << console_.Text();
    }
    // A range error is a command error: its line, no result line, nothing sent.
    void Refused(const std::string& line) {
        // The wait has to end on the error text, since the default would wait for a result line
        // that a refused command does not print.
        Type(line, "Error: Parameter out of range\n");
        // A few more ticks give a wrongly printed result line time to show up before its absence
        // is checked. Frames are not checked here: callers compare the request counts after their
        // refusals.
        KRN_ClockStep(5);
        EXPECT_FALSE(console_.Seen("*** Command")) << line << "\n" << console_.Text();
    }
    // Picks the channel 0 frames whose first byte is 0 and whose second is the request code, in
    // the order sent. The size test comes first so that short frames are not indexed. The frames
    // add up over the whole test, so an expected count includes requests made by earlier lines.
    std::vector<Bytes> Requests(u8 code) {
        std::vector<Bytes> out;
        for (const auto& f : head_.Frames())
            if (f.channel == 0 && f.data.size() >= 2 && f.data[0] == 0 && f.data[1] == code) out.push_back(f.data);
        return out;
    }
    // Without a matching request the result is empty, so a comparison fails with a readable
    // message instead of calling back() on an empty vector.
    Bytes Last(u8 code) {
        const auto all = Requests(code);
        return all.empty() ? Bytes{} : all.back();
    }
};

// Pins the request bytes of accepted lines, then shows that refused ones leave the counts where
// they were.
TEST_F(DiagTest, RequestsAndRanges) {
    Type("focus lpos on 100", "*** Command Complete");
    ASSERT_EQ(Requests(0x67).size(), 1u);
    // The position travels as a word, most significant byte first: 100 is 0x0064.
    EXPECT_EQ(Requests(0x67)[0], (Bytes{0x00, 0x67, 0x02, 0x00, 0x64}));
    // A row pairs the leading bytes of a request with the answer to it. Without this one the
    // two-byte default answer would come back, which lacks the mask byte.
    head_.rows.push_back({{0x00, 0x52}, {0x40, 0x00, 0x00}});  // the mask answer carries a byte
    Type("head mask on 3 24", "*** Command Complete");
    ASSERT_EQ(Requests(0x52).size(), 1u);
    // The flag numbers become bits of a 32-bit mask: bit 3 is 0x00000008 and bit 24 is 0x01000000,
    // together 01 00 00 08.
    EXPECT_EQ(Requests(0x52)[0], (Bytes{0x00, 0x52, 0x02, 0x01, 0x00, 0x00, 0x08}));
    // Out of range: an error and nothing sent.
    for (const char* line : {"focus lpos on 501", "head mask on 3 25", "head interval 256", "stroke init stroke value 0",
                             "stroke init stroke value 34"}) {
        // The values sit beside accepted ones where the tests have both: flag 24 passes and 25
        // does not, stroke 33 passes in a later test and 34 does not.
        Refused(line);
    }
    // Still the single requests of the two accepted lines above, so the refusals added none.
    EXPECT_EQ(Requests(0x67).size(), 1u);
    EXPECT_EQ(Requests(0x52).size(), 1u);
    EXPECT_EQ(Requests(0x22).size(), 0u);
    // A type-1 head has no focus position request.
    Type("focus position", "*** Command Failed: 44535");
}

TEST_F(DiagTest, StatusDisplay) {
    // After the two leading bytes come the three status bytes, then words in thousandths: 0xB3B0
    // is 46000 and shows as 46.0 %, 0x7594 is 30100 and shows as 30.1 C, 0x5DC0 is 24000 and shows
    // as 24.0 C. The humidity word has its top bit set, so it must be read as unsigned; as a
    // signed word it would be negative.
    head_.rows.push_back({{0x00, 0x23},
                          {0x40, 0x00, 0x03, 0x11, 0x22, 0xB3, 0xB0, 0x75, 0x94, 0x5D, 0xC0, 0, 0, 0x12, 0x34, 0xAB, 0xCD}});
    Type("head status", "*** Command Complete");
    EXPECT_TRUE(console_.Seen("       Laser Status: Idle\n         PHC Status: 0x03\n         LVD Status: 0x11\n"
                              "         DTD Status: 0x22\n           Humidity: 46.0 [%]\n     Head case temp: 30.1 C\n"
                              "   PHC ambient temp: 24.0 C\n"))
        << console_.Text();
}

TEST_F(DiagTest, MaskListingTwoFlagsALine) {
    // Here the request ends in the flag's number, 0x03 or 0x18, not in a bit mask as when setting.
    // Rows are matched by their leading bytes, so these two specific rows must stand before the
    // general 0x52 rows, which would otherwise answer for flags 3 and 24 as well.
    head_.rows.push_back({{0x00, 0x52, 0x00, 0x00, 0x00, 0x00, 0x03}, {0x40, 0x00, 0x01}});  // flag 3 asserted
    head_.rows.push_back({{0x00, 0x52, 0x00, 0x00, 0x00, 0x00, 0x18}, {0x40, 0x00, 0x02}});  // flag 24 masked
    head_.rows.push_back({{0x00, 0x52}, {0x40, 0x00, 0x00}});
    for (int i = 0; i < 24; ++i) head_.rows.push_back({{0x00, 0x52}, {0x40, 0x00, 0x00}});
    Type("head mask", "*** Command Complete");
    const std::string out = console_.Text();
    EXPECT_NE(out.find("Head status flags: (! = flag is asserted, * = flag is masked)\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" !3  "), std::string::npos) << out;
    EXPECT_NE(out.find(" *24 "), std::string::npos) << out;
    // Twenty-seven rows are queued and 25 requests are made, so the spare rows only make sure that
    // no request falls back to the default answer without a mask byte.
    EXPECT_EQ(Requests(0x52).size(), 25u);
}

// The value is sent in hundredths, so 30 starts as 3000. With slope 1 each write moves by 200:
// 3000, 3200, then 3276 where 3400 would be next, and from that limit down again by 200 to 3076
// and 2876.
TEST_F(DiagTest, ScorrInitWalksBackFromTheEnd) {
    Type("scorr init scorr value 30 scorr slope 1", "*** Command Complete");
    const auto writes = Requests(0x46);
    // Stops the test before the loop indexes writes that were not made.
    ASSERT_GE(writes.size(), 5u);
    std::vector<int> values;
    for (size_t i = 0; i < 5; ++i) {
        const Bytes& w = writes[i];
        // The value is the last word of the request, most significant byte first. The cast to s16
        // keeps a negative correction negative: 0xFF38 would give -200, not 65336.
        values.push_back(static_cast<s16>(w[w.size() - 2] << 8 | w[w.size() - 1]));
    }
    EXPECT_EQ(values, (std::vector<int>{3000, 3200, 3276, 3076, 2876}));
}

// With no acknowledgement the commands stay in progress and pile up, so one of the lines must find
// the queue full; twelve is more than it holds.
TEST_F(DiagTest, ASilentHeadFillsTheQueue) {
    head_.acknowledge = false;
    for (int i = 0; i < 12; ++i) {
        // Clearing on every pass leaves just the last line's output for the checks after the loop.
        console_.Fresh();
        // The line is injected directly because Type would wait for a result line that a silent
        // head does not bring about. The 16 is the length of the text including its carriage
        // return.
        KRN_ConsoleInject("head interval 5\r", 16);
        KRN_ClockStep(2);
    }
    EXPECT_TRUE(console_.Seen("Error: Too many commands in progress\n")) << console_.Text();
    // The refused command never started: its error line is all it prints.
    EXPECT_FALSE(console_.Seen("*** Command Failed: 33701")) << console_.Text();
}

}  // namespace

namespace {

TEST_F(DiagTest, BeamPointingDebugFlattenStream) {
    // The current is carried in milliamperes: 0x05DC is 1500, shown as 1.500 A and sent as the
    // same two bytes for the typed 1.5.
    head_.rows.push_back({{0x00, 0x35}, {0x40, 0x00, 0x05, 0xDC}});
    Type("head bp bp current 1.5", "*** Command Complete");
    EXPECT_TRUE(console_.Seen("BP actuator current set to 1.500 A\n")) << console_.Text();
    EXPECT_EQ(Last(0x35), (Bytes{0x00, 0x35, 0x05, 0xDC}));
    Type("head bp hold", "*** Command Complete");
    EXPECT_EQ(Last(0x34), (Bytes{0x00, 0x34, 0x02}));
    // The debug lines need more than the field access set up by the fixture. Setting the level
    // directly avoids another typed line.
    Run([] { MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER); });
    Type("head debug ram 4096 16", "*** Command Complete");
    // After the selector 0x06 come two 32-bit values, the address 4096 as 00 00 10 00 and the
    // length 16 as 00 00 00 10. That makes 11 bytes, the size also expected of the trace dump
    // request below.
    EXPECT_EQ(Last(0x61), (Bytes{0x00, 0x61, 0x06, 0, 0, 0x10, 0x00, 0, 0, 0, 0x10}));
    Type("head debug trace dump", "*** Command Complete");
    EXPECT_EQ(Last(0x61).size(), 11u);
    Type("head flatten", "*** Command Complete");
    EXPECT_TRUE(console_.Seen("Using previous scan result to flatten stroke\n"));
    // No scale was typed, and 0x0064 goes out, so the default is 100. The scale has one word in
    // the request, which is why 65536 is refused below.
    EXPECT_EQ(Last(0x58), (Bytes{0x00, 0x58, 0x00, 0x64}));
    Type("head stream on", "*** Command Complete");
    EXPECT_EQ(Last(0x55), (Bytes{0x00, 0x55, 0x01}));
    for (const char* line : {"head bp bp current 5.001", "head debug ram 1 61", "head debug structure 256",
                             "head flatten flatten scale 65536"}) {
        Refused(line);
    }
    // One bp current, two debug requests and one flatten were accepted above; a refused line that
    // still sent something would raise one of these counts.
    EXPECT_EQ(Requests(0x35).size(), 1u);
    EXPECT_EQ(Requests(0x61).size(), 2u);
    EXPECT_EQ(Requests(0x58).size(), 1u);
}

TEST_F(DiagTest, PowerSampleStatsAndLaserCurrent) {
    // The byte after the code selects the reading and comes back in the answer. For 'sum' the two
    // words are milliwatts: 0x3039 is 12345, shown as 12.345W, and 0x007B is 123, shown as 0.123W.
    // In the plain reading on the next row, 0x0100 is the raw 256 and 0x04D2 is 1234, shown as
    // 1.234W.
    head_.rows.push_back({{0x00, 0x60, 0x07}, {0x40, 0x00, 0x07, 0x30, 0x39, 0x00, 0x7B}});
    head_.rows.push_back({{0x00, 0x60, 0x00}, {0x40, 0x00, 0x00, 0x01, 0x00, 0x04, 0xD2}});
    Type("head power sum", "*** Command Complete");
    EXPECT_TRUE(console_.Seen("Sum from all channels: 12.345W\n        Leakage power: 0.123W\n")) << console_.Text();
    Type("head power", "*** Command Complete");
    EXPECT_TRUE(console_.Seen("         Head power: 256 (1.234W)\n")) << console_.Text();
    // Three 32-bit values and two words, with signs that matter: 0xFFFFFE0C is -500 and shows as
    // -0.500um, 0x3039 is 12345 and shows as 12.345, 5 shows as 0.005, 0xFFF6 is -10 and 20 stays
    // 20. The minimum and maximum are printed unscaled.
    head_.rows.push_back({{0x00, 0x62},
                          {0x40, 0x00, 0xFF, 0xFF, 0xFE, 0x0C, 0, 0, 0x30, 0x39, 0, 0, 0, 5, 0xFF, 0xF6, 0, 20}});
    Type("head sample lpos", "*** Command Complete");
    EXPECT_TRUE(console_.Seen("                     Lens position = -0.500um\n"
                              "        Mean value of A/D readings = 12.345\n"
                              "Standard Deviation of A/D readings = 0.005\n"
                              "     Minimum value of A/D readings = -10\n"
                              "     Maximum value of A/D readings = 20\n"))
        << console_.Text();
    // The answer repeats the selector 0x01 and carries the current in milliamperes: 0x07D0 is
    // 2000, shown as 2.000 A.
    head_.rows.push_back({{0x00, 0x51}, {0x40, 0x00, 0x01, 0x00, 0x00, 0x07, 0xD0}});
    Type("head stats bp", "*** Command Complete");
    EXPECT_TRUE(console_.Seen("  Hold Current = 2.000 A\n")) << console_.Text();
    // No hold current was typed, so the field goes out as 0xFFFFFFFF, meaning that no value is
    // given.
    EXPECT_EQ(Last(0x51), (Bytes{0x00, 0x51, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    head_.rows.push_back({{0x00, 0x51}, {0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}});
    Type("head stats dtd 3600", "*** Command Complete");
    // The typed 3600 is 0x0E10, in the same 32-bit field that held the four FF bytes above.
    EXPECT_EQ(Last(0x51), (Bytes{0x00, 0x51, 0x00, 0x00, 0x00, 0x0E, 0x10}));
    head_.rows.push_back({{0x00, 0x28}, {0x40, 0x00, 0x4E, 0x20}});
    Type("laser current 20", "*** Command Complete");
    EXPECT_TRUE(console_.Seen("Laser Current [A] = 20.000\n")) << console_.Text();
    // 20 A goes out as 20000 mA, 0x4E20. The refused 60.001 would be 60001, which still fits the
    // word, so it is the range check and not the field width that stops it.
    EXPECT_EQ(Last(0x28), (Bytes{0x00, 0x28, 0x4E, 0x20}));
    for (const char* line : {"laser current 60.001", "head stats bp hold current 5.001", "head stats dtd -1"}) {
        Refused(line);
    }
    EXPECT_EQ(Requests(0x28).size(), 1u);
    EXPECT_EQ(Requests(0x51).size(), 2u);
}

TEST_F(DiagTest, StrokeCorrectionStrokeAndSpotListings) {
    // 0xFF38 is -200 in hundredths of a percent, printed with three decimals as -2.000.
    head_.default_answer = {0x40, 0x00, 0xFF, 0x38};  // -2.00 % and stroke byte 0xFF
    Type("scorr", "*** Command Complete");
    std::string out = console_.Text();
    for (const char* text : {"Stroke Correction: increment = 2\n", "Stroke Correction: samples = 112\n",
                             "Stroke Correction:  -2.000  -2.000  -2.000  -2.000  -2.000  -2.000\n"})
        EXPECT_NE(out.find(text), std::string::npos) << text << out;
    // One request for each pair of pixels, 224 / 2 = 112, which agrees with the increment and the
    // sample count printed.
    EXPECT_EQ(Requests(0x47).size(), 112u);  // 224 pixels
    head_.default_answer = {0x40, 0x00};
    // The head's answer deliberately differs from the typed value. 0x007B is 123 and prints as
    // 1.230, while the typed 12.34 is sent as 1234, 0x04D2, so the display is shown to come from
    // the head and not from the command line.
    head_.rows.push_back({{0x00, 0x47}, {0x40, 0x00, 0x00, 0x7B}});
    Type("scorr pixel pair 3 scorr value 12.34", "*** Command Complete");
    EXPECT_TRUE(console_.Seen("Stroke Correction sample 3 = 1.230\n")) << console_.Text();
    EXPECT_EQ(Last(0x46), (Bytes{0x00, 0x46, 0x01, 0x03, 0x02, 0x04, 0xD2}));
    // A stroke value is one higher on the console than on the link: 33 is sent as 0x20 (32), and
    // the answer 0x20 is shown as 33. This offset is why a typed 0 has no encoding and is refused.
    head_.rows.push_back({{0x00, 0x42}, {0x40, 0x00, 0x20}});
    Type("stroke pixel pair 5 stroke value 33", "*** Command Complete");
    EXPECT_TRUE(console_.Seen("Stroke profile sample 5 = 33\n")) << console_.Text();
    EXPECT_EQ(Last(0x41), (Bytes{0x00, 0x41, 0x05, 0x00, 0x20}));
    // The same offset turns every answered 8 into a 9 in the listing.
    head_.default_answer = {0x40, 0x00, 0x08};
    Type("stroke config", "*** Command Complete");
    out = console_.Text();
    EXPECT_NE(out.find("Stroke:  9  9  9  9  9  9  9  9  9  9  9  9\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Stroke: samples"), std::string::npos) << out;
    // The 112 samples of this listing plus the one request made by the 'stroke pixel pair 5' line
    // above.
    EXPECT_EQ(Requests(0x42).size(), 113u);
    head_.default_answer = {0x40, 0x00};
    Type("spot 10 pixel width 4", "*** Command Complete");
    // Pixel and width follow the code as single bytes: 10 is 0x0A, then 4.
    EXPECT_EQ(Last(0x3F), (Bytes{0x00, 0x3F, 0x0A, 0x04}));
    for (const char* line : {"scorr pixel pair 120", "stroke pixel pair 1 stroke value 34", "spot 240",
                             "spot 10 pixel width 3"}) {
        Refused(line);
    }
    EXPECT_EQ(Requests(0x3F).size(), 1u);
    EXPECT_EQ(Requests(0x41).size(), 1u);
}

TEST_F(DiagTest, ResetChecksumAndStatusDisplays) {
    Type("head reset abort", "*** Command Complete");
    EXPECT_EQ(Last(0x20), (Bytes{0x00, 0x20, 0x03}));
    Type("head nvs checksum", "*** Command Complete");
    const auto stores = Requests(0x45);
    // The size is asserted before the fixed positions 6 and 9 are read. The order of the stores is
    // part of what is pinned: the seventh carries 07 00 and the tenth 08 01.
    ASSERT_EQ(stores.size(), 10u);
    EXPECT_EQ(stores[6], (Bytes{0x00, 0x45, 0x07, 0x00}));
    EXPECT_EQ(stores[9], (Bytes{0x00, 0x45, 0x08, 0x01}));
    // The focus status word is printed in hex and then spelled out line by line, so the same
    // answer has to yield both.
    head_.rows.push_back({{0x00, 0x2D}, {0x40, 0x00, 0x29, 0x19}});
    Type("head status focus", "*** Command Complete");
    for (const char* text : {"Status = 0x2919\n", "    focus offsets initialized\n", "    focus OK\n",
                             "    focus mode: position control mode\n", "    focus control mode: enabled\n",
                             "    focus state: advance\n", "    focus position table\n"})
        EXPECT_TRUE(console_.Seen(text)) << text << console_.Text();
    head_.rows.push_back({{0x00, 0x2A}, {0x40, 0x00, 0x00, 0x05}});
    Type("head status dtd", "*** Command Complete");
    EXPECT_TRUE(console_.Seen("Status = 0x0005\n")) << console_.Text();
    EXPECT_TRUE(console_.Seen("  Laser diode over-current\n")) << console_.Text();
    // The low hex digit of 0x0021 is shown as state 1 and the next one as command 2. The word
    // after it is the hold current in milliamperes, 0x05DC or 1500.
    head_.rows.push_back({{0x00, 0x36}, {0x40, 0x00, 0x00, 0x21, 0x05, 0xDC}});
    Type("head status bp", "*** Command Complete");
    for (const char* text : {"Beam positioning status: 0x0021\n", "         State: 1\n", "       Command: 2\n",
                             "  Hold current: 1.500 A\n"})
        EXPECT_TRUE(console_.Seen(text)) << text << console_.Text();
    // The last byte is 0x81 but the status prints as 0x01, so its top bit is kept out of the
    // displayed value.
    head_.rows.push_back({{0x00, 0x3E}, {0x40, 0x00, 0x00, 0x00, 0x81}});
    Type("head status lvd", "*** Command Complete");
    // With no register typed the request carries 0xFFFF in its place.
    EXPECT_EQ(Last(0x3E), (Bytes{0x00, 0x3E, 0x00, 0xFF, 0xFF}));
    for (const char* text : {"Status = 0x01\n", "  LVD over temperature\n", "  recalibration OK\n"})
        EXPECT_TRUE(console_.Seen(text)) << text << console_.Text();
    Refused("head status lvd io register 18");
    EXPECT_EQ(Requests(0x3E).size(), 1u);
}

TEST_F(DiagTest, VersionAndLaserOfAProtocol0Head) {
    // After the two leading bytes: version 1.95, then month, day, year, hour, minute and second,
    // which must be padded to two digits (6 becomes 06, 1 becomes 01). The hardware and LCA
    // versions follow; the LCA byte 0x43 shows as 2.03 and 0x21 as 2.01.
    head_.rows.push_back({{0x00, 0x21}, {0x40, 0x00, 1, 95, 12, 31, 6, 23, 59, 1, 2, 0x43, 3, 0x21, 1}});
    Type("head version", "*** Command Complete");
    for (const char* text : {" PHC software build date: 12/31/06 23:59:01\n", "    PHC software version: 1.95\n",
                             "    PHC hardware version: 2 (K7X Imaging)\n", "         PHC LCA version: 2.03\n",
                             "    LVD hardware version: 3\n", "         LVD LCA version: 2.01\n"})
        EXPECT_TRUE(console_.Seen(text)) << text << console_.Text();
    // The words are in thousandths: 0x4E20 is 20000 and shows as 20.00 A, 0x7530 is 30000 and
    // shows as 30.00 W, 0x61A8 is 25000 and shows as 25.0 C.
    head_.rows.push_back({{0x00, 0x48}, {0x40, 0x00, 0x4E, 0x20, 0x75, 0x30, 0, 0, 0x75, 0x30, 0x61, 0xA8, 1, 1}});
    Type("laser", "*** Command Complete");
    for (const char* text : {"  Thermal head type: 40W\n", "  Write laser state: On\n",
                             "         Laser mode: closed-loop, o/p pwr cntrl\n", "     Setpoint power:  30.00 W\n",
                             "              Power:  30.00 W\n", "            Current:  20.00 A\n",
                             "         Diode temp:  25.0 C\n"})
        EXPECT_TRUE(console_.Seen(text)) << text << console_.Text();
}

// Slots are typed from 1 but stored from 0, so "2 3" clears elements 1 and 2. All four elements
// start at 5, so the untouched neighbours 0 and 3 prove that the range is neither shifted nor too
// wide.
TEST_F(DiagTest, MediaStatisticsClearedForTheTypedSlots) {
    const u16 five = 5;
    Run([&] {
        for (u16 slot = 0; slot < 4; ++slot) ASSERT_EQ(PRM_KeyElementWriteNoCheck(4902, slot, 0, &five, 2), 0);
    });
    Type("head stats media init slots 2 3", "*** Command Complete");
    u16 got[4] = {};
    Run([&] {
        for (u16 slot = 0; slot < 4; ++slot) PRM_KeyRead(4902, slot, 0, &got[slot]);
    });
    EXPECT_EQ(got[0], 5);
    EXPECT_EQ(got[1], 0);
    EXPECT_EQ(got[2], 0);
    EXPECT_EQ(got[3], 5);
    // Slot 0 lies below the first typed number, "3 2" runs backwards and 17 is past the last slot;
    // each is refused as a range error.
    for (const char* line : {"head stats media init slots 0", "head stats media init slots 3 2",
                             "head stats media init slots 1 17"}) {
        Refused(line);
    }
}

TEST_F(DiagTest, InstallModeSelectsTheMediaFirst) {
    // Without a current media the head cannot select one: nothing is set up.
    Type("head install on thickness 300", "*** Command Failed: 44306");
    // Taken after the failed 'install on', so the comparison below counts just what 'install off'
    // sends.
    const size_t before = head_.Frames().size();
    Type("head install off", "*** Command Complete");
    EXPECT_GT(head_.Frames().size(), before);
    Refused("head install on thickness 65536");
}

TEST_F(DiagTest, FocusAndLaserApplyTheirParametersFirst) {
    // Either result line will do here: the test is about the parameters written before the
    // request, not about how the command ends.
    Type("focus off", "*** Command");
    EXPECT_TRUE(console_.Seen("YEH_ParameterWrite( ): Parameter = Drum Diameter, Value = 450000, Size = 4\n"))
        << console_.Text();
    // The drum is not turning: its speed goes to the head as 0, not as the last one.
    EXPECT_TRUE(console_.Seen("YEH_ParameterWrite( ): Parameter = Drum Speed, Value = 0, Size = 4\n"))
        << console_.Text();
    const auto focus = Requests(0x2B);  // the focus request carries the diameter and the speed
    ASSERT_EQ(focus.size(), 1u);
    // Bytes 5 to 12 of the request are two 32-bit values, most significant byte first: the
    // diameter 450000 is 0x0006DDD0, and the speed is 0.
    EXPECT_EQ(Bytes(focus[0].begin() + 5, focus[0].begin() + 13), (Bytes{0x00, 0x06, 0xDD, 0xD0, 0, 0, 0, 0}));
    Type("laser on", "*** Command");
    EXPECT_TRUE(console_.Seen("YEH_ParameterWrite( ): Parameter = Laser Power")) << console_.Text();
}

}  // namespace

namespace {

TEST_F(DiagTest, FocusCalibrationShowsAndKeepsItsResults) {
    // Slot 2 is given a name and made the current media, because the head calibration is kept per
    // slot and is read back from element 2 of 4720 below. The length 7 includes the terminating
    // zero of "PlateA".
    Run([] {
        PRM_KeyElementWriteNoCheck(4701, 2, 0, "PlateA", 7);
        EHI_CurrentMediaSet(2, "PlateA", "", 0);
    });
    // kind 8, FMOD 3, Fshift -10, head cal 5.000, Ferror 1.234
    head_.rows.push_back({{0x00, 0x5B, 0x08}, {0x40, 0x00, 0x08, 0x03, 0xFF, 0xF6, 0x13, 0x88, 0x04, 0xD2}});
    // 0xFFF6 is the signed word -10, 0x1388 is 5000 and shows as 5.000, and 0x04D2 is 1234 and
    // shows as 1.234.
    Type("focus cal fshift", "*** Command Complete");
    EXPECT_TRUE(console_.Seen("    Fshift = -10\n  Head cal = 5.000\n  FMOD cal = 3\nFerror cal = 1.234\n"))
        << console_.Text();
    // Fshift is read into an unsigned word, so the check below casts it back to s16 to see -10 and
    // not 65526. The parameters hold the unscaled values, 1234 and 5000, not the printed decimals.
    u16 fshift = 0;
    u32 ferror = 0, head = 0;
    Run([&] {
        PRM_KeyRead(402, 0, 0, &fshift);
        PRM_KeyRead(411, 0, 0, &ferror);
        PRM_KeyRead(4720, 2, 0, &head);
    });
    EXPECT_EQ(static_cast<s16>(fshift), -10);
    EXPECT_EQ(ferror, 1234u);
    EXPECT_EQ(head, 5000u);
    // Reflectivity shows its own line only; the kind defaults to 7.
    head_.rows.push_back({{0x00, 0x5B, 0x0C}, {0x40, 0x00, 0x0C, 0x00, 0x02, 0x9A, 0, 0, 0, 0}});
    // For this kind the second word is the result: 0x029A is 666, shown as 0.666.
    Type("focus cal reflect", "*** Command Complete");
    EXPECT_TRUE(console_.Seen(" Reflectivity = 0.666\n")) << console_.Text();
    EXPECT_FALSE(console_.Seen("Fshift"));
    // Plain 'focus cal' (kind 7) is a request the head takes, with all four results.
    head_.rows.push_back({{0x00, 0x5B, 0x07}, {0x40, 0x00, 0x07, 0x01, 0x00, 0x02, 0x0B, 0xB8, 0x00, 0x64}});
    Type("focus cal", "*** Command Complete");
    // Just three bytes: without a keyword the request carries kind 7 and no further value. Its
    // answer decodes as above, with 0x0BB8 as 3.000 and 0x0064 as 0.100.
    EXPECT_EQ(Last(0x5B), (Bytes{0x00, 0x5B, 0x07}));
    EXPECT_TRUE(console_.Seen("    Fshift = 2\n  Head cal = 3.000\n  FMOD cal = 1\nFerror cal = 0.100\n"))
        << console_.Text();
    // The fake head records the requests it turned down. The empty case is tested again inside the
    // message because refused[0] may be read only when there is one.
    EXPECT_TRUE(head_.refused.empty()) << "first refused code 0x" << std::hex
                                       << (head_.refused.empty() ? 0 : head_.refused[0][1]);
    // No media loaded: the thickness 0 is written all the same, before the surface values.
    const std::string text = console_.Text();
    // Positions in the captured text stand for the order of events, so the thickness line must be
    // found first and then compared with the line of the surface read.
    const size_t thickness = text.find("YEH_ParameterWrite( ): Parameter = Media Thickness, Value = 0, Size = 2\n");
    ASSERT_NE(thickness, std::string::npos) << text;
    EXPECT_LT(thickness, text.find("YEH_ParameterRead( ): Parameter = Surface Reflectivity")) << text;
}

// Uses the same answer as the laser display test above and looks at the on-time line alone.
TEST_F(DiagTest, LaserOnTimeLine) {
    head_.rows.push_back({{0x00, 0x48}, {0x40, 0x00, 0x4E, 0x20, 0x75, 0x30, 0, 0, 0x75, 0x30, 0x61, 0xA8, 1, 1}});
    Type("laser", "*** Command Complete");
    EXPECT_TRUE(console_.Seen("      Laser on time:   0.00 hours\n")) << console_.Text();
}

// A protocol-1 head answers 'head version' from its head information, with the
// capability values of its type when the protocol version carries them.
class VersionTest : public DiagTest {
  protected:
    // Calls HeadTest::SetUp and not DiagTest::SetUp, so the link is opened once and as protocol 1.
    // The default answer grows to four zero bytes, since answers on this protocol begin with a
    // longer header.
    void SetUp() override {
        HeadTest::SetUp();
        head_.protocol1 = true;
        head_.default_answer = {0, 0, 0, 0};
        EHI_Core.protocol = 9;
        LinkOpen(1);
        Type("access field");
    }
};

TEST_F(VersionTest, CapabilityLinesByHeadType) {
    struct Case {
        u8 type;
        Bytes extended;
        std::vector<const char*> lines;
    };
    // The extended values are words, except for a pair of letters on types 3 and 5. Each type
    // reads them its own way: the leading 0, 7 of type 2 is version 7, whereas type 4 joins 2 and
    // 5 into 2.05 and 1, 2, 3 into 1.02.03. On type 5 the letters precede the Xilinx words in the
    // answer but follow them on the console.
    const Case cases[] = {
        {2, {0, 7, 0, 12, 0, 3, 0, 4},
         {"       Head type: OBX (K7X Imaging)\n", "      HC version: 7\n  Xilinx version: 12\n"
                                                   "Laser driver bottom: 3\nLaser driver Top: 4\n"}},
        {3, {0, 7, 'B', 'c', 0, 12, 0, 1, 0, 0},
         {"       Head type: Corvid II (K7X Imaging)\n",
          "      HC version: 7\n  Xilinx version: 12\n     WLP version: B rev c\n     Focus laser: Hitachi\n"
          " Beam correction: not present\n"}},
        {4, {0, 2, 0, 5, 0, 1, 0, 2, 0, 3},
         {"       Head type: ??? (K7X Imaging)\n", "      HC version: 2.05\n  Xilinx version: 1.02.03\n"}},
        {5, {0, 9, 'A', 'b', 0, 1, 0, 2, 0, 3, 0, 4},
         {"       Head type: ??? (K7X Imaging)\n",
          "     HC version: 9\nXilinx1 version: 1\nXilinx2 version: 2\nXilinx3 version: 3\n"
          "    WLP version: A rev b\n    KRV version: 4\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EHI_Core.type = c.type;
        // type, build 3, 2.10, letter 1, serial "SN1", model 1, the values
        Bytes answer = {0, 0, 0, 0, 0, c.type, 0, 3, 0, 2, 0, 10, 0, 1, 'S', 'N', '1', 0, 0, 1};
        // The type-specific values follow directly after the model word, so their offset depends
        // on the length of the part built above.
        answer.insert(answer.end(), c.extended.begin(), c.extended.end());
        // Rows are used up in turn, so each pass gets its own answer to request 18 and not the one
        // of the type before.
        head_.rows.push_back({{0, 18}, answer});
        Type("head version", "*** Command Complete");
        EXPECT_TRUE(console_.Seen("Firmware version: 2.10b Release\n   Serial number: SN1\n")) << console_.Text();
        for (const char* line : c.lines) EXPECT_TRUE(console_.Seen(line)) << line << console_.Text();
    }
    // 'laser' names no thermal head type for type 4 either.
    head_.rows.push_back({{0, 36}, {0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0}});
    // EHI_Core.type still holds 5, the last case of the loop, when this line is typed.
    Type("laser", "*** Command Complete");
    EXPECT_TRUE(console_.Seen("  Thermal head type: ???\n  Write laser state: Off\n")) << console_.Text();
}

}  // namespace

namespace {

// The edge sample (0x3A) answers a byte (1 on the plate) and a word, three
// bytes in all; the diagnostic display and the head API's edge information
// of a type-0/1 head both read that answer, and refuse a shorter one.
class EdgeSampleTest : public DiagTest {
  protected:
    void SetUp() override {
        // The extra initializer runs during the boot inside SetUp, so it has to be set before that
        // call. It is cleared afterwards because it is a global and would otherwise add the
        // commands to the next fixture's boot too.
        g_head_boot_extra = YEH_Initialize;  // the 'yeh' commands
        DiagTest::SetUp();
        g_head_boot_extra = nullptr;
    }
};

// The word follows the plate byte: 0x002A is 42 and 0x0102 is 258, which also pins the byte order.
// In the 'yeh' cases the edge state byte 2 shows as one edge and 3 as two. The two four-byte
// answers lack the last byte, and both commands end with 44508.
TEST_F(EdgeSampleTest, AnswerIsAByteAndAWord) {
    struct Case {
        const char* line;
        Bytes sample;      // the head's 0x3A answer
        Bytes state;       // its 0x5D answer (edge state), when asked
        const char* end;   // how the command ends
        const char* text;  // what it prints before
    };
    const Case cases[] = {
        {"head sample edge", {0x40, 0x00, 0x01, 0x00, 0x2A}, {}, "*** Command Complete", "On Plate, Value = 42\n"},
        {"head sample edge", {0x40, 0x00, 0x00, 0x01, 0x02}, {}, "*** Command Complete", "Off Plate, Value = 258\n"},
        {"head sample edge", {0x40, 0x00, 0x01, 0x00}, {}, "*** Command Failed: 44508", ""},
        {"yeh edge info", {0x40, 0x00, 0x01, 0x00, 0x2A}, {0x40, 0x00, 0x02}, "*** Command Complete",
         "The exposure head is over the media\nNumber of Edges = 1\nDelta Time = 0 us\n"},
        {"yeh edge info", {0x40, 0x00, 0x00, 0x12, 0x34}, {0x40, 0x00, 0x03}, "*** Command Complete",
         "The exposure head is not over the media\nNumber of Edges = 2\n"},
        {"yeh edge info", {0x40, 0x00, 0x01, 0x00}, {}, "*** Command Failed: 44508", ""},
    };
    Type("access dev");  // 'yeh' is a developer command
    for (const Case& k : cases) {
        // A row left unused by the previous case must not answer this one.
        head_.rows.clear();
        head_.rows.push_back({{0x00, 0x3A}, k.sample});
        if (!k.state.empty()) head_.rows.push_back({{0x00, 0x5D, 0x02}, k.state});
        // Frames add up over the loop, so the requests of this case are found by difference.
        const size_t states = Requests(0x5D).size();
        Type(k.line, k.end);
        EXPECT_TRUE(console_.Seen(k.text)) << k.line << "\n" << console_.Text();
        // A short sample goes no further: no edge state is asked.
        EXPECT_EQ(Requests(0x5D).size() - states, k.state.empty() ? 0u : 1u) << k.line;
    }
}

}  // namespace

namespace {

// The head's answers and faults as the console commands meet them, each made
// by the fake head on its link: the edge information's delta time from its
// own bytes, a focus learn the head cannot make (status 164, 44964) named as
// a type-0/1 head's failed learn (another focus mode keeps 44964), and a
// learn the head never ends given up after the head's Focus Timeout
// (parameter 28, seconds).
TEST_F(EdgeSampleTest, HeadAnswersAndFaultsAsTheConsoleShowsThem) {
    // The later-head case carries its delta time as 32 bits, 0x000186A1 or 100001 us. The two 164
    // cases differ only in the typed mode, which shows that the special error belongs to learn and
    // not to the status itself.
    struct Case {
        const char* what;
        u32 type;
        std::vector<fakehead::Row> rows;
        const char* line;
        const char* end;   // the result line
        const char* text;  // printed before it ("" none)
        // These bounds tell a prompt answer from a time-out: the first three cases must end within
        // 40 ticks, and the one with the 2-second limit must take 40 to 60, so it neither gives up
        // early nor waits for the late answer of its last row.
        UNSIGNED at_least, at_most;  // ticks from typing to the result line
    };
    // 0x2B: the focus mode request; 0x79 00 1C: the read of parameter 28.
    const Case cases[] = {
        {"edge information of a later head", 3,
         {{{0x00, 0x85}, {0x40, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x86, 0xA1}}}, "yeh edge info",
         "*** Command Complete",
         "The exposure head is over the media\nNumber of Edges = 2\nDelta Time = 100001 us\n", 0, 40},
        {"failed learn, type 1", 1, {{{0x00, 0x2B}, {0x40, 164}}}, "focus learn",
         "*** Command Failed: 44536", "", 0, 40},
        {"failed hold, type 1", 1, {{{0x00, 0x2B}, {0x40, 164}}}, "focus hold",
         "*** Command Failed: 44964", "", 0, 40},
        {"learn never ended, 2-second time-out", 3,
         {{{0x00, 0x79, 0x00, 0x1C}, {0x40, 0x00, 0x00, 0x02}}, {{0x00, 0x2B}, {0x40, 0x00, 0, 0, 0, 0}, 1000}},
         "focus learn", "*** Command Failed: 44537", "", 40, 60},
    };
    Type("access dev");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EHI_Core.type = k.type;
        // Assigning replaces whatever the previous case left over, so every case starts with just
        // its own rows.
        head_.rows = k.rows;
        console_.Fresh();
        const UNSIGNED start = NU_Retrieve_Clock();
        // The default end text lets any result line stop the wait and the clock; a wrong result
        // then fails at the check below with the console text, not as a time-out.
        Type(k.line);
        const UNSIGNED took = NU_Retrieve_Clock() - start;
        EXPECT_TRUE(console_.Seen(k.end)) << console_.Text();
        EXPECT_TRUE(console_.Seen(k.text)) << console_.Text();
        EXPECT_GE(took, k.at_least);
        EXPECT_LE(took, k.at_most);
        // Lets the finished command settle before the next case changes the head type and the
        // rows.
        KRN_ClockStep(5);
    }
}

}  // namespace

namespace {

// A holder of the head (a plot imaging) answers in the holder table; the
// lines that change what the head does ask it and are refused with its own
// refusal before anything goes to the head, while the lines that only read
// still reach it.
bool g_head_held = false;
// Returns 0 to let the caller go on, or the holder's own error code, which the console shows
// unchanged. It objects only if the asked resources include the head. The flag is a global because
// the registered function takes no context, and it lets the test hold and release the head without
// registering again.
u16 HeadHolder(u32 resources) { return g_head_held && (resources & PRD_HOLD_HEAD) != 0 ? 38122 : 0; }

TEST_F(DiagTest, ActingLinesAskTheHeadsHolderAndSendNothingWhenRefused) {
    Type("access dev");
    Run([] { PRD_HolderRegister(HeadHolder); });
    g_head_held = true;
    // Each line is complete and within range, so the expected failure has to come from the holder
    // and not from an argument check.
    const char* const acting[] = {
        "focus off",          "focus cal",       "focus laser off",  "focus lpos on 0",   "focus lpos off",
        "head edge on",       "head mask on 3",  "spot full",        "spot off",          "spot 100",
        "laser on",           "laser off",       "laser idle",       "laser current 10",  "laser test",
        "laser ship",         "shutter open",    "shutter close",    "head nvs",          "head nvs checksum",
        "stroke init",        "stroke save",     "stroke profile",   "scorr init",        "scorr save",
        "head bp on",         "head flatten",    "head stream on",   "head power",        "head sample laser",
        "head reset lvd",     "head install off"};
    for (const char* line : acting) {
        SCOPED_TRACE(line);
        // All frames are counted, whatever their code, so a preparatory parameter write or media
        // selection before the refusal would be noticed as well.
        const size_t frames = head_.Frames().size();
        Type(line);
        EXPECT_TRUE(console_.Seen("*** Command Failed: 38122")) << console_.Text();
        // Gives a request that was merely delayed time to appear before the count is compared.
        KRN_ClockStep(20);
        EXPECT_EQ(head_.Frames().size(), frames) << "sent to the head";
    }
    // Reading goes on under the holder.
    for (const char* line : {"head status", "laser", "stroke config"}) {
        SCOPED_TRACE(line);
        const size_t frames = head_.Frames().size();
        Type(line);
        // How the command ends is left open, because the default answers may be too short for some
        // displays; what counts is that the holder did not refuse it and that a request went out.
        EXPECT_FALSE(console_.Seen("*** Command Failed: 38122")) << console_.Text();
        EXPECT_GT(head_.Frames().size(), frames) << "nothing asked of the head";
    }
    // Once the holder lets the head go the same lines reach it.
    g_head_held = false;
    for (const char* line : {"laser on", "shutter open", "spot full"}) {
        SCOPED_TRACE(line);
        const size_t frames = head_.Frames().size();
        Type(line);
        EXPECT_FALSE(console_.Seen("*** Command Failed: 38122")) << console_.Text();
        EXPECT_GT(head_.Frames().size(), frames);
    }
}

}  // namespace
