// A fake exposure head for tests, written from the head link's wire format
// alone: it decodes the firmware's frames (0x10, type, header, [length],
// stuffed data, complemented sum), acknowledges them with its own sequence
// bits, and answers channel-0 requests from a table of rows
// {request bytes, answer, delay, fault}. Faults: no acknowledgement, a bad
// checksum, a repeated sequence bit, or a break instead of an answer.
// Protocol-0 requests are checked against their wire layout (payload length
// and the fixed fields of each request code) before any row is looked at; a
// request that does not fit is refused with the head's "unsupported" status
// and kept in `refused`. A test can also make the head refuse value writes.
// It has no firmware headers: bytes in, bytes out.
#pragma once
#include <cstdint>
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace fakehead {

using Bytes = std::vector<uint8_t>;

enum Fault { kNoFault, kNoAck, kBadChecksum, kRepeatBit, kBreak };

struct Row {
    Bytes request;   // matched against the start of the request's data
    Bytes answer;    // data of the channel-0 answer (empty: ack only)
    int delay = 0;   // answers held back this many frames of the firmware
    Fault fault = kNoFault;
    bool used = false;
};

// One frame's bytes, stuffed.
inline Bytes Encode(int channel, int sequence, int ack, const Bytes& data, bool bad_sum = false) {
    Bytes out = {0x10};
    const size_t n = data.size();
    const uint8_t type = n > 31 ? 2 : 1;
    out.push_back(type);
    uint8_t sum = 0;
    auto put = [&](uint8_t b) {
        if (b == 0x10) out.push_back(0x10);
        out.push_back(b);
        sum = static_cast<uint8_t>(sum + b);
    };
    const uint8_t bits = static_cast<uint8_t>((channel << 7) | (sequence << 6) | (ack << 5));
    if (type == 1) {
        put(static_cast<uint8_t>(bits | n));
    } else {
        put(static_cast<uint8_t>(bits | ((n >> 8) & 0x1F)));
        put(static_cast<uint8_t>(n & 0xFF));
    }
    for (uint8_t b : data) put(b);
    out.push_back(static_cast<uint8_t>(~sum ^ (bad_sum ? 1 : 0)));
    return out;
}

struct Frame {
    int channel, sequence, ack;
    Bytes data;
};

class Head {
  public:
    std::vector<Row> rows;
    std::vector<Frame> frames;      // every good frame the firmware sent
    int checksum_errors = 0;
    bool acknowledge = true;
    // Parameter memory for protocol-0 requests 0x43 (read), 0x44 (write) and
    // 0x45 (store) when no row matches: per (group, block, copy) a block of
    // little-endian words, read out as big-endian units (4 bytes, a last 2).
    bool memory = false;
    Bytes default_answer;  // for channel-0 requests no row matches (empty: ack only)
    // Protocol-0 answers by request code, each given every time no row or
    // memory answer matches (before `default_answer`).
    std::map<uint8_t, Bytes> answers;
    // The write laser as a head keeps it: the mode code (0 off, 1 on, 3 idle,
    // 7 standby) and power (mW) of the last write-laser mode request, which
    // that request's answer and the write-laser information report.
    bool laser = false;
    uint8_t laser_mode = 0;
    uint16_t laser_power = 0;
    // The edge detector: it cannot see the plate, so once edge mode is on
    // (0x38 with 2 or 5; off with 1) the edge information first reports no
    // edge (as the search starts), then the head over the media past one edge
    // (the plate edge the firmware's plant puts under every search).
    bool edge = false;
    bool edge_on = false;
    int edge_reads = 0;
    bool protocol1 = false;  // answers echo the request's transaction number (bytes 2-3)
    std::map<std::tuple<int, int, int>, Bytes> blocks;
    int memory_reads = 0;
    std::vector<Bytes> writes;  // payloads of 0x44 and 0x45, in order
    // Protocol-0 requests checked against their layout (off: anything goes).
    bool wire_check = true;
    uint8_t refusal = 6;        // status byte answered to a request that does not fit
    std::vector<Bytes> refused;  // requests refused for their layout
    // Non-zero: value writes (0x44 parameter memory write, 0x78 parameter
    // write) are answered with this status byte.
    uint8_t write_refusal = 0;

    // Whether a protocol-0 request (lead byte, code, payload) fits its layout.
    static bool WireFits(const Bytes& d) {
        if (d.size() < 2 || d[0] != 0x00) return false;
        const size_t n = d.size() - 2;
        auto at = [&d](size_t i) { return d[2 + i]; };
        auto u16at = [&d](size_t i) { return static_cast<unsigned>(d[2 + i] << 8 | d[3 + i]); };
        switch (d[1]) {
            case 0x21: case 0x23: case 0x26: case 0x27: case 0x2A: case 0x2C: case 0x2D: case 0x2F:
            case 0x33: case 0x36: case 0x3A: case 0x48: case 0x62: case 0x6D: case 0x72: case 0x74:
            case 0x75: case 0x76: case 0x7A: case 0x7F: case 0x84: case 0x85:
                return n == 0;
            case 0x20: return n == 1 && at(0) >= 1 && at(0) <= 3;
            case 0x22: case 0x42: case 0x4E: case 0x60: case 0x73: case 0x77: case 0x7C: case 0x7D:
                return n == 1;
            case 0x24: case 0x3B: case 0x55: case 0x59: case 0x69: return n == 1 && at(0) <= 1;
            case 0x28: case 0x35: case 0x58: case 0x70: return n == 2;
            case 0x29: return n == 3 && (at(0) == 0 || at(0) == 1 || at(0) == 3 || at(0) == 7);
            case 0x2B: return n == 11 && (at(0) <= 4 || at(0) == 6);
            case 0x34: return n == 1 && (at(0) == 0 || at(0) == 2 || at(0) == 3);
            case 0x38: return n == 1 && (at(0) == 1 || at(0) == 2 || at(0) == 5);
            case 0x3D: return n == 5 && at(2) == 2;
            case 0x3E: case 0x41: return n == 3;
            case 0x3F: return n == 2;
            case 0x40: return n == 9 && at(0) == 0;
            case 0x43: return n == 6 && at(3) >= 2 && at(3) <= 12 && at(3) % 2 == 0;
            case 0x44: return n == 7 || n == 9;
            case 0x45: return n == 2;
            case 0x46: return n == 5 && at(0) == 1 && at(2) == 2;
            case 0x47: return n == 3 && at(0) == 1 && at(2) == 2;
            case 0x49: return n == 8 && at(0) <= 1 && at(1) <= 1 && at(3) <= 1 && at(7) == 0;
            case 0x50:
                return n == 12 && at(7) == 0 && at(8) == 0 && at(9) == 0 && at(10) == 0 && at(11) == 0;
            case 0x51: case 0x52: return n == 5;
            case 0x5B: return n == 1 && (at(0) == 7 || at(0) == 8 || at(0) == 9 || at(0) == 11 || at(0) == 12);
            case 0x5D: return n == 1 && (at(0) == 1 || at(0) == 2);
            case 0x5F: case 0x67: return (d[1] == 0x5F ? n == 1 : n == 3) && (at(0) == 1 || at(0) == 2);
            case 0x61: return n == 9;
            case 0x6A: return n >= 1 && n <= 128;
            case 0x71: return n == 4;
            case 0x78: return n == 4 || n == 6;
            case 0x79: return n == 4 && (u16at(2) == 2 || u16at(2) == 4);
            case 0x80: return n == 2;  // the offer 0xFFFF, then the chosen version
            case 0x83: return n == 3 && at(2) == 2;
            default: return false;
        }
    }

    uint8_t* At(int group, int block, int copy, size_t offset, size_t n) {
        Bytes& b = blocks[{group, block, copy}];
        if (b.size() < offset + n) b.resize(offset + n);
        return b.data() + offset;
    }

    // Bytes from the firmware; answers what the head sends back.
    Bytes Feed(const uint8_t* bytes, size_t count) {
        std::lock_guard<std::mutex> guard(lock_);
        Bytes out;
        for (size_t i = 0; i < count; ++i) Byte(bytes[i], out);
        return out;
    }
    // An unsolicited message on channel 1.
    Bytes Unsolicited(const Bytes& data) {
        std::lock_guard<std::mutex> guard(lock_);
        Bytes out;
        Append(out, Encode(1, tx_seq_[1], rx_last_[1], data));
        tx_seq_[1] ^= 1;
        return out;
    }
    // Splits marked line bytes: plain bytes go to `bytes`, each break calls
    // `on_break` at its place.
    template <typename B, typename F>
    static void Unmark(const Bytes& line, B&& bytes, F&& on_break) {
        Bytes plain;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == 0xFF && i + 1 < line.size() && line[i + 1] == 0xFF) {
                plain.push_back(0xFF);
                ++i;
            } else if (line[i] == 0xFF && i + 2 < line.size() && line[i + 1] == 0 && line[i + 2] == 0) {
                bytes(plain);
                plain.clear();
                on_break();
                i += 2;
            } else {
                plain.push_back(line[i]);
            }
        }
        bytes(plain);
    }
    // The link as a head starts it after its reset: framing and sequence
    // bits fresh, nothing held back (rows and memory kept).
    void LinkReset() {
        std::lock_guard<std::mutex> guard(lock_);
        state_ = 0;
        dle_ = false;
        rx_last_[0] = rx_last_[1] = 0;
        tx_seq_[0] = tx_seq_[1] = 0;
        held_.clear();
    }
    // Back to a fresh head (rows, memory and bits cleared).
    void Reset() {
        std::lock_guard<std::mutex> guard(lock_);
        rows.clear();
        frames.clear();
        checksum_errors = 0;
        acknowledge = true;
        memory = false;
        default_answer.clear();
        answers.clear();
        laser = false;
        laser_mode = 0;
        laser_power = 0;
        edge = false;
        edge_on = false;
        edge_reads = 0;
        protocol1 = false;
        blocks.clear();
        memory_reads = 0;
        writes.clear();
        wire_check = true;
        refusal = 6;
        refused.clear();
        write_refusal = 0;
        state_ = 0;
        dle_ = false;
        rx_last_[0] = rx_last_[1] = 0;
        tx_seq_[0] = tx_seq_[1] = 0;
        held_.clear();
    }
    std::vector<Frame> Frames() {
        std::lock_guard<std::mutex> guard(lock_);
        return frames;
    }

  private:
    std::mutex lock_;
    int state_ = 0;
    bool dle_ = false;
    int type_ = 0;
    uint8_t header_ = 0;
    size_t length_ = 0;
    uint8_t sum_ = 0;
    Bytes data_;
    int rx_last_[2] = {0, 0};  // last sequence bit taken from the firmware
    int tx_seq_[2] = {0, 0};   // next sequence bit of our own data frames
    std::deque<std::pair<int, Bytes>> held_;
    Row memory_row_;

    Bytes Memory(const Bytes& d) {
        const uint8_t code = d[1];
        if (code == 0x43 && d.size() >= 8) {
            ++memory_reads;
            const int size = d[5];
            const size_t item = static_cast<size_t>(d[6] << 8 | d[7]);
            const uint8_t* m = At(d[2], d[3], d[4], item, size);
            Bytes a = {0x40, 0x00};
            for (int i = 0; i < size;) {
                const int unit = size - i >= 4 ? 4 : 2;
                for (int k = unit - 1; k >= 0; --k) a.push_back(m[i + k]);
                i += unit;
            }
            return a;
        }
        if (code == 0x44 && d.size() >= 9) {
            writes.push_back(Bytes(d.begin() + 2, d.end()));
            const size_t item = static_cast<size_t>(d[5] << 8 | d[6]);
            const size_t n = d.size() - 7;
            uint8_t* m = At(d[2], d[3], d[4], item, n);
            for (size_t k = 0; k < n; ++k) m[k] = d[7 + n - 1 - k];
            return {0x40, 0x00};
        }
        if (code == 0x45 && d.size() >= 4) {
            writes.push_back(Bytes(d.begin() + 2, d.end()));
            return {0x40, 0x00};
        }
        return {};
    }

    // 0x29 sets the mode and is answered "set" (1) with the power; 0x48
    // reports the mode (byte 10) and power (bytes 2-3).
    Bytes Laser(const Bytes& d) {
        if (d[1] == 0x29 && d.size() >= 5) {
            laser_mode = d[2];
            laser_power = static_cast<uint16_t>(d[3] << 8 | d[4]);
            return {0x40, 0x00, 1, 0, static_cast<uint8_t>(laser_power >> 8), static_cast<uint8_t>(laser_power)};
        }
        Bytes a = {0x40, 0x00, 0, 0, static_cast<uint8_t>(laser_power >> 8), static_cast<uint8_t>(laser_power)};
        a.resize(2 + 12);
        a[2 + 10] = laser_mode;
        return a;
    }

    void Byte(uint8_t c, Bytes& out) {
        if (dle_ && (c == 1 || c == 2) && state_ >= 2) state_ = 1;
        switch (state_) {
            case 0:
                if (c == 0x10) state_ = 1;
                return;
            case 1:
                dle_ = false;
                if (c != 1 && c != 2) {
                    state_ = 0;
                    return;
                }
                type_ = c;
                sum_ = 0;
                data_.clear();
                state_ = 2;
                return;
            case 5:
                sum_ = static_cast<uint8_t>(sum_ + c);
                state_ = 0;
                if (sum_ != 0xFF) {
                    ++checksum_errors;
                    return;
                }
                Complete(out);
                return;
            default:
                if (c == 0x10 && !dle_) {
                    dle_ = true;
                    return;
                }
                dle_ = false;
                sum_ = static_cast<uint8_t>(sum_ + c);
                if (state_ == 2) {
                    header_ = c;
                    if (type_ == 1) {
                        length_ = c & 0x1F;
                        state_ = length_ == 0 ? 5 : 4;
                    } else {
                        length_ = static_cast<size_t>(c & 0x1F) << 8;
                        state_ = 3;
                    }
                } else if (state_ == 3) {
                    length_ |= c;
                    state_ = length_ == 0 ? 5 : 4;
                } else {
                    data_.push_back(c);
                    if (data_.size() >= length_) state_ = 5;
                }
                return;
        }
    }

    void Complete(Bytes& out) {
        const int ch = header_ >> 7;
        const int seq = (header_ >> 6) & 1;
        frames.push_back({ch, seq, (header_ >> 5) & 1, data_});
        if (data_.empty()) return;  // an acknowledgement only
        if (!acknowledge) return;
        const bool fresh = seq != rx_last_[ch];
        if (!fresh) {  // a repeat: acknowledge again
            Append(out, Encode(ch, tx_seq_[ch] ^ 1, rx_last_[ch], {}));
            return;
        }
        Row* row = nullptr;
        if (ch == 0 && !protocol1 && data_.size() >= 1 && data_[0] == 0x00) {
            const bool fits = !wire_check || WireFits(data_);
            if (!fits) refused.push_back(data_);
            const bool write = data_.size() >= 2 && (data_[1] == 0x44 || data_[1] == 0x78);
            if (!fits || (write && write_refusal != 0)) {
                memory_row_ = Row{data_, {0x40, fits ? write_refusal : refusal}};
                row = &memory_row_;
            }
        }
        for (Row& r : rows) {
            if (row != nullptr) break;
            if (r.used || r.request.size() > data_.size()) continue;
            if (std::equal(r.request.begin(), r.request.end(), data_.begin())) {
                row = &r;
                break;
            }
        }
        Bytes memory_answer;
        if (row == nullptr && ch == 0 && memory && data_.size() >= 2 && data_[0] == 0x00) {
            memory_answer = Memory(data_);
            if (!memory_answer.empty()) {
                memory_row_ = Row{data_, memory_answer};
                row = &memory_row_;
            }
        }
        if (row == nullptr && ch == 0 && laser && data_.size() >= 2 && data_[0] == 0x00 &&
            (data_[1] == 0x29 || data_[1] == 0x48)) {
            memory_row_ = Row{data_, Laser(data_)};
            row = &memory_row_;
        }
        if (row == nullptr && ch == 0 && edge && data_.size() >= 3 && data_[0] == 0x00 && data_[1] == 0x38) {
            edge_on = data_[2] != 1;
            edge_reads = 0;
        }
        if (row == nullptr && ch == 0 && edge && data_.size() == 2 && data_[0] == 0x00 && data_[1] == 0x85) {
            const uint8_t seen = edge_on && edge_reads++ > 0 ? 1 : 0;
            memory_row_ = Row{data_, {0x40, 0x00, seen, 0, seen, 0, 0, 0, 0}};
            row = &memory_row_;
        }
        if (row == nullptr && ch == 0 && data_.size() >= 2 && data_[0] == 0x00) {
            const auto it = answers.find(data_[1]);
            if (it != answers.end()) {
                memory_row_ = Row{data_, it->second};
                row = &memory_row_;
            }
        }
        if (row == nullptr && ch == 0 && !default_answer.empty()) {
            memory_row_ = Row{data_, default_answer};
            row = &memory_row_;
        }
        if (row != nullptr && row->fault == kNoAck) {
            row->used = true;
            return;
        }
        rx_last_[ch] = seq;
        // Answers whose delay ran out go first.
        for (auto it = held_.begin(); it != held_.end();) {
            if (--it->first <= 0) {
                Append(out, DataFrame(0, it->second, kNoFault));
                it = held_.erase(it);
            } else {
                ++it;
            }
        }
        if (ch != 0 || row == nullptr) {
            Append(out, Encode(ch, tx_seq_[ch] ^ 1, rx_last_[ch], {}));
            return;
        }
        row->used = true;
        if (row->fault == kBreak) {
            Append(out, Encode(ch, tx_seq_[ch] ^ 1, rx_last_[ch], {}));
            out.insert(out.end(), {0xFF, 0x00, 0x00});  // a break, as the line marks it
            return;
        }
        if (row->answer.empty()) {
            Append(out, Encode(ch, tx_seq_[ch] ^ 1, rx_last_[ch], {}));
            return;
        }
        if (row->delay > 0) {
            Append(out, Encode(ch, tx_seq_[ch] ^ 1, rx_last_[ch], {}));
            held_.emplace_back(row->delay, row->answer);
            return;
        }
        Bytes answer = row->answer;
        if (protocol1 && answer.size() >= 4 && data_.size() >= 4) {
            answer[2] = data_[2];
            answer[3] = data_[3];
        }
        Append(out, DataFrame(0, answer, row->fault));
    }

    Bytes DataFrame(int ch, const Bytes& data, Fault fault) {
        if (fault == kRepeatBit) {
            // The same frame twice: the second carries a bit already taken.
            Bytes f = Encode(ch, tx_seq_[ch], rx_last_[ch], data);
            tx_seq_[ch] ^= 1;
            Bytes twice = f;
            twice.insert(twice.end(), f.begin(), f.end());
            return twice;
        }
        Bytes f = Encode(ch, tx_seq_[ch], rx_last_[ch], data, fault == kBadChecksum);
        if (fault != kBadChecksum) tx_seq_[ch] ^= 1;
        return f;
    }
    // The line's marking (termios PARMRK): a 0xFF byte travels as FF FF, a
    // break as FF 00 00.
    static void Append(Bytes& out, const Bytes& more) {
        for (uint8_t b : more) {
            if (b == 0xFF) out.push_back(0xFF);
            out.push_back(b);
        }
    }
};

