// Carriage module of the plot controller: edge search, focus and image
// positions, plot mode swath by swath (simulated swaths ride on the engine's
// delayed-event slots, one per drum revolution), stop, init, next plot.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "Board/LCA/LCA.h"
#include "Core/ERR/ERR.h"
#include "Core/UTL/UTL.h"
#include "Core/STA/STA.h"
#include "Ctp/CTP.h"
#include "Job/MIC/MIC.h"
#include "MPC/MPCCTPGC.h"
#include "Machine/CRG/CRG.h"
#include "Plot/MPC/MPCCED.h"
#include "Plot/MPC/MPCCAR.h"
#include "Prd/PRD.h"
#include "Plot/MPC/MPCDRUM.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPLL.h"
#include "Plot/MPC/MPCPRIV.h"

u8 MPC_CarDebrisErrorIgnore = 0;
s32 MPC_CarSecondEdge = 0;
// State shared by the sequence steps, the carriage callbacks and the swath interrupt. The edge
// steps fill edge, plate_edge and edge_valid, and the focus, image start and next-plot steps
// derive their targets from them. Positions are carriage positions in microns.
MPC_CarRecord MPC_Car;
MPC_ActionRoutine MPC_CarHooks[MPC_CAR_HOOKS];
// Bits 0x1 and 0x2 are the two run bits, of which PlotInitialize sets one and stop or init clears
// both. Bit 0x4 switches imaging and follows the swath count. The swath interrupt writes this word
// as well as the steps.
u16 MPC_DataPathControl;
MPC_PlotSetup MPC_Plot;

namespace {

constexpr const char* UM = "microns";

// The event number travels through the carriage driver in the tag pointer itself, so nothing is
// allocated or freed. The callbacks cast it back, and event 0 becomes a null tag.
void* F_Tag(u32 event) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(event)); }

void F_Standard(MSG_Message* reply, void* tag) {
    MPCUTIL_CompletionCallback(reply, reinterpret_cast<UNSIGNED>(tag));
}

// A move pre-empted by the edge capture or by a stop is how those end.
void F_Preemptable(MSG_Message* reply, void* tag) {
    u16 kind = 0, code = 0;
    MSG_TypeGet(reply, &kind);
    MSG_StateCodeGet(reply, &code);
    if (kind == MSG_KIND_ERROR && code == CRG_ERR_PREEMPTED) {
        // The latency watch begun for this event is ended here because the standard completion is
        // bypassed. The event itself is not posted on this path, and the reply is released here.
        MPCCORE_LatencyStop(static_cast<u32>(reinterpret_cast<UNSIGNED>(tag)));
        MSG_Release(reply);
        return;
    }
    F_Standard(reply, tag);
}

// Ends the move that MPCCAR_NextPlotPosition started ahead of time. No step waits for it at first;
// a step of the next plot that wants the same target leaves its event in next_event, and arrival
// posts it here.
void F_NextPlotCallback(MSG_Message* reply, void*) {
    u16 kind = 0, code = 0;
    MSG_TypeGet(reply, &kind);
    MSG_StateCodeGet(reply, &code);
    if (kind == MSG_KIND_STATE) {
        MPC_Car.next_pending = 0;
        VBS_Printf(MPC_SERVICE, "Carriage move complete\n");
        if (MPC_Car.next_event != 0) MPCCORE_EventPost(static_cast<u32>(MPC_Car.next_event), 0);
        MPC_Car.next_event = 0;
        MSG_Release(reply);
        return;
    }
    if (kind == MSG_KIND_ERROR) {
        MPC_Car.next_pending = 0;
        if (code != CRG_ERR_PREEMPTED) MPCCORE_AbortRequest(reply, 0, "Src\\MPCCAR", __LINE__);
        MSG_Release(reply);
        return;
    }
    VBS_Printf(MPC_CUSTOMER, "Message type %lu\n", static_cast<unsigned long>(kind));
    ERR_FatalError(MPC_ERR_INVALID_PARAMETER, 1, "Received an invalid message type in F_NextPlotCallbackFn",
                   "Src\\MPCCAR", __LINE__);
}

// With event 0 the move is started with neither latency watch nor callback, so nothing reports its
// end. The watch starts before the command, so that a quick completion finds it running.
u16 F_MoveWith(s32 target, s32 speed, u32 event, CRG_CommandCallback callback) {
    VBS_Printf(MPC_SERVICE, "Moving carriage to %ld %s at %ld %s per second\n", static_cast<long>(target), UM,
               static_cast<long>(speed), UM);
    if (event != 0) MPCCORE_LatencyStart(event);
    return CRG_CarriageMoveTo(F_Tag(event), event != 0 ? callback : nullptr, target, speed);
}

// A cancel stops the carriage under way: the stop ends the move, it is no
// carriage error to abort the run with.
u16 F_Move(s32 target, s32 speed, u32 event) { return F_MoveWith(target, speed, event, F_Preemptable); }

void F_Name(const char* name) { VBS_Printf(MPC_EXPERT, "%s\n", name); }

// Turns the 1-based plate number into an array index. Plate 0 counts as plate 1, and a number
// above the configured plates falls back to index 0, so the result stays within the per-plate
// arrays. With two plates, 2 gives 1 and 3 gives 0.
u8 F_PlateIndex(void) {
    const u8 p = MPC_Plot.plate == 0 ? 1 : MPC_Plot.plate;
    return static_cast<u8>(p <= MPC_Car.plates ? p - 1 : 0);
}

// The media's own edge-valid flag: the stored flag of this plot's plate.
u8& F_EdgeValid(void) { return MPC_Car.edge_valid[F_PlateIndex()]; }

void F_ControlClear(u16 bits) { MPC_DataPathControl = static_cast<u16>(MPC_DataPathControl & ~bits); }

u16 F_ScheduleSwath(void) {
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    const u32 event = static_cast<u32>(MPC_Car.swath_event);
    MSG_StateSetup(msg, static_cast<u16>(event), 0, 1, MSG_PARAM_INTEGER, MPC_Car.swath_count);
    MSG_CmdCodeSet(msg, static_cast<MSG_CmdCode>(event));
    const u32 rpm = MPC_Plot.drum_rpm == 0 ? 1 : MPC_Plot.drum_rpm;
    // One minute in milliseconds over the speed gives a revolution, then divided by 50 in whole
    // numbers: 450 rpm gives 60000 / 450 = 133, then 2. Above 1200 rpm the result is 0. A speed of
    // 0 was replaced by 1 to avoid dividing by zero.
    const u16 status = MPCCORE_EventSchedule(msg, 60000u / rpm / 50u);
    // The message is released here only when the engine refused it; once scheduled it must not be
    // touched again.
    if (status != 0) MSG_Release(msg);
    return status;
}

}  // namespace

void MPCCAR_Initialize(void) {
    MPC_Car = MPC_CarRecord{};
    MPC_Car.new_load = 1;
    MPC_Car.edge_mode = 1;
    MPC_Car.max_speed = 50000;
    MPC_Car.edge_speed = 10000;
    MPC_Car.search_offset = 5000;
    MPC_Car.control = &MPC_DataPathControl;
    // A failed query or a count of 0 falls back to one plate, and the count is then capped at the
    // array size. F_PlateIndex and the plate range checks rely on plates being between 1 and that
    // size.
    u8 plates = 1;
    if (CTP_PlatesPerLoadGet(&plates) != 0 || plates == 0) plates = 1;
    MPC_Car.plates = plates > MPC_CAR_PLATES_MAX ? MPC_CAR_PLATES_MAX : plates;
    // -1 stands for no load seen yet, so the first plot on a plate differs from an ordinary load
    // count and is taken as a new load.
    for (u8 i = 0; i < MPC_CAR_PLATES_MAX; ++i) MPC_Car.load_count[i] = -1;
    MPC_CarHooks[MPC_CAR_HOOK_EDGE_INIT] = MPCCTPCAR_EdgeInitialize;
    MPC_CarHooks[MPC_CAR_HOOK_CAM_JOG] = MPCCTPCAR_CamEdgeJogPosition;
    MPC_Plot = MPC_PlotSetup{};
    MPC_Plot.plate = 1;
    MPC_Plot.media_count = 1;
    MPC_Plot.media_type = 1;
    MPC_Plot.edge_mode = 1;
    // A negative value means the workstation gave no edge; 0 and above are real positions.
    MPC_Plot.ws_edge = -1;
    MPC_Plot.sscan_um = 762000;
    MPC_Plot.mscan_um = 660000;
    MPC_Plot.drum_rpm = 450;
}

// Plates count from 1; others are refused with 38138 carrying the number. The edge_valid flag is
// left alone, so a position set here is reused by the edge initialisation only if the plate's edge
// was already marked valid.
u16 MPCCAR_PlateEdgeSet(u8 plate, s32 edge) {
    if (plate < 1 || plate > MPC_Car.plates) return ERR_ParamErrorCreate(38138, static_cast<u32>(plate));
    MPC_Car.plate_edge[plate - 1] = edge;
    return 0;
}

u16 MPCCAR_PlateEdgeGet(u8 plate, s32* edge) {
    if (plate < 1 || plate > MPC_Car.plates) return ERR_ParamErrorCreate(38138, static_cast<u32>(plate));
    *edge = MPC_Car.plate_edge[plate - 1];
    return 0;
}

// Loads the sequence's record into MPC_Plot and resets the per-plot edge state. Without a record
// the previous setup stays in force. A bad plate number is reported at the end, after the
// remaining fields have been set.
u16 MPCCAR_DataSet(MSG_Message*, u32) {
    F_Name("MPCCAR_DataSet");
    // The plate, its media and the edge search of the sequence's record.
    if (const MIC_ImageParams* p = MPCCORE_StartRecordGet(); p != nullptr) {
        MPC_PlotSetup& s = MPC_Plot;
        s.plate = p->PlateID;
        s.media_count = p->MediaCount;
        s.media_type = p->MediaType;
        s.edge_mode = p->EdgeDetectMode;
        s.ws_edge = p->EdgeDetectMode == 3 ? p->EdgePos : -1;
        // A length of 0 in the record means not given, and the earlier or default length is kept.
        if (p->MediaLengthSscan != 0) s.sscan_um = p->MediaLengthSscan;
        if (p->MediaLengthMscan != 0) s.mscan_um = p->MediaLengthMscan;
        // A plate of another load is searched again even where the last one lay.
        s.load_number = p->MediaLoadCount;
    }
    MPC_CarRecord& c = MPC_Car;
    CRG_SimulationGet(nullptr, &c.simulated);
    CRG_MaxTravelGet(&c.max_travel);
    c.image_start = 0;
    c.edge_mode = MPC_Plot.edge_mode;
    c.edge_searched = 0;
    c.away_mode = 0;
    u16 status = 0;
    if (MPC_Plot.plate < 1 || MPC_Plot.plate > MPC_Plot.media_count || MPC_Plot.plate > c.plates)
        status = ERR_ParamErrorCreate(38138, static_cast<u32>(MPC_Plot.plate));
    // In a multi-plot run the remembered edges of all plates are dropped, so the edge
    // initialisation starts from the estimate instead of an old position.
    if (MPC_Engine.multi_plot > 0)
        for (u8& v : c.edge_valid) v = 0;
    // This must come before the next assignment: c.series still holds the previous plot's flag
    // here. A series continues only if the previous plot belonged to one and this plate's edge is
    // still valid; taken from the new flag, the first plot of a series could pass for a later one.
    c.series_continue = c.series != 0 && F_EdgeValid() != 0 ? 1 : 0;
    c.series = MPC_Plot.series;
    c.leave_spinning = MPC_Plot.leave_spinning;
    if (c.series != 0) {
        VBS_Printf(MPC_SERVICE, "Plot Series enabled, doing %sseries plot\n", c.series_continue != 0 ? "" : "first ");
        if (c.leave_spinning != 0) VBS_Printf(MPC_SERVICE, "Leaving drum spinning between plots\n");
    }
    return status;
}

namespace {
// The simulated drum holds the plate where the registration pins put it,
// which is where the estimate expects it: the simulated head then finds its
// edges there during a search sweep.
u16 F_SimulatedPlatePlace(u16 status) {
    if (status == 0 && MPC_Car.simulated != 0) CRGSIM_PlateSet(MPC_Car.edge, static_cast<s32>(MPC_Plot.sscan_um));
    return status;
}
}  // namespace

// The registered hook replaces the body below completely. Without one, the search range is simply
// the whole carriage travel. Either way the simulated plate is placed afterwards, and only when
// the result is 0.
u16 MPCCAR_EdgeInitialize(MSG_Message* msg, u32 argument) {
    if (MPC_CarHooks[MPC_CAR_HOOK_EDGE_INIT] != nullptr)
        return F_SimulatedPlatePlace(MPC_CarHooks[MPC_CAR_HOOK_EDGE_INIT](msg, argument));
    F_Name("MPCCAR_EdgeInitialize");
    MPC_Car.search_min = 0;
    MPC_Car.search_max = MPC_Car.max_travel;
    return F_SimulatedPlatePlace(0);
}

