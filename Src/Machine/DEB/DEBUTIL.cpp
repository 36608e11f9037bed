// The measuring half of debris removal: the "debris" parameters, pressure
// sensors and their conversion to kPa, calibration, nozzle and cabinet flow,
// stability sampling, and the chemical filter's usage records.
#include <cmath>
#include <cstring>

#include "Board/IBM/IBM.h"
#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Core/VBS/VBS.h"
#include "Machine/DEB/DEBPRIV.h"

// Turns raw sensor counts into pressures, flows and stability verdicts, and keeps the chemical
// filter's usage record. A count passes from F_Raw through ConvertSensorTokPa, which subtracts the
// Offset found by calibration, to the flow formulas, whose constants come from DEBDATA_Params.
// While sampling is active, timers refresh the stored AnalogValue and the pressure getters use it;
// otherwise they read the hardware. Pressures and flows are integers in thousandths. Parameters
// must be loaded before flows are calculated, and DEBUTIL_TimersCreate must run before sampling,
// calibration or a usage write.
DEB_Params DEBDATA_Params = {};
// The sensors start without a descriptor; until one is attached, a reading outside the simulator
// ends in a software error.
DEB_Sensor DEBDATA_Nozzle = {}, DEBDATA_Nozzle2 = {}, DEBDATA_Bellmouth = {}, DEBDATA_Differential = {};
// A previous flow of -1 marks a nozzle that has no earlier sample. The cabinet starts differently,
// as stable, already printed and with a previous flow of 0.
DEB_Sampling DEB_NozzleSampling = {0, 0, 0, 0, -1}, DEB_Nozzle2Sampling = {0, 0, 0, 0, -1},
             DEB_CabinetSampling = {0, 1, 1, 0, 0};
// 0 means that no filter has been identified yet; 1 is offset and 2 is flexo.
u32 DEBDATA_ChemicalFilterType = 0;
// Item handles that F_Item uses once the type is not 0, so they have to be filled in before the
// type is set.
u16 DEBDATA_ChemicalFilterItems[DEB_CHEM_ITEMS] = {};

// Pressure range first, then the output range that goes with it: 0 to 100 kPa over 0.2 to 4.7 V,
// or about 22.2 kPa per volt. Calibration also takes the lower output as the value to expect at
// rest.
const DEB_SensorDescriptor DEB_MPX5100 = {0, 100, 0.2, 4.7, DEB_UNIT_KPA, DEB_OUT_VOLTAGE, "MPX5100"};
// Satellite types deliver a current in mA: 14.4 mA of span for 100 kPa.
const DEB_SensorDescriptor DEB_MPX5100Sat = {0, 100, 4.64, 19.04, DEB_UNIT_KPA, DEB_OUT_CURRENT, "MPX5100 Satellite"};
const DEB_SensorDescriptor DEB_MPX5050Sat = {0, 50, 4.64, 19.04, DEB_UNIT_KPA, DEB_OUT_CURRENT, "MPX5050 Satellite"};
// The Setra ranges are in inches of water over 16 mA and are turned into kPa during conversion; 10
// inches come to 2.4884 kPa.
const DEB_SensorDescriptor DEB_Setra10 = {0, 10, 4, 20, DEB_UNIT_INH2O, DEB_OUT_CURRENT, "Setra 10"};
const DEB_SensorDescriptor DEB_Setra25 = {0, 25, 4, 20, DEB_UNIT_INH2O, DEB_OUT_CURRENT, "Setra 25"};
const DEB_SensorDescriptor DEB_Setra50 = {0, 50, 4, 20, DEB_UNIT_INH2O, DEB_OUT_CURRENT, "Setra 50"};
const DEB_SensorDescriptor DEB_Setra100 = {0, 100, 4, 20, DEB_UNIT_INH2O, DEB_OUT_CURRENT, "Setra 100"};

namespace {

constexpr VBS_Code F_DBG = VBS_DEBUG | DEB_SUBSYSTEM_ID;
constexpr VBS_Code F_EXP = VBS_EXPERT | DEB_SUBSYSTEM_ID;
constexpr VBS_Code F_SRV = VBS_SERVICE | DEB_SUBSYSTEM_ID;
constexpr VBS_Code F_CUS = VBS_CUSTOMER | DEB_SUBSYSTEM_ID;

// Volatile because the timer routine sets it while a waiting loop polls it. There is one flag and
// one timer, so two waits cannot run side by side.
volatile u8 F_ToExpired = 0;

u16 F_Software(const char* text) { return DEBUTIL_SoftwareError(text); }

// Source of the raw counts for all sensors. The simulator branch comes first, so it works without
// a descriptor, and it gives 0 while the blower is off, as if no air moved. On an error *raw is
// left as it was, and missing becomes the error text.
u16 F_Raw(DEB_Sensor* s, u16* raw, const char* missing) {
    if (DEBDATA_RunningNTSimulator) {
        *raw = DEBUTIL_BlowerReadsOn() ? s->AnalogSimulationValue : 0;
        return 0;
    }
    if (s->Sensor == nullptr) return F_Software(missing);
    *raw = static_cast<u16>(IOS_GroupRead(&s->group));
    return 0;
}

// For the timer routines, which have no caller to hand a status to.
void F_ReportUnsolicited(u16 status) {
    if (status != 0) ERR_UnsolicitedReport(status, ERR_CLASS_FROM_TABLE);
}

void F_TimeoutRoutine(UNSIGNED) { F_ToExpired = 1; }

}  // namespace

