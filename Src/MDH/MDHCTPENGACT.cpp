// The engine's mechanisms around the drum: backbone, roller, the clamp
// actuator (leading-edge clamps, and the trailing-edge clamps with the drum
// at their position), its lock, the trailing-edge clamp lock, the balance
// weights and the drum vacuum; the backbone position reading and the
// transfer of the trailing-edge clamps between their backbone and the drum.
#include <initializer_list>

#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPENGSEQ.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

// LEC_INIT loads this record through DRS_ParametersRead; MDHCTPENGINE_DrumCurrentSet then changes
// only icts and hands the whole record to DRS_ParametersPatch.
DRS_PatchRecord MDHCTPENGINE_DrumPatchRecord = {};
// -1 means no current has been captured yet. The first LEC_INIT stores icts here, and the clamp
// steps restore the drum current only when the value is not -1.
s32 MDHCTPENGINE_SavedDrumCurrent = -1;

namespace {
constexpr u16 P = MDH_ENGINE;
// Stands for "no fault code" in the fault slots of an actuation and in rows that watch no sensor.
constexpr u16 K_NONE = MDH_ERR_NO_CODE;

IOS_PointHandle* Pt(const char* n) { return MDHCTP_Point(n); }
bool On(const char* n) { return IOS_PointRead(Pt(n)) != 0; }
bool Byp(const char* n) { return IOS_PointBypassGet(Pt(n)) != 0; }
// A bypassed point satisfies both this test and OffOrByp, so the two are not opposites. With a
// sensor bypassed, "is on" and "is off" are both accepted, and the decision rests on the remaining
// points.
bool OnOrByp(const char* n) { return Byp(n) || On(n); }
bool OffOrByp(const char* n) { return Byp(n) || !On(n); }
void Out(const char* n, u8 v) { IOS_PointWrite(Pt(n), v); }

// Pulsed mechanisms: their first-actuation flags and drives A and B.
enum : u8 { PULSE_NONE, PULSE_ROLLER, PULSE_CLAMP, PULSE_BACKBONE };

// One actuation as data. F_There compares it with the machine and F_Fill turns it into the core's
// record. Entries left out of the braces are null and are skipped by both.
struct Row {
    const char* label;
    const char* sim;  // null: silent
    // Drives to switch on; those in off are switched off by the same actuation.
    const char* on[4];
    const char* off[4];
    // Sensors that must read on at the end; those in leave must read off. Each of the two groups
    // has its own fault code.
    const char* arrive[3];
    const char* leave[3];
    u16 arrive_fault, leave_fault;
    u32 timeout, post, statistic;
    u8 pulse;
    u8 fail_buttons;  // 0: the core's
};

// The rows of the plain actuations, by step index (unused indexes empty).
Row F_Rows[MDHCTPENGINE_ACT_COUNT];
// Fills the table once, on first use; the label of the roller-on row tells whether it was done.
// Whoever indexes F_Rows must call this first, otherwise the row is still empty and its label
// null.
void F_RowsBuild() {
    if (F_Rows[MDHCTPENGINE_RLR_ON].label != nullptr) return;
    auto& r = F_Rows;
    // The values follow the field order of Row: here 40616 is the fault for both arriving and
    // leaving, 100 the timeout, 40 the post delay, 307 the statistic, and 0 keeps the core's
    // buttons.
    r[MDHCTPENGINE_RLR_ON] = {"Roller on", "Roller is on ( simulation )\n", {"RLR_OnDrive"}, {"RLR_OffDrive"},
                              {"RLR_SensorOn"}, {"RLR_SensorOff"}, 40616, 40616, 100, 40, 307, PULSE_ROLLER, 0};
    // The no-wait rows name no sensors and have timeout 0, so F_There judges them by the drive
    // outputs alone.
    r[MDHCTPENGINE_RLR_ON_NW] = {"Roller on (no wait)", "Roller is on ( simulation )\n", {"RLR_OnDrive"}, {"RLR_OffDrive"},
                                 {}, {}, K_NONE, K_NONE, 0, 0, 0, PULSE_ROLLER, 0};
    r[MDHCTPENGINE_RLR_OFF] = {"Roller off", "Roller is off ( simulation )\n", {"RLR_OffDrive"}, {"RLR_OnDrive"},
                               {"RLR_SensorOff"}, {"RLR_SensorOn"}, 40616, 40616, 100, 0, 306, PULSE_ROLLER, 15};
    r[MDHCTPENGINE_RLR_OFF_NW] = {"Roller off (no wait)", "Roller is off ( simulation )\n", {"RLR_OffDrive"}, {"RLR_OnDrive"},
                                  {}, {}, K_NONE, K_NONE, 0, 0, 306, PULSE_NONE, 15};
    // No pulse kind here, because F_LecOn never calls F_Pulse; the forced row below does carry
    // PULSE_CLAMP.
    r[MDHCTPENGINE_LEC_ON] = {"LEC on", "LEC is on ( simulation )\n", {"LEC_OnDrive"}, {"LEC_OffDrive"},
                              {"LEC_SensorOn"}, {"LEC_SensorOff"}, 40663, 40663, 100, 20, 301, PULSE_NONE, 0};
    r[MDHCTPENGINE_LEC_ON_FORCE] = {"LEC on (force)", "LEC is on ( simulation )\n", {"LEC_OnDrive"}, {"LEC_OffDrive"},
                                    {"LEC_SensorOn"}, {"LEC_SensorOff"}, 40663, 40663, 100, 20, 0, PULSE_CLAMP, 0};
    r[MDHCTPENGINE_LEC_OFF] = {"LEC off", "LEC is off ( simulation )\n", {"LEC_OffDrive"}, {"LEC_OnDrive"},
                               {"LEC_SensorOff"}, {"LEC_SensorOn"}, 40663, 40663, 100, 10, 300, PULSE_CLAMP, 0};
    r[MDHCTPENGINE_LEC_OFF_NW] = {"LEC off (no wait)", "LEC is off ( simulation )\n", {"LEC_OffDrive"}, {"LEC_OnDrive"},
                                  {}, {}, K_NONE, K_NONE, 0, 0, 0, PULSE_CLAMP, 0};
    // One drive serves both directions: LEC_LockDrive on locks, off unlocks. The trailing-edge
    // lock further down has the opposite sense, TEC_UnlockDrive on meaning unlocked.
    r[MDHCTPENGINE_LEC_LOCK] = {"LEC lock", "LEC is locked ( simulation )\n", {"LEC_LockDrive"}, {}, {"LEC_SensorLock"},
                                {"LEC_SensorUnlock"}, 40663, 40663, 80, 0, 0, PULSE_NONE, 0};
    r[MDHCTPENGINE_LEC_UNLOCK] = {"LEC unlock", "LEC is unlocked ( simulation )\n", {}, {"LEC_LockDrive"},
                                  {"LEC_SensorUnlock"}, {"LEC_SensorLock"}, 40663, 40663, 80, 0, 0, PULSE_NONE, 0};
    // Same drives and sensors as the leading-edge rows, since one actuator does both jobs. What
    // differs is the fault code, 40664 instead of 40663, and the statistic.
    r[MDHCTPENGINE_TEC_ON] = {"TEC on", "TEC is on ( simulation )\n", {"LEC_OnDrive"}, {"LEC_OffDrive"},
                              {"LEC_SensorOn"}, {"LEC_SensorOff"}, 40664, 40664, 100, 20, 303, PULSE_CLAMP, 0};
    // Copied from the row above, so it has to be filled after it; only the statistic is cleared.
    r[MDHCTPENGINE_TEC_ON_NOCHECK] = r[MDHCTPENGINE_TEC_ON];
    r[MDHCTPENGINE_TEC_ON_NOCHECK].statistic = 0;
    r[MDHCTPENGINE_TEC_OFF] = {"TEC off", "TEC is off ( simulation )\n", {"LEC_OffDrive"}, {"LEC_OnDrive"},
                               {"LEC_SensorOff"}, {"LEC_SensorOn"}, 40664, 40664, 100, 0, 302, PULSE_CLAMP, 0};
    r[MDHCTPENGINE_TEC_LOCK] = {"TEC lock", "TEC is locked ( simulation )\n", {}, {"TEC_UnlockDrive"}, {"TEC_SensorLock"},
                                {"TEC_SensorUnlock"}, 40664, 40664, 80, 0, 304, PULSE_NONE, 0};
    r[MDHCTPENGINE_TEC_UNLOCK] = {"TEC unlock", "TEC is unlocked ( simulation )\n", {"TEC_UnlockDrive"}, {},
                                  {"TEC_SensorUnlock"}, {"TEC_SensorLock"}, 40664, 40664, 80, 0, 305, PULSE_NONE, 0};
    r[MDHCTPENGINE_TEC_UNLOCK_NW] = {"TEC unlock (no wait)", "TEC is unlocked ( simulation )\n", {"TEC_UnlockDrive"}, {},
                                     {}, {}, K_NONE, K_NONE, 0, 0, 305, PULSE_NONE, 0};
    r[MDHCTPENGINE_BAL_AWAY_RETRACT] = {"Retract the away side balance weight actuator",
                                        "Away side balance weight actuator is retracted ( simulation )\n", {},
                                        {"BAL_AwaySideDrive"}, {"BAL_SensorAwaySideRetract"}, {}, 40673, K_NONE, 100, 0,
                                        354, PULSE_NONE, 15};
    // Extension is proven by the Extend sensor reading off, which is why it stands under leave
    // with 40673 as the leave fault. Retraction uses the Retract sensor reading on, with 40673 as
    // the arrive fault.
    r[MDHCTPENGINE_BAL_AWAY_EXTEND] = {"Extend the away side balance weight actuator",
                                       "Away side balance weight actuator is extended ( simulation )\n",
                                       {"BAL_AwaySideDrive"}, {}, {}, {"BAL_SensorAwaySideExtend"}, K_NONE, 40673, 100, 0,
                                       353, PULSE_NONE, 15};
    r[MDHCTPENGINE_BAL_HOME_RETRACT] = {"Retract the home side balance weight actuator",
                                        "Home side balance weight actuator is retracted ( simulation )\n", {},
                                        {"BAL_HomeSideDrive"}, {"BAL_SensorHomeSideRetract"}, {}, 40673, K_NONE, 100, 0,
                                        352, PULSE_NONE, 15};
    r[MDHCTPENGINE_BAL_HOME_EXTEND] = {"Extend the home side balance weight actuator",
                                       "Home side balance weight actuator is extended ( simulation )\n",
                                       {"BAL_HomeSideDrive"}, {}, {}, {"BAL_SensorHomeSideExtend"}, K_NONE, 40673, 100, 0,
                                       351, PULSE_NONE, 15};
}

// The mechanism already stands where the row takes it.
bool F_There(const Row& r) {
    // A bypassed sensor never speaks against the position, whether it is listed under arrive or
    // leave.
    for (const char* n : r.arrive)
        if (n != nullptr && !OnOrByp(n)) return false;
    for (const char* n : r.leave)
        if (n != nullptr && !OffOrByp(n)) return false;
    // The drives have to match as well, and a bypass does not help them. A mechanism resting in
    // place with its drive in the wrong state is therefore actuated again.
    for (const char* n : r.on)
        if (n != nullptr && !On(n)) return false;
    for (const char* n : r.off)
        if (n != nullptr && On(n)) return false;
    return true;
}

// Works a mechanism back and forth before its first real actuation. Drive A and drive B are each
// energised six times, with twelve one-tick sleeps between the changes. Nothing happens again
// until the kind's flag is cleared.
void F_Pulse(u8 kind) {
    if (kind == PULSE_NONE) return;
    // Kinds start at 1, so kind - 1 indexes the flags and both drive tables; the enum order and
    // the order of those tables must stay the same.
    u8& flag = MDHCTPENGINE_FirstActuationFlags[kind - 1];
    if (flag != 0) return;
    static const char* const a_drive[3] = {"RLR_OnDrive", "LEC_OnDrive", "BM_HorizontalDrive"};
    static const char* const b_drive[3] = {"RLR_OffDrive", "LEC_OffDrive", "BM_TiltDrive"};
    const char* a = a_drive[kind - 1];
    const char* b = b_drive[kind - 1];
    Out(a, 1);
    for (int i = 0; i < 5; ++i) {
        NU_Sleep(1);
        Out(a, 0);
        Out(b, 1);
        NU_Sleep(1);
        Out(a, 1);
        Out(b, 0);
    }
    NU_Sleep(1);
    Out(a, 0);
    Out(b, 1);
    NU_Sleep(1);
    // Both drives end up off, so the caller must follow with the actuation that sets them as
    // wanted.
    Out(b, 0);
    flag = 1;
}

// Builds the engine's shared actuation record from a row and runs it to its end. The record is
// cleared first, so nothing of the previous actuation, such as a vacuum wait, carries over.
u8 F_Fill(const Row& r, u16 count) {
    MDH_Actuation& a = MDHCTPENGINE_Record(P);
    MDHCORE_ActuationClear(&a);
    for (u16 i = 0; i < MDH_ACTUATION_ENTRIES; ++i) a.faults[i] = MDH_ActuationFaults{K_NONE, K_NONE, K_NONE};
    // Null names leave the cleared entry as it is. The second bound keeps the copy inside the
    // record should it have fewer than four entries.
    for (u16 i = 0; i < 4 && i < MDH_ACTUATION_ENTRIES; ++i) {
        if (r.on[i] != nullptr) a.on[i] = Pt(r.on[i]);
        if (r.off[i] != nullptr) a.off[i] = Pt(r.off[i]);
    }
    for (u16 i = 0; i < 3; ++i) {
        if (r.arrive[i] != nullptr) a.arrive[i] = Pt(r.arrive[i]);
        if (r.leave[i] != nullptr) a.leave[i] = Pt(r.leave[i]);
        a.faults[i] = MDH_ActuationFaults{r.arrive_fault, r.leave_fault, K_NONE};
    }
    a.timeout = r.timeout;
    a.post_delay = r.post;
    a.statistic = r.statistic;
    const u8 ok = MDHCORE_ActuateAndWait(&a, P, count);
    // The core has already recorded the fault. Its code is read back and recorded again with the
    // row's own buttons, so only the button choice changes.
    if (ok == 0 && r.fail_buttons != 0) {
        u16 code = 0;
        MDHCORE_FaultGet(P, &code, nullptr);
        MDHCORE_FaultSet(P, code, r.fail_buttons);
    }
    return ok;
}

// Gives the highest used index plus one and never less than 1. The rows of F_Rows use index 0 only
// and so give 1; the backbone move passes its own count instead.
u16 F_Count(const Row& r) {
    u16 n = 1;
    for (u16 i = 0; i < 3; ++i)
        if (r.on[i] != nullptr || r.off[i] != nullptr || r.arrive[i] != nullptr || r.leave[i] != nullptr) n = i + 1;
    return n;
}

// The plain shape: announce, simulate, already there, preconditions, pulse, actuate.
u8 F_Plain(u16 which, u8 (*before)(void) = nullptr) {
    F_RowsBuild();
    const Row& r = F_Rows[which];
    // The order matters: a simulated engine returns before any point is read or written, and a
    // mechanism already in place returns before its preconditions are asked. An already engaged
    // roller thus succeeds without a look at the drum.
    if (MDHCTPENGINE_StepAnnounce(r.label) == 0) return 0;
    if (MDHCTPENGINE_Simulated(r.sim) != 0) return 1;
    if (F_There(r)) return 1;
    // Preconditions come before the pulse, because the pulse already moves the mechanism.
    if (before != nullptr && before() == 0) return 0;
    F_Pulse(r.pulse);
    return F_Fill(r, F_Count(r));
}

u8 F_DrumStopped() { return MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_ENSURE_STOPPED); }
// The roller may come on only with the drum stopped and the clamp actuator off; F_LecOn asks the
// reverse, that the roller is off.
u8 F_RollerBefore() { return F_DrumStopped() && MDHCTPENGINE_Act(MDHCTPENGINE_LEC_ENSURE_OFF) ? 1 : 0; }

// Lock (or unlock) with retry: up to three tries, the drive nudged between them.
u8 F_LockTry(bool lock) {
    // Makes one plain attempt, and if that fails nudges the drive twice and makes a second one. A
    // nudge writes the wanted level and then the opposite one.
    const u16 step = lock ? MDHCTPENGINE_LEC_LOCK : MDHCTPENGINE_LEC_UNLOCK;
    const u8 first = lock ? 1 : 0;
    // With either lock sensor bypassed a plain attempt could not be confirmed by both readings, so
    // it is left out and the drive is always nudged first.
    if (!Byp("LEC_SensorLock") && !Byp("LEC_SensorUnlock")) {
        if (MDHCTPENGINE_Act(step) != 0) return 1;
        Out("LEC_LockDrive", first);
        NU_Sleep(2);
        Out("LEC_LockDrive", static_cast<u8>(first ^ 1u));
        NU_Sleep(2);
    }
    Out("LEC_LockDrive", first);
    NU_Sleep(2);
    // Ending on the opposite level is needed: F_There then finds the drive in the wrong state, and
    // the following step really switches it instead of reporting that it is already there.
    Out("LEC_LockDrive", static_cast<u8>(first ^ 1u));
    NU_Sleep(2);
    return MDHCTPENGINE_Act(step);
}
// Each round can actuate twice, so with both sensors live the step may run six times before 0 is
// returned.
u8 F_LockRetry(bool lock) {
    for (int i = 0; i < 3; ++i)
        if (F_LockTry(lock) != 0) return 1;
    return 0;
}

