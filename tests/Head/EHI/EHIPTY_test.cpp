// The real path: the fake head on a pseudo-terminal attached as the far end
// of board UART 50, on the virtual clock (the bridge holds time while bytes
// move): frames with acknowledgements and repeats, an error-text query, a
// parameter load and a write.
#include "Head/EHI/EHIPRMTAB.h"
#include "Head/HEADBOOT.h"
#include "support/FAKEHEADPTY.h"


namespace {

using fakehead::Bytes;

std::vector<u16> g_status;
int g_breaks = 0;
std::vector<u32> g_values;
void OnStatus(u16 status, void*) { g_status.push_back(status); }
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
        g_head = nullptr;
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

}  // namespace
