// Private interface shared by the files of the engine components.
#pragma once
#include "Platform/Types.h"

void CTPLIGHTS_Initialize(void);
void CTPHEAD_Initialize(void);
// The shown state resolved from a request word by priority.
u32 CTPLIGHTS_Resolve(u32 requests);
#define CTP_PARAM_TABLE 51
// Diagnostics of the lights and the head power go out under the head
// manager's verbose code.
#define CTP_HIM_SUBSYSTEM_ID 137
#define CTP_KEY_REMINDER 5101
