// Workstation packets: the error payload, the response builders and the
// parameter-list searches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/ERR/ERR.h"
#include "Core/UTL/UTL.h"
#include "Job/RIF/RIF.h"
#include "support/FIRMWAREBOOT.h"

namespace {

// Checks the bytes the error payload and response builders produce, the searches over tag lists,
// and the counters of the message buffer pool. SetUp boots the firmware and then registers these
// rows, whose texts mix conversions, so that codes 47001 to 47006 can be looked up. Build makes a
// payload from a code and its arguments, and Parse splits it into fields for the tests to compare.
// The tag-list test needs no firmware and works on plain byte vectors. The row with code 0 ends
// the table.
const ERR_ErrorListEntry kRows[] = {
    {47001, "Load 100%% done, %u left", ERR_CLASS_WARNING},
    {47002, "Media '%s' missing", ERR_CLASS_RECOVERABLE},
    {47003, "Offset %y mm", ERR_CLASS_FATAL},
    {47004, "Speed %5.2lf m/s", ERR_CLASS_INFORMATIONAL},
    {47005, "%s|%s|%s|%s|%s|%s|%s|%s", ERR_CLASS_FATAL},
    {47006, "Count%n here %hu", ERR_CLASS_FATAL},
    {0, nullptr, 0},
};

struct Payload {
    u16 code = 0;
    u8 marker[2] = {};
    u8 cls = 0;
    std::vector<std::string> strings;  // description, then parameters
    u16 length = 0;
};

// The code is big-endian in bytes 0 and 1, the marker and class follow, and from byte 5 each
// string stands behind its own length byte. The caller must pass at least five bytes, with the
// last string ending exactly at `length`.
Payload Parse(const u8* p, u16 length) {
    Payload out;
    out.length = length;
    out.code = static_cast<u16>(p[0] << 8 | p[1]);
    out.marker[0] = p[2];
    out.marker[1] = p[3];
    out.cls = p[4];
    for (u16 at = 5; at < length; at = static_cast<u16>(at + 1 + p[at]))
        out.strings.emplace_back(reinterpret_cast<const char*>(p + at + 1), p[at]);
    return out;
}

class RifTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FwBoot();
        ERR_ErrorListAdd(140, "TST", kRows);
    }
    template <typename... A>
    Payload Build(u16 code, const A&... args) {
        // The extra empty argument keeps the array from having zero size when no arguments are
        // given; the count below leaves it out.
        const ERR_Arg list[] = {ERR_Arg(args)..., ERR_Arg()};
        const ERR_ArgList arg_list{list, static_cast<u32>(sizeof...(A))};
        u8 payload[RIF_PAYLOAD_MAX] = {};
        // Goes in as the room in the buffer and comes back as the bytes used.
        u16 length = RIF_PAYLOAD_MAX;
        EXPECT_EQ(0, RIF_ErrorPayloadBuildList(payload, code, &arg_list, &length));
        EXPECT_LE(length, RIF_PAYLOAD_MAX);
        return Parse(payload, length);
    }
};

TEST_F(RifTest, ErrorPayloadRenumbersAndFormatsEachParameter) {
    char fixed[32];
    // The firmware's own formatter supplies the expected "%y" text, so the test does not fix how
    // that conversion prints 1500.
    UTL_Sprintf(fixed, "%y", 1500);
    struct Row {
        Payload got;
        u16 code;
        u8 cls;
        std::vector<std::string> strings;
    };
    // The doubled percent sign takes no number and stays doubled, so "%u" behind it becomes %1. A
    // width and precision vanish from the description but still shape the parameter: 2.5 under
    // "%5.2lf" gives five characters, " 2.50".
    const Row rows[] = {
        {Build(47001, 7u), 47001, 0x84, {"Load 100%% done, %1 left", "7"}},
        {Build(47002, "A2-plate"), 47002, 0x83, {"Media '%1' missing", "A2-plate"}},
        {Build(47003, 1500), 47003, 0x87, {"Offset %1 mm", fixed}},
        {Build(47004, 2.5), 47004, 0x85, {"Speed %1 m/s", " 2.50"}},
        // "%n" is never formatted: an empty string keeps the numbering.
        {Build(47006, nullptr, 9), 47006, 0x87, {"Count%1 here %2", "", "9"}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.code, r.got.code);
        EXPECT_EQ(0xFF, r.got.marker[0]);
        EXPECT_EQ(0xFF, r.got.marker[1]);
        EXPECT_EQ(r.cls, r.got.cls) << r.code;
        EXPECT_EQ(r.strings, r.got.strings) << r.code;
    }
}

TEST_F(RifTest, UnknownCodeIsFiveBytesAndAFullPayloadEndsAtTheLastWholeString) {
    const Payload unknown = Build(47099);
    EXPECT_EQ(5, unknown.length);
    EXPECT_EQ(47099, unknown.code);
    // An unregistered code gets class 3 without the 0x80 bit that the registered rows show.
    EXPECT_EQ(3, unknown.cls);

    // Eight 40-character texts cannot all fit 247 bytes: the list stops
    // before the first one that would pass the limit.
    const std::string t(40, 'x');
    const Payload full = Build(47005, t.c_str(), t.c_str(), t.c_str(), t.c_str(), t.c_str(), t.c_str(), t.c_str(),
                               t.c_str());
    ASSERT_GE(full.strings.size(), 2u);
    EXPECT_EQ("%1|%2|%3|%4|%5|%6|%7|%8", full.strings[0]);
    const std::size_t params = full.strings.size() - 1;
    // The description takes 24 bytes: 23 characters and a length byte. Each text takes 41.
    EXPECT_EQ(5u, params);  // 5 + 24 + 5 * 41 = 234; a sixth would make 275
    EXPECT_EQ(234, full.length);
    for (std::size_t i = 1; i < full.strings.size(); ++i) EXPECT_EQ(t, full.strings[i]);
}

TEST_F(RifTest, HandlesResolveToTheirBaseCodeButCodeTwoCanGoPlain) {
    Run([] {
        const u16 handle = ERR_ParamErrorCreate(47002, "B1");
        ASSERT_GE(handle, 1);
        ASSERT_LE(handle, 99);
        u8 packet[RIF_BUFFER_SIZE] = {};
        ASSERT_EQ(0, RIF_ResponseBuildParams(packet, 0x10, 0x40, 9, handle, nullptr));
        // The first byte counts what follows it, 7 of those being header, so the payload starts at
        // byte 8. Here 5 + 19 + 3 = 27 payload bytes make packet[0] 34.
        const Payload p = Parse(packet + 8, static_cast<u16>(packet[0] - 7));
        EXPECT_EQ(47002, packet[6] << 8 | packet[7]);
        EXPECT_EQ(47002, p.code);
        EXPECT_EQ((std::vector<std::string>{"Media '%1' missing", "B1"}), p.strings);

        u8 plain[8] = {};
        u16 length = sizeof plain;
        // Code 2 also lies in the handle range 1 to 99; the plain builder keeps it as the code
        // itself.
        ASSERT_EQ(0, RIF_ErrorPayloadBuildPlain(plain, 2, &length));
        EXPECT_EQ(5, length);
        // Compared by length, since the expected bytes begin with a zero that would end a string
        // comparison.
        EXPECT_EQ(0, std::memcmp(plain, "\x00\x02\xFF\xFF\x03", 5));

        // The packet still holds the error response, so the match also shows that its old length
        // and code were overwritten.
        ASSERT_EQ(0, RIF_ResponseBuildParams(packet, 0x10, 0x40, 3, 0, nullptr));
        const u8 success[] = {7, 0, 0x10, 0x40, 3, 2, 0, 0};
        EXPECT_EQ(0, std::memcmp(packet, success, sizeof success));
    });
}

TEST(RifTlv, SearchesStayInsideTheList) {
    // {1: 01 02}, {0x0203: 5 bytes}, {7: 00} then the terminator.
    const std::vector<u8> list = {0, 1, 2, 1, 2, 2, 3, 5, 9, 8, 7, 6, 5, 0, 7, 1, 0, 0, 0};
    u32 value = 0;
    ASSERT_NE(nullptr, GIM_TlvFind(list.data(), static_cast<u32>(list.size()), 1));
    EXPECT_EQ(0, GIM_TlvValueGet(GIM_TlvFind(list.data(), static_cast<u32>(list.size()), 1), &value));
    EXPECT_EQ(0x0102u, value);
    GIM_TlvValueGet(GIM_TlvFind(list.data(), static_cast<u32>(list.size()), 0x0203), &value);
    EXPECT_EQ(0x08070605u, value);  // the last 4 bytes of a longer entry count
    EXPECT_EQ(nullptr, GIM_TlvFind(list.data(), static_cast<u32>(list.size()), 9));

    // Without a terminator, and with an entry that runs past the end, the
    // search ends at the list's last byte.
    const std::vector<u8> open(list.begin(), list.begin() + 17);
    EXPECT_NE(nullptr, GIM_TlvFind(open.data(), static_cast<u32>(open.size()), 7));
    EXPECT_EQ(nullptr, GIM_TlvFind(open.data(), static_cast<u32>(open.size()), 9));
    // Entry 0x0203 starts at byte 5 and claims five value bytes from byte 8, but only two of them
    // remain.
    const std::vector<u8> cut(list.begin(), list.begin() + 10);
    EXPECT_EQ(nullptr, GIM_TlvFind(cut.data(), static_cast<u32>(cut.size()), 0x0203));

    const u8* one = nullptr;
    const u8* seven = nullptr;
    // Starts non-null, so the null expected below proves that the search wrote the result for a
    // missing tag.
    const u8* absent = reinterpret_cast<const u8*>(1);
    GIM_TlvQuery queries[] = {{1, &one}, {7, &seven}, {0x55, &absent}};
    EXPECT_EQ(0, GIM_TlvTagsGet(list.data(), static_cast<u32>(list.size()), 3, queries));
    EXPECT_EQ(list.data(), one);
    // A result points at the entry's tag, not its value: 5 bytes for tag 1 and 8 for 0x0203 put
    // tag 7 at 13.
    EXPECT_EQ(list.data() + 13, seven);
    EXPECT_EQ(nullptr, absent);
}

TEST_F(RifTest, PoolCountsBuffersAndItsHighWaterMark) {
    Run([] {
        u16 total = 0, in_use = 0, high = 0;
        ASSERT_EQ(0, RIF_BufferUsageGet(&total, &in_use, &high));
        EXPECT_EQ(40, total);
        // Buffers may already be in use, so the later counts are compared with this one and not
        // with zero.
        const u16 before = in_use;
        std::vector<void*> taken(5);
        for (void*& b : taken) ASSERT_EQ(0, RIF_MsgMAlloc(&b));
        RIF_BufferUsageGet(&total, &in_use, &high);
        EXPECT_EQ(before + 5, in_use);
        // Only a lower bound holds, as the mark may have stood higher before this test took its
        // five.
        EXPECT_GE(high, before + 5);
        for (void* b : taken) RIF_MsgMFree(b);
        RIF_BufferUsageGet(&total, &in_use, &high);
        EXPECT_EQ(before, in_use);
        // Freeing lowers the use count but must leave the high mark where it was.
        EXPECT_GE(high, before + 5);
    });
}

}  // namespace
