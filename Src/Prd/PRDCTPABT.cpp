// The machine's fault fan-out: the abort table that mechanism owners register
// with, the seven abort status groups the system-status scanner evaluates,
// one fault record per group, and the abort-status task that reports each
// new fault once after its debounce and says when a group's faults cleared.
#include <cstring>

#include "Board/IOS/IOS.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MSG/MSG.h"
#include "Core/SST/SST.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Head/HIM/HIM.h"
#include "Machine/CRG/CRG.h"
#include "Machine/DRS/DRS.h"
#include "Media/MDH/MDH.h"
#include "Platform/Kernel/KERNEL.h"
#include "Prd/PRD.h"
#include "Prd/PRDPRIV.h"

namespace {

// One registration: when PRD_AbortRaise is called with a matching type, the function gets that
// type and a code. The name is kept only for listing through PRDCTP_AbortEntryGet and plays no
// part in dispatch.
struct F_AbortEntry {
    const char* name;
    u32 type;
    PRD_AbortFunction function;
};
// Entries are appended by PRD_AbortRegister and stay for good, so functions of one type are called
// in the order they registered. F_Count is a u8, so PRD_ABORT_TABLE_SIZE must not exceed 255.
F_AbortEntry F_Table[PRD_ABORT_TABLE_SIZE];
u8 F_Count = 0;

// Indexed by the PRD_GROUP_ constants, as are F_Reserved, F_Specs, F_Groups and F_Callbacks, so
// the rows must keep that order. The name ends up in the "faults cleared" report.
PRD_FaultRecord F_Records[PRD_GROUP_COUNT] = {
    {0, 0, 0, 0, 0, "Safety"},   {0, 0, 0, 0, 0, "System"}, {0, 0, 0, 0, 0, "Secondary Safety"},
    {0, 0, 0, 0, 0, "Drum"},     {0, 0, 0, 0, 0, "Carriage"}, {0, 0, 0, 0, 0, "Head"},
    {0, 0, 0, 0, 0, "Engine"},
};
// The codes standing now, 0 for none. They are kept apart from the records because a record goes
// on holding its last code after the fault has gone, until it is reported, while these drop to 0
// at once.
u16 F_SafetyCode = 0;
u16 F_SystemCode = 0;
u16 F_UserAbortCode = 0;

// Stays null until PRDCTP_AbortStatusSemaphoreSet is called. Group callbacks that run earlier
// still raise aborts and update records; they just wake nobody.
NU_SEMAPHORE* F_Semaphore = nullptr;

// The registered groups and their callbacks, by record index, so that a
// change of the simulation switches can have every group judged again.
SST_StatusGroup* F_Groups[PRD_GROUP_COUNT];
SST_GroupCallback F_Callbacks[PRD_GROUP_COUNT];


// ---- Status groups -------------------------------------------------------------------------

const SST_FlagDef F_SafetyFlags[] = {
    {"SAF_LoopEnable", 1, 1, 35749, 1, 0},
    {"SY_&AbortFuse", 1, 1, 35780, 2, 0},
    {"SAF_AbortSwitch", 0, 0, 35724, 3, 0},
    {"SAF_ServiceOverride", 0, 0, 45232, 4, 0},
    {"DOOR_&LoopFuse", 1, 1, 35780, 5, 0},
    {"SAF_PanelAwaySideClosed", 1, 1, 35736, 6, 0},
    {"SAF_PanelRearHoodClosed", 1, 1, 35799, 7, 0},
    {"SAF_LockSolenoidClosed", 1, 1, 45201, 8, 0},
    {"SAF_PanelHomeSideClosed", 1, 1, 35734, 9, 0},
    {"SAF_PanelHomeHeadClosed", 1, 1, 45228, 10, 0},
    {"SAF_PanelAwayHeadBridgeClosed", 1, 1, 45241, 11, 0},
    {"SAF_PanelFrontHoodClosed", 1, 1, 45217, 12, 0},
    {"GSAF_PanelSSBinRearDoorClosed", 1, 1, 45218, 13, 0},
    {"GSAF_PanelSSBinCoverClosed", 1, 1, 45219, 14, 0},
    {"SAF_PanelSSBinClosed", 1, 1, 45220, 15, 0},
    {"SAF_PanelCenterClosed", 1, 1, 45202, 16, 0},
    {"SAF_TableCenterClosed", 1, 1, 45203, 17, 0},
    {"SAF_MechSafeOK", 1, 1, 35720, 18, 0},
    {nullptr, 0, 0, 0, 0, 0},
};

const SST_FlagDef F_SystemFlags[] = {
    {"SAF_&24V+", 1, 1, 35780, 3, 1},
    {"SAF_&48V+", 1, 1, 35780, 3, 1},
    {"SY_MainPower", 1, 1, 35750, 4, 1},
    {"SY_&MainPower", 1, 1, 35780, 5, 1},
    {"SY_FansPower", 1, 1, 35750, 6, 0},
    {"SY_&BrakePower", 1, 1, 35780, 6, 0},
    {"AI_SystemPressure", PRD_PRESSURE_HIGH, PRD_PRESSURE_LOW, 35783, 7, 0},
    {"AI_EngineTemp", PRD_THERMISTOR_HIGH, PRD_THERMISTOR_LOW, 35783, 8, 0},
    {"AI_BallScrewTemp", PRD_THERMISTOR_HIGH, PRD_THERMISTOR_LOW, 35783, 8, 0},
    {nullptr, 0, 0, 0, 0, 0},
};

const SST_FlagDef F_SecondarySafetyFlags[] = {
    {"MSAF_LoopEnable", 1, 1, 35749, 1, 0},
    {"MSAF_&AbortFuse", 1, 1, 35780, 2, 0},
    {"MSAF_AbortSwitch", 0, 0, 45221, 3, 0},
    {"MSAF_ServiceOverride", 0, 0, 45232, 4, 0},
    {"MDOOR_&LoopFuse", 1, 1, 35780, 5, 0},
    {"MCU_&24V+", 1, 1, 35780, 6, 0},
    {"GSAF_PanelSSBinRearDoorClosed", 1, 1, 45218, 7, 0},
    {"GSAF_PanelSSBinCoverClosed", 1, 1, 45219, 8, 0},
    {"MSAF_CassetteDoorCartClosed", 1, 1, 45223, 9, 0},
    {"MSAF_RearLeftRightDoorClosed", 1, 1, 45224, 10, 0},
    {"MSAF_SideAccessDoorClosed", 1, 1, 45225, 11, 0},
    {"MSAF_RoofRightSideClosed", 1, 1, 45226, 12, 0},
    {"MSAF_RoofLeftSideClosed", 1, 1, 45227, 13, 0},
    {"MSAF_MechSafeOK", 1, 1, 45222, 14, 0},
    {nullptr, 0, 0, 0, 0, 0},
};

const SST_FlagDef F_DrumFlags[] = {
    {"DA_&Amplifier", 1, 1, 35780, 1, 0},
    {"TE_&Tach", 1, 1, 35780, 1, 0},
    {"DA_Power", 1, 1, 35750, 2, 1},
    {"DA_&Power", 1, 1, 35780, 3, 1},
    {nullptr, 0, 0, 0, 0, 0},
};

const SST_FlagDef F_CarriageFlags[] = {
    {"CAR_&SensorAwaySide", 1, 1, 35780, 1, 0},
    {"CAR_&SensorHomeSide", 1, 1, 35780, 1, 0},
    {"CM_&Motor", 1, 1, 35780, 1, 1},
    {nullptr, 0, 0, 0, 0, 0},
};

// The SAF_ServiceOverride row holds 45244 where the safety list holds 45232.
// PRD_GroupStatusToFault drops status 45232 as no fault, but 45244 falls to its last branch and
// becomes a fault code as it stands.
const SST_FlagDef F_HeadFlags[] = {
    {"P_PumpOnDrive", 1, 1, 35782, 1, 0},
    {"P_&SensorFlowSwitch", 1, 1, 45242, 2, 0},
    {"P_SensorFlowSwitch", 1, 1, 45242, 3, 0},
    {"EH_&SensorPressureSwitch", 1, 1, 45236, 4, 0},
    {"EH_SensorPressureSwitch", 1, 1, 45236, 5, 0},
    {"EH_&SensorPowerStatus", 1, 1, 35780, 6, 0},
    {"EH_&Cable", 1, 1, 35780, 7, 0},
    {"EH_&PowerCable", 1, 1, 35780, 7, 0},
    {"EH_WriteLaserPower", 1, 1, 45243, 7, 0},
    {"WL_&Power", 1, 1, 35780, 8, 0},
    {"SAF_ServiceOverride", 0, 0, 45244, 9, 0},
    {nullptr, 0, 0, 0, 0, 0},
};

// Engine rows: the common head, the plate-door rows of a machine without the
// autoloader, the common tail, and the last rows of a machine without it.
#define F_ENGINE(name) {name, 1, 1, 35780, 1, 0}
#define F_ENGINE_HEAD                                                                                      \
    F_ENGINE("TEC_&SensorClamp"), F_ENGINE("TEC_&SensorUnlock"), F_ENGINE("TEC_&SensorLock"),              \
        F_ENGINE("BAL_&SensorAwaySideRetract"), F_ENGINE("BAL_&SensorAwaySideExtend"),                     \
        F_ENGINE("BAL_&SensorAwaySideWeight"), F_ENGINE("BAL_&SensorHomeSideRetract"),                     \
        F_ENGINE("BAL_&SensorHomeSideExtend"), F_ENGINE("BAL_&SensorHomeSideWeight"),                      \
        F_ENGINE("BM_&SensorTiltedLoad"), F_ENGINE("BM_&SensorHorizontalLoad"),                            \
        F_ENGINE("BM_&SensorTiltedUnload"), F_ENGINE("BM_&SensorHorizontalUnload")
// Left out of both autoloader lists, as is F_ENGINE_TAIL. A list without the autoloader thus has
// 13 + 2 + 4 + 4 = 23 rows before F_END, and one with it has 13 + 4 = 17.
#define F_ENGINE_DOOR F_ENGINE("PD_&SensorOpen"), F_ENGINE("PD_&SensorClosed")
#define F_ENGINE_MIDDLE \
    F_ENGINE("PS_&Flyoff"), F_ENGINE("PS_&LoadTable1"), F_ENGINE("UI_&LightBoard"), F_ENGINE("UI_&StartButton1")
#define F_ENGINE_TAIL                                                                                         \
    F_ENGINE("UI_&StartButton2"), F_ENGINE("REG_&LightHomeSide"), F_ENGINE("REG_&LightAwaySide"),             \
        F_ENGINE("REG_&Board")
// The null name closes a list. Every flag list needs this row last, since SST_StatusGroupRegister
// is handed only the pointer and no length.
#define F_END {nullptr, 0, 0, 0, 0, 0}

// The large-drum machine keeps its own copy of the same lists.
const SST_FlagDef F_EngineFlags[] = {F_ENGINE_HEAD, F_ENGINE_DOOR, F_ENGINE_MIDDLE, F_ENGINE_TAIL, F_END};
const SST_FlagDef F_EngineFlagsAutoloader[] = {F_ENGINE_HEAD, F_ENGINE_MIDDLE, F_END};
const SST_FlagDef F_EngineFlagsLarge[] = {F_ENGINE_HEAD, F_ENGINE_DOOR, F_ENGINE_MIDDLE, F_ENGINE_TAIL, F_END};
const SST_FlagDef F_EngineFlagsLargeAutoloader[] = {F_ENGINE_HEAD, F_ENGINE_MIDDLE, F_END};

// ---- Helpers ----------------------------------------------------------------------------------

void F_SemaphoreRelease(void) {
    if (F_Semaphore != nullptr) NU_Release_Semaphore(F_Semaphore);
}

// The fatal path of a group callback names the callback itself.
void F_CallbackCheck(u16 status, const char* routine) {
    if (status != 0) ERR_FatalError(status, ERR_RESTART_FIRMWARE, routine, "PRDCTPutil", __LINE__);
}

// Whether the hardware a group watches is only simulated. Its inputs then say
// nothing about the machine (a simulated board reads zero): the group raises
// no abort and reports nothing, so no job is aborted by them.
bool F_GroupSimulated(u32 index) {
    // Each query below counts as "simulated" only when it succeeds and answers nonzero. A failed
    // query therefore leaves the group live, so its aborts still work.
    u8 on = 0;
    // The device is taken by value because MDH_SimulationGet wants an address, which a constant
    // such as MDH_WHOLE need not have.
    auto mdh = [&on](u16 device) { return MDH_SimulationGet(&device, &on) == 0 && on != 0; };
    switch (index) {
        case PRD_GROUP_SAFETY:
        case PRD_GROUP_SYSTEM: return PRD_DistributionSimulatedGet() != 0;
        case PRD_GROUP_SECONDARY_SAFETY: return mdh(MDH_WHOLE);
        case PRD_GROUP_DRUM: return DRS_SimulationGet(&on) == 0 && on != 0;
        case PRD_GROUP_CARRIAGE: return CRG_SimulationGet(nullptr, &on) == 0 && on != 0;
        case PRD_GROUP_HEAD: return HIM_HeadSimulationGet(&on) == 0 && on != 0;
        // The engine inputs are void either when the whole media handling is simulated or when
        // only its engine part is, so both switches are asked.
        case PRD_GROUP_ENGINE: return mdh(MDH_WHOLE) || mdh(MDH_ENGINE);
        default: return false;
    }
}

// The group's fault, or none while its hardware is simulated.
u16 F_GroupFault(SST_StatusGroup* group, u32 index, u8* powered_only, const char* name, const char* routine) {
    // The conversion is checked before the simulation test, so a status that cannot be converted
    // ends in the fatal path even for a simulated group.
    u16 code = 0;
    F_CallbackCheck(PRD_GroupStatusToFault(group, &code, powered_only, name), routine);
    if (code != 0 && F_GroupSimulated(index)) {
        // Dropping the code here makes the simulated group look fault-free to everything after it:
        // the callback raises 0, and the record is marked cleared.
        code = 0;
        *powered_only = 0;
    }
    return code;
}

// The parameterized-error handle each record holds a reservation on. A
// cleared record keeps showing its last code until it is reported, so the
// reservation is tracked apart from the code (released exactly once).
u16 F_Reserved[PRD_GROUP_COUNT];

// Moves a record to its new code: the handle it held is released, the new one
// kept; a fault clears the record's cleared mark, no fault sets it.
void F_RecordUpdate(PRD_FaultRecord* record, u16 code, u8 powered_only) {
    // The index comes from pointer distance, so the record must be an element of F_Records; a copy
    // of one would index F_Reserved at random.
    const u32 index = static_cast<u32>(record - F_Records);
    ERR_ParamErrorUnreserve(F_Reserved[index]);
    ERR_ParamErrorReserve(code);
    F_Reserved[index] = code;
    if (code != 0) {
        record->code = code;
        record->powered_only = powered_only;
        record->cleared = 0;
    } else {
        // The code is left in place on purpose: PRD_FaultRecordReport needs it to see that a fault
        // came and went, and zeroes it afterwards.
        record->cleared = 1;
    }
}

// What a group callback needs besides its record: the type it raises, its debounce timer slot, and
// the name given to the fatal path. Slot is always the record index plus 2, so Safety uses slot 2
// and Engine slot 8.
struct F_GroupSpec {
    u32 abort_type;
    u8 slot;
    const char* routine;
};
// Secondary safety, drum, carriage, head and engine (records 2 to 6).
const F_GroupSpec F_Specs[PRD_GROUP_COUNT] = {
    {PRD_ABORT_SAFETY, 2, "PRDCTPUTIL_SafetyStatusCallback"},
    {PRD_ABORT_SAFETY, 3, "PRDCTPUTIL_SystemStatusCallback"},
    {PRD_ABORT_SECONDARY_SAFETY, 4, "PRDCTPUTIL_SecondarySafetyStatusCallback"},
    {PRD_ABORT_DRUM, 5, "PRDCTPUTIL_DrumStatusCallback"},
    {PRD_ABORT_CARRIAGE, 6, "PRDCTPUTIL_CarriageStatusCallback"},
    {PRD_ABORT_HEAD, 7, "PRDCTPUTIL_HeadStatusCallback"},
    {PRD_ABORT_ENGINE, 8, "PRDCTPUTIL_EngineStatusCallback"},
};

// Shared body of the five callbacks below Safety and System. The abort is raised at once on every
// call, before any debounce; only the report to the outside waits for the timer slot.
void F_OtherGroupCallback(SST_StatusGroup* group, u32 index) {
    PRD_FaultRecord* record = &F_Records[index];
    const F_GroupSpec& spec = F_Specs[index];
    u8 powered_only = 0;
    const u16 code = F_GroupFault(group, index, &powered_only, record->name, spec.routine);
    // A standing safety fault keeps its window open while other groups move.
    if (index != PRD_GROUP_SECONDARY_SAFETY && PRD_TimerSlotSettled(2) != 0 && F_SafetyCode != 0)
        PRD_TimerSlotStart(2, PRD_DEBOUNCE_SAFETY);
    F_CallbackCheck(PRD_AbortRaise(spec.abort_type, code), spec.routine);
    F_RecordUpdate(record, code, powered_only);
    // A window that is already open is left to run, so a flickering input cannot keep pushing the
    // report back. From a settled slot, a fault opens the window and a clear wakes the task
    // straight away, because there is nothing to wait for.
    if (PRD_TimerSlotSettled(spec.slot) != 0) {
        if (code != 0)
            PRD_TimerSlotStart(spec.slot, PRD_DEBOUNCE_OTHER);
        else
            F_SemaphoreRelease();
    }
}

}  // namespace

