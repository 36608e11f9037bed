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
// The single workstation-connection callback: 0 on connect, else the loss code.
typedef void (*WMD_StatusChangeCallback)(u16 code);
u16 WMD_StatusChangeCallbackRegister(WMD_StatusChangeCallback routine);
WMD_StatusChangeCallback WMD_StatusChangeCallbackGet(void);

// Workstation commands: a handler runs in the link task with the command
// handle (0 to 19) and answers through it, from any task.
typedef void (*WMD_CommandHandler)(u32 handle);
u16 WMD_CommandRegister(u16 code, const char* name, WMD_CommandHandler handler);
// Source address, sequence and the received packet of a handle; each out
// parameter may be null. 38801 for a handle that is not in use.
u16 WMD_CommandHandleInfoGet(u32 handle, u16* source, u8* sequence, void** packet);
// The payload buffer (a link packet buffer, or null) passes to the link.
u16 WMD_ResponseSend(u32 handle, void* payload, u16 length);
u16 WMD_ErrorResponseSend(u32 handle, u16 code);
