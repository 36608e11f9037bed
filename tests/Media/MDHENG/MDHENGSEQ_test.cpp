// The engine's step tables walked row by row against the machine's own
// tables, and the registration, start-button and head-stage steps on their
// real paths: inputs scripted tick by tick, the head stage on the stepper
// board plant.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Board/IOS/IOS.h"
#include "Ctp/CTP.h"
#include "Core/ERR/ERR.h"
#include "Core/MSG/MSG.h"
#include "Core/STG/STGPRIV.h"
#include "Core/UTL/UTL.h"
#include "MDH/MDHCTP.h"
#include "MDH/MDHCTPENGSEQ.h"
#include "MDH/MDHCTPPRIV.h"
#include "MPC/MPCCTPGC.h"
#include "Machine/STEPPERBOARD.h"
#include "Media/MDH/MDHPRIV.h"
#include "Media/MDHFETCH/MDHFETCHEVENTS.h"
#include "Plot/MPC/MPCCAR.h"

namespace {

// Checks the engine's step tables against a hand-kept copy, then runs single registration steps
// and whole command codes on forced inputs. A step is either called directly after Real has filled
// the engine's record, or a code is posted and Requester fills g_final once a final answer
// arrives. Timer callbacks play the plant while the test body sleeps or blocks: ScriptTick forces
// points by tick windows, and TableTick answers on the trigger words shared with the load table.
// These globals outlive a test, so they are reset before the command or script that depends on
// them.
constexpr u16 E = MDH_ENGINE;

// One expected table row. t and f are the indices of the rows that follow on true and on false, -1
// stands for no target, and type is compared as the bare number held in the firmware's row.
struct Row {
    const char* name;
    s16 t, f;
    u32 type;
};
// A row's place in the vector is the index that the t and f of other rows refer to, so inserting
// or removing a row means renumbering every target behind it.
struct Table {
    u16 code;  // 0: the automatic release
    std::vector<Row> rows;
};

// The machine's tables as its documentation gives them (end rows: no targets).
const std::vector<Table>& Expected() {
    // Built at the first call and shared from then on. In 7673, for example, row 2 goes to row 3
    // when its check is true and to row 4 when it is false. The reference returned is const, so a
    // test that needs a departure copies the rows first.
    static const std::vector<Table> tables = {
    {7673, {
        {"Engine Init: ZStage hardware reset", 1, -1, 1},
        {"Engine Init: Start", 2, -1, 1},
        {"Engine Init: Check for media not on drum", 3, 4, 0},
        {"Engine Init: Check for TE clamps on backbone", 39, 20, 0},
        {"Engine Init: Check for media fully on drum", 31, 5, 0},
        {"Engine Init: Check for media partially on drum", 6, 39, 0},
        {"Engine Init: Check for TE clamps on drum", 21, 7, 0},
        {"Engine Init: Check for LE clamps closed", 8, 28, 0},
        {"Engine Init: Partial Unload: Start", 9, -1, 1},
        {"Engine Init: Partial Unload: TEC init", 10, -1, 3},
        {"Engine Init: Partial Unload: LEC init", 11, -1, 3},
        {"Engine Init: Partial Unload: Roller init", 12, -1, 3},
        {"Engine Init: Partial Unload: Balance system init", 13, -1, 3},
        {"Engine Init: Partial Unload: Registration init", 14, -1, 3},
        {"Engine Init: Partial Unload: Backbone load position", 15, -1, 1},
        {"Engine Init: Partial Unload: Check for initialized drum", 16, 28, 0},
        {"Engine Init: Partial Unload: Check for valid LEC unload position", 17, 28, 0},
        {"Engine Init: Partial Unload: Opening the LEC", 28, -1, 1},
        {"Engine Init: Manual Remove: Media off", 19, -1, 1},
        {"Engine Init: Manual Remove: Prompt user to remove plate", 20, 20, 1},
        {"Engine Init: Manual Remove: Prompt user to move TEC's to park position", 21, 21, 1},
        {"Engine Init: Manual Remove: TEC init", 22, -1, 3},
        {"Engine Init: Manual Remove: LEC init", 23, -1, 3},
        {"Engine Init: Manual Remove: Roller init", 24, -1, 3},
        {"Engine Init: Manual Remove: Backbone init", 25, -1, 3},
        {"Engine Init: Manual Remove: Balance system init", 26, -1, 3},
        {"Engine Init: Manual Remove: Drum init", 27, -1, 3},
        {"Engine Init: Manual Remove: Get trailing edge clamps from park position", 47, -1, 1},
        {"Engine Init: Media off", 29, -1, 1},
        {"Engine Init: Turning off status lights", 30, -1, 1},
        {"Engine Init: Prompt User", 31, 52, 1},
        {"Engine Init: Partial Initialize: TEC init", 32, -1, 3},
        {"Engine Init: Partial Initialize: LEC init", 33, -1, 3},
        {"Engine Init: Partial Initialize: Roller init", 34, -1, 3},
        {"Engine Init: Partial Initialize: Backbone init", 35, -1, 3},
        {"Engine Init: Partial Initialize: Balance system init", 36, -1, 3},
        {"Engine Init: Partial Initialize: Drum init", 37, -1, 3},
        {"Engine Init: Partial Initialize: Drum vacuum init", 38, -1, 3},
        {"Engine Init: Partial Initialize: Registration init", 52, -1, 1},
        {"Engine Init: Full Initialize: Start next sequence", 40, -1, 1},
        {"Engine Init: Full Initialize: TEC init", 41, -1, 3},
        {"Engine Init: Full Initialize: LEC init", 42, -1, 3},
        {"Engine Init: Full Initialize: Roller init", 43, -1, 3},
        {"Engine Init: Full Initialize: Backbone init", 44, -1, 3},
        {"Engine Init: Full Initialize: Balance system init", 45, -1, 3},
        {"Engine Init: Full Initialize: Drum init", 46, -1, 3},
        {"Engine Init: Full Initialize: Drum vacuum init", 47, -1, 3},
        {"Engine Init: Full Initialize: Registration init", 48, -1, 3},
        {"Engine Init: Full Initialize: Backbone horizontal load", 49, -1, 3},
        {"Engine Init: Full Initialize: Moving to LEC position", 50, -1, 1},
        {"Engine Init: Full Initialize: Opening the LEC", 51, -1, 3},
        {"Engine Init: Full Initialize: Secondary registration init", 52, -1, 1},
        {"Engine Init: End", -1, -1, 0},
    }},
    {7674, {
        {"Engine Load: Start", 1, -1, 1},
        {"Engine Load: Set the automatic load status to INCOMPLETE", 2, -1, 1},
        {"Engine Load: Check for TEC's on the backbone", 3, 4, 0},
        {"Engine Load: Ensure the TECs are locked", 6, -1, 1},
        {"Engine Load: Prompt user to move TEC's to park position", 5, 5, 1},
        {"Engine Load: Get trailing edge clamps from park position", 6, -1, 1},
        {"Engine Load: Preparing for load", 7, -1, 1},
        {"Engine Load: Continue", -1, -1, 0},
    }},
    {7675, {
        {"Engine Load: Verifying plate registration", 1, 16, 0},
        {"Engine Load: Verify registration continuity", 5, 2, 0},
        {"Engine Load: Check for registration error", 6, 3, 0},
        {"Engine Load: Check for recoverable error", 4, -1, 1},
        {"Engine Load: Attempt to recover from error", 6, -1, 1},
        {"Engine Load: Verify LEC closed", 51, -1, 1},
        {"Engine Load: Verify registration continuity", 10, 7, 0},
        {"Engine Load: Check for registration error", 11, 8, 0},
        {"Engine Load: Check for recoverable error", 9, -1, 1},
        {"Engine Load: Attempt to recover from error", 11, -1, 1},
        {"Engine Load: Verify LEC closed", 51, -1, 1},
        {"Engine Load: Verify registration continuity", 15, 12, 0},
        {"Engine Load: Check for registration error", 16, 13, 0},
        {"Engine Load: Check for recoverable error", 14, -1, 1},
        {"Engine Load: Attempt to recover from error", 16, -1, 1},
        {"Engine Load: Verify LEC closed", 51, -1, 1},
        {"Engine Load: Trigger the load table to attempt a re-registration", 17, 17, 0},
        {"Engine Load: ReReg 1: Verifying plate registration", 18, 33, 0},
        {"Engine Load: ReReg 1: Verify registration continuity", 22, 19, 0},
        {"Engine Load: ReReg 1: Check for registration error", 23, 20, 0},
        {"Engine Load: ReReg 1: Check for recoverable error", 21, -1, 1},
        {"Engine Load: ReReg 1: Attempt to recover from error", 23, -1, 1},
        {"Engine Load: ReReg 1: Verify LEC closed", 51, -1, 1},
        {"Engine Load: ReReg 1: Verify registration continuity", 27, 24, 0},
        {"Engine Load: ReReg 1: Check for registration error", 28, 25, 0},
        {"Engine Load: ReReg 1: Check for recoverable error", 26, -1, 1},
        {"Engine Load: ReReg 1: Attempt to recover from error", 28, -1, 1},
        {"Engine Load: ReReg 1: Verify LEC closed", 51, -1, 1},
        {"Engine Load: ReReg 1: Verify registration continuity", 32, 29, 0},
        {"Engine Load: ReReg 1: Check for registration error", 33, 30, 0},
        {"Engine Load: ReReg 1: Check for recoverable error", 31, -1, 1},
        {"Engine Load: ReReg 1: Attempt to recover from error", 33, -1, 1},
        {"Engine Load: ReReg 1: Verify LEC closed", 51, -1, 1},
        {"Engine Load: ReReg 1: Trigger the load table to attempt a re-registration", 34, 34, 0},
        {"Engine Load: ReReg 2: Verifying plate registration", 35, 50, 1},
        {"Engine Load: ReReg 2: Verify registration continuity", 39, 36, 0},
        {"Engine Load: ReReg 2: Check for registration error", 40, 37, 0},
        {"Engine Load: ReReg 2: Check for recoverable error", 38, -1, 1},
        {"Engine Load: ReReg 2: Attempt to recover from error", 40, -1, 1},
        {"Engine Load: ReReg 2: Verify LEC closed", 51, -1, 1},
        {"Engine Load: ReReg 2: Verify registration continuity", 44, 41, 0},
        {"Engine Load: ReReg 2: Check for registration error", 45, 42, 0},
        {"Engine Load: ReReg 2: Check for recoverable error", 43, -1, 1},
        {"Engine Load: ReReg 2: Attempt to recover from error", 45, -1, 1},
        {"Engine Load: ReReg 2: Verify LEC closed", 51, -1, 1},
        {"Engine Load: ReReg 2: Verify registration continuity", 49, 46, 0},
        {"Engine Load: ReReg 2: Check for registration error", 47, 50, 1},
        {"Engine Load: ReReg 2: Check for recoverable error", 47, 48, 1},
        {"Engine Load: ReReg 2: Attempt to recover from error", 50, -1, 1},
        {"Engine Load: ReReg 2: Verify LEC closed", 51, -1, 1},
        {"Engine Load: ReReg 2: Trigger the load table to attempt a re-registration", 34, 34, 0},
        {"Engine Load: Media on partial", 52, -1, 1},
        {"Engine Load: Start backbone horizontal unload", 53, -1, 1},
        {"Engine Load: Continue", -1, -1, 0},
    }},
    {7676, {
        {"Engine Load: Moving to roller position", 1, -1, 1},
        {"Engine Load: Verify backbone horizontal unload", 2, -1, 1},
        {"Engine Load: Roller on", 3, -1, 3},
        {"Engine Load: Load media", 5, 4, 1},
        {"Engine Load: Set the automatic load status to FAILED", 16, 16, 1},
        {"Engine Load: TEC put clamps on drum", 6, -1, 3},
        {"Engine Load: Media on full", 7, -1, 1},
        {"Engine Load: Back roll media (if required)", 8, -1, 3},
        {"Engine Load: Roller off", 9, -1, 3},
        {"Engine Load: Drum balance", 10, -1, 1},
        {"Engine Load: Set the automatic load status to COMPLETE", 11, -1, 1},
        {"Engine Load: Calculate unload position", 12, -1, 1},
        {"Engine Load: Check next backbone position", 13, 14, 0},
        {"Engine Load: Start backbone tilted unload", 15, -1, 3},
        {"Engine Load: Start backbone horizontal load", 15, -1, 3},
        {"Engine Load: Finish", 16, -1, 1},
        {"Engine Load: End", -1, -1, 0},
    }},
    {7677, {
        {"Engine Unload Prepare: Start", 1, -1, 1},
        {"Engine Unload Prepare: Preparing for unload", 2, -1, 1},
        {"Engine Unload Prepare: Ready to unload", 3, -1, 1},
        {"Engine Unload Prepare: End", -1, -1, 0},
    }},
    {7678, {
        {"Engine Unload: Start", 1, -1, 1},
        {"Engine Unload: Moving to TEC position", 2, -1, 1},
        {"Engine Unload: Roller on", 3, -1, 3},
        {"Engine Unload: Turn on drum vacuum dump valve (if present)", 4, -1, 1},
        {"Engine Unload: TEC get clamps from drum", 5, -1, 3},
        {"Engine Unload: Media on partial", 6, -1, 1},
        {"Engine Unload: Unload media", 7, -1, 1},
        {"Engine Unload: Turn off drum vacuum dump valve (if present)", 8, -1, 1},
        {"Engine Unload: Turn off drum vacuum", 9, -1, 3},
        {"Engine Unload: Verify backbone at load position", 10, -1, 3},
        {"Engine Unload: Opening the LEC", 11, -1, 3},
        {"Engine Unload: Ready to remove plate", 12, -1, 1},
        {"Engine Unload: Continue", -1, -1, 0},
    }},
    {7679, {
        {"Engine Unload: Media gone", 1, -1, 1},
        {"Engine Unload: Finish", 2, -1, 1},
        {"Engine Unload: End", -1, -1, 0},
    }},
    {7669, {
        {"Engine Init: ZStage hardware reset", 1, -1, 1},
        {"Engine Init: Start", 2, -1, 1},
        {"Engine Init: Check for media not on drum", 3, 4, 0},
        {"Engine Init: Check for TE clamps on backbone", 33, 21, 0},
        {"Engine Init: Check for media fully on drum", 34, 5, 0},
        {"Engine Init: Check for media partially on drum", 6, 33, 0},
        {"Engine Init: Check for TE clamps on drum", 7, 8, 0},
        {"Engine Init: Media on full", 34, -1, 1},
        {"Engine Init: Check for LE clamps closed", 9, 30, 0},
        {"Engine Init: Partial Unload: Start", 10, -1, 1},
        {"Engine Init: Partial Unload: TEC init", 11, -1, 3},
        {"Engine Init: Partial Unload: LEC init", 12, -1, 3},
        {"Engine Init: Partial Unload: Roller init", 13, -1, 3},
        {"Engine Init: Partial Unload: Balance system init", 14, -1, 3},
        {"Engine Init: Partial Unload: Registration init", 15, -1, 3},
        {"Engine Init: Partial Unload: Backbone horizontal load", 16, -1, 1},
        {"Engine Init: Partial Unload: Check for initialized drum", 17, 30, 0},
        {"Engine Init: Partial Unload: Check for valid LEC unload position", 18, 30, 0},
        {"Engine Init: Partial Unload: Opening the LEC", 19, -1, 1},
        {"Engine Init: Manual Remove: Media off", 20, -1, 1},
        {"Engine Init: Manual Remove: Prompt user to remove plate", 21, 21, 1},
        {"Engine Init: Manual Remove: Prompt user to move TEC's to park position", 22, 22, 1},
        {"Engine Init: Manual Remove: TEC init", 23, -1, 3},
        {"Engine Init: Manual Remove: LEC init", 24, -1, 3},
        {"Engine Init: Manual Remove: Roller init", 25, -1, 3},
        {"Engine Init: Manual Remove: Backbone init", 26, -1, 3},
        {"Engine Init: Manual Remove: Balance system init", 27, -1, 3},
        {"Engine Init: Manual Remove: Plate door init", 28, -1, 3},
        {"Engine Init: Manual Remove: Drum init", 29, -1, 3},
        {"Engine Init: Manual Remove: Get trailing edge clamps from park position", 52, -1, 1},
        {"Engine Init: Media off", 31, -1, 1},
        {"Engine Init: Turning off status lights", 32, -1, 1},
        {"Engine Init: Prompt User", 33, 58, 1},
        {"Engine Init: Check for media on load table", 44, 43, 1},
        {"Engine Init: Partial Initialize: TEC init", 35, -1, 3},
        {"Engine Init: Partial Initialize: LEC init", 36, -1, 3},
        {"Engine Init: Partial Initialize: Roller init", 37, -1, 3},
        {"Engine Init: Partial Initialize: Backbone init", 38, -1, 3},
        {"Engine Init: Partial Initialize: Balance system init", 39, -1, 3},
        {"Engine Init: Partial Initialize: Plate door init", 40, -1, 3},
        {"Engine Init: Partial Initialize: Drum init", 41, -1, 3},
        {"Engine Init: Partial Initialize: Drum vacuum init", 42, -1, 3},
        {"Engine Init: Partial Initialize: Registration init", 58, -1, 1},
        {"Engine Init: Waiting for media removal", 44, -1, 1},
        {"Engine Init: Full Initialize: TEC init", 45, -1, 3},
        {"Engine Init: Full Initialize: LEC init", 46, -1, 3},
        {"Engine Init: Full Initialize: Roller init", 47, -1, 3},
        {"Engine Init: Full Initialize: Backbone init", 48, -1, 3},
        {"Engine Init: Full Initialize: Balance system init", 49, -1, 3},
        {"Engine Init: Full Initialize: Plate door init", 50, -1, 3},
        {"Engine Init: Full Initialize: Drum init", 51, -1, 3},
        {"Engine Init: Full Initialize: Drum vacuum init", 52, -1, 3},
        {"Engine Init: Full Initialize: Registration init", 53, -1, 3},
        {"Engine Init: Full Initialize: Backbone horizontal load", 54, -1, 3},
        {"Engine Init: Full Initialize: Moving to LEC position", 55, -1, 1},
        {"Engine Init: Full Initialize: Opening the LEC", 56, -1, 3},
        {"Engine Init: Full Initialize: Secondary registration init", 57, -1, 1},
        {"Engine Init: Full Initialize: Plate door open", 58, -1, 1},
        {"Engine Init: End", -1, -1, 0},
    }},
    {7670, {
        {"Engine Load: Start", 1, -1, 1},
        {"Engine Load: Check for TEC's on the backbone", 2, 3, 0},
        {"Engine Load: Ensure the TECs are locked", 5, -1, 1},
        {"Engine Load: Prompt user to move TEC's to park position", 4, 4, 1},
        {"Engine Load: Get trailing edge clamps from park position", 5, -1, 1},
        {"Engine Load: Preparing for load", 6, -1, 1},
        {"Engine Load: Setting the status lights to the 'waiting for media' state", 7, -1, 1},
        {"Engine Load: Waiting for plate registration", 8, 5, 1},
        {"Engine Load: Checking for cancel", 9, 28, 0},
        {"Engine Load: Verify registration continuity", 10, 5, 0},
        {"Engine Load: Verify LEC closed", 11, 5, 1},
        {"Engine Load: Media on partial", 12, -1, 1},
        {"Engine Load: Waiting for button", 13, 5, 1},
        {"Engine Load: Checking for cancel", 14, 28, 0},
        {"Engine Load: Setting the status lights to the 'media loading' state", 15, -1, 1},
        {"Engine Load: Start backbone horizontal unload", 16, -1, 3},
        {"Engine Load: Moving to roller position", 17, -1, 1},
        {"Engine Load: Verify backbone horizontal unload", 18, -1, 3},
        {"Engine Load: Roller on", 19, -1, 3},
        {"Engine Load: Load media", 20, 5, 1},
        {"Engine Load: TEC put clamps on drum", 21, -1, 3},
        {"Engine Load: Media on full", 22, -1, 1},
        {"Engine Load: Back roll media (if required)", 23, -1, 3},
        {"Engine Load: Roller off", 24, -1, 3},
        {"Engine Load: Plate door close", 25, -1, 3},
        {"Engine Load: Drum balance", 26, -1, 1},
        {"Engine Load: Calculate unload position", 27, -1, 1},
        {"Engine Load: Finish", 28, -1, 1},
        {"Engine Load: End", -1, -1, 0},
    }},
    {7672, {
        {"Engine Unload: Start", 1, -1, 1},
        {"Engine Unload: Setting the status lights to the 'media unloading' state", 2, -1, 1},
        {"Engine Unload: Verify table empty", 3, -1, 1},
        {"Engine Unload: Preparing for unload", 4, -1, 1},
        {"Engine Unload: Moving to TEC position", 5, -1, 1},
        {"Engine Unload: Roller on", 6, -1, 3},
        {"Engine Unload: Turn on drum vacuum dump valve (if present)", 7, -1, 3},
        {"Engine Unload: TEC get clamps from drum", 8, -1, 3},
        {"Engine Unload: Media on partial", 9, -1, 1},
        {"Engine Unload: Plate door open", 10, -1, 3},
        {"Engine Unload: Unload media", 11, -1, 1},
        {"Engine Unload: Turn off drum vacuum dump valve (if present)", 12, -1, 3},
        {"Engine Unload: Turn off drum vacuum", 13, -1, 1},
        {"Engine Unload: Verify backbone horizontal load", 14, -1, 3},
        {"Engine Unload: Opening the LEC", 15, -1, 3},
        {"Engine Unload: Setting the status lights to the 'waiting for media removal' state", 16, -1, 1},
        {"Engine Unload: Waiting for media removal", 17, -1, 1},
        {"Engine Unload: Media off", 18, -1, 1},
        {"Engine Unload: Turning off status lights", 19, -1, 1},
        {"Engine Unload: Finish", 20, -1, 1},
        {"Engine Unload: End", -1, -1, 0},
    }},
    {7671, {
        {"Engine Release: Start", 1, -1, 1},
        {"Engine Release: Check for media not on drum", 2, 3, 0},
        {"Engine Release: Check for TE clamps on backbone", 54, 42, 0},
        {"Engine Release: Check for media fully on drum", 20, 4, 0},
        {"Engine Release: Check for media partially on drum", 5, 54, 0},
        {"Engine Release: Check for TE clamps on drum", 6, 7, 0},
        {"Engine Release: Media on full", 20, -1, 1},
        {"Engine Release: Check for LE clamps closed", 8, 51, 0},
        {"Engine Release: Partial Unload: Start", 9, -1, 1},
        {"Engine Release: Partial Unload: TEC init", 10, -1, 3},
        {"Engine Release: Partial Unload: LEC init", 11, -1, 3},
        {"Engine Release: Partial Unload: Roller init", 12, -1, 3},
        {"Engine Release: Partial Unload: Balance system init", 13, -1, 3},
        {"Engine Release: Partial Unload: Registration init", 14, -1, 3},
        {"Engine Release: Partial Unload: Backbone horizontal load", 15, -1, 1},
        {"Engine Release: Partial Unload: Check for initialized drum", 16, 51, 0},
        {"Engine Release: Partial Unload: Check for valid LEC unload position", 19, 17, 0},
        {"Engine Release: Partial Unload: Check for plate on table", 18, 51, 0},
        {"Engine Release: Partial Unload: Moving to LEC position using the shortest route", 19, -1, 1},
        {"Engine Release: Partial Unload: Opening the LEC", 51, -1, 1},
        {"Engine Release: Unload: Start", 21, -1, 1},
        {"Engine Release: Unload: Verify table empty", 22, -1, 1},
        {"Engine Release: Unload: TEC init", 23, 40, 1},
        {"Engine Release: Unload: LEC init", 24, 40, 1},
        {"Engine Release: Unload: Roller init", 25, 40, 1},
        {"Engine Release: Unload: Backbone init", 26, 40, 1},
        {"Engine Release: Unload: Balance system init", 27, 40, 1},
        {"Engine Release: Unload: Plate door init", 28, 40, 1},
        {"Engine Release: Unload: Drum init", 29, 40, 1},
        {"Engine Release: Unload: Registration init", 30, 40, 1},
        {"Engine Release: Unload: Preparing for unload", 31, 40, 1},
        {"Engine Release: Unload: Check for correct TE clamp position", 32, 40, 1},
        {"Engine Release: Unload: Moving to TEC position", 33, 40, 1},
        {"Engine Release: Unload: Roller on", 34, 40, 1},
        {"Engine Release: Unload: TEC get clamps from drum", 35, 40, 1},
        {"Engine Release: Unload: Media on partial", 36, 51, 1},
        {"Engine Release: Unload: Plate door open", 37, 51, 1},
        {"Engine Release: Unload: Unload media", 38, 51, 1},
        {"Engine Release: Unload: Verify backbone horizontal load", 39, 51, 1},
        {"Engine Release: Unload: Opening the LEC", 51, 51, 1},
        {"Engine Release: Manual Remove: Media off", 41, -1, 1},
        {"Engine Release: Manual Remove: Prompt user to remove plate", 42, 42, 1},
        {"Engine Release: Manual Remove: Prompt user to move TEC's to park position", 43, 43, 1},
        {"Engine Release: Manual Remove: TEC init", 44, -1, 3},
        {"Engine Release: Manual Remove: LEC init", 45, -1, 3},
        {"Engine Release: Manual Remove: Roller init", 46, -1, 3},
        {"Engine Release: Manual Remove: Backbone init", 47, -1, 3},
        {"Engine Release: Manual Remove: Balance system init", 48, -1, 3},
        {"Engine Release: Manual Remove: Plate door init", 49, -1, 3},
        {"Engine Release: Manual Remove: Drum init", 50, -1, 3},
        {"Engine Release: Manual Remove: Get trailing edge clamps from park position", 64, 42, 1},
        {"Engine Release: Media off", 52, -1, 1},
        {"Engine Release: Turning off status lights", 53, -1, 1},
        {"Engine Release: Prompt User", 69, 69, 1},
        {"Engine Release: Check for media on load table", 56, 55, 1},
        {"Engine Release: Re-Initialize: Waiting for media removal", 56, -1, 1},
        {"Engine Release: Re-Initialize: TEC init", 57, -1, 3},
        {"Engine Release: Re-Initialize: LEC init", 58, -1, 3},
        {"Engine Release: Re-Initialize: Roller init", 59, -1, 3},
        {"Engine Release: Re-Initialize: Backbone init", 60, -1, 3},
        {"Engine Release: Re-Initialize: Balance system init", 61, -1, 3},
        {"Engine Release: Re-Initialize: Plate door init", 62, -1, 3},
        {"Engine Release: Re-Initialize: Drum init", 63, -1, 3},
        {"Engine Release: Re-Initialize: Drum vacuum init", 64, -1, 3},
        {"Engine Release: Re-Initialize: Registration init", 65, -1, 3},
        {"Engine Release: Re-Initialize: Backbone horizontal load", 66, -1, 3},
        {"Engine Release: Re-Initialize: Moving to LEC position", 67, -1, 1},
        {"Engine Release: Re-Initialize: Opening the LEC", 68, -1, 3},
        {"Engine Release: Re-Initialize: Plate door open", 69, -1, 3},
        {"Engine Release: End", -1, -1, 0},
    }},
    {0, {
        {"Engine Release: Start", 1, -1, 1},
        {"Engine Release: Check for media not on drum", 2, 3, 0},
        {"Engine Release: Check for TE clamps on backbone", 30, 20, 0},
        {"Engine Release: Check for media fully on drum", 18, 4, 0},
        {"Engine Release: Check for media partially on drum", 5, 30, 0},
        {"Engine Release: Check for TE clamps on drum", 18, 6, 0},
        {"Engine Release: Check for LE clamps closed", 7, 28, 0},
        {"Engine Release: Partial Unload: Start", 8, -1, 1},
        {"Engine Release: Partial Unload: TEC init", 9, -1, 3},
        {"Engine Release: Partial Unload: LEC init", 10, -1, 3},
        {"Engine Release: Partial Unload: Roller init", 11, -1, 3},
        {"Engine Release: Partial Unload: Balance system init", 12, -1, 3},
        {"Engine Release: Partial Unload: Registration init", 13, -1, 3},
        {"Engine Release: Partial Unload: Backbone load position", 14, -1, 1},
        {"Engine Release: Partial Unload: Check for initialized drum", 15, 28, 0},
        {"Engine Release: Partial Unload: Check for valid LEC unload position", 17, 16, 0},
        {"Engine Release: Partial Unload: Moving to LEC position using the shortest route", 17, 28, 0},
        {"Engine Release: Partial Unload: Opening the LEC", 28, 28, 0},
        {"Engine Release: Manual Remove: Media off", 19, -1, 1},
        {"Engine Release: Manual Remove: Prompt user to remove plate", 20, 20, 1},
        {"Engine Release: Manual Remove: Prompt user to move TEC's to park position", 21, 21, 1},
        {"Engine Release: Manual Remove: TEC init", 22, -1, 3},
        {"Engine Release: Manual Remove: LEC init", 23, -1, 3},
        {"Engine Release: Manual Remove: Roller init", 24, -1, 3},
        {"Engine Release: Manual Remove: Backbone init", 25, -1, 3},
        {"Engine Release: Manual Remove: Balance system init", 26, -1, 3},
        {"Engine Release: Manual Remove: Drum init", 27, -1, 3},
        {"Engine Release: Manual Remove: Get trailing edge clamps from park position", 38, 20, 1},
        {"Engine Release: Media off", 29, -1, 1},
        {"Engine Release: Prompt User", 39, 39, 1},
        {"Engine Release: Check for media on load table", 31, -1, 1},
        {"Engine Release: Re-Initialize: TEC init", 32, -1, 3},
        {"Engine Release: Re-Initialize: LEC init", 33, -1, 3},
        {"Engine Release: Re-Initialize: Roller init", 34, -1, 3},
        {"Engine Release: Re-Initialize: Backbone init", 35, -1, 3},
        {"Engine Release: Re-Initialize: Balance system init", 36, -1, 3},
        {"Engine Release: Re-Initialize: Drum init", 37, -1, 3},
        {"Engine Release: Re-Initialize: Drum vacuum init", 38, -1, 3},
        {"Engine Release: Re-Initialize: Registration init", 39, -1, 3},
        {"Engine Release: End", -1, -1, 0},
    }},
    {7666, {
        {"Engine Calibrate: Start", 1, -1, 1},
        {"Engine Calibrate Engine Positions: Roller init", 2, -1, 3},
        {"Engine Calibrate Engine Positions: TEC init", 3, -1, 3},
        {"Engine Calibrate Engine Positions: LEC init", 4, -1, 3},
        {"Engine Calibrate Engine Positions: Backbone init", 5, -1, 3},
        {"Engine Calibrate Engine Positions: Balance system init", 6, -1, 3},
        {"Engine Calibrate Engine Positions: Plate door init", 7, -1, 3},
        {"Engine Calibrate Engine Positions: Drum init", 8, -1, 3},
        {"Engine Calibrate Engine Positions: Backbone horizontal load", 9, -1, 3},
        {"Engine Calibrate Engine Positions: Move drum to starting (LEC) position", 10, -1, 1},
        {"Engine Calibrate Engine Positions: LEC on", 11, -1, 3},
        {"Engine Calibrate Engine Positions: Drum idle", 12, -1, 1},
        {"Engine Calibrate Engine Positions: Calibrate backbone", 13, -1, 1},
        {"Engine Calibrate Engine Positions: LEC off", 14, -1, 3},
        {"Engine Calibrate Engine Positions: Move drum back to park position", 15, -1, 1},
        {"Engine Calibrate Balancer: Roller init", 16, -1, 3},
        {"Engine Calibrate Balancer: TEC init", 17, -1, 3},
        {"Engine Calibrate Balancer: LEC init", 18, -1, 3},
        {"Engine Calibrate Balancer: Backbone init", 19, -1, 3},
        {"Engine Calibrate Balancer: Balance system init", 20, -1, 3},
        {"Engine Calibrate Balancer: Plate door init", 21, -1, 3},
        {"Engine Calibrate Balancer: Drum init", 22, -1, 3},
        {"Engine Calibrate Balancer: Calibrate balancer weight sensors", 23, -1, 1},
        {"Engine Calibrate Plate Length Sensor: Load Start", 24, -1, 1},
        {"Engine Calibrate Plate Length Sensor: Preparing for load", 25, -1, 1},
        {"Engine Calibrate Plate Length Sensor: Waiting for plate registration", 26, 24, 1},
        {"Engine Calibrate Plate Length Sensor: Verify registration continuity", 27, 24, 0},
        {"Engine Calibrate Plate Length Sensor: Verify LEC closed", 28, 24, 1},
        {"Engine Calibrate Plate Length Sensor: Media on partial", 29, -1, 1},
        {"Engine Calibrate Plate Length Sensor: Waiting for button", 30, 24, 1},
        {"Engine Calibrate Plate Length Sensor: Start backbone horizontal unload", 31, -1, 1},
        {"Engine Calibrate Plate Length Sensor: Moving to roller position", 32, -1, 1},
        {"Engine Calibrate Plate Length Sensor: Verify backbone horizontal unload", 33, -1, 1},
        {"Engine Calibrate Plate Length Sensor: Roller on", 34, -1, 3},
        {"Engine Calibrate Plate Length Sensor: Calibrate media", 35, -1, 1},
        {"Engine Calibrate Plate Length Sensor: Unload media", 36, -1, 1},
        {"Engine Calibrate Plate Length Sensor: Verify backbone horizontal load", 37, -1, 3},
        {"Engine Calibrate Plate Length Sensor: Opening the LEC", 38, -1, 3},
        {"Engine Calibrate Plate Length Sensor: Waiting for media removal", 39, -1, 1},
        {"Engine Calibrate Plate Length Sensor: Media off", 40, -1, 1},
        {"Engine Calibrate: End", -1, -1, 0},
    }},
    {7667, {
        {"Engine Calibrate: Start", 1, -1, 1},
        {"Engine Calibrate Engine Positions: Roller init", 2, -1, 3},
        {"Engine Calibrate Engine Positions: TEC init", 3, -1, 3},
        {"Engine Calibrate Engine Positions: LEC init", 4, -1, 3},
        {"Engine Calibrate Engine Positions: Backbone init", 5, -1, 3},
        {"Engine Calibrate Engine Positions: Balance system init", 6, -1, 3},
        {"Engine Calibrate Engine Positions: Drum init", 7, -1, 3},
        {"Engine Calibrate Engine Positions: Backbone horizontal load", 8, -1, 3},
        {"Engine Calibrate Engine Positions: Move drum to starting (LEC) position", 9, -1, 1},
        {"Engine Calibrate Engine Positions: LEC on", 10, -1, 3},
        {"Engine Calibrate Engine Positions: Drum idle", 11, -1, 1},
        {"Engine Calibrate Engine Positions: Calibrate backbone", 12, -1, 1},
        {"Engine Calibrate Engine Positions: LEC off", 13, -1, 3},
        {"Engine Calibrate Engine Positions: Move drum back to park position", 14, -1, 1},
        {"Engine Calibrate Balancer: Roller init", 15, -1, 3},
        {"Engine Calibrate Balancer: TEC init", 16, -1, 3},
        {"Engine Calibrate Balancer: LEC init", 17, -1, 3},
        {"Engine Calibrate Balancer: Backbone init", 18, -1, 3},
        {"Engine Calibrate Balancer: Balance system init", 19, -1, 3},
        {"Engine Calibrate Balancer: Drum init", 20, -1, 3},
        {"Engine Calibrate Balancer: Calibrate balancer weight sensors", 21, -1, 3},
        {"Engine Calibrate: Continue", -1, -1, 0},
    }},
    {7668, {
        {"Engine Calibrate Plate Length Sensor: Start backbone horizontal unload", 1, -1, 3},
        {"Engine Calibrate Plate Length Sensor: Moving to roller position", 2, -1, 1},
        {"Engine Calibrate Plate Length Sensor: Verify backbone horizontal unload", 3, -1, 3},
        {"Engine Calibrate Plate Length Sensor: Roller on", 4, -1, 3},
        {"Engine Calibrate Plate Length Sensor: Calibrate media", 5, -1, 1},
        {"Engine Calibrate Plate Length Sensor: Unload media", 6, -1, 1},
        {"Engine Calibrate Plate Length Sensor: Verify backbone horizontal load", 7, -1, 3},
        {"Engine Calibrate Plate Length Sensor: Opening the LEC", 8, -1, 3},
        {"Engine Calibrate Plate Length Sensor: Media off", 9, -1, 1},
        {"Engine Load: End", -1, -1, 0},
    }},
    };
    return tables;
}

// 7671 is taken straight from the manual tables. Any other command code is looked up among the
// automatic tables first and falls back to the manual ones when that gives null.
const MDH_SequenceStep* TableOf(u16 code) {
    if (code == 0) return MDHCTPENGMAN_AutoReleaseTable();
    if (code == 7671) return MDHCTPENGMAN_Table(code);
    const MDH_SequenceStep* t = MDHCTPENGSEQ_AutoTable(code);
    return t != nullptr ? t : MDHCTPENGMAN_Table(code);
}

u16 Fault(u32* buttons = nullptr) { return fetch_test::FaultCode(E, buttons); }
void Force(const char* name, u8 on) { IOS_SimPointForce(name, on); }
bool Out(const char* name) { return IOS_PointRead(MDHCTP_Point(name)) != 0; }

// Inputs held on over windows of ticks after the script starts; every other
// scripted input reads off. Outputs listed in `hold` are kept on each tick.
struct Script {
    // On from tick `from` up to but not including `to`, counted from the start of the script.
    // Windows of 5 to 15 and 16 onwards therefore leave exactly tick 15 off.
    struct Window {
        const char* point;
        u32 from, to;
    };
    std::vector<Window> windows;
    // Each point named here is forced on every tick, and to off outside its windows. A window for
    // a point missing from this list has no effect.
    std::vector<const char*> points;
    // Written back on every tick after the inputs, so an output that a step switches returns to
    // the listed value at the next tick. The tests use this to keep the clamp open while a step
    // tries to close it.
    std::vector<std::pair<const char*, u8>> hold;
    // ScriptRun overwrites this with the current clock, so the 0 given in the scripts is only a
    // filler.
    u32 start = 0;
};
// Read by the timer callback on every tick. Assigning an empty Script ends a script: the timer
// keeps running but has nothing left to force, and the points keep their last forced values.
Script g_script;
NU_TIMER g_timer;
// One timer serves all scripts of a test. SetUp clears the flag, so the first script after a boot
// creates the timer again.
bool g_timer_made = false;
// The values MDHCTPENGINE_RegLights has gone through, in order and without direct repeats, as seen
// once per tick.
std::vector<u8> g_lights;
// Notes the lights first and then applies the inputs for this tick. A light value that comes and
// goes between two ticks is not seen.
void ScriptTick(UNSIGNED) {
    if (g_lights.empty() || g_lights.back() != MDHCTPENGINE_RegLights) g_lights.push_back(MDHCTPENGINE_RegLights);
    // Ticks since ScriptRun, the time base for all windows.
    const u32 t = NU_Retrieve_Clock() - g_script.start;
    for (const char* p : g_script.points) {
        // Off unless a window says otherwise; several windows for one point add up.
        u8 on = 0;
        for (const auto& w : g_script.windows)
            if (w.point == p && t >= w.from && t < w.to) on = 1;
        IOS_SimPointForce(p, on);
    }
    for (const auto& h : g_script.hold) IOS_PointWrite(MDHCTP_Point(h.first), h.second);
}
// Replaces the running script. The start time is taken after the new script is in place, so its
// windows count from this call and not from the timer's creation.
void ScriptRun(Script s) {
    g_script = std::move(s);
    g_script.start = NU_Retrieve_Clock();
    // Applies tick 0 at once. Without it the step under test could still see the inputs of the
    // previous script until the timer next expires.
    ScriptTick(0);
    if (!g_timer_made) {
        // First expiry after one tick, then one on every tick. Later scripts only swap g_script
        // under the running timer.
        NU_Create_Timer(&g_timer, "REGSCR", ScriptTick, 0, 1, 1, NU_ENABLE_TIMER);
        g_timer_made = true;
    }
}

// Every state code the engine has sent, prompts and progress included, in the order received.
std::vector<u16> g_controls;
// The answer that ends a command. seen tells an answer apart from a wait that ran out, when kind
// and code are both still 0.
struct Final {
    u16 kind = 0, code = 0;
    bool seen = false;
};
Final g_final;
// Callback for the engine's messages: each state code is noted in g_controls, and a final answer
// also goes to g_final, where the waiting loops look for it. The message is released at the end on
// every path.
void Requester(MSG_Message* m, UNSIGNED) {
    u16 kind = 0, code = 0;
    MSG_TypeGet(m, &kind);
    MSG_StateCodeGet(m, &code);
    // An error carries its number inside the error message, so the state code read above is
    // replaced with it.
    if (kind == MSG_KIND_ERROR) code = ERR_ParamErrorCodeGet(MSG_ErrorMessageToError(m));
    if (kind == MSG_KIND_STATE) g_controls.push_back(code);
    // Errors are always final. A state is final unless its code lies in 5303 to 5342, and within
    // that range 5310 to 5313 count as final after all: 5303 is only noted, while 5311 would end
    // the wait.
    if (kind == MSG_KIND_ERROR || (kind == MSG_KIND_STATE && (code < 5303 || code > 5342 || (code >= 5310 && code <= 5313))))
        g_final = Final{kind, code, true};
    MSG_Release(m);
}

// A load table that answers the engine's requests: a request to register
// again (load-table trigger 3) is counted and, a few ticks later, the plate
// is at the pins once more (engine trigger 2).
struct FakeTable {
    // How often the engine has asked for another registration; the tests compare it with the
    // number of trigger rows the sequence should have passed.
    u32 requests = 0;
    // Ticks left until the plate is presented again, 0 when nothing is outstanding.
    u32 pending = 0;
};
FakeTable g_table;
NU_TIMER g_table_timer;
// Takes the load table's side of the handshake once per tick, which lets the engine's whole
// sequence run without the table's own task.
void TableTick(UNSIGNED) {
    if (MDHCTPENGINE_LoadTableTrigger == 3) {
        ++g_table.requests;
        // The engine's word leaves 2 so that the old presentation is not taken for the new one,
        // and the table's word leaves 3 so that the same request is not counted again on the next
        // tick.
        MDHCTPENGINE_EngineTrigger = 1;
        MDHCTPENGINE_LoadTableTrigger = 1;
        // Already counted down once further below in this same call, so the engine's word becomes
        // 2 four ticks after the request was seen.
        g_table.pending = 5;
    }
    if (g_table.pending != 0 && --g_table.pending == 0) MDHCTPENGINE_EngineTrigger = 2;
}

class EngineSeqTest : public FirmwareTest {
  protected:
    // The script timer's flag and the noted controls are cleared before the boot. g_final is not,
    // so each test that posts a command without Send resets it itself.
    void SetUp() override {
        g_timer_made = false;
        g_controls.clear();
        FwBoot();
        Command("verbose user level debug");
        Command("verbose level debug all");
    }
    // The engine on real hardware with one plate of the given subscan on its
    // arguments (the bench's own aborts set aside).
    // Sends an engine code and waits (bounded) for its answer.
    static Final Send(u16 code, MDS_MediaArguments* a, u32 ticks = 20000) {
        // Reset before the command is posted, so that an earlier answer cannot end the wait.
        g_final = Final{};
        // Takes out the callback and arguments that Real may have left in the record, since the
        // posted command brings its own.
        MDH_Processors[E].callback = nullptr;
        MDH_Processors[E].media_arguments = nullptr;
        EXPECT_EQ(MDHCORE_CommandSend(E, code, 0, Requester, a), 0) << code;
        // On a time-out the empty g_final is returned; callers tell this by seen being false.
        for (u32 i = 0; i < ticks && !g_final.seen; ++i) NU_Sleep(1);
        return g_final;
    }
    // Looks before it sleeps, so a suspension that already exists is reported at once. False means
    // that the engine did not suspend within the given ticks.
    static bool WaitSuspended(u32 ticks = 20000) {
        for (u32 i = 0; i < ticks; ++i) {
            if (MDHCORE_SuspendedCheck(E) != 0) return true;
            NU_Sleep(1);
        }
        return false;
    }
    // Prepares the engine for steps called directly: simulation is switched off globally and for
    // the task, the old fault is cleared, and an argument struct is requested and hung in the
    // record with Requester as callback. The struct is returned so that a test can adjust it or
    // send it with a command.
    MDS_MediaArguments* Real(u32 subscan_um, u8 stacks = 1) {
        MDH_Simulation = 0;
        MDHCORE_FlagSet(E, MDHFRDEF_TASK_SIMULATED, 0);
        MDHCORE_FlagSet(E, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
        MDHCORE_FaultSet(E, 0, 0);
        MDS_MediaArguments* a = nullptr;
        EXPECT_EQ(MDS_ArgumentsStructRequest(&a), 0);
        a->MediaStacks = stacks;
        a->MainScanUm = 700000;
        a->SubScanUm = subscan_um;
        a->Thickness = 300;
        MDH_Processors[E].media_arguments = a;
        MDH_Processors[E].callback = Requester;
        // Set as if the load-started control had already gone out, so that it does not turn up
        // among the controls of the step under test.
        MDHCTPENGINE_LoadStartedSent = 1;
        NU_Sleep(2);
        return a;
    }
    // The first size limit converted to the micrometres of SubScanUm. With dual_plate 0 the tests
    // expect a plate of this length at REG_Sensor1; two such plates with the option on are
    // expected at REG_Sensor0 and REG_Sensor1.
    static u32 T0() { return MPC_GcNvs.sscan_size_max[0] * 1000u; }
    // Gives pending output three ticks to arrive and then takes it. Tests that make several checks
    // on the same text hold on to the returned string.
    std::string Printed() {
        NU_Sleep(3);
        return console_.Fresh();
    }
};

// Every table holds the documented rows in order, with their targets and
// types, apart from the deliberate departures named here; each validates.
TEST_F(EngineSeqTest, EveryTableMatchesItsRows) {
    Run([&] {
        for (const Table& want : Expected()) {
            // A copy, so that a departure can be patched in without touching the shared table. In
            // 7673, row 6 is listed with target 21, the clamp init, but is expected to lead to row
            // 18, where the manual removal begins with its media-off row.
            std::vector<Row> rows = want.rows;
            // A partly loaded plate with its clamps on the drum is removed by hand.
            if (want.code == 7673) rows[6].t = 18;
            const MDH_SequenceStep* t = TableOf(want.code);
            // Fatal on purpose: the loop below indexes the table and could not go on with a null
            // pointer.
            ASSERT_NE(t, nullptr) << want.code;
            u16 bad = 0;
            // Validation comes before the row comparison, and bad names the row in the message
            // when a table is inconsistent in itself.
            EXPECT_EQ(MDHCORE_SequenceValidate(t, &bad), 0) << want.code << " row " << bad;
            for (size_t i = 0; i < rows.size(); ++i) {
                const MDH_SequenceStep& s = t[i];
                const bool end = i + 1 == rows.size();
                EXPECT_STREQ(s.name, rows[i].name) << want.code << " row " << i;
                // The routine must be null on the last listed row and on no earlier one, so a
                // firmware table that is longer or shorter than the list fails here.
                EXPECT_EQ(s.routine == nullptr, end) << want.code << " row " << i;
                // Only the name and the null routine of the end row are compared. The -1, -1, 0
                // listed for it merely fill the struct.
                if (end) break;
                EXPECT_EQ(s.next_true, rows[i].t) << want.code << " row " << i;
                EXPECT_EQ(s.next_false, rows[i].f) << want.code << " row " << i;
                EXPECT_EQ(s.type, rows[i].type) << want.code << " row " << i;
            }
        }
        // The last check of the first re-registration pass asks the same
        // question as its other checks: a registration fault registers again.
        const MDH_SequenceStep* middle = TableOf(7675);
        // Rows 2, 7 and 12 belong to the first round and 19, 24 and 29 to the first
        // re-registration pass. Comparing routines catches a row that has the right name but asks
        // a different question.
        for (int row : {2, 7, 12, 19, 24}) EXPECT_EQ(middle[29].routine, middle[row].routine) << row;
        // Row 46 is the last check of the second pass. It needs a routine of its own because it
        // can suspend for the operator and then leads to row 47 or 50.
        EXPECT_NE(middle[46].routine, middle[29].routine);
    });
}

TEST_F(EngineSeqTest, RegistrationLayoutOfEachPair) {
    Run([&] {
        struct Case {
            // a and b are the pins of the first plate, c and d those of the second; with one plate
            // c and d are 0.
            u8 plates, dual, a, b, c, d;
            u16 status;
            // A bit mask of pin drives, where bit n stands for REG_Drive n. 2 means REG_Drive1
            // alone, and 6 means REG_Drive1 and REG_Drive2, the pair that the two-plate wait later
            // finds switched on.
            u8 drives;
            // Sensor numbers: reg0 and reg1 are where the first and second plate should make
            // contact, -1 for no second plate, and other0 is a sensor that should stay off.
            s8 reg0, reg1, other0;
            // The pin to name when other0 reads on. For pins 2 and 3 without the dual-plate
            // option, sensor 1 is the right one and sensor 2 means that the plate sits at pin 4.
            u8 pin0;
        } cases[] = {
            {1, 0, 2, 3, 0, 0, 0, 2, 1, -1, 2, 4},  {1, 0, 1, 3, 0, 0, 0, 1, 1, -1, 2, 4},
            {1, 0, 1, 4, 0, 0, 0, 1, 2, -1, 1, 3},  {1, 0, 3, 4, 0, 0, 40679, 0, 0, 0, 0, 0},
            {1, 1, 2, 3, 0, 0, 0, 2, 0, -1, 1, 5},  {1, 1, 1, 3, 0, 0, 0, 1, 0, -1, 1, 5},
            {1, 1, 3, 4, 0, 0, 0, 4, 0, -1, 1, 5},  {1, 1, 4, 5, 0, 0, 0, 4, 1, -1, 0, 3},
            {1, 1, 4, 6, 0, 0, 0, 4, 2, -1, 0, 3},  {1, 1, 1, 4, 0, 0, 40679, 0, 0, 0, 0, 0},
            {2, 1, 2, 3, 4, 5, 0, 6, 0, 1, 2, 6},   {2, 1, 1, 3, 4, 6, 0, 5, 0, 2, 1, 5},
            {2, 1, 3, 4, 4, 5, 40679, 0, 0, 0, 0, 0},
        };
        for (const Case& c : cases) {
            MDHCTPENGINE_RegLayout l{};
            const u16 st = MDHCTPENGINE_RegistrationLayoutFor(c.plates, c.dual, c.a, c.b, c.c, c.d, &l);
            EXPECT_EQ(st, c.status) << +c.a << "," << +c.b;
            // A refused pair returns 40679 and has no layout to compare; the zeros in those rows
            // are fillers.
            if (st != 0) continue;
            EXPECT_EQ(l.drives, c.drives) << +c.a << "," << +c.b;
            EXPECT_EQ(l.reg[0], c.reg0) << +c.a << "," << +c.b;
            EXPECT_EQ(l.reg[1], c.reg1) << +c.a << "," << +c.b;
            EXPECT_EQ(l.other[0], c.other0) << +c.a << "," << +c.b;
            EXPECT_EQ(l.other_pin[0], c.pin0) << +c.a << "," << +c.b;
        }
    });
}

// The manual wait: contact must hold for RegWaitDelay (1000 ms, 20 ticks);
// a contact that drops for one tick starts the count again; the start
// button ends the wait at once.
TEST_F(EngineSeqTest, ManualWaitHoldsContactForTheDelayOrTheButton) {
    Run([&] {
        Real(T0());
        MDHCTP_Opt.dual_plate = 0;
        MDHCTP_Mh.reg_wait_delay = 1000;
        // The button is listed but has no window in the first run, so it reads off throughout and
        // cannot end that wait.
        const std::vector<const char*> points = {"REG_Sensor1", "UI_StartButton1"};
        // Contact from 5 to 15, lost for one tick, back from 16.
        ScriptRun(Script{{{"REG_Sensor1", 5, 15}, {"REG_Sensor1", 16, 100000}}, points, {}, 0});
        const u32 t0 = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPENGINE_RegistrationWait(), 1) << Fault();
        const u32 took = NU_Retrieve_Clock() - t0;
        // Contact returns at tick 16 and has to hold for 20 more, which gives about 36. If the 10
        // ticks of contact before the gap counted as well, the wait would end near tick 26.
        EXPECT_GE(took, 35u);
        EXPECT_LE(took, 40u);
        // The wait must not tidy up after itself here, because the step that follows in the
        // sequence relies on the drive.
        EXPECT_TRUE(Out("REG_Drive1")) << "the drive stays on for the clamp-closing check";
        EXPECT_EQ(MDHCTPENGINE_RegLights, 3);
        EXPECT_HAS(Printed(), "MDHCTPDATA_REG_Sensor1: 1\n");
        // The button with contact ends it at once.
        ScriptRun(Script{{{"REG_Sensor1", 5, 100000}, {"UI_StartButton1", 8, 100000}}, points, {}, 0});
        const u32 t1 = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPENGINE_RegistrationWait(), 1) << Fault();
        // The press comes at tick 8, so the wait ends within three ticks of it. The hold time
        // alone would have lasted until about tick 25.
        EXPECT_LE(NU_Retrieve_Clock() - t1, 11u);
        // Stops the forcing, because the timer itself goes on running.
        g_script = Script{};
    });
}

// Verification: the plate on its pair is registered; fail mode 2 fails it
// (40727, buttons 13) unless EnableRegCheck's bit 0x2 is clear; a plate on
// another pin names that pin (40731).
TEST_F(EngineSeqTest, VerificationFollowsFailModeAndEnableRegCheck) {
    Run([&] {
        Real(T0());
        MDHCTP_Opt.dual_plate = 0;
        for (const char* s : {"REG_Sensor0", "REG_Sensor1", "REG_Sensor2"}) Force(s, 0);
        // For a plate on pins 2 and 3, REG_Sensor1 is the sensor that should read on, so the
        // starting position is a correctly placed plate.
        Force("REG_Sensor1", 1);
        NU_Sleep(2);
        // 6 sets bits 0x2 and 0x4; the value 4 used further down clears only 0x2.
        MDHCTP_Mh.enable_reg_check = 6;
        MDHCTPENGINE_RegistrationFailMode = 0;
        EXPECT_EQ(MDHCTPENGINE_RegistrationVerify(), 1);
        EXPECT_HAS(Printed(), "Registration exists at ");
        // The plate has not moved: the failure below comes from the fail mode alone.
        MDHCTPENGINE_RegistrationFailMode = 2;
        u32 buttons = 0;
        EXPECT_EQ(MDHCTPENGINE_RegistrationVerify(), 0);
        EXPECT_EQ(Fault(&buttons), 40727);
        EXPECT_EQ(buttons, 13u);
        // With bit 0x2 clear, the same fail mode still prints its finding, but the step returns 1.
        MDHCTP_Mh.enable_reg_check = 4;
        MDHCORE_FaultSet(E, 0, 0);
        EXPECT_EQ(MDHCTPENGINE_RegistrationVerify(), 1);
        EXPECT_HAS(Printed(), "but it is being ignored\n");
        MDHCTPENGINE_RegistrationFailMode = 0;
        // The bit is set again, since the wrong-pin case below expects the verification to fail.
        MDHCTP_Mh.enable_reg_check = 6;
        Force("REG_Sensor1", 0);
        // The plate is now at the neighbouring sensor. For pins 2 and 3 the layout maps that
        // sensor to pin 4, the pin named in the message.
        Force("REG_Sensor2", 1);
        NU_Sleep(2);
        EXPECT_EQ(MDHCTPENGINE_RegistrationVerify(), 0);
        EXPECT_EQ(Fault(), 40731);
        EXPECT_HAS(Printed(), "Media is hitting pin 4\n");
    });
}

// The clamp-closing check: a bypassed monitor loses contact at the first
// sample and confirms the registration to the load table; a monitor that
// never lets go fails with 40736 after 50 ticks (the sample table having
// restarted); fail mode 3 fails with 40735 on an autoloader, 40623 without.
TEST_F(EngineSeqTest, ContinuityCheckWatchesTheBlockContact) {
    Run([&] {
        Real(T0());
        MDHCTP_Opt.dual_plate = 0;
        MDHCTP_Mh.enable_reg_check = 6;
        MDHCTPENGINE_RegistrationFailMode = 0;
        // The clamp stays open for the recovery's "LEC on".
        const std::vector<std::pair<const char*, u8>> open = {{"LEC_OnDrive", 1}, {"LEC_OffDrive", 0}};
        // The clamp sensors read open, in step with the outputs that the scripts below hold open.
        Force("LEC_SensorOn", 1);
        Force("LEC_SensorOff", 0);
        Force("REG_Sensor1", 1);
        IOS_PointBypassOn(MDHCTP_Point("REG_&Monitor"));
        // Starts from 1, so the 2 expected afterwards can only have been written by the check as
        // its confirmation to the load table.
        MDHCTPENGINE_LoadTableTrigger = 1;
        // The load table registered the plate with the pin drives on; the
        // check, passed or failed, leaves every pin drive off.
        auto registered = [] {
            for (const char* d : {"REG_Drive0", "REG_Drive1", "REG_Drive2"}) IOS_PointWrite(MDHCTP_Point(d), 1);
        };
        auto drives_off = [] { return !Out("REG_Drive0") && !Out("REG_Drive1") && !Out("REG_Drive2"); };
        registered();
        // The log is emptied and started right before the call, so the search below finds only the
        // events of this one check.
        UTL_LogClear();
        ASSERT_EQ(UTL_LogStart(0, MDHCTP_LogLabel), 0);
        MDS_MediaArguments table{};
        // An instance number of its own shows later under whose job the event was logged: the load
        // table's and not the engine's.
        table.MediaInstance = 21;
        MDH_Processors[MDH_LOADTABLE].media_arguments = &table;
        console_.Fresh();
        EXPECT_EQ(MDHCTPENGINE_RegistrationContinuityCheck(), 1) << Fault();
        // The table's arguments are a local struct, so the record lets go of them as soon as the
        // check is done.
        MDH_Processors[MDH_LOADTABLE].media_arguments = nullptr;
        // Closing the clamps is the load table's E1, under the table's job.
        u32 cursor = 0, job = 0, stage = 0, closings = 0;
        // Walks the log from cursor 0. The cursor comes back as 0 when there are no more entries,
        // which is why it is tested after the first call and not before it.
        do {
            const UTL_LogEventDef* e = nullptr;
            UTL_LogEntryNext(MDHCTP_LogLabel, &cursor, &e, &job, &stage, nullptr, nullptr, nullptr);
            if (cursor != 0 && e == MDHCTP_PerformanceDescriptor(MDH_LOADTABLE, "E1") && job == 21 && stage == 3) ++closings;
        } while (cursor != 0);
        EXPECT_EQ(closings, 1u);
        EXPECT_EQ(MDHCTPENGINE_LoadTableTrigger, 2u);
        // A bypassed monitor counts as contact lost at the very first sample, so exactly one
        // sample has been taken.
        EXPECT_EQ(MDHCTPENGINE_RegSampleCount, 1u);
        EXPECT_TRUE(drives_off());
        EXPECT_HAS(Printed(), "Registration block contact lost at ");
        // Undone so that the scripted values of the monitor count from here on.
        IOS_PointBypassOff(MDHCTP_Point("REG_&Monitor"));
        // Always on.
        ScriptRun(Script{{{"REG_&Monitor", 0, 100000}}, {"REG_&Monitor"}, open, 0});
        u32 buttons = 0;
        // The previous check switched the drives off. They have to be on again, or the check that
        // they end up off would say nothing.
        registered();
        const u32 t0 = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPENGINE_RegistrationContinuityCheck(), 0);
        EXPECT_TRUE(drives_off());
        // The step has to keep sampling for the full 50 ticks before it may give up on a clamp
        // that does not let the contact go.
        EXPECT_GE(NU_Retrieve_Clock() - t0, 50u);
        EXPECT_EQ(Fault(&buttons), 40736);
        EXPECT_EQ(buttons, 13u);
        // The count has wrapped: although at least 50 ticks have passed, it stands between 1 and
        // 4.
        EXPECT_LT(MDHCTPENGINE_RegSampleCount, 5u) << "the full table starts again";
        EXPECT_GT(MDHCTPENGINE_RegSampleCount, 0u);
        // Fail mode 3: contact for 3 ticks, then the clamp has closed.
        MDHCTPENGINE_RegistrationFailMode = 3;
        // The same scripted loss of contact runs twice, and only the autoloader option decides
        // which fault is reported. The order 1, 0 leaves the option off for the rest of the test.
        for (u8 autoloader : {1, 0}) {
            MDHCTP_Opt.autoloader = autoloader;
            ScriptRun(Script{{{"REG_&Monitor", 0, 3}}, {"REG_&Monitor"}, open, 0});
            // Without this the second round could read the first round's code if the check failed
            // to set one.
            MDHCORE_FaultSet(E, 0, 0);
            registered();
            EXPECT_EQ(MDHCTPENGINE_RegistrationContinuityCheck(), 0);
            EXPECT_TRUE(drives_off());
            EXPECT_EQ(Fault(), autoloader != 0 ? 40735 : 40623);
            EXPECT_EQ(MDHCTPENGINE_RegLights, 1);
        }
        MDHCTPENGINE_RegistrationFailMode = 0;
        // The monitor never on: its hardware has failed.
        ScriptRun(Script{{}, {"REG_&Monitor"}, open, 0});
        registered();
        // The monitor is off here from the first sample. Unlike the bypassed monitor above, that
        // is not taken as a closed clamp, because the contact was never seen at all.
        EXPECT_EQ(MDHCTPENGINE_RegistrationContinuityCheck(), 0);
        EXPECT_TRUE(drives_off());
        EXPECT_EQ(Fault(), 40737);
        g_script = Script{};
    });
}

// The clamp-closing check that cannot name its pins stops before the clamp
// moves and leaves no pin drive on: a pair outside the one-plate dual-plate
// layout (40679, "Invalid registration pin combination 1") and a portrait
// plate too small for any pair (the geometry's own refusal).
TEST_F(EngineSeqTest, ContinuityCheckWithoutItsPinsLeavesTheDrivesOff) {
    // Each row makes the choice of pins fail in a different place, and both have to leave the
    // outputs alike: pin drives off, clamp untouched.
    Run([&] {
        MDHCTP_Mh.enable_reg_check = 6;
        MDHCTPENGINE_RegistrationFailMode = 0;
        // The first row is a single plate one millimetre above the second size limit with the
        // dual-plate option on, the second a portrait plate of 400 mm. Only the first prints a
        // line of its own.
        const struct {
            u8 dual, portrait;
            u32 subscan;
            u16 fault;
            const char* line;
        } rows[] = {
            {1, 0, MPC_GcNvs.sscan_size_max[1] * 1000u + 1000u, 40679, "Invalid registration pin combination 1\n"},
            {0, 1, 400000, MPC_ERR_PORTRAIT_TOO_SMALL, nullptr},
        };
        for (const auto& r : rows) {
            // Called for each row, which gives new arguments and an empty fault word, so the code
            // read below belongs to this row.
            MDS_MediaArguments* a = Real(r.subscan);
            a->Portrait = r.portrait;
            MDHCTP_Opt.dual_plate = r.dual;
            // The block contact is present, so a missing contact cannot be the reason for the
            // refusal.
            Force("REG_&Monitor", 1);
            // The clamp outputs are written once and not held by a script, so any move the check
            // commands stays visible in the checks below.
            IOS_PointWrite(MDHCTP_Point("LEC_OffDrive"), 0);
            IOS_PointWrite(MDHCTP_Point("LEC_OnDrive"), 1);
            // The load table handed the plate over with the pin drives on.
            for (const char* d : {"REG_Drive0", "REG_Drive1", "REG_Drive2"}) IOS_PointWrite(MDHCTP_Point(d), 1);
            NU_Sleep(2);
            console_.Fresh();
            EXPECT_EQ(MDHCTPENGINE_RegistrationContinuityCheck(), 0) << r.fault;
            EXPECT_EQ(Fault(), r.fault);
            // The drives were switched on just before the call, as after a handover, so the
            // refusal itself has to have switched them off.
            for (const char* d : {"REG_Drive0", "REG_Drive1", "REG_Drive2"}) EXPECT_FALSE(Out(d)) << d << " " << r.fault;
            EXPECT_FALSE(Out("LEC_OffDrive")) << "the clamp stays open";
            EXPECT_TRUE(Out("LEC_OnDrive"));
            if (r.line != nullptr) {
                EXPECT_HAS(Printed(), r.line);
            }
        }
        // Puts the option back for whatever runs after the rows.
        MDHCTP_Opt.dual_plate = 0;
    });
}

