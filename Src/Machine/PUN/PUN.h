// Public interface of the PUN module.
#pragma once
#include "Platform/Types.h"

void PUN_Initialize(void);
