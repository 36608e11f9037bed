// The workstation link's round trip against the running firmware (a process
// of its own, in a fresh store folder, on free ports): "Loopback" commands of
// 8 and 247 payload bytes, beside a plain C TCP echo process on loopback
// measured in the same run; then a telnet monitor command and an FTP retrieve.
//
//     bench_wslink_bench [path/to/tarn]
//
// CPU time and context switches are the serving process's own (all its
// threads, from /proc), divided by the trips.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BENCHUTIL.h"

#ifndef TARN_EXE
// Used when no path is given on the command line. main makes it absolute, so the plain name means
// a file in the current directory, not a search of PATH.
#define TARN_EXE "tarn"
#endif

namespace {

using Clock = std::chrono::steady_clock;
// Timed trips per figure; the kWarmUp trips run before them and are left out of both times and
// costs.
constexpr int kTrips = 2000;
constexpr int kWarmUp = 200;
constexpr int kTelnetTrips = 300;
constexpr int kFtpTrips = 200;
constexpr std::size_t kFtpFileSize = 5120;

// Ends the run from any depth, so helpers return only on success and their callers need no error
// checks.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "wslink bench: %s\n", what);
    std::exit(1);
}

// ---- What a process spent, from /proc --------------------------------------------------------

struct Spent {
    double cpu_ns = 0;     // time on a CPU, every thread
    double switches = 0;   // voluntary and involuntary context switches, every thread
};

// Adds up the figures of the threads that exist at the moment of reading. The counters run from
// each thread's start, so a cost is the difference of two readings. A process that has gone gives
// zeros.
Spent SpentBy(pid_t pid) {
    Spent s;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return s;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = tasks + "/" + e->d_name;
        // The first number in schedstat is the thread's time on a CPU in nanoseconds; the rest of
        // the line is not needed.
        std::ifstream sched(base + "/schedstat");
        double on_cpu = 0;
        if (sched >> on_cpu) s.cpu_ns += on_cpu;
        std::ifstream status(base + "/status");
        std::string line;
        while (std::getline(status, line)) {
            // rfind with position 0 tests for a prefix. Both names are needed, since the second
            // does not begin with the first. A line with the value 150 after its colon adds 150.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                s.switches += std::atof(line.c_str() + line.find(':') + 1);
        }
    }
    closedir(dir);
    return s;
}

// ---- Figures ----------------------------------------------------------------------------------

struct Figures {
    double median_us = 0, p10_us = 0, p99_us = 0;
    double cpu_us = 0;       // serving process's CPU per trip
    double switches = 0;     // serving process's context switches per trip
};

// Runs `trip` `count` times (after a warm-up) and reads the server's costs.
template <typename Trip>
Figures Measure(pid_t server, int count, int warm_up, Trip trip) {
    // Runs before the first reading of the server's counters, so first-use costs reach neither the
    // times nor the CPU figure.
    for (int i = 0; i < warm_up; ++i) trip(i);
    // Sized in advance, so storing a time never allocates between trips.
    std::vector<double> us(static_cast<std::size_t>(count));
    const Spent before = SpentBy(server);
    for (int i = 0; i < count; ++i) {
        const Clock::time_point t0 = Clock::now();
        trip(i);
        us[static_cast<std::size_t>(i)] = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    }
    // Read straight after the last trip, before the sort, so the window covers little beyond the
    // trips themselves.
    const Spent after = SpentBy(server);
    std::sort(us.begin(), us.end());
    Figures f;
    // Picks from the sorted times by index: with 2000 trips the median is entry 1000, p10 entry
    // 200 and p99 entry 1980. count must be at least 1.
    f.median_us = us[us.size() / 2];
    f.p10_us = us[us.size() / 10];
    f.p99_us = us[us.size() * 99 / 100];
    // Nanoseconds over the whole run to microseconds per trip: 50,000,000 ns over 2000 trips gives
    // 25 us.
    f.cpu_us = (after.cpu_ns - before.cpu_ns) / 1000.0 / count;
    f.switches = (after.switches - before.switches) / count;
    return f;
}

void Print(FILE* out, const char* what, const Figures& f) {
    std::fprintf(out, "  %-34s median %8.1f  p10 %8.1f  p99 %8.1f us | CPU %7.1f us/trip, %5.2f switches/trip\n", what,
                 f.median_us, f.p10_us, f.p99_us, f.cpu_us, f.switches);
}

void Goal(FILE* out, const char* what, double value, double floor, double limit) {
    // Judged against the echo measured in the same run rather than a fixed time: 120 us beside an
    // echo of 75 us is 1.60x and meets a limit of 2. A ratio equal to the limit counts as met.
    const double ratio = value / floor;
    std::fprintf(out, "    goal %-28s %6.2fx the echo (%.0fx or less): %s\n", what, ratio, limit,
                 ratio <= limit ? "met" : "NOT met");
}

// ---- The processes --------------------------------------------------------------------------

// A plain blocking TCP echo in a child process; answers its port.
u16 EchoStart(pid_t* pid) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the system picks a free one at bind; getsockname then reads back
    // which.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0) Fail("echo bind");
    socklen_t length = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    *pid = fork();
    if (*pid == 0) {
        // Serves this one connection and no other, so main keeps a single echo socket open for all
        // its measurements.
        const int fd = accept(listener, nullptr, nullptr);
        const int on = 1;
        // Sends small answers at once instead of holding them back for an acknowledgement, which
        // would distort the floor.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        u8 buffer[1024];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            // Echoes whatever piece has arrived, whether or not it is a whole frame. When the
            // client closes, recv gives 0 and the child leaves through _exit, which skips the exit
            // handlers and stdio buffers inherited from the parent.
            if (n <= 0 || send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) _exit(0);
        }
    }
    // Only the parent's copy is closed; the child goes on with its own.
    close(listener);
    return ntohs(a.sin_port);
}

// Everything needed to drive the running firmware: commands go in through the console pipe, its
// output is read back from the log file, and the three ports are those it reported itself.
struct Firmware {
    pid_t pid = -1;
    int console = -1;  // its standard input
    std::string log;   // its standard output, a file in the store folder
    u16 link = 0, ftp = 0, telnet = 0;
};

