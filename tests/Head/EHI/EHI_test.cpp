// Head transactions and protocol 0 against the fake head on board UART 50,
// the protocol-0 response check and unsolicited receiver, the head's error
// vocabulary, media specifiers and slots, and the head parameter load and
// writes.
#include <cstring>

#include "Head/EHI/EHICORE.h"
#include "Head/EHI/EHIPRMTAB.h"
#include "Head/HEADBOOT.h"


namespace {

using fakehead::Bytes;
using fakehead::Encode;

// Results gathered from request callbacks, in the order they ran. SetUp empties it, and tests that
// run several rounds assign a fresh Done between them, so that index 0 belongs to the latest
// round.
struct Done {
    std::vector<u16> statuses;
    std::vector<u32> values;
    std::vector<std::string> texts;
};
Done g_done;
// Filled by OnError, which Open passes to the port as its error handler. Errors that belong to the
// link arrive here, apart from the statuses given to a request's own callback.
std::vector<u16> g_errors;
// Error code and fatal flag of each head fault. OnFault fills it through EHI_Core.fault_handler,
// so it works even when no port is open.
std::vector<std::pair<u16, u8>> g_faults;
void OnStatus(u16 status, void*) { g_done.statuses.push_back(status); }
// Pushes a status and a value together, so in a test that uses only this callback the two vectors
// share their indexes. A failed parse still adds a value, which keeps them in step.
void OnU32(u16 status, void*, u32 v) {
    g_done.statuses.push_back(status);
    g_done.values.push_back(v);
}
void OnError(u16 status) { g_errors.push_back(status); }
void OnFault(u16 error, u8 fatal) { g_faults.emplace_back(error, fatal); }

// Fixture with two ways in. Open and the fake head exercise the whole path with framing and
// acknowledgements, while Unsolicited hands bytes straight to the receiver. Online is separate
// because the load, write and online-check tests need the online state, while plain requests go
// out without it.
class EhiTest : public HeadTest {
  protected:
    void SetUp() override {
        HeadTest::SetUp();
        g_done = Done{};
        g_errors.clear();
        g_faults.clear();
        EHI_Core.fault_handler = OnFault;
    }
    // Type and protocol are set before the port opens. The protocol also picks the matching pair
    // of unsolicited receiver and response check; mixing the pairs would read packets with the
    // wrong layout.
    void Open(u16 protocol = 0, u32 type = 1) {
        EHI_Core.type = type;
        EHI_Core.protocol = protocol;
        if (protocol != 0) head_.wire_check = false;  // protocol-1 requests have layouts of their own
        Run([protocol] {
            ASSERT_EQ(EHITRAN_PortOpen(kHeadPort, 115200, protocol, 1, nullptr, OnError,
                                       protocol == 0 ? EHIUNS0_UnsolicitedReceive : EHIAP1_UnsolicitedReceive,
                                       protocol == 0 ? EHIRSP0_ResponseCheck : EHIRSP1_ResponseCheck),
                      0);
        });
        KRN_ClockStep(1);
    }
    // Sets the two state fields directly and runs no connect sequence, so it can be called before
    // or after Open.
    void Online() {
        EHI_Core.mode = EHI_MODE_BINARY;
        EHI_Core.state = EHI_STATE_ONLINE;
    }
    // A crafted packet handed to the protocol-0 unsolicited receiver.
    void Unsolicited(const Bytes& data) {
        // The packet skips the link layer: no frame, no acknowledgement, no open port needed. This
        // helper allocates the packet and releases it once the receiver has returned.
        Run([&] {
            EHI_HeadPacket* p = nullptr;
            EHI_PacketAlloc(&p);
            MSG_DataSetup(p, static_cast<u16>(data.size()), data.data());
            EHIUNS0_UnsolicitedReceive(p);
            MSG_Release(p);
        });
        // Callers look at the console right after this returns, so the output gets its time to
        // appear here.
        KRN_ClockStep(1);
    }
};

TEST_F(EhiTest, PacketAccessorsAreBigEndianAndChecked) {
    Run([] {
        EHI_HeadPacket* p = nullptr;
        EHI_PacketAlloc(&p);
        // High byte first: 0x1234 at offset 0 puts 0x12 there, and 0xA1B2C3D4 at offset 2 puts
        // 0xA1 there. The string starts at 6, so length 8 covers exactly its two characters.
        EHI_PacketU16Put(p, 0, 0x1234);
        EHI_PacketU32Put(p, 2, 0xA1B2C3D4u);
        EHI_PacketStringPut(p, 6, "ab");
        EHI_PacketLengthSet(p, 8);
        EXPECT_EQ(p->body.data.data[0], 0x12);
        EXPECT_EQ(p->body.data.data[2], 0xA1);
        EXPECT_EQ(EHI_PacketU32Get(p, 2), 0xA1B2C3D4u);
        char text[140];
        EHI_PacketStringGet(p, 6, text);
        EXPECT_STREQ(text, "ab");
        EHI_PacketStringGet(p, 8, text);  // at the length: empty
        EXPECT_STREQ(text, "");
        u8 bytes[4];
        // A width of 3 is refused. Width 2 turns 0x0102 into the bytes 01 02, which the reverse
        // call turns back into the same number.
        EXPECT_EQ(EHI_ValueToBigEndian(3, 1, bytes), EHI_ERR_PARAMETER);
        EXPECT_EQ(EHI_ValueToBigEndian(2, 0x0102, bytes), 0);
        u32 v = 0;
        EXPECT_EQ(EHI_ValueFromBigEndian(2, bytes, &v), 0);
        EXPECT_EQ(v, 0x0102u);
        MSG_Release(p);
    });
}

TEST_F(EhiTest, VersionQueryTravelsAndIsTraced) {
    // The first two bytes are consumed before the callback sees the data, so its b[0] is 1 and
    // b[1] is 95, which the lambda joins to 1 * 100 + 95 = 195.
    head_.rows.push_back({{0x00, 0x21}, {0x40, 0x00, 1, 95, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
    Open();
    // The callback travels as a void pointer, so the compiler cannot check that its signature fits
    // the parser: ParseVersion needs one taking bytes and a length, ParseStatus takes OnStatus,
    // ParseWord takes OnU32. The plus sign turns the lambda into a function pointer, which the
    // cast requires.
    Run([] { ASSERT_EQ(EHIAP0_Send(0x21, nullptr, reinterpret_cast<void*>(+[](u16 s, void*, const u8* b, u16) {
                                       g_done.statuses.push_back(s);
                                       if (b != nullptr) g_done.values.push_back(b[0] * 100u + b[1]);
                                   }),
                                   EHIAP0_ParseVersion),
                       0); });
    ASSERT_TRUE(KRN_RunUntil([] { return !g_done.statuses.empty(); }, 100));
    EXPECT_EQ(g_done.statuses[0], 0);
    EXPECT_EQ(g_done.values[0], 195u);
    const std::vector<u8> wire = Wire();
    ASSERT_GE(wire.size(), 6u);
    // The request bytes 00 21 sit at index 3 and 4, inside the framing. The trace line below shows
    // only those two, with L=02.
    EXPECT_EQ(std::vector<u8>(wire.begin(), wire.begin() + 6), (std::vector<u8>{0x10, 0x01, 0x62, 0x00, 0x21, 0x7C}));
    EXPECT_TRUE(console_.Seen("Ch0 Tx I=1 L=02 00 21\n")) << console_.Text();
    EXPECT_TRUE(console_.Seen("Ch0 Rx I=1 L=14 40 00 01 5F"));
}

TEST_F(EhiTest, TraceShowsFifteenBytesAndDots) {
    Run([] {
        EHI_HeadPacket* p = nullptr;
        EHI_PacketAlloc(&p);
        // The three lengths surround the limit. 14 bytes are printed whole, 20 are cut after the
        // fifteenth, and exactly 15 get the dots too although nothing was left out.
        for (u32 n : {14u, 15u, 20u}) {
            for (u32 i = 0; i < n; ++i) EHI_PacketBytePut(p, i, static_cast<u8>(i));
            // One packet serves the three rounds. The length has to be set again each time because
            // it decides how much the trace prints.
            EHI_PacketLengthSet(p, static_cast<u16>(n));
            EHITRAN_PacketTrace(1, 0, 7, p);
        }
        MSG_Release(p);
    });
    KRN_ClockStep(2);
    EXPECT_TRUE(console_.Seen("Ch1 Rx I=7 L=14 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D\n"));
    EXPECT_TRUE(console_.Seen("Ch1 Rx I=7 L=15 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E...\n"));
    EXPECT_TRUE(console_.Seen("Ch1 Rx I=7 L=20 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E...\n"));
}

TEST_F(EhiTest, ProtocolZeroSerialisesAndProtocolOneKeepsFourOut) {
    for (u16 protocol : {0, 1}) {
        // Forgets the frames of the previous round, which would otherwise be counted again below.
        head_.Reset();
        Open(protocol);
        Run([] {
            // The head has no answer prepared for these, so whatever is sent stays outstanding.
            // With protocol 0 one goes out and four wait; with protocol 1 four go out and the
            // fifth waits. The limit follows the port's protocol, as the same EHIAP0_Send is used
            // in both rounds.
            for (int i = 0; i < 5; ++i) ASSERT_EQ(EHIAP0_Send(0x23, nullptr, nullptr, EHIAP0_ParseStatus), 0);
        });
        KRN_ClockStep(5);
        u32 data_frames = 0;
        // Frames without data are skipped so that only the requests count.
        for (const auto& f : head_.Frames())
            if (!f.data.empty()) ++data_frames;
        EXPECT_EQ(data_frames, protocol == 0 ? 1u : 4u);
        EXPECT_EQ(EHITRAN_OutstandingGet(), protocol == 0 ? 1u : 4u);
        // Ends the requests still outstanding, so that the next round opens the port with none
        // left over.
        Run([] { EHITRAN_PortClose(kHeadPort, 0, 1); });
    }
}

TEST_F(EhiTest, SeventeenthRequestOverflowsAndCloseCompletesTheRest) {
    Open();
    Run([] {
        // The seventeen calls share one Run, before the clock moves on, so no request can finish
        // and free a place. Sixteen fit.
        for (int i = 0; i < 16; ++i) ASSERT_EQ(EHIAP0_Send(0x23, nullptr, reinterpret_cast<void*>(OnStatus), EHIAP0_ParseStatus), 0);
        // Overflow is reported by the return value alone: the callback of the refused request
        // never runs, which is why only 16 statuses are counted below.
        EXPECT_EQ(EHIAP0_Send(0x23, nullptr, reinterpret_cast<void*>(OnStatus), EHIAP0_ParseStatus), EHI_ERR_OVERFLOW);
    });
    KRN_ClockStep(3);
    // Closing completes the requests still pending, sent or merely queued, by calling their
    // callbacks with EHI_ERR_PORT_CLOSED. A caller waiting on a callback is therefore not left
    // hanging.
    Run([] { EHITRAN_PortClose(kHeadPort, 0, 1); });
    ASSERT_EQ(g_done.statuses.size(), 16u);
    for (u16 s : g_done.statuses) EXPECT_EQ(s, EHI_ERR_PORT_CLOSED);
    Run([] { EXPECT_EQ(EHIAP0_Send(0x23, nullptr, nullptr, EHIAP0_ParseStatus), EHI_ERR_NOT_OPEN); });
}

TEST_F(EhiTest, IdAfter65535IsOne) {
    head_.default_answer = {0x00, 0x00, 0x00, 0x00};
    head_.protocol1 = true;
    Open(1, 4);
    // The counter holds the last id used, so the next two requests get 65535 and then 1; the wrap
    // skips 0. The trace shows each id in the last two bytes, FF FF and 00 01.
    EHITRAN_IdCounterSet(65534);
    Run([] {
        ASSERT_EQ(EHIAP1_Send(17, nullptr, reinterpret_cast<void*>(OnStatus), EHIAP1_ParseStatus), 0);
        ASSERT_EQ(EHIAP1_Send(17, nullptr, reinterpret_cast<void*>(OnStatus), EHIAP1_ParseStatus), 0);
    });
    ASSERT_TRUE(KRN_RunUntil([] { return g_done.statuses.size() >= 2; }, 100));
    EXPECT_TRUE(console_.Seen("Ch0 Tx I=65535 L=04 00 11 FF FF\n")) << console_.Text();
    EXPECT_TRUE(console_.Seen("Ch0 Tx I=1 L=04 00 11 00 01\n"));
    // Both requests completed, so answers are still matched to their requests across the wrap.
    EXPECT_EQ(g_done.statuses, (std::vector<u16>{0, 0}));
}

TEST_F(EhiTest, HeadReportsChangedParameters) {
    // After C0 and 12 come two bytes naming the block, the copy, a two-byte offset and the value.
    // Copies count from 1 on the wire and from 0 in the store, so copy 3 lands in element 2 of key
    // 4701.
    Unsolicited({0xC0, 12, 2, 0, 3, 0, 0, 'I', 'n', 'k'});
    // Offset 104 of the same copy belongs to key 4721. The value is high byte first: 0x01, 0x40
    // gives 320.
    Unsolicited({0xC0, 12, 2, 0, 3, 0, 104, 0x01, 0x40});
    Unsolicited({0xC0, 12, 0, 1, 1, 0, 94, 0, 2});
    Unsolicited({0xC0, 12, 0, 0, 1, 0, 24, 0, 2});  // offset without a key
    EXPECT_TRUE(console_.Seen("error [44531]"));
    // The same parameter as two messages earlier but with three value bytes instead of two, which
    // is refused as a length error.
    Unsolicited({0xC0, 12, 0, 1, 1, 0, 94, 0, 2, 3});
    EXPECT_TRUE(console_.Seen("error [44509]"));
    Run([] {
        char name[32] = {};
        ASSERT_EQ(PRM_KeyRead(4701, 2, 0, name), 0);
        EXPECT_STREQ(name, "Ink");
        u16 v = 0;
        ASSERT_EQ(PRM_KeyRead(4721, 2, 0, &v), 0);
        EXPECT_EQ(v, 320);
        ASSERT_EQ(PRM_KeyRead(481, 0, 0, &v), 0);
        EXPECT_EQ(v, 2);
    });
}

TEST_F(EhiTest, HandedOverRequestTimesOutAfter2400Ticks) {
    Open();
    Run([] { ASSERT_EQ(EHIAP0_Send(0x23, nullptr, nullptr, EHIAP0_ParseStatus), 0); });
    // The head acknowledges the request but has no answer for it. The checks at 2397 and 2402
    // ticks after the send lie either side of the limit, with a few ticks to spare for the request
    // to go out.
    KRN_ClockStep(2397);
    EXPECT_TRUE(g_errors.empty());
    KRN_ClockStep(5);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], EHI_ERR_RESPONSE_TIMEOUT);
}

TEST_F(EhiTest, LinkProblemsReachTheErrorHandler) {
    // Without acknowledgements the link gives up on the frame. That is reported within 45 ticks,
    // long before the 2400 ticks allowed for an answer.
    head_.acknowledge = false;
    Open();
    Run([] { ASSERT_EQ(EHIAP0_Send(0x23, nullptr, nullptr, EHIAP0_ParseStatus), 0); });
    KRN_ClockStep(45);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], EHI_ERR_TRANSPORTER);
    // A frame whose acknowledge bit names a frame never sent.
    Inject(Encode(0, 0, 1, {}));
    ASSERT_EQ(g_errors.size(), 2u);
    EXPECT_EQ(g_errors[1], EHI_ERR_SEQUENCE);
}

