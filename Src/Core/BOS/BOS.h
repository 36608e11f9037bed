// Public interface of the blinking output server (BOS, subsystem 114): a
// subsystem hands a set of digital outputs a blink pattern and forgets about
// it; the kernel timer "BOSMAIN" steps every running group through its
// pattern and writes the outputs.
#pragma once
#include "Platform/Types.h"

#define BOS_SUBSYSTEM_ID 114

// Status codes (group 114 "Blinking Output Server", all Fatal class).
#define BOS_ERR_NOT_INITIALIZED 44401
#define BOS_ERR_RATE 44402
#define BOS_ERR_OUTPUT_USED 44403
#define BOS_ERR_TOO_MANY_OUTPUTS 44404
#define BOS_ERR_HANDLE 44405
#define BOS_ERR_MODE 44406
#define BOS_ERR_NO_GROUP 44407
#define BOS_ERR_NO_HANDLE 44408

#define BOS_GROUPS_MAX 15
#define BOS_OUTPUTS_MAX 15
// Ends a pattern: an array of s16 steps, bit j of a step the state of output j.
#define BOS_PATTERN_END (-32768)

// Group modes.
#define BOS_MODE_ON 0     // running
#define BOS_MODE_OFF 1    // every output written off
#define BOS_MODE_HOLD 2   // outputs keep their states

void BOS_Initialize(u32 blink_step_ms);
void BOS_StepPeriodGet(u32* period_ms);
// Registers a group of `count` outputs by point name (the variable arguments
// are const char*). The handle is written only when the group is registered.
u16 BOS_GroupRegister(u16* handle, const s16* pattern, u16 steps, u16 count, ...);
u16 BOS_GroupPatternSet(u16 handle, const s16* pattern, u16 steps);
u16 BOS_GroupModeSet(u16 handle, u16 mode);
// Mode of a group (tests, displays): 0, or 44405 for an unknown handle.
u16 BOS_GroupModeGet(u16 handle, u16* mode);
