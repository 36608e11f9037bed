// The head port frames against the fake head on board UART 50: bytes on the
// wire, stuffing and long frames, acknowledgements and sequence bits,
// retransmission and giving up, and the receiver's refusals (checksum,
// repeats, over-long frames, frame restarts, stalls, a full ring).
#include "Head/HEADBOOT.h"

namespace {

using fakehead::Bytes;
using fakehead::Encode;

// The callbacks given to DTL_PortOpen are plain functions with nowhere to keep state, so they
// record into these globals. A pair holds the channel first, then the failure flag or the second
// callback argument.
std::vector<std::pair<u32, u32>> g_tx_events;
std::vector<std::pair<u32, u32>> g_rx_events;
int g_breaks = 0;
void TxEv(u32 ch, u32 failed) { g_tx_events.emplace_back(ch, failed); }
void RxEv(u32 ch, u32 seq) { g_rx_events.emplace_back(ch, seq); }
void BreakEv() { ++g_breaks; }

class DtlTest : public HeadTest {
  protected:
    // The globals outlive a test, so they are cleared before Open registers the callbacks that
    // write to them.
    void SetUp() override {
        HeadTest::SetUp();
        g_tx_events.clear();
        g_rx_events.clear();
        g_breaks = 0;
        head_.wire_check = false;  // frames of any content: the link layer only
        Open(1);
    }
    // A nonzero fresh restarts the sequence bits; 0 carries them over from the previous open. An
    // ASSERT inside the lambda leaves just the lambda, so the clock step still runs after a
    // failure.
    void Open(u8 fresh) {
        Run([fresh] { ASSERT_EQ(DTL_PortOpen(kHeadPort, 115200, fresh, TxEv, RxEv, BreakEv), 0); });
        KRN_ClockStep(1);
    }
    // A message accepted by DTL_PacketSend is not released here: the link layer has taken it over.
    // The default of 3 ticks leaves the fake head time to acknowledge before the caller looks at
    // the results.
    void Send(const Bytes& data, u32 channel = 0, u32 ticks = 3) {
        Run([&] {
            MSG_Message* m = nullptr;
            MSG_Request(&m);
            MSG_DataSetup(m, static_cast<u16>(data.size()), data.data());
            ASSERT_EQ(DTL_PacketSend(m, channel), 0);
        });
        KRN_ClockStep(ticks);
    }
    // Drains the channel until DTL_PacketReceive reports a nonzero result, so a second call
    // without new traffic returns an empty list. The bytes are copied out before MSG_Release gives
    // the message back.
    std::vector<Bytes> Received(u32 channel) {
        std::vector<Bytes> out;
        Run([&] {
            MSG_Message* m = nullptr;
            while (DTL_PacketReceive(&m, channel) == 0) {
                out.emplace_back(m->body.data.data, m->body.data.data + m->body.data.length);
                MSG_Release(m);
            }
        });
        return out;
    }
};

TEST_F(DtlTest, FirstVersionQueryIsByteExactAndAcknowledged) {
    Send({0x00, 0x21});
    const std::vector<u8> wire = Wire();
    ASSERT_GE(wire.size(), 6u);
    // After the start pair 0x10 0x01 comes the header 0x62: length 2 plus 0x60, the sequence and
    // acknowledgement bits. The checksum closes the sum to 0xFF: 0x62 + 0x00 + 0x21 + 0x7C. Bytes
    // after these six are not compared.
    EXPECT_EQ(std::vector<u8>(wire.begin(), wire.begin() + 6), (std::vector<u8>{0x10, 0x01, 0x62, 0x00, 0x21, 0x7C}));
    EXPECT_EQ(Stats(0).counter[DTL_STAT_TX_PACKETS], 1u);
    ASSERT_EQ(g_tx_events.size(), 1u);
    EXPECT_EQ(g_tx_events[0], std::make_pair(0u, 0u));
    // The next frame carries the other sequence bit.
    Send({0x00, 0x23});
    const auto frames = head_.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].sequence, 1);
    EXPECT_EQ(frames[1].sequence, 0);
    // The head's acknowledgements arrived on the same line, but a bare acknowledgement raises no
    // receive event.
    EXPECT_TRUE(g_rx_events.empty());
}

TEST_F(DtlTest, StuffingAndLongFramesRoundTrip) {
    struct Case {
        Bytes data;
        u8 type;
    };
    // 31 bytes is the longest frame of type 1 and 32 the shortest of type 2. With 31 bytes of 0x10
    // the whole payload gets doubled, and d132[5] puts a stuffed byte inside a long frame.
    Bytes d31(31, 0x10), d32(32, 0x55), d132(132, 0xAB);
    d132[5] = 0x10;
    const Case cases[] = {{{0x00, 0x10, 0x10}, 1}, {d31, 1}, {d32, 2}, {d132, 2}};
    for (const Case& c : cases) {
        // Clearing the wire makes wire[1] the type byte of this case's frame. The head's frame
        // list keeps growing, hence back() below.
        WireClear();
        Send(c.data);
        const std::vector<u8> wire = Wire();
        ASSERT_GE(wire.size(), 3u);
        EXPECT_EQ(wire[1], c.type) << c.data.size();
        const auto frames = head_.Frames();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().data, c.data) << c.data.size();
    }
    // Header 0x10 (channel 0, bits clear, 16 bytes) is doubled as well.
    EXPECT_EQ(head_.checksum_errors, 0);
    EXPECT_EQ(Stats(0).counter[DTL_STAT_TX_PACKETS], 4u);
}

TEST_F(DtlTest, HeaderByte0x10IsDoubled) {
    Send({0x00, 0x21});  // our next bit is 0
    Inject(Encode(0, 0, 1, {0x40, 0x00}));  // the head's bit 0 taken: our ack bit is 0
    // The frame must have been taken, or the acknowledgement bit would still be set and the header
    // below would not come out as 0x10.
    ASSERT_EQ(Received(0).size(), 1u);
    WireClear();
    Send(Bytes(16, 0x33));  // channel 0, bits 0, 16 bytes: header 0x10
    const std::vector<u8> wire = Wire();
    ASSERT_GE(wire.size(), 4u);
    EXPECT_EQ(std::vector<u8>(wire.begin(), wire.begin() + 4), (std::vector<u8>{0x10, 0x01, 0x10, 0x10}));
    EXPECT_EQ(head_.Frames().back().data, Bytes(16, 0x33));
    EXPECT_EQ(head_.checksum_errors, 0);
}

TEST_F(DtlTest, ReceiverRefusesWhatIsNotAGoodNewFrame) {
    // First data frame from the head carries sequence bit 0 and acks our 0.
    Inject(Encode(1, 0, 0, {0xC0, 0x02, 'h', 'i'}));
    EXPECT_EQ(Received(1).size(), 1u);
    EXPECT_EQ(Stats(1).counter[DTL_STAT_RX_PACKETS], 1u);
    // The same bit again: a repeat, acknowledged but not delivered.
    Inject(Encode(1, 0, 0, {0xC0, 0x02, 'h', 'i'}));
    EXPECT_TRUE(Received(1).empty());
    EXPECT_EQ(Stats(1).counter[DTL_STAT_RX_MISSED_ACKS], 1u);
    // Bad checksum.
    Inject(Encode(1, 1, 0, {0x01}, true));
    // The damaged frame carried bit 1 but does not advance the expected bit: the frame with {0x07}
    // further down also carries bit 1 and is still accepted as new.
    EXPECT_EQ(Stats(1).counter[DTL_STAT_RX_CSUM_INVALID], 1u);
    EXPECT_TRUE(Received(1).empty());
    // DLE 01 in the middle abandons the frame: the new one is taken.
    Bytes cut = Encode(1, 1, 0, {0x01, 0x02, 0x03});
    // Four bytes remain: the start pair, the header and the first data byte 0x01. The receiver is
    // therefore in the middle of the data when the next start pair arrives.
    cut.resize(4);
    Bytes next = Encode(1, 1, 0, {0x07});
    cut.insert(cut.end(), next.begin(), next.end());
    Inject(cut);
    auto got = Received(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], Bytes({0x07}));
    // 133 bytes are dropped without a counter; 132 are taken.
    Inject(Encode(1, 0, 0, Bytes(133, 0x22)));
    // The dropped frame leaves the expected bit alone too, so the 132-byte frame can use bit 0
    // again without counting as a repeat.
    EXPECT_TRUE(Received(1).empty());
    Inject(Encode(1, 0, 0, Bytes(132, 0x22)));
    got = Received(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 132u);
    const DTL_ChannelStatistics s = Stats(1);
    EXPECT_EQ(s.counter[DTL_STAT_RX_CSUM_INVALID], 1u);
    // The three are "hi", {0x07} and the 132-byte frame; repeats and refused frames are not
    // counted as received.
    EXPECT_EQ(s.counter[DTL_STAT_RX_PACKETS], 3u);
    EXPECT_TRUE(g_rx_events.size() >= 3u);
    // The accepted frames carried bits 0, 1 and 0, yet the second callback argument is expected to
    // be 0 throughout, so it does not mirror the frame's sequence bit.
    for (const auto& e : g_rx_events) EXPECT_EQ(e.second, 0u);
}

