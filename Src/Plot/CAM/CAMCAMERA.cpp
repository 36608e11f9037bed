// The captured-field list, field selection and the simulated fields.
#include <cstring>

#include "Core/VBS/VBS.h"
#include "Plot/CAM/CAMPRIV.h"

// Keeps the list of captured field addresses in CAM_S and decides which one a client gets next.
// The field interrupt appends addresses, CAMCAMERA_NextFieldGet moves the cursor and judges the
// field it lands on, and CAMCAMERA_CurrentGet hands the chosen address to the copy step. An
// address is a capture-ring position on real hardware but a host pointer while simulation is on,
// so headers are read through F_Header, which knows the difference. A cursor of -1 means no field
// has been chosen since the list was cleared.
CAM_SimField CAM_SimFieldBuffer;

namespace {

constexpr VBS_Code F_TRACE = VBS_EXPERT | CAM_SUBSYSTEM_ID;

// An address at or past the ring end wraps once: 0x12000004 becomes 0x10000004, offset 4. One
// below the ring start underflows to a huge unsigned offset, so the single upper check rejects
// both cases and gives 0.
u32 F_RingWord(u32 address) {
    const u8* ring = CAMHW_RingGet();
    if (ring == nullptr) return 0;
    if (address >= CAM_CAPTURE_RING_END) address -= CAM_CAPTURE_RING_SIZE;
    const u32 offset = address - (CAM_CAPTURE_RING_END - CAM_CAPTURE_RING_SIZE);
    if (offset > CAM_CAPTURE_RING_SIZE - 4) return 0;
    u32 word = 0;
    std::memcpy(&word, ring + offset, 4);
    return word;
}

CAM_CapturedHeader F_Header(UNSIGNED address) {
    CAM_CapturedHeader h{};
    if (CAM_S.simulation != 0) {
        std::memcpy(&h, reinterpret_cast<const void*>(address), sizeof h);
    } else {
        // The three words are fetched one by one so that a header lying across the ring end still
        // wraps correctly.
        const u32 a = static_cast<u32>(address);
        h.tach = F_RingWord(a);
        h.carriage = F_RingWord(a + 4);
        h.status = F_RingWord(a + 8);
    }
    return h;
}

void F_FieldPrint(UNSIGNED address) {
    const CAM_CapturedHeader h = F_Header(address);
    s32 crg = static_cast<s32>(h.carriage);
    // A strobe count other than 1 prints as a collision, zero included: status 0x202 shows "split
    // collision", 0x100 shows neither.
    VBS_Printf(F_TRACE, "Tach=%lu, Crg=%y mm, Field Status=%lx, Img=%lx %s%s\n", h.tach, crg, h.status,
               static_cast<u32>(address), (h.status & CAM_FIELD_SPLIT) != 0 ? "split " : "",
               ((h.status >> CAM_FIELD_COUNT_SHIFT) & 0xF) != 1 ? "collision" : "");
}

s16 F_FindTach(u32 tach, u16 from) {
    for (u16 i = from; i < CAM_S.captured_count; ++i)
        if (F_Header(CAM_S.captured[i]).tach == tach) return static_cast<s16>(i);
    return -1;
}

u16 F_FirstFieldGet(void) {
    VBS_Printf(F_TRACE, "F_FirstFieldGet.  %u camera fields captured:\n", static_cast<u32>(CAM_S.captured_count));
    for (u16 i = 0; i < CAM_S.captured_count; ++i) F_FieldPrint(CAM_S.captured[i]);
    u32 tach = 0;
    const u16 status = CAMSTROBE_FirstTachPosGet(&tach);
    if (status != 0) return status;
    // An immediate strobe has no tach position known beforehand to search for, so the oldest field
    // is taken. Index 0 is valid because the caller has already turned away an empty list.
    if ((tach & CAM_STROBE_IMMEDIATE) != 0) {
        VBS_Printf(F_TRACE, "Using first captured field\n");
        CAM_S.cursor = 0;
        return 0;
    }
    VBS_Printf(F_TRACE, "Searching for strobe captured at tachpos = %lu\n", tach);
    const s16 found = F_FindTach(tach, 0);
    if (found < 0) return CAM_ERR_NOT_CAPTURED;
    CAM_S.cursor = found;
    return 0;
}

// Looks just at the entry after the cursor, so fields of one strobe must lie next to each other in
// the list. On failure the cursor stays where it was.
u16 F_NextFieldSameTachGet(void) {
    const u16 next = static_cast<u16>(CAM_S.cursor + 1);
    if (next >= CAM_S.captured_count) return CAM_ERR_NOT_CAPTURED;
    if (F_Header(CAM_S.captured[next]).tach != F_Header(CAM_S.captured[CAM_S.cursor]).tach)
        return CAM_ERR_NOT_CAPTURED;
    CAM_S.cursor = static_cast<s16>(next);
    return 0;
}

u16 F_NextFieldNextTachGet(void) {
    u32 next = 0;
    if (CAMSTROBE_NextTachPosGet(F_Header(CAM_S.captured[CAM_S.cursor]).tach, &next) != 0)
        return CAM_ERR_NOT_CAPTURED;
    // The simulated field must be made before the search: F_FindTach reads headers afresh, so a
    // list entry that points at CAM_SimFieldBuffer then matches the new tach.
    if (CAM_S.simulation != 0) CAMCAMERA_SimFieldMake(next);
    const s16 found = F_FindTach(next, 0);
    if (found < 0) return CAM_ERR_NOT_CAPTURED;
    CAM_S.cursor = found;
    return 0;
}

}  // namespace

