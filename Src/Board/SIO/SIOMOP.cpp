// The `sio` commands, every one at every access level but the developer's
// list of unsolicited links.
#include "Board/SIF/SIF.h"
#include "Board/SIO/SIO.h"
#include "Board/SIO/SIOPRIV.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"

namespace {

// Operator commands for listing, resetting and connecting to SCON boards are handled here. The
// command table leads to one handler per complete command, and each handler brackets its output
// between MON_CmdBegin and MON_CmdEnd and returns what MON_CmdEnd gives. A new exit path has to go
// through MON_CmdEnd too. The handlers keep no state of their own between calls; node records,
// drop counters and handler links are fetched afresh on each run.
int F_Help(MON_CmdContext context);
int F_Con(MON_CmdContext context);
int F_Nodes(MON_CmdContext context);
int F_ResetAll(MON_CmdContext context);
int F_ResetSingle(MON_CmdContext context);
int F_Uns(MON_CmdContext context);

constexpr u8 D = MOP_ACCESS_DEVELOPER;
constexpr u8 F = MOP_ACCESS_FIELD;

// The number in each row is its depth, and row order ties a row to the shallower one above it.
// That is why "bid" can appear twice: at depth 3 it belongs to "con", at depth 4 to "single". Rows
// with a null handler only lead to deeper words.
const MOP_CmdRecord F_Cmds[] = {
    {"sio", F_Help, nullptr, "SCON I/O Manager Command Help", 1, F},
    {"con", nullptr, nullptr, "Connect to an SCON board", 2, F},
    {"bid", F_Con, &MOP_ArgTypeHex, "SCON board ID in hex", 3, F},
    {"nodes", F_Nodes, nullptr, "Displays all active SCON boards", 2, F},
    {"reset", nullptr, nullptr, "Reset SCON boards", 2, F},
    {"all", F_ResetAll, nullptr, "Reset all SCON boards", 3, F},
    {"single", nullptr, nullptr, "Reset a single SCON board", 3, F},
    {"bid", F_ResetSingle, &MOP_ArgTypeHex, "SCON board ID in hex", 4, F},
    {"uns", F_Uns, nullptr, "List unsolicted message links", 2, D},
};

u32 F_Arg(const char* name) {
    // Starting from 0 gives a defined result if the lookup stores nothing; callers cannot tell
    // that from a typed 0.
    u32 value = 0;
    MOP_ArgIntegerGet(name, &value);
    return value;
}

int F_Help(MON_CmdContext context) {
    MON_CmdBegin(context, "sio", 5, 0);
    MON_CmdPrintf(context, 1, "\nSIO subsystem commands:");
    MON_CmdPrintf(context, 1, "\nsio con <BID>h           (connect to SAT board <BID>h)");
    MON_CmdPrintf(context, 1, "\nsio nodes                (list all active nodes)");
    MON_CmdPrintf(context, 1, "\nsio reset all            (reset all nodes)");
    MON_CmdPrintf(context, 1, "\nsio reset single xxh     (reset a single node:xxh)");
    MON_CmdPrintf(context, 1, "\n");
    return MON_CmdEnd(context, 0);
}

int F_Con(MON_CmdContext context) {
    const u32 board = F_Arg("bid");
    MON_CmdBegin(context, "sio con", 0, 0);
    MON_CmdPrintf(context, 1, "Connecting to Remote Board Id: %04X (use ^Z or Esc to exit)", board);
    // Status 0 is reported as a connection that has ended, not one that has just begun. Every
    // other status ends the command with 255.
    const u16 status = SIO_UnSolicitedReceive(board, nullptr, 0);
    switch (status) {
    case 0:
        MON_CmdPrintf(context, 1, "\nConnection to Remote SAT Board monitor has been disconnected\n");
        return MON_CmdEnd(context, 0);
    case SIO_ERR_GENERAL:
        MON_CmdPrintf(context, 1, "Connection to SCON Board Id: %04X already exists. Operation cancelled.\n", board);
        break;
    case SIO_ERR_NODE_MISSING:
        MON_CmdPrintf(context, 1, "SCON Board Id: %04X is not responding. Operation cancelled.\n", board);
        break;
    case SIO_ERR_TOO_MANY:
        MON_CmdPrintf(context, 1, "Too many SCON Board connections exist. Operation cancelled.\n");
        break;
    default:
        MON_CmdPrintf(context, 1, "\nError in SIO_UnSolicitedReceive() %u\n", status);
        break;
    }
    return MON_CmdEnd(context, 255);
}

int F_Nodes(MON_CmdContext context) {
    MON_CmdBegin(context, "sio nodes", 300, 0);
    SIO_BoardScan(nullptr, nullptr);
    MON_CmdPrintf(context, 1, "\nSatellite I/O Board Node List:");
    for (u32 i = 0; i < SIO_NODE_COUNT; ++i) {
        SIO_NodeRecord n{};
        // The first failing index ends the list, so nodes are taken to fill the table from index 0
        // without gaps.
        if (SIO_NodeGet(i, &n) != 0) break;
        // The board number is the low four bits in decimal, the Id the whole value in hex: 2Ah
        // prints as #10 and 02Ah.
        MON_CmdPrintf(context, 1, "\n%s Board #%02d Id:%03Xh #Resets:%8lu #PowerUps:%8lu ", SIO_NodeTypeName(n.board),
                      n.board & 0xF, n.board, n.resets, n.powerups);
        // A node without a serial port is one reached over CAN.
        if (n.port == nullptr) {
            MON_CmdPrintf(context, 1, "(CAN)");
        } else {
            u32 port = 0;
            u32 baud = 0;
            SIF_SerialRecordInfo(n.port, &port, &baud);
            MON_CmdPrintf(context, 1, "(SER) %u@%lu", port, baud);
        }
    }
    SIO_Drops drops{};
    SIO_DropsGet(&drops);
    // Counters at zero print no line, so a listing without drops stays short.
    if (drops.acknowledgements != 0)
        MON_CmdPrintf(context, 1, "\nAcknowledgements dropped (ring full): %lu", drops.acknowledgements);
    if (drops.console_characters != 0)
        MON_CmdPrintf(context, 1, "\nConsole characters dropped (ring full): %lu", drops.console_characters);
    MON_CmdPrintf(context, 1, "\n");
    return MON_CmdEnd(context, 0);
}

int F_ResetAll(MON_CmdContext context) {
    MON_CmdBegin(context, "sio reset all", 300, 0);
    // One byte, matching the length of 1 in the request. The final 0 does not confirm that any
    // board has reset.
    u8 data = 2;
    SIF_Request request{SCON_BOARD_ALL, SIO_REG_RESET_ALL, 1, &data};
    SIF_CommandSend(&request, 1);
    return MON_CmdEnd(context, 0);
}

int F_ResetSingle(MON_CmdContext context) {
    // Only the low 16 bits are kept, so 12345h addresses board 2345h.
    const u16 board = static_cast<u16>(F_Arg("bid"));
    MON_CmdBegin(context, "sio reset single", 300, 0);
    u16 value = SIO_CONTROL_RESET;
    for (u32 i = 0; i < SIO_NODE_COUNT; ++i) {
        SIO_NodeRecord n{};
        if (SIO_NodeGet(i, &n) != 0) break;
        // A match needs a serial port as well; a board listed without one, or not listed at all,
        // falls through to the bus write below.
        if (n.board == board && n.port != nullptr) {
            SIF_SerialRequest request{board, SIO_REG_CONTROL, 2, &value, n.port};
            // Returning here keeps the reset to a single write, whose status becomes the command's
            // result.
            return MON_CmdEnd(context, SIF_SerialRegisterWrite(&request, 1));
        }
    }
    // A board that does not take the write has not been reset.
    SIF_Request request{board, SIO_REG_CONTROL, 2, &value};
    return MON_CmdEnd(context, SIF_RegisterWrite(&request, 1));
}

int F_Uns(MON_CmdContext context) {
    MON_CmdBegin(context, "sio uns", 5, 0);
    SIO_UnsolicitedHandler* head = nullptr;
    SIO_UnsolicitedHandlerListGet(&head);
    const char* title = "Registers linked to unsolicited callbacks";
    // The title is worded to serve both cases, with "No" put in front when the list is empty.
    if (head != nullptr) MON_CmdPrintf(context, 1, "%s:\n", title);
    else MON_CmdPrintf(context, 1, "No %s\n", title);
    for (SIO_UnsolicitedHandler* h = head; h != nullptr; h = h->next)
        MON_CmdPrintf(context, 1, "Board = %02Xh, Register = %04Xh\n", h->board, h->reg);
    return MON_CmdEnd(context, 0);
}

}  // namespace

void SIOMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }
