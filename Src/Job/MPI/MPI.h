// Public interface of the MPI module.
#pragma once
#include "Platform/Types.h"

void MPI_Initialize(void);
