// Start-up of the system-status scanner: the master list of watched points,
// the kernel objects and the scanner task "SSTTSK".
#include <cctype>
#include <cstring>

#include "Board/PPC/PPC.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/NUC/NUC.h"
#include "Core/SST/SSTPRIV.h"
#include "Core/UTL/UTL.h"
#include "Prd/PRD.h"

// Turns the fixed row table into a run-time entry list and keeps the states of its points
// evaluated. SST_Initialize creates the task and its kernel objects, fills the entries and hooks
// input changes to an event group. F_Task waits until the I/O system is ready and no hold is set,
// evaluates the usable entries once, then enables the timer. After that it sleeps on the event
// group, where timer ticks and input changes both arrive as bits, and passes those bits to
// SST_Scan. SST_G carries the state shared by start-up, timer routine, task and console commands.
SST_Globals SST_G;

// Watched points in row order; the row index is the entry index. The
// descriptions of presence and cable-detect inputs end in "presence" or
// "cable detect".
const SST_MasterRow SST_MasterRows[] = {
    {"SY_&24VFuse", 1, 0, "System 24V fuse presence", 0},
    {"SY_&AbortFuse", 1, 0, "System abort fuse presence", 0},
    {"SY_&MainPower", 1, 0, "System main power presence", 0},
    {"SY_MainPower", 2, 0, "PS2 AC power output", 10},
    {"SY_FansPower", 2, 0, "System fans power", 10},
    {"SY_&BrakePower", 1, 0, "System brake power presence", 0},
    {"RLR_SensorOn", 1, 0, "Roller sensor on", 0},
    {"RLR_SensorOff", 1, 0, "Roller sensor off", 0},
    {"RLR_OnDrive", 2, 0, "Roller on drive", 10},
    {"RLR_OffDrive", 2, 0, "Roller off drive", 10},
    {"LEC_SensorOn", 1, 0, "Lead edge clamp sensor on", 0},
    {"LEC_SensorOff", 1, 0, "Lead edge clamp sensor off", 0},
    {"LEC_OnDrive", 2, 0, "Lead edge clamp on drive", 10},
    {"LEC_OffDrive", 2, 0, "Lead edge clamp off drive", 10},
    {"LEC_LockDrive", 2, 0, "Lead edge clamp lock drive", 10},
    {"LEC_&SensorUnlock", 1, 0, "Lead edge clamp sensor unlock presence", 0},
    {"LEC_SensorUnlock", 1, 0, "Lead edge clamp sensor unlock", 0},
    {"LEC_&SensorLock", 1, 0, "Lead edge clamp sensor lock presence", 0},
    {"LEC_SensorLock", 1, 0, "Lead edge clamp sensor lock", 0},
    {"TEC_&SensorClamp", 1, 0, "Trail edge clamp sensor clamp presence", 0},
    {"TEC_SensorClamp", 1, 0, "Trail edge clamp sensor clamp", 0},
    {"TEC_UnlockDrive", 2, 0, "Trail edge clamp unlock drive", 10},
    {"TEC_&SensorUnlock", 1, 0, "Trail edge clamp sensor unlock presence", 0},
    {"TEC_SensorUnlock", 1, 0, "Trail edge clamp sensor unlock", 0},
    {"TEC_&SensorLock", 1, 0, "Trail edge clamp sensor lock presence", 0},
    {"TEC_SensorLock", 1, 0, "Trail edge clamp sensor lock", 0},
    {"BAL_&SensorAwaySideRetract", 1, 0, "Balance sensor away side retract presence", 0},
    {"BAL_SensorAwaySideRetract", 1, 0, "Balance sensor away side retract", 0},
    {"BAL_&SensorAwaySideExtend", 1, 0, "Balance sensor away side extend presence", 0},
    {"BAL_SensorAwaySideExtend", 1, 0, "Balance sensor away side extend", 0},
    {"BAL_&SensorAwaySideWeight", 1, 0, "Balance sensor away side weight presence", 0},
    {"BAL_SensorAwaySideWeight", 1, 0, "Balance sensor away side weight", 0},
    {"BAL_AwaySideDrive", 2, 0, "Balance away side drive", 10},
    {"BAL_&SensorHomeSideRetract", 1, 0, "Balance sensor home side retract presence", 0},
    {"BAL_SensorHomeSideRetract", 1, 0, "Balance sensor home side retract", 0},
    {"BAL_&SensorHomeSideExtend", 1, 0, "Balance sensor home side extend presence", 0},
    {"BAL_SensorHomeSideExtend", 1, 0, "Balance sensor home side extend", 0},
    {"BAL_&SensorHomeSideWeight", 1, 0, "Balance sensor home side weight presence", 0},
    {"BAL_SensorHomeSideWeight", 1, 0, "Balance sensor home side weight", 0},
    {"BAL_HomeSideDrive", 2, 0, "Balance home side drive", 10},
    {"BM_&SensorTiltedLoad", 1, 0, "Backbone sensor tilted load presence", 0},
    {"BM_SensorTiltedLoad", 1, 0, "Backbone sensor tilted load", 0},
    {"BM_&SensorHorizontalLoad", 1, 0, "Backbone sensor horizontal load presence", 0},
    {"BM_SensorHorizontalLoad", 1, 0, "Backbone sensor horizontal load", 0},
    {"BM_&SensorHorizontalLoadTiltedUnload", 1, 0, "Backbone sensor horizontal load tilted unload presence", 0},
    {"BM_SensorHorizontalLoadTiltedUnload", 1, 0, "Backbone sensor horizontal load tilted unload", 0},
    {"BM_&SensorTiltedUnload", 1, 0, "Backbone sensor tilted unload presence", 0},
    {"BM_SensorTiltedUnload", 1, 0, "Backbone sensor tilted unload", 0},
    {"BM_&SensorHorizontalUnload", 1, 0, "Backbone sensor horizontal unload presence", 0},
    {"BM_SensorHorizontalUnload", 1, 0, "Backbone sensor horizontal unload", 0},
    {"BM_HorizontalDrive", 2, 0, "Backbone horizontal drive", 10},
    {"BM_UnloadDrive", 2, 0, "Backbone unload drive", 10},
    {"PD_&SensorOpen", 1, 0, "Plate door sensor open presence", 0},
    {"PD_&SensorClosed", 1, 0, "Plate door sensor closed presence", 0},
    {"PD_SensorOpen", 1, 0, "Plate door sensor open", 0},
    {"PD_SensorClosed", 1, 0, "Plate door sensor closed", 0},
    {"PD_CloseDrive", 2, 0, "Plate door close drive", 10},
    {"PK_SensorSliderRetracted", 1, 519, "Picker sensor slider retracted", 0},
    {"DPK_SensorSliderHome", 1, 519, "DM picker sensor slider home", 0},
    {"DPK_SensorSliderPlatePick", 1, 519, "DM picker sensor slider plate pick", 0},
    {"DPK_SensorSliderSSPick", 1, 519, "DM picker sensor slider SS pick", 0},
    {"DPK_SensorSliderBin", 1, 519, "DM picker sensor slider bin", 0},
    {"CAR_&SensorAwaySide", 1, 0, "Carriage sensor away side presence", 0},
    {"CAR_&SensorHomeSide", 1, 0, "Carriage sensor home side presence", 0},
    {"CM_&Motor", 1, 0, "Carriage motor motor presence", 0},
    {"PS_&Flyoff", 1, 0, "Plate sensor flyoff presence", 0},
    {"PS_&LoadTable1", 1, 0, "Plate sensor load table 1 presence", 0},
    {"UI_&LightBoard", 1, 0, "User interface light board presence", 0},
    {"UI_&StartButton1", 1, 0, "User interface start button 1 presence", 0},
    {"UI_&StartButton2", 1, 0, "User interface start button 2 presence", 0},
    {"REG_&LightHomeSide", 1, 0, "Registration light home side presence", 0},
    {"REG_&LightAwaySide", 1, 0, "Registration light away side presence", 0},
    {"REG_&Board", 1, 0, "Registration board presence", 0},
    {"REG_&Monitor", 1, 0, "Registration monitor presence", 0},
    {"DA_FanDrive", 2, 0, "Drum amplifier fan drive", 10},
    {"DA_&Amplifier", 1, 0, "Drum amplifier amplifier presence", 0},
    {"DA_Fault", 1, 0, "Drum amplifier fault", 0},
    {"DA_Power", 2, 0, "Drum amplifier power", 10},
    {"DA_&Power", 1, 0, "Drum amplifier power presence", 0},
    {"TE_&Tach", 1, 0, "Tach encoder tach presence", 0},
    {"EH_&LogicPower", 1, 0, "Exposure head logic power presence", 0},
    {"EH_&Cable", 1, 0, "Exposure head cable detect", 0},
    {"EH_&PowerCable", 1, 0, "Exposure head power cable detect", 0},
    {"EH_&SensorPressureSwitch", 1, 0, "Exposure head sensor pressure switch presence", 0},
    {"EH_SensorPressureSwitch", 1, 0, "Exposure head sensor pressure switch", 0},
    {"EH_&SensorPowerStatus", 1, 0, "Exposure head sensor power status presence", 0},
    {"EH_SensorPowerStatus", 1, 0, "Exposure head sensor power status", 0},
    {"EH_WriteLaserPower", 2, 0, "Write laser AC Power control", 10},
    {"WL_&Power", 1, 0, "Write laser power presence", 0},
    {"P_PumpOnDrive", 2, 525, "Pump pump on drive", 10},
    {"P_&SensorFlowSwitch", 1, 525, "Pump sensor flow switch presence", 0},
    {"P_SensorFlowSwitch", 1, 525, "Pump sensor flow switch", 0},
    {"FH_SensorClosed", 1, 530, "Front hood sensor closed", 0},
    {"BC_SensorClosed", 1, 530, "Bin cover sensor closed", 0},
    {"SAF_MechSafeOK", 1, 0, "Safety mech safe OK", 0},
    {"SAF_LoopEnable", 2, 0, "Safety loop enable", 10},
    {"SAF_ServiceOverride", 1, 0, "Safety service override", 0},
    {"SAF_WriteLaserSafeOK", 1, 0, "Safety write laser safe OK", 0},
    {"SAF_ServiceOverride", 1, 0, "Safety service override", 0},
    {"SAF_AbortSwitch", 1, 0, "Safety abort switch", 0},
    {"SAF_&24V+", 1, 0, "Safety 24V+ presence", 0},
    {"SAF_&48V+", 1, 0, "Safety 48V+ presence", 0},
    {"SAF_PanelAwaySideClosed", 1, 0, "Safety panel away side closed", 0},
    {"SAF_PanelRearHoodClosed", 1, 0, "Safety panel rear hood closed", 0},
    {"SAF_LockSolenoidClosed", 1, 0, "Safety lock solenoid closed", 0},
    {"SAF_PanelHomeSideClosed", 1, 0, "Safety panel home side closed", 0},
    {"SAF_PanelCenterClosed", 1, 0, "Safety panel center closed", 0},
    {"SAF_PanelAwayHeadBridgeClosed", 1, 274, "Safety panel away head bridge closed", 0},
    {"SAF_TableCenterClosed", 1, 0, "Safety table center closed", 0},
    {"SAF_PanelHomeHeadClosed", 1, 274, "Safety panel home head closed", 0},
    {"SAF_PanelSSBinClosed", 1, 519, "Safety panel SS bin closed", 0},
    {"SAF_PanelFrontHoodClosed", 1, 274, "Safety panel front hood closed", 0},
    {"GSAF_PanelSSBinRearDoorClosed", 1, 519, "Safety panel SS bin rear door closed", 0},
    {"GSAF_PanelSSBinCoverClosed", 1, 519, "Safety panel SS bin cover closed", 0},
    {"MSAF_LoopEnable", 2, 519, "MCU safety loop enable", 10},
    {"MSAF_MechSafeOK", 1, 519, "MCU safety mech safe OK", 0},
    {"MSAF_ServiceOverride", 1, 519, "MCU safety service override", 0},
    {"MSAF_AbortSwitch", 1, 519, "MCU safety abort switch", 0},
    {"MSAF_&AbortFuse", 1, 519, "MCU safety abort fuse presence", 0},
    {"MDOOR_&LoopFuse", 1, 519, "MCU door loop fuse presence", 0},
    {"MSAF_CassetteDoorCartClosed", 1, 519, "MCU safety cassette door cart closed", 0},
    {"MSAF_RearLeftRightDoorClosed", 1, 519, "MCU safety rear left right door closed", 0},
    {"MSAF_SideAccessDoorClosed", 1, 519, "MCU safety side access door closed", 0},
    {"MSAF_RoofRightSideClosed", 1, 519, "MCU safety roof right side closed", 0},
    {"MSAF_RoofLeftSideClosed", 1, 519, "MCU safety roof left side closed", 0},
    {"SSR_SensorBinPresence", 1, 519, "Slipsheet remover sensor bin presence", 0},
    {"SSR_SensorBinDoorClosed", 1, 519, "Slipsheet remover sensor bin door closed", 0},
    {"MCU_&24V+", 1, 519, "MCU 24V+ presence", 0},
    {"MCU_MotorRunDrive", 2, 519, "MCU motor run drive", 20},
    {"AI_BallScrewTemp", 3, 0, "Ball screw temperature", 20},
    {"AI_EngineTemp", 3, 0, "Engine temperature", 20},
    {"AI_SystemPressure", 3, 0, "System pressure", 20},
    {"DOOR_&LoopFuse", 1, 0, "Door loop fuse presence", 0},
    {"AI_DPK_RollerVac", 3, 531, "Picker Roller Vacuum", 4},
    {nullptr, 0, 0, nullptr, 0},
};

