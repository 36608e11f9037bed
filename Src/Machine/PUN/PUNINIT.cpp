// Start-up of the punch: subsystem record, errors, parameter tables (with the
// change routine that checks actuator names), queue, tasks, event group and
// the tick timer.
#include <cstdio>
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/PRM/PRM.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Machine/PUN/PUNPRIV.h"
#include "Prd/PRD.h"

// Brings the punch up and guards changes to its stored parameters. PUN_Initialize registers the
// subsystem record, the errors and two parameter tables, clears the shared records, then creates
// the queue, the tasks, the event group and the timer that drive the PUNCORE routines. Later
// parameter changes arrive in F_Changed, which checks actuator names and reloads groups.
// F_Accepted links it to PUNINIT_AcceptedLoad: one fills the remembered names from storage, the
// other updates them or puts them back.
PUN_Motor PUN_Motors[PUN_MOTOR_COUNT];
PUN_System PUN_Sys;
PUN_Group PUN_Groups[PUN_GROUP_COUNT];
NU_QUEUE PUN_Queue;
NU_EVENT_GROUP PUN_Events;
NU_TASK PUN_EventTask;
NU_TIMER PUN_Timer;

namespace {

constexpr u32 F_STACK_SIZE = 2048;
NU_TASK F_Task;

// ERR_ErrorListAdd gets no count, so the zero entry marks the end and new codes go above it.
const ERR_ErrorListEntry F_Errors[] = {
    {47001, "Punch subsystem is not initialized", ERR_CLASS_RECOVERABLE},
    {47002, "Internal integrity failure", ERR_CLASS_FATAL},
    {47003, "Punch Motor %d is not initialized", ERR_CLASS_RECOVERABLE},
    {47004, "Punch Motor %d retry limit exceeded", ERR_CLASS_RECOVERABLE},
    {47005, "Initialization Required", ERR_CLASS_RECOVERABLE},
    {47006, "Punch system is busy", ERR_CLASS_RECOVERABLE},
    {47008, "Punch group is out of range", ERR_CLASS_RECOVERABLE},
    {47009, "Punch motor ID is out of range", ERR_CLASS_RECOVERABLE},
    {47010, "The punch system option is not enabled", ERR_CLASS_RECOVERABLE},
    {47011, "Punch motor is not present", ERR_CLASS_RECOVERABLE},
    {47012, "Punch system already initializing", ERR_CLASS_RECOVERABLE},
    {47014, "Nothing to do: no motors and the actuators are kept", ERR_CLASS_RECOVERABLE},
    {47015, "Only punch actuator outputs can be named", ERR_CLASS_RECOVERABLE},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"PUN", PUN_SUBSYSTEM_ID, "10-Mar-2006 PUN Subsystem", 1, 6, 0};

u16 F_Changed(u16 key, const void* value, u16 size, u16 copy, u16 element, u32 argument);

// The tables below keep pointers to these values, so each needs static storage and the type of its
// parameter: u16 for PRM_TYPE_U16, s32 for PRM_TYPE_S32.
const char F_EmptyName[] = "";
const u16 F_ZeroU16 = 0;
const s32 F_ZeroS32 = 0;

// One copy per motor, 32 characters each, the same shape as a row of F_Accepted.
// PUNINIT_AcceptedLoad reads into those rows without passing a size, so a longer name here needs
// longer rows there.
const PRM_ParamDef F_PunchParams[] = {
    {PUN_KEY_EXTEND, &PRM_StorageBbram, PRM_TYPE_STRING, 32, PUN_MOTOR_COUNT, F_EmptyName, nullptr, nullptr,
     "ActuatorExtend", nullptr, F_Changed, PRM_ACCESS_ALWAYS, 1, nullptr},
    {PUN_KEY_RETRACT, &PRM_StorageBbram, PRM_TYPE_STRING, 32, PUN_MOTOR_COUNT, F_EmptyName, nullptr, nullptr,
     "ActuatorRetract", nullptr, F_Changed, PRM_ACCESS_ALWAYS, 1, nullptr},
    {0},
};

const PRM_ParamDef F_GroupParams[] = {
    {PUN_KEY_NAME, &PRM_StorageBbram, PRM_TYPE_STRING, PUN_NAME_LENGTH + 1, PUN_GROUP_COUNT, F_EmptyName, nullptr,
     nullptr, "Name", nullptr, F_Changed, PRM_ACCESS_ALWAYS, 1, nullptr},
    {PUN_KEY_MOTORS, &PRM_StorageBbram, PRM_TYPE_U16, 1, PUN_GROUP_COUNT, &F_ZeroU16, nullptr, nullptr, "Motors",
     nullptr, F_Changed, PRM_ACCESS_ALWAYS, 1, nullptr},
    {PUN_KEY_POSITIONS, &PRM_StorageBbram, PRM_TYPE_U16, 1, PUN_GROUP_COUNT, &F_ZeroU16, nullptr, nullptr,
     "Positions", nullptr, F_Changed, PRM_ACCESS_ALWAYS, 1, nullptr},
    {PUN_KEY_OFFSET, &PRM_StorageBbram, PRM_TYPE_S32, 1, PUN_GROUP_COUNT, &F_ZeroS32, nullptr, nullptr, "Offset",
     "microns", F_Changed, PRM_ACCESS_ALWAYS, 1, nullptr},
    {0},
};

// What each motor's actuator parameters last held when accepted: a refused
// name is put back.
char F_Accepted[2][PUN_MOTOR_COUNT][32];

// Only a refused actuator name gives a non-zero result. copy is the zero-based motor or group, so
// the retract name of motor 3 is kept in F_Accepted[1][2].
u16 F_Changed(u16 key, const void* value, u16, u16 copy, u16, u32) {
    if (key == PUN_KEY_EXTEND || key == PUN_KEY_RETRACT) {
        if (copy >= PUN_MOTOR_COUNT) return 0;
        const int which = key == PUN_KEY_EXTEND ? 0 : 1;
        const char* label = which == 0 ? "ActuatorExtend" : "ActuatorRetract";
        const char* name = static_cast<const char*>(value);
        // A null or empty name skips the check and is accepted, which is how a motor's actuator is
        // cleared.
        if (name != nullptr && name[0] != '\0' && PUN_ActuatorNameValid(name) == 0) {
            // Only the punch's own actuator outputs may be driven from here:
            // any other point would be switched by every punch request.
            // Shown on the monitor whoever asked: the change did not happen.
            MON_Printf("Refused I/O name \"%s\" for '%s': only punch actuator outputs are accepted; \"%s\" is kept\n",
                       name, label, F_Accepted[which][copy]);
            PRM_KeyElementWriteNoCheck(key, copy, 0, F_Accepted[which][copy], sizeof F_Accepted[which][copy]);
            return PUN_ERR_NOT_ACTUATOR;
        }
        // Reached only by accepted names, so the row never takes a refused one. A null value is
        // remembered as an empty string.
        std::snprintf(F_Accepted[which][copy], sizeof F_Accepted[which][copy], "%s", name != nullptr ? name : "");
        // A failed lookup only warns. The name has passed the check and stays stored, so the
        // answer is still 0.
        if (PUNCORE_ActuatorLookup(copy, key) != 0)
            VBS_Printf(PUN_VBS_SERVICE, "Invalid IO name specified for '%s'. Actuation is disabled\n", label);
        return 0;
    }
    if (key == PUN_KEY_NAME || key == PUN_KEY_MOTORS || key == PUN_KEY_POSITIONS || key == PUN_KEY_OFFSET) {
        if (copy < PUN_GROUP_COUNT) PUNCORE_GroupLoad(copy);
        return 0;
    }
    // A parameter added to either table needs its own branch above, or its changes end here with a
    // warning and no effect.
    VBS_Printf(PUN_VBS_SERVICE, "Warning: invalid parameter key %u specified", static_cast<u32>(key));
    return 0;
}

void F_Nofail(STATUS status, const char* what) {
    if (status != NU_SUCCESS) ERR_FatalError(status, 0, "ERR_NUC_NOFAIL()", what, 0);
}

}  // namespace

