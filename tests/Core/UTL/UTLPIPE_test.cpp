// Named-pipe link: name and path building, the open checks, the two ends
// finding each other with swapped names, write statuses, reconnection after
// the peer leaves, recovery of a link whose first connection failed, and the
// byte queue with its logs. The link's receive thread is a host thread: the
// tests wait for it with deadlines, never with fixed sleeps.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KRNPORT.h"
#include "support/TEMPDIR.h"

namespace {

// Bytes received by the links' callbacks, per context.
std::mutex g_lock;
// Signalled under g_lock after each received byte, so that WaitReceived can sleep between bytes
// instead of polling.
std::condition_variable g_changed;
// The context given when a link is opened is the index here, so only 0 to 3 may be used. The text
// is never cleared and context 0 serves several tests: wait for a text that no earlier test in the
// same process has received.
std::string g_received[4];

// Called on the link's receive thread while the test thread may be reading the same string, hence
// the lock.
void Receive(UNSIGNED context, u8 byte) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_received[context] += static_cast<char>(byte);
    g_changed.notify_all();
}

// The condition is checked before the first sleep, so bytes that came in before the call count as
// well. It searches for the text anywhere in what was received and returns false after 5 s.
bool WaitReceived(UNSIGNED context, const std::string& text) {
    std::unique_lock<std::mutex> guard(g_lock);
    return g_changed.wait_for(guard, std::chrono::seconds(5), [&] {
        return g_received[context].find(text) != std::string::npos;
    });
}

