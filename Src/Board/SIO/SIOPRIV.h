// Private state of the SCON master support.
#pragma once
#include "Board/SIO/SIO.h"

#define SIO_ACK_RING 3
#define SIO_RESET_CALLBACKS 3
#define SIO_SCAN_PORTS 16

// Board register map.
#define SIO_REG_POWERUP 1
#define SIO_REG_RESET 2
#define SIO_REG_RESET_ALL 3
#define SIO_REG_SCAN 4
#define SIO_REG_PRESENT 5
#define SIO_REG_VERSION 2032
#define SIO_REG_CONTROL 2036
#define SIO_REG_CONSOLE_OUT 2039
#define SIO_REG_CONSOLE_IN 2040
#define SIO_CONTROL_RESET 1
#define SIO_CONTROL_CONSOLE_OPEN 5
#define SIO_CONTROL_CONSOLE_CLOSE 6
#define SIO_ACK_RESET 7
#define SIO_ACK_POWERUP 10
#define SIO_ACK_PRESENT 11
#define SIO_ACK_CONSOLE 257

struct SIO_Globals {
    SIO_NodeRecord nodes[SIO_NODE_COUNT];
    SIO_UnsolicitedHandler* head;
    SIO_UnsolicitedHandler* tail;
    SIO_ResetCallback callbacks[SIO_RESET_CALLBACKS];
    SIF_SerialRequest acks[SIO_ACK_RING];
    u16 ack_values[SIO_ACK_RING];
    u8 ack_count;
    u8 ack_write;
    u8 ack_read;
    volatile u8 restart;
    SIO_Drops drops;
    NU_SEMAPHORE sem;   // "SIOSEM"
    NU_TASK task;
    u8 started;
};
extern SIO_Globals SIO_G;

void SIOMOP_Register(void);
void SIO_Task(UNSIGNED argc, VOID* argv);
// Queues a write of value (2 bytes) to a register of a serial board for
// SIOTASK; 0, or SIO_ERR_GENERAL when the ring is full (counted).
u16 SIO_SerialAckQueue(SIF_SerialPort* port, u16 board, u16 reg, u16 value);
