// The engine's manual sequences (the operator loads and unloads at the load
// table with the start button), the two release sequences that take a
// plate out of an unknown or interrupted state, and the calibrations of the
// backbone offsets, the balancer and the plate-length sensor.
#include "Core/ERR/ERR.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPENGSEQ.h"
#include "Media/MDH/MDHPRIV.h"

namespace {
// The same processor number as in the command handler, so the flags and faults set here are those
// of the command being run.
constexpr u16 P = MDH_ENGINE;

// Only reads the flag. The step that ends a cancelled load is F_CancelCheck.
bool Cancelled() { return MDHCORE_FlagCheck(P, MDHFRDEF_TASK_CANCELLED) != 0; }

// The drop table is dealt with only after the common load start has succeeded, and a failure of
// either fails the step.
u8 F_StartLoad() { return MDHCTPENGSEQ_StartLoad() != 0 ? MDHCTPENGSEQ_LongPlateDropTable() : 0; }

// Calibration turns the drum and actuates its clamps, so it is refused when an abort or a flyoff
// is pending or when a plate is on the drum.
u8 F_StartCalibrate() { return MDHCTPENGINE_FlyoffGuard() && MDHCTPENGSEQ_NoMediaOnDrum() ? 1 : 0; }

// Brings the engine to the state in which the operator can lay a plate against the pins: drum at
// the load position, backbone at horizontal load, clamp and door open, vacuum on. The load
// sequence comes back here after a failed wait or check, so the step must work from any state
// those can leave.
u8 F_PrepareLoad() {
    // Cleared on each pass, since the sequence can enter this step several times within one
    // command.
    MDHCTPENGINE_LoadStartedSent = 0;
    bool ok = MDHCTPENGSEQ_PrepareClear() != 0;
    if (ok) {
        // The drum is left where it is only if it stands at the load position and is initialised.
        // Without the second test a position from a drum that has not been initialised would be
        // believed.
        const bool there = MDHCTPENGINE_ExpectedPositionCheck(static_cast<u32>(MDHCTP_Mh.load_pos)) != 0 &&
                           DRS_DrumIsInitialized() != 0;
        if (!there) {
            // The clamp is closed before the drum turns. The LEC_ON action further down opens it
            // again, once drum and backbone are in place.
            ok = MDHCTPENGINE_Act(MDHCTPENGINE_LEC_OFF) != 0;
            // An uninitialised drum has to find its reference first, and the door is closed before
            // that movement.
            if (ok && DRS_DrumIsInitialized() == 0)
                ok = MDHCTPENGINE_Check(MDHCTPENGINE_DOOR_CLOSE) != 0 && MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_INIT) != 0;
            // This move is needed after an initialisation too, because DRUM_INIT alone is not
            // taken to leave the drum at the load position.
            ok = ok && MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_LEC_LOAD) != 0;
        }
    }
    // From here each step runs only if all before it succeeded, so the first failure keeps its
    // fault and nothing more is moved.
    ok = ok && MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_HL, 1) != 0;
    ok = ok && MDHCTPENGINE_Act(MDHCTPENGINE_LEC_ON) != 0;
    // The one call in this chain that does not depend on the result so far: the timer is stopped
    // even when the preparation has already failed.
    MDHCTPUTIL_TimerStop(3);
    ok = ok && MDHCTPENGINE_Check(MDHCTPENGINE_DOOR_OPEN) != 0;
    // The dump valve is sent off before the vacuum comes on, and the plain off action follows once
    // it is on.
    ok = ok && MDHCTPENGINE_Act(MDHCTPENGINE_DUMP_OFF_NW) != 0;
    ok = ok && MDHCTPENGINE_Act(MDHCTPENGINE_DVP_ON) != 0;
    ok = ok && MDHCTPENGINE_Act(MDHCTPENGINE_DUMP_OFF) != 0;
    ok = ok && MDHCTPENGSEQ_HeadStageForPlate() != 0;
    ok = ok && MDHCTPENGSEQ_PFBarReady() != 0;
    // One result stands for the whole preparation. On failure the mechanisms stay where they had
    // got to, and the next pass tests the drum position again.
    return ok ? 1 : 0;
}

// Prompts for the plate and waits until it is registered. The prompt is left standing on success,
// since F_WaitButton or F_CancelCheck clears it later.
u8 F_WaitPlateRegistration() {
    if (MDHCTPENGINE_LoadPromptSend() != 0 && MDHCTPENGINE_RegistrationWait() != 0)
        return Cancelled() ? 1 : MDHCTPENGINE_Check(MDHCTPENGINE_MEDIA_ON_LOADTABLE);
    // The prompt is withdrawn before the step fails, so a repeated pass does not find the old one
    // still showing.
    MDHCTPENGINE_PromptClear();
    return 0;
}

// A cancelled command ends here as cancelled, never as a completed load.
u8 F_CancelCheck() {
    MDHCTPENGINE_StepTextPrint("Checking for Cancel");
    // This asks the core and not Cancelled(), and the flag is then set explicitly, so it is up
    // when the sequence ends.
    if (MDHCORE_TaskCancelledCheck(P) != 0) {
        VBS_Printf(MDH_VBS_DEBUG, "Engine task cancelled\n");
        MDHCTPENGINE_PromptClear();
        MDHCORE_FlagSet(P, MDHFRDEF_TASK_CANCELLED, 1);
        // The load sequence answers this 0 by jumping to its end row, past the roller, the
        // balancing and the finishing step.
        return 0;
    }
    VBS_Printf(MDH_VBS_DEBUG, "Engine task not cancelled\n");
    return 1;
}

// Takes the prompt down whether or not the button came, and then checks the plate once more, as
// the operator may have lifted it while the engine waited.
u8 F_WaitButton() {
    if (MDHCTPENGINE_StartButtonWait() == 0) {
        MDHCTPENGINE_PromptClear();
        return 0;
    }
    // A prompt that cannot be cleared fails the step, so loading does not start with the request
    // still on display.
    if (MDHCTPENGINE_PromptClear() == 0) return 0;
    return MDHCTPENGINE_Check(MDHCTPENGINE_MEDIA_ON_LOADTABLE);
}

