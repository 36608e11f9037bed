// Head API: every operation's entry (EHI_), its traced routine (YEH_) and the
// head core's dispatch, all generated from the operation lists of YEH.h, plus
// the display names, the "YEH" error table and the head information printer.
#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/VBS/VBS.h"
#include "Board/LCA/LCA.h"
#include "Head/EHI/EHICORE.h"
#include "Head/YEH/YEH.h"
#include "Prd/PRD.h"

// Turns the operation lists into working code and routes each request to the head core. An EHI_
// entry calls its YEH_ routine, which prints the trace line and calls the F_ routine of the same
// name. For gated operations that routine checks the head state, then picks the simulated head or
// one of two protocol forms by the mode and protocol in EHI_Core; plain operations act on the core
// directly. The information printer uses the same path and waits on an event group for its answer,
// so YEH_Initialize has to come first.
void YEHMOP_Register(void);

namespace {

// Keeps a name list together with its length, so that YEH_NameGet can check a value against the
// list before indexing it.
struct F_Names {
    u32 count;
    const char* const* names;
};
const char* const F_MODE[] = {"Binary", "Recover", "Program", "Simulate", "Disable"};
const char* const F_STATE[] = {"Offline", "Initialize", "Online", "Failure", "Program", "Simulate", "Disable"};
// Longer than the YEH_TYPE_ constants, which end at 3. Only types in the running range belong
// here; 254 and 255 are answered in YEH_NameGet, which saves a table of 256 entries.
const char* const F_TYPE[] = {"Corvid 1.0", "Corvid 1.7x", "Obx", "Corvid 2", "Corvid 3", "ZN1"};
const char* const F_HCMD[] = {"Standby"};
const char* const F_PLOT[] = {"Init", "Start", "Pause", "Restart", "Stop", "Abort"};
const char* const F_LASER[] = {"On", "Idle", "Standby", "Off", "Anneal"};
const char* const F_FOCUS[] = {"Init", "Learn", "Adjust", "Hold", "On", "Off",
                               "Sequence 0", "Sequence 1", "Sequence 2", "Sequence 3"};
const char* const F_FOCUS_LASER[] = {"On", "Off", "On - Full SR", "Off - Full SR"};
const char* const F_EDGE[] = {"Standard", "Featureless", "Off"};
const char* const F_REDIRECT[] = {"Enable", "Pass", "Disable"};
const char* const F_SHUTTER[] = {"Internal", "External"};
const char* const F_SHUTTER_CONTROL[] = {"Open", "Close"};
const char* const F_DATA[] = {"Enable", "Disable"};
const char* const F_POSITION[] = {"Automatic", "Manual On", "Manual Off", "Install On", "Install Off"};
// Position is the parameter id, so a name must be inserted exactly where its id falls. Leaving one
// out would not fail to compile but would mislabel every id after it.
const char* const F_PARAMETER[] = {
    "Stroke Width", "Stroke Offset", "Image DPI", "Media Thickness", "Drum Diameter", "Drum Speed", "Laser Power",
    "Surface Velocity", "Sensitivity", "Sensitivity Adjust", "Surface Reflectivity", "Surface Depth", "Overlap Flag",
    "Orthog Flag", "Invert Flag", "Subscan Duplicate", "Trailing Flag", "Swaths To Learn", "Total Swaths",
    "Swaths To Hold", "SCLK Revolution", "SCLK Start", "SCLK Length", "SCLK Image", "LEC Shadow", "TEC Shadow",
    "Write Laser Timeout", "Stroke Cal Timeout", "Focus Timeout", "Lens Position", "Subscan Shift Adjust",
    "Laser Ready Time", "Balance Ready Time", "Write Laser Enable", "Focus Learn Enable", "Bidirectional Flag",
    "Seam Offset", "Seam Width", "Velocity Power Curve", "Carriage Speed", "SCLK Distortion"};
const char* const F_LASER_STATE[] = {"Power", "Current", "Disabled", "Off"};
const char* const F_BUILD[] = {"Engineering", "Alpha", "Beta", "Release"};
const char* const F_MODEL[] = {"Standard", "Entry"};
const char* const F_DATA_STATE[] = {"Active", "Fault", "Cable"};
const char* const F_POSITION_STATE[] = {"Reserved", "Out of Range", "Saturation", "Within Range", "Good Range"};

// Takes the count from the array itself, so adding a name needs no second edit. It works only on
// true arrays; given a pointer, the division would yield a wrong count.
#define F_N(a) {static_cast<u32>(sizeof(a) / sizeof((a)[0])), a}
// Indexed by YEH_NameTable, so the rows must stand in the order of that enum.
const F_Names F_Tables[] = {
    F_N(F_MODE),        F_N(F_STATE),    F_N(F_TYPE),          F_N(F_HCMD),      F_N(F_PLOT),
    F_N(F_LASER),       F_N(F_FOCUS),    F_N(F_FOCUS_LASER),   F_N(F_EDGE),      F_N(F_REDIRECT),
    F_N(F_SHUTTER),     F_N(F_SHUTTER_CONTROL), F_N(F_DATA),   F_N(F_POSITION),  F_N(F_PARAMETER),
    F_N(F_LASER_STATE), F_N(F_BUILD),    F_N(F_MODEL),         F_N(F_DATA_STATE), F_N(F_POSITION_STATE),
};
#undef F_N

// The first three texts take a code and a string, while the others are printed as they stand. The
// zero entry closes the list, which is handed over without a count.
const ERR_ErrorListEntry F_Errors[] = {
    {44300, "Error Code [%05u] %s", ERR_CLASS_FATAL},
    {44301, "Warning Fault [%05u] %s", ERR_CLASS_WARNING},
    {44302, "Fatal Fault [%05u] %s", ERR_CLASS_FATAL},
    {44303, "The write laser request is in progress", ERR_CLASS_FATAL},
    {44304, "The stroke calibration is in progress", ERR_CLASS_FATAL},
    {44305, "The focus request is in progress", ERR_CLASS_FATAL},
    {44306, "The requested media is not supported by the exposure head", ERR_CLASS_FATAL},
    {44307, "An upgrade of the host firmware is recommended", ERR_CLASS_FATAL},
    {44308, "An upgrade of the exposure head firmware is recommended", ERR_CLASS_FATAL},
    {44309, "An upgrade of the host firmware is required", ERR_CLASS_FATAL},
    {44310, "An upgrade of the exposure head firmware is required", ERR_CLASS_FATAL},
    {44311, "The requested functionality is not supported by the exposure head", ERR_CLASS_FATAL},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"YEH", YEH_SUBSYSTEM_ID, "03-Apr-2006 Yarro Exposure Head", 1, 55, 0};

// Bit 1 passes from F_PrintAnswer to YEH_HeadInfoPrint and means that the record and its valid
// flag below are written.
NU_EVENT_GROUP F_HeadInfoEvents;
YEH_HeadInfoRecord F_PrintRecord;
u8 F_PrintValid = 0;

void F_Trace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VBS_PrintfValist(YEH_VBS_DEBUG, format, args);
    va_end(args);
}
// Chosen when a list row has nullptr as its format: the literal matches std::nullptr_t exactly, so
// the call compiles to nothing printed and no null format reaches VBS_PrintfValist.
template <typename... A>
void F_TraceSel(std::nullptr_t, A...) {}
template <typename... A>
void F_TraceSel(const char* format, A... a) {
    F_Trace(format, a...);
}
// The arguments are evaluated on every call, whether or not debug output is shown, so trace
// arguments in the lists must be cheap and free of side effects. __VA_OPT__ drops the comma for
// rows that have a format only.
#define F_TRACE(format, ...) F_TraceSel(format __VA_OPT__(, ) __VA_ARGS__)

