// The camera: its state machine driven through the requests, the strobe
// time-out, the results buffer, the captured list, the copy of a field out
// of the capture ring and the raw file layout.
#include <cstring>
#include <vector>

#include "Core/UTL/UTL.h"
#include "Core/YFS/YFS.h"
#include "Plot/CAM/CAMPRIV.h"
#include "support/FIRMWAREBOOT.h"

namespace {

// What the camera reported, in order. Both globals outlive a test, so SetUp clears them; otherwise
// a wait for "not empty" would end at once on an old status.
std::vector<u16> g_statuses;
CAM_FieldRecord* g_record = nullptr;

// An error may come without a record; the last record delivered is then kept, so a test can still
// look at it.
void Callback(u16 status, CAM_FieldRecord* record) {
    g_statuses.push_back(status);
    if (record != nullptr) g_record = record;
}

// Each test boots the firmware afresh and posts its requests from a task through Run. A request is
// answered later, through Callback, so the clock has to be stepped before state or statuses are
// read.
class CamTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FwBoot();
        g_statuses.clear();
        g_record = nullptr;
    }
    void Settle(UNSIGNED ticks = 5) { KRN_ClockStep(ticks); }
    void Activate() {
        Run([] { CAMapi_Activate(Callback); });
        Settle();
        // A failed ASSERT here leaves only this helper: the test is marked failed, but its body
        // runs on.
        ASSERT_EQ(CAM_S.state, CAM_ACTIVE);
    }
};

}  // namespace

TEST_F(CamTest, StateTableAnswersUnexpectedEventsWithAnError) {
    // DISABLED: a field request is ignored, an error moves to ERROR.
    Run([] { CAMapi_FieldGet(0); });
    Settle();
    EXPECT_TRUE(g_statuses.empty());
    EXPECT_EQ(CAM_S.state, CAM_DISABLED);
    Activate();
    // ACTIVE: ACTIVATE again is ignored.
    Run([] { CAMapi_Activate(Callback); });
    Settle();
    EXPECT_EQ(CAM_S.state, CAM_ACTIVE);
    EXPECT_TRUE(g_statuses.empty());
    // The error is put straight into the camera's queue with its code as the single integer
    // parameter; that code is what the callback must receive as status.
    Run([] { MSG_CmdSend(&CAM_Queue, CAM_CMD_ERROR, 0, 0, 1, MSG_PARAM_INTEGER, 47110u); });
    Settle();
    EXPECT_EQ(CAM_S.state, CAM_ERROR);
    // The size is asserted before indexing, so a missing callback ends the test instead of reading
    // past the vector.
    ASSERT_EQ(g_statuses.size(), 1u);
    EXPECT_EQ(g_statuses[0], CAM_ERR_NOT_CAPTURED);
    // ERROR: ACTIVATE is refused with 47102; DISABLE is taken.
    Run([] { CAMapi_Activate(Callback); });
    Settle();
    ASSERT_EQ(g_statuses.size(), 2u);
    EXPECT_EQ(g_statuses[1], CAM_ERR_EVENT);
    EXPECT_EQ(CAM_S.state, CAM_ERROR);
    Run([] { CAMapi_Disable(); });
    Settle();
    EXPECT_EQ(CAM_S.state, CAM_DISABLED);
}

TEST_F(CamTest, SimulatedStrobeDeliversTheSimulatedEdgeAndOneBufferOnly) {
    Activate();
    const u32 tach = 1234;
    Run([&] { CAMapi_StrobeSet(1, &tach); });
    ASSERT_TRUE(KRN_RunUntil([] { return !g_statuses.empty(); }, 100));
    ASSERT_EQ(g_statuses[0], 0);
    ASSERT_NE(g_record, nullptr);
    EXPECT_EQ(g_record->tach, tach);
    EXPECT_EQ(g_record->carriage_um, 154911);
    EXPECT_EQ(g_record->status, 0x100u);
    // Lines are 720 pixels wide, so index 359 is the last column left of the simulated edge at
    // column 360. Index 239 x 720 + 719 = 172799 is the field's last pixel: still bright, so the
    // edge runs vertically.
    EXPECT_EQ(g_record->image[359], 65);
    EXPECT_EQ(g_record->image[360], 100);
    EXPECT_EQ(g_record->image[239 * 720 + 719], 100);
    EXPECT_EQ(CAM_S.captured_count, 2);  // two list entries per strobe
    // A second field before the first is freed: 47101 and ERROR.
    Run([] { CAMapi_FieldGet(CAM_FIELD_GET_SAME_TACH); });
    Settle();
    ASSERT_EQ(g_statuses.size(), 2u);
    EXPECT_EQ(g_statuses[1], CAM_ERR_NO_BUFFER);
    EXPECT_EQ(CAM_S.state, CAM_ERROR);
}

TEST_F(CamTest, FieldRequestBeforeCaptureCompleteIsPending) {
    Activate();
    Run([] { CAMapi_FieldGet(0); });
    // No strobe was set since activation, so there is no finished capture to hand out and the
    // request is answered at once with a status.
    Settle();
    ASSERT_EQ(g_statuses.size(), 1u);
    EXPECT_EQ(g_statuses[0], CAM_ERR_CAPTURE_PENDING);
}

TEST_F(CamTest, DrumThatNeverReachesTheStrobesTimesOutAfterSixtyTicks) {
    Activate();
    // With the simulation off nothing in this test brings the strobes about, so only the time-out
    // can answer.
    CAM_SimulationSet(0);
    const u32 tach[3] = {100, 200, 300};
    Run([&] { CAMapi_StrobeSet(3, tach); });
    // Silence for 55 ticks and an answer within the next 20 put the time-out between 55 and 75
    // ticks, without depending on the exact tick at which the request was taken up.
    KRN_ClockStep(55);
    EXPECT_TRUE(g_statuses.empty());
    ASSERT_TRUE(KRN_RunUntil([] { return !g_statuses.empty(); }, 20));
    EXPECT_EQ(g_statuses[0], CAM_ERR_DRUM_POSITION);
    EXPECT_EQ(CAM_S.state, CAM_ERROR);
}

TEST_F(CamTest, SimulatedFieldsShowHorizontalEdgesAndPlates) {
    // Static, because a field of 720 x 240 = 172800 bytes is too much to put on a stack lightly.
    static u8 image[CAM_FIELD_BYTES];
    CAMCAMERA_SimImageFill(image, 1120, 0);
    EXPECT_EQ(image[119 * 720 + 5], 65);
    EXPECT_EQ(image[120 * 720 + 5], 127);
    CAMCAMERA_SimImageFill(image, 800, 0);
    // 997 has no common factor with the line width 720, so the 174 samples fall on changing
    // columns instead of running down a few of them.
    for (u32 i = 0; i < CAM_FIELD_BYTES; i += 997) ASSERT_EQ(image[i], 65);
    CAMCAMERA_SimImageFill(image, 1300, 0);
    EXPECT_EQ(image[239 * 720 + 719], 65);
}

TEST_F(CamTest, CapturedListDropsTheTwentyFifthField) {
    Run([] {
        CAMCAMERA_ListClear();
        // Each address differs, so the last entry shows which field was dropped: entry 23 is still
        // the 24th address, and the 25th did not overwrite it.
        for (UNSIGNED i = 0; i < 25; ++i) CAMCAMERA_Append(0x10000000u + i * 0x40000u);
    });
    EXPECT_EQ(CAM_S.captured_count, 24);
    EXPECT_EQ(CAM_S.captured[23], 0x10000000u + 23 * 0x40000u);
}

TEST_F(CamTest, FieldCopyWrapsAtTheRingEnd) {
    std::vector<u8> ring(CAM_CAPTURE_RING_SIZE, 0);
    // Ring addresses run from base up to, but not including, CAM_CAPTURE_RING_END; the vector
    // holds them from index 0.
    const u32 base = CAM_CAPTURE_RING_END - CAM_CAPTURE_RING_SIZE;
    // Stores one word as the capture would, folding addresses past the end back to the start. One
    // subtraction is enough only while an address lies less than a full ring past the end.
    auto put = [&](u32 address, u32 word) {
        if (address >= CAM_CAPTURE_RING_END) address -= CAM_CAPTURE_RING_SIZE;
        std::memcpy(&ring[address - base], &word, 4);
    };
    // The header takes 12 bytes and pair 0 the other 8, so pair 1 at field + 20 is exactly the
    // ring's end and lands at its start.
    const u32 field = CAM_CAPTURE_RING_END - 20;  // header and the first word pair before the end
    put(field, 5000);
    put(field + 4, 0);
    put(field + 8, 0x101);
    // Word pairs: pixel = pair index modulo 200 in every lane, lanes in the
    // order w1 byte 0, w1 byte 2, w0 byte 0, w0 byte 2.
    for (u32 pair = 0; pair < CAM_FIELD_BYTES / 4; ++pair) {
        // The modulo keeps the largest pixel, v + 3, at 202, so it fits a byte and cannot be
        // mistaken for the 0xFF filler in the unused bytes 1 and 3 of both words.
        const u32 v = pair % 200;
        const u32 w0 = (v + 2) | ((v + 3) << 16) | 0xFF00FF00u;
        const u32 w1 = v | ((v + 1) << 16) | 0xFF00FF00u;
        put(field + 12 + 8 * pair, w0);
        put(field + 16 + 8 * pair, w1);
    }
    auto record = std::make_unique<CAM_FieldRecord>();
    CAMHW_FieldCopy(field, ring.data(), record.get(), 0);
    EXPECT_EQ(record->tach, 5000u);
    EXPECT_EQ(record->status, 0x101u);
    EXPECT_EQ(record->field_type, 1u);
    // 5000 tach counts at 18 millidegrees each are 90000, a quarter turn.
    EXPECT_EQ(record->drum_mdeg, 90000);
    // Pair 0 is the last before the wrap, 1 and 2 the first after it, 199 the last before the
    // pattern repeats, and 43199 the field's last: 4 x 43199 + 3 = 172799.
    for (u32 pair : {0u, 1u, 2u, 199u, 43199u}) {
        const u32 v = pair % 200;
        ASSERT_EQ(record->image[4 * pair + 0], v) << pair;
        ASSERT_EQ(record->image[4 * pair + 1], v + 1) << pair;
        ASSERT_EQ(record->image[4 * pair + 2], v + 2) << pair;
        ASSERT_EQ(record->image[4 * pair + 3], v + 3) << pair;
    }
}

