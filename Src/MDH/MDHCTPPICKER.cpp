// The picker device (processor 1): the arm with its suction cups, the
// slider, the delicate-media roller, the checks it offers the cassette and
// the fetcher, and its Init, Pick, Re-Grab, PCups-off and Release tables.
#include <initializer_list>

#include "Core/ERR/ERR.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

// Runs the picker's commands: the handler maps a command code to a step table or a single move,
// and a step's 1 or 0 chooses the next row. Moves announce themselves, honour simulation, then
// switch drives and wait for sensors through one shared actuation record. Slipsheet readings pass
// between steps in F_Current and in saved readings where -1 means none. Triggers pace the work: 5
// comes in, 3 or 4 goes to the cassette, 6 to the fetcher. The pick tables obtain the interference
// zone before the slider enters the cassette, and they need a successful initialization first.
volatile s32 MDHCTPPICKER_Reading = -1;
// RollerUpWithSlipsheet sets this for the length of its move and clears it again whether or not
// the move succeeds.
u8 MDHCTPPICKER_RollerCarryingSlipsheet = 0;
// Read by RegrabRequired, where a non-zero value sends the re-grab tables through another grab and
// lift.
u8 MDHCTPPICKER_RepickRequired = 0;
// Set when LiftPlate succeeds, also in simulation, and cleared by RegrabRequired when no repick is
// wanted.
u8 MDHCTPPICKER_PlateLifted = 0;

namespace {

constexpr u16 P1 = MDH_PICKER;
// Written by GrabPlate and read one table row later by DisposalRequired. GrabPlate clears it
// first, so a finding from an earlier grab does not carry over.
u8 F_SSDisposalRequired = 0;
// The slipsheet reading under judgement. The verify steps compare it with the threshold and with
// 800, so it has to be filled before they do.
u32 F_Current = 0;

IOS_PointHandle* Pt(const char* n) { return MDHCTP_Point(n); }
bool On(const char* n) { return IOS_PointRead(Pt(n)) != 0; }
// A bypassed sensor satisfies either wanted state, so checks built on this pass whichever way they
// ask.
bool InPlace(const char* n, bool want) { return IOS_PointBypassGet(Pt(n)) != 0 || On(n) == want; }
bool Dm() { return MDHCTP_Opt.dmpicker != 0; }
// The option is looked up at each call, so the same steps work with either set of sensors.
const char* UpSensor() { return Dm() ? "DPK_SensorPickerUp" : "PK_SensorPickerUp"; }
const char* MotionSensor() { return Dm() ? "DPK_SensorPickerMotion" : "PK_PcupsMotionDownSensor"; }
u8 Sim() { return MDHCORE_SimulatedCheck(P1); }
u8 Fault(u16 p, u16 code, u32 buttons) {
    // Returning 0 lets a step record its fault and fail in one return statement.
    MDHCORE_FaultSet(p, code, buttons);
    return 0;
}
u16 Bay() {
    const MDS_MediaArguments* a = MDH_Processors[P1].media_arguments;
    // Bay 0 stands for a job without media arguments. Code that indexes MDHCTP_Bays tests for 1 to
    // 4 first and then uses bay - 1.
    return a != nullptr ? a->Bay : 0;
}
bool Announce(const char* text) { return MDHCTP_CommandAnnounce(P1, MDHCTP_PICKER_ABORT, text); }
bool SimText(const char* text) {
    // Does nothing outside simulation, so the moves can use it as an early exit with success.
    if (!Sim()) return false;
    VBS_Printf(MDH_VBS_DEBUG, "%s", text);
    return true;
}

// Drives to switch on and off, and sensors that must come on (arrive) or go off (leave); null
// entries are unused. One fault code serves all sensors of the move.
struct Act {
    const char* on[3];
    const char* off[3];
    const char* arrive[4];
    const char* leave[4];
    u16 fault;
    u32 timeout, post;
};
// Already in the commanded state (a bypassed sensor counts as in place):
// nothing to switch and nothing to wait for.
bool AlreadyThere(const Act& a) {
    bool any = false;
    for (u16 i = 0; i < 4; ++i) {
        if (i < 3 && a.on[i] != nullptr && !On(a.on[i])) return false;
        if (i < 3 && a.off[i] != nullptr && On(a.off[i])) return false;
        if (a.arrive[i] != nullptr && !InPlace(a.arrive[i], true)) return false;
        if (a.leave[i] != nullptr && !InPlace(a.leave[i], false)) return false;
        // Remembers whether there was a sensor to judge by. Without one the answer is false, so
        // the no-wait moves write their drives even if these already read as commanded.
        any = any || a.arrive[i] != nullptr || a.leave[i] != nullptr;
    }
    return any;
}
u8 Actuate(const Act& a) {
    if (AlreadyThere(a)) {
        VBS_Printf(MDH_VBS_DEBUG, "Already there\n");
        return 1;
    }
    // The same record serves one move after another, so it is cleared first; a sensor left from
    // the last move would otherwise be part of this one.
    MDH_Actuation& r = MDHCTP_Actuations[1];
    MDHCORE_ActuationClear(&r);
    for (u16 i = 0; i < 4; ++i) {
        // The fourth pass is there for the sensors. The on and off lists hold three names, so
        // their fourth slot is set to null without reading past the arrays.
        r.on[i] = i < 3 && a.on[i] ? Pt(a.on[i]) : nullptr;
        r.off[i] = i < 3 && a.off[i] ? Pt(a.off[i]) : nullptr;
        r.arrive[i] = a.arrive[i] ? Pt(a.arrive[i]) : nullptr;
        r.leave[i] = a.leave[i] ? Pt(a.leave[i]) : nullptr;
        r.faults[i].arrive = a.arrive[i] ? a.fault : MDH_ERR_NO_CODE;
        r.faults[i].leave = a.leave[i] ? a.fault : MDH_ERR_NO_CODE;
    }
    r.timeout = a.timeout;
    r.post_delay = a.post;
    return MDHCORE_ActuateAndWait(&r, P1, 4);
}
u8 Prim(const char* label, const char* sim, const Act& a) {
    if (!Announce(label)) return 0;
    // A null simulation text still skips the hardware in simulation, just without a line in the
    // log.
    if (sim != nullptr ? SimText(sim) : Sim() != 0) return 1;
    return Actuate(a);
}

// ---- Arm and cups -----------------------------------------------------------------------------------
u8 PickerUp() { return Prim("Picker up", "Picker up ( simulation )\n", {{}, {"PK_DownDrive"}, {UpSensor()}, {}, 40450, 400, 0}); }
// No sensor is named, so the arm is still rising when this returns; LiftPlate relies on that to
// watch the cups on the way up.
u8 PickerUpNoWait() { return Prim("Picker up (no wait)", "Picker up ( simulation )\n", {{}, {"PK_DownDrive"}, {}, {}, 0, 0, 0}); }
// The move names no down sensor: it waits for the up sensor to clear and adds a post delay, so
// success means that the arm has left the top, not that it has landed.
u8 PickerDown() { return Prim("Picker down", "Picker down ( simulation )\n", {{"PK_DownDrive"}, {}, {}, {UpSensor()}, 40450, 100, 100}); }
u8 PickerDownNoWait() { return Prim("Picker down (no wait)", "Picker down ( simulation )\n", {{"PK_DownDrive"}, {}, {}, {}, 0, 0, 0}); }
// Obtains the punch before the valves open, and CupsOff gives it back after they close. The
// failure paths of later steps therefore call PCupsOff and do not just return.
u8 CupsOn(const char* label, u32 post) {
    if (!Announce(label)) return 0;
    if (SimText("PCups on ( simulation )\n")) return 1;
    MDHCTPPICKER_PunchObtain();
    return Actuate({{"PK_PCupsAirjet1Drive", "PK_PCupsAirjet2Drive"}, {}, {}, {}, 0, 0, post});
}
u8 PCupsOn() { return CupsOn("PCups on", 5); }
u8 PCupsOnNoWait() { return CupsOn("PCups on (no wait)", 0); }
u8 CupsOff(const char* label, u32 after) {
    if (!Announce(label)) return 0;
    if (SimText("PCups off ( simulation )\n")) return 1;
    const u8 ok = Actuate({{}, {"PK_PCupsAirjet1Drive", "PK_PCupsAirjet2Drive"}, {}, {}, 0, 0, 0});
    // The init path waits 80 ticks of 50 ms, 4 seconds. The punch is released after that wait, and
    // only if the valves could be switched.
    if (after != 0) NU_Sleep(after);
    if (ok) MDHCTPPICKER_PunchRelease();
    return ok;
}
u8 PCupsOff() { return CupsOff("PCups off", 0); }
u8 PCupsOffInit() { return CupsOff("PCups off (init)", 80); }
u8 SSAirjetOn() { return Prim("SS airjet on", "SS airjet on ( simulation )\n", {{"DPK_SSAirjetDrive"}, {}, {}, {}, 0, 0, 0}); }
u8 SSAirjetOff() { return Prim("SS airjet off", nullptr, {{}, {"DPK_SSAirjetDrive"}, {}, {}, 0, 0, 0}); }

// ---- Slider ----------------------------------------------------------------------------------------
u8 CassetteSafe(const char* text) {
    // Status 0 means that the slider may enter. Any other status becomes the picker's fault
    // unchanged, so the cassette's reason is kept.
    const u16 s = MDHCTPCASSETTE_PickPositionCheck();
    if (s == 0) return 1;
    VBS_Printf(MDH_VBS_SERVICE, "%s", text);
    return Fault(P1, s, 9);
}
u8 SliderInMove() {
    if (!Announce("Slider in")) return 0;
    if (SimText("Slider in ( simulation )\n")) return 1;
    // Asked right before the slider extends, although the pick tables have a verify row: the
    // preparation in between takes time, and command 7415 has no such row.
    if (!CassetteSafe("Cassette not safe for picker slider in\n")) return 0;
    return Actuate({{"PK_SliderExtendPlatePickOnDrive"}, {}, {}, {"PK_SensorSliderRetracted"}, 40451, 40, 20});
}
// The stamps bracket the move whether or not it succeeds, so a failed slide also leaves a B0 and a
// B1.
u8 SliderIn() {
    MDHCTPPICKER_Stamp("B0");
    const u8 ok = SliderInMove();
    MDHCTPPICKER_Stamp("B1");
    return ok;
}
u8 SliderOut() {
    return Prim("Slider out", "Slider out ( simulation )\n", {{}, {"PK_SliderExtendPlatePickOnDrive"}, {"PK_SensorSliderRetracted"}, {}, 40451, 60, 0});
}
// Both stamps are taken before the valve switches, since this move does not wait for an end that
// could be timed.
u8 SliderOutNoWait() {
    MDHCTPPICKER_Stamp("A0");
    MDHCTPPICKER_Stamp("A1");
    return Prim("Slider out (no wait)", "Slider out ( simulation )\n", {{}, {"PK_SliderExtendPlatePickOnDrive"}, {}, {}, 0, 0, 0});
}

// The DM slider: each position is a combination of three two-valve stages.
struct SliderPos {
    const char* label;
    const char* sim;
    // Wanted state of the three stages: 1 energizes the stage's on valve, 0 its off valve.
    u8 plate, ss, bin;
    const char* sensor;
    // True for the positions that need the cassette's consent before the slider moves.
    bool into_cassette;
};
// The index is the position number used by SliderMove and MDHCTPPICKER_SliderMatrix, so the order
// of the rows is fixed: 0 home, 1 plate pick, 2 slipsheet pick, 3 bin.
const SliderPos F_Slider[4] = {
    {"Slider home", "Slider home ( simulation )\n", 0, 0, 0, "DPK_SensorSliderHome", false},
    {"Slider plate pick", "Slider plate pick ( simulation )\n", 1, 1, 0, "DPK_SensorSliderPlatePick", true},
    {"Slider ss pick", "Slider ss pick ( simulation )\n", 0, 1, 0, "DPK_SensorSliderSSPick", true},
    {"Slider bin", "Slider bin ( simulation )\n", 0, 0, 1, "DPK_SensorSliderBin", false},
};
const char* const F_SliderSensors[4] = {"DPK_SensorSliderHome", "DPK_SensorSliderPlatePick", "DPK_SensorSliderSSPick",
                                        "DPK_SensorSliderBin"};
Act SliderAct(const SliderPos& s, bool wait) {
    Act a{};
    u16 on = 0, off = 0;
    const struct {
        u8 stage;
        const char *on_valve, *off_valve;
    } stages[3] = {{s.plate, "PK_SliderExtendPlatePickOnDrive", "PK_SliderPlatePickOffDrive"},
                   {s.ss, "DPK_SliderSSPickOnDrive", "DPK_SliderSSPickOffDrive"},
                   {s.bin, "DPK_SliderBinOnDrive", "DPK_SliderBinOffDrive"}};
    // Three on and three off slots: the on valves of on stages and the off
    // valves of off stages go on; the others go off.
    for (const auto& st : stages) {
        // Each stage puts one name in either list, so both end with three. Plate pick, 1 1 0,
        // switches on the plate and ss on valves and the bin off valve, and switches off the
        // opposite three.
        a.on[on++] = st.stage ? st.on_valve : st.off_valve;
        a.off[off++] = st.stage ? st.off_valve : st.on_valve;
    }
    // Without sensors AlreadyThere has nothing to confirm the position by, so the no-wait form
    // writes the valves regardless.
    if (wait) {
        a.arrive[0] = s.sensor;
        u16 k = 0;
        for (const char* other : F_SliderSensors)
            if (other != s.sensor) a.leave[k++] = other;
        a.fault = 40451;
        a.timeout = 100;
    }
    return a;
}
u8 RollerUpEnsureFor(u16 p);
u8 SliderMove(u16 index, bool wait) {
    const SliderPos& s = F_Slider[index];
    // The no-wait text names home because index 0 is the one position that is started that way.
    if (!Announce(wait ? s.label : "Slider home (no wait)")) return 0;
    if (wait ? SimText(s.sim) : Sim() != 0) return 1;
    // The roller has to be up before any slider position is commanded, home included. A table must
    // therefore raise it in an earlier row, or this raises the fault.
    if (!RollerUpEnsureFor(P1)) return 0;
    if (s.into_cassette && !CassetteSafe("Cassette not safe for picker slider in\n")) return 0;
    return Actuate(SliderAct(s, wait));
}
u8 SliderHome() { return SliderMove(0, true); }
u8 SliderPlatePick() {
    MDHCTPPICKER_Stamp("B0");
    const u8 ok = SliderMove(1, true);
    MDHCTPPICKER_Stamp("B1");
    return ok;
}
u8 SliderSSPick() { return SliderMove(2, true); }
u8 SliderBin() { return SliderMove(3, true); }

// ---- Roller (DM) -------------------------------------------------------------------------------------
u8 RollerUpAs(const char* label) {
    if (!Announce(label)) return 0;
    if (SimText("Roller up ( simulation )\n")) return 1;
    // A roller held down at the bin first has its bin drive switched off and gets 160 ticks, 8
    // seconds, before the sensors are waited for.
    if (On("DPK_RollerDownBinDrive")) {
        IOS_PointWrite(Pt("DPK_RollerDownBinDrive"), 0);
        NU_Sleep(160);
    }
    return Actuate({{}, {"DPK_RollerDownPickDrive", "DPK_RollerDownBinDrive", "DPK_RollerUpFastDrive"}, {"DPK_SensorRollerUp"},
                    {"DPK_SensorRollerPick", "DPK_SensorRollerBin"}, 40459, 100, 0});
}
u8 RollerUp() { return RollerUpAs("Roller up"); }
// Unlike the normal move up, this one leaves the fast drive energized; the other up and down moves
// switch it off.
u8 RollerUpFast() {
    return Prim("Roller up fast", "Roller up fast ( simulation )\n", {{"DPK_RollerUpFastDrive"}, {"DPK_RollerDownPickDrive", "DPK_RollerDownBinDrive"},
                                                     {"DPK_SensorRollerUp"}, {"DPK_SensorRollerPick", "DPK_SensorRollerBin"}, 40459, 100, 0});
}
u8 RollerDownBin() {
    return Prim("Roller down bin", "Roller down bin ( simulation )\n", {{"DPK_RollerDownBinDrive"}, {"DPK_RollerDownPickDrive", "DPK_RollerUpFastDrive"},
                                                       {"DPK_SensorRollerBin"}, {"DPK_SensorRollerPick", "DPK_SensorRollerUp"}, 40459, 100, 0});
}
u8 RollerDownPick() {
    if (!Announce("Roller down pick")) return 0;
    if (SimText("Roller down pick ( simulation )\n")) return 1;
    // The pick drive gets a head start of 10 ticks, half a second, before the bin drive joins it.
    // The pick position uses both drives, the bin position the bin drive alone.
    IOS_PointWrite(Pt("DPK_RollerDownPickDrive"), 1);
    NU_Sleep(10);
    return Actuate({{"DPK_RollerDownBinDrive", "DPK_RollerDownPickDrive"}, {"DPK_RollerUpFastDrive"}, {"DPK_SensorRollerPick"},
                    {"DPK_SensorRollerBin", "DPK_SensorRollerUp"}, 40459, 100, 0});
}
u8 RollerTurn(bool home) {
    const char* label = home ? "Picker roller home" : "Picker roller away";
    if (!Announce(label)) return 0;
    if (SimText(home ? "Picker roller home ( simulation )\n" : "Picker roller away ( simulation )\n")) return 1;
    const char* a = home ? "DPK_SensorRollerHome" : "DPK_SensorRollerAway";
    const char* l = home ? "DPK_SensorRollerAway" : "DPK_SensorRollerHome";
    // Already turned, so the motor is not powered at all.
    if (InPlace(a, true) && InPlace(l, false)) return 1;
    // Both turns use the power drive. The direction output is added to the on list for home and to
    // the off list for away.
    Act act{{"DPK_RollerMotorPower"}, {}, {a}, {l}, 40459, 100, 0};
    (home ? act.on[1] : act.off[0]) = "DPK_RollerMotorDirection";
    const u8 ok = Actuate(act);
    // Power goes off after success and failure alike; otherwise a turn that timed out would leave
    // the motor powered.
    IOS_PointWrite(Pt("DPK_RollerMotorPower"), 0);
    return ok;
}
u8 RollerHome() { return RollerTurn(true); }
u8 RollerAway() { return RollerTurn(false); }
u8 RollerVac(bool on, bool wait) {
    const char* label = on ? (wait ? "Roller vacuum on" : "Roller vacuum on (no wait)") : "Roller vacuum off";
    if (!Announce(label)) return 0;
    if (SimText(on ? "Roller vacuum on ( simulation )\n" : "Roller vacuum off ( simulation )\n")) return 1;
    MDH_Actuation& r = MDHCTP_Actuations[1];
    MDHCORE_ActuationClear(&r);
    (on ? r.on[0] : r.off[0]) = Pt("DPK_RollerVac1Drive");
    // Switching off waits for the level whatever the wait argument says. On uses the 650 threshold
    // and off the 260 threshold, with direction 1 and 0 to match.
    if (wait || !on) {
        r.analog = MDHCTP_Group("AI_DPK_RollerVac");
        r.direction = on ? 1 : 0;
        r.threshold = on ? 650 : 260;
        r.timeout = 100;
        r.faults[0].analog = 40461;
    }
    const u8 ok = MDHCORE_ActuateAndWait(&r, P1, 1);
    if (ok && on && wait) {
        const u16* g = MDHCTP_Group("AI_DPK_RollerVac");
        VBS_Printf(MDH_VBS_EXPERT, "Roller vacuum: %u\n", (unsigned)(g ? IOS_GroupRead(g) : 0));
    }
    return ok;
}
u8 RollerVacOff() { return RollerVac(false, true); }

// ---- Checks offered to other processors --------------------------------------------------------------
bool CheckLine(u16 p, const char* label, const char* sim, bool* done) {
    VBS_Printf(MDH_VBS_SERVICE, "(ID:%lu) %s\n", (unsigned long)MDHCORE_JobIdGet(P1), label);
    *done = true;
    // An abort gives false with done set, simulation gives true with done set, and in both cases
    // the caller returns that result at once. With done cleared the caller still has to check the
    // sensors itself.
    if (MDHCORE_AbortCheckFor(P1, p)) return false;
    if (Sim()) {
        VBS_Printf(MDH_VBS_DEBUG, "%s", sim);
        return true;
    }
    *done = false;
    return true;
}
// Passes at once without the delicate-media option. The fault goes to p, the processor that asked.
// Drives are checked as well as sensors, because a roller that still reads up with a down drive on
// is about to move.
u8 RollerUpEnsureFor(u16 p) {
    if (!Dm()) return 1;
    bool done = false;
    const bool ok = CheckLine(p, "Ensure roller up", "Roller up ( simulation )\n", &done);
    if (done) return ok ? 1 : 0;
    if (InPlace("DPK_SensorRollerUp", true) && InPlace("DPK_SensorRollerPick", false) && InPlace("DPK_SensorRollerBin", false) &&
        !On("DPK_RollerDownPickDrive") && !On("DPK_RollerDownBinDrive"))
        return 1;
    return Fault(p, 40460, 15);
}

// ---- Zone, trigger and sequence steps -------------------------------------------------------------------
u8 ZoneObtain() {
    // Holding the zone already counts as success, so the step can be repeated without obtaining it
    // twice.
    if (MDHCTPCASSETTE_ZoneOwner == MDHCTP_ZONE_PICKER_FETCHER) return 1;
    const u16 s = MDHCTPCASSETTE_InterferenceZoneObtain(MDHCTP_ZONE_PICKER_FETCHER);
    return s == 0 ? 1 : Fault(P1, s, 15);
}
u8 ZoneRelease() {
    const u32 owner = MDHCTPCASSETTE_ZoneOwner;
    // If the owner is somebody else, or nobody, there is nothing of the picker's to give back.
    // That lets the init and release tables end with this step whether or not the zone was ever
    // obtained.
    if (owner != MDHCTP_ZONE_PICKER && owner != MDHCTP_ZONE_PICKER_FETCHER) return 1;
    const u16 s = MDHCTPCASSETTE_InterferenceZoneRelease(owner);
    return s == 0 ? 1 : Fault(P1, s, 15);
}
const MDH_SequenceStep* ReleaseTable();
// On a cancel the cassette gets trigger 4, the cancelled flag is set and the release table becomes
// the pending sequence; the 0 result takes the row's false branch. Without a cancel nothing is
// changed.
u8 CancelCheck() {
    VBS_Printf(MDH_VBS_SERVICE, "(ID:%lu) %s\n", (unsigned long)MDHCORE_JobIdGet(P1), "Checking for Cancel");
    if (!MDHCORE_TaskCancelledCheck(P1)) {
        VBS_Printf(MDH_VBS_DEBUG, "Picker task not cancelled\n");
        return 1;
    }
    VBS_Printf(MDH_VBS_SERVICE, "Picker task cancelled\n");
    MDHCTPCASSETTE_Trigger = 4;
    MDHCORE_FlagSet(P1, MDHFRDEF_TASK_CANCELLED, 1);
    MDHCORE_PendingSequenceSet(P1, ReleaseTable());
    return 0;
}
u8 BayEmptyCheck() {
    VBS_Printf(MDH_VBS_SERVICE, "(ID:%lu) %s\n", (unsigned long)MDHCORE_JobIdGet(P1), "Checking for Bay Empty");
    // The verify steps set this flag and still report success for a booked empty bay, so that this
    // row can make the exit through the release table.
    if (!MDHCORE_FlagCheck(P1, MDHFRDEF_TASK_NO_MEDIA)) return 1;
    MDHCTPCASSETTE_Trigger = 4;
    MDHCORE_PendingSequenceSet(P1, ReleaseTable());
    return 0;
}
u8 TriggerWait() {
    // Polls every 2 ticks, 100 ms, with no timeout of its own. An abort is the other way out, and
    // it gives the zone back before the step fails.
    while (MDHCTPPICKER_Trigger != 5) {
        if (MDHCORE_AbortCheck(P1)) {
            ZoneRelease();
            return 0;
        }
        NU_Sleep(2);
    }
    return 1;
}
u8 TriggerCheck() {
    // Read before it is cleared: the trigger is used up here, and the next pass has to wait for a
    // new one.
    const bool go = MDHCTPPICKER_Trigger == 5;
    MDHCTPPICKER_Trigger = 0;
    return go ? 1 : 0;
}
u8 NextSequenceStart() { return MDHCORE_ControlMessageSend(P1, 5316); }
u8 MDHCTPPICKER_CassetteSafeVerify() { return CassetteSafe(""); }
u8 StatusLight() {
    if (!Announce("Turning on 'device processing jobs' status lights")) return 0;
    const u16 status = MDHCTPUTIL_StatusLightRequest(256, 1);
    return status != 0 ? Fault(P1, status, 15) : 1;
}
u8 PlenumFloatOff() {
    if (!Announce("Plenum float off")) return 0;
    if (SimText("Plenum float off ( simulation )\n")) return 1;
    return MDHCTPFETCHER_PlenumFloatOff(P1);
}
u8 PlenumFloatMotorOff() {
    if (!Announce("Plenum float motor off")) return 0;
    if (SimText("Plenum float motor off ( simulation )\n")) return 1;
    return MDHCTPFETCHER_PlenumFloatMotorOff(P1);
}
u8 SeparatorOff() {
    if (!Announce("Plenum separator off")) return 0;
    if (SimText("Plenum separator off ( simulation )\n")) return 1;
    return MDHCTPFETCHER_PlenumSeparatorOff(P1);
}
u8 SeparatorOn() {
    if (!Announce("Plenum separator on")) return 0;
    if (SimText("Plenum separator on ( simulation )\n")) return 1;
    return MDHCTPFETCHER_PlenumSeparatorOn(P1);
}
u8 PrepareForPick() {
    MDHCORE_ControlMessageSend(P1, 5329);
    // The chain stops at the first failure and its order matters. With the option the roller goes
    // up before the slider homes, because SliderMove refuses to move otherwise; without it the
    // slider is withdrawn first and the arm raised after that.
    const bool ok = Dm() ? (RollerUp() && PickerUp() && SliderHome() && PCupsOff() && SSAirjetOff() && StatusLight())
                         : (SliderOut() && PickerUp() && PCupsOff() && PlenumFloatOff() && PCupsOff() && SSAirjetOff() &&
                            StatusLight());
    if (!ok) return 0;
    // Forgets the drop reading of the previous pick, so that AfterLiftReading can't take it for
    // this stack.
    MDHCTPPICKER_Reading = -1;
    return 1;
}
u8 PlenumClear() {
    // This step only reports: a slipsheet on the plenum is logged and the result is 1 either way.
    // A bypassed sensor is logged as no slipsheet.
    if (IOS_PointBypassGet(Pt("FET_SensorPlenumSlipsheet")) == 0 && On("FET_SensorPlenumSlipsheet"))
        VBS_Printf(MDH_VBS_DEBUG, "Slipsheet detected on plenum (FET_SensorPlenumSlipsheet)!\n");
    else
        VBS_Printf(MDH_VBS_DEBUG, "No slipsheet detected on plenum\n");
    return 1;
}
u8 PickerDownStart() {
    if (SimText("Picker down started ( simulation )\n")) return 1;
    // The cups go on before the arm starts down. The failure paths undo what was begun: cups and
    // separator off, and the arm back up as well if the lowering itself failed.
    if (!PCupsOnNoWait()) {
        PCupsOff();
        SeparatorOff();
        return 0;
    }
    if (PickerDownNoWait()) return 1;
    PCupsOff();
    PickerUp();
    SeparatorOff();
    return 0;
}

// Watches the cups' motion sensor while the arm settles: a transition
// restarts the watch; the arm is down when nothing moves for a settle period.
struct Motion {
    u32 transitions = 0;
    // Longest time between two neighbouring transitions, in milliseconds.
    u32 longest = 0;
};
void NoMotionPrint() {
    const bool fast = (MDHCTP_Mh.hardware_config & 0x20000u) != 0;
    // The printed times must match the settle periods in WatchMotion: 16 ticks are 800 ms and 50
    // ticks are 2500 ms.
    VBS_Printf(MDH_VBS_SERVICE, "No pcups motion sensor transition after %lu ms\n", fast ? 800ul : 2500ul);
}
// A timer that runs out is the normal finish and gives true; an abort gives false. With a 50-tick
// settle, transitions at 1000 and 1400 ms record a longest gap of 400 ms, and the watch ends about
// 2500 ms after the second.
bool WatchMotion(Motion& m, bool first_period) {
    const u32 settle = (MDHCTP_Mh.hardware_config & 0x20000u) != 0 ? 16 : 50;
    // The first wait is longer, 200 ticks or 10 seconds, as the arm may still be on its way down
    // when the watch begins.
    MDHCTPUTIL_TimerStart(9, first_period ? 200 : settle);
    bool level = On(MotionSensor());
    bool settling = false;
    UNSIGNED since = NU_Retrieve_Clock();
    while (!MDHCTPUTIL_TimerExpiredCheck(9)) {
        if (MDHCORE_AbortCheck(P1)) return false;
        NU_Sleep(1);
        const bool now = On(MotionSensor());
        if (now != level) {
            level = now;
            ++m.transitions;
            VBS_Printf(MDH_VBS_DEBUG, "PCups motion detected (transition %u)\n", (unsigned)m.transitions);
            MDHCTPUTIL_TimerStop(9);
            // The first transition has no earlier one to be measured from, so it just starts the
            // clock.
            if (settling) {
                const u32 ms = (NU_Retrieve_Clock() - since) * 50;
                if (ms > m.longest) m.longest = ms;
            }
            settling = true;
            since = NU_Retrieve_Clock();
            MDHCTPUTIL_TimerStart(9, settle);
        }
    }
    NoMotionPrint();
    return true;
}

u8 GrabPlate() {
    if (SimText("Picker is down ( simulation )\n")) return 1;
    // A count of 0 asks for the separator during the grab. Any other count leaves it to LiftPlate,
    // which switches it on after that many transitions.
    const u16 n = MDHCTPUTIL_MotionCountSeparatorOnGet(P1);
    F_SSDisposalRequired = 0;
    const s32 cass = MDHCTPCASSETTE_LastSSReading;
    Motion m;
    bool sheet = false;
    if (cass != -1) {
        if (MDHCORE_AbortCheck(P1)) return 0;
        const u16 t = MDHCTPUTIL_PlenumSSThreshGet(P1);
        // With a threshold of 300, a reading of 250 is a plate and goes on to the motion watch,
        // 500 is a slipsheet and sets the disposal flag, and 850 is the bottom of the cassette and
        // just sends the arm back up.
        if ((u32)cass > t) {
            // A slipsheet (or the bottom) under the cups: the arm goes back
            // up empty, and the grab ends as a grab with no motion would.
            PCupsOff();
            PickerUp();
            SliderOut();
            SeparatorOff();
            if (cass < 800) F_SSDisposalRequired = 1;
            sheet = true;
        } else if (n == 0 && !SeparatorOn()) {
            return 0;
        }
    }
    // Without a watch the counts printed below stay 0. The step still returns 1, so the table
    // reaches its disposal check.
    if (sheet) {
        NoMotionPrint();
    } else if (!WatchMotion(m, true)) {
        return 0;
    }
    VBS_Printf(MDH_VBS_SERVICE, "PCups DOWN complete in cassette %lu, %lu transitions, maximum time = %lu ms\n",
               (unsigned long)Bay(), (unsigned long)m.transitions, (unsigned long)m.longest);
    if (n == 0) {
        const u32 ms = MDHCTPUTIL_SeparatorOnTimeGet(P1);
        VBS_Printf(MDH_VBS_SERVICE, "Waiting the separator on time = %u ms\n", (unsigned)ms);
        // Milliseconds become 50 ms ticks, rounded down: 1000 ms sleeps 20 ticks, 40 ms sleeps
        // none.
        NU_Sleep(ms * 1000 / 50000);
    }
    return 1;
}
u8 DisposalRequired() { return F_SSDisposalRequired; }

// The drop classification: TRUE when the sensor sees a slipsheet or the
// bottom of the cassette (or slipsheets are being faked).
bool DropClassify(u32 r) {
    VBS_Printf(MDH_VBS_EXPERT, "Slipsheet sensor reading: %lu (0..plate..%lu..slipsheet..%lu..cassette)\n", (unsigned long)r,
               (unsigned long)MDHCTPUTIL_PlenumSSThreshGet(P1), 800ul);
    // The real reading is judged first. The fake setting turns a plate into a slipsheet but does
    // not hide a true finding.
    if (r > MDHCTPUTIL_PlenumSSThreshGet(P1)) {
        VBS_Printf(MDH_VBS_SERVICE, "Picker found slipsheet or bottom of cassette\n");
        return true;
    }
    if (MDHCTPFETCHER_FakeSlipsheet != 0) {
        VBS_Printf(MDH_VBS_SERVICE, "Picker found a plate, but faking a slipsheet\n");
        return true;
    }
    return false;
}
u8 MirrorRetract();

// Waits for a slipsheet (or a second plate) to fall off the lifted plate.
u8 DropWait(bool* found) {
    *found = false;
    // The delay is in seconds, and 20 ticks make one second.
    const u16 delay = MDHCTPUTIL_SSDropDelayGet(P1);
    VBS_Printf(MDH_VBS_SERVICE, "Waiting %u seconds for slipsheet and/or second plate to drop\n", (unsigned)delay);
    NU_Sleep(delay * 20u);
    u32 r = 0;
    // With this configuration bit the sensor is read repeatedly until something is found or the
    // time is up. Without it a delicate-media picker takes a single reading, and the others take
    // none and count the drop as done after the delay.
    if ((MDHCTP_Mh.hardware_config & 0x20000u) != 0) {
        const UNSIGNED start = NU_Retrieve_Clock();
        for (;;) {
            // A return of 0 means that the reading failed; a drop that was not seen returns 1 with
            // found left false. LiftPlate treats both as a failed lift.
            if (!MDHCTPPICKER_SlipsheetReadingGet(&r)) return 0;
            MDHCTPPICKER_Reading = (s32)r;
            if (DropClassify(r)) {
                VBS_Printf(MDH_VBS_SERVICE, "Slipsheet (or cassette) detected after %y seconds\n",
                           (s32)((NU_Retrieve_Clock() - start) * 50));
                *found = true;
                return 1;
            }
            const u16 timeout = MDHCTPUTIL_SSDropTimeoutGet(P1);
            // Whole seconds and strictly greater, so a timeout of 10 gives up once 11 full seconds
            // have passed.
            if ((NU_Retrieve_Clock() - start) / 20 > timeout) {
                VBS_Printf(MDH_VBS_CUSTOMER, "No slipsheet detected after %u seconds\n", (unsigned)timeout);
                break;
            }
            const u16 retry = MDHCTPUTIL_SSDropRetryDelayGet(P1);
            VBS_Printf(MDH_VBS_SERVICE, "Waiting %u seconds for slipsheet to drop\n", (unsigned)retry);
            NU_Sleep(retry * 20u);
        }
        // The last reading showed no drop, so it is discarded and AfterLiftReading has to take a
        // new one. A delicate-media picker then stops with a fault, while the others go on as if
        // the sheet had fallen.
        MDHCTPPICKER_Reading = -1;
        if (Dm()) {
            Fault(P1, 40465, 8);
            return 1;
        }
        *found = true;
        return 1;
    }
    if (Dm()) {
        if (!MDHCTPPICKER_SlipsheetReadingGet(&r)) return 0;
        MDHCTPPICKER_Reading = (s32)r;
        if (!DropClassify(r)) {
            Fault(P1, 40465, 8);
            return 1;
        }
    }
    *found = true;
    return 1;
}

// Raises and lowers the arm several times with the cups on, switching the separator by the
// movements counted on the way, and ends with a full lift and a wait for the slipsheet to drop.
// Outside simulation PlateLifted is set on the one successful path. When the attempts are used up,
// give_up switches cups, separator and airjet off and sends the arm up.
u8 LiftPlate() {
    if (SimText("Plate lifted ( simulation )\n")) {
        MDHCTPPICKER_PlateLifted = 1;
        return 1;
    }
    MDHCTPPICKER_Stamp("C0");
    const u32 cycles = MDHCTPUTIL_PickerLiftCyclesGet(P1);
    auto give_up = [] {
        PCupsOff();
        SeparatorOff();
        PickerUp();
        SSAirjetOff();
        return static_cast<u8>(0);
    };
    if (!SSAirjetOn()) return SeparatorOff(), 0;
    // The cups must be on and the mirror retracted before the arm rises. If either fails, the step
    // ends here without raising it.
    if (!PCupsOnNoWait() || !MirrorRetract()) {
        PCupsOff();
        SeparatorOff();
        SSAirjetOff();
        return 0;
    }
    // A drive that is already on means that the arm is down and the pass has nothing to do. The
    // second pass serves a GrabPlate that found a sheet: it returns 1 but has raised the arm, so
    // the arm is lowered once more.
    for (u16 pass = 0; pass < 2; ++pass) {
        if (On("PK_DownDrive")) continue;
        if (!PickerDownStart() || !GrabPlate()) {
            PCupsOff();
            SeparatorOff();
            SSAirjetOff();
            return 0;
        }
    }
    // Attempts: the lift cycles and two more, the last one waiting for the
    // slipsheet to drop.
    const u32 attempts = cycles + 2u;
    // Two lift cycles, for example, give four attempts, 0 to 3, and last is true for attempt 3.
    for (u32 i = 0; i < attempts; ++i) {
        const bool last = i + 1 == attempts;
        // Cup movements counted during the rise steer the separator: on after n of them, off after
        // m. A count of 0 means that this switch is not made inside the polling loop.
        const u16 n = MDHCTPUTIL_MotionCountSeparatorOnGet(P1);
        const u16 m = MDHCTPUTIL_MotionCountSeparatorOffGet(P1);
        const u32 interval = MDHCTPUTIL_SeparatorPulseIntervalGet(P1), duty = MDHCTPUTIL_SeparatorPulseDutyCycleGet(P1);
        bool good = PickerUpNoWait() != 0;
        bool lower_early = false;
        if (good) {
            // 400 ticks, 20 seconds, for the whole rise.
            MDHCTPUTIL_TimerStart(9, 400);
            if (m == 0) SeparatorOff();
            bool level = On(MotionSensor()), n_done = n == 0, m_done = m == 0, pulsing = false, settling = false;
            u32 transitions = 0, longest = 0;
            UNSIGNED pulse_start = 0, since = NU_Retrieve_Clock();
            while (!MDHCTPUTIL_TimerExpiredCheck(9)) {
                if (MDHCORE_AbortCheck(P1)) {
                    good = false;
                    break;
                }
                // With this configuration bit both plate-detect sensors must stay on during the
                // rise; losing either one raises a fault with the bay number and ends the attempt.
                if ((MDHCTP_Mh.hardware_config & 0x400u) != 0 &&
                    !(On("PK_SensorPCupsPlateDetect1") && On("PK_SensorPCupsPlateDetect2"))) {
                    Fault(P1, ERR_ParamErrorCreate(40455, (u32)Bay()), 15);
                    good = false;
                    break;
                }
                if (!n_done && transitions >= n) {
                    SeparatorOn();
                    // A duty time of 0 keeps the separator on steadily instead of pulsing it.
                    pulsing = duty != 0;
                    pulse_start = NU_Retrieve_Clock();
                    n_done = true;
                }
                if (!m_done && transitions >= m) {
                    // Before the last attempt m movements are enough: the arm turns round early
                    // and is lowered again. The last attempt switches the separator off and keeps
                    // rising.
                    if (!last) {
                        lower_early = true;
                        break;
                    }
                    SeparatorOff();
                    pulsing = false;
                    m_done = true;
                }
                NU_Sleep(1);
                if (pulsing) {
                    const u32 elapsed = (NU_Retrieve_Clock() - pulse_start) * 50;
                    // An interval of 1000 ms with a duty of 400 switches off at the first poll
                    // past 400 ms and on again at the first poll past 1000. The fetcher functions
                    // are called directly, so the pulses are not announced one by one.
                    if (elapsed > interval) {
                        MDHCTPFETCHER_PlenumSeparatorOn(P1);
                        pulse_start = NU_Retrieve_Clock();
                    } else if (On("PL_PlateSeparatorDrive") && elapsed > duty) {
                        MDHCTPFETCHER_PlenumSeparatorOff(P1);
                    }
                }
                if (On(UpSensor())) {
                    VBS_Printf(MDH_VBS_DEBUG, "Picker up sensor tripped\n");
                    break;
                }
                const bool now = On(MotionSensor());
                if (now != level) {
                    level = now;
                    ++transitions;
                    VBS_Printf(MDH_VBS_DEBUG, "PCups motion detected (transition %u)\n", (unsigned)transitions);
                    if (settling) {
                        const u32 ms = (NU_Retrieve_Clock() - since) * 50;
                        if (ms > longest) longest = ms;
                    }
                    settling = true;
                    since = NU_Retrieve_Clock();
                }
            }
            // The timer has to be asked before it is stopped below. A timer that ran out with the
            // up sensor on still counts as a good rise.
            if (good && !lower_early && MDHCTPUTIL_TimerExpiredCheck(9) && !On(UpSensor())) {
                Fault(P1, ERR_ParamErrorCreate(40450, "arrive at", UpSensor()), 15);
                good = false;
            }
            MDHCTPUTIL_TimerStop(9);
            const u16 b = Bay();
            VBS_Printf(MDH_VBS_SERVICE, "PCups UP complete in cassette %lu (count %lu), %lu transitions, max time=%lu ms\n",
                       (unsigned long)b, (unsigned long)(b >= 1 && b <= 4 ? MDHCTP_Bays[b - 1].media_quantity : 0),
                       (unsigned long)transitions, (unsigned long)longest);
        }
        if (good && !lower_early) {
            SeparatorOff();
            if (last) {
                bool found = false;
                // The rise was started without waiting, so PickerUp confirms the arrival before
                // the drop is judged. The airjet stays on through the wait and goes off once a
                // drop is accepted.
                if (PickerUp() && DropWait(&found) && found) {
                    if (!SSAirjetOff()) return 0;
                    // C1 closes the lift that C0 opened, and D0 opens the wait that TriggerFetcher
                    // closes with D1.
                    MDHCTPPICKER_Stamp("C1");
                    MDHCTPPICKER_Stamp("D0");
                    MDHCTPPICKER_PlateLifted = 1;
                    return 1;
                }
                good = false;
            }
        }
        if (last) break;
        if (!good) VBS_Printf(MDH_VBS_CUSTOMER, "Failed to grab plate or slipsheet not found, retrying\n");
        // With n at 0 the polling loop does not switch the separator on, so it is done here before
        // the next rise.
        if (n == 0) SeparatorOn();
        Motion watch;
        // Both outcomes lead to the next attempt; the watch is here to let the cups settle before
        // the arm rises again. An abort is picked up by the check inside that rise.
        if (!PickerDownNoWait() || !WatchMotion(watch, true)) continue;
    }
    return give_up();
}

void ReadingLine(u32 r);
// The bay is booked empty in the store before the job side hears of it: a
// refused save stops the step with the store's fault, the plates still booked.
// A pick without a bay of its own (a monitor pick carries the drum's
// arguments) has no bay to book.
u8 BayEmpty() {
    const u16 b = Bay();
    if (b >= 1 && b <= 4) {
        const u16 st = MDHCTPCASSETTE_BayStatusUpdate(b, 0);
        if (st != 0) return Fault(P1, st, 9);
    }
    // BayEmptyCheck reads this flag in a later row and ends the pick, so the step itself can
    // return success.
    MDHCORE_FlagSet(P1, MDHFRDEF_TASK_NO_MEDIA, 1);
    return 1;
}
const MDH_SequenceStep* BayEmptyRefusedTable();
u8 VerifyPlateInCassette() {
    const u16 b = Bay();
    if (Sim()) {
        // Simulation takes no reading, so the booked quantity decides whether the bay is empty.
        if (b >= 1 && b <= 4 && MDHCTP_Bays[b - 1].media_quantity == 0) {
            MDHCORE_FlagSet(P1, MDHFRDEF_TASK_NO_MEDIA, 1);
            return 1;
        }
        VBS_Printf(MDH_VBS_DEBUG, "Plate in cassette ( simulation )\n");
        MDHCORE_ControlMessageSend(P1, 5330);
        return 1;
    }
    // The cassette task's reading is used once and then reset to -1, so the next pick can't judge
    // a new stack by it.
    const s32 cass = MDHCTPCASSETTE_LastSSReading;
    if (cass != -1) {
        VBS_Printf(MDH_VBS_DEBUG, "Using reading previously obtained from cassette task\n");
        F_Current = (u32)cass;
        ReadingLine(F_Current);
        MDHCTPCASSETTE_LastSSReading = -1;
    }
    const u16 t = MDHCTPUTIL_PlenumSSThreshGet(P1);
    // With a threshold of 300, up to 300 is a plate, 301 to 799 a slipsheet and 800 or more the
    // bottom. A booked empty bay returns 1 like a plate does, and the next row tells them apart by
    // the no-media flag.
    if (F_Current > 799) {
        VBS_Printf(MDH_VBS_SERVICE, "Picker expected plate, found bottom of cassette... bay is empty\n");
        return BayEmpty();
    }
    if (F_Current > t) {
        VBS_Printf(MDH_VBS_SERVICE, "Picker expected plate, found a slipsheet\n");
        return Fault(P1, 40453, 15);
    }
    // Reached only by a reading judged to be a plate, so slipsheet and bottom values do not feed
    // the adaptive threshold.
    MDHCTPUTIL_AdaptiveSSThreshUpdate(P1, (u16)F_Current);
    VBS_Printf(MDH_VBS_SERVICE, "Picker expected plate, found a plate\n");
    const MDS_MediaArguments* a = MDH_Processors[P1].media_arguments;
    if (a != nullptr && a->StackLocations == 1) return MDHCORE_ControlMessageSend(P1, 5330);
    return 1;
}

// The stamps are taken together before the cassette is checked, so a refused hand-over leaves them
// in the log too.
u8 TriggerFetcher() {
    MDHCTPPICKER_Stamp("D1");
    MDHCTPPICKER_Stamp("E0");
    MDHCTPPICKER_Stamp("E1");
    const u16 s = MDHCTPCASSETTE_PickPositionCheck();
    // Status 40306 is replaced by 40326, which carries the bay number, and gets different buttons;
    // any other status goes through unchanged.
    if (s != 0) return Fault(P1, s == 40306 ? ERR_ParamErrorCreate(40326, (u32)Bay()) : s, s == 40306 ? 8 : 9);
    // Set last, after the cassette check has passed, because the fetcher may start as soon as it
    // sees the value.
    MDHCTPFETCHER_Trigger = 6;
    return 1;
}
// The result picks the table branch: 0 jumps to the End row, and the plate then no longer counts
// as lifted.
u8 RegrabRequired() {
    if (MDHCTPPICKER_RepickRequired == 0) MDHCTPPICKER_PlateLifted = 0;
    return MDHCTPPICKER_RepickRequired;
}

// ---- Slipsheet readings and the delicate-media steps -------------------------------------------------
u8 PlenumStep(const char* label, const char* sim, u8 (*prim)(u16)) {
    // For fetcher functions that take just the asking processor: the announcement and the
    // simulation exit are the picker's, the hardware part is left to the function, which gets P1.
    if (!Announce(label)) return 0;
    if (SimText(sim)) return 1;
    return prim(P1);
}
u8 MirrorExtend() {
    if (!Announce("Plenum ss mirror extend")) return 0;
    if (SimText("Plenum ss mirror extended ( simulation )\n")) return 1;
    if (MDHCTPFETCHER_SSMirrorExtend(P1)) return 1;
    u16 code = 0;
    u32 buttons = 0;
    MDHCORE_FaultGet(P1, &code, &buttons);
    // This one fault is set again with the same code but different buttons; others stay as the
    // fetcher function left them.
    if (ERR_ParamErrorCodeGet(code) == 40306) MDHCORE_FaultSet(P1, code, 8);
    return 0;
}
u8 MirrorRetract() { return PlenumStep("Plenum ss mirror retract", "Plenum ss mirror retracted ( simulation )\n", MDHCTPFETCHER_SSMirrorRetract); }
void ReadingLine(u32 r) {
    VBS_Printf(MDH_VBS_EXPERT, "Slipsheet sensor reading: %lu (0..plate..%lu..slipsheet..%lu..cassette)\n", (unsigned long)r,
               (unsigned long)MDHCTPUTIL_PlenumSSThreshGet(P1), 800ul);
}
}  // namespace

// Extends the mirror, reads the sensor and retracts the mirror, with up to three tries for each
// move. The value is stored before the retraction, so a result of 0 can still leave a new number
// in reading; callers must go by the result. A missing analog group gives 0.
u8 MDHCTPPICKER_SlipsheetReadingGet(u32* reading) {
    u8 ok = 0;
    for (u16 i = 0; i < 3 && !ok; ++i) ok = MirrorExtend();
    if (!ok) return 0;
    const u16* g = MDHCTP_Group("AI_PL_SensorSlipsheet");
    *reading = g != nullptr ? (IOS_GroupRead(g) & 0xFFFFu) : 0;
    ok = 0;
    for (u16 i = 0; i < 3 && !ok; ++i) ok = MirrorRetract();
    return ok;
}

namespace {
u8 BeforePickReading() {
    if (SimText("Get slipsheet mirror sensor reading ( simulation )\n")) return 1;
    // The saved reading is used but not reset here; that is left to the step that judges it.
    if (MDHCTPCASSETTE_LastSSReading != -1) {
        VBS_Printf(MDH_VBS_DEBUG, "Using reading previously obtained from cassette task\n");
        F_Current = (u32)MDHCTPCASSETTE_LastSSReading;
    } else if (!MDHCTPPICKER_SlipsheetReadingGet(&F_Current)) {
        return 0;
    }
    ReadingLine(F_Current);
    return 1;
}
u8 AfterLiftReading() {
    if (SimText("Get slipsheet mirror sensor reading ( simulation )\n")) return 1;
    // Prefers the reading that DropWait saved during the lift, which spares another mirror cycle.
    // A new reading is saved in the same place, so a repeated step finds it.
    if (MDHCTPPICKER_Reading != -1) {
        VBS_Printf(MDH_VBS_DEBUG, "Using reading previously obtained from picker task\n");
        F_Current = (u32)MDHCTPPICKER_Reading;
    } else {
        if (!MDHCTPPICKER_SlipsheetReadingGet(&F_Current)) {
            u16 code = 0;
            u32 buttons = 0;
            MDHCORE_FaultGet(P1, &code, &buttons);
            if (ERR_ParamErrorCodeGet(code) == 40306) MDHCORE_FaultSet(P1, ERR_ParamErrorCreate(40326, (u32)Bay()), 8);
            return 0;
        }
        MDHCTPPICKER_Reading = (s32)F_Current;
    }
    ReadingLine(F_Current);
    return 1;
}
u8 GrabbedPick() {
    const MDS_MediaArguments* a = MDH_Processors[P1].media_arguments;
    if (a != nullptr && a->StackLocations == 1) return MDHCORE_ControlMessageSend(P1, 5330);
    return 1;
}
u8 SimPlateCheck() {
    const u16 b = Bay();
    if (b >= 1 && b <= 4 && MDHCTP_Bays[b - 1].media_quantity == 0) {
        MDHCORE_FlagSet(P1, MDHFRDEF_TASK_NO_MEDIA, 1);
        return 1;
    }
    VBS_Printf(MDH_VBS_DEBUG, "Plate in cassette ( simulation )\n");
    MDHCORE_ControlMessageSend(P1, 5330);
    return 1;
}
// A plate sends the table to row 10. A slipsheet's 0 result leads through the disposal rows, 6 to
// 9, and back to row 1 for another look at the stack.
u8 VerifyPlateDm() {
    if (Sim()) return SimPlateCheck();
    // Reset before the grab: GrabPlate then relies on its motion watch and does not send the arm
    // back up because of a reading taken earlier.
    MDHCTPCASSETTE_LastSSReading = -1;
    const u16 t = MDHCTPUTIL_PlenumSSThreshGet(P1);
    if (F_Current < 800 && F_Current > t) {
        VBS_Printf(MDH_VBS_SERVICE, "Picker expected plate, found a slipsheet\n");
        return Fault(P1, 40463, 15);
    }
    if (F_Current < 800) {
        VBS_Printf(MDH_VBS_SERVICE, "Picker expected plate, found a plate\n");
        MDHCTPUTIL_AdaptiveSSThreshUpdate(P1, (u16)F_Current);
        return GrabbedPick();
    }
    VBS_Printf(MDH_VBS_SERVICE, "Picker expected plate, found the bottom of the cassette... bay is empty\n");
    if (BayEmpty()) return 1;
    // This row's FALSE branch disposes of a slipsheet; a refused booking
    // stops in a table of its own that books again at Resume and goes on as
    // a booked empty bay does.
    MDHCORE_PendingSequenceSet(P1, BayEmptyRefusedTable());
    return 0;
}
u8 VerifyNotEmpty() {
    if (Sim()) {
        VBS_Printf(MDH_VBS_DEBUG, "Plate in cassette ( simulation )\n");
        return MDHCORE_ControlMessageSend(P1, 5330);
    }
    // After the lift the next item in the stack may be a plate or a slipsheet, so the threshold
    // plays no part; only 800 and above means that nothing is left.
    if (F_Current < 800) {
        VBS_Printf(MDH_VBS_SERVICE, "Picker expected plate or slipsheet, found plate or slipsheet\n");
        return MDHCORE_ControlMessageSend(P1, 5330);
    }
    VBS_Printf(MDH_VBS_SERVICE, "Picker expected plate or slipsheet, found bottom of cassette... bay is empty\n");
    return BayEmpty();
}
u8 CassetteDisposalTrigger() {
    // The picker's own trigger is cleared first. The cassette may answer with 5 at any time once
    // its trigger is set, and clearing afterwards could wipe out that answer.
    MDHCTPPICKER_Trigger = 0;
    MDHCTPCASSETTE_Trigger = 3;
    return 1;
}
u8 SlipsheetTest() {
    if (Sim()) {
        const u16 b = Bay();
        if (b >= 1 && b <= 4 && MDHCTP_Bays[b - 1].media_quantity == 0) MDHCORE_FlagSet(P1, MDHFRDEF_TASK_NO_MEDIA, 1);
        return 1;
    }
    const u16 t = MDHCTPUTIL_PlenumSSThreshGet(P1);
    // Here the slipsheet is the wanted finding. A plate gives 0, which sends the disposal table to
    // row 25, where the zone is released.
    if (F_Current < 800 && F_Current > t) {
        VBS_Printf(MDH_VBS_SERVICE, "Picker found a slipsheet\n");
        MDHCTPCASSETTE_LastSSReading = -1;
        return 1;
    }
    if (F_Current < 800) {
        // The jump to row 25 passes over the row that stops the float motor, so the motor that
        // PrepareForSSDisposal started is stopped here.
        MDHCTPFETCHER_PlenumFloatMotorOff(P1);
        VBS_Printf(MDH_VBS_SERVICE, "Picker expected slipsheet, found a plate\n");
        return Fault(P1, 40462, 15);
    }
    VBS_Printf(MDH_VBS_SERVICE, "Picker expected slipsheet, found the bottom of the cassette... bay is empty\n");
    return BayEmpty();
}
u8 PrepareForSSDisposal() {
    // The float is off while its motor starts; SSGrab switches it on once the sheet is held by the
    // roller.
    return PlenumFloatOff() && PlenumStep("Plenum float motor on", "Plenum float motor on ( simulation )\n", MDHCTPFETCHER_PlenumFloatMotorOn) &&
                   SSAirjetOff()
               ? 1
               : 0;
}
u16 Vac() {
    const u16* g = MDHCTP_Group("AI_DPK_RollerVac");
    return g != nullptr ? (u16)IOS_GroupRead(g) : 0;
}
u8 FloatOn() {
    if (!Announce("Plenum float on")) return 0;
    if (SimText("Plenum float on ( simulation )\n")) return 1;
    const MDS_MediaArguments* a = MDH_Processors[P1].media_arguments;
    return MDHCTPFETCHER_PlenumFloatOn(P1, a != nullptr ? a->SubScanUm : 0, 0);
}
u8 RollerUpWithSlipsheet() {
    MDHCTPPICKER_RollerCarryingSlipsheet = 1;
    const u8 ok = RollerUpAs("Roller up (with slipsheet)");
    MDHCTPPICKER_RollerCarryingSlipsheet = 0;
    return ok;
}
// Lowers the roller onto the stack, switches the vacuum on, turns the roller away and home while
// testing that the vacuum holds, then switches the float on and raises the roller. Failures up to
// the last vacuum test at home send the roller back up, after undoing the vacuum and the turn
// where these had begun.
u8 SSGrab() {
    if (SimText("SS grab ( simulation )\n")) return 1;
    VBS_Printf(MDH_VBS_DEBUG, "AI_DPK_RollerVac offset: %u\n", (unsigned)Vac());
    auto give_up = [] {
        RollerUp();
        return static_cast<u8>(0);
    };
    auto vac_home_give_up = [&] {
        RollerVacOff();
        RollerHome();
        return give_up();
    };
    if (!RollerDownPick()) return give_up();
    // No sheet closes the roller yet, so no vacuum level is waited for. After 40 ticks, 2 seconds,
    // the open level is logged for comparison with the later ones.
    if (!RollerVac(true, false)) {
        RollerVacOff();
        return give_up();
    }
    NU_Sleep(40);
    VBS_Printf(MDH_VBS_DEBUG, "AI_DPK_RollerVac on (no slipsheet): %u\n", (unsigned)Vac());
    if (!RollerAway()) return vac_home_give_up();
    u8 ok = 0;
    // Now the sheet should be against the roller, so the level is waited for, up to three times.
    for (u16 i = 0; i < 3 && !ok; ++i) ok = RollerVac(true, true);
    if (!ok) return vac_home_give_up();
    NU_Sleep(10);
    VBS_Printf(MDH_VBS_DEBUG, "AI_DPK_RollerVac on (with slipsheet @ away): %u\n", (unsigned)Vac());
    if (!RollerHome()) return vac_home_give_up();
    VBS_Printf(MDH_VBS_DEBUG, "AI_DPK_RollerVac on (with slipsheet @ home): %u\n", (unsigned)Vac());
    ok = RollerVac(true, true);
    static const char* const retry_away[2] = {"Retry 1: AI_DPK_RollerVac on (with slipsheet @ away): %u\n",
                                              "Retry 2: AI_DPK_RollerVac on (with slipsheet @ away): %u\n"};
    static const char* const retry_home[2] = {"Retry 1: AI_DPK_RollerVac on (with slipsheet @ home): %u\n",
                                              "Retry 2: AI_DPK_RollerVac on (with slipsheet @ home): %u\n"};
    // A lost vacuum gets two more turns away and home. The results of the moves inside are
    // ignored, because the vacuum test at home decides.
    for (u16 retry = 0; retry < 2 && !ok; ++retry) {
        RollerAway();
        RollerVac(true, true);
        NU_Sleep(10);
        VBS_Printf(MDH_VBS_DEBUG, retry_away[retry], (unsigned)Vac());
        RollerHome();
        VBS_Printf(MDH_VBS_DEBUG, retry_home[retry], (unsigned)Vac());
        ok = RollerVac(true, true);
    }
    if (!ok) return vac_home_give_up();
    // The vacuum is tested once more after the lift, since the sheet could be lost on the way up.
    // If any part fails, the float goes off and one second later the vacuum.
    if (FloatOn() && RollerUpWithSlipsheet() && RollerVac(true, true)) return 1;
    PlenumFloatOff();
    NU_Sleep(20);
    RollerVacOff();
    return 0;
}
u8 FloatDelay() {
    if (SimText("Plenum float delay complete ( simulation )\n")) return 1;
    // The setting is in milliseconds: 1500 gives 30 ticks.
    NU_Sleep((u32)MDHCTP_Mh.dm_plenum_float_delay * 1000u / 50000u);
    return 1;
}
u8 RemoverRollersOffDm() {
    const MDS_MediaArguments* a = MDH_Processors[P1].media_arguments;
    const u32 subscan = a != nullptr ? a->SubScanUm : 0;
    // A longer sheet keeps the rollers on longer: a SubScanUm of 800000 gives 4000 + 1000 = 5000
    // ms, or 100 ticks, and adds 800 to the bin level. Simulation skips the wait and leaves the
    // level as it is.
    const u32 ms = subscan / 200 + 1000;
    VBS_Printf(MDH_VBS_SERVICE, "DM picker ssr roller on time %lu milliseconds\n", (unsigned long)ms);
    MDHCTPFETCHER_CompactorAfterRollers = 0;
    if (!Sim()) {
        NU_Sleep(ms * 1000 / 50000);
        if (!MDHCTPUTIL_SSBinLevelSet(P1, MDHCTP_Mh.ss_bin_level + subscan / 1000)) return 0;
    }
    return PlenumStep("SSR rollers off", "SSR rollers off ( simulation )\n", MDHCTPFETCHER_SSRRollersOff);
}
u8 RemoverRollersOffRelease() {
    MDHCTPFETCHER_CompactorAfterRollers = 0;
    // A release does not go by the sheet's length: the rollers get a fixed 160 ticks, 8 seconds,
    // and the bin level is not changed.
    NU_Sleep(160);
    return PlenumStep("SSR rollers off", "SSR rollers off ( simulation )\n", MDHCTPFETCHER_SSRRollersOff);
}
u8 SSRRollerOpen() { return PlenumStep("SSR roller open", "SSR roller open ( simulation )\n", MDHCTPFETCHER_SSRRollerOpen); }
u8 SSRRollerClose() { return PlenumStep("SSR roller close", "SSR roller close ( simulation )\n", MDHCTPFETCHER_SSRRollerClose); }
u8 SSRRollersOn() { return PlenumStep("SSR rollers on", "SSR rollers on ( simulation )\n", MDHCTPFETCHER_SSRRollersOn); }
u8 CompactorOn() {
    if (!Announce("Slipsheet compactor on")) return 0;
    if (SimText("Slipsheet compactor on ( simulation )\n")) return 1;
    return MDHCTPFETCHER_SSRCompactorOn(P1, 1);
}
u8 CompactorOff() {
    if (!Announce("Slipsheet compactor off")) return 0;
    if (SimText("Slipsheet compactor off ( simulation )\n")) return 1;
    return MDHCTPFETCHER_SSRCompactorOff(P1, 1);
}
// The level is tested again at the bin because the slider has travelled since the grab.
u8 RollerVacOnStep() { return RollerVac(true, true); }
// Lets the slipsheet rollers run while the slider travels; a later row repeats the move with the
// sensors to confirm the arrival.
u8 SliderHomeNoWaitStep() { return SliderMove(0, false); }

// ---- Tables --------------------------------------------------------------------------------------
#define R(name, fn, type, t, f) MDH_SequenceStep{name, fn, t, f, type}
// Used for a row's two targets: N goes on to the next row, while a number is an absolute row index
// counted from 0. R takes the type before the targets, although the struct holds it last.
constexpr s16 N = MDH_NEXT;
const MDH_SequenceStep T_Dummy[] = {R("Picker Dummy: End", nullptr, 0, N, N)};
// The cups let go before the arm rises, and the arm is up before the slider withdraws.
const MDH_SequenceStep T_Init[] = {
    R("Picker Init: PCups off", PCupsOffInit, 3, N, N),
    R("Picker Init: Picker up", PickerUp, 3, N, N),
    R("Picker Init: Slider off", SliderOut, 3, N, N),
    R("Picker Init: Release control over the cassette interference zone (if it had it)", ZoneRelease, 1, N, N),
    R("Picker Init: End", nullptr, 0, N, N),
};
// The delicate-media initialization is spread over commands 7432 to 7434. The roller is raised
// here before the slider row, because SliderMove insists on it.
const MDH_SequenceStep T_InitDm1[] = {
    R("Picker Init: PCups off", PCupsOffInit, 3, N, N),
    R("Picker Init: SS airjet off", SSAirjetOff, 3, N, N),
    R("Picker Init: Roller vac off", RollerVacOff, 3, N, N),
    R("Picker Init: Roller up", RollerUp, 3, N, N),
    R("Picker Init: Roller home", RollerHome, 3, N, N),
    R("Picker Init: Picker up", PickerUp, 3, N, N),
    R("Picker Init: Slider to home position", SliderHome, 3, N, N),
    R("Picker Init: Release control over the cassette interference zone (if it had it)", ZoneRelease, 1, N, N),
    R("Picker Init: Continue", nullptr, 0, N, N),
};
// Leaves the zone held and the slider at plate pick. The third part homes the slider and gives the
// zone back, so the two belong together.
const MDH_SequenceStep T_InitDm2[] = {
    R("Picker Init: Obtain control over the cassette interference zone", ZoneObtain, 1, N, N),
    R("Picker Init: Slider to plate pick position", SliderPlatePick, 3, N, N),
    R("Picker Init: Continue", nullptr, 0, N, N),
};
const MDH_SequenceStep T_InitDm3[] = {
    R("Picker Init: Slider to home position", SliderHome, 3, N, N),
    R("Picker Init: Release control over the cassette interference zone", ZoneRelease, 1, N, N),
    R("Picker Init: End", nullptr, 0, N, N),
};
#define PP "Picker Pick: "
// Rows 0 to 12 of three pick tables. A needed disposal goes from row 10 to 11, releases the zone
// and returns to row 1 to wait for the cassette again; otherwise row 10 jumps over the release to
// row 12. The out argument must be the index of the table's last row.
#define PICK_BODY(first_text, first_fn, out)                                                       \
    R(PP first_text, first_fn, 1, N, N), R(PP "Wait for trigger from cassette", TriggerWait, 1, N, N), \
        R(PP "Check for trigger from cassette", TriggerCheck, 0, 3, out),                          \
        R(PP "Obtain control over the cassette interference zone", ZoneObtain, 1, N, N),           \
        R(PP "Verify cassette safe", MDHCTPPICKER_CassetteSafeVerify, 1, N, N),                                   \
        R(PP "Prepare for pick", PrepareForPick, 1, N, N), R(PP "Slider in", SliderIn, 3, N, N),  \
        R(PP "Verify plenum clear", PlenumClear, 1, N, N), R(PP "Picker down", PickerDownStart, 3, N, N), \
        R(PP "Grab plate", GrabPlate, 3, N, N),                                                    \
        R(PP "Check if slipsheet disposal required", DisposalRequired, 0, N, 12),                  \
        R(PP "Release control over the cassette interference zone", ZoneRelease, 1, 1, N),         \
        R(PP "Verify plate in cassette", VerifyPlateInCassette, 1, N, N)
// Rows 13 to 17 follow the body. An empty bay leaves from row 13, before a lift is tried.
const MDH_SequenceStep T_Pick[] = {
    PICK_BODY("Check for cancel", CancelCheck, 17),
    R(PP "Check for bay empty", BayEmptyCheck, 1, N, 17),
    R(PP "Lift plate", LiftPlate, 1, N, N),
    R(PP "Check for cancel", CancelCheck, 1, N, N),
    R(PP "Trigger fetcher to begin fetch", TriggerFetcher, 1, N, N),
    R(PP "Continue", nullptr, 0, N, N),
};
// Starts the next sequence in row 0 instead of checking for a cancel and has no cancel check after
// the lift, so it is one row shorter than T_Pick and its exit is row 16.
const MDH_SequenceStep T_PickNext[] = {
    PICK_BODY("Start next sequence", NextSequenceStart, 16),
    R(PP "Check for empty bay", BayEmptyCheck, 1, N, 16),
    R(PP "Lift plate", LiftPlate, 1, N, N),
    R(PP "Trigger fetcher to begin fetch", TriggerFetcher, 1, N, N),
    R(PP "Continue", nullptr, 0, N, N),
};
// The after-lift variants look at the stack again before the fetcher comes.
#define AFTER_LIFT(out)                                                                              \
    R(PP "Get slipsheet mirror sensor reading", AfterLiftReading, 3, N, N),                         \
        R(PP "Verify cassette not empty (plate or slipsheet)", VerifyNotEmpty, 1, N, N),            \
        R(PP "Check for empty bay", BayEmptyCheck, 1, N, out), R(PP "Check for cancel", CancelCheck, 1, N, out), \
        R(PP "Trigger fetcher to begin fetch", TriggerFetcher, 1, N, N), R(PP "Continue", nullptr, 0, N, N)
// Thirteen body rows, two of its own and six from AFTER_LIFT put the last row at index 20.
const MDH_SequenceStep T_PickCheck[] = {
    PICK_BODY("Check for cancel", CancelCheck, 20),
    R(PP "Check for empty bay", BayEmptyCheck, 1, N, 20),
    R(PP "Lift plate", LiftPlate, 1, N, N),
    AFTER_LIFT(20),
};
// Rows 0 to 9. Row 5 sends a plate to row 10, the first row after the body. A slipsheet goes to
// row 6: the zone is released, the cassette gets trigger 3, and after its answer row 9 starts over
// at row 1.
#define DM_BODY(first_text, first_fn, out)                                                             \
    R(PP first_text, first_fn, 1, N, N),                                                              \
        R(PP "Obtain control over the cassette interference zone", ZoneObtain, 1, N, N),              \
        R(PP "Verify cassette safe", MDHCTPPICKER_CassetteSafeVerify, 1, N, N),                                      \
        R(PP "Prepare for pick", PrepareForPick, 1, N, N),                                            \
        R(PP "Get slipsheet mirror sensor reading", BeforePickReading, 3, N, N),                      \
        R(PP "Verify plate in cassette", VerifyPlateDm, 1, 10, 6),                                    \
        R(PP "Release control over the cassette interference zone", ZoneRelease, 1, N, N),            \
        R(PP "Trigger cassette slipsheet disposal", CassetteDisposalTrigger, 1, N, N),                \
        R(PP "Wait for trigger from cassette", TriggerWait, 1, N, N),                                 \
        R(PP "Check for trigger from cassette", TriggerCheck, 0, 1, out)
#define DM_MOVES                                                                                       \
    R(PP "Slider to plate pick position", SliderPlatePick, 3, N, N), R(PP "Picker down", PickerDownStart, 3, N, N), \
        R(PP "Grab plate", GrabPlate, 3, N, N), R(PP "Lift plate", LiftPlate, 1, N, N)
const MDH_SequenceStep T_PickDm[] = {
    DM_BODY("Check for cancel", CancelCheck, 17),
    R(PP "Check for bay empty", BayEmptyCheck, 1, N, 17),
    DM_MOVES,
    R(PP "Check for cancel", CancelCheck, 1, N, N),
    R(PP "Trigger fetcher to begin fetch", TriggerFetcher, 1, N, N),
    R(PP "Continue", nullptr, 0, N, N),
};
const MDH_SequenceStep T_PickDmCheck[] = {
    DM_BODY("Check for cancel", CancelCheck, 20),
    R(PP "Check for empty bay", BayEmptyCheck, 1, N, 20),
    DM_MOVES,
    AFTER_LIFT(20),
};
const MDH_SequenceStep T_PickDmNext[] = {
    DM_BODY("Start next sequence", NextSequenceStart, 16),
    R(PP "Check for empty bay", BayEmptyCheck, 1, N, 16),
    DM_MOVES,
    R(PP "Trigger fetcher to begin fetch", TriggerFetcher, 1, N, N),
    R(PP "Continue", nullptr, 0, N, N),
};
// Row 0 repeats the booking that was refused; once it holds, the flag makes row 1 queue the
// release table.
const MDH_SequenceStep T_BayEmptyRefused[] = {
    R(PP "Mark the bay empty", BayEmpty, 1, N, N),
    R(PP "Check for bay empty", BayEmptyCheck, 1, N, N),
    R(PP "Continue", nullptr, 0, N, N),
};
const MDH_SequenceStep* BayEmptyRefusedTable() { return T_BayEmptyRefused; }
// Jump targets are plain row numbers, so an added or removed row shifts them without any other
// sign. These checks stop the build until the targets and the count are brought into line.
static_assert(sizeof(T_PickCheck) / sizeof(T_PickCheck[0]) == 21, "Pick (check) has 21 rows");
static_assert(sizeof(T_PickDm) / sizeof(T_PickDm[0]) == 18, "DM Pick has 18 rows");
static_assert(sizeof(T_PickDmCheck) / sizeof(T_PickDmCheck[0]) == 21, "DM Pick (check) has 21 rows");
static_assert(sizeof(T_PickDmNext) / sizeof(T_PickDmNext[0]) == 17, "DM Pick (next) has 17 rows");
// Row 0, the empty-bay row and the cancel row leave to the End row, 8.
const MDH_SequenceStep T_RegrabDm[] = {
    R("Picker Pick (Re-Grab): Check if required", RegrabRequired, 0, N, 8),
    R("Picker Pick (Re-Grab): Picker down", PickerDownStart, 3, N, N),
    R("Picker Pick (Re-Grab): Grab plate", GrabPlate, 3, N, N),
    R("Picker Pick (Re-Grab): Lift plate", LiftPlate, 1, N, N),
    R("Picker Pick (Re-Grab): Get slipsheet mirror sensor reading", AfterLiftReading, 3, N, N),
    R("Picker Pick (Re-Grab): Verify cassette not empty (plate or slipsheet)", VerifyNotEmpty, 1, N, N),
    R("Picker Pick (Re-Grab): Check for empty bay", BayEmptyCheck, 1, N, 8),
    R("Picker Pick (Re-Grab): Check for cancel", CancelCheck, 1, N, 8),
    R("Picker Pick (Re-Grab): End", nullptr, 0, N, N),
};
#define SD "Picker SS Disposal: "
// A missing trigger goes to row 26, and a plate found instead of a slipsheet to row 25, where the
// zone is still released. At the bin the SSR roller is open and the roller down before the vacuum
// lets go, and the roller is up again before the slider starts home, as SliderMove requires.
const MDH_SequenceStep T_SSDisposal[] = {
    R(SD "Check for cancel", CancelCheck, 1, N, N),
    R(SD "Wait for trigger from cassette", TriggerWait, 1, N, N),
    R(SD "Check for trigger from cassette", TriggerCheck, 0, N, 26),
    R(SD "Obtain control over the cassette interference zone", ZoneObtain, 1, N, N),
    R(SD "Verify cassette safe", MDHCTPPICKER_CassetteSafeVerify, 1, N, N),
    R(SD "Prepare for ss disposal", PrepareForSSDisposal, 1, N, N),
    R(SD "Get slipsheet mirror sensor reading", BeforePickReading, 3, N, N),
    R(SD "Check for slipsheet in cassette", SlipsheetTest, 0, N, 25),
    R(SD "Check for bay empty", BayEmptyCheck, 1, N, 26),
    R(SD "Slider to ss pick position", SliderSSPick, 1, N, N),
    R(SD "SS grab", SSGrab, 2, N, N),
    R(SD "Wait plenum float delay", FloatDelay, 1, N, N),
    R(SD "Slider to ss bin position", SliderBin, 1, N, N),
    R(SD "Re-verify roller vac on", RollerVacOnStep, 1, N, N),
    R(SD "SSR roller open", SSRRollerOpen, 1, N, N),
    R(SD "Roller down to bin position", RollerDownBin, 1, N, N),
    R(SD "Roller vac off", RollerVacOff, 1, N, N),
    R(SD "SSR roller close", SSRRollerClose, 1, N, N),
    R(SD "Roller up", RollerUpFast, 1, N, N),
    R(SD "SSR roller on", SSRRollersOn, 1, N, N),
    R(SD "Start slider to home position", SliderHomeNoWaitStep, 1, N, N),
    R(SD "SSR roller off", RemoverRollersOffDm, 1, N, N),
    R(SD "Verfiy slider to home position", SliderHome, 1, N, N),
    R(SD "Plenum float off", PlenumFloatOff, 1, N, N),
    R(SD "Plenum float motor off", PlenumFloatMotorOff, 1, N, N),
    R(SD "Release control over the cassette interference zone", ZoneRelease, 1, N, N),
    R(SD "End", nullptr, 0, N, N),
};
static_assert(sizeof(T_SSDisposal) / sizeof(T_SSDisposal[0]) == 27, "SS Disposal has 27 rows");
const MDH_SequenceStep T_Regrab[] = {
    R("Picker Pick (Re-Grab): Check if required", RegrabRequired, 0, N, 4),
    R("Picker Pick (Re-Grab): Picker down", PickerDownStart, 3, N, N),
    R("Picker Pick (Re-Grab): Grab plate", GrabPlate, 3, N, N),
    R("Picker Pick (Re-Grab): Lift plate", LiftPlate, 1, N, N),
    R("Picker Pick (Re-Grab): End", nullptr, 0, N, N),
};
// The table ends without confirming that the slider is out, so whoever needs that has to check it,
// as MDHCTPPICKER_SliderOutEnsure does.
const MDH_SequenceStep T_CupsOff[] = {
    R(PP "PCups off", PCupsOff, 3, N, N),
    R(PP "Slider off", SliderOutNoWait, 1, N, N),
    R(PP "End", nullptr, 0, N, N),
};
const MDH_SequenceStep T_SliderHome[] = {
    R(PP "Slider to home position", SliderHome, 1, N, N),
    R(PP "End", nullptr, 0, N, N),
};
// Separator, float motor and cups go off before the arm rises and the slider withdraws. The zone
// comes last, when the picker has left the cassette.
const MDH_SequenceStep T_Release[] = {
    R("Picker Release: Plenum separator off", SeparatorOff, 3, N, N),
    R("Picker Release: Plenum float motor off", PlenumFloatMotorOff, 3, N, N),
    R("Picker Release: PCups off", PCupsOff, 3, N, N),
    R("Picker Release: Picker up", PickerUp, 3, N, N),
    R("Picker Release: Slider off", SliderOut, 3, N, N),
    R("Picker Release: Release control over the cassette interference zone (if it had it)", ZoneRelease, 1, N, N),
    R("Picker Release: End", nullptr, 0, N, N),
};
// The roller goes up before the slider homes, as in the init table. The slipsheet rollers then run
// for a fixed time with the compactor off, and the zone is still the last thing given back.
const MDH_SequenceStep T_ReleaseDm[] = {
    R("Picker Release: Plenum separator off", SeparatorOff, 3, N, N),
    R("Picker Release: Plenum float motor off", PlenumFloatMotorOff, 3, N, N),
    R("Picker Release: PCups off", PCupsOff, 3, N, N),
    R("Picker Release: Picker up", PickerUp, 3, N, N),
    R("Picker Release: Roller vac off", RollerVacOff, 3, N, N),
    R("Picker Release: Roller up", RollerUp, 3, N, N),
    R("Picker Release: Slider to home position", SliderHome, 3, N, N),
    R("Picker Release: SSR compactor off", CompactorOff, 3, N, N),
    R("Picker Release: SSR roller on", SSRRollersOn, 1, N, N),
    R("Picker Release: SSR roller off", RemoverRollersOffRelease, 1, N, N),
    R("Picker Release: SSR compactor on", CompactorOn, 3, N, N),
    R("Picker Release: SSR compactor off", CompactorOff, 3, N, N),
    R("Picker Release: Release control over the cassette interference zone (if it had it)", ZoneRelease, 1, N, N),
    R("Picker Release: End", nullptr, 0, N, N),
};
static_assert(sizeof(T_Pick) / sizeof(T_Pick[0]) == 18, "Pick has 18 rows");
static_assert(sizeof(T_PickNext) / sizeof(T_PickNext[0]) == 17, "Pick (next) has 17 rows");

// Looked up again for each release command, cancel or empty bay; the recovery tables are chosen
// once, when the task starts.
const MDH_SequenceStep* ReleaseTable() { return Dm() ? T_ReleaseDm : T_Release; }

u8 InitGate() {
    // The flag holds the result of command 7402 or 7434, so an initialization that fails after an
    // earlier good one closes the gate again.
    if (MDHCORE_FlagCheck(P1, MDHFRDEF_TASK_INITIALIZED)) return 1;
    return Fault(P1, 40405, 15);
}
u8 Seq(const MDH_SequenceStep* t) { return MDHCORE_CommandSequence(P1, t); }
u8 Gated(const MDH_SequenceStep* t) { return InitGate() && Seq(t) ? 1 : 0; }

}  // namespace

u16 MDHCTPPICKER_PickerTriggerSet(u32 value) {
    MDHCTPPICKER_Trigger = value;
    return 0;
}

u8 MDHCTPPICKER_SliderOutEnsure(u16 p) {
    bool done = false;
    const bool ok = CheckLine(p, "Ensure Slider out", "Slider out ( simulation )\n", &done);
    if (done) return ok ? 1 : 0;
    if (Dm()) {
        bool in_place = InPlace("DPK_SensorSliderHome", true) && InPlace("DPK_SensorSliderPlatePick", false) &&
                        InPlace("DPK_SensorSliderSSPick", false) && InPlace("DPK_SensorSliderBin", false);
        // The sensors show where the slider is, the valves where it has been told to go, and both
        // must say home: the three on valves off and the three off valves on.
        for (const char* v : {"PK_SliderExtendPlatePickOnDrive", "DPK_SliderSSPickOnDrive", "DPK_SliderBinOnDrive"})
            in_place = in_place && !On(v);
        for (const char* v : {"PK_SliderPlatePickOffDrive", "DPK_SliderSSPickOffDrive", "DPK_SliderBinOffDrive"})
            in_place = in_place && On(v);
        return in_place ? 1 : Fault(p, 40452, 15);
    }
    return InPlace("PK_SensorSliderRetracted", true) && !On("PK_SliderExtendPlatePickOnDrive") ? 1 : Fault(p, 40452, 15);
}

