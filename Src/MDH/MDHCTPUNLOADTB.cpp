// The unload table's answer to the processors that move into its space: the
// fetcher's carriage and the engine's PF bar must not enter while the table
// is tilted or on its way. The fault goes to the asker, whose step fails.
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

u8 MDHCTPUNLOADTB_TiltRequested = 0;

namespace {
bool F_On(const char* name) {
    IOS_PointHandle* h = MDHCTP_Point(name);
    return h != nullptr && IOS_PointRead(h) != 0;
}
bool F_Bypassed(const char* name) {
    IOS_PointHandle* h = MDHCTP_Point(name);
    return h != nullptr && IOS_PointBypassGet(h) != 0;
}
}  // namespace

u8 MDHCTPUNLOADTB_UntiltedCheck(u16 processor) {
    if (MDHCORE_SimulatedCheck(MDH_UNLOADTABLE) != 0) {
        VBS_Printf(MDH_VBS_DEBUG, "Unload table untilted ( simulation )\n");
        return 1;
    }
    const bool tilted = F_On("UT_SensorUnloadTableTilt") && !F_Bypassed("UT_SensorUnloadTableTilt");
    const bool untilted = F_On("UT_SensorUnloadTableUntilt") || F_Bypassed("UT_SensorUnloadTableUntilt");
    if (MDHCTPUNLOADTB_TiltRequested == 0 && !tilted && untilted && !F_On("UT_UnloadTableTiltDrive") &&
        F_On("UT_UnloadTableUntiltDrive"))
        return 1;
    MDHCORE_FaultSet(processor, 40820, 15);
    return 0;
}
