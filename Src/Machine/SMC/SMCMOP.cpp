// The "smc" monitor commands: list the motors, load and start motions, stop,
// read and set every register, in steps or real units. Handlers print their
// own results and a refusal's "ERROR" line, and every line ends with the
// monitor's result line as any other command's does, so that a script on the
// pipe knows when it is done and whether it failed.
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Machine/SMC/SMCPRIV.h"
#include "Prd/PRD.h"

namespace {

// The access value given to every row of F_Cmds, kept short so that a row still fits on one line.
constexpr u8 F = MOP_ACCESS_FIELD;
// One constant serves both the table row that defines the argument and the lookup in F_Motor.
// Arguments are fetched by the keyword of their row, so the two must stay the same string.
const char F_NAME[] = "name";

// The numbers are the controller's current levels, the same ones the status word holds in bits 4
// and 5: 1 is half, 2 is full. Zero is left out because this set is for the current a motion
// starts with.
const MOP_Keyword F_HalfFull[] = {{"half", "Half current", 1}, {"full", "Full current", 2}};
// The same levels with zero added, for the current at the end of a move and for the "current"
// line. All values are below 3, which F_Start relies on to mark an end current that was not typed.
const MOP_Keyword F_ZeroHalfFull[] = {{"zero", "Zero current", 0}, {"half", "Half current", 1}, {"full", "Full current", 2}};
const MOP_Keyword F_HomeAway[] = {{"home", "Home direction", 0}, {"away", "Away direction", 1}};
// These values go unchanged to SMC_MotorDirModeSet. 1 is home clockwise, in step with bit 30 of
// the status word, which reads as set for the same mode.
const MOP_Keyword F_DirModes[] = {{"homeccw", "Home counter clock-wise", 0}, {"homecw", "Home clock-wise", 1}};
// Each value is the parameter number that F_QueryOne hands to SMC_MotorParamGet. 0 to 10 are used
// without a gap, and the loop in F_QueryCmd depends on that. 99 is no parameter: it means all of
// them and is dealt with before any read.
const MOP_Keyword F_Query[] = {{"vel", "Velocity", 0},          {"accel", "Acceleration", 1},
                               {"micro", "Micro step rate", 2}, {"vmax", "Maximum velocity", 3},
                               {"steps", "Number of steps", 4}, {"pos", "Motor position", 5},
                               {"tarpos", "Target position", 6}, {"curmove", "Current trajectory movement", 7},
                               {"lastmove", "Last valid movement", 8}, {"sensor", "Alternate sensor mask", 9},
                               {"gain", "Output gain", 10},     {"all", "All parameters", 99}};
// The real unit set has no number 4, the step count. It offers 13, the distance, in its place, and
// adds 12, the steps per real unit. F_QueryROne decides by number which of these are read as
// integers and which as doubles.
const MOP_Keyword F_QueryR[] = {{"vel", "Velocity", 0},          {"accel", "Acceleration", 1},
                                {"micro", "Micro step rate", 2}, {"vmax", "Maximum velocity", 3},
                                {"distance", "Distance", 13},    {"pos", "Motor position", 5},
                                {"tarpos", "Target position", 6}, {"curmove", "Current trajectory movement", 7},
                                {"lastmove", "Last valid movement", 8}, {"sensor", "Alternate sensor mask", 9},
                                {"stepsperunit", "Steps per real unit", 12}, {"gain", "Output gain", 10},
                                {"all", "All parameters", 99}};

// The argument types tie each keyword list to its length. The count is taken from the array
// itself, so a keyword added to a list above needs no change here.
const MOP_ArgType F_TypeHalfFull = {"half_full", nullptr, MOP_KEYWORD_COUNT(F_HalfFull), F_HalfFull, 0, nullptr, 0, nullptr};
const MOP_ArgType F_TypeZeroHalfFull = {"zero_half_full", nullptr, MOP_KEYWORD_COUNT(F_ZeroHalfFull), F_ZeroHalfFull,
                                        0, nullptr, 0, nullptr};
const MOP_ArgType F_TypeHomeAway = {"home_away", nullptr, MOP_KEYWORD_COUNT(F_HomeAway), F_HomeAway, 0, nullptr, 0, nullptr};
const MOP_ArgType F_TypeDirMode = {"dir_mode", nullptr, MOP_KEYWORD_COUNT(F_DirModes), F_DirModes, 0, nullptr, 0, nullptr};
const MOP_ArgType F_TypeQuery = {"query", nullptr, MOP_KEYWORD_COUNT(F_Query), F_Query, 0, nullptr, 0, nullptr};
const MOP_ArgType F_TypeQueryR = {"queryr", nullptr, MOP_KEYWORD_COUNT(F_QueryR), F_QueryR, 0, nullptr, 0, nullptr};

// A line of text built up one character at a time. length counts the characters stored, without
// the terminator, and stays at 159 or less so that the terminator has a place in the 160 bytes.
struct F_Text {
    char text[160];
    size_t length;
};

// Output function for UTL_FormatBlock; argument must point to an F_Text. Characters past the end
// are dropped, yet the character is returned as if stored, so a long error text is cut short. With
// length 158 the test is 159 < 160 and the character is stored; with 159 it fails, which leaves
// the last byte for the terminator.
int F_TextPut(int character, void* argument) {
    F_Text* t = static_cast<F_Text*>(argument);
    if (t->length + 1 < sizeof t->text) t->text[t->length++] = static_cast<char>(character);
    return character;
}

// "ERROR <code>: <text>" with a parameterised error's text filled (the
// motor's name, say), or "ERROR <code>" where the code has no text.
void F_ErrorLine(u16 code, F_Text* line) {
    // The resolver takes the code by pointer, so it works on a copy. Both the number printed and
    // the text looked up come from base as the resolver leaves it, while block carries the values
    // that fill the text.
    u16 base = code;
    ERR_ParamBlock block = {};
    ERR_ParamErrorResolve(&base, &block);
    const char* text = nullptr;
    // snprintf returns the length it needed, not the length it stored. The two are equal here
    // because a u16 gives at most "ERROR 65535", 11 characters, so the result can serve as the
    // place where F_TextPut goes on.
    line->length = static_cast<size_t>(std::snprintf(line->text, sizeof line->text, "ERROR %u", static_cast<u32>(base)));
    if (ERR_DescriptionGet(base, &text) == 0 && text != nullptr) {
        F_TextPut(':', line);
        F_TextPut(' ', line);
        UTL_FormatBlock(F_TextPut, line, text, &block);
    }
    // F_TextPut adds no terminator, so it is put here after the last character. Where the code had
    // no description this rewrites the one snprintf left.
    line->text[line->length] = '\0';
}

// The finished line is passed as an argument of "%s" and not as the format, so a percent sign
// inside an error's text is printed as it is.
void F_ErrorPrint(u16 code) {
    F_Text line = {};
    F_ErrorLine(code, &line);
    MON_Printf("%s\n", line.text);
}

// The error's line when the call failed, else the answer; the status.
u16 F_Report(u16 status, const char* format, ...) {
    // On a failure the format and its arguments are not used. Callers can therefore pass the
    // variable of a read without testing the status first, provided they gave it a starting value.
    if (status != 0) {
        F_ErrorPrint(status);
        return status;
    }
    va_list args;
    va_start(args, format);
    MON_PrintfValist(format, args);
    va_end(args);
    return 0;
}

// One line: the verbose output prefixes every call with its source.
void F_VbsErrorPrint(u32 motor, u16 code) {
    // Built by F_ErrorLine like the monitor's own error line, but sent to the verbose output with
    // the motor's number, because a callback's error belongs to no command line still being
    // answered.
    F_Text line = {};
    F_ErrorLine(code, &line);
    VBS_Printf(SMC_VBS_EXPERT, "Motor %lu:  %s\n", motor, line.text);
}

// The motor named on the line: 0, or 40014 (printed) when there is none.
u16 F_Motor(u16* motor) {
    // Zeroed first and filled within its size, so the lookup gets a terminated string even when
    // nothing was stored.
    char name[24] = {};
    MOP_ArgStringGet(F_NAME, name, sizeof name);
    const u16 status = SMC_MotorIdGet(name, motor);
    // The error is printed here, so a caller that gets a status other than 0 only has to end the
    // line with it. Printing it again would show the ERROR line twice.
    if (status != 0) F_ErrorPrint(status);
    return status;
}

// Names the motor of a line that moves, stops, resets or writes it (a line
// that writes when `writes`, its argument, is given). The steppers drive
// the plate's mechanisms and the head's Z stage: their holders are asked
// first. True when the line has ended (no such motor, or refused) with
// nothing sent.
bool F_Ended(MON_CmdContext c, u16* motor, const char* writes) {
    // The motor is looked up before the holders are asked, so a wrong name is reported as such
    // even while the mechanisms are held. This path ends the line itself; the caller must return
    // without calling MON_CmdEnd a second time.
    if (const u16 named = F_Motor(motor); named != 0) {
        MON_CmdEnd(c, named);
        return true;
    }
    // The order of the tests matters. When writes names an argument that was not typed, the line
    // only reads, and the holders are not asked at all. So "position" alone still answers while
    // the plate is held, and "position" with a newPosition can be refused. Handlers that always
    // act pass nullptr and are checked each time.
    return (writes == nullptr || MOP_ArgPresent(writes)) && PRD_HolderLineRefused(c, PRD_HOLD_PLATE | PRD_HOLD_HEAD);
}

// An argument the getter does not fill reads as 0, which is also a value a user can type. Handlers
// that must tell the two apart ask MOP_ArgPresent first.
u32 F_U(const char* name) {
    u32 v = 0;
    MOP_ArgIntegerGet(name, &v);
    return v;
}
// Signed form of F_U, for positions, relative steps and the pseudo float arguments, which can all
// be negative.
s32 F_S(const char* name) {
    s32 v = 0;
    MOP_ArgIntegerGet(name, &v);
    return v;
}
// Pseudo float arguments arrive as whole thousandths: an argument of 2.5 is read as 2500 and
// becomes 2.5 here. Use it only with rows typed MOP_ArgTypePseudoFloat, since a plain integer
// would come out a thousand times too small.
double F_Real(const char* name) { return F_S(name) * 0.001; }
// The way back, for values printed with %y, which takes thousandths. The fraction is cut toward
// zero, not rounded: 1.2349 gives 1234 and -1.2349 gives -1234. The product has to fit an s32, so
// v must stay within about 2.1 million either way.
s32 F_Milli(double v) { return static_cast<s32>(std::trunc(v * 1000.0)); }

// The motion's own outcome comes later, from its callback: the line ends
// with whether it was launched.
int F_Launched(MON_CmdContext c, u16 status) {
    // Status 0 says only that the controller took the request. The same status goes to MON_CmdEnd,
    // so the text and the result line agree.
    if (status == 0)
        MON_Printf("Command launched successfully\n");
    else
        F_ErrorPrint(status);
    return MON_CmdEnd(c, status);
}

// Takes the answers to loads and starts, told apart by start. The tag is the motor number, which
// each launching handler passes next to its callback. The command line has usually ended by the
// time this runs, so it writes to the verbose output at expert level and not to the monitor.
void F_CallbackCommon(MSG_Message* reply, UNSIGNED tag, bool start) {
    u16 kind = 0, code = 0;
    MSG_TypeGet(reply, &kind);
    MSG_StateCodeGet(reply, &code);
    const u32 motor = static_cast<u32>(tag);
    // An error message carries its error in the same state code field that a state message uses
    // for progress, so the kind has to be tested before the code is read as either.
    if (kind == MSG_KIND_ERROR) {
        F_VbsErrorPrint(motor, code);
    } else if (kind == MSG_KIND_STATE) {
        // A start is answered twice: code 0 when it is received and code 1 when the move is
        // complete. A load has just the one answer, code 1, so a load with code 0 falls through to
        // the invalid state line.
        if (start && code == 0)
            VBS_Printf(SMC_VBS_EXPERT, "Command (motor number %lu) recevied\n", motor);
        else if (start && code == 1)
            VBS_Printf(SMC_VBS_EXPERT, "Command (motor number %lu) complete\n", motor);
        else if (!start && code == 1)
            VBS_Printf(SMC_VBS_EXPERT, "Command sent to motor %lu\n", motor);
        else
            VBS_Printf(SMC_VBS_EXPERT, "Software Error - Invalid State\n");
    } else {
        VBS_Printf(SMC_VBS_EXPERT, "Software Error - Invalid Message Type\n");
    }
    // Reached from every branch, so a reply of an unexpected kind is released too. A new branch
    // must not return before it, and reply must not be used after it.
    MSG_Release(reply);
}

// The two callbacks have the signature the controller calls and differ only in the flag. Loads,
// which include move, jog, home, run and follow, use this one; only F_Start uses the other.
void SMCMOP_LoadCallback(MSG_Message* reply, UNSIGNED tag) { F_CallbackCommon(reply, tag, false); }
void SMCMOP_StartCallback(MSG_Message* reply, UNSIGNED tag) { F_CallbackCommon(reply, tag, true); }

// ---- Listing and status ----------------------------------------------------------------------

void F_ListRow(u16 m) {
    // A motor that cannot be read, is not present or has board address 0 gets no row, so the
    // numbers in the list may have gaps.
    SMC_MotorInfo info = {};
    if (SMC_MotorInfoGet(m, &info) != 0 || (info.flags & SMC_FLAG_PRESENT) == 0 || info.board_address == 0) return;
    // The two formats differ only in the last column, Busy, which shows the reservation. Their
    // widths line up with the headings in F_List, so all of them have to be changed together.
    MON_Printf((info.flags & SMC_FLAG_RESERVED) != 0 ? "%-12s   %2u       %2Xh       %1u       %3Xh    Yes \n"
                                                      : "%-12s   %2u       %2Xh       %1u       %3Xh     No \n",
               info.name, static_cast<u32>(m), static_cast<u32>(info.board_address), static_cast<u32>(info.channel),
               static_cast<u32>(info.register_base));
}

// Prints the heading and then the rows. only is a motor number, or 0xFFFF for all motors. A motor
// that F_ListRow skips leaves the heading with nothing below it. It does not end the line, which
// is left to its two callers.
int F_List(u16 only) {
    if (SMC_MotorCountGet() == 0) {
        MON_Printf("\nNo steppers available for this product\n");
        return 0;
    }
    MON_Printf("\n                                Remote  Virtual       \n");
    MON_Printf("Motor ID      Motor             Motor   Register      \n");
    MON_Printf("String        Number  BoardID   Number  Address   Busy\n");
    MON_Printf("------------------------------------------------------\n");
    for (u16 m = 0; m < SMC_MotorCountGet(); ++m)
        if (only == 0xFFFF || only == m) F_ListRow(m);
    MON_Printf("\n");
    return 0;
}

int F_Root(MON_CmdContext c) {
    F_List(0xFFFF);
    return MON_CmdEnd(c, 0);
}
// Uses F_Motor and not F_Ended because it only reads, so it works whoever holds the mechanisms.
// F_Motor has already printed the error when the status is not 0.
int F_One(MON_CmdContext c) {
    u16 m = 0;
    const u16 status = F_Motor(&m);
    if (status == 0) F_List(m);
    return MON_CmdEnd(c, status);
}

int F_Status(MON_CmdContext c) {
    u16 m = 0;
    // A read like F_One, so the holders are not asked. All that follows is decoded from one status
    // word, taken once, so the lines describe the same moment.
    if (const u16 named = F_Motor(&m); named != 0) return MON_CmdEnd(c, named);
    u32 st = 0, mask = 0;
    const u16 status = SMC_MotorStatusGet(&m, &st);
    if (status != 0) {
        F_ErrorPrint(status);
        return MON_CmdEnd(c, status);
    }
    // Parameter 9 is the alternate sensor mask. It is needed beside the status word because that
    // word gives the sensors' levels but not which of them are in use.
    SMC_MotorParamGet(&m, 9, &mask);
    MON_Printf("\nMOTOR %u STATUS\n", static_cast<u32>(m));
    MON_Printf("---------------\n\n");
    MON_Printf("Direction mode:\n");
    // Each choice holds two lines of text, with its own line break and indent inside the string,
    // because the direction mode fixes the meaning of home and away together.
    MON_Printf("  %s\n", (st & (1u << 30)) != 0 ? "HOME = Clock-Wise\n  AWAY = Counter Clock-Wise"
                                                : "HOME = Counter Clock-Wise\n  AWAY = Clock-Wise");
    MON_Printf("Home and Away sensors:\n");
    MON_Printf("  %s\n", (st & SMC_ST_HOME) != 0 ? "At Home Sensor" : "NOT At Home Sensor");
    MON_Printf("  %s\n", (st & SMC_ST_AWAY) != 0 ? "At Away Sensor" : "NOT At Away Sensor");
    MON_Printf("Alternate position sensors:\n");
    for (u32 n = 0; n < 8; ++n) {
        // The mask has two bytes, the low one for away and the high one for home, so a sensor is
        // in use when either has its bit. The level is in bits 22 to 29 of the status. For sensor
        // 3 the mask bits are 3 and 11 and the level is bit 25.
        if ((mask & (1u << n)) == 0 && (mask & (1u << (n + 8))) == 0)
            MON_Printf("  Sensor %lu: unused\n", n);
        else
            MON_Printf("  Sensor %lu: %s\n", n, (st & (1u << (22 + n))) != 0 ? "ON" : "OFF");
    }
    MON_Printf("%s\n", (st & 0x1) != 0 ? "Motor Enabled" : "Motor NOT Enabled");
    MON_Printf("%s\n", (st & 0x2) != 0 ? "Motor Running" : "Motor NOT Running");
    MON_Printf("%s\n", (st & 0x4) != 0 ? "AWAY Direction" : "HOME Direction");
    MON_Printf("%s\n", (st & 0x8) != 0 ? "Motor Done Moving" : "Motor NOT Done Moving");
    // Bits 4 and 5 form one number, not two flags. A status with 0x20 set and 0x10 clear gives 2,
    // full current; 0x10 alone gives 1, half.
    const u32 current = (st >> 4) & 3;
    MON_Printf("%s\n", current == 2 ? "FULL Current" : current == 1 ? "HALF Current" : "ZERO Current");
    MON_Printf("%s\n", (st & 0x40) != 0 ? "Motor At Top Speed" : "Motor NOT At Top Speed");
    MON_Printf("%s\n", (st & 0x80) != 0 ? "Motor Accerating (Or at top speed)" : "Motor Decelerating (Or stopped)");
    MON_Printf("%s\n", (st & (1u << 31)) != 0 ? "UnSolicited Update Mode" : "Polled Update Mode");
    MON_Printf("%s\n", (st & (1u << 18)) != 0 ? "Motor Gain Has Been Set" : "Motor Gain Has NOT Been Set");
    MON_Printf("%s\n", (st & (1u << 19)) != 0 ? "Direction Mode Has Been Set" : "Direction Mode Has NOT Been Set");
    // The controller reports only the low part of the error, in bits 8 to 11. It is printed as two
    // digits straight after 56, so a field of 3 shows as 5603 and one of 12 as 5612.
    if ((st & SMC_ST_ERROR) != 0)
        MON_Printf("STP ERROR:  %2u%.2u\n", 56u, static_cast<u32>((st >> 8) & 0xF));
    else
        MON_Printf("No Error\n");
    // The tests run from the most special mode to the plainest. Follow wins over velocity control,
    // and the absolute bit is looked at only when neither of those is set.
    if ((st & SMC_ST_FOLLOW) != 0)
        MON_Printf("Trajectory Follow Mode\n");
    else if ((st & SMC_ST_VELOCITY) != 0)
        MON_Printf("Host Velocity Control Mode\n");
    else
        MON_Printf("%s\n", (st & SMC_ST_ABSOLUTE) != 0 ? "Normal Absolute Mode" : "Normal Relative Mode");
    return MON_CmdEnd(c, 0);
}

// ---- Motion ------------------------------------------------------------------------------------

int F_Move(MON_CmdContext c) {
    u16 m = 0;
    // When F_Ended is true the line already has its result, so every handler of this pattern
    // returns 0 at once and must not end it again.
    if (F_Ended(c, &m, nullptr)) return 0;
    const u32 v = F_U("maximumVelocity");
    // The controller takes a 16 bit velocity. A larger one is held at 65535 because the plain cast
    // would wrap: 70000 would turn into 4464 and the motor would run far slower than asked. The
    // motor number is passed twice, first by pointer to name the motor and then as the tag for the
    // callback.
    return F_Launched(c, SMC_MotorMove(&m, static_cast<u16>(v > 0xFFFF ? 0xFFFF : v), F_U("acceleration"),
                                    F_S("position"), m, SMCMOP_LoadCallback));
}
// The real unit forms hand doubles to the controller module, which knows the motor's steps per
// unit. No clamp is made here because the step velocity is not known at this level.
int F_MoveR(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, nullptr)) return 0;
    return F_Launched(c, SMC_MotorMoveReal(&m, F_Real("maximumVelocity"), F_Real("acceleration"), F_Real("position"), m,
                                        SMCMOP_LoadCallback));
}
// Like F_Move, but the steps are relative to where the motor is. They are read signed, so a
// negative count is passed on as typed.
int F_Jog(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, nullptr)) return 0;
    const u32 v = F_U("maximumVelocity");
    return F_Launched(c, SMC_MotorJog(&m, static_cast<u16>(v > 0xFFFF ? 0xFFFF : v), F_U("acceleration"), F_S("steps"),
                                   m, SMCMOP_LoadCallback));
}
int F_JogR(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, nullptr)) return 0;
    return F_Launched(c, SMC_MotorJogReal(&m, F_Real("maximumVelocity"), F_Real("acceleration"), F_Real("distance"), m,
                                       SMCMOP_LoadCallback));
}
int F_Home(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, nullptr)) return 0;
    const u32 v = F_U("velocity");
    return F_Launched(c, SMC_MotorHome(&m, static_cast<u16>(v > 0xFFFF ? 0xFFFF : v), m, SMCMOP_LoadCallback));
}
int F_HomeR(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, nullptr)) return 0;
    return F_Launched(c, SMC_MotorHomeReal(&m, F_Real("velocity"), m, SMCMOP_LoadCallback));
}
// The velocity is signed and is passed as a full s32, so it is not held to 16 bits as the unsigned
// velocities of the other motions are.
int F_Run(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, nullptr)) return 0;
    return F_Launched(c, SMC_MotorRun(&m, F_S("velocity"), m, SMCMOP_LoadCallback));
}
int F_RunR(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, nullptr)) return 0;
    return F_Launched(c, SMC_MotorRunReal(&m, F_Real("velocity"), m, SMCMOP_LoadCallback));
}
// Changes a velocity without loading a new motion, so it has no callback and nothing appears later
// in the verbose output. The clamp is the one used in F_Move.
int F_UdVel(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, nullptr)) return 0;
    const u32 v = F_U("velocity");
    return F_Launched(c, SMC_MotorVelocityUpdate(&m, static_cast<u16>(v > 0xFFFF ? 0xFFFF : v)));
}
int F_UdVelR(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, nullptr)) return 0;
    return F_Launched(c, SMC_MotorVelocityUpdateReal(&m, F_Real("velocity")));
}
int F_Follow(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, nullptr)) return 0;
    const u32 v = F_U("maximumVelocity");
    // The direction is reduced to 0 or 1, with everything but 1 taken as home. The text
    // "home|away" is the full keyword of the table row, not a choice made here.
    return F_Launched(c, SMC_MotorFollow(&m, static_cast<u16>(v > 0xFFFF ? 0xFFFF : v),
                                      static_cast<u16>(F_U("lastValid")), F_U("home|away") == 1 ? 1 : 0, m,
                                      SMCMOP_LoadCallback));
}
int F_FollowR(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, nullptr)) return 0;
    return F_Launched(c, SMC_MotorFollowReal(&m, F_Real("maximumVelocity"), static_cast<u16>(F_U("lastValid")),
                                          F_U("home|away") == 1 ? 1 : 0, m, SMCMOP_LoadCallback));
}
int F_UdLast(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, nullptr)) return 0;
    return F_Launched(c, SMC_MotorLastValidUpdate(&m, static_cast<u16>(F_U("lastValid"))));
}
// A start (unlike a load, which its motor's reservation lets through once
// until its answer) may be typed again and again before the stepper task
// takes the first: lines typed faster than the task takes them are refused
// once its queue is down to the room kept for the loads and the other
// callers, rather than leave the monitor waiting for room behind it.
constexpr u32 F_LINE_RESERVE = 20;

int F_Start(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, nullptr)) return 0;
    // The room is checked after the motor and the holders, but before the start is sent, so a line
    // refused here has queued nothing.
    const u16 crowded = MON_CmdQueueRefusal(c, static_cast<u32>(MSG_QueueRoomGet(&SMC_Queue)), F_LINE_RESERVE,
                                            "stepper motor controller");
    if (crowded != 0) return MON_CmdEnd(c, crowded);
    const u8 start = static_cast<u8>(F_U("half|full"));
    // Presence is tested because F_U would give 0 for a time-out that was not typed, and the line
    // could not be told from one that asks for 0.
    const u32 timeout = MOP_ArgPresent("timeout") ? F_U("timeout") : SMC_TIMEOUT_NONE;
    // 3 lies outside the keyword values 0 to 2 and tells the controller that no end current was
    // given. Passing 0 instead would ask for zero current at the end of the move.
    const u8 end = MOP_ArgPresent("zero|half|full") ? static_cast<u8>(F_U("zero|half|full")) : 3;
    return F_Launched(c, SMC_MotorStart(&m, start, end, timeout, m, SMCMOP_StartCallback));
}
int F_Stop(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, nullptr)) return 0;
    // Nothing is printed of a stop: its result line says how it went.
    return MON_CmdEnd(c, SMC_MotorStop(&m, 0, nullptr));
}
int F_StopNow(MON_CmdContext c) {
    u16 m = 0;
    // An emergency stop passes the same check as the other motion lines, so it is refused while
    // another holder has the mechanisms. Like F_Stop it asks for no callback and prints nothing
    // but its result line.
    if (F_Ended(c, &m, nullptr)) return 0;
    return MON_CmdEnd(c, SMC_MotorStopNow(&m, 0, nullptr));
}