namespace {

// ERR_ErrorListAdd gets no row count, so the closing row with code 0 and null text marks the end.
// New errors go above it.
const ERR_ErrorListEntry F_Errors[] = {
    {SST_ERR_PARAMETER, "Invalid API Function Parameter Detected", ERR_CLASS_FATAL},
    {SST_ERR_INTERNAL, "Internal SST error", ERR_CLASS_FATAL},
    {SST_ERR_HANDLE, "Invalid SST handle", ERR_CLASS_FATAL},
    {SST_ERR_NOT_REGISTERED, "Status group not registered", ERR_CLASS_WARNING},
    {SST_ERR_IO_TYPE, "Invalid SST I/O type", ERR_CLASS_FATAL},
    {SST_ERR_IO_NOT_FOUND, "Specified I/O not found", ERR_CLASS_WARNING},
    {SST_ERR_ANALOG_RANGE, "Invalid upper and lower thresholds for analog I/O", ERR_CLASS_FATAL},
    {SST_ERR_DIGITAL_VALUE, "Invalid digital target value", ERR_CLASS_FATAL},
    {SST_ERR_PRIORITY, "Invalid I/O failure priority level", ERR_CLASS_FATAL},
    {SST_ERR_NOT_INIT_MODE, "System is not in initialization mode", ERR_CLASS_FATAL},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"SST", SST_SUBSYSTEM_ID, "16-May-2005 System Status Subsystem", 2, 36, 0};

// Callers rely on this not returning: SST_Initialize goes on to use the stack or the entries
// without a further check. The error code is the same for each call, so the text is what tells the
// failed steps apart.
[[noreturn]] void F_Fatal(const char* text) { ERR_FatalError(SST_ERR_INTERNAL, ERR_RESTART_BOOT, text, "SSTINIT", __LINE__); }

// Running average of a statistic: sum and count restart from the average
// when either would overflow.
void F_Average(u32* sum, u32* count, u32 value) {
    // The test is written as a subtraction because the sum itself would wrap. With sum 4294967280,
    // count 1000000 and value 32, the limit is 4294967263, so the average 4294 is kept as sum 8588
    // with count 2; adding the value gives 8620 and count 3. A restarted average weighs as much as
    // two samples, so new values move it quickly.
    if (*sum > 0xFFFFFFFFu - value || *count == 0xFFFFFFFFu) {
        *sum = *count != 0 ? *sum / *count : 0;
        *count = 2;
        *sum *= 2;
    }
    *sum += value;
    ++*count;
}

// Runs as the timer's expiration routine, where Nucleus does not allow suspension. It therefore
// just stamps the time and sets an event, and leaves the scan to F_Task.
void F_Timer(UNSIGNED) {
    // The stamp belongs to the oldest tick the task has not yet served. If the task is late and
    // more ticks arrive, the time stays as it is, so the measured latency covers the whole delay
    // and not just the last tick.
    if (SST_G.tick_pending == 0) {
        SST_G.tick_time = PPC_MicrosecondsGet();
        SST_G.tick_pending = 1;
    }
    // Bit 31 is kept for the timer. Input changes use bits 0 to 30, which is why SST_Initialize
    // takes the entry index modulo 31 and not 32.
    NU_Set_Events(&SST_G.events, 0x80000000u, NU_OR);
}

// Has two phases: one full pass over the entries, then an endless loop of waiting and scanning.
// The wait before the first pass polls every 2 clock ticks, and both conditions must be met at the
// same poll.
void F_Task(UNSIGNED, void*) {
    const u32 start = NU_Retrieve_Clock();
    while (IOS_ReadyCheck() != 0 || SST_G.hold != 0) NU_Sleep(2);
    for (u16 i = 0; i < SST_G.entry_count; ++i) {
        const SST_MasterEntry& e = SST_G.entries[i];
        // Entries whose option is absent or whose name the I/O system did not find are left out,
        // since their handle may not refer to a real point.
        if (e.enabled != 0 && e.found != 0) {
            u32 value = 0;
            u8 masked = 0;
            SSTUTIL_EntryRead(i, &value, &masked);
            SST_EntryEvaluate(i, value, e.masked);
        }
        // The task is created with time slice 0, so it would not otherwise give way to ready tasks
        // of its own priority during this pass. With 134 entries it yields after the 50th and the
        // 100th.
        if ((i + 1) % 50 == 0) NU_Relinquish();
    }
    // The timer was created disabled and starts here, so no timer-driven scan is requested before
    // the first pass has evaluated the entries.
    ERR_NUC_NOFAIL(NU_Control_Timer(&SST_G.timer, NU_ENABLE_TIMER), "SSTINIT");
    for (;;) {
        UNSIGNED bits = 0;
        // Any bit wakes the task, and the bits returned are cleared in the same call. Events that
        // arrive during a scan stay set and are served together by the next round, so one scan can
        // answer several changes.
        ERR_NUC_NOFAIL(NU_Retrieve_Events(&SST_G.events, 0xFFFFFFFFu, NU_OR_CONSUME, &bits, NU_SUSPEND), "SSTINIT");
        if (SST_G.tick_pending != 0) {
            SST_G.tick_pending = 0;
            // Ticks in the first 200 clock ticks after the task began are left out of the latency
            // figures. With start at 1000, a wake at 1199 is skipped and one at 1200 counts. The
            // unsigned difference stays right when the clock wraps.
            if (NU_Retrieve_Clock() - start >= 200) {
                const u32 latency = PPC_ElapsedTime(SST_G.tick_time, PPC_MicrosecondsGet(), 0);
                if (latency < SST_G.latency_min) SST_G.latency_min = latency;
                if (latency > SST_G.latency_max) SST_G.latency_max = latency;
                F_Average(&SST_G.latency_sum, &SST_G.latency_count, latency);
            }
        }
        // Taken before the semaphore is obtained, so the scan time includes any wait for another
        // holder of scan_sem.
        const u32 begin = PPC_MicrosecondsGet();
        // The semaphore is created with a count of 1, so whoever holds it keeps SST_Scan from
        // being entered here. Each pass must release it before the task goes back to wait for
        // events.
        ERR_NUC_NOFAIL(NU_Obtain_Semaphore(&SST_G.scan_sem, NU_SUSPEND), "SSTINIT");
        SST_Scan(static_cast<u32>(bits));
        ERR_NUC_NOFAIL(NU_Release_Semaphore(&SST_G.scan_sem), "SSTINIT");
        const u32 took = PPC_ElapsedTime(begin, PPC_MicrosecondsGet(), 0);
        if (took < SST_G.scan_min) SST_G.scan_min = took;
        if (took > SST_G.scan_max) SST_G.scan_max = took;
        F_Average(&SST_G.scan_sum, &SST_G.scan_count, took);
        ++SST_G.scans;
    }
}

// Both names must end together: "SY_Main" and "sy_mainpower" agree up to the shorter one's end,
// but the last comparison then fails. The casts are needed because tolower is undefined for
// negative char values.
bool F_NameEqualNoCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// Option 0 marks a row that belongs to every machine. If PRD_OptionGet reports an error, the
// option counts as absent, so the row stays disabled.
bool F_OptionPresent(u16 option) {
    if (option == 0) return true;
    u8 on = 0;
    return PRD_OptionGet(static_cast<PRD_OptionId>(option), &on) == 0 && on != 0;
}

}  // namespace