// A blower that was never set up counts as off and its point is not read, so the result does not
// tell the two cases apart.
u8 DEBUTIL_BlowerReadsOn(void) { return DEBDATA_Globals.blower_available ? IOS_PointRead(&DEB_BlowerPoint) : 0; }

// ---- Parameters ----------------------------------------------------------------------------
u16 DEBUTIL_ParamChanged(u16 key, const void* value, u16, u16, u16, u32) {
    DEB_Params& p = DEBDATA_Params;
    s32 v32 = 0;
    u16 v16 = 0;
    // Four bytes are copied whatever the key's own width, so value must point to at least four
    // readable bytes even for a one-byte parameter. Copying also avoids any demand on its
    // alignment.
    std::memcpy(&v32, value, 4);
    std::memcpy(&v16, value, 2);
    switch (key) {
        case 2501: p.BlowerOffDelay = v16; break;
        // Any non-zero byte is stored as 1.
        case 2502: p.PartFilterLatch = static_cast<const u8*>(value)[0] != 0 ? 1 : 0; break;
        case 2503: p.NozzleFlowConst = v32; break;
        case 2504: p.NozzleFlowExp = v32; break;
        case 2505: p.BellmouthFlowConst = v32; break;
        case 2506: p.BellmouthFlowExp = v32; break;
        case 2507: p.PressZero = v32; break;
        case 2508: p.PressMaxNozzle = v32; break;
        case 2509: p.PressMaxBellmouth = v32; break;
        case 2510: p.PressMaxDiffBell = v32; break;
        case 2511: p.FlowZero = v32; break;
        case 2512: p.FlowLow = v32; break;
        case 2513: p.FlowMin = v32; break;
        case 2514: p.FlowMarginal = v32; break;
        case 2515: p.FlowMaxDiff = v32; break;
        case 2516: p.FlowChangeRate = v32; break;
        case 2517: p.SiteElevation = static_cast<s16>(v16); break;
        case 2518: p.PressureCorrectionExp = v32; break;
        case 2519: p.NozzleSensorType = v16; break;
        case 2520: p.Nozzle2SensorType = v16; break;
        case 2521: p.BlowerOnPostDelay = v32; break;
        // An unknown key is fatal and is not ignored, so a new parameter needs its case here
        // before it is added to the list in DEBUTIL_ParamsLoad.
        default: ERR_FatalError(DEB_ERR_SOFTWARE, 1, "NVS Callback invalid parameter", "DEBUTIL", __LINE__);
    }
    return 0;
}

// Stops at the first key that cannot be read: the parameters before it are already in force, the
// later ones keep their former values.
u16 DEBUTIL_ParamsLoad(void) {
    static const u16 keys[] = {2501, 2502, 2503, 2504, 2505, 2506, 2517, 2507, 2508, 2509, 2510,
                               2511, 2512, 2513, 2514, 2515, 2516, 2518, 2519, 2520, 2521};
    for (u16 key : keys) {
        // Cleared for each key, so a parameter shorter than the four bytes copied by
        // DEBUTIL_ParamChanged is followed by zeros and not by the previous value.
        u8 value[8] = {};
        const u16 s = PRM_KeyRead(key, 0, 0, value);
        if (s != 0) return s;
        DEBUTIL_ParamChanged(key, value, 4, 0, 0, 0);
    }
    return 0;
}

// ---- Conversion ------------------------------------------------------------------------------
u32 DEBUTIL_BoardKind(u16 board_id) {
    // The kind is in bits 4 to 7 of the id: 0x42 gives 4, HARVID, and 0x31 gives 3, SOLMAR. The id
    // 16 of a group that is not remote gives 1 and so falls to ZUL, like every other kind.
    const u32 kind = (board_id >> 4) & 0xFu;
    return (kind == DEB_BOARD_SOLMAR || kind == DEB_BOARD_HARVID) ? kind : DEB_BOARD_ZUL;
}

u16 DEBUTIL_GroupBoardId(u16 group) {
    u16 board = 16, reg = 0;
    // Set again on failure in case the call has already written to board.
    if (IOS_GroupRemoteAddressGet(&group, &board, &reg) != 0) board = 16;
    return board;
}

u32 DEBUTIL_GroupBoardKind(u16 group) { return DEBUTIL_BoardKind(DEBUTIL_GroupBoardId(group)); }

u16 DEBUTIL_SoftwareError(const char* text) { return ERR_ParamErrorCreate(DEB_ERR_SOFTWARE, text); }

// Volts or mA per count. A voltage on SOLMAR has 1024 steps of about 4.9 mV, on the other boards
// 65536 steps of about 0.076 mV. For currents a count is about 0.0195 mA on SOLMAR, 0.0221 mA on
// HARVID and 0.000345 mA on ZUL.
double DEBUTIL_CountScale(const DEB_SensorDescriptor* d, u32 kind) {
    if (d->output == DEB_OUT_VOLTAGE) return kind == DEB_BOARD_SOLMAR ? 5.0 / 1024.0 : 5.0 / 65536.0;
    if (kind == DEB_BOARD_SOLMAR) return 5000 * 3.90625e-6;
    if (kind == DEB_BOARD_HARVID) return 5000 * 4.41883484162896e-6;
    return 5000 * 6.90442944004525e-8;
}

// The sensor's lower output is not subtracted, because offset, the count measured at rest, already
// stands for it. An uncalibrated Offset therefore shifts each pressure. *kpa is written on success
// alone.
u16 ConvertSensorTokPa(const DEB_SensorDescriptor* d, u16 group, u16 raw, u16 offset, s32* kpa) {
    if (d == nullptr) return F_Software("NULL sensor passed to ConvertSensorTokPa");
    if (kpa == nullptr) return F_Software("NULL point to PressurekPa passed to ConvertSensorTokPa");
    const double scale = DEBUTIL_CountScale(d, DEBUTIL_GroupBoardKind(group));
    // The difference wraps in 16 bits and is then read as signed, so raw 100 with offset 110 gives
    // -10 and not 65526; it has to stay within -32768 to 32767. On ZUL, 1000 counts above the
    // offset of an MPX5100 are 0.0763 V, or 1.695 kPa, stored as 1695.
    double p = static_cast<s16>(static_cast<u16>(raw - offset)) * scale * (d->pressure_max - d->pressure_min) /
               (d->output_max - d->output_min);
    if (d->unit == DEB_UNIT_INH2O) p *= 0.24884;
    else if (d->unit != DEB_UNIT_KPA) return F_Software("Invalid sensor units passed to ConvertSensorTokPa");
    *kpa = static_cast<s32>(p * 1000.0);
    return 0;
}

// ---- Readings --------------------------------------------------------------------------------
u16 DEBUTIL_NozzleRead(DEB_Sensor* s, u16* raw) { return F_Raw(s, raw, "No nozzle sensor available"); }
u16 DEBUTIL_BellmouthRead(u16* raw) { return F_Raw(&DEBDATA_Bellmouth, raw, "No bellmouth sensor available"); }
u16 DEBUTIL_DifferentialRead(u16* raw) {
    return F_Raw(&DEBDATA_Differential, raw, "No differential sensor available");
}

// The sensor's name decides which sampling state applies: exactly "nozzle" means the first, any
// other name the second. With sampling active the timer's last count is converted; otherwise a new
// one is read.
u16 DEBUTIL_NozzlePressureGet(DEB_Sensor* s, s32* kpa) {
    const DEB_Sampling& st = std::strcmp(s->name, "nozzle") == 0 ? DEB_NozzleSampling : DEB_Nozzle2Sampling;
    u16 raw = s->AnalogValue;
    if (!st.active)
        if (const u16 r = DEBUTIL_NozzleRead(s, &raw); r != 0) return r;
    return ConvertSensorTokPa(s->Sensor, s->group, raw, s->Offset, kpa);
}

// Solves p = K * flow^n for the flow. With NozzleFlowConst 10000000 (K 0.001) and NozzleFlowExp
// 2000000 (n 2), a pressure of 2500 is 2.5 kPa, 2.5 / 0.001 is 2500, its root is 50, and 50000 is
// returned. The sign of the pressure is dropped.
s32 DEBUTIL_NozzleFlowFromPressure(s32 p) {
    const double K = DEBDATA_Params.NozzleFlowConst * 1e-10;
    const double n = DEBDATA_Params.NozzleFlowExp * 1e-6;
    // Parameters not yet loaded are 0 and would divide by zero; the flow is then given as 0.
    if (K == 0 || n == 0) return 0;
    return static_cast<s32>(std::pow(std::fabs(static_cast<double>(p)) * 0.001 / K, 1.0 / n) * 1000.0);
}

