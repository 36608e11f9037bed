// The image data path in the started firmware: the receiver's transition
// table and sends, the swath checks at their boundaries, the test-pattern
// generator's steps, the pattern table, completions through the callback,
// and a hot-link packet that does not fit the FIFO window.
#include <gtest/gtest.h>

#include <cstring>

#include "Board/TDPC/TDPCPRIV.h"
#include "Core/VBS/VBS.h"
#include "support/FIRMWAREBOOT.h"
#include "support/TASKRUNS.h"

namespace {

struct Done {
    int calls = 0;
    u16 kind = 0xFFFF;
    u16 code = 0;
};

void Callback(MSG_Message* m, void* context) {
    Done* d = static_cast<Done*>(context);
    ++d->calls;
    MSG_TypeGet(m, &d->kind);
    MSG_StateCodeGet(m, &d->code);
    MSG_Release(m);
}

class TdpcTest : public FirmwareTest {
  protected:
    void SetUp() override { FwBoot(); }
    static void HotLink() {
        TDPC_Mode = TDPC_MODE_HOTLINK;
        TDPCCORE_HotlinkEnable();
    }
};

TEST(TdpcTable, TransitionTableAsTranscribed) {
    const u8 expected[7][11] = {
        {1, 19, 3, 7, 0, 19, 11, 0, 0, 0, 0},    {2, 20, 4, 7, 19, 9, 12, 14, 15, 16, 19},
        {19, 20, 4, 7, 19, 9, 12, 14, 15, 16, 19}, {19, 19, 3, 7, 0, 19, 13, 14, 0, 0, 19},
        {0, 0, 0, 7, 8, 11, 0, 0, 0, 17, 19},    {19, 21, 5, 7, 19, 10, 12, 14, 15, 18, 19},
        {19, 19, 6, 7, 19, 19, 19, 19, 19, 19, 19},
    };
    for (u32 s = 0; s < 7; ++s)
        for (u32 x = 0; x < 11; ++x) EXPECT_EQ(TDPCHOTLINK_Transition(s, x), expected[s][x]) << s << "," << x;
    EXPECT_EQ(TDPCHOTLINK_Transition(7, 0), 0);
    EXPECT_EQ(TDPCHOTLINK_Transition(0, 11), 0);
}

TEST_F(TdpcTest, ReceiverStepsAndTheirSends) {
    Run([] {
        struct Row {
            u32 state;
            u32 stimulus;
            u64 sequence;  // of the packet; the receiver's received sequence is 100
            u32 client;
            u32 next_state;
            int send_kind;  // -1: nothing sent
        };
        const Row rows[] = {
            {0, TDPC_ST_OPEN, 0, 7, 1, TDPC_SEND_OPEN},
            {1, TDPC_ST_OPEN, 0, 7, 1, TDPC_SEND_OPEN},
            {0, TDPC_ST_END_OF_DATA, 0, 7, 0, TDPC_SEND_EOD},
            {2, TDPC_ST_END_OF_DATA, 100, 7, 3, TDPC_SEND_EOD},
            {2, TDPC_ST_END_OF_DATA, 90, 7, 2, TDPC_SEND_RESEND},
            {2, TDPC_ST_END_OF_JOB, 100, 7, 0, TDPC_SEND_EOJ},
            {5, TDPC_ST_END_OF_DATA, 90, 7, 5, TDPC_SEND_RESEND},
            {5, TDPC_ST_RESUME, 100, 7, 2, TDPC_SEND_ACK},
            {2, TDPC_ST_STOP, 0, 7, 4, TDPC_SEND_CLOSE},
            {4, TDPC_ST_CLOSED, 0, 7, 0, -1},
            {6, TDPC_ST_END_OF_DATA, 100, 7, 0, TDPC_SEND_EOD},
            {6, TDPC_ST_END_OF_DATA, 90, 7, 4, TDPC_SEND_CLOSE},
            {1, TDPC_ST_DATA, 100, 7, 4, TDPC_SEND_CLOSE},  // FPGA unpacker: data packets are not expected
        };
        for (const Row& r : rows) {
            TDPC_Rx.state = r.state;
            TDPC_Rx.client = 7;
            TDPC_Rx.received = 100;
            TDPC_Rx.firmware_unpacker = 0;
            u32 before[6];
            std::memcpy(before, TDPC_SendCount, sizeof before);
            const TDPC_Packet p = {r.client, r.sequence, nullptr, 0};
            EXPECT_EQ(TDPCHOTLINK_ReceiverStateMachine(r.stimulus, &p), 0) << r.state << "/" << r.stimulus;
            EXPECT_EQ(TDPC_Rx.state, r.next_state) << r.state << "/" << r.stimulus;
            for (int k = 0; k < 6; ++k)
                EXPECT_EQ(TDPC_SendCount[k] - before[k], k == r.send_kind ? 1u : 0u)
                    << r.state << "/" << r.stimulus << " kind " << k;
        }
        // Another client in mid-job resets the receiver.
        TDPC_Rx.state = 2;
        TDPC_Rx.client = 7;
        const TDPC_Packet other = {8, 0, nullptr, 0};
        EXPECT_EQ(TDPCHOTLINK_ReceiverStateMachine(TDPC_ST_DATA, &other), TDPC_ERR_CLIENT_CHANGED);
        EXPECT_EQ(TDPC_Rx.state, 0u);
        // An open with a sequence is refused.
        const TDPC_Packet bad_open = {7, 5, nullptr, 0};
        EXPECT_EQ(TDPCHOTLINK_ReceiverStateMachine(TDPC_ST_OPEN, &bad_open), TDPC_ERR_OPEN_SEQUENCE);
    });
}

TEST_F(TdpcTest, PacketThatDoesNotFitIsNeitherStoredNorAcknowledged) {
    Run([] {
        TDPC_Rx.state = 2;
        TDPC_Rx.client = 7;
        TDPC_Rx.received = 0;
        TDPC_Rx.firmware_unpacker = 1;
        TDPC_Rx.max_window = 1000;
        TDPC_Rx.packets = 4;  // the next stored packet would be acknowledged
        TDPC_Regs.fifo_write = TDPC_Regs.fifo_read = TDPC_FIFO_BASE;
        const u8 data[1200] = {};
        const u32 acks = TDPC_SendCount[TDPC_SEND_ACK];
        const TDPC_Packet big = {7, 0, data, sizeof data};
        EXPECT_EQ(TDPCHOTLINK_ReceiverStateMachine(TDPC_ST_DATA, &big), TDPC_ERR_FIFO_FULL);
        EXPECT_EQ(TDPC_Rx.received, 0u);
        EXPECT_EQ(TDPC_SendCount[TDPC_SEND_ACK], acks);
        EXPECT_EQ(TDPC_Regs.fifo_write, TDPC_FIFO_BASE);
        const TDPC_Packet fits = {7, 0, data, 996};
        EXPECT_EQ(TDPCHOTLINK_ReceiverStateMachine(TDPC_ST_DATA, &fits), 0);
        EXPECT_EQ(TDPC_Rx.received, 996u);
        EXPECT_EQ(TDPC_SendCount[TDPC_SEND_ACK], acks + 1);
        EXPECT_EQ(TDPC_Regs.fifo_write, TDPC_FIFO_BASE + 996);
    });
}

TEST_F(TdpcTest, SwathChecksAtTheirBoundaries) {
    Run([] {
        struct Row {
            u16 width;
            u32 strokes;
            u16 status;
        };
        const Row rows[] = {
            {2044, 10, TDPC_ERR_STROKE_WIDTH}, {12, 10, TDPC_ERR_STROKE_WIDTH}, {0, 10, TDPC_ERR_STROKE_WIDTH},
            {2040, 131587, TDPC_ERR_SWATH_SIZE}, {2040, 131586, 0},             {224, 0, TDPC_ERR_SWATH_SIZE},
        };
        for (const Row& r : rows) EXPECT_EQ(TDPCCORE_SwathCheck(r.width, r.strokes), r.status) << r.width << "x" << r.strokes;
        EXPECT_EQ(TDPC_Rx.swath_size, 2040ull * 131586 / 8);
        EXPECT_EQ(TDPC_Regs.swath, 2039);
    });
}

TEST_F(TdpcTest, TestPlotOfPattern27InTwoStepsCompletesWithThePlotFlag) {
    VBS_UserLevelSet(0xFFFFFFFFu);
    VBS_SubsystemLevelSet(TDPC_SUBSYSTEM_ID, VBS_LEVEL_SERVICE);
    Done done, busy;
    Run([&] {
        HotLink();
        EXPECT_EQ(TDPC_TestPlotGenerate(27, 100, 4480, 224, &done, Callback), 0);
        EXPECT_EQ(TDPC_TestPlotGenerate(27, 100, 4480, 224, &busy, Callback), 0);
        NU_Sleep(60);
    });
    const std::string out = console_.Fresh();
    EXPECT_HAS(out, "Generating test pattern 27: '1,2,4,8,16 Pixel Checkerboards'\n");
    EXPECT_HAS(out, "TPG Bytes per stroke = 28\n");
    EXPECT_HAS(out, "TPG Total swaths     = 20\n");
    EXPECT_HAS(out, "TPG Total bytes      = 56000\n");
    EXPECT_HAS(out, "writing 50000 bytes, 6000 remaining\n");
    EXPECT_HAS(out, "writing 6000 bytes, 0 remaining\n");
    EXPECT_HAS(out, "TPG swath 20 completed");
    EXPECT_EQ(TDPC_Rx.received, 56000u);
    EXPECT_EQ(TDPC_Rx.state, 3u);  // end of data
    EXPECT_EQ(TDPC_TpgState.running, 0);
    // The plot has not ended (no carriage plot flag): no answer yet. The
    // second plot came while the generator ran.
    EXPECT_EQ(done.calls, 0);
    EXPECT_EQ(busy.calls, 1);
    EXPECT_EQ(busy.code, TDPC_ERR_TPG_BUSY);
}

// Enabling the hot link starts both of its tasks: the event task and the
// unpacker, which were created suspended.
TEST_F(TdpcTest, HotLinkEnableResumesTheEventTaskAndTheUnpacker) {
    const auto status = [](NU_TASK* task) {
        CHAR name[16];
        DATA_ELEMENT state = 0, priority = 0;
        OPTION preempt = 0;
        UNSIGNED scheduled = 0, slice = 0, size = 0, minimum = 0;
        VOID* base = nullptr;
        NU_Task_Information(task, name, &state, &scheduled, &priority, &preempt, &slice, &base, &size, &minimum);
        return state;
    };
    Run([&] {
        HotLink();
        NU_Sleep(2);
        EXPECT_NE(status(&TDPC_EventTask), NU_PURE_SUSPEND) << "TDPCHTSK";
        EXPECT_NE(status(&TDPC_UnpackTask), NU_PURE_SUSPEND) << "TDPCUNPK";
    });
}

TEST_F(TdpcTest, CompletionsThroughTheCallback) {
    Done stop, bad, unknown;
    Run([&] {
        HotLink();
        EXPECT_EQ(TDPC_DataTransferStop(&stop, Callback), 0);
        EXPECT_EQ(TDPC_TestPlotGenerate(77, 100, 4480, 224, &unknown, Callback), 0);
        EXPECT_EQ(TDPC_DataTransferStart(10, 12, &bad, Callback), 0);
        NU_Sleep(2);
    });
    EXPECT_EQ(stop.calls, 1);
    EXPECT_EQ(stop.kind, MSG_KIND_STATE);
    EXPECT_EQ(stop.code, 1);
    EXPECT_EQ(unknown.calls, 1);
    EXPECT_EQ(unknown.kind, MSG_KIND_ERROR);
    EXPECT_EQ(unknown.code, TDPC_ERR_NO_PATTERN);
    EXPECT_EQ(bad.code, TDPC_ERR_STROKE_WIDTH);
}

TEST(TdpcPatterns, TableByteForByte) {
    ASSERT_EQ(TDPC_Patterns[11].name, nullptr);
    const u8 ids[] = {5, 12, 18, 22, 27, 33, 50, 140, 141, 142, 143};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(TDPC_Patterns[i].id, ids[i]);
    const TDPC_Pattern& p27 = TDPC_Patterns[4];
    ASSERT_EQ(p27.bytes_per_line * p27.lines, 28u * 32u);
    const u8 row0[28] = {0xAA, 0xAA, 0xAA, 0xAA, 0xCC, 0xCC, 0xCC, 0xCC, 0xF0, 0xF0, 0xF0, 0xF0, 0x00, 0xFF,
                         0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF};
    const u8 row13[28] = {0x55, 0x55, 0x55, 0x55, 0xCC, 0xCC, 0xCC, 0xCC, 0x0F, 0x0F, 0x0F, 0x0F, 0xFF, 0x00,
                          0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF};
    const u8 row31[28] = {0x55, 0x55, 0x55, 0x55, 0x33, 0x33, 0x33, 0x33, 0x0F, 0x0F, 0x0F, 0x0F, 0xFF, 0x00,
                          0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(p27.bytes, row0, 28), 0);
    EXPECT_EQ(std::memcmp(p27.bytes + 13 * 28, row13, 28), 0);
    EXPECT_EQ(std::memcmp(p27.bytes + 31 * 28, row31, 28), 0);
    EXPECT_EQ(TDPC_Patterns[8].bytes[24], 0xFF);
    EXPECT_EQ(TDPC_Patterns[8].bytes[23], 0x00);
}

}  // namespace

