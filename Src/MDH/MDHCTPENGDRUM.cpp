// The engine's drum: the angles it uses, the bounded wait for a drum
// command, every drum move step and position check, the wrapping of the
// plate onto the drum with its trailing-edge measurement, the two ways of
// taking a plate off, the calibration of the drum and backbone angles, the
// offset setters and the balancing of the drum with its mass model.
#include <cmath>
#include <cstdio>

#include "Board/LCA/LCA.h"
#include "Core/MON/MON.h"
#include <initializer_list>

#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPENGSEQ.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"
#include "MPC/MPCCTPGC.h"
#include "Plot/MPC/MPC.h"
#include "Plot/MPC/MPCAPI.h"
#include "Prd/PRD.h"

// Moves the drum for the engine's steps and calculates the angles they need, in thousandths of a
// degree. A step picks its target, empties MDHCTP_DrumQueue, sends a command to the drum task and
// polls the queue until F_CallbackFn has posted the completion, the wait limit is reached or an
// abort comes in. Completions do not say which command they answer, so one command may be
// outstanding at a time and the queue must be emptied before the next. Wrapping and balancing also
// share words filled while the drum turns: the latched plate-length positions and the four
// balancer arm angles.
extern NU_QUEUE MDHCTP_DrumQueue;

namespace {
constexpr u16 P = MDH_ENGINE;
constexpr u32 K_TAG = 7601;
constexpr u32 K_FULL = 360000;
// One more than a full turn, so no angle reduced to 0 through 359999 can equal it. It marks a
// latched position or a balancer arm angle that has not been captured yet.
constexpr u32 K_UNSET = 360001;
constexpr u16 K_TIMEOUT = 37702;

IOS_PointHandle* Pt(const char* n) { return MDHCTP_Point(n); }
bool On(const char* n) { return IOS_PointRead(Pt(n)) != 0; }
bool Byp(const char* n) { return IOS_PointBypassGet(Pt(n)) != 0; }

const MDS_MediaArguments* Args() { return MDH_Processors[P].media_arguments; }
// Converts a length along the drum surface, in microns, to an angle; Length goes the other way.
// Plate sizes and clamp distances are kept as lengths and pass through here before they are added
// to a drum angle.
u32 Angle(u32 length_um) { return MDHUTIL_CalculatePositionFromOffset(0, length_um); }
u32 Length(u32 angle) { return MDHUTIL_CalculateLengthFromPositionDelta(angle); }
u32 DrumAngle() { return MDHCTPENGINE_DrumAngle(); }

// The completion of a drum command: one state message of code 7601 with the
// status as its value, whatever the reply, so the waiting step never hangs
// on a reply it cannot read.
void F_CallbackFn(MSG_Message* reply, void* tag) {
    const u32 user = static_cast<u32>(reinterpret_cast<uintptr_t>(tag));
    VBS_Printf(MDH_VBS_DEBUG, "CORE Monitor callback: User Arg = %u\n", static_cast<unsigned>(user));
    u16 kind = 0, state = 0;
    u16 status = 0;
    MSG_TypeGet(reply, &kind);
    MSG_StateCodeGet(reply, &state);
    if (kind == MSG_KIND_STATE) {
        if (state == 1) {
            VBS_Printf(MDH_VBS_EXPERT, "External subsystem command finished\n");
        } else {
            VBS_Printf(MDH_VBS_CUSTOMER, "%s unrecognized state type\n", "Error");
            status = MDH_ERR_NO_CODE;
        }
    } else if (kind == MSG_KIND_ERROR) {
        status = MSG_ErrorMessageToError(reply);
        // An error reply that yields no error number falls back to its state code, so that it is
        // not passed on as status 0 whenever that code is set.
        if (status == 0) status = state;
    } else {
        VBS_Printf(MDH_VBS_CUSTOMER, "%s unrecognized message type\n", "Error");
        status = MDH_ERR_NO_CODE;
    }
    MSG_Release(reply);
    // A reply with a foreign tag is reported as a failure even if its own content said success,
    // because it does not belong to a command sent from here.
    if (user != K_TAG) {
        VBS_Printf(MDH_VBS_CUSTOMER, user == 7200 ? "Software error F_CallbackFn in engine core!\n" : "%s unrecognized User Arg\n",
                   "Error");
        status = MDH_ERR_NO_CODE;
    }
    // The status travels as the integer parameter that F_Poll reads back. The reply has already
    // been released, so nothing after that point may use it.
    MSG_Message* m = nullptr;
    MSG_Request(&m);
    MSG_StateSetup(m, 1, 0, 1, MSG_PARAM_INTEGER, static_cast<u32>(status));
    MSG_CmdCodeSet(m, K_TAG);
    MSG_Send(m, &MDHCTP_DrumQueue);
}
// Used for the stop command. It releases the reply and posts nothing to the queue, so the answer
// to a stop cannot be taken for the completion of a move.
void F_ReleaseCallback(MSG_Message* reply, void*) { MSG_Release(reply); }
void* Tag() { return reinterpret_cast<void*>(static_cast<uintptr_t>(K_TAG)); }

// A completion waiting in the queue: TRUE with its status.
bool F_Poll(u16* status) {
    UNSIGNED word = 0, size = 0;
    // NU_NO_SUSPEND makes this return at once when the queue is empty, which lets the waiting
    // loops look at aborts and time limits in between.
    if (NU_Receive_From_Queue(&MDHCTP_DrumQueue, &word, 1, &size, NU_NO_SUSPEND) != NU_SUCCESS) return false;
    MSG_Message* m = reinterpret_cast<MSG_Message*>(word);
    // Preset to an error, so a message whose parameter cannot be read does not pass as status 0.
    u32 value = MDH_ERR_NO_CODE;
    MSG_StateParamGet(m, 0, &value);
    MSG_Release(m);
    *status = static_cast<u16>(value);
    return true;
}
// Completions of commands whose steps gave up on them.
void F_Drain() {
    u16 s = 0;
    while (F_Poll(&s)) {
    }
}

// The values index F_SendFail and F_DidNot, so the order here must match the order of both tables.
// K_MOVE and K_GUARDED also make F_Wait hold on until the drum has come to rest.
enum Kind : u8 { K_INIT, K_STATIC, K_IDLE, K_MOVE, K_GUARDED };
const char* const F_SendFail[5] = {"Drum command failed, check error\n", "Drum command failed, check error\n",
                                   "Drum idle command failed, check error.\n", "Drum move command failed, check drum error.\n",
                                   "Drum message not sent, check drum error.\n"};
const char* const F_DidNot[5] = {"Drum did not init properly. Check drum error.\n",
                                 "Drum did not enter static mode properly. Check drum error.\n",
                                 "Drum did not idle properly. Check drum error.\n",
                                 "Drum did not move properly. Check drum error.\n",
                                 "Drum did not move properly. Check drum error.\n"};

u8 F_Failed(Kind k, u16 status) {
    VBS_Printf(MDH_VBS_CUSTOMER, "%s", F_DidNot[k]);
    // A latched flyoff wins: its fault, or the store's when the drum could
    // not be booked empty, stands.
    if (MDHCTPENGINE_FlyoffGuard() == 0 && PRD_FlyoffLatchedGet() != 0) return 0;
    MDHCORE_FaultSet(P, status, 13);
    return 0;
}

// The completion of the command just sent, bounded in time and by aborts;
// a move also waits until the drum stands.
u8 F_Wait(Kind k, u16 sent) {
    // A refused send produces no completion, so the step fails at once instead of running into the
    // time limit.
    if (sent != 0) {
        VBS_Printf(MDH_VBS_CUSTOMER, "%s", F_SendFail[k]);
        MDHCORE_FaultSet(P, sent, 13);
        return 0;
    }
    u16 status = 0;
    // Both loops below add to the same count, so the completion and the standstill together get
    // MDHCTPENGINE_DRUM_WAIT_TICKS, not that much apiece.
    u32 waited = 0;
    for (;;) {
        if (F_Poll(&status)) break;
        // An abort leaves without a fault and without stopping the drum. The completion may still
        // arrive later, and the F_Drain before the next command removes it.
        if (MDHCORE_AbortCheck(P) != 0) return 0;
        if (waited >= MDHCTPENGINE_DRUM_WAIT_TICKS) return F_Failed(k, K_TIMEOUT);
        NU_Sleep(2);
        waited += 2;
    }
    if (status != 0) return F_Failed(k, status);
    if (k != K_MOVE && k != K_GUARDED) return 1;
    while (DRS_DrumIsSpinning() != 0) {
        if (MDHCORE_AbortCheck(P) != 0) return 0;
        if (waited >= MDHCTPENGINE_DRUM_WAIT_TICKS) return F_Failed(k, K_TIMEOUT);
        NU_Sleep(2);
        waited += 2;
    }
    return 1;
}

// A guarded move's refused send says the drum never got the message.
u8 F_Move(u32 target, s32 velocity, u8 shortest, Kind k = K_MOVE) {
    // Without the drain, a late completion from an abandoned command would end this wait while the
    // new move is still running. The target is reduced to one turn, so callers may add to the
    // current angle freely: 358000 + 5000 becomes 3000.
    F_Drain();
    return F_Wait(k, DRS_DrumMove(Tag(), F_CallbackFn, static_cast<s32>(target % K_FULL), velocity, shortest));
}

// The drum servo has a simulator of its own, apart from the media handler's:
// a simulated step that finds the drum turning (a console `drum spin` left
// it so) sends the real step's move through the drum task, which brings the
// drum down from its speed to the step's target, and waits for it as the
// real step does (bounded, with the abort check); a standing drum is left
// where it stands. -1: not simulated, the real step runs.
int F_SimulatedMove(const char* text, u32 target, s32 velocity, u8 shortest, Kind k = K_MOVE) {
    if (MDHCORE_SimulatedCheck(P) == 0) return -1;
    if (DRS_DrumIsSpinning() == 0) return MDHCTPENGINE_Simulated(text);
    VBS_Printf(MDH_VBS_DEBUG, "Drum turning, moved through the drum servo ( simulation )\n");
    return F_Move(target, velocity, shortest, k);
}
bool F_SimulatedTurning() { return MDHCORE_SimulatedCheck(P) != 0 && DRS_DrumIsSpinning() != 0; }

u8 F_DrumInit() {
    if (MDHCTPENGINE_StepAnnounce("Drum init") == 0) return 0;
    if (MDHCTPENGINE_Simulated("Drum is initialized ( simulation )\n") != 0) return 1;
    // An initialized drum returns before the checks on the plate, the door and the table. Those
    // apply just when an init command is really going to be sent.
    if (DRS_DrumIsInitialized() != 0) {
        VBS_Printf(MDH_VBS_DEBUG, "Drum already init\n");
        return 1;
    }
    if (MDHCTP_Mh.media_in_engine == 3) {
        MDHCORE_FaultSet(P, 40629, 8);
        return 0;
    }
    if (MDHCTP_Opt.autoloader == 0 && MDHCTPENGINE_Check(MDHCTPENGINE_DOOR_CLOSED) == 0) return 0;
    if (MDHCTPENGINE_Check(MDHCTPENGINE_NO_MEDIA_ON_LOADTABLE) == 0) return 0;
    F_Drain();
    return F_Wait(K_INIT, DRS_DrumInit(Tag(), F_CallbackFn));
}

// Skips the announcement and the checks of the init step when the drum is ready, so other steps
// can call it in the middle of their work.
u8 F_InitIfNeeded() { return DRS_DrumIsInitialized() != 0 ? 1 : MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_INIT); }

