// The cassette and picker command trees of the monitor: each command sends
// one device command (with a media-argument record filled from the drum where
// the device needs the bay) or sets a flag the devices read.
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHMOP.h"
#include "Media/MDH/MDHPRIV.h"
#include "Prd/PRD.h"

namespace {

// A command with a record filled from the drum's media arguments.
u16 SendDrum(MON_CmdContext c, u16 processor, u16 code, s32 bay, u32 requester) {
    // The record is filled from the drum first and overridden afterwards, so that a typed bay wins
    // over the drum's. A bay of 3 sets Bay to 3 and the load method to 2; a negative bay leaves
    // both as the drum gave them. A requester of 0 likewise leaves that field alone. If no record
    // can be had, the monitor command ends with that status and nothing is sent.
    MDS_MediaArguments* record = nullptr;
    const u16 status = MDS_ArgumentsStructRequest(&record);
    if (status != 0) return MON_CmdEnd(c, status);
    MDS_DrumMediaArgumentsGet(record);
    if (bay >= 0) {
        record->Bay = static_cast<u8>(bay);
        record->LoadMethod = 2;
    }
    if (requester != 0) record->RequesterData = requester;
    return MDHMOP_RecordSend(c, processor, code, record, 1);
}

// For commands that carry no media arguments: the record parameter goes out as 0.
int Send(MON_CmdContext c, u16 processor, u16 code) { return MDHMOP_CommandSend(c, processor, code, 0); }

// The door and cart-pin commands keep the cassette from latching abort
// faults from the send until the command's last report.
void FlagClearingCallback(MSG_Message* message, UNSIGNED user) {
    // Kind and code are read before the message is handed on, so the decision does not depend on
    // what the shared callback does with it. A message that is not a state report counts as the
    // last one, as do state 1 and the done, cancelled, aborted and released states. Other states
    // leave the flag set, because the mechanism is still moving.
    u16 kind = 0, code = 0;
    MSG_TypeGet(message, &kind);
    MSG_StateCodeGet(message, &code);
    const bool last = kind != MSG_KIND_STATE || code == 1 || code == MDH_CTL_DONE || code == MDH_CTL_CANCELLED ||
                      code == MDH_CTL_ABORTED || code == MDH_CTL_RELEASED;
    MDHMOP_CallbackFn(message, user);
    if (last) MDHCORE_FlagSet(MDH_CASSETTE, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 0);
}
// A cassette command that ends its monitor command at once with the send's
// status. The processor still reports through the callback, on its own
// lines: its end must not end whatever command is open by then.
int SendAtOnce(MON_CmdContext c, u16 code, bool flagged) {
    // The holders are asked before a record is taken, so a refusal has nothing to give back.
    if (MDHMOP_HolderLineRefused(c)) return 0;
    MDS_MediaArguments* record = nullptr;
    u16 status = MDS_ArgumentsStructRequest(&record);
    if (status != 0) return MON_CmdEnd(c, status);
    record->ConsoleContext = static_cast<u32>(MON_CONTEXT_TIMED_UPDATE);
    record->Verified = 1;
    // Set before the send, because the cassette can start on the command as soon as it is queued.
    if (flagged) MDHCORE_FlagSet(MDH_CASSETTE, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
    status = MDHCORE_CommandSend(MDH_CASSETTE, code, reinterpret_cast<UNSIGNED>(record),
                                 flagged ? FlagClearingCallback : MDHMOP_CallbackFn, nullptr);
    // After a failed send no last report can be counted on to clear the flag, so it is cleared
    // here. The record was not taken over either and goes back to its pool; after a good send it
    // belongs to the receiver.
    if (status != 0) {
        if (flagged) MDHCORE_FlagSet(MDH_CASSETTE, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 0);
        MDS_ArgumentsStructRelease(record);
    } else {
        VBS_Printf(MDH_VBS_DEBUG, "%s\n", "Command sent properly");
    }
    return MON_CmdEnd(c, status);
}
int SendFlagged(MON_CmdContext c, u16 code) { return SendAtOnce(c, code, true); }

// The getter's status is dropped, so an argument that was not typed reads as 0. Zero is also a
// real keyword value here (up, fast, off, home), which is why callers test optional arguments with
// MOP_ArgPresent first.
u32 Arg(const char* name) {
    u32 v = 0;
    MOP_ArgIntegerGet(name, &v);
    return v;
}

// ---- Cassette -----------------------------------------------------------------------------------------
int F_Cassette(MON_CmdContext c) {
    // Prints the processor's common row first and the cassette's own state after it; nothing is
    // sent to the device.
    MDHCTPMOP_ProcessorRowPrint(c, MDH_CASSETTE);
    MDHCTPMOP_CassetteStatusPrint(c);
    return MON_CmdEnd(c, 0);
}
int F_CassInit(MON_CmdContext c) { return Send(c, MDH_CASSETTE, 7301); }
// The lines that arm a trigger or drive a motor themselves before they send
// ask the holders first: refused, they leave the device as it was.
int F_CassPosition(MON_CmdContext c) {
    if (MDHMOP_HolderLineRefused(c)) return 0;
    // The trigger is armed and the old at-pick mark cleared before the send, so that a mark left
    // by an earlier positioning cannot pass for this one. The command also puts its own code,
    // 7303, in the requester field, which the other commands here leave to the drum's record.
    MDHCTPCASSETTE_CassetteTriggerSet(1);
    MDHCTPCASSETTE_AtPickPosition = 0;
    return SendDrum(c, MDH_CASSETTE, 7303, static_cast<s32>(Arg("cassettenum")), 7303);
}
int F_CassSSDisposal(MON_CmdContext c) { return SendDrum(c, MDH_CASSETTE, 7304, static_cast<s32>(Arg("cassettenum")), 0); }
int F_CassLoad(MON_CmdContext c) { return SendDrum(c, MDH_CASSETTE, 7305, static_cast<s32>(Arg("cassettenum")), 0); }
int F_CassUnload(MON_CmdContext c) { return SendDrum(c, MDH_CASSETTE, 7306, static_cast<s32>(Arg("cassettenum")), 0); }
// The cassette's validation, its presence and slipsheet-less operation are
// read by the pick and the fetch as they run: set while no holder has the plate.
int F_CassValidate(MON_CmdContext c) {
    // Serves both "validate" and "validate on|off". With the argument it stores the automatic
    // setting and sends nothing; without it the cassette runs one validation now.
    if (MOP_ArgPresent("on|off")) {
        if (PRD_HolderLineRefused(c, PRD_HOLD_PLATE)) return 0;
        MDHCTPCASSETTE_ValidationEnabled = static_cast<u8>(Arg("on|off"));
        return MON_CmdEnd(c, 0);
    }
    return SendAtOnce(c, 7307, false);
}
int F_CassInOut(MON_CmdContext c) {
    // Cassettes are typed from 1 to 4 but stored from 0 to 3, so 4 goes to index 3. The range is
    // tested before the subtraction, since 0 would wrap to a huge unsigned index; 0 and 5 both end
    // with 40301.
    const u32 n = Arg("cassettenum");
    if (n < 1 || n > 4) return MON_CmdEnd(c, ERR_ParamErrorCreate(40301, n));
    if (PRD_HolderLineRefused(c, PRD_HOLD_PLATE)) return 0;
    // A nonzero return means the presence was stored. The keyword value 6 stands for "in".
    if (MDHCTPUTIL_CassettePresentSet(static_cast<u16>(n - 1), Arg("in|out") == 6 ? 1 : 0) != 0) return MON_CmdEnd(c, 0);
    // The store's failure stands as the cassette's fault.
    u16 code = 0;
    u32 buttons = 0;
    MDHCORE_FaultGet(MDH_CASSETTE, &code, &buttons);
    // Falls back to a general code when no fault was latched, so that a failed store cannot end
    // the command with status 0.
    return MON_CmdEnd(c, code != 0 ? code : MDH_ERR_BAD_ARGUMENT);
}
// The value 8 stands for "open". The door and the cart pin use the flagged send, while eject and
// lock use the plain one and so still latch abort faults.
int F_CassDoor(MON_CmdContext c) { return SendFlagged(c, Arg("open|close") == 8 ? 7308 : 7309); }
int F_CassEject(MON_CmdContext c) { return SendAtOnce(c, 7310, false); }
int F_CassLock(MON_CmdContext c) { return SendAtOnce(c, 7311, false); }
int F_CassCartPin(MON_CmdContext c) { return SendFlagged(c, Arg("up|down|dn") == 0 ? 7312 : 7313); }
int F_CassUpDown(MON_CmdContext c) {
    // Reached with or without a speed word. A missing speed means slow, so "up" alone sends 7316
    // and "up fast" sends 7314; down uses 7317 and 7315.
    const bool up = Arg("up|down|dn") == 0;
    const bool fast = MOP_ArgPresent("fast|slow") && Arg("fast|slow") == 0;
    return Send(c, MDH_CASSETTE, up ? (fast ? 7314 : 7316) : (fast ? 7315 : 7317));
}
int F_CassStop(MON_CmdContext c) {
    if (MDHMOP_HolderLineRefused(c)) return 0;
    // The motor drive is switched off here, ahead of the message, so that the stop does not wait
    // for the cassette to reach the command in its queue. The holder check has to come first,
    // because this write takes effect at once.
    IOS_PointWrite(MDHCTP_Point("MCU_MotorRunDrive"), 0);
    return Send(c, MDH_CASSETTE, 7318);
}
int F_CassMove(MON_CmdContext c) {
    // Two forms share this handler. With a position word the typed number is ignored and direction
    // picks one code of a pair; without one the number selects the level.
    const u32 n = Arg("cassettenum");
    if (MOP_ArgPresent("pick|lock|eject|load|unload")) {
        const u32 where = Arg("pick|lock|eject|load|unload");
        const bool up = Arg("up|down|dn") == 0;
        // The positions between the levels are the elevator's own: the typed number is not a bay.
        if (where == 2) return SendDrum(c, MDH_CASSETTE, up ? 7325 : 7326, -1, 0);
        if (where == 0 || where == 23) return Send(c, MDH_CASSETTE, up ? 7327 : 7328);
        return Send(c, MDH_CASSETTE, up ? 7329 : 7330);
    }
    // A table rather than an addition, because the codes skip 7322: level 2 is 7321 and level 3 is
    // 7323. The bound of 4 is the last index, so it must be tested before the lookup.
    static const u16 codes[5] = {7319, 7320, 7321, 7323, 7324};
    if (n > 4) {
        MON_CmdPrintf(c, 2, "Invalid cassette number... valid numbers are 0..4\n");
        return MON_CmdEnd(c, ERR_ParamErrorCreate(40301, n));
    }
    return Send(c, MDH_CASSETTE, codes[n]);
}
int F_CassSlipsheet(MON_CmdContext c) {
    // Without the argument the setting is printed and left as it is. Changing it needs the plate
    // to be free of holders, since a fetch that is under way reads the same flag.
    if (MOP_ArgPresent("on|off")) {
        if (PRD_HolderLineRefused(c, PRD_HOLD_PLATE)) return 0;
        // "off" switches slipsheet-less operation off: every plate is taken to carry a slipsheet.
        MDHCTPFETCHER_FakeSlipsheet = Arg("on|off") != 0 ? 0 : 1;
        return MON_CmdEnd(c, 0);
    }
    MON_CmdPrintf(c, 2, "Currently %sfaking slipsheets in cassette\n", MDHCTPFETCHER_FakeSlipsheet != 0 ? "" : "NOT");
    return MON_CmdEnd(c, 0);
}

// ---- Picker ------------------------------------------------------------------------------------------
int F_Picker(MON_CmdContext c) {
    MDHCTPMOP_ProcessorRowPrint(c, MDH_PICKER);
    MDHCTPMOP_PickerStatusPrint(c);
    return MON_CmdEnd(c, 0);
}
// Builds one handler for each code, so that commands without arguments can sit in the table
// directly. The code is fixed at compile time and shows in the row itself, as in
// F_PickerCode<7402>.
template <u16 CODE>
int F_PickerCode(MON_CmdContext c) {
    return Send(c, MDH_PICKER, CODE);
}
// The picker has no cassette argument, so the -1 here and in the two pick commands keeps the bay
// from the drum's record.
int F_PickerSSDisposal(MON_CmdContext c) { return SendDrum(c, MDH_PICKER, 7435, -1, 0); }
int F_PickStart(MON_CmdContext c) {
    if (MDHMOP_HolderLineRefused(c)) return 0;
    // The trigger is armed before the send, so that it is in place when the pick begins. The DM
    // option then decides the code, and the pick end must follow the same option: 7436 pairs with
    // 7439, and 7403 with 7408.
    MDHCTPPICKER_PickerTriggerSet(5);
    return SendDrum(c, MDH_PICKER, MDHCTP_Opt.dmpicker != 0 ? 7436 : 7403, -1, 0);
}
int F_PickEnd(MON_CmdContext c) { return SendDrum(c, MDH_PICKER, MDHCTP_Opt.dmpicker != 0 ? 7439 : 7408, -1, 0); }
int F_PickerUpDown(MON_CmdContext c) { return Send(c, MDH_PICKER, Arg("up|down|dn") == 0 ? 7409 : 7410); }
int F_PickerCups(MON_CmdContext c) { return Send(c, MDH_PICKER, Arg("on|off") != 0 ? 7411 : 7412); }
int F_PickerSlider(MON_CmdContext c) { return Send(c, MDH_PICKER, Arg("in|out") == 6 ? 7415 : 7416); }
int F_PickerSliderDm(MON_CmdContext c) {
    // Values 25, 26 and 27 have their own codes; the remaining keyword falls to the default, as
    // does an argument that could not be read.
    switch (Arg("home|platepick|sspick|bin")) {
        case 25: return Send(c, MDH_PICKER, 7418);
        case 26: return Send(c, MDH_PICKER, 7419);
        case 27: return Send(c, MDH_PICKER, 7420);
        default: return Send(c, MDH_PICKER, 7417);
    }
}
int F_PickerRollerTurn(MON_CmdContext c) { return Send(c, MDH_PICKER, Arg("home|away") == 0 ? 7421 : 7422); }
int F_PickerRollerMove(MON_CmdContext c) {
    // Same pattern as the DM slider, but with keyword values 1, 3 and 4, so the two switches
    // cannot share a table.
    switch (Arg("up|upfast|downbin|downpick")) {
        case 1: return Send(c, MDH_PICKER, 7424);
        case 3: return Send(c, MDH_PICKER, 7425);
        case 4: return Send(c, MDH_PICKER, 7426);
        default: return Send(c, MDH_PICKER, 7423);
    }
}
int F_PickerRollerVac(MON_CmdContext c) { return Send(c, MDH_PICKER, Arg("on|off") != 0 ? 7427 : 7428); }
int F_PickerAirjet(MON_CmdContext c) { return Send(c, MDH_PICKER, Arg("on|off") != 0 ? 7429 : 7430); }
// Typed under the picker but sent to the fetcher, whose command handler is the one that knows 7413
// and 7414. The fetcher therefore has to be free to run it.
int F_PickerPlatePush(MON_CmdContext c) { return Send(c, MDH_FETCHER, Arg("on|off") != 0 ? 7413 : 7414); }

// ---- Availability ---------------------------------------------------------------------------------------
constexpr MOP_AvailabilityFn McuAvailable = MDHCTPMOP_McuAvailable;
constexpr MOP_AvailabilityFn FeedAvailable = MDHCTPMOP_McuFeedAvailable;
constexpr MOP_AvailabilityFn DmAvailable = MDHCTPMOP_DmPickerAvailable;
constexpr MOP_AvailabilityFn StdAvailable = MDHCTPMOP_StandardPickerAvailable;

// Short names that keep each row on one line. O and H2 are flags joined to the level number, as in
// 3 | O | H2. Rows with H2 carry two help texts in one string, parted by a zero byte; adding the
// second text without the flag would hide it.
constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 D = MOP_ACCESS_DEVELOPER;
constexpr u8 O = MOP_LEVEL_OPTIONAL;
constexpr u8 H2 = MOP_LEVEL_TWO_HELP;
const MOP_ArgType* const ED = &MDHCTPMOP_ArgEnableDisable;
const MOP_ArgType* const STR = &MOP_ArgTypeString;
const MOP_ArgType* const U = &MOP_ArgTypeUnsigned;
const MOP_ArgType* const OO = &MDHCTPMOP_ArgOnOff;
const MOP_ArgType* const OC = &MDHCTPMOP_ArgOpenClose;

#define A McuAvailable
// Row order is part of the meaning: the number in the fifth field is the depth of the word, and a
// row belongs to the nearest row above it with a smaller depth. "move 3 lock up" thus walks depths
// 2, 3, 4 and 5. A null handler marks a word that does nothing by itself. Moving a row without its
// followers changes which command they complete.
const MOP_CmdRecord F_CassetteTree[] = {
    {"cassette", F_Cassette, nullptr, "Cassette status\0Cassette commands", 1 | H2, F, A},
    {"step", MDHMOP_StepHandler<MDH_CASSETTE>, nullptr, "Cassette moves to next step in the sequence", 2, F, A},
    {"enable|disable", MDHMOP_StepHandler<MDH_CASSETTE>, ED, "<enable|disable>\0Enable or disable cassette single-stepping", 3 | O | H2, F, A},
    {"fail", MDHMOP_FailHandler<MDH_CASSETTE>, nullptr, "Cassette fail on step status", 2, D, A},
    {"string", MDHMOP_FailHandler<MDH_CASSETTE>, STR, "<fail string>\0Set the string for cassette to fail on", 3 | O | H2, D, A},
    {"cancel", MDHMOP_CancelHandler<MDH_CASSETTE>, nullptr, "Cassette cancel, for cassette commands only", 2, F, A},
    {"release", MDHMOP_ReleaseHandler<MDH_CASSETTE>, nullptr, "Cassette release, for cassette commands only", 2, F, A},
    {"init", F_CassInit, nullptr, "Cassette init", 2, F, A},
    {"position", nullptr, nullptr, "Cassette position (for pick)", 2, F, A},
    {"cassettenum", F_CassPosition, U, "<cassette number>", 3, F, A},
    {"ssdisposal", nullptr, nullptr, "Cassette slipsheet disposal", 2, F, A},
    {"cassettenum", F_CassSSDisposal, U, "<cassette number>", 3, F, A},
    {"load", nullptr, nullptr, "Cassette load", 2, F, A},
    {"cassettenum", F_CassLoad, U, "<cassette number>", 3, F, A},
    {"unload", nullptr, nullptr, "Cassette unload", 2, F, A},
    {"cassettenum", F_CassUnload, U, "<cassette number>", 3, F, A},
    {"validate", F_CassValidate, nullptr, "Validate the cassette status", 2, F, A},
    {"on|off", F_CassValidate, OO, "Turn on or off auto cassette validate", 3 | O, F, A},
    {"in|out", nullptr, &MDHCTPMOP_ArgInOut, "Set the cassette presence status", 2, F, A},
    {"cassettenum", F_CassInOut, U, "<cassette number>", 3, F, A},
    {"door", nullptr, nullptr, "", 2, F, A},
    {"open|close", F_CassDoor, OC, "Open or close the cassette door", 3, F, A},
    {"casseject", F_CassEject, nullptr, "Eject a cassette", 2, F, A},
    {"casslock", F_CassLock, nullptr, "Lock a cassette", 2, F, A},
    {"cartpin", nullptr, nullptr, "", 2, F, A},
    {"up|down|dn", F_CassCartPin, &MDHCTPMOP_ArgUpDown, "Move the cart pin up or down", 3, F, A},
    {"up|down|dn", F_CassUpDown, &MDHCTPMOP_ArgUpDown, "Move cassette up or down", 2, F, A},
    {"fast|slow", F_CassUpDown, &MDHCTPMOP_ArgFastSlow, "fast|slow", 3 | O, F, A},
    {"stop", F_CassStop, nullptr, "Stop cassette movement", 2, F, A},
    {"move", nullptr, nullptr, "Move the cassette to a given position", 2, F, A},
    {"cassettenum", F_CassMove, U, "<cassette number>", 3, F, A},
    {"pick|lock|eject|load|unload", nullptr, &MDHCTPMOP_ArgCassettePos, "cassette positions", 4 | O, F, A},
    {"up|down|dn", F_CassMove, &MDHCTPMOP_ArgUpDown, "up|down|dn", 5, F, A},
    {"slipsheet", F_CassSlipsheet, nullptr, "Slipsheet on/off status", 2, D, A},
    {"on|off", F_CassSlipsheet, OO, "Enable or disable slipsheet-less operation", 3 | O, D, A},
};
#undef A
#define A FeedAvailable
// Some words appear twice with opposite availability: below "slider", in|out needs the standard
// picker and the four-position row the DM one. With the feed option present exactly one of the two
// applies. The same split separates "init" from the three-part init commands.
const MOP_CmdRecord F_PickerTree[] = {
    {"picker", F_Picker, nullptr, "Picker status\0Picker commands", 1 | H2, F, A},
    {"step", MDHMOP_StepHandler<MDH_PICKER>, nullptr, "Picker moves to next step in the sequence", 2, F, A},
    {"enable|disable", MDHMOP_StepHandler<MDH_PICKER>, ED, "<enable|disable>\0Enable or disable picker single-stepping", 3 | O | H2, F, A},
    {"fail", MDHMOP_FailHandler<MDH_PICKER>, nullptr, "Picker fail on step status", 2, D, A},
    {"string", MDHMOP_FailHandler<MDH_PICKER>, STR, "<fail string>\0Set the string for picker to fail on", 3 | O | H2, D, A},
    {"cancel", MDHMOP_CancelHandler<MDH_PICKER>, nullptr, "Picker cancel, for picker commands only", 2, F, A},
    {"release", MDHMOP_ReleaseHandler<MDH_PICKER>, nullptr, "Picker release, for picker commands only", 2, F, A},
    {"init", F_PickerCode<7402>, nullptr, "Picker init", 2, F, StdAvailable},
    {"initstart", F_PickerCode<7432>, nullptr, "Picker init start", 2, F, DmAvailable},
    {"initmiddle", F_PickerCode<7433>, nullptr, "Picker init middle", 2, F, DmAvailable},
    {"initend", F_PickerCode<7434>, nullptr, "Picker init end", 2, F, DmAvailable},
    {"ssdisposal", F_PickerSSDisposal, nullptr, "Picker ss disposal", 2, F, DmAvailable},
    {"pickstart", F_PickStart, nullptr, "Picker pick start", 2, F, A},
    {"pickend", F_PickEnd, nullptr, "Picker pick end", 2, F, A},
    {"up|down|dn", F_PickerUpDown, &MDHCTPMOP_ArgUpDown, "Move picker up or down", 2, F, A},
    {"pcups", nullptr, nullptr, "", 2, F, A},
    {"on|off", F_PickerCups, OO, "Turn pcups on or off", 3, F, A},
    {"slider", nullptr, nullptr, "", 2, F, A},
    {"in|out", F_PickerSlider, &MDHCTPMOP_ArgInOut, "Move slider in or out", 3, F, StdAvailable},
    {"home|platepick|sspick|bin", F_PickerSliderDm, &MDHCTPMOP_ArgSlider, "Move slider", 3, F, DmAvailable},
    {"roller", nullptr, nullptr, "", 2, F, A},
    {"home|away", F_PickerRollerTurn, &MDHCTPMOP_ArgHomeAway, "Rotate roller to home or away", 3, F, A},
    {"up|upfast|downbin|downpick", F_PickerRollerMove, &MDHCTPMOP_ArgRoller, "Move roller", 3, F, DmAvailable},
    {"vac", nullptr, nullptr, "", 3, F, DmAvailable},
    {"on|off", F_PickerRollerVac, OO, "Turn picker roller vacuum on or off", 4, F, DmAvailable},
    {"ssairjet", nullptr, nullptr, "", 2, F, DmAvailable},
    {"on|off", F_PickerAirjet, OO, "Turn ss airjet on or off", 3, F, DmAvailable},
    {"platepush", nullptr, nullptr, "", 2, F, DmAvailable},
    {"on|off", F_PickerPlatePush, OO, "Turn plate push on or off", 3, F, DmAvailable},
};
#undef A

}  // namespace

namespace {
bool F_Feed() { return MDHCTP_Opt.mcu != 0 || MDHCTP_Opt.o520 != 0; }
// The reason is stored whatever the answer is, so the caller should look at it only when the
// result is 0.
u32 F_Answer(UNSIGNED* word, bool available, const char* reason) {
    MOP_AvailabilityReasonSet(word, reason);
    return available ? 1 : 0;
}
}  // namespace

// Wider than the feed test by one option: with o521 alone the cassette commands are offered while
// the picker commands are refused.
u32 MDHCTPMOP_McuAvailable(UNSIGNED* word) {
    return F_Answer(word, F_Feed() || MDHCTP_Opt.o521 != 0, "This command is only available with the MCU option.");
}
u32 MDHCTPMOP_McuFeedAvailable(UNSIGNED* word) {
    return F_Answer(word, F_Feed(), "This command is only available with the MCU option.");
}
u32 MDHCTPMOP_DmPickerAvailable(UNSIGNED* word) {
    return F_Answer(word, F_Feed() && MDHCTP_Opt.dmpicker != 0, "This command is only available with the DM picker option.");
}
// The complement of the DM test within the feed options. Without any feed option both refuse, each
// with its own reason.
u32 MDHCTPMOP_StandardPickerAvailable(UNSIGNED* word) {
    return F_Answer(word, F_Feed() && MDHCTP_Opt.dmpicker == 0, "Only available with MCU and without the DM picker option.");
}
u32 MDHCTPMOP_AutoloaderAvailable(UNSIGNED* word) {
    return F_Answer(word, MDHCTP_Opt.autoloader != 0, "This command is only available with the Autoloader option.");
}

// The tables are private to this file, so their commands exist in the monitor only after this
// call.
void MDHCTPMOP_FeedCommandsRegister(void) {
    MOP_CMD_TABLE_REGISTER(F_CassetteTree);
    MOP_CMD_TABLE_REGISTER(F_PickerTree);
}
