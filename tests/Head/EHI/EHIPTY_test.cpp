// The real path: the fake head on a pseudo-terminal attached as the far end
// of board UART 50, on the virtual clock (the bridge holds time while bytes
// move): frames with acknowledgements and repeats, an error-text query, a
// parameter load and a write; parameters typed with 'prm' against a head
// that refuses them; media selections and stroke parameters of an old head.
#include "Head/EHI/EHIPRMTAB.h"
#include "Head/HEADBOOT.h"
#include "Head/YEH/YEH.h"
#include "support/FAKEHEADPTY.h"


namespace {

using fakehead::Bytes;

std::vector<u16> g_status;
int g_breaks = 0;
std::vector<u32> g_values;
void OnStatus(u16 status, void*) { g_status.push_back(status); }
void OnParam(u16 status, void*, u32, void*, u32) { g_status.push_back(status); }
void OnU32(u16 status, void*, u32 v) {
    g_status.push_back(status);
    g_values.push_back(v);
}

class PtyTest : public HeadTest {
  protected:
    void SetUp() override {
        HeadTest::SetUp();
        g_status.clear();
        g_values.clear();
        g_breaks = 0;
        URTSIM_FarEndDetach(kHeadPort);
        HeadDetach();
        pty_ = std::make_unique<fakehead::PtyHead>(&head_);
        ASSERT_EQ(URTSIM_FarEndDeviceAttach(kHeadPort, pty_->Path().c_str()), 0);
        ASSERT_EQ(URTSIM_FarEndPeerCountsSet(
                      kHeadPort,
                      [](void* pty, u64* taken, u64* written) {
                          static_cast<fakehead::PtyHead*>(pty)->Counts(taken, written);
                      },
                      pty_.get()),
                  0);
        static const ERR_ErrorListEntry api[] = {{44300, "Error Code [%05u] %s", ERR_CLASS_FATAL}, {0, nullptr, 0}};
        ERR_ErrorListAdd(113, "YEH", api);
        EHI_Core.type = 2;
        EHI_Core.mode = EHI_MODE_BINARY;
        EHI_Core.state = EHI_STATE_ONLINE;
        Run([] {
            ASSERT_EQ(EHITRAN_PortOpen(kHeadPort, 115200, 0, 1, [] { ++g_breaks; }, nullptr, EHIUNS0_UnsolicitedReceive,
                                       EHIRSP0_ResponseCheck),
                      0);
        });
    }
    void TearDown() override {
        Run([] { EHITRAN_PortClose(kHeadPort, 0, 1); });
        URTSIM_FarEndDetach(kHeadPort);
        pty_.reset();
        HeadTest::TearDown();
    }
    std::unique_ptr<fakehead::PtyHead> pty_;
    void Type(const std::string& line, const char* end = "*** Command") {
        console_.Fresh();
        const std::string typed = line + "\r";
        KRN_ConsoleInject(typed.c_str(), static_cast<u32>(typed.size()));
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen(end); }, 4000)) << line << "\n" << console_.Text();
        KRN_ClockStep(5);  // anything printed after the end would show now
    }
    // Value writes (0x44) the head was sent: {copy, offset, value bytes}.
    std::vector<Bytes> Writes() {
        std::vector<Bytes> out;
        for (const auto& f : head_.Frames())
            if (f.channel == 0 && f.data.size() >= 2 && f.data[0] == 0 && f.data[1] == 0x44)
                out.push_back(Bytes(f.data.begin() + 4, f.data.end()));
        return out;
    }
    size_t Stores() {
        size_t n = 0;
        for (const auto& f : head_.Frames())
            if (f.channel == 0 && f.data.size() >= 2 && f.data[0] == 0 && f.data[1] == 0x45) ++n;
        return n;
    }
    template <typename T>
    T Stored(u16 key, u16 copy) {
        T v{};
        Run([&] { ASSERT_EQ(PRM_KeyRead(key, copy, 0, &v), 0); });
        return v;
    }
};

