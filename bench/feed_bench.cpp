// The plate feed in one run of the whole firmware on the virtual clock:
// the simulated feed from the cassette's pick position to the load table's
// handoff, its wall time next to the machine time it stands for; then, with
// the fetcher on its real stepper path against a simulated stepper board, the
// CPU of a clock tick while a stepper move is being polled next to an idle
// tick.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BENCHUTIL.h"
#include "Core/START/START.h"
#include "MDH/MDHCTP.h"
#include "MDH/MDHCTPPRIV.h"
#include "Machine/STEPPERPLANT.h"
#include "Media/MDH/MDHPRIV.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Prd/PRD.h"
#include "support/MEDIASLOT.h"

namespace {

using Clock = std::chrono::steady_clock;
using stepper_test::StepperBoard;

constexpr int kBatches = 15, kBatchTicks = 100;

// CPU and wall time per tick: medians over batches of stepped ticks.
void PerTick(double* cpu_us, double* wall_us) {
    std::vector<double> cpu, wall;
    for (int b = 0; b < kBatches; ++b) {
        const double cpu0 = bench::ProcessCpuUs();
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < kBatchTicks; ++i) KRN_ClockStep(1);
        wall.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kBatchTicks);
        cpu.push_back((bench::ProcessCpuUs() - cpu0) / kBatchTicks);
    }
    *cpu_us = bench::MedianOf(cpu);
    *wall_us = bench::MedianOf(wall);
}

volatile bool s_done = false;
u16 s_kind = 0, s_code = 0;
void F_Answer(MSG_Message* m, UNSIGNED) {
    MSG_TypeGet(m, &s_kind);
    MSG_StateCodeGet(m, &s_code);
    if (s_kind == MSG_KIND_ERROR) s_code = MSG_ErrorMessageToError(m);
    MSG_Release(m);
    s_done = true;
}

// Sends one command and waits for its answer; false (and a line) when it failed.
bool Send(u16 processor, u16 code, MDS_MediaArguments* a) {
    s_done = false;
    if (MDHCORE_CommandSend(processor, code, 0, F_Answer, a) != 0) {
        std::fprintf(stderr, "command %u not accepted\n", static_cast<unsigned>(code));
        return false;
    }
    for (int i = 0; i < 40000 && !s_done; ++i) NU_Sleep(1);
    if (!s_done || s_kind != MSG_KIND_STATE) {
        std::fprintf(stderr, "command %u ended with %u\n", static_cast<unsigned>(code), static_cast<unsigned>(s_code));
        return false;
    }
    return true;
}

NU_TASK s_mover;
char s_moverStack[16384];
void F_Move(UNSIGNED, VOID*) { MDHCTPFETCHER_Jog(500.0, 5.0, 300.0, 1); }

void F_Init(void* first_free) { Application_Initialize(first_free); }

}  // namespace

