// The ejector (processor 6): the carriage at the end of the plate's path
// that pushes the imaged plate sideways off the unload table into the plate
// processor, centres a plate on the table and shifts it to its punch
// position. Its task entry, command handler, suspend hook, send routines,
// the unload table's clearance check and its performance stamps live here;
// the sequences are in MDHCTPEJECTSEQ and the stepper motions in
// MDHCTPEJECTMOT.
#include <cmath>
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

// Turns ejector command codes into step sequences or direct pusher and motion calls. The send
// routines post a code to the ejector's processor, and the command handler then picks a step table
// or a single call and returns 1 for success or 0 for failure. Init has to succeed first, because
// its result becomes the initialized flag that plate commands 12902 to 12907 test. The step
// helpers here give the sequence code its shared abort, simulation and media argument handling.
// The clearance check differs in that it takes the processor that is to carry the fault as an
// argument.
MDHCTPMOP_MotionRecord MDHCTPMOP_EjectorJog = {};
MDHCTPMOP_MotionRecord MDHCTPMOP_EjectorMove = {};

namespace {
constexpr u16 P = MDH_EJECTOR;

u8 F_Unrecognized(MSG_Message* message) {
    MSG_ErrorSetup(message, MDH_ERR_UNKNOWN_COMMAND, 0);
    // The reply's code alone would leave a stale or empty fault behind.
    MDHCORE_FaultSet(P, MDH_ERR_UNKNOWN_COMMAND, 0);
    VBS_Printf(MDH_VBS_CUSTOMER, "%s: unrecognized loader command!\n", "Error");
    return 0;
}

u8 F_Sequence(u16 which) { return MDHCORE_CommandSequence(P, MDHCTPEJECTOR_Table(which)); }

// A plate command moves the carriage: it needs a successful Ejector Init first.
u8 F_Gated(u16 which) {
    if (MDHCORE_FlagCheck(P, MDHFRDEF_TASK_INITIALIZED) == 0) {
        MDHCORE_FaultSet(P, 45905, 15);
        return 0;
    }
    return F_Sequence(which);
}

// Jog (12915) and move (12916) from the monitor: distance or target in um and
// velocity in um/s (0: 300 mm/s) from the monitor's motion record.
u8 F_MonitorMotion(u16 code) {
    // The monitor fills these records beforehand, so a command without new values repeats the last
    // ones.
    const MDHCTPMOP_MotionRecord& r = code == 12915 ? MDHCTPMOP_EjectorJog : MDHCTPMOP_EjectorMove;
    const bool jog = code == 12915;
    if (r.velocity != 0)
        MON_Printf(jog ? "Ejector jog %y mm at %y mm/s\n" : "Ejector move to %y mm at %y mm/s\n", r.value, r.velocity);
    else
        MON_Printf(jog ? "Ejector jog %y mm\n" : "Ejector move to %y mm\n", r.value);
    // Micrometres become millimetres here: a velocity of 250000 gives 250.0 mm/s, and a value of
    // 12500 gives 12.5 mm.
    const double speed = r.velocity != 0 ? r.velocity * 0.001 : 300.0;
    return code == 12915 ? MDHCTPEJECTOR_Jog(r.value * 0.001, speed, 500.0, 1, 1)
                         : MDHCTPEJECTOR_Move(r.value * 0.001, speed, 500.0, 1, 1);
}

u8 F_TableTime(void) {
    // A plate recorded on the ejector fails the command before the notes print, with the fault
    // already set by the check.
    if (MDHCTPEJECTOR_PlateOnEjectorCheck() == 0) return 0;
    MON_Printf(" \nNOTE: The Post Delays are included in the reported times\n");
    MON_Printf("      Post Delays are required by some actuators in order to fully complete\n");
    MON_Printf("      their tasks\n \n");
    return 1;
}

// Needs static lifetime, because MDHCTPEJECTOR_Arguments hands out a reference to it when the
// processor has no media arguments.
const MDS_MediaArguments F_NoArguments{};

}  // namespace

// ---- Common step starts ---------------------------------------------------------------------

u8 MDHCTPEJECTOR_StepAnnounce(const char* text) {
    // A null text only silences the log line; the abort check below still runs. Callers must stop
    // on 0 before they touch any hardware.
    if (text != nullptr)
        VBS_Printf(MDH_VBS_SERVICE, "(ID:%lu) %s\n", static_cast<unsigned long>(MDHCORE_JobIdGet(P)), text);
    if (MDHCORE_AbortCheck(P) == 0) return 1;
    VBS_Printf(MDH_VBS_SERVICE, "Ejector abort error detected - not doing command (%s)\n", text != nullptr ? text : "");
    return 0;
}

u8 MDHCTPEJECTOR_Simulated(const char* text) {
    // Returns 1 in simulation, which callers take as their cue to report success without driving
    // outputs or motors.
    if (MDHCORE_SimulatedCheck(P) == 0) return 0;
    if (text != nullptr) VBS_Printf(MDH_VBS_DEBUG, "%s", text);
    return 1;
}

const MDS_MediaArguments& MDHCTPEJECTOR_Arguments(void) {
    const MDS_MediaArguments* a = MDH_Processors[P].media_arguments;
    return a != nullptr ? *a : F_NoArguments;
}

// In an eject, B0 marks the start of the move to the push position, B1 pusher 1 going down, C0 the
// push into the processor, C1 the jog back and A0 pusher 1 lifting. A pusher already in place
// leaves no A0 or B1.
void MDHCTPEJECTOR_Stamp(const char* name) { MDHCTP_PerformanceStamp(P, name); }

// ---- The unload table's clearance check -------------------------------------------------------

u8 MDHCTPEJECTOR_UnloadTableClearCheck(u16 processor) {
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    const u16 m = MDHCTP_Motors[4];
    u32 status = 0;
    u16 st = SMC_MotorStatusGet(&m, &status);
    // Bit 0x2000 is the home sensor, and being on it is enough, even before init. The position is
    // read only when this bit is off.
    if (st == 0 && (status & 0x2000u) != 0) return 1;
    double pos = 0;
    if (st == 0) {
        VBS_Printf(MDH_VBS_EXPERT, "Ejector not at home sensor... checking ejector position\n");
        st = SMC_MotorPositionGetReal(&m, &pos);
    }
    if (st == 0) {
        // The cast drops the fraction, so a reading of 0.0009 still counts as zero while 0.002
        // gives 45903. A zero reading passes only after a successful init; otherwise the result is
        // 45905.
        if (static_cast<s32>(pos * 1000.0) != 0)
            st = 45903;
        else if (MDHCORE_FlagCheck(P, MDHFRDEF_TASK_INITIALIZED) != 0)
            return 1;
        else
            st = 45905;
    }
    // st may also hold an error from the motor calls. The fault goes to the processor passed in,
    // not to the ejector.
    MDHCORE_FaultSet(processor, st, 15);
    return 0;
}

// ---- Task, handler, suspend hook ------------------------------------------------------------

void MDHCTPEJECTOR_TaskEntry(UNSIGNED index, VOID* unused) {
    const MDH_SequenceStep* release = MDHCTPEJECTOR_Table(MDHCTPEJECTOR_SEQ_RELEASE);
    // The recovery tables have to be in place before the core task starts handling commands. The
    // release table fills two of the slots.
    MDHCORE_RecoverySet(P, nullptr, release, MDHCTPEJECTOR_Table(MDHCTPEJECTOR_SEQ_REMOVED), release);
    MDHCORE_ProcessorTask(index, unused);
}

u8 MDHCTPEJECTOR_SuspendCheck(void) { return MDHCTP_SuspendButtonsTrim(P, MDH_VBS_CUSTOMER); }