// Closes the leading-edge clamps: preconditions, lock, raised drum current with the drum held
// static, then the actuator. F_Plain cannot be used because the lock and the current have to be
// set in between.
u8 F_LecOn() {
    F_RowsBuild();
    const Row& r = F_Rows[MDHCTPENGINE_LEC_ON];
    if (MDHCTPENGINE_StepAnnounce(r.label) == 0) return 0;
    if (MDHCTPENGINE_Simulated(r.sim) != 0) return 1;
    if (F_There(r)) return 1;
    if (F_DrumStopped() == 0 || MDHCTPENGINE_LecUnloadPositionCheck() == 0 ||
        MDHCTPENGINE_Act(MDHCTPENGINE_RLR_ENSURE_OFF) == 0)
        return 0;
    // Started before the first output is touched, so slot 3 is already running whatever fails from
    // here on.
    MDHCTPUTIL_TimerStart(3, 36000);
    // A failed lock returns while the drum current is still unchanged, so there is nothing to
    // restore.
    if (F_LockRetry(true) == 0) return 0;
    // The current goes up to 5000 mA before the static step and the clamp movement; after success
    // it drops to 1000 mA.
    MDHCTPENGINE_DrumCurrentSet(5000);
    u8 ok = MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_STATIC);
    if (ok != 0) ok = F_Fill(r, 1);
    if (ok != 0) {
        MDHCTPENGINE_DrumCurrentSet(1000);
    } else if (MDHCTPENGINE_SavedDrumCurrent != -1) {
        // The raised current must not stay on the idle drum; slot 3 keeps
        // running, it is what releases the actuator later.
        MDHCTPENGINE_DrumCurrentSet(MDHCTPENGINE_SavedDrumCurrent);
    }
    return ok;
}

// The forced variant leaves out the unload position check, the roller check and the drum current
// handling. A stopped drum, the running slot 3 and the lock are still required.
u8 F_LecOnForce() {
    F_RowsBuild();
    const Row& r = F_Rows[MDHCTPENGINE_LEC_ON_FORCE];
    if (MDHCTPENGINE_StepAnnounce(r.label) == 0) return 0;
    if (MDHCTPENGINE_Simulated(r.sim) != 0) return 1;
    if (F_There(r)) return 1;
    if (F_DrumStopped() == 0) return 0;
    MDHCTPUTIL_TimerStart(3, 36000);
    if (F_LockRetry(true) == 0) return 0;
    F_Pulse(r.pulse);
    return F_Fill(r, 1);
}

// Opens the clamps and then unlocks, the reverse of F_LecOn, which locks first. There is no
// stopped-drum precondition here.
u8 F_LecOff() {
    F_RowsBuild();
    const Row& r = F_Rows[MDHCTPENGINE_LEC_OFF];
    if (MDHCTPENGINE_StepAnnounce(r.label) == 0) return 0;
    if (MDHCTPENGINE_Simulated(r.sim) != 0) return 1;
    if (!F_There(r)) {
        MDHCTPENGINE_DrumCurrentSet(5000);
        F_Pulse(r.pulse);
        if (F_Fill(r, 1) == 0) return 0;
        // Stopped only after the actuation succeeded; after a failure slot 3 keeps running and can
        // still release the actuator.
        MDHCTPUTIL_TimerStop(3);
    }
    // Also reached when the clamps were already off, so a repeated call still brings back the
    // saved current and unlocks.
    if (MDHCTPENGINE_SavedDrumCurrent != -1) MDHCTPENGINE_DrumCurrentSet(MDHCTPENGINE_SavedDrumCurrent);
    return F_LockRetry(false);
}

// Starts the release without watching sensors. It leaves the drum current at 5000 mA and the lock
// as it is; a later LEC_OFF restores the saved current and unlocks.
u8 F_LecOffNoWait() {
    F_RowsBuild();
    const Row& r = F_Rows[MDHCTPENGINE_LEC_OFF_NW];
    if (MDHCTPENGINE_StepAnnounce(r.label) == 0) return 0;
    if (MDHCTPENGINE_Simulated(r.sim) != 0) return 1;
    if (F_There(r)) return 1;
    MDHCTPUTIL_TimerStop(3);
    MDHCTPENGINE_DrumCurrentSet(5000);
    F_Pulse(r.pulse);
    const u8 ok = F_Fill(r, 1);
    if (ok != 0) MDHCTPUTIL_TimerStop(3);
    return ok;
}

// The fly-off guard is asked first; only then is the present drum angle tested as a valid
// trailing-edge clamp position.
u8 F_TecPositionCheck() {
    if (MDHCTPENGINE_FlyoffGuard() == 0) return 0;
    return MDHCTPENGINE_TecValidCheck(MDHCTPENGINE_DrumAngle());
}
// Runs as the precondition of F_Plain, so slot 3 starts only when the actuator is really about to
// switch on, not when it is already on or simulated.
u8 F_TecOnBefore() {
    if (F_DrumStopped() == 0 || F_TecPositionCheck() == 0) return 0;
    MDHCTPUTIL_TimerStart(3, 36000);
    return 1;
}
// Drops the guard and the angle check, which lets the clamps be actuated at whatever angle the
// drum stands. The stopped drum remains a condition.
u8 F_TecOnNoCheckBefore() {
    if (F_DrumStopped() == 0) return 0;
    MDHCTPUTIL_TimerStart(3, 36000);
    return 1;
}
u8 F_TecOff() {
    const u8 ok = F_Plain(MDHCTPENGINE_TEC_OFF);
    // F_Plain also returns 1 when simulated, hence the second test: slot 3 is stopped only for a
    // real actuator that is off.
    if (ok != 0 && MDHCORE_SimulatedCheck(P) == 0) MDHCTPUTIL_TimerStop(3);
    return ok;
}