// Gives the index of the first matching row, so a name that occurs twice resolves to the lower
// index. A null name, an unknown name or a list not yet built gives SST_NONE, which callers must
// test before using it as an index.
u16 SSTUTIL_EntryFind(const char* name, bool ignore_case) {
    for (u16 i = 0; name != nullptr && i < SST_G.entry_count; ++i) {
        const char* row = SST_G.entries[i].row->name;
        if (ignore_case ? F_NameEqualNoCase(name, row) : std::strcmp(name, row) == 0) return i;
    }
    return SST_NONE;
}

// May be called repeatedly: once the list exists it returns at once. Both SST_Initialize and the
// mask commands call it, so whichever comes first builds the list. It does not set the enabled
// flag or read the bypass state; SST_Initialize adds those.
void SSTUTIL_MasterBuild(void) {
    if (SST_G.entries != nullptr) return;
    u16 rows = 0;
    while (SST_MasterRows[rows].name != nullptr) ++rows;
    void* memory = nullptr;
    // On failure entries stays null and entry_count stays 0, so loops over the list do nothing and
    // a later call tries again. SST_Initialize treats the same failure as fatal.
    if (UTL_BufferAlloc(&memory, sizeof(SST_MasterEntry) * rows, NU_NO_SUSPEND) != 0 || memory == nullptr) return;
    SST_G.entries = static_cast<SST_MasterEntry*>(memory);
    std::memset(memory, 0, sizeof(SST_MasterEntry) * rows);
    SST_G.entry_count = rows;
    u16 previous = SST_NONE;
    for (u16 i = 0; i < rows; ++i) {
        SST_MasterEntry& e = SST_G.entries[i];
        e.row = &SST_MasterRows[i];
        // Starts halfway through the period: a period of 10 gives 5, 4 gives 2, and 0 stays 0.
        e.countdown = e.row->period / 2;
        e.next_polled = SST_NONE;
        // Analog inputs are looked up as whole groups, with point fixed at 0; the other kinds are
        // looked up as single points. A failed lookup leaves found at 0 and the row stays in the
        // list, so indexes still match the table.
        if (e.row->kind == SST_KIND_ANALOG_INPUT) {
            u16 group = 0;
            e.found = IOS_GroupFind(e.row->name, &group, 0) == 0 ? 1 : 0;
            e.handle.group = group;
            e.handle.point = 0;
        } else {
            e.found = IOS_PointFind(e.row->name, &e.handle, 0) == 0 ? 1 : 0;
        }
        // Outputs and analog inputs get no change notification in SST_Initialize, so they are
        // chained for polling. The chain uses indexes in row order: if entries 3, 4 and 8 qualify,
        // polled_first is 3, 3 leads to 4, 4 to 8, and 8 keeps SST_NONE. Entries that were not
        // found are chained too.
        if (e.row->kind == SST_KIND_DIGITAL_OUTPUT || e.row->kind == SST_KIND_ANALOG_INPUT) {
            if (previous == SST_NONE) SST_G.polled_first = i;
            else SST_G.entries[previous].next_polled = i;
            previous = i;
        }
    }
}

