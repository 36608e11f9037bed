// Private interface shared by the files of the product support layer.
#pragma once
#include "Core/MOP/MOP.h"
#include "Prd/PRD.h"
#include "Core/STA/STA.h"

// ---- Error lists (PRDERR) -----------------------------------------------------
struct ERR_ErrorListEntry;
extern const ERR_ErrorListEntry PRD_ErrorList[];
extern const ERR_ErrorListEntry PRD_ErrorList1[];

// ---- Registry (PRDAPI) ----------------------------------------------------------
// Clears both machine strings.
void PRDAPI_MachineStringsClear(void);
// The machine string buffers themselves (PRD_MACHINE_STRING_SIZE bytes).
char* PRDAPI_SerialBuffer(void);
char* PRDAPI_CustomerBuffer(void);

// ---- Product state (PRDCTPAPI) ------------------------------------------------------
// Options as read once at start-up, in the order the initialisation caches them.
struct PRD_OptionCache {
    u8 large_drum;
    u8 edge_detect;
    u8 autoloader;
    u8 mcu;
    u8 scu;
    u8 front_scu;
    u8 chiller;
    u8 zstage;
    u8 new_safety_loop;
    u8 dm_picker;
    u8 punch;
};
extern PRD_OptionCache PRD_Cached;

// Running option words, read from 1103 and 1115 by the initialisation.
void PRDCTP_RunningWordsSet(u32 word1, u32 word2);
// Fills PRD_Cached from PRD_OptionGet; answers the first failing read (the
// bytes read before it stay set).
u16 PRDCTP_OptionCacheLoad(void);
// The running simulation mask (stored | PRD_SIM_ALL).
void PRDCTP_SimulationMaskSet(PRD_SimulationMask mask);
// Copies of 1104 (flyoff latch) and 1113 (drum speed safety).
extern u8 PRD_FlyoffLatched;
extern u16 PRD_DrumSpeedSafety;
// Option rows of the monitor commands.
struct PRD_OptionRow {
    PRD_OptionId id;
    const char* words;       // command words, e.g. "debris udrcb"
    const char* show_name;   // name printed by the show line
    const char* set_name;    // name printed by enable and disable
    PRD_OptionId conflicts[2];  // options that refuse an enable (0 = none)
    u8 needs_autoloader;     // refused without option 274
    const char* needs_text;  // the refusal text when option 274 is off
    u8 immediate;            // applies to the running word at once
};

// ---- Parameter table (PRDCTPINIT) ------------------------------------------------------
u16 PRDCTP_ParamTableRegister(void);

// ---- Start task (PRDSTRT) ----------------------------------------------------------------
void PRDSTRT_TaskCreate(void);
// Start-table routines, in table order.
void PRD_StartSatelliteProbe(void);
void PRD_StartOutputsOn(void);
void PRD_StartSafetyApply(void);
void PRD_StartFinish(void);
// 1 once the last start routine has run.
u8 PRD_ProductStartedGet(void);
// 1 while task "PRDSTRT " exists.
u8 PRDSTRT_TaskExists(void);

// ---- Version manager (PRDVER) ---------------------------------------------------------------
void PRDVER_Initialize(void);
u16 PRDVER_EntryAdd(u32 version_class, u16 id, u32 key, const char* text);
u16 PRDVER_EntryGet(u32 version_class, u16 id, u32 key, char** text);
u16 PRDVER_TargetsRequire(u32 bits);
u16 PRDVER_TargetSet(u32 bits);
u16 PRDVER_MainVersionsRegister(void);
void PRDVER_ListPrint(void);
void PRDVER_OutputSet(u8 on);
u8 PRDVER_OutputGet(void);
// Initial targets the task waits for (0x003 plus the required ones).
u32 PRDVER_InitialTargetsGet(void);
// Class of the main component entries: TARN with a TARN board record, else ZUL.
u32 PRDVER_MainClassGet(void);
const char* PRDVER_ClassName(u32 version_class);
const char* PRDVER_KeyName(u32 key);
// The entry at a 0-based position of the list, its text copied (size bytes
// with the terminating zero); false past the end. Walkers go by position so
// that no pointer into the list is kept across a print.
bool PRDVER_EntryAt(u32 index, u32* version_class, u16* id, u32* key, char* text, u32 size);

