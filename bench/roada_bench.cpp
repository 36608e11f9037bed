// One whole road-A plate job (flush, Img Start with a test pattern on a
// manual plate, Img Params, load, plot, unload, IMAGE_COMPLETE, Img End) on
// the whole firmware booted in-process with the workstation link on a
// loopback port. Twice: on the virtual clock (wall time next to the machine
// time it covered; goal at least 100 times faster) and on the real-time clock
// (wall time next to the machine time the job's own post delays, settle
// sleeps and moves imply, i.e. the virtual run's machine time). Each beside a
// floor measured in the same run: an empty job, Flush Start and Flush End
// only. Each clock gets a process of its own (the kernel boots once).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Core/START/START.h"
#include "Job/WMD/WMD.h"
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Kernel/KRNPORT.h"
#include "support/MEDIASLOT.h"
#include "support/ROADA.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double floor_wall_s, floor_machine_s, job_wall_s, job_machine_s;
    int ok;
};

double MachineSeconds(UNSIGNED from) { return (NU_Retrieve_Clock() - from) * 0.05; }

// Boots, connects, runs the floor and the job; the figures go up the pipe.
[[noreturn]] void Child(KRN_ClockMode mode, int pipe_out) {
    char dir[] = "/tmp/roada-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) std::_Exit(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);  // the firmware's console
    static char arg0[] = "tarn";
    static char* argv[] = {arg0, nullptr};
    KRN_Boot(1, argv, Application_Initialize, mode);
    KRN_RunUntil([] { return false; }, 40);  // start-up settles
    KRN_RunAsTask([] { MediaSlotOneName(); });
    Figures f{};
    std::string why;
    {
        roada::Workstation ws(WMD_TcpServerPortGet());
        if (!ws.Connected() || ws.Code(16) != 0) std::_Exit(3);
        UNSIGNED t = NU_Retrieve_Clock();
        Clock::time_point w = Clock::now();
        const bool floor_ok = roada::Flush(ws, 4000, &why);
        f.floor_wall_s = std::chrono::duration<double>(Clock::now() - w).count();
        f.floor_machine_s = MachineSeconds(t);
        t = NU_Retrieve_Clock();
        w = Clock::now();
        roada::Job job;
        const bool job_ok = floor_ok && roada::Image(ws, 0x41, 20000, &job, &why);
        f.job_wall_s = std::chrono::duration<double>(Clock::now() - w).count();
        f.job_machine_s = MachineSeconds(t);
        f.ok = job_ok && job.final_status == MIC_IMAGE_COMPLETE && job.end_code == 0 ? 1 : 0;
        if (f.ok == 0) std::fprintf(stderr, "road A failed: %s (image status %u)\n", why.c_str(), job.final_status);
    }
    if (write(pipe_out, &f, sizeof f) != static_cast<ssize_t>(sizeof f)) std::_Exit(4);
    std::fflush(nullptr);
    std::_Exit(0);
}

// The job on `mode`'s clock in a process of its own; false, with a line on
// stderr, when it did not complete.
bool Run(KRN_ClockMode mode, const char* clock, Figures* f) {
    int p[2];
    if (pipe(p) != 0) return false;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        Child(mode, p[1]);
    }
    close(p[1]);
    const bool got = read(p[0], f, sizeof *f) == static_cast<ssize_t>(sizeof *f);
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got && f->ok != 0) return true;
    std::fprintf(stderr, "the job on the %s clock did not complete\n", clock);
    return false;
}

}  // namespace

int main() {
    Figures v{}, r{};
    if (!Run(KRN_CLOCK_VIRTUAL, "virtual", &v)) return 1;
    std::printf("Road A on the virtual clock: job %.3f s wall for %.1f s machine (%.0fx faster, goal: 100x) | "
                "floor (Flush Start/End only) %.3f s wall for %.1f s machine\n",
                v.job_wall_s, v.job_machine_s, v.job_machine_s / v.job_wall_s, v.floor_wall_s, v.floor_machine_s);
    std::fflush(stdout);
    if (!Run(KRN_CLOCK_REAL, "real-time", &r)) return 1;
    std::printf("Road A on the real-time clock: job %.1f s wall next to %.1f s its own timings imply (ratio %.2f) | "
                "floor %.2f s wall next to %.1f s implied\n",
                r.job_wall_s, v.job_machine_s, r.job_wall_s / v.job_machine_s, r.floor_wall_s, v.floor_machine_s);
    return 0;
}
