// The product's machine-supervision commands: aborts and abort faults, the
// brake, doors, fans, chiller and flyoff, the safety loop and the drum's
// safety tables, the tach simulator and the temperature and analog readings.
#include <cstdio>
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/UTL/UTL.h"
#include "Board/IOS/IOS.h"
#include "Board/TARNX/TARNX.h"
#include "Prd/PRD.h"
#include "Prd/PRDPRIV.h"

namespace {

// Handles the operator's monitor commands for machine supervision: a handler reads inputs or calls
// the product layer, prints lines to its command context and closes through MON_CmdEnd with a
// status. The table F_Commands ties the typed words to the handlers, and PRDCTPMOP_SafetyRegister
// hands that table to the monitor. Inputs come through F_In, so one look-up table in the product
// utilities feeds the displays. Commands that would disturb the drum first ask
// PRD_HolderLineRefused, and a refusal ends them before anything is changed. Handlers keep no
// state of their own except F_LoopContext, which must be set just before the MCU loop lines are
// printed.
const char* F_OnOff(u8 on) { return on != 0 ? "On" : "Off"; }
// A point whose start-up look-up failed reads 0, the same as a real 0, so a panel input that was
// not found is shown as open or Off.
u8 F_In(PRD_IoPoint point) { return PRDCTP_InputRead(point); }

// ---- Aborts -----------------------------------------------------------------------------------

int F_Abort(MON_CmdContext context) { return MON_CmdEnd(context, PRD_UserAbort()); }
int F_AbortClear(MON_CmdContext context) { return MON_CmdEnd(context, PRD_UserAbortClear()); }

// Code 0 means no fault. Otherwise two numbers are printed: the one ERR_ParamErrorCodeGet gives
// for the code, then the raw code itself as the Id.
void F_FaultLine(MON_CmdContext context, const char* label, u16 code) {
    if (code != 0)
        MON_CmdPrintf(context, 0, "%s %lu (Id = %lu)\n", label, static_cast<u32>(ERR_ParamErrorCodeGet(code)),
                      static_cast<u32>(code));
    else
        MON_CmdPrintf(context, 0, "%s none\n", label);
}

int F_AbortFaults(MON_CmdContext context) {
    u16 user = 0;
    u16 safety = 0;
    u16 system = 0;
    // Of the three codes fetched here, the printout takes the user abort; the other lines come
    // from the fault records, one per group.
    PRDCTP_AbortCodesGet(&user, &safety, &system);
    MON_CmdPrintf(context, 0, "Current Abort faults\n");
    MON_CmdPrintf(context, 0, "--------------------\n");
    F_FaultLine(context, "User issued abort: ", user);
    // The safety and system groups share one line, and the safety record wins: with both set only
    // the safety code shows, and the system code appears once the safety record is back to 0.
    // "none" therefore means that both are clear.
    const u16 safety_record = PRDCTP_FaultRecordGet(PRD_GROUP_SAFETY)->code;
    F_FaultLine(context, "System fault:          ",
                safety_record != 0 ? safety_record : PRDCTP_FaultRecordGet(PRD_GROUP_SYSTEM)->code);
    struct Row {
        u32 group;
        const char* label;
    };
    // The rows print in this order, and the labels are padded to 23 characters so that the codes
    // line up. Another fault group needs only another row.
    static const Row rows[] = {{PRD_GROUP_SECONDARY_SAFETY, "Secondary Safety fault:"},
                               {PRD_GROUP_ENGINE, "Engine fault:          "},
                               {PRD_GROUP_DRUM, "Drum fault:            "},
                               {PRD_GROUP_CARRIAGE, "Carriage fault:        "},
                               {PRD_GROUP_HEAD, "Head fault:            "}};
    for (const Row& row : rows) F_FaultLine(context, row.label, PRDCTP_FaultRecordGet(row.group)->code);
    return MON_CmdEnd(context, 0);
}

int F_AbortFunctions(MON_CmdContext context) {
    MON_CmdPrintf(context, 0, "Abort functions registered\n");
    MON_CmdPrintf(context, 0, "--------------------------\n");
    const u8 count = PRDCTP_AbortCountGet();
    for (u8 i = 0; i < count; ++i) {
        const char* name = nullptr;
        u32 type = 0;
        PRD_AbortFunction function = nullptr;
        // The count was taken before the loop, so an entry that can no longer be fetched ends the
        // list early instead of printing unset values.
        if (!PRDCTP_AbortEntryGet(i, &name, &type, &function)) break;
        // A function registered without a name still gets its line, with an empty name, so that
        // its type and address can be seen.
        MON_CmdPrintf(context, 0, "%s registered type %lu (function pointer 0x%08lx)\n", name != nullptr ? name : "",
                      type, static_cast<u32>(reinterpret_cast<UNSIGNED>(function)));
    }
    return MON_CmdEnd(context, 0);
}

// ---- Brake, doors, fans, chiller, flyoff ----------------------------------------------------------

int F_Brake(MON_CmdContext context) {
    MON_CmdPrintf(context, 0, "\nDrum Brake Status\n");
    MON_CmdPrintf(context, 0, "-----------------\n\n");
    // The brake and its power are two separate inputs, so this display can show them disagreeing,
    // for example a brake that is On while its power is Off.
    MON_CmdPrintf(context, 0, "Drum brake is:          %s\n", F_OnOff(F_In(PRD_IO_SAF_DRUM_BRAKE)));
    MON_CmdPrintf(context, 0, "Drum brake power:       %s\n", F_OnOff(F_In(PRD_IO_SY_BRAKE_POWER)));
    return MON_CmdEnd(context, 0);
}

// The brake put on a drum a running plot holds would stop it under the plot,
// which hears nothing of it and reports its plate exposed: refused as the
// "drum" lines are. Letting it off takes nothing from the plot.
int F_BrakeOnOff(MON_CmdContext context) {
    u32 on = 0;
    // The value starts at 0, which is the off case, and becomes non-zero only if the argument says
    // on.
    MOP_ArgIntegerGet("on|off", &on);
    if (on != 0)
        if (PRD_HolderLineRefused(context, PRD_HOLD_DRUM)) return 0;
    // One status serves both directions. The confirmation is printed only for status 0; any other
    // value goes to MON_CmdEnd, and no line claims that the brake has moved.
    const u16 status = on != 0 ? PRD_DrumBrakeOn() : PRD_DrumBrakeOff();
    if (status == 0) MON_CmdPrintf(context, 0, on != 0 ? "The drum brake is now on\n" : "The drum brake is now off\n");
    return MON_CmdEnd(context, status);
}

// One entry of a door list: an input that reads non-zero while the panel is closed, and the line
// to print when it reads 0.
struct F_Panel {
    PRD_IoPoint point;
    const char* open_text;
};

// Prints the first open panel of the list; false when all are closed.
bool F_FirstOpen(MON_CmdContext context, const F_Panel* panels, u32 count) {
    // The list order is the order of importance, since the search stops at the first open entry.
    // With the rear hood and the center panel both open only the rear hood is named; the center
    // panel shows up on the next call, once the hood is closed.
    for (u32 i = 0; i < count; ++i) {
        if (F_In(panels[i].point) == 0) {
            MON_CmdPrintf(context, 0, "%s", panels[i].open_text);
            return true;
        }
    }
    return false;
}

// Reports the main cabinet first and then, on a machine with an autoloader, the MCU doors and the
// remaining hood and bin panels. Each of the two emergency off buttons hides only its own door
// list, so the rest of the report still appears while one is active.
int F_Door(MON_CmdContext context) {
    MON_CmdPrintf(context, 0, "Panel Status\n");
    MON_CmdPrintf(context, 0, "------------\n\n");
    if (F_In(PRD_IO_SAF_ABORT_SWITCH) != 0) {
        MON_CmdPrintf(context, 0, "Emergency off button is active!\n");
        MON_CmdPrintf(context, 0, "Emergency off button must be depressed before door status can be checked.\n\n");
    } else {
        // The lock solenoid stands among the panels, so "All doors are closed" also means that the
        // lock is engaged. With every panel shut but the lock released, the solenoid line is
        // printed instead.
        static const F_Panel panels[] = {
            {PRD_IO_SAF_PANEL_AWAY_SIDE, "A panel on the away side is open.\n\n"},
            {PRD_IO_SAF_PANEL_REAR_HOOD, "The rear hood is open.\n\n"},
            {PRD_IO_SAF_LOCK_SOLENOID, "The lock solenoid is not activated.\n\n"},
            {PRD_IO_SAF_PANEL_HOME_SIDE, "A panel on the home side is open.\n\n"},
            {PRD_IO_SAF_PANEL_CENTER, "The center panel is open.\n\n"},
            {PRD_IO_SAF_TABLE_CENTER, "The center table is not properly seated.\n\n"},
        };
        // The entry count comes from the array itself, so a panel can be added to the list without
        // touching this call.
        if (!F_FirstOpen(context, panels, sizeof panels / sizeof panels[0]))
            MON_CmdPrintf(context, 0, "All doors are closed.\n\n");
    }
    // Tested outside the branch above, so the bypass is announced whether the doors are open,
    // closed or not checked at all because of the emergency off button.
    if (F_In(PRD_IO_SAF_SERVICE_OVERRIDE) != 0)
        MON_CmdPrintf(context, 0, "** The Key Override is enabled. Doors are being bypassed **\n\n");
    if (PRD_Cached.autoloader != 0) {
        if (F_In(PRD_IO_MSAF_ABORT_SWITCH) != 0) {
            MON_CmdPrintf(context, 0, "MCU Emergency off button is active!\n");
            MON_CmdPrintf(context, 0,
                          "MCU Emergency off button must be depressed before door status can be checked.\n\n");
        } else {
            // The same scheme as for the main cabinet: only the first open MCU door is named, and
            // the closing line appears only if all five read closed.
            static const F_Panel loader[] = {
                {PRD_IO_MSAF_CASSETTE_DOOR, "The MCU cassette door is open.\n\n"},
                {PRD_IO_MSAF_REAR_DOORS, "An MCU rear door is open.\n\n"},
                {PRD_IO_MSAF_SIDE_ACCESS_DOOR, "The MCU side access door is open.\n\n"},
                {PRD_IO_MSAF_ROOF_RIGHT, "The MCU right side roof is open.\n\n"},
                {PRD_IO_MSAF_ROOF_LEFT, "The MCU left side roof is open.\n\n"},
            };
            if (!F_FirstOpen(context, loader, sizeof loader / sizeof loader[0]))
                MON_CmdPrintf(context, 0, "All Autoloader doors are closed.\n\n");
        }
        if (F_In(PRD_IO_MSAF_SERVICE_OVERRIDE) != 0)
            MON_CmdPrintf(context, 0, "** The MCU Key Override is enabled. Doors are being bypassed **\n\n");
        // These four are checked even while the MCU emergency off button is active, because they
        // stand after that branch.
        static const F_Panel others[] = {
            {PRD_IO_SAF_PANEL_FRONT_HOOD, "The front hood is open.\n\n"},
            {PRD_IO_GSAF_SS_BIN_REAR_DOOR, "The slipsheet bin rear door is open.\n\n"},
            {PRD_IO_GSAF_SS_BIN_COVER, "The slipsheet bin cover is open.\n\n"},
            {PRD_IO_SAF_PANEL_SS_BIN, "The slipsheet bin is open.\n\n"},
        };
        // The result is not used, so there is no "closed" line for this list: silence means that
        // all four inputs read closed.
        F_FirstOpen(context, others, sizeof others / sizeof others[0]);
    }
    return MON_CmdEnd(context, 0);
}

int F_DoorLock(MON_CmdContext context) {
    // Any status but 0 leaves the confirmation out and is passed on to MON_CmdEnd; F_DoorUnlock
    // follows the same pattern.
    const u16 status = PRD_DoorsLock(PRD_DOORS_ALL);
    if (status == 0) MON_CmdPrintf(context, 0, "The panel locks are now on\n");
    return MON_CmdEnd(context, status);
}

int F_DoorUnlock(MON_CmdContext context) {
    const u16 status = PRD_DoorsUnlock(PRD_DOORS_ALL);
    if (status == 0) MON_CmdPrintf(context, 0, "The panel locks are now off\n");
    return MON_CmdEnd(context, status);
}

int F_Fans(MON_CmdContext context) {
    MON_CmdPrintf(context, 0, "The fans are:           %s\n", F_OnOff(F_In(PRD_IO_SY_FANS_POWER)));
    return MON_CmdEnd(context, 0);
}

// Availability check named in the chiller row of F_Commands: 1 lets the command be used, 0
// withholds it and leaves the reason text in the word passed in.
u32 F_ChillerAvailable(UNSIGNED* word) {
    if (PRD_Cached.chiller != 0) return 1;
    MOP_AvailabilityReasonSet(word, "The chiller option is not enabled on this device");
    return 0;
}

int F_Chiller(MON_CmdContext context) {
    MON_CmdPrintf(context, 0, "The chiller drive is:   %s\n", F_OnOff(F_In(PRD_IO_P_PUMP_ON_DRIVE)));
    // The drive line and the flow line read different points, so a drive that is On with coolant
    // "NOT Flowing" is a possible result, and a telling one: the pump is driven but the flow
    // switch does not answer.
    MON_CmdPrintf(context, 0, "The coolant is:         %s\n",
                  F_In(PRD_IO_P_FLOW_SWITCH) != 0 ? "Flowing" : "NOT Flowing");
    return MON_CmdEnd(context, 0);
}

int F_Flyoff(MON_CmdContext context) {
    // Read once into a local, so that the True/False line and the instruction below it cannot
    // contradict each other if the latch changes in between.
    const u8 latched = PRD_FlyoffLatchedGet();
    MON_CmdPrintf(context, 0, "Flyoff detected:        %s\n", latched != 0 ? "True" : "False");
    if (latched != 0) MON_CmdPrintf(context, 0, "Flyoff detected, open back panel and remove media\n");
    return MON_CmdEnd(context, 0);
}

int F_FlyoffClear(MON_CmdContext context) {
    const u16 status = PRD_FlyoffClear();
    if (status == 0) MON_CmdPrintf(context, 0, "Flyoff cleared\n");
    return MON_CmdEnd(context, status);
}

// ---- Safety ------------------------------------------------------------------------------------------

MON_CmdContext F_LoopContext = 0;
// Adapter for PRDCTP_McuLoopLinesPrint, whose print function takes only a format and a state. The
// context it lacks is fetched from F_LoopContext, which holds whatever the last caller stored
// there.
void F_LoopLine(const char* format, const char* state) { MON_CmdPrintf(F_LoopContext, 0, format, state); }

// Lists every loop input as On or Off, where the "door" command names only the first open one. For
// a panel On means closed, but for the emergency stop switch On means that it is active.
int F_Safety(MON_CmdContext context) {
    MON_CmdPrintf(context, 0, "\nSafety Loop Status\n");
    MON_CmdPrintf(context, 0, "------------------\n\n");
    MON_CmdPrintf(context, 0, "Emergency Stop Switch:             %s\n", F_OnOff(F_In(PRD_IO_SAF_ABORT_SWITCH)));
    MON_CmdPrintf(context, 0, "Away Side Panels:                  %s\n", F_OnOff(F_In(PRD_IO_SAF_PANEL_AWAY_SIDE)));
    MON_CmdPrintf(context, 0, "Rear Hood:                         %s\n", F_OnOff(F_In(PRD_IO_SAF_PANEL_REAR_HOOD)));
    MON_CmdPrintf(context, 0, "Lock Solenoid:                     %s\n", F_OnOff(F_In(PRD_IO_SAF_LOCK_SOLENOID)));
    MON_CmdPrintf(context, 0, "Home Side Panels:                  %s\n", F_OnOff(F_In(PRD_IO_SAF_PANEL_HOME_SIDE)));
    // The machine with an autoloader has head, front hood and slipsheet bin panels in its list,
    // the one without has the center panels and the center table; the lines outside this branch
    // are common to both.
    if (PRD_Cached.autoloader != 0) {
        MON_CmdPrintf(context, 0, "Home Head Panel:                   %s\n",
                      F_OnOff(F_In(PRD_IO_SAF_PANEL_HOME_HEAD)));
        MON_CmdPrintf(context, 0, "Away Head and Bridge Panel:        %s\n",
                      F_OnOff(F_In(PRD_IO_SAF_PANEL_AWAY_HEAD_BRIDGE)));
        MON_CmdPrintf(context, 0, "Front Hood:                        %s\n",
                      F_OnOff(F_In(PRD_IO_SAF_PANEL_FRONT_HOOD)));
        MON_CmdPrintf(context, 0, "Slipsheet Bin Panels:              %s\n", F_OnOff(F_In(PRD_IO_SAF_PANEL_SS_BIN)));
    } else {
        MON_CmdPrintf(context, 0, "Center Panels:                     %s\n", F_OnOff(F_In(PRD_IO_SAF_PANEL_CENTER)));
        MON_CmdPrintf(context, 0, "Center Table:                      %s\n", F_OnOff(F_In(PRD_IO_SAF_TABLE_CENTER)));
    }
    MON_CmdPrintf(context, 0, "Safety Write Laser                 %s\n",
                  F_OnOff(F_In(PRD_IO_SAF_WRITE_LASER_SAFE_OK)));
    MON_CmdPrintf(context, 0, "Safety Loop Status                 %s\n", F_OnOff(F_In(PRD_IO_SAF_MECH_SAFE_OK)));
    MON_CmdPrintf(context, 0, "Safety Override (Key Switch):      %s\n\n",
                  F_OnOff(F_In(PRD_IO_SAF_SERVICE_OVERRIDE)));
    // The MCU section needs both settings: an autoloader alone, without the MCU flag, ends the
    // report here.
    if (PRD_Cached.autoloader != 0 && PRD_Cached.mcu != 0) {
        MON_CmdPrintf(context, 0, "\nMCU Safety Loop Status\n");
        MON_CmdPrintf(context, 0, "----------------------\n\n");
        // Must come before the call below, because F_LoopLine prints to this context.
        F_LoopContext = context;
        PRDCTP_McuLoopLinesPrint(F_LoopLine);
    }
    return MON_CmdEnd(context, 0);
}

// Prints one drum safety table, live. The table has no length: the walk ends at the first row
// whose code is 0, so each table passed in must finish with such a row, and a real row must never
// carry code 0.
void F_TablePrint(MON_CmdContext context, const char* title, const PRD_SafetyRow* table) {
    MON_CmdPrintf(context, 0, "%s", title);
    MON_CmdPrintf(context, 0, "-----------------------------\n");
    MON_CmdPrintf(context, 0, "%-30s    %-7s  %-5s  %-5s\n", "String", "Current", "Error", "Error");
    MON_CmdPrintf(context, 0, "%-30s    %-7s  %-5s  %-5s\n", "", "Value", "Value", "Code");
    MON_CmdPrintf(context, 0, "------------------------------------------------------\n");
    for (const PRD_SafetyRow* row = table; row->code != 0; ++row) {
        // Rows marked as not shown are passed over before their value is worked out, so they cost
        // nothing here and leave no gap in the listing.
        if (row->shown == 0) continue;
        // The buffer is zeroed and at most 29 characters are copied, so the thirtieth byte stays 0
        // and ends the string even when a longer text is cut.
        char name[30] = {};
        // A row with a check function takes its name from the error description of its code, or
        // "NOT FOUND!" if there is none; a row without one brings its own name.
        if (row->check != nullptr) {
            const char* text = nullptr;
            if (ERR_DescriptionGet(row->code, &text) != 0 || text == nullptr) text = "NOT FOUND!";
            std::strncpy(name, text, 29);
        } else {
            std::strncpy(name, row->name, 29);
        }
        const u8 value = PRD_SafetyRowValue(row);
        // The "!" marks a row that now stands at its fault value. With a fault value of 0, a
        // reading of 0 prints "! False" and "False", while a reading of 1 prints "True" with no
        // mark. The mark and its spaces fill the same four columns as the gap in the headings.
        MON_CmdPrintf(context, 0, "%-30s  %-1s %-7s  %-5s  %-5u\n", name, value == row->fault_value ? "!" : " ",
                      value != 0 ? "True" : "False", row->fault_value != 0 ? "True" : "False",
                      static_cast<u32>(row->code));
    }
    MON_CmdPrintf(context, 0, "\n");
}

int F_SafetySpin(MON_CmdContext context) {
    F_TablePrint(context, "Drum Spin Safe Current Status\n", PRD_DrumSpinTable);
    return MON_CmdEnd(context, 0);
}

int F_SafetyMove(MON_CmdContext context) {
    F_TablePrint(context, "Drum Move Safe Current Status\n", PRD_DrumMoveTable);
    return MON_CmdEnd(context, 0);
}

// The device events have no safety check of their own on this machine.
int F_SafetyEvents(MON_CmdContext context) { return MON_CmdEnd(context, 0); }

// ---- Readings -----------------------------------------------------------------------------------------

int F_System(MON_CmdContext context) {
    u32 raw = 0;
    const u16 status = PRDCTP_AnalogRead(PRD_AI_SYSTEM_PRESSURE, &raw);
    // A failed read leaves raw at 0, and 0 would convert to a believable pressure, so the command
    // ends with the status before anything is printed.
    if (status != 0) return MON_CmdEnd(context, status);
    double kpa = 0;
    double psi = 0;
    double hg = 0;
    // The first argument picks the unit: 0 gives kPa, 1 gives PSI and 3 gives inches of mercury,
    // the same numbers that F_Analog uses.
    UTL_PressureCountsToUnits(0, static_cast<u16>(raw), &kpa);
    UTL_PressureCountsToUnits(1, static_cast<u16>(raw), &psi);
    UTL_PressureCountsToUnits(3, static_cast<u16>(raw), &hg);
    // The monitor's formatter has no floating conversions: the C library's
    // formats the three readings.
    char text[40];
    // The fixed text takes 24 of the 39 usable characters, which leaves 15 for the number;
    // snprintf would cut anything longer rather than run past the buffer.
    std::snprintf(text, sizeof text, "\nSystem Pressure  : %4.2f kPa", kpa);
    MON_Printf("%s", text);
    std::snprintf(text, sizeof text, "     ( %4.2f PSI ", psi);
    MON_Printf("%s", text);
    std::snprintf(text, sizeof text, "%4.2f \"HG )\n", hg);
    MON_Printf("%s", text);
    return MON_CmdEnd(context, 0);
}

int F_Tac(MON_CmdContext context) {
    const u8 on = PRD_TachSimulatorIsOn();
    MON_CmdPrintf(context, 0, "TACH Simulator %s", on != 0 ? "enabled" : "disabled");
    // The speed is shown only while the simulator is on. When it is off a speed is still kept, and
    // a plain "tac on" will use it.
    if (on != 0) MON_CmdPrintf(context, 0, " at %d RPM", static_cast<s32>(PRDCTP_TachSpeedGet()));
    MON_CmdPrintf(context, 0, "\n");
    return MON_CmdEnd(context, 0);
}

// A refused speed is not kept: a plain "tac on" afterwards runs at the
// speed the simulator had. Switching it on idles the drum (unasked while the
// simulator is on already, or the drum at rest): under a running plot that is
// refused as the "drum" lines are, or the plot would go on over an idle drum.
int F_TacOnOff(MON_CmdContext context) {
    // Starts from the kept speed, so that leaving out the rpm argument means "as before". This
    // handler serves both the "on|off" and the "rpm" rows of the table, which is why it has to ask
    // whether the argument is there.
    u16 speed = PRDCTP_TachSpeedGet();
    if (MOP_ArgPresent("rpm")) {
        u32 rpm = 0;
        MOP_ArgIntegerGet("rpm", &rpm);
        // Refused before the cast to 16 bits, which would otherwise wrap quietly: 70000 would turn
        // into 4464 RPM. At this point nothing has been stored or switched.
        if (rpm > 0xFFFFu) return MON_CmdEnd(context, PRD_ERR_TACH_VELOCITY);
        speed = static_cast<u16>(rpm);
    }
    u32 on = 0;
    MOP_ArgIntegerGet("on|off", &on);
    // Switched off too: the simulator stops the tach the holder's drum runs on.
    if (PRD_HolderLineRefused(context, PRD_HOLD_DRUM)) return 0;
    if (on == 0) {
        // Switching off stores the speed first, whatever the outcome of the disable: "tac off 300"
        // leaves 300 for the next plain "tac on". Without an rpm argument this just writes the
        // kept value back.
        PRDCTP_TachSpeedSet(speed);
        const u16 status = PRD_TachSimulatorDisable();
        if (status == 0) MON_CmdPrintf(context, 0, "Tach simulator %s\n", "disabled");
        return MON_CmdEnd(context, status);
    }
    const u16 status = PRD_TachSimulatorEnable(speed);
    if (status == 0) {
        PRDCTP_TachSpeedSet(speed);
        MON_CmdPrintf(context, 0, "Tach simulator %s at %d RPM\n", "enabled", static_cast<s32>(speed));
    }
    return MON_CmdEnd(context, status);
}

// F_Whole and F_Tenth split a reading in tenths of a degree for a formatter without floating
// point: 234 gives 23 and 4, printed as 23.4.
u32 F_Whole(s16 tenths) { return static_cast<u32>(static_cast<s32>(tenths) / 10); }
u32 F_Tenth(s16 tenths) { return static_cast<u32>(static_cast<s32>(tenths) % 10); }

int F_Temp(MON_CmdContext context) {
    const bool punch = PRD_Cached.punch != 0;
    // The types stand in the same order as the labels below, with the two punch sensors last, so
    // that a count of 2 leaves out exactly those. Changing one array means changing the other.
    const u16 types[] = {1, 2, 7, 8};
    s16 values[4] = {};
    const u32 count = punch ? 4 : 2;
    // All values are read before the first is printed, so a sensor that fails ends the command
    // with its status and no half-finished list.
    for (u32 i = 0; i < count; ++i) {
        const u16 status = PRD_TemperatureGet(types[i], &values[i]);
        if (status != 0) return MON_CmdEnd(context, status);
    }
    const char* const labels[] = {"Frame Temp =       %3u.%1u C\n", "Screw Temp =       %3u.%1u C\n",
                                  "Punch Frame Temp = %3u.%1u C\n", "Punch Screw Temp = %3u.%1u C\n"};
    for (u32 i = 0; i < count; ++i) MON_CmdPrintf(context, 0, labels[i], F_Whole(values[i]), F_Tenth(values[i]));
    return MON_CmdEnd(context, 0);
}

const char F_Dashes80[] =
    "--------------------------------------------------------------------------------\n";
// The indent sets the converted readings under the counts: 46 spaces and a number such as "1013.2"
// end in column 52, just as a 47-character heading followed by a five-digit count does.
const char F_Indent46[] = "                                              ";

// One converted line of the analog table: reading, then the range low .. high.
void F_UnitLine(MON_CmdContext context, u32 value, u32 low, u32 high, const char* unit) {
    // All three numbers arrive in tenths, so 1013 is printed as 101.3; dividing by 10 and taking
    // the remainder avoids floating conversions, which the monitor's formatter lacks.
    MON_CmdPrintf(context, 0, "%s%4u.%1u    %3u.%1u .. %3u.%1u     %s\n", F_Indent46, value / 10, value % 10, low / 10,
                  low % 10, high / 10, high % 10, unit);
}

u32 F_PressureTenths(u32 kind, u32 raw) {
    double value = 0;
    UTL_PressureCountsToUnits(kind, static_cast<u16>(raw), &value);
    // Tenths are cut, not rounded: 14.69 becomes 146 and prints as 14.6. Zero and negative results
    // give 0, because the value is printed unsigned and a negative double must not be converted to
    // an unsigned integer.
    return value > 0 ? static_cast<u32>(value * 10.0) : 0;
}

u32 F_DegreeTenths(u32 raw, u32 full_scale) {
    s16 tenths = 0;
    // A conversion that fails and a temperature below zero both come out as 0, since F_UnitLine
    // prints unsigned numbers. A printed 0.0 C can therefore mean any of the three.
    if (PRD_ThermistorTenthsGet(raw, full_scale, &tenths) != 0 || tenths < 0) return 0;
    return static_cast<u32>(tenths);
}

void F_ThermistorRows(MON_CmdContext context, const char* head, PRD_AnalogGroup group) {
    // Starts at 0 because the status of the read is not used: a group that was not found is shown
    // as 0 counts, and the table keeps its shape.
    u32 raw = 0;
    PRDCTP_AnalogRead(group, &raw);
    u32 full_scale = 0;
    TARNX_AdcFullScaleGet(&full_scale);
    // A thermistor's counts fall as it warms: the range runs from the high
    // count down, so that each end in degrees stands under its count.
    MON_CmdPrintf(context, 0, "%s%5u    %5u .. %5u     ADC\n", head, raw, PRD_THERMISTOR_HIGH, PRD_THERMISTOR_LOW);
    // The reading and both limits are converted with the same full scale, so the degrees can be
    // compared directly with the range beside them.
    F_UnitLine(context, F_DegreeTenths(raw, full_scale), F_DegreeTenths(PRD_THERMISTOR_HIGH, full_scale),
               F_DegreeTenths(PRD_THERMISTOR_LOW, full_scale), "C");
}

// Prints the pressure and two thermistors in raw counts together with converted units. Unlike
// F_System it does not stop at an input that cannot be read: the row stays at 0 and the remaining
// rows still follow.
int F_Analog(MON_CmdContext context) {
    MON_CmdPrintf(context, 0,
                  "\nAnalog Input             I/O Name              Value      Valid Range      Units\n");
    MON_CmdPrintf(context, 0, "%s", F_Dashes80);
    u32 raw = 0;
    PRDCTP_AnalogRead(PRD_AI_SYSTEM_PRESSURE, &raw);
    MON_CmdPrintf(context, 0, "System Pressure          AI_SystemPressure     %5u    %5u .. %5u     ADC\n", raw,
                  PRD_PRESSURE_LOW, PRD_PRESSURE_HIGH);
    const char* const units[] = {"kPa", "PSI", "\"Hg"};
    // Paired with the unit names by position; the numbers are the unit selectors of
    // UTL_PressureCountsToUnits.
    const u32 kinds[] = {0, 1, 3};
    for (u32 i = 0; i < 3; ++i)
        F_UnitLine(context, F_PressureTenths(kinds[i], raw), F_PressureTenths(kinds[i], PRD_PRESSURE_LOW),
                   F_PressureTenths(kinds[i], PRD_PRESSURE_HIGH), units[i]);
    MON_CmdPrintf(context, 0, "%s", F_Dashes80);
    F_ThermistorRows(context, "Frame Temperature        AI_EngineTemp         ", PRD_AI_ENGINE_TEMP);
    MON_CmdPrintf(context, 0, "%s", F_Dashes80);
    F_ThermistorRows(context, "Ball Screw Temperature   AI_BallScrewTemp      ", PRD_AI_BALL_SCREW_TEMP);
    return MON_CmdEnd(context, 0);
}

// ---- Command block ------------------------------------------------------------------------------------------

constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 E = MOP_ACCESS_EXPERT;
constexpr u8 D = MOP_ACCESS_DEVELOPER;

// The order of the rows matters. The number after the help text is the level of the word, and a
// level 2 row belongs to the level 1 row above it: that is how "clear" can stand here three times,
// under "a", "abort" and "flyoff", and reach two different handlers. A row inserted in the wrong
// place would move the words below it to another command. The last letter sets the access level,
// and only the chiller row adds an availability check.
const MOP_CmdRecord F_Commands[] = {
    {"a", F_Abort, nullptr, "User issued abort command, aborts all running processes", 1, F},
    {"clear", F_AbortClear, nullptr, "Clears the user issued abort", 2, F},
    {"abort", F_Abort, nullptr, "User issued abort command, aborts all running processes", 1, F},
    {"clear", F_AbortClear, nullptr, "Clears the user issued abort", 2, F},
    {"faults", F_AbortFaults, nullptr, "Displays the current status of the abort faults", 2, F},
    {"brake", F_Brake, nullptr, "Drum brake control and status", 1, F},
    {"on|off", F_BrakeOnOff, &MOP_ArgTypeOnOff, "<on|off>", 2, F},
    {"door", F_Door, nullptr, "Door and interlock status", 1, F},
    {"lock", F_DoorLock, nullptr, "Locks all the doors", 2, F},
    {"unlock", F_DoorUnlock, nullptr, "Unlocks all the doors", 2, F},
    {"fans", F_Fans, nullptr, "System fans status", 1, F},
    {"chiller", F_Chiller, nullptr, "Chiller status", 1, F, F_ChillerAvailable},
    {"flyoff", F_Flyoff, nullptr, "Flyoff status", 1, F},
    {"clear", F_FlyoffClear, nullptr, "Clears flyoffs", 2, F},
    {"safety", F_Safety, nullptr, "Safety status", 1, F},
    {"abortfn", F_AbortFunctions, nullptr, "Currently registered abort functions", 2, D},
    {"spin", F_SafetySpin, nullptr, "Drum spin safety check", 2, F},
    {"move", F_SafetyMove, nullptr, "Drum move safety check", 2, F},
    {"events", F_SafetyEvents, nullptr, "Device events safety check", 2, F},
    {"system", F_System, nullptr, "General system information", 1, F},
    {"tac", F_Tac, nullptr, "TAC status and control", 1, E},
    {"on|off", F_TacOnOff, &MOP_ArgTypeOnOff, "<on|off>", 2, E},
    {"rpm", F_TacOnOff, &MOP_ArgTypeUnsigned, "<rpm>", 3 | MOP_LEVEL_OPTIONAL, E},
    {"temp", F_Temp, nullptr, "Thermistor temperatures", 1, F},
    {"analog", F_Analog, nullptr, "Analog sensor readings", 1, F},
};

}  // namespace

// The handlers are private to this code and are reached only through the table, so none of them
// can be called from the monitor until this has run.
void PRDCTPMOP_SafetyRegister(void) { MOP_CMD_TABLE_REGISTER(F_Commands); }
