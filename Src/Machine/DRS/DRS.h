// Public interface of the DRS module.
#pragma once
#include "Platform/Types.h"

void DRS_Initialize(void);