u16 DEBUTIL_NozzleFlowGet(DEB_Sensor* s, s32* flow) {
    s32 p = 0;
    if (const u16 r = DEBUTIL_NozzlePressureGet(s, &p); r != 0) return r;
    *flow = DEBUTIL_NozzleFlowFromPressure(p);
    return 0;
}

// Bellmouth and differential pressure follow the same cabinet flag, so during sampling both come
// from counts stored by the timer and can be combined into one flow.
u16 DEBUTIL_BellmouthPressureGet(s32* kpa) {
    u16 raw = DEBDATA_Bellmouth.AnalogValue;
    if (!DEB_CabinetSampling.active)
        if (const u16 r = DEBUTIL_BellmouthRead(&raw); r != 0) return r;
    return ConvertSensorTokPa(DEBDATA_Bellmouth.Sensor, DEBDATA_Bellmouth.group, raw, DEBDATA_Bellmouth.Offset, kpa);
}

u16 DEBUTIL_DifferentialPressureGet(s32* kpa) {
    u16 raw = DEBDATA_Differential.AnalogValue;
    if (!DEB_CabinetSampling.active)
        if (const u16 r = DEBUTIL_DifferentialRead(&raw); r != 0) return r;
    return ConvertSensorTokPa(DEBDATA_Differential.Sensor, DEBDATA_Differential.group, raw,
                              DEBDATA_Differential.Offset, kpa);
}

// A negative base has no real power: such a reading is reported as a
// conversion failure rather than a made-up flow.
u16 DEBUTIL_CabinetFlowFromPressures(s32 d, s32 b, s32* flow) {
    const double P0 = DEBDATA_Globals.P0;
    // Correction ratio for the bellmouth pressure, which arrives in thousandths: with P0 at 100
    // and b at 2000 it is 0.98.
    const double ratio = (P0 - b * 0.001) / P0;
    const double base = d * 0.001 / (DEBDATA_Params.BellmouthFlowConst * 1e-10);
    // The exponent is tested here because its inverse is taken below. On 43035 *flow is not
    // written, so callers see their own starting value.
    if (ratio < 0 || base < 0 || DEBDATA_Params.BellmouthFlowExp == 0) return 43035;
    const double m = std::pow(ratio, DEBDATA_Params.PressureCorrectionExp * 1e-6);
    *flow = static_cast<s32>(std::pow(m * base, 1.0 / (DEBDATA_Params.BellmouthFlowExp * 1e-6)) * 1000.0);
    return 0;
}

u16 DEBUTIL_CabinetFlowGet(s32* flow) {
    s32 d = 0, b = 0;
    if (const u16 r = DEBUTIL_DifferentialPressureGet(&d); r != 0) return r;
    if (const u16 r = DEBUTIL_BellmouthPressureGet(&b); r != 0) return r;
    return DEBUTIL_CabinetFlowFromPressures(d, b, flow);
}

// ---- Sampling ------------------------------------------------------------------------------------
void DEBUTIL_SampleStep(s32 pressure, DEB_Sampling* st, const char* label, s32 flow) {
    // The first sample has nothing to compare with, so it counts as unstable and its line is
    // forced out. After that the change decides: with FlowChangeRate 500 and a previous flow of
    // 50000, 50400 is stable and 50600 is not.
    if (st->previous == -1) {
        st->stable = 0;
        st->print_pending = 1;
    } else {
        const s32 change = flow - st->previous;
        st->stable = (change < 0 ? -change : change) <= DEBDATA_Params.FlowChangeRate ? 1 : 0;
    }
    if (st->stable != st->printed || st->print_pending) {
        VBS_Printf(F_EXP, "%s Pressure: %ld, Flow: %ld (Previous Flow: %ld)\n", label, pressure, flow, st->previous);
        // The sampling timers run every 20 ticks of 50 ms, one second, so the plain difference
        // between two samples is already the change per second.
        VBS_Printf(F_EXP, "%s flow change rate: %ld (SCMH/s x 1000)\n", label, flow - st->previous);
        VBS_Printf(F_EXP, "%s reading%sstable\n", label, st->stable ? " " : " not ");
        st->print_pending = 0;
    }
    // Updated after printing because the lines above still show the previous flow.
    st->previous = flow;
    st->printed = st->stable;
}