TEST_F(CamTest, RawFileLayoutAndSectionLimit) {
    const u8 a[6] = {1, 2, 3, 4, 5, 6};
    const u8 b[16] = {9};
    const CAM_RawSection sections[] = {{CAM_SECTION_FIELD_HEADER, b, 16}, {CAM_SECTION_GEOMETRY, a, 6}};
    std::vector<u8> bytes(200);
    // A header area of 100 bytes, then the sections back to back: 100 + 16 + 6 = 122.
    const u32 size = CAMUTIL_RawImageBuild(sections, 2, bytes.data(), 200);
    ASSERT_EQ(size, 122u);
    // Ten bytes of file head, then ten for each table entry: type in two bytes, offset and length
    // in four each, low byte first. The count 3 includes the header's own entry. The 100 bytes
    // hold the head and nine entries, that is, eight sections besides the header.
    const u8 head[] = {'f', 'w', 'a', 'r', 1, 0, 1, 0, 3, 0,
                       1, 0, 0, 0, 0, 0, 100, 0, 0, 0,     // section 1: the header
                       204, 0, 100, 0, 0, 0, 16, 0, 0, 0,  // 204 at 100, 16 bytes
                       100, 0, 116, 0, 0, 0, 6, 0, 0, 0};  // 100 at 116, 6 bytes
    EXPECT_EQ(std::memcmp(bytes.data(), head, sizeof head), 0);
    for (u32 i = sizeof head; i < 100; ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(bytes[100], 9);
    EXPECT_EQ(std::memcmp(&bytes[116], a, 6), 0);
    // The file as saved holds the same bytes; a tenth section is refused.
    Run([&] {
        EXPECT_EQ(CAMUTIL_RawFileSave("t", 1, sections, 2), 0);
        YFS_FileHandle h{};
        char path[64];
        // The file name carries the session number, so it is asked for instead of being written
        // into the test.
        std::snprintf(path, sizeof path, "/camera/t_%u_1.raw", static_cast<unsigned>(CAMUTIL_SessionGet()));
        ASSERT_EQ(YFS_FileOpen(&h, path, 0, nullptr, YFS_MODE_READ), 0) << path;
        std::vector<u8> back(122);
        u32 count = 0;
        EXPECT_EQ(YFS_FileRead(&h, back.data(), 122, &count), 0);
        YFS_FileClose(&h);
        EXPECT_EQ(count, 122u);
        EXPECT_EQ(std::memcmp(back.data(), bytes.data(), 122), 0);
        // Nine sections of the caller's plus the header's own entry make ten, one more than the
        // table holds.
        CAM_RawSection ten[9];
        for (auto& s : ten) s = {CAM_SECTION_GEOMETRY, a, 6};
        EXPECT_EQ(CAMUTIL_RawFileSave("t", 2, ten, 9), CAM_ERR_INTERNAL);
    });
}

TEST_F(CamTest, FieldTooLargeForTheFileSystemLeavesNoFileBehind) {
    static u8 image[CAM_FIELD_BYTES];
    const CAM_RawSection sections[] = {{CAM_SECTION_IMAGE, image, CAM_FIELD_BYTES}};
    Run([&] {
        u32 before = 0, after = 0;
        // The same figure is taken before and after the failed save; a partly written file left on
        // the disk would change it.
        YFS_SpaceInfoGet(nullptr, nullptr, &before, nullptr);
        EXPECT_EQ(CAMUTIL_RawFileSave("big", 1, sections, 1), CAM_ERR_NO_SPACE);
        YFS_SpaceInfoGet(nullptr, nullptr, &after, nullptr);
        EXPECT_EQ(after, before);
    });
}

TEST_F(CamTest, TachAndMillidegreeConversions) {
    // One tach count is 18 millidegrees, 20000 to a turn. The way back rounds to the nearest
    // count: 8 is under half a count and gives 0, 9 is exactly half and gives 1. Count 19999 is
    // the last before a full turn.
    EXPECT_EQ(CAMUTIL_MdegToTach(90000), 5000u);
    EXPECT_EQ(CAMUTIL_MdegToTach(8), 0u);
    EXPECT_EQ(CAMUTIL_MdegToTach(9), 1u);
    EXPECT_EQ(CAMUTIL_TachToMdeg(1), 18);
    EXPECT_EQ(CAMUTIL_TachToMdeg(19999), 359982);
}

TEST_F(CamTest, StrobeDurationOverrideIsDeveloperOnlyBoundedAndLogged) {
    // The log has to run before the commands, since the override's entry is read back from it
    // below.
    Run([] { UTL_LogStart(0, 0); });
    Run([] { MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER); });
    std::string out = Command("strobe duration us 42949673 override");
    EXPECT_HAS(out, "*** STROBE duration NOT set ***\n");
    out = Command("strobe duration us 90 override");
    EXPECT_HAS(out, "Strobe duration set to 90 microseconds\n");
    u16 label = 0;
    Run([&] { UTL_LogLabelRegister("CAM", &label); });
    // The cursor starts at 0 and moves on only when an entry is found, so it is checked before the
    // event is used.
    u32 cursor = 0, us = 0, access = 0;
    const UTL_LogEventDef* event = nullptr;
    UTL_LogEntryNext(label, &cursor, &event, &us, &access, nullptr, nullptr, nullptr);
    ASSERT_NE(cursor, 0u);
    ASSERT_NE(event, nullptr);
    EXPECT_STREQ(event->name, "STROBE OVERRIDE");
    EXPECT_EQ(us, 90u);
    EXPECT_EQ(access, MOP_ACCESS_DEVELOPER);
    // The very line that was taken before is now denied, so the access level alone makes the
    // difference.
    Run([] { MOP_AccessLevelSet(MOP_ACCESS_EXPERT); });
    out = Typed("strobe duration us 90 override");
    EXPECT_HAS(out, "Access denied");
}

TEST_F(CamTest, LiveVideoTurnsItselfOffAfterThreeHundredFields) {
    Run([] { MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER); });
    const std::string out = Command("video on");
    EXPECT_HAS(out, "Camera video is enabled.\n");
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("Automatically disabling video after timeout period\n"); },
                             12000));
    // The message comes before the camera is fully off; these ticks let the shutdown finish before
    // the state is read.
    KRN_ClockStep(40);
    EXPECT_EQ(CAM_S.state, CAM_DISABLED);
    EXPECT_EQ(CAM_S.strobe_total, 300u);
}

// Lines typed while the camera task is busy (here asleep between two live
// video fields) pile up in its queue: past the room kept for the camera's
// own requests they are refused with 33525, every line is answered, and the
// camera still takes the next lines and delivers a field.
TEST_F(CamTest, RunOfLinesWhileTheCameraIsBusyIsRefusedNotFatal) {
    // Shows that the camera works from end to end: the command is answered and a field gets as far
    // as being saved. It runs before and after the flood.
    const auto video_delivers = [&] {
        EXPECT_HAS(Command("camera video on"), "Camera video is enabled.\n");
        return KRN_RunUntil([&] { return console_.Seen("Saving file"); }, 100);
    };
    for (const char* line : {"strobe now", "camera video on"}) {
        SCOPED_TRACE(line);
        ASSERT_TRUE(video_delivers());
        // Drops the output so far, so that the answers counted below belong to the hundred lines
        // alone.
        console_.Fresh();
        std::string keys;
        for (int i = 0; i < 100; ++i) keys += std::string(line) + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
        std::string out;
        ASSERT_TRUE(KRN_RunUntil(
            [&] {
                // Fresh hands out only what is new, so the pieces are collected. "*** Command "
                // begins both the Complete and the Failed answer, so 100 of them mean that no line
                // went unanswered.
                out += console_.Fresh();
                return Occurrences(out, "*** Command ") >= 100;
            },
            400))
            << out;
        EXPECT_HAS(out, "The camera has too many requests waiting, line not taken\n"
                        "*** Command Failed: 33525\n   [Failure Sending Message - Queue Full]\n");
        // Without this a camera that refused every line would pass as well.
        EXPECT_GT(Occurrences(out, "*** Command Complete"), 0u) << out;
        // Every request taken is worked off (a video field at a time).
        ASSERT_TRUE(KRN_RunUntil([] { return MSG_QueueRoomGet(&CAM_Queue) == 50; }, 3000));
        // By now the queue is back to its full 50 free entries. Video is switched off before it is
        // tried again, and once more at the end so that the next command's pass starts from the
        // same state.
        EXPECT_HAS(Command("camera video off"), "*** Command Complete");
        EXPECT_TRUE(video_delivers()) << "the camera works on";
        EXPECT_HAS(Command("camera video off"), "*** Command Complete");
    }
}