// ---- Who holds what ---------------------------------------------------------------------------------

namespace {
// One a holding module: the plot controller, the media handling, the job side (its image tasks and
// its drum and carriage commands), the flush, the edge search, the carriage's home search; room for
// a few more.
constexpr int F_HOLDER_CHECKS = 16;
PRD_HolderCheck F_HolderChecks[F_HOLDER_CHECKS] = {};
int F_HolderCount = 0;
}  // namespace

// Null and repeated registrations are ignored, so a module may register again without being asked
// twice. Refusing null also matters to PRD_HolderRefusal, which passes null to mean "skip nobody".
void PRD_HolderRegister(PRD_HolderCheck check) {
    if (check == nullptr) return;
    for (int i = 0; i < F_HolderCount; ++i)
        if (F_HolderChecks[i] == check) return;
    if (F_HolderCount >= F_HOLDER_CHECKS)
        ERR_FatalError(PRD_ERR_FATAL_TRIGGERED, ERR_RESTART_FIRMWARE,
                       "PRD -> Holder table is full, needs to be increased in size", "PRDCTPapi", 2790);
    F_HolderChecks[F_HolderCount++] = check;
}

// Asks the checks in registration order and answers the first nonzero refusal; later holders are
// then not asked. A holder passes its own check as self so that what it holds does not refuse its
// own request.
u16 PRD_HolderRefusalBut(u32 resources, PRD_HolderCheck self) {
    for (int i = 0; i < F_HolderCount; ++i)
        if (F_HolderChecks[i] != self)
            if (const u16 held = F_HolderChecks[i](resources); held != 0) return held;
    return 0;
}

