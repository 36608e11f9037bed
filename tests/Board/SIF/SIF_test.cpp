// The satellite-board bus on the virtual clock: frame identifiers, the CAN
// layer's checks, transmit slots and reply matching against a board the test
// plays on the CAN side (replies before and after the transmit completion,
// negative replies, silence), the serial reply time-out, the master's node
// table, reset callbacks and unsolicited dispatch, the satellite memory split
// against a board with a memory behind its page/width/window registers, and
// the flash-burn manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Board/CAN/CAN.h"
#include "Board/SIF/SIF.h"
#include "Board/SIO/SIO.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/MSG/MSG.h"
#include "Core/NUC/NUC.h"
#include "Platform/Kernel/KRNPORT.h"
#include "support/CONSOLECAPTURE.h"
#include "support/TEMPDIR.h"

namespace {

// Runs once per test, because SetUp passes it to KRN_Boot. The receive channels are offered before
// SIF_Initialize. The tests then inject replies on channel 10 and unsolicited frames on channel 8.
void BootInit(void* first_free) {
    NUC_Initialize(first_free);
    TARNX_EarlyInitialize();
    TARNXMBOX_Initialize();
    ERR_Initialize();
    MSG_Initialize();
    MON_Initialize("Apr 17 2006", "10:08:26");
    MOP_Initialize();
    CAN_ReceiveChannelsOffer(16);  // a CAN driver through which the board's replies arrive
    SIF_ConfigWordSet(0);
    SIF_Initialize(10, 2);
    SIO_Initialize();
    MOP_LateInitialize();
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- A board on the CAN side, played by the test -----------------------------------------
struct Sent {
    u32 kind;
    u16 board;
    u16 reg;
    std::vector<u8> data;
};

// Now replies from inside the observer, Late through a timer and Nak with a negative kind. Silent
// lets the frame go out unanswered. Hold makes Observe return 1, so the transmit completion stays
// away as well.
enum class Answer { Now, Late, Nak, Silent, Hold };

// Page and width together turn a window register into a memory address: page + (register - 4096) *
// width. With page 0x1000 and width 2, register 4098 is address 0x1004. Each test starts with
// zeroed memory and width 1, since the board is a member of the fixture.
struct CanBoard {
    u16 board = 0x10;
    Answer answer = Answer::Now;
    std::map<u16, std::vector<u8>> registers;
    // Memory behind the window registers.
    std::vector<u8> memory = std::vector<u8>(0x100000);
    u32 page = 0;
    u16 width = 1;
    std::vector<Sent> sent;
    // A late reply, delivered by a timer after the transmit completion.
    u32 late_id = 0;
    std::vector<u8> late_data;
};
// The observer and the timer routine are plain functions without a context argument, so they reach
// the current test's board through this pointer. SetUp must set it before installing the observer.
CanBoard* g_board = nullptr;
NU_TIMER g_late_timer;
bool g_late_timer_made = false;

void Reply(u32 id, const std::vector<u8>& data) {
    SIF_CanReceive(10, 0, id, static_cast<u8>(data.size()), data.data());
}

// Sends whatever reply was stored last. There is room for one late reply at a time, so a second
// request within the three ticks would replace the first one's answer.
void LateExpire(UNSIGNED) { Reply(g_board->late_id, g_board->late_data); }

// Acts as the bus and the board in one: it records the frame, applies it to the simulated
// registers or memory, then replies according to the answer mode. The return value 1 keeps the
// frame pending, and 0 lets the transmit complete.
u8 Observe(u32 id, u16 length, const u8* data) {
    CanBoard& b = *g_board;
    Sent s{SCON_FrameIdKind(id), SCON_FrameIdBoard(id), SCON_FrameIdRegister(id),
           std::vector<u8>(data, data + length)};
    // Recorded before any early return, so tests can also count held frames, unanswered frames and
    // those meant for other boards.
    b.sent.push_back(s);
    // Comes ahead of the board and kind check, so Hold stops commands too, not just reads and
    // writes.
    if (b.answer == Answer::Hold) return 1;
    if (s.board != b.board || (s.kind != SCON_KIND_READ && s.kind != SCON_KIND_WRITE)) return 0;
    if (b.answer == Answer::Silent) return 0;
    std::vector<u8> reply;
    // Nak changes the reply's kind and nothing else: a write is still stored below. A test that
    // wants to know whether the board accepted a write must look at the status, not at the
    // register.
    u32 kind = b.answer == Answer::Nak ? SCON_KIND_NAK : SCON_KIND_ACK;
    if (s.kind == SCON_KIND_WRITE) {
        u32 value = 0;
        // Copies at most four bytes into a zeroed word, so shorter writes are zero-extended. On a
        // little-endian host the bytes {8, 0} give 8.
        std::memcpy(&value, s.data.data(), std::min<size_t>(4, s.data.size()));
        // 2041 selects the page and 2042 the width. Registers from 4096 up are the window into
        // memory, and the remaining ones keep their bytes for a later read.
        if (s.reg == 2041) b.page = value;
        else if (s.reg == 2042) b.width = static_cast<u16>(value);
        else if (s.reg >= 4096) std::memcpy(&b.memory[b.page + (s.reg - 4096u) * b.width], s.data.data(), s.data.size());
        else b.registers[s.reg] = s.data;
    } else if (s.reg >= 4096) {
        // A window read returns as many bytes as the selected width, whatever length the requester
        // has room for.
        const u8* at = &b.memory[b.page + (s.reg - 4096u) * b.width];
        reply.assign(at, at + b.width);
    } else if (b.registers.count(s.reg) != 0) {
        reply = b.registers[s.reg];
    } else {
        // A register that was neither preset by the test nor written before is refused, even in
        // the Now and Late modes.
        kind = SCON_KIND_NAK;
    }
    // The reply repeats the request's board and register, which is what the waiting slot is
    // matched by.
    const u32 id_out = SCON_FrameIdMake(s.board, s.reg, kind, 1);
    if (b.answer == Answer::Late) {
        // The reply is kept in the board because the local vector is gone by the time the timer
        // expires.
        b.late_id = id_out;
        b.late_data = reply;
        if (!g_late_timer_made) {
            // Created disabled, with a first expiry of 3 ticks and no repeat. Later replies re-arm
            // the same timer.
            NU_Create_Timer(&g_late_timer, "LATE", LateExpire, 0, 3, 0, NU_DISABLE_TIMER);
            g_late_timer_made = true;
        }
        // Nucleus refuses to reset a timer that is still enabled, so it is disabled first.
        NU_Control_Timer(&g_late_timer, NU_DISABLE_TIMER);
        NU_Reset_Timer(&g_late_timer, LateExpire, 3, 0, NU_ENABLE_TIMER);
        return 0;
    }
    // Called before Observe returns, so the reply arrives while the transmit is still in progress
    // and the layer must accept it ahead of the completion.
    Reply(id_out, reply);
    return 0;
}

class SatelliteBus : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every test boots the kernel afresh on the virtual clock. The observer goes in after the
        // five start-up ticks, so frames sent during start-up do not show up in the sent list.
        KRN_Boot(0, nullptr, BootInit, KRN_CLOCK_VIRTUAL);
        KRN_ClockStep(5);
        g_board = &board_;
        CAN_TransmitObserverSet(Observe);
        KRN_RunAsTask([] { MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER); });
        console_.Fresh();
    }
    void TearDown() override { CAN_TransmitObserverSet(nullptr); }
    // Runs the body as a kernel task, so calls inside it may block on replies. A lower number
    // means a higher priority, which ResetCallbacksRunOncePerPass uses to stay ahead of SIOTASK.
    void Run(const std::function<void()>& body, OPTION priority = 100) { KRN_RunAsTask(body, priority); }
    // Types a line at the console and returns what was printed for it. It stops at the closing
    // "*** Command " or "Error: " text, or after 2000 ticks; the three further ticks let the rest
    // of the line arrive. A command that never ends is not reported here but shows as a failed
    // expectation in the caller.
    std::string Command(const std::string& line) {
        console_.Fresh();
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.data(), keys.size());
        KRN_RunUntil([&] { return console_.Seen("*** Command ") || console_.Seen("Error: "); }, 2000);
        KRN_ClockStep(3);
        return console_.Fresh();
    }
    SIF_Statistics Stats() {
        SIF_Statistics s{};
        SIF_StatisticsGet(&s, 0);
        return s;
    }
    CanBoard board_;
    TempDir dir_;
    ConsoleCapture console_;
};

}  // namespace

