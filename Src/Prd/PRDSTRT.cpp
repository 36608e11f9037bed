// The product start task: runs the product start table once, as soon as the
// scheduler starts and before every ordinary task, then removes itself.
#include <cstring>

#include "Board/IOS/IOS.h"
#include "Board/SIF/SIF.h"
#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/SST/SST.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KERNEL.h"
#include "Prd/PRD.h"
#include "Prd/PRDPRIV.h"

namespace {

// Brings the machine's outputs up in timed steps and clears its own task away afterwards. The
// first step probes the distribution board and looks up the I/O scanner task; later steps share
// that result through F_SatellitePresent and F_ScannerTask, so the probe has to stay first. The
// outputs step raises the scanner's priority, and the finish step puts it back, registers the
// statistics and marks the product started. A timer then deletes the task and frees its stack.
constexpr u32 F_STACK_SIZE = 2048;
constexpr OPTION F_PRIORITY = 1;
constexpr UNSIGNED F_DELETE_DELAY_TICKS = 4;
constexpr u16 F_DISTRIBUTION_BOARD = 0x10;

// One step of the table: the routine runs first, and delay_ticks is waited out after it, before
// the next step. A null routine ends the table.
struct F_StartRow {
    void (*routine)(void);
    UNSIGNED delay_ticks;
};

const F_StartRow F_StartTable[] = {
    {PRD_StartSatelliteProbe, 0},
    {PRD_StartOutputsOn, 30},
    {PRD_StartSafetyApply, 10},
    {PRD_StartFinish, 0},
    {nullptr, 0},
};

NU_TASK F_Task;
void* F_Stack = nullptr;
NU_TIMER F_DeleteTimer;
NU_TIMER F_ScanTimer;
constexpr UNSIGNED F_SCAN_DELAY_TICKS = 400;

void F_StatusScanRelease(UNSIGNED) { SST_ScanStartRelease(); }
u8 F_TaskExists = 0;

// Stays 1 until the probe fails, so a caller asking before the probe has run is told that the
// board is there.
u8 F_SatellitePresent = 1;
u8 F_ProductStarted = 0;
NU_TASK* F_ScannerTask = nullptr;
OPTION F_ScannerPriority = 0;
u8 F_ScannerRaised = 0;

void F_Fatal(STATUS status) {
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
}

// Runs from the timer, since a task cannot free the stack it is running on. The kernel deletes
// only a finished or terminated task, and the stack may go only once the task is gone.
void F_TimerExpire(UNSIGNED) {
    F_Fatal(NU_Delete_Task(&F_Task));
    F_Fatal(NU_Deallocate_Memory(F_Stack));
    F_Stack = nullptr;
    F_TaskExists = 0;
}

void F_TaskEntry(UNSIGNED, VOID*) {
    for (const F_StartRow* row = F_StartTable; row->routine != nullptr; ++row) {
        row->routine();
        // Without the distribution board the waits are skipped, yet the remaining routines still
        // run.
        if (row->delay_ticks == 0 || F_SatellitePresent == 0) continue;
        // Subtracting unsigned clock values keeps the wait right across a wrap: with 32 bits, from
        // 0xFFFFFFF0 to 0x0E is 30 ticks.
        const UNSIGNED start = NU_Retrieve_Clock();
        while (NU_Retrieve_Clock() - start < row->delay_ticks) NU_Sleep(1);
    }
    // A reschedule time of 0 makes the timer fire once. The 4 ticks let this function return
    // first, because the task counts as finished only then.
    F_Fatal(NU_Create_Timer(&F_DeleteTimer, "PRDSTART", F_TimerExpire, 0, F_DELETE_DELAY_TICKS, 0, NU_ENABLE_TIMER));
}

// Writes an output on when the I/O map has it.
void F_OutputOn(const char* name) {
    IOS_PointHandle point{};
    if (IOS_PointFind(name, &point, 0) == 0) IOS_PointWrite(&point, 1);
}

// Analog sensors report the average, minimum and maximum of their samples.
const char* const F_SensorTypes[] = {"Average", "Minimum", "Maximum", nullptr};
const char* const F_TimeTypes[] = {"Time", nullptr};
const char* const F_CountTypes[] = {"Count", nullptr};
const char* const F_StringTypes[] = {"String", nullptr};
// Registration is handed no row count, so the STA_TYPE_END row has to stay last; the name lists
// end in nullptr for the same reason.
const STA_StatisticDef F_Statistics[] = {
    {20, STA_TYPE_ASENS, nullptr, "Ball screw temperature", 300, "AI_BallScrewTemp", F_SensorTypes},
    {21, STA_TYPE_ASENS, nullptr, "Frame temperature", 300, "AI_EngineTemp", F_SensorTypes},
    {22, STA_TYPE_ASENS, nullptr, "Carriage amplifier temperature", 300, "AI_CarriageAmpTemp", F_SensorTypes},
    {24, STA_TYPE_ASENS, nullptr, "System air pressure", 300, "AI_SystemPressure", F_SensorTypes},
    {PRD_STAT_POWER_ON_TIME, STA_TYPE_TIME, nullptr, "Power on time total", 3600, nullptr, F_TimeTypes},
    {PRD_STAT_OVERRIDE_ON, STA_TYPE_COUNT, nullptr, "Mechanical override switch on", 0, nullptr, F_CountTypes},
    {PRD_STAT_OVERRIDE_OFF, STA_TYPE_COUNT, nullptr, "Mechanical override switch off", 0, nullptr, F_CountTypes},
    {PRD_STAT_BYPASSED, STA_TYPE_STRING, nullptr, "I/O bit bypassed", 0, nullptr, F_StringTypes},
    {PRD_STAT_UNBYPASSED, STA_TYPE_STRING, nullptr, "I/O bit un-bypassed", 0, nullptr, F_StringTypes},
    {0, STA_TYPE_END, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

void PRDSTRT_TaskCreate(void) {
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, F_STACK_SIZE, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        ERR_FatalError(PRD_ERR_NO_MEMORY, ERR_RESTART_BOOT, "PRDSTRT -> UTL_BufferFalloc", "PRDSTRT", __LINE__);
    F_Stack = stack;
    F_Fatal(NU_Create_Task(&F_Task, "PRDSTRT ", F_TaskEntry, 0, nullptr, stack, F_STACK_SIZE, F_PRIORITY, 0, NU_PREEMPT,
                           NU_START));
    F_TaskExists = 1;
}

u8 PRDSTRT_TaskExists(void) { return F_TaskExists; }

u8 PRD_SatellitePresentGet(void) { return F_SatellitePresent; }

u8 PRD_ProductStartedGet(void) { return F_ProductStarted; }

// ---- Start table ------------------------------------------------------------------

void PRD_StartSatelliteProbe(void) {
    u8 data[2] = {};
    SIF_Request request{F_DISTRIBUTION_BOARD, 0, sizeof data, data};
    // Only the outcome of the read counts; the two bytes are not looked at. A failure also leaves
    // F_ScannerTask null, so no priority is raised later.
    if (SIF_RegisterRead(&request, 1) != 0) {
        F_SatellitePresent = 0;
        return;
    }
    // The I/O scanner is raised while the outputs come on; find it by name.
    const UNSIGNED count = NU_Established_Tasks();
    void* memory = nullptr;
    // Giving up here leaves the board marked present: the waits still apply, and only the priority
    // raise is dropped.
    if (count == 0 || UTL_BufferAlloc(&memory, static_cast<u32>(count * sizeof(NU_TASK*)), NU_NO_SUSPEND) != 0) return;
    NU_TASK** tasks = static_cast<NU_TASK**>(memory);
    const UNSIGNED listed = NU_Task_Pointers(tasks, count);
    for (UNSIGNED i = 0; i < listed && F_ScannerTask == nullptr; ++i) {
        CHAR name[NU_MAX_NAME + 1] = {};
        DATA_ELEMENT status = 0;
        UNSIGNED scheduled = 0;
        OPTION priority = 0;
        OPTION preempt = 0;
        UNSIGNED slice = 0;
        VOID* base = nullptr;
        UNSIGNED size = 0;
        UNSIGNED minimum = 0;
        // The name matches only with its two trailing blanks. The other values are fetched because
        // the call fills them all in.
        if (NU_Task_Information(tasks[i], name, &status, &scheduled, &priority, &preempt, &slice, &base, &size,
                                &minimum) == NU_SUCCESS &&
            std::strcmp(name, "IOSTSK  ") == 0)
            F_ScannerTask = tasks[i];
    }
    UTL_BufferFree(memory);
}

void PRD_StartOutputsOn(void) {
    F_OutputOn("SAF_LoopEnable");
    F_OutputOn("MSAF_LoopEnable");
    F_OutputOn("P_PumpOnDrive");
    F_OutputOn("SY_FansPower");
    F_OutputOn("SY_GCFansPower");
    F_OutputOn("DA_FanDrive");
    if (PRD_Cached.autoloader != 0) {
        F_OutputOn("PL_SlipsheetPowerDrive");
        F_OutputOn("LT_SSUndersidePowerDrive");
    }
    F_OutputOn("MCU_MP");
    if (F_ScannerTask != nullptr) {
        // Priority 0 is the kernel's highest. The call returns the old priority, which
        // PRD_StartFinish restores after the table's waits of 30 and 10 ticks.
        F_ScannerPriority = NU_Change_Priority(F_ScannerTask, 0);
        F_ScannerRaised = 1;
    }
}

void PRD_StartSafetyApply(void) {
    IOS_PointHandle rear_hood{};
    // A hood sensor missing from the I/O map counts as not closed, and the lock stays untouched.
    if (IOS_PointFind("SAF_PanelRearHoodClosed", &rear_hood, 0) == 0 && IOS_PointRead(&rear_hood) != 0)
        F_OutputOn("SAF_HoodLock");
    PRD_SimulationApply(PRD_SimulationMaskGet());
}

void PRD_StartFinish(void) {
    // F_ScannerPriority holds a real value only after a raise, hence the check of F_ScannerRaised.
    if (F_SatellitePresent != 0 && F_ScannerRaised != 0) NU_Change_Priority(F_ScannerTask, F_ScannerPriority);
    const u16 registered = STA_StatisticsRegister(F_Statistics);
    if (registered != 0) ERR_FirmwareErrorReport(registered, ERR_RESTART_BOOT, "Cannot register statistics events");
    STA_TimerStart(PRD_STAT_POWER_ON_TIME);
    F_ProductStarted = 1;
    // The first status evaluation comes 400 ticks later, so that the outputs
    // and the simulation settle first.
    const STATUS status =
        NU_Create_Timer(&F_ScanTimer, "PRDSTTMR", F_StatusScanRelease, 1, F_SCAN_DELAY_TICKS, 0, NU_ENABLE_TIMER);
    if (status != NU_SUCCESS) ERR_FirmwareErrorReport(status, ERR_RESTART_BOOT, "Cannot create SST delay timer");
    // The machine's model name is the product name entry the first version
    // list waits for.
    char* name = nullptr;
    char* code = nullptr;
    PRD_ModelNameGet(&name, &code);
    PRD_VersionEntryAdd(PRD_VCLASS_SYSTEM, 0, PRD_VKEY_PRODUCT_NAME, name);
    // The entry is stored before its target is set, because the target announces that the name is
    // there.
    PRD_VersionTargetSet(PRD_VTARGET_PRODUCT_NAME);
}
