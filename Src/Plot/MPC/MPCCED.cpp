// Camera edge-detect plot actions: the Plot and Edge Test sequences find the
// plate edge with the camera instead of the head. The request is filled from
// the plot, media, drum and geometry records; the search's result becomes the
// carriage module's media edge. A search that ends without an edge, or that
// was aborted or is in no known state, aborts the plot with its reason rather
// than imaging at an estimated edge.
#include <cmath>
#include <cstdint>

#include "Core/ERR/ERR.h"
#include "Core/STA/STA.h"
#include "Job/MDS/MDS.h"
#include "Machine/CRG/CRG.h"
#include "MPC/MPCCTPGC.h"
#include "Plot/CED/CED.h"
#include "Plot/MPC/MPCCAR.h"
#include "Job/MIC/MIC.h"
#include "Plot/MPC/MPCCED.h"
#include "Plot/MPC/MPCDRUM.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Plot/MPC/MPCSEQ.h"
#include "Prd/PRD.h"

// Runs the camera search for the plate edge as a set of plot actions that share one control
// record. Prepare obtains that record and marks the search open, start fills its request and
// launches it, and each later process update reads the search state to choose between storing the
// edge, asking for a camera jog and aborting. Start needs the record from prepare, and the open
// mark tells the abort action whether there is anything to end. Completions come back as events
// named by each action's argument, so no action waits for the camera itself.
CED_EdgeDetectControl* F_CedControlPtr = nullptr;

namespace {

constexpr double PI_CED = 3.1415925;
constexpr u32 EV_ABORT = 6;
constexpr u32 EV_EDGE_FOUND = 11;
constexpr u32 EV_CAMERA_JOG_REQUIRED = 179;
constexpr u16 MPC_ERR_NO_VALID_EDGE = 38116;

void F_Name(const char* name) { VBS_Printf(MPC_EXPERT, "%s\n", name); }

void F_Standard(MSG_Message* reply, UNSIGNED event) { MPCUTIL_CompletionCallback(reply, event); }

// A search this plot prepared and has not yet seen end: the engine and the
// camera stay its own until it ends, so a plot that stops meanwhile ends it.
u8 F_SearchOpen = 0;

// Falls back to the drum record when the product query leaves the diameter at zero, as the angle
// and distance conversions scale by it.
u32 F_DrumDiameter(void) {
    u32 d = 0;
    PRD_DrumDiameterGet(&d);
    if (d == 0) d = static_cast<u32>(MPC_Drum.diameter_um);
    return d;
}

}  // namespace

// Works as a branch in an action list: 0 lets the list go on, while MPC_FAILS triggers the row's
// failure event or jump. The enabled switch is read only when the option is present.
u16 MPCCED_IsCameraEdgeDetect(MSG_Message*, u32) {
    u8 option = 0, enabled = 0;
    PRD_OptionGet(PRD_OPT_CAMERA_EDGE_DETECT, &option);
    if (option != 0) CEDapi_EnabledGet(&enabled);
    if (option != 0 && enabled != 0) {
        VBS_Printf(MPC_SERVICE, "Camera edge detect is enabled\n");
        return 0;
    }
    VBS_Printf(MPC_SERVICE, "Camera edge detect is disabled\n");
    return MPC_FAILS;
}

u16 MPCCED_EdgeSearchRangeUpdate(MSG_Message*, u32) {
    F_Name("MPCCED_EdgeSearchRangeUpdate");
    s32 s = 0;
    const u16 status = CEDapi_SearchRangeGet(nullptr, &s);
    if (status != 0) return status;
    MPC_CarRecord& c = MPC_Car;
    // The offset is negated when exactly one of the two flags is set; with both or neither it
    // keeps its sign. For s = 500 a range of 10000 to 20000 becomes 9500 to 19500 either way. The
    // limits are changed in place, so each further run shifts them again.
    const bool one = (c.featureless != 0) != (c.away_mode != 0);
    c.search_offset = one ? -s : s;
    c.search_min -= s;
    c.search_max -= s;
    return 0;
}

u16 MPCCED_EdgeDetectPrepare(MSG_Message*, u32 argument) {
    F_Name("MPCCED_EdgeDetectPrepare");
    const u16 status = CEDapi_Reset(argument, argument != 0 ? F_Standard : nullptr, &F_CedControlPtr);
    if (status == 0) F_SearchOpen = 1;
    return status;
}

