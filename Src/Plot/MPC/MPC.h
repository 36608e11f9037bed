// Public interface of the plot controller (MPC, subsystem 51): the
// event-driven sequence engine on task "MPCTSK" with its queue "MPCCMRPQ",
// its unit helpers, and the geometry-correction services other subsystems use.
#pragma once
#include "Core/MSG/MSG.h"
#include "Platform/Types.h"

#define MPC_SUBSYSTEM_ID 51

// ---- Status codes -------------------------------------------------------------
#define MPC_FAILS 38100  // an action "fails": the tables branch on it
#define MPC_ERR_ABORTED 38101
#define MPC_ERR_STARTSCAN_NEGATIVE 38105
#define MPC_ERR_STARTSCAN_TOO_LARGE 38106
#define MPC_ERR_PLOT_PARAMETER 38115
#define MPC_ERR_INVALID_PARAMETER 38117
#define MPC_ERR_NO_RESOURCE 38118
#define MPC_ERR_SEQUENCE_BUSY 38122
#define MPC_ERR_SEQUENCE_UNKNOWN 38129
#define MPC_ERR_PINS_CONFIG 38131
#define MPC_ERR_NOT_ON_PIN 38132
#define MPC_ERR_FORCED_FAILURE 38146
#define MPC_ERR_INIT_TIMEOUT 38158
#define MPC_ERR_PORTRAIT_TOO_SMALL 38174
#define MPC_ERR_PORTRAIT_TOO_LARGE 38175
#define MPC_ERR_PORTRAIT_ROTATION 38178
#define MPC_ERR_PARAMETER_ZERO 38182
#define MPC_ERR_FAILURE_ACTION 38188

// ---- Events (one byte; 0 = none) ---------------------------------------------
enum MPC_Event : u8 {
    MPC_EVENT_NONE = 0,
    MPC_EVENT_SEQUENCE_START = 1,
    MPC_EVENT_PLOT_PARAMETERS_READY = 2,
    MPC_EVENT_PLOT_MEDIA_READY = 3,
    MPC_EVENT_PLOT_DATAPATH_READY = 4,
    MPC_EVENT_ABORT = 6,
    MPC_EVENT_CANCEL = 7,
    MPC_EVENT_MEDIA_EDGE_SETUP = 54,
    MPC_EVENT_PLOT_INITIALIZED = 55,
    MPC_EVENT_MEDIA_EDGE_FOUND = 56,
    MPC_EVENT_READY_FOR_SCSI_DATA = 57,
    MPC_EVENT_SCSI_TRANSFER_STARTED = 58,
    MPC_EVENT_IMAGING_COMPLETE = 59,
    MPC_EVENT_COMMAND_COMPLETE = 60,
    MPC_EVENT_PLOT_INIT_WAIT = 101,
    MPC_EVENT_PLOT_INIT_READY = 102,
    MPC_EVENT_PLOT_INIT_STARTED = 103,
    MPC_EVENT_PLOT_POWER_WAIT = 165,
    MPC_EVENT_PLOT_POWER_READY = 166,
    MPC_EVENT_MSCAN_SIZE_SET = 168,
    MPC_EVENT_MSCAN_SHIFT_SET = 169,
};

// ---- Sequence tables ------------------------------------------------------------
// An action routine gets the event message that fired the step and its
// row's argument; 0 is success.
typedef u16 (*MPC_ActionRoutine)(MSG_Message* msg, u32 argument);

// failure_jump: nullptr carries on with the next row; MPC_JUMP_END ends the
// list; any other routine continues at the next row (at or after this one)
// that runs it.
struct MPC_Action {
    MPC_ActionRoutine routine;  // nullptr ends the list
    u32 argument;
    u32 failure_event;
    MPC_ActionRoutine failure_jump;
};

struct MPC_Step {
    const char* text;            // logged when the step fires, or nullptr
    const MPC_Action* actions;   // nullptr ends the table
    u32 mask;                    // runtime: awaited bytes arrived so far
    u32 awaited;                 // four event codes, byte 0 in bits 0-7
};

struct MPC_Sequence {
    u32 id;
    const char* name;
    MPC_Step* steps;  // nullptr ends the list
};

// Never in a list: a jump to it ends the action list.
u16 MPCCORE_JumpEnd(MSG_Message* msg, u32 argument);
#define MPC_JUMP_END (&MPCCORE_JumpEnd)
constexpr u32 MPC_AWAIT(u8 a, u8 b = 0, u8 c = 0, u8 d = 0) {
    return static_cast<u32>(a) | static_cast<u32>(b) << 8 | static_cast<u32>(c) << 16 | static_cast<u32>(d) << 24;
}

// The product's sequence list (ended by a row whose steps are nullptr).
MPC_Sequence* MPCSEQ_ListGet(void);
// Runs another list in place of the product's (nullptr: the product's again).
void MPCCORE_SequenceListSet(MPC_Sequence* list);

// ---- Client callbacks -----------------------------------------------------------
// A completion callback in the messaging sense: it owns the message.
typedef void (*MPC_ClientCallback)(MSG_Message* msg, UNSIGNED context);

// ---- Start-up -------------------------------------------------------------------
void MPC_Initialize(void);
u16 MPCCORE_Initialize(void);
// Checks every failure jump of the list; 38188 (parameterized) for the first
// one not found.
u16 MPCCORE_SequenceTableCheck(const MPC_Sequence* list);

// ---- Engine operations -------------------------------------------------------
u16 MPCCORE_SequenceSelect(u32 id);
// Selects `sequence` (Plot by default) and gives the selection back; false
// while a sequence holds the engine. `refusing`: the caller refuses its start
// of `sequence` for it, and says so as a selection that timed out says
// ("Timed out selecting Plot sequence"); a probe before a stop or a cancel
// only asks whether something runs, and says nothing.
bool MPCCORE_EngineIdleProbe(u32 sequence = 0, bool refusing = false);
// "Stopping HeadTest sequence": a stop or a cancel cuts the running sequence.
void MPCCORE_CutSay(void);
u16 MPCCORE_EventPost(u32 event, u32 value);
u16 MPCCORE_EventPostPointer(u32 event, void* pointer);  // SEQUENCE_START's record
// A setting's event, from the workstation's frames or from the plot task
// itself. Frames can fill the queue while the task is busy: from another
// task a full queue refuses the setting (33525) rather than waiting or
// stopping the firmware; the task's own post is held beside its queue.
// SettingRoom answers that refusal before anything is changed.
u16 MPCCORE_SettingRoom(void);
u16 MPCCORE_SettingPost(u32 event);
u16 MPCCORE_EventSchedule(MSG_Message* msg, u32 ticks);
u16 MPCCORE_AbortRequest(MSG_Message* reply, u16 status, const char* file, u32 line);
void MPCCORE_TimersDisable(void);
void MPCCORE_LatencyStart(u32 event);
void MPCCORE_LatencyStop(u32 event);
void MPCCORE_LatencyClear(void);
u16 MPCCORE_LatencyGet(u32 slot, const char** wait_text, u32* elapsed_ms);
bool MPCCORE_ClientCallbackSet(UNSIGNED context, MPC_ClientCallback callback);
// Registers a caller that hears the end of the sequence being stopped;
// false (and nothing registered) when no more callers can wait for it.
bool MPCCORE_StopCallbackSet(UNSIGNED context, MPC_ClientCallback callback);
const char* MPCCORE_EventNameGet(u32 event);
const char* MPCCORE_EventWaitTextGet(u32 event);
// Client status of a status event; 0 when the event has none.
u16 MPCCORE_ClientStatusMap(u32 event);
void MPCCORE_AbortFunction(u32 type, u16 code);
void MPCCORE_LinkStatusCallback(u16 code);
void MPCCORE_DebugLevelSet(s16 level);
s16 MPCCORE_DebugLevelGet(void);
// Forced-failure trap: both empty switches it off.
void MPCCORE_ForcedFailureSet(const char* sequence, const char* step);
const char* MPCCORE_SequenceNameGet(void);
u16 MPCCORE_SequenceErrorGet(void);
u8 MPCCORE_AbortInProgressGet(void);
void MPCCORE_MonitorStartedSet(u8 on);

