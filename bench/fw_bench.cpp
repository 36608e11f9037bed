// Figures of the built firmware driven as a process, each next to its floor
// measured in the same run:
//   - a short monitor command's round trip over the named pipe, next to a
//     plain Unix-socket echo of the same bytes;
//   - a parameter write ("set prd CanBaud"), next to one saved write of the
//     battery-backed RAM image (new file, to disk, renamed);
//   - idle CPU and context switches of the firmware, next to a bare process
//     that wakes every 50 ms;
//   - a cold start (no store files) to "Init Complete", next to a warm start.
// Usage: bench_fw_bench [path to tarn]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Host/HOSTFILE.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

// ---- The firmware as a child process ------------------------------------------------------------
class Firmware {
public:
    Firmware(const std::string& exe, const std::string& dir) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(in[1]);
            close(out[0]);
            if (chdir(dir.c_str()) != 0) _exit(127);
            execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        reader_ = std::thread([this] {
            char buffer[65536];
            for (ssize_t n; (n = read(stdout_, buffer, sizeof buffer)) > 0;) {
                std::lock_guard<std::mutex> lk(lock_);
                text_.append(buffer, static_cast<size_t>(n));
            }
        });
    }
    ~Firmware() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(stdin_);
        reader_.join();
        close(stdout_);
    }
    bool WaitFor(const std::string& text, double seconds) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            {
                std::lock_guard<std::mutex> lk(lock_);
                if (text_.find(text) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::string text_;
};

std::string TempDir() {
    char pattern[] = "/tmp/tarn-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    return pattern;
}

int Connect(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// Sends a line and reads until `end` has come; answers the time it took.
double RoundTrip(int fd, const std::string& line, const char* end) {
    const auto start = Clock::now();
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return -1;
    std::string got;
    char buffer[4096];
    while (got.find(end) == std::string::npos) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return -1;
        got.append(buffer, static_cast<size_t>(n));
    }
    return Ms(Clock::now() - start);
}

// ---- The echo next to it: a plain Unix-socket echo server in this process -----------------------------
struct Echo {
    std::string path;
    int listen_fd = -1;
    std::thread thread;
    explicit Echo(const std::string& dir) : path(dir + "/echo") {
        listen_fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_fd, 1) != 0) std::abort();
        thread = std::thread([this] {
            const int fd = accept(listen_fd, nullptr, nullptr);
            char buffer[4096];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
                if (write(fd, buffer, static_cast<size_t>(n)) != n) break;
            close(fd);
        });
    }
    ~Echo() {
        thread.join();
        close(listen_fd);
    }
};

// ---- CPU and context switches of a process -------------------------------------------------------------
struct Cost {
    double cpu_ms;
    long switches;
};

// Summed over the process's threads: run time (ns, from schedstat) and
// voluntary plus involuntary switches.
Cost ProcessCost(pid_t pid) {
    Cost c = {0, 0};
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", pid);
    if (DIR* d = opendir(path)) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string base = std::string(path) + "/" + e->d_name;
            if (FILE* f = std::fopen((base + "/schedstat").c_str(), "r")) {
                unsigned long long ns = 0;
                if (std::fscanf(f, "%llu", &ns) == 1) c.cpu_ms += static_cast<double>(ns) / 1e6;
                std::fclose(f);
            }
            FILE* f = std::fopen((base + "/status").c_str(), "r");
            if (!f) continue;
            char line[256];
            while (std::fgets(line, sizeof line, f)) {
                long v;
                if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &v) == 1) c.switches += v;
                if (std::sscanf(line, "nonvoluntary_ctxt_switches: %ld", &v) == 1) c.switches += v;
            }
            std::fclose(f);
        }
        closedir(d);
    }
    return c;
}

