// The iButton manager in the started firmware: the check word against a
// bitwise CRC-16/MCRF4XX (and DF1 sharing it), item look-up, the answers of
// the item API with and without product option 276, and an enabled item
// whose iButton is never found (the option mask of this product keeps
// option 276 off).
#include <gtest/gtest.h>

#include "Board/DF1/DF1.h"
#include "Board/IBM/IBMPRIV.h"
#include "support/FIRMWAREBOOT.h"

namespace {

u16 BitwiseCrc(const u8* data, u32 n, u16 crc) {
    for (u32 i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<u16>((crc >> 1) ^ 0x8408) : static_cast<u16>(crc >> 1);
    }
    return crc;
}

TEST(IbmCrc, CheckWordRoundTripAndDf1SharesIt) {
    const u32 usage = 123456789;
    const u8 bytes[4] = {static_cast<u8>(usage), static_cast<u8>(usage >> 8), static_cast<u8>(usage >> 16),
                         static_cast<u8>(usage >> 24)};
    u16 crc = 0xFFFF;
    for (u8 b : bytes) IBM_Crc16Step(&crc, b);
    EXPECT_EQ(crc, BitwiseCrc(bytes, 4, 0xFFFF));
    // Stored low byte first, the word checks again against the value.
    const u8 stored[2] = {static_cast<u8>(crc), static_cast<u8>(crc >> 8)};
    EXPECT_EQ(static_cast<u16>(stored[0] | (stored[1] << 8)), BitwiseCrc(bytes, 4, 0xFFFF));
    const u8 check[] = "123456789";
    u16 a = 0xFFFF, d = 0xFFFF;
    for (u32 i = 0; i < 9; ++i) {
        IBM_Crc16Step(&a, check[i]);
        d = DF1_CrcStep(d, check[i]);
    }
    EXPECT_EQ(a, 0x6F91);  // CRC-16/MCRF4XX check value
    EXPECT_EQ(d, a);
}

class IbmTest : public FirmwareTest {};

TEST_F(IbmTest, WithoutOption276EveryItemIsUnavailable) {
    FwBoot();
    Run([] {
        u16 h = 0;
        EXPECT_EQ(IBM_ItemFind("fdh_filterusage", &h), 0);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(IBM_ItemFind("Flexo_MaxUsageCRCWr", &h), 0);
        EXPECT_EQ(h, 15);
        EXPECT_EQ(IBM_ItemFind("nothing", &h), IBM_ERR_NOT_FOUND);
        u8 buf[8];
        EXPECT_EQ(IBM_ItemRead(16, buf), IBM_ERR_HANDLE);
        EXPECT_EQ(IBM_ItemRead(15, buf), IBM_ERR_NOT_AVAILABLE);
        EXPECT_EQ(IBM_ItemWrite(4, buf), IBM_ERR_NOT_AVAILABLE);
    });
    const std::string out = Command("ibm scan");
    EXPECT_HAS(out, "FDH_FilterUsage        0x100   4      Read  0x00000000       ** not available **\n");
    EXPECT_HAS(out, "Flexo_MaxUsageCRCWr    0x10a   2      Write 0x0000           ** not available **\n");
}

TEST_F(IbmTest, AnEnabledItemWhoseIButtonWasNeverFoundHasNoValue) {
    // This product's option mask keeps option 276 off: the item is enabled
    // as the scan would enable it with the chemical cabinet fitted.
    FwBoot();
    Run([] {
        u8 state = 0;
        for (int i = 0; i < 400 && state == 0; ++i) {
            NU_Sleep(1);
            IBM_StatusGet(&state);
        }
        EXPECT_EQ(state, 1);
        for (u16 i = 0; i < 8; ++i) IBM_Table[i].flags |= IBM_F_ENABLED;
        u8 buf[8] = {};
        u8 present = 1;
        EXPECT_EQ(IBM_ItemPresent(0, &present), 0);
        EXPECT_EQ(present, 0);
        EXPECT_EQ(IBM_ItemRead(0, buf), IBM_ERR_NOT_PRESENT);
        EXPECT_EQ(IBM_ItemWrite(0, buf), IBM_ERR_READ_ONLY);
        EXPECT_EQ(IBM_ItemWrite(4, buf), 0);
    });
    EXPECT_HAS(Command("ibm scan"), "FDH_FilterUsage        0x100   4      Read  0x00000000       ** not present **\n");
    EXPECT_HAS(Command("ibm scan FDH_MaxUsage"), "FDH_MaxUsage is not present\n");
    EXPECT_HAS(Command("ibm scan FDH_MaxUsage 12"), "Cannot write to iButtons in production firmware\n");
}

}  // namespace