// ---- Engine action routines ---------------------------------------------------
u16 MPCCORE_SequenceInit(MSG_Message* msg, u32 argument);
u16 MPCCORE_SequenceReset(MSG_Message* msg, u32 argument);
// Ends the selected sequence from outside its steps (the console's reset):
// its client hears the error, and what its shut-down steps give back is
// given back; then the engine is reset. Nothing selected: only the reset.
void MPCCORE_SequenceForceEnd(u16 error);
// What the run a forced end took away held goes back through requests that
// answer later: until every one has answered, the engine stays taken, so
// that no sequence started meanwhile meets a late stop (a carriage stop
// taken late flushes the moves queued behind it). Each device answers its
// request in the end, with an error at worst (the head's link times out); a
// sequence asked for meanwhile is refused with 38122 naming what is still
// stopping. One that has not answered 60 s after the forced end is named
// ("Plot reset: no stop from carriage after 60 s, plot engine given back")
// and the engine given back: a device stuck for good would otherwise hold
// it until a restart.
// True once all has answered and the pattern generator has stopped.
bool MPCCORE_LeftoversFree(void);
// The names of what a forced end still waits for, comma separated ("" when
// nothing): the devices whose shut-down has not answered, and the pattern
// generator while it still runs.
void MPCCORE_LeftoversName(char* owed, u32 size);
// What holds the engine, as a refusal names it: the running sequence's
// name, or while a forced end's shut-downs are still owed "Plot reset
// (stopping carriage)" (the devices named as MPCCORE_LeftoversName does).
const char* MPCCORE_BusyName(void);
// True for the code of a shut-down's answer a forced end asked for (outside
// the 8-bit events that steps await).
bool MPCCORE_LeftoverEvent(u32 code);
u16 MPCCORE_EventInsert(MSG_Message* msg, u32 argument);
u16 MPCCORE_Jump(MSG_Message* msg, u32 argument);
u16 MPCCORE_AbortCheck(MSG_Message* msg, u32 argument);
u16 MPCCORE_SetAbortInProgress(MSG_Message* msg, u32 argument);
u16 MPCCORE_SequenceErrorSet(MSG_Message* msg, u32 argument);
u16 MPCCORE_IsSequenceError(MSG_Message* msg, u32 argument);
u16 MPCCORE_ClientStatusNotify(MSG_Message* msg, u32 argument);
u16 MPCCORE_ClientErrorNotify(MSG_Message* msg, u32 argument);
u16 MPCCORE_ImagingLEDOn(MSG_Message* msg, u32 argument);
u16 MPCCORE_ImagingLEDOff(MSG_Message* msg, u32 argument);
u16 MPCCORE_PlotProgressUpdate(MSG_Message* msg, u32 argument);
u16 MPCCORE_PlotProgressComplete(MSG_Message* msg, u32 argument);
u16 MPCCORE_PlotInitCheck(MSG_Message* msg, u32 argument);
u16 MPCCORE_PlotInitTimeoutCheck(MSG_Message* msg, u32 argument);
u16 MPCCORE_PowerSuppliesCheck(MSG_Message* msg, u32 argument);
u16 MPCCORE_ImagingTimeStart(MSG_Message* msg, u32 argument);
u16 MPCCORE_ImagingTimeEnd(MSG_Message* msg, u32 argument);

// Plot progress: the caller owns the record and keeps it for the whole run;
// MPC_PlotStart clears every field, the Plot sequence fills the percent done
// and the carriage's retrace count while imaging.
struct MPC_Progress {
    u8 percent;
    u32 retraces;
    u32 counter;
    // Set by the caller that cancelled the plot: the percentage it was told
    // with the cancel stands while the plot winds down.
    u8 held = 0;
};
void MPCCORE_ProgressRecordSet(MPC_Progress* progress);

