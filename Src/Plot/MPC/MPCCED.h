// Camera edge-detect plot actions (the plate edge found by the camera).
#pragma once
#include "Plot/CED/CED.h"
#include "Plot/MPC/MPC.h"

// The edge detection's control record as the prepare step left it.
extern CED_EdgeDetectControl* F_CedControlPtr;

u16 MPCCED_IsCameraEdgeDetect(MSG_Message* msg, u32 argument);
u16 MPCCED_EdgeSearchRangeUpdate(MSG_Message* msg, u32 argument);
u16 MPCCED_EdgeDetectPrepare(MSG_Message* msg, u32 argument);
u16 MPCCED_EdgeDetectStart(MSG_Message* msg, u32 argument);
u16 MPCCED_EdgeDetectCont(MSG_Message* msg, u32 argument);
u16 MPCCED_ProcessUpdate(MSG_Message* msg, u32 argument);
// The end of a plot or edge test that prepared a search the search has not
// ended: aborts it quietly, so the camera and the edge engine are free again.
// Any task may call it, with no message and no event (a reset that takes the
// plot away as well as the plot's own end steps): it only posts the abort, and
// does nothing once the plot has seen its search end.
u16 MPCCED_EdgeDetectAbort(MSG_Message* msg, u32 argument);
u16 MPCCAR_CamEdgeJogPosition(MSG_Message* msg, u32 argument);
// Requested carriage position of a jog (µm); 255 without a control record.
u16 MPCCED_JogPosGet(s32* position_um);
// Drum angle (millidegrees) of the start of the plate.
s32 MPCCED_PlateOriginGet(void);
// Mainscan distance (µm) from the start of the plate of a drum angle.
u32 MPCCED_PlatePositionGet(s32 angle_mdeg);
