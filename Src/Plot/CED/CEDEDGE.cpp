// The search driver: which fields to strobe, where the carriage must be,
// what each field shows and when every requested point has its edge.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Core/VBS/VBS.h"
#include "Machine/CRG/CRG.h"
#include "Plot/CED/CEDPRIV.h"

// Drives an edge search one camera field at a time. It first steps the carriage until the edge
// shows at the strip tach, then works along the plate, using edges already validated to predict
// where the next ones will appear. CEDEDGE_CamCallbackProcess takes each field, and
// CEDEDGE_NewStrobePosGetSet plans the next strobes and either programs them or asks for a
// carriage move through the core's state machine. CED_S carries the results, the plan and the
// collision count between fields, and CED_Control carries the request and the answers.
// CEDEDGE_Reset must run before a new search, or old edges would steer it.
CED_Search CED_S;
// One shared workspace, cleared before each analysis. It is saved along with its field, so the
// save has to come before the next analysis.
CED_EdgeAnalysis CED_Workspace;

namespace {

constexpr VBS_Code F_TRACE = VBS_EXPERT | CED_SUBSYSTEM_ID;
constexpr VBS_Code F_SERVICE = VBS_SERVICE | CED_SUBSYSTEM_ID;
// Usual distance between strobes, 300 mm in micrometres.
constexpr s32 F_INCREMENT = 300000;
// Lowest carriage position a search will ask for, 66 mm in micrometres.
constexpr s32 F_CARRIAGE_FLOOR = 66000;

// Yields 0 when the calibration does not allow the conversion.
s32 F_Mainscan(u32 tach) {
    u32 um = 0;
    CEDDATA_TachToMainscan(tach, &um);
    return static_cast<s32>(um);
}

// Copies what is needed from the record, because the record goes back to the camera while the
// result stays in the pool.
void F_HeaderCopy(CED_EdgeResult* r, const CAM_FieldRecord* f) {
    r->tach = f->tach;
    r->carriage_um = f->carriage_um;
    r->field_status = f->status;
    r->drum_mdeg = f->drum_mdeg;
    r->field_type = f->field_type;
}

void F_ResultPrint(const CED_EdgeResult* r, void (*print)(const char*, ...), const char* format) {
    const char* mark = r->first_point != 0 ? "First Point  " : "             ";
    // Compares with the tach-rounded actual_um, not with the position as requested, since a
    // result's mainscan is derived from a tach too.
    for (u16 i = 0; i < CED_Control.request.points && i < CED_POINTS_MAX; ++i)
        if (r->validated != 0 && r->first_point == 0 && static_cast<u32>(r->mainscan_um) == CED_Control.actual_um[i])
            mark = "Requested pt ";
    print(format, mark, r->carriage_um, r->mainscan_um, r->tach, r->edge_um, r->validated != 0 ? "" : "UnVal");
}

void F_Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VBS_PrintfValist(F_SERVICE, format, args);
    va_end(args);
}

