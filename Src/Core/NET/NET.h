// Public interface of the NET module.
#pragma once
#include "Platform/Types.h"

void NET_StartUp(s32 adapter_index);