TEST_F(PtyTest, AnswersRepeatsErrorTextLoadAndWrite) {
    head_.memory = true;
    // An answer sent twice with the same bit: delivered once.
    head_.rows.push_back({{0x00, 0x26}, {0x40, 0x00, 0x01, 0x23}, 0, fakehead::kRepeatBit});
    head_.rows.push_back({{0x00, 0x23}, {0x40, 77}});
    Bytes text = {0x40, 0x00, 0x00, 77, 'h', 'o', 't', 0};
    head_.rows.push_back({{0x00, 0x70, 0x00, 77}, text});
    Run([] { ASSERT_EQ(EHIAP0_Send(0x26, nullptr, reinterpret_cast<void*>(OnU32), EHIAP0_ParseWord), 0); });
    ASSERT_TRUE(KRN_RunUntil([] { return g_status.size() >= 1; }, 200));
    EXPECT_EQ(g_status[0], 0);
    EXPECT_EQ(g_values[0], 0x123u);
    KRN_ClockStep(5);
    EXPECT_EQ(Stats(0).counter[DTL_STAT_RX_MISSED_ACKS], 1u);
    EXPECT_EQ(Stats(0).counter[DTL_STAT_RX_PACKETS], 1u);

    Run([] { ASSERT_EQ(EHIAP0_Send(0x23, nullptr, reinterpret_cast<void*>(OnStatus), EHIAP0_ParseStatus), 0); });
    ASSERT_TRUE(KRN_RunUntil([] { return g_status.size() >= 2; }, 400));
    u16 code = g_status[1];
    EXPECT_TRUE(ERR_ParamErrorResolve(&code, nullptr));
    EXPECT_EQ(code, EHI_ERR_CODE_TEXT);

    // Slot 3's stroke width is written, stored, and a load of group 2 reads it back.
    Run([] {
        const u16 v = 300;
        ASSERT_EQ(EHIPRM_HeadWrite(4721, &v, 2, 2, 0, PRM_CALLBACK_NO_CONTEXT), 0);
    });
    KRN_ClockStep(20);
    ASSERT_EQ(head_.writes.size(), 2u);
    EXPECT_EQ(head_.writes[0], (Bytes{2, 0, 3, 0, 104, 0x01, 0x2C}));
    Run([] {
        const u16 zero = 0;
        PRM_KeyElementWriteNoCheck(4721, 2, 0, &zero, 2);
        ASSERT_EQ(EHIPRM_LoadStart(OnStatus, nullptr, 2), 0);
    });
    ASSERT_TRUE(KRN_RunUntil([] { return g_status.size() >= 3; }, 20000));
    EXPECT_EQ(g_status[2], 0);
    Run([] {
        u16 v = 0;
        ASSERT_EQ(PRM_KeyRead(4721, 2, 0, &v), 0);
        EXPECT_EQ(v, 300);
    });
    EXPECT_EQ(head_.checksum_errors, 0);
    EXPECT_EQ(Stats(0).counter[DTL_STAT_TX_FAILED], 0u);

    // A head that resets answers with a break, marked on the line.
    head_.rows.push_back({{0x00, 0x20}, {}, 0, fakehead::kBreak});
    Run([] { ASSERT_EQ(EHIAP0_SendU8(0x20, 3, nullptr, nullptr, EHIAP0_ParseStatus), 0); });
    ASSERT_TRUE(KRN_RunUntil([] { return g_breaks > 0; }, 200));
    EXPECT_EQ(g_breaks, 1);
}

// A default the head refuses leaves the store as it was and ends the command
// with the head's code; taken, it ends once the head has stored it.
TEST_F(PtyTest, PrmDefaultEndsWithTheHeadsAnswer) {
    head_.default_answer = {0x40, 0x00};
    EHI_Core.type = 1;  // its refusals carry no text to fetch
    Type("prm head lvbias 7", "*** Command Complete");
    ASSERT_EQ(Stored<u16>(406, 0), 7);
    head_.write_refusal = 2;
    Type("prm head lvbias default");
    EXPECT_TRUE(console_.Seen("*** Command Failed: 44802")) << console_.Text();
    EXPECT_FALSE(console_.Seen("*** Command Complete")) << console_.Text();
    EXPECT_TRUE(console_.Seen("'head lvbias' not taken by its device: kept at 7")) << console_.Text();
    EXPECT_EQ(Stored<u16>(406, 0), 7);
    ASSERT_EQ(Writes().size(), 2u);
    EXPECT_EQ(Writes()[1], (Bytes{1, 0, 14, 0, 0}));  // the default went out and was refused

    head_.write_refusal = 0;
    const size_t stores = Stores();
    Type("prm head lvbias default");
    EXPECT_TRUE(console_.Seen("*** Command Complete")) << console_.Text();
    EXPECT_EQ(Stored<u16>(406, 0), 0);
    EXPECT_EQ(Writes().size(), 3u);
    EXPECT_EQ(Stores(), stores + 1);
}

// "all value" sends every copy it changed; the copies the head refuses keep
// their value and are named.
TEST_F(PtyTest, PrmAllValueWritesEveryCopyToTheHead) {
    head_.default_answer = {0x40, 0x00};
    EHI_Core.type = 1;  // its refusals carry no text to fetch
    Type("prm hdm imode all value 1", "*** Command Complete");
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 16u);
    for (u16 c = 0; c < 16; ++c) {
        EXPECT_EQ(writes[c], (Bytes{static_cast<u8>(c + 1), 0, 112, 0, 1})) << c;
        EXPECT_EQ(Stored<u16>(4725, c), 1) << c;
    }
    EXPECT_EQ(Stores(), 16u);

    head_.write_refusal = 2;
    Type("prm hdm imode all value 2");
    EXPECT_TRUE(console_.Seen("*** Command Failed: 44802")) << console_.Text();
    EXPECT_FALSE(console_.Seen("*** Command Complete")) << console_.Text();
    EXPECT_EQ(Writes().size(), 32u);
    for (u16 c = 0; c < 16; ++c) {
        EXPECT_EQ(Stored<u16>(4725, c), 1) << c;
        const std::string named = "'hdm[" + std::to_string(c + 1) + "] imode' not taken by its device: kept at 1";
        EXPECT_TRUE(console_.Seen(named.c_str())) << named << console_.Text();
    }
}