TEST_F(EhiTest, StrayAnswerIsDropped) {
    Open(1);
    Run([] { ASSERT_EQ(EHIAP1_Send(17, nullptr, reinterpret_cast<void*>(OnStatus), EHIAP1_ParseStatus), 0); });
    // The request has to be on its way before an answer is injected, so that there is something
    // outstanding it could wrongly complete.
    KRN_ClockStep(3);
    Inject(head_.Unsolicited({}));  // keeps the fake's channel-1 bits in step
    // An answer with id 9 on channel 0 matches nothing.
    Inject(Encode(0, 0, 1, {0x00, 0x00, 0x00, 0x09}));
    // The callback has not run and the request is still outstanding. The trace shows the packet
    // all the same, which is how a stray answer can be noticed.
    EXPECT_TRUE(g_done.statuses.empty());
    EXPECT_EQ(EHITRAN_OutstandingGet(), 1u);
    EXPECT_TRUE(console_.Seen("Ch0 Rx I=0 L=04"));
}

// A protocol-1 answer too short for its transaction number is reported
// (44507) and dropped; the request stays outstanding.
TEST_F(EhiTest, ShortProtocolOneAnswerIsReported) {
    Open(1);
    Run([] { ASSERT_EQ(EHIAP1_Send(17, nullptr, reinterpret_cast<void*>(OnStatus), EHIAP1_ParseStatus), 0); });
    KRN_ClockStep(3);
    Inject(head_.Unsolicited({}));  // keeps the fake's channel-1 bits in step
    // The transaction number takes bytes 2 and 3 of an answer, so with three bytes its second half
    // is missing.
    Inject(Encode(0, 0, 1, {0x00, 0x00, 0x00}));
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], EHI_ERR_PACKET_INVALID);
    EXPECT_TRUE(g_done.statuses.empty());
    EXPECT_EQ(EHITRAN_OutstandingGet(), 1u);
}

