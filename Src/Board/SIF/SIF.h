// Public interface of the SIF module.
#pragma once
#include "Platform/Types.h"

void SIF_Initialize(u16 a, u16 b);
void SIF_ConfigWordSet(u32 word);