u8 MDHCTPPICKER_PickerUpEnsure(u16 p) {
    bool done = false;
    const bool ok = CheckLine(p, "Ensure Picker up", "Picker up ( simulation )\n", &done);
    if (done) return ok ? 1 : 0;
    // A down drive that is on fails the check even while the up sensor still reads up, because the
    // arm is then about to leave.
    return InPlace(UpSensor(), true) && !On("PK_DownDrive") ? 1 : Fault(p, 40454, 15);
}

u8 MDHCTPPICKER_RollerUpEnsure(u16 p) { return RollerUpEnsureFor(p); }

u8 MDHCTPPICKER_SafeForCassette(u16 p) {
    if (!MDHCTPPICKER_SliderOutEnsure(p)) return 0;
    // With the option a slider at home is enough for the cassette; without it the arm has to be up
    // as well.
    return Dm() ? 1 : MDHCTPPICKER_PickerUpEnsure(p);
}

u8 MDHCTPPICKER_SafeForFetcher(u16 p) {
    if (!MDHCTPPICKER_PickerUpEnsure(p)) return 0;
    return Dm() ? MDHCTPPICKER_RollerUpEnsure(p) : 1;
}

u8 MDHCTPPICKER_SliderMatrix(u16 position, u8* on_valves, u8* off_valves) {
    // Both outputs are left untouched for a position above 3.
    if (position > 3) return 0;
    const Act a = SliderAct(F_Slider[position], false);
    static const char* const on_names[3] = {"PK_SliderExtendPlatePickOnDrive", "DPK_SliderSSPickOnDrive", "DPK_SliderBinOnDrive"};
    *on_valves = *off_valves = 0;
    // Bit 0 is the plate stage, bit 1 the ss stage and bit 2 the bin stage. Both results report
    // the stages' on valves, once as switched on and once as switched off.
    for (u16 i = 0; i < 3; ++i)
        for (const char* n : a.on)
            if (n == on_names[i]) *on_valves |= (u8)(1u << i);
    for (u16 i = 0; i < 3; ++i)
        for (const char* n : a.off)
            if (n == on_names[i]) *off_valves |= (u8)(1u << i);
    return 1;
}

const MDH_SequenceStep* MDHCTPPICKER_TableGet(u16 which) {
    // The place in this list is the number callers pass, so a new table belongs at the end. An
    // index past it gives null.
    static const MDH_SequenceStep* const tables[] = {T_Init, T_Pick, T_PickNext, T_Regrab, T_CupsOff, T_SliderHome,
                                                     T_Release, T_ReleaseDm, T_InitDm1, T_InitDm2, T_InitDm3, T_Dummy,
                                                     T_PickCheck, T_PickDm, T_PickDmCheck, T_PickDmNext, T_RegrabDm,
                                                     T_SSDisposal};
    return which < sizeof(tables) / sizeof(tables[0]) ? tables[which] : nullptr;
}

void MDHCTPPICKER_TaskEntry(UNSIGNED, VOID*) {
    const MDH_SequenceStep* r = ReleaseTable();
    // Registered before the processor task is entered, so the recovery tables are in place for the
    // first command.
    MDHCORE_RecoverySet(P1, nullptr, r, r, r);
    MDHCORE_ProcessorTask(P1, nullptr);
}

u8 MDHCTPPICKER_SuspendCheck(void) { return MDHCTP_SuspendButtonsTrim(P1, MDH_VBS_CUSTOMER); }

u8 MDHCTPPICKER_CommandHandler(MSG_Message* message) {
    MSG_CmdCode code = 0;
    MSG_CmdCodeGet(message, &code);
    VBS_Printf(MDH_VBS_DEBUG, "Picker command received %d\n", (int)code);
    u8 ok = 0;
    switch (code) {
        // Release is not gated: it has to work when the initialization has failed or has not been
        // run.
        case MDHFRDEF_MSG_MEDIA_RELEASE:
        case MDH_CMD_RELEASE: return Seq(ReleaseTable());
        case 7401: return Gated(T_Dummy);
        case 7402:
            ok = Seq(T_Init);
            MDHCORE_FlagSet(P1, MDHFRDEF_TASK_INITIALIZED, ok);
            return ok;
        // The first two delicate-media parts leave the initialized flag as it was; the third,
        // 7434, stores its result there.
        case 7432: return Seq(T_InitDm1);
        case 7433: return Seq(T_InitDm2);
        case 7434:
            ok = Seq(T_InitDm3);
            MDHCORE_FlagSet(P1, MDHFRDEF_TASK_INITIALIZED, ok);
            return ok;
        case 7403: return Gated(T_Pick);
        case 7404: return Gated(T_PickCheck);
        case 7436: return Gated(T_PickDm);
        case 7437: return Gated(T_PickDmCheck);
        case 7405: return Gated(T_PickNext);
        case 7438: return Gated(T_PickDmNext);
        case 7406: return Gated(T_Regrab);
        case 7407: return Gated(T_RegrabDm);
        case 7408: return Gated(T_CupsOff);
        case 7439: return Gated(T_SliderHome);
        case 7435: return Gated(T_SSDisposal);
        // The single moves from here on skip the gate, so they also work before an initialization.
        // The checks inside the moves still apply.
        case 7409: return PickerUp();
        case 7410: return PickerDown();
        case 7411: return PCupsOn();
        case 7412: return PCupsOff();
        case 7415:
            // The zone is obtained before the slider enters. After a failure it is given back only
            // if the slider is known to be out, so nobody else gets the zone while the slider may
            // be in the cassette.
            if (ZoneObtain() && SliderIn()) return 1;
            if (SliderOut()) ZoneRelease();
            return 0;
        // Move first, release second: if the slider does not get out, the zone stays held.
        case 7416: return SliderOut() && ZoneRelease();
        case 7417: return SliderHome() && ZoneRelease();
        case 7418: return ZoneObtain() && SliderPlatePick();
        case 7419: return ZoneObtain() && SliderSSPick();
        // The bin is not one of the positions inside the cassette, so the zone can go once the
        // slider is there.
        case 7420: return SliderBin() && ZoneRelease();
        case 7421: return RollerHome();
        case 7422: return RollerAway();
        case 7423: return RollerUp();
        case 7424: return RollerUpFast();
        case 7425: return RollerDownBin();
        case 7426: return RollerDownPick();
        case 7427: return RollerVac(true, true);
        case 7428: return RollerVacOff();
        case 7429: return SSAirjetOn();
        case 7430: return SSAirjetOff();
        default: break;
    }
    // An unknown code ends as a fault, not just as a 0 without a reason.
    MDHCORE_FaultSet(P1, MDH_ERR_UNKNOWN_COMMAND, 0);
    VBS_Printf(MDH_VBS_CUSTOMER, "%s: unrecognized picker command!\n", "Error");
    return 0;
}

