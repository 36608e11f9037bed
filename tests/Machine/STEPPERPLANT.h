// A remote stepper board as the firmware sees it through the register
// transport: registers keep what was written, the command register reads 0
// (ready) unless told to stay busy, every command is logged, and the test
// sends unsolicited status reports as the board would at the end of a move.
//
// With motion on (StepperBoard::MotionStart, from a task), a go command runs
// the channel itself on the kernel clock: the position register follows the
// move tick by tick at the loaded speed, a stop ends it where it stands, a
// home runs until the mechanism reaches its home sensor, and the end of every
// move is reported unsolicited as the board would; a move that reaches the
// home or away sensor ends there with that sensor's status bit. Each axis
// knows where its mechanism really is (mm), apart from the counter the
// firmware reads and sets, and drives named sensors over scripted stretches
// of its travel.
// No test framework here: the benchmarks use it too.
#pragma once
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Board/IOS/IOS.h"
#include "Machine/SMC/SMC.h"
#include "Machine/SMC/SMCPRIV.h"
#include "Platform/Kernel/KERNEL.h"
#include "Prd/PRD.h"

namespace stepper_test {

struct StepperBoard {
    std::map<std::pair<u16, u16>, u32> regs;
    std::vector<std::pair<u16, u32>> commands;  // (register, command code)
    bool command_busy = false;
    bool fail_reads = false;
    u32 go_fails = 0;  // a non-zero status answers the next go command

    // ---- Motion ----
    enum Kind { K_NONE, K_MOVE, K_JOG, K_HOME, K_RUN };
    struct Axis {
        u16 motor = 0;
        u16 board = 0, base = 0;
        u32 mode = SMC_CMD_POSITION_MODE;
        u32 dir = SMC_CMD_DIR_AWAY;
        Kind kind = K_NONE;
        Kind kind_loaded = K_NONE;
        bool running = false, stop = false;
        double steps = 0;      // the board's counter (fractional while moving)
        double target = 0;     // the counter a move or jog ends on
        double rate = 0;       // steps per second, signed
        double mm = 0;         // where the mechanism really is
        double home_mm = 0;    // the home sensor reads on at or below this
        double away_mm = 1e9;  // the away sensor reads on at or above this
        double short_mm = 0;   // every move and jog ends this far short of its target
        u32 moves = 0;         // go commands run
        double last_target_mm = 0;
    };
    struct Sensor {
        u16 motor;
        std::string point;
        double from_mm, to_mm;  // on while the mechanism is inside [from, to]
    };
    bool motion = false;
    std::map<u16, Axis> axes;  // by motor number
    std::vector<Sensor> sensors;
    NU_TIMER timer;
    u64 ticks_moving = 0;
    // Called at the end of every move, before the board reports it.
    std::function<void(Axis&)> on_end;