// An old head: a selection repeated on the current slot keeps the media, its
// image mode included.
TEST_F(PtyTest, RepeatedSlotSelectionKeepsTheMedia) {
    head_.default_answer = {0x40, 0x00};
    EHI_Core.type = 1;
    EHI_Core.image_mode_supported = 1;
    Run([] {
        ASSERT_EQ(PRM_KeyElementWriteNoCheck(4701, 2, 0, "PlateA", 7), 0);
        ASSERT_EQ(PRM_KeyElementWriteNoCheck(4702, 2, 0, "blue", 5), 0);
        const u16 mode = 2;
        ASSERT_EQ(PRM_KeyElementWriteNoCheck(4725, 2, 0, &mode, 2), 0);
    });
    for (size_t i = 0; i < 2; ++i) {
        Run([] { ASSERT_EQ(YEH_MediaSlotSet(2, "PlateA/blue/2", nullptr, OnStatus), 0); });
        ASSERT_TRUE(KRN_RunUntil([i] { return g_status.size() > i; }, 400));
        EXPECT_EQ(g_status[i], 0);
        EHI_CurrentMedia m{};
        EHI_CurrentMediaGet(&m);
        EXPECT_EQ(m.slot, 2) << i;
        EXPECT_STREQ(m.name, "PlateA") << i;
        EXPECT_STREQ(m.colour, "blue") << i;
        EXPECT_EQ(m.image_mode, 2) << i;
    }
    size_t selects = 0;
    for (const auto& f : head_.Frames())
        if (f.channel == 0 && f.data.size() >= 2 && f.data[0] == 0 && f.data[1] == 0x50) ++selects;
    EXPECT_EQ(selects, 1u);  // the repeat is the shortcut
}

// An old head's stroke width lives in the store: a value the store refuses is
// the answer and the emulation keeps the one it had.
TEST_F(PtyTest, OldHeadStrokeWidthTheStoreRefusesIsTheAnswer) {
    head_.default_answer = {0x40, 0x00};
    EHI_Core.type = 1;
    EHI_Core.stroke_in_hdm = 0;  // firmware before stroke parameters per media
    Run([] {
        ASSERT_EQ(YEH_ParameterWrite(0, 200, 2, nullptr, OnStatus), 0);
    });
    ASSERT_TRUE(KRN_RunUntil([] { return g_status.size() >= 1; }, 400));
    EXPECT_EQ(g_status[0], 0);
    EXPECT_EQ(Stored<u16>(404, 0), 200);
    u16 answer = 0;
    Run([&] { answer = YEH_ParameterWrite(0, 500, 2, nullptr, OnStatus); });  // above 240
    u16 code = answer;
    ERR_ParamErrorResolve(&code, nullptr);
    EXPECT_EQ(code, 34013);
    EXPECT_EQ(Stored<u16>(404, 0), 200);
    static u16 width = 0;
    Run([] { ASSERT_EQ(YEH_ParameterRead(0, &width, 2, nullptr, nullptr), 0); });
    KRN_ClockStep(5);
    EXPECT_EQ(width, 200);
}

// A newer head that does not know id 34 (Focus Learn): the answer is 1 only
// for focus mode 0 of the current slot.
TEST_F(PtyTest, FocusLearnFallbackFollowsTheSlotsFocusMode) {
    head_.default_answer = {0x40, 0x00};
    static u16 value = 0xFFFF;
    for (const u16 fmode : {u16{4}, u16{0}}) {
        Run([fmode] {
            ASSERT_EQ(PRM_KeyElementWriteNoCheck(4705, 0, 0, &fmode, 2), 0);
        });
        head_.rows.push_back({{0x00, 0x79}, {0x40, 77}});
        head_.rows.push_back({{0x00, 0x70, 0x00, 77}, {0x40, 0x00, 0x00, 77, 'n', 'o', 0}});
        g_status.clear();
        Run([] { ASSERT_EQ(YEH_ParameterRead(34, &value, 2, nullptr, OnParam), 0); });
        ASSERT_TRUE(KRN_RunUntil([] { return !g_status.empty(); }, 400));
        EXPECT_EQ(g_status[0], 0) << fmode;
        EXPECT_EQ(value, fmode == 0 ? 1 : 0) << fmode;
    }
}

}  // namespace