u8 F_EnsureStopped() {
    if (MDHCTPENGINE_StepAnnounce("Ensuring drum stopped") == 0) return 0;
    if (MDHCTPENGINE_Simulated("Drum is never spinning in simulation ( simulation )\n") != 0) return 1;
    // The flyoff guard runs before the drum's motion is judged, and when it refuses, the step
    // stops. After that, up to three looks 5 ticks apart give a drum that is just settling time to
    // stand before 40635 is stored.
    if (MDHCTPENGINE_FlyoffGuard() == 0) return 0;
    if (DRS_DrumIsSpinning() == 0) return 1;
    VBS_Printf(MDH_VBS_SERVICE, "*WARNING* drum is apparently spinning, checking again\n");
    NU_Sleep(5);
    if (DRS_DrumIsSpinning() == 0) return 1;
    VBS_Printf(MDH_VBS_SERVICE, "*WARNING* drum is still apparently spinning, checking again\n");
    NU_Sleep(5);
    if (DRS_DrumIsSpinning() == 0) return 1;
    VBS_Printf(MDH_VBS_SERVICE, "Drum spinning, drum should not have moved since last command\n");
    MDHCORE_FaultSet(P, 40635, 13);
    return 0;
}

// This table and F_GuardedPrint are indexed by the step code minus MDHCTPENGINE_DRUM_LEC. The five
// codes must therefore stay consecutive and in this order: LEC, TEC, roller, park, park actuation.
const char* const F_GuardedText[5] = {"Drum to LEC position", "Drum to TEC position", "Drum to roller position",
                                      "Drum to park position", "Drum to park actuation position"};
const char* const F_GuardedPrint[5] = {
    "LEC position for the drum is %li millidegrees\n", "TEC position for the drum is %li millidegrees\n",
    "Roller position for the drum is %li millidegrees\n", "Park position for the drum is %li millidegrees\n",
    "Park actuation position for the drum is %li millidegrees\n"};

// The drum within 500 of the target, after the flyoff guard: 1 there, 0
// elsewhere, -1 when the guard stopped the step.
int F_AtTarget(u32 target, u32* angle) {
    if (MDHCTPENGINE_FlyoffGuard() == 0) return -1;
    *angle = DrumAngle();
    // The distance is taken round the circle, so an angle just below 360000 and a target just
    // above 0 count as close together. The measured angle is also handed back for the caller's
    // message.
    return MDHCTPUTIL_CircularRangeCheck(500, target % K_FULL, *angle, K_FULL) != 0 ? 1 : 0;
}

u8 F_Guarded(u16 which) {
    const u16 i = which - MDHCTPENGINE_DRUM_LEC;
    if (MDHCTPENGINE_StepAnnounce(F_GuardedText[i]) == 0) return 0;
    u32 target = 0;
    // In simulation the target matters only if the drum is turning and has to be brought down to
    // it. With a standing drum the lookup is skipped, so an unknown backbone position does not
    // fail the simulated step.
    if (F_SimulatedTurning() && MDHCTPENGINE_DrumPositionFor(which, &target) == 0) return 0;
    if (const int sim = F_SimulatedMove("Drum moved ( simulation )\n", target, 18000, 1, K_GUARDED); sim >= 0)
        return static_cast<u8>(sim);
    if (MDHCTPENGINE_DrumPositionFor(which, &target) == 0) return 0;
    // Elsewhere than the target is the usual case here, not a fault: only
    // the flyoff guard of the position check can stop the step.
    u32 angle = 0;
    const int at = F_AtTarget(target, &angle);
    // A drum already within tolerance ends the step as done. The load table check and the media
    // state check come afterwards, because they guard an actual movement.
    if (at != 0) return at > 0 ? 1 : 0;
    if (MDHCTPENGINE_Check(MDHCTPENGINE_NO_MEDIA_ON_LOADTABLE) == 0) return 0;
    if (MDHCTP_Mh.media_in_engine == 3) {
        MDHCORE_FaultSet(P, 40629, 8);
        return 0;
    }
    VBS_Printf(MDH_VBS_DEBUG, F_GuardedPrint[i], static_cast<long>(target));
    return F_Move(target, 18000, 1, K_GUARDED);
}

u8 F_Plain(u16 which) {
    static const char* const texts[] = {"Drum to roller load position", "Drum to roller unload position",
                                        "Drum to LEC load position", "Drum to LEC unload position",
                                        "Drum to LEC unload position (shortest)"};
    const u16 i = which - MDHCTPENGINE_DRUM_ROLLER_LOAD;
    if (MDHCTPENGINE_StepAnnounce(texts[i]) == 0) return 0;
    const MDHCTP_Settings& m = MDHCTP_Mh;
    u32 target = 0;
    // The result can be ignored: none of the five steps handled here depends on the backbone
    // position, and for such steps the lookup returns 1.
    MDHCTPENGINE_DrumPositionFor(which, &target);
    s32 velocity = 18000;
    u8 shortest = 1;
    // The roller unload and the LEC unload turn backwards at the unload speed with the shortest
    // path switched off, so the sign of the velocity sets the direction. The LEC load keeps the
    // defaults of 18000 by the shortest way.
    switch (which) {
        case MDHCTPENGINE_DRUM_ROLLER_LOAD: velocity = m.load_vel; break;
        case MDHCTPENGINE_DRUM_ROLLER_UNLOAD: velocity = -m.unload_vel; shortest = 0; break;
        case MDHCTPENGINE_DRUM_LEC_UNLOAD: velocity = -m.unload_vel; shortest = 0; break;
        case MDHCTPENGINE_DRUM_LEC_UNLOAD_SHORTEST:
            velocity = MDHCTP_Opt.autoloader != 0 ? -m.unload_vel : m.unload_vel;
            break;
        default: break;
    }
    if (const int sim = F_SimulatedMove("Drum moved ( simulation )\n", target, velocity, shortest); sim >= 0)
        return static_cast<u8>(sim);
    const bool roller = which == MDHCTPENGINE_DRUM_ROLLER_LOAD || which == MDHCTPENGINE_DRUM_ROLLER_UNLOAD;
    VBS_Printf(MDH_VBS_DEBUG,
               roller ? "Roller position for the drum is %li millidegrees\n"
                      : "Leading Edge Clamp position for the drum is %li millidegrees\n",
               static_cast<long>(target));
    return F_Move(target, velocity, shortest);
}

u8 F_TecUnload() {
    if (MDHCTPENGINE_StepAnnounce("Drum to TEC unload position") == 0) return 0;
    const MDS_MediaArguments* a = Args();
    // Depends on the plate length, so it is worked out from the current media arguments; without
    // them the length counts as 0.
    const u32 target = MDHCTPENGINE_PlateTecPosition(a != nullptr ? a->MainScanUm : 0, MDHCTP_Opt.autoloader);
    if (const int sim = F_SimulatedMove("Drum moved ( simulation )\n", target, 18000, 1); sim >= 0)
        return static_cast<u8>(sim);
    // Stored before the validity check, so a refused target is kept here as well. A simulated step
    // leaves the earlier value alone.
    MDHCTPENGINE_TECDrumPosition = target;
    VBS_Printf(MDH_VBS_DEBUG, "Trailing Edge Clamp position for the drum is %li millidegrees\n", static_cast<long>(target));
    if (MDHCTPENGINE_TecValidCheck(target) == 0) return 0;
    if (MDHCTP_Mh.media_in_engine == 3) {
        MDHCORE_FaultSet(P, 40629, 8);
        return 0;
    }
    return F_Move(target, 18000, 1);
}

