// The 1-Wire driver's pure parts: the ROM CRC-8, the search-accelerator
// buffer for the next search and the decoding of the adapter's reply, the
// device record's ROM order, and the empty direct-connect bus. (The adapter
// exchanges themselves run end to end against a simulated adapter.)
#include <gtest/gtest.h>

#include <cstring>

#include "Board/OWB/OWB.h"

namespace {

u8 BitwiseCrc8(const u8* d, int n) {
    u8 crc = 0;
    for (int i = 0; i < n; ++i) {
        u8 b = d[i];
        for (int k = 0; k < 8; ++k) {
            const u8 mix = (crc ^ b) & 1;
            crc >>= 1;
            if (mix) crc ^= 0x8C;
            b >>= 1;
        }
    }
    return crc;
}

bool Bit(const u8* buf, int i) { return (buf[i / 8] >> (i % 8)) & 1; }

TEST(OwbCrc8, MatchesTheBitwiseDefinition) {
    const u8 rom[8] = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xA2};
    EXPECT_EQ(OWB_Crc8(rom, 7), 0xA2);
    EXPECT_EQ(OWB_Crc8(rom, 8), 0);
    u8 data[7];
    for (int seed = 0; seed < 50; ++seed) {
        for (int i = 0; i < 7; ++i) data[i] = static_cast<u8>(seed * 37 + i * 101);
        EXPECT_EQ(OWB_Crc8(data, 7), BitwiseCrc8(data, 7));
    }
}

TEST(OwbSearch, BufferForTheNextSearch) {
    OWB_RomId rom = {{0x04, 0xAB, 0x45, 0x23, 0x01, 0x00, 0x00, 0x5C}};
    u8 buf[16];
    OWB_SearchBufferBuild(&rom, 0, buf);
    for (u8 b : buf) EXPECT_EQ(b, 0);
    const u8 cases[] = {1, 3, 10, 64};
    for (u8 ld : cases) {
        OWB_SearchBufferBuild(&rom, ld, buf);
        for (int i = 0; i < 64; ++i) {
            const bool want = i + 1 < ld ? Bit(rom.bytes, i) : i + 1 == ld;
            EXPECT_EQ(Bit(buf, 2 * i + 1), want) << "ld " << int(ld) << " bit " << i;
            EXPECT_FALSE(Bit(buf, 2 * i)) << "ld " << int(ld) << " bit " << i;
        }
    }
}

TEST(OwbSearch, ReplyDecoding) {
    // Chosen bits 1010... with discrepancies at positions 2 (chosen 1) and
    // 5 (chosen 0) and 9 (chosen 0): the last zero is 10.
    u8 reply[16] = {};
    OWB_RomId expect = {};
    for (int i = 0; i < 64; ++i) {
        const bool chosen = (i % 2) == 0 && i != 10;
        if (chosen) {
            reply[(2 * i + 1) / 8] |= static_cast<u8>(1u << ((2 * i + 1) % 8));
            expect.bytes[i / 8] |= static_cast<u8>(1u << (i % 8));
        }
    }
    for (int i : {2, 5, 9}) reply[(2 * i) / 8] |= static_cast<u8>(1u << ((2 * i) % 8));
    OWB_RomId rom;
    u8 last_zero = 0;
    OWB_SearchReplyDecode(reply, &rom, &last_zero);
    EXPECT_EQ(std::memcmp(rom.bytes, expect.bytes, 8), 0);
    EXPECT_EQ(last_zero, 10);
}

TEST(OwbDevice, RecordHoldsTheRomBackwards) {
    const OWB_RomId rom = {{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
    OWB_Device d{};
    OWB_DeviceRomSet(&d, &rom);
    EXPECT_EQ(d.family, 0x04);
    EXPECT_EQ(d.serial[5], 0x11);  // least significant
    EXPECT_EQ(d.serial[0], 0x66);
    EXPECT_EQ(d.crc, 0x77);
    // From the CRC to the family code, read backwards: the ROM in bus order.
    const u8* p = &d.family;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(*(p - i), rom.bytes[i]);
    OWB_RomId back;
    OWB_DeviceRomGet(&d, &back);
    EXPECT_EQ(std::memcmp(back.bytes, rom.bytes, 8), 0);
}

TEST(OwbDirect, EmptyBusFindsNoPresence) {
    EXPECT_EQ(OWB_Open(OWB_DIRECT_PORT), 0);
    OWB_Device d{};
    d.port = OWB_DIRECT_PORT;
    EXPECT_EQ(OWB_SearchFirst(&d), OWB_ERR_NO_PRESENCE);
    u8 buf[4];
    EXPECT_EQ(OWB_MemoryRead(&d, 0, 4, buf), OWB_ERR_NO_PRESENCE);
    u32 count = 7;
    EXPECT_EQ(OWB_SearchAll(&count, nullptr, OWB_DIRECT_PORT, 0), OWB_ERR_NO_PRESENCE);
    EXPECT_EQ(count, 0u);
    // Every operation on the direct port passes the search's own status up.
    d.family = 0x0C;
    EXPECT_EQ(OWB_Verify(&d), OWB_ERR_NO_PRESENCE);
    EXPECT_EQ(OWB_SearchNext(&d), OWB_ERR_NO_PRESENCE);
    const u8 data[2] = {1, 2};
    EXPECT_EQ(OWB_MemoryWrite(&d, 0, 2, data), OWB_ERR_NO_PRESENCE);
    EXPECT_EQ(OWB_Open(50), OWB_ERR_GENERAL);  // no serial adapter below port 100
}

}  // namespace
