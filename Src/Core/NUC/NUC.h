// Public interface of the NUC module.
#pragma once
#include "Platform/Types.h"

void NUC_Initialize(void* first_free_memory);
void NUC_LateInitialize(void);
