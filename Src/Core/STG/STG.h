// Public interface of the STG module.
#pragma once
#include "Platform/Types.h"

struct STG_IndexConfig { u16 medium; u16 entries; };
void STG_Initialize(u32 temporary_ram_size);
void STG_Configure(u16 what, const STG_IndexConfig* config);