// Checks without actuation; FALSE records the fault with buttons 13.
u8 F_Ensure(const char* text, bool announce, const char* sim, bool ok, u16 fault) {
    // An announced check can be refused and then returns 0; the unannounced form only prints its
    // text and goes on.
    if (announce) {
        if (MDHCTPENGINE_StepAnnounce(text) == 0) return 0;
    } else {
        MDHCTPENGINE_StepTextPrint(text);
    }
    // A simulated engine passes whatever ok says. The caller has worked out ok beforehand, so the
    // points were read even in that case.
    if (MDHCTPENGINE_Simulated(sim) != 0) return 1;
    if (ok) return 1;
    MDHCORE_FaultSet(P, fault, 13);
    return 0;
}
// The sensor decides while it is live. Once bypassed, the stored te_clamps_on_drum takes its
// place, so the answer is only as good as the last booking.
bool F_ClampsOnBackbone() {
    if (Byp("TEC_SensorClamp")) return MDHCTP_Mh.te_clamps_on_drum == 0;
    return On("TEC_SensorClamp");
}
bool F_ClampsOffBackbone() {
    if (Byp("TEC_SensorClamp")) return MDHCTP_Mh.te_clamps_on_drum != 0;
    return !On("TEC_SensorClamp");
}

u8 F_TecAtPosition() {
    if (MDHCTPENGINE_StepAnnounce("Ensuring TE clamps at the correct position") == 0) return 0;
    if (MDHCTPENGINE_Simulated("TE clamps are at correct position (simulation)\n") != 0) return 1;
    // Two separate failures: clamps still on their backbone give 40608, clamps on the drum but at
    // the wrong angle give 40685 with buttons 8.
    if (!F_ClampsOffBackbone()) {
        MDHCORE_FaultSet(P, 40608, 13);
        return 0;
    }
    const MDS_MediaArguments* a = MDH_Processors[P].media_arguments;
    // Without media arguments the position is worked out for a main scan size of 0.
    const u32 tec = MDHCTPENGINE_PlateTecPosition(a != nullptr ? a->MainScanUm : 0, 0);
    // A full turn is 360000, so 500 is half a degree. The comparison is circular: 359900 and 100
    // are only 200 apart across zero and pass.
    if (MDHCTPUTIL_CircularRangeCheck(500, tec, MDHCTPENGINE_Wrap(MDHCTP_Mh.te_clamp_pos), 360000) != 0) return 1;
    MDHCORE_FaultSet(P, 40685, 8);
    return 0;
}

// ---- Drum vacuum ---------------------------------------------------------------------------
bool F_Dump() { return (MDHCTP_Mh.hardware_config & 0x100u) != 0; }
u32 F_Vac() { return IOS_GroupRead(MDHCTP_Group("AI_DVP_Vac")); }
constexpr const char* PUMP1 = "DVP_Pump1Drive";
// The output has two meanings. With hardware bit 0x100 it is the dump valve, otherwise the second
// pump, so F_Dump must be asked before it is switched.
constexpr const char* PUMP2 = "DVP_Pump2OrDumpValveDrive";

// One output through the actuation, optionally waiting on the vacuum.
u8 F_VacActuate(const char* output, u8 value, s8 direction, u32 threshold, u32 post) {
    // Uses the same record as F_Fill and clears it the same way, so one actuation has to finish
    // before the next is built.
    MDH_Actuation& a = MDHCTPENGINE_Record(P);
    MDHCORE_ActuationClear(&a);
    for (u16 i = 0; i < MDH_ACTUATION_ENTRIES; ++i) a.faults[i] = MDH_ActuationFaults{K_NONE, K_NONE, K_NONE};
    (value != 0 ? a.on : a.off)[0] = Pt(output);
    // Direction 1 waits for the reading to rise above the threshold, 0 for it to fall below, and
    // -1 does not wait. The post delay applies only without a wait; a caller that waits has its
    // post value ignored.
    if (direction >= 0) {
        a.analog = MDHCTP_Group("AI_DVP_Vac");
        a.direction = static_cast<u8>(direction);
        a.threshold = threshold;
        a.timeout = 200;
        a.faults[0].analog = 40729;
    } else {
        a.post_delay = post;
    }
    return MDHCORE_ActuateAndWait(&a, P, 1);
}

u8 F_VacOn(bool wait) {
    if (MDHCTPENGINE_StepAnnounce(wait ? "Drum vacuum on" : "Drum vacuum on (no wait)") == 0) return 0;
    if (MDHCTPENGINE_Simulated("Drum vacuum is on ( simulation )\n") != 0) return 1;
    // The "off" threshold serves both ways: above it the vacuum counts as on, below it as off.
    const u32 t = MDHCTP_Mh.drum_vac_off_thresh;
    const s8 dir = wait ? 1 : -1;
    if (F_Dump()) {
        // A running pump is enough for the no-wait form; the waiting form also wants the reading
        // above the threshold.
        if (On(PUMP1) && (!wait || F_Vac() > t)) return 1;
        return F_VacActuate(PUMP1, 1, dir, t, 0);
    }
    const bool p1 = On(PUMP1), p2 = On(PUMP2);
    if (p1 && p2 && (!wait || F_Vac() > t)) return 1;
    // Also taken when both pumps run but the vacuum is still low: writing pump 2 on again changes
    // nothing, and the actuation supplies the wait.
    if (p1) return F_VacActuate(PUMP2, 1, dir, t, 0);
    if (!p2) {
        // Both pumps at once would overload the supply: the second follows.
        Out(PUMP1, 1);
        NU_Sleep(60);
        return F_VacActuate(PUMP2, 1, dir, t, 0);
    }
    // Only pump 2 is running here, so pump 1 is added.
    return F_VacActuate(PUMP1, 1, dir, t, 0);
}

// The checked form waits until the reading falls below the threshold. The unchecked one switches
// off and uses a post delay of 100 instead.
u8 F_VacOff(bool check) {
    if (MDHCTPENGINE_StepAnnounce(check ? "Drum vacuum off" : "Drum vacuum off (no check)") == 0) return 0;
    if (MDHCTPENGINE_Simulated("Drum vacuum is off ( simulation )\n") != 0) return 1;
    const u32 t = MDHCTP_Mh.drum_vac_off_thresh;
    const s8 dir = check ? 0 : -1;
    const u32 post = check ? 0 : 100;
    if (F_Dump()) {
        if (!On(PUMP1) && (!check || F_Vac() < t)) return 1;
        return F_VacActuate(PUMP1, 0, dir, t, post);
    }
    const bool p1 = On(PUMP1), p2 = On(PUMP2);
    if (!p1 && !p2 && (!check || F_Vac() < t)) return 1;
    // With both pumps running they are switched off one after the other, 40 ticks apart, and only
    // the second goes through the actuation with its wait.
    if (p1 && p2) {
        Out(PUMP1, 0);
        NU_Sleep(40);
        return F_VacActuate(PUMP2, 0, dir, t, post);
    }
    if (p1) return F_VacActuate(PUMP1, 0, dir, t, post);
    // Covers pump 2 running alone, and also no pump running while the vacuum has not yet fallen:
    // the output is written off again and the wait does the rest.
    return F_VacActuate(PUMP2, 0, dir, t, post);
}

