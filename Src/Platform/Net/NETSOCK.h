// Host TCP sockets for firmware tasks. A task never blocks in the host: it
// uses non-blocking calls and, when a socket is not ready, arms it with a
// waiter and waits on the waiter's event group. The kernel's runner watches
// every armed socket in its own wait; readiness comes in on NETSOCK_VECTOR,
// whose HISR sets the waiter's event bits. No thread stands between a ready
// socket and the task that waits for it.
#pragma once
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"

#define NETSOCK_VECTOR 243

struct NETSOCK_Waiter {
    NU_EVENT_GROUP group;
    int drained_fd;  // its last receive took all that was there: wait before the next
    u8 created;
};

// Results of the waiting helpers.
#define NETSOCK_CLOSED 0  // the peer closed the connection (receive)
#define NETSOCK_ERROR (-1)
#define NETSOCK_TIMEOUT (-2)

// Creates the waiter's event group (name at most 8 characters). The first
// call also sets up the vector and the HISR.
void NETSOCK_WaiterCreate(NETSOCK_Waiter* waiter, const char* name);
// Watches fd once for `events` (POLLIN/POLLOUT); readiness sets `bit`.
void NETSOCK_Arm(NETSOCK_Waiter* waiter, int fd, short events, UNSIGNED bit);
// Stops watching every socket armed for the waiter (a watch that fires
// afterwards wakes nobody).
void NETSOCK_DisarmAll(NETSOCK_Waiter* waiter);
// Waits for any of `bits` (consumed); 0 on time-out. ticks: NU_SUSPEND waits for ever.
UNSIGNED NETSOCK_Wait(NETSOCK_Waiter* waiter, UNSIGNED bits, UNSIGNED ticks);
// Sets bits from a task or HISR (wakes the waiter's owner).
void NETSOCK_Wake(NETSOCK_Waiter* waiter, UNSIGNED bits);

// A non-blocking listening socket on address:port (dotted IPv4); -1 on
// failure, with errno telling why. port 0 takes any free port.
int NETSOCK_Listen(const char* address, u16 port, int backlog);
// The same telling which step failed (*failed, 0 on success).
#define NETSOCK_STEP_ADDRESS 1  // the address is not dotted IPv4
#define NETSOCK_STEP_SOCKET 2
#define NETSOCK_STEP_NONBLOCKING 3
#define NETSOCK_STEP_BIND 4
#define NETSOCK_STEP_LISTEN 5
int NETSOCK_ListenStep(const char* address, u16 port, int backlog, u8* failed);
// The bound port of a socket (0 on failure), and the local address of a
// connected socket as dotted text (16 bytes).
u16 NETSOCK_LocalPort(int fd);
bool NETSOCK_LocalAddress(int fd, char* text, u32 size);
// The peer's address of a connected socket as dotted text.
bool NETSOCK_PeerAddress(int fd, char* text, u32 size);
// Accepts one waiting connection (non-blocking socket) with the peer as
// "a.b.c.d:port"; -1 when none waits.
int NETSOCK_Accept(int listen_fd, char* peer, u32 peer_size);
// Waits up to `ticks` for a connection; -1 on time-out or failure.
int NETSOCK_AcceptWait(NETSOCK_Waiter* waiter, int listen_fd, UNSIGNED ticks);
// Receives up to `size` bytes, waiting up to `ticks`: a count, NETSOCK_CLOSED,
// NETSOCK_ERROR or NETSOCK_TIMEOUT. After a receive that came back short (the
// socket had no more) the next one waits for readiness before it reads.
s32 NETSOCK_Receive(NETSOCK_Waiter* waiter, int fd, void* buffer, u32 size, UNSIGNED ticks);
// Sends every byte, waiting up to `ticks` for room each time; 0 or NETSOCK_ERROR/TIMEOUT.
s32 NETSOCK_SendAll(NETSOCK_Waiter* waiter, int fd, const void* data, u32 length, UNSIGNED ticks);
// Closes the socket and forgets every arming on it.
void NETSOCK_Close(int fd);
