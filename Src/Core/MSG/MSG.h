// Public interface of the MSG module.
#pragma once
#include "Platform/Types.h"

void MSG_Initialize(void);
