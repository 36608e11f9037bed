// The edge detection's service commands: the API test, manual frames,
// status, timings, and the "edgecam" calibration commands.
#include <cstdarg>

#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Plot/CED/CEDPRIV.h"

namespace {

// Lets a service engineer drive and inspect the edge detection from the monitor. The "ced api"
// commands send real requests to the edge task, whose answer comes back later through a test
// callback that prints the request and the status. The "edgecam calib" commands do no measuring
// themselves: they leave start values and pending flags in CED_D for the next edge detect to act
// on. Commands that could disturb a search under way ask first whether they are refused. Printers
// take a print function as argument, so they do not depend on a command context.
constexpr u8 D = MOP_ACCESS_DEVELOPER;
constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 O = MOP_LEVEL_OPTIONAL;


// Gives the printers a plain function they can call. It writes to the monitor without a command
// context, which F_TestCallback does not have when it runs.
void F_Mon(const char* format, ...) {
    va_list args;
    va_start(args, format);
    MON_PrintfValist(format, args);
    va_end(args);
}

}  // namespace

// Prints the request from the shared control record as it stands now, whoever wrote it last.
void CEDMOP_RequestPrint(void (*print)(const char*, ...)) {
    const CED_Request& r = CED_Control.request;
    print("Camera edge detect input parameters:\n");
    print("====================================\n");
    print("  %u %s edge location(s) requested\n", static_cast<u32>(r.points), r.side == 0 ? "home" : "away");
    // The count is taken from the request as it is, so the second limit keeps the loop inside the
    // array.
    for (u16 i = 0; i < r.points && i < CED_POINTS_MAX; ++i)
        print("  #%u at mainscan location %y mm\n", static_cast<u32>(i), static_cast<s32>(r.mainscan_um[i]));
    print("  Media mainscan = %y mm, subscan = %y mm, thick = %u um\n", static_cast<s32>(r.media_mainscan_um),
          static_cast<s32>(r.media_subscan_um), static_cast<u32>(r.thickness_um));
    print("  Surface velocity = %lu mm/sec,  Pin rotation = %i urad\n", r.surface_velocity,
          static_cast<s32>(r.pin_rotation_urad));
    print("  Job ID = %u, Plate ID = %u\n", static_cast<u32>(r.job_id), static_cast<u32>(r.plate_id));
}