u16 PRD_HolderRefusal(u32 resources) { return PRD_HolderRefusalBut(resources, nullptr); }

u16 PRD_DeviceHolderRefusal(void) { return PRD_HolderRefusal(PRD_HOLD_DEVICES); }

// On true the monitor command has already been ended with the holder's code, so the caller must
// return without ending it again.
bool PRD_HolderLineRefused(s32 context, u32 resources) {
    const u16 held = PRD_HolderRefusal(resources);
    if (held == 0) return false;
    MON_CmdEnd(context, held);
    return true;
}

// Runs a monitor command through three gates in order: no holder refuses the resources, the queue
// has room, and post succeeds. On success the command is not ended here. A refused line answers 0
// because PRD_HolderLineRefused has ended it already; the other failures are ended on the last
// line.
int PRD_DeviceLinePost(s32 context, const char* name, u32 resources, NU_QUEUE* queue, u32 reserve, const char* who,
                       PRD_LinePost post) {
    MON_CmdBegin(context, name, 0, 0);
    if (PRD_HolderLineRefused(context, resources)) return 0;
    u16 status = MON_CmdQueueRefusal(context, static_cast<u32>(MSG_QueueRoomGet(queue)), reserve, who);
    if (status == 0) status = post(context);
    return status != 0 ? MON_CmdEnd(context, status) : 0;
}

