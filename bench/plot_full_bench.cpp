// A whole monitor plot on the virtual clock: the firmware started in-process,
// "plot init" and then "plot pattern" typed at its console, every step
// answered by the simulated head, drum, carriage and data path. Prints the
// wall time each run took next to the machine time it represents (the
// virtual clock's ticks of 50 ms), measured in the same run: the medians of
// five runs of each plot, with the goal of 100 times faster than the machine.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BENCHUTIL.h"
#include "Core/START/START.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

constexpr double kMsPerTick = 50.0;
int g_console = -1;  // read end of the pipe standing in for the console
std::string g_text;

void F_Init(void* first_free) { Application_Initialize(first_free); }

void F_Drain(void) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(g_console, buffer, sizeof buffer);
        if (n <= 0) break;
        g_text.append(buffer, static_cast<size_t>(n));
    }
}

// Types a line and runs the virtual clock until its command has ended.
bool F_Command(const std::string& line, UNSIGNED max_ticks, bool* completed) {
    F_Drain();
    const size_t mark = g_text.size();
    const std::string keys = line + "\r";
    KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
    const bool ended = KRN_RunUntil(
        [&] {
            F_Drain();
            return g_text.find("*** Command", mark) != std::string::npos;
        },
        max_ticks);
    KRN_ClockStep(2);
    F_Drain();
    if (completed != nullptr) *completed = g_text.find("*** Command Complete", mark) != std::string::npos;
    return ended;
}

struct Figure {
    bool ok;
    double wall_ms;
    double machine_ms;
};

Figure F_PlotOnce(const std::string& line) {
    const UNSIGNED t0 = NU_Retrieve_Clock();
    const auto w0 = std::chrono::steady_clock::now();
    bool completed = false;
    const bool ended = F_Command(line, 200000, &completed);
    const auto w1 = std::chrono::steady_clock::now();
    const UNSIGNED t1 = NU_Retrieve_Clock();
    return {ended && completed, std::chrono::duration<double, std::milli>(w1 - w0).count(),
            static_cast<double>(t1 - t0) * kMsPerTick};
}

// The plot run kRuns times: completed when every run did, medians of the times.
constexpr int kRuns = 5;
Figure F_Plot(const std::string& line) {
    std::vector<double> wall, machine;
    bool ok = true;
    for (int i = 0; i < kRuns; ++i) {
        const Figure f = F_PlotOnce(line);
        ok = ok && f.ok;
        wall.push_back(f.wall_ms);
        machine.push_back(f.machine_ms);
    }
    return {ok, bench::MedianOf(wall), bench::MedianOf(machine)};
}

constexpr double kGoal = 100.0;

}  // namespace

int main() {
    char dir[] = "/tmp/tarn-plot-bench-XXXXXX";  // storage files stay out of the caller's folder
    if (mkdtemp(dir) == nullptr) return 1;
    std::filesystem::current_path(dir);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return 1;
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    dup2(fds[1], STDOUT_FILENO);  // the firmware's console
    close(fds[1]);
    g_console = fds[0];

    KRN_Boot(bench::kFirmwareArgc, bench::FirmwareArgv(), F_Init, KRN_CLOCK_VIRTUAL);
    KRN_RunUntil(
        [] {
            F_Drain();
            return g_text.find("CAN Bus Baud Rate") != std::string::npos;
        },
        200);
    // A fresh store has no media: the plots image on slot 1 once it is named.
    for (const char* line : {"access dev", "prm hazardous media enable", "prm media copy 1 Name Plate",
                             "set mh MediaInEngine 4", "set carriage Mspeed 250",
                             "set carriage Accel 5000", "verbose user level srv", "verbose level srv all MPC"})
        F_Command(line, 400, nullptr);
    bool init_done = false;
    F_Command("plot init", 4000, &init_done);
    // A small plate image, then a larger one: more swaths, one drum turn each.
    const Figure small = F_Plot("plot pattern 12 10 100");
    const Figure large = F_Plot("plot pattern 12 200 500");
    const bool steps = g_text.find("Plot: Imaging in progress") != std::string::npos &&
                       g_text.find("Plot: Completed") != std::string::npos;

    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    const auto row = [](const char* name, const Figure& f) {
        const double speed = f.wall_ms > 0 ? f.machine_ms / f.wall_ms : 0.0;
        std::printf("%-36s %s  wall %9.1f ms   machine %9.1f ms   %8.0fx  goal >= %.0fx %s\n", name,
                    f.ok ? "completed" : "FAILED   ", f.wall_ms, f.machine_ms, speed, kGoal,
                    bench::Verdict(f.ok && speed >= kGoal));
    };
    std::printf("monitor plots on the virtual clock, medians of %d runs (floor: the machine time, virtual ticks x 50 ms)\n",
                kRuns);
    row("plot pattern 12 10 100 (4 swaths)", small);
    row("plot pattern 12 200 500 (84 swaths)", large);
    std::printf("plot init %s, every plot step seen: %s\n", init_done ? "completed" : "FAILED", steps ? "yes" : "no");
    std::fflush(stdout);
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    std::_Exit(small.ok && large.ok ? 0 : 1);
}