// The start button: a time-out (LoadButtonTimeout 5 s) fails with 40690
// offering Resume and Cancel; a press ends the wait; both buttons bypassed
// refuse with 40660.
TEST_F(EngineSeqTest, StartButtonWaitTimesOut) {
    Run([&] {
        Real(T0());
        // With this option at 0 the step really waits for a button.
        MDHCTP_Opt.nobutton = 0;
        MDHCTP_Mh.load_button_timeout = 5000;
        // Held on every tick, so the clamp outputs read open whatever the step commands.
        const std::vector<std::pair<const char*, u8>> open = {{"LEC_OnDrive", 1}, {"LEC_OffDrive", 0}};
        // The status lights on: the time-out lets go of the plate ("LEC on",
        // the clamp open already, as the plant holds it) and puts the lights
        // out, 5 s (100 ticks) after the wait began and not much later.
        Force("LEC_SensorOn", 1);
        Force("LEC_SensorOff", 0);
        // Switched on beforehand, so that the request reading 0 at the end shows that the time-out
        // put the lights out.
        ASSERT_EQ(CTP_StatusLights_Set(1), 0);
        // Both buttons are scripted without a window, so neither is ever pressed.
        ScriptRun(Script{{}, {"UI_StartButton1", "UI_StartButton2"}, open, 0});
        console_.Fresh();
        const u32 t0 = NU_Retrieve_Clock();
        u32 buttons = 0;
        EXPECT_EQ(MDHCTPENGINE_StartButtonWait(), 0);
        const u32 waited = NU_Retrieve_Clock() - t0;
        // 5000 ms at 50 ms a tick make 100 ticks.
        EXPECT_GE(waited, 100u);
        EXPECT_LE(waited, 110u);
        EXPECT_EQ(Fault(&buttons), 40690);
        EXPECT_EQ(buttons, MDH_BUTTON_RESUME | MDH_BUTTON_CANCEL);
        NU_Sleep(1);
        const std::string out = console_.Fresh();
        EXPECT_HAS(out, ") LEC on\n");
        EXPECT_HAS(out, ") Turning off status lights\n");
        EXPECT_TRUE(Out("LEC_OnDrive") && !Out("LEC_OffDrive")) << "the clamp open";
        EXPECT_EQ(CTP_StatusLightsRequestGet(), 0u);
        // Only the second button is pressed, at tick 10: either button is enough to end the wait.
        ScriptRun(Script{{{"UI_StartButton2", 10, 100000}}, {"UI_StartButton1", "UI_StartButton2"}, open, 0});
        EXPECT_EQ(MDHCTPENGINE_StartButtonWait(), 1);
        g_script = Script{};
        IOS_PointBypassOn(MDHCTP_Point("UI_StartButton1"));
        IOS_PointBypassOn(MDHCTP_Point("UI_StartButton2"));
        // With both buttons bypassed no press could be noticed, so the step refuses instead of
        // waiting for the time-out.
        EXPECT_EQ(MDHCTPENGINE_StartButtonWait(), 0);
        EXPECT_EQ(Fault(), 40660);
        IOS_PointBypassOff(MDHCTP_Point("UI_StartButton1"));
        IOS_PointBypassOff(MDHCTP_Point("UI_StartButton2"));
    });
}

// A load cancelled while the engine waits for the start button books the
// drum empty; when the store refuses that, the wait stops with the store's
// fault and the load is not taken as cancelled with the plate still booked.
TEST_F(EngineSeqTest, CancelledButtonWaitStopsWhenTheStoreRefusesTheEmptyDrum) {
    Run([&] {
        // The run with a working store goes first and shows the normal outcome; the second run
        // differs only in the injected save failures.
        for (const bool refused : {false, true}) {
            MDS_MediaArguments* a = Real(T0());
            MDHCTP_Opt.nobutton = 0;
            // The cancel is requested through the arguments. The task's own cancelled flag is
            // cleared next, and the step is expected to set it only if the empty drum could be
            // stored.
            a->TaskCancelled = 1;
            MDHCORE_FlagSet(E, MDHFRDEF_TASK_CANCELLED, 0);
            // The clamps already open: "LEC on" has nothing to do.
            IOS_PointWrite(MDHCTP_Point("LEC_OnDrive"), 1);
            IOS_PointWrite(MDHCTP_Point("LEC_OffDrive"), 0);
            Force("LEC_SensorOn", 1);
            Force("LEC_SensorOff", 0);
            // Books a plate partly on the drum. This save has to succeed, so it comes before the
            // failures are injected.
            ASSERT_TRUE(MDHCTPUTIL_MediaInEngineSet(E, 3));
            NU_Sleep(2);
            // A count far above one, so that repeated tries to save would fail as well.
            STGMEDIA_SaveFailuresInject(refused ? 1000 : 0);
            const u8 ok = MDHCTPENGINE_StartButtonWait();
            // Withdrawn straight after the call, before anything else needs to be saved.
            STGMEDIA_SaveFailuresInject(0);
            EXPECT_EQ(ok, refused ? 0 : 1) << refused;
            // Task flag and booking have to agree: cancelled with the drum at 0, or not cancelled
            // with the drum still at 3.
            EXPECT_EQ(MDHCORE_FlagCheck(E, MDHFRDEF_TASK_CANCELLED) != 0, !refused) << refused;
            EXPECT_EQ(MDHCTP_Mh.media_in_engine, refused ? 3 : 0) << refused;
            EXPECT_EQ(ERR_ParamErrorCodeGet(Fault()), refused ? STG_ERR_SAVE_FAILED : 0) << refused;
            // Drops the arguments from the record before the next run installs new ones.
            MDH_Processors[E].media_arguments = nullptr;
        }
    });
}

// The load middle against a load table that registers again on request:
// three registration faults ask for one re-registration; the first pass
// asks once more; the second pass suspends on its last registration fault,
// and Resume asks again and runs the pass once more, this time confirming
// the plate and closing the clamp on it.
TEST_F(EngineSeqTest, LoadMiddleRegistersAgainOnRegistrationFaults) {
    Run([&] {
        MDS_MediaArguments* a = Real(T0());
        MDHCTP_Opt.dual_plate = 0;
        MDHCTP_Opt.autoloader = 0;
        MDHCTP_Opt.largedrum = 0;
        MDHCTP_Mh.enable_reg_check = 6;
        // Booked empty, so the 3 found at the end comes from the load's own row.
        MDHCTPUTIL_MediaInEngineSet(E, 0);
        // The plate is at its proper sensor all the time, so verification passes and only the
        // missing block contact makes the checks fail.
        Force("REG_Sensor1", 1);
        Force("PS_LoadTable2", 1);
        // The clamp reads closed, the block contact never (a registration fault, 40737).
        Force("LEC_SensorOff", 1);
        Force("LEC_SensorOn", 0);
        Force("LEC_SensorUnlock", 1);
        Force("LEC_SensorLock", 0);
        Force("REG_&Monitor", 0);
        g_table = FakeTable{};
        NU_Create_Timer(&g_table_timer, "FAKELT", TableTick, 0, 1, 1, NU_ENABLE_TIMER);
        // The plate counts as presented and no request is open: the state the load table would
        // have left when the engine starts its middle part.
        MDHCTPENGINE_EngineTrigger = 2;
        MDHCTPENGINE_LoadTableTrigger = 1;
        console_.Fresh();
        g_final = Final{};
        ASSERT_EQ(MDHCORE_CommandSend(E, 7675, 0, Requester, a), 0);
        ASSERT_TRUE(WaitSuspended());
        std::string out = Printed();
        EXPECT_EQ(Fault(), 40737);
        // Three faults lead through rows 2, 7 and 12 to the request in row 16, and three more
        // through 19, 24 and 29 to the one in row 33. The second pass ends in the suspension at
        // row 46 without asking.
        EXPECT_EQ(g_table.requests, 2u);
        EXPECT_HAS(out, ") Engine Load: ReReg 2: Check for registration error\n");
        EXPECT_LACKS(out, "ReReg 1: Attempt to recover from error");
        // A registration fault takes the true branch of each check and jumps over the recovery
        // rows, so none of them may have been printed.
        EXPECT_LACKS(out, "Engine Load: Attempt to recover from error");
        // The plate now keeps its contact until the clamp closes.
        IOS_PointBypassOn(MDHCTP_Point("REG_&Monitor"));
        // Row 46 goes on after the resume to row 50, which asks for the third time and leads back
        // to row 34.
        ASSERT_EQ(MDHCORE_SuspendResume(E), 0);
        for (u32 i = 0; i < 20000 && !g_final.seen; ++i) NU_Sleep(1);
        out = Printed();
        EXPECT_TRUE(g_final.seen);
        EXPECT_EQ(g_final.kind, MSG_KIND_STATE) << g_final.code << out;
        EXPECT_EQ(g_table.requests, 3u);
        EXPECT_HAS(out, ") Engine Load: ReReg 2: Trigger the load table to attempt a re-registration\n");
        EXPECT_HAS(out, ") Engine Load: Media on partial\n");
        EXPECT_EQ(MDHCTP_Mh.media_in_engine, 3);
        // 2 is the confirmation that the clamp-closing check leaves for the load table.
        EXPECT_EQ(MDHCTPENGINE_LoadTableTrigger, 2u);
        // The fake table must stop ticking, as it would go on writing the shared words.
        NU_Control_Timer(&g_table_timer, NU_DISABLE_TIMER);
    });
}