// ---- Abort table ------------------------------------------------------------------------------------

u16 PRD_AbortRegister(const char* name, u32 type, PRD_AbortFunction function) {
    if (function == nullptr) return PRD_ERR_INVALID_CALLBACK;
    if (F_Count >= PRD_ABORT_TABLE_SIZE)
        ERR_FatalError(PRD_ERR_FATAL_TRIGGERED, ERR_RESTART_FIRMWARE,
                       "PRD -> Abort table is full, needs to be increased in size", "PRDCTPapi", 2814);
    F_Table[F_Count] = {name, type, function};
    ++F_Count;
    return 0;
}

// Calls every function registered for the type, in the caller's context. Code 0 is passed on like
// any other and tells the owners that the abort no longer stands. The answer is always 0.
u16 PRD_AbortRaise(u32 type, u16 code) {
    // The count is read again after every call: a function may register.
    for (u8 i = 0; i < F_Count; ++i)
        if (F_Table[i].type == type) F_Table[i].function(type, code);
    return 0;
}

// The code is stored before the raise, so an owner that calls PRD_AbortCodeGet from its abort
// function already sees the user abort. It stands until PRD_UserAbortClear.
u16 PRD_UserAbort(void) {
    F_UserAbortCode = PRD_ERR_USER_ABORT;
    return PRD_AbortRaise(PRD_ABORT_USER, PRD_ERR_USER_ABORT);
}

