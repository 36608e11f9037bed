// Public interface of the product support layer (PRD).
#pragma once
#include "Platform/Types.h"

// Subsystem info record, copied on registration.
struct PRD_SubsystemInfo {
    const char* short_name;  // first three characters identify the subsystem
    u16 id;                  // PRD_SubsystemId, below 150
    const char* banner;      // "dd-Mon-yyyy Title"
    u16 major;
    u16 minor;
    u16 patch;  // 0 = no third number
};

// Firmware identity record, registered once by the start-up.
struct PRD_FirmwareVersion {
    const char* title;
    u16 reserved0;
    const char* build_date_time;
    u16 major;
    u16 minor;
    u32 reserved1;
    u16 revision;
};

void PRD_Initialize(void);
void PRD_Start(void);
u16 PRD_SubsystemInfoRegister(const PRD_SubsystemInfo* info);
u16 PRD_FirmwareVersionSet(const PRD_FirmwareVersion* record);
