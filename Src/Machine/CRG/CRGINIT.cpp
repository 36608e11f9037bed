// Start-up of the carriage: kernel objects, error table, parameters, side
// sensors, command tree, abort entry and the simulated controller.
#include <initializer_list>

#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/PRM/PRM.h"
#include "Core/UTL/UTL.h"
#include "Machine/CRG/CRGPRIV.h"
#include "Prd/PRD.h"

// Brings the carriage up in CRG_Initialize and owns the queues, semaphore and sensor handles that
// other carriage code shares. The queues and semaphore come first, because the task is created
// ready to run. Errors and parameters are then registered and loaded, the side sensors looked up,
// and the command tree and abort entry hooked in. The simulated controller powers up last, since
// it places the carriage using the loaded parameters. A bad status caught by F_Kernel or F_Check
// is fatal, while a missing sensor point is only recorded.
NU_QUEUE CRG_CmdQueue;
NU_QUEUE CRG_HpcQueue;
NU_SEMAPHORE CRG_QueueSemaphore;
u8 CRG_QueueSemaphoreReady = 0;
IOS_PointHandle CRG_HomeSensor;
IOS_PointHandle CRG_AwaySensor;

namespace {

NU_TIMER F_Timer;
NU_TASK F_TaskBlock;

constexpr ERR_ErrorClass F7 = ERR_CLASS_FATAL;
// The entry with code 0 ends the list. Among the real entries only the plot swath one is
// recoverable.
const ERR_ErrorListEntry F_Errors[] = {
    {43301, "software error", F7},
    {43302, "Carriage initialization timed out %s", F7},
    {43303, "Carriage is reserved, command ignored", F7},
    {43304, "The current carriage command has been preempted", F7},
    {43305, "Carriage Hardware Fault: %s", F7},
    {43306, "Requested carriage velocity too high, recommended max = %d mm/sec", F7},
    {43307, "Carriage Accel requires Ispeed, Mspeed or velocity in range +/- %y mm/s", F7},
    {43308, "Carriage travel limit (%s) unexpectedly hit", F7},
    {43310, "Carriage has aborted plotting", F7},
    {43311, "Carriage can not reach requested position", F7},
    {43312, "Carriage Amplifier fault: %s", F7},
    {43313, "Carriage currently initializing", F7},
    {43314, "Carriage not initialized", F7},
    {CRG_ERR_PLOT_NO_MOTION, "Carriage plot swath width too small to move the carriage", ERR_CLASS_RECOVERABLE},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"CRG", CRG_SUBSYSTEM_ID, "02-Mar-2006 Carriage Control (CTP)", 1, 85, 0};

// The parameter rows take addresses, not values, so each number needs an object that outlives
// start-up. In each row the second number is the largest and the third the smallest: Mspeed has
// 25, 5000 and 1.
const u16 U25 = 25, U1 = 1, U5000 = 5000, U200 = 200, U1000 = 1000, U2143 = 2143, U100 = 100, U2500 = 2500,
          U4 = 4, U50 = 50, U15 = 15;
const double D1_5 = 1.5, D0 = 0, D100 = 100, D5_08 = 5.08, D1 = 1, D1000 = 1000, D2 = 2, D0_5 = 0.5, D5 = 5,
             D9 = 9, D20 = 20, D3_2 = 3.2;
constexpr u32 N = PRM_ACCESS_ALWAYS;
const u8* const B = &PRM_StorageBbram;
#define CB CRGUTIL_ParameterChange

const PRM_ParamDef F_Params[] = {
    {3001, B, PRM_TYPE_U16, 1, 1, &U25, &U5000, &U1, "Mspeed", "mm/s", CB, N, 1, nullptr},
    {3002, B, PRM_TYPE_U16, 1, 1, &U25, &U5000, &U1, "Accel", "mm/s^2", CB, N, 1, nullptr},
    {3003, B, PRM_TYPE_FIXED, 1, 1, &D1_5, &D100, &D0, "Gearing", nullptr, CB, N, 1, nullptr},
    {3004, B, PRM_TYPE_FIXED, 1, 1, &D5_08, &D1000, &D1, "Pitch", "mm", CB, N, 1, nullptr},
    {3015, B, PRM_TYPE_U16, 1, 1, &U200, &U1000, &U1, "Steps", nullptr, CB, N, 1, nullptr},
    {3011, B, PRM_TYPE_FIXED, 1, 1, &D2, &D5, &D0_5, "Kamp", "Amps/Volt", CB, N, 1, nullptr},
    {3012, B, PRM_TYPE_FIXED, 1, 1, &D9, &D20, &D0, "Imove", "Amps", CB, N, 1, nullptr},
    {3013, B, PRM_TYPE_FIXED, 1, 1, &D3_2, &D20, &D0, "Iplot", "Amps", CB, N, 1, nullptr},
    {3014, B, PRM_TYPE_FIXED, 1, 1, &D1_5, &D20, &D0, "Ihold", "Amps", CB, N, 1, nullptr},
    {3009, B, PRM_TYPE_U16, 1, 1, &U2143, &U2500, &U100, "Mtravel", "mm", CB, N, 1, nullptr},
    {3010, B, PRM_TYPE_U16, 1, 1, &U4, &U50, &U1, "Espeed", "mm/s", CB, N, 1, nullptr},
    {3016, B, PRM_TYPE_U16, 1, 1, &U15, &U5000, &U1, "Ispeed", "mm/s", CB, N, 1, nullptr},
    {0},
};
#undef CB

void F_Kernel(STATUS status) {
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
}

void F_Check(u16 status) {
    if (status != 0) ERR_FatalError(status, 1, "Carriage initialization Failed", "CRGINIT", __LINE__);
}

void F_Abort(u32 type, u16 code) { CRG_AbortHandler(type, code); }

u8 F_Found[2] = {0, 0};

// An absent point leaves the simulated controller's tab to answer.
void F_PointFind(const char* name, IOS_PointHandle* handle, u8 away) {
    // IOS_PointFind answers 0 on success, so the flag is inverted here. The result does not pass
    // through F_Check, and start-up goes on without the point.
    F_Found[away] = IOS_PointFind(name, handle, 0) == 0 ? 1 : 0;
}

}  // namespace

