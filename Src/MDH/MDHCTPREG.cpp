// Plate registration on the drum: the contact circuits of the pins, the
// operator's manual wait at the pins, the verification of a plate the load
// table presented, the watch over the registration while the leading-edge
// clamp closes, the start button and the operator's load prompts. Every
// routine is an engine step (processor 4).
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "MPC/MPCCTPGC.h"
#include "Media/MDH/MDHPRIV.h"

// Forced-failure selector: 2 makes RegistrationVerify treat a made registration as missing, 3
// makes RegistrationContinuityCheck fail once the block contact is lost. With 0 both steps judge
// the real inputs.
u32 MDHCTPENGINE_RegistrationFailMode = 0;
// Latched only after the load-started message was sent successfully, so a repeated continuity
// check does not send it again and a failed send can be tried again.
u8 MDHCTPENGINE_LoadStartedSent = 0;
u8 MDHCTPENGINE_RegLights = 0;
// Filled from index 0 up to RegSampleCount; entries beyond the count are not printed.
MDHCTPENGINE_RegSample MDHCTPENGINE_RegSamples[MDHCTPENGINE_REG_SAMPLES] = {};
u16 MDHCTPENGINE_RegSampleCount = 0;

namespace {
constexpr u16 P = MDH_ENGINE;
const char* const K_Drives[3] = {"REG_Drive0", "REG_Drive1", "REG_Drive2"};
const char* const K_Sensors[3] = {"REG_Sensor0", "REG_Sensor1", "REG_Sensor2"};
constexpr const char* MONITOR = "REG_&Monitor";

// Returns 0 so that a step can record its fault and leave in a single return statement.
u8 F_Fail(u16 code, u32 buttons) {
    MDHCORE_FaultSet(P, code, buttons);
    return 0;
}
bool On(const char* n) { return IOS_PointRead(MDHCTP_Point(n)) != 0; }
bool Byp(const char* n) { return IOS_PointBypassGet(MDHCTP_Point(n)) != 0; }
void Out(const char* n, u8 v) { IOS_PointWrite(MDHCTP_Point(n), v); }
void DrivesAll(u8 on) {
    for (const char* d : K_Drives) Out(d, on);
}
bool Button() { return On("UI_StartButton1") || On("UI_StartButton2"); }
void Lights(u8 pattern) {
    MDHCTPENGINE_RegLights = pattern;
    MDHCTPUTIL_RegistrationLightsSet(pattern);
}
// Kernel clock in the "%y" form of seconds with three decimals.
s32 Now() { return static_cast<s32>(NU_Retrieve_Clock() * 50u); }
const MDS_MediaArguments* Args() { return MDH_Processors[P].media_arguments; }
// A null command or a stack count other than 2 counts as one plate, so a caller that must reject
// odd counts has to test MediaStacks itself, as RegistrationWait does.
u8 Plates() { return Args() != nullptr && Args()->MediaStacks == 2 ? 2 : 1; }
bool Cycle() {
    if (MDH_CycleTest == 0) return false;
    VBS_Printf(MDH_VBS_DEBUG, "Cycle testing.... no registration needed\n");
    return true;
}
const char* TF(bool v) { return v ? "TRUE " : "FALSE"; }

// A registration input: on and not bypassed; or bypassed and confirmed by
// a start button where the routine asks for it, or taken as made where not.
bool Made(s8 sensor, bool bypass_needs_button) {
    // Layouts mark an unused slot with -1. It reads as not made and must be caught before it is
    // used as an index into K_Sensors.
    if (sensor < 0) return false;
    const char* s = K_Sensors[sensor];
    // The state of a bypassed input is not consulted; from here on only the button or the caller's
    // flag decides.
    if (!Byp(s)) return On(s);
    return !bypass_needs_button || Button();
}

void StatesPrint() {
    VBS_Printf(MDH_VBS_EXPERT, "MDHCTPDATA_REG_Drive0: %u\n", static_cast<unsigned>(On(K_Drives[0])));
    VBS_Printf(MDH_VBS_EXPERT, "MDHCTPDATA_REG_Drive1: %u\n", static_cast<unsigned>(On(K_Drives[1])));
    VBS_Printf(MDH_VBS_EXPERT, "MDHCTPDATA_REG_Drive2: %u\n\n", static_cast<unsigned>(On(K_Drives[2])));
    VBS_Printf(MDH_VBS_EXPERT, "MDHCTPDATA_REG_Sensor0: %u\n", static_cast<unsigned>(On(K_Sensors[0])));
    VBS_Printf(MDH_VBS_EXPERT, "MDHCTPDATA_REG_Sensor1: %u\n", static_cast<unsigned>(On(K_Sensors[1])));
    VBS_Printf(MDH_VBS_EXPERT, "MDHCTPDATA_REG_Sensor2: %u\n\n", static_cast<unsigned>(On(K_Sensors[2])));
}

// The flag changes only the wording and the print level; the fault is 40679 either way.
u8 F_Invalid(bool debug_one) {
    if (debug_one)
        VBS_Printf(MDH_VBS_DEBUG, "Invalid registration pin combination 1\n");
    else
        VBS_Printf(MDH_VBS_CUSTOMER, "Invalid registration pin combination\n");
    return F_Fail(40679, 13);
}
}  // namespace

// Returns 1 with both pins filled in, or 0 with the fault already recorded, so callers just pass
// the 0 on. The pins should not be used after a 0.
u8 MDHCTPENGINE_RegistrationPinsGet(u8 plate, u8* first, u8* second) {
    const MDS_MediaArguments* a = Args();
    if (a == nullptr) return F_Fail(MDH_ERR_BAD_ARGUMENT, 13);
    const u16 status = MDHCTP_RegistrationPins(*a, plate, Plates(), first, second);
    if (status != 0) return F_Fail(status, 13);
    VBS_Printf(MDH_VBS_CUSTOMER, "Using registration pins %u and %u for plate %u\n", static_cast<unsigned>(*first),
               static_cast<unsigned>(*second), static_cast<unsigned>(plate));
    return 1;
}

// Translates pin numbers into circuits without touching the hardware. Unlike the engine steps it
// returns 0 for success; an unknown combination returns 40679 with *out unchanged and no fault
// recorded, which lets RegistrationVerify substitute a layout of its own. In the result, bit i of
// drives selects K_Drives[i], reg holds the sensors that must be made, and other with other_pin
// holds the sensors a misplaced plate would touch and the pin to report for each.
u16 MDHCTPENGINE_RegistrationLayoutFor(u8 plates, u8 dual, u8 a, u8 b, u8 c, u8 d, MDHCTPENGINE_RegLayout* out) {
    MDHCTPENGINE_RegLayout l{};
    l.plates = plates;
    l.reg[0] = l.reg[1] = -1;
    l.other[0] = l.other[1] = -1;
    if (plates == 2) {
        // Pins a and b belong to plate 1, c and d to plate 2. The middle pins are fixed at 3 and
        // 4; only the outer pins have a choice.
        if (!((a == 1 || a == 2) && b == 3 && c == 4 && (d == 5 || d == 6))) return 40679;
        // Pin 2 gives 2 | 4 = 6, Drive1 and Drive2; pin 1 gives 1 | 4 = 5, Drive0 and Drive2.
        l.drives = static_cast<u8>((a == 2 ? 2u : 1u) | 4u);
        l.reg[0] = 0;
        // Plate 2 registers on the sensor of its outer pin. With d = 5 that is sensor 1, and
        // sensor 2 is watched as pin 6; with d = 6 the two change places.
        l.reg[1] = d == 5 ? 1 : 2;
        l.other[0] = d == 5 ? 2 : 1;
        l.other_pin[0] = d == 5 ? 6 : 5;
    } else if (dual == 0) {
        // Pins 2 and 3 give drives = 2 (Drive1) and sensor 1, with sensor 2 watched as pin 4. The
        // 1 and 4 pair below mirrors this on Drive0, with sensor 2 made and sensor 1 watched as
        // pin 3.
        if (b == 3 && (a == 2 || a == 1)) {
            l.drives = a == 2 ? 2 : 1;
            l.reg[0] = 1;
            l.other[0] = 2;
            l.other_pin[0] = 4;
        } else if (a == 1 && b == 4) {
            l.drives = 1;
            l.reg[0] = 2;
            l.other[0] = 1;
            l.other_pin[0] = 3;
        } else {
            return 40679;
        }
    } else {
        // Here drive is an index from 0 to 2, not a mask; it becomes a mask bit only after the
        // lookup.
        struct Row {
            u8 a, b, drive;
            s8 reg;
        };
        // Pins 4 and 6, for example, hit the last row: drive 2 becomes mask 4, sensor 2 must be
        // made and sensor 0 is watched as pin 3. No pair appears twice, so the search order does
        // not matter.
        static const Row rows[] = {{2, 3, 1, 0}, {1, 3, 0, 0}, {3, 4, 2, 0}, {4, 5, 2, 1}, {4, 6, 2, 2}};
        const Row* hit = nullptr;
        for (const Row& r : rows)
            if (r.a == a && r.b == b) hit = &r;
        if (hit == nullptr) return 40679;
        l.drives = static_cast<u8>(1u << hit->drive);
        l.reg[0] = hit->reg;
        // A plate registered on sensor 0 can stray onto either pin 5 or pin 6, so both are
        // watched. A plate registered on sensor 1 or 2 is checked only against pin 3.
        if (hit->reg == 0) {
            l.other[0] = 1;
            l.other_pin[0] = 5;
            l.other[1] = 2;
            l.other_pin[1] = 6;
        } else {
            l.other[0] = 0;
            l.other_pin[0] = 3;
        }
    }
    *out = l;
    return 0;
}

