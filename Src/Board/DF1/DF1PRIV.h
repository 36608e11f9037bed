// DF1 internals shared between its files.
#pragma once
#include "Board/DF1/DF1.h"

extern u32 DF1_Counters[DF1_CNT_COUNT];

// Registers the `df1` command block (DF1MOP).
void DF1MOP_Register(void);