// ---- Queries -------------------------------------------------------------------------------------

// One parameter's line, or its error's; the status.
u16 F_QueryOne(u16 m, u32 which, bool aligned) {
    // aligned selects the wide labels that form a column when all parameters are listed; a single
    // query gets the short ones. Every value arrives as a u32, whatever its real type.
    u32 v = 0;
    const u16 status = SMC_MotorParamGet(&m, static_cast<u16>(which), &v);
    if (status != 0) {
        F_ErrorPrint(status);
        return status;
    }
    // The cases bring the raw word back to its type. Positions are signed, so 0xFFFFFF9C prints as
    // -100, and the trajectory points keep 16 bits. The gain is already in thousandths and goes to
    // %y as it is. A number without a case would be read but print nothing, so a new keyword in
    // F_Query needs a case here.
    switch (which) {
        case 0: MON_Printf(aligned ? "Velocity                    = %u\n" : "Velocity = %lu\n", v); break;
        case 1: MON_Printf(aligned ? "Acceleration                = %lu\n" : "Acceleration = %lu\n", v); break;
        case 2: MON_Printf(aligned ? "Micro Step Rate             = %u (microsteps/step)\n" : "Micro Step Rate = %u\n", v); break;
        case 3: MON_Printf(aligned ? "Maximum Velocity            = %u\n" : "Maximum Velocity = %u\n", v); break;
        case 4: MON_Printf(aligned ? "Number of Steps             = %lu\n" : "Number of Steps = %lu\n", v); break;
        case 5: MON_Printf(aligned ? "Motor Position              = %ld\n" : "Motor Position = %ld\n", static_cast<s32>(v)); break;
        case 6: MON_Printf(aligned ? "Target Position             = %ld\n" : "Target Position = %ld\n", static_cast<s32>(v)); break;
        case 7: MON_Printf(aligned ? "Current Trajectory Movement = %u\n" : "Current Trajectory Movement = %u\n", v & 0xFFFF); break;
        case 8: MON_Printf(aligned ? "Last Valid Movement         = %u\n" : "Last Valid Movement = %u\n", v & 0xFFFF); break;
        case 9: MON_Printf(aligned ? "Alternate Sensor Mask       = 0x%.2X\n" : "Alternate Sensor Mask = 0x%.2X\n", v & 0xFF); break;
        case 10: MON_Printf(aligned ? "Output Gain                 = %y\n" : "Output Gain = %y\n", v); break;
        default: break;
    }
    return 0;
}

