// Start-up of the DF1 link and the opening of a link on a serial port.
#include <cstring>

#include "Board/DF1/DF1.h"
#include "Board/DF1/DF1PRIV.h"
#include "Board/URT/URT.h"
#include "Core/ERR/ERR.h"
#include "Core/UTL/UTL.h"
#include "Prd/PRD.h"

namespace {

// Registers the subsystem with its errors and commands, and builds links one handle at a time.
// DF1_HandleOpen releases what an earlier opening left, clears the handle, allocates the queue and
// receive buffer, opens the port and connects the state machines, and starts the timer last. Its
// failures end in F_Fatal, which does not return, so later steps can rely on the earlier ones.
const ERR_ErrorListEntry F_Errors[] = {
    {DF1_ERR_MEMORY, "internal memory allocation error - DF1 Driver", ERR_CLASS_FATAL},
    {DF1_ERR_URT_OPEN, "failure to open to the URT Subsystem - DF1 Driver", ERR_CLASS_FATAL},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_Info = {"DF1", DF1_SUBSYSTEM_ID, "15-Jun-2004 DF1 Comm Protocol Subsystem",
                                  DF1_VERSION_MAJOR, DF1_VERSION_MINOR, 0};

[[noreturn]] void F_Fatal(u16 code, const char* text, u32 line) { ERR_FatalError(code, 1, text, "DF1INIT", line); }

}  // namespace

void DF1_Initialize(void) {
    const u16 registered = PRD_SubsystemInfoRegister(&F_Info);
    if (registered != 0) ERR_BootErrorAdd(registered);
    ERR_ErrorListAdd(DF1_SUBSYSTEM_ID, "DF1", F_Errors);
    DF1MOP_Register();
}

u16 DF1_HandleOpen(u32 port, u32 baud, DF1_RxCallback rx_callback, DF1_TxDoneCallback tx_done, DF1_Handle* h) {
    // A handle opened before gives back its timer and buffers first.
    if (h->timer.impl != nullptr) {
        // Nucleus deletes only a disabled timer.
        NU_Control_Timer(&h->timer, NU_DISABLE_TIMER);
        NU_Delete_Timer(&h->timer);
    }
    if (h->queue != nullptr) UTL_BufferFree(h->queue);
    if (h->rx_buffer != nullptr) UTL_BufferFree(h->rx_buffer);
    // Frames still queued are forgotten here without a tx_done call, and the check mode falls back
    // to CRC.
    std::memset(static_cast<void*>(h), 0, sizeof *h);

    h->rx_callback = rx_callback;
    h->tx_done = tx_done;
    h->port = port;
    h->flags = DF1_F_TX_IDLE;
    // An ENQ that comes before any frame is thus answered with NAK.
    h->last_response = DF1_NAK;
    h->ack_reload = DF1_AckTimeoutTicks(baud);
    h->ack_timeout = h->ack_reload;
    h->retry_limit = DF1_RETRY_LIMIT;

    void* queue = nullptr;
    if (UTL_BufferAlloc(&queue, sizeof(DF1_QueueEntry) * DF1_QUEUE_SIZE, NU_NO_SUSPEND) != 0 || queue == nullptr)
        F_Fatal(DF1_ERR_MEMORY, "Insufficient heap memory for DF1 Tx Holding Buffers", __LINE__);
    h->queue = static_cast<DF1_QueueEntry*>(queue);
    void* rx = nullptr;
    if (UTL_BufferAlloc(&rx, DF1_RX_BUFFER_SIZE, NU_NO_SUSPEND) != 0 || rx == nullptr)
        F_Fatal(DF1_ERR_MEMORY, "Insufficient heap memory for DF1 Rx Holding Buffer", __LINE__);
    h->rx_buffer = static_cast<u8*>(rx);

    URT_Close(port);
    if (URT_Open(port, baud, 0, 1, 1) != 0)
        F_Fatal(DF1_ERR_URT_OPEN, "Insufficient heap memory for Serial DF1 Drivers", __LINE__);
    // The routines use the buffers and the handle's fields, so they are connected only after both
    // are set up.
    URT_RxCharRegister(port, DF1_ReceiveChar, h);
    URT_TxPullRegister(port, DF1_TransmitNext, h, &h->put);

    // The time-out counts assume a run every 25 ms; the finest period there
    // is, one tick, makes them twice as long.
    if (NU_Create_Timer(&h->timer, "DF1TIMER", DF1_AckTimer, reinterpret_cast<UNSIGNED>(h), 1, 1,
                        NU_ENABLE_TIMER) != NU_SUCCESS)
        F_Fatal(DF1_ERR_MEMORY, "Nucleus Timer Create Failure - DF1 Driver", __LINE__);
    return 0;
}
