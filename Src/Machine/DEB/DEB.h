// Public interface of the DEB module.
#pragma once
#include "Platform/Types.h"

void DEB_Initialize(void);
