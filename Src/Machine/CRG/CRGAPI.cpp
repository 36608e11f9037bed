// Carriage control interface: the carriage check, posting of commands,
// position and plot queries, plot set-up and the per-rotation plot update.
#include <cmath>
#include <cstring>

#include "Board/LCA/LCA.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/VBS/VBS.h"
#include "Machine/CRG/CRGPRIV.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Prd/PRD.h"

namespace {

volatile u8* F_Base(void) { return LCA_CarriageRegistersGet(); }

// One semaphore announces work on both queues and a changed abort state, so a successful post here
// has to be followed by this release.
void F_Wake(void) { ERR_NUC_NOFAIL(NU_Release_Semaphore(&CRG_QueueSemaphore), "CRGAPI"); }

// For commands that carry nothing but the caller's tag and callback. A send that fails is returned
// at once and wakes nobody.
u16 F_Post(NU_QUEUE* queue, u16 code, void* tag, CRG_CommandCallback callback) {
    const u16 status = MSG_CmdTrySendNoWait(queue, code, 0, 0, 2, MSG_PARAM_POINTER, tag, MSG_PARAM_POINTER,
                                   reinterpret_cast<void*>(callback));
    if (status == 0) F_Wake();
    return status;
}

u16 F_PostMoveTo(void* tag, CRG_CommandCallback callback, double position, s32 velocity, u8 closing = 0) {
    u64 bits = 0;
    std::memcpy(&bits, &position, sizeof bits);
    const u16 status = MSG_CmdTrySendNoWait(&CRG_CmdQueue, CRG_CMD_MOVE_TO, 0, 0, 6, MSG_PARAM_POINTER, tag,
                                   MSG_PARAM_POINTER, reinterpret_cast<void*>(callback), MSG_PARAM_INTEGER,
                                   static_cast<u32>(bits & 0xFFFFFFFFu), MSG_PARAM_INTEGER,
                                   static_cast<u32>(bits >> 32), MSG_PARAM_INTEGER, velocity, MSG_PARAM_INTEGER,
                                   static_cast<u32>(closing));
    if (status == 0) {
        // Counted after a successful post and before the wake. A refused closing move must not
        // raise the count, or CRG_HomeSearchUnderWay would go on reporting a search that nothing
        // ends.
        if (closing != 0) ++CRG_Task.closing_moves;
        F_Wake();
    }
    return status;
}

// During start-up, or where no task is current, the delay is dropped altogether, so callers must
// not rely on the time having passed there.
void F_Sleep(UNSIGNED ticks) {
    if (NUC_InitializingGet() == 0 && NU_Current_Task_Pointer() != nullptr) NU_Sleep(ticks);
}

// Indexed by the low three bits of the amplifier status. Entry 5 has no text because 5 is the
// value CRG_StatusCheck takes as no fault; it is sorted out before the table is used.
const char* const F_AmpFaults[] = {
    "+/-12V or 48V supply faulted or safety loop broken (latched)", "over temperature (latched)",
    "+/-12V or 48V supply faulted or safety loop broken", "over temperature", "over current (latched)",
    nullptr, "over current", "+5V supply out of range",
};

// Returns 0 or a parameterized error that the receiver must hand on or unreserve. Home sensor on
// and away sensor off names "Home", the reverse names "Away"; both or neither on is reported with
// a question mark, since the sensors then do not tell the side.
u16 F_TravelLimitCheck(void) {
    if ((CRG_Reg32(CRG_REG_CONTROL) & CRG_ST_LIMIT_STOP) == 0) return 0;
    // The sensors are read before the two acknowledge pulses, so the text describes the carriage
    // as it stood when the stop was found.
    const u8 home = CRG_SensorRead(0), away = CRG_SensorRead(1);
    CRG_ControlPulse(CRG_CTL_ACK);
    CRG_ControlPulse(CRG_CTL_LATCH_ACK);
    const char* which = home != 0 && away == 0 ? "Home" : (away != 0 && home == 0 ? "Away" : (home != 0 ? "Both?" : "None?"));
    return ERR_ParamErrorCreate(CRG_ERR_TRAVEL_LIMIT, which);
}

// The carriage check with a travel-limit error taken as none.
u16 F_CheckIgnoringLimit(void) {
    // Ignoring the limit still has an effect: CRG_StatusCheck has cleared the initialized flag by
    // then, so the move that asked will queue a home search ahead of itself.
    const u16 status = CRG_StatusCheck();
    if (status != 0 && ERR_ParamErrorCodeGet(status) == CRG_ERR_TRAVEL_LIMIT) {
        // The error is dropped here and reaches no caller, so its parameter slot has to be given
        // back.
        ERR_ParamErrorUnreserve(status);
        return 0;
    }
    return status;
}

// The task runs a home search in states 1 to 5; one posted and not yet
// taken counts as well: a second search behind it would run it again.
bool F_HomeSearching(void) { return CRG_Task.home_queued != 0 || (CRG_Task.state >= 1 && CRG_Task.state <= 5); }

// Room for `count` commands, checked before anything is posted or cleared.
u16 F_Room(UNSIGNED count) { return MSG_QueueRoomGet(&CRG_CmdQueue) < count ? MSG_ERR_QUEUE_FULL : 0; }

// A move refused because a home search runs must be refused before the
// clear bit is pulsed: the clear stops the profile generator, and the search
// would stand still until its time-out.
u16 F_MoveCheck(void) {
    // The carriage check comes first, so an abort or amplifier fault is reported in preference to
    // a running home search.
    const u16 status = F_CheckIgnoringLimit();
    if (status != 0) return status;
    return F_HomeSearching() ? CRG_ERR_INITIALIZING : 0;
}

// The clear stops the profile generator: a move under way stands where it
// is, and the command that cleared it runs next. The move did not reach its
// target, so its caller hears that it was preempted rather than complete.
void F_Clear(void) {
    CRG_State& s = CRG_Task;
    CRGSIM_Advance();
    // Must be judged before the pulse below: once the clear has stopped the motion, a move that
    // was cut short can no longer be told from one that had arrived.
    if (s.current != nullptr && s.state == 7 && CRGSIM_Moving() != 0) s.current_cut = 1;
    CRG_ControlPulse(CRG_CTL_CLEAR);
}

}  // namespace

