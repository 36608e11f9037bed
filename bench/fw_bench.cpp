// Figures of the built firmware driven as a process, each next to its floor
// measured in the same run:
//   - a short monitor command's round trip over the named pipe, next to a
//     plain Unix-socket echo of the same bytes;
//   - the same command over a telnet session, next to a plain TCP echo of the
//     same bytes;
//   - a parameter write ("set prd CanBaud"), next to the durable floor of a
//     small change (one 4 KiB pwrite and one fdatasync);
//   - idle CPU and context switches of the firmware over a minute, next to a
//     bare process that wakes every 50 ms, both measured over the same
//     seconds;
//   - cold starts (no store files) to "Init Complete", next to warm starts.
// Every firmware started here takes free ports (FTP, telnet, workstation link)
// and a fresh folder of its own, so the run neither needs nor disturbs a
// firmware or any other program on the default ports.
// Each line ends with its goal and whether this run met it.
// Usage: bench_fw_bench [path to tarn] [idle seconds, default 60]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
// Port 0 everywhere: the system picks free ports, which the firmware prints.
const std::vector<std::string> kFreePorts = {"-ftpport=0", "-telnetport=0", "-port=0"};

class Firmware {
public:
    Firmware(const std::string& exe, const std::string& dir, const std::vector<std::string>& args = kFreePorts) {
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
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(exe.c_str()));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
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
    std::string Text() {
        std::lock_guard<std::mutex> lk(lock_);
        return text_;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::string text_;
};

// "met" or "NOT met" for a ratio against its goal.
const char* Verdict(double value, double floor, double goal) {
    if (value < 0) return "not measured";
    return floor > 0 && value <= goal * floor ? "met" : "NOT met";
}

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

// ---- Telnet: a session on the firmware's monitor, and a TCP echo next to it ----------------------------
int TcpConnect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads until `end` has come, dropping telnet option negotiation.
bool TelnetExpect(int fd, const char* end, std::string* got) {
    char buffer[4096];
    while (got->find(end) == std::string::npos) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return false;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(buffer[i]);
            if (c == 255 && i + 1 < n) {
                const unsigned char verb = static_cast<unsigned char>(buffer[i + 1]);
                i += (verb >= 251 && verb <= 254) ? 2 : 1;
                continue;
            }
            got->push_back(static_cast<char>(c));
        }
    }
    return true;
}

double TelnetRoundTrip(int fd, const std::string& line, const char* end) {
    const auto start = Clock::now();
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return -1;
    std::string got;
    if (!TelnetExpect(fd, end, &got)) return -1;
    return Ms(Clock::now() - start);
}

int TelnetLogin(int port) {
    const int fd = TcpConnect(port);
    if (fd < 0) return -1;
    std::string got;
    const bool ok = TelnetExpect(fd, "login: ", &got) && write(fd, "tarn\r\n", 6) == 6 &&
                    TelnetExpect(fd, "Password: ", &got) && write(fd, "tarn\r\n", 6) == 6 &&
                    TelnetExpect(fd, "Device?", &got) && write(fd, "tarn\r\n", 6) == 6 &&
                    TelnetExpect(fd, "Connecting to TARN firmware monitor...", &got);
    if (!ok) {
        close(fd);
        return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return fd;
}

struct TcpEcho {
    int listen_fd = -1;
    int port = 0;
    std::thread thread;
    TcpEcho() {
        listen_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_fd, 1) != 0 ||
            getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            std::abort();
        port = ntohs(a.sin_port);
        thread = std::thread([this] {
            const int fd = accept(listen_fd, nullptr, nullptr);
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            char buffer[4096];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
                if (write(fd, buffer, static_cast<size_t>(n)) != n) break;
            close(fd);
        });
    }
    ~TcpEcho() {
        thread.join();
        close(listen_fd);
    }
};

// ---- CPU and context switches of a process -------------------------------------------------------------
struct Cost {
    double cpu_ms;
    double switches;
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
                if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &v) == 1) c.switches += static_cast<double>(v);
                if (std::sscanf(line, "nonvoluntary_ctxt_switches: %ld", &v) == 1) c.switches += static_cast<double>(v);
            }
            std::fclose(f);
        }
        closedir(d);
    }
    return c;
}

// Both processes over the same seconds, so that a busy machine weighs on
// both alike.
void IdleCosts(pid_t first, pid_t second, int seconds, Cost* first_cost, Cost* second_cost) {
    const Cost a1 = ProcessCost(first), a2 = ProcessCost(second);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Cost b1 = ProcessCost(first), b2 = ProcessCost(second);
    *first_cost = {(b1.cpu_ms - a1.cpu_ms) / seconds, (b1.switches - a1.switches) / seconds};
    *second_cost = {(b2.cpu_ms - a2.cpu_ms) / seconds, (b2.switches - a2.switches) / seconds};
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

// One round-trip line: median, p10 and p99 next to the floor's, then the goal
// and its verdict.
void RoundTripLine(const char* what, const std::vector<double>& v, const char* floor_name,
                   const std::vector<double>& floor, const char* goal, const char* verdict) {
    std::printf("%-40s %8.3f %8.3f %8.3f   %s %.3f / %.3f / %.3f; %s: %s\n", what, Median(v), Percentile(v, 0.10),
                Percentile(v, 0.99), floor_name, Median(floor), Percentile(floor, 0.10), Percentile(floor, 0.99), goal,
                verdict);
}

void RemoveDir(const std::string& dir) {
    const std::string cleanup = "rm -rf '" + dir + "'";
    if (std::system(cleanup.c_str()) != 0) std::printf("could not remove %s\n", dir.c_str());
}

// The port the firmware printed after `prefix`, 0 when it printed none.
int PrintedPort(Firmware& fw, const char* prefix) {
    if (!fw.WaitFor(prefix, 10)) return 0;
    const std::string text = fw.Text();
    return std::atoi(text.c_str() + text.find(prefix) + std::strlen(prefix));
}

}  // namespace

