// The cassette, picker and plenum mechanisms on their real paths, inside the
// whole firmware on the virtual clock: a small plant moves the elevator while
// its run drive is on and drives the ladder and working-height sensors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Board/IOS/IOS.h"
#include "Core/BOS/BOSPRIV.h"
#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Core/STG/STGPRIV.h"
#include "Ctp/CTP.h"
#include "MDH/MDHCTP.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"
#include "Prd/PRDPRIV.h"
#include "support/ACTUATIONPLANT.h"
#include "support/FIRMWAREBOOT.h"
#include "support/HEALTHYINPUTS.h"

namespace {

bool Out(const char* name) { return IOS_PointRead(MDHCTP_Point(name)) != 0; }
void Force(const char* name, bool on) { IOS_SimPointForce(name, on ? 1 : 0); }

// The elevator: position in units, 100 per cassette level; the working
// heights (load/unload, lock/eject, pick) lie above each level's ladder
// sensor, clear of the level's bottom and top.
volatile s32 g_pos = 0;
volatile bool g_plant = false;
volatile u32 g_zone_during_sweep = 0xFF;
void PlantSensors() {
    const s32 p = g_pos;
    static const char* const ladder[4] = {"MCU_SensorCassettePos1", "MCU_SensorCassettePos2", "MCU_SensorCassettePos3",
                                          "MCU_SensorCassettePos4"};
    for (s32 k = 0; k < 4; ++k) Force(ladder[k], p >= (k + 1) * 100);
    const s32 band = p % 100;
    Force("MCU_SensorCassettePickPos", p >= 100 && band >= 60 && band < 90);
    Force("MCU_SensorLockEjectPos", p >= 100 && band >= 40 && band < 50);
    Force("MCU_SensorLoadUnloadPos", p >= 100 && band >= 20 && band < 30);
}
// The elevator's runs since the trace was cleared: each a stretch at one
// speed and direction.
struct Stretch {
    s32 from, to;
    bool slow, down;
};
Stretch g_runs[32];
u32 g_run_count = 0;
volatile bool g_running = false;
void PlantTick(UNSIGNED) {
    if (!g_plant || !Out("MCU_MotorRunDrive")) {
        g_running = false;
        return;
    }
    const bool slow = Out("MCU_MotorSlowDrive"), down = Out("MCU_MotorDownDrive");
    const s32 step = slow ? 1 : 5;
    s32 p = g_pos + (down ? -step : step);
    if (p < 0) p = 0;
    if (p > 499) p = 499;
    Stretch* last = g_run_count > 0 ? &g_runs[g_run_count - 1] : nullptr;
    if (last == nullptr || !g_running || last->slow != slow || last->down != down) {
        if (g_run_count < 32) g_runs[g_run_count++] = Stretch{g_pos, p, slow, down};
    } else {
        last->to = p;
    }
    g_running = true;
    g_pos = p;
    if (Out("MCU_MotorDownDrive") && !Out("MCU_MotorSlowDrive")) g_zone_during_sweep = MDHCTPCASSETTE_ZoneOwner;
    PlantSensors();
}

void MechanismsTick(UNSIGNED);

struct Reply {
    u16 kind = 0, code = 0;
    bool done = false;
};
Reply g_reply;
void Callback(MSG_Message* m, UNSIGNED) {
    MSG_TypeGet(m, &g_reply.kind);
    MSG_StateCodeGet(m, &g_reply.code);
    if (g_reply.kind == MSG_KIND_ERROR) g_reply.code = ERR_ParamErrorCodeGet(MSG_ErrorMessageToError(m));
    // A cancelled, aborted or released command reports its reason as the state's parameter.
    if (g_reply.kind == MSG_KIND_STATE &&
        (g_reply.code == MDH_CTL_CANCELLED || g_reply.code == MDH_CTL_ABORTED || g_reply.code == MDH_CTL_RELEASED)) {
        u32 reason = 0;
        MSG_StateParamGet(m, 0, &reason);
        g_reply.kind = MSG_KIND_ERROR;
        g_reply.code = static_cast<u16>(reason);
    }
    if (g_reply.kind == MSG_KIND_ERROR || g_reply.code == MDH_CTL_DONE || g_reply.code == 1 ||
        g_reply.code == MDH_CTL_SUSPENDED)
        g_reply.done = true;
    MSG_Release(m);
}

class DeviceTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FwBoot();
        PRD_Cached.autoloader = 1;
        PRD_Cached.mcu = 1;
    }
    // The cassette on its real path; the picker and fetcher simulated (safe).
    static void RealCassette() {
        MDH_Simulation = 0;
        MDHCORE_FlagSet(MDH_CASSETTE, MDHFRDEF_TASK_SIMULATED, 0);
        MDHCORE_FlagSet(MDH_PICKER, MDHFRDEF_TASK_SIMULATED, 1);
        MDHCORE_FlagSet(MDH_FETCHER, MDHFRDEF_TASK_SIMULATED, 1);
        // Lock cylinder in the lock position, nothing on the cart.
        IOS_PointWrite(MDHCTP_Point("MCU_CassetteLockDrive"), 1);
        IOS_PointWrite(MDHCTP_Point("MCU_CassetteEjectDrive"), 0);
        Force("MCU_SensorLockCylinder1", true);
        Force("MCU_SensorCassetteLockedCart1", false);
        Force("MCU_SensorCassetteLockedCart2", false);
    }
    static u16 Command(u16 processor, u16 code, MDS_MediaArguments* args = nullptr, u32 ticks = 6000) {
        g_reply = Reply{};
        EXPECT_EQ(MDHCORE_CommandSend(processor, code, 0, Callback, args), 0);
        for (u32 i = 0; i < ticks && !g_reply.done; ++i) NU_Sleep(1);
        EXPECT_TRUE(g_reply.done) << code;
        return g_reply.kind == MSG_KIND_ERROR ? g_reply.code : 0;
    }
    // Four cassettes installed and in, the elevator just above level 1 with
    // the plant about to run: ready for the validation sweep.
    static void SweepReady() {
        RealCassette();
        for (u16 b = 0; b < 4; ++b) {
            MDHCTP_Bays[b].cassette_installed = 1;
            MDHCTP_Bays[b].cassette_present = 1;
        }
        Force("MCU_SensorCassetteIn", true);
        Force("MCU_SensorCartHome", true);
        g_pos = 120;
        PlantSensors();
        g_plant = true;
    }
    // Ready for a pick positioning: the sweep's set-up, the cart at home
    // only, a plate on top of the stack, the elevator and mechanism plants running.
    static void PickReady(NU_TIMER* plant, NU_TIMER* mechanisms) {
        SweepReady();
        Force("MCU_SensorCartPark", false);
        IOS_SimGroupForce("AI_PL_SensorSlipsheet", 100);
        NU_Create_Timer(plant, "PLANT", PlantTick, 0, 1, 1, NU_ENABLE_TIMER);
        NU_Create_Timer(mechanisms, "MECHS", MechanismsTick, 0, 1, 1, NU_ENABLE_TIMER);
    }
};

// The elevator's motor run time is added up in TotalMCUMotorRunTime (whole
// seconds of 20 ticks) at each stop. Once the total reaches 10800 s a
// lubrication is due: the lubricator runs with the motor from its next start
// until the motor has run more than 75 s with it, when the total starts
// again from 0.
// A machine with the elevator stored as fitted from its start: the motor's
// status group watches its run output.
class McuMotorTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FwEarlierStart([] {
            for (PRD_OptionId id : {PRD_OPT_AUTOLOADER, PRD_OPT_MCU}) ASSERT_EQ(PRD_OptionStoredSet(id, 1), 0) << id;
        });
        FwBoot();
    }
};

TEST_F(McuMotorTest, RunTimeIsCountedAndLubricatesOnceDue) {
    Run([&] {
        // Nothing of the machine's supervision stops the motor.
        StatusInputsHealthy();
        // The supervision's first look at the motor: a short run it sees start and stop.
        for (const u8 on : {1, 0}) {
            IOS_PointWrite(MDHCTP_Point("MCU_MotorRunDrive"), on);
            NU_Sleep(200);
        }
        const u32 start = 10700;
        ASSERT_EQ(PRM_KeyElementWrite(4525, 0, 0, &start, 4), 0);
        struct Row {
            u32 seconds;
            bool lubricating;  // while this run lasts
            u32 total;         // stored after it
        } const rows[] = {
            {50, false, 10750},  // below the threshold
            {60, false, 10810},  // reaches it: due from the next start
            {40, true, 10850},   // 40 s with the lubricator
            {35, true, 10885},   // 75 s: not yet more than 75
            {1, true, 0},        // 76 s: done, the total starts again
            {10, false, 10},
            {5, false, 10},  // the store refuses it: the total stays
        };
        for (const Row& r : rows) {
            const std::string what = std::to_string(r.seconds) + " s to " + std::to_string(r.total);
            // Started mid-second, so that whole seconds are counted.
            while (NU_Retrieve_Clock() % 20 != 5) NU_Sleep(1);
            IOS_PointWrite(MDHCTP_Point("MCU_MotorRunDrive"), 1);
            NU_Sleep(r.seconds * 20 - 5);
            EXPECT_EQ(Out("MCU_ElectroLubeDrive"), r.lubricating) << what;
            NU_Sleep(5);
            const bool refused = &r == &rows[sizeof rows / sizeof rows[0] - 1];
            if (refused) STGMEDIA_SaveFailuresInject(1);
            console_.Fresh();
            IOS_PointWrite(MDHCTP_Point("MCU_MotorRunDrive"), 0);
            NU_Sleep(40);  // seen stopped
            STGMEDIA_SaveFailuresInject(0);
            const std::string out = console_.Fresh();
            EXPECT_EQ(Has(out, "Error in setting the total motor run time parameter\n"), refused) << what;
            EXPECT_EQ(Has(out, "*** Unsolicited Message 33625"), refused) << what;
            EXPECT_FALSE(Out("MCU_ElectroLubeDrive")) << what << ": off with the motor";
            u32 total = 0;
            PRM_KeyRead(4525, 0, 0, &total);
            EXPECT_EQ(total, r.total) << what;
            EXPECT_EQ(MDHCTP_Mh.total_mcu_motor_run_time, r.total) << what;
        }
    });
}

TEST_F(DeviceTest, LadderAndPositionBits) {
    Run([&] {
        RealCassette();
        static const char* const ladder[4] = {"MCU_SensorCassettePos1", "MCU_SensorCassettePos2", "MCU_SensorCassettePos3",
                                              "MCU_SensorCassettePos4"};
        for (u32 l = 0; l < 16; ++l) {
            for (u32 b = 0; b < 8; ++b) {
                for (u32 k = 0; k < 4; ++k) Force(ladder[k], (l >> k) & 1);
                Force("MCU_SensorCassettePickPos", b & 1);
                Force("MCU_SensorLoadUnloadPos", b & 2);
                Force("MCU_SensorLockEjectPos", b & 4);
                NU_Sleep(1);
                u16 level = 99;
                u8 bits = 99;
                const u16 status = MDHCTPCASSETTE_McuPositionGet(&level, &bits);
                const s32 want_level = l == 0 ? 0 : l == 1 ? 1 : l == 3 ? 2 : l == 7 ? 3 : l == 15 ? 4 : -1;
                if (want_level < 0) {
                    EXPECT_EQ(status, 40330) << l << " " << b;
                    EXPECT_EQ(level, 0);
                    EXPECT_EQ(bits, 0);
                    continue;
                }
                EXPECT_EQ(level, want_level) << l;
                if (b >= 6) {
                    EXPECT_EQ(status, 40340) << l << " " << b;
                    EXPECT_EQ(bits, 0);
                    continue;
                }
                static const u8 want_bits[6] = {0, 1, 4, 5, 2, 3};
                EXPECT_EQ(status, 0) << l << " " << b;
                EXPECT_EQ(bits, want_bits[b]) << l << " " << b;
            }
        }
    });
}

TEST_F(DeviceTest, LevelMovesDriveTheElevatorAndStop) {
    NU_TIMER plant;
    Run([&] {
        RealCassette();
        NU_Create_Timer(&plant, "PLANT", PlantTick, 0, 1, 1, NU_ENABLE_TIMER);
        struct Row {
            s32 from;
            u16 code;
            s32 level;
        };
        // From → to: up and down, fast, ending on the level's band with the motor off.
        const Row rows[] = {{0, 7324, 4}, {450, 7321, 2}, {210, 7319, 0}, {20, 7320, 1}, {150, 7320, 1}};
        for (const Row& r : rows) {
            g_pos = r.from;
            PlantSensors();
            g_plant = true;
            NU_Sleep(2);
            EXPECT_EQ(Command(MDH_CASSETTE, r.code), 0) << r.code;
            EXPECT_EQ(g_pos / 100, r.level) << "from " << r.from << " code " << r.code;
            EXPECT_FALSE(Out("MCU_MotorRunDrive"));
            EXPECT_EQ(MDHCTPCASSETTE_ZoneOwner, MDHCTP_ZONE_FREE) << "a finished move gives the zone back";
        }
        // A jog keeps the zone (the motor still runs) until the stop.
        g_pos = 150;
        PlantSensors();
        EXPECT_EQ(Command(MDH_CASSETTE, 7316), 0);
        EXPECT_TRUE(Out("MCU_MotorRunDrive") && Out("MCU_MotorSlowDrive") && !Out("MCU_MotorDownDrive"));
        EXPECT_EQ(MDHCTPCASSETTE_ZoneOwner, MDHCTP_ZONE_CASSETTE);
        EXPECT_EQ(Command(MDH_CASSETTE, 7318), 0);
        EXPECT_FALSE(Out("MCU_MotorRunDrive"));
        EXPECT_EQ(MDHCTPCASSETTE_ZoneOwner, MDHCTP_ZONE_FREE);
        // A cassette still on the cart stops every move before it starts.
        Force("MCU_SensorCassetteLockedCart1", true);
        const s32 before = g_pos;
        EXPECT_EQ(Command(MDH_CASSETTE, 7324, nullptr, 200), 40320);
        EXPECT_EQ(g_pos, before);
        EXPECT_FALSE(Out("MCU_MotorRunDrive"));
        g_plant = false;
        NU_Control_Timer(&plant, NU_DISABLE_TIMER);
    });
}

TEST_F(DeviceTest, ValidationSweepHoldsTheZone) {
    NU_TIMER plant;
    Run([&] {
        SweepReady();
        g_zone_during_sweep = 0xFF;
        NU_Create_Timer(&plant, "PLANT", PlantTick, 0, 1, 1, NU_ENABLE_TIMER);
        EXPECT_EQ(Command(MDH_CASSETTE, 7307), 0);
        EXPECT_EQ(g_zone_during_sweep, MDHCTP_ZONE_CASSETTE) << "the sweep ran without the zone";
        EXPECT_EQ(MDHCTPCASSETTE_ZoneOwner, MDHCTP_ZONE_FREE);
        EXPECT_LT(g_pos, 100);
        EXPECT_FALSE(Out("MCU_MotorRunDrive"));
        g_plant = false;
        NU_Control_Timer(&plant, NU_DISABLE_TIMER);
    });
}

// The other mechanisms of a positioning (cart pin, lock cylinder, slipsheet
// mirror) follow their drives; the elevator's own sensors are the plant's.
void MechanismsTick(UNSIGNED) {
    actuation_plant::Serve([](const char* name, u8 on) {
        if (name != nullptr && std::strncmp(name, "MCU_SensorCassettePos", 21) != 0 &&
            std::strcmp(name, "MCU_SensorCassettePickPos") != 0 && std::strcmp(name, "MCU_SensorLockEjectPos") != 0 &&
            std::strcmp(name, "MCU_SensorLoadUnloadPos") != 0)
            IOS_SimPointForce(name, on);
    });
}

// Positioning for a pick brings the elevator to the level below the bay
// from above, whatever level it starts from: up past the bay's level first
// when it stands below it, straight down when above; then the slow climb
// ends at the bay's pick height.
TEST_F(DeviceTest, PickPositionIsApproachedFromAbove) {
    NU_TIMER plant, mechanisms;
    Run([&] {
        PickReady(&plant, &mechanisms);
        const struct {
            u16 bay;
            s32 from;
        } rows[] = {{3, 50}, {3, 150}, {3, 250}, {3, 330}, {3, 450}, {1, 10}, {1, 150}, {4, 120}};
        for (const auto& r : rows) {
            g_pos = r.from;
            PlantSensors();
            g_run_count = 0;
            MDHCTPCASSETTE_AtPickPosition = 0;
            MDHCORE_FaultSet(MDH_CASSETTE, 0, 0);
            NU_Sleep(2);
            MDS_MediaArguments a{};
            a.Verified = 1;
            a.Bay = r.bay;
            a.MediaType = 1;
            a.MediaIndex = 1;
            g_reply = Reply{};
            ASSERT_EQ(MDHCORE_CommandSend(MDH_CASSETTE, 7303, 0, Callback, &a), 0);
            const bool placed = KRN_RunUntil([] { return actuation_plant::At(MDH_CASSETTE, "Wait for trigger") || g_reply.done; }, 20000);
            ASSERT_TRUE(placed && !g_reply.done) << r.bay << " from " << r.from << " " << MDHCORE_CurrentStepGet(MDH_CASSETTE)
                                                 << " " << g_reply.code;
            const s32 level = r.bay * 100;
            // At the bay's pick height after a slow climb that began on the level below.
            EXPECT_GE(g_pos, level + 60) << r.bay << " from " << r.from;
            EXPECT_LT(g_pos, level + 70) << r.bay << " from " << r.from;
            ASSERT_GE(g_run_count, 2u) << r.bay << " from " << r.from;
            const Stretch& climb = g_runs[g_run_count - 1];
            const Stretch& before = g_runs[g_run_count - 2];
            EXPECT_TRUE(climb.slow && !climb.down) << r.bay << " from " << r.from;
            // The fast run before it came down onto the level below the bay.
            EXPECT_TRUE(!before.slow && before.down) << r.bay << " from " << r.from;
            EXPECT_GE(before.from, level) << r.bay << " from " << r.from;
            EXPECT_GE(before.to, level - 100) << r.bay << " from " << r.from;
            EXPECT_LT(before.to, level) << r.bay << " from " << r.from;
            // Below the bay's level it went up to it first, and only then.
            u32 ups = 0;
            for (u32 i = 0; i + 1 < g_run_count; ++i) ups += !g_runs[i].down ? 1 : 0;
            EXPECT_EQ(ups, r.from < level ? 1u : 0u) << r.bay << " from " << r.from;
            // The picker took its plate: the position ends.
            MDHCTPCASSETTE_CassetteTriggerSet(1);
            EXPECT_TRUE(KRN_RunUntil([] { return MDH_Processors[MDH_CASSETTE].state == MDH_STATE_IDLE; }, 20000));
            MDHCTPCASSETTE_ControlRelease();
        }
        g_plant = false;
        NU_Control_Timer(&plant, NU_DISABLE_TIMER);
        NU_Control_Timer(&mechanisms, NU_DISABLE_TIMER);
    });
}

// The cassette books what it found and did in the store: a refused save
// stops the validation sweep and "Set the cassette OUT status" with the
// store's fault on the cassette (the load table's record untouched), instead
// of reporting bays the store never took.
TEST_F(DeviceTest, RefusedSavesStopTheCassetteSteps) {
    NU_TIMER plant;
    Run([&] {
        // The sweep on the real path.
        SweepReady();
        NU_Create_Timer(&plant, "PLANT", PlantTick, 0, 1, 1, NU_ENABLE_TIMER);
        MDHCORE_FaultSet(MDH_LOADTABLE, 0, 0);
        STGMEDIA_SaveFailuresInject(1000);
        EXPECT_EQ(ERR_ParamErrorCodeGet(Command(MDH_CASSETTE, 7307)), STG_ERR_SAVE_FAILED);
        STGMEDIA_SaveFailuresInject(0);
        EXPECT_FALSE(Out("MCU_MotorRunDrive"));
        g_plant = false;
        NU_Control_Timer(&plant, NU_DISABLE_TIMER);
        u16 code = 0;
        u32 buttons = 0;
        MDHCORE_FaultGet(MDH_LOADTABLE, &code, &buttons);
        EXPECT_EQ(code, 0) << "the sweep's fault belongs to the cassette";
        // An unload: the stack shift, the first thing the step books, refused.
        MDH_Simulation = 1;
        MDS_MediaArguments a{};
        a.Verified = 1;
        a.Bay = 2;
        a.MediaType = 1;
        ASSERT_TRUE(MDHCTPUTIL_StackShiftSet(1, 4000));
        ASSERT_TRUE(MDHCTPUTIL_CassettePresentSet(1, 1));
        FirmwareTest::Command("verbose user level service");
        FirmwareTest::Command("verbose level service all");
        console_.Fresh();
        g_reply = Reply{};
        STGMEDIA_SaveFailuresInject(1000);
        ASSERT_EQ(MDHCORE_CommandSend(MDH_CASSETTE, 7306, 0, Callback, &a), 0);
        for (u32 i = 0; i < 6000 && !MDHCORE_SuspendedCheck(MDH_CASSETTE) && !g_reply.done; ++i) NU_Sleep(1);
        STGMEDIA_SaveFailuresInject(0);
        ASSERT_NE(MDHCORE_SuspendedCheck(MDH_CASSETTE), 0);
        EXPECT_TRUE(actuation_plant::At(MDH_CASSETTE, "Set the cassette OUT status"));
        MDHCORE_FaultGet(MDH_CASSETTE, &code, &buttons);
        EXPECT_EQ(ERR_ParamErrorCodeGet(code), STG_ERR_SAVE_FAILED);
        MDHCORE_FaultGet(MDH_LOADTABLE, &code, &buttons);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(MDHCTP_Bays[1].stack_shift, 4000);
        NU_Sleep(2);
        const std::string out = console_.Fresh();
        EXPECT_HAS(out, "Error in setting the stack shift parameter\n");
        EXPECT_LACKS(out, "Error in setting the cassette present parameter");
        EXPECT_LACKS(out, "Cassette Unload: Move to the unload position");
    });
}