    static double Scale(u16 motor) {
        SMC_MotorInfo info = {};
        SMC_MotorInfoGet(motor, &info);
        return info.microsteps_per_unit > 0 ? info.microsteps_per_unit : 1.0;
    }
    // The axis of a channel register, or null when no present motor has it.
    Axis* AxisAt(u16 board, u16 reg) {
        const u16 n = SMC_MotorCountGet();
        for (u16 m = 0; m < n; ++m) {
            SMC_MotorInfo info = {};
            if (SMC_MotorInfoGet(m, &info) != 0 || info.board_address != board) continue;
            if (reg < info.register_base || reg >= info.register_base + 0x20) continue;
            Axis& a = axes[m];
            a.motor = m;
            a.board = board;
            a.base = info.register_base;
            return &a;
        }
        return nullptr;
    }
    u32& Reg(const Axis& a, u16 offset) { return regs[{a.board, static_cast<u16>(a.base + offset)}]; }
    // Puts a mechanism at `mm`, its counter agreeing.
    void Place(u16 motor, double mm) {
        SMC_MotorInfo info = {};
        SMC_MotorInfoGet(motor, &info);
        Axis* a = AxisAt(info.board_address, info.register_base);
        if (a == nullptr) return;
        a->mm = mm;
        a->steps = std::round(mm * Scale(motor));
        Reg(*a, SMC_REG_POSITION) = static_cast<u32>(static_cast<s32>(a->steps));
        SensorsApply();
    }
    Axis& Of(u16 motor) {
        SMC_MotorInfo info = {};
        SMC_MotorInfoGet(motor, &info);
        return *AxisAt(info.board_address, info.register_base);
    }
    void SensorAdd(u16 motor, const char* point, double from_mm, double to_mm) {
        sensors.push_back({motor, point, from_mm, to_mm});
        SensorsApply();
    }
    void SensorsApply() {
        // A point named by several stretches is on when any of them holds.
        std::map<std::string, bool> on;
        for (const Sensor& s : sensors) {
            auto it = axes.find(s.motor);
            const double mm = it != axes.end() ? it->second.mm : 0.0;
            on[s.point] = on[s.point] || (mm >= s.from_mm && mm <= s.to_mm);
        }
        for (const auto& p : on) IOS_SimPointForce(p.first.c_str(), p.second ? 1 : 0);
    }
    static void Go(Axis& a) {
        StepperBoard& b = Get();
        const double s = Scale(a.motor);
        ++a.moves;
        a.stop = false;
        a.kind = K_NONE;
        const double vmax = (b.Reg(a, SMC_REG_VMAX) & 0xFFFFu) * SMC_VELOCITY_UNSCALE;
        const double velocity = (b.Reg(a, SMC_REG_VELOCITY) & 0xFFFFu) * SMC_VELOCITY_UNSCALE;
        const double sign = a.dir == SMC_CMD_DIR_HOME ? -1.0 : 1.0;
        if (a.mode == SMC_CMD_POSITION_MODE && a.kind_loaded == K_MOVE) {
            a.kind = K_MOVE;
            a.target = static_cast<s32>(b.Reg(a, SMC_REG_TARGET));
            a.rate = a.target >= a.steps ? vmax : -vmax;
        } else if (a.mode == SMC_CMD_POSITION_MODE && a.kind_loaded == K_JOG) {
            a.kind = K_JOG;
            a.target = a.steps + sign * b.Reg(a, SMC_REG_STEPS);
            a.rate = sign * vmax;
        } else if (a.mode == SMC_CMD_VELOCITY_MODE) {
            a.kind = a.dir == SMC_CMD_DIR_HOME ? K_HOME : K_RUN;
            a.rate = sign * velocity;
        }
        a.last_target_mm = a.target / s;
        if (a.kind == K_NONE || a.rate == 0.0) {
            a.running = true;
            a.stop = true;  // nothing to run: ends at the next tick
        } else {
            a.running = true;
        }
        b.Reg(a, SMC_REG_STATUS) = SMC_ST_ENABLED | SMC_ST_RUNNING | (a.rate < 0 ? 0u : SMC_ST_AWAY_DIR);
    }
    static void End(Axis& a) {
        StepperBoard& b = Get();
        a.running = false;
        a.kind_loaded = K_NONE;
        u32 status = SMC_ST_ENABLED | SMC_ST_DONE;
        if (a.mm <= a.home_mm + 1e-9) status |= SMC_ST_HOME;
        if (a.mm >= a.away_mm - 1e-9) status |= SMC_ST_AWAY;
        b.Reg(a, SMC_REG_POSITION) = static_cast<u32>(static_cast<s32>(std::lround(a.steps)));
        b.Reg(a, SMC_REG_STATUS) = status;
        if (b.on_end) {
            b.on_end(a);
            b.SensorsApply();
        }
        SMCCORE_UnsolicitedStatus(a.board, static_cast<u16>(a.base + SMC_REG_STATUS), &status, 4);
    }
    static void Tick(UNSIGNED) {
        StepperBoard& b = Get();
        bool moved = false;
        for (auto& entry : b.axes) {
            Axis& a = entry.second;
            if (!a.running) continue;
            moved = true;
            if (a.stop) {
                End(a);
                continue;
            }
            const double s = Scale(a.motor);
            double next = a.steps + a.rate * 0.05;  // one 50 ms tick
            bool done = false;
            if (a.kind == K_MOVE || a.kind == K_JOG) {
                if ((a.rate > 0 && next >= a.target) || (a.rate < 0 && next <= a.target)) {
                    const double shortfall = std::round(a.short_mm * s);
                    next = a.target - (a.rate > 0 ? shortfall : -shortfall);
                    done = true;
                }
            }
            a.mm += (next - a.steps) / s;
            a.steps = next;
            // Running into the home sensor ends any move toward it, at the sensor's edge.
            if (a.rate < 0 && a.mm <= a.home_mm) {
                a.steps += (a.home_mm - a.mm) * s;
                a.mm = a.home_mm;
                done = true;
            }
            // And into the away sensor any move away from home.
            if (a.rate > 0 && a.mm >= a.away_mm) {
                a.steps -= (a.mm - a.away_mm) * s;
                a.mm = a.away_mm;
                done = true;
            }
            b.Reg(a, SMC_REG_POSITION) = static_cast<u32>(static_cast<s32>(std::lround(a.steps)));
            if (done) End(a);
        }
        if (moved) {
            ++b.ticks_moving;
            b.SensorsApply();
        }
    }
    // Call from a task after start-up; the transport must be installed.
    static void MotionStart() {
        StepperBoard& b = Get();
        b.motion = true;
        NU_Create_Timer(&b.timer, "STPPLANT", Tick, 0, 1, 1, NU_ENABLE_TIMER);
    }
    static void MotionStop() {
        StepperBoard& b = Get();
        NU_Control_Timer(&b.timer, NU_DISABLE_TIMER);
        b.motion = false;
    }

