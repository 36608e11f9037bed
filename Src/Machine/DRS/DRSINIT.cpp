// Start-up of the drum servo: kernel objects, error table, parameters, I/O
// points, interrupt slot, abort entry and the simulated servo.
#include <initializer_list>

#include "Board/LCA/LCA.h"
#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/PRM/PRM.h"
#include "Core/UTL/UTL.h"
#include "Ctp/CTP.h"
#include "Machine/DRS/DRSPRIV.h"
#include "Prd/PRD.h"

// Brings the drum servo up once at start: kernel objects first, then the task, the error and
// parameter tables, the I/O points, the interrupt slot and the abort entries, and last the servo
// itself. Queues, semaphore and point handles are defined here and shared with the drum task. A
// failure in a kernel object, a table or the interrupt slot is fatal, while a missing I/O point is
// tolerated. DRS_PointSet is the gate through which the two outputs are written.
NU_QUEUE DRS_CmdQueue;
NU_QUEUE DRS_HpcQueue;
NU_SEMAPHORE DRS_QueueSemaphore;
// Set once the semaphore exists; until then DRSCORE_Wake returns without releasing it.
u8 DRS_QueueSemaphoreReady = 0;
IOS_PointHandle DRS_AmpEnable;
IOS_PointHandle DRS_Brake;

