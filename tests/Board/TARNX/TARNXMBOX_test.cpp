// The board mailbox: the bytes each request type puts in the dual-port RAM,
// sequence numbers, refusals, reply checks, the busy wait and the unsolicited
// dispatch, against the in-process board simulator.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Board/PPC/PPC.h"
#include "Board/TARNX/TARNX.h"
#include "Core/NUC/NUC.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

using Bytes = std::vector<u8>;

// Copies the bytes out, so a later message in the same area does not alter what a test compares.
// Nothing here bounds the range: from + count must stay within the area.
Bytes Area(u32 area, u32 from, u32 count) {
    const u8* p = TARNXMBOX_AreaGet(area);
    return Bytes(p + from, p + from + count);
}
// Puts a 16-bit field together low byte first, whatever the byte order of the host: bytes 0x34,
// 0x12 give 0x1234.
u16 Word(u32 area, u32 offset) {
    const u8* p = TARNXMBOX_AreaGet(area);
    return static_cast<u16>(p[offset] | (p[offset + 1] << 8));
}

// Status of requests issued while the firmware still initialised.
u16 g_boot_status = 0xFFFF;
// Zero until SetUp runs, so the 0xFF bytes expected later can only have come from the simulated
// flash.
u8 g_boot_flash[4] = {};

// Boots the kernel for each test and issues one flash read inside the boot callback, while the
// firmware still counts as initialising. Test bodies go through Run, because requests after
// start-up take a semaphore and some bodies sleep, which needs a task to suspend.
class Mailbox : public ::testing::Test {
  protected:
    void SetUp() override {
        // The lambda captures nothing, so the status and data of the early request leave it
        // through globals. That request also uses up sequence number 0; another request added here
        // would shift the number that StartUpRequestTookTheFirstNumber expects.
        KRN_Boot(0, nullptr, [](void* memory) {
            NUC_Initialize(memory);
            TARNX_EarlyInitialize();
            TARNXMBOX_Initialize();
            // Before any task runs: no semaphore is taken.
            g_boot_status = TARNXMBOX_FlashRequest(TARNXMBOX_OP_READ, 0, 4, g_boot_flash);
        }, KRN_CLOCK_VIRTUAL);
        // Past the first tick the firmware no longer initialises: requests
        // go through the semaphore.
        KRN_ClockStep(2);
    }
    // Bodies often capture the test's locals by reference, so those locals must outlive the task.
    void Run(const std::function<void()>& body) { KRN_RunAsTask(body); }
};

// ---- Layout of every request type ------------------------------------------------------------

struct LayoutCase {
    const char* name;
    // Issues the request and returns its status. It is stored as a callable so that the loop can
    // read the counters just before the request goes out.
    std::function<u16()> send;
    u16 type;
    u16 operation;
    Bytes body;  // payload and data as they must follow the header
};

// The caller's text is followed by a byte that must never be sent.
const char kHello[] = "helloX";
// Longer than the largest count used with it, so the 2000-byte read requests have room even if a
// cut to 1024 failed, and the byte after the cut can be checked.
u8 g_buffer[2100];

Bytes Repeat(u32 n, u8 value) { return Bytes(n, value); }
// The first argument is taken by value, so the append works on a copy and the caller's bytes stay
// as they were.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// A running alphabet rather than one repeated value, so that bytes sent from a wrong starting
// offset show up in the comparison.
Bytes Text(u32 n) {
    Bytes b(n);
    for (u32 i = 0; i < n; ++i) b[i] = static_cast<u8>('a' + i % 26);
    return b;
}

