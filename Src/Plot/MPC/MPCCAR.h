// Carriage module of the plot controller: the carriage record, its product
// hook table and the plot's media geometry that the carriage moves use.
#pragma once
#include "Plot/MPC/MPC.h"

constexpr u16 MPC_CAR_HOOKS = 32;
constexpr u8 MPC_CAR_PLATES_MAX = 2;

// Product hook slots (a filled slot replaces the generic action).
enum MPC_CarHook : u16 { MPC_CAR_HOOK_EDGE_INIT = 1, MPC_CAR_HOOK_CAM_JOG = 2 };

struct MPC_CarRecord {
    u8 motion_active;
    u8 simulated;
    u8 new_load;
    u8 edge_searched;
    u8 edge_estimated;
    u8 running;
    u8 featureless;
    s32 edge;
    s32 away_edge;
    s32 position;
    s32 startup_distance;
    s32 mshift_adjust;
    s32 image_start;
    u32 swath_count;
    u32 retraces;
    s32 max_travel;
    u32 last_swath;
    s32 edge_mode;
    u8 series;
    u8 series_continue;
    u8 leave_spinning;
    s32 max_speed;
    s32 edge_speed;
    u16 search_count;
    s32 search_start;
    u8 stop_requested;
    s32 swath_event;
    u16* control;  // the data path's control word
    u16 plot_error;
    s32 search_min;
    s32 search_max;
    s32 search_offset;
    u8 plates;
    s32 plate_edge[MPC_CAR_PLATES_MAX];
    s32 prev_sscan[MPC_CAR_PLATES_MAX];
    s16 load_count[MPC_CAR_PLATES_MAX];
    u8 edge_valid[MPC_CAR_PLATES_MAX];
    u8 next_pending;
    s32 next_target;
    s32 next_event;
    u8 away_mode;
    s32 away_estimate;
    u8 hisr_pending;
    s32 trailing_swaths;
    s32 first_image_swath;
};
extern MPC_CarRecord MPC_Car;
extern MPC_ActionRoutine MPC_CarHooks[MPC_CAR_HOOKS];
extern u16 MPC_DataPathControl;
// Set while the carriage expects the debris module's 43010 and it must not fail a swath.
extern u8 MPC_CarDebrisErrorIgnore;

// What one plot asks of the machine (the parts of the sequence-start record
// and of the selected media that the carriage, geometry and image actions read).
struct MPC_PlotSetup {
    u8 plate;                // 1-based
    u8 media_count;
    u8 media_type;
    s32 edge_mode;
    s32 ws_edge;             // workstation's edge position (edge mode 3), -1 none
    s16 load_number;
    u8 series;
    u8 leave_spinning;
    u32 sscan_um;            // media subscan size
    u32 mscan_um;            // media mainscan length
    s32 focus_offset;        // media focus offset
    s32 focus_offset2;       // second focus position offset
    s32 image_offset;        // media image offset: the image's subscan start on the plate
    s32 series_position;     // a monitor series run: where along the series this plot lies
    s32 image_length;        // media image length (subscan)
    s32 mscan_offset;        // total mainscan offset
    u8 stepped_search;
    u8 edge_found_invalid;
    u8 use_previous_edge;
    u32 drum_rpm;
    double swath_width;      // µm per swath
    u32 swaths;
    u8 plot_mode;            // 1 imaging; 0 imaging unless no_lights
    u8 no_lights;
    s32 position_offset;     // Position Head: offset from the media edge, µm
};
extern MPC_PlotSetup MPC_Plot;

void MPCCAR_Initialize(void);
u16 MPCCAR_PlateEdgeSet(u8 plate, s32 edge);
u16 MPCCAR_PlateEdgeGet(u8 plate, s32* edge);
// The search start for the current mode, offset, estimate and range.
s32 MPCCAR_SearchStartCompute(void);

