// Public interface of the IOS module.
#pragma once
#include "Platform/Types.h"

void IOS_ModeSet(u16 mode);
void IOS_Initialize(void);
