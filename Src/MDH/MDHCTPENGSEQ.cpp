// The engine's automatic sequences: initialisation, the three phases of a
// load from the load table and the three of an unload onto the unload
// table, with the step routines they share with the manual sequences. The
// load middle meets the load table through the two trigger words: the
// table announces a plate at the pins, the engine confirms it or asks for
// another registration.
#include "Core/ERR/ERR.h"
#include "Core/STA/STA.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPENGSEQ.h"
#include "Media/MDH/MDHPRIV.h"
#include "Plot/MPC/MPCAPI.h"

// The engine's trigger words are the load table's registration words.
volatile u32& MDHCTPENGINE_EngineTrigger = MDHCTPLOADTB_RegState;
// Volatile because the words are polled and written while the load table works on the same
// storage. The engine writes 1 here when it prepares a load and 3 when it wants the plate
// registered again; the answer comes back through the other word, as 2 or 3.
volatile u32& MDHCTPENGINE_LoadTableTrigger = MDHCTPLOADTB_RegConfirm;

namespace {
constexpr u16 P = MDH_ENGINE;
// The engine waits this long (ticks) for the load table's answer.
constexpr u32 K_TRIGGER_WAIT_TICKS = 6000;

// Records the fault and hands back 0, so a step can refuse in one statement and its table row
// takes the failure path.
u8 F_Fail(u16 code, u32 buttons) {
    MDHCORE_FaultSet(P, code, buttons);
    return 0;
}
// The stored fault is passed through ERR_ParamErrorCodeGet before it is compared with a plain
// number. Code that sets the fault again must use the stored value, not this result.
u16 F_FaultCode() {
    u16 code = 0;
    MDHCORE_FaultGet(P, &code, nullptr);
    return ERR_ParamErrorCodeGet(code);
}
// May be null, so each caller tests the pointer before reading a field.
const MDS_MediaArguments* Args() { return MDH_Processors[P].media_arguments; }
// Bit 0x8000 overrides 0x4000: 0x4000 alone is true here, 0xC000 is false here and true in
// ThreePosition, and with neither bit both tests are false. Callers must handle that third case.
bool TwoPosition() {
    const u32 hw = MDHCTP_Mh.hardware_config;
    return (hw & 0x4000u) != 0 && (hw & 0x8000u) == 0;
}
bool ThreePosition() { return (MDHCTP_Mh.hardware_config & 0x8000u) != 0; }
// media_in_engine is 3 for a plate partly on the drum and 4 for one fully on it; the clearing
// steps set 0.
bool MediaOnOrPartly() { return MDHCTP_Mh.media_in_engine == 3 || MDHCTP_Mh.media_in_engine == 4; }
}  // namespace

// ---- Routines shared with the manual sequences ----------------------------------------------

u8 MDHCTPENGSEQ_PFBarReady(void) {
    // The chain stops at the first action that fails, so the bar is extended only after it is up
    // and its cups are off.
    return MDHCTPENGINE_PFBarUp(P) && MDHCTPENGINE_PFBarPcupsOff(P) && MDHCTPENGINE_PFBarInnerExtend(P) &&
                   MDHCTPENGINE_PFBarOuterExtend(P)
               ? 1
               : 0;
}

u8 MDHCTPENGSEQ_StartInit(void) {
    // Cancels timers 700 to 704, so intervals begun before an initialisation do not run on into
    // the next load or unload.
    for (u32 id = 700; id <= 704; ++id) STA_TimerCancel(id);
    MDHCTPENGINE_PromptClear();
    if (MDHCTPENGINE_FlyoffGuard() == 0) return 0;
    if (MDHCTP_Opt.zstage != 0 && MDHCTPENGINE_HeadStageInit() == 0) return 0;
    return MDHCTPENGSEQ_PFBarReady();
}

// Timer 702 starts here and runs until MDHCTPENGSEQ_FinishUnload stops it, so it spans the plate's
// whole stay from load start to unload end.
u8 MDHCTPENGSEQ_StartLoad(void) {
    STA_TimerStart(702);
    STA_TimerStop(703);
    if (MDHCTPENGINE_FlyoffGuard() == 0) return 0;
    return MDHCTPENGINE_Check(MDHCTPENGINE_NO_MEDIA_ON_DRUM_FULL);
}

u8 MDHCTPENGSEQ_StartUnload(void) {
    // Tested before the timers are touched, so a refused unload leaves the running intervals as
    // they were.
    if (!MediaOnOrPartly()) return F_Fail(40634, 0);
    STA_TimerStart(700);
    STA_TimerStop(705);
    STA_TimerStop(704);
    if (MDHCTPENGINE_FlyoffGuard() == 0) return 0;
    return MDHCTPENGSEQ_LongPlateDropTable();
}

u8 MDHCTPENGSEQ_LongPlateDropTable(void) {
    const MDS_MediaArguments* a = Args();
    // The limit is in micrometres and is strict: a plate of 1000000 passes without the check, one
    // of 1000001 needs it. Without media arguments the length is unknown and the check is skipped
    // as well.
    if (a != nullptr && a->MainScanUm > 1000000u) return MDHCTPENGINE_Check(MDHCTPENGINE_DROP_TABLE);
    return 1;
}

// Any state other than 3 and 4 counts as an empty drum. The initialisation table uses this as a
// branch, so a failure there leads to the tests for a full or partial plate and is not an end in
// itself.
u8 MDHCTPENGSEQ_NoMediaOnDrum(void) {
    MDHCTPENGINE_StepTextPrint("No media on drum check");
    if (MDHCTP_Mh.media_in_engine == 3) return F_Fail(40629, MDH_BUTTON_RELEASE);
    if (MDHCTP_Mh.media_in_engine == 4) return F_Fail(40630, MDH_BUTTON_RELEASE);
    return 1;
}