TEST_F(DtlTest, UnfinishedFrameTimesOutOnBothChannels) {
    Bytes part = Encode(0, 0, 0, {0x40, 0x00, 0x01});
    // Cuts the frame after the start pair, the header and one data byte, so the receiver waits for
    // bytes that do not come.
    part.resize(4);
    Inject(part, 1);
    EXPECT_EQ(DTL_RxStateGet(), 4u);
    KRN_ClockStep(41);
    EXPECT_EQ(DTL_RxStateGet(), 0u);
    // The header named channel 0, but a stalled frame is counted on both channels.
    EXPECT_EQ(Stats(0).counter[DTL_STAT_RX_TIMEOUTS], 1u);
    EXPECT_EQ(Stats(1).counter[DTL_STAT_RX_TIMEOUTS], 1u);
}

TEST_F(DtlTest, FullRingCountsBuffersFull) {
    // Seven frames in one interrupt: the HISR runs only after the byte
    // handler has filled the ring.
    Bytes burst;
    for (int i = 0; i < 7; ++i) {
        // The sequence bit alternates with i, so the frames are not repeats of each other. The
        // expected count of 1 belongs to a burst of seven; a different ring depth needs a
        // different burst.
        const Bytes f = Encode(1, i & 1, 0, {});
        burst.insert(burst.end(), f.begin(), f.end());
    }
    Inject(burst);
    EXPECT_EQ(Stats(1).counter[DTL_STAT_RX_BUFFERS_FULL], 1u);
}

TEST_F(DtlTest, UnacknowledgedFrameRepeatsThreeTimesThenFails) {
    head_.acknowledge = false;
    Send({0x00, 0x21}, 0, 1);
    KRN_ClockStep(60);
    const DTL_ChannelStatistics s = Stats(0);
    // One first transmission and three repeats give the four frames seen by the head. When the
    // last repeat also goes unanswered, it counts as a failure, not as a fourth timeout, and the
    // send callback reports channel 0 with flag 1.
    EXPECT_EQ(s.counter[DTL_STAT_TX_TIMEOUT], 3u);
    EXPECT_EQ(s.counter[DTL_STAT_TX_FAILED], 1u);
    EXPECT_EQ(head_.Frames().size(), 4u);
    ASSERT_FALSE(g_tx_events.empty());
    EXPECT_EQ(g_tx_events.back(), std::make_pair(0u, 1u));
}

TEST_F(DtlTest, ReopenWithoutFreshKeepsSequenceBits) {
    Send({0x00, 0x21});
    // The first frame used bit 1, so the next one is due 0. A reopen that reset the bits would
    // send 1 again, which the check on frames[1] would catch.
    Open(0);
    Send({0x00, 0x22});
    Open(1);
    Send({0x00, 0x23});
    const auto frames = head_.Frames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0].sequence, 1);
    EXPECT_EQ(frames[1].sequence, 0);
    EXPECT_EQ(frames[2].sequence, 1);
}

TEST_F(DtlTest, BreakReachesTheHandler) {
    Inject({0xFF, 0x00, 0x00});
    EXPECT_EQ(g_breaks, 1);
}

TEST_F(DtlTest, SendRefusals) {
    Run([] {
        MSG_Message* m = nullptr;
        MSG_Request(&m);
        MSG_DataSetup(m, static_cast<u16>(0), nullptr);
        // A refused message stays with the caller, which is why m can be offered again after the
        // port is closed and must be released here at the end.
        EXPECT_EQ(DTL_PacketSend(m, 2), DTL_ERR_CHANNEL);
        MSG_Message* c = nullptr;
        MSG_Request(&c);
        MSG_CmdSetup(c, 1, 0, 0, 0);
        EXPECT_EQ(DTL_PacketSend(c, 0), DTL_ERR_NOT_HEAD_MESSAGE);
        MSG_Release(c);
        DTL_PortClose(kHeadPort, 1);
        EXPECT_EQ(DTL_PacketSend(m, 0), DTL_ERR_NOT_OPEN);
        MSG_Release(m);
    });
}

TEST_F(DtlTest, DiagCommandPrintsTheBlock) {
    Send({0x00, 0x21});
    console_.Fresh();
    KRN_ConsoleInject("access expert\r", 14);
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command Complete"); }, 100));
    // The first command's completion text has to be cleared, or the wait after "dtl diag" would
    // match it and end before the statistics are printed.
    console_.Fresh();
    KRN_ConsoleInject("dtl diag\r", 9);
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command Complete"); }, 100));
    const std::string out = console_.Text();
    // The match covers line breaks and column padding as well as values; TxPackets is 1 because of
    // the single Send above.
    EXPECT_NE(out.find("RxState = 0\nTxState = 0\n\nDTL Channel 0 statistics:\nTxPackets     = 1\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("RxTimeouts    = 0\n\nRxBuffersFull = 0\nDTL Channel 1 statistics:\n"), std::string::npos);
}

}  // namespace
