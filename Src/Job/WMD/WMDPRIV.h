// Internals of the workstation link shared by its files.
#pragma once
#include "Core/MSG/MSG.h"
#include "Job/WMD/WMD.h"

struct WMD_CommandEntry {
    u16 code;
    u8 trace;
    const char* name;
    WMD_CommandHandler handler;
    WMD_CommandHandlerStatus status_handler;
};

struct WMD_HandleEntry {
    u8 link_or_sequence;
    u16 source;
    u16 code;
    RIF_Packet* packet;
    u8 in_use;
};

// Link flags and tables (WMDCORE).
extern NU_QUEUE WMD_Queue;
extern bool WMD_QueueReady;
extern volatile u8 WMD_Connected;
extern volatile u8 WMD_PollDone;
extern volatile u8 WMD_DiagMaster;
extern volatile u8 WMD_DiagCommand;
extern volatile u8 WMD_DiagResponse;
extern volatile u8 WMD_DiagUnsolicited;
extern volatile u8 WMD_DiagError;
extern volatile u8 WMD_UnsolicitedEnabled;
extern volatile u8 WMD_StatusSuppressed;
extern volatile s16 WMD_ProtocolVersion;
extern volatile u32 WMD_DeviceState;
extern u16 WMD_DeviceNumber;
extern WMD_CommandEntry WMD_Commands[WMD_COMMAND_ROWS_MAX + 1];
extern u16 WMD_CommandCount;
extern WMD_HandleEntry WMD_Handles[WMD_COMMAND_HANDLES];
extern u16 WMD_HandlesInUse;
extern u16 WMD_HandlesHighWater;

void WMD_Task(UNSIGNED argc, VOID* argv);
void WMD_PollTask(UNSIGNED argc, VOID* argv);
void WMD_PollTimerExpired(UNSIGNED id);
void WMD_LinkPollRestart(void);
void WMD_LinkPollRequest(u8 wait);
u16 WMD_CommLinkCheck(u8* alive);
void WMD_ConnectionStateSet(u8 connected);
u16 WMD_CommandFind(u16 code, WMD_CommandEntry** row);
u16 WMD_CommandInsert(u16 code, WMD_CommandEntry** row);
void WMD_CommandTraceAllSet(u8 on);
u16 WMD_CommandHandleAlloc(RIF_Packet* packet, WMD_CommandHandle* handle);
u16 WMD_CommandHandleFree(WMD_CommandHandle handle);
void WMD_CommandTableClear(void);
void WMD_HandleTableInit(void);
u16 WMD_PacketSendAndFree(RIF_Packet* packet);
// An error response with the code sent as it is (never resolved as a handle).
u16 WMD_ErrorResponseSendPlain(WMD_CommandHandle handle, u16 code);
// Sends an already built response for the handle now (link task only), traces
// it and frees the handle.
u16 WMD_ResponsePacketSendNow(WMD_CommandHandle handle, RIF_Packet* packet);

// Prompts (WMDPROMPT).
void WMD_PromptTableInit(void);
u16 WMD_PromptCountGet(u16* allocated, u16* high_water);
// One line of `wmd promptinfo` for a slot.
void WMD_PromptInfoLinePrint(s32 context, u8 slot);
u16 WMD_LockoutSet(u8 enable);

// Built-in commands (WMDFUNC).
void WMD_BuiltinCommandsRegister(void);

// Monitor commands (WMDMOP).
void WMDMOP_Register(void);

// TCP server (WMDTCP).
u32 WMD_TickNow(void);
// A received command holds one input credit from its posting until the link
// task has dispatched it; the server stops reading while none is left.
void WMD_InputCreditReturn(void);
// True for a connection given up because it did not take its answers.
bool WMD_ConnectionDropped(u32 connection);

// True when the caller is the link task itself (WMDINIT).
bool WMD_InLinkTask(void);

// Prompt commands (WMDPROMPT), registered with the built-ins.
void WMD_PromptInfoQuery(WMD_CommandHandle handle);
void WMD_PromptButtonPress(WMD_CommandHandle handle);
void WMD_PromptErrorQuery(WMD_CommandHandle handle);