// Where the wrap takes the drum: the plate's TEC position.
u32 F_WrapTarget() {
    const MDS_MediaArguments* a = Args();
    return MDHCTPENGINE_PlateTecPosition(a != nullptr ? a->MainScanUm : 0, 0);
}

// ---- Plate wrap with the trailing-edge measurement ----------------------------------------
u8 F_TeMeasure() {
    if (MDHCTPENGINE_StepAnnounce("Loading media full (TE measure)") == 0) return 0;
    if (const int sim = F_SimulatedMove("Media loaded full ( simulation )\n", F_WrapTarget(), MDHCTP_Mh.load_vel, 0);
        sim >= 0)
        return static_cast<u8>(sim);
    u32 roller = 0;
    MDHCTPENGINE_DrumPositionFor(MDHCTPENGINE_DRUM_ROLLER_LOAD, &roller);
    // The wrap has to begin at the roller load position. The expected sensor angles below count
    // from the load position, so a start elsewhere would not fit this sequence.
    if (MDHCTPENGINE_ExpectedPositionCheck(roller) == 0) return 0;
    const MDS_MediaArguments* a = Args();
    const u32 mainscan = a != nullptr ? a->MainScanUm : 0;
    const u32 target = MDHCTPENGINE_PlateTecPosition(mainscan, 0);
    // Sensors: 0 home, 1 centre, 2 away.
    bool use[3] = {false, false, false};
    const bool two = a != nullptr && a->MediaStacks == 2;
    // The sensor follows the plate's place: both outer ones for two plates, the centre one without
    // dual plate, and otherwise by the pins. Pins 2 and 3 use index 0, pins 4 and 5 use index 2,
    // and pins 3 and 5 use index 1.
    if (two) {
        use[0] = use[2] = true;
    } else if (MDHCTP_Opt.dual_plate == 0 || a == nullptr) {
        use[1] = true;
    } else {
        u8 home = 0, away = 0;
        MDHCTP_RegistrationPins(*a, 1, 1, &home, &away);
        if (home <= 3 && away <= 3)
            use[0] = true;
        else if (home == 4 && home < away)
            use[2] = true;
        else
            use[1] = true;
    }
    static const char* const sensors[3] = {"PS_LoadTable1", "PS_LoadTable2", "PS_LoadTable3"};
    // A position is stored at its latch number minus 13, so sensors 0, 1 and 2 use slots 2, 1 and
    // 0.
    static const u16 latches[3] = {15, 14, 13};
    // One plate, or the home and the away plate of two.
    static const char* const longer[3] = {
        "The DIFFERENCE in length is %lu microns (larger)\n",
        "The DIFFERENCE in length is %lu microns (larger) for the HOME side plate\n",
        "The DIFFERENCE in length is %lu microns (larger) for the AWAY side plate\n"};
    static const char* const shorter[3] = {
        "The DIFFERENCE in length is -%lu microns (smaller)\n",
        "The DIFFERENCE in length is -%lu microns (smaller) for the HOME side plate\n",
        "The DIFFERENCE in length is -%lu microns (smaller) for the AWAY side plate\n"};
    const MDHCTP_Settings& m = MDHCTP_Mh;
    u32 expected[3] = {};
    bool evaluated[3] = {};
    for (u16 i = 0; i < 3; ++i) {
        if (!use[i]) continue;
        LCA_LatchEnable(latches[i], 1);
        // Marks the slot as empty so that an angle from an earlier plate is not taken for this
        // one's trailing edge.
        MDHCTPUTIL_PlateLengthPositions[latches[i] - 13] = K_UNSET;
        // The trailing edge should pass the sensor once the drum has turned by the plate length
        // less the distance from sensor to LEC. With a plate of 700000 and a distance of 100000,
        // that is the angle for 600000 microns past the load position.
        const s64 l = static_cast<s64>(m.load_pos) + Angle(mainscan - static_cast<u32>(m.dist_sensor_to_lec[i]));
        u32 li = static_cast<u32>(l);
        if (li <= static_cast<u32>(m.load_pos)) li += K_FULL;
        expected[i] = li;
    }
    const u32 buttons = MDHCTP_Opt.autoloader != 0 ? 8 : 13;
    F_Drain();
    // Sent directly instead of through F_Move, because this loop has to look at the latched
    // positions while the drum is still turning.
    const u16 sent = DRS_DrumMove(Tag(), F_CallbackFn, static_cast<s32>(target % K_FULL), m.load_vel, 0);
    if (sent != 0) {
        VBS_Printf(MDH_VBS_CUSTOMER, "%s", F_SendFail[K_MOVE]);
        MDHCORE_FaultSet(P, sent, 13);
        return 0;
    }
    u16 status = 0;
    bool length_fault = false;
    for (u32 waited = 0;; waited += 2) {
        if (F_Poll(&status)) break;
        if (MDHCORE_AbortCheck(P) != 0) return 0;
        if (waited >= MDHCTPENGINE_DRUM_WAIT_TICKS) return F_Failed(K_MOVE, K_TIMEOUT);
        for (u16 i = 0; i < 3; ++i) {
            const u32 v0 = MDHCTPUTIL_PlateLengthPositions[latches[i] - 13];
            // An active sensor is judged once, on the first round that finds its slot filled.
            // Unused and bypassed sensors are passed over.
            if (!use[i] || evaluated[i] || Byp(sensors[i]) || v0 == K_UNSET) continue;
            evaluated[i] = true;
            u32 v = v0;
            // Brings the latched angle onto the same unwrapped scale as expected. With a load
            // position of 300000, a latched 19500 becomes 379500; against an expected 380000, the
            // plate is short by the length of 500 thousandths of a degree.
            if (v <= static_cast<u32>(m.load_pos)) v += K_FULL;
            const u16 form = two ? (i == 0 ? 1 : 2) : 0;
            if (v > expected[i]) {
                const u32 d = Length(v - expected[i]);
                VBS_Printf(MDH_VBS_SERVICE, longer[form], static_cast<unsigned long>(d));
                // A length outside the tolerance is remembered, but the move goes on to its end;
                // sensor_acc itself already counts as outside. Only a plate more than 25000
                // microns too short stops the drum early.
                if (d >= static_cast<u32>(m.sensor_acc)) {
                    MDHCORE_FaultSet(P, 40659, buttons);
                    length_fault = true;
                }
            } else {
                const u32 d = Length(expected[i] - v);
                VBS_Printf(MDH_VBS_SERVICE, shorter[form], static_cast<unsigned long>(d));
                if (d >= static_cast<u32>(m.sensor_acc)) {
                    MDHCORE_FaultSet(P, 40658, buttons);
                    length_fault = true;
                    if (d > 25000) {
                        // Far too short: stop at once; the move's own answer
                        // is left for the next command to clear away.
                        DRS_DrumStop(nullptr, F_ReleaseCallback);
                        NU_Sleep(60);
                        return 0;
                    }
                }
            }
        }
        NU_Sleep(2);
    }
    // After a length fault, an error from the move itself is not stored over it, so the operator
    // sees the length as the cause.
    if (status != 0 && !length_fault) {
        MDHCORE_FaultSet(P, status, 13);
        return 0;
    }
    // The completion can come before the drum stands, so the result waits for standstill, up to
    // the usual limit. This also holds for a length fault, which is returned only afterwards.
    for (u32 waited = 0; DRS_DrumIsSpinning() != 0 && waited < MDHCTPENGINE_DRUM_WAIT_TICKS; waited += 2) NU_Sleep(2);
    if (length_fault) return 0;
    // An active sensor whose slot is still empty did not see the trailing edge pass during the
    // whole wrap. That is reported with the same code as a plate that is too long.
    for (u16 i = 0; i < 3; ++i) {
        if (use[i] && !Byp(sensors[i]) && MDHCTPUTIL_PlateLengthPositions[latches[i] - 13] == K_UNSET) {
            MDHCORE_FaultSet(P, 40659, buttons);
            return 0;
        }
    }
    return 1;
}

