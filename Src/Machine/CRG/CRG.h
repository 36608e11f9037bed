// Public interface of the CRG module: the carriage that carries the exposure
// head along the drum (subsystem 103).
//
// Motion requests become commands for the carriage task ("CRGTSK  "), which
// answers each once through the caller's completion callback (state code 1,
// or an error reply). Positions in micrometres, velocities in um/s.
#pragma once
#include "Core/MSG/MSG.h"
#include "Platform/Types.h"

#define CRG_SUBSYSTEM_ID 103

// ---- Status codes (group 103 "CRG") ----------------------------------------------------
#define CRG_ERR_SOFTWARE 43301
#define CRG_ERR_INIT_TIMEOUT 43302      // "Carriage initialization timed out %s"
#define CRG_ERR_RESERVED 43303
#define CRG_ERR_PREEMPTED 43304
#define CRG_ERR_HARDWARE 43305
#define CRG_ERR_VELOCITY_HIGH 43306     // "... recommended max = %d mm/sec"
#define CRG_ERR_ACCEL_RANGE 43307       // "... in range +/- %y mm/s"
#define CRG_ERR_TRAVEL_LIMIT 43308      // "Carriage travel limit (%s) unexpectedly hit"
#define CRG_ERR_PLOT_ABORTED 43310
#define CRG_ERR_UNREACHABLE 43311
#define CRG_ERR_AMPLIFIER 43312         // "Carriage Amplifier fault: %s"
#define CRG_ERR_INITIALIZING 43313
#define CRG_ERR_NOT_INITIALIZED 43314
#define CRG_ERR_PLOT_NO_MOTION 43316    // "Carriage plot swath width too small to move the carriage"

// ---- Command codes ------------------------------------------------------------------------
#define CRG_CMD_IDLE 10300
#define CRG_CMD_INIT 10301
#define CRG_CMD_MOVE_VELOCITY 10302
#define CRG_CMD_MOVE_TO 10303
#define CRG_CMD_STOP_NO_FLUSH 10304
#define CRG_CMD_STOP 10305
#define CRG_CMD_PLOT 10306

typedef void (*CRG_CommandCallback)(MSG_Message* reply, void* tag);

void CRG_Initialize(void);

// ---- Commands (0 when posted) --------------------------------------------------------------
// None waits for room: a command that finds the carriage's queue without
// room for it (and for the home search it needs first) is refused 33525.
// A move, or an init, while a home search is queued or runs is refused
// 43313: the first search serves them all.
u16 CRG_CarriageIdle(void* tag, CRG_CommandCallback callback);
u16 CRG_CarriageInit(void* tag, CRG_CommandCallback callback);
u16 CRG_CarriageMoveVelocity(void* tag, CRG_CommandCallback callback, s32 velocity_ums);
u16 CRG_CarriageMoveTo(void* tag, CRG_CommandCallback callback, s32 position_um, s32 velocity_ums);
u16 CRG_CarriageMoveToDouble(void* tag, CRG_CommandCallback callback, double position_um, s32 velocity_ums);
u16 CRG_CarriagePlot(void* tag, CRG_CommandCallback callback);
u16 CRG_CarriageStop(void* tag, CRG_CommandCallback callback);

// ---- Plot mode --------------------------------------------------------------------------------
// Prepares plot mode; 43316 (nothing prepared) when the swath width gives no
// motion per update.
u16 CRG_PlotSetup(double swath_width_um, s32 swath_count, s32 drum_velocity_mrpm, double* startup_distance_um,
                  double index_delay_degrees);
// Once per drum rotation while plotting; the last plot error (0 when none).
u16 CRG_PlotRotationUpdate(s32* swaths_completed, u8* finished, s32* skip_accumulator, u8* skip, u8* single_skip,
                           u8* active);

// ---- Queries ------------------------------------------------------------------------------------
// Carriage simulation flag. Switching it on is kept; a switch-off is accepted
// and changes nothing (no other form in this build). Status 0. The context is
// not used.
u16 CRG_SimulationSet(void* context, u8 on);
u16 CRG_SimulationGet(void* context, u8* on);
// True while a carriage motion (move, jog, init or plot) is under way.
u8 CRG_CarriageIsMoving(void);
// 1 while the carriage task has a command under way or waiting, runs a home
// search or the carriage moves; 0 once it stands with nothing to do.
u8 CRG_CarriageIsBusy(void);
// 1 while the carriage task runs a home search (its moves are refused 43313).
u8 CRG_HomeSearchRunning(void);
// 1 from a home search's request until its closing move (to 1 mm, whose end
// is the search's end for its caller) has ended.
u8 CRG_HomeSearchUnderWay(void);
// The home search's entry in the holder table (registered at start-up): 43313
// for the carriage while a search is under way that no other holder runs
// for itself.
u16 CRG_HomeSearchHolderCheck(u32 resources);
u16 CRG_CarriagePositionGet(s32* position_um);
u16 CRG_LostPositionCheck(u8* lost);
u16 CRG_VelocityGet(s32* velocity_ums);
u16 CRG_MaxSpeedGet(s32* speed_ums);
u16 CRG_EdgeSpeedGet(s32* speed_ums);
u16 CRG_AccelGet(s32* accel_mm_s2);
u16 CRG_MaxTravelGet(s32* travel_um);
u16 CRG_RetraceCountGet(s32* count);
u16 CRG_EdgeCaptureEnable(void);
u16 CRG_EdgePositionGet(s32* position_um);
u16 CRG_CountsToMicrons(s32 raw, s32* microns);
u16 CRG_PlotFlagGet(u8* flag);
u16 CRG_StatusCheck(void);
s32 CRG_AbsoluteValue(s32 value);
void CRG_AbortHandler(u32 type, u16 code);

// The simulated drum's plate as the simulated head sees it: it covers
// edge_um to edge_um + length_um of carriage position (length 0: no plate).
// While edge capture is armed, a carriage crossing either end latches the
// capture register there, disarms the capture and pulls the head's edge
// line (FPGA interrupt slot 5), as the head would on a real plate.
void CRGSIM_PlateSet(s32 edge_um, s32 length_um);
