// Head operations against the fake head that checks every protocol-0 request
// against its wire layout: parameter writes typed with 'prm' end when the head
// has answered, writes wait for each other, chains of writes wait for each
// answer, and the requests with a layout of their own are taken by the head.
#include <string>
#include <vector>

#include "Head/HEADBOOT.h"
#include "Head/YEH/YEH.h"

namespace {

using fakehead::Bytes;

// Collects answers from several requests in arrival order. Each callback adds exactly one status,
// so the tests wait on the size of statuses; values grows only for callbacks that carry data.
struct Answers {
    std::vector<u16> statuses;
    std::vector<u32> values;
};
Answers g_a;
void OnStatus(u16 status, void*) { g_a.statuses.push_back(status); }
void OnWord(u16 status, void*, u16 value) {
    g_a.statuses.push_back(status);
    g_a.values.push_back(value);
}
// The size tells how wide the value is: 4 is read as a u32, anything else as a u16. A null value
// is recorded as 0xDEAD so that it shows up in a comparison.
void OnParam(u16 status, void*, u32, void* value, u32 size) {
    g_a.statuses.push_back(status);
    g_a.values.push_back(value == nullptr ? 0xDEAD : (size == 4 ? *static_cast<u32*>(value) : *static_cast<u16*>(value)));
}
void OnTestData(u16 status, void*, u32 state, u32, u32 faults) {
    g_a.statuses.push_back(status);
    g_a.values.insert(g_a.values.end(), {state, faults});
}
YEH_HeadInfoRecord g_info{};
// Copies the whole record, so the test can check it after the callback has returned.
void OnInfo(u16 status, void*, const YEH_HeadInfoRecord* r) {
    g_a.statuses.push_back(status);
    g_info = *r;
}
// The stroke calibration handler gets a status only and no context pointer, so its results are
// kept in a global.
std::vector<u16> g_stroke;

class WireTest : public HeadTest {
  protected:
    void SetUp() override {
        HeadTest::SetUp();
        g_a = Answers{};
        g_stroke.clear();
        // The reply for requests that have no row of their own: 0x40 0x00 and no data, which the
        // code under test takes as success.
        head_.default_answer = {0x40, 0x00};
        static const ERR_ErrorListEntry api[] = {{44300, "Error Code [%05u] %s", ERR_CLASS_FATAL}, {0, nullptr, 0}};
        ERR_ErrorListAdd(113, "YEH", api);
    }
    // Applies the layout check to every test: a request the fake head could not accept fails the
    // test here even if its own expectations passed. The code shown is the second byte of the
    // first refused frame.
    void TearDown() override {
        EXPECT_TRUE(head_.refused.empty()) << "the head refused " << head_.refused.size() << " request(s), first code 0x"
                                           << std::hex << (head_.refused.empty() ? 0 : head_.refused[0][1]);
        HeadTest::TearDown();
    }
    void Head(u32 type) {
        // Type and protocol are set before the link opens, and the type decides which requests go
        // out: a type 1 head gets parameter writes as 0x44, a type 2 head as 0x78.
        EHI_Core.type = type;
        EHI_Core.protocol = 0;
        LinkOpen(0);
    }
    // The default end text matches both "*** Command Complete" and "*** Command Failed", so a
    // caller must still check which one came.
    void Type(const std::string& line, const char* end = "*** Command") {
        console_.Fresh();
        const std::string typed = line + "\r";
        KRN_ConsoleInject(typed.c_str(), static_cast<u32>(typed.size()));
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen(end); }, 400)) << line << "\n" << console_.Text();
    }
    // Returns the matching channel 0 frames in the order they were sent, counted from the start of
    // the test. Counts therefore add up over several commands instead of starting again with each
    // one.
    std::vector<Bytes> Requests(u8 code) {
        std::vector<Bytes> out;
        for (const auto& f : head_.Frames())
            if (f.channel == 0 && f.data.size() >= 2 && f.data[0] == 0 && f.data[1] == code) out.push_back(f.data);
        return out;
    }
    size_t Count(const std::string& text) { return Occurrences(console_.Text(), text); }
};

// ---- Parameter writes typed on the monitor -----------------------------------------------------

