// The `owb` commands: open a bus, list its devices, read and write a
// device's memory.
#include <cstdio>

#include "Board/OWB/OWBPRIV.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"

namespace {

constexpr u32 F_NODES_MAX = 100;
constexpr u32 F_WRITE_MAX = 32;

int F_Open(MON_CmdContext c);
int F_Nodes(MON_CmdContext c);
int F_Read(MON_CmdContext c);
int F_Write(MON_CmdContext c);

u16 F_ConvertByte(const char* token, u32* value) {
    const u16 r = MOP_ConvertHex(token, value);
    if (r != MOP_CONV_OK) return r;
    return *value > 0xFFu ? MOP_CONV_RANGE : MOP_CONV_OK;
}
u16 F_ConvertWord(const char* token, u32* value) {
    const u16 r = MOP_ConvertHex(token, value);
    if (r != MOP_CONV_OK) return r;
    return *value > 0xFFFFu ? MOP_CONV_RANGE : MOP_CONV_OK;
}
u16 F_ConvertDecimalByte(const char* token, u32* value) {
    const u16 r = MOP_ConvertUnsigned(token, value);
    if (r != MOP_CONV_OK) return r;
    return *value > 0xFFu ? MOP_CONV_RANGE : MOP_CONV_OK;
}
const MOP_ArgType F_ArgByte = {"hexadecimal", F_ConvertByte, 0, nullptr, MOP_CONV_RANGE, "Valid range is 0 to FF",
                               0, nullptr};
const MOP_ArgType F_ArgWord = {"hexadecimal", F_ConvertWord, 0, nullptr, MOP_CONV_RANGE,
                               "Valid range is 0 to FFFF", 0, nullptr};
const MOP_ArgType F_ArgDecimalByte = {"unsigned integer", F_ConvertDecimalByte, 0, nullptr, MOP_CONV_RANGE,
                                      "Valid range is 0 to 255", 0, nullptr};

constexpr u8 D = MOP_ACCESS_DEVELOPER;
#define OWB_ID_RECORDS(h, base)                                                                                  \
    {"id1", h, &F_ArgByte, "OWB Node ID 1 (in hex)", base, D}, {"id2", h, &F_ArgByte, "OWB Node ID 2 (in hex)", base + 1, D}, \
        {"id3", h, &F_ArgByte, "OWB Node ID 3 (in hex)", base + 2, D},                                           \
        {"id4", h, &F_ArgByte, "OWB Node ID 4 (in hex)", base + 3, D},                                           \
        {"id5", h, &F_ArgByte, "OWB Node ID 5 (in hex)", base + 4, D},                                           \
        {"id6", h, &F_ArgByte, "OWB Node ID 6 (in hex)", base + 5, D},                                           \
        {"id7", h, &F_ArgByte, "OWB Node ID 7 (in hex)", base + 6, D},                                           \
        {"id8", h, &F_ArgByte, "OWB Node ID 8 (in hex)", base + 7, D}

const char F_PortHelp[] = "Serial Port Id, or 1000 for direct-connect port";

const MOP_CmdRecord F_Cmds[] = {
    {"owb", nullptr, nullptr, "1-Wire-Bus Protocol Driver Command Info", 1, D},
    {"open", nullptr, nullptr, "Opens 1-Wire-Bus", 2, D},
    {"port", F_Open, &MOP_ArgTypeUnsigned, F_PortHelp, 3, D},
    {"nodes", nullptr, nullptr, "Display all 1-Wire-Bus Devices", 2, D},
    {"port", F_Nodes, &MOP_ArgTypeUnsigned, F_PortHelp, 3, D},
    {"read", nullptr, nullptr, "Read data from a 1-Wire-Bus device", 2, D},
    {"port", nullptr, &MOP_ArgTypeUnsigned, F_PortHelp, 3, D},
    OWB_ID_RECORDS(nullptr, 4),
    {"address", nullptr, &F_ArgWord, "Internal OWB device memory address (in hex)", 12, D},
    {"amount", F_Read, &MOP_ArgTypeUnsigned, "Number of bytes to read, in decimal", 13, D},
    {"write", nullptr, nullptr, "Write data to a 1-Wire-Bus device", 2, D},
    {"port", nullptr, &MOP_ArgTypeUnsigned, F_PortHelp, 3, D},
    OWB_ID_RECORDS(nullptr, 4),
    {"address", nullptr, &F_ArgWord, "Internal OWB device memory address (in hex)", 12, D},
    // The data bytes are decimal, as their help text says (the node ids
    // and the address are hexadecimal).
    {"data", F_Write, &F_ArgDecimalByte, "Data bytes to write, in decimal", 13 | MOP_LEVEL_REPEAT, D},
};
#undef OWB_ID_RECORDS

u32 F_Arg(const char* name) {
    u32 v = 0;
    MOP_ArgIntegerGet(name, &v);
    return v;
}

// The ROM as `owb nodes` prints it: CRC, serial number from its most
// significant byte, family code.
void F_DeviceFromArgs(OWB_Device* d) {
    static const char* const names[8] = {"id1", "id2", "id3", "id4", "id5", "id6", "id7", "id8"};
    u8 v[8];
    for (int i = 0; i < 8; ++i) v[i] = static_cast<u8>(F_Arg(names[i]));
    d->crc = v[0];
    for (int i = 0; i < 6; ++i) d->serial[i] = v[1 + i];
    d->family = v[7];
}

int F_Open(MON_CmdContext c) {
    const u32 port = F_Arg("port");
    MON_CmdBegin(c, "owb open", 300, 0);
    return MON_CmdEnd(c, OWB_Open(port));
}

int F_Nodes(MON_CmdContext c) {
    const u32 port = F_Arg("port");
    MON_CmdBegin(c, "owb nodes", 600, 0);
    static OWB_Device list[F_NODES_MAX];
    u16 s = OWB_Open(port);
    if (s != 0) return MON_CmdEnd(c, s);
    // An empty bus still gets its count; the search's status ends the command.
    u32 count = 0;
    s = OWB_SearchAll(&count, list, port, F_NODES_MAX);
    MON_CmdPrintf(c, 1, "Dallas 1-Wire-Bus Nodes Found: [%d total]\n", count);
    for (u32 i = 0; i < count; ++i) {
        const OWB_Device& d = list[i];
        MON_CmdPrintf(c, 1, "Node %02d: %02X%02X %02X%02X %02X%02X %02X%02X\n", i, d.crc, d.serial[0], d.serial[1],
                      d.serial[2], d.serial[3], d.serial[4], d.serial[5], d.family);
    }
    MON_CmdPrintf(c, 1, "\n");
    return MON_CmdEnd(c, s);
}

int F_Read(MON_CmdContext c) {
    OWB_Device d{};
    d.port = F_Arg("port");
    F_DeviceFromArgs(&d);
    u32 address = F_Arg("address");
    u32 amount = F_Arg("amount");
    MON_CmdBegin(c, "owb read", 600, 0);
    MON_CmdPrintf(c, 1, "Memory Read from Node: %02X%02X %02X%02X %02X%02X %02X%02X 0x%04Xh %u\n", d.crc,
                  d.serial[0], d.serial[1], d.serial[2], d.serial[3], d.serial[4], d.serial[5], d.family, address,
                  amount);
    u16 s = OWB_Open(d.port);
    if (s == 0) s = OWB_Verify(&d);
    while (s == 0 && amount > 0) {
        const u32 room = 32 - address % 32;
        const u32 n = amount < room ? amount : room;
        u8 buffer[32];
        s = OWB_MemoryRead(&d, static_cast<u16>(address), static_cast<u16>(n), buffer);
        if (s != 0) break;
        MON_CmdPrintf(c, 1, "\n0x%04X: ", address);
        for (u32 i = 0; i < n; ++i) MON_CmdPrintf(c, 1, (i % 2 == 1) ? "%02X " : "%02X", buffer[i]);
        address += n;
        amount -= n;
    }
    MON_CmdPrintf(c, 1, "\n");
    return MON_CmdEnd(c, s);
}

int F_Write(MON_CmdContext c) {
    OWB_Device d{};
    d.port = F_Arg("port");
    F_DeviceFromArgs(&d);
    const u32 address = F_Arg("address");
    const u32 count = MOP_ArgCount("data");
    MON_CmdBegin(c, "owb write", 600, 0);
    if (count > F_WRITE_MAX) {
        MON_CmdPrintf(c, 1, "\nToo many data items. Max is %u items [bytes]\n", F_WRITE_MAX);
        return MON_CmdEnd(c, OWB_ERR_GENERAL);
    }
    u8 data[F_WRITE_MAX];
    for (u32 i = 0; i < count; ++i) {
        u32 v = 0;
        MOP_ArgIntegerGetNth("data", &v, static_cast<u16>(i));
        data[i] = static_cast<u8>(v);
    }
    MON_CmdPrintf(c, 1, "Memory Write to Node: %02X%02X %02X%02X %02X%02X %02X%02X @0x%04Xh\n\n", d.crc, d.serial[0],
                  d.serial[1], d.serial[2], d.serial[3], d.serial[4], d.serial[5], d.family, address);
    u16 s = OWB_Open(d.port);
    if (s == 0) s = OWB_Verify(&d);
    if (s == 0) s = OWB_MemoryWrite(&d, static_cast<u16>(address), static_cast<u16>(count), data);
    return MON_CmdEnd(c, s);
}

}  // namespace

void OWBMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }
