// The ejector's sequences and the steps that are not stepper motions: the
// side pushers, the plate and processor checks, the processor handshake, the
// plate gap of a pair, the push into the processor, lights, control messages
// and the persisted media flags.
#include "Core/ERR/ERR.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

namespace {
// The steps in this file share this processor's record: a step returns 1 to go on, or 0, usually
// after leaving a fault here. The tables near the end string the steps together, and the media
// flags written between steps tell a later release or init where a plate was left.
constexpr u16 P = MDH_EJECTOR;

bool F_Sim(const char* text) { return MDHCTPEJECTOR_Simulated(text) != 0; }
// Always returns 0, so a step can record its fault and fail in one return statement.
u8 F_Fail(u16 code, u32 buttons) {
    MDHCORE_FaultSet(P, code, buttons);
    return 0;
}
IOS_PointHandle* F_Pt(const char* name) { return MDHCTP_Point(name); }
const char* const F_Side = "SPI_SensorSidePlateProcessor";
// Indexed by pusher number minus one. Both are down drives, so a pusher goes up by switching its
// output off.
const char* const F_Drive[2] = {"SE_Pusher1DownDrive", "SE_Pusher2DownDrive"};

u8 F_Actuate(const char* on, const char* off1, const char* off2) {
    MDH_Actuation& r = MDHCTP_Actuations[7];
    // The record is shared between calls, so it is cleared first; otherwise a point from the
    // previous actuation would be driven again. A null name leaves its slot clear.
    MDHCORE_ActuationClear(&r);
    if (on != nullptr) r.on[0] = F_Pt(on);
    if (off1 != nullptr) r.off[0] = F_Pt(off1);
    if (off2 != nullptr) r.off[1] = F_Pt(off2);
    r.timeout = 0;
    // The record gets outputs but no sensor here, so this delay is what gives the pusher time to
    // travel.
    r.post_delay = 20;
    for (auto& f : r.faults) f = MDH_ActuationFaults{MDH_ERR_NO_CODE, MDH_ERR_NO_CODE, MDH_ERR_NO_CODE};
    return MDHCORE_ActuateAndWait(&r, P, 2);
}

}  // namespace

// ---- Pushers ----------------------------------------------------------------------------------

u8 MDHCTPEJECTOR_Pusher(u8 pusher, u8 down) {
    static const char* const labels[2][2] = {{"Ejector side pusher 1 up", "Ejector side pusher 1 down"},
                                             {"Ejector side pusher 2 up", "Ejector side pusher 2 down"}};
    static const char* const sims[2][2] = {
        {"Ejector side pusher 1 up ( simulation )\n", "Ejector side pusher 1 down ( simulation )\n"},
        {"Ejector side pusher 2 up ( simulation )\n", "Ejector side pusher 2 down ( simulation )\n"}};
    // A pusher number other than 2 is handled as pusher 1.
    const u16 i = pusher == 2 ? 1 : 0;
    if (MDHCTPEJECTOR_StepAnnounce(labels[i][down != 0]) == 0) return 0;
    if (F_Sim(sims[i][down != 0])) return 1;
    // The state is read from the drive outputs rather than remembered, so a repeated command finds
    // its work done and returns at once. When a table lifts pusher 1 and then pusher 2, the second
    // step normally has nothing left to do.
    const bool d1 = MDHCTP_PointOn(F_Drive[0]), d2 = MDHCTP_PointOn(F_Drive[1]);
    if (down == 0) {
        // Up lifts both: a pusher left down would drag along the table.
        if (!d1 && !d2) return 1;
        if (i == 0) MDHCTPEJECTOR_Stamp("A0");
        return F_Actuate(nullptr, F_Drive[0], F_Drive[1]);
    }
    // Down means this pusher on and the other off. With both on, a request for pusher 1 does not
    // return here but goes on to switch pusher 2 off.
    if (i == 0 ? (d1 && !d2) : (!d1 && d2)) return 1;
    // One actuation lowers the chosen pusher and lifts the other; 1 - i picks the other drive.
    const u8 ok = F_Actuate(F_Drive[i], F_Drive[1 - i], nullptr);
    // Stamped after the actuation has ended, whether it worked or not, so ok has to be kept for
    // the return.
    if (i == 0) MDHCTPEJECTOR_Stamp("B1");
    return ok;
}

