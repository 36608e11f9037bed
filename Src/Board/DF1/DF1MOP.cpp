// The `df1` commands: the driver's counters and handle size, and a test link
// the monitor can open on any serial port to exchange frames with a peer.
#include <cstring>

#include "Board/DF1/DF1.h"
#include "Board/DF1/DF1PRIV.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"

namespace {

// Gives the monitor one test link, F_Link, and commands to open it, send on it and show what came
// in. The link's callbacks run outside the command's task and share state with it: F_Received
// fills the slots that F_Frames prints and empties, and F_Sent ends the wait in F_Send. Sending
// needs a link opened first, and one frame at a time may be under way. The counters shown by
// F_Diag are the driver's own and cover all its links.
constexpr u32 F_DEFAULT_BAUD = 57600;
constexpr u32 F_SEND_MAX = 32;
constexpr u32 F_SLOTS = 4;
constexpr u32 F_SEND_WAIT_TICKS = 600;

int F_Diag(MON_CmdContext context);
int F_Handle(MON_CmdContext context);
int F_Open(MON_CmdContext context);
int F_Send(MON_CmdContext context);
int F_Frames(MON_CmdContext context);

u16 F_ConvertByte(const char* token, u32* value) {
    const u16 result = MOP_ConvertHex(token, value);
    if (result != MOP_CONV_OK) return result;
    // The input 100 converts to 0x100 and is refused as out of range, while a token that is no hex
    // number keeps its own error.
    return *value > 0xFFu ? MOP_CONV_RANGE : MOP_CONV_OK;
}
const MOP_ArgType F_ArgByte = {"hexadecimal", F_ConvertByte, 0, nullptr, MOP_CONV_RANGE, "Valid range is 0 to FF",
                               0, nullptr};
const MOP_Keyword F_Modes[] = {
    {"crc", "CRC-16 frame check", DF1_MODE_CRC},
    {"bcc", "Block check character", DF1_MODE_BCC},
};
const MOP_ArgType F_ArgMode = {"crc_bcc", nullptr, MOP_KEYWORD_COUNT(F_Modes), F_Modes, 0, nullptr, 0, nullptr};

constexpr u8 D = MOP_ACCESS_DEVELOPER;
constexpr u8 E = MOP_ACCESS_EXPERT;
constexpr u8 OPT = MOP_LEVEL_OPTIONAL;

// The level numbers nest the words: port, baud and check follow open at levels 3, 4 and 5. Each of
// the three names F_Open, so the command can end after the port or after either optional argument.
const MOP_CmdRecord F_Cmds[] = {
    {"df1", nullptr, nullptr, "DF1 Protocol Driver Commands", 1, E},
    {"diag", F_Diag, nullptr, "Display Diagnostic Counters", 2, E},
    {"handle", F_Handle, nullptr, "Display DF1 Handle Structure Size, in bytes", 2, D},
    {"open", nullptr, nullptr, "Open the DF1 test link on a serial port", 2, E},
    {"port", F_Open, &MOP_ArgTypeUnsigned, "Serial port Id value (int)", 3, E},
    {"baud", F_Open, &MOP_ArgTypeUnsigned, "Baud to use (default is 57600)", 4 | OPT, E},
    {"crc|bcc", F_Open, &F_ArgMode, "Frame check (default crc)", 5 | OPT, E},
    {"send", nullptr, nullptr, "Send a frame on the DF1 test link", 2, E},
    {"data", F_Send, &F_ArgByte, "Frame data bytes in hex", 3 | MOP_LEVEL_REPEAT, E},
    {"frames", F_Frames, nullptr, "Display the frames received on the DF1 test link", 2, E},
};

// The test link: frames are copied out of the link at once (its buffer is
// released), kept in a few slots until shown.
struct F_Slot {
    u16 length;
    u8 data[DF1_RX_BUFFER_SIZE];
};
DF1_Handle F_Link{};
bool F_LinkOpen = false;
F_Slot F_SlotsData[F_SLOTS];
u32 F_SlotCount = 0;
u32 F_FramesLost = 0;
// Static because the link keeps a pointer to the data until F_Sent, which may come after the
// command has stopped waiting.
u8 F_SendBuffer[F_SEND_MAX];
// Volatile because F_Send polls it in a loop while the callback changes it.
volatile bool F_SendBusy = false;
volatile u16 F_SendStatus = 0;

void F_Received(const u8* data, u16 length, DF1_Handle* handle) {
    if (F_SlotCount < F_SLOTS) {
        F_Slot& slot = F_SlotsData[F_SlotCount++];
        slot.length = length;
        std::memcpy(slot.data, data, length);
    } else {
        ++F_FramesLost;
    }
    // Released even when no slot was free; otherwise the link would stay held and turn away every
    // later frame.
    DF1_ReceiveRelease(handle);
}

void F_Sent(DF1_Handle*, u16 status) {
    // The status is written before the busy flag falls, so the waiting command never reads an old
    // one.
    F_SendStatus = status;
    F_SendBusy = false;
}

u32 F_Arg(const char* name) {
    u32 value = 0;
    MOP_ArgIntegerGet(name, &value);
    return value;
}

int F_Diag(MON_CmdContext context) {
    MON_CmdBegin(context, "df1 diag", 5, 0);
    // The labels are indexed by the DF1_CNT numbers, so both must keep the same order.
    static const char* const labels[DF1_CNT_COUNT] = {
        "\nBad DLE xxx sequence: %lu", "\nRx Buffer Overflow:   %lu", "\nRx NAK Count:         %lu",
        "\nTx NAK Count:         %lu", "\nTx ENQ Count:         %lu", "\nRx ENQ Count:         %lu",
        "\nRx Bad CRC Count:     %lu", "\nACK Timeout Count:    %lu", "\nTx Failure Count:     %lu",
        "\nRx Spurious Count:    %lu", "\nRx Buffer Busy Count: %lu", "\nRx Spurious ACK Count:%lu",
        "\nRx Spurious NAK Count:%lu",
    };
    u32 counters[DF1_CNT_COUNT];
    DF1_CountersGet(counters);
    MON_CmdPrintf(context, 1, "\nDF1 Subsystem Version %d.%02d", DF1_VERSION_MAJOR, DF1_VERSION_MINOR);
    for (u32 i = 0; i < DF1_CNT_COUNT; ++i) MON_CmdPrintf(context, 1, labels[i], counters[i]);
    MON_CmdPrintf(context, 1, "\n");
    return MON_CmdEnd(context, 0);
}

int F_Handle(MON_CmdContext context) {
    MON_CmdBegin(context, "df1 handle", 5, 0);
    MON_CmdPrintf(context, 1, "\nDF1 Handle Structure size is %lu bytes\n", static_cast<u32>(DF1_HANDLE_SIZE_SHOWN));
    return MON_CmdEnd(context, 0);
}

int F_Open(MON_CmdContext context) {
    const u32 port = F_Arg("port");
    const u32 baud = MOP_ArgPresent("baud") ? F_Arg("baud") : F_DEFAULT_BAUD;
    const u32 mode = MOP_ArgPresent("crc|bcc") ? F_Arg("crc|bcc") : DF1_MODE_CRC;
    MON_CmdBegin(context, "df1 open", 5, 0);
    // The port is tried first: a port that cannot open ends this command,
    // where the link's own open would end the firmware.
    URT_Close(port);
    const u16 status = URT_Open(port, baud, 0, 1, 1);
    if (status != 0) return MON_CmdEnd(context, status);
    // DF1_HandleOpen closes only the port it is given, so a link that moves has its old port
    // closed here. This comes after the new port has opened, so a failed try on another port
    // leaves the current link alone.
    if (F_LinkOpen && F_Link.port != port) URT_Close(F_Link.port);
    // Opening again drops queued frames without calling F_Sent, so a flag left set would block
    // sending for good.
    F_SendBusy = false;
    F_SlotCount = 0;
    F_FramesLost = 0;
    DF1_HandleOpen(port, baud, F_Received, F_Sent, &F_Link);
    // Must follow the opening, which sets the link back to CRC.
    DF1_CheckModeSet(&F_Link, static_cast<u8>(mode));
    F_LinkOpen = true;
    MON_CmdPrintf(context, 1, "DF1 test link open on port %u, %lu baud, %s check\n", port, baud,
                  mode == DF1_MODE_BCC ? "BCC" : "CRC");
    return MON_CmdEnd(context, 0);
}

int F_Send(MON_CmdContext context) {
    u32 count = MOP_ArgCount("data");
    // Bytes beyond the buffer are left out: of 40 given, the first 32 are sent, and the closing
    // message says 32.
    if (count > F_SEND_MAX) count = F_SEND_MAX;
    MON_CmdBegin(context, "df1 send", 300, 0);
    if (!F_LinkOpen) return MON_CmdEnd(context, MON_ERR_CMD_FAILED, "The DF1 test link is not open");
    if (F_SendBusy) return MON_CmdEnd(context, MON_ERR_CMD_FAILED, "A frame is still being sent");
    for (u32 i = 0; i < count; ++i) {
        u32 value = 0;
        MOP_ArgIntegerGetNth("data", &value, static_cast<u16>(i));
        F_SendBuffer[i] = static_cast<u8>(value);
    }
    // Set before the frame is queued, because F_Sent may run before DF1_FrameSend returns, and
    // setting it afterwards would undo the completion.
    F_SendBusy = true;
    if (DF1_FrameSend(&F_Link, static_cast<u16>(count), F_SendBuffer) != 0) {
        F_SendBusy = false;
        return MON_CmdEnd(context, MON_ERR_CMD_FAILED, "The DF1 transmit queue is full");
    }
    // Sleeps one tick at a time, up to 600, so other tasks can run. If the wait ends first, the
    // flag stays set and further sends are refused until F_Sent comes, which keeps the buffer
    // unchanged for the link.
    for (u32 tick = 0; F_SendBusy && tick < F_SEND_WAIT_TICKS; ++tick) NU_Sleep(1);
    if (F_SendBusy) return MON_CmdEnd(context, MON_ERR_CMD_FAILED, "The DF1 frame is still waiting");
    if (F_SendStatus != 0) return MON_CmdEnd(context, MON_ERR_CMD_FAILED, "DF1 frame not acknowledged");
    MON_CmdPrintf(context, 1, "DF1 frame of %u bytes acknowledged\n", count);
    return MON_CmdEnd(context, 0);
}

int F_Frames(MON_CmdContext context) {
    MON_CmdBegin(context, "df1 frames", 5, 0);
    if (F_SlotCount == 0) MON_CmdPrintf(context, 1, "No frames received\n");
    for (u32 s = 0; s < F_SlotCount; ++s) {
        const F_Slot& slot = F_SlotsData[s];
        MON_CmdPrintf(context, 1, "Frame %u: %u bytes\n", s + 1, slot.length);
        for (u32 i = 0; i < slot.length; ++i) {
            if (i % 16 == 0) MON_CmdPrintf(context, 1, "  Data:");
            MON_CmdPrintf(context, 1, " %02x", slot.data[i]);
            // A row ends after 16 bytes or at the last byte, so 20 bytes print as rows of 16 and
            // 4.
            if (i % 16 == 15 || i + 1 == slot.length) MON_CmdPrintf(context, 1, "\n");
        }
    }
    if (F_FramesLost > 0) MON_CmdPrintf(context, 1, "%lu more frames did not fit\n", F_FramesLost);
    // Showing the frames also frees their slots for new ones.
    F_SlotCount = 0;
    F_FramesLost = 0;
    return MON_CmdEnd(context, 0);
}

}  // namespace

void DF1MOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }
