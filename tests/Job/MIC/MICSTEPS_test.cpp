// The whole job on the real paths, one step at a time: the engine, the load
// and unload tables and the ejector single-step, and at each step's wait the
// test looks at what the plant can see of the step before it (the drum's
// balance arms, the tables' and the ejector's axes, tilt, cups, clamps,
// roller, registration drives) before letting the device go on. A step that
// announces itself and then does nothing leaves the plant as it was, and
// its check fails.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Core/MSG/MSG.h"
#include "Job/MIC/MICREALPLANT.h"

namespace {

// What the plant showed when a step began.
struct Before {
    u32 moves[5] = {};  // go commands each stepper axis had run
    s32 drum = 0;
};
struct StepCheck {
    const char* step;  // the step whose effect is looked at, once the next step waits
    const char* what;
    std::function<bool(const Before&)> holds;
};

// The observer's record: each checked step how often it was looked at, and
// every look that found the plant wrong.
struct Record {
    const std::vector<StepCheck>* checks = nullptr;
    std::map<std::string, int> looked;
    std::vector<std::string> wrong;
    std::string previous[MDH_PROCESSORS];
    Before before[MDH_PROCESSORS];
    // Called at every step's wait before the device goes on (a plant event).
    std::function<void(u16, const std::string& before, const std::string& now)> at_step;
    // Called every tick (a plant watch).
    std::function<void()> each_tick;
};
Record& Rec() {
    static Record r;
    return r;
}

s32 DrumAt() {
    s32 at = 0;
    DRS_DrumPositionGet(&at);
    return ((at % 360000) + 360000) % 360000;
}
Before Now() {
    Before b;
    for (int i = 1; i < 5; ++i) b.moves[i] = StepperBoard::Get().Of(MDHCTP_Motors[i]).moves;
    b.drum = DrumAt();
    return b;
}

bool Drive(const char* name) {
    u8 v = 0;
    IOS_PointValueGet(name, &v);
    return v != 0;
}
bool Sensor(const char* name) { return Drive(name); }
double Axis(int motor) { return StepperBoard::Get().Of(MDHCTP_Motors[motor]).mm; }

void Release(u16 p) {
    MSG_Message* msg = nullptr;
    if (MSG_Request(&msg) != 0) return;
    if (MSG_CmdSetup(msg, MDHFRDEF_MSG_STEP, 0, 0, 0) != 0 || MSG_Send(msg, &MDH_Processors[p].queue) != 0)
        MSG_Release(msg);
}

// Below the devices' priority: a released device runs on to its next wait
// before the observer looks again.
void Observer(UNSIGNED, VOID*) {
    Record& r = Rec();
    for (;;) {
        NU_Sleep(1);
        if (r.each_tick) r.each_tick();
        for (u16 p = 0; p < MDH_ProcessorCount; ++p) {
            for (int guard = 0; guard < 400 && MDH_Processors[p].state == MDH_STATE_STEP_WAIT; ++guard) {
                const std::string now = MDHCORE_CurrentStepGet(p);
                const std::string before = r.previous[p];
                if (before != now && r.checks != nullptr)
                    for (const StepCheck& c : *r.checks) {
                        if (before != c.step) continue;
                        ++r.looked[c.step];
                        if (!c.holds(r.before[p])) r.wrong.push_back(before + ": " + c.what);
                    }
                r.previous[p] = now;
                r.before[p] = Now();
                if (r.at_step) r.at_step(p, before, now);
                Release(p);
            }
        }
    }
}

// The sensors a side of an actuation shows.
bool Shows(const char* on, const char* off) { return Sensor(on) && !Sensor(off); }

// The balance arms where the mass model of the plate on the drum puts them.
bool Balanced() {
    const MDS_MediaArguments* a = MDH_Processors[MDH_ENGINE].media_arguments;
    if (a == nullptr) return false;
    u16 density = 0, failure = 0;
    MPC_MediaDensityGet(a->MediaIndex, &density);
    u32 t1 = 0, t2 = 0;
    if (MDHCTPENGINE_MassModel(a->MediaStacks, a->MainScanUm, a->SubScanUm, a->Thickness, density, &t1, &t2, &failure) == 0)
        return false;
    for (int side = 0; side < 2; ++side) {
        const s32 x = BalancePinAt(side, g_arms[side]), y = BalancePinAt(side, g_arms[side + 2]);
        const s32 t[2] = {static_cast<s32>(t1), static_cast<s32>(t2)};
        const bool straight = ArmDistance(x, t[0]) <= 1500 && ArmDistance(y, t[1]) <= 1500;
        const bool crossed = ArmDistance(x, t[1]) <= 1500 && ArmDistance(y, t[0]) <= 1500;
        if (!straight && !crossed) return false;
    }
    return true;
}

double EjectAt() {
    const MDS_MediaArguments* a = MDH_Processors[MDH_UNLOADTABLE].media_arguments;
    double h = 0, n = 0, d = 0;
    return MDHCTPUNLOADTB_EjectPosition(a->Rotate, a->MainScanUm, a->SubScanUm, MDHCTP_Opt.largedrum,
                                        MDHCTP_ExitSettings.eject_offset, &h, &n, &d);
}

bool RegDrivesOff() { return !Drive("REG_Drive0") && !Drive("REG_Drive1") && !Drive("REG_Drive2"); }
bool PinsMade() { return Sensor("REG_Sensor0") && Sensor("REG_Sensor1") && Sensor("REG_Sensor2"); }

// An axis ran during the step and stands where it was sent.
bool Moved(int axis, const Before& b) {
    const StepperBoard::Axis& a = StepperBoard::Get().Of(MDHCTP_Motors[axis]);
    return a.moves > b.moves[axis] && !a.running && (a.kind == StepperBoard::K_HOME || std::fabs(a.mm - a.last_target_mm) < 0.5);
}
// The drum turned during the step and stands.
bool Turned(const Before& b) { return ArmDistance(DrumAt(), b.drum) > 1000 && DRS_DrumIsSpinning() == 0; }
bool AnyOn(std::initializer_list<const char*> drives) {
    for (const char* d : drives)
        if (Drive(d)) return true;
    return false;
}

using B = const Before&;
// The autoloader machine's plate job (with the devices' initialisation
// before it), step by step.
const std::vector<StepCheck>& JobChecks() {
    static const std::vector<StepCheck> checks = {
        // Load table.
        {"Loadtable Init: Load table Home", "the load table home", [](B b) { return Moved(2, b) && Axis(2) < 0.5; }},
        {"Loadtable Init: Move to fetcher center position", "the load table moved", [](B b) { return Moved(2, b); }},
        {"Loadtable Grab: Move to manual bypass plate grab position", "the load table moved", [](B b) { return Moved(2, b); }},
        {"Loadtable Grab: Cups up", "load table cups up", [](B) { return Drive("LT_CenterCupsUpDrive"); }},
        {"Loadtable Grab: Cups vac on", "load table cups vacuum on", [](B) { return Drive("LT_CenterCupsVacDrive"); }},
        {"Loadtable Grab: Move to reacquire position", "the load table moved", [](B b) { return Moved(2, b); }},
        {"Loadtable Grab: Cups vac off", "load table cups vacuum off", [](B) { return !Drive("LT_CenterCupsVacDrive"); }},
        {"Loadtable Grab: Cups down", "load table cups down", [](B) { return Drive("LT_CenterCupsDownDrive") && !Drive("LT_CenterCupsUpDrive"); }},
        {"Loadtable Grab: Move to plate grab position", "the load table moved", [](B b) { return Moved(2, b); }},
        {"Loadtable Load: Cups up", "load table cups up", [](B) { return Drive("LT_CenterCupsUpDrive"); }},
        {"Loadtable Load: Move to the table edge", "the load table moved", [](B b) { return Moved(2, b); }},
        {"Loadtable Load: Move to registration position", "the load table moved", [](B b) { return Moved(2, b); }},
        {"Loadtable Load: Register the plate on the drum", "the plate against the drum's pins", [](B) { return PinsMade(); }},
        {"Loadtable Load: Cups vac off", "load table cups vacuum off", [](B) { return !Drive("LT_CenterCupsVacDrive"); }},
        {"Loadtable Load: Cups down", "load table cups down", [](B) { return Drive("LT_CenterCupsDownDrive") && !Drive("LT_CenterCupsUpDrive"); }},
        {"Loadtable Load: Load table home", "the load table home", [](B b) { return Moved(2, b) && Axis(2) < 0.5; }},
        {"Loadtable Load: Move to fetcher center position", "the load table moved", [](B b) { return Moved(2, b); }},
        // Engine initialisation.
        {"Engine Init: Full Initialize: Moving to LEC position", "the drum at the clamp", [](B) {
             return ArmDistance(DrumAt(), MDHCTP_Mh.load_pos) <= 500 && DRS_DrumIsSpinning() == 0;
         }},
        {"Engine Init: Full Initialize: Opening the LEC", "the clamp open", [](B) { return Shows("LEC_SensorOn", "LEC_SensorOff"); }},
        // Engine load.
        {"Engine Load: Preparing for load", "the clamp open", [](B) { return Shows("LEC_SensorOn", "LEC_SensorOff"); }},
        {"Engine Load: Verify registration continuity", "the clamp closed and the registration drives off",
         [](B) { return Drive("LEC_OffDrive") && !Drive("LEC_OnDrive") && RegDrivesOff(); }},
        {"Engine Load: Verify LEC closed", "the clamp closed", [](B) { return Shows("LEC_SensorOff", "LEC_SensorOn"); }},
        {"Engine Load: Moving to roller position", "the drum turned to the roller", [](B b) { return Turned(b); }},
        {"Engine Load: Roller on", "the roller on", [](B) { return Shows("RLR_SensorOn", "RLR_SensorOff"); }},
        {"Engine Load: Load media", "the drum turned the plate on", [](B b) { return Turned(b); }},
        {"Engine Load: TEC put clamps on drum", "the trailing-edge clamps left on the drum",
         [](B) { return !Sensor("TEC_SensorClamp"); }},
        {"Engine Load: Roller off", "the roller off", [](B) { return Shows("RLR_SensorOff", "RLR_SensorOn"); }},
        {"Engine Load: Drum balance", "the balance arms where the plate needs them", [](B) { return Balanced(); }},
        // Engine unload.
        {"Engine Unload: Moving to TEC position", "the drum turned to the clamps", [](B b) { return Turned(b); }},
        {"Engine Unload: TEC get clamps from drum", "the trailing-edge clamps back on the backbone",
         [](B) { return Sensor("TEC_SensorClamp"); }},
        {"Engine Unload: Unload media", "the drum turned the plate off", [](B b) { return Turned(b); }},
        {"Engine Unload: Opening the LEC", "the clamp open", [](B) { return Shows("LEC_SensorOn", "LEC_SensorOff"); }},
        // Unload table.
        {"Unloadtable Init: Untilt table", "the table untilted",
         [](B) { return Shows("UT_SensorUnloadTableUntilt", "UT_SensorUnloadTableTilt"); }},
        {"Unloadtable Init: Unload table home", "the unload table home", [](B b) { return Moved(3, b) && Axis(3) < 0.5; }},
        {"Unloadtable Unload: Move to plate grab position", "the table at its grab position",
         [](B b) { return Moved(3, b) && std::fabs(Axis(3) - 5.0) < 0.5; }},
        {"Unloadtable Unload: Verify table tilted", "the table tilted",
         [](B) { return Shows("UT_SensorUnloadTableTilt", "UT_SensorUnloadTableUntilt"); }},
        {"Unloadtable Unload: Cups up", "unload table cups up",
         [](B) { return AnyOn({"UT_CenterCupsUpDrive", "UT_LRCupsUpDrive"}); }},
        {"Unloadtable Unload: Jog the table tilt distance", "the unload table moved", [](B b) { return Moved(3, b); }},
        {"Unloadtable Unload: Untilt table", "the table untilted",
         [](B) { return Shows("UT_SensorUnloadTableUntilt", "UT_SensorUnloadTableTilt"); }},
        {"Unloadtable Unload: Move to eject position", "the table at its eject position",
         [](B b) { return Moved(3, b) && std::fabs(Axis(3) - EjectAt()) < 0.5; }},
        {"Unloadtable Unload: Cups vac off", "unload table cups vacuum off",
         [](B) { return !AnyOn({"UT_CenterCupsVacDrive", "UT_LRCupsVacDrive"}); }},
        {"Unloadtable Unload: Cups down", "unload table cups down",
         [](B) { return !AnyOn({"UT_CenterCupsUpDrive", "UT_LRCupsUpDrive"}); }},
        {"Unloadtable Unload: Move to home position", "the table at its home position",
         [](B b) { return Moved(3, b) && std::fabs(Axis(3) - 5.0) < 0.5; }},
        // Ejector.
        {"Ejector Init: Pusher 1 up", "pusher 1 up", [](B) { return !Drive("SE_Pusher1DownDrive"); }},
        {"Ejector Init: Ejector Home", "the ejector home", [](B b) { return Moved(4, b) && Axis(4) < 0.5; }},
        {"Ejector Eject: Move to push position", "the ejector moved", [](B b) { return Moved(4, b); }},
        {"Ejector Eject: Pusher 1 down", "pusher 1 down", [](B) { return Drive("SE_Pusher1DownDrive"); }},
        {"Ejector Eject: Move to eject position", "the plate at the processor's entry",
         [](B b) { return Moved(4, b) && Sensor("SPI_SensorSidePlateProcessor"); }},
        {"Ejector Eject: Jog away from plate", "the ejector moved", [](B b) { return Moved(4, b); }},
        {"Ejector Eject: Pusher 1 up", "pusher 1 up", [](B) { return !Drive("SE_Pusher1DownDrive"); }},
        {"Ejector Eject: Move to home position", "the ejector moved", [](B b) { return Moved(4, b); }},
        {"Ejector Eject: Ejector home", "the ejector home", [](B b) { return Moved(4, b) && Axis(4) < 0.5; }},
    };
    return checks;
}

// The default machine's job: the engine alone, its load and unload steps.
const std::vector<StepCheck>& ManualChecks() {
    static const std::vector<StepCheck> checks = [] {
        std::vector<StepCheck> engine;
        for (const StepCheck& c : JobChecks()) {
            const std::string step = c.step;
            if (step.rfind("Engine Load: ", 0) == 0 || step.rfind("Engine Unload: ", 0) == 0) engine.push_back(c);
        }
        return engine;
    }();
    return checks;
}

class StepByStepTest : public RoadARealTest {
  protected:
    virtual const std::vector<StepCheck>& Checks() const { return JobChecks(); }
    virtual std::vector<const char*> Devices() const { return {"engine", "loadtable", "unloadtable", "ejector"}; }
    void PlantMore() override {
        Record& r = Rec();
        r = Record{};
        r.checks = &Checks();
        static u8 stack[64 * 1024];
        static NU_TASK task;
        ASSERT_EQ(NU_Create_Task(&task, "STEPOBS", Observer, 0, nullptr, stack, sizeof stack, 150, 0, NU_PREEMPT,
                                 NU_START),
                  NU_SUCCESS);
    }
    void SetUp() override {
        RoadARealTest::SetUp();
        for (const char* device : Devices())
            EXPECT_HAS(Command(std::string(device) + " step enable"), "single stepping on");
    }
    void TearDown() override {
        Rec().at_step = nullptr;
        Rec().each_tick = nullptr;
    }
};

// Every step that moves or switches something leaves the plant as it says.
TEST_F(StepByStepTest, EachStepLeavesThePlantAsItSays) {
    // The arms stand where no plate needs them.
    roada::Job job;
    std::string out;
    ASSERT_NO_FATAL_FAILURE(RunsToImageComplete(0x37, {"(ID:55) Plot: Completed\n"}, &job, &out));
    const Record& r = Rec();
    for (const StepCheck& c : JobChecks()) EXPECT_GT(r.looked.count(c.step), 0u) << "never seen: " << c.step;
    for (const std::string& w : r.wrong) ADD_FAILURE() << "after " << w;
}

// The default machine (no autoloader): the operator registers the plate on
// the pins and takes it off after; the engine's steps leave the plant as
// they say.
class ManualStepByStepTest : public StepByStepTest {
  protected:
    std::vector<PRD_OptionId> Options() const override { return {}; }
    const std::vector<StepCheck>& Checks() const override { return ManualChecks(); }
    std::vector<const char*> Devices() const override { return {"engine"}; }
};

TEST_F(ManualStepByStepTest, EachEngineStepLeavesThePlantAsItSays) {
    roada::Job job;
    std::string out;
    ASSERT_NO_FATAL_FAILURE(RunsToImageComplete(0x39, {"(ID:57) Plot: Completed\n"}, &job, &out));
    const Record& r = Rec();
    for (const StepCheck& c : ManualChecks()) EXPECT_GT(r.looked.count(c.step), 0u) << "never seen: " << c.step;
    for (const std::string& w : r.wrong) ADD_FAILURE() << "after " << w;
}

// The plate slips off the pins after the load table found it registered:
// the engine's own check sends it back for a new registration before the
// clamp closes on it, and registered again it is imaged.
TEST_F(StepByStepTest, PlateOffItsPinsIsRegisteredAgainBeforeTheClampCloses) {
    bool slipped = false, back = false, clamped_unregistered = false;
    Rec().at_step = [&](u16 p, const std::string& before, const std::string& now) {
        auto& sensors = StepperBoard::Get().sensors;
        if (p == MDH_LOADTABLE && before == "Loadtable Load: Verify Registration" && !slipped) {
            slipped = true;
            sensors.erase(std::remove_if(sensors.begin(), sensors.end(),
                                         [](const auto& s) { return s.point.rfind("REG_Sensor", 0) == 0; }),
                          sensors.end());
            for (const char* pin : {"REG_Sensor0", "REG_Sensor1", "REG_Sensor2"}) IOS_SimPointForce(pin, 0);
        }
        if (p == MDH_LOADTABLE && slipped && !back && now == "Loadtable Load: Prepare For re-registration") {
            back = true;
            for (const char* pin : {"REG_Sensor0", "REG_Sensor1", "REG_Sensor2"})
                StepperBoard::Get().SensorAdd(MDHCTP_Motors[2], pin, -1000.0, 10.0);
        }
    };
    Rec().each_tick = [&] {
        if (slipped && !back && Drive("LEC_OffDrive")) clamped_unregistered = true;
    };
    roada::Job job;
    std::string out;
    ASSERT_NO_FATAL_FAILURE(RunsToImageComplete(0x38, {"(ID:56) Plot: Completed\n"}, &job, &out));
    ASSERT_TRUE(slipped);
    EXPECT_TRUE(back);
    EXPECT_HAS(out, "Registration does not exist at ");
    EXPECT_HAS(out, ") Engine Load: Trigger the load table to attempt a re-registration\n");
    EXPECT_FALSE(clamped_unregistered);
}

}  // namespace
