// Public interface of the head manager (HIM).
#pragma once
#include "Platform/Types.h"

// The head manager's head information; the fields other subsystems read are
// the on-line flag and the head type (0 to 5; 4 selects power-module sense
// supervision and the data-path mode). The rest is copied, not interpreted.
struct HIM_HeadInfo {
    u8 online;
    u8 head_type;
    u32 firmware_size;
    u32 data_size;
    u16 fault;
    u16 state;
    u16 mode;
    u8 safety_loop;
    char model[32];
};

// Download stage record handed to the telnet bridge: stages 0, 1, 3 and 6
// remove the download folder, 2 and 5 make it; head kind 0 to 5.
struct HIM_DownloadStageRecord {
    u32 stage;
    u32 head_kind;
};

typedef void (*HIM_HeadStateCallback)(const HIM_HeadInfo* info);

u16 HIM_Initialize(void);
u16 HIM_HeadInfoGet(HIM_HeadInfo* info);
// add: 1 add, 0 remove. 46702 table (10 slots) full, 46703 not registered.
u16 HIM_HeadStateCallbackRegister(HIM_HeadStateCallback routine, u8 add);
u16 HIM_HeadSimulationSet(u8 simulate);
u16 HIM_HeadSimulationGet(u8* simulate);
// powered: 1 after the supplies came on, 0 when they go off.
u16 HIM_PowerEventNotify(u8 powered);
