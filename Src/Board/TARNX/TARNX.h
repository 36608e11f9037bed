// Public interface of the TARNX module.
#pragma once
#include "Platform/Types.h"

void TARNX_EarlyInitialize(void);
void TARNX_Initialize(void);
void TARNXMBOX_Initialize(void);
