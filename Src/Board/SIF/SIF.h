// Public interface of the SIF module.
#pragma once
#include "Platform/Types.h"

void SIF_Initialize(u16 a, u16 b);
void SIF_ConfigWordSet(u32 word);

// A register request to a satellite board (owned by the caller): for a read,
// length is the capacity on entry and the received count on return.
struct SIF_Request {
    u16 board;
    u16 reg;
    u16 length;
    void* data;
};
#define SIF_ERR_FAILED 39101
// Command frame without reply (wait: return once transmitted).
u16 SIF_CommandSend(const SIF_Request* request, u8 wait);
// Register read; always waits for the reply.
u16 SIF_RegisterRead(SIF_Request* request, u8 wait);
// Register write (kind-4 frame with the request's data); with wait it answers
// once the frame has been transmitted.
u16 SIF_RegisterWrite(const SIF_Request* request, u8 wait);
// Satellite boards on serial ports: register a port (once), open it.
u16 SIF_SerialPortRegister(u32 port);
u16 SIF_SerialOpen(u32 port, u32 baud, void** record);

// Serial path: a request on a serial port (the request's fields and the
// port record from SIF_SerialOpen).
struct SIF_SerialPort;
struct SIF_SerialRequest {
    u16 board;
    u16 reg;
    u16 length;
    void* data;
    SIF_SerialPort* port;
};
u16 SIF_SerialRegisterWrite(const SIF_SerialRequest* request, u8 wait);
u16 SIF_SerialRegisterRead(SIF_SerialRequest* request);
