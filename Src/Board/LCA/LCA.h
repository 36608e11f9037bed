// Public interface of the LCA module.
#pragma once
#include "Platform/Types.h"

void LCA_Initialize(void);
