// A sampled sensor is read about once a second, and the statistics task
// wakes for it about once a second, not every other tick.
#include <gtest/gtest.h>

#include <cstring>

#include "Core/STA/STAPRIV.h"
#include "support/FIRMWAREBOOT.h"

namespace {

const char* const kTypes[] = {"Average", "Minimum", "Maximum", nullptr};
const STA_StatisticDef kSampled[] = {
    {777, STA_TYPE_ASENS, "raw", "Slipsheet vacuum", 2, "AI_FET_SensorSlipsheetVacuum", kTypes},
    {0, STA_TYPE_END, nullptr, nullptr, 0, nullptr, nullptr},
};

UNSIGNED Runs(const char* wanted) {
    NU_TASK* tasks[128];
    const UNSIGNED n = NU_Task_Pointers(tasks, 128);
    for (UNSIGNED i = 0; i < n; ++i) {
        CHAR name[NU_MAX_NAME + 1] = {};
        DATA_ELEMENT status = 0;
        UNSIGNED scheduled = 0, time_slice = 0, stack_size = 0, minimum = 0;
        OPTION priority = 0, preempt = 0;
        VOID* stack_base = nullptr;
        NU_Task_Information(tasks[i], name, &status, &scheduled, &priority, &preempt, &time_slice, &stack_base,
                            &stack_size, &minimum);
        if (std::strncmp(name, wanted, std::strlen(wanted)) == 0) return scheduled;
    }
    return 0;
}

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
    const UNSIGNED before = Runs("STATSK");
    KRN_ClockStep(20 * 20);  // 20 s
    const UNSIGNED woke = Runs("STATSK") - before;
    // About 20 samplings, one wake each; never the 200 wakes of a look
    // every other tick.
    EXPECT_GE(woke, 18u);
    EXPECT_LE(woke, 45u);
}

}  // namespace
