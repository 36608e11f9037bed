// The DF1 link on a simulated board UART, against a peer written here from
// the wire format alone (its own bitwise CRC): frame bytes and checks, DLE
// escaping, acknowledgement, NAK and ENQ handling, retries and giving up, the
// receive buffer's size boundary, the queue, and two links talking to each
// other over a null modem.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Board/DF1/DF1.h"
#include "Board/TARNX/TARNX.h"
#include "Board/URT/URT.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/MSG/MSG.h"
#include "Core/NUC/NUC.h"
#include "Platform/Kernel/KRNPORT.h"
#include "support/CONSOLECAPTURE.h"
#include "support/TEMPDIR.h"

namespace {

using Bytes = std::vector<u8>;
constexpr u32 kPort = 50;
constexpr u8 DLE = 0x10, STX = 0x02, ETX = 0x03, ENQ = 0x05, ACK = 0x06, NAK = 0x15;

// KRN_Boot runs this as its boot callback from SetUp, and first_free goes straight on to
// NUC_Initialize before any other subsystem is set up.
void BootInit(void* first_free) {
    NUC_Initialize(first_free);
    TARNX_EarlyInitialize();
    TARNXMBOX_Initialize();
    ERR_Initialize();
    URT_Initialize();
    MSG_Initialize();
    MON_Initialize("Apr 17 2006", "10:08:26");
    MOP_Initialize();
    DF1_Initialize();
    MOP_LateInitialize();
}

// Works low bit first: each byte is XORed into the low half, then eight right shifts fold in
// 0x8408 whenever a 1 drops out. The start value is 0xFFFF and nothing is inverted at the end, so
// a single 0x03 gives 0x3D1C.
u16 Crc(const Bytes& data) {
    u16 crc = 0xFFFF;
    for (u8 b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<u16>((crc >> 1) ^ 0x8408) : static_cast<u16>(crc >> 1);
    }
    return crc;
}

// Builds a complete frame from unescaped data. Both kinds of check are computed before DLE
// doubling, so the extra DLEs do not count. With corrupt set, the lowest bit of the check flips
// while the framing stays intact, so a receiver finds the end of the frame and fails it on the
// check alone.
Bytes Frame(const Bytes& data, bool bcc = false, bool corrupt = false) {
    Bytes out = {DLE, STX};
    u8 sum = 0;
    for (u8 b : data) {
        out.push_back(b);
        if (b == DLE) out.push_back(DLE);
        sum = static_cast<u8>(sum + b);
    }
    out.push_back(DLE);
    out.push_back(ETX);
    if (bcc) {
        // The block check is the two's complement of the data sum and leaves out ETX: 1+2+3 = 6
        // gives 0xFA. The sum wraps at eight bits, so FF 01 gives 0.
        out.push_back(static_cast<u8>(-sum ^ (corrupt ? 1 : 0)));
    } else {
        // Unlike the block check, the CRC covers the closing ETX but not the DLE before it. Even
        // an empty frame therefore has a CRC over one byte. It goes out high byte first.
        Bytes checked = data;
        checked.push_back(ETX);
        const u16 crc = static_cast<u16>(Crc(checked) ^ (corrupt ? 1 : 0));
        out.push_back(static_cast<u8>(crc >> 8));
        out.push_back(static_cast<u8>(crc & 0xFF));
    }
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string Hex(const Bytes& bytes) {
    std::string out;
    char b[4];
    for (u8 c : bytes) {
        std::snprintf(b, sizeof b, "%02x ", c);
        out += b;
    }
    return out;
}

// The far end: records the wire and answers frames and enquiries by script,
// at once (while the firmware's characters are still on the line).
enum Reply { kNone, kAck, kNak };
// The parser finds where frames and enquiries end but does not verify the check bytes, so its
// answer depends on the script alone. States: 0 idle, 1 after a DLE outside a frame, 2 in the
// data, 3 after a DLE in the data, 4 counting check bytes. The lock covers the record and the
// parser, which the sink writes and the test reads.
struct Peer {
    std::mutex lock;
    Bytes wire;
    std::deque<Reply> frame_answers;  // one per frame; kNone when empty
    std::deque<Reply> enq_answers;
    bool bcc = false;
    // Parser.
    int state = 0;
    Bytes data;
    u32 check_left = 0;

    // Runs inside Feed with the lock held. The mutex is not recursive, so the injection must not
    // lead back into Feed on the same thread.
    void Answer(Reply a) {
        if (a == kNone) return;
        const u8 reply[2] = {DLE, a == kAck ? ACK : NAK};
        URTSIM_Inject(kPort, reply, 2);
    }
    // State is kept between calls, so a frame may arrive in pieces of any size. Every byte is
    // recorded first, including the link's own DLE ACK and DLE NAK, which the parser passes over
    // without answering.
    void Feed(const u8* bytes, u32 count) {
        std::lock_guard<std::mutex> guard(lock);
        for (u32 i = 0; i < count; ++i) {
            const u8 c = bytes[i];
            wire.push_back(c);
            switch (state) {
                case 0: state = c == DLE ? 1 : 0; break;
                case 1:
                    // Set first, so that a DLE followed by anything but STX or ENQ drops back to
                    // idle.
                    state = 0;
                    if (c == STX) {
                        state = 2;
                        data.clear();
                    } else if (c == ENQ) {
                        Reply a = kNone;
                        if (!enq_answers.empty()) {
                            a = enq_answers.front();
                            enq_answers.pop_front();
                        }
                        Answer(a);
                    }
                    break;
                // A DLE is held back here because its meaning depends on the next byte: a second
                // DLE is one data byte 0x10, anything else ends the data.
                case 2: state = c == DLE ? 3 : 2; if (c != DLE) data.push_back(c); break;
                case 3:
                    if (c == DLE) {
                        data.push_back(DLE);
                        state = 2;
                    } else {
                        state = 4;
                        // Check bytes are counted, not interpreted, because a check byte may
                        // itself be 0x10. This count has to match the link's mode, or the answer
                        // goes out at the wrong byte.
                        check_left = bcc ? 1 : 2;
                    }
                    break;
                case 4:
                    if (--check_left == 0) {
                        state = 0;
                        Reply a = kNone;
                        // One script entry is used up per frame, and a kNone entry uses its turn
                        // too: {kNone, kAck} ignores the first frame and acknowledges the second.
                        if (!frame_answers.empty()) {
                            a = frame_answers.front();
                            frame_answers.pop_front();
                        }
                        Answer(a);
                    }
                    break;
            }
        }
    }
    Bytes Wire() {
        std::lock_guard<std::mutex> guard(lock);
        return wire;
    }
    // Empties the record but leaves the parser state, the scripted answers and the check mode as
    // they were.
    void Clear() {
        std::lock_guard<std::mutex> guard(lock);
        wire.clear();
    }
};
Peer g_peer;
void PeerSink(u32, const u8* bytes, u32 count, void*) { g_peer.Feed(bytes, count); }

// One end under test together with what its callbacks reported. With release false, Received
// leaves the receive buffer held and the test must release it itself.
struct Link {
    DF1_Handle handle{};
    std::vector<Bytes> received;
    std::vector<u16> done;
    bool release = true;
};
Link g_links[2];

// The callbacks get just the handle, so the link is found by the handle's address. Any handle
// other than the first is taken to be the second link's, so a third link would need a change here.
Link* LinkOf(DF1_Handle* h) { return h == &g_links[0].handle ? &g_links[0] : &g_links[1]; }
void Received(const u8* data, u16 length, DF1_Handle* h) {
    Link* l = LinkOf(h);
    // The data is copied before the release, since afterwards the next frame may be taken into the
    // buffer.
    l->received.emplace_back(data, data + length);
    if (l->release) DF1_ReceiveRelease(h);
}
void Done(DF1_Handle* h, u16 status) { LinkOf(h)->done.push_back(status); }

class Df1Test : public ::testing::Test {
  protected:
    void SetUp() override {
        KRN_Boot(0, nullptr, BootInit, KRN_CLOCK_VIRTUAL);
        KRN_ClockStep(2);
        // The sink is in place before the link opens, so the peer sees the line from the start;
        // the record is cleared last so that tests begin with an empty one.
        URTSIM_FarEndHookSet(kPort, PeerSink, nullptr);
        Run([] { DF1_HandleOpen(kPort, 57600, Received, Done, &g_links[0].handle); });
        KRN_ClockStep(1);
        g_peer.Clear();
    }
    // Tests capture locals by reference and read them afterwards, so they rely on the body having
    // finished when this returns.
    void Run(const std::function<void()>& body) { KRN_RunAsTask(body); }
    // Bytes arriving from the peer's side; waits until the link has answered.
    void Inject(const Bytes& bytes, u32 ticks = 2) {
        URTSIM_Inject(kPort, bytes.data(), static_cast<u32>(bytes.size()));
        KRN_ClockStep(ticks);
    }
    // The count is the total number of completions since done was last cleared, not the number of
    // new ones. Callers either pass a running count or clear the list first.
    bool WaitDone(u32 count, u32 ticks = 200) {
        return KRN_RunUntil([count] { return g_links[0].done.size() >= count; }, ticks);
    }
    // DF1_CountersGet takes no handle: the counters are shared by all links, so a test with two
    // links sees their sum.
    static u32 Counter(u32 which) {
        u32 c[DF1_CNT_COUNT];
        DF1_CountersGet(c);
        return c[which];
    }
    TempDir dir_;
    ConsoleCapture console_;
};

TEST_F(Df1Test, ChecksAndAckTimeOuts) {
    u16 crc = 0xFFFF;
    for (char c : std::string("123456789")) crc = DF1_CrcStep(crc, static_cast<u8>(c));
    EXPECT_EQ(0x6F91, crc);
    // Both ends are limited: 50 baud waits no longer than 110, and 1000000 baud no shorter than
    // 115200, which stays at 3 ticks.
    const struct {
        u32 baud;
        u16 runs;
    } cases[] = {{9600, 23}, {19200, 12}, {115200, 3}, {57600, 4}, {110, 1942}, {50, 1942}, {1000000, 3}};
    for (const auto& c : cases) EXPECT_EQ(c.runs, DF1_AckTimeoutTicks(c.baud)) << c.baud;
    EXPECT_EQ(DF1_FAILED, DF1_CheckModeSet(&g_links[0].handle, 2));
}

TEST_F(Df1Test, FramesOnTheWire) {
    // Expected bytes are written out rather than built with Frame, so the helper's own rules are
    // not assumed. In the sixth case 10+10+03 is 0x23, whose complement is DD, and each 0x10 in
    // the data appears twice.
    const struct {
        Bytes data;
        bool bcc;
        const char* wire;
    } cases[] = {
        {{}, false, "10 02 10 03 3d 1c "},
        {{1, 2, 3}, false, "10 02 01 02 03 10 03 b2 d1 "},
        {{0x10}, false, "10 02 10 10 10 03 57 b2 "},
        {{'A'}, false, "10 02 41 10 03 9d 9d "},
        {{1, 2, 3}, true, "10 02 01 02 03 10 03 fa "},
        {{0x10, 0x10, 0x03}, true, "10 02 10 10 10 10 03 10 03 dd "},
        {{0xFF, 0x01}, true, "10 02 ff 01 10 03 00 "},
    };
    u32 n = 0;
    for (const auto& c : cases) {
        g_peer.Clear();
        g_peer.bcc = c.bcc;
        // Queued before the send because the peer answers from within the sink, as soon as the
        // last check byte arrives.
        g_peer.frame_answers.push_back(kAck);
        Run([&] {
            DF1_CheckModeSet(&g_links[0].handle, c.bcc ? DF1_MODE_BCC : DF1_MODE_CRC);
            EXPECT_EQ(0, DF1_FrameSend(&g_links[0].handle, static_cast<u16>(c.data.size()), c.data.data()));
        });
        // The done list is not cleared between cases, so the expected total grows by one each
        // time.
        ASSERT_TRUE(WaitDone(++n)) << c.wire;
        EXPECT_EQ(c.wire, Hex(g_peer.Wire()));
        EXPECT_EQ(0, g_links[0].done.back());
    }
    EXPECT_EQ(0u, Counter(DF1_CNT_ACK_TIMEOUT));
}

TEST_F(Df1Test, ReceivedFramesAreCheckedAnsweredAndUnescaped) {
    const struct {
        Bytes wire;
        bool bcc;
        Bytes delivered;  // empty with answer NAK
        u8 answer;
    } cases[] = {
        {Frame({1, 2, 3}), false, {1, 2, 3}, ACK},
        {Frame({0x10, 0x10, 0x20}), false, {0x10, 0x10, 0x20}, ACK},
        {Frame({7, 8}, false, true), false, {}, NAK},
        {Frame({9, 0x10}, true), true, {9, 0x10}, ACK},
        {Frame({9, 0x10}, true, true), true, {}, NAK},
        {Cat({{0x55, 0x66}, Frame({4})}), false, {4}, ACK},  // noise before a frame is skipped
    };
    for (const auto& c : cases) {
        g_peer.Clear();
        g_links[0].received.clear();
        DF1_CheckModeSet(&g_links[0].handle, c.bcc ? DF1_MODE_BCC : DF1_MODE_CRC);
        Inject(c.wire);
        EXPECT_EQ(Hex({DLE, c.answer}), Hex(g_peer.Wire())) << Hex(c.wire);
        if (c.answer == ACK) {
            ASSERT_EQ(1u, g_links[0].received.size()) << Hex(c.wire);
            EXPECT_EQ(c.delivered, g_links[0].received[0]);
        } else {
            EXPECT_TRUE(g_links[0].received.empty());
        }
    }
    // One corrupted CRC frame and one corrupted block check frame share this counter. The two
    // spurious bytes below are the 0x55 and 0x66 sent ahead of the last frame.
    EXPECT_EQ(2u, Counter(DF1_CNT_BAD_CHECK));
    EXPECT_EQ(2u, Counter(DF1_CNT_SPURIOUS));
    // An enquiry is answered with the last response: NAK after a bad frame, ACK after a good one.
    Inject(Frame({7}, false, true));
    // Removes the NAK sent for the frame itself, so that what follows on the wire is the answer to
    // the enquiry.
    g_peer.Clear();
    Inject({DLE, ENQ});
    EXPECT_EQ(Hex({DLE, NAK}), Hex(g_peer.Wire()));
    g_peer.Clear();
    Inject(Cat({Frame({1}), {DLE, ENQ}}));
    EXPECT_EQ(Hex({DLE, ACK, DLE, ACK}), Hex(g_peer.Wire()));
    EXPECT_EQ(1u, Counter(DF1_CNT_RX_ENQ) - 1u);
}

// The limit counts data after unescaping. The pattern holds 0x10 once, at index 16, so these 264
// bytes take 265 on the wire and still fit; one more data byte does not.
TEST_F(Df1Test, FramesBeyondTheReceiveBufferAreRefusedWhole) {
    Bytes full(264);
    for (u32 i = 0; i < full.size(); ++i) full[i] = static_cast<u8>(i);
    Inject(Frame(full));
    EXPECT_EQ(Hex({DLE, ACK}), Hex(g_peer.Wire()));
    ASSERT_EQ(1u, g_links[0].received.size());
    EXPECT_EQ(full, g_links[0].received[0]);

    g_peer.Clear();
    Bytes over = full;
    over.push_back(0xEE);
    Inject(Frame(over));
    EXPECT_EQ(Hex({DLE, NAK}), Hex(g_peer.Wire())) << "265 bytes: not acknowledged";
    EXPECT_EQ(1u, g_links[0].received.size()) << "nothing cut and delivered";
    EXPECT_EQ(1u, Counter(DF1_CNT_RX_OVERFLOW));
    // An oversized frame is counted as an overflow and not also as a bad check, although both are
    // answered with NAK.
    EXPECT_EQ(0u, Counter(DF1_CNT_BAD_CHECK));

    g_peer.Clear();
    Inject(Frame({1, 2}));
    EXPECT_EQ(Hex({DLE, ACK}), Hex(g_peer.Wire())) << "the next frame is taken again";
}

// The first frame is acknowledged and delivered but keeps the buffer. The second is dropped and
// counted as busy, and since this test does not repeat it, the deliveries are 1 and then 3.
TEST_F(Df1Test, AHeldBufferRefusesTheNextFrameUntilReleased) {
    g_links[0].release = false;
    Inject(Frame({1}));
    g_peer.Clear();
    Inject(Frame({2}));
    EXPECT_TRUE(g_peer.Wire().empty()) << "no answer: the sender times out and enquires";
    EXPECT_EQ(1u, Counter(DF1_CNT_RX_BUSY));
    DF1_ReceiveRelease(&g_links[0].handle);
    Inject(Frame({3}));
    EXPECT_EQ(Hex({DLE, ACK}), Hex(g_peer.Wire()));
    ASSERT_EQ(2u, g_links[0].received.size());
    EXPECT_EQ(Bytes{3}, g_links[0].received[1]);
}

TEST_F(Df1Test, NakEnqAndGivingUp) {
    const Bytes data = {0x21, 0x10};
    const Bytes frame = Frame(data);
    const Bytes enq = {DLE, ENQ};
    // A send ends after three failed attempts of either kind. Three NAKs mean three copies of the
    // frame; silence means one frame and two enquiries, with the third timeout ending it. A NAK in
    // reply to an enquiry brings the frame again.
    const struct {
        const char* name;
        std::vector<Reply> frames;
        std::vector<Reply> enqs;
        Bytes wire;
        u16 status;
        u32 naks, enqs_sent, timeouts, failures;
    } cases[] = {
        {"ack", {kAck}, {}, frame, 0, 0, 0, 0, 0},
        {"nak then ack", {kNak, kAck}, {}, Cat({frame, frame}), 0, 1, 0, 0, 0},
        {"silence, enq answered ack", {kNone}, {kAck}, Cat({frame, enq}), 0, 0, 1, 1, 0},
        {"silence, enq answered nak", {kNone, kAck}, {kNak}, Cat({frame, enq, frame}), 0, 1, 1, 1, 0},
        {"three naks", {kNak, kNak, kNak}, {}, Cat({frame, frame, frame}), DF1_FAILED, 3, 0, 0, 1},
        {"silence", {}, {}, Cat({frame, enq, enq}), DF1_FAILED, 0, 2, 3, 1},
    };
    for (const auto& c : cases) {
        g_peer.Clear();
        g_peer.frame_answers.assign(c.frames.begin(), c.frames.end());
        g_peer.enq_answers.assign(c.enqs.begin(), c.enqs.end());
        g_links[0].done.clear();
        // Cleared for each case so that the counter columns are exact values, not running totals.
        DF1_CountersClear();
        Run([&] { ASSERT_EQ(0, DF1_FrameSend(&g_links[0].handle, 2, data.data())); });
        ASSERT_TRUE(WaitDone(1)) << c.name;
        // At 57600 baud the acknowledgement timeout is 4 ticks, so 20 more leave room for five. A
        // stray retry or a second completion would show up in the checks below.
        KRN_ClockStep(20);
        EXPECT_EQ(Hex(c.wire), Hex(g_peer.Wire())) << c.name;
        ASSERT_EQ(1u, g_links[0].done.size()) << c.name << ": the sender hears once";
        EXPECT_EQ(c.status, g_links[0].done[0]) << c.name;
        EXPECT_EQ(c.naks, Counter(DF1_CNT_RX_NAK)) << c.name;
        EXPECT_EQ(c.enqs_sent, Counter(DF1_CNT_TX_ENQ)) << c.name;
        EXPECT_EQ(c.timeouts, Counter(DF1_CNT_ACK_TIMEOUT)) << c.name;
        EXPECT_EQ(c.failures, Counter(DF1_CNT_TX_FAILURE)) << c.name;
    }
}

TEST_F(Df1Test, FourFramesQueueAndGoInOrder) {
    const Bytes frames[5] = {{1}, {2, 2}, {3}, {4}, {5}};
    // Four answers for four accepted frames; the refused fifth must not reach the wire.
    g_peer.frame_answers.assign(4, kAck);
    Run([&] {
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(0, DF1_FrameSend(&g_links[0].handle, static_cast<u16>(frames[i].size()), frames[i].data()));
        // The frame already being sent still counts towards the four, because none has been
        // acknowledged yet.
        EXPECT_EQ(DF1_FAILED, DF1_FrameSend(&g_links[0].handle, 1, frames[4].data())) << "a fifth while four wait";
    });
    ASSERT_TRUE(WaitDone(4, 20));
    EXPECT_EQ(Hex(Cat({Frame(frames[0]), Frame(frames[1]), Frame(frames[2]), Frame(frames[3])})), Hex(g_peer.Wire()));
    EXPECT_EQ((std::vector<u16>{0, 0, 0, 0}), g_links[0].done);
}

// Two real links answer each other here, so acknowledgements share the line with the other side's
// frames. Both must be in the same check mode before the first frame goes out.
TEST_F(Df1Test, TwoLinksOverANullModem) {
    URTSIM_NullModemConnect(50, 51);
    Run([] {
        DF1_HandleOpen(51, 115200, Received, Done, &g_links[1].handle);
        DF1_CheckModeSet(&g_links[0].handle, DF1_MODE_BCC);
        DF1_CheckModeSet(&g_links[1].handle, DF1_MODE_BCC);
    });
    // Static so that the lambdas, which capture nothing, can use it.
    static Bytes big(200);
    // Multiples of 7 modulo 256 include 0x10 at index 112 (784 = 3 * 256 + 16), so the long frame
    // needs escaping too.
    for (u32 i = 0; i < big.size(); ++i) big[i] = static_cast<u8>(i * 7);
    // This data looks like a frame's own start and end. It arrives whole only if both of its DLEs
    // are doubled when sent and undone on receipt.
    static const Bytes small = {0x10, 0x02, 0x10, 0x03};
    Run([] {
        EXPECT_EQ(0, DF1_FrameSend(&g_links[0].handle, static_cast<u16>(big.size()), big.data()));
        EXPECT_EQ(0, DF1_FrameSend(&g_links[1].handle, static_cast<u16>(small.size()), small.data()));
        EXPECT_EQ(0, DF1_FrameSend(&g_links[0].handle, static_cast<u16>(small.size()), small.data()));
    });
    ASSERT_TRUE(KRN_RunUntil([] { return g_links[0].done.size() == 2 && g_links[1].done.size() == 1; }, 100));
    EXPECT_EQ(0u, URTSIM_LostGet(50) + URTSIM_LostGet(51));
    EXPECT_EQ((std::vector<u16>{0, 0}), g_links[0].done);
    ASSERT_EQ(2u, g_links[1].received.size());
    EXPECT_EQ(big, g_links[1].received[0]);
    EXPECT_EQ(small, g_links[1].received[1]);
    ASSERT_EQ(1u, g_links[0].received.size());
    EXPECT_EQ(small, g_links[0].received[0]);
    EXPECT_EQ(0u, Counter(DF1_CNT_ACK_TIMEOUT));
    EXPECT_EQ(0u, Counter(DF1_CNT_BAD_CHECK));
}

TEST_F(Df1Test, ALinkOnAMicrocontrollerPortSendsThroughTheMailbox) {
    static const Bytes data = {1, 0x10, 3};
    u32 doorbells = 0;
    Run([&] {
        DF1_HandleOpen(0, 38400, Received, Done, &g_links[1].handle);
        // Read after the open, so that requests made while opening are not counted. The frame
        // itself is 2 start bytes, 4 for the data with its doubled 0x10, 2 end bytes and 2 for the
        // CRC: 10 in all.
        doorbells = TARNXMBOX_DoorbellCountGet();
        EXPECT_EQ(0, DF1_FrameSend(&g_links[1].handle, 3, data.data()));
    });
    EXPECT_EQ(10u, TARNXMBOX_DoorbellCountGet() - doorbells) << "one request per character of the frame";
    // Nothing has answered on this port yet, so the send must still be waiting. The message posted
    // below carries the ACK that completes it with status 0.
    EXPECT_NE(0u, g_links[1].handle.flags & DF1_F_WAIT_ACK);
    u8 body[4 + 2] = {0, 0, 2, 0, DLE, ACK};  // port 0, two bytes
    TARNXMBOX_SimUnsolicitedPost(TARNXMBOX_TYPE_UART_DATA, TARNXMBOX_OP_READ, body, sizeof body);
    KRN_ClockStep(1);
    EXPECT_EQ((std::vector<u16>{0}), g_links[1].done);
}

TEST_F(Df1Test, DiagAndHandleCommands) {
    Run([] { MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER); });
    // A single corrupted frame gives the report two counters that are not zero: one NAK sent and
    // one bad CRC.
    Inject(Frame({1}, false, true));
    console_.Fresh();
    // The length includes the carriage return that ends the command.
    KRN_ConsoleInject("df1 diag\r", 9);
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 100));
    // The wait above stops at the start of the closing line; two more ticks let the rest of it
    // print before the text is compared.
    KRN_ClockStep(2);
    std::string out = console_.Fresh();
    EXPECT_NE(std::string::npos,
              out.find("\nDF1 Subsystem Version 1.20\nBad DLE xxx sequence: 0\nRx Buffer Overflow:   0"
                       "\nRx NAK Count:         0\nTx NAK Count:         1\nTx ENQ Count:         0"
                       "\nRx ENQ Count:         0\nRx Bad CRC Count:     1\nACK Timeout Count:    0"
                       "\nTx Failure Count:     0\nRx Spurious Count:    0\nRx Buffer Busy Count: 0"
                       "\nRx Spurious ACK Count:0\nRx Spurious NAK Count:0\n*** Command Complete"))
        << out;
    KRN_ConsoleInject("df1 handle\r", 11);
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 100));
    KRN_ClockStep(2);
    out = console_.Fresh();
    EXPECT_NE(std::string::npos, out.find("\nDF1 Handle Structure size is 142 bytes\n*** Command Complete")) << out;
}

}  // namespace
