// The simulated carriage controller: executes the acceleration tables the
// firmware writes into the carriage register block (each update adds the
// entry's acceleration to the velocity, then the velocity to the 53-bit
// position counter), chains the deceleration table at the compare position,
// stops at the side tabs (limit stop, status bit 16) and keeps the velocity
// register and the latched counter where the firmware reads them. The side
// tabs' switches are wired to the board's input register of digital group 3,
// which therefore shows each tab only while the carriage stands on it.
//
// Updates run at the rate base x 2^17 / 60 per second. The controller is
// advanced from the kernel clock in closed form (whole table entries at a
// time), only while the carriage moves.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Board/LCA/LCA.h"
#include "Board/TARNX/TARNX.h"
#include "Machine/CRG/CRGPRIV.h"

namespace {

constexpr double F_START_MICRONS = 5000.0;  // where the carriage rests at power-up
// The counter comes up counting from the working zero 1 mm off the home tab,
// as the last session left it, so that a first home search finds no loss.
constexpr double F_ZERO_MICRONS = 1000.0;

struct F_Controller {
    s64 phys;      // counts from the home tab's edge
    s64 offset;    // counter = phys - offset
    s64 v;         // counts per update
    int table;     // running table, -1 none
    u32 entry, done;
    int chained;   // table waiting to start, -1 none
    u8 plot;
    u8 limit;
    u8 forced;     // tests script the controller state
    u32 forced_state;
    UNSIGNED last_tick;
    double carry;
};
F_Controller F_C;

struct F_Plate {
    s32 edge;    // µm of carriage position
    s32 length;  // 0: no plate in the head's view
};
F_Plate F_P{};

double F_K(void) { return CRGUTIL_CountsPerMicron(); }
s64 F_Travel(void) {
    const double mm = CRG_Params.mtravel != 0 ? CRG_Params.mtravel : 5000;
    return static_cast<s64>(mm * 1000.0 * F_K());
}

struct F_Entry {
    s32 a;
    u32 n;
};
u32 F_EntryCount(int t) {
    const u32 control = CRG_Reg32(CRG_REG_TABLE_CONTROL + static_cast<u32>(t) * 4u);
    return control == 0 ? 0 : (control & 0xFu) + 1;
}
F_Entry F_EntryGet(int t, u32 i) {
    const u32 word = CRG_Reg32(CRG_REG_TABLE_ENTRIES + static_cast<u32>(t) * 0x20u + i * 4u);
    s32 a = static_cast<s32>(word & 0x1FFu);
    if ((a & 0x100) != 0) a -= 0x200;
    return F_Entry{a, ((word >> 9) & 0x3FFFFFu) + 1};
}

s64 F_Compare(void) {
    u64 high = CRG_Reg32(CRG_REG_COMPARE_HIGH) & 0x1FFFFFu;
    if ((high & 0x100000u) != 0) high |= ~static_cast<u64>(0x1FFFFF);
    return static_cast<s64>((high << 32) | CRG_Reg32(CRG_REG_COMPARE_LOW));
}

s64 F_PosAfter(s64 p, s64 v, s64 a, s64 j) { return p + v * j + a * j * (j + 1) / 2; }

// Events within one stretch of updates: 0 none, 1 compare reached, 2 tab stop.
enum F_Event { F_NONE = 0, F_COMPARE = 1, F_TAB = 2 };

bool F_TabHit(s64 before, s64 after, s64 velocity_sign) {
    const s64 travel = F_Travel();
    const bool leave = (CRG_Reg32(CRG_REG_CONTROL) & CRG_CTL_TAB_LEAVE) != 0;
    if (leave) {
        if (velocity_sign > 0) return before <= 0 && after > 0;
        if (velocity_sign < 0) return before >= travel && after < travel;
        return false;
    }
    if (velocity_sign < 0) return after <= 0;
    if (velocity_sign > 0) return after >= travel;
    return false;
}

// Advances up to k updates at acceleration a; stops at the first event.
// Returns the updates consumed.
u64 F_Stretch(s64 a, u64 k, F_Event* event, bool compare_armed) {
    *event = F_NONE;
    u64 consumed = 0;
    while (consumed < k) {
        // A piece within which the velocity keeps its sign.
        u64 piece = k - consumed;
        if (a != 0 && F_C.v != 0 && ((F_C.v > 0) != (a > 0))) {
            const u64 to_zero = static_cast<u64>(std::llabs(F_C.v) / std::llabs(a));
            if (to_zero > 0) piece = std::min(piece, to_zero);
        }
        const s64 sign = (F_C.v + a) > 0 ? 1 : ((F_C.v + a) < 0 ? -1 : 0);
        const s64 start = F_C.phys;
        const s64 counter0 = start - F_C.offset;
        const s64 compare = F_Compare();
        auto hit = [&](u64 j, F_Event* which) {
            const s64 p = F_PosAfter(start, F_C.v, a, static_cast<s64>(j));
            if (compare_armed && sign != 0) {
                const s64 c = p - F_C.offset;
                if ((sign > 0 && c >= compare && counter0 < compare) || (sign < 0 && c <= compare && counter0 > compare)) {
                    *which = F_COMPARE;
                    return true;
                }
            }
            if (F_TabHit(start, p, sign)) {
                *which = F_TAB;
                return true;
            }
            return false;
        };
        F_Event which = F_NONE;
        u64 take = piece;
        if (hit(piece, &which)) {
            u64 lo = 1, hi = piece;  // first j that hits
            while (lo < hi) {
                const u64 mid = lo + (hi - lo) / 2;
                F_Event w = F_NONE;
                if (hit(mid, &w))
                    hi = mid;
                else
                    lo = mid + 1;
            }
            take = lo;
            hit(take, &which);
        }
        F_C.phys = F_PosAfter(start, F_C.v, a, static_cast<s64>(take));
        F_C.v += a * static_cast<s64>(take);
        consumed += take;
        if (which != F_NONE) {
            *event = which;
            return consumed;
        }
        if (take == 0) break;
    }
    return consumed;
}

void F_TableStart(int t) {
    F_C.table = F_EntryCount(t) > 0 ? t : -1;
    F_C.entry = 0;
    F_C.done = 0;
}

// The tab switches' bits of board input group 3: each reads 0 while its tab
// is under the switch (the I/O map inverts both points).
constexpr u32 F_AWAY_SWITCH = 0x01u;
constexpr u32 F_HOME_SWITCH = 0x10u;

bool F_OnTab(u8 away) { return away != 0 ? F_C.phys >= F_Travel() : F_C.phys <= 0; }

void F_SwitchesPublish(void) {
    volatile u32* inputs = TARNX_BoardRegister(TARNX_REG_DI_GROUP3);
    u32 value = LCA_RegRead32(inputs) | F_AWAY_SWITCH | F_HOME_SWITCH;
    if (F_OnTab(1)) value &= ~F_AWAY_SWITCH;
    if (F_OnTab(0)) value &= ~F_HOME_SWITCH;
    LCA_RegWrite32(inputs, value);
}

void F_Publish(void) {
    F_SwitchesPublish();
    u32 status = CRG_Reg32(CRG_REG_CONTROL);
    status &= ~(CRG_ST_STATE_MASK | CRG_ST_PLOT_FLAG | CRG_ST_LIMIT_STOP);
    u32 state = 0;
    if (F_C.forced != 0)
        state = F_C.forced_state;
    else if (F_C.plot != 0)
        state = F_C.table == 0 ? 2 : (F_C.v != 0 || F_C.table >= 0 ? 10 : 0);
    else
        state = (F_C.table >= 0 || F_C.v != 0) ? 1 : 0;
    status |= state & CRG_ST_STATE_MASK;
    if (F_C.plot != 0) status |= CRG_ST_PLOT_FLAG;
    if (F_C.limit != 0) status |= CRG_ST_LIMIT_STOP;
    CRG_Reg32Set(CRG_REG_CONTROL, status);
    const s64 v = std::clamp<s64>(F_C.v, -(1 << 26), (1 << 26) - 1);
    CRG_Reg32Set(CRG_REG_VELOCITY, static_cast<u32>(static_cast<s32>(v)));
}

void F_Run(u64 updates) {
    while (updates > 0) {
        F_Event event = F_NONE;
        if (F_C.table >= 0) {
            if (F_C.entry >= F_EntryCount(F_C.table)) {
                // The table ran out: a chained table follows in plot mode.
                F_C.table = -1;
                if (F_C.plot != 0 && F_C.chained >= 0) {
                    const int next = F_C.chained;
                    F_C.chained = -1;
                    F_TableStart(next);
                }
                continue;
            }
            const F_Entry e = F_EntryGet(F_C.table, F_C.entry);
            const u64 k = std::min<u64>(updates, e.n - F_C.done);
            const u64 used = F_Stretch(e.a, k, &event, false);
            updates -= used;
            F_C.done += static_cast<u32>(used);
            if (F_C.done >= e.n) {
                ++F_C.entry;
                F_C.done = 0;
            }
        } else {
            if (F_C.v == 0) return;
            const bool armed = F_C.chained >= 0 && F_C.plot == 0;
            if (armed && F_C.phys - F_C.offset == F_Compare()) {
                const int next = F_C.chained;  // the ramp ended right at the compare position
                F_C.chained = -1;
                F_TableStart(next);
                continue;
            }
            const u64 used = F_Stretch(0, updates, &event, armed);
            updates -= used;
            if (event == F_COMPARE) {
                const int next = F_C.chained;
                F_C.chained = -1;
                F_TableStart(next);
                continue;
            }
        }
        if (event == F_TAB) {
            F_C.v = 0;
            F_C.table = -1;
            F_C.chained = -1;
            F_C.limit = 1;
            return;
        }
    }
}

// The capture register holds the position counter without its 23 fraction bits.
void F_EdgeCheck(s64 before, s64 after) {
    if (F_P.length <= 0 || before == after || (CRG_Reg32(CRG_REG_CONTROL) & CRG_CTL_EDGE_CAPTURE) == 0) return;
    const s32 ends[] = {F_P.edge, F_P.edge + F_P.length};
    for (const s32 end : ends) {
        const s64 at = static_cast<s64>(static_cast<double>(end) * F_K());
        const bool crossed = before < after ? (before < at && at <= after) : (after <= at && at < before);
        if (!crossed) continue;
        const s64 raw = at / 8388608;
        CRG_Reg32Set(CRG_REG_CAPTURE, static_cast<u32>(raw) & 0x3FFFFFFFu);
        CRG_Reg32Set(CRG_REG_CONTROL, CRG_Reg32(CRG_REG_CONTROL) & ~CRG_CTL_EDGE_CAPTURE);
        LCASIM_SourceRaise(LCAIRQ_MASK_EDGE);
        return;
    }
}

}  // namespace

