// Public interface of the VBS module: filtered diagnostic output.
//
// A verbose code (u16, passed as u32) carries the detail level in bits 12-15
// and the printing subsystem's id in bits 0-7 (bits 8-11 are ignored):
//   VBS_Printf(VBS_SERVICE | 41, "speed %lu\n", speed);
#pragma once
#include <cstdarg>

#include "Platform/Types.h"

#define VBS_SUBSYSTEM_ID 30

// Level bits of a verbose code.
#define VBS_CUSTOMER 0x8000u
#define VBS_SERVICE 0xC000u
#define VBS_EXPERT 0xE000u
#define VBS_DEBUG 0xF000u
#define VBS_ALWAYS 0x0000u
#define VBS_LEVEL_MASK 0xF000u
#define VBS_SUBSYSTEM_MASK 0x00FFu

typedef u32 VBS_Code;

// Level enumeration of the user level and of the subsystem levels.
enum VBS_Level : u32 {
    VBS_LEVEL_CUSTOMER = 0,
    VBS_LEVEL_SERVICE = 1,
    VBS_LEVEL_EXPERT = 2,
    VBS_LEVEL_DEBUG = 3,
    VBS_LEVEL_OFF = 4,  // user level: "no messages"; subsystem: prints nothing
};

// Status codes (subsystem 30).
#define VBS_SUBSYSTEM_NOT_REGISTERED 36001
#define VBS_DEVICE_NOT_APPLICABLE 36002

// Storage key of the saved levels (battery-backed RAM, 68 bytes).
#define VBS_STORAGE_KEY 4301
#define VBS_STORED_SIZE 68

void VBS_Initialize(void);

// Filtered print; the number of characters printed, 0 when nothing was.
int VBS_Printf(VBS_Code code, const char* format, ...);
int VBS_PrintfValist(VBS_Code code, const char* format, va_list args);
// True when VBS_Printf with that code would print.
bool VBS_MessageCheck(VBS_Code code);

// The user level in level-bit form (0 = off / no messages). Setting saves the
// levels and answers the storage status.
u16 VBS_UserLevelGet(u32* level_bits);
u16 VBS_UserLevelSet(u32 level_bits);
// 36001 for an unregistered id; id 0 sets all 256 entries. Setting saves the
// levels and answers the storage status.
u16 VBS_SubsystemLevelGet(u32 subsystem_id, VBS_Level* level);
u16 VBS_SubsystemLevelSet(u32 subsystem_id, VBS_Level level);

// Number of VBS_Printf calls made from interrupt service routines.
u32 VBS_LisrCountGet(void);

// Short name of a subsystem id as the verbose lines show it ("---" when the
// id is not registered).
const char* VBS_SubsystemNameGet(u32 subsystem_id);
// Enters a subsystem's short name into the name table (start-up fills the
// table from the subsystem registry; modules registered later, and tests,
// may add themselves).
void VBS_SubsystemNameSet(u32 subsystem_id, const char* short_name);
