// The fake head as a program: serves the head link on a pseudo-terminal whose
// slave path it prints as "PTY <path>" on its first line, until its standard
// input closes. Each line on its standard input is the head's power-up: it
// sends the break and the "initialisation complete" status a head sends once
// its reset line is released (a pseudo-terminal carries no reset line, so
// whoever runs it says when). It is a protocol-0 head of type 3 that answers
// the version query (1.95), the capability probe and its head information,
// refuses baud and protocol negotiation as not supported, keeps a parameter
// memory (where its type lies; the old --memory switch is still taken), its
// write laser and its edge mode, answers each other request that carries
// data with its answer's layout, and takes the rest with a plain success. Lines typed to its console
// (redirect text) are answered "<line>: done" and its prompt "cv2~"; the line
// "exit" answers "bye" and hands the console back (a redirect event).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "FAKEHEADPTY.h"

int main(int argc, char** argv) {
    fakehead::Head head;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--memory") == 0) continue;
        std::fprintf(stderr, "usage: fakehead [--memory]\n");
        return 2;
    }
    fakehead::Protocol0Head(head, 3);
    size_t seen = 0;
    std::string typed;
    fakehead::PtyHead pty([&](const uint8_t* bytes, size_t count) {
        fakehead::Bytes out = head.Feed(bytes, count);
        const auto frames = head.Frames();
        for (; seen < frames.size(); ++seen) {
            const fakehead::Frame& f = frames[seen];
            if (f.channel != 0 || f.data.size() < 3 || f.data[0] != 0x00 || f.data[1] != 0x6A) continue;
            for (size_t i = 2; i < f.data.size(); ++i) {
                if (f.data[i] != '\r') {
                    typed += static_cast<char>(f.data[i]);
                    continue;
                }
                const bool leave = typed == "exit";
                const std::string reply = leave ? std::string("bye\r\n") : typed + ": done\r\ncv2~";
                typed.clear();
                fakehead::Bytes msg = {0xC0, 0x06};  // redirect text
                msg.insert(msg.end(), reply.begin(), reply.end());
                fakehead::Bytes frame = head.Unsolicited(msg);
                out.insert(out.end(), frame.begin(), frame.end());
                if (!leave) continue;
                frame = head.Unsolicited({0xC0, 0x05});  // redirect event: the console goes back
                out.insert(out.end(), frame.begin(), frame.end());
            }
        }
        return out;
    });
    if (pty.Path().empty()) return 1;
    std::printf("PTY %s\n", pty.Path().c_str());
    std::fflush(stdout);
    char buffer[64];
    ssize_t n = 0;
    while ((n = read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
        if (std::memchr(buffer, '\n', static_cast<size_t>(n)) == nullptr) continue;
        head.LinkReset();
        pty.Write({0xFF, 0x00, 0x00});                         // the break, as the line marks it
        pty.Write(head.Unsolicited({0xC0, 0x01, 0x00, 0x00}));  // status: initialisation complete
    }
    return 0;
}
