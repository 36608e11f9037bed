// Media names and colours longer than the head's slot holds, from every way
// in (workstation properties, the console, a store written before): refused
// or kept out of the head, and nothing overruns a buffer on the way (the
// sanitizer build is where an overrun shows).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Core/PRM/PRM.h"
#include "Job/WMD/WMD.h"
#include "support/CODEFORMS.h"
#include "support/FIRMWAREBOOT.h"
#include "support/WSLINK.h"

namespace {

using wslink::Bytes;
using wslink::Hex;
using wslink::Num;
using wslink::Str;
using wslink::Tlv;

class MpiLongNames : public FirmwareTest {
  protected:
    void SetUp() override {
        FwBoot();
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("ready for plotting"); }, 400));
        ws_ = std::make_unique<wslink::Workstation>(WMD_TcpServerPortGet());
        ASSERT_TRUE(ws_->Connected());
        ASSERT_EQ(0, ws_->Code(16));
    }
    u16 PropertySet(u32 id, u32 slot, const std::string& value) {
        return ws_->Code(1337, Tlv({{16, Num(id)}, {17, Num(slot)}, {18, Str(value)}}));
    }
    std::unique_ptr<wslink::Workstation> ws_;
};

TEST_F(MpiLongNames, ASlotTheHeadCannotHoldIsNeitherSelectedNorOverrun) {
    struct Case {
        const char* what;
        std::string name, colour;
        bool head_holds;
    };
    const Case cases[] = {{"colour of 19", "Plate", std::string(19, 'C'), false},
                          {"colour after a slash in the name", "/" + std::string(18, 'C'), "", false},
                          {"name of 19 with a colour", std::string(19, 'N'), "Blue", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, PropertySet(1001, 1, c.name));
        ASSERT_EQ(0, PropertySet(1006, 1, c.colour));
        u16 code = 0xFFFF;
        const Bytes media = ws_->Answer(5, Hex("00"), &code);  // "Qry Media2"
        EXPECT_EQ(0, code);
        const std::string out = Command("media 1");
        if (c.head_holds) {
            EXPECT_EQ(35u, media.size());
            EXPECT_HAS(out, "Current Media set to 1 (\"" + c.name + "\", \"Blue\")");
        } else {
            EXPECT_EQ(Bytes(11, 0), media) << "no medium the head holds";
            EXPECT_HAS(out, "*** Command Failed: 44306");
        }
    }
    // The head's own commands, typed with "|" between the parts.
    Run([] { MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER); });
    for (const char* line : {"yeh media query ", "yeh media set "})
        for (const std::string& spec : {std::string(28, 'N') + "|Blue", "Plate|" + std::string(28, 'C')}) {
            const std::string out = Command(line + spec);
            EXPECT_TRUE(NamesCode(out, 44306)) << out;
        }
    EXPECT_EQ(0, ws_->Code(16)) << "the link still answers";
}

// A colour stored before its length was checked against the head: every
// start selects the current medium in the head, which must refuse it and go on.
TEST_F(FirmwareTest, AStoredColourTheHeadCannotHoldDoesNotStopTheStart) {
    FwEarlierStart([] {
        char name[20] = "Plate", colour[20] = {};
        std::string(19, 'C').copy(colour, 19);
        ASSERT_EQ(0, PRM_KeyElementWrite(1301, 0, 0, name, sizeof name));
        ASSERT_EQ(0, PRM_KeyElementWrite(1310, 0, 0, colour, sizeof colour));
    });
    FwBoot();
    ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("ready for plotting"); }, 400));
    KRN_ClockStep(50);
    wslink::Workstation ws(WMD_TcpServerPortGet());
    ASSERT_TRUE(ws.Connected());
    EXPECT_EQ(0, ws.Code(16));
    u16 code = 0xFFFF;
    EXPECT_EQ(Bytes(11, 0), ws.Answer(5, Hex("00"), &code));
    EXPECT_EQ(0, code);
}

}  // namespace