namespace {

NU_TIMER F_Timer;
NU_TASK F_TaskBlock;
// These stay 0 until the lookup succeeds, and DRS_PointSet drops writes to a point whose flag is
// 0.
u8 F_AmpEnableFound = 0;
u8 F_BrakeFound = 0;

constexpr ERR_ErrorClass F7 = ERR_CLASS_FATAL;
// The numbers are what callers receive as status, so a text may change but a number must keep its
// meaning. The coefficient entry is the one warning; the rest are fatal. The zero row ends the
// list.
const ERR_ErrorListEntry F_Errors[] = {
    {37701, "software error", F7},
    {37702, "Drum operation timed out", F7},
    {37703, "Drum is reserved, command ignored", F7},
    {37704, "Overflow in internal drum calculation", F7},
    {37705, "Tach simulator preventing drum servo control", F7},
    {37706, "The current drum command has been preempted", F7},
    {37707, "Drum servo control missing interrupts", F7},
    {37708, "Specified drum velocity out of range", F7},
    {37709, "Drum Hardware Missing %s", F7},
    {37710, "Drum Position Counter Overflow", F7},
    {37711, "Specified Drum Torque out of range", F7},
    {37712, "Drum Position Not Settling", F7},
    {37713, "Drum Velocity Exceeded 100 Rpm in Torque mode", F7},
    {37714, "Drum Velocity Error Exceeded", F7},
    {37715, "Drum can't move to position at zero velocity", F7},
    {37716, "Drum failed to reach position", F7},
    {37717, "Number of allowable drum callbacks exceeded", F7},
    {37718, "Drum target velocity invalid for PLL calculations", F7},
    {37719, "Drum parameter patch range error: %s", F7},
    {37720, "Drum command passed an invalid pointer parameter", F7},
    {37721, "Drum cannot use an encoder resolution of 0", F7},
    {37722, "Drum can't stop at position when not moving", F7},
    {DRS_ERR_COEFFICIENT, "Drum servo coefficient out of range: %s", ERR_CLASS_WARNING},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"DRS", DRS_SUBSYSTEM_ID, "22-Feb-2006 Drum Servo Control", 2, 42, 0};

// Defaults and limits: fixed-point rows as doubles, u16 rows as u16.
const double D450 = 450, D0 = 0, D1M = 1000000, D5 = 5, D4 = 4, D2000 = 2000, D2 = 2, D10 = 10, D5_5 = 5.5, D1 = 1,
             D50 = 50, D0_5 = 0.5, D1_5 = 1.5, D30 = 30, D0_71 = 0.71, D0_1 = 0.1, D6 = 6, D15 = 15, D28 = 28,
             D3 = 3, D0_025 = 0.025;
// The table holds pointers to these values, so they need static storage, and their type must match
// the type column of the row that uses them.
const u16 U511 = 511, U256 = 256, U1023 = 1023, U0 = 0, U1 = 1, U5 = 5, U65535 = 65535;

constexpr u32 N = PRM_ACCESS_ALWAYS;
constexpr u32 DBG = PRM_ACCESS_DEBUG;
constexpr PRM_DataType FX = PRM_TYPE_FIXED;
constexpr PRM_DataType W = PRM_TYPE_U16;
const u8* const B = &PRM_StorageBbram;
// The rows kept in T are the same ones that carry debug access: the factors with a default of 1
// that scale the gains.
const u8* const T = &PRM_StorageTempRam;
#define CB DRSUTIL_ParameterChange

// After the type and the two counts come pointers to default, maximum and minimum, in that order:
// TSamp starts at 5 ms and may run from 2 to 10. Rows are not sorted by number, and the zero row
// ends the table. Every row shares one change callback.
const PRM_ParamDef F_Params[] = {
    {101, B, FX, 1, 1, &D450, &D1M, &D0, "MaxJerk", "Radians/s^3", CB, N, 1, nullptr},
    {102, B, FX, 1, 1, &D5, &D1M, &D0, "MaxAcc", "Radians/s^2", CB, N, 1, nullptr},
    {130, B, FX, 1, 1, &D4, &D1M, &D0, "MaxPacc", "Radians/s^2", CB, N, 1, nullptr},
    {103, B, FX, 1, 1, &D450, &D2000, &D0, "MaxVel", "RPM", CB, N, 1, nullptr},
    {104, B, FX, 1, 1, &D5, &D10, &D2, "TSamp", "ms", CB, N, 0, nullptr},
    {106, B, FX, 1, 1, &D5_5, &D50, &D1, "BwVel", "Hz", CB, N, 1, nullptr},
    {107, T, FX, 1, 1, &D1, &D1_5, &D0_5, "Kvp", nullptr, CB, DBG, 1, nullptr},
    {108, T, FX, 1, 1, &D1, &D1_5, &D0_5, "Kvi", nullptr, CB, DBG, 1, nullptr},
    {109, B, FX, 1, 1, &D30, &D30, &D5, "Ifs", "Amps", CB, N, 0, nullptr},
    {110, B, W, 1, 1, &U511, &U1023, &U256, "Ufs", nullptr, CB, N, 0, nullptr},
    {111, B, FX, 1, 1, &D0_71, &D10, &D0_1, "Kt", "N-m/Amp", CB, N, 0, nullptr},
    {112, B, FX, 1, 1, &D5, &D6, &D1, "Np", nullptr, CB, N, 0, nullptr},
    {113, B, FX, 1, 1, &D10, &D15, &D0_1, "Jl", "Kg-m^2", CB, N, 0, nullptr},
    {114, B, FX, 1, 1, &D28, &D30, &D1, "Ipk", "Amps", CB, N, 0, nullptr},
    {115, B, FX, 1, 1, &D4, &D30, &D1, "Icts", "Amps", CB, N, 0, nullptr},
    {118, B, FX, 1, 1, &D3, &D50, &D1, "BwPos", "Hz", CB, N, 1, nullptr},
    {119, T, FX, 1, 1, &D1, &D1_5, &D0_5, "Kpp", nullptr, CB, DBG, 1, nullptr},
    {120, T, FX, 1, 1, &D1, &D1_5, &D0_5, "Kpi", nullptr, CB, DBG, 1, nullptr},
    {121, T, FX, 1, 1, &D1, &D1_5, &D0_5, "Kpd", nullptr, CB, DBG, 1, nullptr},
    {122, T, FX, 1, 1, &D1, &D1_5, &D0, "Kvf", nullptr, CB, DBG, 1, nullptr},
    {123, T, FX, 1, 1, &D1, &D1_5, &D0, "Kpf", nullptr, CB, DBG, 1, nullptr},
    {124, B, FX, 1, 1, &D1, &D10, &D0_025, "TSettle", "seconds", CB, N, 1, nullptr},
    {125, B, W, 1, 1, &U0, &U1, &U0, "DrvDir", nullptr, CB, N, 0, nullptr},
    {128, B, W, 1, 1, &U5, &U65535, &U1, "MaxVerr", "RPM", CB, N, 1, nullptr},
    {129, B, FX, 1, 1, &D2, &D10, &D0_1, "MaxPerr", "degrees", CB, N, 1, nullptr},
    {0},
};
#undef CB

void F_Kernel(STATUS status) {
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
}

// The interrupt slot needs a handler, but the servo is advanced from the task's own pass, so there
// is nothing to do here.
void F_EmptyHandler(void) {}

void F_Abort(u32 type, u16 code) { DRS_AbortHandler(type, code); }

}  // namespace

