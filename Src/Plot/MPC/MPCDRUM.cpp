// Drum module of the plot controller: spin at the plot's speed, park at the
// edge-detect strips or at a Position Head offset, and stop after the plot at
// the unload position (or at the strip when the next plate of a load follows).
// This product installs its own strip move, stop and is-the-drum-to-stop.
#include "Plot/MPC/MPCDRUM.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Core/STA/STA.h"
#include "Job/MDS/MDS.h"
#include "Machine/DRS/DRS.h"
#include "Media/MDH/MDH.h"
#include "Plot/CED/CED.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPLL.h"
#include "MPC/MPCCTPGC.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Prd/PRD.h"

// Turns a plot's demands into drum servo commands: the parameters give the speed and the pixels
// per turn, then the drum moves to the edge strips, spins, and stops or parks. MPC_Drum holds the
// state of the machine and MPC_DrumPlot the figures of the plot, and the phase-lock loop and the
// geometry correction get their drum data from here. The spinning flag decides whether a later
// move must stop a turning drum or move a resting one. Servo completions come back through
// callbacks, which post the event that was passed as the argument.
MPC_DrumRecord MPC_Drum;
MPC_DrumMedia MPC_DrumPlot;

namespace {

constexpr double PI_DRUM = 3.1415925;
constexpr u32 EV_DRUM_EDGE_READY = 31;
constexpr u32 EV_DRUM_SHUT_DOWN_FALLBACK_TICKS = 100;

const double D0 = 0.0, D360 = 360.0;
const PRM_ParamDef F_Params[] = {
    {1401, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &D0, &D360, &D0, "DrumPos", "degrees", &MPCCTPDRUM_NvsUpdate,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {1402, &PRM_StorageBbram, PRM_TYPE_FIXED, 1, 1, &D0, &D360, &D0, "DrumPos2", "degrees", &MPCCTPDRUM_NvsUpdate,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {0},
};

// The one stop whose event is still owed: its completion or the fallback
// timer posts it, whichever comes first, and the other finds nothing to do.
struct {
    u32 event;
    u32 serial;
} F_Owed;
u32 F_StopSerial = 0;
NU_TIMER F_FallbackTimer;
u8 F_TimerMade = 0;

void F_Name(const char* name) { VBS_Printf(MPC_EXPERT, "%s\n", name); }
void* F_Tag(u32 event) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(event)); }
u32 F_Event(void* tag) { return static_cast<u32>(reinterpret_cast<std::uintptr_t>(tag)); }

void F_Standard(MSG_Message* reply, void* tag) { MPCUTIL_CompletionCallback(reply, F_Event(tag)); }

// Pays only when an event is owed and the serial matches. If stop 5 is owed and the completion of
// stop 4 comes in late, 4 differs from 5 and nothing is posted. The event is cleared before the
// post, so whoever comes second finds nothing.
u8 F_PayOwed(u32 serial) {
    if (F_Owed.event == 0 || F_Owed.serial != serial) return 0;
    const u32 event = F_Owed.event;
    F_Owed.event = 0;
    MPCCORE_EventPost(event, 0);
    return 1;
}

// Completion of a stop given an event: the owed event once, or the abort.
void F_StopDone(MSG_Message* reply, void* tag) {
    const u32 serial = F_Event(tag);
    u16 kind = 0;
    MSG_TypeGet(reply, &kind);
    if (kind == MSG_KIND_ERROR) {
        MPCCORE_AbortRequest(reply, 0, "Src\\MPCDRUM", 1);
        MSG_Release(reply);
    } else {
        MSG_Release(reply);
    }
    F_PayOwed(serial);
}

// The timer carries no serial, so it pays whatever is owed at its expiry. A completion that pays
// does not disable it, so it may still expire later and then finds the event at zero.
void F_Fallback(UNSIGNED) { F_PayOwed(F_Owed.serial); }

// Parking at the strip for the next plate: the strip move of that plate
// waits for this completion.
void F_Parked(MSG_Message* reply, void*) {
    // Cleared on an error as well, so that a later strip move issues its own command instead of
    // waiting for a completion that has already come.
    MPC_Drum.strip_stop_pending = 0;
    u16 kind = 0;
    MSG_TypeGet(reply, &kind);
    if (kind == MSG_KIND_ERROR) {
        MPCCORE_AbortRequest(reply, 0, "Src\\MPCDRUM", 2);
        MSG_Release(reply);
        return;
    }
    MSG_Release(reply);
    MPCCORE_EventPost(EV_DRUM_EDGE_READY, 0);
}

void F_DrumEvent(MSG_Message* error, u32) {
    if (error == nullptr) return;
    MPCCORE_AbortRequest(error, 0, "Src\\MPCDRUM", 3);
    MSG_Release(error);
}

// The drum's view of the media this sequence selected.
MPC_DrumMedia& F_MediaOnDrum(void) {
    MPC_DrumMedia& m = MPC_DrumPlot;
    m.media_type = MPC_Media.media_type;
    m.thickness_um = MPC_Media.thickness;
    m.carrier_thickness_um = MPC_Media.carrier_thickness;
    m.media_mscan_offset_um = MPC_Media.mscan_offset;
    return m;
}

// Media thickness counts once and the carrier twice. With a drum of 300000 µm, a carrier of 200
// and media of 300, the result is 300000 + 400 + 300 = 300700 µm.
u32 F_EffectiveDiameter(void) {
    const MPC_DrumMedia& m = MPC_DrumPlot;
    return m.thickness_um + MPCDRUM_CarrierDiameterUm(m.carrier_thickness_um);
}

// Uses the stored strip position unless the workstation gave one and the diameter is known. The
// workstation's figure is a distance along the circumference: 5000 µm are added and the sum is
// turned into millidegrees. With 95000 µm on a drum of 300000 µm, 100000 / 942477.75 of a turn
// gives 38197 after truncation.
s32 F_StripPosition(void) {
    const MPC_DrumMedia& m = MPC_DrumPlot;
    if (m.ws_edge_given == 0) return MPC_Drum.strip_mdeg;
    u32 d = 0;
    PRD_DrumDiameterGet(&d);
    VBS_Printf(MPC_SERVICE, "Drum Diameter            = %lu\n", static_cast<unsigned long>(d));
    VBS_Printf(MPC_SERVICE, "EdgeDetectMscanPosition  = %lu\n", static_cast<unsigned long>(m.ws_edge_mscan_um));
    if (d == 0) return MPC_Drum.strip_mdeg;
    return static_cast<s32>(std::trunc((m.ws_edge_mscan_um + 5000.0) / (d * PI_DRUM) * 360000.0));
}

s32 F_Fixed(u16 key) {
    s32 v = 0;
    PRM_KeyRead(key, 0, 0, &v);
    return v;
}

}  // namespace