// Analyses one field of a search; the field's result (0: go on).
u16 F_CameraFieldProcess(CAM_FieldRecord* field, CED_EdgeResult** taken) {
    CED_EdgeAnalysis& ws = CED_Workspace;
    std::memset(&ws, 0, sizeof ws);
    s32 crg = field->carriage_um;
    VBS_Printf(F_TRACE, "CEDEDGE: F_CameraFieldProcess: TachPos = %lu (%3.3y degrees) Carriage = %y mm\n",
               field->tach, field->drum_mdeg, crg);
    const s32 mainscan = F_Mainscan(field->tach);
    const bool any = CED_S.validated_count > 0;
    // Once an edge is known, a field is used only if the edge is certain to be in view. A skipped
    // field leaves taken null and returns 0, and the caller then plans again.
    if (any) {
        u8 visible = 0;
        const u16 status = CEDDATA_IsEdgeGuaranteedVisible(mainscan, crg, &visible);
        if (status != 0) return status;
        if (visible == 0) {
            VBS_Printf(F_TRACE, "Not processing field as not guaranteed visible\n");
            return 0;
        }
    } else if (field->tach != CEDDATA_StripTachGet()) {
        // Before the first edge the plan holds a single strobe, at the strip tach, so a field from
        // elsewhere does not belong to this step.
        return CED_ERR_UNEXPECTED;
    }
    // The flags follow the stage of the search: the first stage reads belts_same_edge from the
    // workspace, later stages read vertical_found.
    CEDALG_EdgeFind(&ws, field->image, field->field_type, any ? 0 : 1, 0, any ? 1 : 0);
    // Recorded even when no edge turns up, because the next carriage step is measured from here.
    CED_S.last_crg_um = crg;
    if (any) {
        if (ws.vertical_found == 0) {
            VBS_Printf(F_SERVICE, "****Vertical edge not found\n");
            // The edge was predicted to be in view, so its absence ends the search with an error
            // instead of a retry.
            return CED_ERR_NO_VERTICAL;
        }
        VBS_Printf(F_TRACE, "Camera is over plate EDGE (not at focus groove), PixelShift = %u\n",
                   static_cast<u32>(ws.vertical_column));
    } else if (ws.belts_same_edge != 0) {
        VBS_Printf(F_SERVICE, "Camera is over plate EDGE at focus groove.\n");
        CED_Control.search_state = CED_SEARCH_ON_EDGE;
    } else if (CEDALG_DrumCheck(field->image, field->field_type) != 0) {
        // With no edge in view, telling drum from plate decides which way the carriage steps next.
        VBS_Printf(F_SERVICE, "Camera is over DRUM\n");
        CED_Control.search_state = CED_SEARCH_ON_DRUM;
    } else {
        VBS_Printf(F_SERVICE, "Camera is over PLATE\n");
        CED_Control.search_state = CED_SEARCH_ON_PLATE;
    }
    CED_EdgeResult* r = nullptr;
    u16 status = CEDEDGE_ResultTake(&r);
    if (status != 0) return status;
    *taken = r;
    if (ws.vertical_found != 0) {
        // If neither branch applies, pixel_shift keeps the 0 from CEDEDGE_ResultTake, the edge
        // position becomes 0 and the result is not validated.
        r->pixel_shift = ws.vertical_column;
    } else if (!any && ws.belts_same_edge != 0) {
        // The first edge is the mean of the three belt columns: 350, 352 and 357 give 353.
        r->pixel_shift = static_cast<u16>((ws.belt_column[0] + ws.belt_column[1] + ws.belt_column[2]) / 3);
        r->first_point = 1;
    }
    s32 edge = 0;
    status = CEDDATA_EdgePositionGet(crg, r->pixel_shift, &edge);
    if (status != 0) return status;
    r->edge_um = edge;
    r->mainscan_um = mainscan;
    r->search_state = static_cast<u16>(CED_Control.search_state);
    F_HeaderCopy(r, field);
    VBS_Printf(F_TRACE, "F_UpdateValidatedResults\n");
    bool validate = false;
    if (!any) {
        // Drum and plate sightings only steer the carriage; the first validated result needs an
        // actual edge.
        validate = CED_Control.search_state == CED_SEARCH_ON_EDGE;
    } else {
        u8 visible = 0;
        status = CEDDATA_IsEdgeGuaranteedVisible(r->mainscan_um, r->carriage_um, &visible);
        if (status != 0) return status;
        validate = visible != 0;
    }
    if (validate) {
        status = CEDEDGE_ValidatedAdd(r);
        if (status != 0) return status;
        // The first point anchors the prediction and is not counted as an answer to the request.
        if (r->first_point == 0) {
            for (u16 i = 0; i < CED_Control.request.points && i < CED_POINTS_MAX; ++i) {
                // Exact comparison works because both sides come from CEDDATA_TachToMainscan. The
                // -1 test keeps a point from being counted twice in found, while two points that
                // share a position are both filled from one field.
                if (static_cast<u32>(r->mainscan_um) == CED_Control.actual_um[i] && CED_Control.edge_um[i] == -1) {
                    CED_Control.edge_um[i] = r->edge_um;
                    ++CED_Control.found;
                }
            }
        }
    }
    F_ResultPrint(r, F_Print, "%s Crg=%6.3y mm  Drum=%6.3y mm  Tach=%5lu  Edge=%6.3y mm %s\n");
    return 0;
}

}  // namespace

// The validated list points into results, so the two are cleared together.
void CEDEDGE_Reset(void) {
    CED_S.collisions = 0;
    CED_S.validated_count = 0;
    std::memset(CED_S.results, 0, sizeof CED_S.results);
    std::memset(CED_S.validated, 0, sizeof CED_S.validated);
    CED_S.plan_count = 0;
    CED_S.file_index = 1;
}

