// Public interface of the media handler (MDH, subsystem 72): seven processors
// (tasks with a command queue each) that run a device's command, mostly as a
// table-driven step sequence with suspends and recovery, actuate-and-wait and
// stepper steps, and the product API the media scheduler and the product
// layer call.
#pragma once
#include "Core/MSG/MSG.h"
#include "Board/IOS/IOS.h"
#include "Machine/SMC/SMC.h"
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"
#include "Job/MDS/MDS.h"

#ifndef SMC_SUBSYSTEM_ID
// The stepper-motor service's calls the stepper steps make (its own header
// declares them once it is built).
typedef void (*SMC_Callback)(MSG_Message* reply, UNSIGNED tag);
u16 SMC_MotorIdGet(const char* name, u16* motor);
const char* SMC_MotorNameGet(const u16* motor);
u16 SMC_MotorMoveReal(const u16* motor, double velocity, double acceleration, double position, UNSIGNED tag,
                      SMC_Callback callback);
u16 SMC_MotorJogReal(const u16* motor, double velocity, double acceleration, double distance, UNSIGNED tag,
                     SMC_Callback callback);
u16 SMC_MotorHomeReal(const u16* motor, double velocity, UNSIGNED tag, SMC_Callback callback);
u16 SMC_MotorFollowReal(const u16* motor, double max_velocity, u16 last_valid, u8 direction, UNSIGNED tag,
                        SMC_Callback callback);
u16 SMC_MotorStart(const u16* motor, u8 start_current, u8 end_current, u32 timeout_ms, UNSIGNED tag,
                   SMC_Callback callback);
u16 SMC_MotorStop(const u16* motor, UNSIGNED tag, SMC_Callback callback);
u16 SMC_MotorStopNow(const u16* motor, UNSIGNED tag, SMC_Callback callback);
u16 SMC_MotorCurrentSet(const u16* motor, u8 level);
u16 SMC_MotorUnreserve(const u16* motor);
u16 SMC_TrajectoryReset(const u16* motor, u8 zero);
u16 SMC_MotorMicrostepSet(const u16* motor, u8 microsteps);
u16 SMC_MotorStepsPerUnitSet(const u16* motor, double steps_per_unit);
u16 SMC_MotorGainSet(const u16* motor, u32 gain);
u16 SMC_MotorPositionSet(const u16* motor, s32 position);
u16 SMC_MotorPositionSetReal(const u16* motor, double position);
u16 SMC_MotorPositionGet(const u16* motor, s32* position);
u16 SMC_MotorPositionGetReal(const u16* motor, double* position);
u16 SMC_MotorStatusGet(const u16* motor, u32* status);
#endif

#define MDH_SUBSYSTEM_ID 72
#define MDH_PROCESSORS 7
#define MDH_WHOLE 7

// Processor indexes.
#define MDH_CASSETTE 0
#define MDH_PICKER 1
#define MDH_FETCHER 2
#define MDH_LOADTABLE 3
#define MDH_ENGINE 4
#define MDH_UNLOADTABLE 5
#define MDH_EJECTOR 6

// ---- Flags of a processor ------------------------------------------------------------
#define MDHFRDEF_TASK_INITIALIZED 0x1u
#define MDHFRDEF_TASK_SIMULATED 0x2u
#define MDHFRDEF_TASK_SINGLE_STEP 0x4u
#define MDHFRDEF_TASK_FORCED_FAIL 0x8u
#define MDHFRDEF_TASK_RELEASED 0x10u
#define MDHFRDEF_TASK_CANCELLED 0x20u
#define MDHFRDEF_TASK_ABORTED 0x40u
#define MDHFRDEF_TASK_ABORTED_RELEASE_ERROR 0x80u
#define MDHFRDEF_TASK_NO_MEDIA 0x200u
#define MDHFRDEF_TASK_IGNORE_ABORT_FAULTS 0x400u

// Processor states.
#define MDH_STATE_IDLE 0
#define MDH_STATE_RUNNING 1
#define MDH_STATE_STEP_WAIT 2
#define MDH_STATE_SUSPENDED 3

// Framework command codes.
#define MDHFRDEF_MSG_SUSPEND_BUTTON 7201
#define MDHFRDEF_MSG_STEP 7202
#define MDHFRDEF_MSG_MEDIA_RELEASE 7203
#define MDH_CMD_RELEASE 7671

// Suspend buttons.
#define MDH_BUTTON_RESUME 1u
#define MDH_BUTTON_CANCEL 2u
#define MDH_BUTTON_EJECT 4u
#define MDH_BUTTON_RELEASE 8u
#define MDH_BUTTON_MEDIA_REMOVED 16u

// Control message ids.
#define MDH_CTL_LOAD_STARTED 5306
#define MDH_CTL_LOADED_ON_DRUM 5307
#define MDH_CTL_UNLOADED_OFF_DRUM 5308
#define MDH_CTL_DONE 5310
#define MDH_CTL_CANCELLED 5311
#define MDH_CTL_ABORTED 5312
#define MDH_CTL_RELEASED 5313
#define MDH_CTL_SUSPENDED 5314
#define MDH_CTL_SUSPEND_CLEARED 5315
#define MDH_CTL_WAIT_FOR_TASK 5318
#define MDH_CTL_ARGUMENT_UPDATE 5338

// Error codes of the "MDH" list.
#define MDH_ERR_NO_CODE 40201
#define MDH_ERR_BAD_BUTTON 40202
#define MDH_ERR_UNKNOWN_COMMAND 40203
#define MDH_ERR_BUSY 40206
#define MDH_ERR_NOT_RUNNING 40207
#define MDH_ERR_SUSPENDED 40208
#define MDH_ERR_NOT_SUSPENDED 40209
#define MDH_ERR_EJECTED 40211
#define MDH_ERR_CANCELLED 40212
#define MDH_ERR_RELEASED 40213
#define MDH_ERR_FORCED 40214
#define MDH_ERR_CYCLETEST 40216
#define MDH_ERR_UNSUPPORTED 40227
#define MDH_ERR_ABORTED 40228
#define MDH_ERR_ZERO_TIMEOUT 40230
#define MDH_ERR_STOP_NO_WAIT 40231
#define MDH_ERR_STEPPER_PARAM 40237
#define MDH_ERR_NO_STEPPER_CMD 40238
#define MDH_ERR_PARAM_COUNT 40239
#define MDH_ERR_FATAL 40240
#define MDH_ERR_MEDIA_ON_DRUM 40242
#define MDH_ERR_SENSOR_SEARCH 40243
#define MDH_ERR_SENSOR_DISABLED 40244
#define MDH_ERR_NO_CANCEL 40245
#define MDH_ERR_RETRY_TARGET 40254
#define MDH_ERR_BAD_ARGUMENT 40257
#define MDH_ERR_STEP_NOT_FOUND 40258
#define MDH_ERR_STOP_SENSOR_BASE 40259
#define MDH_ERR_HOME_SENSOR_BASE 40267
#define MDH_ERR_AWAY_SENSOR_BASE 40275
#define MDH_ERR_NO_RESPONSE_BASE 40283
#define MDH_ERR_ENGINE_BUSY 40692

// ---- Step sequences -------------------------------------------------------------------
typedef u8 (*MDH_StepRoutine)(void);
// A branch target is a row index of the same table; MDH_NEXT (-1) means the
// next row on TRUE and the same row again on FALSE.
#define MDH_NEXT (-1)
struct MDH_SequenceStep {
    const char* name;
    MDH_StepRoutine routine = nullptr;  // null: the table's End row (success)
    s16 next_true = MDH_NEXT;
    s16 next_false = MDH_NEXT;
    u32 type = 0;  // 0 branch, 1 suspend at once, 2..6 (type-1) silent retries
};

// ---- Device table ---------------------------------------------------------------------
typedef void (*MDH_TaskEntry)(UNSIGNED index, VOID* unused);
typedef u8 (*MDH_CommandHandler)(MSG_Message* message);
typedef u8 (*MDH_SuspendCheck)(void);
typedef u8 (*MDH_SuspendNotify)(u8 starting);
struct MDH_DeviceEntry {
    u16 index;
    char short_name[8];
    char long_name[20];
    u32 stack_size;
    char queue_name[9];  // 8 characters and a terminator
    char suspend_name[9];
    char state_name[9];
    u32 queue_words;
    MDH_TaskEntry task_entry;
    MDH_CommandHandler command_handler;
    MDH_SuspendCheck suspend_check;
    MDH_SuspendNotify suspend_notify;
};

// Completion routine of a requester: (message, user argument); it owns the
// message.
typedef void (*MDH_Callback)(MSG_Message* message, UNSIGNED user_argument);

