// Public interface of the MON module.
#pragma once
#include "Platform/Types.h"

void MON_Initialize(const char* build_date, const char* build_time);
void MON_OutputPacingEnable(u8 enable);