    static StepperBoard& Get() {
        static StepperBoard board;
        return board;
    }
    static u16 Write(SMC_RegisterRequest* r) {
        StepperBoard& b = Get();
        u32 words[2] = {0, 0};
        std::memcpy(words, r->value, r->size > 8 ? 8 : r->size);
        if ((r->reg & 0x1F) == 14 && r->reg >= 0x700) {
            b.commands.push_back({r->reg, words[0]});
            if (words[0] == SMC_CMD_GO && b.go_fails != 0) return static_cast<u16>(b.go_fails);
            if (b.motion) b.Command(r->board, r->reg, words[0]);
            return 0;
        }
        b.regs[{r->board, r->reg}] = words[0];
        if (b.motion && (r->reg & 0x1F) == SMC_REG_POSITION && r->reg >= 0x700) {
            Axis* a = b.AxisAt(r->board, r->reg);
            if (a != nullptr && !a->running) a->steps = static_cast<s32>(words[0]);
        }
        if (r->size == 8) b.regs[{r->board, static_cast<u16>(r->reg | 0x8000)}] = words[1];
        return 0;
    }
    static u16 Read(SMC_RegisterRequest* r) {
        StepperBoard& b = Get();
        if (b.fail_reads) return SMC_ERR_CAN;
        u32 words[2] = {0, 0};
        if ((r->reg & 0x1F) == 14 && r->reg >= 0x700) {
            words[0] = b.command_busy ? 1 : 0;
        } else {
            auto it = b.regs.find({r->board, r->reg});
            if (it != b.regs.end()) words[0] = it->second;
            auto hi = b.regs.find({r->board, static_cast<u16>(r->reg | 0x8000)});
            if (hi != b.regs.end()) words[1] = hi->second;
        }
        std::memcpy(r->value, words, r->size > 8 ? 8 : r->size);
        return 0;
    }
    void Command(u16 board, u16 reg, u32 code) {
        Axis* a = AxisAt(board, reg);
        if (a == nullptr) return;
        switch (code) {
            case SMC_CMD_POSITION_MODE:
            case SMC_CMD_VELOCITY_MODE: a->mode = code; break;
            case SMC_CMD_DIR_HOME:
            case SMC_CMD_DIR_AWAY: a->dir = code; break;
            case SMC_CMD_MOVE: a->kind_loaded = K_MOVE; break;
            case SMC_CMD_JOG: a->kind_loaded = K_JOG; break;
            case SMC_CMD_GO: Go(*a); break;
            case SMC_CMD_STOP:
            case SMC_CMD_STOP_NOW:
                if (a->running) a->stop = true;
                break;
            default: break;
        }
    }
    static void Install() { SMC_TransportSet(Write, Read); }
    // The status register report of a motor's channel at the end of a move.
    static void Report(u16 motor, u32 status) {
        SMC_MotorInfo info = {};
        SMC_MotorInfoGet(motor, &info);
        Get().regs[{info.board_address, static_cast<u16>(info.register_base + SMC_REG_STATUS)}] = status;
        SMCCORE_UnsolicitedStatus(info.board_address, static_cast<u16>(info.register_base + SMC_REG_STATUS), &status,
                                  4);
    }
    bool Commanded(u32 code) const {
        for (const auto& c : commands)
            if (c.second == code) return true;
        return false;
    }
};

}  // namespace stepper_test
