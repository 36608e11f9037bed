// Cassette coordination inside the whole firmware (virtual clock): the
// interference zone between cassette, picker and fetcher, the trigger wait,
// the bay records and their bookkeeping, and the picker's punch-debris hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Core/STG/STG.h"
#include "Core/STG/STGPRIV.h"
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

// Bay media as the scheduler gives it: plate lengths in mm.
MDHCTP_BayMediaRecord Media(u32 first, u32 index, u16 quantity, u32 thickness, u32 further, u16 main_mm, u16 sub_mm) {
    MDHCTP_BayMediaRecord r{};
    r.first = first;
    r.media_index = index;
    r.media_quantity = quantity;
    r.thickness = thickness;
    r.further = further;
    r.main_scan_um = main_mm * 1000u;
    r.sub_scan_um = sub_mm * 1000u;
    return r;
}

// The bay takes new media (the link's "Bay Config Set" through the scheduler's
// hook) whole or not at all: six keys, and the store refusing the first, the
// second or the last that changes (the medium taking no more records from
// there on), or the disk refusing their save, leaves the store, the record,
// the load counter and the empty mark as they were; the console's bay view
// shows the bay unchanged. Taken, the bay has all of it.
TEST_F(CassCoordTest, BayMediaSetIsTakenWholeOrNotAtAll) {
    struct Row {
        s32 refused_after;  // records (or saves) taken before the refusal; -1: none refused
        bool save;          // the disk refuses the save, not the medium a record
        u16 code;           // the answer
    } const rows[] = {{0, false, PRM_ERR_MEDIUM_FULL},
                      {1, false, PRM_ERR_MEDIUM_FULL},
                      {4, false, PRM_ERR_MEDIUM_FULL},
                      {0, true, STG_ERR_SAVE_FAILED},
                      {-1, false, 0}};
    u16 min_sub = 0, min_main = 0, max_sub = 0, max_main = 0;
    ASSERT_EQ(PRD_PlateMinSizeGet(&min_sub, &min_main), 0);
    ASSERT_EQ(PRD_PlateMaxSizeGet(&max_sub, &max_main), 0);
    unsigned taken = 0;  // media sets the bay took
    for (const Row& r : rows) {
        const std::string what =
            std::string(r.save ? "save" : "record") + " refused after " + std::to_string(r.refused_after);
        Run([&] {
            const MDHCTP_BayMediaRecord old_media = Media(0xA5, 3, 40, 300, 77, max_main, max_sub);
            ASSERT_EQ(MDH_BayMediaSet(1, &old_media), 0) << what;
            ++taken;
            ASSERT_EQ(MDHCTPCASSETTE_BayStatusUpdate(1, 0), 0) << what;  // found empty since
        });
        const std::string before_view = Command("bay 1");
        EXPECT_HAS(before_view, "Bay Opened Count: " + std::to_string(taken % 256) + "\n") << what;
        EXPECT_HAS(before_view, "Bay Empty: True\n") << what;
        Run([&] {
            MDHCTP_BayMediaRecord before{};
            ASSERT_EQ(MDHCTPCASSETTE_BayMediaGet(1, &before), 0);
            const MDHCTP_BayMediaRecord fresh = Media(0x5A, 9, 12, 150, 5, min_main, min_sub);
            if (r.refused_after >= 0 && r.save) STGMEDIA_SaveFailuresInject(1000, static_cast<u32>(r.refused_after));
            if (r.refused_after >= 0 && !r.save)
                STGAPI_WriteRefusalsInject(STG_ERR_FULL, 1000, static_cast<u32>(r.refused_after));
            const u16 status = MDH_BayMediaSet(1, &fresh);
            STGMEDIA_SaveFailuresInject(0);
            STGAPI_WriteRefusalsInject(0, 0);
            u32 index = 0, thickness = 0;
            u16 quantity = 0, main_mm = 0, sub_mm = 0;
            PRM_KeyRead(2101, 0, 0, &index);
            PRM_KeyRead(2102, 0, 0, &quantity);
            PRM_KeyRead(2103, 0, 0, &thickness);
            PRM_KeyRead(2104, 0, 0, &main_mm);
            PRM_KeyRead(2105, 0, 0, &sub_mm);
            MDHCTP_BayMediaRecord after{};
            ASSERT_EQ(MDHCTPCASSETTE_BayMediaGet(1, &after), 0);
            if (r.refused_after >= 0) {
                EXPECT_EQ(status, r.code) << what;
                EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << what;
                EXPECT_EQ(index, 3u) << what;
                EXPECT_EQ(quantity, 0) << what;
                EXPECT_EQ(thickness, 300u) << what;
                EXPECT_EQ(main_mm, max_main) << what;
                EXPECT_EQ(sub_mm, max_sub) << what;
                EXPECT_EQ(MDHCTP_Bays[0].media_index, 3u) << what;
                EXPECT_EQ(MDHCTP_Bays[0].media_main_scan, max_main) << what;
            } else {
                ++taken;
                EXPECT_EQ(status, 0) << what;
                EXPECT_EQ(after.first, 0x5Au) << what;
                EXPECT_EQ(after.further, 5u) << what;
                EXPECT_EQ(after.media_index, 9u) << what;
                EXPECT_EQ(index, 9u) << what;
                EXPECT_EQ(quantity, 12) << what;
                EXPECT_EQ(thickness, 150u) << what;
                EXPECT_EQ(main_mm, min_main) << what;
                EXPECT_EQ(sub_mm, min_sub) << what;
            }
        });
        const std::string view = Command("bay 1");
        EXPECT_HAS(view, "Bay Opened Count: " + std::to_string(taken % 256) + "\n") << what;
        EXPECT_HAS(view, r.refused_after >= 0 ? "Bay Empty: True\n" : "Bay Empty: False\n") << what;
        EXPECT_HAS(view, r.refused_after >= 0 ? "Quantity: 0\n" : "Quantity: 12\n") << what;
    }
}

