// The media parameters on the whole firmware (virtual clock): media id
// lookup, the LRU order, the change callback, start-up corrections, the
// descriptor pool, proof parameters, media properties and the media data
// blocks against a head the tests play (answering, failing, silent).
#include <cstring>
#include <string>
#include <vector>

#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Core/STG/STG.h"
#include "Head/HIM/HIM.h"
#include "Job/MDS/MDSPRIV.h"
#include "Job/MPI/MPIPRIV.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "support/FIRMWAREBOOT.h"

namespace {

// Some refusals (44604, 44613 and 44615 among them) are compared through this, others such as
// 44603 and 44612 directly against the returned status. Keep the form a test uses when adding a
// case.
u16 Code(u16 status) { return ERR_ParamErrorCodeGet(status); }

// Goes through the parameter layer, so the slot's LRU entry and changed flag react as they would
// to a real key write. The buffer is zeroed and always written at its full 20 bytes, which leaves
// room for 19 characters and a NUL. A failing ASSERT here leaves only this helper; the calling
// test goes on.
void Name(u8 slot, const char* name) {
    char value[20] = {};
    std::snprintf(value, sizeof value, "%s", name);
    ASSERT_EQ(PRM_KeyElementWrite(1301, slot, 0, value, sizeof value), 0);
}
// The element size is passed with the value, so a key needs the helper of its own width: two bytes
// here, four in SetU32.
void SetU16(u16 key, u8 slot, u16 v) { ASSERT_EQ(PRM_KeyElementWrite(key, slot, 0, &v, 2), 0); }
void SetU32(u16 key, u8 slot, u32 v) { ASSERT_EQ(PRM_KeyElementWrite(key, slot, 0, &v, 4), 0); }

// Reads the stored copy of the table, where Lru() reads the one in memory; a test needs both to
// tell a move from a store. The buffer has a 17th byte so that the 16 letters end in a NUL.
std::string StoredLru() {
    STG_Key key{};
    PRM_KeyMake(&key, 1321, PRM_MEDIUM_BBRAM);
    char lru[17] = {};
    if (STG_Read(key, lru, 16) != 0) return "(none)";
    return lru;
}
// The length is given explicitly, so the table needs no NUL after its 16 letters.
std::string Lru() { return std::string(MPI_MediaLru, 16); }

// ---- A head the tests play ---------------------------------------------------------------
enum class Head { Answer, Fail, Silent };
// Sets how all four fakes behave: Answer calls back with 0, Fail calls back with 46301, and Silent
// accepts the request but never calls back, so the code under test has to end its own wait.
Head g_head = Head::Answer;
std::vector<u8> g_head_block;       // what the head's read answers
std::vector<u8> g_head_written;     // what a block write gave the head
// 99 is no slot index (they run from 0 to 15), so it cannot pass for a slot a write really named.
u32 g_written_slot = 99;
u8 g_update_required = 1;
// The context and callback of the last read request, kept so that a test can deliver the answer
// after the reader has given up.
void* g_late_context = nullptr;
void (*g_late_read)(u16, void*, const char*, const u8*, u16) = nullptr;

// The callback runs before the request returns, so the caller must have its wait prepared before
// it asks. The result is a local and is valid only during the callback.
u16 FakeSelect(u32, const char*, const char*, u32, void* context, void (*cb)(u16, void*, const HIM_MediaResult*)) {
    if (g_head == Head::Silent) return 0;
    HIM_MediaResult r{};
    r.stroke_width = 200;
    cb(g_head == Head::Fail ? 46301 : 0, context, &r);
    return 0;
}
u16 FakeRead(u32, void* context, void (*cb)(u16, void*, const char*, const u8*, u16)) {
    // Saved before the mode is looked at: a silent read must leave these behind for the late
    // answer.
    g_late_context = context;
    g_late_read = cb;
    if (g_head == Head::Silent) return 0;
    if (g_head == Head::Fail) cb(46301, context, nullptr, nullptr, 0);
    else cb(0, context, "", g_head_block.data(), static_cast<u16>(g_head_block.size()));
    return 0;
}
u16 FakeWrite(u32 slot, const char*, const u8* data, u16 length, void* context, void (*cb)(u16, void*)) {
    // A silent head leaves both records untouched, whereas a failing one still records the data
    // before it reports 46301.
    if (g_head == Head::Silent) return 0;
    g_written_slot = slot;
    g_head_written.assign(data, data + length);
    cb(g_head == Head::Fail ? 46301 : 0, context);
    return 0;
}
u16 FakeUpdate(u32, void* context, void (*cb)(u16, void*, u8)) {
    if (g_head == Head::Silent) return 0;
    cb(g_head == Head::Fail ? 46301 : 0, context, g_update_required);
    return 0;
}
// Filled by position: select, read, write, update. The four signatures differ, so a swapped pair
// does not compile.
const MPIHEAD_Requests g_fake = {FakeSelect, FakeRead, FakeWrite, FakeUpdate};

// Boots the firmware for each test and resets what the played head answers, since those globals
// outlive a test. The fakes are not installed here: a test that needs them calls
// MPIHEAD_RequestsSet itself, and TearDown takes them out again.
class MpiTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FwBoot();
        // A fatal failure in SetUp skips the test body, so no test runs against a firmware that
        // did not finish its start.
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("ready for plotting"); }, 400));
        KRN_ClockStep(5);
        g_head = Head::Answer;
        g_head_block.clear();
        g_head_written.clear();
        g_update_required = 1;
    }
    void TearDown() override {
        MPIHEAD_RequestsSet(nullptr);
        // ProofTest sets this hook; left in place it would run in the next test's boot too.
        g_fw_after_start = nullptr;
    }
};

