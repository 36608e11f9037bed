// Public interface of the media handler's product half (MDHCTP): the
// devices' task entries and command handlers, start-up, settings and
// persisted machine state, timers, lights and the monitor commands.
#pragma once
#include <initializer_list>
#include "Machine/DRS/DRS.h"
#include "Core/MOP/MOP.h"
#include "Core/PRM/PRM.h"
#include "Core/UTL/UTL.h"
#include "Media/MDH/MDH.h"

// ---- Devices (one task entry, command handler and suspend check each) --------------------
#define MDHCTP_DEVICE(P)                                   \
    void P##_TaskEntry(UNSIGNED index, VOID* unused);  \
    u8 P##_CommandHandler(MSG_Message* message);       \
    u8 P##_SuspendCheck(void);
MDHCTP_DEVICE(MDHCTPCASSETTE)
MDHCTP_DEVICE(MDHCTPPICKER)
MDHCTP_DEVICE(MDHCTPFETCHER)
MDHCTP_DEVICE(MDHCTPLOADTB)
MDHCTP_DEVICE(MDHCTPENGINE)
MDHCTP_DEVICE(MDHCTPUNLOADTB)
MDHCTP_DEVICE(MDHCTPEJECTOR)
#undef MDHCTP_DEVICE

// The engine's cached trailing-edge-clamp drum position (millidegrees).
extern u32 MDHCTPENGINE_TECDrumPosition;
void MDHCTPENGINE_AutoLoadStatusGet(u32* status);
void MDHCTPENGINE_AutoLoadStatusSet(u32 status);
void MDHCTPUNLOADTB_PunchDebrisTask(UNSIGNED argc, VOID* argv);
extern u8 MDHCTPENGINE_FirstActuationFlags[3];
// The engine's PF bar (HardwareConfig 0x2000; absent: each succeeds and does
// nothing), faults and waits charged to the calling processor p (4 the
// engine, 3 the load table). Lower: pcups on, bar down; raise: pcups off,
// inner and outer cups extended, bar up without waiting.
u8 MDHCTPENGINE_PFBarDown(u16 p);
u8 MDHCTPENGINE_PFBarUp(u16 p);
u8 MDHCTPENGINE_PFBarUpNoWait(u16 p);
u8 MDHCTPENGINE_PFBarPcupsOn(u16 p);
u8 MDHCTPENGINE_PFBarPcupsOff(u16 p);
u8 MDHCTPENGINE_PFBarInnerExtend(u16 p);
u8 MDHCTPENGINE_PFBarInnerRetract(u16 p);
u8 MDHCTPENGINE_PFBarOuterExtend(u16 p);
u8 MDHCTPENGINE_PFBarOuterRetract(u16 p);
u8 MDHCTPENGINE_PFBarLower(u16 p);
u8 MDHCTPENGINE_PFBarRaise(u16 p);
// Plate-width measurement of the fetcher (task "MDHFM", with HardwareConfig 0x10000).
void MDHCTPFETCHER_WidthMeasureTask(UNSIGNED argc, VOID* argv);
extern NU_SEMAPHORE MDHCTP_MeasureSema;
extern u8 MDH_MediaRemovalWait;

// ---- Start-up ------------------------------------------------------------------------------
void MDHCTPINIT_Initialize(void);
void MDHCTPMOP_CommandsRegister(void);

// ---- Settings ------------------------------------------------------------------------------
struct MDHCTP_Settings {
    // "mh"
    s32 load_pos, tec_park_pos, te_clamp_pos, sensor_acc;
    u16 media_in_engine;
    u32 reg_wait_delay;
    s32 dist_sensor_to_lec[3];
    u8 te_clamps_on_drum;
    s32 bm_horizontal_unload_offset, bm_tilted_unload_offset, bm_tilted_load_offset;
    s32 load_vel, unload_vel, bal_home_calib, bal_away_calib, tec_adjust, load_button_timeout;
    u16 drum_vac_off_thresh;
    s32 zstage_gain, zstage_spm;
    u16 zstage_msr;
    double zstage_zero;
    s32 roller_actuation_pos_offset;
    u16 enable_reg_check;
    // "mhauto"
    s32 gain[5];   // fetcher, load table, unload table, ejector, punch (thousandths)
    s32 spm[5];    // steps per unit (thousandths; punch in steps per metre)
    u16 msr[5];
    u32 ss_bin_level;
    s32 lt_dist_sensor_to_lec[3];
    s32 load_table_preload_distance;
    double ejector_engine_center_pos, fetcher_engine_center_pos, fetcher_away_park_pos;
    u32 total_mcu_motor_run_time;
    u16 media_on_fetcher, media_on_load_table, media_on_unload_table, media_on_ejector;
    double ss_drop_off_position[2];
    u32 hardware_config;
    double ss_grab_distance[2], away_portrait_plate_adjust;
    s32 dm_plenum_float_delay;
    u32 ss_bin_full_level;
    u16 punch_min_reg_bar_force, punch_max_reg_bar_force, punch_plate_mscan_adjust;
};
extern MDHCTP_Settings MDHCTP_Mh;

struct MDHCTP_Bay {
    u32 media_index;
    u16 media_quantity;
    u32 media_thickness;
    u16 media_main_scan, media_sub_scan;
    u32 media_main_scan_um, media_sub_scan_um;
    u16 media_stacks, cassette_present;
    s32 stack_shift;
    u16 cassette_installed;
    u16 ss_sensor_adaptive_thresh;
};
extern MDHCTP_Bay MDHCTP_Bays[4];
extern NU_SEMAPHORE MDHCTP_BaySema[4];
// One booking of a bay's plates at a time (bay media set, plate-count
// updates): held from reading the count to the record taking the stored one.
extern NU_SEMAPHORE MDHCTP_BayBookSema[4];
extern NU_SEMAPHORE MDHCTP_ExitSema;

struct MDHCTP_Exit {
    char name[20];
    u16 location;
    double velocity, travel_limit, fast_distance, slow_push;
    u16 dual_plate_eject_delay;
    double eject_offset;
};
extern MDHCTP_Exit MDHCTP_ExitSettings;

struct MDHCTP_Media {
    char name[20];
    u16 plenum_ss_sensor_thresh;
    u32 separator_on_time, separator_on_time_p;
    u16 motion_count_separator_off, motion_count_separator_off_p;
    u16 picker_lift_cycles, picker_lift_cycles_p;
    u16 ss_drop_delay, ss_drop_delay_p;
    u16 fetcher_ss_vac_on_thresh, fetcher_ss_vac_off_thresh;
    double ss_handling_velocity;
    u16 motion_count_separator_on, motion_count_separator_on_p;
    u16 ss_sensor_offset;
    double ss_sensor_k1, ss_sensor_k2;
    u16 ss_drop_timeout, ss_drop_timeout_p, ss_drop_retry_delay, ss_drop_retry_delay_p;
    u32 separator_pulse_interval, separator_pulse_duty_cycle;
};
extern MDHCTP_Media MDHCTP_MediaEntries[16];

// Option bytes read once at start-up.
struct MDHCTP_Options {
    u8 o271, autoloader, mcu, o520, o521, largedrum, o277, dual_plate, rotator, righttoleft, nobutton,
        processorinterface, zstage, newsafetyloop, dmpicker, punch;
};
extern MDHCTP_Options MDHCTP_Opt;

u16 MDHCTPUTIL_NvsCallback(u16 key, const void* value, u16 size, u16 copy, u16 element, u32 argument);
u16 MDHCTPUTIL_ParametersLoad(void);

// Persisting setters: TRUE stored.
u8 MDHCTPUTIL_LoadPosSet(s32 value);
u8 MDHCTPUTIL_BMHorizontalUnloadOffsetSet(s32 value);
u8 MDHCTPUTIL_BMTiltedUnloadOffsetSet(s32 value);
u8 MDHCTPUTIL_BMTiltedLoadOffsetSet(s32 value);
u8 MDHCTPUTIL_TEClampPosSet(s32 value);
u8 MDHCTPUTIL_BalHomeCalibSet(s32 value);
u8 MDHCTPUTIL_BalAwayCalibSet(s32 value);
u8 MDHCTPUTIL_DistSensorToLECSet(s32 value, u16 element);
u8 MDHCTPUTIL_LTDistSensorToLECSet(s32 value, u16 element);
u8 MDHCTPUTIL_TEClampsOnDrumSet(u8 on);
// Where the clamps are, on the drum at a drum angle or on the backbone (-1000):
// both keys stored, or neither.
u8 MDHCTPUTIL_TEClampsBook(u8 on, s32 position);
u8 MDHCTPUTIL_MediaInEngineSet(u16 processor, u16 state);
u8 MDHCTPUTIL_CassettePresentSet(u16 bay, u16 present);
// The fault of a refused store goes to `processor`: the load table's
// measurement books it, and so does the cassette when it resets a bay.
u8 MDHCTPUTIL_StackShiftSet(u16 bay, s32 value, u16 processor = MDH_LOADTABLE);
u8 MDHCTPUTIL_SSBinLevelSet(u16 processor, u32 level);
u8 MDHCTPUTIL_MediaOnFetcherSet(u16 processor, u16 on);
u8 MDHCTPUTIL_MediaOnLoadTableSet(u16 processor, u16 on);
u8 MDHCTPUTIL_MediaOnUnloadTableSet(u16 processor, u16 on);
u8 MDHCTPUTIL_MediaOnEjectorSet(u16 processor, u16 on);
// Writes HardwareConfig; 0 or the parameter store's status.
u16 MDHCTPUTIL_HardwareConfigSet(u32 value);

// One key of a booking that spans several keys.
using MDHCTP_KeyValue = PRM_KeyElement;
// Books the keys as one change: all of them are stored or none is (one
// save). 0, or the status of the store's refusal.
u16 MDHCTPUTIL_KeysWrite(const MDHCTP_KeyValue* keys, u16 count);

// Timer slots 0..14.
void MDHCTPUTIL_TimersCreate(void);
void MDHCTPUTIL_TimerStart(u16 id, u32 ticks);
void MDHCTPUTIL_TimerStop(u16 id);
u8 MDHCTPUTIL_TimerExpiredCheck(u16 id);
void MDHCTPUTIL_TimerExpiry(UNSIGNED id);
void MDHCTPUTIL_BuzzerTimerExpiry(UNSIGNED id);
extern u8 MDHCTPUTIL_BuzzerRestart;

