// The link task WMDTSK: dispatch of received packets, command handles, the
// command table, responses, unsolicited traffic and the device state.
#include <cstring>

#include "Core/MON/MON.h"
#include "Core/STA/STA.h"
#include "Core/VBS/VBS.h"
#include "Job/WMD/WMDPRIV.h"
#include "Prd/PRD.h"

// Received packets and work queued by other tasks both arrive here as messages, and WMD_Task takes
// them one at a time. A command leads to a handle and a handler; the handler's answer comes back
// as another message, and sending it releases the handle with its packet.
NU_QUEUE WMD_Queue;
volatile u8 WMD_Connected = 0;
volatile u8 WMD_PollDone = 0;
volatile u8 WMD_DiagMaster = 0;
volatile u8 WMD_DiagCommand = 1;
volatile u8 WMD_DiagResponse = 1;
volatile u8 WMD_DiagUnsolicited = 1;
volatile u8 WMD_DiagError = 1;
// Gates statuses and errors at different moments: a status is checked when the link task is about
// to send it, an error before it is queued.
volatile u8 WMD_UnsolicitedEnabled = 1;
volatile u8 WMD_StatusSuppressed = 0;
volatile s16 WMD_ProtocolVersion = -1;
volatile u32 WMD_DeviceState = 0;
u16 WMD_DeviceNumber = 1;
// Kept in ascending order of code without duplicates, because WMD_CommandFind searches it by
// halving. Only the first WMD_CommandCount rows are valid.
WMD_CommandEntry WMD_Commands[WMD_COMMAND_ROWS_MAX + 1];
u16 WMD_CommandCount = 0;
// The handle is the index into this table. A free entry keeps the index of the next free one in
// link_or_sequence; once taken, the same field holds the packet's sequence byte.
WMD_HandleEntry WMD_Handles[WMD_COMMAND_HANDLES];
u16 WMD_HandlesInUse = 0;
u16 WMD_HandlesHighWater = 0;

namespace {

constexpr u32 F_EXPERT = VBS_EXPERT | WMD_SUBSYSTEM_ID;
constexpr u32 F_CUSTOMER = VBS_CUSTOMER | WMD_SUBSYSTEM_ID;
constexpr u32 F_DEBUG = VBS_DEBUG | WMD_SUBSYSTEM_ID;

// Index of the first free entry in WMD_Handles; 0xFF marks the end of the chain.
u8 F_FreeHead = 0;

// What the link task queues for itself (answers its handlers give at once,
// statuses its own work raises) waits here instead of in WMDCMDQ: the task
// would otherwise wait for room in the queue only it empties. Every entry is
// a distinct message of the pool, so the ring cannot overflow.
MSG_Message* F_Own[MSG_MESSAGE_COUNT];
u32 F_OwnFirst = 0;
u32 F_OwnCount = 0;

// Messages from the link task go to the ring, those from other tasks to WMD_Queue. The task test
// comes first, so other tasks do not even read the ring's counters here. With F_OwnFirst on the
// last slot and one message waiting, the new one wraps round to slot 0.
u16 F_LinkSend(MSG_Message* msg) {
    if (!WMD_InLinkTask() || F_OwnCount >= MSG_MESSAGE_COUNT) return MSG_Send(msg, &WMD_Queue);
    F_Own[(F_OwnFirst + F_OwnCount++) % MSG_MESSAGE_COUNT] = msg;
    return 0;
}

MSG_Message* F_OwnTake(void) {
    if (F_OwnCount == 0) return nullptr;
    MSG_Message* msg = F_Own[F_OwnFirst];
    F_OwnFirst = (F_OwnFirst + 1) % MSG_MESSAGE_COUNT;
    --F_OwnCount;
    return msg;
}
WMD_StatusChangeCallback F_StatusChange = nullptr;
WMD_CommandReceivedCallback F_CommandReceived = nullptr;

// A row carries one of two handler kinds, since F_Register leaves the other null. A handler
// without a result counts as successful, and 0 goes back through F_CommandProcess to WMD_Task.
u16 F_StatusHandler(WMD_CommandEntry* row, WMD_CommandHandle handle) {
    if (row->handler != nullptr) {
        row->handler(handle);
        return 0;
    }
    return row->status_handler != nullptr ? row->status_handler(handle) : 0;
}

// Both lookups have a fallback text, so the format gets two valid strings after the number even
// for an unknown code.
void F_SendFailurePrint(const char* format, u16 status) {
    const char* group = nullptr;
    const char* text = nullptr;
    if (ERR_GroupNameGet(status, &group) != 0 || group == nullptr) group = "???";
    if (ERR_DescriptionGet(status, &text) != 0 || text == nullptr) text = "*** Error ***";
    VBS_Printf(F_EXPERT, format, static_cast<u32>(status), group, text);
}

// Registering a code again replaces its name and handlers, because WMD_CommandInsert returns the
// existing row; the trace flag is kept. Without either handler the table stays untouched.
u16 F_Register(u16 code, const char* name, WMD_CommandHandler handler, WMD_CommandHandlerStatus status_handler) {
    if (handler == nullptr && status_handler == nullptr) return WMD_ERR_INTERNAL;
    WMD_CommandEntry* row = nullptr;
    const u16 status = WMD_CommandInsert(code, &row);
    if (status != 0) {
        MON_Printf("WMD Error detected, code = %u: Command table FULL!\n", static_cast<u32>(status));
        return status;
    }
    row->name = name;
    row->handler = handler;
    row->status_handler = status_handler;
    return 0;
}

// The stream table is never filled: every stream packet gets status 259.
void F_StreamProcess(RIF_Packet* packet, WMD_CommandHandle handle) {
    void* buffer = nullptr;
    RIF_MsgMAlloc(&buffer);
    u8* out = static_cast<u8*>(buffer);
    const u16 status = 259;
    // Byte 0 counts the bytes that follow it, so this answer of ten bytes carries 9.
    out[0] = 9;
    out[1] = 0;
    out[2] = packet[3];
    out[3] = packet[2];
    out[4] = packet[4];
    out[5] = RIF_KIND_STREAM;
    out[6] = packet[6];
    out[7] = packet[7];
    out[8] = static_cast<u8>(status >> 8);
    // Status 259 is 0x0103 and goes out high byte first, as 1 and then 3.
    out[9] = static_cast<u8>(status);
    const u16 sent = WMD_PacketSendAndFree(out);
    if (sent != 0) VBS_Printf(F_EXPERT, "WMD Error %u sending stream response\n", static_cast<u32>(sent));
    // No response message will follow for a stream, so the handle is released here, and with it
    // the received packet.
    ERR_NOFAIL(WMD_CommandHandleFree(handle), "WMDCORE");
}

// A packet that finds no free handle is answered at once from its own header.
void F_NoHandleAnswer(RIF_Packet* packet) {
    // Saved first because the answer is built in the buffer that still holds the request.
    const u8 destination = packet[3];
    const u8 sequence = packet[4];
    if (packet[5] == RIF_KIND_STREAM) {
        RIF_MsgMFree(packet);
        return;
    }
    RIF_ResponseBuildParams(packet, destination, WMD_DeviceAddressGet(), sequence, WMD_ERR_NO_HANDLES, nullptr);
    WMD_PacketSendAndFree(packet);
}

// Takes over the packet. Once a handle is allocated the packet belongs to it and lives until
// WMD_CommandHandleFree; without a handle F_NoHandleAnswer disposes of it and 0 is returned.
u16 F_CommandDispatch(RIF_Packet* packet, UNSIGNED tick) {
    WMD_LinkPollRestart();
    WMD_ConnectionStateSet(1);
    WMD_CommandHandle handle = 0;
    if (WMD_CommandHandleAlloc(packet, &handle) != 0) {
        VBS_Printf(F_EXPERT, "***No CMD_Handles Left!\n");
        F_NoHandleAnswer(packet);
        return 0;
    }
    if (packet[5] == RIF_KIND_STREAM) {
        F_StreamProcess(packet, handle);
        return 0;
    }
    // The command code is big-endian: bytes 0x05 and 0x50 give 1360.
    const u16 code = static_cast<u16>(packet[6] << 8 | packet[7]);
    WMD_PacketTrace(packet, WMD_TRACE_COMMAND, handle, static_cast<u32>(tick));
    WMD_CommandEntry* row = nullptr;
    if (WMD_CommandFind(code, &row) != 0) {
        VBS_Printf(F_EXPERT, "Invalid Command Code: %.4Xh\n", static_cast<u32>(code));
        return WMD_ErrorResponseSend(handle, RIF_ERR_INVALID_COMMAND_CODE);
    }
    const u16 status = F_StatusHandler(row, handle);
    if (F_CommandReceived != nullptr) F_CommandReceived(code);
    return status;
}

u16 F_CommandProcess(MSG_Message* msg) {
    UNSIGNED packet_word = 0, tick = 0, connection = 0;
    MSG_CmdParamGet(msg, 0, &packet_word);
    MSG_CmdParamGet(msg, 1, &tick);
    MSG_CmdParamGet(msg, 2, &connection);
    // The parameters are copied out, so the message goes back to the pool before the handler runs
    // and requests messages for its own answers.
    MSG_Release(msg);
    RIF_Packet* packet = reinterpret_cast<RIF_Packet*>(packet_word);
    u16 status = 0;
    // What a client given up had sent is not run: its answers could only
    // reach the next client.
    if (WMD_ConnectionDropped(static_cast<u32>(connection)))
        RIF_MsgMFree(packet);
    else
        status = F_CommandDispatch(packet, tick);
    WMD_InputCreditReturn();
    return status;
}

// Owns the payload from the call on and frees it even for an unknown handle. A failed transmission
// is printed and still returns 0, so F_OutgoingProcess releases the handle; a non-zero result
// means there was none to release.
u16 F_ResponseTransmit(WMD_CommandHandle handle, u8* payload, u16 length, u32 tick) {
    u16 source = 0;
    u8 sequence = 0;
    if (WMD_CommandHandleInfoGet(handle, &source, &sequence, nullptr) != 0) {
        if (payload != nullptr) RIF_MsgMFree(payload);
        return WMD_ERR_INVALID_HANDLE;
    }
    if (length > RIF_PAYLOAD_MAX) length = RIF_PAYLOAD_MAX;
    void* buffer = nullptr;
    RIF_MsgMAlloc(&buffer);
    RIF_Packet* packet = static_cast<RIF_Packet*>(buffer);
    RIF_ResponseBuildParams(packet, static_cast<u8>(source), WMD_DeviceAddressGet(), sequence, 0, nullptr);
    if (payload != nullptr) {
        std::memcpy(packet + RIF_HEADER_SIZE, payload, length);
        RIF_MsgMFree(payload);
    } else {
        length = 0;
    }
    RIF_PayloadLengthSet(packet, length);
    WMD_PacketTrace(packet, WMD_TRACE_RESPONSE, handle, tick);
    const u16 sent = WMD_PacketSendAndFree(packet);
    if (sent != 0) VBS_Printf(F_EXPERT, "WMD Error %u sending command response\n", static_cast<u32>(sent));
    return 0;
}

// Builds the answer from the base code, which ERR_ParamErrorResolve may put in place of a
// parameterized one together with its parameter block. With plain set that lookup is skipped and
// the code travels as given.
u16 F_ErrorResponseTransmit(WMD_CommandHandle handle, u16 code, u8 plain) {
    u16 source = 0;
    u8 sequence = 0;
    if (WMD_CommandHandleInfoGet(handle, &source, &sequence, nullptr) != 0) return WMD_ERR_INVALID_HANDLE;
    void* buffer = nullptr;
    RIF_MsgMAlloc(&buffer);
    RIF_Packet* packet = static_cast<RIF_Packet*>(buffer);
    u16 base = code;
    ERR_ParamBlock block = {};
    const bool resolved = !plain && ERR_ParamErrorResolve(&base, &block);
    RIF_ResponseBuildParams(packet, static_cast<u8>(source), WMD_DeviceAddressGet(), sequence, 0, nullptr);
    packet[6] = static_cast<u8>(base >> 8);
    packet[7] = static_cast<u8>(base);
    u16 length = RIF_PAYLOAD_MAX;
    if (plain)
        RIF_ErrorPayloadBuildPlain(packet + RIF_HEADER_SIZE, base, &length);
    else
        RIF_ErrorPayloadBuild(packet + RIF_HEADER_SIZE, base, resolved ? &block : nullptr, &length);
    RIF_PayloadLengthSet(packet, length);
    WMD_PacketTrace(packet, WMD_TRACE_RESPONSE, handle, 0);
    const u16 sent = WMD_PacketSendAndFree(packet);
    if (plain)
        MON_Printf("*** Workstation Command Error: %u\n", static_cast<u32>(code));
    else
        ERR_ErrorMonitorPrint(code, "*** Workstation Command Error");
    if (sent != 0) VBS_Printf(F_EXPERT, "WMD Error %u sending command error response\n", static_cast<u32>(sent));
    return 0;
}

// The switches and the connection are checked when the message is processed, so a status may still
// be dropped after it was queued successfully. Each way out frees the payload.
void F_UnsolicitedStatusProcess(MSG_Message* msg) {
    u32 type = 0, length = 0;
    UNSIGNED payload_word = 0;
    MSG_StateParamGet(msg, 0, &type);
    MSG_StateParamGet(msg, 1, &payload_word);
    MSG_StateParamGet(msg, 2, &length);
    u8* payload = reinterpret_cast<u8*>(payload_word);
    if (!WMD_UnsolicitedEnabled || WMD_StatusSuppressed) {
        VBS_Printf(F_DEBUG, "* Unsolicited message was not sent\n");
        if (payload != nullptr) RIF_MsgMFree(payload);
        return;
    }
    if (!WMD_Connected) {
        if (payload != nullptr) RIF_MsgMFree(payload);
        return;
    }
    if (payload == nullptr) length = 0;
    if (length > RIF_PAYLOAD_MAX) length = RIF_PAYLOAD_MAX;
    void* buffer = nullptr;
    RIF_MsgMAlloc(&buffer);
    RIF_Packet* packet = static_cast<RIF_Packet*>(buffer);
    RIF_UnsolicitedStatusHeaderBuild(packet, WMD_WORKSTATION_ADDRESS, WMD_DeviceAddressGet(), static_cast<u16>(type));
    if (payload != nullptr) {
        std::memcpy(packet + RIF_HEADER_SIZE, payload, length);
        RIF_MsgMFree(payload);
    }
    RIF_PayloadLengthSet(packet, static_cast<u16>(length));
    WMD_PacketTrace(packet, WMD_TRACE_UNSOLICITED_STATUS, 0, 0);
    const u16 sent = WMD_PacketSendAndFree(packet);
    if (sent != 0) F_SendFailurePrint("Error sending unsol. status (%u: %s-%s)\n", sent);
}

// WMD_PacketSendAndFree frees the packet after a successful build, the direct call after a failed
// one. STA_Flush runs only when the send succeeded; a failure of either step ends in the same
// print.
void F_UnsolicitedErrorProcess(MSG_Message* msg) {
    u16 code = 0;
    MSG_StateCodeGet(msg, &code);
    ERR_ParamBlock block = {};
    MSG_ErrorParamsCopy(msg, &block);
    void* buffer = nullptr;
    RIF_MsgMAlloc(&buffer);
    RIF_Packet* packet = static_cast<RIF_Packet*>(buffer);
    u16 status = RIF_UnsolicitedErrorBuild(packet, WMD_WORKSTATION_ADDRESS, WMD_DeviceAddressGet(), code, &block);
    if (status == 0) {
        WMD_PacketTrace(packet, WMD_TRACE_UNSOLICITED_ERROR, 0, 0);
        status = WMD_PacketSendAndFree(packet);
    } else {
        RIF_MsgMFree(packet);
    }
    if (status == 0)
        STA_Flush();
    else
        F_SendFailurePrint("Error sending unsol. error msg: (%u: %s-%s)\n", status);
}

u16 F_OutgoingProcess(MSG_Message* msg) {
    u16 code = 0;
    MSG_StateCodeGet(msg, &code);
    u16 kind = 0;
    MSG_TypeGet(msg, &kind);
    u16 status = 0;
    // Tested before the codes because an error message keeps its error number in the state code,
    // and that number could equal one of the WMD_MSG values.
    if (kind == MSG_KIND_ERROR) {
        F_UnsolicitedErrorProcess(msg);
    } else if (code == WMD_MSG_UNSOLICITED_STATUS) {
        F_UnsolicitedStatusProcess(msg);
    } else if (code == WMD_MSG_RESPONSE) {
        u32 handle = 0, length = 0, tick = 0;
        UNSIGNED payload = 0;
        MSG_StateParamGet(msg, 0, &handle);
        MSG_StateParamGet(msg, 1, &payload);
        MSG_StateParamGet(msg, 2, &length);
        MSG_StateParamGet(msg, 3, &tick);
        if (!WMD_Connected) WMD_LinkPollRequest(1);
        status = F_ResponseTransmit(static_cast<u8>(handle), reinterpret_cast<u8*>(payload), static_cast<u16>(length),
                                    tick);
        // Released after the answer, since F_ResponseTransmit reads the source and sequence from
        // the handle.
        if (status == 0) WMD_CommandHandleFree(static_cast<u8>(handle));
    } else if (code == WMD_MSG_ERROR_RESPONSE) {
        u32 handle = 0, error = 0, plain = 0;
        MSG_StateParamGet(msg, 0, &handle);
        MSG_StateParamGet(msg, 1, &error);
        MSG_StateParamGet(msg, 2, &plain);
        status = F_ErrorResponseTransmit(static_cast<u8>(handle), static_cast<u16>(error), static_cast<u8>(plain));
        if (status == 0) WMD_CommandHandleFree(static_cast<u8>(handle));
    } else {
        MON_Printf("Unknown response message type %lu\n", static_cast<u32>(code));
    }
    MSG_Release(msg);
    return status;
}

// The parameter order is a contract with F_OutgoingProcess: handle or status type, payload,
// length, tick. With a count of 3 the last one is left out.
u16 F_StateQueue(u16 code, u16 count, MSG_Word a, MSG_Word b, MSG_Word c, MSG_Word d) {
    // Before the link has started nothing can be connected: the request is
    // dropped as the link drops it while disconnected.
    if (!WMD_QueueReady) {
        if (code == WMD_MSG_UNSOLICITED_STATUS && b.value != 0) RIF_MsgMFree(reinterpret_cast<void*>(b.value));
        return 0;
    }
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    if (count == 3)
        MSG_StateSetup(msg, code, 0, 3, MSG_PARAM_INTEGER, a, MSG_PARAM_POINTER, b, MSG_PARAM_INTEGER, c);
    else
        MSG_StateSetup(msg, code, 0, 4, MSG_PARAM_INTEGER, a, MSG_PARAM_POINTER, b, MSG_PARAM_INTEGER, c,
                       MSG_PARAM_INTEGER, d);
    // Unsolicited traffic carries its command code, so the message trace
    // shows it and its filter can leave it out.
    if (code == WMD_MSG_UNSOLICITED_STATUS) MSG_CmdCodeSet(msg, code);
    return F_LinkSend(msg);
}

u16 F_ErrorQueue(WMD_CommandHandle handle, u16 code, u8 plain) {
    if (!WMD_QueueReady) return WMD_ERR_INVALID_HANDLE;
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    MSG_StateSetup(msg, WMD_MSG_ERROR_RESPONSE, 0, 3, MSG_PARAM_INTEGER, handle, MSG_PARAM_INTEGER, code,
                   MSG_PARAM_INTEGER, plain);
    return F_LinkSend(msg);
}

}  // namespace

// ---- Command table ---------------------------------------------------------------------------

void WMD_CommandTableClear(void) {
    std::memset(WMD_Commands, 0, sizeof WMD_Commands);
    WMD_CommandCount = 0;
}

// Leaves row unchanged when the code is missing. The bounds are signed because an empty table
// starts with high at -1. Among 4, 10, 11 and 13, a search for 11 finds 10 at index 1, moves low
// to 2 and hits there.
u16 WMD_CommandFind(u16 code, WMD_CommandEntry** row) {
    s32 low = 0, high = static_cast<s32>(WMD_CommandCount) - 1;
    while (low <= high) {
        const s32 mid = (low + high) / 2;
        if (WMD_Commands[mid].code == code) {
            *row = &WMD_Commands[mid];
            return 0;
        }
        if (WMD_Commands[mid].code < code)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return WMD_ERR_INVALID_COMMAND_CODE;
}

// Returns the existing row when the code is known, even if the table is full. Inserting 10 between
// 4 and 11 gives at = 1 and moves one row up. A returned pointer is good only until the next
// insert, which may shift the rows.
u16 WMD_CommandInsert(u16 code, WMD_CommandEntry** row) {
    if (WMD_CommandFind(code, row) == 0) return 0;
    if (WMD_CommandCount >= WMD_COMMAND_ROWS_MAX) return WMD_ERR_COMMAND_TABLE_FULL;
    u16 at = 0;
    while (at < WMD_CommandCount && WMD_Commands[at].code < code) ++at;
    std::memmove(&WMD_Commands[at + 1], &WMD_Commands[at], (WMD_CommandCount - at) * sizeof(WMD_CommandEntry));
    WMD_Commands[at] = WMD_CommandEntry{code, 0, nullptr, nullptr, nullptr};
    ++WMD_CommandCount;
    *row = &WMD_Commands[at];
    return 0;
}

void WMD_CommandTraceAllSet(u8 on) {
    for (u16 i = 0; i < WMD_CommandCount; ++i) WMD_Commands[i].trace = on ? 1 : 0;
}

u16 WMD_CommandRegister(WMD_CommandCode code, const char* name, WMD_CommandHandler handler) {
    return F_Register(code, name, handler, nullptr);
}

u16 WMD_CommandRegister(WMD_CommandCode code, const char* name, WMD_CommandHandlerStatus handler) {
    return F_Register(code, name, nullptr, handler);
}

// ---- Handles ------------------------------------------------------------------------------

void WMD_HandleTableInit(void) {
    // Chains the entries 0, 1, 2 and so on, with 0xFF in the last. Held packets and waiting
    // messages are forgotten, not freed, so this belongs before the first packet arrives.
    for (u8 i = 0; i < WMD_COMMAND_HANDLES; ++i)
        WMD_Handles[i] = WMD_HandleEntry{static_cast<u8>(i + 1 < WMD_COMMAND_HANDLES ? i + 1 : 0xFF), 0, 0, nullptr, 0};
    F_FreeHead = 0;
    WMD_HandlesInUse = 0;
    WMD_HandlesHighWater = 0;
    F_OwnFirst = F_OwnCount = 0;
}

// Records where the answer must go, source from byte 3 and sequence from byte 4, so it can be
// built later from the handle alone. On failure the packet still belongs to the caller.
u16 WMD_CommandHandleAlloc(RIF_Packet* packet, WMD_CommandHandle* handle) {
    if (WMD_HandlesInUse >= WMD_COMMAND_HANDLES_USABLE) {
        VBS_Printf(F_EXPERT, "*****  WARNING: UNABLE TO ALLOCATE COMMAND HANDLE *****\n");
        return WMD_ERR_NO_HANDLES;
    }
    if (F_FreeHead == 0xFF) return WMD_ERR_NO_HANDLES;
    const u8 h = F_FreeHead;
    WMD_HandleEntry& e = WMD_Handles[h];
    // The next index must be read before the sequence byte overwrites the same field below.
    F_FreeHead = e.link_or_sequence;
    e.packet = packet;
    e.in_use = 1;
    e.source = packet[3];
    e.link_or_sequence = packet[4];
    e.code = static_cast<u16>(packet[6] << 8 | packet[7]);
    ++WMD_HandlesInUse;
    if (WMD_HandlesInUse > WMD_HandlesHighWater) WMD_HandlesHighWater = WMD_HandlesInUse;
    *handle = h;
    return 0;
}

// Also frees the received packet, so payload pointers taken from it are dead afterwards. The entry
// becomes the next to be handed out; freeing it again before that is refused because in_use is 0.
u16 WMD_CommandHandleFree(WMD_CommandHandle handle) {
    if (handle >= WMD_COMMAND_HANDLES || !WMD_Handles[handle].in_use) return WMD_ERR_INVALID_HANDLE;
    WMD_HandleEntry& e = WMD_Handles[handle];
    if (e.packet != nullptr) RIF_MsgMFree(e.packet);
    e = WMD_HandleEntry{F_FreeHead, 0, 0, nullptr, 0};
    F_FreeHead = handle;
    --WMD_HandlesInUse;
    return 0;
}

u16 WMD_CommandHandleInfoGet(WMD_CommandHandle handle, u16* source, u8* sequence, RIF_Packet** packet) {
    if (handle >= WMD_COMMAND_HANDLES || !WMD_Handles[handle].in_use) return WMD_ERR_INVALID_HANDLE;
    const WMD_HandleEntry& e = WMD_Handles[handle];
    if (source != nullptr) *source = e.source;
    if (sequence != nullptr) *sequence = e.link_or_sequence;
    if (packet != nullptr) *packet = e.packet;
    return 0;
}

// ---- Responses ---------------------------------------------------------------------------------

u16 WMD_ResponseSend(WMD_CommandHandle handle, void* payload, u16 length) {
    // The payload must come from RIF_MsgMAlloc: it is freed once the answer is built, so the
    // caller must not touch it again. The tick is taken now, so the trace refers to the moment the
    // answer was queued.
    if (payload == nullptr) length = 0;
    return F_StateQueue(WMD_MSG_RESPONSE, 4, handle, payload, length, WMD_TickNow());
}

u16 WMD_ErrorResponseSend(WMD_CommandHandle handle, u16 code) { return F_ErrorQueue(handle, code, 0); }

u16 WMD_ErrorResponseSendPlain(WMD_CommandHandle handle, u16 code) { return F_ErrorQueue(handle, code, 1); }

// Sends without queueing, for a caller that cannot return to the task loop first. The caller
// builds the whole packet; packet and handle are both released even when the send fails.
u16 WMD_ResponsePacketSendNow(WMD_CommandHandle handle, RIF_Packet* packet) {
    WMD_PacketTrace(packet, WMD_TRACE_RESPONSE, handle, 0);
    const u16 status = WMD_PacketSendAndFree(packet);
    WMD_CommandHandleFree(handle);
    return status;
}

// The packet is gone whatever the result, so a caller must neither use nor free it afterwards.
u16 WMD_PacketSendAndFree(RIF_Packet* packet) {
    const u16 status = WMD_PacketTransmit(packet);
    RIF_MsgMFree(packet);
    return status;
}

// ---- Callbacks ---------------------------------------------------------------------------------

u16 WMD_StatusChangeCallbackRegister(WMD_StatusChangeCallback routine) {
    // There is one slot and the first routine keeps it; another registration gets an error and
    // changes nothing.
    if (F_StatusChange != nullptr) return WMD_ERR_STATUS_CALLBACKS;
    F_StatusChange = routine;
    return 0;
}

WMD_StatusChangeCallback WMD_StatusChangeCallbackGet(void) { return F_StatusChange; }

u16 WMD_CommandReceivedCallbackRegister(WMD_CommandReceivedCallback routine) {
    if (F_CommandReceived != nullptr) return WMD_ERR_RECEIVED_CALLBACKS;
    F_CommandReceived = routine;
    return 0;
}

// The callback runs only on a change of state, with 0 for a new connection and WMD_ERR_LINK_LOST
// for a lost one. WMD_Connected is written first, so the routine already sees the new state.
void WMD_ConnectionStateSet(u8 connected) {
    if (connected) {
        if (!WMD_Connected) {
            VBS_Printf(F_CUSTOMER, "Connection established between device and workstation\n");
            WMD_Connected = 1;
            PRD_VersionTargetSet(2);
            if (F_StatusChange != nullptr) F_StatusChange(0);
        }
        WMD_Connected = 1;
    } else {
        if (WMD_Connected) {
            VBS_Printf(F_CUSTOMER, "Connection lost between device and workstation\n");
            WMD_Connected = 0;
            if (F_StatusChange != nullptr) F_StatusChange(WMD_ERR_LINK_LOST);
        }
        WMD_Connected = 0;
    }
}

u8 WMD_ConnectedGet(void) { return WMD_Connected; }

// ---- Unsolicited traffic and device state ---------------------------------------------------------

u16 WMD_UnsolicitedStatusSend(u16 status_type, void* payload, u16 length) {
    if (payload == nullptr) length = 0;
    return F_StateQueue(WMD_MSG_UNSOLICITED_STATUS, 3, status_type, payload, length, 0);
}

// A parameter block from the caller wins over the one found with the code. The switch and the
// started queue are checked here, and in both cases a dropped error returns 0.
u16 WMD_UnsolicitedErrorSend(u16 code, u32, const void* param_block) {
    if (!WMD_UnsolicitedEnabled) {
        VBS_Printf(F_DEBUG, "* Unsolicited error message was not sent %u\n", static_cast<u32>(code));
        return 0;
    }
    if (!WMD_QueueReady) return 0;
    ERR_ParamBlock block = {};
    if (param_block != nullptr) block = *static_cast<const ERR_ParamBlock*>(param_block);
    u16 base = code;
    ERR_ParamBlock own = {};
    // The resolve call stands first because it must also replace base when the caller has supplied
    // a block; swapping the operands would skip it.
    if (ERR_ParamErrorResolve(&base, &own) && param_block == nullptr) block = own;
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    MSG_ParamErrorDataSetup(msg, base, &block);
    MSG_CmdCodeSet(msg, WMD_MSG_UNSOLICITED_ERROR);
    return F_LinkSend(msg);
}

u16 WMD_UnsolicitedErrorReport(u16 code) { return ERR_UnsolicitedReport(code, ERR_CLASS_FROM_TABLE); }

// The state is stored before it is announced, and only its low byte goes into the one-byte status.
// The buffer is handed over with the status and is not freed here.
u16 WMD_DeviceStateSet(u32 state) {
    WMD_DeviceState = state;
    void* buffer = nullptr;
    RIF_MsgMAlloc(&buffer);
    static_cast<u8*>(buffer)[0] = static_cast<u8>(state);
    WMD_UnsolicitedStatusSend(WMD_STATUS_DEVICE_STATE, buffer, 1);
    if (state == WMD_STATE_SUSPENDED) STA_Flush();
    return 0;
}

u16 WMD_DeviceStateGet(u32* state) {
    *state = WMD_DeviceState;
    return 0;
}

const char* WMD_DeviceStateNameGet(u32 state) {
    switch (state) {
        case 0: return "Undefined";
        case 1: return "Ready";
        case 2: return "Initializing";
        case 3: return "Startup";
        case 4: return "Active";
        case 5: return "Suspended";
        case 6: return "Warning";
        case 7: return "Lockout";
        case 21: return "Error";
        default: return "**Invalid**";
    }
}

bool WMD_LockoutActive(void) { return WMD_DeviceState == WMD_STATE_LOCKOUT; }

// Returns the raw version beside the flag. With version 76 and n = 58 the flag is 1; with the
// initial -1 it is 0.
s16 WMD_ProtocolVersionAtLeast(u16 n, u8* flag) {
    const s16 version = WMD_ProtocolVersion;
    if (flag != nullptr) *flag = version >= 0 && version >= static_cast<s16>(n) ? 1 : 0;
    return version;
}

u16 WMD_UnsolicitedStatusSuppress(u8 flag) {
    WMD_StatusSuppressed = flag ? 1 : 0;
    return 0;
}

void WMD_UnsolicitedMessagesEnable(u8 on) { WMD_UnsolicitedEnabled = on ? 1 : 0; }

// Packs two, three and three bits: 1, 2, 3 gives 64 + 16 + 3 = 83. Larger values wrap, so 5 in the
// first place counts as 1.
u8 WMD_AddressPack(u16 a, u16 b, u16 c) { return static_cast<u8>((a % 4) * 64 + (b % 8) * 8 + (c % 8)); }

u8 WMD_DeviceAddressGet(void) { return WMD_AddressPack(WMD_DeviceNumber, 0, 0); }

// ---- The task ---------------------------------------------------------------------------------

void WMD_Task(UNSIGNED, VOID*) {
    u8 valid = 0;
    u16 model = 0;
    PRD_ModelCodeGet(&valid, &model);
    WMD_DeviceStateSet(model == 36 || model == 37 ? WMD_STATE_READY : WMD_STATE_STARTUP);
    for (;;) {
        // The task's own messages first: they answer what it has just run.
        MSG_Message* msg = F_OwnTake();
        // The receive is reached only when the ring is empty. With -1 it waits without limit, so
        // calling it with own messages pending would leave them until another task sent something.
        if (msg == nullptr && (MSG_Receive(&msg, &WMD_Queue, -1) != 0 || msg == nullptr)) continue;
        u16 kind = 0;
        MSG_TypeGet(msg, &kind);
        u16 status = 0;
        if (kind == MSG_KIND_COMMAND) {
            status = F_CommandProcess(msg);
        } else if (kind == MSG_KIND_STATE || kind == MSG_KIND_ERROR) {
            status = F_OutgoingProcess(msg);
        } else {
            MSG_Release(msg);
        }
        if (status != 0) VBS_Printf(F_CUSTOMER, "Message processing failed with error code=%lu\n", static_cast<u32>(status));
    }
}
