// Public interface of the MIC module.
#pragma once
#include "Platform/Types.h"

void MIC_Initialize(void);
// True while an image task runs a job (loading, imaging or unloading a plate).
u8 MIC_JobIsActive(void);
// Default image parameters for monitor plots into the record.
void MIC_ImageParamDefaultsSet(void* record);