u16 PRD_UserAbortClear(void) {
    F_UserAbortCode = 0;
    return PRD_AbortRaise(PRD_ABORT_USER, 0);
}

// Answers the reason for an abort by priority: user, then safety, then system; 0 means none
// stands. Before reading the safety and system codes it sleeps until the group's debounce window
// has ended, so it must be called from a task that may block. A user abort is answered without
// waiting.
u16 PRD_AbortCodeGet(u16* code) {
    if (F_UserAbortCode != 0) {
        *code = F_UserAbortCode;
        return 0;
    }
    while (PRD_TimerSlotSettled(2) == 0) NU_Sleep(1);
    if (F_SafetyCode != 0) {
        *code = F_SafetyCode;
        return 0;
    }
    while (PRD_TimerSlotSettled(3) == 0) NU_Sleep(1);
    *code = F_SystemCode;
    return 0;
}

u8 PRDCTP_AbortCountGet(void) { return F_Count; }

// On a bad index the outputs are left untouched, so the caller must test the result before using
// them.
bool PRDCTP_AbortEntryGet(u8 index, const char** name, u32* type, PRD_AbortFunction* function) {
    if (index >= F_Count) return false;
    *name = F_Table[index].name;
    *type = F_Table[index].type;
    *function = F_Table[index].function;
    return true;
}

