// Product start-up of the media handler: kernel objects, I/O points,
// monitor commands, parameter groups, option bytes, stepper motors, error
// lists, actuation records, statistics, blinking lights and the log label.
#include <cstdarg>

#include "Core/BOS/BOS.h"
#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/STA/STA.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"
#include "Prd/PRD.h"

// Brings the media handler up in one pass and holds the kernel objects, motor ids and actuation
// records its devices share. Kernel objects come first, then commands, I/O handles and parameter
// tables; the bay and exit semaphores start closed and are released only after the parameters are
// loaded. Options and stepper settings follow, then error lists, device tables and actuation
// records. Nearly every failure ends in a fatal error; a motor that refuses its settings is
// reported and passed over. The plate-width measuring task is created only when its hardware bit
// is set.
MDH_Actuation MDHCTP_Actuations[8];
u16 MDHCTP_RegLightsGroup = 0xFFFF;
u16 MDHCTP_StartLightGroup = 0xFFFF;
u16 MDHCTP_LogLabel = 0;
// Indexed in the order of the names in F_Steppers: 0 ZStage, 1 Fetcher, 2 LoadTable, 3
// UnloadTable, 4 Ejector, 5 Punch.
u16 MDHCTP_Motors[6];
NU_QUEUE MDHCTP_DrumQueue;
NU_QUEUE MDHCTP_PunchQueue;
NU_SEMAPHORE MDHCTP_CassSema;
NU_SEMAPHORE MDHCTP_FpSema;
NU_SEMAPHORE MDHCTP_PunchSema;
NU_EVENT_GROUP MDHCTP_PunchEvents;
// Created only when hardware bit 0x10000 is set at start-up, so code that uses it must depend on
// the same bit.
NU_SEMAPHORE MDHCTP_MeasureSema;

namespace {

// The kernel works on this control block for as long as the task exists, hence static storage.
NU_TASK F_PunchTask;
// Callers have no code for the case after a failure, so ERR_FatalError must not come back:
// returning from a noreturn function is undefined behaviour. The line number reported is the one
// of this helper, which leaves the text to tell callers apart.
[[noreturn]] void F_Fatal(s32 code, const char* text) { ERR_FatalError(code, 1, text, "MDHCTPinit", __LINE__); }
// Passes the kernel's own status on, where F_Sema drops it and reports code 0 with a text.
void F_Kernel(STATUS status) {
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
}
// The count is the number of obtains that succeed before the first release: 0 starts closed, 1
// admits one holder at a time. NU_FIFO wakes waiting tasks in order of arrival.
void F_Sema(NU_SEMAPHORE* s, const char* name, UNSIGNED count, const char* text) {
    if (NU_Create_Semaphore(s, name, count, NU_FIFO) != NU_SUCCESS) F_Fatal(0, text);
}

constexpr ERR_ErrorClass F7 = ERR_CLASS_FATAL;
// The device lists carry the codes the framework and the request checks
// raise; each device adds the rest of its own texts.
const ERR_ErrorListEntry F_UnloadErrors[] = {
    {40813, "Invalid exit number (exit #%u) selected", F7},
    {40814, "The processor is not ready to accept plates", ERR_CLASS_RECOVERABLE},
    {40815, "The processor is in a faulted state", ERR_CLASS_RECOVERABLE},
    {40816, "The processor is still busy with the previous plate, so is unable to accept another", ERR_CLASS_RECOVERABLE},
    {40820, "The unloadtable is tilted", ERR_CLASS_RECOVERABLE},
    {40822, "The rotate option is not available on this device", F7},
    {40828, "The unloadtable plate deflector is obstructing the backbone", F7},
    {40804, "Cannot move the unload table, it has not been initialized", F7},
    {40817, "Unload table tilt/untilt timeout: Failed to %s sensor. [%s]", ERR_CLASS_RECOVERABLE},
    {40818, "Unload table center cups rotate/unrotate timeout: Failed to %s sensor. [%s]", ERR_CLASS_RECOVERABLE},
    {40819, "Unload table cups vac on/off timeout: Failed to %s sensor. [%s]", ERR_CLASS_RECOVERABLE},
    {40821, "Cannot actuate the rotate mechanism at the current position", ERR_CLASS_RECOVERABLE},
    {40823, "The unloadtable plate deflector is not detected", F7},
    {40824, "Unlock panels from PC and open hood.\nRemove any media on the unload table.\nLock Panels.", ERR_CLASS_RECOVERABLE},
    {40826, "Unable to [un]tilt the unloadtable, the bridge cover is open.", F7},
    {40827, "Unload table did not arrive at the desired position", ERR_CLASS_RECOVERABLE},
    {40870, "Punch deflector up/down timeout: Failed to %s sensor. [%s]", ERR_CLASS_RECOVERABLE},
    {40872, "Punch cups vacuum timeout:  Failed to achieve vacuum threshold (%lu) within %lu ms (only reached %lu). [%s]", ERR_CLASS_RECOVERABLE},
    {40873, "Punch failed to front register plate", ERR_CLASS_RECOVERABLE},
    {40874, "Punch failed to side register plate", ERR_CLASS_RECOVERABLE},
    {40875, "Punch did not arrive at the desired position", ERR_CLASS_RECOVERABLE},
    {40877, "The punch mechanism is not properly in its down position", F7},
    {40878, "The punch mechanism is not properly in its forward position", F7},
    {40876, "The punch option is not available on this device", F7},
    {0, nullptr, 0},
};

// The rows must end with the entry of code 0 and null text, since no length is passed. The routine
// name becomes the text of the fatal error if the list is refused.
void F_List(u32 id, const char* name, const ERR_ErrorListEntry* rows, const char* routine) {
    if (ERR_ErrorListAdd(id, name, rows) != 0) F_Fatal(0, routine);
}

// The ids run in separate blocks (300 to 307, 345 to 354, 363 and 364, 700 to 706), and the table
// carries no length: the STA_TYPE_END row closes it and must stay last.
const STA_StatisticDef F_Statistics[] = {
    {300, STA_TYPE_TIME, "ms", "Leading edge clamp off", 0, nullptr, nullptr},
    {301, STA_TYPE_TIME, "ms", "Leading edge clamp on", 0, nullptr, nullptr},
    {302, STA_TYPE_TIME, "ms", "Trailing edge clamp off", 0, nullptr, nullptr},
    {303, STA_TYPE_TIME, "ms", "Trailing edge clamp on", 0, nullptr, nullptr},
    {304, STA_TYPE_TIME, "ms", "Trailing edge clamp lock", 0, nullptr, nullptr},
    {305, STA_TYPE_TIME, "ms", "Trailing edge clamp unlock", 0, nullptr, nullptr},
    {306, STA_TYPE_TIME, "ms", "Roller off drum", 0, nullptr, nullptr},
    {307, STA_TYPE_TIME, "ms", "Roller on drum", 0, nullptr, nullptr},
    {345, STA_TYPE_TIME, "ms", "Plate door open", 0, nullptr, nullptr},
    {346, STA_TYPE_TIME, "ms", "Plate door close", 0, nullptr, nullptr},
    {347, STA_TYPE_TIME, "ms", "Backbone horizontal unload", 0, nullptr, nullptr},
    {348, STA_TYPE_TIME, "ms", "Backbone tilted unload", 0, nullptr, nullptr},
    {349, STA_TYPE_TIME, "ms", "Backbone horizontal load", 0, nullptr, nullptr},
    {350, STA_TYPE_TIME, "ms", "Backbone tilted load", 0, nullptr, nullptr},
    {351, STA_TYPE_TIME, "ms", "Balancer home extend", 0, nullptr, nullptr},
    {352, STA_TYPE_TIME, "ms", "Balancer home retract", 0, nullptr, nullptr},
    {353, STA_TYPE_TIME, "ms", "Balancer away extend", 0, nullptr, nullptr},
    {354, STA_TYPE_TIME, "ms", "Balancer away retract", 0, nullptr, nullptr},
    {363, STA_TYPE_TIME, "ms", "PF bar up", 0, nullptr, nullptr},
    {364, STA_TYPE_TIME, "ms", "PF bar down", 0, nullptr, nullptr},
    {700, STA_TYPE_TIME, "ms", "Engine unload start to engine load end", 0, nullptr, nullptr},
    {701, STA_TYPE_TIME, "ms", "Engine load end to engine load end", 0, nullptr, nullptr},
    {702, STA_TYPE_TIME, "ms", "Engine load start to engine unload end", 0, nullptr, nullptr},
    {703, STA_TYPE_TIME, "ms", "Engine clear to engine load start", 0, nullptr, nullptr},
    {704, STA_TYPE_TIME, "ms", "Engine load end to engine unload start", 0, nullptr, nullptr},
    {705, STA_TYPE_TIME, "ms", "Unload table unload end to engine unload start", 0, nullptr, nullptr},
    {706, STA_TYPE_TIME, "ms", "Unload table unload end to unload table unload end", 0, nullptr, nullptr},
    {0, STA_TYPE_END, nullptr, nullptr, 0, nullptr, nullptr},
};

// Position is the link to MDHCTP_Actuations: name 0 belongs to record 0. A further record needs
// both arrays and the bound of the creating loop raised together.
const char* const F_ActuationNames[8] = {"CASSEVNT", "PCKREVNT", "FTPKEVNT", "FETCEVNT",
                                         "LOADEVNT", "ENGNEVNT", "UNLDEVNT", "EJCTEVNT"};

// Each option is read straight into its byte of MDHCTP_Opt through the pointer in its row, so a
// new option needs only a row. One failed read stops the start-up with the status that
// PRD_OptionGet gave.
void F_Options(void) {
    MDHCTP_Options& o = MDHCTP_Opt;
    const struct {
        u16 id;
        u8* byte;
    } rows[] = {{271, &o.o271},      {274, &o.autoloader}, {519, &o.mcu},       {520, &o.o520},
                {521, &o.o521},      {288, &o.largedrum},  {277, &o.o277},      {278, &o.dual_plate},
                {280, &o.rotator},   {524, &o.righttoleft}, {264, &o.nobutton}, {285, &o.processorinterface},
                {514, &o.zstage},    {530, &o.newsafetyloop}, {531, &o.dmpicker}, {265, &o.punch}};
    for (const auto& r : rows) {
        const u16 status = PRD_OptionGet(r.id, r.byte);
        if (status != 0) ERR_FatalError(status, 1, "PRD_OptionGet", "MDHCTPinit", __LINE__);
    }
}

// Works in two passes: all six ids are looked up first, and only then are settings written. A name
// that is not found is fatal, unlike a setting that is refused. The parameters must be loaded
// before this runs, as the settings come from MDHCTP_Mh.
void F_Steppers(void) {
    static const char* const names[6] = {"ZStage", "Fetcher", "LoadTable", "UnloadTable", "Ejector", "Punch"};
    const MDHCTP_Settings& m = MDHCTP_Mh;
    for (u16 i = 0; i < 6; ++i) {
        if (SMC_MotorIdGet(names[i], &MDHCTP_Motors[i]) != 0) F_Fatal(0, "Could not setup steppers on startup");
        SMC_MotorNameGet(&MDHCTP_Motors[i]);
    }
    for (u16 i = 0; i < 6; ++i) {
        // The ZStage has fields of its own and the other five share arrays that start at the
        // fetcher, so the index shifts by one: the fetcher (i = 1) reads gain[0] and the punch (i
        // = 5) reads gain[4].
        const s32 gain = i == 0 ? m.zstage_gain : m.gain[i - 1];
        const s32 spm = i == 0 ? m.zstage_spm : m.spm[i - 1];
        const u16 msr = i == 0 ? m.zstage_msr : m.msr[i - 1];
        // From here the first refusal skips the remaining settings of this motor, and its status
        // is the one reported.
        u16 status = SMC_MotorGainSet(&MDHCTP_Motors[i], static_cast<u32>(gain));
        // The stored value is in thousandths, and the punch is divided by a further 1000. A stored
        // 2000 gives 2.0 steps per unit for the fetcher and 0.002 for the punch.
        if (status == 0) status = SMC_MotorStepsPerUnitSet(&MDHCTP_Motors[i], spm * 0.001 / (i == 5 ? 1000.0 : 1.0));
        // The cast keeps the low byte only, so a setting has to lie within 0 to 255; 256 would
        // arrive as 0.
        if (status == 0) status = SMC_MotorMicrostepSet(&MDHCTP_Motors[i], static_cast<u8>(msr));
        // The unload table and the punch run alone on their boards; the others share
        // theirs. A motor the machine lacks has no board to set.
        if (status == 0) (void)SMC_DualStepperModeSet(&MDHCTP_Motors[i], i == 3 || i == 5 ? 1 : 0);
        // A motor of an option the machine lacks may refuse its settings:
        // reported, the start-up goes on.
        if (status != 0) MDHCTPUTIL_StepperNotApplied(names[i], status);
    }
}

}  // namespace

