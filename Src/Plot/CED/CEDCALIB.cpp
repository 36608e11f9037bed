// The guided calibration: the subscan scale and offset by walking the plate
// edge across the field of view, the mainscan offset of the edge-detect
// strip by centring its horizontal edge. Results are shown, never stored:
// the operator averages them over several plates.
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "Core/VBS/VBS.h"
#include "Plot/CED/CEDPRIV.h"

namespace {

constexpr VBS_Code F_SERVICE = VBS_SERVICE | CED_SUBSYSTEM_ID;
constexpr s32 F_CARRIAGE_FLOOR = 66000;
constexpr u16 F_MS_TARGET = 380;

// Gives the service output the variadic signature that CEDCALIB_IntermediatePrint expects.
void F_Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VBS_PrintfValist(F_SERVICE, format, args);
    va_end(args);
}

// Subscan step: *done when the fit is made.
u16 F_StepSubscan(CAM_FieldRecord* field, bool* done) {
    VBS_Printf(F_SERVICE, "F_CalibStepSubscan\n");
    CED_Data& d = CED_D;
    // Two run-in fields, steps -1 and 0, bring the edge to columns 60 and 80. Steps 1 to 30 are
    // then recorded with targets 80 to 660.
    if (d.ss_first != 0) {
        d.ss_step = -1;
        d.ss_first = 0;
    }
    CED_EdgeAnalysis& ws = CED_Workspace;
    std::memset(&ws, 0, sizeof ws);
    CEDALG_EdgeFind(&ws, field->image, field->field_type, 0, 0, 1);
    if (ws.vertical_found == 0) {
        VBS_Printf(F_SERVICE, "*** Failed to find vertical edge during subscan calibration\n");
        return CED_ERR_NO_VERTICAL;
    }
    const u16 p = ws.vertical_column;
    const s32 c = field->carriage_um;
    const s32 n = d.ss_step;
    if (n > 0 && n <= 30) {
        d.ss_crg[n - 1] = c;
        d.ss_col[n - 1] = p;
        VBS_Printf(F_SERVICE, "Pixel shift = %u, target = %u, carriage = %y mm\n", static_cast<u32>(p),
                   static_cast<u32>(20 * n + 60), c);
    }
    // Advanced before the move is requested, so the next field counts as the next step. The error
    // return above leaves the step as it was.
    d.ss_step = n + 1;
    if (n >= 30) {
        // Least-squares line of carriage position over edge column; its slope is the carriage
        // travel in µm per pixel. Equal columns make the denominator zero and give slope 0.
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (u32 i = 0; i < 30; ++i) {
            VBS_Printf(F_SERVICE, "Calib point #%u:   Carriage = %y,  Pixel Shift = %u\n", i + 1, d.ss_crg[i],
                       static_cast<u32>(d.ss_col[i]));
            const double x = d.ss_col[i], y = d.ss_crg[i];
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
        const double den = 30 * sxx - sx * sx;
        const double slope = den != 0 ? (30 * sxy - sx * sy) / den : 0;
        const double intercept = (sy - slope * sx) / 30;
        // Kept in thousandths of a µm per pixel without sign: a slope of -12.5 gives 12500.
        d.i_scale = static_cast<s32>(std::fabs(slope * 1000));
        d.i_thickness = d.thickness;
        VBS_Printf(F_SERVICE, "Intermediate scale is %y um per pixel\n", d.i_scale);
        VBS_Printf(F_SERVICE, "Intermediate thickness is %lu um\n", d.i_thickness);
        if (d.focus_edge_um != 0) {
            // 360 * slope + intercept is the carriage position that would put the edge at column
            // 360. Without a focus edge the offset stays as CEDCALIB_Start left it.
            d.i_ss_offset = static_cast<s32>(d.focus_edge_um - (360 * slope + intercept));
            VBS_Printf(F_SERVICE, "Intermediate subscan offset (from the center of the field of view) is %y mm\n",
                       d.i_ss_offset);
        }
        *done = true;
        return 0;
    }
    // After step 5 with the edge at 160 the next target is 180, so a shift of -20 pixels is
    // converted and added to the present carriage position.
    const s32 target = 20 * (n + 1) + 60;
    s32 um = 0;
    const u16 status = CEDDATA_PixelsToSubscan(static_cast<s32>(p) - target, &um);
    if (status != 0) return status;
    *done = false;
    return CEDCALIB_CarriageRequest(c + um);
}

u16 F_StepMainscan(CAM_FieldRecord* field, bool* done) {
    VBS_Printf(F_SERVICE, "F_CalibStepMainscan\n");
    CED_Data& d = CED_D;
    *done = false;
    // The first call measures nothing: it only sends the carriage to the calibration position. A
    // previous delta of 0 marks that there is no earlier measurement to compare with.
    if (d.ms_first != 0) {
        d.ms_first = 0;
        d.ms_prev_tach = d.calib_tach;
        d.ms_prev_line = 0;
        d.ms_prev_delta = 0;
        return CEDCALIB_CarriageRequest(d.calib_crg_um != 0 ? d.calib_crg_um : 100000);
    }
    CED_EdgeAnalysis& ws = CED_Workspace;
    std::memset(&ws, 0, sizeof ws);
    CEDALG_EdgeFind(&ws, field->image, field->field_type, 0, 1, 0);
    if (ws.horizontal_found == 0) {
        VBS_Printf(F_SERVICE, "Failed to find horizontal edge during calibration\n");
        return CED_ERR_NO_HORIZONTAL;
    }
    const s32 line = ws.horizontal_line;
    const s32 delta = line - F_MS_TARGET;
    VBS_Printf(F_SERVICE, "Horizontal edge = %u pixels, target = %u pixels, delta = %i\n", static_cast<u32>(line),
               static_cast<u32>(F_MS_TARGET), delta);
    if (delta == 0) {
        d.i_ms_offset_mdeg = field->drum_mdeg;
        VBS_Printf(F_SERVICE, "Intermediate msoffset is %y degrees\n", d.i_ms_offset_mdeg);
        *done = true;
        return 0;
    }
    // The edge no longer moves toward lower deltas, so the previous position is taken: 12 followed
    // by 12 or 15 ends here. The comparison is signed, so 5 followed by -2 carries on.
    if (d.ms_prev_delta != 0 && delta >= d.ms_prev_delta) {
        VBS_Printf(F_SERVICE, "Using previous horizontal edge = %u pixels at tach = %lu (%3.3y degrees)\n",
                   static_cast<u32>(d.ms_prev_line), d.ms_prev_tach, CAMUTIL_TachToMdeg(d.ms_prev_tach));
        d.i_ms_offset_mdeg = CAMUTIL_TachToMdeg(d.ms_prev_tach);
        VBS_Printf(F_SERVICE, "Intermediate msoffset is %y degrees\n", d.i_ms_offset_mdeg);
        *done = true;
        return 0;
    }
    s32 um = 0;
    const u16 status = CEDDATA_PixelsToMainscan(delta, &um);
    if (status != 0) return status;
    d.ms_prev_tach = field->tach;
    d.ms_prev_line = static_cast<u16>(line);
    d.ms_prev_delta = delta;
    // Remembered as well as strobed, so that CEDCALIB_Continue and a failed capture can repeat the
    // same position. No carriage move is needed, only the next field.
    d.calib_tach = CEDDATA_TachAdvance(field->tach, um);
    CEDCALIB_StrobeSet(d.calib_tach);
    return 0;
}

}  // namespace

