// Media data blocks of a real protocol-0 head (firmware 1.90, layout 6): the
// correction entries fetched and written one request at a time, by slot or
// through the selected slot, the parameters written to the head's memory, and
// the closing write at entry W mod 256.
#include <string>
#include <vector>

#include "Head/HEADBOOT.h"
#include "HEADRESULT.h"
#include "Head/YEH/YEH.h"

namespace {

using fakehead::Bytes;

using head_result::Result;
using head_result::g_r;
using head_result::OnBlock;
using head_result::OnStatus;

class BlockTest : public HeadTest {
  protected:
    void SetUp() override {
        HeadTest::SetUp();
        head_.memory = true;
        head_.default_answer = {0x40, 0x00};
        EHI_Core.type = 1;
        EHI_Core.protocol = 0;
        EHI_Core.fw_major = 1;
        EHI_Core.fw_minor = 90;
        LinkOpen(0);
        Run([] {
            const u16 width = 200;
            ASSERT_EQ(PRM_KeyElementWriteNoCheck(4721, 2, 0, &width, 2), 0);
            ASSERT_EQ(PRM_KeyElementWriteNoCheck(4701, 2, 0, "Plate", 6), 0);
        });
        g_r = Result{};
    }
    std::vector<Bytes> Requests(u8 code) {
        std::vector<Bytes> out;
        for (const auto& f : head_.Frames())
            if (f.channel == 0 && f.data.size() >= 2 && f.data[0] == 0 && f.data[1] == code) out.push_back(f.data);
        return out;
    }
    void Read(u32 slot) {
        g_r = Result{};
        Run([slot] { ASSERT_EQ(YEH_MediaDataBlockRead(slot, nullptr, OnBlock), 0); });
        ASSERT_TRUE(KRN_RunUntil([] { return g_r.done; }, 4000));
        ASSERT_EQ(g_r.status, 0);
    }
};

TEST_F(BlockTest, ReadEntryByEntry) {
    struct Case {
        u8 by_slot;
        Bytes answer;      // each entry's answer
        u32 length;        // of the block returned
        size_t reads;      // of 0x83 or 0x47
        size_t selects;    // of 0x50
    };
    const Case cases[] = {
        {1, {0x40, 0x00, 0x01, 0x02}, 439, 100, 0},  // W 200 of the slot: 100 entries
        {1, {0x40, 0x00, 0x00, 0x00}, 39, 100, 0},   // an all-zero table is no table
        {0, {0x40, 0x00, 0x01, 0x02}, 487, 112, 2},  // W 224 of the head: all 112, slot selected and back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        head_.Reset();
        head_.memory = true;
        head_.default_answer = {0x40, 0x00};
        EHI_Core.scorr_by_slot = c.by_slot;
        const u8 code = c.by_slot ? 0x83 : 0x47;
        for (int i = 0; i < 112; ++i) head_.rows.push_back({{0x00, code}, c.answer});
        Read(2);
        EXPECT_EQ(g_r.block.size(), c.length);
        EXPECT_EQ(g_r.block[0], 6);
        EXPECT_EQ(g_r.block[34], c.length > 39 ? 39 : 0);
        if (c.length > 39) {
            EXPECT_EQ(g_r.block[39 + 4 * 5 + 3], 0x02);
        }
        EXPECT_EQ(g_r.block[35] << 8 | g_r.block[36], 200);  // swidth of slot 3
        EXPECT_EQ(g_r.specifier.rfind("Plate", 0), 0u) << g_r.specifier;
        const auto reads = Requests(code);
        ASSERT_EQ(reads.size(), c.reads);
        EXPECT_EQ(reads[7], c.by_slot ? (Bytes{0x00, 0x83, 2, 7, 2}) : (Bytes{0x00, 0x47, 1, 7, 2}));
        EXPECT_EQ(Requests(0x50).size(), c.selects);
    }
}

TEST_F(BlockTest, WriteEntryByEntryAndTheClosingWrite) {
    for (int i = 0; i < 112; ++i) head_.rows.push_back({{0x00, 0x83}, {0x40, 0x00, 0x01, 0x02}});
    Read(2);
    std::vector<u8> block = g_r.block;
    ASSERT_EQ(block.size(), 439u);
    block[4] = 7;  // bmslope
    g_r = Result{};
    Run([&block] {
        ASSERT_EQ(YEH_MediaDataBlockWrite(2, "Plate", block.data(), static_cast<u16>(block.size()), nullptr, OnStatus), 0);
    });
    ASSERT_TRUE(KRN_RunUntil([] { return g_r.done; }, 20000));
    EXPECT_EQ(g_r.status, 0);
    const auto writes = Requests(0x3D);
    ASSERT_EQ(writes.size(), 101u);
    EXPECT_EQ(writes[5], (Bytes{0x00, 0x3D, 2, 5, 2, 0x01, 0x02}));
    EXPECT_EQ(writes[100], (Bytes{0x00, 0x3D, 2, 200, 2, 0, 0}));
    // The parameters reached the head's memory and the mirror; the head
    // stored the slot's block once, after the last of them.
    EXPECT_EQ(Requests(0x44).size(), 20u + 10u + 1u + 15u);  // a word per character of name and colour, image mode, the items
    ASSERT_EQ(Requests(0x45).size(), 1u);
    EXPECT_EQ(Requests(0x45)[0], (Bytes{0x00, 0x45, 2, 0}));
    s16 slope = 0;
    Run([&slope] { PRM_KeyRead(4704, 2, 0, &slope); });
    EXPECT_EQ(slope, 7);

    // Refused before anything is sent: a block of another layout, a table
    // shorter than the slot's stroke width needs, a slot above 15.
    const size_t before = head_.Frames().size();
    u16 st = 0;
    std::vector<u8> other = block;
    other[0] = 5;
    Run([&] { st = YEH_MediaDataBlockWrite(2, "Plate", other.data(), static_cast<u16>(other.size()), nullptr, OnStatus); });
    EXPECT_EQ(st, EHI_ERR_MDB_FORMAT);
    Run([&] { st = YEH_MediaDataBlockWrite(2, "Plate", block.data(), 400, nullptr, OnStatus); });
    EXPECT_EQ(st, EHI_ERR_MDB_MISSING);
    Run([&] { st = YEH_MediaDataBlockRead(16, nullptr, OnBlock); });
    EXPECT_EQ(st, EHI_ERR_PARAMETER);
    // An older head has no layout at all.
    EHI_Core.fw_minor = 82;
    Run([&] { st = YEH_MediaDataBlockRead(2, nullptr, OnBlock); });
    EXPECT_EQ(st, EHI_ERR_COMMAND_UNSUPPORTED);
    KRN_ClockStep(5);
    EXPECT_EQ(head_.Frames().size(), before);
}

// A property write to a real head completes once the head has stored it.
TEST_F(BlockTest, PropertyWriteWaitsForTheHead) {
    Run([] { ASSERT_EQ(YEH_PropertyWrite(1007, 2, nullptr, "1.25", 4, nullptr,
                                            [](u16 status, void*, u32, u32, const char*, u32) { OnStatus(status, nullptr); }), 0); });
    ASSERT_TRUE(KRN_RunUntil([] { return g_r.done; }, 400));
    EXPECT_EQ(g_r.status, 0);
    ASSERT_EQ(head_.writes.size(), 2u);  // the value, then the store of the slot's block
    EXPECT_EQ(head_.writes[0], (Bytes{2, 0, 3, 0, 100, 0x04, 0xE2}));
    s32 sr = 0;
    Run([&sr] { PRM_KeyRead(4718, 2, 0, &sr); });
    EXPECT_EQ(sr, 1250);
}

// A per-slot parameter changed from outside a block write marks only its
// slot's block as needing an update; a block write clears the mark.
TEST_F(BlockTest, AChangedSlotParameterMarksItsBlock) {
    auto required = [this](u32 slot) {
        u8 flag = 2;
        g_r = Result{};
        Run([&] {
            ASSERT_EQ(YEH_MediaDataBlockUpdateRequired(slot, &flag, [](u16 status, void* c, u8 f) {
                *static_cast<u8*>(c) = f;
                OnStatus(status, nullptr);
            }), 0);
        });
        EXPECT_TRUE(KRN_RunUntil([] { return g_r.done; }, 100));
        return flag;
    };
    EXPECT_EQ(required(5), 0);
    Run([] {
        const s16 slope = 3;
        ASSERT_EQ(PRM_KeyElementWriteSilent(4704, 5, 0, &slope, 2), 0);
    });
    KRN_ClockStep(50);
    EXPECT_EQ(required(5), 1);
    EXPECT_EQ(required(4), 0);
}

// 'yeh media block write' writes back the block the last 'yeh media block
// read' fetched. Without one it is a command error: its line, no result
// line, nothing sent to the head.
class YehBlockTest : public BlockTest {
  protected:
    void SetUp() override {
        g_head_boot_extra = YEH_Initialize;  // the 'yeh' commands
        BlockTest::SetUp();
        g_head_boot_extra = nullptr;
    }
    void Type(const std::string& line, const char* end) {
        console_.Fresh();
        const std::string typed = line + "\r";
        KRN_ConsoleInject(typed.c_str(), static_cast<u32>(typed.size()));
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen(end); }, 20000)) << line << "\n" << console_.Text();
        KRN_ClockStep(5);
    }
};

TEST_F(YehBlockTest, WriteBeforeAnyReadIsACommandErrorAndSendsNothing) {
    Type("access dev", "*** Command");
    const size_t before = head_.Frames().size();
    Type("yeh media block write 2", "Error: Must read data block first before writing!\n");
    EXPECT_FALSE(console_.Seen("*** Command")) << console_.Text();
    EXPECT_EQ(head_.Frames().size(), before);
    // After a read the same line writes the block back.
    for (int i = 0; i < 112; ++i) head_.rows.push_back({{0x00, 0x83}, {0x40, 0x00, 0x01, 0x02}});
    Type("yeh media block read 2", "*** Command Complete");
    Type("yeh media block write 2", "*** Command");
    EXPECT_TRUE(console_.Seen("*** Command Complete")) << console_.Text();
    EXPECT_EQ(Requests(0x3D).size(), 101u);
}

}  // namespace