// ---- Utilities ---------------------------------------------------------------
void MPCUTIL_CompletionCallback(MSG_Message* reply, UNSIGNED event);
s32 MPCUTIL_EighthPixelsFromMicrons(double um, u32 resolution_mdpi);
s32 MPCUTIL_MicronsFromPixels(double pixels, double dpi);
s32 MPCUTIL_PixelsFromMicrons(double um, double dpi, bool round_up_32);
s32 MPCUTIL_ClocksFromMicrons(double um, u32 resolution_mdpi, u32 divisor);
s32 MPCUTIL_EighthClocks(s32 value, u32 divisor);
u32 MPCUTIL_ElapsedMs(u32 start_us);
// Equivalent drum circumference in pixels at a resolution in thousandths of
// a dpi, for the media type and thickness (µm) on a drum of the diameter (µm).
u32 MPCUTIL_EquivalentCircumference(u32 media_type, u32 thickness_um, u32 drum_diameter_um, u32 resolution_mdpi);

// ---- Geometry correction (product half) -----------------------------------------
// selector 0: the maximum subscan size in millimetres from the "gc" settings;
// any other selector writes 30568. Returns 0.
u16 MPCCTPGC_SscanSizeMaxGet(u8 selector, u16* size_mm);

// ---- Geometry correction settings (the "gc" commands) ------------------------------------------
// Columns: pin pairs 2-3, 1-3, 3-4 (or 1-4 single plate), 4-5, 4-6.
#define MPC_GC_COLUMNS 5
#define MPC_GC_PINS 6
#define MPC_GC_TRACK_MAX 64
struct MPC_GcSettings {
    u8 dual_plate;                        // 1: dual-plate configuration
    s32 mscale[MPC_GC_COLUMNS];           // thousandths
    s32 mshift[MPC_GC_COLUMNS];
    s32 sscale[MPC_GC_COLUMNS];
    s32 sshift[MPC_GC_COLUMNS];
    s32 orthoadjust[MPC_GC_COLUMNS];
    s32 rotation[MPC_GC_COLUMNS];
    s32 rotation_adjust[MPC_GC_COLUMNS];
    u32 sscansizemax_mm[MPC_GC_COLUMNS];
    s32 pinloc_um[MPC_GC_PINS];
    u32 drum_midpoint_mm;
    s32 max_subscan_range_um;
    s32 min_subscan_gap_um;
    s32 max_portrait_rotation_urad;
    s32 max_portrait_rotation_dev_urad;
    u16 rotation_map[MPC_GC_COLUMNS];     // index used for each pin pair
    u16 mshift_map[MPC_GC_COLUMNS];
    u16 track_count;                      // track profile values (zone 50.8 mm)
    s32 track[MPC_GC_TRACK_MAX];
};
// The geometry module's current "gc" settings; 0.
u16 MPCCTPGC_SettingsGet(MPC_GcSettings* out);
// Sets "gc PinLoc" and "gc ScanSizeMax" to their defaults; 0 or a parameter status.
u16 MPCCTPGC_PinLocScanSizeDefaultsSet(void);

// ---- The sequence-start record ---------------------------------------------------
// A sequence is started with main image control's image-parameter record
// (MIC_ImageParams, Job/MIC/MIC.h), which the plot controller reads in place
// for the whole run: the plate, media, resolutions, image sizes, shifts and
// scales, test pattern, portrait registration, stroke shift and stroke-balance
// mode all come from it. The starter owns the record and keeps it unchanged
// (but for what it is allowed to update while the plot waits for its
// parameters) until the sequence ends.
struct MIC_ImageParams;
// The running sequence's record, or null when it was started without one.
const MIC_ImageParams* MPCCORE_StartRecordGet(void);
