// Camera edge detection internals shared by its files.
#pragma once
#include "Plot/CAM/CAM.h"
#include "Plot/CED/CED.h"

// ---- Algorithm (CEDALG) -----------------------------------------------------------------------
#define CEDALG_PROFILE 784
#define CEDALG_COIF_N 720
#define CEDALG_COIF_SIZE 723
#define CEDALG_TIMING_MAX 49
#define CEDALG_WHOLE_FIELD 3

s32 CEDALG_PairSum(s32 u, s32 v);
s32 CEDALG_PairDiff(s32 u, s32 v);
// The 64 coefficients of the window starting at i of a profile whose pair
// sums and differences are given.
void CEDALG_WindowTransform(const s32* sums, const s32* diffs, u32 i, s32* coef);
const s32* CEDALG_PrototypeGet(void);
// Forward and inverse Coiflet transform of n = 720 values (coef holds 723).
void CEDALG_CoifletForward(const double* in, double* coef);
void CEDALG_CoifletInverse(double* coef);
// The profile P (784 values) and the per-window energy and correlation.
s32* CEDALG_ProfileGet(void);
const double* CEDALG_EnergyGet(void);
const double* CEDALG_CorrelationGet(void);
void CEDALG_VerticalProfile(const u8* image, u32 field_type, u32 belt);
void CEDALG_HorizontalProfile(const u8* image, u32 field_type);
// Haar estimate of the present profile (fills E and R).
u16 CEDALG_HaarEstimate(CED_EdgeAnalysis* ws);
void CEDALG_CoifletRefine(CED_EdgeAnalysis* ws);
u16 CEDALG_CandidateFind(const CED_EdgeAnalysis* ws, u16 p);
u16 CEDALG_PixelShiftGet(CED_EdgeAnalysis* ws, const u8* image, u32 field_type, u32 belt, u8 horizontal);
// Timing list.
void CEDALG_TimeMark(const char* label);
u16 CEDALG_TimingCount(void);
void CEDALG_TimingGet(u16 index, const char** label, u32* microseconds);

// ---- Edge data and calibration (CEDDATA, CEDCALIB) ---------------------------------------------
struct CED_Params {
    u8 enable;
    u32 strobe_duration;
    u32 strobe_intensity;
    s32 ms_offset_mdeg;
    u16 calib_thick[2];
    s32 scale[2];       // nm per pixel
    s32 ss_offset[2];   // µm
};
extern CED_Params CED_P;

struct CED_Data {
    u32 thickness;      // calibration thickness in hand
    u32 drum_diameter;  // µm
    u32 tach_total;     // 4 x tach counts per revolution
    u8 ss_pending;
    u8 ms_pending;
    s32 focus_edge_um;  // 0: none
    s32 ms_start_mdeg;
    s32 calib_crg_um;
    // Intermediate results.
    s32 i_ms_offset_mdeg;
    u32 i_thickness;
    s32 i_scale;
    s32 i_ss_offset;
    // Subscan walk.
    u8 ss_first;
    s32 ss_step;
    s32 ss_crg[30];
    u16 ss_col[30];
    // Mainscan walk.
    u8 ms_first;
    u32 ms_prev_tach;
    u16 ms_prev_line;
    s32 ms_prev_delta;
    u32 calib_tach;
};
extern CED_Data CED_D;

