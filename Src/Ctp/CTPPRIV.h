// Private interface shared by the files of the engine components.
#pragma once
#include "Platform/Types.h"

void CTPLIGHTS_Initialize(void);
void CTPHEAD_Initialize(void);
// The shown state resolved from a request word by priority.
u32 CTPLIGHTS_Resolve(u32 requests);
#define CTP_PARAM_TABLE 51
#define CTP_KEY_REMINDER 5101
