// Public interface of the BOS module.
#pragma once
#include "Platform/Types.h"

void BOS_Initialize(u32 blink_step_ms);
