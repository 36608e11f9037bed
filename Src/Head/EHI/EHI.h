// Public interface of the exposure-head interface (EHI).
#pragma once
#include "Platform/Types.h"

// Completion of an asynchronous request; the first argument is a u16 status.
typedef void (*EHI_Completion)(u16 status, void* context);

void EHI_Initialize(void);
// on = 1 turns text redirection to the head's console on. 0 when accepted; the
// completion routine later reports the outcome.
u16 EHI_RedirectMode(u16 on, void* receiver, EHI_Completion completion);