// Compares the handle's address with the two known points, so a copy of a handle or any other
// point is ignored.
void DRS_PointSet(IOS_PointHandle* point, u8 on) {
    if ((point == &DRS_AmpEnable && F_AmpEnableFound != 0) || (point == &DRS_Brake && F_BrakeFound != 0))
        IOS_PointWrite(point, on);
}

void DRS_Initialize(void) {
    F_Kernel(MSG_QueueCreate("DRSCMDQ", 10, &DRS_CmdQueue));
    F_Kernel(MSG_QueueCreate("DRSHPCQ", 10, &DRS_HpcQueue));
    // Starts at zero, so the task's first wait lasts until a wake or its timeout.
    F_Kernel(NU_Create_Semaphore(&DRS_QueueSemaphore, "DRSQSEMA", 0, NU_FIFO));
    DRS_QueueSemaphoreReady = 1;
    // First expiry and period are both 2 ticks, and the timer runs from creation. The countdown
    // values in the state machine are counted in these periods, so changing it stretches or
    // shortens every wait there.
    F_Kernel(NU_Create_Timer(&F_Timer, "DRS_PROG", DRSCORE_TimerRoutine, 0, 2, 2, NU_ENABLE_TIMER));
    void* stack = nullptr;
    // The size given here must agree with the one passed to NU_Create_Task, or the kernel would
    // use memory beyond the buffer.
    if (UTL_BufferFalloc(&stack, 3000, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        ERR_FatalError(0, 1, "UTL_BufferFalloc", "DRSINIT", __LINE__);
    F_Kernel(NU_Create_Task(&F_TaskBlock, "DRSTSK  ", DRSCORE_Task, 0, nullptr, stack, 3000, 100, 0, NU_PREEMPT,
                            NU_START));
    if (PRD_SubsystemInfoRegister(&F_Info) != 0 || ERR_ErrorListAdd(DRS_SUBSYSTEM_ID, "DRS", F_Errors) != 0)
        ERR_FatalError(0, 1, "Initialization", "DRSINIT", __LINE__);
    DRSMOP_Register();
    u16 status = PRM_RegisterTable(1, "drum", F_Params);
    // Each step runs only if the one before it succeeded, so status keeps the first failure for
    // the fatal error.
    if (status == 0) status = DRSUTIL_ParametersLoad();
    // The servo takes its limits and gains afresh with every change: not
    // under whoever drives the drum.
    if (status == 0) status = PRM_TableReadersSet(1, PRD_HOLD_DRUM);
    if (status != 0) ERR_FatalError(status, 1, "DRS Parameter initialization", "DRSINIT", __LINE__);
    // A point that is not found does not stop the start-up; its flag stays 0 and later writes have
    // no effect.
    F_AmpEnableFound = IOS_PointFind("DA_Enable", &DRS_AmpEnable, 0) == 0 ? 1 : 0;
    F_BrakeFound = IOS_PointFind("DA_Brake", &DRS_Brake, 0) == 0 ? 1 : 0;
    if (LCAIRQ_CallbackRegister(LCAIRQ_SLOT_DRS, LCAIRQ_MASK_DRS, F_EmptyHandler, "DRS") != 0)
        ERR_FatalError(0, 1, "DRS Parameter initialization", "DRSINIT", __LINE__);
    // All these abort types lead to the same handler, which is given the type along with the code.
    for (u32 type : {0u, 19u, 4u, 24u, 2u, 25u}) PRD_AbortRegister("Drum", type, F_Abort);
    DRSSIM_PowerUp();
    // Comes after the power-up and changes bit 0 alone. F_Init sets the same bit again after a
    // missing-interrupts fault.
    DRS_Reg8Set(DRS_REG_CONTROL, static_cast<u8>(DRS_Reg8(DRS_REG_CONTROL) | 1u));
    DRSUTIL_DerivedUpdate();
    u8 head = 0;
    // Only the success of the lookup matters here; the head number itself is not used.
    DRS_Task.rounding = CTP_HeadIdGet(&head) == 0 ? 1 : 0;
    DRS_Task.rotation_invalid = 1;
    // With this set, the state machine skips the fault check, takes the drum as initialized after
    // the first spin, and lets only user aborts refuse a motion.
    DRS_Task.simulated = 1;
}