// ---- The head core's part of the plain operations -------------------------------------------

u16 F_CommunicationPort(u32 port) {
    EHICORE_CommunicationPortSet(port);
    return 0;
}
u16 F_AbortCode(u16 code) {
    EHICORE_AbortCodeSet(code);
    return 0;
}
u16 F_HeadMode(u32 mode, u32 type) { return EHICORE_HeadModeSet(mode, type); }
u16 F_HeadCompatible(void) { return EHICORE_Compatible(); }
u16 F_HeadStateGet(u32* mode, u32* state, u32* type, u16* protocol) {
    // Each pointer may be null, so a caller can ask for just the values it needs. The four are
    // read one after another without a lock here.
    if (mode != nullptr) *mode = EHI_Core.mode;
    if (state != nullptr) *state = EHI_Core.state;
    if (type != nullptr) *type = EHI_Core.type;
    if (protocol != nullptr) *protocol = EHI_Core.protocol;
    return 0;
}
u16 F_HeadHandler(YEH_HeadHandlerRoutine h) {
    // Goes through the core's own routine, whereas the other handlers below are plain stores into
    // EHI_Core. Each has a single slot: installing a handler replaces the one before.
    EHICORE_HeadHandlerSet(h);
    return 0;
}
u16 F_WriteLaserHandler(YEH_StatusHandlerRoutine h) {
    EHI_Core.write_laser_handler = h;
    return 0;
}
u16 F_StrokeCalHandler(YEH_StatusHandlerRoutine h) {
    EHI_Core.stroke_cal_handler = h;
    return 0;
}
u16 F_FocusHandler(YEH_StatusHandlerRoutine h) {
    EHI_Core.focus_handler = h;
    return 0;
}
u16 F_RedirectHandler(YEH_RedirectHandlerRoutine h) {
    EHI_Core.redirect_handler = h;
    return 0;
}
u16 F_RedirectEvent(YEH_RedirectEventRoutine h) {
    EHI_Core.redirect_event_handler = h;
    return 0;
}
u16 F_FaultHandler(YEH_FaultHandlerRoutine h) {
    EHI_Core.fault_handler = h;
    return 0;
}
u16 F_SafetyLoopHandler(YEH_SafetyLoopHandlerRoutine h) {
    EHI_Core.safety_loop_handler = h;
    return 0;
}
u16 F_ParameterLock(void) { return EHICORE_ParameterLock(); }
u16 F_ParameterUnlock(void) {
    EHICORE_ParameterUnlock();
    return 0;
}
u16 F_MediaSpecifierMake(char* out, const char* name, const char* colour, u32 image_mode) {
    return EHI_MediaSpecifierMake(out, name, colour, image_mode);
}

// ---- Dispatch of the gated operations ----------------------------------------------------------

#define F_DISPATCH(name, params, args, ...)                              \
    u16 F_##name params {                                                \
        const u16 gate = EHI_HeadStateCheck();                           \
        if (gate != 0) return gate;                                      \
        if (EHI_Core.mode == EHI_MODE_SIMULATE) return EHISIM_##name args; \
        if (EHI_Core.protocol != 0) return EHIOP1_##name args;           \
        return EHIOP0_##name args;                                       \
    }
// Generates one dispatcher per gated row, so a new row needs EHISIM_, EHIOP0_ and EHIOP1_ routines
// with the same parameters. The simulation test comes first: in simulate mode with protocol 1,
// EHISIM_ is called and the protocol is not looked at.
YEH_GATED_OPERATIONS(F_DISPATCH)
#undef F_DISPATCH

u16 F_ShutterControlForm(u32 shutter, u32 control, void* context, YEH_CbStatus callback) {
    if (EHI_Core.mode == EHI_MODE_SIMULATE) return EHISIM_ShutterControl(shutter, control, context, callback);
    if (EHI_Core.protocol != 0) return EHIOP1_ShutterControl(shutter, control, context, callback);
    return EHIOP0_ShutterControl(shutter, control, context, callback);
}
u16 F_ShutterControl(u32 shutter, u32 control, void* context, YEH_CbStatus callback) {
    const u16 gate = EHI_HeadStateCheck();
    if (gate != 0) return gate;
    // Comes after the gate, so a refused request leaves the board's shutter alone, but before the
    // form, so the shutter is set even if the form then refuses. Opening, and the external
    // shutter, skip this step.
    if (shutter == YEH_SHUTTER_INTERNAL && control == YEH_SHUTTER_CLOSE) LCA_ShutterSet(0);
    return F_ShutterControlForm(shutter, control, context, callback);
}
u16 F_RedirectMode(u16 mode, void* context, YEH_CbStatus callback) {
    const u16 gate = EHI_HeadStateCheck();
    if (gate != 0) return gate;
    u16 st;
    if (EHI_Core.mode == EHI_MODE_SIMULATE) st = EHISIM_RedirectMode(mode, context, callback);
    else if (EHI_Core.protocol != 0) st = EHIOP1_RedirectMode(mode, context, callback);
    else st = EHIOP0_RedirectMode(mode, context, callback);
    // Recorded only once the form has accepted the request; a refusal keeps the previous mode.
    // Acceptance is not completion, so the callback may still report a failure after this.
    if (st == 0) EHI_Core.redirect_mode = mode;
    return st;
}