// The same wrap with the plate held in the LEC, teaching each plate-length
// sensor its distance to the LEC from where the trailing edge passed it.
u8 F_SensorCalibrate() {
    if (MDHCTPENGINE_StepAnnounce("Loading media full (TE measure)") == 0) return 0;
    if (const int sim = F_SimulatedMove("Media loaded full ( simulation )\n", F_WrapTarget(), MDHCTP_Mh.load_vel, 0);
        sim >= 0)
        return static_cast<u8>(sim);
    u32 roller = 0;
    MDHCTPENGINE_DrumPositionFor(MDHCTPENGINE_DRUM_ROLLER_LOAD, &roller);
    if (MDHCTPENGINE_ExpectedPositionCheck(roller) == 0) return 0;
    static const char* const sensors[3] = {"PS_LoadTable1", "PS_LoadTable2", "PS_LoadTable3"};
    static const u16 latches[3] = {15, 14, 13};
    const bool dual = MDHCTP_Opt.dual_plate != 0;
    bool use[3] = {dual, true, dual};
    // At least one sensor that takes part must be live, or there would be nothing to learn from
    // the wrap. Without dual plate that is the centre sensor alone.
    if (!dual ? Byp(sensors[1]) : (Byp(sensors[0]) && Byp(sensors[1]) && Byp(sensors[2]))) {
        MDHCORE_FaultSet(P, 40652, 13);
        return 0;
    }
    if (MDHCTPENGINE_Check(MDHCTPENGINE_MEDIA_ON_LOADTABLE) == 0) {
        MDHCORE_FaultSet(P, 40658, MDHCTP_Opt.autoloader != 0 ? 8 : 13);
        return 0;
    }
    const MDHCTP_Settings& m = MDHCTP_Mh;
    const MDS_MediaArguments* a = Args();
    const u32 mainscan = a != nullptr ? a->MainScanUm : 0;
    for (u16 i = 0; i < 3; ++i) {
        if (!use[i]) continue;
        LCA_LatchEnable(latches[i], 1);
        MDHCTPUTIL_PlateLengthPositions[latches[i] - 13] = K_UNSET;
    }
    const u32 target = MDHCTPENGINE_PlateTecPosition(mainscan, 0);
    VBS_Printf(MDH_VBS_DEBUG, "The drum position for the plate being loaded is %ld millidegrees\n", static_cast<long>(target));
    if (F_Move(target, m.load_vel, 0) == 0) return 0;
    bool any = false;
    for (u16 i = 0; i < 3; ++i) {
        const u32 v = MDHCTPUTIL_PlateLengthPositions[latches[i] - 13];
        if (!use[i] || Byp(sensors[i]) || v == K_UNSET) continue;
        const u32 load = static_cast<u32>(m.load_pos);
        // The turn from the load position to the latched angle, taken forwards. With load 300000
        // and a latched 20000, it is 20000 + 360000 - 300000 = 80000.
        const u32 delta = v >= load ? v - load : v + K_FULL - load;
        // This reverses the expectation in F_TeMeasure: if a plate of 700000 passed the sensor
        // after 600000 microns of turn, the distance is 100000. A setter that refuses ends the
        // step, while distances already stored for earlier sensors stay.
        if (MDHCTPUTIL_DistSensorToLECSet(static_cast<s32>(mainscan) - static_cast<s32>(Length(delta)), i) == 0) return 0;
        any = true;
    }
    // One sensor that gave a distance is enough for success. Bypassed sensors and those that
    // latched nothing keep their old values.
    if (any) return 1;
    MDHCORE_FaultSet(P, 40624, 13);
    return 0;
}

// ---- Taking the plate off ----------------------------------------------------------------
// Moves to target backwards and lifts the roller inside the window; a
// completion that comes while the drum is still outside it is kept, so the
// step never waits for it twice.
u8 F_UnloadMove(u32 target, u32 window_end, u16 backbone) {
    F_Drain();
    const u16 sent = DRS_DrumMove(Tag(), F_CallbackFn, static_cast<s32>(target % K_FULL), -MDHCTP_Mh.unload_vel, 0);
    if (sent != 0) {
        VBS_Printf(MDH_VBS_CUSTOMER, "%s", F_SendFail[K_MOVE]);
        MDHCORE_FaultSet(P, sent, 13);
        return 0;
    }
    u16 status = 0;
    bool done = false;
    // The window runs forwards from the target to window_end, and both differences are reduced to
    // one turn. With target 350000 and end 20000 the span is 30000: an angle of 10000 lies 20000
    // past the target and is inside, while 40000 lies 50000 past it and is outside.
    const u32 span = (window_end + K_FULL - target % K_FULL) % K_FULL;
    u32 waited = 0;
    for (;; ++waited) {
        if (MDHCORE_AbortCheck(P) != 0) return 0;
        const u32 angle = DrumAngle();
        if ((angle + K_FULL - target % K_FULL) % K_FULL <= span) break;
        if (!done && F_Poll(&status)) done = true;
        // If the move has completed and the drum stands without having been seen in the window,
        // the loop still ends, so the roller is released in that case too.
        if (done && DRS_DrumIsSpinning() == 0) break;
        if (waited >= MDHCTPENGINE_DRUM_WAIT_TICKS) return F_Failed(K_MOVE, K_TIMEOUT);
        NU_Sleep(1);
    }
    // The roller is told to lift first and the backbone follows 10 ticks later, while the drum may
    // still be turning the plate out.
    MDHCTPENGINE_Act(MDHCTPENGINE_RLR_OFF_NW);
    NU_Sleep(10);
    MDHCTPENGINE_Backbone(backbone, 0);
    while (!done) {
        if (F_Poll(&status)) break;
        if (MDHCORE_AbortCheck(P) != 0) return 0;
        // The count carries on from the window loop, so all phases of the unload share one limit.
        if (waited >= MDHCTPENGINE_DRUM_WAIT_TICKS) return F_Failed(K_MOVE, K_TIMEOUT);
        NU_Sleep(2);
        waited += 2;
    }
    if (status != 0) return F_Failed(K_MOVE, status);
    while (DRS_DrumIsSpinning() != 0) {
        if (MDHCORE_AbortCheck(P) != 0) return 0;
        if (waited >= MDHCTPENGINE_DRUM_WAIT_TICKS) return F_Failed(K_MOVE, K_TIMEOUT);
        NU_Sleep(2);
        waited += 2;
    }
    return 1;
}

u8 F_UnloadToLoadTable() {
    if (MDHCTPENGINE_StepAnnounce("Unload media to load table") == 0) return 0;
    const MDHCTP_Settings& m = MDHCTP_Mh;
    const u32 target = MDHCTPENGINE_Wrap(m.load_pos);
    if (const int sim = F_SimulatedMove("Media unloaded to the load table ( simulation )\n", target, -m.unload_vel, 0);
        sim >= 0)
        return static_cast<u8>(sim);
    // A drum already at the target counts as unloaded: no move is sent, and the roller and the
    // backbone are left as they are.
    if (MDHCTPUTIL_CircularRangeCheck(500, target, DrumAngle(), K_FULL) != 0) return 1;
    const u32 end = MDHCTPENGINE_Wrap(static_cast<s64>(m.load_pos) + m.bm_horizontal_unload_offset +
                                      m.roller_actuation_pos_offset + Angle(127000));
    return F_UnloadMove(target, end, MDHCTPENGINE_BM_HL);
}

u8 F_UnloadToUnloadTable() {
    if (MDHCTPENGINE_StepAnnounce("Unload media to unload table") == 0) return 0;
    MDHCTPENGINE_StampWrite("E0");
    const MDHCTP_Settings& m = MDHCTP_Mh;
    const u32 hw = m.hardware_config;
    const bool two = (hw & 0x4000u) != 0 && (hw & 0x8000u) == 0;
    const bool three = (hw & 0x8000u) != 0;
    // The hardware bits choose both where the drum ends and where the backbone goes. With 0x4000
    // alone the offset is 0 and the backbone takes HL; with 0x8000 they are the tilted unload
    // offset and TU; with neither, the tilted load offset and TL.
    const s64 offset = two ? 0 : three ? m.bm_tilted_unload_offset : m.bm_tilted_load_offset;
    const u32 target = MDHCTPENGINE_Wrap(m.load_pos + offset);
    if (const int sim = F_SimulatedMove("Media unloaded to the unload table ( simulation )\n", target, -m.unload_vel, 0);
        sim >= 0)
        return static_cast<u8>(sim);
    if (MDHCTPUTIL_CircularRangeCheck(500, target, DrumAngle(), K_FULL) != 0) return 1;
    const u32 end = MDHCTPENGINE_Wrap(static_cast<s64>(m.load_pos) + m.roller_actuation_pos_offset + Angle(127000) +
                                      ((hw & 0x4000u) != 0 ? 0 : m.bm_tilted_unload_offset));
    return F_UnloadMove(target, end, two ? MDHCTPENGINE_BM_HL : three ? MDHCTPENGINE_BM_TU : MDHCTPENGINE_BM_TL);
}

// ---- Balancing -------------------------------------------------------------------------------
volatile u32* const F_Home = MDHCTPUTIL_BalancerHome;
// F_Home and F_Away each hold two arm angles that are captured while the balancer interrupts are
// enabled in F_ArmSearch. They are volatile because they change outside the normal flow of this
// code.
volatile u32* const F_Away = MDHCTPUTIL_BalancerAway;

// The arm-word lines of each stage: before and after the conversion, the
// calibration's raw words, the arithmetic test's header and its stages.
enum F_ArmStage { ARMS_BC, ARMS_AC, ARMS_NC, ARMS_BC_TEST, ARMS_1, ARMS_2, ARMS_3 };
// The rows are indexed by F_ArmStage and must keep its order. Each pair takes the first and second
// arm of its side as unsigned long values.
const struct {
    const char* home;
    const char* away;
} F_ArmLines[] = {
    {"(BC) HOME side, first arm's pos is %lu, the second's is %lu\n", "(BC) AWAY side, first arm's pos is %lu, the second's is %lu\n"},
    {"(AC) HOME side, first arm's pos is %lu, the second's is %lu\n", "(AC) AWAY side, first arm's pos is %lu, the second's is %lu\n"},
    {"(NC) HOME side, first arm's pos is %lu, the second's is %lu\n", "(NC) AWAY side, first arm's pos is %lu, the second's is %lu\n"},
    {"(BC) HOME side, first arm's pos is %lu, the second's is %lu\n",
     "(BC) AWAY side, first arm's pos is %lu, the second's is %lu\n\n"},
    {"(1) HOME side, first arm's pos is %lu, the second's is %lu\n", "(1) AWAY side, first arm's pos is %lu, the second's is %lu\n\n"},
    {"(2) HOME side, first arm's pos is %lu, the second's is %lu\n", "(2) AWAY side, first arm's pos is %lu, the second's is %lu\n\n"},
    {"(3) HOME side, first arm's pos is %lu, the second's is %lu\n", "(3) AWAY side, first arm's pos is %lu, the second's is %lu\n\n"},
};
void F_ArmsPrint(F_ArmStage stage) {
    VBS_Printf(MDH_VBS_SERVICE, F_ArmLines[stage].home, static_cast<unsigned long>(F_Home[0]),
               static_cast<unsigned long>(F_Home[1]));
    VBS_Printf(MDH_VBS_SERVICE, F_ArmLines[stage].away, static_cast<unsigned long>(F_Away[0]),
               static_cast<unsigned long>(F_Away[1]));
}
void F_Add(s64 home, s64 away) {
    for (int i = 0; i < 2; ++i) {
        F_Home[i] = static_cast<u32>(static_cast<s64>(F_Home[i]) + home);
        F_Away[i] = static_cast<u32>(static_cast<s64>(F_Away[i]) + away);
    }
}
void F_Convert(bool print_stages) {
    const MDHCTP_Settings& m = MDHCTP_Mh;
    // The extra full turn keeps the sums from going below zero when 10000 is subtracted on the
    // away side. With zero calibration, home 40140 becomes 400140, 410140, 415272 and finally
    // 55272, and away 1476 becomes 361476, 351476 and then 356608.
    F_Add(static_cast<s64>(m.bal_home_calib) + K_FULL, static_cast<s64>(m.bal_away_calib) + K_FULL);
    if (print_stages) F_ArmsPrint(ARMS_1);
    F_Add(10000, -10000);
    if (print_stages) F_ArmsPrint(ARMS_2);
    F_Add(5132, 5132);
    if (print_stages) F_ArmsPrint(ARMS_3);
    for (int i = 0; i < 2; ++i) {
        F_Home[i] = F_Home[i] % K_FULL;
        F_Away[i] = F_Away[i] % K_FULL;
    }
}
void F_ArmsReset() {
    F_Home[0] = K_UNSET;
    F_Home[1] = K_UNSET;
    F_Away[0] = K_UNSET;
    F_Away[1] = K_UNSET;
}
bool F_ArmsFound() { return F_Home[0] != K_UNSET && F_Home[1] != K_UNSET && F_Away[0] != K_UNSET && F_Away[1] != K_UNSET; }

