// Public interface of the PPC module.
#pragma once
#include "Platform/Types.h"

void PPC_EarlyInitialize(void);
void PPC_Initialize(void);
void PPC_HeartbeatStart(u32 period_ticks);
void PPC_ConsolePuts(const char* text);
