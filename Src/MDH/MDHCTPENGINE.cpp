// The engine (processor 4): the drum-side mechanisms that take a plate from
// the load table onto the drum and off again. Its task entry fixes the
// recovery sequences, the command handler turns each engine code into one
// step or one sequence, the suspend hook trims the operator's buttons, and
// the state words and send routines here are what the other processors and
// the media scheduler use of the engine.
#include <cstdio>

#include "Core/MON/MON.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPENGSEQ.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"
#include "Prd/PRD.h"

u32 MDHCTPENGINE_TECDrumPosition = 0;
u32 MDHCTPENGINE_EdgeDetectPositions[2] = {};
u8 MDHCTPENGINE_FirstActuationFlags[3] = {};
// Holds the jog the monitor asks for. F_ZStage falls back on it when 7621 arrives without
// arguments, and as long as it is all zero the jog has distance 0 and no velocity of its own.
MDHCTPMOP_MotionRecord MDHCTPMOP_ZStageJog = {};
// The same fallback for the move, 7622. Its value is a target position, where the jog record's
// value is a distance.
MDHCTPMOP_MotionRecord MDHCTPMOP_ZStageMove = {};

namespace {
// Every core call below takes this processor number, so flags, faults and sequences land in the
// engine's own record.
constexpr u16 P = MDH_ENGINE;
// Written and read here only through the Get and Set pair further down, which pass it on
// unchanged. It starts at 0.
u32 F_AutoLoadStatus = 0;

// The automatic-calibration sequence holds no step: only its end row.
const MDH_SequenceStep F_AutoCalibrate[] = {{"Engine Auto Calibrate: End", nullptr, MDH_NEXT, MDH_NEXT, 0}};

// The table of an engine sequence code. The release (7671) leaves a plate to
// the operator on an autoloader and unloads it onto the load table without.
const MDH_SequenceStep* F_Table(u16 code) {
    if (code == 7671) return MDHCTP_Opt.autoloader != 0 ? MDHCTPENGSEQ_AutoTable(7671) : MDHCTPENGMAN_Table(7671);
    // The automatic tables are asked first and the manual ones only when they have no entry, so a
    // code known to both would run the automatic sequence. A code known to neither gives a null
    // table.
    const MDH_SequenceStep* t = MDHCTPENGSEQ_AutoTable(code);
    return t != nullptr ? t : MDHCTPENGMAN_Table(code);
}
// The table is looked up afresh for each command, so the autoloader option that applies to 7671 is
// the one set when the command runs.
u8 F_Run(u16 code) { return MDHCORE_CommandSequence(P, F_Table(code)); }
// Used for the two initialising codes, 7669 and 7673. The other sequence codes go through F_Run
// and leave the flag as it was.
u8 F_RunInit(u16 code) {
    const u8 ok = F_Run(code);
    // The flag takes the result in both directions: a failed initialisation also withdraws an
    // earlier success. MDHCTPENGINE_SuspendCheck reads it before it leaves eject on offer for
    // action class 4.
    MDHCORE_FlagSet(P, MDHFRDEF_TASK_INITIALIZED, ok);
    return ok;
}

// Head stage jog (7621) and move (7622): distance or position in um and
// velocity in um/s as the command's own arguments carry them (the monitor's
// motion record when it came without arguments).
u8 F_ZStage(u16 code) {
    // The fallback record is picked by code before unpacking, so a jog can't pick up the numbers
    // of a stored move or the reverse.
    const MDHCTPMOP_MotionRecord r = MDHCTPMOP_MotionUnpack(MDH_Processors[P].media_arguments,
                                                            code == 7621 ? MDHCTPMOP_ZStageJog : MDHCTPMOP_ZStageMove);
    const bool jog = code == 7621;
    // A velocity of 0 means that none was given. The text then leaves the speed out, since the
    // stage will move at the default and not at 0.
    if (r.velocity != 0)
        MON_Printf(jog ? "ZStage jog %y mm at %y mm/s\n" : "ZStage move to %y mm at %y mm/s\n", r.value, r.velocity);
    else
        MON_Printf(jog ? "ZStage jog %y mm\n" : "ZStage move to %y mm\n", r.value);
    // The factor 0.001 turns um into mm and um/s into mm/s: a value of 12500 with velocity 5000
    // becomes 12.5 mm at 5 mm/s, and the same value with velocity 0 runs at 0.2. The true or false
    // in front tells the motion routine whether the value is relative or absolute.
    return MDHCTPENGINE_ZStageMotion(code == 7621, r.value * 0.001, r.velocity != 0 ? r.velocity * 0.001 : 0.2, 0.2);
}

// Reports the code in three places: the reply message, the engine's fault record and the customer
// log. Besides foreign codes it catches the gaps in the engine's own range, such as 7610, 7611,
// 7639 to 7642 and 7681.
u8 F_Unrecognized(MSG_Message* message) {
    MSG_ErrorSetup(message, MDH_ERR_UNKNOWN_COMMAND, 0);
    // The reply's code alone would leave a stale or empty fault behind.
    MDHCORE_FaultSet(P, MDH_ERR_UNKNOWN_COMMAND, 0);
    VBS_Printf(MDH_VBS_CUSTOMER, "%s: unrecognized engine command!\n", "Error");
    return 0;
}

}  // namespace

// ---- Common step starts ---------------------------------------------------------------------

u8 MDHCTPENGINE_StepAnnounce(const char* text) {
    // The text is optional. With a null pointer nothing is announced but the abort check below
    // still decides, which is how MDHCTPENGINE_FlyoffGuard uses this routine.
    if (text != nullptr)
        VBS_Printf(MDH_VBS_SERVICE, "(ID:%lu) %s\n", static_cast<unsigned long>(MDHCORE_JobIdGet(P)), text);
    // 1 means that the step may go ahead. A step that ignores a 0 would start a mechanism although
    // an abort is pending.
    if (MDHCORE_AbortCheck(P) == 0) return 1;
    // A null text is replaced by an empty one here, because %s must not be given a null pointer.
    VBS_Printf(MDH_VBS_SERVICE, "Engine abort error detected - not doing command (%s)\n", text != nullptr ? text : "");
    return 0;
}

// Only prints: it has no job id and no abort check, so a step that uses it instead of
// MDHCTPENGINE_StepAnnounce gets no go-ahead from it.
void MDHCTPENGINE_StepTextPrint(const char* text) {
    if (text != nullptr) VBS_Printf(MDH_VBS_SERVICE, "%s\n", text);
}

// Returns 1 only when no abort is pending and no flyoff is latched. The abort comes first, so an
// aborted command neither touches the media state nor raises the flyoff fault.
u8 MDHCTPENGINE_FlyoffGuard(void) {
    if (MDHCTPENGINE_StepAnnounce(nullptr) == 0) return 0;
    if (PRD_FlyoffLatchedGet() == 0) return 1;
    return MDHCTPENGINE_FlyoffFault();
}

// A flyoff latched: the drum is declared empty for the scheduler and the
// operator asked to take the plate out. The step fails either way, never
// carrying on past a flyoff; when the store refused to book the drum empty
// its own fault stands, so Media Removed is not offered for a plate the
// store still holds on the drum.
u8 MDHCTPENGINE_FlyoffFault(void) {
    if (MDHCTPUTIL_MediaInEngineSet(P, 0) != 0) MDHCORE_FaultSet(P, 40724, MDH_BUTTON_MEDIA_REMOVED);
    return 0;
}

// Returns 1 when the engine is simulated, so a step can print its text and leave before it touches
// hardware. On a real engine it prints nothing and returns 0.
u8 MDHCTPENGINE_Simulated(const char* text) {
    if (MDHCORE_SimulatedCheck(P) == 0) return 0;
    // The text goes through %s, so a percent sign in it is not taken as a format. No newline is
    // added; the caller's text must carry its own.
    if (text != nullptr) VBS_Printf(MDH_VBS_DEBUG, "%s", text);
    return 1;
}

// ---- State words ----------------------------------------------------------------------------

u8 MDHCTPENGINE_MediaLoadingCheck(void) { return MDHCTP_Mh.media_in_engine == 3 ? 1 : 0; }
// State 4 is what the sequences book as media fully on the drum, 3 as partly on and 0 as off. This
// check and the loading check above can therefore not both hold.
u8 MDHCTPENGINE_MediaLoadedCheck(void) { return MDHCTP_Mh.media_in_engine == 4 ? 1 : 0; }
// The status is written through the pointer without a test, so the caller must pass a valid one.
void MDHCTPENGINE_AutoLoadStatusGet(u32* status) { *status = F_AutoLoadStatus; }
void MDHCTPENGINE_AutoLoadStatusSet(u32 status) { F_AutoLoadStatus = status; }