// Hands out the first free slot, zeroed, and the slot stays taken until in_use is cleared. Running
// out is an error, so unvalidated slots have to be given back between plans.
u16 CEDEDGE_ResultTake(CED_EdgeResult** out) {
    for (CED_EdgeResult& r : CED_S.results) {
        if (r.in_use == 0) {
            std::memset(&r, 0, sizeof r);
            r.in_use = 1;
            *out = &r;
            return 0;
        }
    }
    return CED_ERR_NO_RESULT;
}

// Inserts by mainscan, which the range prediction and the planning rely on when they read the
// first and last entries. The list keeps the pointer, so the slot must stay in use.
u16 CEDEDGE_ValidatedAdd(CED_EdgeResult* result) {
    VBS_Printf(F_TRACE, "F_ValidatedResultAdd\n");
    if (CED_S.validated_count >= CED_RESULTS_MAX) {
        VBS_Printf(F_SERVICE, "*** Error, too many validated results\n");
        return CED_ERR_NO_RESULT;
    }
    u16 at = CED_S.validated_count;
    // Inserting 450 mm among 0, 300 and 600 stops at index 2 and moves 600 to index 3. An equal
    // position goes after the existing one.
    for (u16 i = 0; i < CED_S.validated_count; ++i) {
        if (result->mainscan_um < CED_S.validated[i]->mainscan_um) {
            at = i;
            break;
        }
    }
    // Runs from the end down, so no entry is overwritten before it has been moved.
    for (u16 i = CED_S.validated_count; i > at; --i) CED_S.validated[i] = CED_S.validated[i - 1];
    CED_S.validated[at] = result;
    ++CED_S.validated_count;
    result->validated = 1;
    return 0;
}

u16 CEDEDGE_FieldSave(const char* name, const CED_EdgeResult* result, const CED_EdgeAnalysis* ws,
                      const CAM_FieldRecord* field) {
    s32 summary[5];
    CEDDATA_CalibSummaryGet(summary);
    CAM_RawSection sections[8];
    // At most six of the eight sections are filled. They point at live data, including the local
    // summary, so they are valid only during the save call.
    u16 n = 0;
    if (result != nullptr) sections[n++] = {CAM_SECTION_RESULT, result, sizeof(CED_EdgeResult)};
    sections[n++] = {CAM_SECTION_CALIBRATION, summary, sizeof summary};
    if (ws != nullptr) sections[n++] = {CAM_SECTION_WORKSPACE, ws, sizeof(CED_EdgeAnalysis)};
    sections[n++] = {CAM_SECTION_REQUEST, &CED_Control.request, sizeof(CED_Request)};
    if (field != nullptr) {
        sections[n++] = {CAM_SECTION_GEOMETRY, CAMUTIL_GeometryGet(), 6};
        sections[n++] = {CAM_SECTION_IMAGE, field->image, CAM_FIELD_BYTES};
    }
    const u16 status = CAMUTIL_RawFileSave(name, CED_S.file_index, sections, n);
    // The index advances even after a failed save.
    ++CED_S.file_index;
    // Running out of space is reported as success.
    return status == CAM_ERR_NO_SPACE ? 0 : status;
}