// A stroke calibration keeps the laser power it started with: a power set
// while it runs makes the next check ask for a calibration again.
TEST_F(EhiTest, StrokeCalibrationStoresThePowerItStartedWith) {
    // Two equal rows, one for the calibration of each round.
    head_.rows.push_back({{0x00, 0x40}, {0x40, 0x00, 0x00, 0x01, 0x00, 0x02}});
    head_.rows.push_back({{0x00, 0x40}, {0x40, 0x00, 0x00, 0x01, 0x00, 0x02}});
    Open(0, 1);
    Online();
    // The changing round comes first and leaves 12000 as the power. The second round calibrates
    // with that power and does not alter it, so the check then asks for nothing.
    for (const bool change : {true, false}) {
        Run([change] {
            ASSERT_EQ(EHIOP0_StrokeCalInitiate(nullptr, nullptr), 0);
            if (change) {
                // Sent in the same Run as the calibration, so the power changes before the head
                // has answered. Taking the power at completion instead would record 12000 and hide
                // the change.
                ASSERT_EQ(EHIOP0_ParameterWrite(6, 12000, 4, nullptr, nullptr), 0);
            }
        });
        KRN_ClockStep(30);
        Run([change] {
            // Neither 0 nor 1, so a call that leaves the result unwritten would fail the
            // comparison. Other tests here preset their outputs to 9 or 99 for the same reason.
            u8 required = 9;
            ASSERT_EQ(EHIOP0_StrokeCalRequiredCompute(&required), 0);
            EXPECT_EQ(required, change ? 1 : 0) << change;
        });
    }
}