u16 MPCCTPDRUM_NvsUpdate(u16 key, const void* value, u16, u16, u16, u32) {
    const s32 v = value != nullptr ? *static_cast<const s32*>(value) : 0;
    if (key == 1401) MPC_Drum.strip_mdeg = v;
    else if (key == 1402) MPC_Drum.strip2_mdeg = v;
    else VBS_Printf(MPC_CUSTOMER, "Unknown key %lu passed to MPCCTPDRUM_NvsUpdate\n", static_cast<unsigned long>(key));
    return 0;
}

u32 MPCDRUM_CarrierDiameterUm(u32 carrier_um) { return static_cast<u32>(MPC_Drum.diameter_um) + 2 * carrier_um; }

u32 MPCDRUM_PixelsAround(u32 media_type, u32 thickness_um, u32 carrier_um, u32 mscan_out_mdpi) {
    return MPCUTIL_EquivalentCircumference(media_type, thickness_um, MPCDRUM_CarrierDiameterUm(carrier_um),
                                           mscan_out_mdpi);
}

void MPCDRUM_Initialize(void) {
    MPC_Drum = MPC_DrumRecord{};
    MPC_DrumPlot = MPC_DrumMedia{};
    MPC_Drum.speed_mrpm = MPC_DRUM_DEFAULT_MRPM;
    const u16 registered = PRM_RegisterTable(14, "edge", F_Params);
    if (registered != 0) VBS_Printf(MPC_CUSTOMER, "Cannot register info with PRM subsystem\n");
    ERR_NOFAIL(registered, "MPCDRUM");
    // A plot turns the drum to the edge strips (and parks at the first
    // between plates, and measures its rotation between the two) as each
    // plate comes: not under a running plot.
    if (registered == 0) PRM_TableReadersSet(14, PRD_HOLD_PATTERN);
    // The timer is created once, disabled, even if this runs again. If creation fails, F_TimerMade
    // stays 0 and an owed event depends on the stop's completion alone.
    if (F_TimerMade == 0 &&
        NU_Create_Timer(&F_FallbackTimer, "MPCDRTM", F_Fallback, 0, 1, 0, NU_DISABLE_TIMER) == NU_SUCCESS)
        F_TimerMade = 1;
}

