// Public interface of the workstation link (WMD).
#pragma once
#include "Platform/Types.h"

typedef void (*WMD_PromptButtonCallback)(u8 slot);

void WMD_Initialize(void);
// Called with a non-zero code when the workstation link is lost.
typedef void (*WMD_StatusChangeCallback)(u16 code);
u16 WMD_StatusChangeCallbackRegister(WMD_StatusChangeCallback routine);
// The buffer travels with the message and is no longer the caller's.
u16 WMD_UnsolicitedStatusSend(u16 status_type, void* payload, u16 length);
u16 WMD_UnsolicitedErrorSend(u16 code, u32 error_class, const void* param_block);

// Operator prompts: six slots, 0 to 5.
u16 WMD_PromptCreate(u8* slot);
u16 WMD_PromptSetup(u8 slot, u8 front, u32 prompt_type, u16 message_code, const char* text,
                    WMD_PromptButtonCallback callback);
u16 WMD_PromptButtonAdd(u8 slot, u8 button_code, const char* label, u32 argument);
u16 WMD_PromptPost(u8 slot);
u16 WMD_PromptRemove(u8* slot);