// Step 4: clear both weight sensors, at most one turn of +5000 moves.
u8 F_SensorsClear() {
    // Moving 72 times by 5000 makes one full turn of 360000. The sensors are read before each move
    // and once more after the last, so a sensor that clears on the final step still counts.
    for (int i = 0; i < 72; ++i) {
        if (!On("BAL_SensorHomeSideWeight") && !On("BAL_SensorAwaySideWeight")) return 1;
        if (MDHCORE_AbortCheck(P) != 0) return 0;
        if (F_Move(DrumAngle() + 5000, 30000, 1) == 0) return 0;
    }
    if (!On("BAL_SensorHomeSideWeight") && !On("BAL_SensorAwaySideWeight")) return 1;
    MDHCORE_FaultSet(P, 40639, 13);
    return 0;
}
// Step 6: one full turn with the two balancer interrupts enabled.
u8 F_ArmSearch() {
    // Pending balancer interrupts are acknowledged before they are enabled, so an old event cannot
    // fill an arm word as soon as the mask opens.
    LCAIRQ_StatusAcknowledge(LCAIRQ_MASK_MDHBALH | LCAIRQ_MASK_MDHBALA);
    LCAIRQ_EnableMaskSet(0xFFFF, LCAIRQ_MASK_MDHBALH | LCAIRQ_MASK_MDHBALA);
    // The target lies 200 behind the current angle, and the drum has to reach it forwards, so it
    // turns 359800 and passes nearly the whole circle. The interrupts are masked again whether or
    // not the move succeeded.
    const u8 ok = F_Move(MDHCTPENGINE_Wrap(static_cast<s64>(DrumAngle()) - 200), 30000, 0);
    LCAIRQ_EnableMaskSet(static_cast<u16>(~(LCAIRQ_MASK_MDHBALH | LCAIRQ_MASK_MDHBALA)), 0);
    return ok;
}
// Returns 1 when a weight sensor is bypassed and the caller must stop, the opposite sense to the
// steps around it. Finding the arms needs both sensors live.
u8 F_Bypassed() {
    if (!Byp("BAL_SensorHomeSideWeight") && !Byp("BAL_SensorAwaySideWeight")) return 0;
    MDHCORE_FaultSet(P, 40654, 13);
    return 1;
}
// Repeats a step up to three times and stops at the first success.
u8 F_Tries(u16 step) {
    for (int i = 0; i < 3; ++i)
        if (MDHCTPENGINE_Act(step) != 0) return 1;
    return 0;
}
// The arms found in one turn: the four words filled, or 40639.
u8 F_FindArms(bool home_first) {
    const u16 a = home_first ? MDHCTPENGINE_BAL_HOME_RETRACT : MDHCTPENGINE_BAL_AWAY_RETRACT;
    const u16 b = home_first ? MDHCTPENGINE_BAL_AWAY_RETRACT : MDHCTPENGINE_BAL_HOME_RETRACT;
    // Both weights are retracted before the drum turns; home_first changes just the order. The
    // words are reset ahead of the search, since angles from an earlier search would otherwise
    // pass F_ArmsFound.
    if (F_Tries(a) == 0 || F_Tries(b) == 0) return 0;
    F_ArmsReset();
    if (F_SensorsClear() == 0 || F_InitIfNeeded() == 0 || F_ArmSearch() == 0) return 0;
    return 1;
}
// The shorter way round between two angles below a full turn: 359000 and 1000 differ by 358000 one
// way and by 2000 the other, so the result is 2000.
u32 F_Dist(u32 a, u32 b) {
    const u32 d = a > b ? a - b : b - a;
    return d < K_FULL - d ? d : K_FULL - d;
}

// Moves one balancer arm by using the drum. The drum goes to the arm's angle, the weight actuator
// extends, the drum turns to the target with it extended, and the actuator retracts again.
u8 F_MoveArm(volatile u32* arm, u32 target, u32 other, u16 extend, u16 retract) {
    const u32 p = *arm;
    if (F_Move(p, 30000, 1) == 0) return 0;
    // If the actuator does not extend after three tries, both sides are retracted before the step
    // fails, so that neither is left engaged by a half-finished attempt.
    if (F_Tries(extend) == 0) {
        MDHCTPENGINE_Act(MDHCTPENGINE_BAL_HOME_RETRACT);
        MDHCTPENGINE_Act(MDHCTPENGINE_BAL_AWAY_RETRACT);
        return 0;
    }
    // The positive arc from p to the target must not sweep over the other arm.
    const bool crosses = (other + K_FULL - p) % K_FULL < (target + K_FULL - p) % K_FULL;
    // With p 10000, the other arm at 50000 and the target at 100000, the other arm lies 40000
    // ahead and the target 90000, so the drum goes backwards through 270000 instead. The angle
    // actually reached is stored next, so the second arm's test works with the new position.
    if (F_Move(target, crosses ? -18000 : 18000, 0) == 0) return 0;
    *arm = DrumAngle();
    return F_Tries(retract);
}

u8 F_Balance() {
    if (MDHCTPENGINE_StepAnnounce("Drum balancing") == 0) return 0;
    if (MDHCTPENGINE_Simulated("Drum balanced ( simulation )\n") != 0) return 1;
    if (F_Bypassed() != 0) return 0;
    // The mass model weighs the plate that is on the drum: with none there
    // the arms would be set for a load that is not there.
    if (MDHCTPENGSEQ_MediaFullyOnDrum() == 0) return 0;
    const MDS_MediaArguments* a = Args();
    if (a == nullptr) {
        MDHCORE_FaultSet(P, MDH_ERR_BAD_ARGUMENT, 13);
        return 0;
    }
    u16 density = 0;
    MPC_MediaDensityGet(a->MediaIndex, &density);
    u32 t1 = 0, t2 = 0;
    // Runs before the search for the arms, so a plate that the weights cannot balance is refused
    // without moving the drum.
    if (MDHCTPENGINE_MassModel(a->MediaStacks, a->MainScanUm, a->SubScanUm, a->Thickness, density, &t1, &t2) == 0) return 0;
    if (F_FindArms(true) == 0) return 0;
    F_ArmsPrint(ARMS_BC);
    if (!F_ArmsFound()) {
        MDHCORE_FaultSet(P, 40639, 13);
        return 0;
    }
    F_Convert(false);
    F_ArmsPrint(ARMS_AC);
    if (MDHCORE_AbortCheck(P) != 0) return 0;
    // Within a side, the arm nearer to t1 takes the first place, and the other is assigned to t2.
    // The two arms of a side are treated as interchangeable, and this saves needless travel.
    for (volatile u32* side : {F_Home, F_Away})
        if (F_Dist(side[1], t1) < F_Dist(side[0], t1)) {
            const u32 x = side[0];
            side[0] = side[1];
            side[1] = x;
        }
    auto near = [](u32 arm, u32 t) { return F_Dist(arm, t) <= 1000; };
    if (MDHCTPENGINE_StepAnnounce("Balancer arms position check") == 0) return 0;
    // The positions are accepted as they are when all four arms lie within 1000, one degree, of
    // their targets; otherwise just the arms outside that range are moved below.
    if (near(F_Home[0], t1) && near(F_Home[1], t2) && near(F_Away[0], t1) && near(F_Away[1], t2)) return 1;
    struct Side {
        volatile u32* arms;
        u16 extend, retract;
    } sides[2] = {{F_Home, MDHCTPENGINE_BAL_HOME_EXTEND, MDHCTPENGINE_BAL_HOME_RETRACT},
                  {F_Away, MDHCTPENGINE_BAL_AWAY_EXTEND, MDHCTPENGINE_BAL_AWAY_RETRACT}};
    for (const Side& s : sides)
        for (int k = 0; k < 2; ++k) {
            const u32 t = k == 0 ? t1 : t2;
            if (near(s.arms[k], t)) continue;
            if (F_MoveArm(&s.arms[k], t, s.arms[1 - k], s.extend, s.retract) == 0) return 0;
        }
    return 1;
}