void CAMCAMERA_ListClear(void) {
    CAM_S.captured_count = 0;
    CAM_S.cursor = -1;
}

void CAMCAMERA_Append(UNSIGNED address) {
    // Once 24 addresses are held the earlier ones stay and later ones are lost, which keeps the
    // write inside the array.
    if (CAM_S.captured_count >= CAM_CAPTURED_MAX) return;  // dropped
    CAM_S.captured[CAM_S.captured_count++] = address;
}

UNSIGNED CAMCAMERA_CurrentGet(void) { return CAM_S.cursor < 0 ? 0 : CAM_S.captured[CAM_S.cursor]; }

u16 CAMCAMERA_NextFieldGet(u32 options) {
    VBS_Printf(F_TRACE, "CAMCAMERA_NextFieldGet, Options = %lx, Captured = %u\n", options,
               static_cast<u32>(CAM_S.captured_count));
    // Tested before the empty list, so a client asking too early hears "pending" rather than "not
    // captured".
    if (CAM_S.capture_complete == 0) return CAM_ERR_CAPTURE_PENDING;
    if (CAM_S.captured_count == 0) return CAM_ERR_NOT_CAPTURED;
    u16 status = 0;
    if (CAM_S.cursor < 0)
        status = F_FirstFieldGet();
    else if ((options & CAM_FIELD_GET_SAME_TACH) != 0)
        status = F_NextFieldSameTachGet();
    else
        status = F_NextFieldNextTachGet();
    if (status != 0) return status;
    const UNSIGNED field = CAM_S.captured[CAM_S.cursor];
    F_FieldPrint(field);
    const u32 fs = F_Header(field).status;
    // The cursor already stands on the faulty field when this error is returned, so a retry with
    // the same-tach option moves on to the following entry.
    if ((fs & CAM_FIELD_SPLIT) != 0) return CAM_ERR_SPLIT;
    if (((fs >> CAM_FIELD_COUNT_SHIFT) & 0xF) != 1) return CAM_ERR_COLLISION;
    return 0;
}

void CAMCAMERA_SimImageFill(u8* image, u16 p, u32) {
    std::memset(image, 65, CAM_FIELD_BYTES);
    if (p < CAM_FIELD_WIDTH) {
        for (u32 line = 0; line < CAM_FIELD_HEIGHT; ++line)
            std::memset(image + line * CAM_FIELD_WIDTH + p, 100, CAM_FIELD_WIDTH - p);
    } else if (p > 1000) {
        for (u32 line = p - 1000u; line < CAM_FIELD_HEIGHT; ++line)
            std::memset(image + line * CAM_FIELD_WIDTH, 127, CAM_FIELD_WIDTH);
    }
}

void CAMCAMERA_SimFieldMake(u32 tach) {
    const u16 p = CAM_S.sim_edge;
    if (p < CAM_FIELD_WIDTH)
        VBS_Printf(F_TRACE, "Faking edge position at %u for tach pos = %lu\n", static_cast<u32>(p), tach);
    else if (p <= 1000)
        VBS_Printf(F_TRACE, "Faking camera over plate for tach pos = %lu\n", tach);
    else
        VBS_Printf(F_TRACE, "Faking camera over drum for tach pos = %lu\n", tach);
    CAMCAMERA_SimImageFill(CAM_SimFieldBuffer.image, p, tach);
    // Status 0x100 is a strobe count of 1 without the split bit, so a made-up field passes the
    // checks in CAMCAMERA_NextFieldGet.
    CAM_SimFieldBuffer.header = {tach, 154911u, 0x100u};
}
