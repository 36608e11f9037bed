// The product's job handlers: the option list, device properties (answers,
// refusals, the monitor's access, the imaged-area text), the head status and
// the cassette bays, over a loopback connection to the link where the
// workstation's view matters.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "Board/TDPC/TDPC.h"
#include "Core/PRM/PRM.h"
#include "Head/HIM/HIM.h"
#include "Job/GIM/GIMPRIV.h"
#include "Job/MDS/MDS.h"
#include "Job/MDS/MDSPRIV.h"
#include "Job/WMD/WMDPRIV.h"
#include "MDH/MDHCTP.h"
#include "MDH/MDHCTPPRIV.h"
#include "Plot/MPC/MPCAPI.h"
#include "Prd/PRD.h"
#include "support/FIRMWAREBOOT.h"
#include "support/WSLINK.h"

namespace {

using wslink::Bytes;
using wslink::Hex;
using wslink::Workstation;

using wslink::Num;
using wslink::Str;
using wslink::Tlv;

// The last length-prefixed string of an error payload (its parameter).
std::string LastParam(const Bytes& payload) {
    std::string last;
    for (std::size_t at = 5; at < payload.size(); at += 1 + payload[at])
        last.assign(payload.begin() + static_cast<long>(at) + 1,
                    payload.begin() + static_cast<long>(std::min(payload.size(), at + 1 + payload[at])));
    return last;
}

class GimProdTest : public FirmwareTest {
  protected:
    void SetUp() override { FwBoot(); }
    void Connect() {
        ws_ = std::make_unique<Workstation>(WMD_TcpServerPortGet());
        ASSERT_TRUE(ws_->Connected());
        ASSERT_EQ(0, ws_->Code(16));
    }
    // Property Get: the answer's text, or the error code in *code.
    std::string Get(u32 id, int index, u16* code, Bytes* error = nullptr) {
        std::vector<std::pair<u16, Bytes>> e = {{16, Num(id)}};
        if (index >= 0) e.emplace_back(17, Num(static_cast<u32>(index)));
        const Bytes r = ws_->Answer(1338, Tlv(e), code);
        if (error != nullptr) *error = r;
        if (*code != 0 || r.empty()) return {};
        EXPECT_EQ(r.size(), r[0] + 1u) << id;
        return std::string(r.begin() + 1, r.end());
    }
    static Bytes Payload(const Bytes& p) { return p.size() >= 8 ? Bytes(p.begin() + 8, p.end()) : Bytes{}; }
    std::unique_ptr<Workstation> ws_;
};

TEST_F(GimProdTest, QueryOptionsListsTheOptionsThatAreOnInTheirOrder) {
    struct Row {
        const char* name;
        std::vector<PRD_OptionId> on;
        Bytes codes;
    };
    const Row rows[] = {
        {"none", {}, Hex("09 10 0E FE")},
        {"dual plate only", {PRD_OPT_DUAL_PLATE}, Hex("06 09 10 0E FE")},
        {"punch only", {PRD_OPT_PUNCH}, Hex("02 09 10 0E FE")},
        {"all", {274, 278, 515, 517, 280, 523, 265, 540}, Hex("07 06 0A 0D 05 0F 02 13 09 10 0E FE")},
    };
    Run([&] {
        const u32 word1 = PRD_OptionRunningWordGet(1), word2 = PRD_OptionRunningWordGet(2);
        for (const Row& r : rows) {
            for (PRD_OptionId id : {274, 277, 278, 515, 517, 280, 523, 265, 540}) PRD_OptionRunningSet(id, 0);
            for (PRD_OptionId id : r.on) PRD_OptionRunningSet(id, 1);
            u8 codes[12] = {};
            const u16 n = GIMCTPCORE_OptionCodesGet(codes);
            EXPECT_EQ(r.codes, Bytes(codes, codes + n)) << r.name;
        }
        for (PRD_OptionId id : {274, 277, 278, 515, 517, 280, 523, 265, 540}) {
            PRD_OptionRunningSet(id, 0);
            const u32 word = id >> 8 == 1 ? word1 : word2;
            if ((word >> ((id & 0xFF) - 1)) & 1u) PRD_OptionRunningSet(id, 1);
        }
    });
    Connect();
    u16 code = 0;
    EXPECT_EQ(Hex("09 10 0E FE"), ws_->Answer(1298, {}, &code));
    EXPECT_EQ(0, code);
}

TEST_F(GimProdTest, PropertyAnswersAndRefusals) {
    Connect();
    struct Row {
        u32 id;
        int index;  // -1: no index tag
        u16 code;
        std::string text;  // the answer, or the refusal's parameter
    };
    u16 mscan = 0, sscan = 0;
    HIM_HeadInfo head{};
    Run([&] {
        MPC_ResolutionModeGet(0, &mscan, &sscan);
        HIM_HeadInfoGet(&head);
    });
    const std::string mode0 = mscan == 0 ? "" : std::to_string(mscan) + "," + std::to_string(sscan);
    const std::string model = head.model == 0 ? "Standard" : head.model == 1 ? "K7X" : "INVALID";
    const Row rows[] = {
        {4, -1, 0, "2013"},
        {9900, -1, 0, "45"},
        {41, -1, 0, "100"},
        {43, -1, 0, "0"},
        {100, -1, 0, "16"},
        {101, -1, 0, "32"},
        {9, -1, 0, std::to_string(head.head_type)},
        {10, -1, 0, GIM_HeadNameGet(head.head_type)},
        {3002, -1, 0, model},
        {1, 1, 0, mode0},
        {1, 200, 0, ""},
        {11, -1, 0, "0"},
        {29, -1, 0, "0"},
        {110, -1, 0, "0"},
        {60, -1, 0, "1"},
        {53, -1, 0, "0"},  // no autoloader: no bays
        {32, -1, GIM_ERR_NO_MEDIA, ""},
        {33, -1, MDS_ERR_NOT_LOADED, ""},
        {4242, -1, GIM_ERR_PROPERTY_ID, ""},
        {1, -1, GIM_ERR_MISSING_ARGUMENT, "VA_PROPERTY_INDEX"},
        {10, 1, GIM_ERR_PROPERTY_INDEX, "VA_PROPERTY_INDEX"},
        {104, -1, GIM_ERR_PROPERTY_OPERATION, "RAROV_PropertyWorkstationHeartbeat"},
        {9700, 0, GIM_ERR_PROPERTY_INDEX, "VA_PROPERTY_INDEX"},
        {39, 0, GIM_ERR_PROPERTY_INDEX, "Pattern Index"},
        // The eleven test patterns `list pattern` shows: the last is 143,
        // and a position past it names no pattern, for its id or its name.
        {38, -1, 0, "11"},
        {39, 11, 0, "143"},
        {39, 12, TDPC_ERR_NO_PATTERN, ""},
        {40, 12, TDPC_ERR_NO_PATTERN, ""},
        {2001, -1, GIM_ERR_PROPERTY_NOT_SUPPORTED, ""},
        {75, -1, GIM_ERR_PROPERTY_NOT_SUPPORTED, ""},
        {51, 7, GIM_ERR_INVALID_IMAGE_ID, ""},
    };
    for (const Row& r : rows) {
        u16 code = 0;
        Bytes raw;
        const std::string text = Get(r.id, r.index, &code, &raw);
        EXPECT_EQ(r.code, code) << r.id;
        if (r.code == 0) {
            EXPECT_EQ(r.text, text) << r.id;
        } else if (!r.text.empty()) {
            EXPECT_EQ(r.text, LastParam(raw)) << r.id;
        }
    }
    // Property Set refusals.
    u16 code = 0;
    Bytes r = ws_->Answer(1337, Tlv({{16, Num(2)}, {18, Str("1")}}), &code);
    EXPECT_EQ(GIM_ERR_PROPERTY_OPERATION, code);
    EXPECT_EQ("RAROV_PropertyHeadFmwVersion", LastParam(r));
    EXPECT_EQ(GIM_ERR_PROPERTY_NOT_SUPPORTED, ws_->Code(1337, Tlv({{16, Num(12)}, {18, Str("3")}})));
    r = ws_->Answer(1337, Tlv({{17, Num(1)}}), &code);
    EXPECT_EQ(GIM_ERR_MISSING_ARGUMENT, code);
    EXPECT_EQ("VA_PROPERTY_ID", LastParam(r));
    EXPECT_EQ(GIM_ERR_PROPERTY_INDEX, ws_->Code(1337, Tlv({{16, Num(104)}, {17, Num(1)}, {18, Str("1")}})));
    // The heartbeat arms and stops the workstation watchdog.
    EXPECT_EQ(0, ws_->Code(1337, Tlv({{16, Num(104)}, {18, Str("5")}})));
    EXPECT_TRUE(GIM_WatchdogEnabled());
    EXPECT_EQ(0, ws_->Code(1337, Tlv({{16, Num(104)}, {18, Str("0")}})));
    EXPECT_FALSE(GIM_WatchdogEnabled());
}

// A head property answers later, from the head's callback, on the link and
// on the monitor alike.
TEST_F(GimProdTest, AnswersLaterRowsFinishFromTheirCallbacks) {
    Connect();
    u16 code = 0;
    const Bytes r = ws_->Answer(1338, Tlv({{16, Num(6)}}), &code);
    ASSERT_EQ(0, code);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.size(), r[0] + 1u);
    u8 ended = 9;
    u16 status = 0;
    char out[50] = "junk";
    console_.Fresh();
    Run([&] { status = GIM_PropertyMonitorRead(MON_CONTEXT_CONSOLE, 6, 0, 0, out, sizeof out, &ended); });
    ASSERT_EQ(0, status);
    EXPECT_EQ(0, ended);
    EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command Complete"); }, 400));
    EXPECT_TRUE(console_.Seen("Property 6 (4294967295) value = '" + std::string(r.begin() + 1, r.end()) + "'"));
    // Rows that answer at once hand their text back to the monitor.
    Run([&] {
        EXPECT_EQ(0, GIM_PropertyMonitorRead(MON_CONTEXT_CONSOLE, 4, 0, 0, out, sizeof out, &ended));
        EXPECT_EQ(1, ended);
        EXPECT_STREQ("2013", out);
        EXPECT_EQ(GIM_ERR_PROPERTY_ID, GIM_PropertyMonitorRead(MON_CONTEXT_CONSOLE, 5555, 0, 0, out, sizeof out, &ended));
        EXPECT_EQ(0, GIM_PropertyMonitorWrite(MON_CONTEXT_CONSOLE, 104, 0, 0, 1, "7", &ended));
        EXPECT_EQ(1, ended);
        EXPECT_TRUE(GIM_WatchdogEnabled());
        EXPECT_EQ(0, GIM_PropertyMonitorWrite(MON_CONTEXT_CONSOLE, 104, 0, 0, 1, "0", &ended));
        EXPECT_FALSE(GIM_WatchdogEnabled());
    });
}