std::string FileText(const std::string& path) {
    // A file that does not exist yet reads as empty text, so polling may begin before the child
    // has created its log.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits (up to a minute) until the firmware's output holds `text`; what follows it.
std::string AwaitOutput(const Firmware& fw, const std::string& text) {
    // 1200 looks 50 ms apart make the minute. Each look searches the log from its beginning, so
    // texts may be awaited in another order than they were printed.
    for (int i = 0; i < 1200; ++i) {
        const std::string out = FileText(fw.log);
        const std::size_t at = out.find(text);
        // Also waits for the line's end, so that a port number still being written is not read
        // half done. The result may run on into later lines.
        if (at != std::string::npos && out.find('\n', at) != std::string::npos) return out.substr(at + text.size());
        // Notices a firmware that has ended, or that never started, at once instead of after the
        // full minute.
        if (waitpid(fw.pid, nullptr, WNOHANG) == fw.pid) Fail("the firmware ended during start-up");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Fail(("no \"" + text + "\" from the firmware").c_str());
}

u16 PortAfterColon(const std::string& rest) {
    const std::size_t colon = rest.find(':');
    return colon == std::string::npos ? 0 : static_cast<u16>(std::atoi(rest.c_str() + colon + 1));
}

Firmware FirmwareStart(const char* exe, const std::string& folder) {
    Firmware fw;
    fw.log = folder + "/console.txt";
    // The bench keeps the write end as the firmware's keyboard, through which ConsoleCommand
    // types.
    int input[2];
    if (pipe(input) != 0) Fail("pipe");
    fw.pid = fork();
    if (fw.pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(127);
        const int out = open(fw.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(input[0], STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        close(input[1]);
        // Port 0 asks for free ports, so the run does not collide with another firmware on the
        // default ones; the numbers chosen are read from the output below.
        execl(exe, exe, "-port=0", "-ftpport=0", "-telnetport=0", static_cast<char*>(nullptr));
        // Reached only when execl fails. The parent then sees the child end while it waits in
        // AwaitOutput.
        _exit(127);
    }
    close(input[0]);
    fw.console = input[1];
    AwaitOutput(fw, "*** Firmware Subsystems Init Complete ***");
    const std::string server = AwaitOutput(fw, "ZEDA TCP/IP Server = ");  // "name (address:port)"
    // Cuts the text to its own line and then to what follows the bracket, so a colon in the name
    // or in a later line cannot be taken for the port's.
    fw.link = PortAfterColon(server.substr(0, server.find('\n')).substr(server.find('(') + 1));
    fw.ftp = PortAfterColon(AwaitOutput(fw, "NET: FTP server on "));
    fw.telnet = PortAfterColon(AwaitOutput(fw, "NET: telnet server on "));
    if (fw.link == 0 || fw.ftp == 0 || fw.telnet == 0) Fail("the firmware did not report its ports");
    // Let the start-up's own work (devices coming up, first saves) settle.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return fw;
}

// A console line, waiting (a while) for its completion.
void ConsoleCommand(const Firmware& fw, const std::string& line) {
    // Remembers how long the log was before typing, so the completion of an earlier command is not
    // mistaken for this one's.
    const std::size_t before = FileText(fw.log).size();
    const std::string typed = line + "\r";
    if (write(fw.console, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) Fail("console write");
    // 200 looks 50 ms apart, so ten seconds at most.
    for (int i = 0; i < 200; ++i) {
        if (FileText(fw.log).find("*** Command Complete", before) != std::string::npos) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Fail(("no completion of \"" + line + "\"").c_str());
}

// ---- Clients -----------------------------------------------------------------------------------

std::vector<u8> LoopbackFrame(u8 size, u8 seq) {
    std::vector<u8> payload;
    // The bytes run from 0x20 to 0x5F and start again every 64: index 246, the last of a 247-byte
    // payload, holds 0x56.
    for (u8 i = 0; i < size; ++i) payload.push_back(static_cast<u8>(0x20 + i % 64));
    return bench::CommandFrame(11, payload, seq);
}

// One trip: the frame out, as many bytes back (a Loopback answer has its command's size).
auto FrameTrip(int fd, u8 size) {
    // Captures by value, since the returned function is used after this call has ended.
    return [fd, size](int i) {
        // The sequence number wraps after 256 trips. The frame is built inside the timed trip, for
        // the firmware and the echo alike, so both figures carry the same client cost.
        const std::vector<u8> frame = LoopbackFrame(size, static_cast<u8>(i));
        u8 in[600];
        if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()) ||
            !bench::ReadExactly(fd, in, frame.size()))
            Fail("round trip failed");
    };
}

// Reads until `text` has come (what came before it and it are consumed).
class Reader {
public:
    explicit Reader(int fd) : fd_(fd) {}
    std::string Until(const std::string& text) {
        for (;;) {
            // Looks in the buffer before receiving: the text may have come along with an earlier
            // one, and recv would then block for data the server has no reason to send.
            const std::size_t at = buffer_.find(text);
            if (at != std::string::npos) {
                std::string head = buffer_.substr(0, at + text.size());
                // Bytes after the text stay for the next call, as one recv may bring several
                // replies.
                buffer_.erase(0, at + text.size());
                return head;
            }
            char chunk[4096];
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) Fail(("connection ended awaiting \"" + text + "\"").c_str());
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    // Borrowed: the Reader does not close it, its user does.
    int fd_;
    std::string buffer_;
};

void SendText(int fd, const std::string& text) {
    if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) Fail("send");
}

Figures TelnetTrips(const Firmware& fw) {
    const int fd = bench::Connect(fw.telnet);
    Reader r(fd);
    // The login is a fixed dialogue; each prompt is awaited before its answer is sent, which keeps
    // the two sides in step.
    r.Until("login: ");
    SendText(fd, "tarn\r\n");
    r.Until("Password: ");
    SendText(fd, "tarn\r\n");
    r.Until("Device?");
    SendText(fd, "tarn\r\n");
    r.Until("monitor...");
    const Figures f = Measure(fw.pid, kTelnetTrips, 20, [&](int) {
        SendText(fd, "msg res\r\n");
        // Whatever follows the completion text stays buffered and is consumed at the head of the
        // next trip's wait.
        r.Until("*** Command Complete");
    });
    close(fd);
    return f;
}

// The FTP control connection: replies read whole (multi-line ones too).
struct Ftp {
    // Must be declared before r: members are initialised in order of declaration, and r is built
    // from fd.
    int fd;
    Reader r;
    explicit Ftp(u16 port) : fd(bench::Connect(port)), r(fd) {}
    int Reply() {
        for (;;) {
            const std::string line = r.Until("\r\n");
            // A reply's last line has a space after the three-digit code: "226 Done" returns 226,
            // while "226-More" is passed over and reading goes on.
            if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) && line[3] == ' ')
                return std::atoi(line.c_str());
            last_ = line;
        }
    }
    int Command(const std::string& text) {
        SendText(fd, text + "\r\n");
        return Reply();
    }
    int Passive() {
        // Reads the reply itself instead of calling Command, because the port is in the line's
        // text and Reply gives back only the code.
        SendText(fd, "PASV\r\n");
        std::string line;
        for (;;) {
            line = r.Until("\r\n");
            if (line.size() >= 4 && line[3] == ' ') break;
        }
        if (line.rfind("227", 0) != 0) Fail("PASV refused");
        unsigned h[6] = {};
        if (std::sscanf(line.c_str() + line.find('(') + 1, "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]) != 6)
            Fail("PASV answer");
        // The last two numbers are the port's high and low byte: 156,64 gives 156 * 256 + 64 =
        // 40000. The first four, the address, are read but not used.
        return bench::Connect(static_cast<u16>(h[4] * 256 + h[5]));
    }
    std::string last_;
};

Figures FtpTrips(const Firmware& fw) {
    Ftp ftp(fw.ftp);
    // Takes the greeting first; otherwise each later command would be matched with the reply to
    // the one before it.
    ftp.Reply();
    ftp.Command("USER tarn");
    if (ftp.Command("PASS tarn") != 230) Fail("FTP login");
    // Binary transfer: the test file contains carriage returns and line feeds, and the comparison
    // below needs them back unchanged.
    ftp.Command("TYPE I");
    std::string file(kFtpFileSize, '\0');
    // As 7 is odd, each run of 256 bytes holds all byte values once; index 40 gives 280, stored as
    // 24.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7);
    int data = ftp.Passive();
    SendText(ftp.fd, "STOR bench.bin\r\n");
    if (ftp.Reply() != 150) Fail("STOR refused");
    SendText(data, file);
    // Closing the data connection is what marks the end of the file, so it has to come before
    // waiting for 226.
    close(data);
    if (ftp.Reply() != 226) Fail("STOR failed");
    // One trip is the whole retrieve: PASV, a new data connection, RETR, the transfer and the
    // closing reply.
    const Figures f = Measure(fw.pid, kFtpTrips, 10, [&](int) {
        const int d = ftp.Passive();
        SendText(ftp.fd, "RETR bench.bin\r\n");
        if (ftp.Reply() != 150) Fail("RETR refused");
        std::string got;
        char chunk[8192];
        // Reads until the server closes the data connection, which is how the end of the file
        // shows.
        for (ssize_t n; (n = recv(d, chunk, sizeof chunk, 0)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
        close(d);
        // The 226 is read in every trip so the control connection is in step for the next PASV;
        // the content is compared as well, so a short or altered file ends the run.
        if (ftp.Reply() != 226 || got != file) Fail("RETR failed");
    });
    ftp.Command("QUIT");
    close(ftp.fd);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    // The firmware runs in the store folder: its path must not be relative.
    const std::string exe_path = std::filesystem::absolute(argc > 1 ? argv[1] : TARN_EXE).string();
    const char* exe = exe_path.c_str();
    // A write to the console of a firmware that has ended then returns an error that Fail can
    // report, instead of killing the bench. The socket sends ask for the same with MSG_NOSIGNAL,
    // which write does not offer.
    signal(SIGPIPE, SIG_IGN);
    char dir[] = "/tmp/wslink-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) Fail("mkdtemp");
    pid_t echo_pid = -1;
    const int echo = bench::Connect(EchoStart(&echo_pid));
    Firmware fw = FirmwareStart(exe, dir);
    const int link = bench::Connect(fw.link);

    std::printf("Workstation link against %s (store %s), %d trips each:\n", exe, dir, kTrips);
    // For each size the firmware and the echo are measured one after the other, so both meet much
    // the same load on the machine.
    for (u8 size : {static_cast<u8>(8), static_cast<u8>(247)}) {
        char what[64];
        std::snprintf(what, sizeof what, "Loopback %3u bytes, firmware", static_cast<unsigned>(size));
        const Figures link_f = Measure(fw.pid, kTrips, kWarmUp, FrameTrip(link, size));
        const Figures echo_f = Measure(echo_pid, kTrips, kWarmUp, FrameTrip(echo, size));
        Print(stdout, what, link_f);
        std::snprintf(what, sizeof what, "same frames, C TCP echo (floor)");
        Print(stdout, what, echo_f);
        Goal(stdout, "median", link_f.median_us, echo_f.median_us, 2);
        Goal(stdout, "p10", link_f.p10_us, echo_f.p10_us, 2);
        Goal(stdout, "CPU per trip", link_f.cpu_us, echo_f.cpu_us, 3);
    }
    // The per-command console line the link prints at customer level: its
    // share of a trip, seen with the link's verbose output switched off.
    ConsoleCommand(fw, "verbose off 58");
    const Figures quiet = Measure(fw.pid, kTrips, kWarmUp, FrameTrip(link, 8));
    // The echo is measured again so that this comparison too has a floor taken beside it.
    const Figures echo_quiet = Measure(echo_pid, kTrips, kWarmUp, FrameTrip(echo, 8));
    Print(stdout, "Loopback   8, link's console off", quiet);
    Print(stdout, "same frames, C TCP echo (floor)", echo_quiet);
    // Restored before the telnet and FTP figures, which are therefore taken with the output on,
    // like the first ones.
    ConsoleCommand(fw, "verbose on 58");
    close(link);

    std::printf("Telnet monitor command \"msg res\" (%d trips) and FTP RETR of %zu bytes (%d trips):\n", kTelnetTrips,
                kFtpFileSize, kFtpTrips);
    Print(stdout, "telnet msg res", TelnetTrips(fw));
    Print(stdout, "FTP retrieve (PASV + RETR)", FtpTrips(fw));

    close(echo);
    kill(fw.pid, SIGKILL);
    kill(echo_pid, SIGKILL);
    // Both children are waited for before the folder is removed, so the firmware can no longer
    // write into it.
    waitpid(fw.pid, nullptr, 0);
    waitpid(echo_pid, nullptr, 0);
    // With an error code passed in, remove_all reports a failure there instead of throwing after
    // the figures are out.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