// ---- Registers ----------------------------------------------------------------------------------

u32 CRG_Reg32(u32 offset) { return LCA_RegRead32(reinterpret_cast<volatile u32*>(F_Base() + offset)); }
void CRG_Reg32Set(u32 offset, u32 value) { LCA_RegWrite32(reinterpret_cast<volatile u32*>(F_Base() + offset), value); }
u16 CRG_Reg16(u32 offset) { return LCA_RegRead16(reinterpret_cast<volatile u16*>(F_Base() + offset)); }
void CRG_Reg16Set(u32 offset, u16 value) { LCA_RegWrite16(reinterpret_cast<volatile u16*>(F_Base() + offset), value); }
u8 CRG_Reg8(u32 offset) { return F_Base()[offset]; }
void CRG_Reg8Set(u32 offset, u8 value) { F_Base()[offset] = value; }

// The simulator is told after the register write because it has to act on the new control bits;
// writing the register directly would bypass it.
void CRG_ControlSet(u32 bits) {
    CRG_Reg32Set(CRG_REG_CONTROL, CRG_Reg32(CRG_REG_CONTROL) | bits);
    CRGSIM_ControlWritten();
}
void CRG_ControlClear(u32 bits) {
    CRG_Reg32Set(CRG_REG_CONTROL, CRG_Reg32(CRG_REG_CONTROL) & ~bits);
    CRGSIM_ControlWritten();
}
// The simulator sees the bits while they are set and is not called for their fall. A bit that was
// already set before the pulse is clear afterwards, so do not pulse bits that are meant to stay
// on.
void CRG_ControlPulse(u32 bits) {
    CRG_Reg32Set(CRG_REG_CONTROL, CRG_Reg32(CRG_REG_CONTROL) | bits);
    CRGSIM_ControlWritten();
    CRG_Reg32Set(CRG_REG_CONTROL, CRG_Reg32(CRG_REG_CONTROL) & ~bits);
}