// The expected values spell out the layout: register in bits 0-12, board in bits 13-24, kind in
// bits 25-27, and bit 28 set by the last argument. The first case is 0x100 + (0x10 << 13) + (5 <<
// 25) + bit 28 = 0x1A020100. Board 0xFFF and register 8191 fill their fields, so an overlap would
// show.
TEST(SconFrame, IdentifierFields) {
    struct Case {
        u16 board;
        u16 reg;
        u32 kind;
        u32 id;
    };
    const Case cases[] = {
        {0x010, 0x0100, SCON_KIND_READ, 0x10000100u | (0x10u << 13) | (5u << 25)},
        {0xFFF, 3, SCON_KIND_COMMAND, 0x10000000u | (0xFFFu << 13) | 3u},
        {0x020, 2036, SCON_KIND_WRITE, 0x10000000u | (0x20u << 13) | (4u << 25) | 2036u},
        {0x001, 8191, SCON_KIND_NAK, 0x10000000u | (1u << 13) | (3u << 25) | 8191u},
    };
    for (const Case& c : cases) {
        const u32 id = SCON_FrameIdMake(c.board, c.reg, c.kind, 1);
        EXPECT_EQ(c.id, id) << c.board << " " << c.reg;
        EXPECT_EQ(c.board, SCON_FrameIdBoard(id));
        EXPECT_EQ(c.reg, SCON_FrameIdRegister(id));
        EXPECT_EQ(c.kind, SCON_FrameIdKind(id));
    }
    EXPECT_EQ(0u, SCON_FrameIdMake(0, 0, 0, 0) >> 29) << "bits 29-31 stay clear";
}

// The listed rates from 4800 baud up share a floor of 100 ms, and slower ones get longer: 150 ms
// at 2400, 275 ms at 1200. Rate 0 must also yield a finite time.
TEST(SconFrame, SerialReplyTimeOut) {
    const std::pair<u32, u32> cases[] = {{9600, 100}, {19200, 100}, {115200, 100}, {4800, 100},
                                         {2400, 150}, {1200, 275},  {0, 2825}};
    for (const auto& [baud, ms] : cases) EXPECT_EQ(ms, SIF_SerialTimeoutMs(baud)) << baud;
}

TEST(CanLayer, ArgumentChecks) {
    // Static, so that the lambda needs no capture and still converts to a plain function pointer.
    static int completions = 0;
    auto done = [](u16, u8) { ++completions; };
    u8 data[9] = {};
    // Each refused call has one wrong argument: nine bytes, a 12-bit identifier, channel 3. The
    // accepted call below uses the limits themselves, with channel 2 and eight bytes, and has
    // completed by the time it returns.
    EXPECT_EQ(CAN_ERR_LENGTH, CAN_Transmit(0, 29, 1, 9, data, done));
    EXPECT_EQ(CAN_ERR_ID_TYPE, CAN_Transmit(0, 12, 1, 1, data, done));
    EXPECT_EQ(CAN_ERR_RANGE, CAN_Transmit(3, 29, 1, 1, data, done));
    EXPECT_EQ(0, completions) << "a refused frame is not completed";
    EXPECT_EQ(0, CAN_Transmit(2, 11, 1, 8, data, done));
    EXPECT_EQ(1, completions);
    EXPECT_EQ(CAN_ERR_RANGE, CAN_ReceiveChannelOpen(8, 29, 0, nullptr)) << "the board offers channels 0 and 1";
}

TEST_F(SatelliteBus, ReadsAndWritesWaitForTheBoardsReply) {
    board_.registers[0x100] = {1, 2, 3};
    struct Case {
        Answer answer;
        u16 read_status;
        u16 write_status;
    };
    const Case cases[] = {
        {Answer::Now, 0, 0},                                // reply before the transmit completion
        {Answer::Late, 0, 0},                               // reply 3 ticks after it
        {Answer::Nak, SIF_ERR_NAK, SIF_ERR_NAK},            // negative reply
        {Answer::Silent, SIF_ERR_TIMEOUT, SIF_ERR_TIMEOUT},  // no board answers
    };
    for (const Case& c : cases) {
        board_.answer = c.answer;
        Run([&] {
            u8 data[8] = {};
            // The length is the buffer's capacity going in and the number of bytes received coming
            // out: 8 becomes 3.
            SIF_Request read{0x10, 0x100, sizeof data, data};
            EXPECT_EQ(c.read_status, SIF_RegisterRead(&read, 1)) << static_cast<int>(c.answer);
            if (c.read_status == 0) {
                EXPECT_EQ(3, read.length);
                EXPECT_EQ(0, std::memcmp(data, "\x01\x02\x03", 3));
            }
            u8 value[2] = {7, 0};
            SIF_Request write{0x10, 0x200, 2, value};
            EXPECT_EQ(c.write_status, SIF_RegisterWrite(&write, 1)) << static_cast<int>(c.answer);
        });
    }
    // One read and one write per case. The two refused accesses count as naks and are not
    // repeated. The two silent ones are tried three times each, which gives 2 * 2 = 4 retries but
    // a single time-out per access.
    const SIF_Statistics s = Stats();
    EXPECT_EQ(2u, s.naks);
    EXPECT_EQ(2u, s.reply_timeouts) << "one per access that got no reply in three tries";
    EXPECT_EQ(4u, s.retries);
    EXPECT_EQ(0u, s.tossed);
}

TEST_F(SatelliteBus, RepliesAreMatchedOnlyToWaitingSlots) {
    Run([&] {
        EXPECT_EQ(0, SIF_ReplyMatch(0x10, 0x100, 0, nullptr, SCON_KIND_ACK)) << "no slot waits";
        const u32 id = SCON_FrameIdMake(0x33, 0x44, SCON_KIND_ACK, 1);
        // An acknowledgement nobody asked for is counted as tossed. The direct SIF_ReplyMatch call
        // above adds nothing to that count, hence the 1 expected below.
        SIF_CanReceive(10, 0, id, 0, nullptr);
    });
    EXPECT_EQ(1u, Stats().tossed);
    for (u32 slot = 0; slot < SIF_SLOT_COUNT; ++slot) EXPECT_EQ(0, SIF_SlotFlagsGet(slot) & SIF_SLOT_ACK);
    EXPECT_EQ(0, SIF_SlotFlagsGet(SIF_SLOT_COUNT)) << "no slot past the table";
}

// Two sends without wait occupy slots 1 and 2 until their frames complete. A third is refused
// before anything reaches the bus, while a waiting send still goes out and then fails on the
// missing completion. That makes three frames in all.
TEST_F(SatelliteBus, SendsWithoutWaitUseTheSlotsTheLayerCarries) {
    board_.answer = Answer::Hold;  // frames stay on the bus: their slots stay pending
    Run([&] {
        u8 byte = 1;
        SIF_Request request{0x10, 5, 1, &byte};
        EXPECT_EQ(0, SIF_CommandSend(&request, 0));
        EXPECT_EQ(0, SIF_RegisterWrite(&request, 0));
        EXPECT_EQ(SIF_ERR_NO_BUFFER, SIF_CommandSend(&request, 0));
        EXPECT_EQ(SIF_ERR_FAILED, SIF_CommandSend(&request, 1)) << "the waiting send never completes";
    });
    ASSERT_EQ(3u, board_.sent.size()) << "the refused send left nothing";
    EXPECT_NE(0, SIF_SlotFlagsGet(1) & SIF_SLOT_PENDING);
    EXPECT_NE(0, SIF_SlotFlagsGet(2) & SIF_SLOT_PENDING);
    for (u32 slot = 3; slot < SIF_SLOT_COUNT; ++slot) EXPECT_EQ(0, SIF_SlotFlagsGet(slot)) << slot;
    const SIF_Statistics s = Stats();
    EXPECT_EQ(1u, s.no_buffer);
    EXPECT_EQ(1u, s.transmit_timeouts);
}

TEST_F(SatelliteBus, HandlerSlotsKeepTheFirst) {
    auto a = [](const SIF_Frame*, u16) {};
    auto b = [](const SIF_Frame*, u16) {};
    // The master installed its handlers at start-up.
    EXPECT_EQ(SIF_ERR_FAILED, SIF_UnsolicitedHandlerSet(a));
    // Passing null clears the slot, and that is the way to replace a handler: a set over an
    // existing one is refused and leaves the first in place.
    EXPECT_EQ(0, SIF_UnsolicitedHandlerSet(nullptr));
    EXPECT_EQ(0, SIF_UnsolicitedHandlerSet(a));
    EXPECT_EQ(SIF_ERR_FAILED, SIF_UnsolicitedHandlerSet(b));
    EXPECT_EQ(SIF_ERR_NOT_SERIAL, SIF_SerialOpen(107, 9600, nullptr)) << "a port never registered";
}

TEST_F(SatelliteBus, SifCommands) {
    board_.registers[0x100] = {0xAB, 0x01};
    std::string out = Command("sif read 10 100");
    EXPECT_TRUE(Has(out, "Board 0010h VRegister 0100h: AB 01 \n")) << out;
    // Arguments are hexadecimal. Nine items are given, and the command warns, drops the ninth and
    // still writes the first eight.
    out = Command("sif write 10 300 1 2 3 4 5 6 7 8 9");
    EXPECT_TRUE(Has(out, "\nToo many data items. Max is 8 items [bytes]\n")) << out;
    EXPECT_TRUE(Has(out, "\nWriting 8 Data Bytes ...  Success\n")) << out;
    EXPECT_EQ((std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 8}), board_.registers[0x300]);
    board_.answer = Answer::Silent;
    out = Command("sif write 10 300 1");
    EXPECT_TRUE(Has(out, " ERROR: 39103\n")) << out;
    // Port 105 is not registered in this test, so the open fails, and the command must stop there
    // instead of going on to the read.
    out = Command("sif rd 105 10 100");
    EXPECT_TRUE(Has(out, "SIF_SerialOpen() ERROR 39108")) << out;
    EXPECT_FALSE(Has(out, "SIF_SerialRegisterRead")) << out;
    out = Command("sif diag");
    // The silent write is the one access here that timed out; its repeats are not counted
    // separately, and the failed serial open adds nothing.
    EXPECT_TRUE(Has(out, "\nACK/NAK wait timeout errors:              1")) << out;
}

// ---- Master ----------------------------------------------------------------------------------

namespace {
std::vector<u16> g_resets;
void ResetSeen(u16 board) { g_resets.push_back(board); }

// Builds a frame without data, since the register number alone carries the message: 1 counts as a
// power-up, 2 as a reset, and 5 counts as neither. A null port stands for CAN.
SIF_Frame Announcement(u16 board, u16 reg, SIF_SerialPort* port) { return SIF_Frame{board, reg, 0, nullptr, port}; }
}  // namespace

// A node is identified by board and port together, so board 0x21 gets one entry per port with
// separate counts. Entries keep the order of first arrival, and board 0 gets none.
TEST_F(SatelliteBus, AnnouncementsFillTheNodeTable) {
    SIF_SerialPort* a = nullptr;
    SIF_SerialPort* b = nullptr;
    Run([&] {
        ASSERT_EQ(0, SIF_SerialPortRegister(104));
        ASSERT_EQ(0, SIF_SerialPortRegister(105));
        SIF_SerialPortInfo(104, nullptr, &a);
        SIF_SerialPortInfo(105, nullptr, &b);
        SIF_Frame f = Announcement(0x21, 1, a);
        SIO_SerialCommandReceive(&f, 5);
        f = Announcement(0x21, 2, a);
        SIO_SerialCommandReceive(&f, 5);
        f = Announcement(0x21, 1, b);  // the same board over another port
        SIO_SerialCommandReceive(&f, 5);
        f = Announcement(0x12, 5, nullptr);  // present, on CAN: not counted
        SIO_CommandReceive(&f, 5);
        f = Announcement(0, 1, nullptr);  // board 0 is nobody
        SIO_CommandReceive(&f, 5);
    });
    struct Row {
        u16 board;
        SIF_SerialPort* port;
        u32 resets;
        u32 powerups;
    };
    const Row rows[] = {{0x21, a, 1, 1}, {0x21, b, 0, 1}, {0x12, nullptr, 0, 0}};
    for (u32 i = 0; i < 3; ++i) {
        SIO_NodeRecord n{};
        ASSERT_EQ(0, SIO_NodeGet(i, &n)) << i;
        EXPECT_EQ(rows[i].board, n.board) << i;
        EXPECT_EQ(rows[i].port, n.port) << i;
        EXPECT_EQ(rows[i].resets, n.resets) << i;
        EXPECT_EQ(rows[i].powerups, n.powerups) << i;
    }
    EXPECT_EQ(SIO_ERR_NODE_MISSING, SIO_NodeGet(3, nullptr));
    // The CAN board's acknowledgement went out at once: 11 to register 2036.
    bool acknowledged = false;
    for (const Sent& s : board_.sent)
        if (s.board == 0x12 && s.reg == 2036 && s.kind == SCON_KIND_WRITE && s.data == std::vector<u8>{11, 0})
            acknowledged = true;
    EXPECT_TRUE(acknowledged);

    // A full table counts no newcomer.
    Run([&] {
        // Three entries exist already, so the last three of these boards find no room. Entry i
        // holds 0x100 + i - 3, which puts 0x100 + SIO_NODE_COUNT - 4 in the last one.
        for (u16 id = 0x100; id < 0x100 + SIO_NODE_COUNT; ++id) {
            SIF_Frame f = Announcement(id, 1, nullptr);
            SIO_CommandReceive(&f, 5);
        }
    });
    SIO_NodeRecord last{};
    ASSERT_EQ(0, SIO_NodeGet(SIO_NODE_COUNT - 1, &last));
    EXPECT_EQ(0x100 + SIO_NODE_COUNT - 4, last.board);
    u32 resets = 0;
    u32 powerups = 0;
    EXPECT_EQ(SIO_ERR_NODE_MISSING, SIO_NodeCountsGet(0x100 + SIO_NODE_COUNT - 1, &resets, &powerups));
    EXPECT_EQ(0, SIO_NodeCountsGet(0x12, &resets, &powerups));
    EXPECT_EQ(0u, resets + powerups);
    // The listing numbers boards from 1, whereas SIO_NodeGet counts from 0.
    const std::string out = Command("sio nodes");
    EXPECT_TRUE(Has(out, "\nMORVEN Board #01 Id:021h #Resets:       1 #PowerUps:       1 (SER) 104@0")) << out;
    EXPECT_TRUE(Has(out, "\nKRV    Board #02 Id:012h #Resets:       0 #PowerUps:       0 (CAN)")) << out;
}

TEST_F(SatelliteBus, ResetCallbacksRunOncePerPass) {
    g_resets.clear();
    // Registering the same function again takes another place rather than being merged, so three
    // registrations mean three calls per pass and a fourth is refused.
    ASSERT_EQ(0, SIO_ResetCallbackRegister(ResetSeen));
    ASSERT_EQ(0, SIO_ResetCallbackRegister(ResetSeen));
    ASSERT_EQ(0, SIO_ResetCallbackRegister(ResetSeen));
    EXPECT_EQ(SIO_ERR_TOO_MANY_CALLBACKS, SIO_ResetCallbackRegister(ResetSeen));
    // Several announcements before SIOTASK runs: one call per callback.
    Run(
        [&] {
            for (u16 reg : {1, 2, 2}) {
                SIF_Frame f = Announcement(0x30, reg, nullptr);
                SIO_CommandReceive(&f, 5);
            }
        },
        10);
    KRN_ClockStep(2);
    // Three announcements were pending, yet each callback ran once: 3 calls, not 9. The separate
    // announcement below starts a new pass and brings the total to 6.
    EXPECT_EQ((std::vector<u16>{0x30, 0x30, 0x30}), g_resets);
    Run([&] {
        SIF_Frame f = Announcement(0x30, 2, nullptr);
        SIO_CommandReceive(&f, 5);
    });
    KRN_ClockStep(2);
    EXPECT_EQ(6u, g_resets.size());
}

namespace {
std::vector<std::string> g_unsolicited;
void Exact(u16 board, u16 reg, const void*, u16 length) {
    g_unsolicited.push_back("exact " + std::to_string(board) + "/" + std::to_string(reg) + "/" + std::to_string(length));
}
void Wild(u16 board, u16 reg, const void*, u16) {
    g_unsolicited.push_back("wild " + std::to_string(board) + "/" + std::to_string(reg));
}
}  // namespace

TEST_F(SatelliteBus, UnsolicitedMessagesGoToTheFirstMatchingHandler) {
    // The record is registered by its address and handed back by the same address to unregister,
    // so it is static and outlives the calls.
    static SIO_UnsolicitedHandler exact;
    static SIO_UnsolicitedHandler wild;
    g_unsolicited.clear();
    EXPECT_EQ(SIO_ERR_CALLBACK, SIO_UnsolicitedHandlerRegister(&exact, nullptr, 1, 2));
    ASSERT_EQ(0, SIO_UnsolicitedHandlerRegister(&exact, Exact, 0x10, 2039));
    // Board 0xFFFF matches any board. It is registered after the exact handler, so board 0x10
    // stops at the first match and only 0x11 falls through to this one.
    ASSERT_EQ(0, SIO_UnsolicitedHandlerRegister(&wild, Wild, 0xFFFF, 2039));
    Run([&] {
        const u8 data[3] = {};
        for (u16 board : {0x10, 0x11}) {
            SIF_CanReceive(8, 0, SCON_FrameIdMake(board, 2039, SCON_KIND_UNSOLICITED, 1), 3, data);
        }
        // Register 100 has no handler, so this frame must leave no entry in the list.
        SIF_CanReceive(8, 0, SCON_FrameIdMake(0x10, 100, SCON_KIND_UNSOLICITED, 1), 3, data);
    });
    EXPECT_EQ((std::vector<std::string>{"exact 16/2039/3", "wild 17/2039"}), g_unsolicited);
    const std::string out = Command("sio uns");
    EXPECT_TRUE(Has(out, "Registers linked to unsolicited callbacks:\nBoard = 10h, Register = 07F7h\n"
                         "Board = FFFFh, Register = 07F7h\n"))
        << out;
    EXPECT_EQ(0, SIO_UnsolicitedHandlerUnregister(&wild));
    EXPECT_EQ(SIO_ERR_GENERAL, SIO_UnsolicitedHandlerUnregister(&wild));
    EXPECT_EQ(0, SIO_UnsolicitedHandlerUnregister(&exact));
    EXPECT_TRUE(Has(Command("sio uns"), "No Registers linked to unsolicited callbacks\n"));
}

TEST_F(SatelliteBus, RemoteConsoleOfASilentBoardIsNotResponding) {
    board_.answer = Answer::Silent;
    const std::string out = Command("sio con 10");
    EXPECT_TRUE(Has(out, "Connecting to Remote Board Id: 0010 (use ^Z or Esc to exit)")) << out;
    EXPECT_TRUE(Has(out, "SCON Board Id: 0010 is not responding. Operation cancelled.\n")) << out;
}

// A reset is done only when the board took the write to its control register.
TEST_F(SatelliteBus, ResetSingleEndsWithTheWritesStatus) {
    const struct {
        Answer answer;
        const char* result;
    } cases[] = {
        {Answer::Now, "*** Command Complete"},
        {Answer::Nak, "*** Command Failed: 39102"},
        {Answer::Silent, "*** Command Failed: 39103"},
    };
    for (const auto& c : cases) {
        board_.answer = c.answer;
        // Removes what an earlier case stored, so the value checked after the Now case comes from
        // this command.
        board_.registers.erase(2036);
        const std::string out = Command("sio reset single 10");
        EXPECT_TRUE(Has(out, c.result)) << out;
        if (c.answer == Answer::Now) {
            EXPECT_EQ((std::vector<u8>{1, 0}), board_.registers[2036]);
        }
    }
}

// The simulated board just stores what is written, so register 2040 is never cleared the way a
// board taking the character would do it. The console must give up waiting, stay open for Esc, and
// still send its closing write.
TEST_F(SatelliteBus, RemoteConsoleGivesUpOnABoardThatTakesNoCharacter) {
    board_.registers[2032] = {0, 0, 0x20, 0x01};  // newer protocol
    board_.registers[2040] = {1, 0};              // never reads 0
    console_.Fresh();
    // The x after the carriage return is typed into the remote session. Command cannot be used
    // here, because it would wait for an end that comes only after Esc.
    const std::string keys = "sio con 10\rx";
    KRN_ConsoleInject(keys.data(), keys.size());
    EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("did not take the character"); }, 400));
    KRN_ConsoleInject("\x1b", 1);
    EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command "); }, 400));
    const std::string out = console_.Fresh();
    EXPECT_TRUE(Has(out, "\nConnection to Remote SAT Board monitor has been disconnected\n")) << out;
    EXPECT_EQ((std::vector<u8>{6, 0}), board_.registers[2036]) << "the console was closed";
}

// ---- Satellite memory -----------------------------------------------------------------------

TEST(SatelliteMemory, MovePlan) {
    struct Case {
        u32 address;
        u32 count;
        std::vector<u16> widths;
    };
    const Case cases[] = {
        {0x1003, 13, {1, 2, 2, 8}},  // each unit starts at a multiple of its width
        {0x1000, 15, {8, 4, 2, 1}},
        {0x1001, 2, {1, 1}},
        {0x1002, 3, {2, 1}},
        {0x1006, 1, {1}},
        {0x1007, 9, {1, 8}},
    };
    for (const Case& c : cases) {
        TARNXSAT_Move moves[16];
        const u32 n = TARNXSAT_MovePlan(c.address, c.count, moves, 16);
        std::vector<u16> widths;
        u32 at = c.address;
        for (u32 i = 0; i < n; ++i) {
            widths.push_back(moves[i].width);
            EXPECT_EQ(at, moves[i].address);
            EXPECT_EQ(0u, moves[i].address % moves[i].width) << std::hex << moves[i].address;
            at += moves[i].width;
        }
        EXPECT_EQ(c.widths, widths) << std::hex << c.address << " " << std::dec << c.count;
    }
    // With no array and no room the function still returns the number of moves, so a caller can
    // size its buffer: 1008 / 8 = 126.
    EXPECT_EQ(126u, TARNXSAT_MovePlan(0xE0000, 1008, nullptr, 0));
}

TEST_F(SatelliteBus, MemoryTransfersReachTheBytesAskedFor) {
    // The i >> 8 term keeps neighbouring 256-byte blocks different. With i * 7 alone they would be
    // identical, and a read from the wrong block could pass.
    for (u32 i = 0; i < board_.memory.size(); ++i) board_.memory[i] = static_cast<u8>(i * 7 + (i >> 8));
    u8 bytes[13] = {};
    Run([&] { ASSERT_EQ(0, TARNXSAT_MemoryAccess(0x10, 0x1003, bytes, sizeof bytes, 1)); });
    for (u32 i = 0; i < sizeof bytes; ++i) EXPECT_EQ(board_.memory[0x1003 + i], bytes[i]) << i;
    // The window has 4096 registers, so it spans 4096 * width bytes and the page depends on the
    // width. Address 0x1003 at width 1 needs page 0x1000; 0x1004 at width 2 lies in the 8 KiB
    // window at page 0. Width 8 keeps page 0, so no further page write is expected.
    std::vector<std::pair<u16, u32>> selections;  // width and page writes, in order
    for (const Sent& s : board_.sent) {
        if (s.kind != SCON_KIND_WRITE) continue;
        u32 v = 0;
        std::memcpy(&v, s.data.data(), s.data.size());
        selections.emplace_back(s.reg, v);
    }
    const std::vector<std::pair<u16, u32>> expected = {{2042, 1}, {2041, 0x1000}, {2042, 2}, {2041, 0},
                                                       {2042, 8}};
    EXPECT_EQ(expected, selections);

    // Writes at an odd address land on those bytes only.
    const std::vector<u8> before(board_.memory.begin() + 0x2000, board_.memory.begin() + 0x2010);
    u8 out[5] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    Run([&] { ASSERT_EQ(0, TARNXSAT_MemoryAccess(0x10, 0x2003, out, sizeof out, 0)); });
    for (u32 i = 0; i < 16; ++i) {
        // Offsets 3 to 7 take the new bytes; the neighbours on both sides must keep their old
        // values.
        const u8 want = (i >= 3 && i < 8) ? out[i - 3] : before[i];
        EXPECT_EQ(want, board_.memory[0x2000 + i]) << i;
    }

    // The directory read: 126 data accesses, one width write, pages only on crossing 32 KiB.
    board_.sent.clear();
    std::vector<u8> directory(1008);
    Run([&] { ASSERT_EQ(0, TARNXSAT_MemoryAccess(0x10, 0xE0000, directory.data(), 1008, 1)); });
    u32 reads = 0;
    u32 widths = 0;
    u32 pages = 0;
    for (const Sent& s : board_.sent) {
        if (s.kind == SCON_KIND_READ) ++reads;
        if (s.kind == SCON_KIND_WRITE && s.reg == 2042) ++widths;
        if (s.kind == SCON_KIND_WRITE && s.reg == 2041) ++pages;
    }
    // 1008 bytes at width 8 make 126 reads. The range starts on a 32 KiB boundary and ends well
    // inside that window, so one page selection is enough.
    EXPECT_EQ(126u, reads);
    EXPECT_EQ(1u, widths);
    EXPECT_EQ(1u, pages);
    EXPECT_EQ(0, std::memcmp(directory.data(), &board_.memory[0xE0000], 1008));

    // The first failing access ends the transfer with its status.
    board_.answer = Answer::Nak;
    Run([&] { EXPECT_EQ(SIF_ERR_NAK, TARNXSAT_MemoryAccess(0x10, 0x0, bytes, 8, 1)); });
}

