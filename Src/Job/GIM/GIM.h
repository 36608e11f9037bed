// Public interface of the GIM module.
#pragma once
#include "Platform/Types.h"

void GIM_Initialize(void);

// Button callback of an operator suspend prompt: (suspend id, button).
typedef void (*GIM_SuspendCallback)(u32 suspend_id, u32 button);
// Queues an operator suspend prompt (type 267) for a media instance.
u16 GIM_MediaSuspendAdd(u8* suspend_id, u16 media_instance, u16 fault, u32 buttons, GIM_SuspendCallback callback);
// Removes a suspend (media or image) by its id.
u16 GIM_MediaSuspendRemove(u8 suspend_id);
// Operator media prompts of a media instance; GIM_MediaPromptsRemove takes
// the instance's prompt away.
u16 GIM_LoadPromptShow(u16 media_instance);
u16 GIM_UnloadPromptShow(u16 media_instance);
u16 GIM_MediaPromptsRemove(u16 media_instance);
u16 GIM_LoadCarrierPromptShow(u16 media_instance);
u16 GIM_UnloadCarrierPromptShow(u16 media_instance);
u16 GIM_LoadReceiverPromptShow(u16 media_instance);
u16 GIM_LoadDonorPromptShow(u16 media_instance);
u16 GIM_LoadHomePromptShow(u16 media_instance);
u16 GIM_LoadAwayPromptShow(u16 media_instance);
u16 GIM_LoadCenterPromptShow(u16 media_instance);
u16 GIM_DualLoadPromptShow(u16 media_instance);
// Imaging light: 0 off, 2 on.
u16 GIM_ImagingLightSet(u8 state);
// The last suspend queued (tests and the stand-in's answer): 0 when none.
struct GIM_SuspendRecord {
    u8 id;
    u16 media_instance;
    u16 fault;
    u32 buttons;
    GIM_SuspendCallback callback;
    u16 type = 267;      // 260 for an image suspend
    u8 image_task = 0;   // the image task of an image suspend
    u8 removed = 0;      // removed since
};
u16 GIM_SuspendLastGet(GIM_SuspendRecord* out);
// Queues an operator suspend prompt (type 260) for an image task; the
// message code is the error shown, the buttons the answers offered.
u16 GIM_ImageSuspendAdd(u8* suspend_id, u8 image_task, u16 message_code, u32 buttons, GIM_SuspendCallback callback);
// Removes a suspend of either type.
u16 GIM_MediaSuspendRemove(u8 suspend_id);