// The cassette's steps on the real path with the elevator and mechanism
// plants: a positioning for a bay whose cassette the store books as out
// stops at "Move to pick position" with 40308 before the
// elevator moves; an unload whose "cassette out" booking the store refuses
// (the stack shift before it taken) stops at "Set the cassette OUT status"
// with the store's fault, the cassette still booked present.
TEST_F(DeviceTest, CassetteFaultsStopTheirSteps) {
    NU_TIMER plant, mechanisms;
    Run([&] {
        PickReady(&plant, &mechanisms);
        FirmwareTest::Command("verbose user level service");
        FirmwareTest::Command("verbose level service all");
        struct Row {
            const char* what;
            u16 code;
            u16 present;       // what the store books for bay 2 before
            u32 saves_before;  // saves the store takes before it refuses (1000: it refuses none)
            const char* step;
            u16 fault;
        } const rows[] = {
            {"cassette booked out", 7303, 0, 1000, "Cassette Position: Move to pick position", 40308},
            {"cassette out refused", 7306, 1, 1, "Cassette Unload: Set the cassette OUT status", STG_ERR_SAVE_FAILED},
        };
        for (const Row& r : rows) {
            ASSERT_TRUE(MDHCTPUTIL_CassettePresentSet(1, r.present));
            ASSERT_TRUE(MDHCTPUTIL_StackShiftSet(1, 4000));
            g_pos = 150;
            PlantSensors();
            MDHCTPCASSETTE_AtPickPosition = 0;
            MDHCORE_FaultSet(MDH_CASSETTE, 0, 0);
            NU_Sleep(2);
            MDS_MediaArguments a{};
            a.Verified = 1;
            a.Bay = 2;
            a.MediaType = 1;
            a.MediaIndex = 1;
            console_.Fresh();
            g_reply = Reply{};
            if (r.saves_before < 1000) STGMEDIA_SaveFailuresInject(1000, r.saves_before);
            ASSERT_EQ(MDHCORE_CommandSend(MDH_CASSETTE, r.code, 0, Callback, &a), 0) << r.what;
            const bool stopped = KRN_RunUntil([] { return MDHCORE_SuspendedCheck(MDH_CASSETTE) != 0 || g_reply.done; }, 40000);
            STGMEDIA_SaveFailuresInject(0);
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            ASSERT_TRUE(stopped && MDHCORE_SuspendedCheck(MDH_CASSETTE) != 0)
                << r.what << " " << MDHCORE_CurrentStepGet(MDH_CASSETTE) << " " << g_reply.code << "\n" << out;
            EXPECT_STREQ(MDHCORE_CurrentStepGet(MDH_CASSETTE), r.step) << r.what;
            u16 code = 0;
            u32 buttons = 0;
            MDHCORE_FaultGet(MDH_CASSETTE, &code, &buttons);
            EXPECT_EQ(ERR_ParamErrorCodeGet(code), r.fault) << r.what;
            u16 present = 0xFFFF;
            PRM_KeyRead(2107, 1, 0, &present);
            EXPECT_EQ(present, r.present) << r.what;
            EXPECT_EQ(MDHCTP_Bays[1].cassette_present, r.present) << r.what;
            EXPECT_FALSE(Out("MCU_MotorRunDrive")) << r.what;
            if (r.code == 7303) {
                EXPECT_EQ(g_pos, 150) << r.what << ": the elevator moved";
            } else {
                EXPECT_EQ(MDHCTP_Bays[1].stack_shift, 0) << r.what << ": the stack shift before it is booked";
                EXPECT_HAS(out, "Error in setting the cassette present parameter\n");
                EXPECT_LACKS(out, "Cassette Unload: Move to the unload position");
            }
            ASSERT_TRUE(actuation_plant::AbortedToIdle(MDH_CASSETTE));
            MDHCTPCASSETTE_ControlRelease();
        }
        g_plant = false;
        NU_Control_Timer(&plant, NU_DISABLE_TIMER);
        NU_Control_Timer(&mechanisms, NU_DISABLE_TIMER);
    });
}

TEST_F(DeviceTest, SlipsheetClassification) {
    Run([&] {
        const u16 t = 350;
        EXPECT_EQ(MDHCTPCASSETTE_SSClassify(t, t), 0);      // plate
        EXPECT_EQ(MDHCTPCASSETTE_SSClassify(t + 1, t), 1);  // slipsheet
        EXPECT_EQ(MDHCTPCASSETTE_SSClassify(799, t), 1);
        EXPECT_EQ(MDHCTPCASSETTE_SSClassify(800, t), 2);  // bottom of the cassette
        MDHCTP_Bays[0].ss_sensor_adaptive_thresh = 0;
        MDHCTP_Bays[0].media_index = 9999;
        EXPECT_EQ(MDHCTPCASSETTE_SSThresholdGet(1), 350);
        MDHCTP_Bays[0].ss_sensor_adaptive_thresh = 2110;
        EXPECT_EQ(MDHCTPCASSETTE_SSThresholdGet(1), 2110);
    });
}

