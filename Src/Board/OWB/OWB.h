// Public interface of the OWB module.
#pragma once
#include "Platform/Types.h"

void OWB_Initialize(void);