// Sends each request type once and compares the request area with the expected bytes. The header
// is four 16-bit words (status, sequence, type, operation), so the body starts at offset 8.
TEST_F(Mailbox, RequestLayoutPerType) {
    // These buffers are static so that the lambdas in the table can use them without capturing.
    static const Bytes text200 = Text(200);
    static const Bytes uart2000 = Text(2000);
    static const u8 write4[4] = {1, 2, 3, 4};
    static const u8 out_block[6] = {0, 0, 0x34, 0x12, 0x56, 0};
    // Multi-byte values are expected low byte first, and count fields hold the length after
    // cutting: 2000 becomes 1024 = 0x0400, sent as 00 04, and the serial data's 1026 = 0x0402 goes
    // out as 02 04. The baud rate 115200 = 0x0001C200 appears as 00 C2 01 00. The odd monitor
    // length 5 is rounded up to 6 and the extra byte is zero, not the caller's 'X'.
    const std::vector<LayoutCase> cases = {
        {"flash read 2000 cut to 1024",
         [] { return TARNXMBOX_FlashRequest(TARNXMBOX_OP_READ, 0x12345678u, 2000, g_buffer); }, 1, 1,
         {0x78, 0x56, 0x34, 0x12, 0x00, 0x04}},
        {"flash write", [] { return TARNXMBOX_FlashRequest(TARNXMBOX_OP_WRITE, 0x100, 4, const_cast<u8*>(write4)); },
         1, 2, {0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 1, 2, 3, 4}},
        {"flash erase", [] { return TARNXMBOX_FlashRequest(TARNXMBOX_OP_ERASE, 0x8000, 0, nullptr); }, 1, 3,
         {0x00, 0x80, 0x00, 0x00, 0x00, 0x00}},
        {"eeprom read", [] { return TARNXMBOX_EepromRequest(TARNXMBOX_OP_READ, 0x10004, 16, g_buffer); }, 2, 1,
         {0x04, 0x00, 0x01, 0x00, 0x10, 0x00}},
        {"can control", [] { return TARNXMBOX_CanControl(0, 3, 29, 1, 0x11223344u, 0x55667788u, 0); }, 4, 2,
         {0x00, 0x00, 0x03, 0x1D, 0x01, 0x00, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0x00, 0x00}},
        {"uart data 2000 cut to 1026", [] { return TARNXMBOX_UartDataSend(1, 2000, uart2000.data()); }, 5, 2,
         Concat({0x01, 0x00, 0x02, 0x04}, Bytes(uart2000.begin(), uart2000.begin() + 1026))},
        {"uart control", [] { return TARNXMBOX_UartControl(1, 4, 8, 1, 115200); }, 6, 2,
         {0x04, 0x08, 0x01, 0x01, 0x00, 0xC2, 0x01, 0x00}},
        {"board reset", [] { return TARNXMBOX_BoardResetRequest(0x1234); }, 7, 2, {0x34, 0x12}},
        {"input block read", [] { return TARNXMBOX_IoDataRequest(TARNXMBOX_OP_READ, g_buffer); }, 8, 1, {}},
        {"output block write", [] { return TARNXMBOX_IoDataRequest(TARNXMBOX_OP_WRITE, const_cast<u8*>(out_block)); },
         8, 2, {0x00, 0x00, 0x34, 0x12, 0x56, 0x00}},
        {"version", [] { return TARNXMBOX_VersionInfoGet(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr); },
         9, 1, {}},
        {"monitor text of 5 sent as 6", [] { return TARNXMBOX_MonitorTextSend(5, kHello); }, 10, 2,
         {0x06, 0x00, 'h', 'e', 'l', 'l', 'o', 0x00}},
        {"monitor text of 200 cut to 128",
         [] { return TARNXMBOX_MonitorTextSend(200, reinterpret_cast<const char*>(text200.data())); }, 10, 2,
         Concat({0x80, 0x00}, Bytes(text200.begin(), text200.begin() + 128))},
        {"monitor poll", [] { return TARNXMBOX_MonitorPoll(); }, 10, 1, {0x00, 0x00}},
    };
    Run([&] {
        for (const LayoutCase& c : cases) {
            // Leave a mark past the body: nothing beyond it may be written.
            std::memset(TARNX_DprBase() + 2 * TARNXMBOX_AREA_SIZE, 0xEE, TARNXMBOX_AREA_SIZE);
            // Both counters are read before sending: the sequence value is the one the next
            // request will carry, and sending moves it on.
            const u16 sequence = TARNXMBOX_SequenceGet();
            const u32 doorbells = TARNXMBOX_DoorbellCountGet();
            EXPECT_EQ(0, c.send()) << c.name;
            // One request rings the doorbell exactly once.
            EXPECT_EQ(doorbells + 1, TARNXMBOX_DoorbellCountGet()) << c.name;
            EXPECT_EQ(0, Word(TARNXMBOX_AREA_REQUEST, 0)) << c.name << ": status";
            EXPECT_EQ(sequence, Word(TARNXMBOX_AREA_REQUEST, 2)) << c.name << ": sequence";
            EXPECT_EQ(c.type, Word(TARNXMBOX_AREA_REQUEST, 4)) << c.name << ": type";
            EXPECT_EQ(c.operation, Word(TARNXMBOX_AREA_REQUEST, 6)) << c.name << ": operation";
            const u32 n = static_cast<u32>(c.body.size());
            EXPECT_EQ(c.body, Area(TARNXMBOX_AREA_REQUEST, 8, n)) << c.name << ": body";
            // The area is refilled with 0xEE for each case because an earlier, longer body would
            // otherwise leave its bytes here. With an empty body this checks offset 8, the first
            // byte after the header.
            EXPECT_EQ(Bytes(1, 0xEE), Area(TARNXMBOX_AREA_REQUEST, 8 + n, 1)) << c.name << ": written past the body";
        }
    });
}

