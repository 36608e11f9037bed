// The unload table (processor 5) inside the whole firmware on the virtual
// clock: its rules (cups, pins, eject position, tilt distance, push-bar
// force, fine microstepping), its command table with the init gate, the
// suspend hook and the rows of its sequences.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Board/IOS/IOS.h"
#include "Core/ERR/ERR.h"
#include "Core/MSG/MSG.h"
#include "MDH/MDHCTP.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"
#include "Machine/STEPPERBOARD.h"
#include "Media/MDHFETCH/MDHFETCHEVENTS.h"
#include "support/FIRMWAREBOOT.h"

namespace {

constexpr u16 U = MDH_UNLOADTABLE;
using fetch_test::Event;
using fetch_test::g_events;
using fetch_test::Requester;

// Fixture of the tests that need a booted firmware. They send a command with Send, judge the event
// it returns, and then read the printed lines with Printed to see which steps ran.
class UnloadTableTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FwBoot();
        // The verbosity is raised through the firmware's own commands, so this has to follow the
        // boot. The tests below look for printed step lines and not just for answers.
        Command("verbose user level debug");
        Command("verbose level debug all");
    }
    // Clears the old events first, so that what arrives belongs to this command, then sleeps a
    // tick at a time until the first answer or for 4000 ticks. The last event is returned. A
    // command that never answers is recorded as a failure and gives an empty Event, so the caller
    // can go on comparing without reading from an empty list.
    static Event Send(u16 code, MDS_MediaArguments* a = nullptr) {
        g_events.clear();
        EXPECT_EQ(MDHCORE_CommandSend(U, code, 0, Requester, a), 0) << code;
        for (u32 i = 0; i < 4000 && g_events.empty(); ++i) NU_Sleep(1);
        EXPECT_FALSE(g_events.empty()) << code;
        return g_events.empty() ? Event{} : g_events.back();
    }
    // The three ticks give lines still on their way time to reach the console. The tests call
    // Fresh before a command to drop older output, so that what is returned here stems from that
    // command.
    std::string Printed() {
        NU_Sleep(3);
        return console_.Fresh();
    }
    // The row without a routine closes a table and is counted too, so a result of 5 means four
    // working rows and the End row. A table passed in must have such a row, since nothing else
    // stops the count.
    static u16 Rows(const MDH_SequenceStep* t) {
        u16 n = 0;
        while (t[n].routine != nullptr) ++n;
        return static_cast<u16>(n + 1);
    }
};

// Two stacks give group 3 whatever the pins. With one stack the pins matter only if both dual and
// ok are set: (1,3), (2,3) and (1,4) give 1, (4,5) and (4,6) give 2, and (3,4) and (2,4) fall back
// to 0, as does a cleared dual or ok.
TEST(UnloadTableRules, CupGroupByStacksAndPinPair) {
    struct Row {
        u8 stacks, dual, ok, a, b, group;
    } rows[] = {{1, 0, 1, 1, 3, 0}, {1, 1, 1, 1, 3, 1}, {1, 1, 1, 2, 3, 1}, {1, 1, 1, 1, 4, 1}, {1, 1, 1, 4, 5, 2},
                {1, 1, 1, 4, 6, 2}, {1, 1, 1, 3, 4, 0}, {1, 1, 1, 2, 4, 0}, {1, 1, 0, 1, 3, 0}, {2, 0, 1, 1, 3, 3},
                {2, 1, 1, 4, 5, 3}};
    for (const Row& r : rows)
        EXPECT_EQ(MDHCTPUNLOADTB_CupGroupFor(r.stacks, r.dual, r.ok, r.a, r.b), r.group)
            << int(r.stacks) << " " << int(r.dual) << " (" << int(r.a) << "," << int(r.b) << ")";
}

// Location 8 is the portrait option (bit 7); a plate placed at location 4
// (bit 3) is still portrait. A 450 mm portrait plate is too small for the
// pins, which leaves the centre cups; registered as landscape it gets pins
// 2 and 3, the left cups.
class UnloadDualTest : public UnloadTableTest {
  protected:
    // The option has to be stored before the base SetUp, because that is what boots the firmware.
    void SetUp() override {
        stepper_test::StoreOptions({PRD_OPT_DUAL_PLATE});
        UnloadTableTest::SetUp();
    }
};

TEST_F(UnloadDualTest, PortraitOptionIsStackLocationEight) {
    Run([&] {
        MDHCTP_Opt.dual_plate = 1;
        MDS_MediaArguments a{};
        a.MediaStacks = 1;
        a.Portrait = 1;
        a.SubScanUm = 450000;
        // The processor record now points at a local variable. It must be set back to nullptr
        // before the lambda ends, or the record would keep a pointer into a dead stack frame.
        MDH_Processors[U].media_arguments = &a;
        // Bit 7 decides alone: 0x88 carries both location 4 and location 8 and still comes out as
        // 0x80 does, not portrait and with cup group 1. Bit 3 without it changes nothing against
        // 0x00.
        const struct {
            u32 locations;
            u8 portrait, cups;
        } rows[] = {{0x00, 1, 0}, {0x08, 1, 0}, {0x01, 1, 0}, {0x80, 0, 1}, {0x88, 0, 1}};
        for (const auto& r : rows) {
            a.StackLocations = r.locations;
            EXPECT_EQ(MDHCTP_RegistrationPortrait(a), r.portrait) << r.locations;
            EXPECT_EQ(MDHCTPUNLOADTB_PlateCupGroup(), r.cups) << r.locations;
        }
        MDH_Processors[U].media_arguments = nullptr;
    });
}

// The same pair can be good in one mode and refused in the other: (1,4) gives pins 2 and contact
// set 0 without dual but 40679 with it, while (4,5) and (3,4) are accepted only with dual. (2,4)
// is refused in both.
TEST(UnloadTableRules, PinPairGivesPinsAndContactSet) {
    struct Row {
        u8 dual, a, b;
        u16 status;
        u8 pins, contact;
    } rows[] = {{0, 2, 3, 0, 0, 2}, {1, 2, 3, 0, 0, 2}, {0, 1, 3, 0, 1, 1}, {1, 1, 3, 0, 1, 1}, {1, 4, 5, 0, 0, 2},
                {1, 4, 6, 0, 1, 1}, {1, 3, 4, 0, 2, 0}, {0, 1, 4, 0, 2, 0}, {0, 4, 5, 40679, 0, 0}, {0, 3, 4, 40679, 0, 0},
                {1, 1, 4, 40679, 0, 0}, {1, 2, 4, 40679, 0, 0}, {0, 2, 4, 40679, 0, 0}};
    for (const Row& r : rows) {
        // Both outputs start at 9, which no row expects, so a lookup that reports success without
        // writing them is caught. After a refusal they are not looked at.
        u8 pins = 9, contact = 9;
        EXPECT_EQ(MDHCTPUNLOADTB_PinPairLookup(r.dual, r.a, r.b, &pins, &contact), r.status) << int(r.a) << int(r.b);
        if (r.status == 0) {
            EXPECT_EQ(pins, r.pins) << int(r.a) << int(r.b);
            EXPECT_EQ(contact, r.contact) << int(r.a) << int(r.b);
        }
    }
    // Group cups by the punch group's offset.
    EXPECT_EQ(MDHCTPUNLOADTB_GroupCupsFor(-500000), 0);
    // The limits themselves still belong to group 0: -500000 and 500000 give 0, and only beyond
    // them does the sign choose, -501000 giving 1 and 501000 giving 2.
    EXPECT_EQ(MDHCTPUNLOADTB_GroupCupsFor(-501000), 1);
    EXPECT_EQ(MDHCTPUNLOADTB_GroupCupsFor(500000), 0);
    EXPECT_EQ(MDHCTPUNLOADTB_GroupCupsFor(501000), 2);
}

TEST(UnloadTableRules, EjectPositionAndItsClamp) {
    struct Row {
        u8 rotate;
        u32 mainscan, subscan;
        u8 large;
        double offset, adjusted, target;
    } rows[] = {
        {1, 1000000, 800000, 0, 0, 0, 647.3},                         // rotated: the subscan is the length
        {1, 1000000, 800000, 0, 500, 400.5, 647.3 + 400.5},           // (1601 - 800) / 2
        {0, 1000000, 800000, 0, 0, 0, 5 - (500 - 433.6) + 647.3},     // nominal from the mainscan
        {0, 1000000, 800000, 1, 0, 0, 5 - (500 - 448.4) + 647.3},     // large drum
        {0, 1000000, 800000, 0, 100, 100, 5 - (500 - 433.6) + 647.3 + 100},   // inside the clamp
        {0, 1000000, 800000, 0, -400, -300.5, 5 - (500 - 433.6) + 647.3 - 300.5},  // outside, negative
        {0, 1601000, 800000, 0, 50, 0, 5 - (800.5 - 433.6) + 647.3},  // a 1601 mm plate gets no offset
    };
    for (const Row& r : rows) {
        // The adjusted offset starts at -1, so the rows expecting 0 prove that it was written. The
        // nominal position and the length are taken because the call returns them, but they are
        // not compared.
        double adjusted = -1, nominal = 0, length = 0;
        const double t = MDHCTPUNLOADTB_EjectPosition(r.rotate, r.mainscan, r.subscan, r.large, r.offset, &adjusted, &nominal, &length);
        EXPECT_NEAR(adjusted, r.adjusted, 1e-9) << r.mainscan << " " << r.offset;
        EXPECT_NEAR(t, r.target, 1e-9) << r.mainscan << " " << r.offset;
    }
}

// The bits do not simply add up. Bit 0x4000 takes 90 off the 160 of 0x2000 but only 20 off the 60
// of 0x8000, so each combination needs a row of its own.
TEST(UnloadTableRules, TiltDistanceByHardwareConfig) {
    EXPECT_DOUBLE_EQ(MDHCTPUNLOADTB_TiltDistance(0), 130);
    EXPECT_DOUBLE_EQ(MDHCTPUNLOADTB_TiltDistance(0x4000 | 0x2000), 70);
    EXPECT_DOUBLE_EQ(MDHCTPUNLOADTB_TiltDistance(0x8000), 60);
    EXPECT_DOUBLE_EQ(MDHCTPUNLOADTB_TiltDistance(0x4000 | 0x8000), 40);
    EXPECT_DOUBLE_EQ(MDHCTPUNLOADTB_TiltDistance(0x2000), 160);
}

TEST(UnloadTableRules, PushBarForceModel) {
    // The expected base is half of 2333 - 800, that is 766.5 cut to 766. Without an offset both
    // sides get 800 + 766 = 1566, and each increment is a tenth of that, again cut to a whole
    // number: 156.
    MDHCTPUNLOADTB_Forces f = MDHCTPUNLOADTB_ForceModel(800, 2333, 0.5, 1.0, 0);
    EXPECT_EQ(f.base, 766u);
    EXPECT_EQ(f.home, 1566u);
    EXPECT_EQ(f.away, 1566u);
    EXPECT_EQ(f.home_inc, 156u);
    EXPECT_EQ(f.away_inc, 156u);
    // An offset moves force from one side to the other and keeps the sum: 800 + 2332 is the same
    // 3132 as 1566 + 1566. Here one side is down at the minimum of 800. Turning the sign round
    // swaps the two sides.
    f = MDHCTPUNLOADTB_ForceModel(800, 2333, 0.5, 1.0, 600);
    EXPECT_EQ(f.home, 800u);
    EXPECT_EQ(f.away, 2332u);
    f = MDHCTPUNLOADTB_ForceModel(800, 2333, 0.5, 1.0, -600);
    EXPECT_EQ(f.home, 2332u);
    EXPECT_EQ(f.away, 800u);
    // Density 3000 kg/m3 is clamped to the reference; 2750 is the reference itself.
    f = MDHCTPUNLOADTB_ForceModel(800, 2333, 0.5, 3000 / 2750.0, 0);
    EXPECT_TRUE(f.clamped);
    EXPECT_EQ(f.base, 766u);
    // A ratio of exactly 1 is within the limit, so the clamped flag stays off. Only a ratio above
    // it sets the flag.
    f = MDHCTPUNLOADTB_ForceModel(800, 2333, 0.5, 2750 / 2750.0, 0);
    EXPECT_FALSE(f.clamped);
}

// With 8 as second argument the counter grows fourfold. On the way back 4003 / 4 = 1000.75 becomes
// 1001 and not 1000, so a position off the coarse grid is rounded instead of cut. The sign is
// kept, and a second argument of 0 leaves the counter as it is.
TEST(UnloadTableRules, FineMicrostepScalesTheCounterAndBack) {
    EXPECT_EQ(MDHCTPUNLOADTB_FinePosition(1000, 8), 4000);
    EXPECT_EQ(MDHCTPUNLOADTB_RestorePosition(4000, 8), 1000);
    EXPECT_EQ(MDHCTPUNLOADTB_RestorePosition(4003, 8), 1001);  // the nearest step
    EXPECT_EQ(MDHCTPUNLOADTB_RestorePosition(-4000, 8), -1000);
    EXPECT_EQ(MDHCTPUNLOADTB_FinePosition(1000, 0), 1000);
}

// The order of the blocks matters: the gate is closed first, the refusals and the ungated commands
// are tried while it is closed, and only then does Init open it for the same five codes that were
// refused at the start.
TEST_F(UnloadTableTest, InitGateRefusedCodesAndSingleSteps) {
    Run([&] {
        MDHCORE_FlagSet(U, MDHFRDEF_TASK_INITIALIZED, 0);
        for (u16 code : {7805, 7806, 7807, 7809, 7810}) {
            console_.Fresh();
            const Event e = Send(code);
            EXPECT_EQ(e.kind, MSG_KIND_ERROR) << code;
            EXPECT_EQ(e.code, 40804) << code;
            const std::string out = Printed();
            EXPECT_HAS(out, "UnloadTable command received " + std::to_string(code) + "\n");
            // The command is announced as received, yet no row of its sequence is printed: the
            // gate refuses it before the first step runs.
            EXPECT_LACKS(out, "Unloadtable Unload:");
        }
        // The gate is still closed here, but these codes answer as unknown and not with 40804, so
        // an unknown code is told apart from a known one sent too early.
        for (u16 code : {7808, 7833, 7839, 7840, 7841, 7842, 7843, 7803, 7872}) {
            console_.Fresh();
            const Event e = Send(code);
            EXPECT_EQ(e.kind, MSG_KIND_ERROR) << code;
            EXPECT_EQ(e.code, MDH_ERR_UNKNOWN_COMMAND) << code;
            EXPECT_HAS(Printed(), "Error: unrecognized unload table command!\n");
        }
        // The punch and the single steps run without the gate (simulated).
        for (u16 code : {7811, 7812, 7813, 7814, 7815, 7819, 7823, 7832, 7834, 7835, 7837, 7844, 7845, 7846, 7847, 7848,
                         7855, 7862, 7866, 7867, 7868, 7871})
            EXPECT_EQ(Send(code).kind, MSG_KIND_STATE) << code;
        // Jog and move take their values from the command's own arguments
        // (the monitor's record may already hold a later command's) and print
        // through the monitor; the short form without a velocity.
        struct {
            // Value and velocity are given in thousandths, so 10000 prints as 10.000 mm and 500 as
            // 0.500 mm/s. A velocity of 0 selects the short line, and a negative jog keeps its
            // sign.
            u16 code;
            s32 value, velocity;
            const char* line;
        } motions[] = {{7836, 10000, 20000, "Unload table jog 10.000 mm at 20.000 mm/s\n"},
                       {7836, -2500, 0, "Unload table jog -2.500 mm\n"},
                       {7838, 300000, 0, "Unload table move to 300.000 mm\n"},
                       {7869, 1000, 500, "Punch jog 1.000 mm at 0.500 mm/s\n"},
                       {7870, 40000, 0, "Punch move to 40.000 mm\n"}};
        for (const auto& m : motions) {
            MDHCTPMOP_MotionRecord& r = m.code == 7836   ? MDHCTPMOP_UnloadTableJog
                                        : m.code == 7838 ? MDHCTPMOP_UnloadTableMove
                                        : m.code == 7869 ? MDHCTPMOP_PunchJog
                                                         : MDHCTPMOP_PunchMove;
            // The monitor's record is filled with a decoy of 1.000 mm without velocity. None of
            // the expected lines matches it, so a command that printed from the record instead of
            // its own arguments would fail here.
            r = MDHCTPMOP_MotionRecord{1000, 0};
            MDS_MediaArguments* a = nullptr;
            ASSERT_EQ(MDS_ArgumentsStructRequest(&a), 0);
            MDHCTPMOP_MotionPack(a, MDHCTPMOP_MotionRecord{m.value, m.velocity});
            console_.Fresh();
            EXPECT_EQ(Send(m.code, a).kind, MSG_KIND_STATE) << m.code;
            EXPECT_HAS(Printed(), m.line);
        }
        // Init with the punch option off ends after the home row; the gate opens.
        MDHCTP_Opt.punch = 0;
        console_.Fresh();
        EXPECT_EQ(Send(7804).kind, MSG_KIND_STATE);
        std::string out = Printed();
        EXPECT_HAS(out, ") Unloadtable Init: Unload table home\n");
        EXPECT_HAS(out, ") Unloadtable Init: Check For punch\n");
        EXPECT_HAS(out, ") Unloadtable Init: End\n");
        // The search is case-sensitive and takes the words as they stand, so the row "Check For
        // punch", which does run, does not match. Only the rows whose names start with "Punch" are
        // ruled out.
        EXPECT_LACKS(out, "Unloadtable Init: Punch");
        EXPECT_NE(MDHCORE_FlagCheck(U, MDHFRDEF_TASK_INITIALIZED), 0);
        // The same codes that were refused with 40804 above now succeed, and nothing but the Init
        // came between to open the gate.
        for (u16 code : {7805, 7806, 7807, 7809, 7810}) EXPECT_EQ(Send(code).kind, MSG_KIND_STATE) << code;
        // With the punch option the Init walks the punch rows.
        MDHCTP_Opt.punch = 1;
        console_.Fresh();
        EXPECT_EQ(Send(7804).kind, MSG_KIND_STATE);
        out = Printed();
        EXPECT_HAS(out, ") Unloadtable Init: Punch debris collection run\n");
        EXPECT_HAS(out, "Punch debris collection run ( simulation )\n");
        EXPECT_HAS(out, ") Unloadtable Init: Punch cups vac off\n");
        // The option is taken back before the Release, which is therefore checked as on a machine
        // without a punch.
        MDHCTP_Opt.punch = 0;
        console_.Fresh();
        EXPECT_EQ(Send(7671).kind, MSG_KIND_STATE);
        out = Printed();
        EXPECT_HAS(out, ") Unloadtable Release: Unload table Home\n");
        EXPECT_HAS(out, ") Unloadtable Release: End\n");
        EXPECT_LACKS(out, "Unloadtable Release: Ensure");
    });
}

