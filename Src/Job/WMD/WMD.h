// Public interface of the workstation link (WMD, subsystem 58): the TCP link
// and its framing, the command table and command handles, responses,
// unsolicited status and errors, the device state, operator prompts and the
// packet trace.
//
// Every packet leaves through the link task WMDTSK: handlers and other tasks
// only queue responses and unsolicited messages. Payload buffers handed to
// the senders are packet buffers (RIF_MsgMAlloc) and belong to the link from
// then on, sent or not.
#pragma once
#include "Core/ERR/ERR.h"
#include "Job/RIF/RIF.h"
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"

#define WMD_SUBSYSTEM_ID 58

// Status codes (error group "WMD Interface").
#define WMD_ERR_NO_HANDLES 38800
#define WMD_ERR_INVALID_HANDLE 38801
#define WMD_ERR_INTERNAL 38802
#define WMD_ERR_SOLICITOR_USED 38803
#define WMD_ERR_COMMAND_TABLE_FULL 38804
#define WMD_ERR_PROMPT_TABLE_FULL 38805
#define WMD_ERR_TOO_MANY_BUTTONS 38806
#define WMD_ERR_INVALID_BUTTON 38807
#define WMD_ERR_INVALID_PROMPT_ID 38808
#define WMD_ERR_PROMPT_ACCESS 38809
#define WMD_ERR_PROTOCOL 38810
#define WMD_ERR_ENGINEERING_FIRMWARE 38811
#define WMD_ERR_INVALID_COMMAND_CODE 38812
#define WMD_ERR_SOCKET 38813
#define WMD_ERR_BIND 38814
#define WMD_ERR_LISTEN 38815
#define WMD_ERR_ACCEPT 38816
#define WMD_ERR_RECV 38817
#define WMD_ERR_SEND 38818
#define WMD_ERR_STARTUP 38819
#define WMD_ERR_IOCTL 38820
#define WMD_ERR_LOCKOUT_REJECT 38821
#define WMD_ERR_SERVICE_LOCKOUT 38822
#define WMD_ERR_NO_CONNECTION 38823
#define WMD_ERR_UNIT_SIZE 38824
#define WMD_ERR_STATUS_CALLBACKS 38825
#define WMD_ERR_LINK_LOST 38826
#define WMD_ERR_NOT_DETECTED 38827
#define WMD_ERR_RECEIVED_CALLBACKS 38828

// Link addresses.
#define WMD_WORKSTATION_ADDRESS 0x10
#define WMD_DEFAULT_PORT 9876

// Device states (unsolicited status 1).
#define WMD_STATE_UNDEFINED 0
#define WMD_STATE_READY 1
#define WMD_STATE_INITIALIZING 2
#define WMD_STATE_STARTUP 3
#define WMD_STATE_ACTIVE 4
#define WMD_STATE_SUSPENDED 5
#define WMD_STATE_WARNING 6
#define WMD_STATE_LOCKOUT 7
#define WMD_STATE_ERROR 21

// Unsolicited status types.
#define WMD_STATUS_DEVICE_STATE 1
#define WMD_STATUS_CARRIAGE 4
#define WMD_STATUS_DRUM 5
#define WMD_STATUS_STATISTIC 8
#define WMD_STATUS_IMAGE 256
#define WMD_STATUS_FLUSH 257
#define WMD_STATUS_BAY 259
#define WMD_STATUS_PROMPT 260
#define WMD_STATUS_LATCH 261
#define WMD_STATUS_MEDIA_INSTANCE 267
#define WMD_STATUS_SERVICE 268
#define WMD_STATUS_SR_MEASURE 269

// Link queue messages.
#define WMD_MSG_COMMAND 5800
#define WMD_MSG_UNSOLICITED_STATUS 5802
#define WMD_MSG_RESPONSE 5803
#define WMD_MSG_ERROR_RESPONSE 5804
#define WMD_MSG_UNSOLICITED_ERROR 5805

#define WMD_COMMAND_HANDLES 20
#define WMD_COMMAND_HANDLES_USABLE 19
#define WMD_COMMAND_ROWS_MAX 99
#define WMD_PROMPT_SLOTS 6
#define WMD_PROMPT_BUTTONS_MAX 4
#define WMD_PROMPT_NONE 0xFF

void WMD_Initialize(void);

// ---- Addresses ------------------------------------------------------------------
// (a mod 4) * 64 + (b mod 8) * 8 + (c mod 8).
u8 WMD_AddressPack(u16 a, u16 b, u16 c);
// The device's own address (0x40 with device number 1).
u8 WMD_DeviceAddressGet(void);

// ---- Commands and handles -------------------------------------------------------------
typedef u8 WMD_CommandHandle;
typedef u16 WMD_CommandCode;
// Runs in WMDTSK with the command's handle; answers the handle once, now or
// later from any task (WMD_ResponseSend / WMD_ErrorResponseSend).
typedef void (*WMD_CommandHandler)(WMD_CommandHandle handle);
typedef u16 (*WMD_CommandHandlerStatus)(WMD_CommandHandle handle);
// Inserts the code at its sorted place (trace off) or finds it, then sets its
// name and handler: a second registration replaces the first. 38804 when 99
// rows are used. The name must live as long as the firmware.
u16 WMD_CommandRegister(WMD_CommandCode code, const char* name, WMD_CommandHandler handler);
// The same for a handler that answers a status (a non-zero status is printed).
u16 WMD_CommandRegister(WMD_CommandCode code, const char* name, WMD_CommandHandlerStatus handler);
// 0, or 38801 for a handle not in use; each out parameter may be null.
u16 WMD_CommandHandleInfoGet(WMD_CommandHandle handle, u16* source, u8* sequence, RIF_Packet** packet);
// Queues the response (payload: a packet buffer or null, length <= 247).
u16 WMD_ResponseSend(WMD_CommandHandle handle, void* payload, u16 length);
// Queues an error response (an error code or a parameterized-error handle).
u16 WMD_ErrorResponseSend(WMD_CommandHandle handle, u16 code);

