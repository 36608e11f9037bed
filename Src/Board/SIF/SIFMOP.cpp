// The `sif` commands: register writes and reads on satellite boards over the
// bus or a serial port, and the interface's counters. Writing a board's
// registers drives its outputs without the mechanisms' interlocks: the write
// commands need the expert access level.
#include "Board/SIF/SIF.h"
#include "Board/SIF/SIFPRIV.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"

namespace {

// Gives the operator monitor its commands for reading and writing satellite board registers and
// for showing the SIF counters. The command table ties each token sequence to a handler on its
// last token; the handler fetches its arguments by name, builds a request on its own stack and
// passes it to the SIF calls. The bus commands go straight to the CAN path, while the serial ones
// first open the port through F_Open. Errors are printed as text, and each handler closes with
// MON_CmdEnd and result 0.
constexpr u32 F_SERIAL_BAUD = 9600;

int F_Help(MON_CmdContext context);
int F_Write(MON_CmdContext context);
int F_Read(MON_CmdContext context);
int F_SerialWrite(MON_CmdContext context);
int F_SerialRead(MON_CmdContext context);
int F_Diag(MON_CmdContext context);

// The value is stored before the range test, so 1FF leaves 0x1FF in *value and returns
// MOP_CONV_RANGE; callers have to go by the result.
u16 F_ConvertByte(const char* token, u32* value) {
    const u16 result = MOP_ConvertHex(token, value);
    if (result != MOP_CONV_OK) return result;
    return *value > 0xFFu ? MOP_CONV_RANGE : MOP_CONV_OK;
}
const MOP_ArgType F_ArgByte = {"hexadecimal", F_ConvertByte, 0, nullptr, MOP_CONV_RANGE, "Valid range is 0 to FF",
                               0, nullptr};

constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 E = MOP_ACCESS_EXPERT;
constexpr u8 REP = MOP_LEVEL_REPEAT;

// Row order matters: the number is a token's depth, and a row continues the nearest row above it
// that is one level shallower. The names bid, vaddr and data recur in several branches, so the
// handlers can fetch them the same way. A new write command needs E on each of its rows, as here.
const MOP_CmdRecord F_Cmds[] = {
    {"sif", F_Help, nullptr, "SCON Protocol Driver Command Help", 1, F},
    {"write", nullptr, nullptr, "Write to SCON board virtual register", 2, E},
    {"bid", nullptr, &MOP_ArgTypeHex, "SCON board ID in hex", 3, E},
    {"vaddr", nullptr, &MOP_ArgTypeHex, "SCON board virtual register address in hex", 4, E},
    {"data", F_Write, &F_ArgByte, "SCON virtual register data byte(s) in hex", 5 | REP, E},
    {"read", nullptr, nullptr, "Read from SCON board virtual register", 2, F},
    {"bid", nullptr, &MOP_ArgTypeHex, "SCON board ID in hex", 3, F},
    {"vaddr", F_Read, &MOP_ArgTypeHex, "SCON board virtual register address in hex", 4, F},
    {"wr", nullptr, nullptr, "Write to SCON board virtual register (RS232)", 2, E},
    {"sport", nullptr, &MOP_ArgTypeUnsigned, "Serial port ID", 3, E},
    {"bid", nullptr, &MOP_ArgTypeHex, "SCON board ID in hex", 4, E},
    {"vaddr", nullptr, &MOP_ArgTypeHex, "SCON board virtual register address in hex", 5, E},
    {"data", F_SerialWrite, &F_ArgByte, "SCON virtual register data byte(s) in hex", 6 | REP, E},
    {"rd", nullptr, nullptr, "Read from SCON board virtual register (RS232)", 2, F},
    {"sport", nullptr, &MOP_ArgTypeUnsigned, "Serial port ID", 3, F},
    {"bid", nullptr, &MOP_ArgTypeHex, "SCON board ID in hex", 4, F},
    {"vaddr", F_SerialRead, &MOP_ArgTypeHex, "SCON board virtual register address in hex", 5, F},
    {"diag", F_Diag, nullptr, "SCON protocol diagnostics", 2, F},
};

// Yields 0 if the lookup stores nothing. Callers cast board and register to 16 bits, so an entry
// of 12345 hex is used as 2345.
u32 F_Arg(const char* name) {
    u32 value = 0;
    MOP_ArgIntegerGet(name, &value);
    return value;
}

// The data bytes (at most 8, with the warning when more were given).
u16 F_Data(MON_CmdContext context, u8* data) {
    u32 count = MOP_ArgCount("data");
    if (count > SCON_DATA_MAX) {
        MON_CmdPrintf(context, 1, "\nToo many data items. Max is %u items [bytes]\n", SCON_DATA_MAX);
        count = SCON_DATA_MAX;
    }
    for (u32 i = 0; i < count; ++i) {
        u32 value = 0;
        MOP_ArgIntegerGetNth("data", &value, static_cast<u16>(i));
        data[i] = static_cast<u8>(value);
    }
    return static_cast<u16>(count);
}

void F_Bytes(MON_CmdContext context, u16 board, u16 reg, const u8* data, u16 length) {
    MON_CmdPrintf(context, 1, "Board %04Xh VRegister %04Xh: ", board, reg);
    for (u16 i = 0; i < length; ++i) MON_CmdPrintf(context, 1, "%02X ", data[i]);
}

int F_Help(MON_CmdContext context) {
    MON_CmdBegin(context, "sif", 5, 0);
    MON_CmdPrintf(context, 1, "SIF subsystem commands:\n");
    MON_CmdPrintf(context, 1, "sif write <Board ID>h <Virtual Address>h <Data1>h <Data2>h ...\n");
    MON_CmdPrintf(context, 1, "sif read  <Board ID>h <Virtual Address>h\n");
    MON_CmdPrintf(context, 1, "sif wr PortId <Board ID>h <Virtual Address>h <Data1>h <Data2>h ...\n");
    MON_CmdPrintf(context, 1, "sif rd PortId <Board ID>h <Virtual Address>h\n");
    MON_CmdPrintf(context, 1, "sif diag\n");
    return MON_CmdEnd(context, 0);
}

int F_Write(MON_CmdContext context) {
    MON_CmdBegin(context, "sif write", 300, 0);
    u8 data[SCON_DATA_MAX] = {};
    const u16 count = F_Data(context, data);
    // The request points at the local buffer, which is fine here because the call below waits and
    // returns before the buffer goes out of scope.
    SIF_Request request{static_cast<u16>(F_Arg("bid")), static_cast<u16>(F_Arg("vaddr")), count, data};
    MON_CmdPrintf(context, 1, "\nWriting %u Data Bytes ... ", count);
    const u16 status = SIF_RegisterWrite(&request, 1);
    if (status != 0) MON_CmdPrintf(context, 1, " ERROR: %u\n", status);
    else MON_CmdPrintf(context, 1, " Success\n");
    return MON_CmdEnd(context, 0);
}

int F_Read(MON_CmdContext context) {
    MON_CmdBegin(context, "sif read", 300, 0);
    u8 data[SCON_DATA_MAX] = {};
    // The length goes in as the buffer's capacity and comes back as the number of bytes received,
    // which is what F_Bytes prints.
    SIF_Request request{static_cast<u16>(F_Arg("bid")), static_cast<u16>(F_Arg("vaddr")), SCON_DATA_MAX, data};
    const u16 status = SIF_RegisterRead(&request, 1);
    if (status != 0) {
        MON_CmdPrintf(context, 1, "ERROR: %u\n", status);
    } else {
        F_Bytes(context, request.board, request.reg, data, request.length);
        MON_CmdPrintf(context, 1, "\n");
    }
    return MON_CmdEnd(context, 0);
}

// Opens the serial port; the command stops when it cannot.
SIF_SerialPort* F_Open(MON_CmdContext context) {
    void* record = nullptr;
    const u16 status = SIF_SerialOpen(F_Arg("sport"), F_SERIAL_BAUD, &record);
    // Success without a record counts as a failure too and is shown as SIF_ERR_FAILED, so callers
    // need only test the pointer for null.
    if (status != 0 || record == nullptr) {
        MON_CmdPrintf(context, 1, "SIF_SerialOpen() ERROR %u\n", status != 0 ? status : SIF_ERR_FAILED);
        return nullptr;
    }
    return static_cast<SIF_SerialPort*>(record);
}

int F_SerialWrite(MON_CmdContext context) {
    MON_CmdBegin(context, "sif wr", 300, 0);
    // The port is opened before the data is collected, so a bad port ends the command with nothing
    // sent. MON_CmdEnd is still called to match MON_CmdBegin.
    SIF_SerialPort* port = F_Open(context);
    if (port == nullptr) return MON_CmdEnd(context, 0);
    u8 data[SCON_DATA_MAX] = {};
    const u16 count = F_Data(context, data);
    SIF_SerialRequest request{static_cast<u16>(F_Arg("bid")), static_cast<u16>(F_Arg("vaddr")), count, data, port};
    MON_CmdPrintf(context, 1, "\nWriting %u Data Bytes ... ", count);
    const u16 status = SIF_SerialRegisterWrite(&request, 1);
    if (status != 0) MON_CmdPrintf(context, 1, "SIF_SerialRegisterWrite() ERROR %u\n", status);
    else MON_CmdPrintf(context, 1, " Success\n");
    return MON_CmdEnd(context, 0);
}

int F_SerialRead(MON_CmdContext context) {
    MON_CmdBegin(context, "sid rd", 300, 0);
    SIF_SerialPort* port = F_Open(context);
    if (port == nullptr) return MON_CmdEnd(context, 0);
    u8 data[SCON_DATA_MAX] = {};
    SIF_SerialRequest request{static_cast<u16>(F_Arg("bid")), static_cast<u16>(F_Arg("vaddr")), SCON_DATA_MAX, data,
                              port};
    // As with the bus read, request.length changes from capacity to received count, and it is
    // printed only on success.
    const u16 status = SIF_SerialRegisterRead(&request);
    if (status != 0) MON_CmdPrintf(context, 1, "SIF_SerialRegisterRead() ERROR %u\n", status);
    else F_Bytes(context, request.board, request.reg, data, request.length);
    return MON_CmdEnd(context, 0);
}

int F_Diag(MON_CmdContext context) {
    MON_CmdBegin(context, "sif diag", 5, 0);
    SIF_Statistics s{};
    // Passing 0 leaves the counters running, so repeated calls show totals since SIF_Initialize or
    // the last clearing read.
    SIF_StatisticsGet(&s, 0);
    MON_CmdPrintf(context, 1, "\nSIF Diagnostics:");
    // Besides refused transmits, this figure includes waiting sends whose completion reported a
    // failure.
    MON_CmdPrintf(context, 1, "\nCAN_Transmit() failures:         %10lu", s.transmit_failures);
    MON_CmdPrintf(context, 1, "\nCAN Tx complete timout failures: %10lu", s.transmit_timeouts);
    MON_CmdPrintf(context, 1, "\nCAN Rx callback messages tossed: %10lu", s.tossed);
    MON_CmdPrintf(context, 1, "\nNo SIF Tx Buffers available:     %10lu", s.no_buffer);
    // Counts whole register accesses given up, not single attempts: one access that times out
    // three times adds 1 here and 2 to the retries.
    MON_CmdPrintf(context, 1, "\nACK/NAK wait timeout errors:     %10lu", s.reply_timeouts);
    MON_CmdPrintf(context, 1, "\nNAK replied received:            %10lu", s.naks);
    MON_CmdPrintf(context, 1, "\nRetries attempted:               %10lu", s.retries);
    MON_CmdPrintf(context, 1, "\n");
    return MON_CmdEnd(context, 0);
}

}  // namespace

// SIF_Initialize calls this near its end, when the semaphores and slots the commands rely on are
// already set up.
void SIFMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }
