// Health monitor internals shared between its files.
#pragma once
#include "Core/HLT/HLT.h"
#include "Core/MSG/MSG.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KERNEL.h"

// One health element (a node of the element list; never removed).
struct HLT_HealthElement {
    UTL_ListNode links;
    u16 id;
    const char* description;
    u16 status;
    u32 countdown;  // ticks left until due
    u8 first_run;   // built-in: the first countdown is randomised
    u32 timeout;    // ticks, a multiple of 10; 0: never counted down
    HLT_Routine routine;
    u16 argument_count;
    u32 argument1;
    u32 argument2;
    u32 detail;
};

// Kernel objects (HLTINIT).
extern NU_QUEUE HLT_CmdQueue;   // "HLTCMDQ"
extern NU_QUEUE HLT_RspQueue;   // "HLTRSPQ"
extern NU_SEMAPHORE HLT_Semaphore;  // "HLTSEM"
extern NU_TIMER HLT_Timer;      // "HLTTMR"
extern bool HLT_ObjectsCreated;

// Element list and states (HLTCORE).
u16 HLTCORE_ElementCount(void);
HLT_HealthElement* HLTCORE_ElementFind(u16 id);
HLT_HealthElement* HLTCORE_ElementFirst(void);
HLT_HealthElement* HLTCORE_ElementAfter(u16 id);
void HLTCORE_ElementRestart(HLT_HealthElement* element);
u16 HLTCORE_OverallStatusGet(void);
u16 HLTCORE_SystemStateGet(void);
void HLTCORE_SystemStateSet(u16 state);
// How many shutdown requests HLTTSK has carried out.
u32 HLTCORE_ShutdownsDoneGet(void);
// The task "HLTTSK" and the timer routine.
VOID HLTCORE_Task(UNSIGNED argc, VOID* argv);
VOID HLTCORE_TimerExpire(UNSIGNED id);
// Shuts every registered subsystem down (newest registration first);
// answers how many were called.
u16 HLTCORE_ShutdownAll(void);

// The built-in checks (HLTUTIL).
void HLTUTIL_TemperatureCheck(u16 id, u16 argument_count, u32 argument1, u32 argument2);
void HLTUTIL_PoolCheck(u16 id, u16 argument_count, u32 argument1, u32 argument2);
void HLTUTIL_StackCheck(u16 id, u16 argument_count, u32 argument1, u32 argument2);

// The monitor commands (HLTMOP).
void HLTMOP_Register(void);
