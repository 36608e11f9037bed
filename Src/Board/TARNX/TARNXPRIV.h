// Board module internals shared between its files.
#pragma once
#include "Board/TARNX/TARNX.h"
#include "Platform/Types.h"

// Registers the two parts of the simulated board window with the memory
// commands (TARNXREG).
void TARNXREG_MemoryRegionsRegister(void);
// Creates the one-second board clock "TARNTMER" (TARNXREG).
void TARNXREG_BoardClockStart(void);

// Registers the processor exception vectors (TARNXCINTS).
void TARNXCINTS_Register(void);

// The board simulator's answer to a request that expects a reply: fills the
// reply area from the request area, as the microcontroller would
// (TARNXMBOXSIM). sequence_now is the sender's counter after the request.
// The board simulator takes in a request as the microcontroller would: flash
// and EEPROM writes and erases change its memory (TARNXMBOXSIM).
void TARNXMBOXSIM_Request(const TARNXMBOX_Message* request);
void TARNXMBOXSIM_Reply(TARNXMBOX_Message* reply, const TARNXMBOX_Message* request, u16 sequence_now);

// The lock of the input and output blocks (TARNXIO), created at early
// initialisation.
void TARNXIO_Initialize(void);