// Any failed registration, allocation or kernel call ends in F_Fatal, so reaching the end means
// that all objects and the list exist.
void SST_Initialize(void) {
    if (PRD_SubsystemInfoRegister(&F_Info) != 0) F_Fatal("Cannot register SST with PRD subsystem");
    SSTMOP_Register();
    ERR_ErrorListAdd(SST_SUBSYSTEM_ID, "System Status", F_Errors);
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, 2048, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        F_Fatal("Cannot allocate memory for SST Task");
    if (NU_Create_Task(&SST_G.task, "SSTTSK", F_Task, 0, nullptr, stack, 2048, 100, 0, NU_PREEMPT, NU_START) !=
        NU_SUCCESS)
        F_Fatal("Cannot create SST task");
    if (NU_Create_Event_Group(&SST_G.events, "SSTIOEVT") != NU_SUCCESS) F_Fatal("Cannot create event group for SST");
    if (NU_Create_Timer(&SST_G.timer, "SSTTMR", F_Timer, 0, 1, 2, NU_DISABLE_TIMER) != NU_SUCCESS)
        F_Fatal("Cannot create timer for SST");
    if (NU_Create_Semaphore(&SST_G.scan_sem, "SSTSSEM", 1, NU_FIFO) != NU_SUCCESS)
        F_Fatal("Cannot initialize scanner semaphore for SST");
    // Set after the task, event group, timer and semaphore have all been created; SST_TaskSuspend
    // relies on this order.
    SST_G.objects = 1;
    SSTUTIL_MasterBuild();
    if (SST_G.entries == nullptr) F_Fatal("Cannot allocate memory for SST Master I/O List");
    for (u16 i = 0; i < SST_G.entry_count; ++i) {
        SST_MasterEntry& e = SST_G.entries[i];
        // Rows of options this machine has are watched from the start; the
        // others stay disabled ("flag option is disabled").
        e.enabled = F_OptionPresent(e.row->option) ? 1 : 0;
        // A change of a watched input wakes the task on bit (index mod 31).
        if (e.found != 0 && e.row->kind == SST_KIND_DIGITAL_INPUT)
            IOS_PointNotifyAttachHandle(&e.handle, &SST_G.events, 1u << (i % 31));
        // Takes over bypasses that were already set, so the first pass sees them as masks. Analog
        // entries ask by group and the others by point, matching how they were found. Entries not
        // found keep the 0 from the cleared memory.
        if (e.found != 0 && e.row->kind != SST_KIND_ANALOG_INPUT) e.masked = IOS_PointBypassGet(&e.handle);
        else if (e.found != 0) e.masked = IOS_GroupBypassGet(&e.handle.group);
    }
    // Registered after the entries are filled in, so a bypass change reported from now on meets a
    // complete list.
    IOS_BypassCallbackRegister(SST_BypassChanged);
    SST_G.started = 1;
}

// Delays the first pass only. F_Task tests the flag before that pass and not in its scan loop, so
// setting it later does not pause scanning there.
void SST_ScanStartHold(void) { SST_G.hold = 1; }
// Takes effect at the task's next poll, up to 2 clock ticks later, and only if the I/O system is
// ready as well.
void SST_ScanStartRelease(void) { SST_G.hold = 0; }

// Does nothing before the kernel objects exist, so it can be called early in start-up without
// touching an uncreated task.
void SST_TaskSuspend(void) {
    if (SST_G.objects == 0) return;
    ERR_NUC_NOFAIL(NU_Suspend_Task(&SST_G.task), "SSTINIT");
}