// A second booking of the bay while the first is being saved (the link's
// "Bay Config Set" beside the fetcher taking a plate) counts from the first
// one's result: new media of 10 plates with one taken leaves 9, in the store
// and in the record alike. The first booking is held in its save by the bay's
// record lock, which the store's change callback takes.
TEST_F(CassCoordTest, SecondBookingDuringASaveCountsFromTheFirst) {
    Run([&] {
        u16 min_sub = 0, min_main = 0;
        ASSERT_EQ(PRD_PlateMinSizeGet(&min_sub, &min_main), 0);
        const u16 three = 3;
        ASSERT_EQ(PRM_KeyElementWrite(2102, 0, 0, &three, 2), 0);
        static MDHCTP_BayMediaRecord media{};
        media = Media(0, 4, 10, 300, 0, min_main, min_sub);
        static volatile u16 set_status = 99, take_status = 99;
        set_status = 99;
        take_status = 99;
        ASSERT_EQ(NU_Obtain_Semaphore(&MDHCTP_BaySema[0], NU_SUSPEND), NU_SUCCESS);
        static NU_TASK setter, taker;
        static char stacks[2][16384];
        NU_Create_Task(&setter, "BAYSET", [](UNSIGNED, VOID*) { set_status = MDH_BayMediaSet(1, &media); }, 0, nullptr,
                       stacks[0], sizeof stacks[0], 100, 0, NU_PREEMPT, NU_START);
        NU_Sleep(5);
        NU_Create_Task(&taker, "BAYTAKE", [](UNSIGNED, VOID*) { take_status = MDHCTPCASSETTE_BayStatusUpdate(1, 4); }, 0,
                       nullptr, stacks[1], sizeof stacks[1], 100, 0, NU_PREEMPT, NU_START);
        NU_Sleep(5);
        EXPECT_EQ(set_status, 99);  // held in its save
        ASSERT_EQ(NU_Release_Semaphore(&MDHCTP_BaySema[0]), NU_SUCCESS);
        ASSERT_TRUE(KRN_RunUntil([] { return set_status != 99 && take_status != 99; }, 200));
        EXPECT_EQ(set_status, 0);
        EXPECT_EQ(take_status, 0);
        u16 stored = 0;
        PRM_KeyRead(2102, 0, 0, &stored);
        MDHCTP_BayMediaRecord bay{};
        ASSERT_EQ(MDHCTPCASSETTE_BayMediaGet(1, &bay), 0);
        EXPECT_EQ(stored, 9);
        EXPECT_EQ(bay.media_quantity, 9);
        EXPECT_EQ(MDHCTP_Bays[0].media_quantity, 9);
        NU_Terminate_Task(&setter);
        NU_Terminate_Task(&taker);
        NU_Delete_Task(&setter);
        NU_Delete_Task(&taker);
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

namespace {

std::vector<u16> Commands(const MDH_ActionItem* array) {
    u16 c[64];
    u8 p[64];
    const u16 n = MDHCTP_ActionArrayCommands(array, c, p, 64);
    return std::vector<u16>(c, c + n);
}

TEST_F(CassCoordTest, ArrayChoiceOverOptionsAndArguments) {
    Run([&] {
        MDHCTP_Options saved = MDHCTP_Opt;
        MDS_MediaArguments a{};
        a.MediaType = 1;
        a.MediaStacks = 1;
        const MDH_ActionItem *init, *load, *unload;
        u8 supported = 0;
        // Without the autoloader only manual requests fit.
        MDHCTP_Opt = MDHCTP_Options{};
        a.LoadMethod = 2;
        EXPECT_EQ(MDH_ActionArraysGet(&a, &init, &load, &unload, &supported), MDH_ERR_UNSUPPORTED);
        EXPECT_EQ(supported, 1);
        a.LoadMethod = 1;
        a.UnloadMethod = 2;
        EXPECT_EQ(MDH_ActionArraysGet(&a, &init, &load, &unload, &supported), MDH_ERR_UNSUPPORTED);
        a.UnloadMethod = 0;
        ASSERT_EQ(MDH_ActionArraysGet(&a, &init, &load, &unload, &supported), 0);
        EXPECT_EQ(Commands(init), std::vector<u16>({7669}));
        EXPECT_EQ(Commands(unload), std::vector<u16>({7672}));
        a.MediaType = 2;
        EXPECT_EQ(MDH_ActionArraysGet(&a, &init, &load, &unload, &supported), MDH_ERR_UNSUPPORTED);
        a.MediaType = 9;
        // Multi-cassette unit, automatic, two stacks: right to left and back.
        MDHCTP_Opt.autoloader = 1;
        MDHCTP_Opt.mcu = 1;
        MDHCTP_Opt.righttoleft = 1;
        a.LoadMethod = 2;
        a.MediaStacks = 2;
        ASSERT_EQ(MDH_ActionArraysGet(&a, &init, &load, &unload, &supported), 0);
        EXPECT_EQ(Commands(init), std::vector<u16>({7502, 7804, 7673, 12901, 12801, 7402, 7301, 12802}));
        std::vector<u16> l = Commands(load);
        auto first = std::find(l.begin(), l.end(), 12809), second = std::find(l.begin(), l.end(), 12810);
        ASSERT_TRUE(first != l.end() && second != l.end());
        EXPECT_LT(first - l.begin(), second - l.begin());
        EXPECT_EQ(l.size(), 43u);
        std::vector<u16> u = Commands(unload);
        EXPECT_EQ(std::vector<u16>(u.end() - 2, u.end()), std::vector<u16>({12906, 12907}));
        MDHCTP_Opt.righttoleft = 0;
        ASSERT_EQ(MDH_ActionArraysGet(&a, &init, &load, &unload, &supported), 0);
        l = Commands(load);
        EXPECT_GT(std::find(l.begin(), l.end(), 12809) - l.begin(), std::find(l.begin(), l.end(), 12810) - l.begin());
        u = Commands(unload);
        EXPECT_EQ(std::vector<u16>(u.end() - 2, u.end()), std::vector<u16>({12907, 12906}));
        // One stack: the cassette load, its last items, and the punch unload.
        a.MediaStacks = 1;
        a.PunchGroup[0] = 1;
        ASSERT_EQ(MDH_ActionArraysGet(&a, &init, &load, &unload, &supported), 0);
        l = Commands(load);
        EXPECT_EQ(l.size(), 28u);
        EXPECT_EQ(l.front(), 7303);
        EXPECT_EQ(l.back(), 7511);
        u = Commands(unload);
        EXPECT_EQ(std::vector<u16>(u.end() - 3, u.end()), std::vector<u16>({12905, 7811, 12903}));
        // Rotated with pins 2 and 3: centred.
        a.Rotate = 1;
        a.PunchGroup[0] = 0;
        ASSERT_EQ(MDH_ActionArraysGet(&a, &init, &load, &unload, &supported), 0);
        u = Commands(unload);
        EXPECT_EQ(std::vector<u16>(u.end() - 4, u.end()), std::vector<u16>({7809, 12904, 7810, 12903}));
        // Delicate-media picker init.
        MDHCTP_Opt.dmpicker = 1;
        ASSERT_EQ(MDH_ActionArraysGet(&a, &init, &load, &unload, &supported), 0);
        EXPECT_EQ(Commands(init).size(), 10u);
        // The other hooks.
        const MDH_ActionItem* one = nullptr;
        EXPECT_EQ(MDH_BayOpenActionArrayGet(&a, &one, &supported), MDH_ERR_BAY_OPEN);
        EXPECT_EQ(supported, 0);
        EXPECT_EQ(MDH_AutoCalibrateActionArrayGet(&a, &one, &supported), MDH_ERR_AUTOCAL);
        EXPECT_EQ(MDH_ServiceActionArrayGet(&a, &one, &supported), MDH_ERR_SERVICE);
        EXPECT_EQ(MDH_PlotPrepareActionArrayGet(&a, &one, &supported), MDH_ERR_PLOT_PREPARE);
        ASSERT_EQ(MDH_BayLoadActionArrayGet(&a, &one, &supported), 0);
        EXPECT_EQ(Commands(one), std::vector<u16>({7305}));
        ASSERT_EQ(MDH_CalibrateActionArrayGet(&a, &one, &supported), 0);
        EXPECT_EQ(Commands(one).size(), 10u);
        a.MediaType = 3;
        EXPECT_EQ(MDH_CalibrateActionArrayGet(&a, &one, &supported), MDH_ERR_CALIBRATE_TYPE);
        EXPECT_EQ(MDH_ReleaseActionArrayGet(&a, &one, &supported), MDH_ERR_RELEASE_TYPE);
        a.LoadMethod = 3;
        EXPECT_EQ(MDH_ReleaseActionArrayGet(&a, &one, &supported), MDH_ERR_UNSUPPORTED);
        MDHCTP_Opt = saved;
    });
}

TEST_F(CassCoordTest, RequestValidationOrder) {
    Run([&] {
        MDHCTP_Options saved = MDHCTP_Opt;
        MDHCTP_Opt = MDHCTP_Options{};
        MDS_MediaArguments a{};
        a.MediaType = 1;
        a.MediaStacks = 1;
        a.Exit = 1;
        EXPECT_EQ(MDH_MediaRequestValidate(&a), 0);
        // Rotation without the rotator is refused before the subscan check.
        a.Rotate = 1;
        a.SubScanUm = 1700000;
        EXPECT_EQ(MDH_MediaRequestValidate(&a), 40822);
        MDHCTP_Opt.rotator = 1;
        EXPECT_EQ(MDH_MediaRequestValidate(&a), 40728);
        a.SubScanUm = 1601000;
        EXPECT_EQ(MDH_MediaRequestValidate(&a), 0);
        // Two plates small enough for pins 1 to 3: rotation is what is refused.
        a.MediaStacks = 2;
        a.SubScanUm = 500000;
        EXPECT_EQ(MDH_MediaRequestValidate(&a), 40725);
        a.Rotate = 0;
        // Two stacks from a cassette of the MCU machine: 1,524,000 um of
        // mainscan is the longest taken (the request goes on to the media
        // check, which knows no medium here), one more is refused.
        MDHCTP_Opt.mcu = 1;
        a.LoadMethod = 2;
        for (const auto& [mainscan, code] : {std::pair<u32, u16>{1524000u, 40738}, {1524001u, 40739}}) {
            a.MainScanUm = mainscan;
            EXPECT_EQ(MDH_MediaRequestValidate(&a), code) << mainscan;
        }
        a.LoadMethod = 1;  // a manual load has no such limit
        EXPECT_EQ(MDH_MediaRequestValidate(&a), 40738);
        MDHCTP_Opt.mcu = 0;
        a.LoadMethod = 0;
        a.MainScanUm = 0;
        a.MediaStacks = 1;
        a.PunchGroup[0] = 1;
        EXPECT_EQ(MDH_MediaRequestValidate(&a), 40876);
        a.PunchGroup[0] = 0;
        a.Exit = 200;
        EXPECT_EQ(ERR_ParamErrorCodeGet(MDH_MediaRequestValidate(&a)), 40813);
        a.Exit = 0;
        EXPECT_EQ(MDH_MediaArgumentsMark(&a), 0);
        EXPECT_EQ(a.Exit, 1);
        u16 nine = 9;
        EXPECT_EQ(MDH_SimulationSet(&nine, 1), 255);
        MDHCTP_Opt = saved;
    });
}

}  // namespace