void CRGSIM_PlateSet(s32 edge_um, s32 length_um) {
    F_P.edge = edge_um;
    F_P.length = length_um;
}

void CRGSIM_PowerUp(void) {
    F_C = F_Controller{};
    F_C.table = -1;
    F_C.chained = -1;
    F_C.phys = static_cast<s64>(F_START_MICRONS * F_K());
    F_C.offset = static_cast<s64>(F_ZERO_MICRONS * F_K());
    F_C.last_tick = NU_Retrieve_Clock();
    CRG_Reg16Set(CRG_REG_VERSION, 110);
    CRG_Reg16Set(CRG_REG_AMP_STATUS, 5);
    F_Publish();
}

void CRGSIM_Advance(void) {
    const UNSIGNED now = NU_Retrieve_Clock();
    const UNSIGNED ticks = now - F_C.last_tick;
    F_C.last_tick = now;
    if (F_C.table < 0 && F_C.v == 0) return;  // at rest
    const double per_second = CRG_Task.rate_base * 0.001 * 2184.533333333333;
    const double updates_f = ticks * 0.05 * per_second + F_C.carry;
    const u64 updates = static_cast<u64>(updates_f);
    F_C.carry = updates_f - static_cast<double>(updates);
    const s64 before = F_C.phys - F_C.offset;
    F_Run(updates);
    F_Publish();
    F_EdgeCheck(before, F_C.phys - F_C.offset);
}

void CRGSIM_ControlWritten(void) {
    CRGSIM_Advance();
    const u8 was_moving = CRGSIM_Moving();
    const u32 control = CRG_Reg32(CRG_REG_CONTROL);
    if ((control & CRG_CTL_ZERO) != 0) F_C.offset = F_C.phys;
    if ((control & (CRG_CTL_ACK | CRG_CTL_CLEAR)) != 0) F_C.limit = 0;
    // The clear pulse before each motion resets the profile generator and
    // ends plot mode: the motion's tables start from rest, as the move
    // arithmetic assumes. A simulated plot never gets its last rotation
    // update, so the carriage would otherwise still coast at plot speed and
    // chain each move's deceleration as soon as its ramp ends.
    if ((control & CRG_CTL_CLEAR) != 0) {
        F_C.v = 0;
        F_C.table = -1;
        F_C.chained = -1;
        F_C.plot = 0;
    }
    if ((control & CRG_CTL_PLOT_ENTER) != 0) F_C.plot = 1;
    if ((control & CRG_CTL_PLOT_LEAVE) != 0) F_C.plot = 0;
    if ((control & CRG_CTL_LATCH) != 0) {
        const u64 counter = static_cast<u64>(F_C.phys - F_C.offset);
        CRG_Reg32Set(CRG_REG_POS_LOW, static_cast<u32>(counter & 0xFFFFFFFFu));
        CRG_Reg32Set(CRG_REG_POS_HIGH, static_cast<u32>((counter >> 32) & 0x1FFFFFu));
    }
    if ((CRG_Reg16(CRG_REG_AMP_CONTROL) & 0x0200u) == 0 && F_C.table < 0) F_C.v = 0;  // no drive: it stops
    F_Publish();
    if (was_moving == 0 && CRGSIM_Moving() != 0) CRGCORE_Wake();
}