// Property commands that answer later, typed at once (two lines in one
// write): the second comes while the first waits for its answer.
class GimPropertyPairTest : public GimProdTest {
  protected:
    void SetUp() override {
        GimProdTest::SetUp();
        // A fresh store has no media: media 1 and 2 are the first two slots once named.
        for (const char* line : {"access dev", "prm hazardous media enable", "prm media copy 1 Name Plate",
                                 "prm media copy 2 Name Film"})
            EXPECT_HAS(Command(line), "*** Command Complete");
    }
    // Types the lines in one write (all the keys are in before the monitor
    // takes the first); what the monitor printed until each has its result line.
    std::string AtOnce(const std::string& lines, size_t results) {
        console_.Fresh();
        Run([&] { KRN_ConsoleInject(lines.c_str(), static_cast<UNSIGNED>(lines.size())); });
        std::string out;
        KRN_RunUntil([&] {
            out += console_.Fresh();
            return Occurrences(out, "*** Command") >= results;
        }, 400);
        KRN_ClockStep(2);
        return out + console_.Fresh();
    }
    // The system memory pool's bytes in use, as `memory pools` shows them.
    long PoolInUse() {
        const std::string out = Command("memory pools");
        std::smatch m;
        if (!std::regex_search(out, m, std::regex(R"(SYSMEM\s+\d+\s+\d+\s+(\d+))"))) return -1;
        return std::stol(m[1]);
    }
    template <typename T>
    T Stored(u16 key, u16 copy) {
        T v{};
        Run([&] { EXPECT_EQ(0, PRM_KeyRead(key, copy, 0, &v)); });
        return v;
    }
};

TEST_F(GimPropertyPairTest, ReadsTypedAtOnceEachEndWithTheirOwnAnswer) {
    const u16 serial = Stored<u16>(401, 0), ready = Stored<u16>(4820, 0);
    const std::string six = "Property 6 (4294967295) value = '" + std::to_string(serial) + "'";
    const std::string fourteen = "Property 14 (4294967295) value = '" + std::to_string(ready) + "'";
    const std::string out = AtOnce("property read 6\rproperty read 14\r", 2);
    EXPECT_EQ(2u, Occurrences(out, "*** Command Complete")) << out;
    EXPECT_HAS(out, six);
    EXPECT_HAS(out, fourteen);
    // Many more pairs: every command answered, and the pool where it was.
    const long before = PoolInUse();
    ASSERT_GT(before, 0);
    for (int pair = 0; pair < 500; ++pair) {
        const std::string o = AtOnce("property read 6\rproperty read 14\r", 2);
        ASSERT_EQ(2u, Occurrences(o, "*** Command Complete")) << "pair " << pair << "\n" << o;
        ASSERT_TRUE(Has(o, six) && Has(o, fourteen)) << "pair " << pair << "\n" << o;
    }
    // One buffer kept per pair would be 128,000 bytes by now.
    EXPECT_LE(PoolInUse(), before + 4096);
    // More lines at once than requests can be open: the ones past them wait
    // their turn, and every line still ends with its own answer.
    std::string twelve;
    for (int i = 0; i < 6; ++i) twelve += "property read 6\rproperty read 14\r";
    const std::string many = AtOnce(twelve, 12);
    EXPECT_EQ(12u, Occurrences(many, "*** Command Complete")) << many;
    EXPECT_EQ(6u, Occurrences(many, six)) << many;
    EXPECT_EQ(6u, Occurrences(many, fourteen)) << many;
}

TEST_F(GimPropertyPairTest, WritesTypedAtOnceAreEachDoneAndReported) {
    const std::string out = AtOnce("property write 1002 1 0 21\rproperty write 1003 1 0 7\r", 2);
    EXPECT_EQ(2u, Occurrences(out, "*** Command Complete")) << out;
    EXPECT_LACKS(out, "Failed");
    EXPECT_EQ(21000, Stored<s32>(4709, 0));  // watts in thousandths
    EXPECT_EQ(7, Stored<s16>(4704, 0));
    // A slot's value written twice at once: both reported, the later one kept.
    const std::string again = AtOnce("property write 1002 2 0 12\rproperty write 1002 2 0 13\r", 2);
    EXPECT_EQ(2u, Occurrences(again, "*** Command Complete")) << again;
    EXPECT_EQ(13000, Stored<s32>(4709, 1));
}

TEST_F(GimProdTest, TableListAndTexts) {
    Run([] {
        ASSERT_EQ(128, GIM_PropertyCount());
        u16 at = 0;
        ASSERT_TRUE(GIM_PropertyFind(104, &at));
        EXPECT_EQ(127, at);
        EXPECT_FALSE(GIM_PropertyFind(0, &at));
        GIM_PropertyInfo info{};
        ASSERT_TRUE(GIM_PropertyInfoGet(0, &info));
        EXPECT_EQ(1u, info.id);
        EXPECT_STREQ("RAROV_PropertySupportedResolutions", info.name);
        EXPECT_EQ(1, info.indexed);
        EXPECT_FALSE(GIM_PropertyInfoGet(128, &info));
        // Texts are cut to 51 characters behind their length byte.
        u8 out[64] = {};
        GIM_PropertyPrintf(out, "%s", std::string(80, 'x').c_str());
        EXPECT_EQ(51, out[0]);
        GIM_PropertyPrintf(out, "%y", 12345u);
        EXPECT_EQ("12.345", std::string(reinterpret_cast<char*>(out + 1), out[0]));
        GIM_PropertyListPrint(MON_CONTEXT_CONSOLE);
    });
    const std::string list = console_.Fresh();
    EXPECT_HAS(list, "   ID    Property Name                            Index?  Read? Write?\n");
    EXPECT_HAS(list, "      1: RAROV_PropertySupportedResolutions       Indexed Read       \n");
    EXPECT_HAS(list, "   2001: RAROV_PropertyGCRotationPin1toPin2               Stub  Stub \n");
    EXPECT_HAS(list, "    104: RAROV_PropertyWorkstationHeartbeat                     Write\n");
}

TEST_F(GimProdTest, HeadNamesAndImagedAreaTexts) {
    const std::pair<u32, const char*> names[] = {{0, "Corvid 1"}, {1, "Corvid 1.7x"}, {2, "OBX"},    {3, "Corvid 2"},
                                                 {4, "Corvid 3"}, {5, "INVALID"},    {6, "???"},    {7, "INVALID"},
                                                 {254, "Unknown"}, {255, "N/A"}};
    for (const auto& [type, name] : names) EXPECT_STREQ(name, GIM_HeadNameGet(type)) << type;
    // Whole part and the first 8 digits of the true fraction, carried.
    const std::pair<double, const char*> areas[] = {{0.0, "  0.00000000"},   {1.5, "  1.50000000"},
                                                    {2.999999999, "  2.99999999"}, {0.1, "  0.10000000"},
                                                    {123.45, "123.45000000"}, {-1.0, "  0.00000000"}};
    for (const auto& [area, text] : areas) {
        char out[24] = {};
        GIM_ImagedAreaFormat(area, out, sizeof out);
        EXPECT_STREQ(text, out) << area;
    }
}

TEST_F(GimProdTest, HeadStatusOfQueryStatus) {
    Connect();
    HIM_HeadInfo head{};
    Run([&] { HIM_HeadInfoGet(&head); });
    u16 code = 0;
    const Bytes r = ws_->Answer(4, Hex("0002"), &code);
    ASSERT_EQ(0, code);
    if (head.online == 0) {
        EXPECT_EQ(Bytes({static_cast<u8>(head.head_type), 2}), r);
    } else {
        ASSERT_EQ(5u, r.size());
        EXPECT_EQ(static_cast<u8>(head.head_type), r[0]);
        EXPECT_TRUE(r[1] == 7 || r[1] == 1 || r[1] == 0);
        EXPECT_EQ(Hex("000000"), Bytes(r.begin() + 2, r.end()));
    }
}

// A plate on the drum: the drum media rows, and the surface velocity that the
// head answers later, refused when the plate left the drum meanwhile.
TEST_F(GimProdTest, DrumMediaRowsAndSurfaceVelocity) {
    Connect();
    Run([] {
        MDS_MediaArguments& a = MDS_LastMediaRecords[0].arguments;
        a.MediaType = 1;
        a.MediaIndex = 3;
        a.MainScanUm = 1030000;
        a.SubScanUm = 800500;
        a.Thickness = 300;
        a.MediaStacks = 1;
        a.StackLocations = 2;
        MDS_LastMediaRecords[0].instance = 77;
        MDHCTP_Mh.media_in_engine = 4;
    });
    const std::pair<u32, const char*> rows[] = {{11, "1"},  {29, "1030"}, {30, "800"}, {31, "300"},
                                                {32, "3"},  {33, "77"},   {110, "2"}};
    for (const auto& [id, text] : rows) {
        u16 code = 0;
        EXPECT_EQ(text, Get(id, -1, &code)) << id;
        EXPECT_EQ(0, code) << id;
    }
    u16 code = 0;
    const std::string velocity = Get(86, -1, &code);
    ASSERT_EQ(0, code);
    ASSERT_GE(velocity.size(), 5u);
    EXPECT_EQ('.', velocity[velocity.size() - 4]) << velocity;
    // Asked with the plate on the drum, answered after it left (the head's
    // task answers once this higher-priority body waits).
    console_.Fresh();
    u16 status = 0xFFFF;
    u8 ended = 9;
    KRN_RunAsTask(
        [&] {
            char out[50] = {};
            status = GIM_PropertyMonitorRead(MON_CONTEXT_CONSOLE, 86, 0, 0, out, sizeof out, &ended);
            MDHCTP_Mh.media_in_engine = 0;
        },
        10);
    ASSERT_EQ(0, status);
    EXPECT_EQ(0, ended);
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 400));
    const std::string out = console_.Fresh();
    EXPECT_HAS(out, "*** Command Failed: 39450");
    EXPECT_LACKS(out, "value = '");
}