TEST_F(EhiTest, StatusBytesMapByHeadType) {
    struct Case {
        u32 type;
        u8 status;
        u16 expected;
    };
    // The meaning of a status byte depends on the head type. A status without an error of its own
    // becomes 44800 plus the byte: status 2 from type 1 gives 44802.
    const Case cases[] = {{1, 6, EHI_ERR_COMMAND_UNSUPPORTED}, {1, 2, 44802}, {2, 8, EHI_ERR_MEDIA_UNSUPPORTED},
                          {3, 38, EHI_ERR_WRITE_LASER_BUSY},   {5, 120, EHI_ERR_BAUD_UNSUPPORTED},
                          {254, 9, EHI_ERR_TEXT_TYPE_UNKNOWN}};
    for (const Case& c : cases) {
        head_.Reset();
        head_.rows.push_back({{0x00, 0x23}, {0x40, c.status}});
        g_done = Done{};
        Open(0, c.type);
        Run([] { ASSERT_EQ(EHIAP0_Send(0x23, nullptr, reinterpret_cast<void*>(OnStatus), EHIAP0_ParseStatus), 0); });
        ASSERT_TRUE(KRN_RunUntil([] { return !g_done.statuses.empty(); }, 100)) << c.type << " " << int(c.status);
        EXPECT_EQ(g_done.statuses[0], c.expected) << c.type << " " << int(c.status);
        Run([] { EHITRAN_PortClose(kHeadPort, 0, 1); });
    }
}

TEST_F(EhiTest, ErrorTextQueryFetchesTheHeadsText) {
    // Status 77 makes the driver ask the head for the text by itself, with command 0x70 and the
    // code as two bytes. The answer repeats the code before the zero-terminated text.
    head_.rows.push_back({{0x00, 0x23}, {0x40, 77}});
    Bytes text = {0x40, 0x00, 0x00, 77};
    for (char c : std::string("lens stuck")) text.push_back(static_cast<u8>(c));
    text.push_back(0);
    head_.rows.push_back({{0x00, 0x70, 0x00, 77}, text});
    // A second failing request whose query fails too.
    head_.rows.push_back({{0x00, 0x23}, {0x40, 78}});
    // Here the text query itself is refused with status 5. The original request then ends with
    // EHI_ERR_TEXT_NOT_RETRIEVED and does not trigger another query.
    head_.rows.push_back({{0x00, 0x70, 0x00, 78}, {0x40, 0x05}});
    // The texts of 44300-44302 belong to the head API's table.
    static const ERR_ErrorListEntry api[] = {{44300, "Error Code [%05u] %s", ERR_CLASS_FATAL}, {0, nullptr, 0}};
    ERR_ErrorListAdd(113, "YEH", api);
    Open(0, 2);
    Run([] {
        ASSERT_EQ(EHIAP0_Send(0x23, nullptr, reinterpret_cast<void*>(OnStatus), EHIAP0_ParseStatus), 0);
        ASSERT_EQ(EHIAP0_Send(0x23, nullptr, reinterpret_cast<void*>(OnStatus), EHIAP0_ParseStatus), 0);
    });
    ASSERT_TRUE(KRN_RunUntil([] { return g_done.statuses.size() >= 2; }, 200));
    // The status is a reference to an error with parameters, not the code itself. Resolving
    // overwrites its argument with the real code, so it works on a copy and leaves the status
    // usable for printing.
    u16 code = g_done.statuses[0];
    ERR_ParamBlock block{};
    ASSERT_TRUE(ERR_ParamErrorResolve(&code, &block));
    EXPECT_EQ(code, EHI_ERR_CODE_TEXT);
    console_.Fresh();
    // Printing takes the unresolved status, because that is what still leads to the number and the
    // text: 77 and "lens stuck" fill the format to "[00077] lens stuck".
    Run([] { ERR_ErrorMonitorPrint(g_done.statuses[0], "Head"); });
    KRN_ClockStep(2);
    EXPECT_TRUE(console_.Seen("[00077] lens stuck")) << console_.Text();
    EXPECT_EQ(g_done.statuses[1], EHI_ERR_TEXT_NOT_RETRIEVED);
}