void CRGSIM_TableWritten(u32 number) {
    CRGSIM_Advance();
    const u8 was_moving = CRGSIM_Moving();
    const int t = static_cast<int>(number);
    const u32 control = CRG_Reg32(CRG_REG_TABLE_CONTROL + number * 4u);
    if (control == 0) {
        if (F_C.table == t) F_C.table = -1;
        if (F_C.chained == t) F_C.chained = -1;
    } else if ((control & CRG_TBL_CHAIN) != 0) {
        F_C.chained = t;
    } else if ((control & (CRG_TBL_RUNNING | CRG_TBL_START_PLOT | CRG_TBL_START_NOW)) != 0) {
        F_TableStart(t);
    }
    F_C.last_tick = NU_Retrieve_Clock();
    F_Publish();
    if (was_moving == 0 && CRGSIM_Moving() != 0) CRGCORE_Wake();
}

u8 CRGSIM_TabGet(u8 away) {
    CRGSIM_Advance();
    return F_OnTab(away) ? 1 : 0;
}

u8 CRGSIM_Moving(void) { return F_C.table >= 0 || F_C.v != 0 ? 1 : 0; }

double CRGSIM_PhysicalMicronsGet(void) {
    CRGSIM_Advance();
    const double k = F_K();
    return k > 0 ? static_cast<double>(F_C.phys) / k : 0;
}

void CRGSIM_PhysicalMicronsSet(double microns) {
    const s64 counter = F_C.phys - F_C.offset;
    F_C.phys = static_cast<s64>(microns * F_K());
    F_C.offset = F_C.phys - counter;
}

void CRGSIM_ControllerStateSet(u32 state) {
    F_C.forced = 1;
    F_C.forced_state = state;
    F_Publish();
}
