// The `ibm` commands: general iButton information, the item table with its
// cached values, and the nodes on a local or satellite bus.
#include <cstring>

#include "Board/IBM/IBMPRIV.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"

namespace {

// Gives the console a view of the iButton manager. The scan command shows the items from the
// cached bytes and flags in IBM_Table and causes no bus traffic. The nodes command searches the
// bus itself through the device functions, which serialise it with the scan task. Each handler
// opens its output with MON_CmdBegin and must leave through MON_CmdEnd, on early exits too.
int F_Info(MON_CmdContext c);
int F_Scan(MON_CmdContext c);
int F_Nodes(MON_CmdContext c);

// Gives the hexadecimal converter the signature an argument type needs. A board id typed as 40
// therefore means 0x40, whereas the port is taken as an ordinary unsigned number.
u16 F_ConvertHexWord(const char* token, u32* value) { return MOP_ConvertHex(token, value); }
const MOP_ArgType F_ArgHex = {"hexadecimal", F_ConvertHexWord, 0, nullptr, MOP_CONV_RANGE, "Hexadecimal value", 0,
                              nullptr};

constexpr u8 F = MOP_ACCESS_FIELD;

// The rows are in tree order and the number is the depth: port (3) lies below nodes (2), and
// boardid (4) below port. The words nodes and port have no handler; F_Nodes hangs on boardid, so
// it relies on both arguments being there.
const MOP_CmdRecord F_Cmds[] = {
    {"ibm", F_Info, nullptr, "Displays general iButton info", 1, F},
    {"scan", F_Scan, nullptr, "Reads/Writes iButton i/o data", 2, F},
    {"name", F_Scan, &MOP_ArgTypeString, "iButton data name", 3 | MOP_LEVEL_OPTIONAL, F},
    {"value", F_Scan, &F_ArgHex, "iButton data value(s) (hex)", 4 | MOP_LEVEL_OPTIONAL | MOP_LEVEL_REPEAT, F},
    {"nodes", nullptr, nullptr, "Shows nodes on the local or remote port", 2, F},
    {"port", nullptr, &MOP_ArgTypeUnsigned, "Serial port ID, or 0 for SCON board", 3, F},
    {"boardid", F_Nodes, &F_ArgHex, "SCON board ID hosting the iButton(s)", 4, F},
};

int F_Info(MON_CmdContext c) {
    MON_CmdBegin(c, "ibm", 5, 0);
    static const char* const lines[] = {
        "<port> refers to the serial port on either the local or remote board.\n",
        "Port numbers for the ZUL or TZUL are as follows:\n",
        "   Serial connector J37 is Port# 50\n",
        "   Serial connector J38 is Port# 51\n",
        "   Serial connector J39 is Port# 53\n",
        "   Serial connector J40 is Port# 1  ** Needs jumpers to work with local OWB **\n\n",
        "<board_id>h refers to the SCON board id, this is specified in HEX.\n\n",
        "   KRV    starts at 0x10\n",
        "   SOLMAR starts at 0x30\n",
        "   HARVID starts at 0x40\n",
        "Current Dallas Family ids are as follows\n",
        "   DS1996 is 0x0c\n",
        "   DS1994 is 0x04\n",
        "   DS1993 is 0x06\n",
        "   DS1992 is 0x08\n\n",
        "Current Yarro Family ids of iButtons are:\n",
        "   Formaldehyde Filter   is 0x01\n",
        "   Flexo Chemical Filter is 0x02\n\n",
    };
    for (const char* l : lines) MON_CmdPrintf(c, 1, "%s", l);
    return MON_CmdEnd(c, 0);
}

int F_Scan(MON_CmdContext c) {
    char name[64] = {};
    const bool named = MOP_ArgPresent("name") != 0;
    if (named) MOP_ArgStringGet("name", name, sizeof name);
    const bool value = MOP_ArgPresent("value") != 0;
    MON_CmdBegin(c, "ibm scan", 5, 0);
    // Tested before the name, so a request with a value is refused whether or not the item exists.
    if (value) {
        MON_CmdPrintf(c, 1, "Cannot write to iButtons in production firmware\n");
        return MON_CmdEnd(c, 0);
    }
    if (named) {
        u16 h = 0;
        if (IBM_ItemFind(name, &h) != 0) {
            MON_CmdPrintf(c, 1, "%s does not exist\n", name);
            return MON_CmdEnd(c, 0);
        }
        u8 present = 0;
        // A disabled item makes the call itself fail, so it gets the same answer as an enabled one
        // whose iButton was not found.
        if (IBM_ItemPresent(h, &present) != 0 || present == 0) {
            MON_CmdPrintf(c, 1, "%s is not present\n", name);
            return MON_CmdEnd(c, 0);
        }
        const u8* b = IBM_Table[h].cache;
        MON_CmdPrintf(c, 1, "%-20s 0x%-02x%-02x%-02x%-02x %-02x%-02x%-02x%-02x\n", IBM_Items[h].name, b[7], b[6], b[5],
                      b[4], b[3], b[2], b[1], b[0]);
        return MON_CmdEnd(c, 0);
    }
    MON_CmdPrintf(c, 1, "%-22s %-7s %-6s %-5s %-5s\n", "Name", "Address", "Length", "Type", "Value");
    MON_CmdPrintf(c, 1, "%s\n", "---------------------------------------------------------------");
    for (u16 i = 0; i < IBM_LastItem; ++i) {
        const IBM_DataItem& item = IBM_Items[i];
        const IBM_Runtime& r = IBM_Table[i];
        MON_CmdPrintf(c, 1, "%-22s 0x%-5x %-6u %-5s ", item.name, item.address, item.length,
                      item.writable ? "Write" : "Read");
        MON_CmdPrintf(c, 1, "0x");
        const u16 n = item.length < IBM_ITEM_BYTES ? item.length : IBM_ITEM_BYTES;
        // The cache holds the low byte first, so it is printed backwards: bytes 34 12 appear as
        // 0x1234. The next loop pads up to six bytes' width, eight spaces for a 2-byte item and
        // four for a 4-byte one, to line up the state column.
        for (int k = n - 1; k >= 0; --k) MON_CmdPrintf(c, 1, "%02x", r.cache[k]);
        for (u16 k = n; k < 6; ++k) MON_CmdPrintf(c, 1, "  ");
        // Found is tested first because the search sets it only on enabled rows. Without it, the
        // enabled flag tells a missing iButton from an item whose option is off.
        const char* state = (r.flags & IBM_F_FOUND) ? "" : (r.flags & IBM_F_ENABLED) ? "** not present **"
                                                                                       : "** not available **";
        MON_CmdPrintf(c, 1, "   %s\n", state);
    }
    MON_CmdPrintf(c, 1, "\n");
    return MON_CmdEnd(c, 0);
}

int F_Nodes(MON_CmdContext c) {
    u32 port = 0, board = 0;
    MOP_ArgIntegerGet("port", &port);
    MOP_ArgIntegerGet("boardid", &board);
    MON_CmdBegin(c, "ibm nodes", 600, 0);
    OWB_Device d{};
    d.port = port;
    u16 s = IBM_DeviceSearchFirst(&d, static_cast<u16>(board));
    // Any failure of the first step ends here, an unreachable board as well as an empty bus.
    if (s != 0) {
        MON_CmdPrintf(c, 1, "No nodes found on this port/SCON address\n");
        return MON_CmdEnd(c, 0);
    }
    const char* f = "%-4s %-14s %-4s %-6s %-3s %-7s %-8s %-6s %-7s\n";
    MON_CmdPrintf(c, 1, f, "Node", "Serial", "Port", "Dallas", "CRC", "Version", "Reserved", "Yarro", "IButton");
    MON_CmdPrintf(c, 1, f, "", "Number", "", "Family", "", "", "", "Family", "Number");
    MON_CmdPrintf(c, 1, "%s\n", "-------------------------------------------------------------------------");
    // The search normally ends with a non-zero status; the limit of 100 stops the listing if it
    // never does.
    for (u32 n = 1; s == 0 && n <= 100; ++n) {
        u8 h[6] = {};
        // A node whose header cannot be read is still listed from its ROM, with stars in place of
        // the header fields.
        if (IBM_DeviceRead(&d, static_cast<u16>(board), 0, 6, h) == 0) {
            MON_CmdPrintf(c, 1, "%4u 0x%02X%02X%02X%02X%02X%02X %-4u 0x%-4x 0x%-1x %-7u 0x%-6x %-6u %-7u\n", n,
                          d.serial[0], d.serial[1], d.serial[2], d.serial[3], d.serial[4], d.serial[5], port, d.family,
                          d.crc, h[0], h[1], h[2] | (h[3] << 8), h[4] | (h[5] << 8));
        } else {
            MON_CmdPrintf(c, 1, "0x%02X%02X%02X%02X%02X%02X %-4u 0x%-4x 0x%-1x %-7s 0x%-6s %-6s %-7s\n", d.serial[0],
                          d.serial[1], d.serial[2], d.serial[3], d.serial[4], d.serial[5], port, d.family, d.crc, "*",
                          "*", "*", "*");
        }
        // Continues from the node held in the device record, so the loop must not alter its ROM
        // between steps.
        s = IBM_DeviceSearchNext(&d, static_cast<u16>(board));
    }
    return MON_CmdEnd(c, 0);
}

}  // namespace

void IBMMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }
