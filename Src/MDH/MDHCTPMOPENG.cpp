// The drum-side command trees of the monitor: head stage, drum vacuum,
// carriage head clean, plate door, roller, backbone, clamps, registration,
// balance weights and PF bar. Each bare word shows its display; the others
// send one engine code or act directly.
#include "Board/IOS/IOS.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/VBS/VBS.h"
#include "Job/MDS/MDS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHMOP.h"
#include "Media/MDH/MDHPRIV.h"
#include "Prd/PRD.h"
#include "Plot/MPC/MPCAPI.h"

namespace {

// The trees in this file address their engine codes to this one processor; commands that write a
// point or a mode themselves do not use it.
constexpr u16 ENG = MDH_ENGINE;

// The name must be the whole keyword text of the table row, such as "on|off". The starting 0 is
// also a real keyword value, so optional arguments have to be tested with MOP_ArgPresent before
// this is used.
u32 Arg(const char* name) {
    u32 v = 0;
    MOP_ArgIntegerGet(name, &v);
    return v;
}

// Makes a command handler out of a display function, so a table row can name the display directly.
// The template argument must match exactly, which holds only while MON_CmdContext is the same type
// as s32.
template <void (*Show)(s32)>
int F_Show(MON_CmdContext c) {
    Show(c);
    return MON_CmdEnd(c, 0);
}
// The code is a template argument because a table row holds a plain function and has no field for
// a number. Each code used this way gets its own handler, for words that take no argument.
template <u16 Code>
int F_Eng(MON_CmdContext c) {
    return MDHMOP_CommandSend(c, ENG, Code, 0);
}
// The first code whose keyword value matches.
struct Pick {
    // This is the value that the row's argument type gives to a keyword, not the keyword's place
    // in the list; open and close, for example, are 8 and 9.
    u32 value;
    u16 code;
};
// Several values may lead to the same code, which is how short forms of a keyword are handled. A
// value that is in no pair ends the command with MDH_ERR_BAD_ARGUMENT and sends nothing to the
// engine.
int F_Picked(MON_CmdContext c, const char* arg, std::initializer_list<Pick> picks) {
    const u32 v = Arg(arg);
    for (const Pick& p : picks)
        if (p.value == v) return MDHMOP_CommandSend(c, ENG, p.code, 0);
    return MON_CmdEnd(c, MDH_ERR_BAD_ARGUMENT);
}


// ---- Head (Z) stage ---------------------------------------------------------------------------
int F_ZPosition(MON_CmdContext c) { return MDHCTPMOP_DrumSend(c, ENG, 7616, nullptr); }
// The keyword value 0 means lock and sends 7617; any other value unlocks with 7618. F_TecLock uses
// the same meaning of 0 and 1.
int F_ZLock(MON_CmdContext c) { return MDHMOP_CommandSend(c, ENG, Arg("lock|unlock") == 0 ? 7617 : 7618, 0); }
// Serves both jog and move: value_arg names the row that carries the number, and the caller
// supplies the matching record and code. The record is passed by reference and keeps the last
// typed values after the command.
int F_ZMotion(MON_CmdContext c, MDHCTPMOP_MotionRecord& r, const char* value_arg, u16 code) {
    s32 v = 0, vel = 0;
    MOP_ArgIntegerGet(value_arg, &v);
    // Velocity is optional. When it is left out, 0 is stored, so a velocity from an earlier
    // command is not reused.
    if (MOP_ArgPresent("velocity")) MOP_ArgIntegerGet("velocity", &vel);
    r.value = v;
    r.velocity = vel;
    // The record must be complete before this call, since MDHCTPMOP_DrumSend packs the values from
    // it into the message.
    return MDHCTPMOP_DrumSend(c, ENG, code, &r);
}
// Jog and move have a record each, so one never overwrites the values of the other.
int F_ZJog(MON_CmdContext c) { return F_ZMotion(c, MDHCTPMOP_ZStageJog, "distance", 7621); }
int F_ZMove(MON_CmdContext c) { return F_ZMotion(c, MDHCTPMOP_ZStageMove, "position", 7622); }

// ---- Drum vacuum, head clean ------------------------------------------------------------------
int F_DrumVac(MON_CmdContext c) { return F_Picked(c, "on|off", {{1, 7613}, {0, 7614}}); }

// The text stops in the middle of a sentence on purpose of the layout: F_HeadClean adds one of two
// endings, depending on whether the position is enabled or disabled.
const char* const K_Banner[] = {
    "*************************************************************\n",
    "                                                             \n",
    " ##    ##  #####  ######  ##   ## #### ##   ##  #####  ## ## \n",
    " ##    ## ####### ####### ##   ## #### ##   ## ####### ## ## \n",
    " ## ## ## ##   ## ##   ## ###  ##  ##  ###  ## ##   ## ## ## \n",
    " ## ## ## ##   ## ##   ## #### ##  ##  #### ## ##      ## ## \n",
    " ## ## ## ####### ######  ## ####  ##  ## #### ##  ### ## ## \n",
    " ## ## ## ####### ####### ##  ###  ##  ##  ### ##   ##       \n",
    " ######## ##   ## ##   ## ##   ## #### ##   ## ####### ## ## \n",
    "  ##  ##  ##   ## ##   ## ##   ## #### ##   ##  #####  ## ## \n",
    "                                                             \n",
    "*************************************************************\n \n",
    "This command may result in a machine hazard.  It is possible to\n",
    "get the exposure head behind the home sensor, which allows for\n",
};
int F_HeadClean(MON_CmdContext c) {
    // The carriage's home limit moves under a holder's carriage.
    if (PRD_HolderLineRefused(c, PRD_HOLD_CARRIAGE)) return 0;
    // Fetched before the banner because the value decides both the ending of the warning and the
    // state written at the end.
    const u32 enable = Arg("enable|disable");
    for (const char* line : K_Banner) MON_CmdPrintf(c, 2, "%s", line);
    if (enable != 0) {
        // Enabling needs only the end of the sentence. Disabling adds the advice to bring the head
        // in front of the home sensor before it is driven in the negative direction or
        // initialized.
        MON_CmdPrintf(c, 2, "stalling of the carriage against the hard home limit.\n");
    } else {
        MON_CmdPrintf(c, 2, "stalling of the carriage against the hard home limit.  Please\n");
        MON_CmdPrintf(c, 2, "ensure that the head is in front of the carriage home sensor\n");
        MON_CmdPrintf(c, 2, "before driving the carriage in the negative direction, or\n");
        MON_CmdPrintf(c, 2, "initializing it.\n");
    }
    // The output is written here directly, with no engine code, so the holder test at the top is
    // the only check made in this command. The warning is printed before the point changes.
    IOS_PointWrite(MDHCTP_Point("CAR_HeadCleanEnable"), enable != 0 ? 1 : 0);
    return MON_CmdEnd(c, 0);
}

// ---- Plate door, roller, clamps ---------------------------------------------------------------
int F_Door(MON_CmdContext c) { return F_Picked(c, "open|close", {{8, 7624}, {9, 7625}}); }
// The codes run against the keyword values: on is 7628 and off is 7627. The TEC actuator is
// arranged the same way, while the drum vacuum has the lower code for on.
int F_Roller(MON_CmdContext c) { return F_Picked(c, "on|off", {{1, 7628}, {0, 7627}}); }
int F_TecOnOff(MON_CmdContext c) { return F_Picked(c, "on|off", {{1, 7636}, {0, 7635}}); }
// Lock is value 0 and unlock is 1, so the pairs may not be written by analogy with on and off,
// where 1 is the active state.
int F_TecLock(MON_CmdContext c) { return F_Picked(c, "lock|unlock", {{0, 7637}, {1, 7638}}); }
int F_LecOnOff(MON_CmdContext c) {
    if (Arg("on|off") == 0) return MDHMOP_CommandSend(c, ENG, 7652, 0);  // force means nothing with off
    // The mere presence of the word selects the code; it carries no value. Plain on sends 7654,
    // and on with force sends 7655.
    return MDHMOP_CommandSend(c, ENG, MOP_ArgPresent("force") ? 7655 : 7654, 0);
}

// ---- Registration -----------------------------------------------------------------------------
int F_RegFail(MON_CmdContext c) {
    // The mode stays in force until the command is given again; value 0, "off", ends the test. The
    // registration display reads this same variable, and the copy below must be changed along with
    // it.
    MDHCTPENGINE_RegistrationFailMode = Arg("off|preload|handoff|lecoff");
    // The load table fails its preload check from the same mode.
    MDHCTPLOADTB_RegFaultInject = MDHCTPENGINE_RegistrationFailMode;
    return MON_CmdEnd(c, 0);
}
// N indexes a table of three names, so only 0, 1 and 2 are valid, as used by the rows drive0 to
// drive2.
template <int N>
int F_RegDrive(MON_CmdContext c) {
    // The drives push the plate onto its pins: as every engine command, not
    // under a holder of the drum or the plate.
    if (PRD_HolderLineRefused(c, PRD_HOLD_DEVICES | PRD_HOLD_PLATE)) return 0;
    static const char* const names[3] = {"REG_Drive0", "REG_Drive1", "REG_Drive2"};
    // Any non-zero keyword value is written as 1. The point changes at once and no engine code is
    // sent, which is why the holder test has to be made in this handler.
    IOS_PointWrite(MDHCTP_Point(names[N]), Arg("on|off") != 0 ? 1 : 0);
    return MON_CmdEnd(c, 0);
}

// ---- Balance weights --------------------------------------------------------------------------
// Typed load values of the balancer's commands.
void F_BalValues(MDS_MediaArguments* r) {
    // Only typed values replace what the record already holds. The defaults must therefore be
    // loaded first; loaded afterwards, they would wipe out the operator's values.
    if (MOP_ArgPresent("mlength")) r->MainScanUm = Arg("mlength");
    if (MOP_ArgPresent("slength")) r->SubScanUm = Arg("slength");
    if (MOP_ArgPresent("thickness")) r->Thickness = Arg("thickness");
    if (MOP_ArgPresent("media_type")) r->MediaType = Arg("media_type");
    // The field has eight bits and the cast keeps the low ones, so a typed 257 would be stored as
    // 1.
    if (MOP_ArgPresent("media_stacks")) r->MediaStacks = static_cast<u8>(Arg("media_stacks"));
}
// Shows the default load arguments only. Values typed on the same line are not merged in, because
// F_BalValues is not called on this path.
int F_BalArgs(MON_CmdContext c) {
    MON_CmdPrintf(c, 2, "-------------------------\n");
    MON_CmdPrintf(c, 2, "Current Balance Arguments\n");
    MON_CmdPrintf(c, 2, "-------------------------\n\n");
    MDS_MediaArguments* record = nullptr;
    u16 status = MDS_ArgumentsStructRequest(&record);
    // When no record could be obtained there is nothing to release, so the request's status ends
    // the command directly.
    if (status != 0) return MON_CmdEnd(c, status);
    MDS_DefaultLoadArgumentsGet(record);
    MDSMOP_ArgumentsPrint(c, record, 4);
    // The record was needed only for printing and is given back here; the status of the release
    // becomes the result of the command.
    return MON_CmdEnd(c, MDS_ArgumentsStructRelease(record));
}
int F_BalBalance(MON_CmdContext c) {
    MON_CmdBegin(c, "balancer balance", 30, 0);
    // The word "args" turns the command into a display: the defaults are printed and nothing is
    // sent to the engine, even if load values were typed too.
    if (MOP_ArgPresent("args")) return F_BalArgs(c);
    MDS_MediaArguments* record = nullptr;
    u16 status = MDS_ArgumentsStructRequest(&record);
    // Runs only after a successful request, so the defaults are never written through a null
    // record. Either failure ends in the common branch below.
    if (status == 0) status = MDS_DefaultLoadArgumentsGet(record);
    if (status != 0) {
        // The request may have succeeded and the defaults failed, in which case the record is
        // still held and must be returned. After a failed request record can still be null, hence
        // the test.
        if (record != nullptr) MDS_ArgumentsStructRelease(record);
        return MON_CmdEnd(c, status);
    }
    // Typed values go over the defaults just before the send, so the engine gets one complete
    // record. With mlength alone, the width, thickness, type and stacks remain the defaults.
    F_BalValues(record);
    // On this path the record goes to MDHMOP_RecordSend and is not released or touched here
    // afterwards, unlike in F_BalCalculate, which keeps its record to the end.
    return MDHMOP_RecordSend(c, ENG, 7661, record, 1);
}
// Works out the two weight positions on the spot and prints them. No code is sent to the engine,
// so the weights do not move; it begins like F_BalBalance, but its record never leaves this
// function.
int F_BalCalculate(MON_CmdContext c) {
    MON_CmdBegin(c, "balancer calculate", 30, 0);
    if (MOP_ArgPresent("args")) return F_BalArgs(c);
    MDS_MediaArguments* record = nullptr;
    u16 status = MDS_ArgumentsStructRequest(&record);
    if (status != 0) return MON_CmdEnd(c, status);
    // From here each step runs only if the one before it returned 0, and the first error is
    // carried down to the end, past the release.
    status = MDS_DefaultLoadArgumentsGet(record);
    u16 density = 0;
    // The density is looked up by MediaIndex, which F_BalValues does not set. A typed media_type
    // therefore leaves the density at that of the default media.
    if (status == 0) status = MPC_MediaDensityGet(record->MediaIndex, &density);
    if (status == 0) {
        F_BalValues(record);
        u32 t1 = 0, t2 = 0;
        // A non-zero return means that the two positions are valid. On a zero return nothing is
        // printed, and the command ends with whatever status the model left through its last
        // argument.
        if (MDHCTPENGINE_MassModel(record->MediaStacks, record->MainScanUm, record->SubScanUm, record->Thickness, density, &t1,
                                   &t2, &status) != 0) {
            // Clears anything the model may have stored in status, so that a calculation which
            // gave positions ends as a success.
            status = 0;
            MON_CmdPrintf(c, 2, "\nBalancer calculated positions %y degrees and %y degrees\n", t1, t2);
        }
    }
    // Reached with or without an error, since the record is held on every path after the request.
    // The result of the release is dropped so that it can't hide the status of the calculation.
    MDS_ArgumentsStructRelease(record);
    return MON_CmdEnd(c, status);
}

// ---- PF bar -----------------------------------------------------------------------------------
int F_PfUpDown(MON_CmdContext c) { return F_Picked(c, "up|down|dn", {{0, 7688}, {2, 7687}, {5, 7687}}); }
int F_PfPcups(MON_CmdContext c) { return F_Picked(c, "on|off", {{1, 7689}, {0, 7690}}); }
// Long and short forms alternate in the values: extend 14, retract 15, ext 16, ret 17. The outer
// pcups use the same four values with codes 7693 and 7694.
int F_PfInner(MON_CmdContext c) { return F_Picked(c, "extend|ext|retract|ret", {{14, 7691}, {16, 7691}, {15, 7692}, {17, 7692}}); }
int F_PfOuter(MON_CmdContext c) { return F_Picked(c, "extend|ext|retract|ret", {{14, 7693}, {16, 7693}, {15, 7694}, {17, 7694}}); }

// The short names keep each table row readable on one line. The access names go in a column of
// their own, while O and H2 are flags combined with the depth of the row.
constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 E = MOP_ACCESS_EXPERT;
constexpr u8 D = MOP_ACCESS_DEVELOPER;
constexpr u8 O = MOP_LEVEL_OPTIONAL;
constexpr u8 H2 = MOP_LEVEL_TWO_HELP;
const MOP_ArgType* const OO = &MDHCTPMOP_ArgOnOff;
const MOP_ArgType* const ED = &MDHCTPMOP_ArgEnableDisable;
const MOP_ArgType* const PF = &MOP_ArgTypePseudoFloat;
const MOP_ArgType* const PPF = &MOP_ArgTypePositivePseudoFloat;
const MOP_ArgType* const U = &MOP_ArgTypeUnsigned;
// The availability names stand in the last column of a row. Rows that leave the column out carry
// no such test, like those of the roller and the backbone.
constexpr MOP_AvailabilityFn ZS = MDHCTPMOP_ZStageAvailable;
constexpr MOP_AvailabilityFn DV = MDHCTPMOP_DrumVacAvailable;
constexpr MOP_AvailabilityFn NA = MDHCTPMOP_WithoutAutoloaderAvailable;
constexpr MOP_AvailabilityFn PB = MDHCTPMOP_PfBarAvailable;

// The optional load values of the balancer's commands (depth 3 words, depth 4 values).
#define BAL_VALUES(H)                                                                                          \
    {"args", H, nullptr, "Display current default load arguments", 3 | O, F},                                  \
        {"m", nullptr, nullptr, "Mainscan length of media being loaded", 3 | O, F},                            \
        {"mlength", H, PF, "<length in mm>", 4, F},                                                             \
        {"s", nullptr, nullptr, "Subscan length of media being loaded", 3 | O, F},                             \
        {"slength", H, PF, "<length in mm>", 4, F},                                                             \
        {"t", nullptr, nullptr, "Thickness of media being loaded", 3 | O, F},                                  \
        {"thickness", H, U, "<thickness in microns>", 4, F},                                                    \
        {"i", nullptr, nullptr, "Media type of media being loaded", 3 | O, F},                                 \
        {"media_type", H, U, "<media_type>", 4, F},                                                             \
        {"ms", nullptr, nullptr, "Number of media stacks being loaded", 3 | O, F},                             \
        {"media_stacks", H, U, "<number of stacks>", 4, F}

// The tree is given by row order and depth: a row belongs to the nearest row above it with a
// smaller depth. Under zstage, "jog" is 2, "distance" 3 and the optional "velocity" 4, so moving a
// row can hang it under another command. Rows marked H2 hold two help texts separated by \0, the
// status text first and the commands text second; a leading \0 leaves the first one empty.
const MOP_CmdRecord F_DrumTrees[] = {
    {"zstage", F_Show<MDHCTPMOP_ZStageStatusPrint>, nullptr, "Head (Z) stage status\0Head (Z) stage commands", 1 | H2, F, ZS},
    {"init", F_Eng<7615>, nullptr, "Init the head (Z) stage", 2, F, ZS},
    {"position", F_ZPosition, nullptr, "Position the head (Z) stage", 2, F, ZS},
    {"lock|unlock", F_ZLock, &MDHCTPMOP_ArgLock, "\0Lock or unlock the Z Stage", 2 | H2, F, ZS},
    {"idle", F_Eng<7619>, nullptr, "Idle the head (Z) stage stepper", 2, F, ZS},
    {"home", F_Eng<7620>, nullptr, "Home the head (Z) stage stepper", 2, F, ZS},
    {"jog", nullptr, nullptr, "Jog the head (Z) stage stepper a specified distance", 2, F, ZS},
    {"distance", F_ZJog, PF, "<+/-mm>", 3, F, ZS},
    {"velocity", F_ZJog, PPF, "<mm/s>", 4 | O, F, ZS},
    {"move", nullptr, nullptr, "Move the head (Z) stage stepper to a specified position", 2, F, ZS},
    {"position", F_ZMove, PF, "<mm>", 3, F, ZS},
    {"velocity", F_ZMove, PPF, "<mm/s>", 4 | O, F, ZS},
    {"headstage", MOP_AliasHandler, nullptr, "zstage", 1, F, ZS},
    {"words", MOP_AliasHandler, &MOP_ArgTypeString, "zstage", 2 | O | MOP_LEVEL_REPEAT, F, ZS},
    {"drum", nullptr, nullptr, "Drum status\0Drum commands", 1 | H2, F},
    {"vac", F_Show<MDHCTPMOP_DrumVacuumStatusPrint>, nullptr, "Drum vacuum status", 2, F, DV},
    {"init", F_Eng<7612>, nullptr, "Drum vacuum init", 3, F, DV},
    {"on|off", F_DrumVac, OO, "\0Turn the drum vacuum on or off", 3 | H2, F, DV},
    {"carriage", nullptr, nullptr, "Carriage status\0Carriage commands", 1 | H2, F},
    {"headclean", F_Show<MDHCTPMOP_HeadCleanStatusPrint>, nullptr, "Carriage head clean status", 2, F},
    {"enable|disable", F_HeadClean, ED, "<enable|disable>\0Enable or disable the carriage head clean position", 3 | H2, F},
    {"platedoor", F_Show<MDHCTPMOP_PlateDoorStatusPrint>, nullptr, "Plate door status\0Plate door commands", 1 | H2, F, NA},
    {"init", F_Eng<7623>, nullptr, "Plate door init", 2, F, NA},
    {"open|close", F_Door, &MDHCTPMOP_ArgOpenClose, "\0Open or close plate door", 2 | H2, F, NA},
    {"roller", F_Show<MDHCTPMOP_RollerStatusPrint>, nullptr, "Roller status\0Roller commands", 1 | H2, F},
    {"init", F_Eng<7626>, nullptr, "Roller init", 2, F},
    {"on|off", F_Roller, OO, "\0Move roller on or off the drum", 2 | H2, F},
    {"backbone", F_Show<MDHCTPMOP_BackboneStatusPrint>, nullptr, "Backbone status\0Backbone commands", 1 | H2, F},
    {"init", F_Eng<7629>, nullptr, "Backbone init", 2, F},
    {"horizontalunload", F_Eng<7630>, nullptr, "Backbone horizontal unload", 2, F},
    {"tiltedunload", F_Eng<7631>, nullptr, "Backbone tilted unload", 2, F},
    {"horizontalload", F_Eng<7632>, nullptr, "Backbone horizontal load", 2, F},
    {"tiltedload", F_Eng<7633>, nullptr, "Backbone tilted load", 2, F},
    {"tec", F_Show<MDHCTPMOP_TecStatusPrint>, nullptr, "Trailing edge clamp status\0Trailing edge clamp commands", 1 | H2, F},
    {"init", F_Eng<7634>, nullptr, "Trailing edge clamp init", 2, F},
    {"on|off", F_TecOnOff, OO, "\0Move TEC actuator on or off the drum", 2 | H2, F},
    {"lock|unlock", F_TecLock, &MDHCTPMOP_ArgLock, "\0Lock or unlock the TEC clamps", 2 | H2, F},
    {"getclamp", F_Eng<7643>, nullptr, "Get trailing edge clamp from drum", 2, F},
    {"servicepark", F_Eng<7646>, nullptr, "Get trailing edge clamp from drum service park position", 3, F},
    {"park", F_Eng<7645>, nullptr, "Get trailing edge clamp from drum park position", 3, F},
    {"saved", F_Eng<7644>, nullptr, "Get trailing edge clamp from the saved drum position", 3, F},
    {"force", F_Eng<7647>, nullptr, "Get trailing edge clamp from drum regardless of nvs/sensors", 3, E},
    {"putclamp", F_Eng<7648>, nullptr, "Put trailing edge clamp on drum", 2, F},
    {"servicepark", F_Eng<7649>, nullptr, "Put trailing edge clamp on drum in the service park position", 3, F},
    {"force", F_Eng<7650>, nullptr, "Put trailing edge clamp on drum regardless of nvs/sensors", 3, E},
    {"lec", F_Show<MDHCTPMOP_LecStatusPrint>, nullptr, "Leading edge clamp status\0Leading edge clamp commands", 1 | H2, F},
    {"init", F_Eng<7651>, nullptr, "Leading edge clamp init", 2, F},
    {"offcont", F_Eng<7653>, nullptr, "Move LEC actuator on or off the drum and test continuity", 2, F},
    {"on|off", F_LecOnOff, OO, "\0Move LEC actuator on or off the drum", 2 | H2, F},
    {"force", F_LecOnOff, nullptr, "..and ignore any restrictions", 3 | O, F},
    {"registration", F_Show<MDHCTPMOP_RegistrationStatusPrint>, nullptr,
     "Registration system status\0Registration system commands", 1 | H2, F},
    {"fail", nullptr, nullptr, "Fail the registration at a given point", 2, F},
    {"off|preload|handoff|lecoff", F_RegFail, &MDHCTPMOP_ArgRegFail, "registration failure test modes", 3, F},
    {"drive0", nullptr, nullptr, "", 2, F},
    {"on|off", F_RegDrive<0>, OO, "\0Turn registration drive0 on/off", 3 | H2, F},
    {"drive1", nullptr, nullptr, "", 2, F},
    {"on|off", F_RegDrive<1>, OO, "\0Turn registration drive1 on/off", 3 | H2, F},
    {"drive2", nullptr, nullptr, "", 2, F},
    {"on|off", F_RegDrive<2>, OO, "\0Turn registration drive2 on/off", 3 | H2, F},
    {"balancer", F_Show<MDHCTPMOP_BalancerStatusPrint>, nullptr,
     "Balance weight system status\0LBalance weight system commands", 1 | H2, F},
    {"init", F_Eng<7656>, nullptr, "Balance weight system init", 2, F},
    {"retractAway", F_Eng<7657>, nullptr, "Retract away side balance weight actuator", 2, F},
    {"extendAway", F_Eng<7658>, nullptr, "Extend away side balance weight actuator", 2, F},
    {"retractHome", F_Eng<7659>, nullptr, "Retract home side balance weight actuator", 2, F},
    {"extendHome", F_Eng<7660>, nullptr, "Extend home side balance weight actuator", 2, F},
    {"balance", F_BalBalance, nullptr, "Balance the drum", 2, F},
    BAL_VALUES(F_BalBalance),
    {"calculate", F_BalCalculate, nullptr, "Calculate the balancer values", 2, D},
    BAL_VALUES(F_BalCalculate),
    {"find", F_Eng<7662>, nullptr, "Do balancer weight find and display result", 2, D},
    {"pfbar", F_Show<MDHCTPMOP_PfBarStatusPrint>, nullptr, "Pcup-funnel bar status\0Pcup-funnel bar commands", 1 | H2, F, PB},
    {"up|down|dn", F_PfUpDown, &MDHCTPMOP_ArgUpDown, "Move PF bar up or down", 2, F, PB},
    {"pcups", nullptr, nullptr, "", 2, F, PB},
    {"on|off", F_PfPcups, OO, "\0Turn PF bar pcups on/off", 3 | H2, F, PB},
    {"inner", nullptr, nullptr, "", 3, F, PB},
    {"extend|ext|retract|ret", F_PfInner, &MDHCTPMOP_ArgExtend, "Extend or retract PF bar inner pcups", 4, F, PB},
    {"outer", nullptr, nullptr, "", 3, F, PB},
    {"extend|ext|retract|ret", F_PfOuter, &MDHCTPMOP_ArgExtend, "Extend or retract PF bar outer pcups", 4, F, PB},
};
#undef BAL_VALUES

}  // namespace

// The table is local to this file, so the registration has to be done by a function here. Until it
// has been called, the monitor does not get these trees.
void MDHCTPMOP_DrumCommandsRegister(void) { MOP_CMD_TABLE_REGISTER(F_DrumTrees); }

// Sends an engine code together with the current drum media arguments. A null motion means that
// the code needs no typed position or speed, as with F_ZPosition.
u16 MDHCTPMOP_DrumSend(MON_CmdContext c, u16 processor, u16 code, const MDHCTPMOP_MotionRecord* motion) {
    MDS_MediaArguments* record = nullptr;
    const u16 status = MDS_ArgumentsStructRequest(&record);
    // Without a record nothing is sent, and the command ends with the status of the request.
    if (status != 0) return MON_CmdEnd(c, status);
    MDS_DrumMediaArgumentsGet(record);
    // Packed after the drum arguments are filled in, so that the fill can't overwrite the motion
    // values in the same record.
    if (motion != nullptr) MDHCTPMOP_MotionPack(record, *motion);
    return MDHMOP_RecordSend(c, processor, code, record, 1);
}