// The load table presents the plate and the engine verifies it up to three
// times, 10 ticks apart, before it asks for a re-registration: a plate that
// reaches its pin between the second and the third look is taken without
// one; a plate that reaches it only after the third look costs one
// re-registration, after which it is taken.
TEST_F(EngineSeqTest, VerificationLooksThreeTimesBeforeRegisteringAgain) {
    Run([&] {
        MDHCTP_Opt.dual_plate = 0;
        MDHCTP_Opt.autoloader = 0;
        MDHCTP_Opt.largedrum = 0;
        MDHCTP_Mh.enable_reg_check = 6;
        MDHCTPENGINE_RegistrationFailMode = 0;
        Force("PS_LoadTable2", 1);
        Force("REG_Sensor0", 0);
        Force("REG_Sensor2", 0);
        Force("LEC_SensorOff", 1);
        Force("LEC_SensorOn", 0);
        Force("LEC_SensorUnlock", 1);
        Force("LEC_SensorLock", 0);
        // The clamp closes at the first sample of the continuity check.
        IOS_PointBypassOn(MDHCTP_Point("REG_&Monitor"));
        // Created once for both rows; FakeTable is reset for each row, so the counts stay
        // separate.
        NU_Create_Timer(&g_table_timer, "FAKELT", TableTick, 0, 1, 1, NU_ENABLE_TIMER);
        // The looks fall at roughly 0, 10 and 20 ticks. 15 lies between the second and the third,
        // so no request is needed; 27 comes after the third, so one request is made and the next
        // pass finds the plate.
        const struct {
            u32 pin_from;  // ticks after the command, the plate on its pin (REG_Sensor1)
            u32 requests;
        } rows[] = {{15, 0}, {27, 1}};
        for (const auto& r : rows) {
            MDS_MediaArguments* a = Real(T0());
            MDHCTPUTIL_MediaInEngineSet(E, 0);
            g_table = FakeTable{};
            MDHCTPENGINE_EngineTrigger = 2;
            MDHCTPENGINE_LoadTableTrigger = 1;
            console_.Fresh();
            g_final = Final{};
            // Started directly before the command, so that the window counts from almost the same
            // moment as the engine's looks.
            ScriptRun(Script{{{"REG_Sensor1", r.pin_from, 100000}}, {"REG_Sensor1"}, {}, 0});
            ASSERT_EQ(MDHCORE_CommandSend(E, 7675, 0, Requester, a), 0);
            for (u32 i = 0; i < 20000 && !g_final.seen; ++i) NU_Sleep(1);
            const std::string out = Printed();
            ASSERT_TRUE(g_final.seen) << r.pin_from;
            EXPECT_EQ(g_final.kind, MSG_KIND_STATE) << r.pin_from << " " << g_final.code << out;
            EXPECT_EQ(g_table.requests, r.requests) << r.pin_from;
            // Keeps the output up to the first request. If there is none, find returns npos and
            // substr keeps the whole text, so both rows can be counted in the same way.
            const std::string first = out.substr(0, out.find("Trigger the load table to attempt a re-registration"));
            size_t looks = 0;
            // Counts the printed looks by searching on from one character behind the last match.
            for (size_t at = first.find(") Verifying registration continuity\n"); at != std::string::npos;
                 at = first.find(") Verifying registration continuity\n", at + 1))
                ++looks;
            // Three in both rows: the late plate does not cost extra looks before the request, and
            // the earlier one is not accepted before the third.
            EXPECT_EQ(looks, 3u) << r.pin_from;
            EXPECT_EQ(MDHCTP_Mh.media_in_engine, 3) << r.pin_from;
            EXPECT_EQ(MDHCTPENGINE_LoadTableTrigger, 2u) << r.pin_from;
        }
        g_script = Script{};
        NU_Control_Timer(&g_table_timer, NU_DISABLE_TIMER);
        IOS_PointBypassOff(MDHCTP_Point("REG_&Monitor"));
    });
}

// A load table that gave up (engine trigger 3) sends the engine into its
// automatic release.
TEST_F(EngineSeqTest, LoadTableGivingUpSwitchesToTheRelease) {
    Run([&] {
        MDS_MediaArguments* a = Real(T0());
        // Set before the command goes out, so the first row of the load finds the table's refusal
        // at once.
        MDHCTPENGINE_EngineTrigger = 3;
        console_.Fresh();
        g_final = Final{};
        ASSERT_EQ(MDHCORE_CommandSend(E, 7675, 0, Requester, a), 0);
        std::string out;
        // Printed hands out each piece of text once, so the pieces are added up until the second
        // row of the release shows. The loop is bounded in case the switch never happens.
        for (u32 i = 0; i < 2000 && !Has(out, ") Engine Release: Check for media not on drum\n"); ++i) out += Printed();
        EXPECT_HAS(out, ") Engine Load: Verifying plate registration\n");
        EXPECT_HAS(out, ") Engine Release: Start\n");
        // The task is also marked as released, so the change of sequence does not rest on the
        // printed names alone.
        EXPECT_NE(MDHCORE_FlagCheck(E, MDHFRDEF_TASK_RELEASED), 0);
    });
}

// With two-position loading the backbone ends a load at horizontal load,
// otherwise at tilted unload.
TEST_F(EngineSeqTest, LoadEndLeavesTheBackboneByLoadingPositions) {
    Run([&] {
        // The two values differ only in bit 0x8000. Without it row 12 leads to the horizontal load
        // in row 14, with it to the tilted unload in row 13.
        for (u32 hw : {0x4000u, 0xC000u}) {
            MDHCTP_Mh.hardware_config = hw;
            // The end of a load takes over a plate that is partly on the drum, so each round
            // starts from 3 and has to finish at 4.
            MDHCTPUTIL_MediaInEngineSet(E, 3);
            console_.Fresh();
            // Real has not been called, so the engine runs with the settings from the boot, and
            // the command carries no arguments.
            EXPECT_EQ(Send(7676, nullptr).kind, MSG_KIND_STATE) << hw;
            const std::string out = Printed();
            if (hw == 0x4000u) {
                EXPECT_HAS(out, ") Engine Load: Start backbone horizontal load\n");
                EXPECT_LACKS(out, "Start backbone tilted unload");
            } else {
                EXPECT_HAS(out, ") Engine Load: Start backbone tilted unload\n");
            }
            EXPECT_EQ(MDHCTP_Mh.media_in_engine, 4);
        }
    });
}

// The same fixture booted with the dual-plate option in the stored options.
class EngineDualTest : public EngineSeqTest {
  protected:
    void SetUp() override {
        // Stored before the base class boots the firmware, so that the option is in place when the
        // boot looks for it.
        stepper_test::StoreOptions({PRD_OPT_DUAL_PLATE});
        EngineSeqTest::SetUp();
    }
};

// Two plates wait for each other: the lights show which plate touches its
// pins (5 home, 6 away, 7 both) and only both together count as made.
TEST_F(EngineDualTest, TwoPlateWaitNeedsBothPlates) {
    Run([&] {
        Real(T0(), 2);
        MDHCTP_Opt.dual_plate = 1;
        MDHCTP_Mh.reg_wait_delay = 1000;
        const std::vector<const char*> points = {"REG_Sensor0", "REG_Sensor1", "UI_StartButton1"};
        struct {
            const char* first;
            const char* second;
            // The light value expected while only the first of the two plates has contact.
            u8 single;
        } runs[] = {{"REG_Sensor0", "REG_Sensor1", 5}, {"REG_Sensor1", "REG_Sensor0", 6}};
        for (const auto& r : runs) {
            // Lights and their history start empty in each run, or the end value of the first run
            // would show up in the second.
            MDHCTPENGINE_RegLights = 0;
            g_lights.clear();
            ScriptRun(Script{{{r.first, 3, 100000}, {r.second, 12, 100000}}, points, {}, 0});
            const u32 t0 = NU_Retrieve_Clock();
            EXPECT_EQ(MDHCTPENGINE_RegistrationWait(), 1) << Fault();
            // The second plate arrives at tick 12 and both then have to hold for 20 ticks, about
            // 32 in all. Counting from the first plate at tick 3 would end the wait near 23.
            EXPECT_GE(NU_Retrieve_Clock() - t0, 31u);
            // One more tick lets ScriptTick note the last light value.
            NU_Sleep(1);
            // 4 while neither plate has contact, then 5 or 6 for the first one to arrive, then 7
            // for both.
            const std::vector<u8> want = {4, r.single, 7};
            std::vector<u8> seen;
            // Zeros are left out along with repeats that only they had kept apart, which leaves
            // the bare order of the lights.
            for (u8 l : g_lights)
                if (l != 0 && (seen.empty() || seen.back() != l)) seen.push_back(l);
            EXPECT_EQ(seen, want);
            EXPECT_TRUE(Out("REG_Drive1"));
            // Two plates need two drives, in line with the mask 6 that the layout gives for pins
            // 2, 3, 4 and 5.
            EXPECT_TRUE(Out("REG_Drive2"));
        }
        g_script = Script{};
    });
}

// A load whose command was cancelled while the operator was to register
// the plate ends cancelled, never as a completed load.
TEST_F(EngineSeqTest, CancelledManualLoadEndsCancelled) {
    Run([&] {
        MDS_MediaArguments* a = nullptr;
        ASSERT_EQ(MDS_ArgumentsStructRequest(&a), 0);
        a->MediaStacks = 1;
        // Already cancelled when the command is sent, so the cancel is pending when the wait for
        // the operator begins.
        a->TaskCancelled = 1;
        MDHCTPUTIL_MediaInEngineSet(E, 0);
        console_.Fresh();
        const Final f = Send(7670, a);
        const std::string out = Printed();
        EXPECT_TRUE(f.seen);
        // The answer has to be the cancelled control. The row for the cancel check leads straight
        // to the end row when it is false.
        EXPECT_EQ(f.code, MDH_CTL_CANCELLED) << out;
        EXPECT_HAS(out, ") Engine Load: Checking for cancel\n");
        EXPECT_HAS(out, "Engine task cancelled\n");
        // This row directly follows the cancel check, so its absence shows that the sequence left
        // there.
        EXPECT_LACKS(out, "Engine Load: Verify registration continuity");
        EXPECT_EQ(MDHCTP_Mh.media_in_engine, 0);
        // The operator was asked to load and the prompt withdrawn again.
        const std::vector<u16> prompts = {5303, 5305};
        std::vector<u16> seen;
        // Other controls may come between the two, so only the prompt and its withdrawal are
        // compared, and in that order.
        for (u16 c : g_controls)
            if (c == 5303 || c == 5305) seen.push_back(c);
        EXPECT_EQ(seen, prompts);
    });
}