u16 CEDEDGE_CamCallbackProcess(u16 status, CAM_FieldRecord* record) {
    switch (status) {
        case CAM_ERR_CAPTURE_PENDING:
            VBS_Printf(F_TRACE, "CEDEDGE_CamCallbackProcess detected field capture pending\n");
            // The capture is still to come, so the programmed strobes are left alone.
            return 0;
        case CAM_ERR_NOT_CAPTURED:
            VBS_Printf(F_TRACE, "CEDEDGE_CamCallbackProcess detected field not captured\n");
            return CEDEDGE_NewStrobePosGetSet();
        case CAM_ERR_SPLIT:
            VBS_Printf(F_TRACE, "CEDEDGE_CamCallbackProcess detected strobe split\n");
            return CEDEDGE_NewStrobePosGetSet();
        case CAM_ERR_COLLISION:
            VBS_Printf(F_TRACE, "CEDEDGE_CamCallbackProcess detected strobe collision\n");
            // The count feeds the minimum spacing in CEDEDGE_PositionsCompute, so the new plan is
            // thinner than the one that collided.
            ++CED_S.collisions;
            return CEDEDGE_NewStrobePosGetSet();
        case 0:
            break;
        default:
            VBS_Printf(F_SERVICE, "CEDEDGE_CamCallbackProcess detected status %u\n", static_cast<u32>(status));
            // The core turns a nonzero status from an action into an ERROR event, which ends the
            // search.
            return status;
    }
    CED_EdgeResult* result = nullptr;
    // Compared after processing to tell whether this field added an edge.
    const u16 validated_before = CED_S.validated_count;
    const u16 field_status = F_CameraFieldProcess(record, &result);
    // Must come before the buffer is freed, as the image is read from the record. Failed fields
    // are saved too, under the name error.
    CEDEDGE_FieldSave(field_status == 0 ? CED_S.base_name : "error", result, &CED_Workspace, record);
    CAMapi_BufferFree(record);
    if (field_status != 0) return field_status;
    // Checked before any new planning, so the last edge found ends the search at once.
    if (CED_Control.found >= CED_Control.request.points) {
        VBS_Printf(F_SERVICE, "Edge points requested = %u, found %u\n", static_cast<u32>(CED_Control.request.points),
                   static_cast<u32>(CED_Control.found));
        VBS_Printf(F_SERVICE, "Camera edge detect is complete.  Found edge(s) at:\n");
        for (u16 i = 0; i < CED_Control.request.points && i < CED_POINTS_MAX; ++i)
            VBS_Printf(F_SERVICE, "Camera edge #%u = %y mm, actual mainscan position = %y mm\n", static_cast<u32>(i),
                       CED_Control.edge_um[i], static_cast<s32>(CED_Control.actual_um[i]));
        // The event is handled inside this call, so the state may already have left ACTIVE when it
        // returns.
        return CEDCORE_EventDispatch(CED_CMD_COMPLETE, 0);
    }
    // A new edge means the plan is working, so its strobes are kept and the next field is
    // requested. Planning again would cancel them.
    if (CED_S.validated_count > validated_before) return CAMapi_FieldGet(0);
    return CEDEDGE_NewStrobePosGetSet();
}

u16 CEDEDGE_PositionsCompute(void) {
    VBS_Printf(F_TRACE, "Validated results = %u, Requested edge points = %u\n",
               static_cast<u32>(CED_S.validated_count), static_cast<u32>(CED_Control.request.points));
    CED_S.plan_count = 0;
    if (CED_S.validated_count > 0) {
        // Starts from the validated edge farthest along the plate, and from the first request not
        // yet found; this relies on points being found in request order.
        s32 c = CED_S.validated[CED_S.validated_count - 1]->mainscan_um;
        u16 i = CED_Control.found;
        const u16 points = CED_Control.request.points;
        for (u16 n = 0; n < CED_PLAN_MAX; ++n) {
            s32 position = c + F_INCREMENT;
            bool take = false;
            // A requested point within 450 mm replaces the usual step. With the last edge at 0 and
            // one point at 700 mm, the plan is 300 and then 700, because 700 is beyond 450 but
            // within 300 + 450.
            if (i < points && i < CED_POINTS_MAX &&
                static_cast<s64>(CED_Control.actual_um[i]) < c + static_cast<s64>(F_INCREMENT) * 3 / 2) {
                position = static_cast<s32>(CED_Control.actual_um[i]);
                take = true;
            }
            // Each collision adds 300 mm to the required gap. Gaps stay under 450 mm, so two
            // collisions leave a single strobe. The first strobe is exempt, which keeps the plan
            // from being empty.
            if (CED_S.collisions > 0 && n > 0 &&
                static_cast<s64>(position) - c < static_cast<s64>(F_INCREMENT) * CED_S.collisions) {
                VBS_Printf(F_TRACE, "CEDEDGE not programming strobe due to risk of collision\n");
                break;
            }
            if (take) ++i;
            CED_S.plan[CED_S.plan_count++] = position;
            VBS_Printf(F_TRACE, "CEDEDGE Calculated new strobe at %y mm\n", position);
            // Nothing is needed past the last requested point.
            if (i >= points) break;
            c = position;
        }
    } else {
        CED_S.plan[CED_S.plan_count++] = F_Mainscan(CEDDATA_StripTachGet());
    }
    VBS_Printf(F_TRACE, "%u strobe positions calculated\n", static_cast<u32>(CED_S.plan_count));
    return 0;
}