// The second edge of a portrait plate (camera or head), µm.
extern s32 MPC_CarSecondEdge;
u16 MPCCAR_MshiftAdjustSet(MSG_Message* msg, u32 argument);
// Mshift adjust for the given geometry (the action's arithmetic).
s32 MPCCAR_MshiftAdjustCompute(u8 reverse_clamp, double drum_diameter_um, s32 media_offset, s32 image_shift,
                               s32 image_um, double channels, u32 pixels_around);
u16 MPCCTPCAR_StatusLightCheck(MSG_Message* msg, u32 argument);
// The swath at which the plot-complete reminder lights up.
s32 MPCCTPCAR_ReminderSwathCompute(u32 last_swath, u32 rpm, u32 reminder_ms);
u16 MPCCTPCAR_MediaAwayEdgeCheck(MSG_Message* msg, u32 argument);
u16 MPCCTPCAR_MoveToOffset(MSG_Message* msg, u32 argument);
u16 MPCCAR_CamEdgeJogPosition(MSG_Message* msg, u32 argument);
u16 MPCCTPCAR_CamEdgeJogPosition(MSG_Message* msg, u32 argument);
// Edge found by the camera (plate's stored edge uncorrected, media edge corrected).
void MPCCAR_CamEdgeSet(s32 edge);
void MPCCTPCAR_CamEdge2Set(s32 edge);

u16 MPCCAR_DataSet(MSG_Message* msg, u32 argument);
u16 MPCCAR_EdgeInitialize(MSG_Message* msg, u32 argument);
u16 MPCCAR_EdgeSearchPosition(MSG_Message* msg, u32 argument);
u16 MPCCAR_EdgeSearchReposition(MSG_Message* msg, u32 argument);
u16 MPCCAR_EdgeDetectSearch(MSG_Message* msg, u32 argument);
u16 MPCCAR_EdgePositionGet(MSG_Message* msg, u32 argument);
u16 MPCCAR_SearchCountIncrement(MSG_Message* msg, u32 argument);
u16 MPCCAR_FocusLearnToStart(MSG_Message* msg, u32 argument);
u16 MPCCAR_FocusLearnToOffset(MSG_Message* msg, u32 argument);
u16 MPCCAR_PositionGet(MSG_Message* msg, u32 argument);
u16 MPCCAR_PlotInitialize(MSG_Message* msg, u32 argument);
u16 MPCCAR_ImageStartPosition(MSG_Message* msg, u32 argument);
u16 MPCCAR_PlotRun(MSG_Message* msg, u32 argument);
u16 MPCCAR_SwathCountIncrement(MSG_Message* msg, u32 argument);
u16 MPCCAR_RetraceCountDisplay(MSG_Message* msg, u32 argument);
u16 MPCCAR_CarriageStop(MSG_Message* msg, u32 argument);
u16 MPCCAR_CarriageInit(MSG_Message* msg, u32 argument);
u16 MPCCAR_EdgeDetectErrorGet(MSG_Message* msg, u32 argument);
u16 MPCCAR_IsCarriageReturn(MSG_Message* msg, u32 argument);
u16 MPCCAR_NextPlotPosition(MSG_Message* msg, u32 argument);
u16 MPCCAR_AwayEdgeDetectSet(MSG_Message* msg, u32 argument);
u16 MPCCTPCAR_EdgeInitialize(MSG_Message* msg, u32 argument);
u16 MPCCTPCAR_SearchCountReset(MSG_Message* msg, u32 argument);
u16 MPCCTPCAR_LastImageSwathCheck(MSG_Message* msg, u32 argument);
u16 MPCCTPCAR_ImageEndCheck(MSG_Message* msg, u32 argument);
// The swath interrupt of FPGA slot 2 and "MPCHISR ".
void MPCCAR_InterruptInitialize(void);
// Product swath hook: the data path's imaging bit for the swath.
void MPCCTPCAR_SwathImagingUpdate(u32 previous_count);
// Edge-search range of a portrait plate on the pins (portrait registration:
// the nearest drum strap).
u16 MPCCTPCAR_EdgeSearchRangeCompute(u8 home, u8 away, u8 portrait_reg, u32 sscan_um, u8 plate);
