// The job side: image-parameter lists, the suspend queue and prompt list,
// the status road, queries, groups, latches and the watchdog, the last ones
// over a loopback connection to the link.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "Core/MON/MON.h"
#include "Core/VBS/VBSPRIV.h"
#include "Ctp/CTP.h"
#include "Job/GIM/GIMPRIV.h"
#include "Job/MDS/MDSPRIV.h"
#include "Job/MPI/MPI.h"
#include "Job/WMD/WMDPRIV.h"
#include "Machine/CRG/CRG.h"
#include "Machine/DRS/DRS.h"
#include "Plot/MPC/MPC.h"
#include "Prd/PRD.h"
#include "support/FIRMWAREBOOT.h"
#include "support/LINKMEDIA.h"
#include "support/MEDIASLOT.h"
#include "support/WSLINK.h"

namespace {

using wslink::Bytes;
using wslink::Hex;
using wslink::Workstation;

class GimTest : public FirmwareTest {
  protected:
    void SetUp() override { FwBoot(); }
};

// ---- Image-parameter lists -----------------------------------------------------------

struct ParamRow {
    const char* name;
    std::string list;  // hex
    u8 count;
    u16 result;
    std::function<bool(const MIC_ImageParams&)> check;
};

TEST_F(GimTest, ImageParameterTagsLengthsAndBounds) {
    const ParamRow rows[] = {
        {"invert", "0101 01", 1, 0, [](auto& r) { return r.Invert == 1; }},
        {"mirror zero", "0201 00", 1, 0, [](auto& r) { return r.Mirror == 0; }},
        {"exposure 4 bytes", "0304 01020304", 1, 0, [](auto& r) { return r.Exposure == 0x01020304u; }},
        {"resolution units low byte", "0402 0107", 1, 0, [](auto& r) { return r.ResolutionUnits == 7; }},
        {"mscan shift negative", "0504 FFFFFFFE", 1, 0, [](auto& r) { return r.MscanShift == -2; }},
        {"mscan scale", "0602 0010", 1, 0, [](auto& r) { return r.MscanScale == 16; }},
        {"image length", "0703 00BB80", 1, 0, [](auto& r) { return r.ImageLengthMscan == 48000u; }},
        {"sscan shift", "0801 05", 1, 0, [](auto& r) { return r.SscanShift == 5; }},
        {"sscan scale", "0901 06", 1, 0, [](auto& r) { return r.SscanScale == 6; }},
        {"stroke shift", "0F01 03", 1, 0, [](auto& r) { return r.StrokeShift == 3; }},
        {"byte order", "1001 01", 1, 0, [](auto& r) { return r.RipByteOrder == 1; }},
        {"test pattern", "1302 00BF", 1, 0, [](auto& r) { return r.TestPlot == 1 && r.TestPatternNum == 0xBF; }},
        {"media index", "1401 05", 1, 0, [](auto& r) { return r.MediaIndex == 5u; }},
        {"resolutions", "1502 0960 1602 04B0", 2, 0,
         [](auto& r) { return r.MscanResolution == 2400 && r.SscanResolution == 1200; }},
        {"thickness", "1E02 012C", 1, 0, [](auto& r) { return r.MediaThickness == 300; }},
        {"media type", "2001 02", 1, 0, [](auto& r) { return r.MediaType == 2; }},
        {"scan lines", "2402 7080", 1, 0, [](auto& r) { return r.ScanLines == 28800u; }},
        {"rotate", "2601 01", 1, 0, [](auto& r) { return r.RotatePlate == 1; }},
        {"media length mm", "2902 0258", 1, 0, [](auto& r) { return r.MediaLengthMscan == 600000u; }},
        {"subscan mm", "2A02 0320", 1, 0, [](auto& r) { return r.MediaLengthSscan == 800000u; }},
        {"load method stores nothing", "3001 02", 1, 0, [](auto& r) { return r.MediaLengthMscan == 0; }},
        {"bay", "3101 02", 1, 0, [](auto& r) { return r.CassetteNumber == 2; }},
        {"seamless", "3601 01", 1, 0, [](auto& r) { return r.Gapless == 1; }},
        {"media length um", "3803 0927C0", 1, 0, [](auto& r) { return r.MediaLengthMscan == 600000u; }},
        {"subscan um", "3903 0C3500", 1, 0, [](auto& r) { return r.MediaLengthSscan == 800000u; }},
        {"cylinder stores nothing", "3A01 09", 1, 0, [](auto& r) { return r.MediaLengthSscan == 0; }},
        {"gc offsets", "3B01 04 3C01 05", 2, 0, [](auto& r) { return r.MediaOffsetMscan == 4 && r.MediaOffsetSscan == 5; }},
        {"edge mode", "3E01 02", 1, 0, [](auto& r) { return r.EdgeDetectMode == 2; }},
        {"proof type 1 is index 0", "3F01 01", 1, 0, [](auto& r) { return r.ProofIndex == 0; }},
        {"proof type 0 refused", "3F01 00", 1, GIM_ERR_INVALID_PARAMETER, [](auto& r) { return r.ProofIndex == 0xAB; }},
        {"edge position", "4002 0100", 1, 0, [](auto& r) { return r.EdgePos == 256; }},
        {"stacks", "4101 02", 1, 0, [](auto& r) { return r.MediaCount == 2; }},
        {"image side", "4201 01", 1, 0, [](auto& r) { return r.ImageSide == 1; }},
        {"unload method", "4801 02", 1, 0, [](auto& r) { return r.UnloadMethod == 2u; }},
        {"stack locations", "4B01 03", 1, 0, [](auto& r) { return r.StackLocations == 3; }},
        {"vmr resolution", "4C04 00010000", 1, 0, [](auto& r) { return r.MscanResolutionPflt == 0x10000u; }},
        {"over-impression", "4D01 07", 1, 0, [](auto& r) { return r.SlOverImpression == 7u; }},
        {"crc", "4E01 05", 1, 0, [](auto& r) { return r.CheckImageCRC == 1; }},
        {"product tag: data source", "3401 02", 1, 0, [](auto& r) { return r.DataSource == 2; }},
        {"product tag: two punch ids", "2702 0304", 1, 0, [](auto& r) { return r.PunchID[0] == 3 && r.PunchID[1] == 4; }},
        {"ignored tags", "0A01 01 1101 01 2301 01", 3, 0, [](auto& r) { return r.Invert == 0; }},
        {"unknown then invert", "5001 01 0101 01", 2, GIM_ERR_INVALID_PARAMETER, [](auto& r) { return r.Invert == 1; }},
        {"length 0 then invert", "0300 0101 01", 2, GIM_ERR_INVALID_PARAMETER, [](auto& r) { return r.Invert == 1; }},
        {"length 5 then invert", "0305 0102030405 0101 01", 2, GIM_ERR_INVALID_PARAMETER,
         [](auto& r) { return r.Exposure == 0 && r.Invert == 1; }},
        {"count past the end", "0101 01", 3, GIM_ERR_INVALID_PARAMETER, [](auto& r) { return r.Invert == 1; }},
        {"value past the end", "0104", 1, GIM_ERR_INVALID_PARAMETER, [](auto& r) { return r.Invert == 0; }},
        {"header past the end", "0101 01 02", 2, GIM_ERR_INVALID_PARAMETER, [](auto& r) { return r.Mirror == 0; }},
    };
    Run([&] {
        static MIC_ImageParams record;
        static bool created = false;
        if (!created) NU_Create_Semaphore(&record.Semaphore, "TSTSM", 1, NU_FIFO);
        created = true;
        for (const ParamRow& row : rows) {
            const NU_SEMAPHORE sem = record.Semaphore;
            std::memset(&record, 0, sizeof record);
            record.Semaphore = sem;
            record.ProofIndex = 0xAB;
            Bytes list = Hex(row.list);
            const std::size_t size = list.size();
            // Bytes behind the list that a reader past its end would take.
            list.insert(list.end(), {0x01, 0x01, 0x01, 0x02, 0x01, 0x01});
            const u16 result = F_ProcessImageParams(row.count, list.data(), list.data() + size, &record);
            EXPECT_EQ(row.result, result) << row.name;
            EXPECT_TRUE(row.check(record)) << row.name;
        }
    });
}

// ---- Suspends and the prompt list ----------------------------------------------------------

std::vector<std::pair<u32, u32>> g_answers;
void Answered(u32 id, u32 button) { g_answers.emplace_back(id, button); }

u8 ShownSlot() {
    u8 status[RIF_PAYLOAD_MAX] = {};
    WMD_PromptStatusGet(status);
    if (status[0] == 0) return WMD_PROMPT_NONE;
    u8 slot = WMD_PROMPT_NONE;
    WMD_PromptFindById(status[2], &slot);
    return slot;
}

u32 State() {
    u32 state = 0;
    WMD_DeviceStateGet(&state);
    return state;
}

TEST_F(GimTest, SuspendQueueShowsTheOldestWithItsButtonsAndRestoresTheState) {
    Run([] {
        WMD_DeviceStateSet(WMD_STATE_ACTIVE);
        u8 first = 0, second = 0;
        ASSERT_EQ(0, GIM_MediaSuspendAdd(&first, 5, GIM_ERR_LOAD_PLATE, 0x07, Answered));
        ASSERT_EQ(0, GIM_ImageSuspendAdd(&second, 0, GIM_ERR_UNLOAD_MEDIA, 0x01, Answered));
        EXPECT_NE(first, second);
        EXPECT_EQ(WMD_STATE_SUSPENDED, State());
        EXPECT_EQ(0x200u, CTP_StatusLightsRequestGet() & 0x200u);
        const u8 slot = ShownSlot();
        ASSERT_NE(WMD_PROMPT_NONE, slot);
        u8 info[RIF_PAYLOAD_MAX] = {};
        u16 length = 0;
        ASSERT_EQ(0, WMD_PromptInfoBuild(slot, info, &length));
        const std::string text(reinterpret_cast<char*>(info), length);
        const std::size_t resume = text.find("Resume"), cancel = text.find("Cancel"), eject = text.find("Eject");
        ASSERT_NE(std::string::npos, eject);
        EXPECT_LT(resume, cancel);
        EXPECT_LT(cancel, eject);
        const char* line = nullptr;
        u16 code = 0;
        ASSERT_EQ(0, GIM_SuspendShownInfoGet(&code, &line));
        EXPECT_EQ(GIM_ERR_LOAD_PLATE, code);
        EXPECT_STREQ("Use 'Resume' 'Cancel' 'Eject' to continue!\n", line);
        EXPECT_TRUE(GIM_SuspendButtonAllowed(GIM_BUTTON_EJECT));
        EXPECT_FALSE(GIM_SuspendButtonAllowed(GIM_BUTTON_RELEASE));

        // A code not offered, a stale slot: nothing answered.
        GIM_SuspendButtonPress(slot, 99);
        GIM_SuspendButtonPress(static_cast<u8>(slot + 1), 133);
        EXPECT_TRUE(g_answers.empty());
        GIM_SuspendButtonPress(slot, 134);
        ASSERT_EQ(1u, g_answers.size());
        EXPECT_EQ(std::make_pair(static_cast<u32>(first), static_cast<u32>(GIM_BUTTON_CANCEL)), g_answers[0]);
        const u8 next = ShownSlot();
        ASSERT_NE(WMD_PROMPT_NONE, next);
        EXPECT_EQ(WMD_STATE_SUSPENDED, State());
        GIM_SuspendButtonPress(next, 133);
        ASSERT_EQ(2u, g_answers.size());
        EXPECT_EQ(static_cast<u32>(second), g_answers[1].first);
        EXPECT_EQ(WMD_PROMPT_NONE, ShownSlot());
        EXPECT_TRUE(GIM_SuspendQueueEmpty());
        EXPECT_EQ(WMD_STATE_ACTIVE, State());
        EXPECT_EQ(0u, CTP_StatusLightsRequestGet() & 0x200u);
        EXPECT_EQ(GIM_ERR_SUSPEND_NOT_FOUND, GIM_MediaSuspendRemove(second));
    });
}

TEST_F(GimTest, SuspendQueueHoldsFifteenAndFiveButtonsAreNotShown) {
    Run([] {
        WMD_DeviceStateSet(WMD_STATE_READY);
        u8 ids[16] = {};
        // Five buttons cannot be shown: reported, kept queued.
        ASSERT_EQ(0, GIM_MediaSuspendAdd(&ids[0], 1, GIM_ERR_LOAD_PLATE, 0x1F, Answered));
        EXPECT_EQ(WMD_PROMPT_NONE, ShownSlot());
        EXPECT_FALSE(GIM_SuspendQueueEmpty());
        for (int i = 1; i < 15; ++i) ASSERT_EQ(0, GIM_MediaSuspendAdd(&ids[i], 1, GIM_ERR_LOAD_PLATE, 1, Answered)) << i;
        EXPECT_EQ(GIM_ERR_SUSPEND_FULL, GIM_MediaSuspendAdd(&ids[15], 1, GIM_ERR_LOAD_PLATE, 1, Answered));
        // Removing the head shows the next; the order is kept.
        ASSERT_EQ(0, GIM_MediaSuspendRemove(ids[0]));
        EXPECT_NE(WMD_PROMPT_NONE, ShownSlot());
        ASSERT_EQ(0, GIM_MediaSuspendRemove(ids[7]));
        for (int i = 1; i < 15; ++i) {
            if (i == 7) continue;
            GIM_SuspendButtonPress(ShownSlot(), 133);
        }
        ASSERT_EQ(13u, g_answers.size());
        for (std::size_t k = 0, i = 1; k < g_answers.size(); ++k, ++i) {
            if (i == 7) ++i;
            EXPECT_EQ(ids[i], g_answers[k].first) << k;
        }
        EXPECT_TRUE(GIM_SuspendQueueEmpty());
        EXPECT_EQ(WMD_STATE_READY, State());
        // The queue takes fifteen again.
        for (int i = 0; i < 15; ++i) ASSERT_EQ(0, GIM_MediaSuspendAdd(&ids[i], 1, GIM_ERR_LOAD_PLATE, 1, Answered));
    });
}

TEST_F(GimTest, PromptListFillsAndFindsByKindAndKey) {
    Run([] {
        GIMCORE_PromptInfoInit();
        const u32 entries = 4u * GIM_TaskCount;
        for (u32 k = 0; k < entries; ++k) ASSERT_EQ(0, GIMCORE_PromptInfoAdd(1, 100 + k, static_cast<u8>(k % 6)));
        EXPECT_EQ(GIM_ERR_PROMPT_FULL, GIMCORE_PromptInfoAdd(1, 999, 0));
        u8 slot = 0;
        EXPECT_EQ(0, GIMCORE_PromptInfoFind(1, 100 + entries - 1, &slot));
        EXPECT_EQ((entries - 1) % 6, slot);
        EXPECT_EQ(GIM_ERR_PROMPT_NOT_FOUND, GIMCORE_PromptInfoFind(2, 100, &slot));
        EXPECT_EQ(0, GIMCORE_PromptInfoRemove(1, 100));
        EXPECT_EQ(GIM_ERR_PROMPT_NOT_FOUND, GIMCORE_PromptInfoRemove(1, 100));
        EXPECT_EQ(0, GIMCORE_PromptInfoAdd(1, 999, 3));
        // Media prompts: one per instance, shown again replaces it.
        GIMCORE_PromptInfoInit();
        ASSERT_EQ(0, GIM_LoadPromptShow(5));
        ASSERT_EQ(0, GIM_UnloadPromptShow(5));
        u8 status[RIF_PAYLOAD_MAX] = {};
        WMD_PromptStatusGet(status);
        EXPECT_EQ(1, status[0]);
        ASSERT_EQ(0, GIM_MediaPromptsRemove(5));
        WMD_PromptStatusGet(status);
        EXPECT_EQ(0, status[0]);
    });
}

// ---- Geometry -------------------------------------------------------------------------

u16 Max43903(u32, const void*, u32, u32, u32, u32, u16*, u16*) { return 43903; }
u16 Min200(u32, const void*, u32, u32, u32, u32, u16* sub, u16* main) {
    *sub = 250;
    *main = 200;
    return 0;
}
u16 Fails(u32, const void*, u32, u32, u32, u32, u16*, u16*) { return 1234; }

TEST_F(GimTest, GeometryPayloadAndLimits) {
    const u16 limits[4] = {1200, 900, 200, 250};
    u8 out[20] = {};
    GIM_GeometryPayload(limits, 6096, 7620, false, out);
    EXPECT_EQ(Hex("000036C3 00000006 00000007 04B0 0384 00C8 00FA"), Bytes(out, out + 20));  // 14019
    GIM_GeometryPayload(limits, 6096, 7620, true, out);
    EXPECT_EQ(Hex("000036C3 000017D0 00001DC4"), Bytes(out, out + 12));
    Run([] {
        u16 got[4] = {};
        const u8 request[4] = {1, 0, 0, 0};
        ASSERT_EQ(0, GIM_GeometryLimits(request, true, got, Max43903, Min200));
        EXPECT_EQ(0, got[0]);
        EXPECT_EQ(0, got[1]);
        EXPECT_EQ(200, got[2]);
        // Without the 43903 rule, and for any other failure: the plate limits.
        u16 plate_sub = 0, plate_main = 0;
        PRD_PlateMaxSizeGet(&plate_sub, &plate_main);
        ASSERT_EQ(0, GIM_GeometryLimits(request, false, got, Max43903, Min200));
        EXPECT_EQ(plate_main, got[0]);
        ASSERT_EQ(0, GIM_GeometryLimits(request, true, got, Fails, Min200));
        EXPECT_EQ(plate_sub, got[1]);
    });
}

// ---- Over the link ---------------------------------------------------------------------

class GimLinkTest : public GimTest {
  protected:
    void SetUp() override {
        GimTest::SetUp();
        ws_ = std::make_unique<Workstation>(WMD_TcpServerPortGet());
        ASSERT_TRUE(ws_->Connected());
        ASSERT_EQ(0, ws_->Code(16));  // the link counts as connected
    }
    // The real flush stops and starts the plot controller and the media
    // handler: its time passes on the virtual clock.
    void Flush() {
        // Answered with the flush's status: 1, active.
        u16 code = 0;
        ASSERT_EQ(Hex("01"), ws_->Answer(17, {}, &code));
        ASSERT_EQ(0, code);
        ASSERT_EQ(Hex("01 00 10"), Payload(ws_->Unsolicited(257)));
        ASSERT_TRUE(KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, 2000));
        ASSERT_EQ(Hex("02 01 60"), Payload(ws_->Unsolicited(257)));
        ASSERT_EQ(0, ws_->Code(18));
        ASSERT_EQ(Hex("02"), Payload(ws_->Unsolicited(1)));
        ASSERT_EQ(Hex("01"), Payload(ws_->Unsolicited(1)));
    }
    // Flush Start, its completion within `ticks` and Flush End.
    bool FlushCompletes(UNSIGNED ticks) {
        return ws_->Code(17) == 0 &&
               KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, ticks) &&
               ws_->Code(18) == 0;
    }
    // Img Start of a manual plate (media type, both sizes, thickness: what
    // main image control needs to start).
    u16 PlateStart(u16 id, u8 interval, const char* plate = kPlate) {
        Bytes p = {static_cast<u8>(id >> 8), static_cast<u8>(id), interval, 4, 0x0D};
        const Bytes list = Hex(plate);
        p.insert(p.end(), list.begin(), list.end());
        return ws_->Code(1280, p);
    }
    static u16 ImageStatus(u16 id) {
        u8 task = 0;
        if (GIM_ImageTaskIndexFind(id, &task) != 0) return 0;
        return GIM_Tasks[task].status.Status;
    }
    static bool ReachesStatus(u16 id, u16 status, UNSIGNED ticks) {
        return KRN_RunUntil([id, status] { return ImageStatus(id) == status; }, ticks);
    }
    // The next image status (type 256) of an image; `rounds` of 100 ms.
    Bytes NextStatus(u16 id, int rounds = 100) {
        return Payload(ws_->Next(
            [id](const Bytes& p) {
                return p.size() >= 10 && p[5] == 3 && (p[6] << 8 | p[7]) == 256 && (p[8] << 8 | p[9]) == id;
            },
            rounds));
    }
    void DrainStatus(u16 id) {
        while (!NextStatus(id, 10).empty()) {
        }
    }
    static constexpr const char* kPlate = "2001 01 2902 0406 2A02 0320 1E02 012C";  // type 1, 1030 x 800 mm, 300 um
    // A 9999 mm mainscan the machine cannot take: the image suspends with
    // 40625 before anything is imaged.
    static constexpr const char* kOversizePlate = "2001 01 2902 270F 2A02 0320 1E02 012C";
    static Bytes Payload(const Bytes& p) { return p.size() >= 8 ? Bytes(p.begin() + 8, p.end()) : Bytes{}; }
    std::unique_ptr<Workstation> ws_;
};

TEST_F(GimLinkTest, QueryStatusAndQueryErrorByType) {
    struct Row {
        u16 command;
        std::string payload;
        u16 code;
        std::string answer;  // hex, checked when code is 0
    };
    const Row rows[] = {
        {4, "0003", 0, "000000000000"},
        {4, "0101", 0, "030010"},
        {4, "0102", 34810, ""},
        {4, "0103", 34812, ""},
        {4, "0108", 34812, ""},
        {4, "0109", 34812, ""},
        {4, "010A", 34812, ""},
        {4, "010B", 34812, ""},
        {4, "0100 0007", 39400, ""},
        {4, "0104", 0, "000A"},
        {4, "0105 00", 0, "000200000000"},
        {4, "0105 10", 39420, ""},
        {4, "4321", 34812, ""},
        {1318, "0001", 39406, ""},
        {1318, "0002", 39406, ""},
        {1318, "0003", 39406, ""},
        {1318, "0006", 39406, ""},
        {1318, "0101", 39406, ""},
        {1318, "0108", 0, "0000FFFF03"},
        {1318, "0109", 0, "0000FFFF03"},
        {1318, "0004", 0, "0000FFFF03"},
        {1318, "010B", 0, "0000FFFF03"},
        {1318, "0100 0005", 39400, ""},
        {1318, "0007", 39423, ""},
        {1300, "0005", 39400, ""},
    };
    for (const Row& r : rows) {
        u16 code = 0;
        const Bytes answer = ws_->Answer(r.command, Hex(r.payload), &code);
        EXPECT_EQ(r.code, code) << r.command << " " << r.payload;
        if (r.code == 0) {
            EXPECT_EQ(Hex(r.answer), answer) << r.command << " " << r.payload;
        }
    }
    // Registered handlers serve their type.
    Run([] {
        GIM_StatusDataHandlerRegister(271, [](WMD_CommandHandle h) { GIM_Answer(h, "\x2A", 1); });
    });
    u16 code = 0;
    EXPECT_EQ(Hex("2A"), ws_->Answer(4, Hex("010F"), &code));
}

TEST_F(GimLinkTest, GeometryFollowsTheProtocolVersion) {
    u16 sub = 0, main = 0;
    u32 lead = 0, trail = 0;
    u8 stacks = 0;
    Run([&] {
        CTP_MediaMaxSizeGet(0, "\x01", 0, 0, 0, 0, &sub, &main);
        PRD_EdgeMarginsGet(&lead, &trail);
        PRD_MediaStacksMaxGet(&stacks);
    });
    u16 code = 0;
    Bytes g = ws_->Answer(6, {}, &code);
    ASSERT_EQ(20u, g.size());
    EXPECT_EQ(lead / 1000, static_cast<u32>(g[4] << 24 | g[5] << 16 | g[6] << 8 | g[7]));
    const s32 imageable = ((main - static_cast<s32>(lead / 1000) - static_cast<s32>(trail / 1000)) * 94488 / 1000) / 8;
    EXPECT_EQ(imageable, static_cast<s32>(g[0] << 24 | g[1] << 16 | g[2] << 8 | g[3]));
    ASSERT_EQ(0, ws_->Code(15, Hex("03 00 24")));  // version 36: micrometres
    g = ws_->Answer(6, {}, &code);
    EXPECT_EQ(lead, static_cast<u32>(g[4] << 24 | g[5] << 16 | g[6] << 8 | g[7]));
    ASSERT_EQ(0, ws_->Code(15, Hex("03 00 3F")));  // 63: the stacks are read
    EXPECT_EQ(RIF_ERR_INVALID_PARAMETER, ws_->Code(6, {}));
    EXPECT_EQ(GIM_ERR_STACKS, ws_->Code(6, {static_cast<u8>(stacks + 1), 1, 1}));
    EXPECT_EQ(0, ws_->Code(6, {1, 1, 1}));
    ASSERT_EQ(0, ws_->Code(15, Hex("03 00 4C")));  // 76: four bytes
    EXPECT_EQ(0, ws_->Code(6, {1, 1, 1, 1}));
    EXPECT_EQ(GIM_ERR_STACKS, ws_->Code(1335, {static_cast<u8>(stacks + 1)}));
    g = ws_->Answer(1335, {1}, &code);
    ASSERT_EQ(8u, g.size());
    EXPECT_EQ(main, g[0] << 8 | g[1]);
}

// A manual plate on a fresh store (its media slot still empty): the image
// starts, waits for its parameters and suspends for the operator.
TEST_F(GimLinkTest, StatusChangesReachTheWorkstationInOrderAndPeriodically) {
    EXPECT_EQ(38208, ws_->Code(1280, Hex("0009 00 01 0D 0101 01")));  // no flush yet
    EXPECT_EQ(Hex("01"), Payload(ws_->Command(1305)));
    Flush();
    EXPECT_EQ(38206, ws_->Code(1280, Hex("0009 02 01 0D 0101 01")));  // no media sizes
    EXPECT_EQ(Hex("01"), Payload(ws_->Command(1305)));
    ASSERT_EQ(0, PlateStart(9, 2));
    const UNSIGNED started = NU_Retrieve_Clock();
    ASSERT_TRUE(ReachesStatus(9, MIC_IMAGE_SUSPENDED, 400));
    // Every change in the order it was made; a periodic status in between
    // repeats the one before it.
    // The plot aborted (44610, the slot has no name) before its first
    // swath: 0 % done, whatever road its abort took.
    const Bytes suspended = Hex("0009 1000 0150 00 01 00000000");
    std::vector<Bytes> changes;
    for (Bytes status = NextStatus(9); !status.empty(); status = NextStatus(9)) {
        if (changes.empty() || changes.back() != status) changes.push_back(status);
        if (status == suspended) break;
    }
    const std::vector<Bytes> expected = {Hex("0009 0030 0040 00 01 00000000"), Hex("0009 0030 0170 00 01 00000000"),
                                         suspended};
    EXPECT_EQ(expected, changes);
    // Interval 2: one status every 40 ticks from the start, none in between
    // (once the suspend has settled; late packets drained in real time).
    KRN_ClockStep(100);
    DrainStatus(9);
    const UNSIGNED next = started + 40 * ((NU_Retrieve_Clock() - started) / 40 + 1);
    KRN_ClockStep(next - 1 - NU_Retrieve_Clock());
    EXPECT_TRUE(NextStatus(9, 10).empty());
    KRN_ClockStep(1);
    EXPECT_EQ(suspended, NextStatus(9));
    EXPECT_EQ(suspended, Payload(ws_->Command(4, Hex("0100 0009"))));
    // An image still running does not end, and its status keeps coming.
    EXPECT_EQ(38227, ws_->Code(1281, Hex("0009")));
    KRN_ClockStep(40);
    EXPECT_EQ(suspended, NextStatus(9));
}

