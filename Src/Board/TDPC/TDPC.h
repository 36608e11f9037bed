// Public interface of the image data path (TDPC, subsystem 136): brings image
// data into the exposure head's data-path module (CV2DP) through a FIFO
// window of the board's SDRAM, fed either by the hot link from the image
// source ("VEVO") or by the test-pattern generator (TPG).
//
// The plot controller drives it through six command messages on "TDPCMNQ ";
// each answers later through its callback (message, context) in TDPCTASK,
// a state reply (state 1) on success or an error reply.
//
// This build has no UDP layer: every send succeeds without effect and no
// packet is ever received. The data-path registers are memory.
#pragma once
#include "Core/MSG/MSG.h"
#include "Platform/Types.h"

#define TDPC_SUBSYSTEM_ID 136
#define TDPC_VERSION_MAJOR 1
#define TDPC_VERSION_MINOR 32

// Command codes.
#define TDPC_CMD_TEST_PLOT 13601
#define TDPC_CMD_TRANSFER_START 13602
#define TDPC_CMD_TRANSFER_STOP 13603
#define TDPC_CMD_PLOT_TIMER 13604
#define TDPC_CMD_RESET 13605
#define TDPC_CMD_TRANSFER_ADJUST 13606

// Status codes (group 136).
#define TDPC_ERR_SOCKET 46601
#define TDPC_ERR_BIND 46602
#define TDPC_ERR_RECVFROM 46603
#define TDPC_ERR_SENDTO 46604
#define TDPC_ERR_ARP 46605
#define TDPC_ERR_FIFO_FULL 46606
#define TDPC_ERR_STROKE_WIDTH 46607
#define TDPC_ERR_SWATH_SIZE 46608
#define TDPC_ERR_NO_PATTERN 46609
#define TDPC_ERR_TPG_BUSY 46610
#define TDPC_ERR_BAD_PACKET 46611
#define TDPC_ERR_BAD_PROTOCOL 46612
#define TDPC_ERR_CLIENT_CHANGED 46613
#define TDPC_ERR_OPEN_SEQUENCE 46614
#define TDPC_ERR_MODULE_VERSION 46615
#define TDPC_ERR_IN_OVERFLOW 46616
#define TDPC_ERR_IN_UNDERRUN 46617
#define TDPC_ERR_OUT_OVERFLOW 46618
#define TDPC_ERR_OUT_UNDERRUN 46619

// Data-path modes (parameter 5901 "Datalink").
#define TDPC_MODE_FOLLOW_HEAD 0
#define TDPC_MODE_HOTLINK 1
#define TDPC_MODE_OTHER_LINK 2

// The pattern id that names the image source's own test plot.
#define TDPC_PATTERN_VEVO 'c'

typedef void (*TDPC_Callback)(MSG_Message* message, void* context);

// Start-up (the application start passes 0).
void TDPC_Initialize(u16 mode);

// Requests: the result is the send status; the answer comes through the
// callback.
u16 TDPC_TestPlotGenerate(u16 pattern_id, u32 mainscan, u32 subscan, u16 stroke_bits, void* context,
                          TDPC_Callback callback);
u16 TDPC_DataTransferStart(u32 strokes, u16 stroke_bits, void* context, TDPC_Callback callback);
u16 TDPC_DataTransferStop(void* context, TDPC_Callback callback);
u16 TDPC_DataTransferAdjust(u32 strokes, u16 stroke_bits);
u16 TDPC_Reset(void* context, TDPC_Callback callback);
// 1 while the test pattern generator runs (a test plot's pattern is still
// being generated, or its stop has not yet reached the generator).
u8 TDPC_TestPatternRunning(void);

// Test patterns: 0, or 46609 when the index is beyond the table or the mode
// is not the hot link.
u16 TDPC_TestPatternNameGet(u16 index, u16* id, const char** name);
void TDPC_TestPatternsList(void);

// Ready-to-image bit (control bit 8): 1 sets it and keeps it, 0 clears it.
void TDPC_ReadyToImage(u8 ready);
