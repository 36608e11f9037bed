// Public interface of the workstation link (WMD).
#pragma once
#include "Job/RIF/RIF.h"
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

// ---- Commands and handles -------------------------------------------------------------
typedef u8 WMD_CommandHandle;
typedef u16 WMD_CommandCode;
// Runs in WMDTSK with the command's handle; answers the handle once, now or
// later from any task (WMD_ResponseSend / WMD_ErrorResponseSend).
typedef void (*WMD_CommandHandler)(WMD_CommandHandle handle);
// Inserts the code at its sorted place (trace off) or finds it, then sets its
// name and handler: a second registration replaces the first. 38804 when 99
// rows are used. The name must live as long as the firmware.
u16 WMD_CommandRegister(WMD_CommandCode code, const char* name, WMD_CommandHandler handler);
// 0, or 38801 for a handle not in use; each out parameter may be null.
u16 WMD_CommandHandleInfoGet(WMD_CommandHandle handle, u16* source, u8* sequence, RIF_Packet** packet);
// Queues the response (payload: a packet buffer or null, length <= 247).
u16 WMD_ResponseSend(WMD_CommandHandle handle, void* payload, u16 length);
// Queues an error response (an error code or a parameterized-error handle).
u16 WMD_ErrorResponseSend(WMD_CommandHandle handle, u16 code);