u8 MDHCTPENGSEQ_MediaFullyOnDrum(void) {
    MDHCTPENGINE_StepTextPrint("Media on drum full check");
    // A partly loaded plate (3) fails with the same code as an empty drum.
    return MDHCTP_Mh.media_in_engine == 4 ? 1 : F_Fail(40634, 0);
}

u8 MDHCTPENGSEQ_MediaPartlyOnDrum(void) {
    MDHCTPENGINE_StepTextPrint("Media on drum full check");
    // The two failures differ: a plate fully on the drum gives 40630 with the release button, an
    // empty drum 40634 with no button.
    if (MDHCTP_Mh.media_in_engine == 3) return 1;
    if (MDHCTP_Mh.media_in_engine == 4) return F_Fail(40630, MDH_BUTTON_RELEASE);
    return F_Fail(40634, 0);
}

// Sets no fault itself; it only turns the driver's answer into the 1 or 0 that a table row
// branches on.
u8 MDHCTPENGSEQ_DrumInitialised(void) { return DRS_DrumIsInitialized() != 0 ? 1 : 0; }
u8 MDHCTPENGSEQ_LecUnloadValid(void) { return MDHCTPENGINE_LecUnloadPositionCheck(); }

// Chooses the position from the hardware bits and asks for the wait: 0x4000 gives HL, 0x8000 or
// 0xC000 gives TU, and neither bit gives TL.
u8 MDHCTPENGSEQ_BackboneLoadPosition(void) {
    if (TwoPosition()) return MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_HL, 1);
    if (ThreePosition()) return MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_TU, 1);
    return MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_TL, 1);
}

u8 MDHCTPENGSEQ_BackRoll(void) {
    // Without bit 0x1000 there is nothing to do, and the step reports success so that the sequence
    // goes on.
    if ((MDHCTP_Mh.hardware_config & 0x1000u) == 0) return 1;
    return MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_ROLLER_UNLOAD);
}

// Tries the balance up to three times and succeeds on the first good one. The guard is tested
// again before the second and third tries, not before the first, and a guard failure ends the step
// at once.
u8 MDHCTPENGSEQ_DrumBalance(void) {
    for (u16 i = 0; i < 3; ++i) {
        if (i != 0 && MDHCTPENGINE_FlyoffGuard() == 0) return 0;
        if (MDHCTPENGINE_DrumBalance() != 0) return 1;
    }
    return 0;
}

u8 MDHCTPENGSEQ_TecPositionCalculate(void) {
    const MDS_MediaArguments* a = Args();
    // The result is left in the shared MDHCTPENGINE_TECDrumPosition. Missing media arguments count
    // as a scan length of 0, and the step still reports success.
    MDHCTPENGINE_TECDrumPosition = MDHCTPENGINE_PlateTecPosition(a != nullptr ? a->MainScanUm : 0, MDHCTP_Opt.autoloader);
    VBS_Printf(MDH_VBS_DEBUG, "Trailing Edge Clamp position for the drum is %li millidegrees\n",
               static_cast<long>(MDHCTPENGINE_TECDrumPosition));
    return 1;
}

// Timer 700, started when an unload begins, ends here. Timer 701 is stopped and started again at
// once, so it measures from one finished load to the next, and 704 runs from here until an unload
// stops it.
u8 MDHCTPENGSEQ_FinishLoad(void) {
    STA_TimerStop(700);
    STA_TimerStop(701);
    STA_TimerStart(701);
    STA_TimerStart(704);
    return 1;
}

u8 MDHCTPENGSEQ_FinishUnload(void) {
    STA_TimerStop(702);
    STA_TimerStop(703);
    return 1;
}

u8 MDHCTPENGSEQ_LoadMediaPutBack(bool stamp) {
    if (stamp) MDHCTPENGINE_StampWrite("C0");
    // On success the plate has been loaded and measured, and nothing below applies.
    if (MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_TE_MEASURE) != 0) return 1;
    u16 length_fault = 0;
    u32 buttons = 0;
    // The fault and its buttons are saved before any put-back move, because a failing move would
    // set its own fault over them.
    MDHCORE_FaultGet(P, &length_fault, &buttons);
    const u16 code = ERR_ParamErrorCodeGet(length_fault);
    // Only these two codes lead to a put-back. Any other fault stays as the drum step left it,
    // with the plate where it is.
    if (code != 40658 && code != 40659) return 0;
    // A plate of the wrong length goes back onto the load table before the operator is asked.
    bool ok = MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_STATIC) != 0;
    if (ok) NU_Sleep(40);
    // Each step runs only if those before it succeeded, so the first failure freezes the put-back
    // there and its fault is still the current one when the chain ends.
    ok = ok && MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_ENSURE_STOPPED) != 0;
    ok = ok && MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_ROLLER_UNLOAD) != 0;
    ok = ok && MDHCTPENGINE_Act(MDHCTPENGINE_RLR_OFF) != 0;
    // Started without waiting, so the backbone travels while the drum turns the plate back; the
    // call with 1 after the drum step waits for it to arrive.
    ok = ok && MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_HL, 0) != 0;
    ok = ok && MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_UNLOAD_TO_LOADTABLE) != 0;
    ok = ok && MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_HL, 1) != 0;
    // Cleared only after the drum step and the backbone have both succeeded. If the put-back
    // breaks off earlier, the engine is still recorded as holding a plate, and later checks act on
    // that.
    ok = ok && MDHCTPUTIL_MediaInEngineSet(P, 0) != 0;
    ok = ok && MDHCTPENGINE_Act(MDHCTPENGINE_LEC_ON) != 0;
    if (ok) {
        // The operator sees the original length fault with its own buttons, since the plate is
        // back on the table.
        MDHCORE_FaultSet(P, length_fault, buttons);
    } else {
        // The put-back's own fault has to be reported before the next line, which replaces it with
        // the length fault. Only release is then offered, as the plate did not get back cleanly.
        ERR_UnsolicitedReport(F_FaultCode(), ERR_CLASS_FROM_TABLE);
        MDHCORE_FaultSet(P, length_fault, MDH_BUTTON_RELEASE);
    }
    // Returns 0 even after a successful put-back: the plate is not loaded, so the load must take
    // its failure path.
    return 0;
}

u8 MDHCTPENGSEQ_HeadStageForPlate(void) {
    if (MDHCTP_Opt.zstage == 0) return 1;
    // With bit 0x10 the stage is homed first, and a failed homing stops it from being sent to the
    // plate.
    if ((MDHCTP_Mh.hardware_config & 0x10u) != 0 && MDHCTPENGINE_HeadStageHomeProcedure() == 0) return 0;
    return MDHCTPENGINE_HeadStageToPlate();
}

// Clears the media state without testing the drum, so the caller must already have made sure it is
// empty; in the automatic load the check in MDHCTPENGSEQ_StartLoad does this.
u8 MDHCTPENGSEQ_PrepareClear(void) {
    if (MDHCTPUTIL_MediaInEngineSet(P, 0) == 0) return 0;
    MDHCTPUTIL_TimerStop(5);
    return MDHCTPENGINE_Act(MDHCTPENGINE_DVP_ON_NW) && MDHCTPENGINE_Act(MDHCTPENGINE_RLR_OFF) &&
                   MDHCTPENGINE_Act(MDHCTPENGINE_BAL_AWAY_RETRACT) && MDHCTPENGINE_Act(MDHCTPENGINE_BAL_HOME_RETRACT)
               ? 1
               : 0;
}

u8 MDHCTPENGSEQ_PrepareUnloadClear(u16 position) {
    // The backbone comes last in the chain, so it is moved only once the weights are retracted and
    // the LEC action has succeeded.
    return MDHCTPENGINE_Act(MDHCTPENGINE_DUMP_ON_NW) && MDHCTPENGINE_Act(MDHCTPENGINE_RLR_OFF) &&
                   MDHCTPENGINE_Act(MDHCTPENGINE_BAL_AWAY_RETRACT) && MDHCTPENGINE_Act(MDHCTPENGINE_BAL_HOME_RETRACT) &&
                   MDHCTPENGINE_Act(MDHCTPENGINE_LEC_OFF) && MDHCTPENGINE_Backbone(position, 1)
               ? 1
               : 0;
}

// ---- Automatic-only routines ----------------------------------------------------------------
namespace {

// Both the prepare and the start table open with this, so the plate and the guard are tested again
// between the two phases. It starts no timers; F_PrepareUnloadAuto does that, once per unload.
u8 F_StartAutoUnload() {
    if (!MediaOnOrPartly()) return F_Fail(40634, 0);
    return MDHCTPENGINE_FlyoffGuard();
}

// The table sends this message ahead of its own full initialisation rows, so the receiver need not
// wait for them to finish.
u8 F_StartNextSequence() { return MDHCORE_ControlMessageSend(P, 5316); }

// The three load states are 0 incomplete, 1 complete and 2 failed. The comma returns 1 whatever
// the status call does, so these rows cannot fail.
u8 F_AutoLoadIncomplete() { return MDHCTPENGINE_AutoLoadStatusSet(0), 1; }
u8 F_AutoLoadFailed() { return MDHCTPENGINE_AutoLoadStatusSet(2), 1; }
// Only the message decides the result; the status and the stamp are already written if the send
// fails.
u8 F_AutoLoadComplete() {
    MDHCTPENGINE_AutoLoadStatusSet(1);
    MDHCTPENGINE_StampWrite("D0");
    return MDHCORE_ControlMessageSend(P, 5309);
}

u8 F_PrepareLoadAuto() {
    MDHCTPENGINE_StampWrite("A0");
    MDHCTPENGINE_LoadStartedSent = 0;
    // Put back to 1 before anything moves, so a re-registration request (3) left from an earlier
    // load does not stand.
    MDHCTPENGINE_LoadTableTrigger = 1;
    bool ok = MDHCTPENGSEQ_PrepareClear() != 0;
    if (ok) {
        const u32 load = static_cast<u32>(MDHCTP_Mh.load_pos);
        // If an initialised drum already stands at the load position, closing the LEC and turning
        // the drum are skipped. Both conditions are needed, as a position from an uninitialised
        // drum cannot be relied on.
        const bool there = MDHCTPENGINE_ExpectedPositionCheck(load) != 0 && DRS_DrumIsInitialized() != 0;
        if (!there) {
            // The LEC is closed before the drum is initialised or turned, and a failure here
            // prevents both.
            ok = MDHCTPENGINE_Act(MDHCTPENGINE_LEC_OFF) != 0;
            if (ok && DRS_DrumIsInitialized() == 0) ok = MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_INIT) != 0;
            // Only started here, so that it overlaps the drum move; the loop below waits for the
            // arrival.
            ok = ok && MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_HL, 0) != 0;
            ok = ok && MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_LEC_LOAD) != 0;
        }
    }
    if (ok) {
        // Reset so that the loop is entered; it makes up to three attempts and stops at the first
        // success.
        ok = false;
        for (u16 i = 0; i < 3 && !ok; ++i) ok = MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_HL, 1) != 0;
        ok = ok && MDHCTPENGINE_Act(MDHCTPENGINE_LEC_ON) != 0;
        ok = ok && MDHCTPENGINE_Act(MDHCTPENGINE_DUMP_OFF_NW) != 0;
        ok = ok && MDHCTPENGINE_Act(MDHCTPENGINE_DVP_ON) != 0;
        ok = ok && MDHCTPENGINE_Act(MDHCTPENGINE_DUMP_OFF) != 0;
    }
    ok = ok && MDHCTPENGSEQ_HeadStageForPlate() != 0;
    ok = ok && MDHCTPENGSEQ_PFBarReady() != 0;
    // These stamps are written on failure too, so their presence does not show that the
    // preparation succeeded.
    MDHCTPENGINE_StampWrite("A1");
    MDHCTPENGINE_StampWrite("B0");
    MDHCTPENGINE_StampWrite("B1");
    return ok ? 1 : 0;
}

// Waits for the load table to present the plate (trigger 2) or to give up
// (trigger 3). A table that never answers, or an abort, ends the wait: the
// expiry is a registration failure the operator can release.
u8 F_VerifyingPlateRegistration() {
    // In simulation the plate counts as registered at once, and neither trigger word is read or
    // written.
    if (MDHCORE_SimulatedCheck(P) != 0) {
        VBS_Printf(MDH_VBS_DEBUG, "Registration Verified ( simulation )\n");
        return 1;
    }
    u32 word = 0;
    // The count follows the sleep of 2 ticks, so 3000 sleeps make up the 6000 of the limit. The
    // word is read at the top of each pass, before the abort and time tests, so an answer that
    // arrives during the last sleep is still accepted.
    for (u32 waited = 0;; waited += 2) {
        word = MDHCTPENGINE_EngineTrigger;
        if (word == 2 || word == 3) break;
        // An abort ends the wait without setting a fault here, unlike the expiry below.
        if (MDHCORE_AbortCheck(P) != 0) return 0;
        if (waited >= K_TRIGGER_WAIT_TICKS) return F_Fail(40727, MDH_BUTTON_RELEASE);
        NU_Sleep(2);
    }
    // The table has given up: the task is marked released and the automatic release sequence
    // (7671) is queued. The 0 carries no new fault from this step.
    if (word == 3) {
        MDHCORE_FlagSet(P, MDHFRDEF_TASK_RELEASED, 1);
        MDHCORE_PendingSequenceSet(P, MDHCTPENGSEQ_AutoTable(7671));
        return 0;
    }
    bool ok = false;
    // Up to three readings, with 10 ticks between them and no delay before the first. If all fail,
    // the fault of the verification is left for the table's later rows.
    for (u16 i = 0; i < 3 && !ok; ++i) {
        if (i != 0) NU_Sleep(10);
        ok = MDHCTPENGINE_RegistrationVerify() != 0;
    }
    if (!ok) return 0;
    // A cancelled task passes without the check for media on the load table.
    if (MDHCORE_FlagCheck(P, MDHFRDEF_TASK_CANCELLED) != 0) return 1;
    return MDHCTPENGINE_Check(MDHCTPENGINE_MEDIA_ON_LOADTABLE);
}

// These four codes mean the plate lies wrongly at the pins. The load middle answers them by
// checking again or asking for a new registration, not by moving the drum.
bool RegFault() {
    const u16 c = F_FaultCode();
    return c == 40623 || c == 40735 || c == 40736 || c == 40737;
}
u8 F_RegFault() { return RegFault() ? 1 : 0; }
// The inverse is used for the last check of the second re-registration, where a registration fault
// has to take the row's failure path to the trigger.
u8 F_NotRegFault() { return RegFault() ? 0 : 1; }

// Only 40686 is worth another try by reopening the LEC, and its fault is left untouched. For any
// other, the stored code is set again with release as its only button.
u8 F_Recoverable() {
    u16 fault = 0;
    MDHCORE_FaultGet(P, &fault, nullptr);
    if (ERR_ParamErrorCodeGet(fault) == 40686) return 1;
    MDHCORE_FaultSet(P, fault, MDH_BUTTON_RELEASE);
    return 0;
}

// The last chance differs from F_Recoverable: it returns 0 in both cases. For 40686 resume is
// added to the buttons already there, so release plus resume can both be offered; any other fault
// gets release alone.
u8 F_RecoverableLast() {
    u16 fault = 0;
    u32 buttons = 0;
    MDHCORE_FaultGet(P, &fault, &buttons);
    MDHCORE_FaultSet(P, fault, ERR_ParamErrorCodeGet(fault) == 40686 ? buttons | MDH_BUTTON_RESUME : MDH_BUTTON_RELEASE);
    return 0;
}

// The angle is logged before the drum moves, so the message shows where it stood at the error. The
// LEC is opened only if the drum has reached the load position again.
u8 F_ReopenLec() {
    VBS_Printf(MDH_VBS_CUSTOMER, "Drum position error during registration (Drum Position: %y)\n",
               static_cast<s32>(MDHCTPENGINE_DrumAngle()));
    return MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_LEC_LOAD) && MDHCTPENGINE_Act(MDHCTPENGINE_LEC_ON) ? 1 : 0;
}

u8 F_ReRegistrationTrigger() {
    // The engine's word is cleared before the request goes out. In the other order a quick answer
    // could be overwritten, and without the reset the next wait would take the old 2 or 3 for a
    // new answer. Both words are volatile, so the compiler keeps this order.
    MDHCTPENGINE_EngineTrigger = 1;
    MDHCTPENGINE_LoadTableTrigger = 3;
    return 1;
}

u8 F_LoadMediaAuto() { return MDHCTPENGSEQ_LoadMediaPutBack(true); }

// True for every configuration but the two-position one, also when neither bit is set. Used only
// to choose between the tilted and the horizontal move at the end of a load.
u8 F_ThreeOrMorePositions() {
    MDHCTPENGINE_StepTextPrint("Check for three or more position loading");
    return TwoPosition() ? 0 : 1;
}

// The edge found on the drum for a plate, kept for the unload; 0 when it
// cannot be had. Plate 1 is the home (or single) plate, plate 2 the away one.
void F_EdgeKeep(u8 plate) {
    static const struct {
        const char* failed;
        const char* invalid;
        const char* found;
    } lines[2] = {{"Failed to get Home/Single edge detect position... setting it to 0\n",
                   "Home/Single edge detect position invalid... setting it to 0\n", "Home/Single edge detect position %y mm\n"},
                  {"Failed to get Away edge detect position... setting it to 0\n",
                   "Away edge detect position invalid... setting it to 0\n", "Away edge detect position %y mm\n"}};
    // The plate number must be 1 or 2, since it also indexes the stored positions as plate - 1.
    const auto& text = lines[plate == 2 ? 1 : 0];
    s32 position = 0;
    u8 found = 0;
    const u16 status = MPC_EdgeDetectPositionGet(plate, &position, &found);
    u32& slot = MDHCTPENGINE_EdgeDetectPositions[plate - 1];
    // A failed call and a call that found no edge are logged differently but both store 0, so the
    // unload does not use an edge kept from an earlier plate.
    if (status != 0) {
        VBS_Printf(MDH_VBS_EXPERT, "%s", text.failed);
        slot = 0;
    } else if (found == 0) {
        VBS_Printf(MDH_VBS_EXPERT, "%s", text.invalid);
        slot = 0;
    } else {
        slot = static_cast<u32>(position);
        // Here the text is itself the format and its %y takes the position; the two failure texts
        // are passed as plain strings.
        VBS_Printf(MDH_VBS_EXPERT, text.found, position);
    }
}

// The timers are handled here as MDHCTPENGSEQ_StartUnload does for the other path. The edges are
// read before any hardware is moved.
u8 F_PrepareUnloadAuto() {
    STA_TimerStart(700);
    STA_TimerStop(705);
    STA_TimerStop(704);
    F_EdgeKeep(1);
    const MDS_MediaArguments* a = Args();
    // The away plate is asked for only when two are mounted; without media arguments just plate 1
    // is read.
    if (a != nullptr && a->MediaStacks == 2) F_EdgeKeep(2);
    // The same choice as at the end of the load, which already started the backbone towards this
    // position without waiting. Here the engine waits for it, then readies the bar.
    return MDHCTPENGSEQ_PrepareUnloadClear(TwoPosition() ? MDHCTPENGINE_BM_HL : MDHCTPENGINE_BM_TU) &&
                   MDHCTPENGSEQ_PFBarReady()
               ? 1
               : 0;
}

u8 F_StampD1() { return MDHCTPENGINE_StampWrite("D1"), 1; }
u8 F_StampE1() { return MDHCTPENGINE_StampWrite("E1"), 1; }
u8 F_StampsF() {
    MDHCTPENGINE_StampWrite("F0");
    MDHCTPENGINE_StampWrite("F1");
    return 1;
}

