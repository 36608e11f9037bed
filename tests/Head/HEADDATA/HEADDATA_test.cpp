// Media data block layouts and checks, property texts, console reply patterns,
// the console line collector and command lines, and what a download judges:
// baud codes, S-records, FTP names, image headers and checksums, scorr series.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/PRM/PRM.h"
#include "Head/EHI/EHI.h"
#include "Head/HIM/HIM.h"

namespace {

// Builds a block whose items all hold 0x1234 and whose table entries hold their own index, or zero
// throughout. The vector has the layout's full length; the part in use is what comes back in
// length. The version must be one that has a layout, as the pointer is used unchecked.
std::vector<u8> Block(u32 version, u32 stroke_width, bool zero, u32* length) {
    const EHI_MdbLayout* l = EHI_MdbLayoutSelect(version);
    std::vector<u8> b(l->length);
    std::vector<u32> items(15, 0x1234);
    std::vector<u16> entries(l->entries);
    for (u32 i = 0; i < entries.size(); ++i) entries[i] = zero ? 0 : static_cast<u16>(i);
    EXPECT_EQ(EHI_MdbBlockBuild(l, items.data(), entries.data(), EHI_MdbEntryCount(l, stroke_width), b.data(), length), 0);
    return b;
}

TEST(MediaDataBlock, LayoutByFirmwareVersion) {
    // Versions below 183 have no layout, 183 to 189 use layout 5, and 6 starts at 190. Both sides
    // of each step are tested.
    EXPECT_EQ(EHI_MdbLayoutSelect(182), nullptr);
    EXPECT_EQ(EHI_MdbLayoutSelect(183)->number, 5);
    EXPECT_EQ(EHI_MdbLayoutSelect(189)->number, 5);
    EXPECT_EQ(EHI_MdbLayoutSelect(190)->number, 6);
    EXPECT_EQ(EHI_MdbLayoutSelect(204)->number, 6);
    EHI_MdbWritePlan plan;
    u8 b[64] = {6};
    // A null layout is answered before the block is looked at, so the result is the same for a
    // plausible block and for a null pointer with length 0.
    EXPECT_EQ(EHI_MdbBlockCheck(EHI_MdbLayoutSelect(182), b, sizeof b, 200, &plan), EHI_ERR_COMMAND_UNSUPPORTED);
    EXPECT_EQ(EHI_MdbBlockCheck(EHI_MdbLayoutSelect(182), nullptr, 0, 200, &plan), EHI_ERR_COMMAND_UNSUPPORTED);
}

TEST(MediaDataBlock, ReadLengthsAndFields) {
    u32 length = 0;
    std::vector<u8> b = Block(190, 200, false, &length);
    // A stroke width of 200 gives 100 entries of four bytes behind a 39-byte header: 39 + 400 =
    // 439.
    EXPECT_EQ(length, 439u);
    EXPECT_EQ(b[0], 6);
    EXPECT_EQ(b[33], 0);
    // Bytes 33 and 34 hold the offset of the table, high byte first. Here it is 39, directly after
    // the header.
    EXPECT_EQ(b[34], 39);
    EXPECT_EQ(b[35], 0x12);  // swidth on layout 6
    EXPECT_EQ(b[36], 0x34);
    // entry 99 at 39 + 4 * 99, most significant byte first
    EXPECT_EQ(b[39 + 4 * 99 + 3], 99);
    EXPECT_EQ(b[39 + 4 * 99 + 2], 0);
    // A u32 item keeps all four bytes.
    EXPECT_EQ(b[7], 0);
    // The u32 0x00001234 occupies bytes 7 to 10, so 0x12 lands in the third of them.
    EXPECT_EQ(b[9], 0x12);

    b = Block(190, 200, true, &length);
    // When all entries are zero the table is left out: the block is the header alone and its table
    // offset is 0.
    EXPECT_EQ(length, 39u);
    EXPECT_EQ(b[33], 0);
    EXPECT_EQ(b[34], 0);

    b = Block(183, 500, false, &length);
    // Half of 500 would be 250 entries, but the table is capped at 112. Layout 5 has a 49-byte
    // header, which gives 49 + 448 = 497.
    EXPECT_EQ(length, 49u + 4 * 112);
    EXPECT_EQ(b[0], 5);
    EXPECT_EQ(b[35], 0);  // layout 5 has no stroke fields
}

TEST(MediaDataBlock, WriteChecks) {
    const EHI_MdbLayout* l6 = EHI_MdbLayoutSelect(195);
    EHI_MdbWritePlan plan;
    u32 length = 0;
    std::vector<u8> b = Block(195, 224, false, &length);
    ASSERT_EQ(length, 487u);
    // A block just read at the same width goes back unchanged.
    EXPECT_EQ(EHI_MdbBlockCheck(l6, b.data(), length, 224, &plan), 0);
    EXPECT_EQ(plan.entries, 112u);
    EXPECT_EQ(plan.items, 15u);
    // Index 111 is the last of the 112 entries, so this also shows that the end of the table is
    // reached correctly.
    EXPECT_EQ(EHI_MdbEntryValueGet(l6, b.data(), &plan, 111), 111);

    b = Block(195, 200, false, &length);
    EXPECT_EQ(EHI_MdbBlockCheck(l6, b.data(), length, 200, &plan), 0);
    // The entries needed follow from the stroke width at the time of writing, not from the block.
    // At 200 the 100 entries suffice; at 202 a 101st is needed and the block is refused.
    EXPECT_EQ(plan.entries, 100u);
    // Width grown since the read: entries are missing.
    EXPECT_EQ(EHI_MdbBlockCheck(l6, b.data(), length, 202, &plan), EHI_ERR_MDB_MISSING);
    // 38 bytes is one short of the layout 6 header.
    EXPECT_EQ(EHI_MdbBlockCheck(l6, b.data(), 38, 200, &plan), EHI_ERR_MDB_MISSING);
    // The first byte names the layout the block was built with. It must match the layout of the
    // head being written, since offsets differ between the two.
    b[0] = 5;
    EXPECT_EQ(EHI_MdbBlockCheck(l6, b.data(), length, 200, &plan), EHI_ERR_MDB_FORMAT);

    // No table: the header alone is enough and zeros are written.
    b = Block(195, 200, true, &length);
    EXPECT_EQ(EHI_MdbBlockCheck(l6, b.data(), length, 200, &plan), 0);
    EXPECT_EQ(plan.table, 0);
    // Without a table an entry reads as zero; the block has no bytes behind the header from which
    // to take it.
    EXPECT_EQ(EHI_MdbEntryValueGet(l6, b.data(), &plan, 5), 0);
}

TEST(Property, MapAndTextForms) {
    u16 key;
    u8 per_slot;
    // Property 36 has two keys, and the second argument picks between them: 4721 is kept per slot,
    // 404 is not. The caller must use per_slot to know whether the slot applies to the key it got.
    EXPECT_EQ(EHI_PropertyMapFind(36, 1, &key, &per_slot), 0);
    EXPECT_EQ(key, 4721);
    EXPECT_EQ(per_slot, 1);
    EXPECT_EQ(EHI_PropertyMapFind(36, 0, &key, &per_slot), 0);
    EXPECT_EQ(key, 404);
    EXPECT_EQ(per_slot, 0);
    EXPECT_EQ(EHI_PropertyMapFind(1029, 1, &key, &per_slot), 0);
    EXPECT_EQ(key, 4703);
    // Property 1024 has a console reply pattern but no entry in this map, so it cannot be found
    // here.
    EXPECT_EQ(EHI_PropertyMapFind(1024, 1, &key, &per_slot), EHI_ERR_PARAMETER);

    struct Row {
        u8 kind;
        const char* text;
        u16 status;
        u32 value;
        u16 size;
    };
    // Fixed values are held in thousandths, so "1.25" is 1250. A fourth decimal is accepted when
    // it is zero and refused when it would be lost. Integer texts must be digits throughout and
    // within the range of their type. Negative values come back sign-extended to 32 bits even when
    // the size is 2: -32768 is 0xFFFF8000.
    const Row rows[] = {
        {PRM_TYPE_FIXED, "1.25", 0, 1250, 4},    {PRM_TYPE_FIXED, "-0.5", 0, static_cast<u32>(-500), 4},
        {PRM_TYPE_FIXED, "3", 0, 3000, 4},       {PRM_TYPE_FIXED, "1.2500", 0, 1250, 4},
        {PRM_TYPE_FIXED, "1.2345", 44525, 0, 0}, {PRM_TYPE_FIXED, "1.2.3", 44525, 0, 0},
        {PRM_TYPE_U16, "160", 0, 160, 2},        {PRM_TYPE_U16, "65536", 44525, 0, 0},
        {PRM_TYPE_U16, "-1", 44525, 0, 0},       {PRM_TYPE_U16, "1.5", 44525, 0, 0},
        {PRM_TYPE_U16, "12abc", 44525, 0, 0},    {PRM_TYPE_U16, " 12", 44525, 0, 0},
        {PRM_TYPE_U16, "", 44525, 0, 0},         {PRM_TYPE_S16, "-32768", 0, 0xFFFF8000u, 2},
        {PRM_TYPE_S16, "32768", 44525, 0, 0},    {PRM_TYPE_U32, "4294967295", 0, 0xFFFFFFFFu, 4},
        {PRM_TYPE_U32, "4294967296", 44525, 0, 0}, {PRM_TYPE_S32, "-7", 0, static_cast<u32>(-7), 4},
        {PRM_TYPE_STRING, "7", 44525, 0, 0},
    };
    for (const Row& r : rows) {
        u32 v = 0;
        u16 size = 0;
        EXPECT_EQ(EHI_PropertyTextParse(r.kind, r.text, static_cast<u32>(std::strlen(r.text)), &v, &size), r.status)
            << r.text;
        if (r.status == 0) {
            EXPECT_EQ(v, r.value) << r.text;
            EXPECT_EQ(size, r.size) << r.text;
        }
    }

    char buf[16];
    EXPECT_EQ(EHI_PropertyTextFormat(PRM_TYPE_FIXED, static_cast<u32>(-1250), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "-1.250");
    // For a 16-bit signed value the low half decides the sign: 0xFFFE prints as -2, not as 65534.
    EXPECT_EQ(EHI_PropertyTextFormat(PRM_TYPE_S16, 0xFFFE, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "-2");
    // Six digits and the terminator need seven bytes, so 6 fails and 7 is just enough.
    EXPECT_EQ(EHI_PropertyTextFormat(PRM_TYPE_U32, 123456, buf, 6), EHI_ERR_BUFFER_OVERRUN);
    EXPECT_EQ(EHI_PropertyTextFormat(PRM_TYPE_U32, 123456, buf, 7), 0);
    EXPECT_EQ(EHI_PropertyTextFormat(PRM_TYPE_STRING, 1, buf, sizeof buf), EHI_ERR_PARAMETER);
}

TEST(ConsoleScript, PatternsOnSampleLines) {
    struct Row {
        u32 property;
        const char* line;
        const char* captured;  // nullptr: no match
    };
    // The captured part is the number without the unit or the padding after it. Properties 1025
    // and 1026 capture the whole run of seven numbers with its inner spacing, and a line with
    // three numbers does not match.
    const Row rows[] = {
        {14, "lrt     120  (ms)", "120"},
        {15, "brt 45  ", "45"},
        {16, "dpi   2400  ", "2400"},
        {36, "strokewidth[3]   224 ", "224"},
        {37, "strokeoffset[0] 12 ", "12"},
        {1002, "laserpower[2]  11.250 W", "11.250"},
        {1003, "beamslope[2] -15 ", "-15"},
        {1004, "beamcurve[2] 7 ", "7"},
        {1005, "sd[1] -3 ", "-3"},
        {1007, "sr[1] 0.160 ", "0.160"},
        {1009, "drumspeed[4] 150.000 ", "150.000"},
        {1012, "surfacevelocity[4] 2.5 ", "2.5"},
        {3000, "offset   -0.125 um", "-0.125"},
        {1024, "000:   77 ", "77"},
        {1025, "1.0 2.0  3.5 4 5 6.25 7.5", "1.0 2.0  3.5 4 5 6.25 7.5"},
        {1026, "10 20 30 40 50 60 70", "10 20 30 40 50 60 70"},
        {14, "brt 45  ", nullptr},
        {1026, "10 20 30", nullptr},
    };
    for (const Row& r : rows) {
        u32 pattern = 0;
        ASSERT_EQ(EHI_ConPropertyPattern(r.property, &pattern), 0) << r.property;
        u32 s = 0, l = 0;
        const int at = EHI_ConSearch(pattern, r.line, &s, &l);
        if (r.captured == nullptr) {
            EXPECT_LT(at, 0) << r.line;
            continue;
        }
        ASSERT_GE(at, 0) << r.line;
        EXPECT_EQ(std::string(r.line + s, l), r.captured) << r.line;
    }
    u32 s = 0, l = 0;
    ASSERT_GE(EHI_ConSearch(EHI_CON_REFLECT, "Reflectivity = 0.342", &s, &l), 0);
    EXPECT_EQ(std::string("Reflectivity = 0.342" + s, l), "0.342");
    // The capture outputs may be null when the caller just wants to know whether the line matches.
    EXPECT_GE(EHI_ConSearch(EHI_CON_SUCCESS, "*** Command Success ***", nullptr, nullptr), 0);
    EXPECT_GE(EHI_ConSearch(EHI_CON_FAILURE, "x *** Command Failure ***", nullptr, nullptr), 0);
    // All three leading asterisks are required, although other text may stand before them, as in
    // the failure line above.
    EXPECT_LT(EHI_ConSearch(EHI_CON_SUCCESS, "** Command Success ***", nullptr, nullptr), 0);
    EXPECT_EQ(EHI_ConSearch(EHI_CON_PATTERNS, "x", nullptr, nullptr), -1);
}

// Feeds text as received bytes. The capture is given as a position in the collector's own line, so
// it is copied out here before a later feed or start can change that line.
u16 Feed(EHI_ConCollector* c, const std::string& text, u8* done, std::string* captured = nullptr) {
    u32 s = 0, l = 0;
    const u16 st = EHI_ConCollectorFeed(c, reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()),
                                        done, &s, &l);
    if (captured != nullptr && *done) *captured = std::string(c->line + s, l);
    return st;
}

TEST(ConsoleScript, LineCollector) {
    EHI_ConCollector c;
    u8 done = 0;
    std::string cap;
    // A reply split across batches, line feeds skipped, the group captured.
    EHI_ConCollectorStart(&c, EHI_CON_P14, 1);
    // The echo of the command contains 'lrt' but no number, so this complete line does not match
    // and the collector goes on waiting.
    EXPECT_EQ(Feed(&c, "set h1c lrt \r\n", &done), 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(Feed(&c, "lrt   3", &done), 0);
    // The line kept from the previous batch, "lrt   3", is continued with "00", and the carriage
    // return ends it. Matching the pieces separately would have captured just 3.
    EXPECT_EQ(Feed(&c, "00  \r\n", &done, &cap), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(cap, "300");
    EXPECT_EQ(c.collecting, 0);

    // An error line, then the failure line, in one batch: 44545.
    EHI_ConCollectorStart(&c, EHI_CON_SUCCESS, 0);
    EXPECT_EQ(Feed(&c, "Bad value\r\n*** Command Failure ***\r\n", &done), EHI_ERR_REDIRECT_FAILED);
    EXPECT_EQ(done, 1);
    // The line before the failure is kept, so the head's own explanation can still be reported.
    EXPECT_STREQ(c.unmatched, "Bad value");

    // 250 characters: the first 200 (the last replaced by the end) make one
    // line, the rest starts the next, which here is the success line.
    EHI_ConCollectorStart(&c, EHI_CON_SUCCESS, 0);
    std::string long_line(199, 'x');
    long_line += "*** Command Success ***";  // its first '*' ends the 200
    long_line.resize(250, 'y');
    EXPECT_EQ(Feed(&c, long_line, &done), 0);
    // The cut takes the first asterisk away, so the next line starts with two and could not match.
    // It also has no line end yet, and its 50 characters stay in the collector.
    EXPECT_EQ(done, 0);
    EXPECT_EQ(c.length, 50);
    EHI_ConCollectorStart(&c, EHI_CON_SUCCESS, 0);
    // Here the x's fill the first line exactly, so the success text starts a line of its own and
    // its carriage return completes it.
    std::string split(200, 'x');
    split += "*** Command Success ***\r";
    EXPECT_EQ(Feed(&c, split, &done), 0);
    EXPECT_EQ(done, 1);
}

TEST(ConsoleScript, CommandLinesTakeOnlyNumbers) {
    char out[EHI_CON_COMMAND_SIZE];
    EXPECT_EQ(EHI_ConCommandFormat(1002, 3, "11.5", 4, out, sizeof out), 0);
    EXPECT_STREQ(out, "set med 3 laserpower 11.5\r");
    // A null text of length 0 gives the read form of the command. Property 14 is not kept per
    // slot, so the 3 does not appear.
    EXPECT_EQ(EHI_ConCommandFormat(14, 3, nullptr, 0, out, sizeof out), 0);
    EXPECT_STREQ(out, "set h1c lrt \r");
    EXPECT_EQ(EHI_ConCommandFormat(1025, 2, "1 2 3.5 4 5 6 7", 15, out, sizeof out), 0);
    EXPECT_STREQ(out, "vpc velocity 2 1 2 3.5 4 5 6 7\r");
    // The text becomes part of a command line, so anything but one plain number is refused: a
    // carriage return or semicolon, letters, empty text, a second number, a doubled point or a
    // sign without digits.
    const char* refused[] = {"1\rfoc laser 1", "1;2", "abc", "", "1 2", "1..2", "%s", "-"};
    for (const char* t : refused)
        EXPECT_EQ(EHI_ConCommandFormat(1002, 1, t, static_cast<u32>(std::strlen(t)), out, sizeof out),
                  EHI_ERR_PARAMETER)
            << t;
    // Property 1026 takes seven numbers, so eight are too many; the next case has too few and a
    // trailing space.
    EXPECT_EQ(EHI_ConCommandFormat(1026, 1, "1 2 3 4 5 6 7 8", 15, out, sizeof out), EHI_ERR_PARAMETER);
    EXPECT_EQ(EHI_ConCommandFormat(1026, 1, "1 2 ", 4, out, sizeof out), EHI_ERR_PARAMETER);
    EXPECT_EQ(EHI_ConCommandFormat(99, 1, "1", 1, out, sizeof out), EHI_ERR_PARAMETER);
    // Seven well-formed numbers of 22 characters and six spaces make 160 characters. The form is
    // right, so the status is the one for a line that does not fit, not the one for a bad
    // parameter.
    std::string big;
    for (int i = 0; i < 7; ++i) big += std::string(i ? " " : "") + std::string(20, '9') + ".5";
    EXPECT_EQ(EHI_ConCommandFormat(1025, 1, big.c_str(), static_cast<u32>(big.size()), out, sizeof out),
              EHI_ERR_BUFFER_OVERRUN);
}

TEST(Download, BaudCodesAndSizes) {
    const std::pair<u32, u8> rows[] = {{9600, 220}, {19200, 184}, {38400, 112}, {57600, 144}, {115200, 32}};
    // The codes neither rise nor fall steadily with the rate: 38400 gives 112, 57600 gives 144 and
    // 115200 gives 32. They have to be checked one by one.
    for (const auto& [baud, code] : rows) EXPECT_EQ(HIM_BaudCode(baud), code) << baud;
    EXPECT_EQ(HIM_LoaderSize(1), 7696u);
    EXPECT_EQ(HIM_LoaderSize(3), 66940u);
    EXPECT_EQ(HIM_LoaderSize(5), 67522u);
    // A type without a loader size gives 0, which a caller has to tell apart from a real length.
    EXPECT_EQ(HIM_LoaderSize(4), 0u);
    EXPECT_EQ(HIM_FtpNominalSize(0), 468300u);
    EXPECT_EQ(HIM_FtpNominalSize(3), 1187000u);
    EXPECT_EQ(HIM_FtpNominalSize(5), 4070000u);
}

struct SrecResult {
    u16 status;
    std::vector<u8> data;
    HIM_SrecReader r;
};
// Feeds the file one character at a time and stops at the first non-zero status, so the returned
// reader still holds the state and arguments of the failure. An empty file gives status 0 and no
// data.
SrecResult Srec(const std::string& file) {
    SrecResult out{};
    HIM_SrecStart(&out.r);
    for (char ch : file) {
        u8 b = 0, has = 0;
        out.status = HIM_SrecFeed(&out.r, ch, &b, &has);
        // A data byte takes two hex digits, so most characters deliver none. Count, address and
        // checksum digits are not delivered as data.
        if (has) out.data.push_back(b);
        if (out.status != 0) break;
    }
    return out;
}

TEST(Download, SRecords) {
    // S1: count 5, address 0x1000, data 01 02, checksum 0xFF-(5+0x10+0+1+2)=0xE7
    const std::string good = "S1051000" "0102E7\r\nS2060100000A0BE3\r\nS9030000FC\r\n";
    // The S2 record has a three-byte address: 6 + 1 + 0 + 0 + 0x0A + 0x0B = 0x1C, and 0xFF - 0x1C
    // is its checksum 0xE3. The S9 record adds no data and moves the reader to done.
    SrecResult r = Srec(good);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.r.state, HIM_SREC_DONE);
    EXPECT_EQ(r.data, (std::vector<u8>{1, 2, 0x0A, 0x0B}));

    struct Row {
        std::string file;
        u16 status;
        u32 arg0, arg1, arg2;
    };
    // Records are counted from 1, which is why the S5 case reports 2. For a bad digit the
    // arguments are the character, its position in the record counted from 0, and the record: G
    // follows ten characters, so its position is 10.
    const Row rows[] = {
        {"S00600004844521B\r", 46717, 1, 0, 0},
        {"S1051000" "0102E7\rS5030001FB\r", 46717, 2, 0, 0},
        {"X1051000", 46716, 'X', 1, 0},
        {"S1051000" "01G2E7\r", 46718, 'G', 10, 1},
        {"S1051000" "0102E8\r", 46719, 1, 0, 0},
        {"S1051000" "0102E7x\r", 46720, 1, 0, 0},
    };
    for (const Row& row : rows) {
        r = Srec(row.file);
        EXPECT_EQ(r.status, row.status) << row.file;
        EXPECT_EQ(r.r.args[0], row.arg0) << row.file;
        EXPECT_EQ(r.r.args[1], row.arg1) << row.file;
        EXPECT_EQ(r.r.args[2], row.arg2) << row.file;
    }
}

TEST(Download, FtpNames) {
    char path[96];
    struct Row {
        const char* name;
        u16 status;
    };
    // The ending may be in any letter case but must be last and have something before it.
    // Separators of both kinds and control characters are refused, which keeps the path inside the
    // given directory.
    const Row rows[] = {{"a.bin", 0},      {"X.BIN", 0},        {"head_2_01.Bin", 0}, {"a.bi", 46725},
                        {".bin", 46725},   {"../x.bin", 46725}, {"a/b.bin", 46725},   {"a\\b.bin", 46725},
                        {"x\x01y.bin", 46725}, {"a.bin.txt", 46725}};
    for (const Row& r : rows) EXPECT_EQ(HIM_FtpNameCheck("/ram/head", r.name, path, sizeof path), r.status) << r.name;
    EXPECT_EQ(HIM_FtpNameCheck("/ram/head", "a.bin", path, sizeof path), 0);
    EXPECT_STREQ(path, "/ram/head/a.bin");
    EXPECT_EQ(HIM_FtpNameCheck("/ram/head", std::string(HIM_FTP_NAME_MAX + 1, 'a').append(".bin").c_str(), path,
                               sizeof path),
              46725);
    // The joined path needs 22 characters and a terminator. A path buffer of 16 gives the same
    // status as a bad name.
    EXPECT_EQ(HIM_FtpNameCheck("/ram/head", "abcdefgh.bin", path, 16), 46725);
}

// Builds a file of a four-byte length, the data and a two-byte checksum, all high byte first.
// Types above 1 count and add 16-bit words, the others bytes: 1000 data bytes give a header of 500
// or 1000. The deltas spoil the header or the sum by a chosen amount.
std::vector<u8> Image(u32 head_type, const std::vector<u8>& data, int header_delta, int sum_delta) {
    const u32 header = static_cast<u32>((head_type > 1 ? data.size() / 2 : data.size()) + header_delta);
    std::vector<u8> f = {static_cast<u8>(header >> 24), static_cast<u8>(header >> 16), static_cast<u8>(header >> 8),
                         static_cast<u8>(header)};
    u16 sum = 0;
    // The sum wraps at 16 bits. With data starting 3, 10, the word form adds 0x030A, or 778, where
    // the byte form adds 13.
    for (size_t i = 0; i < data.size(); ++i)
        sum = static_cast<u16>(sum + (head_type > 1 ? ((i & 1) ? data[i] : data[i] << 8) : data[i]));
    sum = static_cast<u16>(sum + sum_delta);
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(static_cast<u8>(sum >> 8));
    f.push_back(static_cast<u8>(sum));
    return f;
}

TEST(Download, ImageHeaderAndChecksum) {
    std::vector<u8> data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 7 + 3);
    struct Row {
        u32 type;
        int header_delta, sum_delta;
        u16 status;
    };
    const Row rows[] = {{3, 0, 0, 0}, {0, 0, 0, 0}, {3, 1, 0, 46724}, {3, -1, 0, 46724},
                        {3, 0, 1, 46724}, {1, 0, -1, 46724}};
    for (const Row& r : rows) {
        const std::vector<u8> f = Image(r.type, data, r.header_delta, r.sum_delta);
        HIM_ImageCheck c;
        HIM_ImageCheckStart(&c, r.type, static_cast<u32>(f.size()));
        // in two pieces, as the file is read in blocks
        HIM_ImageCheckFeed(&c, f.data(), 257);
        // The first piece holds the header and 253 data bytes, an odd number, so a 16-bit word is
        // split between the two calls. The check has to carry the half word over, or the sum would
        // be wrong.
        HIM_ImageCheckFeed(&c, f.data() + 257, static_cast<u32>(f.size() - 257));
        EXPECT_EQ(HIM_ImageCheckEnd(&c), r.status) << r.type << " " << r.header_delta << " " << r.sum_delta;
    }
    // A word image on a type-0 head: the header counts bytes there.
    const std::vector<u8> f = Image(3, data, 0, 0);
    HIM_ImageCheck c;
    HIM_ImageCheckStart(&c, 0, static_cast<u32>(f.size()));
    HIM_ImageCheckFeed(&c, f.data(), static_cast<u32>(f.size()));
    // The header says 500 words, but type 0 reads it as bytes and finds 1000.
    EXPECT_EQ(HIM_ImageCheckEnd(&c), 46724);
}

TEST(Diagnostics, ScorrInitAndRanges) {
    s16 v[6];
    EHI_ScorrInitSeries(3000, 200, 6, v);
    // The series steps until the next value would pass 3276. 3200 + 200 is cut to 3276, and from
    // there the step is reversed: 3076, 2876, 2676. A negative start and step mirror this at
    // -3276.
    EXPECT_EQ(std::vector<s16>(v, v + 6), (std::vector<s16>{3000, 3200, 3276, 3076, 2876, 2676}));
    EHI_ScorrInitSeries(-3000, -200, 4, v);
    EXPECT_EQ(std::vector<s16>(v, v + 4), (std::vector<s16>{-3000, -3200, -3276, -3076}));
    EHI_ScorrInitSeries(3076, 200, 2, v);
    EXPECT_EQ(v[1], 3276);  // 3276 itself is allowed
    // The limits themselves are in range; 32768 is the first value above the upper one.
    EXPECT_EQ(EHI_ArgumentRangeCheck(-32767, -32767, 32767), 0);
    EXPECT_EQ(EHI_ArgumentRangeCheck(32768, -32767, 32767), EHI_ERR_PARAMETER);
}

}  // namespace