namespace {
// The layout of the command's plate(s); FALSE with the fault recorded.
u8 F_Layout(MDHCTPENGINE_RegLayout* l, bool debug_one = false) {
    const u8 plates = Plates();
    u8 a = 0, b = 0, c = 0, d = 0;
    if (MDHCTPENGINE_RegistrationPinsGet(1, &a, &b) == 0) return 0;
    // With one plate c and d stay 0, which the layout lookup does not read in that case.
    if (plates == 2 && MDHCTPENGINE_RegistrationPinsGet(2, &c, &d) == 0) return 0;
    if (MDHCTPENGINE_RegistrationLayoutFor(plates, MDHCTP_Opt.dual_plate, a, b, c, d, l) != 0)
        return F_Invalid(debug_one && plates == 1 && MDHCTP_Opt.dual_plate != 0);
    return 1;
}
// Only switches drives on. A drive outside the mask keeps its state, so a step that needs it off
// has to use DrivesAll(0).
void F_DrivesOn(const MDHCTPENGINE_RegLayout& l) {
    for (u16 i = 0; i < 3; ++i)
        if ((l.drives >> i & 1u) != 0) Out(K_Drives[i], 1);
}
bool F_PlainOnePlate(const MDHCTPENGINE_RegLayout& l) { return l.plates == 1 && MDHCTP_Opt.dual_plate == 0; }
void F_StatusLightsOff() { MDHCTPENGINE_Check(MDHCTPENGINE_LIGHTS_OFF); }
}  // namespace

u8 MDHCTPENGINE_RegistrationInit(void) {
    if (MDHCTPENGINE_StepAnnounce("Registration init") == 0) return 0;
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    Lights(1);
    return 1;
}

// Drives the circuits for 20 ticks (one second) and then expects the inputs to be open. The first
// unbypassed input that reads on ends the step with 40733 and its name, and the drives go off on
// either way out.
u8 MDHCTPENGINE_RegistrationInitSecondary(void) {
    if (MDHCTPENGINE_StepAnnounce("Registration init secondary") == 0) return 0;
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    DrivesAll(1);
    NU_Sleep(20);
    for (const char* s : K_Sensors)
        if (!Byp(s) && On(s)) {
            DrivesAll(0);
            return F_Fail(ERR_ParamErrorCreate(40733, s), MDH_BUTTON_RESUME);
        }
    DrivesAll(0);
    return 1;
}

// A diagnostic that records no registration fault: whatever the inputs read, it prints them and
// returns 1. Bypasses are not considered here, so the table shows the raw inputs.
u8 MDHCTPENGINE_RegistrationContinuityTest(void) {
    if (MDHCTPENGINE_StepAnnounce("Testing for registration continuity") == 0) return 0;
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    DrivesAll(1);
    NU_Sleep(2);
    if (On(MONITOR)) VBS_Printf(MDH_VBS_EXPERT, "Registration block contact exists at %y s\n", Now());
    static const char* const exists[3] = {"Registration 0 exists at %y s\n", "Registration 1 exists at %y s\n",
                                          "Registration 2 exists at %y s\n"};
    for (u16 i = 0; i < 3; ++i)
        if (On(K_Sensors[i])) VBS_Printf(MDH_VBS_EXPERT, exists[i], Now());
    struct Sample {
        s32 time;
        bool contact, reg[3];
    } samples[50];
    // Fifty samples one tick apart cover about 2.5 seconds. They are stored first and printed
    // afterwards, so the printing does not stretch the sampling interval.
    for (Sample& s : samples) {
        s = Sample{Now(), On(MONITOR), {On(K_Sensors[0]), On(K_Sensors[1]), On(K_Sensors[2])}};
        NU_Sleep(1);
    }
    VBS_Printf(MDH_VBS_EXPERT, "Time   Contact   Reg0   Reg1   Reg2\n");
    VBS_Printf(MDH_VBS_EXPERT, "-----------------------------------\n");
    for (const Sample& s : samples)
        VBS_Printf(MDH_VBS_EXPERT, "%y %s    %s  %s  %s\n", s.time, TF(s.contact), TF(s.reg[0]), TF(s.reg[1]), TF(s.reg[2]));
    DrivesAll(0);
    return 1;
}

// Switches on the drives of the layout and polls until the registration is made and either a start
// button is pressed or the contact has held for the configured delay. On success the drives stay
// on, because RegistrationVerify and RegistrationContinuityCheck read the circuits without
// switching them on. The other ways out of the loop switch them off.
u8 MDHCTPENGINE_RegistrationWait(void) {
    if (MDHCTPENGINE_StepAnnounce("Waiting for registration continuity") == 0) return 0;
    if (MDHCORE_SimulatedCheck(P) != 0) {
        VBS_Printf(MDH_VBS_CUSTOMER, "No need for a registration in simulation ( simulation )\n");
        return 1;
    }
    if (Cycle()) return 1;
    const MDS_MediaArguments* a = Args();
    // Plates() would take a count of 0 or 3 as one plate, hence the explicit test. A null command
    // passes here and is faulted by RegistrationPinsGet inside F_Layout.
    if (a != nullptr && a->MediaStacks != 1 && a->MediaStacks != 2) return 0;
    MDHCTPENGINE_RegLayout l{};
    if (F_Layout(&l) == 0) return 0;
    const bool two = l.plates == 2;
    Lights(two ? 4 : 2);
    F_DrivesOn(l);
    bool counting = false, done = false;
    while (MDHCTPENGINE_FlyoffGuard() != 0) {
        if (MDHCORE_AbortCheck(P) != 0) break;
        if (MDHCORE_TaskCancelledCheck(P) != 0) {
            // A cancelled task returns 1, with the flag rather than a fault carrying the
            // cancellation.
            Lights(1);
            MDHCORE_FlagSet(P, MDHFRDEF_TASK_CANCELLED, 1);
            DrivesAll(0);
            if (F_PlainOnePlate(l)) F_StatusLightsOff();
            return 1;
        }
        bool made = false;
        if (two) {
            const bool home = Made(l.reg[0], true), away = Made(l.reg[1], true);
            // For two plates the pattern is 4, plus 1 for home and plus 2 for away, so 6 shows
            // only the away side made. One plate uses 2 while waiting and 3 when made.
            Lights(home && away ? 7 : home ? 5 : away ? 6 : 4);
            made = home && away;
        } else {
            made = Made(l.reg[0], true);
            Lights(made ? 3 : 2);
        }
        if (made) {
            if (Button()) {
                done = true;
                break;
            }
            if (!counting) {
                // The delay is converted from milliseconds to 50 ms ticks: 2000 * 1000 / 50000 =
                // 40. The division rounds down, so a delay below 50 gives 0 ticks.
                MDHCORE_CountdownStart(P, MDHCTP_Mh.reg_wait_delay * 1000u / 50000u);
                counting = true;
            } else if (MDHCORE_CountdownExpiredCheck(P) != 0) {
                done = true;
                break;
            }
        } else {
            // A break in contact drops the running countdown, so the next contact has to hold for
            // the full delay again.
            counting = false;
        }
        NU_Sleep(1);
    }
    // Reached when the fly-off guard or an abort ended the loop.
    if (!done) {
        Lights(1);
        DrivesAll(0);
        if (F_PlainOnePlate(l)) F_StatusLightsOff();
        return 0;
    }
    StatesPrint();
    return 1;
}