struct MDH_ProcessorRecord {
    NU_TASK task;
    NU_QUEUE queue;
    NU_SEMAPHORE suspend_sema;
    NU_SEMAPHORE state_sema;
    u32 state;
    u32 flags;
    u32 countdown;
    char forced_fail[80];
    const MDH_SequenceStep* next_sequence;
    const MDH_SequenceStep* eject_sequence;
    const MDH_SequenceStep* release_sequence;
    const MDH_SequenceStep* media_removed_sequence;
    const MDH_SequenceStep* cancel_sequence;
    const MDH_SequenceStep* pending_sequence;
    u16 fault;
    u32 buttons;
    u16 wait_for_task;
    UNSIGNED user_argument;
    MDS_MediaArguments* media_arguments;
    MDH_Callback callback;
    UNSIGNED saved_user_argument;
    MDH_Callback saved_callback;
    MDS_MediaArguments* saved_media_arguments;
    u16 saved_fault;
    u32 saved_buttons;
    u16 abort_fault;
    u8 user_abort;
    u16 latched_fault;
    // The latched fault a suspend found, kept for the device's suspend check
    // (the suspend takes the latched fault over before it asks the check).
    u16 suspend_latched_fault;
    u32 abort_group;
    u8 monitor_suspend_id;
};

extern MDH_ProcessorRecord MDH_Processors[MDH_PROCESSORS];
extern const MDH_DeviceEntry* MDH_Devices;  // the device table in use
extern u8 MDH_ProcessorCount;
extern u8 MDH_Simulation;  // whole-handler simulation switch
extern u8 MDH_CycleTest;
struct MDH_AbortFaultWords {
    u16 system;
    u16 secondary;
    u16 user;
};
extern MDH_AbortFaultWords MDH_AbortFaults;

// ---- Start-up --------------------------------------------------------------------------
void MDH_Initialize(void);
// The product's seven-row device table.
extern const MDH_DeviceEntry MDH_DeviceTable[MDH_PROCESSORS];
// Creates the processors of a device table (count rows) with their queues,
// tasks and semaphores; MDH_Initialize does it with the product's table.
void MDHINIT_ProcessorsCreate(const MDH_DeviceEntry* table, u8 count);
// A device table MDH_Initialize uses instead of the product's (test rigs);
// null: the product's table.
extern const MDH_DeviceEntry* MDHINIT_StartTable;
extern u8 MDHINIT_StartCount;
extern const ERR_ErrorListEntry MDH_ErrorList[];

// ---- Sequence tables and their check ----------------------------------------------------
// Registered tables are checked by MDHCORE_TablesValidate at start-up.
void MDHCORE_TableRegister(const char* name, const MDH_SequenceStep* table);
// 0, or 40254 (a retry row with a FALSE target) / a parameterized 40258 (a
// target outside the table) for the first fault found; *row receives its row.
u16 MDHCORE_SequenceValidate(const MDH_SequenceStep* table, u16* row);
// Checks every registered table; reports each bad one. Returns the count.
u16 MDHCORE_TablesValidate(void);

// ---- Commands (framework) ------------------------------------------------------------
u16 MDHCORE_CommandSend(u16 processor, u16 code, UNSIGNED user_argument, MDH_Callback callback,
                        MDS_MediaArguments* arguments);
