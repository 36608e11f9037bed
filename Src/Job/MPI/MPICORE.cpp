// Media data blocks: the workstation's "Media Data Read" and "Media Data
// Write" run one at a time in task "MPICRTSK". A read builds the block of a
// MIMID (header, device section, the head's own section) and hands it out in
// pieces; a write collects contiguous pieces and, once complete, stores the
// medium in a slot and gives the head its section.
//
// Nothing that arrives is trusted: addresses, piece offsets, lengths and the
// header's section offsets are checked against what was received before any
// byte is copied or sent.
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/MSG/MSG.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Job/MPI/MPIPRIV.h"
#include "Job/RIF/RIF.h"
#include "Job/WMD/WMD.h"

namespace {

// Carries command handles from the two entry points at the end to the task: the message code is 0
// for a read or 1 for a write, and parameter 0 is the handle. One task drains it, so requests
// arriving this way use F_ReadState and F_Receive one after the other and need no lock.
NU_QUEUE F_Queue;
NU_TASK F_Task;
// MIMIDs are taken from packets as 16-bit numbers, so this value matches no request and marks a
// state that holds no usable block.
constexpr u32 NO_MIMID = 0xFFFFFFFFu;
// The longest block a workstation may send: the head's own section is at
// most a 16-bit length.
constexpr u32 BLOCK_MAX = MPI_BLOCK_HEAD_OFFSET + 0xFFFF;

struct Buffer {
    u8* data = nullptr;
    u32 capacity = 0;
};
// Grows a buffer (0xAA-filled); on failure the buffer is gone.
u16 F_Ensure(Buffer& b, u32 size) {
    // A buffer that is already large enough keeps its old contents; the fill pattern is there only
    // after a fresh allocation.
    if (b.data != nullptr && b.capacity >= size) return 0;
    // The old block goes back before the new one is requested, so nothing is carried over.
    // Clearing both fields next leaves a valid empty buffer if the allocation fails.
    if (b.data != nullptr) UTL_BufferFree(b.data);
    b.data = nullptr;
    b.capacity = 0;
    void* p = nullptr;
    // A size of 0 still allocates one byte, so data is non-null after success, while capacity
    // records the 0 that was asked for.
    const u16 st = UTL_BufferFalloc(&p, size == 0 ? 1 : size, NU_NO_SUSPEND, 0xAA);
    if (st != 0 || p == nullptr) return st != 0 ? st : static_cast<u16>(MPI_ERR_INTERNAL);
    b.data = static_cast<u8*>(p);
    b.capacity = size;
    return 0;
}

// Keeps the last block built, so that the pieces of one reading come from the same build. The
// length covers the prefix and the head's section, and counts only while mimid is not NO_MIMID.
struct ReadState {
    Buffer buffer;
    u32 length = 0;
    u32 mimid = NO_MIMID;
} F_ReadState;

// One block being collected: length is the total announced by its first piece, received is both
// the byte count so far and the only address accepted next.
struct ReceiveState {
    Buffer buffer;
    u32 length = 0;
    u32 received = 0;
    u32 mimid = NO_MIMID;
} F_Receive;

// Stores the high byte first and drops anything above 16 bits. A negative value cast to u32
// survives as two's complement: -2 is stored as FF FE and becomes -2 again when the reader casts
// to s16.
void Put16(u8* p, u32 v) {
    p[0] = static_cast<u8>(v >> 8);
    p[1] = static_cast<u8>(v);
}
void Put32(u8* p, u32 v) {
    p[0] = static_cast<u8>(v >> 24);
    p[1] = static_cast<u8>(v >> 16);
    p[2] = static_cast<u8>(v >> 8);
    p[3] = static_cast<u8>(v);
}
// Reads byte by byte, so the odd offsets used in the block (1, 3, and so on) raise no alignment
// problem.
u32 Get16(const u8* p) { return static_cast<u32>(p[0]) << 8 | p[1]; }
u32 Get32(const u8* p) { return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3]; }

// Reserves room for the prefix and the largest section the head announces, fills the prefix from
// the slot's data, then lets the head write its section straight behind it. It blocks the calling
// task until the head answers or the wait times out.
u16 F_Build(u32 mimid) {
    ReadState& r = F_ReadState;
    const u32 need = MPI_BLOCK_HEAD_OFFSET + MPI_Head.block_size;
    u16 st = F_Ensure(r.buffer, need);
    if (st != 0) {
        // F_Ensure has already given the memory back here, so resetting the whole state loses no
        // buffer.
        r = ReadState{};
        return st;
    }
    st = MPICORE_BlockPrefixBuild(mimid, r.buffer.data);
    if (st != 0) return st;
    u8 slot = 0;
    st = MPIMEDIA_MediaSlotFind(mimid, &slot);
    if (st != 0) return st;
    // Goes in as the room available and comes back as the bytes delivered. If the head announces
    // 500 but delivers 300, the block length is the prefix plus 300.
    u32 size = MPI_Head.block_size;
    st = MPIHEAD_DataBlockRead(slot, r.buffer.data + MPI_BLOCK_HEAD_OFFSET, &size);
    if (st != 0) return st;
    // Claimed only after every step succeeded; a build that stops earlier leaves a half-filled
    // buffer that belongs to no MIMID.
    r.mimid = mimid;
    r.length = MPI_BLOCK_HEAD_OFFSET + size;
    return 0;
}

void F_Answer(WMD_CommandHandle handle, u16 status) { WMD_ErrorResponseSend(handle, status); }

// Sets the caller's packet pointer only when it returns 0, so the pointer must not be used after
// any other status.
u16 F_PacketGet(WMD_CommandHandle handle, const u8** packet) {
    RIF_Packet* p = nullptr;
    const u16 st = WMD_CommandHandleInfoGet(handle, nullptr, nullptr, &p);
    if (st != 0) return st;
    if (p == nullptr) {
        VBS_Printf(MPI_VBS_CUSTOMER, "NULL pointer detected. (Line %d, %s)\n", __LINE__, "MPICORE");
        return MPI_ERR_INTERNAL;
    }
    *packet = p;
    return 0;
}

// Sends a response of a single byte. The response buffer is not touched again once it has been
// given to WMD_ResponseSend; the caller turns a failure into an error response.
u16 F_ByteAnswer(WMD_CommandHandle handle, u8 value) {
    void* out = nullptr;
    u16 st = RIF_MsgMAlloc(&out);
    if (st != 0) return st;
    if (out == nullptr) {
        VBS_Printf(MPI_VBS_CUSTOMER, "NULL pointer detected. (Line %d, %s)\n", __LINE__, "MPICORE");
        return MPI_ERR_INTERNAL;
    }
    *static_cast<u8*>(out) = value;
    return WMD_ResponseSend(handle, out, 1);
}

void F_TaskBody(UNSIGNED, VOID*) {
    for (;;) {
        MSG_Message* cmd = nullptr;
        MSG_Message* reply = nullptr;
        const u16 st = MSG_CheckForCmd(&cmd, &reply, &F_Queue, MPI_SUBSYSTEM_ID, NU_SUSPEND);
        // A reply is of no interest here, but it is released before the status test so that the
        // error path below does not keep it.
        if (reply != nullptr) MSG_Release(reply);
        if (st != 0 || cmd == nullptr) {
            VBS_Printf(MPI_VBS_SERVICE, "Error waiting for message! Error code = %lu\n", static_cast<unsigned long>(st));
            continue;
        }
        MSG_CmdCode code = 0;
        u32 handle = 0;
        MSG_CmdCodeGet(cmd, &code);
        MSG_CmdParamGet(cmd, 0, &handle);
        // The code and handle have been copied out by now, so the message goes back before the
        // work starts and is not held during a long wait for the head.
        ERR_NOFAIL(MSG_Release(cmd), "MPICORE");
        if (code == 0) MPICORE_Read(static_cast<WMD_CommandHandle>(handle));
        else if (code == 1) MPICORE_Write(static_cast<WMD_CommandHandle>(handle));
        else VBS_Printf(MPI_VBS_DEBUG, "MPITASK: invalid command code %lu\n", static_cast<unsigned long>(code));
    }
}

// Runs in the caller's context and only queues the handle. If any step fails the task will not see
// the command, so the error response is sent from here.
void F_Forward(WMD_CommandHandle handle, MSG_CmdCode code) {
    MSG_Message* msg = nullptr;
    u16 st = MSG_Request(&msg);
    if (st == 0 && msg == nullptr) st = MPI_ERR_INTERNAL;
    if (st == 0) st = MSG_CmdSetup(msg, code, 0, 0, 1, MSG_PARAM_INTEGER, static_cast<u32>(handle));
    // The else belongs to the status before the send: a message that was obtained but could not be
    // set up is released instead of sent.
    if (st == 0) st = MSG_Send(msg, &F_Queue);
    else if (msg != nullptr) ERR_NOFAIL(MSG_Release(msg), "MPICORE");
    if (st != 0) WMD_ErrorResponseSend(handle, st);
}

}  // namespace