// ---- Monitor command blocks -----------------------------------------------------------------
// Generic PRD block (PRDMOP) and product block (PRDCTPMOP).
void PRDMOP_Register(void);
void PRDCTPMOP_Register(void);
// The machine-supervision commands of the product block (PRDCTPMOPSAF).
void PRDCTPMOP_SafetyRegister(void);
// Registry indexes 1..count in the order of `list version version` with
// `d` (sort 'd'), `s` (sort 's') or no word (sort 0); count entries written.
u16 PRDMOP_SubsystemOrder(char sort, u16* indexes, u16 capacity);
// Sort key of a banner for the date order: year, month number, day.
void PRDMOP_DateKey(const char* banner, char* key, u32 size);

// ---- Abort table and fault records (PRDCTPABT) ----------------------------------------------
struct SST_StatusGroup;
#define PRD_ABORT_TABLE_SIZE 25
// Abort types (an interface between subsystems).
#define PRD_ABORT_SAFETY 0
#define PRD_ABORT_SECONDARY_SAFETY 1
#define PRD_ABORT_FLYOFF 2
#define PRD_ABORT_HEAD 3
#define PRD_ABORT_DRUM 4
#define PRD_ABORT_CARRIAGE 8
#define PRD_ABORT_ENGINE 12
#define PRD_ABORT_HEAD_COLLISION 18
#define PRD_ABORT_USER 19
#define PRD_ABORT_WORKSTATION 25
// Fault records, one per abort group, in this order.
#define PRD_GROUP_SAFETY 0
#define PRD_GROUP_SYSTEM 1
#define PRD_GROUP_SECONDARY_SAFETY 2
#define PRD_GROUP_DRUM 3
#define PRD_GROUP_CARRIAGE 4
#define PRD_GROUP_HEAD 5
#define PRD_GROUP_ENGINE 6
#define PRD_GROUP_COUNT 7
// Debounce windows in ticks.
#define PRD_DEBOUNCE_SAFETY 6
#define PRD_DEBOUNCE_SYSTEM 4
#define PRD_DEBOUNCE_OTHER 2
// Valid ranges of the analog inputs (raw converter counts).
#define PRD_PRESSURE_LOW 1968u
#define PRD_PRESSURE_HIGH 4092u
#define PRD_THERMISTOR_LOW 1108u
#define PRD_THERMISTOR_HIGH 3068u

struct PRD_FaultRecord {
    u16 code;           // current fault code or parameterized-error handle (0 none)
    u8 powered_only;    // report only while the machine is powered
    u8 cleared;         // the group became fault-free, not yet handled
    u8 reported;        // a fault was reported and its clearing not yet
    u16 last_reported;  // code last reported (or suppressed)
    const char* name;
};
u16 PRD_GroupStatusToFault(SST_StatusGroup* group, u16* code, u8* powered_only, const char* group_name);
void PRD_FaultRecordReport(PRD_FaultRecord* record, u8 powered);
void PRDCTPUTIL_SafetyStatusCallback(SST_StatusGroup* group);
void PRDCTPUTIL_SystemStatusCallback(SST_StatusGroup* group);
void PRDCTPUTIL_SecondarySafetyStatusCallback(SST_StatusGroup* group);
void PRDCTPUTIL_DrumStatusCallback(SST_StatusGroup* group);
void PRDCTPUTIL_CarriageStatusCallback(SST_StatusGroup* group);
void PRDCTPUTIL_HeadStatusCallback(SST_StatusGroup* group);
void PRDCTPUTIL_EngineStatusCallback(SST_StatusGroup* group);
// Registers the seven abort groups and their callbacks; the first failure.
u16 PRDCTP_AbortGroupsRegister(void);
u8 PRDCTP_AbortCountGet(void);
bool PRDCTP_AbortEntryGet(u8 index, const char** name, u32* type, PRD_AbortFunction* function);
void PRDCTP_AbortCodesGet(u16* user, u16* safety, u16* system);
PRD_FaultRecord* PRDCTP_FaultRecordGet(u32 index);
// Judges every abort group again (after a simulation switch changed): a group
// whose hardware is simulated raises and reports nothing.
void PRDCTP_AbortGroupsJudge(void);
void PRDCTP_AbortStatusSemaphoreSet(NU_SEMAPHORE* semaphore);
// One reporting pass of the abort-status task, and the task itself.
void PRDCTP_AbortStatusPass(void);
void PRDCTP_AbortStatusTask(UNSIGNED argc, VOID* argv);

