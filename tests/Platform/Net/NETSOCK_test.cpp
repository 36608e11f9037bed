// Task sockets on the virtual clock: receives that wait only when the socket
// has nothing, two waiters on one socket, time-outs while a socket is watched.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "Platform/Kernel/KRNPORT.h"
#include "Platform/Net/NETSOCK.h"

namespace {

void Boot() {
    static char arg0[] = "netsock_test";
    static char* argv[] = {arg0, nullptr};
    KRN_Boot(1, argv, nullptr, KRN_CLOCK_VIRTUAL);
}

TEST(NetSock, ReceiveWaitsOnlyWhenTheSocketHasNothing) {
    Boot();
    KRN_RunAsTask([] {
        static NETSOCK_Waiter waiter;
        NETSOCK_WaiterCreate(&waiter, "TESTW");
        int s[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, s));
        char in[16];
        // A short receive empties the socket; the next one waits for
        // readiness first, and what came meanwhile arrives at once.
        ASSERT_EQ(3, write(s[1], "abc", 3));
        EXPECT_EQ(3, NETSOCK_Receive(&waiter, s[0], in, sizeof in, 100));
        ASSERT_EQ(2, write(s[1], "de", 2));
        UNSIGNED t0 = NU_Retrieve_Clock();
        EXPECT_EQ(2, NETSOCK_Receive(&waiter, s[0], in, sizeof in, 100));
        EXPECT_EQ(0, std::memcmp(in, "de", 2));
        EXPECT_EQ(t0, NU_Retrieve_Clock());
        // Nothing comes: the watched socket does not hold the clock.
        EXPECT_EQ(NETSOCK_TIMEOUT, NETSOCK_Receive(&waiter, s[0], in, sizeof in, 20));
        EXPECT_EQ(t0 + 20, NU_Retrieve_Clock());
        // A full buffer leaves the rest for the next receive.
        ASSERT_EQ(20, write(s[1], "0123456789abcdefghij", 20));
        EXPECT_EQ(16, NETSOCK_Receive(&waiter, s[0], in, sizeof in, 100));
        EXPECT_EQ(4, NETSOCK_Receive(&waiter, s[0], in, sizeof in, 100));
        EXPECT_EQ(0, std::memcmp(in, "ghij", 4));
        close(s[1]);
        EXPECT_EQ(NETSOCK_CLOSED, NETSOCK_Receive(&waiter, s[0], in, sizeof in, 100));
        NETSOCK_Close(s[0]);
    });
}

// A reader and a writer armed on one socket: the writer's readiness answers
// the writer only, and the reader is still woken when data comes.
TEST(NetSock, TwoWaitersOnOneSocketEachGetTheirOwnReadiness) {
    Boot();
    KRN_RunAsTask([] {
        static NETSOCK_Waiter reader, writer;
        NETSOCK_WaiterCreate(&reader, "TESTR");
        NETSOCK_WaiterCreate(&writer, "TESTW");
        int s[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, s));
        NETSOCK_Arm(&reader, s[0], POLLIN, 1);
        NETSOCK_Arm(&writer, s[0], POLLOUT, 2);
        EXPECT_EQ(2u, NETSOCK_Wait(&writer, 2, 100));
        UNSIGNED t0 = NU_Retrieve_Clock();
        EXPECT_EQ(0u, NETSOCK_Wait(&reader, 1, 10));  // nothing to read yet
        EXPECT_EQ(t0 + 10, NU_Retrieve_Clock());
        ASSERT_EQ(1, write(s[1], "x", 1));
        EXPECT_EQ(1u, NETSOCK_Wait(&reader, 1, 100));
        // Closing forgets the armings: a later socket on the same number is not woken by them.
        NETSOCK_Arm(&reader, s[0], POLLIN, 1);
        NETSOCK_Close(s[0]);
        close(s[1]);
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, s));
        ASSERT_EQ(1, write(s[1], "y", 1));
        NETSOCK_Arm(&writer, s[0], POLLIN, 2);
        EXPECT_EQ(2u, NETSOCK_Wait(&writer, 3, 100));
        EXPECT_EQ(0u, NETSOCK_Wait(&reader, 1, 5));
        NETSOCK_Close(s[0]);
        close(s[1]);
    });
}

}  // namespace