TEST_F(EhiTest, ParsersCheckTheirLengths) {
    struct Case {
        EHI_Parser parser;
        Bytes answer;
        u16 status;
        u32 value;
    };
    // The value starts at byte 2. ParseValue accepts two or four value bytes and refuses three;
    // ParseWord refuses a single byte. 00 01 C2 00 is 0x1C200, which is 115200.
    const Case cases[] = {
        {EHIAP0_ParseValue, {0x40, 0, 0x12, 0x34}, 0, 0x1234},
        {EHIAP0_ParseValue, {0x40, 0, 1, 2, 3}, EHI_ERR_PACKET_LENGTH, 0},
        {EHIAP0_ParseValue, {0x40, 0, 0, 0, 1, 2}, 0, 0x102},
        {EHIAP0_ParseWord, {0x40, 0, 0xAB}, EHI_ERR_PACKET_LENGTH, 0},
        {EHIAP0_ParseByte, {0x40, 0, 0x7F}, 0, 0x7F},
        {EHIAP0_ParseLong, {0x40, 0, 0, 1, 0xC2, 0}, 0, 115200},
    };
    for (const Case& c : cases) {
        g_done = Done{};
        Run([&] {
            EHI_HeadPacket* p = nullptr;
            EHI_PacketAlloc(&p);
            MSG_DataSetup(p, static_cast<u16>(c.answer.size()), c.answer.data());
            c.parser(0, p, nullptr, reinterpret_cast<void*>(OnU32));
            MSG_Release(p);
        });
        // The callback runs once even when the length is wrong, then with the error and a value of
        // 0, so a requester hears of the failure.
        ASSERT_EQ(g_done.statuses.size(), 1u);
        EXPECT_EQ(g_done.statuses[0], c.status) << c.answer.size();
        EXPECT_EQ(g_done.values[0], c.value) << c.answer.size();
    }
    // The word parser still reads the offer of a refusal.
    g_done = Done{};
    Run([] {
        EHI_HeadPacket* p = nullptr;
        EHI_PacketAlloc(&p);
        const u8 a[] = {0x40, 123, 0, 9};
        MSG_DataSetup(p, 4, a);
        EHIAP0_ParseWord(EHI_ERR_PROTOCOL_UNSUPPORTED, p, nullptr, reinterpret_cast<void*>(OnU32));
        MSG_Release(p);
    });
    // Bytes 2 and 3 are decoded although the status passed in is already an error.
    EXPECT_EQ(g_done.values[0], 9u);
}

TEST_F(EhiTest, SizeChecksRefuseBeforeSending) {
    // With the port open, the refusals below can come only from the size checks and not from
    // EHI_ERR_NOT_OPEN.
    Open();
    Run([] {
        EXPECT_EQ(EHIAP0_MemoryRead(0, 0, 1, 7, 0, nullptr, nullptr), EHI_ERR_PARAMETER);
        EXPECT_EQ(EHIAP0_MemoryWrite(0, 0, 1, 0, 3, 0, nullptr, nullptr), EHI_ERR_PARAMETER);
        // Larger than the refused length of 129, so the buffer really holds as many bytes as each
        // call claims.
        u8 bytes[130] = {};
        EXPECT_EQ(EHIAP0_RedirectText(bytes, 0, nullptr, nullptr), EHI_ERR_PARAMETER);
        EXPECT_EQ(EHIAP0_RedirectText(bytes, 129, nullptr, nullptr), EHI_ERR_PARAMETER);
    });
    // The refused calls left nothing queued.
    EXPECT_EQ(EHITRAN_OutstandingGet(), 0u);
}

TEST_F(EhiTest, UnsolicitedMessages) {
    Unsolicited({0xC0, 13});
    EXPECT_TRUE(console_.Seen("An unsolicited packet was invalid, error [44510]\n"));
    // Address 0x0100, then a count of 13 words, then the words. Twelve fit on a printed line, so
    // the thirteenth starts a second one at 0x0100 + 12 = 010C.
    Bytes dump = {0xC0, 4, 0x01, 0x00, 0x00, 13};
    for (int i = 0; i < 13; ++i) {
        dump.push_back(0);
        dump.push_back(static_cast<u8>(i));
    }
    Unsolicited(dump);
    EXPECT_TRUE(console_.Seen("0100: 0000 0001 0002 0003 0004 0005 0006 0007 0008 0009 000A 000B\n010C: 000C\n"))
        << console_.Text();
    // The four value bytes are read as a signed number: FF FF FF FE prints as -2.
    Unsolicited({0xC0, 3, 7, 0xFF, 0xFF, 0xFF, 0xFE});
    EXPECT_TRUE(console_.Seen("  7 -2\n"));
    // A known message number with nothing after it gives 44508. A packet that does not begin with
    // C0 is refused earlier in kind, as 44507.
    Unsolicited({0xC0, 2});
    EXPECT_TRUE(console_.Seen("error [44508]"));
    Unsolicited({0x40, 2, 'x', 0});
    EXPECT_TRUE(console_.Seen("error [44507]"));
}