// Fills the first MPI_BLOCK_HEAD_OFFSET bytes, which the caller must provide: version at 0,
// section offsets at 1 and 3, head type at 5, MIMID at 6, serial number at 8, name at 18, colour
// at 38 and image mode at 48. MPICORE_BlockDistribute reads the same positions, so both must
// change together. After an error the prefix is incomplete.
u16 MPICORE_BlockPrefixBuild(u32 mimid, u8* block) {
    VBS_Printf(MPI_VBS_EXPERT, "Creating Data block header\n");
    // Bytes that no field covers must go out as 0 and not as the buffer's fill pattern or the
    // remains of an earlier block.
    std::memset(block, 0, MPI_BLOCK_HEAD_OFFSET);
    block[0] = 2;
    Put16(block + 1, MPI_BLOCK_HEADER);
    Put16(block + 3, MPI_BLOCK_HEAD_OFFSET);
    char name[MPI_NAME_SIZE] = {}, colour[MPI_NAME_SIZE] = {};
    u32 stored = 0;
    u8 mode = 0;
    u16 st = MPIMEDIA_MediaSlotSummaryGet(mimid, &stored, sizeof name, name, sizeof colour, colour, &mode);
    if (st != 0) return st;
    block[5] = static_cast<u8>(MPI_Head.head_type);
    Put16(block + 6, stored);
    std::memcpy(block + 8, MPI_Head.serial, 10);
    std::memcpy(block + 18, name, 20);
    // The colour keeps its first ten bytes; a ten-character colour has no NUL.
    std::memcpy(block + 38, colour, 10);
    block[48] = mode;
    u8 slot = 0;
    st = MPIMEDIA_MediaSlotFind(mimid, &slot);
    if (st != 0) return st;
    VBS_Printf(MPI_VBS_EXPERT, "Creating Device media data block section\n");
    MPI_MediaDescriptor* d = nullptr;
    st = MPI_MediaDescriptorAlloc(&d);
    if (st != 0) return st;
    // The section is written only if the slot could be read, but the descriptor is freed either
    // way below.
    st = MPIMEDIA_MediaSlotInfoGet(slot, d);
    if (st == 0) {
        u8* s = block + MPI_BLOCK_HEADER;
        s[0] = 4;
        s[1] = static_cast<u8>(d->type);
        s[2] = d->invert;
        Put16(s + 3, static_cast<u32>(d->temp_coeff));
        Put16(s + 5, d->density);
        Put32(s + 7, d->emissions);
        Put16(s + 11, static_cast<u32>(d->sscan_scale));
        Put16(s + 13, static_cast<u32>(d->mscan_scale));
        Put16(s + 15, d->extra_scanlines);
        s[17] = static_cast<u8>(d->debris_option);
        Put16(s + 18, d->pattern_id);
        s[20] = static_cast<u8>(d->flags);
    }
    MPI_MediaDescriptorFree(&d);
    return st;
}

// Checks the sections, the head's identity and the name, picks a slot, saves the device section
// there and then sends the rest to the head. The slot comes first because the head request takes
// slot and medium from the same descriptor.
u16 MPICORE_BlockDistribute(const u8* block, u32 length) {
    // The length is tested first, so the version byte is read only when it was received; the
    // message inside repeats that test for an empty block.
    if (length < MPI_BLOCK_HEADER || block[0] != 2) {
        if (length >= 1) VBS_Printf(MPI_VBS_CUSTOMER, "Packet version of %d is invalid\n", static_cast<int>(block[0]));
        return MPI_ERR_BLOCK_INVALID;
    }
    // A head offset equal to the length passes the test below and means a head section of 0 bytes,
    // for example head 100 in a block of 100.
    const u32 device = Get16(block + 1), head = Get16(block + 3);
    // The sections must lie inside what was received, the device's first.
    if (device < MPI_BLOCK_HEADER || device + MPI_BLOCK_DEVICE > head || head > length) return MPI_ERR_BLOCK_INVALID;
    char serial[10];
    std::memcpy(serial, block + 8, 10);
    // All ten bytes are compared, the terminator included, so a block read from another head is
    // refused before any slot is touched.
    if (std::memcmp(serial, MPI_Head.serial, 10) != 0) {
        VBS_Printf(MPI_VBS_CUSTOMER, "Head serial numbers don't match\n");
        return MPI_ERR_BLOCK_INVALID;
    }
    if (block[5] != static_cast<u8>(MPI_Head.head_type)) {
        VBS_Printf(MPI_VBS_CUSTOMER, "Head Types don't match\n");
        return MPI_ERR_BLOCK_INVALID;
    }
    const u32 mimid = Get16(block + 6);
    // Each array is one byte longer than its field and starts as zeros, so a field filled to its
    // last byte still ends in a terminator.
    char name[MPI_NAME_SIZE + 1] = {}, colour[11] = {};
    std::memcpy(name, block + 18, 20);
    std::memcpy(colour, block + 38, 10);
    const u8 mode = block[48];
    // The header's name field is as wide as the head's name, one character
    // wider than the slot's: a name that fills it would be kept cut in the
    // slot and whole in the head, and the two would no longer find each other.
    if (name[0] == '\0' || std::strlen(name) >= MPI_NAME_SIZE) return MPI_ERR_NAME_BLANK;
    // The slot: the one holding the MIMID (which must be the same medium),
    // else the one of the same medium, else a free or the least recent one.
    u8 slot = 0;
    u16 st = MPIMEDIA_MediaSlotFind(mimid, &slot);
    // A slot that carries the MIMID but has no name does not count as occupied; the search then
    // goes on by name, colour and mode.
    if (st == 0 && MPI_Slots[slot].Name[0] != '\0') {
        VBS_Printf(MPI_VBS_EXPERT, "Found existing slot with matching MIMID\n");
        // The medium must be found in this very slot. If MIMID 40 sits in slot index 3 under
        // another name, the block is refused, and the error carries 40 and slot number 4.
        u8 same = 0;
        if (MPIMEDIA_MediaSlotMatch(name, colour, mode, &same, 10) != 0 || same != slot)
            return ERR_ParamErrorCreate(MPI_ERR_MIMID_IN_USE, mimid, static_cast<u32>(slot) + 1);
    } else if (MPIMEDIA_MediaSlotMatch(name, colour, mode, &slot, 10) == 0) {
        VBS_Printf(MPI_VBS_EXPERT, "Found existing slot with matching name, colour and image mode\n");
    } else {
        VBS_Printf(MPI_VBS_EXPERT, "Selecting least recently used slot\n");
        st = MPIMEDIA_MediaSlotForNewMedia(&slot);
        if (st != 0) return st;
    }
    VBS_Printf(MPI_VBS_EXPERT, "Using slot number %d for new media entry\n", static_cast<int>(slot) + 1);
    const u8* s = block + device;
    // The section's own version is checked before the descriptor is allocated, so this return has
    // nothing to free.
    if (s[0] != 4) return MPI_ERR_BLOCK_INVALID;
    MPI_MediaDescriptor* d = nullptr;
    st = MPI_MediaDescriptorAlloc(&d);
    if (st != 0) return st;
    // Counts from 1 while slot counts from 0; MPIHEAD_DataBlockWrite takes the 1 off again to
    // address the head.
    d->media_index = static_cast<u32>(slot) + 1;
    d->media_id = d->mimid = static_cast<u16>(mimid);
    d->image_mode = mode;
    std::memcpy(d->name, name, sizeof name);
    std::memcpy(d->name2, colour, sizeof colour);
    VBS_Printf(MPI_VBS_EXPERT, "Distributing Device media data\n");
    d->type = s[1];
    d->invert = s[2];
    // The cast to s16 restores the sign: FF FE is read as 65534 and becomes -2.
    d->temp_coeff = static_cast<s16>(Get16(s + 3));
    d->density = static_cast<u16>(Get16(s + 5));
    d->emissions = Get32(s + 7);
    d->sscan_scale = static_cast<s16>(Get16(s + 11));
    d->mscan_scale = static_cast<s16>(Get16(s + 13));
    d->extra_scanlines = static_cast<u16>(Get16(s + 15));
    // The block has one byte for both fields; the prefix builder fills it from debris_option.
    d->debris_option = d->debris_flags = s[17];
    d->pattern_id = static_cast<u16>(Get16(s + 18));
    d->flags = s[20];
    st = MPIMEDIA_MediaSlotSave(slot, d);
    if (st == 0) {
        VBS_Printf(MPI_VBS_EXPERT, "Distributing Head media data\n");
        // The offset check above guarantees that head is not beyond length, so the subtraction
        // cannot wrap.
        st = MPIHEAD_DataBlockWrite(d, block + head, length - head);
    }
    MPI_MediaDescriptorFree(&d);
    return st;
}