u16 MPCCED_EdgeDetectAbort(MSG_Message*, u32 argument) {
    if (F_SearchOpen == 0) {
        // The event is posted even with nothing to abort, because MPCCORE_SequenceForceEnd counts
        // an answer as owed whenever this returns 0 and would hold the engine until its time
        // bound.
        if (argument != 0) MPCCORE_EventPost(argument, 0);
        return 0;
    }
    // Cleared before the request, so a repeated call does not abort a second time.
    F_SearchOpen = 0;
    F_Name("MPCCED_EdgeDetectAbort");
    // Its own client: the abort's end posts the argument (a plot's abort
    // step names none and waits for none).
    return CEDapi_Abort(argument, F_Standard);
}

// Converts the plate start from a distance to an angle on the plate's outer surface, hence twice
// the thickness added to the diameter. With a 300000 µm drum, no thickness and a distance of 10000
// µm, the span is 942477 µm and the result 3819 millidegrees.
s32 MPCCED_PlateOriginGet(void) {
    u32 leading = 0, trailing = 0;
    PRD_EdgeMarginsGet(&leading, &trailing);
    const s32 distance = MPC_DrumPlot.media_mscan_offset_um + MPC_Gc.mshift - static_cast<s32>(leading);
    const double span = (F_DrumDiameter() + 2.0 * MPC_Media.thickness) * PI_CED;
    const s32 angle = span > 0 ? static_cast<s32>(std::trunc(distance / span * 360000.0)) : 0;
    VBS_Printf(MPC_SERVICE, "PlateOrigin =%y deg (GC mshift=%y mm, msoff=%y mm, LEC margin=%y mm)\n", angle, MPC_Gc.mshift,
               MPC_DrumPlot.media_mscan_offset_um, static_cast<s32>(leading));
    return angle;
}

u32 MPCCED_PlatePositionGet(s32 angle_mdeg) {
    const s32 origin = MPCCED_PlateOriginGet();
    const double b = std::fabs(static_cast<double>(angle_mdeg) - origin);
    // The inverse of the origin's conversion: the factor is 1/360000, a turn per millidegree. On
    // the same drum, 90000 millidegrees from the origin gives 235619 µm.
    const u32 um = static_cast<u32>(std::trunc(b * 2.777777777777778e-6 * (F_DrumDiameter() + 2.0 * MPC_Media.thickness) * PI_CED));
    VBS_Printf(MPC_SERVICE, "Position %y degrees = %y mm from the start of the plate\n", angle_mdeg, static_cast<s32>(um));
    return um;
}

u16 MPCCED_JogPosGet(s32* position_um) {
    if (F_CedControlPtr == nullptr) {
        VBS_Printf(MPC_CUSTOMER, "MPCCED_JogPosGet() F_CedControlPtr == NULL\n");
        return 255;
    }
    *position_um = F_CedControlPtr->carriage_um;
    VBS_Printf(MPC_SERVICE, "Requested camera carriage position is %y mm\n", *position_um);
    return 0;
}

u16 MPCCED_EdgeDetectStart(MSG_Message*, u32 argument) {
    F_Name("MPCCED_EdgeDetectStart");
    if (F_CedControlPtr == nullptr) return MPC_ERR_INVALID_PARAMETER;
    CED_Request& r = F_CedControlPtr->request;
    const MIC_ImageParams* record = MPCCORE_StartRecordGet();
    r.job_id = record != nullptr ? record->ImageId : 0;
    r.plate_id = MPC_Plot.plate;
    r.pin_rotation_urad = MPC_Gc.rotation;
    r.points = 1;
    const u32 d = F_DrumDiameter();
    alignas(8) static u8 arguments[128];
    // Only the status matters here, the buffer's content is not read: nonzero selects the media
    // record's sizes, 0 the full drum circumference.
    if (MDS_DrumMediaArgumentsGet(arguments) != 0) {
        r.media_mainscan_um = MPC_Media.mscan_len;
        r.media_subscan_um = MPC_Media.sscan_len;
        r.thickness_um = static_cast<u16>(MPC_Media.thickness);
    } else {
        r.media_mainscan_um = static_cast<u32>(std::trunc(d * PI_CED));
        r.media_subscan_um = MPC_Media.sscan_len;
        r.thickness_um = 0;
        VBS_Printf(MPC_SERVICE, "No media on drum, camera is using drum circumference of %lu\n",
                   static_cast<unsigned long>(r.media_mainscan_um));
    }
    const MPC_DrumMedia& m = MPC_DrumPlot;
    // IsPortrait follows the action convention, so 0 means yes.
    const bool portrait = MPCCTPGC_IsPortrait(nullptr, 0) == 0;
    if (m.ws_edge_given != 0) {
        r.mainscan_um[0] = m.ws_edge_mscan_um;
        if (portrait) {
            r.points = 2;
            r.mainscan_um[1] = m.ws_edge_mscan_um + m.ws_edge_offset_um;
        }
    } else {
        r.mainscan_um[0] = MPCCED_PlatePositionGet(MPC_Drum.strip_mdeg);
        const s32 strip2 = MPCCTPDRUM_EdgeStrip2PositionGet();
        if (portrait && strip2 != 0) {
            const u32 second = MPCCED_PlatePositionGet(strip2);
            // A second strip beyond the media's mainscan length is not on the plate; the request
            // then keeps one point and no second edge is stored later.
            if (second < r.media_mainscan_um) {
                r.points = 2;
                r.mainscan_um[1] = second;
            }
        }
    }
    // Millirevolutions per minute times circumference in µm, scaled by 1/60000000, gives mm/s:
    // 100000 on a 300000 µm drum yields 1570. The product is formed in double, as it would
    // overflow 32 bits. A zero drum speed uses the velocity already recorded.
    r.surface_velocity = m.drum_speed_mrpm != 0
                             ? static_cast<u32>(std::trunc(m.drum_speed_mrpm * static_cast<double>(d) * PI_CED * 1.6666666e-8))
                             : m.surface_velocity;
    const u16 status = CEDapi_Start(argument, argument != 0 ? F_Standard : nullptr);
    MPC_Car.edge_searched = 1;
    // Monitor plots stay out of the timer statistics. On an aborted plot
    // MPCCORE_SetAbortInProgress cancels this timer.
    if (status == 0 && MPC_Engine.monitor_started == 0) STA_TimerStart(201);
    return status;
}