int main() {
    // The firmware's storage files go to a scratch folder, its console to /dev/null.
    char pattern[] = "/tmp/tarn-feed-bench-XXXXXX";
    FILE* report = bench::QuietReport(pattern);
    if (report == nullptr) return 1;
    char** argv = bench::FirmwareArgv();
    // An earlier start stores the autoloader and MCU options, so that the
    // start-up measured below has the fetcher and load-table motors, and
    // names media slot 1: every media command names the slot it handles.
    const pid_t pid = ::fork();
    if (pid == 0) {
        KRN_Boot(bench::kFirmwareArgc, argv, F_Init, KRN_CLOCK_VIRTUAL);
        KRN_RunAsTask([] {
            PRD_OptionStoredSet(PRD_OPT_AUTOLOADER, 1);
            PRD_OptionStoredSet(PRD_OPT_MCU, 1);
            MediaSlotOneName();
        });
        std::_Exit(0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    StepperBoard::Install();
    KRN_Boot(bench::kFirmwareArgc, argv, F_Init, KRN_CLOCK_VIRTUAL);
    KRN_ClockStep(5);

    // The simulated feed, after the devices' inits.
    bool fed = true;
    double feed_wall_ms = 0, feed_machine_ms = 0;
    KRN_RunAsTask([&] {
        MDH_Simulation = 1;
        // With the MCU the media handler knows the medium by its name too.
        std::snprintf(MDHCTP_MediaEntries[0].name, sizeof MDHCTP_MediaEntries[0].name, "%s", "Default");
        MDS_MediaArguments* a = nullptr;
        MDS_ArgumentsStructRequest(&a);
        a->MediaIndex = 1;
        a->Bay = 1;
        a->LoadMethod = 2;
        for (const auto& c : {std::pair<u16, u16>{MDH_CASSETTE, 7301}, {MDH_PICKER, 7402}, {MDH_LOADTABLE, 7502},
                              {MDH_FETCHER, 12801}, {MDH_FETCHER, 12802}})
            fed = fed && Send(c.first, c.second, a);
        const Clock::time_point t0 = Clock::now();
        const UNSIGNED tick0 = NU_Retrieve_Clock();
        MDHCTPCASSETTE_CassetteTriggerSet(1);
        fed = fed && Send(MDH_CASSETTE, 7303, a);
        MDHCTPPICKER_PickerTriggerSet(5);
        fed = fed && Send(MDH_PICKER, 7403, a) && Send(MDH_PICKER, 7408, a);
        MDHCTPFETCHER_FetcherTriggerSet(6);
        for (u16 code : {12803, 12806, 12805, 12807, 12808}) fed = fed && Send(MDH_FETCHER, code, a);
        fed = fed && Send(MDH_LOADTABLE, 7503, a);
        feed_wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        feed_machine_ms = static_cast<double>(NU_Retrieve_Clock() - tick0) * 50.0;
    });

    // The fetcher on its real path: idle ticks, then ticks while its task
    // polls a slow jog (100 s) that the board runs tick by tick.
    const u16 motor = MDHCTP_Motors[1];
    KRN_RunAsTask([&] {
        MDH_Simulation = 0;
        MDHCORE_FlagSet(MDH_FETCHER, MDHFRDEF_TASK_SIMULATED, 0);
        MDHCORE_FlagSet(MDH_FETCHER, MDHFRDEF_TASK_IGNORE_ABORT_FAULTS, 1);
        IOS_SimPointForce("FET_SensorAccessPanelClosed", 1);
        MDHCTPFETCHER_StepperSetUp = 1;
        StepperBoard::MotionStart();
        StepperBoard::Get().Place(motor, 100.0);
        NU_Sleep(2);
    });
    double idle_cpu = 0, idle_wall = 0, move_cpu = 0, move_wall = 0;
    PerTick(&idle_cpu, &idle_wall);
    KRN_RunAsTask([] {
        NU_Create_Task(&s_mover, "BMOVE", F_Move, 0, nullptr, s_moverStack, sizeof s_moverStack, 150, 0, NU_PREEMPT,
                       NU_START);
        NU_Sleep(5);
    });
    const u32 moving_before = static_cast<u32>(StepperBoard::Get().ticks_moving);
    PerTick(&move_cpu, &move_wall);
    const u32 moved = static_cast<u32>(StepperBoard::Get().ticks_moving) - moving_before;

    if (fed)
        std::fprintf(report,
                     "simulated feed, cassette position to load-table handoff: %.1f ms wall for %.0f ms machine time\n",
                     feed_wall_ms, feed_machine_ms);
    else
        std::fprintf(report, "simulated feed did not complete\n");
    std::fprintf(report, "clock tick, median of %d batches of %d ticks:\n", kBatches, kBatchTicks);
    std::fprintf(report, "  floor, idle clock tick:                   %.1f us CPU (%.1f us wall)\n", idle_cpu, idle_wall);
    std::fprintf(report, "  clock tick while a stepper move is polled: %.1f us CPU (%.1f us wall), moving %u of %d ticks\n",
                 move_cpu, move_wall, static_cast<unsigned>(moved), kBatches * kBatchTicks);
    std::fflush(report);
    const std::string cleanup = std::string("rm -rf ") + pattern;
    if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", pattern);
    std::_Exit(0);
}