// Binds the shared loading step to the argument false, since a sequence row can only hold a
// function without arguments.
u8 F_LoadMedia() { return MDHCTPENGSEQ_LoadMediaPutBack(false); }

// Sets the backbone to horizontal unload and closes the door before the drum turns to the trailing
// edge. The sequences open the door again only after the clamps are off the drum.
u8 F_PrepareUnload() {
    return MDHCTPENGSEQ_PrepareUnloadClear(MDHCTPENGINE_BM_HU) && MDHCTPENGINE_Check(MDHCTPENGINE_DOOR_CLOSE) &&
                   MDHCTPENGSEQ_PFBarReady()
               ? 1
               : 0;
}

// Used by the initialisation, the unload, the manual release and the calibration whenever the
// operator has to lift a plate off the load table.
u8 F_RemovalWait() {
    if (MDHCTPENGINE_RemovePromptSend() == 0 || MDHCTPENGINE_Check(MDHCTPENGINE_REMOVAL_WAIT) == 0) {
        MDHCTPENGINE_PromptClear();
        return 0;
    }
    // The step succeeds only if the prompt also goes away; a plate that was removed does not make
    // up for a failed clear.
    return MDHCTPENGINE_PromptClear();
}

// A plate left on the load table is taken back to its registration position
// by the table before the engine re-initialises.
u8 F_FetchIfNeeded() {
    // An empty table is the normal case and needs no help from the load table.
    if (MDHCTPENGINE_Check(MDHCTPENGINE_NO_MEDIA_ON_LOADTABLE) != 0) return 1;
    MDHCTPENGINE_LoadTableTrigger = 2;
    // The routine belongs to the load table and leaves its fault in that processor's record. The
    // fault is copied to the engine, whose sequence is the one that stops; if none was recorded a
    // general code stands in.
    if (MDHCTPLOADTB_MediaOnTableCheck() == 0) {
        u16 fault = 0;
        MDHCORE_FaultGet(MDH_LOADTABLE, &fault, nullptr);
        MDHCORE_FaultSet(P, fault != 0 ? fault : MDH_ERR_NO_CODE, 13);
    }
    // The table is looked at again instead of relying on the call above, so this last check alone
    // decides the result.
    return MDHCTPENGINE_Check(MDHCTPENGINE_NO_MEDIA_ON_LOADTABLE);
}

// Signed, so that a difference of two angles can be negative. A full turn is 360000, that is,
// thousandths of a degree.
s32 F_DrumAngle() { return static_cast<s32>(MDHCTPENGINE_DrumAngle()); }

// Each backbone position moves the drum through the held clamp; the offset
// is that turn, taken the short way round.
u8 F_BackboneOffsetsCalibrate() {
    // The reference angle. Both calibrations put the backbone at horizontal load before this step,
    // so the three offsets are measured from that position, which has no entry in the list.
    const s32 p0 = F_DrumAngle();
    struct Leg {
        u16 position;
        u8 (*store)(s32);
    } const legs[3] = {{MDHCTPENGINE_BM_TL, MDHCTPUTIL_BMTiltedLoadOffsetSet},
                       {MDHCTPENGINE_BM_TU, MDHCTPUTIL_BMTiltedUnloadOffsetSet},
                       {MDHCTPENGINE_BM_HU, MDHCTPUTIL_BMHorizontalUnloadOffsetSet}};
    u8 moved = 0;
    u16 store_fault = 0;
    // Position and store routine are kept together in each entry, so an offset cannot end up under
    // another position's name.
    for (const Leg& leg : legs) {
        moved = MDHCTPENGINE_Backbone(leg.position, 1);
        // The pause lets the drum come to rest before its angle is read.
        NU_Sleep(40);
        // Without a completed move the angle says nothing about this position, so no offset is
        // stored for it.
        if (moved == 0) continue;
        s32 delta = F_DrumAngle() - p0;
        // Brings the difference into the range above -180000 up to and including 180000. From
        // 350000 to 10000 the raw value is -340000 and becomes 20000; from 10000 to 350000 it is
        // 340000 and becomes -20000. One correction is enough as long as both angles lie within
        // one turn.
        if (delta > 180000) delta -= 360000;
        if (delta <= -180000) delta += 360000;
        // A failed store does not end the loop: the remaining positions are still measured and
        // stored.
        if (leg.store(delta) == 0) {
            u16 fault = 0;
            MDHCORE_FaultGet(P, &fault, nullptr);
            // The final test takes 0 to mean that nothing failed, so a store that failed without
            // leaving a code must be given one.
            if (fault == 0) fault = MDH_ERR_NO_CODE;
            MDHCORE_FaultSet(P, fault, 13);
            // Only the first store failure is kept, as that is the one reported at the end.
            if (store_fault == 0) store_fault = fault;
        }
    }
    if (moved == 0) return 0;
    // An offset that was not saved leaves the calibration undone.
    if (store_fault != 0) {
        // Set again because the moves and stores of later positions may have replaced the fault in
        // the record meanwhile.
        MDHCORE_FaultSet(P, store_fault, 13);
        return 0;
    }
    return 1;
}