u16 MPCCED_EdgeDetectCont(MSG_Message*, u32 argument) {
    F_Name("MPCCED_EdgeDetectCont");
    return CEDapi_Continue(argument, argument != 0 ? F_Standard : nullptr);
}

u16 MPCCED_ProcessUpdate(MSG_Message*, u32) {
    F_Name("MPCCED_ProcessUpdate");
    const CED_EdgeDetectControl* c = F_CedControlPtr;
    // A missing control record is treated as an aborted search, so the cases below that read the
    // record never see a null pointer.
    u32 state = CED_SEARCH_ABORTED;
    if (c == nullptr) {
        VBS_Printf(MPC_CUSTOMER, "Forcing camera edge detect abort\n");
    } else {
        state = c->search_state;
    }
    // This test relies on CED_SEARCH_ERROR being the highest known state. The search stays marked
    // open here, so the plot's abort step can still end it.
    if (state > CED_SEARCH_ERROR) {
        VBS_Printf(MPC_CUSTOMER, "Forcing camera edge detect abort, Unknown CED state = %lu\n", static_cast<unsigned long>(state));
        MPCCORE_AbortRequest(nullptr, MPC_ERR_ABORTED, "Src\\MPCCED", __LINE__);
        return 0;
    }
    switch (state) {
        case CED_SEARCH_COMPLETE: {
            F_SearchOpen = 0;
            if (c->found == 0) {
                // Imaging at an estimated edge would misplace the image.
                VBS_Printf(MPC_CUSTOMER, "Edge detect complete but no edges found!\n");
                MPCCORE_AbortRequest(nullptr, MPC_ERR_NO_VALID_EDGE, "Src\\MPCCED", __LINE__);
                return 0;
            }
            // The carriage takes point 1 as the media edge (corrected for a
            // rotated plate); a portrait plate's point 2 is its second edge.
            MPCCAR_CamEdgeSet(c->edge_um[0]);
            if (c->found >= 2 && c->request.points >= 2) MPCCTPCAR_CamEdge2Set(c->edge_um[1]);
            if (MPC_Engine.monitor_started == 0) STA_TimerStop(201);
            // Posted after the edges are stored, so steps awaiting this event find them in place.
            MPCCORE_EventPost(EV_EDGE_FOUND, 0);
            return 0;
        }
        case CED_SEARCH_ABORTED:
            F_SearchOpen = 0;
            MPCCORE_AbortRequest(nullptr, MPC_ERR_ABORTED, "Src\\MPCCED", __LINE__);
            return 0;
        case CED_SEARCH_ERROR:
            F_SearchOpen = 0;
            // A failed search must not return 0, which the action list would take as success.
            return c->status != 0 ? c->status : MPC_ERR_ABORTED;
        default:
            // The remaining states need the carriage moved first; the search stays open, to be
            // continued or aborted.
            MPCCORE_EventPost(EV_CAMERA_JOG_REQUIRED, 0);
            return 0;
    }
}
