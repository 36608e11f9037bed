// The I/O map and scanner inside the whole firmware: lookups over the whole
// map, values and polarity, forced inputs and notification, bypass rules,
// persistence and the event log, pass periods and satellite reports.
#include <cstring>
#include <string>

#include "Board/IOS/IOS.h"
#include "Board/IOS/IOSPRIV.h"
#include "Board/TARNX/TARNX.h"
#include "Core/UTL/UTL.h"
#include "Machine/CRG/CRG.h"
#include "support/FIRMWAREBOOT.h"

namespace {

// Checks the I/O map's tables, the periodic scanner and the console's scan command against
// simulated board registers on the virtual clock. A point is looked up by name into a handle of
// group and point index, and reads and writes then go through that handle. Inputs travel from
// board register to scanned value and outputs the other way, with inverted bits flipped by the
// group's polarity. Tests that compare with the board therefore wait for the start phase to end
// and step the clock before they look. Forced values, bypasses and notifications are laid over the
// same points.
class IosTest : public FirmwareTest {
  protected:
    void SetUp() override { FwBoot(); }
    // The start phase takes a tick per group, so the map's 155 groups need well under the 400
    // allowed. A failed ASSERT in here leaves this helper, not the test that called it.
    void WaitReady() { ASSERT_TRUE(KRN_RunUntil([] { return IOS_ReadyCheck() == 0; }, 400)); }
    static u8 Read(const char* name) {
        u8 state = 0xFF;
        EXPECT_EQ(IOS_PointValueGet(name, &state), 0) << name;
        return state;
    }
    static u16 Group(const char* name) {
        u16 group = 0xFFFF;
        EXPECT_EQ(IOS_GroupFind(name, &group, 0), 0) << name;
        return group;
    }
    // The handle starts zeroed, so its notification fields are empty before it is attached to
    // anything.
    static IOS_PointHandle Point(const char* name) {
        IOS_PointHandle handle{};
        EXPECT_EQ(IOS_PointFind(name, &handle, 0), 0) << name;
        return handle;
    }
};

TEST_F(IosTest, EveryGroupAndPointOfTheMapIsFoundByNameAndHandle) {
    // Both tables end with an entry whose name is null, and their sizes are found by walking to
    // it.
    u16 groups = 0;
    while (IOS_GroupTable[groups].name != nullptr) ++groups;
    u16 points = 0;
    while (IOS_PointTable[points].name != nullptr) ++points;
    // The sizes are pinned, so an entry added to the map or taken from it has to be matched here.
    EXPECT_EQ(groups, 155);
    EXPECT_EQ(points, 566);
    for (u16 g = 0; g < groups; ++g) {
        // A group's index must equal its place in the table, because group numbers are used
        // directly as subscripts.
        EXPECT_EQ(IOS_GroupTable[g].index, g);
        std::string lower = IOS_GroupTable[g].name;
        // Lower-casing the name proves that the lookup ignores case. The cast to unsigned char is
        // needed because std::tolower is undefined for negative values.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        u16 found = 0xFFFF;
        EXPECT_EQ(IOS_GroupFind(lower.c_str(), &found, 0), 0) << lower;
        EXPECT_EQ(found, g) << lower;
    }
    for (u16 p = 0; p < points; ++p) {
        const IOS_PointDescriptor& d = IOS_PointTable[p];
        IOS_PointHandle handle{};
        // Filled beforehand so that the later check for 0 shows the lookup really cleared the
        // field.
        handle.event_bits = 7;
        ASSERT_EQ(IOS_PointFind(d.name, &handle, 0), 0) << d.name;
        // The search starts from the beginning, so a duplicated name would answer the earlier
        // index and fail for the later entry.
        EXPECT_EQ(handle.point, p) << d.name << " is the first of its name";
        EXPECT_EQ(handle.group, d.group);
        EXPECT_EQ(handle.event_bits, 0u) << "notification fields cleared";
        // Taking 1 away flips the lowest set bit and those below it: 0x1000 & 0x0FFF is 0, while a
        // two-bit mask such as 0x1800 & 0x17FF leaves 0x1000.
        EXPECT_EQ(d.mask & (d.mask - 1), 0u) << d.name << " has one bit";
        const u32 kind = IOS_GroupTable[d.group].kind;
        EXPECT_TRUE(kind == IOS_KIND_DI || kind == IOS_KIND_DO) << d.name << " lives in a digital group";
        const char* name = nullptr;
        IOS_PointNameGet(&handle, &name);
        EXPECT_STREQ(name, d.name);
    }
    // Kinds as the map gives them, whatever the group's name says; only
    // reported inputs carry the unsolicited flag.
    const struct {
        const char* name;
        u32 kind;
        bool unsolicited;
    } kinds[] = {{"DI_PN0_0000", IOS_KIND_DO, false},          {"DO_PN0_0003", IOS_KIND_DI, true},
                 {"DO_PN0_0006", IOS_KIND_DO, false},          {"AO_PunchPressRegBarHome", IOS_KIND_DO, false},
                 {"AO_PunchPressRegBarAway", IOS_KIND_DO, false}, {"DI_Group0", IOS_KIND_DI, false},
                 {"AI_DrumVacuum", IOS_KIND_AI, false}};
    for (const auto& k : kinds) {
        EXPECT_EQ(IOS_GroupTable[Group(k.name)].kind, k.kind) << k.name;
        EXPECT_EQ((IOS_GroupTable[Group(k.name)].period & IOS_PERIOD_UNSOLICITED) != 0, k.unsolicited) << k.name;
    }

    IOS_PointHandle handle{};
    EXPECT_EQ(IOS_PointFind("tec_&sensorclamp", &handle, 0), 0);
    EXPECT_STREQ(IOS_PointTable[handle.point].name, "TEC_&SensorClamp");
    // The plain lookup wants the whole name, and the same shortened text succeeds only through the
    // prefix variant.
    EXPECT_EQ(IOS_PointFind("TEC_&Sensor", &handle, 0), IOS_ERR_POINT_NOT_FOUND);
    EXPECT_EQ(IOS_PointFindByPrefix("TEC_&Sensor", &handle, 0), 0);
    EXPECT_STREQ(IOS_PointTable[handle.point].name, "TEC_&SensorClamp");
    u16 group = 0;
    // The search begins at index 3 and may answer 3 itself, so a caller going through all matches
    // has to continue from the found index plus one.
    EXPECT_EQ(IOS_GroupFindByPrefix("DI_", &group, 3), 0);
    EXPECT_EQ(group, 3);
    EXPECT_EQ(Group("DI_AL0_0106"), 22);
    u16 board = 0;
    u16 reg = 0;
    group = 22;
    EXPECT_EQ(IOS_GroupRemoteAddressGet(&group, &board, &reg), 0);
    EXPECT_EQ(board, 0x30);
    // 262 is 0x106, the hexadecimal number at the end of the group's name DI_AL0_0106.
    EXPECT_EQ(reg, 262);
    group = 0;
    // Group 0 sits on the main board and has no remote address to give.
    EXPECT_EQ(IOS_GroupRemoteAddressGet(&group, &board, &reg), IOS_ERR_GROUP_LOCAL);
    handle = Point("SAF_DropTableClosed");
    EXPECT_EQ(handle.group, 5);
    EXPECT_EQ(IOS_PointTable[handle.point].mask, 1u << 12);
    // Serial-remote groups are the three analog groups on port 50.
    u16 serial = 0;
    // Local groups have a null remote pointer, so it is tested before the port is read.
    for (u16 g = 0; g < groups; ++g)
        if (IOS_GroupTable[g].remote != nullptr && IOS_GroupTable[g].remote->port == 50) ++serial;
    EXPECT_EQ(serial, 3);
}

TEST_F(IosTest, ValuesStartFromTheMapThenFollowTheBoardWithPolarity) {
    // This has to come before WaitReady: the loop below reads the map's initial values, which
    // scanning would replace.
    ASSERT_NE(IOS_ReadyCheck(), 0) << "the start phase takes a tick per group";
    const char* on[] = {"DA_Brake",      "SAF_DrumBrake", "SAF_HoodLock",    "SCSI_Reset",
                        "UI_LightStartButton1", "P_PumpOnDrive", "FET_SensorPlate", "FET_SensorPVac"};
    for (u16 p = 0; IOS_PointTable[p].name != nullptr; ++p) {
        bool expected = false;
        for (const char* n : on) expected = expected || std::strcmp(n, IOS_PointTable[p].name) == 0;
        // The handle is built from the table index instead of a name lookup, so the entry at p
        // itself is read.
        IOS_PointHandle h{};
        h.group = IOS_PointTable[p].group;
        h.point = p;
        // The product's start table has switched some outputs on already.
        if (expected || IOS_GroupTable[h.group].kind == IOS_KIND_DI) {
            EXPECT_EQ(IOS_PointRead(&h), expected ? 1 : 0) << IOS_PointTable[p].name;
        }
    }
    WaitReady();
    EXPECT_EQ(Read("BAL_SensorAwaySideWeight"), 1) << "an inverted input whose board bit is 0";
    EXPECT_EQ(Read("SAF_DropTableClosed"), 0);
    *TARNX_BoardRegister(TARNX_REG_DI_GROUP5) = 1u << 12;
    // The new board bit becomes visible through a scan, so time must pass between the register
    // write and the read.
    KRN_ClockStep(2);
    EXPECT_EQ(Read("SAF_DropTableClosed"), 1) << "a 10 ms group is scanned every pass";
    EXPECT_EQ(Read("FET_SensorPlate"), 1) << "remote points keep their initial values";

    // Two names on one bit.
    IOS_PointHandle a = Point("BM_SensorHorizontalLoad");
    IOS_PointHandle b = Point("BM_SensorHorizontalLoadTiltedUnload");
    const u8 before = IOS_PointRead(&a);
    // XOR with 1 turns 0 into 1 and 1 into 0, so the write is a real change whatever the bit held
    // before. Reading it through the other handle shows that both share one stored bit.
    IOS_PointWrite(&b, before ^ 1u);
    EXPECT_EQ(IOS_PointRead(&a), before ^ 1u);

    // Writing 1 to an inverted output drives its board bit to 0.
    IOS_PointHandle enable = Point("DA_Enable");
    IOS_PointWrite(&enable, 1);
    // Gives the scanner time to carry the output to the board register, which is what the next
    // check reads.
    KRN_ClockStep(2);
    EXPECT_EQ(*TARNX_BoardRegister(TARNX_REG_DO_GROUP1) & (1u << 6), 0u);
    IOS_PointWrite(&enable, 0);
    KRN_ClockStep(2);
    EXPECT_NE(*TARNX_BoardRegister(TARNX_REG_DO_GROUP1) & (1u << 6), 0u);
}

// The carriage's tab switches are inputs of the board that follow the
// simulated carriage: each shows its tab only while the carriage stands on
// it, in the scanned points and in the carriage status.
TEST_F(IosTest, CarriageTabSwitchesShowOnlyTheTabTheCarriageStandsOn) {
    WaitReady();
    // Compares the same two switches twice, as the carriage command prints them and as scanned
    // points, so that the two views cannot drift apart unnoticed.
    const auto limits = [&](const char* home, const char* away, const std::string& why) {
        const std::string out = Command("carriage");
        EXPECT_HAS(out, std::string("Home lim = ") + home + "\n") << why;
        EXPECT_HAS(out, std::string("Away lim = ") + away + "\n") << why;
        EXPECT_EQ(Read("CAR_SensorHomeSide"), std::strcmp(home, "TRUE") == 0 ? 1 : 0) << why;
        EXPECT_EQ(Read("CAR_SensorAwaySide"), std::strcmp(away, "TRUE") == 0 ? 1 : 0) << why;
    };
    // The velocity is fetched on a kernel task, which must have finished by the time v is
    // returned.
    const auto velocity = [] {
        s32 v = 0;
        KRN_RunAsTask([&] { CRG_VelocityGet(&v); });
        return v;
    };
    limits("FALSE", "FALSE", "a fresh start: the carriage rests between its tabs");
    // The order of the rows matters: the second move starts from the away tab, where the first one
    // ended, and crosses the whole travel.
    const struct {
        const char* move;
        const char* home;
        const char* away;
    } rows[] = {{"carriage move 25", "FALSE", "TRUE"}, {"carriage move -25", "TRUE", "FALSE"}};
    for (const auto& r : rows) {
        EXPECT_HAS(Command(r.move), "*** Command Complete");
        // 100 ticks of 50 ms are 5 s, or about 125 mm at 25 mm/s, which takes the carriage clear
        // of the tab it started on.
        KRN_ClockStep(100);
        // Without this check a carriage that never moved would satisfy the wait for velocity 0 at
        // once.
        ASSERT_NE(velocity(), 0) << r.move;
        limits("FALSE", "FALSE", std::string("under way: ") + r.move);
        // The whole travel, 2143 mm at 25 mm/s, takes 1715 ticks.
        ASSERT_TRUE(KRN_RunUntil([&] { return velocity() == 0; }, 2000)) << r.move;
        // The tab switch still has to be picked up by a scan after the carriage has stopped.
        KRN_ClockStep(2);
        limits(r.home, r.away, std::string("stopped by its tab: ") + r.move);
    }
}

TEST_F(IosTest, PassPeriodsFollowTheGroupPeriods) {
    // A reload of N means one read in every N + 1 passes. With a pass every 50 ms, 9 stands for
    // 500 ms and 199 for 10 s, while 0 reads the group on every pass.
    const struct {
        const char* group;
        u16 reload;
    } rows[] = {{"DI_Group0", 0},         {"AI_BallScrewTemp", 0},      {"DO_PDE_0000", 3},
                {"DO_PN0_0006", 4},       {"DI_SpareIO", 9},            {"AI_LM83Temp", 19},
                {"AI_PunchExtrusionTemp", 99}, {"DI_PDE_0100", 199}};
    for (const auto& r : rows) EXPECT_EQ(IOS_G.groups[Group(r.group)].reload, r.reload) << r.group;
    WaitReady();
    // A 500 ms group sees a board change on the 10th pass at the latest, and
    // not on every pass.
    const u16 group = Group("DI_GPIOData");  // the board control register
    u32 seen = 0;
    for (int round = 0; round < 3; ++round) {
        volatile u32* control = TARNX_BoardRegister(TARNX_REG_CONTROL);
        *control = *control ^ (1u << 20);
        // Passes are counted by the scanner's own counter, so the result does not depend on how
        // ticks and passes line up.
        const u32 start = IOS_G.passes;
        // XOR leaves bit 20 set for as long as the scanned value differs from the board, and the
        // other bits are masked away. The limit of 60 ticks ends the loop if the change never
        // arrives.
        for (u32 ticks = 0; ((IOS_GroupRead(&group) ^ *control) & (1u << 20)) != 0 && ticks < 60; ++ticks) KRN_ClockStep(1);
        const u32 passes = IOS_G.passes - start;
        EXPECT_LE(passes, 10u);
        seen += passes;
    }
    // A group read on every pass would need one pass per round, 3 in all, so a larger sum proves
    // that passes were skipped.
    EXPECT_GT(seen, 3u) << "not every pass reads a 500 ms group";
}

TEST_F(IosTest, SatelliteReportsLandInTheirGroupWithPolarity) {
    const u16 group = Group("DI_PDE_0103");
    const u32 polarity = IOS_G.groups[group].polarity;
    // A two-byte report fills the upper half of the word, so 0xABCD0000 with length 2 is stored as
    // 0xABCD before polarity. Length 4 takes the word as it is.
    const u32 word = 0xABCD0000u;
    // 0x10 is the board and 259 the register, 0x103, as in the name DI_PDE_0103.
    IOSUTIL_RemoteInputReceive(0x10, 259, &word, 2);
    EXPECT_EQ(IOS_GroupRead(&group), 0xABCDu ^ polarity);
    const u32 full = 0x12345678u;
    IOSUTIL_RemoteInputReceive(0x10, 259, &full, 4);
    EXPECT_EQ(IOS_GroupRead(&group), 0x12345678u ^ polarity);
    // The register number is right but the board is not, so both must match for a report to be
    // stored.
    IOSUTIL_RemoteInputReceive(0x7F, 259, &word, 2);
    EXPECT_EQ(IOS_GroupRead(&group), 0x12345678u ^ polarity) << "another board changes nothing";
    // The punch board's register 3 is a reported input as well.
    const u16 resets = Group("DO_PN0_0003");
    const u32 reset_polarity = IOS_G.groups[resets].polarity;
    const u32 half = 0x00A50000u;
    IOSUTIL_RemoteInputReceive(0x20, 3, &half, 2);
    EXPECT_EQ(IOS_GroupRead(&resets), 0x00A5u ^ reset_polarity);
}

TEST_F(IosTest, ForcedInputsWinOverTheBoardNotifyAndRelease) {
    WaitReady();
    NU_EVENT_GROUP events{};
    Run([&] { ASSERT_EQ(NU_Create_Event_Group(&events, "TESTEVT"), NU_SUCCESS); });
    IOS_PointHandle flyoff{};
    IOS_PointHandle output{};
    Run([&] {
        EXPECT_EQ(IOS_PointNotifyAttach("PS_Flyoff", &flyoff, &events, 0x4, 0), 0);
        // A handle takes part in one registration at a time, and attaching it again is refused
        // even with the same event group and bits.
        EXPECT_EQ(IOS_PointNotifyAttachHandle(&flyoff, &events, 0x4), IOS_ERR_EVENT_REGISTERED);
        EXPECT_EQ(IOS_PointNotifyAttach("DA_Enable", &output, &events, 0x8, 0), IOS_ERR_NOT_INPUT);
        EXPECT_EQ(IOS_PointNotifyAttach("PS_Flyoff", &output, nullptr, 0x8, 0), IOS_ERR_NULL_EVENT_GROUP);
    });
    // Fetches and clears whatever is pending. NU_NO_SUSPEND makes it return at once when there is
    // nothing, and got then keeps its 0.
    auto take = [&] {
        UNSIGNED got = 0;
        Run([&] { NU_Retrieve_Events(&events, 0xFFFFFFFFu, NU_OR_CONSUME, &got, NU_NO_SUSPEND); });
        return got;
    };
    // Drops events raised since the attach, so that the checks below see the forced change alone.
    take();
    EXPECT_EQ(Read("PS_Flyoff"), 1) << "inverted, board bit 0";
    EXPECT_EQ(IOS_SimPointForce("PS_Flyoff", 0), 0);
    KRN_ClockStep(2);
    EXPECT_EQ(Read("PS_Flyoff"), 0);
    EXPECT_EQ(take(), 0x4u) << "a forced change is notified like a real one";
    // The board still says 1 during these ticks, so an overwritten force would show up both as a
    // wrong value and as a new event.
    KRN_ClockStep(4);
    EXPECT_EQ(Read("PS_Flyoff"), 0) << "the scan keeps the forced value";
    EXPECT_EQ(take(), 0u);
    EXPECT_EQ(IOS_SimRelease("PS_Flyoff"), 0);
    // With the force gone the next scan brings the board's value back, and that return is a change
    // with an event of its own.
    KRN_ClockStep(2);
    EXPECT_EQ(Read("PS_Flyoff"), 1);
    EXPECT_EQ(take(), 0x4u);

    EXPECT_EQ(IOS_SimPointForce("SAF_PanelRearHoodClosed", 1), 0) << "satellite inputs too";
    // Read straight after the force, with no clock step in between.
    EXPECT_EQ(Read("SAF_PanelRearHoodClosed"), 1);
    EXPECT_EQ(IOS_SimPointForce("DA_Enable", 1), IOS_ERR_NOT_INPUT);
    EXPECT_EQ(IOS_SimPointForce("NoSuchPoint", 1), IOS_ERR_POINT_NOT_FOUND);
    // An analog group has no single points, so it is forced as a whole with a raw number.
    EXPECT_EQ(IOS_SimGroupForce("AI_DrumVacuum", 1234), 0);
    KRN_ClockStep(3);
    const u16 vacuum = Group("AI_DrumVacuum");
    EXPECT_EQ(IOS_GroupRead(&vacuum), 1234u);
    // The notification list links the caller's own handle, which lives on this test's stack. It
    // must be detached before flyoff and events go out of scope, or a later scan would follow a
    // dead pointer.
    Run([&] { EXPECT_EQ(IOS_PointNotifyDetach(&flyoff), 0); });
    EXPECT_EQ(IOS_G.notify_head == &flyoff, false);

    // The same from the console, at developer level only.
    EXPECT_HAS(Typed("scan PS_Flyoff force 0"), "Error: Access denied.");
    std::string out;
    MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER);
    out = Command("scan PS_Flyoff force 0");
    EXPECT_HAS(out, "IO bit [PS_Flyoff] forced off\n*** Command Complete");
    KRN_ClockStep(2);
    EXPECT_EQ(Read("PS_Flyoff"), 0);
    out = Command("scan PS_Flyoff release");
    EXPECT_HAS(out, "*** Command Complete");
    KRN_ClockStep(2);
    EXPECT_EQ(Read("PS_Flyoff"), 1);
}

TEST_F(IosTest, BypassRulesAccessLevelsAndTheEventLog) {
    WaitReady();
    u16 label = 0;
    UTL_LogLabelRegister("IOS", &label);
    // Started before the first bypass, so the counts at the end cover every change made here.
    UTL_LogStart(0, 0);
    IOS_PointHandle table = Point("SAF_DropTableClosed");
    IOS_PointHandle flyoff = Point("PS_Flyoff");
    IOS_PointHandle clamp = Point("TEC_SensorClamp");
    u16 group = Group("DI_Group0");
    u16 vacuum = Group("AI_DrumVacuum");
    Run([&] {
        MOP_AccessLevelSet(MOP_ACCESS_FIELD);
        // This point has no bypass at all, which is reported as such and not as a matter of access
        // level.
        EXPECT_EQ(IOS_PointBypassOn(&table), IOS_ERR_NO_BYPASS);
        EXPECT_EQ(IOS_PointBypassOn(&flyoff), IOS_ERR_ACCESS) << "a safety point at field level";
        EXPECT_EQ(IOS_PointBypassGet(&flyoff), 0);
        EXPECT_EQ(IOS_PointBypassOff(&flyoff), 0) << "no change, nothing to refuse";
        EXPECT_EQ(IOS_PointBypassOn(&clamp), 0) << "other points at every level";
        EXPECT_EQ(IOS_GroupBypassOn(&group), IOS_ERR_NO_BYPASS);
        EXPECT_EQ(IOS_GroupBypassOn(&vacuum), 0);
        EXPECT_EQ(IOS_GroupBypassGet(&vacuum), 1);
        MOP_AccessLevelSet(MOP_ACCESS_EXPERT);
        EXPECT_EQ(IOS_PointBypassOn(&flyoff), 0);
        EXPECT_EQ(IOS_PointBypassGet(&flyoff), 1);
        // Back to field level while the safety bypass is set, which is the state the two refusals
        // below need.
        MOP_AccessLevelSet(MOP_ACCESS_FIELD);
        EXPECT_EQ(IOS_PointBypassOff(&flyoff), IOS_ERR_ACCESS) << "clearing needs it as well";
        EXPECT_EQ(IOS_BypassClearAll(), IOS_ERR_ACCESS) << "field level cannot clear a safety bypass";
        EXPECT_EQ(IOS_AnyBypassActive(), 1);
        MOP_AccessLevelSet(MOP_ACCESS_EXPERT);
        // Clears points and groups together: clamp, flyoff and the vacuum group.
        EXPECT_EQ(IOS_BypassClearAll(), 0);
        EXPECT_EQ(IOS_AnyBypassActive(), 0);
        EXPECT_EQ(IOS_PointBypassGet(&clamp), 0);
    });
    // Every change that was made is in the log: clamp on, vacuum on, flyoff
    // on, then the clear of the three.
    u32 cursor = 0;
    int on = 0;
    int off = 0;
    do {
        const UTL_LogEventDef* event = nullptr;
        u32 d0 = 0, d1 = 0, d2 = 0, d3 = 0, ms = 0;
        // A cursor of 0 both starts the walk and marks its end, so it is tested after each call
        // and before the event is used.
        UTL_LogEntryNext(label, &cursor, &event, &d0, &d1, &d2, &d3, &ms);
        if (cursor == 0 || event == nullptr) break;
        if (std::strcmp(event->name, "BYPASS ON") == 0) ++on;
        if (std::strcmp(event->name, "BYPASS OFF") == 0) ++off;
    } while (cursor != 0);
    // Refused requests and the "off" that changed nothing must leave no entry, or the counts would
    // pass 3.
    EXPECT_EQ(on, 3);
    EXPECT_EQ(off, 3);

    // Two routine slots: the product layer's and the status scanner's.
    u16 status = 0;
    // Three attempts are more than the two slots can take, so a refusal comes no matter how many
    // are occupied already. The loop stops there and keeps its code.
    for (int i = 0; i < 3 && status == 0; ++i)
        status = IOS_BypassCallbackRegister([](const char*, u8) -> u16 { return 0; });
    EXPECT_EQ(status, IOS_ERR_CALLBACK_TABLE_FULL);
}

// Boots only after an earlier start (in a child process) has run.
class IosRestartTest : public FirmwareTest {};

TEST_F(IosRestartTest, BypassesSurviveARestart) {
    // The earlier start runs in a process of its own, so its memory is gone afterwards and a
    // bypass can reach this one only through what was stored.
    FwEarlierStart([] {
        MOP_AccessLevelSet(MOP_ACCESS_EXPERT);
        IOS_PointHandle flyoff{};
        ASSERT_EQ(IOS_PointFind("PS_Flyoff", &flyoff, 0), 0);
        u16 vacuum = 0;
        ASSERT_EQ(IOS_GroupFind("AI_DrumVacuum", &vacuum, 0), 0);
        // Proves that the bypass was clear at first, so the 1 read after the restart comes from
        // the call below.
        EXPECT_EQ(IOS_PointBypassGet(&flyoff), 0);
        EXPECT_EQ(IOS_PointBypassOn(&flyoff), 0);
        EXPECT_EQ(IOS_GroupBypassOn(&vacuum), 0);
    });
    FwBoot();
    // Handles are looked up again after the boot, since those of the earlier start ended with its
    // process.
    IOS_PointHandle flyoff{};
    ASSERT_EQ(IOS_PointFind("PS_Flyoff", &flyoff, 0), 0);
    u16 vacuum = 0;
    ASSERT_EQ(IOS_GroupFind("AI_DrumVacuum", &vacuum, 0), 0);
    EXPECT_EQ(IOS_PointBypassGet(&flyoff), 1);
    EXPECT_EQ(IOS_GroupBypassGet(&vacuum), 1);
    EXPECT_EQ(IOS_AnyBypassActive(), 1);
    EXPECT_LACKS(console_.Text(), "Unsolicited Message 33600");
}

}  // namespace