void F_PrintAnswer(u16 status, void*, const YEH_HeadInfoRecord* info) {
    // The flag and the record are written before the event is set, because the waiting task may
    // run as soon as the bit appears.
    F_PrintValid = status == 0 && info != nullptr ? 1 : 0;
    if (F_PrintValid) F_PrintRecord = *info;
    NU_Set_Events(&F_HeadInfoEvents, 1, NU_OR);
}

}  // namespace

// ---- Generated entries and traced routines ----------------------------------------------------------

#define F_LAYERS(name, params, args, format, ...) \
    u16 EHI_##name params { return YEH_##name args; } \
    u16 YEH_##name params {                         \
        F_TRACE(format __VA_OPT__(, ) __VA_ARGS__); \
        return F_##name args;                       \
    }
// The trace precedes the dispatch, so calls that the gate refuses show up in the debug output as
// well.
YEH_GATED_OPERATIONS(F_LAYERS)
YEH_SPECIAL_OPERATIONS(F_LAYERS)
YEH_PLAIN_OPERATIONS(F_LAYERS)
#undef F_LAYERS
#define F_TRACED(name, params, args, format, ...)   \
    u16 YEH_##name params {                         \
        F_TRACE(format __VA_OPT__(, ) __VA_ARGS__); \
        return F_##name args;                       \
    }
YEH_TRACED_ONLY_OPERATIONS(F_TRACED)
#undef F_TRACED

const char* YEH_NameGet(YEH_NameTable table, u32 value) {
    if (table == YEH_NAMES_TYPE) {
        if (value == 254) return "Unknown";
        if (value == 255) return "Not Applicable";
    }
    if (table >= sizeof(F_Tables) / sizeof(F_Tables[0])) return "???";
    const F_Names& t = F_Tables[table];
    return value < t.count ? t.names[value] : "???";
}

void YEH_HeadInfoPrint(void) {
    // Cleared first so that a refused request prints "Not Available" and not the record of an
    // earlier call.
    F_PrintValid = 0;
    if (YEH_HeadInfo(nullptr, F_PrintAnswer) == 0) {
        UNSIGNED bits = 0;
        // Waits without a time limit, which relies on the rule that an accepted request gets
        // exactly one callback; after a refusal there would be nothing to wait for. Consuming the
        // bit makes the next print wait for its own answer. If the callback ran before
        // YEH_HeadInfo returned, the bit is already set and the wait ends at once.
        NU_Retrieve_Events(&F_HeadInfoEvents, 1, NU_OR_CONSUME, &bits, NU_SUSPEND);
    }
    if (!F_PrintValid) {
        MON_Printf("Head Information: Not Available\n");
        return;
    }
    const YEH_HeadInfoRecord& r = F_PrintRecord;
    MON_Printf("Exposure Head Type = %s, ", YEH_NameGet(YEH_NAMES_TYPE, r.head_type));
    MON_Printf("Model = %s, ", YEH_NameGet(YEH_NAMES_MODEL, r.head_model));
    if (r.build_letter != 0)
        MON_Printf("Firmware Version = %u.%02u%c\n", r.firmware_major, r.firmware_minor, 'a' + r.build_letter);
    else
        MON_Printf("Firmware Version = %u.%02u\n", r.firmware_major, r.firmware_minor);
}

void YEH_Initialize(void) {
    const u16 registered = PRD_SubsystemInfoRegister(&F_Info);
    // A failed registration, here or of the error table, is noted as a boot error and start-up
    // goes on. A missing event group is passed to ERR_FatalError instead, since the printer cannot
    // wait without it.
    if (registered != 0) ERR_BootErrorAdd(registered);
    const u16 st = ERR_ErrorListAdd(YEH_SUBSYSTEM_ID, "YEH", F_Errors);
    if (st != 0) ERR_BootErrorAdd(st);
    YEHMOP_Register();
    MON_CallbackSet(YEH_HeadInfoPrint);
    if (NU_Create_Event_Group(&F_HeadInfoEvents, "HEADINFO") != NU_SUCCESS)
        ERR_FatalError(NU_INVALID_GROUP, 0, "Failed to Create Event Group", "YEHINIT", __LINE__);
}
