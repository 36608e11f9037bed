// The board microcontroller's stand-in: answers the requests that expect a
// reply as the board would, and lets tests inject unsolicited messages and
// alter replies.
#include <cstring>
#include <map>

#include "Board/TARNX/TARNX.h"
#include "Board/TARNX/TARNXPRIV.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

// Plays the microcontroller's side of the mailbox from process memory. Write and erase requests
// change a flash map and an EEPROM array, and read replies are built from the same two stores, so
// a read shows what earlier requests left. A reply gets its header, then a body chosen by type,
// and last goes through an optional hook. Unsolicited messages skip that path: they are written
// straight to the mailbox memory and announced with an interrupt.
TARNXMBOX_SimReplyHook F_ReplyHook = nullptr;

void F_ReplyHeader(TARNXMBOX_Message* reply, u16 type, u16 sequence_now) {
    reply->status = 0;
    reply->sequence = sequence_now;
    reply->type = type;
    reply->operation = TARNXMBOX_OP_READ;
}

// Flash and EEPROM start erased (0xFF) and keep what is written to them
// while the process runs. Flash erases whole 0x8000-byte sectors, the EEPROM
// 4-byte units.
constexpr u32 F_EEPROM_SIZE = 0x10000;
// Must stay a power of two, because the erase finds the sector start by masking: address 0x12345
// gives 0x10000.
constexpr u32 F_FLASH_SECTOR = 0x8000;
u8 F_Eeprom[F_EEPROM_SIZE];
bool F_EepromReady = false;
// An address without an entry reads as erased, so erasing means removing entries and untouched
// flash takes no memory.
std::map<u32, u8> F_FlashWritten;  // bytes that are not 0xFF

// Static storage starts as zeros, which would read as programmed cells, so the array is filled
// before its first use. The flag keeps later calls from wiping written data.
void F_EepromInit(void) {
    if (F_EepromReady) return;
    std::memset(F_Eeprom, 0xFF, sizeof F_Eeprom);
    F_EepromReady = true;
}

// EEPROM addresses wrap at 64 KB, so 0x10004 reads cell 4; flash addresses are looked up in full.
u8 F_ByteGet(bool eeprom, u32 address) {
    if (eeprom) return F_Eeprom[address & (F_EEPROM_SIZE - 1)];
    const auto it = F_FlashWritten.find(address);
    return it == F_FlashWritten.end() ? 0xFF : it->second;
}

// The count is capped before it goes into the reply head, so the head states the number of bytes
// that really follow it.
void F_MemoryReply(TARNXMBOX_Message* reply, const TARNXMBOX_Message* request, bool eeprom) {
    F_EepromInit();
    TARNXMBOX_MemoryPayload asked;
    std::memcpy(&asked, request->body, sizeof asked);
    u32 count = asked.count;
    if (count > TARNXMBOX_MEMORY_MAX) count = TARNXMBOX_MEMORY_MAX;
    TARNXMBOX_MemoryPayload head = {eeprom ? (asked.address & 0xFFFFu) : asked.address, static_cast<u16>(count)};
    std::memcpy(reply->body, &head, sizeof head);
    for (u32 i = 0; i < count; ++i) reply->body[sizeof head + i] = F_ByteGet(eeprom, asked.address + i);
}

}  // namespace

// Types without a case get a header only and their body is left as it was. The hook runs last, so
// it sees the finished reply and can change any part of it.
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

// Acts on writes and erases of the two memories and ignores everything else. Reads change nothing
// here; TARNXMBOXSIM_Reply serves them.
void TARNXMBOXSIM_Request(const TARNXMBOX_Message* request) {
    const bool eeprom = request->type == TARNXMBOX_TYPE_EEPROM;
    if (!eeprom && request->type != TARNXMBOX_TYPE_FLASH) return;
    if (request->operation != TARNXMBOX_OP_WRITE && request->operation != TARNXMBOX_OP_ERASE) return;
    F_EepromInit();
    TARNXMBOX_MemoryPayload asked;
    std::memcpy(&asked, request->body, sizeof asked);
    const u32 count = asked.count > TARNXMBOX_MEMORY_MAX ? TARNXMBOX_MEMORY_MAX : asked.count;
    if (request->operation == TARNXMBOX_OP_WRITE) {
        // Programming only clears bits, as on the real parts.
        for (u32 i = 0; i < count; ++i) {
            const u32 address = asked.address + i;
            // The AND keeps cleared bits cleared: writing 0xF0 over 0x3C leaves 0x30.
            const u8 value = static_cast<u8>(F_ByteGet(eeprom, address) & request->body[sizeof asked + i]);
            if (eeprom)
                F_Eeprom[address & (F_EEPROM_SIZE - 1)] = value;
            else if (value == 0xFF)
                F_FlashWritten.erase(address);
            else
                F_FlashWritten[address] = value;
        }
        return;
    }
    if (eeprom) {
        // The range is widened to whole units: address 6 with count 4 gives first 4 and last 12,
        // so bytes 4 to 11 are erased. A count of zero still erases one unit.
        const u32 first = asked.address & ~3u;
        const u32 last = (asked.address + (count == 0 ? 1 : count) + 3) & ~3u;
        for (u32 a = first; a < last; ++a) F_Eeprom[a & (F_EEPROM_SIZE - 1)] = 0xFF;
    } else {
        // One sector goes per request and the count is not looked at, which suits fe, as it sends
        // a length of 0 for each sector.
        const u32 start = asked.address & ~(F_FLASH_SECTOR - 1);
        F_FlashWritten.erase(F_FlashWritten.lower_bound(start), F_FlashWritten.lower_bound(start + F_FLASH_SECTOR));
    }
}

void TARNXMBOX_SimReplyHookSet(TARNXMBOX_SimReplyHook hook) { F_ReplyHook = hook; }

// The length is cut to the body size. With a null body or zero length, the old body bytes stay in
// place.
void TARNXMBOX_SimUnsolicitedPost(u16 type, u16 operation, const void* body, u32 length) {
    TARNXMBOX_Message* message = reinterpret_cast<TARNXMBOX_Message*>(TARNX_DprBase());
    if (length > sizeof message->body) length = sizeof message->body;
    message->status = 0;
    message->sequence = 0;
    message->type = type;
    message->operation = operation;
    if (body != nullptr && length != 0) std::memcpy(message->body, body, length);
    // Raised last, so that the message is complete before a handler can look at it.
    KRN_InterruptRaise(TARNX_VECTOR_MAILBOX, 0);
}