// Any nonzero side counts as away, which keeps the index inside the two-element array.
u8 CRG_SensorFound(u8 away) { return F_Found[away != 0 ? 1 : 0]; }

void CRG_Initialize(void) {
    F_Kernel(MSG_QueueCreate("CRGCMDQ", 10, &CRG_CmdQueue));
    F_Kernel(MSG_QueueCreate("CRGHPCQ", 10, &CRG_HpcQueue));
    F_Kernel(NU_Create_Semaphore(&CRG_QueueSemaphore, "CRGQSEMA", 0, NU_FIFO));
    CRG_QueueSemaphoreReady = 1;
    // The timer is enabled at once and repeats every 2 ticks; at the 0.05 s per tick that
    // CRGSIM_Advance reckons with, that is 0.1 s.
    F_Kernel(NU_Create_Timer(&F_Timer, "CRG_PROG", CRGCORE_TimerRoutine, 0, 2, 2, NU_ENABLE_TIMER));
    void* stack = nullptr;
    F_Check(UTL_BufferFalloc(&stack, 3000, NU_NO_SUSPEND, 0));
    // NU_START makes the task ready immediately, so all it waits on must exist by now. The 3000
    // must match the size of the buffer taken above.
    F_Kernel(NU_Create_Task(&F_TaskBlock, "CRGTSK  ", CRGCORE_Task, 0, nullptr, stack, 3000, 100, 0, NU_PREEMPT,
                            NU_START));
    F_Check(PRD_SubsystemInfoRegister(&F_Info));
    F_Check(ERR_ErrorListAdd(CRG_SUBSYSTEM_ID, "CRG", F_Errors));
    F_Check(PRM_RegisterTable(30, "carriage", F_Params));
    F_Check(CRGUTIL_ParametersLoad());
    // The scale the carriage moves by, its speeds and currents, taken at
    // once: not under whoever drives the carriage.
    F_Check(PRM_TableReadersSet(30, PRD_HOLD_CARRIAGE));
    F_PointFind("CAR_SensorHomeSide", &CRG_HomeSensor, 0);
    F_PointFind("CAR_SensorAwaySide", &CRG_AwaySensor, 1);
    CRGMOP_Register();
    for (u32 type : {0u, 19u, 8u, 2u, 25u}) PRD_AbortRegister("Carriage", type, F_Abort);
    PRD_HolderRegister(CRG_HomeSearchHolderCheck);
    // The base is in thousandths of a revolution per minute: 229000 is 229 RPM, or about 500,258
    // updates per second at 2^17 updates per revolution. The per-update acceleration below depends
    // on it.
    CRGUTIL_RateBaseSet(229000);
    CRG_Task.move_accel = CRGUTIL_AccelPerUpdate();
    CRGSIM_PowerUp();
}
