// The unload table (processor 5): its task, command handler, suspend hook,
// the step announcement, the send routines of the action arrays, the
// performance stamps and its answer to the processors that move into its
// space (the fetcher's carriage and the engine's PF bar must not enter
// while the table is tilted or on its way; the fault goes to the asker).
#include <cstring>

#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

u8 MDHCTPUNLOADTB_TiltRequested = 0;
MDHCTPMOP_MotionRecord MDHCTPMOP_UnloadTableJog = {};
MDHCTPMOP_MotionRecord MDHCTPMOP_UnloadTableMove = {};
MDHCTPMOP_MotionRecord MDHCTPMOP_PunchJog = {};
MDHCTPMOP_MotionRecord MDHCTPMOP_PunchMove = {};

namespace {
constexpr u16 P = MDH_UNLOADTABLE;
}  // namespace

void MDHCTPUNLOADTB_Stamp(const char* name) { MDHCTP_PerformanceStamp(P, name); }

bool MDHCTPUNLOADTB_Sim(const char* text) {
    if (MDHCORE_SimulatedCheck(P) == 0) return false;
    if (text != nullptr) VBS_Printf(MDH_VBS_DEBUG, "%s", text);
    return true;
}

u8 MDHCTPUNLOADTB_StepAnnounce(const char* text) {
    if (text != nullptr)
        VBS_Printf(MDH_VBS_SERVICE, "(ID:%lu) %s\n", static_cast<unsigned long>(MDHCORE_JobIdGet(P)), text);
    if (MDHCORE_AbortCheck(P) == 0) return 1;
    VBS_Printf(MDH_VBS_SERVICE, "Unload table abort error detected - not doing command (%s)\n", text != nullptr ? text : "");
    return 0;
}

u8 MDHCTPUNLOADTB_UntiltedCheck(u16 processor) {
    if (MDHCORE_SimulatedCheck(MDH_UNLOADTABLE) != 0) {
        VBS_Printf(MDH_VBS_DEBUG, "Unload table untilted ( simulation )\n");
        return 1;
    }
    const bool tilted = MDHCTP_PointOn("UT_SensorUnloadTableTilt") && !MDHCTP_PointBypassed("UT_SensorUnloadTableTilt");
    const bool untilted = MDHCTP_PointOn("UT_SensorUnloadTableUntilt") || MDHCTP_PointBypassed("UT_SensorUnloadTableUntilt");
    if (MDHCTPUNLOADTB_TiltRequested == 0 && !tilted && untilted && !MDHCTP_PointOn("UT_UnloadTableTiltDrive") &&
        MDHCTP_PointOn("UT_UnloadTableUntiltDrive"))
        return 1;
    MDHCORE_FaultSet(processor, 40820, 15);
    return 0;
}

// ---- Task, suspend hook, commands -------------------------------------------------------------

void MDHCTPUNLOADTB_TaskEntry(UNSIGNED index, VOID* unused) {
    const MDH_SequenceStep* release = MDHCTPUNLOADTB_ReleaseTable();
    MDHCORE_RecoverySet(P, nullptr, release, MDHCTPUNLOADTB_MediaRemovedTable(), release);
    MDHCORE_ProcessorTask(index, unused);
}

u8 MDHCTPUNLOADTB_SuspendHook(void) {
    MDH_ProcessorRecord& r = MDH_Processors[P];
    r.buttons &= ~(MDH_BUTTON_CANCEL | MDH_BUTTON_EJECT | 0x20u);
    if ((r.buttons & MDH_BUTTON_MEDIA_REMOVED) != 0 || r.abort_fault == 0) {
        if (r.buttons == 0) {
            VBS_Printf(MDH_VBS_CUSTOMER, "WARNING: All suspend buttons removed, forcing release\n");
            r.buttons = MDH_BUTTON_RELEASE;
        }
        return 1;
    }
    // An abort stands: nothing but a release can bring the table back.
    r.buttons = MDH_BUTTON_RELEASE;
    return 1;
}
u8 MDHCTPUNLOADTB_SuspendCheck(void) { return MDHCTPUNLOADTB_SuspendHook(); }

namespace {

// Jog and move codes of the monitor: distance or target and velocity in
// thousandths, carried by the command's own arguments (a later jog typed
// before this one is taken up cannot change it); 0 velocity takes the
// device's own.
u8 F_MonitorMotion(u16 code) {
    const bool punch = code == 7869 || code == 7870;
    const bool jog = code == 7836 || code == 7869;
    const MDHCTPMOP_MotionRecord r =
        MDHCTPMOP_MotionUnpack(MDH_Processors[P].media_arguments, punch ? (jog ? MDHCTPMOP_PunchJog : MDHCTPMOP_PunchMove)
                                                                        : (jog ? MDHCTPMOP_UnloadTableJog : MDHCTPMOP_UnloadTableMove));
    const double d = r.value / 1000.0, v = r.velocity / 1000.0;
    const char* const longs[4] = {"Unload table jog %y mm at %y mm/s\n", "Unload table move to %y mm at %y mm/s\n",
                                  "Punch jog %y mm at %y mm/s\n", "Punch move to %y mm at %y mm/s\n"};
    const char* const shorts[4] = {"Unload table jog %y mm\n", "Unload table move to %y mm\n", "Punch jog %y mm\n",
                                   "Punch move to %y mm\n"};
    const u16 k = static_cast<u16>((punch ? 2 : 0) + (jog ? 0 : 1));
    if (r.velocity != 0)
        MON_Printf(longs[k], MDHCTP_Y(d), MDHCTP_Y(v));
    else
        MON_Printf(shorts[k], MDHCTP_Y(d));
    if (punch) {
        const double speed = r.velocity != 0 ? v : 5.0;
        return jog ? MDHCTPUNLOADTB_PunchJog("Punch jog", d, speed, 5, 1, 1)
                   : MDHCTPUNLOADTB_PunchMoveTo("Punch move to position", d, speed, 5, 1, 1);
    }
    const double speed = r.velocity != 0 ? v : 200.0;
    return jog ? MDHCTPUNLOADTB_Jog("Unload table jog", d, speed, 500, 1, 1)
               : MDHCTPUNLOADTB_MoveTo("Unload table move to position", d, speed, 500, 1, 1);
}

// The rotation cycle of 7814: stops at the first failure.
u8 F_RotationCycle(void) {
    return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_CC_ROTATE) && MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_CC_VACOFF) &&
           MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_CC_DOWN) && MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_CC_UNROTATE) &&
           MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_CC_VACON_NW) && MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_CC_UP) &&
           MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_CC_VACON);
}

