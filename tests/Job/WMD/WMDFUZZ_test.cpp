// Structured fuzzing of the workstation link on the whole firmware (virtual
// clock): every command of the command table with missing, short, long and
// wrong arguments, tag lists with over-long and mis-sized values, and property
// sets and gets of every property with long texts; among them, a third of the
// time, well-formed commands that change the machine's state (image jobs,
// media loads and unloads, plots, flushes, prompt answers) over a few image
// ids and media instances, so that they meet, and the console's flushes and
// plot reset beside them. A fixed set of seeds
// (TARN_FUZZ_SEED runs another; the seed is printed), run in both builds: the
// sanitizer build reports any overrun, and in either build the firmware must
// neither stop nor lose the link: every command is answered once, in the
// order sent, within its time on the virtual clock, and a well-formed one at
// the end; every image the link was told of is told its end or still known.
// Then a workstation that connects anew answers the prompts, and a
// flush and a whole plate job must run to their end: nothing the fuzz did
// may leave the machine wedged.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Core/MOP/MOP.h"
#include "Job/GIM/GIMPRIV.h"
#include "Job/MDS/MDS.h"
#include "Job/MIC/MIC.h"
#include "Job/WMD/WMDPRIV.h"
#include "Machine/CRG/CRG.h"
#include "Media/MDH/MDH.h"
#include "support/FIRMWAREBOOT.h"
#include "support/ROADA.h"
#include "support/WSLINK.h"

namespace {

using wslink::Bytes;

// A packet's length is one byte: 7 header bytes after it and the payload.
constexpr std::size_t kPayloadMax = 248;
// The link's packet buffers (255 bytes) hold a payload of at most this.
constexpr std::size_t kPayloadTaken = 247;

// A workstation whose reads wait at most the time they are given: what has
// arrived is taken in real time (the firmware's clock standing still) or
// while the clock runs.
class FuzzLink {
  public:
    explicit FuzzLink(u16 port) { fd_ = wslink::Connect(port, &connected_); }
    ~FuzzLink() { Close(); }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    FuzzLink(const FuzzLink&) = delete;
    FuzzLink& operator=(const FuzzLink&) = delete;
    bool Connected() const { return connected_; }

    u8 Send(u16 code, const Bytes& payload) {
        const u8 seq = ++seq_;
        Bytes packet = {static_cast<u8>(7 + payload.size()), 0, 0x40, 0x10, seq, 1, static_cast<u8>(code >> 8),
                        static_cast<u8>(code)};
        packet.insert(packet.end(), payload.begin(), payload.end());
        u8 frame[600];
        const u16 n = WMD_FrameEncode(packet.data(), frame, static_cast<u16>(packet.size()));
        sent_ok_ = ::send(fd_, frame, n, MSG_NOSIGNAL) == n;
        // A frame longer than a packet buffer is dropped unanswered.
        if (sent_ok_ && payload.size() <= kPayloadTaken) sent_.push_back(seq);
        return seq;
    }
    bool SentOk() const { return sent_ok_; }
    // Takes what has arrived, waiting up to `ms` for the first bytes; false
    // once the firmware closed the link.
    bool Drain(int ms = 0) {
        for (;; ms = 0) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) return open_;
            u8 bytes[2048];
            const ssize_t n = recv(fd_, bytes, sizeof bytes, 0);
            if (n <= 0) return open_ = false;
            WMD_FrameDecode(&decoder_, bytes, static_cast<u32>(n), 0,
                            [](const u8* f, u16 c, void* a) {
                                auto* self = static_cast<FuzzLink*>(a);
                                // Each image's status (256), in the order it came.
                                if (c >= 14 && f[5] == 3 && (f[6] << 8 | f[7]) == 256)
                                    self->images_[static_cast<u16>(f[8] << 8 | f[9])].emplace_back(
                                        static_cast<u16>(f[10] << 8 | f[11]), static_cast<u16>(f[12] << 8 | f[13]));
                                if (c < 8 || f[5] != 2) return;
                                self->responses_.emplace_back(f, f + c);
                                self->answered_.push_back(f[4]);
                            },
                            this);
        }
    }
    // The response to a sequence, when it came (removed); older ones are dropped.
    bool Response(u8 seq, Bytes* out) {
        for (std::size_t i = 0; i < responses_.size(); ++i)
            if (responses_[i][4] == seq) {
                *out = responses_[i];
                responses_.erase(responses_.begin(), responses_.begin() + static_cast<long>(i) + 1);
                return true;
            }
        return false;
    }

    // The sequences sent, and those of the responses in the order they came.
    const std::vector<u8>& Sent() const { return sent_; }
    const std::vector<u8>& Answered() const { return answered_; }
    // Every image status (image, GUI) the link sent, by image id.
    const std::map<u16, std::vector<std::pair<u16, u16>>>& Images() const { return images_; }

  private:
    int fd_ = -1;
    bool connected_ = false;
    bool open_ = true;
    bool sent_ok_ = true;
    u8 seq_ = 0;
    WMD_FrameDecoder decoder_ = {};
    std::vector<Bytes> responses_;
    std::vector<u8> sent_, answered_;
    std::map<u16, std::vector<std::pair<u16, u16>>> images_;
};

class Generator {
  public:
    explicit Generator(u32 seed) : rng_(seed) {}
    u32 Below(u32 n) { return n == 0 ? 0 : static_cast<u32>(rng_() % n); }
    bool OneIn(u32 n) { return Below(n) == 0; }
    // Half of the bytes are the small numbers and edges that indexes,
    // counts and flags take; the rest anything.
    u8 Byte() {
        static const u8 edges[] = {0, 1, 2, 3, 4, 15, 16, 17, 0x7F, 0x80, 0xFE, 0xFF};
        return OneIn(2) ? edges[Below(sizeof edges)] : static_cast<u8>(rng_());
    }

    // A text of the lengths that sit on field edges, or any length.
    std::string Text() {
        static const u32 edges[] = {0, 1, 10, 11, 18, 19, 20, 21, 28, 32, 64, 128, 235};
        const u32 n = OneIn(8) ? Below(236) : edges[Below(sizeof edges / sizeof edges[0])];
        std::string s;
        const char* alphabet = OneIn(4) ? "/|%sdn\\ \t" : "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/";
        const std::size_t letters = std::strlen(alphabet);
        for (u32 i = 0; i < n; ++i) s.push_back(OneIn(50) ? static_cast<char>(Byte()) : alphabet[Below(letters)]);
        return s;
    }
    Bytes Number() {
        static const u32 values[] = {0, 1, 2, 15, 16, 17, 255, 256, 32767, 65535, 65536, 0x7FFFFFFF, 0xFFFFFFFF};
        const u32 v = OneIn(2) ? values[Below(sizeof values / sizeof values[0])] : static_cast<u32>(rng_());
        Bytes out = wslink::Num(v);
        if (OneIn(4)) out.resize(Below(6));  // numbers of the wrong width
        return out;
    }
    // A tag list: known tags and others, values of every kind, lengths that
    // lie about what follows, and sometimes no end tag.
    Bytes Tags() {
        Bytes out;
        const u32 entries = Below(12);
        for (u32 e = 0; e < entries && out.size() < kPayloadMax; ++e) {
            const u16 tag = OneIn(5) ? static_cast<u16>(0x2000 + Below(0x40)) : OneIn(8) ? static_cast<u16>(rng_()) : static_cast<u16>(Below(48));
            Bytes value;
            switch (Below(3)) {
                case 0: value = Number(); break;
                case 1: {
                    const std::string t = Text();
                    value.assign(t.begin(), t.end());
                    break;
                }
                default: value.resize(Below(8)); for (u8& b : value) b = Byte(); break;
            }
            if (value.size() > 255) value.resize(255);
            out.push_back(static_cast<u8>(tag >> 8));
            out.push_back(static_cast<u8>(tag));
            out.push_back(OneIn(10) ? Byte() : static_cast<u8>(value.size()));
            out.insert(out.end(), value.begin(), value.end());
        }
        if (!OneIn(5)) out.insert(out.end(), {0, 0});
        return out;
    }
    Bytes Raw(std::size_t max) {
        Bytes out(Below(static_cast<u32>(max) + 1));
        for (u8& b : out) b = Byte();
        return out;
    }
    // Arguments for any command: none, a few bytes, a full packet, a tag
    // list behind a header of numbers, or a tag list alone.
    Bytes Arguments() {
        Bytes out;
        switch (Below(6)) {
            case 0: break;
            case 1: out = Raw(8); break;
            case 2: out = Raw(kPayloadMax); break;
            case 3: {
                out = Raw(6);
                const Bytes t = Tags();
                out.insert(out.end(), t.begin(), t.end());
                break;
            }
            case 4: {
                const std::string t = Text();
                out = Raw(4);
                out.insert(out.end(), t.begin(), t.end());
                break;
            }
            default: out = Tags(); break;
        }
        if (out.size() > kPayloadMax) out.resize(kPayloadMax);
        return out;
    }
    // A property set or get: the id, an index (sometimes missing or out of
    // range), a second index now and then, and a text (for a get, a wrong one).
    Bytes Property(u32 id, bool with_text) {
        std::vector<std::pair<u16, Bytes>> entries;
        if (!OneIn(20)) entries.emplace_back(16, wslink::Num(id));
        // Mostly the round's slot, so that several texts meet in one record.
        if (!OneIn(6)) entries.emplace_back(17, OneIn(4) ? Number() : wslink::Num(OneIn(6) ? 1 + Below(17) : focus_));
        if (OneIn(6)) entries.emplace_back(39, Number());
        if (with_text && !OneIn(20)) {
            std::string t = Text();
            if (t.size() > 200) t.resize(200);
            entries.emplace_back(18, wslink::Str(t));
        }
        Bytes out = wslink::Tlv(entries);
        if (out.size() > kPayloadMax) out.resize(kPayloadMax);
        return out;
    }

