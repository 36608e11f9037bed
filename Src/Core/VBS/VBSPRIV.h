// Private to verbose output.
#pragma once
#include "Core/VBS/VBS.h"

// Level enumeration of level bits (fatal for an invalid value) and back.
VBS_Level VBS_LevelOfBits(u32 level_bits);
u32 VBS_BitsOfLevel(VBS_Level level);
// The filter: whether a code with these level bits of this subsystem prints.
bool VBS_LevelCheck(u32 level_bits, u32 subsystem_id);
// "customer", "service", "expert", "debug", "off".
const char* VBS_LevelName(VBS_Level level);

// Registration order of the named subsystems (for the listings).
u32 VBS_RegisteredCountGet(void);
u32 VBS_RegisteredIdGet(u32 position);

// Levels in storage (key 4301).
void VBS_LevelsLoad(void);
u16 VBS_LevelsSave(void);
// The 68-byte stored image of the current levels, and the reverse.
void VBS_LevelsPack(u8 image[VBS_STORED_SIZE]);
void VBS_LevelsUnpack(const u8 image[VBS_STORED_SIZE]);

// Where finished lines go (the monitor unless a test takes them).
typedef void (*VBS_OutputFn)(const char* line);
void VBS_OutputHookSet(VBS_OutputFn hook);

// Listings behind the verbose commands, through a printer.
typedef void (*VBS_PrintFn)(void* context, const char* text);
enum VBS_ListKind : u32 { VBS_LIST_ALL, VBS_LIST_ALPHA, VBS_LIST_ENABLED, VBS_LIST_DISABLED };
void VBS_ListPrint(VBS_ListKind kind, VBS_PrintFn print, void* context);
void VBS_UserLevelLinePrint(VBS_PrintFn print, void* context);
void VBS_LegendPrint(VBS_PrintFn print, void* context);

void VBS_CmdRegister(void);