// A head's parameter memory as it leaves the factory: {group, block,
// byte offset, size, value} of every value that is not 0 (fixed-point values
// in thousandths), per media slot for group 2. A head that answered zeros
// here would have its slots' surface reflectivity, drum speed, surface
// velocity and stroke width loaded as 0 into the firmware's store, which no
// plot takes.
struct DefaultValue {
    int group, block, offset, size;
    int32_t value;
};
inline constexpr DefaultValue kHeadDefaults[] = {
    {0, 0, 10, 2, 224},     // "swidth"
    {0, 0, 28, 2, -20},     // "fmod"
    {0, 0, 50, 2, 27300},   // "nomlsrcur"
    {0, 0, 52, 2, 112},     // "swidthn"
    {0, 0, 54, 2, 56},      // "soffsetn"
    {0, 0, 56, 2, 25000},   // "casehigh"
    {0, 0, 58, 2, 21000},   // "caselow"
    {0, 0, 60, 2, 30000},   // "humidity"
    {2, 0, 66, 4, 2770},    // "sv"
    {2, 0, 70, 4, 2770},    // "svn"
    {2, 0, 74, 4, 150000},  // "ds"
    {2, 0, 78, 2, 10000},   // "wpower"
    {2, 0, 84, 4, 150000},  // "dsn"
    {2, 0, 88, 2, 10000},   // "wpowern"
    {2, 0, 90, 4, 170000},  // "sens"
    {2, 0, 96, 2, 10000},   // "wpowere"
    {2, 0, 100, 2, 100},    // "sr"
    {2, 0, 104, 2, 224},    // "swidth"
    {2, 0, 108, 2, 112},    // "swidthn"
    {2, 0, 110, 2, 56},     // "soffsetn"
    {2, 0, 114, 2, 5000},   // "fheadcal"
};