// The general form: `count` (type, value) pairs as the command's parameters.
u16 MDHCORE_CommandSendValist(u16 processor, u16 code, u16 count, MSG_ArgList pairs);
template <typename... A>
inline u16 MDHCORE_CommandSendArgs(u16 processor, u16 code, u16 count, A... pairs) {
    static_assert(sizeof...(A) % 2 == 0, "type/value pairs");
    const MSG_Word words[sizeof...(A) + 1] = {MSG_Word(pairs)...};
    return MDHCORE_CommandSendValist(processor, code, count, MSG_ArgList{words, sizeof...(A)});
}
u16 MDHCORE_ProcessorReadyCheck(u16 processor);
u16 MDHCORE_TaskCancel(u16 processor);
u8 MDHCORE_TaskCancelledCheck(u16 processor);
u8 MDHCORE_ProcessorStateChange(u16 processor, u32 state);
u8 MDHCORE_ProcessorIdleCheck(u16 processor);
u8 MDHCORE_SuspendedCheck(u16 processor);
u8 MDHCORE_AllProcessorsIdleCheck(void);
u8 MDHCORE_FlagCheck(u16 processor, u32 mask);
void MDHCORE_FlagSet(u16 processor, u32 mask, u8 on);
void MDHCORE_FaultSet(u16 processor, u16 code, u32 buttons);
void MDHCORE_FaultGet(u16 processor, u16* code, u32* buttons);
void MDHCORE_CommandContextClear(u16 processor);
u16 MDHCORE_JobIdGet(u16 processor);
u8 MDHCORE_MediaOnDrumUpdate(u16 processor, u16 new_state, u16 old_state);
// The one listener told each time the drum is marked empty, by whatever road
// (an unload, `engine release`, `loaded force none`): it runs in the task
// that marked it and may only post.
typedef void (*MDH_DrumEmptiedListener)(void);
void MDH_DrumEmptiedListenerSet(MDH_DrumEmptiedListener listener);
u16 MDHCORE_CycleTestEnable(void);
u16 MDHCORE_CycleTestDisable(void);
u8 MDHCORE_CountdownStart(u16 processor, u32 ticks);
u8 MDHCORE_CountdownExpiredCheck(u16 processor);
u8 MDHCORE_ControlMessageSend(u16 processor, u16 id);
void MDHCORE_RecoverySet(u16 processor, const MDH_SequenceStep* eject, const MDH_SequenceStep* release,
                         const MDH_SequenceStep* media_removed, const MDH_SequenceStep* cancel);
void MDHCORE_ProcessorTask(UNSIGNED index, VOID* unused);
void MDHCORE_MasterTimerExpiry(UNSIGNED id);
// Reads the user argument, callback and media arguments of a command; a
// failing argument check becomes the fault (FALSE).
u8 MDHCORE_MessageArgumentsGet(u16 processor, MSG_Message* message);

// ---- Aborts ----------------------------------------------------------------------------
void MDHCORE_AbortCallback(u32 type, u16 code);
u8 MDHCORE_AbortCheck(u16 processor);
u8 MDHCORE_AbortCheckFor(u16 processor, u16 target);
u8 MDHCORE_TerminatedCheck(u16 processor);

// ---- Sequences and suspends -------------------------------------------------------------
u8 MDHCORE_CommandSequence(u16 processor, const MDH_SequenceStep* table);
u8 MDHCORE_ForcedFailCheck(u16 processor);
u16 MDHCORE_SuspendResume(u16 processor);
u16 MDHCORE_SuspendCancel(u16 processor);
u16 MDHCORE_SuspendEject(u16 processor);
u16 MDHCORE_SuspendRelease(u16 processor);
u16 MDHCORE_SuspendMediaRemoved(u16 processor);
void MDHCORE_PendingSequenceSet(u16 processor, const MDH_SequenceStep* table);
// A simulated step: prints its whole simulation text (debug level) and
// answers TRUE; FALSE when the processor and the whole handler are not
// simulated.
u8 MDHCORE_SimulatedStep(u16 processor, const char* text);
u8 MDHCORE_SimulatedCheck(u16 processor);
// Name of the row the processor's sequence reported last.
const char* MDHCORE_CurrentStepGet(u16 processor);

// ---- Actuate-and-wait ---------------------------------------------------------------------
#define MDH_ACTUATION_ENTRIES 6
typedef u16 (*MDH_Converter)(u32 raw, double* value);
struct MDH_ActuationFaults {
    u16 arrive;
    u16 leave;
    u16 analog;
};
struct MDH_Actuation {
    IOS_PointHandle* on[MDH_ACTUATION_ENTRIES];
    IOS_PointHandle* off[MDH_ACTUATION_ENTRIES];
    IOS_PointHandle* arrive[MDH_ACTUATION_ENTRIES];
    IOS_PointHandle* leave[MDH_ACTUATION_ENTRIES];
    const char* arrive_word;
    const char* leave_word;
    const u16* analog;
    u32 threshold;
    MDH_Converter converter;
    u8 direction;
    u32 timeout;
    u32 post_delay;
    u32 settle_delay;
    MDH_ActuationFaults faults[MDH_ACTUATION_ENTRIES];
    u32 statistic;
    NU_EVENT_GROUP events;
};
u8 MDHCORE_ActuateAndWait(MDH_Actuation* record, u16 processor, u16 count);
u16 MDHCORE_ActuationClear(MDH_Actuation* record);
// Creates the record's event group (once, at start-up) and clears it.
void MDHCORE_ActuationCreate(MDH_Actuation* record, const char* name);

