// Bring-up of a real protocol-0 head: the fake head on board UART 50 answers
// the version, memory probes, capability and the parameter load.
#include "Head/EHI/EHICORE.h"
#include "Head/HEADBOOT.h"
#include "support/CODEFORMS.h"

namespace {

using fakehead::Bytes;

// Fixture that brings the head core from Disable to a settled link against the fake head.
// HeadReports scripts the answers, writes the negotiation settings, enters Binary and plays the
// head's reset; Settled then runs the clock until bring-up ends. Rows for other requests must be
// added before HeadReports, because it already starts the link.
class BringUpTest : public HeadTest {
  protected:
    // Firmware major.minor the fake head reports; head type 3 in its memory.
    void HeadReports(u8 major, u8 minor, u32 baud_setting = 9600, u8 protocol_setting = 0) {
        head_.memory = true;
        head_.At(0, 1, 1, 94, 2)[0] = 3;
        head_.rows.push_back({{0x00, 0x21}, {0x40, 0x00, major, minor, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
        head_.rows.push_back({{0x00, 0x84}, {0x40, 0x00}});
        Run([baud_setting, protocol_setting] {
            const u32 baud = baud_setting;        // 9600: no baud negotiation
            const u8 protocol = protocol_setting;  // 0: no protocol negotiation
            ASSERT_EQ(PRM_KeyWrite(EHI_KEY_BAUD, &baud, 4), 0);
            ASSERT_EQ(PRM_KeyWrite(EHI_KEY_PROTOCOL, &protocol, 1), 0);
            YEH_CommunicationPort(kHeadPort);
            ASSERT_EQ(YEH_HeadMode(YEH_MODE_BINARY, 255), 0);
        });
        KRN_ClockStep(2);
        ASSERT_EQ(EHI_Core.state, EHI_STATE_OFFLINE);
        // The marked bytes FF 00 00 stand for a line break, not three data bytes. The core has to
        // be Offline when it arrives, because a break on an online link counts as an unexpected
        // reset.
        Inject({0xFF, 0x00, 0x00});  // the head's reset break
        ASSERT_EQ(EHI_Core.state, EHI_STATE_INITIALIZE);
        Inject(head_.Unsolicited({0xC0, 0x01, 0x00, 0x00}));  // its own initialisation is complete
    }
    // True means only that bring-up ended, in Online or Failure, within 20000 ticks. Callers still
    // have to check which state it was.
    bool Settled() {
        return KRN_RunUntil([] { return EHI_Core.state == EHI_STATE_ONLINE || EHI_Core.state == EHI_STATE_FAILURE; },
                            20000);
    }
};

TEST_F(BringUpTest, Protocol0HeadComesOnlineWithItsParameterLoad) {
    HeadReports(1, 95);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(EHI_Core.state, EHI_STATE_ONLINE);
    EXPECT_EQ(EHI_Core.type, 3u);
    EXPECT_EQ(EHI_Core.protocol, 0);
    // The count is exact, so an extra probe or a skipped block of the load fails here even if the
    // head comes online.
    EXPECT_EQ(head_.memory_reads, 2 + 217);  // probe, type, then the whole load
    const std::string out = console_.Text();
    for (const char* line : {"The exposure head is starting to initialize\n", "Exposure head type 3 is supported\n",
                             "Stroke parameters in HDM\n", "Baud rate negotiation is disabled\n",
                             "Application protocol negotiation is disabled\n",
                             "Host initialization is complete, the NVS parameters have been loaded\n",
                             "The exposure head is online\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
}

TEST_F(BringUpTest, FirmwareFloorIs180) {
    struct Row {
        u8 major, minor;
        u32 state;
        u8 fw_195;
    };
    // 1.79 is the last version refused and 1.80 the first accepted. 1.94 is accepted too but must
    // still leave fw_195 at 0.
    const Row rows[] = {{1, 79, EHI_STATE_FAILURE, 1}, {1, 80, EHI_STATE_ONLINE, 0}, {1, 94, EHI_STATE_ONLINE, 0}};
    for (const Row& r : rows) {
        // HeadReports appends its rows, so without a reset the previous version answer would still
        // stand ahead of the new one.
        head_.Reset();
        // Preset to 1 so that the expected 0 can only come from bring-up clearing it. The failing
        // row's value is not compared.
        EHI_Core.fw_195 = 1;
        Run([] {
            if (EHI_Core.port == 0xFFFFFFFFu) YEH_CommunicationPort(kHeadPort);
            YEH_HeadMode(YEH_MODE_DISABLE, 255);
        });
        KRN_ClockStep(2);
        HeadReports(r.major, r.minor);
        ASSERT_TRUE(Settled()) << int(r.minor);
        EXPECT_EQ(EHI_Core.state, r.state) << int(r.minor);
        if (r.state == EHI_STATE_ONLINE) {
            EXPECT_EQ(EHI_Core.fw_195, r.fw_195) << int(r.minor);
        }
    }
    // The console text spans all three rows, so the code reported for 1.79 is still found after
    // the later successes.
    EXPECT_TRUE(NamesCode(console_.Text(), 44539)) << console_.Text();
}

TEST_F(BringUpTest, BreakWhileOnlineFailsTheLinkWith44514) {
    HeadReports(1, 95);
    ASSERT_TRUE(Settled());
    ASSERT_EQ(EHI_Core.state, EHI_STATE_ONLINE);
    Inject({0xFF, 0x00, 0x00});
    KRN_ClockStep(5);
    EXPECT_EQ(EHI_Core.state, EHI_STATE_FAILURE);
    EXPECT_NE(console_.Text().find("The exposure head has unexpectedly reset\n"), std::string::npos);
    EXPECT_TRUE(NamesCode(console_.Text(), 44514)) << console_.Text();
    // Operations are refused while failed.
    EXPECT_EQ(EHI_HeadStateCheck(), EHI_ERR_FAILED);
}

}  // namespace

namespace {

// Shared by every request made with OnStatus, which ignores its context, so it must be cleared
// before each request whose callbacks are counted.
std::vector<u16> g_statuses;
void OnStatus(u16 status, void*) { g_statuses.push_back(status); }

// A status is a refusal or a later callback, never both.
TEST_F(BringUpTest, RefusalOrCallbackNeverBoth) {
    HeadReports(1, 95);
    ASSERT_TRUE(Settled());
    g_statuses.clear();
    Run([] { EXPECT_EQ(YEH_IgnoreDataFaults(nullptr, OnStatus), 0); });
    KRN_ClockStep(5);
    EXPECT_EQ(g_statuses, (std::vector<u16>{0}));  // protocol 0 answers it without a request
    const size_t frames = head_.frames.size();
    // Overwritten directly, without negotiation: the link stays online, so the request gets past
    // the state check and is refused for its protocol alone.
    EHI_Core.protocol = 4;  // a protocol-1 head below version 5
    g_statuses.clear();
    Run([] { EXPECT_EQ(YEH_FocusMode(YEH_FOCUS_STARTUP_SEQ4, nullptr, OnStatus), YEH_ERR_NOT_SUPPORTED_BY_HEAD); });
    // Long enough for a wrongly queued callback or frame to show up before both are checked.
    KRN_ClockStep(50);
    EXPECT_TRUE(g_statuses.empty());
    EXPECT_EQ(head_.frames.size(), frames);  // nothing sent
    EHI_Core.protocol = 0;
}

}  // namespace

namespace {

// Reads four bytes, high byte first, with no bounds check, so the caller must ensure at + 3 is
// inside the data. Bytes 00 01 C2 00 give 115200.
u32 Be32(const std::vector<u8>& d, size_t at) {
    return (u32(d[at]) << 24) | (u32(d[at + 1]) << 16) | (u32(d[at + 2]) << 8) | d[at + 3];
}

// One negotiation: the head's replies in order, the rates the host must command in order, and the
// resulting baud and console line. A nonzero offer is a refusal that names another rate.
struct BaudCase {
    u32 setting;
    std::vector<u32> offers;  // 0: accept what is commanded
    std::vector<u32> commanded;
    u32 baud_after;
    const char* text;
};

TEST_F(BringUpTest, BaudNegotiation) {
    // In the first case the host commands 115200, is offered 57600, commands that and has it
    // accepted. In the second the offer is 9600, so no second command follows and the link stays
    // at 9600. 9601 differs from 9600 just enough to turn negotiation on.
    const BaudCase cases[] = {
        {115200, {57600, 0}, {115200, 57600}, 57600, "The host commanded 115200 baud, the exposure head responded 57600 baud\n"},
        {115200, {9600}, {115200}, 9600, "Could not negotiate baud rate\n"},
        {9601, {0}, {9601}, 9601, "A baud rate of 9601 has been negotiated\n"},
        {9600, {}, {}, 9600, "Baud rate negotiation is disabled\n"},
    };
    for (const BaudCase& c : cases) {
        head_.Reset();
        Run([] {
            if (EHI_Core.port == 0xFFFFFFFFu) YEH_CommunicationPort(kHeadPort);
            YEH_HeadMode(YEH_MODE_DISABLE, 255);
        });
        KRN_ClockStep(2);
        for (u32 offer : c.offers) {
            // An acceptance echoes the last rate the host is expected to command; a refusal
            // carries status 120 and the head's own rate.
            const u32 rate = offer != 0 ? offer : c.commanded.back();
            const u8 status = offer != 0 ? 120 : 0;
            head_.rows.push_back({{0x00, 0x71}, {0x40, status, u8(rate >> 24), u8(rate >> 16), u8(rate >> 8), u8(rate)}});
        }
        head_.rows.push_back({{0x00, 0x72}, {0x40, 0x00}});
        // Drops the earlier cases' output, so the text searched for below must come from this
        // case.
        console_.Fresh();
        HeadReports(1, 95, c.setting, 0);
        // Also keeps back() away from the empty offers of the 9600 case, where it would be
        // undefined.
        if (c.baud_after != 9600 || c.setting != 9600) {
            if (c.offers.back() == 0) {
                // The head breaks only after accepting a rate, so the refused 9600 case skips
                // this. Waiting for the step keeps the break from arriving before the answer has
                // been handled.
                ASSERT_TRUE(KRN_RunUntil([] { return EHI_Core.init_step == 8; }, 2000)) << c.setting;
                Inject({0xFF, 0x00, 0x00});  // the head switches after its answer
            }
        }
        ASSERT_TRUE(Settled()) << c.setting;
        EXPECT_EQ(EHI_Core.state, EHI_STATE_ONLINE) << c.setting;
        EXPECT_EQ(EHI_Core.baud, c.baud_after) << c.setting;
        std::vector<u32> commanded;
        // The size test guarantees bytes 2 to 5 for Be32. Collecting each commanded rate also
        // exposes a repeated or missing command.
        for (const fakehead::Frame& f : head_.frames)
            if (f.channel == 0 && f.data.size() >= 6 && f.data[0] == 0x00 && f.data[1] == 0x71) commanded.push_back(Be32(f.data, 2));
        EXPECT_EQ(commanded, c.commanded) << c.setting;
        EXPECT_NE(console_.Fresh().find(c.text), std::string::npos) << c.text;
    }
}

struct ProtocolCase {
    u8 offered;
    u16 protocol;
    u16 upgrade;
};

TEST_F(BringUpTest, ProtocolNegotiation) {
    // An offer of 12 is capped at 9 and sets 44307, while 9 matches and sets nothing. 5 is taken
    // as it is but sets 44308, and 0 leaves the link on protocol 0 with the same code.
    const ProtocolCase cases[] = {{12, 9, 44307}, {9, 9, 0}, {5, 5, 44308}, {0, 0, 44308}};
    for (const ProtocolCase& c : cases) {
        head_.Reset();
        Run([] {
            if (EHI_Core.port == 0xFFFFFFFFu) YEH_CommunicationPort(kHeadPort);
            YEH_HeadMode(YEH_MODE_DISABLE, 255);
        });
        KRN_ClockStep(2);
        head_.rows.push_back({{0x00, 0x80, 0xFF, 0xFF}, {0x40, 123, 0x00, c.offered}});
        // The request includes the expected protocol, so this row answers only a host that chose
        // it: after an offer of 12 it must ask for 9.
        head_.rows.push_back({{0x00, 0x80, 0x00, u8(c.protocol)}, {0x40, 0x00, 0x00, u8(c.protocol)}});
        head_.rows.push_back({{0x00, 0xC0}, {0x00, 0x00, 0xFF, 0xFF}});  // protocol-1 host initialisation
        HeadReports(1, 95, 9600, 1);
        // With an offer of 0 there is no switch, so no break is played and the fake head goes on
        // speaking protocol 0.
        if (c.offered != 0) {
            ASSERT_TRUE(KRN_RunUntil([] { return EHI_Core.init_step == 14; }, 2000)) << int(c.offered);
            head_.protocol1 = true;  // from its break on, the head speaks protocol 1
            Inject({0xFF, 0x00, 0x00});
        }
        ASSERT_TRUE(Settled()) << int(c.offered);
        EXPECT_EQ(EHI_Core.state, EHI_STATE_ONLINE) << int(c.offered);
        EXPECT_EQ(EHI_Core.protocol, c.protocol) << int(c.offered);
        EXPECT_EQ(EHI_Core.upgrade, c.upgrade) << int(c.offered);
    }
    // The console is not emptied between cases, so both lines are looked for in the output of all
    // four together.
    EXPECT_NE(console_.Text().find("An application protocol of 9 has been negotiated\n"), std::string::npos);
    EXPECT_NE(console_.Text().find("Application protocol negotiation has failed\n"), std::string::npos);
}

}  // namespace