u8 F_DumpValve(bool on, bool wait) {
    // Without a dump valve the step succeeds at once and must not go further, because the same
    // output would switch the second pump.
    if (!F_Dump()) return 1;
    static const char* const texts[2][2] = {{"Drum vacuum dump valve off (no wait)", "Drum vacuum dump valve off"},
                                            {"Drum vacuum dump valve on (no wait)", "Drum vacuum dump valve on"}};
    if (MDHCTPENGINE_StepAnnounce(texts[on][wait]) == 0) return 0;
    if (MDHCTPENGINE_Simulated(on ? "Drum vacuum dump valve is on ( simulation )\n"
                                  : "Drum vacuum dump valve is off ( simulation )\n") != 0)
        return 1;
    // The no-wait form skips the write when the output already stands as wanted; the waiting form
    // always actuates and waits for the reading.
    if (!wait) {
        if (On(PUMP2) == on) return 1;
        return F_VacActuate(PUMP2, on ? 1 : 0, -1, 0, 0);
    }
    // Opening the valve lets the vacuum fall, so it waits for a reading below the off threshold;
    // closing it waits for a reading above 315.
    return on ? F_VacActuate(PUMP2, 1, 0, MDHCTP_Mh.drum_vac_off_thresh, 0) : F_VacActuate(PUMP2, 0, 1, 315, 0);
}

// ---- Backbone ------------------------------------------------------------------------------
struct Pattern {
    // Wanted state of the four backbone drives, in the order of F_DriveNames. Code that copies a
    // pattern into an array relies on that order.
    u8 tilt, horizontal, load, unload;
};
// Indexed by position: tilted load, horizontal load, tilted unload, horizontal unload; the label,
// simulation and statistic tables use the same order. For example {0, 1, 1, 0} is horizontal load,
// with the horizontal and load drives on and the other two off.
const Pattern F_Patterns[4] = {{1, 0, 1, 0}, {0, 1, 1, 0}, {1, 0, 0, 1}, {0, 1, 0, 1}};
const char* const F_DriveNames[4] = {"BM_TiltDrive", "BM_HorizontalDrive", "BM_LoadDrive", "BM_UnloadDrive"};
constexpr const char* TL = "BM_SensorTiltedLoad";
constexpr const char* HL = "BM_SensorHorizontalLoad";
constexpr const char* TU = "BM_SensorTiltedUnload";
constexpr const char* HU = "BM_SensorHorizontalUnload";
// Machines without the large drum have one sensor for both of these positions, which are the same
// place there.
constexpr const char* HLTU = "BM_SensorHorizontalLoadTiltedUnload";
const char* const F_BmLabels[4] = {"Backbone to the tilted load position", "Backbone to the horizontal load position",
                                   "Backbone to the tilted unload position", "Backbone to the horizontal unload position"};
const char* const F_BmLabelsNw[4] = {
    "Backbone to the tilted load position (no wait)", "Backbone to the horizontal load position (no wait)",
    "Backbone to the tilted unload position (no wait)", "Backbone to the horizontal unload position (no wait)"};
const char* const F_BmSims[4] = {"Backbone is at the tilted load position( simulation )\n",
                                 "Backbone is at the horizontal load position ( simulation )\n",
                                 "Backbone is at the tilted unload position ( simulation )\n",
                                 "Backbone is at the horizontal unload position ( simulation )\n"};
const char* const F_BmSimsNw[4] = {"Backbone is at the tilted load position ( simulation )\n",
                                   "Backbone is at the horizontal load position ( simulation )\n",
                                   "Backbone is at the tilted unload position ( simulation )\n",
                                   "Backbone is at the horizontal unload position ( simulation )\n"};
const u32 F_BmStats[4] = {350, 349, 348, 347};

// Target sensor and sensors to leave for a position on this machine.
void F_BmSensors(u16 pos, const char** target, const char* leave[3]) {
    // Entries not needed stay null, and the users of the list skip them.
    leave[0] = leave[1] = leave[2] = nullptr;
    if (MDHCTP_Opt.largedrum != 0) {
        const char* all[4] = {TL, HL, TU, HU};
        *target = all[pos];
        u16 k = 0;
        for (u16 i = 0; i < 4; ++i)
            if (i != pos) leave[k++] = all[i];
        return;
    }
    // Tilted unload becomes horizontal load on the smaller machine. The target is then the shared
    // sensor, the ones to leave are TL and HU, and the third entry stays null.
    const u16 p = pos == MDHCTPENGINE_BM_TU ? static_cast<u16>(MDHCTPENGINE_BM_HL) : pos;
    const char* all[3] = {TL, HLTU, HU};
    const u16 idx = p == MDHCTPENGINE_BM_TL ? 0 : p == MDHCTPENGINE_BM_HL ? 1 : 2;
    *target = all[idx];
    u16 k = 0;
    for (u16 i = 0; i < 3; ++i)
        if (i != idx) leave[k++] = all[i];
}

// Checks once at once and then up to 50 times more, two ticks apart, so a tilted unload table gets
// about 100 ticks to clear.
u8 F_UnloadTableWait() {
    bool clear = MDHCTPUNLOADTB_UntiltedCheck(P) != 0;
    for (u16 i = 0; i < 50 && !clear; ++i) {
        NU_Sleep(2);
        clear = MDHCTPUNLOADTB_UntiltedCheck(P) != 0;
    }
    return clear ? 1 : 0;
}

// The waits a move into the unload table's or the deflector's space needs.
u8 F_BmWaits(u16 pos) {
    const u32 hw = MDHCTP_Mh.hardware_config;
    if (pos == MDHCTPENGINE_BM_HL) {
        // The exemption needs 0x4000 and 0x40000 set and 0x8000 clear: 0x44000 is exempt, 0x4C000
        // is not.
        const bool exempt = (hw & 0x4000u) != 0 && (hw & 0x8000u) == 0 && (hw & 0x40000u) != 0;
        if (MDHCTP_Opt.autoloader != 0 && MDHCTP_Opt.largedrum != 0 && !exempt) return F_UnloadTableWait();
        return 1;
    }
    // Horizontal unload needs the unload table out of the way first and then, where bit 0x40000 is
    // set, the plate deflector sensor on. The two tilted positions need no wait.
    if (pos == MDHCTPENGINE_BM_HU && MDHCTP_Opt.autoloader != 0) {
        if (F_UnloadTableWait() == 0) return 0;
        if ((hw & 0x40000u) != 0 && !Byp("UT_SensorPlateDeflector")) {
            for (u16 i = 0; i < 50; ++i) {
                // The bypass is read again in each round, so setting it during the wait ends the
                // wait with success.
                if (On("UT_SensorPlateDeflector") || Byp("UT_SensorPlateDeflector")) return 1;
                NU_Sleep(2);
            }
            // One last reading after the final sleep, so a deflector arriving during that sleep is
            // not reported as 40828.
            if (!On("UT_SensorPlateDeflector")) {
                MDHCORE_FaultSet(P, 40828, 13);
                return 0;
            }
        }
    }
    return 1;
}

u8 F_BmMove(u16 pos, bool with_sensors) {
    // Tilted unload uses the horizontal load drives on the smaller machine, matching the sensor
    // choice in F_BmSensors.
    const u16 drive_pos = MDHCTP_Opt.largedrum == 0 && pos == MDHCTPENGINE_BM_TU ? static_cast<u16>(MDHCTPENGINE_BM_HL) : pos;
    const Pattern& pat = F_Patterns[drive_pos];
    const u8 values[4] = {pat.tilt, pat.horizontal, pat.load, pat.unload};
    Row r{};
    u16 on = 0, off = 0;
    // Sorts the four drives into the on and off lists. Horizontal load gives on = horizontal, load
    // and off = tilt, unload; each pattern has two of either kind.
    for (u16 i = 0; i < 4; ++i) (values[i] != 0 ? r.on[on++] : r.off[off++]) = F_DriveNames[i];
    r.arrive_fault = r.leave_fault = 40681;
    r.timeout = 140;
    // Without sensors the row keeps no post delay and no statistic. The statistic goes by the
    // requested position, so tilted unload keeps its own number even where it shares the drives.
    if (with_sensors) {
        const char* target = nullptr;
        F_BmSensors(pos, &target, r.leave);
        r.arrive[0] = target;
        r.post = 5;
        r.statistic = F_BmStats[pos];
    }
    // The count must cover the longest list: two drives each way, but three sensors to leave on a
    // large drum. F_Count is bypassed by giving it here.
    return F_Fill(r, with_sensors ? (MDHCTP_Opt.largedrum != 0 ? 3 : 2) : 2);
}