// Judges the registration once, with no waiting, and leaves the drives as it finds them. A missing
// registration fails only if bit 0x2 of enable_reg_check is set; otherwise it is printed and
// passed over.
u8 MDHCTPENGINE_RegistrationVerify(void) {
    if (MDHCTPENGINE_StepAnnounce("Verifying registration continuity") == 0) return 0;
    if (MDHCORE_SimulatedCheck(P) != 0) {
        VBS_Printf(MDH_VBS_CUSTOMER, "No need for registration in simulation ( simulation )\n");
        return 1;
    }
    if (Cycle()) return 1;
    const u8 plates = Plates();
    const bool dual_one = plates == 1 && MDHCTP_Opt.dual_plate != 0;
    if (dual_one) Lights(2);
    if (plates == 2) Lights(4);
    u8 a = 0, b = 0, c = 0, d = 0;
    if (MDHCTPENGINE_RegistrationPinsGet(1, &a, &b) == 0) return 0;
    if (plates == 2 && MDHCTPENGINE_RegistrationPinsGet(2, &c, &d) == 0) return 0;
    MDHCTPENGINE_RegLayout l{};
    // F_Layout is not used here because it would record the fault at once, before the substitute
    // layout below could be tried.
    if (MDHCTPENGINE_RegistrationLayoutFor(plates, MDHCTP_Opt.dual_plate, a, b, c, d, &l) != 0) {
        // The one-plate dual layout takes any first pin up to 3 on the home circuit.
        if (!(dual_one && a <= 3)) return F_Invalid(false);
        // Pins 2 and 4, for example, match no row, but a = 2 is accepted: sensor 0 must be made
        // and pins 5 and 6 are watched. The drive mask is 0 because this step does not switch
        // drives.
        l = MDHCTPENGINE_RegLayout{1, 0, {0, -1}, {1, 2}, {5, 6}};
    }
    const bool made = plates == 2 ? Made(l.reg[0], true) && Made(l.reg[1], true) : Made(l.reg[0], true);
    u8 hit = 0;
    // Stops at the first touched pin, so at most one is reported. Bypassed sensors are skipped
    // because their reading says nothing about the plate.
    for (u16 i = 0; i < 2 && hit == 0; ++i)
        if (l.other[i] >= 0 && !Byp(K_Sensors[l.other[i]]) && On(K_Sensors[l.other[i]])) hit = l.other_pin[i];
    if (hit != 0 && !dual_one) VBS_Printf(MDH_VBS_DEBUG, "Media is hitting pin %u\n", static_cast<unsigned>(hit));
    // A made registration passes even if another pin is touched; the touched pin only decides
    // which fault is raised below.
    if (made && MDHCTPENGINE_RegistrationFailMode != 2) {
        VBS_Printf(MDH_VBS_EXPERT, "Registration exists at %y s\n", Now());
        return 1;
    }
    if ((MDHCTP_Mh.enable_reg_check & 0x2u) == 0) {
        VBS_Printf(MDH_VBS_EXPERT, "Registration does not exist at %y s, but it is being ignored\n", Now());
        return 1;
    }
    VBS_Printf(MDH_VBS_EXPERT, "Registration does not exist at %y s\n", Now());
    // 40731 names the pin the plate is touching; 40727 is the plain missing registration.
    if (hit != 0) return F_Fail(ERR_ParamErrorCreate(40731, static_cast<unsigned long>(hit)), 13);
    return F_Fail(40727, 13);
}

