// Carriage utilities: running parameters, scales, acceleration tables, gains,
// the move-to deceleration plan and the plot-mode tables and skip plan.
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Board/PPC/PPC.h"
#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/PRM/PRM.h"
#include "Core/VBS/VBS.h"
#include "Machine/CRG/CRGPRIV.h"

// Turns the carriage's stored parameters into motion scales, acceleration tables and register
// writes, for single moves and for plotting. Velocities are in counts per update and accelerations
// in counts per update squared; the scales depend on CRG_Params and on CRG_Task.rate_base, so the
// rate base has to be set before a scale is asked for. CRGUTIL_RampProgram plans a velocity change
// as a CRG_Table, which can then be measured, padded or turned into a swath reversal, and
// CRGUTIL_TableWrite packs the result into registers. CRGUTIL_MoveTo takes that path for one move,
// CRGUTIL_SkipReplan for speed changes during a plot.
CRG_Parameters CRG_Params;
CRG_Plot CRG_PlotData;

namespace {

constexpr VBS_Code F_DEBUG = VBS_DEBUG | CRG_SUBSYSTEM_ID;
// One revolution is 131072 updates, so this turns rpm into updates per second: a rate base of
// 229000, or 229 rpm, gives about 500258 updates per second.
constexpr double F_UPDATES_PER_RPM_SECOND = 2184.533333333333;  // 2^17 / 60
constexpr double F_TWO17 = 131072.0;

// The first failure sticks in *first and turns the later reads into no-ops, so the caller gets the
// status of the key that failed and the remaining fields keep their old values. The watchdog is
// serviced even then.
void F_Read(u16 key, void* out, u16* first) {
    PPC_WatchdogService();
    if (*first != 0) return;
    const u16 status = PRM_KeyRead(key, 0, 0, out);
    if (status != 0) *first = status;
}

void F_PrintValue(const char* name, double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%20.0f ", value);
    VBS_Printf(F_DEBUG, "%-24s = %s\n", name, text);
}

// The sum of the repeats is the number of updates the table lasts.
u32 F_Updates(const CRG_Table& t) {
    u32 n = 0;
    for (const CRG_TableEntry& e : t.entries)
        if (e.valid != 0) n += e.repeat;
    return n;
}

// Takes the first free slot, so calls must come in the order in which the entries are to run. A
// zero repeat adds nothing, which lets callers pass a computed count untested; CRGUTIL_TableWrite
// stores repeat - 1 and has no form for zero.
void F_Append(CRG_Table* t, s32 acceleration, u32 repeat) {
    if (repeat == 0) return;
    for (CRG_TableEntry& e : t->entries) {
        if (e.valid == 0) {
            e = CRG_TableEntry{acceleration, repeat, 1};
            return;
        }
    }
}

}  // namespace

// ---- Parameters ---------------------------------------------------------------------------------

u16 CRGUTIL_ParametersLoad(void) {
    u16 first = 0;
    CRG_Parameters& p = CRG_Params;
    F_Read(3001, &p.mspeed, &first);
    F_Read(3002, &p.accel, &first);
    F_Read(3003, &p.gearing, &first);
    F_Read(3004, &p.pitch, &first);
    F_Read(3015, &p.steps, &first);
    F_Read(3009, &p.mtravel, &first);
    F_Read(3010, &p.espeed, &first);
    F_Read(3016, &p.ispeed, &first);
    F_Read(3011, &p.kamp, &first);
    F_Read(3012, &p.imove, &first);
    F_Read(3013, &p.iplot, &first);
    F_Read(3014, &p.ihold, &first);
    return first;
}

// Mirrors the key-to-field pairs of CRGUTIL_ParametersLoad; a key added there needs a case here
// too, or a change at run time leaves its field stale. A null value and an unknown key are ignored
// with status 0.
u16 CRGUTIL_ParameterChange(u16 key, const void* value, u16, u16, u16, u32) {
    if (value == nullptr) return 0;
    CRG_Parameters& p = CRG_Params;
    // The value arrives untyped, so its bytes are copied instead of being read through a cast
    // pointer that might be misaligned. The field's type sets the size: two bytes for word, four
    // for fixed.
    auto word = [value](u16* out) { std::memcpy(out, value, sizeof *out); };
    auto fixed = [value](s32* out) { std::memcpy(out, value, sizeof *out); };
    switch (key) {
        case 3001: word(&p.mspeed); break;
        case 3002: word(&p.accel); break;
        case 3003: fixed(&p.gearing); break;
        case 3004: fixed(&p.pitch); break;
        case 3015: word(&p.steps); break;
        case 3009: word(&p.mtravel); break;
        case 3010: word(&p.espeed); break;
        case 3016: word(&p.ispeed); break;
        case 3011: fixed(&p.kamp); break;
        case 3012: fixed(&p.imove); break;
        case 3013: fixed(&p.iplot); break;
        case 3014: fixed(&p.ihold); break;
        default: break;
    }
    return 0;
}

// ---- Scales -----------------------------------------------------------------------------------------

double CRGUTIL_CountsPerMicron(void) {
    // Pitch and gearing are held in thousandths. A zero pitch is replaced by 1 to keep the
    // division below finite.
    const double pitch = CRG_Params.pitch != 0 ? CRG_Params.pitch * 0.001 : 1;
    // A step is divided into 2^31 counts, and the last factor goes from millimetres to
    // micrometres. Gearing 1000, 200 steps and pitch 5000 give 1 * 200 / 5 = 40 steps per mm, or
    // about 85.9 million counts per micrometre.
    return CRG_Params.gearing * 0.001 * CRG_Params.steps / pitch * 2147483648.0 / 1000.0;
}

// In thousandths of an rpm. The velocity and acceleration scales read it afresh at each call, so
// values computed before a change no longer fit after it.
void CRGUTIL_RateBaseSet(double rate_base) { CRG_Task.rate_base = rate_base; }

// Micrometres per second for one count per update: updates per second divided by counts per
// micrometre. Zero means that the parameters give no usable scale, and callers test for it before
// dividing.
double CRGUTIL_VelocityScale(void) {
    const double k = CRGUTIL_CountsPerMicron();
    return k > 0 ? CRG_Task.rate_base * 0.001 * F_UPDATES_PER_RPM_SECOND / k : 0;
}

// Micrometres per second squared for one count per update squared; the update rate enters twice
// because acceleration is per time squared.
double CRGUTIL_AccelScale(void) {
    const double k = CRGUTIL_CountsPerMicron();
    const double u = CRG_Task.rate_base * 0.001 * F_UPDATES_PER_RPM_SECOND;
    return k > 0 ? u * u / k : 0;
}

// Converts the accel parameter from mm/s2 to the integer step used in the tables, and as a side
// effect refreshes max_ramp_velocity, which CRGUTIL_RampProgram reports in its range error.
s32 CRGUTIL_AccelPerUpdate(void) {
    const double scale = CRGUTIL_AccelScale();
    double a = scale > 0 ? std::trunc(CRG_Params.accel * 1000.0 / scale) : 0;
    // The table word has nine signed bits for the acceleration, so 255 is the largest positive
    // step. The lower bound of 1 keeps later divisions by the step defined.
    if (a >= 256) a = 255;
    if (a <= 0) a = 1;
    // The speed reached after 2^21 updates at this step, the same repeat limit that
    // CRGUTIL_RampProgram enforces.
    CRG_Task.max_ramp_velocity = a * 2097152.0 * CRGUTIL_VelocityScale();
    return static_cast<s32>(a);
}

// Computes v * v / 2, the stopping distance at one count per update squared, and divides it by the
// counts per millimetre. When the masked result lies outside 1 to 255 the register is left as it
// was and 1 is returned.
u16 CRGUTIL_DecelDistanceSet(double speed_mm_s) {
    const double scale = CRGUTIL_VelocityScale();
    const double v = scale > 0 ? speed_mm_s * 1000.0 / scale : 0;
    const double counts = 1000.0 * CRGUTIL_CountsPerMicron();
    const u16 d = static_cast<u16>(static_cast<u64>(v * v / (2 * counts)) & 0xFFFF);
    if (d < 1 || d > 255) return 1;
    CRG_Reg16Set(CRG_REG_DECEL, d);
    return 0;
}

// Selects the amplifier gain for move (1), plot (2) or hold (3) and switches the drive bit with
// it. Selector 0, an unknown selector or a zero kamp yields gain 0, which turns the drive off.
u8 CRGUTIL_GainSet(u32 which) {
    const s32 currents[] = {0, CRG_Params.imove, CRG_Params.iplot, CRG_Params.ihold};
    static const char* const names[] = {"", "Move", "Plot", "Hold"};
    u8 gain = 0;
    if (which >= 1 && which <= 3 && CRG_Params.kamp != 0) {
        // 51.2 gain units per unit of the current to kamp ratio: a current of 2000 with kamp 1000
        // gives 2 * 51.2 = 102.4, truncated to 102. A ratio of 5 or more saturates at 255.
        double g = std::trunc(currents[which] * 0.001 / (CRG_Params.kamp * 0.001) * 51.2);
        if (g > 255) g = 255;
        gain = static_cast<u8>(g);
    }
    // The gain goes in before the enable bit below, so the drive comes on with the new value and
    // not with the previous one.
    CRG_Reg8Set(CRG_REG_AMP_GAIN, gain);
    if (which >= 1 && which <= 3) VBS_Printf(F_DEBUG, "%s gain set to = %u\n", names[which], static_cast<u32>(gain));
    const u16 control = CRG_Reg16(CRG_REG_AMP_CONTROL);
    if (gain == 0 || which == 0) {
        CRG_Reg16Set(CRG_REG_AMP_CONTROL, static_cast<u16>(control & ~0x0200u));
        CRGSIM_ControlWritten();  // without drive the carriage stops
    } else if ((control & 0x0200u) == 0) {
        CRG_Reg16Set(CRG_REG_AMP_CONTROL, static_cast<u16>(control | 0x0200u));
        // The pause follows a switch from off to on. It is skipped during start-up and outside a
        // task, where there is no task to put to sleep.
        if (NUC_InitializingGet() == 0 && NU_Current_Task_Pointer() != nullptr) NU_Sleep(5);
    }
    return gain;
}

// ---- Tables -----------------------------------------------------------------------------------------

u16 CRGUTIL_RampProgram(CRG_Table* table, s32 start, s32 end, s32 step) {
    // Builds at most two entries: n full steps and one remainder step. From 0 to 1000 with step
    // 300 this gives {300, 3} and {100, 1}. The table is cleared first, so it is empty after an
    // error too.
    std::memset(table, 0, sizeof *table);
    if (end < -(1 << 26) || end > (1 << 26) - 1)
        return ERR_ParamErrorCreate(CRG_ERR_VELOCITY_HIGH, static_cast<s32>(CRG_Params.mspeed));
    if (step == 0) step = 1;
    // Widened to 64 bits because the difference of two s32 velocities can overflow 32. The step
    // then takes the sign of the span, which keeps n from going negative.
    const s64 span = static_cast<s64>(end) - start;
    step = span < 0 ? -std::abs(step) : std::abs(step);
    const s64 n = span / step;
    const s64 remainder = span - n * step;
    if (n > (1 << 21))
        return ERR_ParamErrorCreate(CRG_ERR_ACCEL_RANGE, static_cast<s32>(std::lround(CRG_Task.max_ramp_velocity)));
    F_Append(table, step, static_cast<u32>(n));
    if (remainder != 0) F_Append(table, static_cast<s32>(remainder), 1);
    return 0;
}

s64 CRGUTIL_RampDistance(const CRG_Table* table) {
    // Each update adds the entry's acceleration to the velocity, then the
    // velocity to the position: step * n * (n + 1) / 2 for {step, n}, plus
    // step * n + remainder for a {remainder, 1} after it.
    s64 distance = 0, velocity = 0;
    for (const CRG_TableEntry& e : table->entries) {
        if (e.valid == 0) continue;
        // For {300, 3} and {100, 1} the first entry gives 300 * 3 * 4 / 2 = 1800 and leaves
        // velocity 900, the second adds 900 + 100, together 2800: the sum of the velocities 300,
        // 600, 900 and 1000.
        const s64 n = e.repeat;
        distance += velocity * n + static_cast<s64>(e.acceleration) * n * (n + 1) / 2;
        velocity += static_cast<s64>(e.acceleration) * n;
    }
    return distance;
}