void PRDCTP_AbortCodesGet(u16* user, u16* safety, u16* system) {
    *user = F_UserAbortCode;
    *safety = F_SafetyCode;
    *system = F_SystemCode;
}

// Hands out the live record, not a copy; it changes under the caller as the group callbacks and
// the reporting task work on it.
PRD_FaultRecord* PRDCTP_FaultRecordGet(u32 index) { return index < PRD_GROUP_COUNT ? &F_Records[index] : nullptr; }

// ---- Group status to fault -------------------------------------------------------------------------

u16 PRD_GroupStatusToFault(SST_StatusGroup* group, u16* code, u8* powered_only, const char* group_name) {
    SST_StatusRecord record{};
    const u16 status = SST_StatusGet(group, &record);
    *code = 0;
    *powered_only = 0;
    if (status == 0 || status == 45232) return 0;
    const bool analog = record.kind == SST_KIND_ANALOG_INPUT;
    // The messages that name an input make sense only for these three kinds; outside them the two
    // named branches refuse with PRD_ERR_NOT_APPLICABLE.
    const bool known = record.kind >= 1 && record.kind <= 3;
    // Null texts are replaced by empty ones because both go in as arguments of the error's
    // message.
    const char* name = record.name != nullptr ? record.name : "";
    const char* description = record.description != nullptr ? record.description : "";
    if ((status >= 35748 && status <= 35752) || status == 45236 || status == 45242) {
        if (!known) return PRD_ERR_NOT_APPLICABLE;
        *code = analog ? ERR_ParamErrorCreate(status, name, description, record.low, record.high, record.reading)
                       : ERR_ParamErrorCreate(status, name, description);
    } else if (status == 35772) {
        // Pressures are held as raw counts and converted for the message. The casts below cut off
        // the fraction, so 12.9 is shown as 12.
        double reading = 0;
        double low = 0;
        double high = 0;
        UTL_PressureCountsToUnits(0, static_cast<u16>(record.reading), &reading);
        UTL_PressureCountsToUnits(0, static_cast<u16>(record.low), &low);
        UTL_PressureCountsToUnits(0, static_cast<u16>(record.high), &high);
        *code = ERR_ParamErrorCreate(status, static_cast<u32>(reading), static_cast<u32>(low), static_cast<u32>(high),
                                     description);
    } else if (status >= 35780 && status <= 35784) {
        if (!known) return PRD_ERR_NOT_APPLICABLE;
        *code = analog ? ERR_ParamErrorCreate(status, group_name, name, description, record.reading, record.low,
                                              record.high)
                       : ERR_ParamErrorCreate(status, group_name, name, description);
    } else {
        *code = status;
    }
    // An analog record needs its low field for the lower limit, so its mark comes from option; for
    // other kinds the mark is the low byte of low, so 0x0101 gives 1.
    if (*code != 0) *powered_only = analog ? record.option : static_cast<u8>(record.low & 0xFFu);
    return 0;
}

// ---- Group callbacks -------------------------------------------------------------------------------

