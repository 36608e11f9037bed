// Actuate-and-wait, the stepper steps and the drum geometry helpers the
// device steps use.
#include <cstring>
#include <initializer_list>

#include "Core/ERR/ERR.h"
#include "Core/STA/STA.h"
#include "Core/VBS/VBS.h"
#include "Machine/DRS/DRS.h"
#include "Media/MDH/MDHPRIV.h"

// Switches outputs and waits for the sensors, runs stepper moves, and converts between drum
// positions and lengths. The actuation and stepper steps block the calling processor in short
// sleeps, look for an abort in their wait loops, and answer 1 for success or 0 after a fault or
// abort, with faults passed on through MDHCORE_FaultSet. Stepper commands go through the table
// below, and its answers come back to F_Callback, which sets flags in the MDH_StepperMove that the
// loops read. A move record must therefore stay in place until its command has ended.
MDH_StepperService MDH_Stepper = {SMC_MotorMoveReal, SMC_MotorJogReal,  SMC_MotorHomeReal,  SMC_TrajectoryReset,
                                  SMC_MotorFollowReal, SMC_MotorStart, SMC_MotorStop, SMC_MotorStopNow,
                                  SMC_MotorCurrentSet, SMC_MotorUnreserve};

namespace {

// Falls back to "Unknown" for a missing handle or a failed lookup, so that a fault text always has
// a name to show.
const char* F_PointName(const IOS_PointHandle* h) {
    const char* name = "Unknown";
    if (h == nullptr || IOS_PointNameGet(h, &name) != 0) return "Unknown";
    return name;
}

// Conversions in a text ("%%" counts none).
u32 F_Conversions(const char* text) {
    u32 n = 0;
    for (const char* c = text; *c != 0; ++c) {
        if (*c != '%') continue;
        // Looking one character ahead is within the text, as a "%" at the very end is followed by
        // the terminator. In "%s at 50%% of %lu" the pair "%%" is skipped whole and the count is
        // 2.
        if (c[1] == '%') {
            ++c;
            continue;
        }
        ++n;
    }
    return n;
}

// The fault of a sensor (2 arguments) or of the analog input (4).
u16 F_WaitFault(u16 code, u32 wanted, const char* word, const char* name, u32 threshold, u32 timeout_ms, u32 value,
                const char* group) {
    // Codes 1 to 99 are passed on without a look at their text. Others are looked up, and a code
    // with no description is also returned as it is.
    if (code != 0 && code < 100) return code;
    const char* text = nullptr;
    ERR_ErrorClass err_class = 0;
    if (ERR_DescriptionLookup(code, &text, &err_class) != 0 || text == nullptr) return code;
    const u32 n = F_Conversions(text);
    if (n == 0) return code;
    // The parameters must fit the conversions in the fault's text. A text with 3 conversions for a
    // sensor fault, which supplies 2, gives the parameter-count error and is never formatted with
    // the wrong arguments.
    if (n != wanted) return MDH_ERR_PARAM_COUNT;
    if (wanted == 2) return ERR_ParamErrorCreate(code, word, name);
    return ERR_ParamErrorCreate(code, threshold, timeout_ms, value, group);
}

u32 F_Ms(UNSIGNED start) {
    // One clock tick counts as 50 ms, so 3 ticks give 150. The unsigned difference stays right
    // when the clock wraps. A result of 0 is raised to 1 because 0 in the table of times means
    // that no time was taken.
    const u32 ms = static_cast<u32>((NU_Retrieve_Clock() - start) * 50u);
    return ms == 0 ? 1 : ms;
}

bool F_Reads(IOS_PointHandle* h) { return IOS_PointRead(h) != 0; }

}  // namespace

// Needed once before the record's first use. Calling it again on a record in use would wipe the
// event group and the handles that are still attached; MDHCORE_ActuationClear is the way to empty
// it between uses.
void MDHCORE_ActuationCreate(MDH_Actuation* record, const char* name) {
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    ERR_NUC_NOFAIL(NU_Create_Event_Group(&record->events, name), "MDHUTIL");
}