namespace {
// Opens the clamp again after a failed check: three tries, then the load
// table backs off by its preload and a fourth. FALSE keeps that step's fault.
bool F_LecRecovery() {
    for (u16 i = 0; i < 3; ++i) {
        if (MDHCTPENGINE_Act(MDHCTPENGINE_LEC_ON) != 0) return true;
        // Ten ticks give the clamp half a second before the next attempt.
        NU_Sleep(10);
    }
    MDHCTPLOADTB_PreloadJogBack();
    return MDHCTPENGINE_Act(MDHCTPENGINE_LEC_ON) != 0;
}

void F_SampleAdd(bool contact, bool home, bool away) {
    // When the buffer is full it is cleared and started again, so the printed table holds only the
    // samples since the last restart, not the whole watch.
    if (MDHCTPENGINE_RegSampleCount >= MDHCTPENGINE_REG_SAMPLES) {
        std::memset(MDHCTPENGINE_RegSamples, 0, sizeof MDHCTPENGINE_RegSamples);
        MDHCTPENGINE_RegSampleCount = 0;
    }
    MDHCTPENGINE_RegSamples[MDHCTPENGINE_RegSampleCount++] = MDHCTPENGINE_RegSample{Now(), contact, home, away};
}

void F_TablePrint(bool two) {
    if (two) {
        VBS_Printf(MDH_VBS_EXPERT, "Time   Contact   HomeReg   AwayReg\n");
        VBS_Printf(MDH_VBS_EXPERT, "----------------------------------\n");
    } else {
        VBS_Printf(MDH_VBS_EXPERT, "Time   Contact   Registration\n");
        VBS_Printf(MDH_VBS_EXPERT, "-----------------------------\n");
    }
    for (u16 i = 0; i < MDHCTPENGINE_RegSampleCount; ++i) {
        const MDHCTPENGINE_RegSample& s = MDHCTPENGINE_RegSamples[i];
        if (two)
            VBS_Printf(MDH_VBS_EXPERT, "%y %s    %s    %s\n", s.time, TF(s.contact), TF(s.home), TF(s.away));
        else
            VBS_Printf(MDH_VBS_EXPERT, "%y %s    %s\n", s.time, TF(s.contact), TF(s.home));
    }
}
}  // namespace

