// The host side of the kernel port: the firmware's main, the console (raw
// keyboard or piped bytes in, standard output out) and the process end.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Platform/Kernel/KRNPRIV.h"

namespace {

struct termios s_savedTerm;
volatile sig_atomic_t s_rawMode = 0;
char** s_mainArgv = nullptr;  // the firmware's own arguments (KRN_Main only)

std::mutex s_gateLock;
std::condition_variable s_gateCv;
bool s_paused = false;

void F_RestoreTerminal() {
    if (s_rawMode) {
        tcsetattr(STDIN_FILENO, TCSANOW, &s_savedTerm);
        s_rawMode = 0;
    }
}

// Ctrl-C ends the firmware at once, like a reset: exit status 0.
void F_OnSignal(int sig) {
    F_RestoreTerminal();
    if (sig == SIGINT) _exit(0);
    signal(sig, SIG_DFL);
    raise(sig);
}

void F_RawTerminal() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &s_savedTerm) != 0) return;
    struct termios raw = s_savedTerm;
    // Keys one by one, no echo, Ctrl-C as a byte, Enter as a carriage return;
    // output keeps its line-feed translation.
    raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~(ICRNL | INLCR | IXON | ISTRIP);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
        s_rawMode = 1;
        std::atexit(F_RestoreTerminal);
    }
}

void F_WaitGate() {
    std::unique_lock<std::mutex> lk(s_gateLock);
    while (s_paused) s_gateCv.wait(lk);
}

void* F_ConsoleReader(void*) {
    const bool raw = s_rawMode != 0;
    for (;;) {
        F_WaitGate();
        // Whatever is there at once (a paste, piped input) in one read; the
        // bytes are fed in order and the feed waits for room, never dropping.
        unsigned char bytes[512];
        ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return nullptr;  // end of input: the firmware keeps running
        if (raw) {
            for (ssize_t i = 0; i < n; ++i)
                if (bytes[i] == 0x03) {
                    // Ctrl-C: the keys before it still go in, then the end.
                    F_WaitGate();
                    KRN_ConsoleFeed(reinterpret_cast<const CHAR*>(bytes), static_cast<UNSIGNED>(i));
                    KRN_Exit(0);
                }
        }
        F_WaitGate();  // keys read just before a pause wait for the resume
        KRN_ConsoleFeed(reinterpret_cast<const CHAR*>(bytes), static_cast<UNSIGNED>(n));
    }
}

void F_StartHostThread(void* (*fn)(void*)) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t id;
    if (pthread_create(&id, &attr, fn, nullptr) != 0) {
        std::fprintf(stderr, "KRN: cannot start a host thread\n");
        std::abort();
    }
    pthread_attr_destroy(&attr);
}

// ---- Console output ---------------------------------------------------------------------------
//
// Output goes straight to standard output while it takes it. What a reader
// that is slow, paused or gone does not take at once waits in a bounded
// backlog, which a host thread writes on as the reader takes it: the firmware
// never waits for whoever reads its console. Past the bound, output is
// dropped, and a note says how much once the backlog has gone out.

constexpr std::size_t F_OUT_BACKLOG = 65536;
constexpr auto F_OUT_EXIT_WAIT = std::chrono::seconds(2);  // for the last output at the process end

struct F_Out {
    std::mutex lock;
    std::condition_variable more;     // backlog for the writer thread
    std::condition_variable drained;  // the backlog went out
    bool known = false;               // standard output was looked at
    dev_t dev = 0;                    // what standard output was then
    ino_t ino = 0;
    mode_t kind = 0;
    bool waits_never = true;  // a file or device write that cannot wait on a reader: written as it comes
    bool by_send = false;     // a socket: sent without waiting on standard output itself
    int fd = -1;              // else standard output opened anew, without waiting
    unsigned generation = 0;  // of the target; a backlog belongs to one
    char backlog[F_OUT_BACKLOG];
    std::size_t length = 0;
    unsigned long dropped = 0;  // bytes dropped since the last note
    bool writer = false;        // the writer thread runs
};
F_Out s_out;

// Standard output as it is now (a test may put another in its place): how it
// is written without waiting. Called holding the lock.
void F_OutTarget() {
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) != 0) st = {};
    if (s_out.known && st.st_dev == s_out.dev && st.st_ino == s_out.ino && (st.st_mode & S_IFMT) == s_out.kind) return;
    if (s_out.fd >= 0) close(s_out.fd);
    s_out.fd = -1;
    s_out.known = true;
    s_out.dev = st.st_dev;
    s_out.ino = st.st_ino;
    s_out.kind = st.st_mode & S_IFMT;
    s_out.by_send = false;
    s_out.waits_never = true;
    ++s_out.generation;
    // Output meant for the one before is not sent to this one.
    s_out.length = 0;
    s_out.dropped = 0;
    s_out.drained.notify_all();
    if (S_ISSOCK(st.st_mode)) {
        s_out.by_send = true;
        s_out.waits_never = false;
    } else if (S_ISFIFO(st.st_mode) || isatty(STDOUT_FILENO)) {
        // A description of its own, so that not waiting changes nothing for
        // the others that share standard output.
        s_out.fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        s_out.waits_never = s_out.fd < 0;  // no way round: written as before
    }
}

// Writes what standard output takes now; answers how many bytes are done with
// (a reader that is gone takes everything: it is lost either way). A reader
// that went away answers an error, never a signal: standard output may have
// been put back just after it was looked at, and its old reader closed.
std::size_t F_OutTry(const char* text, std::size_t length) {
    sigset_t pipe_only, before;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    if (!s_out.by_send) pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
    std::size_t done = 0;
    bool broken = false;
    while (done < length) {
        const ssize_t n = s_out.by_send
                              ? send(STDOUT_FILENO, text + done, length - done, MSG_DONTWAIT | MSG_NOSIGNAL)
                              : write(s_out.fd, text + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        broken = n < 0 && errno == EPIPE;
        done = length;
    }
    if (!s_out.by_send) {
        if (broken && !sigismember(&before, SIGPIPE)) {
            const timespec now = {0, 0};
            while (sigtimedwait(&pipe_only, nullptr, &now) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    return done;
}

// Writes on the backlog as the reader takes it; once it has gone out after
// output was dropped, the note follows.
void* F_OutWriter(void*) {
    std::unique_lock<std::mutex> lk(s_out.lock);
    for (;;) {
        s_out.more.wait(lk, [] { return s_out.length > 0; });
        const unsigned generation = s_out.generation;
        const int fd = fcntl(s_out.by_send ? STDOUT_FILENO : s_out.fd, F_DUPFD_CLOEXEC, 0);
        lk.unlock();
        if (fd >= 0) {
            pollfd p = {fd, POLLOUT, 0};
            (void)poll(&p, 1, 1000);
            close(fd);
        }
        lk.lock();
        if (generation != s_out.generation || s_out.length == 0) continue;
        const std::size_t n = F_OutTry(s_out.backlog, s_out.length);
        std::memmove(s_out.backlog, s_out.backlog + n, s_out.length - n);
        s_out.length -= n;
        if (s_out.length == 0 && s_out.dropped > 0) {
            const int m = std::snprintf(s_out.backlog, sizeof s_out.backlog,
                                        "\n*** Console output dropped: %lu byte(s) - the console was not read ***\n",
                                        s_out.dropped);
            s_out.length = static_cast<std::size_t>(m);
            s_out.dropped = 0;
        }
        if (s_out.length == 0) s_out.drained.notify_all();
    }
}

// A child made by fork has no writer thread: it starts its own.
void F_OutForkPrepare() { s_out.lock.lock(); }
void F_OutForkParent() { s_out.lock.unlock(); }
void F_OutForkChild() {
    s_out.writer = false;
    s_out.lock.unlock();
}

// Waits a little for the backlog to go out (the last lines before the
// process ends), never for a reader that takes nothing.
void F_OutDrain() {
    std::unique_lock<std::mutex> lk(s_out.lock);
    s_out.drained.wait_for(lk, F_OUT_EXIT_WAIT, [] { return s_out.length == 0 || !s_out.writer; });
}

}  // namespace

[[noreturn]] VOID KRN_Main(int argc, char** argv, KRN_AppInit app_init) {
    signal(SIGPIPE, SIG_IGN);  // a closed socket or pipe answers an error instead
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = F_OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    F_RawTerminal();
    s_mainArgv = argv;
    KRN_Boot(argc, argv, app_init, KRN_CLOCK_REAL);
    F_StartHostThread(F_ConsoleReader);
    for (;;) pause();
}

[[noreturn]] VOID KRN_Exit(int status) {
    F_RestoreTerminal();
    F_OutDrain();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

[[noreturn]] VOID KRN_Restart(VOID) {
    char** argv = s_mainArgv;
    F_RestoreTerminal();
    F_OutDrain();
    std::fflush(stdout);
    std::fflush(stderr);
    if (argv == nullptr) _exit(0);  // booted in-process (tests): nothing to start again
    if (argv[0] != nullptr) {
        // Signals the new program expects to find as a fresh process would.
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        execv("/proc/self/exe", argv);
        std::fprintf(stderr, "Restart failed: %s\n", std::strerror(errno));
    } else {
        std::fprintf(stderr, "Restart failed: no program to start again\n");
    }
    std::fflush(stderr);
    _exit(1);
}

VOID KRN_ConsoleWrite(const CHAR* text, UNSIGNED length) {
    if (!text) return;
    std::lock_guard<std::mutex> lk(s_out.lock);
    std::fflush(stdout);
    F_OutTarget();
    if (s_out.waits_never) {
        while (length > 0) {
            ssize_t n = write(STDOUT_FILENO, text, length);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            text += n;
            length -= static_cast<UNSIGNED>(n);
        }
        return;
    }
    std::size_t rest = length;
    if (s_out.length == 0 && s_out.dropped == 0) {
        const std::size_t n = F_OutTry(text, rest);
        text += n;
        rest -= n;
    }
    if (rest == 0) return;
    // Once output is dropped, it is dropped until the backlog has gone out:
    // the note then stands where the gap is.
    if (s_out.dropped > 0 || rest > F_OUT_BACKLOG - s_out.length) {
        s_out.dropped += rest;
        return;
    }
    std::memcpy(s_out.backlog + s_out.length, text, rest);
    s_out.length += rest;
    if (!s_out.writer) {
        static pthread_once_t once = PTHREAD_ONCE_INIT;
        pthread_once(&once, [] { pthread_atfork(F_OutForkPrepare, F_OutForkParent, F_OutForkChild); });
        s_out.writer = true;
        F_StartHostThread(F_OutWriter);
    }
    s_out.more.notify_one();
}

VOID KRN_ConsolePuts(const CHAR* text) {
    if (text) KRN_ConsoleWrite(text, std::strlen(text));
}

VOID KRN_ConsoleInputPause(int paused) {
    std::lock_guard<std::mutex> lk(s_gateLock);
    s_paused = paused != 0;
    s_gateCv.notify_all();
}
