// The fake head's serial bootloader, from the bootloader's command and reply
// forms alone: it takes the loader image (its size given), says its
// handshake when asked to (head types 0 and 1), then answers
// erase, flash word reads and link tests, and records a baud switch.
#pragma once
#include <cstdint>
#include <vector>

namespace fakehead {

class Bootloader {
  public:
    explicit Bootloader(size_t loader_size, bool handshake = false)
        : loader_size_(loader_size), handshake_(handshake) {}
    size_t loader_bytes = 0;
    int baud_code = -1;
    int erased_section = -1;
    int bad_echo_at = -1;      // link-test length whose echo is wrong
    int flash_failures = 0;    // flash reads answered with status 1 first
    bool silent = false;
    std::vector<uint32_t> read_addresses;
    std::vector<uint8_t> image;  // the last image programmed (length field to checksum)
    int program_result = 0;
    size_t srec_bytes = 0;  // data bytes of S-record chunks
    // With `handshake` (head types 0 and 1), what the loader says once it
    // runs: acknowledge, eleven bytes with the loader version 1, 8 as the
    // ninth and tenth, end byte.
    std::vector<uint8_t> handshake_reply = {0x06, 11, 0, 0, 0, 0, 0, 0, 0, 0, 1, 8, 0, 0x05};

    std::vector<uint8_t> Feed(const uint8_t* bytes, size_t count) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < count; ++i) Byte(bytes[i], out);
        return silent ? std::vector<uint8_t>{} : out;
    }

  private:
    size_t loader_size_;
    bool handshake_;
    std::vector<uint8_t> cmd_;

    static void Reply(std::vector<uint8_t>& out, const std::vector<uint8_t>& data) {
        out.push_back(0x06);
        out.push_back(static_cast<uint8_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
        out.push_back(0x05);
    }

    void Byte(uint8_t c, std::vector<uint8_t>& out) {
        if (loader_bytes < loader_size_) {
            if (++loader_bytes == loader_size_ && handshake_)
                out.insert(out.end(), handshake_reply.begin(), handshake_reply.end());
            return;
        }
        cmd_.push_back(c);
        const uint8_t k = cmd_[0];
        if (k == 5 || k == 6) {  // program: 4-byte length (words for 5), data, 2-byte checksum
            if (cmd_.size() < 5) return;
            const size_t n = static_cast<size_t>(cmd_[1]) << 24 | cmd_[2] << 16 | cmd_[3] << 8 | cmd_[4];
            if (cmd_.size() < 1 + 4 + (k == 5 ? 2 * n : n) + 2) return;
            image.assign(cmd_.begin() + 1, cmd_.end());
            Reply(out, {static_cast<uint8_t>(program_result)});
            cmd_.clear();
            return;
        }
        if (k == 0 && cmd_.size() == 4) {
            baud_code = cmd_[1];
            cmd_.clear();
        } else if (k == 10 && cmd_.size() == 3) {
            erased_section = cmd_[2];
            Reply(out, {0});
            cmd_.clear();
        } else if (k == 1 && cmd_.size() == 3) {
            Reply(out, {0, 0, 0, 0, 0});
            cmd_.clear();
        } else if (k == 11 && cmd_.size() == 5) {
            const uint32_t a = static_cast<uint32_t>(cmd_[1]) << 24 | cmd_[2] << 16 | cmd_[3] << 8 | cmd_[4];
            read_addresses.push_back(a);
            if (flash_failures > 0) {
                --flash_failures;
                Reply(out, {1, 0, 0});
            } else {
                Reply(out, {0, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)});
            }
            cmd_.clear();
        } else if (k == 4 && cmd_.size() >= 2 && cmd_.size() == static_cast<size_t>(cmd_[1]) + 2) {
            std::vector<uint8_t> echo(cmd_.begin() + 2, cmd_.end());
            if (cmd_[1] == bad_echo_at) echo.back() ^= 0x40;
            Reply(out, echo);
            cmd_.clear();
        } else if (k == 2 && cmd_.size() >= 2 && cmd_.size() == static_cast<size_t>(cmd_[1]) + 2) {
            srec_bytes += cmd_[1];
            Reply(out, {0});
            cmd_.clear();
        } else if (k != 0 && k != 10 && k != 1 && k != 11 && k != 4 && k != 5 && k != 6 && k != 2) {
            cmd_.clear();
        }
    }
};

// A word image as the loader takes it: length in words, the data (word i is
// i * step + first), the 16-bit sum of the words plus sum_delta, all most
// significant byte first.
inline std::vector<uint8_t> WordImage(uint32_t words, int sum_delta, uint32_t step, uint32_t first) {
    std::vector<uint8_t> f = {0, 0, static_cast<uint8_t>(words >> 8), static_cast<uint8_t>(words)};
    uint16_t sum = 0;
    for (uint32_t i = 0; i < words; ++i) {
        const uint16_t w = static_cast<uint16_t>(i * step + first);
        f.push_back(static_cast<uint8_t>(w >> 8));
        f.push_back(static_cast<uint8_t>(w));
        sum = static_cast<uint16_t>(sum + w);
    }
    sum = static_cast<uint16_t>(sum + sum_delta);
    f.push_back(static_cast<uint8_t>(sum >> 8));
    f.push_back(static_cast<uint8_t>(sum));
    return f;
}

}  // namespace fakehead