void MPCDRUM_DataInit(void) {
    // By the task's start the drum servo is up and the media and image
    // modules hold the start-up plate and resolution: the drum's own
    // figures are known before any plot asks for them.
    MPC_DrumRecord& r = MPC_Drum;
    r.speed_mrpm = MPC_DRUM_DEFAULT_MRPM;
    r.spinning = 0;
    r.strip_stop_pending = 0;
    DRS_SimulationGet(&r.simulated);
    DRS_TicksPerRevGet(&r.ticks_per_rev);
    u32 d = 0;
    // A failed or zero reading leaves the diameter as it was. This has to precede the pixel count
    // below, which is computed from it.
    if (DRS_DrumDiameterGet(&d) == 0 && d != 0) r.diameter_um = static_cast<s32>(d);
    r.pixels_around = static_cast<s32>(MPCDRUM_PixelsAround(MPC_Media.media_type, MPC_Media.thickness,
                                                            MPC_Media.carrier_thickness, MPC_Image.mscan_out_mdpi));
    r.strip_mdeg = F_Fixed(1401);
    r.strip2_mdeg = F_Fixed(1402);
}

u16 MPCDRUM_Start(void) {
    MPCDRUM_DataInit();
    return 0;
}

// Stores the magnitude only, because MPCDRUM_Spin applies the sign for the direction. On a failed
// read the old speed stays.
void MPCDRUM_VelocityRefresh(void) {
    s32 v = 0;
    if (DRS_TargetVelocityGet(&v) == 0) MPC_Drum.speed_mrpm = std::abs(v);
}

s32 MPCCTPDRUM_EdgeStrip2PositionGet(void) { return MPC_Drum.strip2_mdeg; }

u16 MPCDRUM_ParametersSet(MSG_Message*, u32) {
    F_Name("MPCDRUM_ParametersSet");
    MPC_DrumRecord& r = MPC_Drum;
    MPC_DrumMedia& m = F_MediaOnDrum();
    m.output_mscan_mdpi = MPC_Image.mscan_out_mdpi;
    m.gapless = MPC_Image.gapless;
    m.gapless_pixels = MPC_Image.mscan_size;
    r.default_stop_mdeg = m.default_stop_mdeg;
    u32 diameter = 0;
    if (DRS_DrumDiameterGet(&diameter) == 0 && diameter != 0) r.diameter_um = static_cast<s32>(diameter);
    VBS_Printf(MPC_SERVICE, "Drum diameter              = %lu %s\n", static_cast<unsigned long>(r.diameter_um), "microns");
    const u32 pixels = MPCDRUM_PixelsAround(m.media_type, m.thickness_um, m.carrier_thickness_um, m.output_mscan_mdpi);
    r.pixels_around = static_cast<s32>(pixels);
    VBS_Printf(MPC_SERVICE, "Output pixels around drum  = %lu\n", static_cast<unsigned long>(pixels));
    // Whole percent of the gapless size decides. For 100000 pixels, a drum of 110900 gives 10 and
    // passes silently, 111000 gives 11 and warns, and 151000 gives 51 and is refused before the
    // speed or the loop data change. An accepted size replaces the computed pixel count.
    if (m.gapless != 0 && m.gapless_pixels != 0) {
        const u32 g = m.gapless_pixels;
        const u64 diff = pixels > g ? pixels - g : g - pixels;
        const u64 d = diff * 100u / g;
        if (d > 10) VBS_Printf(MPC_CUSTOMER, "\aWARNING!  Gapless image size different than drum circumference!\n");
        if (d >= 51) return ERR_ParamErrorCreate(38127, g, pixels);
        r.pixels_around = static_cast<s32>(g);
        VBS_Printf(MPC_SERVICE, "Pixels around gapless drum = %lu\n", static_cast<unsigned long>(g));
    }
    s32 speed = m.drum_speed_mrpm;
    const u32 span = F_EffectiveDiameter();
    if (speed == 0 && span != 0) {
        VBS_Printf(MPC_SERVICE, "Surface velocity           = %lu %s\n", static_cast<unsigned long>(m.surface_velocity), "mm/s");
        // From mm/s to thousandths of a turn per minute: 1000 µm per mm, 60 s per minute and 1000
        // again make the 6e7. At 5000 mm/s and 300000 µm the speed is 318310, about 318 RPM.
        speed = static_cast<s32>(std::lround(m.surface_velocity * 6e7 / (span * PI_DRUM)));
    }
    if (speed != 0) {
        r.speed_mrpm = speed;
        VBS_Printf(MPC_SERVICE, "Drum speed for this plot   = %lu %s\n", static_cast<unsigned long>(speed / 1000), "RPM");
    } else {
        r.speed_mrpm = MPC_DRUM_DEFAULT_MRPM;
        VBS_Printf(MPC_CUSTOMER, "Calculated drum speed is 0!  Using default of %lu %s\n",
                   static_cast<unsigned long>(MPC_DRUM_DEFAULT_MRPM / 1000), "RPM");
    }
    MPC_Plot.drum_rpm = static_cast<u32>(r.speed_mrpm / 1000);
    // The phase-lock loop and the geometry work from the same drum: its
    // speed, tach and the diameter the media wraps.
    MPC_PllRecord& pll = MPC_Pll;
    pll.speed_mrpm = static_cast<u32>(r.speed_mrpm);
    if (r.ticks_per_rev != 0) pll.pulses = r.ticks_per_rev;
    // Taken after the gapless check, so a gapless image sets the clocks per turn by its own size.
    pll.clocks_per_rev = static_cast<u32>(r.pixels_around);
    pll.media_type = m.media_type;
    pll.thickness_um = m.thickness_um;
    pll.drum_diameter_um = MPCDRUM_CarrierDiameterUm(m.carrier_thickness_um);
    MPC_GcDrumDiameterUm = r.diameter_um;
    return 0;
}