// Finds and prints the arm positions without moving the arms. It uses the same search and
// conversion as F_Balance, so the printed angles compare directly with the targets of the mass
// model.
u8 F_WeightFind() {
    if (MDHCTPENGINE_StepAnnounce("Drum balance weight find") == 0) return 0;
    if (MDHCTPENGINE_Simulated("Drum balance weights found ( simulation )\n") != 0) return 1;
    if (F_Bypassed() != 0) return 0;
    if (F_FindArms(false) == 0) return 0;
    if (!F_ArmsFound()) {
        MDHCORE_FaultSet(P, 40639, 13);
        return 0;
    }
    F_ArmsPrint(ARMS_BC);
    F_Convert(false);
    F_ArmsPrint(ARMS_AC);
    MON_Printf("HOME side: Balance weight 1 pos: %lu\n", static_cast<unsigned long>(F_Home[0]));
    MON_Printf("           Balance weight 2 pos: %lu\n", static_cast<unsigned long>(F_Home[1]));
    MON_Printf("AWAY side: Balance weight 1 pos: %lu\n", static_cast<unsigned long>(F_Away[0]));
    MON_Printf("           Balance weight 2 pos: %lu\n", static_cast<unsigned long>(F_Away[1]));
    return 1;
}

bool F_SensorSeen(const char* sensor) { return On(sensor); }

// Finds the side's sensor near the current angle: a short look, then
// steps of -500 and +500 around the start.
u8 F_SensorFind(const char* sensor, u16 fault) {
    // The sensor is polled every 2 ticks for up to 20 ticks before the drum is moved at all. This
    // uses P's countdown, the same one that the engine's step timer uses.
    MDHCORE_CountdownStart(P, 20);
    while (MDHCORE_CountdownExpiredCheck(P) == 0) {
        if (F_SensorSeen(sensor)) return 1;
        NU_Sleep(2);
    }
    for (int i = 0; i < 5; ++i) {
        if (F_Move(MDHCTPENGINE_Wrap(static_cast<s64>(DrumAngle()) - 500), 30000, 1) == 0) return 0;
        VBS_Printf(MDH_VBS_SERVICE, "** Could not find balancer sensor, searching **\n");
        NU_Sleep(2);
        if (F_SensorSeen(sensor) && i < 4) return 1;
    }
    // Undoes the five backward steps in one move. From a start at 10000 the search goes down to
    // 7500, returns to 10000, and then goes up to 12500 before the fault is stored.
    if (F_Move(DrumAngle() + 2500, 30000, 1) == 0) return 0;
    NU_Sleep(2);
    if (F_SensorSeen(sensor)) return 1;
    for (int i = 0; i < 5; ++i) {
        if (F_Move(DrumAngle() + 500, 30000, 1) == 0) return 0;
        VBS_Printf(MDH_VBS_SERVICE, "** Could not find balancer sensor, searching **\n");
        NU_Sleep(2);
        if (F_SensorSeen(sensor)) return 1;
    }
    MDHCORE_FaultSet(P, fault, 13);
    return 0;
}

u8 F_Centre(const char* sensor, u16 fault, u32* centre) {
    // The walk below needs to start on the sensor, because both edges are found by leaving it.
    if (!On(sensor)) {
        MDHCORE_FaultSet(P, fault, 13);
        return 0;
    }
    u32 steps = 0;
    // Leaves the sensor backwards in steps of 100 and counts them. The limit of 3600 steps is one
    // full turn, so a sensor that stays on cannot keep the loop going.
    while (On(sensor) && steps < 3600) {
        if (F_Move(MDHCTPENGINE_Wrap(static_cast<s64>(DrumAngle()) - 100), 30000, 1) == 0) return 0;
        ++steps;
    }
    const u32 p1 = DrumAngle();
    // Jumps back to the starting angle using the counted steps, so the forward walk to the other
    // edge does not cover the same ground step by step.
    if (F_Move(MDHCTPENGINE_Wrap(static_cast<s64>(p1) + steps * 100), 30000, 1) == 0) return 0;
    for (u32 n = 0; On(sensor) && n < 3600; ++n)
        if (F_Move(DrumAngle() + 100, 30000, 1) == 0) return 0;
    u32 p2 = DrumAngle();
    VBS_Printf(MDH_VBS_SERVICE, "Centering done, Position1 %lu, Position2 %lu\n", static_cast<unsigned long>(p1),
               static_cast<unsigned long>(p2));
    // A sensor that spans zero gives a second edge smaller than the first. With 359800 and 400,
    // the second becomes 360400, the middle is 360100, and the result is 100; the plain mean would
    // land on the far side of the drum.
    if (p2 < p1) p2 += K_FULL;
    *centre = ((p1 + p2) / 2) % K_FULL;
    VBS_Printf(MDH_VBS_SERVICE, "Center position is %lu\n", static_cast<unsigned long>(*centre));
    return 1;
}

u8 F_BalancerCalibrate() {
    if (MDHCTPENGINE_StepAnnounce("Drum balancer calibration") == 0) return 0;
    if (MDHCTPENGINE_Simulated("Drum balancer calibrated ( simulation )\n") != 0) return 1;
    if (F_Bypassed() != 0) return 0;
    if (F_FindArms(true) == 0) return 0;
    F_ArmsPrint(ARMS_NC);
    struct Side {
        volatile u32* arms;
        const char* sensor;
        u16 fault;
        const char* first;
        const char* calib;
        u8 (*store)(s32);
    } sides[2] = {{F_Home, "BAL_SensorHomeSideWeight", 40656, "HA1 Initial position, center position is %lu\n",
                   "Home calibration %li\n", MDHCTPUTIL_BalHomeCalibSet},
                  {F_Away, "BAL_SensorAwaySideWeight", 40657, "AA0 Initial position, center position is %lu\n",
                   "Away calibration %li\n", MDHCTPUTIL_BalAwayCalibSet}};
    for (const Side& s : sides) {
        const u32 arm = s.arms[0];
        u32 centre = 0;
        if (F_Move(arm, 30000, 1) == 0 || F_SensorFind(s.sensor, s.fault) == 0 || F_Centre(s.sensor, s.fault, &centre) == 0)
            return 0;
        // The calibration is the difference between the centre found in slow steps and the raw
        // word captured during the search turn. F_Convert later adds it to raw words, so the raw,
        // unconverted word has to be used here: arm 40140 and centre 41000 give 860.
        const s32 diff = static_cast<s32>(centre) - static_cast<s32>(arm);
        VBS_Printf(MDH_VBS_SERVICE, s.first, static_cast<unsigned long>(centre));
        VBS_Printf(MDH_VBS_SERVICE, s.calib, static_cast<long>(diff));
        // The home value is stored before the away side is measured, so a failure on the away side
        // leaves the new home calibration in place.
        if (s.store(diff) == 0) return 0;
    }
    return 1;
}

// ---- Calibration of the drum positions (7609) ----------------------------------------------
u8 F_Calibrate() {
    if (MDHCTPENGINE_StepAnnounce("Calibtration the drum positions and offsets") == 0) return 0;
    if (MDHCTPENGINE_Simulated("Drum positions and offsets calibrated ( simulation )\n") != 0) return 1;
    // Combines a step's result with an abort check, so the chains below stop between steps on an
    // abort. Their order is fixed by the short circuit of the conditions.
    auto step = [](u8 ok) { return ok != 0 && MDHCORE_AbortCheck(P) == 0; };
    // A plate partly on the drum refuses the calibration as well as a loaded
    // one: the calibration opens the clamp that holds it.
    if (!step(MDHCTPENGSEQ_NoMediaOnDrum()) || !step(MDHCTPENGINE_Act(MDHCTPENGINE_LEC_OFF)) ||
        !step(MDHCTPENGINE_Act(MDHCTPENGINE_RLR_OFF)) || !step(MDHCTPENGINE_Act(MDHCTPENGINE_BAL_AWAY_RETRACT)) ||
        !step(MDHCTPENGINE_Act(MDHCTPENGINE_BAL_HOME_RETRACT)) || !step(F_InitIfNeeded()) ||
        !step(MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_HL, 1)))
        return 0;
    VBS_Printf(MDH_VBS_SERVICE, "Calibrating LE clamp position\n");
    // The angle is read after the clamp is on and the drum idled, so the stored value is where the
    // drum rests with the clamp engaged.
    if (!step(MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_LEC)) || !step(MDHCTPENGINE_Act(MDHCTPENGINE_LEC_ON)) ||
        !step(MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_IDLE)) || !step(MDHCTPENGINE_OffsetSet(7682)))
        return 0;
    VBS_Printf(MDH_VBS_SERVICE, "Calibrating backbone mechanism forward offset\n");
    // The same sequence is repeated with the backbone at HU. It must follow the LE clamp
    // calibration, because the offset is the measured angle less the load position that was just
    // stored.
    if (!step(MDHCTPENGINE_Act(MDHCTPENGINE_LEC_OFF)) || !step(MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_HU, 1)) ||
        !step(MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_LEC)) || !step(MDHCTPENGINE_Act(MDHCTPENGINE_LEC_ON)) ||
        !step(MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_IDLE)))
        return 0;
    return MDHCTPENGINE_OffsetSet(7683);
}

}  // namespace