TEST_F(EhiTest, HeadCrashReportsItsCodeAsAHeadError) {
    // For number 169 the error comes from the byte after it, not from the number itself: 44800 +
    // 0x2A is 44842, reported as fatal.
    Unsolicited({0xC0, 1, 169, 0x2A});
    EXPECT_TRUE(console_.Seen("*** HEAD CRASH DETECTED ***\n"));
    ASSERT_EQ(g_faults.size(), 1u);
    EXPECT_EQ(g_faults[0].first, 44800 + 0x2A);
    EXPECT_EQ(g_faults[0].second, 1);
}

TEST_F(EhiTest, OnlyTheFirstFiveSupplyFaultsAfterStartAreDropped) {
    Open();
    Online();
    // The five are counted together, not per number: 152 appears twice and uses up two places. The
    // sixth gets through as 44800 + 152 = 44952.
    for (u8 n : {152, 157, 177, 178, 152}) Unsolicited({0xC0, 1, n, 0});
    EXPECT_TRUE(g_faults.empty());
    EXPECT_EQ(EHIUNS0_SuppressionLeftGet(), 0);
    Unsolicited({0xC0, 1, 152, 0});
    ASSERT_EQ(g_faults.size(), 1u);
    EXPECT_EQ(g_faults[0].first, 44952);
    // A freshly opened port does not bring the suppression back.
    Run([] { EHITRAN_PortClose(kHeadPort, 0, 1); });
    Open();
    EXPECT_EQ(EHIUNS0_SuppressionLeftGet(), 0);
    Unsolicited({0xC0, 1, 157, 0});
    ASSERT_EQ(g_faults.size(), 2u);
    EXPECT_EQ(g_faults[1].first, 44957);
}

TEST_F(EhiTest, FaultRouting) {
    std::vector<u16> loops;
    // The handler is given no context, so its lambda captures nothing and reaches the local vector
    // through this static pointer.
    static std::vector<u16>* s_loops = &loops;
    EHI_Core.safety_loop_handler = [](u16 state) { s_loops->push_back(state); };
    Online();
    Unsolicited({0xC0, 1, 170, 3});   // 44970 warning
    Unsolicited({0xC0, 1, 198, 0});   // loop closed
    Unsolicited({0xC0, 1, 200, 0});   // 45000: loop open, then fatal
    Unsolicited({0xC0, 1, 0, 0});     // no fault
    ASSERT_EQ(g_faults.size(), 2u);
    // The warning carries a parameter, so its code has to be extracted before comparing. The fatal
    // 45000 below is a plain code and compares directly.
    EXPECT_EQ(ERR_ParamErrorCodeGet(g_faults[0].first), 44970);
    EXPECT_EQ(g_faults[0].second, 0);
    EXPECT_EQ(g_faults[1], std::make_pair(static_cast<u16>(45000), static_cast<u8>(1)));
    // 1 stands for the closed loop and 0 for the open one. The open loop was reported to this
    // handler as well as being raised as a fatal fault.
    EXPECT_EQ(loops, (std::vector<u16>{1, 0}));
}

TEST_F(EhiTest, HeadStatusToError) {
    Run([this] {
        // The code is 44800 plus the status: 146 gives 44946. For 172 and 164 the result also
        // carries parameters, so the code must be taken out of it first.
        EXPECT_EQ(EHI_HeadStatusToError(146, 0), 44946);
        const u16 e = EHI_HeadStatusToError(172, 2);
        EXPECT_EQ(ERR_ParamErrorCodeGet(e), 44972);
        ERR_ErrorMonitorPrint(e, "Head");
        const u16 f = EHI_HeadStatusToError(164, 0);
        EXPECT_EQ(ERR_ParamErrorCodeGet(f), 44964);
        ERR_ErrorMonitorPrint(f, "Head");
    });
    KRN_ClockStep(2);
    EXPECT_TRUE(console_.Seen("checksum error in HDM calibration block")) << console_.Text();
    // The carriage position comes with its reference, or "???" when it cannot be read.
    EXPECT_TRUE(console_.Seen("from HOME tab while imaging") || console_.Seen("??? while imaging")) << console_.Text();
}

TEST_F(EhiTest, MediaSpecifiers) {
    struct Case {
        const char* text;
        u16 status;
        const char* name;
        const char* colour;
        u32 mode;
    };
    // AM gives mode 2, FM and Narrow give 1, and a missing mode gives 0. An unknown mode is an
    // error but still delivers name and colour, whereas a name over 20 or a colour over 10
    // characters empties both. Anything after a third slash is ignored.
    const Case cases[] = {{"Plate/Blue/AM", 0, "Plate", "Blue", 2}, {"Plate/Blue/FM", 0, "Plate", "Blue", 1},
                          {"Plate/Blue/Narrow", 0, "Plate", "Blue", 1}, {"Plate/Blue/x", 44306, "Plate", "Blue", 0},
                          {"Plate", 0, "Plate", "", 0},               {"P/C/0/extra", 0, "P", "C", 0},
                          // What the head's slot holds, and one character more.
                          {"NNNNNNNNNNNNNNNNNNNN/CCCCCCCCCC/1", 0, "NNNNNNNNNNNNNNNNNNNN", "CCCCCCCCCC", 1},
                          {"NNNNNNNNNNNNNNNNNNNNN/C", 44306, "", "", 0},
                          {"Plate/CCCCCCCCCCC", 44306, "", "", 0}};
    for (const Case& c : cases) {
        char text[64], name[64], colour[64];
        // The parser gets a writable copy rather than the literal. The longest text has 33
        // characters, which leaves room in the 64.
        std::strcpy(text, c.text);
        u32 mode = 9;
        EXPECT_EQ(EHI_MediaSpecifierParse(text, name, colour, &mode), c.status) << c.text;
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(colour, c.colour);
        EXPECT_EQ(mode, c.mode) << c.text;
    }
    char out[EHI_SPECIFIER_SIZE];
    EXPECT_EQ(EHI_MediaSpecifierMake(out, "A", "B", 2), 0);
    EXPECT_STREQ(out, "A/B/2");
    // Mode 0 leaves the last part empty but keeps its slash.
    EXPECT_EQ(EHI_MediaSpecifierMake(out, "A", "B", 0), 0);
    EXPECT_STREQ(out, "A/B/");
    EXPECT_EQ(EHI_MediaSpecifierMake(out, "A", "B", 3), 44306);
    EXPECT_STREQ(out, "A/B/");
}