// The eject position takes the offset of the plate's own exit; a plate for
// an exit the machine lacks is refused before the table moves.
TEST_F(UnloadTableTest, EjectOffsetOfThePlatesExit) {
    Run([&] {
        MDHCTP_ExitSettings.eject_offset = 12.5;
        MDS_MediaArguments a{};
        a.MainScanUm = 660000;
        a.Verified = 1;
        // Exits 0 and 1 both use the one configured offset, while 2 and 7 are refused. The code is
        // compared only for the refused rows; the 1 in the others is not looked at.
        const struct {
            u8 exit;
            u16 kind, code;
        } rows[] = {{0, MSG_KIND_STATE, 1}, {1, MSG_KIND_STATE, 1}, {2, MSG_KIND_ERROR, 40813}, {7, MSG_KIND_ERROR, 40813}};
        for (const auto& r : rows) {
            a.Exit = r.exit;
            console_.Fresh();
            const Event e = Send(7847, &a);
            EXPECT_EQ(e.kind, r.kind) << int(r.exit);
            const std::string out = Printed();
            if (r.kind == MSG_KIND_STATE) {
                EXPECT_HAS(out, "Using EXIT eject offset of 12.500 mm\n");
            } else {
                EXPECT_EQ(e.code, r.code) << int(r.exit);
                // The offset line is printed when the eject position is worked out, so its absence
                // shows that the refusal came before that.
                EXPECT_LACKS(out, "Using EXIT eject offset");
            }
        }
    });
}

// Without an abort fault, 2, 4 and 32 are taken out: 15 leaves 9 and 18 leaves 16. If nothing is
// left, as with 38, button 8 is put in and a warning printed. With an abort fault, offers without
// 16 come down to 8, while 16 | 1 stays at 17.
TEST_F(UnloadTableTest, SuspendHookTrimsTheButtons) {
    Run([&] {
        MDH_ProcessorRecord& r = MDH_Processors[U];
        struct Row {
            u32 offered;
            u16 abort;
            u32 left;
            bool warned;
        } rows[] = {{15, 0, 9, false}, {2 | 4 | 32, 0, 8, true}, {16 | 2, 0, 16, false}, {13, 40001, 8, false},
                    {16 | 1, 40001, 17, false}, {6, 40001, 8, false}};
        // The rows write into the live processor record, so the abort fault found there is kept
        // and put back at the end. Otherwise the processor would be left with the last row's
        // 40001.
        const u16 saved = r.abort_fault;
        for (const Row& row : rows) {
            r.buttons = row.offered;
            r.abort_fault = row.abort;
            console_.Fresh();
            EXPECT_EQ(MDHCTPUNLOADTB_SuspendHook(), 1);
            EXPECT_EQ(r.buttons, row.left) << row.offered << " " << row.abort;
            // The warning belongs to the case where the trimming emptied the offer. The last row
            // also ends at 8, but through the abort fault, and must do so silently.
            const std::string out = Printed();
            EXPECT_EQ(Has(out, "WARNING: All suspend buttons removed, forcing release\n"), row.warned) << out;
        }
        r.abort_fault = saved;
    });
}

