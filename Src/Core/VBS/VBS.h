// Public interface of the VBS module.
#pragma once
#include "Platform/Types.h"

void VBS_Initialize(void);