u16 MDHCORE_ActuationClear(MDH_Actuation* record) {
    for (u32 i = 0; i < MDH_ACTUATION_ENTRIES; ++i) {
        // Sensors are detached before the record is wiped, as their handles are known only from
        // it. Those without an event group were not attached, for instance because they were
        // bypassed or already in place.
        for (IOS_PointHandle* h : {record->arrive[i], record->leave[i]})
            if (h != nullptr && h->event_group != nullptr) ERR_NOFAIL(IOS_PointNotifyDetach(h), "MDHUTIL");
    }
    // The event group is carried over the wipe, so the record can be filled again without another
    // create.
    const NU_EVENT_GROUP events = record->events;
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    record->events = events;
    return 0;
}

// Returns 1 when the wanted positions are reached or nothing had to be done, 0 after a fault or
// abort. The record is cleared on every way out, so the caller has to fill it anew for each
// actuation.
u8 MDHCORE_ActuateAndWait(MDH_Actuation* r, u16 processor, u16 count) {
    if (count > MDH_ACTUATION_ENTRIES) count = MDH_ACTUATION_ENTRIES;
    // An AND with 0 clears events left from an earlier wait, which would otherwise count as
    // sensors that have arrived.
    ERR_NUC_NOFAIL(NU_Set_Events(&r->events, 0, NU_AND), "MDHUTIL");
    u32 expected = 0, bypassed = 0;
    bool configured = false;
    auto fail = [&](u16 code, u32 buttons) {
        MDHCORE_FaultSet(processor, code, buttons);
        MDHCORE_ActuationClear(r);
        return static_cast<u8>(0);
    };
    // Would the outputs change? Known before anything is switched, so that a
    // refused time-out leaves every output as it was.
    bool outputs_change = false;
    for (u16 i = 0; i < count; ++i) {
        if (r->on[i] != nullptr && !F_Reads(r->on[i])) outputs_change = true;
        if (r->off[i] != nullptr && F_Reads(r->off[i])) outputs_change = true;
    }
    for (u16 i = 0; i < count; ++i) {
        if (r->arrive[i] != nullptr) {
            configured = true;
            // Arrivals use bits 0 to 15 and leaves bits 16 to 31, so the layout has room for 16
            // entries. Entry 2 has bit 2 for its arrival and bit 18 for its leave.
            const u32 bit = 1u << i;
            // A bypassed sensor is not attached or read. It is still put into expected, so that
            // the step does not pass as already there, and the bypassed mask keeps it from being
            // reported missing.
            if (IOS_PointBypassGet(r->arrive[i]) != 0) {
                expected |= bit;
                bypassed |= bit;
            } else if (!F_Reads(r->arrive[i])) {
                // Attached before any output is switched, so that a quick movement is not missed.
                // A sensor that already reads as wanted is neither attached nor waited for.
                ERR_NOFAIL(IOS_PointNotifyAttachHandle(r->arrive[i], &r->events, bit), "MDHUTIL");
                expected |= bit;
            }
        }
        if (r->leave[i] != nullptr) {
            configured = true;
            const u32 bit = 1u << (16 + i);
            if (IOS_PointBypassGet(r->leave[i]) != 0) {
                expected |= bit;
                bypassed |= bit;
            } else if (F_Reads(r->leave[i])) {
                ERR_NOFAIL(IOS_PointNotifyAttachHandle(r->leave[i], &r->events, bit), "MDHUTIL");
                expected |= bit;
            }
        }
    }
    const bool analog = r->analog != nullptr;
    const bool already_there = expected == 0 && !outputs_change;
    // A time-out of 0 is accepted when there is nothing to wait for: outputs without sensors, or
    // sensors and outputs already as wanted. An analog wait needs a time-out in every case.
    if (r->timeout == 0 && (analog || (configured && !already_there))) return fail(MDH_ERR_ZERO_TIMEOUT, 8);
    bool changed = false;
    for (u16 i = 0; i < count; ++i) {
        // Outputs that already have the wanted level are not written again; changed records
        // whether the settle delay is needed.
        if (r->on[i] != nullptr && !F_Reads(r->on[i])) {
            IOS_PointWrite(r->on[i], 1);
            changed = true;
        }
        if (r->off[i] != nullptr && F_Reads(r->off[i])) {
            IOS_PointWrite(r->off[i], 0);
            changed = true;
        }
    }
    if (!analog && already_there) {
        VBS_Printf(MDH_VBS_DEBUG, "Already there\n");
        MDHCORE_ActuationClear(r);
        return 1;
    }
    MDHCORE_CountdownStart(processor, r->timeout);
    const UNSIGNED start = NU_Retrieve_Clock();
    // Arrival times stand at 0 to count - 1 and leave times from count on. With count 2, the leave
    // time of entry 1 is at index 3.
    u32 times[2 * MDH_ACTUATION_ENTRIES] = {};
    bool ok = true;
    if (analog) {
        if (changed && r->settle_delay != 0) NU_Sleep(r->settle_delay);
        const bool group_bypassed = IOS_GroupBypassGet(r->analog) != 0;
        // With direction set, the threshold itself counts as arrived; without it the value must be
        // below. At threshold 500, a reading of 500 arrives in the first case, but the second
        // needs 499 or less.
        auto arrived = [&](u32 v) { return r->direction != 0 ? v >= r->threshold : v < r->threshold; };
        u32 value = IOS_GroupRead(r->analog);
        // A bypassed group does not end the loop by its value, so it waits out the whole time-out
        // and then passes.
        while (!MDHCORE_CountdownExpiredCheck(processor) && (group_bypassed || !arrived(value))) {
            if (MDHCORE_AbortCheck(processor)) {
                MDHCORE_ActuationClear(r);
                return 0;
            }
            NU_Sleep(1);
            value = IOS_GroupRead(r->analog);
        }
        times[0] = F_Ms(start);
        // The last reading decides, not the countdown: a value that arrives just as the time runs
        // out is still a success.
        if (!group_bypassed && !arrived(value)) {
            u32 threshold = r->threshold, reached = value;
            if (r->converter != nullptr) {
                double t = 0, v = 0;
                r->converter(threshold, &t);
                r->converter(reached, &v);
                // The converted values are reported in thousandths, so 1.25 becomes 1250. The step
                // through s32 keeps a negative value defined, which a direct conversion from
                // double to unsigned would not.
                threshold = static_cast<u32>(static_cast<s32>(t * 1000));
                reached = static_cast<u32>(static_cast<s32>(v * 1000));
            }
            const char* group = "Unknown";
            IOS_GroupNameGet(r->analog, &group);
            // The fault is built from the record before fail clears it. Only entry 0 holds the
            // analog fault code, and the time-out is turned from ticks into milliseconds.
            return fail(F_WaitFault(r->faults[0].analog, 4, nullptr, nullptr, threshold, r->timeout * 50, reached, group), 9);
        }
    } else if (expected != 0) {
        u32 received = 0;
        const u32 needed = expected & ~bypassed;
        for (;;) {
            // Bypassed sensors are never received: they make the wait last the whole time-out.
            if (bypassed == 0 && (received & needed) == needed) break;
            if (MDHCORE_CountdownExpiredCheck(processor)) break;
            if (MDHCORE_AbortCheck(processor)) {
                MDHCORE_ActuationClear(r);
                return 0;
            }
            const u32 missing = needed & ~received;
            const u32 left = MDH_Processors[processor].countdown;
            // Waits at most 20 ticks, or one second, at a time, so that an abort is noticed soon.
            // With 35 ticks left the slices are 20 and then up to 15; with none left it is 1 tick.
            const UNSIGNED slice = left == 0 ? 1 : (left < 20 ? left : 20);
            if (missing == 0) {
                NU_Sleep(slice);
                continue;
            }
            UNSIGNED got = 0;
            // Wakes on any sensor still missing. NU_OR leaves the events set, so only the missing
            // ones are asked for; otherwise a sensor already received would end each new wait
            // immediately.
            if (NU_Retrieve_Events(&r->events, missing, NU_OR, &got, slice) != NU_SUCCESS) continue;
            const u32 fresh = static_cast<u32>(got) & missing;
            for (u16 i = 0; i < count; ++i) {
                if ((fresh & (1u << i)) != 0) times[i] = F_Ms(start);
                if ((fresh & (1u << (16 + i))) != 0) times[count + i] = F_Ms(start);
            }
            received |= fresh;
        }
        const u32 final_ms = F_Ms(start);
        for (u16 i = 0; i < count; ++i) {
            // Sensors that were already in place, bypassed or timed out have no time of their own
            // and get the length of the whole wait.
            if (r->arrive[i] != nullptr && times[i] == 0) times[i] = final_ms;
            if (r->leave[i] != nullptr && times[count + i] == 0) times[count + i] = final_ms;
        }
        const u32 missing = expected & ~received & ~bypassed;
        if (missing != 0) {
            // No return here, so that the times of a failed step still reach the statistic below.
            ok = false;
            for (u16 i = 0; i < count; ++i) {
                const char* word = nullptr;
                IOS_PointHandle* h = nullptr;
                u16 code = 0;
                if ((missing & (1u << i)) != 0) {
                    word = r->arrive_word != nullptr ? r->arrive_word : "arrive at";
                    h = r->arrive[i];
                    code = r->faults[i].arrive;
                } else if ((missing & (1u << (16 + i))) != 0) {
                    word = r->leave_word != nullptr ? r->leave_word : "leave";
                    h = r->leave[i];
                    code = r->faults[i].leave;
                }
                if (h == nullptr) continue;
                MDHCORE_FaultSet(processor, F_WaitFault(code, 2, word, F_PointName(h), 0, 0, 0, nullptr), 9);
                // Only the first missing sensor in entry order is reported, its arrival before its
                // leave.
                break;
            }
        }
    }
    if (MDHCORE_AbortCheck(processor)) {
        MDHCORE_ActuationClear(r);
        return 0;
    }
    // Started before the statistic is reported, so the time spent on the report counts towards the
    // delay. A failed step has no delay.
    if (ok) MDHCORE_CountdownStart(processor, r->post_delay);
    if (r->statistic != 0 && count > 0) {
        u32 packed[2 * MDH_ACTUATION_ENTRIES] = {};
        u32 n = 0;
        // Empty slots are left out and the times close up: with count 2, an arrival of 150 at
        // index 0 and a leave of 300 at index 3 are reported as 150, 300. The meaning of a
        // position thus depends on which sensors the step uses.
        for (u32 i = 0; i < 2u * count; ++i)
            if (times[i] != 0) packed[n++] = times[i];
        if (n != 0) STA_EventReport(r->statistic, packed);
    }
    if (ok) {
        // The delay after the movement is also slept in slices of up to 20 ticks, and an abort
        // during it turns the success into 0.
        while (!MDHCORE_CountdownExpiredCheck(processor)) {
            if (MDHCORE_AbortCheck(processor)) {
                MDHCORE_ActuationClear(r);
                return 0;
            }
            const u32 left = MDH_Processors[processor].countdown;
            NU_Sleep(left < 20 ? left : 20);
        }
    }
    MDHCORE_ActuationClear(r);
    return ok ? 1 : 0;
}