int F_QueryCmd(MON_CmdContext c) {
    u16 m = 0;
    if (const u16 named = F_Motor(&m); named != 0) return MON_CmdEnd(c, named);
    // Leaving the option out means the same as typing "all".
    const u32 which = MOP_ArgPresent("option") ? F_U("option") : 99;
    if (which != 99) return MON_CmdEnd(c, F_QueryOne(m, which, false));
    // A read that fails is shown in its place and the others follow; the
    // line fails with the first failure.
    u16 first = 0;
    // The call sits in the initialiser of the if, so it runs on every pass, whatever first holds;
    // moving it behind the test would end the reads at the first failure. With statuses 0, 7, 0, 9
    // first becomes 7 and stays 7.
    for (u32 p = 0; p <= 10; ++p)
        if (const u16 status = F_QueryOne(m, p, true); first == 0) first = status;
    return MON_CmdEnd(c, first);
}

u16 F_QueryROne(u16 m, u32 which) {
    // These parameters have no real unit form: a microstep rate, two trajectory points, a mask and
    // a gain that is already in thousandths. They are read as integers, and all others through the
    // double getter below.
    if (which == 2 || which == 7 || which == 8 || which == 9 || which == 10) {
        u32 v = 0;
        const u16 status = SMC_MotorParamGet(&m, static_cast<u16>(which), &v);
        if (status != 0) {
            F_ErrorPrint(status);
            return status;
        }
        // The test above lets only five numbers in, so the default case is the gain, number 10. A
        // number added to that test needs its own case here.
        switch (which) {
            case 2: MON_Printf("Micro Step Rate             = %u (microsteps/step)\n", v); break;
            case 7: MON_Printf("Current Trajectory Movement = %u\n", v & 0xFFFF); break;
            case 8: MON_Printf("Last Valid Movement         = %u\n", v & 0xFFFF); break;
            case 9: MON_Printf("Alternate Sensor Mask       = 0x%.2X\n", v & 0xFF); break;
            default: MON_Printf("Output Gain                 = %y\n", v); break;
        }
        return 0;
    }
    double v = 0.0;
    const u16 status = SMC_MotorParamGetReal(&m, static_cast<u16>(which), &v);
    if (status != 0) {
        F_ErrorPrint(status);
        return status;
    }
    // The label is itself the format and must hold exactly one %y. The last choice takes every
    // number not named before it, which is 12 for the keywords offered, so a new real parameter
    // has to be added above it or it will print as steps per real unit.
    const char* label = which == 0    ? "Velocity                    = %y\n"
                        : which == 1  ? "Acceleration                = %y\n"
                        : which == 3  ? "Maximum Velocity            = %y\n"
                        : which == 13 ? "Distance                    = %y\n"
                        : which == 5  ? "Motor Position              = %y\n"
                        : which == 6  ? "Target Position             = %y\n"
                                      : "Steps per real unit         = %y\n";
    MON_Printf(label, F_Milli(v));
    return 0;
}

