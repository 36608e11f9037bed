// The fake head's text console: the lines the firmware types through the
// redirect mode (eng, vbs, foc, set) and the replies a head prints, as
// protocol-1 unsolicited text messages (id 64). Written from the console's
// command and reply forms alone.
#pragma once
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/FAKEHEAD.h"

namespace fakehead {

class Console {
  public:
    bool silent = false;            // takes lines, prints nothing
    bool fail_next = false;         // the next command prints an error line and the failure line
    std::vector<std::string> lines; // every line typed, without the carriage return
    std::map<std::string, std::string> values = {{"lrt", "300"}, {"brt", "45"}, {"dpi", "2400"}};
    std::string reflectivity = "0.342";

    // Text of a redirect request (id 65) in; the printed reply text out.
    std::string Type(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c != '\r') {
                pending_ += c;
                continue;
            }
            lines.push_back(pending_);
            out += Line(pending_);
            pending_.clear();
        }
        return out;
    }

    // Looks at the firmware's new frames and answers typed text with unsolicited
    // console output of `head`.
    Bytes Serve(Head& head) {
        const auto frames = head.Frames();
        Bytes out;
        for (; seen_ < frames.size(); ++seen_) {
            const Frame& f = frames[seen_];
            if (f.channel != 0 || f.data.size() < 4 || f.data[0] != 0 || f.data[1] != 65) continue;
            const std::string reply = Type(std::string(f.data.begin() + 4, f.data.end()));
            if (reply.empty() || silent) continue;
            // A link frame carries at most 132 bytes: the text goes out in
            // messages of 128 characters after the 4-byte header.
            for (size_t at = 0; at < reply.size(); at += 128) {
                Bytes msg = {0, 64, 0, 0};
                msg.insert(msg.end(), reply.begin() + static_cast<long>(at),
                           reply.begin() + static_cast<long>(std::min(reply.size(), at + 128)));
                const Bytes frame = head.Unsolicited(msg);
                out.insert(out.end(), frame.begin(), frame.end());
            }
        }
        return out;
    }

  private:
    std::string pending_;
    size_t seen_ = 0;

    static std::string Ok() { return "*** Command Success ***\r\n"; }

    std::string Line(const std::string& l) {
        if (fail_next) {
            fail_next = false;
            return "Bad argument '" + l + "'\r\n*** Command Failure ***\r\n";
        }
        if (l == "eng" || l == "vbs disable all" || l == "foc laser 1" || l == "foc laser 0") return Ok();
        if (l == "foc cal reflect") return "Reflectivity = " + reflectivity + "\r\n" + Ok();
        char name[32] = {}, value[128] = {};
        int slot = 0;
        if (std::sscanf(l.c_str(), "set h1c %31s %127s", name, value) >= 1 ||
            std::sscanf(l.c_str(), "set sys %31s %127s", name, value) >= 1) {
            if (value[0] != 0) {
                values[name] = value;
                return Ok();
            }
            return std::string(name) + "   " + values[name] + "  (setting)\r\n" + Ok();
        }
        if (std::sscanf(l.c_str(), "set med %d %31s %127s", &slot, name, value) >= 2) {
            const std::string key = std::string(name) + "[" + std::to_string(slot) + "]";
            if (value[0] != 0) {
                values[key] = value;
                return Ok();
            }
            const auto it = values.find(key);
            return key + "  " + (it == values.end() ? "0" : it->second) + " \r\n" + Ok();
        }
        return "Unknown command '" + l + "'\r\n*** Command Failure ***\r\n";
    }
};

}  // namespace fakehead