// Joins a 53-bit signed position from 32 low and 21 high bits. The latch pulse comes first so that
// both halves belong to the same moment.
s64 CRG_CounterRead(void) {
    CRG_ControlPulse(CRG_CTL_LATCH);
    u64 high = CRG_Reg32(CRG_REG_POS_HIGH) & 0x1FFFFFu;
    // Bit 20 of the high word is the sign and is spread upwards. High 0x1FFFFF with low 0xFFFFFFFF
    // thus gives -1.
    if ((high & 0x100000u) != 0) high |= ~static_cast<u64>(0x1FFFFF);
    return static_cast<s64>((high << 32) | CRG_Reg32(CRG_REG_POS_LOW));
}

// A sensor point that was not found is replaced by the simulator's tab, so callers need not know
// which of the two answered.
u8 CRG_SensorRead(u8 away) {
    IOS_PointHandle* point = away != 0 ? &CRG_AwaySensor : &CRG_HomeSensor;
    if (CRG_SensorFound(away) != 0) return IOS_PointRead(point);
    return CRGSIM_TabGet(away);
}

// ---- Carriage check ------------------------------------------------------------------------------

u16 CRG_StatusCheck(void) {
    CRG_State& s = CRG_Task;
    if (s.user_abort != 0 && s.abort_code != 0) {
        s.initialized = 0;
        return s.abort_code;
    }
    if (s.simulated != 0) return 0;
    if (s.abort_code != 0) {
        s.initialized = 0;
        return s.abort_code;
    }
    // Before the carriage is initialized, bit 0x0100 of the amplifier control is pulsed, with a
    // tick on either side where sleeping is possible, so the status below is read after the pulse.
    if (s.initialized == 0) {
        CRG_Reg16Set(CRG_REG_AMP_CONTROL, static_cast<u16>(CRG_Reg16(CRG_REG_AMP_CONTROL) | 0x0100u));
        F_Sleep(1);
        CRG_Reg16Set(CRG_REG_AMP_CONTROL, static_cast<u16>(CRG_Reg16(CRG_REG_AMP_CONTROL) & ~0x0100u));
        F_Sleep(1);
    }
    const u16 fault = CRG_Reg16(CRG_REG_AMP_STATUS) & 7u;
    if (fault != 5) {
        // Values 0 and 2 are the two supply or safety loop faults; the task waits six ticks before
        // reporting them.
        if (fault == 0 || fault == 2) F_Sleep(6);
        s.initialized = 0;
        return ERR_ParamErrorCreate(CRG_ERR_AMPLIFIER, F_AmpFaults[fault]);
    }
    // Without a home position the travel limit is not examined, so a carriage standing on a limit
    // can still be given a home search.
    if (s.initialized == 0) return 0;
    const u16 status = F_TravelLimitCheck();
    if (status != 0) s.initialized = 0;
    return status;
}

// ---- Commands ------------------------------------------------------------------------------------

u16 CRG_CarriageIdle(void* tag, CRG_CommandCallback callback) {
    return F_Post(&CRG_HpcQueue, CRG_CMD_IDLE, tag, callback);
}

// Queues two commands: the search without a callback, then a closing move to 1000 um at 5000 um/s
// that carries the caller's tag and callback, so the caller is answered when that move ends.
// Unlike a move, this passes a travel-limit error on; the error clears the initialized flag, so a
// repeated request gets past the limit check.
u16 CRG_CarriageInit(void* tag, CRG_CommandCallback callback) {
    u16 status = CRG_StatusCheck();
    if (status != 0) return status;
    if (F_HomeSearching()) return CRG_ERR_INITIALIZING;
    status = F_Room(2);
    if (status != 0) return status;
    F_Clear();
    status = F_Post(&CRG_CmdQueue, CRG_CMD_INIT, nullptr, nullptr);
    if (status != 0) return status;
    // Raised as soon as the search is queued, so a further init or move is refused even before the
    // task has taken it up.
    ++CRG_Task.home_queued;
    return F_PostMoveTo(tag, callback, 1000.0, 5000, 1);
}