void PRDCTPUTIL_SafetyStatusCallback(SST_StatusGroup* group) {
    const char* routine = "PRDCTPUTIL_SafetyStatusCallback";
    PRD_FaultRecord* record = &F_Records[PRD_GROUP_SAFETY];
    u8 powered_only = 0;
    F_SafetyCode = F_GroupFault(group, PRD_GROUP_SAFETY, &powered_only, "Safety", routine);
    if (PRD_TimerSlotSettled(2) != 0 && F_SafetyCode != 0) PRD_TimerSlotStart(2, PRD_DEBOUNCE_SAFETY);
    // When the safety fault goes while a system fault still stands, the system code is raised in
    // its place. Raising 0 here would tell the owners that all is well, since both groups share
    // PRD_ABORT_SAFETY. With safety 0 and system 35750, for example, 35750 is raised.
    const u16 raised = F_SafetyCode != 0 ? F_SafetyCode : F_SystemCode;
    F_CallbackCheck(PRD_AbortRaise(PRD_ABORT_SAFETY, raised), routine);
    F_RecordUpdate(record, F_SafetyCode, powered_only);
    // Released on every call, even with the window just opened; the pass skips a group whose slot
    // has not settled, so an early wake reports nothing for it.
    F_SemaphoreRelease();
}

// A system fault is raised under type 0 only while no safety fault stands;
// it is recorded and reported under the System group alone (the Safety record
// keeps only safety faults, so one fault is never reported twice).
void PRDCTPUTIL_SystemStatusCallback(SST_StatusGroup* group) {
    const char* routine = "PRDCTPUTIL_SystemStatusCallback";
    PRD_FaultRecord* record = &F_Records[PRD_GROUP_SYSTEM];
    u8 powered_only = 0;
    // Stored even when a safety fault hides it, so that PRDCTPUTIL_SafetyStatusCallback can raise
    // it once the safety fault clears.
    F_SystemCode = F_GroupFault(group, PRD_GROUP_SYSTEM, &powered_only, "System", routine);
    if (PRD_TimerSlotSettled(3) != 0 && F_SystemCode != 0) PRD_TimerSlotStart(3, PRD_DEBOUNCE_SYSTEM);
    if (F_SafetyCode == 0) F_CallbackCheck(PRD_AbortRaise(PRD_ABORT_SAFETY, F_SystemCode), routine);
    F_RecordUpdate(record, F_SystemCode, powered_only);
    F_SemaphoreRelease();
}

void PRDCTPUTIL_SecondarySafetyStatusCallback(SST_StatusGroup* group) {
    F_OtherGroupCallback(group, PRD_GROUP_SECONDARY_SAFETY);
}
void PRDCTPUTIL_DrumStatusCallback(SST_StatusGroup* group) { F_OtherGroupCallback(group, PRD_GROUP_DRUM); }
void PRDCTPUTIL_CarriageStatusCallback(SST_StatusGroup* group) { F_OtherGroupCallback(group, PRD_GROUP_CARRIAGE); }
void PRDCTPUTIL_HeadStatusCallback(SST_StatusGroup* group) { F_OtherGroupCallback(group, PRD_GROUP_HEAD); }
void PRDCTPUTIL_EngineStatusCallback(SST_StatusGroup* group) { F_OtherGroupCallback(group, PRD_GROUP_ENGINE); }

// Registers the seven groups with the scanner and remembers them for PRDCTP_AbortGroupsJudge. It
// picks the engine list from PRD_Cached, so PRDCTP_OptionCacheLoad must have run first; otherwise
// the list without the autoloader is taken.
u16 PRDCTP_AbortGroupsRegister(void) {
    struct Row {
        const char* name;
        const SST_FlagDef* flags;
        SST_GroupCallback callback;
        u32 index;
    };
    const SST_FlagDef* engine = PRD_Cached.large_drum != 0
                                    ? (PRD_Cached.autoloader != 0 ? F_EngineFlagsLargeAutoloader : F_EngineFlagsLarge)
                                    : (PRD_Cached.autoloader != 0 ? F_EngineFlagsAutoloader : F_EngineFlags);
    const Row rows[] = {
        {"Safety", F_SafetyFlags, PRDCTPUTIL_SafetyStatusCallback, PRD_GROUP_SAFETY},
        {"System", F_SystemFlags, PRDCTPUTIL_SystemStatusCallback, PRD_GROUP_SYSTEM},
        {"Sec Safety", F_SecondarySafetyFlags, PRDCTPUTIL_SecondarySafetyStatusCallback, PRD_GROUP_SECONDARY_SAFETY},
        {"Drum", F_DrumFlags, PRDCTPUTIL_DrumStatusCallback, PRD_GROUP_DRUM},
        {"Carriage", F_CarriageFlags, PRDCTPUTIL_CarriageStatusCallback, PRD_GROUP_CARRIAGE},
        {"Head", F_HeadFlags, PRDCTPUTIL_HeadStatusCallback, PRD_GROUP_HEAD},
        {"Engine", engine, PRDCTPUTIL_EngineStatusCallback, PRD_GROUP_ENGINE},
    };
    for (const Row& row : rows) {
        SST_StatusGroup* group = nullptr;
        u16 status = SST_StatusGroupRegister(row.name, row.flags, &group);
        // Without a status scanner there is nothing to watch.
        if (status == SST_ERR_NOT_REGISTERED) continue;
        if (status == 0) status = SST_StatusGroupCallbackSet(group, row.callback);
        if (status != 0) return status;
        // Remembered only after the callback is set. Groups skipped above, or not reached after an
        // error, stay null and PRDCTP_AbortGroupsJudge passes over them.
        F_Groups[row.index] = group;
        F_Callbacks[row.index] = row.callback;
    }
    return 0;
}