int F_QueryRCmd(MON_CmdContext c) {
    u16 m = 0;
    if (const u16 named = F_Motor(&m); named != 0) return MON_CmdEnd(c, named);
    const u32 which = MOP_ArgPresent("option") ? F_U("option") : 99;
    if (which != 99) return MON_CmdEnd(c, F_QueryROne(m, which));
    // The numbers do not run without a gap here, so they are listed: 13 stands where the step
    // listing has 4, and 12 comes last. 99 must not be added, as it is not a parameter.
    static const u32 kOrder[] = {0, 1, 2, 3, 13, 5, 6, 7, 8, 9, 10, 12};
    u16 first = 0;
    // As in F_QueryCmd, every parameter is read and the first failure becomes the status of the
    // line.
    for (u32 p : kOrder)
        if (const u16 status = F_QueryROne(m, p); first == 0) first = status;
    return MON_CmdEnd(c, first);
}

// ---- Register setters -----------------------------------------------------------------------------

int F_Position(MON_CmdContext c) {
    u16 m = 0;
    // Naming newPosition lets the same handler serve both forms: only a line that sets the
    // position needs the holders' consent.
    if (F_Ended(c, &m, "newPosition")) return 0;
    s32 p = 0;
    u16 status = 0;
    // p ends up as the position typed or the position read, so one report serves both: setting 100
    // answers "Motor Position = 100", just as reading it would.
    if (MOP_ArgPresent("newPosition")) {
        p = F_S("newPosition");
        status = SMC_MotorPositionSet(&m, p);
    } else {
        status = SMC_MotorPositionGet(&m, &p);
    }
    return MON_CmdEnd(c, F_Report(status, "Motor Position = %ld\n", p));
}

int F_PositionR(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, "newPosition")) return 0;
    // Unlike the step form, a write here is confirmed by a plain message and the value is not
    // repeated.
    if (MOP_ArgPresent("newPosition")) {
        const u16 status = SMC_MotorPositionSetReal(&m, F_Real("newPosition"));
        return MON_CmdEnd(c, F_Report(status, "Motor Position written\n"));
    }
    double p = 0.0;
    const u16 status = SMC_MotorPositionGetReal(&m, &p);
    // F_Milli runs before F_Report looks at the status, so p needs its starting value of 0.0 to be
    // fit for conversion even when the read fails.
    return MON_CmdEnd(c, F_Report(status, "Motor Position = %y\n", F_Milli(p)));
}

