// Public interface of the recorder interface packets (RIF, subsystem 18): the
// workstation packet and its 8-byte header, the pool of 255-byte packet
// buffers, the header builders, the error payload and the tag-length-value
// parameter lists that job-side commands carry.
//
// Packet layout (multi-byte fields big-endian):
//   0 length - 1 (7 + payload length)   1 reserved (0)   2 destination
//   3 source   4 sequence   5 kind   6-7 code   8.. payload (0 to 247 bytes)
#pragma once
#include "Core/ERR/ERR.h"
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"

#define RIF_SUBSYSTEM_ID 18
#define RIF_BUFFER_SIZE 255
#define RIF_HEADER_SIZE 8
#define RIF_PAYLOAD_MAX 247  // bytes behind the 8-byte packet header

// A packet is the bytes of one buffer.
typedef u8 RIF_Packet;

// Packet kinds (byte 5).
#define RIF_KIND_COMMAND 1
#define RIF_KIND_RESPONSE 2
#define RIF_KIND_UNSOLICITED 3
#define RIF_KIND_STREAM 4

// Status codes (error group "ZEDA Interface").
#define RIF_ERR_PROPERTY_NOT_FOUND 34800
#define RIF_ERR_PROPERTY_LIST_INVALID 34801
#define RIF_ERR_PROPERTY_TYPE_INVALID 34802
#define RIF_ERR_MESSAGE_TYPE_INVALID 34803
#define RIF_ERR_PROPERTY_MERGE 34805
#define RIF_ERR_INVALID_COMMAND_CODE 34810
#define RIF_ERR_INVALID_PARAMETER 34811
#define RIF_ERR_NOT_SUPPORTED 34812
#define RIF_ERR_RESERVED_NONZERO 34813
#define RIF_ERR_NO_MORE_RESOLUTIONS 34820
#define RIF_ERR_RESOLUTION_MODE 34821
#define RIF_ERR_RESOLUTION_INVALID 34822
#define RIF_ERR_NO_MORE_MEDIA 34823
#define RIF_ERR_TOO_MANY_TIMESTAMPS 34855
#define RIF_ERR_NOT_TIMING_LOOPBACK 34856
#define RIF_ERR_TIMING_LOOPBACK 34857
#define RIF_ERR_BAD_ARGUMENT 34858

// ---- Pool and buffers -----------------------------------------------------------
// Error table, `rif` commands, the pool "RIF" of buffer_count buffers.
void RIF_Initialize(u16 buffer_count);
// Takes one 255-byte workstation packet buffer (waits up to 100 ticks when
// the pool is empty; a pool that stays empty is fatal).
u16 RIF_MsgMAlloc(void** buffer);
// The same that gives up after `ticks` instead: 0, or 1 when none came.
u16 RIF_MsgMAllocTimed(void** buffer, UNSIGNED ticks);
u16 RIF_MsgMFree(void* buffer);
// Total (free plus allocated), in use and the highest in-use count seen.
u16 RIF_BufferUsageGet(u16* total, u16* in_use, u16* high_water);

// ---- Header access ------------------------------------------------------------------
u16 RIF_PacketHeaderParse(const RIF_Packet* packet, u8* destination, u8* source, u8* kind, u8* sequence, u16* code,
                          u16* payload_length, const u8** payload);
// 0 for kinds 1 to 4, else 34803 (the kind is stored either way).
u16 RIF_PacketKindGet(const RIF_Packet* packet, u8* kind);
u16 RIF_PacketCodeGet(const RIF_Packet* packet, u16* code);
u16 RIF_PayloadGet(RIF_Packet* packet, u8** payload);
u16 RIF_PayloadLengthSet(RIF_Packet* packet, u16 payload_length);
u16 RIF_PacketLengthGet(const RIF_Packet* packet, u16* total);

// ---- Builders -------------------------------------------------------------------------
// Kind 3, sequence 0, code = type, byte 0 = 7.
u16 RIF_UnsolicitedStatusHeaderBuild(RIF_Packet* packet, u8 destination, u8 source, u16 status_type);
// Kind 3, sequence 0, code 0; byte 0 untouched.
u16 RIF_UnsolicitedErrorHeaderBuild(RIF_Packet* packet, u8 destination, u8 source);
// The header above and the error payload of code (a handle is resolved) with
// the block's parameters (null: the handle's own, or none).
u16 RIF_UnsolicitedErrorBuild(RIF_Packet* packet, u8 destination, u8 source, u16 code, const ERR_ParamBlock* block);
// A response: kind 2, code = error code; code 0 has no payload, any other
// code the error payload with the given parameters.
u16 RIF_ResponseBuildParams(RIF_Packet* packet, u8 destination, u8 source, u8 sequence, u16 code,
                            const ERR_ParamBlock* block);
u16 RIF_ResponseBuildList(RIF_Packet* packet, u8 destination, u8 source, u8 sequence, u16 code,
                          const ERR_ArgList* args);
template <typename... A>
inline u16 RIF_ResponseBuild(RIF_Packet* packet, u8 destination, u8 source, u8 sequence, u16 code, const A&... a) {
    const ERR_Arg list[] = {ERR_Arg(a)..., ERR_Arg()};
    const ERR_ArgList args{list, static_cast<u32>(sizeof...(A))};
    return RIF_ResponseBuildList(packet, destination, source, sequence, code, &args);
}

// ---- Error payload ----------------------------------------------------------------------
// {base code, FF FF, class | 0x80, the description with its conversions
// renumbered "%1", "%2" ..., one length-prefixed string per parameter}, or the
// 5 bytes {code, FF FF, 03} for a code without a description. *length gives
// the room (247 as used) and receives the bytes written. A parameterized-error
// handle (1 to 99) is replaced by its base code and, when block is null, its
// own parameters are used. Conversions "%n" are never formatted (an empty
// string stands in their place).
u16 RIF_ErrorPayloadBuild(u8* payload, u16 code, const ERR_ParamBlock* block, u16* length);
u16 RIF_ErrorPayloadBuildList(u8* payload, u16 code, const ERR_ArgList* args, u16* length);
// The same for a code taken as it is (never resolved as a handle).
u16 RIF_ErrorPayloadBuildPlain(u8* payload, u16 code, u16* length);
// The description with its conversions renumbered; returns its length.
u32 RIF_DescriptionRenumber(const char* text, char* out, u32 size);

// ---- Parameter lists -----------------------------------------------------------------------
// Entries {u16 tag, u8 length, data}; a tag 0 ends the list. Searches never
// read past `length` bytes of the list: an entry that would run past them ends
// the list as a tag 0 does.
const u8* GIM_TlvFind(const u8* list, u32 length, u16 tag);
// The entry's data as an unsigned big-endian number (its last 4 bytes count
// when it is longer).
u16 GIM_TlvValueGet(const u8* entry, u32* value);
struct GIM_TlvQuery {
    u16 tag;
    const u8** entry;  // receives the entry or nullptr
};
u16 GIM_TlvTagsGet(const u8* list, u32 length, u16 count, GIM_TlvQuery* queries);
