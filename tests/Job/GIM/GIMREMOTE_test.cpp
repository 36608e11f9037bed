// The workstation's remote control of the carriage and the drum, the SR
// measure sequence, punch groups and the service machine, over a loopback
// connection to the link on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Core/VBS/VBS.h"
#include "Job/GIM/GIMPRIV.h"
#include "Job/MDS/MDS.h"
#include "Job/WMD/WMDPRIV.h"
#include "Machine/CRG/CRGPRIV.h"
#include "Machine/DRS/DRSPRIV.h"
#include "Machine/PUN/PUNPRIV.h"
#include "Plot/MPC/MPCAPI.h"
#include "support/FIRMWAREBOOT.h"
#include "support/MEDIASLOT.h"
#include "support/WSLINK.h"

namespace {

using wslink::Bytes;
using wslink::Hex;
using wslink::Workstation;

// Drops the eight-byte header. A packet shorter than that, such as the empty one a timeout gives,
// yields an empty result, and so does an answer without a payload: the two cannot be told apart
// here, so a test that cares checks the size or the code.
Bytes Payload(const Bytes& p) { return p.size() >= 8 ? Bytes(p.begin() + 8, p.end()) : Bytes{}; }

// Fixture that boots the firmware, connects one client and gives the tests their vocabulary.
// Command, Answer, Code and Query send a frame and step the clock until its answer comes; Status,
// Statuses, NoStatus and Drain read what the firmware sent unasked. Tests also read and write the
// machines' records directly, with the writes made inside Run.
class RemoteTest : public FirmwareTest {
  protected:
    // The port is asked for after the boot, and the connection and the opening command 16 must
    // succeed: a fatal failure in SetUp keeps the test body from running, so no test works on a
    // dead link.
    void SetUp() override {
        FwBoot();
        ws_ = std::make_unique<Workstation>(WMD_TcpServerPortGet());
        ASSERT_TRUE(ws_->Connected());
        ASSERT_EQ(0, ws_->Code(16));
        // Several tests look for debug lines such as "GIMDRUM: Calling DRS Drum Move" on the
        // console, so the levels are raised before any of them runs.
        Run([] {
            VBS_UserLevelSet(VBS_DEBUG);
            VBS_SubsystemLevelSet(GIM_SUBSYSTEM_ID, VBS_LEVEL_DEBUG);
        });
    }
    // The flush itself is another file's: here only its flag matters.
    void Flushed() {
        // Commands 20, 1310, 1311, 1315 and 1316 answer GIM_ERR_FLUSH_REQUIRED until this flag is
        // 0, so a test that moves something through them calls this first.
        Run([] { GIM_FlushRequired = 0; });
    }
    // A command's response. Some handlers post to tasks that step on ticks:
    // the clock moves while the answer is awaited.
    Bytes Command(u16 code, const Bytes& payload = {}) {
        // An answer is known by kind 2 in byte 5 and by the request's sequence number in byte 4,
        // so unsolicited statuses and answers to other requests are not mistaken for it.
        const u8 seq = ws_->Send(code, payload);
        for (int i = 0; i < 400; ++i) {
            Bytes p = ws_->Next([seq](const Bytes& b) { return b.size() >= 8 && b[5] == 2 && b[4] == seq; }, 1);
            if (!p.empty()) return p;
            KRN_ClockStep(1);
        }
        // Nothing came in 400 ticks. The empty packet turns into code 0xFFFF in Answer, so an
        // expected 0 fails instead of passing by accident.
        return {};
    }
    // Splits an answer into its code, big-endian in bytes 6 and 7, and the payload after it. The
    // code is written on every call, so one variable can serve a row of calls.
    Bytes Answer(u16 command, const Bytes& payload, u16* code) {
        const Bytes r = Command(command, payload);
        *code = r.size() >= 8 ? static_cast<u16>(r[6] << 8 | r[7]) : 0xFFFF;
        return Payload(r);
    }
    u16 Code(u16 command, const Bytes& payload = {}) {
        u16 code = 0;
        Answer(command, payload, &code);
        return code;
    }
    // Takes the next unsolicited packet of the type, so repeated calls walk through the statuses
    // in the order they came. Empty when none comes within the rounds.
    Bytes Status(u16 type, int rounds = 100) { return Payload(ws_->Unsolicited(type, rounds)); }
    // Command 4 carries the status type as two big-endian bytes: 262 goes out as 01 06, 269 as 01
    // 0D. The answer's code is dropped, so a refused query shows only through its payload.
    Bytes Query(u16 type) { return Payload(Command(4, {static_cast<u8>(type >> 8), static_cast<u8>(type)})); }
    // Whether no status of `type` came before the answer to a "Loopback"
    // sent now. Statuses and answers leave the link in the order they were
    // asked for: one the firmware sent so far is there before that answer.
    bool NoStatus(u16 type) {
        // The loopback is a fence: its answer marks the point up to which statuses count. The
        // first packet that is either that answer or a status of the type decides the result.
        const u8 seq = ws_->Send(11);
        const auto answer = [seq](const Bytes& p) { return p.size() >= 8 && p[5] == 2 && p[4] == seq; };
        const Bytes first = ws_->Next([&](const Bytes& p) {
            return answer(p) || (p.size() >= 8 && p[5] == 3 && (p[6] << 8 | p[7]) == type);
        });
        if (first.empty()) ADD_FAILURE() << "no answer to the loopback";
        // With no answer at all the result is false as well, so a caller's EXPECT_TRUE fails along
        // with the failure added above.
        if (first.empty() || answer(first)) return !first.empty();
        // A status came first, so the fence's own answer is still on its way; it is taken here and
        // does not stay behind for later reads.
        ws_->Next(answer);
        return false;
    }
    // Every status of `type` the firmware sent so far, in order: those that
    // came before the answer to a "Loopback" sent now.
    std::vector<Bytes> Statuses(u16 type) {
        // Same fence as in NoStatus, but each status before it is collected. If the answer does
        // not come, the failure is recorded and what was gathered so far is returned.
        const u8 seq = ws_->Send(11);
        const auto answer = [seq](const Bytes& p) { return p.size() >= 8 && p[5] == 2 && p[4] == seq; };
        std::vector<Bytes> out;
        for (;;) {
            const Bytes p = ws_->Next([&](const Bytes& b) {
                return answer(b) || (b.size() >= 8 && b[5] == 3 && (b[6] << 8 | b[7]) == type);
            });
            if (p.empty()) ADD_FAILURE() << "no answer to the loopback";
            if (p.empty() || answer(p)) return out;
            out.push_back(Payload(p));
        }
    }
    // Forgets the unsolicited packets that came so far.
    void Drain(u16 type) {
        // Stops at the first wait of three rounds that brings nothing. A status the firmware sends
        // later still arrives, so the machine should be at rest, or its next status wanted, when
        // this is called.
        while (!ws_->Unsolicited(type, 3).empty()) {
        }
    }
    std::unique_ptr<Workstation> ws_;
};

// Big-endian bytes of a signed value. The shifts work on the unsigned copy, which keeps the two's
// complement pattern: -15000 becomes FF FF C5 68.
Bytes Be32(s32 v) {
    const u32 u = static_cast<u32>(v);
    return {static_cast<u8>(u >> 24), static_cast<u8>(u >> 16), static_cast<u8>(u >> 8), static_cast<u8>(u)};
}

// Builds the eight-byte payload of command 20: flags, a zero byte, velocity and position. The rows
// below show two flags: 0x40 gives the velocity in um/s instead of mm/s, 0x80 makes the position
// relative. CarMove(0xC0, 20000, -15000) is C0 00 4E 20 FF FF C5 68.
Bytes CarMove(u8 flags, u16 velocity, s32 position) {
    Bytes p = {flags, 0, static_cast<u8>(velocity >> 8), static_cast<u8>(velocity)};
    const Bytes pos = Be32(position);
    p.insert(p.end(), pos.begin(), pos.end());
    return p;
}

// ---- Gates -------------------------------------------------------------------------------

TEST_F(RemoteTest, FlushAndLockoutGateTheMovingCommands) {
    struct Row {
        u16 code;
        Bytes payload;
        u16 before_flush;
    };
    // The flush flag is left as the boot set it, so the five moving commands are refused even with
    // a proper payload, while 21, which only ends a move, is accepted.
    const Row rows[] = {
        {20, CarMove(0, 0, 1000), GIM_ERR_FLUSH_REQUIRED}, {1315, {}, GIM_ERR_FLUSH_REQUIRED},
        {1316, {}, GIM_ERR_FLUSH_REQUIRED},                {1310, Hex("00000000 0064"), GIM_ERR_FLUSH_REQUIRED},
        {1311, Hex("0064"), GIM_ERR_FLUSH_REQUIRED},       {21, {}, 0},
    };
    for (const Row& r : rows) EXPECT_EQ(r.before_flush, Code(r.code, r.payload)) << r.code;
    Run([] {
        WMD_DeviceStateSet(WMD_STATE_READY);
        WMD_LockoutSet(1);
    });
    // The commands go out without payloads and with the flush still outstanding, yet the answer is
    // the lockout: it is tested ahead of both the flush flag and the payload length. 1309 and 1313
    // are locked out too, though 1309 needs no flush.
    for (u16 code : {20, 1315, 1316, 1310, 1311, 1309, 1313}) EXPECT_EQ(GIM_ERR_LOCKED_OUT, Code(code)) << code;
    // Unchecked: the end of a carriage move, the drum's stop and end.
    EXPECT_EQ(0, Code(21));
    EXPECT_EQ(GIM_ERR_UNEXPECTED_COMMAND, Code(1314));  // reaches the machine, which is ready
    Run([] { WMD_LockoutSet(0); });
    EXPECT_EQ(0, Code(1309));  // no flush needed
}

// ---- Carriage ------------------------------------------------------------------------------

TEST_F(RemoteTest, CarriageMachineByStateAndEvent) {
    enum How { COMMAND, CALLBACK };
    // One transition: the state forced into the machine, the event, the answer code if it is a
    // command, and the state expected afterwards. meta is the coarse state that gates commands;
    // zeda is the number reported in the first byte of status 4.
    struct Row {
        u32 meta, zeda;
        How how;
        u32 event;  // a command code or a callback event
        u16 answer;
        u32 meta_after, zeda_after;
    };
    constexpr u32 R = GIM_META_READY, B = GIM_META_BUSY, C = GIM_META_COMPLETE;
    // Callback events count only in busy: 5 completes with 8, 6 turns initialising into 3, and 7
    // ends in ready with 5. In ready or complete all three end in ready with 5. Command 21 brings
    // complete, or a ready machine showing 5, back to 1 and is refused in busy; the moves are
    // refused in busy and complete alike.
    const Row rows[] = {
        {B, 7, COMMAND, 20, GIM_ERR_CARRIAGE_BUSY, B, 7},     {B, 2, COMMAND, 1315, GIM_ERR_CARRIAGE_BUSY, B, 2},
        {B, 3, COMMAND, 1316, GIM_ERR_CARRIAGE_BUSY, B, 3},   {B, 7, COMMAND, 21, GIM_ERR_CARRIAGE_BUSY, B, 7},
        {C, 8, COMMAND, 20, GIM_ERR_CARRIAGE_BUSY, C, 8},     {C, 8, COMMAND, 1315, GIM_ERR_CARRIAGE_BUSY, C, 8},
        {C, 8, COMMAND, 1316, GIM_ERR_CARRIAGE_BUSY, C, 8},   {C, 8, COMMAND, 21, 0, R, 1},
        {R, 5, COMMAND, 21, 0, R, 1},                         {B, 7, CALLBACK, 5, 0, C, 8},
        {B, 7, CALLBACK, 6, 0, B, 3},                         {B, 7, CALLBACK, 7, 0, R, 5},
        {R, 1, CALLBACK, 5, 0, R, 5},                         {R, 1, CALLBACK, 6, 0, R, 5},
        {R, 1, CALLBACK, 7, 0, R, 5},                         {C, 8, CALLBACK, 5, 0, R, 5},
        {C, 8, CALLBACK, 6, 0, R, 5},                         {C, 8, CALLBACK, 7, 0, R, 5},
    };
    Flushed();
    for (const Row& r : rows) {
        const std::string name = std::to_string(r.meta) + "/" + std::to_string(r.zeda) + " event " +
                                 std::to_string(r.event);
        Run([&] {
            GIMCAR.meta = r.meta;
            GIMCAR.zeda = r.zeda;
            GIMCAR.start = 0;
            // The carriage (not initialised) stands at 0: a target ahead is
            // away, a target of 0 home, as the status query re-evaluates.
            GIMCAR.target = r.zeda == 2 ? 0 : 1000;
        });
        if (r.how == COMMAND)
            EXPECT_EQ(r.answer, Code(static_cast<u16>(r.event))) << name;
        else
            Run([&] { GIMCAR_EventProcess(&GIMCAR, r.event, GIM_NO_HANDLE); });
        EXPECT_EQ(r.meta_after, GIMCAR.meta) << name;
        EXPECT_EQ(r.zeda_after, GIMCAR.zeda) << name;
        // A status goes out exactly when the reported number changes. Busy 7 with event 6 sends
        // one carrying 3; busy 7 with command 20 is refused and sends none.
        if (r.zeda_after != r.zeda) {
            const Bytes status = Status(4);
            // Six bytes: zeda, the percentage and a big-endian position of four. The size is
            // asserted because the next line indexes the vector.
            ASSERT_EQ(6u, status.size()) << name;
            EXPECT_EQ(r.zeda_after, status[0]) << name;
        }
        // The status query answers the same state.
        const Bytes query = Query(4);
        ASSERT_EQ(6u, query.size()) << name;
        EXPECT_EQ(r.zeda_after, query[0]) << name;
        // Comes after the query, so it shows both that the transition sent no second status and
        // that asking did not cause an unsolicited one.
        EXPECT_TRUE(NoStatus(4)) << name;
    }
}

// A pure function, so no firmware is booted. The percentage is the share of the way from start to
// target, in either direction.
TEST(GimCarriagePercent, RoundsToTheNearestAndStartsAtZero) {
    struct Row {
        s32 start, target, current;
        u32 percent;
    };
    // From 1000 to 101000 one percent is 1000: 1499 is 0.499 percent and gives 0, 1500 is 0.5 and
    // gives 1. Past the target the result is held at 100, and a move of no length (500 to 500) is
    // 100 wherever the carriage stands, which also avoids a division by zero.
    const Row rows[] = {
        {0, 100, 0, 0},          {0, 100, 1, 1},           {0, 100, 50, 50},         {0, 100, 99, 99},
        {0, 100, 100, 100},      {0, 100, 150, 100},       {1000, 101000, 1000, 0},  {1000, 101000, 1499, 0},
        {1000, 101000, 1500, 1}, {1000, 101000, 51000, 50}, {1000, 101000, 101000, 100}, {100000, 0, 100000, 0},
        {100000, 0, 50000, 50},  {100000, 0, 0, 100},      {500, 500, 0, 100},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.percent, GIMCAR_PercentGet(r.start, r.target, r.current))
            << r.start << " -> " << r.target << " at " << r.current;
}

TEST_F(RemoteTest, CarMoveVelocityAndTravelChecksThenAMoveToTheEnd) {
    Flushed();
    // These limits are what the rows straddle: 25 mm/s is 25000 um/s, and 2143 mm of travel is
    // 2143000 um, so 25001 and 2143001 are each one too many.
    Run([] {
        CRG_Params.mspeed = 25;     // mm/s
        CRG_Params.mtravel = 2143;  // mm
    });
    struct Row {
        const char* name;
        Bytes payload;
        u16 code;
        const char* printed;  // when accepted
    };
    // The order matters. The first accepted move leaves the target at 20000, and the relative rows
    // count from there: -20001 would be -1, 2123001 would be 2143001, and -15000 gives the 5000
    // that is printed. The short payload has six bytes where eight are needed.
    const Row rows[] = {
        {"um/s one above the maximum", CarMove(0x40, 25001, 1000), GIM_ERR_CARRIAGE_VELOCITY, nullptr},
        {"mm/s above the maximum", CarMove(0, 26, 1000), GIM_ERR_CARRIAGE_VELOCITY, nullptr},
        {"beyond the travel", CarMove(0x40, 25000, 2143001), GIM_ERR_CARRIAGE_POSITION, nullptr},
        {"negative", CarMove(0, 1, -1), GIM_ERR_CARRIAGE_POSITION, nullptr},
        {"short payload", Hex("00 00 0000 0000"), RIF_ERR_INVALID_PARAMETER, nullptr},
        {"velocity 0: the maximum", CarMove(0, 0, 20000), 0, "Calling CRG_CarriageMoveTo(20000,25000)"},
        {"relative below 0", CarMove(0x80, 5, -20001), GIM_ERR_CARRIAGE_POSITION, nullptr},
        {"relative beyond the travel", CarMove(0x80, 5, 2123001), GIM_ERR_CARRIAGE_POSITION, nullptr},
        {"relative back", CarMove(0xC0, 20000, -15000), 0, "Calling CRG_CarriageMoveTo(5000,20000)"},
    };
    for (const Row& r : rows) {
        // Takes the console text so far, so the line looked for below must come from this row's
        // command.
        console_.Fresh();
        EXPECT_EQ(r.code, Code(20, r.payload)) << r.name;
        // A refused move must leave the machine ready with 1. Nothing has started, so there is no
        // move to end and the next row can follow directly.
        if (r.code != 0) {
            EXPECT_EQ(GIM_META_READY, GIMCAR.meta) << r.name;
            EXPECT_EQ(1u, GIMCAR.zeda) << r.name;
            continue;
        }
        EXPECT_TRUE(console_.Seen(r.printed)) << r.name;
        // Initialising, then the direction, then complete at the target.
        const Bytes initializing = Status(4);
        ASSERT_EQ(6u, initializing.size()) << r.name;
        EXPECT_EQ(7, initializing[0]) << r.name;
        // 2 or 3 depends on which way the carriage goes: the first accepted row moves out, the
        // last one back. The test accepts either.
        const Bytes moving = Status(4);
        ASSERT_EQ(6u, moving.size()) << r.name;
        EXPECT_TRUE(moving[0] == 2 || moving[0] == 3) << r.name;
        EXPECT_EQ(GIM_ERR_CARRIAGE_BUSY, Code(1315)) << r.name;
        ASSERT_TRUE(KRN_RunUntil([] { return GIMCAR.meta == GIM_META_COMPLETE; }, 4000)) << r.name;
        Bytes complete;
        // The number of progress statuses is not fixed, so the last one is kept. The short wait of
        // 5 rounds ends the loop soon after the stream dries up; if no status came at all,
        // complete stays empty and the assertion below fails.
        for (Bytes s = Status(4); !s.empty(); s = Status(4, 5)) complete = s;
        ASSERT_EQ(6u, complete.size()) << r.name;
        EXPECT_EQ(8, complete[0]) << r.name;
        EXPECT_EQ(100, complete[1]) << r.name;
        // The bytes are joined as unsigned and converted at the end, so a top byte of 0x80 or more
        // is not shifted into a sign bit.
        const s32 at = static_cast<s32>(static_cast<u32>(complete[2]) << 24 | static_cast<u32>(complete[3]) << 16 |
                                        static_cast<u32>(complete[4]) << 8 | complete[5]);
        EXPECT_NEAR(GIMCAR.target, at, 2) << r.name;  // the simulated carriage stops within a micrometre or two
        EXPECT_EQ(GIM_ERR_CARRIAGE_BUSY, Code(1315)) << r.name;  // until Car Move End
        // Needed between rows: a completed move still counts as busy, and the next command 20
        // would be refused.
        EXPECT_EQ(0, Code(21)) << r.name;
        const Bytes ready = Status(4);
        ASSERT_EQ(6u, ready.size()) << r.name;
        EXPECT_EQ(1, ready[0]) << r.name;
    }
    // The record holds the absolute target, 20000 - 15000, and not the relative distance that was
    // sent.
    EXPECT_EQ(5000, GIMCAR.target);
}

// A flush's home search that cuts a move of the workstation's short:
// status 4 follows the carriage (never "complete"), and once it stands the
// move ends in error with the preemption, which "Query Error." names and
// "Car Move End" clears. The state is the same whether the client asks for
// it or only listens: each change goes out as unsolicited status 4 as the
// carriage goes on. (The console's carriage lines are refused under the
// move: the holder table's rows.)
TEST_F(RemoteTest, CarMoveCutShortFollowsTheCarriageThenEndsPreempted) {
    struct Row {
        const char* name;
        bool asked;  // the client queries status 4; else it only listens
    };
    const Row rows[] = {{"asked", true}, {"unasked", false}};
    for (const Row& r : rows) {
        Flushed();
        ASSERT_EQ(0, Code(1316)) << r.name;
        // 1316 sends the carriage outwards, which status 4 shows as 3. Waiting for it makes sure
        // that a real movement is interrupted and not the initialising before it.
        ASSERT_TRUE(KRN_RunUntil([] { return GIMCAR.zeda == 3; }, 400)) << r.name;
        KRN_ClockStep(200);  // well on its way out
        // Discards the statuses of the outward move, so the next one read is the first after the
        // flush began.
        Drain(4);
        // Command 17 starts the flush whose home search takes the carriage away from the move; the
        // machine falls back to 7 at once.
        EXPECT_EQ(0, Code(17)) << r.name;
        const Bytes cut = Status(4);
        ASSERT_EQ(6u, cut.size()) << r.name;
        EXPECT_EQ(7, cut[0]) << r.name;
        // The sequence of reported states. The loop ends when 5 appears or after 200 rounds of 20
        // ticks, that is 4000 ticks.
        std::vector<u8> seen = {cut[0]};
        for (int i = 0; i < 200 && seen.back() != 5; ++i) {
            if (r.asked) {
                const Bytes q = Query(4);
                ASSERT_EQ(6u, q.size()) << r.name;
                // Queries repeat the state as it stands, so only a change is recorded. The
                // listening client below does not filter: there each status must itself be a
                // change.
                if (seen.back() != q[0]) seen.push_back(q[0]);
                if (q[0] == 5) break;
            }
            KRN_ClockStep(20);
            // The asking client leaves its unsolicited statuses unread; the drain at the start of
            // the next row's cut removes them.
            if (r.asked) continue;
            for (const Bytes& u : Statuses(4)) {
                ASSERT_EQ(6u, u.size()) << r.name;
                EXPECT_NE(seen.back(), u[0]) << r.name << ": a status 4 that says nothing new";
                seen.push_back(u[0]);
            }
        }
        std::string states;
        // Text of the whole sequence for the failure messages, for example "7 2 5 ".
        for (u8 z : seen) states += std::to_string(z) + " ";
        ASSERT_FALSE(seen.empty()) << r.name;
        EXPECT_EQ(5, seen.back()) << r.name << ": " << states;
        EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), 7)) << r.name << ": " << states;
        // On the way home neither 3 (outwards) nor 8 (complete) may appear: the client would
        // otherwise take the cut move for one still running or one that succeeded.
        for (u8 z : seen) EXPECT_TRUE(z == 2 || z == 5 || z == 7) << r.name << ": " << states;
        EXPECT_EQ(GIM_META_READY, GIMCAR.meta) << r.name;
        // Command 1318 takes a status type, here 4, and its payload begins with the error kept for
        // that machine, high byte first.
        const Bytes error = Payload(Command(1318, Hex("0004")));
        ASSERT_GE(error.size(), 2u) << r.name;
        EXPECT_EQ(CRG_ERR_PREEMPTED, error[0] << 8 | error[1]) << r.name;
        EXPECT_EQ(0, Code(21)) << r.name;
        EXPECT_EQ(1, Query(4).at(0)) << r.name;
        // The flush outlives the move it cut. It has to finish before command 18 is sent, and the
        // next row then starts with no flush running.
        ASSERT_TRUE(KRN_RunUntil([] { return !GIM_FlushRunning(); }, 4000)) << r.name;
        EXPECT_EQ(0, Code(18)) << r.name;
    }
}

// ---- Drum ----------------------------------------------------------------------------------------

TEST(GimDrumPosition, ParityOfTheTurnsTakesOneTurnOff) {
    struct Row {
        s32 position, rotations, reference_rotations, reference_position;
        s32 result;
    };
    // Position 123456 with equal counts gives 12345, one turn more gives 12345 - 36000, two turns
    // more 12345 again. A position below the reference has not finished its turn: 0 against 5000
    // with equal counts counts as odd and gives -36000. With a reference of 0 the parity is the
    // other way round: 100 with equal counts gives 10 - 36000, one count more gives 10.
    const Row rows[] = {
        {123456, 0, 0, 5000, 12345},   {123456, 1, 0, 5000, 12345 - 36000}, {123456, 3, 1, 5000, 12345},
        {0, 0, 0, 5000, -36000},       {0, 1, 0, 5000, 0},                   {100, 0, 0, 0, 10 - 36000},
        {100, 1, 0, 0, 10},            {359999, 2, 0, 1, 35999},             {359999, -1, 0, 1, 35999 - 36000},
        {9, 0, 0, 1, 0},
    };
    for (const Row& r : rows) {
        DRS_Status s{};
        s.position = r.position;
        s.rotation_count = r.rotations;
        s.rotation_reference = r.reference_rotations;
        s.position_reference = r.reference_position;
        const s32 p = GIMDRUM_PositionFromStatus(s);
        EXPECT_EQ(r.result, p) << r.position << " " << r.rotations << " " << r.reference_rotations;
        // A position up to 359999 gives at most 35999, and taking one turn off gives at least
        // -36000, so the range spans two turns.
        EXPECT_GE(p, -36000);
        EXPECT_LE(p, 35999);
    }
}

TEST_F(RemoteTest, DrumMachineByStateAndEvent) {
    enum How { COMMAND, CALLBACK };
    struct Row {
        u32 state;
        How how;
        u32 event;
        u16 answer;
        u32 after;
    };
    constexpr u32 R = GIM_META_READY, B = GIM_META_BUSY, C = GIM_META_COMPLETE, E = GIM_META_ERROR;
    // The end, 1314, is accepted in complete and error and refused in ready and busy. Callback 7
    // acts only in busy, which it completes; callback 8 leads to the error state from ready, busy
    // and complete. A new init from the error state is accepted, as the next test shows.
    const Row rows[] = {
        {B, COMMAND, 1309, GIM_ERR_UNEXPECTED_COMMAND, B}, {B, COMMAND, 1310, GIM_ERR_UNEXPECTED_COMMAND, B},
        {B, COMMAND, 1311, GIM_ERR_UNEXPECTED_COMMAND, B}, {B, COMMAND, 1313, GIM_ERR_UNEXPECTED_COMMAND, B},
        {B, COMMAND, 1314, GIM_ERR_UNEXPECTED_COMMAND, B}, {C, COMMAND, 1309, GIM_ERR_UNEXPECTED_COMMAND, C},
        {C, COMMAND, 1310, GIM_ERR_UNEXPECTED_COMMAND, C}, {C, COMMAND, 1311, GIM_ERR_UNEXPECTED_COMMAND, C},
        {C, COMMAND, 1313, GIM_ERR_UNEXPECTED_COMMAND, C}, {C, COMMAND, 1314, 0, R},
        {E, COMMAND, 1310, GIM_ERR_UNEXPECTED_COMMAND, E}, {E, COMMAND, 1311, GIM_ERR_UNEXPECTED_COMMAND, E},
        {E, COMMAND, 1313, GIM_ERR_UNEXPECTED_COMMAND, E}, {E, COMMAND, 1314, 0, R},
        {R, COMMAND, 1314, GIM_ERR_UNEXPECTED_COMMAND, R}, {R, CALLBACK, 7, 0, R},
        {C, CALLBACK, 7, 0, C},                    {E, CALLBACK, 7, 0, E},
        {B, CALLBACK, 7, 0, C},                    {R, CALLBACK, 8, 0, E},
        {B, CALLBACK, 8, 0, E},                    {C, CALLBACK, 8, 0, E},
    };
    Flushed();
    // The reported number for each state, indexed by the state constant itself. The constants must
    // therefore run from 0 in the order ready, busy, complete, error; a change to them needs the
    // same change here.
    const u8 codes[] = {1, 2, 3, 5};
    for (const Row& r : rows) {
        const std::string name = std::to_string(r.state) + " event " + std::to_string(r.event);
        // The command is set to a value other than 0 so that the check after an accepted 1314 can
        // see it being cleared.
        Run([&] {
            GIMDRUM.state = r.state;
            GIMDRUM.command = 3;
        });
        // All commands get the six bytes a drum move needs, so a refusal comes from the state and
        // not from a payload that is too short.
        if (r.how == COMMAND)
            EXPECT_EQ(r.answer, Code(static_cast<u16>(r.event), Hex("00000000 0064"))) << name;
        else
            Run([&] { GIMDRUM_EventProcess(&GIMDRUM, r.event, GIM_NO_HANDLE); });
        EXPECT_EQ(r.after, GIMDRUM.state) << name;
        if (r.after != r.state) {
            const Bytes status = Status(5);
            ASSERT_EQ(5u, status.size()) << name;
            EXPECT_EQ(codes[r.after], status[0]) << name;
        }
        if (r.event == 1314 && r.answer == 0) {
            EXPECT_EQ(0, GIMDRUM.command) << name;
        }
        const Bytes query = Query(5);
        ASSERT_EQ(5u, query.size()) << name;
        EXPECT_EQ(codes[r.after], query[0]) << name;
        // Status 262 has its own eight-byte layout but begins with the same state number, so both
        // views of the machine must agree.
        const Bytes position = Query(262);
        ASSERT_EQ(8u, position.size()) << name;
        EXPECT_EQ(codes[r.after], position[0]) << name;
        EXPECT_TRUE(NoStatus(5)) << name;
    }
}

// Requests a message and fills it in as a failed command's answer. The caller passes it to a
// callback and does not release it afterwards, so each callback call needs a fresh one.
void Error(MSG_Message** m, u16 code) {
    MSG_Request(m);
    MSG_ErrorSetup(*m, code, 0);
}

// Follows one drum through init, ignored preemptions, a real error and recovery. The order counts:
// the preemptions are delivered while the drum is complete, so any change they caused would show.
TEST_F(RemoteTest, DrumInitIsTwoStepsAndPreemptionsAreIgnored) {
    EXPECT_EQ(0, Code(1309));
    EXPECT_EQ(2, Status(5).at(0));
    EXPECT_EQ(GIM_ERR_UNEXPECTED_COMMAND, Code(1309));
    ASSERT_TRUE(KRN_RunUntil([] { return GIMDRUM.state == GIM_META_COMPLETE; }, 4000));
    EXPECT_EQ(3, Status(5).at(0));
    EXPECT_TRUE(console_.Seen("GIMDRUM: Calling DRS Drum Move (0 mdeg) for init."));
    // The init answers at once and goes on by itself: the drum task's answer to the first step
    // posts a move to 0, which leaves command 3 in the record.
    EXPECT_EQ(3, GIMDRUM.command);  // the second step was the move
    // Preempted drum and carriage commands change nothing.
    Run([] {
        // The callbacks are called directly with made-up answers. The 3 passed along is the number
        // of the move command, the one the record holds at this point.
        MSG_Message* m = nullptr;
        Error(&m, DRS_ERR_PREEMPTED);
        F_DrsCallback(m, reinterpret_cast<void*>(3));
        Error(&m, CRG_ERR_PREEMPTED);
        F_CarriageMoveCallback(m, nullptr);
    });
    EXPECT_EQ(GIM_META_COMPLETE, GIMDRUM.state);
    EXPECT_EQ(1u, GIMCAR.zeda);
    EXPECT_TRUE(NoStatus(5));
    EXPECT_TRUE(NoStatus(4));
    // Another drum error is kept for "Query Error." and ends in the error state.
    Run([] {
        // The same callback with an error that is not a preemption does leave the complete state.
        MSG_Message* m = nullptr;
        Error(&m, DRS_ERR_TIMEOUT);
        F_DrsCallback(m, reinterpret_cast<void*>(3));
    });
    EXPECT_EQ(5, Status(5).at(0));
    const Bytes error = Payload(Command(1318, Hex("0005")));
    ASSERT_GE(error.size(), 2u);
    EXPECT_EQ(DRS_ERR_TIMEOUT, error[0] << 8 | error[1]);
    // A new init restarts the machine; its end clears the error.
    EXPECT_EQ(0, Code(1309));
    ASSERT_TRUE(KRN_RunUntil([] { return GIMDRUM.state == GIM_META_COMPLETE; }, 4000));
    EXPECT_EQ(0, Code(1314));
    EXPECT_EQ(GIM_META_READY, GIMDRUM.state);
    const Bytes cleared = Payload(Command(1318, Hex("0005")));
    ASSERT_GE(cleared.size(), 2u);
    EXPECT_EQ(0, cleared[0] << 8 | cleared[1]);
}

TEST_F(RemoteTest, DrumMoveReadsTheShortestFlagOnlyFromASeventhByte) {
    Flushed();
    struct Row {
        std::string payload;
        const char* printed;
    };
    // The position is sent in hundredths of a degree and printed in thousandths: 0x2328 is 9000,
    // printed as 90000. The velocity is scaled by 100: 0x0064 is 100, printed as 10000. Both are
    // signed, so FFFFDCD8 and FF9C give -90000 and -10000. Six bytes are enough and leave the flag
    // at 0.
    const Row rows[] = {
        {"00002328 0064", "GIMDRUM: Calling DRS Drum Move (3). Pos=90000, Vel=10000, Shortest=0"},
        {"00002328 0064 01", "GIMDRUM: Calling DRS Drum Move (3). Pos=90000, Vel=10000, Shortest=1"},
        {"FFFFDCD8 FF9C 00", "GIMDRUM: Calling DRS Drum Move (3). Pos=-90000, Vel=-10000, Shortest=0"},
    };
    // Five bytes cut the velocity in half, so the command is refused and the drum stays ready for
    // the rows.
    EXPECT_EQ(RIF_ERR_INVALID_PARAMETER, Code(1310, Hex("00002328 00")));
    for (const Row& r : rows) {
        console_.Fresh();
        EXPECT_EQ(0, Code(1310, Hex(r.payload))) << r.payload;
        // The line may be printed a little after the answer has gone out, so the clock gets up to
        // 20 ticks.
        EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen(r.printed); }, 20)) << r.payload;
        ASSERT_TRUE(KRN_RunUntil([] { return GIMDRUM.state != GIM_META_BUSY; }, 4000)) << r.payload;
        // Back to ready; without it the next row's move would be refused as unexpected.
        EXPECT_EQ(0, Code(1314)) << r.payload;
    }
}

// The drum's velocity goes out in tenths of an RPM: spun at 150.0 RPM
// (1500 tenths, as "Drum Spin" takes it) status 5, "Query Status" 5 and the
// position status 262 all carry 1500 once the drum is at speed.
TEST_F(RemoteTest, DrumVelocityIsReportedInTenthsOfAnRpm) {
    Flushed();
    EXPECT_EQ(0, Code(1309));
    ASSERT_TRUE(KRN_RunUntil([] { return GIMDRUM.state == GIM_META_COMPLETE; }, 4000));
    EXPECT_EQ(0, Code(1314));
    // The init and its end have sent statuses of the same type. They are removed so that the two
    // read below belong to the spin.
    Drain(5);
    EXPECT_EQ(0, Code(1311, Hex("05DC")));
    // A spin is complete when the drum is at speed, not when it stops, so the velocity read
    // afterwards is the full 1500 (0x05DC).
    ASSERT_TRUE(KRN_RunUntil([] { return GIMDRUM.state == GIM_META_COMPLETE; }, 4000));
    const Bytes busy = Status(5);
    ASSERT_EQ(5u, busy.size());
    EXPECT_EQ(2, busy[0]);
    const Bytes complete = Status(5);
    ASSERT_EQ(5u, complete.size());
    // Only the state and the velocity are compared; the position in the remaining bytes depends on
    // the moment the turning drum is read.
    EXPECT_EQ(Hex("03 05DC"), Bytes(complete.begin(), complete.begin() + 3));
    const Bytes query = Query(5);
    ASSERT_EQ(5u, query.size());
    EXPECT_EQ(Hex("03 05DC"), Bytes(query.begin(), query.begin() + 3));
    const Bytes position = Query(262);
    ASSERT_EQ(8u, position.size());
    EXPECT_EQ(Hex("03 05DC"), Bytes(position.begin(), position.begin() + 3));
    EXPECT_EQ(0, position[7]);  // spinning: not idle
}

// ---- SR measure ---------------------------------------------------------------------------------

TEST_F(RemoteTest, SrStatusFormat) {
    struct Row {
        u32 state, value;
        std::string payload;
    };
    // Two bytes of state; only complete adds a length and a text. The value is in thousandths and
    // printed with three decimals: 1234 becomes "1.234", five characters, and 0 becomes "0.000". A
    // state number outside the known ones, here 9, is reported as 0.
    const Row rows[] = {
        {GIMSR_READY, 0, "0001"},
        {GIMSR_FOCUS_CAL_REFLECT, 1234, "0004"},
        {GIMSR_COMPLETE, 1234, "0005 05 312E323334"},
        {GIMSR_COMPLETE, 0, "0005 05 302E303030"},
        {GIMSR_ERROR, 0, "0006"},
        {9, 0, "0000"},
    };
    for (const Row& r : rows) {
        // The state is written without posting an event, so nothing runs and the query's
        // formatting is tested alone.
        Run([&] {
            GIMSR.state = r.state;
            GIMSR.value = r.value;
        });
        EXPECT_EQ(Hex(r.payload), Query(269)) << r.state << " " << r.value;
    }
    Run([] { GIMSR.state = GIMSR_READY; });
}

TEST_F(RemoteTest, SrMachineByStateAndEvent) {
    struct Row {
        u32 state, event, after;
        std::string status;  // status 269 sent, hex; empty when none
    };
    constexpr u32 START = GIMSR_EV_START, END = GIMSR_EV_END, DONE = GIMSR_EV_STEP_DONE, FAILED = GIMSR_EV_STEP_FAILED;
    // Ready ignores everything but a start, a running step ignores start and end, and complete and
    // error leave only by an end, which sends no status. The steps that succeed and lead on to the
    // next are run by the sequence test below.
    const Row rows[] = {
        {GIMSR_READY, END, GIMSR_READY, ""},
        {GIMSR_READY, DONE, GIMSR_READY, ""},
        {GIMSR_READY, FAILED, GIMSR_READY, ""},
        {GIMSR_FIND_EDGE, START, GIMSR_FIND_EDGE, ""},
        {GIMSR_FIND_EDGE, END, GIMSR_FIND_EDGE, ""},
        {GIMSR_FIND_EDGE, FAILED, GIMSR_ERROR, "0006"},
        {GIMSR_POSITION_HEAD, FAILED, GIMSR_ERROR, "0006"},
        {GIMSR_FOCUS_CAL_REFLECT, START, GIMSR_FOCUS_CAL_REFLECT, ""},
        {GIMSR_FOCUS_CAL_REFLECT, FAILED, GIMSR_ERROR, "0006"},
        {GIMSR_FOCUS_CAL_REFLECT, DONE, GIMSR_COMPLETE, "0005 05 312E323334"},
        {GIMSR_COMPLETE, DONE, GIMSR_COMPLETE, ""},
        {GIMSR_COMPLETE, FAILED, GIMSR_COMPLETE, ""},
        {GIMSR_COMPLETE, END, GIMSR_READY, ""},
        {GIMSR_ERROR, DONE, GIMSR_ERROR, ""},
        {GIMSR_ERROR, END, GIMSR_READY, ""},
    };
    for (const Row& r : rows) {
        const std::string name = std::to_string(r.state) + " event " + std::to_string(r.event);
        // The error fields are filled before every event, so a 0 found after an accepted end was
        // put there by the end.
        Run([&] {
            GIMSR.state = r.state;
            GIMSR.value = 1234;
            GIMSR.error.code = GIMSR.error.base = 39402;
            GIMSR_EventPost(r.event);
        });
        // The event is only posted; the task that handles it needs the clock to move before the
        // state can be checked.
        KRN_ClockStep(2);
        EXPECT_EQ(r.after, GIMSR.state) << name;
        if (r.status.empty()) {
            EXPECT_TRUE(NoStatus(269)) << name;
        } else {
            EXPECT_EQ(Hex(r.status), Status(269)) << name;
        }
        // The end clears the error the query answers.
        if (r.event == END && r.after == GIMSR_READY && r.state != GIMSR_READY) {
            EXPECT_EQ(0, GIMSR.error.base) << name;
        }
    }
}

// While the sequence runs, a start is refused (the plot controller reads the
// record meanwhile) and an end is answered with success; neither changes the
// state or the record.
TEST_F(RemoteTest, SrStartRefusedAndEndIgnoredWhileRunning) {
    for (u32 state : {GIMSR_FIND_EDGE, GIMSR_POSITION_HEAD, GIMSR_FOCUS_CAL_REFLECT}) {
        // 77 is a marker: a start that wrote its parameters before testing the state could not go
        // unnoticed in the record.
        Run([state] {
            GIMSR.state = state;
            GIMSR.record->MscanShift = 77;
        });
        EXPECT_EQ(GIM_ERR_UNEXPECTED_COMMAND, Code(1352, Hex("0008 04 00000005")));
        EXPECT_EQ(0, Code(1353)) << state;
        // The success answer to 1353 does not prove that nothing happened, so a posted event is
        // given time to act before the state is compared.
        KRN_ClockStep(2);
        EXPECT_EQ(state, GIMSR.state);
        EXPECT_EQ(77, GIMSR.record->MscanShift);
        EXPECT_TRUE(NoStatus(269)) << state;
    }
    Run([] { GIMSR.state = GIMSR_READY; });
    EXPECT_EQ(0, Code(1353));  // nothing to end: answered, stays ready
    KRN_ClockStep(2);
    EXPECT_EQ(GIMSR_READY, GIMSR.state);
}

TEST_F(RemoteTest, SrSequenceRunsToItsEndAndMeasureEndReturnsToReady) {
    // A start refused for its medium leaves the machine ready, so no end is needed before the real
    // start below.
    EXPECT_EQ(GIM_ERR_MEDIA_INSTANCE, Code(1352, Hex("0003 01 00")));
    EXPECT_EQ(GIMSR_READY, GIMSR.state);
    // A named medium loaded from the console: the drum holds a plate.
    Run([] { MediaSlotOneName(); });
    // The base class is named because this fixture's own Command, which sends link frames, hides
    // the console one. Developer access is asked for before the load.
    FirmwareTest::Command("access dev");
    ASSERT_TRUE(Has(FirmwareTest::Command("load t 250"), "*** Command Complete"));
    EXPECT_EQ(0, Code(1352, Hex("0003 04 00000000")));
    ASSERT_TRUE(KRN_RunUntil([] { return GIMSR.state >= GIMSR_COMPLETE; }, 4000)) << GIMSR.state;
    // The simulated head measures a reflectance of 100 thousandths: complete
    // (5) with the text "0.100", five characters.
    const Bytes complete = Hex("00 05 05 302E313030");
    // The unsolicited status and the query must give the same bytes.
    EXPECT_EQ(complete, Status(269));
    EXPECT_EQ(complete, Query(269));
    EXPECT_EQ(0, Code(1353));
    // The end is answered before the machine has handled it, so the return to ready is waited for.
    ASSERT_TRUE(KRN_RunUntil([] { return GIMSR.state == GIMSR_READY; }, 20));
    EXPECT_EQ(Hex("0001"), Query(269));
}

TEST_F(RemoteTest, SrRefusedStepEndsInErrorWithItsCode) {
    // The plot controller takes one sequence at a time: the position-head
    // step finds it busy with the init sequence and is refused.
    Run([] {
        MPC_InitSequenceStart(0, [](MSG_Message* m, UNSIGNED) { MSG_Release(m); });
        GIMSR_EventPost(GIMSR_EV_START);
    });
    // Waiting for either outcome lets a sequence that wrongly succeeds fail at the next line
    // instead of running into the time limit.
    ASSERT_TRUE(KRN_RunUntil([] { return GIMSR.state == GIMSR_ERROR || GIMSR.state == GIMSR_COMPLETE; }, 4000));
    ASSERT_EQ(GIMSR_ERROR, GIMSR.state) << "the step was not refused";
    EXPECT_EQ(Hex("0006"), Status(269));
    // 010D is status type 269. Which code refuses the step is left open: it must not be 0 and must
    // match the one in the record.
    const Bytes error = Payload(Command(1318, Hex("010D")));
    ASSERT_GE(error.size(), 2u);
    EXPECT_NE(0, error[0] << 8 | error[1]);
    EXPECT_EQ(GIMSR.error.base, error[0] << 8 | error[1]);
}

// ---- Punch groups and the service machine --------------------------------------------------

TEST_F(RemoteTest, PunchGroupsRoundTripAndRefuseOutOfRange) {
    Run([] { PUN_Sys.option = 1; });
    u16 code = 0;
    // Twelve bytes come before the name: the group number first, the name's length last. FFFFFC18
    // is -1000, so the round trip also covers a negative value.
    EXPECT_EQ(0, Code(1370, Hex("01 13 0005 0003 FFFFFC18 00 03 544F50")));
    EXPECT_EQ(Hex("01 13 0005 0003 FFFFFC18 00 03 544F50"), Answer(1371, Hex("01"), &code));
    // A name longer than 30 characters keeps 30; one cut by the packet's end
    // keeps what arrived.
    Bytes overlong = Hex("02 13 0001 0001 00000000 00 28");
    for (int i = 0; i < 40; ++i) overlong.push_back(static_cast<u8>('A' + i % 26));
    EXPECT_EQ(0, Code(1370, overlong));
    const Bytes got = Answer(1371, Hex("02"), &code);
    // Twelve bytes ahead of the name plus the 30 characters kept; the length byte at index 11 is
    // corrected from 40 to 30.
    ASSERT_EQ(42u, got.size());
    EXPECT_EQ(30, got[11]);
    EXPECT_EQ(Bytes(overlong.begin() + 12, overlong.begin() + 42), Bytes(got.begin() + 12, got.end()));
    // The length byte promises 10 characters and 3 arrive. The group is accepted and read back
    // with length 3.
    EXPECT_EQ(0, Code(1370, Hex("03 13 0001 0001 00000000 00 0A 414243")));
    EXPECT_EQ(Hex("03 13 0001 0001 00000000 00 03 414243"), Answer(1371, Hex("03"), &code));
    struct Row {
        u16 command;
        std::string payload;
        u16 code;
    };
    // Group 0 and group 0x21 (33) are out of range, as are motor 0 and motor 0x11 (17); motor 0x10
    // (16) is accepted below. A payload that ends before its fixed fields is a parameter error
    // instead, for example the group without its length byte.
    const Row rows[] = {
        {1370, "00 13 0001 0001 00000000 00 01 41", PUN_ERR_GROUP_RANGE},
        {1370, "21 13 0001 0001 00000000 00 01 41", PUN_ERR_GROUP_RANGE},
        {1371, "00", PUN_ERR_GROUP_RANGE},
        {1370, "01 13 0001 0001 00000000 00", RIF_ERR_INVALID_PARAMETER},
        {1369, "00 00", PUN_ERR_MOTOR_RANGE},
        {1369, "00 11", PUN_ERR_MOTOR_RANGE},
        {1369, "00", RIF_ERR_INVALID_PARAMETER},
    };
    for (const Row& r : rows) EXPECT_EQ(r.code, Code(r.command, Hex(r.payload))) << r.payload;
    const Bytes motor = Answer(1369, Hex("00 10"), &code);
    ASSERT_EQ(0, code);
    ASSERT_EQ(8u, motor.size());
    EXPECT_EQ(Hex("10 01 01"), Bytes(motor.begin(), motor.begin() + 3));
    EXPECT_EQ(Hex("0000"), Query(271));
}

TEST_F(RemoteTest, ServiceMachineByStateAndEvent) {
    EXPECT_EQ(Hex("0001"), Query(268));
    struct Row {
        u32 meta, zeda, event, meta_after, zeda_after;
    };
    constexpr u32 R = GIM_META_READY, B = GIM_META_BUSY, C = GIM_META_COMPLETE;
    // In busy, complete and received both lead to 4 and an error to 5, while start and end change
    // nothing. Outside busy an answer is unexpected and gives 5. An end clears both 4 and 5 back
    // to 1.
    const Row rows[] = {
        {R, 1, GIMSERVICE_EV_COMPLETE, R, 5}, {R, 1, GIMSERVICE_EV_RECEIVED, R, 5}, {R, 1, GIMSERVICE_EV_ERROR, R, 5},
        {R, 5, GIMSERVICE_EV_END, R, 1},      {B, 2, GIMSERVICE_EV_COMPLETE, C, 4}, {B, 2, GIMSERVICE_EV_RECEIVED, C, 4},
        {B, 2, GIMSERVICE_EV_ERROR, R, 5},    {B, 2, GIMSERVICE_EV_END, B, 2},      {B, 2, GIMSERVICE_EV_START, B, 2},
        {C, 4, GIMSERVICE_EV_COMPLETE, R, 5}, {C, 4, GIMSERVICE_EV_ERROR, R, 5},    {C, 4, GIMSERVICE_EV_END, R, 1},
        {C, 4, GIMSERVICE_EV_START, C, 4},
    };
    for (const Row& r : rows) {
        const std::string name = std::to_string(r.meta) + " event " + std::to_string(r.event);
        // State and event go into one Run, so no other event is handled between the two.
        Run([&] {
            GIMSERVICE.meta = r.meta;
            GIMSERVICE.zeda = r.zeda;
            GIMSERVICE_EventProcess(&GIMSERVICE, r.event, GIM_NO_HANDLE);
        });
        EXPECT_EQ(r.meta_after, GIMSERVICE.meta) << name;
        EXPECT_EQ(r.zeda_after, GIMSERVICE.zeda) << name;
        if (r.zeda_after != r.zeda) {
            EXPECT_EQ((Bytes{0, static_cast<u8>(r.zeda_after)}), Status(268)) << name;
        }
        EXPECT_EQ((Bytes{0, static_cast<u8>(r.zeda_after)}), Query(268)) << name;
    }
    // The scheduler's answers through the callback: received and complete
    // end busy; a cancel is a completion, another error the error state.
    struct Message {
        bool error;
        u16 code;
        u32 zeda_after;
    };
    // State 7 is neither received nor complete and ends in the error state although the message is
    // not an error.
    const Message messages[] = {{false, 0, 4}, {false, 1, 4}, {true, MDS_ERR_CANCELLED, 4}, {true, 38340, 5},
                                {false, 7, 5}};
    for (const Message& m : messages) {
        // Each message starts from busy, because outside busy any answer would lead to 5 and the
        // rows could not be told apart.
        Run([&] {
            GIMSERVICE.meta = B;
            GIMSERVICE.zeda = 2;
            MSG_Message* msg = nullptr;
            MSG_Request(&msg);
            if (m.error)
                MSG_ErrorSetup(msg, m.code, 0);
            else
                MSG_StateSetup(msg, m.code, 0, 0);
            F_ServiceMoveCallback(msg, 0);
        });
        EXPECT_EQ(m.zeda_after, GIMSERVICE.zeda) << m.code;
    }
    // A start hands the request to the scheduler and reports busy at once.
    Run([] {
        GIMSERVICE_Reset();
        GIMSERVICE.type = 3;
        GIMSERVICE_EventProcess(&GIMSERVICE, GIMSERVICE_EV_START, GIM_NO_HANDLE);
    });
    // The message rows above sent statuses that were not read; they go here together with those of
    // the start.
    Drain(268);
    EXPECT_NE(0, GIMSERVICE.instance);
    // The scheduler may have answered while the drain was waiting, so 2 is demanded only if the
    // machine is still busy.
    if (GIMSERVICE.meta == B) {
        EXPECT_EQ(2u, GIMSERVICE.zeda);
    }
    ASSERT_TRUE(KRN_RunUntil([] { return GIMSERVICE.meta != B; }, 6000));
    // How the scheduler ends this request is left open; what counts is that busy is left, with one
    // of the two numbers an answer can give.
    EXPECT_TRUE(GIMSERVICE.zeda == 4 || GIMSERVICE.zeda == 5) << GIMSERVICE.zeda;
}


// ---- Runs of lines beside link commands -----------------------------------------------------

// Console lines typed in one write fill the drum's and the carriage's command
// queues while link commands post to the same queues (the link's Drum Init
// posts its second step from the drum task's own answer): every line ends
// with its result, every frame is answered, both machines come to rest and
// the monitor still answers.
TEST_F(RemoteTest, RunsOfDeviceLinesBesideLinkCommandsAllEnd) {
    Flushed();
    Run([] { MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER); });
    struct Row {
        const char* line;
        int lines;
        u16 frame;
        Bytes payload;
        int frames;
    };
    // Each row mixes a run of console lines with a run of frames. The counts 12 and 60 vary which
    // side presses harder on a queue, and some rows aim both at one device while others split them
    // between the drum and the carriage.
    const Row rows[] = {
        {"drum spin 100", 12, 1309, {}, 1},
        {"drum spin 100", 60, 1309, {}, 1},
        {"drum spin 100", 12, 1309, {}, 60},
        {"drum spin 100", 60, 1309, {}, 60},
        {"drum move 90", 12, 1311, Hex("03E8"), 1},
        {"drum init", 12, 1310, Hex("00002328 0064"), 60},
        {"carriage moveto 100", 12, 1315, {}, 1},
        {"carriage moveto 100", 60, 20, CarMove(0, 0, 20000), 60},
        {"carriage init", 12, 1316, {}, 1},
        {"drum spin 100", 12, 1316, {}, 60},
        {"carriage moveto 100", 12, 1309, {}, 60},
    };
    for (const Row& r : rows) {
        const std::string name = std::string(r.line) + " x" + std::to_string(r.lines) + ", frame " +
                                 std::to_string(r.frame) + " x" + std::to_string(r.frames);
        SCOPED_TRACE(name);
        console_.Fresh();
        std::string keys;
        for (int i = 0; i < r.lines; ++i) keys += std::string(r.line) + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
        std::vector<u8> seqs;
        // The frames are sent without waiting for answers, so they pile up beside the typed lines.
        // Command would wait for each one and step the clock in between.
        for (int i = 0; i < r.frames; ++i) seqs.push_back(ws_->Send(r.frame, r.payload));
        std::string out;
        size_t answered = 0;
        ASSERT_TRUE(KRN_RunUntil(
            [&] {
                out += console_.Fresh();
                // Answers are taken in the order of sending. At the first one not there yet the
                // loop stops, the clock moves on, and the next call goes on from the same frame.
                while (answered < seqs.size()) {
                    const u8 seq = seqs[answered];
                    if (ws_->Next([seq](const Bytes& p) { return p.size() >= 8 && p[5] == 2 && p[4] == seq; }, 1)
                            .empty())
                        break;
                    ++answered;
                }
                // The count may overshoot here so that the wait ends; the exact number, one result
                // for each line, is checked after it.
                return answered == seqs.size() && Occurrences(out, "*** Command ") >= static_cast<size_t>(r.lines);
            },
            40000))
            << answered << " frames answered\n"
            << out;
        EXPECT_EQ(static_cast<size_t>(r.lines), Occurrences(out, "*** Command ")) << out;
        // Both machines come to rest and the monitor answers.
        ASSERT_TRUE(KRN_RunUntil([] { return GIMDRUM.state != GIM_META_BUSY && GIMCAR.meta != GIM_META_BUSY; },
                                 40000))
            << GIMDRUM.state << " " << GIMCAR.meta;
        EXPECT_HAS(FirmwareTest::Command("drum"), "*** Command Complete");
        // The link's drum init finds the room kept for its second step.
        if (r.frame == 1309) {
            // However many of the repeated inits were refused while the first was running, that
            // first one has to reach complete and not stop after its first step.
            EXPECT_EQ(GIM_META_COMPLETE, GIMDRUM.state);
        }
        // The end is refused in ready, so it is sent only if the drum was left in complete or
        // error.
        if (GIMDRUM.state != GIM_META_READY) {
            EXPECT_EQ(0, Code(1314));
        }
        if (GIMCAR.meta != GIM_META_READY) {
            EXPECT_EQ(0, Code(21));
        }
        // The stops may succeed or fail, since the device may have nothing to stop; only a result
        // line is required.
        EXPECT_HAS(FirmwareTest::Command("drum stop"), "*** Command ");
        EXPECT_HAS(FirmwareTest::Command("carriage stop"), "*** Command ");
        // Both device tasks must have no command in hand before the next row, or its lines would
        // meet leftovers of this one. The drains then remove the statuses this row left unread.
        ASSERT_TRUE(KRN_RunUntil([] { return DRS_Task.current == nullptr && CRG_Task.current == nullptr; }, 4000));
        Drain(5);
        Drain(4);
    }
}

}  // namespace