u8 MDHCTPEJECTOR_CommandHandler(MSG_Message* message) {
    MSG_CmdCode code = 0;
    MSG_CmdCodeGet(message, &code);
    VBS_Printf(MDH_VBS_DEBUG, "Ejector command received %d\n", static_cast<int>(code));
    switch (code) {
        case MDHFRDEF_MSG_MEDIA_RELEASE:
        case MDH_CMD_RELEASE: return F_Sequence(MDHCTPEJECTOR_SEQ_RELEASE);
        case 12901: {
            const u8 ok = F_Sequence(MDHCTPEJECTOR_SEQ_INIT);
            // Stores the result either way, so a failed repeat of init closes the gated plate
            // commands again.
            MDHCORE_FlagSet(P, MDHFRDEF_TASK_INITIALIZED, ok);
            return ok;
        }
        case 12902: return F_Gated(MDHCTPEJECTOR_SEQ_PREPARE);
        case 12903: return F_Gated(MDHCTPEJECTOR_SEQ_EJECT);
        case 12904: return F_Gated(MDHCTPEJECTOR_SEQ_CENTER);
        case 12905: return F_Gated(MDHCTPEJECTOR_SEQ_PUNCH);
        case 12906: return F_Gated(MDHCTPEJECTOR_SEQ_HOME_PLATE);
        case 12907: return F_Gated(MDHCTPEJECTOR_SEQ_AWAY_PLATE);
        // The pusher and motion commands from here on are called directly, without the initialized
        // test in F_Gated.
        case 12908: return MDHCTPEJECTOR_Pusher(1, 0);
        case 12909: return MDHCTPEJECTOR_Pusher(1, 1);
        case 12910: return MDHCTPEJECTOR_Pusher(2, 0);
        case 12911: return MDHCTPEJECTOR_Pusher(2, 1);
        case 12912: return F_TableTime();
        case 12913: return MDHCTPEJECTOR_Idle();
        case 12914: return MDHCTPEJECTOR_HomeStep();
        case 12915:
        case 12916: return F_MonitorMotion(code);
        case 12917: return MDHCTPEJECTOR_MoveHomeStep(0);
        case 12918: return MDHCTPEJECTOR_Motion(MDHCTPEJECTOR_POS_PUSH, 1);
        case 12919: return MDHCTPEJECTOR_Motion(MDHCTPEJECTOR_POS_HOME, 1);
        case 12920: return MDHCTPEJECTOR_Motion(MDHCTPEJECTOR_POS_AWAY, 1);
        case 12921: return MDHCTPEJECTOR_Motion(MDHCTPEJECTOR_POS_EJECT, 1);
        default: return F_Unrecognized(message);
    }
}

// ---- Send routines of the action arrays ----------------------------------------------------

#define F_SEND(NAME, CODE)                                                                           \
    u16 NAME(UNSIGNED user, MDH_Callback callback, MDS_MediaArguments* arguments) {                  \
        return MDHCORE_CommandSend(P, CODE, user, callback, arguments);                              \
    }
// These codes must stay in step with the handler's cases 12901 to 12907. User, callback and
// arguments pass through unchanged.
F_SEND(MDHCTPEJECTOR_InitSend, 12901)
F_SEND(MDHCTPEJECTOR_EjectPrepareSend, 12902)
F_SEND(MDHCTPEJECTOR_EjectSend, 12903)
F_SEND(MDHCTPEJECTOR_CenterPlateSend, 12904)
F_SEND(MDHCTPEJECTOR_PositionPlatePunchSend, 12905)
F_SEND(MDHCTPEJECTOR_EjectHomeSend, 12906)
F_SEND(MDHCTPEJECTOR_EjectAwaySend, 12907)
#undef F_SEND

// ---- Error list ("MDHEJECT") -----------------------------------------------------------------

const ERR_ErrorListEntry MDHCTPEJECTOR_ErrorList[] = {
    {45901, "A plate was expected to be at the processor but was not found or did not arrive", ERR_CLASS_FATAL},
    {45902, "No plate was expected to be at the processor but one was found.  Check for processor malfunction", ERR_CLASS_FATAL},
    {45903, "The ejector is not clear for the unload table", ERR_CLASS_RECOVERABLE},
    {45904, "Open bridge cover panel.\nRemove any media on the processor bridge", ERR_CLASS_RECOVERABLE},
    {45905, "Cannot move the ejector, it has not been initialized", ERR_CLASS_FATAL},
    {45906, "Unable to eject plates: the gap between the plates is too small", ERR_CLASS_FATAL},
    {45907, "Ejector did not arrive at the desired position", ERR_CLASS_RECOVERABLE},
    {0, nullptr, 0},
};
