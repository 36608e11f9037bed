// Whole road-A plate jobs (flush, Img Start with a test pattern on a manual
// plate, Img Params, load, plot, unload, IMAGE_COMPLETE, Img End) on the
// whole firmware booted in-process with the workstation link on loopback.
//
// On the virtual clock: the median of 5 jobs, wall time next to the machine
// time each covered (goal: at least 1,000 times faster), beside the floor of
// the same runs, an empty job (Flush Start and Flush End only). Printed twice:
// on a quiet disk, and while another process writes and fsyncs a file in a
// loop on the same file system (the store's saves then meet a busy disk).
//
// On the real-time clock: one job, its wall time next to the machine time its
// own post delays, settle sleeps and moves imply (the virtual runs' median).
//
// Every job runs in a process of its own (the kernel boots once per process)
// in a fresh folder with a fresh store, and takes free ports for the link,
// FTP and telnet: the run neither needs nor disturbs the default ports.
// Usage: bench_roada_bench [jobs per set, default 5]
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

double MachineSeconds(UNSIGNED from) { return static_cast<double>(NU_Retrieve_Clock() - from) * 0.05; }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Boots, connects, runs the floor and the job; the figures go up the pipe.
[[noreturn]] void Child(KRN_ClockMode mode, int pipe_out) {
    char dir[] = "/tmp/roada-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) std::_Exit(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);  // the firmware's console
    static char arg0[] = "tarn", link[] = "-port=0", ftp[] = "-ftpport=0", telnet[] = "-telnetport=0";
    static char* argv[] = {arg0, link, ftp, telnet, nullptr};
    KRN_Boot(4, argv, Application_Initialize, mode);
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
    const std::string cleanup = std::string("rm -rf '") + dir + "'";
    if (std::system(cleanup.c_str()) != 0) std::_Exit(5);
    std::_Exit(0);
}

// One job on `mode`'s clock in a process of its own; false, with a line on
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

// A process that writes 1 MiB and fsyncs it, over and over, into one file of
// at most 16 MiB in a fresh folder under /tmp (the file system the jobs'
// stores are on). It ends when killed, when this process ends, or after ten
// minutes, whichever comes first.
pid_t DiskWriter(std::string* dir_out) {
    char dir[] = "/tmp/roada-bench-disk-XXXXXX";
    if (mkdtemp(dir) == nullptr) return -1;
    *dir_out = dir;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const std::string file = std::string(dir) + "/load.bin";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::_Exit(1);
    std::vector<char> block(1 << 20, 'x');
    const Clock::time_point end = Clock::now() + std::chrono::minutes(10);
    for (off_t at = 0; Clock::now() < end; at = (at + static_cast<off_t>(block.size())) % (16 << 20)) {
        if (pwrite(fd, block.data(), block.size(), at) != static_cast<ssize_t>(block.size())) break;
        fsync(fd);
    }
    std::_Exit(0);
}

// The median job and floor of `n` virtual-clock runs; false when one failed.
bool VirtualSet(int n, Figures* median) {
    std::vector<double> fw, fm, jw, jm;
    for (int i = 0; i < n; ++i) {
        Figures f{};
        if (!Run(KRN_CLOCK_VIRTUAL, "virtual", &f)) return false;
        fw.push_back(f.floor_wall_s);
        fm.push_back(f.floor_machine_s);
        jw.push_back(f.job_wall_s);
        jm.push_back(f.job_machine_s);
    }
    *median = {Median(fw), Median(fm), Median(jw), Median(jm), 1};
    return true;
}

void VirtualLine(const char* disk, const Figures& v) {
    const double speed = v.job_wall_s > 0 ? v.job_machine_s / v.job_wall_s : 0.0;
    std::printf("virtual clock, %-26s job %7.3f s wall for %6.1f s machine: %6.0fx (goal at least 1000x: %s) | "
                "floor (Flush Start/End only) %6.3f s wall for %5.1f s machine: %6.0fx\n",
                disk, v.job_wall_s, v.job_machine_s, speed, speed >= 1000.0 ? "met" : "NOT met", v.floor_wall_s,
                v.floor_machine_s, v.floor_wall_s > 0 ? v.floor_machine_s / v.floor_wall_s : 0.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int jobs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("road A, median of %d jobs per line, each in a fresh process and store\n", jobs);
    Figures quiet{}, loaded{}, real{};
    if (!VirtualSet(jobs, &quiet)) return 1;
    VirtualLine("quiet disk:", quiet);

    std::string disk_dir;
    const pid_t writer = DiskWriter(&disk_dir);
    const bool loaded_ok = writer > 0 && VirtualSet(jobs, &loaded);
    if (writer > 0) {
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
    }
    if (!disk_dir.empty() && std::system(("rm -rf '" + disk_dir + "'").c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", disk_dir.c_str());
    if (!loaded_ok) return 1;
    VirtualLine("a writer fsyncing beside:", loaded);

    if (!Run(KRN_CLOCK_REAL, "real-time", &real)) return 1;
    std::printf("real-time clock, one job: %.1f s wall next to %.1f s its own timings imply (ratio %.2f) | "
                "floor %.2f s wall next to %.1f s implied\n",
                real.job_wall_s, quiet.job_machine_s, real.job_wall_s / quiet.job_machine_s, real.floor_wall_s,
                quiet.floor_machine_s);
    return 0;
}