namespace {

// One routine serves both nozzle timers; id is the number given at creation, 1 or 2. A failed
// reading is reported and the sample dropped, which leaves the last stability verdict standing.
void F_NozzleTimer(UNSIGNED id) {
    DEB_Sensor* s = id == 1 ? &DEBDATA_Nozzle : &DEBDATA_Nozzle2;
    DEB_Sampling* st = id == 1 ? &DEB_NozzleSampling : &DEB_Nozzle2Sampling;
    u16 raw = 0;
    u16 r = DEBUTIL_NozzleRead(s, &raw);
    if (r != 0) return F_ReportUnsolicited(r);
    // Must be stored before the pressure is asked for: with sampling active
    // DEBUTIL_NozzlePressureGet converts AnalogValue and would otherwise use the count from a
    // second ago.
    s->AnalogValue = raw;
    s32 pressure = 0;
    r = DEBUTIL_NozzlePressureGet(s, &pressure);
    if (r != 0) return F_ReportUnsolicited(r);
    DEBUTIL_SampleStep(pressure, st, id == 1 ? "Nozzle" : "Nozzle2", DEBUTIL_NozzleFlowFromPressure(pressure));
}

// Stores both counts before converting either, so the flow is built from one pair. The printed
// pressure is the bellmouth's, while the flow judged for stability is that of the cabinet.
void F_CabinetTimer(UNSIGNED) {
    u16 raw = 0;
    if (const u16 r = DEBUTIL_BellmouthRead(&raw); r != 0) return F_ReportUnsolicited(r);
    DEBDATA_Bellmouth.AnalogValue = raw;
    if (const u16 r = DEBUTIL_DifferentialRead(&raw); r != 0) return F_ReportUnsolicited(r);
    DEBDATA_Differential.AnalogValue = raw;
    s32 d = 0, b = 0, flow = 0;
    if (const u16 r = DEBUTIL_DifferentialPressureGet(&d); r != 0) return F_ReportUnsolicited(r);
    if (const u16 r = DEBUTIL_BellmouthPressureGet(&b); r != 0) return F_ReportUnsolicited(r);
    if (const u16 r = DEBUTIL_CabinetFlowFromPressures(d, b, &flow); r != 0) return F_ReportUnsolicited(r);
    DEBUTIL_SampleStep(b, &DEB_CabinetSampling, "Bellmouth", flow);
}

void F_SamplingStart(NU_TIMER* t, DEB_Sensor* s, DEB_Sampling* st) {
    // Stopped while the state is reset, so that a timer run cannot work on half of it.
    NU_Control_Timer(t, NU_DISABLE_TIMER);
    u16 raw = 0;
    // One reading is taken at once because setting active sends the getters to AnalogValue before
    // the timer has run. If it fails, the error is reported and sampling starts all the same with
    // the old count.
    const u16 r = DEBUTIL_NozzleRead(s, &raw);
    if (r != 0) F_ReportUnsolicited(r);
    else s->AnalogValue = raw;
    st->active = 1;
    st->previous = -1;
    st->stable = 0;
    st->printed = 0;
    NU_Control_Timer(t, NU_ENABLE_TIMER);
}

// The timer goes first so that no late sample refills what is cleared here. With stable at 0, a
// waiting caller cannot take an old verdict for a new one.
void F_SamplingStop(NU_TIMER* t, DEB_Sensor* s, DEB_Sampling* st) {
    NU_Control_Timer(t, NU_DISABLE_TIMER);
    st->active = 0;
    st->stable = 0;
    s->AnalogValue = 0;
}

}  // namespace

void DEBUTIL_NozzleSamplingStart(void) { F_SamplingStart(&DEB_TimerNozzle, &DEBDATA_Nozzle, &DEB_NozzleSampling); }
void DEBUTIL_NozzleSamplingStop(void) { F_SamplingStop(&DEB_TimerNozzle, &DEBDATA_Nozzle, &DEB_NozzleSampling); }
void DEBUTIL_Nozzle2SamplingStart(void) {
    F_SamplingStart(&DEB_TimerNozzle2, &DEBDATA_Nozzle2, &DEB_Nozzle2Sampling);
}
void DEBUTIL_Nozzle2SamplingStop(void) { F_SamplingStop(&DEB_TimerNozzle2, &DEBDATA_Nozzle2, &DEB_Nozzle2Sampling); }

void DEBUTIL_CabinetSamplingStart(void) {
    NU_Control_Timer(&DEB_TimerBell, NU_DISABLE_TIMER);
    u16 raw = 0;
    if (const u16 r = DEBUTIL_BellmouthRead(&raw); r != 0) F_ReportUnsolicited(r);
    else DEBDATA_Bellmouth.AnalogValue = raw;
    if (const u16 r = DEBUTIL_DifferentialRead(&raw); r != 0) F_ReportUnsolicited(r);
    else DEBDATA_Differential.AnalogValue = raw;
    DEB_CabinetSampling.active = 1;
    // Starts from a flow of 0 and not from -1, so the first sample is compared like any other: a
    // flow within FlowChangeRate of 0 is stable and, with printed at 1, prints nothing, while a
    // larger one is unstable and prints.
    DEB_CabinetSampling.previous = 0;
    DEB_CabinetSampling.printed = 1;
    NU_Control_Timer(&DEB_TimerBell, NU_ENABLE_TIMER);
}

void DEBUTIL_CabinetSamplingStop(void) {
    NU_Control_Timer(&DEB_TimerBell, NU_DISABLE_TIMER);
    DEB_CabinetSampling.active = 0;
    DEB_CabinetSampling.stable = 0;
    DEBDATA_Bellmouth.AnalogValue = 0;
    DEBDATA_Differential.AnalogValue = 0;
}

void DEBUTIL_TimersCreate(void) {
    auto k = [](STATUS s) {
        if (s != NU_SUCCESS) ERR_FatalError(DEB_ERR_SOFTWARE, 1, "Timer create", "DEBCORE", __LINE__);
    };
    // The number after the routine is the id it receives, followed by the first and the repeat
    // period in ticks: 20 is one second. The timers are created disabled, and the sampling start
    // functions enable them.
    k(NU_Create_Timer(&DEB_TimerNozzle, "DEBNOZS", F_NozzleTimer, 1, 20, 20, NU_DISABLE_TIMER));
    k(NU_Create_Timer(&DEB_TimerNozzle2, "DEBNOZ2", F_NozzleTimer, 2, 20, 20, NU_DISABLE_TIMER));
    k(NU_Create_Timer(&DEB_TimerBell, "DEBBELLS", F_CabinetTimer, 3, 20, 20, NU_DISABLE_TIMER));
    // A repeat period of 0 makes this one fire once. The single tick is a placeholder;
    // DEBUTIL_StabilityTimerStart sets the real time.
    k(NU_Create_Timer(&DEB_TimerTo, "DEBTO", F_TimeoutRoutine, 5, 1, 0, NU_DISABLE_TIMER));
}

// ---- Stability time-out ---------------------------------------------------------------------------
void DEBUTIL_StabilityTimerStart(u32 ms) {
    // Disabled before the flag is cleared; otherwise an earlier wait could still expire and set it
    // again.
    NU_Control_Timer(&DEB_TimerTo, NU_DISABLE_TIMER);
    F_ToExpired = 0;
    // Milliseconds to 50 ms ticks, rounded down: 5000 gives 100. Anything under 50 gives 0 and is
    // raised to one tick. With a 32-bit UNSIGNED the product limits ms to about 4.29 million.
    UNSIGNED ticks = static_cast<UNSIGNED>(ms) * 1000u / 50000u;
    if (ticks == 0) ticks = 1;
    NU_Reset_Timer(&DEB_TimerTo, F_TimeoutRoutine, ticks, 0, NU_ENABLE_TIMER);
}
void DEBUTIL_StabilityTimerStop(void) { NU_Control_Timer(&DEB_TimerTo, NU_DISABLE_TIMER); }
// Stays 1 until the next start; stopping the timer does not clear it.
u8 DEBUTIL_StabilityTimerExpired(void) { return F_ToExpired; }

// ---- Calibration -------------------------------------------------------------------------------------
u16 DEBUTIL_SensorCalibrate(DEB_Sensor* s) {
    // The resting count can be taken only with the blower off and settled. Otherwise the old
    // Offset stays and the result is still 0, so 0 does not prove a new calibration.
    if (!DEBDATA_Globals.blower_off_stable) return 0;
    if (s->Sensor == nullptr) return F_Software("No sensor to calibrate");
    const u32 kind = DEBUTIL_GroupBoardKind(s->group);
    const bool current = s->Sensor->output == DEB_OUT_CURRENT;
    // Largest difference, in counts, between two readings that still counts as settled. It follows
    // the size of a count: 1 on SOLMAR is about 4.9 mV for a voltage, while 25 on ZUL is about 1.9
    // mV.
    const u32 threshold = (kind == DEB_BOARD_SOLMAR || (kind == DEB_BOARD_HARVID && current)) ? 1 : 25;
    DEBUTIL_StabilityTimerStart(5000);
    // Compares pairs of readings taken 20 ticks, one second, apart, so the calling task is held
    // for at least that long. The difference is tested before the time-out, so a pair that has
    // settled just as the time runs out is accepted.
    for (;;) {
        u16 a = 0, b = 0;
        if (const u16 r = DEBUTIL_NozzleRead(s, &a); r != 0) return r;
        NU_Sleep(20);
        if (const u16 r = DEBUTIL_NozzleRead(s, &b); r != 0) return r;
        VBS_Printf(F_SRV, "Waiting for debris sensor to settle new %u, old %u \n", static_cast<u32>(b),
                   static_cast<u32>(a));
        if (static_cast<u32>(a > b ? a - b : b - a) <= threshold) break;
        if (DEBUTIL_StabilityTimerExpired()) {
            VBS_Printf(F_CUS, "%s calibration failed\n", s->name);
            return DEB_ERR_SETTLE;
        }
    }
    DEBUTIL_StabilityTimerStop();
    u16 raw = 0;
    // Reads whichever sensor was passed, bellmouth and differential included, and takes a live
    // count, not the stored AnalogValue. This reading becomes the offset.
    if (const u16 r = DEBUTIL_NozzleRead(s, &raw); r != 0) return r;
    const double scale = DEBUTIL_CountScale(s->Sensor, kind);
    const double output = raw * scale;
    const double range = s->Sensor->output_max - s->Sensor->output_min;
    // Currents may be off by 5 percent of the range, 0.8 mA for a Setra; voltages on SOLMAR by 10
    // percent, 0.45 V for an MPX5100; other voltages by a fixed 0.05 V.
    const double tolerance = current ? 0.05 * range : kind == DEB_BOARD_SOLMAR ? 0.10 * range : 0.05;
    // At rest the sensor should give its lower output. For an MPX5100 on ZUL a count of 2621 is
    // about 0.2 V and passes; 3400 is 0.259 V, 0.059 too high, and fails.
    const double diff = std::fabs(output - s->Sensor->output_min);
    const char* board = kind == DEB_BOARD_SOLMAR ? "SOLMAR" : kind == DEB_BOARD_HARVID ? "HARVID" : "ZUL (filtered)";
    VBS_Printf(F_DBG, "%s Sensor: %s, BoardID: %x, ADC: %u, Output: %y %s\n", board, s->name,
               static_cast<u32>(DEBUTIL_GroupBoardId(s->group)),
               static_cast<u32>(raw), static_cast<s32>(output * 1000), current ? "mA" : "V");
    // The simulator is exempt because its count is 0 with the blower off, which lies well away
    // from a sensor's resting output.
    if (diff >= tolerance && !DEBDATA_RunningNTSimulator) {
        VBS_Printf(F_CUS, "%s calibration failed, tolerance: %1.3f, difference: %1.3f\n", s->name, tolerance, diff);
        VBS_Printf(F_CUS, "%s calibration failed\n", s->name);
        return ERR_ParamErrorCreate(DEB_ERR_CALIBRATE, s->name);
    }
    // Reached only by a reading within tolerance; a failed calibration leaves the former Offset in
    // use.
    s->Offset = raw;
    return 0;
}

