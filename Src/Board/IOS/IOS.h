// Public interface of the IOS module.
#pragma once
#include "Platform/Types.h"

void IOS_ModeSet(u16 mode);
void IOS_Initialize(void);

// Caller-owned handle of a named I/O point, filled by IOS_PointFind.
struct IOS_PointHandle {
    u16 group;
    u16 point;
    void* event_group;  // null while no change notification is attached
    u32 event_bits;
    IOS_PointHandle* next;
    IOS_PointHandle* previous;
};
#define IOS_ERR_POINT_NOT_FOUND 39503
#define IOS_ERR_GROUP_NOT_FOUND 39504
#define IOS_ERR_GROUP_LOCAL 39510

// Lookups by exact name (case ignored); a set fatal flag makes a missing name
// a fatal error. The n-th (from 0) group whose name begins with the text.
u16 IOS_PointFind(const char* name, IOS_PointHandle* handle, u8 fatal);
u16 IOS_GroupFind(const char* name, u16* group, u8 fatal);
u16 IOS_GroupFindByPrefix(const char* text, u16* group, u16 n);
// The point's bit in its group's current value; the point is set or cleared.
u8 IOS_PointRead(const IOS_PointHandle* handle);
void IOS_PointWrite(const IOS_PointHandle* handle, u8 on);
// The group's current value.
u32 IOS_GroupRead(const u16* group);
u16 IOS_GroupScanEnable(const u16* group);
u16 IOS_GroupScanDisable(const u16* group);
// Satellite board and first register of a remote group; 39510 for a local one.
u16 IOS_GroupRemoteAddressGet(const u16* group, u16* board, u16* reg);