// Must run once, as it creates the same static kernel objects on each call. The order of the steps
// matters: later ones read the parameters that earlier ones load.
void MDHCTPINIT_Initialize(void) {
    // 1. Kernel objects.
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, 2048, NU_NO_SUSPEND, 0xAA) != 0) F_Fatal(0, "UTL_BufferFalloc");
    // The stack size must equal the size allocated above, or the task could run past its block.
    // The task has priority 100, no time slice, and is ready to run as soon as it is created.
    F_Kernel(NU_Create_Task(&F_PunchTask, "MDHPUNCH", MDHCTPUNLOADTB_PunchDebrisTask, 0, nullptr, stack, 2048, 100, 0,
                            NU_PREEMPT, NU_START));
    static const char* const bays[4] = {"MDHBay1", "MDHBay2", "MDHBay3", "MDHBay4"};
    // Created at count 0, so whoever asks for a bay waits until the release that follows the
    // loading of the parameters.
    for (u16 i = 0; i < 4; ++i) F_Sema(&MDHCTP_BaySema[i], bays[i], 0, "Could not create bay semphore");
    static const char* const books[4] = {"MDHBook1", "MDHBook2", "MDHBook3", "MDHBook4"};
    // These start at 1 and are free at once, unlike the bay semaphores.
    for (u16 i = 0; i < 4; ++i) F_Sema(&MDHCTP_BayBookSema[i], books[i], 1, "Could not create bay semphore");
    F_Sema(&MDHCTP_ExitSema, "MDHExit", 0, "Could not create exit semphore");
    F_Sema(&MDHCTP_CassSema, "MDHCass", 1, "Could not create cassette semphore");
    F_Sema(&MDHCTP_FpSema, "MDHFP", 1, "Could not create fetcherpicker semphore");
    F_Sema(&MDHCTP_PunchSema, "MDHPunch", 1, "Could not create punch debris semphore");
    // Bears the same name as the semaphore above; the two are distinct kernel objects, told apart
    // by their control blocks.
    if (NU_Create_Event_Group(&MDHCTP_PunchEvents, "MDHPunch") != NU_SUCCESS)
        F_Fatal(0, "Could not create punch debris event group");
    MDHCTPUTIL_TimersCreate();
    if (MSG_QueueCreate("MDHDRMQ", 8, &MDHCTP_DrumQueue) != NU_SUCCESS) F_Fatal(0, "NU_Create_Queue");
    if (MSG_QueueCreate("MDHPNCH", 8, &MDHCTP_PunchQueue) != NU_SUCCESS) F_Fatal(0, "NU_Create_Queue");
    // 2. Monitor commands; 3. I/O points.
    MDHCTPMOP_CommandsRegister();
    // Until this has run the point handles are all zero rather than marked invalid, so no point
    // may be used earlier.
    MDHCTPIO_Bind();
    // 4, 5. Parameter groups; the bay and exit settings open once loaded.
    u16 status = PRM_RegisterTable(MDHCTP_PRM_MH, "mh", MDHCTP_MhParams);
    if (status == 0) status = PRM_RegisterTable(MDHCTP_PRM_MHAUTO, "mhauto", MDHCTP_MhAutoParams);
    if (status != 0) ERR_FatalError(status, 1, "PRM_RegisterTable", "MDHCTPinit", __LINE__);
    if (PRM_RegisterTable(MDHCTP_PRM_BAY, "bay", MDHCTP_BayParams) != 0) F_Fatal(0, "Could not setup bay params on startup");
    if (PRM_RegisterTable(MDHCTP_PRM_EXIT, "exit", MDHCTP_ExitParams) != 0)
        F_Fatal(0, "Could not setup exit params on startup");
    if (PRM_RegisterTable(MDHCTP_PRM_MEDIA, "mhmedia", MDHCTP_MediaParams) != 0)
        F_Fatal(0, "Could not setup media params on startup");
    // Has to follow the registrations and precede F_Steppers and the plate-width test, which read
    // MDHCTP_Mh.
    status = MDHCTPUTIL_ParametersLoad();
    // The text matches that of the media table above; the code differs, 0 there and the status of
    // the load here.
    if (status != 0) F_Fatal(status, "Could not setup media params on startup");
    // Every request of a job reads its medium, bay and mechanisms' settings
    // again as it goes: not under whoever holds the plate.
    for (u16 table : {MDHCTP_PRM_MH, MDHCTP_PRM_MHAUTO, MDHCTP_PRM_BAY, MDHCTP_PRM_EXIT, MDHCTP_PRM_MEDIA})
        PRM_TableReadersSet(table, PRD_HOLD_PLATE);
    // Raises each count from 0 to 1: one waiting task gets its bay, and from then on the semaphore
    // admits one holder at a time.
    for (u16 i = 0; i < 4; ++i)
        if (NU_Release_Semaphore(&MDHCTP_BaySema[i]) != NU_SUCCESS) F_Fatal(0, "Could not properly setup bay semaphores");
    if (NU_Release_Semaphore(&MDHCTP_ExitSema) != NU_SUCCESS) F_Fatal(0, "Could not properly setup exit semaphore");
    // 6. Options; 7. steppers.
    F_Options();
    F_Steppers();
    // 8. Latches, balancer interrupts; 9. status groups, error lists, actuation records.
    MDHCTPSTAT_Initialize();
    F_List(73, "MDHBAY", MDHCTPCASSETTE_ErrorList, "MDHINIT_InitializeBayErrors");
    F_List(74, "MDHPICK", MDHCTPPICKER_ErrorList, "MDHINIT_InitializePickerErrors");
    F_List(128, "MDHFETCH", MDHCTPFETCHER_ErrorList, "MDHINIT_InitializeFetcherErrors");
    F_List(75, "MDHLTBL", MDHCTPLOADTB_ErrorList, "MDHINIT_InitializeLoadTableErrors");
    // The engine's errors are split over two lists with ids of their own, 76 and 77, registered
    // under one routine name.
    F_List(76, "MDHENG", MDHCTPENGINE_ErrorList, "MDHINIT_InitializeLoaderErrors");
    F_List(77, "MDHENG2", MDHCTPENGINE_ErrorList2, "MDHINIT_InitializeLoaderErrors");
    // This list carries the punch messages as well, so punch codes such as 40873 are registered
    // under MDHULTB.
    F_List(78, "MDHULTB", F_UnloadErrors, "MDHINIT_InitializeUnloadTableErrors");
    F_List(129, "MDHEJECT", MDHCTPEJECTOR_ErrorList, "MDHINIT_InitializeEjectorErrors");
    // The cassette has a fixed seven tables, 0 to 6, so an eighth needs this bound raised. The
    // picker loop below runs until its getter returns null and needs no bound.
    for (u16 i = 0; i <= 6; ++i) MDHCORE_TableRegister("Cassette", MDHCTPCASSETTE_TableGet(i));
    for (u16 i = 0; MDHCTPPICKER_TableGet(i) != nullptr; ++i) MDHCORE_TableRegister("Picker", MDHCTPPICKER_TableGet(i));
    MDHCTPENGINE_TablesRegister();
    MDHCTPLOADTB_TablesRegister();
    MDHCTPUNLOADTB_TablesRegister();
    MDHCTPLOADTB_SeqTablesRegister();
    MDHCTPFETCHER_TablesRegister();
    MDHCTPEJECTOR_TablesRegister();
    for (u16 i = 0; i < 8; ++i) MDHCORE_ActuationCreate(&MDHCTP_Actuations[i], F_ActuationNames[i]);
    // 10. Plate-width measurement timer.
    if ((MDHCTP_Mh.hardware_config & 0x10000u) != 0) {
        // Static because the task outlives this function. The block runs only if bit 0x10000,
        // newplatewidthmeasure in the hwconfig command, is set when start-up gets here.
        static NU_TASK measure_task;
        void* measure_stack = nullptr;
        // Comes before the task, which starts at once, so that the semaphore exists by then. At
        // count 0 the first obtain waits for a release.
        ERR_NUC_NOFAIL(NU_Create_Semaphore(&MDHCTP_MeasureSema, "MDHFM", 0, NU_FIFO), "MDHCTPinit");
        ERR_NOFAIL(UTL_BufferFalloc(&measure_stack, 2048, NU_NO_SUSPEND, 0xAA), "MDHCTPinit");
        ERR_NUC_NOFAIL(NU_Create_Task(&measure_task, "MDHFM", MDHCTPFETCHER_WidthMeasureTask, 0, nullptr, measure_stack,
                                      2048, 100, 0, NU_PREEMPT, NU_START),
                       "MDHCTPinit");
        // Last in the block, so the semaphore and the task exist before the timer does.
        MDHCTPUTIL_PlateMeasureTimerCreate();
    }
    // 11. Statistics, lights, label.
    status = STA_StatisticsRegister(F_Statistics);
    if (status != 0) ERR_FatalError(status, 1, "STA_StatisticsRegister", "MDHCTPinit", __LINE__);
    MDHCTPSTAT_LightsRegister();
    UTL_LogLabelRegister("MDH", &MDHCTP_LogLabel);
}
