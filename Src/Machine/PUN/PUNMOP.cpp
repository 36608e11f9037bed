// The "punch" monitor commands: initialise, simulation, the motor and group
// tables, motions by motor list or by group, and the group setters.
#include <cstring>

#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/PRM/PRM.h"
#include "Machine/PUN/PUNPRIV.h"
#include "Prd/PRD.h"

namespace {

// Turns typed "punch" lines into requests to the punch task, parameter writes or printed tables.
// The record table at the end ties words to handlers, and each handler opens its command with
// MON_CmdBegin. Motions and initialisation pass F_Refused, then post a request carrying the
// command context as a tag; the command stays open until F_Done gets that tag back and ends it.
// Reports, the simulation switch and the group setters finish within the handler itself. Motor and
// position lists travel as 16-bit masks, with number 1 in bit 0.
constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 D = MOP_ACCESS_DEVELOPER;
constexpr u8 REP = MOP_LEVEL_REPEAT;
const char F_MOTORS[] = "motorList";
const char F_GROUP[] = "groupId";

// Completion routine handed over with each request. It undoes the cast made by F_Tag, so the two
// must change together. The result is printed first because MON_CmdEnd finishes the context.
void F_Done(UNSIGNED tag, u16 status) {
    const MON_CmdContext context = static_cast<MON_CmdContext>(static_cast<s64>(tag));
    MON_CmdPrintf(context, 0, status != 0 ? "Operation failed.\n" : "Operation complete\n");
    MON_CmdEnd(context, status);
}

UNSIGNED F_Tag(MON_CmdContext context) { return static_cast<UNSIGNED>(static_cast<s64>(context)); }

// The punches work the plate at the exit, in the unload a holder of the
// plate runs: a motion, an initialisation or the simulation switched under
// it is refused before anything is sent.
bool F_Held(MON_CmdContext context) { return PRD_HolderLineRefused(context, PRD_HOLD_PLATE); }

// A line that posts a request: refused as F_Held, and once the punch task's
// queue is down to the room kept for the media handler's requests and the
// sensor notices, so that lines typed faster than the task takes them never
// leave the monitor waiting for room behind it. Without the option the
// request itself answers.
bool F_Refused(MON_CmdContext context) {
    // The plate check comes first, so a held plate refuses the line even when the option is off.
    // On true the caller returns 0 without using the context again: for a crowded queue the
    // command has already been ended below.
    if (F_Held(context)) return true;
    if (PUN_Sys.option == 0) return false;
    constexpr u32 kLineReserve = 20;
    const u16 crowded =
        MON_CmdQueueRefusal(context, static_cast<u32>(MSG_QueueRoomGet(&PUN_Queue)), kLineReserve, "punch system");
    if (crowded == 0) return false;
    MON_CmdEnd(context, crowded);
    return true;
}

int F_Launch(MON_CmdContext context, u16 status) {
    // Accepted requests end through F_Done; a refused one ends here.
    if (status != 0) return MON_CmdEnd(context, status);
    // The command is left open for F_Done; ending it here too would finish the same context twice.
    return 0;
}

// The typed motor (or position) numbers as a mask: numbers outside 1-16 are
// ignored, a 0 ends the list as empty.
u16 F_List(const char* arg) {
    u16 mask = 0;
    // With no numbers typed the loop does not run and the mask is 0, the same answer as for a list
    // holding a 0.
    const u16 count = MOP_ArgCount(arg);
    for (u16 i = 0; i < count; ++i) {
        u32 n = 0;
        MOP_ArgIntegerGetNth(arg, &n, i);
        // Drops the numbers already collected as well: "2 0 5" gives an empty mask, not motor 2.
        if (n == 0) return 0;
        // Skipping here also keeps the shift below within the u16 mask, so a motor count above 16
        // would need a wider type throughout.
        if (n > PUN_MOTOR_COUNT) {
            MON_Printf("Motor ID %u is invalid (ignored)\n", n);
            continue;
        }
        // Number n sets bit n - 1: "1 3 16" gives 0x0001 + 0x0004 + 0x8000 = 0x8005. A repeated
        // number changes nothing.
        mask = static_cast<u16>(mask | (1u << (n - 1)));
    }
    return mask;
}

// Motion commands take group 0 as the first group.
u16 F_MotionGroup(void) {
    u32 g = 0;
    MOP_ArgIntegerGet(F_GROUP, &g);
    // Typed 0 and 1 both give index 0, and 5 gives 4. Values above 0xFFFF are held at 0xFFFF,
    // because 65537 - 1 cut to 16 bits would become 0 and select the first group. No check against
    // the group count is made here; the request receives the index as it is.
    return g == 0 ? 0 : static_cast<u16>(g > 0xFFFF ? 0xFFFF : g - 1);
}

// Setters take 1 to 32; anything else is 47008.
bool F_SetterGroup(u16* group) {
    u32 g = 0;
    MOP_ArgIntegerGet(F_GROUP, &g);
    // Tested before the subtraction, where 0 would wrap round. On false *group is left untouched
    // and the caller must not use it.
    if (g == 0 || g > PUN_GROUP_COUNT) return false;
    *group = static_cast<u16>(g - 1);
    return true;
}

int F_Init(MON_CmdContext context) {
    MON_CmdBegin(context, "punch init", 0, 0);
    if (F_Refused(context)) return 0;
    // Printed before the request is made, since once it is accepted F_Done may end the context at
    // any moment.
    MON_CmdPrintf(context, 0, "Starting punch system initialization\n");
    return F_Launch(context, PUN_SystemInit(F_Tag(context), F_Done));
}

int F_SimReport(MON_CmdContext context) {
    MON_CmdBegin(context, "punch sim", 0, 0);
    u8 on = 0;
    const u16 status = PUN_SimulationGet(nullptr, &on);
    // The state is printed only when the read succeeded; otherwise the status alone answers.
    if (status == 0) MON_CmdPrintf(context, 0, "Punch simulation %s\n", on != 0 ? "enabled" : "disabled");
    return MON_CmdEnd(context, status);
}

int F_SimSet(MON_CmdContext context) {
    MON_CmdBegin(context, "punch sim enable|disable", 0, 0);
    // Only the plate holder is checked, not the queue room, and the result ends the command
    // straight away.
    if (F_Held(context)) return 0;
    u32 on = 0;
    // The argument is looked up by the word of its table row, so this text and the row in F_Cmds
    // must match exactly.
    MOP_ArgIntegerGet("enable|disable", &on);
    return MON_CmdEnd(context, PUN_SimulationSet(nullptr, static_cast<u8>(on)));
}

const char* F_Yn(u8 v) { return v != 0 ? "Y" : "N"; }

int F_MotorTable(MON_CmdContext context) {
    MON_CmdBegin(context, "punch motor", 0, 0);
    u16 major = 0, minor = 0;
    // Doubles as the gate for the whole table: a failing status ends the command before any
    // heading is printed.
    const u16 status = PUN_VersionGet(&major, &minor);
    if (status != 0) return MON_CmdEnd(context, status);
    MON_CmdPrintf(context, 0, "PUN Subsystem version %d.%.2d\n", static_cast<s32>(major), static_cast<s32>(minor));
    MON_CmdPrintf(context, 0, "Current punching system state is: [%d] %s\n", static_cast<s32>(PUN_Sys.state),
                  PUNCORE_StateName(PUN_Sys.state));
    MON_CmdPrintf(context, 0, " ID installed\n");
    MON_CmdPrintf(context, 0, " |  |  home status\n");
    MON_CmdPrintf(context, 0, " |  |  |  overcurrent flag\n");
    MON_CmdPrintf(context, 0, " |  |  |  |                                            away\n");
    MON_CmdPrintf(context, 0, " v  v  v  v   current   offset   maxcur    state       time\n");
    MON_CmdPrintf(context, 0, "                (A)      (um)     (A)                  (mS)\n");
    MON_CmdPrintf(context, 0, "-------------------------------------------------------------\n");
    for (u16 m = 0; m < PUN_MOTOR_COUNT; ++m) {
        const PUN_Motor& rec = PUN_Motors[m];
        char current[16], offset[16], peak[16];
        // An absent motor gets a row of dots of the same widths, which keeps the columns aligned,
        // and none of its readings are asked for.
        if (rec.present == 0) {
            MON_CmdPrintf(context, 0, "%2u: %s  %s  %s   %s   %s  %s   %-10.10s %5lu\n", static_cast<u32>(m + 1), ".",
                          ".", ".", "   .   ", "   .   ", "   .   ", "...", 0ul);
            continue;
        }
        // Held in thousandths and shown in whole units: 1500 prints as 1.500 under the (A)
        // heading. The 16-byte buffers leave little to spare if the width or precision grows.
        UTL_Sprintf(current, "% -7.3f", PUNCORE_Current(m) / 1000.0);
        UTL_Sprintf(offset, "% -7.3f", rec.current_offset / 1000.0);
        UTL_Sprintf(peak, "% -7.3f", rec.peak_current / 1000.0);
        MON_CmdPrintf(context, 0, "%2u: %s  %s  %s   %s   %s  %s   %-10.10s %5lu\n", static_cast<u32>(m + 1), "Y",
                      F_Yn(PUNCORE_AtHome(m)), F_Yn(PUNCORE_Overcurrent(m)), current, offset, peak,
                      PUNCORE_MotorStateName(rec.state), rec.cycle_ms);
    }
    return MON_CmdEnd(context, 0);
}

// Works directly on PUN_Motors and posts nothing, so it needs neither the plate check nor queue
// room. The option is tested here because no request follows that would answer for it.
int F_MotorClear(MON_CmdContext context) {
    MON_CmdBegin(context, "punch motor clear", 0, 0);
    if (PUN_Sys.option == 0) return MON_CmdEnd(context, PUN_ERR_NO_OPTION);
    const u16 mask = F_List(F_MOTORS);
    // Covers a list with a 0 in it and one whose numbers were all out of range. It counts as
    // success.
    if (mask == 0) {
        MON_CmdPrintf(context, 0, "No motors specified -- nothing to do\n");
        return MON_CmdEnd(context, 0);
    }
    // Bit m belongs to record m. Only the peak shown under "maxcur" is reset; motors not in the
    // list keep theirs.
    for (u16 m = 0; m < PUN_MOTOR_COUNT; ++m)
        if ((mask & (1u << m)) != 0) PUN_Motors[m].peak_current = 0;
    return MON_CmdEnd(context, 0);
}

int F_MotorActivate(MON_CmdContext context) {
    MON_CmdBegin(context, "punch motor activate", 0, 0);
    if (F_Refused(context)) return 0;
    MON_CmdPrintf(context, 0, "Starting punch system operation\n");
    // The list is the first mask, the second is empty and the flag is 1. F_MotorMove uses the same
    // request with the list as the second mask and the flag 0, so the argument order decides which
    // command this is.
    return F_Launch(context, PUN_PunchRequest(F_List(F_MOTORS), 0, 1, F_Tag(context), F_Done));
}

int F_MotorCalibrate(MON_CmdContext context) {
    MON_CmdBegin(context, "punch motor calibrate", 0, 0);
    if (F_Refused(context)) return 0;
    MON_CmdPrintf(context, 0, "Starting punch system operation\n");
    // An empty list is not caught here as it is in F_MotorClear; the request gets mask 0 and its
    // status decides.
    return F_Launch(context, PUN_CalibrateRequest(F_List(F_MOTORS), 0, 0, F_Tag(context), F_Done));
}

int F_MotorMove(MON_CmdContext context) {
    MON_CmdBegin(context, "punch motor move", 0, 0);
    if (F_Refused(context)) return 0;
    MON_CmdPrintf(context, 0, "Starting punch system operation\n");
    return F_Launch(context, PUN_PunchRequest(0, F_List(F_MOTORS), 0, F_Tag(context), F_Done));
}

// Draws bit 0 leftmost, to match the 1 to 16 heading of the group table: 0x8005 becomes
// "X.X............X". The caller supplies 17 characters, 16 marks and the terminator.
void F_Picture(u16 mask, char* out) {
    for (u16 i = 0; i < 16; ++i) out[i] = (mask & (1u << i)) != 0 ? 'X' : '.';
    out[16] = '\0';
}

int F_GroupTable(MON_CmdContext context) {
    MON_CmdBegin(context, "punch group", 0, 0);
    if (PUN_Sys.option == 0) return MON_CmdEnd(context, PUN_ERR_NO_OPTION);
    MON_CmdPrintf(context, 0, "                                    [----motors----]  [--positions---]\n");
    MON_CmdPrintf(context, 0, "                                             1111111           1111111  Offset\n");
    MON_CmdPrintf(context, 0, "    Punch Group Name                1234567890123456  1234567890123456   [um]\n");
    MON_CmdPrintf(context, 0, "-----------------------------------------------------------------------------\n");
    for (u16 g = 0; g < PUN_GROUP_COUNT; ++g) {
        // Zeroed afresh for each row, so a group that PUN_GroupGet leaves unfilled prints as blank
        // and not with the previous group's data.
        PUN_Group group = {};
        PUN_GroupGet(g, &group);
        char motors[17], positions[17];
        F_Picture(group.motors, motors);
        F_Picture(group.positions, positions);
        MON_CmdPrintf(context, 0, "%2d: %-30s  %s  %s  %5ld\n", static_cast<s32>(g + 1), group.name, motors, positions,
                      static_cast<s32>(group.offset));
    }
    return MON_CmdEnd(context, 0);
}

int F_GroupActivate(MON_CmdContext context) {
    MON_CmdBegin(context, "punch group activate", 0, 0);
    if (F_Refused(context)) return 0;
    MON_CmdPrintf(context, 0, "Starting punch system operation\n");
    // The group number goes through F_MotionGroup, so a 0 is accepted here although the setters
    // refuse it. The same holds for calibrate and move.
    return F_Launch(context, PUN_GroupActivate(F_MotionGroup(), F_Tag(context), F_Done));
}

int F_GroupCalibrate(MON_CmdContext context) {
    MON_CmdBegin(context, "punch group calibrate", 0, 0);
    if (F_Refused(context)) return 0;
    MON_CmdPrintf(context, 0, "Starting punch system operation\n");
    return F_Launch(context, PUN_GroupCalibrate(F_MotionGroup(), F_Tag(context), F_Done));
}

int F_GroupMove(MON_CmdContext context) {
    MON_CmdBegin(context, "punch group move", 0, 0);
    if (F_Refused(context)) return 0;
    MON_CmdPrintf(context, 0, "Starting punch system operation\n");
    return F_Launch(context, PUN_GroupMove(F_MotionGroup(), F_Tag(context), F_Done));
}

// Setters write the parameter; its change routine refreshes the group.
int F_Setter(MON_CmdContext context, u16 key, const void* value, u16 length) {
    // The plate is checked before the option and the group, as the write reloads the group that
    // motions use. Queue room is not asked for, because the setter posts no request of its own.
    if (F_Held(context)) return 0;
    if (PUN_Sys.option == 0) return MON_CmdEnd(context, PUN_ERR_NO_OPTION);
    u16 group = 0;
    if (!F_SetterGroup(&group)) return MON_CmdEnd(context, PUN_ERR_GROUP_RANGE);
    // The zero-based group is the parameter's copy number, which F_Changed receives and passes to
    // PUNCORE_GroupLoad. The status of the write ends the command, so a failed write shows on the
    // line.
    return MON_CmdEnd(context, PRM_KeyElementWrite(key, group, 0, value, length));
}

int F_GroupName(MON_CmdContext context) {
    MON_CmdBegin(context, "punch group name", 0, 0);
    char name[PUN_NAME_LENGTH + 1] = {};
    MOP_ArgStringGet("nameText", name, sizeof name);
    // The length counts the terminator, so "Exit" is written as 5 bytes. The buffer is sized for
    // PUN_NAME_LENGTH characters plus that byte, like the parameter itself.
    return F_Setter(context, PUN_KEY_NAME, name, static_cast<u16>(std::strlen(name) + 1));
}

int F_GroupMotors(MON_CmdContext context) {
    MON_CmdBegin(context, "punch group motors", 0, 0);
    // The list is read before F_Setter makes its checks, so messages about ignored numbers can
    // appear on a line that is then refused. A typed 0 stores an empty mask and so clears the
    // group's motors.
    const u16 mask = F_List("motorNumbers");
    return F_Setter(context, PUN_KEY_MOTORS, &mask, sizeof mask);
}

int F_GroupPositions(MON_CmdContext context) {
    MON_CmdBegin(context, "punch group positions", 0, 0);
    // Positions share the motor list rules: 1 to 16, others ignored, and a 0 empties the set.
    const u16 mask = F_List("positionNumbers");
    return F_Setter(context, PUN_KEY_POSITIONS, &mask, sizeof mask);
}

int F_GroupOffset(MON_CmdContext context) {
    MON_CmdBegin(context, "punch group offset", 0, 0);
    // Signed, in microns, so an offset may be negative; no range is applied here before the write.
    s32 offset = 0;
    MOP_ArgIntegerGet("offsetValue", &offset);
    return F_Setter(context, PUN_KEY_OFFSET, &offset, sizeof offset);
}

// The number in each row is its depth, so row order matters: a word belongs under the nearest row
// above with a smaller depth. "punch motor 1 3 activate" runs through depths 1, 2, 3 and 4, with
// REP letting the motor number repeat. Rows without a handler only lead to deeper words or hold an
// argument. "activate", "calibrate" and "move" occur twice and are told apart only by the branch
// they stand in.
const MOP_CmdRecord F_Cmds[] = {
    {"punch", nullptr, nullptr, "Punch subsystem commands", 1, F},
    {"init", F_Init, nullptr, "Initialize all punches", 2, F},
    {"sim", F_SimReport, nullptr, "Report simulation state", 2, F},
    {"enable|disable", F_SimSet, &MOP_ArgTypeEnableDisable, "Enable/disable punch simulation", 3, D},
    {"motor", F_MotorTable, nullptr, "Display punch motor information", 2, F},
    {F_MOTORS, nullptr, &MOP_ArgTypeUnsigned, "List of punch motors", 3 | REP, F},
    {"clear", F_MotorClear, nullptr, "Clear max current for punch motors", 4, F},
    {"activate", F_MotorActivate, nullptr, "Activate punch motors", 4, F},
    {"calibrate", F_MotorCalibrate, nullptr, "Calibrate punch motors", 4, F},
    {"move", F_MotorMove, nullptr, "Move punch away from init position", 4, F},
    {"group", F_GroupTable, nullptr, "Display punch group configurations", 2, F},
    {F_GROUP, nullptr, &MOP_ArgTypeUnsigned, "Punch group ID", 3, F},
    {"activate", F_GroupActivate, nullptr, "Group: move punches and activate motors", 4, F},
    {"calibrate", F_GroupCalibrate, nullptr, "Group: move punches to calibrate position", 4, F},
    {"move", F_GroupMove, nullptr, "Group: move punches only (no motors activated)", 4, F},
    {"name", nullptr, nullptr, "Group name to set", 4, F},
    {"nameText", F_GroupName, &MOP_ArgTypeString, "Group name to set", 5, F},
    {"motors", nullptr, nullptr, "List of motor numbers to set", 4, F},
    {"motorNumbers", F_GroupMotors, &MOP_ArgTypeUnsigned, "List of motor numbers to set", 5 | REP, F},
    {"positions", nullptr, nullptr, "List of position numbers to set", 4, F},
    {"positionNumbers", F_GroupPositions, &MOP_ArgTypeUnsigned, "List of position numbers to set", 5 | REP, F},
    {"offset", nullptr, nullptr, "Offset to set", 4, F},
    {"offsetValue", F_GroupOffset, &MOP_ArgTypeInteger, "Offset to set", 5, F},
};

}  // namespace

// Called from PUN_Initialize after the queue is created, because F_Refused measures that queue's
// room as soon as a line is typed.
void PUNMOP_Register(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }
