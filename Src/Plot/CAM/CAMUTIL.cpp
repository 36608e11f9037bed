// Unit conversions, the results buffer and the raw image file writer.
#include <cstdio>
#include <cstring>
#include <vector>

#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Core/YFS/YFS.h"
#include "Plot/CAM/CAMPRIV.h"
#include "Prd/PRD.h"

// The one record lent out as a results buffer. CAM_S.buffer_busy tells whether it is taken;
// CAMUTIL_BufferTake sets the flag and CAMUTIL_BufferFree clears it.
CAM_FieldRecord CAM_ResultsBuffer;

namespace {

constexpr VBS_Code F_SERVICE = VBS_SERVICE | CAM_SUBSYSTEM_ID;
constexpr u32 F_HEADER_SIZE = 100;
const u16 F_Geometry[3] = {CAM_FIELD_WIDTH, CAM_FIELD_HEIGHT, 8};
// Goes up when CAMUTIL_RawFileSave handles index 1, so the files saved with the following indexes
// share one number in their names.
u16 F_Session = 0;

// A zero reading is replaced by 5000, which also keeps CAMUTIL_TachToMdeg from dividing by zero.
u32 F_TachCounts(void) {
    u16 n = 0;
    PRD_TachCountsPerRevGet(&n);
    return n != 0 ? n : 5000;
}

// Copied bytewise because the table entries put 32-bit values at unaligned offsets. The byte order
// is that of the processor.
void F_Put16(u8* p, u16 v) { std::memcpy(p, &v, 2); }
void F_Put32(u8* p, u32 v) { std::memcpy(p, &v, 4); }

}  // namespace

// n counts span 90000 millidegrees, so with 5000 a full turn of 360000 gives 20000. Adding 45000,
// half the divisor, rounds to the nearest count; the angle must not be negative.
u32 CAMUTIL_MdegToTach(s32 millidegrees) {
    const s64 n = F_TachCounts();
    return static_cast<u32>((n * millidegrees + 45000) / 90000);
}

s32 CAMUTIL_TachToMdeg(u32 tach) {
    const s64 n = F_TachCounts();
    return static_cast<s32>((n / 2 + static_cast<s64>(tach) * 90000) / n);
}

const u16* CAMUTIL_GeometryGet(void) { return F_Geometry; }
u16 CAMUTIL_SessionGet(void) { return F_Session; }

u16 CAMUTIL_BufferTake(CAM_FieldRecord** out) {
    if (CAM_S.buffer_busy != 0) return CAM_ERR_NO_BUFFER;
    CAM_S.buffer_busy = 1;
    *out = &CAM_ResultsBuffer;
    return 0;
}

void CAMUTIL_BufferFree(CAM_FieldRecord* record) {
    // One buffer in the pool: index = distance from the pool start / record size.
    if (record == nullptr) return;
    // Division truncates, so an address a whole record or more away gives a non-zero index and
    // leaves the flag alone.
    const std::ptrdiff_t index = (reinterpret_cast<u8*>(record) - reinterpret_cast<u8*>(&CAM_ResultsBuffer)) /
                                 static_cast<std::ptrdiff_t>(sizeof(CAM_FieldRecord));
    if (index == 0) CAM_S.buffer_busy = 0;
}

// Called with a null or too small output it writes nothing and returns the size needed, so callers
// can size first and fill second. The sections follow the header back to back in the order given.
u32 CAMUTIL_RawImageBuild(const CAM_RawSection* sections, u16 count, u8* out, u32 capacity) {
    u32 total = F_HEADER_SIZE;
    for (u16 i = 0; i < count; ++i) total += sections[i].size;
    if (out == nullptr || capacity < total) return total;
    std::memset(out, 0, F_HEADER_SIZE);
    std::memcpy(out, "fwar", 4);
    F_Put16(out + 4, 1);
    F_Put16(out + 6, 1);
    // The header is listed as a section of its own, with offset 0 and size 100, hence count + 1.
    F_Put16(out + 8, static_cast<u16>(count + 1));
    F_Put16(out + 10, CAM_SECTION_HEADER);
    F_Put32(out + 12, 0);
    F_Put32(out + 16, F_HEADER_SIZE);
    u32 offset = F_HEADER_SIZE;
    for (u16 i = 0; i < count; ++i) {
        // Entries take 10 bytes: id, offset, size. Section 0 lands at byte 20, after the header's
        // own entry at 10. The 100 bytes hold nine entries, so count must not exceed 8.
        u8* entry = out + 10 + 10 * (i + 1);
        F_Put16(entry, sections[i].id);
        F_Put32(entry + 2, offset);
        F_Put32(entry + 6, sections[i].size);
        std::memcpy(out + offset, sections[i].data, sections[i].size);
        offset += sections[i].size;
    }
    return total;
}

u16 CAMUTIL_RawFileSave(const char* name, u16 index, const CAM_RawSection* sections, u16 count) {
    if (count + 1 > CAM_RAW_SECTIONS_MAX) {
        VBS_Printf(F_SERVICE, "Tried to save too many file sections\n");
        return CAM_ERR_INTERNAL;
    }
    u32 free_entries = 0, total_entries = 0, free_bytes = 0, total_bytes = 0;
    YFS_SpaceInfoGet(&free_entries, &total_entries, &free_bytes, &total_bytes);
    VBS_Printf(F_SERVICE, "FTP file space: Total = %lu, free = %lu bytes\n", total_bytes, free_bytes);
    // Keeps a quarter of the space free: of 4000 bytes, 999 free is refused and 1000 passes. The
    // image size is not considered, so the write below can still run out of room.
    if (free_bytes < total_bytes / 4 || free_entries == 0) {
        VBS_Printf(F_SERVICE, "File not saved - no space in firmware FTP folder\n");
        return CAM_ERR_NO_SPACE;
    }
    // Comes after the space check, so a refused save uses up no session number.
    if (index == 1) ++F_Session;
    char path[YFS_PATH_MAX];
    std::snprintf(path, sizeof path, "/camera/%s_%u_%u.raw", name, static_cast<unsigned>(F_Session),
                  static_cast<unsigned>(index));
    // The first call only measures, the second fills the vector.
    const u32 size = CAMUTIL_RawImageBuild(sections, count, nullptr, 0);
    std::vector<u8> bytes(size);
    CAMUTIL_RawImageBuild(sections, count, bytes.data(), size);
    u32 offset = F_HEADER_SIZE;
    for (u16 i = 0; i < count; ++i) {
        VBS_Printf(F_SERVICE, "Section ID = %3u, Size = %5lu, Start = %lu\n", static_cast<u32>(sections[i].id),
                   sections[i].size, offset);
        offset += sections[i].size;
    }
    YFS_FileHandle handle{};
    (void)YFS_FileDelete(path, 0, nullptr);
    // The file is opened only if it could be created, and the first failing status goes back to
    // the caller.
    u16 status = YFS_FileCreate(path, 0, nullptr, nullptr);
    if (status == 0) status = YFS_FileOpen(&handle, path, 0, nullptr, YFS_MODE_WRITE);
    if (status != 0) {
        VBS_Printf(F_SERVICE, "Error opening file\n");
        return status;
    }
    VBS_Printf(F_SERVICE, "Saving file %s\n", path);
    u32 written = 0;
    status = YFS_FileWrite(&handle, bytes.data(), size, &written);
    YFS_FileClose(&handle);
    if (status == YFS_ERR_MEDIA_FULL) {
        // A file cut short is no image: take it away and give the room back.
        YFS_FileDelete(path, 0, nullptr);
        VBS_Printf(F_SERVICE, "File not saved - no space in firmware FTP folder\n");
        return CAM_ERR_NO_SPACE;
    }
    return status;
}