u16 CRG_CarriageMoveVelocity(void* tag, CRG_CommandCallback callback, s32 velocity) {
    u16 status = F_MoveCheck();
    // An uninitialized carriage needs three places: the search, its closing move and this move.
    // They are checked together before F_Clear, so that a full queue does not stop a motion for
    // nothing.
    if (status == 0) status = F_Room(CRG_Task.initialized != 0 ? 1 : 3);
    if (status != 0) return status;
    F_Clear();
    if (CRG_Task.initialized == 0) {
        // The search gets no callback of its own, since the caller hears from the move behind it.
        // That move is then posted without another F_MoveCheck, which would refuse it because of
        // the search just queued.
        status = CRG_CarriageInit(nullptr, nullptr);
        if (status != 0) return status;
    }
    status = MSG_CmdTrySendNoWait(&CRG_CmdQueue, CRG_CMD_MOVE_VELOCITY, 0, 0, 3, MSG_PARAM_POINTER, tag, MSG_PARAM_POINTER,
                         reinterpret_cast<void*>(callback), MSG_PARAM_INTEGER, velocity);
    if (status == 0) F_Wake();
    return status;
}

u16 CRG_CarriageMoveTo(void* tag, CRG_CommandCallback callback, s32 position, s32 velocity) {
    return CRG_CarriageMoveToDouble(tag, callback, static_cast<double>(position), velocity);
}

// Follows the same steps as CRG_CarriageMoveVelocity, and for the same reasons: check, room,
// clear, search if needed, then the move.
u16 CRG_CarriageMoveToDouble(void* tag, CRG_CommandCallback callback, double position, s32 velocity) {
    u16 status = F_MoveCheck();
    if (status == 0) status = F_Room(CRG_Task.initialized != 0 ? 1 : 3);
    if (status != 0) return status;
    F_Clear();
    if (CRG_Task.initialized == 0) {
        status = CRG_CarriageInit(nullptr, nullptr);
        if (status != 0) return status;
    }
    return F_PostMoveTo(tag, callback, position, velocity);
}

// Makes no check and no clear, so a move already under way is not cut and the plot waits its turn
// behind the queued commands.
u16 CRG_CarriagePlot(void* tag, CRG_CommandCallback callback) {
    return F_Post(&CRG_CmdQueue, CRG_CMD_PLOT, tag, callback);
}

u16 CRG_CarriageStop(void* tag, CRG_CommandCallback callback) {
    return F_Post(&CRG_HpcQueue, CRG_CMD_STOP, tag, callback);
}

// ---- Plot mode -------------------------------------------------------------------------------------