// ---- Product I/O points (PRDCTPUTIL) ------------------------------------------------------------
// Looked up once by the initialisation; a point missing from the map reads 0
// and ignores writes.
enum PRD_IoPoint : u8 {
    PRD_IO_SAF_DRUM_BRAKE,
    PRD_IO_SY_BRAKE_POWER,
    PRD_IO_PS_FLYOFF,
    PRD_IO_SY_FANS_POWER,
    PRD_IO_SY_GC_FANS_POWER,
    PRD_IO_SAF_24V,
    PRD_IO_SAF_ABORT_SWITCH,
    PRD_IO_SAF_PANEL_AWAY_SIDE,
    PRD_IO_SAF_PANEL_REAR_HOOD,
    PRD_IO_SAF_LOCK_SOLENOID,
    PRD_IO_SAF_PANEL_HOME_SIDE,
    PRD_IO_SAF_PANEL_CENTER,
    PRD_IO_SAF_TABLE_CENTER,
    PRD_IO_SAF_PANEL_HOME_HEAD,
    PRD_IO_SAF_PANEL_AWAY_HEAD_BRIDGE,
    PRD_IO_SAF_PANEL_AWAY_HEAD,
    PRD_IO_SAF_PANEL_FRONT_HOOD,
    PRD_IO_SAF_PANEL_SS_BIN,
    PRD_IO_SAF_HOOD_LOCK,
    PRD_IO_SAF_SERVICE_OVERRIDE,
    PRD_IO_SAF_WRITE_LASER_SAFE_OK,
    PRD_IO_SAF_MECH_SAFE_OK,
    PRD_IO_GSAF_SS_BIN_REAR_DOOR,
    PRD_IO_GSAF_SS_BIN_COVER,
    PRD_IO_MSAF_ABORT_SWITCH,
    PRD_IO_MSAF_CASSETTE_DOOR,
    PRD_IO_MSAF_REAR_DOORS,
    PRD_IO_MSAF_SIDE_ACCESS_DOOR,
    PRD_IO_MSAF_ROOF_RIGHT,
    PRD_IO_MSAF_ROOF_LEFT,
    PRD_IO_MSAF_SERVICE_OVERRIDE,
    PRD_IO_MBSAF_MCU_BYPASS,
    PRD_IO_MSAF_MECH_SAFE_OK,
    PRD_IO_EH_WRITE_LASER_POWER,
    PRD_IO_WL_POWER,
    PRD_IO_DA_POWER,
    PRD_IO_DA_POWER_FEEDBACK,
    PRD_IO_PD_SENSOR_CLOSED,
    PRD_IO_PD_SENSOR_OPEN,
    PRD_IO_PD_CLOSE_DRIVE,
    PRD_IO_P_FLOW_SWITCH,
    PRD_IO_P_PUMP_ON_DRIVE,
    PRD_IO_SY_MAIN_POWER,
    PRD_IO_SY_MAIN_POWER_FEEDBACK,
    PRD_IO_MCU_MOTOR_RUN_DRIVE,
    PRD_IO_SSR_ROLLER_OPEN_DRIVE,
    PRD_IO_SSR_ROLLER_CLOSE_DRIVE,
    PRD_IO_SSR_ROLLER_OPEN,
    PRD_IO_SSR_ROLLER_CLOSED,
    PRD_IO_PL_MIRROR_IN,
    PRD_IO_PK_SLIDER_RETRACTED,
    PRD_IO_PK_PICKER_UP,
    PRD_IO_MCU_LOCK_CYLINDER1,
    PRD_IO_MBP_SENSOR_DETECTED,
    PRD_IO_COUNT
};
// Looks every point and analog group up.
void PRDCTP_IoLookup(void);
// Attaches both safety loops' inputs to event bit 1 of the power events.
void PRDCTP_SafetyLoopNotifyAttach(void* power_events);
u8 PRDCTP_InputRead(PRD_IoPoint point);
void PRDCTP_OutputWrite(PRD_IoPoint point, u8 on);
u8 PRDCTP_PointBypassed(PRD_IoPoint point);
u8 PRDCTP_PointFound(PRD_IoPoint point);
// Analog groups: frame, ball screw, chiller, system pressure, punch frame,
// punch screw. 0 when found, the lookup's status otherwise.
enum PRD_AnalogGroup : u8 {
    PRD_AI_ENGINE_TEMP,
    PRD_AI_BALL_SCREW_TEMP,
    PRD_AI_CHILLER_TEMP,
    PRD_AI_SYSTEM_PRESSURE,
    PRD_AI_PUNCH_EXTRUSION_TEMP,
    PRD_AI_PUNCH_LEAD_SCREW_TEMP,
    PRD_AI_COUNT
};
u16 PRDCTP_AnalogRead(PRD_AnalogGroup group, u32* raw);

