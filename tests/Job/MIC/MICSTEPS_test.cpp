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

struct StepCheck {
    const char* step;  // the step whose effect is looked at, once the next step waits
    const char* what;
    std::function<bool()> holds;
};

// The observer's record: each checked step how often it was looked at, and
// every look that found the plant wrong.
struct Record {
    const std::vector<StepCheck>* checks = nullptr;
    std::map<std::string, int> looked;
    std::vector<std::string> wrong;
    std::string previous[MDH_PROCESSORS];
    // Called at every step's wait before the device goes on (a plant event).
    std::function<void(u16, const std::string& before, const std::string& now)> at_step;
    // Called every tick (a plant watch).
    std::function<void()> each_tick;
};
Record& Rec() {
    static Record r;
    return r;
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
                        if (!c.holds()) r.wrong.push_back(before + ": " + c.what);
                    }
                r.previous[p] = now;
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

// The autoloader machine's plate job, step by step.
const std::vector<StepCheck>& JobChecks() {
    static const std::vector<StepCheck> checks = {
        // Load table.
        {"Loadtable Load: Cups up", "load table cups up", [] { return Drive("LT_CenterCupsUpDrive"); }},
        {"Loadtable Load: Register the plate on the drum", "the plate against the drum's pins", PinsMade},
        // Engine load.
        {"Engine Load: Verify registration continuity", "the clamp closed and the registration drives off",
         [] { return Drive("LEC_OffDrive") && !Drive("LEC_OnDrive") && RegDrivesOff(); }},
        {"Engine Load: Roller on", "the roller on", [] { return Shows("RLR_SensorOn", "RLR_SensorOff"); }},
        {"Engine Load: Roller off", "the roller off", [] { return Shows("RLR_SensorOff", "RLR_SensorOn"); }},
        {"Engine Load: Drum balance", "the balance arms where the plate needs them", Balanced},
        // Engine unload.
        {"Engine Unload: Opening the LEC", "the clamp open", [] { return Shows("LEC_SensorOn", "LEC_SensorOff"); }},
        // Unload table.
        {"Unloadtable Unload: Move to plate grab position", "the table at its grab position",
         [] { return std::fabs(Axis(3) - 5.0) < 0.5; }},
        {"Unloadtable Unload: Verify table tilted", "the table tilted",
         [] { return Shows("UT_SensorUnloadTableTilt", "UT_SensorUnloadTableUntilt"); }},
        {"Unloadtable Unload: Untilt table", "the table untilted",
         [] { return Shows("UT_SensorUnloadTableUntilt", "UT_SensorUnloadTableTilt"); }},
        {"Unloadtable Unload: Move to eject position", "the table at its eject position",
         [] { return std::fabs(Axis(3) - EjectAt()) < 0.5; }},
        {"Unloadtable Unload: Move to home position", "the table at its home position",
         [] { return std::fabs(Axis(3) - 5.0) < 0.5; }},
        // Ejector.
        {"Ejector Eject: Move to eject position", "the plate at the processor's entry",
         [] { return Sensor("SPI_SensorSidePlateProcessor"); }},
        {"Ejector Eject: Ejector home", "the ejector home", [] { return Axis(4) < 0.5; }},
    };
    return checks;
}

class StepByStepTest : public RoadARealTest {
  protected:
    void PlantMore() override {
        Record& r = Rec();
        r = Record{};
        r.checks = &JobChecks();
        static u8 stack[64 * 1024];
        static NU_TASK task;
        ASSERT_EQ(NU_Create_Task(&task, "STEPOBS", Observer, 0, nullptr, stack, sizeof stack, 150, 0, NU_PREEMPT,
                                 NU_START),
                  NU_SUCCESS);
    }
    void SetUp() override {
        RoadARealTest::SetUp();
        for (const char* device : {"engine", "loadtable", "unloadtable", "ejector"})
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