// Keeps a copy in CRG_Task and writes the valid entries packed together. Table numbers above 1 are
// ignored.
void CRGUTIL_TableWrite(u32 number, const CRG_Table* table, u32 start_bits) {
    if (number > 1) return;
    CRG_Task.tables[number] = *table;
    u32 count = 0;
    for (const CRG_TableEntry& e : table->entries) {
        if (e.valid == 0) continue;
        // Bits 0 to 8 hold the signed acceleration and bits 9 to 30 the repeat less one. {-3, 5}
        // becomes 0x1FD | (4 << 9) = 0x9FD.
        const u32 word = (static_cast<u32>(e.acceleration) & 0x1FFu) | (((e.repeat - 1) & 0x3FFFFFu) << 9);
        CRG_Reg32Set(CRG_REG_TABLE_ENTRIES + number * 0x20u + count * 4u, word);
        ++count;
    }
    // The control word follows the entries because it carries the start bits; the entries must be
    // in place by then. An empty table gets 0 whatever start bits were asked for.
    const u32 control = count == 0 ? 0 : (((count - 1) & 0xFu) | start_bits);
    CRG_Reg32Set(CRG_REG_TABLE_CONTROL + number * 4u, control);
    CRGSIM_TableWritten(number);
}

void CRGUTIL_TablesStop(void) {
    CRG_Reg32Set(CRG_REG_TABLE_CONTROL, 0);
    CRG_Reg32Set(CRG_REG_TABLE_CONTROL + 4u, 0);
    CRGSIM_TableWritten(0);
    CRGSIM_TableWritten(1);
}

// Puts a zero-acceleration wait in front so that the table's length plus 5 updates is a whole
// number of revolutions, then loads it as table 0 without starting it.
void CRGUTIL_TableComplete(CRG_Table* table) {
    u32 u = 0;
    for (const CRG_TableEntry& e : table->entries)
        if (e.valid != 0) u += e.repeat;
    // With u = 131070 the unsigned subtraction wraps below zero, yet the modulus still gives
    // 131069, since 2^32 is a multiple of 131072; 131070 + 131069 + 5 is exactly two revolutions.
    const u32 e = (131072u - (u % 131072u) - 5u) % 131072u;
    if (e != 0) {
        // Moving the entries up by one drops the last slot, so a table that needs padding must
        // leave that slot free.
        CRG_Table shifted{};
        shifted.entries[0] = CRG_TableEntry{0, e, 1};
        for (u32 i = 0; i + 1 < CRG_TABLE_ENTRIES; ++i) shifted.entries[i + 1] = table->entries[i];
        *table = shifted;
    }
    CRGUTIL_TableWrite(0, table, 0);
    const u32 total = F_Updates(*table);
    // Whole revolutions before the one in which the table ends: 131067 updates give 0 and 262139
    // give 1.
    CRG_PlotData.skip_countdown = static_cast<s32>((total - 1) >> 17);
    CRG_ControlClear(CRG_CTL_PLOT_SYNC);
}

// Expects the ramp from 0 to the plot velocity and replaces it with the turn-round at the end of a
// swath: wait d, go from plus to minus that velocity, hold for 5 + d updates, then return to 0.
// The ramp {300, 3}, {100, 1} yields 1000, 900, -900, -1000, hold, -900, 0.
void CRGUTIL_SwathTableBuild(CRG_Table* table, u32 d) {
    // A ramp of CRGUTIL_RampProgram: {step, n} and an optional {remainder, 1}.
    const s32 step = table->entries[0].valid != 0 ? table->entries[0].acceleration : 0;
    const u32 n = table->entries[0].valid != 0 ? table->entries[0].repeat : 0;
    const s32 remainder = table->entries[1].valid != 0 ? table->entries[1].acceleration : 0;
    CRG_Table t{};
    if (d != 0) F_Append(&t, 0, d);
    if (remainder != 0) {
        F_Append(&t, -remainder, 1);
        F_Append(&t, -step, 2 * n);
        F_Append(&t, -remainder, 1);
        F_Append(&t, 0, 5 + d);
        F_Append(&t, remainder, 1);
        F_Append(&t, step, n);
    } else {
        F_Append(&t, -step, 2 * n);
        F_Append(&t, 0, 5 + d);
        F_Append(&t, step, n);
    }
    *table = t;
}