void MDHCTPUTIL_AbortNotification(u32 type, u16 fault);
extern u8 MDHCTPLOADTB_AbortHappened;

// Per-media settings.
u16 MDHCTPUTIL_MediaEntryFind(u32 media_index, u16* entry);
u16 MDHCTPUTIL_PlenumSSThreshGet(u16 processor);
u32 MDHCTPUTIL_SeparatorOnTimeGet(u16 processor);
u16 MDHCTPUTIL_MotionCountSeparatorOnGet(u16 processor);
u16 MDHCTPUTIL_MotionCountSeparatorOffGet(u16 processor);
u16 MDHCTPUTIL_PickerLiftCyclesGet(u16 processor);
u16 MDHCTPUTIL_SSDropDelayGet(u16 processor);
u16 MDHCTPUTIL_SSDropTimeoutGet(u16 processor);
u16 MDHCTPUTIL_SSDropRetryDelayGet(u16 processor);
u16 MDHCTPUTIL_FetcherSSVacOnThreshGet(u16 processor);
u16 MDHCTPUTIL_FetcherSSVacOffThreshGet(u16 processor);
double MDHCTPUTIL_SSHandlingVelocityGet(u16 processor);
u32 MDHCTPUTIL_SeparatorPulseIntervalGet(u16 processor);
u32 MDHCTPUTIL_SeparatorPulseDutyCycleGet(u16 processor);
u16 MDHCTPUTIL_AdaptiveSSThreshUpdate(u16 processor, u16 reading);

u8 MDHCTPUTIL_CircularRangeCheck(u32 tolerance, u32 centre, u32 value, u32 modulus);
const char* MDHCTPUTIL_IoPointStateText(const IOS_PointHandle* point, const char* on, const char* off,
                                        const char* bypass);

// Status groups, latches and balancer interrupts (start-up); lights.
void MDHCTPSTAT_Initialize(void);
void MDHCTPSTAT_LightsRegister(void);
// Requests (on) or withdraws a status-light state; "device processing jobs"
// (256) is counted. The lights' status, 0 when a counted withdraw is held.
u16 MDHCTPUTIL_StatusLightRequest(u32 state, u8 on);
u16 MDHCTPUTIL_RegistrationLightsSet(u8 pattern);
u16 MDHCTPUTIL_StartButtonLightSet(u8 pattern);
u16 MDHCTPUTIL_BayStatusGet(u16 bay, u16* installed, u16* present);
void MDHCTPUTIL_PlateLengthLatchCallback(u16 latch, u16 drum_position, u32 carriage_position);
void MDHCTPUTIL_BalancerHomeCapture(void);
void MDHCTPUTIL_BalancerAwayCapture(void);
extern u32 MDHCTPUTIL_PlateLengthPositions[3];
extern volatile u32 MDHCTPUTIL_BalancerHome[2];
extern volatile u32 MDHCTPUTIL_BalancerAway[2];
extern u8 MDHCTPLOADTB_DoorWait;
extern u8 MDHCTPCASSETTE_AtPickPosition;

// ---- Media-scheduler action routines of the feed devices ------------------------------------
// Each sends its device one command with the request's user argument, callback
// and arguments; the sending status (40206 while the processor is busy).
u16 MDHCTPCASSETTE_InitSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPCASSETTE_PositionSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPCASSETTE_LoadSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPCASSETTE_UnloadSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPPICKER_DummySend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPPICKER_InitSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPPICKER_InitDMSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPPICKER_InitDMSliderPickSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPPICKER_InitDMSliderHomeSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPPICKER_SSDisposalSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPPICKER_PickSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPPICKER_PickDMSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPPICKER_PickCheckSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPPICKER_PickDMCheckSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPPICKER_PickNextSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPPICKER_PickDMNextSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPPICKER_RegrabSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPPICKER_RegrabDMSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPPICKER_PCupsOffSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPPICKER_SliderHomeSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPFETCHER_InitSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPFETCHER_InitHomeSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPFETCHER_PrepareSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPFETCHER_PlateCheckSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPFETCHER_GrabSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPFETCHER_GrabPlateSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPFETCHER_MeasureSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPFETCHER_SSGrabSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPFETCHER_SSDisposalSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPFETCHER_FetchSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPFETCHER_FetchHomeSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPFETCHER_FetchAwaySend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPFETCHER_VacuumOffSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPFETCHER_RetraceCheckSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPFETCHER_RetraceSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPLOADTB_InitSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPLOADTB_DummySend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPLOADTB_GrabSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPLOADTB_HandoffSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPLOADTB_HoldDownSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPLOADTB_BackupCheckSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPLOADTB_ManualGrabSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPLOADTB_LoadPrepareSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPLOADTB_LoadSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPLOADTB_LetGoSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPLOADTB_RemoveSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPLOADTB_ReleaseSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPLOADTB_CalibrateSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);

// ---- Cassette coordination ------------------------------------------------------------------
// Owners of the cassette interference zone.
#define MDHCTP_ZONE_FREE 0u
#define MDHCTP_ZONE_CASSETTE 1u
#define MDHCTP_ZONE_PICKER 2u
#define MDHCTP_ZONE_FETCHER 3u
#define MDHCTP_ZONE_PICKER_FETCHER 4u
#define MDHCTP_ERR_BAD_BAY 40301
#define MDHCTP_ERR_NO_PLATES 40302
#define MDHCTP_ERR_ZONE_TIMEOUT 40304
#define MDHCTP_ERR_ZONE_NOT_OWNER 40305
#define MDHCTP_ERR_NOT_AT_PICK 40306
#define MDHCTP_ERR_MAINSCAN 40625
#define MDHCTP_ERR_SUBSCAN 40626
#define MDHCTP_ZONE_WAIT_TICKS 6000u

// The media record of a bay as the scheduler reads and writes it (92 bytes).
struct MDHCTP_BayMediaRecord {
    u32 first;
    u32 media_index;
    u16 main_scan;  // mm
    u16 media_quantity;
    u32 sub_scan;  // um
    u8 load_counter;
    u8 empty;
    u8 reserved0[2];
    u32 further;
    // Media descriptor of the request.
    u32 thickness;    // um
    u32 main_scan_um;
    u32 sub_scan_um;
    // The media scheduler's part: the bay's media arguments the fields above
    // do not carry (kept while the firmware runs; not stored).
    u32 media_type;
    u8 load_method, exit, rotate, stack_locations;
    u8 punch_group[2];
    u8 media_stacks;
    u8 use_preloader;
    u8 reserved1[44];
};
static_assert(sizeof(MDHCTP_BayMediaRecord) == 92, "bay media record is 92 bytes");
typedef void (*MDHCTP_BayStatusCallback)(u16 bay);

extern volatile u32 MDHCTPCASSETTE_ZoneOwner;
extern volatile u32 MDHCTPCASSETTE_Trigger;
extern volatile u32 MDHCTPPICKER_Trigger;
extern volatile u32 MDHCTPFETCHER_Trigger;
extern volatile s32 MDHCTPCASSETTE_LastSSReading;
extern MDHCTP_BayMediaRecord MDHCTPCASSETTE_BayMedia[4];
extern MDHCTP_BayStatusCallback MDHCTPCASSETTE_BayCallbacks[4];
extern NU_SEMAPHORE MDHCTP_CassSema;
extern NU_SEMAPHORE MDHCTP_FpSema;
extern NU_SEMAPHORE MDHCTP_PunchSema;

u16 MDHCTPCASSETTE_InterferenceZoneObtain(u32 owner);
u16 MDHCTPCASSETTE_InterferenceZoneRelease(u32 owner);
u16 MDHCTPCASSETTE_InterferenceZoneOwnerGet(u32* owner);
u16 MDHCTPCASSETTE_CassetteTriggerSet(u32 value);
u16 MDHCTPCASSETTE_PickPositionCheck(void);
// What the bay-set would refuse the record with (bay, plate lengths), or 0;
// nothing is changed.
u16 MDHCTPCASSETTE_BayMediaCheck(u16 bay, const MDHCTP_BayMediaRecord* record);
u16 MDHCTPCASSETTE_BayMediaSet(u16 bay, const MDHCTP_BayMediaRecord* record);
u16 MDHCTPCASSETTE_BayMediaGet(u16 bay, MDHCTP_BayMediaRecord* out);
u16 MDHCTPCASSETTE_BayStatusUpdate(u16 bay, u16 kind);
u16 MDHCTPCASSETTE_BayStatusCallbackSet(u16 bay, MDHCTP_BayStatusCallback callback);
// Cassette position reading (level 0..4, pick bit); simulated plants replace it.
u16 MDHCTPCASSETTE_PositionRead(u16* level, u8* at_pick);
// Performance stamps under the media handler's log label.
void MDHCTPCASSETTE_Stamp(const char* name, u16 processor);
// The load table's performance stamps by step name (Grab, HoldDown, Retrace,
// LetGo, Prepare, Ready, RegPos1, Edge0/1, MediaOn, MediaOff, Clamp), each
// written as its "LT" code; a name without a code logs nothing.
void MDHCTPLOADTB_Stamp(const char* name);
// Records the stamp and persists MediaOnLoadTable; FALSE when the store refused it.
u8 MDHCTPLOADTB_MediaOnSet(u16 on);
// Trigger steps of the cassette's Position sequences (the cassette's task).
u8 MDHCTPCASSETTE_TriggersInitialize(void);
u8 MDHCTPCASSETTE_NextSequenceStart(void);
u8 MDHCTPCASSETTE_PickerPickTrigger(void);
u8 MDHCTPCASSETTE_PositionTriggerWait(void);
u8 MDHCTPCASSETTE_PositionTriggerCheck(void);
u8 MDHCTPCASSETTE_DelicateTriggersWait(void);
u8 MDHCTPCASSETTE_PositionOrDisposalCheck(void);
u8 MDHCTPCASSETTE_DisposalTriggerCheck(void);
u8 MDHCTPCASSETTE_SSDisposalSkip(void);
u8 MDHCTPCASSETTE_ControlObtain(void);
u8 MDHCTPCASSETTE_ControlRelease(void);
u8 MDHCTPCASSETTE_NoSlipsheetVerify(void);

// ---- Punch debris handshake of the picker ----------------------------------------------------
// The picker obtains "MDHPunch" only when it does not hold it and releases
// only what it holds.
u8 MDHCTPPICKER_PunchObtain(void);
u8 MDHCTPPICKER_PunchRelease(void);
extern u8 MDHCTPPICKER_PunchHeld;

// ---- Action arrays and request hooks -------------------------------------------------------
#define MDH_ERR_CALIBRATE_TYPE 40232
#define MDH_ERR_RELEASE_TYPE 40233
#define MDH_ERR_AUTOCAL 40234
#define MDH_ERR_BAY_OPEN 40235
#define MDH_ERR_SERVICE 40250
#define MDH_ERR_PLOT_PREPARE 40291
u16 MDH_CalibrateActionArrayGet(MDS_MediaArguments* arguments, const MDH_ActionItem** array, u8* supported);
u16 MDH_BayOpenActionArrayGet(MDS_MediaArguments* arguments, const MDH_ActionItem** array, u8* supported);
u16 MDH_BayLoadActionArrayGet(MDS_MediaArguments* arguments, const MDH_ActionItem** array, u8* supported);
u16 MDH_BayUnloadActionArrayGet(MDS_MediaArguments* arguments, const MDH_ActionItem** array, u8* supported);
u16 MDH_ReleaseActionArrayGet(MDS_MediaArguments* arguments, const MDH_ActionItem** array, u8* supported);
u16 MDH_AutoCalibrateActionArrayGet(MDS_MediaArguments* arguments, const MDH_ActionItem** array, u8* supported);
u16 MDH_ServiceActionArrayGet(MDS_MediaArguments* arguments, const MDH_ActionItem** array, u8* supported);
u16 MDH_PlotPrepareActionArrayGet(MDS_MediaArguments* arguments, const MDH_ActionItem** array, u8* supported);
u16 MDH_MediaRequestValidate(MDS_MediaArguments* arguments);
u16 MDH_MediaArgumentsMark(MDS_MediaArguments* arguments);
u16 MDH_BayMediaSet(u16 bay, const MDHCTP_BayMediaRecord* record);
u16 MDH_BayMediaCheck(u16 bay, const MDHCTP_BayMediaRecord* record);
u16 MDH_BayMediaGet(u16 bay, MDHCTP_BayMediaRecord* record);
u16 MDH_BayStatusCallbackSet(MDHCTP_BayStatusCallback callback);
// The (processor, command) pairs of an array, for listings and tests; count
// items written (at most max).
u16 MDHCTP_ActionArrayCommands(const MDH_ActionItem* array, u16* commands, u8* processors, u16 max);

// ---- Cassette device ----------------------------------------------------------------------------
u16 MDHCTPCASSETTE_McuPositionGet(u16* level, u8* bits);
// 0 plate (at or below the threshold), 1 slipsheet, 2 bottom of the cassette (800 and up).
u8 MDHCTPCASSETTE_SSClassify(u32 reading, u16 threshold);
u16 MDHCTPCASSETTE_SSThresholdGet(u16 bay);
// 0 Init, 1 Position, 2 Position (delicate media), 3 Unload, 4 SS Disposal, 5 Load, else Release.
const MDH_SequenceStep* MDHCTPCASSETTE_TableGet(u16 which);
extern u8 MDHCTPCASSETTE_ValidationEnabled;

// ---- Checks and plenum primitives the cassette asks of the picker and fetcher -----------------
u8 MDHCTPPICKER_SafeForCassette(u16 processor);
u8 MDHCTPFETCHER_MirrorRetractedEnsure(u16 processor);
u8 MDHCTPFETCHER_PlenumSeparatorOn(u16 processor);
u8 MDHCTPFETCHER_PlenumSeparatorOff(u16 processor);
u8 MDHCTPFETCHER_SSMirrorExtend(u16 processor);
u8 MDHCTPFETCHER_SSMirrorRetract(u16 processor);
u8 MDHCTPFETCHER_PlenumFloatMotorOn(u16 processor);
u8 MDHCTPFETCHER_PlenumFloatMotorOff(u16 processor);
u8 MDHCTPFETCHER_PlenumFloatHigh(u16 processor, u8 wait);
u8 MDHCTPFETCHER_PlenumFloatMid(u16 processor, u8 wait);
u8 MDHCTPFETCHER_PlenumFloatLow(u16 processor, u8 wait);
u8 MDHCTPFETCHER_PlenumFloatZero(u16 processor, u8 wait);
u8 MDHCTPFETCHER_PlenumFloatOn(u16 processor, u32 length_um, u8 wait);
u8 MDHCTPFETCHER_PlenumFloatOff(u16 processor);
u8 MDHCTPFETCHER_SSBinDoorClosedCheck(u16 processor);
u8 MDHCTPFETCHER_SSRRollerClosedCheck(u16 processor);
u8 MDHCTPFETCHER_SSRRollerOpen(u16 processor);
u8 MDHCTPFETCHER_SSRRollerClose(u16 processor);
u8 MDHCTPFETCHER_SSRRollersOn(u16 processor);
u8 MDHCTPFETCHER_SSRRollersOff(u16 processor);
u8 MDHCTPFETCHER_SSRCompactorOn(u16 processor, u8 wait);
u8 MDHCTPFETCHER_SSRCompactorOff(u16 processor, u8 wait);
extern u8 MDHCTPFETCHER_FakeSlipsheet;

// ---- Picker device ----------------------------------------------------------------------------------
u16 MDHCTPPICKER_PickerTriggerSet(u32 value);
u8 MDHCTPPICKER_SliderOutEnsure(u16 processor);
u8 MDHCTPPICKER_PickerUpEnsure(u16 processor);
u8 MDHCTPPICKER_RollerUpEnsure(u16 processor);
u8 MDHCTPPICKER_SafeForFetcher(u16 processor);
// The DM slider's valves for a position (0 home, 1 plate pick, 2 slipsheet
// pick, 3 bin): bit i of on / off = stage i's on valve (plate pick, slipsheet
// pick, bin) switched on / off.
u8 MDHCTPPICKER_SliderMatrix(u16 position, u8* on_valves, u8* off_valves);
// 0 Init, 1 Pick, 2 Pick (next), 3 Re-Grab, 4 PCups off, 5 Slider home,
// 6 Release, 7 Release (DM), 8-10 DM Init parts, 11 Dummy.
const MDH_SequenceStep* MDHCTPPICKER_TableGet(u16 which);
extern volatile s32 MDHCTPPICKER_Reading;
extern u8 MDHCTPPICKER_RepickRequired;
extern u8 MDHCTPPICKER_PlateLifted;
void MDHCTPMOP_FeedCommandsRegister(void);
// Availability tests of the media-handler command trees (MOP_AvailabilityFn):
// each stores its reason whatever it answers.
u32 MDHCTPMOP_McuAvailable(UNSIGNED* word);
u32 MDHCTPMOP_McuFeedAvailable(UNSIGNED* word);
u32 MDHCTPMOP_DmPickerAvailable(UNSIGNED* word);
u32 MDHCTPMOP_StandardPickerAvailable(UNSIGNED* word);
u32 MDHCTPMOP_AutoloaderAvailable(UNSIGNED* word);
u32 MDHCTPMOP_ZStageAvailable(UNSIGNED* word);
u32 MDHCTPMOP_DrumVacAvailable(UNSIGNED* word);
u32 MDHCTPMOP_WithoutAutoloaderAvailable(UNSIGNED* word);
u32 MDHCTPMOP_OldFloatAvailable(UNSIGNED* word);
u32 MDHCTPMOP_NewFloatAvailable(UNSIGNED* word);
u32 MDHCTPMOP_PunchAvailable(UNSIGNED* word);
u32 MDHCTPMOP_PfBarAvailable(UNSIGNED* word);
// ---- Keyword sets of the command trees (value of each word by MOP_ArgIntegerGet) --------------
extern const MOP_ArgType MDHCTPMOP_ArgOnOff, MDHCTPMOP_ArgEnableDisable, MDHCTPMOP_ArgUpDown, MDHCTPMOP_ArgUpDownNeutral, MDHCTPMOP_ArgInOut, MDHCTPMOP_ArgLock,
    MDHCTPMOP_ArgRotate, MDHCTPMOP_ArgTiltUntilt, MDHCTPMOP_ArgOpenClose, MDHCTPMOP_ArgHomeAway, MDHCTPMOP_ArgExtend,
    MDHCTPMOP_ArgCassettePos, MDHCTPMOP_ArgFetcherPos, MDHCTPMOP_ArgFetcherSs, MDHCTPMOP_ArgLoadTablePos,
    MDHCTPMOP_ArgUnloadTablePos, MDHCTPMOP_ArgEjectorPos, MDHCTPMOP_ArgTilt, MDHCTPMOP_ArgFastSlow,
    MDHCTPMOP_ArgHighLowZero, MDHCTPMOP_ArgHighMidLow, MDHCTPMOP_ArgRegFail, MDHCTPMOP_ArgSlider, MDHCTPMOP_ArgRoller;
struct MDHCTPMOP_KeywordSet {
    const char* words;  // the argument's name in the records
    const MOP_ArgType* type;
};
#define MDHCTPMOP_KEYWORD_SETS 24
extern const MDHCTPMOP_KeywordSet MDHCTPMOP_KeywordSets[MDHCTPMOP_KEYWORD_SETS];
// The main command block as registered (its record count in *count).
const MOP_CmdRecord* MDHCTPMOP_CommandRecordsGet(u32* count);
// ---- Status displays of the monitor ------------------------------------------------------------
// State texts of a named point ("Bypassed" first): sensor Blocked/Unblocked,
// drive On/Off, detect Detected/Not Detected.
const char* MDHCTPMOP_SensorStateText(const char* point);
const char* MDHCTPMOP_DriveStateText(const char* point);
const char* MDHCTPMOP_DetectStateText(const char* point);
// TRUE when the sensor disagrees with the drive (opposite 0: must equal it,
// 1: must differ); FALSE when either point is bypassed.
u8 MDHCTPMOP_DriveSensorMismatch(const char* drive, const char* sensor, u8 opposite);
struct MDHCTPMOP_Check {
    const char* drive;
    const char* sensor;
    u8 opposite;
};
// "False (!)" at the first mismatching check, else "True".
const char* MDHCTPMOP_Verdict(std::initializer_list<MDHCTPMOP_Check> checks);
// "  %-40s %2s %-12s" item line; sensor line labelled "<position> [<side>] sensor"; heading "\n<title> status:".
void MDHCTPMOP_ItemPrint(s32 context, const char* label, const char* state);
void MDHCTPMOP_SensorLinePrint(s32 context, const char* position, const char* side, const char* point);
void MDHCTPMOP_HeadingPrint(s32 context, const char* title);
// A device's status display opens with the processor-table heading, the
// device's row and an empty line.
void MDHCTPMOP_ProcessorRowPrint(s32 context, u16 processor);
// Backbone verdict from its four drives and the position sensors (0 horizontal
// unload, 1 tilted unload, 2 horizontal load, 3 tilted load).
const char* MDHCTPMOP_BackboneVerdict(u8 unload, u8 load, u8 tilt, u8 horizontal, u8 four_sensors, const u8 blocked[4],
                                      u8 any_bypassed);
// Drum vacuum counts above zero in kPa, "H2O, "HG and PSI (thousandths).
void MDHCTPMOP_DrumVacuumConvert(s32 counts, s32 out[4]);
void MDHCTPMOP_DrumVacuumStatusPrint(s32 context);
void MDHCTPMOP_HeadCleanStatusPrint(s32 context);
void MDHCTPMOP_ZStageStatusPrint(s32 context);
void MDHCTPMOP_RollerStatusPrint(s32 context);
void MDHCTPMOP_PlateDoorStatusPrint(s32 context);
void MDHCTPMOP_BackboneStatusPrint(s32 context);
void MDHCTPMOP_TecStatusPrint(s32 context);
void MDHCTPMOP_LecStatusPrint(s32 context);
void MDHCTPMOP_BalancerStatusPrint(s32 context);
void MDHCTPMOP_RegistrationStatusPrint(s32 context);
void MDHCTPMOP_PfBarStatusPrint(s32 context);
void MDHCTPMOP_EngineStatusPrint(s32 context);
// Feed and exit-side displays and their rules.
// MCU position from the thermometer sensors Pos1..Pos4: 0..4, or -1 for a pattern that is no thermometer.
s32 MDHCTPMOP_McuPositionIndex(u8 pos1, u8 pos2, u8 pos3, u8 pos4);
// The cassette-position line (one "%u" for the MCU index).
const char* MDHCTPMOP_CassettePositionFormat(u8 pick, u8 load_unload, u8 lock_eject);
// Bin level in thousandths of a percent; a full level of 0 (after halving without the bin) reads as full.
s32 MDHCTPMOP_BinLevelPercent(u32 level, u32 full_level, u8 bin_present);
// The pull-out table's position line of the load-table display.
const char* MDHCTPMOP_PullOutText(u8 s1, u8 s1_bypassed, u8 s2, u8 s2_bypassed);
const char* MDHCTPMOP_TiltVerdict(u8 tilt_drive, u8 untilt_drive, u8 tilt_sensor, u8 untilt_sensor, u8 any_bypassed);
void MDHCTPMOP_SlipsheetVacuumPrint(s32 context, u32 raw);
void MDHCTPMOP_CassetteStatusPrint(s32 context);
void MDHCTPMOP_PickerStatusPrint(s32 context);
void MDHCTPMOP_FetcherStatusPrint(s32 context);
void MDHCTPMOP_PlenumStatusPrint(s32 context);
void MDHCTPMOP_SlipsheetRemoverStatusPrint(s32 context);
void MDHCTPMOP_LoadTableStatusPrint(s32 context);
void MDHCTPMOP_UnloadTableStatusPrint(s32 context);
void MDHCTPMOP_PunchStatusPrint(s32 context);
void MDHCTPMOP_EjectorStatusPrint(s32 context);
void MDHCTPMOP_DrumCommandsRegister(void);
void MDHCTPMOP_HardwareConfigRegister(void);
void MDHCTPMOP_PerformanceRegister(void);
// ---- Performance stamps ----------------------------------------------------------------------
// One stamp ("A0" ... "F1") of a processor under its group's descriptor, with
// the processor's job id and index; an unknown name logs nothing.
void MDHCTP_PerformanceStamp(u16 processor, const char* name);
const UTL_LogEventDef* MDHCTP_PerformanceDescriptor(u16 processor, const char* name);
// The performance report over the stamps the reader walks (the event log's iterator by default).
typedef void (*MDHCTPMOP_LogReader)(u16 label, u32* cursor, const UTL_LogEventDef** event, u32* data0, u32* data1, u32* data2,
                                    u32* data3, u32* time_ms);
void MDHCTPMOP_PerformanceReport(s32 context, MDHCTPMOP_LogReader reader = UTL_LogEntryNext);
extern const ERR_ErrorListEntry MDHCTPCASSETTE_ErrorList[];
extern const ERR_ErrorListEntry MDHCTPPICKER_ErrorList[];
extern const ERR_ErrorListEntry MDHCTPFETCHER_ErrorList[];
extern const ERR_ErrorListEntry MDHCTPLOADTB_ErrorList[];
// 12 Pick (after-lift check), 13-15 DM Pick, with check, next; 16 DM Re-Grab; 17 SS Disposal.
u8 MDHCTPPICKER_SlipsheetReadingGet(u32* reading);
extern u8 MDHCTPPICKER_RollerCarryingSlipsheet;
extern u8 MDHCTPFETCHER_CompactorAfterRollers;

// ---- Fetcher ---------------------------------------------------------------------------------
extern u8 MDHCTPFETCHER_InitPart1Done;
extern u8 MDHCTPFETCHER_StepperSetUp;
extern u8 MDHCTPFETCHER_Homed;
extern u8 MDHCTPFETCHER_UnloadInterference;
extern u8 MDHCTPFETCHER_SlipsheetHeld;
extern double MDHCTPFETCHER_DropOffset;  // mm, added to every handoff
extern double MDHCTPFETCHER_WindowTop;   // mm
u16 MDHCTPFETCHER_FetcherTriggerSet(u32 value);
u8 MDHCTPFETCHER_UnloadTableClearCheck(u16 processor);
// Bounded wait (6000 ticks, abort exit) for the unload table to untilt when
// a plate of this mainscan reaches into its travel.
u8 MDHCTPFETCHER_UnloadTableClearWait(u32 mainscan_um);
u8 MDHCTPFETCHER_AccessPanelCheck(void);
u8 MDHCTPFETCHER_BinLightsUpdate(void);
u8 MDHCTPFETCHER_SlipsheetVacuumOn(void);
u8 MDHCTPFETCHER_SlipsheetVacuumOff(void);
u8 MDHCTPFETCHER_Home(void);
u8 MDHCTPFETCHER_Jog(double distance, double velocity, double acceleration, u8 wait);
// The same primitives announced by the named move's own label (MoveToAs:
// nullptr when the caller announced it already).
u8 MDHCTPFETCHER_JogAs(const char* label, double distance, double velocity, double acceleration, u8 wait);
u8 MDHCTPFETCHER_MoveToAs(const char* label, double position, double velocity, double acceleration, u8 wait);
u8 MDHCTPFETCHER_MoveToInitAs(const char* label, double position, double velocity, double acceleration, u8 wait);
// Declares the park position after a restart: home park, or just beyond away park.
u8 MDHCTPFETCHER_AwayOrHomePark(void);
u8 MDHCTPFETCHER_MoveTo(double position, double velocity, double acceleration, u8 wait);
u8 MDHCTPFETCHER_MoveToInit(double position, double velocity, double acceleration, u8 wait);
u8 MDHCTPFETCHER_MicrostepBoost(void);
// 5 mm/s from the current position by offset, stopping on the park sensor (TRUE at once when it is on).
u8 MDHCTPFETCHER_HomeParkSearch(double offset);
u8 MDHCTPFETCHER_AwayParkSearch(double offset);
u8 MDHCTPFETCHER_MicrostepRestore(void);
// which: 0 single plate, 1 home plate, 2 away plate.
u8 MDHCTPFETCHER_HandoffPositionGet(u8 which, const MDS_MediaArguments* arguments, double* position);
// Rules of the fetcher, free of hardware.
u32 MDHCTPFETCHER_RollerTimeMs(u32 subscan_um);
u8 MDHCTPFETCHER_InterferenceFor(u32 mainscan_um);
// Bits 0..3: the 25, 50, 75 and 100 percent lights.
u8 MDHCTPFETCHER_BinLights(u32 level, u32 full, u8 presence);
double MDHCTPFETCHER_BinPercent(u32 level, u32 full, u8 presence);
u8 MDHCTPFETCHER_PositionWithin(double target, double position);
double MDHCTPFETCHER_HandoffFormula(double centre, double drum_mid_mm, s32 media_mid_um, u32 subscan_um, double drop_offset,
                                    u8 right_to_left, u8 away_portrait, double away_adjust);
s32 MDHCTPFETCHER_BoostPosition(s32 steps, u32 saved_rate);
s32 MDHCTPFETCHER_RestorePosition(s32 steps, u32 saved_rate);

// Services of devices not in this module.
// 1 from the start of a tilt until it is verified or has failed.
extern u8 MDHCTPUNLOADTB_TiltRequested;
// TRUE when the unload table is untilted; else 40820 (buttons 15) on the asker.
u8 MDHCTPUNLOADTB_UntiltedCheck(u16 processor);

// ---- Monitor motion records (distance or target in um, velocity in um/s, 0: the device's own) ----
struct MDHCTPMOP_MotionRecord {
    s32 value;
    s32 velocity;
};
extern MDHCTPMOP_MotionRecord MDHCTPMOP_FetcherJog, MDHCTPMOP_FetcherMove;
extern MDHCTPMOP_MotionRecord MDHCTPMOP_LoadTableJog, MDHCTPMOP_LoadTableMove;
extern MDHCTPMOP_MotionRecord MDHCTPMOP_ZStageJog, MDHCTPMOP_ZStageMove;
// A jog or move travels in its own command's argument record, so that a
// later command cannot change it before the processor takes it up.
inline void MDHCTPMOP_MotionPack(MDS_MediaArguments* a, const MDHCTPMOP_MotionRecord& r) {
    a->RequesterData = static_cast<u32>(r.value);
    a->RepeatLength = static_cast<u32>(r.velocity);
}
inline MDHCTPMOP_MotionRecord MDHCTPMOP_MotionUnpack(const MDS_MediaArguments* a, const MDHCTPMOP_MotionRecord& fallback) {
    if (a == nullptr) return fallback;
    return MDHCTPMOP_MotionRecord{static_cast<s32>(a->RequesterData), static_cast<s32>(a->RepeatLength)};
}
// A device command on a record filled with the arguments of the last plate
// on the drum, the jog or move values (when given) packed into it; a record
// that cannot be had ends the monitor command with the request's status.
u16 MDHCTPMOP_DrumSend(s32 context, u16 processor, u16 code, const MDHCTPMOP_MotionRecord* motion);

// ---- Load table ------------------------------------------------------------------------------
extern u8 MDHCTPLOADTB_Homed;
// Cup set: 0 centre, 1 left, 2 right, 3 left/right.
u8 MDHCTPLOADTB_CupSetFor(u8 plates, u8 dual_option, u8 pin_a, u8 pin_b);
u8 MDHCTPLOADTB_CupSetChoose(u8* set);
double MDHCTPLOADTB_GrabFormula(double drum_diameter_mm, double load_pos_deg, double subscan_mm, u8 large_table,
                                u8 automatic, double stack_shift_mm, u8 kind1);
u8 MDHCTPLOADTB_GrabPositionGet(double* position);
u8 MDHCTPLOADTB_TableInCheck(void);
u8 MDHCTPLOADTB_PlateOnTableCheck(void);
void MDHCTPLOADTB_TablesRegister(void);

// ---- Fetcher sequences and plate-width measurement --------------------------------------------
// One mechanism primitive of the fetcher by its index (the device's table).
u8 MDHCTPFETCHER_Primitive(u16 index);
// A "Fet" performance stamp (A0 ... F1) in the media handler's event log.
void MDHCTPFETCHER_Stamp(const char* name);
// The picker's "Pck" performance stamps, with the picker's job id.
void MDHCTPPICKER_Stamp(const char* name);
u8 MDHCTPFETCHER_PlateOnFetcherCheck(void);
// A plate on the fetcher by its plate sensor, looked at twice 30 ticks apart (45817).
u8 MDHCTPFETCHER_PlatePresentCheck(void);
// "Verify plate on fetcher": with the plate vacuum on, by the vacuum sensor
// (the cups reseated once before 45818); without it, the plate-present check.
u8 MDHCTPFETCHER_PlateOnFetcherVerify(void);
// The fetcher's tables by command (12801..12813, 12868, 12869), release, media removed.
const MDH_SequenceStep* MDHCTPFETCHER_TableFor(u16 code);
const MDH_SequenceStep* MDHCTPFETCHER_ReleaseTable(void);
const MDH_SequenceStep* MDHCTPFETCHER_MediaRemovedTable(void);
// The Plate Check from its slider engage move on.
const MDH_SequenceStep* MDHCTPFETCHER_PlateCheckAboveTable(void);
void MDHCTPFETCHER_TablesRegister(void);
// Plate-width measurement.
u8 MDHCTPFETCHER_WidthWindowCalibrate(void);
u8 MDHCTPFETCHER_WidthWindowTopEdgeFind(void);
u8 MDHCTPFETCHER_WidthWindowBottomEdgeFind(void);
u8 MDHCTPFETCHER_WidthWindowVerify(void);
u8 MDHCTPFETCHER_MeasureStart(void);
u8 MDHCTPFETCHER_MeasurePositionWait(void);
u8 MDHCTPFETCHER_PlateWidthMeasure(void);
u8 MDHCTPFETCHER_MeasureMove(void);
u8 MDHCTPFETCHER_PlateWidthMeasureStart(void);
u8 MDHCTPFETCHER_PlateWidthMeasureWait(void);
u8 MDHCTPFETCHER_MeasurePositionMove(u8 wait);
double MDHCTPFETCHER_IdealMeasurePosition(void);
// The window's verdict: 0 valid, else 1 top not above bottom, 2 window under 40 mm, 3 P outside.
u8 MDHCTPFETCHER_WindowCheck(double top, double bottom, double ideal);
extern double MDHCTPFETCHER_WindowBottom;
extern volatile double MDHCTPFETCHER_MeasuredPosition;
extern volatile u8 MDHCTPFETCHER_MeasureDone;
extern u8 MDHCTPFETCHER_MeasureStarted;
MDH_StepperMove* MDHCTPFETCHER_MoveRecord(void);
u8 MDHCTPFETCHER_SensorMove(double target, double distance, double velocity, double acceleration, IOS_PointHandle* stop);
// The fetcher's steps over the shared plenum and remover mechanisms (step
// line, simulation rule, faults on the fetcher), by index.
enum : u16 {
    MDHCTPFETCHER_PL_SEPARATOR_ON, MDHCTPFETCHER_PL_SEPARATOR_OFF, MDHCTPFETCHER_PL_FLOAT_MOTOR_ON,
    MDHCTPFETCHER_PL_FLOAT_MOTOR_ON_NW, MDHCTPFETCHER_PL_FLOAT_MOTOR_OFF, MDHCTPFETCHER_PL_FLOAT_MOTOR_OFF_NON_DM,
    MDHCTPFETCHER_PL_FLOAT_ON, MDHCTPFETCHER_PL_FLOAT_OFF, MDHCTPFETCHER_PL_FLOAT_HIGH, MDHCTPFETCHER_PL_FLOAT_MID,
    MDHCTPFETCHER_PL_FLOAT_LOW, MDHCTPFETCHER_PL_FLOAT_ZERO, MDHCTPFETCHER_PL_MIRROR_EXTEND, MDHCTPFETCHER_PL_MIRROR_RETRACT,
    MDHCTPFETCHER_PL_COMPACTOR_ON, MDHCTPFETCHER_PL_COMPACTOR_OFF, MDHCTPFETCHER_PL_COMPACTOR_ON_NW,
    MDHCTPFETCHER_PL_COMPACTOR_OFF_NW, MDHCTPFETCHER_PL_COMPACTOR_OFF_DM, MDHCTPFETCHER_PL_COUNT
};
u8 MDHCTPFETCHER_PlenumStep(u16 which);
u8 MDHCTPFETCHER_SeparateAndFloat(void);
// The fetcher's slipsheet reading (the picker's when it has one, else
// through the mirror) and the three steps that classify it.
extern volatile u32 MDHCTPFETCHER_Reading;
u8 MDHCTPFETCHER_SlipsheetReadingStep(void);
u8 MDHCTPFETCHER_EmptyCassetteCheck(void);
u8 MDHCTPFETCHER_SlipsheetInCassetteCheck(void);
u8 MDHCTPFETCHER_NoPlateInCassetteCheck(void);
// One-step tables of the plenum, mirror and compactor commands (12830..12839, 12846, 12847).
const MDH_SequenceStep* MDHCTPFETCHER_PlenumCommandTable(u16 code);
// Picker state the fetcher reads and writes.

// A length or speed in the fixed-point form "%y" prints (thousandths).
inline s32 MDHCTP_Y(double value) { return static_cast<s32>(value >= 0 ? value * 1000.0 + 0.5 : value * 1000.0 - 0.5); }

// Load-table steps shared with its sequences.
u8 MDHCTPLOADTB_FixedStep(u16 index);
u8 MDHCTPLOADTB_ChosenStep(u16 action);  // 0 up, 1 down, 2 neutral, 3 vac on (no wait), 4 vac on, 5 vac off
u8 MDHCTPLOADTB_SetStep(u16 set, u16 action);
u8 MDHCTPLOADTB_Move(const char* label, double target, double velocity, double acceleration, u8 wait);
u8 MDHCTPLOADTB_Jog(const char* label, double distance, double velocity, double acceleration, u8 end_current, u8 wait);
u8 MDHCTPLOADTB_Home(void);
// "Load table home" with the jog off the home sensor first when the motor sits on it.
u8 MDHCTPLOADTB_HomeJogOff(void);
// Load table move home: homes an uninitialised table first; a run into the
// home sensor (40270) homes again and repeats the move.
u8 MDHCTPLOADTB_MoveHome(void);
// A 3 mm/s search (acceleration 500) to a position or by a distance that stops once
// every named sensor reads on; a search that ends without them fails (40262).
u8 MDHCTPLOADTB_Search(const char* label, double target, double distance, const char* const* sensors, u16 count);
u8 MDHCTPLOADTB_PositionGet(double* position);
MDH_StepperMove* MDHCTPLOADTB_MoveRecord(void);
// The step line with the abort and previous-fault rules; FALSE: do not act.
u8 MDHCTPLOADTB_Announce(const char* label);
// The operator's start button: 1 the grab form with its load prompt, 0 the eject form.
u8 MDHCTPLOADTB_StartButtonWait(u8 grab);
u8 MDHCTPLOADTB_RemovePossibleCheck(void);
u8 MDHCTPLOADTB_TableOutVerify(void);
double MDHCTPLOADTB_ReacquireFormula(double subscan_mm, u8 large_table, u8 kind1);
// 1 when a kind-1 load of a plate this long moves the grab 50 mm further.
u8 MDHCTPLOADTB_LargePlateAdjusted(double subscan_mm, u8 large_table, u8 kind1);
u8 MDHCTPLOADTB_RegistrationSearch(u8 by_jog);
u8 MDHCTPLOADTB_RegisterOnDrum(void);
u8 MDHCTPLOADTB_ReRegistrationPrepare(void);
u8 MDHCTPLOADTB_PlateMeasure(void);
u8 MDHCTPLOADTB_SensorsCalibrate(void);
// The stack shift (mm) a plate-length sensor tripping at s gives: never exactly 0,
// which would read as "not measured".
double MDHCTPLOADTB_StackShiftFor(double s_mm, double dist_mm);
double MDHCTPLOADTB_CentrePosition(void);
const MDH_SequenceStep* MDHCTPLOADTB_TableFor(u16 code);
const MDH_SequenceStep* MDHCTPLOADTB_InitTable(void);
const MDH_SequenceStep* MDHCTPLOADTB_ReleaseTable(void);
const MDH_SequenceStep* MDHCTPLOADTB_MediaRemovedTable(void);
void MDHCTPLOADTB_SeqTablesRegister(void);
// Registration words shared with the engine.
extern volatile u32 MDHCTPLOADTB_RegState;     // 1 re-registering, 2 registered, 3 failed
extern volatile u32 MDHCTPLOADTB_RegConfirm;   // 1 table check passed, 2 engine confirms, 3 engine asks again
extern u32 MDHCTPLOADTB_RegFaultInject;
// Drive and sensor (0..2) of a pin pair: 0, or 40679 for a pair the table cannot register on.
u16 MDHCTPLOADTB_PinDriveSensor(u8 dual_option, u8 pin_a, u8 pin_b, u8* drive, u8* sensor);
u8 MDHCTPLOADTB_RegConfirmWait(void);
u8 MDHCTPLOADTB_VerifyRegistration(void);
u8 MDHCTPLOADTB_MediaOnTableCheck(void);
u8 MDHCTPLOADTB_PreloadJogBack(void);
// Plate-length sensors (bits 0..2: home, centre, away) against the load: 0, 40628 none, 40515 a second plate.
u16 MDHCTPLOADTB_MediaOnTableExpect(u8 plates, u8 dual_option, u8 pin_a, u8 pin_b, u8 on, u8 bypassed);
u8 MDHCTPLOADTB_RecoveryRequired(void);

// ---- Engine (processor 4) ------------------------------------------------------------------
extern u32 MDHCTPENGINE_EdgeDetectPositions[2];
// The load table's registration words under the engine's names: the engine
// trigger (1 re-registering, 2 plate at the pins, 3 the table gave up) and
// the load-table trigger (1 waiting, 2 registration confirmed, 3 register again).
extern volatile u32& MDHCTPENGINE_EngineTrigger;
extern volatile u32& MDHCTPENGINE_LoadTableTrigger;
// "(ID:n) text" at service level (nothing for a null text), then the abort
// check: FALSE with the abort line when the engine must stop.
u8 MDHCTPENGINE_StepAnnounce(const char* text);
void MDHCTPENGINE_StepTextPrint(const char* text);
// Abort check, then a latched flyoff: MediaInEngine 0 and 40724 (button 16).
u8 MDHCTPENGINE_FlyoffGuard(void);
// The latched flyoff's end of a step: MediaInEngine 0 and, when the store
// took that, 40724 (button 16); the store's fault otherwise. Always FALSE.
u8 MDHCTPENGINE_FlyoffFault(void);
// TRUE (printing text at debug level) when the engine runs simulated.
u8 MDHCTPENGINE_Simulated(const char* text);
u8 MDHCTPENGINE_MediaLoadingCheck(void);
u8 MDHCTPENGINE_MediaLoadedCheck(void);
u8 MDHCTPENGINE_UnloadTableClearCheck(void);
void MDHCTPENGINE_TablesRegister(void);
u16 MDHCTPENGINE_InitSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPENGINE_AInitSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPENGINE_LoadSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPENGINE_ALoadStartSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPENGINE_ALoadMiddleSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPENGINE_ALoadEndSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPENGINE_UnloadSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPENGINE_AUnloadPrepareSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPENGINE_AUnloadStartSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPENGINE_AUnloadEndSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPENGINE_CalibrateSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPENGINE_CalibrateAutoSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPENGINE_PlateLengthSensorCalibrateSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPENGINE_ReleaseSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);

// Actuators (step routines by index).
enum : u16 {
    MDHCTPENGINE_RLR_INIT, MDHCTPENGINE_RLR_ON, MDHCTPENGINE_RLR_ON_NW, MDHCTPENGINE_RLR_OFF, MDHCTPENGINE_RLR_OFF_NW,
    MDHCTPENGINE_RLR_ENSURE_OFF, MDHCTPENGINE_LEC_INIT, MDHCTPENGINE_LEC_ON, MDHCTPENGINE_LEC_ON_FORCE, MDHCTPENGINE_LEC_OFF,
    MDHCTPENGINE_LEC_OFF_NW, MDHCTPENGINE_LEC_LOCK, MDHCTPENGINE_LEC_UNLOCK, MDHCTPENGINE_LEC_ENSURE_OFF,
    MDHCTPENGINE_TEC_INIT, MDHCTPENGINE_TEC_ON, MDHCTPENGINE_TEC_ON_NOCHECK, MDHCTPENGINE_TEC_OFF, MDHCTPENGINE_TEC_LOCK,
    MDHCTPENGINE_TEC_UNLOCK, MDHCTPENGINE_TEC_UNLOCK_NW, MDHCTPENGINE_TEC_ENSURE_ON_BACKBONE,
    MDHCTPENGINE_TEC_ENSURE_OFF_BACKBONE, MDHCTPENGINE_TEC_ENSURE_POSITION, MDHCTPENGINE_BAL_INIT,
    MDHCTPENGINE_BAL_AWAY_RETRACT, MDHCTPENGINE_BAL_AWAY_EXTEND, MDHCTPENGINE_BAL_HOME_RETRACT,
    MDHCTPENGINE_BAL_HOME_EXTEND, MDHCTPENGINE_DVP_INIT, MDHCTPENGINE_DVP_ON, MDHCTPENGINE_DVP_ON_NW,
    MDHCTPENGINE_DVP_OFF, MDHCTPENGINE_DVP_OFF_NOCHECK, MDHCTPENGINE_DVP_OFF_DELAYED, MDHCTPENGINE_DUMP_ON,
    MDHCTPENGINE_DUMP_ON_NW, MDHCTPENGINE_DUMP_OFF, MDHCTPENGINE_DUMP_OFF_NW, MDHCTPENGINE_BM_INIT, MDHCTPENGINE_ACT_COUNT
};
u8 MDHCTPENGINE_Act(u16 which);
// Backbone positions for the moves; wait 0 is the "(no wait)" form.
enum : u16 { MDHCTPENGINE_BM_TL, MDHCTPENGINE_BM_HL, MDHCTPENGINE_BM_TU, MDHCTPENGINE_BM_HU };
u8 MDHCTPENGINE_Backbone(u16 position, u8 wait);
// 1 horizontal unload, 2 tilted unload, 4 horizontal load, 6 horizontal load
// and tilted unload (three sensors), 8 tilted load, 0 unknown.
u16 MDHCTPENGINE_BackbonePositionGet(void);
// Answers whether the clamps are on the drum; `booked` is cleared when the
// store refused the place the sensor showed.
u8 MDHCTPENGINE_TecLocationCheck(u8* booked = nullptr);
u8 MDHCTPENGINE_TecTransfer(u16 code);
// Drum current (thousandths of an ampere) through the servo's patch record.
void MDHCTPENGINE_DrumCurrentSet(s32 milliamps);
extern DRS_PatchRecord MDHCTPENGINE_DrumPatchRecord;
extern s32 MDHCTPENGINE_SavedDrumCurrent;
// The record an actuation of processor p uses (one per processor).
MDH_Actuation& MDHCTPENGINE_Record(u16 p);

// Drum positions and steps.
enum : u16 {
    MDHCTPENGINE_DRUM_INIT, MDHCTPENGINE_DRUM_STATIC, MDHCTPENGINE_DRUM_IDLE, MDHCTPENGINE_DRUM_ENSURE_STOPPED,
    MDHCTPENGINE_DRUM_LEC, MDHCTPENGINE_DRUM_TEC, MDHCTPENGINE_DRUM_ROLLER, MDHCTPENGINE_DRUM_PARK,
    MDHCTPENGINE_DRUM_PARK_ACTUATION, MDHCTPENGINE_DRUM_ROLLER_LOAD, MDHCTPENGINE_DRUM_ROLLER_UNLOAD,
    MDHCTPENGINE_DRUM_LEC_LOAD, MDHCTPENGINE_DRUM_LEC_UNLOAD, MDHCTPENGINE_DRUM_LEC_UNLOAD_SHORTEST,
    MDHCTPENGINE_DRUM_TEC_UNLOAD, MDHCTPENGINE_DRUM_TE_MEASURE, MDHCTPENGINE_DRUM_UNLOAD_TO_LOADTABLE,
    MDHCTPENGINE_DRUM_UNLOAD_TO_UNLOADTABLE, MDHCTPENGINE_DRUM_PLS_CALIBRATE, MDHCTPENGINE_DRUM_COUNT
};
u8 MDHCTPENGINE_DrumStep(u16 which);
// Backbone offset (millidegrees) for the current backbone position; FALSE with 40682.
u8 MDHCTPENGINE_BackboneOffsetGet(s32* offset);
// The drum positions (millidegrees, reduced modulo 360000).
u8 MDHCTPENGINE_DrumPositionFor(u16 which, u32* position);
u32 MDHCTPENGINE_Wrap(s64 millidegrees);
u32 MDHCTPENGINE_PlateTecPosition(u32 mainscan_um, u8 automatic);
u8 MDHCTPENGINE_ExpectedPositionCheck(u32 target);
u8 MDHCTPENGINE_TecValidCheck(u32 target);
u8 MDHCTPENGINE_LecUnloadPositionCheck(void);
u8 MDHCTPENGINE_DrumMove(u32 target, s32 velocity, u8 shortest);
u8 MDHCTPENGINE_DrumCalibrate(void);
u8 MDHCTPENGINE_OffsetSet(u16 code);
u8 MDHCTPENGINE_DrumBalance(void);
u8 MDHCTPENGINE_BalanceWeightFind(void);
u8 MDHCTPENGINE_BalancerCalibrate(void);
u8 MDHCTPENGINE_BalancerArithmeticTest(void);
// The mass model: arm targets T1 and T2 (millidegrees); FALSE with 40637 / 40640.
// With failure given, the code is stored there instead of the engine's fault record.
u8 MDHCTPENGINE_MassModel(u8 stacks, u32 mainscan_um, u32 subscan_um, u32 thickness_um, u16 density, u32* t1, u32* t2,
                          u16* failure = nullptr);
// Drum waits are bounded (ticks).
#define MDHCTPENGINE_DRUM_WAIT_TICKS 1200u