int F_TrajReset(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, nullptr)) return 0;
    // "zero" is a bare keyword without a value, so its presence is the whole information. The
    // handler serves the reset rows of both "traj" and "trajr", as a reset has no units.
    const bool zero = MOP_ArgPresent("zero") != 0;
    const u16 status = SMC_TrajectoryReset(&m, zero ? 1 : 0);
    return MON_CmdEnd(c, F_Report(status, zero ? "Trajectory Queue reset (zeroed)\n" : "Trajectory Queue reset\n"));
}

int F_TrajAddress(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, "steps")) return 0;
    // Held at 0xFFFF and not cut to 16 bits, because 65536 would otherwise become address 0 and
    // reach an entry the user did not name.
    const u16 address = static_cast<u16>(F_U("address") > 0xFFFF ? 0xFFFF : F_U("address"));
    // "steps" is the last argument of the writing form and stands below the acceleration in the
    // table, so its presence marks a complete entry. Without it the line reads the entry back.
    if (MOP_ArgPresent("steps")) {
        const u16 status = SMC_TrajectoryEntrySet(&m, address, F_S("acceleration"), F_U("steps"));
        return MON_CmdEnd(c, F_Report(status, "Trajectory Queue written\n"));
    }
    s32 a = 0;
    u32 steps = 0;
    const u16 status = SMC_TrajectoryEntryGet(&m, address, &a, &steps);
    if (status != 0) {
        F_ErrorPrint(status);
        return MON_CmdEnd(c, status);
    }
    MON_Printf("Trajectory Queue @ Address %lu\n", static_cast<u32>(address));
    MON_Printf("Acceleration =    %ld\n", a);
    MON_Printf("Number of steps = %lu\n", steps);
    return MON_CmdEnd(c, 0);
}

int F_TrajRAddress(MON_CmdContext c) {
    u16 m = 0;
    // The writing form is marked by "distance" here, where F_TrajAddress uses "steps". The name
    // has to match the row of the "trajr" branch, or writes would pass without the holders being
    // asked.
    if (F_Ended(c, &m, "distance")) return 0;
    const u16 address = static_cast<u16>(F_U("address") > 0xFFFF ? 0xFFFF : F_U("address"));
    if (MOP_ArgPresent("distance")) {
        const u16 status = SMC_TrajectoryEntrySetReal(&m, address, F_Real("acceleration"), F_Real("distance"));
        return MON_CmdEnd(c, F_Report(status, "Trajectory Queue written\n"));
    }
    double a = 0.0, d = 0.0;
    const u16 status = SMC_TrajectoryEntryGetReal(&m, address, &a, &d);
    if (status != 0) {
        F_ErrorPrint(status);
        return MON_CmdEnd(c, status);
    }
    MON_Printf("Trajectory Queue @ Address %lu\n", static_cast<u32>(address));
    // The doubles are turned into thousandths because %y prints those; an acceleration of 2.5 is
    // passed as 2500.
    MON_Printf("Acceleration =    %y\n", F_Milli(a));
    MON_Printf("Distance =        %y\n", F_Milli(d));
    return MON_CmdEnd(c, 0);
}

int F_Current(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, "zero|half|full")) return 0;
    if (MOP_ArgPresent("zero|half|full")) {
        const u16 status = SMC_MotorCurrentSet(&m, static_cast<u8>(F_U("zero|half|full")));
        return MON_CmdEnd(c, F_Report(status, "Current Set\n"));
    }
    // The current has no parameter number among the queries; it is read from the status word.
    u32 st = 0;
    const u16 status = SMC_MotorStatusGet(&m, &st);
    if (status != 0) {
        F_ErrorPrint(status);
        return MON_CmdEnd(c, status);
    }
    const u32 level = (st >> 4) & 3;
    // The same two bits as in the status display. The fourth value, 3, matches no level and is
    // shown as question marks.
    MON_Printf(level == 0 ? "Current:  Zero\n" : level == 1 ? "Current:  Half\n" : level == 2 ? "Current:  Full\n"
                                                                                              : "Current:  ????\n");
    return MON_CmdEnd(c, 0);
}

int F_Micro(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, "microstepRate")) return 0;
    if (MOP_ArgPresent("microstepRate")) {
        const u32 rate = F_U("microstepRate");
        // A rate that does not fit 8 bits is sent as 0, since the plain cast could turn it into a
        // believable one: 264 would become 8. The setter's status then decides what the line
        // reports.
        const u16 status = SMC_MotorMicrostepSet(&m, static_cast<u8>(rate > 255 ? 0 : rate));
        return MON_CmdEnd(c, F_Report(status, "Micro Step Rate written\n"));
    }
    u32 v = 0;
    const u16 status = SMC_MotorParamGet(&m, 2, &v);
    return MON_CmdEnd(c, F_Report(status, "Micro Step Rate = %lu\n", v));
}

int F_Gain(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, "outputGain")) return 0;
    if (MOP_ArgPresent("outputGain")) {
        const s32 gain = F_S("outputGain");
        // The gain is typed as a pseudo float and stays in thousandths, so 1.5 is sent as 1500.
        // Every negative gain becomes the largest u32, so the setter sees one extreme value in
        // place of many wrapped ones.
        const u16 status = SMC_MotorGainSet(&m, gain < 0 ? 0xFFFFFFFFu : static_cast<u32>(gain));
        return MON_CmdEnd(c, F_Report(status, "Output gain written\n"));
    }
    u32 v = 0;
    const u16 status = SMC_MotorParamGet(&m, 10, &v);
    // No F_Milli here, unlike the real unit values: the gain is read back in the thousandths it
    // was written in.
    return MON_CmdEnd(c, F_Report(status, "Output Gain = %y\n", v));
}

int F_Sensor(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, "sensorMask")) return 0;
    if (MOP_ArgPresent("sensorMask")) {
        // One hex number holds both masks: the high byte is for home and the low byte for away.
        // 0x0102 is shown as home 0x01 and away 0x02. The whole number is sent, and the split is
        // only for display.
        const u32 mask = F_U("sensorMask");
        const u16 status = SMC_MotorSensorMaskSet(&m, mask);
        if (status != 0) {
            F_ErrorPrint(status);
        } else {
            MON_Printf("Sensor Mask Written - Home Mask:  0x%.2lX\n", (mask >> 8) & 0xFF);
            MON_Printf("                      Away Mask:  0x%.2lX\n", mask & 0xFF);
        }
        return MON_CmdEnd(c, status);
    }
    u32 v = 0;
    const u16 status = SMC_MotorParamGet(&m, 9, &v);
    if (status != 0) {
        F_ErrorPrint(status);
        return MON_CmdEnd(c, status);
    }
    MON_Printf("Alternate Sensor Mask - Home Mask:  0x%.2lX\n", (v >> 8) & 0xFF);
    MON_Printf("                        Away Mask:  0x%.2lX\n", v & 0xFF);
    return MON_CmdEnd(c, 0);
}

