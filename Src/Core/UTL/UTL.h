// Public interface of the UTL module.
#pragma once
#include "Platform/Types.h"

void UTL_Initialize(void);
void UTL_LogInitialize(const char* build_date_time);