// ---- Stepper steps -------------------------------------------------------------------------

u16 MDHCORE_StepperErrorMap(u16 processor, u16 code) {
    const u16 base = ERR_ParamErrorCodeGet(code);
    // The base codes are followed by one code per processor for the first eight only. Processor 3
    // with 40016 gets the away-sensor base plus 3 and its name; a higher processor keeps the
    // service's own code.
    if (processor >= 8 || processor >= MDH_ProcessorCount) return code;
    const char* name = MDH_Devices[processor].long_name;
    if (base == 40015) return ERR_ParamErrorCreate(static_cast<u16>(MDH_ERR_HOME_SENSOR_BASE + processor), name);
    if (base == 40016) return ERR_ParamErrorCreate(static_cast<u16>(MDH_ERR_AWAY_SENSOR_BASE + processor), name);
    if (base == 40017) return ERR_ParamErrorCreate(static_cast<u16>(MDH_ERR_NO_RESPONSE_BASE + processor), name);
    return code;
}

namespace {

const char* F_Long(const MDH_StepperMove* m) {
    return m->processor < MDH_ProcessorCount ? MDH_Devices[m->processor].long_name : "Unknown";
}

// Reads a state code by the phase of the move: code 1 means accepted in phase 0, move complete in
// phase 1 and stop complete in phase 2. The phase therefore has to be set before the command whose
// answer it explains. The message is released here in every case.
void F_Callback(MSG_Message* message, UNSIGNED tag) {
    MDH_StepperMove* m = reinterpret_cast<MDH_StepperMove*>(tag);
    u16 kind = 0, code = 0;
    MSG_TypeGet(message, &kind);
    MSG_StateCodeGet(message, &code);
    const char* mech = m->mechanism != nullptr ? m->mechanism : "";
    if (kind == MSG_KIND_ERROR) {
        const u16 error = MSG_ErrorMessageToError(message);
        // Once a stop has been requested, error 40029 is dropped and does not fail the move.
        // Without such a request it is kept like other errors.
        if (!(ERR_ParamErrorCodeGet(error) == 40029 && m->stop_requested != 0)) m->error = error;
    } else if (kind == MSG_KIND_STATE) {
        if (m->phase == 0) {
            if (code == 1) {
                VBS_Printf(MDH_VBS_DEBUG, "[%s] %s: 'Move' Command Sent\n", F_Long(m), mech);
                m->accepted = 1;
            } else {
                VBS_Printf(MDH_VBS_DEBUG, "[%s] %s: Software Error - Invalid State\n", F_Long(m), mech);
            }
        } else if (m->phase == 1) {
            if (code == 0) {
                VBS_Printf(MDH_VBS_DEBUG, "[%s] %s: Start Command Sent\n", F_Long(m), mech);
                m->moving = 1;
            } else if (code == 1) {
                VBS_Printf(MDH_VBS_DEBUG, "[%s] %s: 'Move' Complete\n", F_Long(m), mech);
                m->complete = 1;
            } else {
                VBS_Printf(MDH_VBS_DEBUG, "[%s] %s: Software Error - Invalid State\n", F_Long(m), mech);
            }
        } else if (m->phase == 2 && code == 1) {
            VBS_Printf(MDH_VBS_DEBUG, "[%s] %s: 'Stop' Complete\n", F_Long(m), mech);
            m->complete = 1;
        }
    } else {
        VBS_Printf(MDH_VBS_DEBUG, "[%s] %s: Software Error - Invalid Message Type\n", F_Long(m), mech);
    }
    MSG_Release(message);
}

u8 F_Fault(MDH_StepperMove* m, u16 code, u32 buttons) {
    MDHCORE_FaultSet(m->processor, code, buttons);
    return 0;
}

// Answers 1 when no error was stored, otherwise raises the mapped fault and answers 0, so callers
// can return its result directly.
u8 F_ErrorTake(MDH_StepperMove* m) {
    if (m->error == 0) return 1;
    return F_Fault(m, MDHCORE_StepperErrorMap(m->processor, m->error), 8);
}

u8 F_Aborted(MDH_StepperMove* m) {
    // The stop is sent without a callback, so it brings no answer of its own to the move record.
    // No fault is raised, as an abort is not one.
    MDH_Stepper.stop_now(&m->motor, 0, nullptr);
    return 0;
}

u8 F_ReadbackStop(MDH_StepperMove* m, bool multi, u8* readback) {
    if (!multi) return m->stop_sensor != nullptr && IOS_PointRead(m->stop_sensor) != 0 ? 1 : 0;
    u8 bits = 0;
    for (u32 i = 0; i < 8; ++i)
        if (m->sensors[i] != nullptr && IOS_PointRead(m->sensors[i]) != 0) bits = static_cast<u8>(bits | (1u << i));
    if (bits != *readback) {
        VBS_Printf(MDH_VBS_DEBUG, "Stepper actuate readback flags = %lXh\n", (unsigned long)bits);
        *readback = bits;
    }
    for (u8 mask : m->stop_masks)
        if (mask != 0 && (bits & mask) == mask) return 1;
    return 0;
}

u8 F_Actuate(MDH_StepperMove* m, bool multi) {
    // The flags are reset before the command goes out, since its answer may come at any time after
    // that.
    m->accepted = 0;
    m->complete = 0;
    m->moving = 0;
    m->stop_requested = 0;
    m->phase = 0;
    m->error = 0;
    bool any_sensor = m->stop_sensor != nullptr;
    if (multi) {
        any_sensor = false;
        for (IOS_PointHandle* h : m->sensors) {
            if (h == nullptr) continue;
            any_sensor = true;
            if (m->wait != 0 && IOS_PointBypassGet(h) != 0)
                return F_Fault(m, ERR_ParamErrorCreate(MDH_ERR_SENSOR_DISABLED, F_PointName(h)), 8);
        }
    } else if (m->stop_sensor != nullptr && m->wait != 0 && IOS_PointBypassGet(m->stop_sensor) != 0) {
        return F_Fault(m, ERR_ParamErrorCreate(MDH_ERR_SENSOR_DISABLED, F_PointName(m->stop_sensor)), 8);
    }
    // The stop sensors are watched by the loop further down, which runs only when the caller
    // waits. Without waiting nothing would stop the move at the sensor.
    if (any_sensor && m->wait == 0) return F_Fault(m, MDH_ERR_STOP_NO_WAIT, 8);
    const UNSIGNED tag = reinterpret_cast<UNSIGNED>(m);
    u16 status = 0;
    // The first field that is not zero chooses the kind of move, in the order position, distance,
    // home velocity, follow points. With both position and distance set, the distance is ignored;
    // with none set it is a parameter fault.
    if (m->position != 0)
        status = MDH_Stepper.move(&m->motor, m->velocity, m->acceleration, m->position, tag, F_Callback);
    else if (m->distance != 0)
        status = MDH_Stepper.jog(&m->motor, m->velocity, m->acceleration, m->distance, tag, F_Callback);
    else if (m->home_velocity != 0)
        status = MDH_Stepper.home(&m->motor, m->home_velocity, tag, F_Callback);
    else if (m->follow_points != 0) {
        MDH_Stepper.trajectory_reset(&m->motor, 0);
        status = MDH_Stepper.follow(&m->motor, m->velocity, m->follow_points, m->follow_direction, tag, F_Callback);
    } else
        return F_Fault(m, MDH_ERR_STEPPER_PARAM, 8);
    if (status != 0) return F_Fault(m, MDHCORE_StepperErrorMap(m->processor, status), 8);
    // Starting is allowed only after the service has accepted the command. The loop has no
    // time-out of its own and ends by acceptance, error or abort.
    while (m->accepted == 0 && m->error == 0) {
        if (MDHCORE_AbortCheck(m->processor)) {
            MDH_Stepper.stop_now(&m->motor, 0, nullptr);
            // The start call, which would have passed on the end current, has not been made yet,
            // so the current is set and the motor given back by hand.
            MDH_Stepper.current_set(&m->motor, m->end_current);
            MDH_Stepper.unreserve(&m->motor);
            return 0;
        }
        NU_Sleep(1);
    }
    if (m->error != 0) return F_ErrorTake(m);
    // Set before the start, because the code 1 that meant "accepted" until now means "complete"
    // from here on.
    m->phase = 1;
    status = MDH_Stepper.start(&m->motor, m->start_current, m->end_current, m->move_timeout, tag, F_Callback);
    if (status != 0) {
        MDH_Stepper.unreserve(&m->motor);
        return F_Fault(m, MDHCORE_StepperErrorMap(m->processor, status), 8);
    }
    // The motor keeps running after this return; MDHCORE_StepperWait or MDHCORE_StepperPoll
    // follows the same record to the end.
    if (m->wait == 0) return F_ErrorTake(m);
    // Sensors are not read during this delay, so one that is still on at the start does not stop
    // the move if it has gone off by then.
    if (m->watch_delay != 0) NU_Sleep(m->watch_delay);
    u8 readback = 0;
    while (m->complete == 0 && m->error == 0) {
        // Looked at only once the service has reported the motor as started, and the stop is sent
        // a single time. The loop then goes on until the move itself reports its end or an error.
        if (any_sensor && m->moving != 0 && m->stop_requested == 0 && F_ReadbackStop(m, multi, &readback)) {
            m->stop_requested = 1;
            MDH_Stepper.stop(&m->motor, 0, nullptr);
        }
        if (MDHCORE_AbortCheck(m->processor)) return F_Aborted(m);
        if (m->complete == 0 && m->error == 0) NU_Sleep(1);
    }
    if (m->error != 0) return F_ErrorTake(m);
    // The move ran to its end without the sensors asking for a stop, so the position looked for
    // was not found. With several sensors, the first one that reads off is named.
    if (any_sensor && m->stop_requested == 0) {
        const char* sensor = "Unknown";
        if (multi) {
            for (IOS_PointHandle* h : m->sensors)
                if (h != nullptr && IOS_PointRead(h) == 0) {
                    sensor = F_PointName(h);
                    break;
                }
        } else {
            sensor = F_PointName(m->stop_sensor);
        }
        const u16 code = m->processor < 8 && m->processor < MDH_ProcessorCount
                             ? ERR_ParamErrorCreate(static_cast<u16>(MDH_ERR_STOP_SENSOR_BASE + m->processor),
                                                    MDH_Devices[m->processor].long_name, sensor)
                             : ERR_ParamErrorCreate(MDH_ERR_SENSOR_SEARCH, sensor);
        return F_Fault(m, code, 8);
    }
    return 1;
}

}  // namespace

