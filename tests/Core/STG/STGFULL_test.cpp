// A disk that takes no more (every save answers "no space"): a change it did
// not take is refused to whoever asked for it with the store's own 33625,
// on the console and on the workstation link, and the value stays as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Core/STG/STGPRIV.h"
#include "Job/WMD/WMD.h"
#include "support/CODEFORMS.h"
#include "support/FIRMWAREBOOT.h"
#include "support/WSLINK.h"

namespace {

using wslink::Bytes;

using wslink::Num;
using wslink::Str;
using wslink::Tlv;

// The length-prefixed strings of an error payload (its text, then its parameters).
std::vector<std::string> Strings(const Bytes& payload) {
    std::vector<std::string> out;
    for (std::size_t at = 5; at < payload.size(); at += 1 + payload[at])
        out.emplace_back(payload.begin() + static_cast<long>(at) + 1,
                         payload.begin() + static_cast<long>(std::min(payload.size(), at + 1 + payload[at])));
    return out;
}

constexpr const char* kNotStored = "Storage medium file could not be saved - change not stored";

class StgFullDisk : public FirmwareTest {
  protected:
    void SetUp() override { FwBoot(); }
};

TEST_F(StgFullDisk, AChangeTheDiskDidNotTakeIsRefusedWithTheStoresOwnCode) {
    const std::string kept = "prd          CanBaud         500 ";
    const std::string table = Command("prm prd");
    ASSERT_TRUE(Has(table, kept)) << table;
    STGMEDIA_SaveFailuresInject(1000);

    // The console.
    std::string out = Command("set prd CanBaud 250");
    EXPECT_TRUE(NamesCode(out, 33625)) << out;
    EXPECT_HAS(out, kNotStored);
    EXPECT_FALSE(NamesCode(out, 34026)) << out;
    EXPECT_LACKS(out, "changed from");

    // "Property Set" of a media slot's name over the link.
    wslink::Workstation ws(WMD_TcpServerPortGet());
    ASSERT_TRUE(ws.Connected());
    ASSERT_EQ(0, ws.Code(16));
    u16 code = 0;
    const Bytes error = ws.Answer(1337, Tlv({{16, Num(1001)}, {17, Num(1)}, {18, Str("FULLDISK")}}), &code);
    EXPECT_EQ(STG_ERR_SAVE_FAILED, code);
    ASSERT_GE(error.size(), 5u);
    EXPECT_EQ(STG_ERR_SAVE_FAILED, static_cast<u16>(error[0] << 8 | error[1]));
    EXPECT_EQ(ERR_CLASS_WARNING, error[4] & 0x7F);
    const std::vector<std::string> strings = Strings(error);
    ASSERT_FALSE(strings.empty());
    EXPECT_EQ(kNotStored, strings[0]);

    // Nothing changed; once the disk has room again the same changes go in.
    STGMEDIA_SaveFailuresInject(0);
    EXPECT_HAS(Command("prm prd"), kept);
    out = Command("set prd CanBaud 250");
    EXPECT_HAS(out, "'prd CanBaud' changed from 500 to 250 KHz");
    EXPECT_EQ(0, ws.Code(1337, Tlv({{16, Num(1001)}, {17, Num(1)}, {18, Str("FULLDISK")}})));
}

}  // namespace