// ---- Media-scheduler action routines ----------------------------------------------------------------
MDHCTP_SEND_ROUTINE(MDHCTPPICKER_DummySend, MDH_PICKER, 7401)
MDHCTP_SEND_ROUTINE(MDHCTPPICKER_InitSend, MDH_PICKER, 7402)
MDHCTP_SEND_ROUTINE(MDHCTPPICKER_InitDMSend, MDH_PICKER, 7432)
MDHCTP_SEND_ROUTINE(MDHCTPPICKER_InitDMSliderPickSend, MDH_PICKER, 7433)
MDHCTP_SEND_ROUTINE(MDHCTPPICKER_InitDMSliderHomeSend, MDH_PICKER, 7434)
MDHCTP_SEND_ROUTINE(MDHCTPPICKER_SSDisposalSend, MDH_PICKER, 7435)
MDHCTP_SEND_ROUTINE(MDHCTPPICKER_PickSend, MDH_PICKER, 7403)
MDHCTP_SEND_ROUTINE(MDHCTPPICKER_PickDMSend, MDH_PICKER, 7436)
MDHCTP_SEND_ROUTINE(MDHCTPPICKER_PickCheckSend, MDH_PICKER, 7404)
MDHCTP_SEND_ROUTINE(MDHCTPPICKER_PickDMCheckSend, MDH_PICKER, 7437)
MDHCTP_SEND_ROUTINE(MDHCTPPICKER_PickNextSend, MDH_PICKER, 7405)
MDHCTP_SEND_ROUTINE(MDHCTPPICKER_PickDMNextSend, MDH_PICKER, 7438)
MDHCTP_SEND_ROUTINE(MDHCTPPICKER_RegrabSend, MDH_PICKER, 7406)
MDHCTP_SEND_ROUTINE(MDHCTPPICKER_RegrabDMSend, MDH_PICKER, 7407)
MDHCTP_SEND_ROUTINE(MDHCTPPICKER_PCupsOffSend, MDH_PICKER, 7408)
MDHCTP_SEND_ROUTINE(MDHCTPPICKER_SliderHomeSend, MDH_PICKER, 7439)
