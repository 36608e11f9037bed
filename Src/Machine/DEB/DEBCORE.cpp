// The controlling half of debris removal: start-up, the request API, the
// task "DEBTSK" with its conflict rules, the four options (air jet,
// particulate-only collection, offset and flexo chemical collection), the
// blower and its timers, sensor set-up and the operator prompt.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "Board/IBM/IBM.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/NUC/NUC.h"
#include "Core/PRM/PRM.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Job/WMD/WMD.h"
#include "Machine/DEB/DEBPRIV.h"
#include "Prd/PRD.h"

// Runs debris removal as one task that owns the blower, the air jet and the sensor set-up. Callers
// queue commands; DEBCORE_Task resolves conflicts between options, switches them through the
// DEB_DebrisOption table, answers, and calls their monitors while the status is 2. DEBDATA_Globals
// carries the shared state: DebrisTaskStatus is 1 while initializing, 0 idle, 2 running and 3
// after a monitoring error. Blower timing rests on one-shot timers whose routines set the settled
// flags that the enable functions wait for. DEB_Initialize has to create the queue, parameters and
// timers before it starts the task.
DEB_Globals DEBDATA_Globals = {};
// Nonzero when POC is judged by nozzle pressure and flow; zero when it has just the filter-full
// contact to go by.
u8 DEBDATA_POCNozzleAvailable = 0;
// While set, the lid check passes and DEBCORE_ChemicalFilterSetup neither waits for the iButton
// status nor insists that the item is present.
u8 DEBDATA_RunningNTSimulator = 0;
u8 DEB_HaveBase = 0, DEB_HaveChem = 0, DEB_HaveNozzle2 = 0;
IOS_PointHandle DEB_BlowerPoint, DEB_LidPoint, DEB_AirJetPoint, DEB_FilterFullPoint;
u8 DEB_AirJetFound = 0, DEB_LidFound = 0, DEB_FilterFullFound = 0;
// Result of each option's init function, in the order of DEB_DebrisOption. A nonzero entry makes
// F_SwitchOn and F_SwitchOff answer with that code instead of touching the hardware.
u16 DEB_InitStatus[4] = {};
NU_TIMER DEB_TimerNozzle, DEB_TimerNozzle2, DEB_TimerBell, DEB_TimerBlower, DEB_TimerTo, DEB_TimerOnSettle,
    DEB_TimerOffSettle;
NU_QUEUE DEB_Queue;

