// Public interface of the YFS module.
#pragma once
#include "Platform/Types.h"

void YFS_Initialize(void);