// The single workstation-connection callback: 0 on connect, else the loss code.
typedef void (*WMD_StatusChangeCallback)(u16 code);
u16 WMD_StatusChangeCallbackRegister(WMD_StatusChangeCallback routine);  // 0 or 38825
WMD_StatusChangeCallback WMD_StatusChangeCallbackGet(void);
// Called in WMDTSK with the code after each known command's handler has run.
typedef void (*WMD_CommandReceivedCallback)(u16 code);
u16 WMD_CommandReceivedCallbackRegister(WMD_CommandReceivedCallback routine);  // 0 or 38828

// ---- Unsolicited traffic and device state ------------------------------------------------
// The buffer travels with the message and is no longer the caller's.
u16 WMD_UnsolicitedStatusSend(u16 status_type, void* payload, u16 length);
// The error subsystem's hook for unsolicited reports (param_block: an
// ERR_ParamBlock or null); the class sent is the error table's.
u16 WMD_UnsolicitedErrorSend(u16 code, u32 error_class, const void* param_block);
// Reports code through the error subsystem with its table class.
u16 WMD_UnsolicitedErrorReport(u16 code);
// Stores the state and sends unsolicited status 1 (state 5 also flushes the
// statistics).
u16 WMD_DeviceStateSet(u32 state);
u16 WMD_DeviceStateGet(u32* state);
// "Ready", "Startup" ... "**Invalid**".
const char* WMD_DeviceStateNameGet(u32 state);
bool WMD_LockoutActive(void);
// The negotiated version (-1 before "Protocol Version"); *flag (may be null)
// is 1 when it is at least n.
s16 WMD_ProtocolVersionAtLeast(u16 n, u8* flag);
u16 WMD_UnsolicitedStatusSuppress(u8 flag);
// Switches unsolicited messages on or off (the `wmd umsg` switch).
void WMD_UnsolicitedMessagesEnable(u8 on);
u8 WMD_ConnectedGet(void);

// ---- Operator prompts ------------------------------------------------------------------------
// Called with the slot when the prompt is removed.
typedef void (*WMD_PromptButtonCallback)(u8 slot);
// Called with (slot, button code) when the operator presses that button.
typedef void (*WMD_PromptButtonRoutine)(u8 slot, u8 button_code);
u16 WMD_PromptCreate(u8* slot);  // 0 or 38805
// The message is always the code's table text (text is not used).
u16 WMD_PromptSetup(u8 slot, u8 front, u32 prompt_type, u16 message_code, const char* text,
                    WMD_PromptButtonCallback callback);
u16 WMD_PromptButtonAdd(u8 slot, u8 button_code, const char* label, WMD_PromptButtonRoutine routine);
u16 WMD_PromptDataSet(u8 slot, const void* bytes, u16 length);
u16 WMD_PromptPost(u8 slot);
// Calls the prompt's callback, unlinks and frees it, sets *slot to 0xFF and
// sends the prompt status.
u16 WMD_PromptRemove(u8* slot);
u16 WMD_PromptFindById(u8 prompt_id, u8* slot);  // 0 or 38808
// {n, 10, ids: front list then normal list, newest first}; n + 2 bytes.
u16 WMD_PromptStatusGet(u8* payload);
u16 WMD_PromptStatusSend(void);
// The prompt information answer (1301) of a slot; *length receives its size.
u16 WMD_PromptInfoBuild(u8 slot, u8* payload, u16* length);
// The prompt's message code and parameters (for its error payload).
u16 WMD_PromptMessageGet(u8 slot, u16* code, ERR_ParamBlock* block);

// ---- TCP link and framing ------------------------------------------------------------------------
// Decoder state of one byte stream.
struct WMD_FrameDecoder {
    u8 state;  // 0 idle, 1 in frame, 2 after escape
    u16 count;
    u8 buffer[256];
    u32 mismatched;  // frames dropped because byte 0 disagreed with their length
};
typedef void (*WMD_FrameSink)(const u8* frame, u16 count, void* argument);
// Feeds bytes to a decoder; each whole frame whose byte 0 + 1 equals the
// bytes received goes to sink. reset: only returns the decoder to idle.
void WMD_FrameDecode(WMD_FrameDecoder* decoder, const u8* bytes, u32 count, u8 reset, WMD_FrameSink sink,
                     void* argument);
// The link's own decoder, posting to the link queue.
void WMD_FrameReceive(const u8* bytes, u32 count, u8 reset);
u16 WMD_FramePost(const u8* frame, u16 count);
// 0x7E, the escaped packet bytes, 0x7E; at most 512 bytes.
u16 WMD_FrameEncode(const RIF_Packet* packet, u8* frame, u16 packet_length);
// Sends one packet to the connected workstation (link task only).
u16 WMD_PacketTransmit(const RIF_Packet* packet);
u16 WMD_TcpServerStart(void);
// The port the server listens on (0 before it does).
u16 WMD_TcpServerPortGet(void);

// ---- Packet trace ------------------------------------------------------------------------
#define WMD_TRACE_COMMAND 1
#define WMD_TRACE_RESPONSE 2
#define WMD_TRACE_UNSOLICITED_STATUS 3
#define WMD_TRACE_UNSOLICITED_ERROR 4
void WMD_PacketTrace(const RIF_Packet* packet, u8 kind, WMD_CommandHandle handle, u32 tick);