void MDHCORE_StepperCallback(MSG_Message* message, UNSIGNED move) { F_Callback(message, move); }
void MDHCORE_StepperMultiCallback(MSG_Message* message, UNSIGNED move) { F_Callback(message, move); }

u8 MDHCORE_StepperActuate(MDH_StepperMove* move) { return F_Actuate(move, false); }
u8 MDHCORE_StepperActuateMulti(MDH_StepperMove* move) { return F_Actuate(move, true); }

u8 MDHCORE_StepperStop(MDH_StepperMove* m) {
    // Tested before complete is reset below: only a move still under way can be cut short by this
    // stop, and only then is error 40029 to be ignored.
    if (m->complete == 0) m->stop_requested = 1;
    // Marks the record as having a command, so that a caller who does not wait here can follow the
    // stop with MDHCORE_StepperWait or MDHCORE_StepperPoll.
    m->accepted = 1;
    m->complete = 0;
    m->error = 0;
    m->phase = 2;
    const u16 status = MDH_Stepper.stop(&m->motor, reinterpret_cast<UNSIGNED>(m), F_Callback);
    if (status != 0) {
        MDH_Stepper.unreserve(&m->motor);
        return F_Fault(m, MDHCORE_StepperErrorMap(m->processor, status), 8);
    }
    if (m->wait != 0) {
        while (m->complete == 0 && m->error == 0) {
            if (MDHCORE_AbortCheck(m->processor)) return F_Aborted(m);
            NU_Sleep(1);
        }
    }
    return F_ErrorTake(m);
}

