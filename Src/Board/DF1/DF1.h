// Public interface of the DF1 module.
#pragma once
#include "Platform/Types.h"

void DF1_Initialize(void);