// ---- Plate and processor checks ----------------------------------------------------------------

u8 MDHCTPEJECTOR_PlateOnEjectorCheck(void) {
    if (F_Sim(nullptr)) return 1;
    // This is the recorded flag, not a sensor. The eject tables set it just before the push and
    // clear it just after, so a push that failed in between is still known here.
    if (MDHCTP_Mh.media_on_ejector == 1) {
        // A plate stopped on its way into the processor: the operator clears
        // the bridge, and the open cover must not latch an abort meanwhile.
        MDH_MediaRemovalWait = 1;
        MDHCORE_FlagSet(P, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
        return F_Fail(45904, MDH_BUTTON_MEDIA_REMOVED);
    }
    // Lifts the ignore flag that an earlier failed check may have left, so abort faults count
    // again.
    MDHCORE_FlagSet(P, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 0);
    return 1;
}

u8 MDHCTPEJECTOR_PlateAtProcessorCheck(void) {
    if (F_Sim("Plate at processor ( simulation )\n")) return 1;
    // Looks up to three times, 30 ticks apart, so a plate still settling against the sensor has 60
    // ticks to show up before 45901. A bypassed sensor passes at the first look.
    for (u16 look = 0; look < 3; ++look) {
        if (look != 0) NU_Sleep(30);
        if (MDHCTP_PointBypassed(F_Side) || MDHCTP_PointOn(F_Side)) return 1;
    }
    return F_Fail(45901, 15);
}

u8 MDHCTPEJECTOR_ProcessorClearCheck(void) {
    if (F_Sim("No plate at processor ( simulation )\n")) return 1;
    // Same sensor as the arrival check but the opposite sense, and a single look: it must be off
    // before the push and on once the plate has arrived.
    if (MDHCTP_PointBypassed(F_Side) || !MDHCTP_PointOn(F_Side)) return 1;
    return F_Fail(45902, 15);
}

u8 MDHCTPEJECTOR_ProcessorHandshake(void) {
    // Without the processor interface its signals mean nothing, so the step passes unread.
    if (MDHCTP_Opt.processorinterface == 0) return 1;
    if (!MDHCTP_PointOn("SPI_Ready")) return F_Fail(40814, 9);
    if (MDHCTP_PointOn("SPI_Fault")) return F_Fail(40815, 9);
    // An idle processor passes straight away, and the timer is started only when there is
    // something to wait for.
    if (!MDHCTP_PointOn("SPI_Busy")) return 1;
    MDHCTPUTIL_TimerStart(7, 6000);
    while (MDHCTP_PointOn("SPI_Busy") && !MDHCTP_PointOn("SPI_Fault") && MDHCTPUTIL_TimerExpiredCheck(7) == 0) NU_Sleep(10);
    // Tested before the time-out, so a processor fault is reported as 40815 even if the timer has
    // run out as well.
    if (MDHCTP_PointOn("SPI_Fault")) {
        MDHCTPUTIL_TimerStop(7);
        return F_Fail(40815, 9);
    }
    if (MDHCTPUTIL_TimerExpiredCheck(7) != 0) return F_Fail(40816, 9);
    MDHCTPUTIL_TimerStop(7);
    return 1;
}

u8 MDHCTPEJECTOR_PlateGapCheck(void) {
    const MDS_MediaArguments& a = MDHCTPEJECTOR_Arguments();
    // Edge positions of the two plates; a zero in either one skips the check below.
    const u32 h = MDHCTPENGINE_EdgeDetectPositions[0], w = MDHCTPENGINE_EdgeDetectPositions[1];
    // The check applies to two stacks with a sub-scan size above 900 mm; exactly 900 mm passes
    // without it.
    if (a.MediaStacks != 2 || a.SubScanUm / 1000.0 <= 900.0 || h == 0 || w == 0) return 1;
    // Signed 64-bit arithmetic keeps overlapping plates negative instead of wrapping to a huge
    // gap. With h = 100000, w = 1120000 and a size of 1000000 um the gap is 20000, which fails; w
    // = 1150000 gives 50000 and passes.
    const s64 gap = static_cast<s64>(w) - static_cast<s64>(h) - static_cast<s64>(a.SubScanUm);
    VBS_Printf(MDH_VBS_EXPERT, "Plate Gap = %y (Minimum = %y mm)\n", static_cast<s32>(gap), static_cast<s32>(25000));
    // A gap of exactly 25000 um is still accepted.
    return gap < 25000 ? F_Fail(45906, MDH_BUTTON_RELEASE) : 1;
}

// ---- The push into the processor ---------------------------------------------------------------

namespace {
// The move's end with the push's own rule: the away sensor ends the push as a warning.
enum F_PollResult { F_RUNNING, F_ENDED, F_FAILED };
F_PollResult F_Poll(MDH_StepperMove* m) {
    u8 done = 0;
    if (MDHCORE_StepperPoll(m, &done) != 0) return done != 0 ? F_ENDED : F_RUNNING;
    // The fault is cleared after the warning, since otherwise the processor would keep a fault for
    // a push that counts as finished. Other faults stay in the record for F_PushFailed to pick up.
    if (ERR_ParamErrorCodeGet(MDH_Processors[P].fault) == 40281) {
        ERR_UnsolicitedReport(40281, ERR_CLASS_WARNING, MDH_Devices[P].long_name);
        MDHCORE_FaultSet(P, 0, 0);
        return F_ENDED;
    }
    return F_FAILED;
}
// Puts the stepping back, keeping the fault that ended the push.
u8 F_PushFailed(void) {
    // r refers to the live record, so fault and buttons are copied out before the restore, which
    // may write a fault of its own there.
    const MDH_ProcessorRecord& r = MDH_Processors[P];
    const u16 fault = r.fault;
    const u32 buttons = r.buttons;
    MDHCTPEJECTOR_FineStepRestore();
    MDHCORE_FaultSet(P, fault, buttons);
    return 0;
}
}  // namespace

u8 MDHCTPEJECTOR_EjectIntoProcessor(void) {
    MDHCTPEJECTOR_Stamp("C0");
    if (MDHCTPEJECTOR_StepAnnounce("Ejector eject plate into processor") == 0) return 0;
    if (F_Sim(nullptr)) return 1;
    // Nothing needs undoing if this fails. Once it has worked, each way out below must put the
    // stepping back, through F_PushFailed or the restore at the end.
    if (MDHCTPEJECTOR_FineStepSet() == 0) return 0;
    // Started with 0 where the other motions pass 1, because the loop below follows the move
    // itself and watches the sensor meanwhile.
    if (MDHCTPEJECTOR_Move(MDHCTP_ExitSettings.travel_limit, MDHCTP_ExitSettings.velocity, 500.0, 0, 1) == 0)
        return F_PushFailed();
    MDH_StepperMove* m = MDHCTPEJECTOR_MoveRecord();
    // Each poll checks for an abort, and the move itself ends on its time-out:
    // a sensor that never clears cannot hold the push for ever.
    for (;;) {
        // Polled before the sensor is looked at, so a failed move is never taken for a plate that
        // has left.
        const F_PollResult r = F_Poll(m);
        if (r == F_FAILED) return F_PushFailed();
        if (r == F_ENDED) break;
        // The arrival step has just seen the plate on this sensor, so off now means its trailing
        // edge has passed. With the sensor bypassed this branch is never taken, and the push runs
        // until the move ends.
        if (!MDHCTP_PointBypassed(F_Side) && !MDHCTP_PointOn(F_Side)) {
            VBS_Printf(MDH_VBS_DEBUG, "Side plate processor sensor clear... starting 2.5 seconds of extra push\n");
            // The move is not stopped yet, so the carriage keeps pushing during this sleep. No
            // poll runs meanwhile.
            NU_Sleep(50);
            m->wait = 1;
            if (MDHCORE_StepperStop(m) == 0) {
                // The away sensor can also be reached during the extra push or the stop, and it
                // gets the same treatment as in F_Poll.
                if (ERR_ParamErrorCodeGet(MDH_Processors[P].fault) != 40281) return F_PushFailed();
                ERR_UnsolicitedReport(40281, ERR_CLASS_WARNING, MDH_Devices[P].long_name);
                MDHCORE_FaultSet(P, 0, 0);
            }
            break;
        }
        NU_Sleep(4);
    }
    // The plate is through by now, but the step still fails if the normal stepping cannot be put
    // back.
    return MDHCTPEJECTOR_FineStepRestore();
}

// ---- Sequence steps -----------------------------------------------------------------------------

namespace {

// The wrappers from here on fix the arguments, because a table entry holds a function that takes
// none.
u8 Pusher1Up(void) { return MDHCTPEJECTOR_Pusher(1, 0); }
u8 Pusher2Up(void) { return MDHCTPEJECTOR_Pusher(2, 0); }
u8 Pusher1Down(void) { return MDHCTPEJECTOR_Pusher(1, 1); }
u8 HomeStep(void) { return MDHCTPEJECTOR_HomeStep(); }
u8 MoveHome(void) { return MDHCTPEJECTOR_MoveHomeStep(0); }
u8 MoveHomeRelease(void) { return MDHCTPEJECTOR_MoveHomeStep(1); }
u8 DirSet(void) { return MDHCTPEJECTOR_DirectionModeSet(); }
u8 HwReset(void) { return MDHCTPEJECTOR_HardwareReset(); }
// Init sends this before its own pushers and homing move, so the next sequence need not wait for
// them. Handoff below comes after the carriage is home.
u8 StartNext(void) { return MDHCORE_ControlMessageSend(P, 5316); }
u8 Handoff(void) { return MDHCORE_ControlMessageSend(P, 5317); }
// The Home and Away variants split work that a pair of plates must do once. With righttoleft at 0
// the home plate is the second to go: it waits out the delay, clears the unload table flag and
// sends the handoff, while the away plate's variants just return 1. With righttoleft set the roles
// swap.
u8 HandoffHome(void) { return MDHCTP_Opt.righttoleft != 0 ? 1 : Handoff(); }
u8 HandoffAway(void) { return MDHCTP_Opt.righttoleft != 0 ? Handoff() : 1; }
u8 OnEjector(void) { return MDHCTPUTIL_MediaOnEjectorSet(P, 1); }
u8 OffEjector(void) { return MDHCTPUTIL_MediaOnEjectorSet(P, 0); }
u8 OffTable(void) { return MDHCTPUTIL_MediaOnUnloadTableSet(P, 0); }
u8 OffTableHome(void) { return MDHCTP_Opt.righttoleft != 0 ? 1 : OffTable(); }
u8 OffTableAway(void) { return MDHCTP_Opt.righttoleft != 0 ? OffTable() : 1; }
// The comma operator stamps first and then returns the motion's result.
u8 Push(void) { return MDHCTPEJECTOR_Stamp("B0"), MDHCTPEJECTOR_Motion(MDHCTPEJECTOR_POS_PUSH, 1); }
u8 PushHome(void) { return MDHCTPEJECTOR_Stamp("B0"), MDHCTPEJECTOR_Motion(MDHCTPEJECTOR_POS_HOME, 1); }
u8 PushAway(void) { return MDHCTPEJECTOR_Stamp("B0"), MDHCTPEJECTOR_Motion(MDHCTPEJECTOR_POS_AWAY, 1); }
u8 EjectPos(void) { return MDHCTPEJECTOR_Motion(MDHCTPEJECTOR_POS_EJECT, 1); }
u8 CentrePush(void) { return MDHCTPEJECTOR_Motion(MDHCTPEJECTOR_POS_CENTRE_PUSH, 1); }
u8 Centre(void) { return MDHCTPEJECTOR_Motion(MDHCTPEJECTOR_POS_CENTRE, 1); }
u8 PunchPush(void) { return MDHCTPEJECTOR_Motion(MDHCTPEJECTOR_POS_PUNCH_PUSH, 1); }
u8 Punch(void) { return MDHCTPEJECTOR_Motion(MDHCTPEJECTOR_POS_PUNCH, 1); }
u8 JogBackStamped(void) { return MDHCTPEJECTOR_Stamp("C1"), MDHCTPEJECTOR_JogBack(0, 1); }
u8 JogBack(void) { return MDHCTPEJECTOR_JogBack(0, 1); }
u8 JogBackPunch(void) { return MDHCTPEJECTOR_JogBack(1, 1); }
// A shift of 2.5 or less in either direction is not worth a move: 2.5 gives 0, -3.0 gives 1. The 0
// is a branch in T_Punch, not a failure, so no fault is set.
u8 PunchRequired(void) { return F_PunchPlateShift[0] > 2.5 || F_PunchPlateShift[0] < -2.5 ? 1 : 0; }
u8 PlateCheck(void) { return MDHCTPEJECTOR_PlateOnEjectorCheck(); }
u8 Handshake(void) { return MDHCTPEJECTOR_ProcessorHandshake(); }
u8 Gap(void) { return MDHCTPEJECTOR_PlateGapCheck(); }
u8 Clear(void) { return MDHCTPEJECTOR_ProcessorClearCheck(); }
u8 Arrived(void) { return MDHCTPEJECTOR_PlateAtProcessorCheck(); }
u8 Eject(void) { return MDHCTPEJECTOR_EjectIntoProcessor(); }

u8 Light(const char* text, u32 state, u8 on) {
    // An abort also blocks the light change, since the announce step returns 0 before the request
    // is made.
    if (MDHCTPEJECTOR_StepAnnounce(text) == 0) return 0;
    const u16 status = MDHCTPUTIL_StatusLightRequest(state, on);
    return status != 0 ? F_Fail(status, 15) : 1;
}
u8 EjectingOn(void) { return Light("Turning on 'media ejecting' status lights", 128, 1); }
u8 EjectingOff(void) { return Light("Turning off 'media ejecting' status lights", 128, 0); }
u8 ProcessingOff(void) { return Light("Turning off 'device processing jobs' status lights", 256, 0); }

u8 Delay(void) {
    if (F_Sim(nullptr)) return 1;
    // The push treats 50 ticks as 2.5 seconds, so 20 ticks make one second: a setting of 3 sleeps
    // 60 ticks.
    NU_Sleep(static_cast<UNSIGNED>(MDHCTP_ExitSettings.dual_plate_eject_delay) * 20u);
    return 1;
}
u8 DelayHome(void) { return MDHCTP_Opt.righttoleft != 0 ? 1 : Delay(); }
u8 DelayAway(void) { return MDHCTP_Opt.righttoleft != 0 ? Delay() : 1; }

u8 Prepare(void) {
    if (F_Sim(nullptr)) return 1;
    // The pusher goes up before the carriage may be homed, for a lowered one would drag along the
    // table.
    if (MDHCTPEJECTOR_Pusher(1, 0) == 0) return 0;
    const u16 m = MDHCTP_Motors[4];
    u32 status = 0;
    const u16 st = SMC_MotorStatusGet(&m, &status);
    if (st != 0) return F_Fail(st, 15);
    // Homes only when the home sensor bit is off; a carriage already on the sensor is left where
    // it is.
    if ((status & 0x2000u) == 0 && MDHCTPEJECTOR_HomeStep() == 0) return 0;
    const MDS_MediaArguments& a = MDHCTPEJECTOR_Arguments();
    // The shift is calculated when either punch group is non-zero, and a failed calculation fails
    // the prepare step.
    if ((a.PunchGroup[0] != 0 || a.PunchGroup[1] != 0) && F_CmdPunchPlateShiftCalculate() == 0) return 0;
    return 1;
}

u8 DoorsOpened(void) {
    // The plate check sets this wait to 1. If it has not been cleared, one more look follows 100
    // ticks later, and a 0 then sends T_Removed back to the plate check.
    if (MDH_MediaRemovalWait != 0) {
        NU_Sleep(100);
        if (MDH_MediaRemovalWait != 0) return 0;
    }
    MDHCORE_FlagSet(P, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 0);
    // Forgets the plate only after the doors have been seen open. Without this, the plate check at
    // the start of release or init would fail again with 45904.
    return MDHCTPUTIL_MediaOnEjectorSet(P, 0);
}
// The plate is gone: the command ends cancelled (not released, which media
// removed would otherwise report) once the pending sequence has run.
u8 TriggerCleanup(void) {
    MDHCORE_FlagSet(P, MDHFRDEF_TASK_RELEASED, 0);
    MDHCORE_FlagSet(P, MDHFRDEF_TASK_CANCELLED, 1);
    // Release serves an ejector that was initialized; otherwise the full init runs, so the
    // carriage gets its direction setting and reset before it moves.
    MDHCORE_PendingSequenceSet(P, MDHCTPEJECTOR_Table(MDHCORE_FlagCheck(P, MDHFRDEF_TASK_INITIALIZED) != 0
                                                          ? MDHCTPEJECTOR_SEQ_RELEASE
                                                          : MDHCTPEJECTOR_SEQ_INIT));
    // The 0 keeps the command from ending as a success; the flags above decide how it is reported.
    return 0;
}

// Fills both branch columns. Where a number stands instead, the first is the step index taken
// after a 1 and the second the index taken after a 0.
#define N MDH_NEXT
// Direction and reset come before anything moves. The plate check comes before the pushers and
// homing, so the carriage stays still while a plate is recorded on its way into the processor.
const MDH_SequenceStep T_Init[] = {
    {"Ejector Init: Stepper direction set", DirSet, N, N, 1},
    {"Ejector Init: Stepper hardware Reset", HwReset, N, N, 1},
    {"Ejector Init: Check for plate on ejector", PlateCheck, N, N, 1},
    {"Ejector Init: Start next sequence", StartNext, N, N, 1},
    {"Ejector Init: Pusher 1 up", Pusher1Up, N, N, 3},
    {"Ejector Init: Pusher 2 up", Pusher2Up, N, N, 3},
    {"Ejector Init: Ejector Home", HomeStep, N, N, 1},
    {"Ejector Init: End", nullptr, N, N, 0},
};
const MDH_SequenceStep T_Prepare[] = {
    {"Ejector Eject Prepare: Prepare for eject", Prepare, N, N, 1},
    {"Ejector Eject Prepare: End", nullptr, N, N, 0},
};
// Gap, handshake and clear checks come first, while the plate can still stay on the table. The
// plate moves from the table flag to the ejector flag once it has arrived and before the push, so
// an interrupted push leaves it recorded on the ejector. The carriage jogs back before the pusher
// lifts, and the handoff waits until the carriage is home.
const MDH_SequenceStep T_Eject[] = {
    {"Ejector Eject: Check plate gap (if required)", Gap, N, N, 1},
    {"Ejector Eject: Wait for processor (if required)", Handshake, N, N, 1},
    {"Ejector Eject: Check that the processor is clear", Clear, N, N, 1},
    {"Ejector Eject: Move to push position", Push, N, N, 1},
    {"Ejector Eject: Pusher 1 down", Pusher1Down, N, N, 3},
    {"Ejector Eject: Turn on the \"media ejecting\" status lights", EjectingOn, N, N, 1},
    {"Ejector Eject: Move to eject position", EjectPos, N, N, 1},
    {"Ejector Eject: Check that the plate reached the processor", Arrived, N, N, 1},
    {"Ejector Eject: Set media not on unload table", OffTable, N, N, 1},
    {"Ejector Eject: Set media on ejector", OnEjector, N, N, 1},
    {"Ejector Eject: Eject plate into processor", Eject, N, N, 1},
    {"Ejector Eject: Set media NOT on ejector", OffEjector, N, N, 1},
    {"Ejector Eject: Jog away from plate", JogBackStamped, N, N, 1},
    {"Ejector Eject: Pusher 1 up", Pusher1Up, N, N, 3},
    {"Ejector Eject: Move to home position", MoveHome, N, N, 1},
    {"Ejector Eject: Ejector home", HomeStep, N, N, 1},
    {"Ejector Eject: Handoff Complete", Handoff, N, N, 1},
    {"Ejector Eject: Turn off the \"media ejecting\" status lights", EjectingOff, N, N, 1},
    {"Ejector Eject: Turn off the \"device processing jobs\" status lights", ProcessingOff, N, N, 1},
    {"Ejector Eject: End", nullptr, N, N, 0},
};
// Pushes the plate to the centre, backs off and only then lifts the pusher. It ends with the move
// home and has no homing step; prepare homes later if the sensor is not reached.
const MDH_SequenceStep T_Center[] = {
    {"Ejector Center Plate: Move to push position", CentrePush, N, N, 1},
    {"Ejector Center Plate: Pusher 1 down", Pusher1Down, N, N, 3},
    {"Ejector Center Plate: Move to center position", Centre, N, N, 1},
    {"Ejector Center Plate: Jog away from plate", JogBack, N, N, 1},
    {"Ejector Center Plate: Pusher 1 up", Pusher1Up, N, N, 3},
    {"Ejector Center Plate: Move to home position", MoveHome, N, N, 1},
    {"Ejector Center Plate: End", nullptr, N, N, 0},
};
// When no shift is required the first step jumps to index 7, the End entry, and the command
// succeeds without moving the carriage.
const MDH_SequenceStep T_Punch[] = {
    {"Ejector Position Plate Punch: Check if required", PunchRequired, 1, 7, 0},
    {"Ejector Position Plate Punch: Move to punch push position", PunchPush, N, N, 1},
    {"Ejector Position Plate Punch: Pusher 1 down", Pusher1Down, N, N, 3},
    {"Ejector Position Plate Punch: Move to punch position", Punch, N, N, 1},
    {"Ejector Position Plate Punch: Jog away from plate", JogBackPunch, N, N, 1},
    {"Ejector Position Plate Punch: Pusher 1 up", Pusher1Up, N, N, 3},
    {"Ejector Position Plate Punch: Move to home position", MoveHome, N, N, 1},
    {"Ejector Position Plate Punch: End", nullptr, N, N, 0},
};
// The plate of a pair on the home side. It follows T_Eject with its own push position, and the
// delay sits before the clear check so that the first plate has time to leave the sensor.
const MDH_SequenceStep T_HomePlate[] = {
    {"Ejector Eject: Check plate gap (if required)", Gap, N, N, 1},
    {"Ejector Eject: Wait for processor ready (if required)", Handshake, N, N, 1},
    {"Ejector Eject: Delay until the first plate has exited the processor (if required)", DelayHome, N, N, 1},
    {"Ejector Eject: Check that the processor is clear", Clear, N, N, 1},
    {"Ejector Eject: Move to push position", PushHome, N, N, 1},
    {"Ejector Eject: Pusher 1 down", Pusher1Down, N, N, 1},
    {"Ejector Eject: Turn on the \"media ejecting\" status lights", EjectingOn, N, N, 1},
    {"Ejector Eject: Move to eject position", EjectPos, N, N, 1},
    {"Ejector Eject: Check that the plate reached the processor", Arrived, N, N, 1},
    {"Ejector Eject: Set media not on unload table (if required)", OffTableHome, N, N, 1},
    {"Ejector Eject: Set media on ejector", OnEjector, N, N, 1},
    {"Ejector Eject: Eject plate into processor", Eject, N, N, 1},
    {"Ejector Eject: Set media NOT on ejector", OffEjector, N, N, 1},
    {"Ejector Eject: Jog away from plate", JogBackStamped, N, N, 1},
    {"Ejector Eject: Pusher 1 up", Pusher1Up, N, N, 3},
    {"Ejector Eject: Move to home position", MoveHome, N, N, 1},
    {"Ejector Eject: Ejector home", HomeStep, N, N, 1},
    {"Ejector Eject: Handoff Complete", HandoffHome, N, N, 1},
    {"Ejector Eject: Turn off the \"media ejecting\" status lights", EjectingOff, N, N, 1},
    {"Ejector Eject: Turn off the \"device processing jobs\" status lights", ProcessingOff, N, N, 1},
    {"Ejector Eject: End", nullptr, N, N, 0},
};
// The counterpart for the away side. Its delay, table flag and handoff steps act only when
// righttoleft is set, so running both tables hands off once.
const MDH_SequenceStep T_AwayPlate[] = {
    {"Ejector Eject: Check plate gap (if required)", Gap, N, N, 1},
    {"Ejector Eject: Wait for processor ready (if required)", Handshake, N, N, 1},
    {"Ejector Eject: Delay until the first plate has exited the processor (if required)", DelayAway, N, N, 1},
    {"Ejector Eject: Check that the processor is clear", Clear, N, N, 1},
    {"Ejector Eject: Move to push position", PushAway, N, N, 1},
    {"Ejector Eject: Pusher 1 down", Pusher1Down, N, N, 3},
    {"Ejector Eject: Turn on the \"media ejecting\" status lights", EjectingOn, N, N, 1},
    {"Ejector Eject: Move to eject position", EjectPos, N, N, 1},
    {"Ejector Eject: Check that the plate reached the processor", Arrived, N, N, 1},
    {"Ejector Eject: Set media not on unload table (if required)", OffTableAway, N, N, 1},
    {"Ejector Eject: Set media on ejector", OnEjector, N, N, 1},
    {"Ejector Eject: Eject plate into processor", Eject, N, N, 1},
    {"Ejector Eject: Set media NOT on ejector", OffEjector, N, N, 1},
    {"Ejector Eject: Jog back from plate", JogBackStamped, N, N, 1},
    {"Ejector Eject: Pusher 1 up", Pusher1Up, N, N, 3},
    {"Ejector Eject: Move to home position", MoveHome, N, N, 1},
    {"Ejector Eject: Ejector home", HomeStep, N, N, 1},
    {"Ejector Eject: Handoff Complete", HandoffAway, N, N, 1},
    {"Ejector Eject: Turn off the \"media ejecting\" status lights", EjectingOff, N, N, 1},
    {"Ejector Eject: Turn off the \"device processing jobs\" status lights", ProcessingOff, N, N, 1},
    {"Ejector Eject: End", nullptr, N, N, 0},
};
// The plate check comes first, so a plate in the bridge stops the release with 45904 before a
// pusher or the carriage moves. The pushers are up before the carriage travels home.
const MDH_SequenceStep T_Release[] = {
    {"Ejector Release: Check for plate on ejector", PlateCheck, N, N, 1},
    {"Ejector Release: Pusher 1 up", Pusher1Up, N, N, 3},
    {"Ejector Release: Pusher 2 up", Pusher2Up, N, N, 3},
    {"Ejector Release: Ejector move to home", MoveHomeRelease, N, N, 1},
    {"Ejector Release: Ejector Home", HomeStep, N, N, 1},
    {"Ejector Release: End", nullptr, N, N, 0},
};
// The first step jumps to index 2, the cleanup, when the doors were opened, and to index 1 when
// not. There the plate check finds the flag still set and asks for the removal again.
const MDH_SequenceStep T_Removed[] = {
    {"Ejector Media Removed: Verify door(s) opened", DoorsOpened, 2, 1, 0},
    {"Ejector Media Removed: Check for plate on ejector", PlateCheck, N, N, 1},
    {"Ejector Media Removed: Trigger cleanup", TriggerCleanup, N, N, 1},
    {"Ejector Media Removed: End", nullptr, N, N, 0},
};
#undef N

// The order must match the MDHCTPEJECTOR_SEQ_ constants, since the table is picked by index alone;
// a swapped entry would run the wrong motion.
const MDH_SequenceStep* const F_Tables[MDHCTPEJECTOR_SEQ_COUNT] = {T_Init,      T_Prepare,   T_Eject,
                                                                    T_Center,    T_Punch,     T_HomePlate,
                                                                    T_AwayPlate, T_Release,   T_Removed};

}  // namespace

const MDH_SequenceStep* MDHCTPEJECTOR_Table(u16 which) {
    // An index out of range gives a null pointer instead of reading past the array.
    return which < MDHCTPEJECTOR_SEQ_COUNT ? F_Tables[which] : nullptr;
}

void MDHCTPEJECTOR_TablesRegister(void) {
    // Walks the same array that the lookup uses, so a table added there is registered as well.
    for (const MDH_SequenceStep* t : F_Tables) MDHCORE_TableRegister("Ejector", t);
}
