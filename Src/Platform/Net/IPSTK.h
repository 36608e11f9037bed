// A small in-process IPv4 stack: enough of one for the firmware's virtual
// Ethernet interface. It keeps interfaces with their device drivers, answers
// ICMP echo requests addressed to an interface, runs one ping at a time and
// keeps the default gateway. Frames only ever travel through the drivers
// given to it; nothing here touches a host network. The kernel services it
// needs come through an adapter table given at start.
#pragma once
#include "Platform/Types.h"

#define IPSTK_FRAME_MAX 1518
#define IPSTK_INTERFACES_MAX 4

struct IPSTK_Interface;
typedef IPSTK_Interface* IPSTK_If;
struct IPSTK_PingRecord;

// Device driver entry points (0 success, -1 failure).
struct IPSTK_Driver {
    int (*open)(IPSTK_If interface);
    int (*close)(IPSTK_If interface);
    int (*send)(IPSTK_If interface, const u8* data, u32 length, u32 last_buffer);
    int (*receive)(IPSTK_If interface, u8** data, u32* length, void** buffer_handle);
    int (*free_receive_buffer)(IPSTK_If interface, void* buffer_handle);
    int (*control)(IPSTK_If interface, int request, void* argument);
    int (*physical_address)(IPSTK_If interface, u8* address);
};

// Kernel services (handles are the adapter's).
struct IPSTK_KernelAdapter {
    void* (*malloc)(u32 size);
    void (*free)(void* block);
    void (*critical_enter)(void);
    void (*critical_leave)(void);
    void (*warning)(const char* function, const char* text);
    int (*count_sem_create)(void** handle);
    int (*count_sem_pend)(void* handle);
    int (*count_sem_post)(void* handle);
    u32 (*address_parse)(const char* text);  // 0 when not an address
};

// 0, or -1 when the adapter is incomplete.
int IPSTK_Start(const IPSTK_KernelAdapter* adapter);
// The Ethernet link layer (never null once started).
void* IPSTK_EthernetLinkLayerGet(void);
// Adds an interface; null when the name is empty or the table is full.
IPSTK_If IPSTK_InterfaceAdd(const char* name, void* link_layer, const IPSTK_Driver* driver);
// Opens the device and sets the address (network byte order in memory order,
// first octet lowest); 0 or an error number.
int IPSTK_InterfaceConfig(IPSTK_If interface, u32 address, u32 mask, u32 flags, u32 buffers_per_frame);
u32 IPSTK_InterfaceAddressGet(IPSTK_If interface);
u32 IPSTK_InterfaceMaskGet(IPSTK_If interface);
u32 IPSTK_InterfaceBuffersPerFrame(IPSTK_If interface);
void IPSTK_InterfaceClose(IPSTK_If interface);
// The driver's private word.
void IPSTK_DriverDataSet(IPSTK_If interface, void* data);
void* IPSTK_DriverDataGet(IPSTK_If interface);

// ---- Calls for drivers --------------------------------------------------------------------
void IPSTK_SendComplete(IPSTK_If interface);
// One received frame waits (wakes the driver's task).
void IPSTK_ReceiveNotify(IPSTK_If interface);
// Blocks the driver task until a receive notification (or a wake).
void IPSTK_ReceiveWait(IPSTK_If interface);
// Takes every waiting frame from the driver and handles it.
void IPSTK_ReceiveProcess(IPSTK_If interface);
// A driver buffer of IPSTK_FRAME_MAX bytes; null when none is free.
u8* IPSTK_DriverBufferGet(IPSTK_If interface, void** handle);
void IPSTK_DriverWake(IPSTK_If interface);

// ---- Timers, gateway, ping ---------------------------------------------------------------
// Called every timer task pass (every 2 ticks).
void IPSTK_TimerUpdate(void);
void IPSTK_TimerExecute(void);
u32 IPSTK_DefaultGatewayGet(void);
void IPSTK_DefaultGatewaySet(u32 gateway);
// One echo request per interval; 0 or -1 (unknown target text, no interface).
int IPSTK_PingStart(const char* target, u32 interval_seconds, u32 data_length, IPSTK_PingRecord** ping);
int IPSTK_PingStatisticsGet(IPSTK_PingRecord* ping, u32* sent, u32* received);
void IPSTK_PingClose(IPSTK_PingRecord* ping);
// Frames received and dropped (not for an interface's address) since start.
u32 IPSTK_DroppedCountGet(void);