TEST_F(WireTest, APrmWriteTheHeadRefusesEndsWithTheHeadsCode) {
    Head(1);
    // A refusal value of 2 reaches the operator as error 44802.
    head_.write_refusal = 2;
    Type("prm head lvbias 7", "*** Command");
    EXPECT_TRUE(console_.Seen("*** Command Failed: 44802")) << console_.Text();
    EXPECT_FALSE(console_.Seen("*** Command Complete")) << console_.Text();
    ASSERT_EQ(Requests(0x44).size(), 1u);
    // Taken by the head: the command ends after its answer to the write and the store.
    head_.write_refusal = 0;
    Type("prm head lvbias 8", "*** Command");
    EXPECT_TRUE(console_.Seen("*** Command Complete")) << console_.Text();
    ASSERT_EQ(Requests(0x44).size(), 2u);
    // After the code come the group, the slot and the parameter number, then the value with its
    // high byte first: group 0, slot 1, parameter 14, value 8.
    EXPECT_EQ(Requests(0x44)[1], (Bytes{0x00, 0x44, 0, 0, 1, 0, 14, 0, 8}));
    // One store for two writes: the refused write must not be followed by a 0x45 request.
    EXPECT_EQ(Requests(0x45).size(), 1u);
}

TEST_F(WireTest, TwoPrmWritesTypedTogetherBothReachTheHead) {
    Head(1);
    console_.Fresh();
    // One injection holds both lines, so the second command is already waiting while the first
    // still needs the head's answer.
    const std::string lines = "prm head lvbias 7\rprm head onthresh 5\r";
    KRN_ConsoleInject(lines.c_str(), static_cast<u32>(lines.size()));
    ASSERT_TRUE(KRN_RunUntil([&] { return Count("*** Command") >= 2; }, 400)) << console_.Text();
    // Runs on a little after the second result, so that an extra result line or request would be
    // caught by the exact counts below.
    KRN_ClockStep(10);
    EXPECT_EQ(Count("*** Command Complete"), 2u) << console_.Text();
    const auto writes = Requests(0x44);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (Bytes{0x00, 0x44, 0, 0, 1, 0, 14, 0, 7}));
    EXPECT_EQ(writes[1], (Bytes{0x00, 0x44, 0, 0, 1, 0, 16, 0, 5}));
    EXPECT_EQ(Requests(0x45).size(), 2u);
}

// ---- Chains of writes -------------------------------------------------------------------------------

TEST_F(WireTest, StatsMediaInitSendsEveryWriteBeforeItAnswers) {
    Head(1);
    Type("access field");
    Type("head stats media init slots 1 2", "*** Command");
    // Counted when the result line appears: every write has already had its answer.
    const auto writes = Requests(0x44);
    EXPECT_TRUE(console_.Seen("*** Command Complete")) << console_.Text();
    ASSERT_EQ(writes.size(), 10u);
    // Two slots with five parameters each give ten writes. Write 7, for example, must carry slot 2
    // and parameter 2 * (7 % 5) = 4.
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i][2], 8) << i;                    // group HMS
        EXPECT_EQ(writes[i][4], i < 5 ? 1 : 2) << i;         // slots 1 and 2
        EXPECT_EQ(writes[i][6], 2 * (i % 5)) << i;           // plots, fplots, retrace, edges, fedges
    }
    EXPECT_EQ(Requests(0x45).size(), 10u);
    // A head that refuses the writes ends the command with its code.
    head_.write_refusal = 2;
    Type("head stats media init slots 3", "*** Command");
    EXPECT_TRUE(console_.Seen("*** Command Failed: 44802")) << console_.Text();
    // Ten writes from the first command plus one: the chain stops at the first refusal, and the
    // other four for slot 3 are not sent.
    EXPECT_EQ(Requests(0x44).size(), 11u);
}

