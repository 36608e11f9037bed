// Public interface of the 1-Wire bus driver (OWB, subsystem 85): finds the
// memory iButtons on a bus and reads and writes their memory.
//
// A bus is named by a port number: 100-107 is a serial 1-Wire adapter
// (DS2480-type line driver) on host serial port 100-107; 1000 and above is
// the board's direct-connect master, whose bit routines are empty in this
// build (every bit reads 0, a bus reset finds no presence: 41504). iButtons
// on a satellite board are reached through that board's registers
// (OWB_Remote*). Errors are returned, never reported. The driver keeps one
// adapter state and no lock: its users serialise access.
#pragma once
#include "Platform/Types.h"

#define OWB_SUBSYSTEM_ID 85
#define OWB_DIRECT_PORT 1000u

#define OWB_ERR_BUFFER_FULL 41500
#define OWB_ERR_GENERAL 41501
#define OWB_ERR_SHORTED 41502
#define OWB_ERR_ALARM 41503
#define OWB_ERR_NO_PRESENCE 41504
#define OWB_ERR_NOT_RESPONDING 41505
#define OWB_ERR_CRC 41506
#define OWB_ERR_VERIFY 41507
#define OWB_ERR_OPEN 41510
#define OWB_ERR_SETTINGS 41511
#define OWB_ERR_PORT 41512
#define OWB_ERR_NO_MORE 41514

// ROM id in bus order: family code, 48-bit serial number (least significant
// byte first), CRC-8.
struct OWB_RomId {
    u8 bytes[8];
};

// One found device (owned by the caller): the port, then the ROM held as the
// CRC-8 byte, the six serial-number bytes and the family code, so that the
// bytes from crc to family read backwards are the ROM in bus order (serial[5]
// is the least significant byte, serial[0] the most significant) and read
// forwards are the order `owb nodes` prints.
struct OWB_Device {
    u32 port;
    u8 crc;
    u8 serial[6];
    u8 family;
};

void OWB_Initialize(void);

u16 OWB_Open(u32 port);
u16 OWB_SearchFirst(OWB_Device* device);
u16 OWB_SearchNext(OWB_Device* device);
u16 OWB_Verify(OWB_Device* device);
u16 OWB_SearchAll(u32* count, OWB_Device* devices, u32 port, u32 capacity);
u16 OWB_MemoryRead(OWB_Device* device, u16 address, u16 length, u8* buffer);
u16 OWB_MemoryWrite(OWB_Device* device, u16 address, u16 length, const u8* data);

// Satellite boards (serial port 0 = CAN).
u16 OWB_RemoteRead(u32 port, u16 board, u16 reg, u16 length, void* buffer);
u16 OWB_RemoteWrite(u32 port, u16 board, u16 reg, u16 length, const void* data);
u16 OWB_RemoteCommand(u32 port, u16 board, u16 command);

// The ROM of a device record in bus order, and back.
void OWB_DeviceRomGet(const OWB_Device* device, OWB_RomId* rom);
void OWB_DeviceRomSet(OWB_Device* device, const OWB_RomId* rom);
// Dallas/Maxim CRC-8 of a byte string (0 over a whole ROM means it checks).
u8 OWB_Crc8(const u8* data, u32 length);
// The 16-byte search-accelerator buffer for the next search after `rom`
// with that last discrepancy (0 = first search: all zero).
void OWB_SearchBufferBuild(const OWB_RomId* rom, u8 last_discrepancy, u8 buffer[16]);
// Decodes an accelerator reply: the ROM, and the last zero (0 = none).
void OWB_SearchReplyDecode(const u8 reply[16], OWB_RomId* rom, u8* last_zero);