// Tells the unload table whether the backbone is out of its way. A simulated engine counts as
// clear without its position being read.
u8 MDHCTPENGINE_UnloadTableClearCheck(void) {
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    switch (MDHCTPENGINE_BackbonePositionGet()) {
        // Only these four positions count as clear. Any other value, including one that names no
        // known position, falls through to the fault.
        case 2: case 4: case 6: case 8: return 1;
        default: break;
    }
    // The fault is booked on the unload table and not on the engine, because it is the unload
    // table's command that cannot go on.
    MDHCORE_FaultSet(MDH_UNLOADTABLE, 40726, 15);
    return 0;
}

// ---- Task, handler, suspend hook ------------------------------------------------------------

void MDHCTPENGINE_TaskEntry(UNSIGNED index, VOID* unused) {
    if (MDHCTP_Opt.autoloader != 0) {
        // With an autoloader one release sequence fills all four recovery slots, so whichever
        // recovery is chosen ends in the same handling of the plate.
        const MDH_SequenceStep* r = MDHCTPENGMAN_AutoReleaseTable();
        MDHCORE_RecoverySet(P, r, r, r, r);
    } else {
        // Without an autoloader the slots differ: the manual unload, the manual release, and the
        // initialisation for the last two. The manual tables are named directly, so F_Table plays
        // no part in recovery.
        MDHCORE_RecoverySet(P, MDHCTPENGMAN_Table(7672), MDHCTPENGMAN_Table(7671), MDHCTPENGMAN_Table(7669),
                            MDHCTPENGMAN_Table(7669));
    }
    // The recovery tables have to be in place before control passes to the common processor task,
    // so that even a fault in the first command finds them.
    MDHCORE_ProcessorTask(index, unused);
}

u8 MDHCTPENGINE_SuspendCheck(void) {
    // Taken by reference, since the button mask is trimmed in the processor record itself.
    MDH_ProcessorRecord& r = MDH_Processors[P];
    // A command without media arguments counts as class 0, for which no button is taken away.
    const u32 cls = r.media_arguments != nullptr ? r.media_arguments->ActionClass : 0;
    switch (cls) {
        case 1: case 2: r.buttons &= ~MDH_BUTTON_EJECT; break;
        // An unload offers neither eject nor release: the plate is already on its way off.
        case 3: case 5: r.buttons &= ~(MDH_BUTTON_EJECT | MDH_BUTTON_RELEASE); break;
        case 4:
            // Class 4 keeps eject only with a plate partly or fully on the drum and an initialised
            // engine. With state 4 but the initialised flag down, eject goes.
            if (!((MDHCTP_Mh.media_in_engine == 3 || MDHCTP_Mh.media_in_engine == 4) &&
                  MDHCORE_FlagCheck(P, MDHFRDEF_TASK_INITIALIZED) != 0))
                r.buttons &= ~MDH_BUTTON_EJECT;
            break;
        default: break;
    }
    // At least one button must remain or the operator could not leave the suspended state. If the
    // mask held just eject and release and the class is 3, both are removed, the mask becomes 0
    // and release is put back, although the case above had dropped it.
    if (r.buttons == 0) {
        VBS_Printf(MDH_VBS_CUSTOMER, "WARNING: All suspend buttons removed, forcing release\n");
        r.buttons = MDH_BUTTON_RELEASE;
    }
    // The result is 1 whatever was trimmed; the outcome is in the button mask alone.
    return 1;
}