// Runs each callback as if the scanner had seen a change, in the caller's context.
// PRD_SimulationApply needs this because switching simulation changes how F_GroupSimulated answers
// without any input having moved.
void PRDCTP_AbortGroupsJudge(void) {
    if (SST_ScanCountGet() == 0) return;  // the scanner's first pass judges them
    for (u32 i = 0; i < PRD_GROUP_COUNT; ++i)
        if (F_Groups[i] != nullptr && F_Callbacks[i] != nullptr) F_Callbacks[i](F_Groups[i]);
}

// ---- Reporting ----------------------------------------------------------------------------------------

void PRD_FaultRecordReport(PRD_FaultRecord* record, u8 powered) {
    if (record->code != 0 && record->code != record->last_reported) {
        // A fault that cleared before it was reported is marked as seen without a message. As
        // reported stays 0, no "faults cleared" follows either.
        if (record->cleared != 0) {
            record->last_reported = record->code;
        } else if (record->powered_only == 0 || powered != 0) {
            // A powered-only fault seen without power skips this branch and keeps last_reported
            // unchanged, so a later pass with power on still reports it if it stands.
            ERR_UnsolicitedReport(record->code, ERR_CLASS_WARNING);
            record->reported = 1;
            record->last_reported = record->code;
        }
    }
    if (record->cleared != 0) {
        // The code survives until here and is dropped only now that the report has used it. A
        // group that never had a fault also passes through, with nothing to say.
        record->code = 0;
        record->cleared = 0;
        if (record->reported != 0) {
            ERR_UnsolicitedReport(PRD_ERR_FAULTS_CLEARED, ERR_CLASS_WARNING, record->name);
            record->reported = 0;
        }
    }
}

// Must be called before PRDCTP_AbortStatusTask enters its loop, which obtains this semaphore
// without a null check.
void PRDCTP_AbortStatusSemaphoreSet(NU_SEMAPHORE* semaphore) { F_Semaphore = semaphore; }

void PRDCTP_AbortStatusPass(void) {
    // Read once so that all groups in the pass are judged by the same power state.
    const u8 powered = (PRDCTP_InputRead(PRD_IO_SAF_MECH_SAFE_OK) != 0 && PRDCTP_PowerSuppliesOnGet() != 0) ? 1 : 0;
    static const u8 order[] = {PRD_GROUP_SAFETY, PRD_GROUP_SYSTEM, PRD_GROUP_SECONDARY_SAFETY, PRD_GROUP_ENGINE,
                               PRD_GROUP_DRUM,   PRD_GROUP_CARRIAGE, PRD_GROUP_HEAD};
    // Groups whose debounce is still running are skipped with their record untouched, so a fault
    // or a clear in it waits for a later pass.
    for (u8 index : order)
        if (PRD_TimerSlotSettled(F_Specs[index].slot) != 0) PRD_FaultRecordReport(&F_Records[index], powered);
}

// Starts reporting only once the product has started; until then records fill up and wait. The
// extra releases are drained before the pass and not after it, so a change that arrives during the
// pass leaves a release behind and gets a pass of its own.
void PRDCTP_AbortStatusTask(UNSIGNED, VOID*) {
    while (PRD_ProductStartedGet() == 0) NU_Sleep(1);
    for (;;) {
        if (NU_Obtain_Semaphore(F_Semaphore, NU_SUSPEND) != NU_SUCCESS) continue;
        // Several releases give one pass.
        while (NU_Obtain_Semaphore(F_Semaphore, NU_NO_SUSPEND) == NU_SUCCESS) {
        }
        PRDCTP_AbortStatusPass();
    }
}
