// Public interface of the CAN layer (CAN, subsystem 55): a thin driver over
// the board mailbox's CAN commands for the SCON interface. The board's CAN
// controller has three transmit buffers (0-2) and two receive channels (0-1).
// In this build a transmission leaves nothing on a bus: CAN_Transmit checks
// its arguments and reports the completion at once. A test may watch the
// frames (CAN_TransmitObserverSet) and answer them as a board would, through
// CAN_ReceiveDispatch.
#pragma once
#include "Platform/Types.h"

#define CAN_SUBSYSTEM_ID 55
#define CAN_ERR_RANGE 38501      // buffer or channel out of range
#define CAN_ERR_LENGTH 38502     // more than 8 data bytes
#define CAN_ERR_ID_TYPE 38503    // identifier type other than 11 or 29
#define CAN_TX_BUFFERS 3
#define CAN_RX_CHANNELS 2
#define CAN_DATA_MAX 8

typedef void (*CAN_TxComplete)(u16 buffer, u8 failed);
// (channel, frame flags, identifier, length, data)
typedef void (*CAN_ReceiveRoutine)(u16 channel, u8 flags, u32 identifier, u8 length, const u8* data);

u16 CAN_Transmit(u16 buffer, u16 id_type, u32 identifier, u16 length, const void* data, CAN_TxComplete done);
u16 CAN_ReceiveChannelOpen(u16 channel, u16 id_type, u32 acceptance, CAN_ReceiveRoutine routine);
u16 CAN_AcceptanceSet(u16 channel, u16 id_type, u32 identifier);
u16 CAN_TransmitRelease(u16 buffer);
// The mailbox's CAN-frame hook.
void CAN_ReceiveDispatch(u16 word, u16 channel, u8 flags, u32 identifier, u8 length, const u8* data);

// Receive channels the board's driver offers (CAN_RX_CHANNELS in this
// build); a test may offer more, before the interface opens its channels.
void CAN_ReceiveChannelsOffer(u16 count);

// Tests: sees every frame CAN_Transmit accepts, before its completion; an
// answer other than 0 leaves the frame on the bus (not completed).
typedef u8 (*CAN_TransmitObserver)(u32 identifier, u16 length, const u8* data);
void CAN_TransmitObserverSet(CAN_TransmitObserver observer);