// The head the fakehead program serves: a protocol-0 head of `type` that
// answers the version query (1.95), the capability probe and its head
// information (build Release, serial number "FH0001", model 0), refuses baud
// and protocol negotiation as not supported (105), keeps a parameter memory
// that holds a head's defaults (its 16 media slots alike, none named) and
// its type where the firmware reads them, keeps its write laser (each mode
// request answered "set", the information reporting it) and its edge mode
// (see `edge`), answers every
// parameter read with 0, every other request whose answer carries data with
// that answer's layout filled with zeros, and takes the rest with a plain
// success. Rows put in front of these answer first.
inline void Protocol0Head(Head& head, uint8_t type) {
    constexpr uint8_t kNotSupported = 105;
    head.memory = true;
    for (const DefaultValue& d : kHeadDefaults) {
        for (int copy = 1; copy <= (d.group == 2 ? 16 : 1); ++copy) {
            uint8_t* at = head.At(d.group, d.block, copy, static_cast<size_t>(d.offset), static_cast<size_t>(d.size));
            for (int i = 0; i < d.size; ++i) at[i] = static_cast<uint8_t>(static_cast<uint32_t>(d.value) >> (8 * i));
        }
    }
    head.At(0, 1, 1, 94, 2)[0] = type;
    head.default_answer = {0x40, 0x00};
    head.laser = true;
    head.edge = true;
    // Payload bytes of the answers that carry data, by request code.
    const std::pair<uint8_t, size_t> sized[] = {
        {0x26, 2}, {0x27, 2}, {0x28, 2}, {0x2A, 4},  {0x2B, 4}, {0x2C, 8},  {0x2D, 2}, {0x2F, 2},
        {0x33, 4}, {0x35, 2}, {0x36, 3}, {0x3A, 3},  {0x3E, 3}, {0x40, 4},  {0x42, 2}, {0x47, 2},
        {0x4E, 2}, {0x51, 5}, {0x52, 1}, {0x5B, 8},  {0x5D, 1}, {0x60, 5},  {0x62, 16}, {0x6D, 5},
        {0x74, 7}, {0x76, 2}, {0x83, 2}, {0x85, 7},
    };
    for (const auto& [code, size] : sized) {
        Bytes a = {0x40, 0x00};
        a.resize(2 + size);
        head.answers[code] = a;
    }
    for (int i = 0; i < 256; ++i) {
        head.rows.push_back({{0x00, 0x21}, {0x40, 0x00, 1, 95, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
        head.rows.push_back({{0x00, 0x84}, {0x40, 0x00}});
        head.rows.push_back({{0x00, 0x79}, {0x40, 0x00, 0, 0, 0, 0}});
        head.rows.push_back({{0x00, 0x71}, {0x40, kNotSupported}});
        head.rows.push_back({{0x00, 0x80}, {0x40, kNotSupported}});
        head.rows.push_back({{0x00, 0x7F},
                             {0x40, 0x00, type, 3, 0, 1, 0, 95, 0, 0, 'F', 'H', '0', '0', '0', '1', 0, 0, 0}});
    }
}

}  // namespace fakehead