TEST_F(EhiTest, MediaSlots) {
    Run([] {
        u32 slot = 99;
        EXPECT_EQ(EHI_MediaSlotFind("Thermal", "Green", 0, &slot), 44306);
        // Nothing matches, so the first blank slot, 0, is taken.
        EXPECT_EQ(EHI_MediaSlotFindOrAdd("Thermal", "Green", 0, &slot), 0);
        EXPECT_EQ(slot, 0u);
        EXPECT_EQ(EHI_MediaSlotFind("Thermal", "Green", 0, &slot), 0);
        // The mode is part of the match: the same name and colour with mode 1 are not found.
        EXPECT_EQ(EHI_MediaSlotFind("Thermal", "Green", 1, &slot), 44306);
        // Too long to fit a slot field: refused, nothing written.
        EXPECT_EQ(EHI_MediaSlotFindOrAdd("ABCDEFGHIJKLMNOPQRSTU", "Green", 0, &slot), 44306);
        EXPECT_EQ(EHI_MediaSlotFindOrAdd("Thermal", "ABCDEFGHIJK", 0, &slot), 44306);
        EXPECT_EQ(EHI_MediaSlotMatchOrAdd("Thermal", "ABCDEFGHIJK", 0, 4), 44306);
        char name[32] = "x";
        // Slot 1 is the next blank one, where a refused name would have landed.
        ASSERT_EQ(PRM_KeyRead(4701, 1, 0, name), 0);
        EXPECT_STREQ(name, "");
        // A 20-character name fits.
        EXPECT_EQ(EHI_MediaSlotFindOrAdd("ABCDEFGHIJKLMNOPQRST", "Blue", 0, &slot), 0);
        EXPECT_EQ(slot, 1u);
        // A slot with an empty name but a colour is not blank.
        const char colour[] = "Red";
        // The lengths given to this call include the terminating zero: 4 for "Red", and 5 for
        // "Used" further down.
        ASSERT_EQ(PRM_KeyElementWriteNoCheck(4702, 5, 0, colour, 4), 0);
        // Slot 5 neither matches nor is blank, so it is refused rather than overwritten. Slot 6 is
        // blank and takes the media.
        EXPECT_EQ(EHI_MediaSlotMatchOrAdd("New", "Cyan", 0, 5), 44306);
        EXPECT_EQ(EHI_MediaSlotMatchOrAdd("New", "Cyan", 0, 6), 0);
        EXPECT_EQ(EHI_MediaSlotMatch("New", "Cyan", 0, 6), 0);
        // All sixteen used: no room.
        for (u16 s = 0; s < 16; ++s) {
            const char n[] = "Used";
            PRM_KeyElementWriteNoCheck(4701, s, 0, n, 5);
        }
        // No slot matches and none has an empty name, so an existing medium is not replaced to
        // make room.
        EXPECT_EQ(EHI_MediaSlotFindOrAdd("Other", "Grey", 0, &slot), 44306);
    });
}

TEST_F(EhiTest, AccessibilityFollowsTheHeadsCapabilities) {
    // Returns 1 for a hidden key and 0 for one that is shown.
    auto hidden = [](u16 key) {
        u8 h = 9;
        EHIPRM_Accessible(key, &h, 0);
        return h;
    };
    EHI_Core.stroke_in_hdm = 1;
    EHI_Core.fw_195 = 0;
    EHI_Core.image_mode_supported = 0;
    EXPECT_EQ(hidden(404), 1);
    EXPECT_EQ(hidden(4721), 0);
    EXPECT_EQ(hidden(425), 1);
    EXPECT_EQ(hidden(4725), 1);
    EXPECT_EQ(hidden(4713), 1);
    EXPECT_EQ(hidden(401), 0);
    // The three flags flip together, so a key whose answer changes, such as 404, 425 or 4725, is
    // shown to depend on a capability, but not on which one.
    EHI_Core.stroke_in_hdm = 0;
    EHI_Core.fw_195 = 1;
    EHI_Core.image_mode_supported = 1;
    EXPECT_EQ(hidden(404), 0);
    EXPECT_EQ(hidden(4722), 1);
    EXPECT_EQ(hidden(425), 0);
    EXPECT_EQ(hidden(4725), 0);
    EXPECT_EQ(hidden(419), 1);
}

TEST_F(EhiTest, OnlineChecks) {
    EHI_Core.mode = EHI_MODE_SIMULATE;
    EHI_Core.state = EHI_STATE_SIMULATE;
    // A simulated head does not count as online.
    EXPECT_EQ(EHI_OnlineCheck(), EHI_ERR_NEEDS_ONLINE);
    Online();
    EHI_Core.type = 2;
    EXPECT_EQ(EHI_OnlineCheck(), 0);
    // Type 2 is online but fails the check for the other head family and passes the next one.
    EXPECT_EQ(EHI_OnlineCorvid1Check(), EHI_ERR_NEEDS_CORVID1);
    EXPECT_EQ(EHI_OnlineObxCorvid2Check(), 0);
    EHI_Core.protocol = 5;
    EXPECT_EQ(EHI_OnlineProtocol0Check(), EHI_ERR_NEEDS_PROTOCOL0);
    EHI_Core.state = EHI_STATE_DISABLE;
    EXPECT_EQ(EHI_OnlineCheck(), 0);  // abort code 0
}