namespace {

constexpr VBS_Code F_DBG = VBS_DEBUG | DEB_SUBSYSTEM_ID;
constexpr VBS_Code F_SRV = VBS_SERVICE | DEB_SUBSYSTEM_ID;
constexpr VBS_Code F_CUS = VBS_CUSTOMER | DEB_SUBSYSTEM_ID;

NU_TASK F_Task;
NU_SEMAPHORE F_PromptSema;
// Option mask of the latest command, taken before the conflict rule. The task looks at bit 0x10 to
// choose a shorter monitoring interval.
u32 F_LastMask = 0;

void F_Warn(u16 code) { ERR_UnsolicitedReport(code, ERR_CLASS_FROM_TABLE); }

void F_OnSettled(UNSIGNED) { DEBDATA_Globals.blower_on_stable = 1; }
void F_OffSettled(UNSIGNED) { DEBDATA_Globals.blower_off_stable = 1; }
// Timer routine behind the delayed switch-off. Availability is tested first because
// DEBCORE_BlowerOff reports a software error without a blower.
void F_BlowerDelayed(UNSIGNED) {
    if (DEBDATA_Globals.blower_available) DEBCORE_BlowerOff();
}

// Nucleus resets a timer only while it is disabled, hence the disable first. A zero delay becomes
// one tick so that the routine still runs, and the reschedule time of 0 makes it fire once.
void F_OneShot(NU_TIMER* t, NU_TIMER_ROUTINE routine, UNSIGNED ticks) {
    NU_Control_Timer(t, NU_DISABLE_TIMER);
    if (ticks == 0) ticks = 1;
    if (NU_Reset_Timer(t, routine, ticks, 0, NU_ENABLE_TIMER) != NU_SUCCESS)
        ERR_FatalError(DEB_ERR_SOFTWARE, 1, "Timer control", "DEBCORE", __LINE__);
}

// Leaves the blower running for BlowerOffDelay seconds after a plot, so that a plot started in the
// meantime finds it on and settled. A zero delay or a blower that reads off goes straight to
// DEBCORE_BlowerOff.
void F_BlowerDelayedOff(void) {
    if (DEBDATA_Params.BlowerOffDelay != 0 && DEBUTIL_BlowerReadsOn()) {
        VBS_Printf(F_CUS, "** Debris blower will be turned off in %u seconds **\n",
                   static_cast<u32>(DEBDATA_Params.BlowerOffDelay));
        // A tick is 50000 microseconds, so the default of 300 seconds becomes 6000 ticks.
        F_OneShot(&DEB_TimerBlower, F_BlowerDelayed, DEBDATA_Params.BlowerOffDelay * 1000000u / 50000u);
    } else {
        DEBCORE_BlowerOff();
    }
}

// Returns once the blower is on and settled. One still running from the last plot has its flag set
// and causes no wait. The caller must stop DEB_TimerBlower beforehand, or a pending delayed
// switch-off could strike during the wait.
u16 F_BlowerWait(void) {
    if (!DEBUTIL_BlowerReadsOn()) {
        if (const u16 s = DEBCORE_BlowerOn(); s != 0) return s;
        VBS_Printf(F_CUS, "Waiting %ld milliseconds for blower pressure to stabilize\n",
                   DEBDATA_Params.BlowerOnPostDelay);
    }
    // F_OnSettled sets the flag from the timer. The blower is read again on each pass, about once
    // a second, so losing it ends the wait with an error instead of hanging the task.
    while (!DEBDATA_Globals.blower_on_stable) {
        if (!DEBUTIL_BlowerReadsOn()) return DEB_ERR_BLOWER_OFF;
        NU_Sleep(20);
    }
    return 0;
}

// Returns 1 when the lid contact exists and reads open. Without the contact there is nothing to
// judge, and the lid counts as closed.
u8 F_LidOff(void) {
    if (DEBDATA_RunningNTSimulator) return 0;
    return DEB_LidFound && !IOS_PointRead(&DEB_LidPoint) ? 1 : 0;
}

// A non-null Sensor marks the sensor as set up, which the set-up functions test to avoid doing the
// work twice. The copy leaves the last byte of the name alone and relies on DEB_Initialize having
// zeroed it as terminator.
void F_SensorPick(DEB_Sensor* s, const char* name, const char* group, const DEB_SensorDescriptor* d) {
    std::strncpy(s->name, name, sizeof s->name - 1);
    IOS_GroupFind(group, &s->group, 0);
    s->Sensor = d;
}

// A failed calibration clears the descriptor again, so the next set-up call starts over instead of
// taking the sensor as ready.
u16 F_Setup(DEB_Sensor* s) {
    const u16 r = DEBUTIL_SensorCalibrate(s);
    if (r != 0) s->Sensor = nullptr;
    return r;
}

// ---- Air jet ----------------------------------------------------------------------------------
u16 F_AirInit(void) {
    // The jet is switched off as soon as its output is found, so the option starts from a known
    // state.
    DEB_AirJetFound = IOS_PointFind("EH_Airjet", &DEB_AirJetPoint, 0) == 0 ? 1 : 0;
    if (!DEB_AirJetFound) return DEB_ERR_NO_OPTIONS;
    IOS_PointWrite(&DEB_AirJetPoint, 0);
    return 0;
}
u16 F_AirOn(void) {
    IOS_PointWrite(&DEB_AirJetPoint, 1);
    return 0;
}
u16 F_AirOff(void) {
    IOS_PointWrite(&DEB_AirJetPoint, 0);
    return 0;
}
// Reads the output point back; if it is off while the option runs, the task goes into its error
// state.
u16 F_AirCheck(void) { return IOS_PointRead(&DEB_AirJetPoint) ? 0 : DEB_ERR_AIR_JET; }

// ---- POC --------------------------------------------------------------------------------------
u16 F_PocInit(void) {
    // Accepts either cabinet. The chemical cabinet needs a working nozzle sensor, while the base
    // cabinet can fall back on a contact.
    if (!DEB_HaveBase && !DEB_HaveChem) return DEB_ERR_NO_POC;
    DEBCORE_BlowerInit();
    DEB_LidFound = IOS_PointFind("DEB_LidPresent", &DEB_LidPoint, 0) == 0 ? 1 : 0;
    if (DEB_HaveChem) {
        const u16 r = DEBCORE_NozzleSetup();
        DEBDATA_POCNozzleAvailable = 1;
        return r;
    }
    // Without a nozzle sensor the base cabinet is still usable if the filter-full contact exists.
    // If that is missing as well, the sensor's error becomes the init status.
    const u16 r = DEBCORE_NozzleSetup();
    if (r != 0) {
        DEBDATA_POCNozzleAvailable = 0;
        DEB_FilterFullFound = IOS_PointFind("DEB_FilterFull", &DEB_FilterFullPoint, 0) == 0 ? 1 : 0;
        return DEB_FilterFullFound ? 0 : r;
    }
    DEBDATA_POCNozzleAvailable = 1;
    // The second nozzle is optional: a failed set-up leaves nozzle2_in_use clear and does not
    // affect the POC status.
    if (DEB_HaveNozzle2 && DEBCORE_Nozzle2Setup() == 0) DEBDATA_Globals.nozzle2_in_use = 1;
    return 0;
}

// The delayed switch-off is stopped early, before calibration and the wait, so the blower is not
// cut off midway. Sampling starts once the blower has settled, and clearing the warning flag lets
// a new run warn again.
u16 F_PocEnable(void) {
    if (F_LidOff()) return DEB_ERR_LID;
    NU_Control_Timer(&DEB_TimerBlower, NU_DISABLE_TIMER);
    if (DEBDATA_POCNozzleAvailable)
        if (const u16 r = DEBUTIL_SensorCalibrate(&DEBDATA_Nozzle); r != 0) return r;
    if (DEBDATA_Globals.nozzle2_in_use)
        if (const u16 r = DEBUTIL_SensorCalibrate(&DEBDATA_Nozzle2); r != 0) return r;
    if (const u16 r = F_BlowerWait(); r != 0) return r;
    if (DEBDATA_POCNozzleAvailable) DEBUTIL_NozzleSamplingStart();
    if (DEBDATA_Globals.nozzle2_in_use) DEBUTIL_Nozzle2SamplingStart();
    DEBDATA_Globals.base_filter_warned = 0;
    DEBDATA_Globals.waiting_nozzle = 0;
    return 0;
}

// Sampling stops before the blower is scheduled to go off, so the falling flow is not sampled.
u16 F_PocDisable(void) {
    DEBUTIL_NozzleSamplingStop();
    DEBUTIL_Nozzle2SamplingStop();
    F_BlowerDelayedOff();
    return 0;
}

// Stores parameter 2502, PartFilterLatch, which remembers a full particulate filter until the flow
// is clearly good again.
u16 F_LatchStore(u8 on) {
    const u8 v = on;
    return PRM_KeyWrite(2502, &v, 1);
}

// One monitoring pass; 0 means no error, including the time spent waiting for the flow to settle.
// Without a nozzle sensor the filter-full contact decides alone.
u16 F_PocMonitor(void) {
    if (F_LidOff()) return DEB_ERR_LID;
    if (!DEBUTIL_BlowerReadsOn()) return DEB_ERR_BLOWER_OFF;
    if (!DEBDATA_POCNozzleAvailable)
        return DEB_FilterFullFound && IOS_PointRead(&DEB_FilterFullPoint) ? DEB_ERR_FILTER_FULL : 0;
    DEB_Globals& g = DEBDATA_Globals;
    const u8 stable = DEB_NozzleSampling.stable;
    // The waiting flag makes this a change detector: the stability timer starts when the flow
    // becomes unstable, not on each pass, which would keep pushing the timeout away.
    if (!stable && !g.waiting_nozzle) {
        DEBUTIL_StabilityTimerStart(35000);
        g.waiting_nozzle = 1;
        VBS_Printf(F_SRV, "Waiting for nozzle flow to stabilize\n");
    } else if (stable && g.waiting_nozzle) {
        DEBUTIL_StabilityTimerStop();
        g.waiting_nozzle = 0;
        VBS_Printf(F_SRV, "Nozzle flow has stabilized\n");
    }
    bool check = stable != 0;
    // A flow that does not settle within the timeout is checked as it stands, so a fault that
    // keeps it unsteady is still found.
    if (!stable && g.waiting_nozzle && DEBUTIL_StabilityTimerExpired()) {
        VBS_Printf(F_SRV, "Stability timer timed out\n");
        check = true;
    }
    if (!check) return 0;
    // Both nozzles are held against the same limits, and the first one that fails decides the
    // result.
    DEB_Sensor* sensors[2] = {&DEBDATA_Nozzle, g.nozzle2_in_use ? &DEBDATA_Nozzle2 : nullptr};
    for (DEB_Sensor* s : sensors) {
        if (s == nullptr) continue;
        s32 p = 0;
        if (const u16 r = DEBUTIL_NozzlePressureGet(s, &p); r != 0) return r;
        if (const u16 r = DEBCORE_PocNozzleCheck(p, DEBUTIL_NozzleFlowFromPressure(p)); r != 0) return r;
    }
    return 0;
}

// ---- PACC -------------------------------------------------------------------------------------
u16 F_PaccInit(u32 type) {
    // Standard-atmosphere air pressure in kPa from the site elevation in metres: 0 m gives 101.325
    // and 1000 m about 90. It is set before the cabinet test, so it takes effect without the
    // chemical cabinet too.
    DEBDATA_Globals.P0 = 101.325 * std::pow(1 - DEBDATA_Params.SiteElevation * 0.000022608988, 5.2558797);
    if (!DEB_HaveChem) return DEB_ERR_NO_PACC;
    // The installed filter has one type, 1 for offset or 2 for flexo, so at most one of the two
    // PACC options can initialize with it; the other keeps DEB_ERR_WRONG_FILTER as its status.
    const u16 id = DEBCORE_ChemicalFilterSetup();
    if (type == 1) {
        if (id != 0) return id;
        if (DEBDATA_ChemicalFilterType != 1) return DEB_ERR_WRONG_FILTER;
    } else {
        if (id == 0 && DEBDATA_ChemicalFilterType != 2) return DEB_ERR_WRONG_FILTER;
        if (id != 0) return id;
    }
    // Blower and nozzle may already have been set up by F_PocInit, which ran earlier; both calls
    // then return without repeating the work.
    DEBCORE_BlowerInit();
    DEB_LidFound = IOS_PointFind("DEB_LidPresent", &DEB_LidPoint, 0) == 0 ? 1 : 0;
    if (const u16 r = DEBCORE_NozzleSetup(); r != 0) return r;
    if (const u16 r = DEBCORE_BellmouthSetup(); r != 0) return r;
    return DEBCORE_DifferentialSetup();
}
u16 F_OffsetInit(void) { return F_PaccInit(1); }
u16 F_FlexoInit(void) { return F_PaccInit(2); }

// Checks the chemical filter before touching the blower. An expired filter refuses the option,
// while one close to its limit warns and carries on.
u16 F_PaccEnable(void) {
    if (!DEB_HaveChem) return DEB_ERR_NO_PACC;
    u32 used = 0, max = 0;
    if (const u16 r = DEBUTIL_FilterUsageRead(&used); r != 0) return r;
    if (const u16 r = DEBUTIL_MaxUsageRead(&max); r != 0) return r;
    if (used >= max) return DEB_ERR_CHEM_EXPIRED;
    // Warns from 90 percent of the limit: with max 5000 that is from 4500. The products are 64
    // bits wide because used * 1000 can exceed 32.
    if (static_cast<u64>(used) * 1000 >= static_cast<u64>(max) * 900) {
        F_Warn(DEB_ERR_CHEM_ALMOST);
        DEBCORE_OperatorPrompt(DEB_ERR_CHEM_ALMOST);
    }
    if (F_LidOff()) return DEB_ERR_LID;
    // Cancelled before the calibrations and the wait, so that a switch-off left over from the last
    // plot cannot hit this run.
    NU_Control_Timer(&DEB_TimerBlower, NU_DISABLE_TIMER);
    for (DEB_Sensor* s : {&DEBDATA_Nozzle, &DEBDATA_Bellmouth, &DEBDATA_Differential})
        if (const u16 r = DEBUTIL_SensorCalibrate(s); r != 0) return r;
    if (const u16 r = F_BlowerWait(); r != 0) return r;
    DEBUTIL_NozzleSamplingStart();
    DEBUTIL_CabinetSamplingStart();
    DEB_Globals& g = DEBDATA_Globals;
    // These flags limit their warnings to one per run; resetting them here lets the next plot
    // report again. The waiting flags are cleared so that the monitor starts a fresh stability
    // timeout.
    g.chem_filter_warned = g.emissions_warned = g.partial_blockage_warned = 0;
    g.waiting_nozzle = g.waiting_cabinet = 0;
    return 0;
}

u16 F_PaccDisable(void) {
    DEBUTIL_NozzleSamplingStop();
    DEBUTIL_CabinetSamplingStop();
    if (DEBDATA_Params.BlowerOffDelay != 0 && DEBUTIL_BlowerReadsOn()) {
        F_BlowerDelayedOff();
        // The plot's share is added to the total read from the filter. A negative share is
        // reported and leaves the stored total as it was.
        s32 plot = 0;
        if (const u16 r = DEBUTIL_CalculateFilterUsage(&plot); r != 0) return r;
        if (plot < 0) return DEB_ERR_USAGE_NEGATIVE;
        u32 used = 0;
        if (const u16 r = DEBUTIL_FilterUsageRead(&used); r != 0) return r;
        return DEBUTIL_FilterUsageWrite(used + static_cast<u32>(plot));
    }
    DEBCORE_BlowerOff();
    return 0;
}

u16 F_PaccMonitor(void) {
    DEB_Globals& g = DEBDATA_Globals;
    // The emissions warning goes out on the first pass after enabling, before anything else can
    // return.
    if (!g.emissions_warned) {
        F_Warn(DEB_ERR_EMISSIONS);
        g.emissions_warned = 1;
    }
    if (F_LidOff()) return DEB_ERR_LID;
    if (!DEBUTIL_BlowerReadsOn()) return DEB_ERR_BLOWER_OFF;
    const u8 ns = DEB_NozzleSampling.stable, cs = DEB_CabinetSampling.stable;
    // One timer covers both flows and starts when neither is being waited for. If one settles
    // first, the other continues under the timeout already running.
    if ((!ns || !cs) && !g.waiting_nozzle && !g.waiting_cabinet) {
        DEBUTIL_StabilityTimerStart(35000);
        if (!ns) {
            g.waiting_nozzle = 1;
            VBS_Printf(F_SRV, "Waiting for nozzle flow to stabilize\n");
        }
        if (!cs) {
            g.waiting_cabinet = 1;
            VBS_Printf(F_SRV, "Waiting for cabinet flow to stabilize\n");
        }
    }
    if (ns && g.waiting_nozzle) {
        g.waiting_nozzle = 0;
        VBS_Printf(F_SRV, "Nozzle flow has stabilized\n");
    }
    if (cs && g.waiting_cabinet) {
        g.waiting_cabinet = 0;
        VBS_Printf(F_SRV, "Cabinet flow has stabilized\n");
    }
    if (ns && cs) DEBUTIL_StabilityTimerStop();
    // Until the timeout an unsteady flow suppresses the checks; after it, the readings are judged
    // as they are.
    if ((!ns || !cs) && !DEBUTIL_StabilityTimerExpired()) return 0;
    s32 p = 0, b = 0, d = 0, qc = 0;
    if (const u16 r = DEBUTIL_NozzlePressureGet(&DEBDATA_Nozzle, &p); r != 0) return r;
    if (const u16 r = DEBUTIL_BellmouthPressureGet(&b); r != 0) return r;
    if (const u16 r = DEBUTIL_DifferentialPressureGet(&d); r != 0) return r;
    // The cabinet flow is derived from differential and bellmouth pressure. DEBCORE_PaccCheck
    // compares it with the nozzle flow to tell leaks and blockages from a full filter.
    if (const u16 r = DEBUTIL_CabinetFlowFromPressures(d, b, &qc); r != 0) return r;
    return DEBCORE_PaccCheck(p, DEBUTIL_NozzleFlowFromPressure(p), b, d, qc);
}

// ---- Displays -----------------------------------------------------------------------------------
typedef void (*F_Print)(void* ctx, const char* fmt, ...);
// The display functions write through a caller-supplied print function and leave the option state
// unchanged.
void F_AirDisplay(F_Print print, void* ctx) {
    print(ctx, "Air jet: %s\n", DEB_AirJetFound && IOS_PointRead(&DEB_AirJetPoint) ? "enabled" : "disabled");
}
// Shared head of the POC and PACC displays. The settled flag shown is the one that belongs to the
// blower's present state.
void F_LidBlower(F_Print print, void* ctx) {
    const DEB_Globals& g = DEBDATA_Globals;
    print(ctx, "Lid closed/filter present    : %s\n",
          DEB_LidFound && IOS_PointRead(&DEB_LidPoint) ? "present" : "not present");
    if (DEBUTIL_BlowerReadsOn())
        print(ctx, "Blower                       : on (%s)\n\n", g.blower_on_stable ? "stable" : "not stable");
    else
        print(ctx, "Blower                       : off (%s)\n\n", g.blower_off_stable ? "stable" : "not stable");
}

// kPa x 1000 to inches of water x 1000, SCMH x 1000 to SCFM x 1000.
s32 F_Inches(s32 kpa) { return static_cast<s32>(kpa * 4.018646); }
// 85000, or 85 SCMH, gives 50029, or about 50 SCFM; the fraction is truncated.
s32 F_Scfm(s32 scmh) { return static_cast<s32>(scmh * 0.588578); }

// Pressure and flow are both read before printing, so one failed reading marks the pair invalid
// instead of showing half of it.
void F_NozzleLines(F_Print print, void* ctx, DEB_Sensor* s, bool second) {
    s32 p = 0, q = 0;
    if (DEBUTIL_NozzlePressureGet(s, &p) == 0 && DEBUTIL_NozzleFlowGet(s, &q) == 0) {
        print(ctx, second ? "Nozzle2 Pressure             : %y kPa ( %y \"H20 )\n"
                          : "Nozzle Pressure              : %y kPa ( %y \"H20 )\n", p, F_Inches(p));
        print(ctx, second ? "Nozzle2 Flow                 : %y SCMH ( %y SCFM )\n"
                          : "Nozzle Flow                  : %y SCMH ( %y SCFM )\n", q, F_Scfm(q));
    } else {
        print(ctx, second ? "Nozzle2 Pressure (invalid)   : xxx kPa ( xxx \"H20 )\n"
                          : "Nozzle Pressure (invalid)    : xxx kPa ( xxx \"H20 )\n");
        print(ctx, second ? "Nozzle2 Flow (invalid)       : xxx SCMH ( xxx SCFM )\n"
                          : "Nozzle Flow (invalid)        : xxx SCMH ( xxx SCFM )\n");
    }
}

void F_PocDisplay(F_Print print, void* ctx) {
    if (!DEB_HaveBase && !DEB_HaveChem) {
        print(ctx, "Neither UDRC-B or UDRC-L debris removal options are available\n");
        return;
    }
    F_LidBlower(print, ctx);
    // The contact is all there is to show without a nozzle sensor, and its reading counts only
    // while the blower runs, as the printed note says.
    if (!DEBDATA_POCNozzleAvailable) {
        print(ctx, "! Blower must be 'on' for filter full to be valid !\n");
        print(ctx, "Filter full                  : %s\n\n",
              DEB_FilterFullFound && IOS_PointRead(&DEB_FilterFullPoint) ? "full" : "not full");
        return;
    }
    F_NozzleLines(print, ctx, &DEBDATA_Nozzle, false);
    if (DEBDATA_Globals.nozzle2_in_use) F_NozzleLines(print, ctx, &DEBDATA_Nozzle2, true);
}

void F_PaccDisplay(F_Print print, void* ctx) {
    if (!DEB_HaveChem) {
        print(ctx, "UDRC-L hardware debris removal option not available\n");
        return;
    }
    F_LidBlower(print, ctx);
    s32 p = 0, q = 0, b = 0, d = 0, qc = 0;
    // The readings are chained, so the first failure skips the rest and the whole block prints as
    // invalid; the cabinet flow needs the two pressures read just before it.
    if (DEBUTIL_NozzlePressureGet(&DEBDATA_Nozzle, &p) == 0 && DEBUTIL_NozzleFlowGet(&DEBDATA_Nozzle, &q) == 0 &&
        DEBUTIL_BellmouthPressureGet(&b) == 0 && DEBUTIL_DifferentialPressureGet(&d) == 0 &&
        DEBUTIL_CabinetFlowFromPressures(d, b, &qc) == 0) {
        print(ctx, "Nozzle Pressure              : %y kPa  ( %y \"H20 )\n", p, F_Inches(p));
        print(ctx, "Nozzle Flow                  : %y SCMH ( %y SCFM )\n", q, F_Scfm(q));
        print(ctx, "Bellmouth Pressure           : %y kPa  ( %y \"H20 )\n", b, F_Inches(b));
        print(ctx, "Differential Pressure        : %y kPa  ( %y \"H20 )\n", d, F_Inches(d));
        print(ctx, "Cabinet Flow                 : %y SCMH ( %y SCFM )\n\n", qc, F_Scfm(qc));
    } else {
        print(ctx, "Nozzle Pressure (invalid)    : xxx kPa  ( xxx \"H20 )\n");
        print(ctx, "Nozzle Flow (invalid)        : xxx SCMH ( xxx SCFM )\n");
        print(ctx, "Nozzle Flow Settled (invalid): xxx \n\n");
        print(ctx, "Bellmouth Pressure (invalid) : xxx kPa  ( xxx \"H20 )\n");
        print(ctx, "Differential Press (invalid) : xxx kPa  ( xxx \"H20 )\n");
        print(ctx, "Cabinet Flow (invalid)       : xxx SCMH ( xxx SCFM )\n\n");
        print(ctx, "Cabinet Flow Settled (invalid): xxx\n\n");
    }
    // Filter type and usage do not depend on the pressure readings and are printed in either case.
    const u32 t = DEBDATA_ChemicalFilterType;
    print(ctx, t == 1 ? "Currently an OFFSET filter is installed:\n"
               : t == 2 ? "Currently a FLEXO filter is installed:\n"
                        : "Unknown filter type is installed:\n");
    u32 used = 0, max = 0;
    if (DEBUTIL_FilterUsageRead(&used) == 0) print(ctx, "FilterUsage: %y\n", used);
    else print(ctx, "FilterUsage: INVALID\n");
    if (DEBUTIL_MaxUsageRead(&max) == 0) print(ctx, "MaxUsage:    %y\n\n", max);
    else print(ctx, "MaxUsage:    INVALID\n\n");
}

// ---- Task ----------------------------------------------------------------------------------------
void F_Answer(MSG_Message* m, u16 status) {
    // Turns the command message itself into the answer. Parameters 0 and 1 are the tag and
    // callback that the API functions put there.
    UNSIGNED tag = 0, callback = 0;
    MSG_CmdParamGet(m, 0, &tag);
    MSG_CmdParamGet(m, 1, &callback);
    if (status == 0) MSG_StateSetup(m, 1, 0, 0);
    else MSG_ErrorSetup(m, status, 0);
    if (callback != 0) {
        VBS_Printf(F_DBG, "Callback being called\n");
        // The message passes to the callback together with the tag, and this function does not
        // touch it again. Without a callback the result is printed and the message released here.
        reinterpret_cast<DEB_Callback>(callback)(m, reinterpret_cast<void*>(tag));
        return;
    }
    if (status != 0) {
        VBS_Printf(F_CUS, "%s:\n", "Error");
        ERR_UnsolicitedReport(status, ERR_CLASS_FROM_TABLE);
    } else {
        MON_Printf("%s\n", "Command Complete");
        VBS_Printf(F_DBG, "[No callback funcion]\n");
    }
    MSG_Release(m);
}

// In state 0 the task stops monitoring and waits for the next command without a timeout.
void F_Idle(void) {
    DEBDATA_Globals.DebrisTaskStatus = 0;
    VBS_Printf(F_DBG, "Debris Removal Task idle\n");
}

// Starts the requested options that are not yet running. If none is left after dropping those, the
// request succeeds without further action.
u16 F_SwitchOn(u32 f) {
    DEB_Globals& g = DEBDATA_Globals;
    if (f & g.CurrentOption) {
        VBS_Printf(F_CUS, "** Warning ** Option already running, not starting again\n");
        f &= ~g.CurrentOption;
    }
    if (f == 0) return 0;
    // After a monitoring error the request is refused, but the state returns to idle, so a
    // following request is not turned down on this ground.
    if (g.DebrisTaskStatus == 3) {
        F_Idle();
        return DEB_ERR_IN_ERROR;
    }
    // The init status of each requested option is tested before the first is enabled, so an
    // unavailable one does not leave another switched on.
    for (u32 i = 0; DEB_DebrisOption[i].mask != 0; ++i)
        if ((f & DEB_DebrisOption[i].mask) && *DEB_DebrisOption[i].init_status != 0)
            return *DEB_DebrisOption[i].init_status;
    for (u32 i = 0; DEB_DebrisOption[i].mask != 0; ++i) {
        const DEB_Option& o = DEB_DebrisOption[i];
        if ((f & o.mask) == 0) continue;
        VBS_Printf(F_SRV, "Enabling %s\n", o.name);
        if (o.enable != nullptr) {
            // When enabling fails midway, the option's own disable undoes what had been started,
            // such as sampling or the blower. Its bit in CurrentOption is not set.
            if (const u16 r = o.enable(); r != 0) {
                if (o.disable != nullptr) o.disable();
                F_Idle();
                return r;
            }
        }
        g.CurrentOption |= o.mask;
    }
    g.DebrisTaskStatus = 2;
    VBS_Printf(F_DBG, "Debris Removal Task running\n");
    return 0;
}

// Disables the requested options whether or not they are marked as running. At the first failure
// the loop ends, leaving the bits of that option and of those after it set.
u16 F_SwitchOff(u32 f) {
    DEB_Globals& g = DEBDATA_Globals;
    u16 result = 0;
    for (u32 i = 0; DEB_DebrisOption[i].mask != 0; ++i) {
        const DEB_Option& o = DEB_DebrisOption[i];
        if ((f & o.mask) == 0) continue;
        if (*o.init_status != 0) {
            result = *o.init_status;
            break;
        }
        VBS_Printf(F_SRV, "Turning off %s\n", o.name);
        if (o.disable != nullptr)
            if (const u16 r = o.disable(); r != 0) {
                result = r;
                break;
            }
        g.CurrentOption &= ~o.mask;
    }
    // The monitoring error stays readable through DEB_StateGet until the last option is off, and
    // is cleared here.
    if (g.CurrentOption == 0) {
        F_Idle();
        g.MonitorErrorCode = 0;
    }
    return result;
}

// One pass over the running options in table order, ending at the first error. State 3 then keeps
// the task from calling this again, so an error is reported once and not on each pass.
void F_Monitor(void) {
    DEB_Globals& g = DEBDATA_Globals;
    for (u32 i = 0; DEB_DebrisOption[i].mask != 0; ++i) {
        const DEB_Option& o = DEB_DebrisOption[i];
        if ((g.CurrentOption & o.mask) == 0 || o.monitor == nullptr) continue;
        const u16 r = o.monitor();
        if (r == 0) continue;
        g.DebrisTaskStatus = 3;
        g.MonitorErrorCode = r;
        VBS_Printf(F_SRV, "Error %u occurred during monitoring\n", static_cast<u32>(r));
        ERR_UnsolicitedReport(r, ERR_CLASS_FROM_TABLE);
        // For a lost cabinet, a loose hose or either of them with an open lid the blower is
        // stopped at once. Other errors leave it running until the option is stopped.
        if (r == DEB_ERR_CABINET_POWER || r == DEB_ERR_HOSE || r == DEB_ERR_HOSE_POWER_LID) {
            VBS_Printf(F_SRV, "Turning debris blower off\n");
            DEBCORE_BlowerOff();
        }
        return;
    }
}

}  // namespace