// ---- Timers, flyoff, power and utility tasks (PRDCTPUTIL, PRDCTPCORE) -------------------------------
void PRDCTP_TimerSlotsCreate(void);
void PRDCTP_ObjectsCreate(void);
u16 PRDCTP_SingleGroupsRegister(void);
u8 PRDCTP_PowerSuppliesOnGet(void);
void PRDCTP_FlyoffInterrupt(void);
void PRDCTP_TachSimulatorInit(void);
u16 PRDCTP_TachSpeedGet(void);
void PRDCTP_TachSpeedSet(u16 rpm);
// Slot 1 expiry: the slipsheet roller's next step (timer context).
void PRDCTP_SlipsheetTimerStep(void);
// The MCU safety-loop lines of utility command 2702 (through `print`).
void PRDCTP_McuLoopLinesPrint(void (*print)(const char* format, const char* state));
// Utility task commands.
#define PRD_UTIL_MCU_OVERRIDE 2701
#define PRD_UTIL_MCU_LOOP_BROKEN 2702
// Test hooks: the flyoff HISR's work and one pass of power handling.
void PRDCTP_FlyoffHisrBody(void);
void PRDCTP_PowerEventHandle(void);
void PRDCTP_TimerSlotsSemaphoreSet(NU_SEMAPHORE* semaphore);
void PRDCTP_UtilityStart(NU_QUEUE* queue, NU_TASK* task, void* stack, u32 stack_size);

// ---- Statistics the product reports ------------------------------------------------------------
#define PRD_STAT_POWER_ON_TIME 13
#define PRD_STAT_OVERRIDE_ON 71
#define PRD_STAT_OVERRIDE_OFF 72
#define PRD_STAT_BYPASSED 600
#define PRD_STAT_UNBYPASSED 601
void* PRDCTP_PowerEventsGet(void);

// ---- Drum safety tables (PRDCTPCORE) ------------------------------------------------------------
// A row is an I/O point or a check routine; the drum is unsafe while the row's
// current value equals its fault value. A table ends at a row with code 0.
struct PRD_SafetyRow {
    const char* name;
    u8 (*check)(void);
    u8 fault_value;
    u16 code;
    u8 shown;
};
extern const PRD_SafetyRow PRD_DrumSpinTable[];
extern const PRD_SafetyRow PRD_DrumMoveTable[];
u8 PRD_SafetyRowValue(const PRD_SafetyRow* row);

// The state queries the door unlock asks (tests replace them; null restores
// the modules' own).
struct PRD_IdleQueries {
    u8 (*drum_spinning)(void);
    u8 (*carriage_moving)(void);
    u8 (*media_moving)(void);
    u8 (*job_active)(void);
};
void PRDCTP_IdleQueriesSet(const PRD_IdleQueries* queries);
