// Public interface of the NET module.
#pragma once
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"

void NET_StartUp(s32 adapter_index);

// Telnet session identifier (the server's; never 0).
typedef UNSIGNED NET_TelnetSession;
typedef void (*NET_TelnetCloseCallback)(NET_TelnetSession session);
u16 NET_TelnetSend(NET_TelnetSession session, const char* text);
// 0, or NET_ERR_CALLBACKS_FULL when all 10 slots are taken.
u16 NET_TelnetCloseCallbackRegister(NET_TelnetCloseCallback routine);