TEST_F(SatelliteBus, FlashBurnManager) {
    Run([&] {
        // File numbers start at 1, and 31 is already too high. These two refused updates also
        // produce the console message checked at the end.
        EXPECT_EQ(TARNXFBMGR_ERR_FILE_ID, TARNXFBMGR_StatusUpdate(31, 3, 50));
        EXPECT_EQ(TARNXFBMGR_ERR_FILE_ID, TARNXFBMGR_StatusUpdate(0, 3, 50));
        // Starts at 9, a value not expected from any call here, so a status that was not filled in
        // would be noticed.
        u16 state = 9;
        u16 percent = 9;
        // The update returns 0 but is ignored: the state stays 0 until TARNXFBMGR_FileAccept has
        // prepared the slot.
        EXPECT_EQ(0, TARNXFBMGR_StatusUpdate(1, 3, 50)) << "a slot nobody prepared";
        TARNXFBMGR_FileStatusGet(1, &state, &percent);
        EXPECT_EQ(0, state);
        ASSERT_EQ(0, TARNXFBMGR_FileAccept(1));
        EXPECT_EQ(0, TARNXFBMGR_StatusUpdate(1, 3, 50));
        EXPECT_EQ(0, TARNXFBMGR_StatusUpdate(1, 4, 100));
        EXPECT_EQ(0, TARNXFBMGR_StatusUpdate(1, 3, 10)) << "a finished file keeps its state";
        TARNXFBMGR_FileStatusGet(1, &state, &percent);
        EXPECT_EQ(4, state);
        EXPECT_EQ(100, percent);
        u16 index = 0;
        u8 busy = 0;
        // The index counts from 0 while file numbers count from 1, so file 1 is current at index
        // 0. Finishing file 2 changes nothing; finishing file 1 moves the index to 1 and clears
        // busy.
        TARNXFBMGR_FileFinish(2);  // not the current file
        TARNXFBMGR_CurrentGet(&index, &busy);
        EXPECT_EQ(0, index);
        EXPECT_EQ(1, busy);
        TARNXFBMGR_FileFinish(1);
        TARNXFBMGR_CurrentGet(&index, &busy);
        EXPECT_EQ(1, index);
        EXPECT_EQ(0, busy);
    });
    KRN_ClockStep(2);
    EXPECT_TRUE(Has(console_.Text(), "\n*** Flash Burn Manager: Status Update With Invlid File ID\n"));
}

TEST_F(SatelliteBus, RemoteConsoleOlderProtocolDropsRepeatsAndCountsAFullRing) {
    board_.registers[2032] = {0xFF, 0xFF, 0x10, 0x01};  // 0x0110FFFF: the older protocol
    board_.registers[2040] = {0, 0};
    const std::string keys = "sio con 10\r";
    KRN_ConsoleInject(keys.data(), keys.size());
    // The write of 5 to the control register marks the session as open. Characters are injected
    // only after it, so that the console is there to take them.
    ASSERT_TRUE(KRN_RunUntil([&] { return board_.registers[2036] == std::vector<u8>{5, 0}; }, 400));
    // Also takes away the connection banner, whose word "exit" contains an x and would upset the
    // count at the end.
    console_.Fresh();
    // In this protocol a frame carries a sequence number and one character. A number equal to the
    // previous one marks a repeat and is dropped; any other is accepted, even after a gap.
    auto out = [](u8 sequence, char c) {
        const u8 data[2] = {sequence, static_cast<u8>(c)};
        SIF_CanReceive(8, 0, SCON_FrameIdMake(0x10, 2039, SCON_KIND_UNSOLICITED, 1), 2, data);
    };
    Run([&] {
        out(7, 'o');
        out(7, 'o');  // a repeat
        out(8, 'k');
        out(10, '!');  // a gap is taken
    });
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("ok!"); }, 100)) << console_.Text();
    Run([&] {
        // The sequence wraps at 256, but neighbouring frames still differ, so none is taken for a
        // repeat. All 300 go in from one task body, faster than the console empties the ring: 256
        // fit and 300 - 256 = 44 are lost.
        for (u32 i = 0; i < 300; ++i) out(static_cast<u8>(11 + i), 'x');
    });
    KRN_ClockStep(3);
    KRN_ConsoleInject("\x1b", 1);
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command "); }, 400));
    const std::string text = console_.Fresh();
    EXPECT_EQ(256u, static_cast<size_t>(std::count(text.begin(), text.end(), 'x'))) << text;
    EXPECT_TRUE(Has(text, "*** 44 console characters lost (console ring full)")) << text;
    // The number of dropped characters outlives the session and can still be read after the
    // console has closed.
    EXPECT_TRUE(Has(Command("sio nodes"), "\nConsole characters dropped (ring full): 44")) << console_.Text();
}
