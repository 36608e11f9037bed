// Cassette coordination inside the whole firmware (virtual clock): the
// interference zone between cassette, picker and fetcher, the trigger wait,
// the bay records and their bookkeeping, and the picker's punch-debris hold.
#include <gtest/gtest.h>

#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTP.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"
#include "Prd/PRDPRIV.h"
#include "support/FIRMWAREBOOT.h"

namespace {

UNSIGNED SemaCount(NU_SEMAPHORE* s) {
    CHAR name[16];
    UNSIGNED count = 0, waiting = 0;
    OPTION type = 0;
    NU_TASK* first = nullptr;
    NU_Semaphore_Information(s, name, &count, &type, &waiting, &first);
    return count;
}

class CassCoordTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FwBoot();
        PRD_Cached.autoloader = 1;
        PRD_Cached.mcu = 1;
        Command("verbose user level debug");
        Command("verbose level debug all");
    }
};

u16 g_callback_bay = 0;
void BayCallback(u16 bay) { g_callback_bay = bay; }

TEST_F(CassCoordTest, InterferenceZoneOwnersAndTimeOut) {
    Run([&] {
        // The cassette step takes the zone once and a second time without the semaphore.
        EXPECT_EQ(MDHCTPCASSETTE_ControlObtain(), 1);
        EXPECT_EQ(MDHCTPCASSETTE_ControlObtain(), 1);
        EXPECT_EQ(MDHCTPCASSETTE_ZoneOwner, MDHCTP_ZONE_CASSETTE);
        EXPECT_EQ(SemaCount(&MDHCTP_CassSema), 0u);
        // Only the owner gives it back.
        EXPECT_EQ(MDHCTPCASSETTE_InterferenceZoneRelease(MDHCTP_ZONE_PICKER), MDHCTP_ERR_ZONE_NOT_OWNER);
        EXPECT_EQ(MDHCTPCASSETTE_ControlRelease(), 1);
        EXPECT_EQ(SemaCount(&MDHCTP_CassSema), 1u);
        // A free zone released answers 0 and stays free.
        EXPECT_EQ(MDHCTPCASSETTE_InterferenceZoneRelease(MDHCTP_ZONE_CASSETTE), 0);
        EXPECT_EQ(SemaCount(&MDHCTP_CassSema), 1u);
        // Held by the picker: the cassette waits 6000 ticks, then 40304, owner kept.
        EXPECT_EQ(MDHCTPCASSETTE_InterferenceZoneObtain(MDHCTP_ZONE_PICKER), 0);
        EXPECT_EQ(MDHCTPCASSETTE_InterferenceZoneRelease(MDHCTP_ZONE_CASSETTE), MDHCTP_ERR_ZONE_NOT_OWNER);
        console_.Fresh();
        const UNSIGNED start = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPCASSETTE_InterferenceZoneObtain(MDHCTP_ZONE_CASSETTE), MDHCTP_ERR_ZONE_TIMEOUT);
        EXPECT_EQ(NU_Retrieve_Clock() - start, MDHCTP_ZONE_WAIT_TICKS);
        EXPECT_EQ(MDHCTPCASSETTE_ZoneOwner, MDHCTP_ZONE_PICKER);
        NU_Sleep(2);
        EXPECT_HAS(console_.Fresh(), "Cassette interference zone unexpectedly owned by 2\n");
        // The step records the time-out with buttons 15.
        EXPECT_EQ(MDHCTPCASSETTE_ControlObtain(), 0);
        u16 code = 0;
        u32 buttons = 0;
        MDHCORE_FaultGet(MDH_CASSETTE, &code, &buttons);
        EXPECT_EQ(code, MDHCTP_ERR_ZONE_TIMEOUT);
        EXPECT_EQ(buttons, 15u);
        EXPECT_EQ(MDHCTPCASSETTE_InterferenceZoneRelease(MDHCTP_ZONE_PICKER), 0);
        EXPECT_EQ(MDHCTPCASSETTE_ZoneOwner, MDHCTP_ZONE_FREE);
    });
}

