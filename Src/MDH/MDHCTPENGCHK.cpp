// The engine's smaller steps around the plate: presence checks on the load
// table, the wait for a plate's removal, the drop table, the status lights,
// the plate door, the countdown step and the actuator timing (code 7664);
// also the engine's performance stamps and the head-stage and registration
// steps its codes reach.
#include <cstring>

#include "Core/MON/MON.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Ctp/CTP.h"
#include "MDH/MDHCTPPRIV.h"
#include "MPC/MPCCTPGC.h"
#include "Media/MDH/MDHPRIV.h"

namespace {
// Step routines for the load table, the drop table, the status lights and the plate door, plus a
// timing run over the actuators. MDHCTPENGINE_Check turns a step code into one of these routines.
// A routine typically announces itself, lets simulation answer in place of the sensors, and only
// then reads the points. The result is 1 for done and 0 for stop; a check that fails first stores
// its fault on processor P, so a caller seeing 0 has only to return. The timing run goes through
// the same entry points as normal steps, so its failures leave the same faults.
constexpr u16 P = MDH_ENGINE;

IOS_PointHandle* Pt(const char* n) { return MDHCTP_Point(n); }
bool On(const char* n) { return IOS_PointRead(Pt(n)) != 0; }
bool Byp(const char* n) { return IOS_PointBypassGet(Pt(n)) != 0; }
// A bypassed point satisfies both this test and OffOrByp, so a bypassed sensor cannot fail a check
// in either direction. With PS_LoadTable2 bypassed, the table passes as occupied and as empty as
// far as that sensor goes.
bool OnOrByp(const char* n) { return Byp(n) || On(n); }
bool OffOrByp(const char* n) { return Byp(n) || !On(n); }

// Returns 0 so that a check can store its fault and stop in a single return statement.
u8 F_Fail(u16 code, u32 buttons) {
    MDHCORE_FaultSet(P, code, buttons);
    return 0;
}

// Which load table sensor has to see the plate depends on the layout: the second one without dual
// plate or without media arguments, either outer one for two stacks, and otherwise the one that
// the registration pins select.
u8 F_MediaOnTable() {
    MDHCTPENGINE_StepTextPrint("Media on loadtable check");
    if (MDHCTPENGINE_Simulated("Always media on the table when in simulation ( simulation )\n") != 0) return 1;
    const MDS_MediaArguments* a = MDH_Processors[P].media_arguments;
    if (MDHCTP_Opt.dual_plate == 0 || a == nullptr)
        return OnOrByp("PS_LoadTable2") ? 1 : F_Fail(40628, 13);
    if (a->MediaStacks == 2) return OnOrByp("PS_LoadTable1") || OnOrByp("PS_LoadTable3") ? 1 : F_Fail(40628, 13);
    u8 home = 0, away = 0;
    // A nonzero status from the pin lookup is itself the fault code to store. The pins must be
    // known before a sensor is chosen, since they tell where a single plate lies on a dual-plate
    // table.
    const u16 status = MDHCTP_RegistrationPins(*a, 1, a->MediaStacks, &home, &away);
    if (status != 0) return F_Fail(status, 13);
    // Pins 2 and 3 select PS_LoadTable1, and pins 4 and 5 select PS_LoadTable3. Other pairs, such
    // as 3 and 5 or 4 and 4, fall through to PS_LoadTable2 at the end.
    if (home <= 3 && away <= 3) return OnOrByp("PS_LoadTable1") ? 1 : F_Fail(40628, 13);
    if (home == 4 && away > home) {
        if (!OnOrByp("PS_LoadTable3")) return F_Fail(40628, 15);
        // A plate on the away pins must leave PS_LoadTable1 uncovered. If that sensor sees
        // something too, the plate is not where the pins say, and a separate fault reports it.
        if (On("PS_LoadTable1") && !Byp("PS_LoadTable1")) return F_Fail(40515, 8);
        return 1;
    }
    return OnOrByp("PS_LoadTable2") ? 1 : F_Fail(40628, 13);
}

bool F_TableEmpty() { return OffOrByp("PS_LoadTable1") && OffOrByp("PS_LoadTable2") && OffOrByp("PS_LoadTable3"); }

u8 F_NoMediaOnTable() {
    if (MDHCTPENGINE_StepAnnounce("No media on loadtable check") == 0) return 0;
    if (MDHCTPENGINE_Simulated("Never media on during simulation ( simulation )\n") != 0) return 1;
    return F_TableEmpty() ? 1 : F_Fail(40693, 13);
}

// Ends on the table found empty twice, 5 ticks apart, or on an abort or a cancel.
u8 F_RemovalWait() {
    if (MDHCTPENGINE_StepAnnounce("Waiting for the media to be taken off the load table") == 0) return 0;
    // The simulated wait still takes 40 ticks, which is 2 seconds at the 50 ms per tick that
    // F_Timed uses, and then reports the table as empty.
    if (MDHCORE_SimulatedCheck(P) != 0) {
        NU_Sleep(40);
        VBS_Printf(MDH_VBS_DEBUG, "Media is not on the load table ( simulation )\n");
        return 1;
    }
    if (MDH_CycleTest != 0) {
        VBS_Printf(MDH_VBS_DEBUG, "Cycle testing... no waiting for media\n");
        return 1;
    }
    for (;;) {
        // The pause comes first, so an abort or a cancel is looked at once per round before the
        // sensors are read. Either one ends the wait with 0 and stores no fault here.
        NU_Sleep(5);
        if (MDHCORE_AbortCheck(P) != 0) return 0;
        if (MDHCORE_FlagCheck(P, MDHFRDEF_TASK_CANCELLED) != 0) return 0;
        if (F_NoMediaOnTable() == 0) continue;
        // If the second look finds media again, the loop starts over and two empty looks are
        // needed afresh. The timer returns 0 on an abort, which ends the wait.
        if (MDHCTPENGINE_StepTimerWait(5) == 0) return 0;
        if (F_NoMediaOnTable() != 0) return 1;
    }
}

u8 F_DropTable() {
    if (MDHCTP_Opt.autoloader != 0) return 1;
    if (MDHCTPENGINE_StepAnnounce("Drop table closed check") == 0) return 0;
    if (MDHCTPENGINE_Simulated("Drop table always closed in simulation ( simulation )\n") != 0) return 1;
    // Read even when bypassed: the operator's safety depends on it.
    return On("SAF_DropTableClosed") ? 1 : F_Fail(40691, 9);
}

u8 F_Lights(const char* text, u32 state) {
    if (MDHCTPENGINE_StepAnnounce(text) == 0) return 0;
    // The status returned by the light driver serves directly as the fault code when it is not 0.
    const u16 status = CTP_StatusLights_Set(state);
    return status == 0 ? 1 : F_Fail(status, 9);
}

// The close drive is read without regard to a bypass. With both door sensors bypassed, the drive
// alone decides, so exactly one of F_DoorClosed and F_DoorOpen holds; with live sensors, neither
// holds while the door is between its ends.
bool F_DoorClosed() { return OffOrByp("PD_SensorOpen") && OnOrByp("PD_SensorClosed") && On("PD_CloseDrive"); }
bool F_DoorOpen() { return OnOrByp("PD_SensorOpen") && OffOrByp("PD_SensorClosed") && !On("PD_CloseDrive"); }

u8 F_Door(bool close) {
    if (MDHCTPENGINE_StepAnnounce(close ? "Plate door close" : "Plate door open") == 0) return 0;
    if (MDHCTPENGINE_Simulated(close ? "Plate door is closed ( simulation )\n" : "Plate door is open ( simulation )\n") != 0)
        return 1;
    // A door already in the wanted state ends the step here, without touching the actuation record
    // or the drive.
    if (close ? F_DoorClosed() : F_DoorOpen()) return 1;
    // The record is a reference to one kept for P, so it is cleared and its fault slots are reset
    // before the door's points go in. Otherwise settings from an earlier actuation could take part
    // in this one.
    MDH_Actuation& a = MDHCTPENGINE_Record(P);
    MDHCORE_ActuationClear(&a);
    for (auto& f : a.faults) f = MDH_ActuationFaults{MDH_ERR_NO_CODE, MDH_ERR_NO_CODE, MDH_ERR_NO_CODE};
    (close ? a.on : a.off)[0] = Pt("PD_CloseDrive");
    a.arrive[0] = Pt(close ? "PD_SensorClosed" : "PD_SensorOpen");
    a.leave[0] = Pt(close ? "PD_SensorOpen" : "PD_SensorClosed");
    a.faults[0] = MDH_ActuationFaults{40688, 40688, MDH_ERR_NO_CODE};
    a.timeout = 100;
    a.statistic = close ? 346 : 345;
    const u8 ok = MDHCORE_ActuateAndWait(&a, P, 1);
    // A failed close is stored again with the same code but with buttons 15. A failed open keeps
    // what the actuation stored.
    if (ok == 0 && close) {
        u16 code = 0;
        MDHCORE_FaultGet(P, &code, nullptr);
        MDHCORE_FaultSet(P, code, 15);
    }
    return ok;
}

// ---- Engine time ------------------------------------------------------------------------------
bool F_Timed(u8 ok_in, const char* label, u32 timeout, u32 post, const char* failed, UNSIGNED start) {
    // The elapsed time is clock ticks times 50, so 23 ticks print as 1150 ms and the resolution is
    // 50 ms. The unsigned subtraction stays correct when the clock wraps once between start and
    // end. A null failed text means that a failure prints nothing.
    if (ok_in == 0) {
        if (failed != nullptr) MON_Printf("%s", failed);
        return false;
    }
    const unsigned long ms = static_cast<unsigned long>((NU_Retrieve_Clock() - start) * 50u);
    MON_Printf("%-30s: %4lu ms ( Timeout: %4lu ms, Post Delay: %4lu ms )\n", label, ms, static_cast<unsigned long>(timeout),
               static_cast<unsigned long>(post));
    return true;
}
// The clock is read in its own statement before CALL runs as an argument of F_Timed, so the whole
// call is inside the measured time. On failure the macro returns 0 from the function that uses it.
#define F_TIME(CALL, LABEL, TO, PD, FAILED)                        \
    do {                                                           \
        const UNSIGNED start_ = NU_Retrieve_Clock();               \
        if (!F_Timed((CALL), LABEL, TO, PD, FAILED, start_)) return 0; \
    } while (0)
#define F_UNTIMED(CALL)             \
    do {                            \
        if ((CALL) == 0) return 0;  \
    } while (0)

u8 F_EngineTime() {
    if (MDHCTPENGINE_StepAnnounce("Engine time") == 0) return 0;
    if (MDHCTPENGINE_Check(MDHCTPENGINE_NO_MEDIA_ON_DRUM_FULL) == 0) return 0;
    MON_Printf("\nNOTE: The Post Delays are included in the reported times\n");
    MON_Printf("      Post Delays are required by some actuators in order to fully complete\n");
    MON_Printf("      their tasks\n\n");
    const u32 hw = MDHCTP_Mh.hardware_config;
    // With hw 0x4000 two_only is true, with neither bit set four is true, and with 0x8000 set both
    // are false. The flags decide which backbone positions the run visits.
    const bool two_only = (hw & 0x4000u) != 0 && (hw & 0x8000u) == 0;
    const bool four = (hw & 0xC000u) == 0;
    // These untimed steps bring the clamps, roller, weights, backbone and drum to a known start.
    // Without them, a timed move could begin at its own end and report a time that means nothing.
    F_UNTIMED(MDHCTPENGINE_Act(MDHCTPENGINE_RLR_OFF));
    F_UNTIMED(MDHCTPENGINE_Act(MDHCTPENGINE_LEC_OFF));
    F_UNTIMED(MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_HL, 1));
    F_UNTIMED(MDHCTPENGINE_Act(MDHCTPENGINE_BAL_AWAY_RETRACT));
    F_UNTIMED(MDHCTPENGINE_Act(MDHCTPENGINE_BAL_HOME_RETRACT));
    F_UNTIMED(MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_LEC_LOAD));
    F_TIME(MDHCTPENGINE_Act(MDHCTPENGINE_LEC_ON), "LEC on time", 5000, 1000, "LEC on failed\n");
    F_TIME(MDHCTPENGINE_Act(MDHCTPENGINE_LEC_OFF), "LEC off time", 5000, 500, "LEC off failed\n");
    F_UNTIMED(MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_HU, 0));
    F_UNTIMED(MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_ROLLER_LOAD));
    F_UNTIMED(MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_HU, 1));
    F_TIME(MDHCTPENGINE_Act(MDHCTPENGINE_RLR_ON), "Roller on time", 5000, 2000, "Roller on failed\n");
    F_TIME(MDHCTPENGINE_Act(MDHCTPENGINE_RLR_OFF), "Roller off time", 5000, 0, "Roller off failed\n");
    F_UNTIMED(MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_HU, 1));
    F_UNTIMED(MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_PARK_ACTUATION));
    F_TIME(MDHCTPENGINE_Act(MDHCTPENGINE_TEC_ON), "TEC on time", 5000, 1000, "TEC on failed\n");
    F_TIME(MDHCTPENGINE_Act(MDHCTPENGINE_TEC_UNLOCK), "TEC unlock time", 4000, 0, "TEC unlock failed\n");
    F_TIME(MDHCTPENGINE_Act(MDHCTPENGINE_TEC_LOCK), "TEC lock time", 4000, 0, "TEC lock failed\n");
    F_TIME(MDHCTPENGINE_Act(MDHCTPENGINE_TEC_OFF), "TEC off time", 5000, 0, "TEC off failed\n");
    F_UNTIMED(MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_HU, 1));
    auto bm = [](u16 pos) { return MDHCTPENGINE_Backbone(pos, 1); };
    // A timed move away from HU is followed by a timed move back, so the next one again starts
    // from the position that its label names.
    if (!two_only) {
        F_TIME(bm(MDHCTPENGINE_BM_TU), "Backbone horizontal unload->center-forward time", 7000, 250,
               "Backbone horizontal unload->center-forward failed\n");
        F_TIME(bm(MDHCTPENGINE_BM_HU), "Backbone center-forward->forward time", 7000, 250,
               "Backbone center-forward->forward failed\n");
    }
    F_TIME(bm(MDHCTPENGINE_BM_HL), "Backbone horizontal unload->center-back time", 7000, 250,
           "Backbone horizontal unload->center-back failed\n");
    F_TIME(bm(MDHCTPENGINE_BM_HU), "Backbone center-back->forward time", 7000, 250, "Backbone center-back->forward failed\n");
    if (four) {
        F_TIME(bm(MDHCTPENGINE_BM_TL), "Backbone horizontal unload->back time", 7000, 250,
               "Backbone horizontal unload->back failed\n");
        F_TIME(bm(MDHCTPENGINE_BM_HU), "Backbone tilted load->forward time", 7000, 250, "Backbone tilted load->forward failed\n");
    }
    if (!two_only) {
        F_UNTIMED(bm(MDHCTPENGINE_BM_TU));
        F_TIME(bm(MDHCTPENGINE_BM_HL), "Backbone center-forward->center-back time", 7000, 250,
               "Backbone center-forward->center-back failed\n");
        F_TIME(bm(MDHCTPENGINE_BM_TU), "Backbone center-back->center-forward time", 7000, 250,
               "Backbone center-back->center-forward failed\n");
        // Inside this branch a clear 0x8000 means that 0x4000 is clear as well, so the moves to TL
        // run under the same condition as those guarded by four.
        if ((hw & 0x8000u) == 0) {
            F_TIME(bm(MDHCTPENGINE_BM_TL), "Backbone center-forward->back time", 7000, 250,
                   "Backbone center-forward->back failed\n");
            F_TIME(bm(MDHCTPENGINE_BM_TU), "Backbone tilted load->center-forward time", 7000, 250,
                   "Backbone tilted load->center-forward failed\n");
        }
    }
    if (four) {
        F_UNTIMED(bm(MDHCTPENGINE_BM_HL));
        F_TIME(bm(MDHCTPENGINE_BM_TL), "Backbone center-back->back time", 7000, 250, nullptr);
        F_TIME(bm(MDHCTPENGINE_BM_HL), "Backbone tilted load->center-back time", 7000, 250,
               "Backbone tilted load->center-back failed\n");
    }
    F_TIME(MDHCTPENGINE_Act(MDHCTPENGINE_BAL_AWAY_EXTEND), "Balance weight away side extend time", 5000, 0,
           "Balance weight away side extend failed\n");
    F_TIME(MDHCTPENGINE_Act(MDHCTPENGINE_BAL_AWAY_RETRACT), "Balance weight away side retract time", 5000, 0,
           "Balance weight away side retract failed\n");
    F_TIME(MDHCTPENGINE_Act(MDHCTPENGINE_BAL_HOME_EXTEND), "Balance weight home side extend time", 5000, 0,
           "Balance weight home side extend failed\n");
    F_TIME(MDHCTPENGINE_Act(MDHCTPENGINE_BAL_HOME_RETRACT), "Balance weight home side retract time", 5000, 0,
           "Balance weight home side retract failed\n");
    // With the autoloader option the run ends here as a success, without timing the plate door.
    if (MDHCTP_Opt.autoloader != 0) return 1;
    F_TIME(MDHCTPENGINE_Check(MDHCTPENGINE_DOOR_OPEN), "Plate door open time", 5000, 0, "Plate door open failed\n");
    F_TIME(MDHCTPENGINE_Check(MDHCTPENGINE_DOOR_CLOSE), "Plate door close time", 5000, 0, "Plate door close failed\n");
    return 1;
}
#undef F_TIME
#undef F_UNTIMED

}  // namespace