u8 MDHCORE_StepperWait(MDH_StepperMove* m) {
    // Without an accepted command nothing would ever set complete or error, and the loop below
    // could end only by an abort.
    if (m->accepted == 0) return F_Fault(m, MDH_ERR_NO_STEPPER_CMD, 9);
    while (m->complete == 0 && m->error == 0) {
        if (MDHCORE_AbortCheck(m->processor)) return F_Aborted(m);
        NU_Sleep(1);
    }
    return F_ErrorTake(m);
}

// Looks once and does not sleep. An error counts as done and also makes the answer 0. When the
// call is refused or aborted, done is not written, so the caller must check the answer first.
u8 MDHCORE_StepperPoll(MDH_StepperMove* m, u8* done) {
    if (m->accepted == 0) return F_Fault(m, MDH_ERR_NO_STEPPER_CMD, 9);
    if (MDHCORE_AbortCheck(m->processor)) return F_Aborted(m);
    *done = m->complete != 0 || m->error != 0 ? 1 : 0;
    return F_ErrorTake(m);
}

// ---- Drum geometry -------------------------------------------------------------------------

namespace {
// The diameter is needed by each conversion below, so failing to get it is fatal and no default is
// used.
u32 F_Diameter(void) {
    u32 d = 0;
    const u16 status = DRS_DrumDiameterGet(&d);
    if (status != 0) ERR_FatalError(status, 0, "DRS_DrumDiameterGet", "MDHUTIL", __LINE__);
    return d;
}
}  // namespace

u32 MDHUTIL_CalculatePositionFromOffset(u32 base, u32 offset) {
    const u32 d = F_Diameter() / 10;
    if (d == 0) return base;
    // With a diameter of 300000, d is 30000, and an offset of 60000 gives 2000, then 22922 to add
    // to base. Each division drops its remainder. The first product fits 32 bits for offsets up to
    // 4294967.
    return base + ((offset * 1000u) / d) * 11461u / 1000u;
}

// Goes the other way with its own rounding: for diameter 300000 the factor is 2617, and a delta of
// 22922 gives 59986 where the offset was 60000. Do not expect a round trip to be exact.
u32 MDHUTIL_CalculateLengthFromPositionDelta(u32 delta) { return ((F_Diameter() * 100u) / 11461u * delta) / 1000u; }

u32 MDHUTIL_CalculateMicronsPerTick(void) {
    u16 counts = 0;
    DRS_TicksPerRevGet(&counts);
    // Avoids a division by zero; callers get 0 when no tick count is set.
    if (counts == 0) return 0;
    // The first division drops its remainder before the multiplication: diameter 300000 with 1000
    // counts gives 75, then 235. A diameter below four times the counts gives 0.
    return (F_Diameter() / (4u * counts)) * 3141u / 1000u;
}
