// Request layouts by code and id, answer layouts by parser and length, and
// protocol 1's status words, error-text query, head information and
// unsolicited messages.
#include <cstring>

#include "Head/HEADBOOT.h"

namespace {

using fakehead::Bytes;

std::vector<u16> g_status;
std::vector<std::vector<u32>> g_fields;
EHI_HeadInfo g_info;
void OnStatus(u16 status, void*) { g_status.push_back(status); }
// Copies the n values out of the callback's array, so the checks do not depend on how long the
// parser keeps it.
void OnFields(u16 status, void*, const u32* f, u16 n) {
    g_status.push_back(status);
    g_fields.emplace_back(f, f + n);
}
void OnInfo(u16 status, void*, const EHI_HeadInfo* info) {
    g_status.push_back(status);
    g_info = *info;
}

// Offers two ways into the protocol code. Requests go through an opened port and are read back
// from the fake head with LastRequest; answers and unsolicited messages are built by hand and
// given straight to the parser or receiver, with no open port needed.
class ProtoTest : public HeadTest {
  protected:
    void SetUp() override {
        HeadTest::SetUp();
        g_status.clear();
        g_fields.clear();
        g_info = EHI_HeadInfo{};
    }
    // Type and protocol are stored in EHI_Core before the port opens, because the answer parsers
    // choose layouts by them. The unsolicited receiver and the response check must belong to the
    // same protocol, so both follow the one argument.
    void Open(u16 protocol, u32 type) {
        EHI_Core.type = type;
        EHI_Core.protocol = protocol;
        Run([protocol] {
            ASSERT_EQ(EHITRAN_PortOpen(kHeadPort, 115200, protocol, 1, nullptr, nullptr,
                                       protocol == 0 ? EHIUNS0_UnsolicitedReceive : EHIAP1_UnsolicitedReceive,
                                       protocol == 0 ? EHIRSP0_ResponseCheck : EHIRSP1_ResponseCheck),
                      0);
        });
    }
    // Data of the last request frame the head took.
    Bytes LastRequest() {
        // Searches from the newest frame back and skips those without data. If there is none, the
        // result is empty, so a caller that indexes into it must know that a request was sent.
        const auto frames = head_.Frames();
        for (auto it = frames.rbegin(); it != frames.rend(); ++it)
            if (!it->data.empty()) return it->data;
        return {};
    }
    // Hands a crafted answer to a parser.
    void Parse(EHI_Parser parser, const Bytes& answer, void* callback) {
        // The parser gets status 0, so an error seen by the callback was found by the parser
        // itself. The packet is still owned here and is released after the parser returns.
        Run([&] {
            EHI_HeadPacket* p = nullptr;
            EHI_PacketAlloc(&p);
            MSG_DataSetup(p, static_cast<u16>(answer.size()), answer.data());
            parser(0, p, nullptr, callback);
            MSG_Release(p);
        });
    }
    // Calls the protocol 1 receiver directly and releases the packet afterwards, so the receiver
    // must not release it.
    void Unsolicited1(const Bytes& data) {
        Run([&] {
            EHI_HeadPacket* p = nullptr;
            EHI_PacketAlloc(&p);
            MSG_DataSetup(p, static_cast<u16>(data.size()), data.data());
            EHIAP1_UnsolicitedReceive(p);
            MSG_Release(p);
        });
        KRN_ClockStep(1);
    }
};

TEST_F(ProtoTest, ProtocolZeroRequestsByCode) {
    // Gives the head an answer for requests without a scripted one, so that the transaction
    // finishes and the next case can be sent.
    head_.default_answer = {0x40, 0x00};
    Open(0, 1);
    struct Case {
        std::function<u16()> send;
        Bytes wire;
    };
    // Numbers go out most significant byte first: 1500 becomes 0x05 0xDC and 170000 becomes 0x00
    // 0x02 0x98 0x10. Some arguments set the layout and are not sent themselves: ParameterWrite(7,
    // 2, 9) sends 7 and 9 as two bytes each. Correction requests gain a constant 2 after the slot
    // values, and plot setup and media slot end in zero padding.
    const Case cases[] = {
        {[] { return EHIAP0_SendU8(0x20, 3, nullptr, nullptr, EHIAP0_ParseStatus); }, {0x00, 0x20, 3}},
        {[] { return EHIAP0_WriteLaserMode(1, 1500, nullptr, nullptr); }, {0x00, 0x29, 1, 0x05, 0xDC}},
        {[] { return EHIAP0_FocusMode(4, 150, 0x01020304, 0x0A0B0C0D, nullptr, nullptr); },
         {0x00, 0x2B, 4, 0, 150, 1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D}},
        {[] { return EHIAP0_CorrectionWriteBySlot(3, 7, 0x1234, nullptr, nullptr); }, {0x00, 0x3D, 3, 7, 2, 0x12, 0x34}},
        {[] { return EHIAP0_StrokeCal(1000, 170000, nullptr, nullptr); },
         {0x00, 0x40, 0, 0, 0, 0x03, 0xE8, 0, 0x02, 0x98, 0x10}},
        {[] { return EHIAP0_MemoryRead(2, 0, 4, 12, 96, nullptr, nullptr); }, {0x00, 0x43, 2, 0, 4, 12, 0, 96}},
        {[] { return EHIAP0_MemoryWrite(2, 0, 4, 104, 4, 0xDEADBEEF, nullptr, nullptr); },
         {0x00, 0x44, 2, 0, 4, 0, 104, 0xDE, 0xAD, 0xBE, 0xEF}},
        {[] { return EHIAP0_Store(2, 0, nullptr, nullptr); }, {0x00, 0x45, 2, 0}},
        {[] { return EHIAP0_PlotSetup(1, 0, 2, 0, 3, 500, nullptr, nullptr); },
         {0x00, 0x49, 1, 0, 2, 0, 3, 0x01, 0xF4, 0}},
        {[] { return EHIAP0_MediaSlotSelect(5, 300, 40, 50, nullptr, nullptr); },
         {0x00, 0x50, 5, 0x01, 0x2C, 0, 40, 0, 50, 0, 0, 0, 0, 0}},
        {[] { return EHIAP0_Debug(4, 0x100, 0x20, nullptr, nullptr); },
         {0x00, 0x61, 4, 0, 0, 1, 0, 0, 0, 0, 0x20}},
        {[] { return EHIAP0_BaudRate(115200, nullptr, nullptr); }, {0x00, 0x71, 0, 1, 0xC2, 0}},
        {[] { return EHIAP0_ParameterWrite(7, 2, 9, nullptr, nullptr); }, {0x00, 0x78, 0, 7, 0, 9}},
        {[] { return EHIAP0_ParameterRead(7, 4, nullptr, nullptr); }, {0x00, 0x79, 0, 7, 0, 4}},
        {[] { return EHIAP0_CorrectionReadBySlot(2, 9, nullptr, nullptr); }, {0x00, 0x83, 2, 9, 2}},
        {[] { return EHIAP0_SendU16(0x80, 0xFFFF, nullptr, nullptr, EHIAP0_ParseWord); }, {0x00, 0x80, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        Run([&] { ASSERT_EQ(c.send(), 0); });
        // The steps let the request reach the head and be answered; without them LastRequest could
        // still return the previous case's frame.
        KRN_ClockStep(4);
        EXPECT_EQ(LastRequest(), c.wire) << std::hex << int(c.wire[1]);
    }
    // A size of 3 is refused by the call itself, while the size 4 in the table is accepted.
    Run([] { EXPECT_EQ(EHIAP0_ParameterRead(7, 3, nullptr, nullptr), EHI_ERR_PARAMETER); });
}

TEST_F(ProtoTest, ProtocolOneRequestsById) {
    head_.default_answer = {0x00, 0x00, 0x00, 0x00};
    head_.protocol1 = true;
    Open(1, 4);
    struct Case {
        std::function<u16()> send;
        Bytes wire;  // after the transaction number
    };
    // 17 bits need two 16-bit words, so both entries are sent. With a count of 0 the request ends
    // after the count and neither word goes out.
    const u16 bits[2] = {0xAAAA, 0x8000};
    // A request starts with its id in two bytes. Text is sent with its terminating NUL, and the
    // size 4 given to ParameterWrite decides the width of the value without appearing on the wire.
    const Case cases[] = {
        {[] { return EHIAP1_SendU16(16, 0, nullptr, nullptr, EHIAP1_ParseStatus); }, {0, 16, 0, 0}},
        {[] { return EHIAP1_Send(18, nullptr, nullptr, EHIAP1_ParseHeadInfo); }, {0, 18}},
        {[] { return EHIAP1_Shutter(1, 0, nullptr, nullptr); }, {0, 80, 0, 1, 0, 0}},
        {[&] { return EHIAP1_RegistrationMode(1, 17, bits, nullptr, nullptr); }, {0, 45, 1, 17, 0xAA, 0xAA, 0x80, 0x00}},
        {[&] { return EHIAP1_RegistrationMode(1, 0, bits, nullptr, nullptr); }, {0, 45, 1, 0}},
        {[] { return EHIAP1_FocusRamp(1, 2, 3, 4, nullptr, nullptr); },
         {0, 48, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4}},
        {[] { return EHIAP1_ParameterWrite(5, 4, 0x01020304, nullptr, nullptr); }, {0, 128, 0, 5, 1, 2, 3, 4}},
        {[] { return EHIAP1_SendText(113, "Film/Blue/", nullptr, nullptr, EHIAP1_ParseStatus); },
         {0, 113, 'F', 'i', 'l', 'm', '/', 'B', 'l', 'u', 'e', '/', 0}},
        {[] { return EHIAP1_SendU8(208, 2, nullptr, nullptr, EHIAP1_ParseStatus); }, {0, 208, 2}},
    };
    for (const Case& c : cases) {
        Run([&] { ASSERT_EQ(c.send(), 0); });
        KRN_ClockStep(4);
        Bytes got = LastRequest();
        // The erase below needs at least four bytes; a shorter request must stop the test here.
        ASSERT_GE(got.size(), 4u);
        // Bytes 2 and 3 hold the transaction number, which differs from request to request, so
        // they are cut out before the comparison.
        got.erase(got.begin() + 2, got.begin() + 4);
        EXPECT_EQ(got, c.wire) << c.wire[1];
    }
    Run([] {
        EXPECT_EQ(EHIAP1_SendText(113, "x", nullptr, nullptr, EHIAP1_ParseStatus), EHI_ERR_PARAMETER);
        // 129 bytes after the four bytes of id and transaction number would make 133, one more
        // than the 132 a link frame can carry.
        u8 raw[129] = {};
        EXPECT_EQ(EHIAP1_RedirectText(raw, 129, nullptr, nullptr), EHI_ERR_PARAMETER);
    });
}

TEST_F(ProtoTest, PlotConfigPadsWithZerosAndRefusesLongLabels) {
    head_.default_answer = {0x00, 0x00, 0x00, 0x00};
    head_.protocol1 = true;
    Open(1, 4);
    Run([] {
        // Leave 0x55 in the buffers the next packet may reuse.
        EHI_HeadPacket* p = nullptr;
        EHI_PacketAlloc(&p);
        // Fills all 132 bytes so that a label area left uncleared by PlotConfig would show up as
        // 0x55 in the frame.
        for (u32 i = 0; i < 132; ++i) EHI_PacketBytePut(p, i, 0x55);
        MSG_Release(p);
        ASSERT_EQ(EHIAP1_PlotConfig(1, 2, 3, "Job 7", nullptr, nullptr), 0);
    });
    KRN_ClockStep(4);
    const Bytes got = LastRequest();
    // The frame has its full length even for a short label. The label starts at byte 10, after
    // four bytes of id and transaction number and six for the three numbers; "Job 7" fills bytes
    // 10 to 14, so zeros are due from 15 on.
    ASSERT_EQ(got.size(), 132u);
    EXPECT_EQ(got[10], 'J');
    for (size_t i = 15; i < got.size(); ++i) EXPECT_EQ(got[i], 0) << i;
    // From byte 10 to the end of the 132-byte frame there are 122 bytes, which fit 121 characters
    // and the NUL. A label of 122 characters leaves no room for the terminator.
    const std::string longest(121, 'x'), too_long(122, 'x');
    Run([&] {
        EXPECT_EQ(EHIAP1_PlotConfig(1, 2, 3, longest.c_str(), nullptr, nullptr), 0);
        EXPECT_EQ(EHIAP1_PlotConfig(1, 2, 3, too_long.c_str(), nullptr, nullptr), EHI_ERR_PARAMETER);
    });
}

TEST_F(ProtoTest, AnswerLayoutsByParserAndLength) {
    struct Case {
        EHI_Parser parser;
        Bytes answer;
        u16 status;
        std::vector<u32> fields;
    };
    // The length selects the layout: a head position of 7 bytes gives three values and a 0, one of
    // 9 bytes gives four, and 8 bytes is an error. On a length error the callback still gets a
    // complete field list, all zeros except for a leading 1 in the head position.
    const Case cases[] = {
        {EHIAP0_ParseGeneralStatus, {0x40, 0, 1, 2, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9}, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {EHIAP0_ParseGeneralStatus, {0x40, 0, 1, 2, 3}, EHI_ERR_PACKET_LENGTH, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {EHIAP0_ParseHeadPosition, {0x40, 0, 1, 0, 2, 0, 3}, 0, {1, 2, 3, 0}},
        {EHIAP0_ParseHeadPosition, {0x40, 0, 1, 0, 2, 0, 3, 0}, EHI_ERR_PACKET_LENGTH, {1, 0, 0, 0}},
        {EHIAP0_ParseHeadPosition, {0x40, 0, 0, 0, 2, 0, 3, 0, 4}, 0, {0, 2, 3, 4}},
        {EHIAP0_ParseEdgeInfo, {0x40, 0, 1, 0, 2, 0, 0, 0, 3}, 0, {1, 2, 3}},
        {EHIAP0_ParseLaserInfo, {0x40, 0, 0, 1, 0, 2, 0, 0, 0, 3, 0, 4, 5, 6}, 0, {1, 2, 3, 4, 5, 6}},
        {EHIAP0_ParseStatistic, {0x40, 0, 9, 0, 0, 1, 0}, 0, {9, 256}},
        {EHIAP0_ParseLensSample, {0x40, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 4, 0, 5}, 0, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        g_status.clear();
        g_fields.clear();
        // The callback travels as void*, so the compiler cannot check it; its signature must be
        // the one this parser calls.
        Parse(c.parser, c.answer, reinterpret_cast<void*>(OnFields));
        ASSERT_EQ(g_status.size(), 1u);
        EXPECT_EQ(g_status[0], c.status) << c.answer.size();
        EXPECT_EQ(g_fields[0], c.fields) << c.answer.size();
    }
    // A memory block of 6 bytes: one u32 and one u16, most significant first.
    std::vector<u32> memory;
    // The callback must be a plain function pointer and so cannot capture; the lambda reaches the
    // local vector through this static pointer.
    static std::vector<u32>* s_memory = &memory;
    // Here n counts bytes, not fields: 6 bytes round up to (6 + 3) / 4 = 2 words. The short last
    // word is right-aligned, giving 0x0506 rather than 0x05060000.
    Parse(EHIAP0_ParseMemory, {0x40, 0, 1, 2, 3, 4, 5, 6}, reinterpret_cast<void*>(+[](u16, void*, const u32* v, u16 n) {
              s_memory->assign(v, v + (n + 3) / 4 + ((n % 4) ? 0 : 0));
          }));
    ASSERT_GE(memory.size(), 2u);
    EXPECT_EQ(memory[0], 0x01020304u);
    EXPECT_EQ(memory[1], 0x0506u);
}

TEST_F(ProtoTest, ProtocolOneAnswerLayouts) {
    struct Case {
        EHI_Parser parser;
        u16 protocol;
        u32 type;
        Bytes payload;
        u16 status;
        std::vector<u32> fields;
    };
    // The same parser reads different layouts by version: under protocol 4 the second 16-bit
    // value, 2, lands in the third field, while protocol 5 has a 32-bit 2 followed by a 16-bit 3.
    // The environment answer depends on head type: type 3 reads one 32-bit value, 0x1000 = 4096,
    // and type 4 accepts an empty payload as eight zeros.
    const Case cases[] = {
        {EHIAP1_ParseEdgeInfo, 9, 4, {1, 0, 2}, 0, {1, 2, 0}},
        {EHIAP1_ParseEdgeInfo, 9, 4, {1, 0, 2, 0, 0}, EHI_ERR_PACKET_LENGTH, {0, 0, 0}},
        {EHIAP1_ParseEdgeInfo, 9, 4, {1, 0, 2, 0, 0, 0, 3}, 0, {1, 2, 3}},
        {EHIAP1_ParseTestDataState, 4, 4, {0, 1, 0, 2, 0, 0, 0, 0}, 0, {1, 0, 2}},
        {EHIAP1_ParseTestDataState, 5, 4, {0, 1, 0, 0, 0, 2, 0, 3}, 0, {1, 2, 3}},
        {EHIAP1_ParseHeadPosition, 9, 4, {0, 0, 0, 2}, EHI_ERR_PACKET_LENGTH, {1, 0, 0, 0}},
        {EHIAP1_ParseLaserInfo, 9, 4, {0, 1, 0, 0, 0, 2, 0, 0, 0, 3}, 0, {1, 2, 3}},
        {EHIAP1_ParseEnvironment, 9, 3, {0, 0, 0x10, 0}, 0, {4096, 0, 0, 0, 0, 0, 0, 0}},
        {EHIAP1_ParseEnvironment, 9, 4, {}, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Must be set before Parse, since the parser reads version and type from EHI_Core and not
        // from the answer.
        EHI_Core.protocol = c.protocol;
        EHI_Core.type = c.type;
        g_status.clear();
        g_fields.clear();
        // Four leading bytes, status word 0 and transaction number 1, precede the payload in a
        // protocol 1 answer.
        Bytes answer = {0, 0, 0, 1};
        answer.insert(answer.end(), c.payload.begin(), c.payload.end());
        Parse(c.parser, answer, reinterpret_cast<void*>(OnFields));
        ASSERT_EQ(g_status.size(), 1u);
        EXPECT_EQ(g_status[0], c.status) << c.payload.size();
        EXPECT_EQ(g_fields[0], c.fields) << c.payload.size();
    }
}

TEST_F(ProtoTest, HeadInformationAnswers) {
    // Protocol 0 (0x7F): a 9-character serial number and a model.
    Parse(EHIAP0_ParseHeadInfo, {0x40, 0, 3, 3, 0, 1, 0, 97, 0, 1, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 0, 0, 1},
          reinterpret_cast<void*>(OnInfo));
    // g_status is not cleared between the answers in this test, so back() is the result of the
    // latest Parse.
    EXPECT_EQ(g_status.back(), 0);
    EXPECT_EQ(g_info.head_type, 3u);
    EXPECT_EQ(g_info.minor, 97);
    EXPECT_STREQ(g_info.serial, "ABCDEFGHI");
    EXPECT_EQ(g_info.model, 1u);
    // Ten characters: no NUL within ten bytes.
    Parse(EHIAP0_ParseHeadInfo, {0x40, 0, 3, 3, 0, 1, 0, 97, 0, 1, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 0},
          reinterpret_cast<void*>(OnInfo));
    EXPECT_EQ(g_status.back(), EHI_ERR_PACKET_LENGTH);

    // Protocol 1 (id 18), version 9: extended values by head type.
    EHI_Core.protocol = 9;
    // Byte 5 is the low byte of the head type, which the variants below overwrite to choose the
    // extended layout.
    Bytes base = {0, 0, 0, 1, 0, 3, 0, 1, 0, 2, 0, 0, 'S', 'N', '1', 0, 0, 0};
    Bytes type4 = base;
    type4[5] = 4;
    // Type 4 takes five 16-bit values after the base. Removing a single byte, as short4 does,
    // makes the whole answer a length error.
    for (u8 v : {1, 2, 3, 4, 5}) {
        type4.push_back(0);
        type4.push_back(v);
    }
    Parse(EHIAP1_ParseHeadInfo, type4, reinterpret_cast<void*>(OnInfo));
    EXPECT_EQ(g_status.back(), 0);
    EXPECT_EQ(g_info.head_type, 4u);
    EXPECT_EQ(g_info.extended, 1);
    EXPECT_EQ(g_info.value_count, 5u);
    EXPECT_EQ(g_info.values[4], 5u);
    Bytes short4 = type4;
    short4.pop_back();
    Parse(EHIAP1_ParseHeadInfo, short4, reinterpret_cast<void*>(OnInfo));
    EXPECT_EQ(g_status.back(), EHI_ERR_PACKET_LENGTH);
    Bytes type3 = base;
    type3[5] = 3;
    // For type 3 the extension mixes widths: a 16-bit 7, the single bytes 'b' and 'c', then 16-bit
    // values starting with 8. That is why 'b' is values[1] and 8 is values[3].
    for (int b : {0, 7, int('b'), int('c'), 0, 8, 0, 1, 0, 1}) type3.push_back(static_cast<u8>(b));
    Parse(EHIAP1_ParseHeadInfo, type3, reinterpret_cast<void*>(OnInfo));
    EXPECT_EQ(g_status.back(), 0);
    EXPECT_EQ(g_info.values[1], static_cast<u32>('b'));
    EXPECT_EQ(g_info.values[3], 8u);
    Bytes type7 = base;
    type7[5] = 7;
    Parse(EHIAP1_ParseHeadInfo, type7, reinterpret_cast<void*>(OnInfo));
    EXPECT_EQ(g_status.back(), EHI_ERR_HEAD_UNSUPPORTED);
}

TEST_F(ProtoTest, ProtocolOneStatusWordsByHeadType) {
    struct Case {
        u32 type;
        u16 word;
        u16 expected;  // 0: the error text is asked for
    };
    // A status word has a meaning per head type: 5634 is a busy focus on type 4, but on type 3 it
    // has no mapping and the driver asks the head for its text.
    const Case cases[] = {{4, 5634, EHI_ERR_FOCUS_BUSY}, {3, 3537, EHI_ERR_WRITE_LASER_BUSY},
                          {2, 4919, EHI_ERR_BAUD_UNSUPPORTED}, {254, 5, EHI_ERR_TEXT_TYPE_UNKNOWN},
                          {3, 5634, 0}};
    for (const Case& c : cases) {
        head_.Reset();
        g_status.clear();
        Bytes answer = {static_cast<u8>(c.word >> 8), static_cast<u8>(c.word), 0, 1};
        // Set again after Reset, together with the scripted rows, so that a case does not inherit
        // the previous one's answers.
        head_.protocol1 = true;
        head_.rows.push_back({{0, 37}, answer});
        // The answer to the text query, id 176, repeats the status word before the text. It is
        // scripted for all cases but needed just where expected is 0.
        head_.rows.push_back({{0, 176}, {0, 0, 0, 2, 0, static_cast<u8>(c.word >> 8), static_cast<u8>(c.word), 't', 0}});
        Open(1, c.type);
        Run([] { ASSERT_EQ(EHIAP1_Send(37, nullptr, reinterpret_cast<void*>(OnStatus), EHIAP1_ParseStatus), 0); });
        // Waits for the callback instead of a fixed number of ticks, because an unmapped word
        // needs a second exchange with the head before the status is delivered.
        ASSERT_TRUE(KRN_RunUntil([] { return !g_status.empty(); }, 200)) << c.type;
        if (c.expected != 0) {
            EXPECT_EQ(g_status[0], c.expected) << c.type << " " << c.word;
        } else {
            EXPECT_EQ(ERR_ParamErrorCodeGet(g_status[0]), EHI_ERR_CODE_TEXT) << c.type;
            EXPECT_EQ(LastRequest()[1], 176);
        }
        // Closes the port so that the next case can open it with another head type.
        Run([] { EHITRAN_PortClose(kHeadPort, 0, 1); });
    }
}

TEST_F(ProtoTest, ProtocolOneUnsolicitedMessages) {
    std::vector<u16> laser, events;
    // The handlers are plain function pointers as well, so they write to the local vectors through
    // static pointers.
    static std::vector<u16>* s_laser = &laser;
    static std::vector<u16>* s_events = &events;
    static int s_started = 0;
    EHI_Core.write_laser_handler = [](u16 e) { s_laser->push_back(e); };
    EHI_Core.redirect_event_handler = [](u16 e) { s_events->push_back(e); };
    EHIAP1_WriteLaserStartHook = [] { ++s_started; };
    Unsolicited1({0, 32, 0, 0, 0, 0});
    EXPECT_EQ(laser, std::vector<u16>{0});
    // Event 0 of id 32 does two things: it reaches the write-laser handler and runs the start
    // hook.
    EXPECT_EQ(s_started, 1);
    Unsolicited1({0, 65, 0, 0, 0, 3});
    EXPECT_TRUE(console_.Seen("An unsolicited packet was invalid, error [44509]\n"));
    Unsolicited1({0, 65, 0, 0, 0, 2});
    // Comparing the whole list also shows that the value 3, refused with error 44509, was not
    // passed to the handler.
    EXPECT_EQ(events, std::vector<u16>{2});
    Unsolicited1({0, 160, 0, 0, 0, 1, 0xFF, 0xFE, 0, 0, 0, 5});
    EXPECT_TRUE(console_.Seen("State=Out-of-Range, Sum=-2, Error=??? microns\n"));
    // In state 4 the error is printed, also signed: the last two bytes 0xFF 0xFB give -5.
    Unsolicited1({0, 160, 0, 0, 0, 4, 0, 3, 0, 0, 0xFF, 0xFB});
    EXPECT_TRUE(console_.Seen("State=Good Range, Sum=3, Error=-5 microns\n"));
    Unsolicited1({0, 99, 0, 0});
    EXPECT_TRUE(console_.Seen("error [44510]"));
    // Two bytes hold just the id, with no transaction number after it; this is reported with a
    // different error from the four-byte message with id 99.
    Unsolicited1({0, 97});
    EXPECT_TRUE(console_.Seen("error [44507]"));
}

}  // namespace