TEST_F(DeviceTest, FloatMatrix) {
    Run([&] {
        MDH_Simulation = 0;
        struct Row {
            u8 new_float, dm;
            u32 length;
            u8 motor, f1, f2;
        };
        // Float on with the subscan length over each machine kind.
        const Row rows[] = {
            {1, 1, 1650001, 0, 0, 0}, {1, 1, 1650000, 0, 1, 0}, {1, 1, 670001, 0, 1, 0},
            {1, 1, 670000, 0, 0, 1},  {1, 0, 800000, 0, 1, 0},  {0, 1, 800000, 0, 0, 0},
            {0, 0, 800000, 0, 0, 0},
        };
        for (const Row& r : rows) {
            for (const char* o : {"PL_PlateFloatMotorOnDrive", "PL_PlateFloat1Drive", "PL_PlateFloat2Drive"})
                IOS_PointWrite(MDHCTP_Point(o), 0);
            MDHCTP_Mh.hardware_config = r.new_float ? 0x8u : 0u;
            MDHCTP_Opt.dmpicker = r.dm;
            EXPECT_EQ(MDHCTPFETCHER_PlenumFloatOn(MDH_PICKER, r.length, 0), 1);
            EXPECT_EQ(Out("PL_PlateFloatMotorOnDrive"), r.motor != 0) << r.length;
            EXPECT_EQ(Out("PL_PlateFloat1Drive"), r.f1 != 0) << r.length << " dm " << (int)r.dm;
            EXPECT_EQ(Out("PL_PlateFloat2Drive"), r.f2 != 0) << r.length << " dm " << (int)r.dm;
        }
        // The older float, other picker: High and Low run the motor, Zero stops it.
        MDHCTP_Mh.hardware_config = 0;
        MDHCTP_Opt.dmpicker = 0;
        EXPECT_EQ(MDHCTPFETCHER_PlenumFloatHigh(MDH_PICKER, 0), 1);
        EXPECT_TRUE(Out("PL_PlateFloatMotorOnDrive") && Out("PL_PlateFloat1Drive"));
        EXPECT_EQ(MDHCTPFETCHER_PlenumFloatLow(MDH_PICKER, 0), 1);
        EXPECT_TRUE(Out("PL_PlateFloatMotorOnDrive") && !Out("PL_PlateFloat1Drive"));
        EXPECT_EQ(MDHCTPFETCHER_PlenumFloatZero(MDH_PICKER, 0), 1);
        EXPECT_FALSE(Out("PL_PlateFloatMotorOnDrive"));
        // With the bin door open the remover refuses before any output moves.
        Force("SSR_SensorBinDoorClosed", false);
        MDHCORE_FlagSet(MDH_FETCHER, MDHFRDEF_TASK_SIMULATED, 0);
        IOS_PointWrite(MDHCTP_Point("SSR_SlipsheetMotorOnDrive"), 0);
        EXPECT_EQ(MDHCTPFETCHER_SSRRollersOn(MDH_PICKER), 0);
        EXPECT_FALSE(Out("SSR_SlipsheetMotorOnDrive"));
        u16 code = 0;
        u32 buttons = 0;
        MDHCORE_FaultGet(MDH_PICKER, &code, &buttons);
        EXPECT_EQ(code, 45813);
        EXPECT_EQ(buttons, 1u);
    });
}

TEST_F(DeviceTest, SliderMatrixAndSuspendButtons) {
    Run([&] {
        // Bits: plate pick, slipsheet pick, bin stages; on valve on / off.
        const u8 want_on[4] = {0, 3, 2, 4};
        for (u16 pos = 0; pos < 4; ++pos) {
            u8 on = 0, off = 0;
            ASSERT_EQ(MDHCTPPICKER_SliderMatrix(pos, &on, &off), 1);
            EXPECT_EQ(on, want_on[pos]) << pos;
            EXPECT_EQ(off, static_cast<u8>(~want_on[pos] & 7)) << pos;
        }
        EXPECT_EQ(MDHCTPPICKER_SliderMatrix(4, nullptr, nullptr), 0);
        struct Row {
            u32 offered, left;
        };
        const Row rows[] = {{15, 9}, {6, 8}, {2, 8}, {32 | 4, 8}, {16, 16}, {1, 1}};
        for (u16 dev : {MDH_CASSETTE, MDH_PICKER}) {
            for (const Row& r : rows) {
                MDH_Processors[dev].buttons = r.offered;
                console_.Fresh();
                EXPECT_EQ(dev == MDH_CASSETTE ? MDHCTPCASSETTE_SuspendCheck() : MDHCTPPICKER_SuspendCheck(), 1);
                EXPECT_EQ(MDH_Processors[dev].buttons, r.left) << r.offered;
            }
        }
    });
}

TEST_F(DeviceTest, SimulatedSequencesWalkToTheirEnd) {
    Run([&] {
        MDH_Simulation = 1;
        MDS_MediaArguments a{};
        a.Verified = 1;  // taken as given: the devices get exactly these arguments
        a.Bay = 1;
        a.MediaType = 1;
        a.RequesterData = 7303;
        EXPECT_EQ(Command(MDH_CASSETTE, 7301, &a), 0);
        EXPECT_TRUE(MDHCORE_FlagCheck(MDH_CASSETTE, MDHFRDEF_TASK_INITIALIZED));
        // A positioning whose trigger says done ends after the first pick.
        MDHCTPCASSETTE_CassetteTriggerSet(1);
        EXPECT_EQ(Command(MDH_CASSETTE, 7303, &a), 0);
        EXPECT_EQ(MDHCTPPICKER_Trigger, 5u) << "the picker was told to pick";
        EXPECT_EQ(MDHCTPCASSETTE_ZoneOwner, MDHCTP_ZONE_FREE);
        EXPECT_EQ(Command(MDH_CASSETTE, 7306, &a), 0);
        EXPECT_EQ(Command(MDH_CASSETTE, 7305, &a), 0);
        EXPECT_EQ(Command(MDH_CASSETTE, 7304, &a), 0);
        EXPECT_EQ(Command(MDH_CASSETTE, MDH_CMD_RELEASE, &a), 0);
        EXPECT_EQ(Command(MDH_CASSETTE, 7322, &a), MDH_ERR_UNKNOWN_COMMAND);
        // The picker refuses to pick before its init.
        EXPECT_EQ(Command(MDH_PICKER, 7403, &a), 40405);
        EXPECT_EQ(Command(MDH_PICKER, 7402, &a), 0);
        MDHCTP_Bays[0].media_quantity = 3;
        MDHCTPFETCHER_Trigger = 0;
        MDHCTPPICKER_PickerTriggerSet(5);
        EXPECT_EQ(Command(MDH_PICKER, 7403, &a), 0);
        EXPECT_EQ(MDHCTPFETCHER_Trigger, 6u);
        EXPECT_EQ(MDHCTPPICKER_PlateLifted, 1);
        MDHCTP_Bays[0].media_quantity = 0;
        MDHCTPPICKER_PickerTriggerSet(5);
        MDHCTPCASSETTE_Trigger = 0;
        EXPECT_EQ(Command(MDH_PICKER, 7403, &a), 40302);
        EXPECT_EQ(MDHCTPCASSETTE_Trigger, 4u) << "the cassette hears the bay is empty";
        EXPECT_EQ(Command(MDH_PICKER, 7431, &a), MDH_ERR_UNKNOWN_COMMAND);
        // The delicate-media picker's commands.
        MDHCTP_Opt.dmpicker = 1;
        MDHCTP_Bays[0].media_quantity = 3;
        for (u16 code : {7432, 7433, 7434}) EXPECT_EQ(Command(MDH_PICKER, code, &a), 0) << code;
        for (u16 code : {7436, 7437}) {
            MDHCTPPICKER_PickerTriggerSet(5);
            EXPECT_EQ(Command(MDH_PICKER, code, &a), 0) << code;
        }
        MDHCTPPICKER_PickerTriggerSet(5);
        EXPECT_EQ(Command(MDH_PICKER, 7435, &a), 0);
        EXPECT_EQ(Command(MDH_PICKER, 7407, &a), 0);
        EXPECT_EQ(Command(MDH_PICKER, MDH_CMD_RELEASE, &a), 0);
        MDHCTP_Opt.dmpicker = 0;
    });
}

TEST_F(DeviceTest, LiftGivesUpAfterLiftCyclesPlusTwoAttempts) {
    FirmwareTest::Command("verbose user level debug");
    FirmwareTest::Command("verbose level debug all");
    Run([&] {
        MDH_Simulation = 0;
        MDHCORE_FlagSet(MDH_PICKER, MDHFRDEF_TASK_SIMULATED, 0);
        MDHCORE_FlagSet(MDH_CASSETTE, MDHFRDEF_TASK_SIMULATED, 1);
        MDHCORE_FlagSet(MDH_FETCHER, MDHFRDEF_TASK_SIMULATED, 1);
        MDHCORE_FlagSet(MDH_PICKER, MDHFRDEF_TASK_INITIALIZED, 1);
        // The bench machine's own aborts (an open hood) are not the picker's business here.
        MDHCORE_FlagSet(MDH_PICKER, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
        Force("PK_SensorPickerUp", false);  // the arm never comes up
        Force("PL_SensorSSMirrorIn", true);
        MDHCTPPICKER_RepickRequired = 1;
        MDS_MediaArguments a{};
        a.Verified = 1;  // taken as given: the devices get exactly these arguments
        a.Bay = 1;
        console_.Fresh();
        EXPECT_EQ(Command(MDH_PICKER, 7406, &a, 20000), 0);
        EXPECT_EQ(g_reply.code, MDH_CTL_SUSPENDED);
        NU_Sleep(2);
        const std::string out = console_.Fresh();
        const size_t n = Occurrences(out, "Picker up (no wait)");
        const u16 cycles = MDHCTPUTIL_PickerLiftCyclesGet(MDH_PICKER);
        EXPECT_EQ(n, cycles + 2u) << out;
        EXPECT_FALSE(Out("PK_PCupsAirjet1Drive")) << "a failed lift lets go of the cups";
    });
}

TEST_F(DeviceTest, CartWaitTimesOutAfter3600Ticks) {
    Run([&] {
        RealCassette();
        MDHCORE_FlagSet(MDH_CASSETTE, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
        // A cassette on the cart: Init asks for the cart to be pulled out.
        Force("MCU_SensorCassetteLockedCart1", true);
        Force("MCU_SensorCassetteLockedCart2", true);
        Force("MCU_SensorCassetteDoorOpen", true);
        Force("MCU_SensorCassetteDoorClosed", false);
        Force("MCU_SensorCartLockingPinUp", true);
        Force("MCU_SensorCartLockingPinDown", false);
        Force("MCU_SensorCartHome", false);
        Force("MCU_SensorCartPark", false);
        MDS_MediaArguments a{};
        a.Verified = 1;  // taken as given: the devices get exactly these arguments
        a.Bay = 1;
        const UNSIGNED start = NU_Retrieve_Clock();
        EXPECT_EQ(Command(MDH_CASSETTE, 7301, &a, 8000), 0);
        EXPECT_EQ(g_reply.code, MDH_CTL_SUSPENDED);
        EXPECT_GE(NU_Retrieve_Clock() - start, 3600u);
        u16 code = 0;
        u32 buttons = 0;
        MDHCORE_FaultGet(MDH_CASSETTE, &code, &buttons);
        EXPECT_EQ(code, 40337);
        EXPECT_STREQ(MDHCORE_CurrentStepGet(MDH_CASSETTE), "Cassette Init: Wait for the operator to pull out the cart");
        MDHCORE_FlagSet(MDH_CASSETTE, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 0);
    });
}

// The first row of the tables whose name is `name`.
const MDH_SequenceStep* RowNamed(const MDH_SequenceStep* (*table)(u16), const char* name) {
    for (u16 i = 0; i < 8 && table(i) != nullptr; ++i)
        for (const MDH_SequenceStep* r = table(i); r->routine != nullptr; ++r)
            if (std::strcmp(r->name, name) == 0) return r;
    return nullptr;
}

TEST_F(DeviceTest, StatusLightStepsFailWhenTheLightsCannotBeDriven) {
    Run([&] {
        MDH_Simulation = 1;
        struct Row {
            u16 processor;
            const MDH_SequenceStep* (*table)(u16);
            const char* name;
            u32 lit_before;  // the light state standing before the step
        } const rows[] = {
            {MDH_CASSETTE, MDHCTPCASSETTE_TableGet, "Cassette Position: Turn ON operator intervention status light", 0},
            {MDH_CASSETTE, MDHCTPCASSETTE_TableGet, "Cassette Position: Turn OFF operator intervention status light",
             1024},
            {MDH_PICKER, MDHCTPPICKER_TableGet, "Picker Pick: Prepare for pick", 0},
            {MDH_LOADTABLE, [](u16 i) { return i == 0 ? MDHCTPLOADTB_ReleaseTable() : nullptr; },
             "Loadtable Release: Turn off operator intervention status lights", 1024},
            {MDH_EJECTOR, MDHCTPEJECTOR_Table, "Ejector Eject: Turn on the \"media ejecting\" status lights", 0},
            {MDH_EJECTOR, MDHCTPEJECTOR_Table, "Ejector Eject: Turn off the \"media ejecting\" status lights", 128},
        };
        auto stand = [](u32 lit) {
            CTP_StatusLights_Control(0, 1);
            if (lit != 0) CTP_StatusLights_Control(lit, 1);
        };
        for (const Row& r : rows) {
            const MDH_SequenceStep* step = RowNamed(r.table, r.name);
            ASSERT_NE(step, nullptr) << r.name;
            MDHCORE_FaultSet(r.processor, 0, 0);
            MDH_Processors[r.processor].callback = Callback;  // for the steps' control messages
            stand(r.lit_before);
            // Every blink group out of reach: the lights cannot be driven.
            for (u16 i = 0; i < BOS_G.count; ++i) BOS_G.slots[i].handle ^= 0x8000;
            const u8 result = step->routine();
            for (u16 i = 0; i < BOS_G.count; ++i) BOS_G.slots[i].handle ^= 0x8000;
            EXPECT_EQ(result, 0) << r.name;
            u16 code = 0;
            u32 buttons = 0;
            MDHCORE_FaultGet(r.processor, &code, &buttons);
            EXPECT_EQ(code, BOS_ERR_HANDLE) << r.name;
            EXPECT_EQ(buttons, 15u) << r.name;
            // With the lights back the same step succeeds.
            stand(r.lit_before);
            EXPECT_EQ(step->routine(), 1) << r.name;
            MDH_Processors[r.processor].callback = nullptr;
        }
    });
}

// Simulation texts are debug-level output.
TEST_F(DeviceTest, SimulationTextsPrintAtDebugLevel) {
    MDS_MediaArguments a{};
    a.Verified = 1;
    a.Bay = 1;
    struct Level {
        const char* user;
        const char* all;
        bool shown;
    } const levels[] = {{"verbose user level expert", "verbose level expert all", false},
                        {"verbose user level debug", "verbose level debug all", true}};
    for (const Level& l : levels) {
        FirmwareTest::Command(l.user);
        FirmwareTest::Command(l.all);
        Run([&] {
            MDH_Simulation = 1;
            console_.Fresh();
            EXPECT_EQ(Command(MDH_CASSETTE, 7301, &a), 0);
            EXPECT_EQ(Command(MDH_PICKER, 7402, &a), 0);
            NU_Sleep(2);
            const std::string out = console_.Fresh();
            EXPECT_EQ(out.find("Cassette door closed ( simulation )\n") != std::string::npos, l.shown) << out;
            EXPECT_EQ(out.find("Picker up ( simulation )\n") != std::string::npos, l.shown) << out;
        });
    }
}

TEST(DeviceTables, EveryTableIsSound) {
    for (u16 i = 0; i < 7; ++i) {
        u16 row = 0;
        EXPECT_EQ(MDHCORE_SequenceValidate(MDHCTPCASSETTE_TableGet(i), &row), 0) << "cassette " << i << " row " << row;
    }
    for (u16 i = 0; MDHCTPPICKER_TableGet(i) != nullptr; ++i) {
        u16 row = 0;
        EXPECT_EQ(MDHCORE_SequenceValidate(MDHCTPPICKER_TableGet(i), &row), 0) << "picker " << i << " row " << row;
    }
    // The Position sequence's branches land where the handshake needs them.
    const MDH_SequenceStep* p = MDHCTPCASSETTE_TableGet(1);
    EXPECT_STREQ(p[8].name, "Cassette Position: Check if slipsheet disposal required");
    EXPECT_EQ(p[8].next_false, 114);
    EXPECT_STREQ(p[114].name, "Cassette Position: Wait for trigger");
    EXPECT_EQ(p[115].next_true, 2);
    EXPECT_EQ(p[115].next_false, 116);
    EXPECT_EQ(p[34].next_false, 25);
    EXPECT_EQ(p[78].next_false, 69);
    EXPECT_EQ(p[29].next_true, 35);
    EXPECT_EQ(p[73].next_true, 79);
    EXPECT_STREQ(p[111].name, "Cassette Position: Skip slipsheet disposal and continue");
    const MDH_SequenceStep* dm = MDHCTPCASSETTE_TableGet(2);
    EXPECT_EQ(dm[8].next_false, 65);
    EXPECT_EQ(dm[9].next_false, 2);
    EXPECT_EQ(dm[30].next_true, 36);
    EXPECT_EQ(dm[35].next_false, 26);
    EXPECT_STREQ(dm[64].name, "Cassette Position: Close cassette door (old MCU only)");
    EXPECT_EQ(dm[64].next_true, 3);
    const MDH_SequenceStep* ss = MDHCTPCASSETTE_TableGet(4);
    EXPECT_EQ(ss[65].next_false, 66);
    EXPECT_EQ(ss[70].next_false, 61);
    EXPECT_EQ(ss[58].next_false, 100);
    EXPECT_STREQ(ss[101].name, "Cassette SS Disposal: Release cassette control");
    const MDH_SequenceStep* load = MDHCTPCASSETTE_TableGet(5);
    EXPECT_EQ(load[2].next_true, 15);
    EXPECT_EQ(load[14].next_true, 51);
    EXPECT_EQ(load[40].next_false, 31);
    EXPECT_STREQ(load[68].name, "Cassette Load: Initialize Adaptive Slipsheet Threshold");
    const MDH_SequenceStep* init = MDHCTPCASSETTE_TableGet(0);
    EXPECT_EQ(init[23].next_true, 24);
    EXPECT_EQ(init[23].next_false, 34);
    EXPECT_EQ(init[13].next_true, 14);
}

}  // namespace
