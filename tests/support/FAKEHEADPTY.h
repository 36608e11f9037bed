// The fake head on a pseudo-terminal: a host thread that owns the master
// side, feeds the head what the firmware sends and writes its answers (with
// the line's marks: FF FF for a data FF, FF 00 00 for a break). The firmware
// attaches the slave path as the far end of its head UART.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "FAKEHEAD.h"

namespace fakehead {

class PtyHead {
  public:
    explicit PtyHead(Head* head)
        : PtyHead([head](const uint8_t* bytes, size_t count) { return head->Feed(bytes, count); }) {}
    // Any far end: `feed` takes the firmware's bytes and answers the marked
    // bytes to send back.
    explicit PtyHead(std::function<Bytes(const uint8_t*, size_t)> feed) : feed_(std::move(feed)) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        char name[128];
        if (ptsname_r(master_, name, sizeof name) != 0) return;
        path_ = name;
        // The slave stays open here too, so the master never reads a hang-up.
        keep_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        struct termios t;
        if (keep_ >= 0 && tcgetattr(keep_, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(keep_, TCSANOW, &t);
        }
        thread_ = std::thread([this] { Loop(); });
    }
    ~PtyHead() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (keep_ >= 0) close(keep_);
        if (master_ >= 0) close(master_);
    }
    PtyHead(const PtyHead&) = delete;
    PtyHead& operator=(const PtyHead&) = delete;
    const std::string& Path() const { return path_; }
    // Unsolicited bytes (already marked) to the firmware.
    void Write(const Bytes& bytes) {
        written_ += bytes.size();
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) done += static_cast<size_t>(n);
            else if (n < 0 && errno != EINTR && errno != EAGAIN) break;
        }
    }

    // Bytes read from the firmware and answered, and bytes written to it
    // (callable from any thread): what the board's simulator holds virtual
    // time for, as a loaded host may run this thread or move bytes late.
    void Counts(uint64_t* taken, uint64_t* written) const {
        *taken = taken_;
        *written = written_;
    }

  private:
    void Loop() {
        uint8_t buffer[512];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) continue;
            // Taken only once the answer is counted as written.
            const Bytes reply = feed_(buffer, static_cast<size_t>(n));
            if (!reply.empty()) Write(reply);
            taken_ += static_cast<uint64_t>(n);
        }
    }
    std::function<Bytes(const uint8_t*, size_t)> feed_;
    int master_ = -1;
    int keep_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> taken_{0};
    std::atomic<uint64_t> written_{0};
    std::thread thread_;
};

}  // namespace fakehead
