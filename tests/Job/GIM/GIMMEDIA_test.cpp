// The workstation's own media loads and unloads and its direct plots: the
// load command's flag words, the media state table with its status 267,
// the scheduler's completions, the plot command's flag words, preplot
// options, pixel conversions and the plot controller's client states. The
// scheduler and the plot controller are replaced by recorders.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Job/GIM/GIMPRIV.h"
#include "Job/WMD/WMDPRIV.h"
#include "Prd/PRD.h"
#include "support/FIRMWAREBOOT.h"
#include "support/WSLINK.h"

namespace {

using wslink::Bytes;
using wslink::Hex;
using wslink::Workstation;

// ---- Recording servers ---------------------------------------------------------------------

struct Calls {
    // The result fields are set by a test before a command and returned by the recorders below.
    // The counters and copies are read back afterwards. Zero in a result field means that the
    // server accepts.
    u16 load_result = 0;
    u16 unload_result = 0;
    u16 drum_instance = 0;  // 0: the drum is empty
    u16 drum_media_type = 9;
    u16 drum_stacks = 1;
    u16 plot_start_result = 0;
    u16 shutdown_result = 0;
    int loads = 0, unloads = 0, plot_starts = 0, shutdowns = 0;
    // Instances in the order in which Cancel was called. FlushAndCancel does not clear this list,
    // so a test that compares it later has to clear it first.
    std::vector<u16> cancels;
    // Every request the scheduler was given, by instance (the last one).
    std::map<u16, std::pair<MDS_Callback, UNSIGNED>> requests;
    u16 unload_instance = 0;
    UNSIGNED plot_context = 0;
    // Callback and context of the latest Load or Unload call, accepted or refused. A test that
    // needs an older request must copy both before it sends the next command.
    MDS_Callback callback = nullptr;
    UNSIGNED context = 0;
    std::vector<std::pair<u8, u32>> events;
    std::vector<MIC_ImageParams*> plotted;
    // Starts at 0xFF, which no test expects, so a MultiPlot that was never called cannot pass for
    // one with a count of 0 or 1.
    u8 multi_count = 0xFF;
    Bytes multi_list;
    std::vector<s32> ramp;
};
Calls g;

// Stands in for the scheduler's load and completes nothing by itself. The load stays pending until
// a test calls the recorded callback with a message and this context.
u16 Load(UNSIGNED context, MDS_Callback callback, u16 instance, MDS_MediaArguments*) {
    ++g.loads;
    // A refused load leaves no request behind, so FlushAndCancel will not report the end of
    // something the scheduler never took.
    if (g.load_result == 0) g.requests[instance] = {callback, context};
    g.callback = callback;
    g.context = context;
    return g.load_result;
}
u16 Unload(UNSIGNED context, MDS_Callback callback, u16 instance, MDS_MediaArguments*) {
    ++g.unloads;
    g.callback = callback;
    g.context = context;
    g.unload_instance = instance;
    // An accepted unload takes the map entry of an earlier load of the same instance, so from then
    // on a flush ends the unload and not the load.
    if (g.unload_result == 0) g.requests[instance] = {callback, context};
    return g.unload_result;
}
// Writes the instance even when the drum is empty, in which case the caller gets 0 along with the
// error.
u16 DrumInstance(u16* instance) {
    *instance = g.drum_instance;
    return g.drum_instance != 0 ? 0 : MDS_ERR_NOT_LOADED;
}
// The result is a truth value, 1 for media on the drum, and not an error code as with the other
// servers. With a null argument it just answers whether the drum holds media.
u8 DrumArguments(void* arguments) {
    if (arguments != nullptr) {
        auto* a = static_cast<MDS_MediaArguments*>(arguments);
        a->MediaType = g.drum_media_type;
        a->MainScanUm = 1030000;
        a->SubScanUm = 800000;
        a->Thickness = 300;
        a->MediaStacks = static_cast<u8>(g.drum_stacks);
        a->MediaInstance = g.drum_instance;
    }
    return g.drum_instance != 0 ? 1 : 0;
}
// The client callback is not kept. The tests call GIMPLOT_MpcPlotCallback themselves, and the
// context recorded here is what ties such a call to the plot.
u16 PlotStart(u8, void* record, MPC_Progress*, UNSIGNED context, MPC_ClientCallback) {
    ++g.plot_starts;
    g.plot_context = context;
    g.plotted.push_back(static_cast<MIC_ImageParams*>(record));
    return g.plot_start_result;
}
u16 Shutdown(UNSIGNED, MPC_ClientCallback) {
    ++g.shutdowns;
    return g.shutdown_result;
}
u16 EventProcess(u8 head, u32 code, void*) {
    g.events.emplace_back(head, code);
    return 0;
}
// Each entry is three bytes, so a count of 1 copies three. The bytes are copied because the tests
// compare them after the call has returned.
u16 MultiPlot(u8 count, const u8* entries) {
    g.multi_count = count;
    g.multi_list.assign(entries, entries + 3 * count);
    return 0;
}
// Keeps the four values in the order of the parameters, so a test can tell which tag ended up in
// which place.
u16 Ramp(s32 a, s32 b, s32 c, s32 d) {
    g.ramp = {a, b, c, d};
    return 0;
}
u16 Cancel(u16 instance) {
    g.cancels.push_back(instance);
    return 0;
}

// Builds a command's tag list: a two-byte tag, a one-byte size and the value, high byte first,
// closed by two zero bytes. Tlv({{1, 5}}) gives 00 01 02 00 05 00 00. With the default size of 2 a
// value above 65535 loses its upper bytes (600000, or 0x927C0, would become 0x27C0), so lists with
// lengths in them pass a size of 4.
Bytes Tlv(std::initializer_list<std::pair<u16, u32>> entries, u8 size = 2) {
    Bytes out;
    for (const auto& [tag, value] : entries) {
        out.insert(out.end(), {static_cast<u8>(tag >> 8), static_cast<u8>(tag), size});
        for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<u8>(value >> (8 * i)));
    }
    out.insert(out.end(), {0, 0});
    return out;
}

// Makes a progress or completion message as a server would send it. The tests use code 1 for a
// request that completed.
MSG_Message* State(u16 code) {
    MSG_Message* m = nullptr;
    MSG_Request(&m);
    MSG_StateSetup(m, code, 0, 0);
    return m;
}
// The same for a failure. The message is set up as an error, so the receiver can tell it from a
// state by its kind and not by the number.
MSG_Message* Error(u16 code) {
    MSG_Message* m = nullptr;
    MSG_Request(&m);
    MSG_ErrorSetup(m, code, 0);
    return m;
}

// Gives every test a freshly booted firmware, empty recorders and one connected workstation.
// Commands go over the link through ws_, while code that touches firmware tables or plays a
// completion is handed to Run.
class MediaPlotTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FwBoot();
        // The servers are plain functions and can reach nothing but this global, so it is reset
        // here. Otherwise a callback or count from the previous test would carry over.
        g = Calls{};
        Run([] {
            // The entries are positional and must follow the order of the struct's members.
            // MIC_FlushStart is the one entry that is not a recorder. The table is set after the
            // boot, so nothing the boot puts there can replace it.
            GIM_Server = GIM_Servers{Load,      Unload,       DrumInstance, DrumArguments, PlotStart,
                                     Shutdown, EventProcess, MultiPlot,    Ramp,          Cancel,
                                     MIC_FlushStart};
        });
        ws_ = std::make_unique<Workstation>(WMD_TcpServerPortGet());
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // unconnected workstation.
        ASSERT_TRUE(ws_->Connected());
        ASSERT_EQ(0, ws_->Code(16));
    }
    // A flush, and the scheduler ending every request it held with the
    // cancel's error, as it does once the flush has cancelled them.
    void FlushAndCancel() {
        Run([] {
            GIMMEDIA_FlushAll();
            // The map is walked in rising instance order, and each callback gets the context its
            // own request was made with.
            for (const auto& [instance, request] : g.requests) request.first(Error(MDS_ERR_CANCELLED), request.second);
            // Without this the next flush would report the end of the same requests a second time.
            g.requests.clear();
        });
    }
    // Every status 267 that came, in order, until none for a while.
    std::vector<Bytes> MediaStatuses() {
        // Reading also empties the queue, so tests call this without using the result to drop
        // statuses that earlier steps caused. The first 8 bytes of each message are cut off, which
        // leaves the four bytes that Status267 builds.
        std::vector<Bytes> out;
        for (Bytes p = ws_->Unsolicited(267, 5); !p.empty(); p = ws_->Unsolicited(267, 5))
            out.emplace_back(p.begin() + 8, p.end());
        return out;
    }
    // Instance and state as two bytes each, high byte first: instance 5 in state 2 is 00 05 00 02.
    static Bytes Status267(u16 instance, u16 state) {
        return {static_cast<u8>(instance >> 8), static_cast<u8>(instance), static_cast<u8>(state >> 8),
                static_cast<u8>(state)};
    }
    // The parameter of a refusal's error payload.
    static std::string ErrorParameter(const Bytes& payload) {
        // The strings begin after five bytes, each with its length in front. The bytes 01 41 02 42
        // 43 at that place hold "A" and "BC", and "BC" is returned.
        std::size_t at = 5;
        std::vector<std::string> strings;
        while (at < payload.size()) {
            const u8 n = payload[at];
            strings.emplace_back(payload.begin() + static_cast<long>(at) + 1,
                                 payload.begin() + static_cast<long>(at) + 1 + n);
            at += 1u + n;
        }
        // The parameter is the second string. With fewer than two strings the result is empty,
        // which fails a comparison with a parameter's name.
        return strings.size() >= 2 ? strings[1] : std::string();
    }
    std::unique_ptr<Workstation> ws_;
};

// ---- Media Load Start --------------------------------------------------------------------------

TEST_F(MediaPlotTest, LoadFlagWordsAndMediaClassBits) {
    // The name starts with the flag word the tags add up to, in hex. The code is the expected
    // answer, with 0xFFFF as a marker for a word that is accepted but fails later with some other
    // error.
    struct Row {
        const char* name;
        Bytes tags;
        u16 code;
    };
    // Tag 1 gives 0001, tag 21 gives 0004, tag 22 gives 2000, and tag 3 gives 0080 together with
    // the bit of its media class. Plate type 9 with mainscan is therefore 0800 + 0080 + 0010 +
    // 0001 = 0891. That word is refused, although the plate is accepted with none of the sizes and
    // with all of them.
    const Row rows[] = {
        {"0005 bay", Tlv({{1, 5}, {21, 1}}), 0},
        {"2005 bay, position", Tlv({{1, 5}, {21, 1}, {22, 2}}), 0},
        {"0881 plate", Tlv({{1, 5}, {3, 9}}), 0},
        {"08F3 plate, all sizes", Tlv({{1, 5}, {3, 9}, {5, 1}, {6, 600000}, {7, 500000}, {10, 300}}, 4), 0},
        {"28F3 plate, all sizes, position", Tlv({{1, 5}, {3, 9}, {5, 1}, {6, 600000}, {7, 500000}, {10, 300}, {22, 3}}, 4), 0},
        {"1081 other", Tlv({{1, 5}, {3, 1}}), 0},
        {"10F3 other, all sizes", Tlv({{1, 5}, {3, 17}, {5, 1}, {6, 600000}, {7, 500000}, {10, 0}}, 4), 0},
        {"0281 receiver", Tlv({{1, 5}, {3, 10}}), MDS_ERR_PROOF_LOAD},
        {"0289 receiver, proof", Tlv({{1, 5}, {3, 10}, {4, 1}}), MDS_ERR_PROOF_LOAD},
        {"0481 donor", Tlv({{1, 5}, {3, 12}}), MDS_ERR_PROOF_LOAD},
        {"04F3 donor, all sizes", Tlv({{1, 5}, {3, 12}, {5, 1}, {6, 600000}, {7, 500000}, {10, 300}}, 4), MDS_ERR_PROOF_LOAD},
        {"0001 instance only", Tlv({{1, 5}}), GIM_ERR_ARGUMENTS},
        {"0891 plate and mainscan", Tlv({{1, 5}, {3, 9}, {6, 600000}}, 4), GIM_ERR_ARGUMENTS},
        {"0880 plate without instance", Tlv({{3, 9}}), GIM_ERR_ARGUMENTS},
        {"0181 carrier without proofing", Tlv({{1, 5}, {3, 11}}), 0xFFFF},
        {"0189 carrier, proof", Tlv({{1, 5}, {3, 11}, {4, 1}}), 0xFFFF},
    };
    for (const Row& r : rows) {
        const int loads = g.loads;
        const u16 code = ws_->Code(1339, r.tags);
        if (r.code == 0xFFFF) {
            // Accepted words: refused only by the proof parameters' lookup.
            EXPECT_NE(GIM_ERR_ARGUMENTS, code) << r.name;
            EXPECT_NE(0, code) << r.name;
        } else {
            EXPECT_EQ(r.code, code) << r.name;
        }
        // The scheduler is reached just by the rows that expect 0. The marker 0xFFFF counts as a
        // refusal here too.
        EXPECT_EQ(r.code == 0 ? loads + 1 : loads, g.loads) << r.name;
        // The rows reuse instance 5, so its record must be gone before the next one. A load still
        // with the scheduler would get the new command refused for a reason that has nothing to do
        // with its flag word.
        FlushAndCancel();
    }
    // A sleeve's repeat length is its mainscan length.
    ASSERT_EQ(0, ws_->Code(1339, Tlv({{1, 6}, {3, 17}, {5, 1}, {6, 640000}, {7, 500000}, {10, 0}}, 4)));
    // The command gives the length in micrometres: RepeatLength keeps 640000, while MainScan holds
    // it in millimetres, 640000 / 1000 = 640.
    Run([] {
        GIMMEDIA_Record* r = nullptr;
        ASSERT_EQ(0, GIMMEDIA_RecordFind(6, &r));
        EXPECT_EQ(640000u, r->arguments->RepeatLength);
        EXPECT_EQ(6, r->arguments->MediaInstance);
        EXPECT_EQ(640, r->arguments->MainScan);
    });
    // Types 3, 8 and 9 share the plate bit, and 10, 11 and 12 have one each. The other types
    // tried, 0 and 255 at the ends of a byte among them, get 0x1000.
    const std::pair<u32, u16> classes[] = {{3, 0x0800}, {8, 0x0800}, {9, 0x0800}, {10, 0x0200}, {11, 0x0100},
                                           {12, 0x0400}, {0, 0x1000}, {1, 0x1000}, {17, 0x1000}, {255, 0x1000}};
    for (const auto& [type, bit] : classes) EXPECT_EQ(bit, GIMMEDIA_ClassBit(type)) << type;
}

// The media position and the media index as the scheduler is given them;
// an index naming no media slot (nor, with MIMIDs, a MIMID) is refused.
TEST_F(MediaPlotTest, LoadPositionAndMediaIndexReachTheArguments) {
    // An index of 0xFFFFFFFF means that the row does not check it, as with a bay load that names
    // no index. In refused rows stacks and index are not looked at.
    struct Row {
        const char* name;
        Bytes tags;
        bool mimids;
        u16 code;
        u8 stacks;
        u32 index;
    };
    // A complete plate load in which nothing but index and position varies, so a refusal can come
    // from no other tag. The values take four bytes because 65536 does not fit into two.
    const auto Plate = [](u32 index, u32 position) {
        return Tlv({{1, 5}, {3, 9}, {5, index}, {6, 600000}, {7, 500000}, {10, 300}, {22, position}}, 4);
    };
    // Positions 2 and 3 give two stacks, and 0, 1 and 4 give one. Without MIMIDs the index must
    // lie in 1 to 16, so 200 is refused there but accepted as a MIMID. 65536 is 0 in its low 16
    // bits, and the refusal has to name the index like the others.
    const Row rows[] = {
        {"position 0", Plate(1, 0), false, 0, 1, 1},
        {"position 1", Plate(1, 1), false, 0, 1, 1},
        {"position 2", Plate(1, 2), false, 0, 2, 1},
        {"position 3", Plate(1, 3), false, 0, 2, 1},
        {"position 4", Plate(1, 4), false, 0, 1, 1},
        {"bay and position 3", Tlv({{1, 5}, {21, 1}, {22, 3}}), false, 0, 2, 0xFFFFFFFF},
        {"index 16", Plate(16, 1), false, 0, 1, 16},
        {"index 0", Plate(0, 1), false, GIM_ERR_ARGUMENT_INVALID, 0, 0},
        {"index 17", Plate(17, 1), false, GIM_ERR_ARGUMENT_INVALID, 0, 0},
        {"index 200", Plate(200, 1), false, GIM_ERR_ARGUMENT_INVALID, 0, 0},
        {"index 65536", Plate(65536, 1), false, GIM_ERR_ARGUMENT_INVALID, 0, 0},
        {"MIMID 200", Plate(200, 1), true, 0, 1, 200},
        {"MIMID 33", Plate(33, 1), true, 0, 1, 33},
        {"MIMIDs, index 3", Plate(3, 1), true, 0, 1, 3},
        {"MIMIDs, 32", Plate(32, 1), true, GIM_ERR_ARGUMENT_INVALID, 0, 0},
        {"MIMIDs, 65536", Plate(65536, 1), true, GIM_ERR_ARGUMENT_INVALID, 0, 0},
    };
    for (const Row& r : rows) {
        // A static local can be used in a lambda without capturing it. It is assigned on a line of
        // its own because a static's initializer would run for the first row and not again.
        static bool mimids;
        mimids = r.mimids;
        Run([] { PRD_OptionRunningSet(PRD_OPT_517, mimids ? 1 : 0); });
        const int loads = g.loads;
        u16 code = 0;
        const Bytes answer = ws_->Answer(1339, r.tags, &code);
        EXPECT_EQ(r.code, code) << r.name;
        // A refusal has to name the index parameter, leave the scheduler uncalled and leave no
        // record of instance 5 behind.
        if (r.code != 0) {
            EXPECT_EQ("VA_MEDIA_INDEX", ErrorParameter(answer)) << r.name;
            EXPECT_EQ(loads, g.loads) << r.name;
            Run([] {
                GIMMEDIA_Record* record = nullptr;
                EXPECT_EQ(GIM_ERR_MEDIA_INSTANCE, GIMMEDIA_RecordFind(5, &record));
            });
            continue;
        }
        static u8 stacks;
        static u32 index;
        // The values are copied out before the flush below, because after it instance 5 can no
        // longer be found.
        Run([] {
            GIMMEDIA_Record* record = nullptr;
            ASSERT_EQ(0, GIMMEDIA_RecordFind(5, &record));
            stacks = record->arguments->MediaStacks;
            index = record->arguments->MediaIndex;
        });
        FlushAndCancel();
        EXPECT_EQ(r.stacks, stacks) << r.name;
        if (r.index != 0xFFFFFFFF) {
            EXPECT_EQ(r.index, index) << r.name;
        }
    }
    // The last row leaves the option on, so it is switched off again here.
    Run([] { PRD_OptionRunningSet(PRD_OPT_517, 0); });
}