TEST_F(UnloadTableTest, EveryTableRowIsNamedForItsSequence) {
    Run([&] {
        struct T {
            const MDH_SequenceStep* table;
            const char* prefix;
            u16 rows;
        } tables[] = {{MDHCTPUNLOADTB_InitTable(), "Unloadtable Init: ", 25},
                      {MDHCTPUNLOADTB_Table(7805), "Unloadtable Unload: ", 5},
                      {MDHCTPUNLOADTB_Table(7806), "Unloadtable Unload: ", 8},
                      {MDHCTPUNLOADTB_Table(7807), "Unloadtable Unload: ", 22},
                      {MDHCTPUNLOADTB_Table(7809), "Unloadtable Unload: ", 8},
                      {MDHCTPUNLOADTB_Table(7810), "Unloadtable Unload: ", 15},
                      {MDHCTPUNLOADTB_ReleaseTable(), "Unloadtable Release: ", 21},
                      {MDHCTPUNLOADTB_MediaRemovedTable(), "Unloadtable Media Removed: ", 4},
                      {MDHCTPUNLOADTB_PunchTable(), "Unloadtable Punch: ", 38}};
        for (const T& t : tables) {
            ASSERT_NE(t.table, nullptr);
            // The counts include the closing End row. Adding or removing a row means changing the
            // count here and also the row numbers used for the branches below, since those are
            // plain indices into the table.
            EXPECT_EQ(Rows(t.table), t.rows) << t.prefix;
            u16 bad = 0;
            // On a table that does not validate, the row at fault comes back in bad and is shown
            // in the message.
            EXPECT_EQ(MDHCORE_SequenceValidate(t.table, &bad), 0) << t.prefix << " row " << bad;
            for (u16 i = 0; i < t.rows; ++i)
                EXPECT_EQ(std::strncmp(t.table[i].name, t.prefix, std::strlen(t.prefix)), 0) << t.table[i].name;
        }
        // Names kept as the machine has always shown them.
        EXPECT_STREQ(MDHCTPUNLOADTB_Table(7807)[4].name, "Unloadtable Unload: CUps vac off");
        EXPECT_STREQ(MDHCTPUNLOADTB_PunchTable()[24].name, "Unloadtable Punch: Verfiy punch punch");
        // The branches land where the sequences say.
        EXPECT_STREQ(MDHCTPUNLOADTB_InitTable()[MDHCTPUNLOADTB_InitTable()[13].next_false].name, "Unloadtable Init: End");
        const MDH_SequenceStep* h = MDHCTPUNLOADTB_Table(7807);
        EXPECT_STREQ(h[h[2].next_false].name, "Unloadtable Unload: Check if rotate required");
        EXPECT_STREQ(h[h[5].next_true].name, "Unloadtable Unload: End");
        // Row 6 chooses between the two ways to eject: true goes through the rough rotate
        // position, false straight to the eject position.
        EXPECT_STREQ(h[h[6].next_true].name, "Unloadtable Unload: Move to rotate position (rough)");
        EXPECT_STREQ(h[h[6].next_false].name, "Unloadtable Unload: Move to eject position");
        const MDH_SequenceStep* s = MDHCTPUNLOADTB_Table(7806);
        EXPECT_STREQ(s[s[4].next_true].name, "Unloadtable Unload: Jog the table tilt distance");
        EXPECT_STREQ(s[s[4].next_false].name, "Unloadtable Unload: Retry cups vac on");
        const MDH_SequenceStep* p = MDHCTPUNLOADTB_PunchTable();
        EXPECT_STREQ(p[p[0].next_false].name, "Unloadtable Punch: Continue");
        for (u16 row : {17, 19, 21}) EXPECT_STREQ(p[p[row].next_true].name, "Unloadtable Punch: Punch punch start");
        // The false branches lead from 16 to 18 and from 18 to 20, and row 20 names itself, so the
        // chain has no further row to fall through to. The true branches of 17, 19 and 21 all meet
        // at the start of the punch.
        EXPECT_EQ(p[16].next_false, 18);
        EXPECT_EQ(p[18].next_false, 20);
        EXPECT_EQ(p[20].next_false, 20);
        EXPECT_EQ(p[20].type, 1u);
        const MDH_SequenceStep* m = MDHCTPUNLOADTB_MediaRemovedTable();
        EXPECT_STREQ(m[m[0].next_true].name, "Unloadtable Media Removed: Trigger cleanup");
    });
}

}  // namespace

