// Private parts of the exposure-head interface.
#pragma once
#include "Head/EHI/EHI.h"

// Declares the transport's queue, timer and tasks beside the task entries, tick and reset that go
// with them.
extern NU_QUEUE EHI_TransactionQueue;
extern NU_TIMER EHI_Timer;
extern NU_TASK EHI_TransportTask;
extern NU_TASK EHI_UnsolicitedTask;
// Must not return: F_Stride's default case ends in this call and yields no value.
[[noreturn]] void EHI_Fatal(s32 code, const char* text, const char* file, u32 line);
VOID EHITRAN_TransportTask(UNSIGNED argc, VOID* argv);
VOID EHITRAN_UnsolicitedTask(UNSIGNED argc, VOID* argv);
VOID EHITRAN_TimerTick(UNSIGNED id);
void EHITRAN_Reset(void);
void EHIUTIL_ErrorTablesRegister(void);