// The drives must match exactly, and only then are the sensors asked, where a bypass counts as
// agreement. With all sensors bypassed the drive pattern alone decides.
bool F_BmThere(u16 pos) {
    const u16 drive_pos = MDHCTP_Opt.largedrum == 0 && pos == MDHCTPENGINE_BM_TU ? static_cast<u16>(MDHCTPENGINE_BM_HL) : pos;
    const Pattern& pat = F_Patterns[drive_pos];
    const u8 values[4] = {pat.tilt, pat.horizontal, pat.load, pat.unload};
    for (u16 i = 0; i < 4; ++i)
        if ((On(F_DriveNames[i]) ? 1 : 0) != values[i]) return false;
    const char* target = nullptr;
    const char* leave[3];
    F_BmSensors(pos, &target, leave);
    if (!OnOrByp(target)) return false;
    for (const char* n : leave)
        if (n != nullptr && !OffOrByp(n)) return false;
    return true;
}

// Only the named sensor (on or bypassed) of the position's set, the others off or bypassed.
bool F_Only(const char* x) {
    // Names are compared as pointers, so x must be one of the constants above and belong to this
    // machine's set. A sensor from the other set would never be found, and the test would pass
    // with all sensors off.
    const char* large[4] = {TL, HL, TU, HU};
    const char* three[3] = {TL, HLTU, HU};
    const bool big = MDHCTP_Opt.largedrum != 0;
    const u16 n = big ? 4 : 3;
    for (u16 i = 0; i < n; ++i) {
        const char* s = big ? large[i] : three[i];
        if (s == x ? !OnOrByp(s) : !OffOrByp(s)) return false;
    }
    return true;
}

u8 F_BmInit() {
    if (MDHCTPENGINE_StepAnnounce("Backbone init") == 0) return 0;
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    // Without an autoloader init always goes to horizontal load; with one the backbone stays where
    // its sensors show it.
    if (MDHCTP_Opt.autoloader == 0) return MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_HL, 1);
    // Tilted load is both a possible finding and the fallback when no single sensor fits. With
    // every sensor bypassed, F_Only accepts the first name asked, which is horizontal unload.
    u16 pos = MDHCTPENGINE_BM_TL;
    if (F_Only(HU))
        pos = MDHCTPENGINE_BM_HU;
    else if (MDHCTP_Opt.largedrum != 0 && F_Only(TU))
        pos = MDHCTPENGINE_BM_TU;
    else if (F_Only(MDHCTP_Opt.largedrum != 0 ? HL : HLTU))
        pos = MDHCTPENGINE_BM_HL;
    // Called even when the sensors already fit, because the drives may not match yet;
    // MDHCTPENGINE_Backbone returns at once when both do.
    return MDHCTPENGINE_Backbone(pos, 1);
}

u8 F_BalInit() {
    if (MDHCTPENGINE_StepAnnounce("Balance weight init") == 0) return 0;
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    for (u16 side : {MDHCTPENGINE_BAL_AWAY_RETRACT, MDHCTPENGINE_BAL_HOME_RETRACT}) {
        u8 ok = 0;
        // Each side gets up to three tries, the away side first; if it never retracts, the home
        // side is not attempted.
        for (int i = 0; i < 3 && ok == 0; ++i) ok = MDHCTPENGINE_Act(side);
        if (ok == 0) return 0;
    }
    return 1;
}

}  // namespace

// Slot 4 belongs to the load table, and any other processor gets slot 5. The reference is to a
// shared record, so its contents last only until the next actuation is filled in.
MDH_Actuation& MDHCTPENGINE_Record(u16 p) { return MDHCTP_Actuations[p == MDH_LOADTABLE ? 4 : 5]; }

void MDHCTPENGINE_DrumCurrentSet(s32 milliamps) {
    MDHCTPENGINE_DrumPatchRecord.icts = milliamps;
    VBS_Printf(MDH_VBS_DEBUG, "Setting drum current to %y A\n", milliamps);
    DRS_ParametersPatch(&MDHCTPENGINE_DrumPatchRecord);
}

// Returns one bit per position: 1 horizontal unload, 2 tilted unload, 4 horizontal load, 8 tilted
// load, and 0 when nothing fits. The shared position of the smaller machine gives 6, that is 2
// plus 4, so callers can test either bit.
u16 MDHCTPENGINE_BackbonePositionGet(void) {
    if (MDHCTPENGINE_Simulated("Backbone in horizontal load position ( simulation )\n") != 0) return 4;
    struct Candidate {
        u16 code, pattern;
        const char* sensor;
        const char* text;
    };
    const Candidate large[4] = {{1, MDHCTPENGINE_BM_HU, HU, "Backbone in horizontal unload position\n"},
                                {2, MDHCTPENGINE_BM_TU, TU, "Backbone in tilted unload position\n"},
                                {4, MDHCTPENGINE_BM_HL, HL, "Backbone in horizontal load position\n"},
                                {8, MDHCTPENGINE_BM_TL, TL, "Backbone in tilted load position\n"}};
    const Candidate three[3] = {{1, MDHCTPENGINE_BM_HU, HU, "Backbone in horizontal unload position\n"},
                                {6, MDHCTPENGINE_BM_HL, HLTU, "Backbone in horizontal load and tilted unload position\n"},
                                {8, MDHCTPENGINE_BM_TL, TL, "Backbone in tilted load position\n"}};
    const bool big = MDHCTP_Opt.largedrum != 0;
    const Candidate* list = big ? large : three;
    const u16 n = big ? 4 : 3;
    for (u16 i = 0; i < n; ++i) {
        const Pattern& pat = F_Patterns[list[i].pattern];
        const u8 values[4] = {pat.tilt, pat.horizontal, pat.load, pat.unload};
        // Sensors and drives must agree. The patterns in a list all differ, so no two candidates
        // can match together, even with the sensors bypassed.
        bool match = F_Only(list[i].sensor);
        for (u16 d = 0; d < 4 && match; ++d) match = (On(F_DriveNames[d]) ? 1 : 0) == values[d];
        if (match) {
            VBS_Printf(MDH_VBS_DEBUG, "%s", list[i].text);
            return list[i].code;
        }
    }
    VBS_Printf(MDH_VBS_DEBUG, "Backbone in unknown position\n");
    return 0;
}

// pos indexes the tables directly and is not checked, so it must be one of the four positions.
u8 MDHCTPENGINE_Backbone(u16 pos, u8 wait) {
    if (wait == 0) {
        if (MDHCTPENGINE_StepAnnounce(F_BmLabelsNw[pos]) == 0) return 0;
        if (MDHCTPENGINE_Simulated(F_BmSimsNw[pos]) != 0) return 1;
        const char* target = nullptr;
        const char* leave[3];
        F_BmSensors(pos, &target, leave);
        // A bypassed target sensor turns the no-wait request into the waiting move, which is
        // announced again under its own label.
        if (Byp(target)) return MDHCTPENGINE_Backbone(pos, 1);
        // "No wait" concerns the backbone's own sensors only; the unload table and the deflector
        // are still waited for.
        if (F_BmWaits(pos) == 0) return 0;
        F_Pulse(PULSE_BACKBONE);
        return F_BmMove(pos, false);
    }
    if (MDHCTPENGINE_StepAnnounce(F_BmLabels[pos]) == 0) return 0;
    if (MDHCTPENGINE_Simulated(F_BmSims[pos]) != 0) return 1;
    // Asked before the waits, so a backbone already in place does not depend on the unload table.
    if (F_BmThere(pos)) return 1;
    if (F_BmWaits(pos) == 0) return 0;
    F_Pulse(PULSE_BACKBONE);
    return F_BmMove(pos, true);
}

