// Private state of the blinking output server.
#pragma once
#include "Board/IOS/IOS.h"
#include "Core/BOS/BOS.h"
#include "Platform/Kernel/KERNEL.h"

// Holds the state shared by the group calls, the timer routine and the status command: each slot
// of BOS_G pairs a handle with a separately allocated group record.
struct BOS_GroupRecord {
    u16 mode;
    const s16* pattern;
    u16 length;
    u16 step;
    u16 ticks;
    u16 steps;
    u16 outputs;
    IOS_PointHandle handles[BOS_OUTPUTS_MAX];
};

struct BOS_Slot {
    u16 handle;
    BOS_GroupRecord* record;
};

struct BOS_Globals {
    u8 initialized = 0;
    u32 period_ms = 250;
    BOS_Slot slots[BOS_GROUPS_MAX] = {};
    // Slots below count are in use; it is also the next slot to fill.
    u16 count = 0;
    u16 next_handle = 0;
    NU_TIMER timer{};
    u8 timer_created = 0;
    u8 timer_enabled = 0;
};
extern BOS_Globals BOS_G;

void BOS_TimerExpire(UNSIGNED id);
void BOSMOP_Register(void);