u16 MPCDRUM_EdgeStripMove(MSG_Message* msg, u32 argument) { return MPCCTPDRUM_EdgeStripMove(msg, argument); }

// Three cases: a spinning drum is stopped at the strip, a drum still parking there needs no
// command since its completion answers, and a resting drum is moved.
u16 MPCCTPDRUM_EdgeStripMove(MSG_Message*, u32 argument) {
    F_Name("MPCCTPDRUM_EdgeStripMove");
    MPC_DrumRecord& r = MPC_Drum;
    const s32 position = F_StripPosition();
    VBS_Printf(MPC_SERVICE, "Moving drum to edge strip at %ld millidegrees\n", static_cast<long>(position));
    u16 status = 0;
    if (r.spinning != 0) {
        status = DRS_DrumStopAtWaitStable(F_Tag(argument), argument != 0 ? F_Standard : nullptr, position);
        if (status != 0) status = DRS_DrumStop(nullptr, nullptr);
        r.spinning = 0;
    } else if (r.strip_stop_pending != 0) {
        // The parking stop's completion posts DRUM_EDGE_READY.
        return 0;
    } else {
        status = DRS_DrumMoveWaitStable(F_Tag(argument), argument != 0 ? F_Standard : nullptr, position, 100000, 1);
    }
    if (status == 0 && MPC_Engine.monitor_started == 0) STA_TimerStart(201);
    return status;
}

u16 MPCCTPDRUM_EdgeStrip2Move(MSG_Message*, u32 argument) {
    F_Name("MPCCTPDRUM_EdgeStrip2Move");
    MPC_DrumRecord& r = MPC_Drum;
    const MPC_DrumMedia& m = MPC_DrumPlot;
    s32 position = r.strip2_mdeg;
    if (m.ws_edge_given != 0) {
        u32 d = 0;
        PRD_DrumDiameterGet(&d);
        VBS_Printf(MPC_SERVICE, "Drum Diameter            = %lu\n", static_cast<unsigned long>(d));
        VBS_Printf(MPC_SERVICE, "EdgeDetectMscanPosition  = %lu\n", static_cast<unsigned long>(m.ws_edge_mscan_um));
        VBS_Printf(MPC_SERVICE, "EdgeDetectMscanOffset    = %lu\n", static_cast<unsigned long>(m.ws_edge_offset_um));
        // The offset counts from the first strip. With 95000 and 200000 µm on 300000 µm the sum is
        // 300000, and 300000 / 942477.75 of a turn gives 114591 millidegrees. A zero diameter
        // leaves the stored second position.
        if (d != 0)
            position = static_cast<s32>(
                std::trunc((m.ws_edge_offset_um + m.ws_edge_mscan_um + 5000.0) / (d * PI_DRUM) * 360000.0));
    }
    VBS_Printf(MPC_SERVICE, "Moving drum to 2nd edge strip at %ld millidegrees\n", static_cast<long>(position));
    if (r.spinning != 0) {
        u16 status = DRS_DrumStopAtWaitStable(F_Tag(argument), argument != 0 ? F_Standard : nullptr, position);
        if (status != 0) status = DRS_DrumStop(nullptr, nullptr);
        r.spinning = 0;
        return status;
    }
    return DRS_DrumMoveWaitStable(F_Tag(argument), argument != 0 ? F_Standard : nullptr, position, 100000, 1);
}

