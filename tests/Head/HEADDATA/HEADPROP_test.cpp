// Workstation properties named by their media, and media data block writes
// on the simulated head: the slot a property lands in, and every block
// parameter completing through the one pending completion.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Head/EHI/EHICORE.h"
#include "Head/HEADBOOT.h"
#include "HEADRESULT.h"

namespace {

using head_result::Result;
using head_result::g_r;
using head_result::OnProperty;
using head_result::OnWritten;
using head_result::OnStatus;
using head_result::OnBlock;

// Puts the core in simulate mode without opening a link, so each answer comes from values held in
// the parameter store. Tests can set up a slot through PRM calls and check a write by reading the
// same keys back.
class SimulatedPropertyTest : public HeadTest {
  protected:
    void SetUp() override {
        HeadTest::SetUp();
        EHI_Core.type = 1;
        EHI_Core.protocol = 0;
        EHI_Core.fw_major = 1;
        EHI_Core.fw_minor = 90;
        EHI_Core.stroke_in_hdm = 1;
        EHI_Core.mode = EHI_MODE_SIMULATE;
        EHI_Core.state = EHI_STATE_SIMULATE;
        // Text sizes count the terminating NUL, so "Film" is written with 5. Reflectivity is
        // stored in thousandths: 700 at index 1 reads back as "0.700" and 1500 at index 3 as
        // "1.500".
        Run([] {
            // Slot 4 (index 3) holds Film/Blue; the others are empty.
            ASSERT_EQ(PRM_KeyElementWriteNoCheck(4701, 3, 0, "Film", 5), 0);
            ASSERT_EQ(PRM_KeyElementWriteNoCheck(4702, 3, 0, "Blue", 5), 0);
            const s32 sr1 = 700, sr3 = 1500;
            ASSERT_EQ(PRM_KeyElementWriteNoCheck(4718, 1, 0, &sr1, 4), 0);
            ASSERT_EQ(PRM_KeyElementWriteNoCheck(4718, 3, 0, &sr3, 4), 0);
        });
        g_r = Result{};
    }
    // Runs the request; its callback must not come in the caller's context.
    void Issue(const std::function<u16()>& op) {
        // The result is shared by all requests, so it is cleared first; a done flag left by the
        // previous request would end the wait at once.
        g_r = Result{};
        Run([&op] {
            ASSERT_EQ(op(), 0);
            EXPECT_FALSE(g_r.done);
        });
        ASSERT_TRUE(KRN_RunUntil([] { return g_r.done; }, 200));
    }
    s32 Reflectivity(u16 slot) {
        s32 v = 0;
        Run([&v, slot] { PRM_KeyRead(4718, slot, 0, &v); });
        return v;
    }
    // A fixture member, so the buffer is still there when the completion comes after the issuing
    // lambda has returned.
    char buffer_[20] = {};
};

TEST_F(SimulatedPropertyTest, TheSpecifierChoosesTheSlot) {
    struct Case {
        const char* specifier;
        const char* value;
        const char* line;  // on the service output, or none
    };
    // Every case asks for index 1. Only the first names media held elsewhere, so it gets index 3's
    // 1500. The service lines count slots from one, hence "HDM 4, not 2" for indexes 3 and 1. A
    // null or empty specifier starts no search and prints nothing.
    const Case cases[] = {
        {"Film/Blue/", "1.500", "Found 'Film/Blue/' at HDM 4, not 2\n"},
        {"Nope/Red/", "0.700", "Could not find 'Nope/Red/', using index 2 instead\n"},
        {nullptr, "0.700", nullptr},
        {"", "0.700", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.specifier != nullptr ? c.specifier : "(none)");
        console_.Fresh();
        Issue([this, &c] {
            return YEH_PropertyRead(1007, 1, c.specifier, buffer_, sizeof buffer_, nullptr, OnProperty);
        });
        EXPECT_EQ(g_r.status, 0);
        EXPECT_EQ(g_r.text, c.value);
        EXPECT_EQ(g_r.length, std::strlen(c.value));
        if (c.line != nullptr) EXPECT_TRUE(console_.Seen(c.line)) << console_.Text();
        else EXPECT_FALSE(console_.Seen("HDM")) << console_.Text();
    }
    // A write lands where the media is, and marks that slot's block.
    const s32 given = Reflectivity(0);
    // Index 0 is requested, but the specifier moves the write to index 3: "1.25" becomes 1250
    // there and index 0 keeps its earlier value.
    Issue([] { return YEH_PropertyWrite(1007, 0, "Film/Blue/", "1.25", 4, nullptr, OnWritten); });
    EXPECT_EQ(g_r.status, 0);
    EXPECT_EQ(g_r.text, "1.25");
    EXPECT_EQ(g_r.where, std::make_pair(1007u, 3u));
    EXPECT_EQ(Reflectivity(3), 1250);
    EXPECT_EQ(Reflectivity(0), given);
    u8 required = 0;
    // The flag travels through the context pointer, and OnStatus then marks the request done.
    // Issue waits for that, so the local outlives the callback.
    Issue([&required] {
        return YEH_MediaDataBlockUpdateRequired(3, &required, [](u16 status, void* c, u8 flag) {
            *static_cast<u8*>(c) = flag;
            OnStatus(status, nullptr);
        });
    });
    EXPECT_EQ(required, 1);
}

// Reads a real block first and changes a single byte, so the rest of what is written back is a
// layout the head code produced itself.
TEST_F(SimulatedPropertyTest, BlockWriteCompletesThroughThePendingCompletion) {
    Issue([] { return YEH_MediaDataBlockRead(2, nullptr, OnBlock); });
    ASSERT_EQ(g_r.status, 0);
    std::vector<u8> block = g_r.block;
    ASSERT_GT(block.size(), 4u);
    block[4] = 9;  // bmslope
    Issue([&block] {
        return YEH_MediaDataBlockWrite(2, "Plate/Red/", block.data(), static_cast<u16>(block.size()), nullptr,
                                       OnStatus);
    });
    EXPECT_EQ(g_r.status, 0);
    s16 slope = 0;
    char name[24] = {};
    Run([&] {
        PRM_KeyRead(4704, 2, 0, &slope);
        PRM_KeyRead(4701, 2, 0, name);
    });
    EXPECT_EQ(slope, 9);
    EXPECT_STREQ(name, "Plate");

    // Another head parameter changed while the block is being written fails the write.
    g_r = Result{};
    // Both writes are made in one Run, so the parameter changes while the block write is still
    // pending.
    Run([&block] {
        ASSERT_EQ(YEH_MediaDataBlockWrite(2, "Plate/Red/", block.data(), static_cast<u16>(block.size()), nullptr,
                                          OnStatus),
                  0);
        const u16 lrt = 33;
        PRM_KeyWriteSilent(4820, &lrt, 2);
    });
    ASSERT_TRUE(KRN_RunUntil([] { return g_r.done; }, 200));
    EXPECT_EQ(g_r.status, EHI_ERR_SOFTWARE);
    EXPECT_TRUE(console_.Seen("ERROR!  Parameter write occurred during media block write!\n")) << console_.Text();
    // The registration is free again.
    Issue([] { return YEH_PropertyWrite(1007, 2, nullptr, "0.5", 3, nullptr, OnWritten); });
    EXPECT_EQ(g_r.status, 0);
    EXPECT_EQ(Reflectivity(2), 500);
}

}  // namespace
