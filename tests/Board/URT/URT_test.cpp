// The UART layer on the virtual clock: routing by port number, the board
// UARTs on their simulated registers (divisor, null-modem traffic, callback
// countdowns, breaks, bounded waits on a UART that never gets ready), the
// microcontroller ports through the mailbox, and the urt commands' texts.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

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

// Each test boots the core with this init on a virtual clock, then drives the UART layer from
// inside a task, from the simulated far end, or by typed console commands. Calls into URT mostly
// go through Run, while injected characters and line words take effect only once the clock is
// stepped, so a check on them has to follow a step. Far-end bytes collect in g_capture and
// callback calls in g_calls. SetUp resets neither and the tests compare absolute values, so a test
// that uses them must start with both empty.
void BootInit(void* first_free) {
    NUC_Initialize(first_free);
    TARNX_EarlyInitialize();
    TARNXMBOX_Initialize();
    ERR_Initialize();
    URT_Initialize();
    MSG_Initialize();
    MON_Initialize("Apr 17 2006", "10:08:26");
    MOP_Initialize();
    URT_LateInitialize();
    MOP_LateInitialize();
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What a board UART's far end received.
struct Capture {
    // Held by Sink while it appends and by Captured while it copies, so a reader gets a whole
    // string even if characters are still arriving.
    std::mutex lock;
    std::string bytes;
};
Capture g_capture;
// Appends by count, not up to a terminator, so zero bytes sent on the line are kept too.
void Sink(u32, const u8* bytes, u32 count, void*) {
    std::lock_guard<std::mutex> lock(g_capture.lock);
    g_capture.bytes.append(reinterpret_cast<const char*>(bytes), count);
}
std::string Captured() {
    std::lock_guard<std::mutex> lock(g_capture.lock);
    return g_capture.bytes;
}

// The count adds up over calls, while the two pointers show only the latest call.
struct Calls {
    u32 count = 0;
    void* context = nullptr;
    void* user = nullptr;
};
Calls g_calls;
void Counted(void* context, void* user) {
    ++g_calls.count;
    g_calls.context = context;
    g_calls.user = user;
}

class UrtTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KRN_Boot(0, nullptr, BootInit, KRN_CLOCK_VIRTUAL);
        KRN_ClockStep(5);
        KRN_RunAsTask([] { MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER); });
        // Drops the start-up text, so a test's first look at the console holds only what the test
        // itself caused.
        console_.Fresh();
    }
    void Run(const std::function<void()>& body) { KRN_RunAsTask(body); }
    // Types the line with its carriage return and answers what was printed up to the result. The
    // wait's own outcome is not checked: a command that gives no result within 400 ticks returns
    // its partial text, and the caller's text comparison then fails.
    std::string Command(const std::string& line) {
        console_.Fresh();
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.data(), keys.size());
        // A refused argument prints "Error: " instead of a "*** Command" line, so either text ends
        // the wait.
        KRN_RunUntil([&] { return console_.Seen("*** Command ") || console_.Seen("Error: "); }, 400);
        // The wait ends on the first words of the result line; these ticks let the rest follow,
        // such as the error number and the bracketed description.
        KRN_ClockStep(3);
        return console_.Fresh();
    }
    TempDir dir_;
    ConsoleCapture console_;
};

TEST_F(UrtTest, PortNumbersPickTheirBackEnd) {
    // An ASSERT inside a task body leaves only that lambda, not the test, so the lines after Run
    // still execute when one fails.
    Run([&] {
        // Start-up text also went out on the console port; clearing first makes the count below
        // exact.
        EXPECT_EQ(0, URT_StatisticsClear(0x8000u));
        EXPECT_EQ(0, URT_PutChar(0x8000u | 77u, 'Q')) << "bit 15: the console, whatever follows";
        EXPECT_EQ(URT_ERR_INVALID_PORT, URT_PutChar(77, 'Q')) << "a board UART number outside 50-53";
        EXPECT_EQ(URT_ERR_INVALID_PORT, URT_Open(55, 9600, 0, 0, 0));
        EXPECT_EQ(URT_ERR_INVALID_PORT, URT_Open(2, 9600, 0, 0, 0)) << "microcontroller ports are 0 and 1";
        EXPECT_EQ(URT_ERR_INVALID_PORT, URT_Open(110, 9600, 0, 0, 0)) << "host ports are 100-109";
        EXPECT_EQ(URT_ERR_NOT_OPEN, URT_PutChar(50, 'x'));
        EXPECT_EQ(URT_ERR_NOT_OPEN, URT_PutChar(100, 'x'));
        // Port 50 is still closed here, yet the answer is the option error: the option is checked
        // before the open state.
        EXPECT_EQ(URT_ERR_OPTION, URT_CallbackRegister(50, 7, 1, nullptr, nullptr, Counted));
        EXPECT_EQ(URT_ERR_OPTION, URT_CallbackRegister(0x8000u, 0, 1, nullptr, nullptr, Counted));
        EXPECT_EQ(URT_ERR_INVALID_PORT, URT_HandshakeLines(50, 1, 0, nullptr)) << "board UARTs have no lines";
        u32 written = 0;
        EXPECT_EQ(0, URT_Write(0x8000u, "rst", 3, &written));
        EXPECT_EQ(3u, written);
        URT_Statistics s{};
        EXPECT_EQ(0, URT_StatisticsGet(0x8000u, &s));
        // One character from URT_PutChar and three from URT_Write; the refused calls above add
        // nothing.
        EXPECT_EQ(4u, s.counter[URT_STAT_TX_CHARS]);
    });
    EXPECT_TRUE(Has(console_.Text(), "Qrst"));
}

TEST_F(UrtTest, BoardUartDivisorAndBaudReadBack) {
    // The rows fit a rate of 6250000 / (field + 1), with both divisions rounded down. For 38400,
    // 6250000 / 38400 gives 162, so the field is 161, and reading back 6250000 / 162 gives 38580.
    // The rate read back is therefore the one the divisor really yields, not the one asked for.
    const struct {
        u32 baud;
        u32 field;
        u32 read_back;
    } cases[] = {{9600, 650, 9600}, {57600, 107, 57870}, {115200, 53, 115740}, {38400, 161, 38580}};
    for (const auto& c : cases) {
        Run([&] {
            ASSERT_EQ(0, URT_Open(51, c.baud, 0, 0, 0));
            // The divisor field is the upper half of the control register; the lower half checked
            // next is the same for every rate.
            EXPECT_EQ(c.field, LCA_RegRead32(URTSIM_RegisterGet(51, URTSIM_REG_CONTROL)) >> 16) << c.baud;
            EXPECT_EQ(0x0F03u, LCA_RegRead32(URTSIM_RegisterGet(51, URTSIM_REG_CONTROL)) & 0xFFFFu);
            u32 baud = 0;
            EXPECT_EQ(0, URT_BaudGet(51, &baud));
            EXPECT_EQ(c.read_back, baud) << c.baud;
            EXPECT_EQ(0, URT_Close(51));
            // Close leaves the whole control register at zero, divisor included, so the next row
            // starts from a closed port.
            EXPECT_EQ(0u, LCA_RegRead32(URTSIM_RegisterGet(51, URTSIM_REG_CONTROL)));
        });
    }
}

TEST_F(UrtTest, NullModemCarriesWritesBothWaysThroughTheInterrupts) {
    ASSERT_EQ(0, URTSIM_NullModemConnect(50, 52));
    std::string text(300, '\0');
    // The pattern repeats every 26 characters, which is no multiple of the 16-byte ring, so a lost
    // or repeated ring load shifts the text and shows in the comparison.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    Run([&] {
        // Rings far smaller than the text: the writer waits for the interrupts to drain them.
        ASSERT_EQ(0, URT_Open(50, 115200, 0, 16, 16));
        // Nothing reads port 52 until all the text is in, so its receive ring, the last argument,
        // must hold all 300 characters.
        ASSERT_EQ(0, URT_Open(52, 115200, 0, 64, 512));
        u32 written = 0;
        // Success means that every byte was accepted, not that it has arrived: the last ones may
        // still sit in the transmit ring, which is why the test polls the receive counts
        // afterwards.
        ASSERT_EQ(0, URT_Write(50, text.data(), static_cast<u32>(text.size()), &written));
        EXPECT_EQ(text.size(), written);
        ASSERT_EQ(0, URT_PutString(52, "back"));
    });
    ASSERT_TRUE(KRN_RunUntil(
        [] {
            // Both ways: the answer travels as the text does, and may come last.
            u32 n = 0, m = 0;
            URT_RxCount(52, &n);
            URT_RxCount(50, &m);
            return n == 300 && m == 4;
        },
        100));
    Run([&] {
        std::string got(300, '\0');
        u32 read = 0;
        // Asks for one more than the 300 waiting. A read that cannot be met in full takes nothing,
        // so the next read still finds the text from its first character.
        EXPECT_EQ(URT_ERR_PIPE, URT_Read(52, got.data(), 301, &read)) << "short: nothing taken";
        EXPECT_EQ(0, URT_Read(52, got.data(), 300, &read));
        EXPECT_EQ(text, got);
        char c;
        std::string back;
        while (URT_GetChar(50, &c) == 0) back += c;
        EXPECT_EQ("back", back);
        URT_Statistics s{};
        URT_StatisticsGet(50, &s);
        EXPECT_EQ(300u, s.counter[URT_STAT_TX_CHARS]);
        // How often the ring fills and drains depends on how writer and interrupts interleave, so
        // these two counters are checked only against lower bounds.
        EXPECT_GT(s.counter[URT_STAT_TX_INTS], 10u);
        EXPECT_GT(s.counter[URT_STAT_TX_OVERFLOWS], 0u) << "the 16-byte ring filled";
        EXPECT_EQ(4u, s.counter[URT_STAT_RX_CHARS]);
    });
}

TEST_F(UrtTest, ReceiveCountCallbackFiresPerCountAndReArms) {
    Run([] {
        ASSERT_EQ(0, URT_Open(53, 9600, 0, 0, 0));
        // The two addresses only need to differ, so that a swap of context and user would be seen.
        ASSERT_EQ(0, URT_CallbackRegister(53, URT_CB_RX_COUNT, 10, &g_calls, &g_capture, Counted));
    });
    std::string burst(25, 'z');
    URTSIM_Inject(53, reinterpret_cast<const u8*>(burst.data()), 25);
    // No clock step lies between the injection and this one, so all 25 characters are taken in a
    // single pass.
    KRN_ClockStep(1);
    EXPECT_EQ(1u, g_calls.count) << "25 characters in one pass: one call";
    EXPECT_EQ(&g_calls, g_calls.context);
    EXPECT_EQ(&g_capture, g_calls.user);
    URTSIM_Inject(53, reinterpret_cast<const u8*>("12345"), 5);
    // The 15 characters beyond the count were not carried over: ten were due again after the
    // burst, these five leave five to go, and the next five bring the second call.
    KRN_ClockStep(1);
    EXPECT_EQ(1u, g_calls.count);
    URTSIM_Inject(53, reinterpret_cast<const u8*>("67890"), 5);
    KRN_ClockStep(1);
    EXPECT_EQ(2u, g_calls.count) << "re-armed with the full count";
}

TEST_F(UrtTest, BreaksAndLineErrorsAreSeenOnce) {
    Run([] {
        ASSERT_EQ(0, URT_Open(51, 9600, 0, 0, 0));
        // The line-event routine is registered with a count of 0, as it is called per event and
        // not after a number of characters.
        ASSERT_EQ(0, URT_CallbackRegister(51, URT_CB_LINE_EVENT, 0, nullptr, nullptr, Counted));
    });
    URTSIM_LineWordInject(51, URTSIM_DATA_BREAK);   // a break
    URTSIM_LineWordInject(51, 0x200u | 'e');         // a framing error
    URTSIM_Inject(51, reinterpret_cast<const u8*>("ok"), 2);
    KRN_ClockStep(1);
    Run([] {
        u8 received = 0;
        EXPECT_EQ(0, URT_Break(51, URT_BREAK_READ_CLEAR, &received));
        EXPECT_EQ(1, received);
        EXPECT_EQ(0, URT_Break(51, URT_BREAK_READ_CLEAR, &received));
        EXPECT_EQ(0, received) << "reported once";
        // Of the two bad line words only the break makes the call; the framing error is counted as
        // an error further down but calls nothing.
        EXPECT_EQ(1u, g_calls.count) << "the break calls the line-event routine";
        u32 n = 0;
        URT_RxCount(51, &n);
        // The 'e' that came with the framing error is dropped, which leaves the "ok" injected
        // after it.
        EXPECT_EQ(2u, n) << "only the good characters reach the ring";
        URT_Statistics s{};
        URT_StatisticsGet(51, &s);
        // One for the break and one for the framing error.
        EXPECT_EQ(2u, s.counter[URT_STAT_RX_ERRORS]);
        // Both bad words may be handled in one interrupt, so only the first is certain.
        EXPECT_GE(s.counter[URT_STAT_ERROR_INTS], 1u);
        EXPECT_EQ(0, URT_Break(51, URT_BREAK_SET, nullptr));
        EXPECT_NE(0u, LCA_RegRead32(URTSIM_RegisterGet(51, URTSIM_REG_CONTROL)) & 0x8u);
        EXPECT_EQ(0, URT_Break(51, URT_BREAK_CLEAR, nullptr));
        EXPECT_EQ(0u, LCA_RegRead32(URTSIM_RegisterGet(51, URTSIM_REG_CONTROL)) & 0x8u);
        EXPECT_EQ(URT_ERR_OPTION, URT_Break(51, 4, nullptr));
    });
}

TEST_F(UrtTest, WaitsOnAUartThatNeverGetsReadyGiveUp) {
    // The first flag keeps the receive FIFO from reading empty, the second keeps the transmitter
    // from finishing. They are set one at a time, so each wait is tested alone.
    URTSIM_FaultSet(52, 1, 0);
    Run([] {
        const UNSIGNED start = NU_Retrieve_Clock();
        EXPECT_EQ(URT_ERR_DISABLED, URT_Open(52, 9600, 0, 0, 0)) << "its receive FIFO never reads empty";
        // The difference of unsigned clock values stays right even if the clock wraps. The bound
        // shows that the wait gives up instead of hanging the task.
        EXPECT_LE(NU_Retrieve_Clock() - start, 25u);
        EXPECT_EQ(URT_ERR_NOT_OPEN, URT_PutChar(52, 'x')) << "a failed open leaves it closed";
    });
    // The receive fault has to go before the port can be opened at all.
    URTSIM_FaultSet(52, 0, 1);
    Run([] {
        ASSERT_EQ(0, URT_Open(52, 9600, 0, 16, 16));
        std::string text(40, 'q');
        u32 written = 0;
        const UNSIGNED start = NU_Retrieve_Clock();
        EXPECT_EQ(URT_ERR_DISABLED, URT_Write(52, text.data(), 40, &written)) << "a transmitter that never finishes";
        // Written reports what was accepted even though the call failed: 1 + 16 = 17 of the 40
        // characters, so a caller can tell where to go on.
        EXPECT_EQ(17u, written) << "one character in the UART, sixteen in the ring";
        EXPECT_LE(NU_Retrieve_Clock() - start, 45u);
        // A break cannot start while the transmitter is stuck either, and it ends with the same
        // error as the write.
        EXPECT_EQ(URT_ERR_DISABLED, URT_Break(52, URT_BREAK_SET, nullptr));
    });
}

TEST_F(UrtTest, FarEndSeesWhatTheUartSends) {
    ASSERT_EQ(0, URTSIM_FarEndHookSet(53, Sink, nullptr));
    Run([] {
        ASSERT_EQ(0, URT_Open(53, 57600, 0, 0, 0));
        // The first argument masks the bits to keep and the second gives the bits to set: this
        // call sets bit 0 and the later one clears it alone.
        TARNX_ControlRegisterModify(0xFFu, 0x01u);  // port 53's transmitter gated off
        // The call succeeds though nothing reaches the far end, so its result says nothing about
        // the line.
        EXPECT_EQ(0, URT_PutString(53, "lost"));
        TARNX_ControlRegisterModify(~0x01u, 0);
        EXPECT_EQ(0, URT_PutString(53, "seen"));
        EXPECT_EQ(0, URT_Close(53));
    });
    EXPECT_EQ("seen", Captured()) << "close lets the ring drain first";
    EXPECT_EQ(0x3Cu, LCA_RegRead32(TARNX_BoardRegister(TARNX_REG_CONTROL)) & 0x3Cu) << "close re-gates port 53";
}

TEST_F(UrtTest, MicrocontrollerPortsGoThroughTheMailbox) {
    Run([] {
        // The last argument makes an 8-byte receive ring, small enough for the ten characters
        // posted below to overflow it.
        ASSERT_EQ(0, URT_Open(1, 38400, 0, 0, 8));
        u32 baud = 0;
        URT_BaudGet(1, &baud);
        EXPECT_EQ(38400u, baud);
        EXPECT_EQ(0, URT_PutString(1, "abc"));
    });
    const u8* request = TARNXMBOX_AreaGet(TARNXMBOX_AREA_REQUEST);
    TARNXMBOX_UartDataPayload head;
    // The payload head starts 8 bytes into the request area and takes 4, so the text follows at
    // 12. It is copied out because the area is a plain byte pointer with no promise of alignment.
    std::memcpy(&head, request + 8, sizeof head);
    EXPECT_EQ(1, head.port);
    EXPECT_EQ(3, head.length);
    EXPECT_EQ(0, std::memcmp(request + 12, "abc", 3));

    u8 body[4 + 10];
    // Port 1 with ten characters; the head fills the first four bytes of the body and the
    // characters the rest.
    const TARNXMBOX_UartReceive in = {1, 10};
    std::memcpy(body, &in, sizeof in);
    std::memcpy(body + 4, "0123456789", 10);
    TARNXMBOX_SimUnsolicitedPost(TARNXMBOX_TYPE_UART_DATA, TARNXMBOX_OP_READ, body, sizeof body);
    KRN_ClockStep(1);
    Run([] {
        // One byte more than is read, left zero, ends the string for the comparison.
        char got[9] = {};
        u32 read = 0;
        EXPECT_EQ(0, URT_Read(1, got, 8, &read));
        EXPECT_STREQ("01234567", got);
        URT_Statistics s{};
        URT_StatisticsGet(1, &s);
        // Ten characters into eight places: the first eight are kept and the late '8' and '9' are
        // the ones dropped.
        EXPECT_EQ(2u, s.counter[URT_STAT_RX_OVERFLOWS]) << "an 8-byte ring";
        EXPECT_EQ(URT_ERR_INVALID_PORT, URT_Break(1, URT_BREAK_SET, nullptr));
        EXPECT_EQ(0, URT_Close(1));
    });
}

TEST_F(UrtTest, CommandTexts) {
    ASSERT_EQ(0, URTSIM_NullModemConnect(50, 51));
    // The rows run in order on one boot and build on each other. The receive of 80 is cut to 50
    // and fails with only three bytes waiting, but takes none, so the next row still reads 01 02
    // 03. The 13 sent characters in the port 50 figures are the 3 and 10 of the two transmits. A
    // row moved or added in between changes what later ones print.
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"urt", "URT console commands: Ports->(1-49:CPU 50-99:BRD)\nHost port 100: "},
        {"urt open 55", "*** Command Failed: 36200\n   [invalid serial port ID specified]"},
        {"urt open 50", "*** Command Complete"},
        {"urt open 51 9600", "*** Command Complete"},
        {"urt transmit 50 1 2 3", "  Attempting to write 3 bytes of data to port 50\n  3 bytes send to port 50\n"},
        {"urt receive 51 80",
         "Number of bytes changed to maximum of 50\n*** Command Failed: 36202"},
        {"urt receive 51 3", "  3 bytes received from serial port 51\n  Data: 01 02 03\n"},
        {"urt transmit 50 0 1 2 3 4 5 6 7 8 9", "  10 bytes send to port 50\n"},
        {"urt receive 51 10", "  Data: 00 01 02 03 04 05 06 07\n  Data: 08 09\n*** Command Complete"},
        {"urt transmit 50 100", "Error: "},
        {"urt diag 50",
         "UART Diagnostics Information:\n=============================\nPort #50,  Actual Baud Rate = 57870 \n"
         "Current Tx Buffer         0    Current Rx Buffer         0\n"
         "Tx Characters            13    Rx Characters             0\n"},
        {"urt diag 32768", "Port #0,  Actual Baud Rate = 0 \n"},
        {"urt diag 53", "Port #53,  Actual Baud Rate = 6250000 (Console)\n"},
        {"urt reset 50", "*** Command Complete"},
        {"urt handshake set 50 3", "*** Command Failed: 36200"},
        {"urt handshake set 32768 3", "Handshake lines set\nHandshake bits: 0\n"},
        {"urt handshake status 100", "Handshake bits: 0\n"},
        {"urt break status 51", "Break not received\n"},
        {"urt break set 50", "Break started\n"},
        {"urt break reset 50", "Break stopped\n"},
        {"urt flush receive 51", "*** Command Complete"},
        {"urt close 50", "*** Command Complete"},
        {"urt close 50", "*** Command Failed: 36201\n   [serial port not opened yet]"},
    };
    for (const auto& c : cases) {
        const std::string out = Command(c.line);
        EXPECT_TRUE(Has(out, c.expected)) << c.line << "\n---\n" << out;
    }
}

TEST_F(UrtTest, RxTestEndsOnItsTimeOut) {
    console_.Fresh();
    // Typed directly and not through Command, whose 400 ticks would run out long before the
    // receive test's own time-out.
    KRN_ConsoleInject("urt Rx 50\r", 10);
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 300 * 20 + 100));
    KRN_ClockStep(3);
    const std::string out = console_.Fresh();
    EXPECT_TRUE(Has(out, "Waiting for next 10 input bytes from serial port\n")) << out;
    EXPECT_TRUE(Has(out, "\nReceive test timed out: 0 input characters received\n*** Command Failed: 36202")) << out;
}

}  // namespace
