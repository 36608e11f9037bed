// The real-path plant of a whole machine on the virtual clock, shared by the
// tests that run a job with every device on its real path.
//
// Road A on the real paths: the machine with the autoloader's tables (load
// table, engine, unload table, ejector) with their simulation off, and with
// the multi-cassette unit its feed devices (cassette, picker, fetcher with
// the plenum) too, the
// workstation on a loopback connection to the link, the whole firmware on the
// virtual clock. The stepper board plant moves every axis it is asked to; an
// actuator plant lets every sensor an actuation waits for follow its drives;
// the status groups' inputs stand as a healthy machine at rest.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "Board/IOS/IOS.h"
#include "Board/LCA/LCA.h"
#include "Board/LCA/LCAPRIV.h"
#include "Core/ERR/ERR.h"
#include "Core/SST/SST.h"
#include "Job/WMD/WMD.h"
#include "MDH/MDHCTP.h"
#include "MDH/MDHCTPPRIV.h"
#include "Machine/DRS/DRS.h"
#include "Machine/STEPPERBOARD.h"
#include "Media/MDH/MDHPRIV.h"
#include "Prd/PRD.h"
#include "support/ACTUATIONPLANT.h"
#include "support/HEALTHYINPUTS.h"
#include "support/MEDIASLOT.h"
#include "support/ROADA.h"

namespace {

using stepper_test::StepperBoard;

using actuation_plant::At;
using actuation_plant::Name;
using actuation_plant::PromptPosted;
using actuation_plant::Reads;
using actuation_plant::Stuck;

// Sensors a mechanism of the plant drives itself (never the actuations' rule).
std::set<std::string>& Driven() {
    static std::set<std::string> s;
    return s;
}
void Put(const char* name, u8 on) {
    if (name != nullptr && Stuck().count(name) == 0 && Driven().count(name) == 0) IOS_SimPointForce(name, on);
}


// The cassette's stack at the pick position, top first: 'P' a plate, 'S' a
// slipsheet (no stack: the slipsheet distance sensor is left alone).
bool g_stacked = false;
std::deque<char> g_stack;

// Set: the operator opens the away-side panel instead of pressing the button.
bool g_open_panel = false;

// The operator: lays the plate on the load table and presses the start
// button when the table waits for it.
// On the machine without the autoloader the operator lays the plate on the
// pins at the drum himself, and takes the unloaded plate off the table.
// He squares the plate on the load table against its plate stop: with the
// stop down he has nothing to lay it against, and goes on waiting.
void Operator() {
    const bool stop_up = Reads(MDHCTP_Point("LT_SensorPlateStopUp")) && !Reads(MDHCTP_Point("LT_SensorPlateStopDown"));
    const bool waits = (At(MDH_LOADTABLE, "Waiting for button") && stop_up) || At(MDH_ENGINE, "Engine Load: Waiting for button");
    if (waits && g_open_panel) {
        Put("SAF_PanelAwaySideClosed", 0);
    } else if (waits) {
        for (const char* ps : {"PS_LoadTable1", "PS_LoadTable2", "PS_LoadTable3"}) Put(ps, 1);
        Put("UI_StartButton1", 1);
    } else {
        Put("UI_StartButton1", 0);
    }
    if (At(MDH_ENGINE, "Waiting for plate registration")) {
        for (const char* ps : {"PS_LoadTable1", "PS_LoadTable2", "PS_LoadTable3"}) Put(ps, 1);
        for (const char* pin : {"REG_Sensor0", "REG_Sensor1", "REG_Sensor2"}) Put(pin, 1);
    }
    if (At(MDH_ENGINE, "Engine Unload: Unload media")) Put("PS_LoadTable2", 1);
    // With the multi-cassette unit he pulls the cart out and pushes it in
    // when the unit asks him to.
    const bool asks = At(MDH_CASSETTE, "Wait for the operator");
    if (asks && At(MDH_CASSETTE, "pull")) {
        Put("MCU_SensorCartHome", 0);
        Put("MCU_SensorCartPark", 1);
        // Asked to, he takes the slipsheet off the top plate.
        if (PromptPosted(40325) && g_stacked && !g_stack.empty() && g_stack.front() == 'S') g_stack.pop_front();
    }
    if (asks && At(MDH_CASSETTE, "push")) {
        Put("MCU_SensorCartPark", 0);
        Put("MCU_SensorCartHome", 1);
    }
    if (At(MDH_ENGINE, "Waiting for media removal")) {
        for (const char* ps : {"PS_LoadTable1", "PS_LoadTable2", "PS_LoadTable3"}) Put(ps, 0);
    }
}

// The multi-cassette unit's elevator, its height in cassette levels: the
// ladder sensor of level k reads on from height k up; above each level lie
// its load/unload, lock/eject and pick heights, in that order. The run drive
// moves it, down or up, fast or slow.
double g_elevator = -1.0;  // below zero: no elevator
void Elevator() {
    if (g_elevator < 0.0) return;
    u8 run = 0, down = 0, slow = 0;
    IOS_PointValueGet("MCU_MotorRunDrive", &run);
    IOS_PointValueGet("MCU_MotorDownDrive", &down);
    IOS_PointValueGet("MCU_MotorSlowDrive", &slow);
    if (run != 0) g_elevator = std::clamp(g_elevator + (down != 0 ? -1.0 : 1.0) * (slow != 0 ? 0.01 : 0.05), 0.0, 4.9);
    static const char* const ladder[4] = {"MCU_SensorCassettePos1", "MCU_SensorCassettePos2", "MCU_SensorCassettePos3",
                                          "MCU_SensorCassettePos4"};
    for (int k = 0; k < 4; ++k) IOS_SimPointForce(ladder[k], g_elevator >= k + 1 ? 1 : 0);
    const double above = g_elevator - std::floor(g_elevator);
    const bool at_level = g_elevator >= 1.0;
    IOS_SimPointForce("MCU_SensorLoadUnloadPos", at_level && above >= 0.2 && above <= 0.28 ? 1 : 0);
    IOS_SimPointForce("MCU_SensorLockEjectPos", at_level && above >= 0.4 && above <= 0.48 ? 1 : 0);
    IOS_SimPointForce("MCU_SensorCassettePickPos", at_level && above >= 0.6 && above <= 0.68 ? 1 : 0);
    // A cassette pushed out of the elevator comes down onto the cart at
    // the load/unload height and locks onto it.
    u8 out = 0, load = 0;
    IOS_PointValueGet("MCU_SensorCassetteOut", &out);
    IOS_PointValueGet("MCU_SensorLoadUnloadPos", &load);
    for (const char* s : {"MCU_SensorCassetteLockedCart1", "MCU_SensorCassetteLockedCart2"})
        IOS_SimPointForce(s, out != 0 && load != 0 ? 1 : 0);
}

// The fetcher's plate sensor sees a plate above the carriage: the top plate
// of the cassette's stack over the pick position, or the plate its vacuum
// took along, which stays where the vacuum let go of it.
bool g_fetcher_plates = false;
double g_plate_at = NAN;     // the fetcher position the plate lies over
// The plates on the load table, each by the fetcher position that let go of
// it: the fetcher carries a plate across the table, so a plate let go with
// the carriage at x lies across x - its width .. x.
std::vector<double> g_table_plates;
// Where the load table stands when the plate it grabbed reaches the
// plate-length sensors (mm).
double g_edge_at_sensors = 0.0;
// The cassette's plates, across (mm).
double g_plate_width = 800.0;
// Where the plate-length sensors lie across the table, in fetcher positions:
// home, centre (across from the drum's middle) and away. A plate handed off
// alone lies over all three; of two plates handed off side by side, the home
// one covers the home sensor, the away one the away sensor, and the gap
// between them the centre one.
const double kSensorsAcross[3] = {2300.0, 2610.0, 2900.0};
void FetcherPlate() {
    if (!g_fetcher_plates) return;
    double& plate = g_plate_at;
    const double stack = 5.0, reach = 100.0;
    const double x = StepperBoard::Get().Of(MDHCTP_Motors[1]).mm;
    u8 vacuum = 0, picker_cups = 0;
    IOS_PointValueGet("FET_VacDrive", &vacuum);
    // The picker's cups, while on, hold the top plate to the stack.
    IOS_PointValueGet("PK_PCupsAirjet1Drive", &picker_cups);
    const bool loose = !std::isnan(plate) || picker_cups == 0;
    if (vacuum != 0 && loose && ((std::isnan(plate) && std::fabs(x - stack) < reach) || std::fabs(x - plate) < reach)) plate = x;
    IOS_SimPointForce("FET_SensorPlate", std::fabs(x - stack) < reach || std::fabs(x - plate) < reach ? 1 : 0);
    // Let go of at the hand-off, the plate lies on the load table; the
    // plates there go where the table goes while the table's cups hold them
    // and stay where they let go of them. A plate-length sensor reads a
    // plate lying across it once the plates have been carried that far
    // toward the drum, until the wrap takes them off.
    static double on_table_at = 0.0;  // the table position that brought them there
    const double t = StepperBoard::Get().Of(MDHCTP_Motors[2]).mm;
    if (vacuum == 0 && !std::isnan(plate) && plate > 1000.0) {
        g_table_plates.push_back(plate);
        on_table_at = t;
        plate = NAN;
    }
    if (At(MDH_ENGINE, "Engine Load: Load media")) g_table_plates.clear();
    if (!g_table_plates.empty()) {
        bool held = false;
        for (const char* cups : {"LT_RightCupsVacDrive", "LT_LeftCupsVacDrive", "LT_CenterCupsVacDrive"}) {
            u8 on = 0;
            IOS_PointValueGet(cups, &on);
            held = held || on != 0;
        }
        if (held) on_table_at = t;
        static const char* const ps[3] = {"PS_LoadTable1", "PS_LoadTable2", "PS_LoadTable3"};
        for (int i = 0; i < 3; ++i) {
            bool under = false;
            for (double at : g_table_plates) under = under || (kSensorsAcross[i] >= at - g_plate_width && kSensorsAcross[i] <= at);
            Put(ps[i], under && on_table_at <= g_edge_at_sensors ? 1 : 0);
        }
    }
}

// The board's position latches as its logic works them: a latch armed on an
// input for a falling edge catches the drum's count where that input falls,
// and the latch interrupt is raised. The plate-length sensors are wired to
// inputs 15, 6 and 7.
void LatchesOnFalling(u16 input, s32 at_mdeg) {
    u16 per_rev = 0;
    PRD_TachCountsPerRevGet(&per_rev);
    const u16 counts = static_cast<u16>(std::lround(at_mdeg * (4.0 * per_rev) / 360000.0) % (4 * per_rev));
    bool fired = false;
    for (u16 latch = 0; latch < LCA_LATCH_COUNT; ++latch) {
        u8 enabled = 0, edge = 1;
        u16 sensor = 0xFFFF;
        LCA_LatchEnableGet(latch, &enabled);
        LCA_LatchEdgeGet(latch, &edge);
        LCA_LatchSensorGet(latch, &sensor);
        if (enabled == 0 || edge != LCA_EDGE_FALLING || sensor != input) continue;
        const u32 base = latch * LCA_LATCH_STRIDE;
        volatile u32* control = LCA_Reg32(LCA_BLOCK_LATCH, base);
        LCA_RegWrite16(LCA_Reg16(LCA_BLOCK_LATCH, base + LCA_LATCH_DRUM), counts);
        LCA_RegWrite32(control, LCA_RegRead32(control) | LCA_LATCH_TRIGGERED);
        fired = true;
    }
    if (!fired) return;
    // The latch line alone is up: memory registers keep what an earlier
    // acknowledge wrote, which no board would still show as pending.
    LCA_RegWrite16(LCA_Reg16(LCA_BLOCK_IRQ, LCA_IRQ_STATUS), LCAIRQ_MASK_LATCH);
    KRN_InterruptRaise(LCAIRQ_VECTOR, 0);
}
// Once every latch has been served the line drops.
void LatchLineDrop() {
    volatile u16* status = LCA_Reg16(LCA_BLOCK_IRQ, LCA_IRQ_STATUS);
    if (LCA_RegRead16(status) != LCAIRQ_MASK_LATCH) return;
    for (u16 latch = 0; latch < LCA_LATCH_COUNT; ++latch) {
        u8 triggered = 0;
        LCA_LatchTriggeredGet(latch, &triggered);
        if (triggered != 0) return;
    }
    LCA_RegWrite16(status, 0);
}

// The wrap: the drum pulls the plate off the table; its trailing edge
// passes each plate-length sensor once the drum has turned the plate's
// length less that sensor's distance to the clamp (as the sensors are
// mounted), and the sensor falls there. Without the autoloader the plate
// leaves the pins too.
constexpr double kSensorToClampUm = 216838.0;  // as mounted; the engine's stored distances match
void PlateWrap() {
    static s32 last = -1;
    LatchLineDrop();
    const MDS_MediaArguments* a = MDH_Processors[MDH_ENGINE].media_arguments;
    if (!At(MDH_ENGINE, "Engine Load: Load media") || a == nullptr) {
        last = -1;
        return;
    }
    s32 now = 0;
    DRS_DrumPositionGet(&now);
    now = ((now % 360000) + 360000) % 360000;
    if (last < 0) {
        last = now;
        return;
    }
    if (now == last) return;
    u32 diameter = 0;
    DRS_DrumDiameterGet(&diameter);
    static const char* const sensors[3] = {"PS_LoadTable1", "PS_LoadTable2", "PS_LoadTable3"};
    static const u16 inputs[3] = {15, 6, 7};
    for (int i = 0; i < 3; ++i) {
        const double length = static_cast<double>(a->MainScanUm) - kSensorToClampUm;
        const s32 edge = static_cast<s32>(std::lround(MDHCTP_Mh.load_pos + length / (M_PI * diameter) * 360000.0)) % 360000;
        const bool crossed = last < now ? (edge > last && edge <= now) : (edge > last || edge <= now);
        if (!crossed || !Reads(MDHCTP_Point(sensors[i]))) continue;
        Put(sensors[i], 0);
        LatchesOnFalling(inputs[i], edge);
    }
    if (MDHCTP_Opt.autoloader == 0 && !Reads(MDHCTP_Point("PS_LoadTable2")))
        for (const char* pin : {"REG_Sensor0", "REG_Sensor1", "REG_Sensor2"}) Put(pin, 0);
    last = now;
}

// The slipsheet distance sensor reads the stack's top through the mirror:
// low over a plate, between the threshold and the bottom over a slipsheet,
// high on the cassette's floor. The top slipsheet clings to the plate under
// it until the separator's air blows under it while the plenum's float lifts
// it and the fetcher's slipsheet cups draw on it; then the cups hold it while
// their vacuum runs. Let go of over the bin,
// the slipsheet ejector pushes it into the remover's nip, and the rollers
// take it into the bin.
bool g_sheet_held = false;
// The float lifts the top sheet while its motor blows with drive 1 at the
// plain picker's level; on the DM picker both drives on is the float off,
// and the new float blows only with its motor running.
bool FloatLifts() {
    u8 motor = 0, one = 0, two = 0;
    IOS_PointValueGet("PL_PlateFloatMotorOnDrive", &motor);
    IOS_PointValueGet("PL_PlateFloat1Drive", &one);
    IOS_PointValueGet("PL_PlateFloat2Drive", &two);
    if (MDHCTP_Opt.dmpicker == 0) return motor != 0 && one != 0;
    const bool new_float = (MDHCTP_Mh.hardware_config & 0x8u) != 0;
    return (!new_float || motor != 0) && !(one != 0 && two != 0);
}
void Stack() {
    if (!g_stacked) return;
    const char top = g_stack.empty() ? 0 : g_stack.front();
    IOS_SimGroupForce("AI_PL_SensorSlipsheet", top == 'P' ? 100 : top == 'S' ? 500 : 900);
    u8 vacuum = 0, rollers = 0, separator = 0, ejector = 0;
    IOS_PointValueGet("FET_SlipsheetVacDrive", &vacuum);
    IOS_PointValueGet("SSR_SlipsheetMotorOnDrive", &rollers);
    IOS_PointValueGet("PL_PlateSeparatorDrive", &separator);
    IOS_PointValueGet("FET_SlipsheetEjectDrive", &ejector);
    static bool separated = false, in_nip = false;
    if (top == 'S' && separator != 0 && vacuum != 0 && FloatLifts()) separated = true;
    if (vacuum != 0 && top == 'S' && separated) g_sheet_held = true;
    if (g_sheet_held && vacuum == 0 && ejector != 0) in_nip = true;
    if (in_nip && rollers != 0) {
        g_stack.pop_front();
        g_sheet_held = separated = in_nip = false;
    }
    IOS_SimGroupForce("AI_FET_SensorSlipsheetVacuum", vacuum != 0 && g_sheet_held ? 400 : 0);
}

// The plain picker's arm, in ticks below its up position (below zero: no
// arm), and its slider. The down drive lowers the arm onto the stack and,
// released, it rises back to its up sensor; while it moves, the cups'
// motion sensor changes every other tick as their springs give.
int g_arm = -1;
void PickerArm() {
    if (g_arm < 0) return;
    constexpr int kTravel = 12;
    u8 down = 0;
    IOS_PointValueGet("PK_DownDrive", &down);
    const int before = g_arm;
    g_arm = std::clamp(g_arm + (down != 0 ? 1 : -1), 0, kTravel);
    // Down on the stack with its cups on, it takes the top plate up with it.
    static bool carrying = false;
    u8 cups = 0;
    IOS_PointValueGet("PK_PCupsAirjet1Drive", &cups);
    if (g_stacked && before == kTravel && cups != 0 && !g_stack.empty() && g_stack.front() == 'P') carrying = true;
    if (carrying && g_arm < before) {
        g_stack.pop_front();
        carrying = false;
    }
    IOS_SimPointForce("PK_SensorPickerUp", g_arm == 0 ? 1 : 0);
    // The slider that carries the arm into the cassette: a few ticks out of
    // or back to its retracted sensor.
    static int slider = 0;  // ticks out of the retracted position
    u8 extend = 0;
    IOS_PointValueGet("PK_SliderExtendPlatePickOnDrive", &extend);
    slider = std::clamp(slider + (extend != 0 ? 1 : -1), 0, 4);
    IOS_SimPointForce("PK_SensorSliderRetracted", slider == 0 ? 1 : 0);
    if (g_arm != before && g_arm % 2 == 0) {
        u8 motion = 0;
        IOS_PointValueGet("PK_PcupsMotionDownSensor", &motion);
        IOS_SimPointForce("PK_PcupsMotionDownSensor", motion != 0 ? 0 : 1);
    }
}

// The balance arms (see Mechanisms).
s32 g_arms[4] = {40000, 130000, 220000, 310000};
s32 ArmDistance(s32 a, s32 b) {
    const s32 d = std::abs(a - b) % 360000;
    return std::min(d, 360000 - d);
}
// The drum angle at which a side's actuator lines up with an arm whose tab
// passes the sensor at `arm`: the sensor and the actuator lie apart by what
// the service engineer measured into the balancer calibration.
s32 BalancePinAt(int side, s32 arm) {
    const s64 calib = side == 0 ? MDHCTP_Mh.bal_home_calib + 10000 : MDHCTP_Mh.bal_away_calib - 10000;
    return static_cast<s32>(((arm + calib + 5132) % 360000 + 360000) % 360000);
}

// What the machine's mechanisms do beyond actuations and stepper moves.
void Mechanisms() {
    Elevator();
    Stack();
    PickerArm();
    FetcherPlate();
    PlateWrap();
    // The trailing-edge clamps ride on the clamp actuator: extended, it
    // holds them; retracting, it leaves them on the drum when their lock on
    // the backbone is open, else brings them back onto the backbone.
    static bool engaged = false;
    u8 extend = 0, retract = 0, unlocked = 0;
    IOS_PointValueGet("LEC_OnDrive", &extend);
    IOS_PointValueGet("LEC_OffDrive", &retract);
    IOS_PointValueGet("TEC_UnlockDrive", &unlocked);
    if (extend != 0) engaged = true;
    if (retract != 0 && engaged) {
        engaged = false;
        Put("TEC_SensorClamp", unlocked != 0 ? 0 : 1);
    }
    // The balance weights: while the arm search turns the drum with the
    // balancer interrupts on, each arm's tab passing its sensor interrupts.
    // A side's actuator extended at an arm holds that arm while the drum
    // turns under it, so the arm's place on the drum moves by the turn.
    static s32 last = -1;
    s32 now = 0;
    DRS_DrumPositionGet(&now);
    now = ((now % 360000) + 360000) % 360000;
    s32* const arms = g_arms;  // the drum angle at which each tab passes its sensor: home, away, home, away
    if ((LCAIRQ_EnableMaskGet() & (LCAIRQ_MASK_MDHBALH | LCAIRQ_MASK_MDHBALA)) != 0 && last >= 0 && now != last) {
        for (int i = 0; i < 4; ++i) {
            const bool crossed = last < now ? (arms[i] > last && arms[i] <= now) : (arms[i] > last || arms[i] <= now);
            if (!crossed) continue;
            (i % 2 == 0 ? MDHCTPUTIL_BalancerHomeCapture : MDHCTPUTIL_BalancerAwayCapture)();
            // The sensor is read once a tick: the plant's arm is where it was seen.
            arms[i] = now;
        }
    }
    static int held[2] = {-1, -1};
    for (int side = 0; side < 2; ++side) {
        u8 extended = 0;
        IOS_PointValueGet(side == 0 ? "BAL_HomeSideDrive" : "BAL_AwaySideDrive", &extended);
        if (extended == 0) {
            held[side] = -1;
            continue;
        }
        if (held[side] < 0) {
            for (int i = side; i < 4; i += 2)
                if (ArmDistance(now, BalancePinAt(side, arms[i])) <= 1500) held[side] = i;
        } else if (last >= 0) {
            arms[held[side]] = ((arms[held[side]] + now - last) % 360000 + 360000) % 360000;
        }
    }
    last = now;
    // The registration circuit's block contact holds until the clamp closes on the plate.
    u8 closing = 0;
    IOS_PointValueGet("LEC_OffDrive", &closing);
    Put("REG_&Monitor", closing != 0 ? 0 : 1);
}

// Each tick: the operator, the mechanisms, and every actuation under way:
// once its drives stand as asked, its arrive sensors come on and its leave
// sensors go off (an analog input passes its threshold).
// The wiffle's lock drive as the load table last registered its plates on
// the drum (-1: it never did).
int g_wiffle_at_register = -1;
void ActuatorTick(UNSIGNED) {
    if (At(MDH_LOADTABLE, "Register the plate on the drum"))
        g_wiffle_at_register = Reads(MDHCTP_Point("LT_WiffleLockDrive")) ? 1 : 0;
    Operator();
    Mechanisms();
    actuation_plant::Serve(Put);
}

// The mechanisms' own inputs of a machine at rest: nothing on the tables,
// the clamps home, the guards in place.
const std::vector<std::pair<const char*, u8>> kAtRest = {
    {"UT_SensorPlateDeflector", 1},
    {"SAF_DropTableClosed", 1},
    {"TEC_SensorClamp", 1},
    {"BAL_SensorHomeSideWeight", 0},
    {"BAL_SensorAwaySideWeight", 0},
};

// Every input a status group watches in its healthy state.
void MachineHealthy() {
    for (const auto& p : kAtRest) IOS_SimPointForce(p.first, p.second);
    StatusInputsHealthy();
}

using roada::Bytes;
using roada::Hex;

class RoadARealTest : public FirmwareTest {
  protected:
    virtual std::vector<PRD_OptionId> Options() const { return {PRD_OPT_AUTOLOADER}; }
    // Only the load table, engine, unload table and ejector run for real
    // (with the distribution board): the feed devices this machine's tables
    // never use stay simulated.
    virtual PRD_SimulationMask Mask() const {
        return PRD_SIM_CARRIAGE | PRD_SIM_DRUM | PRD_SIM_HEAD | PRD_SIM_PROCESSOR0 | (PRD_SIM_PROCESSOR0 << 1) |
               (PRD_SIM_PROCESSOR0 << 2);
    }
    // The mechanisms a machine with more devices adds to the plant.
    virtual void PlantMore() {}
    void SetUp() override {
        Stuck().clear();
        Driven().clear();
        g_elevator = -1.0;
        g_arm = -1;
        g_stacked = false;
        g_stack.clear();
        g_sheet_held = false;
        g_fetcher_plates = false;
        g_plate_at = NAN;
        g_table_plates.clear();
        g_plate_width = 800.0;
        g_open_panel = false;
        const s32 arms[4] = {40000, 130000, 220000, 310000};
        std::copy(arms, arms + 4, g_arms);
        stepper_test::StoreOptions(Options());
        const bool autoloader = !Options().empty();
        StepperBoard::Install();
        FwBoot();
        // The media handler at debug, where a simulated step prints its
        // simulation text: a device left simulated shows in the job's console.
        Command("verbose user level debug");
        Command("verbose level expert all");
        Command("verbose level debug all MDH");
        Run([&, autoloader] {
            MediaSlotOneName();
            MachineHealthy();
            u8 on = 0;
            for (int i = 0; i < 400 && on == 0; ++i) {
                NU_Sleep(1);
                PRD_PowerSuppliesStateGet(nullptr, &on);
            }
            ASSERT_EQ(on, 1) << "the power supplies came on";
            ASSERT_EQ(PRD_SimulationApply(Mask()), 0);
            if (autoloader) {
                // The plate on the load table touches the drum's pins at the
                // table's end of travel.
                for (const char* pin : {"REG_Sensor0", "REG_Sensor1", "REG_Sensor2"})
                    StepperBoard::Get().SensorAdd(MDHCTP_Motors[2], pin, -1000.0, 10.0);
                // The ejector's push brings the plate to the processor's entry.
                StepperBoard::Get().SensorAdd(MDHCTP_Motors[4], "SPI_SensorSidePlateProcessor", 3000.0, 1e9);
            }
            PlantMore();
            StepperBoard::MotionStart();
            NU_Create_Timer(&actuators_, "ACTPLANT", ActuatorTick, 0, 1, 1, NU_ENABLE_TIMER);
            NU_Sleep(40);
        });
        ws_ = std::make_unique<roada::Workstation>(WMD_TcpServerPortGet());
        ASSERT_TRUE(ws_->Connected());
        ASSERT_EQ(0, ws_->Code(16));
    }
    static Bytes Payload(const Bytes& p) { return p.size() >= 8 ? Bytes(p.begin() + 8, p.end()) : Bytes{}; }
    // Presses the button of that label on the prompt that offers it, as a
    // workstation does: the prompt list (Query Status 260), each prompt's
    // buttons (Query Prompt Info), then Prompt Button Press.
    bool Press(const std::string& label) {
        const Bytes list = Payload(ws_->Command(4, Hex("0104")));
        for (std::size_t i = 2; !list.empty() && i < list.size() && i < 2u + list[0]; ++i) {
            const u8 id = list[i];
            const Bytes info = Payload(ws_->Command(1301, Bytes{id}));
            if (info.size() < 6 || info[1] == 0 || info[5] < 8) continue;
            std::size_t n = info[5] - 8u;
            for (u8 b = 0; b < info[1] && n + 3 <= info.size(); ++b) {
                const u8 code = info[n], size = info[n + 2];
                if (n + 3 + size > info.size()) break;
                if (std::string(info.begin() + static_cast<long>(n + 3), info.begin() + static_cast<long>(n + 3 + size)) == label)
                    return ws_->Code(1302, Bytes{id, code}) == 0;
                n += 3u + size;
            }
        }
        return false;
    }
    // A flush, then the whole image `image_id` on the real paths (no
    // simulated step) to IMAGE_COMPLETE, its console passing through each
    // of `steps`; the job and that console come back.
    void RunsToImageComplete(u16 image_id, std::initializer_list<const char*> steps, roada::Job* job,
                             std::string* out, roada::Tags more = {}) {
        std::string why;
        ASSERT_TRUE(roada::Flush(*ws_, 6000, &why)) << why << "\n" << console_.Fresh();
        const bool ran = roada::Image(*ws_, image_id, 20000, job, &why, more);
        *out = console_.Fresh();
        ASSERT_TRUE(ran) << why << "\n" << *out;
        EXPECT_EQ(job->final_status, MIC_IMAGE_COMPLETE) << *out;
        EXPECT_EQ(job->end_code, 0);
        EXPECT_LACKS(*out, "( simulation )");
        for (const char* step : steps) EXPECT_HAS(*out, step);
    }
    // Runs until the suspend prompt shown has a code that `accept` takes;
    // that code, 0 when none came.
    template <class Accept>
    u16 SuspendShown(Accept accept) {
        u16 shown = 0;
        const bool came = KRN_RunUntil(
            [&] {
                const char* line = nullptr;
                return GIM_SuspendShownInfoGet(&shown, &line) == 0 && accept(shown);
            },
            20000);
        return came ? shown : 0;
    }
    NU_TIMER actuators_;
    std::unique_ptr<roada::Workstation> ws_;
};

}  // namespace