u8 F_Single(u16 code) {
    switch (code) {
        case 7812: return MDHCTPUNLOADTB_Tilt();
        case 7813: return MDHCTPUNLOADTB_Untilt();
        case 7814: return F_RotationCycle();
        case 7815: return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_CC_ROTATE);
        case 7816: return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_CC_UNROTATE);
        case 7817: return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_CC_UP);
        case 7818: return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_CC_DOWN);
        case 7819: return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_CC_VACON);
        case 7820: return MDHCTPUNLOADTB_Actuate(MDHCTPUNLOADTB_CC_VACOFF);
        case 7834: return MDHCTPUNLOADTB_CurrentOff();
        case 7835: return MDHCTPUNLOADTB_HomeStep();
        case 7836: case 7838: case 7869: case 7870: return F_MonitorMotion(code);
        case 7837: return MDHCTPUNLOADTB_TiltDistanceJog(0);
        case 7844: return MDHCTPUNLOADTB_MoveHomeStep();
        case 7845: return MDHCTPUNLOADTB_MoveRotateStep();
        case 7846: return MDHCTPUNLOADTB_MoveTo("Unload table move to plate grab position", 5, 400, 1000, 1, 1);
        case 7847: return MDHCTPUNLOADTB_MoveEject(1, 0);
        default: break;
    }
    if (code >= 7821 && code <= 7832) {
        // Left, right, left/right: up, down, vac on (verified), vac off.
        static const u8 action[4] = {0, 1, 3, 4};
        const u16 i = static_cast<u16>(code - 7821);
        return MDHCTPUNLOADTB_CupStep(static_cast<u8>(1 + i / 4), action[i % 4]);
    }
    return MDHCTPUNLOADTB_PunchCode(code);
}

bool F_Known(u16 code) {
    if (code == 7808 || code == 7833 || (code >= 7839 && code <= 7843)) return false;
    return code >= 7804 && code <= 7871;
}

// A tilt requested by a sequence stands only until that sequence verifies the
// tilt: one that ends first (cancelled, aborted, failed) takes its request
// with it, or the table would read tilted to the engine and fetcher for good.
u8 F_Sequence(const MDH_SequenceStep* table) {
    const u8 ok = MDHCORE_CommandSequence(P, table);
    MDHCTPUNLOADTB_TiltRequested = 0;
    return ok;
}

}  // namespace

u8 MDHCTPUNLOADTB_CommandHandler(MSG_Message* message) {
    MSG_CmdCode code = 0;
    MSG_CmdCodeGet(message, &code);
    VBS_Printf(MDH_VBS_DEBUG, "UnloadTable command received %d\n", static_cast<int>(code));
    if (code == MDHFRDEF_MSG_MEDIA_RELEASE || code == MDH_CMD_RELEASE)
        return F_Sequence(MDHCTPUNLOADTB_ReleaseTable());
    if (!F_Known(code)) {
        MDHCORE_FaultSet(P, MDH_ERR_UNKNOWN_COMMAND, 0);
        VBS_Printf(MDH_VBS_CUSTOMER, "%s: unrecognized unload table command!\n", "Error");
        return 0;
    }
    if (code == 7804) {
        const u8 ok = F_Sequence(MDHCTPUNLOADTB_InitTable());
        MDHCORE_FlagSet(P, MDHFRDEF_TASK_INITIALIZED, ok);
        return ok;
    }
    if (code >= 7805 && code <= 7810 && !MDHCORE_FlagCheck(P, MDHFRDEF_TASK_INITIALIZED)) {
        MDHCORE_FaultSet(P, 40804, 15);
        return 0;
    }
    const MDH_SequenceStep* t = MDHCTPUNLOADTB_Table(code);
    if (t != nullptr) return F_Sequence(t);
    return F_Single(code);
}

// ---- Send routines of the action arrays -------------------------------------------------------

#define F_SEND(NAME, CODE) \
    u16 NAME(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments) { return MDHCORE_CommandSend(P, CODE, user, callback, arguments); }
F_SEND(MDHCTPUNLOADTB_InitSend, 7804)
F_SEND(MDHCTPUNLOADTB_UnloadStartSend, 7805)
F_SEND(MDHCTPUNLOADTB_MediaSetSend, 7806)
F_SEND(MDHCTPUNLOADTB_HandoffCompleteSend, 7807)
F_SEND(MDHCTPUNLOADTB_HandoffCompleteCenterSend, 7809)
F_SEND(MDHCTPUNLOADTB_CenterCupsVacOnSend, 7810)
F_SEND(MDHCTPUNLOADTB_PunchSend, 7811)
#undef F_SEND

