// Public interface of the health monitor (HLT, subsystem id 38): a list of
// health elements looked at every half second by the task "HLTTSK".
//
// An element with an id below 256 is a subsystem that promises to check in
// within its time-out; a missed check-in or an error report brings the
// firmware down (fatal report, or board reset with the fatal path's exit
// status). Ids of 256 and above are built-in checks run periodically (board
// temperature, message and buffer pools, task and HISR stacks) whose result
// becomes the element's status for display.
#pragma once
#include "Platform/Types.h"

#define HLT_SUBSYSTEM_ID 38

// ---- Status codes (group "Health") -------------------------------------------
#define HLT_ERR_QRD_NOT_INIT 36800
#define HLT_ERR_INVALID_PARAMETERS 36801
#define HLT_ERR_ELEMENT_NOT_REGISTERED 36802
#define HLT_ERR_SUBSYSTEM_NOT_REGISTERED 36803
#define HLT_ERR_INTERNAL 36804
#define HLT_ERR_SUBSYSTEM_TIMED_OUT 36805
#define HLT_ERR_SUBSYSTEM_UNRECOVERABLE 36806
#define HLT_ERR_NOT_REPORTED_YET 36810
#define HLT_ERR_STARTING_UP 36811
#define HLT_ERR_SHUTDOWN 36812
#define HLT_ERR_NOT_INITIALIZED 36813
#define HLT_ERR_WS_NOT_DETECTED 36814
#define HLT_ERR_NOT_AVAILABLE 36815
#define HLT_ERR_RESOURCE_LOW 36816
#define HLT_ERR_END_OF_LIST 36820
#define HLT_ERR_TEMP_HIGH 36821
#define HLT_ERR_TEMP_MAX 36822

// ---- Commands on "HLTCMDQ" ------------------------------------------------------
#define HLT_CMD_ELEMENT_ADD 3800
#define HLT_CMD_REPORT 3801
#define HLT_CMD_OVERALL_GET 3802
#define HLT_CMD_ELEMENT_GET 3803
#define HLT_CMD_TICK 3804
#define HLT_CMD_SHUTDOWN 3805
#define HLT_CMD_FIRST_GET 3806
#define HLT_CMD_NEXT_GET 3807

// Built-in element ids.
#define HLT_ID_TEMPERATURE 1000
#define HLT_ID_RESOURCES 1001
#define HLT_ID_STACKS 1003
#define HLT_FIRST_BUILTIN_ID 256

#define HLT_TICK_PERIOD 10          // ticks between health ticks
#define HLT_SHUTDOWN_DELAY 40       // ticks between the shutdown and the end
#define HLT_POOL_THRESHOLD 20       // percent free below which a pool is low
#define HLT_STACK_THRESHOLD 30      // percent never used below which a stack is low

// System states of HLT_SystemStatusGet.
#define HLT_SYSTEM_NOT_STARTED 0
#define HLT_SYSTEM_INITIALIZING 1
#define HLT_SYSTEM_READY 2
#define HLT_SYSTEM_SHUTDOWN 3  // from a shutdown request or a failing subsystem on, for good

// An element's routine: for a subsystem element its shutdown routine (called
// with its id and no arguments), for a built-in element its check (called
// with its id and its arguments), which sets the element's status.
typedef void (*HLT_Routine)(u16 id, u16 argument_count, u32 argument1, u32 argument2);

struct HLT_Uptime {
    u32 hours;
    u16 minutes;
    u16 seconds;
};

void HLT_Initialize(void);

// Adds or updates an element in place (the list is never shortened). The
// time-out is rounded up to a multiple of 10 ticks; 0 is never counted down.
// status_ref, when given, receives the address of the element's status.
// 36804 for a null routine. Meant for the start-up and for HLTTSK.
u16 HLT_ElementAdd(u16 id, const char* description, u16 status, u32 timeout, HLT_Routine routine,
                   u16 argument_count, u32 argument1, u32 argument2, u32 detail, u16** status_ref);
// The built-in elements (start-up only; later it is fatal 36804).
void HLT_MiscElementsRegister(void);

// Requests to HLTTSK, posted without waiting: add or update an element
// (3800; its countdown restarts), and a subsystem's check-in (code 0) or
// error report (3801).
u16 HLT_ElementRegister(u16 status, u16 id, u32 timeout, HLT_Routine routine, u16 argument_count, u32 argument1,
                        u32 argument2);
u16 HLT_SubsystemReport(u16 id, u16 code);

// 36801 above 255; the element's status, or 36803 when there is none.
u16 HLT_SubsystemStatusGet(u16 id);
// The status of any element (0 with *status set, or 36802).
u16 HLT_ElementStatusGet(u16 id, u16* status);
// Element walk: id, description and status of the first element, and of the
// one after *id; 36802 past the end, 36801 for a null pointer, 36804 while
// initialising.
u16 HLT_FirstElementGet(u16* id, const char** description, u16* status);
u16 HLT_NextElementGet(u16* id, const char** description, u16* status);
// The overall status (36810 until a subsystem element exists).
u16 HLT_OverallStatusGet(void);
// A built-in element's detail word (the temperature check keeps the reading
// in degrees C there); 36802 when unknown.
u16 HLT_ElementDetailGet(u16 id, u32* detail);
// Asks HLTTSK to shut every registered subsystem down; the firmware keeps
// running with its health checks stopped.
void HLT_ShutdownRequest(void);
void HLT_UptimeGet(HLT_Uptime* uptime);
// Writes one of HLT_SYSTEM_*: 0 before the health objects exist, 1 while the
// firmware initialises, 2 once it runs, 3 from a shutdown on (a shut-down
// machine is never reported ready). Answers 0, or 36801 for a null pointer.
u16 HLT_SystemStatusGet(u16* state);
// The workstation connection: 36815 (this firmware cannot tell).
u16 HLT_WorkstationStatusGet(void);

// Tests: the source of the first-run offsets (answers 0 .. bound - 1);
// nullptr restores the C library's rand().
typedef u32 (*HLT_RandomSource)(u32 bound);
void HLT_RandomSourceSet(HLT_RandomSource source);
