// Head module of the plot controller: the "focus" parameter group.
#include "Core/PRM/PRM.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Prd/PRD.h"

namespace {

const u32 U0 = 0, U1 = 1;
const s32 S0 = 0, SMIN = -5000, SMAX = 5000;
struct {
    u32 base_thickness;
    u32 learn_skip;
    s32 learn_margin;
} F_Focus;

u16 F_NvsUpdate(u16 key, const void* value, u16, u16, u16, u32) {
    switch (key) {
        case 4201: F_Focus.base_thickness = *static_cast<const u32*>(value); break;
        case 4202: F_Focus.learn_skip = *static_cast<const u32*>(value); break;
        case 4203: F_Focus.learn_margin = *static_cast<const s32*>(value); break;
        default:
            VBS_Printf(MPC_CUSTOMER, "Unknown key %lu passed to MPCHEAD_NvsUpdate\n", static_cast<unsigned long>(key));
    }
    return 0;
}

const PRM_ParamDef F_Params[] = {
    {4201, &PRM_StorageBbram, PRM_TYPE_U32, 1, 1, &U0, nullptr, &U0, "BaseThickness", "microns", F_NvsUpdate,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {4202, &PRM_StorageBbram, PRM_TYPE_U32, 1, 1, &U0, &U1, &U0, "LearnSkip", nullptr, F_NvsUpdate, PRM_ACCESS_ALWAYS,
     1, nullptr},
    {4203, &PRM_StorageBbram, PRM_TYPE_S32, 1, 1, &S0, &SMAX, &SMIN, "LearnMarginAdjust", "microns", F_NvsUpdate,
     PRM_ACCESS_ALWAYS, 1, nullptr},
    {0},
};

}  // namespace

s32 MPCHEAD_LearnMarginAdjustGet(void) { return F_Focus.learn_margin; }
u32 MPCHEAD_LearnSkipGet(void) { return F_Focus.learn_skip; }
u32 MPCHEAD_BaseThicknessGet(void) { return F_Focus.base_thickness; }

u16 MPCHEAD_Initialize(void) {
    u16 status = PRM_RegisterTable(42, "focus", F_Params);
    if (status != 0) return status;
    // A plot counts its focus learns, places their start and checks the
    // lens for a second plate with these as each plate comes: not under a
    // running plot.
    PRM_TableReadersSet(42, PRD_HOLD_PATTERN);
    PRM_KeyRead(4201, 0, 0, &F_Focus.base_thickness);
    PRM_KeyRead(4202, 0, 0, &F_Focus.learn_skip);
    PRM_KeyRead(4203, 0, 0, &F_Focus.learn_margin);
    return 0;
}
