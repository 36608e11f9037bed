// Public interface of the head communication port driver (DTL, subsystem 112):
// head packets carried over one serial port as checksummed, byte-stuffed
// frames on two logical channels (0 commands and their answers, 1 the head's
// unsolicited messages), each frame acknowledged by a sequence bit.
//
// Frame on the wire: 0x10, type (1 short, 2 long), header (bit 7 channel,
// bit 6 sequence, bit 5 acknowledge, bits 4-0 length or its high five bits),
// type 2 only the low length byte, the data, and the complement of the 8-bit
// sum of header, length byte and data. 0x10 inside header, length or data is
// sent twice. The byte handlers run in the serial port's interrupt service,
// the rest in "DTLHISR" and the "DTL_TX" timer; tasks only queue packets.
#pragma once
#include "Core/MSG/MSG.h"
#include "Platform/Types.h"

#define DTL_SUBSYSTEM_ID 112
#define DTL_VERSION_MAJOR 1
#define DTL_VERSION_MINOR 46

#define DTL_ERR_NOT_HEAD_MESSAGE 44201  // "Non-head type message sent to DTL Driver"
#define DTL_ERR_MESSAGE_TYPE 44202      // "DTL Driver unable to determine message type"
#define DTL_ERR_CHANNEL 44203           // "DTL Driver: invalid logical channel number"
#define DTL_ERR_SYNC_LOST 44204         // "DTL head communication sync lost"
#define DTL_ERR_NOT_OPEN 44205          // "DTL communication port not open"
#define DTL_ERR_TOO_BIG 44207           // "DTL Server received a packet bigger than allowed"
#define DTL_ERR_ILLEGAL 44208           // "DTL Server received a packet containing an illegal command"

#define DTL_CHANNELS 2
#define DTL_DATA_MAX 132
#define DTL_RING_SIZE 6
#define DTL_RX_CMD_CODE 8888      // command code of receive buffers
#define DTL_RX_FRAME_TICKS 40     // a frame not finished by then is dropped
#define DTL_RETRY_TICKS 10        // an unacknowledged frame goes again after this
#define DTL_RETRY_LIMIT 3         // repeats before a packet is given up

// Statistics, nine counters per channel in this order.
enum {
    DTL_STAT_TX_PACKETS,
    DTL_STAT_TX_FAILED,
    DTL_STAT_TX_TIMEOUT,
    DTL_STAT_RX_PACKETS,
    DTL_STAT_RX_OVERFLOW,
    DTL_STAT_RX_MISSED_ACKS,
    DTL_STAT_RX_CSUM_INVALID,
    DTL_STAT_RX_TIMEOUTS,
    DTL_STAT_RX_BUFFERS_FULL,
    DTL_STAT_COUNT
};
struct DTL_ChannelStatistics {
    u32 counter[DTL_STAT_COUNT];
};

// Handlers given at open; called in "DTLHISR", they must only signal tasks.
typedef void (*DTL_TxEventHandler)(u32 channel, u32 failed);
typedef void (*DTL_RxEventHandler)(u32 channel, u32 sequence_error);
typedef void (*DTL_BreakHandler)(void);

void DTL_Initialize(void);

// Opens (fresh: the serial port is opened and both sequence bits restart;
// otherwise only the baud rate changes and the bits keep their values).
u16 DTL_PortOpen(u32 port, u32 baud, u8 fresh, DTL_TxEventHandler tx_event, DTL_RxEventHandler rx_event,
                 DTL_BreakHandler break_handler);
// close_serial non-zero closes the serial port too. Every packet the driver
// holds is released.
u16 DTL_PortClose(u32 port, u8 close_serial);
// The driver owns the packet from here on (also on failure: it is then the
// caller's to release). Waits while the channel's transmit queue is full.
u16 DTL_PacketSend(MSG_Message* packet, u32 channel);
// Next packet of the channel, without waiting; MSG_ERR_CMD_QUEUE_EMPTY when none.
u16 DTL_PacketReceive(MSG_Message** packet, u32 channel);

// Inspection for the monitor and tests.
u32 DTL_RxStateGet(void);
u32 DTL_TxStateGet(void);
void DTL_StatisticsGet(u32 channel, DTL_ChannelStatistics* out);
u8 DTL_IsOpen(void);
// The byte handlers the serial layer calls (exposed for tests that feed bytes).
void DTL_RxByte(void* user, u8 byte);
void DTL_BreakEvent(void* context, void* user);