// Ids count from 1 and slots from 0, so id 16 gives slot 15. With the mode off only 1 to 16
// resolve, and 33 is refused although slot 1 holds it as its MIMID. With the mode on 1 to 16 still
// mean positions, while 33 to 65535 are searched among the MIMIDs: 33 finds slot 1, 65535 finds
// slot 4, and 34, held by no slot, gives 44605 instead of 44604.
TEST_F(MpiTest, MediaIdsResolveToSlotsWithAndWithoutMimidMode) {
    Run([] {
        Name(1, "Blue");
        SetU32(1320, 1, 33);  // MIMID mode off: the slot's own number comes back on the next start only
        Name(4, "Last");
        SetU32(1320, 4, 65535);
        struct Row {
            u32 id;
            u8 mimid_mode;
            u16 code;
            u8 slot;
        };
        const Row rows[] = {
            {0, 0, 44613, 0},      {1, 0, 0, 0},          {16, 0, 0, 15},       {17, 0, 44613, 0},
            {32, 0, 44613, 0},     {33, 0, 44613, 0},     {65535, 0, 44613, 0}, {0, 1, 44604, 0},
            {1, 1, 0, 0},          {16, 1, 0, 15},        {17, 1, 44604, 0},    {32, 1, 44604, 0},
            {33, 1, 0, 1},         {65535, 1, 0, 4},      {34, 1, 44605, 0},    {65536, 1, 44604, 0},
        };
        for (const Row& r : rows) {
            MPI_MimidMode = r.mimid_mode;
            // Preset to a value no lookup returns, so a lookup that reports 0 without writing the
            // slot fails the comparison below.
            u8 slot = 99;
            const u16 st = MPIMEDIA_MediaSlotFind(r.id, &slot);
            EXPECT_EQ(Code(st), r.code) << "id " << r.id << " mimid mode " << int(r.mimid_mode);
            if (r.code == 0) {
                EXPECT_EQ(slot, r.slot) << "id " << r.id;
            }
        }
        // The selections below use plain positions: media 3 is slot 2, which has no name, and
        // media 2 is slot 1, "Blue".
        MPI_MimidMode = 0;
        // An empty slot cannot be made current; the current medium stays.
        u32 current = 0;
        EXPECT_EQ(MPI_MediaSelect(3), 44603);
        MPIMEDIA_CurrentMediaGet(&current);
        EXPECT_EQ(current, 1u);
        EXPECT_EQ(MPI_MediaSelect(2), 0);
        MPIMEDIA_CurrentMediaGet(&current);
        EXPECT_EQ(current, 2u);
    });
}

// The table holds one letter per slot, 'A' plus the slot index, most recent first. Touching slot 3
// takes D out of its place and puts it in front; A, B and C move back by one and the rest stay.
TEST_F(MpiTest, LruTouchMovesASlotFirstAndStoresOnlyOnChange) {
    Run([] {
        EXPECT_EQ(Lru(), "ABCDEFGHIJKLMNOP") << "a fresh store";
        EXPECT_EQ(StoredLru(), "ABCDEFGHIJKLMNOP");
        EXPECT_EQ(MPIMEDIA_LruTouch(3), 0);
        EXPECT_EQ(Lru(), "DABCEFGHIJKLMNOP");
        EXPECT_EQ(StoredLru(), "DABCEFGHIJKLMNOP");
        // Already first: nothing printed, nothing stored (the stored copy is
        // made to differ to see it untouched).
        STG_Key key{};
        PRM_KeyMake(&key, 1321, PRM_MEDIUM_BBRAM);
        ASSERT_EQ(STG_Write(key, "ZZZZZZZZZZZZZZZZ", 16), 0);
        EXPECT_EQ(MPIMEDIA_LruTouch(3), 0);
        EXPECT_EQ(StoredLru(), "ZZZZZZZZZZZZZZZZ");
        // 16 is the first index past the last slot.
        EXPECT_EQ(Code(MPIMEDIA_LruTouch(16)), 44604);
        // A letter that is missing starts the table again with that slot.
        std::memcpy(MPI_MediaLru, "ABCDEFGHIJKLMNOA", 16);
        // P is missing and A stands twice, so there is no entry to move. The table is rebuilt as P
        // followed by the other letters in alphabetical order, which also removes the second A.
        EXPECT_EQ(MPIMEDIA_LruTouch(15), 0);
        EXPECT_EQ(Lru(), "PABCDEFGHIJKLMNO");
        // Init rebuilds where a touch would only move: from PABCDE... a touch of slot 5 would give
        // FPABCDE..., but here P is back at the end.
        EXPECT_EQ(MPIMEDIA_LruInit(5), 0);
        EXPECT_EQ(StoredLru(), "FABCDEGHIJKLMNOP");
        // A new medium takes an empty slot first, else the least recent one.
        u8 slot = 99;
        // No name has been written in this test yet. The answer is slot 0, neither the first
        // letter of the table (F) nor the last (P), so the order plays no part while a slot is
        // empty.
        EXPECT_EQ(MPIMEDIA_MediaSlotForNewMedia(&slot), 0);
        EXPECT_EQ(slot, 0);
        for (u8 s = 0; s < 16; ++s) Name(s, "X");
        EXPECT_EQ(MPIMEDIA_MediaSlotForNewMedia(&slot), 0);
        // Position 15 is the least recent entry, and its letter minus 'A' is the slot: a table
        // ending in D would give 3.
        EXPECT_EQ(slot, Lru()[15] - 'A');
        // A table without a single valid letter is first put back to the default order, whose last
        // letter P gives slot 15.
        std::memset(MPI_MediaLru, '?', 16);
        EXPECT_EQ(MPIMEDIA_MediaSlotForNewMedia(&slot), 0);
        EXPECT_EQ(slot, 15);
        EXPECT_EQ(Lru(), "ABCDEFGHIJKLMNOP");
    });
}