// Checks, plate door, lights, timing.
enum : u16 {
    MDHCTPENGINE_MEDIA_ON_LOADTABLE, MDHCTPENGINE_NO_MEDIA_ON_LOADTABLE, MDHCTPENGINE_REMOVAL_WAIT,
    MDHCTPENGINE_DROP_TABLE, MDHCTPENGINE_LIGHTS_OFF, MDHCTPENGINE_LIGHTS_WAITING, MDHCTPENGINE_LIGHTS_LOADING,
    MDHCTPENGINE_LIGHTS_UNLOADING, MDHCTPENGINE_LIGHTS_REMOVAL, MDHCTPENGINE_DOOR_CLOSED, MDHCTPENGINE_DOOR_INIT,
    MDHCTPENGINE_DOOR_CLOSE, MDHCTPENGINE_DOOR_OPEN, MDHCTPENGINE_NO_MEDIA_ON_DRUM_FULL, MDHCTPENGINE_CHECK_COUNT
};
u8 MDHCTPENGINE_Check(u16 which);
u8 MDHCTPENGINE_StepTimerWait(u32 ticks);
u8 MDHCTPENGINE_EngineTime(void);

// Head stage and registration steps the engine's codes reach.
u8 MDHCTPENGINE_ZStageStep(u16 code);
u8 MDHCTPENGINE_ZStageMotion(u8 jog, double mm, double velocity, double acceleration);

// ---- Head Z stage ------------------------------------------------------------------------------
extern u8 MDHCTPENGINE_HeadStageHomed;
u8 MDHCTPENGINE_HeadStageHwReset(void);
u8 MDHCTPENGINE_HeadStageLock(void);
u8 MDHCTPENGINE_HeadStageUnlock(void);
u8 MDHCTPENGINE_HeadStageEnsureUnlocked(void);
u8 MDHCTPENGINE_HeadStageIdle(void);
// FALSE with 40730 (buttons 15) while the engine has not been initialised.
u8 MDHCTPENGINE_EngineInitializedCheck(void);
u8 MDHCTPENGINE_HeadStageHome(void);
u8 MDHCTPENGINE_HeadStageJog(double distance, double velocity, double acceleration, u8 wait, u8 end_current);
u8 MDHCTPENGINE_HeadStageMove(double position, double velocity, double acceleration, u8 wait, u8 end_current);
u8 MDHCTPENGINE_HeadStageJogInit(double distance, double velocity, double acceleration, u8 wait, u8 end_current);
u8 MDHCTPENGINE_HeadStageJogOffHome(u8 wait);
// Unlock, off the home sensor when on it, home, lock.
u8 MDHCTPENGINE_HeadStageHomeProcedure(void);
u8 MDHCTPENGINE_HeadStageInit(void);
// To the plate's focus position (Thickness above ZStageZero).
u8 MDHCTPENGINE_HeadStageToPlate(void);

// ---- Registration on the drum, start button, prompts ------------------------------------------
// 0 off, 1 preload, 2 handoff (verification fails), 3 lecoff (clamp-closing check fails).
extern u32 MDHCTPENGINE_RegistrationFailMode;
extern u8 MDHCTPENGINE_LoadStartedSent;
// The registration-light pattern last asked for (1 off .. 7 both plates).
extern u8 MDHCTPENGINE_RegLights;
// The contact circuits of a load: drives (bit i = REG_Drive<i>), the
// registration input of each plate (-1 none) and the inputs of other pins.
struct MDHCTPENGINE_RegLayout {
    u8 plates;
    u8 drives;
    s8 reg[2];
    s8 other[2];
    u8 other_pin[2];
};
// 0, or 40679 for a pair the layout table does not know.
u16 MDHCTPENGINE_RegistrationLayoutFor(u8 plates, u8 dual, u8 a, u8 b, u8 c, u8 d, MDHCTPENGINE_RegLayout* out);
u8 MDHCTPENGINE_RegistrationPinsGet(u8 plate, u8* first, u8* second);
// The clamp-closing check's samples (time in ms, block contact, home and away registration).
struct MDHCTPENGINE_RegSample {
    s32 time;
    bool contact, home, away;
};
#define MDHCTPENGINE_REG_SAMPLES 50
extern MDHCTPENGINE_RegSample MDHCTPENGINE_RegSamples[MDHCTPENGINE_REG_SAMPLES];
extern u16 MDHCTPENGINE_RegSampleCount;
u8 MDHCTPENGINE_RegistrationInit(void);
u8 MDHCTPENGINE_RegistrationInitSecondary(void);
u8 MDHCTPENGINE_RegistrationContinuityTest(void);
u8 MDHCTPENGINE_RegistrationWait(void);
u8 MDHCTPENGINE_RegistrationVerify(void);
u8 MDHCTPENGINE_RegistrationContinuityCheck(void);
u8 MDHCTPENGINE_StartButtonWait(void);
u8 MDHCTPENGINE_LoadPromptSend(void);
u8 MDHCTPENGINE_RemovePromptSend(void);
u8 MDHCTPENGINE_PromptClear(void);
// An "Eng" performance stamp (A0 ... F1) with the engine's job id.
void MDHCTPENGINE_StampWrite(const char* name);
extern const ERR_ErrorListEntry MDHCTPENGINE_ErrorList[];
extern const ERR_ErrorListEntry MDHCTPENGINE_ErrorList2[];

// ---- Ejector (processor 6) -------------------------------------------------------------------
extern u8 MDHCTPEJECTOR_Homed;
extern u8 MDHCTPEJECTOR_DirectionSet;
extern double F_PunchPlateShift[2];
extern MDHCTPMOP_MotionRecord MDHCTPMOP_EjectorJog, MDHCTPMOP_EjectorMove;
// "(ID:n) text" at service level (nothing for a null text), then the abort
// check: FALSE with the ejector's abort line when it must stop.
u8 MDHCTPEJECTOR_StepAnnounce(const char* text);
// TRUE (printing text at debug level) when the ejector runs simulated.
u8 MDHCTPEJECTOR_Simulated(const char* text);
// The ejector parked at its home sensor (or at 0 once initialised) before
// the unload table moves; faults are charged to `processor` (buttons 15).
u8 MDHCTPEJECTOR_UnloadTableClearCheck(u16 processor);
u16 MDHCTPEJECTOR_InitSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPEJECTOR_EjectPrepareSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPEJECTOR_EjectSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPEJECTOR_CenterPlateSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPEJECTOR_PositionPlatePunchSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPEJECTOR_EjectHomeSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPEJECTOR_EjectAwaySend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
// The arguments of the current command (an all-zero record when none came).
const MDS_MediaArguments& MDHCTPEJECTOR_Arguments(void);
void MDHCTPEJECTOR_Stamp(const char* name);

// Sequences by command (12901..12907), release and media removed; the steps
// the command handler runs alone.
enum : u16 {
    MDHCTPEJECTOR_SEQ_INIT, MDHCTPEJECTOR_SEQ_PREPARE, MDHCTPEJECTOR_SEQ_EJECT, MDHCTPEJECTOR_SEQ_CENTER,
    MDHCTPEJECTOR_SEQ_PUNCH, MDHCTPEJECTOR_SEQ_HOME_PLATE, MDHCTPEJECTOR_SEQ_AWAY_PLATE, MDHCTPEJECTOR_SEQ_RELEASE,
    MDHCTPEJECTOR_SEQ_REMOVED, MDHCTPEJECTOR_SEQ_COUNT
};
const MDH_SequenceStep* MDHCTPEJECTOR_Table(u16 which);
void MDHCTPEJECTOR_TablesRegister(void);
u8 MDHCTPEJECTOR_Pusher(u8 pusher, u8 down);
u8 MDHCTPEJECTOR_PlateOnEjectorCheck(void);
u8 MDHCTPEJECTOR_ProcessorHandshake(void);
u8 MDHCTPEJECTOR_PlateGapCheck(void);
u8 MDHCTPEJECTOR_EjectIntoProcessor(void);
u8 MDHCTPEJECTOR_PlateAtProcessorCheck(void);
u8 MDHCTPEJECTOR_ProcessorClearCheck(void);

// Stepper primitives (mm, mm/s, mm/s^2; end current 1 is half current).
u8 MDHCTPEJECTOR_Move(double position, double speed, double acceleration, u8 wait, u8 end_current);
u8 MDHCTPEJECTOR_Jog(double distance, double speed, double acceleration, u8 wait, u8 end_current);
u8 MDHCTPEJECTOR_Home(void);
u8 MDHCTPEJECTOR_HomeStep(void);
u8 MDHCTPEJECTOR_MoveHomeStep(u8 release);
u8 MDHCTPEJECTOR_DirectionModeSet(void);
u8 MDHCTPEJECTOR_HardwareReset(void);
u8 MDHCTPEJECTOR_Idle(void);
u8 MDHCTPEJECTOR_FineStepSet(void);
u8 MDHCTPEJECTOR_FineStepRestore(void);
u8 F_CmdPunchPlateShiftCalculate(void);
// The stepper request the primitives fill (its motion runs on after a move without waiting).
MDH_StepperMove* MDHCTPEJECTOR_MoveRecord(void);
// Fine stepping's position conversions (motor steps, rate m microsteps per step).
s32 MDHCTPEJECTOR_FineSetPosition(s32 steps, u32 rate);
s32 MDHCTPEJECTOR_FineRestorePosition(s32 steps, u32 rate);