// The handshake with the load table's own steps on the shared words: the
// table presents the plate; three registration faults make the engine ask
// for another registration, which the table's wait answers by registering
// again; the second presentation is confirmed and the table's wait ends.
TEST_F(EngineSeqTest, HandshakeWithTheLoadTableSteps) {
    Run([&] {
        MDS_MediaArguments* a = Real(T0());
        // Both scan sizes are set to the same value, so that the load table's steps and the engine
        // settle on the same pins.
        a->MainScanUm = T0();
        // Both devices work on the same argument struct, as they would for one plate.
        MDH_Processors[MDH_LOADTABLE].media_arguments = a;
        MDHCORE_FlagSet(MDH_LOADTABLE, MDHFRDEF_TASK_SIMULATED, 0);
        MDHCORE_FlagSet(MDH_LOADTABLE, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
        MDHCTP_Opt.dual_plate = 0;
        MDHCTP_Opt.autoloader = 0;
        MDHCTP_Mh.enable_reg_check = 6;
        MDHCTPUTIL_MediaInEngineSet(E, 0);
        for (const char* s : {"REG_Sensor0", "REG_Sensor2"}) Force(s, 0);
        Force("REG_Sensor1", 1);
        Force("PS_LoadTable2", 1);
        Force("LEC_SensorOff", 1);
        Force("LEC_SensorOn", 0);
        Force("LEC_SensorUnlock", 1);
        Force("LEC_SensorLock", 0);
        Force("REG_&Monitor", 0);
        // The table's confirmation state starts at 0, so nothing from an earlier load counts in
        // this handshake.
        MDHCTPLOADTB_RegConfirm = 0;
        // Presents the plate: the step finds it at its sensor and leaves 2 in the engine's word.
        ASSERT_EQ(MDHCTPLOADTB_VerifyRegistration(), 1);
        EXPECT_EQ(MDHCTPENGINE_EngineTrigger, 2u);
        g_final = Final{};
        MDH_Processors[E].callback = nullptr;
        MDH_Processors[E].media_arguments = nullptr;
        // Posted directly and not through Send, which would block until the final answer while
        // this body still has to play the load table's part.
        ASSERT_EQ(MDHCORE_CommandSend(E, 7675, 0, Requester, a), 0);
        // The engine asks again: the table's wait fails and it is re-registering.
        EXPECT_EQ(MDHCTPLOADTB_RegConfirmWait(), 0);
        // The failed wait has also withdrawn the presentation, so the engine cannot go on with the
        // old one.
        EXPECT_EQ(MDHCTPENGINE_EngineTrigger, 1u);
        // From here on the clamp-closing check succeeds at its first sample, so the second
        // presentation is the one that gets confirmed.
        IOS_PointBypassOn(MDHCTP_Point("REG_&Monitor"));
        ASSERT_EQ(MDHCTPLOADTB_VerifyRegistration(), 1);
        EXPECT_EQ(MDHCTPLOADTB_RegConfirmWait(), 1) << "the engine confirmed the plate";
        for (u32 i = 0; i < 20000 && !g_final.seen; ++i) NU_Sleep(1);
        const std::string out = Printed();
        EXPECT_EQ(g_final.kind, MSG_KIND_STATE) << out;
        // The first check of the first re-registration pass succeeds, and its true branch is this
        // row.
        EXPECT_HAS(out, ") Engine Load: ReReg 1: Verify LEC closed\n");
        EXPECT_EQ(MDHCTP_Mh.media_in_engine, 3);
    });
}

// The release on an autoloader leaves a loaded plate for the operator:
// the drum is recorded empty and the operator asked to remove the plate,
// then to put the clamps in their park position; the engine then takes
// the clamps back and re-initialises its registration.
TEST_F(EngineSeqTest, ReleaseLeavesALoadedPlateToTheOperator) {
    Run([&] {
        // This option makes the release hand the plate to the operator; the test after this one
        // shows the other path.
        MDHCTP_Opt.autoloader = 1;
        MDHCTPUTIL_MediaInEngineSet(E, 4);
        console_.Fresh();
        g_final = Final{};
        ASSERT_EQ(MDHCORE_CommandSend(E, 7671, 0, Requester, nullptr), 0);
        // The prompts come in a fixed order, first the plate and then the clamps, and each
        // suspends the engine until it is resumed.
        for (u16 prompt : {40256, 40670}) {
            ASSERT_TRUE(WaitSuspended()) << prompt;
            u32 buttons = 0;
            EXPECT_EQ(Fault(&buttons), prompt);
            EXPECT_EQ(buttons, MDH_BUTTON_RESUME);
            // Zero already at the first prompt, because the media-off row runs before the operator
            // is asked.
            EXPECT_EQ(MDHCTP_Mh.media_in_engine, 0);
            ASSERT_EQ(MDHCORE_SuspendResume(E), 0);
            // Two ticks for the engine to leave the suspension; otherwise the next round could
            // find the old one still standing.
            NU_Sleep(2);
        }
        for (u32 i = 0; i < 20000 && !g_final.seen; ++i) NU_Sleep(1);
        const std::string out = Printed();
        EXPECT_TRUE(g_final.seen);
        EXPECT_HAS(out, ") Engine Release: Manual Remove: Get trailing edge clamps from park position\n");
        // The row that fetches the clamps leads directly to this one and passes over the earlier
        // re-initialise rows.
        EXPECT_HAS(out, ") Engine Release: Re-Initialize: Registration init\n");
        EXPECT_HAS(out, ") Engine Release: End\n");
        MDHCTP_Opt.autoloader = 0;
    });
}

// Without the autoloader the release unloads a loaded plate onto the load
// table instead of leaving it to the operator.
TEST_F(EngineSeqTest, ReleaseWithoutAutoloaderUnloadsOntoTheTable) {
    Run([&] {
        // Nothing in this fixture stores the option, so it should be off after the boot. If it
        // were on, the release would take the other path and the checks below would mislead.
        ASSERT_EQ(MDHCTP_Opt.autoloader, 0);
        MDHCTPUTIL_MediaInEngineSet(E, 4);
        console_.Fresh();
        g_final = Final{};
        ASSERT_EQ(MDHCORE_CommandSend(E, 7671, 0, Requester, nullptr), 0);
        // Ends at the final answer or at a suspension, whichever comes first, since nobody is
        // there to answer a prompt.
        for (u32 i = 0; i < 20000 && !g_final.seen && MDHCORE_SuspendedCheck(E) == 0; ++i) NU_Sleep(1);
        const std::string out = Printed();
        EXPECT_HAS(out, ") Engine Release: Unload: Start\n");
        EXPECT_EQ(out.find("Engine Release: Manual Remove: Get trailing edge clamps from park position"),
                  std::string::npos);
        // A suspension still open is cancelled so that the command can end before the test does.
        // How it ends is not checked.
        if (MDHCORE_SuspendedCheck(E) != 0) MDHCORE_SuspendCancel(E);
        for (u32 i = 0; i < 20000 && !g_final.seen; ++i) NU_Sleep(1);
    });
}

// The stuck-sensor test names the first sensor that reads on with nothing
// at the pins (40733, Resume only) and leaves every drive off; the
// diagnostic sampling prints its table of 50 samples.
TEST_F(EngineSeqTest, StuckSensorAndDiagnosticSampling) {
    Run([&] {
        Real(T0());
        for (const char* s : {"REG_Sensor0", "REG_Sensor1", "REG_Sensor2"}) Force(s, 0);
        // One sensor reads on with no plate at the pins, which is the condition the secondary init
        // looks for.
        Force("REG_Sensor2", 1);
        NU_Sleep(2);
        u32 buttons = 0;
        EXPECT_EQ(MDHCTPENGINE_RegistrationInitSecondary(), 0);
        // Reads the fault from the record itself, since the button mask is wanted together with
        // the code.
        u16 raw = 0;
        MDHCORE_FaultGet(E, &raw, &buttons);
        EXPECT_EQ(ERR_ParamErrorCodeGet(raw), 40733);
        EXPECT_EQ(buttons, MDH_BUTTON_RESUME);
        for (const char* d : {"REG_Drive0", "REG_Drive1", "REG_Drive2"}) EXPECT_FALSE(Out(d)) << d;
        // The sensor is still forced on; only the bypass changes, so the pass that follows is due
        // to it.
        IOS_PointBypassOn(MDHCTP_Point("REG_Sensor2"));
        EXPECT_EQ(MDHCTPENGINE_RegistrationInitSecondary(), 1) << "a bypassed sensor is not stuck";
        IOS_PointBypassOff(MDHCTP_Point("REG_Sensor2"));
        // The contact holds through the whole sampling, so each printed row has the same content.
        Force("REG_&Monitor", 1);
        console_.Fresh();
        EXPECT_EQ(MDHCTPENGINE_RegistrationContinuityTest(), 1);
        const std::string out = Printed();
        EXPECT_HAS(out, "Registration block contact exists at ");
        EXPECT_HAS(out, "Registration 2 exists at ");
        EXPECT_HAS(out, "Time   Contact   Reg0   Reg1   Reg2\n");
        EXPECT_HAS(out, "-----------------------------------\n");
        size_t rows = 0;
        // Matches rows with contact present and only the third sensor on; any sample that read
        // differently would be missing from the count.
        for (size_t at = out.find(" TRUE     FALSE  FALSE  TRUE \n"); at != std::string::npos;
             at = out.find(" TRUE     FALSE  FALSE  TRUE \n", at + 1))
            ++rows;
        EXPECT_EQ(rows, 50u);
        for (const char* d : {"REG_Drive0", "REG_Drive1", "REG_Drive2"}) EXPECT_FALSE(Out(d)) << d;
    });
}

// The load prompt with the dual-plate option names where the plate goes.
TEST_F(EngineDualTest, LoadPromptNamesTheSide) {
    Run([&] {
        MDS_MediaArguments* a = Real(T0());
        MDHCTP_Opt.dual_plate = 1;
        struct {
            u8 stacks;
            u32 subscan;
            u16 prompt;
        } cases[] = {{2, T0(), 5342}, {1, T0(), 5339}, {1, MPC_GcNvs.sscan_size_max[1] * 1000u + 1, 5341}};
        for (const auto& c : cases) {
            a->MediaStacks = c.stacks;
            a->SubScanUm = c.subscan;
            // Cleared before each call, so the size check shows that exactly one prompt went out.
            g_controls.clear();
            EXPECT_EQ(MDHCTPENGINE_LoadPromptSend(), 1);
            // The prompt reaches Requester as a message, so the callback needs a tick to run
            // before the list is read.
            NU_Sleep(1);
            ASSERT_EQ(g_controls.size(), 1u) << c.prompt;
            EXPECT_EQ(g_controls[0], c.prompt);
        }
        // The arguments still describe the long plate of the last case. Without the option the
        // prompt is the plain 5303.
        MDHCTP_Opt.dual_plate = 0;
        g_controls.clear();
        EXPECT_EQ(MDHCTPENGINE_LoadPromptSend(), 1);
        NU_Sleep(1);
        ASSERT_EQ(g_controls.size(), 1u);
        EXPECT_EQ(g_controls[0], 5303);
    });
}

}  // namespace

// The drum calibration opens and closes the clamp: a plate partly on the
// drum (its clamp closed on it) refuses it before the clamp moves, as a
// loaded one does.
TEST_F(EngineSeqTest, DrumCalibrationRefusesAPlateOnTheDrum) {
    Run([&] {
        // The plate's size plays no part in the refusal; the call is made to take the engine off
        // simulation.
        Real(500000);
        // The first number is the booking on the drum, the second the fault it leads to: 3 for
        // partly loaded gives 40629, and 4 for fully loaded gives 40630.
        for (const auto& c : {std::pair<u16, u16>{3, 40629}, {4, 40630}}) {
            MDHCTPUTIL_MediaInEngineSet(E, c.first);
            MDHCORE_FaultSet(E, 0, 0);
            console_.Fresh();
            g_final = Final{};
            ASSERT_EQ(MDHCORE_CommandSend(E, 7609, 0, Requester, nullptr), 0);
            for (u32 i = 0; i < 2000 && !g_final.seen; ++i) NU_Sleep(1);
            ASSERT_TRUE(g_final.seen) << c.first;
            // The command ends with an error answer and does not suspend, so no operator action is
            // needed before the next round.
            EXPECT_EQ(g_final.kind, MSG_KIND_ERROR);
            EXPECT_EQ(g_final.code, c.second) << c.first;
            const std::string out = Printed();
            EXPECT_HAS(out, "No media on drum check\n");
            // The clamp step prints its name when it runs, so its absence shows that the check
            // came first.
            EXPECT_LACKS(out, "LEC off");
        }
        // The drum is booked empty again, since the booking is kept outside the command.
        MDHCTPUTIL_MediaInEngineSet(E, 0);
    });
}

// Engine Load onto a drum that already holds a plate stops at its first row
// with 40630 and waits for the operator, before a clamp or the drum moves and
// with the plate still booked on the drum.
TEST_F(EngineSeqTest, LoadOntoALoadedDrumStopsAtItsFirstRow) {
    Run([&] {
        MDS_MediaArguments* a = Real(500000);
        // Booked as fully loaded before the command is sent; this is the condition its first row
        // has to catch.
        MDHCTPUTIL_MediaInEngineSet(E, 4);
        MDHCORE_FaultSet(E, 0, 0);
        console_.Fresh();
        g_final = Final{};
        ASSERT_EQ(MDHCORE_CommandSend(E, 7670, 0, Requester, a), 0);
        // Unlike the calibration above, the load suspends and waits for the operator, so the test
        // looks for the suspension and not for a final answer.
        ASSERT_TRUE(WaitSuspended());
        EXPECT_EQ(Fault(), 40630);
        const std::string out = Printed();
        EXPECT_HAS(out, ") Engine Load: Start\n");
        EXPECT_HAS(out, "No media on drum full check\n");
        // Each row prints its name when it starts, so a single match means that no second row was
        // entered.
        EXPECT_EQ(Occurrences(out, ") Engine Load: "), 1u) << out;
        // The refusal must not change the booking, because the plate is still on the drum.
        EXPECT_EQ(MDHCTP_Mh.media_in_engine, 4);
    });
}