u16 CEDEDGE_IsNewCrgPosRequired(u8* move, s32* position) {
    *move = 0;
    s32 fov = 0;
    u16 status = CEDDATA_FieldOfViewGet(&fov);
    if (status != 0) return status;
    s32 target = 0;
    if (CED_S.validated_count == 0) {
        switch (CED_Control.search_state) {
            case CED_SEARCH_ON_DRUM:
                // The step is shorter than the view, so neighbouring views overlap and an edge
                // between them is not passed over. A 6819 um view steps 5250 um up from the drum
                // or 5659 um down from the plate.
                target = CED_S.last_crg_um + fov * 77 / 100;
                VBS_Printf(F_TRACE, "F_IsNewCrgPosRequired: On drum Crg = %y mm NewCrg = %y mm.\n", CED_S.last_crg_um,
                           target);
                break;
            case CED_SEARCH_ON_PLATE:
                target = CED_S.last_crg_um - fov * 83 / 100;
                VBS_Printf(F_TRACE, "F_IsNewCrgPosRequired: On plate Crg = %y mm NewCrg = %y mm.\n",
                           CED_S.last_crg_um, target);
                break;
            default:
                VBS_Printf(F_TRACE, "F_IsNewCrgPosRequired: CED_STATE_READY so move not required\n");
                // No field has been judged yet, so the first one is taken where the carriage
                // stands.
                return 0;
        }
    } else {
        u8 visible = 0;
        // Only the first planned strobe has to be in view; later fields are tested again when they
        // arrive and skipped if the edge might be outside.
        status = CEDDATA_IsEdgeGuaranteedVisible(CED_S.plan[0], CED_S.last_crg_um, &visible);
        if (status != 0) return status;
        if (visible != 0) {
            VBS_Printf(F_TRACE, "Carriage move is not required\n");
            return 0;
        }
        s32 lo = 0, hi = 0, offset = 0;
        status = CEDDATA_EdgeRangeGet(CED_S.plan[0], &lo, &hi);
        if (status == 0) status = CEDDATA_SsOffsetGet(&offset);
        if (status != 0) return status;
        // No carriage position could hold a range wider than the view.
        if (hi - lo > fov) {
            VBS_Printf(F_SERVICE, "*** Error: at least 1 strobe position must be guaranteed visible\n");
            return CED_ERR_INTERNAL;
        }
        // Subtracting the offset puts the middle of the range at column 360. A range of 99400 to
        // 101800 with an offset of 2000 gives 100600 - 2000 = 98600.
        target = (lo + hi) / 2 - offset;
        VBS_Printf(F_TRACE, "Center of range of expected edge pos = %y, NewCrgPosUm = %y\n", (lo + hi) / 2, target);
    }
    if (target < F_CARRIAGE_FLOOR) target = F_CARRIAGE_FLOOR;
    s32 now = 0;
    // Avoids suspending the search for a move of zero length. If the position cannot be read, the
    // move is requested anyway.
    if (CRG_CarriagePositionGet(&now) == 0 && now == target) {
        VBS_Printf(F_TRACE, "Suppressing carriage move because carriage is already in position!\n");
        VBS_Printf(F_TRACE, "Carriage move is not required\n");
        return 0;
    }
    VBS_Printf(F_TRACE, "Carriage move is required, requested position is %y mm\n", target);
    // The control record is how the client learns the target when it is called on suspension.
    CED_Control.carriage_um = target;
    *position = target;
    *move = 1;
    return 0;
}

// Also entered from CONTINUE after a carriage move, so it uses the plan stored in CED_S and does
// not compute a new one.
u16 CEDEDGE_StrobesProgram(void) {
    VBS_Printf(F_TRACE, "Programming %u new strobes\n", static_cast<u32>(CED_S.plan_count));
    u32 tach[CED_PLAN_MAX] = {};
    for (u16 i = 0; i < CED_S.plan_count; ++i) {
        // All positions are converted before the camera is touched, so a failed conversion leaves
        // its strobes as they were.
        const u16 status = CEDDATA_MainscanToTach(static_cast<u32>(CED_S.plan[i]), &tach[i]);
        if (status != 0) return status;
        VBS_Printf(F_TRACE, "Programming strobe #%u at Mainscan = %3.3y mm, Tach = %lu\n", static_cast<u32>(i),
                   CED_S.plan[i], tach[i]);
    }
    CAMapi_StrobeCancel();
    if (CED_S.plan_count == 0) return CED_ERR_INTERNAL;
    return CAMapi_StrobeSet(CED_S.plan_count, tach);
}

