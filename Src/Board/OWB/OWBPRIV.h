// 1-Wire bus driver internals shared between its files.
#pragma once
#include "Board/OWB/OWB.h"

void OWBMOP_Register(void);
