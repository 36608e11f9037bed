// Status groups inside the whole firmware: registration checks, decisions by
// rank, each kind of flag evaluated at its own pace, masking, and the safety
// class that makes a flag's bypass an expert matter.
#include <cstring>
#include <string>

#include "Board/IOS/IOS.h"
#include "Core/SST/SST.h"
#include "Core/SST/SSTPRIV.h"
#include "support/FIRMWAREBOOT.h"

namespace {

// Registers small status groups while the firmware starts, then forces simulated inputs, writes an
// output and steps the kernel clock to see which status each group settles on. The definition
// tables feed RegisterGroups, which runs from the start-up hook and leaves group handles and
// results in globals that the tests read afterwards. Registration is refused once start-up is
// over, so the hook has to be set before FwBoot. Callback counters are not reset between boots, so
// a test compares them with a value it took itself.
const SST_FlagDef kDigital[] = {
    {"RLR_SensorOn", 1, 1, 40011, 3, 0},
    {"RLR_SensorOff", 1, 1, 40012, 7, 0},
    {"LEC_SensorOn", 1, 1, 40013, 3, 0},
    {nullptr, 0, 0, 0, 0, 0},
};
// The upper limit comes before the lower one: 4092 is reported back as record.high and 1968 as
// record.low.
const SST_FlagDef kAnalog[] = {{"AI_BallScrewTemp", 4092, 1968, 40001, 2, 0}, {nullptr, 0, 0, 0, 0, 0}};
// The expected state is 0 here, so writing 1 to the point makes the flag deviate, the reverse of
// the digital table.
const SST_FlagDef kOutput[] = {{"RLR_OnDrive", 0, 0, 40021, 1, 0}, {nullptr, 0, 0, 0, 0, 0}};
const SST_FlagDef kSafety[] = {{"TEC_SensorClamp", 0, 0, 40031, 1, 0}, {nullptr, 0, 0, 0, 0, 0}};
// The second definition names no master row: nothing of the group may stay.
const SST_FlagDef kBroken[] = {
    {"LEC_SensorOff", 1, 1, 40041, 1, 0}, {"NoSuchPoint", 1, 1, 40042, 1, 0}, {nullptr, 0, 0, 0, 0, 0}};

struct Registered {
    SST_StatusGroup* group = nullptr;
    int calls = 0;
};
Registered g_digital, g_analog, g_output, g_safety;
u16 g_broken_status = 0;
SST_StatusGroup* g_broken = nullptr;
u16 g_clean_count = 0xFFFF;

// The record is a template argument, so each group gets its own callback function and no lookup
// from group to counter is needed.
template <Registered* R>
void Count(SST_StatusGroup*) { ++R->calls; }

void RegisterGroups() {
    // The count must be taken before the broken group is registered, as it is the baseline that
    // shows whether that group's valid first definition was removed again.
    g_clean_count = SST_G.entries != nullptr ? SST_G.entries[SSTUTIL_EntryFind("LEC_SensorOff", false)].count : 0;
    g_broken_status = SST_StatusGroupRegister("Test broken", kBroken, &g_broken);
    // A failing ASSERT_EQ leaves only this function, so the registrations and callbacks below it
    // would be skipped.
    ASSERT_EQ(SST_StatusGroupRegister("Test digital", kDigital, &g_digital.group), 0);
    ASSERT_EQ(SST_StatusGroupRegister("Test analog", kAnalog, &g_analog.group), 0);
    ASSERT_EQ(SST_StatusGroupRegister("Test output", kOutput, &g_output.group), 0);
    ASSERT_EQ(SST_StatusGroupRegister("Test safety", kSafety, &g_safety.group), 0);
    SST_StatusGroupCallbackSet(g_digital.group, Count<&g_digital>);
    SST_StatusGroupCallbackSet(g_analog.group, Count<&g_analog>);
    SST_StatusGroupCallbackSet(g_output.group, Count<&g_output>);
    SST_StatusGroupCallbackSet(g_safety.group, Count<&g_safety>);
}

class SstTest : public FirmwareTest {
  protected:
    void SetUp() override {
        g_fw_after_start = RegisterGroups;
        FwBoot();
        SST_ScanStartRelease();  // the product layer's hold, when it has one
        // Waits until more than two scans are counted, so that the tests start from groups that
        // have already been evaluated; 600 bounds the wait.
        ASSERT_TRUE(KRN_RunUntil([] { return SST_ScanCountGet() > 2; }, 600));
    }
    // Ticks until the group's status is `status` (0 when it never is).
    static u32 TicksUntil(SST_StatusGroup* group, u16 status, u32 max = 60) {
        // The clock steps before the status is looked at, so a status that already holds gives 1
        // and 0 can only mean a timeout.
        for (u32 t = 1; t <= max; ++t) {
            KRN_ClockStep(1);
            if (group->status == status) return t;
        }
        return 0;
    }
};

TEST_F(SstTest, RegistrationChecksEachDefinitionAndAFailureAddsNothing) {
    EXPECT_EQ(g_broken_status, SST_ERR_IO_NOT_FOUND);
    EXPECT_EQ(SST_GroupByName("Test broken"), nullptr);
    const u16 entry = SSTUTIL_EntryFind("LEC_SensorOff", false);
    EXPECT_EQ(SST_G.entries[entry].count, g_clean_count) << "the failed group left no item behind";
    EXPECT_HAS(console_.Text(), "SST: Could not find I/O 'NoSuchPoint'\n");

    // After start-up nothing more is registered.
    SST_StatusGroup* late = nullptr;
    Run([&] { EXPECT_EQ(SST_StatusGroupRegister("Late", kDigital, &late), SST_ERR_NOT_INIT_MODE); });
    KRN_ClockStep(2);
    EXPECT_HAS(console_.Text(), "SST: Cannot register 'Late' after initialization\n");
    EXPECT_EQ(SST_StatusGet(nullptr, nullptr), SST_ERR_HANDLE);
    EXPECT_EQ(SST_StatusGroupCallbackSet(g_digital.group, nullptr), SST_ERR_PARAMETER);
}

TEST_F(SstTest, TheMostImportantDeviatingFlagDecidesAndEveryChangeCallsBack) {
    EXPECT_EQ(g_digital.group->status, 0) << "inverted sensors with board bits 0 read 1 as expected";
    int calls = g_digital.calls;
    // The table expects 1 for this sensor, so forcing 0 makes it deviate.
    IOS_SimPointForce("RLR_SensorOff", 0);
    EXPECT_NE(TicksUntil(g_digital.group, 40012), 0u);
    EXPECT_EQ(g_digital.group->rank, 7);
    // The expected count rises by exactly one, so a missing callback and a repeated one both fail.
    EXPECT_EQ(g_digital.calls, ++calls);
    IOS_SimPointForce("RLR_SensorOn", 0);
    EXPECT_NE(TicksUntil(g_digital.group, 40011), 0u) << "rank 3 replaces rank 7";
    EXPECT_EQ(g_digital.calls, ++calls);
    IOS_SimPointForce("LEC_SensorOn", 0);
    // No status change is due that could be waited for, so a fixed time is given: six ticks, the
    // bound the pace test sets for an input.
    KRN_ClockStep(6);
    EXPECT_EQ(g_digital.group->status, 40011) << "an equal rank keeps the older decision";
    EXPECT_EQ(g_digital.calls, calls);
    // Two flags still deviate, 40012 at rank 7 and 40013 at rank 3; the lower number wins.
    IOS_SimRelease("RLR_SensorOn");
    EXPECT_NE(TicksUntil(g_digital.group, 40013), 0u) << "recomputed: the other rank-3 flag";
    EXPECT_EQ(g_digital.calls, ++calls);
    SST_StatusRecord record{};
    EXPECT_EQ(SST_StatusGet(g_digital.group, &record), 40013);
    EXPECT_STREQ(record.name, "LEC_SensorOn");
    EXPECT_EQ(record.kind, static_cast<u32>(SST_KIND_DIGITAL_INPUT));
    IOS_SimRelease("LEC_SensorOn");
    // With both rank-3 flags back to normal, the rank-7 flag that stayed forced all along decides
    // again.
    EXPECT_NE(TicksUntil(g_digital.group, 40012), 0u);
    IOS_SimRelease("RLR_SensorOff");
    EXPECT_NE(TicksUntil(g_digital.group, 0), 0u);
    EXPECT_EQ(g_digital.group->rank, SST_NONE);
}

TEST_F(SstTest, EachKindIsEvaluatedAtItsOwnPace) {
    // Inputs on their change event, within a pass or two.
    IOS_SimPointForce("RLR_SensorOff", 0);
    const u32 input = TicksUntil(g_digital.group, 40012);
    EXPECT_NE(input, 0u);
    EXPECT_LE(input, 6u);
    // Outputs are polled every 10 scans of 2 ticks.
    IOS_PointHandle drive{};
    ASSERT_EQ(IOS_PointFind("RLR_OnDrive", &drive, 0), 0);
    IOS_PointWrite(&drive, 1);
    const u32 output = TicksUntil(g_output.group, 40021, 60);
    EXPECT_NE(output, 0u);
    // Ten scans of 2 ticks make 20, and 2 more ticks are allowed for where in the cycle the write
    // falls.
    EXPECT_LE(output, 22u);
    // Analog inputs every 20 scans; the limits themselves are inside.
    const struct {
        u32 reading;
        u16 status;
    } cases[] = {{1967, 40001}, {1968, 0}, {4092, 0}, {4093, 40001}, {3000, 0}};
    for (const auto& c : cases) {
        IOS_SimGroupForce("AI_BallScrewTemp", c.reading);
        // An analog period is 20 scans of 2 ticks, 40 in all, so 90 ticks cover two full periods.
        const u32 t = TicksUntil(g_analog.group, c.status, 90);
        EXPECT_NE(t, 0u) << c.reading;
        // Going from 1968 to 4092 keeps status 0, so TicksUntil returns after one tick without
        // proving anything. Holding for 45 ticks, longer than one 40-tick period, ensures the new
        // reading has been evaluated before the second check.
        KRN_ClockStep(45);
        EXPECT_EQ(g_analog.group->status, c.status) << c.reading;
    }
    IOS_SimGroupForce("AI_BallScrewTemp", 5000);
    ASSERT_NE(TicksUntil(g_analog.group, 40001, 90), 0u);
    SST_StatusRecord record{};
    EXPECT_EQ(SST_StatusGet(g_analog.group, &record), 40001);
    EXPECT_EQ(record.kind, static_cast<u32>(SST_KIND_ANALOG_INPUT));
    EXPECT_EQ(record.low, 1968u);
    EXPECT_EQ(record.high, 4092u);
    EXPECT_EQ(record.reading, 5000u);
}

TEST_F(SstTest, AMaskedFlagNeverDeviatesAndSafetyMasksNeedExpertAccess) {
    IOS_SimPointForce("RLR_SensorOff", 0);
    ASSERT_NE(TicksUntil(g_digital.group, 40012), 0u);
    Run([] { EXPECT_EQ(SST_FlagMaskSet("RLR_SensorOff", 1), 0); });
    // There is no wait for a scan here: the mask call itself has the group decided anew.
    EXPECT_EQ(g_digital.group->status, 0) << "masking clears it at once";
    u8 enabled = 0, masked = 0;
    // The lower-case spelling finds the same entry, so the lookup ignores case.
    EXPECT_EQ(SST_EntryStateGet("rlr_sensoroff", &enabled, &masked, nullptr), 0);
    EXPECT_EQ(masked, 1);
    Run([] { EXPECT_EQ(SST_FlagMaskSet("RLR_SensorOff", 0), 0); });
    // The sensor is still forced to 0, so removing the mask brings the old status straight back.
    EXPECT_EQ(g_digital.group->status, 40012);
    Run([] { EXPECT_EQ(SST_FlagMaskSet("NoSuchFlag", 1), SST_ERR_IO_NOT_FOUND); });

    // TEC_SensorClamp is read by a group of the safety class.
    IOS_SimPointForce("TEC_SensorClamp", 1);
    ASSERT_NE(TicksUntil(g_safety.group, 40031), 0u);
    Run([] {
        // The same call is made at two access levels: the first is refused with IOS_ERR_ACCESS,
        // the second succeeds and leaves the mask set for the listing below.
        MOP_AccessLevelSet(MOP_ACCESS_FIELD);
        EXPECT_EQ(SST_FlagMaskSet("TEC_SensorClamp", 1), IOS_ERR_ACCESS);
        MOP_AccessLevelSet(MOP_ACCESS_EXPERT);
        EXPECT_EQ(SST_FlagMaskSet("TEC_SensorClamp", 1), 0);
    });
    EXPECT_EQ(g_safety.group->status, 0);

    // The commands show it.
    std::string out = Command("mask");
    EXPECT_HAS(out, "21  * TEC_SensorClamp           Trail edge clamp sensor clamp\n");
    EXPECT_HAS(out, "Note: '*' = Masked, '!' = Asserted\n");
    out = Command("status Nothing");
    EXPECT_HAS(out, "*** Command Failed: 33701\n   [Status Group 'Nothing' Not Found]");
    out = Command("status 99");
    EXPECT_HAS(out, "Invalid Status Group number '99'");
    out = Command("status");
    // The digital flag is unmasked and still forced, so its group shows 40012 at rank 7. The clamp
    // is also still forced, but its mask keeps the safety group at 0.
    EXPECT_HAS(out, "Test digital               40012    7 Roller sensor off (RLR_SensorOff) at unexpected state\n");
    EXPECT_HAS(out, "Test safety                    0      Success");
}

}  // namespace