Cost IdleCost(pid_t pid, int seconds) {
    const Cost a = ProcessCost(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Cost b = ProcessCost(pid);
    return {(b.cpu_ms - a.cpu_ms) / seconds, (b.switches - a.switches) / seconds};
}

pid_t BareTicker() {
    const pid_t pid = fork();
    if (pid == 0) {
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (;;) {
            next.tv_nsec += 50000000L;
            if (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                next.tv_sec++;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }
    return pid;
}

double StartTime(const std::string& exe, const std::string& dir) {
    const auto start = Clock::now();
    Firmware fw(exe, dir);
    if (!fw.WaitFor("*** Firmware Subsystems Init Complete ***", 30)) return -1;
    const double took = Ms(Clock::now() - start);
    fw.WaitFor("Machine Serial Number:", 5);
    return took;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef TARN_EXE
    std::string exe = TARN_EXE;
#else
    std::string exe = "./tarn";
#endif
    if (argc > 1) exe = argv[1];
    signal(SIGPIPE, SIG_IGN);
    std::printf("firmware: %s\n\n", exe.c_str());

    // ---- Round trips over the pipe, next to the echo.
    {
        const std::string dir = TempDir();
        Firmware fw(exe, dir);
        if (!fw.WaitFor("Machine Serial Number:", 30)) {
            std::printf("the firmware did not start\n");
            return 1;
        }
        const int fd = Connect(dir + "/pipe/ZUL_WS-ASCII");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Echo echo(dir);
        const int efd = Connect(echo.path);
        constexpr int kCommands = 2000;
        std::vector<double> cmd, ref;
        for (int i = 0; i < kCommands; ++i) {
            cmd.push_back(RoundTrip(fd, "msg res\r", "*** Command Complete\n"));
            ref.push_back(RoundTrip(efd, "msg res\r", "\r"));
        }
        std::printf("%-44s %10s %10s   %s\n", "", "median ms", "p99 ms", "floor (same run)");
        std::printf("%-44s %10.3f %10.3f   echo %.3f / %.3f ms (goal < 1 ms)\n", "'msg res' round trip over the pipe",
                    Median(cmd), Percentile(cmd, 0.99), Median(ref), Percentile(ref, 0.99));

        std::vector<double> set, saved;
        std::vector<unsigned char> image(131072, 0xA5);
        const std::string file = dir + "/saved.bin";
        for (int i = 0; i < 200; ++i) {
            const std::string line = std::string("set prd CanBaud ") + ((i % 2) ? "500" : "250") + "\r";
            set.push_back(RoundTrip(fd, line, "*** Command Complete\n"));
            const auto start = Clock::now();
            const HOST_FilePiece piece = {image.data(), image.size()};
            HOST_FileReplace(file.c_str(), &piece, 1);
            saved.push_back(Ms(Clock::now() - start));
        }
        std::printf("%-44s %10.3f %10.3f   one saved write %.3f / %.3f ms (goal within 2x)\n",
                    "'set prd CanBaud' (a saved parameter)", Median(set), Percentile(set, 0.99), Median(saved),
                    Percentile(saved, 0.99));
        close(efd);
        close(fd);

        // ---- Idle, next to a bare ticker.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const pid_t ticker = BareTicker();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        constexpr int kIdle = 5;
        const Cost idle = IdleCost(fw.Pid(), kIdle);
        const Cost bare = IdleCost(ticker, kIdle);
        kill(ticker, SIGKILL);
        waitpid(ticker, nullptr, 0);
        std::printf("\n%-44s %10s %10s\n", "idle, per second", "CPU ms", "switches");
        std::printf("%-44s %10.3f %10ld\n", "firmware", idle.cpu_ms, idle.switches);
        std::printf("%-44s %10.3f %10ld   (goal: firmware within 2x)\n", "bare 50 ms ticker", bare.cpu_ms,
                    bare.switches);
        std::string cleanup = "rm -rf '" + dir + "'";
        if (std::system(cleanup.c_str()) != 0) std::printf("could not remove %s\n", dir.c_str());
    }

    // ---- Cold start (no store files) next to warm starts.
    {
        std::vector<double> cold, warm;
        for (int i = 0; i < 3; ++i) {
            const std::string dir = TempDir();
            cold.push_back(StartTime(exe, dir));
            warm.push_back(StartTime(exe, dir));
            std::string cleanup = "rm -rf '" + dir + "'";
            if (std::system(cleanup.c_str()) != 0) std::printf("could not remove %s\n", dir.c_str());
        }
        std::printf("\n%-44s %10s\n", "start to \"Init Complete\"", "median ms");
        std::printf("%-44s %10.1f\n", "cold (no store files)", Median(cold));
        std::printf("%-44s %10.1f   (goal: cold within 1.5x)\n", "warm", Median(warm));
    }
    return 0;
}
