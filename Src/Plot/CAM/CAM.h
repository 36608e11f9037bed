// Public interface of the camera (CAM).
#pragma once
#include "Platform/Types.h"

u16 CAM_Initialize(void);