u16 CEDEDGE_NewStrobePosGetSet(void) {
    VBS_Printf(F_TRACE, "F_NewStrobePosGetSet\n");
    // Strobes of the old plan must not fire while the new one is being worked out.
    CAMapi_StrobeCancel();
    // Returns the slots of rejected fields to the pool. Validated slots stay, because the sorted
    // list points at them.
    for (CED_EdgeResult& r : CED_S.results)
        if (r.in_use != 0 && r.validated == 0) r.in_use = 0;
    u16 status = CEDEDGE_PositionsCompute();
    u8 move = 0;
    s32 position = 0;
    if (status == 0) status = CEDEDGE_IsNewCrgPosRequired(&move, &position);
    if (status != 0) return status;
    // The JOG event suspends the search and calls the client; the strobes are programmed once it
    // sends CONTINUE.
    if (move != 0) return CEDCORE_EventDispatch(CED_CMD_JOG, 0);
    return CEDEDGE_StrobesProgram();
}

// Analyses a field that arrives outside a running search. The edge is printed and saved but not
// validated, so a suspended search keeps its list and plan.
u16 CEDEDGE_ManualFrame(CAM_FieldRecord* record) {
    VBS_Printf(F_SERVICE, "Manual frame process: TachPos = %lu (%3.3y mm) Carriage = %y mm\n", record->tach,
               F_Mainscan(record->tach), record->carriage_um);
    std::memset(&CED_Workspace, 0, sizeof CED_Workspace);
    CEDALG_EdgeFind(&CED_Workspace, record->image, record->field_type, 0, 0, 1);
    CED_EdgeResult* r = nullptr;
    u16 status = CEDEDGE_ResultTake(&r);
    if (status == 0) {
        r->pixel_shift = CED_Workspace.vertical_column;
        s32 edge = 0;
        CEDDATA_EdgePositionGet(record->carriage_um, r->pixel_shift, &edge);
        r->edge_um = edge;
        r->mainscan_um = F_Mainscan(record->tach);
        r->search_state = static_cast<u16>(CED_Control.search_state);
        F_HeaderCopy(r, record);
        F_ResultPrint(r, F_Print, "%s Crg=%6.3y mm  Drum=%6.3y mm  Tach=%5lu  Edge=%6.3y mm %s\n");
        char name[32];
        // A field at 90000 mdeg and carriage 100000 is saved as d90000c100000.
        std::snprintf(name, sizeof name, "d%luc%li", static_cast<unsigned long>(static_cast<u32>(record->drum_mdeg)),
                      static_cast<long>(record->carriage_um));
        CEDEDGE_FieldSave(name, r, &CED_Workspace, record);
        // Gives the slot back at once, since manual frames may come in any number and the pool is
        // limited.
        r->in_use = 0;
    }
    // Reached with or without a free slot, so the camera gets its buffer back either way.
    CAMapi_BufferFree(record);
    return status;
}

void CEDEDGE_ResultsPrint(void (*print)(const char*, ...)) {
    print("All results:\n");
    // Prints in pool order, then the validated ones again in mainscan order.
    for (const CED_EdgeResult& r : CED_S.results)
        if (r.in_use != 0) F_ResultPrint(&r, print, "%s Crg=%6y mm Drum=%6y mm Tach=%4lu Edge=%6y mm %s\n");
    for (u16 i = 0; i < CED_S.validated_count; ++i)
        F_ResultPrint(CED_S.validated[i], print, "%s Crg=%6y mm Drum=%6y mm Tach=%4lu Edge=%6y mm %s\n");
}

void CEDEDGE_PlanPrint(void (*print)(const char*, ...)) {
    print("CEDedge: Strobe positions calculated = %u, typical mainscan increment = %y\n",
          static_cast<u32>(CED_S.plan_count), F_INCREMENT);
    // Shows the latest plan, which stays in place until the next planning or reset.
    for (u16 i = 0; i < CED_S.plan_count; ++i)
        print("  Strobe #%u: Mainscan = %3.3y mm\n", static_cast<u32>(i), CED_S.plan[i]);
    print("CEDedge: Strobe Collision Detected = %u\n", static_cast<u32>(CED_S.collisions));
}