// Chooses the next multiple of the plot velocity. Steps up are pushed on a history stack and steps
// down pop it, so the carriage slows through the same factors it rose through. It changes the
// history, compensation and hold counter, but leaves p.factor to the caller.
s32 CRGUTIL_NewSkipFactor(void) {
    CRG_Plot& p = CRG_PlotData;
    const s32 f0 = p.factor;
    const s32 r = p.rotations_per_step;
    if (r == 0) return f0;
    if (p.hold_counter != 0) {
        --p.hold_counter;
        return f0;
    }
    // With f0 = 1, r = 2, skip_count 20 and no compensation, f = 20 / 2 - 2 = 8. The limits below
    // may cut it: a velocity multiple of 4 allows 3 and an acceleration multiple of 2 allows 2, so
    // the new factor is 3.
    s32 f = (p.skip_count - p.compensation) / r - 2 * f0;
    if (f > 0) {
        f = std::min(f, std::min(p.max_velocity_multiple - f0, p.max_accel_multiple));
        if (f <= 0) return f0;
        // Equal consecutive steps share one entry with a count, which saves history slots. If a
        // new entry is needed and the stack is full, the factor stays where it is.
        if (p.history_count > 0 && p.history[p.history_count - 1].step == f &&
            p.history[p.history_count - 1].rotations == r) {
            ++p.history[p.history_count - 1].count;
        } else {
            if (p.history_count >= CRG_SKIP_HISTORY) return f0;
            p.history[p.history_count++] = CRG_SkipEntry{f, r, 1};
        }
        p.compensation += f0 * r;
        p.hold_counter = r - 1;
        return f0 + f;
    }
    if (p.skip_count < f0 + p.compensation && p.history_count > 0) {
        CRG_SkipEntry& top = p.history[p.history_count - 1];
        const s32 s = top.step, r2 = top.rotations;
        if (top.count > 0) --top.count;
        if (top.count == 0) --p.history_count;
        // f1 is the factor that was in force before the step up, so r2 * f1 takes back exactly
        // what that step added to the compensation.
        const s32 f1 = f0 - s;
        p.compensation -= r2 * f1;
        p.hold_counter = r2 - 1;
        return f1;
    }
    return f0;
}

void CRGUTIL_SkipReplan(void) {
    CRG_Plot& p = CRG_PlotData;
    const s32 v = p.velocity;
    const s32 f1 = CRGUTIL_NewSkipFactor();
    if (f1 != p.factor) {
        CRG_Table& table = CRG_Task.tables[p.next_table];
        CRG_Table fresh{};
        // The factor and the table index advance after a successful ramp, so p.factor keeps
        // matching the last ramp written. The two tables alternate, which leaves the previously
        // started one unwritten.
        if (CRGUTIL_RampProgram(&fresh, p.factor * v, f1 * v, p.acceleration) == 0) {
            table = fresh;
            CRGUTIL_TableWrite(p.next_table, &fresh, CRG_TBL_START_NOW);
            p.factor = f1;
            p.next_table = static_cast<u8>(p.next_table ^ 1u);
        }
    }
    const s32 r = p.rotations_per_step != 0 ? p.rotations_per_step : 1;
    // Back at single speed with little left to skip, the remaining count is cut to what the hold
    // counter still covers and skipping is switched off.
    if (p.factor == 1 && (p.skip_count - p.hold_counter - 1) / r <= 2) {
        p.skip_count = p.hold_counter + 1;
        if ((CRG_Reg32(CRG_REG_CONTROL) & CRG_CTL_SKIP_ENABLE) != 0) {
            p.pending_skips = p.hold_counter + 1;
            CRG_ControlClear(CRG_CTL_SKIP_ENABLE);
        }
    } else {
        CRG_ControlSet(CRG_CTL_SKIP_ENABLE);
    }
    p.skip_count -= p.factor;
    CRG_Reg32Set(CRG_REG_PLOT_VELOCITY, static_cast<u32>(v * p.factor));
}

