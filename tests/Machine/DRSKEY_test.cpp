// The drum on the whole firmware under the service key switch: with the key
// on, the drum may turn no faster than the drum speed safety setting.
#include <string>

#include "support/FIRMWAREBOOT.h"

namespace {

class DrumKeySwitchTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FwBoot();
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Firmware Subsystems Init Complete ***"); }, 400));
        KRN_ClockStep(20);
    }
    // Types a line and runs until its result line, however long the drum
    // takes to reach its speed.
    std::string Slow(const std::string& line) {
        console_.Fresh();
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
        EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 2000)) << line;
        // The unsolicited report of the cap comes through the error task.
        KRN_ClockStep(10);
        return console_.Fresh();
    }
};

}  // namespace

// The simulated drum otherwise turns at up to 4000 RPM. The key switch takes
// the cap down to the setting (300 RPM here, the default 100): one RPM more
// is refused before the drum moves and the cap is reported; the setting
// itself is taken. With the key off the same spin is taken and nothing is
// reported.
TEST_F(DrumKeySwitchTest, KeySwitchCapsTheDrumAtTheSpeedSafety) {
    for (const char* line : {"access dev", "prm prd DrumSpeedSafety 300"})
        ASSERT_TRUE(Has(Command(line), "*** Command Complete")) << line;
    const struct {
        const char* key;
        const char* spin;
        bool refused;
        bool capped;
    } rows[] = {
        {"scan SAF_ServiceOverride force 0", "drum spin 301", false, false},
        {"scan SAF_ServiceOverride force 1", "drum spin 301", true, true},
        {"scan SAF_ServiceOverride force 1", "drum spin 300", false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.key) + " / " + r.spin);
        ASSERT_TRUE(Has(Command(r.key), "*** Command Complete"));
        const std::string out = Slow(r.spin);
        EXPECT_EQ(Has(out, "*** Command Failed: 37708"), r.refused) << out;
        EXPECT_EQ(Has(out, "*** Command Complete"), !r.refused) << out;
        EXPECT_EQ(Has(out, "*** Unsolicited Message 35798 "), r.capped) << out;
        EXPECT_EQ(Has(out, "Key switch is on, drum speed limited to 300 RPM"), r.capped) << out;
        const std::string drum = Command("drum");
        EXPECT_TRUE(Has(drum, r.refused ? "Velocity = 0.000 RPM\n" : "Velocity = " + std::string(r.spin + 10) + ".000 RPM\n"))
            << drum;
        ASSERT_TRUE(Has(Slow("drum stop"), "*** Command Complete"));
    }
}