u8 MDHCTPENGINE_CommandHandler(MSG_Message* message) {
    // Starts at 0, which matches no case, so a message that yields no code ends as unrecognized.
    MSG_CmdCode code = 0;
    MSG_CmdCodeGet(message, &code);
    VBS_Printf(MDH_VBS_DEBUG, "Engine command received %d\n", static_cast<int>(code));
    switch (code) {
        // The release after a media's command: the engine has nothing to
        // release, and says so without calling the code unknown.
        case 7203: return 0;
        case 7602: return MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_LEC);
        case 7603: return MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_TEC);
        case 7604: return MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_ROLLER);
        case 7605: return MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_PARK_ACTUATION);
        case 7606: return MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_PARK);
        case 7607: return MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_LEC_LOAD);
        case 7608: return MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_LEC_UNLOAD);
        case 7609: return MDHCTPENGINE_DrumCalibrate();
        case 7612: return MDHCTPENGINE_Act(MDHCTPENGINE_DVP_INIT);
        case 7613: return MDHCTPENGINE_Act(MDHCTPENGINE_DVP_ON);
        case 7614: return MDHCTPENGINE_Act(MDHCTPENGINE_DVP_OFF);
        // These codes share one routine, which is handed the code to tell them apart.
        case 7615: case 7617: case 7618: case 7619: case 7620: case 7616: return MDHCTPENGINE_ZStageStep(code);
        case 7621: case 7622: return F_ZStage(code);
        case 7623: return MDHCTPENGINE_Check(MDHCTPENGINE_DOOR_INIT);
        case 7624: return MDHCTPENGINE_Check(MDHCTPENGINE_DOOR_OPEN);
        case 7625: return MDHCTPENGINE_Check(MDHCTPENGINE_DOOR_CLOSE);
        case 7626: return MDHCTPENGINE_Act(MDHCTPENGINE_RLR_INIT);
        case 7627: return MDHCTPENGINE_Act(MDHCTPENGINE_RLR_OFF);
        case 7628: return MDHCTPENGINE_Act(MDHCTPENGINE_RLR_ON);
        case 7629: return MDHCTPENGINE_Act(MDHCTPENGINE_BM_INIT);
        case 7630: return MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_HU, 1);
        case 7631: return MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_TU, 1);
        case 7632: return MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_HL, 1);
        case 7633: return MDHCTPENGINE_Backbone(MDHCTPENGINE_BM_TL, 1);
        case 7634: return MDHCTPENGINE_Act(MDHCTPENGINE_TEC_INIT);
        case 7635: return MDHCTPENGINE_Act(MDHCTPENGINE_TEC_OFF);
        case 7636: return MDHCTPENGINE_Act(MDHCTPENGINE_TEC_ON);
        case 7637: return MDHCTPENGINE_Act(MDHCTPENGINE_TEC_LOCK);
        case 7638: return MDHCTPENGINE_Act(MDHCTPENGINE_TEC_UNLOCK);
        case 7643: case 7644: case 7645: case 7646: case 7647: case 7648: case 7649: case 7650:
            return MDHCTPENGINE_TecTransfer(code);
        case 7651: return MDHCTPENGINE_Act(MDHCTPENGINE_LEC_INIT);
        case 7652: return MDHCTPENGINE_Act(MDHCTPENGINE_LEC_OFF);
        case 7653:
            // The clamp is first sent off with the NW action, then the registration pins are
            // tested, then the plain off action follows. The chain stops at the first 0, so after
            // a failed continuity test the last action is not run.
            return MDHCTPENGINE_Act(MDHCTPENGINE_LEC_OFF_NW) && MDHCTPENGINE_RegistrationContinuityTest() &&
                           MDHCTPENGINE_Act(MDHCTPENGINE_LEC_OFF)
                       ? 1
                       : 0;
        case 7654: return MDHCTPENGINE_Act(MDHCTPENGINE_LEC_ON);
        case 7655: return MDHCTPENGINE_Act(MDHCTPENGINE_LEC_ON_FORCE);
        case 7656: return MDHCTPENGINE_Act(MDHCTPENGINE_BAL_INIT);
        case 7657: return MDHCTPENGINE_Act(MDHCTPENGINE_BAL_AWAY_RETRACT);
        case 7658: return MDHCTPENGINE_Act(MDHCTPENGINE_BAL_AWAY_EXTEND);
        case 7659: return MDHCTPENGINE_Act(MDHCTPENGINE_BAL_HOME_RETRACT);
        case 7660: return MDHCTPENGINE_Act(MDHCTPENGINE_BAL_HOME_EXTEND);
        case 7661: return MDHCTPENGINE_DrumBalance();
        case 7662: return MDHCTPENGINE_BalanceWeightFind();
        case 7663: return MDHCTPENGINE_BalancerCalibrate();
        case 7664: return MDHCTPENGINE_EngineTime();
        // Runs the local table directly, as F_Table is not asked about 7665. It holds only an end
        // row, so the command moves nothing.
        case 7665: return MDHCORE_CommandSequence(P, F_AutoCalibrate);
        case 7666: return F_Run(7666);
        case 7667: return F_Run(7667);
        case 7668: return F_Run(7668);
        // This code and 7673 go through F_RunInit, because their result decides whether the engine
        // counts as initialised.
        case 7669: return F_RunInit(7669);
        case 7670: return F_Run(7670);
        // The only sequence code whose table depends on the autoloader option; see F_Table.
        case 7671: return F_Run(7671);
        case 7672: return F_Run(7672);
        case 7673: return F_RunInit(7673);
        case 7674: return F_Run(7674);
        case 7675: return F_Run(7675);
        case 7676: return F_Run(7676);
        case 7677: return F_Run(7677);
        case 7678: return F_Run(7678);
        case 7679: return F_Run(7679);
        case 7680: return MDHCTPENGINE_DrumStep(MDHCTPENGINE_DRUM_UNLOAD_TO_LOADTABLE);
        case 7682: case 7683: case 7684: case 7685: return MDHCTPENGINE_OffsetSet(code);
        case 7686: return MDHCTPENGINE_BalancerArithmeticTest();
        case 7687: return MDHCTPENGINE_PFBarDown(P);
        // The bar routines take the processor as an argument, unlike the other actions here, so
        // the engine passes its own number.
        case 7688: return MDHCTPENGINE_PFBarUp(P);
        case 7689: return MDHCTPENGINE_PFBarPcupsOn(P);
        case 7690: return MDHCTPENGINE_PFBarPcupsOff(P);
        case 7691: return MDHCTPENGINE_PFBarInnerExtend(P);
        case 7692: return MDHCTPENGINE_PFBarInnerRetract(P);
        case 7693: return MDHCTPENGINE_PFBarOuterExtend(P);
        case 7694: return MDHCTPENGINE_PFBarOuterRetract(P);
        default: return F_Unrecognized(message);
    }
}

