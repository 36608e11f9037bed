// The workstation link: the frame decoder and encoder, the command table,
// command handles, prompts, unsolicited traffic, lockout and the timed
// generic test, the last ones over a real loopback connection to the link.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Job/WMD/WMDPRIV.h"
#include "support/FIRMWAREBOOT.h"
#include "support/WSLINK.h"

namespace {

using Bytes = std::vector<u8>;

using wslink::Hex;

// What the decoder handed over for one stream: each accepted frame with flags and escapes already
// taken out, and the decoder's own count of frames whose length byte disagreed with their size.
struct Decoded {
    std::vector<Bytes> frames;
    u32 mismatched = 0;
};

// Feeds the whole stream in one call to a zeroed decoder, so no row inherits state from the one
// before. The callback is a plain function pointer and can capture nothing, which is why the
// result travels through the void pointer. The frame bytes are copied inside the callback.
Decoded Decode(const Bytes& stream) {
    WMD_FrameDecoder decoder = {};
    Decoded out;
    WMD_FrameDecode(&decoder, stream.data(), static_cast<u32>(stream.size()), 0,
                    [](const u8* frame, u16 count, void* a) { static_cast<Decoded*>(a)->frames.emplace_back(frame, frame + count); },
                    &out);
    out.mismatched = decoder.mismatched;
    return out;
}

// A complete packet without flags. The first byte counts the bytes after itself, 7 for 8 in all;
// then come 00, destination 40, source 10, sequence 05, kind 01 for a command, and the code
// 0x0010, high byte first.
const std::string kShutdown = "07 00 40 10 05 01 00 10";

TEST(WmdFrame, DecoderStreams) {
    // 256 bytes between two flags is one more than the longest packet the length byte can
    // describe, 255 with a length byte of 254. The good packet behind it shows that the decoder
    // finds its way back. The row expects no mismatch, so the overlong frame is dropped before its
    // length byte is compared.
    Bytes big = {0x7E};
    big.insert(big.end(), 256, 0x11);
    big.push_back(0x7E);
    const Bytes after = Hex("7E" + kShutdown + "7E");
    big.insert(big.end(), after.begin(), after.end());
    struct Row {
        const char* name;
        Bytes stream;
        std::vector<Bytes> frames;
        u32 mismatched;
    };
    // The rows fix what a closing flag does. After an accepted frame it does not open another, so
    // a packet sharing that flag is skipped as noise; after a frame too short to be a packet it
    // does. In the escape row 7D 5E becomes 7E and 7D 5D becomes 7D, leaving 10 bytes, which fits
    // length byte 09. In the last row the 10 bytes before the stray escape also fit 09, so it is
    // the escape that condemns the frame, and this is not counted as a mismatch.
    const Row rows[] = {
        {"one packet", Hex("7E" + kShutdown + "7E"), {Hex(kShutdown)}, 0},
        {"short frame, its flag opens the next", Hex("7E 01 02 7E" + kShutdown + "7E"), {Hex(kShutdown)}, 0},
        {"shared flag loses the second", Hex("7E" + kShutdown + "7E" + kShutdown + "7E"), {Hex(kShutdown)}, 0},
        {"own flags keep both", Hex("7E" + kShutdown + "7E 7E" + kShutdown + "7E"), {Hex(kShutdown), Hex(kShutdown)}, 0},
        {"escapes", Hex("7E 09 00 40 10 05 01 00 0B 7D 5E 7D 5D 7E"), {Hex("09 00 40 10 05 01 00 0B 7E 7D")}, 0},
        {"noise before the flag", Hex("00 55 7D" "7E" + kShutdown + "7E"), {Hex(kShutdown)}, 0},
        {"length byte too large", Hex("7E 09 00 40 10 05 01 00 10 7E"), {}, 1},
        {"length byte too small", Hex("7E 07 00 40 10 05 01 00 10 AA 7E"), {}, 1},
        {"256 bytes dropped whole", big, {Hex(kShutdown)}, 0},
        {"a stray escape before the flag drops only its frame",
         Hex("7E 09 00 40 10 28 01 05 11 00 00 7D 7E 7E" + kShutdown + "7E"), {Hex(kShutdown)}, 0},
    };
    for (const Row& r : rows) {
        const Decoded d = Decode(r.stream);
        EXPECT_EQ(r.frames, d.frames) << r.name;
        EXPECT_EQ(r.mismatched, d.mismatched) << r.name;
    }
}

TEST(WmdFrame, EncodeRoundTripOfEveryByteValue) {
    // Two passes, start 0 and start 247. The first fills the packet with 1 to 254, the second with
    // 248 to 255 and then 0 to 245, so between them all 256 values pass through the encoder.
    for (int start = 0; start < 256; start += 247) {
        Bytes packet(255);
        // The length byte must be the packet size less one, or the decoder would count a mismatch
        // instead of delivering the frame.
        packet[0] = 254;
        for (std::size_t i = 1; i < packet.size(); ++i) packet[i] = static_cast<u8>(start + i);
        u8 frame[512];
        const u16 n = WMD_FrameEncode(packet.data(), frame, static_cast<u16>(packet.size()));
        ASSERT_LE(n, 512);
        // Between the two outer flags no raw 7E may remain, since the decoder would take it for
        // the end of the frame.
        for (u16 i = 1; i + 1 < n; ++i) EXPECT_NE(0x7E, frame[i]);
        const Decoded d = Decode(Bytes(frame, frame + n));
        ASSERT_EQ(1u, d.frames.size());
        EXPECT_EQ(packet, d.frames[0]);
    }
    // The worst case for the output buffer: two flags, 254 payload bytes doubled by escaping, and
    // the length byte 254, which needs no escape. That makes 511, so 512 bytes hold any packet of
    // up to 255.
    Bytes flags(255, 0x7E);
    flags[0] = 254;
    u8 frame[512];
    EXPECT_EQ(2 + 2 * 254 + 1, WMD_FrameEncode(flags.data(), frame, 255));
}

void HandlerA(WMD_CommandHandle) {}
void HandlerB(WMD_CommandHandle) {}

class WmdTest : public FirmwareTest {
  protected:
    // Runs before each test, so every test starts from its own boot of the firmware.
    void SetUp() override { FwBoot(); }
};

TEST_F(WmdTest, CommandTableReplacesStaysSortedAndFills) {
    Run([] {
        const u16 rows = WMD_CommandCount;
        // Code 4 already has a row after boot. Registering it again replaces the name and handler
        // in place, which is why the count stays the same.
        ASSERT_EQ(0, WMD_CommandRegister(4, "Status Two", HandlerB));
        EXPECT_EQ(rows, WMD_CommandCount);
        WMD_CommandEntry* row = nullptr;
        ASSERT_EQ(0, WMD_CommandFind(4, &row));
        EXPECT_EQ(&HandlerB, row->handler);
        EXPECT_STREQ("Status Two", row->name);
        u16 status = 0;
        // Codes count down from 60000, so each filler belongs in front of the one before it and
        // the table has to insert rather than append. The loop ends at the first refusal.
        for (u16 code = 60000; status == 0; --code) status = WMD_CommandRegister(code, "Filler", HandlerA);
        EXPECT_EQ(WMD_ERR_COMMAND_TABLE_FULL, status);
        EXPECT_EQ(WMD_COMMAND_ROWS_MAX, WMD_CommandCount);
        // A full table still accepts a code it already holds, because replacing a row needs no new
        // room.
        EXPECT_EQ(0, WMD_CommandRegister(11, "Loopback Again", HandlerA));
        // Strictly rising codes prove both the order and that no code appears twice.
        for (u16 i = 1; i < WMD_CommandCount; ++i) EXPECT_LT(WMD_Commands[i - 1].code, WMD_Commands[i].code);
        EXPECT_EQ(WMD_ERR_INVALID_COMMAND_CODE, WMD_CommandFind(59000, &row));
    });
}

TEST_F(WmdTest, PromptListsIdsAndInformation) {
    Run([] {
        // Starts from an empty table, so the three prompts below get the ids 1, 2 and 3 that the
        // expected bytes rely on.
        WMD_PromptTableInit();
        u8 a = 0, b = 0, c = 0;
        ASSERT_EQ(0, WMD_PromptCreate(&a));
        ASSERT_EQ(0, WMD_PromptCreate(&b));
        ASSERT_EQ(0, WMD_PromptCreate(&c));
        // The second argument decides the place in the list: with 1 a prompt goes to the front
        // when posted, with 0 it goes behind.
        WMD_PromptSetup(a, 1, 260, WMD_ERR_SERVICE_LOCKOUT, nullptr, nullptr);
        WMD_PromptSetup(b, 1, 260, WMD_ERR_SERVICE_LOCKOUT, nullptr, nullptr);
        WMD_PromptSetup(c, 0, 267, WMD_ERR_SERVICE_LOCKOUT, nullptr, nullptr);
        // Media instance 2, image 5, as the job side passes them: most
        // significant byte first.
        const u8 data[4] = {0x00, 0x02, 0x00, 0x05};
        WMD_PromptDataSet(c, data, 4);
        ASSERT_EQ(0, WMD_PromptButtonAdd(c, 133, "Resume", nullptr));
        for (u8 s : {a, b, c}) ASSERT_EQ(0, WMD_PromptPost(s));
        // Buttons have to be added before the post; a posted prompt refuses them.
        EXPECT_EQ(WMD_ERR_PROMPT_ACCESS, WMD_PromptButtonAdd(c, 1, "Late", nullptr));
        u8 status[8] = {};
        WMD_PromptStatusGet(status);
        // The first byte is the number of posted prompts and the ids start at the third. A and B
        // both go to the front, so B, posted later, stands before A.
        EXPECT_EQ(Bytes({3, 10, 2, 1, 3}), Bytes(status, status + 5));  // B, A (front), then C

        u8 info[RIF_PAYLOAD_MAX] = {};
        u16 length = 0;
        ASSERT_EQ(0, WMD_PromptInfoBuild(c, info, &length));
        // Id 3, one button, then 267 as 01 0B. The four data bytes start at offset 7 and are
        // followed by the button: code 133, label length 6 and the label without a terminating
        // zero.
        EXPECT_EQ(Bytes({3, 1, 0x01, 0x0B, 15, 19, 0, 0x00, 0x02, 0x00, 0x05, 133, 0, 6, 'R', 'e', 's', 'u', 'm', 'e'}),
                  Bytes(info, info + length));
        // An image suspend carries the image id in two bytes.
        const u8 image[2] = {0x01, 0x23};
        WMD_PromptDataSet(a, image, 2);
        ASSERT_EQ(0, WMD_PromptInfoBuild(a, info, &length));
        EXPECT_EQ(Bytes({0x01, 0x23}), Bytes(info + 7, info + 9));

        // Six slots; the seventh is refused; a new prompt takes the next id.
        u8 more[3] = {};
        for (u8& s : more) ASSERT_EQ(0, WMD_PromptCreate(&s));
        u8 seventh = 0;
        EXPECT_EQ(WMD_ERR_PROMPT_TABLE_FULL, WMD_PromptCreate(&seventh));
        // Removal takes the slot variable by address and sets it to WMD_PROMPT_NONE, so the caller
        // is not left with a stale slot number.
        ASSERT_EQ(0, WMD_PromptRemove(&a));
        EXPECT_EQ(WMD_PROMPT_NONE, a);
        ASSERT_EQ(0, WMD_PromptCreate(&a));
        u8 found = 0;
        // Ids 1 to 6 have been given out, so the new prompt gets 7 although it takes the place
        // freed by id 1. The old id stays unknown.
        EXPECT_EQ(0, WMD_PromptFindById(7, &found));
        EXPECT_EQ(a, found);
        EXPECT_EQ(WMD_ERR_INVALID_PROMPT_ID, WMD_PromptFindById(1, &found));
        EXPECT_EQ(WMD_ERR_INVALID_PROMPT_ID, WMD_PromptFindById(0, &found));

        // Ids run 1 to 255 and start again at 1; 0 is never given.
        for (int i = 0; i < 300; ++i) {
            WMD_PromptRemove(&a);
            ASSERT_EQ(0, WMD_PromptCreate(&a));
            u8 probe = 0;
            // Before the loop the prompt has id 7. Round 0 therefore expects 8, round 247 expects
            // 255, and round 248 gives 255 % 255 + 1 = 1, stepping over 0.
            ASSERT_NE(WMD_ERR_INVALID_PROMPT_ID, WMD_PromptFindById(static_cast<u8>((7 + i) % 255 + 1), &probe)) << i;
        }
    });
}

TEST_F(WmdTest, TraceTimesAndDataLines) {
    Command("access dev");
    Command("verbose user level srv");
    Command("wmd diag enable");
    console_.Fresh();
    // Static so that the captureless lambda can set it and the test can still read it afterwards.
    static u32 now = 0;
    Run([] {
        static u8 command[RIF_BUFFER_SIZE] = {7, 0, 0x40, 0x10, 0x21, 1, 0, 11};
        WMD_CommandHandle handle = 0;
        ASSERT_EQ(0, WMD_CommandHandleAlloc(command, &handle));
        // Carries sequence 21 like the command above, with kind 2 for a response and status 0. It
        // has no payload, so it adds no data line to the trace.
        const u8 response[] = {7, 0, 0x10, 0x40, 0x21, 2, 0, 0};
        now = WMD_TickNow();
        // The start time lies 10 ticks back. At 0.05 seconds a tick this is the 0.500 expected in
        // brackets.
        WMD_PacketTrace(response, WMD_TRACE_RESPONSE, handle, now - 10);
        // An unsolicited packet of kind 3 with code 0x0104 and nine data bytes. Eight go on a
        // trace line, so the ninth tests the start of a second line at offset 08h.
        const u8 status[] = {16, 0, 0x10, 0x40, 0, 3, 1, 4, 0, 1, 2, 3, 4, 5, 6, 7, 8};
        WMD_PacketTrace(status, WMD_TRACE_UNSOLICITED_STATUS, 0, 0);
        WMD_Handles[handle].packet = nullptr;  // the buffer is the test's own
        WMD_CommandHandleFree(handle);
    });
    KRN_ClockStep(2);
    const std::string out = console_.Fresh();
    char times[64];
    std::snprintf(times, sizeof times, "RESP: t=%6.3lf(0.500) L=07 S=21 Dst=10 Src=40 h=00 Code:0000\n",
                  static_cast<double>(now) * 0.05);
    EXPECT_HAS(out, times);
    // The time field must hold digits, not blanks followed by a bare letter f.
    EXPECT_LACKS(out, "RESP: t=     f");
    EXPECT_HAS(out, "Code:0104\n");
    EXPECT_HAS(out, " Data [00h]: 00 01 02 03 04 05 06 07 \n");
    EXPECT_HAS(out, " Data [08h]: 08 \n");
    EXPECT_EQ(2u, Occurrences(out, " Data ["));
}

// The trace line of a message sent to the link's queue, after the time field.
std::string SentLine(u16 code, const char* kind) {
    char line[96];
    std::snprintf(line, sizeof line, "%-4u%6s %-10s %-10s ", static_cast<unsigned>(code), "", kind, "Send");
    return line;
}

TEST_F(WmdTest, UnsolicitedTrafficIsTracedAndFilteredByItsCommandCode) {
    // One round of tracing: switch on, send one status and one error, switch off, return the dump.
    // It is used before and after the filter is set, so both dumps come from the same traffic.
    const auto traced = [&] {
        Command("msg trace on");
        Run([] {
            WMD_UnsolicitedStatusSend(0x7001, nullptr, 0);
            WMD_UnsolicitedErrorSend(WMD_ERR_SERVICE_LOCKOUT, 0, nullptr);
            MSG_TraceEnable(0);  // before the link's own traffic fills the trace
        });
        return Command("msg trace dump");
    };
    std::string dump = traced();
    EXPECT_HAS(dump, SentLine(5802, "State"));
    EXPECT_HAS(dump, SentLine(5805, "Error"));
    // The filter goes by the code of the queue message, 5802 for a status, not by the status code
    // 0x7001 inside it. Errors travel as 5805 and must stay visible.
    Command("msg trace filter 5802");
    dump = traced();
    EXPECT_LACKS(dump, SentLine(5802, "State"));
    EXPECT_HAS(dump, SentLine(5805, "Error"));
    Command("msg trace filter remove all");
}

// A workstation on a loopback connection to the link, sending under the
// test's own sequences. The connection stays open until the test process
// ends: closing it would set the link's server task going while the process
// tears down.
class Workstation : public wslink::Workstation {
  public:
    explicit Workstation(u16 port) : wslink::Workstation(port) { KeepOpen(); }
    // A failed assertion here returns from Send alone; the calling test is marked as failed but
    // carries on.
    void Send(u16 code, u8 seq, const Bytes& payload = {}) { ASSERT_TRUE(SendSeq(code, seq, payload)); }
};

std::vector<WMD_CommandHandle> g_held;
// Keeps the handle and sends no answer, so the handle stays in use until the test answers for it.
void HoldHandler(WMD_CommandHandle handle) { g_held.push_back(handle); }

// The test's own thread waits on the socket in real time while the link's
// tasks run; virtual time moves only where a test steps it.
using WmdLinkTest = WmdTest;

TEST_F(WmdLinkTest, HandlesRunOutThenThePacketIsAnswered38800) {
    Run([] { WMD_CommandRegister(0x7777, "Hold", HoldHandler); });
    Workstation ws(WMD_TcpServerPortGet());
    ASSERT_TRUE(ws.Connected());
    // Nineteen unanswered commands take all the command handles. The twentieth finds none and has
    // to be answered by the link itself.
    for (u8 seq = 1; seq <= 19; ++seq) ws.Send(0x7777, seq);
    ws.Send(0x7777, 20);
    const Bytes refused = ws.Response(20);
    ASSERT_GE(refused.size(), 13u);
    // The bytes 97 90 are 38800. The status stands in its usual place at offset 6 and again at the
    // start of the payload.
    EXPECT_EQ(Bytes({static_cast<u8>(refused.size() - 1), 0, 0x10, 0x40, 20, 2, 0x97, 0x90, 0x97, 0x90, 0xFF, 0xFF, 0x87}),
              Bytes(refused.begin(), refused.begin() + 13));
    // The refused command never reached the handler.
    ASSERT_EQ(19u, g_held.size());
    // Answering the first held command gives its handle back, and this lets the loopback command
    // below through.
    Run([] { WMD_ResponseSend(g_held[0], nullptr, 0); });
    EXPECT_EQ(Hex("07 00 10 40 01 02 00 00"), ws.Response(1));
    ws.Send(11, 21, {0xAB});
    EXPECT_EQ(Hex("08 00 10 40 15 02 00 00 AB"), ws.Response(21));
    EXPECT_EQ(19, WMD_HandlesHighWater);
}

// Queues twice the link queue's room from inside the link task, then answers.
void ChattyHandler(WMD_CommandHandle handle) {
    // The task that empties the queue is the one running this loop. If a send waited for room
    // here, nothing could ever make that room and the link would stand still.
    for (u16 i = 0; i < 60; ++i) WMD_UnsolicitedStatusSend(static_cast<u16>(0x7000 + i), nullptr, 0);
    WMD_ResponseSend(handle, nullptr, 0);
}

TEST_F(WmdLinkTest, TheLinkTaskNeverWaitsForRoomInItsOwnQueue) {
    Run([] { WMD_CommandRegister(0x7778, "Chatty", ChattyHandler); });
    Workstation ws(WMD_TcpServerPortGet());
    ASSERT_TRUE(ws.Connected());
    ws.Send(0x7778, 1);
    EXPECT_EQ(Hex("07 00 10 40 01 02 00 00"), ws.Response(1));
    // All sixty must arrive, so a full queue may neither block the sender nor lose a message.
    // Eight bytes is a bare packet without payload.
    for (u16 i = 0; i < 60; ++i) EXPECT_EQ(8u, ws.Unsolicited(static_cast<u16>(0x7000 + i), 1).size()) << i;
    ws.Send(11, 2, {2});
    EXPECT_EQ(Hex("08 00 10 40 02 02 00 00 02"), ws.Response(2));
}

TEST_F(WmdLinkTest, UnsolicitedStatusNeedsAConnectedLinkAndErrorsDoNot) {
    Workstation ws(WMD_TcpServerPortGet());
    ASSERT_TRUE(ws.Connected());
    // The server has taken the connection up (the link is not marked
    // connected before a command, though). The accept arrives from the host's
    // socket thread in real time: rounds of ticks give it that time.
    bool accepted = false;
    for (int round = 0; round < 100 && !accepted; ++round)
        accepted = KRN_RunUntil([&] { return console_.Seen(" Connected\n"); }, 100);
    ASSERT_TRUE(accepted);
    Run([] {
        // The link poll may have marked the link connected while the accept
        // took its real time: start from a link no command has reached.
        WMD_Connected = 0;
        WMD_DeviceStateSet(WMD_STATE_READY);  // not connected yet: dropped
        WMD_UnsolicitedErrorReport(WMD_ERR_SERVICE_LOCKOUT);
    });
    const Bytes error = ws.Unsolicited(0);
    ASSERT_GE(error.size(), 13u);
    // Byte 0, the length, is left out of the comparison. An error goes out as kind 3 with code 0,
    // and the error number 38822 follows as 97 A6.
    EXPECT_EQ(Hex("00 10 40 00 03 00 00 97 A6 FF FF 83"), Bytes(error.begin() + 1, error.begin() + 13));
    // Any first command marks the link as connected; from here on state changes are sent.
    ws.Send(16, 1);
    EXPECT_EQ(8u, ws.Response(1).size());
    Run([] { WMD_DeviceStateSet(WMD_STATE_SUSPENDED); });
    // The state is the last byte, 5 for suspended. Had the earlier ready state not been dropped,
    // its 1 would have come first.
    EXPECT_EQ(Hex("08 00 10 40 00 03 00 01 05"), ws.Unsolicited(1));
    // The switches count when the link task takes the request up.
    Run([] {
        WMD_UnsolicitedMessagesEnable(0);
        WMD_DeviceStateSet(WMD_STATE_ACTIVE);
    });
    // A separate Run for each change of the switches: the link task has to take up the previous
    // state change while its switch still holds, or that state would be sent after all.
    Run([] {
        WMD_UnsolicitedMessagesEnable(1);
        WMD_UnsolicitedStatusSuppress(1);
        WMD_DeviceStateSet(WMD_STATE_WARNING);
    });
    Run([] {
        WMD_UnsolicitedStatusSuppress(0);
        WMD_DeviceStateSet(WMD_STATE_READY);
    });
    EXPECT_EQ(Hex("08 00 10 40 00 03 00 01 01"), ws.Unsolicited(1));  // 4 and 6 were never sent
    u16 total = 0, in_use = 0, high = 0;
    RIF_BufferUsageGet(&total, &in_use, &high);
    // Messages that were dropped or suppressed must have given their packet buffers back too.
    EXPECT_EQ(0, in_use);
    // The first registration fills the place and the second is refused. The comma operator passes
    // on only the second status, and the extra parentheses keep the macro from splitting its
    // arguments there.
    EXPECT_EQ(WMD_ERR_RECEIVED_CALLBACKS,
              (WMD_CommandReceivedCallbackRegister([](u16) {}), WMD_CommandReceivedCallbackRegister([](u16) {})));
    EXPECT_EQ(WMD_ERR_STATUS_CALLBACKS,
              (WMD_StatusChangeCallbackRegister([](u16) {}), WMD_StatusChangeCallbackRegister([](u16) {})));
}

TEST_F(WmdLinkTest, LockoutFromReadyShowsItsPromptAndRefusesReset) {
    Workstation ws(WMD_TcpServerPortGet());
    ASSERT_TRUE(ws.Connected());
    // Without a command first, the link would not count as connected and the ready state below
    // would be dropped.
    ws.Send(16, 1);
    ws.Response(1);
    Run([] { WMD_DeviceStateSet(WMD_STATE_READY); });
    ws.Unsolicited(1);
    Command("access field");
    std::string out = Command("lockout enable");
    EXPECT_HAS(out, "Command Complete");
    EXPECT_EQ(Hex("08 00 10 40 00 03 00 01 07"), ws.Unsolicited(1));
    const Bytes prompts = ws.Unsolicited(260);
    // Eight header bytes, the number of prompts, one more byte and a single prompt id, which is at
    // offset 10 and is used in the requests below.
    ASSERT_EQ(11u, prompts.size());
    EXPECT_EQ(1, prompts[8]);
    ws.Send(1301, 2, {prompts[10]});
    const Bytes info = ws.Response(2);
    ASSERT_GE(info.size(), 17u);
    // The prompt's id, no buttons, and 260 as 01 04.
    EXPECT_EQ(Bytes({prompts[10], 0, 0x01, 0x04, 15, 0}), Bytes(info.begin() + 8, info.begin() + 14));
    ws.Send(1303, 3, {prompts[10]});
    const Bytes text = ws.Response(3);
    ASSERT_GE(text.size(), 14u);
    // The text answer starts with the error the prompt stands for, 97 A6 for 38822.
    EXPECT_EQ(Hex("97 A6 FF FF 83 0F"), Bytes(text.begin() + 8, text.begin() + 14));
    ws.Send(10, 4, {1});
    const Bytes refused = ws.Response(4);
    ASSERT_GE(refused.size(), 8u);
    EXPECT_EQ(38821, refused[6] << 8 | refused[7]);
    EXPECT_HAS(Command("lockout"), "Workstation lockout is ENabled");
    Command("lockout disable");
    // Disabling the lockout brings back the state that held before it, here ready. The prompt list
    // that follows has a count of 0, so the prompt is gone as well.
    EXPECT_EQ(Hex("08 00 10 40 00 03 00 01 01"), ws.Unsolicited(1));
    EXPECT_EQ(Hex("09 00 10 40 00 03 01 04 00 0A"), ws.Unsolicited(260));
}

TEST_F(WmdLinkTest, ButtonPressCallsTheButtonAndRemovesThePrompt) {
    // The callbacks are plain function pointers without captures, so what they record has to be
    // static.
    static u8 pressed = 0;
    static u8 removed = 0;
    static u8 slot = WMD_PROMPT_NONE;
    Workstation ws(WMD_TcpServerPortGet());
    ASSERT_TRUE(ws.Connected());
    ws.Send(16, 1);
    ws.Response(1);
    Run([] {
        WMD_PromptCreate(&slot);
        WMD_PromptSetup(slot, 0, 263, WMD_ERR_SERVICE_LOCKOUT, nullptr, [](u8) { ++removed; });
        WMD_PromptButtonAdd(slot, 9, "Retry", [](u8, u8 code) { pressed = code; });
        WMD_PromptPost(slot);
    });
    const Bytes posted = ws.Unsolicited(260);
    ASSERT_EQ(11u, posted.size());
    const u8 id = posted[10];
    // Button 8 is not on the prompt. The press is refused with 38807 and the prompt stays, as the
    // valid press after it shows.
    ws.Send(1302, 2, {id, 8});
    // The inner lambda yields 0 for a short or absent answer, so the comparison fails instead of
    // reading past the end.
    EXPECT_EQ(38807, [&] { Bytes r = ws.Response(2); return r.size() >= 8 ? r[6] << 8 | r[7] : 0; }());
    ws.Send(1302, 3, {id, 9});
    // Waiting for the answer comes first: it is the sign that the link has handled the press,
    // after which the two counters can be checked.
    EXPECT_EQ(Hex("07 00 10 40 03 02 00 00"), ws.Response(3));
    EXPECT_EQ(9, pressed);
    EXPECT_EQ(1, removed);
    EXPECT_EQ(Hex("09 00 10 40 00 03 01 04 00 0A"), ws.Unsolicited(260));
    // The prompt went with the first valid press, so its id is now unknown and the answer is 38808
    // rather than 38807.
    ws.Send(1302, 4, {id, 0});
    EXPECT_EQ(38808, [&] { Bytes r = ws.Response(4); return r.size() >= 8 ? r[6] << 8 | r[7] : 0; }());
}

TEST_F(WmdLinkTest, TimedGenericTestRunsForItsDuration) {
    Workstation ws(WMD_TcpServerPortGet());
    ASSERT_TRUE(ws.Connected());
    ws.Send(1362, 1, {0, 0, 2, 1, 2, 0, 3});
    // The last two bytes are the seconds left, 3 at the start; the duration asked for stands three
    // bytes earlier.
    EXPECT_EQ(Hex("11 00 10 40 01 02 00 00 00 02 02 02 02 00 03 02 00 03"), ws.Response(1));
    // At 20 ticks a second, 41 ticks are 2.05 seconds, just past the second full second, so one is
    // left. The 20 ticks further down make 3.05 seconds: nothing is left and the third payload
    // byte changes from 02 to 00.
    KRN_ClockStep(41);
    ws.Send(1363, 2, {0, 0, 2, 0});
    EXPECT_EQ(Hex("11 00 10 40 02 02 00 00 00 02 02 02 02 00 03 02 00 01"), ws.Response(2));
    KRN_ClockStep(20);
    ws.Send(1363, 3, {0, 0, 2, 0});
    EXPECT_EQ(Hex("11 00 10 40 03 02 00 00 00 02 00 02 02 00 03 02 00 00"), ws.Response(3));
}


TEST_F(WmdLinkTest, AFrameWithoutABufferWaitsInTheSocketAndIsThenAnswered) {
    Workstation ws(WMD_TcpServerPortGet());
    ASSERT_TRUE(ws.Connected());
    ws.Send(16, 1);
    ASSERT_EQ(8u, ws.Response(1).size());
    static std::vector<void*> taken;
    Run([] {
        void* b = nullptr;
        while (RIF_MsgMAllocTimed(&b, NU_NO_SUSPEND) == 0) taken.push_back(b);
    });
    // The whole pool. It also shows that the command before it left no buffer in use.
    ASSERT_EQ(40u, taken.size());
    ws.Send(11, 2, {2});
    ws.Send(11, 3, {3});
    // Waiting for the warning proves that the link met the input while the pool was empty; without
    // it the later answers could come from frames that never had to wait.
    EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("Warning: workstation input held back, packet buffers short"); },
                             1000));
    // Long after any buffer wait the firmware lives and nothing was lost.
    KRN_ClockStep(400);
    Run([] {
        // Nothing is sent again after this, so both answers must come from the frames that were
        // held back.
        for (void* b : taken) RIF_MsgMFree(b);
    });
    KRN_ClockStep(2);
    EXPECT_EQ(Hex("08 00 10 40 02 02 00 00 02"), ws.Response(2));
    EXPECT_EQ(Hex("08 00 10 40 03 02 00 00 03"), ws.Response(3));
}
TEST_F(WmdLinkTest, ProtocolVersionIsAnsweredWithTheVersionTaken) {
    Workstation ws(WMD_TcpServerPortGet());
    ASSERT_TRUE(ws.Connected());
    struct Row {
        const char* asked;
        const char* answer;  // the whole response packet after the sequence byte
        s16 taken;
    };
    // The rows build on each other, since the version taken persists. A version of up to 76 is
    // taken as asked, and 77 is cut to 76. In 03 01 24 the last two bytes together make 0x0124, or
    // 292, which is also cut to 76. The refusal in the last row carries 97 9A, status 38810, and
    // leaves the 76 of the row before.
    const Row rows[] = {
        {"03 00 24", "02 00 00 00 00 24", 36},
        {"03 00 4C", "02 00 00 00 00 4C", 76},
        {"03 00 4D", "02 00 00 00 00 4C", 76},
        {"03 01 24", "02 00 00 00 00 4C", 76},
        {"02 00 4C", "02 97 9A", 76},  // not version 3 of the link: refused, the old one stays
    };
    u8 seq = 0;
    for (const Row& r : rows) {
        ws.Send(15, ++seq, Hex(r.asked));
        const Bytes got = ws.Response(seq);
        ASSERT_GE(got.size(), 8u) << r.asked;
        const Bytes answer = Hex(r.answer);
        EXPECT_EQ(Bytes({0, 0x10, 0x40, seq}), Bytes(got.begin() + 1, got.begin() + 5)) << r.asked;
        // Compares no more bytes than arrived, so a short answer shows up as a difference and not
        // as a read past its end.
        EXPECT_EQ(answer, Bytes(got.begin() + 5, got.begin() + 5 + static_cast<long>(std::min(answer.size(), got.size() - 5))))
            << r.asked;
        // A refusal is followed by further bytes, so just its beginning is checked; a granted
        // version must have the exact size, 5 + 6 = 11 bytes.
        if (answer.size() > 3) {
            EXPECT_EQ(got.size(), 5 + answer.size()) << r.asked;
        }
        EXPECT_EQ(r.taken, WMD_ProtocolVersion) << r.asked;
    }
}

// No stream code is served: every stream packet (kind 4) is answered with a
// 10-byte kind-4 packet carrying its code and status 259, addressed back to
// its sender. More of them than there are command handles leave the link
// answering commands: each frees the handle it took.
TEST_F(WmdLinkTest, StreamPacketsAreAnsweredWithStatus259) {
    Workstation ws(WMD_TcpServerPortGet());
    ASSERT_TRUE(ws.Connected());
    // Picks out packets of kind 4 with the wanted sequence and passes over other traffic.
    const auto stream = [&ws](u8 seq) {
        return ws.Next([seq](const Bytes& p) { return p.size() >= 8 && p[5] == 4 && p[4] == seq; });
    };
    for (u8 seq = 1; seq <= 25; ++seq) {
        // The sequence is also the low byte of the code, so each round has a different code and an
        // answer left from an earlier round cannot match.
        Bytes packet = {7, 0, 0x40, 0x10, seq, 4, 0x12, seq};
        u8 frame[64];
        const u16 n = WMD_FrameEncode(packet.data(), frame, static_cast<u16>(packet.size()));
        ASSERT_TRUE(ws.SendRaw(Bytes(frame, frame + n)));
        EXPECT_EQ(Bytes({9, 0, 0x10, 0x40, seq, 4, 0x12, seq, 0x01, 0x03}), stream(seq)) << +seq;
    }
    ws.Send(11, 26, {0x26});
    EXPECT_EQ(Hex("08 00 10 40 1A 02 00 00 26"), ws.Response(26));
}

TEST_F(WmdLinkTest, TheCommandAfterAFrameEndingInAStrayEscapeIsAnswered) {
    Workstation ws(WMD_TcpServerPortGet());
    ASSERT_TRUE(ws.Connected());
    // If the escape swallowed the closing flag, the opening flag of the next command would end
    // this frame and the command itself would be skipped as noise.
    ASSERT_TRUE(ws.SendRaw(Hex("7E 09 00 40 10 28 01 05 11 00 00 7D 7E")));
    ws.Send(11, 1, {0x5A});
    EXPECT_EQ(Hex("08 00 10 40 01 02 00 00 5A"), ws.Response(1));
    // A second command shows that the decoder is in step again and did not just happen to catch
    // the first.
    ws.Send(11, 2, {0xA5});
    EXPECT_EQ(Hex("08 00 10 40 02 02 00 00 A5"), ws.Response(2));
}

}  // namespace
