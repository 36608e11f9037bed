// The ejector (processor 6): its push geometry and fine-stepping arithmetic
// as tables, and inside the whole simulated firmware on the virtual clock
// its command gate, suspend hook, processor handshake, plate-gap check and
// the row names of its nine sequences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Board/IOS/IOS.h"
#include "Core/ERR/ERR.h"
#include "Core/MSG/MSG.h"
#include "MDH/MDHCTP.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"
#include "Media/MDHFETCH/MDHFETCHEVENTS.h"
#include "support/FIRMWAREBOOT.h"

namespace {

// Runs the ejector on two levels: two table-driven tests call the push formula and the fine-step
// conversions as plain arithmetic, and the fixture tests boot the firmware and either post command
// codes to processor J or call its steps directly. Posted commands go through Send, which empties
// g_events and sleeps until an event appears there. The steps read shared state such as
// MDH_Processors, MDHCTP_Opt and the edge positions, so the tests write it first and clear the
// fault word between rows that inspect it. Console checks need console_.Fresh() before the action
// whose output they examine.
constexpr u16 J = MDH_EJECTOR;
using fetch_test::Event;
using fetch_test::g_events;

// ---- Push geometry ---------------------------------------------------------------------------

MDHCTPEJECTOR_PushInputs Inputs() {
    // Value-initialised, so rotate, right_to_left, shift and both edges start at zero. The table
    // test overwrites the fields its rows vary; centre, the two middles, punch offset, main scan
    // and fast distance stay as set here for every row.
    MDHCTPEJECTOR_PushInputs in{};
    in.centre = 1350.0;
    in.drum_mid = 700.0;
    // The two middles differ on purpose: left-to-right rows subtract the 10 and right-to-left rows
    // add it, so a swapped sign shows up as an error of 20 in the position.
    in.media_mid = 690.0;  // D = 10, E = -10
    in.punch_offset = 4.0;
    in.subscan_um = 800000;
    in.mainscan_um = 1030000;
    in.load_method = 1;  // K = 75
    in.fast_distance = 3480.0;
    return in;
}

// Expected positions are written out as sums so that each term can be matched to an input. The
// first row is 1350 - 10 - 400 - 75 + 4 = 869: centre, less the middle offset, half the 800 mm
// width and the load-method term, plus the punch offset.
TEST(EjectorGeometry, EveryPositionByOptionRotateLoadMethodWidthAndShift) {
    struct Row {
        u16 which;
        u8 rotate, load_method, rtl;
        // Width and edges are in micrometres while positions are in millimetres. h and a become
        // home_edge_um and away_edge_um; in the right-to-left home rows at 950 mm, G enters the
        // position when both are set and drops out when h is 0.
        u32 width_um, h, a;
        double shift;
        // 0 means that the formula reports no move. Only the punch positions do so here, and the
        // band includes its edge: a shift of 2.5 stays put, 2.6 moves.
        u8 moves;
        double expect;
        // 1 when the plate gap G went into the position; the value returned through g is then
        // compared as well.
        u8 gap;
    };
    // C 1350, D 10, O 4; W 800 (or 950), M 1030, K 75 (LoadMethod 1) or 50.
    const Row rows[] = {
        {MDHCTPEJECTOR_POS_PUSH, 0, 1, 0, 800000, 0, 0, 0, 1, 1350 - 10 - 400 - 75 + 4, 0},
        {MDHCTPEJECTOR_POS_PUSH, 0, 2, 0, 800000, 0, 0, 0, 1, 1350 - 10 - 400 - 50 + 4, 0},
        {MDHCTPEJECTOR_POS_PUSH, 0, 1, 1, 800000, 0, 0, 0, 1, 1350 + 10 - 400 - 75 - 4, 0},
        {MDHCTPEJECTOR_POS_PUSH, 1, 1, 0, 800000, 0, 0, 0, 1, 1350 - 515 - 50, 0},
        {MDHCTPEJECTOR_POS_PUSH, 1, 1, 1, 800000, 0, 0, 0, 1, 1350 - 515 - 50, 0},
        {MDHCTPEJECTOR_POS_HOME, 0, 1, 0, 950000, 1000, 2000, 0, 1, 1350 - 10 - 475 - 75, 0},
        {MDHCTPEJECTOR_POS_HOME, 0, 2, 1, 800000, 0, 0, 0, 1, 1350 + 10 - 400 - 50, 0},
        {MDHCTPEJECTOR_POS_HOME, 0, 1, 1, 950000, 0, 2000, 0, 1, 1350 - 12.5, 0},
        // G = 700 - (950000 + 976000 + 1000) / 2000 = -263.5
        {MDHCTPEJECTOR_POS_HOME, 0, 1, 1, 950000, 1000, 976000, 0, 1, 1350 - 263.5 - 12.5, 1},
        {MDHCTPEJECTOR_POS_AWAY, 0, 1, 0, 800000, 1000, 976000, 0, 1, 1350 - 10 - 400 - 75, 0},
        {MDHCTPEJECTOR_POS_AWAY, 0, 1, 0, 950000, 0, 0, 0, 1, 1350 - 12.5, 0},
        {MDHCTPEJECTOR_POS_AWAY, 0, 1, 0, 950000, 1000, 976000, 0, 1, 1350 + 263.5 - 12.5, 1},
        {MDHCTPEJECTOR_POS_AWAY, 0, 1, 1, 950000, 1000, 976000, 0, 1, 1350 + 10 - 475 - 75, 0},
        {MDHCTPEJECTOR_POS_CENTRE_PUSH, 0, 1, 0, 800000, 0, 0, 0, 1, 1350 - 10 - 400 - 75, 0},
        {MDHCTPEJECTOR_POS_CENTRE_PUSH, 0, 2, 1, 800000, 0, 0, 0, 1, 1350 + 10 - 400 - 50, 0},
        {MDHCTPEJECTOR_POS_CENTRE, 0, 1, 0, 800000, 0, 0, 0, 1, 1350 - 400, 0},
        {MDHCTPEJECTOR_POS_EJECT, 0, 1, 0, 800000, 0, 0, 0, 1, 3480 - 800 + 393, 0},
        {MDHCTPEJECTOR_POS_EJECT, 1, 1, 0, 800000, 0, 0, 0, 1, 3480 - 1030 + 393, 0},
        {MDHCTPEJECTOR_POS_EJECT, 2, 1, 0, 800000, 0, 0, 0, 1, 3480 - 800 + 393, 0},
        {MDHCTPEJECTOR_POS_PUNCH_PUSH, 0, 1, 0, 800000, 0, 0, 2.6, 1, 1350 - 10 - 400 - 75, 0},
        {MDHCTPEJECTOR_POS_PUNCH_PUSH, 0, 1, 0, 800000, 0, 0, -2.6, 1, 1350 - 10 + 400 + 75, 0},
        {MDHCTPEJECTOR_POS_PUNCH_PUSH, 0, 1, 1, 800000, 0, 0, 2.6, 1, 1350 + 10 + 400 + 75, 0},
        {MDHCTPEJECTOR_POS_PUNCH_PUSH, 0, 1, 1, 800000, 0, 0, -2.6, 1, 1350 + 10 - 400 - 75, 0},
        {MDHCTPEJECTOR_POS_PUNCH_PUSH, 0, 1, 0, 800000, 0, 0, 2.5, 0, 0, 0},
        {MDHCTPEJECTOR_POS_PUNCH_PUSH, 0, 1, 0, 800000, 0, 0, -2.5, 0, 0, 0},
        {MDHCTPEJECTOR_POS_PUNCH, 0, 1, 0, 800000, 0, 0, 2.6, 1, 1350 - 400 + 4, 0},
        {MDHCTPEJECTOR_POS_PUNCH, 0, 1, 0, 800000, 0, 0, -2.6, 1, 1350 + 400 + 4, 0},
        {MDHCTPEJECTOR_POS_PUNCH, 0, 1, 1, 800000, 0, 0, 2.6, 1, 1350 + 400 - 4, 0},
        {MDHCTPEJECTOR_POS_PUNCH, 0, 1, 1, 800000, 0, 0, -2.6, 1, 1350 - 400 - 4, 0},
        {MDHCTPEJECTOR_POS_PUNCH, 0, 1, 0, 800000, 0, 0, 2.5, 0, 0, 0},
    };
    for (const Row& r : rows) {
        // Built afresh for each row, so no option carries over from the row before.
        MDHCTPEJECTOR_PushInputs in = Inputs();
        in.rotate = r.rotate;
        in.load_method = r.load_method;
        in.right_to_left = r.rtl;
        in.subscan_um = r.width_um;
        in.home_edge_um = r.h;
        in.away_edge_um = r.a;
        in.shift = r.shift;
        double position = -1, g = 0;
        // No row expects 9, so a formula that leaves the flag unwritten fails the comparison
        // below, also in the rows that do not move.
        u8 gap = 9;
        const std::string what = "position " + std::to_string(r.which) + " rotate " + std::to_string(r.rotate) +
                                 " rtl " + std::to_string(r.rtl) + " W " + std::to_string(r.width_um) + " s " +
                                 std::to_string(r.shift);
        EXPECT_EQ(MDHCTPEJECTOR_PushFormula(r.which, in, &position, &gap, &g), r.moves) << what;
        // The expect column is only a filler in the rows without a move, so the position is
        // compared only when there is one.
        if (r.moves != 0) {
            EXPECT_DOUBLE_EQ(position, r.expect) << what;
        }
        EXPECT_EQ(gap, r.gap) << what;
        if (r.gap != 0) {
            // The gap rows all use the same width and edges, hence the single constant. A gap row
            // with other edges would need its own expected g.
            EXPECT_DOUBLE_EQ(g, -263.5) << what;
        }
    }
}

TEST(EjectorGeometry, FineSteppingKeepsThePhysicalPosition) {
    // A factor of 4 makes four fine steps out of one, so position 1000 has to read 4000 while fine
    // stepping is on.
    EXPECT_EQ(MDHCTPEJECTOR_FineSetPosition(1000, 4), 4000);
    EXPECT_EQ(MDHCTPEJECTOR_FineRestorePosition(4000, 4), 1000);
    // (4001 + 16 / 8) * 4 / 16 truncates back to 1000.
    EXPECT_EQ(MDHCTPEJECTOR_FineRestorePosition(4001, 4), 1000);
    // (4006 + 2) * 4 / 16 = 1002, where 4006 * 4 / 16 alone would truncate to 1001: the added 16 /
    // 8 rounds to the nearest coarse step.
    EXPECT_EQ(MDHCTPEJECTOR_FineRestorePosition(4006, 4), 1002);
    EXPECT_EQ(MDHCTPEJECTOR_FineSetPosition(-1000, 4), -4000);
    // (-4000 + 2) * 4 = -15992, and -15992 / 16 = -999.5 drops to -999 because C++ integer
    // division cuts off the fraction.
    EXPECT_EQ(MDHCTPEJECTOR_FineRestorePosition(-4000, 4), -999) << "truncation is towards zero";
}

// ---- Inside the firmware -----------------------------------------------------------------------

class EjectorTest : public FirmwareTest {
  protected:
    void SetUp() override {
        // g_events outlives a single test, so whatever an earlier one left is dropped before the
        // boot.
        g_events.clear();
        FwBoot();
        Command("verbose user level debug");
        Command("verbose level debug all");
    }
    // Posts one command and sleeps tick by tick until an event arrives or 8000 ticks have passed;
    // the sleeping is what gives the ejector's task its turn on the virtual clock. The last event
    // received is returned.
    static Event Send(u16 code, MDS_MediaArguments* a = nullptr) {
        // Has to happen before the command goes out, or the loop below would end at once on the
        // answer to the previous command.
        g_events.clear();
        if (a != nullptr) a->Verified = 1;  // taken as given: the ejector gets exactly these arguments
        // EXPECT rather than ASSERT, because googletest's fatal assertions can only be used in
        // functions that return void.
        EXPECT_EQ(MDHCORE_CommandSend(J, code, 0, fetch_test::Requester, a), 0) << code;
        for (u32 i = 0; i < 8000 && g_events.empty(); ++i) NU_Sleep(1);
        EXPECT_FALSE(g_events.empty()) << code << " never answered";
        // After a time-out the vector is empty and back() would be undefined, so a default Event
        // is returned; the failure has been recorded already.
        return g_events.empty() ? Event{} : g_events.back();
    }
    static u16 Fault(u32* buttons = nullptr) { return fetch_test::FaultCode(J, buttons); }
    // Waits three ticks so that pending output can reach the console. Callers that check the same
    // text more than once keep it in a local string.
    std::string Printed() {
        NU_Sleep(3);
        return console_.Fresh();
    }
};

// The same plate arguments are sent before and after the init, so the refusals in the first pass
// can be put down to the missing init and not to the plate.
TEST_F(EjectorTest, GateRefusesPlateCommandsUntilInitAndUnknownCodes) {
    Run([&] {
        MDS_MediaArguments a{};
        a.MediaStacks = 2;  // the pair's away plate needs its second pin pair
        a.SubScanUm = 800000;
        a.MainScanUm = 1030000;
        a.LoadMethod = 2;
        // The received line is printed for refused codes too, so the gate acts after the command
        // has been announced.
        for (u16 code = 12902; code <= 12907; ++code) {
            console_.Fresh();
            const Event e = Send(code, &a);
            EXPECT_EQ(e.kind, MSG_KIND_ERROR) << code;
            EXPECT_EQ(e.code, 45905) << code;
            EXPECT_HAS(Printed(), "Ejector command received " + std::to_string(code) + "\n");
        }
        // 12900 and 12922 lie directly outside the range 12901 to 12921 that this test uses. They
        // must fail as unknown and not with the 45905 of a missing init.
        for (u16 code : {7601, 12900, 12922}) {
            console_.Fresh();
            const Event e = Send(code);
            EXPECT_EQ(e.kind, MSG_KIND_ERROR) << code;
            EXPECT_EQ(e.code, MDH_ERR_UNKNOWN_COMMAND) << code;
            EXPECT_HAS(Printed(), "Error: unrecognized loader command!\n");
        }
        // Commands that do not carry a plate need no init.
        for (u16 code : {12908, 12909, 12910, 12911, 12913, 12914, 12917, 7671, 7203})
            EXPECT_EQ(Send(code).kind, MSG_KIND_STATE) << code;
        // None of the commands above may have set the flag as a side effect; otherwise the
        // acceptance checked further down would not be due to 12901.
        EXPECT_EQ(MDHCORE_FlagCheck(J, MDHFRDEF_TASK_INITIALIZED), 0);
        EXPECT_EQ(Send(12901).kind, MSG_KIND_STATE);
        EXPECT_NE(MDHCORE_FlagCheck(J, MDHFRDEF_TASK_INITIALIZED), 0);
        for (u16 code = 12902; code <= 12907; ++code) EXPECT_EQ(Send(code, &a).kind, MSG_KIND_STATE) << code;
        // These four codes are tried only after the init, so the test says nothing about how they
        // answer before it.
        for (u16 code = 12918; code <= 12921; ++code) EXPECT_EQ(Send(code, &a).kind, MSG_KIND_STATE) << code;
        // Table time, jog and move print on the monitor.
        console_.Fresh();
        EXPECT_EQ(Send(12912).kind, MSG_KIND_STATE);
        EXPECT_HAS(Printed(), " \nNOTE: The Post Delays are included in the reported times\n");
        struct {
            u16 code;
            // Both are in thousandths: 10000 prints as 10.000 mm and 40000 as 40.000 mm/s. A
            // velocity of 0 leaves the speed out of the line.
            s32 value, velocity;
            const char* line;
        } motions[] = {{12915, 10000, 0, "Ejector jog 10.000 mm\n"},
                       {12915, -2500, 40000, "Ejector jog -2.500 mm at 40.000 mm/s\n"},
                       {12916, 300000, 0, "Ejector move to 300.000 mm\n"},
                       {12916, 300000, 150000, "Ejector move to 300.000 mm at 150.000 mm/s\n"}};
        // Send passes no arguments here. Distance and velocity travel in the shared motion record,
        // one for jog and one for move, which therefore has to be filled before the code is sent.
        for (const auto& m : motions) {
            (m.code == 12915 ? MDHCTPMOP_EjectorJog : MDHCTPMOP_EjectorMove) = MDHCTPMOP_MotionRecord{m.value, m.velocity};
            console_.Fresh();
            EXPECT_EQ(Send(m.code).kind, MSG_KIND_STATE) << m.code;
            EXPECT_HAS(Printed(), m.line);
        }
    });
}

TEST_F(EjectorTest, SuspendHookOffersNeitherCancelNorEject) {
    Run([&] {
        MDH_ProcessorRecord& r = MDH_Processors[J];
        // Buttons form a bit mask from which the hook strips 0x2, 0x4 and 0x20. 15 becomes 9 and
        // 0x21 becomes 1; 0x26 loses every bit, so 8 is forced in with a warning, and an empty
        // mask gets the same treatment.
        struct {
            u32 buttons, expect;
            bool warning;
        } cases[] = {{15, 9, false}, {13, 9, false}, {9, 9, false}, {8, 8, false}, {16, 16, false},
                     {0x21, 1, false}, {2, 8, true},  {4, 8, true},  {6, 8, true}, {0x26, 8, true}, {0, 8, true}};
        for (const auto& c : cases) {
            r.buttons = c.buttons;
            console_.Fresh();
            // The hook edits the record's mask in place and returns 1 in each case, also when it
            // had to force the release button.
            EXPECT_EQ(MDHCTPEJECTOR_SuspendCheck(), 1);
            EXPECT_EQ(r.buttons, c.expect) << c.buttons;
            EXPECT_EQ(Has(Printed(), "WARNING: All suspend buttons removed, forcing release\n"), c.warning) << c.buttons;
        }
    });
}

TEST_F(EjectorTest, ProcessorHandshakeFollowsTheInterfaceSignals) {
    Run([&] {
        // Forces all three signals together and sleeps a tick, so that the step called next starts
        // from the new inputs.
        auto set = [](u8 ready, u8 fault, u8 busy) {
            IOS_SimPointForce("SPI_Ready", ready);
            IOS_SimPointForce("SPI_Fault", fault);
            IOS_SimPointForce("SPI_Busy", busy);
            NU_Sleep(1);
        };
        // Without the interface option the signals are not looked at.
        MDHCTP_Opt.processorinterface = 0;
        set(0, 1, 1);
        // Not ready, faulty and busy at once would fail the step if it read the signals, so the 1
        // shows that the option alone decides.
        EXPECT_EQ(MDHCTPEJECTOR_ProcessorHandshake(), 1);
        MDHCTP_Opt.processorinterface = 1;
        struct {
            u8 ready, fault, busy, ok;
            u16 code;
        } rows[] = {{0, 0, 0, 0, 40814}, {1, 1, 0, 0, 40815}, {1, 0, 0, 1, 0}};
        for (const auto& row : rows) {
            // The fault stays in the record after a failed row, and the last row expects 0.
            MDHCORE_FaultSet(J, 0, 0);
            set(row.ready, row.fault, row.busy);
            EXPECT_EQ(MDHCTPEJECTOR_ProcessorHandshake(), row.ok) << row.code;
            u32 buttons = 0;
            EXPECT_EQ(Fault(&buttons), row.code);
            if (row.code != 0) {
                EXPECT_EQ(buttons, 9u);
            }
        }
        // Busy clears after a while: the wait ends then.
        set(1, 0, 1);
        NU_TIMER clear;
        // A one-shot timer: first expiry after 300 ticks, no repeat. The step blocks this task, so
        // the signal has to change from outside it.
        NU_Create_Timer(&clear, "BUSYOFF", [](UNSIGNED) { IOS_SimPointForce("SPI_Busy", 0); }, 0, 300, 0, NU_ENABLE_TIMER);
        const UNSIGNED start = NU_Retrieve_Clock();
        EXPECT_EQ(MDHCTPEJECTOR_ProcessorHandshake(), 1);
        const UNSIGNED took = NU_Retrieve_Clock() - start;
        EXPECT_GE(took, 300u);
        // The upper bound leaves room for the polling interval, since the step notices the change
        // only at its next look.
        EXPECT_LT(took, 330u);
        NU_Delete_Timer(&clear);
        // A fault raised while busy ends it with 40815.
        set(1, 0, 1);
        NU_TIMER fault;
        NU_Create_Timer(&fault, "FAULTON", [](UNSIGNED) { IOS_SimPointForce("SPI_Fault", 1); }, 0, 100, 0, NU_ENABLE_TIMER);
        EXPECT_EQ(MDHCTPEJECTOR_ProcessorHandshake(), 0);
        EXPECT_EQ(Fault(), 40815);
        NU_Delete_Timer(&fault);
        // Busy for good: Eject stops with 40816 and waits for the operator
        // once the processor has been busy for 6000 ticks (5 minutes), not
        // before, and no later than the 10-tick look that finds the time out.
        MDHCORE_FaultSet(J, 0, 0);
        // Eject is one of the plate commands, so without the init it would be refused with 45905
        // and never reach the wait.
        ASSERT_EQ(Send(12901).kind, MSG_KIND_STATE);
        set(1, 0, 1);
        MDS_MediaArguments a{};
        a.MediaStacks = 1;
        a.SubScanUm = 800000;
        a.MainScanUm = 1030000;
        a.LoadMethod = 2;
        console_.Fresh();
        const UNSIGNED from = NU_Retrieve_Clock();
        // Send waits up to 8000 ticks, which leaves room for the 6000-tick wait. A shorter limit
        // there would break this part.
        const Event e = Send(12903, &a);
        const UNSIGNED waited = NU_Retrieve_Clock() - from;
        EXPECT_EQ(e.code, MDH_CTL_SUSPENDED);
        EXPECT_GE(waited, 6000u);
        EXPECT_LE(waited, 6015u);
        const std::string out = Printed();
        EXPECT_HAS(out, "Ejector Eject: Wait for processor (if required)");
        // The following row must not have been printed: the sequence stops at the wait.
        EXPECT_LACKS(out, "Ejector Eject: Check that the processor is clear");
        u32 buttons = 0;
        EXPECT_EQ(Fault(&buttons), 40816);
        EXPECT_EQ(buttons, 9u);
    });
}

TEST_F(EjectorTest, PlateGapOnlyForTwoWidePlatesWithBothEdges) {
    Run([&] {
        Command("verbose user level expert");
        MDS_MediaArguments a{};
        MDH_ProcessorRecord& r = MDH_Processors[J];
        MDS_MediaArguments* saved = r.media_arguments;
        r.media_arguments = &a;
        // The gap is away edge less home edge less width: 975 - 1 - 950 = 24.000 is refused, and
        // one millimetre more is exactly the minimum and passes. The 800 mm row would also come to
        // 24 if it were looked at.
        struct {
            u8 stacks;
            u32 width, home, away;
            u8 ok;
            const char* line;
        } rows[] = {
            {2, 800000, 1000, 825000, 1, nullptr},  // 800 mm plates: never looked at
            {2, 950000, 1000, 975000, 0, "Plate Gap = 24.000 (Minimum = 25.000 mm)\n"},
            {2, 950000, 1000, 976000, 1, "Plate Gap = 25.000 (Minimum = 25.000 mm)\n"},
            {2, 950000, 0, 975000, 1, nullptr},
            {1, 950000, 1000, 975000, 1, nullptr},
        };
        for (const auto& row : rows) {
            a.MediaStacks = row.stacks;
            a.SubScanUm = row.width;
            MDHCTPENGINE_EdgeDetectPositions[0] = row.home;
            MDHCTPENGINE_EdgeDetectPositions[1] = row.away;
            MDHCORE_FaultSet(J, 0, 0);
            console_.Fresh();
            EXPECT_EQ(MDHCTPEJECTOR_PlateGapCheck(), row.ok) << row.width << " " << row.away;
            const std::string out = Printed();
            if (row.line != nullptr)
                EXPECT_HAS(out, row.line);
            else
                EXPECT_LACKS(out, "Plate Gap");
            u32 buttons = 0;
            EXPECT_EQ(Fault(&buttons), row.ok ? 0 : 45906);
            if (!row.ok) {
                EXPECT_EQ(buttons, 8u);
            }
        }
        // The record pointed at the local argument struct, so the old pointer goes back before
        // that struct goes out of scope.
        r.media_arguments = saved;
        MDHCTPENGINE_EdgeDetectPositions[0] = MDHCTPENGINE_EdgeDetectPositions[1] = 0;
    });
}

TEST_F(EjectorTest, EveryTableEndsOnItsOwnEndRow) {
    struct Want {
        u16 which;
        const char* sequence;
        size_t rows;  // with the End row
    } wants[] = {{MDHCTPEJECTOR_SEQ_INIT, "Ejector Init", 8},
                 {MDHCTPEJECTOR_SEQ_PREPARE, "Ejector Eject Prepare", 2},
                 {MDHCTPEJECTOR_SEQ_EJECT, "Ejector Eject", 20},
                 {MDHCTPEJECTOR_SEQ_CENTER, "Ejector Center Plate", 7},
                 {MDHCTPEJECTOR_SEQ_PUNCH, "Ejector Position Plate Punch", 8},
                 {MDHCTPEJECTOR_SEQ_HOME_PLATE, "Ejector Eject", 21},
                 {MDHCTPEJECTOR_SEQ_AWAY_PLATE, "Ejector Eject", 21},
                 {MDHCTPEJECTOR_SEQ_RELEASE, "Ejector Release", 6},
                 {MDHCTPEJECTOR_SEQ_REMOVED, "Ejector Media Removed", 4}};
    for (const Want& w : wants) {
        const MDH_SequenceStep* t = MDHCTPEJECTOR_Table(w.which);
        ASSERT_NE(t, nullptr);
        std::vector<std::string> names;
        // A null routine marks the End row, so the walk stops there and names holds only the rows
        // that run.
        for (size_t i = 0; t[i].routine != nullptr; ++i) names.push_back(t[i].name);
        const size_t end = names.size();
        EXPECT_EQ(end + 1, w.rows) << w.sequence;
        EXPECT_EQ(std::string(t[end].name), std::string(w.sequence) + ": End");
        // rfind with position 0 can only match at the start of the string, which makes this a
        // prefix test.
        for (const std::string& n : names) EXPECT_EQ(n.rfind(std::string(w.sequence) + ": ", 0), 0u) << n;
    }
    const MDH_SequenceStep* home = MDHCTPEJECTOR_Table(MDHCTPEJECTOR_SEQ_HOME_PLATE);
    const MDH_SequenceStep* away = MDHCTPEJECTOR_Table(MDHCTPEJECTOR_SEQ_AWAY_PLATE);
    EXPECT_STREQ(home[5].name, "Ejector Eject: Pusher 1 down");
    EXPECT_EQ(home[5].type, 1u);
    // Row 5 has the same place in both tables but not the same type: 1 for the home plate, 3 for
    // the away plate.
    EXPECT_EQ(away[5].type, 3u);
    EXPECT_STREQ(home[13].name, "Ejector Eject: Jog away from plate");
    EXPECT_STREQ(away[13].name, "Ejector Eject: Jog back from plate");
    EXPECT_STREQ(home[2].name, "Ejector Eject: Delay until the first plate has exited the processor (if required)");
    const MDH_SequenceStep* init = MDHCTPEJECTOR_Table(MDHCTPEJECTOR_SEQ_INIT);
    EXPECT_STREQ(init[0].name, "Ejector Init: Stepper direction set");
    EXPECT_STREQ(init[6].name, "Ejector Init: Ejector Home");
    const MDH_SequenceStep* eject = MDHCTPEJECTOR_Table(MDHCTPEJECTOR_SEQ_EJECT);
    EXPECT_STREQ(eject[8].name, "Ejector Eject: Set media not on unload table");
    EXPECT_STREQ(eject[18].name, "Ejector Eject: Turn off the \"device processing jobs\" status lights");
    const MDH_SequenceStep* punch = MDHCTPEJECTOR_Table(MDHCTPEJECTOR_SEQ_PUNCH);
    EXPECT_EQ(punch[0].type, 0u);
    // next_true and next_false are indices into the same table. Looking up the name there keeps
    // the check readable and catches a target that is off by one.
    EXPECT_STREQ(punch[punch[0].next_true].name, "Ejector Position Plate Punch: Move to punch push position");
    EXPECT_STREQ(punch[punch[0].next_false].name, "Ejector Position Plate Punch: End");
    const MDH_SequenceStep* removed = MDHCTPEJECTOR_Table(MDHCTPEJECTOR_SEQ_REMOVED);
    EXPECT_STREQ(removed[removed[0].next_true].name, "Ejector Media Removed: Trigger cleanup");
    EXPECT_STREQ(removed[removed[0].next_false].name, "Ejector Media Removed: Check for plate on ejector");
    const MDH_SequenceStep* release = MDHCTPEJECTOR_Table(MDHCTPEJECTOR_SEQ_RELEASE);
    EXPECT_STREQ(release[3].name, "Ejector Release: Ejector move to home");
}

// Position Plate Punch with a shift inside the band ends at its first row.
TEST_F(EjectorTest, PunchPositioningSkippedInsideTheBand) {
    Run([&] {
        // Sets the flag directly, which opens the gate for 12905 without running the init
        // sequence.
        MDHCORE_FlagSet(J, MDHFRDEF_TASK_INITIALIZED, 1);
        for (double s : {2.5, -2.5, 0.0}) {
            F_PunchPlateShift[0] = s;
            console_.Fresh();
            EXPECT_EQ(Send(12905).kind, MSG_KIND_STATE) << s;
            const std::string out = Printed();
            EXPECT_HAS(out, "Ejector Position Plate Punch: Check if required\n");
            EXPECT_HAS(out, "Ejector Position Plate Punch: End\n");
            EXPECT_LACKS(out, "Move to punch push position");
        }
        // Just beyond the 2.5 edge, so the first check now leads on to the move.
        F_PunchPlateShift[0] = 2.6;
        console_.Fresh();
        EXPECT_EQ(Send(12905).kind, MSG_KIND_STATE);
        EXPECT_HAS(Printed(), "Ejector Position Plate Punch: Move to punch push position\n");
        // The shift is a global that later positioning would read, so it goes back to zero.
        F_PunchPlateShift[0] = 0;
    });
}

}  // namespace
