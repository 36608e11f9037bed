// Public interface of the GIM module.
#pragma once
#include "Platform/Types.h"

void GIM_Initialize(void);
// Imaging light: 0 off, 2 on.
void GIM_ImagingLightSet(u8 state);
