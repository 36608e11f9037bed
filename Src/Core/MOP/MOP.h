// Public interface of the MOP module.
#pragma once
#include "Platform/Types.h"

void MOP_Initialize(void);
void MOP_LateInitialize(void);