// Keys of 2, 4 and 20 bytes are written through the parameter layer, and the slot field behind
// each is read directly. This catches a field filled at the wrong width or with the wrong sign.
TEST_F(MpiTest, EveryKeyReachesItsSlotFieldAtItsWidth) {
    Run([] {
        // Cleared by hand so that the 1 below can only come from the key write. A property write
        // does the opposite and clears this flag.
        MPI_SlotChanged[6] = 0;
        SetU16(1302, 6, 1);
        EXPECT_EQ(MPI_Slots[6].Invert, 1);
        EXPECT_EQ(MPI_SlotChanged[6], 1);
        SetU16(1311, 6, 0xFFFF);
        EXPECT_EQ(MPI_Slots[6].DebrisOptions, 0xFFFFu) << "widened, not sign-extended";
        const s16 coeff = -100;
        // Written as a signed 16-bit value: -100 must arrive as -100, not as 65436.
        ASSERT_EQ(PRM_KeyElementWrite(1308, 6, 0, &coeff, 2), 0);
        EXPECT_EQ(MPI_Slots[6].TempCoeff, -100);
        const s32 emissions = 4999500;
        ASSERT_EQ(PRM_KeyElementWrite(1313, 6, 0, &emissions, 4), 0);
        EXPECT_EQ(MPI_Slots[6].EmissionsIntensity, 4999500u);
        SetU32(1320, 6, 65535);
        EXPECT_EQ(MPI_Slots[6].MIMID, 65535u);
        // One past the largest MIMID, 65535, which was accepted just above.
        const u32 too_big = 65536;
        EXPECT_NE(PRM_KeyElementWrite(1320, 6, 0, &too_big, 4), 0);
        EXPECT_EQ(MPI_Slots[6].MIMID, 65535u) << "a refused value changes nothing";
        SetU16(1324, 6, 2);
        EXPECT_EQ(MPI_Slots[6].ImageMode, 2);
        SetU16(1323, 6, 10);
        EXPECT_EQ(MPI_Slots[6].ScalingId, 10);
        // 19 characters and the NUL fill the 20-byte element exactly.
        char colour[20] = "Cyan-Very-Long-Name";
        ASSERT_EQ(PRM_KeyElementWrite(1310, 6, 0, colour, sizeof colour), 0);
        EXPECT_STREQ(MPI_Slots[6].Colour, "Cyan-Very-Long-Name");
        EXPECT_EQ(Lru()[0], 'G') << "each change touches the slot";
        // An unknown key only touches the LRU table.
        const MPI_MediaSlot before = MPI_Slots[2];
        const u32 junk = 77;
        // Calls the update directly with a key that belongs to no slot field. The fourth argument
        // is the slot index, so 2 brings C to the front of the table.
        MPIMEDIA_NvsUpdate(1399, &junk, 4, 2, 0, 0);
        EXPECT_EQ(std::memcmp(&before, &MPI_Slots[2], sizeof before), 0);
        EXPECT_EQ(Lru()[0], 'C');
    });
}

// A descriptor belongs to its caller from Alloc to Free. Free takes the address of the pointer and
// sets it to null, so a second Free through the same pointer is refused with 44606 and cannot
// return an entry twice.
TEST_F(MpiTest, DescriptorPoolHoldsFiveAndRefusesASixth) {
    Run([] {
        MPI_MediaDescriptor* d[6] = {};
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(MPI_MediaDescriptorAlloc(&d[i]), 0);
            EXPECT_EQ(d[i]->media_index, 1u);
            EXPECT_EQ(d[i]->stroke_width, 0) << "head fields stay 0";
        }
        EXPECT_EQ(MPI_MediaDescriptorAlloc(&d[5]), 44607);
        // A refused Alloc leaves no pointer behind, so the caller has nothing to free.
        EXPECT_EQ(d[5], nullptr);
        EXPECT_EQ(MPI_MediaDescriptorFree(&d[0]), 0);
        EXPECT_EQ(d[0], nullptr);
        EXPECT_EQ(MPI_MediaDescriptorFree(&d[0]), 44606);
        // The entry given back through d[0] is what makes this sixth request succeed.
        EXPECT_EQ(MPI_MediaDescriptorAlloc(&d[5]), 0);
        // Starts at 1 because d[0] is already null; d[1] to d[5] are the five entries now held.
        for (int i = 1; i < 6; ++i) MPI_MediaDescriptorFree(&d[i]);
        // Filling from a slot: an empty slot leaves the descriptor; a named
        // one fills it with the head fields at 0.
        MPI_MediaDescriptor one{};
        // A marker that shows whether the refused fill below wrote anything. Media index 3 names
        // slot 2.
        one.media_index = 42;
        EXPECT_EQ(MPI_MediaDescriptorGet(3, &one, nullptr, nullptr), 44610);
        EXPECT_EQ(one.media_index, 42u);
        Name(2, "Plate");
        SetU16(1309, 2, 6);
        // With no callback the descriptor is filled from the slot alone, and stroke_width and
        // focus_learn remain 0. The type comes from key 1309 above; the scan lines and emissions
        // are the values a slot has when nothing was written to them.
        EXPECT_EQ(MPI_MediaDescriptorGet(3, &one, nullptr, nullptr), 0);
        EXPECT_EQ(one.media_index, 3u);
        EXPECT_STREQ(one.name, "Plate");
        EXPECT_EQ(one.type, 6u);
        EXPECT_EQ(one.extra_scanlines, 1);
        EXPECT_EQ(one.emissions, 1000u);
        EXPECT_EQ(one.stroke_width, 0);
        EXPECT_EQ(one.focus_learn, 0);
    });
}

// With a callback given, MPI_MediaDescriptorGet reports in two ways: its return value says whether
// the request was accepted, and the callback brings the head's own result. A failing head
// therefore gives 0 from the call and 46301 in the callback.
TEST_F(MpiTest, HeadSelectionFillsTheHeadFieldsAndAnOfflineHeadAnswers44609) {
    MPIHEAD_RequestsSet(&g_fake);
    Run([] {
        Name(0, "Plate");
        MPI_MediaDescriptor d{};
        // Static because the callback is a plain function pointer: its lambda can capture nothing
        // but may use a static. It starts at 1, so a callback that never ran does not look like
        // success.
        static u16 answered;
        answered = 1;
        auto done = [](u16 status, void*) { answered = status; };
        EXPECT_EQ(MPI_MediaDescriptorGet(1, &d, nullptr, done), 0);
        EXPECT_EQ(answered, 0);
        EXPECT_EQ(d.stroke_width, 200);
        g_head = Head::Fail;
        EXPECT_EQ(MPI_MediaDescriptorGet(1, &d, nullptr, done), 0);
        EXPECT_EQ(answered, 46301) << "head errors pass unchanged";
        // The search asks the head slot by slot; a silent head ends each
        // wait with 44611.
        g_head = Head::Silent;
        // The first argument is a slot index from 0, while the media_index found counts from 1.
        // This call waits for the head itself and returns the result directly.
        EXPECT_EQ(MPI_MediaDescriptorFindInHead(0, &d, 1), 44611);
        g_head = Head::Answer;
        EXPECT_EQ(MPI_MediaDescriptorFindInHead(0, &d, 1), 0);
        EXPECT_EQ(d.media_index, 1u);
        EXPECT_EQ(Code(MPI_MediaDescriptorFindInHead(16, &d, 1)), 44613);
        EXPECT_EQ(MPI_MediaDescriptorFindInHead(1, &d, 0), 44610) << "slot 2 is empty";
    });
}

// Properties are addressed by media id, so id 2 is slot 1 throughout. Values travel as text in
// both directions and are converted to the width and sign of the slot field.
TEST_F(MpiTest, PropertiesReadAndWriteTheSlotByIdAndRefuseOthers) {
    Run([] {
        Name(1, "Film");
        struct Answer {
            u16 status = 1;
            std::string text;
        };
        // Static for the callback's sake, as it captures nothing. Each read overwrites it, so it
        // has to be checked before the next call.
        static Answer a;
        auto cb = [](u16 status, void*, u32, u8, const char* text, u32 length) {
            a.status = status;
            a.text.assign(text != nullptr ? text : "", length);
        };
        char buffer[64] = {};
        EXPECT_EQ(MPI_MediaPropertyRead(1023, 2, buffer, sizeof buffer, nullptr, cb), 0);
        EXPECT_EQ(a.text, "1");
        EXPECT_EQ(MPI_MediaPropertyRead(1001, 2, buffer, sizeof buffer, nullptr, cb), 0);
        EXPECT_EQ(a.text, "Film");
        struct Write {
            u32 id;
            const char* text;
            u16 status;
        };
        // A status of 0xFFFF stands for any refusal, whatever its code. Among those rows are a
        // text that is no number ("x") and a number out of range (70000).
        const Write writes[] = {
            {1023, "5", 0}, {1022, "7", 0},    {1021, "-12", 0}, {1011, "2", 0},   {1006, "Black", 0},
            {1017, "3", 0xFFFF}, {1022, "x", 0xFFFF}, {1023, "70000", 0xFFFF}, {43, "1", 39451},
        };
        for (const Write& w : writes) {
            // Set before each write, since a successful property write clears the flag. Without
            // this, a row after the first success would find 0 whatever it did.
            MPI_SlotChanged[1] = 1;
            char text[32];
            std::snprintf(text, sizeof text, "%s", w.text);
            const u16 st = MPI_MediaPropertyWrite(w.id, 2, text, static_cast<u32>(std::strlen(text)), nullptr, cb);
            if (w.status == 0xFFFF) {
                EXPECT_NE(st, 0) << w.id << " " << w.text;
                EXPECT_EQ(MPI_SlotChanged[1], 1) << "a failed write leaves the flag";
            } else {
                EXPECT_EQ(st, w.status) << w.id;
                if (w.status == 0) {
                    EXPECT_EQ(MPI_SlotChanged[1], 0) << w.id;
                }
            }
        }
        EXPECT_EQ(MPI_Slots[1].ExtraScanlines, 5);
        EXPECT_EQ(MPI_Slots[1].PatternId, 7);
        EXPECT_EQ(MPI_Slots[1].Mscale, -12);
        EXPECT_STREQ(MPI_Slots[1].Colour, "Black");
        EXPECT_EQ(MPI_Slots[1].ImageMode, 0);
        // Reads back what the table wrote, so the minus sign has survived both conversions.
        EXPECT_EQ(MPI_MediaPropertyRead(1021, 2, buffer, sizeof buffer, nullptr, cb), 0);
        EXPECT_EQ(a.text, "-12");
        // Head properties need a named slot; an unknown media id is refused.
        EXPECT_EQ(MPI_MediaPropertyRead(1002, 5, buffer, sizeof buffer, nullptr, cb), 44603);
        // Media 5 above is a valid slot without a name; 17 is beyond the 16 slots and fails
        // earlier, in the id lookup.
        EXPECT_EQ(Code(MPI_MediaPropertyRead(1002, 17, buffer, sizeof buffer, nullptr, cb)), 44613);
    });
}

// The command borrows a descriptor from the pool and has the head complete it. A failing head only
// changes the text and the command still completes, but an empty pool makes the command itself
// fail with 44607.
TEST_F(MpiTest, MediaShowsTheHeadsDataOrUndefinedAndAnEmptyPoolEndsTheCommand) {
    MPIHEAD_RequestsSet(&g_fake);
    Run([] { Name(0, "Plate"); });
    std::string out = Command("media");
    EXPECT_HAS(out, " \nCurrent Media = 1\n==================\n \nName                = Plate\n");
    EXPECT_HAS(out, "Type                = Plate (9)\n");
    EXPECT_HAS(out, "Stroke width        = 200\n");
    // The slot's value of 1000 is printed in thousandths, as 1.000.
    EXPECT_HAS(out, "Emissions Intensity = 1.000\n");
    EXPECT_HAS(out, "   1: Plate  \n");
    EXPECT_HAS(out, "*** Command Complete");
    g_head = Head::Fail;
    out = Command("media");
    EXPECT_HAS(out, " \nCurrent media 1 is undefined\n \n");
    EXPECT_HAS(out, "*** Command Complete");
    // Five descriptors held elsewhere: the command fails, nothing restarts.
    MPI_MediaDescriptor* held[5] = {};
    Run([&] {
        for (auto& d : held) ASSERT_EQ(MPI_MediaDescriptorAlloc(&d), 0);
    });
    out = Command("media");
    EXPECT_HAS(out, "*** Command Failed: 44607");
    // The five go back first, so the count of 0 below also shows that none of the three media
    // commands kept a descriptor.
    Run([&] {
        for (auto& d : held) MPI_MediaDescriptorFree(&d);
    });
    Command("access expert");
    out = Command("mpi diag");
    // Available is 5 again, the full size of the pool.
    EXPECT_HAS(out, "Media Descriptors Currently Allocated: 0\nMedia Descriptors Currently Available: 5\n");
}

// The request in the plot controller is shared and keeps its values between plots. Every field set
// beforehand must be replaced, or the new medium would start with the stack, count, instance or
// offset of the one before.
TEST_F(MpiTest, MediaNumberStartsTheMediaSetWithItsOwnImageParameters) {
    MPIHEAD_RequestsSet(&g_fake);
    Run([] {
        Name(0, "Plate");
        // What a dual-plate plot before left in the plot controller.
        MPC_MediaRequest& left = MPC_MediaStart;
        left.media_index = 9;
        left.media_type = 3;
        left.stack_id = 2;
        left.count = 2;
        left.instance = 77;
        left.mscan_offset = 500;
    });
    std::string out = Command("media 1");
    // Without a colour only the name stands in the brackets.
    EXPECT_HAS(out, "Current Media set to 1 (\"Plate\")\n");
    EXPECT_HAS(out, "*** Command Complete");
    const MPC_MediaRequest& r = MPC_MediaStart;
    EXPECT_EQ(r.media_index, 1u);
    EXPECT_EQ(r.media_type, 9);
    EXPECT_EQ(r.thickness, 305u) << "no plate on the drum";
    EXPECT_EQ(r.stack_id, 1);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.instance, 0);
    EXPECT_EQ(r.mscan_offset, 0);
}

// The product has no proofing option: the tests register the proof table
// at the end of the start-up as the option would.
class ProofTest : public MpiTest {
  protected:
    void SetUp() override {
        // Has to be set before MpiTest::SetUp, because the boot in there is what calls the hook.
        g_fw_after_start = [] { ASSERT_EQ(MPIPROOF_Initialize(), 0); };
        MpiTest::SetUp();
    }
};

TEST_F(ProofTest, ProofParametersComputeTheirFieldsAndMargins) {
    Run([] {
        u16 m[4] = {};
        struct Row {
            u16 type;
            u16 status;
            u16 m1, m2, s1, s2;
        };
        // Type 3 is refused with 44602 but still fills in the margins of type 1. The array is not
        // cleared between rows, so 12699 there was really written: type 2 had left 15239 and
        // 10159.
        for (const Row& r : {Row{0, 0, 0, 0, 0, 0}, Row{1, 0, 12699, 12699, 12699, 12699},
                             Row{2, 0, 15239, 10159, 12699, 12699}, Row{3, 44602, 12699, 12699, 12699, 12699}}) {
            EXPECT_EQ(MPIPROOF_BorderMarginsSet(r.type, m), r.status);
            EXPECT_EQ(m[0], r.m1);
            EXPECT_EQ(m[1], r.m2);
            EXPECT_EQ(m[2], r.s1);
            EXPECT_EQ(m[3], r.s2);
        }
        MPI_ProofParameters p{};
        EXPECT_EQ(MPI_ProofParametersGet(0, &p), 44601) << "no name yet";
        // Proof indexes run from 0 to 15, like the media slots.
        EXPECT_EQ(MPI_ProofIndexCheck(16), 44600);
        char name[20] = "Matte";
        ASSERT_EQ(PRM_KeyElementWrite(1901, 3, 0, name, sizeof name), 0);
        ASSERT_EQ(MPI_ProofParametersGet(3, &p), 0);
        // Only the name has been written for index 3, so the values from here on are the defaults.
        // The margin of 12699 matches border type 1.
        EXPECT_EQ(p.ReceiverOffset, 41000u);
        EXPECT_EQ(p.DonorMSZ, 794);
        EXPECT_EQ(p.DonorSSZ, 591);
        EXPECT_EQ(p.DonorThk, 102);
        EXPECT_EQ(p.CarrierMSZ, 851);
        EXPECT_EQ(p.CarrierSSZ, 1082);
        EXPECT_EQ(p.CarrierConstant, 9530);
        EXPECT_EQ(p.DvacRecThres, 26000u);
        EXPECT_EQ(p.CarrierSR, 100);
        EXPECT_EQ(p.MscanMargin1, 12699);
        EXPECT_STREQ(p.Name, "Matte");
        const u16 border = 2;
        ASSERT_EQ(PRM_KeyElementWrite(1922, 3, 0, &border, 2), 0);
        // Storing the border type alone is enough: the parameters returned carry the margins that
        // belong to it, 15239 and 10159 for type 2.
        ASSERT_EQ(MPI_ProofParametersGet(3, &p), 0);
        EXPECT_EQ(p.MscanMargin1, 15239);
        EXPECT_EQ(p.MscanMargin2, 10159);
    });
}

// With the option the proof listing shows the named types; the scheduler's
// forced carrier takes the carrier of the proof type.
TEST_F(ProofTest, ListProofAndAForcedCarrier) {
    // Two modules each keep a flag of their own for the option, and both are set here.
    MPI_ProofOption = 1;
    MDS_ProofingOption = 1;
    Command("access expert");
    EXPECT_HAS(Command("list proof"), "Available Proof Types\n---------------------\n \nNo proof types defined\n");
    Run([] {
        char name[20] = "Matte";
        ASSERT_EQ(PRM_KeyElementWrite(1901, 3, 0, name, sizeof name), 0);
    });
    std::string out = Command("list proof");
    // The listing counts from 1, so index 3 appears as 4. The carrier command below takes the same
    // number, and ProofIndex ends up as 3.
    EXPECT_HAS(out, "   4: Matte\n");
    EXPECT_LACKS(out, "No proof types defined");
    EXPECT_HAS(Command("loaded force carrier 4"), "*** Command Complete");
    // The carrier is kept as the last carrier, not as the drum's plate.
    const MDS_MediaArguments& d = MDS_LastMediaRecords[2].arguments;
    // The default carrier sizes of 851 and 1082 are multiplied by 1000 here. The unary plus hands
    // gtest a plain value, not a reference to the member.
    EXPECT_EQ(+d.MainScanUm, 851000u);
    EXPECT_EQ(+d.SubScanUm, 1082000u);
    EXPECT_EQ(+d.MediaType, 11u);
    EXPECT_EQ(+d.ProofIndex, 3);
    EXPECT_EQ(+d.LoadMethod, 1u);
    MPI_ProofParameters p{};
    Run([&p] { ASSERT_EQ(MPI_ProofParametersGet(3, &p), 0); });
    EXPECT_EQ(+d.Thickness, +p.CarrierTHK);
}

// ---- Media data blocks -------------------------------------------------------------

std::vector<u8> WritePacket(u32 mimid, u32 address, const std::vector<u8>& piece, u32 block_length, u16 offset = 24) {
    std::vector<u8> p(255, 0);
    const u32 length = offset + static_cast<u32>(piece.size());
    p[0] = static_cast<u8>(length - 1);
    p[8] = static_cast<u8>(mimid >> 8);
    p[9] = static_cast<u8>(mimid);
    for (int i = 0; i < 4; ++i) {
        // The shift runs 24, 16, 8, 0, so the highest byte comes first.
        p[10 + i] = static_cast<u8>(address >> (24 - 8 * i));
        p[14 + i] = static_cast<u8>(piece.size() >> (24 - 8 * i));
        p[18 + i] = static_cast<u8>(block_length >> (24 - 8 * i));
    }
    p[22] = static_cast<u8>(offset >> 8);
    p[23] = static_cast<u8>(offset);
    // A piece that does not fit is left out while the header still claims it. That is how a test
    // gets a packet whose data offset, such as 256, points outside the packet.
    if (offset + piece.size() <= p.size()) std::memcpy(p.data() + offset, piece.data(), piece.size());
    return p;
}
// A read request ends after the address: 14 bytes, so byte 0 is 13.
std::vector<u8> ReadPacket(u32 mimid, u32 address) {
    std::vector<u8> p(14, 0);
    p[0] = 13;
    p[8] = static_cast<u8>(mimid >> 8);
    p[9] = static_cast<u8>(mimid);
    for (int i = 0; i < 4; ++i) p[10 + i] = static_cast<u8>(address >> (24 - 8 * i));
    return p;
}
// The bytes are widened before the shift; an int shifted by 24 could run into its sign bit.
u32 Be32(const u8* p) { return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3]; }

// Reads the whole block of a MIMID piece by piece.
u16 ReadBlock(u32 mimid, std::vector<u8>* block) {
    block->clear();
    // Any value above 0 gets the loop started; the real total comes with the first answer.
    u32 total = 1;
    while (block->size() < total) {
        u8 payload[255];
        u16 length = 0;
        // The bytes collected so far are the next address. The packet is a temporary that lives
        // until the call has returned.
        const u16 st = MPICORE_ReadPiece(ReadPacket(mimid, static_cast<u32>(block->size())).data(), payload, &length);
        if (st != 0) return st;
        // An answer starts with ten bytes: piece length, block length and the data offset, which
        // is 10. A block of 300 arrives as 235 and then 65.
        const u32 piece = Be32(payload);
        total = Be32(payload + 4);
        EXPECT_LE(piece, 235u);
        EXPECT_EQ(length, piece + 10);
        EXPECT_EQ(payload[8] << 8 | payload[9], 10);
        block->insert(block->end(), payload + 10, payload + 10 + piece);
    }
    return 0;
}
// Sends a block in pieces of at most `piece` bytes; the answers of each.
std::vector<u16> WriteBlock(u32 mimid, const std::vector<u8>& block, u32 piece, std::vector<u8>* completes) {
    std::vector<u16> statuses;
    // Goes on after a refusal and keeps every status, so back() is the answer to the piece that
    // completes the block. An empty block sends nothing and leaves no status to look at.
    for (u32 at = 0; at < block.size(); at += piece) {
        const u32 n = std::min<u32>(piece, static_cast<u32>(block.size()) - at);
        // Neither 0 nor 1, so a call that does not set it shows.
        u8 complete = 9;
        statuses.push_back(MPICORE_WritePiece(
            WritePacket(mimid, at, std::vector<u8>(block.begin() + at, block.begin() + at + n),
                        static_cast<u32>(block.size()))
                .data(),
            &complete));
        if (completes != nullptr) completes->push_back(complete);
    }
    return statuses;
}

// Gives slot 2 values that can be recognised byte by byte in a block. MIMID mode must be on, or 40
// would not resolve to the slot.
class BlockTest : public MpiTest {
  protected:
    void SetUp() override {
        MpiTest::SetUp();
        MPIHEAD_RequestsSet(&g_fake);
        Run([] {
            MPI_MimidMode = 1;
            Name(2, "Thermal");
            // Eleven characters, one more than the colour field of a block holds, so the cut can
            // be seen.
            char colour[20] = "Cyan012345X";
            PRM_KeyElementWrite(1310, 2, 0, colour, sizeof colour);
            SetU32(1320, 2, 40);
            SetU16(1324, 2, 1);
            const s16 coeff = -5;
            PRM_KeyElementWrite(1308, 2, 0, &coeff, 2);
            SetU16(1314, 2, 0x0102);
            std::snprintf(MPI_Head.serial, sizeof MPI_Head.serial, "SN1234567");
            MPI_Head.head_type = 3;
            // Must equal the size of g_head_block, which is filled below; with the 70 bytes before
            // the head's section it makes a block of 300.
            MPI_Head.block_size = 230;
        });
        // Filled after the base SetUp, which clears it. As 7 is odd, the 230 values all differ
        // modulo 256, so a shifted or repeated section cannot compare equal.
        for (u32 i = 0; i < 230; ++i) g_head_block.push_back(static_cast<u8>(i * 7));
    }
};