// ---- Replies of the simulator -------------------------------------------------------------------

TEST_F(Mailbox, FlashReadOf2000BringsBack1024Bytes) {
    Run([] {
        // The fill value differs from the 0xFF that the simulated flash returns, so copied and
        // untouched bytes can be told apart.
        std::memset(g_buffer, 0x11, sizeof g_buffer);
        ASSERT_EQ(0, TARNXMBOX_FlashRequest(TARNXMBOX_OP_READ, 0x1000, 2000, g_buffer));
        EXPECT_EQ(Repeat(1024, 0xFF), Bytes(g_buffer, g_buffer + 1024));
        // The caller asked for 2000 bytes, but the copy back must stop at the same 1024 that the
        // request was cut to.
        EXPECT_EQ(0x11, g_buffer[1024]);
        // The reply repeats address and count before the data.
        EXPECT_EQ(Bytes({0x00, 0x10, 0x00, 0x00, 0x00, 0x04}), Area(TARNXMBOX_AREA_REPLY, 8, 6));
    });
}

TEST_F(Mailbox, InputBlockAndVersion) {
    Run([] {
        std::memset(g_buffer, 0x11, sizeof g_buffer);
        ASSERT_EQ(0, TARNXMBOX_IoDataRequest(TARNXMBOX_OP_READ, g_buffer));
        // The input block is 92 bytes long and all zero in the simulator. The 0x11 fill proves
        // that the zeros were written and that byte 92 was left alone.
        EXPECT_EQ(Repeat(92, 0), Bytes(g_buffer, g_buffer + 92));
        EXPECT_EQ(0x11, g_buffer[92]);

        // Each output starts at 9, which matches no expected result, so an output that is never
        // written fails its check.
        u16 major = 9, minor = 9, patch = 9, spare1 = 9, spare2 = 9, mask = 9, updates = 9;
        u8 mac[6] = {9, 9, 9, 9, 9, 9};
        ASSERT_EQ(0, TARNXMBOX_VersionInfoGet(&major, &minor, &patch, &spare1, &spare2, mac, &mask, &updates));
        EXPECT_EQ(1, major);
        EXPECT_EQ(0, minor);
        EXPECT_EQ(0, patch);
        EXPECT_EQ(0, spare1);
        EXPECT_EQ(0, spare2);
        EXPECT_EQ(Repeat(6, 0), Bytes(mac, mac + 6));
        EXPECT_EQ(5, mask);
        EXPECT_EQ(0, updates);
    });
}

// The request itself ran in SetUp, so nothing is sent here and no task is needed.
TEST_F(Mailbox, RequestsDuringStartUpSucceedWithoutTheSemaphore) {
    EXPECT_EQ(0, g_boot_status);
    EXPECT_EQ(Repeat(4, 0xFF), Bytes(g_boot_flash, g_boot_flash + 4));
}

// ---- Sequence numbers ------------------------------------------------------------------------------