// In C++ the remainder keeps the sign of v, so a full turn is added before the second remainder.
// For -200 the steps are -200, 359800 and 359800; for 363000 they are 3000, 363000 and 3000.
u32 MDHCTPENGINE_Wrap(s64 v) { return static_cast<u32>(((v % K_FULL) + K_FULL) % K_FULL); }

u32 MDHCTPENGINE_DrumAngle(void) {
    s32 a = 0;
    DRS_DrumPositionGet(&a);
    return MDHCTPENGINE_Wrap(a);
}

u8 MDHCTPENGINE_BackboneOffsetGet(s32* offset) {
    const MDHCTP_Settings& m = MDHCTP_Mh;
    // Positions 4 and 6 are the reference with offset 0, where the load position applies directly.
    // A position outside the listed ones stores 40682 and leaves the output untouched.
    switch (MDHCTPENGINE_BackbonePositionGet()) {
        case 1: *offset = m.bm_horizontal_unload_offset; return 1;
        case 2: *offset = m.bm_tilted_unload_offset; return 1;
        case 4: case 6: *offset = 0; return 1;
        case 8: *offset = m.bm_tilted_load_offset; return 1;
        default: break;
    }
    MDHCORE_FaultSet(P, 40682, 8);
    return 0;
}

// The TEC position is the load position plus a backbone offset, the clamp distance of 60150 less
// its adjustment, and the plate length, the last two converted to angles. The automatic case takes
// the tilted unload offset, or 0 with 0x4000 alone; otherwise the horizontal unload offset
// applies.
u32 MDHCTPENGINE_PlateTecPosition(u32 mainscan_um, u8 automatic) {
    const MDHCTP_Settings& m = MDHCTP_Mh;
    const u32 hw = m.hardware_config;
    const bool two = (hw & 0x4000u) != 0 && (hw & 0x8000u) == 0;
    const s64 offset = automatic != 0 ? (two ? 0 : m.bm_tilted_unload_offset) : m.bm_horizontal_unload_offset;
    const s64 tec = static_cast<s64>(m.load_pos) + offset + Angle(static_cast<u32>(60150 - m.tec_adjust)) + Angle(mainscan_um);
    return MDHCTPENGINE_Wrap(tec);
}

u8 MDHCTPENGINE_DrumPositionFor(u16 which, u32* position) {
    const MDHCTP_Settings& m = MDHCTP_Mh;
    s32 offset = 0;
    // These five positions follow the backbone's current place and fail when it is unknown. The
    // others are built from stored settings alone, so callers can rely on them without a backbone
    // reading.
    const bool needs_backbone = which == MDHCTPENGINE_DRUM_LEC || which == MDHCTPENGINE_DRUM_TEC ||
                                which == MDHCTPENGINE_DRUM_ROLLER || which == MDHCTPENGINE_DRUM_PARK ||
                                which == MDHCTPENGINE_DRUM_PARK_ACTUATION;
    if (needs_backbone && MDHCTPENGINE_BackboneOffsetGet(&offset) == 0) return 0;
    s64 v = 0;
    switch (which) {
        case MDHCTPENGINE_DRUM_LEC: v = static_cast<s64>(m.load_pos) + offset; break;
        case MDHCTPENGINE_DRUM_ROLLER: v = static_cast<s64>(m.load_pos) + offset + Angle(127000); break;
        case MDHCTPENGINE_DRUM_TEC:
            v = static_cast<s64>(m.load_pos) + offset + Angle(static_cast<u32>(60150 - m.tec_adjust));
            break;
        case MDHCTPENGINE_DRUM_PARK: v = static_cast<s64>(m.tec_park_pos) + offset; break;
        // Park actuation lies 2000 microns of drum surface before the park position.
        case MDHCTPENGINE_DRUM_PARK_ACTUATION: v = static_cast<s64>(m.tec_park_pos) + offset - Angle(2000); break;
        case MDHCTPENGINE_DRUM_ROLLER_LOAD:
        case MDHCTPENGINE_DRUM_ROLLER_UNLOAD:
            v = static_cast<s64>(m.load_pos) + m.bm_horizontal_unload_offset + Angle(127000);
            break;
        case MDHCTPENGINE_DRUM_LEC_UNLOAD_SHORTEST:
            v = m.load_pos;
            if (MDHCTP_Opt.autoloader != 0) {
                const u32 hw = m.hardware_config;
                if ((hw & 0x8000u) != 0)
                    v += m.bm_tilted_unload_offset;
                else if ((hw & 0x4000u) == 0)
                    v += m.bm_tilted_load_offset;
            }
            break;
        // The LEC load and LEC unload positions are the bare load position. A code without a case
        // also ends here and is not reported as an error.
        default: v = m.load_pos; break;
    }
    *position = MDHCTPENGINE_Wrap(v);
    return 1;
}

u8 MDHCTPENGINE_ExpectedPositionCheck(u32 target) {
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    u32 angle = 0;
    const int at = F_AtTarget(target, &angle);
    if (at != 0) return at > 0 ? 1 : 0;
    VBS_Printf(MDH_VBS_EXPERT, "Drum is not at the expected position, current pos:%lu, expected pos:%lu (tolerance:%lu)\n",
               static_cast<unsigned long>(angle), static_cast<unsigned long>(target), 500ul);
    MDHCORE_FaultSet(P, 40636, 13);
    return 0;
}

u8 MDHCTPENGINE_TecValidCheck(u32 target) {
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    u32 d = 0;
    // The result can be ignored here, because the TEC lookup that follows depends on the same
    // backbone position and stops the check if that is unknown.
    MDHCTPENGINE_DrumPositionFor(MDHCTPENGINE_DRUM_PARK_ACTUATION, &d);
    u32 base = 0;
    if (MDHCTPENGINE_DrumPositionFor(MDHCTPENGINE_DRUM_TEC, &base) == 0) return 0;
    u16 min_sub = 0, min_main = 0;
    const u16 status = PRD_PlateMinSizeGet(&min_sub, &min_main);
    if (status != 0) {
        MDHCORE_FaultSet(P, status, 8);
        return 0;
    }
    // The upper end of the zone is where the shortest allowed plate would put its trailing edge;
    // the minimum size is multiplied by 1000 to bring it to microns. With a zone from 200000 to
    // 260000, a target of 230000 is refused, while 259600 passes because it lies within 500 of the
    // end.
    const u32 f = MDHCTPENGINE_Wrap(static_cast<s64>(base) + Angle(static_cast<u32>(min_main) * 1000u));
    const u32 a = target % K_FULL;
    // The zone is compared as a plain interval, as the machine has always done.
    if (d + 500 < a && a + 500 < f) {
        VBS_Printf(MDH_VBS_CUSTOMER, "Invalid TEC position, current pos: %lu, invalid range: %lu to %lu (tolerance: %lu)\n",
                   static_cast<unsigned long>(a), static_cast<unsigned long>(d), static_cast<unsigned long>(f), 500ul);
        MDHCORE_FaultSet(P, 40687, 13);
        return 0;
    }
    return 1;
}

u8 MDHCTPENGINE_LecUnloadPositionCheck(void) {
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    // A latched flyoff is reported ahead of the position, so the operator is told about the lost
    // plate and not about a wrong angle.
    if (PRD_FlyoffLatchedGet() != 0) return MDHCTPENGINE_FlyoffFault();
    u32 expected = 0;
    if (MDHCTPENGINE_DrumPositionFor(MDHCTPENGINE_DRUM_LEC, &expected) == 0) return 0;
    const u32 angle = DrumAngle();
    if (MDHCTPUTIL_CircularRangeCheck(500, expected, angle, K_FULL) != 0) return 1;
    VBS_Printf(MDH_VBS_SERVICE, "Invalid LEC position, current pos:%lu, valid pos:%lu (tolerance:%lu)\n",
               static_cast<unsigned long>(angle), static_cast<unsigned long>(expected), 500ul);
    MDHCORE_FaultSet(P, 40686, 13);
    return 0;
}

u8 MDHCTPENGINE_DrumMove(u32 target, s32 velocity, u8 shortest) { return F_Move(target, velocity, shortest); }

u8 MDHCTPENGINE_DrumStep(u16 which) {
    switch (which) {
        case MDHCTPENGINE_DRUM_INIT: return F_DrumInit();
        case MDHCTPENGINE_DRUM_STATIC:
            if (MDHCTPENGINE_StepAnnounce("Drum static") == 0) return 0;
            if (MDHCTPENGINE_Simulated("Drum is static ( simulation )\n") != 0) return 1;
            F_Drain();
            return F_Wait(K_STATIC, DRS_DrumSpinToZero(Tag(), F_CallbackFn));
        case MDHCTPENGINE_DRUM_IDLE:
            if (MDHCTPENGINE_StepAnnounce("Idling the drum") == 0) return 0;
            if (MDHCTPENGINE_Simulated("Drum is idle ( simulation )\n") != 0) return 1;
            // The idle command is sent only after the drum has been seen standing; a drum that
            // still turns fails the step first.
            if (F_EnsureStopped() == 0) return 0;
            VBS_Printf(MDH_VBS_EXPERT, "Waiting for the drum command to finish\n");
            F_Drain();
            return F_Wait(K_IDLE, DRS_DrumIdle(Tag(), F_CallbackFn));
        case MDHCTPENGINE_DRUM_ENSURE_STOPPED: return F_EnsureStopped();
        case MDHCTPENGINE_DRUM_LEC: case MDHCTPENGINE_DRUM_TEC: case MDHCTPENGINE_DRUM_ROLLER: case MDHCTPENGINE_DRUM_PARK:
        case MDHCTPENGINE_DRUM_PARK_ACTUATION:
            return F_Guarded(which);
        case MDHCTPENGINE_DRUM_ROLLER_LOAD: case MDHCTPENGINE_DRUM_ROLLER_UNLOAD: case MDHCTPENGINE_DRUM_LEC_LOAD:
        case MDHCTPENGINE_DRUM_LEC_UNLOAD: case MDHCTPENGINE_DRUM_LEC_UNLOAD_SHORTEST:
            return F_Plain(which);
        case MDHCTPENGINE_DRUM_TEC_UNLOAD: return F_TecUnload();
        case MDHCTPENGINE_DRUM_TE_MEASURE: return F_TeMeasure();
        case MDHCTPENGINE_DRUM_PLS_CALIBRATE: return F_SensorCalibrate();
        case MDHCTPENGINE_DRUM_UNLOAD_TO_LOADTABLE: return F_UnloadToLoadTable();
        case MDHCTPENGINE_DRUM_UNLOAD_TO_UNLOADTABLE: return F_UnloadToUnloadTable();
        default: break;
    }
    MDHCORE_FaultSet(P, MDH_ERR_UNKNOWN_COMMAND, 9);
    return 0;
}

