// Public interface of the SIO module.
#pragma once
#include "Platform/Types.h"

void SIO_Initialize(void);
