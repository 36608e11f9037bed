// Public interface of the PRM module.
#pragma once
#include "Platform/Types.h"

void PRM_Initialize(void);