// Remembers the stored actuator names as accepted (the task re-checks them).
void PUNINIT_AcceptedLoad(void) {
    for (u16 m = 0; m < PUN_MOTOR_COUNT; ++m) {
        PRM_KeyRead(PUN_KEY_EXTEND, m, 0, F_Accepted[0][m]);
        PRM_KeyRead(PUN_KEY_RETRACT, m, 0, F_Accepted[1][m]);
        // Only the remembered copy is blanked; the stored parameter is not written here. A later
        // refusal then puts back an empty name rather than one that fails the same check.
        if (PUN_ActuatorNameValid(F_Accepted[0][m]) == 0) F_Accepted[0][m][0] = '\0';
        if (PUN_ActuatorNameValid(F_Accepted[1][m]) == 0) F_Accepted[1][m][0] = '\0';
    }
}

void PUN_Initialize(void) {
    ERR_NOFAIL(PRD_SubsystemInfoRegister(&F_Info), "PUNINIT");
    ERR_NOFAIL(ERR_ErrorListAdd(PUN_SUBSYSTEM_ID, "PUN", F_Errors), "PUNINIT");
    // The numbers 22 and 64 are used again in the PRM_TableReadersSet calls below and must stay
    // the same in both places.
    ERR_NOFAIL(PRM_RegisterTable(22, "punch", F_PunchParams), "PUNINIT");
    ERR_NOFAIL(PRM_RegisterTable(64, "punchgroup", F_GroupParams), "PUNINIT");
    // A punch request switches its motors' actuators by name and moves its
    // group's motors to its positions and offset, reloaded as they change:
    // not under whoever holds the plate.
    ERR_NOFAIL(PRM_TableReadersSet(22, PRD_HOLD_PLATE), "PUNINIT");
    ERR_NOFAIL(PRM_TableReadersSet(64, PRD_HOLD_PLATE), "PUNINIT");
    // Cleared before the tasks and the timer exist, since clearing later could wipe what they had
    // already set.
    std::memset(PUN_Motors, 0, sizeof PUN_Motors);
    std::memset(&PUN_Sys, 0, sizeof PUN_Sys);
    std::memset(PUN_Groups, 0, sizeof PUN_Groups);

    // Created ahead of the punch task, which starts at once. The monitor commands hold back 20
    // places of this queue's room, so weigh a new size against that reserve.
    F_Nofail(MSG_QueueCreate("PUNQUEUE", 50, &PUN_Queue), "PUNINIT");
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, F_STACK_SIZE, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        ERR_FatalError(NU_NO_MEMORY, 0, "ERR_NUC_NOFAIL()", "PUNINIT", 0);
    F_Nofail(NU_Create_Task(&F_Task, "PUNTASK ", PUNCORE_Task, 0, nullptr, stack, F_STACK_SIZE, 100, 0, NU_PREEMPT,
                            NU_START),
             "PUNINIT");
    F_Nofail(NU_Create_Event_Group(&PUN_Events, "PUNEVNT"), "PUNINIT");
    // Reset so that the null test below judges this allocation and not the first task's stack.
    stack = nullptr;
    if (UTL_BufferFalloc(&stack, F_STACK_SIZE, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        ERR_FatalError(NU_NO_MEMORY, 0, "ERR_NUC_NOFAIL()", "PUNINIT", 0);
    // Created with NU_NO_START, so it stays suspended until something resumes it.
    F_Nofail(NU_Create_Task(&PUN_EventTask, "PUNEVTSK", PUNCORE_EventTask, 0, nullptr, stack, F_STACK_SIZE, 100, 0,
                            NU_PREEMPT, NU_NO_START),
             "PUNINIT");
    // First expiry after two ticks, then every two ticks, running from creation.
    F_Nofail(NU_Create_Timer(&PUN_Timer, "PUNTMR", PUNCORE_TimerExpire, 1, 2, 2, NU_ENABLE_TIMER), "PUNINIT");

    u16 reference = 0;
    const u16 found = IOS_GroupFind("AI_MorvenVREF_A", &reference, 0);
    // A failed lookup is printed and start-up goes on, unlike the kernel calls above, which are
    // fatal.
    if (found != 0) ERR_ErrorPrint(found);
    PUNMOP_Register();
    PUN_Sys.state = PUN_STATE_UNINITIALIZED;
}