// Registers the sequence tables of the engine first and then the one table that is private to this
// file and so can be named only here.
void MDHCTPENGINE_TablesRegister(void) {
    MDHCTPENGSEQ_TablesRegister();
    MDHCORE_TableRegister("Engine", F_AutoCalibrate);
}

// ---- Send routines of the action arrays ----------------------------------------------------

#define F_SEND(NAME, CODE)                                                                           \
    u16 NAME(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments) {                  \
        return MDHCORE_CommandSend(P, CODE, user, callback, arguments);                              \
    }
// Each send routine binds one sequence code and hands back what MDHCORE_CommandSend returns; the
// sequence's result is not known at that point. The caller chooses the code by choosing the
// routine, except that the release sends 7671 in both setups and F_Table picks the table when it
// runs.
F_SEND(MDHCTPENGINE_InitSend, 7669)
F_SEND(MDHCTPENGINE_AInitSend, 7673)
F_SEND(MDHCTPENGINE_LoadSend, 7670)
F_SEND(MDHCTPENGINE_ALoadStartSend, 7674)
F_SEND(MDHCTPENGINE_ALoadMiddleSend, 7675)
F_SEND(MDHCTPENGINE_ALoadEndSend, 7676)
F_SEND(MDHCTPENGINE_UnloadSend, 7672)
F_SEND(MDHCTPENGINE_AUnloadPrepareSend, 7677)
F_SEND(MDHCTPENGINE_AUnloadStartSend, 7678)
F_SEND(MDHCTPENGINE_AUnloadEndSend, 7679)
F_SEND(MDHCTPENGINE_CalibrateSend, 7666)
F_SEND(MDHCTPENGINE_CalibrateAutoSend, 7667)
F_SEND(MDHCTPENGINE_PlateLengthSensorCalibrateSend, 7668)
F_SEND(MDHCTPENGINE_ReleaseSend, 7671)
#undef F_SEND

// ---- Error lists ("MDHENG", "MDHENG2") ---------------------------------------------------------
namespace {
// Short names for the two severities, to keep the rows of the lists below readable.
constexpr ERR_ErrorClass F7 = ERR_CLASS_FATAL;
constexpr ERR_ErrorClass F3 = ERR_CLASS_RECOVERABLE;
}  // namespace

