// The CAN driver over the board mailbox.
#include "Board/CAN/CAN.h"

#include "Board/TARNX/TARNX.h"

namespace {

// Checks requests against fixed limits, then settles them here or passes them to the mailbox.
// CAN_Transmit shows an accepted frame to the observer, if one is set, and calls the completion
// before it returns. Opening a receive channel stores its routine and, the first time, installs
// CAN_ReceiveDispatch as the mailbox hook, which passes each frame to the routine of its channel.
constexpr u16 F_CHANNELS_MAX = 16;
CAN_ReceiveRoutine F_Channel[F_CHANNELS_MAX] = {};
u16 F_Channels = CAN_RX_CHANNELS;
u8 F_Pending[CAN_TX_BUFFERS] = {};
bool F_HookInstalled = false;
CAN_TransmitObserver F_Observer = nullptr;

bool F_IdTypeValid(u16 id_type) { return id_type == 29 || id_type == 11; }

}  // namespace

u16 CAN_Transmit(u16 buffer, u16 id_type, u32 identifier, u16 length, const void* data, CAN_TxComplete done) {
    if (!F_IdTypeValid(id_type)) return CAN_ERR_ID_TYPE;
    if (buffer >= CAN_TX_BUFFERS) return CAN_ERR_RANGE;
    if (length > CAN_DATA_MAX) return CAN_ERR_LENGTH;
    F_Pending[buffer] = 0;
    // An observer answer other than 0 marks the buffer pending and skips the completion, but the
    // call still answers 0.
    if (F_Observer != nullptr && F_Observer(identifier, length, static_cast<const u8*>(data)) != 0) {
        F_Pending[buffer] = 1;
        return 0;
    }
    if (done != nullptr) done(buffer, 0);
    return 0;
}

u16 CAN_ReceiveChannelOpen(u16 channel, u16 id_type, u32 acceptance, CAN_ReceiveRoutine routine) {
    if (!F_IdTypeValid(id_type)) return CAN_ERR_ID_TYPE;
    if (channel >= F_Channels) return CAN_ERR_RANGE;
    // Stored before the hook and the mailbox command, so a frame that comes at once finds its
    // routine.
    F_Channel[channel] = routine;
    if (!F_HookInstalled) {
        TARNXMBOX_CanReceiveHookSet(CAN_ReceiveDispatch);
        F_HookInstalled = true;
    }
    return TARNXMBOX_CanControl(0, 3, static_cast<u8>(id_type), channel, 0, acceptance, 0);
}

u16 CAN_AcceptanceSet(u16 channel, u16 id_type, u32 identifier) {
    if (!F_IdTypeValid(id_type)) return CAN_ERR_ID_TYPE;
    if (channel >= F_Channels) return CAN_ERR_RANGE;
    return TARNXMBOX_CanControl(0, 2, static_cast<u8>(id_type), channel, identifier, 0, 0);
}

u16 CAN_TransmitRelease(u16 buffer) {
    if (buffer >= CAN_TX_BUFFERS) return CAN_ERR_RANGE;
    F_Pending[buffer] = 0;
    return 0;
}

void CAN_ReceiveDispatch(u16, u16 channel, u8 flags, u32 identifier, u8 length, const u8* data) {
    if (channel >= F_Channels || F_Channel[channel] == nullptr) return;
    F_Channel[channel](channel, flags, identifier, length, data);
}

void CAN_TransmitObserverSet(CAN_TransmitObserver observer) { F_Observer = observer; }

// Cut to the table size, so an offer of 20 gives 16.
void CAN_ReceiveChannelsOffer(u16 count) { F_Channels = count > F_CHANNELS_MAX ? F_CHANNELS_MAX : count; }