// Resumed with its media slot still empty, the image ends in an error.
TEST_F(GimLinkTest, ImagingErrorIsStoredReportedAndAnsweredByImgEnd) {
    Flush();
    ASSERT_EQ(0, PlateStart(12, 2));
    ASSERT_TRUE(ReachesStatus(12, MIC_IMAGE_SUSPENDED, 400));
    Run([] { GIM_SuspendButtonPress(ShownSlot(), 133); });  // Resume
    ASSERT_TRUE(ReachesStatus(12, GIM_IMAGE_ERROR, 400));
    const Bytes unsolicited = ws_->Next([](const Bytes& p) {
        return p.size() >= 12 && p[5] == 3 && (p[6] << 8 | p[7]) == 0 && (p[8] << 8 | p[9]) == MPI_ERR_NAME_BLANK;
    });
    ASSERT_GE(unsolicited.size(), 13u);
    EXPECT_EQ(Hex("AE 42 FF FF"), Bytes(unsolicited.begin() + 8, unsolicited.begin() + 12));
    Bytes status;
    for (Bytes s = NextStatus(12); !s.empty() && status.empty(); s = NextStatus(12))
        if (s.size() >= 4 && (s[2] << 8 | s[3]) == GIM_IMAGE_ERROR) status = s;
    EXPECT_FALSE(status.empty()) << "the error's image status";
    const Bytes query = Payload(ws_->Command(1300, Hex("000C")));
    ASSERT_GE(query.size(), 5u);
    EXPECT_EQ(Hex("AE 42 FF FF"), Bytes(query.begin(), query.begin() + 4));
    // The error stays until the image ends. Img Cancel, then Img End once
    // the cancel has completed, still ends it with that error.
    KRN_ClockStep(40);
    EXPECT_EQ(query, Payload(ws_->Command(1300, Hex("000C"))));
    EXPECT_EQ(0, ws_->Code(1283, Hex("000C")));
    ASSERT_TRUE(ReachesStatus(12, MIC_IMAGE_COMPLETE, 2000));
    const Bytes end = ws_->Command(1281, Hex("000C"));
    ASSERT_GE(end.size(), 12u);
    EXPECT_EQ(0, end[6] << 8 | end[7]);
    EXPECT_EQ(query, Payload(end));
    EXPECT_EQ(39400, ws_->Code(1300, Hex("000C")));
    // Ended: no periodic status any more.
    DrainStatus(12);
    KRN_ClockStep(80);
    EXPECT_TRUE(NextStatus(12, 3).empty());
}

// A plot on the medium on the drum reuses the image task of a finished image
// job: its first status starts from nothing done, not from that job's 100 %.
TEST_F(GimLinkTest, PlotStartsFromNothingDoneOnTheTaskOfAFinishedImage) {
    Run([] { MediaSlotOneName(); });
    Flush();
    // The plate job with test pattern 12 over one inch by eight swaths.
    Bytes p = {0x00, 0x14, 0, 7, 0x0D};
    const Bytes list = Hex(std::string(kPlate) + " 1301 0C 0702 0960 2402 0700");
    p.insert(p.end(), list.begin(), list.end());
    ASSERT_EQ(0, ws_->Code(1280, p));
    ASSERT_TRUE(KRN_RunUntil([] {
        u8 task = 0;
        return GIM_ImageTaskIndexFind(0x14, &task) == 0 && GIM_Tasks[task].status.GuiStatus == 368;
    }, 2000));
    ASSERT_EQ(0, ws_->Code(1282, Hex("0014 00 0C")));
    ASSERT_TRUE(ReachesStatus(0x14, MIC_IMAGE_COMPLETE, 20000));
    Bytes done;
    for (Bytes s = NextStatus(0x14); !s.empty() && done.empty(); s = NextStatus(0x14))
        if ((s[2] << 8 | s[3]) == MIC_IMAGE_COMPLETE) done = s;
    ASSERT_EQ(12u, done.size());
    EXPECT_EQ(100, done[6]);
    ASSERT_EQ(0, ws_->Code(1281, Hex("0014")));
    // Road B: instance 5 loaded, then a plot of image 21 on it.
    ASSERT_EQ(0, ws_->Code(1339, Hex("0001 02 0005 0003 01 01 0000")));
    ASSERT_TRUE(KRN_RunUntil([] {
        for (const GIMMEDIA_Record& r : GIMMEDIA_Records)
            if (r.in_use != 0 && r.instance == 5) return r.state == GIMMEDIA_LOADED;
        return false;
    }, 2000));
    ASSERT_EQ(0, ws_->Code(1343, Hex("0001 02 0005 0002 02 0015 0019 02 0960 001A 02 0960 "
                                      "001B 04 00006338 001C 04 00002710 0013 02 000C 0000")));
    const Bytes first = NextStatus(0x15);
    ASSERT_EQ(12u, first.size());
    EXPECT_EQ(Hex("0015 0030 0130 00"), Bytes(first.begin(), first.begin() + 7));
    ASSERT_TRUE(ReachesStatus(0x15, MIC_IMAGE_COMPLETE, 20000));
    EXPECT_EQ(0, ws_->Code(1344, Hex("0002 02 0015 0000")));
}

// A workstation that repeats "Media Load Start" for an instance whose load the
// scheduler still runs: the repeat is refused, the one load goes on, and a
// flush after it completes and leaves the scheduler idle.
TEST_F(GimLinkTest, RepeatedMediaLoadStartLeavesTheMachineAbleToFlush) {
    Run([] { MediaSlotOneName(); });
    // Instance 2, a plate of media 1, 1030000 x 800000 um, 300 um.
    const Bytes load = Hex("0001 02 0002 0003 01 09 0005 01 01 0006 04 000FB770 0007 04 000C3500 000A 02 012C 0000");
    ASSERT_EQ(0, ws_->Code(1339, load));
    EXPECT_EQ(GIM_ERR_UNEXPECTED_COMMAND, ws_->Code(1339, load));
    int loads = 0;
    Run([&] {
        for (MDSCORE_MediaStruct* m = MDS_ScheduleHead; m != nullptr; m = m->next) ++loads;
    });
    EXPECT_EQ(1, loads);
    Flush();
    Run([] { EXPECT_EQ(nullptr, MDS_ScheduleHead); });
}

// ---- Media loads and plots across a flush -----------------------------------------------------

using linkmedia::InstanceTag;
using linkmedia::MediaLoad;
using linkmedia::MediaState;
using linkmedia::PlateLoaded;

// The GUI status of an image; 0 when the job side does not know it.
u16 ImageGui(u16 id) {
    u8 task = 0;
    return GIM_ImageTaskIndexFind(id, &task) == 0 ? GIM_Tasks[task].status.GuiStatus : 0;
}

// Every image status 256 of an image that came so far, as (status, GUI,
// percent), and the same as text for the failure's message.
struct Road {
    std::vector<std::tuple<u16, u16, u8>> seen;
    std::string text;
};

class GimFlushLinkTest : public GimLinkTest {
  protected:
    void SetUp() override {
        GimLinkTest::SetUp();
        Run([] { MediaSlotOneName(); });
        ASSERT_EQ(0, ws_->Code(15, Hex("03 00 4C")));
        Flush();
    }
    // Every status 267 that came so far, as (instance, state).
    std::vector<std::pair<u16, u16>> MediaStatuses() {
        std::vector<std::pair<u16, u16>> out;
        for (Bytes p = Payload(ws_->Unsolicited(267, 3)); p.size() == 4; p = Payload(ws_->Unsolicited(267, 3)))
            out.emplace_back(p[0] << 8 | p[1], p[2] << 8 | p[3]);
        return out;
    }
    // Nothing left behind: the scheduler idle, no media record held.
    void ExpectNothingHeld() {
        Run([] {
            EXPECT_EQ(nullptr, MDS_ScheduleHead);
            EXPECT_EQ(1, MDS_SchedulerIdleCheck());
            for (const GIMMEDIA_Record& r : GIMMEDIA_Records) EXPECT_EQ(0, r.in_use) << r.instance;
        });
    }
    // No arguments record the scheduler still reads is back in the pool,
    // where the next request would take it: every free record is taken out
    // and compared, then given back.
    void ExpectScheduledArgumentsHeld() {
        Run([] {
            std::vector<MDS_MediaArguments*> free;
            while (MDSAPI_ArgsPoolLength() > 0) {
                MDS_MediaArguments* a = nullptr;
                MDS_ArgumentsStructRequest(&a);
                free.push_back(a);
            }
            for (MDSCORE_MediaStruct* m = MDS_ScheduleHead; m != nullptr; m = m->next)
                for (MDS_MediaArguments* a : free) EXPECT_NE(a, m->arguments) << "instance " << m->instance;
            for (MDS_MediaArguments* a : free) MDS_ArgumentsStructRelease(a);
        });
    }
    Road StatusRoad(u16 id) {
        Road road;
        for (Bytes st = NextStatus(id, 20); st.size() >= 7; st = NextStatus(id, 20)) {
            road.seen.emplace_back(st[2] << 8 | st[3], st[4] << 8 | st[5], st[6]);
            road.text += std::to_string(st[2] << 8 | st[3]) + "/" + std::to_string(st[4] << 8 | st[5]) + " " +
                         std::to_string(st[6]) + "% ";
        }
        return road;
    }
    // The console as the monitor-plot road sets it up: slot 1 an aluminium
    // plate named "Plate", the plot controller's steps shown.
    void ConsolePlotSetUp() {
        ASSERT_TRUE(Has(Command("access dev"), "*** Command Complete"));
        for (const char* line : kSlotOnePlateLines) ASSERT_TRUE(Has(Command(line), "*** Command Complete")) << line;
    }
    // Types `line` and runs until its result line; what the console printed.
    std::string RanToResult(const std::string& line, UNSIGNED ticks) {
        console_.Fresh();
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
        EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, ticks)) << line;
        return console_.Fresh();
    }
    // A flush with the carriage home and a plate to take off: well under this.
    static constexpr UNSIGNED kFlushTicks = 6000;
    // Image job `id` reaches 128/16 with its plate imaged whole, its Img End
    // answers no error, and a flush after it completes.
    void JobEndsWholeAndAFlushCompletes(u8 id) {
        ASSERT_TRUE(ReachesStatus(id, MIC_IMAGE_COMPLETE, 20000));
        const Road road = StatusRoad(id);
        ASSERT_FALSE(road.seen.empty());
        EXPECT_EQ(std::make_tuple(u16{MIC_IMAGE_COMPLETE}, u16{16}, u8{100}), road.seen.back()) << road.text;
        const Bytes ended = ws_->Command(1281, Bytes{0, id});
        ASSERT_GE(ended.size(), 8u);
        EXPECT_EQ(0, ended[6] << 8 | ended[7]) << "the job ended in error";
        ASSERT_TRUE(FlushCompletes(kFlushTicks));
    }

    // Plot A (image 7, test pattern 12 over 25.4 x 50 mm at 2400 dpi: 2400
    // pixels by 4724 scan lines) on instance 5, then straight after it Plot Start B
    // of image 8 over 12.7 x 10 mm (1216 pixels, 32 times over, by 945
    // lines), 5 mm shifted, that cannot run beside it: answered `answer_b`
    // (0 when its image is told it started and then ends in error with the
    // plot controller's 38122). A images its own size to its end.
    void SecondPlotStartLeavesTheRunningPlotItsRecords(u16 answer_b) {
        const Bytes a = Hex("0001 02 0005 0002 02 0007 0019 02 0960 001A 02 0960 "
                            "001B 04 00006338 001C 04 0000C350 0013 02 000C 0000");
        const Bytes b = Hex("0001 02 0005 0002 02 0008 0019 02 0960 001A 02 0960 "
                            "001B 04 0000319C 001C 04 00002710 0009 04 00001388 0013 02 0003 0000");
        ASSERT_TRUE(PlateLoaded(*ws_, 5, 4000));
        console_.Fresh();
        // B follows A at once, before A's answer: the plot controller may
        // not have read A's parameters yet.
        const u8 seq_a = ws_->Send(1343, a);
        EXPECT_EQ(answer_b, ws_->CodeOnTheClock(1343, b));
        const Bytes answer_a = ws_->Response(seq_a);
        ASSERT_GE(answer_a.size(), 8u);
        ASSERT_EQ(0, answer_a[6] << 8 | answer_a[7]);
        // What the plot controller reads of A's plot, once it images, is A's.
        ASSERT_TRUE(ReachesStatus(7, GIM_IMAGE_IMAGING, 4000)) << StatusRoad(7).text;
        Run([] {
            const MIC_ImageParams* read = MPCCORE_StartRecordGet();
            ASSERT_NE(nullptr, read);
            EXPECT_EQ(2400u, read->ImageLengthMscan);
            EXPECT_EQ(4724u, read->ScanLines);
            EXPECT_EQ(0, read->SscanShift);
            EXPECT_EQ(12, read->TestPatternNum);
        });
        ASSERT_TRUE(ReachesStatus(7, MIC_IMAGE_COMPLETE, 20000));
        const std::string plotted = console_.Fresh();
        EXPECT_HAS(plotted, "Image is 2400 mainscan input pixels, 4724 input scanlines");
        EXPECT_EQ(std::string::npos, plotted.find("945 input scanlines")) << plotted;
        EXPECT_HAS(plotted, "Generating test plot using pattern 12\n");
        const Road road = StatusRoad(7);
        ASSERT_FALSE(road.seen.empty());
        EXPECT_EQ(std::make_tuple(u16{MIC_IMAGE_COMPLETE}, u16{320}, u8{100}), road.seen.back()) << road.text;
        for (const auto& [status, gui, percent] : road.seen) EXPECT_NE(GIM_IMAGE_ERROR, status) << road.text;
        const Road refused = StatusRoad(8);
        if (answer_b == 0) {
            const std::vector<std::tuple<u16, u16, u8>> ended = {{GIM_IMAGE_STARTING, 304, 0}, {GIM_IMAGE_ERROR, 16, 0}};
            EXPECT_EQ(ended, refused.seen) << refused.text;
            EXPECT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0002 02 0008 0000")));
        } else {
            EXPECT_TRUE(refused.seen.empty()) << refused.text;
        }
        EXPECT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0002 02 0007 0000")));
        ASSERT_TRUE(FlushCompletes(kFlushTicks));
        ExpectNothingHeld();
    }

    // A Plot Start of two images (8 and 9, test pattern 12 on both) that
    // cannot run beside the plot that runs, a link plot of image 7 or the
    // console's plot pattern 12 10 25: answered `answer` (0 when its images
    // are told they started and then end in error with the plot
    // controller's 38122). The running plot ends as the plot of one image it
    // is, not as the first of two: its drum stops, and its carriage goes
    // back to where the next plot's edge search starts, 5 mm (the search
    // offset) short of the edge at 660 mm that each plot of this plate
    // finds, rather than stay where the last swath left it for a second
    // plot that never comes.
    void RefusedTwoImagePlotStartLeavesTheRunningPlotItsEnd(u16 answer) {
        const Bytes a = Hex("0001 02 0005 0002 02 0007 0019 02 0960 001A 02 0960 "
                            "001B 04 00006338 001C 04 00030D40 0013 02 000C 0000");
        const Bytes b = Hex("0001 02 0005 0002 02 0008 0028 02 0009 0019 02 0960 001A 02 0960 "
                            "001B 04 00006338 001C 04 00002710 0029 04 00006338 002A 04 00002710 "
                            "0013 02 000C 002D 02 000C 0000");
        constexpr s32 kSearchStartUm = 660000 - 5000;
        enum Running { kLinkPlot, kConsolePlot };
        const struct {
            const char* name;
            Running running;
        } cases[] = {{"beside a link plot of image 7", kLinkPlot},
                     {"beside the console's plot pattern 12 10 25", kConsolePlot}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(PlateLoaded(*ws_, 5, 4000));
            console_.Fresh();
            if (c.running == kLinkPlot) {
                ASSERT_EQ(0, ws_->Code(1343, a));
                ASSERT_TRUE(ReachesStatus(7, GIM_IMAGE_IMAGING, 4000)) << StatusRoad(7).text;
            } else {
                const std::string keys = "plot pattern 12 10 25\r";
                KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
                ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("Monitor Plot started"); }, 400));
            }
            EXPECT_EQ(answer, ws_->CodeOnTheClock(1343, b));
            if (c.running == kLinkPlot)
                ASSERT_TRUE(ReachesStatus(7, MIC_IMAGE_COMPLETE, 20000)) << StatusRoad(7).text;
            else
                ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 20000));
            EXPECT_TRUE(KRN_RunUntil([] { return DRS_DrumIsSpinning() == 0 && CRG_CarriageIsMoving() == 0; }, 2000))
                << "the drum or the carriage never came to rest";
            const std::string ended = console_.Fresh();
            EXPECT_EQ(std::string::npos, ended.find("for next plot")) << ended;
            if (c.running == kConsolePlot) {
                EXPECT_HAS(ended, "*** Command Complete");
            }
            // What the workstation reads: the drum still, the carriage at
            // the search start (within the simulated carriage's step of a
            // micrometre or two).
            u16 code = 0;
            const Bytes drum = ws_->Answer(4, Hex("0005"), &code);
            EXPECT_EQ(0, code);
            ASSERT_GE(drum.size(), 3u);
            EXPECT_EQ(Hex("0000"), Bytes(drum.begin() + 1, drum.begin() + 3)) << "the drum still turns";
            const Bytes carriage = ws_->Answer(4, Hex("0004"), &code);
            EXPECT_EQ(0, code);
            ASSERT_EQ(6u, carriage.size());
            EXPECT_NEAR(kSearchStartUm, static_cast<s32>(carriage[2] << 24 | carriage[3] << 16 | carriage[4] << 8 | carriage[5]),
                        10);
            if (answer == 0) {
                const std::vector<std::tuple<u16, u16, u8>> refused = {{GIM_IMAGE_STARTING, 304, 0},
                                                                       {GIM_IMAGE_ERROR, 16, 0}};
                for (const u16 id : {u16{8}, u16{9}}) {
                    const Road road = StatusRoad(id);
                    EXPECT_EQ(refused, road.seen) << id << ": " << road.text;
                }
                EXPECT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0002 02 0008 0028 02 0009 0000")));
            }
            if (c.running == kLinkPlot) {
                EXPECT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0002 02 0007 0000")));
            }
            ASSERT_TRUE(FlushCompletes(kFlushTicks));
            ExpectNothingHeld();
        }
    }
};

// A load waiting behind the drum's plate when the flush starts, from the
// link or from the console: the flush takes it back from the scheduler,
// takes the plate off and completes (the console's flush then ends itself).
TEST_F(GimFlushLinkTest, FlushCompletesWithALoadWaitingBehindTheDrumsPlate) {
    for (const bool console : {false, true}) {
        SCOPED_TRACE(console ? "console flush" : "Flush Start");
        ASSERT_EQ(0, ws_->Code(1339, MediaLoad(2)));
        ASSERT_TRUE(KRN_RunUntil([] { return MediaState(2) == GIMMEDIA_LOADED; }, 2000));
        ASSERT_EQ(0, ws_->Code(1339, MediaLoad(5)));
        KRN_ClockStep(200);
        ASSERT_EQ(GIMMEDIA_LOADING, MediaState(5));  // the drum holds 2
        if (console)
            ASSERT_TRUE(Has(Command("flush"), "*** Command Complete"));
        else
            ASSERT_EQ(0, ws_->Code(17));
        ExpectScheduledArgumentsHeld();
        // The console's flush ends itself once complete.
        const u16 done = console ? MIC_FLUSH_INACTIVE : MIC_FLUSH_COMPLETE;
        ASSERT_TRUE(KRN_RunUntil([done] { return GIM_FlushStatus.Status == done; }, kFlushTicks))
            << "the flush never completed";
        if (!console) {
            ASSERT_EQ(0, ws_->Code(18));
        }
        ExpectNothingHeld();
        u16 on_drum = 0;
        Run([&] { EXPECT_EQ(MDS_ERR_NOT_LOADED, MDS_DrumMediaInstanceGet(&on_drum)); });
        for (auto [instance, state] : MediaStatuses()) EXPECT_FALSE(instance == 5 && state == GIMMEDIA_LOADED);
        // The records are gone: the instances are unknown.
        EXPECT_EQ(GIM_ERR_MEDIA_INSTANCE, ws_->Code(1340, InstanceTag(5)));
        EXPECT_EQ(GIM_ERR_MEDIA_INSTANCE, ws_->Code(1340, InstanceTag(2)));
    }
}

// A flush that main image control refuses, from the link or the console: it
// is refused before anything changed, so the load waiting behind the drum's
// plate waits on, its record known; the next flush takes it back.
TEST_F(GimFlushLinkTest, RefusedFlushLeavesTheWaitingLoadAsItWas) {
    constexpr u16 kRefusal = 38234;  // main image control's "Invalid flush status structure supplied"
    ASSERT_EQ(0, ws_->Code(1339, MediaLoad(2)));
    ASSERT_TRUE(KRN_RunUntil([] { return MediaState(2) == GIMMEDIA_LOADED; }, 2000));
    ASSERT_EQ(0, ws_->Code(1339, MediaLoad(5)));
    KRN_ClockStep(200);
    Run([] { GIM_Server.flush_start = [](MIC_Callback, MIC_StatusRecord*) -> u16 { return kRefusal; }; });
    for (const bool console : {false, true}) {
        SCOPED_TRACE(console ? "console flush" : "Flush Start");
        if (console)
            EXPECT_HAS(Command("flush"), "*** Command Failed: 38234");
        else
            EXPECT_EQ(kRefusal, ws_->Code(17));
        KRN_ClockStep(200);
        EXPECT_EQ(MIC_FLUSH_INACTIVE, GIM_FlushStatus.Status);
        EXPECT_EQ(GIMMEDIA_LOADING, MediaState(5));
        EXPECT_EQ(GIMMEDIA_LOADED, MediaState(2));
        Run([] {
            bool held = false;
            for (MDSCORE_MediaStruct* m = MDS_ScheduleHead; m != nullptr; m = m->next) held = held || m->instance == 5;
            EXPECT_TRUE(held) << "the scheduler no longer holds the waiting load";
        });
    }
    Run([] { GIM_Server.flush_start = MIC_FlushStart; });
    ASSERT_TRUE(FlushCompletes(kFlushTicks));
    ExpectNothingHeld();
}

// A load started while a flush takes the plate of an earlier load off: it
// is refused until the flush has completed, no instance gets another's
// completion, and the load and the flush after it both run to their end.
TEST_F(GimFlushLinkTest, LoadDuringAFlushIsRefusedAndTheNextFlushCompletes) {
    ASSERT_EQ(0, ws_->Code(1339, MediaLoad(2)));
    ASSERT_EQ(0, ws_->Code(17));
    ExpectScheduledArgumentsHeld();
    EXPECT_EQ(GIM_ERR_UNEXPECTED_COMMAND, ws_->Code(1339, MediaLoad(3)));
    KRN_ClockStep(60);
    EXPECT_EQ(GIM_ERR_UNEXPECTED_COMMAND, ws_->Code(1339, MediaLoad(3)));
    ASSERT_TRUE(KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, kFlushTicks));
    ASSERT_EQ(0, ws_->Code(18));
    ExpectNothingHeld();
    for (auto [instance, state] : MediaStatuses()) EXPECT_NE(3, instance) << "state " << state;
    // After the flush the same load is taken, and reports its own road once.
    ASSERT_EQ(0, ws_->Code(1339, MediaLoad(3)));
    ASSERT_TRUE(KRN_RunUntil([] { return MediaState(3) == GIMMEDIA_LOADED; }, 2000));
    KRN_ClockStep(100);
    const std::vector<std::pair<u16, u16>> road = {{3, GIMMEDIA_LOADING}, {3, GIMMEDIA_LOADED}};
    EXPECT_EQ(road, MediaStatuses());
    u16 on_drum = 0;
    Run([&] { EXPECT_EQ(0, MDS_DrumMediaInstanceGet(&on_drum)); });
    EXPECT_EQ(3, on_drum);
    ASSERT_TRUE(FlushCompletes(kFlushTicks)) << "the flush after the load never completed";
    ExpectNothingHeld();
}

// ---- What the workstation hears of its instances and ends -----------------------------------

// Every image status of the image and every unsolicited error, in the order
// sent: "st/gui" when the pair changes, "error N" for an error. Read until
// nothing more comes.
std::vector<std::string> ErrorsAndStatuses(Workstation& ws, u16 id) {
    const auto wanted = [id](const Bytes& q) {
        if (q.size() < 10 || q[5] != 3) return false;
        const u16 type = static_cast<u16>(q[6] << 8 | q[7]);
        return type == 0 || (type == 256 && (q[8] << 8 | q[9]) == id);
    };
    std::vector<std::string> seen;
    std::string pair;
    for (Bytes p = ws.Next(wanted, 20); !p.empty(); p = ws.Next(wanted, 20)) {
        if ((p[6] << 8 | p[7]) == 0) {
            seen.push_back("error " + std::to_string(p[8] << 8 | p[9]));
        } else if (p.size() >= 14) {
            const std::string now = std::to_string(p[10] << 8 | p[11]) + "/" + std::to_string(p[12] << 8 | p[13]);
            if (now != pair) seen.push_back(pair = now);
        }
    }
    return seen;
}

std::string Joined(const std::vector<std::string>& seen) {
    std::string text;
    for (const std::string& s : seen) text += s + ", ";
    return text;
}

// Instance 5's plate taken off the drum by another road than its own Media
// Unload Start: the console's unload, an image job's start that unloads
// the drum's plate before it loads its own, or the console's `engine
// release` and `loaded force none` on an idle machine. The workstation is
// told the instance is unloaded (267 state 5) at once, as its own unload
// would end it, and the instance is gone: its commands answer as for an
// instance whose plate is off the drum.
TEST_F(GimFlushLinkTest, InstanceWhosePlateLeavesByAnotherRoadIsToldItIsUnloaded) {
    enum By { kConsoleUnload, kImageStart, kConsoleLine };
    const struct {
        const char* name;
        By by;
    } cases[] = {{"unload", kConsoleUnload},
                 {"an image job's pre-unload", kImageStart},
                 {"engine release", kConsoleLine},
                 {"loaded force none", kConsoleLine}};
    ASSERT_TRUE(Has(Command("access dev"), "*** Command Complete"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PlateLoaded(*ws_, 5, 4000));
        KRN_ClockStep(5);
        const std::vector<std::pair<u16, u16>> loaded = {{5, GIMMEDIA_LOADING}, {5, GIMMEDIA_LOADED},
                                                         {5, GIMMEDIA_LOAD_ENDED}};
        ASSERT_EQ(loaded, MediaStatuses());
        if (c.by == kConsoleLine && std::string(c.name) == "engine release") {
            // The release asks for the plate to be taken off the drum; the
            // plate leaves with the answer.
            const std::string keys = std::string(c.name) + "\r";
            KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
            ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("Use 'Media Removed' to continue!"); }, 4000));
            KRN_ConsoleInject("media removed\r", 14);
            ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command Failed: 40213"); }, 4000));
        } else if (c.by != kImageStart) {
            EXPECT_HAS(RanToResult(c.name, 4000), "*** Command Complete");
        } else {
            ASSERT_EQ(0, PlateStart(0x21, 0));
            ASSERT_TRUE(KRN_RunUntil([] { return ImageGui(0x21) == 368; }, 4000));
        }
        KRN_ClockStep(5);
        const std::vector<std::pair<u16, u16>> unloaded = {{5, GIMMEDIA_UNLOADED}};
        EXPECT_EQ(unloaded, MediaStatuses());
        if (c.by == kImageStart) {
            // The image's cancel takes its own plate off too.
            ASSERT_EQ(0, ws_->Code(1283, Hex("0021")));
            ASSERT_TRUE(ReachesStatus(0x21, MIC_IMAGE_COMPLETE, kFlushTicks));
            ASSERT_EQ(0, ws_->Code(1281, Hex("0021")));
        }
        u16 on_drum = 0;
        Run([&] { EXPECT_EQ(MDS_ERR_NOT_LOADED, MDS_DrumMediaInstanceGet(&on_drum)); });
        EXPECT_EQ(MDS_ERR_NOT_LOADED, ws_->Code(1341, InstanceTag(5)));
        EXPECT_EQ(GIM_ERR_MEDIA_INSTANCE, ws_->Code(1342, InstanceTag(5)));
        EXPECT_EQ(GIM_ERR_MEDIA_INSTANCE, ws_->Code(1340, InstanceTag(5)));
        KRN_ClockStep(5);
        EXPECT_TRUE(MediaStatuses().empty());
        ASSERT_TRUE(FlushCompletes(kFlushTicks));
        ExpectNothingHeld();
        KRN_ClockStep(5);
        MediaStatuses();
    }
}

// The ends the workstation asks for, each told once with no error of the
// end's own bookkeeping after it: a flush while a load waits behind an image
// job (the load is taken back), an image cancelled at once while it unloads
// the drum's plate of an instance, and a flush whose plot the console then
// resets.
TEST_F(GimFlushLinkTest, EndsAskedForBringNoStrayError) {
    // Image 1: the manual plate, test pattern 12 over 112 swaths (long enough to be met imaging).
    Bytes start = {0x00, 0x01, 0, 7, 0x0D};
    const Bytes list = Hex(std::string(kPlate) + " 1301 0C 0702 0960 2402 7000");
    start.insert(start.end(), list.begin(), list.end());
    ASSERT_TRUE(Has(Command("access dev"), "*** Command Complete"));

    {
        SCOPED_TRACE("a flush while a load waits behind the image job");
        const u8 image = ws_->Send(1280, start);
        const u8 load = ws_->Send(1339, MediaLoad(5));
        ASSERT_GE(ws_->Response(image).size(), 8u);
        const Bytes answer = ws_->Response(load);
        ASSERT_GE(answer.size(), 8u);
        ASSERT_EQ(0, answer[6] << 8 | answer[7]);
        ASSERT_TRUE(KRN_RunUntil([] { return ImageGui(1) == 368; }, 4000));
        ASSERT_EQ(0, ws_->Code(1282, Hex("0001 00 0C")));
        ASSERT_TRUE(KRN_RunUntil([] { return ImageGui(1) == 288; }, 4000));
        EXPECT_EQ(GIMMEDIA_LOADING, MediaState(5));
        ErrorsAndStatuses(*ws_, 1);
        ASSERT_EQ(0, ws_->Code(17));
        ASSERT_TRUE(ReachesStatus(1, MIC_IMAGE_COMPLETE, kFlushTicks));
        ASSERT_TRUE(KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, kFlushTicks));
        KRN_ClockStep(100);
        const std::vector<std::string> ended = {"112/80", "128/16"};
        EXPECT_EQ(ended, ErrorsAndStatuses(*ws_, 1)) << Joined(ErrorsAndStatuses(*ws_, 1));
        ASSERT_EQ(0, ws_->Code(18));
        ExpectNothingHeld();
        MediaStatuses();
    }
    for (const bool end_first : {false, true}) {
        SCOPED_TRACE(end_first ? "Img End sent with the cancel" : "cancelled while it unloads the drum's plate");
        ASSERT_EQ(0, ws_->Code(1339, MediaLoad(5)));
        ASSERT_TRUE(KRN_RunUntil([] { return MediaState(5) == GIMMEDIA_LOADED; }, 4000));
        ErrorsAndStatuses(*ws_, 1);
        const u8 image = ws_->Send(1280, start);
        const u8 cancel = ws_->Send(1283, Hex("0001"));
        const u8 end = end_first ? ws_->Send(1281, Hex("0001")) : 0;
        ASSERT_GE(ws_->Response(image).size(), 8u);
        const Bytes answer = ws_->Response(cancel);
        ASSERT_GE(answer.size(), 8u);
        ASSERT_EQ(0, answer[6] << 8 | answer[7]);
        if (end_first) {
            // Refused while the cancel runs, or taken once the image has ended.
            const Bytes ended = ws_->Response(end);
            ASSERT_GE(ended.size(), 8u);
            const u16 code = static_cast<u16>(ended[6] << 8 | ended[7]);
            EXPECT_TRUE(code == 0 || code == 38227) << code;
        }
        ASSERT_TRUE(KRN_RunUntil([] { return ImageStatus(1) == 0 || ImageStatus(1) == MIC_IMAGE_COMPLETE; }, kFlushTicks));
        KRN_ClockStep(200);
        const std::vector<std::string> ended = {"48/64", "112/80", "error 38321", "128/16"};
        const std::vector<std::string> seen = ErrorsAndStatuses(*ws_, 1);
        EXPECT_EQ(ended, seen) << Joined(seen);
        if (ImageStatus(1) != 0) {
            EXPECT_EQ(Hex("01"), Payload(ws_->Command(1281, Hex("0001"))));
        }
        KRN_ClockStep(200);
        EXPECT_TRUE(ErrorsAndStatuses(*ws_, 1).empty());
        ASSERT_TRUE(FlushCompletes(kFlushTicks));
        ExpectNothingHeld();
        MediaStatuses();
    }
    {
        SCOPED_TRACE("the console's plot reset under a flush's cancel");
        ASSERT_EQ(0, ws_->Code(1280, start));
        ASSERT_TRUE(KRN_RunUntil([] { return ImageGui(1) == 368; }, 4000));
        ASSERT_EQ(0, ws_->Code(1282, Hex("0001 00 0C")));
        ASSERT_TRUE(ReachesStatus(1, GIM_IMAGE_IMAGING, 4000));
        ErrorsAndStatuses(*ws_, 1);
        ASSERT_EQ(0, ws_->Code(17));
        KRN_ClockStep(80);
        EXPECT_HAS(Command("plot reset"), "*** Command Complete");
        ASSERT_TRUE(ReachesStatus(1, MIC_IMAGE_COMPLETE, kFlushTicks));
        ASSERT_TRUE(KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, kFlushTicks));
        KRN_ClockStep(100);
        const std::vector<std::string> seen = ErrorsAndStatuses(*ws_, 1);
        const std::vector<std::string> ended = {"112/80", "128/16"};
        EXPECT_EQ(ended, seen) << Joined(seen);
        // Nor is the abort the image's error: Img End answers the one byte of
        // an image that ended without one.
        const Bytes end = ws_->Command(1281, Hex("0001"));
        ASSERT_GE(end.size(), 8u);
        EXPECT_EQ(0, end[6] << 8 | end[7]);
        EXPECT_EQ(1u, Payload(end).size()) << Payload(end).size();
        ASSERT_EQ(0, ws_->Code(18));
        ExpectNothingHeld();
    }
}

// A plot of a 200 mm test pattern cut short while it images, by Plot End,
// by a flush (the workstation's, or the console's `image flush`) or by the
// console's `plot reset`: the workstation is told it was cancelled, as an
// image job is, never that the plate was exposed, and the plot controller's
// late reports of it write nothing into the task it had. A flush right after
// Plot End, while the plot controller still winds the plot down, completes
// as one started once it has.
TEST_F(GimFlushLinkTest, PlotEndedEarlyIsReportedCancelledNeverExposed) {
    // Image 7 on instance 5: 2400 x 2400 dpi, 25400 x 200000 um, test pattern 12.
    const Bytes plot = Hex("0001 02 0005 0002 02 0007 0019 02 0960 001A 02 0960 "
                           "001B 04 00006338 001C 04 00030D40 0013 02 000C 0000");
    enum By { kFlushStart, kPlotEnd, kImageFlush, kPlotReset };
    const struct {
        const char* name;
        By by;
        UNSIGNED flush_after;  // ticks from Plot End to Flush Start
    } cases[] = {{"ended by a flush", kFlushStart, 0},
                 {"ended by Plot End, flushed at once", kPlotEnd, 0},
                 {"ended by Plot End, flushed 3 s later", kPlotEnd, 60},
                 {"ended by Plot End, flushed 60 s later", kPlotEnd, 1200},
                 {"ended by the console's image flush", kImageFlush, 0},
                 {"ended by the console's plot reset", kPlotReset, 0}};
    ASSERT_TRUE(Has(Command("access dev"), "*** Command Complete"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PlateLoaded(*ws_, 5, 2000));
        ASSERT_EQ(0, ws_->Code(1343, plot));
        ASSERT_TRUE(ReachesStatus(7, GIM_IMAGE_IMAGING, 4000));
        u8 task = 0;
        ASSERT_EQ(0, GIM_ImageTaskIndexFind(7, &task));
        switch (c.by) {
            case kFlushStart:
                ASSERT_EQ(0, ws_->Code(17));
                ASSERT_TRUE(KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, kFlushTicks));
                break;
            case kPlotEnd:
                ASSERT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0002 02 0007 0000")));
                if (c.flush_after != 0) KRN_ClockStep(c.flush_after);
                // The freed task keeps what Plot End left in it.
                EXPECT_EQ(0, GIM_Tasks[task].status.Status);
                EXPECT_EQ(0, GIM_Tasks[task].status.GuiStatus);
                break;
            case kImageFlush:
                EXPECT_HAS(RanToResult("image flush", kFlushTicks), "*** Command Complete");
                EXPECT_HAS(Command("image flush end"), "*** Command Complete");
                break;
            case kPlotReset:
                EXPECT_HAS(Command("plot reset"), "*** Command Complete");
                // The image keeps its task, ended, until its Plot End.
                KRN_ClockStep(40);
                EXPECT_EQ(GIM_IMAGE_COMPLETE, ImageStatus(7));
                EXPECT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0002 02 0007 0000")));
                break;
        }
        // Queried, the image is not reported exposed either (after the
        // console's flush main image control no longer knows it).
        u16 code = 0;
        const Bytes queried = ws_->Answer(4, Hex("0100 0007"), &code);
        if (c.by != kImageFlush) {
            ASSERT_EQ(0, code);
        }
        if (code == 0) {
            ASSERT_GE(queried.size(), 6u);
            EXPECT_NE(MIC_IMAGE_EXPOSURE_COMPLETE, queried[2] << 8 | queried[3]);
            EXPECT_NE(320, queried[4] << 8 | queried[5]);
        }
        if (c.by == kFlushStart)
            ASSERT_EQ(0, ws_->Code(18));
        else
            ASSERT_TRUE(FlushCompletes(kFlushTicks)) << "the flush after the plot's end never completed";
        std::vector<std::pair<u16, u16>> seen;
        std::string text;
        for (Bytes st = NextStatus(7, 20); st.size() >= 6; st = NextStatus(7, 20)) {
            seen.emplace_back(st[2] << 8 | st[3], st[4] << 8 | st[5]);
            text += std::to_string(seen.back().first) + "/" + std::to_string(seen.back().second) + " ";
        }
        for (auto [status, gui] : seen) {
            EXPECT_NE(MIC_IMAGE_EXPOSURE_COMPLETE, status) << text;
            EXPECT_NE(320, gui) << text;
        }
        ASSERT_GE(seen.size(), 3u) << text;
        const std::vector<std::pair<u16, u16>> end = {{GIM_IMAGE_IMAGING, 304}, {MIC_IMAGE_CANCEL_IN_PROGRESS, 80},
                                                      {GIM_IMAGE_COMPLETE, 16}};
        const std::vector<std::pair<u16, u16>> last(seen.end() - 3, seen.end());
        EXPECT_EQ(end, last) << text;
        // Nothing of the plot or the flush is left behind.
        ExpectNothingHeld();
    }
}

// A "Plot Start" that the plot controller refuses because its engine is
// busy with another sequence, after the image was told it started: right
// after the Plot End of a plot that images (its wind-down holds the engine),
// beside the console's test plot, and 0.3 s after an SR measurement began.
// The image ends in error with the controller's 38122 as a plot that fails
// at its start does, answers Query Status until its Plot End, and that Plot
// End leaves the sequence that holds the engine to run to its end.
TEST_F(GimFlushLinkTest, PlotStartTheEngineRefusesEndsItsImageAndKeepsItForPlotEnd) {
    // Image 7 (200 mm) and image 8 (10 mm) on instance 5: 2400 dpi, test pattern 12.
    const Bytes first = Hex("0001 02 0005 0002 02 0007 0019 02 0960 001A 02 0960 "
                            "001B 04 00006338 001C 04 00030D40 0013 02 000C 0000");
    const Bytes plot = Hex("0001 02 0005 0002 02 0008 0019 02 0960 001A 02 0960 "
                           "001B 04 00006338 001C 04 00002710 0013 02 000C 0000");
    constexpr u16 kBusy = 38122;  // "The '%s' sequence is currently being processed"
    enum Order { kAfterPlotEnd, kBesideConsolePlot, kAfterSrMeasure };
    const struct {
        const char* name;
        Order order;
    } cases[] = {{"Plot End of a plot that images, then Plot Start at once", kAfterPlotEnd},
                 {"the console's plot pattern 12 10 25 running", kBesideConsolePlot},
                 {"SR Measure Start, Plot Start 0.3 s later", kAfterSrMeasure}};
    ConsolePlotSetUp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PlateLoaded(*ws_, 5, 2000));
        switch (c.order) {
            case kAfterPlotEnd:
                ASSERT_EQ(0, ws_->Code(1343, first));
                ASSERT_TRUE(ReachesStatus(7, GIM_IMAGE_IMAGING, 4000));
                ASSERT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0002 02 0007 0000")));
                break;
            case kBesideConsolePlot: {
                console_.Fresh();
                const std::string keys = "plot pattern 12 10 25\r";
                KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
                ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("Monitor Plot started"); }, 400));
                break;
            }
            case kAfterSrMeasure:
                ASSERT_EQ(0, ws_->Code(1352, Hex("0008 04 00000005 0000")));
                KRN_ClockStep(6);
                break;
        }
        DrainStatus(8);
        ASSERT_EQ(0, ws_->CodeOnTheClock(1343, plot));
        KRN_ClockStep(20);
        // The controller's error, then the image's end in error.
        const Bytes error = ws_->Next([](const Bytes& p) {
            return p.size() >= 10 && p[5] == 3 && (p[6] << 8 | p[7]) == 0 && (p[8] << 8 | p[9]) == kBusy;
        });
        EXPECT_FALSE(error.empty()) << "no unsolicited 38122";
        const Road road = StatusRoad(8);
        const std::vector<std::tuple<u16, u16, u8>> ended = {{GIM_IMAGE_STARTING, 304, 0}, {GIM_IMAGE_ERROR, 16, 0}};
        EXPECT_EQ(ended, road.seen) << road.text;
        // Known, and in error, until its Plot End; so again later.
        for (int ask = 0; ask < 2; ++ask) {
            u16 code = 0;
            const Bytes queried = ws_->Answer(4, Hex("0100 0008"), &code);
            ASSERT_EQ(0, code);
            ASSERT_GE(queried.size(), 6u);
            EXPECT_EQ(Hex("0008 1010 0010"), Bytes(queried.begin(), queried.begin() + 6));
            KRN_ClockStep(100);
        }
        ASSERT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0002 02 0008 0000")));
        // What held the engine goes on to its end.
        if (c.order == kBesideConsolePlot) {
            ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 6000));
            EXPECT_HAS(console_.Fresh(), "*** Command Complete");
            EXPECT_HAS(Command("plot"), "Loaded media has been exposed");
        }
        if (c.order == kAfterSrMeasure) {
            EXPECT_TRUE(KRN_RunUntil([] { return GIMSR.state == GIMSR_COMPLETE; }, 6000)) << GIMSR.state;
            EXPECT_EQ(0, ws_->Code(1353));
        }
        ASSERT_TRUE(FlushCompletes(kFlushTicks)) << "the flush after the refused plot never completed";
        EXPECT_TRUE(StatusRoad(8).seen.empty()) << "image 8 reported again";
        ExpectNothingHeld();
    }
}

namespace {
// The carriage task stalls at its "entering plot mode" line: it takes no
// command, a stop neither, until the stall is over.
volatile bool g_carriage_stalled = false;
volatile bool g_carriage_back = false;
void CarriageStalling(const char* line) {
    MON_StringPrint(line);
    if (!g_carriage_stalled && std::strstr(line, "Carriage entering plot mode") != nullptr) {
        g_carriage_stalled = true;
        NU_Sleep(400);
        g_carriage_back = true;
    }
}
}  // namespace

// A console `plot reset` whose carriage is late with its stop (stalled 20
// s): the carriage takes a stop before anything else once it comes back
// and flushes the moves queued behind it, so a plot started after the
// reset gave up would meet it. A "Plot Start" then is refused by the plot
// controller as under any busy engine: 48/304, the unsolicited 38122 naming
// what still stops, "Plot reset (stopping carriage)", and 4112/16, while
// the carriage is still stalled; its Plot End frees the task, and once the
// carriage has stopped a Plot Start images to its end.
TEST_F(GimFlushLinkTest, PlotStartWhileAResetsLateCarriageStopIsOwedIsRefusedNamingIt) {
    const Bytes refused = Hex("0001 02 0005 0002 02 0008 0019 02 0960 001A 02 0960 "
                              "001B 04 00006338 001C 04 00002710 0013 02 000C 0000");
    const Bytes later = Hex("0001 02 0005 0002 02 0009 0019 02 0960 001A 02 0960 "
                            "001B 04 00006338 001C 04 00002710 0013 02 000C 0000");
    ConsolePlotSetUp();
    ASSERT_TRUE(PlateLoaded(*ws_, 5, 2000));
    ASSERT_TRUE(Has(Command("verbose level srv all CRG"), "*** Command Complete"));
    g_carriage_stalled = false;
    g_carriage_back = false;
    VBS_OutputHookSet(CarriageStalling);
    console_.Fresh();
    const std::string keys = "plot pattern 12 40 100\r";
    KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
    const bool stalled = KRN_RunUntil([] { return g_carriage_stalled; }, 4000);
    std::string reset;
    if (stalled) {
        console_.Fresh();
        const std::string line = "plot reset\r";
        KRN_ConsoleInject(line.c_str(), static_cast<UNSIGNED>(line.size()));
        KRN_RunUntil([&] { return console_.Seen("*** Command Failed: 33701"); }, 400);
        KRN_ClockStep(2);
    }
    reset = console_.Fresh();
    const bool up_front = !g_carriage_back;
    u16 start = 1;
    if (stalled) start = ws_->CodeOnTheClock(1343, refused);
    KRN_ClockStep(20);
    const bool still_stalled = !g_carriage_back;
    const bool back = KRN_RunUntil([] { return g_carriage_back; }, 400);
    KRN_ClockStep(20);
    VBS_OutputHookSet(nullptr);
    ASSERT_TRUE(stalled) << console_.Fresh();
    EXPECT_TRUE(up_front) << reset;
    EXPECT_HAS(reset, "[Plot ended; still stopping after 10 s: carriage]");
    ASSERT_EQ(0, start);
    EXPECT_TRUE(still_stalled) << "the refusal waited for the carriage";
    ASSERT_TRUE(back);
    const Bytes error = ws_->Next([](const Bytes& p) {
        return p.size() >= 10 && p[5] == 3 && (p[6] << 8 | p[7]) == 0 && (p[8] << 8 | p[9]) == 38122;
    });
    ASSERT_FALSE(error.empty()) << "no unsolicited 38122";
    const std::string named = "Plot reset (stopping carriage)";
    EXPECT_NE(std::search(error.begin(), error.end(), named.begin(), named.end()), error.end());
    const Road road = StatusRoad(8);
    const std::vector<std::tuple<u16, u16, u8>> ended = {{GIM_IMAGE_STARTING, 304, 0}, {GIM_IMAGE_ERROR, 16, 0}};
    EXPECT_EQ(ended, road.seen) << road.text;
    ASSERT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0002 02 0008 0000")));
    ASSERT_EQ(0, ws_->CodeOnTheClock(1343, later));
    ASSERT_TRUE(ReachesStatus(9, MIC_IMAGE_COMPLETE, 20000)) << StatusRoad(9).text;
    const Road images = StatusRoad(9);
    ASSERT_FALSE(images.seen.empty());
    EXPECT_EQ(std::make_tuple(u16{MIC_IMAGE_COMPLETE}, u16{320}, u8{100}), images.seen.back()) << images.text;
    ASSERT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0002 02 0009 0000")));
    ASSERT_TRUE(FlushCompletes(kFlushTicks));
    ExpectNothingHeld();
}

// An Img Start right after the Plot End of a plot that was imaging, on the
// one image task the Plot End freed: the image would take the plot's plate
// off while the plot winds down, and waits at 48/64 for the wind-down to
// end, then runs as any image (its plate's pre-unload, its load, its plot)
// to 128/16, neither suspended nor in error.
TEST_F(GimFlushLinkTest, ImgStartRightAfterPlotEndWaitsForTheWindDownThenRuns) {
    ConsolePlotSetUp();
    ASSERT_TRUE(PlateLoaded(*ws_, 5, 2000));
    const Bytes plot = Hex("0001 02 0005 0002 02 0007 0019 02 0960 001A 02 0960 "
                           "001B 04 00006338 001C 04 00030D40 0013 02 000C 0000");
    ASSERT_EQ(0, ws_->Code(1343, plot));
    ASSERT_TRUE(ReachesStatus(7, GIM_IMAGE_IMAGING, 4000));
    ASSERT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0002 02 0007 0000")));
    DrainStatus(7);
    while (!ws_->Unsolicited(0, 3).empty()) {
    }
    // Test pattern 12 over one inch by eight swaths.
    Bytes start = {0x00, 0x09, 0, 7, 0x0D};
    const Bytes list = Hex(std::string(kPlate) + " 1301 0C 0702 0960 2402 0700");
    start.insert(start.end(), list.begin(), list.end());
    ASSERT_EQ(0, ws_->Code(1280, start));
    ASSERT_EQ(0, ws_->Code(1282, Hex("0009 00 0C")));
    ASSERT_TRUE(ReachesStatus(9, MIC_IMAGE_COMPLETE, 40000)) << StatusRoad(9).text;
    const Road road = StatusRoad(9);
    ASSERT_FALSE(road.seen.empty());
    EXPECT_EQ(std::make_tuple(u16{GIM_IMAGE_STARTING}, u16{64}, u8{0}), road.seen.front()) << road.text;
    EXPECT_EQ(std::make_tuple(u16{MIC_IMAGE_COMPLETE}, u16{16}, u8{100}), road.seen.back()) << road.text;
    for (const auto& [status, gui, percent] : road.seen) {
        EXPECT_NE(MIC_IMAGE_SUSPENDED, status) << road.text;
        EXPECT_NE(GIM_IMAGE_ERROR, status) << road.text;
    }
    EXPECT_TRUE(ws_->Unsolicited(0, 3).empty()) << "an unsolicited error came";
    EXPECT_EQ(Hex("01"), Payload(ws_->Command(1281, Hex("0009"))));
    ASSERT_TRUE(FlushCompletes(kFlushTicks));
    ExpectNothingHeld();
}

// A Plot Start of another image while a plot runs on the one image task:
// refused for want of a task (38202), it leaves the running plot the
// parameters it was started with.
TEST_F(GimFlushLinkTest, PlotStartWithoutATaskLeavesTheRunningPlotItsParameters) {
    ConsolePlotSetUp();
    SecondPlotStartLeavesTheRunningPlotItsRecords(38202);
}

// A Plot Start of two images beside a running plot, refused for want of a
// task (38202: the running link plot holds the one task, or the second
// image finds none beside the console's plot), leaves the running plot to
// end as the plot of one image it is.
TEST_F(GimFlushLinkTest, TwoImagePlotStartWithoutATaskLeavesTheRunningPlotItsEnd) {
    ConsolePlotSetUp();
    RefusedTwoImagePlotStartLeavesTheRunningPlotItsEnd(38202);
}

