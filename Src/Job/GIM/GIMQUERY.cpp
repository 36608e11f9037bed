// The job side's queries: status and errors by type, geometry and stacks,
// image availability, resolutions, media, statistic data types, and "Abort".
#include <cstring>

#include "Core/STA/STA.h"
#include "Ctp/CTP.h"
#include "Job/GIM/GIMPRIV.h"
#include "Job/MPI/MPI.h"
#include "Prd/PRD.h"

namespace {

// One registered answer to a status query. A null handler marks the entry as free, whatever its
// type says.
struct F_StatusEntry {
    u16 type;
    GIM_StatusDataHandler handler;
};
// Static storage starts zeroed, so all ten entries begin free. Registration fills them from the
// front.
F_StatusEntry F_StatusTable[10];

struct F_ErrorEntry {
    u16 type;
    GIM_ErrorRecordGet routine;
};
// The types are fixed here and registration only fills in the routine. Until then a query for one
// of these types is answered with code 0 and an empty parameter block.
F_ErrorEntry F_ErrorTable[4] = {{4, nullptr}, {5, nullptr}, {267, nullptr}, {269, nullptr}};

// Returns null for a type nobody registered, so a caller must test the result before calling it.
GIM_StatusDataHandler F_HandlerFind(u16 type) {
    for (const F_StatusEntry& e : F_StatusTable)
        if (e.handler != nullptr && e.type == type) return e.handler;
    return nullptr;
}

void F_ImageStatusAnswer(WMD_CommandHandle handle, const u8* p, u16 length) {
    u8 task = 0;
    // The image ID follows the two-byte status type, so it needs four bytes of payload. A shorter
    // request is answered as an invalid image ID and p + 2 is not read.
    const u16 status = length >= 4 ? GIM_ImageTaskIndexFind(GIM_Read16(p + 2), &task) : GIM_ERR_INVALID_IMAGE_ID;
    if (status != 0) {
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    u8 out[GIM_IMAGE_STATUS_SIZE];
    GIM_ImageStatusPack(task, out);
    GIM_Answer(handle, out, GIM_IMAGE_STATUS_SIZE);
}

// The count starts at 1, which is what callers get if PRD_MediaStacksMaxGet leaves the variable
// alone; its status is not looked at.
u8 F_StacksMax(void) {
    u8 stacks = 1;
    PRD_MediaStacksMaxGet(&stacks);
    return stacks;
}

template <typename D>
u8 F_ImageMode(const D& d) {
    // The test works because this is a template: for a descriptor without image_mode the first
    // branch is discarded and never compiled. In an ordinary function the missing member would be
    // a compile error.
    if constexpr (requires { d.image_mode; })
        return static_cast<u8>(d.image_mode);
    else
        return 0;
}

}  // namespace

// Gets the largest size, then the smallest, each with its own fallback. Status 43903 gives zeros
// when the caller asks for that; any other failure, or 43903 without the flag, is replaced by the
// plate-wide size. If that fails too, its status is returned and out stays unwritten.
u16 GIM_GeometryLimits(const u8* request, bool zero_on_43903, u16 out[4], GIM_LimitGet max_get,
                       GIM_LimitGet min_get) {
    u16 max_sub = 0, max_main = 0, min_sub = 0, min_main = 0;
    u16 status = max_get(0, request, 0, 0, 0, 0, &max_sub, &max_main);
    // This branch leaves status at 43903, which does no harm because min_get overwrites it and the
    // function ends with a plain 0.
    if (status == 43903 && zero_on_43903) {
        max_sub = max_main = 0;
    } else if (status != 0) {
        status = PRD_PlateMaxSizeGet(&max_sub, &max_main);
        if (status != 0) return status;
    }
    status = min_get(0, request, 0, 0, 0, 0, &min_sub, &min_main);
    if (status == 43903 && zero_on_43903) {
        min_sub = min_main = 0;
    } else if (status != 0) {
        status = PRD_PlateMinSizeGet(&min_sub, &min_main);
        if (status != 0) return status;
    }
    // The getters deliver the sub value before the main one, while the answer carries main first,
    // so the pairs are swapped here.
    out[0] = max_main;
    out[1] = max_sub;
    out[2] = min_main;
    out[3] = min_sub;
    return 0;
}

// Builds the 20-byte geometry answer: imageable length, two margins, then the four limits. The
// limits count in millimetres, since the margins are brought down to whole millimetres before
// being taken off limits[0].
void GIM_GeometryPayload(const u16 limits[4], u32 leading_um, u32 trailing_um, bool micrometres, u8 out[20]) {
    const s32 lead_mm = static_cast<s32>(leading_um / 1000), trail_mm = static_cast<s32>(trailing_um / 1000);
    // 94488 / 8000 = 300 / 25.4: the imageable length in 1/300 inch.
    const s32 imageable = ((static_cast<s32>(limits[0]) - lead_mm - trail_mm) * 94488 / 1000) / 8;
    GIM_Big32(out, static_cast<u32>(imageable));
    // The caller's flag picks the unit of both margins on the wire. In millimetres the fraction is
    // dropped, so 5500 um is sent as 5.
    GIM_Big32(out + 4, micrometres ? leading_um : leading_um / 1000);
    GIM_Big32(out + 8, micrometres ? trailing_um : trailing_um / 1000);
    for (u8 i = 0; i < 4; ++i) GIM_Big16(out + 12 + 2 * i, limits[i]);
}

// Takes the first entry that either has this type or is free, so registering a type again replaces
// its handler. This relies on handlers not being null: a null one would open a gap before later
// entries, and a type behind the gap could then be entered twice.
u16 GIM_StatusDataHandlerRegister(u16 type, GIM_StatusDataHandler handler) {
    for (F_StatusEntry& e : F_StatusTable)
        if (e.type == type || e.handler == nullptr) {
            e = F_StatusEntry{type, handler};
            return 0;
        }
    // Reached by an eleventh distinct type, when the ten entries all hold others.
    return GIM_ERR_STATUS_TABLE_FULL;
}

// Accepts only the types preset in F_ErrorTable; a new type needs an entry there first. A second
// registration replaces the routine.
u16 GIM_ErrorRecordHandlerRegister(u16 type, GIM_ErrorRecordGet routine) {
    for (F_ErrorEntry& e : F_ErrorTable)
        if (e.type == type) {
            e.routine = routine;
            return 0;
        }
    return GIM_ERR_STATUS_TYPE;
}

void GIMCTPCORE_StatusNotSupported(WMD_CommandHandle handle) { WMD_ErrorResponseSend(handle, RIF_ERR_NOT_SUPPORTED); }

// Dispatches on the 16-bit type at the start of the payload. Some types are answered in place, the
// others through the handlers entered by GIM_StatusDataHandlerRegister.
void GIM_CB_QueryStatus(WMD_CommandHandle handle) {
    const u8* p = nullptr;
    u16 length = 0;
    if (!GIM_Payload(handle, &p, &length))
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "GIM: Query Status - invalid handle", "GIMQUERY",
                       __LINE__);
    if (length < 2) {
        WMD_ErrorResponseSend(handle, RIF_ERR_INVALID_PARAMETER);
        return;
    }
    const u16 type = GIM_Read16(p);
    switch (type) {
    case 1: {
        u32 state = 0;
        WMD_DeviceStateGet(&state);
        // The answer has room for one byte, so only the low eight bits of the device state are
        // sent.
        const u8 b = static_cast<u8>(state);
        GIM_Answer(handle, &b, 1);
        return;
    }
    case 3: {
        const u8 zeros[6] = {};
        GIM_Answer(handle, zeros, 6);
        return;
    }
    case 256: F_ImageStatusAnswer(handle, p, length); return;
    case 257: {
        u8 out[3];
        // Both fields are copied between obtain and release, so they belong to the same state. The
        // answer is sent from the copy, after the release.
        GIM_StatusObtain(&GIM_FlushStatus);
        out[0] = static_cast<u8>(GIM_FlushStatus.Status);
        GIM_Big16(out + 1, GIM_FlushStatus.GuiStatus);
        GIM_StatusRelease(&GIM_FlushStatus);
        GIM_Answer(handle, out, 3);
        return;
    }
    case 258:
        VBS_Printf(GIM_EXPERT, "Query Status: Reject Status\n");
        WMD_ErrorResponseSend(handle, RIF_ERR_INVALID_COMMAND_CODE);
        return;
    case 260: {
        u8 out[RIF_PAYLOAD_MAX] = {};
        WMD_PromptStatusGet(out);
        // The first byte of the prompt status is used as a count, and two bytes are sent on top of
        // it: a count of 5 gives an answer of 7 bytes.
        GIM_Answer(handle, out, static_cast<u16>(out[0] + 2));
        return;
    }
    case 261:
        // The latch number is the byte after the type, so this query needs three bytes where the
        // common check asked for two.
        if (length < 3) {
            WMD_ErrorResponseSend(handle, GIM_ERR_LATCH_NUMBER);
            return;
        }
        GIM_LatchStatusAnswer(handle, p[2]);
        return;
    // These types are known even when nobody registered a handler, so they are refused without the
    // "Unknown" trace that the default branch prints.
    case 259: case 264: case 265: case 266: case 267:
        if (GIM_StatusDataHandler h = F_HandlerFind(type)) {
            h(handle);
            return;
        }
        GIMCTPCORE_StatusNotSupported(handle);
        return;
    default:
        if (GIM_StatusDataHandler h = F_HandlerFind(type)) {
            h(handle);
            return;
        }
        VBS_Printf(GIM_EXPERT, "Unknown Query Status code %.4X\n", static_cast<u32>(type));
        WMD_ErrorResponseSend(handle, RIF_ERR_NOT_SUPPORTED);
        return;
    }
}

void GIM_CB_QueryImageError(WMD_CommandHandle handle) {
    const u8* p = nullptr;
    u16 length = 0;
    GIM_Payload(handle, &p, &length);
    u8 task = 0;
    // Here the image ID comes first in the payload, with no type before it, so two bytes suffice
    // where the query by type needs four.
    const u16 status = length >= 2 ? GIM_ImageTaskIndexFind(GIM_Read16(p), &task) : GIM_ERR_INVALID_IMAGE_ID;
    if (status != 0) {
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    GIM_ErrorPayloadAnswer(handle, GIM_Tasks[task].error.base, &GIM_Tasks[task].error.block);
}

void GIM_CB_QueryError(WMD_CommandHandle handle) {
    const u8* p = nullptr;
    u16 length = 0;
    GIM_Payload(handle, &p, &length);
    // A payload too short for a type counts as type 0, which has no case below and ends in the
    // status type error.
    const u16 type = length >= 2 ? GIM_Read16(p) : 0;
    switch (type) {
    case 256: {
        u8 task = 0;
        const u16 status = length >= 4 ? GIM_ImageTaskIndexFind(GIM_Read16(p + 2), &task) : GIM_ERR_INVALID_IMAGE_ID;
        if (status != 0) {
            WMD_ErrorResponseSend(handle, status);
            return;
        }
        GIM_ErrorPayloadAnswer(handle, GIM_Tasks[task].error.base, &GIM_Tasks[task].error.block);
        return;
    }
    case 264: case 265: GIM_ErrorPayloadAnswer(handle, 0, nullptr); return;
    case 4: case 5: case 267: case 269: {
        u16 code = 0;
        ERR_ParamBlock block{};
        // Code and block start out empty and are filled only by a registered routine, so the
        // answer is well formed either way.
        for (const F_ErrorEntry& e : F_ErrorTable)
            if (e.type == type && e.routine != nullptr) e.routine(&code, &block);
        GIM_ErrorPayloadAnswer(handle, code, &block);
        return;
    }
    case 1: case 2: case 3: case 6: case 257: WMD_ErrorResponseSend(handle, GIM_ERR_DATA_LOCKED); return;
    default: WMD_ErrorResponseSend(handle, GIM_ERR_STATUS_TYPE); return;
    }
}

void GIM_CB_QueryGeometry(WMD_CommandHandle handle) {
    const u8* p = nullptr;
    u16 length = 0;
    GIM_Payload(handle, &p, &length);
    // Protocol versions below 63 send no selection that is looked at; this preset is used for
    // them, with its first byte as the number of stacks.
    u8 request[4] = {1, 1, 1, 0};
    u8 at_least_63 = 0, at_least_76 = 0, at_least_36 = 0;
    WMD_ProtocolVersionAtLeast(63, &at_least_63);
    WMD_ProtocolVersionAtLeast(76, &at_least_76);
    WMD_ProtocolVersionAtLeast(36, &at_least_36);
    if (at_least_63) {
        if (length < 3) {
            WMD_ErrorResponseSend(handle, RIF_ERR_INVALID_PARAMETER);
            return;
        }
        request[0] = p[0];
        request[1] = p[1];
        request[2] = p[2];
        // The fourth byte counts only from version 76 on, and only when it was sent. An older or
        // shorter request gets 0.
        request[3] = at_least_76 && length >= 4 ? p[3] : 0;
        if (request[0] > F_StacksMax()) {
            WMD_ErrorResponseSend(handle, GIM_ERR_STACKS);
            return;
        }
    }
    u16 limits[4] = {};
    u16 status = GIM_GeometryLimits(request, true, limits);
    u32 leading = 0, trailing = 0;
    // The margins are fetched only after the limits succeeded, so the single check below reports
    // whichever step failed first.
    if (status == 0) status = PRD_EdgeMarginsGet(&leading, &trailing);
    if (status != 0) {
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    u8 out[20];
    // Workstations from protocol version 36 on get the margins in micrometres, older ones in whole
    // millimetres.
    GIM_GeometryPayload(limits, leading, trailing, at_least_36 != 0, out);
    GIM_Answer(handle, out, 20);
}

void GIM_CB_QueryStacks(WMD_CommandHandle handle) {
    const u8* p = nullptr;
    u16 length = 0;
    GIM_Payload(handle, &p, &length);
    // A request without a payload byte is taken as asking about one stack.
    const u8 stacks = length >= 1 ? p[0] : 1;
    if (stacks > F_StacksMax()) {
        WMD_ErrorResponseSend(handle, GIM_ERR_STACKS);
        return;
    }
    const u8 request[4] = {stacks, 0, 0, 0};
    u16 limits[4] = {};
    // With false, status 43903 falls back to the plate sizes like other failures, where
    // GIM_CB_QueryGeometry would report zeros.
    const u16 status = GIM_GeometryLimits(request, false, limits);
    if (status != 0) {
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    u8 out[8];
    for (u8 i = 0; i < 4; ++i) GIM_Big16(out + 2 * i, limits[i]);
    GIM_Answer(handle, out, 8);
}

void GIM_CB_QueryMultiple(WMD_CommandHandle handle) {
    u8 on = 0;
    PRD_OptionGet(static_cast<PRD_OptionId>(277), &on);
    // The first byte is 2 when option 277 is on and 1 otherwise, including when the getter leaves
    // the preset 0 alone.
    const u8 out[2] = {static_cast<u8>(on ? 2 : 1), F_StacksMax()};
    GIM_Answer(handle, out, 2);
}

void GIM_CB_QueryImageAvail(WMD_CommandHandle handle) {
    const u8 answer = GIM_TaskFree() ? 1 : 0;
    GIM_Answer(handle, &answer, 1);
}

void GIM_CB_QueryResolution(WMD_CommandHandle handle) {
    MPC_ResolutionInfo info{};
    const u16 status = MIC_ResolutionInfoGet(&info);
    if (status != 0) {
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    // Four header bytes and at most 50 modes of two 16-bit resolutions each, 204 bytes in all; the
    // loop's limit on n keeps to that.
    u8 out[4 + 4 * 50] = {};
    out[0] = static_cast<u8>(info.reserved & 1);
    GIM_Big16(out + 1, info.max_mscan_dpi);
    u8 n = 0;
    for (u16 mode = 0; mode < info.modes && n < 50; ++mode) {
        u16 mscan = 0, sscan = 0;
        // A mode that can't be read or has a zero resolution is left out. n moves only for modes
        // written, so the list has no gaps: three modes with the second refused give n = 2 and 12
        // bytes.
        if (MIC_ResolutionModeGet(static_cast<u8>(mode), &mscan, &sscan) != 0 || mscan == 0 || sscan == 0) continue;
        GIM_Big16(out + 4 + 4 * n, mscan);
        GIM_Big16(out + 6 + 4 * n, sscan);
        ++n;
    }
    out[3] = n;
    GIM_Answer(handle, out, static_cast<u16>(4 + 4 * n));
}

// Serves a workstation that walks the media list: it sends an index and gets one descriptor, whose
// own index is in the first byte.
void GIM_CB_QueryMedia2(WMD_CommandHandle handle) {
    const u8* p = nullptr;
    u16 length = 0;
    GIM_Payload(handle, &p, &length);
    const u8 start = length >= 1 ? p[0] : 0;
    VBS_Printf(GIM_EXPERT, "QueryMedia2: Initial Media Index = %d\n", static_cast<s32>(start));
    MPI_MediaDescriptor d{};
    u8 out[RIF_PAYLOAD_MAX] = {};
    if (MPI_MediaDescriptorFindInHead(start, &d, 1) != 0) {
        VBS_Printf(GIM_DEBUG, "Didn't locate another media entry (%u)\n", static_cast<u32>(start));
        VBS_Printf(GIM_DEBUG, "Returning blank media because no more media\n");
        // The end of the list is told by the 11 fixed bytes alone, all zero.
        GIM_Answer(handle, out, 11);
        return;
    }
    VBS_Printf(GIM_EXPERT, "QueryMedia2: Returning Next Media Index = %d\n", static_cast<s32>(d.media_index));
    const u8 name_length = static_cast<u8>(strnlen(d.name, sizeof d.name));
    const u8 colour_length = static_cast<u8>(strnlen(d.name2, sizeof d.name2));
    out[0] = static_cast<u8>(d.media_index);
    out[5] = 10;
    // Position of the second name's length byte, just behind the first name: a first name of 5
    // characters puts it at 16. Zero says there is no second name.
    out[6] = colour_length != 0 ? static_cast<u8>(11 + name_length) : 0;
    // Bit 0 is the invert flag and bits 1 to 5 hold the type, which is cut to five bits. An
    // inverted medium of type 3 gives 1 | 6 = 7.
    out[7] = static_cast<u8>((d.invert ? 1 : 0) | ((d.type & 0x1F) << 1));
    out[9] = F_ImageMode(d);
    out[10] = name_length;
    std::memcpy(out + 11, d.name, name_length);
    u16 total = static_cast<u16>(11 + name_length);
    if (colour_length != 0) {
        out[total] = colour_length;
        std::memcpy(out + total + 1, d.name2, colour_length);
        total = static_cast<u16>(total + 1 + colour_length);
    }
    GIM_Answer(handle, out, total);
}

// Packs names, each behind its length byte, from the requested index until a lookup fails or the
// next name does not fit. The count in front lets the workstation go on at index plus count.
void GIM_CB_QueryStatDataTypes(WMD_CommandHandle handle) {
    const u8* p = nullptr;
    u16 length = 0;
    GIM_Payload(handle, &p, &length);
    u16 index = length >= 2 ? GIM_Read16(p) : 0;
    u8 out[RIF_PAYLOAD_MAX] = {};
    // The first two bytes are kept free for the count, known only after the loop.
    u16 used = 2, count = 0;
    for (;; ++index) {
        char name[256] = {};
        u8 name_length = 0;
        if (STA_DataTypeNameGet(index, &name_length, name) != 0) break;
        // used - 2 is what the names take so far, and 1 is for the new length byte. At used = 240
        // a name of 7 makes 246 and still goes in; a name of 8 makes 247 and ends the list, so no
        // name is sent in part.
        if (used - 2 + 1 + name_length > 246) break;
        out[used] = name_length;
        std::memcpy(out + used + 1, name, name_length);
        used = static_cast<u16>(used + 1 + name_length);
        ++count;
    }
    GIM_Big16(out, count);
    GIM_Answer(handle, out, used);
}

void GIM_CB_Abort(WMD_CommandHandle handle) {
    const u16 status = PRD_UserAbort();
    if (status != 0)
        WMD_ErrorResponseSend(handle, status);
    else
        WMD_ResponseSend(handle, nullptr, 0);
}
