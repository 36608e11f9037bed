// The firmware at rest: the tasks that only act on commands, requests or
// motion (drum, carriage, the network timer) wait for them instead of
// waking every tick or two; the I/O scan keeps its tick.
#include <gtest/gtest.h>

#include "support/FIRMWAREBOOT.h"
#include "support/TASKRUNS.h"

namespace {

class Idle : public FirmwareTest {};

TEST_F(Idle, TasksWithNothingToDoWait) {
    FwBoot();
    KRN_ClockStep(40);
    const char* const resting[] = {"DRSTSK", "CRGTSK", "NETTIMER"};
    UNSIGNED before[3];
    for (int i = 0; i < 3; ++i) before[i] = TaskRuns(resting[i]);
    const UNSIGNED scans = TaskRuns("IOSTSK");
    KRN_ClockStep(200);
    for (int i = 0; i < 3; ++i) EXPECT_LE(TaskRuns(resting[i]) - before[i], 2u) << resting[i];
    EXPECT_GE(TaskRuns("IOSTSK") - scans, 100u) << "the I/O scan keeps running";
    // A request wakes the network timer: the ping runs.
    const std::string out = Command("net ping 192.168.100.193");
    EXPECT_TRUE(Has(out, "*** Ping Success") || KRN_RunUntil([&] { return console_.Seen("*** Ping Success"); }, 100))
        << out << console_.Text();
}

}  // namespace