// Named motions and the push geometry.
enum : u16 {
    MDHCTPEJECTOR_POS_PUSH, MDHCTPEJECTOR_POS_HOME, MDHCTPEJECTOR_POS_AWAY, MDHCTPEJECTOR_POS_CENTRE_PUSH,
    MDHCTPEJECTOR_POS_EJECT, MDHCTPEJECTOR_POS_PUNCH_PUSH, MDHCTPEJECTOR_POS_PUNCH, MDHCTPEJECTOR_POS_CENTRE,
    MDHCTPEJECTOR_POS_COUNT
};
struct MDHCTPEJECTOR_PushInputs {
    double centre;        // C, EjectorEngineCenterPos
    double drum_mid;      // drum midpoint (mm)
    double media_mid;     // media midpoint of the position's pin pair (mm)
    double punch_offset;  // O (mm)
    u32 subscan_um, mainscan_um;
    u32 home_edge_um, away_edge_um;  // h, a
    u8 load_method, rotate, right_to_left;
    double shift;          // F_PunchPlateShift[0]
    double fast_distance;  // the exit's FastDistance
};
// The position (mm) of one of the ejector's targets; FALSE when the punch
// positions have no move for this shift. `gap` (may be null) is set to 1
// when the plate-gap offset G was used, with its value in *g.
u8 MDHCTPEJECTOR_PushFormula(u16 which, const MDHCTPEJECTOR_PushInputs& in, double* position, u8* gap, double* g);
// A named motion of the sequences and commands 12917..12921, waiting as asked.
u8 MDHCTPEJECTOR_Motion(u16 which, u8 wait);
// Jogs back from the plate: 0 the plain jog, 1 the punch variant.
u8 MDHCTPEJECTOR_JogBack(u8 punch, u8 wait);
extern const ERR_ErrorListEntry MDHCTPEJECTOR_ErrorList[];
// ---- Unload table (processor 5) ---------------------------------------------------------------
extern u8 MDHCTPUNLOADTB_Homed;
extern u8 MDHCTPUNLOADTB_PunchHomed;
extern MDHCTPMOP_MotionRecord MDHCTPMOP_UnloadTableJog, MDHCTPMOP_UnloadTableMove;
extern MDHCTPMOP_MotionRecord MDHCTPMOP_PunchJog, MDHCTPMOP_PunchMove;
u8 MDHCTPUNLOADTB_SuspendHook(void);
u8 MDHCTPUNLOADTB_StepAnnounce(const char* text);
u16 MDHCTPUNLOADTB_InitSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPUNLOADTB_UnloadStartSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPUNLOADTB_MediaSetSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPUNLOADTB_HandoffCompleteSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPUNLOADTB_HandoffCompleteCenterSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPUNLOADTB_CenterCupsVacOnSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
u16 MDHCTPUNLOADTB_PunchSend(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments);
// A "UT" performance stamp (A0 ... F1) with the unload table's job id.
void MDHCTPUNLOADTB_Stamp(const char* name);
// Simulated: prints the text (debug level) and answers true.
bool MDHCTPUNLOADTB_Sim(const char* text);
// Actuators of the table and of the punch, by index.
enum : u16 {
    MDHCTPUNLOADTB_TILT, MDHCTPUNLOADTB_TILT_NOWAIT, MDHCTPUNLOADTB_UNTILT, MDHCTPUNLOADTB_CC_ROTATE,
    MDHCTPUNLOADTB_CC_UNROTATE, MDHCTPUNLOADTB_CC_UP, MDHCTPUNLOADTB_CC_DOWN, MDHCTPUNLOADTB_CC_VACON_NW,
    MDHCTPUNLOADTB_CC_VACON, MDHCTPUNLOADTB_CC_VACOFF,
    // Left, right and left/right: up, down, vac on (no wait), vac on, vac off (5 each).
    MDHCTPUNLOADTB_L_BASE, MDHCTPUNLOADTB_R_BASE = MDHCTPUNLOADTB_L_BASE + 5, MDHCTPUNLOADTB_LR_BASE = MDHCTPUNLOADTB_R_BASE + 5,
    MDHCTPUNLOADTB_P_DEFL_UP = MDHCTPUNLOADTB_LR_BASE + 5, MDHCTPUNLOADTB_P_DEFL_DOWN, MDHCTPUNLOADTB_P_BAR_FWD,
    MDHCTPUNLOADTB_P_BAR_OFFHOME, MDHCTPUNLOADTB_P_BAR_BACK, MDHCTPUNLOADTB_P_PINS_UNROTATE, MDHCTPUNLOADTB_P_SMALL_ROT,
    MDHCTPUNLOADTB_P_SMALL_UNROT, MDHCTPUNLOADTB_P_MED_ROT, MDHCTPUNLOADTB_P_MED_UNROT, MDHCTPUNLOADTB_P_LARGE_ROT,
    MDHCTPUNLOADTB_P_LARGE_UNROT, MDHCTPUNLOADTB_P_FLOAT_ON, MDHCTPUNLOADTB_P_FLOAT_OFF, MDHCTPUNLOADTB_P_CUPS_UP,
    MDHCTPUNLOADTB_P_CUPS_DOWN, MDHCTPUNLOADTB_P_VACON_NW, MDHCTPUNLOADTB_P_VACON, MDHCTPUNLOADTB_P_VACOFF,
    MDHCTPUNLOADTB_ACTUATORS
};
// Cup group: 0 centre, 1 left, 2 right, 3 left/right; action: 0 up, 1 down,
// 2 vac on (no wait), 3 vac on, 4 vac off.
u8 MDHCTPUNLOADTB_Actuate(u16 which);
u8 MDHCTPUNLOADTB_CupStep(u8 group, u8 action);
const char* MDHCTPUNLOADTB_ActuatorText(u16 which);
u8 MDHCTPUNLOADTB_Tilt(void);
u8 MDHCTPUNLOADTB_TiltNoWait(void);
u8 MDHCTPUNLOADTB_Untilt(void);
u8 MDHCTPUNLOADTB_DeflectorCheck(void);
u8 MDHCTPUNLOADTB_BridgeCoverCheck(void);
// Tilt with wait: ticks the fetcher may keep the zone (2-tick polls).
#define MDHCTPUNLOADTB_FETCHER_WAIT_TICKS 6000u
// Stepper.
u8 MDHCTPUNLOADTB_HwReset(void);
u8 MDHCTPUNLOADTB_CurrentOff(void);
u8 MDHCTPUNLOADTB_Home(void);
u8 MDHCTPUNLOADTB_HomeStep(void);
u8 MDHCTPUNLOADTB_Jog(const char* text, double distance, double velocity, double acceleration, u8 wait, u8 end_current);
u8 MDHCTPUNLOADTB_MoveTo(const char* text, double target, double velocity, double acceleration, u8 wait, u8 end_current);
u8 MDHCTPUNLOADTB_MoveHomeStep(void);
u8 MDHCTPUNLOADTB_MoveRotateStep(void);
u8 MDHCTPUNLOADTB_MoveToPunchStep(void);
u8 MDHCTPUNLOADTB_MoveEject(u8 wait, u8 punched);
u8 MDHCTPUNLOADTB_TiltDistanceJog(u8 wait);
u8 MDHCTPUNLOADTB_FineMicrostep(void);
u8 MDHCTPUNLOADTB_FineRestore(void);
// Rules free of hardware.
double MDHCTPUNLOADTB_TiltDistance(u32 hardware_config);
// Target of the eject move; the adjusted offset through `adjusted`.
double MDHCTPUNLOADTB_EjectPosition(u8 rotate, u32 mainscan_um, u32 subscan_um, u8 large_drum, double offset,
                                    double* adjusted, double* nominal, double* length);
s32 MDHCTPUNLOADTB_FinePosition(s32 steps, u32 saved_rate);
s32 MDHCTPUNLOADTB_RestorePosition(s32 steps, u32 saved_rate);
// Cup group for a plate: 0 centre, 1 left, 2 right, 3 left/right.
u8 MDHCTPUNLOADTB_CupGroupFor(u8 stacks, u8 dual_option, u8 pins_ok, u8 pin_a, u8 pin_b);
u8 MDHCTPUNLOADTB_PlateCupGroup(void);
// Sequences.
const MDH_SequenceStep* MDHCTPUNLOADTB_Table(u16 code);
const MDH_SequenceStep* MDHCTPUNLOADTB_ReleaseTable(void);
const MDH_SequenceStep* MDHCTPUNLOADTB_InitTable(void);
const MDH_SequenceStep* MDHCTPUNLOADTB_MediaRemovedTable(void);
const MDH_SequenceStep* MDHCTPUNLOADTB_PunchTable(void);
void MDHCTPUNLOADTB_TablesRegister(void);
// Punch: steps of the single-step codes and the punch rules.
u8 MDHCTPUNLOADTB_PunchCode(u16 code);
// Pin pair: rotate actuator (small 0, medium 1, large 2) and contact set; 40679 otherwise.
u16 MDHCTPUNLOADTB_PinPairLookup(u8 dual_option, u8 a, u8 b, u8* pins, u8* contact);
// Group cups by a punch group's offset (um).
u8 MDHCTPUNLOADTB_GroupCupsFor(s32 offset_um);
struct MDHCTPUNLOADTB_Forces {
    u32 base, home, away, home_inc, away_inc;
    double ratio;
    bool clamped;
};
MDHCTPUNLOADTB_Forces MDHCTPUNLOADTB_ForceModel(u16 min_force, u16 max_force, double size_ratio, double density_ratio,
                                                s32 offset_mm);
void MDHCTPUNLOADTB_PunchCallback(UNSIGNED context, u16 status);
extern volatile u8 MDHCTPUNLOADTB_PunchDone;
// Answer waits on "MDHPNCH" and the registration watch (ticks).
#define MDHCTPUNLOADTB_PUNCH_WAIT_TICKS 6000u
u8 MDHCTPUNLOADTB_PunchHome(void);
u8 MDHCTPUNLOADTB_PunchHomeStep(void);
u8 MDHCTPUNLOADTB_PunchMoveTo(const char* text, double target, double velocity, double acceleration, u8 wait, u8 end_current);
u8 MDHCTPUNLOADTB_PunchJog(const char* text, double distance, double velocity, double acceleration, u8 wait, u8 end_current);
// Punch steps the table's Init and Release sequences run.
u8 MDHCTPUNLOADTB_PunchHwReset(void);
u8 MDHCTPUNLOADTB_PunchMechanismCheck(void);
u8 MDHCTPUNLOADTB_PunchRegBarExercise(void);
u8 MDHCTPUNLOADTB_PunchDebris(u8 bits);
extern NU_QUEUE MDHCTP_PunchQueue;
extern NU_EVENT_GROUP MDHCTP_PunchEvents;
// Push-bar forces (set-point units) as last computed or set.
extern u32 MDHCTPUNLOADTB_ForceHome, MDHCTPUNLOADTB_ForceAway;
u32 MDHCTPMOP_PunchAvailable(UNSIGNED* word);