TEST_F(WireTest, TwoLogPlotsGiveTwoHeadWritesAndTheHeadsAnswer) {
    Head(1);
    // Both requests are made before the head can answer the first. The values written are 1 and
    // then 2, so the second log must count on from the first instead of repeating its value.
    Run([] {
        ASSERT_EQ(YEH_LogPlot(nullptr, OnStatus), 0);
        ASSERT_EQ(YEH_LogPlot(nullptr, OnStatus), 0);
    });
    ASSERT_TRUE(KRN_RunUntil([] { return g_a.statuses.size() >= 2; }, 400));
    EXPECT_EQ(g_a.statuses, (std::vector<u16>{0, 0}));
    const auto writes = Requests(0x44);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (Bytes{0x00, 0x44, 8, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(writes[1], (Bytes{0x00, 0x44, 8, 0, 1, 0, 0, 0, 2}));
    // A refused write is the log's answer.
    head_.write_refusal = 2;
    Run([] { ASSERT_EQ(YEH_LogRetrace(nullptr, OnStatus), 0); });
    ASSERT_TRUE(KRN_RunUntil([] { return g_a.statuses.size() >= 3; }, 400));
    // The status given to the callback is not compared directly; ERR_ParamErrorResolve replaces it
    // in place with the code to check.
    u16 code = g_a.statuses[2];
    ERR_ParamErrorResolve(&code, nullptr);
    EXPECT_EQ(code, 44802);
}

TEST_F(WireTest, StrokeWidthOfAType1HeadAnswersWithTheHeadsWrite) {
    Head(1);
    EHI_Core.stroke_in_hdm = 0;  // a head whose firmware keeps the stroke in its own parameters
    // With the head refusing, an error status in the callback proves that the answer waited for
    // the head's reply and not just for the local change.
    head_.write_refusal = 2;
    Run([] { ASSERT_EQ(YEH_ParameterWrite(0, 200, 2, nullptr, OnStatus), 0); });
    ASSERT_TRUE(KRN_RunUntil([] { return !g_a.statuses.empty(); }, 400));
    u16 code = g_a.statuses[0];
    ERR_ParamErrorResolve(&code, nullptr);
    EXPECT_EQ(code, 44802);
    ASSERT_EQ(Requests(0x44).size(), 1u);
    EXPECT_EQ(Requests(0x44)[0], (Bytes{0x00, 0x44, 0, 0, 1, 0, 10, 0, 200}));
}

// ---- Requests with a layout of their own ------------------------------------------------------------

TEST_F(WireTest, StrokeCalibrationIsTakenByTheHead) {
    Head(1);
    EHI_Core.stroke_cal_handler = [](u16 status) { g_stroke.push_back(status); };
    // A row pairs the start of a request with its answer. The data after 0x40 0x00 is two signed
    // words, high byte first: 0x0100 is 256 and 0xFFFE is -2, as the printed lines show.
    head_.rows.push_back({{0x00, 0x40}, {0x40, 0x00, 0x01, 0x00, 0xFF, 0xFE}});
    Run([] { ASSERT_EQ(YEH_StrokeCalInitiate(nullptr, OnStatus), 0); });
    // Waits on the handler and not on OnStatus, because the calibration result is delivered there.
    ASSERT_TRUE(KRN_RunUntil([] { return !g_stroke.empty(); }, 400));
    EXPECT_EQ(g_stroke[0], 0);
    ASSERT_EQ(Requests(0x40).size(), 1u);
    EXPECT_EQ(Requests(0x40)[0].size(), 11u);
    EXPECT_TRUE(console_.Seen("    Light setpoint: 256\n  Light peak error: -2\n")) << console_.Text();
}

TEST_F(WireTest, PlotSetupAndMediaSlotSelectAreTakenByTheHead) {
    Head(1);
    // Invert and duplicate are set before the configuration request, because they travel together
    // in its single 0x49 frame. The media thickness goes out separately in 0x50, where 400 is 0x01
    // 0x90.
    Run([] {
        ASSERT_EQ(YEH_ParameterWrite(3, 400, 2, nullptr, OnStatus), 0);   // media thickness
        ASSERT_EQ(YEH_ParameterWrite(14, 1, 2, nullptr, OnStatus), 0);    // invert
        ASSERT_EQ(YEH_ParameterWrite(15, 2, 2, nullptr, OnStatus), 0);    // subscan duplicate
        ASSERT_EQ(YEH_ParameterConfig(nullptr, OnStatus), 0);
    });
    ASSERT_TRUE(KRN_RunUntil([] { return g_a.statuses.size() >= 4; }, 400));
    EXPECT_EQ(g_a.statuses, (std::vector<u16>{0, 0, 0, 0}));
    ASSERT_EQ(Requests(0x50).size(), 1u);
    EXPECT_EQ(Requests(0x50)[0], (Bytes{0x00, 0x50, 0, 0x01, 0x90, 0x00, 0xA0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(Requests(0x49).size(), 1u);
    // Overlap, orthogonal, duplicate, invert, swaths to learn, total swaths, 0.
    EXPECT_EQ(Requests(0x49)[0], (Bytes{0x00, 0x49, 0, 0, 2, 1, 1, 0x01, 0x2C, 0}));
}

TEST_F(WireTest, ParameterWriteAndReadAreTakenByTheHead) {
    Head(2);
    head_.rows.push_back({{0x00, 0x79}, {0x40, 0x00, 0x00, 0x78}});
    Run([] {
        // On this head type the parameter number is a word and the value here takes four bytes:
        // 12000 is 0x00002EE0. The read names parameter 26 (0x1A) and the size wanted, 2, and its
        // answer 0x0078 gives 120.
        ASSERT_EQ(YEH_ParameterWrite(6, 12000, 4, nullptr, OnStatus), 0);
        ASSERT_EQ(YEH_ParameterRead(26, nullptr, 2, nullptr, OnParam), 0);
    });
    ASSERT_TRUE(KRN_RunUntil([] { return g_a.statuses.size() >= 2; }, 400));
    EXPECT_EQ(g_a.statuses, (std::vector<u16>{0, 0}));
    EXPECT_EQ(g_a.values, (std::vector<u32>{120}));
    ASSERT_EQ(Requests(0x78).size(), 1u);
    EXPECT_EQ(Requests(0x78)[0], (Bytes{0x00, 0x78, 0x00, 0x06, 0x00, 0x00, 0x2E, 0xE0}));
    ASSERT_EQ(Requests(0x79).size(), 1u);
    EXPECT_EQ(Requests(0x79)[0], (Bytes{0x00, 0x79, 0x00, 0x1A, 0x00, 0x02}));
}

TEST_F(WireTest, HeadInformationFromTheHead) {
    Head(2);
    // After 0x40 0x00 come type 2 and build 3 as single bytes, then major 2, minor 7 and letter 1
    // as words. The serial number runs up to its NUL and the model follows directly, so the
    // model's position depends on the serial's length.
    head_.rows.push_back({{0x00, 0x7F}, {0x40, 0x00, 2, 3, 0, 2, 0, 7, 0, 1, '1', '2', '3', 0, 0, 1}});
    Run([] { ASSERT_EQ(YEH_HeadInfo(nullptr, OnInfo), 0); });
    ASSERT_TRUE(KRN_RunUntil([] { return !g_a.statuses.empty(); }, 400));
    EXPECT_EQ(g_a.statuses[0], 0);
    EXPECT_EQ(g_info.head_type, 2u);
    EXPECT_EQ(g_info.firmware_build, 3u);
    EXPECT_EQ(g_info.firmware_major, 2);
    EXPECT_EQ(g_info.firmware_minor, 7);
    EXPECT_EQ(g_info.build_letter, 1);
    EXPECT_EQ(std::string(g_info.serial_number), "123");
    EXPECT_EQ(g_info.head_model, 1u);
    // No NUL within ten bytes: refused.
    head_.rows.push_back({{0x00, 0x7F}, {0x40, 0x00, 2, 3, 0, 2, 0, 7, 0, 1, '1', '2', '3', '4', '5', '6', '7', '8',
                                         '9', '0', 0}});
    Run([] { ASSERT_EQ(YEH_HeadInfo(nullptr, OnInfo), 0); });
    ASSERT_TRUE(KRN_RunUntil([] { return g_a.statuses.size() >= 2; }, 400));
    // Ten digits fill the serial number before the NUL in the eleventh byte, so the answer ends as
    // a length error.
    EXPECT_EQ(g_a.statuses[1], 44508);
}

// Clock value at the first response timeout; zero means none has come yet. It is a global because
// the port's status callback captures nothing.
UNSIGNED g_timeout_at = 0;

TEST_F(WireTest, FocusCalReflectWaits240Seconds) {
    // Sets up the link by hand instead of calling Head(2), because the test needs its own status
    // callback on the port to note when the timeout is reported.
    EHI_Core.type = 2;
    EHI_Core.protocol = 0;
    EHI_Core.mode = EHI_MODE_BINARY;
    EHI_Core.state = EHI_STATE_ONLINE;
    g_timeout_at = 0;
    Run([] {
        ASSERT_EQ(EHITRAN_PortOpen(kHeadPort, 115200, 0, 1, nullptr,
                                   [](u16 status) {
                                       if (status == EHI_ERR_RESPONSE_TIMEOUT && g_timeout_at == 0)
                                           g_timeout_at = NU_Retrieve_Clock();
                                   },
                                   EHIUNS0_UnsolicitedReceive, EHIRSP0_ResponseCheck),
                  0);
    });
    head_.default_answer.clear();  // acknowledged, never answered
    UNSIGNED start = 0;
    Run([&start] {
        start = NU_Retrieve_Clock();
        ASSERT_EQ(YEH_FocusCalReflect(nullptr, OnWord), 0);
    });
    // The clock runs 20 ticks a second, so 240 seconds are 4800 ticks. The limit of 6000 leaves
    // room for a late timeout to be measured, and the checks then accept 4800 to 4820.
    ASSERT_TRUE(KRN_RunUntil([] { return g_timeout_at != 0; }, 300 * 20));
    EXPECT_GE(g_timeout_at - start, 240u * 20u);
    EXPECT_LE(g_timeout_at - start, 241u * 20u);
    ASSERT_EQ(Requests(0x5B).size(), 1u);
    EXPECT_EQ(Requests(0x5B)[0], (Bytes{0x00, 0x5B, 12}));
}

TEST_F(WireTest, FocusCalReflectAnswersTheFocusPosition) {
    Head(2);
    // An answer: the word at position 2.
    head_.rows.push_back({{0x00, 0x5B}, {0x40, 0x00, 1, 0, 0x12, 0x34, 0, 0, 0, 0}});
    Run([] { ASSERT_EQ(YEH_FocusCalReflect(nullptr, OnWord), 0); });
    ASSERT_TRUE(KRN_RunUntil([] { return !g_a.statuses.empty(); }, 400));
    EXPECT_EQ(g_a.statuses[0], 0);
    // Position 2 counts from the byte after 0x40 0x00: the data is 1, 0, 0x12, 0x34, which gives
    // 0x1234.
    EXPECT_EQ(g_a.values, (std::vector<u32>{0x1234}));
}

TEST_F(WireTest, ShortAnswersAreLengthErrors) {
    Head(2);
    head_.rows.push_back({{0x00, 0x29}, {0x40, 0x00, 0x01}});
    // Two rows for the same request are used in turn: the first 0x74 gets three data bytes, which
    // is too short, and the second gets the full seven.
    head_.rows.push_back({{0x00, 0x74}, {0x40, 0x00, 0x01, 0x00, 0x05}});
    head_.rows.push_back({{0x00, 0x74}, {0x40, 0x00, 0x01, 0x00, 0x05, 0, 0, 0, 0}});
    Run([] {
        ASSERT_EQ(YEH_WriteLaserMode(1, nullptr, OnStatus), 0);  // idle
        ASSERT_EQ(YEH_TestDataState(nullptr, OnTestData), 0);
        ASSERT_EQ(YEH_TestDataState(nullptr, OnTestData), 0);
    });
    ASSERT_TRUE(KRN_RunUntil([] { return g_a.statuses.size() >= 3; }, 400));
    EXPECT_EQ(g_a.statuses, (std::vector<u16>{44508, 44508, 0}));
    // The failed request still calls back, with state and faults both zero; the complete answer
    // then gives state 1 and faults 5.
    EXPECT_EQ(g_a.values, (std::vector<u32>{0, 0, 1, 5}));
}

}  // namespace