// Answers with the piece length, the total block length, the data offset and then the data. The
// payload buffer needs room for MPI_PIECE_MAX plus 10 bytes; length is set only on success.
u16 MPICORE_ReadPiece(const u8* packet, u8* payload, u16* length) {
    const u32 mimid = Get16(packet + 8), address = Get32(packet + 10);
    VBS_Printf(MPI_VBS_EXPERT, "Read media data block: MIMID=%ld, Address=%ld\n", static_cast<long>(mimid),
               static_cast<long>(address));
    if (mimid == 0) return ERR_ParamErrorCreate(MPI_ERR_MIMID_RANGE, mimid);
    ReadState& r = F_ReadState;
    // Address 0 starts a new reading and always rebuilds, so it gets current values. Later
    // addresses are served from the kept block unless another MIMID was read in between.
    if (mimid != r.mimid || address == 0) {
        VBS_Printf(MPI_VBS_DEBUG, "Rebuilding data block\n");
        // Given up before the build, so that after a failure the next piece cannot be served from
        // a partly overwritten buffer.
        r.mimid = NO_MIMID;
        const u16 st = F_Build(mimid);
        if (st != 0) return st;
    }
    // Nothing lies at or past the end of the block.
    if (address >= r.length) return MPI_ERR_BLOCK_INVALID;
    const u32 remaining = r.length - address;
    const u32 piece = remaining < MPI_PIECE_MAX ? remaining : MPI_PIECE_MAX;
    Put32(payload, piece);
    Put32(payload + 4, r.length);
    // Tells the receiver where the data begins in the payload: 4 bytes of piece length, 4 of total
    // length and these 2 make 10.
    Put16(payload + 8, 10);
    std::memcpy(payload + 10, r.buffer.data + address, piece);
    *length = static_cast<u16>(piece + 10);
    return 0;
}

// Takes one piece and sets complete to 1 when nothing more has to be sent, either because the
// block was distributed or because it was not needed. A return of 0 with complete still 0 asks for
// the next piece.
u16 MPICORE_WritePiece(const u8* packet, u8* complete) {
    const u32 mimid = Get16(packet + 8), address = Get32(packet + 10), piece = Get32(packet + 14);
    const u32 block_length = Get32(packet + 18), offset = Get16(packet + 22);
    *complete = 0;
    if (mimid < 33 || mimid > 65535) return ERR_ParamErrorCreate(MPI_ERR_MIMID_RANGE, mimid);
    VBS_Printf(MPI_VBS_EXPERT, "Write media data block: MIMID=%ld, Address=%ld\n", static_cast<long>(mimid),
               static_cast<long>(address));
    // The first packet byte holds the length less one: 49 stands for a packet of 50 bytes.
    const u32 packet_length = static_cast<u32>(packet[0]) + 1;
    // Limiting offset and piece separately first keeps their sum from wrapping, as piece is a full
    // 32-bit number. Likewise address is compared with block_length before the subtraction: with a
    // block of 300 and address 200, a piece of 101 exceeds the remaining 100 and is refused.
    if (offset > 255 || piece > 255 || offset + piece > 255 || offset + piece > packet_length ||
        block_length > BLOCK_MAX || address > block_length || piece > block_length - address)
        return MPI_ERR_BLOCK_INVALID;
    ReceiveState& rx = F_Receive;
    if (address == 0) {
        u8 slot = 0;
        // The head is asked last, since that can wait for an answer; the cheaper slot tests often
        // settle the matter first.
        if (MPIMEDIA_MediaSlotFind(mimid, &slot) == 0 && MPIMEDIA_SlotChangedGet(slot) == 0 &&
            MPIHEAD_DataBlockUpdateRequired(slot) == 0) {
            VBS_Printf(MPI_VBS_EXPERT, "Media data block write for MIMID %lu, slot %lu not required\n",
                       static_cast<unsigned long>(mimid), static_cast<unsigned long>(slot) + 1);
            // The medium counts as used although nothing was stored, which matters when a least
            // recently used slot is chosen for another one.
            MPIMEDIA_LruTouch(slot);
            *complete = 1;
            return 0;
        }
        VBS_Printf(MPI_VBS_EXPERT, "First packet in data block. Initializing receive buffer.\n");
        rx.received = 0;
        rx.length = block_length;
        // Address 0 abandons any unfinished block. The MIMID is entered only once the buffer
        // exists, so later pieces cannot be accepted without one.
        rx.mimid = NO_MIMID;
        const u16 st = F_Ensure(rx.buffer, block_length);
        if (st != 0) {
            rx = ReceiveState{};
            return st;
        }
        rx.mimid = mimid;
    } else {
        if (mimid != rx.mimid) return MPI_ERR_MIMID_NOT_FOUND;
        // Pieces must follow each other without gap or overlap: after bytes 0 to 199 only address
        // 200 is taken, and the announced total must stay the same.
        if (address != rx.received || block_length != rx.length) return MPI_ERR_BLOCK_INVALID;
    }
    // Fits because address plus piece was checked against block_length, which equals rx.length and
    // is covered by the buffer.
    std::memcpy(rx.buffer.data + address, packet + offset, piece);
    rx.received = address + piece;
    if (rx.received != rx.length) return 0;
    VBS_Printf(MPI_VBS_EXPERT, "All block data received\n");
    // A block is distributed once: a repeat of its last piece starts nothing.
    rx.mimid = NO_MIMID;
    // If this fails, the MIMID is already cleared and the workstation has to start again at
    // address 0.
    const u16 st = MPICORE_BlockDistribute(rx.buffer.data, rx.length);
    if (st != 0) return st;
    *complete = 1;
    return 0;
}

void MPICORE_Read(WMD_CommandHandle handle) {
    const u8* packet = nullptr;
    u16 st = F_PacketGet(handle, &packet);
    if (st != 0) return F_Answer(handle, st);
    void* out = nullptr;
    st = RIF_MsgMAlloc(&out);
    if (st != 0) return F_Answer(handle, st);
    if (out == nullptr) {
        VBS_Printf(MPI_VBS_CUSTOMER, "NULL pointer detected. (Line %d, %s)\n", __LINE__, "MPICORE");
        return F_Answer(handle, MPI_ERR_INTERNAL);
    }
    u16 length = 0;
    st = MPICORE_ReadPiece(packet, static_cast<u8*>(out), &length);
    // The else pairs with the first status test: the buffer is freed here only when no piece was
    // made. After WMD_ResponseSend has been called it is left alone, even if that call fails.
    if (st == 0) st = WMD_ResponseSend(handle, out, length);
    else RIF_MsgMFree(out);
    if (st != 0) F_Answer(handle, st);
}

void MPICORE_Write(WMD_CommandHandle handle) {
    const u8* packet = nullptr;
    u16 st = F_PacketGet(handle, &packet);
    if (st != 0) return F_Answer(handle, st);
    u8 complete = 0;
    st = MPICORE_WritePiece(packet, &complete);
    if (st == 0) st = F_ByteAnswer(handle, complete);
    if (st != 0) F_Answer(handle, st);
}

// The codes 0 and 1 here must agree with the dispatch in F_TaskBody.
void MPICORE_MediaDataReadCommand(WMD_CommandHandle handle) { F_Forward(handle, 0); }
void MPICORE_MediaDataWriteCommand(WMD_CommandHandle handle) { F_Forward(handle, 1); }

void MPICORE_Initialize(void) {
    // The queue must exist before the task is created, because NU_START lets the task run at once
    // and it begins by waiting on the queue.
    ERR_NUC_NOFAIL(MSG_QueueCreate("MPICOREQ", 10, &F_Queue), "MPICORE");
    void* stack = nullptr;
    // Never freed, as the task body does not return. The size must match the one given to
    // NU_Create_Task.
    if (UTL_BufferFalloc(&stack, 2048, NU_NO_SUSPEND, 0xAA) != 0 || stack == nullptr)
        ERR_FatalError(NU_NO_MEMORY, 0, "ERR_NUC_NOFAIL()", "MPICORE", 0);
    ERR_NUC_NOFAIL(NU_Create_Task(&F_Task, "MPICRTSK", F_TaskBody, 0, nullptr, stack, 2048, 100, 0, NU_PREEMPT,
                                  NU_START),
                   "MPICORE");
}
