// Public interface of the CED module.
#pragma once
#include "Platform/Types.h"

void CED_Initialize(void);