TEST_F(CassCoordTest, PositionTriggerWaitEndsOnCancelOnlyWhenCancelled) {
    Run([&] {
        MDHCTPCASSETTE_Trigger = 4;
        static volatile u8 done = 0;
        done = 0;
        static NU_TASK waiter;
        static char stack[8192];
        NU_Create_Task(&waiter, "WAITER", [](UNSIGNED, VOID*) { done = MDHCTPCASSETTE_PositionTriggerWait() + 1; }, 0,
                       nullptr, stack, sizeof stack, 100, 0, NU_PREEMPT, NU_START);
        NU_Sleep(50);
        EXPECT_EQ(done, 0);  // 4 without a cancelled task: the wait goes on
        console_.Fresh();
        MDHCTPCASSETTE_CassetteTriggerSet(2);
        NU_Sleep(4);
        EXPECT_EQ(done, 2);
        EXPECT_HAS(console_.Fresh(), "F_CmdWaitForCassettePositionTrigger: Out of while loop\n");
        // Trigger 2 positions again and is consumed; anything else is FALSE.
        EXPECT_EQ(MDHCTPCASSETTE_PositionTriggerCheck(), 1);
        EXPECT_EQ(MDHCTPCASSETTE_Trigger, 0u);
        MDHCTPCASSETTE_Trigger = 1;
        EXPECT_EQ(MDHCTPCASSETTE_PositionTriggerCheck(), 0);
        EXPECT_EQ(MDHCTPCASSETTE_Trigger, 0u);
        MDHCTPCASSETTE_Trigger = 3;
        EXPECT_EQ(MDHCTPCASSETTE_PositionOrDisposalCheck(), 1);
        EXPECT_EQ(MDHCTPCASSETTE_DisposalTriggerCheck(), 1);
        EXPECT_EQ(MDHCTPCASSETTE_Trigger, 0u);
    });
}

TEST_F(CassCoordTest, BayStatusKinds) {
    Run([&] {
        struct Row {
            u16 start, kind, quantity;
            u8 empty;
        };
        // Simulated cassette: a plate taken from the last one empties the bay.
        const Row rows[] = {{5, 0, 0, 1}, {5, 1, 0, 0}, {5, 2, 6, 0}, {5, 3, 1, 0},
                            {5, 4, 4, 0}, {1, 4, 0, 1}, {0, 4, 0, 1}, {5, 5, 5, 0}};
        ASSERT_EQ(MDHCTPCASSETTE_BayStatusCallbackSet(2, BayCallback), 0);
        for (const Row& r : rows) {
            ASSERT_EQ(PRM_KeyElementWrite(2102, 1, 0, &r.start, 2), 0);
            MDHCTP_Bays[1].media_quantity = r.start;
            MDHCTPCASSETTE_BayMedia[1].empty = 7;
            g_callback_bay = 0;
            console_.Fresh();
            ASSERT_EQ(MDHCTPCASSETTE_BayStatusUpdate(2, r.kind), 0) << r.kind;
            u16 stored = 99;
            PRM_KeyRead(2102, 1, 0, &stored);
            EXPECT_EQ(stored, r.quantity) << "kind " << r.kind << " from " << r.start;
            if (r.kind != 5) {
                EXPECT_EQ(MDHCTPCASSETTE_BayMedia[1].empty, r.empty) << r.kind;
            }
            EXPECT_EQ(g_callback_bay, 2);
            NU_Sleep(2);
            EXPECT_HAS(console_.Fresh(), "Updating bay status 2\n");
        }
        EXPECT_EQ(ERR_ParamErrorCodeGet(MDHCTPCASSETTE_BayStatusUpdate(0, 1)), MDHCTP_ERR_BAD_BAY);
        EXPECT_EQ(ERR_ParamErrorCodeGet(MDHCTPCASSETTE_BayStatusUpdate(5, 1)), MDHCTP_ERR_BAD_BAY);
    });
}

