// Public interface of the CTP module.
#pragma once
#include "Platform/Types.h"

void CTP_EngineInitialize(void);