u16 CEDDATA_ParamsLoad(void);
void CEDDATA_TableRegister(void);
u16 CEDDATA_ParamChange(u16 key, const void* value, u16 size, u16 copy, u16 element, u32 argument);
u16 CEDDATA_SsScaleGet(s32* nm);
u16 CEDDATA_SsOffsetGet(s32* um);
u16 CEDDATA_MsScaleGet(s32* nm);
u16 CEDDATA_PixelsToSubscan(s32 pixels, s32* um);
u16 CEDDATA_PixelsToMainscan(s32 pixels, s32* um);
u16 CEDDATA_EdgePositionGet(s32 carriage_um, u16 column, s32* um);
u16 CEDDATA_FieldOfViewGet(s32* um);
u32 CEDDATA_StripTachGet(void);
u32 CEDDATA_CircumferenceGet(void);
u32 CEDDATA_TachAdvance(u32 tach, s32 distance_um);
u16 CEDDATA_PlateOriginTachGet(u32* tach);
u16 CEDDATA_MainscanToTach(u32 mainscan_um, u32* tach);
u16 CEDDATA_TachToMainscan(u32 tach, u32* mainscan_um);
u16 CEDDATA_EdgeRangeGet(s32 mainscan_um, s32* lowest, s32* highest);
u16 CEDDATA_IsEdgeGuaranteedVisible(s32 mainscan_um, s32 carriage_um, u8* visible);
void CEDDATA_CalibSummaryGet(s32 out[5]);
u16 CEDDATA_ValidatedResultsCount(void);

// ---- Core and search (CEDCORE, CEDEDGE) ---------------------------------------------------------
struct CED_Search {
    CED_EdgeResult results[CED_RESULTS_MAX];
    CED_EdgeResult* validated[CED_RESULTS_MAX];
    u16 validated_count;
    s32 plan[CED_PLAN_MAX];
    u16 plan_count;
    u16 collisions;
    s32 last_crg_um;
    char base_name[24];
    u16 file_index;
    u8 manual;
};
extern CED_Search CED_S;
extern CED_EdgeDetectControl CED_Control;
extern CED_EdgeAnalysis CED_Workspace;
extern NU_QUEUE CED_Queue;

CED_CoreState CEDCORE_StateGet(void);
void CEDCORE_StateSet(CED_CoreState state);
const char* CEDCORE_StateName(u32 state);
const char* CEDCORE_SearchStateName(u32 state);
void CEDCORE_Task(UNSIGNED, VOID*);
u8 CEDCORE_Initialized(void);
// Dispatches an internal event at once (not through the queue).
u16 CEDCORE_EventDispatch(u16 code, UNSIGNED param0);
void CEDCORE_CamCallback(u16 status, CAM_FieldRecord* record);
void CEDCORE_ClientCall(void);
// 47202 when a request of `code` from `callback` would reach into another
// client's search (one prepared or started, and not yet ended).
u16 CEDCORE_Refused(MSG_CmdCode code, CED_Callback callback);
// The edge search's answer to the holder table: a search from its PREPARE
// to its end holds the camera (47102, as the camera lines refuse).
u16 CEDCORE_HolderCheck(u32 resources);

void CEDEDGE_Reset(void);
u16 CEDEDGE_CamCallbackProcess(u16 status, CAM_FieldRecord* record);
u16 CEDEDGE_NewStrobePosGetSet(void);
u16 CEDEDGE_StrobesProgram(void);
u16 CEDEDGE_FieldSave(const char* name, const CED_EdgeResult* result, const CED_EdgeAnalysis* ws,
                      const CAM_FieldRecord* field);
u16 CEDEDGE_ManualFrame(CAM_FieldRecord* record);
void CEDEDGE_ResultsPrint(void (*print)(const char*, ...));
void CEDEDGE_PlanPrint(void (*print)(const char*, ...));
u16 CEDEDGE_ResultTake(CED_EdgeResult** out);
u16 CEDEDGE_ValidatedAdd(CED_EdgeResult* result);
u16 CEDEDGE_PositionsCompute(void);
u16 CEDEDGE_IsNewCrgPosRequired(u8* move, s32* position);

u16 CEDCALIB_Start(void);
u16 CEDCALIB_Frame(u16 status, CAM_FieldRecord* record);
u16 CEDCALIB_Continue(void);
void CEDCALIB_StrobeSet(u32 tach);
u16 CEDCALIB_CarriageRequest(s32 um);
void CEDCALIB_IntermediatePrint(void (*print)(const char*, ...));

void CEDMOP_Register(void);
void CEDMOP_SettingsPrint(void (*print)(const char*, ...));
// The search request: points, media, surface velocity, pin rotation, job and plate.
void CEDMOP_RequestPrint(void (*print)(const char*, ...));
void CEDGCMOP_Register(void);
