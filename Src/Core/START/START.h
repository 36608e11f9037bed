// Application start-up: the firmware's entry point called by the kernel
// before any task runs.
#pragma once
#include "Platform/Types.h"

void Application_Initialize(void* first_free_memory);
void START_CommandLineParse(void);
// Network adapter index given with "nic=" on the command line (0 when none).
s32 START_NicIndexGet(void);

// The build date and time texts the firmware reports.
extern const char START_BuildDate[];
extern const char START_BuildTime[];
extern const char START_BuildDateTime[];
