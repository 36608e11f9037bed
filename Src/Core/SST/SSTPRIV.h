// Private state of the system-status scanner.
#pragma once
#include "Board/IOS/IOS.h"
#include "Core/SST/SST.h"
#include "Platform/Kernel/KERNEL.h"

struct SST_FlagItem {
    u32 low;
    u32 high;            // expected value (digital) or high limit (analog)
    u16 status;          // 0 or the error code
    u16 rank;
    u16 error;
    SST_StatusGroup* group;
    u8 option;
};

struct SST_MasterEntry {
    IOS_PointHandle handle;   // analog rows: handle.group is the group index
    const SST_MasterRow* row;
    SST_FlagItem* items;
    u16 count;
    u16 capacity;
    u32 last;
    u32 countdown;
    u16 next_polled;
    u8 masked;
    u8 enabled;
    u8 found;                 // the row's point or group exists in the map
};

struct SST_Globals {
    SST_MasterEntry* entries = nullptr;
    u16 entry_count = 0;
    u16 polled_first = SST_NONE;
    SST_StatusGroup* first = nullptr;
    SST_StatusGroup* last = nullptr;
    u8 started = 0;
    u8 hold = 0;
    u8 hold_updates = 0;
    volatile u8 tick_pending = 0;
    u32 tick_time = 0;
    NU_TASK task{};
    NU_EVENT_GROUP events{};
    NU_TIMER timer{};
    NU_SEMAPHORE scan_sem{};
    u8 objects = 0;
    // Statistics in microseconds.
    u32 scan_min = 0xFFFFFFFFu;
    u32 scan_max = 0;
    u32 scan_sum = 0;
    u32 scan_count = 0;
    u32 scans = 0;
    u32 latency_min = 0xFFFFFFFFu;
    u32 latency_max = 0;
    u32 latency_sum = 0;
    u32 latency_count = 0;
};
extern SST_Globals SST_G;

void SSTUTIL_MasterBuild(void);
u16 SSTUTIL_EntryFind(const char* name, bool ignore_case);
void SST_EntryEvaluate(u16 entry, u32 value, u8 masked);
void SST_GroupUpdate(SST_StatusGroup* group, u16 status, u16 rank, u16 entry, u16 item);
void SST_GroupRecompute(SST_StatusGroup* group);
void SST_Scan(u32 bits);
// Reads an entry's bypass and value through the scanner.
void SSTUTIL_EntryRead(u16 entry, u32* value, u8* masked);
void SSTMOP_Register(void);
u16 SSTUTIL_MaskIndex(u16 index, u8 on);
