// Public interface of the media scheduler (MDS).
#pragma once
#include "Platform/Types.h"

void MDS_Initialize(void);
// Copies the media arguments (68-byte packed record) of a plate on the drum
// and answers 1; answers 0 and leaves the record alone when there is none.
u8 MDS_DrumMediaArgumentsGet(void* media_arguments);
