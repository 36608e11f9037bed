// Media handler internals shared by its source files.
#pragma once
#include "Media/MDH/MDH.h"

extern NU_TIMER MDH_MasterTimer;

#define MDH_VBS_DEBUG (VBS_DEBUG | MDH_SUBSYSTEM_ID)
#define MDH_VBS_EXPERT (VBS_EXPERT | MDH_SUBSYSTEM_ID)
#define MDH_VBS_SERVICE (VBS_SERVICE | MDH_SUBSYSTEM_ID)
#define MDH_VBS_CUSTOMER (VBS_CUSTOMER | MDH_SUBSYSTEM_ID)

[[noreturn]] void MDHCORE_Fatal(s32 code, const char* text, u32 line);

// Requester of a release that arrived while the processor was busy: it gets
// the release's own outcome once the release has run.
struct MDH_PendingReleaser {
    MDH_Callback callback;
    UNSIGNED user_argument;
};
extern MDH_PendingReleaser MDH_Releasers[MDH_PROCESSORS];

// The stepper-motor service the stepper steps call (replaceable by tests).
struct MDH_StepperService {
    u16 (*move)(const u16*, double, double, double, UNSIGNED, SMC_Callback);
    u16 (*jog)(const u16*, double, double, double, UNSIGNED, SMC_Callback);
    u16 (*home)(const u16*, double, UNSIGNED, SMC_Callback);
    u16 (*trajectory_reset)(const u16*, u8);
    u16 (*follow)(const u16*, double, u16, u8, UNSIGNED, SMC_Callback);
    u16 (*start)(const u16*, u8, u8, u32, UNSIGNED, SMC_Callback);
    u16 (*stop)(const u16*, UNSIGNED, SMC_Callback);
    u16 (*stop_now)(const u16*, UNSIGNED, SMC_Callback);
    u16 (*current_set)(const u16*, u8);
    u16 (*unreserve)(const u16*);
};
extern MDH_StepperService MDH_Stepper;