// Pairs each fault code with its operator text and severity, up to the row with code 0 and a null
// text, which must stay last. The placeholders in a text are filled from the arguments given where
// the fault is raised, so changing their number, kind or order means changing those places too.
const ERR_ErrorListEntry MDHCTPENGINE_ErrorList[] = {
    {40515, "Dual plates loaded where only one was expected", F3},
    {40607, "Clamps expected to be on the trailing edge backbone, but they were not detected", F3},
    {40608, "Clamps detected on the trailing edge backbone, but they were not expected", F3},
    {40616, "Roller timeout: Failed to %s sensor. [%s]", F7},
    {40623, "Registration continuity check failed, check media in leading edge clamp ", F7},
    {40624, "Media being loaded has been measured to have an unexpected main scan length", F3},
    {40625, "Media being loaded has an invalid mainscan length, min=%y mm, max=%y mm", F7},
    {40626, "Media being loaded has an invalid subscan length, min=%y mm, max=%y mm", F7},
    {40628, "Media expected on the loadtable, but none was found", F7},
    {40629, "Media partially loaded on drum, use RELEASE then remove the media", F3},
    {40630, "Media fully on drum", F7},
    {40634, "Media is expected on the drum, but no media was found", F7},
    {40635, "Cannot execute command because the drum is moving", F7},
    {40636, "Drum not at the expected position, position may have shifted because of outside interaction", F7},
    {40637, "Drum diameter improperly specified, check parameters", F7},
    {40639, "Could not find balancer arms, make sure that the tabs are blocking the sensors", F7},
    {40640, "Fix angle for the balance too small for balancer arms, balancer arms cannot support specified media dimensions", F7},
    {40652, "Cannot calibrate (media size measurement sensor bypassed)", F7},
    {40654, "Cannot balance drum (balancer sensor bypassed)", F7},
    {40656, "Home side balancer sensor is not detecting the tab after balancing move, check to make sure the actuator is working ", F7},
    {40657, "Away side balancer sensor is not detecting the tab after balancing move, check to make sure the actuator is working ", F7},
    {40658, "Media has invalid main scan length, it is smaller than expected", F3},
    {40659, "Media has invalid main scan length, it is larger than expected", F7},
    {40660, "Command could not be completed since the start button was bypassed", F7},
    {40663, "Leading edge clamp timeout: Failed to %s sensor. [%s]", F3},
    {40664, "Trailing edge backbone timeout: Failed to %s sensor. [%s]", F3},
    {40670, "Please move clamps to park position, then select RESUME", F7},
    {40673, "Balancer timeout: Failed to %s sensor. [%s]", F7},
    {40675, "The roller was found on the drum, but was not expected", F7},
    {40677, "The leading edge clamp was expected closed, but was found to be open", F7},
    {40679, "Software error.  Invalid registration pin combination", F7},
    {40681, "Backbone timeout: Failed to %s sensor. [%s]", F7},
    {40682, "Backbone position cannot be determined", F7},
    {40685, "The trailing edge clamps are not at the expected drum position", F7},
    {40686, "Cannot actuate the leading edge clamp at the current drum position", F7},
    {40687, "Cannot actuate the trailing edge clamps at the current drum position", F7},
    {40688, "Plate door timeout: Failed to %s sensor. [%s]", F7},
    {40689, "The plate door was found to be open when it should be closed", F7},
    {40690, "Timeout waiting for load button, releasing media", F7},
    {40691, "The drop table is open, please close drop table to continue", F7},
    {40692, "Engine is busy, media on drum state not changed", F7},
    {40693, "Please remove media detected on load table", F3},
    {0, nullptr, 0},
};

// Continues the engine's codes from 40723 and closes with its own zero row. The flyoff fault 40724
// and the unload table's 40726, both raised above, take their texts from here.
const ERR_ErrorListEntry MDHCTPENGINE_ErrorList2[] = {
    {40723, "Invalid stack count and media subscan size combination", F7},
    {40724, "Unlock panels from PC.\nFlyoff sensor triggered.  Open rear hood and remove media/obstruction from engine.\nLock Panels.", F3},
    {40725, "Invalid stack count and rotate flag combination", F7},
    {40726, "The engine is not clear for the unload table", F3},
    {40727, "Registration failed", F3},
    {40728, "Media is too large to rotate", F7},
    {40729, "Drum vacuum timeout:  Failed to achieve vacuum threshold (%lu) within %lu ms (only reached %lu). [%s]", F3},
    {40730, "Cannot move the engine, it has not been initialized", F7},
    {40731, "Registration failed.  Unexpected contact with pin %u", F3},
    {40732, "Unable to move the head (Z) stage, it is locked", F3},
    {40733, "Registration init failed.  Registration sensor stuck on [%s].", F7},
    {40735, "Registration continuity check failed", F7},
    {40736, "Registration monitor hardware failure (always on)", F7},
    {40737, "Registration monitor hardware failure (always off)", F7},
    {40738, "The specified media is not configured for media handling", F7},
    {40739, "Invalid stack count and media mainscan size combination", F7},
    {40746, "Pcup-funnel bar timeout: Failed to %s sensor. [%s]", F3},
    {0, nullptr, 0},
};
