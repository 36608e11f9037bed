// Public interface of the MIC module.
#pragma once
#include "Platform/Types.h"

void MIC_Initialize(void);