// The order here is the order of initializing, enabling and monitoring, and it matches the indexes
// of DEB_InitStatus. The PACC rows differ in their init function, which checks the filter type.
// Loops stop at the zero mask, so that row must stay last.
const DEB_Option DEB_DebrisOption[] = {
    {DEB_DEBRIS_OPTION_AIR_JET, "Air Jet", &DEB_InitStatus[0], F_AirInit, F_AirOn, F_AirOff, F_AirCheck, F_AirDisplay},
    {DEB_DEBRIS_OPTION_POC, "POC", &DEB_InitStatus[1], F_PocInit, F_PocEnable, F_PocDisable, F_PocMonitor,
     F_PocDisplay},
    {DEB_DEBRIS_OPTION_PACC_OFFSET, "Offset PACC", &DEB_InitStatus[2], F_OffsetInit, F_PaccEnable, F_PaccDisable,
     F_PaccMonitor, F_PaccDisplay},
    {DEB_DEBRIS_OPTION_PACC_FLEXO, "Flexo PACC", &DEB_InitStatus[3], F_FlexoInit, F_PaccEnable, F_PaccDisable,
     F_PaccMonitor, F_PaccDisplay},
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- Checks -------------------------------------------------------------------------------------
u16 DEBCORE_ConflictRule(u32* mask, u32 running) {
    // Drops or refuses options that cannot run together. PACC wins over POC, and two PACC types
    // are an error. Offset plus POC, 0x6, with nothing running becomes 0x4; flexo requested while
    // offset runs gives DEB_ERR_PACC_TWICE. On an error *mask is left unchanged.
    u32 f = *mask;
    const u32 POC = DEB_DEBRIS_OPTION_POC, OFF = DEB_DEBRIS_OPTION_PACC_OFFSET, FLX = DEB_DEBRIS_OPTION_PACC_FLEXO;
    // The task applies the rule to stop commands as well, so a POC stop during PACC is reduced to
    // an empty mask and succeeds without effect.
    if ((f & POC) && (running & (OFF | FLX))) {
        VBS_Printf(F_CUS, "** Warning ** PACC debris removal or simulation already running\n");
        VBS_Printf(F_CUS, "** Warning ** Ignoring the POC option\n");
        f &= ~POC;
    }
    if (f & OFF) {
        if (f & POC) {
            VBS_Printf(F_CUS, "** Warning ** Both POC and Offset PACC debris removal selected\n");
            VBS_Printf(F_CUS, "** Warning ** Ignoring the POC option\n");
            f &= ~POC;
        }
        if ((f & FLX) || (running & FLX)) return DEB_ERR_PACC_TWICE;
    }
    if (f & FLX) {
        if (f & POC) {
            VBS_Printf(F_CUS, "** Warning ** Both POC and Flexo PACC debris removal selected\n");
            VBS_Printf(F_CUS, "** Warning ** Ignoring the POC option\n");
            f &= ~POC;
        }
        if ((f & OFF) || (running & OFF)) return DEB_ERR_PACC_TWICE;
    }
    *mask = f;
    return 0;
}

// Judges one nozzle reading from the gravest fault to the mildest, so the order of the tests
// decides which error is reported. With the default limits a flow below 17 SCMH points to hose,
// power or lid, below 65 is too low, and below 71 means a full filter.
u16 DEBCORE_PocNozzleCheck(s32 P, s32 Q) {
    const DEB_Params& p = DEBDATA_Params;
    if (P < -p.PressZero) return DEB_ERR_NOZZLE_SENSOR;
    if (P > p.PressMaxNozzle) return DEB_ERR_NOZZLE_BLOCKED;
    if (Q < p.FlowZero) return DEB_ERR_HOSE_POWER_LID;
    if (Q < p.FlowLow) return DEB_ERR_FLOW_LOW;
    if (Q < p.FlowMin) {
        // The latch is stored before the error is returned, so the filter still counts as full
        // when the flow recovers slightly.
        if (const u16 r = F_LatchStore(1); r != 0) return r;
        return DEB_ERR_FILTER_FULL;
    }
    // Hysteresis: once latched, the flow must rise above FlowMarginal to clear it. With the
    // defaults 73 SCMH is still full after a latch but just a warning without one, and 80 clears
    // the latch.
    if (DEBDATA_Params.PartFilterLatch) {
        if (Q <= p.FlowMarginal) return DEB_ERR_FILTER_FULL;
        if (const u16 r = F_LatchStore(0); r != 0) return r;
    }
    if (Q <= p.FlowMarginal && !DEBDATA_Globals.base_filter_warned) {
        F_Warn(DEB_ERR_FILTER_ALMOST_FULL);
        DEBCORE_OperatorPrompt(DEB_ERR_FILTER_ALMOST_FULL);
        DEBDATA_Globals.base_filter_warned = 1;
    }
    return 0;
}

// Compares the flow at the nozzle (Qn) with that in the cabinet (Qc). Implausible pressures come
// first, since the flows are computed from them; then a large difference between the flows, and
// last the common level that shows the state of the filter.
u16 DEBCORE_PaccCheck(s32 P, s32 Qn, s32 B, s32 D, s32 Qc) {
    const DEB_Params& p = DEBDATA_Params;
    DEB_Globals& g = DEBDATA_Globals;
    if (D < -p.PressZero || D > p.PressMaxDiffBell) {
        VBS_Printf(F_CUS, "Differential (%ld) pressure out of range (%ld to %ld)\n", D, -p.PressZero,
                   p.PressMaxDiffBell);
        return DEB_ERR_SENSORS;
    }
    if (B < -p.PressZero || B > p.PressMaxBellmouth) return DEB_ERR_SENSORS;
    if (P < -p.PressZero) return DEB_ERR_NOZZLE_SENSOR;
    // High nozzle pressure alone is not taken as a blockage; the cabinet flow has to be below the
    // minimum as well.
    if (P > p.PressMaxNozzle && Qc < p.FlowMin) return DEB_ERR_NOZZLE_BLOCKED;
    const s32 diff = Qc - Qn;
    // With the default limit of 8.5, Qc = 90 and Qn = 80 differ by 10: both are above the minimum,
    // so this warns once of a partial blockage and returns 0 without reaching the filter tests.
    if ((diff < 0 ? -diff : diff) > p.FlowMaxDiff) {
        if (Qn < p.FlowZero) return DEB_ERR_HOSE;
        if (Qc < p.FlowMin || Qn < p.FlowMin) return DEB_ERR_BLOCKAGE_LOW_FLOW;
        if (!g.partial_blockage_warned) {
            F_Warn(DEB_ERR_PARTIAL_BLOCKAGE);
            g.partial_blockage_warned = 1;
        }
        return 0;
    }
    // Here the two flows agree, so both being near zero points to the cabinet's power and not to
    // the hose.
    if (Qn < p.FlowZero && Qc < p.FlowZero) return DEB_ERR_CABINET_POWER;
    if (Qn <= p.FlowLow || Qc <= p.FlowLow) return DEB_ERR_FLOW_LOW;
    if (Qn <= p.FlowMin || Qc <= p.FlowMin) {
        if (const u16 r = F_LatchStore(1); r != 0) return r;
        return DEB_ERR_FILTER_FULL;
    }
    // With the latch set, a nozzle flow that is not above marginal still counts as a full filter,
    // as in the POC check.
    if (p.PartFilterLatch && Qn <= p.FlowMarginal) {
        VBS_Printf(F_CUS, "Nozzle flow below marginal\n");
        return DEB_ERR_FILTER_FULL;
    }
    if ((Qn <= p.FlowMarginal || Qc <= p.FlowMarginal) && !g.chem_filter_warned) {
        F_Warn(DEB_ERR_FILTER_ALMOST_FULL);
        DEBCORE_OperatorPrompt(DEB_ERR_FILTER_ALMOST_FULL);
        g.chem_filter_warned = 1;
        return 0;
    }
    // Both flows must be above marginal before the latch is cleared, while the nozzle flow alone
    // is enough to keep reporting a full filter.
    if (Qn > p.FlowMarginal && Qc > p.FlowMarginal && p.PartFilterLatch) return F_LatchStore(0);
    return 0;
}

// ---- Blower and sensors ----------------------------------------------------------------------------
void DEBCORE_BlowerInit(void) {
    // Runs its body once, although both POC and PACC initialization call it. A blower that cannot
    // be found stays unavailable, and DEBCORE_BlowerOn then returns an error.
    if (DEBDATA_Globals.blower_available) return;
    if (IOS_PointFind("DEB_Blower", &DEB_BlowerPoint, 0) != 0) return;
    // Has to be set before the next call, which refuses to work without an available blower.
    DEBDATA_Globals.blower_available = 1;
    DEBCORE_BlowerOff();
    // Waits 200 ticks, 10 seconds, and then declares the blower settled without waiting for the
    // longer timer that DEBCORE_BlowerOff has just started.
    NU_Sleep(200);
    DEBDATA_Globals.blower_off_stable = 1;
}

// Switches on and starts the settling time. A pending delayed switch-off is cancelled here, so it
// cannot stop a blower that has just been requested.
u16 DEBCORE_BlowerOn(void) {
    if (!DEBDATA_Globals.blower_available) return DEBUTIL_SoftwareError("Blower not available");
    IOS_PointWrite(&DEB_BlowerPoint, 1);
    // The timer is stopped before its flag is cleared; in the other order it could expire in
    // between and mark a running blower as settled off.
    NU_Control_Timer(&DEB_TimerOffSettle, NU_DISABLE_TIMER);
    DEBDATA_Globals.blower_off_stable = 0;
    NU_Control_Timer(&DEB_TimerBlower, NU_DISABLE_TIMER);
    // The delay is in milliseconds: the default of 4 seconds is 4000, which gives 4000 * 1000 /
    // 50000 = 80 ticks.
    F_OneShot(&DEB_TimerOnSettle, F_OnSettled, static_cast<UNSIGNED>(DEBDATA_Params.BlowerOnPostDelay) * 1000u / 50000u);
    return 0;
}

// Mirror image of DEBCORE_BlowerOn, with a fixed settling time of 600 ticks, or 30 seconds.
// Clearing blower_on_stable makes the next F_BlowerWait wait again after a restart.
u16 DEBCORE_BlowerOff(void) {
    if (!DEBDATA_Globals.blower_available) return DEBUTIL_SoftwareError("Blower not available");
    IOS_PointWrite(&DEB_BlowerPoint, 0);
    NU_Control_Timer(&DEB_TimerOnSettle, NU_DISABLE_TIMER);
    DEBDATA_Globals.blower_on_stable = 0;
    NU_Control_Timer(&DEB_TimerBlower, NU_DISABLE_TIMER);
    F_OneShot(&DEB_TimerOffSettle, F_OffSettled, 600);
    return 0;
}

// Picks descriptor and analog input according to the cabinet. The two cabinets accept different
// sensor type numbers, and a number that does not fit falls back to a default with a message.
u16 DEBCORE_NozzleSetup(void) {
    if (DEBDATA_Nozzle.Sensor != nullptr) return 0;
    const DEB_SensorDescriptor* d = nullptr;
    if (DEB_HaveBase) {
        VBS_Printf(F_DBG, "UDRC Base Hardware Available\n");
        switch (DEBDATA_Params.NozzleSensorType) {
            case 0: d = &DEB_MPX5100; VBS_Printf(F_SRV, "Using Motorola 5100 (onboard) nozzle sensor\n"); break;
            case 4: d = &DEB_Setra100; VBS_Printf(F_SRV, "Using Setra 100 nozzle sensor\n"); break;
            case 5: d = &DEB_MPX5100Sat; VBS_Printf(F_SRV, "Using Motorola 5100 (satellite) nozzle sensor\n"); break;
            case 6: d = &DEB_MPX5050Sat; VBS_Printf(F_SRV, "Using Motorola 5050 (satellite) nozzle sensor\n"); break;
            default:
                VBS_Printf(F_SRV, "Invalid sensor type, defaulting to Motorola 5100 (onboard)\n");
                d = &DEB_MPX5100;
        }
        F_SensorPick(&DEBDATA_Nozzle, "nozzle", "AI_UDRC_POCNozzPress", d);
    } else if (DEB_HaveChem) {
        VBS_Printf(F_DBG, "UDRC HARVID Hardware Available\n");
        switch (DEBDATA_Params.NozzleSensorType) {
            case 2: d = &DEB_Setra25; VBS_Printf(F_SRV, "Using Setra 25 nozzle sensor\n"); break;
            case 3: d = &DEB_Setra50; VBS_Printf(F_SRV, "Using Setra 50 nozzle sensor\n"); break;
            case 4: d = &DEB_Setra100; VBS_Printf(F_SRV, "Using Setra 100 nozzle sensor\n"); break;
            // Type 0, the default of the NozzleSensorType parameter, is not among the cases here,
            // so an unconfigured chemical cabinet ends up with the Setra 25.
            default: VBS_Printf(F_SRV, "Invalid sensor type, defaulting to Setra 25\n"); d = &DEB_Setra25;
        }
        F_SensorPick(&DEBDATA_Nozzle, "nozzle", "AI_UDRC_PACCNozzPress", d);
    } else {
        return DEB_ERR_NO_OPTIONS;
    }
    return F_Setup(&DEBDATA_Nozzle);
}

// Exists for the base cabinet alone. The descriptor is preset to the satellite sensor, which is
// what an unknown type keeps.
u16 DEBCORE_Nozzle2Setup(void) {
    if (!DEB_HaveBase) return DEB_ERR_NO_OPTIONS;
    if (DEBDATA_Nozzle2.Sensor != nullptr) return 0;
    const DEB_SensorDescriptor* d = &DEB_MPX5100Sat;
    switch (DEBDATA_Params.Nozzle2SensorType) {
        case 0: d = &DEB_MPX5100; break;
        case 5: d = &DEB_MPX5100Sat; break;
        case 6: d = &DEB_MPX5050Sat; break;
        default: VBS_Printf(F_SRV, "Invalid sensor type, defaulting to Motorola 5100 nozzle2 (satellite)\n");
    }
    F_SensorPick(&DEBDATA_Nozzle2, "nozzle2", "AI_UDRC_POCNozz2Press", d);
    return F_Setup(&DEBDATA_Nozzle2);
}

// Bellmouth and differential sensors have fixed types, so there is no parameter to consult; both
// belong to the chemical cabinet.
u16 DEBCORE_BellmouthSetup(void) {
    if (!DEB_HaveChem) return DEB_ERR_NO_PACC;
    if (DEBDATA_Bellmouth.Sensor != nullptr) return 0;
    F_SensorPick(&DEBDATA_Bellmouth, "bellmouth", "AI_UDRC_BellPress", &DEB_Setra100);
    return F_Setup(&DEBDATA_Bellmouth);
}

u16 DEBCORE_DifferentialSetup(void) {
    if (!DEB_HaveChem) return DEB_ERR_NO_PACC;
    if (DEBDATA_Differential.Sensor != nullptr) return 0;
    F_SensorPick(&DEBDATA_Differential, "differential", "AI_UDRC_DiffPress", &DEB_Setra10);
    return F_Setup(&DEBDATA_Differential);
}

// Finds out which chemical filter is installed by looking for its iButton items, offset first and
// then flexo.
u16 DEBCORE_ChemicalFilterSetup(void) {
    u8 state = 0;
    // Polls every 2 ticks until the iButton status turns nonzero; a failing status ends the wait
    // with its code. This can take a while, which is one reason initialization runs in the task.
    while (!DEBDATA_RunningNTSimulator) {
        if (const u16 r = IBM_StatusGet(&state); r != 0) return r;
        if (state != 0) break;
        NU_Sleep(2);
    }
    // The type is determined once. The second PACC option to initialize, and later calls, use the
    // stored result.
    if (DEBDATA_ChemicalFilterType != 0) return 0;
    u16 h = 0;
    u8 present = 0;
    u32 type = 1;
    // Finding the name is not enough: the item must also be present, otherwise the search goes on
    // with the flexo name.
    if (IBM_ItemFind("FDH_FilterUsage", &h) != 0 || IBM_ItemPresent(h, &present) != 0 ||
        !(present || DEBDATA_RunningNTSimulator)) {
        type = 2;
        if (IBM_ItemFind("Flexo_FilterUsage", &h) != 0 || IBM_ItemPresent(h, &present) != 0 ||
            !(present || DEBDATA_RunningNTSimulator))
            return DEB_ERR_CHEM_INIT;
    }
    // The type is known only once all eight of its items are.
    u16 items[DEB_CHEM_ITEMS] = {h};
    for (u32 i = 1; i < DEB_CHEM_ITEMS; ++i)
        if (const u16 s = IBM_ItemFind(DEBUTIL_ChemicalItemName(type, i), &items[i]); s != 0) return s;
    // Both globals are written after the last lookup has succeeded, so a failure leaves the type
    // at 0 and a later call tries again from the start.
    std::memcpy(DEBDATA_ChemicalFilterItems, items, sizeof items);
    DEBDATA_ChemicalFilterType = type;
    return 0;
}

void DEBCORE_OperatorPrompt(u16 code) {
    // Taking the semaphore without suspending keeps the monitoring task from blocking on an
    // operator. If it is not free, the new prompt is dropped.
    if (NU_Obtain_Semaphore(&F_PromptSema, NU_NO_SUSPEND) != NU_SUCCESS) return;
    u8 slot = 0;
    if (WMD_PromptCreate(&slot) != 0) return;
    const char* text = "";
    ERR_DescriptionGet(code, &text);
    // The steps run in order and stop at the first failure, in which case the half-built prompt is
    // removed.
    if (WMD_PromptSetup(slot, 0, 260, code, text, nullptr) != 0 || WMD_PromptButtonAdd(slot, 129, "OK", 0) != 0 ||
        WMD_PromptPost(slot) != 0)
        WMD_PromptRemove(&slot);
}

// Initializes the options and then serves the queue for good. Initialization happens here and not
// in DEB_Initialize because it sleeps while the blower settles and while the iButton is polled.
void DEBCORE_Task(UNSIGNED, VOID*) {
    DEB_Globals& g = DEBDATA_Globals;
    g.DebrisTaskStatus = 1;
    g.MonitorErrorCode = 0;
    g.CurrentOption = 0;
    for (u32 i = 0; DEB_DebrisOption[i].mask != 0; ++i) {
        const DEB_Option& o = DEB_DebrisOption[i];
        *o.init_status = o.init != nullptr ? o.init() : DEBUTIL_SoftwareError("No init function");
        if (*o.init_status != 0) VBS_Printf(F_DBG, "%s option init status: %u\n", o.name, static_cast<u32>(*o.init_status));
        else VBS_Printf(F_DBG, "%s initialization completed\n", o.name);
    }
    g.DebrisTaskStatus = 0;
    VBS_Printf(F_SRV, "Debris Removal Task finished initialization\n");
    for (;;) {
        // While options run, the wait for a command doubles as the monitoring interval: 20 ticks,
        // or 2 when bit 0x10 was in the last mask. In other states there is nothing to monitor and
        // the task sleeps until a command arrives.
        const s32 timeout = g.DebrisTaskStatus == 2 ? ((F_LastMask & 0x10u) ? 2 : 20) : static_cast<s32>(NU_SUSPEND);
        MSG_Message* m = nullptr;
        MSG_Message* reply = nullptr;
        MSG_CheckForCmd(&m, &reply, &DEB_Queue, DEB_SUBSYSTEM_ID, timeout);
        if (reply != nullptr) MSG_Release(reply);
        if (m != nullptr) {
            VBS_Printf(F_DBG, "Debris Removal Task received a new message\n");
            MSG_CmdCode code = 0;
            MSG_CmdCodeGet(m, &code);
            u32 f = 0;
            MSG_CmdParamGet(m, 2, &f);
            F_LastMask = f;
            u16 status = 0;
            if (code == DEB_CMD_OPTION_SET || code == DEB_CMD_OPTION_STOP || code == DEB_CMD_PIXEL_AREA) {
                // The rule may clear bits in f. If none remain, the command does nothing and is
                // answered as successful.
                status = DEBCORE_ConflictRule(&f, g.CurrentOption);
                if (status == 0 && f != 0) {
                    if (code == DEB_CMD_OPTION_SET) {
                        status = F_SwitchOn(f);
                    } else {
                        u32 v[5] = {};
                        for (u16 i = 0; i < 5; ++i) MSG_CmdParamGet(m, static_cast<u16>(3 + i), &v[i]);
                        if (code == DEB_CMD_OPTION_STOP) {
                            // The plot figures are stored before F_SwitchOff because disabling a
                            // PACC option calculates the filter usage of the plot.
                            g.MainScanImageSizePixels = v[0];
                            g.SubScanImageSizePixels = v[1];
                            // Both resolutions share one parameter, mainscan in the upper half, as
                            // DEB_OptionStop packs them: 2400 and 1200 travel as 0x096004B0.
                            g.ImageDPIMainScan = static_cast<u16>(v[2] >> 16);
                            g.ImageDPISubScan = static_cast<u16>(v[2]);
                            g.PlotPercentageComplete = static_cast<u16>(v[3]);
                            g.EmissionsIntensity = v[4];
                            // Cleared so that an area from an earlier pixel-area command does not
                            // linger beside the new image size.
                            g.PixelCountingArea = 0;
                        } else {
                            // This command also switches the options off; it differs from a stop
                            // in giving the imaged area directly instead of the image size.
                            g.PixelCountingArea = v[0];
                            g.EmissionsIntensity = v[1];
                        }
                        status = F_SwitchOff(f);
                    }
                }
            } else {
                status = DEBUTIL_SoftwareError("Invalid command message sent to queue");
            }
            F_Answer(m, status);
        }
        // Runs after a command as well as after a timeout, so an option just enabled gets its
        // first check at once.
        if (g.DebrisTaskStatus == 2) F_Monitor();
    }
}

// ---- API ----------------------------------------------------------------------------------------
u16 DEB_OptionSet(void* tag, DEB_Callback callback, u32 options) {
    // Returns the status of queueing alone; the outcome of the command reaches the caller through
    // the callback. Tag, callback and options must stay parameters 0 to 2, where F_Answer and the
    // task read them.
    return MSG_CmdSend(&DEB_Queue, DEB_CMD_OPTION_SET, 0, 0, 3, MSG_PARAM_POINTER, tag, MSG_PARAM_POINTER,
                       reinterpret_cast<void*>(callback), MSG_PARAM_INTEGER, options);
}

u16 DEB_OptionStop(void* tag, DEB_Callback callback, u32 options, u32 mainscan_pixels, u16 mainscan_dpi,
                   u32 subscan_pixels, u16 subscan_dpi, u16 percent, u32 emissions) {
    // Parameters 3 to 7 follow the order in which the task unpacks them into v. The two 16-bit
    // resolutions are packed into one word.
    return MSG_CmdSend(&DEB_Queue, DEB_CMD_OPTION_STOP, 0, 0, 8, MSG_PARAM_POINTER, tag, MSG_PARAM_POINTER,
                       reinterpret_cast<void*>(callback), MSG_PARAM_INTEGER, options, MSG_PARAM_INTEGER,
                       mainscan_pixels, MSG_PARAM_INTEGER, subscan_pixels, MSG_PARAM_INTEGER,
                       (static_cast<u32>(mainscan_dpi) << 16) | subscan_dpi, MSG_PARAM_INTEGER, percent,
                       MSG_PARAM_INTEGER, emissions);
}

// An alternative to DEB_OptionStop for callers that know the area, given in thousandths of a
// square metre; it ends the options too.
u16 DEB_PixelCountingAreaSet(void* tag, DEB_Callback callback, u32 options, u32 area, u32 emissions) {
    VBS_Printf(F_SRV, "PixelCounting Debris Off, Area = %lu%3lu square meters.\n", area / 1000, area % 1000);
    return MSG_CmdSend(&DEB_Queue, DEB_CMD_PIXEL_AREA, 0, 0, 5, MSG_PARAM_POINTER, tag, MSG_PARAM_POINTER,
                       reinterpret_cast<void*>(callback), MSG_PARAM_INTEGER, options, MSG_PARAM_INTEGER, area,
                       MSG_PARAM_INTEGER, emissions);
}

u16 DEB_StateGet(u8* running) {
    *running = DEBDATA_Globals.DebrisTaskStatus == 2 ? 1 : 0;
    // Read directly from the globals, not through the queue, so the answer is immediate. The code
    // is kept after the task has left the running state, until the last option is switched off.
    return DEBDATA_Globals.MonitorErrorCode;
}

// ---- Start-up -------------------------------------------------------------------------------------
namespace {

// The codes that F_Warn reports have class 4 here, and the zero row ends the list. Texts with %s
// take an argument when the error is raised.
const ERR_ErrorListEntry F_Errors[] = {
    {43001, "Debris removal software error: %s", ERR_CLASS_FATAL},
    {43002, "Particulate Only Collection (POC) debris removal is not enabled on this device", 3},
    {43003, "Particulate and Chemical Collection (PACC) debris removal is not enabled on this device", 3},
    {43004, "The air jet is enabled, but not turned on", 3},
    {43005, "The blower is not turned on", 3},
    {43006, "The flow rate is below the minimum required", 3},
    {43007, "The cabinet has lost power", 3},
    {43008, "The particulate filter is not present or upside down, the lid is not closed, or the data cable is disconnected", 3},
    {43009, "The particulate filter is almost full. Please ensure a replacement filter is on hand", 4},
    {43010, "The particulate filter is full. You must replace the particulate filter to continue imaging", 3},
    {43011, "The debris collection nozzle is blocked", 3},
    {43012, "The debris hose is disconnected", 3},
    {43013, "There is a problem with one or more of the pressure sensors in the debris removal cabinet", 3},
    {43014, "The debris hose is disconnected, the cabinet has lost power, or the cabinet lid is not latched properly", 3},
    {43015, "There may be a partial blockage of the collection nozzle, or a leak, but the flow rate is still above minimum", 4},
    {43016, "There is a partial blockage of the collection nozzle, or a leak, and the flow rate is below minimum", 3},
    {43017, "The media being imaged releases potentially harmful emissions.  See the Operator Manual for more information", 4},
    {43018, "The debris removal chemical filter is not present", 4},
    {43019, "The chemical filter has almost expired. Please ensure a replacement filter is on hand", 4},
    {43020, "The chemical filter has expired. You must replace the chemical filter and reset the output device to continue imaging", 3},
    {43021, "The chemical filter usage sensor is corrupt or the chemical filter was changed and the output device was not reset", 3},
    {43022, "Unable to communicate with the chemical filter.  See the Operator Manual for more information", 3},
    {43023, "The chemical filter usage calculated is negative", 3},
    {43024, "Unable to calibrate %s pressure sensor", 3},
    {43025, "Unable to communicate with the chemical filter during initialization. See the Operator Manual for more information", 3},
    {43026, "Timeout: the pressure sensor output failed to stabilize", 3},
    {43027, "No debris removal options are enabled on this device", 3},
    {43028, "There is a problem with the nozzle pressure sensor in the output device", 3},
    {43029, "Command failed: cannot run more than one PACC option at a time", 3},
    {43030, "Cannot start new debris option while another is in an error condition", 3},
    {43031, "The chemical filter installed is not suitable for the selected media", 3},
    {43032, "The particulate filter is almost full AND the chemical filter has almost expired", 3},
    {43033, "Cannot setup ibutton: %s", 3},
    {43034, "Chemical filter iButton already has valid usage information, did not reprogram", 3},
    {43035, "Conversion failed.", 3},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"DEB", DEB_SUBSYSTEM_ID, "13-Apr-2005 Debris Removal Subsystem", 1, 57, 0};

// The parameter table refers to its defaults and limits by address, so they are named constants
// with static lifetime and not literals.
const u16 U300 = 300, U20 = 20, U30000 = 30000, U0 = 0, U6 = 6;
const s16 S0 = 0, S408 = -408, S8848 = 8848;
const u8 B0 = 0;
const double D3033 = 3033, D2013 = 2013, D2789 = 2789.703, D1839 = 1839.091, D0125 = 0.125, D85 = 8.5,
             D2488 = 24.88, D249 = 2.49, D17 = 17, D65 = 65, D71 = 71, D76 = 76, D3 = 3, D1125 = 1125, D4 = 4,
             DM50000 = -50000, D50000 = 50000, DM10000 = -10000, D10000 = 10000, D2 = 2, D10 = 10;
constexpr u32 A1 = PRM_ACCESS_ALWAYS, A3 = PRM_ACCESS_HAZARDOUS;
const u8* const BB = &PRM_StorageBbram;
#define CB DEBUTIL_ParamChanged
// Takes the minimum before the maximum, while the row stores default, maximum, minimum; rows
// written out by hand follow the stored order.
#define FX(key, def, min, max, name, units, acc) \
    {key, BB, PRM_TYPE_FIXED, 1, 1, def, max, min, name, units, CB, acc, 1, nullptr}
// Key numbers and types must agree with what reads and writes them; F_LatchStore, for one, writes
// key 2502 as a single byte. The zero row ends the table.
const PRM_ParamDef F_Params[] = {
    {2501, BB, PRM_TYPE_U16, 1, 1, &U300, &U30000, &U20, "BlowerOffDelay", "seconds", CB, A1, 1, nullptr},
    {2502, BB, PRM_TYPE_BOOL, 1, 1, &B0, nullptr, nullptr, "PartFilterLatch", nullptr, CB, A3, 1, nullptr},
    FX(2503, &D3033, &DM50000, &D50000, "NozzleFlowConst", "E-07", A3),
    FX(2504, &D2013, &DM10000, &D10000, "NozzleFlowExp", "E-03", A3),
    FX(2505, &D2789, &DM10000, &D10000, "BellmouthFlowConst", "E-07", A3),
    FX(2506, &D1839, &DM10000, &D10000, "BellmouthFlowExp", "E-03", A3),
    FX(2507, &D0125, &DM10000, &D10000, "PressZero", "kPa", A3),
    FX(2508, &D85, &DM10000, &D10000, "PressMaxNozzle", "kPa", A3),
    FX(2509, &D2488, &DM10000, &D10000, "PressMaxBellmouth", "kPa", A3),
    FX(2510, &D249, &DM10000, &D10000, "PressMaxDiffBell", "kPa", A3),
    FX(2511, &D17, &DM10000, &D10000, "FlowZero", "SCMH", A3),
    FX(2512, &D65, &DM10000, &D10000, "FlowLow", "SCMH", A3),
    FX(2513, &D71, &DM10000, &D10000, "FlowMin", "SCMH", A3),
    FX(2514, &D76, &DM10000, &D10000, "FlowMarginal", "SCMH", A3),
    FX(2515, &D85, &DM10000, &D10000, "FlowMaxDiff", "SCMH", A3),
    FX(2516, &D3, &DM10000, &D10000, "FlowChangeRate", "SCMH", A1),
    {2517, BB, PRM_TYPE_S16, 1, 1, &S0, &S8848, &S408, "SiteElevation", "m", CB, A3, 1, nullptr},
    FX(2518, &D1125, &DM10000, &D10000, "PressureCorrectionExp", nullptr, A3),
    {2519, BB, PRM_TYPE_U16, 1, 1, &U0, &U6, &U0, "NozzleSensorType", nullptr, CB, A1, 1, nullptr},
    {2520, BB, PRM_TYPE_U16, 1, 1, &U0, &U6, &U0, "Nozzle2SensorType", nullptr, CB, A1, 1, nullptr},
    FX(2521, &D4, &D2, &D10, "BlowerOnPostDelay", "seconds", A1),
    {0},
};
#undef FX
#undef CB

// Kernel objects are needed for the task to work at all, so a failed creation is fatal.
void F_Kernel(STATUS s) {
    if (s != NU_SUCCESS) NUC_StatusFatal(s);
}

// An option that cannot be read is fatal, because treating it as off would silently hide installed
// hardware.
u8 F_Option(PRD_OptionId id) {
    u8 on = 0;
    if (PRD_OptionGet(id, &on) != 0) ERR_FatalError(DEB_ERR_SOFTWARE, 1, "Option read", "DEBCORE", __LINE__);
    return on;
}

}  // namespace

void DEB_Initialize(void) {
    if (const u16 s = PRD_SubsystemInfoRegister(&F_Info); s != 0) ERR_BootErrorAdd(s);
    // Created before the task and before anything can send to it; it is the one way commands reach
    // the task.
    F_Kernel(MSG_QueueCreate("DEBCMDQ", 5, &DEB_Queue));
    void* stack = nullptr;
    // The size must match the one given to NU_Create_Task below.
    if (UTL_BufferFalloc(&stack, 2000, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        ERR_FatalError(DEB_ERR_SOFTWARE, 1, "Task stack", "DEBCORE", __LINE__);
    DEBMOP_CommandsRegister();
    ERR_ErrorListAdd(DEB_SUBSYSTEM_ID, "DEB", F_Errors);
    if (const u16 s = PRM_RegisterTable(25, "debris", F_Params); s != 0)
        ERR_FatalError(s, 1, "debris parameters", "DEBCORE", __LINE__);
    // The blower's delays and the flow checks' limits are read at each
    // sample while it runs beside the head: not under whoever holds it.
    if (const u16 s = PRM_TableReadersSet(25, PRD_HOLD_HEAD); s != 0)
        ERR_FatalError(s, 1, "debris parameters", "DEBCORE", __LINE__);
    // Loaded before the timers and the task exist, since delays, limits and sensor types are used
    // as soon as the options initialize.
    if (const u16 s = DEBUTIL_ParamsLoad(); s != 0) ERR_FatalError(s, 1, "debris parameters", "DEBCORE", __LINE__);
    DEBUTIL_TimersCreate();
    // The timers are created disabled; F_OneShot sets their real delay on first use, so the times
    // given here do not matter.
    F_Kernel(NU_Create_Timer(&DEB_TimerBlower, "DEBBLWR", F_BlowerDelayed, 0, 1, 0, NU_DISABLE_TIMER));
    F_Kernel(NU_Create_Timer(&DEB_TimerOnSettle, "DEBBOST", F_OnSettled, 6, 1, 0, NU_DISABLE_TIMER));
    F_Kernel(NU_Create_Timer(&DEB_TimerOffSettle, "DEBBFST", F_OffSettled, 7, 1, 0, NU_DISABLE_TIMER));
    F_Kernel(NU_Create_Semaphore(&F_PromptSema, "PmptSema", 1, NU_FIFO));
    // Zeroing gives each sensor a null descriptor, meaning not set up, and a terminated name, both
    // of which F_SensorPick and the set-up functions count on.
    for (DEB_Sensor* s : {&DEBDATA_Nozzle, &DEBDATA_Nozzle2, &DEBDATA_Bellmouth, &DEBDATA_Differential}) *s = DEB_Sensor{};
    // Sea-level pressure as a starting value, until F_PaccInit replaces it with the value for the
    // site elevation.
    DEBDATA_Globals.P0 = 101.325;
    DEB_HaveBase = F_Option(PRD_OPT_DEBRIS_UDRCB);
    DEB_HaveChem = F_Option(PRD_OPT_DEBRIS_UDRCL);
    DEB_HaveNozzle2 = F_Option(PRD_OPT_277);
    // With both cabinets enabled the chemical one wins, so later code can treat the two flags as
    // exclusive.
    if (DEB_HaveBase && DEB_HaveChem) DEB_HaveBase = 0;
    DEBDATA_RunningNTSimulator = 0;
    // Started at once and able to preempt, so the queue, timers, semaphore, parameters and option
    // flags it uses have to be ready by now.
    F_Kernel(NU_Create_Task(&F_Task, "DEBTSK  ", DEBCORE_Task, 0, nullptr, stack, 2000, 100, 0, NU_PREEMPT, NU_START));
    DEBDATA_RunningNTSimulator = 1;
}