u16 CRG_PlotSetup(double swath_width, s32 swath_count, s32 drum_velocity, double* startup, double index_delay) {
    CRG_Plot& p = CRG_PlotData;
    const double k = CRGUTIL_CountsPerMicron();
    // Counts per update, rounded: a swath of 13107200 counts gives 100, and one below 65536 counts
    // rounds to 0 and is refused below. The upper bound 67108864 is 2^26, the first value a signed
    // 27-bit velocity cannot hold.
    const double velocity = std::round(swath_width * k / 131072.0);
    // No motion per update: nothing could be planned (and the skip plan
    // would divide by it). Refused before anything changes.
    if (velocity < 1 || velocity >= 67108864.0 || drum_velocity <= 0) {
        if (startup != nullptr) *startup = 0;
        return CRG_ERR_PLOT_NO_MOTION;
    }
    CRG_ControlClear(CRG_CTL_PLOT_SYNC);
    p.drum_velocity = drum_velocity;
    CRGUTIL_RateBaseSet(drum_velocity);
    // Degrees become updates of one rotation: 90 degrees gives 32768.
    p.index_delay = static_cast<u32>(std::lround(index_delay / 360.0 * 131072.0));
    p.velocity = static_cast<s32>(velocity);
    CRG_Reg32Set(CRG_REG_PLOT_VELOCITY, static_cast<u32>(p.velocity));
    p.acceleration = CRGUTIL_AccelPerUpdate();
    p.swaths_expected = swath_count;
    p.swaths_completed = p.retraces = p.skip_count = p.pending_skips = 0;
    p.last_swath = p.retracing = 0;
    p.last_error = 0;
    p.hold_counter = p.compensation = 0;
    p.history_count = 0;
    p.factor = 1;
    p.next_table = 1;
    // The largest multiple of the plot velocity the maximum speed allows.
    const double vscale = CRGUTIL_VelocityScale();
    // Micrometres per second divided by the velocity scale give counts per update. A scale of 0
    // leaves the multiple at 0.
    const double max_velocity = vscale > 0 ? std::trunc(CRG_Params.mspeed * 1000.0 / vscale) : 0;
    p.max_velocity_multiple = static_cast<s32>(max_velocity / p.velocity);
    // The velocity gained in one rotation of steady acceleration. With acceleration 2 and velocity
    // 100000 it is 262144, so one rotation per step is enough and the multiple is 2. With
    // acceleration 1 and velocity 300000 it is 131072, so a step takes 3 rotations and the
    // multiple is 1.
    const double per_step = static_cast<double>(p.acceleration) * 131072.0;
    p.rotations_per_step = static_cast<s32>(std::ceil(p.velocity / per_step));
    if (p.rotations_per_step < 1) p.rotations_per_step = 1;
    p.max_accel_multiple = static_cast<s32>(p.rotations_per_step * per_step / p.velocity);
    VBS_Printf(VBS_DEBUG | CRG_SUBSYSTEM_ID, "Skipping max velocity x%li, max acceleration x%li every %li rotation(s) \n",
               static_cast<long>(p.max_velocity_multiple), static_cast<long>(p.max_accel_multiple),
               static_cast<long>(p.rotations_per_step));
    CRG_Table ramp{};
    const u16 status = CRGUTIL_RampProgram(&ramp, 0, p.velocity, p.acceleration);
    if (status == 0) {
        // Ramp length plus five updates at plot velocity, turned from counts into micrometres. The
        // scale k cannot be 0 here, as the velocity would then have been 0 and refused above.
        p.startup_distance = (static_cast<double>(CRGUTIL_RampDistance(&ramp)) + 5.0 * p.velocity) / k;
        CRGUTIL_TableComplete(&ramp);
        p.saved_table0 = ramp;
    } else {
        // A ramp that cannot be programmed gives distance 0 and its status, but the registers and
        // plot data set above stay changed.
        p.startup_distance = 0;
    }
    if (startup != nullptr) *startup = p.startup_distance;
    return status;
}

namespace {

// Prepares what follows the current swath. While swaths are still expected, it replans if there
// are skips, or else chains a ramp from 0 to v in table 1. Once the expected number is reached, it
// brakes the carriage.
void F_Advance(s32 v) {
    CRG_Plot& p = CRG_PlotData;
    if (p.swaths_completed < p.swaths_expected) {
        if (p.skip_count != 0) {
            CRGUTIL_SkipReplan();
        } else {
            CRG_Table& t1 = CRG_Task.tables[1];
            if (CRGUTIL_RampProgram(&t1, 0, v, p.acceleration) == 0) {
                CRGUTIL_SwathTableBuild(&t1, p.index_delay);
                CRGUTIL_TableWrite(1, &t1, CRG_TBL_CHAIN);
            }
        }
        return;
    }
    // Acted on at the next rotation: CRG_PlotRotationUpdate then leaves plot mode and reports the
    // plot finished.
    p.last_swath = 1;
    CRG_ControlClear(CRG_CTL_PLOT_SYNC);
    CRG_ControlPulse(CRG_CTL_ACK);
    CRG_Table t0{};
    const s32 current = static_cast<s32>(CRG_Reg32(CRG_REG_PLOT_VELOCITY));
    if (CRGUTIL_RampProgram(&t0, current, 0, p.acceleration) == 0) {
        if (p.index_delay != 0) {
            // Puts an entry with the index delay in front of the braking ramp, so that braking
            // starts later by that part of a rotation. The ramp's entries move down by one and the
            // table's last entry drops off, so the ramp must leave it free.
            CRG_Table held{};
            held.entries[0] = CRG_TableEntry{0, p.index_delay, 1};
            for (u32 i = 0; i + 1 < CRG_TABLE_ENTRIES; ++i) held.entries[i + 1] = t0.entries[i];
            t0 = held;
        }
        CRGUTIL_TableWrite(0, &t0, CRG_TBL_START_NOW);
    }
    // No further swath is to follow, so the control word of table 1 is zeroed and the simulator is
    // told about it.
    CRG_Reg32Set(CRG_REG_TABLE_CONTROL + 4u, 0);
    CRGSIM_TableWritten(1);
}

void F_PlotSyncBit(u8 on) {
    const u32 sync = CRG_Reg32(CRG_REG_PLOT_SYNC);
    CRG_Reg32Set(CRG_REG_PLOT_SYNC, on != 0 ? (sync | 2u) : (sync & ~2u));
}

}  // namespace

