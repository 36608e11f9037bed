// The simulated drum servo: executes the trajectory tables the drum task
// hands it, sample by sample (jerk -> acceleration -> velocity -> position),
// and writes the live position, velocity and rotation count into the drum
// register block where the firmware reads them. It is advanced from the
// kernel clock by the drum task's pass, only while the drum moves: at rest
// it costs nothing, and at a steady velocity it advances in closed form.
#include <cmath>

#include "Machine/DRS/DRSPRIV.h"

namespace {

struct F_Servo {
    u32 mode;          // DRS_SERVO_*
    u8 running;        // a table is being executed
    u32 sample;        // samples into the table
    double a, v, p;    // counts per sample^2, counts per sample, counts within a revolution
    s32 rotations;
    UNSIGNED last_tick;
    double carry;      // fraction of a sample left from the last advance
};
F_Servo F_S;

double F_SampleSeconds(void) {
    const double t = DRS_Params.tsamp * 1e-6;
    return t > 0 ? t : 0.005;
}

void F_Publish(void) {
    const double cpr = DRS_Task.counts_per_rev > 0 ? DRS_Task.counts_per_rev : 1;
    while (F_S.p >= cpr) {
        F_S.p -= cpr;
        ++F_S.rotations;
    }
    while (F_S.p < 0) {
        F_S.p += cpr;
        --F_S.rotations;
    }
    DRS_Reg32Set(DRS_REG_POSITION, static_cast<u32>(static_cast<s32>(std::llround(F_S.p * 256.0))));
    DRS_Reg32Set(DRS_REG_VELOCITY, static_cast<u32>(static_cast<s32>(std::llround(F_S.v * 256.0))));
    DRS_Reg32Set(DRS_REG_ROTATIONS, static_cast<u32>(F_S.rotations));
    DRS_Reg8Set(DRS_REG_IDLE, F_S.running == 0 && F_S.v == 0 ? 1 : 0);
    DRS_Reg16Set(DRS_REG_STATUS, F_S.running != 0 ? DRS_SERVO_BUSY : 0);
}

// The table ran out: the servo settles on the profile's end point.
void F_TableEnd(void) {
    const u32 type = DRS_Active.type;
    F_S.a = 0;
    if (type == DRS_VTV1 || type == DRS_VTV2) {
        F_S.v = DRS_Task.final_velocity;
    } else {
        F_S.v = 0;
        const double cpr = DRS_Task.counts_per_rev;
        double target = DRS_Task.final_position;
        if (cpr > 0) target -= std::floor(target / cpr) * cpr;
        // A revolution crossed on the way in is kept in the rotation count.
        const double step = target - F_S.p;
        if (cpr > 0 && step > cpr / 2) --F_S.rotations;
        if (cpr > 0 && step < -cpr / 2) ++F_S.rotations;
        F_S.p = target;
    }
    F_S.running = 0;
}

// One servo sample of the active table.
void F_Sample(void) {
    const DRS_Trajectory& t = DRS_Active;
    const u32 count = DRSUTIL_SegmentCount(t.type);
    double jerk = 0;
    for (u32 i = 0; i < count; ++i) {
        if (F_S.sample < t.segments[i].breakpoint) {
            jerk = static_cast<double>(t.segments[i].psi) / 4294967296.0;
            break;
        }
    }
    F_S.a += jerk;
    F_S.v += F_S.a;
    F_S.p += F_S.v;
    ++F_S.sample;
    if (F_S.sample >= t.length) F_TableEnd();
}

bool F_InWindow(void) {
    const double cpr = DRS_Task.counts_per_rev;
    const s32 low = DRS_Task.trigger_low, high = DRS_Task.trigger_high;
    double p = F_S.p;
    if (cpr > 0) p -= std::floor(p / cpr) * cpr;
    if (low <= high) return p >= low && p <= high;
    return p >= low || p <= high;  // the window wraps through zero
}

}  // namespace

void DRSSIM_PowerUp(void) {
    F_S = F_Servo{};
    F_S.last_tick = NU_Retrieve_Clock();
    DRS_Reg32Set(DRS_REG_COMMAND, DRS_SERVO_OFF);
    F_Publish();
}

void DRSSIM_CommandWritten(void) {
    DRSSIM_Advance();  // bring the servo up to now under the old command
    const u8 was_at_rest = DRSSIM_AtRest();
    const u32 command = DRS_Reg32(DRS_REG_COMMAND);
    F_S.mode = command;
    F_S.sample = 0;
    F_S.carry = 0;
    switch (command) {
        case DRS_SERVO_RUN:
            F_S.running = DRS_Active.length > 0 ? 1 : 0;
            if (F_S.running == 0) F_TableEnd();
            break;
        case DRS_SERVO_STOP_AT:
            F_S.running = 1;  // waiting for the trigger window counts as motion
            break;
        default:  // off, torque or hold: the drum is held still
            F_S.running = 0;
            F_S.a = 0;
            F_S.v = 0;
            break;
    }
    F_S.last_tick = NU_Retrieve_Clock();
    F_Publish();
    if (was_at_rest != 0 && DRSSIM_AtRest() == 0) DRSCORE_Wake();
}

void DRSSIM_Advance(void) {
    const UNSIGNED now = NU_Retrieve_Clock();
    const UNSIGNED ticks = now - F_S.last_tick;
    F_S.last_tick = now;
    if (F_S.running == 0 && F_S.v == 0) return;  // at rest
    double samples_f = ticks * 0.05 / F_SampleSeconds() + F_S.carry;
    u64 samples = static_cast<u64>(samples_f);
    F_S.carry = samples_f - static_cast<double>(samples);
    while (samples > 0 && F_S.running != 0) {
        if (F_S.mode == DRS_SERVO_STOP_AT && F_S.sample == 0 && F_S.a == 0) {
            if (F_S.v == 0 || F_InWindow()) {
                F_S.mode = DRS_SERVO_RUN;  // the stop table starts now
                if (DRS_Active.length == 0) F_TableEnd();
                continue;
            }
            F_S.p += F_S.v;
        } else {
            F_Sample();
        }
        --samples;
    }
    if (samples > 0 && F_S.v != 0) {
        // Steady velocity: whole revolutions go into the rotation count.
        const double cpr = DRS_Task.counts_per_rev > 0 ? DRS_Task.counts_per_rev : 1;
        const double travel = F_S.v * static_cast<double>(samples);
        const double turns = std::floor(travel / cpr);
        F_S.rotations += static_cast<s32>(turns);
        F_S.p += travel - turns * cpr;
    }
    F_Publish();
}

u8 DRSSIM_Busy(void) { return F_S.running; }

u8 DRSSIM_AtRest(void) { return F_S.running == 0 && F_S.v == 0 ? 1 : 0; }