// Returns 1 for clamps on the drum, 0 for clamps on their backbone, and corrects the store when a
// live sensor contradicts it. booked tells separately whether that correction was stored, since
// the return value does not.
u8 MDHCTPENGINE_TecLocationCheck(u8* booked) {
    if (booked != nullptr) *booked = 1;
    const u8 on_drum = MDHCTP_Mh.te_clamps_on_drum != 0 ? 1 : 0;
    if (MDHCORE_SimulatedCheck(P) != 0) {
        VBS_Printf(MDH_VBS_DEBUG, "TEC clamps %s backbone ( simulation )\n", on_drum != 0 ? "off" : "on");
        return on_drum;
    }
    // Nothing to compare with when the sensor is bypassed, so the stored state is the answer.
    if (Byp("TEC_SensorClamp")) return on_drum;
    if (On("TEC_SensorClamp")) {
        if (on_drum != 0) {
            VBS_Printf(MDH_VBS_DEBUG, "TEC clamps expected on drum but found on backbone, updating state");
            const u8 ok = MDHCTPUTIL_TEClampsBook(0, -1000);
            if (booked != nullptr) *booked = ok;
        }
        return 0;
    }
    if (on_drum == 0) {
        VBS_Printf(MDH_VBS_DEBUG, "TEC clamps expected on backbone but found on drum, updating state");
        // Only the flag is set, because the sensor shows that the clamps have left the backbone
        // but not where on the drum they are.
        const u8 ok = MDHCTPUTIL_TEClampsOnDrumSet(1);
        if (booked != nullptr) *booked = ok;
    }
    return 1;
}

// Runs one mechanism step and returns 1 on success, 0 on failure. Steps call it again for their
// preconditions and sub-steps, as LEC_ON does for the roller check.
u8 MDHCTPENGINE_Act(u16 which) {
    switch (which) {
        case MDHCTPENGINE_RLR_INIT:
            if (MDHCTPENGINE_StepAnnounce("Roller init") == 0) return 0;
            if (MDHCORE_SimulatedCheck(P) != 0) return 1;
            return MDHCTPENGINE_Act(MDHCTPENGINE_RLR_OFF);
        case MDHCTPENGINE_RLR_ON: return F_Plain(which, F_RollerBefore);
        case MDHCTPENGINE_RLR_ON_NW: return F_Plain(which, F_RollerBefore);
        case MDHCTPENGINE_RLR_OFF: case MDHCTPENGINE_RLR_OFF_NW: return F_Plain(which);
        case MDHCTPENGINE_RLR_ENSURE_OFF:
            // The drives are checked as well as the sensors, and have no bypass: the on drive must
            // be off and the off drive on.
            return F_Ensure("Ensuring roller off", true, "Roller is off (simulation)\n",
                            OnOrByp("RLR_SensorOff") && OffOrByp("RLR_SensorOn") && !On("RLR_OnDrive") && On("RLR_OffDrive"),
                            40675);
        case MDHCTPENGINE_LEC_INIT:
            if (MDHCTPENGINE_StepAnnounce("LEC init") == 0) return 0;
            if (MDHCORE_SimulatedCheck(P) != 0) return 1;
            DRS_ParametersRead(&MDHCTPENGINE_DrumPatchRecord);
            // Only the first reading is kept; a repeated init while the current is raised would
            // otherwise save the raised value as the one to restore.
            if (MDHCTPENGINE_SavedDrumCurrent == -1) MDHCTPENGINE_SavedDrumCurrent = MDHCTPENGINE_DrumPatchRecord.icts;
            return MDHCTPENGINE_Act(MDHCTPENGINE_LEC_OFF);
        case MDHCTPENGINE_LEC_ON: return F_LecOn();
        case MDHCTPENGINE_LEC_ON_FORCE: return F_LecOnForce();
        case MDHCTPENGINE_LEC_OFF: return F_LecOff();
        case MDHCTPENGINE_LEC_OFF_NW: return F_LecOffNoWait();
        case MDHCTPENGINE_LEC_LOCK: case MDHCTPENGINE_LEC_UNLOCK: return F_Plain(which);
        case MDHCTPENGINE_LEC_ENSURE_OFF:
            return F_Ensure("Ensuring LEC off", false, "LEC is off (simulation)\n",
                            OnOrByp("LEC_SensorOff") && OffOrByp("LEC_SensorOn") && !On("LEC_OnDrive") && On("LEC_OffDrive"),
                            40677);
        case MDHCTPENGINE_TEC_INIT:
            if (MDHCTPENGINE_StepAnnounce("TEC init") == 0) return 0;
            if (MDHCORE_SimulatedCheck(P) != 0) return 1;
            // The actuator is taken off before the clamps are located, and a failure here ends the
            // init without touching the store.
            if (F_TecOff() == 0) return 0;
            {
                // Where the clamps are is not asked here; that the store took it is.
                u8 booked = 1;
                MDHCTPENGINE_TecLocationCheck(&booked);
                return booked;
            }
        case MDHCTPENGINE_TEC_ON: return F_Plain(which, F_TecOnBefore);
        case MDHCTPENGINE_TEC_ON_NOCHECK: return F_Plain(which, F_TecOnNoCheckBefore);
        case MDHCTPENGINE_TEC_OFF: return F_TecOff();
        case MDHCTPENGINE_TEC_LOCK: case MDHCTPENGINE_TEC_UNLOCK: case MDHCTPENGINE_TEC_UNLOCK_NW: return F_Plain(which);
        case MDHCTPENGINE_TEC_ENSURE_ON_BACKBONE:
            return F_Ensure("Ensuring TE clamps are on TEC backbone", false, "TE clamps are on TEC backbone ( simulation )\n",
                            F_ClampsOnBackbone(), 40607);
        case MDHCTPENGINE_TEC_ENSURE_OFF_BACKBONE:
            return F_Ensure("Ensuring TE clamps not on TEC backbone", false,
                            "TE clamps are not on TEC backbone (simulation)\n", F_ClampsOffBackbone(), 40608);
        case MDHCTPENGINE_TEC_ENSURE_POSITION: return F_TecAtPosition();
        case MDHCTPENGINE_BAL_INIT: return F_BalInit();
        case MDHCTPENGINE_BAL_AWAY_RETRACT: case MDHCTPENGINE_BAL_HOME_RETRACT: return F_Plain(which);
        // Extending needs a stopped drum, retracting does not.
        case MDHCTPENGINE_BAL_AWAY_EXTEND: case MDHCTPENGINE_BAL_HOME_EXTEND: return F_Plain(which, F_DrumStopped);
        case MDHCTPENGINE_DVP_INIT:
            if (MDHCTPENGINE_StepAnnounce("Drum vacuum init") == 0) return 0;
            if (MDHCORE_SimulatedCheck(P) != 0) return 1;
            // Pumps first, then the valve; on a machine without a dump valve the second call
            // simply returns 1.
            return F_VacOff(false) != 0 ? F_DumpValve(false, false) : 0;
        case MDHCTPENGINE_DVP_ON: return F_VacOn(true);
        case MDHCTPENGINE_DVP_ON_NW: return F_VacOn(false);
        case MDHCTPENGINE_DVP_OFF: return F_VacOff(true);
        case MDHCTPENGINE_DVP_OFF_NOCHECK: return F_VacOff(false);
        case MDHCTPENGINE_DVP_OFF_DELAYED:
            if (MDHCTPENGINE_StepAnnounce("Drum vacuum off (delayed)") == 0) return 0;
            if (MDHCTPENGINE_Simulated("Drum vacuum is off ( simulation )\n") != 0) return 1;
            // Nothing is switched here: slot 5 is only started, and the pumps keep their state
            // when the step returns.
            MDHCTPUTIL_TimerStart(5, 12000);
            return 1;
        case MDHCTPENGINE_DUMP_ON: return F_DumpValve(true, true);
        case MDHCTPENGINE_DUMP_ON_NW: return F_DumpValve(true, false);
        case MDHCTPENGINE_DUMP_OFF: return F_DumpValve(false, true);
        case MDHCTPENGINE_DUMP_OFF_NW: return F_DumpValve(false, false);
        case MDHCTPENGINE_BM_INIT: return F_BmInit();
        default: break;
    }
    MDHCORE_FaultSet(P, MDH_ERR_UNKNOWN_COMMAND, 9);
    return 0;
}