// Closes the leading-edge clamp and samples until the block contact opens. The registration is
// judged by the last sample taken while that contact was still made, not by the one that finds it
// open. The drives must already be on, and they are switched off on the way out once the layout
// step has been reached.
u8 MDHCTPENGINE_RegistrationContinuityCheck(void) {
    MDHCTPENGINE_StepTextPrint("Checking for registration continuity");
    if (MDHCORE_SimulatedCheck(P) != 0) return 1;
    if (Cycle()) return 1;
    MDHCTPENGINE_RegLayout l{};
    if (F_Layout(&l, true) == 0) {
        DrivesAll(0);
        return 0;
    }
    const bool two = l.plates == 2;
    // Only the plain one-plate machine takes a bypassed input as made without the operator's button.
    const bool needs_button = !F_PlainOnePlate(l);
    auto reg = [&](u16 i) { return Made(l.reg[i], needs_button); };
    // With the monitor bypassed, contact reads false on the first pass. The loop then ends at once
    // with last still at its initial true values, so no registration counts as missing.
    const bool monitor_byp = Byp(MONITOR);
    // The contact has to be made before the clamp moves, otherwise its later loss could not mark
    // the moment of closing.
    if (!monitor_byp && On(MONITOR)) {
        VBS_Printf(MDH_VBS_EXPERT, "Registration block contact exists at %y s\n", Now());
    } else if (!monitor_byp) {
        VBS_Printf(MDH_VBS_EXPERT, "Registration block contact does not exist... likely a failure of the REG_&Monitor hardware.\n");
        DrivesAll(0);
        return F_Fail(40737, 13);
    }
    if (two) {
        if (reg(0)) VBS_Printf(MDH_VBS_EXPERT, "Home registration exists at %y s\n", Now());
        if (reg(1)) VBS_Printf(MDH_VBS_EXPERT, "Away registration exists at %y s\n", Now());
    } else if (reg(0)) {
        VBS_Printf(MDH_VBS_EXPERT, "Registration exists at %y s\n", Now());
    }
    MDHCTPENGINE_DrumCurrentSet(5000);
    MDHCTPLOADTB_Stamp("Clamp");
    VBS_Printf(MDH_VBS_EXPERT, "Closing the LEC clamps\n");
    Out("LEC_OffDrive", 1);
    Out("LEC_OnDrive", 0);
    if (MDHCTPENGINE_LoadStartedSent == 0) {
        if (MDHCORE_ControlMessageSend(P, MDH_CTL_LOAD_STARTED) == 0) {
            DrivesAll(0);
            return 0;
        }
        MDHCTPENGINE_LoadStartedSent = 1;
    }
    NU_Sleep(1);
    // Timer 10 limits how long the contact may stay made after the clamp is told to close.
    MDHCTPUTIL_TimerStart(10, 50);
    std::memset(MDHCTPENGINE_RegSamples, 0, sizeof MDHCTPENGINE_RegSamples);
    MDHCTPENGINE_RegSampleCount = 0;
    bool last[2] = {true, true};
    for (;;) {
        const bool contact = !monitor_byp && On(MONITOR);
        const bool now[2] = {reg(0), two && reg(1)};
        F_SampleAdd(contact, now[0], now[1]);
        if (contact) {
            if (MDHCTPUTIL_TimerExpiredCheck(10) != 0) {
                VBS_Printf(MDH_VBS_EXPERT, "Registration block contact never lost... likely a failure of the REG_&Monitor hardware..\n");
                DrivesAll(0);
                // Recorded only if the clamp opened again; otherwise the fault of the failed clamp
                // step stands. The registration failure below follows the same rule.
                if (F_LecRecovery()) MDHCORE_FaultSet(P, 40736, 13);
                F_TablePrint(two);
                return 0;
            }
            last[0] = now[0];
            last[1] = now[1];
        } else {
            // If the last sample with contact had home TRUE and away FALSE, missing becomes
            // {false, true}. Bit 0x1 of enable_reg_check then makes that a failure, and without
            // the bit it is only printed.
            const bool missing[2] = {!last[0], two && !last[1]};
            const bool check = (MDHCTP_Mh.enable_reg_check & 0x1u) != 0 && (missing[0] || missing[1]);
            // Mode 3 fails here even when the registration held and whether or not the check is
            // enabled.
            if (MDHCTPENGINE_RegistrationFailMode == 3 || check) {
                if (!two) {
                    VBS_Printf(MDH_VBS_EXPERT, "Registration does not exist at %y s\n", Now());
                    StatesPrint();
                } else {
                    // A forced failure names both sides when neither is missing.
                    const bool forced = !missing[0] && !missing[1];
                    if (missing[0] || forced) {
                        VBS_Printf(MDH_VBS_EXPERT, "Registration (home) does not exist at %y s\n", Now());
                        StatesPrint();
                    }
                    if (missing[1] || forced) {
                        VBS_Printf(MDH_VBS_EXPERT, "Registration (away) does not exist at %y s\n", Now());
                        StatesPrint();
                    }
                }
                Lights(1);
                DrivesAll(0);
                if (F_LecRecovery()) MDHCORE_FaultSet(P, MDHCTP_Opt.autoloader != 0 ? 40735 : 40623, 13);
                F_TablePrint(two);
                return 0;
            }
            VBS_Printf(MDH_VBS_EXPERT, "Registration block contact lost at %y s\n", Now());
            if (!two && missing[0])
                VBS_Printf(MDH_VBS_EXPERT, "Registration does not exist at %y s, but it is being ignored\n", Now());
            if (two && missing[0])
                VBS_Printf(MDH_VBS_EXPERT, "Registration (home) does not exist at %y s, but it is being ignored\n", Now());
            if (two && missing[1])
                VBS_Printf(MDH_VBS_EXPERT, "Registration (away) does not exist at %y s, but it is being ignored\n", Now());
            F_TablePrint(two);
            break;
        }
        NU_Sleep(1);
    }
    DrivesAll(0);
    Lights(1);
    // Set only after a watch that passed; simulation and cycle testing return before reaching it.
    MDHCTPENGINE_LoadTableTrigger = 2;
    return 1;
}

// Waits for either start button and treats a timeout as a fault. Once the button light is set to
// 2, each way out sets it back to 1.
u8 MDHCTPENGINE_StartButtonWait(void) {
    if (MDHCTPENGINE_StepAnnounce("Waiting for start button press") == 0) return 0;
    if (MDHCORE_SimulatedCheck(P) != 0) {
        NU_Sleep(40);
        VBS_Printf(MDH_VBS_CUSTOMER, "No need for a button in simulation ( simulation )\n");
        return 1;
    }
    if (MDH_CycleTest != 0) {
        VBS_Printf(MDH_VBS_DEBUG, "Cycle testing.... no button press needed\n");
        return 1;
    }
    if (MDHCTP_Opt.nobutton != 0) {
        VBS_Printf(MDH_VBS_DEBUG, "No Button option enabled... no button press needed\n");
        NU_Sleep(10);
        return 1;
    }
    // With both buttons bypassed there is no input left to wait for, so the step faults before
    // starting the countdown.
    if (Byp("UI_StartButton1") && Byp("UI_StartButton2")) return F_Fail(40660, 13);
    // The same millisecond conversion as in RegistrationWait: 60000 becomes 1200 ticks, one
    // minute.
    MDHCORE_CountdownStart(P, MDHCTP_Mh.load_button_timeout * 1000u / 50000u);
    MDHCTPUTIL_StartButtonLightSet(2);
    while (MDHCTPENGINE_FlyoffGuard() != 0) {
        if (MDHCORE_AbortCheck(P) != 0) break;
        if (MDHCORE_TaskCancelledCheck(P) != 0) {
            MDHCTPUTIL_StartButtonLightSet(1);
            MDHCTPENGINE_Act(MDHCTPENGINE_LEC_ON);
            // The result is kept until the status lights are off, so they go off even if the
            // booking fails. The cancelled flag is set only after a successful booking.
            const u8 booked = MDHCTPUTIL_MediaInEngineSet(P, 0);
            F_StatusLightsOff();
            if (booked == 0) return 0;
            MDHCORE_FlagSet(P, MDHFRDEF_TASK_CANCELLED, 1);
            return 1;
        }
        if (MDHCORE_CountdownExpiredCheck(P) != 0) {
            MDHCTPUTIL_StartButtonLightSet(1);
            MDHCTPENGINE_Act(MDHCTPENGINE_LEC_ON);
            F_StatusLightsOff();
            return F_Fail(40690, MDH_BUTTON_RESUME | MDH_BUTTON_CANCEL);
        }
        NU_Sleep(1);
        // Tested last in each pass, so an abort, a cancellation or a timeout found in the same
        // pass wins over a press.
        if (Button()) {
            MDHCTPUTIL_StartButtonLightSet(1);
            return 1;
        }
    }
    // The fly-off guard or an abort ended the wait. Unlike cancellation and timeout, this path
    // does not operate the clamp.
    MDHCTPUTIL_StartButtonLightSet(1);
    F_StatusLightsOff();
    return 0;
}

// Chooses the operator's prompt from the pins, which are looked up only for one plate on a
// dual-plate machine. Pins 2 and 3 send 5339, pins 4 and 5 send 5340, and 3 and 4 send 5341
// because the pair fits neither group.
u8 MDHCTPENGINE_LoadPromptSend(void) {
    if (MDHCTP_Opt.dual_plate == 0) return MDHCORE_ControlMessageSend(P, 5303);
    if (Plates() == 2) return MDHCORE_ControlMessageSend(P, 5342);
    u8 a = 0, b = 0;
    if (MDHCTPENGINE_RegistrationPinsGet(1, &a, &b) == 0) return 0;
    if (a <= 3 && b <= 3) return MDHCORE_ControlMessageSend(P, 5339);
    if (a == 4 && b > a) return MDHCORE_ControlMessageSend(P, 5340);
    return MDHCORE_ControlMessageSend(P, 5341);
}

u8 MDHCTPENGINE_RemovePromptSend(void) { return MDHCORE_ControlMessageSend(P, 5304); }
u8 MDHCTPENGINE_PromptClear(void) { return MDHCORE_ControlMessageSend(P, 5305); }