// Settles where the edge is expected, before any sweep: the workstation's position in edge mode 3,
// otherwise the plate's previous edge if it is still plausible, otherwise an estimate from the
// media midpoint. Then it sets the limits between which the search may move.
u16 MPCCTPCAR_EdgeInitialize(MSG_Message*, u32) {
    F_Name("MPCCTPCAR_EdgeInitialize");
    MPC_CarRecord& c = MPC_Car;
    const u8 i = F_PlateIndex();
    c.search_count = 0;
    c.search_offset = 5000;
    if (c.load_count[i] != MPC_Plot.load_number) {
        c.new_load = 1;
        c.load_count[i] = MPC_Plot.load_number;
    } else {
        c.new_load = 0;
    }
    CRG_MaxSpeedGet(&c.max_speed);
    CRG_EdgeSpeedGet(&c.edge_speed);
    const s32 half = static_cast<s32>(MPC_Plot.sscan_um / 2);
    if (c.edge_mode == 3) {
        if (MPC_Plot.ws_edge < 0) return ERR_ParamErrorCreate(MPC_ERR_PLOT_PARAMETER, "EdgePosition", MPC_Plot.ws_edge);
        c.edge = MPC_Plot.ws_edge;
        VBS_Printf(MPC_SERVICE, "Edge position specified by workstation = %ld %s\n", static_cast<long>(c.edge), UM);
    } else {
        const s32 midpoint = MPC_Gc.media_midpoint;
        // The edge lies half a plate below the midpoint, so a smaller midpoint would put it below
        // 0. With a 762000 plate, half is 381000, and a midpoint of 900000 gives an estimate of
        // 519000.
        if (midpoint < half) return ERR_ParamErrorCreate(38119, static_cast<u32>(midpoint));
        const s32 estimate = midpoint - half;
        const s32 previous = c.plate_edge[i];
        VBS_Printf(MPC_SERVICE, "Edge position estimate     = %ld %s\n", static_cast<long>(estimate), UM);
        VBS_Printf(MPC_SERVICE, "Previous edge position     = %ld %s\n", static_cast<long>(previous), UM);
        // The old edge is reused only if the plate length is unchanged, the edge is valid and not
        // 0, and it lies less than half a plate from the estimate. With estimate 519000 and half
        // 381000, a previous edge of 600000 is accepted and one of 1000000 is not.
        if (static_cast<s32>(MPC_Plot.sscan_um) == c.prev_sscan[i] && c.edge_valid[i] != 0 && previous != 0 &&
            std::abs(estimate - previous) < half) {
            VBS_Printf(MPC_SERVICE, "Using previous edge\n");
            c.edge = previous;
        } else {
            VBS_Printf(MPC_SERVICE, "Using estimated edge\n");
            // An estimated edge cannot continue a series, so this plot counts as its first again.
            if (c.series != 0) c.series_continue = 0;
            c.prev_sscan[i] = static_cast<s32>(MPC_Plot.sscan_um);
            c.plate_edge[i] = estimate;
            c.edge = estimate;
            c.edge_estimated = 1;
        }
    }
    // Plate 2 is searched from the drum midpoint upward, so that the sweep does not cover the
    // first plate's half. The midpoint and the pin locations are in millimetres, hence the factor
    // 1000.
    c.search_min = MPC_Plot.plate == 2 ? MPC_Gc.drum_midpoint * 1000 : 0;
    u16 pin = 0;
    MPCCTPGC_PinLocationGet(MPC_Gc.home == 0 ? 1 : MPC_Gc.home, &pin);
    // The range ends 50 mm beyond the home pin: a pin at 900 gives 950000. A home pin of 0 was
    // read as pin 1.
    c.search_max = pin * 1000 + 50000;
    VBS_Printf(MPC_SERVICE, "Edge search minimum position = %lu %s\n", static_cast<unsigned long>(c.search_min), UM);
    VBS_Printf(MPC_SERVICE, "Edge search maximum position = %lu %s\n", static_cast<unsigned long>(c.search_max), UM);
    return 0;
}

// Picks the start on the side of the expected edge from which F_SweepUp's sweep will cross it,
// search_offset away and held within the range. With range 0 to 950000 and offset 5000, an edge at
// 519000 starts at 514000 for an upward sweep and 524000 for a downward one; an edge at 3000 swept
// upward starts at 0. A change here must keep to F_SweepUp's directions.
s32 MPCCAR_SearchStartCompute(void) {
    const MPC_CarRecord& c = MPC_Car;
    const s32 o = c.search_offset, e = c.away_mode != 0 ? c.away_estimate : c.edge;
    const s32 lo = c.search_min, hi = c.search_max;
    if (c.away_mode != 0) {
        if (c.featureless != 0) return lo + o < e ? e - o : lo;
        return e < hi - o ? e + o : hi;
    }
    if (c.featureless != 0) return e < hi - o ? e + o : hi;
    if (lo + o < e) return e < hi ? e - o : hi - o;
    return lo;
}

u16 MPCCAR_EdgeSearchPosition(MSG_Message*, u32 argument) {
    F_Name("MPCCAR_EdgeSearchPosition");
    MPC_Car.search_start = MPCCAR_SearchStartCompute();
    // The early move from the previous plot may already be heading for this position. Its callback
    // then posts the event, and no second move is ordered on top of it.
    if (MPC_Car.next_pending != 0 && MPC_Car.next_target == MPC_Car.search_start) {
        VBS_Printf(MPC_SERVICE, "Carriage already moving to search start position\n");
        MPC_Car.next_event = static_cast<s32>(argument);
        return 0;
    }
    return F_Move(MPC_Car.search_start, MPC_Car.max_speed, argument);
}

namespace {
// The sweep runs toward the maximum for a normal edge and for a featureless away edge.
bool F_SweepUp(void) {
    const MPC_CarRecord& c = MPC_Car;
    return (c.away_mode == 0 && c.featureless == 0) || (c.away_mode != 0 && c.featureless != 0);
}
}  // namespace

// Prepares another sweep after one that found no edge. Stepped search backs the start away from
// the edge in steps of 24 mm; the other mode resumes close to where the carriage now stands. The
// new start is kept in search_start for the next sweep.
u16 MPCCAR_EdgeSearchReposition(MSG_Message*, u32 argument) {
    F_Name("MPCCAR_EdgeSearchReposition");
    MPC_CarRecord& c = MPC_Car;
    const bool up = F_SweepUp();
    if (MPC_Plot.stepped_search != 0) {
        // The limit is the end of the range the sweep starts from. The start is clamped to it, so
        // 10000 steps back to 0, and a further attempt from there gives up with 38135.
        const s32 limit = up ? c.search_min : c.search_max;
        if (c.search_start == limit) {
            VBS_Printf(MPC_SERVICE, up ? "At minimum search position %ld %s!\n" : "At maximum search position %ld %s!\n",
                       static_cast<long>(limit), UM);
            return 38135;
        }
        c.search_start = up ? (c.search_start - 24000 < limit ? limit : c.search_start - 24000)
                            : (c.search_start + 24000 > limit ? limit : c.search_start + 24000);
    } else {
        s32 p = 0;
        const u16 status = CRG_CarriagePositionGet(&p);
        if (status != 0) return status;
        const s32 candidate = up ? p - 25000 : p + 25000;
        // The start may only advance in the sweep direction, never fall back. Sweeping up from
        // 514000 and standing at 950000, the candidate 925000 becomes the new start; standing at
        // 520000, the candidate 495000 is dropped and 514000 stays.
        if (up ? candidate > c.search_start : candidate < c.search_start) c.search_start = candidate;
    }
    return F_Move(c.search_start, c.max_speed, argument);
}

u16 MPCCAR_EdgeDetectSearch(MSG_Message*, u32 argument) {
    F_Name("MPCCAR_EdgeDetectSearch");
    MPC_CarRecord& c = MPC_Car;
    const s32 end = F_SweepUp() ? c.search_max : c.search_min;
    VBS_Printf(MPC_SERVICE, "Edge search range %lu is %ld to %ld\n", static_cast<unsigned long>(c.search_count + 1),
               static_cast<long>(c.search_start), static_cast<long>(end));
    // The capture is armed before the move starts, otherwise an edge crossed early in the sweep
    // would be missed. A captured edge pre-empts the move, which the callback does not treat as an
    // error.
    CRG_EdgeCaptureEnable();
    // Tells MPCCAR_NextPlotPosition that this plot searched, so it sends the carriage to a search
    // start and not to the focus position.
    c.edge_searched = 1;
    return F_MoveWith(end, c.edge_speed, argument, F_Preemptable);
}

// Takes over the captured edge as the plate's position for this plot and as the one to reuse for
// the next. In simulation, or when the previous edge is to be used, nothing is read from the
// driver and the edge already in the record is confirmed as found.
u16 MPCCAR_EdgePositionGet(MSG_Message*, u32 argument) {
    F_Name("MPCCAR_EdgePositionGet");
    MPC_CarRecord& c = MPC_Car;
    s32 x = 0;
    bool added = false;
    if (c.simulated == 0 && MPC_Plot.use_previous_edge == 0) {
        s32 captured = 0;
        const u16 status = CRG_EdgePositionGet(&captured);
        if (status != 0) return status;
        if (c.away_mode != 0) {
            c.away_edge = captured + (c.featureless == 0 ? 381 : 0);
        } else {
            c.edge = captured;
            if (MPC_Gc.reverse_clamp != 0) {
                // With the reverse clamp, the plate's rotation in microradians shifts the edge at
                // the mainscan offset. A rotation of 1000 and an offset of 10000 give tan(0.001) *
                // 10000, truncated to 10; aux decides whether it is added or subtracted.
                x = static_cast<s32>(std::trunc(std::tan(MPC_Gc.rotation * 1e-6) * MPC_Plot.mscan_offset));
                added = MPC_Gc.aux != 0;
                c.edge += added ? x : -x;
            }
        }
    }
    if (c.away_mode != 0) {
        VBS_Printf(MPC_SERVICE, "Away media edge found at %ld %s\n", static_cast<long>(c.away_edge), UM);
    } else {
        // Storing the edge and marking it valid together is what allows the next plot on this
        // plate to use it without the estimate. An away edge is kept apart and does not touch
        // them.
        c.plate_edge[F_PlateIndex()] = c.edge;
        F_EdgeValid() = 1;
        VBS_Printf(MPC_SERVICE, "Media edge found at %ld %s (offset %ld %s)\n", static_cast<long>(c.edge), UM,
                   static_cast<long>(added ? x : -x), UM);
    }
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    if (MPC_Engine.monitor_started == 0) STA_TimerStop(201);
    return 0;
}

u16 MPCCAR_SearchCountIncrement(MSG_Message*, u32) {
    F_Name("MPCCAR_SearchCountIncrement");
    ++MPC_Car.search_count;
    // Four attempts pass and the fifth ends the search with 38108. The test in
    // MPCCAR_EdgeDetectErrorGet for more than 4 matches this limit, so the two must change
    // together.
    if (MPC_Car.search_count >= 5) {
        if (MPC_Engine.monitor_started == 0) STA_EventReport(210, nullptr);
        return ERR_ParamErrorCreate(38108, static_cast<u32>(MPC_Car.search_count));
    }
    return 0;
}

u16 MPCCTPCAR_SearchCountReset(MSG_Message*, u32) {
    MPC_Car.search_count = 0;
    return 0;
}

u16 MPCCAR_FocusLearnToStart(MSG_Message*, u32 argument) {
    F_Name("MPCCAR_FocusLearnToStart");
    const s32 target = MPC_Car.edge + MPC_Plot.focus_offset;
    MPC_Car.image_start = 0;
    // The target must be worked out exactly as in MPCCAR_NextPlotPosition, edge plus focus offset,
    // or the early move is not recognised and a new one is ordered.
    if (MPC_Car.next_pending != 0 && MPC_Car.next_target == target) {
        VBS_Printf(MPC_SERVICE, "Carriage already moving to focus start position\n");
        MPC_Car.next_event = static_cast<s32>(argument);
        return 0;
    }
    return F_Move(target, MPC_Car.max_speed, argument);
}

u16 MPCCAR_FocusLearnToOffset(MSG_Message*, u32 argument) {
    F_Name("MPCCAR_FocusLearnToOffset");
    return F_Move(MPC_Car.edge + MPC_Plot.focus_offset + MPC_Plot.focus_offset2, MPC_Car.max_speed, argument);
}

u16 MPCCAR_PositionGet(MSG_Message*, u32) {
    F_Name("MPCCAR_PositionGet");
    const u16 status = CRG_CarriagePositionGet(&MPC_Car.position);
    if (status != 0) return status;
    VBS_Printf(MPC_SERVICE, "Current carriage position is %ld %s\n", static_cast<long>(MPC_Car.position), UM);
    return 0;
}

// Hands the plot's swath width, count and speed to the carriage driver and resets the swath state.
// It must run before the image start position, which needs the startup distance, and before the
// plot run, whose interrupt uses the counters set here.
u16 MPCCAR_PlotInitialize(MSG_Message*, u32 argument) {
    F_Name("MPCCAR_PlotInitialize");
    MPC_CarRecord& c = MPC_Car;
    VBS_Printf(MPC_SERVICE, "Carriage plot speed        = %y %s per swath\n",
               static_cast<s32>(std::lround(MPC_Plot.swath_width)), "mm");
    VBS_Printf(MPC_SERVICE, "Number of swaths           = %lu\n", static_cast<unsigned long>(MPC_Plot.swaths));
    double startup = 0;
    // The gapless index lies the geometry's index distance round the drum.
    const double diameter = MPC_Drum.diameter_um;
    // The index distance as a share of the drum's circumference, in degrees: 100000 on a diameter
    // of 318310 is a tenth of the way round, about 36. An unknown diameter gives 0 instead of a
    // division by zero.
    const double index_angle = diameter > 0 ? MPC_Gc.index_distance * 360.0 / (diameter * 3.1415925) : 0.0;
    const u16 status = CRG_PlotSetup(MPC_Plot.swath_width, static_cast<s32>(MPC_Plot.swaths),
                                     static_cast<s32>(MPC_Plot.drum_rpm * 1000u), &startup, index_angle);
    if (status != 0) return status;
    c.motion_active = 1;
    c.last_swath = MPC_Plot.swaths;
    c.startup_distance = static_cast<s32>(startup);
    VBS_Printf(MPC_SERVICE, "Carriage startup distance  = %lu %s\n", static_cast<unsigned long>(c.startup_distance), UM);
    u8 flag = 0;
    CRG_PlotFlagGet(&flag);
    // One of the two run bits is chosen: 0x2 for a simulated carriage whose plot flag is 0, 0x1
    // otherwise. Stopping clears both, so it need not know which was set.
    const u16 run_bit = c.simulated != 0 && flag == 0 ? 0x2 : 0x1;
    MPC_DataPathControl = static_cast<u16>(MPC_DataPathControl | run_bit | 0x4 | 0x200);
    c.swath_count = 0;
    c.retraces = 0;
    c.image_start = 0;
    c.stop_requested = 0;
    c.plot_error = 0;
    // The argument is not posted when this step ends. It is kept as the event that the interrupt's
    // HISR or the simulated schedule raises as swaths pass.
    c.swath_event = static_cast<s32>(argument);
    MPC_Engine.last_percent = 0;
    return 0;
}

// The carriage must stand the startup distance before the image to be at speed when imaging
// begins. With edge 519000, image offset 10000, no shift adjustment and startup distance 6000, the
// image starts at 529000 and the carriage goes to 523000. A target below 0 is refused with 38110
// before anything moves.
u16 MPCCAR_ImageStartPosition(MSG_Message*, u32 argument) {
    F_Name("MPCCAR_ImageStartPosition");
    MPC_CarRecord& c = MPC_Car;
    c.image_start = c.edge + MPC_Plot.image_offset - c.mshift_adjust;
    const s32 target = c.image_start - c.startup_distance;
    VBS_Printf(MPC_SERVICE, "Starting image at carriage position %ld %s\n", static_cast<long>(c.image_start), UM);
    if (target < 0) return ERR_ParamErrorCreate(38110, target);
    MPC_Gc.image_start = c.image_start;
    return F_Move(target, c.max_speed, argument);
}

u16 MPCCAR_PlotRun(MSG_Message*, u32 argument) {
    F_Name("MPCCAR_PlotRun");
    if (argument != 0) MPCCORE_LatencyStart(argument);
    // A stop (abort or cancel) pre-empts plot mode: that ends it, not an error.
    const u16 status = CRG_CarriagePlot(F_Tag(argument), argument != 0 ? F_Preemptable : nullptr);
    if (status != 0) return status;
    // From here on the swath interrupt takes driver errors as plot errors; it ignores them while
    // running is 0.
    MPC_Car.running = 1;
    // A simulated carriage raises no swath interrupt, so the first swath event is scheduled here
    // and MPCCAR_SwathCountIncrement schedules the following ones.
    if (MPC_Car.simulated != 0) return F_ScheduleSwath();
    return 0;
}

u16 MPCCAR_SwathCountIncrement(MSG_Message*, u32) {
    MPC_CarRecord& c = MPC_Car;
    if (MPC_Engine.debug >= 1) VBS_Printf(MPC_DEBUG, "--> Swath %lu\n", static_cast<unsigned long>(c.swath_count));
    // Clearing the mark first lets the next swath interrupt activate the HISR again.
    c.hisr_pending = 0;
    // The interrupt sets stop_requested when the driver reports the plot finished. MPC_FAILS is
    // how this step says that there are no more swaths; it is not an error number.
    if (c.stop_requested != 0) {
        F_ControlClear(0x3);
        c.stop_requested = 0;
        c.running = 0;
        c.motion_active = 0;
        VBS_Printf(MPC_SERVICE, "Last swath completed\n");
        return MPC_FAILS;
    }
    if (c.swath_count == c.last_swath) {
        VBS_Printf(MPC_SERVICE, "Imaging is OFF\n");
        F_ControlClear(0x4);
    }
    MPCCORE_LatencyStart(static_cast<u32>(c.swath_event));
    if (c.simulated == 0) return 0;
    // The simulated count runs one past the last swath. With last_swath 3, the steps at counts 0
    // to 3 each schedule another, and the step at count 4 ends the plot. On the real machine the
    // interrupt does the counting.
    if (c.swath_count <= c.last_swath) {
        ++c.swath_count;
        MPC_Gc.swath_count = c.swath_count;
        return F_ScheduleSwath();
    }
    VBS_Printf(MPC_SERVICE, "Last swath completed\n");
    return MPC_FAILS;
}

u16 MPCCTPCAR_LastImageSwathCheck(MSG_Message*, u32) {
    const MPC_CarRecord& c = MPC_Car;
    // The trailing swaths carry no image, so the image is done before the plot is: with 100 swaths
    // and 2 trailing, at count 99. The sums are signed 64-bit because the unsigned difference
    // would wrap when there are more trailing swaths than swaths.
    if (static_cast<s64>(c.swath_count) == static_cast<s64>(c.last_swath) - c.trailing_swaths + 1 ||
        c.stop_requested != 0) {
        VBS_Printf(MPC_SERVICE, "Last image swath completed\n");
        return MPC_FAILS;
    }
    return 0;
}

u16 MPCCTPCAR_ImageEndCheck(MSG_Message*, u32) {
    const MPC_CarRecord& c = MPC_Car;
    // The plot must fit into the carriage travel. Edge 519000, startup 6000 and image length
    // 762000 need 1287000. If that is too far, the edge is also marked invalid so that the next
    // plot does not build on it.
    if (static_cast<s64>(c.edge) + c.startup_distance + MPC_Plot.image_length > c.max_travel) {
        F_EdgeValid() = 0;
        return 38144;
    }
    return 0;
}

u16 MPCCAR_RetraceCountDisplay(MSG_Message*, u32) {
    s32 n = 0;
    CRG_RetraceCountGet(&n);
    MPC_Car.retraces = static_cast<u32>(n);
    VBS_Printf(n != 0 ? MPC_CUSTOMER : MPC_SERVICE, "Total number of carriage retraces: %lu\n",
               static_cast<unsigned long>(n));
    return 0;
}