// An autoloader with four bays.
class GimBayTest : public GimProdTest {
  protected:
    void SetUp() override {
        FwEarlierStart([this] {
            for (PRD_OptionId id : options_) ASSERT_EQ(PRD_OptionStoredSet(id, 1), 0) << id;
        });
        GimProdTest::SetUp();
        Connect();
    }
    std::vector<PRD_OptionId> options_ = {PRD_OPT_AUTOLOADER, PRD_OPT_MCU};
    static MDHCTP_BayMediaRecord Record(u16 bay) {
        MDHCTP_BayMediaRecord r{};
        KRN_RunAsTask([&] { EXPECT_EQ(0, MDH_BayMediaGet(bay, &r)); });
        return r;
    }
};

TEST_F(GimBayTest, ConfigurationStatusAndRefusals) {
    // Bay 2: 25 plates of 1030 x 800 mm, 300 um, one stack, preloader on, media index 7.
    const Bytes set = Hex("02 00 0019 0406 0320 012C 00 01 01 00 00000007");
    ASSERT_EQ(0, ws_->Code(1296, set));
    u16 code = 0;
    // Config Get names the bay less one.
    Bytes got = ws_->Answer(1297, Hex("01"), &code);
    ASSERT_EQ(0, code);
    EXPECT_EQ(set, got) << "all it was given";
    WMD_ProtocolVersion = 73;
    got = ws_->Answer(1297, Hex("01"), &code);
    ASSERT_EQ(0, code);
    ASSERT_EQ(20u, got.size());
    EXPECT_EQ(set, Bytes(got.begin(), got.begin() + 18));
    // A bay the media handler does not have is its error, not zeros.
    EXPECT_EQ(MDHCTP_ERR_BAD_BAY, ws_->Code(1297, Hex("04")));
    // Open type 1 and its end; other types.
    ASSERT_EQ(0, ws_->Code(1292, Hex("02 00 01")));
    EXPECT_EQ(1u, Record(2).further);
    ASSERT_EQ(0, ws_->Code(1293, Hex("02")));
    EXPECT_EQ(0u, Record(2).further);
    EXPECT_EQ(RIF_ERR_INVALID_COMMAND_CODE, ws_->Code(1292, Hex("02 00 04")));
    EXPECT_EQ(RIF_ERR_NOT_SUPPORTED, ws_->Code(1294, Hex("02")));
    EXPECT_EQ(RIF_ERR_NOT_SUPPORTED, ws_->Code(1295, Hex("02")));
    // A bay change (one plate more) reaches the workstation as status 259.
    Run([] { MDHCTPCASSETTE_BayStatusUpdate(2, 2); });
    EXPECT_EQ(Hex("02 00 00 00 001A 00"), Payload(ws_->Unsolicited(259)));
}

// With the punch and the plate rotator, a bay's media may name punch groups
// and a rotation.
class GimBayPunchRotatorTest : public GimBayTest {
  protected:
    GimBayPunchRotatorTest() { options_.insert(options_.end(), {PRD_OPT_PUNCH, PRD_OPT_ROTATOR}); }
};

// The operator fills bay 1 at the console; a workstation load that names
// only the bay (tags 1 and 21) takes the bay's media as the console's
// `load bay 1` does.
TEST_F(GimBayPunchRotatorTest, MediaLoadFromABayTakesTheBaysMedia) {
    Command("access dev");
    // Slot 1's medium, known to the media handler by its name.
    for (const char* set : {"prm hazardous media enable", "prm media copy 1 Name Plate", "prm media copy 1 Type 9",
                            "prm mhmedia copy 1 Name Plate"})
        ASSERT_TRUE(Has(Command(set), "*** Command Complete")) << set;
    console_.Fresh();
    const std::string line = "bay 1 load 10 m 1030 s 800 t 300 i 1 mi 1 e 0\r";
    KRN_ConsoleInject(line.c_str(), static_cast<UNSIGNED>(line.size()));
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 20000));
    ASSERT_TRUE(console_.Seen("*** Command Complete")) << console_.Fresh();
    // What the console's bay load leaves at the link's defaults (auto load,
    // no punch groups, no rotation, any stack location) set as a bay's
    // configuration can hold them, so that only a copy carries them over.
    Run([] {
        MDHCTP_BayMediaRecord r{};
        ASSERT_EQ(0, MDH_BayMediaGet(1, &r));
        r.load_method = 2;
        r.punch_group[0] = 3;
        r.punch_group[1] = 7;
        r.rotate = 1;
        r.stack_locations = 0x04;
        ASSERT_EQ(0, MDH_BayMediaSet(1, &r));
    });
    MDHCTP_BayMediaRecord bay = Record(1);
    ASSERT_EQ(1u, bay.media_type);
    ASSERT_EQ(0, bay.exit);
    // The media handler asks the head for the medium's name: the clock moves
    // while the command runs.
    const u8 seq = ws_->Send(1339, Tlv({{1, Hex("0050")}, {21, Hex("01")}}));
    Bytes answer;
    for (int i = 0; i < 200 && answer.empty(); ++i) {
        answer = ws_->Next([seq](const Bytes& p) { return p.size() >= 8 && p[5] == 2 && p[4] == seq; }, 1);
        if (answer.empty()) KRN_ClockStep(1);
    }
    ASSERT_GE(answer.size(), 8u);
    ASSERT_EQ(0, answer[6] << 8 | answer[7]);
    const MDS_MediaArguments* a = nullptr;
    for (const GIMMEDIA_Record& r : GIMMEDIA_Records)
        if (r.in_use != 0 && r.instance == 0x50) a = r.arguments;
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(1, +a->Bay);
    EXPECT_EQ(1u, +a->MediaType);
    EXPECT_EQ(0, +a->Exit);
    EXPECT_EQ(2u, +a->LoadMethod);
    EXPECT_EQ(0u, +a->UnloadMethod);
    EXPECT_EQ(1, +a->MediaStacks);
    EXPECT_EQ(3, +a->PunchGroup[0]);
    EXPECT_EQ(7, +a->PunchGroup[1]);
    EXPECT_EQ(0x04u, +a->StackLocations);
    EXPECT_EQ(1, +a->Rotate);
    EXPECT_EQ(1030000u, +a->MainScanUm);
    EXPECT_EQ(800, +a->SubScan);
    EXPECT_EQ(300u, +a->Thickness);
    EXPECT_EQ(1u, +a->MediaIndex);
}

// With no media configured for the media handler the scheduler refuses the
// bay load: the bay keeps its state word and no request is left behind.
TEST_F(GimBayTest, RefusedBayLoadLeavesTheBayAsItWas) {
    ASSERT_EQ(0, ws_->Code(1296, Hex("03 00 0019 0406 0320 012C 00 01 00 00 00000007")));
    const u32 before = Record(3).first;
    EXPECT_EQ(40738, ws_->Code(1292, Hex("03 00 02")));
    EXPECT_EQ(before, Record(3).first);
    EXPECT_TRUE(ws_->Unsolicited(259, 3).empty());
}

TEST_F(GimBayTest, FailedBayLoadEndsTheBayCommandAndReportsTheError) {
    ASSERT_EQ(0, ws_->Code(1296, Hex("01 00 0019 0406 0320 012C 00 01 00 00 00000007")));
    Run([] {
        MDHCTP_BayMediaRecord r{};
        ASSERT_EQ(0, MDH_BayMediaGet(1, &r));
        r.first = 0x30;
        r.further = 2;
        ASSERT_EQ(0, MDH_BayMediaSet(1, &r));
        MDS_MediaArguments* a = nullptr;
        ASSERT_EQ(0, MDS_ArgumentsStructRequest(&a));
        a->Bay = 1;
        // A progress state changes nothing.
        MSG_Message* m = nullptr;
        MSG_Request(&m);
        MSG_StateSetup(m, 5305, 0, 0);
        GIMCTPCORE_BayLoadCB(m, reinterpret_cast<UNSIGNED>(a));
        ASSERT_EQ(0, MDH_BayMediaGet(1, &r));
        EXPECT_EQ(0x30u, r.first);
        MSG_Request(&m);
        MSG_ErrorSetup(m, MDS_ERR_CANCELLED, 0);
        GIMCTPCORE_BayLoadCB(m, reinterpret_cast<UNSIGNED>(a));
        ASSERT_EQ(0, MDH_BayMediaGet(1, &r));
        EXPECT_EQ(0x40u, r.first);
    });
    const Bytes error = ws_->Unsolicited(0);
    ASSERT_GE(error.size(), 10u);
    EXPECT_EQ(MDS_ERR_CANCELLED, error[8] << 8 | error[9]);
    EXPECT_TRUE(ws_->Unsolicited(259, 5).empty());
}

}  // namespace
