// Public interface of the URT module.
#pragma once
#include "Platform/Types.h"

void URT_Initialize(void);
void URT_LateInitialize(void);