// ---- Stepper steps ---------------------------------------------------------------------
struct MDH_StepperMove {
    u16 motor;
    double acceleration;
    double velocity;
    double position;
    double distance;
    double home_velocity;
    u16 follow_points;
    u8 follow_direction;
    u8 start_current;
    u8 end_current;
    u32 move_timeout;
    u32 watch_delay;
    IOS_PointHandle* stop_sensor;
    // Multi-sensor moves only.
    IOS_PointHandle* sensors[8];
    u8 stop_masks[4];
    u8 wait;
    volatile u8 accepted;
    volatile u8 complete;
    volatile u8 moving;
    volatile u8 stop_requested;
    u32 phase;
    volatile u16 error;
    const char* mechanism;
    u16 processor;
};
u8 MDHCORE_StepperActuate(MDH_StepperMove* move);
u8 MDHCORE_StepperActuateMulti(MDH_StepperMove* move);
u8 MDHCORE_StepperStop(MDH_StepperMove* move);
u8 MDHCORE_StepperWait(MDH_StepperMove* move);
u8 MDHCORE_StepperPoll(MDH_StepperMove* move, u8* done);
void MDHCORE_StepperCallback(MSG_Message* message, UNSIGNED move);
void MDHCORE_StepperMultiCallback(MSG_Message* message, UNSIGNED move);
// The processor fault an error of the stepper service becomes.
u16 MDHCORE_StepperErrorMap(u16 processor, u16 code);

// Drum geometry (integer arithmetic).
u32 MDHUTIL_CalculatePositionFromOffset(u32 base, u32 offset);
u32 MDHUTIL_CalculateLengthFromPositionDelta(u32 delta);
u32 MDHUTIL_CalculateMicronsPerTick(void);

// ---- Action arrays -----------------------------------------------------------------------
// One processor command of a media request: the routine sends it with the
// scheduler's user argument, callback and media arguments (0 = accepted).
typedef u16 (*MDH_CommandSendRoutine)(UNSIGNED user_argument, MDH_Callback callback, MDS_MediaArguments* arguments);
struct MDH_ActionItem {
    MDH_CommandSendRoutine send;  // null ends an array
    u8 processor;
};
// The init, load and unload arrays that fit a request.
u16 MDH_ActionArraysGet(MDS_MediaArguments* arguments, const MDH_ActionItem** init, const MDH_ActionItem** load,
                        const MDH_ActionItem** unload, u8* supported);
// TRUE when every processor of the init array for these arguments has
// completed its initialisation.
u8 MDHCORE_InitializedCheck(MDS_MediaArguments arguments);
u8 MDH_InitializedCheck(MDS_MediaArguments* arguments);

// ---- Product API -------------------------------------------------------------------------
// Machine-idle test used before unlocking doors: always 1.
u8 MDH_ReturnTrue(void);
u8 MDH_ReturnFalse(void);
// device 0..6 one processor (cassette, picker, fetcher, load table, engine,
// unload table, ejector); 7 or nullptr the whole media handler; else 255.
u8 MDH_SimulationSet(u16* device, u8 simulate);
u8 MDH_SimulationGet(u16* device, u8* simulate);
// True while the engine's media state says a plate is partly loaded on the drum.
u8 MDH_MediaLoadingOnDrumCheck(void);
u8 MDH_MediaOnDrumCheck(void);
// True while a media-handler processor runs a sequence (a mechanism may move).
u8 MDH_MediaIsMoving(void);
u16 MDH_ProcessorCountGet(u8* count);
u16 MDH_MediaRelease(u16 processor, UNSIGNED user_argument, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDH_SuspendResume(u16 processor);
u16 MDH_SuspendCancel(u16 processor);
u16 MDH_SuspendRelease(u16 processor);
u16 MDH_SuspendMediaRemoved(u16 processor);
u16 MDH_TaskCancel(u16 processor);
u8 MDH_ProcessorIdleCheck(u16 processor);
u8 MDH_ProcessorsIdleCheck(void);
u16 MDH_MediaOnDrumSet(u16 kind);
u16 MDH_TECDrumPositionGet(MDS_MediaArguments* arguments, u32* position);