// Reads the profile generator's state and does the bookkeeping for one rotation; calling it more
// than once per rotation would count swaths twice. The output pointers are used without a check.
// The skip flags describe the state on entry, before this call uses up a pending skip.
u16 CRG_PlotRotationUpdate(s32* completed, u8* finished, s32* skip_accumulator, u8* skip, u8* single_skip,
                           u8* active) {
    CRG_Plot& p = CRG_PlotData;
    *finished = 0;
    *skip = ((CRG_Reg32(CRG_REG_CONTROL) & CRG_CTL_SKIP_ENABLE) != 0 || p.pending_skips > 1) ? 1 : 0;
    *single_skip = p.pending_skips == 1 ? 1 : 0;
    *active = 1;
    // The accumulator works both ways: the caller hands in newly requested skips and gets the
    // running count back. A caller that does not reset it would add the old count again.
    p.skip_count += *skip_accumulator;
    if (p.last_swath != 0) {
        F_PlotSyncBit(0);
        CRG_ControlPulse(CRG_CTL_PLOT_LEAVE);
        // State 6 counts neither as a home search nor as moving, so the carriage can take new
        // moves from here on.
        CRG_Task.state = 6;
        p.last_swath = 0;
        *finished = 1;
    } else {
        const u32 state = CRG_Reg32(CRG_REG_CONTROL) & CRG_ST_STATE_MASK;
        switch (state) {
            case 0:
            case 1:
                *active = 0;
                break;
            case 2:
                // The countdown holds the synchronisation back by that many rotations; after that
                // the control bit and the plot-sync bit are set together.
                if (p.skip_countdown != 0) {
                    --p.skip_countdown;
                } else {
                    CRG_ControlSet(CRG_CTL_PLOT_SYNC);
                    F_PlotSyncBit(1);
                }
                [[fallthrough]];
            case 10:
                p.retracing = 0;
                // A pending skip is worked off one per rotation and counts as a completed swath,
                // so skipped swaths also lead towards the expected number.
                if (p.pending_skips > 0) {
                    --p.pending_skips;
                    ++p.swaths_completed;
                }
                F_Advance(static_cast<s32>(CRG_Reg32(CRG_REG_PLOT_VELOCITY)));
                break;
            case 3:
                CRG_Reg32Set(CRG_REG_PLOT_VELOCITY, static_cast<u32>(p.velocity));
                ++p.swaths_completed;
                F_Advance(static_cast<s32>(CRG_Reg32(CRG_REG_VELOCITY)));
                break;
            case 4:
            case 12: {
                // The flag makes a retrace lasting several rotations count once; states 2 and 10
                // clear it again.
                if (p.retracing == 0) {
                    ++p.retraces;
                    p.retracing = 1;
                }
                CRG_ControlClear(CRG_CTL_PLOT_SYNC);
                // Table 0 gets a fresh ramp from standstill to the plot velocity, so that the plot
                // can start again after the retrace.
                CRG_Table t0{};
                if (CRGUTIL_RampProgram(&t0, 0, static_cast<s32>(CRG_Reg32(CRG_REG_PLOT_VELOCITY)),
                                        p.acceleration) == 0) {
                    CRGUTIL_TableComplete(&t0);
                    CRGUTIL_TableWrite(0, &t0, CRG_TBL_START_PLOT);
                }
                *active = 0;
                F_PlotSyncBit(0);
                break;
            }
            case 5:
            case 13:
                // One rotation covers several swaths here: with a factor of 3 the count goes from
                // 10 to 13.
                p.swaths_completed += p.factor;
                CRGUTIL_SkipReplan();
                F_PlotSyncBit(0);
                break;
            default:
                break;
        }
    }
    *completed = p.swaths_completed;
    *skip_accumulator = p.skip_count;
    return p.last_error;
}

