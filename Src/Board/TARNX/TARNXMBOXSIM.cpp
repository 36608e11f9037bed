// The board microcontroller's stand-in: answers the requests that expect a
// reply as the board would, and lets tests inject unsolicited messages and
// alter replies.
#include <cstring>

#include "Board/TARNX/TARNX.h"
#include "Board/TARNX/TARNXPRIV.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

TARNXMBOX_SimReplyHook F_ReplyHook = nullptr;

void F_ReplyHeader(TARNXMBOX_Message* reply, u16 type, u16 sequence_now) {
    reply->status = 0;
    reply->sequence = sequence_now;
    reply->type = type;
    reply->operation = TARNXMBOX_OP_READ;
}

// Flash and EEPROM read back erased (0xFF) on the host: the board keeps no
// contents here.
void F_MemoryReply(TARNXMBOX_Message* reply, const TARNXMBOX_Message* request, bool eeprom) {
    TARNXMBOX_MemoryPayload asked;
    std::memcpy(&asked, request->body, sizeof asked);
    u32 count = asked.count;
    if (count > TARNXMBOX_MEMORY_MAX) count = TARNXMBOX_MEMORY_MAX;
    TARNXMBOX_MemoryPayload head = {eeprom ? (asked.address & 0xFFFFu) : asked.address, static_cast<u16>(count)};
    std::memcpy(reply->body, &head, sizeof head);
    std::memset(reply->body + sizeof head, 0xFF, count);
}

}  // namespace

void TARNXMBOXSIM_Reply(TARNXMBOX_Message* reply, const TARNXMBOX_Message* request, u16 sequence_now) {
    const u16 type = request->type;
    F_ReplyHeader(reply, type, sequence_now);
    switch (type) {
        case TARNXMBOX_TYPE_FLASH: F_MemoryReply(reply, request, false); break;
        case TARNXMBOX_TYPE_EEPROM: F_MemoryReply(reply, request, true); break;
        case TARNXMBOX_TYPE_IO_DATA: std::memset(reply->body, 0, TARNXMBOX_INPUT_BLOCK_SIZE); break;
        case TARNXMBOX_TYPE_VERSION: {
            TARNXMBOX_VersionReply version = {};
            version.major = 1;
            version.mask_set = 5;  // "4L40K"
            std::memcpy(reply->body, &version, sizeof version);
            break;
        }
        default: break;
    }
    if (F_ReplyHook != nullptr) F_ReplyHook(reply);
}

void TARNXMBOX_SimReplyHookSet(TARNXMBOX_SimReplyHook hook) { F_ReplyHook = hook; }

void TARNXMBOX_SimUnsolicitedPost(u16 type, u16 operation, const void* body, u32 length) {
    TARNXMBOX_Message* message = reinterpret_cast<TARNXMBOX_Message*>(TARNX_DprBase());
    if (length > sizeof message->body) length = sizeof message->body;
    message->status = 0;
    message->sequence = 0;
    message->type = type;
    message->operation = operation;
    if (body != nullptr && length != 0) std::memcpy(message->body, body, length);
    KRN_InterruptRaise(TARNX_VECTOR_MAILBOX, 0);
}