// ---- Chemical filter records -----------------------------------------------------------------------
const char* DEBUTIL_ChemicalItemName(u32 type, u32 which) {
    // The order carries meaning: a CRC directly follows its value, which F_ValueRead counts on,
    // and the write items start at 4. Both lists must keep the same order.
    static const char* const offset[DEB_CHEM_ITEMS] = {
        "FDH_FilterUsage",   "FDH_FilterUsageCRC",   "FDH_MaxUsage",   "FDH_MaxUsageCRC",
        "FDH_FilterUsageWr", "FDH_FilterUsageCRCWr", "FDH_MaxUsageWr", "FDH_MaxUsageCRCWr"};
    static const char* const flexo[DEB_CHEM_ITEMS] = {
        "Flexo_FilterUsage",   "Flexo_FilterUsageCRC",   "Flexo_MaxUsage",   "Flexo_MaxUsageCRC",
        "Flexo_FilterUsageWr", "Flexo_FilterUsageCRCWr", "Flexo_MaxUsageWr", "Flexo_MaxUsageCRCWr"};
    // Type 2 selects the flexo names and any other type the offset names; an index past the end
    // gives an empty name.
    return which < DEB_CHEM_ITEMS ? (type == 2 ? flexo[which] : offset[which]) : "";
}

namespace {

// Before the filter is identified no item is known: the look-up's status
// is the answer.
u16 F_Item(u32 which, u16* h) {
    if (DEBDATA_ChemicalFilterType != 0) {
        *h = DEBDATA_ChemicalFilterItems[which];
        return 0;
    }
    return IBM_ItemFind(DEBUTIL_ChemicalItemName(1, which), h);
}

u16 F_ItemRead(u32 which, void* out) {
    u16 h = 0;
    if (const u16 s = F_Item(which, &h); s != 0) return s;
    return IBM_ItemRead(h, out);
}

u16 F_ItemWrite(u32 which, const void* in) {
    u16 h = 0;
    if (const u16 s = F_Item(which, &h); s != 0) return s;
    return IBM_ItemWrite(h, in);
}

// value_item is the index of a value whose CRC is the next item. *out is set after the CRC has
// matched, so a caller never receives a corrupt value; the simulator skips the comparison.
u16 F_ValueRead(u32 value_item, u32* out) {
    u32 v = 0;
    u16 crc = 0;
    if (const u16 s = F_ItemRead(value_item, &v); s != 0) return s;
    if (const u16 s = F_ItemRead(value_item + 1, &crc); s != 0) return s;
    if (crc != DEBUTIL_UsageCrc(v) && !DEBDATA_RunningNTSimulator) return DEB_ERR_USAGE_CORRUPT;
    *out = v;
    return 0;
}

}  // namespace

