// The media handler's monitor commands: the processor table, cycle test,
// the media list, and under each device word the per-processor branch
// (step, single step, forced failure, cancel, release).
#include <initializer_list>

#include "Core/MON/MON.h"
#include "Core/ERR/ERR.h"
#include "Core/MOP/MOP.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Job/MDS/MDS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHMOP.h"
#include "Media/MDH/MDHPRIV.h"
#include "Prd/PRD.h"

namespace {

// Writes the cycle test line for the mh status and for cycletest without an argument. It does not
// end the monitor command; the callers do that with MON_CmdEnd, so more output may follow this
// line. A nonzero MDH_CycleTest reads as enabled.
void F_CycleLine(MON_CmdContext c) {
    MON_CmdPrintf(c, 2, "Cycle testing mode is:  %s\n\n", MDH_CycleTest != 0 ? "Enabled" : "Disabled");
}

// Prints the processor table for the bare word mh, then the cycle test state. The rows follow the
// fitted options: with autoloader and mcu both set seven processors are listed, from cassette to
// ejector; with autoloader alone four; without the autoloader just the engine.
int MDHCTPMOP_StatusPrint(MON_CmdContext c) {
    // Made once, ahead of the rows and whatever the options: this call passes processor number 0
    // and a last argument of 1, where the row calls pass a named processor and 0.
    MDHMOP_TaskTablePrint(c, 0, 1);
    if (MDHCTP_Opt.autoloader != 0) {
        // mcu is looked at inside the autoloader branch alone, so a set mcu without an autoloader
        // adds no rows. The rows print in the order of the list.
        if (MDHCTP_Opt.mcu != 0)
            for (u16 p : {MDH_CASSETTE, MDH_PICKER, MDH_FETCHER}) MDHMOP_TaskTablePrint(c, p, 0);
        for (u16 p : {MDH_LOADTABLE, MDH_ENGINE, MDH_UNLOADTABLE, MDH_EJECTOR}) MDHMOP_TaskTablePrint(c, p, 0);
    } else {
        MDHMOP_TaskTablePrint(c, MDH_ENGINE, 0);
    }
    MON_CmdPrintf(c, 2, "\n");
    F_CycleLine(c);
    return MON_CmdEnd(c, 0);
}

// Serves two rows of the command table, the bare word cycletest and its optional enable|disable
// argument, so it first asks which of the two was typed. Without the argument it reports the state
// and changes nothing.
int F_CycleTest(MON_CmdContext c) {
    if (!MOP_ArgPresent("enable|disable")) {
        F_CycleLine(c);
        return MON_CmdEnd(c, 0);
    }
    u32 enable = 0;
    MOP_ArgIntegerGet("enable|disable", &enable);
    // Both calls answer with a status. The confirmation is printed when it is 0; another value
    // skips the message and goes to MON_CmdEnd as the result of the command.
    const u16 status = enable != 0 ? MDHCORE_CycleTestEnable() : MDHCORE_CycleTestDisable();
    if (status == 0)
        MON_CmdPrintf(c, 2, enable != 0 ? "Media handler cycle testing is now enabled\n"
                                        : "Media handler cycle testing is now disabled\n");
    return MON_CmdEnd(c, status);
}

// Lists sixteen media slots whether or not they are filled, so a slot keeps its printed number
// when its neighbours are empty.
int MDHCTPMOP_MediaListPrint(MON_CmdContext c) {
    MON_CmdPrintf(c, 2, " \n");
    MON_CmdPrintf(c, 2, "------------------\n");
    MON_CmdPrintf(c, 2, "Available MH Media\n");
    MON_CmdPrintf(c, 2, "------------------\n");
    MON_CmdPrintf(c, 2, " \n");
    for (int n = 1; n <= 16; ++n) {
        // The printed number counts from 1 and the array from 0: slot 1 is MDHCTP_MediaEntries[0]
        // and slot 16 is MDHCTP_MediaEntries[15]. A change to the loop bound has to stay within
        // the size of that array.
        const char* name = MDHCTP_MediaEntries[n - 1].name;
        // A name that begins with its terminator marks an unused slot, which gets a placeholder
        // instead of a number with nothing behind it.
        MON_CmdPrintf(c, 2, "  %2d: %s \n", n, name[0] != 0 ? name : "<Empty>");
    }
    return MON_CmdEnd(c, 0);
}

// ---- Feed devices ---------------------------------------------------------------------------

// The record a command carries: none, the scheduler's default arguments, or
// the arguments of the last plate on the drum (commands that act on that
// plate: its size, stacks and pins).
enum F_Record : u8 { NONE = 0, DEFAULT = 1, DRUM = 2, F_RECORD_OF_TABLE = 0xFF };
// The common way out for commands without typed numbers. DRUM goes to MDHCTPMOP_DrumSend; NONE and
// DEFAULT go on as the plain numbers 0 and 1 to MDHMOP_CommandSend. F_RECORD_OF_TABLE must not
// arrive here: it is a marker inside F_Pick that F_SendPicked replaces first.
int F_SendRecord(MON_CmdContext c, u16 proc, u16 code, u8 record) {
    // The null pointer stands where F_Motion passes its motion record: there are no typed values
    // to carry. The result of the send is the result of the handler, so callers add no MON_CmdEnd
    // of their own.
    return record == DRUM ? MDHCTPMOP_DrumSend(c, proc, code, nullptr) : MDHMOP_CommandSend(c, proc, code, record);
}
// Turns a fixed command into a handler for the table. A handler receives nothing but the context,
// so processor, code and record are template arguments, and each combination becomes a function of
// its own. The engine's init row, with 7669 and 1, sends code 7669 with the default record, 1
// being DEFAULT.
template <u16 Proc, u16 Code, u8 Record>
int F_Send(MON_CmdContext c) {
    return F_SendRecord(c, Proc, Code, Record);
}
// Keyword commands: the keyword's value chooses the code (the first code
// whose value matches) and, where it differs from the table's, the record.
struct F_Pick {
    // The number that the argument type gives the typed keyword. Several entries may lead to one
    // code, as 2 and 5 do for down and dn.
    u32 value;
    u16 code;
    // Left out, this holds 0xFF, which is none of the real records. That keeps NONE, which is 0,
    // free as a deliberate choice: {12, 12854, NONE} sends without a record although its command's
    // own setting is DEFAULT.
    u8 record = F_RECORD_OF_TABLE;
};
// Looks up the keyword's value in picks and sends the code found there. Example: fetcher cups dn
// gives 5; the entries for 0 and 2 do not match, the third does, and 12815 goes out with the
// command's record 0.
int F_SendPicked(MON_CmdContext c, u16 proc, const char* arg, std::initializer_list<F_Pick> picks, u8 record) {
    u32 v = 0;
    // The argument is found by its name, which is the whole keyword list as spelled in the
    // command's table row. The two spellings have to change together.
    MOP_ArgIntegerGet(arg, &v);
    for (const F_Pick& p : picks)
        if (p.value == v) return F_SendRecord(c, proc, p.code, p.record != F_RECORD_OF_TABLE ? p.record : record);
    // No entry matched: nothing is sent and the command ends with an error. A keyword added to an
    // argument type therefore also needs an entry in the picks of the commands that use that type.
    return MON_CmdEnd(c, MDH_ERR_BAD_ARGUMENT);
}
// Keyword values: up 0, down 2, dn 5, neutral 10, n 11; lock 0, unlock 1; open 8, close 9; off 0, on 1.
#define F_UPDOWN(U, D) {0, U}, {2, D}, {5, D}
// Five entries for three codes, since down and neutral each have a short form. With F_UDN(7521,
// 7522, 7523) the values 10 and 11 both lead to 7523.
#define F_UDN(U, D, N) {0, U}, {2, D}, {5, D}, {10, N}, {11, N}
// The codes are given on first and off second: F_ONOFF(12816, 12817) sends 12816 for the value 1
// and 12817 for 0. Swapped arguments would still compile and reverse the command.
#define F_ONOFF(ON, OFF) {1, ON}, {0, OFF}
// A value has its meaning within its own keyword set alone: 0 is lock here, off in F_ONOFF and up
// in F_UPDOWN. The macro chosen has to suit the argument type named in the command's row.
#define F_LOCK(L, U) {0, L}, {1, U}
// Defines a whole handler. The picks come last, as variadic arguments, because braces do not
// shield commas from the preprocessor: {0, 12834} is split in two there, and __VA_ARGS__ puts the
// pieces back with their commas. ARGS is the record for picks that name none of their own.
#define F_PICKED(NAME, PROC, ARG, ARGS, ...) \
    int NAME(MON_CmdContext c) { return F_SendPicked(c, PROC, ARG, {__VA_ARGS__}, ARGS); }

// Fetcher handlers. The switches and cups here send with record 0, except the slipsheet vacuum,
// which goes with the drum's plate for on and off alike. The named jogs and moves start from
// DEFAULT and override it entry by entry: for a jog, 10 and 11 use the default record, 12 none and
// 13 the drum's.
F_PICKED(F_FetCups, MDH_FETCHER, "up|down|dn", 0, F_UPDOWN(12814, 12815))
F_PICKED(F_FetVac, MDH_FETCHER, "on|off", 0, F_ONOFF(12816, 12817))
F_PICKED(F_FetWedge, MDH_FETCHER, "up|down|dn", 0, F_UPDOWN(12820, 12821))
F_PICKED(F_FetICup, MDH_FETCHER, "up|down|dn", 0, F_UPDOWN(12822, 12823))
F_PICKED(F_FetOCup, MDH_FETCHER, "up|down|dn", 0, F_UPDOWN(12824, 12825))
F_PICKED(F_FetSsVac, MDH_FETCHER, "on|off", DRUM, F_ONOFF(12826, 12827))
F_PICKED(F_FetEjector, MDH_FETCHER, "on|off", 0, F_ONOFF(12828, 12829))
F_PICKED(F_FetAirjet, MDH_FETCHER, "on|off", 0, F_ONOFF(12818, 12819))
F_PICKED(F_FetJogNamed, MDH_FETCHER, "ssgrab1|ssgrab2|sspinch|ssdropoff", DEFAULT, {10, 12852}, {11, 12853}, {12, 12854, NONE},
         {13, 12855, DRUM})
F_PICKED(F_FetMoveNamed, MDH_FETCHER, "home|pick|handoff|homehandoff|awayhandoff|homepark|awaypark|ssgrab|ssdropoff|measure",
         DEFAULT, {0, 12857}, {2, 12858}, {3, 12859, DRUM}, {4, 12860, DRUM}, {5, 12861, DRUM}, {7, 12862}, {8, 12863},
         {9, 12864}, {13, 12865, DRUM}, {14, 12866, DRUM})
F_PICKED(F_PlSeparator, MDH_FETCHER, "on|off", 0, F_ONOFF(12830, 12831))
// The float motor starts for the drum's plate; stopping it needs no record.
int F_PlFloat(MON_CmdContext c) {
    // On and off differ in their record as well as in their code. A value other than 0 counts as
    // on, so this handler has no bad-argument ending like that of the picked commands.
    u32 on = 0;
    MOP_ArgIntegerGet("on|off", &on);
    return on != 0 ? MDHCTPMOP_DrumSend(c, MDH_FETCHER, 12832, nullptr) : MDHMOP_CommandSend(c, MDH_FETCHER, 12833, 0);
}
// The float levels: high and low send the same codes on either float.
F_PICKED(F_PlFloatDm, MDH_FETCHER, "high|mid|low", 0, {0, 12834}, {1, 12835}, {2, 12836})
F_PICKED(F_PlFloatOld, MDH_FETCHER, "high|low|zero", 0, {0, 12834}, {2, 12836}, {3, 12837})
F_PICKED(F_PlMirror, MDH_FETCHER, "in|out", 0, {6, 12839}, {7, 12838})
F_PICKED(F_SsrRoller, MDH_FETCHER, "on|off", 0, F_ONOFF(12842, 12843))
F_PICKED(F_SsrRollerOpen, MDH_FETCHER, "open|close", 0, {8, 12844}, {9, 12845})
F_PICKED(F_SsrCompactor, MDH_FETCHER, "on|off", 0, F_ONOFF(12846, 12847))
F_PICKED(F_LtPullout, MDH_LOADTABLE, "lock|unlock", 0, F_LOCK(7513, 7514))
F_PICKED(F_LtCentering, MDH_LOADTABLE, "lock|unlock", 0, F_LOCK(7515, 7516))
F_PICKED(F_LtWiffle, MDH_LOADTABLE, "lock|unlock", 0, F_LOCK(7517, 7518))
F_PICKED(F_LtPlatestop, MDH_LOADTABLE, "up|down|dn", 0, F_UPDOWN(7519, 7520))
F_PICKED(F_LtCenterCups, MDH_LOADTABLE, "up|down|dn|neutral|n", 0, F_UDN(7521, 7522, 7523))
F_PICKED(F_LtCenterVac, MDH_LOADTABLE, "on|off", 0, F_ONOFF(7524, 7525))
F_PICKED(F_LtLeftCups, MDH_LOADTABLE, "up|down|dn|neutral|n", 0, F_UDN(7526, 7527, 7528))
F_PICKED(F_LtLeftVac, MDH_LOADTABLE, "on|off", 0, F_ONOFF(7529, 7530))
F_PICKED(F_LtRightCups, MDH_LOADTABLE, "up|down|dn|neutral|n", 0, F_UDN(7531, 7532, 7533))
F_PICKED(F_LtRightVac, MDH_LOADTABLE, "on|off", 0, F_ONOFF(7534, 7535))
F_PICKED(F_LtLRCups, MDH_LOADTABLE, "up|down|dn|neutral|n", 0, F_UDN(7536, 7537, 7538))
F_PICKED(F_LtLRVac, MDH_LOADTABLE, "on|off", 0, F_ONOFF(7539, 7540))
F_PICKED(F_LtMoveNamed, MDH_LOADTABLE, "home|grab|reg|park", DEFAULT, {0, 7546}, {18, 7547, DRUM}, {19, 7548}, {6, 7549})
F_PICKED(F_EjPusher1, MDH_EJECTOR, "up|down|dn", 0, F_UPDOWN(12908, 12909))
F_PICKED(F_EjPusher2, MDH_EJECTOR, "up|down|dn", 0, F_UPDOWN(12910, 12911))
F_PICKED(F_EjMoveNamed, MDH_EJECTOR, "home|push|homepush|awaypush|eject", DRUM, {15, 12918}, {16, 12919}, {17, 12920}, {23, 12921})

int F_FetPrepare(MON_CmdContext c) {
    // The holder test comes before the trigger is changed, so a refused prepare returns with the
    // trigger as it was and nothing sent. Leaving the refusal to the send would be too late, as
    // the trigger is set ahead of it.
    if (MDHMOP_HolderLineRefused(c)) return 0;
    // Set before the send, so that the value is already in place whenever the fetcher processor
    // takes the command up.
    MDHCTPFETCHER_FetcherTriggerSet(6);
    return MDHCTPMOP_DrumSend(c, MDH_FETCHER, 12803, nullptr);
}
// One word for two sequences: with the dmpicker option the grab is code 12868, otherwise 12805.
// Both go with the drum's plate, and the operator types the same command either way.
int F_FetGrab(MON_CmdContext c) { return MDHCTPMOP_DrumSend(c, MDH_FETCHER, MDHCTP_Opt.dmpicker != 0 ? 12868 : 12805, nullptr); }
// Jog and move: distance or target and the optional velocity arrive in thousandths.
int F_Motion(MON_CmdContext c, MDHCTPMOP_MotionRecord& r, const char* value_arg, u16 proc, u16 code) {
    // Shared by the jogs and moves of the fetcher, load table, unload table, ejector and punch
    // stepper. The caller chooses the record r of its device and motion, the name of the typed
    // value and the code. Both numbers are signed, as a jog can go either way: a distance of -2.5
    // mm arrives as -2500.
    s32 v = 0, vel = 0;
    MOP_ArgIntegerGet(value_arg, &v);
    // The velocity is optional in the command table, so its presence is tested before it is read.
    // Without it the 0 set above is what goes into the record.
    if (MOP_ArgPresent("velocity")) MOP_ArgIntegerGet("velocity", &vel);
    // r outlives this call and still holds the numbers of the previous motion, so both fields are
    // written each time. If the velocity were stored just when typed, a jog without one would
    // carry the last one entered.
    r.value = v;
    r.velocity = vel;
    // The values travel in the command's own record: a later jog typed
    // before the processor takes this one up cannot change it.
    return MDHCTPMOP_DrumSend(c, proc, code, &r);
}
// Handles three rows under jog: a distance, the velocity that may follow it, and a named distance.
// The keyword decides: if it is present, F_FetJogNamed chooses the code and no number is read.
int F_FetJog(MON_CmdContext c) {
    // This string has to equal the keyword list in the table row and in F_FetJogNamed; otherwise a
    // named jog would be taken for a typed distance.
    if (MOP_ArgPresent("ssgrab1|ssgrab2|sspinch|ssdropoff")) return F_FetJogNamed(c);
    return F_Motion(c, MDHCTPMOP_FetcherJog, "distance", MDH_FETCHER, 12851);
}
// The same split as in F_FetJog. A named location has a code of its own, from 12857 to 12866,
// while a typed position goes out as 12856 with the number, and a velocity if given, in the motion
// record.
int F_FetMove(MON_CmdContext c) {
    if (MOP_ArgPresent("home|pick|handoff|homehandoff|awayhandoff|homepark|awaypark|ssgrab|ssdropoff|measure")) return F_FetMoveNamed(c);
    return F_Motion(c, MDHCTPMOP_FetcherMove, "position", MDH_FETCHER, 12856);
}
// The load table has no named jog distances, so there is no keyword to test and the typed distance
// goes straight to F_Motion.
int F_LtJog(MON_CmdContext c) { return F_Motion(c, MDHCTPMOP_LoadTableJog, "distance", MDH_LOADTABLE, 7544); }
// A keyword sends one of 7546 to 7549: the value 18 goes with the drum's plate, while 0, 19 and 6
// go with the default record. A typed position sends 7545 instead.
int F_LtMove(MON_CmdContext c) {
    if (MOP_ArgPresent("home|grab|reg|park")) return F_LtMoveNamed(c);
    return F_Motion(c, MDHCTPMOP_LoadTableMove, "position", MDH_LOADTABLE, 7545);
}
// The ejector's jog and move each have a motion record of their own, so their numbers do not mix
// with those of the other steppers.
int F_EjJog(MON_CmdContext c) { return F_Motion(c, MDHCTPMOP_EjectorJog, "distance", MDH_EJECTOR, 12915); }
// Like the other moves, but one keyword value is dealt with here before the named handler is
// asked.
int F_EjMove(MON_CmdContext c) {
    if (MOP_ArgPresent("home|push|homepush|awaypush|eject")) {
        u32 v = 0;
        MOP_ArgIntegerGet("home|push|homepush|awaypush|eject", &v);
        // The value 0 has no entry in F_EjMoveNamed, whose picks start at 15, so passed on it
        // would end as a bad argument. It is sent here as 12917 with record 0, where the remaining
        // locations go out with the drum's plate.
        return v == 0 ? MDHMOP_CommandSend(c, MDH_EJECTOR, 12917, 0) : F_EjMoveNamed(c);
    }
    return F_Motion(c, MDHCTPMOP_EjectorMove, "position", MDH_EJECTOR, 12916);
}
// Follows the pattern of F_FetPrepare: test for a holder, change the shared state, then send.
int F_LtRemove(MON_CmdContext c) {
    // The load status changes before the send: refused, it stays as it was.
    if (MDHMOP_HolderLineRefused(c)) return 0;
    // Set ahead of the send, so that the status is already 2 when the load table processor acts on
    // 7511.
    MDHCTPENGINE_AutoLoadStatusSet(2);
    return MDHCTPMOP_DrumSend(c, MDH_LOADTABLE, 7511, nullptr);
}
// ---- Unload table ---------------------------------------------------------------------------
F_PICKED(F_UtTilt, MDH_UNLOADTABLE, "tilt|untilt", 0, {0, 7812}, {1, 7813})
F_PICKED(F_UtCcRotate, MDH_UNLOADTABLE, "rotate|unrotate", 0, {0, 7815}, {1, 7816})
F_PICKED(F_UtCcCups, MDH_UNLOADTABLE, "up|down|dn", 0, F_UPDOWN(7817, 7818))
F_PICKED(F_UtCcVac, MDH_UNLOADTABLE, "on|off", 0, F_ONOFF(7819, 7820))
F_PICKED(F_UtLCups, MDH_UNLOADTABLE, "up|down|dn", 0, F_UPDOWN(7821, 7822))
F_PICKED(F_UtLVac, MDH_UNLOADTABLE, "on|off", 0, F_ONOFF(7823, 7824))
F_PICKED(F_UtRCups, MDH_UNLOADTABLE, "up|down|dn", 0, F_UPDOWN(7825, 7826))
F_PICKED(F_UtRVac, MDH_UNLOADTABLE, "on|off", 0, F_ONOFF(7827, 7828))
F_PICKED(F_UtLRCups, MDH_UNLOADTABLE, "up|down|dn", 0, F_UPDOWN(7829, 7830))
F_PICKED(F_UtLRVac, MDH_UNLOADTABLE, "on|off", 0, F_ONOFF(7831, 7832))
F_PICKED(F_UtMoveNamed, MDH_UNLOADTABLE, "home|grab|rotate|eject", DRUM, {0, 7844}, {18, 7846}, {20, 7845}, {23, 7847})
int F_UtJog(MON_CmdContext c) {
    // Covers typed distances. The jog by the tilt distance is a table row of its own, sent through
    // F_Send as 7837 with the drum's plate.
    return F_Motion(c, MDHCTPMOP_UnloadTableJog, "distance", MDH_UNLOADTABLE, 7836);
}
// A keyword sends one of 7844 to 7847 with the drum's plate, and a typed position sends 7838. The
// codes do not rise with the values: 18 gives 7846 and 20 gives 7845, so the picks should not be
// sorted into step by eye.
int F_UtMove(MON_CmdContext c) {
    if (MOP_ArgPresent("home|grab|rotate|eject")) return F_UtMoveNamed(c);
    return F_Motion(c, MDHCTPMOP_UnloadTableMove, "position", MDH_UNLOADTABLE, 7838);
}
// A device's bare word: its row of the processor table, then its display.
// ---- Punch (commands to the unload table) ----------------------------------------------------
F_PICKED(F_PnDeflector, MDH_UNLOADTABLE, "up|down|dn", 0, F_UPDOWN(7848, 7849))
F_PICKED(F_PnFloat, MDH_UNLOADTABLE, "on|off", 0, F_ONOFF(7850, 7851))
F_PICKED(F_PnCups, MDH_UNLOADTABLE, "up|down|dn", 0, F_UPDOWN(7852, 7853))
F_PICKED(F_PnCupsVac, MDH_UNLOADTABLE, "on|off", 0, F_ONOFF(7854, 7855))
F_PICKED(F_PnSmallPins, MDH_UNLOADTABLE, "rotate|unrotate", 0, {0, 7856}, {1, 7857})
F_PICKED(F_PnMediumPins, MDH_UNLOADTABLE, "rotate|unrotate", 0, {0, 7858}, {1, 7859})
F_PICKED(F_PnLargePins, MDH_UNLOADTABLE, "rotate|unrotate", 0, {0, 7860}, {1, 7861})
F_PICKED(F_PnDebris, MDH_UNLOADTABLE, "on|off", 0, F_ONOFF(7864, 7865))
// The force travels unchecked: the analog output group of the push bar clamps it.
int F_PnBarForward(MON_CmdContext c) {
    // The force has to travel inside the media arguments, which the common senders give no way to
    // set. So a record is requested, filled from the drum's plate, given the force and handed to
    // MDHMOP_RecordSend.
    u32 force = 0;
    MOP_ArgIntegerGet("force", &force);
    MDS_MediaArguments* record = nullptr;
    const u16 status = MDS_ArgumentsStructRequest(&record);
    // Without a record there is nothing to fill, send or give back; the command ends with the
    // status of the request.
    if (status != 0) return MON_CmdEnd(c, status);
    // The fill comes first and the force second: MDS_DrumMediaArgumentsGet writes into this same
    // record and could overwrite a force stored earlier.
    MDS_DrumMediaArgumentsGet(record);
    record->RequesterData = force;
    // The record goes along with the command; this function does not read or release it
    // afterwards.
    return MDHMOP_RecordSend(c, MDH_UNLOADTABLE, 7862, record, 1);
}
// The punch stepper is driven through the unload table's processor. Its jog and move have codes of
// their own, 7869 and 7870, and motion records separate from those of the unload table's stepper.
int F_PnJog(MON_CmdContext c) { return F_Motion(c, MDHCTPMOP_PunchJog, "distance", MDH_UNLOADTABLE, 7869); }
int F_PnMove(MON_CmdContext c) { return F_Motion(c, MDHCTPMOP_PunchMove, "position", MDH_UNLOADTABLE, 7870); }
// The bare word shares its place with the punch subsystem's own commands,
// which stay available without the option; only the display asks for it.
int F_PnShow(MON_CmdContext c) {
    // When the punch is not available, this receives the address of a text that gives the reason,
    // carried as an integer. It is read as a string in that branch alone.
    UNSIGNED word = 0;
    // The row for punch names no availability function, unlike the rows below it in its branch, so
    // the same test is made here by hand before the display.
    if (MDHCTPMOP_PunchAvailable(&word) == 0) {
        char text[160];
        UTL_Snprintf(text, sizeof(text), "Command not supported. %s\n", reinterpret_cast<const char*>(word));
        MON_CmdErrorPrint(c, text);
        // This ending does not go through MON_CmdEnd: once the reason is printed, the handler
        // returns the parse code for an unavailable command.
        return MOP_PARSE_UNAVAILABLE;
    }
    MDHCTPMOP_PunchStatusPrint(c);
    return MON_CmdEnd(c, 0);
}

// The bare word of a device that has a processor. The command ends once, after the row and the
// display, so a Display function given here must not end it itself. As a template argument the
// function is fixed at compile time, which gives the table one plain handler per device.
template <u16 Proc, void (*Display)(MON_CmdContext)>
int F_Device(MON_CmdContext c) {
    MDHCTPMOP_ProcessorRowPrint(c, Proc);
    Display(c);
    return MON_CmdEnd(c, 0);
}
// The same for the plenum and the slipsheet remover, which have no processor row to show; their
// commands go to the fetcher.
template <void (*Display)(MON_CmdContext)>
int F_Show(MON_CmdContext c) {
    Display(c);
    return MON_CmdEnd(c, 0);
}
// The engine's bare word shows its status without the processor row that F_Device prints ahead of
// a display.
int F_EngStatus(MON_CmdContext c) {
    MDHCTPMOP_EngineStatusPrint(c);
    return MON_CmdEnd(c, 0);
}
// The move to the unload position ends its monitor command at once; its
// completion arrives later and must not end whatever command is open then,
// so it is reported on its own line.
void F_LateCallback(MSG_Message* message, UNSIGNED user) {
    // The record that F_EngUnload handed over with the send. From a successful send on it is this
    // callback that has to see to its release, once, on the final report.
    MDS_MediaArguments* record = reinterpret_cast<MDS_MediaArguments*>(user);
    u16 kind = 0, code = 0;
    // Kind and code are copied out first, because the final branches release the message before
    // they print.
    MSG_TypeGet(message, &kind);
    MSG_StateCodeGet(message, &code);
    if (kind == MSG_KIND_ERROR) {
        // The error code has to be taken before MSG_Release, after which the message must not be
        // read. What gets printed is this local copy.
        const u16 error = ERR_ParamErrorCodeGet(MSG_ErrorMessageToError(message));
        MSG_Release(message);
        MON_Printf("Engine move to unload position failed: %u\n", static_cast<u32>(error));
        // An error ends the move as far as this callback is concerned, so the record is given back
        // here.
        MDS_ArgumentsStructRelease(record);
        return;
    }
    // Two state codes count as completion, 1 and MDH_CTL_DONE. Other states fall through to the
    // general callback with the record still in use, so it must not be released for them here.
    if (kind == MSG_KIND_STATE && (code == 1 || code == MDH_CTL_DONE)) {
        MSG_Release(message);
        MON_Printf("Engine move to unload position complete\n");
        MDS_ArgumentsStructRelease(record);
        return;
    }
    // Progress, cancel, abort and release reports read as for any monitor command.
    record->ConsoleContext = static_cast<u32>(MON_CONTEXT_TIMED_UPDATE);
    // The record held the context of a command that has already ended. With that replaced, output
    // of the general callback does not land in a command opened since. Message and record are
    // passed on whole, and neither is released here.
    MDHMOP_CallbackFn(message, user);
}
// Handles moveto unload with or without its optional values, whose rows name this same function.
// Typed values overwrite single fields of a newly requested record, so a value left out keeps what
// the request put there.
int F_EngUnload(MON_CmdContext c) {
    // Turns the drum to where the plate comes off: as every engine command,
    // not under a holder of the drum or the plate.
    if (PRD_HolderLineRefused(c, PRD_HOLD_DEVICES | PRD_HOLD_PLATE)) return 0;
    // Requested after the holder test, so a refusal leaves no record to give back.
    MDS_MediaArguments* record = nullptr;
    u16 status = MDS_ArgumentsStructRequest(&record);
    if (status != 0) return MON_CmdEnd(c, status);
    u32 v = 0;
    // The comma expression first reads the argument into v and then yields v, so the field gets
    // the new number. The length is typed in millimetres and arrives in thousandths, which are
    // micrometres already: 1030 mm comes in as 1030000 and needs no conversion.
    if (MOP_ArgPresent("mlength")) record->MainScanUm = (MOP_ArgIntegerGet("mlength", &v), v);
    if (MOP_ArgPresent("slength")) record->SubScanUm = (MOP_ArgIntegerGet("slength", &v), v);
    // The thickness has an unsigned argument type and is typed in microns, so it is stored as it
    // stands: 300 means 300 microns. The lengths above differ, as they are scaled while being
    // read.
    if (MOP_ArgPresent("thickness")) record->Thickness = (MOP_ArgIntegerGet("thickness", &v), v);
    if (MOP_ArgPresent("image_type")) record->MediaType = (MOP_ArgIntegerGet("image_type", &v), v);
    if (MOP_ArgPresent("media_index")) record->MediaIndex = (MOP_ArgIntegerGet("media_index", &v), v);
    // This context is valid for the command now open, which ends below. F_LateCallback replaces it
    // before it passes a later report on.
    record->ConsoleContext = static_cast<u32>(c);
    record->Verified = 1;
    // F_LateCallback stands in for the general MDHMOP_CallbackFn because the command ends right
    // below and not on completion. The record is passed twice, as an integer, the form in which
    // the callback receives it, and as a pointer.
    status = MDHCORE_CommandSend(MDH_ENGINE, 7608, reinterpret_cast<UNSIGNED>(record), F_LateCallback, record);
    // If the send fails no callback will come, so the record is released here. If it succeeds the
    // release is left to the callback, which may run before this function returns, so the record
    // must not be touched again.
    if (status != 0) MDS_ArgumentsStructRelease(record);
    // A status of 0 says that the move was sent, not that the drum has arrived; arrival is what
    // the callback reports.
    return MON_CmdEnd(c, status);
}
// Takes a record just to show what a request fills in, which is what moveto unload uses for values
// that are not typed. Nothing is sent to the engine.
int F_EngUnloadArgs(MON_CmdContext c) {
    MDS_MediaArguments* record = nullptr;
    const u16 status = MDS_ArgumentsStructRequest(&record);
    if (status != 0) return MON_CmdEnd(c, status);
    MON_CmdPrintf(c, 2, "------------------------\n");
    MON_CmdPrintf(c, 2, "Current Engine Arguments\n");
    MON_CmdPrintf(c, 2, "------------------------\n\n");
    MDSMOP_ArgumentsPrint(c, record, 4);
    // The release follows the print, which still reads the record, and its status becomes the
    // result of the command.
    return MON_CmdEnd(c, MDS_ArgumentsStructRelease(record));
}
int F_EngUnloadInfo(MON_CmdContext c) {
    MDSMOP_ArgumentsHelpPrint(c, 4);
    return MON_CmdEnd(c, 0);
}
int F_EngAccuracy(MON_CmdContext c) {
    // The format %lu takes an unsigned long, so the result is converted explicitly: in a variadic
    // call the compiler does not adapt an argument to the format.
    MON_CmdPrintf(c, 2, "The accuracy is %lu microns/tick\n", static_cast<unsigned long>(MDHUTIL_CalculateMicronsPerTick()));
    return MON_CmdEnd(c, 0);
}

// Short names that keep the table rows readable. F, E and D are the access levels a row can ask
// for. O and H2 are flags joined to the level number in one field, as in 3 | O | H2 for an
// optional third-level argument with two help texts.
constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 E = MOP_ACCESS_EXPERT;
constexpr u8 D = MOP_ACCESS_DEVELOPER;
constexpr u8 O = MOP_LEVEL_OPTIONAL;
// Marks a row whose help literal holds two texts with a zero character between them. Ordinary
// string functions stop after the first, so flag and embedded zero belong together. The second
// text must not begin with a digit from 0 to 7, which would be read as part of the \0 escape.
constexpr u8 H2 = MOP_LEVEL_TWO_HELP;
// Argument types that recur in the repeated branches: the enable|disable pair of step and
// cycletest, and the free string of fail.
const MOP_ArgType* const ED = &MDHCTPMOP_ArgEnableDisable;
const MOP_ArgType* const STR = &MOP_ArgTypeString;

// Availability tests by option: FEED marks rows of the fetcher, plenum and slipsheet remover, AUTO
// those of the two tables and the ejector, PUNCH the commands below punch. A row can name a
// narrower test, as the three ways to set the float do. A row that names none leaves its last
// field null.
constexpr MOP_AvailabilityFn FEED = MDHCTPMOP_McuFeedAvailable;
constexpr MOP_AvailabilityFn AUTO = MDHCTPMOP_AutoloaderAvailable;
constexpr MOP_AvailabilityFn PUNCH = MDHCTPMOP_PunchAvailable;

// The level numbers make a tree of this flat list: a row belongs to the nearest row above it with
// a lower level. In fetcher ss icup up the levels run 1, 2, 3, 4. Order therefore carries meaning,
// and a moved row changes its parent; it is also what tells the many rows named step, vac or
// on|off apart. Rows with a null handler are words that need something after them. Where an
// optional argument follows, as velocity after distance, both rows name the same handler, which
// asks what was typed.
const MOP_CmdRecord F_Commands[] = {
    {"mhmedia", MDHCTPMOP_MediaListPrint, nullptr, "Media Handler media status\0Configured Media Handler medias", 1 | H2, F},
    {"mh", MDHCTPMOP_StatusPrint, nullptr, "Media Handler status\0General Media Handler commands", 1 | H2, E},
    {"cycletest", F_CycleTest, nullptr, "Media Handler cycletest status", 2, E},
    {"enable|disable", F_CycleTest, ED, "<enable|disable>\0Enable or disable cycletesting", 3 | O | H2, E},
    {"engine", F_EngStatus, nullptr, "Engine status\0Media engine commands", 1 | H2, F},
    {"step", MDHMOP_StepHandler<MDH_ENGINE>, nullptr, "Engine moves to next step in the sequence", 2, F},
    {"enable|disable", MDHMOP_StepHandler<MDH_ENGINE>, ED, "<enable|disable>\0Enable or disable engine single-stepping", 3 | O | H2, F},
    {"fail", MDHMOP_FailHandler<MDH_ENGINE>, nullptr, "Engine fail on step status", 2, D},
    {"string", MDHMOP_FailHandler<MDH_ENGINE>, STR, "<fail string>\0Set the string for engine to fail on", 3 | O | H2, D},
    {"cancel", MDHMOP_CancelHandler<MDH_ENGINE>, nullptr, "Engine cancel, for engine commands only", 2, F},
    {"init", F_Send<MDH_ENGINE, 7669, 1>, nullptr, "Initialize the engine", 2, F},
    {"ainit", F_Send<MDH_ENGINE, 7673, 1>, nullptr, "Initialize the (automatic) engine", 2, F},
    {"aloadstart", F_Send<MDH_ENGINE, 7674, 1>, nullptr, "Execute the (automatic) engine load start sequence", 2, F},
    {"aloadmiddle", F_Send<MDH_ENGINE, 7675, 1>, nullptr, "Execute the (automatic) engine load middle sequence", 2, F},
    {"aloadend", F_Send<MDH_ENGINE, 7676, 1>, nullptr, "Execute the (automatic) engine load end sequence", 2, F},
    {"aunloadprepare", F_Send<MDH_ENGINE, 7677, 1>, nullptr, "Execute the (automatic) engine unload prepare sequence", 2, F},
    {"aunloadstart", F_Send<MDH_ENGINE, 7678, 1>, nullptr, "Execute the (automatic) engine unload start sequence", 2, F},
    {"aunloadend", F_Send<MDH_ENGINE, 7679, 1>, nullptr, "Execute the (automatic) engine unload end sequence", 2, F},
    // The release takes the plate off the drum and turns the drum: the send
    // refuses it under a holder of either, which would go on as if it still
    // had them.
    {"release", F_Send<MDH_ENGINE, 7671, NONE>, nullptr, "Execute the engine release sequence", 2, F},
    {"set", nullptr, nullptr, "<on|off>", 2, F},
    {"lecpos", F_Send<MDH_ENGINE, 7682, 0>, nullptr, "Set leading edge clamp position to the current drum position", 3, F},
    {"bmforwardoff", F_Send<MDH_ENGINE, 7683, 0>, nullptr, "Set backbone horizontal unload offset using the current drum position", 3, F},
    {"bmcenterforwardoff", F_Send<MDH_ENGINE, 7684, 0>, nullptr, "Set backbone tilted unload offset using the current drum position", 3, F},
    {"bmbackoff", F_Send<MDH_ENGINE, 7685, 0>, nullptr, "Set backbone tilted load offset using the current drum position", 3, F},
    {"unload", F_Send<MDH_ENGINE, 7680, 0>, nullptr, "Unload media from the engine", 3, F},
    {"moveto", nullptr, nullptr, "", 2, F},
    {"lec", F_Send<MDH_ENGINE, 7602, 0>, nullptr, "Engine move to LEC position", 3, F},
    {"tec", F_Send<MDH_ENGINE, 7603, 0>, nullptr, "Engine move to TEC position", 3, F},
    {"roller", F_Send<MDH_ENGINE, 7604, 0>, nullptr, "Engine move to roller position", 3, F},
    {"park", F_Send<MDH_ENGINE, 7605, 0>, nullptr, "Engine move to park position", 3, F},
    {"truepark", F_Send<MDH_ENGINE, 7606, 0>, nullptr, "Engine move to the true park position", 3, F},
    {"load", F_Send<MDH_ENGINE, 7607, 0>, nullptr, "Engine move to load position", 3, F},
    {"unload", F_EngUnload, nullptr, "Engine move to unload position", 3, F},
    {"m", nullptr, nullptr, "Mainscan length of media being unloaded", 4 | O, F},
    {"mlength", F_EngUnload, &MOP_ArgTypePseudoFloat, "<length in mm>", 5, F},
    {"s", nullptr, nullptr, "Subscan length of media being unloaded", 4 | O, F},
    {"slength", F_EngUnload, &MOP_ArgTypePseudoFloat, "<length in mm>", 5, F},
    {"t", nullptr, nullptr, "Thickness of media being unloaded", 4 | O, F},
    {"thickness", F_EngUnload, &MOP_ArgTypeUnsigned, "<thickness in microns>", 5, F},
    {"i", nullptr, nullptr, "Imagetype of media being unloaded", 4 | O, F},
    {"image_type", F_EngUnload, &MOP_ArgTypeUnsigned, "<imagetype>", 5, F},
    {"mi", nullptr, nullptr, "Media index of media being unloaded", 4 | O, F},
    {"media_index", F_EngUnload, &MOP_ArgTypeUnsigned, "<media index>", 5, F},
    {"args", F_EngUnloadArgs, nullptr, "Display default arguments", 4, F},
    {"info", F_EngUnloadInfo, nullptr, "Display more information and help", 4, F},
    {"accuracy", F_EngAccuracy, nullptr, "Engine accuracy", 2, F},
    {"time", F_Send<MDH_ENGINE, 7664, 0>, nullptr, "Engine time, measures actuator time", 2, F},
    {"test", F_Send<MDH_ENGINE, 7686, 0>, nullptr, "Engine test, performs some test", 2, D},
    {"fetcher", F_Device<MDH_FETCHER, MDHCTPMOP_FetcherStatusPrint>, nullptr, "Fetcher status\0Fetcher commands", 1 | H2, F, FEED},
    {"step", MDHMOP_StepHandler<MDH_FETCHER>, nullptr, "Fetcher moves to next step in the sequence", 2, F, FEED},
    {"enable|disable", MDHMOP_StepHandler<MDH_FETCHER>, ED, "<enable|disable>\0Enable or disable fetcher single-stepping", 3 | O | H2, F, FEED},
    {"fail", MDHMOP_FailHandler<MDH_FETCHER>, nullptr, "Fetcher fail on step status", 2, D, FEED},
    {"string", MDHMOP_FailHandler<MDH_FETCHER>, STR, "<fail string>\0Set the string for fetcher to fail on", 3 | O | H2, D, FEED},
    {"cancel", MDHMOP_CancelHandler<MDH_FETCHER>, nullptr, "Fetcher cancel, for fetcher commands only", 2, F, FEED},
    {"release", MDHMOP_ReleaseHandler<MDH_FETCHER>, nullptr, "Fetcher release, for fetcher commands only", 2, F, FEED},
    {"initstart", F_Send<MDH_FETCHER, 12801, 0>, nullptr, "Fetcher init start", 2, F, FEED},
    {"initend", F_Send<MDH_FETCHER, 12802, 0>, nullptr, "Fetcher init end", 2, F, FEED},
    {"prepare", F_FetPrepare, nullptr, "Fetcher prepare", 2, F, FEED},
    {"grab", F_FetGrab, nullptr, "Fetcher grab", 2, F, FEED},
    {"dmmeasure", F_Send<MDH_FETCHER, 12869, DRUM>, nullptr, "Fetcher measure (delicate media)", 2, F, MDHCTPMOP_DmPickerAvailable},
    {"ssgrab", F_Send<MDH_FETCHER, 12806, DRUM>, nullptr, "Fetcher slipsheet grab", 2, F, FEED},
    {"ssdisposal", F_Send<MDH_FETCHER, 12807, DRUM>, nullptr, "Fetcher slipsheet disposal", 2, F, FEED},
    {"fetchstart", F_Send<MDH_FETCHER, 12808, DRUM>, nullptr, "Fetcher fetch (start)", 2, F, FEED},
    {"fetchstarthome", F_Send<MDH_FETCHER, 12809, DRUM>, nullptr, "Fetcher fetch (start) home", 2, F, FEED},
    {"fetchstartaway", F_Send<MDH_FETCHER, 12810, DRUM>, nullptr, "Fetcher fetch (start) away", 2, F, FEED},
    {"fetchend", F_Send<MDH_FETCHER, 12812, DRUM>, nullptr, "Fetcher fetch (end)", 2, F, FEED},
    {"cups", nullptr, nullptr, "", 2, F, FEED},
    {"up|down|dn", F_FetCups, &MDHCTPMOP_ArgUpDown, "Move fetcher cups up or down", 3, F, FEED},
    {"vac", nullptr, nullptr, "", 2, F, FEED},
    {"on|off", F_FetVac, &MDHCTPMOP_ArgOnOff, "Turn fetcher vacuum on or off", 3, F, FEED},
    {"ss", nullptr, nullptr, "", 2, F, FEED},
    {"wedgemaster", nullptr, nullptr, "", 3, F, FEED},
    {"up|down|dn", F_FetWedge, &MDHCTPMOP_ArgUpDown, "Move slipsheet wedgemaster up or down", 4, F, FEED},
    {"icup", nullptr, nullptr, "", 3, F, FEED},
    {"up|down|dn", F_FetICup, &MDHCTPMOP_ArgUpDown, "Move slipsheet inner cup up or down", 4, F, FEED},
    {"ocup", nullptr, nullptr, "", 3, F, FEED},
    {"up|down|dn", F_FetOCup, &MDHCTPMOP_ArgUpDown, "Move slipsheet outer cup up or down", 4, F, FEED},
    {"vac", nullptr, nullptr, "", 3, F, FEED},
    {"on|off", F_FetSsVac, &MDHCTPMOP_ArgOnOff, "Turn fetcher slipsheet vacuum on or off", 4, F, FEED},
    {"ejector", nullptr, nullptr, "", 3, F, FEED},
    {"on|off", F_FetEjector, &MDHCTPMOP_ArgOnOff, "Turn fetcher slipsheet ejector on or off", 4, F, FEED},
    {"airjet", nullptr, nullptr, "", 2, F, FEED},
    {"on|off", F_FetAirjet, &MDHCTPMOP_ArgOnOff, "Turn fetcher airjet(s) on or off", 3, F, FEED},
    {"idle", F_Send<MDH_FETCHER, 12849, 0>, nullptr, "Idle the fetcher stepper", 2, F, FEED},
    {"home", F_Send<MDH_FETCHER, 12850, 0>, nullptr, "Home the fetcher stepper", 2, F, FEED},
    {"jog", nullptr, nullptr, "Jog the fetcher stepper a specified distance", 2, F, FEED},
    {"distance", F_FetJog, &MOP_ArgTypePseudoFloat, "<+/-mm>", 3, F, FEED},
    {"velocity", F_FetJog, &MOP_ArgTypePositivePseudoFloat, "<mm/s>", 4 | O, F, FEED},
    {"ssgrab1|ssgrab2|sspinch|ssdropoff", F_FetJog, &MDHCTPMOP_ArgFetcherSs, "Jog the fetcher a given distance", 3, F, FEED},
    {"move", nullptr, nullptr, "Move the fetcher stepper to a specified position", 2, F, FEED},
    {"position", F_FetMove, &MOP_ArgTypePseudoFloat, "<mm>", 3, F, FEED},
    {"velocity", F_FetMove, &MOP_ArgTypePositivePseudoFloat, "<mm/s>", 4 | O, F, FEED},
    {"home|pick|handoff|homehandoff|awayhandoff|homepark|awaypark|ssgrab|ssdropoff|measure", F_FetMove, &MDHCTPMOP_ArgFetcherPos,
     "Move the fetcher stepper to a given location", 3, F},
    {"measure", F_Send<MDH_FETCHER, 12867, 0>, nullptr, "Measure the subscan length of a plate with the fetcher", 2, F, FEED},
    {"plenum", F_Show<MDHCTPMOP_PlenumStatusPrint>, nullptr, "Plenum status\0Plenum commands", 1 | H2, F, FEED},
    {"separator", nullptr, nullptr, "", 2, F, FEED},
    {"on|off", F_PlSeparator, &MDHCTPMOP_ArgOnOff, "Turn the separator on or off", 3, F, FEED},
    {"float", nullptr, nullptr, "", 2, F, FEED},
    {"on|off", F_PlFloat, &MDHCTPMOP_ArgOnOff, "Turn the float on or off", 3, F, MDHCTPMOP_NewFloatAvailable},
    {"high|mid|low", F_PlFloatDm, &MDHCTPMOP_ArgHighMidLow, "Turn the float on high, on mid, or on low", 3, F,
     MDHCTPMOP_DmPickerAvailable},
    {"high|low|zero", F_PlFloatOld, &MDHCTPMOP_ArgHighLowZero, "Turn the float on high, on low or zero (off)", 3, F,
     MDHCTPMOP_OldFloatAvailable},
    {"ssmirror", nullptr, nullptr, "", 2, F, FEED},
    {"in|out", F_PlMirror, &MDHCTPMOP_ArgInOut, "Drives the slipsheet mirror in or out", 3, F, FEED},
    {"ssr", F_Show<MDHCTPMOP_SlipsheetRemoverStatusPrint>, nullptr, "Slipsheet removal status\0Slipsheet removal commands", 1 | H2, F, FEED},
    {"roller", nullptr, nullptr, "", 2, F, FEED},
    {"on|off", F_SsrRoller, &MDHCTPMOP_ArgOnOff, "Turn the slipsheet roller on or off", 3, F, FEED},
    {"open|close", F_SsrRollerOpen, &MDHCTPMOP_ArgOpenClose, "Open or close the slipsheet roller", 3, F, FEED},
    {"compactor", nullptr, nullptr, "", 2, F, FEED},
    {"on|off", F_SsrCompactor, &MDHCTPMOP_ArgOnOff, "Turn the slipsheet compactor on or off", 3, F, FEED},
    {"loadtable", F_Device<MDH_LOADTABLE, MDHCTPMOP_LoadTableStatusPrint>, nullptr, "Load table status\0Load table commands", 1 | H2, F, AUTO},
    {"step", MDHMOP_StepHandler<MDH_LOADTABLE>, nullptr, "Load table moves to next step in the sequence", 2, F, AUTO},
    {"enable|disable", MDHMOP_StepHandler<MDH_LOADTABLE>, ED, "<enable|disable>\0Enable or disable load table single-stepping", 3 | O | H2, F, AUTO},
    {"fail", MDHMOP_FailHandler<MDH_LOADTABLE>, nullptr, "Load table fail on step status", 2, D, AUTO},
    {"string", MDHMOP_FailHandler<MDH_LOADTABLE>, STR, "<fail string>\0Set the string for load table to fail on", 3 | O | H2, D, AUTO},
    {"cancel", MDHMOP_CancelHandler<MDH_LOADTABLE>, nullptr, "Load table cancel, for load table commands only", 2, F, AUTO},
    {"release", MDHMOP_ReleaseHandler<MDH_LOADTABLE>, nullptr, "Load table release, for load table commands only", 2, F, AUTO},
    {"init", F_Send<MDH_LOADTABLE, 7502, 0>, nullptr, "Load table init", 2, F, AUTO},
    {"handoffstart", F_Send<MDH_LOADTABLE, 7503, DRUM>, nullptr, "Load table handoff start", 2, F, AUTO},
    {"handoffEnd", F_Send<MDH_LOADTABLE, 7505, DRUM>, nullptr, "Load table handoff end", 2, F, AUTO},
    {"grab", F_Send<MDH_LOADTABLE, 7506, DRUM>, nullptr, "Load table grab", 2, F, AUTO},
    {"loadstart", F_Send<MDH_LOADTABLE, 7508, DRUM>, nullptr, "Load table start load", 2, F, AUTO},
    {"loadend", F_Send<MDH_LOADTABLE, 7510, DRUM>, nullptr, "Load table finish load", 2, F, AUTO},
    {"remove", F_LtRemove, nullptr, "Load table remove media", 2, F, AUTO},
    {"pullout", nullptr, nullptr, "", 2, F, AUTO},
    {"lock|unlock", F_LtPullout, &MDHCTPMOP_ArgLock, "Turn the load table pullout lock on or off", 3, F, AUTO},
    {"centering", nullptr, nullptr, "", 2, F, AUTO},
    {"lock|unlock", F_LtCentering, &MDHCTPMOP_ArgLock, "Turn the load table plate centering lock on or off", 3, F, AUTO},
    {"wiffle", nullptr, nullptr, "", 2, F, AUTO},
    {"lock|unlock", F_LtWiffle, &MDHCTPMOP_ArgLock, "Turn the load table plate wiffle lock on or off", 3, F, AUTO},
    {"platestop", nullptr, nullptr, "", 2, F, AUTO},
    {"up|down|dn", F_LtPlatestop, &MDHCTPMOP_ArgUpDown, "Move the load table plate stop up or down", 3, F, AUTO},
    {"centercups", nullptr, nullptr, "", 2, F, AUTO},
    {"up|down|dn|neutral|n", F_LtCenterCups, &MDHCTPMOP_ArgUpDownNeutral, "Move the load table center cups up, down, or neutral", 3, F, AUTO},
    {"vac", nullptr, nullptr, "", 3, F, AUTO},
    {"on|off", F_LtCenterVac, &MDHCTPMOP_ArgOnOff, "Turn the load table center cups vacuum on or off", 4, F, AUTO},
    {"leftcups", nullptr, nullptr, "", 2, F, AUTO},
    {"up|down|dn|neutral|n", F_LtLeftCups, &MDHCTPMOP_ArgUpDownNeutral, "Move the load table left cups up, down, or neutral", 3, F, AUTO},
    {"vac", nullptr, nullptr, "", 3, F, AUTO},
    {"on|off", F_LtLeftVac, &MDHCTPMOP_ArgOnOff, "Turn the load table left cups vacuum on or off", 4, F, AUTO},
    {"rightcups", nullptr, nullptr, "", 2, F, AUTO},
    {"up|down|dn|neutral|n", F_LtRightCups, &MDHCTPMOP_ArgUpDownNeutral, "Move the load table right cups up, down, or neutral", 3, F, AUTO},
    {"vac", nullptr, nullptr, "", 3, F, AUTO},
    {"on|off", F_LtRightVac, &MDHCTPMOP_ArgOnOff, "Turn the load table right cups vacuum on or off", 4, F, AUTO},
    {"leftrightcups", nullptr, nullptr, "", 2, F, AUTO},
    {"up|down|dn|neutral|n", F_LtLRCups, &MDHCTPMOP_ArgUpDownNeutral, "Move the load table left and right cups up, down, or neutral", 3, F, AUTO},
    {"vac", nullptr, nullptr, "", 3, F, AUTO},
    {"on|off", F_LtLRVac, &MDHCTPMOP_ArgOnOff, "Turn the load table left and right cups vacuum on or off", 4, F, AUTO},
    {"idle", F_Send<MDH_LOADTABLE, 7542, 0>, nullptr, "Idle the load table stepper", 2, F, AUTO},
    {"home", F_Send<MDH_LOADTABLE, 7543, 0>, nullptr, "Home the load table stepper", 2, F, AUTO},
    {"jog", nullptr, nullptr, "Jog the load table stepper a specified distance", 2, F, AUTO},
    {"distance", F_LtJog, &MOP_ArgTypePseudoFloat, "<+/-mm>", 3, F, AUTO},
    {"velocity", F_LtJog, &MOP_ArgTypePositivePseudoFloat, "<mm/s>", 4 | O, F, AUTO},
    {"move", nullptr, nullptr, "Move the load table stepper to a specified position", 2, F, AUTO},
    {"position", F_LtMove, &MOP_ArgTypePseudoFloat, "<mm>", 3, F, AUTO},
    {"velocity", F_LtMove, &MOP_ArgTypePositivePseudoFloat, "<mm/s>", 4 | O, F, AUTO},
    {"home|grab|reg|park", F_LtMove, &MDHCTPMOP_ArgLoadTablePos, "Move the load table stepper to a given location", 3, F, AUTO},
    {"reg", F_Send<MDH_LOADTABLE, 7550, 1>, nullptr, "Register the plate using the load table stepper", 2, F, AUTO},
    {"measure", F_Send<MDH_LOADTABLE, 7551, 1>, nullptr, "Measure the stack shift using the load table stepper", 2, F, AUTO},
    {"unloadtable", F_Device<MDH_UNLOADTABLE, MDHCTPMOP_UnloadTableStatusPrint>, nullptr, "Unload table status\0Unload table commands", 1 | H2, F, AUTO},
    {"step", MDHMOP_StepHandler<MDH_UNLOADTABLE>, nullptr, "Unload table moves to next step in the sequence", 2, F, AUTO},
    {"enable|disable", MDHMOP_StepHandler<MDH_UNLOADTABLE>, ED, "<enable|disable>\0Enable or disable unload table single-stepping", 3 | O | H2, F, AUTO},
    {"fail", MDHMOP_FailHandler<MDH_UNLOADTABLE>, nullptr, "Unload table fail on step status", 2, D, AUTO},
    {"string", MDHMOP_FailHandler<MDH_UNLOADTABLE>, STR, "<fail string>\0Set the string for unload table to fail on", 3 | O | H2, D, AUTO},
    {"cancel", MDHMOP_CancelHandler<MDH_UNLOADTABLE>, nullptr, "Unload table cancel, for unload table commands only", 2, F, AUTO},
    {"release", MDHMOP_ReleaseHandler<MDH_UNLOADTABLE>, nullptr, "Unload table release, for unload table commands only", 2, F, AUTO},
    {"init", F_Send<MDH_UNLOADTABLE, 7804, 0>, nullptr, "Unload table init", 2, F, AUTO},
    {"unloadstart", F_Send<MDH_UNLOADTABLE, 7805, DRUM>, nullptr, "Unload table start unload", 2, F, AUTO},
    {"unloadend", F_Send<MDH_UNLOADTABLE, 7807, DRUM>, nullptr, "Unload table finish unload", 2, F, AUTO},
    {"punch", F_Send<MDH_UNLOADTABLE, 7811, DRUM>, nullptr, "Unload table punch", 2, F, MDHCTPMOP_PunchAvailable},
    {"tilt|untilt", F_UtTilt, &MDHCTPMOP_ArgTiltUntilt, "Tilt or untilt the unload table", 2, F, AUTO},
    {"rotate", F_Send<MDH_UNLOADTABLE, 7814, 0>, nullptr, "Rotate the plate", 2, F, AUTO},
    {"centercups", nullptr, nullptr, "", 2, F, AUTO},
    {"rotate|unrotate", F_UtCcRotate, &MDHCTPMOP_ArgRotate, "Rotate or unrotate the unload table center cups", 3, F, AUTO},
    {"up|down|dn", F_UtCcCups, &MDHCTPMOP_ArgUpDown, "Move the unload table center cups up or down", 3, F, AUTO},
    {"vac", nullptr, nullptr, "", 3, F, AUTO},
    {"on|off", F_UtCcVac, &MDHCTPMOP_ArgOnOff, "Turn the unload table center cups vacuum on or off", 4, F, AUTO},
    {"leftcups", nullptr, nullptr, "", 2, F, AUTO},
    {"up|down|dn", F_UtLCups, &MDHCTPMOP_ArgUpDown, "Move the unload table left cups up or down", 3, F, AUTO},
    {"vac", nullptr, nullptr, "", 3, F, AUTO},
    {"on|off", F_UtLVac, &MDHCTPMOP_ArgOnOff, "Turn the unload table left cups vacuum on or off", 4, F, AUTO},
    {"rightcups", nullptr, nullptr, "", 2, F, AUTO},
    {"up|down|dn", F_UtRCups, &MDHCTPMOP_ArgUpDown, "Move the unload table right cups up or down", 3, F, AUTO},
    {"vac", nullptr, nullptr, "", 3, F, AUTO},
    {"on|off", F_UtRVac, &MDHCTPMOP_ArgOnOff, "Turn the unload table right cups vacuum on or off", 4, F, AUTO},
    {"leftrightcups", nullptr, nullptr, "", 2, F, AUTO},
    {"up|down|dn", F_UtLRCups, &MDHCTPMOP_ArgUpDown, "Move the unload table left and right cups up or down", 3, F, AUTO},
    {"vac", nullptr, nullptr, "", 3, F, AUTO},
    {"on|off", F_UtLRVac, &MDHCTPMOP_ArgOnOff, "Turn the unload table left and right cups vacuum on or off", 4, F, AUTO},
    {"idle", F_Send<MDH_UNLOADTABLE, 7834, 0>, nullptr, "Idle the unload table stepper", 2, F, AUTO},
    {"home", F_Send<MDH_UNLOADTABLE, 7835, 0>, nullptr, "Home the unload table stepper", 2, F, AUTO},
    {"jog", nullptr, nullptr, "Jog the unload table stepper a specified distance", 2, F, AUTO},
    {"distance", F_UtJog, &MOP_ArgTypePseudoFloat, "<+/-mm>", 3, F, AUTO},
    {"velocity", F_UtJog, &MOP_ArgTypePositivePseudoFloat, "<mm/s>", 4 | O, F, AUTO},
    {"tilt", F_Send<MDH_UNLOADTABLE, 7837, DRUM>, nullptr, "Jog the unload table stepper the 'tilt' distance", 3, F, AUTO},
    {"move", nullptr, nullptr, "Move the unload table stepper to a specified position", 2, F, AUTO},
    {"position", F_UtMove, &MOP_ArgTypePseudoFloat, "<mm>", 3, F, AUTO},
    {"velocity", F_UtMove, &MOP_ArgTypePositivePseudoFloat, "<mm/s>", 4 | O, F, AUTO},
    {"home|grab|rotate|eject", F_UtMove, &MDHCTPMOP_ArgUnloadTablePos, "Move the unload table stepper to a given location", 3, F, AUTO},
    {"punch", F_PnShow, nullptr, "Punch status\0Punch commands", 1 | H2, F},
    {"deflector", nullptr, nullptr, "", 2, F, PUNCH},
    {"up|down|dn", F_PnDeflector, &MDHCTPMOP_ArgUpDown, "Move the punch deflector up or down", 3, F, PUNCH},
    {"float", nullptr, nullptr, "", 2, F, PUNCH},
    {"on|off", F_PnFloat, &MDHCTPMOP_ArgOnOff, "Turn the punch float on or off", 3, F, PUNCH},
    {"cups", nullptr, nullptr, "", 2, F, PUNCH},
    {"up|down|dn", F_PnCups, &MDHCTPMOP_ArgUpDown, "Move the punch cups up or down", 3, F, PUNCH},
    {"vac", nullptr, nullptr, "", 3, F, PUNCH},
    {"on|off", F_PnCupsVac, &MDHCTPMOP_ArgOnOff, "Turn the punch cups vacuum on or off", 4, F, PUNCH},
    {"smallplatepins", nullptr, nullptr, "", 2, F, PUNCH},
    {"rotate|unrotate", F_PnSmallPins, &MDHCTPMOP_ArgRotate, "Rotate or unrotate the punch small plate pins", 3, F, PUNCH},
    {"mediumplatepins", nullptr, nullptr, "", 2, F, PUNCH},
    {"rotate|unrotate", F_PnMediumPins, &MDHCTPMOP_ArgRotate, "Rotate or unrotate the punch medium plate pins", 3, F, PUNCH},
    {"largeplatepins", nullptr, nullptr, "", 2, F, PUNCH},
    {"rotate|unrotate", F_PnLargePins, &MDHCTPMOP_ArgRotate, "Rotate or unrotate the punch large plate pins", 3, F, PUNCH},
    {"bar", nullptr, nullptr, "", 2, F, PUNCH},
    {"forward", nullptr, nullptr, "Move the punch reg bar forward", 3, F, PUNCH},
    {"force", F_PnBarForward, &MOP_ArgTypeUnsigned, "<force>", 4, F, PUNCH},
    {"back", F_Send<MDH_UNLOADTABLE, 7863, 0>, nullptr, "Move the punch reg bar back", 3, F, PUNCH},
    {"debris", nullptr, nullptr, "", 2, F, PUNCH},
    {"on|off", F_PnDebris, &MDHCTPMOP_ArgOnOff, "Turn the punch debris on or off", 3, F, PUNCH},
    {"run", F_Send<MDH_UNLOADTABLE, 7866, 0>, nullptr, "Run the punch debris", 3, F, PUNCH},
    {"idle", F_Send<MDH_UNLOADTABLE, 7867, 0>, nullptr, "Idle the punch stepper", 2, F, PUNCH},
    {"home", F_Send<MDH_UNLOADTABLE, 7868, 0>, nullptr, "Home the punch stepper", 2, F, PUNCH},
    {"jog", nullptr, nullptr, "Jog the punch stepper a specified distance", 2, F, PUNCH},
    {"distance", F_PnJog, &MOP_ArgTypePseudoFloat, "<+/-mm>", 3, F, PUNCH},
    {"velocity", F_PnJog, &MOP_ArgTypePositivePseudoFloat, "<mm/s>", 4 | O, F, PUNCH},
    {"move", nullptr, nullptr, "Move the punch stepper to a specified position", 2, F, PUNCH},
    {"position", F_PnMove, &MOP_ArgTypePseudoFloat, "<mm>", 3, F, PUNCH},
    {"velocity", F_PnMove, &MOP_ArgTypePositivePseudoFloat, "<mm/s>", 4 | O, F, PUNCH},
    {"ejector", F_Device<MDH_EJECTOR, MDHCTPMOP_EjectorStatusPrint>, nullptr, "Ejector status\0Ejector commands", 1 | H2, F, AUTO},
    {"step", MDHMOP_StepHandler<MDH_EJECTOR>, nullptr, "Ejector moves to next step in the sequence", 2, F, AUTO},
    {"enable|disable", MDHMOP_StepHandler<MDH_EJECTOR>, ED, "<enable|disable>\0Enable or disable ejector single-stepping", 3 | O | H2, F, AUTO},
    {"fail", MDHMOP_FailHandler<MDH_EJECTOR>, nullptr, "Ejector fail on step status", 2, D, AUTO},
    {"string", MDHMOP_FailHandler<MDH_EJECTOR>, STR, "<fail string>\0Set the string for ejector to fail on", 3 | O | H2, D, AUTO},
    {"cancel", MDHMOP_CancelHandler<MDH_EJECTOR>, nullptr, "Ejector cancel, for ejector commands only", 2, F, AUTO},
    {"release", MDHMOP_ReleaseHandler<MDH_EJECTOR>, nullptr, "Ejector release, for ejector commands only", 2, F, AUTO},
    {"init", F_Send<MDH_EJECTOR, 12901, 0>, nullptr, "Ejector init", 2, F, AUTO},
    {"ejectprepare", F_Send<MDH_EJECTOR, 12902, DRUM>, nullptr, "Ejector prepare", 2, F, AUTO},
    {"ejectstart", F_Send<MDH_EJECTOR, 12903, DRUM>, nullptr, "Ejector eject", 2, F, AUTO},
    {"ejecthome", F_Send<MDH_EJECTOR, 12906, DRUM>, nullptr, "Ejector eject home side plate", 2, F, AUTO},
    {"ejectaway", F_Send<MDH_EJECTOR, 12907, DRUM>, nullptr, "Ejector eject away side plate", 2, F, AUTO},
    {"pusher1", nullptr, nullptr, "", 2, F, AUTO},
    {"up|down|dn", F_EjPusher1, &MDHCTPMOP_ArgUpDown, "Drive the ejector pusher number 1 up or down", 3, F, AUTO},
    {"pusher2", nullptr, nullptr, "", 2, F, AUTO},
    {"up|down|dn", F_EjPusher2, &MDHCTPMOP_ArgUpDown, "Drive the ejector pusher number 2 up or down", 3, F, AUTO},
    {"idle", F_Send<MDH_EJECTOR, 12913, 0>, nullptr, "Idle the ejector stepper", 2, F, AUTO},
    {"home", F_Send<MDH_EJECTOR, 12914, 0>, nullptr, "Home the ejector stepper", 2, F, AUTO},
    {"jog", nullptr, nullptr, "Jog the ejector stepper a specified distance", 2, F, AUTO},
    {"distance", F_EjJog, &MOP_ArgTypePseudoFloat, "<+/-mm>", 3, F, AUTO},
    {"velocity", F_EjJog, &MOP_ArgTypePositivePseudoFloat, "<mm/s>", 4 | O, F, AUTO},
    {"move", nullptr, nullptr, "Move the ejector stepper to a specified position", 2, F, AUTO},
    {"position", F_EjMove, &MOP_ArgTypePseudoFloat, "<mm>", 3, F, AUTO},
    {"velocity", F_EjMove, &MOP_ArgTypePositivePseudoFloat, "<mm/s>", 4 | O, F, AUTO},
    {"home|push|homepush|awaypush|eject", F_EjMove, &MDHCTPMOP_ArgEjectorPos, "Move the ejector stepper to a given location", 3, F,
     AUTO},
};

}  // namespace

// Lets code outside the unnamed namespace read the table. The array has static storage, so the
// pointer stays valid for the whole run and the caller has nothing to free.
const MOP_CmdRecord* MDHCTPMOP_CommandRecordsGet(u32* count) {
    // A null count is allowed, for a caller that wants the pointer alone. The number is taken from
    // the array itself, so added rows are counted without a change here.
    if (count != nullptr) *count = static_cast<u32>(sizeof F_Commands / sizeof F_Commands[0]);
    return F_Commands;
}

// Registers the table above and then calls the register functions of the drum, feed, hardware
// configuration and performance commands, so one call from outside covers the five groups.
void MDHCTPMOP_CommandsRegister(void) {
    MOP_CMD_TABLE_REGISTER(F_Commands);
    MDHCTPMOP_DrumCommandsRegister();
    MDHCTPMOP_FeedCommandsRegister();
    MDHCTPMOP_HardwareConfigRegister();
    MDHCTPMOP_PerformanceRegister();
}