// An id kept after its "Plot End" (protocol 39 on) names no image and holds
// no task: a second "Plot End" of it is answered and changes nothing, not
// the flush that runs on the task the id had, nor the console's plot that
// holds the plot controller.
TEST_F(GimFlushLinkTest, PlotEndOfAKeptIdLeavesAloneWhatRunsNow) {
    // Image 7 on instance 5: 2400 x 2400 dpi, 25400 x 10000 um, test pattern 12.
    const Bytes plot = Hex("0001 02 0005 0002 02 0007 0019 02 0960 001A 02 0960 "
                           "001B 04 00006338 001C 04 00002710 0013 02 000C 0000");
    const Bytes end = Hex("0002 02 0007 0000");
    const Bytes query = Hex("0100 0007");
    enum While { kFlush, kConsolePlot };
    const struct {
        const char* name;
        While running;
    } cases[] = {{"during a flush", kFlush}, {"beside the console's plot pattern 12 10 25", kConsolePlot}};
    ConsolePlotSetUp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PlateLoaded(*ws_, 5, 2000));
        ASSERT_EQ(0, ws_->Code(1343, plot));
        ASSERT_TRUE(ReachesStatus(7, MIC_IMAGE_COMPLETE, 20000));
        ASSERT_EQ(0, ws_->CodeOnTheClock(1344, end));
        // Kept: known, its status cleared.
        u16 code = 0;
        Bytes queried = ws_->Answer(4, query, &code);
        ASSERT_EQ(0, code);
        ASSERT_GE(queried.size(), 6u);
        EXPECT_EQ(Hex("0007 0000 0000"), Bytes(queried.begin(), queried.begin() + 6));
        KRN_ClockStep(200);  // the plot wound down
        if (c.running == kFlush) {
            console_.Fresh();
            ASSERT_EQ(0, ws_->Code(17));
            KRN_ClockStep(20);
            ASSERT_NE(MIC_FLUSH_COMPLETE, GIM_FlushStatus.Status) << "the flush ended before Plot End came";
        } else {
            console_.Fresh();
            const std::string keys = "plot pattern 12 10 25\r";
            KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
            ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("Monitor Plot started"); }, 400));
        }
        const u8 task_state = GIM_Tasks[0].status.Status;
        EXPECT_EQ(0, ws_->CodeOnTheClock(1344, end));
        EXPECT_EQ(task_state, GIM_Tasks[0].status.Status);
        if (c.running == kFlush) {
            ASSERT_TRUE(KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, kFlushTicks))
                << "the flush never completed";
            ASSERT_EQ(0, ws_->Code(18));
            // The flush did all its steps: the carriage is initialized.
            const std::string flushed = console_.Fresh();
            EXPECT_EQ(std::string::npos, flushed.find("Initialization canceled")) << flushed;
            const std::string carriage = Command("carriage");
            EXPECT_FALSE(Has(carriage, "NOT Initialized")) << carriage;
            EXPECT_FALSE(Has(carriage, "Position = invalid")) << carriage;
        } else {
            ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 6000));
            EXPECT_HAS(console_.Fresh(), "*** Command Complete");
            EXPECT_HAS(Command("plot"), "Loaded media has been exposed");
            ASSERT_TRUE(FlushCompletes(kFlushTicks)) << "the flush after the console's plot never completed";
        }
        ExpectNothingHeld();
    }
}

// A workstation's carriage move asked while the flush's home search brings
// the carriage home: the move is refused with 43313 and the search goes on,
// so the flush completes in the time the way home takes at `Ispeed`.
TEST_F(GimFlushLinkTest, CarriageMoveDuringTheFlushsHomeSearchIsRefusedAndTheFlushCompletes) {
    // Car Move to 300 mm at the maximum speed, then Car Move End.
    ASSERT_EQ(0, ws_->Code(20, Hex("00 00 0000 000493E0")));
    ASSERT_TRUE(KRN_RunUntil([] { return GIMCAR.meta == GIM_META_COMPLETE; }, 2000));
    ASSERT_EQ(0, ws_->Code(21));
    // The working zero lies 1 mm off the home tab: 301 mm at the default 15 mm/s.
    const UNSIGNED way_ticks = 301 * 20 / 15;
    const auto velocity = [] {
        s32 v = 0;
        KRN_RunAsTask([&] { CRG_VelocityGet(&v); });
        return v;
    };
    const UNSIGNED start = NU_Retrieve_Clock();
    ASSERT_EQ(0, ws_->Code(17));
    ASSERT_TRUE(KRN_RunUntil([&] { return velocity() == -15000; }, 200)) << "no home search at 15 mm/s";
    for (const u16 command : {u16{1315}, u16{1316}, u16{20}}) {
        const Bytes payload = command == 20 ? Hex("00 00 0000 000186A0") : Bytes{};
        EXPECT_EQ(CRG_ERR_INITIALIZING, ws_->Code(command, payload)) << command;
        KRN_ClockStep(10);
        EXPECT_EQ(-15000, velocity()) << "the search stood still after " << command;
    }
    ASSERT_TRUE(KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, 4 * way_ticks))
        << "the flush never completed";
    const UNSIGNED took = NU_Retrieve_Clock() - start;
    EXPECT_GE(took, way_ticks);
    EXPECT_LE(took, way_ticks + way_ticks / 5);
    ASSERT_EQ(0, ws_->Code(18));
    s32 position = -1;
    Run([&] { EXPECT_EQ(0, CRG_CarriagePositionGet(&position)); });
    EXPECT_EQ(0, position);
}

// The workstation's carriage and drum commands under the console's plot, after
// the flush that lets them move: each but the ends is refused with the plot
// controller's 38122 naming the sequence, before anything changes. The
// carriage goes on with the plot's own move and the drum at its speed, the
// remote machines stay ready, and the plot images its plate to its end.
TEST_F(GimFlushLinkTest, CarriageAndDrumCommandsAreRefusedWhileAPlotHoldsThem) {
    constexpr u16 kBusy = 38122;  // "The '%s' sequence is currently being processed"
    const struct {
        const char* name;
        u16 code;
        Bytes payload;
        u16 answer;
    } rows[] = {
        {"Car Move to 300 mm at the top speed", 20, Hex("00 00 0000 000493E0"), kBusy},
        {"Car Home", 1315, {}, kBusy},
        {"Car Away", 1316, {}, kBusy},
        {"Drum Init", 1309, {}, kBusy},
        {"Drum Move to 90 degrees at 50 RPM", 1310, Hex("00002328 01F4 01"), kBusy},
        {"Drum Spin at 50 RPM", 1311, Hex("01F4"), kBusy},
        {"Drum Stop", 1312, {}, kBusy},
        {"Drum Idle", 1313, {}, kBusy},
        // The ends change nothing: answered by the ready machines as ever.
        {"Car Move End", 21, {}, 0},
        {"Drum Cmd End", 1314, {}, GIM_ERR_UNEXPECTED_COMMAND},
    };
    ConsolePlotSetUp();
    // A plate on the drum for the console's plot: instance 5 loaded.
    ASSERT_TRUE(PlateLoaded(*ws_, 5, 2000));
    while (!ws_->Unsolicited(4, 3).empty()) {
    }
    console_.Fresh();
    std::string out;
    const auto until = [&](const std::string& text, UNSIGNED ticks) {
        return KRN_RunUntil(
            [&] {
                out += console_.Fresh();
                return Has(out, text);
            },
            ticks);
    };
    const std::string keys = "plot pattern 12 40 100\r";
    KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
    ASSERT_TRUE(until("Plot: Imaging in progress\n", 4000)) << out;
    const auto drum = [] {
        DRS_Status status{};
        KRN_RunAsTask([&] { DRS_DrumStatusGet(&status); });
        return status.velocity;
    };
    const auto carriage = [] {
        s32 v = 0;
        KRN_RunAsTask([&] { CRG_VelocityGet(&v); });
        return v;
    };
    const s32 spinning = drum();
    ASSERT_GT(std::abs(spinning), 100000) << "the plot's drum speed, in mRPM";
    const s32 scanning = carriage();
    ASSERT_NE(0, scanning) << "the plot's carriage runs";
    const u32 drum_state = GIMDRUM.state;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        u16 code = 0;
        const Bytes payload = ws_->Answer(r.code, r.payload, &code);
        EXPECT_EQ(r.answer, code);
        if (r.answer == kBusy) {
            const std::string named(payload.begin(), payload.end());
            EXPECT_NE(std::string::npos, named.find("Plot")) << named;
        }
        EXPECT_EQ(GIM_META_READY, GIMCAR.meta);
        EXPECT_EQ(1u, GIMCAR.zeda);  // ready: neither moving nor cut
        EXPECT_EQ(drum_state, GIMDRUM.state);
    }
    EXPECT_NEAR(spinning, drum(), 1000);
    EXPECT_EQ(scanning, carriage());
    EXPECT_TRUE(ws_->Unsolicited(4, 3).empty()) << "a carriage status changed under the plot";
    ASSERT_TRUE(until("*** Command", 20000)) << out;
    EXPECT_HAS(out, "(ID:1) Plot: Completed\n");
    EXPECT_HAS(out, "*** Command Complete");
    EXPECT_LACKS(out, "Plot: Aborted");
    EXPECT_HAS(Command("plot"), "Loaded media has been exposed");
    ASSERT_TRUE(FlushCompletes(kFlushTicks)) << "the flush after the plot never completed";
}

// A plate job (image 0x14: the slot's plate, test pattern 12 over one inch by
// eight swaths) that "Plot End" names while it waits for its parameters and
// again while it images: refused both times with nothing changed, the plot
// goes on, the plate is imaged whole and the job ends as any other.
TEST_F(GimFlushLinkTest, PlotEndOfAnImageJobIsRefusedAndTheJobEndsWhole) {
    Bytes start = {0x00, 0x14, 0, 7, 0x0D};
    const Bytes list = Hex(std::string(kPlate) + " 1301 0C 0702 0960 2402 0700");
    start.insert(start.end(), list.begin(), list.end());
    ASSERT_EQ(0, ws_->Code(1280, start));
    auto waits = [] {
        u8 task = 0;
        return GIM_ImageTaskIndexFind(0x14, &task) == 0 && GIM_Tasks[task].status.GuiStatus == 368;
    };
    ASSERT_TRUE(KRN_RunUntil(waits, 2000));
    const Bytes end_it = Hex("0002 02 0014 0000");
    EXPECT_EQ(38216, ws_->CodeOnTheClock(1344, end_it));
    EXPECT_EQ(GIM_IMAGE_STARTING, ImageStatus(0x14));
    EXPECT_TRUE(waits()) << "still waiting for its parameters";
    ASSERT_EQ(0, ws_->Code(1282, Hex("0014 00 0C")));
    ASSERT_TRUE(ReachesStatus(0x14, GIM_IMAGE_IMAGING, 4000));
    EXPECT_EQ(38216, ws_->CodeOnTheClock(1344, end_it));
    EXPECT_EQ(GIM_IMAGE_IMAGING, ImageStatus(0x14));
    ASSERT_TRUE(ReachesStatus(0x14, MIC_IMAGE_COMPLETE, 20000));
    const Road road = StatusRoad(0x14);
    ASSERT_FALSE(road.seen.empty());
    // The plate unloaded after its exposure: 128/16 with all of it imaged.
    EXPECT_EQ(std::make_tuple(u16{MIC_IMAGE_COMPLETE}, u16{16}, u8{100}), road.seen.back()) << road.text;
    // No error recorded: the answer is the one byte of a free task.
    const Bytes end = ws_->Command(1281, Hex("0014"));
    ASSERT_GE(end.size(), 8u);
    EXPECT_EQ(0, end[6] << 8 | end[7]);
    EXPECT_EQ(Hex("01"), Payload(end));
    EXPECT_EQ(GIM_ERR_INVALID_IMAGE_ID, ws_->Code(1281, Hex("0014")));
    ASSERT_TRUE(FlushCompletes(kFlushTicks));
}

// The image of a "Plot Start" plot is no image job: "Img Params", "Img
// Cancel" and "Img End" of its id are refused as an unknown image's, while
// it plots and after "Plot End", and the plot is imaged whole.
TEST_F(GimFlushLinkTest, ImageJobCommandsRefuseAPlotsImage) {
    // Image 7 on instance 5: 2400 x 2400 dpi, 25400 x 10000 um, test pattern 12.
    const Bytes plot = Hex("0001 02 0005 0002 02 0007 0019 02 0960 001A 02 0960 "
                           "001B 04 00006338 001C 04 00002710 0013 02 000C 0000");
    ASSERT_TRUE(PlateLoaded(*ws_, 5, 2000));
    ASSERT_EQ(0, ws_->Code(1343, plot));
    ASSERT_TRUE(ReachesStatus(7, GIM_IMAGE_IMAGING, 4000));
    const struct {
        u16 command;
        Bytes payload;
    } commands[] = {{1282, Hex("0007 00 0C")}, {1283, Hex("0007")}, {1281, Hex("0007")}};
    for (const auto& c : commands) EXPECT_EQ(GIM_ERR_INVALID_IMAGE_ID, ws_->Code(c.command, c.payload)) << c.command;
    ASSERT_TRUE(ReachesStatus(7, MIC_IMAGE_COMPLETE, 20000));
    const Road road = StatusRoad(7);
    ASSERT_FALSE(road.seen.empty());
    EXPECT_EQ(std::make_tuple(u16{MIC_IMAGE_COMPLETE}, u16{320}, u8{100}), road.seen.back()) << road.text;
    ASSERT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0002 02 0007 0000")));
    // From protocol version 39 the id stays known after Plot End.
    u16 code = 0;
    ws_->Answer(4, Hex("0100 0007"), &code);
    ASSERT_EQ(0, code);
    for (const auto& c : commands) EXPECT_EQ(GIM_ERR_INVALID_IMAGE_ID, ws_->Code(c.command, c.payload)) << c.command;
    ASSERT_TRUE(FlushCompletes(kFlushTicks));
}

// ---- One image id, one image ------------------------------------------------------------------

// A machine with the autoloader and the MCU: three image tasks (one per
// image group), so a second start of an id finds a task free.
class GimManyTasksTest : public GimFlushLinkTest {
  protected:
    void SetUp() override {
        FwEarlierStart([] {
            for (PRD_OptionId id : {PRD_OPT_AUTOLOADER, PRD_OPT_MCU}) ASSERT_EQ(PRD_OptionStoredSet(id, 1), 0) << id;
        });
        GimLinkTest::SetUp();
        ASSERT_EQ(3, GIM_TaskCount);
        // Slot 1 a plate named "Plate"; with the MCU the media handler
        // knows the medium by its name too.
        ConsolePlotSetUp();
        ASSERT_TRUE(Has(Command("prm mhmedia copy 1 Name Plate"), "*** Command Complete"));
        ASSERT_EQ(0, ws_->Code(15, Hex("03 00 4C")));
        Flush();
    }
    // Instance 5's plate on the drum, its load ended.
    void PlateOnDrum() {
        ASSERT_TRUE(PlateLoaded(*ws_, 5, 4000));
    }
    // A plot of test pattern 12 on instance 5 at 2400 dpi, 25.4 mm by
    // `subscan_um`.
    static Bytes Plot(u16 id, u32 subscan_um) {
        Bytes p = Hex("0001 02 0005 0002 02");
        p.insert(p.end(), {static_cast<u8>(id >> 8), static_cast<u8>(id)});
        const Bytes sizes = Hex("0019 02 0960 001A 02 0960 001B 04 00006338 001C 04");
        p.insert(p.end(), sizes.begin(), sizes.end());
        p.insert(p.end(), {static_cast<u8>(subscan_um >> 24), static_cast<u8>(subscan_um >> 16),
                           static_cast<u8>(subscan_um >> 8), static_cast<u8>(subscan_um)});
        const Bytes rest = Hex("0013 02 000C 0000");
        p.insert(p.end(), rest.begin(), rest.end());
        return p;
    }
    // Group Start of one image (head 1, plate 1).
    static Bytes Group(u16 group, u16 id) {
        return {static_cast<u8>(group >> 8), static_cast<u8>(group), 1, 4, 0x0D, static_cast<u8>(id >> 8),
                static_cast<u8>(id), 1, 1};
    }
    // What names the id: the tasks whose image has it, and the started
    // groups that list it.
    static int Holders(u16 id) {
        int n = 0;
        for (u8 t = 0; t < GIM_TaskCount; ++t)
            if (GIM_Tasks[t].image_id == id && GIM_Tasks[t].kept == 0) ++n;
        for (u8 i = 0; i < GIM_GroupMax; ++i)
            for (u8 k = 0; GIM_Groups[i].id != 0 && k < GIM_Groups[i].count; ++k)
                if (GIM_Groups[i].image_ids[k] == id && GIM_Tasks[GIM_Groups[i].images[k].task].image_id != id) ++n;
        return n;
    }
    // The image and GUI status "Query Status" 256 answers for the id.
    std::pair<u16, u16> Queried(u16 id, u16* code) {
        const Bytes q = ws_->Answer(4, {0x01, 0x00, static_cast<u8>(id >> 8), static_cast<u8>(id)}, code);
        if (*code != 0 || q.size() < 6) return {0xFFFF, 0xFFFF};
        return {static_cast<u16>(q[2] << 8 | q[3]), static_cast<u16>(q[4] << 8 | q[5])};
    }
};

// Each start (Img Start, Plot Start, Group Start) naming an id that an image
// started before holds is refused at once with 38204 "Image task is busy",
// whatever started the first; the first goes on under its id alone, and its
// own commands reach it. One order a machine.
enum class IdStart { kImg, kPlot, kGroup };
struct IdOrder {
    const char* name;
    IdStart first;
    IdStart second;
};
class GimSecondStartTest : public GimManyTasksTest, public ::testing::WithParamInterface<IdOrder> {};

TEST_P(GimSecondStartTest, IsRefusedAndTheFirstKeepsTheId) {
    const IdOrder& o = GetParam();
    constexpr u16 id = 9;
    u16 group = 1;
    if (o.first == IdStart::kPlot || o.second == IdStart::kPlot) PlateOnDrum();
    const auto start = [&](IdStart kind) -> u16 {
        switch (kind) {
            case IdStart::kImg: return PlateStart(id, 0);
            case IdStart::kPlot: return ws_->CodeOnTheClock(1343, Plot(id, 200000));
            case IdStart::kGroup: return ws_->Code(1321, Group(group++, id));
        }
        return 0xFFFF;
    };
    ASSERT_EQ(0, start(o.first));
    u16 code = 0;
    const std::pair<u16, u16> before = Queried(id, &code);
    KRN_ClockStep(2);
    EXPECT_EQ(GIM_ERR_IMAGE_ID_HELD, start(o.second));
    EXPECT_EQ(1, Holders(id));
    // The first image, and nothing else, under the id.
    if (o.first != IdStart::kGroup) {
        EXPECT_EQ(0, code);
        u16 now = 0;
        const std::pair<u16, u16> after = Queried(id, &now);
        EXPECT_EQ(0, now);
        EXPECT_EQ(before.first, after.first) << after.second;
    }
    if (o.first == IdStart::kImg) {
        EXPECT_EQ(0, ws_->Code(1283, {0, id})) << "Img Cancel did not reach the image";
    }
    if (o.first == IdStart::kPlot) {
        EXPECT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0002 02 0009 0000")));
        EXPECT_EQ(0, Holders(id)) << "Plot End left an image under the id";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, GimSecondStartTest,
    ::testing::Values(IdOrder{"ImgImg", IdStart::kImg, IdStart::kImg},
                      IdOrder{"PlotPlot", IdStart::kPlot, IdStart::kPlot},
                      IdOrder{"PlotImg", IdStart::kPlot, IdStart::kImg},
                      IdOrder{"ImgPlot", IdStart::kImg, IdStart::kPlot},
                      IdOrder{"GroupGroup", IdStart::kGroup, IdStart::kGroup},
                      IdOrder{"GroupPlot", IdStart::kGroup, IdStart::kPlot},
                      IdOrder{"PlotGroup", IdStart::kPlot, IdStart::kGroup},
                      IdOrder{"ImgGroup", IdStart::kImg, IdStart::kGroup}),
    [](const ::testing::TestParamInfo<IdOrder>& info) { return std::string(info.param.name); });

// An id kept after "Plot End" for queries (protocol 39 on) names no image:
// a start may name it again, and then its queries and commands reach the
// new image alone, even when the kept id's task is taken by another start
// (a group here) and the new image runs on another task.
TEST_F(GimManyTasksTest, IdKeptAfterPlotEndNamesTheNextImageOfIt) {
    PlateOnDrum();
    ASSERT_EQ(0, ws_->CodeOnTheClock(1343, Plot(4, 10000)));
    ASSERT_TRUE(ReachesStatus(4, MIC_IMAGE_COMPLETE, 20000));
    ASSERT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0002 02 0004 0000")));
    u16 code = 0;
    EXPECT_EQ(std::make_pair(u16{0}, u16{0}), Queried(4, &code));
    ASSERT_EQ(0, code) << "the id is kept";
    // Group 1 takes the plot's task, image 4 starts on the next.
    ASSERT_EQ(0, ws_->Code(1321, Group(1, 11)));
    ASSERT_EQ(0, PlateStart(4, 0));
    const std::pair<u16, u16> queried = Queried(4, &code);
    ASSERT_EQ(0, code);
    EXPECT_NE(0, queried.first) << "Query Status answered the kept id, not the new image";
    EXPECT_EQ(0, ws_->Code(1283, Hex("0004"))) << "Img Cancel did not reach the new image";
}

// An id kept after its "Plot End" on the first task, while an image job
// that started beside the plot images on the next: a second "Plot End" of
// the kept id is answered and leaves the job's plot to image its plate whole.
TEST_F(GimManyTasksTest, PlotEndOfAKeptIdLeavesAnImageJobsPlotAlone) {
    PlateOnDrum();
    ASSERT_EQ(0, ws_->CodeOnTheClock(1343, Plot(4, 10000)));
    ASSERT_TRUE(ReachesStatus(4, MIC_IMAGE_COMPLETE, 20000));
    // Image 0x14: the slot's plate, test pattern 12 over one inch by eight swaths.
    Bytes start = {0x00, 0x14, 0, 7, 0x0D};
    const Bytes list = Hex(std::string(kPlate) + " 1301 0C 0702 0960 2402 0700");
    start.insert(start.end(), list.begin(), list.end());
    ASSERT_EQ(0, ws_->Code(1280, start));
    const Bytes end = Hex("0002 02 0004 0000");
    ASSERT_EQ(0, ws_->CodeOnTheClock(1344, end));
    ASSERT_EQ(0, ws_->Code(1282, Hex("0014 00 0C")));
    ASSERT_TRUE(ReachesStatus(0x14, GIM_IMAGE_IMAGING, 4000));
    EXPECT_EQ(0, ws_->CodeOnTheClock(1344, end));
    JobEndsWholeAndAFlushCompletes(0x14);
}

// An image job from bay 1 started while a workstation's plot images the
// plate on the drum (instance 5, no image's) would take that plate off
// before its own load: it waits its turn at 48/64, neither suspended nor in
// error, and the plot images the plate whole.
class GimJobBesideAPlotTest : public GimManyTasksTest {
  protected:
    static constexpr u16 kPlot = 7;
    static constexpr u16 kJob = 9;
    // Image 7 plots 200 mm of instance 5; bay 1 holds plates of slot 1's
    // medium; Img Start of image 9 from bay 1 (test pattern 12 over one inch
    // by eight swaths) and its Img Params follow while the plot images.
    void JobStartedBesideThePlot() {
        PlateOnDrum();
        const std::string bay = RanToResult("bay 1 load 10 m 1030 s 800 t 300 mi 1", 20000);
        ASSERT_TRUE(Has(bay, "*** Command Complete")) << bay;
        ASSERT_EQ(0, ws_->CodeOnTheClock(1343, Plot(kPlot, 200000)));
        ASSERT_TRUE(ReachesStatus(kPlot, GIM_IMAGE_IMAGING, 4000)) << StatusRoad(kPlot).text;
        Bytes start = {0x00, kJob, 0, 8, 0x0D};
        const Bytes list = Hex(std::string(kPlate) + " 1301 0C 0702 0960 2402 0700 3101 01");
        start.insert(start.end(), list.begin(), list.end());
        ASSERT_EQ(0, ws_->Code(1280, start));
        ASSERT_EQ(0, ws_->Code(1282, Hex("0009 00 0C")));
    }
    // The plot runs to its end and images the plate whole.
    void PlotImagesThePlateWhole() {
        ASSERT_TRUE(ReachesStatus(kPlot, MIC_IMAGE_COMPLETE, 30000)) << StatusRoad(kPlot).text;
        const Road plot = StatusRoad(kPlot);
        ASSERT_FALSE(plot.seen.empty());
        EXPECT_EQ(std::make_tuple(u16{MIC_IMAGE_COMPLETE}, u16{320}, u8{100}), plot.seen.back()) << plot.text;
    }
    // The unsolicited errors that came, but the fresh store's 38354 of the
    // first flush.
    std::vector<u16> Errors() {
        std::vector<u16> codes;
        for (Bytes p = ws_->Unsolicited(0, 3); p.size() >= 10; p = ws_->Unsolicited(0, 3))
            if (const u16 code = static_cast<u16>(p[8] << 8 | p[9]); code != 38354) codes.push_back(code);
        return codes;
    }
};

// The job goes on once the plot's sequence has left the engine: it takes
// plate 5 off, loads its own from the bay and runs to its end, 128/16 with
// the whole image, and ends without an error.
TEST_F(GimJobBesideAPlotTest, WaitsForTheLinkPlotAndThenRunsToItsEnd) {
    JobStartedBesideThePlot();
    PlotImagesThePlateWhole();
    const Road waited = StatusRoad(kJob);
    const std::vector<std::tuple<u16, u16, u8>> waiting = {{GIM_IMAGE_STARTING, 64, 0}};
    EXPECT_EQ(waiting, waited.seen) << waited.text;
    ASSERT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0002 02 0007 0000")));
    ASSERT_TRUE(ReachesStatus(kJob, MIC_IMAGE_COMPLETE, 40000)) << StatusRoad(kJob).text;
    const Road job = StatusRoad(kJob);
    ASSERT_FALSE(job.seen.empty());
    EXPECT_EQ(std::make_tuple(u16{MIC_IMAGE_COMPLETE}, u16{16}, u8{100}), job.seen.back()) << job.text;
    for (const auto& [status, gui, percent] : job.seen) {
        EXPECT_NE(MIC_IMAGE_SUSPENDED, status) << job.text;
        EXPECT_NE(GIM_IMAGE_ERROR, status) << job.text;
    }
    EXPECT_EQ(std::vector<u16>{}, Errors());
    u16 code = 0;
    EXPECT_EQ(Hex("01"), ws_->Answer(1281, Hex("0009"), &code));
    EXPECT_EQ(0, code);
    ASSERT_TRUE(FlushCompletes(kFlushTicks));
    ExpectNothingHeld();
}

// Cancelled while it waits, the job ends at once with nothing of its own to
// take back (no load was asked, so no scheduler's cancel comes), and leaves
// plate 5 to the plot: the plate is imaged whole and stays on the drum.
TEST_F(GimJobBesideAPlotTest, CancelledWhileItWaitsEndsAndLeavesThePlateToThePlot) {
    JobStartedBesideThePlot();
    KRN_ClockStep(100);
    ASSERT_EQ(0, ws_->Code(1283, Hex("0009")));
    ASSERT_TRUE(ReachesStatus(kJob, MIC_IMAGE_COMPLETE, 2000)) << StatusRoad(kJob).text;
    const Road job = StatusRoad(kJob);
    const std::vector<std::tuple<u16, u16, u8>> cancelled = {
        {GIM_IMAGE_STARTING, 64, 0}, {MIC_IMAGE_CANCEL_IN_PROGRESS, 80, 0}, {MIC_IMAGE_COMPLETE, 16, 0}};
    EXPECT_EQ(cancelled, job.seen) << job.text;
    u16 code = 0;
    EXPECT_EQ(Hex("01"), ws_->Answer(1281, Hex("0009"), &code));
    EXPECT_EQ(0, code);
    PlotImagesThePlateWhole();
    ASSERT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0002 02 0007 0000")));
    KRN_ClockStep(2000);
    EXPECT_EQ(std::vector<u16>{}, Errors());
    Run([] {
        u16 instance = 0;
        EXPECT_EQ(0, MDS_DrumMediaInstanceGet(&instance));
        EXPECT_EQ(5, instance) << "the plate left the drum after the job was cancelled";
        EXPECT_EQ(nullptr, MDS_ScheduleHead) << "a request of the cancelled job is still scheduled";
    });
    ASSERT_TRUE(FlushCompletes(kFlushTicks));
    ExpectNothingHeld();
}

// A Flush Start while the job waits cancels it as any running image (112/80,
// then 128/16, with no error) and cuts the plot short; the flush completes
// and leaves nothing held.
TEST_F(GimJobBesideAPlotTest, FlushWhileItWaitsEndsItAndCompletes) {
    JobStartedBesideThePlot();
    KRN_ClockStep(100);
    u16 code = 0;
    ASSERT_EQ(Hex("01"), ws_->Answer(17, {}, &code));
    ASSERT_EQ(0, code);
    ASSERT_TRUE(KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, kFlushTicks));
    const Road job = StatusRoad(kJob);
    const std::vector<std::tuple<u16, u16, u8>> cancelled = {
        {GIM_IMAGE_STARTING, 64, 0}, {MIC_IMAGE_CANCEL_IN_PROGRESS, 80, 0}, {MIC_IMAGE_COMPLETE, 16, 0}};
    EXPECT_EQ(cancelled, job.seen) << job.text;
    const Road plot = StatusRoad(kPlot);
    ASSERT_FALSE(plot.seen.empty());
    EXPECT_EQ(MIC_IMAGE_COMPLETE, std::get<0>(plot.seen.back())) << plot.text;
    EXPECT_EQ(16, std::get<1>(plot.seen.back())) << plot.text;
    EXPECT_EQ(std::vector<u16>{}, Errors());
    EXPECT_EQ(0, ws_->Code(18));
    ExpectNothingHeld();
}

// A bay job aborted from the console as its plate is grabbed (48/48): each
// media device the abort cuts suspends with 35779, the part that had done
// its steps as well as the one that waits for it, and a check the abort
// kept from running as well. Once the abort is cleared each offers Resume,
// which starts the cut step again, and the job runs on to its end, 128/16
// with the whole image: with the abort at once or a tenth of a second
// later (the picker and fetcher then start their next commands under it),
// after a job that ran to its end before it (the drum's brake, released by
// that job's plot, holds the abort back from the media devices as long),
// and beside a job from another bay whose plate is on the drum (that one's
// image prompt answered Eject, and the image ended by its Img End once it
// has told its end). Each image is told one end, and a job after them
// images its plate. With that Img End held back, the bay-2 job waits for
// the drum the ended job's plate stays on in "Plate wait" (48/64) and goes
// on once the Img End has the plate taken off; an Img Cancel sent while it
// waits ends it 112/80 and, once the drum is free, with its plate taken off
// the load table (40507, Media Removed), 128/16.
struct BayAbortRoad {
    const char* name;
    bool earlier;    // a bay-1 job ran to its end first
    bool beside;     // a bay-1 job on the drum beside the bay-2 job aborted at its grab
    UNSIGNED after;  // ticks from the grab to the abort
    bool end_late = false;  // the drum job's Img End waits until the bay-2 job waits for the drum
    bool cancel = false;    // and the bay-2 job is cancelled while it waits
};
void PrintTo(const BayAbortRoad& road, std::ostream* os) { *os << road.name; }

class GimBayJobAbortedAtTheGrabTest : public GimManyTasksTest, public ::testing::WithParamInterface<BayAbortRoad> {
  protected:
    // Img Start of a bay job of test pattern 12 and its Img Params.
    void BayJobStarted(u16 id, u8 bay) {
        const u8 hi = static_cast<u8>(id >> 8), lo = static_cast<u8>(id);
        Bytes start = {hi, lo, 0, 8, 0x0D};
        const Bytes list = Hex(std::string(kPlate) + " 1301 0C 0702 0960 2402 0700 3101");
        start.insert(start.end(), list.begin(), list.end());
        start.push_back(bay);
        ASSERT_EQ(0, ws_->Code(1280, start));
        ASSERT_EQ(0, ws_->Code(1282, Bytes{hi, lo, 0x00, 0x0C}));
    }
    // The job images its plate whole, told its end once; its Img End is
    // answered without error. The statuses it was told go to `told`.
    void EndsWhole(u16 id, Road* told = nullptr) {
        ASSERT_TRUE(ReachesStatus(id, MIC_IMAGE_COMPLETE, 60000)) << StatusRoad(id).text;
        const Road road = StatusRoad(id);
        if (told != nullptr) *told = road;
        ASSERT_FALSE(road.seen.empty());
        EXPECT_EQ(std::make_tuple(u16{MIC_IMAGE_COMPLETE}, u16{16}, u8{100}), road.seen.back()) << road.text;
        EXPECT_EQ(1, Ends(road)) << road.text;
        u16 code = 0;
        EXPECT_EQ(Hex("01"), ws_->Answer(1281, Bytes{static_cast<u8>(id >> 8), static_cast<u8>(id)}, &code));
        EXPECT_EQ(0, code);
    }
    // The ends an image was told; an error's status repeated after its
    // unsolicited error is the same end.
    static int Ends(const Road& road) {
        int n = 0;
        u16 last = 0;
        for (const auto& [status, gui, percent] : road.seen) {
            n += (status == MIC_IMAGE_COMPLETE || status == GIM_IMAGE_ERROR) && status != last;
            last = status;
        }
        return n;
    }
    static bool Over(u16 id) { return ImageStatus(id) == MIC_IMAGE_COMPLETE || ImageStatus(id) == GIM_IMAGE_ERROR; }
    // The type of the prompt in `slot` (260 an image's, 267 a medium's).
    static u16 PromptType(u8 slot) {
        u8 info[RIF_PAYLOAD_MAX] = {};
        u16 length = 0;
        if (WMD_PromptInfoBuild(slot, info, &length) != 0) return 0;
        return static_cast<u16>(info[2] << 8 | info[3]);
    }
};

TEST_P(GimBayJobAbortedAtTheGrabTest, RunsOnAfterResume) {
    const BayAbortRoad& c = GetParam();
    for (int bay = 1; bay <= (c.beside ? 2 : 1); ++bay) {
        const std::string out = RanToResult("bay " + std::to_string(bay) + " load 10 m 1030 s 800 t 300 mi 1", 20000);
        ASSERT_TRUE(Has(out, "*** Command Complete")) << out;
    }
    if (c.earlier) {
        BayJobStarted(0x12, 1);
        EndsWhole(0x12);
    }
    const u16 grabbed = c.beside ? 0x42 : 0x11, drum = 0x41;
    if (c.beside) {
        BayJobStarted(drum, 1);
        BayJobStarted(grabbed, 2);
        ASSERT_TRUE(KRN_RunUntil([=] { return ImageGui(drum) == 288 && ImageGui(grabbed) == 48; }, 20000))
            << StatusRoad(drum).text << "\n" << StatusRoad(grabbed).text;
    } else {
        BayJobStarted(grabbed, 1);
        ASSERT_TRUE(KRN_RunUntil([=] { return ImageGui(grabbed) == 48; }, 20000)) << StatusRoad(grabbed).text;
    }
    KRN_ClockStep(c.after);
    const std::string aborted = RanToResult("abort", 2000);
    ASSERT_TRUE(ReachesStatus(grabbed, MIC_IMAGE_SUSPENDED, 4000)) << aborted << StatusRoad(grabbed).text;
    const std::string cleared = RanToResult("abort clear", 2000);
    ASSERT_TRUE(Has(cleared, "*** Command Complete")) << cleared;
    bool drum_ended = !c.beside;
    bool cancelled = false, removed = false;
    int resumed = 0;
    for (int rounds = 0; rounds < 12 && !Over(grabbed); ++rounds) {
        ASSERT_TRUE(KRN_RunUntil(
            [&] { return Over(grabbed) || ShownSlot() != WMD_PROMPT_NONE || (!drum_ended && Over(drum)); }, 60000))
            << "neither a prompt nor an end: " << StatusRoad(grabbed).text;
        // With its Img End held back, the ended job waits while a prompt
        // is shown: the bay-2 job's prompts come first.
        if (!drum_ended && Over(drum) && !(c.end_late && ShownSlot() != WMD_PROMPT_NONE)) {
            if (c.end_late) {
                // Resumed, the bay-2 job's plate waits for the drum, which
                // the ended job's plate holds until its Img End.
                ASSERT_TRUE(KRN_RunUntil(
                    [&] {
                        return ShownSlot() != WMD_PROMPT_NONE ||
                               (ImageStatus(grabbed) == GIM_IMAGE_STARTING && ImageGui(grabbed) == 64);
                    },
                    60000))
                    << "no Plate wait: " << StatusRoad(grabbed).text;
                if (ShownSlot() != WMD_PROMPT_NONE) continue;
                KRN_ClockStep(1000);
                EXPECT_EQ(64, ImageGui(grabbed)) << StatusRoad(grabbed).text;
                EXPECT_TRUE(Over(drum));
                if (c.cancel) {
                    ASSERT_EQ(0, ws_->Code(1283, Bytes{0, static_cast<u8>(grabbed)}));
                    ASSERT_TRUE(ReachesStatus(grabbed, MIC_IMAGE_CANCEL_IN_PROGRESS, 4000))
                        << StatusRoad(grabbed).text;
                    cancelled = true;
                }
            }
            const Road road = StatusRoad(drum);
            EXPECT_EQ(1, Ends(road)) << road.text;
            const Bytes end = ws_->Command(1281, Bytes{0, static_cast<u8>(drum)});
            ASSERT_GE(end.size(), 8u);
            EXPECT_EQ(0, end[6] << 8 | end[7]) << "Img End refused";
            drum_ended = true;
            continue;
        }
        if (Over(grabbed)) break;
        KRN_ClockStep(2);
        const u8 slot = ShownSlot();
        if (PromptType(slot) == WMD_STATUS_PROMPT) {
            Run([slot] { GIM_SuspendButtonPress(slot, 130); });  // Eject
            continue;
        }
        u16 code = 0;
        const char* use = nullptr;
        Run([&] { ASSERT_EQ(0, GIM_SuspendShownInfoGet(&code, &use)); });
        if (cancelled && code == 40507) {
            Run([slot] { GIM_SuspendButtonPress(slot, 131); });  // Media Removed
            removed = true;
            continue;
        }
        EXPECT_EQ(35779, code);  // "User issued an abort, ..."
        ASSERT_NE(nullptr, use);
        EXPECT_NE(nullptr, std::strstr(use, "'Resume'")) << use;
        Run([slot] { GIM_SuspendButtonPress(slot, 133); });  // Resume
        ++resumed;
    }
    EXPECT_GE(resumed, 1);
    Road waited;
    if (c.cancel) {
        ASSERT_TRUE(ReachesStatus(grabbed, MIC_IMAGE_COMPLETE, 60000)) << StatusRoad(grabbed).text;
        waited = StatusRoad(grabbed);
        ASSERT_FALSE(waited.seen.empty());
        EXPECT_EQ(std::make_tuple(u16{MIC_IMAGE_CANCEL_IN_PROGRESS}, u16{80}, u8{0}), waited.seen.end()[-2])
            << waited.text;
        EXPECT_EQ(std::make_tuple(u16{MIC_IMAGE_COMPLETE}, u16{16}, u8{0}), waited.seen.back()) << waited.text;
        EXPECT_TRUE(removed) << "its plate was not asked off the load table";
        u16 code = 0;
        ws_->Answer(1281, Bytes{0, static_cast<u8>(grabbed)}, &code);
        EXPECT_EQ(0, code);
    } else {
        EndsWhole(grabbed, &waited);
    }
    EXPECT_TRUE(drum_ended);
    if (c.end_late) {
        // Resumed at 48/48, it waits at 48/64 and goes on from 48/48 (or ends 112/80).
        const auto& seen = waited.seen;
        const auto suspended = std::find_if(seen.rbegin(), seen.rend(), [](const auto& s) {
            return std::get<0>(s) == MIC_IMAGE_SUSPENDED;
        });
        ASSERT_NE(seen.rend(), suspended) << waited.text;
        using Seen = std::vector<std::tuple<u16, u16, u8>>;
        const Seen after(suspended.base(), seen.end());
        const Seen wanted = {{GIM_IMAGE_STARTING, 48, 0},
                             {GIM_IMAGE_STARTING, 64, 0},
                             c.cancel ? std::make_tuple(u16{MIC_IMAGE_CANCEL_IN_PROGRESS}, u16{80}, u8{0})
                                      : std::make_tuple(u16{GIM_IMAGE_STARTING}, u16{48}, u8{0})};
        const Seen first(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(3, after.size())));
        EXPECT_EQ(wanted, first) << waited.text;
    }
    BayJobStarted(0x13, 1);
    EndsWhole(0x13);
}

INSTANTIATE_TEST_SUITE_P(Roads, GimBayJobAbortedAtTheGrabTest,
                         ::testing::Values(BayAbortRoad{"FirstJob", false, false, 0},
                                           BayAbortRoad{"FirstJobAbortedATenthLater", false, false, 2},
                                           BayAbortRoad{"AfterAnEarlierJob", true, false, 0},
                                           BayAbortRoad{"BesideAJobOnTheDrum", false, true, 0},
                                           BayAbortRoad{"BesideAJobOnTheDrumEndedLate", false, true, 0, true},
                                           BayAbortRoad{"CancelledBesideAJobOnTheDrum", false, true, 0, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A bay job (image 11) and, 0.3 s after its start, a Media Load Start of
// instance 5 whose plate is readied behind it; the job is cancelled once
// its plate is on the drum (48/368). The job ends 112/80, 128/16, and no
// prompt follows its end: instance 5's plate, on the load table by then,
// is its own load's, not one an abort left there, and its load runs on to
// 267 state 2.
TEST_F(GimManyTasksTest, BayJobCancelledWithALoadBehindItLeavesThatLoadToRunOn) {
    const std::string bay = RanToResult("bay 1 load 10 m 1030 s 800 t 300 mi 1", 20000);
    ASSERT_TRUE(Has(bay, "*** Command Complete")) << bay;
    Bytes start = {0x00, 0x0B, 0, 8, 0x0D};
    const Bytes list = Hex(std::string(kPlate) + " 1301 0C 0702 0960 2402 0700 3101 01");
    start.insert(start.end(), list.begin(), list.end());
    ASSERT_EQ(0, ws_->Code(1280, start));
    KRN_ClockStep(30);
    ASSERT_EQ(0, ws_->Code(1339, MediaLoad(5)));
    ASSERT_TRUE(KRN_RunUntil([] { return ImageGui(0x0B) == 368; }, 20000)) << StatusRoad(0x0B).text;
    KRN_ClockStep(500);
    console_.Fresh();
    ASSERT_EQ(0, ws_->Code(1283, Hex("000B")));
    ASSERT_TRUE(ReachesStatus(0x0B, MIC_IMAGE_COMPLETE, 30000)) << StatusRoad(0x0B).text;
    const bool loaded = KRN_RunUntil([] { return ShownSlot() != WMD_PROMPT_NONE || MediaState(5) == GIMMEDIA_LOADED; },
                                     30000);
    const std::string out = console_.Fresh();
    EXPECT_EQ(std::string::npos, out.find("**** Suspended")) << out;
    EXPECT_EQ(WMD_PROMPT_NONE, ShownSlot());
    ASSERT_TRUE(loaded) << out;
    const Road job = StatusRoad(0x0B);
    const std::vector<std::tuple<u16, u16, u8>> tail = {{MIC_IMAGE_CANCEL_IN_PROGRESS, 80, 0},
                                                        {MIC_IMAGE_COMPLETE, 16, 0}};
    ASSERT_GE(job.seen.size(), 2u) << job.text;
    const std::vector<std::tuple<u16, u16, u8>> last(job.seen.end() - 2, job.seen.end());
    EXPECT_EQ(tail, last) << job.text;
    const std::vector<std::pair<u16, u16>> told = {{5, 1}, {5, 2}};
    EXPECT_EQ(told, MediaStatuses());
    EXPECT_EQ(0, ws_->Code(1340, InstanceTag(5)));
    EXPECT_EQ(Hex("01"), Payload(ws_->Command(1281, Hex("000B"))));
}

// With a task free for it, a Plot Start of another image while a plot runs
// is refused by the busy plot controller: its image ends 4112/16 as such a
// plot does, and the running plot images its own parameters to its end.
TEST_F(GimManyTasksTest, PlotStartTheControllerRefusesLeavesTheRunningPlotItsParameters) {
    SecondPlotStartLeavesTheRunningPlotItsRecords(0);
}

// With tasks free for both images, a Plot Start of two images beside a
// running plot is refused by the busy plot controller: its images end
// 4112/16, and the running plot ends as the plot of one image it is.
TEST_F(GimManyTasksTest, TwoImagePlotStartTheControllerRefusesLeavesTheRunningPlotItsEnd) {
    RefusedTwoImagePlotStartLeavesTheRunningPlotItsEnd(0);
}

// The dual-plate machine, its option switched on after a start without it
// (which stored the single-plate drum's pins), with two 450 x 300 mm plates
// loaded by Media Load Start with media position 3.
class GimDualPlateTest : public GimFlushLinkTest {
  protected:
    void SetUp() override {
        FwEarlierStart([] { ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_DUAL_PLATE, 1), 0); });
        GimFlushLinkTest::SetUp();
        ASSERT_GE(GIM_TaskCount, 2);
        ConsolePlotSetUp();
        TwoPlatesLoaded();
    }
    void TwoPlatesLoaded() {
        ASSERT_EQ(0, ws_->Code(1339, Hex("0001 02 0005 0003 01 09 0005 01 01 0006 04 0006DDD0 0007 04 000493E0 "
                                         "000A 02 012C 0016 01 03 0000")));
        ASSERT_TRUE(KRN_RunUntil([] { return linkmedia::MediaState(5) == GIMMEDIA_LOADED; }, 4000));
        ASSERT_EQ(0, ws_->Code(1340, linkmedia::InstanceTag(5)));
    }
    // Statuses of the image as (image, GUI) pairs, repeats folded.
    std::vector<std::pair<u16, u16>> Folded(u16 id) {
        std::vector<std::pair<u16, u16>> pairs;
        for (const auto& [status, gui, percent] : StatusRoad(id).seen)
            if (pairs.empty() || pairs.back() != std::make_pair(status, gui)) pairs.emplace_back(status, gui);
        return pairs;
    }
};

// Plate 1 registers on pins 2 and 3, plate 2 on pins 4 and 5 (300 mm is
// below SscanSizeMax 610 mm); the two-plate drum's pins lie at M - 629, M -
// 349, M + 349 and M + 629 mm round the drum midpoint M = 1060 mm, so each
// plate's edge lies at its pins' midpoint less half the plate: 571 - 150 =
// 421 mm and 1549 - 150 = 1399 mm. A Plot Start of two images (tags 2 and
// 40) images plate 1 for the master, then plate 2 for the slave once the
// first plot has ended; each image runs its whole road. Tag 2 alone at
// position 1 images plate 1, tag 40 alone plate 2.
TEST_F(GimDualPlateTest, PlotStartImagesEachPlateItNames) {
    // 2400 dpi, 25.4 x 10 mm, test pattern 12 (the slave's with tags 41, 42, 45).
    const char* const pattern = "0019 02 0960 001A 02 0960 001B 04 00006338 001C 04 00002710 0013 02 000C ";
    const char* const slave = "0028 02 0008 0029 04 00006338 002A 04 00002710 002D 02 000C ";
    const std::string both = std::string("0001 02 0005 0002 02 0007 ") + slave + pattern + "0000";
    const std::string master = std::string("0001 02 0005 0002 02 0007 0016 01 01 ") + pattern + "0000";
    const std::string alone = std::string("0001 02 0005 0019 02 0960 001A 02 0960 ") + slave + "0000";
    const std::vector<std::pair<u16, u16>> whole = {{48, 304}, {80, 304}, {96, 320}, {128, 320}};
    const struct {
        const char* name;
        std::string plot;
        std::vector<u16> ids;
        std::vector<long> edges;
    } cases[] = {{"tags 2 and 40", both, {7, 8}, {421000, 1399000}},
                 {"tag 2 at media position 1", master, {7}, {421000}},
                 {"tag 40 alone", alone, {8}, {1399000}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console_.Fresh();
        ASSERT_EQ(0, ws_->CodeOnTheClock(1343, Hex(c.plot.c_str())));
        for (const u16 id : c.ids) ASSERT_TRUE(ReachesStatus(id, MIC_IMAGE_COMPLETE, 20000)) << id;
        const std::string out = console_.Fresh();
        EXPECT_EQ(std::string::npos, out.find("Timed out selecting")) << out;
        std::vector<long> edges;
        const std::string found = "Media edge found at ";
        for (size_t at = out.find(found); at != std::string::npos; at = out.find(found, at + 1))
            edges.push_back(std::strtol(out.c_str() + at + found.size(), nullptr, 10));
        EXPECT_EQ(c.edges, edges) << out;
        for (const u16 id : c.ids) EXPECT_EQ(whole, Folded(id)) << id;
        Bytes end = Hex("0000");
        for (const u16 id : c.ids) {
            const Bytes tag = {0, static_cast<u8>(id == 7 ? 2 : 40), 2, 0, static_cast<u8>(id)};
            end.insert(end.begin(), tag.begin(), tag.end());
        }
        EXPECT_EQ(0, ws_->CodeOnTheClock(1344, end));
    }
}

// The slave's plot waits for the master's: a flush, or a "Plot End" of the
// master, while the master images cuts both short (112/80, then 128/16); a
// master that fails (the console's `plot stop`: 38101) ends the slave in
// error with it; either way the slave's plot never runs, nothing waits for
// ever, and a flush completes after it.
TEST_F(GimDualPlateTest, SecondImageEndsWithTheFirstsEarlyEnd) {
    // Image 7 over 200 mm of subscan, image 8 over 10 mm: 2400 dpi, test pattern 12.
    const Bytes plot = Hex("0001 02 0005 0002 02 0007 0028 02 0008 0019 02 0960 001A 02 0960 "
                           "001B 04 00006338 001C 04 00030D40 0029 04 00006338 002A 04 00002710 "
                           "0013 02 000C 002D 02 000C 0000");
    const Bytes both = Hex("0002 02 0007 0028 02 0008 0000");
    enum End { kFlush, kPlotEnd, kPlotStop };
    using Pairs = std::vector<std::pair<u16, u16>>;
    const struct {
        const char* name;
        End end;
        std::pair<u16, u16> last;
        Pairs slave;
    } cases[] = {{"Flush Start", kFlush, {128, 16}, {{48, 304}, {112, 80}, {128, 16}}},
                 {"Plot End of the master", kPlotEnd, {128, 16}, {{48, 304}, {112, 80}, {128, 16}}},
                 {"plot stop", kPlotStop, {4112, 16}, {{48, 304}, {4112, 16}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's flush unloads the plates: the next loads them again.
        if (&c != cases) {
            ASSERT_NO_FATAL_FAILURE(TwoPlatesLoaded());
        }
        console_.Fresh();
        ASSERT_EQ(0, ws_->CodeOnTheClock(1343, plot));
        ASSERT_TRUE(ReachesStatus(7, GIM_IMAGE_IMAGING, 4000));
        switch (c.end) {
            case kFlush:
                ASSERT_EQ(0, ws_->Code(17));
                ASSERT_TRUE(KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, kFlushTicks));
                break;
            case kPlotEnd: ASSERT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0002 02 0007 0000"))); break;
            case kPlotStop:
                EXPECT_HAS(Command("plot stop"), "*** Command Complete");
                ASSERT_TRUE(ReachesStatus(8, GIM_IMAGE_ERROR, 4000));
                break;
        }
        KRN_ClockStep(100);
        const Pairs master = Folded(7);
        ASSERT_FALSE(master.empty());
        EXPECT_EQ(c.last, master.back());
        EXPECT_EQ(c.slave, Folded(8));
        EXPECT_EQ(std::string::npos, console_.Fresh().find("PlateId = 2")) << "the slave's plot ran";
        if (c.end == kPlotStop) {
            u16 code = 0;
            const Bytes error = ws_->Answer(1318, Hex("0100 0008"), &code);
            ASSERT_GE(error.size(), 2u);
            EXPECT_EQ(38101, error[0] << 8 | error[1]) << "the slave's error";
            EXPECT_EQ(0, ws_->CodeOnTheClock(1344, both));
        }
        if (c.end == kPlotEnd) {
            EXPECT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0028 02 0008 0000")));
        }
        if (c.end == kFlush)
            ASSERT_EQ(0, ws_->Code(18));
        else
            ASSERT_TRUE(FlushCompletes(kFlushTicks));
    }
}

// A "Plot End" of the slave alone while the master's plot runs (48/304, or
// 80/304 imaging) shuts that plot down: both images are cut short, each
// 112/80 then 128/16, and the master is never told its plate was exposed
// (no 96/320, no 128/320). Its own "Plot End" follows; a flush completes.
// Each case after the one before in the same process.
TEST_F(GimDualPlateTest, PlotEndOfTheSlaveCutsTheMastersPlotShortAsCancelled) {
    // Image 7 over 200 mm of subscan, image 8 over 10 mm: 2400 dpi, test pattern 12.
    const Bytes plot = Hex("0001 02 0005 0002 02 0007 0028 02 0008 0019 02 0960 001A 02 0960 "
                           "001B 04 00006338 001C 04 00030D40 0029 04 00006338 002A 04 00002710 "
                           "0013 02 000C 002D 02 000C 0000");
    using Pairs = std::vector<std::pair<u16, u16>>;
    const struct {
        const char* name;
        u16 master_at;
        Pairs master;
    } cases[] = {{"master starting", GIM_IMAGE_STARTING, {{48, 304}, {112, 80}, {128, 16}}},
                 {"master imaging", GIM_IMAGE_IMAGING, {{48, 304}, {80, 304}, {112, 80}, {128, 16}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != cases) {
            ASSERT_NO_FATAL_FAILURE(TwoPlatesLoaded());
        }
        console_.Fresh();
        ASSERT_EQ(0, ws_->CodeOnTheClock(1343, plot));
        ASSERT_TRUE(ReachesStatus(7, c.master_at, 4000));
        ASSERT_EQ(c.master_at, ImageStatus(7));
        ASSERT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0028 02 0008 0000")));
        ASSERT_TRUE(ReachesStatus(7, MIC_IMAGE_COMPLETE, 4000));
        KRN_ClockStep(100);
        EXPECT_EQ(c.master, Folded(7));
        const Pairs slave = {{48, 304}, {112, 80}, {128, 16}};
        EXPECT_EQ(slave, Folded(8));
        EXPECT_EQ(std::string::npos, console_.Fresh().find("PlateId = 2")) << "the slave's plot ran";
        EXPECT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0002 02 0007 0000")));
        ASSERT_TRUE(FlushCompletes(kFlushTicks));
    }
}

// While the slave of a two-image plot waits for the master's plot to end,
// a second two-image Plot Start (images 9 and 10) is refused at once with
// the busy plot controller's 38122, nothing of it reserved: the waiting
// slave keeps its turn and both images of the first plot run their whole
// road.
// With the autoloader too: tasks for both plots.
class GimDualPlateManyTasksTest : public GimDualPlateTest {
  protected:
    void SetUp() override {
        FwEarlierStart([] { ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_AUTOLOADER, 1), 0); });
        GimDualPlateTest::SetUp();
        ASSERT_GE(GIM_TaskCount, 4);
    }
};

TEST_F(GimDualPlateManyTasksTest, SecondTwoImagePlotStartWhileASlaveWaitsIsRefused) {
    const char* const sizes = "0019 02 0960 001A 02 0960 001B 04 00006338 001C 04 00002710 0029 04 00006338 "
                              "002A 04 00002710 0013 02 000C 002D 02 000C 0000";
    const Bytes first = Hex(std::string("0001 02 0005 0002 02 0007 0028 02 0008 ") + sizes);
    const Bytes second = Hex(std::string("0001 02 0005 0002 02 0009 0028 02 000A ") + sizes);
    ASSERT_EQ(0, ws_->CodeOnTheClock(1343, first));
    ASSERT_TRUE(ReachesStatus(7, GIM_IMAGE_IMAGING, 4000));
    EXPECT_EQ(MPC_ERR_SEQUENCE_BUSY, ws_->CodeOnTheClock(1343, second));
    for (const u16 id : {u16{9}, u16{10}}) EXPECT_EQ(GIM_ERR_INVALID_IMAGE_ID, ws_->Code(4, Bytes{0x01, 0x00, 0, static_cast<u8>(id)}));
    for (const u16 id : {u16{7}, u16{8}}) ASSERT_TRUE(ReachesStatus(id, MIC_IMAGE_COMPLETE, 20000)) << id;
    const std::vector<std::pair<u16, u16>> whole = {{48, 304}, {80, 304}, {96, 320}, {128, 320}};
    for (const u16 id : {u16{7}, u16{8}}) EXPECT_EQ(whole, Folded(id)) << id;
    EXPECT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0002 02 0007 0028 02 0008 0000")));
    ASSERT_TRUE(FlushCompletes(kFlushTicks));
}

// An image from a bay that was never loaded is refused once started (Img
// Start answered, then 38206 and 4112/16 unsolicited); a flush then runs on
// its task. Once the flush is complete the image's Img End is taken with
// its error's payload, once: a second is refused as for an unknown image,
// and Flush End follows.
TEST_F(GimManyTasksTest, ImageRefusedForAnEmptyBayEndsWithItsErrorAfterTheFlushTookItsTask) {
    Bytes start = {0x00, 0x0B, 0, 8, 0x0D};
    const Bytes list = Hex(std::string(kPlate) + " 1301 0C 0702 0960 2402 0700 3101 03");
    start.insert(start.end(), list.begin(), list.end());
    ASSERT_EQ(0, ws_->Code(1280, start));
    ASSERT_TRUE(ReachesStatus(0x0B, GIM_IMAGE_ERROR, 2000)) << StatusRoad(0x0B).text;
    const Bytes refused = ws_->Next([](const Bytes& p) {
        return p.size() >= 10 && p[5] == 3 && (p[6] << 8 | p[7]) == 0 && (p[8] << 8 | p[9]) != 38354;
    });
    ASSERT_GE(refused.size(), 10u);
    EXPECT_EQ(38206, refused[8] << 8 | refused[9]);
    u8 task = 0xFF;
    ASSERT_EQ(0, GIM_ImageTaskIndexFind(0x0B, &task));
    EXPECT_EQ(0, task) << "the flush runs on another task than the image's";
    u16 code = 0;
    ASSERT_EQ(Hex("01"), ws_->Answer(17, {}, &code));
    ASSERT_EQ(0, code);
    ASSERT_TRUE(KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, kFlushTicks));
    const Bytes end = ws_->Command(1281, Hex("000B"));
    ASSERT_GE(end.size(), 10u);
    EXPECT_EQ(0, end[6] << 8 | end[7]) << "Img End refused";
    EXPECT_EQ(38206, end[8] << 8 | end[9]) << "Img End did not answer the image's error";
    EXPECT_EQ(GIM_ERR_INVALID_IMAGE_ID, ws_->Code(1281, Hex("000B")));
    EXPECT_EQ(0, ws_->Code(18));
    EXPECT_EQ(GIM_ERR_INVALID_IMAGE_ID, ws_->Code(4, Hex("0100 000B")));
}

// Bit 0 of the image's flags (waiting for Img Params) is set from the Img
// Start's answer on: a Query Status 256 sent with the start, before main
// image control has taken the image up, reads it set, and 48/64.
TEST_F(GimManyTasksTest, ImgStartsAnswerFindsTheImageWaitingForItsParameters) {
    Bytes start = {0x00, 0x0C, 0, 7, 0x0D};
    const Bytes list = Hex(std::string(kPlate) + " 1301 0C 0702 0960 2402 0700");
    start.insert(start.end(), list.begin(), list.end());
    const u8 started = ws_->Send(1280, start);
    const u8 queried = ws_->Send(4, Hex("0100 000C"));
    const Bytes answer = ws_->Response(started);
    ASSERT_GE(answer.size(), 8u);
    ASSERT_EQ(0, answer[6] << 8 | answer[7]);
    const Bytes status = ws_->Response(queried);
    ASSERT_GE(status.size(), 8u + 12u);
    EXPECT_EQ(0, status[6] << 8 | status[7]);
    EXPECT_EQ(GIM_IMAGE_STARTING, status[10] << 8 | status[11]);
    EXPECT_EQ(64, status[12] << 8 | status[13]);
    EXPECT_EQ(1, status[15] & 1) << "flags " << int(status[15]);
}

// "Plot End" of a finished plot frees its image id for a workstation below
// protocol version 39, or one that never said its version: a second Plot
// End and Query Status 256 of the id are then refused as for an unknown
// image (39400). From 39 on the id stays known.
TEST_F(GimLinkTest, PlotEndBelowProtocol39ForgetsTheImage) {
    Run([] { MediaSlotOneName(); });
    Flush();
    const struct {
        const char* name;
        const char* version;  // Protocol Version payload; none sent
        u8 id;
        u16 after;  // Query Status of the id after Plot End
    } rows[] = {{"no Protocol Version", nullptr, 7, GIM_ERR_INVALID_IMAGE_ID},
                {"protocol 38", "03 00 26", 8, GIM_ERR_INVALID_IMAGE_ID},
                {"protocol 39", "03 00 27", 9, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.version != nullptr) {
            ASSERT_EQ(0, ws_->Code(15, Hex(r.version)));
        }
        // Image r.id on instance 5: 2400 x 2400 dpi, 25400 x 10000 um, test pattern 12.
        Bytes plot = Hex("0001 02 0005 0002 02 00");
        plot.push_back(r.id);
        const Bytes rest = Hex("0019 02 0960 001A 02 0960 001B 04 00006338 001C 04 00002710 0013 02 000C 0000");
        plot.insert(plot.end(), rest.begin(), rest.end());
        const Bytes end = {0x00, 0x02, 0x02, 0x00, r.id, 0x00, 0x00};
        const Bytes query = {0x01, 0x00, 0x00, r.id};
        ASSERT_TRUE(PlateLoaded(*ws_, 5, 2000));
        ASSERT_EQ(0, ws_->Code(1343, plot));
        ASSERT_TRUE(ReachesStatus(r.id, MIC_IMAGE_COMPLETE, 20000));
        u16 code = 0;
        ws_->Answer(4, query, &code);
        ASSERT_EQ(0, code) << "the plot's image is known before Plot End";
        ASSERT_EQ(0, ws_->CodeOnTheClock(1344, end));
        ws_->Answer(4, query, &code);
        EXPECT_EQ(r.after, code);
        if (r.after != 0) {
            EXPECT_EQ(GIM_ERR_INVALID_IMAGE_ID, ws_->CodeOnTheClock(1344, end));
        }
        ASSERT_TRUE(FlushCompletes(6000));
    }
}

// An image that told its error (4112, the error reported) and waits for its
// cancel no longer runs: Img End ends it at once with that error. Its cancel
// runs on by itself (the plate it holds comes off the drum) and frees the
// task; meanwhile the task is busy (38202), and nothing more of the image
// reaches the workstation. An image still running is refused 38227 and goes
// on; a next job runs to its end once the cancel has completed.
TEST_F(GimFlushLinkTest, ImgEndAtTheErrorEndsTheImageAtOnceAndItsCancelFreesTheTask) {
    enum Road { kRefusedPlate, kPlotStopped, kStillRunning };
    const struct {
        const char* name;
        Road road;
        u16 id;
        u16 error;  // the Img End answer's code, 0 for a refusal
    } cases[] = {{"a plate the machine cannot take, suspend answered Cancel", kRefusedPlate, 0x31, 40625},
                 {"plot stop while the image images, suspend answered Eject", kPlotStopped, 0x32, 38101},
                 {"an image still waiting for its parameters", kStillRunning, 0x33, 0}};
    ASSERT_TRUE(Has(Command("access dev"), "*** Command Complete"));
    // Test pattern 12 over one inch by 112 swaths: long enough to be met imaging.
    const std::string pattern = " 1301 0C 0702 0960 2402 6000";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const u8 hi = static_cast<u8>(c.id >> 8), lo = static_cast<u8>(c.id);
        const Bytes id = {hi, lo};
        Bytes start = {hi, lo, 0, 7, 0x0D};
        const Bytes list = Hex(std::string(c.road == kRefusedPlate ? kOversizePlate : kPlate) + pattern);
        start.insert(start.end(), list.begin(), list.end());
        ASSERT_EQ(0, ws_->Code(1280, start));
        if (c.road == kRefusedPlate) {
            ASSERT_TRUE(ReachesStatus(c.id, MIC_IMAGE_SUSPENDED, 2000));
            Run([] { GIM_SuspendButtonPress(ShownSlot(), 134); });  // Cancel
        } else {
            ASSERT_TRUE(KRN_RunUntil([&c] { return ImageStatus(c.id) != 0 && ImageGui(c.id) == 368; }, 4000));
        }
        if (c.road == kStillRunning) {
            EXPECT_EQ(38227, ws_->Code(1281, id));
            ASSERT_EQ(0, ws_->Code(1282, Bytes{hi, lo, 0x00, 0x0C}));
            ASSERT_TRUE(ReachesStatus(c.id, MIC_IMAGE_COMPLETE, 20000)) << "the refused end stopped the image";
            EXPECT_EQ(Hex("01"), Payload(ws_->Command(1281, id)));
            continue;
        }
        if (c.road == kPlotStopped) {
            ASSERT_EQ(0, ws_->Code(1282, Bytes{hi, lo, 0x00, 0x0C}));
            ASSERT_TRUE(ReachesStatus(c.id, GIM_IMAGE_IMAGING, 20000));
            EXPECT_HAS(Command("plot stop"), "*** Command Complete");
            ASSERT_TRUE(ReachesStatus(c.id, MIC_IMAGE_SUSPENDED, 4000));
            Run([] { GIM_SuspendButtonPress(ShownSlot(), 130); });  // Eject
        }
        ASSERT_TRUE(ReachesStatus(c.id, GIM_IMAGE_ERROR, 2000));
        // The error reported, then the status that goes with it.
        const u16 error = c.error;
        ASSERT_FALSE(ws_->Next([error](const Bytes& p) {
                            return p.size() >= 10 && p[5] == 3 && (p[6] << 8 | p[7]) == 0 && (p[8] << 8 | p[9]) == error;
                        }).empty());
        Bytes told;
        for (Bytes st = NextStatus(c.id); !st.empty() && told.empty(); st = NextStatus(c.id))
            if ((st[2] << 8 | st[3]) == GIM_IMAGE_ERROR) told = st;
        ASSERT_FALSE(told.empty());
        const Bytes recorded = Payload(ws_->Command(1300, id));
        u8 task = 0;
        ASSERT_EQ(0, GIM_ImageTaskIndexFind(c.id, &task));
        if (c.road == kPlotStopped)
            Run([] {
                MDS_MediaArguments a{};
                EXPECT_NE(0, MDS_DrumMediaArgumentsGet(&a)) << "the stopped image's plate";
            });
        // Ended on the spot, its error the answer, no clock between.
        const Bytes end = ws_->Command(1281, id);
        ASSERT_GE(end.size(), 10u);
        EXPECT_EQ(0, end[6] << 8 | end[7]);
        EXPECT_EQ(recorded, Payload(end));
        EXPECT_EQ(c.error, end[8] << 8 | end[9]);
        EXPECT_EQ(GIM_ERR_INVALID_IMAGE_ID, ws_->Code(4, Bytes{0x01, 0x00, hi, lo}));
        EXPECT_EQ(GIM_ERR_INVALID_IMAGE_ID, ws_->Code(1281, id));
        if (c.road == kPlotStopped) {
            // The cancel still takes the plate off: the task is not free yet.
            EXPECT_EQ(38202, PlateStart(0x3F, 0));
        }
        ASSERT_TRUE(KRN_RunUntil([task] { return MIC_TaskFree(task) == 0 && GIM_TaskFree(); }, 6000))
            << "the cancel never freed the task";
        Run([] {
            MDS_MediaArguments a{};
            EXPECT_EQ(0, MDS_DrumMediaArgumentsGet(&a)) << "the plate stayed on the drum";
        });
        // Nothing of the image reached the workstation after its end: no
        // image status at all (its cancel's 112/80 and 128/16 included, of
        // whatever id).
        KRN_ClockStep(100);
        const Bytes late = ws_->Next(
            [](const Bytes& p) { return p.size() >= 10 && p[5] == 3 && (p[6] << 8 | p[7]) == 256; }, 10);
        EXPECT_TRUE(late.empty()) << "status " << (late.size() >= 14 ? (late[10] << 8 | late[11]) : 0) << "/"
                                  << (late.size() >= 14 ? (late[12] << 8 | late[13]) : 0);
        EXPECT_EQ(WMD_STATE_READY, State());
    }
    // The next job runs to its end on the freed task.
    Bytes start = {0x00, 0x34, 0, 7, 0x0D};
    const Bytes list = Hex(std::string(kPlate) + " 1301 0C 0702 0960 2402 0700");
    start.insert(start.end(), list.begin(), list.end());
    ASSERT_EQ(0, ws_->Code(1280, start));
    ASSERT_TRUE(KRN_RunUntil([] { return ImageGui(0x34) == 368; }, 4000));
    ASSERT_EQ(0, ws_->Code(1282, Hex("0034 00 0C")));
    ASSERT_TRUE(ReachesStatus(0x34, MIC_IMAGE_COMPLETE, 20000));
    EXPECT_EQ(Hex("01"), Payload(ws_->Command(1281, Hex("0034"))));
}

// An image waiting for its parameters when two flushes start one after the
// other (seen so in a fuzz of the link): the flush cancels it and, once it
// is complete, runs on its task. Until the flush ends the image stays the
// workstation's: its status says complete, never what the flush does with
// the task; Img Cancel has nothing more to do, Img Params is refused, and
// Img End ends it as any complete image (no task is free: the flush holds
// the only one) without making the device ready before the flush has ended.
TEST_F(GimFlushLinkTest, ImageAFlushCancelsStaysTheWorkstationsUntilImgEnd) {
    Bytes start = {0x00, 0x01, 1, 7, 0x0D};  // image 1, its status every second
    const Bytes list = Hex(std::string(kPlate) + " 1301 0C 0702 0960 2402 01C0");
    start.insert(start.end(), list.begin(), list.end());
    ASSERT_EQ(0, ws_->Code(1280, start));
    ASSERT_TRUE(KRN_RunUntil([] { return ImageGui(1) == 368; }, 2000));
    EXPECT_EQ(GIM_ERR_INVALID_PARAMETER, ws_->Code(1282, Hex("0001 01 0C 5001 01")));
    while (!ws_->Unsolicited(1, 3).empty()) {
    }
    for (int flush = 0; flush < 2; ++flush) {
        u16 code = 0;
        EXPECT_EQ(Hex("01"), ws_->Answer(17, {}, &code));
        ASSERT_EQ(0, code);
    }
    ASSERT_TRUE(ReachesStatus(1, MIC_IMAGE_CANCEL_IN_PROGRESS, 400));
    // While the cancel runs neither the flush nor the image can be ended.
    EXPECT_EQ(GIM_ERR_FLUSH_NOT_READY, ws_->Code(18));
    EXPECT_EQ(38227, ws_->Code(1281, Hex("0001")));
    ASSERT_TRUE(ReachesStatus(1, MIC_IMAGE_COMPLETE, kFlushTicks));
    // Five periodic statuses, the flush on the image's task meanwhile.
    KRN_ClockStep(100);
    EXPECT_EQ(MIC_FLUSH_ACTIVE, GIM_FlushStatus.Status);
    EXPECT_EQ(GIM_ERR_FLUSH_NOT_READY, ws_->Code(18));
    std::vector<std::pair<u16, u16>> seen;
    std::string text;
    for (Bytes st = NextStatus(1, 10); st.size() >= 6; st = NextStatus(1, 10)) {
        seen.emplace_back(st[2] << 8 | st[3], st[4] << 8 | st[5]);
        text += std::to_string(seen.back().first) + "/" + std::to_string(seen.back().second) + " ";
    }
    std::size_t cancel = 0;
    while (cancel < seen.size() && seen[cancel].first != MIC_IMAGE_CANCEL_IN_PROGRESS) ++cancel;
    ASSERT_LT(cancel, seen.size()) << text;
    const std::pair<u16, u16> done{MIC_IMAGE_COMPLETE, 16};
    std::size_t complete = 0;
    for (std::size_t i = cancel; i < seen.size(); ++i) {
        EXPECT_TRUE(seen[i].first == MIC_IMAGE_CANCEL_IN_PROGRESS || seen[i] == done) << "status " << i << " of " << text;
        if (seen[i] == done) ++complete;
    }
    EXPECT_GE(complete, 5u) << text;
    const Bytes queried = Payload(ws_->Command(4, Hex("0100 0001")));
    ASSERT_GE(queried.size(), 6u);
    EXPECT_EQ(Hex("0001 0080 0010"), Bytes(queried.begin(), queried.begin() + 6));
    // Nothing left to cancel, and no main image control error either.
    EXPECT_EQ(0, ws_->Code(1283, Hex("0001")));
    EXPECT_EQ(GIM_ERR_CANCELLED_BY_FLUSH, ws_->Code(1282, Hex("0001 00 0C")));
    KRN_ClockStep(5);
    const Bytes error = ws_->Next(
        [](const Bytes& p) {
            if (p.size() < 10 || p[5] != 3 || (p[6] << 8 | p[7]) != 0) return false;
            const u16 code = static_cast<u16>(p[8] << 8 | p[9]);
            return code >= 38200 && code <= 38246;
        },
        3);
    EXPECT_TRUE(error.empty()) << "main image control's error " << (error[8] << 8 | error[9]);
    // Ended: no task is free while the flush holds it; the device stays initialising.
    while (!ws_->Unsolicited(1, 3).empty()) {
    }
    const Bytes end = ws_->Command(1281, Hex("0001"));
    ASSERT_GE(end.size(), 8u);
    EXPECT_EQ(0, end[6] << 8 | end[7]);
    EXPECT_EQ(Hex("00"), Payload(end));
    const Bytes state = ws_->Unsolicited(1, 3);
    EXPECT_TRUE(state.empty()) << "device state " << static_cast<int>(state.size() > 8 ? state[8] : 0);
    EXPECT_EQ(GIM_ERR_INVALID_IMAGE_ID, ws_->Code(1281, Hex("0001")));
    ASSERT_TRUE(KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, kFlushTicks));
    ASSERT_EQ(0, ws_->Code(18));
    EXPECT_EQ(Hex("01"), Payload(ws_->Unsolicited(1)));
    EXPECT_EQ(Hex("01"), Payload(ws_->Command(1305)));
}

// A flush ended before the workstation ended the image the flush cancelled:
// the flush's end forgets every image, and Img End of it is refused as for
// any unknown image.
TEST_F(GimFlushLinkTest, ImageAFlushCancelledIsUnknownOnceTheFlushHasEnded) {
    ASSERT_EQ(0, PlateStart(2, 0));
    ASSERT_TRUE(KRN_RunUntil([] { return ImageGui(2) == 368; }, 2000));
    ASSERT_EQ(0, ws_->Code(17));
    ASSERT_TRUE(ReachesStatus(2, MIC_IMAGE_COMPLETE, kFlushTicks));
    ASSERT_TRUE(KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, kFlushTicks));
    ASSERT_EQ(0, ws_->Code(18));
    EXPECT_EQ(GIM_ERR_INVALID_IMAGE_ID, ws_->Code(1281, Hex("0002")));
    EXPECT_EQ(GIM_ERR_INVALID_IMAGE_ID, ws_->Code(4, Hex("0100 0002")));
}

// The console's `image flush` cancels a link image job waiting for its
// parameters (48/368) as the link's flush does: the job ends 112/80, 128/16,
// and its Img End ends it (none of main image control's refusals: 38224
// while the flush runs on its task, 38214 once `image flush end` freed it),
// whether it comes before or after `image flush end`; the id is free then,
// and the task once the flush has ended: a job of the same id runs to its
// end on it. Each case after the one before in the same process.
TEST_F(GimFlushLinkTest, ImageJobTheConsolesFlushCancelsEndsByImgEndAndFreesItsIdAndTask) {
    const struct {
        const char* name;
        bool end_first;  // `image flush end` before Img End
        u16 id;
    } cases[] = {{"Img End while the flush holds the task", false, 0x41},
                 {"Img End after image flush end", true, 0x42}};
    ASSERT_TRUE(Has(Command("access dev"), "*** Command Complete"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const u8 hi = static_cast<u8>(c.id >> 8), lo = static_cast<u8>(c.id);
        const Bytes id = {hi, lo};
        ASSERT_EQ(0, PlateStart(c.id, 0));
        ASSERT_TRUE(KRN_RunUntil([&c] { return ImageGui(c.id) == 368; }, 4000)) << StatusRoad(c.id).text;
        ASSERT_TRUE(Has(RanToResult("image flush", kFlushTicks), "*** Command Complete"));
        const Road road = StatusRoad(c.id);
        ASSERT_GE(road.seen.size(), 2u) << road.text;
        const std::vector<std::tuple<u16, u16, u8>> cancelled = {{MIC_IMAGE_CANCEL_IN_PROGRESS, 80, 0},
                                                                 {MIC_IMAGE_COMPLETE, 16, 0}};
        const std::vector<std::tuple<u16, u16, u8>> last(road.seen.end() - 2, road.seen.end());
        EXPECT_EQ(cancelled, last) << road.text;
        // Nothing left to cancel; no parameters for an image the flush took.
        EXPECT_EQ(0, ws_->Code(1283, id));
        EXPECT_EQ(GIM_ERR_CANCELLED_BY_FLUSH, ws_->Code(1282, Bytes{hi, lo, 0x00, 0x0C}));
        if (c.end_first) {
            ASSERT_TRUE(Has(RanToResult("image flush end", 400), "*** Command Complete"));
        }
        const Bytes end = ws_->Command(1281, id);
        ASSERT_GE(end.size(), 8u);
        EXPECT_EQ(0, end[6] << 8 | end[7]);
        // The only task is free once the flush has ended.
        EXPECT_EQ(c.end_first ? Hex("01") : Hex("00"), Payload(end));
        EXPECT_EQ(GIM_ERR_INVALID_IMAGE_ID, ws_->Code(1281, id));
        if (!c.end_first) {
            ASSERT_TRUE(Has(RanToResult("image flush end", 400), "*** Command Complete"));
        }
        // The id and the task serve the next job, which runs to its end.
        Bytes start = {hi, lo, 0, 7, 0x0D};
        const Bytes list = Hex(std::string(kPlate) + " 1301 0C 0702 0960 2402 01C0");
        start.insert(start.end(), list.begin(), list.end());
        ASSERT_EQ(0, ws_->Code(1280, start));
        ASSERT_TRUE(KRN_RunUntil([&c] { return ImageGui(c.id) == 368; }, 4000)) << StatusRoad(c.id).text;
        ASSERT_EQ(0, ws_->Code(1282, Bytes{hi, lo, 0x00, 0x0C}));
        ASSERT_TRUE(ReachesStatus(c.id, MIC_IMAGE_COMPLETE, 20000)) << StatusRoad(c.id).text;
        const Road job = StatusRoad(c.id);
        ASSERT_FALSE(job.seen.empty());
        EXPECT_EQ(std::make_tuple(u16{MIC_IMAGE_COMPLETE}, u16{16}, u8{100}), job.seen.back()) << job.text;
        EXPECT_EQ(Hex("01"), Payload(ws_->Command(1281, id)));
    }
}

// A console plot stopped with `plot stop` and, as soon as its abort is
// announced, flushed from the console or over the link: `plot stop` and the
// flush each wait for the same wind-down and each hear its end. The plot
// fails with 38101, the stop ends and the flush completes, as one asked
// once the stop has ended does.
TEST_F(GimFlushLinkTest, FlushAskedWhileAStoppedPlotWindsDownCompletes) {
    ConsolePlotSetUp();
    for (const bool console : {true, false}) {
        SCOPED_TRACE(console ? "image flush" : "Flush Start");
        std::string out;
        const auto until = [&](const std::string& text, size_t count, UNSIGNED ticks) {
            return KRN_RunUntil(
                [&] {
                    out += console_.Fresh();
                    return Occurrences(out, text) >= count;
                },
                ticks);
        };
        const auto type = [](const std::string& line) {
            const std::string keys = line + "\r";
            KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
        };
        ASSERT_TRUE(Has(RanToResult("load", 20000), "*** Command Complete"));
        type("plot pattern 27 20");
        ASSERT_FALSE(until("*** Command", 1, 240)) << "the plot ended within 12 s: " << out;
        type("plot stop");
        ASSERT_TRUE(until("ABORT, status=38101", 1, 200)) << out;
        if (console) {
            type("image flush");
            ASSERT_TRUE(until("*** Command", 3, kFlushTicks)) << "the flush never completed:\n" << out;
        } else {
            ASSERT_EQ(0, ws_->Code(17));
            ASSERT_TRUE(until("*** Command", 2, kFlushTicks)) << out;
            ASSERT_TRUE(KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, kFlushTicks))
                << "the flush never completed:\n" << out;
            ASSERT_EQ(0, ws_->Code(18));
        }
        KRN_ClockStep(2);
        out += console_.Fresh();
        EXPECT_HAS(out, "*** Command Failed: 38101");
        EXPECT_HAS(out, "Plot Shutdown ignored - abort already in progress\n");
        EXPECT_EQ(console ? 2u : 1u, Occurrences(out, "*** Command Complete")) << out;
        EXPECT_HAS(Command("plot"), "\nIdle\n");
        ExpectNothingHeld();
    }
}

// An image cancelled while it images keeps the percentage it showed with
// 112/80: the swath its plot finishes on the way down adds nothing, up to
// its 128/16; a cancel before any swath leaves 0.
TEST_F(GimFlushLinkTest, ImageCancelledWhileItImagesKeepsItsPercentage) {
    // Test pattern 12 over one inch by eight swaths.
    Bytes start = {0x00, 0x0F, 0, 7, 0x0D};
    const Bytes list = Hex(std::string(kPlate) + " 1301 0C 0702 0960 2402 0700");
    start.insert(start.end(), list.begin(), list.end());
    ASSERT_EQ(0, ws_->Code(1280, start));
    ASSERT_TRUE(KRN_RunUntil([] { return ImageGui(0x0F) == 368; }, 4000));
    ASSERT_EQ(0, ws_->Code(1282, Hex("000F 00 0C")));
    u8 task = 0;
    ASSERT_EQ(0, GIM_ImageTaskIndexFind(0x0F, &task));
    ASSERT_TRUE(KRN_RunUntil([task] { return GIM_Tasks[task].status.Progress.percent > 0; }, 20000))
        << StatusRoad(0x0F).text;
    ASSERT_EQ(0, ws_->Code(1283, Hex("000F")));
    ASSERT_TRUE(ReachesStatus(0x0F, MIC_IMAGE_COMPLETE, 20000));
    const Road road = StatusRoad(0x0F);
    std::size_t cancel = 0;
    while (cancel < road.seen.size() && std::get<0>(road.seen[cancel]) != MIC_IMAGE_CANCEL_IN_PROGRESS) ++cancel;
    ASSERT_LT(cancel, road.seen.size()) << road.text;
    const u8 told = std::get<2>(road.seen[cancel]);
    EXPECT_GT(told, 0) << road.text;
    EXPECT_LT(told, 100) << road.text;
    for (std::size_t i = cancel; i < road.seen.size(); ++i) EXPECT_EQ(told, std::get<2>(road.seen[i])) << road.text;
    EXPECT_EQ(std::make_tuple(u16{MIC_IMAGE_COMPLETE}, u16{16}, told), road.seen.back()) << road.text;
    u16 code = 0;
    const Bytes queried = ws_->Answer(4, Hex("0100 000F"), &code);
    ASSERT_EQ(0, code);
    ASSERT_GE(queried.size(), 7u);
    EXPECT_EQ(told, queried[6]) << "Query Status 256 after the end";
}

// An image cancelled while its suspend is shown: once the cancel is seen no
// status claims progress the plate never had, and the cancel's completion
// is its one end: its error reaches the caller as an error (and Img End),
// never as a 4112 end before the 128/16.
TEST_F(GimLinkTest, ImageCancelledDuringItsSuspendNeverReportsExposure) {
    Run([] { MediaSlotOneName(); });
    Flush();
    ASSERT_EQ(0, PlateStart(0x0E, 0, kOversizePlate));
    ASSERT_TRUE(ReachesStatus(0x0E, MIC_IMAGE_SUSPENDED, 2000));
    ASSERT_EQ(0, ws_->Code(1283, Hex("000E")));
    Run([] { GIM_SuspendButtonPress(ShownSlot(), 134); });  // Cancel
    ASSERT_TRUE(ReachesStatus(0x0E, MIC_IMAGE_COMPLETE, 4000));
    std::vector<std::pair<u16, u16>> seen;
    for (Bytes s = NextStatus(0x0E, 20); !s.empty(); s = NextStatus(0x0E, 20))
        if (s.size() >= 6) seen.emplace_back(s[2] << 8 | s[3], s[4] << 8 | s[5]);
    std::string text;
    for (auto [st, gui] : seen) text += std::to_string(st) + "/" + std::to_string(gui) + " ";
    std::size_t cancel = 0;
    while (cancel < seen.size() && seen[cancel].first != MIC_IMAGE_CANCEL_IN_PROGRESS) ++cancel;
    ASSERT_LT(cancel, seen.size()) << text;
    EXPECT_EQ(80, seen[cancel].second) << text;
    for (std::size_t i = cancel; i < seen.size(); ++i) {
        const u16 st = seen[i].first;
        EXPECT_TRUE(st == MIC_IMAGE_CANCEL_IN_PROGRESS || st == MIC_IMAGE_COMPLETE) << "status " << i << " of " << text;
    }
    EXPECT_EQ(std::make_pair(u16{MIC_IMAGE_COMPLETE}, u16{16}), seen.back()) << text;
    const Bytes end = ws_->Command(1281, Hex("000E"));
    ASSERT_GE(end.size(), 10u);
    EXPECT_EQ(0, end[6] << 8 | end[7]);
    EXPECT_EQ(40625, end[8] << 8 | end[9]);
}

// An image cancelled while it waits for its parameters takes its plate's
// request to the scheduler with it: the scheduler's cancel comes as an
// unsolicited informational error between the cancel and the image's end,
// and is no error of the image's.
TEST_F(GimLinkTest, ImageCancelledWaitingForItsParametersBringsTheSchedulersCancelBeforeItsEnd) {
    Run([] { MediaSlotOneName(); });
    Flush();
    ASSERT_EQ(0, PlateStart(0x1A, 0));
    ASSERT_TRUE(KRN_RunUntil([] {
        u8 task = 0;
        return GIM_ImageTaskIndexFind(0x1A, &task) == 0 && GIM_Tasks[task].status.GuiStatus == 368;
    }, 2000));
    ASSERT_EQ(0, ws_->Code(1283, Hex("001A")));
    ASSERT_TRUE(ReachesStatus(0x1A, MIC_IMAGE_COMPLETE, 4000));
    // In the order sent: the cancel's 112/80, the error, then 128/16 (the
    // flush's warning of a fresh store, 38354, came before the image).
    const auto error_or_status = [](const Bytes& q) {
        return q.size() >= 10 && q[5] == 3 && ((q[6] << 8 | q[7]) == 0 || (q[6] << 8 | q[7]) == 256);
    };
    std::vector<std::string> seen;
    std::string pair;
    for (Bytes p = ws_->Next(error_or_status, 20); !p.empty(); p = ws_->Next(error_or_status, 20)) {
        const Bytes payload = Payload(p);
        if ((p[6] << 8 | p[7]) == 0) {
            const u16 code = static_cast<u16>(payload[0] << 8 | payload[1]);
            if (code == 38354) continue;
            seen.push_back("error " + std::to_string(code));
            Bytes expected = Hex("95B1 FFFF 85 1B");  // 38321, class 5 known
            const std::string text = "Scheduler command cancelled";
            expected.insert(expected.end(), text.begin(), text.end());
            EXPECT_EQ(expected, payload);
        } else if (payload.size() >= 6 && (payload[0] << 8 | payload[1]) == 0x1A) {
            const std::string now = std::to_string(payload[2] << 8 | payload[3]) + "/" +
                                    std::to_string(payload[4] << 8 | payload[5]);
            if (now != pair) seen.push_back(pair = now);
        }
    }
    const std::vector<std::string> expected = {"48/64", "48/368", "112/80", "error 38321", "128/16"};
    EXPECT_EQ(expected, seen);
    // Not the image's error: nothing to query, and Img End ends it as done.
    EXPECT_EQ(Hex("0000FFFF03"), Payload(ws_->Command(1318, Hex("0100 001A"))));
    EXPECT_EQ(Hex("0000FFFF03"), Payload(ws_->Command(1300, Hex("001A"))));
    EXPECT_EQ(Hex("01"), Payload(ws_->Command(1281, Hex("001A"))));
}

// A load the scheduler refuses with a parameterised error (the plate is too
// thick): the unsolicited error and "Img End" carry the limits, not zeros.
TEST_F(GimLinkTest, ImagingErrorKeepsTheParametersOfItsCode) {
    Flush();
    Bytes p = {0x00, 0x0D, 2, 4, 0x0D};
    const Bytes list = Hex("2001 01 2902 0406 2A02 0320 1E02 012D");  // 301 um
    p.insert(p.end(), list.begin(), list.end());
    ASSERT_EQ(0, ws_->Code(1280, p));
    ASSERT_TRUE(ReachesStatus(13, MIC_IMAGE_SUSPENDED, 400));
    Run([] { GIM_SuspendButtonPress(ShownSlot(), 134); });  // Cancel
    ASSERT_TRUE(ReachesStatus(13, GIM_IMAGE_ERROR, 400));
    const Bytes unsolicited = ws_->Next([](const Bytes& q) {
        return q.size() >= 12 && q[5] == 3 && (q[6] << 8 | q[7]) == 0 && (q[8] << 8 | q[9]) == 38318;
    });
    const Bytes limits = {3, '1', '5', '0', 3, '3', '0', '0'};
    ASSERT_GE(unsolicited.size(), 8 + limits.size());
    EXPECT_EQ(limits, Bytes(unsolicited.end() - static_cast<long>(limits.size()), unsolicited.end()));
    EXPECT_EQ(0, ws_->Code(1283, Hex("000D")));
    ASSERT_TRUE(ReachesStatus(13, MIC_IMAGE_COMPLETE, 2000));
    const Bytes end = ws_->Command(1281, Hex("000D"));
    EXPECT_EQ(Bytes(unsolicited.begin() + 8, unsolicited.end()), Payload(end));
}

TEST_F(GimLinkTest, GroupStartRefusesBadEntriesAndLeavesNoTaskReserved) {
    struct Row {
        const char* name;
        std::string payload;
        u16 code;
    };
    const Row rows[] = {
        {"plate 0", "0009 01 04 0D 0011 01 00", GIM_ERR_GROUP_PARAMETER},
        {"head 0", "0009 01 04 0D 0011 00 01", GIM_ERR_GROUP_PARAMETER},
        {"entry past the packet", "0009 01 04 0D 0011", GIM_ERR_GROUP_PARAMETER},
        {"offset past the packet", "0009 01 04 F0 0011 01 01", GIM_ERR_GROUP_PARAMETER},
        {"too many images", "0009 05 04 0D 0011 01 01", GIM_ERR_GROUP_TOO_MANY},
        {"short payload", "0009", GIM_ERR_GROUP_PARAMETER},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.code, ws_->Code(1321, Hex(r.payload))) << r.name;
        EXPECT_EQ(Hex("01"), Payload(ws_->Command(1305))) << r.name;
        EXPECT_EQ(Hex("01"), Payload(ws_->Command(1336))) << r.name;
    }
    u16 code = 0;
    EXPECT_EQ(Hex("00"), ws_->Answer(1321, Hex("0009 01 04 0D 0011 01 01"), &code));
    EXPECT_EQ(Hex("04"), Payload(ws_->Unsolicited(1)));
    EXPECT_EQ(Hex("00"), Payload(ws_->Command(1305)));
    // The group's image starts on the task the group reserved.
    EXPECT_EQ(38208, ws_->Code(1280, Hex("0011 00 00 0D")));
    EXPECT_EQ(Hex("00"), Payload(ws_->Command(1305)));
    EXPECT_EQ(GIM_ERR_INVALID_GROUP, ws_->Code(1322, Hex("0008")));
    EXPECT_EQ(Hex("01"), ws_->Answer(1322, Hex("0009"), &code));
    EXPECT_EQ(Hex("01"), Payload(ws_->Unsolicited(1)));
    EXPECT_EQ(Hex("01"), Payload(ws_->Command(1305)));
}

TEST_F(GimLinkTest, LatchTriggersOnceAndShowsInTheTable) {
    EXPECT_EQ(0, ws_->Code(1317, Hex("02 0001 02 01")));
    EXPECT_EQ(0, ws_->Code(1317, Hex("03 0002 01 00")));
    EXPECT_EQ(Hex("02 03 00000000"), Payload(ws_->Command(4, Hex("0105 02"))));
    EXPECT_EQ(Hex("03 02 00000000"), Payload(ws_->Command(4, Hex("0105 03"))));
    Run([] { GIM_LatchTriggerSimulate(2); });
    EXPECT_EQ(Hex("02 01 0000F0F0"), Payload(ws_->Unsolicited(261)));
    Run([] { GIM_LatchProcess(); });
    EXPECT_TRUE(ws_->Unsolicited(261, 3).empty());
    EXPECT_EQ(Hex("02 01 0000F0F0"), Payload(ws_->Command(4, Hex("0105 02"))));
    console_.Fresh();
    Run([] { GIM_LatchTableShow(); });
    const std::string table = console_.Fresh();
    EXPECT_HAS(table, "Latch  Type  Position  Prev State  Curr State\n");
    EXPECT_HAS(table, "    2  Drum     61680  TRIGGERED   TRIGGERED \n");
    EXPECT_HAS(table, "    3  Car          0  DISABLED    DISABLED  \n");
}

std::vector<u16> g_aborts;

TEST_F(GimLinkTest, WatchdogAbortsAfterSilenceAndClearsLater) {
    Run([] {
        PRD_AbortRegister("GIM test", 25, [](u32, u16 code) { g_aborts.push_back(code); });
        GIM_WatchdogTimeoutSet(5);
        GIM_WatchdogRestart();
    });
    EXPECT_TRUE(GIM_WatchdogEnabled());
    ASSERT_EQ(0, ws_->Code(11));  // re-arms: 120 ticks from here
    KRN_ClockStep(118);
    EXPECT_TRUE(g_aborts.empty());
    ASSERT_TRUE(KRN_RunUntil([] { return g_aborts.size() == 1; }, 10));
    EXPECT_TRUE(console_.Seen("*** WS Watchdog Timer Expired, Aborting subsystems"));
    EXPECT_EQ(GIM_ERR_WATCHDOG, g_aborts[0]);
    EXPECT_FALSE(GIM_WatchdogEnabled());
    EXPECT_EQ(1, WMD_StatusSuppressed);
    KRN_ClockStep(190);
    EXPECT_EQ(1u, g_aborts.size());
    ASSERT_TRUE(KRN_RunUntil([] { return g_aborts.size() == 2; }, 20));
    EXPECT_TRUE(console_.Seen("*** WS Watchdog Timer Abort Complete"));
    EXPECT_EQ(0, g_aborts[1]);
    // The next command lifts the suppression; the watchdog stays off.
    ASSERT_EQ(0, ws_->Code(11));
    EXPECT_EQ(0, WMD_StatusSuppressed);
    EXPECT_FALSE(GIM_WatchdogEnabled());
}

}  // namespace

namespace {

// With slot 1 named, the manual plate waits for its parameters.
TEST_F(GimLinkTest, ImageCommandsOnAStartedImage) {
    Run([] { MediaSlotOneName(); });
    Flush();
    ASSERT_EQ(0, PlateStart(9, 0));
    EXPECT_EQ(Hex("04"), Payload(ws_->Unsolicited(1)));
    // Img Params: the list starts at its offset from the packet's start.
    EXPECT_EQ(0, ws_->Code(1282, Hex("0009 02 0C 0101 01 0201 01")));
    EXPECT_EQ(GIM_ERR_INVALID_PARAMETER, ws_->Code(1282, Hex("0009 02 0C 5001 01 0201 00")));
    Run([] {
        u8 task = 0;
        ASSERT_EQ(0, GIM_ImageTaskIndexFind(9, &task));
        // A refused list is not taken, not even its good entries.
        EXPECT_EQ(1, GIM_Tasks[task].params->Invert);
        EXPECT_EQ(1, GIM_Tasks[task].params->Mirror);
    });
    EXPECT_EQ(GIM_ERR_INVALID_IMAGE_ID, ws_->Code(1282, Hex("0008 00 0C")));
    // Cancelled on its way to the plot, the image still runs to its end.
    EXPECT_EQ(0, ws_->Code(1283, Hex("0009")));
    ASSERT_TRUE(ReachesStatus(9, MIC_IMAGE_COMPLETE, 4000));
    // Once it has ended, Img Params and Img Cancel are answered with main
    // image control's refusal itself, and nothing follows unsolicited.
    console_.Fresh();
    EXPECT_EQ(38203, ws_->Code(1282, Hex("0009 02 0C 0201 00")));
    EXPECT_EQ(38222, ws_->Code(1283, Hex("0009")));
    KRN_ClockStep(100);
    EXPECT_LACKS(console_.Fresh(), "Unsolicited");
    const auto names_refusal = [](const Bytes& p) {
        for (std::size_t i = 8; i + 1 < p.size(); ++i)
            if ((p[i] == 0x95 && p[i + 1] == 0x3B) || (p[i] == 0x95 && p[i + 1] == 0x4E)) return p[5] == 3;
        return false;
    };
    EXPECT_TRUE(ws_->Next(names_refusal, 5).empty()) << "nothing after the refusals";
    Run([] {
        u8 task = 0;
        ASSERT_EQ(0, GIM_ImageTaskIndexFind(9, &task));
        EXPECT_EQ(1, GIM_Tasks[task].params->Mirror);
    });
    // Img End frees the task, and says that a task is free.
    const Bytes end = ws_->Command(1281, Hex("0009"));
    ASSERT_GE(end.size(), 8u);
    EXPECT_EQ(0, end[6] << 8 | end[7]);
    EXPECT_EQ(Hex("01"), Payload(end));
    const auto ready = [](const Bytes& p) { return p.size() == 9 && p[5] == 3 && (p[6] << 8 | p[7]) == 1 && p[8] == 1; };
    EXPECT_EQ(Hex("01"), Payload(ws_->Next(ready)));
    EXPECT_EQ(Hex("01"), Payload(ws_->Command(1305)));
    EXPECT_EQ(GIM_ERR_INVALID_IMAGE_ID, ws_->Code(1281, Hex("0009")));
}

TEST_F(GimLinkTest, OtherQueriesAnswerOnce) {
    u16 code = 0;
    EXPECT_EQ(Bytes(11, 0), ws_->Answer(5, Hex("00"), &code));  // no media the head selects
    EXPECT_EQ(0, code);
    const Bytes types = ws_->Answer(24, Hex("0000"), &code);
    ASSERT_EQ(0, code);
    ASSERT_GE(types.size(), 2u);
    std::size_t at = 2, n = 0;
    while (at < types.size()) at += 1 + types[at], ++n;
    EXPECT_EQ(at, types.size());
    EXPECT_EQ(n, static_cast<std::size_t>(types[0] << 8 | types[1]));
    EXPECT_LE(types.size(), 248u);
    const Bytes resolutions = ws_->Answer(8, {}, &code);
    if (code == 0) {
        ASSERT_GE(resolutions.size(), 4u);
        EXPECT_EQ(4u + 4u * resolutions[3], resolutions.size());
    }
    // The abort reaches the drum, carriage, plot and media tasks: one of them
    // may hold what it needs for a tick, so the clock moves while it runs.
    const u8 seq = ws_->Send(2);
    Bytes abort;
    for (int i = 0; i < 200 && abort.empty(); ++i) {
        abort = ws_->Next([seq](const Bytes& p) { return p.size() >= 8 && p[5] == 2 && p[4] == seq; }, 1);
        if (abort.empty()) KRN_ClockStep(1);
    }
    ASSERT_GE(abort.size(), 8u);
    EXPECT_EQ(0, abort[6] << 8 | abort[7]);
}

TEST_F(GimLinkTest, FlushErrorReportsAndShowsTheResetPrompt) {
    Run([] {
        MSG_Message* error = nullptr;
        MSG_Request(&error);
        MSG_ErrorSetup(error, GIM_ERR_SENSOR_NUMBER, 0);
        GIMCORE_FlushErrorPost(error);
    });
    const Bytes unsolicited = ws_->Unsolicited(0);
    ASSERT_GE(unsolicited.size(), 12u);
    EXPECT_EQ(Hex("99 FD FF FF"), Bytes(unsolicited.begin() + 8, unsolicited.begin() + 12));
    const Bytes prompts = Payload(ws_->Unsolicited(260));
    ASSERT_EQ(3u, prompts.size());
    const Bytes info = Payload(ws_->Command(1301, {prompts[2]}));
    const std::string text(info.begin(), info.end());
    EXPECT_HAS(text, "Reset");
    const Bytes message = Payload(ws_->Command(1303, {prompts[2]}));
    ASSERT_GE(message.size(), 2u);
    EXPECT_EQ(GIM_ERR_FLUSH_FAILURE, message[0] << 8 | message[1]);
}

// ---- Prompts the workstation removes without an answer (button code 0) ----------------

// The prompt ids the device lists now (status 260: count, 10, ids).
Bytes PromptIds(Workstation& ws) {
    const Bytes p = ws.Command(4, Hex("0104"));
    return p.size() >= 10 ? Bytes(p.begin() + 10, p.end()) : Bytes{};
}
// The message code of a prompt ("Query Prompt Error").
u16 PromptCode(Workstation& ws, u8 id) {
    const Bytes p = ws.Command(1303, {id});
    return p.size() >= 10 ? static_cast<u16>(p[8] << 8 | p[9]) : 0;
}

// A plate the machine cannot take (a 9,999 mm mainscan) suspends the image
// with 40625 and the one button Cancel. The workstation takes the prompt
// away with code 0: the suspend is shown again, so it can still be answered,
// and the job ends as it would have.
TEST_F(GimLinkTest, SuspendPromptRemovedWithoutAnAnswerIsShownAgain) {
    Run([] { MediaSlotOneName(); });
    Flush();
    ASSERT_EQ(0, PlateStart(0x21, 0, kOversizePlate));
    ASSERT_TRUE(ReachesStatus(0x21, MIC_IMAGE_SUSPENDED, 400));
    Bytes ids = PromptIds(*ws_);
    ASSERT_EQ(1u, ids.size());
    const u8 first = ids[0];
    EXPECT_EQ(40625, PromptCode(*ws_, first));
    EXPECT_EQ(WMD_STATE_SUSPENDED, State());

    ASSERT_EQ(0, ws_->Code(1302, {first, 0}));
    const Bytes again = Payload(ws_->Next([first](const Bytes& p) {
        return p.size() == 11 && p[5] == 3 && (p[6] << 8 | p[7]) == 260 && p[8] == 1 && p[10] != first;
    }));
    ASSERT_EQ(3u, again.size()) << "the suspend is not shown again";
    const u8 second = again[2];
    EXPECT_EQ(Bytes{second}, PromptIds(*ws_));
    EXPECT_EQ(40625, PromptCode(*ws_, second));
    const Bytes info = Payload(ws_->Command(1301, {second}));
    EXPECT_HAS(std::string(info.begin(), info.end()), "Cancel");
    EXPECT_EQ(MIC_IMAGE_SUSPENDED, ImageStatus(0x21));

    // Answered now: the image fails, Img Cancel completes it, Img End
    // answers its error, and the next flush runs.
    ASSERT_EQ(0, ws_->Code(1302, {second, 134}));
    ASSERT_TRUE(ReachesStatus(0x21, GIM_IMAGE_ERROR, 400));
    EXPECT_TRUE(PromptIds(*ws_).empty());
    EXPECT_EQ(0, ws_->Code(1283, Hex("0021")));
    ASSERT_TRUE(ReachesStatus(0x21, MIC_IMAGE_COMPLETE, 4000));
    const Bytes end = ws_->Command(1281, Hex("0021"));
    ASSERT_GE(end.size(), 10u);
    EXPECT_EQ(0, end[6] << 8 | end[7]);
    EXPECT_EQ(40625, end[8] << 8 | end[9]);
    while (!ws_->Unsolicited(1, 3).empty()) {
    }
    Flush();
}

// A suspend offering five buttons cannot be shown (a prompt takes four). It
// holds the machine all the same: the console and the workstation both hear
// 38806 as a warning, and `suspend` says a suspend is queued until it is
// removed.
TEST_F(GimLinkTest, SuspendThatCannotBeShownIsReportedAndSaidQueued) {
    Command("access dev");
    const std::string added = Command("suspend add 39404 0 1F");
    EXPECT_HAS(added, "*** Unsolicited Message 38806 Warning \n\t[WMD Interface:Too many buttons for prompt]\n");
    const std::size_t at = added.find("The suspend ID is ");
    ASSERT_NE(std::string::npos, at) << added;
    const unsigned long id = std::stoul(added.substr(at + 18));
    const Bytes warning = ws_->Unsolicited(0);
    ASSERT_GE(warning.size(), 13u);
    // The link sends its error table's class (7) whatever the report's.
    EXPECT_EQ(Hex("9796 FFFF 87"), Bytes(warning.begin() + 8, warning.begin() + 13));
    EXPECT_EQ(WMD_STATE_SUSPENDED, State());
    EXPECT_TRUE(PromptIds(*ws_).empty());
    const std::string queued = Command("suspend");
    EXPECT_LACKS(queued, "Device is not currently suspended");
    EXPECT_HAS(queued, "Device is suspended: suspend ID " + std::to_string(id) + " is queued but could not be shown\n");
    EXPECT_HAS(queued, "**** Queued: 39404\n");
    EXPECT_HAS(Command("suspend remove " + std::to_string(id)), "*** Command Complete");
    EXPECT_HAS(Command("suspend"), "Device is not currently suspended\n");
    EXPECT_NE(WMD_STATE_SUSPENDED, State());
}

// The bypass warning removed with code 0 frees its slot; the service
// lockout's prompt takes it. Clearing the bypass must not take the lockout
// prompt away, and the warning comes again when a shown one would be posted
// anew (12000 ticks), not at the next timer pass.
TEST_F(GimLinkTest, BypassWarningRemovedWithoutAnAnswerLeavesTheLockoutPrompt) {
    Flush();
    Command("access expert");
    EXPECT_HAS(Command("scan PS_Flyoff bon"), "*** Command Complete");
    ASSERT_TRUE(KRN_RunUntil([] { return GIM_BypassWarningShown(); }, 100));
    const UNSIGNED posted = NU_Retrieve_Clock();
    Bytes ids = PromptIds(*ws_);
    ASSERT_EQ(1u, ids.size());
    EXPECT_EQ(GIM_ERR_BYPASS, PromptCode(*ws_, ids[0]));
    ASSERT_EQ(0, ws_->Code(1302, {ids[0], 0}));
    EXPECT_TRUE(PromptIds(*ws_).empty());

    EXPECT_HAS(Command("lockout enable"), "*** Command Complete");
    ids = PromptIds(*ws_);
    ASSERT_EQ(1u, ids.size());
    const u8 lockout = ids[0];
    EXPECT_EQ(WMD_ERR_SERVICE_LOCKOUT, PromptCode(*ws_, lockout));
    KRN_ClockStep(200);
    EXPECT_EQ(Bytes{lockout}, PromptIds(*ws_)) << "the warning came back at once";
    EXPECT_TRUE(KRN_RunUntil([] { return GIM_BypassWarningShown(); }, posted + 12100 - NU_Retrieve_Clock()))
        << "the warning never came back";
    EXPECT_GE(NU_Retrieve_Clock() - posted, 12000u);
    EXPECT_EQ(2u, PromptIds(*ws_).size());

    EXPECT_HAS(Command("scan bclear"), "*** Command Complete");
    ASSERT_TRUE(KRN_RunUntil([] { return !GIM_BypassWarningShown(); }, 100));
    KRN_ClockStep(10);
    EXPECT_EQ(Bytes{lockout}, PromptIds(*ws_));
    EXPECT_HAS(Command("lockout"), "Workstation lockout is ENabled\n");
    EXPECT_EQ(GIM_ERR_LOCKED_OUT, ws_->Code(1321, Hex("0009 01 04 0D 0011 01 01")));
}

TEST_F(GimTest, BypassWarningIsPostedAtMostEvery12000Ticks) {
    Run([] {
        GIM_BypassWarningShow();
        ASSERT_TRUE(GIM_BypassWarningShown());
        const u8 first = ShownSlot();
        u8 status[RIF_PAYLOAD_MAX] = {};
        WMD_PromptStatusGet(status);
        const u8 id = status[2];
        GIM_BypassWarningShow();
        WMD_PromptStatusGet(status);
        EXPECT_EQ(1, status[0]);
        EXPECT_EQ(id, status[2]);
        u16 code = 0;
        ERR_ParamBlock block{};
        ASSERT_EQ(0, WMD_PromptMessageGet(first, &code, &block));
        EXPECT_EQ(GIM_ERR_BYPASS, code);
        GIM_BypassWarningRemove();
        EXPECT_FALSE(GIM_BypassWarningShown());
        WMD_PromptStatusGet(status);
        EXPECT_EQ(0, status[0]);
    });
}

}  // namespace

namespace {

TEST_F(GimLinkTest, MonitorFlushEndsItselfWhenComplete) {
    Run([] {
        EXPECT_EQ(1, GIMCTPCORE_FlushRequiredGet());
        ASSERT_EQ(0, GIMCTPCORE_FlushStart(1));
    });
    ASSERT_TRUE(KRN_RunUntil([] { return GIMCTPCORE_FlushRequiredGet() == 0; }, 2000));
    EXPECT_EQ(Hex("01 00 10"), Payload(ws_->Unsolicited(257)));
    EXPECT_EQ(Hex("02 01 60"), Payload(ws_->Unsolicited(257)));
    EXPECT_EQ(Hex("02"), Payload(ws_->Unsolicited(1)));
    EXPECT_EQ(Hex("01"), Payload(ws_->Unsolicited(1)));
    EXPECT_EQ(Hex("03 00 10"), Payload(ws_->Command(4, Hex("0101"))));
    EXPECT_EQ(GIM_ERR_NO_FLUSH, ws_->Code(18));
    EXPECT_EQ(0, GIMCTPCORE_FlushRequiredGet());
}

}  // namespace

namespace {

// A flush asked while a head test runs, whose stop the forced failure on
// "Headtest stopped" turns into an abort (38146): the flush's "Plot stop"
// hears that error once, when the head test reports it, and nothing more
// when the engine is reset; the flush suspends with it and, resumed,
// completes.
TEST_F(GimFlushLinkTest, FlushWhoseStopEndsInAnErrorHearsItOnce) {
    ConsolePlotSetUp();
    ASSERT_TRUE(Has(RanToResult("load", 20000), "*** Command Complete"));
    ASSERT_TRUE(Has(RanToResult("plot headtest 100", 4000), "*** Command Complete"));
    ASSERT_TRUE(Has(RanToResult("plot fail HeadTest: Headtest stopped", 100), "*** Command Complete"));
    ASSERT_EQ(0, ws_->Code(17));
    ASSERT_TRUE(KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_SUSPENDED; }, kFlushTicks));
    KRN_ClockStep(100);
    const std::string out = console_.Fresh();
    EXPECT_HAS(out, "HeadTest: Headtest aborted\n");
    EXPECT_EQ(1u, Occurrences(out, "**** Suspended: 38146")) << out;
    EXPECT_EQ(MIC_FLUSH_SUSPENDED, GIM_FlushStatus.Status);
    const Bytes ids = PromptIds(*ws_);
    ASSERT_EQ(1u, ids.size());
    EXPECT_EQ(38146, PromptCode(*ws_, ids[0]));
    ASSERT_EQ(0, ws_->Code(1302, {ids[0], 133}));
    ASSERT_TRUE(KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, kFlushTicks));
    ASSERT_EQ(0, ws_->Code(18));
    EXPECT_HAS(Command("plot"), "\nIdle\n");
    ExpectNothingHeld();
}

}  // namespace

namespace {

// The workstation's head status query while the simulated head is busy: a
// stroke calibration holds its answers for 160 ticks and eight console
// requests wait behind it. The query finds no room within its 100 ticks and
// the link answers the head's refusal, 44541; the firmware serves on.
TEST_F(GimLinkTest, ABusySimulatedHeadRefusesTheHeadStatusQuery) {
    u16 code = 1;
    ws_->Answer(4, Hex("0002"), &code);
    ASSERT_EQ(0, code) << "an idle head answers";
    EXPECT_HAS(Command("access dev"), "*** Command Complete");
    EXPECT_HAS(Command("yeh stroke cal initiate"), "*** Command Complete");
    for (int i = 0; i < 8; ++i) {
        KRN_ConsoleInject("yeh test crc state\r", 19);
        KRN_ClockStep(1);
    }
    EXPECT_EQ(44541, ws_->CodeOnTheClock(4, Hex("0002")));
    KRN_ClockStep(200);
    ws_->Answer(4, Hex("0002"), &code);
    EXPECT_EQ(0, code) << "the head answers again once its queue has room";
}

}  // namespace

namespace {

// The console's lines that would take what a workstation's job or plot
// holds, typed while it holds it: each is refused with its holder's busy
// error, and the holder ends as it would have without them.
struct HeldLine {
    const char* line;
    const char* refusal;
};

// Under a link plot that images (80/304): its image task (`image start`)
// and its plate (`engine release`, `loaded force none`). The plate stays on
// the drum, the plot images it whole to 128/320, its Plot End frees its
// task, and the next Plot Start takes that task and images.
TEST_F(GimFlushLinkTest, ConsoleLinesUnderALinkPlotLeaveItItsTaskAndPlate) {
    ConsolePlotSetUp();
    ASSERT_TRUE(PlateLoaded(*ws_, 5, 4000));
    // Image 7 (200 mm) and image 8 (10 mm) on instance 5: 2400 dpi, test pattern 12.
    const Bytes first = Hex("0001 02 0005 0002 02 0007 0019 02 0960 001A 02 0960 "
                            "001B 04 00006338 001C 04 00030D40 0013 02 000C 0000");
    const Bytes next = Hex("0001 02 0005 0002 02 0008 0019 02 0960 001A 02 0960 "
                           "001B 04 00006338 001C 04 00002710 0013 02 000C 0000");
    ASSERT_EQ(0, ws_->CodeOnTheClock(1343, first));
    ASSERT_TRUE(KRN_RunUntil(
        [] {
            u8 task = 0;
            return GIM_ImageTaskIndexFind(7, &task) == 0 && GIM_Tasks[task].status.Status == GIM_IMAGE_IMAGING &&
                   GIM_Tasks[task].status.GuiStatus == 304;
        },
        4000));
    const HeldLine lines[] = {
        {"image start", "*** Command Failed: 38204"},        // "Image task is busy"
        {"engine release", "*** Command Failed: 38122"},     // the plot sequence's own
        {"loaded force none", "*** Command Failed: 38122"},
    };
    for (const HeldLine& h : lines) {
        SCOPED_TRACE(h.line);
        const std::string out = RanToResult(h.line, 100);
        EXPECT_HAS(out, h.refusal);
        EXPECT_EQ(1, MDH_MediaOnDrumCheck()) << "the plate left the drum under the plot";
        EXPECT_EQ(GIM_IMAGE_IMAGING, ImageStatus(7));
    }
    ASSERT_TRUE(ReachesStatus(7, MIC_IMAGE_COMPLETE, 20000));
    const Road road = StatusRoad(7);
    ASSERT_FALSE(road.seen.empty());
    EXPECT_EQ(std::make_tuple(u16{MIC_IMAGE_COMPLETE}, u16{320}, u8{100}), road.seen.back()) << road.text;
    EXPECT_EQ(1, MDH_MediaOnDrumCheck());
    ASSERT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0002 02 0007 0000"))) << "Plot End";
    ASSERT_EQ(0, ws_->CodeOnTheClock(1343, next)) << "the next Plot Start found no task";
    ASSERT_TRUE(ReachesStatus(8, MIC_IMAGE_COMPLETE, 20000));
    ASSERT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0002 02 0008 0000")));
    ASSERT_TRUE(FlushCompletes(kFlushTicks));
}

// An image job holds its plate from its Img Start to its Img End: through
// its load, the gap before its parameters, its plot and its unload.
// `engine release` and `loaded force none` typed in each are refused with
// the image task's "Image task is busy", and the job images its plate and
// ends 128/16; Img End answers no error and a flush completes after it.
TEST_F(GimFlushLinkTest, ConsoleLinesUnderAnImageJobLeaveItItsPlate) {
    ConsolePlotSetUp();
    constexpr u16 id = 0x31;
    // The slot's plate, test pattern 12 over one inch by two swaths.
    Bytes start = {0, id, 0, 7, 0x0D};
    const Bytes list = Hex(std::string(kPlate) + " 1301 0C 0702 0960 2402 01C0");
    start.insert(start.end(), list.begin(), list.end());
    ASSERT_EQ(0, ws_->Code(1280, start));
    const auto is = [](u16 status, u16 gui) {
        return [status, gui] {
            u8 task = 0;
            return GIM_ImageTaskIndexFind(id, &task) == 0 && GIM_Tasks[task].status.Status == status &&
                   GIM_Tasks[task].status.GuiStatus == gui;
        };
    };
    const auto typed = [&](const char* phase) {
        SCOPED_TRACE(phase);
        for (const char* line : {"engine release", "loaded force none"}) {
            SCOPED_TRACE(line);
            const std::string out = RanToResult(line, 100);
            EXPECT_HAS(out, "*** Command Failed: 38204");
            EXPECT_LACKS(out, "Engine Release");
        }
    };
    ASSERT_TRUE(KRN_RunUntil(is(MIC_IMAGE_STARTING, 368), 4000));
    ASSERT_NE(nullptr, MDS_ScheduleHead) << "the load already ended";
    typed("its load");
    ASSERT_TRUE(KRN_RunUntil([] { return MDS_ScheduleHead == nullptr; }, 6000));
    ASSERT_EQ(1, MDH_MediaOnDrumCheck());
    typed("loaded, waiting for its parameters");
    EXPECT_EQ(1, MDH_MediaOnDrumCheck());
    ASSERT_EQ(0, ws_->Code(1282, Bytes{0, id, 0, 0x0C}));
    ASSERT_TRUE(KRN_RunUntil(is(GIM_IMAGE_IMAGING, 304), 6000));
    typed("imaging");
    EXPECT_EQ(1, MDH_MediaOnDrumCheck());
    ASSERT_TRUE(KRN_RunUntil(is(96, 320), 6000));
    ASSERT_NE(nullptr, MDS_ScheduleHead) << "the unload already ended";
    typed("its unload");
    JobEndsWholeAndAFlushCompletes(id);
}

}  // namespace

namespace {

// With the autoloader and the MCU the media handling's load drives the drum
// and the carriage itself, with no plot sequence running: the console's
// carriage and drum lines typed while it loads are refused with the media
// handler's "already running another task", and the lines that would take
// the plate with the image task's "Image task is busy", in the load and in
// the unload that moves between the engine and the unload table. The job
// loads, images its plate and ends 128/16, and a flush completes after it.
TEST_F(GimManyTasksTest, ConsoleLinesUnderALoadLeaveItTheCarriageDrumAndPlate) {
    constexpr u16 id = 0x31;
    // The slot's plate, test pattern 12 over one inch by two swaths.
    Bytes start = {0, id, 0, 7, 0x0D};
    const Bytes list = Hex(std::string(kPlate) + " 1301 0C 0702 0960 2402 01C0");
    start.insert(start.end(), list.begin(), list.end());
    const auto is = [](u16 status, u16 gui) {
        return [status, gui] {
            u8 task = 0;
            return GIM_ImageTaskIndexFind(id, &task) == 0 && GIM_Tasks[task].status.Status == status &&
                   GIM_Tasks[task].status.GuiStatus == gui;
        };
    };
    const HeldLine load_lines[] = {
        {"carriage init", "*** Command Failed: 40206"},
        {"carriage moveto 100", "*** Command Failed: 40206"},
        {"drum init", "*** Command Failed: 40206"},
        {"engine release", "*** Command Failed: 38204"},
        {"loaded force none", "*** Command Failed: 38204"},
    };
    const auto typed = [&](const char* phase, const HeldLine* lines, size_t count) {
        SCOPED_TRACE(phase);
        for (size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(lines[i].line);
            ASSERT_NE(nullptr, MDS_ScheduleHead) << "the media handling ended first";
            const std::string out = RanToResult(lines[i].line, 100);
            EXPECT_HAS(out, lines[i].refusal);
        }
    };
    ASSERT_EQ(0, ws_->Code(1280, start));
    ASSERT_TRUE(KRN_RunUntil(is(MIC_IMAGE_STARTING, 64), 2000));
    ASSERT_TRUE(KRN_RunUntil([] { return MDS_ScheduleHead != nullptr; }, 2000));
    typed("its load starting", load_lines, std::size(load_lines));
    // The job's plot starts beside its load and waits for the plate: the
    // sequence that holds the drum and the carriage then answers first.
    const HeldLine plot_lines[] = {
        {"carriage init", "*** Command Failed: 38122"},
        {"drum init", "*** Command Failed: 38122"},
        {"engine release", "*** Command Failed: 38204"},
        {"loaded force none", "*** Command Failed: 38204"},
    };
    ASSERT_TRUE(KRN_RunUntil(is(MIC_IMAGE_STARTING, 368), 6000));
    typed("its load, waiting for its parameters", plot_lines, std::size(plot_lines));
    ASSERT_TRUE(KRN_RunUntil([] { return MDS_ScheduleHead == nullptr; }, 20000));
    ASSERT_EQ(1, MDH_MediaOnDrumCheck());
    ASSERT_EQ(0, ws_->Code(1282, Bytes{0, id, 0, 0x0C}));
    ASSERT_TRUE(KRN_RunUntil(is(96, 320), 20000));
    ASSERT_TRUE(KRN_RunUntil([] { return MDS_ScheduleHead != nullptr; }, 2000));
    typed("its unload", plot_lines + 2, 2);
    JobEndsWholeAndAFlushCompletes(id);
}

}  // namespace

namespace {

// A job that takes its plate from bay 1 counts bay 1's plates down and reads
// its sizes: `bay 1 load ...` is refused while the job is under way (here
// waiting its turn behind a plot) and changes nothing of the bay's record;
// once the job is cancelled and ended the same line goes through.
TEST_F(GimJobBesideAPlotTest, BayLoadOfTheJobsBayIsRefusedWhileTheJobRuns) {
    JobStartedBesideThePlot();
    KRN_ClockStep(100);
    const std::string refused = RanToResult("bay 1 load 3 m 1030 s 700 t 280 mi 1", 2000);
    EXPECT_HAS(refused, "*** Command Failed: 38204");
    const std::string kept = RanToResult("bay 1", 2000);
    EXPECT_HAS(kept, "Quantity: 10\n");
    EXPECT_LACKS(kept, "Quantity: 3\n");
    ASSERT_EQ(0, ws_->Code(1283, Hex("0009")));
    ASSERT_TRUE(ReachesStatus(kJob, MIC_IMAGE_COMPLETE, 2000)) << StatusRoad(kJob).text;
    u16 code = 0;
    ws_->Answer(1281, Hex("0009"), &code);
    EXPECT_EQ(0, code);
    const std::string loaded = RanToResult("bay 1 load 3 m 1030 s 700 t 280 mi 1", 20000);
    EXPECT_HAS(loaded, "*** Command Complete");
    EXPECT_HAS(RanToResult("bay 1", 2000), "Quantity: 3\n");
    PlotImagesThePlateWhole();
}

}  // namespace

// A bay job imaged whole (96/320 at 100 %) whose unload stops on a fault of
// the unload table (its forced failure on the grab move) with the plate on
// the drum: the operator releases the table, and the workstation
// cancels the job at its error suspend, which the operator answers Eject. The job was told its cancel is in progress (112/80): the
// cancel's completion, 128/16, is its one end, never an error end (4112)
// before it; the error reaches the workstation as an error, and Img End
// carries it.
TEST_F(GimManyTasksTest, BayJobCancelledAtAFaultOfItsUnloadEndsOnceWithItsError) {
    const std::string bay = RanToResult("bay 1 load 10 m 1030 s 800 t 300 mi 1", 20000);
    ASSERT_TRUE(Has(bay, "*** Command Complete")) << bay;
    ASSERT_TRUE(Has(Command("unloadtable fail \"Unloadtable Unload: Move to plate grab position\""),
                    "*** Command Complete"));
    Bytes start = {0x00, 0x12, 0, 8, 0x0D};
    const Bytes list = Hex(std::string(kPlate) + " 1301 0C 0702 0960 2402 0700 3101 01");
    start.insert(start.end(), list.begin(), list.end());
    ASSERT_EQ(0, ws_->Code(1280, start));
    ASSERT_EQ(0, ws_->Code(1282, Hex("0012 00 0C")));
    ASSERT_TRUE(ReachesStatus(0x12, MIC_IMAGE_SUSPENDED, 30000)) << StatusRoad(0x12).text;
    const Road exposed = StatusRoad(0x12);
    ASSERT_GE(exposed.seen.size(), 2u) << exposed.text;
    const std::tuple<u16, u16, u8> whole{MIC_IMAGE_EXPOSURE_COMPLETE, 320, 100};
    EXPECT_EQ(whole, exposed.seen[exposed.seen.size() - 2]) << exposed.text;
    // The table's next unload runs: only the first grab move fails.
    ASSERT_TRUE(Has(Command("unloadtable fail clear"), "*** Command Complete"));
    Bytes ids = PromptIds(*ws_);
    ASSERT_EQ(1u, ids.size());
    console_.Fresh();
    ASSERT_EQ(0, ws_->Code(1302, {ids[0], 129}));  // Release
    // The job's own error suspend, its one button Eject (the plate is still
    // on the drum); the workstation cancels the job meanwhile.
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("Use 'Eject' to continue!"); }, 6000)) << console_.Fresh();
    ids = PromptIds(*ws_);
    ASSERT_EQ(1u, ids.size());
    const Bytes info = Payload(ws_->Command(1301, {ids[0]}));
    EXPECT_HAS(std::string(info.begin(), info.end()), "Eject");
    ASSERT_EQ(MIC_IMAGE_SUSPENDED, ImageStatus(0x12));
    ASSERT_EQ(0, ws_->Code(1283, Hex("0012")));
    ASSERT_EQ(0, ws_->Code(1302, {ids[0], 130}));  // Eject
    ASSERT_TRUE(ReachesStatus(0x12, MIC_IMAGE_COMPLETE, 30000)) << StatusRoad(0x12).text;
    // The errors the workstation heard, as unsolicited errors.
    std::vector<u16> heard;
    for (Bytes e = ws_->Next([](const Bytes& p) { return p.size() >= 10 && p[5] == 3 && (p[6] << 8 | p[7]) == 0; }, 3);
         !e.empty(); e = ws_->Next([](const Bytes& p) { return p.size() >= 10 && p[5] == 3 && (p[6] << 8 | p[7]) == 0; }, 3))
        heard.push_back(static_cast<u16>(e[8] << 8 | e[9]));
    KRN_ClockStep(100);
    const Road after = StatusRoad(0x12);
    std::vector<std::pair<u16, u16>> ends;
    for (const auto& [status, gui, percent] : after.seen) {
        EXPECT_NE(GIM_IMAGE_ERROR, status) << after.text;
        if (ends.empty() || ends.back() != std::make_pair(status, gui)) ends.emplace_back(status, gui);
    }
    ASSERT_GE(ends.size(), 2u) << after.text;
    const std::vector<std::pair<u16, u16>> tail = {{MIC_IMAGE_CANCEL_IN_PROGRESS, 80}, {MIC_IMAGE_COMPLETE, 16}};
    const std::vector<std::pair<u16, u16>> last(ends.end() - 2, ends.end());
    EXPECT_EQ(tail, last) << after.text;
    const Bytes end = ws_->Command(1281, Hex("0012"));
    ASSERT_GE(end.size(), 10u);
    EXPECT_EQ(0, end[6] << 8 | end[7]);
    const u16 code = static_cast<u16>(end[8] << 8 | end[9]);
    EXPECT_NE(0, code) << "Img End carries no error";
    EXPECT_NE(heard.end(), std::find(heard.begin(), heard.end(), code)) << code << " was never reported";
    Run([] {
        MDS_MediaArguments a{};
        EXPECT_EQ(0, MDS_DrumMediaArgumentsGet(&a)) << "the plate stayed on the drum";
    });
}

// A group's bay job whose plot is stopped while it images (`plot stop`)
// suspends; answered Eject, it ends 4112/16 with 38101, and its Img End
// ends it at once with that error. The group is then free to end: Group
// End answers the groups free, though the job's cancel still takes its
// plate off; once it has, the group's tasks serve a new group.
TEST_F(GimManyTasksTest, GroupEndsRightAfterItsImageEndedAtItsError) {
    const std::string bay = RanToResult("bay 1 load 10 m 1030 s 800 t 300 mi 1", 20000);
    ASSERT_TRUE(Has(bay, "*** Command Complete")) << bay;
    ASSERT_EQ(Hex("02"), Payload(ws_->Command(1321, Group(1, 0x51))));
    Bytes start = {0x00, 0x51, 0, 8, 0x0D};
    const Bytes list = Hex(std::string(kPlate) + " 1301 0C 0702 0960 2402 6000 3101 01");
    start.insert(start.end(), list.begin(), list.end());
    ASSERT_EQ(0, ws_->Code(1280, start));
    ASSERT_EQ(0, ws_->Code(1282, Hex("0051 00 0C")));
    ASSERT_TRUE(ReachesStatus(0x51, GIM_IMAGE_IMAGING, 30000)) << StatusRoad(0x51).text;
    EXPECT_HAS(Command("plot stop"), "*** Command Complete");
    ASSERT_TRUE(ReachesStatus(0x51, MIC_IMAGE_SUSPENDED, 4000)) << StatusRoad(0x51).text;
    // Before its Img End the group cannot end.
    EXPECT_EQ(38204, ws_->Code(1322, Hex("0001")));
    const Bytes ids = PromptIds(*ws_);
    ASSERT_EQ(1u, ids.size());
    ASSERT_EQ(0, ws_->Code(1302, {ids[0], 130}));  // Eject
    ASSERT_TRUE(ReachesStatus(0x51, GIM_IMAGE_ERROR, 4000)) << StatusRoad(0x51).text;
    ASSERT_FALSE(ws_->Next([](const Bytes& p) {
                        return p.size() >= 10 && p[5] == 3 && (p[6] << 8 | p[7]) == 0 && (p[8] << 8 | p[9]) == 38101;
                    }).empty());
    const Bytes end = ws_->Command(1281, Hex("0051"));
    ASSERT_GE(end.size(), 10u);
    EXPECT_EQ(0, end[6] << 8 | end[7]);
    EXPECT_EQ(38101, end[8] << 8 | end[9]);
    // Three groups, none started now.
    EXPECT_EQ(Hex("03"), Payload(ws_->Command(1322, Hex("0001"))));
    EXPECT_EQ(GIM_ERR_INVALID_GROUP, ws_->Code(1322, Hex("0001")));
    ASSERT_TRUE(KRN_RunUntil([] {
        MDS_MediaArguments a{};
        return MDS_DrumMediaArgumentsGet(&a) == 0 && GIM_TaskFree();
    }, 30000)) << "the cancel never took the plate off";
    KRN_ClockStep(20);
    EXPECT_EQ(Hex("01"), Payload(ws_->Command(1336)));
    ASSERT_EQ(Hex("02"), Payload(ws_->Command(1321, Group(2, 0x52))));
    EXPECT_EQ(Hex("03"), Payload(ws_->Command(1322, Hex("0002"))));
}