// The swath step only reads the count; the warning is printed at the end of the plot.
u16 MPCCAR_RetraceCountGet(MSG_Message*, u32 argument) {
    s32 n = 0;
    CRG_RetraceCountGet(&n);
    MPC_Car.retraces = static_cast<u32>(n);
    if (MPC_Engine.progress != nullptr) MPC_Engine.progress->retraces = MPC_Car.retraces;
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// Running is cleared before the stop is ordered, so an error the driver reports while stopping is
// not latched by the swath interrupt as a plot error.
u16 MPCCAR_CarriageStop(MSG_Message*, u32 argument) {
    F_Name("MPCCAR_CarriageStop");
    F_ControlClear(0x3);
    MPC_Car.running = 0;
    MPC_Car.motion_active = 0;
    if (argument != 0) MPCCORE_LatencyStart(argument);
    return CRG_CarriageStop(F_Tag(argument), argument != 0 ? F_Preemptable : nullptr);
}

u16 MPCCAR_CarriageInit(MSG_Message*, u32 argument) {
    F_Name("MPCCAR_CarriageInit");
    F_ControlClear(0x3);
    MPC_Car.running = 0;
    MPC_Car.motion_active = 0;
    if (argument != 0) MPCCORE_LatencyStart(argument);
    // Unlike moves and stops, an initialisation uses the standard callback, so a pre-empted one is
    // passed on as an error.
    return CRG_CarriageInit(F_Tag(argument), argument != 0 ? F_Standard : nullptr);
}

// Finds the reason after an edge search has failed, so it has no success result. The order
// matters: a lost carriage position is reported first because it makes the edge findings
// meaningless, and the repeated-search error comes after the checks on the edge itself.
u16 MPCCAR_EdgeDetectErrorGet(MSG_Message*, u32) {
    u8 lost = 0;
    const u16 status = CRG_LostPositionCheck(&lost);
    if (status != 0) return status;
    if (lost != 0) return 38166;
    if (F_EdgeValid() != 0) return 38135;
    if (MPC_Plot.edge_found_invalid != 0) return 38116;
    if (MPC_Car.search_count > 4) return ERR_ParamErrorCreate(38108, static_cast<u32>(MPC_Car.search_count));
    if (MPC_Engine.monitor_started == 0) STA_EventReport(210, nullptr);
    return 38135;
}

u16 MPCCAR_IsCarriageReturn(MSG_Message*, u32) { return MPC_Car.series != 0 ? MPC_FAILS : 0; }

// Sends the carriage toward the next plot's first position while the current sequence finishes.
// The target is the search start if this plot searched, otherwise the focus position. No step
// waits for the move; the next plot may attach to it through next_event.
u16 MPCCAR_NextPlotPosition(MSG_Message*, u32) {
    F_Name("MPCCAR_NextPlotPosition");
    MPC_CarRecord& c = MPC_Car;
    s32 target = 0;
    bool none = false;
    if (MPC_Engine.multi_plot > 0) {
        // The plate number counts from 1, so used as an index it names the following plate: after
        // plate 1 of 2, plate_edge[1] is read. An edge of 0 means none is known, and no move is
        // made.
        const u8 k = MPC_Plot.plate;
        if (k < c.plates) {
            const s32 e = c.plate_edge[k];
            none = e == 0;
            target = c.edge_searched != 0 ? e - c.search_offset : e + MPC_Plot.focus_offset;
        } else if (MPC_Plot.media_type == 12 || MPC_Plot.media_type == 18) {
            target = MPC_Plot.focus_offset + c.plate_edge[0];
        } else {
            none = true;
        }
    } else if (c.edge_searched != 0) {
        none = c.plate_edge[0] == 0;
        target = c.plate_edge[0] - c.search_offset;
    } else {
        target = c.series_continue != 0 ? c.plate_edge[0] : c.plate_edge[0] + MPC_Plot.focus_offset;
    }
    if (none) {
        VBS_Printf(MPC_SERVICE, "No carriage position to move to for next plot\n");
        return 0;
    }
    // The pending state is set before the move is ordered because the callback may run before the
    // call returns. If the move is refused, the mark is taken back, otherwise a later step would
    // wait for an arrival that never comes.
    c.next_pending = 1;
    c.next_target = target;
    c.next_event = 0;
    VBS_Printf(MPC_SERVICE, "Moving carriage to %ld %s at %ld %s per second\n", static_cast<long>(target), UM,
               static_cast<long>(c.max_speed), UM);
    const u16 status = CRG_CarriageMoveTo(nullptr, F_NextPlotCallback, target, c.max_speed);
    if (status != 0) c.next_pending = 0;
    return status;
}

// Redirects the same search steps to the plate's far edge, expected one plate length beyond the
// first: 519000 + 762000 = 1281000. It needs the first edge to be settled. The search count starts
// again, and MPCCAR_DataSet switches back to normal mode for the next plot.
u16 MPCCAR_AwayEdgeDetectSet(MSG_Message*, u32) {
    MPC_CarRecord& c = MPC_Car;
    c.away_mode = 1;
    c.away_estimate = c.edge + static_cast<s32>(MPC_Plot.sscan_um);
    c.search_min = static_cast<s32>(MPC_Plot.sscan_um);
    c.search_max = c.max_travel;
    c.search_count = 0;
    VBS_Printf(MPC_SERVICE, "Searching for away edge\n");
    VBS_Printf(MPC_SERVICE, "Away edge position estimate= %ld %s\n", static_cast<long>(c.away_estimate), UM);
    return 0;
}

// ---- Swath interrupt (FPGA slot 2) and its HISR "MPCHISR " --------------------------------

namespace {

NU_HISR F_SwathHisr;

// Second half of the swath interrupt. A latched plot error asks for an abort and the swath event
// is then withheld; otherwise the event drives the sequence's next swath step.
void F_SwathHisrEntry(void) {
    if (MPC_Car.plot_error != 0) {
        MPCCORE_AbortRequest(nullptr, MPC_Car.plot_error, "Src\\MPCCAR", __LINE__);
        return;
    }
    if (MPC_Car.swath_event != 0) MPCCORE_EventPost(static_cast<u32>(MPC_Car.swath_event), 0);
}

// Runs at interrupt level, so it only updates the count, the imaging bit and the flags, and leaves
// messages to the HISR. Interrupts that bring no new swath, no end and no new error are dropped.
void F_SwathInterrupt(void) {
    MPC_CarRecord& c = MPC_Car;
    s32 count = 0, skip_acc = 0;
    u8 finished = 0, skip = 0, single = 0, active = 0;
    const u16 error = CRG_PlotRotationUpdate(&count, &finished, &skip_acc, &skip, &single, &active);
    const bool advanced = count > static_cast<s32>(c.swath_count);
    // Only the first error of a running plot is kept, so later ones do not replace its cause.
    const bool new_error = error != 0 && c.plot_error == 0 && c.running != 0;
    if (!advanced && finished == 0 && !new_error) return;
    if (new_error) c.plot_error = error;
    const u32 old = c.swath_count;
    if (advanced) c.swath_count = static_cast<u32>(count);
    MPC_Gc.swath_count = c.swath_count;
    MPCCTPCAR_SwathImagingUpdate(old);
    if (finished != 0) c.stop_requested = 1;
    // While an activation is outstanding, further swaths only update the count and share the one
    // event. The end of the plot activates regardless, so that it cannot be lost behind a pending
    // swath.
    if (c.hisr_pending == 0 || finished != 0) {
        c.hisr_pending = 1;
        NU_Activate_HISR(&F_SwathHisr);
    }
}

}  // namespace

void MPCCTPCAR_SwathImagingUpdate(u32) {
    const MPC_CarRecord& c = MPC_Car;
    // Imaging is on from the first image swath up to, but not including, the trailing ones: with
    // first 2, last 100 and 3 trailing, for counts 2 to 96. Signed 64-bit arithmetic keeps the
    // upper bound from wrapping when there are more trailing swaths than swaths.
    const bool imaging = static_cast<s64>(c.first_image_swath) <= static_cast<s64>(c.swath_count) &&
                         static_cast<s64>(c.swath_count) < static_cast<s64>(c.last_swath) - c.trailing_swaths;
    if (imaging)
        MPC_DataPathControl = static_cast<u16>(MPC_DataPathControl | 0x4);
    else
        MPC_DataPathControl = static_cast<u16>(MPC_DataPathControl & ~0x4);
}

// The HISR must exist before the interrupt is registered, since the first interrupt may activate
// it at once. Its stack stays allocated for as long as the HISR lives. Any failure here is fatal.
void MPCCAR_InterruptInitialize(void) {
    void* stack = nullptr;
    if (UTL_BufferFalloc(&stack, 8192, NU_NO_SUSPEND, 0) != 0 || stack == nullptr)
        ERR_FatalError(0, 1, "Cannot allocate memory for HISR", "Src\\MPCCAR", __LINE__);
    if (NU_Create_HISR(&F_SwathHisr, "MPCHISR ", F_SwathHisrEntry, 0, stack, 8192) != NU_SUCCESS)
        ERR_FatalError(0, 1, "Cannot create HISR", "Src\\MPCCAR", __LINE__);
    if (LCAIRQ_CallbackRegister(LCAIRQ_SLOT_MPC, LCAIRQ_MASK_MPC, F_SwathInterrupt, "MPC") != 0)
        ERR_FatalError(0, 1, "MPC swath interrupt", "Src\\MPCCAR", __LINE__);
}

namespace {
bool F_SinglePlateConfiguration(void) {
    u8 dual = 0;
    // If the option cannot be read, the machine counts as a single-plate one.
    return PRD_OptionGet(PRD_OPT_DUAL_PLATE, &dual) != 0 || dual == 0;
}
}  // namespace

// Sets the window for a portrait plate's second edge from the pins, the drum midpoint or the first
// edge. Pin and midpoint values are in millimetres, the window in microns. A home pin with no
// branch of its own leaves the earlier window in place.
u16 MPCCTPCAR_EdgeSearchRangeCompute(u8 home, u8 away, u8 portrait_reg, u32 sscan_um, u8 plate) {
    MPC_CarRecord& c = MPC_Car;
    u16 ph = 0, pa = 0, M = 0;
    MPCCTPGC_PinLocationGet(home, &ph);
    MPCCTPGC_PinLocationGet(away, &pa);
    MPCCTPGC_DrumMidpointGet(&M);
    const s32 m1000 = M * 1000;
    if (portrait_reg != 0) {
        const s32 mid = (ph + (pa - ph) / 2) * 1000;
        const s32 edge = mid - static_cast<s32>(sscan_um / 2);
        VBS_Printf(MPC_SERVICE, "Theoretical media midpoint %y mm\n", mid);
        VBS_Printf(MPC_SERVICE, "Theoretical media edge location %y mm\n", edge);
        // Finds the strap nearest to the theoretical edge; straps repeat every 106 mm. With M 1000
        // and edge 219000 the loop stops at n = 3, and since 219000 is below 258000, halfway
        // between 205000 and 311000, n stays 3. The window is then 199900 to 210100, around
        // 205000. An edge of 270000 would give n = 4 and a window around 311000.
        s32 n = 1;
        if (edge > m1000 - 1007000) {
            while ((M + 106 * n) * 1000 - 1007000 < edge) ++n;
            if (edge >= m1000 + 106000 * n - 1060000) ++n;
        }
        VBS_Printf(MPC_SERVICE, "Nearest drum strap is %lu\n", static_cast<unsigned long>(n));
        c.search_min = (106 * n + M) * 1000 - 1118100;
        c.search_max = (106 * n + M) * 1000 - 1107900;
    } else if (F_SinglePlateConfiguration() && c.edge > 0) {
        // These pins hold a portrait plate some 75 to 101 mm before the home
        // pin, where the first edge was found; the fixed windows below lie
        // 92 to 149 mm before the dual configuration's pins and would miss
        // it by half a metre. The second edge is sought as wide, around the first.
        c.search_min = c.edge > 22500 ? c.edge - 22500 : 0;
        c.search_max = c.edge + 22500;
    } else if (home == 1) {
        c.search_min = m1000 - 989500;
        c.search_max = m1000 - 944500;
    } else if (home == 2) {
        c.search_min = m1000 - 777500;
        c.search_max = m1000 - 732500;
    } else if (home == 4) {
        c.search_min = m1000 + 202500;
        c.search_max = m1000 + 247500;
    }
    VBS_Printf(MPC_SERVICE, "Portrait edge detect range for plate %u: %lu to %lu\n", static_cast<unsigned>(plate),
               static_cast<unsigned long>(c.search_min), static_cast<unsigned long>(c.search_max));
    return 0;
}

// The portrait plate's second edge: the rotation takes it from the first.
u16 MPCCTPCAR_EdgePositionGet(MSG_Message*, u32 argument) {
    VBS_Printf(MPC_SERVICE, "MPCCAR_EdgePositionGet\n");
    MPC_CarRecord& c = MPC_Car;
    if (c.simulated == 0 && MPC_Plot.use_previous_edge == 0) {
        s32 captured = 0;
        const u16 status = CRG_EdgePositionGet(&captured);
        if (status != 0) return status;
        if (c.away_mode != 0) {
            VBS_Printf(MPC_SERVICE, "Away media edge found at %ld %s\n",
                       static_cast<long>(captured + (c.featureless == 0 ? 381 : 0)), UM);
        } else {
            VBS_Printf(MPC_SERVICE, "Normal Edge\n");
            // The second edge goes to the geometry and leaves c.edge at the first one, because the
            // rotation is worked out from the two.
            MPC_GcSecondEdge = captured;
        }
    } else {
        // Without a capture the plate's stored edge serves as the second one too.
        MPC_GcSecondEdge = c.plate_edge[F_PlateIndex()];
    }
    if (c.away_mode == 0) {
        c.plate_edge[F_PlateIndex()] = MPC_GcSecondEdge;
        VBS_Printf(MPC_SERVICE, "Media edge found at %ld %s\n", static_cast<long>(MPC_GcSecondEdge), UM);
    }
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    if (MPC_Engine.monitor_started == 0) STA_TimerStop(201);
    return 0;
}

// Only a portrait plate has a second edge to search; a landscape one goes on at once.
u16 MPCCTPCAR_EdgeSearchRangeUpdate(MSG_Message*, u32 argument) {
    if (MPC_Gc.portrait != 0) {
        u8 home = 0, away = 0;
        u16 status = MPCCTPGC_RegistrationPinsGet(MPC_Plot.plate, MPC_Plot.media_count, MPC_Plot.sscan_um,
                                                  MPC_Gc.portrait_reg == 0 ? 1 : 0, 0, 0, &home, &away);
        if (status != 0) return status;
        // An edge given by the workstation keeps the present range, unless the plate is registered
        // in portrait.
        if (MPC_Gc.portrait_reg != 0 || MPC_Plot.ws_edge < 0) {
            status = MPCCTPCAR_EdgeSearchRangeCompute(home, away, MPC_Gc.portrait_reg, MPC_Plot.sscan_um, MPC_Plot.plate);
            if (status != 0) return status;
        }
    }
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// ---- Mshift adjust, status light, two-plate away edge, Position Head and camera edges ---------------

s32 MPCCAR_MshiftAdjustCompute(u8 reverse_clamp, double drum_diameter_um, s32 media_offset, s32 image_shift,
                               s32 image_um, double channels, u32 pixels_around) {
    if (pixels_around == 0) return 0;
    const double per_pixel = channels / pixels_around;
    const double um = reverse_clamp != 0
                          ? std::trunc(3.14159265358979 * drum_diameter_um) - media_offset - image_shift - image_um
                          : static_cast<double>(media_offset) + image_shift;
    return static_cast<s32>(um * per_pixel);
}

// MPCCAR_ImageStartPosition subtracts this result, so this step has to run before it, once media,
// image and geometry are set. An image without a resolution counts as having no length.
u16 MPCCAR_MshiftAdjustSet(MSG_Message*, u32 argument) {
    F_Name("MPCCAR_MshiftAdjustSet");
    const u32 around = MPCUTIL_EquivalentCircumference(MPC_Media.media_type, MPC_Media.thickness, MPC_Pll.drum_diameter_um,
                                                       MPC_Image.mscan_out_mdpi);
    const s32 image_um =
        MPC_Image.mscan_dpi == 0 ? 0 : MPCUTIL_MicronsFromPixels(MPC_Image.mscan_size, MPC_Image.mscan_dpi);
    MPC_Car.mshift_adjust = MPCCAR_MshiftAdjustCompute(MPC_Gc.reverse_clamp, MPC_Pll.drum_diameter_um, MPC_Media.mscan_offset,
                                                       MPC_Image.total_mscan_shift, image_um, MPC_Gc.channels, around);
    VBS_Printf(MPC_SERVICE, "Carriage mshift adjust     = %lu %s\n", static_cast<unsigned long>(MPC_Car.mshift_adjust), UM);
    if (argument != 0) MPCCORE_EventPost(argument, 0);
    return 0;
}

// A swath takes one revolution, so the swaths in the reminder time are counted back from the end:
// at 450 rpm, 60000 ms is 450 swaths, and a plot of 5000 reminds at 4550. Parts of a second are
// dropped. A plot shorter than the reminder gives a negative number.
s32 MPCCTPCAR_ReminderSwathCompute(u32 last_swath, u32 rpm, u32 reminder_ms) {
    return static_cast<s32>(last_swath) - static_cast<s32>((rpm * (reminder_ms / 1000u)) / 60u);
}

u16 MPCCTPCAR_StatusLightCheck(MSG_Message*, u32) {
    const bool lights = MPC_Plot.plot_mode == 1 || (MPC_Plot.plot_mode == 0 && MPC_Plot.no_lights == 0);
    if (!lights || MPC_Engine.multi_plot != 0) return 0;
    u32 reminder = 0;
    if (CTP_PlotCompleteReminderGet(&reminder) != 0) return 0;
    const s32 swath = MPCCTPCAR_ReminderSwathCompute(MPC_Car.last_swath, MPC_Plot.drum_rpm, reminder);
    // The light is switched at exactly one swath count. A negative reminder swath never matches,
    // so a very short plot gets no reminder.
    if (static_cast<s32>(MPC_Car.swath_count) != swath) return 0;
    VBS_Printf(MPC_EXPERT, "Plot complete reminder:        %y ms\n", static_cast<s32>(reminder));
    VBS_Printf(MPC_EXPERT, "Plot complete reminder swath:  %u\n", static_cast<unsigned>(swath));
    CTP_StatusLights_Control(CTP_LIGHT_ALMOST_DONE, 1);
    return 0;
}

// Checks whether the first of two plates reaches past the drum midpoint into the second plate's
// half. Edge 519000 and length 762000 end at 1281000, beyond a midpoint of 1200 mm, which gives
// 38179. The far end is then recorded as the second plate's edge, and both edges are marked valid.
u16 MPCCTPCAR_MediaAwayEdgeCheck(MSG_Message*, u32) {
    MPC_CarRecord& c = MPC_Car;
    if (MPC_Plot.plate != 1 || MPC_Plot.media_count != 2 || c.plates < 2) return 0;
    const s32 end = c.plate_edge[0] + static_cast<s32>(MPC_Plot.sscan_um);
    if (static_cast<s64>(end) <= static_cast<s64>(MPC_Gc.drum_midpoint) * 1000) return 0;
    c.plate_edge[1] = end;
    c.edge_valid[0] = 1;
    c.edge_valid[1] = 1;
    MPCCTPGC_StraddlingPinsSay(MPC_Gc.home, MPC_Gc.away);
    return 38179;
}

u16 MPCCTPCAR_MoveToOffset(MSG_Message*, u32 argument) {
    F_Name("MPCCTPCAR_MoveToOffset");
    return F_Move(MPC_Plot.position_offset + MPC_Media.sscan_offset + MPC_Car.edge, MPC_Car.max_speed, argument);
}

u16 MPCCAR_CamEdgeJogPosition(MSG_Message* msg, u32 argument) {
    if (MPC_CarHooks[MPC_CAR_HOOK_CAM_JOG] != nullptr) return MPC_CarHooks[MPC_CAR_HOOK_CAM_JOG](msg, argument);
    return 0;
}

u16 MPCCTPCAR_CamEdgeJogPosition(MSG_Message*, u32 argument) {
    s32 target = 0;
    const u16 status = MPCCED_JogPosGet(&target);
    if (status != 0) return status;
    // A jog position below 0 is held at 0, the start of the carriage's travel.
    return F_Move(target < 0 ? 0 : target, MPC_Car.max_speed, argument);
}

// Camera counterpart of MPCCAR_EdgePositionGet. The stored plate edge is the position the camera
// gave, while the rotation correction for the reverse clamp goes only into c.edge, from which this
// plot's targets are computed.
void MPCCAR_CamEdgeSet(s32 edge) {
    MPC_CarRecord& c = MPC_Car;
    c.plate_edge[F_PlateIndex()] = edge;
    F_EdgeValid() = 1;
    s32 x = 0;
    c.edge = edge;
    if (MPC_Gc.reverse_clamp != 0) {
        x = static_cast<s32>(std::trunc(std::tan(MPC_Gc.rotation * 1e-6) * MPC_Plot.mscan_offset));
        if (MPC_Gc.aux == 0) x = -x;
        c.edge += x;
    }
    VBS_Printf(MPC_SERVICE, "Media edge found at %ld %s (offset %ld %s) using camera\n", static_cast<long>(edge), UM,
               static_cast<long>(x), UM);
}

// Like the sensor's second edge, this leaves c.edge at the first edge, which the positions of the
// plot are built on.
void MPCCTPCAR_CamEdge2Set(s32 edge) {
    MPC_Car.plate_edge[F_PlateIndex()] = edge;
    MPC_CarSecondEdge = edge;
    MPC_GcSecondEdge = edge;  // what the portrait rotation measures against
    VBS_Printf(MPC_SERVICE, "Media edge found at %ld %s using camera (2nd edge)\n", static_cast<long>(edge), UM);
    if (MPC_Engine.monitor_started == 0) STA_TimerStop(201);
}