namespace {

void F_StatusPrint(void (*print)(const char*, ...)) {
    const CED_EdgeDetectControl& c = CED_Control;
    print("Camera edge detect status:\n");
    print("  Status:                     %u\n", static_cast<u32>(c.status));
    print("  State:                      %s\n", CEDCORE_SearchStateName(c.search_state));
    print("  Requested carriage pos:     %y mm\n", c.carriage_um);
    print("  Requested points:           %u\n", static_cast<u32>(c.request.points));
    print("  Points found:               %u\n", static_cast<u32>(c.found));
    // Runs over the points requested, not those found, so a point without an edge is listed too,
    // with whatever its entry holds.
    for (u16 i = 0; i < c.request.points && i < CED_POINTS_MAX; ++i)
        print("  Camera edge #%u = %y mm, actual mainscan position = %y mm\n", static_cast<u32>(i), c.edge_um[i],
              static_cast<s32>(c.actual_um[i]));
}

// Receives the answers to all the "ced api" requests. It also serves as the identity of this
// client: F_Refused passes it to the edge task's check to tell a test search from someone else's.
// The message is released here, after the last print, so nothing may use it afterwards.
void F_TestCallback(MSG_Message* message, UNSIGNED user) {
    MON_Printf("Test API callback. UserArg = %lu\n", static_cast<u32>(user));
    CEDMOP_RequestPrint(F_Mon);
    F_StatusPrint(F_Mon);
    MSG_Release(message);
}

// A request into another client's search (a plot's) is refused before it
// touches the control record: 'ced api start' writes its test request there.
// Lines typed faster than the edge task takes their requests are refused
// once its queue is down to the room kept for the camera's fields and a
// plot's requests: waiting for room on the monitor task left the monitor
// silent behind the edge task.
u16 F_Refused(MON_CmdContext c, MSG_CmdCode code) {
    // Ownership is checked before queue room, so a foreign search is reported as such even when
    // the queue is also short of room.
    const u16 refused = CEDCORE_Refused(code, F_TestCallback);
    if (refused != 0) {
        MON_CmdPrintf(c, 0, "Camera edge detect is in use by another client's search\n");
        return refused;
    }
    // Half of the 100 the queue is created with in CED_Initialize. A change to one number should
    // be weighed against the other.
    constexpr u32 kLineReserve = 50;
    return MON_CmdQueueRefusal(c, static_cast<u32>(MSG_QueueRoomGet(&CED_Queue)), kLineReserve, "camera edge detect");
}

// Common path of prepare, cont and abort: check for refusal, then send. The code is used for the
// check and the function for the sending, so both must name the same request. The status returned
// covers the sending only; the outcome arrives in F_TestCallback.
int F_Api(MON_CmdContext c, const char* text, MSG_CmdCode code, u16 (*request)(UNSIGNED, CED_Callback)) {
    MON_CmdBegin(c, text, 30, 0);
    const u16 refused = F_Refused(c, code);
    if (refused != 0) return MON_CmdEnd(c, refused);
    return MON_CmdEnd(c, request(1, F_TestCallback));
}

// Fits CEDapi_Reset, which takes a third argument, to the two-argument form that F_Api calls. The
// pointer is static so that its address stays valid after this function has returned and the
// request is still waiting.
u16 F_Prepare(UNSIGNED user, CED_Callback callback) {
    static CED_EdgeDetectControl* control = nullptr;
    return CEDapi_Reset(user, callback, &control);
}

int F_ApiPrepare(MON_CmdContext c) { return F_Api(c, "ced api prepare", CED_CMD_PREPARE, F_Prepare); }
int F_ApiStart(MON_CmdContext c) {
    MON_CmdBegin(c, "ced api start", 30, 0);
    const u16 refused = F_Refused(c, CED_CMD_START);
    if (refused != 0) return MON_CmdEnd(c, refused);
    // This writes the live control record, not a copy, so it must stay after the refusal check.
    // Fields not set here, such as the side, the job and the plate, keep what the last request
    // left in them. The lengths are in micrometres: 11 shows as 0.011 mm and 1720000 as 1720 mm.
    CED_Request& r = CED_Control.request;
    r.points = 2;
    r.mainscan_um[0] = 11;
    r.mainscan_um[1] = 22;
    r.media_mainscan_um = 1720000;
    r.thickness_um = 333;
    r.surface_velocity = 2000;
    r.pin_rotation_urad = -505;
    return MON_CmdEnd(c, CEDapi_Start(1, F_TestCallback));
}
int F_ApiCont(MON_CmdContext c) { return F_Api(c, "ced api cont", CED_CMD_CONTINUE, CEDapi_Continue); }
int F_ApiAbort(MON_CmdContext c) { return F_Api(c, "ced api abort", CED_CMD_ABORT, CEDapi_Abort); }

int F_Manual(MON_CmdContext c) {
    MON_CmdBegin(c, "ced manual", 30, 0);
    // Its fields would reach the search as fields it did not strobe.
    if (const u16 held = CAM_SearchHeldRefusal(c); held != 0) return MON_CmdEnd(c, held);
    // From here on the camera's fields are delivered to the edge task's own callback, the reason
    // for the check above.
    const u16 status = CAMapi_Activate(CEDCORE_CamCallback);
    if (status == 0) MON_CmdPrintf(c, 0, "Manual mode: ready to analyze strobe fields\n");
    return MON_CmdEnd(c, status);
}

// Converts a tach position to mainscan and back again, so that the two tach values can be compared
// to judge the calibration. Without an argument it starts from 0. If either conversion fails,
// nothing is printed and the command ends with that status.
int F_T2m2t(MON_CmdContext c) {
    MON_CmdBegin(c, "ced t2m2t", 30, 0);
    u32 tach = 0;
    if (MOP_ArgPresent("n_tach")) MOP_ArgIntegerGet("n_tach", &tach);
    u32 mainscan = 0, back = 0;
    u16 status = CEDDATA_TachToMainscan(tach, &mainscan);
    if (status == 0) status = CEDDATA_MainscanToTach(mainscan, &back);
    if (status == 0)
        MON_CmdPrintf(c, 0, "Tach1 = %lu (%y degrees / %y mm).  Tach2 = %lu\n", tach, CAMUTIL_TachToMdeg(tach),
                      static_cast<s32>(mainscan), back);
    return MON_CmdEnd(c, status);
}

int F_Time(MON_CmdContext c) {
    MON_CmdBegin(c, "ced time", 30, 0);
    const u16 count = CEDALG_TimingCount();
    const char* label = nullptr;
    u32 first = 0, previous = 0, now = 0;
    CEDALG_TimingGet(0, &label, &first);
    previous = first;
    for (u16 i = 1; i < count; ++i) {
        CEDALG_TimingGet(i, &label, &now);
        MON_CmdPrintf(c, 0, "  %y ms for %s\n", static_cast<s32>(now - previous), label);
        previous = now;
    }
    // With no stamp after the first, previous still equals first and the total is 0. The unsigned
    // differences also stay right if the counter wraps once between two stamps.
    MON_CmdPrintf(c, 0, "  %y ms TOTAL TIME\n", static_cast<s32>(previous - first));
    return MON_CmdEnd(c, 0);
}

// Goes from the request to the result: what was asked, how far the search got, the state of the
// core, then the plan and the results of the edge code.
int F_Status(MON_CmdContext c) {
    MON_CmdBegin(c, "ced status", 30, 0);
    CEDMOP_RequestPrint(F_Mon);
    F_StatusPrint(F_Mon);
    MON_CmdPrintf(c, 0, "CED core state is %s\n", CEDCORE_StateName(CEDCORE_StateGet()));
    CEDEDGE_PlanPrint(F_Mon);
    CEDEDGE_ResultsPrint(F_Mon);
    return MON_CmdEnd(c, 0);
}

void F_Derived(void (*print)(const char*, ...)) {
    print(" \n");
    print("Derived parameters (for media thickness = %u um)\n", CED_D.thickness);
    print("------------------------------------------------\n");
    // Starting from 0 means that a value its getter leaves unset prints as 0, not as stack
    // contents.
    s32 fov = 0, off = 0, ss = 0, ms = 0;
    CEDDATA_FieldOfViewGet(&fov);
    CEDDATA_SsOffsetGet(&off);
    CEDDATA_SsScaleGet(&ss);
    CEDDATA_MsScaleGet(&ms);
    print("Field Of View          : %y  mm\n", fov);
    print("SS Offset              : %y mm\n", off);
    print("SS Scale               : %y microns per pixel\n", ss);
    print("MS Scale               : %y microns per pixel\n", ms);
    print("Edge detect strip      : %lu tach ticks\n", CEDDATA_StripTachGet());
}

// Stored settings come first, then the values derived from them for the current thickness, so the
// two can be compared on one screen.
int F_Edgecam(MON_CmdContext c) {
    MON_CmdBegin(c, "edgecam", 30, 0);
    CEDMOP_SettingsPrint(F_Mon);
    F_Derived(F_Mon);
    return MON_CmdEnd(c, 0);
}

// Prints the raw results of a calibration for the operator to average. Nothing is stored: the
// averages have to be entered into the edgecam parameters by hand.
int F_Calib(MON_CmdContext c) {
    MON_CmdBegin(c, "edgecam calib", 30, 0);
    CEDCALIB_IntermediatePrint(F_Mon);
    MON_CmdPrintf(c, 0, "1.  Variation in the calculated Scale in the last 2 decimal places is expected.\n");
    MON_CmdPrintf(c, 0, "2.  For the most accurate results average the Scale for 8 different plates.\n");
    MON_CmdPrintf(c, 0, "3.  The SsOffset MUST be averaged by repeating the calibration for 8 different\n");
    MON_CmdPrintf(c, 0, "    plates, for each of the plate thicknesses calibrated.\n");
    MON_CmdPrintf(c, 0, "4.  Enter the averaged results into the set edgecam NVS parameters.\n");
    F_Derived(F_Mon);
    return MON_CmdEnd(c, 0);
}

// A search under way reads the pending calibration when it ends: changed
// under it, it would calibrate from a search that was not set up for it.
bool F_CalibHeld(MON_CmdContext c) {
    // On refusal the command is already ended here, so callers return 0 at once and must not end
    // it a second time.
    const u16 held = CAM_SearchHeldRefusal(c);
    if (held != 0) MON_CmdEnd(c, held);
    return held != 0;
}

int F_CalibMs(MON_CmdContext c) {
    MON_CmdBegin(c, "edgecam calib ms", 30, 0);
    if (F_CalibHeld(c)) return 0;
    // Defaults for words left out: the stored mainscan offset as the angle to start from, and a
    // carriage position of 100 mm, the same value CED_Initialize sets.
    s32 mdeg = CED_P.ms_offset_mdeg, crg = 100000;
    if (MOP_ArgPresent("n_degrees")) MOP_ArgIntegerGet("n_degrees", &mdeg);
    if (MOP_ArgPresent("n_crg")) MOP_ArgIntegerGet("n_crg", &crg);
    CED_D.ms_start_mdeg = mdeg;
    CED_D.calib_crg_um = crg;
    // Raised only after the start angle and carriage position are in place, so whoever sees the
    // flag finds the values that belong to it.
    CED_D.ms_pending = 1;
    MON_CmdPrintf(c, 0, "Mainscan calibration will take place during next camera edge detect.\n");
    MON_CmdPrintf(c, 0, "Searching for the horizontal edge of the edge detect strip.\n");
    MON_CmdPrintf(c, 0, "Starting search at Drum Position %y degrees (TachPos = %lu).\n", mdeg,
                  CAMUTIL_MdegToTach(mdeg));
    MON_CmdPrintf(c, 0, "Using carriage position %y mm.\n", crg);
    MON_CmdPrintf(c, 0, "Use the 'edge test' monitor command to trigger a camera edge detect.\n");
    return MON_CmdEnd(c, 0);
}

int F_CalibSs(MON_CmdContext c) {
    MON_CmdBegin(c, "edgecam calib ss", 30, 0);
    if (F_CalibHeld(c)) return 0;
    CED_D.ss_pending = 1;
    MON_CmdPrintf(c, 0, "Subscan calibration is pending.\n");
    if (MOP_ArgPresent("n_edge")) {
        s32 um = 0;
        MOP_ArgIntegerGet("n_edge", &um);
        CED_D.focus_edge_um = um;
        MON_CmdPrintf(c, 0, "Determining Scale and SsOffset using focus laser edge position = %y mm.\n", um);
    } else {
        // Clears an edge position left by an earlier command, which would otherwise be used again.
        // Zero here stands for no focus laser edge.
        CED_D.focus_edge_um = 0;
        MON_CmdPrintf(c, 0, "Determining Scale only, not determining SsOffset.\n");
    }
    return MON_CmdEnd(c, 0);
}

// Only reads, so unlike the other pending-calibration commands it may also run during a search.
int F_CalibStatus(MON_CmdContext c) {
    MON_CmdBegin(c, "edgecam calib status", 30, 0);
    MON_CmdPrintf(c, 0, "Mainscan calibration will%s take place during next camera edge detect.\n",
                  CED_D.ms_pending != 0 ? "" : " not");
    if (CED_D.ms_pending != 0) {
        // Converted afresh from the stored angle, in the way "edgecam calib ms" does it, so both
        // commands show the same tach position.
        const u32 tach = CAMUTIL_MdegToTach(CED_D.ms_start_mdeg);
        MON_CmdPrintf(c, 0, "Starting mainscan calibration at TachPos = %lu (%y degrees).\n", tach,
                      CED_D.ms_start_mdeg);
    }
    if (CED_D.ss_pending != 0)
        MON_CmdPrintf(c, 0, "Subscan calibration is pending.  Using focus laser edge position = %y mm.\n",
                      CED_D.focus_edge_um);
    else
        MON_CmdPrintf(c, 0, "Subscan calibration will not take place during next camera edge detect.\n");
    return MON_CmdEnd(c, 0);
}

int F_CalibCancel(MON_CmdContext c) {
    MON_CmdBegin(c, "edgecam calib cancel", 30, 0);
    // The check comes first because a search under way may still need the flags cleared below.
    if (F_CalibHeld(c)) return 0;
    CED_D.ss_pending = 0;
    CED_D.ms_pending = 0;
    // The start angle and carriage position can stay: they count only while ms_pending is set, and
    // "edgecam calib ms" writes both again before raising it.
    CED_D.focus_edge_um = 0;
    MON_CmdPrintf(c, 0, "Pending calibration cancelled.\n");
    return MON_CmdEnd(c, 0);
}

// The level builds the command tree: a record belongs to the nearest one above it with a lower
// level, so the order matters and the two "status" words do not clash. A word without a handler
// does nothing by itself. F_CalibMs is repeated along its branch because the line may end after
// "ms" or go on with values. The "n_" names must match the strings the handlers pass to
// MOP_ArgPresent and MOP_ArgIntegerGet.
const MOP_CmdRecord F_Cmds[] = {
    {"ced", nullptr, nullptr, "Camera edge detect commands", 1, D},
    {"api", nullptr, nullptr, "Test the CEDapi() functions", 2, D},
    {"prepare", F_ApiPrepare, nullptr, "CEDapi_Reset", 3, D},
    {"start", F_ApiStart, nullptr, "CEDapi_Start", 3, D},
    {"cont", F_ApiCont, nullptr, "CEDapi_Continue", 3, D},
    {"abort", F_ApiAbort, nullptr, "CEDapi_Abort", 3, D},
    {"manual", F_Manual, nullptr, "Manual position and strobe", 2, D},
    {"t2m2t", nullptr, nullptr, "Show the current calibration", 2, D},
    {"tachpos", nullptr, nullptr, "tach position", 3, D},
    {"n_tach", F_T2m2t, &MOP_ArgTypeUnsigned, "tach position", 4, D},
    {"time", F_Time, nullptr, "Show algorithm execution time", 2, D},
    {"status", F_Status, nullptr, "Show camera firmware status", 2, D},
    {"edgecam", F_Edgecam, nullptr, "Show edge detect camera status", 1, F},
    {"calib", F_Calib, nullptr, "Show the calibration results", 2, F},
    {"ms", F_CalibMs, nullptr, "Trigger a mainscan calibration during the next edge detect", 3, F},
    {"degrees", F_CalibMs, nullptr, "Optional starting point to look for the edge detect strip", 4 | O, F},
    {"n_degrees", F_CalibMs, &MOP_ArgTypePseudoFloat, "Optional starting point to look for the edge detect strip",
     5, F},
    {"crg", F_CalibMs, nullptr, "Optional carriage position in mm", 6 | O, F},
    {"n_crg", F_CalibMs, &MOP_ArgTypePseudoFloat, "Optional carriage position in mm", 7, F},
    {"ss", F_CalibSs, nullptr, "Trigger a subscan calibration during the next edge detect", 3, F},
    {"edge_pos", F_CalibSs, nullptr, "Plate edge position found by the focus laser [mm]", 4 | O, F},
    {"n_edge", F_CalibSs, &MOP_ArgTypePseudoFloat, "Plate edge position found by the focus laser [mm]", 5, F},
    {"status", F_CalibStatus, nullptr, "Show the status of a pending calibration", 3, F},
    {"cancel", F_CalibCancel, nullptr, "Cancel pending calibration", 3, F},
};

}  // namespace

// Shows the stored parameters, not the derived ones. Columns 1 and 2 are the two calibrated
// thicknesses: the scale and offset at an index belong to the thickness at the same index.
void CEDMOP_SettingsPrint(void (*print)(const char*, ...)) {
    const CED_Params& p = CED_P;
    print("edgecam NVS parameters     1               2 \n");
    print("-----------------------------------------------------\n");
    print("Enable              :    %s\n", p.enable != 0 ? "TRUE" : "FALSE");
    print("StrobeDuration      :    %-3lu                   us\n", p.strobe_duration);
    print("StrobeIntensity     :    %-2lu                    counts\n", p.strobe_intensity);
    print("MsOffset            :    %y                degrees\n", p.ms_offset_mdeg);
    print("CalibMediaThick     :    %-3u            %-3u    um\n", static_cast<u32>(p.calib_thick[0]),
          static_cast<u32>(p.calib_thick[1]));
    print("Scale               :    %y         %y um per pixel\n", p.scale[0], p.scale[1]);
    print("SsOffset            :    %y         %y mm\n", p.ss_offset[0], p.ss_offset[1]);
}

void CEDMOP_Register(void) {
    MOP_CMD_TABLE_REGISTER(F_Cmds);
}
