// Internals of the media handler's product half.
#pragma once
#include "Core/PRM/PRM.h"
#include "MDH/MDHCTP.h"

extern const PRM_ParamDef MDHCTP_MhParams[];
extern const PRM_ParamDef MDHCTP_MhAutoParams[];
extern const PRM_ParamDef MDHCTP_BayParams[];
extern const PRM_ParamDef MDHCTP_ExitParams[];
extern const PRM_ParamDef MDHCTP_MediaParams[];

#define MDHCTP_PRM_MH 5
#define MDHCTP_PRM_MHAUTO 45
#define MDHCTP_PRM_BAY 21
#define MDHCTP_PRM_EXIT 23
#define MDHCTP_PRM_MEDIA 62

// The named I/O points of the devices: one handle per name, in the order of
// MDHCTP_PointNames; a name the map lacks leaves an invalid handle that
// reads 0 and ignores writes.
#define MDHCTP_POINT_COUNT 269
extern const char* const MDHCTP_PointNames[MDHCTP_POINT_COUNT];
extern IOS_PointHandle MDHCTP_Points[MDHCTP_POINT_COUNT];
extern u16 MDHCTP_Groups[10];
IOS_PointHandle* MDHCTP_Point(const char* name);
// A point the map lacks reads as off and not bypassed.
bool MDHCTP_PointOn(const char* name);
bool MDHCTP_PointBypassed(const char* name);

// One stepper move of a device mechanism: fills `move` (start current 2) and
// hands it to the stepper service; `stop` may be null.
u8 MDHCTP_StepperRequest(MDH_StepperMove* move, u16 processor, const char* mechanism, u16 motor, double position,
                         double distance, double home_velocity, double velocity, double acceleration, u8 end_current,
                         u8 wait, u32 timeout, IOS_PointHandle* stop);

// Homes a device's stepper through `home`; a motor already on its home
// sensor would never see it come on, so it is first stepped off by `jog_off`.
// A status read failure sets the processor's fault (buttons 15).
u8 MDHCTP_HomeOffSensor(u16 processor, u16 motor, u8 (*jog_off)(void), u8 (*home)(void));

// A stepper move to `target` checked on arrival: `start(wait)` starts it
// (the retries always wait); when `checked` is false that start is the whole
// move. A miss of more than 1 mm is tried twice more, then sets `fault`
// (buttons 9); an unreadable position sets the read's status (buttons 15).
// `device` ("Ejector", "Fetcher", "Load table", "Unload table", "Punch") picks
// the stepper's own position and retry lines.
// After one waited attempt: 1 arrived, 2 try again, 0 failed (fault set).
u8 MDHCTP_MoveArrivalCheck(u16 processor, const char* device, u16 motor, double target, u16 attempt, u16 fault,
                           u32 retry_level);
template <class Start>
u8 MDHCTP_MoveRetried(u16 processor, const char* device, u16 motor, double target, u8 wait, bool checked, u16 fault,
                      u32 retry_level, Start start) {
    for (u16 attempt = 0;; ++attempt) {
        if (start(attempt == 0 ? wait : u8{1}) == 0) return 0;
        if (!checked) return 1;
        const u8 arrived = MDHCTP_MoveArrivalCheck(processor, device, motor, target, attempt, fault, retry_level);
        if (arrived != 2) return arrived;
    }
}

// Puts a motor back on its saved microstep rate after fine stepping, the
// position counter rescaled by `position`; clears *saved. A no-op when
// nothing is saved; a failure sets the processor's fault (buttons 15).
u8 MDHCTP_MicrostepRestore(u16 processor, u16 motor, u32* saved, s32 (*position)(s32 steps, u32 saved_rate));

// Stack locations are a bit set, bit n-1 for location n; location 8 is the
// portrait option, which turns a portrait plate's registration back to
// landscape.
bool MDHCTP_StackLocation(const MDS_MediaArguments& a, u8 location);
// The portrait flag the registration-pin and midpoint tables are asked with.
u8 MDHCTP_RegistrationPortrait(const MDS_MediaArguments& a);
// Plate n's registration-pin pair for a load of `plates`: the one choice the
// load table, the fetcher, the engine and the unload side all make, so that
// the table drives and the fetcher drops on the pins the engine then checks.
// The geometry layer's status (0 or its error).
u16 MDHCTP_RegistrationPins(const MDS_MediaArguments& a, u8 plate, u8 plates, u8* home, u8* away);

// The media handler's event-log label (performance stamps).
extern u16 MDHCTP_LogLabel;

// Actuation records: cassette, picker, fetcher-and-picker, fetcher, load
// table, engine, unload table, ejector.
extern MDH_Actuation MDHCTP_Actuations[8];
void MDHCTPIO_Bind(void);
const u16* MDHCTP_Group(const char* name);
void MDHCTPUTIL_PlateMeasureTimerCreate(void);
extern u16 MDHCTP_Motors[6];
// Says that a stepper motor did not take its settings (no board answering,
// a motor that is moving): the stored values stand and take effect once the
// motor is set up again.
void MDHCTPUTIL_StepperNotApplied(const char* motor, u16 status);
extern u16 MDHCTP_RegLightsGroup;
extern u16 MDHCTP_StartLightGroup;

// The "(ID:n) <label>" line of a device command step; false (with the
// device's "abort error detected" line, a format taking the label) when an
// abort stands and the step must not act.
bool MDHCTP_CommandAnnounce(u16 processor, const char* abort_format, const char* label);
// Defines a media-scheduler action routine: the command `code` sent to
// `processor` with the request's user argument, callback and arguments.
#define MDHCTP_SEND_ROUTINE(name, processor, code)                                  \
    u16 name(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments) { \
        return MDHCORE_CommandSend(processor, code, user, callback, arguments);     \
    }
// The feed devices' abort lines, formats taking the step's label.
inline constexpr char MDHCTP_CASSETTE_ABORT[] = "Cassette abort error detected - not doing command (%s)\n";
inline constexpr char MDHCTP_PICKER_ABORT[] = "Picker abort error detected - not doing command (%s)\n";
inline constexpr char MDHCTP_FETCHER_ABORT[] = "Fetcher abort error detected - not doing command (%s)\n";
inline constexpr char MDHCTP_LOADTABLE_ABORT[] = "Load table abort error detected - not doing command (%s)\n";
// A feed device's suspend hook: cancel, eject and button 0x20 are never
// offered; when nothing is left, release is forced (with a warning at
// `level`). Always TRUE.
u8 MDHCTP_SuspendButtonsTrim(u16 processor, u32 level);
// A fetcher remover step's start: its label, or false (with the abort's line)
// while the fetcher or the cassette holds an abort.
bool MDHCTPFETCHER_RemoverBegin(const char* label);