// ---- Queries ----------------------------------------------------------------------------------------

u16 CRG_SimulationSet(void*, u8 on) {
    // The carriage has no other form in this build: a switch-off is taken and
    // leaves it simulated.
    if (on != 0) CRG_Task.simulated = 1;
    return 0;
}

u16 CRG_SimulationGet(void*, u8* on) {
    if (on == nullptr) return CRG_ERR_SOFTWARE;
    *on = CRG_Task.simulated;
    return 0;
}

// Looks at both queues as well as the running command, so a command that is posted but not yet
// taken up already counts as busy.
u8 CRG_CarriageIsBusy(void) {
    const CRG_State& s = CRG_Task;
    UNSIGNED waiting = 0, urgent = 0;
    KRN_QueueMessages(&CRG_CmdQueue, &waiting);
    KRN_QueueMessages(&CRG_HpcQueue, &urgent);
    return s.current != nullptr || waiting != 0 || urgent != 0 || CRG_CarriageIsMoving() != 0 ? 1 : 0;
}

u8 CRG_HomeSearchRunning(void) { return F_HomeSearching() ? 1 : 0; }

// Wider than the test F_MoveCheck uses: with only the closing move left this still gives 1, while
// a direct move is no longer refused for the search.
u8 CRG_HomeSearchUnderWay(void) { return F_HomeSearching() || CRG_Task.closing_moves != 0 ? 1 : 0; }

// A home search holds the carriage from its request to its end, its closing
// move included (whose end the caller hears as the search's): a road that
// moved or stopped the carriage meanwhile would cut it (43304), or be
// refused half-way by the search (43313) and leave its own work undone. A
// search another holder's road runs for it (a flush's init, a plot's first
// move on a carriage without its home) is that holder's: the other holders,
// whose refusals name them, answer first, as if the search were asked last.
u16 CRG_HomeSearchHolderCheck(u32 resources) {
    if ((resources & PRD_HOLD_CARRIAGE) == 0 || CRG_HomeSearchUnderWay() == 0) return 0;
    const u16 other = PRD_HolderRefusalBut(resources, CRG_HomeSearchHolderCheck);
    return other != 0 ? other : static_cast<u16>(CRG_ERR_INITIALIZING);
}

// The simulation is brought up to date first, so the answer holds for now. States 1 to 5 and 8
// count as moving even if the carriage happens to stand between two steps.
u8 CRG_CarriageIsMoving(void) {
    CRGSIM_Advance();
    const u32 state = CRG_Task.state;
    return (state >= 1 && state <= 5) || state == 8 || CRGSIM_Moving() != 0 ? 1 : 0;
}

// Without a home search the counter has no reference, so 0 and an error are given instead of a
// reading. A null pointer is tolerated on that path alone.
u16 CRG_CarriagePositionGet(s32* position) {
    if (CRG_Task.initialized == 0) {
        if (position != nullptr) *position = 0;
        return CRG_ERR_NOT_INITIALIZED;
    }
    const double k = CRGUTIL_CountsPerMicron();
    *position = CRGUTIL_RoundAway(k > 0 ? static_cast<double>(CRG_CounterRead()) / k : 0);
    return 0;
}

