// Public interface of the iButton manager (IBM, subsystem 88): keeps the
// usage counters of chemical filters held in memory iButtons. A fixed table
// of named data items (a counter or its check word at a fixed address of
// the iButton of one filter kind) is matched to iButtons at start-up; every
// item's bytes are cached, read items refreshed every 2 s and changed
// writable items written back. Product code reads and writes items by
// handle (the item's row). The API never touches the bus itself.
#pragma once
#include "Board/OWB/OWB.h"
#include "Platform/Types.h"

#define IBM_SUBSYSTEM_ID 88

#define IBM_ERR_GENERAL 41800
#define IBM_ERR_HANDLE 41801
#define IBM_ERR_READ_ONLY 41802
#define IBM_ERR_NOT_FOUND 41803
#define IBM_ERR_NOT_INITIALIZED 41804
#define IBM_ERR_NOT_AVAILABLE 41805
// An enabled item whose iButton has not been found has no bytes to give.
#define IBM_ERR_NOT_PRESENT 41806

#define IBM_ITEM_BYTES 8

#define IBM_F_FOUND 0x1u
#define IBM_F_WRITE_PENDING 0x2u
#define IBM_F_ENABLED 0x4u

struct IBM_DataItem {
    const char* name;
    u16 board;           // SCON board hosting the iButton (0 = a local bus)
    u32 port;            // serial port of the board's link, or of the local bus (0 = CAN)
    u8 dallas_family;
    u16 own_family;      // 1 formaldehyde filter, 2 flexo chemical filter
    u16 number;          // iButton number in its header
    u16 address;
    u16 length;
    u8 writable;
    u8 (*present)(void);
};
extern const IBM_DataItem IBM_Items[];

void IBM_Initialize(void);

u16 IBM_ItemFind(const char* name, u16* handle);
// 41806 (mended: no cached zeros) for an enabled item whose iButton was
// never found.
u16 IBM_ItemRead(u16 handle, void* buffer);
u16 IBM_ItemWrite(u16 handle, const void* data);
u16 IBM_ItemPresent(u16 handle, u8* present);
u16 IBM_StatusGet(u8* state);
// One step of the CRC-16/MCRF4XX check word (reflected 0x1021, table
// driven); the callers choose the initial value. Answers the new word.
u16 IBM_Crc16Step(u16* crc, u8 byte);

// Device access, serialised by "IBMBLOCK" (board 0: the local bus).
u16 IBM_DeviceSearchFirst(OWB_Device* device, u16 board);
u16 IBM_DeviceSearchNext(OWB_Device* device, u16 board);
u16 IBM_DeviceRead(OWB_Device* device, u16 board, u16 address, u16 length, u8* buffer);
u16 IBM_DeviceWrite(OWB_Device* device, u16 board, u16 address, u16 length, const u8* data);