u8 MDHCTPENGINE_DrumCalibrate(void) { return F_Calibrate(); }
u8 MDHCTPENGINE_DrumBalance(void) { return F_Balance(); }
u8 MDHCTPENGINE_BalanceWeightFind(void) { return F_WeightFind(); }
u8 MDHCTPENGINE_BalancerCalibrate(void) { return F_BalancerCalibrate(); }

u8 MDHCTPENGINE_OffsetSet(u16 code) {
    const s32 a = static_cast<s32>(DrumAngle());
    // An offset is the turn from LoadPos taken the short way round: near 0
    // degrees the drum angle wraps, and the plain difference would lie a
    // whole turn away from the offset's range.
    s32 delta = a - MDHCTP_Mh.load_pos;
    // With a load position of 350000 and an angle of 5000 the plain difference is -345000, which
    // becomes 15000. The result lies above -180000 and at most at 180000, so exactly half a turn
    // comes out positive.
    if (delta > 180000) delta -= 360000;
    if (delta <= -180000) delta += 360000;
    u8 ok = 0;
    switch (code) {
        case 7682:
            VBS_Printf(MDH_VBS_CUSTOMER, "Setting the LE Clamp position to be %y\n", a);
            ok = MDHCTPUTIL_LoadPosSet(a);
            break;
        case 7683:
            VBS_Printf(MDH_VBS_CUSTOMER, "Setting the BM forward offset to be %y\n", delta);
            ok = MDHCTPUTIL_BMHorizontalUnloadOffsetSet(delta);
            break;
        case 7684: ok = MDHCTPUTIL_BMTiltedUnloadOffsetSet(delta); break;
        case 7685:
            VBS_Printf(MDH_VBS_CUSTOMER, "Setting the BM back offset to be %y\n", delta);
            ok = MDHCTPUTIL_BMTiltedLoadOffsetSet(delta);
            break;
        default: break;
    }
    // A failed setter has its fault stored again with buttons 13, or MDH_ERR_NO_CODE if none was
    // recorded. A code without a case comes here as well, since ok is still 0.
    if (ok == 0) {
        u16 fault = 0;
        MDHCORE_FaultGet(P, &fault, nullptr);
        MDHCORE_FaultSet(P, fault != 0 ? fault : MDH_ERR_NO_CODE, 13);
    }
    return ok;
}

// Runs the conversion on fixed arm angles and prints each stage. It writes to the same words that
// the arm search fills, so angles found earlier are lost. The final figures also depend on the
// stored calibrations.
u8 MDHCTPENGINE_BalancerArithmeticTest(void) {
    F_Home[0] = 40140;
    F_Home[1] = 194832;
    F_Away[0] = 1476;
    F_Away[1] = 230814;
    F_ArmsPrint(ARMS_BC_TEST);
    F_Convert(true);
    F_ArmsPrint(ARMS_AC);
    return 1;
}

u8 MDHCTPENGINE_MassModel(u8 stacks, u32 mainscan_um, u32 subscan_um, u32 thickness_um, u16 density, u32* t1, u32* t2,
                          u16* failure) {
    // A caller outside the engine's task takes the code itself and leaves
    // the engine's fault record to the command the engine may be running.
    auto fail = [failure](u16 code) -> u8 {
        if (failure != nullptr)
            *failure = code;
        else
            MDHCORE_FaultSet(P, code, 13);
        return 0;
    };
    auto text = [](u32 level, const char* format, double v) {
        char line[96];
        std::snprintf(line, sizeof line, format, v);
        VBS_Printf(level, "%s\n", line);
    };
    const double ms = mainscan_um * 1e-6, ss = subscan_um * 1e-6, th = thickness_um * 1e-6;
    const double den = density * 1000.0;
    const double n = stacks;
    text(MDH_VBS_DEBUG, "Clamp mass %f gm", 1850.0);
    text(MDH_VBS_DEBUG, "The RMBalancer has been set to %f gm*m", 225.98);
    text(MDH_VBS_DEBUG, "The DensityFloat has been set to %f m", den);
    text(MDH_VBS_EXPERT, "The MainScanFloat has been set to %f m", ms);
    text(MDH_VBS_EXPERT, "The SubScanFloat has been set to %f m", ss);
    text(MDH_VBS_EXPERT, "The ThicknessFloat has been set to %f m", th);
    u32 diameter = 0;
    DRS_DrumDiameterGet(&diameter);
    // Checked before the radius is used, since the model divides by it.
    if (diameter == 0) {
        return fail(40637);
    }
    VBS_Printf(MDH_VBS_DEBUG, "Drum diameter %lu\n", static_cast<unsigned long>(diameter));
    const double r = diameter * 1e-6 * 0.5;
    const double ro = r + th;
    // The plate covers an angle of ms / r on the drum, and alpha is half of it, so the plate's
    // centre lies at alpha from its leading edge.
    const double alpha = ms / r * 0.5;
    // The first factor is the distance from the axis to the centre of mass of a ring sector
    // between r and ro. Multiplied by the plate mass and the number of stacks, it gives the
    // plate's imbalance.
    const double l = 2.0 * std::sin(alpha) * (ro * ro * ro - r * r * r) / (3.0 * alpha * (ro * ro - r * r)) * n * den * th * ss * ms;
    const double beta = 2.0 * alpha - 0.0073 / r + 0.048 / (2.0 * r);
    const double mm = (r + 0.006) * 1850.0;
    // The negative sum of the clamp's and the plate's moments is the vector that the balance
    // weights have to supply, so it points opposite to the imbalance.
    const double x = -(mm * std::cos(beta) + l * std::cos(alpha));
    const double y = -(mm * std::sin(beta) + l * std::sin(alpha));
    {
        char line[96];
        std::snprintf(line, sizeof line, "The ImbalanceFix force is %f+%fi", x, y);
        VBS_Printf(MDH_VBS_DEBUG, "%s\n", line);
    }
    double a = x == 0.0 ? (y >= 0 ? 90.0 : -90.0) : std::atan(y / x) * 57.29578226691561;
    text(MDH_VBS_DEBUG, "The Fix Angle before adjustment is %f degrees", a);
    // atan covers just -90 to 90 degrees, so the quadrant is restored from the signs. For x = -1
    // and y = -1 it gives 45, corrected to 225; for x = 1 and y = -1 it gives -45, corrected to
    // 315.
    if (x < 0)
        a += 180.0;
    else if (y < 0)
        a += 360.0;
    text(MDH_VBS_DEBUG, "The Fix Angle is %f degrees", a);
    // The factor is 1 / (4 x 225.98): four arms of 225.98 each, two per side. The result is the
    // share of their full combined effect that is needed, so above 1 even four arms pointing the
    // same way would not be enough.
    const double from_fix = std::sqrt(x * x + y * y) * 0.0011062925922648023;
    text(MDH_VBS_DEBUG, "The FromFix value is %f", from_fix);
    if (from_fix > 1.0) {
        return fail(40640);
    }
    const double theta = std::acos(from_fix) * 57.29578226691561;
    text(MDH_VBS_DEBUG, "The Angle From Fix is %f degrees", theta);
    // The arms of a side stand theta to either side of the fix angle, so 2 * theta is the gap
    // between them. A share of 0.9 gives about 25.8 degrees and a gap of 51.7, which is refused;
    // 0.8 gives about 36.9 and 73.7, which is accepted.
    if (2.0 * theta < 55.0) {
        return fail(40640);
    }
    // For a fix angle of 20 and a theta of 60, the first arm is at 80000, and the second, after
    // adding a turn to keep it positive, at 320000. The fixed offset of 202200 then turns them
    // into 282200 and 162200.
    const u32 first = static_cast<u32>((a + theta) * 1000.0);
    if (a < theta) a += 360.0;
    const u32 second = static_cast<u32>((a - theta) * 1000.0);
    VBS_Printf(MDH_VBS_DEBUG, "The first arm position ( w/o offset ) is %lu millidegrees\n", static_cast<unsigned long>(first));
    VBS_Printf(MDH_VBS_DEBUG, "The second arm position ( w/o offset ) is %lu millidegrees\n", static_cast<unsigned long>(second));
    *t1 = (first + 202200) % K_FULL;
    *t2 = (second + 202200) % K_FULL;
    VBS_Printf(MDH_VBS_DEBUG, "The calculated position for the first arm is %lu millidegrees\n", static_cast<unsigned long>(*t1));
    VBS_Printf(MDH_VBS_DEBUG, "The calculated position for the second arm is %lu millidegrees\n", static_cast<unsigned long>(*t2));
    return 1;
}