    // Searches over the slots stop at the first that serves: the first slot
    // is the one most texts go to.
    void Focus() { focus_ = OneIn(3) ? 2 + Below(2) : 1; }

    // An order of well-formed commands that change the machine's state, on
    // one of three image ids and three media instances: mostly one command,
    // now and then several that meet (Plot End of an image "Img Start"
    // started, Flush Start right after Plot End, Img End right after a
    // flush; a Plot Start while the plot controller's engine is busy: right
    // after the Plot End of a plot that images, beside the console's test
    // plot, right after SR Measure Start), the console's flush, or the
    // console's `image flush` and `plot reset` under a plot: these, rarer,
    // on a machine set for them (flushed, a plate loaded). Besides the
    // link's codes: the console's flush, a pause of the clock (ticks in the
    // payload), a console line typed (its text) or typed and run to its
    // result, a wait (for the flush's end, for a plate on the drum) and a
    // Plot Start of the plate on the drum (the image id).
    static constexpr u16 kConsoleFlush = 0, kPause = 0xFF01, kConsoleType = 0xFF02, kConsoleRun = 0xFF03,
                         kAwait = 0xFF04, kDrumPlot = 0xFF05;
    static constexpr u8 kFlushOver = 0, kPlateOnDrum = 1;
    std::vector<std::pair<u16, Bytes>> Order() {
        const u8 id = static_cast<u8>(1 + Below(3));
        const Bytes plot_end = {0, 2, 2, 0, id, 0, 0};
        if (OneIn(40)) return Scene(Below(kScenes));
        switch (Below(16)) {
            case 0: return {{1280, ImageStart(id)}, {1344, plot_end}};
            case 1: return {{1344, plot_end}, {17, {}}};
            case 2: return {{17, {}}, {1281, {0, id}}};
            case 3: return {{kConsoleFlush, {}}};
            default: {
                u16 code = 0;
                Bytes payload = Stateful(&code);
                return {{code, payload}};
            }
        }
    }
    // Plot Start of test pattern 12, one inch by 10 mm, on an instance.
    static Bytes PlotStart(u16 instance, u8 id) {
        Bytes p = {0, 1, 2, static_cast<u8>(instance >> 8), static_cast<u8>(instance), 0, 2, 2, 0, id};
        const Bytes rest = wslink::Hex("0019 02 0960 001A 02 0960 001B 04 00006338 001C 04 00002710 0013 02 000C 0000");
        p.insert(p.end(), rest.begin(), rest.end());
        return p;
    }
    // A scene for the refused and cut plots: a flush run to its end, a plate
    // loaded, then one of the orders that meet a plot (kScenes of them).
    static constexpr u32 kScenes = 5;
    std::vector<std::pair<u16, Bytes>> Scene(u32 kind) {
        const u8 id = static_cast<u8>(1 + Below(3));
        const u8 next = static_cast<u8>(1 + id % 3);
        const Bytes plot_end = {0, 2, 2, 0, id, 0, 0};
        const auto pause = [](u32 ticks) { return Bytes{static_cast<u8>(ticks >> 8), static_cast<u8>(ticks)}; };
        const auto line = [](const char* text) { return Bytes(text, text + std::strlen(text)); };
        std::vector<std::pair<u16, Bytes>> scene = {{17, {}},
                                                    {kAwait, {kFlushOver}},
                                                    {18, {}},
                                                    {1339, MediaLoad(5)},
                                                    {kAwait, {kPlateOnDrum}},
                                                    {1340, {0, 1, 2, 0, 5, 0, 0}}};
        std::vector<std::pair<u16, Bytes>> race;
        switch (kind) {
            case 0: race = {{kDrumPlot, {id}}, {kPause, pause(100 + Below(200))}, {1344, plot_end}, {kDrumPlot, {next}}}; break;
            case 1: race = {{kConsoleType, line("plot pattern 12 10 25")}, {kPause, pause(20)}, {kDrumPlot, {id}}}; break;
            case 2: race = {{1352, {0, 8, 4, 0, 0, 0, 5, 0, 0}}, {kPause, pause(6)}, {kDrumPlot, {id}}}; break;
            case 3:
                race = {{kDrumPlot, {id}}, {kPause, pause(300 + Below(300))}, {kConsoleRun, line("image flush")},
                        {kConsoleRun, line("image flush end")}};
                break;
            default: race = {{kDrumPlot, {id}}, {kPause, pause(300 + Below(300))}, {kConsoleRun, line("plot reset")}}; break;
        }
        scene.insert(scene.end(), race.begin(), race.end());
        // Then time for the plot and what met it.
        scene.emplace_back(kPause, pause(200 + Below(400)));
        return scene;
    }
    // Media Load Start of a plate of slot 1.
    static Bytes MediaLoad(u16 instance) {
        Bytes p = {0, 1, 2, static_cast<u8>(instance >> 8), static_cast<u8>(instance)};
        const Bytes rest = wslink::Hex("0003 01 09 0005 01 01 0006 04 000FB770 0007 04 000C3500 000A 02 012C 0000");
        p.insert(p.end(), rest.begin(), rest.end());
        return p;
    }
    // Img Start: a manual plate and a test pattern.
    Bytes ImageStart(u8 id) {
        Bytes p = {0, id, static_cast<u8>(Below(2)), roada::kImageTagCount, 0x0D};
        const Bytes tags = wslink::Hex(roada::kImageTags);
        p.insert(p.end(), tags.begin(), tags.end());
        return p;
    }
    // One well-formed command that changes the machine's state: its code in *code.
    Bytes Stateful(u16* code) {
        static const u16 instances[] = {2, 3, 5};
        const u8 id = static_cast<u8>(1 + Below(3));
        const u16 instance = instances[Below(3)];
        const Bytes instance_tag = {0, 1, 2, 0, static_cast<u8>(instance), 0, 0};
        switch (Below(13)) {
            case 0: *code = 1280; return ImageStart(id);
            case 1: *code = 1282; return {0, id, 0, 0x0C};  // Img Params
            case 2: *code = 1283; return {0, id};           // Img Cancel
            case 3: *code = 1281; return {0, id};           // Img End
            case 4: *code = 1339; return MediaLoad(instance);
            case 5: *code = 1340; return instance_tag;  // Media Load End
            case 6: *code = 1341; return instance_tag;  // Media Unload Start
            case 7: *code = 1342; return instance_tag;  // Media Unload End
            case 8: *code = 1343; return PlotStart(instance, id);
            case 9: *code = 1344; return {0, 2, 2, 0, id, 0, 0};  // Plot End
            case 10: *code = 17; return {};                       // Flush Start
            case 11: *code = 18; return {};                       // Flush End
            default: {
                // Prompt Button Press: any shown id, any button but the
                // reset of an unrecoverable flush (which restarts the firmware).
                static const u8 buttons[] = {0, 1, 128, 130, 131, 132, 133, 134};
                *code = 1302;
                return {static_cast<u8>(Below(7)), buttons[Below(sizeof buttons)]};
            }
        }
    }

  private:
    std::mt19937 rng_;
    u32 focus_ = 1;
};

// The seed asked for, or the set's own.
u32 Seed(u32 own) {
    const char* text = std::getenv("TARN_FUZZ_SEED");
    return text != nullptr ? static_cast<u32>(std::strtoul(text, nullptr, 0)) : own;
}

class WmdFuzz : public FirmwareTest, public ::testing::WithParamInterface<u32> {
  protected:
    void SetUp() override {
        FwBoot();
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("ready for plotting"); }, 400));
    }

    // Sends one command and runs the clock until its answer came, at most
    // `ticks` (some commands answer only when their work ends): whether it
    // answered. The link takes the command before the clock moves on, and
    // the answer is in the socket as soon as it was sent.
    static bool Exchange(FuzzLink& link, u16 code, const Bytes& payload, Bytes* response, UNSIGNED ticks = kAnswerTicks) {
        const u8 seq = link.Send(code, payload);
        if (!link.SentOk()) return false;
        bool open = true;
        const bool answered = KRN_RunUntil([&] {
            open = link.Drain();
            return !open || link.Response(seq, response);
        }, ticks);
        return open && answered;
    }
    // Longer than any command of the table takes to answer on this machine.
    static constexpr UNSIGNED kAnswerTicks = 2000;
    // A console command the fuzz runs to its result: a flush that takes a
    // plate off and brings the carriage home takes well under this.
    static constexpr UNSIGNED kConsoleTicks = 3000;
    // Types a console line without waiting for its result.
    void Type(const std::string& line) {
        const std::string keys = line + "\r";
        console_.Fresh();
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
    }

    // The answer to a command whose handler may wait on the clock: the
    // clock moves while it is awaited. Empty when none came.
    static Bytes LinkCommand(wslink::Workstation& ws, u16 code, const Bytes& payload = {}) {
        const u8 seq = ws.Send(code, payload);
        for (UNSIGNED i = 0; i < kAnswerTicks; ++i) {
            const Bytes p = ws.Next([seq](const Bytes& b) { return b.size() >= 8 && b[5] == 2 && b[4] == seq; }, 1);
            if (!p.empty()) return p;
            KRN_ClockStep(1);
        }
        return {};
    }
    static u16 LinkCode(wslink::Workstation& ws, u16 code, const Bytes& payload = {}) {
        const Bytes r = LinkCommand(ws, code, payload);
        return r.size() >= 8 ? static_cast<u16>(r[6] << 8 | r[7]) : 0xFFFF;
    }

    // A "default" over several elements asks first: the operator says yes.
    void DefaultConfirmed(const std::string& line) {
        console_.Fresh();
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
        if (KRN_RunUntil([&] { return console_.Seen("(Y/N)") || console_.Seen("*** Command"); }, 400) &&
            !console_.Seen("*** Command"))
            KRN_ConsoleInject("Y", 1);
        EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 400)) << line;
        KRN_ClockStep(2);
        EXPECT_HAS(console_.Fresh(), "*** Command Complete") << line;
    }

    // The fuzz writes any text into the media slots and the head's media
    // table, which holds 16 media: it may leave slot 1 with a medium the head
    // cannot take. The operator puts both back to their defaults at the
    // console, and slot 1 is then named again.
    void MediaPutBack() {
        Command("access dev");
        Command("prm hazardous media enable");
        // Every parameter of the two that this head lets the console write.
        for (const char* p : {"name", "colour", "bmcurve", "bmslope", "fmode", "sv", "ds", "wpower", "sens", "sensadj",
                              "wpowere", "wpowers", "sr", "sd", "swidth", "soffset", "imode", "fheadcal"})
            DefaultConfirmed(std::string("prm hdm ") + p + " all default s");
        for (const char* p : {"Name", "Invert", "ExtraScanlines", "TempCoeff", "Type", "Colour", "DebrisOptions",
                              "Density", "EmissionsIntensity", "PatternId", "Flags", "Mscale", "Sscale",
                              "AirjetMarginHome", "AirjetMarginAway", "MIMID", "ImageMode"})
            DefaultConfirmed(std::string("prm media copy 1 ") + p + " default s");
        // The type of the job's plate.
        EXPECT_HAS(Command("prm media copy 1 Type 1"), "*** Command Complete");
    }

    // A workstation that connects anew after the fuzz: it stops the
    // watchdog the fuzz may have set and with the operator answers every
    // prompt shown; then a flush must run to its end, slot 1 is named, and
    // a whole plate job must run to its end.
    void WorkstationComesBack() {
        KRN_ClockStep(40);  // the link sees the old connection go
        wslink::Workstation ws(WMD_TcpServerPortGet());
        ASSERT_TRUE(ws.Connected());
        ASSERT_EQ(0, LinkCode(ws, 15, wslink::Hex("03 00 4C")));
        ASSERT_EQ(0, LinkCode(ws, 1337, wslink::Tlv({{16, wslink::Num(104)}, {18, wslink::Str("0")}})))
            << "the watchdog could not be stopped";
        // The operator clears a user abort the fuzz raised ("Abort"), at
        // the console as the abort's message asks.
        Command("abort clear");
        AnswerPrompts(ws);
        std::string why;
        ASSERT_TRUE(roada::Flush(ws, 6000, &why)) << why;
        // A job the fuzz left reads its medium: the media go back once the
        // flush has ended it.
        MediaPutBack();
        ASSERT_EQ(0, LinkCode(ws, 1337, wslink::Tlv({{16, wslink::Num(1001)}, {17, wslink::Num(1)}, {18, wslink::Str("Plate")}})))
            << "slot 1 could not be named";
        // A whole plate job, its prompts answered as they come: it must
        // image its plate whole and end.
        ASSERT_EQ(0, roada::ImgStart(ws, 0x77));
        std::vector<std::pair<u16, u16>> road;
        std::string text;
        bool params = false, cancelled = false;
        u8 exposed_percent = 0;
        for (UNSIGNED ticks = 0; ticks < 20000 && (road.empty() || road.back().first != MIC_IMAGE_COMPLETE); ticks += 10) {
            KRN_ClockStep(10);
            const GIM_TaskInfo* t = roada::Task(0x77);
            ASSERT_NE(nullptr, t);
            const std::pair<u16, u16> now{t->status.Status, t->status.GuiStatus};
            if (road.empty() || road.back() != now) {
                road.push_back(now);
                text += std::to_string(now.first) + "/" + std::to_string(now.second) + " ";
                if (now == std::pair<u16, u16>{MIC_IMAGE_EXPOSURE_COMPLETE, 320}) exposed_percent = t->status.Progress.percent;
            }
            if (now.second == 368 && !params) {
                params = true;
                ASSERT_EQ(0, LinkCode(ws, 1282, {0, 0x77, 0, 0x0C}));
            }
            if (now.first == MIC_IMAGE_SUSPENDED) AnswerPrompts(ws);
            if (now.first == GIM_IMAGE_ERROR && !cancelled) {
                cancelled = true;
                ASSERT_EQ(0, LinkCode(ws, 1283, {0, 0x77}));
            }
        }
        ASSERT_GE(road.size(), 2u) << text;
        EXPECT_EQ(std::make_pair(u16{MIC_IMAGE_EXPOSURE_COMPLETE}, u16{320}), road[road.size() - 2]) << text;
        EXPECT_EQ(100, exposed_percent) << text;
        EXPECT_EQ(std::make_pair(u16{MIC_IMAGE_COMPLETE}, u16{16}), road.back()) << text;
        EXPECT_FALSE(cancelled) << text;
        const Bytes end = LinkCommand(ws, 1281, {0, 0x77});
        ASSERT_GE(end.size(), 8u);
        EXPECT_EQ(0, end[6] << 8 | end[7]) << text;
    }
    // Every prompt answered, until none is left: "Cancel" where it is
    // offered, else the first button; a prompt without buttons removed.
    void AnswerPrompts(wslink::Workstation& ws) {
        int round = 0;
        std::string answered;
        for (; round < 40; ++round) {
            const Bytes shown = LinkCommand(ws, 4, {1, 4});
            ASSERT_GE(shown.size(), 9u);
            if (shown[8] == 0) break;
            const u8 id = shown[10];
            const Bytes info = LinkCommand(ws, 1301, {id});
            const Bytes error = LinkCommand(ws, 1303, {id});
            u8 button = 0;
            for (std::size_t at = info.size() > 13 ? info[13] : info.size(), n = 0; at + 2 < info.size() && n < info[9];
                 at += 3u + info[at + 2], ++n)
                if (n == 0 || info[at] == 134) button = info[at];
            const u16 message = error.size() >= 10 ? static_cast<u16>(error[8] << 8 | error[9]) : 0;
            answered += std::to_string(message) + ":" + std::to_string(button) + " ";
            // A home search from the far end of the travel takes minutes at
            // the search speed: the operator lets it end before the resume.
            if (message == CRG_ERR_INITIALIZING) KRN_RunUntil([] { return CRG_HomeSearchRunning() == 0; }, 5000);
            ASSERT_NE(129, button) << "an unrecoverable flush failure asks for a reset";
            EXPECT_EQ(0, LinkCode(ws, 1302, {id, button}));
            KRN_ClockStep(20);
        }
        ASSERT_LT(round, 40) << "prompts keep coming: " << answered;
    }
};

TEST_P(WmdFuzz, EveryCommandWithWrongLongAndMissingArgumentsLeavesTheLinkAnswering) {
    const u32 seed = Seed(GetParam());
    std::fprintf(stderr, "workstation fuzz seed 0x%X (TARN_FUZZ_SEED)\n", seed);
    Generator g(seed);
    // The console's `image flush` and `plot reset` are developer commands.
    ASSERT_TRUE(Has(Command("access dev"), "*** Command Complete"));
    FuzzLink link(WMD_TcpServerPortGet());
    ASSERT_TRUE(link.Connected());

    std::vector<u16> codes;
    for (u16 i = 0; i < WMD_CommandCount; ++i) codes.push_back(WMD_Commands[i].code);
    ASSERT_GT(codes.size(), 60u);
    std::vector<u32> properties;
    for (u16 i = 0; GIM_Properties[i].id != 0; ++i) properties.push_back(GIM_Properties[i].id);
    ASSERT_GT(properties.size(), 100u);

    Bytes response;
    bool all_answered = true;  // the first command left unanswered ends the fuzz
    const auto one = [&](u16 code, const Bytes& payload) {
        if (!all_answered) return;
        if (payload.size() > kPayloadTaken) {
            EXPECT_FALSE(Exchange(link, code, payload, &response, 20)) << "command " << code << " over-long";
            return;
        }
        all_answered = Exchange(link, code, payload, &response);
        EXPECT_TRUE(all_answered) << "command " << code << " (" << payload.size()
                                  << " bytes of arguments) not answered";
    };
    // A reset with a restart kind would end the firmware as asked: its
    // arguments stay wrong in every other way.
    const auto arguments = [&](u16 code) {
        Bytes a = g.Arguments();
        if (code == 10 && !a.empty() && a[0] >= 1 && a[0] <= 3) a[0] = static_cast<u8>(4 + g.Below(250));
        return a;
    };
    // A third of the commands are well-formed ones that change the
    // machine's state, now and then with time to work on them.
    const auto run = [&](const std::vector<std::pair<u16, Bytes>>& order) {
        for (const auto& [stateful, payload] : order) {
            if (!all_answered) break;
            const std::string text(payload.begin(), payload.end());
            switch (stateful) {
                case Generator::kConsoleFlush: Command("flush"); break;
                case Generator::kPause: KRN_ClockStep(static_cast<UNSIGNED>(payload[0] << 8 | payload[1])); break;
                case Generator::kConsoleType: Type(text); break;
                case Generator::kConsoleRun:
                    // Whatever it answers: a flush may take the plate off first.
                    Type(text);
                    KRN_RunUntil([&] { return console_.Seen("*** Command"); }, kConsoleTicks);
                    break;
                case Generator::kAwait:
                    if (payload[0] == Generator::kFlushOver)
                        KRN_RunUntil([] { return !GIM_FlushRunning(); }, kConsoleTicks);
                    else
                        KRN_RunUntil([] { return MDH_MediaOnDrumCheck() != 0; }, kConsoleTicks);
                    break;
                case Generator::kDrumPlot: {
                    u16 on_drum = 5;
                    MDS_DrumMediaInstanceGet(&on_drum);
                    one(1343, Generator::PlotStart(on_drum, payload[0]));
                    break;
                }
                default: one(stateful, payload); break;
            }
        }
    };
    const auto any = [&](u16 code) {
        if (!g.OneIn(3)) return one(code, arguments(code));
        run(g.Order());
        if (all_answered && g.OneIn(3)) KRN_ClockStep(g.Below(300));
    };
    // Each scene once on the machine as it starts, before the fuzz sets it
    // anyhow (a flush left waiting for a prompt, a lockout); later ones come
    // among the orders.
    // Slot 1 named, so that those plots image.
    one(15, wslink::Hex("03 00 4C"));
    one(1337, wslink::Tlv({{16, wslink::Num(1001)}, {17, wslink::Num(1)}, {18, wslink::Str("Plate")}}));
    for (u32 kind = 0; kind < Generator::kScenes; ++kind) run(g.Scene(kind));
    for (int round = 0; round < 24; ++round) {
        for (u16 code : codes) any(code);
        g.Focus();
        for (int pass = 0; pass < 3; ++pass)
            for (u32 id : properties) {
                const bool set = !g.OneIn(4);
                one(set ? 1337 : 1338, g.Property(id, set || g.OneIn(4)));
            }
        // Every command again, now that the texts just set are in place.
        for (u16 code : codes) any(code);
        // Codes that are not in the table, and table codes once more, in any order.
        for (int i = 0; i < 40; ++i) {
            const u16 code = g.OneIn(4) ? static_cast<u16>(g.Byte() | g.Below(8) << 8) : codes[g.Below(static_cast<u32>(codes.size()))];
            any(code);
        }
    }
    ASSERT_TRUE(all_answered);
    // Every image the link was told started is told its end (128 or 4112),
    // or the firmware still knows it: none sent a status and then forgotten.
    for (const auto& [image, seen] : link.Images()) {
        const u16 last = seen.back().first;
        if (last == GIM_IMAGE_COMPLETE || last == GIM_IMAGE_ERROR) continue;
        std::string text;
        for (auto [status, gui] : seen) text += std::to_string(status) + "/" + std::to_string(gui) + " ";
        ASSERT_TRUE(Exchange(link, 4, {1, 0, static_cast<u8>(image >> 8), static_cast<u8>(image)}, &response));
        ASSERT_GE(response.size(), 8u);
        EXPECT_NE(GIM_ERR_INVALID_IMAGE_ID, response[6] << 8 | response[7])
            << "image " << image << " was sent " << text << "and no end, and is now unknown";
    }
    // Each command answered once, in the order sent.
    EXPECT_EQ(link.Sent(), link.Answered());

    // A well-formed command after all of it: "Loopback" gives its bytes back
    // (behind whatever work the fuzz set going).
    const Bytes echo = {0x12, 0x34, 0x56};
    Bytes r;
    ASSERT_TRUE(Exchange(link, 11, echo, &r)) << "the link no longer answers";
    ASSERT_GE(r.size(), 8u);
    EXPECT_EQ(0, r[6] << 8 | r[7]);
    EXPECT_EQ(echo, Bytes(r.begin() + 8, r.end()));
    link.Close();
    WorkstationComesBack();
}

INSTANTIATE_TEST_SUITE_P(Seeds, WmdFuzz, ::testing::Values(0x52364u, 0x1D0Fu, 0x7A11u));

}  // namespace