// Rounds away from zero, with a tolerance that keeps noise from adding a whole unit: 2.1 gives 3,
// -2.1 gives -3, but 3.0000000001 gives 3.
s32 CRGUTIL_RoundAway(double value) {
    return static_cast<s32>(value >= 0 ? std::ceil(value - 1e-9) : std::floor(value + 1e-9));
}

// ---- Move to ------------------------------------------------------------------------------------------

u16 CRGUTIL_MoveTo(double position_um, s32 velocity_ums) {
    CRG_State& s = CRG_Task;
    // The rate base comes first because the acceleration step and both scales below are derived
    // from it.
    CRGUTIL_RateBaseSet(s.sync_test != 0 ? 600000 : 229000);
    s.move_accel = CRGUTIL_AccelPerUpdate();
    double target = position_um * CRGUTIL_CountsPerMicron();
    if (std::fabs(target) >= 4503599627370496.0) return CRG_ERR_UNREACHABLE;  // 2^52
    // Before initialization the target drops to a multiple of 2^33 counts plus 1; at 2^31 counts
    // to a step that is a grid of four steps.
    if (s.initialized == 0) target = std::floor(target / 8589934592.0) * 8589934592.0 + 1;
    target = std::trunc(target);
    F_PrintValue("Target Position", target);
    const double scale = CRGUTIL_VelocityScale();
    double velocity = scale > 0 ? (velocity_ums != 0 ? velocity_ums : 1) / scale : 1;
    velocity = std::trunc(velocity);
    if (std::fabs(velocity) >= 67108864.0)
        return ERR_ParamErrorCreate(CRG_ERR_VELOCITY_HIGH, static_cast<s32>(CRG_Params.mspeed));
    F_PrintValue("Velocity", velocity);
    // The sign of the requested velocity is discarded; direction comes from the displacement. At
    // least 1 is kept because v divides the steady distance below.
    s64 v = static_cast<s64>(std::fabs(velocity));
    if (v == 0) v = 1;
    s64 a = s.move_accel;
    const s64 counter = CRG_CounterRead();
    const s64 d = static_cast<s64>(target) - counter;
    F_PrintValue("TotalDisplacement", static_cast<double>(d));
    // A displacement under three acceleration steps is too short to plan, so the call succeeds
    // without moving.
    if (std::llabs(d) < 3 * a) {
        s.state = 7;
        return 0;
    }
    // Highest speed from which the move can still stop: up and down over n steps takes about a * n
    // * (n + 1) counts, solved for n * a, less one step of margin. With d = 2000 and a = 10 this
    // is 136 - 10 = 126.
    const double reach = std::trunc((std::sqrt(std::fabs(1.0 - 4.0 * static_cast<double>(d) / a)) - 1) * a / 2) - a;
    if (reach < static_cast<double>(v)) {
        v = static_cast<s64>(reach);
        if (v < 1) v = 1;
        F_PrintValue("Velocity clamped at", static_cast<double>(v));
    }
    if (d < 0) {
        v = -v;
        a = -a;
    }
    CRG_Table ramp{};
    u16 status = CRGUTIL_RampProgram(&ramp, 0, static_cast<s32>(v), static_cast<s32>(a));
    if (status != 0) return status;
    const s64 ramp_distance = CRGUTIL_RampDistance(&ramp);
    const s64 prov_decel = static_cast<s64>(target) - ramp_distance;
    const s64 steady_start = counter + ramp_distance;
    // Steady motion advances v counts at a time, so deceleration can begin only on that grid. With
    // counter 0, d = 2000, a = 10 and v = 126 the ramp takes 906, leaving 188: one steady update,
    // a start at 1032 and an error of 62.
    const s64 steady_updates = (prov_decel - steady_start) / v;
    const s64 steady_distance = v * steady_updates;
    const s64 hittable = steady_distance + steady_start;
    const s64 decel_error = static_cast<s64>(target) - (hittable + ramp_distance);
    F_PrintValue("ProvDecelPos", static_cast<double>(prov_decel));
    F_PrintValue("SteadyStateStartPos", static_cast<double>(steady_start));
    F_PrintValue("SteadyStateUpdates", static_cast<double>(steady_updates));
    F_PrintValue("SteadyStateDistance", static_cast<double>(steady_distance));
    F_PrintValue("HittableDecelPos", static_cast<double>(hittable));
    F_PrintValue("DecelError", static_cast<double>(decel_error));
    // The error is smaller than v and is made up while slowing down. 62 with a = 10 splits into
    // coarse 6 and fine 2.
    const s64 coarse = decel_error / a;
    const s64 fine = decel_error % a;
    VBS_Printf(F_DEBUG, "CoarseDecelAdjust = %ld\n", static_cast<long>(coarse));
    VBS_Printf(F_DEBUG, "FineDecelAdjust   = %ld\n", static_cast<long>(fine));
    // Table 1: table 0 reversed, with the coarse hold and the fine steps.
    s64 n = 0, remainder = 0;
    for (const CRG_TableEntry& e : ramp.entries) {
        if (e.valid == 0) continue;
        if (e.acceleration == a && n == 0)
            n = e.repeat;
        else
            remainder = e.acceleration;
    }
    CRG_Table decel{};
    if (remainder != 0) F_Append(&decel, static_cast<s32>(-remainder), 1);
    // Holding for one update at speed coarse * a adds that many counts, here 6 * 10 = 60. When
    // coarse equals n the hold comes before the first full step.
    if (coarse != 0) {
        if (coarse != n) F_Append(&decel, static_cast<s32>(-a), static_cast<u32>(n - coarse));
        F_Append(&decel, 0, 1);
        F_Append(&decel, static_cast<s32>(-a), static_cast<u32>(coarse));
    } else {
        F_Append(&decel, static_cast<s32>(-a), static_cast<u32>(n));
    }
    // One full step is split in two, -8 and -2 in the example, so the speed rests at 2 for one
    // update and adds the missing 2 counts. The total speed change stays the same.
    if (fine != 0) {
        for (int i = CRG_TABLE_ENTRIES - 1; i >= 0; --i) {
            CRG_TableEntry& e = decel.entries[i];
            if (e.valid != 0 && e.acceleration == -a) {
                if (--e.repeat == 0) {
                    // An entry used up by the split is closed over, since CRGUTIL_TableWrite would
                    // pack a zero repeat as the largest count.
                    for (int j = i; j + 1 < CRG_TABLE_ENTRIES; ++j) decel.entries[j] = decel.entries[j + 1];
                    decel.entries[CRG_TABLE_ENTRIES - 1] = CRG_TableEntry{};
                }
                break;
            }
        }
        F_Append(&decel, static_cast<s32>(fine - a), 1);
        F_Append(&decel, static_cast<s32>(-fine), 1);
    }
    // Gain, compare position and deceleration table must be in place before table 0 is written
    // last with the running flag.
    CRGUTIL_GainSet(1);
    CRG_Reg32Set(CRG_REG_COMPARE_LOW, static_cast<u32>(static_cast<u64>(hittable) & 0xFFFFFFFFu));
    CRG_Reg32Set(CRG_REG_COMPARE_HIGH, static_cast<u32>((static_cast<u64>(hittable) >> 32) & 0x1FFFFFu));
    CRGUTIL_TableWrite(1, &decel, CRG_TBL_CHAIN);
    CRGUTIL_TableWrite(0, &ramp, CRG_TBL_RUNNING);
    s.state = 7;
    if (s.initialized != 0)
        VBS_Printf(VBS_SERVICE | CRG_SUBSYSTEM_ID, "Moving carriage to %y mm at %y mm/sec\n",
                   static_cast<s32>(position_um), velocity_ums);
    return 0;
}
