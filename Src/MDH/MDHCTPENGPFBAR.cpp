// The engine's pick-up-cup funnel bar (PF bar): lowered onto the plate with
// its cups sucking, raised again with the cups extended. Fitted only with
// HardwareConfig bit 0x2000; without it every routine succeeds and does
// nothing. The load table runs the lower and raise routines from its own
// task, so each routine charges its faults and waits to the calling
// processor and actuates through that processor's own record: the engine's
// steps and the load table's can never fill one record at the same time.
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

namespace {
constexpr u16 K_FAULT_BAR = 40746;
constexpr u32 K_STAT_UP = 363, K_STAT_DOWN = 364;

bool Present() { return (MDHCTP_Mh.hardware_config & 0x2000u) != 0; }
IOS_PointHandle* Pt(const char* n) { return MDHCTP_Point(n); }
bool On(const char* n) { return IOS_PointRead(Pt(n)) != 0; }
bool Byp(const char* n) { return IOS_PointBypassGet(Pt(n)) != 0; }


// The step line, the engine's abort judged for the caller, and the simulation
// rule; false when the routine is over already, its result in *ok.
bool Begin(u16 p, const char* label, const char* sim, u8* ok) {
    VBS_Printf(MDH_VBS_SERVICE, "(ID:%lu) %s\n", static_cast<unsigned long>(MDHCORE_JobIdGet(MDH_ENGINE)), label);
    if (MDHCORE_AbortCheckFor(MDH_ENGINE, p) != 0) {
        VBS_Printf(MDH_VBS_SERVICE, "Engine abort error detected - not doing command (%s)\n", label);
        *ok = 0;
        return false;
    }
    if (MDHCORE_SimulatedCheck(MDH_ENGINE) != 0) {
        VBS_Printf(MDH_VBS_DEBUG, "%s", sim);
        *ok = 1;
        return false;
    }
    return true;
}

u8 Actuate(u16 p, const char* on, const char* off, const char* arrive, const char* leave, u32 timeout, u32 post, u32 statistic) {
    MDH_Actuation& r = MDHCTPENGINE_Record(p);
    MDHCORE_ActuationClear(&r);
    r.on[0] = on != nullptr ? Pt(on) : nullptr;
    r.off[0] = off != nullptr ? Pt(off) : nullptr;
    r.arrive[0] = arrive != nullptr ? Pt(arrive) : nullptr;
    r.leave[0] = leave != nullptr ? Pt(leave) : nullptr;
    for (auto& f : r.faults) f = MDH_ActuationFaults{MDH_ERR_NO_CODE, MDH_ERR_NO_CODE, MDH_ERR_NO_CODE};
    r.faults[0] = MDH_ActuationFaults{K_FAULT_BAR, K_FAULT_BAR, MDH_ERR_NO_CODE};
    r.timeout = timeout;
    r.post_delay = post;
    r.statistic = statistic;
    return MDHCORE_ActuateAndWait(&r, p, 1);
}

u8 Output(u16 p, const char* label, const char* sim, const char* point, u8 value) {
    if (!Present()) return 1;
    u8 ok = 0;
    if (!Begin(p, label, sim, &ok)) return ok;
    IOS_PointWrite(Pt(point), value);
    return 1;
}
}  // namespace

u8 MDHCTPENGINE_PFBarDown(u16 p) {
    if (!Present()) return 1;
    u8 ok = 0;
    if (!Begin(p, "PF bar down", "PF bar is down ( simulation )\n", &ok)) return ok;
    if ((!On("PF_SensorBarUp") || Byp("PF_SensorBarUp")) && On("PF_BarDownDrive")) {
        VBS_Printf(MDH_VBS_DEBUG, "PF bar is already down\n");
        return 1;
    }
    // With the autoloader the bar comes down into the unload table's travel.
    if (MDHCTP_Opt.autoloader != 0) {
        bool clear = MDHCTPUNLOADTB_UntiltedCheck(p) != 0;
        for (u16 i = 0; i < 100 && !clear; ++i) {
            NU_Sleep(2);
            clear = MDHCTPUNLOADTB_UntiltedCheck(p) != 0;
        }
        // The unload table's last answer recorded its fault on p.
        if (!clear) return 0;
    }
    return Actuate(p, "PF_BarDownDrive", nullptr, nullptr, "PF_SensorBarUp", 100, 40, K_STAT_DOWN);
}

u8 MDHCTPENGINE_PFBarUp(u16 p) {
    if (!Present()) return 1;
    u8 ok = 0;
    if (!Begin(p, "PF bar up", "PF bar is up ( simulation )\n", &ok)) return ok;
    if ((On("PF_SensorBarUp") || Byp("PF_SensorBarUp")) && !On("PF_BarDownDrive")) {
        VBS_Printf(MDH_VBS_DEBUG, "PF bar is already up\n");
        return 1;
    }
    return Actuate(p, nullptr, "PF_BarDownDrive", "PF_SensorBarUp", nullptr, 100, 0, K_STAT_UP);
}

u8 MDHCTPENGINE_PFBarUpNoWait(u16 p) {
    if (!Present()) return 1;
    u8 ok = 0;
    if (!Begin(p, "PF bar up (no wait)", "PF bar is up ( simulation )\n", &ok)) return ok;
    if (!On("PF_BarDownDrive")) {
        VBS_Printf(MDH_VBS_DEBUG, "PF bar is already up\n");
        return 1;
    }
    return Actuate(p, nullptr, "PF_BarDownDrive", nullptr, nullptr, 0, 0, 0);
}

u8 MDHCTPENGINE_PFBarPcupsOn(u16 p) { return Output(p, "PF bar pcups on", "PF bar pcups on ( simulation )\n", "PF_PcupsOnDrive", 1); }
u8 MDHCTPENGINE_PFBarPcupsOff(u16 p) { return Output(p, "PF bar pcups off", "PF bar pcups off ( simulation )\n", "PF_PcupsOnDrive", 0); }
u8 MDHCTPENGINE_PFBarInnerExtend(u16 p) {
    return Output(p, "PF bar extend inner cups", "PF bar inner cups extended ( simulation )\n", "PF_IPcupsRetractDrive", 0);
}
u8 MDHCTPENGINE_PFBarInnerRetract(u16 p) {
    return Output(p, "PF bar retract inner cups", "PF bar inner cups retracted ( simulation )\n", "PF_IPcupsRetractDrive", 1);
}
u8 MDHCTPENGINE_PFBarOuterExtend(u16 p) {
    return Output(p, "PF bar extend outer cups", "PF bar outer cups extended ( simulation )\n", "PF_OPcupsRetractDrive", 0);
}
u8 MDHCTPENGINE_PFBarOuterRetract(u16 p) {
    return Output(p, "PF bar retract outer cups", "PF bar outer cups retracted ( simulation )\n", "PF_OPcupsRetractDrive", 1);
}

u8 MDHCTPENGINE_PFBarLower(u16 p) { return MDHCTPENGINE_PFBarPcupsOn(p) && MDHCTPENGINE_PFBarDown(p) ? 1 : 0; }

u8 MDHCTPENGINE_PFBarRaise(u16 p) {
    return MDHCTPENGINE_PFBarPcupsOff(p) && MDHCTPENGINE_PFBarInnerExtend(p) && MDHCTPENGINE_PFBarOuterExtend(p) &&
                   MDHCTPENGINE_PFBarUpNoWait(p)
               ? 1
               : 0;
}
