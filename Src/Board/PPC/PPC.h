// Public interface of the processor module (405, subsystem 124): start-up of
// the processor layer, the firmware-wide microsecond clocks, the heartbeat LED,
// the software-watchdog service point, the console output of the start-up and
// the fatal halt.
//
// The register-access routines every board, FPGA, UART and I2C driver uses
// (LCA_RegRead16/32, LCA_RegWrite16/32) and the simulated board register
// memory belong to the board module: see Board/TARNX/TARNX.h (TARNXREG.cpp).
#pragma once
#include "Platform/Types.h"

#define PPC_SUBSYSTEM_ID 124

// Error group 124 "405".
#define PPC_ERR_GENERAL 45400          // "PPC 405 General Failure"
#define PPC_ERR_WATCHDOG_RESET 45401   // "reset induced by software watchdog"

// The kernel tick in microseconds, kept in the board record.
#define PPC_TICK_MICROSECONDS 50000u

// ---- Start-up -------------------------------------------------------------------
// Silent first step: the board record's tick length.
void PPC_EarlyInitialize(void);
// "405s": subsystem record and error group 124.
void PPC_Initialize(void);
// Tick length recorded by PPC_EarlyInitialize (0 before it ran).
u32 PPC_TickLengthGet(void);

// ---- Clocks ------------------------------------------------------------------------
// Host millisecond tick source: a free-running u32 count of milliseconds that
// wraps at 2^32. The default is the host's monotonic clock; tests install a
// source of their own (nullptr restores the host's).
typedef u32 (*PPC_MillisecondSource)(void);
void PPC_MillisecondSourceSet(PPC_MillisecondSource source);
// The tick of the current source.
u32 PPC_MillisecondsGet(void);
// Microseconds since the first call (the first call answers 0), in steps of
// 1000, wrapping every 2^32 us. The firmware-wide time stamp.
u32 PPC_MicrosecondsGet(void);
// The same with an epoch of its own (data-path trace).
u32 PPC_AuxMicrosecondsGet(void);
// end - start in unsigned 32-bit arithmetic (right across one wrap), divided
// by 1000 when in_milliseconds is non-zero.
u32 PPC_ElapsedTime(u32 start, u32 end, u8 in_milliseconds);

// ---- Heartbeat and watchdog -----------------------------------------------------------
// Starts (first call) or reprograms (later calls) the "HeartBeat" timer that
// toggles the LED bit 7 of the board control register every period_ticks.
// 0, or 36501 (create), 36502 (control), 36503 (reset) of group "BRD".
u16 PPC_HeartbeatStart(u32 period_ticks);
// Current LED phase (0 or 1).
u8 PPC_HeartbeatPhaseGet(void);
// Service point of the board's software watchdog (nothing to do on the host).
void PPC_WatchdogService(void);

// ---- Console ----------------------------------------------------------------------------
// Writes the text as it is (no line end added) to standard output.
void PPC_ConsolePuts(const char* text);

// Always 1 (an always-true predicate for whoever needs one).
u8 PPC_ConstantOne(void);

// ---- Fatal halt (PPCFATAL.cpp) -------------------------------------------------------------
// Last step of every fatal-error report: shows the report (on standard error
// in this build), then type 3 hangs for ever and any other type resets the
// board; the process then ends with ERR_FATAL_EXIT_STATUS (Core/ERR/ERR.h).
[[noreturn]] void PPC_FatalErrorHalt(s32 code, u32 restart_type, const char* text);
// Number of passes the "Hanging" loop of PPC_FatalErrorHalt has made
// (diagnostics and tests).
u32 PPC_FatalHangPassesGet(void);