TEST_F(BlockTest, ABlockBuildsByteExactAndWritesBackAsTheSameMedium) {
    Run([] {
        std::vector<u8> block;
        ASSERT_EQ(ReadBlock(40, &block), 0);
        ASSERT_EQ(block.size(), 300u) << "235 and 65";
        // Version 2, device section at 49, head section at 70, head type 3, MIMID 40, then the
        // serial number with its NUL, 18 bytes in all.
        const u8 header[] = {2, 0, 49, 0, 70, 3, 0, 40, 'S', 'N', '1', '2', '3', '4', '5', '6', '7', 0};
        EXPECT_EQ(std::memcmp(block.data(), header, sizeof header), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + 18)), "Thermal");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + 38), 10), "Cyan012345") << "ten bytes, no NUL";
        EXPECT_EQ(block[48], 1);
        // 21 bytes from 49 up to the head section at 70. 0xFF, 0xFB is the coefficient -5, 0, 0,
        // 0x03, 0xE8 the emissions of 1000, and the 1, 2 near the end the 0x0102 from key 1314.
        const u8 device[] = {4, 9, 0, 0xFF, 0xFB, 0x0A, 0xBE, 0, 0, 0x03, 0xE8, 0, 0, 0, 0, 0, 1, 1, 1, 2, 0};
        EXPECT_EQ(std::memcmp(block.data() + 49, device, sizeof device), 0);
        EXPECT_EQ(std::memcmp(block.data() + 70, g_head_block.data(), 230), 0);
        // Past the end nothing is read.
        u8 payload[255];
        u16 length = 0;
        // The block covers addresses 0 to 299, so 300 is already past the end. The largest 32-bit
        // address must be refused in the same way.
        EXPECT_EQ(MPICORE_ReadPiece(ReadPacket(40, 300).data(), payload, &length), 44612);
        EXPECT_EQ(MPICORE_ReadPiece(ReadPacket(40, 0xFFFFFFFF).data(), payload, &length), 44612);
        EXPECT_EQ(Code(MPICORE_ReadPiece(ReadPacket(0, 0).data(), payload, &length)), 44604);

        // Written back in two pieces (a write packet carries 231 bytes at most):
        // 0 then 1; the slot is saved (the
        // colour ends at ten) and the head gets its section.
        MPI_SlotChanged[2] = 1;
        std::vector<u8> completes;
        // 300 bytes go out as 231 and 69. Only the second piece completes the block, and only then
        // are the slot and the head written.
        const std::vector<u16> st = WriteBlock(40, block, 231, &completes);
        EXPECT_EQ(st, (std::vector<u16>{0, 0}));
        EXPECT_EQ(completes, (std::vector<u8>{0, 1}));
        EXPECT_EQ(g_head_written, g_head_block);
        EXPECT_EQ(g_written_slot, 2u);
        EXPECT_STREQ(MPI_Slots[2].Colour, "Cyan012345");
        EXPECT_EQ(MPI_Slots[2].TempCoeff, -5);
        EXPECT_EQ(MPI_Slots[2].MIMID, 40u);
        EXPECT_EQ(MPI_SlotChanged[2], 0);
        // Unchanged and not needed by the head: answered 1, nothing stored.
        g_head_written.clear();
        g_update_required = 0;
        completes.clear();
        EXPECT_EQ(WriteBlock(40, block, 231, &completes)[0], 0);
        // The 1 comes with the first piece already: nothing more of this block is needed.
        // WriteBlock sends the second piece regardless, and its answer is not checked.
        EXPECT_EQ(completes[0], 1);
        EXPECT_TRUE(g_head_written.empty());
        // A new medium (another MIMID and name) lands in an empty slot; a
        // later smaller block in two pieces is received normally.
        g_update_required = 1;
        std::vector<u8> other = block;
        // Keeps 70 bytes of header and device section and 30 of the head's, hence the 30 bytes the
        // head receives below. The length of a head section follows from the block length.
        other.resize(100);
        other[7] = 41;
        // Seven bytes, so that the two zeros cover the last letters of "Thermal".
        std::memcpy(other.data() + 18, "Other\0\0", 7);
        EXPECT_EQ(WriteBlock(41, other, 60, nullptr), (std::vector<u16>{0, 0}));
        u8 slot = 99;
        EXPECT_EQ(MPIMEDIA_MediaSlotFind(41, &slot), 0);
        EXPECT_EQ(slot, 0);
        EXPECT_EQ(g_head_written.size(), 30u);
    });
}

TEST_F(BlockTest, MalformedWritesAreRefusedAndStoreNothing) {
    Run([] {
        std::vector<u8> block;
        ASSERT_EQ(ReadBlock(40, &block), 0);
        const std::vector<u8> first(block.begin(), block.begin() + 100);
        u8 complete = 0;
        // Piece placement in the packet and in the block.
        EXPECT_EQ(MPICORE_WritePiece(WritePacket(40, 0, first, 300, 256).data(), &complete), 44612);
        // Address 250 and 100 bytes would end at 350, beyond the block of 300.
        EXPECT_EQ(MPICORE_WritePiece(WritePacket(40, 250, first, 300).data(), &complete), 44612);
        EXPECT_EQ(Code(MPICORE_WritePiece(WritePacket(32, 0, first, 300).data(), &complete)), 44604);
        // Pieces must follow on: a repeated address, another MIMID, another length.
        ASSERT_EQ(MPICORE_WritePiece(WritePacket(40, 0, first, 300).data(), &complete), 0);
        EXPECT_EQ(complete, 0);
        EXPECT_EQ(MPICORE_WritePiece(WritePacket(40, 0 + 0, first, 300).data(), &complete), 0) << "a new start";
        // After the 100 bytes accepted, the only address that continues the block is 100; 50 would
        // overlap them.
        EXPECT_EQ(MPICORE_WritePiece(WritePacket(40, 0 + 50, first, 300).data(), &complete), 44612);
        EXPECT_EQ(MPICORE_WritePiece(WritePacket(42, 100, first, 300).data(), &complete), 44605);
        EXPECT_EQ(MPICORE_WritePiece(WritePacket(40, 100, first, 301).data(), &complete), 44612);

        // Complete blocks whose header is wrong are refused whole.
        const MPI_MediaSlot before = MPI_Slots[2];
        g_head_written.clear();
        struct Corrupt {
            const char* what;
            u32 at;
            u8 value;
        };
        // Each row changes one byte of a good block. Device offset 60 plus its 21 bytes reaches
        // 81, past the head section at 70; 0x01 in byte 3 makes the head offset 326 in a block of
        // 300; and 10 puts the device section inside the 18-byte header.
        for (const Corrupt& c : {Corrupt{"version", 0, 3}, Corrupt{"serial", 9, 'X'}, Corrupt{"head type", 5, 4},
                                 Corrupt{"device offset past head offset", 2, 60},
                                 Corrupt{"head offset past the block", 3, 0x01},
                                 Corrupt{"device offset inside the header", 2, 10},
                                 Corrupt{"section type", 49, 5}}) {
            std::vector<u8> bad = block;
            bad[c.at] = c.value;
            // The first 231 bytes do not make a whole block, so the answer that counts is that of
            // the last piece.
            EXPECT_EQ(WriteBlock(40, bad, 231, nullptr).back(), 44612) << c.what;
        }
        // A new medium (a MIMID no slot holds) with a blank name: no slot
        // could be found by it again.
        std::vector<u8> blank = block;
        blank[7] = 43;
        std::memset(blank.data() + 18, 0, 20);
        EXPECT_EQ(WriteBlock(43, blank, 231, nullptr).back(), 44610);
        for (u32 slot = 0; slot < MPI_SLOTS; ++slot) EXPECT_NE(MPI_Slots[slot].MIMID, 43u) << "slot " << slot + 1;
        // Compares the whole slot after all the refusals above, so a write that saved some fields
        // before it failed would show.
        EXPECT_EQ(std::memcmp(&before, &MPI_Slots[2], sizeof before), 0);
        EXPECT_TRUE(g_head_written.empty());
        // A MIMID already held by a slot with another medium.
        std::vector<u8> clash = block;
        // "Someone" is as long as "Thermal" and replaces it fully. The MIMID is still 40, so the
        // block names a medium other than the one its slot holds.
        std::memcpy(clash.data() + 18, "Someone", 7);
        EXPECT_EQ(Code(WriteBlock(40, clash, 231, nullptr).back()), 44615);
    });
}

TEST_F(BlockTest, AHeadThatFailsOrStaysSilentEndsEveryWait) {
    Run([] {
        std::vector<u8> block;
        ASSERT_EQ(ReadBlock(40, &block), 0);
        g_head = Head::Fail;
        EXPECT_EQ(ReadBlock(40, &block), 46301);
        // The head still fails here, yet the answer is 44612 and not 46301: the block is judged by
        // its header before the head's result matters.
        EXPECT_EQ(WriteBlock(40, std::vector<u8>(300, 0), 231, nullptr).back(), 44612) << "zero block";
        g_head = Head::Silent;
        // The wait for a silent head lasts at least 3000 ticks. The difference is unsigned, so it
        // stays right if the clock wraps in between.
        const UNSIGNED t0 = NU_Retrieve_Clock();
        EXPECT_EQ(ReadBlock(40, &block), 44611);
        EXPECT_GE(NU_Retrieve_Clock() - t0, 3000u);
        // A late answer to the abandoned read is dropped.
        std::vector<u8> late(230, 0x55);
        // The reader returned long ago, so the callback must recognise that its request is over
        // and leave the data alone.
        g_late_read(0, g_late_context, "", late.data(), 230);
        EXPECT_EQ(MPIHEAD_DataBlockUpdateRequired(2), 1) << "a silent head counts as needing the block";
        MPI_MediaDescriptor d{};
        d.media_index = 3;
        EXPECT_EQ(MPIHEAD_DataBlockWrite(&d, block.data(), 10), 44611);
    });
}

}  // namespace

namespace {

// Uses the plain FirmwareTest: the store has to be prepared before the boot, and MpiTest would
// have booted already.
TEST_F(FirmwareTest, StartUpGivesEverySlotItsNumberAsMimidWithoutReorderingTheLru) {
    FwEarlierStart([] {
        const u32 seven = 7;
        ASSERT_EQ(PRM_KeyElementWrite(1320, 2, 0, &seven, 4), 0);
        // The key write touched slot 2 and brought C to the front; this is the order that has to
        // survive the boot below.
        EXPECT_EQ(Lru(), "CABDEFGHIJKLMNOP");
        // The image modes of an older store wait under their old key.
        STG_Key key{};
        PRM_KeyMake(&key, 1322, PRM_MEDIUM_BBRAM);
        // Only index 4 differs from 0, so the 2 found in slot 4 later can come from no other
        // entry.
        const u16 modes[16] = {0, 0, 0, 0, 2};
        ASSERT_EQ(STG_Write(key, modes, sizeof modes), 0);
    });
    FwBoot();
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("CAN Bus Baud Rate"); }, 400));
    Run([] {
        // MIMID mode is off, so the 7 gives way to the slot's own number, index 2 plus 1.
        EXPECT_EQ(MPI_Slots[2].MIMID, 3u);
        u32 stored = 0;
        EXPECT_EQ(PRM_KeyRead(1320, 2, 0, &stored), 0);
        EXPECT_EQ(stored, 3u) << "written back";
        EXPECT_EQ(Lru(), "CABDEFGHIJKLMNOP") << "the correction leaves the order";
        EXPECT_EQ(MPI_Slots[4].ImageMode, 2) << "moved into ImageMode";
        STG_Key key{};
        PRM_KeyMake(&key, 1322, PRM_MEDIUM_BBRAM);
        u16 size = 0;
        EXPECT_EQ(STG_SizeGet(key, &size), STG_ERR_KEY_NOT_FOUND) << "and the old record deleted";
        // Every slot counts as changed after a start, including those nothing was written to.
        for (u8 s = 0; s < 16; ++s) EXPECT_EQ(MPI_SlotChanged[s], 1);
    });
}

}  // namespace
