// Network subsystem internals shared between its files.
#pragma once
#include "Core/NET/NET.h"
#include "Platform/Net/IPSTK.h"

// Stored settings read at start-up (16-byte texts) and the account buffers
// (four 32-byte copies each; null when they could not be had).
struct NET_State {
    char ip_address[16];
    char net_mask[16];
    char gateway[16];
    char* account_names;
    char* passwords;
    u8 bootp;
};
extern NET_State NET_Data;

// Ping record.
struct NET_Ping {
    char target[NET_PING_TARGET_SIZE];
    u32 countdown;
    u32 state;  // 0 waiting, 1 running, 2 finished
    IPSTK_PingRecord* handle;
    u32 sent;
    u32 received;
};
extern NET_Ping NET_PingData;

void NET_CmdRegister(void);
// Seeds the fresh machine's account when table 40 holds none (NETACCT).
void NET_AccountSeed(void);
// What a fresh machine stores as its password: the default one, hashed.
extern const char NET_DefaultPasswordRecord[];
// Service options from the command line (NETINIT).
void NET_OptionsLoad(void);
