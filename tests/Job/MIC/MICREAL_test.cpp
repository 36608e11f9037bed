// Road A on the real paths: the machine with the autoloader's tables (load
// table, engine, unload table, ejector) with their simulation off, the
// workstation on a loopback connection to the link, the whole firmware on the
// virtual clock. The stepper board plant moves every axis it is asked to; an
// actuator plant lets every sensor an actuation waits for follow its drives;
// the status groups' inputs stand as a healthy machine at rest.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "Board/IOS/IOS.h"
#include "Board/LCA/LCA.h"
#include "Core/ERR/ERR.h"
#include "Core/SST/SST.h"
#include "Job/WMD/WMD.h"
#include "MDH/MDHCTP.h"
#include "MDH/MDHCTPPRIV.h"
#include "Machine/DRS/DRS.h"
#include "Machine/STEPPERBOARD.h"
#include "Media/MDH/MDHPRIV.h"
#include "Prd/PRD.h"
#include "support/MEDIASLOT.h"
#include "support/ROADA.h"

namespace {

using stepper_test::StepperBoard;

// Sensors the plant never moves (a sensor that never arrives).
std::set<std::string>& Stuck() {
    static std::set<std::string> s;
    return s;
}

const char* Name(const IOS_PointHandle* h) {
    const char* n = nullptr;
    return h != nullptr && IOS_PointNameGet(h, &n) == 0 ? n : nullptr;
}
bool Reads(const IOS_PointHandle* h) { return IOS_PointRead(const_cast<IOS_PointHandle*>(h)) != 0; }
void Put(const char* name, u8 on) {
    if (name != nullptr && Stuck().count(name) == 0) IOS_SimPointForce(name, on);
}

bool At(u16 processor, const char* words) {
    const char* step = MDHCORE_CurrentStepGet(processor);
    return step != nullptr && std::strstr(step, words) != nullptr;
}

// Set: the operator opens the away-side panel instead of pressing the button.
bool g_open_panel = false;

// The operator: lays the plate on the load table and presses the start
// button when the table waits for it.
// On the machine without the autoloader the operator lays the plate on the
// pins at the drum himself, and takes the unloaded plate off the table.
void Operator() {
    const bool waits = At(MDH_LOADTABLE, "Waiting for button") || At(MDH_ENGINE, "Engine Load: Waiting for button");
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
    if (At(MDH_ENGINE, "Waiting for media removal")) {
        for (const char* ps : {"PS_LoadTable1", "PS_LoadTable2", "PS_LoadTable3"}) Put(ps, 0);
    }
}

// What the machine's mechanisms do beyond actuations and stepper moves.
void Mechanisms() {
    // The wrap: the plate leaves the table, and its trailing edge passes
    // the centre plate-length sensor where a plate of its length should, so
    // the position latch catches the drum there.
    if (At(MDH_ENGINE, "Engine Load: Load media") && MDHCTPUTIL_PlateLengthPositions[1] == 360001u) {
        const MDS_MediaArguments* a = MDH_Processors[MDH_ENGINE].media_arguments;
        if (a != nullptr) {
            for (const char* ps : {"PS_LoadTable1", "PS_LoadTable2", "PS_LoadTable3"}) Put(ps, 0);
            if (MDHCTP_Opt.autoloader == 0)
                for (const char* pin : {"REG_Sensor0", "REG_Sensor1", "REG_Sensor2"}) Put(pin, 0);
            const u32 mm = a->MainScanUm - static_cast<u32>(MDHCTP_Mh.dist_sensor_to_lec[1]);
            MDHCTPUTIL_PlateLengthPositions[1] =
                (static_cast<u32>(MDHCTP_Mh.load_pos) + MDHUTIL_CalculatePositionFromOffset(0, mm)) % 360000u;
        }
    }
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
    static s32 last = -1;
    s32 now = 0;
    DRS_DrumPositionGet(&now);
    now = ((now % 360000) + 360000) % 360000;
    if ((LCAIRQ_EnableMaskGet() & (LCAIRQ_MASK_MDHBALH | LCAIRQ_MASK_MDHBALA)) != 0 && last >= 0 && now != last) {
        const s32 arms[4] = {40000, 130000, 220000, 310000};  // home, away, home, away
        for (int i = 0; i < 4; ++i) {
            const bool crossed = last < now ? (arms[i] > last && arms[i] <= now) : (arms[i] > last || arms[i] <= now);
            if (crossed) (i % 2 == 0 ? MDHCTPUTIL_BalancerHomeCapture : MDHCTPUTIL_BalancerAwayCapture)();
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
void ActuatorTick(UNSIGNED) {
    Operator();
    Mechanisms();
    for (MDH_Actuation& r : MDHCTP_Actuations) {
        bool configured = r.analog != nullptr, driven = true;
        for (u16 i = 0; i < MDH_ACTUATION_ENTRIES; ++i) {
            configured = configured || r.arrive[i] != nullptr || r.leave[i] != nullptr;
            if (r.on[i] != nullptr && !Reads(r.on[i])) driven = false;
            if (r.off[i] != nullptr && Reads(r.off[i])) driven = false;
        }
        if (!configured || !driven) continue;
        for (u16 i = 0; i < MDH_ACTUATION_ENTRIES; ++i) {
            Put(Name(r.arrive[i]), 1);
            Put(Name(r.leave[i]), 0);
        }
        const char* group = nullptr;
        if (r.analog != nullptr && IOS_GroupNameGet(r.analog, &group) == 0 && Stuck().count(group) == 0)
            IOS_SimGroupForce(group, r.direction != 0 ? r.threshold + 1 : (r.threshold > 0 ? r.threshold - 1 : 0));
    }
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
    for (SST_StatusGroup* g = SST_GroupFirst(); g != nullptr; g = g->next) {
        for (const SST_FlagDef* f = g->flags; f != nullptr && f->name != nullptr; ++f) {
            for (const SST_MasterRow* m = SST_MasterRows; m->name != nullptr; ++m) {
                if (std::string(m->name) != f->name) continue;
                if (m->kind == SST_KIND_DIGITAL_INPUT) IOS_SimPointForce(f->name, static_cast<u8>(f->high));
                if (m->kind == SST_KIND_ANALOG_INPUT) IOS_SimGroupForce(f->name, (f->low + f->high) / 2);
            }
        }
    }
}

using roada::Bytes;
using roada::Hex;

class RoadARealTest : public FirmwareTest {
  protected:
    virtual std::vector<PRD_OptionId> Options() const { return {PRD_OPT_AUTOLOADER}; }
    void SetUp() override {
        Stuck().clear();
        g_open_panel = false;
        stepper_test::StoreOptions(Options());
        const bool autoloader = !Options().empty();
        StepperBoard::Install();
        FwBoot();
        Command("verbose user level expert");
        Command("verbose level expert all");
        Run([&, autoloader] {
            MediaSlotOneName();
            MachineHealthy();
            u8 on = 0;
            for (int i = 0; i < 400 && on == 0; ++i) {
                NU_Sleep(1);
                PRD_PowerSuppliesStateGet(nullptr, &on);
            }
            ASSERT_EQ(on, 1) << "the power supplies came on";
            // Only the load table, engine, unload table and ejector run for
            // real (with the distribution board): the feed devices this
            // machine's tables never use stay simulated.
            const PRD_SimulationMask mask = PRD_SIM_CARRIAGE | PRD_SIM_DRUM | PRD_SIM_HEAD | PRD_SIM_PROCESSOR0 |
                                            (PRD_SIM_PROCESSOR0 << 1) | (PRD_SIM_PROCESSOR0 << 2);
            ASSERT_EQ(PRD_SimulationApply(mask), 0);
            if (autoloader) {
                // The plate on the load table touches the drum's pins at the
                // table's end of travel.
                for (const char* pin : {"REG_Sensor0", "REG_Sensor1", "REG_Sensor2"})
                    StepperBoard::Get().SensorAdd(MDHCTP_Motors[2], pin, -1000.0, 10.0);
                // The ejector's push brings the plate to the processor's entry.
                StepperBoard::Get().SensorAdd(MDHCTP_Motors[4], "SPI_SensorSidePlateProcessor", 3000.0, 1e9);
            }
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
                             std::string* out) {
        std::string why;
        ASSERT_TRUE(roada::Flush(*ws_, 6000, &why)) << why << "\n" << console_.Fresh();
        const bool ran = roada::Image(*ws_, image_id, 20000, job, &why);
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

// The whole job on the real paths: each device runs its own sequences (no
// simulated step), every stepper axis moves, the statuses come in order and
// the image ends complete.
TEST_F(RoadARealTest, PlateJobRunsToImageComplete) {
    roada::Job job;
    std::string out;
    ASSERT_NO_FATAL_FAILURE(RunsToImageComplete(
        0x31,
        {") Loadtable Grab: Waiting for button\n", ") Engine Load: TEC put clamps on drum\n",
         ") Engine Load: Drum balance\n", ") Unloadtable Unload: Move to eject position\n",
         ") Ejector Eject: Check that the plate reached the processor\n", "(ID:49) Plot: Completed\n"},
        &job, &out));
    // The load prompt went up and the machine took it down itself.
    EXPECT_HAS(out, "Adding prompt handle");
    EXPECT_HAS(out, "Removing prompt handle");
    for (u16 i : {2, 3, 4}) EXPECT_GT(StepperBoard::Get().Of(MDHCTP_Motors[i]).moves, 0u) << "axis " << i;
    const std::vector<std::pair<u16, u16>> want = {{48, 368}, {48, 288}, {80, 304}, {96, 320}, {128, 16}};
    size_t at = 0;
    std::string seen;
    for (const auto& c : job.changes) {
        if (at < want.size() && c == want[at]) ++at;
        seen += std::to_string(c.first) + "/" + std::to_string(c.second) + " ";
    }
    EXPECT_EQ(at, want.size()) << seen;
}

// The default machine (no autoloader): the engine alone on its real paths,
// the operator registering the plate on the pins and taking it off after.
class ManualRoadARealTest : public RoadARealTest {
  protected:
    std::vector<PRD_OptionId> Options() const override { return {}; }
};

TEST_F(ManualRoadARealTest, PlateJobRunsToImageComplete) {
    roada::Job job;
    std::string out;
    RunsToImageComplete(0x34,
                        {") Engine Load: Waiting for plate registration\n", ") Engine Load: Drum balance\n",
                         ") Engine Unload: Waiting for media removal\n", "(ID:52) Plot: Completed\n"},
                        &job, &out);
}

// A sensor that never arrives (the roller's, on the way to the plate's
// wrap): the engine names its fault in the suspend prompt; the operator's
// Cancel ends the image in ERROR and the image ends, nothing hangs.
TEST_F(RoadARealTest, SensorThatNeverArrivesEndsInItsFaultAndAnImageError) {
    std::string why;
    ASSERT_TRUE(roada::Flush(*ws_, 6000, &why)) << why << "\n" << console_.Fresh();
    Stuck().insert("RLR_SensorOn");
    ASSERT_EQ(0, roada::ImgStart(*ws_, 0x32));
    auto status = [] { return roada::Task(0x32) != nullptr ? roada::Task(0x32)->status.Status : 0; };
    ASSERT_TRUE(KRN_RunUntil([] { return roada::Task(0x32)->status.GuiStatus == 368; }, 4000));
    ASSERT_EQ(0, ws_->Code(1282, Hex("0032 00 0C")));
    const u16 shown = SuspendShown([](u16 code) { return code != 0; });
    ASSERT_NE(0, shown) << console_.Fresh();
    EXPECT_EQ(ERR_ParamErrorCodeGet(shown), 40616) << console_.Text();
    EXPECT_HAS(console_.Text(), ") Engine Load: Roller on\n");
    // Released, the engine takes the plate off and asks the operator to
    // remove it; once removed, the request fails.
    EXPECT_FALSE(Press("Cancel")) << "not offered";
    ASSERT_TRUE(Press("Release"));
    ASSERT_NE(0, SuspendShown([](u16 code) { return ERR_ParamErrorCodeGet(code) == 40256; })) << console_.Fresh();
    Run([] {
        for (const char* ps : {"PS_LoadTable1", "PS_LoadTable2", "PS_LoadTable3"}) Put(ps, 0);  // taken away
    });
    ASSERT_TRUE(Press("Media Removed"));
    ASSERT_TRUE(KRN_RunUntil([&] { return status() == GIM_IMAGE_ERROR; }, 20000)) << console_.Fresh();
    // The image's error: the plate released and removed.
    EXPECT_EQ(roada::Task(0x32)->error.base, 40213);
    EXPECT_EQ(0, ws_->Code(1283, Hex("0032")));
    ASSERT_TRUE(KRN_RunUntil([&] { return status() == MIC_IMAGE_COMPLETE; }, 20000)) << console_.Fresh();
    u16 code = 0xFFFF;
    const Bytes end = ws_->Answer(1281, Hex("0032"), &code);
    EXPECT_EQ(0, code);
    EXPECT_FALSE(end.empty()) << "Img End answers with the error payload";
}

// With the distribution board real, a panel opened while the load table
// waits for the operator aborts the table's command with the panel's own
// fault, and the abort listing names it.
TEST_F(RoadARealTest, OpenPanelAbortsWithItsNamedFault) {
    std::string why;
    ASSERT_TRUE(roada::Flush(*ws_, 6000, &why)) << why << "\n" << console_.Fresh();
    g_open_panel = true;
    ASSERT_EQ(0, roada::ImgStart(*ws_, 0x33));
    const u16 shown = SuspendShown([](u16 code) { return code != 0; });
    ASSERT_NE(0, shown) << console_.Fresh();
    EXPECT_EQ(ERR_ParamErrorCodeGet(shown), 35736) << console_.Text();
    EXPECT_HAS(Command("abort faults"), "System fault:           35736");
}

}  // namespace