namespace {

// Reads the semaphore without taking it: 1 means free, 0 means held, and 2 would mean that someone
// gave back what they did not hold. The other values are filled by the call and dropped.
UNSIGNED PunchSemaCount() {
    CHAR name[9] = {};
    UNSIGNED count = 0, waiting = 0;
    OPTION type = 0;
    NU_TASK* first = nullptr;
    NU_Semaphore_Information(&MDHCTP_PunchSema, name, &count, &type, &waiting, &first);
    return count;
}
bool DebrisOn() {
    u8 v = 0;
    IOS_PointValueGet("PNCH_DebrisCollectionOnDrive", &v);
    return v != 0;
}

// The debris collection and the picker's cups share "MDHPunch": a run waits
// for the picker, takes 60 ticks and gives the semaphore back; an "off"
// switches the drive off but never gives back a hold that is the picker's.
TEST_F(UnloadTableTest, DebrisRunsUnderTheSharedSemaphore) {
    // The event bits select the request: 4 a timed run, 1 on until further notice, 2 off. The
    // whole test starts from a free semaphore, as every later count is read against that.
    Run([&] {
        ASSERT_EQ(PunchSemaCount(), 1u);
        // A run.
        ASSERT_EQ(NU_Set_Events(&MDHCTP_PunchEvents, 4, NU_OR), NU_SUCCESS);
        NU_Sleep(10);
        EXPECT_TRUE(DebrisOn());
        EXPECT_EQ(PunchSemaCount(), 0u);
        // Ten ticks have already passed, so a run that started a little late has still had its
        // full 60 ticks when the drive is read.
        NU_Sleep(60);
        EXPECT_FALSE(DebrisOn());
        EXPECT_EQ(PunchSemaCount(), 1u);
        // While the picker holds it, a run waits for the picker.
        MDHCTPPICKER_PunchObtain();
        ASSERT_EQ(NU_Set_Events(&MDHCTP_PunchEvents, 4, NU_OR), NU_SUCCESS);
        // The wait is longer than a whole run, so a drive that is off here was never started. The
        // request is not lost: once the picker lets go, the run begins without a new event.
        NU_Sleep(100);
        EXPECT_FALSE(DebrisOn());
        MDHCTPPICKER_PunchRelease();
        NU_Sleep(10);
        EXPECT_TRUE(DebrisOn());
        NU_Sleep(60);
        EXPECT_EQ(PunchSemaCount(), 1u);
        // An "off" with the drive on (switched by hand) while the picker holds: the picker keeps its hold.
        MDHCTPPICKER_PunchObtain();
        // The drive is written directly, past the task that serves the events, so the drive is on
        // while the only hold on the semaphore is the picker's.
        IOS_PointWrite(MDHCTP_Point("PNCH_DebrisCollectionOnDrive"), 1);
        ASSERT_EQ(NU_Set_Events(&MDHCTP_PunchEvents, 2, NU_OR), NU_SUCCESS);
        NU_Sleep(5);
        EXPECT_FALSE(DebrisOn());
        EXPECT_EQ(PunchSemaCount(), 0u);
        MDHCTPPICKER_PunchRelease();
        // A single release brings the count to exactly 1. Had the "off" given the semaphore back
        // as well, it would stand at 2.
        EXPECT_EQ(PunchSemaCount(), 1u);
        // On keeps the semaphore until the off.
        ASSERT_EQ(NU_Set_Events(&MDHCTP_PunchEvents, 1, NU_OR), NU_SUCCESS);
        NU_Sleep(5);
        EXPECT_TRUE(DebrisOn());
        EXPECT_EQ(PunchSemaCount(), 0u);
        ASSERT_EQ(NU_Set_Events(&MDHCTP_PunchEvents, 2, NU_OR), NU_SUCCESS);
        NU_Sleep(5);
        EXPECT_FALSE(DebrisOn());
        EXPECT_EQ(PunchSemaCount(), 1u);
        // Left alone for an hour, it runs by itself.
        NU_Sleep(71900);
        bool ran = false;
        // The sleep stops 100 ticks short of 72000, and the drive is then read at each tick for
        // 200 ticks. A run lasts 60, so it cannot slip through between two readings.
        for (u32 i = 0; i < 200 && !ran; ++i) {
            ran = DebrisOn();
            NU_Sleep(1);
        }
        EXPECT_TRUE(ran);
    });
}

}  // namespace

// The plate deflector check announces itself as a step when the machine
// has the old deflector to check, and stays silent when it skips it.
TEST_F(UnloadTableTest, DeflectorCheckAnnouncesItsStep) {
    Run([&] {
        const u32 hw = MDHCTP_Mh.hardware_config;
        for (const bool has : {true, false}) {
            // Bit 0x40000 set means there is no old deflector to check. Only that bit is changed,
            // and the rest of the configuration stays as found.
            MDHCTP_Mh.hardware_config = has ? hw & ~0x40000u : hw | 0x40000u;
            console_.Fresh();
            EXPECT_EQ(Send(7804).kind, MSG_KIND_STATE);
            const std::string out = Printed();
            // Both lines must appear or be missing together: the announcement of the step, and the
            // simulated check itself.
            EXPECT_EQ(Has(out, ") Ensure plate deflector on\n"), has) << out;
            EXPECT_EQ(Has(out, "Plate deflector on ( simulation )\n"), has) << out;
        }
        MDHCTP_Mh.hardware_config = hw;
    });
}