// A code without a case stores MDH_ERR_UNKNOWN_COMMAND and returns 0, the same result as a failed
// check.
u8 MDHCTPENGINE_Check(u16 which) {
    switch (which) {
        case MDHCTPENGINE_MEDIA_ON_LOADTABLE: return F_MediaOnTable();
        case MDHCTPENGINE_NO_MEDIA_ON_LOADTABLE: return F_NoMediaOnTable();
        case MDHCTPENGINE_REMOVAL_WAIT: return F_RemovalWait();
        case MDHCTPENGINE_DROP_TABLE: return F_DropTable();
        case MDHCTPENGINE_LIGHTS_OFF: return F_Lights("Turning off status lights", 0);
        case MDHCTPENGINE_LIGHTS_WAITING: return F_Lights("Turning status lights to the 'waiting for media' state", 1);
        case MDHCTPENGINE_LIGHTS_LOADING: return F_Lights("Turning status lights to the 'media loading' state", 2);
        case MDHCTPENGINE_LIGHTS_UNLOADING: return F_Lights("Turning status lights to the 'media unloading' state", 0x20);
        case MDHCTPENGINE_LIGHTS_REMOVAL:
            return F_Lights("Turning status lights to the 'waiting for media removal' state", 0x40);
        case MDHCTPENGINE_DOOR_CLOSED:
            if (MDHCTPENGINE_StepAnnounce("Plate door closed check") == 0) return 0;
            if (MDHCTPENGINE_Simulated("Plate door always closed during simulation ( simulation )\n") != 0) return 1;
            return F_DoorClosed() ? 1 : F_Fail(40689, 13);
        case MDHCTPENGINE_DOOR_INIT:
            if (MDHCTPENGINE_StepAnnounce("Plate door init") == 0) return 0;
            if (MDHCORE_SimulatedCheck(P) != 0) return 1;
            return F_Door(true);
        case MDHCTPENGINE_DOOR_CLOSE: return F_Door(true);
        case MDHCTPENGINE_DOOR_OPEN: return F_Door(false);
        case MDHCTPENGINE_NO_MEDIA_ON_DRUM_FULL:
            MDHCTPENGINE_StepTextPrint("No media on drum full check");
            // This reads the recorded media state, not a sensor, and has no simulation shortcut:
            // state 4 refuses the step in simulation too.
            return MDHCTP_Mh.media_in_engine == 4 ? F_Fail(40630, 0) : 1;
        default: break;
    }
    return F_Fail(MDH_ERR_UNKNOWN_COMMAND, 9);
}

// Zero ticks return 1 without starting the countdown. Otherwise the abort is polled between sleeps
// of one tick, and it gives 0 without storing a fault. The countdown belongs to P, so another wait
// on it must not be started while this one runs.
u8 MDHCTPENGINE_StepTimerWait(u32 ticks) {
    VBS_Printf(MDH_VBS_DEBUG, "Starting timer with %lu time\n", static_cast<unsigned long>(ticks));
    if (ticks == 0) return 1;
    MDHCORE_CountdownStart(P, ticks);
    while (MDHCORE_CountdownExpiredCheck(P) == 0) {
        if (MDHCORE_AbortCheck(P) != 0) return 0;
        NU_Sleep(1);
    }
    return 1;
}

u8 MDHCTPENGINE_EngineTime(void) { return F_EngineTime(); }

void MDHCTPENGINE_StampWrite(const char* name) {
    MDHCTP_PerformanceStamp(P, name);
}