int F_SensorInv(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, "sensorInvMask")) return 0;
    if (MOP_ArgPresent("sensorInvMask")) {
        const u16 status = SMC_MotorSensorInvertMaskSet(&m, static_cast<u16>(F_U("sensorInvMask")));
        return MON_CmdEnd(c, F_Report(status, "Alternate Sensor Invert Mask Written\n"));
    }
    u32 v = 0;
    // Parameter 11 is offered by neither query list, so this line is the one that shows it.
    const u16 status = SMC_MotorParamGet(&m, 11, &v);
    return MON_CmdEnd(c, F_Report(status, "Alternate Sensor Invert Mask = 0x%.2lX\n", v));
}

int F_DirMode(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, "homeccw|homecw")) return 0;
    if (MOP_ArgPresent("homeccw|homecw")) {
        const u16 status = SMC_MotorDirModeSet(&m, F_U("homeccw|homecw"));
        return MON_CmdEnd(c, F_Report(status, "Direction mode set\n"));
    }
    // The mode is read from the status word, while it is set through a call of its own.
    u32 st = 0;
    const u16 status = SMC_MotorStatusGet(&m, &st);
    if (status != 0) {
        F_ErrorPrint(status);
        return MON_CmdEnd(c, status);
    }
    // Bit 30 set is home clockwise, as the status display reads it.
    MON_Printf("  %s\n", (st & (1u << 30)) != 0 ? "HOME = Clock-Wise\nAWAY = Counter Clock-Wise\n"
                                                : "HOME = Counter Clock-Wise\nAWAY = Clock-Wise\n");
    return MON_CmdEnd(c, 0);
}

int F_StepsPerUnit(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, "stepsPerRealUnit")) return 0;
    if (MOP_ArgPresent("stepsPerRealUnit")) {
        // The factor is typed with up to three decimals, as thousandths: 200.5 is read as 200500
        // and passed on as 200.5. Reading it uses parameter 12 and turns it back for %y.
        const u16 status = SMC_MotorStepsPerUnitSet(&m, F_Real("stepsPerRealUnit"));
        return MON_CmdEnd(c, F_Report(status, "Steps per real unit written\n"));
    }
    double v = 0.0;
    const u16 status = SMC_MotorParamGetReal(&m, 12, &v);
    return MON_CmdEnd(c, F_Report(status, "Steps per real unit = %y\n", F_Milli(v)));
}

int F_HwReset(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, nullptr)) return 0;
    const u16 status = SMC_MotorHwReset(&m);
    return MON_CmdEnd(c, F_Report(status, "Remote stepper hardware reset\n"));
}

int F_Unreserve(MON_CmdContext c) {
    u16 m = 0;
    // Giving up a reservation counts as a change to the motor, so the holders are asked first, as
    // for a reset.
    if (F_Ended(c, &m, nullptr)) return 0;
    return MON_CmdEnd(c, F_Report(SMC_MotorUnreserve(&m), "Motor UnReserved\n"));
}

int F_Init(MON_CmdContext c) {
    u16 m = 0;
    if (F_Ended(c, &m, nullptr)) return 0;
    // The core's configure call takes the motor by value, not by pointer like the SMC_Motor calls,
    // so m has to be filled by F_Ended before this point.
    const u16 status = SMCCORE_MotorConfigure(m);
    return MON_CmdEnd(c, F_Report(status, "Motor Initialized\n"));
}

