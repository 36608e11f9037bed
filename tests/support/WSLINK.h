// A workstation on a loopback connection to the firmware's link, for
// in-process tests: commands with their sequence, responses matched by
// sequence and unsolicited packets by type. The test thread waits on the
// socket in real time while the firmware's tasks run on the virtual clock.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "Job/WMD/WMD.h"
#include "Platform/Kernel/KRNPORT.h"

namespace wslink {

using Bytes = std::vector<u8>;

inline Bytes Hex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<u8>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// An image-parameter tag list: each tag with its length and value, then the
// terminating zero tag.
inline Bytes Tlv(const std::vector<std::pair<u16, Bytes>>& entries) {
    Bytes out;
    for (const auto& [tag, value] : entries) {
        out.push_back(static_cast<u8>(tag >> 8));
        out.push_back(static_cast<u8>(tag));
        out.push_back(static_cast<u8>(value.size()));
        out.insert(out.end(), value.begin(), value.end());
    }
    out.insert(out.end(), {0, 0});
    return out;
}

inline Bytes Num(u32 v) {
    return {static_cast<u8>(v >> 24), static_cast<u8>(v >> 16), static_cast<u8>(v >> 8), static_cast<u8>(v)};
}
inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A TCP connection to the link on the loopback address, without Nagle's
// delay: answers the socket; `connected` says whether the link took it.
inline int Connect(u16 port, bool* connected) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    *connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

class Workstation {
  public:
    explicit Workstation(u16 port) { fd_ = Connect(port, &connected_); }
    ~Workstation() {
        if (!keep_open_) close(fd_);
    }
    Workstation(const Workstation&) = delete;
    Workstation& operator=(const Workstation&) = delete;
    bool Connected() const { return connected_; }
    // The connection then stays open until the process ends, past the object.
    void KeepOpen() { keep_open_ = true; }

    // Sends the command under the caller's sequence; false when the frame did not go out whole.
    bool SendSeq(u16 code, u8 seq, const Bytes& payload = {}) {
        Bytes packet = {static_cast<u8>(7 + payload.size()), 0, 0x40, 0x10, seq, 1, static_cast<u8>(code >> 8),
                        static_cast<u8>(code)};
        packet.insert(packet.end(), payload.begin(), payload.end());
        u8 frame[512];
        const u16 n = WMD_FrameEncode(packet.data(), frame, static_cast<u16>(packet.size()));
        return ::send(fd_, frame, n, MSG_NOSIGNAL) == n;
    }
    // Sends bytes as they are, frames or not; false when they did not go out whole.
    bool SendRaw(const Bytes& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Sends the command under the next sequence; that sequence (0 when the send failed).
    u8 Send(u16 code, const Bytes& payload = {}) {
        const u8 seq = ++seq_;
        return SendSeq(code, seq, payload) ? seq : 0;
    }
    // The whole response packet to a sequence (empty when none came in 10 s).
    Bytes Response(u8 seq) {
        return Next([seq](const Bytes& p) { return p.size() >= 8 && p[5] == 2 && p[4] == seq; });
    }
    Bytes Command(u16 code, const Bytes& payload = {}) { return Response(Send(code, payload)); }
    // The response's payload; the error code (bytes 6-7) in *code.
    Bytes Answer(u16 command, const Bytes& payload, u16* code) {
        const Bytes r = Command(command, payload);
        *code = r.size() >= 8 ? static_cast<u16>(r[6] << 8 | r[7]) : 0xFFFF;
        return r.size() >= 8 ? Bytes(r.begin() + 8, r.end()) : Bytes{};
    }
    // The error code of a response (0 for success, 0xFFFF when none came).
    u16 Code(u16 command, const Bytes& payload = {}) {
        u16 code = 0;
        Answer(command, payload, &code);
        return code;
    }
    // The error code of a command whose handler waits on the virtual clock
    // (a plot's shut-down): the clock moves a tick at a time, `between` runs
    // before each tick, until the answer comes (0xFFFF after 400 ticks).
    template <typename Between>
    u16 CodeOnTheClock(u16 command, const Bytes& payload, Between between) {
        const u8 seq = Send(command, payload);
        for (int i = 0; i < 400; ++i) {
            const Bytes p = Next([seq](const Bytes& b) { return b.size() >= 8 && b[5] == 2 && b[4] == seq; }, 1);
            if (!p.empty()) return static_cast<u16>(p[6] << 8 | p[7]);
            between();
            KRN_ClockStep(1);
        }
        return 0xFFFF;
    }
    u16 CodeOnTheClock(u16 command, const Bytes& payload) { return CodeOnTheClock(command, payload, [] {}); }
    Bytes Unsolicited(u16 type, int rounds = 100) {
        return Next([type](const Bytes& p) { return p.size() >= 8 && p[5] == 3 && (p[6] << 8 | p[7]) == type; },
                    rounds);
    }
    template <typename Match>
    Bytes Next(Match match, int rounds = 100) {
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t i = 0; i < got_.size(); ++i) {
                if (match(got_[i])) {
                    Bytes p = got_[i];
                    got_.erase(got_.begin() + static_cast<long>(i));
                    return p;
                }
            }
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            u8 bytes[1024];
            const ssize_t n = recv(fd_, bytes, sizeof bytes, 0);
            if (n <= 0) break;
            WMD_FrameDecode(&decoder_, bytes, static_cast<u32>(n), 0,
                            [](const u8* f, u16 c, void* a) { static_cast<std::vector<Bytes>*>(a)->emplace_back(f, f + c); },
                            &got_);
        }
        return {};
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    bool keep_open_ = false;
    u8 seq_ = 0;
    WMD_FrameDecoder decoder_ = {};
    std::vector<Bytes> got_;
};

}  // namespace wslink
