// Public interface of the GIM module.
#pragma once
#include "Platform/Types.h"

void GIM_Initialize(void);

// Button callback of an operator suspend prompt: (suspend id, button).
typedef void (*GIM_SuspendCallback)(u32 suspend_id, u32 button);
// Queues an operator suspend prompt (type 267) for a media instance.
u16 GIM_MediaSuspendAdd(u8* suspend_id, u16 media_instance, u16 fault, u32 buttons, GIM_SuspendCallback callback);
// Imaging light: 0 off, 2 on.
u16 GIM_ImagingLightSet(u8 state);
// The last suspend queued (tests and the stand-in's answer): 0 when none.
struct GIM_SuspendRecord {
    u8 id;
    u16 media_instance;
    u16 fault;
    u32 buttons;
    GIM_SuspendCallback callback;
};
u16 GIM_SuspendLastGet(GIM_SuspendRecord* out);