u16 MPCDRUM_Spin(MSG_Message*, u32 argument) {
    F_Name("MPCDRUM_Spin");
    u8 exits = 0;
    PRD_MachineExitsMaxGet(&exits);
    // The record holds a positive speed; the sign sent to the servo is the direction, positive
    // when PRD_MachineExitsMaxGet yields a nonzero value.
    const s32 v = exits != 0 ? MPC_Drum.speed_mrpm : -MPC_Drum.speed_mrpm;
    const u16 status = DRS_DrumSpin(F_Tag(argument), argument != 0 ? F_Standard : nullptr, v);
    // Set once the servo accepts the command, not when the speed is reached. The strip moves and
    // the stop choose their servo call by this flag.
    if (status == 0) MPC_Drum.spinning = 1;
    return status;
}

u16 MPCDRUM_Stop(MSG_Message* msg, u32 argument) { return MPCCTPDRUM_Stop(msg, argument); }

// Picks the resting position, then issues the stop. An abort goes to 0, a following plate of a
// load to the first strip, and otherwise the media's own position replaces the plot's default if
// both lookups succeed.
u16 MPCCTPDRUM_Stop(MSG_Message*, u32 argument) {
    F_Name("MPCCTPDRUM_Stop");
    MPC_DrumRecord& r = MPC_Drum;
    r.strip_stop_pending = 0;
    u8 parking = 0;
    s32 position = r.default_stop_mdeg;
    if (MPC_Engine.abort_in_progress != 0) {
        position = 0;
    } else if (MPC_Plot.plate < MPC_Plot.media_count && MPC_Engine.multi_plot > 0) {
        position = F_StripPosition();
        parking = 1;
    } else {
        alignas(8) static u8 arguments[128];
        u32 tec = 0;
        // The two calls report in opposite senses: nonzero from the first and 0 from the second
        // mean success.
        if (MDS_DrumMediaArgumentsGet(arguments) != 0 &&
            MDH_TECDrumPositionGet(reinterpret_cast<MDS_MediaArguments*>(arguments), &tec) == 0)
            position = static_cast<s32>(tec);
    }
    r.stop_mdeg = position;
    VBS_Printf(MPC_SERVICE, "Drum stop position         = %ld %s\n", static_cast<long>(position), "Millidegrees");
    u16 status = 0;
    if (r.spinning != 0) {
        const u32 serial = ++F_StopSerial;
        if (argument != 0) {
            // Recorded before the stop is commanded, so that a completion finds it however soon it
            // comes.
            F_Owed.event = argument;
            F_Owed.serial = serial;
            if (F_TimerMade != 0) {
                // Nucleus resets a timer only while it is disabled. A reschedule time of 0 makes
                // it fire once, 100 ticks from now.
                NU_Control_Timer(&F_FallbackTimer, NU_DISABLE_TIMER);
                NU_Reset_Timer(&F_FallbackTimer, F_Fallback, EV_DRUM_SHUT_DOWN_FALLBACK_TICKS, 0, NU_ENABLE_TIMER);
            }
        }
        if (parking != 0) {
            status = DRS_DrumStopAtWaitStable(nullptr, F_Parked, position);
            if (status == 0) {
                // From here until F_Parked runs, a strip move issues no command of its own.
                r.strip_stop_pending = 1;
                // The parking callback answers the strip move; the stop's own event is paid now.
                F_PayOwed(serial);
            }
        } else {
            // The tag is the serial here, not the event; F_StopDone hands it to F_PayOwed.
            status = DRS_DrumStopAt(F_Tag(serial), argument != 0 ? F_StopDone : nullptr, position);
        }
        // If stopping at a position is refused, a plain stop is tried. A refused parking leaves
        // strip_stop_pending at 0, so the next strip move issues its own command.
        if (status != 0) status = DRS_DrumStop(F_Tag(serial), argument != 0 ? F_StopDone : nullptr);
        r.spinning = 0;
    } else if (argument != 0) {
        // A drum at rest gives no completion, so the event is posted at once.
        MPCCORE_EventPost(argument, 0);
    }
    // The last plot's speed does not carry over: the record goes back to the default of 300 RPM
    // until the next plot's parameters are set.
    r.speed_mrpm = MPC_DRUM_DEFAULT_MRPM;
    return status;
}

