// Public interface of the camera edge detection (CED, subsystem 142).
//
// Finds the subscan position of a plate's edge at one or two mainscan
// positions by strobing the drum under the camera (CAM) and analysing the
// fields. A client prepares a search (PREPARE hands it the address of the one
// control record), fills the request, starts it and is called back in the
// edge-detection task ("CEDTASK ") on every state change; when the carriage
// must move the search suspends, the client moves the carriage to the
// requested position and continues.
#pragma once
#include "Core/MSG/MSG.h"
#include "Platform/Types.h"

#define CED_SUBSYSTEM_ID 142

// ---- Status codes (group 142 "CED", recoverable) --------------------------------------------
#define CED_ERR_NO_RESULT 47201       // "No results buffers left in pool"
#define CED_ERR_EVENT 47202           // "Event not allowed in the current subsystem state"
#define CED_ERR_INTERNAL 47203        // "Internal firmware error"
#define CED_ERR_UNEXPECTED 47204      // "Camera strobe field was not expected"
#define CED_ERR_NO_HORIZONTAL 47205   // "Horizontal edge not found during calibration"
#define CED_ERR_NOT_ON_PLATE 47206    // "Requested edge detect point is not on plate (mainscan) (check calibration)"
#define CED_ERR_NOT_CALIBRATED 47207  // "Camera has not been calibrated for this media thickness"
#define CED_ERR_NO_VERTICAL 47208     // "Vertical edge not found"

// ---- Requests to "CEDQUEUE" and internal events -------------------------------------------------
#define CED_CMD_PREPARE 14200
#define CED_CMD_START 14201
#define CED_CMD_CONTINUE 14202
#define CED_CMD_ABORT 14203
#define CED_CMD_COMPLETE 14204
#define CED_CMD_ERROR 14205
#define CED_CMD_JOG 14206
#define CED_CMD_CAMERA 14207
#define CED_CMD_CALIB 14208

// Core states.
enum CED_CoreState : u32 {
    CED_READY = 0,
    CED_ACTIVE = 1,
    CED_SUSPENDED = 2,
    CED_COMPLETE = 3,
    CED_ERROR = 4,
    CED_ABORTED = 5,
    CED_CALIB = 6,
    CED_CALIBSUSP = 7,
};

// Search states of the control record.
enum CED_SearchState : u32 {
    CED_SEARCH_RESET = 0,
    CED_SEARCH_ON_DRUM = 1,
    CED_SEARCH_ON_PLATE = 2,
    CED_SEARCH_ON_EDGE = 3,
    CED_SEARCH_COMPLETE = 4,
    CED_SEARCH_ABORTED = 5,
    CED_SEARCH_ERROR = 6,
};

#define CED_POINTS_MAX 2
#define CED_RESULTS_MAX 24
#define CED_PLAN_MAX 8

// The request part: 34 packed bytes, also raw-file section 203.
struct __attribute__((packed)) CED_Request {
    u16 points;              // 1 single point, 2 portrait
    u8 side;                 // 0 home, 1 away
    u32 media_subscan_um;
    u32 reserved;
    u32 mainscan_um[CED_POINTS_MAX];  // from the start of the plate
    s16 pin_rotation_urad;
    u16 thickness_um;        // selects the calibration
    u32 surface_velocity;    // mm/s
    u32 media_mainscan_um;
    u16 job_id;              // 0: none
    u8 plate_id;
};
static_assert(sizeof(CED_Request) == 34, "request is 34 bytes");

struct CED_EdgeDetectControl {
    CED_Request request;
    u16 status;                       // error code of a failed search
    u32 search_state;                 // CED_SearchState
    s32 carriage_um;                  // requested carriage position (after a JOG)
    u16 found;                        // points found
    u32 actual_um[CED_POINTS_MAX];    // mainscan of the closest tach position
    s32 edge_um[CED_POINTS_MAX];      // -1 until found
};

// One analysed field: 35 packed bytes, also raw-file section 205.
struct __attribute__((packed)) CED_EdgeResult {
    s32 mainscan_um;
    u16 search_state;
    s32 edge_um;        // 0: no edge
    u16 pixel_shift;
    u8 in_use;
    u8 validated;
    u8 first_point;     // averaged from the three belts at the focus groove
    u32 tach;
    s32 carriage_um;
    u32 field_status;
    s32 drum_mdeg;
    u32 field_type;
};
static_assert(sizeof(CED_EdgeResult) == 35, "edge result is 35 bytes");

// Edge-analysis workspace: 2911 packed bytes, also raw-file section 202.
struct __attribute__((packed)) CED_EdgeAnalysis {
    u8 vertical_found;
    u16 vertical_column;
    u8 horizontal_found;
    u16 horizontal_line;
    u8 belts_same_edge;
    u16 belt_column[3];
    u16 pixel_shift_1st;
    u16 pixel_shift_2nd;
    u16 search_start;
    u16 half_energy_column;
    u16 max_energy_column;
    u8 reserved[6];
    u16 field_type;
    u8 candidates[720];
    u8 profile_plot[720];
    u8 correlation_plot[720];
    u8 energy_plot[720];
};
static_assert(sizeof(CED_EdgeAnalysis) == 2911, "workspace is 2911 bytes");

// Client callback: (state message, user argument); the client owns the message.
typedef void (*CED_Callback)(MSG_Message* message, UNSIGNED user);

void CED_Initialize(void);

// ---- Requests (0 when posted) -------------------------------------------------------------
u16 CEDapi_Reset(UNSIGNED user, CED_Callback callback, CED_EdgeDetectControl** control);
u16 CEDapi_Start(UNSIGNED user, CED_Callback callback);
u16 CEDapi_Continue(UNSIGNED user, CED_Callback callback);
u16 CEDapi_Abort(UNSIGNED user, CED_Callback callback);

// ---- Direct calls ---------------------------------------------------------------------------
// Field of view and subscan offset (µm) for the request's thickness; either may be null.
u16 CEDapi_SearchRangeGet(s32* field_of_view_um, s32* subscan_offset_um);
u16 CEDapi_EnabledGet(u8* enabled);
u16 CEDapi_CalibStart(void);
u16 CEDapi_CalibContinue(void);

// ---- Image algorithm ----------------------------------------------------------------------
void CEDALG_Init(void);
u16 CEDALG_EdgeFind(CED_EdgeAnalysis* ws, const u8* image, u32 field_type, u8 focus_groove, u8 horizontal,
                    u8 vertical);
u8 CEDALG_DrumCheck(const u8* image, u32 field_type);