// In the tables below the third field is the row to take on success and the fourth the one on
// failure, counted from 0 within the table. Inserting or removing a row therefore means
// renumbering the targets around it.
#define N MDH_NEXT
// These shorthands name template instances, because a row holds a plain function without
// arguments. They are undefined again after the last table.
#define ACT(X) MDHCTPENGSEQ_Act<MDHCTPENGINE_##X>
#define DRUM(X) MDHCTPENGSEQ_Drum<MDHCTPENGINE_DRUM_##X>
#define CHK(X) MDHCTPENGSEQ_Check<MDHCTPENGINE_##X>
#define BM(X, W) MDHCTPENGSEQ_Bm<MDHCTPENGINE_BM_##X, W>
#define TEC(C) MDHCTPENGSEQ_Tec<C>
#define MIE(S) MDHCTPENGSEQ_Media<S>
#define PROMPT(C, B) MDHCTPENGSEQ_Prompt<C, B>
// Rows 2 to 7 sort out what is on the drum. Empty with the clamps on the backbone leads to the
// full initialisation at 39; empty without them to the prompt at 20. A full plate goes to 31,
// which leaves the drum loaded. A partial plate goes to the manual removal at 18, the partial
// unload at 8 or straight to 28. The manual path joins the full one at 47, so the registration,
// backbone and LEC rows are shared.
const MDH_SequenceStep F_AINIT[] = {
    {"Engine Init: ZStage hardware reset", MDHCTPENGINE_HeadStageHwReset, 1, N, 1},
    {"Engine Init: Start", MDHCTPENGSEQ_StartInit, 2, N, 1},
    {"Engine Init: Check for media not on drum", MDHCTPENGSEQ_NoMediaOnDrum, 3, 4, 0},
    {"Engine Init: Check for TE clamps on backbone", ACT(TEC_ENSURE_ON_BACKBONE), 39, 20, 0},
    {"Engine Init: Check for media fully on drum", MDHCTPENGSEQ_MediaFullyOnDrum, 31, 5, 0},
    {"Engine Init: Check for media partially on drum", MDHCTPENGSEQ_MediaPartlyOnDrum, 6, 39, 0},
    {"Engine Init: Check for TE clamps on drum", ACT(TEC_ENSURE_OFF_BACKBONE), 18, 7, 0},
    {"Engine Init: Check for LE clamps closed", ACT(LEC_ENSURE_OFF), 8, 28, 0},
    {"Engine Init: Partial Unload: Start", MDHCTPENGSEQ_StartUnload, 9, N, 1},
    {"Engine Init: Partial Unload: TEC init", ACT(TEC_INIT), 10, N, 3},
    {"Engine Init: Partial Unload: LEC init", ACT(LEC_INIT), 11, N, 3},
    {"Engine Init: Partial Unload: Roller init", ACT(RLR_INIT), 12, N, 3},
    {"Engine Init: Partial Unload: Balance system init", ACT(BAL_INIT), 13, N, 3},
    {"Engine Init: Partial Unload: Registration init", MDHCTPENGINE_RegistrationInit, 14, N, 3},
    {"Engine Init: Partial Unload: Backbone load position", MDHCTPENGSEQ_BackboneLoadPosition, 15, N, 1},
    {"Engine Init: Partial Unload: Check for initialized drum", MDHCTPENGSEQ_DrumInitialised, 16, 28, 0},
    {"Engine Init: Partial Unload: Check for valid LEC unload position", MDHCTPENGSEQ_LecUnloadValid, 17, 28, 0},
    {"Engine Init: Partial Unload: Opening the LEC", ACT(LEC_ON), 28, N, 1},
    {"Engine Init: Manual Remove: Media off", MIE(0), 19, N, 1},
    {"Engine Init: Manual Remove: Prompt user to remove plate", PROMPT(40256, 1), 20, 20, 1},
    {"Engine Init: Manual Remove: Prompt user to move TEC's to park position", PROMPT(40670, 1), 21, 21, 1},
    {"Engine Init: Manual Remove: TEC init", ACT(TEC_INIT), 22, N, 3},
    {"Engine Init: Manual Remove: LEC init", ACT(LEC_INIT), 23, N, 3},
    {"Engine Init: Manual Remove: Roller init", ACT(RLR_INIT), 24, N, 3},
    {"Engine Init: Manual Remove: Backbone init", ACT(BM_INIT), 25, N, 3},
    {"Engine Init: Manual Remove: Balance system init", ACT(BAL_INIT), 26, N, 3},
    {"Engine Init: Manual Remove: Drum init", DRUM(INIT), 27, N, 3},
    {"Engine Init: Manual Remove: Get trailing edge clamps from park position", TEC(7645), 47, N, 1},
    {"Engine Init: Media off", MIE(0), 29, N, 1},
    {"Engine Init: Turning off status lights", CHK(LIGHTS_OFF), 30, N, 1},
    {"Engine Init: Prompt User", PROMPT(40256, 16), 31, 52, 1},
    {"Engine Init: Partial Initialize: TEC init", ACT(TEC_INIT), 32, N, 3},
    {"Engine Init: Partial Initialize: LEC init", ACT(LEC_INIT), 33, N, 3},
    {"Engine Init: Partial Initialize: Roller init", ACT(RLR_INIT), 34, N, 3},
    {"Engine Init: Partial Initialize: Backbone init", ACT(BM_INIT), 35, N, 3},
    {"Engine Init: Partial Initialize: Balance system init", ACT(BAL_INIT), 36, N, 3},
    {"Engine Init: Partial Initialize: Drum init", DRUM(INIT), 37, N, 3},
    {"Engine Init: Partial Initialize: Drum vacuum init", ACT(DVP_INIT), 38, N, 3},
    {"Engine Init: Partial Initialize: Registration init", MDHCTPENGINE_RegistrationInit, 52, N, 1},
    {"Engine Init: Full Initialize: Start next sequence", F_StartNextSequence, 40, N, 1},
    {"Engine Init: Full Initialize: TEC init", ACT(TEC_INIT), 41, N, 3},
    {"Engine Init: Full Initialize: LEC init", ACT(LEC_INIT), 42, N, 3},
    {"Engine Init: Full Initialize: Roller init", ACT(RLR_INIT), 43, N, 3},
    {"Engine Init: Full Initialize: Backbone init", ACT(BM_INIT), 44, N, 3},
    {"Engine Init: Full Initialize: Balance system init", ACT(BAL_INIT), 45, N, 3},
    {"Engine Init: Full Initialize: Drum init", DRUM(INIT), 46, N, 3},
    {"Engine Init: Full Initialize: Drum vacuum init", ACT(DVP_INIT), 47, N, 3},
    {"Engine Init: Full Initialize: Registration init", MDHCTPENGINE_RegistrationInit, 48, N, 3},
    {"Engine Init: Full Initialize: Backbone horizontal load", BM(HL, 1), 49, N, 3},
    {"Engine Init: Full Initialize: Moving to LEC position", DRUM(LEC_LOAD), 50, N, 1},
    {"Engine Init: Full Initialize: Opening the LEC", ACT(LEC_ON), 51, N, 3},
    {"Engine Init: Full Initialize: Secondary registration init", MDHCTPENGINE_RegistrationInitSecondary, 52, N, 1},
    {"Engine Init: End", nullptr, N, N, 0},
};
// Row 2 decides how the TECs are secured: already on the backbone they are only locked, otherwise
// the operator is prompted and they are fetched from the park position. Both ways meet at row 6,
// so the preparation starts with the clamps off the drum.
const MDH_SequenceStep F_ALOAD_START[] = {
    {"Engine Load: Start", MDHCTPENGSEQ_StartLoad, 1, N, 1},
    {"Engine Load: Set the automatic load status to INCOMPLETE", F_AutoLoadIncomplete, 2, N, 1},
    {"Engine Load: Check for TEC's on the backbone", ACT(TEC_ENSURE_ON_BACKBONE), 3, 4, 0},
    {"Engine Load: Ensure the TECs are locked", ACT(TEC_LOCK), 6, N, 1},
    {"Engine Load: Prompt user to move TEC's to park position", PROMPT(40670, 1), 5, 5, 1},
    {"Engine Load: Get trailing edge clamps from park position", TEC(7645), 6, N, 1},
    {"Engine Load: Preparing for load", F_PrepareLoadAuto, 7, N, 1},
    {"Engine Load: Continue", nullptr, N, N, 0},
};
// Three rounds start at rows 0, 17 and 34, each with up to three continuity checks. A good check
// closes the LEC and goes to 51. A registration fault goes straight to the next check; 40686 first
// reopens the LEC. For example, a round 1 that fails at rows 1, 6 and 11 reaches the trigger at 16
// and then round 2 at 17. The last round's trigger at 50 returns to 34, so that round can repeat.
const MDH_SequenceStep F_ALOAD_MIDDLE[] = {
    {"Engine Load: Verifying plate registration", F_VerifyingPlateRegistration, 1, 16, 0},
    {"Engine Load: Verify registration continuity", MDHCTPENGINE_RegistrationContinuityCheck, 5, 2, 0},
    {"Engine Load: Check for registration error", F_RegFault, 6, 3, 0},
    {"Engine Load: Check for recoverable error", F_Recoverable, 4, N, 1},
    {"Engine Load: Attempt to recover from error", F_ReopenLec, 6, N, 1},
    {"Engine Load: Verify LEC closed", ACT(LEC_OFF), 51, N, 1},
    {"Engine Load: Verify registration continuity", MDHCTPENGINE_RegistrationContinuityCheck, 10, 7, 0},
    {"Engine Load: Check for registration error", F_RegFault, 11, 8, 0},
    {"Engine Load: Check for recoverable error", F_Recoverable, 9, N, 1},
    {"Engine Load: Attempt to recover from error", F_ReopenLec, 11, N, 1},
    {"Engine Load: Verify LEC closed", ACT(LEC_OFF), 51, N, 1},
    {"Engine Load: Verify registration continuity", MDHCTPENGINE_RegistrationContinuityCheck, 15, 12, 0},
    {"Engine Load: Check for registration error", F_RegFault, 16, 13, 0},
    {"Engine Load: Check for recoverable error", F_Recoverable, 14, N, 1},
    {"Engine Load: Attempt to recover from error", F_ReopenLec, 16, N, 1},
    {"Engine Load: Verify LEC closed", ACT(LEC_OFF), 51, N, 1},
    {"Engine Load: Trigger the load table to attempt a re-registration", F_ReRegistrationTrigger, 17, 17, 0},
    {"Engine Load: ReReg 1: Verifying plate registration", F_VerifyingPlateRegistration, 18, 33, 0},
    {"Engine Load: ReReg 1: Verify registration continuity", MDHCTPENGINE_RegistrationContinuityCheck, 22, 19, 0},
    {"Engine Load: ReReg 1: Check for registration error", F_RegFault, 23, 20, 0},
    {"Engine Load: ReReg 1: Check for recoverable error", F_Recoverable, 21, N, 1},
    {"Engine Load: ReReg 1: Attempt to recover from error", F_ReopenLec, 23, N, 1},
    {"Engine Load: ReReg 1: Verify LEC closed", ACT(LEC_OFF), 51, N, 1},
    {"Engine Load: ReReg 1: Verify registration continuity", MDHCTPENGINE_RegistrationContinuityCheck, 27, 24, 0},
    {"Engine Load: ReReg 1: Check for registration error", F_RegFault, 28, 25, 0},
    {"Engine Load: ReReg 1: Check for recoverable error", F_Recoverable, 26, N, 1},
    {"Engine Load: ReReg 1: Attempt to recover from error", F_ReopenLec, 28, N, 1},
    {"Engine Load: ReReg 1: Verify LEC closed", ACT(LEC_OFF), 51, N, 1},
    {"Engine Load: ReReg 1: Verify registration continuity", MDHCTPENGINE_RegistrationContinuityCheck, 32, 29, 0},
    {"Engine Load: ReReg 1: Check for registration error", F_RegFault, 33, 30, 0},
    {"Engine Load: ReReg 1: Check for recoverable error", F_Recoverable, 31, N, 1},
    {"Engine Load: ReReg 1: Attempt to recover from error", F_ReopenLec, 33, N, 1},
    {"Engine Load: ReReg 1: Verify LEC closed", ACT(LEC_OFF), 51, N, 1},
    {"Engine Load: ReReg 1: Trigger the load table to attempt a re-registration", F_ReRegistrationTrigger, 34, 34, 0},
    {"Engine Load: ReReg 2: Verifying plate registration", F_VerifyingPlateRegistration, 35, 50, 1},
    {"Engine Load: ReReg 2: Verify registration continuity", MDHCTPENGINE_RegistrationContinuityCheck, 39, 36, 0},
    {"Engine Load: ReReg 2: Check for registration error", F_RegFault, 40, 37, 0},
    {"Engine Load: ReReg 2: Check for recoverable error", F_Recoverable, 38, N, 1},
    {"Engine Load: ReReg 2: Attempt to recover from error", F_ReopenLec, 40, N, 1},
    {"Engine Load: ReReg 2: Verify LEC closed", ACT(LEC_OFF), 51, N, 1},
    {"Engine Load: ReReg 2: Verify registration continuity", MDHCTPENGINE_RegistrationContinuityCheck, 44, 41, 0},
    {"Engine Load: ReReg 2: Check for registration error", F_RegFault, 45, 42, 0},
    {"Engine Load: ReReg 2: Check for recoverable error", F_Recoverable, 43, N, 1},
    {"Engine Load: ReReg 2: Attempt to recover from error", F_ReopenLec, 45, N, 1},
    {"Engine Load: ReReg 2: Verify LEC closed", ACT(LEC_OFF), 51, N, 1},
    {"Engine Load: ReReg 2: Verify registration continuity", MDHCTPENGINE_RegistrationContinuityCheck, 49, 46, 0},
    {"Engine Load: ReReg 2: Check for registration error", F_NotRegFault, 47, 50, 1},
    {"Engine Load: ReReg 2: Check for recoverable error", F_RecoverableLast, 47, 48, 1},
    {"Engine Load: ReReg 2: Attempt to recover from error", F_ReopenLec, 50, N, 1},
    {"Engine Load: ReReg 2: Verify LEC closed", ACT(LEC_OFF), 51, N, 1},
    {"Engine Load: ReReg 2: Trigger the load table to attempt a re-registration", F_ReRegistrationTrigger, 34, 34, 0},
    {"Engine Load: Media on partial", MIE(3), 52, N, 1},
    {"Engine Load: Start backbone horizontal unload", BM(HU, 0), 53, N, 1},
    {"Engine Load: Continue", nullptr, N, N, 0},
};
// Row 1 waits for the backbone move that the load middle started. The media state becomes 4 only
// after the TEC has been put on the drum; a failed load goes through row 4 to the end and never
// gets there. Completion is announced at row 10, before the unload position is calculated and the
// backbone sent on, so those rows run after the message.
const MDH_SequenceStep F_ALOAD_END[] = {
    {"Engine Load: Moving to roller position", DRUM(ROLLER_LOAD), 1, N, 1},
    {"Engine Load: Verify backbone horizontal unload", BM(HU, 1), 2, N, 1},
    {"Engine Load: Roller on", ACT(RLR_ON), 3, N, 3},
    {"Engine Load: Load media", F_LoadMediaAuto, 5, 4, 1},
    {"Engine Load: Set the automatic load status to FAILED", F_AutoLoadFailed, 16, 16, 1},
    {"Engine Load: TEC put clamps on drum", TEC(7648), 6, N, 3},
    {"Engine Load: Media on full", MIE(4), 7, N, 1},
    {"Engine Load: Back roll media (if required)", MDHCTPENGSEQ_BackRoll, 8, N, 3},
    {"Engine Load: Roller off", ACT(RLR_OFF), 9, N, 3},
    {"Engine Load: Drum balance", MDHCTPENGSEQ_DrumBalance, 10, N, 1},
    {"Engine Load: Set the automatic load status to COMPLETE", F_AutoLoadComplete, 11, N, 1},
    {"Engine Load: Calculate unload position", MDHCTPENGSEQ_TecPositionCalculate, 12, N, 1},
    {"Engine Load: Check next backbone position", F_ThreeOrMorePositions, 13, 14, 0},
    {"Engine Load: Start backbone tilted unload", BM(TU, 0), 15, N, 3},
    {"Engine Load: Start backbone horizontal load", BM(HL, 0), 15, N, 3},
    {"Engine Load: Finish", MDHCTPENGSEQ_FinishLoad, 16, N, 1},
    {"Engine Load: End", nullptr, N, N, 0},
};
// Ends with stamp D1 and the plate still held: nothing here changes the media state or turns the
// drum to unload.
const MDH_SequenceStep F_AUNLOAD_PREPARE[] = {
    {"Engine Unload Prepare: Start", F_StartAutoUnload, 1, N, 1},
    {"Engine Unload Prepare: Preparing for unload", F_PrepareUnloadAuto, 2, N, 1},
    {"Engine Unload Prepare: Ready to unload", F_StampD1, 3, N, 1},
    {"Engine Unload Prepare: End", nullptr, N, N, 0},
};
// The state drops to 3 once the TEC clamps are off and before the drum feeds the plate out, so an
// interruption is treated as a partial plate by the next initialisation. The vacuum is turned off
// only after the unload move, and the LEC opens after the backbone has reached its load position.
const MDH_SequenceStep F_AUNLOAD_START[] = {
    {"Engine Unload: Start", F_StartAutoUnload, 1, N, 1},
    {"Engine Unload: Moving to TEC position", DRUM(TEC_UNLOAD), 2, N, 1},
    {"Engine Unload: Roller on", ACT(RLR_ON_NW), 3, N, 3},
    {"Engine Unload: Turn on drum vacuum dump valve (if present)", ACT(DUMP_ON), 4, N, 1},
    {"Engine Unload: TEC get clamps from drum", TEC(7643), 5, N, 3},
    {"Engine Unload: Media on partial", MIE(3), 6, N, 1},
    {"Engine Unload: Unload media", DRUM(UNLOAD_TO_UNLOADTABLE), 7, N, 1},
    {"Engine Unload: Turn off drum vacuum dump valve (if present)", ACT(DUMP_OFF_NW), 8, N, 1},
    {"Engine Unload: Turn off drum vacuum", ACT(DVP_OFF_DELAYED), 9, N, 3},
    {"Engine Unload: Verify backbone at load position", MDHCTPENGSEQ_BackboneLoadPosition, 10, N, 3},
    {"Engine Unload: Opening the LEC", ACT(LEC_ON), 11, N, 3},
    {"Engine Unload: Ready to remove plate", F_StampE1, 12, N, 1},
    {"Engine Unload: Continue", nullptr, N, N, 0},
};
// Run once the plate has gone; it moves no hardware and only writes the stamps and stops the
// load-to-unload timers.
const MDH_SequenceStep F_AUNLOAD_END[] = {
    {"Engine Unload: Media gone", F_StampsF, 1, N, 1},
    {"Engine Unload: Finish", MDHCTPENGSEQ_FinishUnload, 2, N, 1},
    {"Engine Unload: End", nullptr, N, N, 0},
};
#undef N
#undef ACT
#undef DRUM
#undef CHK
#undef BM
#undef TEC
#undef MIE
#undef PROMPT
}  // namespace