// Polls a condition on the host until it holds or 5 s pass.
bool Eventually(const std::function<bool()>& condition, int seconds = 5) {
    // The steady clock keeps the deadline right even if the host's wall clock is set during the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tried before the deadline is looked at, so it is evaluated at least once,
    // and a condition that already holds returns without sleeping.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A peer program's end: a plain client of a socket path.
int PeerConnect(const std::string& path) {
    // The caller owns the returned descriptor and must close it; closing it is also how the tests
    // make a peer leave. A failed connection gives -1, with the socket already closed.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The structure was zeroed and one byte is held back, so the path stays terminated even if it
    // is cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Returns early with what it has when the other end closes, on an error or on a timeout, so a loss
// shows up as a failed comparison. It may return more than want, because a read takes whatever is
// there up to 256 bytes.
std::string PeerRead(int fd, size_t want) {
    std::string got;
    // The limit applies to each read, not to the whole call; without it a missing byte would hang
    // the test.
    timeval limit = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[256];
    while (got.size() < want) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

class UtlPipe : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only the kernel services are started, not the monitor, so the list of links is empty
        // until a test opens one.
        KRN_Boot(0, nullptr, [](void* memory) { NUC_Initialize(memory); }, KRN_CLOCK_VIRTUAL);
    }
    // A prefix and a callback exclude each other here: with a prefix the callback is null, so
    // received bytes go to the link's queue and log files are written under that prefix.
    static u16 Open(const char* destination, const char* source, UNSIGNED context, UTL_PipeLink** link,
                    const char* prefix = nullptr) {
        return UTL_PipeOpen(destination, ".", source, 10000, 180, prefix ? nullptr : Receive, context, prefix, link);
    }
    // The state changes on the link's own thread, so it has to be waited for. State 0 means
    // connected; every other value is a status such as UTL_PIPE_CONNECTING.
    static bool StateIs(UTL_PipeLink* link, u16 state) {
        return Eventually([&] { return UTL_PipeStateGet(link) == state; });
    }
    TempDir dir_;
};

// ---- Names ---------------------------------------------------------------------------------------

TEST(UtlPipeNames, PipeNamesAndSocketPaths) {
    // The two builders have separate statuses because they can disagree on the same input: the
    // name for computer HOST is well formed, but no socket path is built for it.
    struct Case {
        const char* computer;
        const char* first;
        const char* second;
        u32 size;
        u16 name_status;
        const char* name;
        u16 path_status;
        const char* path;
    };
    // In the 13-byte rows, "\\.\pipe\A_B" is 12 characters and its terminator fills the buffer.
    // With "AB" the name needs 14 bytes and fails, while the path "./pipe/AB_B" needs only 12 and
    // still fits.
    const Case cases[] = {
        {".", "ZUL", "WS-ASCII", 256, 0, "\\\\.\\pipe\\ZUL_WS-ASCII", 0, "./pipe/ZUL_WS-ASCII"},
        {".", "WS-ASCII", "ZUL", 256, 0, "\\\\.\\pipe\\WS-ASCII_ZUL", 0, "./pipe/WS-ASCII_ZUL"},
        {".", "A", "B", 13, 0, "\\\\.\\pipe\\A_B", 0, "./pipe/A_B"},  // 12 characters fit 13 bytes
        {".", "AB", "B", 13, UTL_PIPE_NAME_TOO_SMALL, "", 0, "./pipe/AB_B"},
        {"HOST", "A", "B", 64, 0, "\\\\HOST\\pipe\\A_B", UTL_PIPE_DEST_INVALID, ""},  // no remote pipes here
    };
    for (const Case& c : cases) {
        // Zeroed for each row, so an empty string after a failure shows that no partial name was
        // left behind.
        char name[256] = {};
        EXPECT_EQ(c.name_status, UTL_PipeNameBuild(name, c.size, c.computer, c.first, c.second)) << c.name;
        EXPECT_STREQ(c.name, name);
        char path[256] = {};
        EXPECT_EQ(c.path_status, UTL_PipePathBuild(path, c.size, c.computer, c.first, c.second)) << c.path;
        EXPECT_STREQ(c.path, path);
    }
}

// ---- Open ----------------------------------------------------------------------------------------

TEST_F(UtlPipe, OpenRefusesBadArgumentsAndDuplicates) {
    UTL_PipeLink* link = nullptr;
    // 56 characters are over the length limit. That is reported as a bad parameter, unlike an
    // empty name or one with forbidden characters, which gets the source's own status.
    const std::string long_source(56, 'S');
    struct Case {
        const char* destination;
        const char* source;
        bool with_result;
        u16 status;
    };
    // Source and destination become part of a file name under "pipe", so separators and ".." are
    // refused in them; they could otherwise lead out of that directory.
    const Case cases[] = {
        {"WS-ASCII", "ZUL", false, UTL_INVALID_PARAMETER},
        {nullptr, "ZUL", true, UTL_INVALID_PARAMETER},
        {"WS-ASCII", nullptr, true, UTL_INVALID_PARAMETER},
        {"WS-ASCII", long_source.c_str(), true, UTL_INVALID_PARAMETER},
        {"WS-ASCII", "", true, UTL_PIPE_SOURCE_INVALID},
        {"WS-ASCII", "Z\\UL", true, UTL_PIPE_SOURCE_INVALID},
        {"WS-ASCII", "../ZUL", true, UTL_PIPE_SOURCE_INVALID},
        {"..", "ZUL", true, UTL_PIPE_DEST_INVALID},
        {"WS/ASCII", "ZUL", true, UTL_PIPE_DEST_INVALID},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.status, UTL_PipeOpen(c.destination, ".", c.source, 10000, 180, Receive, 0, nullptr,
                                         c.with_result ? &link : nullptr))
            << (c.source ? c.source : "null");
    UTL_PipeLink* none = nullptr;
    EXPECT_EQ(UTL_LIST_END, UTL_PipeFirstGet(&none));  // none of them was registered
    EXPECT_EQ(1u, UTL_PipeCmdAvailable(nullptr));  // "ntpipe" is installed by the first open

    ASSERT_EQ(0, Open("WS-ASCII", "ZUL", 0, &link));
    UTL_PipeLink* again = nullptr;
    // The same source and destination are already open. The walk below finds a single link, so the
    // refused second open added nothing to the list.
    EXPECT_EQ(UTL_PIPE_OPENED, Open("WS-ASCII", "ZUL", 0, &again));
    ASSERT_EQ(0, UTL_PipeFirstGet(&none));
    EXPECT_EQ(link, none);
    // The walking pointer is both input and output: it goes in as the current link and comes out
    // as the next one, or the call reports the end of the list.
    EXPECT_EQ(UTL_LIST_END, UTL_PipeNextGet(&none));
}

TEST_F(UtlPipe, FirstSideServesAndTheSwappedSideConnects) {
    UTL_PipeLink* first = nullptr;
    UTL_PipeLink* second = nullptr;
    ASSERT_EQ(0, Open("WS-ASCII", "ZUL", 1, &first));
    // No end with the swapped name exists yet, so this link creates its own end and waits there as
    // the server.
    EXPECT_EQ(UTL_PIPE_ROLE_SERVER, UTL_PipeRoleGet(first));
    EXPECT_STREQ("\\\\.\\pipe\\ZUL_WS-ASCII", UTL_PipeNameGet(first));
    EXPECT_EQ(UTL_PIPE_CONNECTING, UTL_PipeStateGet(first));
    struct stat st;
    // Directory and socket are both limited to the owner, so other users' programs cannot reach
    // the link.
    ASSERT_EQ(0, stat("pipe", &st));
    EXPECT_EQ(0700u, st.st_mode & 0777u);
    ASSERT_EQ(0, stat("pipe/ZUL_WS-ASCII", &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    // Writing before the peer has come.
    EXPECT_EQ(UTL_PIPE_CONNECTING, UTL_PipeWrite(first, "x", 1));

    // With the names swapped, this link looks for destination_source, which is ZUL_WS-ASCII, the
    // very end the first link serves. It therefore joins as client and reports that pipe's name as
    // its own.
    ASSERT_EQ(0, Open("ZUL", "WS-ASCII", 2, &second));
    EXPECT_EQ(UTL_PIPE_ROLE_CLIENT, UTL_PipeRoleGet(second));
    EXPECT_STREQ("\\\\.\\pipe\\ZUL_WS-ASCII", UTL_PipeNameGet(second));
    // The client is connected when the open returns. The server learns of it on its receive
    // thread, which is why its state is waited for and not read once.
    EXPECT_EQ(0, UTL_PipeStateGet(second));
    ASSERT_TRUE(StateIs(first, 0));
    // One peer at a time: a second one is told so in one line, then closed.
    {
        const int extra = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "pipe/ZUL_WS-ASCII");
        ASSERT_EQ(0, connect(extra, reinterpret_cast<sockaddr*>(&address), sizeof address));
        std::string told;
        char chunk[256];
        // Reads until the other side closes, so leaving the loop also shows that the extra
        // connection was ended and not merely told off.
        for (ssize_t n; (n = read(extra, chunk, sizeof chunk)) > 0;) told.append(chunk, static_cast<size_t>(n));
        close(extra);
        EXPECT_EQ("The monitor pipe is in use by another program: connection refused\n", told);
        EXPECT_EQ(0, UTL_PipeStateGet(first)) << "the connected peer keeps its link";
    }

    // The contexts cross over: what the first link writes arrives under context 2, and what the
    // second writes under context 1. The lengths leave out the terminating zero, so none is sent.
    EXPECT_EQ(0, UTL_PipeWrite(first, "help\r", 5));
    EXPECT_EQ(0, UTL_PipeWrite(second, "*** Command Complete\n", 21));
    EXPECT_TRUE(WaitReceived(2, "help\r"));
    EXPECT_TRUE(WaitReceived(1, "*** Command Complete\n"));

    const char* source = nullptr;
    const char* computer = nullptr;
    const char* destination = nullptr;
    // The names are given as this link was opened, source first, although the pipe it uses is
    // named the other way round.
    ASSERT_EQ(0, UTL_PipeNamesGet(second, &source, &computer, &destination));
    EXPECT_STREQ("WS-ASCII", source);
    EXPECT_STREQ(".", computer);
    EXPECT_STREQ("ZUL", destination);
    // Newest first.
    UTL_PipeLink* walk = nullptr;
    ASSERT_EQ(0, UTL_PipeFirstGet(&walk));
    EXPECT_EQ(second, walk);
    ASSERT_EQ(0, UTL_PipeNextGet(&walk));
    EXPECT_EQ(first, walk);
}

TEST_F(UtlPipe, WriteStatuses) {
    UTL_PipeLink* link = nullptr;
    ASSERT_EQ(0, Open("WS-ASCII", "ZUL", 0, &link));
    // 70000 bytes are over the limit of one write, while 65535 are accepted below. Static, so the
    // block is not on the stack and starts as zeros.
    static char big[70000];
    struct Case {
        UTL_PipeLink* link;
        const void* data;
        u32 length;
        u16 status;
    };
    // The link is still waiting for a peer here, yet bad arguments and an oversized block get
    // their own statuses: these checks come before the state check.
    const Case waiting[] = {
        {nullptr, "x", 1, UTL_INVALID_PARAMETER},
        {link, nullptr, 1, UTL_INVALID_PARAMETER},
        {link, big, 70000, UTL_PIPE_TOO_MUCH_DATA},
        {link, "x", 1, UTL_PIPE_CONNECTING},
    };
    for (const Case& c : waiting) EXPECT_EQ(c.status, UTL_PipeWrite(c.link, c.data, c.length));
    // The state getter returns its error in the same value as the state, so a caller must not take
    // every nonzero result for a link state.
    EXPECT_EQ(UTL_INVALID_PARAMETER, UTL_PipeStateGet(nullptr));

    const int peer = PeerConnect("pipe/ZUL_WS-ASCII");
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(StateIs(link, 0));
    EXPECT_EQ(UTL_PIPE_TOO_MUCH_DATA, UTL_PipeWrite(link, big, 70000));  // and nothing was sent
    // The refused block held zeros and this one holds 'b', so if any byte of the refused one had
    // gone out, the comparison below would fail.
    std::memset(big, 'b', 65535);
    // Written from a kernel task, while the short writes come from the test's host thread; both
    // kinds of caller are covered.
    KRN_RunAsTask([&] { EXPECT_EQ(0, UTL_PipeWrite(link, big, 65535)); });
    EXPECT_EQ(std::string(65535, 'b'), PeerRead(peer, 65535));
    close(peer);
    // The peer has gone: the link serves its end again, and writes are refused.
    ASSERT_TRUE(StateIs(link, UTL_PIPE_CONNECTING));
    EXPECT_EQ(UTL_PIPE_CONNECTING, UTL_PipeWrite(link, "x", 1));
}

TEST_F(UtlPipe, LinkTakesANewPeerAfterTheOldOneLeft) {
    UTL_PipeLink* link = nullptr;
    ASSERT_EQ(0, Open("WS-ASCII", "ZUL", 0, &link));
    for (int round = 0; round < 3; ++round) {
        const int peer = PeerConnect("pipe/ZUL_WS-ASCII");
        ASSERT_GE(peer, 0) << round;
        ASSERT_TRUE(StateIs(link, 0)) << round;
        // The round number makes each text unique. Context 0 keeps the text of earlier rounds, so
        // a fixed text would be found at once from the second round on.
        const std::string text = "round " + std::to_string(round) + "\r";
        ASSERT_EQ(static_cast<ssize_t>(text.size()), write(peer, text.data(), text.size()));
        EXPECT_TRUE(WaitReceived(0, text)) << round;
        EXPECT_EQ(0, UTL_PipeWrite(link, "ok\n", 3));
        EXPECT_EQ("ok\n", PeerRead(peer, 3));
        close(peer);
        // The next round may connect only after the link has noticed that this peer left; before
        // that a new connection would count as a second peer and be turned away.
        ASSERT_TRUE(StateIs(link, UTL_PIPE_CONNECTING)) << round;
    }
}

TEST_F(UtlPipe, AFailedFirstConnectionRecoversOnItsOwn) {
    // Something else holds the end's name: a live end of another process.
    ASSERT_EQ(0, mkdir("pipe", 0700));
    // A live end holds a lock on a file beside its socket. The lock belongs to this open of the
    // file, so it also blocks the link's own attempt although both run in one process.
    const int lock = open("pipe/ZUL_WS-ASCII.lock", O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(0, flock(lock, LOCK_EX | LOCK_NB));
    UTL_PipeLink* link = nullptr;
    EXPECT_EQ(UTL_PIPE_CONNECT_FAILED, Open("WS-ASCII", "ZUL", 0, &link));
    // The open reports the failure but still hands out a link. It stays registered and keeps
    // trying, so a caller must not treat this status as if no link existed.
    ASSERT_NE(nullptr, link);
    // "Not connected" means that the link has no end of its own yet, as opposed to "connecting",
    // where it serves one and waits for a peer.
    EXPECT_EQ(UTL_PIPE_NOT_CONNECTED, UTL_PipeStateGet(link));
    EXPECT_EQ(UTL_PIPE_NOT_CONNECTED, UTL_PipeWrite(link, "x", 1));
    // Once the name is free the link serves it, then takes its peer.
    close(lock);
    // Closing the descriptor released the lock. No second open is made: the link must get the name
    // by its own retries.
    ASSERT_TRUE(StateIs(link, UTL_PIPE_CONNECTING));
    const int peer = PeerConnect("pipe/ZUL_WS-ASCII");
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(StateIs(link, 0));
    close(peer);
}

TEST_F(UtlPipe, ADirectoryOfOthersOrNoDirectoryIsNotUsed) {
    // A plain file where the private directory belongs.
    std::ofstream("pipe") << "not a directory";
    UTL_PipeLink* link = nullptr;
    // A plain file holds the directory's name, so the directory cannot be made and no socket can
    // be placed in it.
    EXPECT_EQ(UTL_PIPE_CONNECT_FAILED, Open("WS-ASCII", "ZUL", 0, &link));
    EXPECT_EQ(UTL_PIPE_NOT_CONNECTED, UTL_PipeStateGet(link));
    unlink("pipe");
    // With the file gone, the retry creates the directory itself and serves its end there.
    ASSERT_TRUE(StateIs(link, UTL_PIPE_CONNECTING));
    // A directory open to others is made private before it is used.
    UTL_PipeLink* other = nullptr;
    chmod("pipe", 0777);
    // The first link already uses the directory. A second source is opened because the mode is put
    // right when an end is set up, and that has to be done by the time the open returns.
    ASSERT_EQ(0, Open("WS-ASCII", "QRD", 0, &other));
    struct stat st;
    ASSERT_EQ(0, stat("pipe", &st));
    EXPECT_EQ(0700u, st.st_mode & 0777u);
}

TEST_F(UtlPipe, AStaleSocketFileIsReplaced) {
    ASSERT_EQ(0, mkdir("pipe", 0700));
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "pipe/ZUL_WS-ASCII");
        // Binding creates the socket file, and closing the socket does not remove it. A later bind
        // to the same path would fail unless the leftover file is deleted first.
        ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        close(fd);  // its process ended without removing the file
    }
    UTL_PipeLink* link = nullptr;
    ASSERT_EQ(0, Open("WS-ASCII", "ZUL", 0, &link));
    // A successful connection shows that a listening socket is behind the name again, since the
    // old file alone would refuse it.
    const int peer = PeerConnect("pipe/ZUL_WS-ASCII");
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(StateIs(link, 0));
    close(peer);
}

TEST_F(UtlPipe, PeerServingFirstIsFoundAsClient) {
    ASSERT_EQ(0, mkdir("pipe", 0700));
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // This is destination_source as seen from the link, the name it tries before it serves an end
    // of its own.
    std::strcpy(address.sun_path, "pipe/WS-ASCII_ZUL");
    ASSERT_EQ(0, bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address));
    // The host completes a connection to a listening socket before accept is called. That is why
    // the open below can return connected although this thread accepts only afterwards.
    ASSERT_EQ(0, listen(server, 1));
    UTL_PipeLink* link = nullptr;
    ASSERT_EQ(0, Open("WS-ASCII", "ZUL", 3, &link));
    EXPECT_EQ(UTL_PIPE_ROLE_CLIENT, UTL_PipeRoleGet(link));
    EXPECT_EQ(0, UTL_PipeStateGet(link));
    const int peer = accept(server, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(3, write(peer, "ps\r", 3));
    EXPECT_TRUE(WaitReceived(3, "ps\r"));
    EXPECT_EQ(0, UTL_PipeWrite(link, "done", 4));
    EXPECT_EQ("done", PeerRead(peer, 4));
    // The peer ends: the link falls back to serving its own end.
    close(server);
    // The order matters: the served name has to be gone before the peer's connection is closed, or
    // the link could find the old end again and return as client.
    unlink("pipe/WS-ASCII_ZUL");
    close(peer);
    ASSERT_TRUE(StateIs(link, UTL_PIPE_CONNECTING));
    // The role is not fixed at the open; it follows how the link is connected at the moment.
    EXPECT_EQ(UTL_PIPE_ROLE_SERVER, UTL_PipeRoleGet(link));
}

TEST_F(UtlPipe, WithoutCallbackBytesQueueAndLogFilesRecordThem) {
    UTL_PipeLink* link = nullptr;
    ASSERT_EQ(0, Open("WS-ASCII", "ZUL", 0, &link, "diag"));
    const int peer = PeerConnect("pipe/ZUL_WS-ASCII");
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(StateIs(link, 0));
    ASSERT_EQ(3, write(peer, "hi\n", 3));
    // Without a callback the bytes stay here until they are taken out, so the reader must empty
    // the queue.
    UTL_ByteQueue* queue = UTL_PipeQueueGet(link);
    std::string got;
    u8 byte = 0;
    while (got.size() < 3 && UTL_ByteQueueGet(queue, &byte, 5000) == 0) got += static_cast<char>(byte);
    EXPECT_EQ("hi\n", got);
    // A timeout of 0 asks without waiting, and an empty queue answers with a status, not with a
    // zero byte.
    EXPECT_EQ(UTL_QUEUE_NO_DATA, UTL_ByteQueueGet(queue, &byte, 0));
    EXPECT_EQ(0, UTL_PipeWrite(link, "OK", 2));
    EXPECT_EQ("OK", PeerRead(peer, 2));
    auto file = [](const char* name) {
        std::ifstream in(name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // Each byte is written as lower-case hexadecimal without a leading zero, followed by a space:
    // 'h' is 68, 'i' is 69 and the line end is a. The link is still open here, so the logs must
    // reach the file without waiting for a close.
    EXPECT_EQ("68 69 a ", file("diag_ZUL_rxpipe.log"));
    EXPECT_EQ("4f 4b ", file("diag_ZUL_txpipe.log"));
    EXPECT_EQ("68 69 a ", file("diag_ZUL_rx_txqueue.log"));  // put into the queue
    EXPECT_EQ("68 69 a ", file("diag_ZUL_rx_rxqueue.log"));  // taken out
    close(peer);
}

TEST(UtlByteQueue, FifoWithCapacity) {
    KRN_Boot(0, nullptr, [](void* memory) { NUC_Initialize(memory); }, KRN_CLOCK_VIRTUAL);
    UTL_ByteQueue* queue = nullptr;
    EXPECT_EQ(UTL_INVALID_PARAMETER, UTL_ByteQueueCreate(0, nullptr, &queue));
    ASSERT_EQ(0, UTL_ByteQueueCreate(3, nullptr, &queue));
    for (int round = 0; round < 3; ++round) {  // the positions wrap at the capacity
        // Adding the round changes the values each time, 1 2 3 and then 2 3 4, so a byte left over
        // from the round before would be noticed.
        for (u8 b = 1; b <= 3; ++b) EXPECT_EQ(0, UTL_ByteQueuePut(queue, static_cast<u8>(b + round)));
        u8 byte = 0;
        for (u8 b = 1; b <= 3; ++b) {
            ASSERT_EQ(0, UTL_ByteQueueGet(queue, &byte, 0));
            EXPECT_EQ(b + round, byte);
        }
        EXPECT_EQ(UTL_QUEUE_NO_DATA, UTL_ByteQueueGet(queue, &byte, 0));
    }
    // A full queue makes the putting host thread wait for room.
    for (u8 b = 0; b < 3; ++b) UTL_ByteQueuePut(queue, b);
    // The queue holds 0, 1 and 2, so this put needs a free place. Whether the thread gets there
    // before or after the get below, the outcome is the same, so no sleep is needed.
    std::thread putter([&] { UTL_ByteQueuePut(queue, 9); });
    u8 byte = 0;
    ASSERT_EQ(0, UTL_ByteQueueGet(queue, &byte, 0));
    // Returns only if the get let the waiting put go on; a missed wake-up would hang here.
    putter.join();
    for (u8 expected : {1, 2, 9}) {
        ASSERT_EQ(0, UTL_ByteQueueGet(queue, &byte, 1000));
        EXPECT_EQ(expected, byte);
    }
}

}  // namespace

// A peer that stops reading: writes never wait for it; output it has no room
// for waits in the backlog and goes out as it reads; once the backlog would
// pass its bound the peer is cut off, its owner hears of it, and the end is
// served again for the next peer.
TEST_F(UtlPipe, PeerThatStopsReadingIsCutOffWithoutStallingTheWriter) {
    // The hook is a lambda without captures, so its counter has to be static; atomic because the
    // hook may run on another thread than the check.
    static std::atomic<int> gone{0};
    UTL_PipeLink* link = nullptr;
    ASSERT_EQ(0, Open("WS-ASCII", "ZUL", 3, &link));
    UTL_PipeGoneHookSet(link, [](UNSIGNED context) {
        if (context == 3) gone++;
    });
    const int peer = PeerConnect("pipe/ZUL_WS-ASCII");
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(StateIs(link, 0));
    int small = 4096;  // the socket's own buffers hold little: the backlog does the waiting
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    static char block[4096];
    std::memset(block, 'o', sizeof block);
    const auto start = std::chrono::steady_clock::now();
    u32 written = 0;
    u16 status = 0;
    // The second condition ends the loop if the peer is never cut off, so the status check below
    // fails instead of the loop running forever.
    while (status == 0 && written < 4 * UTL_PIPE_BACKLOG_MAX) {
        status = UTL_PipeWrite(link, block, sizeof block);
        if (status == 0) written += sizeof block;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "the writer never waits";
    // The write that finds no room left in the backlog reports the loss itself, and the count of
    // dropped peers is already 1 when it returns. The hook and the new state may follow later, so
    // those two are waited for.
    EXPECT_EQ(UTL_PIPE_READ_FAILED, status);
    // The peer must not be cut off at the first full socket buffer: a good part of the backlog has
    // to be used before that.
    EXPECT_GE(written, UTL_PIPE_BACKLOG_MAX / 2);
    EXPECT_EQ(1u, UTL_PipePeersDroppedGet(link));
    EXPECT_TRUE(Eventually([] { return gone.load() == 1; }));
    EXPECT_TRUE(StateIs(link, UTL_PIPE_CONNECTING));
    close(peer);

    // A peer that reads gets everything, backlog included, in order.
    const int reader = PeerConnect("pipe/ZUL_WS-ASCII");
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(StateIs(link, 0));
    std::string sent;
    for (int i = 0; i < 40; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "line %04d %s\n", i, std::string(40, 'x').c_str());
        sent += line;
        ASSERT_EQ(0, UTL_PipeWrite(link, line, static_cast<u32>(std::strlen(line))));
    }
    EXPECT_EQ(sent, PeerRead(reader, sent.size()));
    close(reader);
}