// In each row below, the first number is the row to go to when the step returns 1 and the second
// when it returns 0, counted from 0. They are absolute, so inserting or removing a row means
// renumbering every target behind it, in both columns.
#define N MDH_NEXT
// Each of these macros names a template instance with its argument fixed, because a row holds a
// plain function pointer and has no room for a parameter.
#define ACT(X) MDHCTPENGSEQ_Act<MDHCTPENGINE_##X>
#define DRUM(X) MDHCTPENGSEQ_Drum<MDHCTPENGINE_DRUM_##X>
#define CHK(X) MDHCTPENGSEQ_Check<MDHCTPENGINE_##X>
// W is 0 in the rows that only start the backbone and 1 in those that verify its arrival. Pairing
// them lets the drum turn while the backbone is still moving.
#define BM(X, W) MDHCTPENGSEQ_Bm<MDHCTPENGINE_BM_##X, W>
// Takes the same command codes as the handler. The rows use 7643 to fetch the clamps from the
// drum, 7645 to fetch them from the park position and 7648 to put them on the drum.
#define TEC(C) MDHCTPENGSEQ_Tec<C>
// Books the media state: 0 for off, 3 for partly on and 4 for fully on the drum. The branches of
// the initialisation and release depend on this state, so each booking has to follow the movement
// it describes.
#define MIE(S) MDHCTPENGSEQ_Media<S>
// The first argument is the code of the message shown to the operator, the second the button
// offered with it.
#define PROMPT(C, B) MDHCTPENGSEQ_Prompt<C, B>
// Branches on where the plate is. An empty drum with its clamps on the backbone goes through row
// 33 to the full initialisation from row 44; missing clamps lead to the prompt in row 21. A plate
// fully on the drum stays there: rows 34 to 42 initialise the mechanisms and skip the move to the
// load position and the opening of the clamp. A plate booked as partly on is rebooked as full if
// the trailing clamps are off the backbone. Otherwise rows 8 to 18 try to free its leading edge,
// and rows 19 to 29 leave the rest to the operator.
const MDH_SequenceStep F_INIT[] = {
    {"Engine Init: ZStage hardware reset", MDHCTPENGINE_HeadStageHwReset, 1, N, 1},
    {"Engine Init: Start", MDHCTPENGSEQ_StartInit, 2, N, 1},
    {"Engine Init: Check for media not on drum", MDHCTPENGSEQ_NoMediaOnDrum, 3, 4, 0},
    {"Engine Init: Check for TE clamps on backbone", ACT(TEC_ENSURE_ON_BACKBONE), 33, 21, 0},
    {"Engine Init: Check for media fully on drum", MDHCTPENGSEQ_MediaFullyOnDrum, 34, 5, 0},
    {"Engine Init: Check for media partially on drum", MDHCTPENGSEQ_MediaPartlyOnDrum, 6, 33, 0},
    {"Engine Init: Check for TE clamps on drum", ACT(TEC_ENSURE_OFF_BACKBONE), 7, 8, 0},
    {"Engine Init: Media on full", MIE(4), 34, N, 1},
    {"Engine Init: Check for LE clamps closed", ACT(LEC_ENSURE_OFF), 9, 30, 0},
    {"Engine Init: Partial Unload: Start", MDHCTPENGSEQ_StartUnload, 10, N, 1},
    {"Engine Init: Partial Unload: TEC init", ACT(TEC_INIT), 11, N, 3},
    {"Engine Init: Partial Unload: LEC init", ACT(LEC_INIT), 12, N, 3},
    {"Engine Init: Partial Unload: Roller init", ACT(RLR_INIT), 13, N, 3},
    {"Engine Init: Partial Unload: Balance system init", ACT(BAL_INIT), 14, N, 3},
    {"Engine Init: Partial Unload: Registration init", MDHCTPENGINE_RegistrationInit, 15, N, 3},
    {"Engine Init: Partial Unload: Backbone horizontal load", BM(HL, 1), 16, N, 1},
    {"Engine Init: Partial Unload: Check for initialized drum", MDHCTPENGSEQ_DrumInitialised, 17, 30, 0},
    {"Engine Init: Partial Unload: Check for valid LEC unload position", MDHCTPENGSEQ_LecUnloadValid, 18, 30, 0},
    {"Engine Init: Partial Unload: Opening the LEC", ACT(LEC_ON), 19, N, 1},
    {"Engine Init: Manual Remove: Media off", MIE(0), 20, N, 1},
    {"Engine Init: Manual Remove: Prompt user to remove plate", PROMPT(40229, 1), 21, 21, 1},
    {"Engine Init: Manual Remove: Prompt user to move TEC's to park position", PROMPT(40670, 1), 22, 22, 1},
    {"Engine Init: Manual Remove: TEC init", ACT(TEC_INIT), 23, N, 3},
    {"Engine Init: Manual Remove: LEC init", ACT(LEC_INIT), 24, N, 3},
    {"Engine Init: Manual Remove: Roller init", ACT(RLR_INIT), 25, N, 3},
    {"Engine Init: Manual Remove: Backbone init", ACT(BM_INIT), 26, N, 3},
    {"Engine Init: Manual Remove: Balance system init", ACT(BAL_INIT), 27, N, 3},
    {"Engine Init: Manual Remove: Plate door init", CHK(DOOR_INIT), 28, N, 3},
    {"Engine Init: Manual Remove: Drum init", DRUM(INIT), 29, N, 3},
    {"Engine Init: Manual Remove: Get trailing edge clamps from park position", TEC(7645), 52, N, 1},
    {"Engine Init: Media off", MIE(0), 31, N, 1},
    {"Engine Init: Turning off status lights", CHK(LIGHTS_OFF), 32, N, 1},
    {"Engine Init: Prompt User", PROMPT(40246, 16), 33, 58, 1},
    {"Engine Init: Check for media on load table", CHK(NO_MEDIA_ON_LOADTABLE), 44, 43, 1},
    {"Engine Init: Partial Initialize: TEC init", ACT(TEC_INIT), 35, N, 3},
    {"Engine Init: Partial Initialize: LEC init", ACT(LEC_INIT), 36, N, 3},
    {"Engine Init: Partial Initialize: Roller init", ACT(RLR_INIT), 37, N, 3},
    {"Engine Init: Partial Initialize: Backbone init", ACT(BM_INIT), 38, N, 3},
    {"Engine Init: Partial Initialize: Balance system init", ACT(BAL_INIT), 39, N, 3},
    {"Engine Init: Partial Initialize: Plate door init", CHK(DOOR_INIT), 40, N, 3},
    {"Engine Init: Partial Initialize: Drum init", DRUM(INIT), 41, N, 3},
    {"Engine Init: Partial Initialize: Drum vacuum init", ACT(DVP_INIT), 42, N, 3},
    {"Engine Init: Partial Initialize: Registration init", MDHCTPENGINE_RegistrationInit, 58, N, 1},
    {"Engine Init: Waiting for media removal", F_RemovalWait, 44, N, 1},
    {"Engine Init: Full Initialize: TEC init", ACT(TEC_INIT), 45, N, 3},
    {"Engine Init: Full Initialize: LEC init", ACT(LEC_INIT), 46, N, 3},
    {"Engine Init: Full Initialize: Roller init", ACT(RLR_INIT), 47, N, 3},
    {"Engine Init: Full Initialize: Backbone init", ACT(BM_INIT), 48, N, 3},
    {"Engine Init: Full Initialize: Balance system init", ACT(BAL_INIT), 49, N, 3},
    {"Engine Init: Full Initialize: Plate door init", CHK(DOOR_INIT), 50, N, 3},
    {"Engine Init: Full Initialize: Drum init", DRUM(INIT), 51, N, 3},
    {"Engine Init: Full Initialize: Drum vacuum init", ACT(DVP_INIT), 52, N, 3},
    {"Engine Init: Full Initialize: Registration init", MDHCTPENGINE_RegistrationInit, 53, N, 3},
    {"Engine Init: Full Initialize: Backbone horizontal load", BM(HL, 1), 54, N, 3},
    {"Engine Init: Full Initialize: Moving to LEC position", DRUM(LEC_LOAD), 55, N, 1},
    {"Engine Init: Full Initialize: Opening the LEC", ACT(LEC_ON), 56, N, 3},
    {"Engine Init: Full Initialize: Secondary registration init", MDHCTPENGINE_RegistrationInitSecondary, 57, N, 1},
    {"Engine Init: Full Initialize: Plate door open", CHK(DOOR_OPEN), 58, N, 1},
    {"Engine Init: End", nullptr, N, N, 0},
};
// Rows 5 to 12 form a loop: a failed registration, continuity test, clamp closing or button wait
// goes back to the preparation, so the operator can lay the plate again. A cancel is looked for
// after each of the two waits and leads to row 28, past the finishing step. The plate is booked as
// partly on once the clamp holds it, and as fully on only after the trailing clamps are on the
// drum. A plate that fails to load in row 19 also returns to row 5. Balancing waits until the
// roller is off and the door closed.
const MDH_SequenceStep F_LOAD[] = {
    {"Engine Load: Start", F_StartLoad, 1, N, 1},
    {"Engine Load: Check for TEC's on the backbone", ACT(TEC_ENSURE_ON_BACKBONE), 2, 3, 0},
    {"Engine Load: Ensure the TECs are locked", ACT(TEC_LOCK), 5, N, 1},
    {"Engine Load: Prompt user to move TEC's to park position", PROMPT(40670, 1), 4, 4, 1},
    {"Engine Load: Get trailing edge clamps from park position", TEC(7645), 5, N, 1},
    {"Engine Load: Preparing for load", F_PrepareLoad, 6, N, 1},
    {"Engine Load: Setting the status lights to the 'waiting for media' state", CHK(LIGHTS_WAITING), 7, N, 1},
    {"Engine Load: Waiting for plate registration", F_WaitPlateRegistration, 8, 5, 1},
    {"Engine Load: Checking for cancel", F_CancelCheck, 9, 28, 0},
    {"Engine Load: Verify registration continuity", MDHCTPENGINE_RegistrationContinuityCheck, 10, 5, 0},
    {"Engine Load: Verify LEC closed", ACT(LEC_OFF), 11, 5, 1},
    {"Engine Load: Media on partial", MIE(3), 12, N, 1},
    {"Engine Load: Waiting for button", F_WaitButton, 13, 5, 1},
    {"Engine Load: Checking for cancel", F_CancelCheck, 14, 28, 0},
    {"Engine Load: Setting the status lights to the 'media loading' state", CHK(LIGHTS_LOADING), 15, N, 1},
    {"Engine Load: Start backbone horizontal unload", BM(HU, 0), 16, N, 3},
    {"Engine Load: Moving to roller position", DRUM(ROLLER_LOAD), 17, N, 1},
    {"Engine Load: Verify backbone horizontal unload", BM(HU, 1), 18, N, 3},
    {"Engine Load: Roller on", ACT(RLR_ON), 19, N, 3},
    {"Engine Load: Load media", F_LoadMedia, 20, 5, 1},
    {"Engine Load: TEC put clamps on drum", TEC(7648), 21, N, 3},
    {"Engine Load: Media on full", MIE(4), 22, N, 1},
    {"Engine Load: Back roll media (if required)", MDHCTPENGSEQ_BackRoll, 23, N, 3},
    {"Engine Load: Roller off", ACT(RLR_OFF), 24, N, 3},
    {"Engine Load: Plate door close", CHK(DOOR_CLOSE), 25, N, 3},
    {"Engine Load: Drum balance", MDHCTPENGSEQ_DrumBalance, 26, N, 1},
    {"Engine Load: Calculate unload position", MDHCTPENGSEQ_TecPositionCalculate, 27, N, 1},
    {"Engine Load: Finish", MDHCTPENGSEQ_FinishLoad, 28, N, 1},
    {"Engine Load: End", nullptr, N, N, 0},
};
// The reverse of the load. The load table must be empty before anything turns, since the plate
// comes out onto it. The roller is sent on before the trailing clamps are taken off, because from
// then on nothing else holds that end. The plate is booked as partly on at that point, the door
// opens, and the drum feeds the plate out. The leading clamp opens only after the backbone is
// verified at horizontal load, and the media state goes to off only after the operator has taken
// the plate away.
const MDH_SequenceStep F_UNLOAD[] = {
    {"Engine Unload: Start", MDHCTPENGSEQ_StartUnload, 1, N, 1},
    {"Engine Unload: Setting the status lights to the 'media unloading' state", CHK(LIGHTS_UNLOADING), 2, N, 1},
    {"Engine Unload: Verify table empty", CHK(NO_MEDIA_ON_LOADTABLE), 3, N, 1},
    {"Engine Unload: Preparing for unload", F_PrepareUnload, 4, N, 1},
    {"Engine Unload: Moving to TEC position", DRUM(TEC_UNLOAD), 5, N, 1},
    {"Engine Unload: Roller on", ACT(RLR_ON_NW), 6, N, 3},
    {"Engine Unload: Turn on drum vacuum dump valve (if present)", ACT(DUMP_ON), 7, N, 3},
    {"Engine Unload: TEC get clamps from drum", TEC(7643), 8, N, 3},
    {"Engine Unload: Media on partial", MIE(3), 9, N, 1},
    {"Engine Unload: Plate door open", CHK(DOOR_OPEN), 10, N, 3},
    {"Engine Unload: Unload media", DRUM(UNLOAD_TO_LOADTABLE), 11, N, 1},
    {"Engine Unload: Turn off drum vacuum dump valve (if present)", ACT(DUMP_OFF_NW), 12, N, 3},
    {"Engine Unload: Turn off drum vacuum", ACT(DVP_OFF_DELAYED), 13, N, 1},
    {"Engine Unload: Verify backbone horizontal load", BM(HL, 1), 14, N, 3},
    {"Engine Unload: Opening the LEC", ACT(LEC_ON), 15, N, 3},
    {"Engine Unload: Setting the status lights to the 'waiting for media removal' state", CHK(LIGHTS_REMOVAL), 16, N, 1},
    {"Engine Unload: Waiting for media removal", F_RemovalWait, 17, N, 1},
    {"Engine Unload: Media off", MIE(0), 18, N, 1},
    {"Engine Unload: Turning off status lights", CHK(LIGHTS_OFF), 19, N, 1},
    {"Engine Unload: Finish", MDHCTPENGSEQ_FinishUnload, 20, N, 1},
    {"Engine Unload: End", nullptr, N, N, 0},
};
// A plate fully on the drum is unloaded by rows 20 to 39. Up to the fetching of the trailing
// clamps in row 34 a failure leads to row 40, where the operator removes plate and clamps by hand.
// From row 35 on the clamps are already off the drum, so a failure goes to row 51, which asks only
// about the plate. A plate partly on has its leading edge freed by rows 8 to 19. An empty drum is
// initialised anew from row 54. After a manual removal row 50 joins at row 64, since the
// mechanisms were initialised just before.
const MDH_SequenceStep F_RELEASE[] = {
    {"Engine Release: Start", MDHCTPENGSEQ_StartInit, 1, N, 1},
    {"Engine Release: Check for media not on drum", MDHCTPENGSEQ_NoMediaOnDrum, 2, 3, 0},
    {"Engine Release: Check for TE clamps on backbone", ACT(TEC_ENSURE_ON_BACKBONE), 54, 42, 0},
    {"Engine Release: Check for media fully on drum", MDHCTPENGSEQ_MediaFullyOnDrum, 20, 4, 0},
    {"Engine Release: Check for media partially on drum", MDHCTPENGSEQ_MediaPartlyOnDrum, 5, 54, 0},
    {"Engine Release: Check for TE clamps on drum", ACT(TEC_ENSURE_OFF_BACKBONE), 6, 7, 0},
    {"Engine Release: Media on full", MIE(4), 20, N, 1},
    {"Engine Release: Check for LE clamps closed", ACT(LEC_ENSURE_OFF), 8, 51, 0},
    {"Engine Release: Partial Unload: Start", MDHCTPENGSEQ_StartUnload, 9, N, 1},
    {"Engine Release: Partial Unload: TEC init", ACT(TEC_INIT), 10, N, 3},
    {"Engine Release: Partial Unload: LEC init", ACT(LEC_INIT), 11, N, 3},
    {"Engine Release: Partial Unload: Roller init", ACT(RLR_INIT), 12, N, 3},
    {"Engine Release: Partial Unload: Balance system init", ACT(BAL_INIT), 13, N, 3},
    {"Engine Release: Partial Unload: Registration init", MDHCTPENGINE_RegistrationInit, 14, N, 3},
    {"Engine Release: Partial Unload: Backbone horizontal load", BM(HL, 1), 15, N, 1},
    {"Engine Release: Partial Unload: Check for initialized drum", MDHCTPENGSEQ_DrumInitialised, 16, 51, 0},
    {"Engine Release: Partial Unload: Check for valid LEC unload position", MDHCTPENGSEQ_LecUnloadValid, 19, 17, 0},
    {"Engine Release: Partial Unload: Check for plate on table", CHK(MEDIA_ON_LOADTABLE), 18, 51, 0},
    {"Engine Release: Partial Unload: Moving to LEC position using the shortest route", DRUM(LEC_UNLOAD_SHORTEST), 19, N, 1},
    {"Engine Release: Partial Unload: Opening the LEC", ACT(LEC_ON), 51, N, 1},
    {"Engine Release: Unload: Start", MDHCTPENGSEQ_StartUnload, 21, N, 1},
    {"Engine Release: Unload: Verify table empty", CHK(NO_MEDIA_ON_LOADTABLE), 22, N, 1},
    {"Engine Release: Unload: TEC init", ACT(TEC_INIT), 23, 40, 1},
    {"Engine Release: Unload: LEC init", ACT(LEC_INIT), 24, 40, 1},
    {"Engine Release: Unload: Roller init", ACT(RLR_INIT), 25, 40, 1},
    {"Engine Release: Unload: Backbone init", ACT(BM_INIT), 26, 40, 1},
    {"Engine Release: Unload: Balance system init", ACT(BAL_INIT), 27, 40, 1},
    {"Engine Release: Unload: Plate door init", CHK(DOOR_INIT), 28, 40, 1},
    {"Engine Release: Unload: Drum init", DRUM(INIT), 29, 40, 1},
    {"Engine Release: Unload: Registration init", MDHCTPENGINE_RegistrationInit, 30, 40, 1},
    {"Engine Release: Unload: Preparing for unload", F_PrepareUnload, 31, 40, 1},
    {"Engine Release: Unload: Check for correct TE clamp position", ACT(TEC_ENSURE_POSITION), 32, 40, 1},
    {"Engine Release: Unload: Moving to TEC position", DRUM(TEC_UNLOAD), 33, 40, 1},
    {"Engine Release: Unload: Roller on", ACT(RLR_ON_NW), 34, 40, 1},
    {"Engine Release: Unload: TEC get clamps from drum", TEC(7643), 35, 40, 1},
    {"Engine Release: Unload: Media on partial", MIE(3), 36, 51, 1},
    {"Engine Release: Unload: Plate door open", CHK(DOOR_OPEN), 37, 51, 1},
    {"Engine Release: Unload: Unload media", DRUM(UNLOAD_TO_LOADTABLE), 38, 51, 1},
    {"Engine Release: Unload: Verify backbone horizontal load", BM(HL, 1), 39, 51, 1},
    {"Engine Release: Unload: Opening the LEC", ACT(LEC_ON), 51, 51, 1},
    {"Engine Release: Manual Remove: Media off", MIE(0), 41, N, 1},
    {"Engine Release: Manual Remove: Prompt user to remove plate", PROMPT(40229, 1), 42, 42, 1},
    {"Engine Release: Manual Remove: Prompt user to move TEC's to park position", PROMPT(40670, 1), 43, 43, 1},
    {"Engine Release: Manual Remove: TEC init", ACT(TEC_INIT), 44, N, 3},
    {"Engine Release: Manual Remove: LEC init", ACT(LEC_INIT), 45, N, 3},
    {"Engine Release: Manual Remove: Roller init", ACT(RLR_INIT), 46, N, 3},
    {"Engine Release: Manual Remove: Backbone init", ACT(BM_INIT), 47, N, 3},
    {"Engine Release: Manual Remove: Balance system init", ACT(BAL_INIT), 48, N, 3},
    {"Engine Release: Manual Remove: Plate door init", CHK(DOOR_INIT), 49, N, 3},
    {"Engine Release: Manual Remove: Drum init", DRUM(INIT), 50, N, 3},
    {"Engine Release: Manual Remove: Get trailing edge clamps from park position", TEC(7645), 64, 42, 1},
    {"Engine Release: Media off", MIE(0), 52, N, 1},
    {"Engine Release: Turning off status lights", CHK(LIGHTS_OFF), 53, N, 1},
    {"Engine Release: Prompt User", PROMPT(40246, 16), 69, 69, 1},
    {"Engine Release: Check for media on load table", CHK(NO_MEDIA_ON_LOADTABLE), 56, 55, 1},
    {"Engine Release: Re-Initialize: Waiting for media removal", F_RemovalWait, 56, N, 1},
    {"Engine Release: Re-Initialize: TEC init", ACT(TEC_INIT), 57, N, 3},
    {"Engine Release: Re-Initialize: LEC init", ACT(LEC_INIT), 58, N, 3},
    {"Engine Release: Re-Initialize: Roller init", ACT(RLR_INIT), 59, N, 3},
    {"Engine Release: Re-Initialize: Backbone init", ACT(BM_INIT), 60, N, 3},
    {"Engine Release: Re-Initialize: Balance system init", ACT(BAL_INIT), 61, N, 3},
    {"Engine Release: Re-Initialize: Plate door init", CHK(DOOR_INIT), 62, N, 3},
    {"Engine Release: Re-Initialize: Drum init", DRUM(INIT), 63, N, 3},
    {"Engine Release: Re-Initialize: Drum vacuum init", ACT(DVP_INIT), 64, N, 3},
    {"Engine Release: Re-Initialize: Registration init", MDHCTPENGINE_RegistrationInit, 65, N, 3},
    {"Engine Release: Re-Initialize: Backbone horizontal load", BM(HL, 1), 66, N, 3},
    {"Engine Release: Re-Initialize: Moving to LEC position", DRUM(LEC_LOAD), 67, N, 1},
    {"Engine Release: Re-Initialize: Opening the LEC", ACT(LEC_ON), 68, N, 3},
    {"Engine Release: Re-Initialize: Plate door open", CHK(DOOR_OPEN), 69, N, 3},
    {"Engine Release: End", nullptr, N, N, 0},
};
// The release for an autoloader, also used for all recoveries there. Unlike F_RELEASE it does not
// try to unload a plate that is fully on the drum: row 3 goes straight to row 18, where the plate
// is booked off and the operator asked to take it out. A plate partly on gets its leading clamp
// opened if the drum is initialised and can reach the position; each failure on that way ends at
// the prompt in rows 28 and 29. With an empty drum row 30 has the load table deal with a plate
// left on it. No row initialises or opens the plate door.
const MDH_SequenceStep F_ARELEASE[] = {
    {"Engine Release: Start", MDHCTPENGSEQ_StartInit, 1, N, 1},
    {"Engine Release: Check for media not on drum", MDHCTPENGSEQ_NoMediaOnDrum, 2, 3, 0},
    {"Engine Release: Check for TE clamps on backbone", ACT(TEC_ENSURE_ON_BACKBONE), 30, 20, 0},
    {"Engine Release: Check for media fully on drum", MDHCTPENGSEQ_MediaFullyOnDrum, 18, 4, 0},
    {"Engine Release: Check for media partially on drum", MDHCTPENGSEQ_MediaPartlyOnDrum, 5, 30, 0},
    {"Engine Release: Check for TE clamps on drum", ACT(TEC_ENSURE_OFF_BACKBONE), 18, 6, 0},
    {"Engine Release: Check for LE clamps closed", ACT(LEC_ENSURE_OFF), 7, 28, 0},
    {"Engine Release: Partial Unload: Start", MDHCTPENGSEQ_StartUnload, 8, N, 1},
    {"Engine Release: Partial Unload: TEC init", ACT(TEC_INIT), 9, N, 3},
    {"Engine Release: Partial Unload: LEC init", ACT(LEC_INIT), 10, N, 3},
    {"Engine Release: Partial Unload: Roller init", ACT(RLR_INIT), 11, N, 3},
    {"Engine Release: Partial Unload: Balance system init", ACT(BAL_INIT), 12, N, 3},
    {"Engine Release: Partial Unload: Registration init", MDHCTPENGINE_RegistrationInit, 13, N, 3},
    {"Engine Release: Partial Unload: Backbone load position", MDHCTPENGSEQ_BackboneLoadPosition, 14, N, 1},
    {"Engine Release: Partial Unload: Check for initialized drum", MDHCTPENGSEQ_DrumInitialised, 15, 28, 0},
    {"Engine Release: Partial Unload: Check for valid LEC unload position", MDHCTPENGSEQ_LecUnloadValid, 17, 16, 0},
    {"Engine Release: Partial Unload: Moving to LEC position using the shortest route", DRUM(LEC_UNLOAD_SHORTEST), 17, 28, 0},
    {"Engine Release: Partial Unload: Opening the LEC", ACT(LEC_ON), 28, 28, 0},
    {"Engine Release: Manual Remove: Media off", MIE(0), 19, N, 1},
    {"Engine Release: Manual Remove: Prompt user to remove plate", PROMPT(40256, 1), 20, 20, 1},
    {"Engine Release: Manual Remove: Prompt user to move TEC's to park position", PROMPT(40670, 1), 21, 21, 1},
    {"Engine Release: Manual Remove: TEC init", ACT(TEC_INIT), 22, N, 3},
    {"Engine Release: Manual Remove: LEC init", ACT(LEC_INIT), 23, N, 3},
    {"Engine Release: Manual Remove: Roller init", ACT(RLR_INIT), 24, N, 3},
    {"Engine Release: Manual Remove: Backbone init", ACT(BM_INIT), 25, N, 3},
    {"Engine Release: Manual Remove: Balance system init", ACT(BAL_INIT), 26, N, 3},
    {"Engine Release: Manual Remove: Drum init", DRUM(INIT), 27, N, 3},
    {"Engine Release: Manual Remove: Get trailing edge clamps from park position", TEC(7645), 38, 20, 1},
    {"Engine Release: Media off", MIE(0), 29, N, 1},
    {"Engine Release: Prompt User", PROMPT(40256, 16), 39, 39, 1},
    {"Engine Release: Check for media on load table", F_FetchIfNeeded, 31, N, 1},
    {"Engine Release: Re-Initialize: TEC init", ACT(TEC_INIT), 32, N, 3},
    {"Engine Release: Re-Initialize: LEC init", ACT(LEC_INIT), 33, N, 3},
    {"Engine Release: Re-Initialize: Roller init", ACT(RLR_INIT), 34, N, 3},
    {"Engine Release: Re-Initialize: Backbone init", ACT(BM_INIT), 35, N, 3},
    {"Engine Release: Re-Initialize: Balance system init", ACT(BAL_INIT), 36, N, 3},
    {"Engine Release: Re-Initialize: Drum init", DRUM(INIT), 37, N, 3},
    {"Engine Release: Re-Initialize: Drum vacuum init", ACT(DVP_INIT), 38, N, 3},
    {"Engine Release: Re-Initialize: Registration init", MDHCTPENGINE_RegistrationInit, 39, N, 3},
    {"Engine Release: End", nullptr, N, N, 0},
};
// Three calibrations in a row. Rows 1 to 14 measure the backbone offsets: the drum is idled in row
// 11 so that the backbone can turn it, and the clamp is closed before the drum moves again. Rows
// 15 to 22 initialise everything once more and calibrate the balancer. From row 23 the operator
// loads a plate for the length sensor, with failed waits and checks returning to the preparation
// in row 24. That plate is measured, fed back to the load table and booked off after its removal.
const MDH_SequenceStep F_CALIBRATE[] = {
    {"Engine Calibrate: Start", F_StartCalibrate, 1, N, 1},
    {"Engine Calibrate Engine Positions: Roller init", ACT(RLR_INIT), 2, N, 3},
    {"Engine Calibrate Engine Positions: TEC init", ACT(TEC_INIT), 3, N, 3},
    {"Engine Calibrate Engine Positions: LEC init", ACT(LEC_INIT), 4, N, 3},
    {"Engine Calibrate Engine Positions: Backbone init", ACT(BM_INIT), 5, N, 3},
    {"Engine Calibrate Engine Positions: Balance system init", ACT(BAL_INIT), 6, N, 3},
    {"Engine Calibrate Engine Positions: Plate door init", CHK(DOOR_INIT), 7, N, 3},
    {"Engine Calibrate Engine Positions: Drum init", DRUM(INIT), 8, N, 3},
    {"Engine Calibrate Engine Positions: Backbone horizontal load", BM(HL, 1), 9, N, 3},
    {"Engine Calibrate Engine Positions: Move drum to starting (LEC) position", DRUM(LEC_LOAD), 10, N, 1},
    {"Engine Calibrate Engine Positions: LEC on", ACT(LEC_ON), 11, N, 3},
    {"Engine Calibrate Engine Positions: Drum idle", DRUM(IDLE), 12, N, 1},
    {"Engine Calibrate Engine Positions: Calibrate backbone", F_BackboneOffsetsCalibrate, 13, N, 1},
    {"Engine Calibrate Engine Positions: LEC off", ACT(LEC_OFF), 14, N, 3},
    {"Engine Calibrate Engine Positions: Move drum back to park position", DRUM(LEC_LOAD), 15, N, 1},
    {"Engine Calibrate Balancer: Roller init", ACT(RLR_INIT), 16, N, 3},
    {"Engine Calibrate Balancer: TEC init", ACT(TEC_INIT), 17, N, 3},
    {"Engine Calibrate Balancer: LEC init", ACT(LEC_INIT), 18, N, 3},
    {"Engine Calibrate Balancer: Backbone init", ACT(BM_INIT), 19, N, 3},
    {"Engine Calibrate Balancer: Balance system init", ACT(BAL_INIT), 20, N, 3},
    {"Engine Calibrate Balancer: Plate door init", CHK(DOOR_INIT), 21, N, 3},
    {"Engine Calibrate Balancer: Drum init", DRUM(INIT), 22, N, 3},
    {"Engine Calibrate Balancer: Calibrate balancer weight sensors", MDHCTPENGINE_BalancerCalibrate, 23, N, 1},
    {"Engine Calibrate Plate Length Sensor: Load Start", F_StartLoad, 24, N, 1},
    {"Engine Calibrate Plate Length Sensor: Preparing for load", F_PrepareLoad, 25, N, 1},
    {"Engine Calibrate Plate Length Sensor: Waiting for plate registration", F_WaitPlateRegistration, 26, 24, 1},
    {"Engine Calibrate Plate Length Sensor: Verify registration continuity", MDHCTPENGINE_RegistrationContinuityCheck, 27, 24, 0},
    {"Engine Calibrate Plate Length Sensor: Verify LEC closed", ACT(LEC_OFF), 28, 24, 1},
    {"Engine Calibrate Plate Length Sensor: Media on partial", MIE(3), 29, N, 1},
    {"Engine Calibrate Plate Length Sensor: Waiting for button", F_WaitButton, 30, 24, 1},
    {"Engine Calibrate Plate Length Sensor: Start backbone horizontal unload", BM(HU, 0), 31, N, 1},
    {"Engine Calibrate Plate Length Sensor: Moving to roller position", DRUM(ROLLER_LOAD), 32, N, 1},
    {"Engine Calibrate Plate Length Sensor: Verify backbone horizontal unload", BM(HU, 1), 33, N, 1},
    {"Engine Calibrate Plate Length Sensor: Roller on", ACT(RLR_ON), 34, N, 3},
    {"Engine Calibrate Plate Length Sensor: Calibrate media", DRUM(PLS_CALIBRATE), 35, N, 1},
    {"Engine Calibrate Plate Length Sensor: Unload media", DRUM(UNLOAD_TO_LOADTABLE), 36, N, 1},
    {"Engine Calibrate Plate Length Sensor: Verify backbone horizontal load", BM(HL, 1), 37, N, 3},
    {"Engine Calibrate Plate Length Sensor: Opening the LEC", ACT(LEC_ON), 38, N, 3},
    {"Engine Calibrate Plate Length Sensor: Waiting for media removal", F_RemovalWait, 39, N, 1},
    {"Engine Calibrate Plate Length Sensor: Media off", MIE(0), 40, N, 1},
    {"Engine Calibrate: End", nullptr, N, N, 0},
};
// The first two calibrations of F_CALIBRATE without the two door rows, which is why the numbers
// differ: the backbone is measured in row 11 here and in row 12 there. It needs no plate and stops
// before the length sensor, whose part is the separate code 7668.
const MDH_SequenceStep F_CALIBRATE_AUTO[] = {
    {"Engine Calibrate: Start", F_StartCalibrate, 1, N, 1},
    {"Engine Calibrate Engine Positions: Roller init", ACT(RLR_INIT), 2, N, 3},
    {"Engine Calibrate Engine Positions: TEC init", ACT(TEC_INIT), 3, N, 3},
    {"Engine Calibrate Engine Positions: LEC init", ACT(LEC_INIT), 4, N, 3},
    {"Engine Calibrate Engine Positions: Backbone init", ACT(BM_INIT), 5, N, 3},
    {"Engine Calibrate Engine Positions: Balance system init", ACT(BAL_INIT), 6, N, 3},
    {"Engine Calibrate Engine Positions: Drum init", DRUM(INIT), 7, N, 3},
    {"Engine Calibrate Engine Positions: Backbone horizontal load", BM(HL, 1), 8, N, 3},
    {"Engine Calibrate Engine Positions: Move drum to starting (LEC) position", DRUM(LEC_LOAD), 9, N, 1},
    {"Engine Calibrate Engine Positions: LEC on", ACT(LEC_ON), 10, N, 3},
    {"Engine Calibrate Engine Positions: Drum idle", DRUM(IDLE), 11, N, 1},
    {"Engine Calibrate Engine Positions: Calibrate backbone", F_BackboneOffsetsCalibrate, 12, N, 1},
    {"Engine Calibrate Engine Positions: LEC off", ACT(LEC_OFF), 13, N, 3},
    {"Engine Calibrate Engine Positions: Move drum back to park position", DRUM(LEC_LOAD), 14, N, 1},
    {"Engine Calibrate Balancer: Roller init", ACT(RLR_INIT), 15, N, 3},
    {"Engine Calibrate Balancer: TEC init", ACT(TEC_INIT), 16, N, 3},
    {"Engine Calibrate Balancer: LEC init", ACT(LEC_INIT), 17, N, 3},
    {"Engine Calibrate Balancer: Backbone init", ACT(BM_INIT), 18, N, 3},
    {"Engine Calibrate Balancer: Balance system init", ACT(BAL_INIT), 19, N, 3},
    {"Engine Calibrate Balancer: Drum init", DRUM(INIT), 20, N, 3},
    {"Engine Calibrate Balancer: Calibrate balancer weight sensors", MDHCTPENGINE_BalancerCalibrate, 21, N, 3},
    {"Engine Calibrate: Continue", nullptr, N, N, 0},
};
// Corresponds to rows 30 to 39 of F_CALIBRATE without the wait for removal. It contains no loading
// rows, so the plate must already be registered and held by the leading clamp when it starts. At
// the end the plate lies on the load table with the clamp open, and the drum is booked empty at
// once.
const MDH_SequenceStep F_CALIBRATE_PLS[] = {
    {"Engine Calibrate Plate Length Sensor: Start backbone horizontal unload", BM(HU, 0), 1, N, 3},
    {"Engine Calibrate Plate Length Sensor: Moving to roller position", DRUM(ROLLER_LOAD), 2, N, 1},
    {"Engine Calibrate Plate Length Sensor: Verify backbone horizontal unload", BM(HU, 1), 3, N, 3},
    {"Engine Calibrate Plate Length Sensor: Roller on", ACT(RLR_ON), 4, N, 3},
    {"Engine Calibrate Plate Length Sensor: Calibrate media", DRUM(PLS_CALIBRATE), 5, N, 1},
    {"Engine Calibrate Plate Length Sensor: Unload media", DRUM(UNLOAD_TO_LOADTABLE), 6, N, 1},
    {"Engine Calibrate Plate Length Sensor: Verify backbone horizontal load", BM(HL, 1), 7, N, 3},
    {"Engine Calibrate Plate Length Sensor: Opening the LEC", ACT(LEC_ON), 8, N, 3},
    {"Engine Calibrate Plate Length Sensor: Media off", MIE(0), 9, N, 1},
    {"Engine Load: End", nullptr, N, N, 0},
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

// Gives the manual table of a sequence code, or null for a code that has none, such as 7673 to
// 7679. F_Table comes here after the automatic tables have had their turn, while the recovery
// setup calls it directly. The tables are constant and live as long as the program, so callers may
// keep the pointer.
const MDH_SequenceStep* MDHCTPENGMAN_Table(u16 code) {
    switch (code) {
        case 7666: return F_CALIBRATE;
        case 7667: return F_CALIBRATE_AUTO;
        case 7668: return F_CALIBRATE_PLS;
        case 7669: return F_INIT;
        case 7670: return F_LOAD;
        // This is the release that unloads the plate. With an autoloader F_Table does not ask for
        // it here.
        case 7671: return F_RELEASE;
        case 7672: return F_UNLOAD;
        default: return nullptr;
    }
}

// Has its own accessor because it shares the code 7671 with the manual release, so a lookup by
// code alone could not tell the two apart.
const MDH_SequenceStep* MDHCTPENGMAN_AutoReleaseTable(void) { return F_ARELEASE; }