// Cancels first, so that an earlier strobe position does not remain beside the new one.
void CEDCALIB_StrobeSet(u32 tach) {
    CAMapi_StrobeCancel();
    CAMapi_StrobeSet(1, &tach);
}

// Stores the position in the control record before the JOG event, because the client reads it from
// there. The next strobe is set by CEDCALIB_Continue, after the move.
u16 CEDCALIB_CarriageRequest(s32 um) {
    if (um < F_CARRIAGE_FLOOR) um = F_CARRIAGE_FLOOR;
    CED_Control.carriage_um = um;
    VBS_Printf(F_SERVICE, "Calibration must continue: required next carriage position = %y mm\n", um);
    return CEDCORE_EventDispatch(CED_CMD_JOG, 0);
}

u16 CEDCALIB_Start(void) {
    CED_Data& d = CED_D;
    // Only the results of the parts about to be measured are cleared; the others keep their last
    // values.
    if (d.ms_pending != 0) {
        d.ms_first = 1;
        d.i_ms_offset_mdeg = 0;
    }
    if (d.ss_pending != 0) {
        d.ss_first = 1;
        d.i_thickness = 0;
        d.i_scale = 0;
        d.i_ss_offset = 0;
    }
    u32 tach = 0;
    const u16 status = CEDDATA_MainscanToTach(CED_Control.actual_um[0], &tach);
    if (status != 0) return status;
    d.calib_tach = tach;
    CEDCALIB_StrobeSet(tach);
    return 0;
}