TEST_F(Mailbox, SequenceNumbersCountAndWrap) {
    Run([] {
        // SequenceGet returns the number the next request will use, not that of the last one sent.
        const u16 first = TARNXMBOX_SequenceGet();
        ASSERT_EQ(0, TARNXMBOX_BoardResetRequest(1));
        EXPECT_EQ(first, Word(TARNXMBOX_AREA_REQUEST, 2));
        ASSERT_EQ(0, TARNXMBOX_BoardResetRequest(1));
        // The sum is computed as int, so the cast is needed to bring 65535 + 1 back to 0 as the
        // 16-bit counter does.
        EXPECT_EQ(static_cast<u16>(first + 1), Word(TARNXMBOX_AREA_REQUEST, 2));

        // Starts at the last value before the wrap: the poll goes out as 65535 and the version
        // request as 0.
        TARNXMBOX_SequenceSet(65535);
        ASSERT_EQ(0, TARNXMBOX_MonitorPoll());
        EXPECT_EQ(65535, Word(TARNXMBOX_AREA_REQUEST, 2));
        // A reply across the wrap is still recognised as the request's own.
        ASSERT_EQ(0, TARNXMBOX_VersionInfoGet(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(0, Word(TARNXMBOX_AREA_REQUEST, 2));
        // A reply carries its request's number plus one, so request 0 is answered with 1.
        EXPECT_EQ(1, Word(TARNXMBOX_AREA_REPLY, 2));
        EXPECT_EQ(1, TARNXMBOX_SequenceGet());
    });
}

// Holds only while SetUp issues exactly one request before the test body runs.
TEST_F(Mailbox, StartUpRequestTookTheFirstNumber) {
    // The start-up's flash read was number 0.
    EXPECT_EQ(1, TARNXMBOX_SequenceGet());
}

// ---- Refusals -------------------------------------------------------------------------------------

TEST_F(Mailbox, UnknownRequestsAreRefusedAndSendNothing) {
    struct Case {
        const char* name;
        std::function<u16()> send;
    };
    // The version and reset helpers take no operation, so RequestSend is called directly to pass a
    // wrong one. In the last case type and operation are valid and only the length is refused: an
    // area of 2048 bytes less the 8-byte header holds 2040, one less than the 2041 asked for.
    const Case cases[] = {
        {"type 0", [] { return TARNXMBOX_RequestSend(0, 1, nullptr, nullptr, 0); }},
        {"type 12", [] { return TARNXMBOX_RequestSend(12, 2, nullptr, nullptr, 0); }},
        {"type 8 operation 3", [] { return TARNXMBOX_IoDataRequest(3, g_buffer); }},
        {"type 8 operation 0", [] { return TARNXMBOX_RequestSend(8, 0, nullptr, nullptr, 0); }},
        {"flash operation 4", [] { return TARNXMBOX_FlashRequest(4, 0, 16, g_buffer); }},
        {"eeprom operation 0", [] { return TARNXMBOX_EepromRequest(0, 0, 16, g_buffer); }},
        {"version operation 2", [] { return TARNXMBOX_RequestSend(9, 2, nullptr, nullptr, 0); }},
        {"reset operation 1", [] { return TARNXMBOX_RequestSend(7, 1, nullptr, nullptr, 0); }},
        {"data beyond the area", [] { return TARNXMBOX_RequestSend(5, 2, nullptr, g_buffer, 2041); }},
    };
    Run([&] {
        for (const Case& c : cases) {
            const u16 sequence = TARNXMBOX_SequenceGet();
            const u32 doorbells = TARNXMBOX_DoorbellCountGet();
            // A refusal must come before the number is used and the doorbell rung, so both
            // counters have to stand still.
            EXPECT_EQ(TARNXMBOX_UNKNOWN, c.send()) << c.name;
            EXPECT_EQ(sequence, TARNXMBOX_SequenceGet()) << c.name;
            EXPECT_EQ(doorbells, TARNXMBOX_DoorbellCountGet()) << c.name;
        }
    });
}

// ---- Reply checks ---------------------------------------------------------------------------------

TEST_F(Mailbox, ForeignRepliesAreRefusedAndTheBufferKept) {
    struct Case {
        const char* name;
        void (*spoil)(TARNXMBOX_Message*);
    };
    // Each entry spoils one field of an otherwise good reply to a flash read (type 1, operation
    // 1). For request number 5 the right reply carries 6; the first entry turns that into 5, the
    // second into 7.
    const Case cases[] = {
        // The previous request's reply carries this request's own number.
        {"previous request's reply", [](TARNXMBOX_Message* r) { r->sequence = static_cast<u16>(r->sequence - 1); }},
        {"number ahead", [](TARNXMBOX_Message* r) { r->sequence = static_cast<u16>(r->sequence + 1); }},
        {"other type", [](TARNXMBOX_Message* r) { r->type = 2; }},
        {"other operation", [](TARNXMBOX_Message* r) { r->operation = 2; }},
    };
    Run([&] {
        for (const Case& c : cases) {
            TARNXMBOX_SimReplyHookSet(c.spoil);
            // The mark is renewed for each case. It shows that header checks come before the copy,
            // so a refused reply leaves the caller's buffer unchanged.
            std::memset(g_buffer, 0x11, 64);
            EXPECT_EQ(TARNXMBOX_FAILED, TARNXMBOX_FlashRequest(TARNXMBOX_OP_READ, 0, 64, g_buffer)) << c.name;
            EXPECT_EQ(Repeat(64, 0x11), Bytes(g_buffer, g_buffer + 64)) << c.name;
        }
        TARNXMBOX_SimReplyHookSet(nullptr);
        // With the hook removed the same request succeeds, so refused replies do not leave the
        // mailbox unusable.
        EXPECT_EQ(0, TARNXMBOX_FlashRequest(TARNXMBOX_OP_READ, 0, 64, g_buffer));
    });
}

// ---- Busy wait -------------------------------------------------------------------------------------

u32 g_ms = 0;
// A clock that moves 100 ms each time it is read, so that a busy poll runs
// into its bound quickly.
u32 RunningMilliseconds() { return g_ms += 100; }

// Holds the busy bit set and measures the wait on the fake clock. Each clock reading adds 100 ms,
// so the 5000 ms bound is reached after about 50 readings, and the upper limit of 5300 leaves room
// for a few extra ones.
TEST_F(Mailbox, BusyBitStuckTimesOutAfter5000ms) {
    Run([] {
        PPC_MillisecondSourceSet(RunningMilliseconds);
        // The register is changed by read, modify and write, so its other bits keep their values.
        volatile u32* control = TARNX_BoardRegister(TARNX_REG_CONTROL);
        *control = *control | TARNX_CTRL_MAILBOX_BUSY;
        const u16 sequence = TARNXMBOX_SequenceGet();
        // Reads the variable directly, because calling the clock function would itself advance the
        // time.
        const u32 start = g_ms;
        EXPECT_EQ(TARNXMBOX_FAILED, TARNXMBOX_BoardResetRequest(1));
        EXPECT_GE(g_ms - start, 5000u);
        EXPECT_LE(g_ms - start, 5300u);
        EXPECT_EQ(sequence, TARNXMBOX_SequenceGet()) << "nothing written";
        // Pre-emption is back on after the wait.
        EXPECT_EQ(NU_PREEMPT, NU_Change_Preemption(NU_PREEMPT));
        *control = *control & ~TARNX_CTRL_MAILBOX_BUSY;
        // Once the bit is cleared the same request goes through, so the timed-out one left nothing
        // held that would block the next.
        EXPECT_EQ(0, TARNXMBOX_BoardResetRequest(1));
    });
}

// ---- Unsolicited messages ----------------------------------------------------------------------------

struct Received {
    // Record of one hook call. The numeric arguments are widened to u32, so 16-bit values and the
    // 32-bit identifier fit in one list, in the order of the hook's parameters.
    std::string kind;
    std::vector<u32> fields;
    Bytes data;
    // State of the busy bit sampled inside the hook, since it has changed again by the time the
    // test looks.
    u8 busy_during = 0;
};
std::vector<Received> g_received;

u8 UnsolicitedBusy() { return (*TARNX_BoardRegister(TARNX_REG_CONTROL) & TARNX_CTRL_UNSOLICITED_BUSY) != 0; }

// The bytes are copied during the call, so the later comparison does not depend on the pointer
// staying valid. The length lands in fields[4], which the bounds test reads.
void CanHook(u16 word, u16 channel, u8 flags, u32 id, u8 length, const u8* data) {
    g_received.push_back({"can", {word, channel, flags, id, length}, Bytes(data, data + length), UnsolicitedBusy()});
}
// Copies as many bytes as the dispatcher reports, so a count that had not been bounded would make
// this read past the area.
void UartHook(u16 port, u16 count, const u8* data) {
    g_received.push_back({"uart", {port, count}, Bytes(data, data + count), UnsolicitedBusy()});
}
// The text is taken by its length; no terminator is assumed.
void MonitorHook(u16 length, const char* text) {
    g_received.push_back({"monitor", {length}, Bytes(text, text + length), UnsolicitedBusy()});
}

// Must be called from a task, because the sleep suspends the caller. Without it, a test would look
// at the results before the message was dispatched.
void Post(u16 type, u16 operation, const Bytes& body) {
    TARNXMBOX_SimUnsolicitedPost(type, operation, body.data(), static_cast<u32>(body.size()));
    NU_Sleep(1);  // the interrupt is served at the next scheduling point
}

TEST_F(Mailbox, UnsolicitedMessagesReachTheirHooks) {
    Run([] {
        TARNXMBOX_CanReceiveHookSet(CanHook);
        TARNXMBOX_UartReceiveHookSet(UartHook);
        TARNXMBOX_MonitorTextHookSet(MonitorHook);
        // The 18 bytes are word 7, channel 1, length 3, flags 0x80, identifier 0x12345678 low byte
        // first, then eight data bytes of which the length makes three valid. The hook receives
        // the flags and identifier ahead of the length, so the expected fields are not in message
        // order.
        Post(3, 1, {0x07, 0x00, 0x01, 0x00, 3, 0x80, 0x78, 0x56, 0x34, 0x12, 0xA, 0xB, 0xC, 0, 0, 0, 0, 0});
        Post(5, 1, {0x01, 0x00, 0x03, 0x00, 'a', 'b', 'c'});
        Post(10, 1, {0x02, 0x00, 'o', 'k'});
        // An assertion rather than an expectation: the lines below index the list and must not run
        // when a message is missing.
        ASSERT_EQ(3u, g_received.size());
        EXPECT_EQ("can", g_received[0].kind);
        EXPECT_EQ((std::vector<u32>{7, 1, 0x80, 0x12345678u, 3}), g_received[0].fields);
        EXPECT_EQ(Bytes({0xA, 0xB, 0xC}), g_received[0].data);
        EXPECT_EQ("uart", g_received[1].kind);
        EXPECT_EQ((std::vector<u32>{1, 3}), g_received[1].fields);
        EXPECT_EQ(Bytes({'a', 'b', 'c'}), g_received[1].data);
        EXPECT_EQ("monitor", g_received[2].kind);
        EXPECT_EQ(Bytes({'o', 'k'}), g_received[2].data);
        // The bit must be set while a hook reads the message and clear once the dispatch is over.
        for (const Received& r : g_received) EXPECT_EQ(1, r.busy_during) << r.kind;
        EXPECT_EQ(0, UnsolicitedBusy());
    });
}

TEST_F(Mailbox, UnsolicitedMessagesWithoutHookOrOfOtherKindsAreDropped) {
    Run([] {
        // The CAN hook is installed so that the type 3 message with operation 2 is dropped for its
        // operation, not for want of a hook.
        TARNXMBOX_CanReceiveHookSet(CanHook);
        Post(5, 1, {0x00, 0x00, 0x01, 0x00, 'x'});  // no serial hook
        Post(3, 2, Bytes(18, 0));                   // not operation 1
        Post(4, 1, Bytes(18, 0));                   // not an unsolicited type
        TARNXMBOX_CanReceiveHookSet(nullptr);
        Post(3, 1, Bytes(18, 0));                   // hook removed
        EXPECT_TRUE(g_received.empty());
        // Dropping a message must also end with the busy bit clear, just as delivering one does.
        EXPECT_EQ(0, UnsolicitedBusy());
    });
}

TEST_F(Mailbox, UnsolicitedLengthsAreBoundedByTheArea) {
    Run([] {
        TARNXMBOX_CanReceiveHookSet(CanHook);
        TARNXMBOX_UartReceiveHookSet(UartHook);
        // The length byte claims 200, but the message has only eight data bytes, so the hook must
        // be given 8.
        Bytes can = {0, 0, 0, 0, 200, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
        Post(3, 1, can);
        Post(5, 1, {0x00, 0x00, 0xFF, 0xFF});  // claims 65535 bytes
        ASSERT_EQ(2u, g_received.size());
        EXPECT_EQ(8u, g_received[0].fields[4]);
        EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6, 7, 8}), g_received[0].data);
        // The claimed 65535 is cut to what the area can hold: 2048 less the 8-byte header and the
        // 4 bytes of port and count, which is 2036.
        EXPECT_EQ(2048u - 8u - 4u, g_received[1].fields[1]);
    });
}

// ---- Mask-set names ----------------------------------------------------------------------------------

TEST(MailboxNames, MaskSetCodes) {
    struct Case {
        u16 code;
        u16 status;
        const char* name;
    };
    // Code 6 is unknown although 5 and 7 are known, so the valid codes are not one unbroken range.
    const Case cases[] = {{1, 0, "0L85D"}, {2, 0, "1L85D"}, {3, 0, "1L40K"}, {4, 0, "3L40K"},
                          {5, 0, "4L40K"}, {6, 255, "Unknown"}, {7, 0, "1L59W"}, {0, 255, "Unknown"}};
    for (const Case& c : cases) {
        // Reset for each code, so a name left over from the previous turn cannot pass. Unknown
        // codes must set the name too, along with status 255.
        const char* name = nullptr;
        EXPECT_EQ(c.status, TARNX_MaskSetNameGet(c.code, &name)) << c.code;
        EXPECT_STREQ(c.name, name) << c.code;
    }
}

}  // namespace