TEST_F(EhiTest, FullLoadReadsEveryBlockAndStoresEveryValue) {
    head_.memory = true;
    // Slot 3's stroke width (copy 4, offset 104) as the head keeps it.
    u8* w = head_.At(2, 0, 4, 104, 2);
    w[0] = 0x20;
    w[1] = 0x01;  // 288
    u8* t = head_.At(0, 1, 1, 94, 2);
    t[0] = 3;
    const char* name = "Film";
    // Each character has a two-byte word of its own, with the letter in the first byte: 'F' at
    // offset 0, 'i' at 2. Copy 2 is element 1 in the store.
    for (int i = 0; i < 4; ++i) head_.At(2, 0, 2, 2 * i, 2)[0] = static_cast<u8>(name[i]);
    Online();
    Open();
    Run([] { ASSERT_EQ(EHIPRM_LoadStart(OnStatus, nullptr, 9), 0); });
    // Only one load can run at a time. The refused second start does not disturb the first, which
    // completes with status 0.
    Run([] { EXPECT_EQ(EHIPRM_LoadStart(OnStatus, nullptr, 9), EHI_ERR_LOAD_BUSY); });
    ASSERT_TRUE(KRN_RunUntil([] { return !g_done.statuses.empty(); }, 5000));
    EXPECT_EQ(g_done.statuses[0], 0);
    // The loader's own count has to agree with the reads the fake served. There are more values
    // than reads, 646 against 217, because one block read can supply several parameters. Both
    // numbers are tied to the parameter table.
    EXPECT_EQ(EHIPRM_LoadReadsGet(), 217u);
    EXPECT_EQ(head_.memory_reads, 217);
    EXPECT_EQ(EHIPRM_StoredValuesGet(), 646u);
    EXPECT_TRUE(console_.Seen("BlockLoad time = "));
    Run([] {
        u16 v = 0;
        ASSERT_EQ(PRM_KeyRead(4721, 3, 0, &v), 0);
        EXPECT_EQ(v, 288);
        ASSERT_EQ(PRM_KeyRead(481, 0, 0, &v), 0);
        EXPECT_EQ(v, 3);
        char text[32] = {};
        ASSERT_EQ(PRM_KeyRead(4701, 1, 0, text), 0);
        EXPECT_STREQ(text, "Film");
    });
}

TEST_F(EhiTest, LoadOfOneGroupReadsOnlyItsRows) {
    head_.memory = true;
    Online();
    Open();
    Run([] { ASSERT_EQ(EHIPRM_LoadStart(OnStatus, nullptr, 8), 0); });
    ASSERT_TRUE(KRN_RunUntil([] { return !g_done.statuses.empty(); }, 2000));
    EXPECT_EQ(g_done.statuses[0], 0);
    // Group 8 alone costs 16 reads, against the 217 of the full load above.
    EXPECT_EQ(head_.memory_reads, 16);
}

TEST_F(EhiTest, WritingASlotParameterWritesThenStores) {
    head_.memory = true;
    Online();
    Open();
    Run([] {
        const u16 v = 104;
        ASSERT_EQ(EHIPRM_HeadWrite(4721, &v, 2, 3, 0, PRM_CALLBACK_NO_CONTEXT), 0);
    });
    KRN_ClockStep(10);
    ASSERT_EQ(head_.writes.size(), 2u);
    // Element 3 is sent as copy 4. The first 104 is the offset and the last two bytes are the
    // value, which happens to be 104 as well.
    EXPECT_EQ(head_.writes[0], (Bytes{2, 0, 4, 0, 104, 0, 104}));
    // The store request names only the block, with no copy or offset.
    EXPECT_EQ(head_.writes[1], (Bytes{2, 0}));
    // A name: twenty 2-byte words, then one store.
    head_.writes.clear();
    Run([] { ASSERT_EQ(EHIPRM_HeadWrite(4701, "Film", 5, 0, 0, PRM_CALLBACK_NO_CONTEXT), 0); });
    // Protocol 0 has one request out at a time, so the 21 requests of a name need more ticks than
    // the two of a single value.
    KRN_ClockStep(60);
    ASSERT_EQ(head_.writes.size(), 21u);
    EXPECT_EQ(head_.writes[0], (Bytes{2, 0, 1, 0, 0, 0, 'F'}));
    // The twentieth word lies at offset 19 * 2 = 38 and is zero. The whole field is written, not
    // just the four letters, so no tail of a longer earlier name remains.
    EXPECT_EQ(head_.writes[19], (Bytes{2, 0, 1, 0, 38, 0, 0}));
    // The load reads back what was written.
    g_done = Done{};
    Run([] { ASSERT_EQ(EHIPRM_LoadStart(OnStatus, nullptr, 2), 0); });
    ASSERT_TRUE(KRN_RunUntil([] { return !g_done.statuses.empty(); }, 3000));
    Run([] {
        u16 v = 0;
        ASSERT_EQ(PRM_KeyRead(4721, 3, 0, &v), 0);
        EXPECT_EQ(v, 104);
        char text[32] = {};
        ASSERT_EQ(PRM_KeyRead(4701, 0, 0, text), 0);
        EXPECT_STREQ(text, "Film");
    });
}

}  // namespace