// The table is a tree written in order. The number in each row is its depth, and a row belongs to
// the nearest row above it with a smaller depth, so moving a row changes its command. A row with
// nullptr cannot end a line. Rows with optional arguments repeat the handler, as F_Start does at
// depths 4, 5 and 6, and the handler finds out what was typed through MOP_ArgPresent. Handlers
// fetch arguments by the exact text of the first column, so renaming one means changing both
// places.
const MOP_CmdRecord F_Cmds[] = {
    {"smc", F_Root, nullptr, "Display all motor info", 1, F},
    {F_NAME, F_One, &MOP_ArgTypeString, "Motor name", 2, F},
    {"move", nullptr, nullptr, "Move to an absolute position in steps", 3, F},
    {"maximumVelocity", nullptr, &MOP_ArgTypeUnsigned, "Maximum velocity (steps/s)", 4, F},
    {"acceleration", nullptr, &MOP_ArgTypeUnsigned, "Acceleration (steps/s^2)", 5, F},
    {"position", F_Move, &MOP_ArgTypeInteger, "Target position (steps)", 6, F},
    {"mover", nullptr, nullptr, "Move to an absolute position using real units", 3, F},
    {"maximumVelocity", nullptr, &MOP_ArgTypePseudoFloat, "Maximum velocity", 4, F},
    {"acceleration", nullptr, &MOP_ArgTypePseudoFloat, "Acceleration", 5, F},
    {"position", F_MoveR, &MOP_ArgTypePseudoFloat, "Target position", 6, F},
    {"jog", nullptr, nullptr, "Jog a relative number of steps", 3, F},
    {"maximumVelocity", nullptr, &MOP_ArgTypeUnsigned, "Maximum velocity (steps/s)", 4, F},
    {"acceleration", nullptr, &MOP_ArgTypeUnsigned, "Acceleration (steps/s^2)", 5, F},
    {"steps", F_Jog, &MOP_ArgTypeInteger, "Number of steps", 6, F},
    {"jogr", nullptr, nullptr, "Jog a relative distance using real units", 3, F},
    {"maximumVelocity", nullptr, &MOP_ArgTypePseudoFloat, "Maximum velocity", 4, F},
    {"acceleration", nullptr, &MOP_ArgTypePseudoFloat, "Acceleration", 5, F},
    {"distance", F_JogR, &MOP_ArgTypePseudoFloat, "Distance", 6, F},
    {"home", nullptr, nullptr, "Home a motor", 3, F},
    {"velocity", F_Home, &MOP_ArgTypeUnsigned, "Velocity (steps/s)", 4, F},
    {"homer", nullptr, nullptr, "Home a motor using real units", 3, F},
    {"velocity", F_HomeR, &MOP_ArgTypePseudoFloat, "Velocity", 4, F},
    {"run", nullptr, nullptr, "Run a motor at a given velocity", 3, F},
    {"velocity", F_Run, &MOP_ArgTypeInteger, "Velocity (steps/s)", 4, F},
    {"runr", nullptr, nullptr, "Run a motor at a given velocity using real units", 3, F},
    {"velocity", F_RunR, &MOP_ArgTypePseudoFloat, "Velocity", 4, F},
    {"udvel", nullptr, nullptr, "Update (change) the motor velocity", 3, F},
    {"velocity", F_UdVel, &MOP_ArgTypeUnsigned, "Velocity (steps/s)", 4, F},
    {"udvelr", nullptr, nullptr, "Update (change) the motor velocity using real units", 3, F},
    {"velocity", F_UdVelR, &MOP_ArgTypePseudoFloat, "Velocity", 4, F},
    {"follow", nullptr, nullptr, "Follow a pre-set trajectory", 3, F},
    {"maximumVelocity", nullptr, &MOP_ArgTypeUnsigned, "Maximum velocity (steps/s)", 4, F},
    {"lastValid", nullptr, &MOP_ArgTypeUnsigned, "Last valid trajectory point", 5, F},
    {"home|away", F_Follow, &F_TypeHomeAway, "Direction", 6, F},
    {"followr", nullptr, nullptr, "Follow a pre-set trajectory using real units", 3, F},
    {"maximumVelocity", nullptr, &MOP_ArgTypePseudoFloat, "Maximum velocity", 4, F},
    {"lastValid", nullptr, &MOP_ArgTypeUnsigned, "Last valid trajectory point", 5, F},
    {"home|away", F_FollowR, &F_TypeHomeAway, "Direction", 6, F},
    {"udlast", nullptr, nullptr, "Update the last valid trajectory point", 3, F},
    {"lastValid", F_UdLast, &MOP_ArgTypeUnsigned, "Last valid trajectory point", 4, F},
    {"start", nullptr, nullptr, "Start a motor 'move' command", 3, F},
    {"half|full", F_Start, &F_TypeHalfFull, "Start current", 4, F},
    {"timeout", F_Start, &MOP_ArgTypeUnsigned, "Time-out (ms)", 5 | MOP_LEVEL_OPTIONAL, F},
    {"zero|half|full", F_Start, &F_TypeZeroHalfFull, "Current at the end of the move", 6 | MOP_LEVEL_OPTIONAL, F},
    {"status", F_Status, nullptr, "Display motor status", 3, F},
    {"stop", F_Stop, nullptr, "Execute a controlled motor stop", 3, F},
    {"now", F_StopNow, nullptr, "Execute an emergency motor stop", 4, F},
    {"query", F_QueryCmd, nullptr, "Query one or all of the motor parameters", 3, F},
    {"option", F_QueryCmd, &F_TypeQuery, "Parameter to query", 4 | MOP_LEVEL_OPTIONAL, F},
    {"queryr", F_QueryRCmd, nullptr, "Query one or all of the motor parameters (real units)", 3, F},
    {"option", F_QueryRCmd, &F_TypeQueryR, "Parameter to query", 4 | MOP_LEVEL_OPTIONAL, F},
    {"position", F_Position, nullptr, "Query the motor position", 3, F},
    {"newPosition", F_Position, &MOP_ArgTypeInteger, "New position (steps)", 4 | MOP_LEVEL_OPTIONAL, F},
    {"positionr", F_PositionR, nullptr, "Query the motor position in real units", 3, F},
    {"newPosition", F_PositionR, &MOP_ArgTypePseudoFloat, "New position", 4 | MOP_LEVEL_OPTIONAL, F},
    {"traj", nullptr, nullptr, "Set up or Query the trajectory queue", 3, F},
    {"reset", F_TrajReset, nullptr, "Reset the trajectory head pointer", 4, F},
    {"zero", F_TrajReset, nullptr, "Reset all pointers and zero all entries", 5, F},
    {"address", F_TrajAddress, &MOP_ArgTypeUnsigned, "Set up or Query the trajectory queue", 4, F},
    {"acceleration", nullptr, &MOP_ArgTypeInteger, "Acceleration (steps/s^2)", 5 | MOP_LEVEL_OPTIONAL, F},
    {"steps", F_TrajAddress, &MOP_ArgTypeUnsigned, "Number of steps", 6, F},
    {"trajr", nullptr, nullptr, "Set up the trajectory queue using real units", 3, F},
    {"reset", F_TrajReset, nullptr, "Reset the trajectory head pointer", 4, F},
    {"zero", F_TrajReset, nullptr, "Reset all pointers and zero all entries", 5, F},
    {"address", F_TrajRAddress, &MOP_ArgTypeUnsigned, "Set up the trajectory queue using real units", 4, F},
    {"acceleration", nullptr, &MOP_ArgTypePseudoFloat, "Acceleration", 5 | MOP_LEVEL_OPTIONAL, F},
    {"distance", F_TrajRAddress, &MOP_ArgTypePseudoFloat, "Distance", 6, F},
    {"current", F_Current, nullptr, "Query the motor current", 3, F},
    {"zero|half|full", F_Current, &F_TypeZeroHalfFull, "Current to set", 4 | MOP_LEVEL_OPTIONAL, F},
    {"micro", F_Micro, nullptr, "Query the microstep rate", 3, F},
    {"microstepRate", F_Micro, &MOP_ArgTypeUnsigned, "Microsteps per step", 4 | MOP_LEVEL_OPTIONAL, F},
    {"gain", F_Gain, nullptr, "Query the output gain", 3, F},
    {"outputGain", F_Gain, &MOP_ArgTypePseudoFloat, "Output gain (A)", 4 | MOP_LEVEL_OPTIONAL, F},
    {"sensor", F_Sensor, nullptr, "Query the alternate sensor mask", 3, F},
    {"sensorMask", F_Sensor, &MOP_ArgTypeHex, "Sensor mask", 4 | MOP_LEVEL_OPTIONAL, F},
    {"sensorinv", F_SensorInv, nullptr, "Query the alternate sensor invert mask", 3, F},
    {"sensorInvMask", F_SensorInv, &MOP_ArgTypeHex, "Sensor invert mask", 4 | MOP_LEVEL_OPTIONAL, F},
    {"dirmode", F_DirMode, nullptr, "Query the motor direction mode", 3, F},
    {"homeccw|homecw", F_DirMode, &F_TypeDirMode, "Direction mode", 4 | MOP_LEVEL_OPTIONAL, F},
    {"stepsperunit", F_StepsPerUnit, nullptr, "Query the number of steps per real unit", 3, F},
    {"stepsPerRealUnit", F_StepsPerUnit, &MOP_ArgTypePseudoFloat, "Steps per real unit", 4 | MOP_LEVEL_OPTIONAL, F},
    {"hwreset", F_HwReset, nullptr, "Reset the motor hardware", 3, F},
    {"unreserve", F_Unreserve, nullptr, "Unreserve the specified motor", 3, F},
    {"init", F_Init, nullptr, "Initialize the specified motor", 3, F},
};

}  // namespace

// The one function here that other files can call, since the rest sits in the unnamed namespace.
// The "smc" lines are reached only through this table, so they do not exist for the monitor until
// it has run.
void SMCMOP_CommandsRegister(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }
