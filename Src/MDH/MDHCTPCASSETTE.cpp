// The cassette device (processor 0): the multi-cassette unit's elevator,
// cart, door and lock mechanisms, its step routines and the Init, Position
// and Release sequences that string them together.
#include <cstring>
#include <initializer_list>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/PRM/PRM.h"
#include "Core/VBS/VBS.h"
#include "Job/WMD/WMD.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

namespace {

// Drives the cassette elevator, door, lock and cart through single step functions and strings them
// into table-driven sequences. The command handler receives a code and either hands a table to
// MDHCORE_CommandSequence or runs one motion directly. A typical step announces itself, answers
// early in simulation, then fills an actuation record and waits on its sensors, returning 1, or 0
// with a fault left behind. Elevator moves need the interference zone, which the tables obtain and
// release as rows and the direct moves through Controlled. Steps share the slipsheet verdict, the
// operator prompt slot and the pick-position flag.
constexpr u16 P0 = MDH_CASSETTE;
u8 F_Validated = 0;
// Written by SlipsheetCheck and read by the decision row after it, so a table must run the two in
// that order.
u8 F_SSDisposalRequired = 0;
// 255 means no prompt is up. One slot is enough, because PromptPost removes the old prompt before
// it creates another.
u8 F_PromptSlot = 255;

IOS_PointHandle* Pt(const char* name) { return MDHCTP_Point(name); }
bool On(const char* name) { return IOS_PointRead(Pt(name)) != 0; }
// A bypassed sensor counts as in the wanted state.
bool InPlace(const char* name, bool want) {
    IOS_PointHandle* h = Pt(name);
    return IOS_PointBypassGet(h) != 0 || (IOS_PointRead(h) != 0) == want;
}
// Bit 0x40 picks the MCU variant. Door steps made for the other variant return 1 without moving
// anything, so one table can carry rows for both; the cart-pin steps choose inside.
bool NewMcu() { return (MDHCTP_Mh.hardware_config & 0x40u) != 0; }
u8 Sim() { return MDHCORE_SimulatedCheck(P0); }
// Answers 0 when the processor has no media arguments. Callers that index a bay array must first
// refuse 0 and anything above 4, as b - 1 would run outside the array.
u16 Bay() {
    const MDS_MediaArguments* a = MDH_Processors[P0].media_arguments;
    return a != nullptr ? a->Bay : 0;
}
u8 Fault(u16 code, u32 buttons) {
    MDHCORE_FaultSet(P0, code, buttons);
    return 0;
}
// The step line and the abort check every step starts with.
bool Announce(const char* text) { return MDHCTP_CommandAnnounce(P0, MDHCTP_CASSETTE_ABORT, text); }
bool SimText(const char* text) {
    if (!Sim()) return false;
    VBS_Printf(MDH_VBS_DEBUG, "%s", text);
    return true;
}

// The plenum belongs to the fetcher: its steps print their bare label and
// stop for the fetcher's abort as well as the cassette's.
u8 PlenumStep(const char* label, const char* sim, u8 (*primitive)(u16)) {
    VBS_Printf(MDH_VBS_SERVICE, "%s\n", label);
    if (MDHCORE_AbortCheck(P0)) {
        VBS_Printf(MDH_VBS_SERVICE, MDHCTP_CASSETTE_ABORT, label);
        return 0;
    }
    // The fetcher can be aborting while the cassette is not; its plenum must then be left alone.
    // Simulation is tested afterwards, so a simulated step stops for an abort too.
    if (MDHCORE_AbortCheckFor(MDH_FETCHER, P0)) {
        VBS_Printf(MDH_VBS_SERVICE, MDHCTP_FETCHER_ABORT, label);
        return 0;
    }
    if (SimText(sim)) return 1;
    return primitive(P0);
}
u8 PlenumSeparatorOn() { return PlenumStep("Plenum separator on", "Plenum separator on ( simulation )\n", MDHCTPFETCHER_PlenumSeparatorOn); }
u8 PlenumSeparatorOff() { return PlenumStep("Plenum separator off", "Plenum separator off ( simulation )\n", MDHCTPFETCHER_PlenumSeparatorOff); }
u8 MirrorExtend() {
    if (PlenumStep("Plenum ss mirror extend", "Plenum ss mirror extended ( simulation )\n", MDHCTPFETCHER_SSMirrorExtend)) return 1;
    // Not at the pick position: the operator can only release.
    const u16 fault = MDH_Processors[P0].fault;
    if (ERR_ParamErrorCodeGet(fault) == 40306) MDHCORE_FaultSet(P0, fault, 8);
    return 0;
}
u8 MirrorRetract() { return PlenumStep("Plenum ss mirror retract", "Plenum ss mirror retracted ( simulation )\n", MDHCTPFETCHER_SSMirrorRetract); }

// One actuation of the cassette's record: up to four points per list.
struct Act {
    // Outputs to switch on and off, then sensors that must come on (arrive) and go off (leave).
    // Unused entries are null and skipped, and the names are looked up in Actuate.
    const char* on[4];
    const char* off[4];
    const char* arrive[4];
    const char* leave[4];
    u16 fault;
    u32 timeout, post;
};
// Already in the commanded state (a bypassed sensor counts as in place):
// nothing to switch and nothing to wait for.
bool AlreadyThere(const Act& a) {
    // Stays false when no sensor is named, so an actuation without feedback is carried out every
    // time: jogs and the new MCU's cart pin rely on it. Otherwise outputs and sensors must all
    // match; a sensor in place with its drive still in the wrong state leads to a full actuation.
    bool any = false;
    for (u16 i = 0; i < 4; ++i) {
        if (a.on[i] != nullptr && !On(a.on[i])) return false;
        if (a.off[i] != nullptr && On(a.off[i])) return false;
        if (a.arrive[i] != nullptr && !InPlace(a.arrive[i], true)) return false;
        if (a.leave[i] != nullptr && !InPlace(a.leave[i], false)) return false;
        any = any || a.arrive[i] != nullptr || a.leave[i] != nullptr;
    }
    return any;
}
u8 Actuate(const Act& a) {
    if (AlreadyThere(a)) {
        VBS_Printf(MDH_VBS_DEBUG, "Already there\n");
        return 1;
    }
    // The record is shared by the cassette's moves, and MoveToPick also fills it by hand with an
    // analog wait. Clearing it first keeps such leftovers out of this move.
    MDH_Actuation& r = MDHCTP_Actuations[0];
    MDHCORE_ActuationClear(&r);
    for (u16 i = 0; i < 4; ++i) {
        r.on[i] = a.on[i] ? Pt(a.on[i]) : nullptr;
        r.off[i] = a.off[i] ? Pt(a.off[i]) : nullptr;
        r.arrive[i] = a.arrive[i] ? Pt(a.arrive[i]) : nullptr;
        r.leave[i] = a.leave[i] ? Pt(a.leave[i]) : nullptr;
        r.faults[i].arrive = a.arrive[i] ? a.fault : MDH_ERR_NO_CODE;
        r.faults[i].leave = a.leave[i] ? a.fault : MDH_ERR_NO_CODE;
    }
    r.timeout = a.timeout;
    r.post_delay = a.post;
    return MDHCORE_ActuateAndWait(&r, P0, 4);
}
// The usual frame of a mechanism step: announce and test for abort, answer in simulation, then
// actuate. An empty list in the braces at the call stands for no point of that kind.
u8 Actuator(const char* text, const char* sim, const Act& a) {
    if (!Announce(text)) return 0;
    if (SimText(sim)) return 1;
    return Actuate(a);
}

// ---- Door, lock, eject, cart pin --------------------------------------------------------------
u8 DoorOpenOld() {
    if (NewMcu()) return 1;
    return Actuator("Cassette door open", "Cassette door open ( simulation )\n",
                    {{"MCU_CassetteDoorOpenDrive"}, {}, {"MCU_SensorCassetteDoorOpen"}, {"MCU_SensorCassetteDoorClosed"}, 40309, 100, 10});
}
u8 DoorOpenNew() {
    if (!NewMcu()) return 1;
    // The new door has a further partly-closed sensor, which must go off as well before the door
    // counts as open.
    return Actuator("Cassette door open", "Cassette door open ( simulation )\n",
                    {{"MCU_CassetteDoorOpenDrive"}, {}, {"MCU_SensorCassetteDoorOpen"},
                     {"MCU_SensorCassetteDoorClosed", "MCU_SensorCassetteDoorClosedPartial"}, 40309, 100, 10});
}
u8 DoorOpen() { return NewMcu() ? DoorOpenNew() : DoorOpenOld(); }
u8 DoorCloseOld() {
    if (NewMcu()) return 1;
    // There is no closing output: the door closes when the opening drive is switched off, and the
    // sensors tell when it is done.
    return Actuator("Cassette door close", "Cassette door closed ( simulation )\n",
                    {{}, {"MCU_CassetteDoorOpenDrive"}, {"MCU_SensorCassetteDoorClosed"}, {"MCU_SensorCassetteDoorOpen"}, 40309, 100, 30});
}
u8 DoorClosePartial() {
    if (!NewMcu()) return 1;
    return Actuator("Cassette door close partial", "Cassette door closed partial ( simulation )\n",
                    {{}, {"MCU_CassetteDoorOpenDrive"}, {"MCU_SensorCassetteDoorClosedPartial"},
                     {"MCU_SensorCassetteDoorOpen", "MCU_SensorCassetteDoorClosed"}, 40309, 100, 30});
}
u8 DoorCloseFull() {
    if (!NewMcu()) return 1;
    // Fully closed needs both sensors on: the partial one is expected to stay on when the door has
    // gone all the way.
    return Actuator("Cassette door close full", "Cassette door closed full ( simulation )\n",
                    {{}, {"MCU_CassetteDoorOpenDrive"}, {"MCU_SensorCassetteDoorClosed", "MCU_SensorCassetteDoorClosedPartial"},
                     {"MCU_SensorCassetteDoorOpen"}, 40309, 100, 30});
}
u8 CartIn();
u8 DoorClose() {
    if (!NewMcu()) return DoorCloseOld();
    // With the cart home the new door closes part way, otherwise fully. Simulation takes the
    // partial branch. If both cart sensors read on, home is not believed and the door closes
    // fully.
    return Sim() || (On("MCU_SensorCartHome") && !On("MCU_SensorCartPark")) ? DoorClosePartial() : DoorCloseFull();
}
u8 EjectEngaged() {
    // No sensor shows the eject position itself; the step waits for the lock sensor to go off and
    // then allows a longer delay than LockEngage, 50 against 10.
    return Actuator("Cassette eject engaged", "Cassette ejected ( simulation )\n",
                    {{"MCU_CassetteEjectDrive"}, {"MCU_CassetteLockDrive"}, {}, {"MCU_SensorLockCylinder1"}, 40310, 100, 50});
}
u8 LockEngage() {
    return Actuator("Cassette lock", "Cassette lock engaged ( simulation )\n",
                    {{"MCU_CassetteLockDrive"}, {"MCU_CassetteEjectDrive"}, {"MCU_SensorLockCylinder1"}, {}, 40310, 100, 10});
}
u8 CartUnlock() {
    // The new MCU waits for no pin sensor: the output is switched every time and the fixed delay
    // of 40 gives the pin time to travel. The old one waits until one pin sensor is on and the
    // other off.
    if (NewMcu())
        return Actuator("Cassette cart unlock (pin up)", "Cassette cart unlocked ( simulation )\n", {{"MCU_CartPinUpDrive"}, {}, {}, {}, 0, 0, 40});
    return Actuator("Cassette cart unlock (pin up)", "Cassette cart unlocked ( simulation )\n",
                    {{"MCU_CartPinUpDrive"}, {}, {"MCU_SensorCartLockingPinUp"}, {"MCU_SensorCartLockingPinDown"}, 40311, 100, 10});
}
u8 CartLock() {
    if (NewMcu())
        return Actuator("Cassette cart lock (pin down)", "Cassette cart locked ( simulation )\n", {{}, {"MCU_CartPinUpDrive"}, {}, {}, 0, 0, 40});
    return Actuator("Cassette cart lock (pin down)", "Cassette cart locked ( simulation )\n",
                    {{}, {"MCU_CartPinUpDrive"}, {"MCU_SensorCartLockingPinDown"}, {"MCU_SensorCartLockingPinUp"}, 40311, 100, 10});
}

// ---- Position -------------------------------------------------------------------------------------
u16 PositionGet(u16* level, u8* bits) {
    // Simulation reports cassette 1 at the pick position whatever bay is asked for, so a step that
    // compares the level with its bay must answer in simulation before it reads the position.
    if (Sim()) {
        VBS_Printf(MDH_VBS_DEBUG, "Cassette 1 is in the pick position ( simulation )\n");
        *level = 1;
        *bits = 1;
        return 0;
    }
    // The ladder sensors come on one after another from the bottom: level n has sensors 1 to n on.
    // Sensors 1, 2 and 3 give 1 + 2 + 4 = 7, hence level 3; 1 and 3 without 2 give 5, which fits
    // no level, and the read fails with 40330.
    const u32 ladder = (On("MCU_SensorCassettePos1") ? 1u : 0u) | (On("MCU_SensorCassettePos2") ? 2u : 0u) |
                       (On("MCU_SensorCassettePos3") ? 4u : 0u) | (On("MCU_SensorCassettePos4") ? 8u : 0u);
    *level = 0;
    *bits = 0;
    switch (ladder) {
        case 0: VBS_Printf(MDH_VBS_DEBUG, "MCU below cassette 1\n"); break;
        case 1: *level = 1; break;
        case 3: *level = 2; break;
        case 7: *level = 3; break;
        case 15: *level = 4; break;
        default:
            VBS_Printf(MDH_VBS_CUSTOMER, "MCU in undefined position (invalid ladder sensor reading)\n");
            return 40330;
    }
    const u32 pos = (On("MCU_SensorCassettePickPos") ? 1u : 0u) | (On("MCU_SensorLoadUnloadPos") ? 2u : 0u) |
                    (On("MCU_SensorLockEjectPos") ? 4u : 0u);
    // Reorders the sensor code into the bits of Height: pick 1, lock 2, load 4. Load and pick
    // together read as 2 + 1 = 3 and become 5; lock and pick read as 5 and become 3.
    static const u8 bits_of[6] = {0, 1, 4, 5, 2, 3};
    static const char* const texts[6] = {"Cassette %u is in an unknown position\n",
                                         "Cassette %u is in the pick position\n",
                                         "Cassette %u is in the load/unload position\n",
                                         "Cassette %u is in the load/unload and pick position\n",
                                         "Cassette %u is in the lock/eject position\n",
                                         "Cassette %u is in the lock/eject and pick position\n"};
    // 6 and 7 would mean load/unload and lock/eject at once. The level is already set then, but
    // bits stays 0, so callers must test the status first.
    if (pos >= 6) {
        VBS_Printf(MDH_VBS_CUSTOMER, "Cassette is in an invalid position, check sensors\n");
        return 40340;
    }
    *bits = bits_of[pos];
    VBS_Printf(MDH_VBS_EXPERT, texts[pos], (unsigned)*level);
    return 0;
}

// ---- Pre-move checks, jogs and stop -----------------------------------------------------------------
u8 NotLockedToCart() {
    if (!Announce("Cassette NOT locked to cart check")) return 0;
    if (SimText("Cassette never locked during simulation ( simulation )\n")) return 1;
    for (const char* s : {"MCU_SensorCassetteLockedCart1", "MCU_SensorCassetteLockedCart2"})
        if (On(s) && IOS_PointBypassGet(Pt(s)) == 0) return Fault(40320, 13);
    return 1;
}
u8 LockCylinderCheck() {
    if (SimText("Lock cylinder in lock position ( simulation )\n")) return 1;
    // A bypass excuses the sensor but not the outputs: the lock drive must be on and the eject
    // drive off in any case.
    if (InPlace("MCU_SensorLockCylinder1", true) && !On("MCU_CassetteEjectDrive") && On("MCU_CassetteLockDrive")) return 1;
    return Fault(40321, 13);
}
u8 FetcherPickerSafe() {
    u8 ok = 0;
    // Up to three tries with 50 ticks between them, which gives a picker on its way the time to
    // reach safety. The mirror is looked at only after the picker is safe; either failing gives 0.
    for (u16 i = 0; i < 3 && !ok; ++i) {
        if (i != 0) NU_Sleep(50);
        ok = MDHCTPPICKER_SafeForCassette(P0);
    }
    return ok && MDHCTPFETCHER_MirrorRetractedEnsure(P0) ? 1 : 0;
}
// Evaluation stops at the first failing check, so the fault left behind is that check's own and is
// not overwritten by a later one.
u8 PreMove() { return NotLockedToCart() && LockCylinderCheck() && FetcherPickerSafe() ? 1 : 0; }

u8 McuStop() {
    // Even when the step is refused by an abort, the motor output is switched off before 0 is
    // returned; a stop must not depend on the abort state.
    if (!Announce("MCU stop")) {
        IOS_PointWrite(Pt("MCU_MotorRunDrive"), 0);
        return 0;
    }
    if (!On("MCU_MotorRunDrive")) {
        (void)SimText("MCU stop ( simulation )\n");
        return 1;
    }
    IOS_PointWrite(Pt("MCU_MotorRunDrive"), 0);
    (void)SimText("MCU stop ( simulation )\n");
    return 1;
}
// Names no sensor and no time-out, so it returns with the motor running; whoever starts a jog must
// end it with McuStop. Fast down switches run and down on and slow off; slow up switches run and
// slow on and down off.
u8 Jog(const char* text, bool down, bool slow) {
    if (!Announce(text)) return 0;
    if (SimText(down ? "MCU moving down ( simulation )\n" : "MCU moving up ( simulation )\n")) return 1;
    if (!PreMove()) return 0;
    Act a{};
    u16 on = 0, off = 0;
    a.on[on++] = "MCU_MotorRunDrive";
    (down ? a.on[on++] : a.off[off++]) = "MCU_MotorDownDrive";
    (slow ? a.on[on++] : a.off[off++]) = "MCU_MotorSlowDrive";
    return Actuate(a);
}

// ---- Level and working-height moves -----------------------------------------------------------------
const char* const F_Ladder[4] = {"MCU_SensorCassettePos1", "MCU_SensorCassettePos2", "MCU_SensorCassettePos3",
                                 "MCU_SensorCassettePos4"};
u8 MoveToLevel(u16 n) {
    static const char* const texts[5] = {"MCU move to cassette 0 (fast)", "MCU move to cassette 1 (fast)",
                                         "MCU move to cassette 2 (fast)", "MCU move to cassette 3 (fast)",
                                         "MCU move to cassette 4 (fast)"};
    static const char* const sims[5] = {"MCU at cassette 0 ( simulation )\n", "MCU at cassette 1 ( simulation )\n",
                                        "MCU at cassette 2 ( simulation )\n", "MCU at cassette 3 ( simulation )\n",
                                        "MCU at cassette 4 ( simulation )\n"};
    if (n > 4) return Fault(40318, 15);
    if (!Announce(texts[n])) return 0;
    if (SimText(sims[n])) return 1;
    u16 level = 0;
    u8 bits = 0;
    const u16 status = PositionGet(&level, &bits);
    if (status != 0) return Fault(status, 15);
    if (!PreMove()) return 0;
    // Already there, yet the checks above have run: a caller gets success only with picker, mirror
    // and lock in a state that allows moving.
    if (level == n) return 1;
    Act a{};
    a.on[0] = "MCU_MotorRunDrive";
    (level > n ? a.on[1] : a.off[1]) = "MCU_MotorDownDrive";
    a.off[0] = "MCU_MotorSlowDrive";
    // Wanted are sensors 1 to n on and the rest off, the pattern PositionGet reads as level n. For
    // n = 2 that is arrive Pos1, Pos2 and leave Pos4, Pos3.
    for (u16 i = 0; i < n; ++i) a.arrive[i] = F_Ladder[i];
    // The sensor nearest the current level first.
    u16 k = 0;
    // i is signed because for n = 0 it has to reach -1 to end the loop.
    for (s16 i = 3; i >= (s16)n; --i) a.leave[k++] = F_Ladder[i];
    a.fault = 40312;
    a.timeout = 2400;
    // A move that failed or ran out of time must not leave the motor on. The output is written
    // directly, since McuStop would announce a step of its own.
    if (!Actuate(a)) {
        IOS_PointWrite(Pt("MCU_MotorRunDrive"), 0);
        return 0;
    }
    // The elevator stops where the last ladder sensor changed. Coming down to level n, that is
    // just under the point where sensor n + 1 comes on, which MoveToBayPickLevel makes use of.
    McuStop();
    NU_Sleep(20);
    return 1;
}

// Same bit values as PositionGet's bits, so one AND tests a height.
enum Height : u8 { H_PICK = 1, H_LOCK = 2, H_LOAD = 4 };
u8 MoveToHeight(const char* text, const char* sim, Height h, bool down, u32 timeout, u8 checks) {
    if (!Announce(text)) return 0;
    if (SimText(sim)) return 1;
    // Value 1 in checks asks for a cassette free of the cart, value 2 for the lock cylinder in
    // lock position. Moves that bring a cassette to or from the cart have to leave one or both
    // out. The picker and fetcher test below has no such exception.
    if ((checks & 1) && !NotLockedToCart()) return 0;
    if ((checks & 2) && !LockCylinderCheck()) return 0;
    if (!FetcherPickerSafe()) return 0;
    u16 level = 0;
    u8 bits = 0;
    // The height alone is enough here, at whichever level: callers that need a certain bay compare
    // the level themselves, as ToBayHeight and MoveToPick do.
    if (PositionGet(&level, &bits) == 0 && (bits & h) != 0) return 1;
    Act a{};
    a.on[0] = "MCU_MotorRunDrive";
    a.on[1] = "MCU_MotorSlowDrive";
    (down ? a.on[2] : a.off[0]) = "MCU_MotorDownDrive";
    a.arrive[0] = h == H_PICK ? "MCU_SensorCassettePickPos" : h == H_LOCK ? "MCU_SensorLockEjectPos" : "MCU_SensorLoadUnloadPos";
    a.fault = 40312;
    a.timeout = timeout;
    if (!Actuate(a)) {
        IOS_PointWrite(Pt("MCU_MotorRunDrive"), 0);
        return 0;
    }
    McuStop();
    NU_Sleep(10);
    return 1;
}
u8 UpToPick() { return MoveToHeight("MCU move UP to pick position (slow)", "MCU at pick position ( simulation )\n", H_PICK, false, 2400, 3); }
u8 DownToPick() { return MoveToHeight("MCU move DOWN to pick position (slow)", "MCU at pick position ( simulation )\n", H_PICK, true, 2400, 3); }
u8 UpToLock() { return MoveToHeight("MCU move UP to lock/eject position (slow)", "MCU at lock/eject position ( simulation )\n", H_LOCK, false, 2400, 3); }
// Runs with the mechanism in eject position and perhaps a cassette held by the cart, where the two
// checks would refuse, so checks is 0. The way is short and so is the time-out: 500 in place of
// 2400.
u8 UpToLockFromLoad() {
    return MoveToHeight("MCU move UP to lock/eject position from load/unload position", "MCU at lock/eject position ( simulation )\n", H_LOCK,
                        false, 500, 0);
}
u8 DownToLock() { return MoveToHeight("MCU move DOWN to lock/eject position (slow)", "MCU at lock/eject position ( simulation )\n", H_LOCK, true, 2400, 3); }
u8 UpToLoad() { return MoveToHeight("MCU move UP to load/unload position (slow)", "MCU at load/unload position ( simulation )\n", H_LOAD, false, 2400, 3); }
// The cassette has just been ejected, so the lock cylinder is not in lock position and that check
// is left out; the cassette must still be free of the cart.
u8 DownToLoadFromLock() {
    return MoveToHeight("MCU move DOWN to load/unload position from lock/eject position", "MCU at load/unload position ( simulation )\n", H_LOAD,
                        true, 500, 1);
}

// The elevator always ends below the bay after approaching it from above.
u8 MoveToBayPickLevel() {
    const u16 b = Bay();
    if (b < 1 || b > 4) return Fault(40318, 15);
    u16 level = 0;
    u8 bits = 0;
    const u16 status = PositionGet(&level, &bits);
    if (status != 0) return Fault(status, 15);
    // Below the bay the elevator first goes up to level b and then down to b - 1, so the last move
    // is downward. For bay 3 from level 1: up to 3, down to 2; from level 4: straight down to 2.
    if (level < b && !MoveToLevel(b)) return 0;
    return MoveToLevel(b - 1);
}

u8 VerifyCassetteIn() {
    const u16 b = Bay();
    if (b < 1 || b > 4) return Fault(40318, 15);
    const MDHCTP_Bay& bay = MDHCTP_Bays[b - 1];
    if (bay.cassette_present == 0) return Fault(ERR_ParamErrorCreate(40308, (u32)b), 9);
    if (bay.cassette_installed == 0) return Fault(ERR_ParamErrorCreate(40331, (u32)b), 9);
    return 1;
}

// Goes just below the bay, then slowly up to the pick height, with a plate-stack measurement where
// the machine is configured for it. The pick flag, which lets PickPositionCheck skip the sensors,
// is set after the last pass, so a failed approach does not raise it.
u8 MoveToPick() {
    MDHCTPCASSETTE_Stamp("A0", P0);
    if (!Announce("Move to pick position")) return 0;
    if (SimText("MCU at pick position ( simulation )\n")) {
        MDHCTPCASSETTE_AtPickPosition = 1;
        return 1;
    }
    if (!VerifyCassetteIn()) return 0;
    const u16 b = Bay();
    u16 level = 0;
    u8 bits = 0;
    u16 status = PositionGet(&level, &bits);
    if (status != 0) return Fault(status, 15);
    // Sensors and flag must agree to skip the move. With the flag cleared the approach is made
    // anew, even if the elevator stands at the right height.
    if (level == b && (bits & 1) != 0 && MDHCTPCASSETTE_AtPickPosition != 0) {
        VBS_Printf(MDH_VBS_SERVICE, "MCU already at cassette %u pick position, not moving\n", (unsigned)b);
        return 1;
    }
    // Bit 0x80 asks for two passes: the first one ends by driving up to the plate stack, so a
    // second approach is needed to return to the pick position.
    const u8 passes = (MDHCTP_Mh.hardware_config & 0x80u) != 0 ? 2 : 1;
    for (u8 pass = 0; pass < passes; ++pass) {
        if (!MoveToBayPickLevel()) return 0;
        if (pass == 0 && MDHCTP_Opt.dmpicker == 0) {
            // The separator pulse loosens the top plates before the approach.
            if (!PlenumSeparatorOn()) return 0;
            NU_Sleep(60);
            if (!PlenumSeparatorOff()) return 0;
            NU_Sleep(100);
        }
        if (!UpToPick()) return 0;
        status = PositionGet(&level, &bits);
        // UpToPick stops at the first pick sensor signal it meets, at any level, so bay and height
        // are checked again here.
        if (status != 0 || level != b || (bits & 1) == 0) return Fault(ERR_ParamErrorCreate(40327, (u32)b), 9);
        if (passes == 2 && pass == 0) {
            // Plate-stack measurement.
            const UNSIGNED start = NU_Retrieve_Clock();
            if (!Announce("MCU move up to measure plate stack")) return 0;
            if (!FetcherPickerSafe()) return 0;
            // Filled by hand because Act has no analog wait: the elevator goes up slowly until the
            // slipsheet sensor group meets the threshold of 200 or the time-out of 400 runs out.
            MDH_Actuation& r = MDHCTP_Actuations[0];
            MDHCORE_ActuationClear(&r);
            r.on[0] = Pt("MCU_MotorRunDrive");
            r.on[1] = Pt("MCU_MotorSlowDrive");
            r.off[0] = Pt("MCU_MotorDownDrive");
            r.analog = MDHCTP_Group("AI_PL_SensorSlipsheet");
            r.direction = 1;
            r.threshold = 200;
            r.timeout = 400;
            r.faults[0].analog = MDH_ERR_NO_CODE;
            if (!MDHCORE_ActuateAndWait(&r, P0, 2)) {
                IOS_PointWrite(Pt("MCU_MotorRunDrive"), 0);
                // The stack never came within the sensor's reach: a move
                // time-out naming the sensor it waited for.
                if (MDH_Processors[P0].fault == MDH_ERR_NO_CODE)
                    MDHCORE_FaultSet(P0, ERR_ParamErrorCreate(40312, "arrive at", "AI_PL_SensorSlipsheet"), 9);
                return 0;
            }
            // One clock tick counts as 50 ms: 24 ticks print as 1200 ms. The time includes the
            // announcement and the safety check, as the clock was read before them.
            MON_Printf("Pick position to plate stack: %lu ms\n", (unsigned long)((NU_Retrieve_Clock() - start) * 50));
            McuStop();
            NU_Sleep(20);
        }
    }
    VBS_Printf(MDH_VBS_SERVICE, "MCU at cassette %u pick position\n", (unsigned)b);
    MDHCTPCASSETTE_AtPickPosition = 1;
    MDHCTPCASSETTE_Stamp("A1", P0);
    return 1;
}

// Init: the nearest present cassette to the pick position.
u8 MoveToPickNearest() {
    if (!Announce("Move to pick position")) return 0;
    if (SimText("MCU at pick position ( simulation )\n")) return 1;
    u16 level = 0;
    u8 bits = 0;
    const u16 status = PositionGet(&level, &bits);
    if (status != 0) return Fault(status, 1);
    // Nearest first, and the higher one on a tie. From level 2 the order is 2, 3, 1, 4; numbers
    // outside 1 to 4 are skipped. The 4 at the end is for level 0, from which cassette 4 is four
    // steps away.
    static const s16 offsets[8] = {0, 1, -1, 2, -2, 3, -3, 4};
    for (s16 o : offsets) {
        const s16 c = (s16)level + o;
        if (c < 1 || c > 4 || MDHCTP_Bays[c - 1].cassette_present == 0) continue;
        VBS_Printf(MDH_VBS_SERVICE, "The nearest present cassette is cassette %u\n", (unsigned)c);
        if (c > (s16)level && !MoveToLevel((u16)c)) return 0;
        if (!MoveToLevel((u16)(c - 1))) return 0;
        return UpToPick();
    }
    VBS_Printf(MDH_VBS_SERVICE, "No cassettes installed... moving to cassette 1\n");
    return MoveToLevel(1);
}

// ---- Cart and cassette checks ---------------------------------------------------------------------
u8 CartCheck(bool want_home, const char* announce) {
    // A null text leaves out the announcement and with it the abort check; CartIn and CartOut use
    // it that way.
    if (announce != nullptr && !Announce(announce)) return 0;
    // Simulated, both questions are answered yes, cart in as well as cart out.
    if (SimText("Cart in ( simulation )\n")) return 1;
    const bool home = On("MCU_SensorCartHome"), park = On("MCU_SensorCartPark");
    // The unusable readings, neither and both, are sorted out first, so that past them exactly one
    // sensor is on.
    if (!home && !park) {
        VBS_Printf(MDH_VBS_SERVICE, "Cart not at either home or park\n");
        return Fault(40315, 15);
    }
    if (home && park) {
        VBS_Printf(MDH_VBS_SERVICE, "Cart at both home and park\n");
        return Fault(40316, 15);
    }
    if (want_home && !home) {
        VBS_Printf(MDH_VBS_SERVICE, "Cart not at home\n");
        return Fault(40314, 15);
    }
    if (!want_home && !park) {
        VBS_Printf(MDH_VBS_SERVICE, "Cart not at park\n");
        return Fault(40313, 15);
    }
    return 1;
}
u8 CartIn() { return CartCheck(true, nullptr); }
u8 CartOut() { return CartCheck(false, nullptr); }
// Answers 1 when the sensors are plausible, in spite of its name; only both on at once is a
// failure. A cart between the two ends passes.
u8 CartSensorsBroken() {
    if (Sim()) return 1;
    if (On("MCU_SensorCartHome") && On("MCU_SensorCartPark")) {
        VBS_Printf(MDH_VBS_SERVICE, "Cart at both home and park\n");
        return Fault(40316, 15);
    }
    return 1;
}
u8 CassetteOnCart() {
    if (SimText("Cassette always locked during simulation ( simulation )\n")) return 1;
    if (InPlace("MCU_SensorCassetteLockedCart1", true) && InPlace("MCU_SensorCassetteLockedCart2", true)) return 1;
    return Fault(40307, 13);
}
// Goes together with StatusEnable: the flag stays set until that step runs, so a new branch in a
// table must not jump past the enable row.
u8 StatusDisable() {
    MDHCORE_FlagSet(P0, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
    return 1;
}
u8 StatusEnable() {
    MDHCORE_FlagSet(P0, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 0);
    return 1;
}
u8 Light(const char* text, const char* point, u8 on) {
    if (!Announce(text)) return 0;
    IOS_PointWrite(Pt(point), on);
    return 1;
}
u8 PullOutLightOn() { return Light("Turning 'pull out cart' light on", "MUI_LightCartOutBlue", 1); }
u8 PullOutLightOff() { return Light("Turning 'pull out cart' light off", "MUI_LightCartOutBlue", 0); }
u8 PushInLightOn() { return Light("Turning 'push in cart' light on", "MUI_LightCartInBlue", 1); }
u8 PushInLightOff() { return Light("Turning 'push in cart' light off", "MUI_LightCartInBlue", 0); }
u8 ParkedLightOn() { return Light("Turning 'cart parked' light on", "MUI_LightCartWhite", 1); }
u8 ParkedLightOff() { return Light("Turning 'cart parked' light off", "MUI_LightCartWhite", 0); }
u8 StatusLight(u32 state, u8 on) {
    const u16 status = MDHCTPUTIL_StatusLightRequest(state, on);
    return status != 0 ? Fault(status, 15) : 1;
}
u8 InterventionOn() {
    if (!Announce("Turning on 'operator intervention required' status lights")) return 0;
    return StatusLight(1024, 1);
}
u8 InterventionOff() {
    if (!Announce("Turning off 'operator intervention required' status lights")) return 0;
    return StatusLight(1024, 0);
}

// ---- Operator prompts and cart waits ----------------------------------------------------------------
u8 PromptRemove() {
    if (F_PromptSlot == 255) return 1;
    const u16 status = WMD_PromptRemove(&F_PromptSlot);
    // Forgotten even when the removal failed, so a later call does not try the same slot again.
    F_PromptSlot = 255;
    return status == 0 ? 1 : Fault(status, 13);
}
u8 PromptPost(u16 code) {
    // The old prompt goes first, whatever the result, so that the operator sees one request at a
    // time.
    PromptRemove();
    u8 slot = 255;
    u16 status = WMD_PromptCreate(&slot);
    if (status == 0) status = WMD_PromptSetup(slot, 0, 260, code, nullptr, nullptr);
    if (status == 0) {
        F_PromptSlot = slot;
        status = WMD_PromptPost(slot);
    }
    if (status != 0) {
        if (slot != 255) WMD_PromptRemove(&slot);
        F_PromptSlot = 255;
        return Fault(status, 13);
    }
    ERR_UnsolicitedReport(code, ERR_CLASS_INFORMATIONAL);
    return 1;
}
// True only if the wanted sensor is on and the other off, so a pair that reads on at both ends
// does not end a wait.
bool CartAt(bool home) {
    const bool h = On("MCU_SensorCartHome"), p = On("MCU_SensorCartPark");
    return home ? (h && !p) : (p && !h);
}
u8 CartWait(const char* text, const char* sim, u16 prompt, bool want_home, bool keep_prompt, u16 timeout_code) {
    if (!Announce(text)) return 0;
    if (SimText(sim)) return 1;
    // Both sensors on would not satisfy CartAt, so rather than wait for nothing the step cancels
    // the task and queues its release sequence.
    if (On("MCU_SensorCartHome") && On("MCU_SensorCartPark")) {
        MDHCORE_FlagSet(P0, MDHFRDEF_TASK_CANCELLED, 1);
        MDHCORE_PendingSequenceSet(P0, MDH_Processors[P0].release_sequence);
        return Fault(40316, 15);
    }
    if (!PromptPost(prompt)) return 0;
    MDHCTPUTIL_TimerStart(12, 3600);
    // The cart must be seen in place twice, with 10 ticks between: if it has bounced away after
    // the first sighting, the second pass waits for it again. Both passes share one timer.
    for (u8 pass = 0; pass < 2; ++pass) {
        while (!MDHCTPUTIL_TimerExpiredCheck(12) && !CartAt(want_home)) NU_Sleep(16);
        if (pass == 0) NU_Sleep(10);
    }
    if (MDHCTPUTIL_TimerExpiredCheck(12)) {
        PromptRemove();
        return Fault(timeout_code, 9);
    }
    MDHCTPUTIL_TimerStop(12);
    if (!keep_prompt) PromptRemove();
    if (want_home) NU_Sleep(20);
    return 1;
}
u8 WaitPullOut() {
    return CartWait("Wait for cart to be pulled out", "Cart out ( simulation )\n", 40323, false, false, 40337);
}
// Keeps its prompt, so that the operator still sees the request while the cart is parked;
// WaitStartPushIn later replaces it.
u8 WaitPullOutSlipsheet() {
    return CartWait("Wait for cart to be pulled out", "Cart out ( simulation )\n", 40325, false, true, 40337);
}
u8 WaitStartPushIn() {
    if (!Announce("Wait for cart to be pushed off the park oposition")) return 0;
    if (SimText("Cart not out ( simulation )\n")) return 1;
    if (!CartSensorsBroken()) {
        MDHCORE_FlagSet(P0, MDHFRDEF_TASK_CANCELLED, 1);
        MDHCORE_PendingSequenceSet(P0, MDH_Processors[P0].release_sequence);
        return 0;
    }
    if (!PromptPost(40324)) return 0;
    // This wait ends as soon as the park sensor goes off, without looking for home. The tables use
    // that moment to turn off the parked light and then run WaitPushIn. The prompt stays up and is
    // replaced there.
    MDHCTPUTIL_TimerStart(12, 3600);
    while (!MDHCTPUTIL_TimerExpiredCheck(12) && On("MCU_SensorCartPark")) NU_Sleep(16);
    if (MDHCTPUTIL_TimerExpiredCheck(12)) {
        PromptRemove();
        return Fault(40338, 9);
    }
    MDHCTPUTIL_TimerStop(12);
    return 1;
}
// Despite the text the wait is bounded: CartWait's timer ends it with 40338.
u8 WaitPushIn() {
    return CartWait("Wait (forever) for cart to be pushed in", "Cart in ( simulation )\n", 40324, true, false, 40338);
}

// ---- Lock in place, prepare, presence -----------------------------------------------------------------
u8 SetPresent(u16 present) {
    const u16 b = Bay();
    if (b < 1 || b > 4) return Fault(40318, 15);
    if (!Announce(present ? "Set a cassette to the present state" : "Set a cassette to the NOT present state")) return 0;
    if (!Announce("Reset the cassette stack shift")) return 0;
    // The stack shift is set to 0 before the presence changes; if that fails, the presence is not
    // touched. Both calls count bays from 0.
    if (!MDHCTPUTIL_StackShiftSet(b - 1, 0, P0)) return 0;
    return MDHCTPUTIL_CassettePresentSet(b - 1, present);
}
u8 SetIn() { return SetPresent(1); }
u8 SetOut() { return SetPresent(0); }
u8 LockCassetteCassette() {
    if (!Announce("Cassette lock cassette")) return 0;
    if (SimText("Cassette locked ( simulation )\n")) return 1;
    u16 level = 0;
    u8 bits = 0;
    // The lock may be driven only at the lock/eject height; an unreadable position is refused with
    // the same code.
    if (PositionGet(&level, &bits) != 0 || (bits & H_LOCK) == 0) return Fault(40322, 15);
    return Actuate({{"MCU_CassetteLockDrive"}, {"MCU_CassetteEjectDrive"}, {"MCU_SensorCassetteIn", "MCU_SensorLockCylinder1"},
                    {"MCU_SensorCassetteOut"}, 40310, 100, 10});
}
u8 EjectCassette() {
    if (!Announce("Cassette eject cassette")) return 0;
    if (SimText("Cassette ejected ( simulation )\n")) return 1;
    u16 level = 0;
    u8 bits = 0;
    if (PositionGet(&level, &bits) != 0 || (bits & H_LOCK) == 0) return Fault(40322, 15);
    return Actuate({{"MCU_CassetteEjectDrive"}, {"MCU_CassetteLockDrive"}, {"MCU_SensorCassetteOut"},
                    {"MCU_SensorCassetteIn", "MCU_SensorLockCylinder1"}, 40310, 100, 10});
}
u8 LockInPlace() {
    if (Sim()) return LockEngage();
    u16 level = 0;
    u8 bits = 0;
    // At lock height with the cart home a cassette may stand part way out, so it is locked with
    // its own sensors watched and then booked as in. Elsewhere, moving the cylinder to lock is all
    // there is to do.
    if (PositionGet(&level, &bits) == 0 && (bits & H_LOCK) != 0 && On("MCU_SensorCartHome")) {
        if (LockCassetteCassette()) return SetIn();
        // The cylinder reached its lock sensor although the step failed, so the cassette itself
        // may not have been caught. Otherwise the fault of the actuation stands.
        if (On("MCU_SensorLockCylinder1")) {
            VBS_Printf(MDH_VBS_CUSTOMER, "Could not lock cassette %lu to the MCU!\n", (unsigned long)level);
            VBS_Printf(MDH_VBS_CUSTOMER, "Cassette %lu is possibly in an unsafe location!\n", (unsigned long)level);
            return Fault(ERR_ParamErrorCreate(40339, (u32)level), 1);
        }
        return 0;
    }
    return LockEngage();
}
// The cart may stand at either end, but at one only.
u8 CartEither() {
    if (!Announce("Check if cart is either in or out (home or park)")) return 0;
    if (SimText("Cart in ( simulation )\n")) return 1;
    const bool home = On("MCU_SensorCartHome"), park = On("MCU_SensorCartPark");
    if (home != park) return 1;
    VBS_Printf(MDH_VBS_SERVICE, home ? "Cart at both home and park\n" : "Cart not at either home or park\n");
    return Fault(home ? 40316 : 40315, 15);
}
u8 PrepareForPosition() { return NotLockedToCart() && CartEither() && DoorCloseOld() && CartLock() && LockEngage() ? 1 : 0; }
// Answers 1 when the cart is parked and empty. An installed cassette that is not present is taken
// to be out on the cart, so one such bay gives 0.
u8 EmptyCartCheck() {
    // Simulated, the cart check prints its text and answers TRUE like every
    // other decision, so the push-in rows run as well.
    if (Sim()) return CartOut();
    if (!CartOut()) return 0;
    for (const MDHCTP_Bay& b : MDHCTP_Bays)
        if (b.cassette_installed != 0 && b.cassette_present == 0) return 0;
    return 1;
}
u8 SlipsheetCheck() {
    // Cleared first, so that a check which fails half way does not leave the reading of an earlier
    // one.
    MDHCTPCASSETTE_LastSSReading = -1;
    if (!Announce("Verify no slipsheet in cassette")) return 0;
    if (SimText("No slipsheet in cassette ( simulation )\n")) {
        F_SSDisposalRequired = 0;
        return 1;
    }
    if (!MDHCTPCASSETTE_NoSlipsheetVerify()) return 0;
    u8 ok = 0;
    for (u16 i = 0; i < 3 && !ok; ++i) ok = MirrorExtend();
    if (!ok) return 0;
    const u16* sensor = MDHCTP_Group("AI_PL_SensorSlipsheet");
    const u32 raw = sensor != nullptr ? IOS_GroupRead(sensor) : 0;
    MDHCTPCASSETTE_LastSSReading = (s32)raw;
    const u16 b = Bay();
    const u16 threshold = MDHCTPCASSETTE_SSThresholdGet(b);
    // 800 is also the limit in MDHCTPCASSETTE_SSClassify; change both together.
    VBS_Printf(MDH_VBS_EXPERT, "Slipsheet sensor reading: %lu (0..plate..%lu..slipsheet..%lu..cassette)\n",
               (unsigned long)raw, (unsigned long)threshold, 800ul);
    ok = 0;
    // The mirror must be back before the step goes on: a disposal that follows moves the elevator,
    // and its safety check asks for a retracted mirror.
    for (u16 i = 0; i < 2 && !ok; ++i) ok = MirrorRetract();
    if (!ok) return 0;
    const u8 cls = MDHCTPCASSETTE_SSClassify(raw, threshold);
    if (cls == 2) {
        VBS_Printf(MDH_VBS_SERVICE, "Cassette expected no slipsheet, found bottom of cassette... removal not required\n");
        F_SSDisposalRequired = 0;
    } else if (cls == 0) {
        VBS_Printf(MDH_VBS_SERVICE, "Cassette expected no slipsheet, found a plate... removal not required\n");
        F_SSDisposalRequired = 0;
    } else {
        VBS_Printf(MDH_VBS_SERVICE, "Cassette expected no slipsheet, found slipsheet... removal required\n");
        F_SSDisposalRequired = 1;
    }
    return 1;
}
u8 SSDisposalRequired() { return F_SSDisposalRequired; }
u8 SuspendStep() {
    // Returns 0 on both paths, since Fault does too. Its row names the eject step as the false
    // target, so the eject can be tried again.
    if (!Announce("Cassette not locked to cart suspend")) return 0;
    return Fault(40307, 13);
}
// A cassette standing on the cart for another bay keeps the cart busy.
u8 PrepareFor(u16 busy_code) {
    const u16 b = Bay();
    for (u16 i = 1; i <= 4; ++i) {
        if (i == b || MDHCTP_Bays[i - 1].cassette_installed == 0 || MDHCTP_Bays[i - 1].cassette_present != 0) continue;
        // With the cart home the other cassette is not on a parked cart, hence 40333 for that bay.
        // Otherwise it is out: asked to load bay 2 while bay 3 is out, the fault is 40334 with 2
        // and 3, which replaces the one CartIn has set.
        if (Sim() || CartIn()) return Fault(ERR_ParamErrorCreate(40333, (u32)i), 1);
        return Fault(ERR_ParamErrorCreate(busy_code, (u32)b, (u32)i), 8);
    }
    return 1;
}
u8 PrepareForSSDisposal() { return PrepareFor(40336); }
u8 PrepareForLoad() { return PrepareFor(40334); }
// At the end of a load the bay's adaptive threshold starts from its media's.
u8 AdaptiveThresholdInit() {
    const u16 b = Bay();
    if (b < 1 || b > 4) return Fault(40318, 15);
    MDS_MediaArguments* a = MDH_Processors[P0].media_arguments;
    if (a != nullptr) a->MediaIndex = MDHCTP_Bays[b - 1].media_index;
    u16 entry = 0;
    u16 status = MDHCTPUTIL_MediaEntryFind(MDHCTP_Bays[b - 1].media_index, &entry);
    if (status != 0) {
        VBS_Printf(MDH_VBS_EXPERT, "%s: Failed to initialize 'bay %u SSSensorAdaptiveThresh'! Error code = %u\n", "Error",
                   (unsigned)b, (unsigned)status);
        return Fault(status, 15);
    }
    // An adaptive threshold of 0 means the feature is off for the bay, and then it stays 0.
    // Entries count from 1, so 0 is no entry, and a number above 16 is not looked up.
    if (Sim() || MDHCTP_Bays[b - 1].ss_sensor_adaptive_thresh == 0 || entry == 0 || entry > 16) return 1;
    VBS_Printf(MDH_VBS_EXPERT, "Adaptive slipsheet threshold is enabled\n");
    const u16 value = MDHCTP_MediaEntries[entry - 1].plenum_ss_sensor_thresh;
    // Store first, then memory: if the write is refused, the bay goes on with its old threshold.
    status = PRM_KeyElementWrite(2110, b - 1, 0, &value, 2);
    if (status != 0) {
        VBS_Printf(MDH_VBS_EXPERT, "%s: Failed to initialize 'bay %u SSSensorAdaptiveThresh'! Error code = %u\n", "Error",
                   (unsigned)b, (unsigned)status);
        return Fault(status, 15);
    }
    MDHCTP_Bays[b - 1].ss_sensor_adaptive_thresh = value;
    VBS_Printf(MDH_VBS_EXPERT, "'bay %u SSSensorAdaptiveThresh' set to: %u\n", (unsigned)b, (unsigned)value);
    return 1;
}
u8 PrepareForUnload() { return PrepareFor(40335); }
// Up to a working height of the bay's level (lock/eject or load/unload),
// unless the elevator stands there already; verified afterwards.
u8 ToBayHeight(const char* label, const char* sim, u8 bit, u8 (*up)(), const char* name, const char* error_name) {
    if (!Announce(label)) return 0;
    if (SimText(sim)) return 1;
    const u16 b = Bay();
    u16 level = 0;
    u8 bits = 0;
    u16 status = PositionGet(&level, &bits);
    if (status != 0) return Fault(status, 15);
    if (level == b && (bits & bit) != 0) return 1;
    // MoveToBayPickLevel leaves the elevator just below the bay, so the first height signal met on
    // the slow way up should belong to this bay.
    if (!MoveToBayPickLevel() || !up()) return 0;
    status = PositionGet(&level, &bits);
    if (status != 0) return Fault(status, 15);
    if (level != b || (bits & bit) == 0) return Fault(ERR_ParamErrorCreate(40319, (u32)b, error_name), 9);
    VBS_Printf(MDH_VBS_SERVICE, "MCU at cassette %u %s position\n", (unsigned)b, name);
    return 1;
}
u8 MoveToEject() {
    return ToBayHeight("Move to the eject position", "MCU at lock/eject position ( simulation )\n", H_LOCK, UpToLock, "lock/eject",
                       "lock\\eject");
}
u8 MoveToLoad() {
    return ToBayHeight("Move to the load position", "MCU at load/unload position ( simulation )\n", H_LOAD, UpToLoad, "load/unload",
                       "load\\unload");
}
u8 FetcherPickerSafeStep() {
    if (!Announce("Verify fetcher and picker safe")) return 0;
    if (Sim()) return 1;
    return FetcherPickerSafe();
}

// ---- Tables ------------------------------------------------------------------------------------
#define R(name, fn, type, t, f) MDH_SequenceStep{name, fn, t, f, type}
// N goes on to the next row. Other targets are row numbers counted from 0 within the table, so a
// row put in or taken out shifts the targets behind it; the size assertions below catch a changed
// length, not a wrong target. R takes the type before the two targets, while MDH_SequenceStep has
// it last.
constexpr s16 N = MDH_NEXT;

// Sorts out the cart state first. A cassette held by the cart, or a cart at neither end, goes to
// row 5: open, unlock and wait until the operator has pulled the cart out. A cart at home jumps to
// 16, a parked one to 12 by way of row 4. These paths meet at row 16, which locks the cassette,
// and the rows after it close up. If the cart cannot be locked in row 11, row 7 unlocks it again
// and the wait is repeated.
const MDH_SequenceStep T_Release[] = {
    R("Cassette Release: Check for cassette cart sensors broken", CartSensorsBroken, 1, N, N),
    R("Cassette Release: Check for cassette partly out", CassetteOnCart, 0, 5, 2),
    R("Cassette Release: Check for cart in", CartIn, 0, 16, 3),
    R("Cassette Release: Check for cart out", CartOut, 0, N, 5),
    R("Cassette Release: Disable status checking", StatusDisable, 1, 12, N),
    R("Cassette Release: Disable status checking", StatusDisable, 1, N, N),
    R("Cassette Release: Open cassette door", DoorOpen, 3, N, N),
    R("Cassette Release: Unlock the cart", CartUnlock, 3, N, N),
    R("Cassette Release: Turn OFF the \"push in cart\" light", PushInLightOff, 1, N, N),
    R("Cassette Release: Turn ON the \"pull out cart\" light", PullOutLightOn, 1, N, N),
    R("Cassette Release: Wait for the operator to pull out the cart", WaitPullOut, 1, N, N),
    R("Cassette Release: Lock the cart in position", CartLock, 1, N, 7),
    R("Cassette Release: Close cassette door", DoorClose, 3, N, N),
    R("Cassette Release: Enable status checking", StatusEnable, 1, N, N),
    R("Cassette Release: Turn OFF the \"pull out cart\" light", PullOutLightOff, 1, N, N),
    R("Cassette Release: Turn ON the \"cart parked\" light", ParkedLightOn, 1, 16, N),
    R("Cassette Release: Lock the cassette in place", LockInPlace, 3, N, N),
    R("Cassette Release: Plenum separator off", PlenumSeparatorOff, 3, N, N),
    R("Cassette Release: Lock the cart in place", CartLock, 3, N, N),
    R("Cassette Release: Close the cassette door", DoorClose, 3, N, N),
    R("Cassette Release: Enable status checking", StatusEnable, 1, N, N),
    R("Cassette Release: Cassette Lock", LockInPlace, 3, N, N),
    R("Cassette Release: End", nullptr, 1, N, N),
};

// Rows 0 to 17 follow the release pattern until the cart is locked and the door closed. The
// elevator moves only after that: row 18 verifies picker and fetcher, 19 takes the zone, 21 moves
// to the nearest present cassette and 22 gives the zone back. Row 23 then looks for an empty
// parked cart, which the operator is asked to push in; with none it jumps to the end, row 34.
const MDH_SequenceStep T_Init[] = {
    R("Cassette Init: Check for cassette partly out", CassetteOnCart, 0, 4, 1),
    R("Cassette Init: Check for cart in", CartIn, 0, 14, 2),
    R("Cassette Init: Check for cart out", CartOut, 0, N, 4),
    R("Cassette Init: Disable status checking", StatusDisable, 1, 10, N),
    R("Cassette Init: Disable status checking", StatusDisable, 1, N, N),
    R("Cassette Init: Open cassette door", DoorOpen, 3, N, N),
    R("Cassette Init: Unlock the cart", CartUnlock, 3, N, N),
    R("Cassette Init: Turn ON the \"pull out cart\" light", PullOutLightOn, 1, N, N),
    R("Cassette Init: Wait for the operator to pull out the cart", WaitPullOut, 1, N, N),
    R("Cassette Init: Lock the cart in position", CartLock, 3, N, N),
    R("Cassette Init: Close cassette door", DoorClose, 3, N, N),
    R("Cassette Init: Enable status checking", StatusEnable, 1, N, N),
    R("Cassette Init: Turn OFF the \"pull out cart\" light", PullOutLightOff, 1, N, N),
    R("Cassette Init: Turn ON the \"cart parked\" light", ParkedLightOn, 1, 14, N),
    R("Cassette Init: Lock the cassette in place", LockInPlace, 3, N, N),
    R("Cassette Init: Lock the cart in place", CartLock, 3, N, N),
    R("Cassette Init: Close the cassette door", DoorClose, 3, N, N),
    R("Cassette Init: Enable status checking", StatusEnable, 1, N, N),
    R("Cassette Init: Verify fetcher and picker safe", FetcherPickerSafeStep, 6, N, N),
    R("Cassette Init: Obtain cassette control", MDHCTPCASSETTE_ControlObtain, 1, N, N),
    R("Cassette Init: Cassette Lock", LockInPlace, 3, N, N),
    R("Cassette Init: Move to pick position", MoveToPickNearest, 1, N, N),
    R("Cassette Init: Release cassette control", MDHCTPCASSETTE_ControlRelease, 1, N, N),
    R("Cassette Init: Check if an empty cart needs to be returned to the MCU", EmptyCartCheck, 0, 24, 34),
    R("Cassette Init: Disable status checking", StatusDisable, 1, N, N),
    R("Cassette Init: Open cassette door (new MCU only)", DoorOpenNew, 3, N, N),
    R("Cassette Init: Unlock the cart", CartUnlock, 3, N, N),
    R("Cassette Init: Turn ON the \"push in cart\" light", PushInLightOn, 1, N, N),
    R("Cassette Init: Wait for the operator to push in the cart", WaitPushIn, 1, N, N),
    R("Cassette Init: Lock the cart in position", CartLock, 3, N, N),
    R("Cassette Init: Close cassette door (new MCU only)", DoorClosePartial, 3, N, N),
    R("Cassette Init: Enable status checking", StatusEnable, 1, N, N),
    R("Cassette Init: Turn OFF the \"push in cart\" light", PushInLightOff, 1, N, N),
    R("Cassette Init: Turn OFF the \"cart parked\" light", ParkedLightOff, 1, N, N),
    R("Cassette Init: End", nullptr, 1, N, N),
};

// The disposal block of the Position sequence: take the cassette out to the
// cart, have the slipsheet removed and bring it back (rows `base` onward).
#define DISPOSAL_CORE(S, base)                                                                                      \
    R(S "Move to the eject position", MoveToEject, 1, N, N),                                                      \
    R(S "Open cassette door (old MCU only)", DoorOpenOld, 3, N, N),                                               \
    R(S "Eject the cassette", EjectCassette, 1, N, N),                                                            \
    R(S "Set the cassette OUT status", SetOut, 1, N, N),                                                          \
    R(S "Move to the unload position", DownToLoadFromLock, 1, N, N),                                              \
    R(S "Move Lock/Eject mechanism to lock postion", LockEngage, 3, N, N),                                        \
    R(S "Verify the cassette is locked to the cart", CassetteOnCart, 0, (base) + 12, (base) + 7),                 \
    R(S "Move Lock/Eject mechanism to eject postion", EjectEngaged, 3, N, N),                                     \
    R(S "Move to the lock position", UpToLockFromLoad, 1, N, N),                                                  \
    R(S "Lock the cassette", LockCassetteCassette, 3, N, N),                                                      \
    R(S "Set the cassette IN status", SetIn, 1, N, N),                                                            \
    R(S "Suspend", SuspendStep, 1, N, (base) + 2),                                                                \
    R(S "Disable status checking", StatusDisable, 1, N, N),                                                       \
    R(S "Open cassette door (new MCU only)", DoorOpenNew, 3, N, N),                                               \
    R(S "Unlock the cart", CartUnlock, 3, N, N),                                                                  \
    R(S "Turn ON the \"pull out cart\" light", PullOutLightOn, 1, N, N),                                          \
    R(S "Turn ON operator intervention status light", InterventionOn, 1, N, N),                                   \
    R(S "Wait for the operator to pull out the cart", WaitPullOutSlipsheet, 1, N, N),                             \
    R(S "Turn OFF operator intervention status light", InterventionOff, 1, N, N),                                 \
    R(S "Lock the cart in position", CartLock, 3, N, N),                                                          \
    R(S "Close cassette door", DoorClose, 3, N, N),                                                               \
    R(S "Enable status checking", StatusEnable, 1, N, N),                                                         \
    R(S "Turn OFF the \"pull out cart\" light", PullOutLightOff, 1, N, N),                                        \
    R(S "Turn ON the \"cart parked\" light", ParkedLightOn, 1, N, N),                                             \
    R(S "Move to the load position", MoveToLoad, 1, N, N),                                                        \
    R(S "Move Lock/Eject mechanism to eject postion", EjectEngaged, 3, N, N),                                     \
    R(S "Disable status checking", StatusDisable, 1, N, N),                                                       \
    R(S "Open cassette door", DoorOpen, 3, N, N),                                                                 \
    R(S "Unlock the cart", CartUnlock, 3, N, N),                                                                  \
    R(S "Turn ON the \"push in cart\" light", PushInLightOn, 1, N, N),                                            \
    R(S "Wait for the operator to start pushing in the cart", WaitStartPushIn, 1, N, N),                          \
    R(S "Turn OFF the \"cart parked\" light", ParkedLightOff, 1, N, N),                                           \
    R(S "Wait for the operator to push in the cart", WaitPushIn, 1, N, N),                                        \
    R(S "Lock the cart in position", CartLock, 3, N, N),                                                          \
    R(S "Close cassette door (new MCU only)", DoorClosePartial, 3, N, N),                                         \
    R(S "Enable status checking", StatusEnable, 1, N, N),                                                         \
    R(S "Turn OFF the \"push in cart\" light", PushInLightOff, 1, N, N),                                          \
    R(S "Move to the lock position", UpToLockFromLoad, 1, N, N),                                                  \
    R(S "Lock the cassette to the MCU", LockCassetteCassette, 3, N, N),                                           \
    R(S "Set the cassette IN status", SetIn, 1, N, N)
// 40 core rows, then the old MCU's door and the return to pick, 42 in all. base must be the number
// of the block's first row: with 23, the cart check in row 29 goes to 35 when the cart holds the
// cassette and to 30 when it does not; there the cassette is locked back in, and row 34 leads back
// to the eject in 25.
#define DISPOSAL(S, base)                                                                                        \
    DISPOSAL_CORE(S, base),                                                                                       \
    R(S "Close cassette door (old MCU only)", DoorCloseOld, 3, N, N),                                             \
    R(S "Move to pick position", MoveToPick, 1, N, N)

// An empty cart standing out is pushed back in before a disposal.
#define RETURN_CART(S)                                                                \
    R(S "Disable status checking", StatusDisable, 1, N, N),                           \
    R(S "Open cassette door (new MCU only)", DoorOpenNew, 3, N, N),                   \
    R(S "Unlock the cart", CartUnlock, 3, N, N),                                      \
    R(S "Turn ON the \"push in cart\" light", PushInLightOn, 1, N, N),                \
    R(S "Wait for the operator to push in the cart", WaitPushIn, 1, N, N),            \
    R(S "Lock the cart in position", CartLock, 3, N, N),                              \
    R(S "Close cassette door (new MCU only)", DoorClosePartial, 3, N, N),             \
    R(S "Enable status checking", StatusEnable, 1, N, N),                             \
    R(S "Turn OFF the \"push in cart\" light", PushInLightOff, 1, N, N),              \
    R(S "Turn OFF the \"cart parked\" light", ParkedLightOff, 1, N, N),               \
    R(S "Obtain cassette control", MDHCTPCASSETTE_ControlObtain, 1, N, N),            \
    R(S "Verify the cassette is in", VerifyCassetteIn, 1, N, N)

#define PS "Cassette Position: "
// Loops once per plate: row 115 leads back to row 2 on a position trigger and to the end
// otherwise. The pick is triggered in row 6, before the slipsheet check, so with no slipsheet row
// 8 goes straight to the wait in 114. After a disposal the zone is held again, so the way leads
// through 112 and 113, which release it and trigger the picker once more. Two disposals are tried;
// a slipsheet found a third time is skipped.
const MDH_SequenceStep T_Position[] = {
    R(PS "Initialize inter-task state machine triggers", MDHCTPCASSETTE_TriggersInitialize, 1, N, N),
    R(PS "Start next sequence", MDHCTPCASSETTE_NextSequenceStart, 1, N, N),
    R(PS "Obtain cassette control", MDHCTPCASSETTE_ControlObtain, 1, N, N),
    R(PS "Prepare for position", PrepareForPosition, 1, N, N),
    R(PS "Move to pick position", MoveToPick, 3, N, N),
    R(PS "Release cassette control", MDHCTPCASSETTE_ControlRelease, 1, N, N),
    R(PS "Trigger picker pick", MDHCTPCASSETTE_PickerPickTrigger, 1, N, N),
    R(PS "Verify no slipsheet in cassette", SlipsheetCheck, 1, N, N),
    R(PS "Check if slipsheet disposal required", SSDisposalRequired, 0, N, 114),
    R(PS "Prepare for SS disposal", PrepareForSSDisposal, 1, N, N),
    R(PS "Check for cart in", CartIn, 0, 21, 11),
    RETURN_CART(PS),
    DISPOSAL(PS, 23),
    R(PS "Verify no slipsheet in cassette", SlipsheetCheck, 1, N, N),
    R(PS "Check if slipsheet disposal required", SSDisposalRequired, 0, N, 112),
    DISPOSAL(PS, 67),
    R(PS "Verify no slipsheet in cassette", SlipsheetCheck, 1, N, N),
    R(PS "Check if slipsheet disposal required", SSDisposalRequired, 0, N, 112),
    R(PS "Skip slipsheet disposal and continue", MDHCTPCASSETTE_SSDisposalSkip, 1, N, N),
    R(PS "Release cassette control", MDHCTPCASSETTE_ControlRelease, 1, N, N),
    R(PS "Trigger picker pick", MDHCTPCASSETTE_PickerPickTrigger, 1, N, N),
    R(PS "Wait for trigger", MDHCTPCASSETTE_PositionTriggerWait, 1, N, N),
    R(PS "Check for position trigger", MDHCTPCASSETTE_PositionTriggerCheck, 0, 2, 116),
    R(PS "End", nullptr, 1, N, N),
};
#define US "Cassette Unload: "
// The cassette is booked out in row 6, right after the eject. If row 9 does not find it held by
// the cart, rows 10 to 13 take it back in and row 14 leads to a new eject in 5. The zone is held
// from row 2 to row 25, through the operator's wait as well.
const MDH_SequenceStep T_Unload[] = {
    R(US "Prepare for unload", PrepareForUnload, 1, N, N),
    R(US "Check for cart in", CartIn, 1, N, N),
    R(US "Obtain cassette control", MDHCTPCASSETTE_ControlObtain, 1, N, N),
    R(US "Move to the eject position", MoveToEject, 1, N, N),
    R(US "Open cassette door (old MCU only)", DoorOpenOld, 3, N, N),
    R(US "Eject the cassette", EjectCassette, 1, N, N),
    R(US "Set the cassette OUT status", SetOut, 1, N, N),
    R(US "Move to the unload position", DownToLoadFromLock, 1, N, N),
    R(US "Move Lock/Eject mechanism to lock postion", LockEngage, 3, N, N),
    R(US "Verify the cassette is locked to the cart", CassetteOnCart, 0, 15, 10),
    R(US "Move Lock/Eject mechanism to eject postion", EjectEngaged, 3, N, N),
    R(US "Move to the lock position", UpToLockFromLoad, 1, N, N),
    R(US "Lock the cassette", LockCassetteCassette, 3, N, N),
    R(US "Set the cassette IN status", SetIn, 1, N, N),
    R(US "Suspend", SuspendStep, 1, N, 5),
    R(US "Disable status checking", StatusDisable, 1, N, N),
    R(US "Open cassette door (new MCU only)", DoorOpenNew, 3, N, N),
    R(US "Unlock the cart", CartUnlock, 3, N, N),
    R(US "Turn ON the \"pull out cart\" light", PullOutLightOn, 1, N, N),
    R(US "Wait for the operator to pull out the cart", WaitPullOut, 1, N, N),
    R(US "Lock the cart in position", CartLock, 3, N, N),
    R(US "Turn OFF the \"pull out cart\" light", PullOutLightOff, 1, N, N),
    R(US "Turn ON the \"cart parked\" light", ParkedLightOn, 1, N, N),
    R(US "Close cassette door", DoorClose, 3, N, N),
    R(US "Enable status checking", StatusEnable, 1, N, N),
    R(US "Release cassette control", MDHCTPCASSETTE_ControlRelease, 1, N, N),
    R(US "End", nullptr, 1, N, N),
};
#define SS "Cassette SS Disposal: "
// Starts with a slipsheet check, so with nothing to remove it ends through row 102 before it has
// taken the zone. Two disposals are possible. If the first was enough, row 58 jumps to 100, the
// second block's move to pick, which finds the elevator in place, and 101 releases the zone.
const MDH_SequenceStep T_SSDisposal[] = {
    R(SS "Verify no slipsheet in cassette", SlipsheetCheck, 1, N, N),
    R(SS "Check if slipsheet disposal required", SSDisposalRequired, 0, N, 102),
    R(SS "Check for cart in", CartIn, 0, 13, 3),
    RETURN_CART(SS),
    DISPOSAL(SS, 15),
    R(SS "Verify no slipsheet in cassette", SlipsheetCheck, 1, N, N),
    R(SS "Check if slipsheet disposal required", SSDisposalRequired, 0, N, 100),
    DISPOSAL(SS, 59),
    R(SS "Release cassette control", MDHCTPCASSETTE_ControlRelease, 1, N, N),
    R(SS "End", nullptr, 1, N, N),
};
static_assert(sizeof(T_SSDisposal) / sizeof(T_SSDisposal[0]) == 103, "SS Disposal has 103 rows");

#define LS "Cassette Load: "
// Row 2 parts two cases. A cassette in its bay goes to 15: the cart is fetched in if it is out,
// then the cassette is ejected onto it and pulled out with it. With no cassette in, just the cart
// has to be out, rows 3 to 14. Both meet at row 51, where the elevator goes to the load height and
// the operator pushes the cart in; rows 64 to 66 lock the cassette and book it.
const MDH_SequenceStep T_Load[] = {
    R(LS "Prepare for load", PrepareForLoad, 1, N, N),
    R(LS "Obtain cassette control", MDHCTPCASSETTE_ControlObtain, 1, N, N),
    R(LS "Verify the cassette is in", VerifyCassetteIn, 0, 15, 3),
    R(LS "Check for cart in", CartIn, 0, 5, 4),
    R(LS "Check for cart out", CartOut, 0, 11, 5),
    R(LS "Unlock the cart", CartUnlock, 3, N, N),
    R(LS "Disable status checking", StatusDisable, 1, N, N),
    R(LS "Open cassette door", DoorOpen, 3, N, N),
    R(LS "Turn ON the \"pull out cart\" light", PullOutLightOn, 1, N, N),
    R(LS "Wait for the operator to pull out the cart", WaitPullOut, 1, N, N),
    R(LS "Lock the cart in position", CartLock, 3, N, N),
    R(LS "Close cassette door", DoorClose, 3, N, N),
    R(LS "Enable status checking", StatusEnable, 1, N, N),
    R(LS "Turn OFF the \"pull out cart\" light", PullOutLightOff, 1, N, N),
    R(LS "Turn ON the \"cart parked\" light", ParkedLightOn, 1, 51, N),
    R(LS "Check for cart in", CartIn, 0, 29, 16),
    R(LS "Check for cart out", CartOut, 0, 17, 17),
    R(LS "Move Lock/Eject mechanism to lock postion", LockEngage, 3, N, N),
    R(LS "Disable status checking", StatusDisable, 1, N, N),
    R(LS "Open cassette door", DoorOpen, 3, N, N),
    R(LS "Unlock the cart", CartUnlock, 3, N, N),
    R(LS "Turn ON the \"push in cart\" light", PushInLightOn, 1, N, N),
    R(LS "Wait for the operator to start pushing in the cart", WaitStartPushIn, 1, N, N),
    R(LS "Turn OFF the \"cart parked\" light", ParkedLightOff, 1, N, N),
    R(LS "Wait for the operator to push in the cart", WaitPushIn, 1, N, N),
    R(LS "Lock the cart in position", CartLock, 3, N, N),
    R(LS "Close cassette door", DoorClose, 3, N, N),
    R(LS "Enable status checking", StatusEnable, 1, N, N),
    R(LS "Turn OFF the \"push in cart\" light", PushInLightOff, 1, 29, N),
    R(LS "Move to the eject position", MoveToEject, 1, N, N),
    R(LS "Open cassette door (old MCU only)", DoorOpenOld, 3, N, N),
    R(LS "Eject the cassette", EjectCassette, 3, N, N),
    R(LS "Set the cassette OUT status", SetOut, 1, N, N),
    R(LS "Move to the unload position", DownToLoadFromLock, 1, N, N),
    R(LS "Move Lock/Eject mechanism to lock postion", LockEngage, 3, N, N),
    R(LS "Verify the cassette is locked to the cart", CassetteOnCart, 0, 41, 36),
    R(LS "Move Lock/Eject mechanism to eject postion", EjectEngaged, 3, N, N),
    R(LS "Move to the lock position", UpToLockFromLoad, 1, N, N),
    R(LS "Lock the cassette", LockCassetteCassette, 3, N, N),
    R(LS "Set the cassette IN status", SetIn, 1, N, N),
    R(LS "Suspend", SuspendStep, 1, N, 31),
    R(LS "Disable status checking", StatusDisable, 1, N, N),
    R(LS "Open cassette door (new MCU only)", DoorOpenNew, 3, N, N),
    R(LS "Unlock the cart", CartUnlock, 3, N, N),
    R(LS "Turn ON the \"pull out cart\" light", PullOutLightOn, 1, N, N),
    R(LS "Wait for the operator to pull out the cart", WaitPullOut, 1, N, N),
    R(LS "Lock the cart in position", CartLock, 3, N, N),
    R(LS "Close cassette door", DoorClose, 3, N, N),
    R(LS "Enable status checking", StatusEnable, 1, N, N),
    R(LS "Turn OFF the \"pull out cart\" light", PullOutLightOff, 1, N, N),
    R(LS "Turn ON the \"cart parked\" light", ParkedLightOn, 1, 51, N),
    R(LS "Move to the load position", MoveToLoad, 1, N, N),
    R(LS "Move Lock/Eject mechanism to eject postion", EjectEngaged, 3, N, N),
    R(LS "Disable status checking", StatusDisable, 1, N, N),
    R(LS "Open cassette door", DoorOpen, 3, N, N),
    R(LS "Unlock the cart", CartUnlock, 3, N, N),
    R(LS "Turn ON the \"push in cart\" light", PushInLightOn, 1, N, N),
    R(LS "Wait for the operator to start pushing in the cart", WaitStartPushIn, 1, N, N),
    R(LS "Turn OFF the \"cart parked\" light", ParkedLightOff, 1, N, N),
    R(LS "Wait for the operator to push in the cart", WaitPushIn, 1, N, N),
    R(LS "Lock the cart in position", CartLock, 3, N, N),
    R(LS "Close cassette door (new MCU only)", DoorClosePartial, 3, N, N),
    R(LS "Enable status checking", StatusEnable, 1, N, N),
    R(LS "Turn OFF the \"push in cart\" light", PushInLightOff, 1, N, N),
    R(LS "Move to the lock position", UpToLockFromLoad, 1, N, N),
    R(LS "Lock the cassette to the MCU", LockCassetteCassette, 3, N, N),
    R(LS "Set the cassette IN status", SetIn, 1, N, N),
    R(LS "Close cassette door (old MCU only)", DoorCloseOld, 3, N, N),
    R(LS "Initialize Adaptive Slipsheet Threshold", AdaptiveThresholdInit, 3, N, N),
    R(LS "Release cassette control", MDHCTPCASSETTE_ControlRelease, 1, N, N),
    R(LS "End", nullptr, 1, N, N),
};
static_assert(sizeof(T_Load) / sizeof(T_Load[0]) == 71, "Load has 71 rows");
static_assert(sizeof(T_Unload) / sizeof(T_Unload[0]) == 27, "Unload has 27 rows");
// Delicate media: the picker tells the cassette when it found a slipsheet.
const MDH_SequenceStep T_PositionDm[] = {
    R(PS "Initialize inter-task state machine triggers", MDHCTPCASSETTE_TriggersInitialize, 1, N, N),
    R(PS "Start next sequence", MDHCTPCASSETTE_NextSequenceStart, 1, N, N),
    R(PS "Obtain cassette control", MDHCTPCASSETTE_ControlObtain, 1, N, N),
    R(PS "Prepare for position", PrepareForPosition, 1, N, N),
    R(PS "Move to pick position", MoveToPick, 3, N, N),
    R(PS "Release cassette control", MDHCTPCASSETTE_ControlRelease, 1, N, N),
    R(PS "Trigger picker pick", MDHCTPCASSETTE_PickerPickTrigger, 1, N, N),
    R(PS "Wait for trigger", MDHCTPCASSETTE_DelicateTriggersWait, 1, N, N),
    R(PS "Check trigger for position or disposal", MDHCTPCASSETTE_PositionOrDisposalCheck, 0, 9, 65),
    R(PS "Check for slipsheet disposal trigger", MDHCTPCASSETTE_DisposalTriggerCheck, 0, 10, 2),
    R(PS "Prepare for SS disposal", PrepareForSSDisposal, 1, N, N),
    R(PS "Check for cart in", CartIn, 0, 22, 12),
    RETURN_CART(PS),
    DISPOSAL_CORE(PS, 24),
    R(PS "Close cassette door (old MCU only)", DoorCloseOld, 1, 3, N),
    R(PS "End", nullptr, 1, N, N),
};
// Row 64 leads back to 3, not 2: the disposal still holds the zone, so the next approach goes on
// without taking it again. Row 8 lets both 2 and 3 through, and row 9 tells them apart.
static_assert(sizeof(T_PositionDm) / sizeof(T_PositionDm[0]) == 66, "delicate-media Position has 66 rows");
static_assert(sizeof(T_Init) / sizeof(T_Init[0]) == 35, "Init has 35 rows");
static_assert(sizeof(T_Position) / sizeof(T_Position[0]) == 117, "Position has 117 rows");
static_assert(sizeof(T_Release) / sizeof(T_Release[0]) == 23, "Release has 23 rows");

// ---- Validation -------------------------------------------------------------------------------------
u8 Validate() {
    if (SimText("Validation Complete ( simulation )\n")) return 1;
    if (F_Validated) {
        VBS_Printf(MDH_VBS_SERVICE, "Validation already done... not doing it again\n");
        return 1;
    }
    if (!MDHCTPCASSETTE_ValidationEnabled) {
        VBS_Printf(MDH_VBS_SERVICE, "Cassette validation not enabled\n");
        return 1;
    }
    bool any_present = false;
    for (const MDHCTP_Bay& b : MDHCTP_Bays) any_present = any_present || b.cassette_present != 0;
    // The sweep runs the elevator: it holds the zone like every other move.
    if (!MDHCTPCASSETTE_ControlObtain()) return 0;
    if (!MoveToLevel(4)) return 0;
    // The sweep starts at the lock height of the top level. If the way up fails with 40312, the
    // elevator may have started above that height, so it is looked for downward; another fault
    // ends the validation.
    if (!UpToLock()) {
        u16 code = 0;
        u32 buttons = 0;
        MDHCORE_FaultGet(P0, &code, &buttons);
        if (ERR_ParamErrorCodeGet(code) != 40312 || !DownToLock()) return 0;
    }
    // Jog returns with the motor running; the loop below watches the sensors while the elevator
    // goes down, and McuStop ends the move.
    if (!Jog("MCU move down (fast)", true, false)) return 0;
    u16 level = 0;
    u8 bits = 0;
    u16 status = PositionGet(&level, &bits);
    bool pick_off = false, pick_on = false, seen[5] = {};
    // Ends below cassette 1, at level 0, or at a failed read. Sampled every 5 ticks, 250 ms at 50
    // ms per tick.
    while (status == 0 && level != 0) {
        NU_Sleep(5);
        status = PositionGet(&level, &bits);
        if (status != 0) break;
        (bits & 1) != 0 ? pick_on = true : pick_off = true;
        if (level >= 1 && On("MCU_SensorCassetteIn")) seen[level] = true;
    }
    McuStop();
    // The motor has stopped: the sweep gives the zone back whatever it found.
    MDHCTPCASSETTE_ControlRelease();
    if (status != 0) return Fault(status, 1);
    // A sweep over the whole height should see the pick sensor both off and on. Not seeing it on
    // is a fault only if a cassette was booked as present before the sweep.
    if (!pick_off) {
        VBS_Printf(MDH_VBS_CUSTOMER, "Pick position sensor apears to be broken (always reading TRUE)\n");
        return Fault(40328, 1);
    }
    if (!pick_on && any_present) {
        VBS_Printf(MDH_VBS_CUSTOMER, "Pick position sensor apears to be broken (always reading FALSE)\n");
        return Fault(40329, 1);
    }
    u8 ok = 1;
    for (u16 b = 1; b <= 4; ++b) {
        VBS_Printf(MDH_VBS_DEBUG, "Cassette %u verified %spresent\n", (unsigned)b, seen[b] ? "" : "NOT ");
        // A bay the store would not book would be trusted wrongly by the next pick.
        if (!MDHCTPUTIL_CassettePresentSet(b - 1, seen[b] ? 1 : 0) || !MDHCTPUTIL_StackShiftSet(b - 1, 0, P0)) return 0;
        // The first mismatch is the fault that stands, but the bays after it are still booked in
        // the store.
        if (!ok) continue;
        // A cassette found in a bay marked as not installed is 40332; an installed one not found
        // is 40333, and that only with the cart home, since otherwise it may be out on the cart.
        if (seen[b] && MDHCTP_Bays[b - 1].cassette_installed == 0) ok = Fault(ERR_ParamErrorCreate(40332, (u32)b), 1);
        else if (!seen[b] && MDHCTP_Bays[b - 1].cassette_installed != 0 && CartIn()) ok = Fault(ERR_ParamErrorCreate(40333, (u32)b), 1);
    }
    if (!ok) return 0;
    F_Validated = 1;
    return 1;
}

// For commands that make one move and stop by themselves. A zone left held after a failure does
// not block the next cassette command, as ControlObtain accepts a zone the cassette already has;
// 7318 stops the motor and gives it back.
u8 Controlled(u8 (*move)(void)) {
    if (!MDHCTPCASSETTE_ControlObtain()) return 0;
    if (!move()) return 0;  // the motor may still run: the zone stays
    return MDHCTPCASSETTE_ControlRelease();
}

}  // namespace

u8 MDHCTPCASSETTE_ValidationEnabled = 1;

// 2 is the cassette bottom, 0 a plate, 1 a slipsheet between them. With a threshold of 350: 350 is
// a plate, 351 a slipsheet, 799 still one and 800 the bottom. The 800 is tested first, so it holds
// even for a larger threshold.
u8 MDHCTPCASSETTE_SSClassify(u32 reading, u16 threshold) {
    if (reading >= 800) return 2;
    return reading <= threshold ? 0 : 1;
}

// Takes the first that applies: the bay's adaptive threshold, the one of its media entry, then
// 350. Any value but 0 in the adaptive field wins, and a bad bay number gets 350 without touching
// the array.
u16 MDHCTPCASSETTE_SSThresholdGet(u16 bay) {
    if (bay < 1 || bay > 4) return 350;
    if (MDHCTP_Bays[bay - 1].ss_sensor_adaptive_thresh != 0) return MDHCTP_Bays[bay - 1].ss_sensor_adaptive_thresh;
    u16 entry = 0;
    // The entry found is numbered from 1, as the mhmedia slots are shown.
    if (MDHCTPUTIL_MediaEntryFind(MDHCTP_Bays[bay - 1].media_index, &entry) == 0 && entry >= 1 && entry <= 16)
        return MDHCTP_MediaEntries[entry - 1].plenum_ss_sensor_thresh;
    return 350;
}

u16 MDHCTPCASSETTE_McuPositionGet(u16* level, u8* bits) { return PositionGet(level, bits); }
// Reduces the height bits to the pick bit. On a failed read PositionGet has left bits at 0, so
// at_pick is 0 as well.
u16 MDHCTPCASSETTE_PositionRead(u16* level, u8* at_pick) {
    u8 bits = 0;
    const u16 status = PositionGet(level, &bits);
    *at_pick = (bits & 1) != 0 ? 1 : 0;
    return status;
}

// An unknown number gets the release table, not null.
const MDH_SequenceStep* MDHCTPCASSETTE_TableGet(u16 which) {
    switch (which) {
        case 0: return T_Init;
        case 1: return T_Position;
        case 2: return T_PositionDm;
        case 3: return T_Unload;
        case 4: return T_SSDisposal;
        case 5: return T_Load;
        default: return T_Release;
    }
}

void MDHCTPCASSETTE_TaskEntry(UNSIGNED, VOID*) {
    MDH_Processors[P0].abort_group = 2;
    // Set before the processor task is entered, so that a recovery has its table from the start.
    MDHCORE_RecoverySet(P0, nullptr, T_Release, nullptr, T_Release);
    MDHCORE_ProcessorTask(P0, nullptr);
}

u8 MDHCTPCASSETTE_SuspendCheck(void) { return MDHCTP_SuspendButtonsTrim(P0, MDH_VBS_CUSTOMER); }

u8 MDHCTPCASSETTE_CommandHandler(MSG_Message* message) {
    MSG_CmdCode code = 0;
    MSG_CmdCodeGet(message, &code);
    VBS_Printf(MDH_VBS_DEBUG, "Cassette command received %d\n", (int)code);
    u8 ok = 0;
    switch (code) {
        case MDHFRDEF_MSG_MEDIA_RELEASE:
        case MDH_CMD_RELEASE: return MDHCORE_CommandSequence(P0, T_Release);
        case 7301:
            // The initialized flag takes the result as it is: a failed Init clears it, even after
            // an earlier good one. The prompt is removed either way.
            ok = MDHCORE_CommandSequence(P0, T_Init);
            MDHCORE_FlagSet(P0, MDHFRDEF_TASK_INITIALIZED, ok);
            PromptRemove();
            return ok;
        // dmpicker selects the table in which the picker's trigger, not the mirror check, reports
        // a slipsheet.
        case 7303: return MDHCORE_CommandSequence(P0, MDHCTP_Opt.dmpicker != 0 ? T_PositionDm : T_Position);
        case 7304: return MDHCORE_CommandSequence(P0, T_SSDisposal);
        case 7305: return MDHCORE_CommandSequence(P0, T_Load);
        case 7306: return MDHCORE_CommandSequence(P0, T_Unload);
        // Clears the mark first, or Validate would answer that it is already done.
        case 7307: F_Validated = 0; return Validate();
        case 7308: return DoorOpen();
        case 7309: return DoorClose();
        case 7310: return EjectEngaged();
        case 7311: return LockEngage();
        case 7312: return CartUnlock();
        case 7313: return CartLock();
        // The zone is taken before the motor starts and stays held after the command returns,
        // because the jog runs on; 7318 ends both.
        case 7314: return MDHCTPCASSETTE_ControlObtain() && Jog("MCU move up (fast)", false, false);
        case 7315: return MDHCTPCASSETTE_ControlObtain() && Jog("MCU move down (fast)", true, false);
        case 7316: return MDHCTPCASSETTE_ControlObtain() && Jog("MCU move up (slow)", false, true);
        case 7317: return MDHCTPCASSETTE_ControlObtain() && Jog("MCU move down (slow)", true, true);
        // Releases only after the stop has succeeded: a stop refused by an abort keeps the zone.
        case 7318: return McuStop() && MDHCTPCASSETTE_ControlRelease();
        case 7319: return Controlled([]() -> u8 { return MoveToLevel(0) ? 1 : 0; });
        case 7320: return Controlled([]() -> u8 { return MoveToLevel(1) ? 1 : 0; });
        case 7321: return Controlled([]() -> u8 { return MoveToLevel(2) ? 1 : 0; });
        case 7323: return Controlled([]() -> u8 { return MoveToLevel(3) ? 1 : 0; });
        case 7324: return Controlled([]() -> u8 { return MoveToLevel(4) ? 1 : 0; });
        case 7325: return Controlled([]() -> u8 { return VerifyCassetteIn() && UpToPick() ? 1 : 0; });
        case 7326: return Controlled([]() -> u8 { return VerifyCassetteIn() && DownToPick() ? 1 : 0; });
        case 7327: return Controlled(UpToLockFromLoad);
        case 7328: return Controlled(DownToLock);
        case 7329: return Controlled(UpToLoad);
        case 7330: return Controlled(DownToLoadFromLock);
        default: break;
    }
    MDHCORE_FaultSet(P0, MDH_ERR_UNKNOWN_COMMAND, 0);
    VBS_Printf(MDH_VBS_CUSTOMER, "%s: unrecognized cassette command!\n", "Error");
    return 0;
}

// ---- Media-scheduler action routines ----------------------------------------------------------------
MDHCTP_SEND_ROUTINE(MDHCTPCASSETTE_InitSend, MDH_CASSETTE, 7301)
MDHCTP_SEND_ROUTINE(MDHCTPCASSETTE_PositionSend, MDH_CASSETTE, 7303)
MDHCTP_SEND_ROUTINE(MDHCTPCASSETTE_LoadSend, MDH_CASSETTE, 7305)
MDHCTP_SEND_ROUTINE(MDHCTPCASSETTE_UnloadSend, MDH_CASSETTE, 7306)