TEST_F(CassCoordTest, BayMediaSetRefusesBadSizesWithoutChangingTheBay) {
    Run([&] {
        u16 min_sub = 0, min_main = 0, max_sub = 0, max_main = 0;
        ASSERT_EQ(PRD_PlateMinSizeGet(&min_sub, &min_main), 0);
        ASSERT_EQ(PRD_PlateMaxSizeGet(&max_sub, &max_main), 0);
        MDHCTP_BayMediaRecord rec{};
        rec.first = 0xA5;
        rec.media_index = 3;
        rec.media_quantity = 40;
        rec.thickness = 300;
        rec.further = 77;
        rec.main_scan_um = max_main * 1000u;  // exactly the maximum is accepted
        rec.sub_scan_um = min_sub * 1000u;
        ASSERT_EQ(MDHCTPCASSETTE_BayMediaSet(1, &rec), 0);
        MDHCTP_BayMediaRecord before{};
        ASSERT_EQ(MDHCTPCASSETTE_BayMediaGet(1, &before), 0);
        EXPECT_EQ(before.first, 0xA5u);
        EXPECT_EQ(before.load_counter, 1);
        EXPECT_EQ(before.media_quantity, 40);
        EXPECT_EQ(MDHCTP_Bays[0].media_main_scan, max_main);
        struct Bad {
            u32 main_um, sub_um;
            u16 code;
        };
        const Bad bad[] = {{max_main * 1000u + 1, min_sub * 1000u, MDHCTP_ERR_MAINSCAN},
                           {min_main * 1000u - 1, min_sub * 1000u, MDHCTP_ERR_MAINSCAN},
                           {max_main * 1000u, max_sub * 1000u + 1, MDHCTP_ERR_SUBSCAN}};
        for (const Bad& b : bad) {
            MDHCTP_BayMediaRecord r2 = rec;
            r2.first = 0x5A;
            r2.media_index = 9;
            r2.media_quantity = 2;
            r2.further = 1;
            r2.main_scan_um = b.main_um;
            r2.sub_scan_um = b.sub_um;
            EXPECT_EQ(ERR_ParamErrorCodeGet(MDHCTPCASSETTE_BayMediaSet(1, &r2)), b.code);
            MDHCTP_BayMediaRecord after{};
            ASSERT_EQ(MDHCTPCASSETTE_BayMediaGet(1, &after), 0);
            EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
            u32 index = 0;
            u16 quantity = 0;
            PRM_KeyRead(2101, 0, 0, &index);
            PRM_KeyRead(2102, 0, 0, &quantity);
            EXPECT_EQ(index, 3u);
            EXPECT_EQ(quantity, 40);
        }
        EXPECT_EQ(ERR_ParamErrorCodeGet(MDHCTPCASSETTE_BayMediaSet(0, &rec)), MDHCTP_ERR_BAD_BAY);
        EXPECT_EQ(ERR_ParamErrorCodeGet(MDHCTPCASSETTE_BayMediaGet(5, &rec)), MDHCTP_ERR_BAD_BAY);
    });
}

TEST_F(CassCoordTest, PickerNeverReleasesTheDebrisTasksHold) {
    Run([&] {
        MDHCTP_Opt.punch = 1;
        const UNSIGNED start = SemaCount(&MDHCTP_PunchSema);
        ASSERT_EQ(start, 1u);
        console_.Fresh();
        EXPECT_EQ(MDHCTPPICKER_PunchObtain(), 1);
        EXPECT_EQ(MDHCTPPICKER_PunchObtain(), 1);  // already held: no second count
        EXPECT_EQ(SemaCount(&MDHCTP_PunchSema), 0u);
        NU_Sleep(2);
        EXPECT_HAS(console_.Fresh(), "Obtaining the punch debris semaphore...\n");
        EXPECT_EQ(MDHCTPPICKER_PunchRelease(), 1);
        EXPECT_EQ(MDHCTPPICKER_PunchRelease(), 1);  // nothing held: nothing given
        EXPECT_EQ(SemaCount(&MDHCTP_PunchSema), 1u);
        // The debris task holds it: a cups-off of the picker leaves that hold alone.
        ASSERT_EQ(NU_Obtain_Semaphore(&MDHCTP_PunchSema, NU_NO_SUSPEND), NU_SUCCESS);
        EXPECT_EQ(MDHCTPPICKER_PunchRelease(), 1);
        EXPECT_EQ(SemaCount(&MDHCTP_PunchSema), 0u);
        NU_Release_Semaphore(&MDHCTP_PunchSema);
        EXPECT_LE(SemaCount(&MDHCTP_PunchSema), 1u);
    });
}

TEST_F(CassCoordTest, PickPositionCheck) {
    Run([&] {
        MDH_Simulation = 0;
        MDHCORE_FlagSet(MDH_CASSETTE, MDHFRDEF_TASK_SIMULATED, 0);
        MDHCTPCASSETTE_AtPickPosition = 0;
        EXPECT_EQ(MDHCTPCASSETTE_PickPositionCheck(), 0);  // level 0
        MDHCTPCASSETTE_AtPickPosition = 1;
        EXPECT_EQ(MDHCTPCASSETTE_PickPositionCheck(), 0);
    });
}

}  // namespace
