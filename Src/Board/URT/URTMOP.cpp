// The `urt` commands: open, close, exercise and inspect any serial port by its
// number.
#include <cstring>

#include "Board/TARNX/TARNX.h"
#include "Board/URT/URT.h"
#include "Board/URT/URTPRIV.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Platform/Kernel/KERNEL.h"

namespace {

// Turns typed "urt" commands into calls of the URT_ functions and prints the results. The table
// F_Cmds ties the words and arguments of each command to a handler; a handler fetches its
// arguments by name, starts its output with MON_CmdBegin, makes its calls and hands the resulting
// status to F_End. Handlers keep nothing between commands, so "urt transmit" and "urt receive"
// depend on a port that is already open. F_TxTest and F_RxTest open and close the port themselves.
constexpr u32 F_DEFAULT_BAUD = 57600;
constexpr u32 F_TRANSMIT_MAX = 20;
constexpr u32 F_RECEIVE_MAX = 50;
constexpr u32 F_RX_TEST_COUNT = 10;
// F_Receive and F_RxTest hand the same 300 to MON_CmdBegin as a literal; this constant bounds the
// polling loop of F_RxTest.
constexpr u32 F_RX_TEST_SECONDS = 300;   // the receive commands' time-out
constexpr u32 F_TICKS_PER_SECOND = 20;
constexpr char F_ESC = 0x1B;
constexpr char F_CTRL_C = 0x03;
// The leading line break starts a fresh line at the far end. F_TxTest repeats the text on the
// console as a separate literal, so the two change together.
const char F_TEST_STRING[] = "\r\nThis is the test string being sent out";

int F_Urt(MON_CmdContext context);
int F_Open(MON_CmdContext context);
int F_Close(MON_CmdContext context);
int F_Diag(MON_CmdContext context);
int F_Reset(MON_CmdContext context);
int F_FlushReceive(MON_CmdContext context);
int F_FlushTransmit(MON_CmdContext context);
int F_Transmit(MON_CmdContext context);
int F_Receive(MON_CmdContext context);
int F_BreakSet(MON_CmdContext context);
int F_BreakClear(MON_CmdContext context);
int F_BreakStatus(MON_CmdContext context);
int F_HandshakeSet(MON_CmdContext context);
int F_HandshakeStatus(MON_CmdContext context);
int F_TxTest(MON_CmdContext context);
int F_RxTest(MON_CmdContext context);

// Hexadecimal conversion limited to one byte: 1FF converts to 511 and is refused as out of range.
// A failed conversion returns its own code before the value is looked at.
u16 F_ConvertByte(const char* token, u32* value) {
    const u16 result = MOP_ConvertHex(token, value);
    if (result != MOP_CONV_OK) return result;
    return *value > 0xFFu ? MOP_CONV_RANGE : MOP_CONV_OK;
}
// Used for the data bytes of "urt transmit". The handshake mask takes the plain hexadecimal type,
// as it may be wider than a byte.
const MOP_ArgType F_ArgByte = {"hexadecimal", F_ConvertByte, 0, nullptr, MOP_CONV_RANGE, "Valid range is 0 to FF",
                               0, nullptr};

constexpr u8 E = MOP_ACCESS_EXPERT;
constexpr u8 OPT = MOP_LEVEL_OPTIONAL;
constexpr u8 REP = MOP_LEVEL_REPEAT;
const char F_PORT_HELP[] = "Serial port Id value (int)";

// The command tree written out row by row: the number is the depth, and a row belongs under the
// nearest row above it with a smaller number, so the order of rows matters. "urt flush receive
// 100" walks rows of levels 1, 2, 3 and 4. A row without a handler cannot end a command. "urt
// open" has F_Open on both the port and the baud row, since the baud may be left out. Argument
// names are the keys that the handlers pass to F_Arg.
const MOP_CmdRecord F_Cmds[] = {
    {"urt", F_Urt, nullptr, "Serial Port Commands", 1, E},
    {"open", nullptr, nullptr, "Open a serial port", 2, E},
    {"port", F_Open, &MOP_ArgTypeUnsigned, F_PORT_HELP, 3, E},
    {"baud", F_Open, &MOP_ArgTypeUnsigned, "Baud to use (default is 57600)", 4 | OPT, E},
    {"close", nullptr, nullptr, "Close a serial port", 2, E},
    {"port", F_Close, &MOP_ArgTypeUnsigned, F_PORT_HELP, 3, E},
    {"diag", nullptr, nullptr, "Display serial port diagnostics", 2, E},
    {"port", F_Diag, &MOP_ArgTypeUnsigned, F_PORT_HELP, 3, E},
    {"reset", nullptr, nullptr, "Reset a serial port", 2, E},
    {"port", F_Reset, &MOP_ArgTypeUnsigned, F_PORT_HELP, 3, E},
    {"flush", nullptr, nullptr, "Flush serial port data", 2, E},
    {"receive", nullptr, nullptr, "Flush Receive Data", 3, E},
    {"port", F_FlushReceive, &MOP_ArgTypeUnsigned, F_PORT_HELP, 4, E},
    {"transmit", nullptr, nullptr, "Flush Transmit Data", 3, E},
    {"port", F_FlushTransmit, &MOP_ArgTypeUnsigned, F_PORT_HELP, 4, E},
    {"transmit", nullptr, nullptr, "Transmit Data to serial port", 2, E},
    {"port", nullptr, &MOP_ArgTypeUnsigned, F_PORT_HELP, 3, E},
    {"data", F_Transmit, &F_ArgByte, "Transmit data bytes in hex", 4 | REP, E},
    {"receive", nullptr, nullptr, "Receive Data from Serial Port", 2, E},
    {"port", nullptr, &MOP_ArgTypeUnsigned, "Serial port Id value", 3, E},
    {"count", F_Receive, &MOP_ArgTypeUnsigned, "Maximum receive data count", 4, E},
    {"break", nullptr, nullptr, "Serial port break commands", 2, E},
    {"set", nullptr, nullptr, "Set Break on serial port", 3, E},
    {"port", F_BreakSet, &MOP_ArgTypeUnsigned, F_PORT_HELP, 4, E},
    {"clear", nullptr, nullptr, "Clear Break on serial port", 3, E},
    {"port", F_BreakClear, &MOP_ArgTypeUnsigned, F_PORT_HELP, 4, E},
    {"reset", nullptr, nullptr, "Reset Break on serial port", 3, E},
    {"port", F_BreakClear, &MOP_ArgTypeUnsigned, F_PORT_HELP, 4, E},
    {"status", nullptr, nullptr, "Display Break Status", 3, E},
    {"port", F_BreakStatus, &MOP_ArgTypeUnsigned, "Serial port Id value", 4, E},
    {"handshake", nullptr, nullptr, "Serial port handshake lines", 2, E},
    {"set", nullptr, nullptr, "Handshake Lines Set", 3, E},
    {"port", nullptr, &MOP_ArgTypeUnsigned, F_PORT_HELP, 4, E},
    {"data", F_HandshakeSet, &MOP_ArgTypeHex, "Handshake Lines bitmask value", 5, E},
    {"status", nullptr, nullptr, "Display Handshake Lines Status", 3, E},
    {"port", F_HandshakeStatus, &MOP_ArgTypeUnsigned, F_PORT_HELP, 4, E},
    {"Tx", nullptr, nullptr, "Transmit Test string", 2, E},
    {"port", F_TxTest, &MOP_ArgTypeUnsigned, F_PORT_HELP, 3, E},
    {"Rx", nullptr, nullptr, "Receive Test string", 2, E},
    {"port", F_RxTest, &MOP_ArgTypeUnsigned, F_PORT_HELP, 3, E},
};
// A row added or removed needs this count changed too.
static_assert(sizeof F_Cmds / sizeof F_Cmds[0] == 40, "the urt command block");

// The getter's result is not checked; an argument for which it stores nothing reads as 0. F_Open
// therefore asks MOP_ArgPresent first to choose its default baud.
u32 F_Arg(const char* name) {
    u32 value = 0;
    MOP_ArgIntegerGet(name, &value);
    return value;
}

int F_End(MON_CmdContext context, u16 status) { return MON_CmdEnd(context, status); }

int F_Urt(MON_CmdContext context) {
    MON_CmdBegin(context, "urt", 5, 0);
    MON_CmdPrintf(context, 1, "URT console commands: Ports->(1-49:CPU 50-99:BRD)\n");
    for (u32 i = 0; i < URT_HOST_PORT_COUNT; ++i) {
        // Channels count from 0 and ports from URT_HOST_FIRST. An empty path marks a channel whose
        // pseudo-terminal could not be made.
        const char* path = URT_HostPortPathGet(i);
        MON_CmdPrintf(context, 1, "Host port %u: %s\n", URT_HOST_FIRST + i, path[0] != '\0' ? path : "(no device)");
    }
    for (u32 port = URT_BOARD_FIRST; port < URT_BOARD_FIRST + URT_BOARD_PORT_COUNT; ++port) {
        const char* far = URT_BoardFarEndPathGet(port);
        if (far[0] != '\0') MON_CmdPrintf(context, 1, "Board UART %u far end: %s\n", port, far);
    }
    return F_End(context, 0);
}

int F_Open(MON_CmdContext context) {
    const u32 port = F_Arg("port");
    const u32 baud = MOP_ArgPresent("baud") ? F_Arg("baud") : F_DEFAULT_BAUD;
    MON_CmdBegin(context, "urt open", 5, 0);
    return F_End(context, URT_Open(port, baud, 0, 16, 16));
}

int F_Close(MON_CmdContext context) {
    const u32 port = F_Arg("port");
    MON_CmdBegin(context, "urt close", 5, 0);
    return F_End(context, URT_Close(port));
}

int F_Diag(MON_CmdContext context) {
    const u32 port = F_Arg("port");
    MON_CmdBegin(context, "urt diag", 5, 0);
    MON_CmdPrintf(context, 1, "UART Diagnostics Information:\n");
    MON_CmdPrintf(context, 1, "=============================\n");
    u32 baud = 0;
    URT_Statistics s{};
    u32 tx = 0;
    u32 rx = 0;
    u16 status = URT_BaudGet(port, &baud);
    if (status == 0) status = URT_StatisticsGet(port, &s);
    if (status == 0) status = URT_TxCount(port, &tx);
    if (status == 0) status = URT_RxCount(port, &rx);
    // Each query runs only if the one before it worked, so a bad or refused port ends here with
    // the heading printed and no figures.
    if (status != 0) return F_End(context, status);
    // The port argument may carry the console flag; it is masked off so that the plain number is
    // printed and compared.
    const u32 number = port & ~URT_CONSOLE_FLAG;
    const u32* c = s.counter;
    MON_CmdPrintf(context, 1, "Port #%u,  Actual Baud Rate = %lu %s\n", number, baud,
                  number == URT_ConsolePortGet() ? "(Console)" : "");
    MON_CmdPrintf(context, 1, "Current Tx Buffer  %8d    Current Rx Buffer  %8d\n", tx, rx);
    MON_CmdPrintf(context, 1, "Tx Characters      %8lu    Rx Characters      %8lu\n", c[URT_STAT_TX_CHARS],
                  c[URT_STAT_RX_CHARS]);
    MON_CmdPrintf(context, 1, "Tx Interrupts      %8lu    Rx Interrupts      %8lu\n", c[URT_STAT_TX_INTS],
                  c[URT_STAT_RX_INTS]);
    MON_CmdPrintf(context, 1, "Handshake Changes  %8lu    Error Interrupts   %8lu\n", c[URT_STAT_HANDSHAKE],
                  c[URT_STAT_ERROR_INTS]);
    MON_CmdPrintf(context, 1, "Port Opens         %8lu    Port Closes        %8lu\n", c[URT_STAT_OPENS],
                  c[URT_STAT_CLOSES]);
    MON_CmdPrintf(context, 1, "Tx Overflows       %8lu    Rx Overflows       %8lu\n", c[URT_STAT_TX_OVERFLOWS],
                  c[URT_STAT_RX_OVERFLOWS]);
    MON_CmdPrintf(context, 1, "Rx Errors          %8lu\n", c[URT_STAT_RX_ERRORS]);
    return F_End(context, 0);
}

int F_Reset(MON_CmdContext context) {
    const u32 port = F_Arg("port");
    MON_CmdBegin(context, "urt reset", 5, 0);
    // Only the counters are cleared: the port stays open and its buffers keep their data.
    return F_End(context, URT_StatisticsClear(port));
}

int F_FlushReceive(MON_CmdContext context) {
    const u32 port = F_Arg("port");
    MON_CmdBegin(context, "urt flush receive", 5, 0);
    return F_End(context, URT_RxFlush(port));
}

int F_FlushTransmit(MON_CmdContext context) {
    const u32 port = F_Arg("port");
    MON_CmdBegin(context, "urt flush transmit", 5, 0);
    return F_End(context, URT_TxFlush(port));
}

int F_Transmit(MON_CmdContext context) {
    const u32 port = F_Arg("port");
    u32 count = MOP_ArgCount("data");
    // Keeps the loop inside bytes[]. Of 25 values given, the first 20 are sent, and the line
    // printed below says 20.
    if (count > F_TRANSMIT_MAX) count = F_TRANSMIT_MAX;
    u8 bytes[F_TRANSMIT_MAX];
    for (u32 i = 0; i < count; ++i) {
        u32 value = 0;
        MOP_ArgIntegerGetNth("data", &value, static_cast<u16>(i));
        bytes[i] = static_cast<u8>(value);
    }
    MON_CmdBegin(context, "urt transmit", 5, 0);
    MON_CmdPrintf(context, 1, "  Attempting to write %d bytes of data to port %d\n", count, port);
    // Has to start at 0: the host back end counts on from the value it finds here and would skip
    // that many bytes.
    u32 written = 0;
    const u16 status = URT_Write(port, bytes, count, &written);
    if (status == 0) MON_CmdPrintf(context, 1, "  %d bytes send to port %d\n", written, port);
    return F_End(context, status);
}

int F_Receive(MON_CmdContext context) {
    const u32 port = F_Arg("port");
    u32 count = F_Arg("count");
    MON_CmdBegin(context, "urt receive", 300, 0);
    if (count > F_RECEIVE_MAX) {
        count = F_RECEIVE_MAX;
        MON_CmdPrintf(context, 1, "Number of bytes changed to maximum of %d\n", F_RECEIVE_MAX);
    }
    u8 bytes[F_RECEIVE_MAX];
    u32 got = 0;
    // On a host port this takes what has already arrived and does not wait for count bytes to
    // come.
    const u16 status = URT_Read(port, bytes, count, &got);
    if (got > 0) {
        MON_CmdPrintf(context, 1, "  %d bytes received from serial port %d\n", got, port);
        for (u32 i = 0; i < got; ++i) {
            // Rows of eight: 10 bytes give a row for i = 0 to 7 and one for 8 and 9, closed by the
            // i + 1 == got test. With exactly 8 bytes both tests hold at i = 7 and one line break
            // is printed.
            if (i % 8 == 0) MON_CmdPrintf(context, 1, "  Data:");
            MON_CmdPrintf(context, 1, " %02x", bytes[i]);
            if (i % 8 == 7 || i + 1 == got) MON_CmdPrintf(context, 1, "\n");
        }
    }
    return F_End(context, status);
}

int F_BreakSet(MON_CmdContext context) {
    const u32 port = F_Arg("port");
    MON_CmdBegin(context, "urt break set", 5, 0);
    // Nothing here ends the break; it lasts until "urt break clear" or "urt break reset", which
    // share a handler.
    const u16 status = URT_Break(port, URT_BREAK_SET, nullptr);
    if (status == 0) MON_CmdPrintf(context, 1, "Break started\n");
    return F_End(context, status);
}

int F_BreakClear(MON_CmdContext context) {
    const u32 port = F_Arg("port");
    MON_CmdBegin(context, "urt break clear", 5, 0);
    const u16 status = URT_Break(port, URT_BREAK_CLEAR, nullptr);
    if (status == 0) MON_CmdPrintf(context, 1, "Break stopped\n");
    return F_End(context, status);
}

int F_BreakStatus(MON_CmdContext context) {
    const u32 port = F_Arg("port");
    MON_CmdBegin(context, "urt break status", 5, 0);
    u8 received = 0;
    // Reading also forgets the break, so a second "urt break status" answers "not received" unless
    // another break came in between.
    const u16 status = URT_Break(port, URT_BREAK_READ_CLEAR, &received);
    if (status == 0) MON_CmdPrintf(context, 1, received ? "Break received\n" : "Break not received\n");
    return F_End(context, status);
}

// The lines are shown as read back after the change, not as asked: a line
// the port cannot drive shows as it really is.
int F_HandshakeSet(MON_CmdContext context) {
    const u32 port = F_Arg("port");
    const u32 mask = F_Arg("data");
    MON_CmdBegin(context, "urt handshake set", 5, 0);
    u16 state = 0;
    // The two masks are complements, so a line not named in the command is switched off: 3 asks
    // for bits 0 and 1 on and the other bits off.
    u16 status = URT_HandshakeLines(port, mask, ~mask, &state);
    if (status != 0) return F_End(context, status);
    MON_CmdPrintf(context, 1, "Handshake lines set\n");
    status = URT_HandshakeLines(port, 0, 0, &state);
    if (status == 0) MON_CmdPrintf(context, 1, "Handshake bits: %x\n", state);
    return F_End(context, status);
}

int F_HandshakeStatus(MON_CmdContext context) {
    const u32 port = F_Arg("port");
    MON_CmdBegin(context, "urt handshake status", 5, 0);
    u16 state = 0;
    const u16 status = URT_HandshakeLines(port, 0, 0, &state);
    if (status == 0) MON_CmdPrintf(context, 1, "Handshake bits: %x\n", state);
    return F_End(context, status);
}

int F_TxTest(MON_CmdContext context) {
    const u32 port = F_Arg("port");
    MON_CmdBegin(context, "urt Tx", 5, 0);
    u16 status = URT_Open(port, F_DEFAULT_BAUD, 0, 32, 32);
    if (status != 0) return F_End(context, status);
    MON_CmdPrintf(context, 1, "Serial Port opened OK\n");
    MON_CmdPrintf(context, 1, "This is the test string being sent out\n");
    status = URT_PutString(port, F_TEST_STRING);
    if (status == 0) MON_CmdPrintf(context, 1, "Test string sent out OK\n");
    // Closed whether or not the string went out. On a host port the close gives queued bytes up to
    // 40 ticks to leave.
    const u16 closed = URT_Close(port);
    return F_End(context, status != 0 ? status : closed);
}

bool F_LeaveKey(char c) { return c == F_ESC || c == F_CTRL_C; }

// Waits for ten characters; Esc or Ctrl-C on the console leaves, and so does
// the receive time-out. The port is polled once a tick.
int F_RxTest(MON_CmdContext context) {
    const u32 port = F_Arg("port");
    MON_CmdBegin(context, "urt Rx", 300, 0);
    u16 status = URT_Open(port, F_DEFAULT_BAUD, 0, 32, 32);
    if (status != 0) return F_End(context, status);
    MON_CmdPrintf(context, 1, "Serial Port opened OK\n");
    MON_CmdPrintf(context, 1, "Waiting for next 10 input bytes from serial port\n");
    // With the console flag the tested port is the console itself, so the leaving keys turn up
    // among the received characters. For another port the console is polled separately.
    const bool console = (port & URT_CONSOLE_FLAG) != 0;
    u32 received = 0;
    bool left = false;
    u32 idle_ticks = 0;
    while (received < F_RX_TEST_COUNT && !left) {
        char c;
        if (URT_GetChar(port, &c) == 0) {
            if (console && F_LeaveKey(c)) {
                left = true;
                break;
            }
            MON_CmdPrintf(context, 1, "%c", c);
            ++received;
            continue;
        }
        if (!console) {
            char key;
            // Empties the console's input; keys other than Esc and Ctrl-C are thrown away.
            while (TARNXDIAG_ConsoleGetChar(&key) == 0)
                if (F_LeaveKey(key)) left = true;
            if (left) break;
        }
        // Polls that found nothing are counted over the whole test, and a received character does
        // not restart the count. The limit is 300 * 20 = 6000 ticks, passed at the 6001st empty
        // poll.
        if (++idle_ticks > F_RX_TEST_SECONDS * F_TICKS_PER_SECOND) break;
        NU_Sleep(1);
    }
    const u16 closed = URT_Close(port);
    // The order settles the outcome: a full count, then a leaving key, and what remains is the
    // time-out, which answers an error whatever the close returned.
    if (received == F_RX_TEST_COUNT) {
        MON_CmdPrintf(context, 1, "\n10 input characters received\n");
        return F_End(context, closed);
    }
    if (left) {
        MON_CmdPrintf(context, 1, "\nReceive test stopped: %d input characters received\n", received);
        return F_End(context, closed);
    }
    MON_CmdPrintf(context, 1, "\nReceive test timed out: %d input characters received\n", received);
    return F_End(context, URT_ERR_PIPE);
}

}  // namespace

void URTMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }
