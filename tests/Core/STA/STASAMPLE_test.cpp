// A sampled sensor is read about once a second, and the statistics task
// wakes for it about once a second, not every other tick; a flush reports
// the round so far, at most once in five seconds.
#include <gtest/gtest.h>

#include <vector>

#include "Board/PPC/PPC.h"
#include "Core/STA/STAPRIV.h"
#include "Job/RIF/RIF.h"
#include "support/FIRMWAREBOOT.h"
#include "support/TASKRUNS.h"

namespace {

const char* const kTypes[] = {"Average", "Minimum", "Maximum", nullptr};
const STA_StatisticDef kSampled[] = {
    // A round of 300 samples: five minutes, longer than any case here.
    {777, STA_TYPE_ASENS, "raw", "Slipsheet vacuum", 300, "AI_FET_SensorSlipsheetVacuum", kTypes},
    {0, STA_TYPE_END, nullptr, nullptr, 0, nullptr, nullptr},
};

// When each report of the sampled sensor reached the workstation link, in ticks.
std::vector<UNSIGNED> g_reports;
u16 Sender(u16, void* packet, u16 length) {
    const u8* p = static_cast<const u8*>(packet);
    if (length >= 2 && ((p[0] << 8) | p[1]) == 777) g_reports.push_back(NU_Retrieve_Clock());
    return RIF_MsgMFree(packet);
}

class Sampling : public FirmwareTest {
  protected:
    void SetUp() override {
        // The milliseconds of the kernel clock.
        PPC_MillisecondSourceSet([]() -> u32 { return static_cast<u32>(NU_Retrieve_Clock() * 50); });
        g_fw_after_start = [] { ASSERT_EQ(0, STA_StatisticsRegister(kSampled)); };
        FwBoot();
        g_fw_after_start = nullptr;
    }
    void TearDown() override { PPC_MillisecondSourceSet(nullptr); }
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

// Flushes come after every unsolicited error sent to the workstation, which
// can be many a second: the sensors report at most once in 5 s, and again
// once 5 s have passed.
TEST_F(Sampling, FlushReportsTheRoundAtMostOnceInFiveSeconds) {
    g_reports.clear();
    Run([] { STA_ReportSenderSet(Sender); });
    // Past 5 s after the start (whose unsolicited errors may have flushed),
    // with a few samples in the round.
    KRN_ClockStep(7 * 20);
    const auto flush = [] {
        KRN_RunAsTask([] { EXPECT_EQ(0, STA_Flush()); });
        KRN_ClockStep(2);
    };
    flush();
    ASSERT_EQ(1u, g_reports.size()) << "the first flush reports";
    KRN_ClockStep(88);  // 4.5 s after the first flush
    flush();
    EXPECT_EQ(1u, g_reports.size()) << "a flush within 5 s is ignored";
    KRN_ClockStep(18);  // 5.5 s after the first flush
    flush();
    EXPECT_EQ(2u, g_reports.size()) << "a flush after 5 s reports";
    Run([] { STA_ReportSenderSet(nullptr); });
}

}  // namespace
