// Public interface of the CRG module.
#pragma once
#include "Platform/Types.h"

void CRG_Initialize(void);
