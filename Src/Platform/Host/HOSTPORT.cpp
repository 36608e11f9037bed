// The host side of the kernel port: the firmware's main, the console (raw
// keyboard or piped bytes in, standard output out) and the process end.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Platform/Kernel/KRNPRIV.h"

namespace {

struct termios s_savedTerm;
volatile sig_atomic_t s_rawMode = 0;
std::mutex s_outLock;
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
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

[[noreturn]] VOID KRN_Restart(VOID) {
    char** argv = s_mainArgv;
    F_RestoreTerminal();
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
    std::lock_guard<std::mutex> lk(s_outLock);
    std::fflush(stdout);
    while (length > 0) {
        ssize_t n = write(STDOUT_FILENO, text, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += n;
        length -= static_cast<UNSIGNED>(n);
    }
}

VOID KRN_ConsolePuts(const CHAR* text) {
    if (text) KRN_ConsoleWrite(text, std::strlen(text));
}

VOID KRN_ConsoleInputPause(int paused) {
    std::lock_guard<std::mutex> lk(s_gateLock);
    s_paused = paused != 0;
    s_gateCv.notify_all();
}
