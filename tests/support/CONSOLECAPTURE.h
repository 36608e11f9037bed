// Captures what the firmware writes to standard output (the host console) in
// a pipe that the test drains synchronously: every write has completed by the
// time it returns, so Text() after a scheduling step sees all of it.
// On destruction standard output is restored; when the test failed, the
// captured console is copied to standard error for the reader.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

class ConsoleCapture {
  public:
    ConsoleCapture() {
        std::fflush(stdout);
        int fds[2];
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
        fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        saved_ = dup(STDOUT_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        read_ = fds[0];
    }
    ~ConsoleCapture() {
        Text();
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
        if (read_ >= 0) close(read_);
        if (::testing::Test::HasFailure())
            std::fprintf(stderr, "---- console ----\n%s\n---- end of console ----\n", text_.c_str());
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // Everything captured so far.
    const std::string& Text() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(read_, buffer, sizeof buffer);
            if (n <= 0) break;
            text_.append(buffer, static_cast<size_t>(n));
        }
        return text_;
    }
    // What arrived since the last call of Fresh() (or since the start).
    std::string Fresh() {
        Text();
        std::string part = text_.substr(mark_);
        mark_ = text_.size();
        return part;
    }
    // Whether `needle` occurs in what arrived since the last Fresh().
    bool Seen(const std::string& needle) { return Text().find(needle, mark_) != std::string::npos; }

  private:
    int saved_ = -1;
    int read_ = -1;
    std::string text_;
    size_t mark_ = 0;
};

// How many times `part` stands in `text` (overlapping places counted too).
inline size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}