u16 CEDCALIB_Continue(void) {
    CEDCALIB_StrobeSet(CED_D.calib_tach);
    return 0;
}

// Handles one captured field: subscan first, then mainscan, until neither is pending. A failed
// capture strobes the same position again, except while a capture is still pending.
u16 CEDCALIB_Frame(u16 status, CAM_FieldRecord* field) {
    if (status != 0) {
        if (status == CAM_ERR_CAPTURE_PENDING) return 0;
        CEDCALIB_StrobeSet(CED_D.calib_tach);
        return 0;
    }
    CED_Data& d = CED_D;
    std::memset(&CED_Workspace, 0, sizeof CED_Workspace);
    VBS_Printf(F_SERVICE, "CalibFrame: TachPos = %lu (%3.3y degrees) Carriage = %y mm\n", field->tach,
               field->drum_mdeg, field->carriage_um);
    u16 result = 0;
    bool handled = false;
    // Before the walk begins, the edge must appear at matching columns in all three belts.
    // F_StepSubscan clears ss_first, so this check is not repeated for later fields.
    if (d.ss_first != 0) {
        CEDALG_EdgeFind(&CED_Workspace, field->image, field->field_type, 1, 0, 0);
        if (CED_Workspace.belts_same_edge == 0) {
            VBS_Printf(F_SERVICE, "*** Did not find vertical edge in frame during calibration\n");
            result = CED_ERR_NO_VERTICAL;
        }
    }
    // handled means that more fields are needed. When the subscan part finishes it stays false, so
    // the mainscan part starts with this same field.
    if (result == 0 && d.ss_pending != 0) {
        bool done = false;
        result = F_StepSubscan(field, &done);
        if (result == 0 && done) {
            d.ss_pending = 0;
            // Cleared so that a later calibration does not reuse this plate's focus edge.
            d.focus_edge_um = 0;
        } else if (result == 0) {
            handled = true;
        }
    }
    if (result == 0 && !handled && d.ms_pending != 0) {
        bool done = false;
        result = F_StepMainscan(field, &done);
        if (result == 0 && done)
            d.ms_pending = 0;
        else if (result == 0)
            handled = true;
    }
    if (result == 0 && !handled) {
        VBS_Printf(F_SERVICE, "Calibration is complete\n");
        CEDCALIB_IntermediatePrint(F_Print);
    }
    // Saves failed fields too. The field must be saved before its buffer is freed and not touched
    // afterwards; COMPLETE is dispatched only once the buffer is back.
    CEDEDGE_FieldSave("calib", nullptr, &CED_Workspace, field);
    CAMapi_BufferFree(field);
    if (result == 0 && !handled) return CEDCORE_EventDispatch(CED_CMD_COMPLETE, 0);
    return result;
}

void CEDCALIB_IntermediatePrint(void (*print)(const char*, ...)) {
    print("Last edgecam calib\n");
    print("MsOffset                   :      %y degrees\n", CED_D.i_ms_offset_mdeg);
    print("CalibMediaThick            :      %-3u   um\n", CED_D.i_thickness);
    print("Scale    (***See Notes***) :      %y um per pixel\n", CED_D.i_scale);
    print("SsOffset (***See Notes***) :      %y mm\n", CED_D.i_ss_offset);
}
