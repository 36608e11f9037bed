// Memory display and write: formats, the address check against memory the
// firmware owns (registered regions, the first-free block), and the range
// checks of the written data.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "MOPTEST.h"

namespace {

using moptest::Exec;

// Aligned so that the word and long word tests can work out line addresses from offsets: g_region
// + 1 is certain to be odd, and g_region + 12 suits a long word.
alignas(8) u8 g_region[64];
// Never registered, so any access to it must be refused. Its fill of 0x11 shows whether a refused
// write got through.
alignas(8) u8 g_outside[16];

// Restores both buffers on every boot, since the write tests change g_region. The pattern gives
// '0' at 0, 'h' (8 * 7 + 0x30 = 0x68) at 8 and 'o' at 9; bytes 1 to 3 are replaced to cover zero,
// a value with the top bit set and the printable '~'.
void Register() {
    for (u32 i = 0; i < sizeof(g_region); ++i) g_region[i] = static_cast<u8>(i * 7 + 0x30);
    g_region[1] = 0x00;
    g_region[2] = 0x80;
    g_region[3] = 0x7E;
    std::memset(g_outside, 0x11, sizeof(g_outside));
    ASSERT_EQ(0, MOP_MemoryRegionRegister(g_region, sizeof(g_region), "test block"));
}

// Raises the level after the boot because the memory commands are denied at field level.
void Build() {
    moptest::Boot([] { Register(); });
    Exec("access expert");
}

// Pads to eight digits as the display does, but a host address that needs more digits is printed
// in full.
std::string Hex(const void* p, UNSIGNED offset = 0) {
    char text[32];
    std::snprintf(text, sizeof(text), "%08llX",
                  static_cast<unsigned long long>(reinterpret_cast<UNSIGNED>(p) + offset));
    return text;
}

// Formats into 256 bytes, so a result longer than 255 characters would be cut without notice; the
// pieces built here are far shorter.
std::string Line(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

const std::string kDone = "*** Command Complete\n";

TEST(MemoryRegions, RegistrationRules) {
    moptest::Boot(nullptr);
    moptest::InTask([] {
        EXPECT_EQ(MOP_REGION_INVALID, MOP_MemoryRegionRegister(nullptr, 16, "null"));
        EXPECT_EQ(MOP_REGION_INVALID, MOP_MemoryRegionRegister(g_region, 0, "empty"));
        EXPECT_EQ(0, MOP_MemoryRegionRegister(g_region, sizeof(g_region), "a"));
        EXPECT_EQ(0, MOP_MemoryRegionRegister(g_region, sizeof(g_region), "again"));  // same region: renamed
        // Offset 8 plus 56 bytes ends exactly at the 64-byte limit and is accepted; 57 would pass
        // it by one.
        EXPECT_EQ(g_region + 8, MOP_MemoryRangeResolve(reinterpret_cast<UNSIGNED>(g_region + 8), 56));
        EXPECT_EQ(nullptr, MOP_MemoryRangeResolve(reinterpret_cast<UNSIGNED>(g_region + 8), 57));
        EXPECT_EQ(nullptr, MOP_MemoryRangeResolve(reinterpret_cast<UNSIGNED>(g_outside), 1));
        u8* first_free = static_cast<u8*>(KRN_FirstFreeMemory());
        // A small number is taken as an offset into first-free memory and resolved to a host
        // address. The real pointer, tried further down, is accepted too.
        EXPECT_EQ(first_free + 0x1000, MOP_MemoryRangeResolve(0x1000, 16));
        EXPECT_EQ(first_free + KRN_FIRST_FREE_SIZE - 8, MOP_MemoryRangeResolve(KRN_FIRST_FREE_SIZE - 8, 8));
        EXPECT_EQ(nullptr, MOP_MemoryRangeResolve(KRN_FIRST_FREE_SIZE - 8, 9));
        EXPECT_EQ(first_free + 16, MOP_MemoryRangeResolve(reinterpret_cast<UNSIGNED>(first_free + 16), 16));
        u32 added = 0;
        static u8 many[40];
        for (u32 i = 0; i < 40; ++i)
            if (MOP_MemoryRegionRegister(&many[i], 1, "one byte") == 0) ++added;
        // g_region already holds one entry, since its second registration reused the first, so 31
        // of the 40 single bytes fit. Neighbouring bytes are not merged into one region.
        EXPECT_EQ(31u, added);  // 32 regions in all
        // many[39] was turned away in the loop, so it still counts as a new region and meets the
        // full table.
        EXPECT_EQ(MOP_REGION_TABLE_FULL, MOP_MemoryRegionRegister(&many[39], 1, "full"));
    });
}

TEST(MemoryDisplay, BytesWithCharactersAndShortLastLine) {
    Build();
    const std::string cmd = "db " + Hex(g_region) + " 10";
    std::string expected = "Display memory bytes:  \n" + Hex(g_region) + " -";
    for (int i = 0; i < 8; ++i) expected += Line(" %02X", g_region[i]);
    expected += "  ";
    // The signed cast makes 0x80 negative, so bytes from 0x80 up show as '.' just like control
    // characters below 32.
    for (int i = 0; i < 8; ++i) expected += static_cast<s8>(g_region[i]) < 32 ? '.' : static_cast<char>(g_region[i]);
    // Ten bytes make one line of eight and one of two. The six missing bytes take three columns
    // each, hence 18 spaces to keep the character column aligned.
    expected += "\n" + Hex(g_region, 8) + " -" + Line(" %02X %02X", g_region[8], g_region[9]) + std::string(18, ' ') +
                "  " + static_cast<char>(g_region[8]) + static_cast<char>(g_region[9]) + "\n" + kDone;
    EXPECT_EQ(expected, Exec(cmd.c_str()));
    EXPECT_NE(std::string::npos, expected.find("  0..~"));  // 0x00 and 0x80 show as '.'
}

TEST(MemoryDisplay, DefaultQuantityIsSixteen) {
    Build();
    const std::string out = Exec(("db " + Hex(g_region)).c_str());
    EXPECT_NE(std::string::npos, out.find(Hex(g_region, 8) + " -"));
    // A line at offset 8 but none at offset 16 means the display stopped within two lines of eight
    // bytes.
    EXPECT_EQ(std::string::npos, out.find(Hex(g_region, 16) + " -"));
}

TEST(MemoryDisplay, WordsFromAnOddAddressStartAtTheEvenOne) {
    Build();
    u16 w0, w1;
    std::memcpy(&w0, g_region, 2);
    std::memcpy(&w1, g_region + 2, 2);
    // The command names offset 1, yet the printed address and the first word belong to offset 0.
    EXPECT_EQ("Display memory words:\n" + Hex(g_region) + " -" + Line(" %04X %04X\n", w0, w1) + kDone,
              Exec(("dw " + Hex(g_region, 1) + " 2").c_str()));
}

TEST(MemoryDisplay, LongWordsFourToALineQuantityInHex) {
    Build();
    std::string expected = "Display memory long words:\n";
    for (int line = 0; line < 3; ++line) {
        expected += Hex(g_region, line * 16) + " -";
        // Ten long words fill lines of four, four and two; on the third line the loop stops when 8
        // + i reaches 0xA.
        for (int i = 0; i < 4 && line * 4 + i < 0xA; ++i) {
            u32 v;
            // Copied with memcpy so that the expected value has the byte order of the host,
            // without casting the byte array.
            std::memcpy(&v, g_region + (line * 4 + i) * 4, 4);
            expected += Line(" %08X", v);
        }
        expected += "\n";
    }
    EXPECT_EQ(expected + kDone, Exec(("dl " + Hex(g_region) + " A").c_str()));
}

TEST(MemoryDisplay, FirstFreeMemoryByOffset) {
    Build();
    const u8* first_free = static_cast<const u8*>(KRN_FirstFreeMemory());
    // The line shows the offset as typed, not the host address it resolves to. Only the start of
    // the output is compared, because the character column follows.
    std::string expected = "Display memory bytes:  \n00001000 -";
    for (int i = 0; i < 4; ++i) expected += Line(" %02X", first_free[0x1000 + i]);
    const std::string out = Exec("db 1000 4");
    EXPECT_EQ(0u, out.find(expected)) << out;
}

TEST(MemoryDisplay, RangesOutsideOwnedMemoryAreRefused) {
    Build();
    // Five ways to leave owned memory: an unregistered buffer, 56 + 9 = 65 bytes of 64, 60 + 2 * 4
    // = 68 of 64, one byte past the end of first-free memory, and a start so high that adding the
    // length wraps round 64 bits. The last two are wrapped in std::string because the braces need
    // a single element type.
    for (const std::string& cmd : {"db " + Hex(g_outside), "db " + Hex(g_region, 56) + " 9",
                                   "dl " + Hex(g_region, 60) + " 2", std::string("db 7A11F8 9"), std::string("db FFFFFFFFFFFFFFF0 20")}) {
        const std::string out = Exec(cmd.c_str());
        EXPECT_EQ(0u, out.find("Memory owned by the firmware:\n")) << cmd;
        EXPECT_NE(std::string::npos, out.find("  test block\n")) << cmd;
        EXPECT_NE(std::string::npos, out.find("*** Command Failed: 33701\n   [Address ")) << cmd;
        EXPECT_NE(std::string::npos, out.find(" is outside the memory owned by the firmware]\n")) << cmd;
    }
    // One byte fewer than the refused case above ends exactly at 0x7A1200 and is displayed, which
    // fixes the limit from both sides.
    EXPECT_EQ(0u, Exec("db 7A11F8 8").find("Display memory bytes:"));
}

TEST(MemoryWrite, WritesEachWidthAndPrintsIt) {
    Build();
    // The value is echoed in upper case with the digits of its width, so 5a comes back as 5Ah. The
    // three writes use offsets 5, 8 and 12 and do not overlap.
    EXPECT_EQ("Write memory byte: address = " + Hex(g_region, 5) + "h, byte = \n5Ah\n" + kDone,
              Exec(("wb " + Hex(g_region, 5) + " 5a").c_str()));
    EXPECT_EQ(0x5A, g_region[5]);
    EXPECT_EQ("Write memory word: address = " + Hex(g_region, 8) + "h, word = \nBEEFh\n" + kDone,
              Exec(("ww " + Hex(g_region, 8) + " BEEF").c_str()));
    u16 w;
    std::memcpy(&w, g_region + 8, 2);
    EXPECT_EQ(0xBEEF, w);
    EXPECT_EQ("Write memory long word: address = " + Hex(g_region, 12) + "h, long word = \n12345678h\n" + kDone,
              Exec(("wl " + Hex(g_region, 12) + " 12345678").c_str()));
    u32 l;
    std::memcpy(&l, g_region + 12, 4);
    EXPECT_EQ(0x12345678u, l);
    Exec("wb 7A0000 C3");  // first-free memory beyond the system pool
    EXPECT_EQ(0xC3, static_cast<const u8*>(KRN_FirstFreeMemory())[0x7A0000]);
}

TEST(MemoryWrite, DataOutOfRangeOrAddressNotOwnedWritesNothing) {
    Build();
    // Two bytes are enough, as they cover what either the byte or the word write would have
    // touched.
    const u8 before[2] = {g_region[0], g_region[1]};
    // 1FF is above the byte limit FF and 10000 above the word limit FFFF; such values are refused
    // rather than cut to their low digits.
    EXPECT_EQ("*** Command Failed: 33701\n   [Hexadecimal integer out of range]\n",
              Exec(("wb " + Hex(g_region) + " 1FF").c_str()));
    EXPECT_EQ("*** Command Failed: 33701\n   [Hexadecimal integer out of range]\n",
              Exec(("ww " + Hex(g_region) + " 10000").c_str()));
    EXPECT_EQ(0, std::memcmp(before, g_region, 2));
    const std::string out = Exec(("wl " + Hex(g_outside) + " 0").c_str());
    EXPECT_NE(std::string::npos, out.find("is outside the memory owned by the firmware"));
    // The start is inside the region, but 62 + 4 = 66 passes its end, so the whole width counts in
    // the check.
    EXPECT_NE(std::string::npos, Exec(("wl " + Hex(g_region, 62) + " 0").c_str()).find("*** Command Failed: 33701"));
    for (u8 b : g_outside) EXPECT_EQ(0x11, b);
}

TEST(MemoryCommands, ExpertLevelOnly) {
    // Boots without Build so that the level stays at field.
    moptest::Boot([] { Register(); });
    EXPECT_EQ("Error: Access denied.\n\n", Exec("db 1000"));
    EXPECT_EQ("Error: Access denied.\n\n", Exec(("wb " + Hex(g_region) + " 1").c_str()));
    // A malformed line gets its parsing error even at field level, while a well-formed one is
    // denied.
    EXPECT_EQ("Error: Command is missing parameter(s).\n\n", Exec("db"));
    EXPECT_EQ("Error: Command has invalid parameter: '10g0'\n\n", Exec("db 10g0"));
    EXPECT_EQ("Error: Command has too many parameters: '30'\n\n", Exec("db 1000 20 30"));
}

}  // namespace