int main(int argc, char** argv) {
#ifdef TARN_EXE
    std::string exe = TARN_EXE;
#else
    std::string exe = "./tarn";
#endif
    if (argc > 1) exe = argv[1];
    const int idle_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    signal(SIGPIPE, SIG_IGN);
    std::printf("firmware: %s\n\n", exe.c_str());

    {
        const std::string dir = TempDir();
        Firmware fw(exe, dir);
        if (!fw.WaitFor("Machine Serial Number:", 30)) {
            std::printf("the firmware did not start\n");
            return 1;
        }
        const int telnet_port = PrintedPort(fw, "NET: telnet server on 127.0.0.1:");

        // ---- Round trips over the pipe, next to the echo.
        int fd = Connect(dir + "/pipe/ZUL_WS-ASCII");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Echo echo(dir);
        const int efd = Connect(echo.path);
        constexpr int kCommands = 2000;
        std::vector<double> cmd, ref;
        for (int i = 0; i < kCommands; ++i) {
            cmd.push_back(RoundTrip(fd, "msg res\r", "*** Command Complete\n"));
            ref.push_back(RoundTrip(efd, "msg res\r", "\r"));
        }
        std::printf("%-40s %8s %8s %8s   %s\n", "round trips", "median", "p10", "p99",
                    "floor (same run) median / p10 / p99; goal: verdict (all in ms)");
        RoundTripLine("'msg res' over the pipe", cmd, "Unix-socket echo", ref, "goal median < 1 ms",
                      Median(cmd) < 1.0 ? "met" : "NOT met");

        // ---- The same command over telnet, next to a TCP echo of the same bytes.
        {
            const int tfd = telnet_port > 0 ? TelnetLogin(telnet_port) : -1;
            TcpEcho tcp;
            const int techo = TcpConnect(tcp.port);
            if (tfd < 0 || techo < 0) {
                std::printf("%-40s could not log in over telnet\n", "'msg res' over telnet");
            } else {
                constexpr int kTelnet = 500;
                std::vector<double> tel, tref;
                for (int i = 0; i < kTelnet; ++i) {
                    tel.push_back(TelnetRoundTrip(tfd, "msg res\r\n", "*** Command Complete"));
                    tref.push_back(RoundTrip(techo, "msg res\r\n", "\n"));
                }
                // The echo is the transport's floor; what lies above it is the
                // command's own work, the same as over the pipe.
                char ratio[48];
                std::snprintf(ratio, sizeof ratio, "%.1fx the echo, %.1fx the pipe",
                              Median(tref) > 0 ? Median(tel) / Median(tref) : 0.0,
                              Median(cmd) > 0 ? Median(tel) / Median(cmd) : 0.0);
                RoundTripLine("'msg res' over telnet", tel, "TCP echo", tref, "no goal of its own", ratio);
                std::vector<double> help;
                for (int i = 0; i < 20; ++i) help.push_back(TelnetRoundTrip(tfd, "help drum\r\n", "*** Command Complete"));
                std::printf("%-40s %8.3f %8.3f %8.3f\n", "'help drum' over telnet", Median(help), Percentile(help, 0.10),
                            Percentile(help, 0.99));
            }
            if (techo >= 0) close(techo);
            if (tfd >= 0) close(tfd);
        }

        // The telnet session's output also went to the pipe, which nobody read
        // meanwhile: the firmware may have let that peer go, so connect afresh.
        close(fd);
        fd = Connect(dir + "/pipe/ZUL_WS-ASCII");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

        // ---- A saved parameter next to the durable floor of a small change:
        // one 4 KiB write and one fdatasync.
        RoundTrip(fd, "set prd CanBaud 250\r", "*** Command Complete\n");
        std::vector<double> set, saved;
        std::vector<unsigned char> block(4096, 0xA5);
        const std::string file = dir + "/saved.bin";
        const int sfd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        for (int i = 0; i < 200; ++i) {
            const std::string line = std::string("set prd CanBaud ") + ((i % 2) ? "500" : "250") + "\r";
            set.push_back(RoundTrip(fd, line, "*** Command Complete\n"));
            const auto start = Clock::now();
            if (pwrite(sfd, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size()) || fdatasync(sfd) != 0)
                std::perror("saved.bin");
            saved.push_back(Ms(Clock::now() - start));
        }
        close(sfd);
        const char* floor_name = "one 4 KiB pwrite and fdatasync";
        // The command's own round trip is the pipe's 'msg res' above; what the
        // save adds to it is judged against the floor.
        RoundTripLine("'set prd CanBaud' (a saved parameter)", set, floor_name, saved,
                      "goal median less 'msg res' within 2x", Verdict(Median(set) - Median(cmd), Median(saved), 2.0));
        close(efd);
        close(fd);

        // ---- Idle, next to a bare ticker over the same seconds.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const pid_t ticker = BareTicker();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Cost idle = {0, 0}, bare = {0, 0};
        IdleCosts(fw.Pid(), ticker, idle_seconds, &idle, &bare);
        kill(ticker, SIGKILL);
        waitpid(ticker, nullptr, 0);
        const double cpu_ratio = bare.cpu_ms > 0 ? idle.cpu_ms / bare.cpu_ms : 0.0;
        const double switch_ratio = bare.switches > 0 ? idle.switches / bare.switches : 0.0;
        std::printf("\nidle over %d s, per second (side by side) %8s %8s\n", idle_seconds, "CPU ms", "switches");
        std::printf("%-40s %8.3f %8.1f   goal within 2x of the ticker in both (CPU %.2fx, switches %.2fx): %s\n",
                    "firmware", idle.cpu_ms, idle.switches, cpu_ratio, switch_ratio,
                    bare.cpu_ms > 0 && bare.switches > 0 && cpu_ratio <= 2.0 && switch_ratio <= 2.0 ? "met"
                                                                                                    : "NOT met");
        std::printf("%-40s %8.3f %8.1f\n", "bare 50 ms ticker (floor)", bare.cpu_ms, bare.switches);
        RemoveDir(dir);
    }

    // ---- Cold starts (no store files) next to warm starts of the same store.
    {
        constexpr int kStarts = 9;
        std::vector<double> cold, warm;
        for (int i = 0; i < kStarts; ++i) {
            const std::string dir = TempDir();
            const double c = StartTime(exe, dir);
            const double w = StartTime(exe, dir);
            if (c >= 0) cold.push_back(c);
            if (w >= 0) warm.push_back(w);
            RemoveDir(dir);
        }
        std::printf("\n%-40s %8s %8s %8s   (%d starts each)\n", "start to \"Init Complete\"", "median", "p10", "p90",
                    kStarts);
        const bool all = cold.size() == kStarts && warm.size() == kStarts;
        std::printf("%-40s %8.1f %8.1f %8.1f   goal median within 1.5x of the warm start (%.2fx): %s\n",
                    "cold (no store files)", Median(cold), Percentile(cold, 0.10), Percentile(cold, 0.90),
                    Median(warm) > 0 ? Median(cold) / Median(warm) : 0.0,
                    all ? Verdict(Median(cold), Median(warm), 1.5) : "NOT met (a start failed)");
        std::printf("%-40s %8.1f %8.1f %8.1f\n", "warm (floor)", Median(warm), Percentile(warm, 0.10),
                    Percentile(warm, 0.90));
    }
    return 0;
}