// ---- Trailing-edge clamp transfer ----------------------------------------------------------
namespace {

// Remembers the first fault, switches the actuator off again, keeps that fault.
u8 F_GetUndo() {
    u16 code = 0;
    u32 buttons = 0;
    MDHCORE_FaultGet(P, &code, &buttons);
    MDHCTPENGINE_Act(MDHCTPENGINE_TEC_OFF);
    // Written last because TEC_OFF may fail as well and record its own fault over the one that
    // caused the undo.
    MDHCORE_FaultSet(P, code, buttons);
    return 0;
}

// Moves the clamps from the drum back to their backbone. tec_on picks the checked or unchecked
// switching on of the actuator, and check_location whether the present location is asked first.
u8 F_GetFromDrum(bool check_location, u16 tec_on) {
    if (MDHCORE_SimulatedCheck(P) != 0) {
        const u8 ok = MDHCTPUTIL_TEClampsBook(0, -1000);
        VBS_Printf(MDH_VBS_DEBUG, "TEC clamps on backbone ( simulation )\n");
        return ok;
    }
    if (check_location) {
        u8 booked = 1;
        const u8 on_drum = MDHCTPENGINE_TecLocationCheck(&booked);
        if (booked == 0) return 0;
        // The clamps are already on the backbone, so it is enough to lock them there and make sure
        // the actuator is off.
        if (on_drum == 0) {
            if (MDHCTPENGINE_Act(MDHCTPENGINE_TEC_LOCK) == 0) return 0;
            return MDHCTPENGINE_Act(MDHCTPENGINE_TEC_OFF);
        }
    }
    // The unlock is started without waiting, the actuator moves meanwhile, and the second unlock
    // step confirms it by sensor. A failure of any of the three switches the actuator off again.
    if (MDHCTPENGINE_Act(MDHCTPENGINE_TEC_UNLOCK_NW) == 0 || MDHCTPENGINE_Act(tec_on) == 0 ||
        MDHCTPENGINE_Act(MDHCTPENGINE_TEC_UNLOCK) == 0)
        return F_GetUndo();
    // Lock first, then let go; the other way round the actuator would release with the lock still
    // open. A failed lock does not go through F_GetUndo, since that would switch the actuator off
    // with the lock unproven.
    if (MDHCTPENGINE_Act(MDHCTPENGINE_TEC_LOCK) == 0 || MDHCTPENGINE_Act(MDHCTPENGINE_TEC_OFF) == 0) return 0;
    // With the sensor bypassed this check would read the store, which may still say "on drum"
    // until the booking below, so it is skipped.
    if (!Byp("TEC_SensorClamp") && MDHCTPENGINE_Act(MDHCTPENGINE_TEC_ENSURE_ON_BACKBONE) == 0) return 0;
    return MDHCTPUTIL_TEClampsBook(0, -1000);
}

u8 F_PutOnDrum(bool forced) {
    if (!forced) MDHCTPENGINE_StampWrite("C1");
    // Taken before anything moves: the same angle serves the comparison with the stored position
    // and the final booking.
    const u32 p = MDHCTPENGINE_DrumAngle();
    if (MDHCORE_SimulatedCheck(P) != 0) {
        const u8 ok = MDHCTPUTIL_TEClampsBook(1, static_cast<s32>(p));
        VBS_Printf(MDH_VBS_DEBUG, "TEC clamps on drum ( simulation )\n");
        return ok;
    }
    if (!forced) {
        u8 booked = 1;
        const u8 on_drum = MDHCTPENGINE_TecLocationCheck(&booked);
        if (booked == 0) return 0;
        if (on_drum != 0) {
            // Clamps already on the drum count as done only within 500 of the present angle;
            // elsewhere the request fails with 40685 instead of moving them.
            if (MDHCTPUTIL_CircularRangeCheck(500, MDHCTPENGINE_Wrap(MDHCTP_Mh.te_clamp_pos), p, 360000) != 0) return 1;
            MDHCORE_FaultSet(P, 40685, 8);
            return 0;
        }
    }
    u8 ok = MDHCTPENGINE_Act(forced ? MDHCTPENGINE_TEC_ON_NOCHECK : MDHCTPENGINE_TEC_ON);
    NU_Sleep(40);
    // Each step runs only if the one before succeeded, and the booking comes last, so a failed
    // transfer leaves the stored state as it was.
    if (ok != 0) ok = MDHCTPENGINE_Act(MDHCTPENGINE_TEC_UNLOCK);
    if (ok != 0) ok = MDHCTPENGINE_Act(MDHCTPENGINE_TEC_OFF);
    // Skipped when bypassed for the same reason as in F_GetFromDrum: the store has not been
    // updated yet.
    if (ok != 0 && !Byp("TEC_SensorClamp")) ok = MDHCTPENGINE_Act(MDHCTPENGINE_TEC_ENSURE_OFF_BACKBONE);
    if (ok != 0)
        ok = MDHCTPUTIL_TEClampsBook(1, static_cast<s32>(p));
    if (!forced)
        VBS_Printf(MDH_VBS_EXPERT, "Drum vacuum reading: %u\n", static_cast<unsigned>(F_Vac()));
    return ok;
}

}  // namespace

// Maps the transfer commands to a drum movement and one of the two transfers: 7643 to 7647 bring
// the clamps to the backbone, 7648 to 7650 put them on the drum.
u8 MDHCTPENGINE_TecTransfer(u16 code) {
    switch (code) {
        case 7643: return F_GetFromDrum(true, MDHCTPENGINE_TEC_ON);
        case 7644: {
            const u32 target = MDHCTPENGINE_Wrap(MDHCTP_Mh.te_clamp_pos);
            // The drum is first turned to where the clamps were booked, and the angle reached is
            // verified. A simulated engine skips both and only books the transfer.
            if (MDHCORE_SimulatedCheck(P) == 0 &&
                (MDHCTPENGINE_DrumMove(target, 18000, 1) == 0 || MDHCTPENGINE_ExpectedPositionCheck(target) == 0))
                return 0;
            return F_GetFromDrum(true, MDHCTPENGINE_TEC_ON);
        }
        case 7645:
            if (MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_PARK) == 0) return 0;
            // After parking, neither the location nor the angle is checked; 7647 does the same
            // without moving the drum.
            return F_GetFromDrum(false, MDHCTPENGINE_TEC_ON_NOCHECK);
        case 7646:
            if (MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_PARK_ACTUATION) == 0) return 0;
            return F_GetFromDrum(true, MDHCTPENGINE_TEC_ON);
        case 7647: return F_GetFromDrum(false, MDHCTPENGINE_TEC_ON_NOCHECK);
        case 7648: return F_PutOnDrum(false);
        case 7649:
            if (MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_PARK_ACTUATION) == 0) return 0;
            return F_PutOnDrum(false);
        case 7650: return F_PutOnDrum(true);
        default: break;
    }
    MDHCORE_FaultSet(P, MDH_ERR_UNKNOWN_COMMAND, 9);
    return 0;
}
