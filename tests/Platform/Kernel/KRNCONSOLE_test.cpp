// Console output and its reader: a reader that takes nothing never holds up
// the writer (what does not fit is dropped, and a note says how much once it
// reads again), and a reader that is gone never ends the process. Each case
// runs in a child whose standard output is a pipe of the test's own; a write
// that waited for the reader would be ended by the child's alarm.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "Platform/Kernel/KRNPORT.h"

namespace {

// Runs body in a child with standard output the write end of a new pipe;
// answers the child's wait status. read_end receives the pipe's read end.
template <typename Body>
int InChild(int* read_end, Body body) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        body(fds[0]);
        _exit(0);
    }
    close(fds[1]);
    *read_end = fds[0];
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

std::string ReadAll(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return out;
}

TEST(KernelConsole, AReaderThatTakesNothingNeverHoldsUpTheWriter) {
    int read_end = -1;
    const int status = InChild(&read_end, [](int reader) {
        const std::string line(99, 'x');
        for (int i = 0; i < 4000; ++i) KRN_ConsolePuts((line + "\n").c_str());  // 400 KB
        // The reader comes back: what waited goes out, then the note.
        std::string got;
        char buffer[4096];
        const int flags = fcntl(reader, F_GETFL);
        fcntl(reader, F_SETFL, flags | O_NONBLOCK);
        for (int round = 0; round < 400 && got.find("- the console was not read ***\n") == std::string::npos; ++round) {
            const ssize_t n = read(reader, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, static_cast<std::size_t>(n));
            else
                usleep(10000);
        }
        if (got.find("\n*** Console output dropped: ") == std::string::npos) _exit(3);
        // The end of the process waits for the last output to go out; the
        // parent reads it from the same pipe.
        KRN_ConsolePuts("after\n");
        KRN_Exit(0);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    const std::string rest = ReadAll(read_end);
    EXPECT_NE(std::string::npos, rest.find("after\n")) << rest;
}

TEST(KernelConsole, AReaderThatIsGoneDoesNotEndTheProcess) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        signal(SIGPIPE, SIG_DFL);
        int fds[2];
        if (pipe(fds) != 0) _exit(2);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        KRN_ConsolePuts("first\n");
        close(fds[0]);  // the only reader
        KRN_ConsolePuts("nobody reads this\n");
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

}  // namespace