u16 CRG_LostPositionCheck(u8* lost) {
    if (CRG_Task.initialized == 0) {
        if (lost != nullptr) *lost = 0;
        return CRG_ERR_NOT_INITIALIZED;
    }
    const double k = CRGUTIL_CountsPerMicron();
    // The home position is expected at -1000 um, so adding 1000 leaves the error. A stored -1200
    // gives -200 and passes; -700 gives 300, beyond the 250 um allowed, and counts as lost.
    const s32 e = CRGUTIL_RoundAway(k > 0 ? CRG_Task.home_position / k : 0) + 1000;
    *lost = CRG_AbsoluteValue(e) > 250 ? 1 : 0;
    if (*lost != 0) VBS_Printf(VBS_SERVICE | CRG_SUBSYSTEM_ID, "Carriage has lost position - error is %y mm\n", e);
    return 0;
}

u16 CRG_VelocityGet(s32* velocity) {
    CRGSIM_Advance();
    // Shifting up and back down spreads bit 26 as the sign: 0x07FFFFFF reads as -1.
    const s32 raw = static_cast<s32>(CRG_Reg32(CRG_REG_VELOCITY) << 5) >> 5;  // 27-bit signed
    *velocity = CRGUTIL_RoundAway(raw * CRGUTIL_VelocityScale());
    return 0;
}

u16 CRG_MaxSpeedGet(s32* speed) {
    *speed = CRG_Params.mspeed * 1000;
    return 0;
}
u16 CRG_EdgeSpeedGet(s32* speed) {
    *speed = CRG_Params.espeed * 1000;
    return 0;
}
u16 CRG_AccelGet(s32* accel) {
    *accel = CRG_Params.accel;
    return 0;
}
u16 CRG_MaxTravelGet(s32* travel) {
    *travel = CRG_Params.mtravel * 1000;
    return 0;
}
u16 CRG_RetraceCountGet(s32* count) {
    *count = CRG_PlotData.retraces;
    return 0;
}
u16 CRG_EdgeCaptureEnable(void) {
    CRG_ControlSet(CRG_CTL_EDGE_CAPTURE);
    return 0;
}
u16 CRG_EdgePositionGet(s32* position) {
    // Bit 29 is the sign, so 0x3FFFFFFF reads as -1.
    const s32 raw = static_cast<s32>(CRG_Reg32(CRG_REG_CAPTURE) << 2) >> 2;  // 30-bit signed
    return CRG_CountsToMicrons(raw, position);
}
// Takes units of the capture register, not of CRG_CounterRead: one unit is 8388608 (2^23) counter
// counts. At 838860.8 counts per micrometre, a raw value of 1 is 10 um.
u16 CRG_CountsToMicrons(s32 raw, s32* microns) {
    const double k = CRGUTIL_CountsPerMicron();
    *microns = CRGUTIL_RoundAway(k > 0 ? raw * 8388608.0 / k : 0);
    return 0;
}
u16 CRG_PlotFlagGet(u8* flag) {
    *flag = (CRG_Reg32(CRG_REG_CONTROL) & CRG_ST_PLOT_FLAG) != 0 ? 1 : 0;
    return 0;
}

s32 CRG_AbsoluteValue(s32 value) { return value < 0 ? -value : value; }

// Keeps a separate code for each abort source, where 0 withdraws it, so clearing one source leaves
// the others standing. An unknown type changes nothing and does not wake the task.
void CRG_AbortHandler(u32 type, u16 code) {
    CRG_State& s = CRG_Task;
    switch (type) {
        case 0: s.abort_safety = code; break;
        case 2: s.abort_flyoff = code; break;
        case 8: s.abort_carriage = code; break;
        case 19:
            s.abort_user = code;
            // This flag lets a user abort through CRG_StatusCheck even when the carriage is
            // simulated.
            s.user_abort = code != 0 ? 1 : 0;
            break;
        case 25: s.abort_ws = code; break;
        default: return;
    }
    // The order of precedence. With a safety and a user abort both set, the user's code is
    // reported; once that is withdrawn, the safety code takes its place.
    const u16 order[] = {s.abort_user, s.abort_ws, s.abort_safety, s.abort_carriage, s.abort_flyoff};
    s.abort_code = 0;
    for (u16 c : order)
        if (c != 0) {
            s.abort_code = c;
            break;
        }
    // A carriage task at rest looks at the new state on its next pass.
    F_Wake();
}