namespace {

// Twenty `tdpc tpg` lines typed in one write while the data-path task gets
// no time (a busy core): the lines past the room kept for the plot
// sequences' requests are refused with 33525, so the monitor reads the
// whole write and every line ends; once the task runs again it works off
// what was taken and the monitor answers after.
TEST_F(TdpcTest, TestPlotsTypedInOneWriteBehindABusyDataPathAllEnd) {
    Command("access dev");
    NU_TASK* task = HoldReceiverOf(&TDPC_Queue);
    ASSERT_NE(task, nullptr);
    console_.Fresh();
    constexpr size_t kLines = 20;  // the queue takes 10
    TypeInOneWrite("tdpc tpg 12 2400 448 2400", kLines);
    std::string out;
    ASSERT_TRUE(GatherUntil(console_, out, "*** Command ", kLines, 500)) << out;
    // The first request goes straight to the task waiting on its queue; the
    // queue then takes requests while 4 entries are free: 7 of them.
    constexpr size_t kTaken = 8;
    EXPECT_EQ(Occurrences(out, "*** Command Complete"), kTaken) << out;
    EXPECT_EQ(Occurrences(out, "The data path has too many requests waiting, line not taken\n"
                               "*** Command Failed: 33525\n   [Failure Sending Message - Queue Full]\n"),
              kLines - kTaken)
        << out;
    EXPECT_EQ(MSG_QueueRoomGet(&TDPC_Queue), 3u) << "the lines leave the kept room free";
    ReleaseTask(task);
    ASSERT_TRUE(KRN_RunUntil([&] { return MSG_QueueRoomGet(&TDPC_Queue) == 10; }, 500)) << console_.Fresh();
    EXPECT_HAS(Command("tdpc patterns"), "*** Command Complete");
}

}  // namespace