TEST_F(MediaPlotTest, LoadRecordsInstancesAndTheDrum) {
    // Six instances at once; the seventh is refused and keeps nothing.
    for (u16 i = 1; i <= 6; ++i) ASSERT_EQ(0, ws_->Code(1339, Tlv({{1, i}, {3, 9}}))) << i;
    // Five more bytes of state would not help here: the limit is on instances held at once, and
    // the count of 6 below shows that the scheduler was not asked for the seventh.
    EXPECT_EQ(GIM_ERR_TOO_MANY_INSTANCES, ws_->Code(1339, Tlv({{1, 7}, {3, 9}})));
    EXPECT_EQ(6, g.loads);
    // A flush cancels the six loads; the records go when the scheduler ends
    // them. The scheduler refuses: the record is given back.
    FlushAndCancel();
    EXPECT_EQ((std::vector<u16>{1, 2, 3, 4, 5, 6}), g.cancels);
    // Drops the statuses of the six loads, so that the check for silence further down sees nothing
    // but the refused load.
    MediaStatuses();
    // The command has passed its own checks by the time the scheduler refuses, so the scheduler's
    // code must come back as the answer and the record already taken must be released.
    g.load_result = MDS_ERR_THICKNESS;
    EXPECT_EQ(MDS_ERR_THICKNESS, ws_->Code(1339, Tlv({{1, 3}, {3, 9}})));
    g.load_result = 0;
    Run([] {
        for (const GIMMEDIA_Record& r : GIMMEDIA_Records) EXPECT_EQ(0, r.in_use);
    });
    EXPECT_TRUE(MediaStatuses().empty());
    // The drum holds instance 3: a new load of 3 is refused; one of 4 is
    // refused while 4's load is with the scheduler, and replaces the old
    // record once that load has ended.
    ASSERT_EQ(0, ws_->Code(1339, Tlv({{1, 3}, {3, 9}})));
    ASSERT_EQ(0, ws_->Code(1339, Tlv({{1, 4}, {3, 9}})));
    g.drum_instance = 3;
    EXPECT_EQ(GIM_ERR_MEDIA_INSTANCE, ws_->Code(1339, Tlv({{1, 3}, {3, 9}})));
    const int loads = g.loads;
    EXPECT_EQ(GIM_ERR_UNEXPECTED_COMMAND, ws_->Code(1339, Tlv({{1, 4}, {3, 9}})));
    EXPECT_EQ(loads, g.loads);
    // The latest call that reached the recorder is the first load of 4, since the two refused
    // commands never got that far. The callback and context are therefore those of 4.
    Run([] { g.callback(Error(MDS_ERR_CANCELLED), g.context); });
    ASSERT_EQ(0, ws_->Code(1339, Tlv({{1, 4}, {3, 9}})));
    EXPECT_EQ(loads + 1, g.loads);
    Run([] {
        int fours = 0;
        // Counts over the whole table, because a find by instance would not show a second record
        // left over for 4.
        for (const GIMMEDIA_Record& r : GIMMEDIA_Records) fours += r.in_use != 0 && r.instance == 4 ? 1 : 0;
        EXPECT_EQ(1, fours);
        // 3 loaded and its load ended; with the drum empty, records of
        // media said to be on it go.
        GIMMEDIA_Record* r = nullptr;
        ASSERT_EQ(0, GIMMEDIA_RecordFind(3, &r));
        // The recorder's callback now comes from the second load of 4. The context taken from the
        // request of 3 decides which record the completion reaches.
        g.callback(State(1), g.requests[3].second);
    });
    ASSERT_EQ(0, ws_->Code(1340, Tlv({{1, 3}})));
    // Emptying the drum does nothing to the records by itself. The load of 9 that follows is what
    // makes the record of 3 go.
    g.drum_instance = 0;
    ASSERT_EQ(0, ws_->Code(1339, Tlv({{1, 9}, {3, 9}})));
    Run([] {
        GIMMEDIA_Record* r = nullptr;
        EXPECT_EQ(GIM_ERR_MEDIA_INSTANCE, GIMMEDIA_RecordFind(3, &r));
    });
    // Lockout refuses before anything is taken.
    Run([] {
        // The device is put into the ready state before the lockout is set, and the lockout must
        // succeed or the two refusals below would prove nothing.
        WMD_DeviceStateSet(WMD_STATE_READY);
        ASSERT_EQ(0, WMD_LockoutSet(1));
    });
    EXPECT_EQ(GIM_ERR_LOCKED_OUT, ws_->Code(1339, Tlv({{1, 11}, {3, 9}})));
    EXPECT_EQ(GIM_ERR_LOCKED_OUT, ws_->Code(1341, Tlv({{1, 11}})));
}

// ---- The media state table ------------------------------------------------------------------

TEST_F(MediaPlotTest, MediaStateTable) {
    constexpr u16 kInv = GIM_ERR_UNEXPECTED_COMMAND;
    // In the table below -1 stands for a record that is freed and -2 for an event that is refused.
    // Any other number is the state that follows.
    constexpr s32 kFreed = -1;
    struct Cell {
        s32 state;
        u16 event;
        u16 result;
        s32 next;  // kFreed: the record was freed
    };
    // The undisturbed path through the table is state 0, event 0 to 1, event 4 to 2, event 1 to 3,
    // where event 2 starts the unload, and from 5 event 3 frees the record. State 6 is where
    // failures end, and either end event, 1 or 3, frees the record from there.
    std::vector<Cell> cells;
    // The events a state takes; every other event of 0-3 is F_Invalid and
    // every other of 4-8 is F_Error.
    const s32 taken[7][9] = {
        // 0   1   2   3   4   5   6   7   8
        {1, -2, -2, -2, 6, 6, 6, 6, 6},
        {-2, -2, -2, -2, 2, 6, 6, 6, 6},
        {-2, 3, -2, -2, 6, 6, 6, 6, 6},
        {-2, -2, 3, -2, 6, 6, 6, 5, 6},
        {-2, -2, -2, -2, 6, 6, 6, 5, 6},
        {-2, -2, -2, kFreed, 6, 6, 6, 6, 6},
        {-2, kFreed, -2, kFreed, 6, 6, 6, 6, 6},
    };
    for (s32 s = 0; s < 7; ++s)
        for (u16 e = 0; e < 9; ++e) {
            const s32 t = taken[s][e];
            // Turns a -2 into a cell that expects the refusal and an unchanged state. In state 0,
            // event 1 must answer kInv and stay in 0, while event 0 must answer 0 and lead to 1.
            cells.push_back(t == -2 ? Cell{s, e, kInv, s} : Cell{s, e, 0, t});
        }
    // The records below use instances 100 to 162, so 77 can come from nowhere but the drum when
    // the unload's instance is checked.
    g.drum_instance = 77;
    std::vector<Bytes> expected;
    std::vector<int> unloads;
    Run([&] {
        // Each of the 7 x 9 = 63 cells gets its own instance, so that a wrong status in the list
        // can be traced back to its cell.
        u16 instance = 100;
        for (const Cell& c : cells) {
            GIMMEDIA_Record* r = nullptr;
            ASSERT_EQ(0, GIMMEDIA_RecordAlloc(instance, &r));
            ASSERT_EQ(0, MDS_ArgumentsStructRequest(&r->arguments));
            // The state is written straight into the record, which sends no status. The statuses
            // collected later thus come from the events alone.
            r->state = c.state;
            const int before = g.unloads;
            const u16 result = GIMMEDIA_EventProcess(c.event, r);
            EXPECT_EQ(c.result, result) << "state " << c.state << " event " << c.event;
            if (c.next == kFreed) {
                // The record is still readable after it was freed because it belongs to the fixed
                // table GIMMEDIA_Records. Being free shows in in_use.
                EXPECT_EQ(0, r->in_use) << "state " << c.state << " event " << c.event;
            } else {
                EXPECT_EQ(c.next, r->state) << "state " << c.state << " event " << c.event;
            }
            // A status is due when the state changes, not for each event. A record that is freed,
            // or one in state 6 that takes another failure, sends none.
            if (c.next != kFreed && c.next != c.state) expected.push_back(Status267(instance, static_cast<u16>(c.next)));
            // The unload asks the scheduler for the drum's own instance and
            // waits for its start in state 3.
            if (c.state == 3 && c.event == 2) {
                EXPECT_EQ(before + 1, g.unloads);
                EXPECT_EQ(77, g.unload_instance);
            }
            // Cells that free the record have already given it back, so it is freed here just for
            // the others. Without this the table would be full after six cells.
            if (r->in_use != 0) GIMMEDIA_RecordFree(&r);
            ++instance;
        }
        // Out of range: ignored; no record: internal error.
        GIMMEDIA_Record* r = nullptr;
        ASSERT_EQ(0, GIMMEDIA_RecordAlloc(1, &r));
        // 7 is one past the last state and, below, 9 is one past the last event. Both answer 0,
        // unlike an event the table refuses.
        r->state = 7;
        EXPECT_EQ(0, GIMMEDIA_EventProcess(0, r));
        r->state = 0;
        EXPECT_EQ(0, GIMMEDIA_EventProcess(9, r));
        EXPECT_EQ(GIM_ERR_INTERNAL, GIMMEDIA_EventProcess(0, nullptr));
        GIMMEDIA_RecordFree(&r);
    });
    // Compares the whole list, so a missing status, an extra one or a wrong order fails as well.
    EXPECT_EQ(expected, MediaStatuses());
    // An unload with the drum empty cannot start.
    g.drum_instance = 0;
    Run([] {
        GIMMEDIA_Record* r = nullptr;
        ASSERT_EQ(0, GIMMEDIA_RecordAlloc(1, &r));
        ASSERT_EQ(0, MDS_ArgumentsStructRequest(&r->arguments));
        r->state = GIMMEDIA_LOAD_ENDED;
        // The state stays at load ended, so the refused unload leaves the record as it was.
        EXPECT_EQ(GIM_ERR_NO_MEDIA, GIMMEDIA_EventProcess(GIMMEDIA_EV_UNLOAD_START, r));
        EXPECT_EQ(GIMMEDIA_LOAD_ENDED, r->state);
        GIMMEDIA_RecordFree(&r);
    });
}

// The workstation's road over the commands, with the scheduler's
// completions played by the test.
TEST_F(MediaPlotTest, CommandsAndCompletionsOverTheLink) {
    u16 code = 0;
    Bytes missing = ws_->Answer(1340, Tlv({{3, 9}}), &code);
    EXPECT_EQ(GIM_ERR_MISSING_ARGUMENT, code);
    EXPECT_EQ("VA_MEDIA_INSTANCE_ID", ErrorParameter(missing));
    // An empty payload and one with just the closing zeros must both be answered as a missing
    // argument.
    EXPECT_EQ(GIM_ERR_MISSING_ARGUMENT, ws_->Code(1341, {}));
    EXPECT_EQ(GIM_ERR_MISSING_ARGUMENT, ws_->Code(1342, Tlv({})));
    EXPECT_EQ(GIM_ERR_MEDIA_INSTANCE, ws_->Code(1340, Tlv({{1, 5}})));
    EXPECT_EQ(GIM_ERR_MEDIA_INSTANCE, ws_->Code(1342, Tlv({{1, 5}})));
    EXPECT_EQ(MDS_ERR_NOT_LOADED, ws_->Code(1341, Tlv({{1, 5}})));  // no record, drum empty

    ASSERT_EQ(0, ws_->Code(1339, Tlv({{1, 5}, {3, 9}})));
    EXPECT_EQ(std::vector<Bytes>{Status267(5, 1)}, MediaStatuses());
    // Still loading: the end is unexpected and changes nothing.
    EXPECT_EQ(GIM_ERR_UNEXPECTED_COMMAND, ws_->Code(1340, Tlv({{1, 5}})));
    EXPECT_EQ(GIM_ERR_UNEXPECTED_COMMAND, ws_->Code(1341, Tlv({{1, 5}})));
    // The unload further down overwrites the recorder's callback and context. The load's pair is
    // kept to play its late report then.
    const MDS_Callback load = g.callback;
    const UNSIGNED context = g.context;
    Run([&] {
        // The callback must also put up with a null message. Of the four calls here the last, with
        // code 1, is the one that moves the load on to state 2.
        load(nullptr, context);
        load(State(5323), context);  // started again: no change
        load(State(5399), context);  // ignored
        load(State(1), context);
    });
    ASSERT_EQ(0, ws_->Code(1340, Tlv({{1, 5}})));
    // State 2 comes from the completion and state 3 from the load end command.
    EXPECT_EQ((std::vector<Bytes>{Status267(5, 2), Status267(5, 3)}), MediaStatuses());
    // The load's completion does not touch the recorder's drum, so the test has to place instance
    // 5 on it before the unload.
    g.drum_instance = 5;
    ASSERT_EQ(0, ws_->Code(1341, Tlv({{1, 5}})));
    const MDS_Callback unload = g.callback;
    Run([&] {
        // The load's request has ended: its context no longer reaches the record.
        unload(State(5331), context);
        unload(State(5331), g.context);
        unload(Error(MDS_ERR_NOTHING_TO_UNLOAD), g.context);
    });
    EXPECT_EQ((std::vector<Bytes>{Status267(5, 4), Status267(5, 6)}), MediaStatuses());
    // The failure is kept for "Query Error." 267 until the end frees it.
    Bytes error = ws_->Answer(1318, Hex("010B"), &code);
    // The query's argument 010B is 267 in hex, the number of the media status.
    ASSERT_EQ(0, code);
    ASSERT_GE(error.size(), 2u);
    EXPECT_EQ(MDS_ERR_NOTHING_TO_UNLOAD, error[0] << 8 | error[1]);
    ASSERT_EQ(0, ws_->Code(1342, Tlv({{1, 5}})));
    // Once the end has freed the record, the error code in the first two bytes is 0 again.
    error = ws_->Answer(1318, Hex("010B"), &code);
    EXPECT_EQ(Hex("0000FFFF03"), error);
    EXPECT_EQ(GIM_ERR_MEDIA_INSTANCE, ws_->Code(1342, Tlv({{1, 5}})));

    // Media on the drum without a record (loaded by an image job): a record
    // in state 3 is made silently and unloaded; another instance is unknown.
    g.drum_instance = 40;
    // The drum holds 40, so 41 matches neither a record nor the drum and is refused.
    EXPECT_EQ(GIM_ERR_MEDIA_INSTANCE, ws_->Code(1341, Tlv({{1, 41}})));
    ASSERT_EQ(0, ws_->Code(1341, Tlv({{1, 40}})));
    EXPECT_TRUE(MediaStatuses().empty());
    Run([] {
        // The two reports lead to states 4 and 5. From 5 the unload end below frees the record.
        g.callback(State(5326), g.context);
        g.callback(State(5310), g.context);
    });
    EXPECT_EQ((std::vector<Bytes>{Status267(40, 4), Status267(40, 5)}), MediaStatuses());
    ASSERT_EQ(0, ws_->Code(1342, Tlv({{1, 40}})));
    // A report of a request that ended never reaches the record that took
    // its place since: 20's load failed and was ended, 21 took its record.
    ASSERT_EQ(0, ws_->Code(1339, Tlv({{1, 20}, {3, 9}})));
    // Keeps the context of 20's load, which will be out of date once 21 has taken the record.
    const UNSIGNED ended = g.context;
    Run([] { g.callback(Error(MDS_ERR_THICKNESS), g.context); });
    ASSERT_EQ(0, ws_->Code(1340, Tlv({{1, 20}})));
    ASSERT_EQ(0, ws_->Code(1339, Tlv({{1, 21}, {3, 9}})));
    MediaStatuses();
    Run([&] {
        GIMMEDIA_Record* r = nullptr;
        ASSERT_EQ(0, GIMMEDIA_RecordFind(21, &r));
        // Code 1 would move a loading record to state 2, so 21 staying in loading shows that the
        // old context was turned away. The error that follows carries 21's own context and does
        // take effect.
        g.callback(State(1), ended);
        EXPECT_EQ(GIMMEDIA_LOADING, r->state);
        g.callback(Error(MDS_ERR_CANCELLED), g.context);
    });
    ASSERT_EQ(0, ws_->Code(1340, Tlv({{1, 21}})));
    EXPECT_EQ(std::vector<Bytes>{Status267(21, 6)}, MediaStatuses());
    // A flush lets every instance go: the load the scheduler still holds is
    // cancelled, and its record kept out of sight until the scheduler ends
    // it, without a status.
    ASSERT_EQ(0, ws_->Code(1339, Tlv({{1, 8}, {3, 9}})));
    MediaStatuses();
    g.cancels.clear();
    Run([] {
        EXPECT_EQ(0, GIMMEDIA_FlushAll());
        EXPECT_EQ(std::vector<u16>{8}, g.cancels);
        GIMMEDIA_Record* r = nullptr;
        EXPECT_EQ(GIM_ERR_MEDIA_INSTANCE, GIMMEDIA_RecordFind(8, &r));
        // Counts the records in use directly in the table, since after a flush GIMMEDIA_RecordFind
        // no longer returns the one that is waiting for the scheduler.
        const auto held = [] {
            int n = 0;
            for (const GIMMEDIA_Record& k : GIMMEDIA_Records) n += k.in_use != 0 ? 1 : 0;
            return n;
        };
        EXPECT_EQ(1, held());
        // A progress report does not release the waiting record. It goes with the error that ends
        // the request, so its place cannot be given to another load before then.
        g.callback(State(5306), g.context);
        EXPECT_EQ(1, held());
        g.callback(Error(MDS_ERR_CANCELLED), g.context);
        EXPECT_EQ(0, held());
    });
    EXPECT_TRUE(MediaStatuses().empty());
}

// ---- Plot Start and Plot End ----------------------------------------------------------------------

Bytes PlotTags(std::initializer_list<u16> tags, std::initializer_list<std::pair<u16, u32>> extra = {}) {
    // Each tag is written with a four-byte value, seven bytes in all. The defaults belong
    // together: media instance 5, which the tests put on the drum, master image 7, slave image 8,
    // 2400 pixels per inch and pattern 12.
    Bytes out;
    auto add = [&out](u16 tag, u32 value) {
        out.insert(out.end(), {static_cast<u8>(tag >> 8), static_cast<u8>(tag), 4, static_cast<u8>(value >> 24),
                               static_cast<u8>(value >> 16), static_cast<u8>(value >> 8), static_cast<u8>(value)});
    };
    for (u16 tag : tags) {
        u32 value = 1;
        switch (tag) {
        case 1: value = 5; break;
        case 2: value = 7; break;
        case 40: value = 8; break;
        case 25: case 26: value = 2400; break;
        case 27: case 28: case 41: case 42: value = 10000; break;
        case 33: case 34: case 43: case 44: value = 640; break;
        case 19: case 45: value = 12; break;
        default: break;
        }
        add(tag, value);
    }
    // Extra pairs are appended and do not replace a default. A test that wants another value
    // leaves that tag out of the first list.
    for (const auto& [tag, value] : extra) add(tag, value);
    out.insert(out.end(), {0, 0});
    return out;
}

TEST_F(MediaPlotTest, PlotStartFlagWordsAndPreplotOptions) {
    g.drum_instance = 5;
    struct Row {
        const char* name;
        Bytes tags;
        u16 code;
    };
    // Seven tags set seven bits in each of the first four words. Tags 8, 9, 22 and 23 set none, so
    // adding them still leaves 00BF. Tag 14 carries the preplot options: 0x27 is 01 + 02 + 04 + 20
    // and is accepted, while 0x09 and 0x30 each join two options that exclude each other.
    const Row rows[] = {
        {"00BF master pattern", PlotTags({1, 2, 25, 26, 27, 28, 19}), 0},
        {"310F master data", PlotTags({1, 2, 25, 26, 29, 33, 34}), 0},
        {"7800E slave pattern", PlotTags({1, 40, 25, 26, 41, 42, 45}), 0},
        {"60810E slave data", PlotTags({1, 40, 25, 26, 29, 43, 44}), 0},
        {"extras without flags", PlotTags({1, 2, 25, 26, 27, 28, 19, 8, 9, 23, 22}), 0},
        {"00BF and tag 33", PlotTags({1, 2, 25, 26, 27, 28, 19, 33}), GIM_ERR_ARGUMENTS},
        {"no test pattern", PlotTags({1, 2, 25, 26, 27, 28}), GIM_ERR_ARGUMENTS},
        {"no media instance", PlotTags({2, 25, 26, 27, 28, 19}), GIM_ERR_MEDIA_INSTANCE},
        {"another instance", PlotTags({2, 25, 26, 27, 28, 19}, {{1, 6}}), GIM_ERR_MEDIA_INSTANCE},
        {"preplot 01+08", PlotTags({1, 2, 25, 26, 27, 28, 19}, {{14, 0x09}}), GIM_ERR_ARGUMENTS},
        {"preplot 10+20", PlotTags({1, 2, 25, 26, 27, 28, 19}, {{14, 0x30}}), GIM_ERR_ARGUMENTS},
        {"preplot 01+02+04+20", PlotTags({1, 2, 25, 26, 27, 28, 19}, {{14, 0x27}}), 0},
        // One image task on this machine: the slave's reservation fails.
        {"780BF master and slave", PlotTags({1, 2, 40, 25, 26, 27, 28, 41, 42, 19, 45}), 38202},
    };
    for (const Row& r : rows) {
        const int starts = g.plot_starts;
        EXPECT_EQ(r.code, ws_->Code(1343, r.tags)) << r.name;
        EXPECT_EQ(r.code == 0 ? starts + 1 : starts, g.plot_starts) << r.name;
        // Nothing of a refused plot stays reserved; an accepted one ends.
        if (r.code == 0) {
            // The first digit of the name tells the slave rows apart, because a plot is ended by
            // its image id: tag 40 for the slave, tag 2 for the master. The combined row 780BF
            // also starts with 7 but expects an error, so it never gets here.
            const bool slave = r.name[0] == '6' || r.name[0] == '7';
            EXPECT_EQ(0, ws_->Code(1344, slave ? PlotTags({40}) : PlotTags({2}))) << r.name;
        }
        // Runs for refused rows as well. In the last row the master's reservation succeeds before
        // the slave's fails, so it has to be undone, or no image task would be left.
        Run([&] {
            u8 task = 0;
            EXPECT_EQ(0, MIC_TaskIdGet(&task)) << r.name;
            EXPECT_EQ(0, GIM_Groups[0].id) << r.name;
        });
    }
    // The combined words are the master and slave words joined: 00BF | 7800E = 780BF and 310F |
    // 60810E = 60B10F. Of the refused ones, 3F lacks the test pattern's 80, 10BF adds a bit to
    // 00BF, and 780BE lacks the master image's 01.
    for (u32 w : {0xBFu, 0x310Fu, 0x780BFu, 0x60B10Fu, 0x7800Eu, 0x60810Eu}) EXPECT_TRUE(GIMPLOT_FlagsAccepted(w));
    for (u32 w : {0u, 0x3Fu, 0x10BFu, 0x780BEu, 0xFFFFFFFFu}) EXPECT_FALSE(GIMPLOT_FlagsAccepted(w));
    Run([] {
        MIC_ImageParams* m = GIMPLOT_MasterRecord();
        MIC_ImageParams* s = GIMPLOT_SlaveRecord();
        // Stroke and polarity options apply to both records. Option 02 for the carriage and 04 for
        // the spinning drum change the master's alone. A refused pair must leave both records at
        // their defaults.
        const struct {
            u32 options;
            u16 result;
            u8 stroke, polarity, carriage, spinning, slave_stroke, slave_polarity, slave_carriage;
        } rows[] = {
            {0x01, 0, 1, 0, 0, 0, 1, 0, 0},         {0x08, 0, 2, 0, 0, 0, 2, 0, 0},
            {0x02, 0, 0, 0, 1, 0, 0, 0, 0},         {0x04, 0, 0, 0, 0, 1, 0, 0, 0},
            {0x20, 0, 0, 1, 0, 0, 0, 1, 0},         {0x10, 0, 0, 2, 0, 0, 0, 2, 0},
            {0x09, GIM_ERR_ARGUMENTS, 0, 0, 0, 0, 0, 0, 0}, {0x30, GIM_ERR_ARGUMENTS, 0, 0, 0, 0, 0, 0, 0},
        };
        for (const auto& r : rows) {
            // Both records go back to their defaults for each row, since otherwise the options of
            // earlier rows would still show.
            MIC_ImageParamDefaultsSet(m);
            MIC_ImageParamDefaultsSet(s);
            EXPECT_EQ(r.result, GIMPLOT_PreplotApply(r.options, m, s)) << r.options;
            EXPECT_EQ(r.stroke, m->StrokeCalMode) << r.options;
            EXPECT_EQ(r.polarity, m->Polarity) << r.options;
            EXPECT_EQ(r.carriage, m->LeaveCarriage) << r.options;
            EXPECT_EQ(r.spinning, m->LeaveDrumSpinning) << r.options;
            EXPECT_EQ(r.slave_stroke, s->StrokeCalMode) << r.options;
            EXPECT_EQ(r.slave_polarity, s->Polarity) << r.options;
            EXPECT_EQ(r.slave_carriage, s->LeaveCarriage) << r.options;
        }
    });
}

TEST_F(MediaPlotTest, PixelConversionsAndTheRecordsFilled) {
    // Pixels are resolution x micrometres / 25400, to the nearest whole number: 2400 x 10000 /
    // 25400 = 944.9 gives 945. With round32 the result becomes a multiple of 32, here 30 x 32 =
    // 960, while 2400 is 75 x 32 already and stays.
    const struct {
        u32 resolution, um;
        bool round32;
        u32 pixels;
    } rows[] = {{2400, 25400, true, 2400}, {2400, 10000, true, 960}, {2400, 10000, false, 945},
                {2400, 0, true, 0},        {1200, 254, false, 12},   {2540, 1, false, 0},
                {2400, 1000000, false, 94488}};
    for (const auto& r : rows) EXPECT_EQ(r.pixels, GIMPLOT_Pixels(r.resolution, r.um, r.round32)) << r.um;

    g.drum_instance = 5;
    ASSERT_EQ(0, ws_->Code(1343, PlotTags({1, 2, 25, 26, 19}, {{27, 10000}, {28, 10000}, {8, 0xFFFFFFFE}, {22, 2}})));
    Run([] {
        const MIC_ImageParams* m = GIMPLOT_MasterRecord();
        // Both directions were given as 10000 micrometres. The mainscan length is brought to a
        // multiple of 32 and the number of scan lines is not, hence 960 against 945.
        EXPECT_EQ(960u, m->ImageLengthMscan);
        EXPECT_EQ(945u, m->ScanLines);
        // Tag 8 was sent as 0xFFFFFFFE, which is read as a signed value.
        EXPECT_EQ(-2, m->MscanShift);
        EXPECT_EQ(1, m->TestPlot);
        EXPECT_EQ(12, m->TestPatternNum);
        EXPECT_EQ(2, m->PlateID);
        // The media is the drum's.
        EXPECT_EQ(5, m->MediaInstance);
        EXPECT_EQ(9, m->MediaType);
        EXPECT_EQ(1030000u, m->MediaLengthMscan);
        EXPECT_EQ(300, m->MediaThickness);
        u8 task = 0;
        ASSERT_EQ(0, GIM_ImageTaskIndexFind(7, &task));
        // The task refers to the master record itself and not to a copy.
        EXPECT_EQ(m, GIM_Tasks[task].params);
        EXPECT_EQ(GIM_IMAGE_STARTING, GIM_Tasks[task].status.Status);
        EXPECT_EQ(304, GIM_Tasks[task].status.GuiStatus);
    });
    EXPECT_EQ(1, g.multi_count);
    // The last byte of the entry is the plate position that was sent in tag 22.
    EXPECT_EQ(Hex("00 01 02"), g.multi_list);
    // The first status of the image.
    const Bytes first = ws_->Next([](const Bytes& p) { return p.size() >= 12 && p[5] == 3 && (p[6] << 8 | p[7]) == 256; });
    ASSERT_GE(first.size(), 14u);
    // Image 7, status 0x30 = 48 and the second status 0x130 = 304, each as two bytes after the 8
    // that are skipped.
    EXPECT_EQ(Hex("0007 0030 0130"), Bytes(first.begin() + 8, first.begin() + 14));
    ASSERT_EQ(0, ws_->Code(1344, PlotTags({2})));
    EXPECT_EQ(1, g.shutdowns);  // still starting: shut down
}

TEST_F(MediaPlotTest, PlotCallbackCodesAndPlotEnd) {
    g.drum_instance = 5;
    ASSERT_EQ(0, ws_->Code(1343, PlotTags({1, 2, 25, 26, 27, 28, 19}, {{23, 100}})));
    u8 task = 0;
    Run([&] { ASSERT_EQ(0, GIM_ImageTaskIndexFind(7, &task)); });
    // Kept because the second plot further down will overwrite the recorder's context.
    const UNSIGNED context = g.plot_context;
    // The rows are played in this order on one and the same image. Code 5199 therefore expects the
    // values that 5106 left behind, and code 1 completes the image with 128.
    const struct {
        u16 code;
        bool error;
        u16 status, gui;
        std::vector<u32> events;
    } rows[] = {
        {5101, false, 48, 304, {1}},    {5102, false, 48, 304, {2, 3}}, {5104, false, 64, 288, {}},
        {5103, false, 80, 304, {}},     {5105, false, 80, 304, {}},     {5106, false, 96, 320, {}},
        {5199, false, 96, 320, {}},     {1, false, 128, 320, {}},
    };
    for (const auto& r : rows) {
        g.events.clear();
        Run([&] {
            GIMPLOT_MpcPlotCallback(r.error ? Error(r.code) : State(r.code), context);
            EXPECT_EQ(r.status, GIM_Tasks[task].status.Status) << r.code;
            EXPECT_EQ(r.gui, GIM_Tasks[task].status.GuiStatus) << r.code;
        });
        std::vector<u32> events;
        for (const auto& [head, code] : g.events) events.push_back(code);
        EXPECT_EQ(r.events, events) << r.code;
    }
    // An unknown context, or a report of the plot after its end, changes nothing.
    Run([&] {
        GIMPLOT_MpcPlotCallback(State(5106), 12345);
        GIMPLOT_MpcPlotCallback(State(5106), context);
        EXPECT_EQ(128, GIM_Tasks[task].status.Status);
        EXPECT_EQ(320, GIM_Tasks[task].status.GuiStatus);
    });
    // Interval 100 ms: a status every 2 ticks while imaging, none otherwise.
    Run([&] { GIMPLOT_ImageStatusSet(task, GIM_IMAGE_IMAGING, 304, nullptr); });
    // Throws away the statuses already waiting, so that the one found after the clock step comes
    // from the timer.
    while (!ws_->Unsolicited(256, 3).empty()) {
    }
    // Two ticks make up the 100 ms of tag 23, so a tick is 50 ms.
    KRN_ClockStep(2);
    EXPECT_FALSE(ws_->Unsolicited(256, 10).empty());

    // Plot End: an unknown image is refused; a failing shutdown is the
    // answer, yet the task is freed and its timer stopped.
    g.shutdown_result = MPC_ERR_SEQUENCE_BUSY;
    EXPECT_EQ(GIM_ERR_INVALID_IMAGE_ID, ws_->Code(1344, PlotTags({}, {{2, 99}})));
    EXPECT_EQ(MPC_ERR_SEQUENCE_BUSY, ws_->Code(1344, PlotTags({2})));
    Run([&] {
        u8 free_task = 0;
        EXPECT_EQ(0, MIC_TaskIdGet(&free_task));
        EXPECT_EQ(0, GIM_Tasks[task].status.Status);
    });
    while (!ws_->Unsolicited(256, 3).empty()) {
    }
    // Ten ticks are five intervals, so a timer that was still running would have sent something by
    // now.
    KRN_ClockStep(10);
    EXPECT_TRUE(ws_->Unsolicited(256, 5).empty());
    // A completed image is not shut down.
    g.shutdown_result = 0;
    ASSERT_EQ(0, ws_->Code(1343, PlotTags({1, 2, 25, 26, 27, 28, 19})));
    // The completion uses the new plot's context. The one saved at the start belongs to a plot
    // that has ended.
    Run([&] { GIMPLOT_MpcPlotCallback(State(1), g.plot_context); });
    const int shutdowns = g.shutdowns;
    EXPECT_EQ(0, ws_->Code(1344, PlotTags({2})));
    EXPECT_EQ(shutdowns, g.shutdowns);
    // A plot that fails ends in error.
    ASSERT_EQ(0, ws_->Code(1343, PlotTags({1, 2, 25, 26, 27, 28, 19})));
    Run([&] {
        GIMPLOT_MpcPlotCallback(Error(38101), g.plot_context);
        EXPECT_EQ(4112, GIM_Tasks[task].status.Status);
        EXPECT_EQ(16, GIM_Tasks[task].status.GuiStatus);
    });
    // An image that ended in error still holds its task until Plot End, which is accepted in this
    // state as well.
    EXPECT_EQ(0, ws_->Code(1344, PlotTags({2})));

    // Focus ramp: all four tags, passed as 37, 38, 36, 35.
    EXPECT_EQ(GIM_ERR_ARGUMENTS, ws_->Code(1368, PlotTags({}, {{35, 1}, {36, 2}, {37, 3}})));
    EXPECT_EQ(0, ws_->Code(1368, PlotTags({}, {{35, 1}, {36, 2}, {37, 3}, {38, 4}})));
    // Every tag was given a different value, so two swapped parameters would show.
    EXPECT_EQ((std::vector<s32>{3, 4, 2, 1}), g.ramp);
}

TEST_F(MediaPlotTest, PlotGroupsAndImageHeads) {
    Run([] {
        // Two images for head 1, told apart by the plate in the last field, 1 and 2.
        const GIM_GroupImage list[2] = {{0, 1, 1}, {0, 1, 2}};
        ASSERT_EQ(0, GIMPLOT_PlotGroupReserve(2, list, 7, 8));
        EXPECT_EQ(0xFFFF, GIM_Groups[0].id);
        // The group is still held from the line before, so even a smaller reservation is refused.
        EXPECT_EQ(GIM_ERR_NO_GROUP, GIMPLOT_PlotGroupReserve(1, list, 7, 8));
        // Head 1 is also the slave head: the first image id is the slave's.
        EXPECT_EQ(8, GIM_Groups[0].image_ids[0]);
        EXPECT_EQ(8, GIM_Groups[0].image_ids[1]);
        EXPECT_EQ(2, GIM_Groups[0].images[1].plate);
        EXPECT_EQ(1, GIM_ImageHeadIdGet(8));
        // Image 7 is in no group here, because both entries took the slave's id. An id that is not
        // found gives head 0, as 8 does after the release below.
        EXPECT_EQ(0, GIM_ImageHeadIdGet(7));
        GIMPLOT_PlotGroupsRelease();
        EXPECT_EQ(0, GIM_Groups[0].id);
        EXPECT_EQ(0, GIM_ImageHeadIdGet(8));
    });
}

}  // namespace
