// A sampled sensor is read about once a second, and the statistics task
// wakes for it about once a second, not every other tick.
#include <gtest/gtest.h>

#include "Core/STA/STAPRIV.h"
#include "support/FIRMWAREBOOT.h"
#include "support/TASKRUNS.h"

namespace {

const char* const kTypes[] = {"Average", "Minimum", "Maximum", nullptr};
const STA_StatisticDef kSampled[] = {
    {777, STA_TYPE_ASENS, "raw", "Slipsheet vacuum", 2, "AI_FET_SensorSlipsheetVacuum", kTypes},
    {0, STA_TYPE_END, nullptr, nullptr, 0, nullptr, nullptr},
};

class Sampling : public FirmwareTest {
  protected:
    void SetUp() override {
        g_fw_after_start = [] { ASSERT_EQ(0, STA_StatisticsRegister(kSampled)); };
        FwBoot();
        g_fw_after_start = nullptr;
    }
};

TEST_F(Sampling, ASampledSensorWakesTheTaskAboutOnceASecond) {
    bool sampled = false;
    for (const STA_SamplingSlot& slot : STA_Sampling) sampled = sampled || slot.record != nullptr;
    ASSERT_TRUE(sampled);
    const UNSIGNED before = TaskRuns("STATSK");
    KRN_ClockStep(20 * 20);  // 20 s
    const UNSIGNED woke = TaskRuns("STATSK") - before;
    // About 20 samplings, one wake each; never the 200 wakes of a look
    // every other tick.
    EXPECT_GE(woke, 18u);
    EXPECT_LE(woke, 45u);
}

}  // namespace