// Maps an engine code to its table. 7671 is forwarded to the manual side, which owns that table,
// and any other code gives null, so a caller with an unchecked code must test the result.
const MDH_SequenceStep* MDHCTPENGSEQ_AutoTable(u16 code) {
    switch (code) {
        case 7673: return F_AINIT;
        case 7674: return F_ALOAD_START;
        case 7675: return F_ALOAD_MIDDLE;
        case 7676: return F_ALOAD_END;
        case 7677: return F_AUNLOAD_PREPARE;
        case 7678: return F_AUNLOAD_START;
        case 7679: return F_AUNLOAD_END;
        case 7671: return MDHCTPENGMAN_AutoReleaseTable();
        default: return nullptr;
    }
}

void MDHCTPENGSEQ_TablesRegister(void) {
    // All seven codes of this range have a case in the switch, so no null is registered by this
    // loop.
    for (u16 code = 7673; code <= 7679; ++code) MDHCORE_TableRegister("Engine", MDHCTPENGSEQ_AutoTable(code));
    for (u16 code = 7666; code <= 7672; ++code) MDHCORE_TableRegister("Engine", MDHCTPENGMAN_Table(code));
    // The release table's code, 7671, lies outside the automatic range above, so its table is
    // registered by a direct call.
    MDHCORE_TableRegister("Engine", MDHCTPENGMAN_AutoReleaseTable());
}