void MPCDRUM_OwedDrop(void) {
    F_Owed.event = 0;
    if (F_TimerMade != 0) NU_Control_Timer(&F_FallbackTimer, NU_DISABLE_TIMER);
}

u16 MPCDRUM_IsDrumToStop(MSG_Message* msg, u32 argument) { return MPCCTPDRUM_IsDrumToStop(msg, argument); }

// Answers a question for the sequence: 0 lets the drum stop, MPC_FAILS leaves it spinning. The
// first two tests hold during an abort too; only the camera test is skipped then.
u16 MPCCTPDRUM_IsDrumToStop(MSG_Message*, u32) {
    F_Name("MPCCTPDRUM_IsDrumToStop");
    if (MPC_Car.leave_spinning != 0) return MPC_FAILS;
    if (MPC_Engine.multi_plot > 0 && MPC_Car.edge_searched == 0) {
        VBS_Printf(MPC_SERVICE, "Leaving drum spinning for next plot\n");
        return MPC_FAILS;
    }
    if (MPC_Engine.abort_in_progress == 0 && MPC_Plot.plate < MPC_Plot.media_count && MPC_Engine.multi_plot > 0) {
        u8 camera = 0;
        CEDapi_EnabledGet(&camera);
        if (camera != 0) {
            VBS_Printf(MPC_SERVICE, "Leaving drum spinning for next camera edge detect plot\n");
            return MPC_FAILS;
        }
    }
    return 0;
}

u16 MPCCTPDRUM_IsWaitForStop(MSG_Message*, u32) {
    F_Name("MPCCTPDRUM_IsWaitForStop");
    return MPC_Engine.monitor_started != 0 ? 0 : MPC_FAILS;
}

// F_DrumEvent stays registered until MPCDRUM_MonitorSpinEnd removes it; an event that brings an
// error requests an abort.
u16 MPCDRUM_MonitorSpinStart(MSG_Message*, u32) {
    F_Name("MPCDRUM_MonitorSpinStart");
    return DRS_CallbackRegister(0, F_DrumEvent);
}

u16 MPCDRUM_MonitorSpinEnd(MSG_Message*, u32) {
    F_Name("MPCDRUM_MonitorSpinEnd");
    DRS_CallbackUnregister(F_DrumEvent);
    return 0;
}

u16 MPCCTPDRUM_MoveToOffset(MSG_Message*, u32 argument) {
    F_Name("MPCCTPDRUM_MoveToOffset");
    // The plate on the drum now, as this sequence's media selection took it:
    // not the figures of the last plot, nor none before any plot.
    MPC_DrumMedia& m = F_MediaOnDrum();
    m.gc_mshift_um = MPC_Gc.mshift;
    const s32 distance = m.drum_offset_um + m.media_mscan_offset_um + m.gc_mshift_um;
    const u32 span = F_EffectiveDiameter();
    // A negative distance gives a negative angle. For 50000 µm on an effective diameter of 300700
    // µm, 50000 / 944676.86 of a turn is 19054 millidegrees. A zero diameter gives 0 instead of a
    // division.
    const s32 angle = span != 0 ? static_cast<s32>(std::trunc(distance / (span * PI_DRUM) * 360000.0)) : 0;
    VBS_Printf(MPC_SERVICE, "Moving drum to %lu microns = %lu millidegrees\n", static_cast<unsigned long>(distance),
               static_cast<unsigned long>(angle));
    return DRS_DrumMoveWaitStable(F_Tag(argument), argument != 0 ? F_Standard : nullptr, angle, 100000, 1);
}
