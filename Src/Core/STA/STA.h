// Public interface of the STA module.
#pragma once
#include "Platform/Types.h"

void STA_Initialize(void);