u16 DEBUTIL_UsageCrc(u32 value) {
    u16 crc = 0xFFFF;
    // Feeds the bytes from the lowest up, whatever the machine's own byte order: 0x00012345 goes
    // in as 45, 23, 01, 00. A change of start value or order would make existing records read as
    // corrupt.
    for (int i = 0; i < 4; ++i) IBM_Crc16Step(&crc, static_cast<u8>(value >> (8 * i)));
    return crc;
}

// A failed item read (an iButton never found) is returned: unknown usage is
// never taken as zero usage.
u16 DEBUTIL_FilterUsageRead(u32* usage) { return F_ValueRead(0, usage); }
u16 DEBUTIL_MaxUsageRead(u32* usage) { return F_ValueRead(2, usage); }

// Writes through the write items 4 and 5, then waits until the read items 0 and 1 show the same,
// since the two sets are separate. Between the two writes the value and its CRC do not belong
// together, so both must succeed.
u16 DEBUTIL_FilterUsageWrite(u32 usage) {
    const u16 crc = DEBUTIL_UsageCrc(usage);
    if (const u16 s = F_ItemWrite(4, &usage); s != 0) return s;
    if (const u16 s = F_ItemWrite(5, &crc); s != 0) return s;
    if (!DEBDATA_RunningNTSimulator) {
        // One budget of 5 seconds covers both items; it is not restarted for the CRC.
        DEBUTIL_StabilityTimerStart(5000);
        for (u32 which = 0; which < 2; ++which) {
            for (;;) {
                u32 v = 0;
                if (const u16 s = F_ItemRead(which, &v); s != 0) return s;
                // v has room for either item; for the CRC its low 16 bits are compared. Polling
                // repeats every two ticks, 100 ms.
                if (which == 0 ? v == usage : static_cast<u16>(v) == crc) break;
                if (DEBUTIL_StabilityTimerExpired()) return DEB_ERR_CHEM_COMMS;
                NU_Sleep(2);
            }
        }
        DEBUTIL_StabilityTimerStop();
    }
    // A last read through the CRC check confirms the pair as a whole. In the simulator, which
    // skips the waiting, it is the only confirmation.
    u32 back = 0;
    if (const u16 s = DEBUTIL_FilterUsageRead(&back); s != 0) return s;
    return back == usage ? 0 : DEB_ERR_CHEM_COMMS;
}

u16 DEBUTIL_CalculateFilterUsage(s32* usage) {
    const DEB_Globals& g = DEBDATA_Globals;
    // A counted area takes precedence over the estimate from image size. With EmissionsIntensity
    // 500 and an area of 20000, 500 * 20000 * 0.0001 gives 1000, printed as 1 sq m; adding 0.5
    // before the cast rounds to the nearest whole.
    if (g.PixelCountingArea != 0) {
        *usage = static_cast<s32>(g.EmissionsIntensity * static_cast<double>(g.PixelCountingArea) * 0.0001 + 0.5);
        VBS_Printf(F_DBG, "PixelCounting Calculated usage: %y sq m\n", *usage);
        return 0;
    }
    VBS_Printf(F_DBG, "SubScanImageSizePixels: %lu (at %u DPI)\n", g.SubScanImageSizePixels,
               static_cast<u32>(g.ImageDPISubScan));
    VBS_Printf(F_DBG, "MainScanImageSizePixels: %lu (at %u DPI)\n", g.MainScanImageSizePixels,
               static_cast<u32>(g.ImageDPIMainScan));
    VBS_Printf(F_DBG, "PlotPercentComplete %u (at EmissionsIntensity %lu)\n", static_cast<u32>(g.PlotPercentageComplete),
               g.EmissionsIntensity);
    // A resolution of 0 gives no area: nothing was imaged that can be counted.
    if (g.ImageDPISubScan == 0 || g.ImageDPIMainScan == 0) {
        *usage = 0;
        return 0;
    }
    // Pixels over DPI are inches, times 0.0254 metres; the share plotted and the intensity in
    // thousandths scale the area, and 1000 turns it into thousandths of a square metre. 24000
    // pixels at 2400 DPI both ways, 50 percent and intensity 1000 give 0.254 * 0.254 * 0.5, or 32
    // after rounding. The first cast keeps the whole chain in floating point, so no product
    // overflows and no division truncates.
    const double u = static_cast<double>(g.SubScanImageSizePixels) / g.ImageDPISubScan * 0.0254 *
                     g.PlotPercentageComplete * 0.01 * g.MainScanImageSizePixels / g.ImageDPIMainScan * 0.0254 *
                     g.EmissionsIntensity * 0.001 * 1000;
    *usage = static_cast<s32>(u + 0.5);
    VBS_Printf(F_DBG, "Calculated usage: %y\n", *usage);
    return 0;
}
