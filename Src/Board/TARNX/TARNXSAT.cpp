// A satellite board's memory through its registers: a page base (2041), an
// access width (2042) and a data window (4096 + the unit's index in the
// page). Transfers are serialised so that the board, width and page one of
// them selects hold between its register accesses.
#include <cstring>

#include "Board/SIF/SIF.h"
#include "Board/SIO/SIO.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"

namespace {

const char F_File[] = "TARNXSAT";
constexpr u16 F_REG_VERSION = 2033;
constexpr u16 F_REG_PAGE = 2041;
constexpr u16 F_REG_WIDTH = 2042;
constexpr u16 F_REG_WINDOW = 4096;
constexpr u32 F_UNITS_PER_PAGE = 4096;

NU_SEMAPHORE F_Sem;
bool F_SemCreated = false;
u16 F_Board = 0;
u16 F_Width = 0;
u32 F_Page = 0xFFFFFFFFu;

// The width of the next move at address a with left bytes to go.
u16 F_NextWidth(u32 a, u32 left) {
    if (a % 8 != 0) {
        // Unaligned start: a 2-byte unit only from an even address, so that
        // the window's unit is the one that holds these bytes.
        const u32 to_aligned = 8 - a % 8;
        if (a % 2 == 0 && left >= 2 && to_aligned >= 2) return 2;
        return 1;
    }
    if (left >= 8) return 8;
    if (left >= 4) return 4;
    if (left >= 2) return 2;
    return 1;
}

u16 F_Move(u32 a, u16 n, u8* bytes, u8 read) {
    if (n != F_Width) {
        u16 width = n;
        const u16 status = TARNXSAT_RegisterAccess(F_Board, F_REG_WIDTH, &width, sizeof width, 0);
        if (status != 0) return status;
        F_Width = n;
    }
    const u32 span = static_cast<u32>(n) * F_UNITS_PER_PAGE;
    u32 page = a / span * span;
    if (page != F_Page) {
        const u16 status = TARNXSAT_RegisterAccess(F_Board, F_REG_PAGE, &page, sizeof page, 0);
        if (status != 0) return status;
        F_Page = page;
    }
    const u16 reg = static_cast<u16>(F_REG_WINDOW + (a % span) / n);
    return TARNXSAT_RegisterAccess(F_Board, reg, bytes, n, read);
}

}  // namespace

u16 TARNXSAT_RegisterAccess(u16 board, u16 reg, void* data, u16 length, u8 read) {
    for (u32 i = 0; i < SIO_NODE_COUNT; ++i) {
        SIO_NodeRecord n{};
        if (SIO_NodeGet(i, &n) != 0) break;
        if (n.board != board || n.port == nullptr) continue;
        SIF_SerialRequest request{board, reg, length, data, n.port};
        return read != 0 ? SIF_SerialRegisterRead(&request) : SIF_SerialRegisterWrite(&request, 1);
    }
    SIF_Request request{board, reg, length, data};
    return read != 0 ? SIF_RegisterRead(&request, 1) : SIF_RegisterWrite(&request, 1);
}

u32 TARNXSAT_MovePlan(u32 address, u32 count, TARNXSAT_Move* moves, u32 max) {
    u32 n = 0;
    while (count > 0) {
        const u16 width = F_NextWidth(address, count);
        if (moves != nullptr && n < max) moves[n] = TARNXSAT_Move{address, width};
        ++n;
        address += width;
        count -= width;
    }
    return n;
}

u16 TARNXSAT_MemoryAccess(u16 board, u32 address, void* buffer, u32 count, u8 read) {
    if (!F_SemCreated) {
        if (NU_Create_Semaphore(&F_Sem, "TARNsatS", 1, NU_FIFO) != NU_SUCCESS)
            ERR_FatalError(TARNX_ERR_NO_LCA_IMAGE, 1, "Failure creating semaphore TARNsatS", F_File, __LINE__);
        F_SemCreated = true;
    }
    if (NU_Obtain_Semaphore(&F_Sem, NU_SUSPEND) != NU_SUCCESS)
        ERR_FatalError(TARNX_ERR_NO_LCA_IMAGE, 1, "Failure obtaining semaphore TARNsatS", F_File, __LINE__);
    F_Board = board;
    F_Width = 0;
    F_Page = 0xFFFFFFFFu;
    u8* bytes = static_cast<u8*>(buffer);
    u16 status = 0;
    while (count > 0 && status == 0) {
        const u16 n = F_NextWidth(address, count);
        status = F_Move(address, n, bytes, read);
        address += n;
        bytes += n;
        count -= n;
    }
    NU_Release_Semaphore(&F_Sem);
    return status;
}

u16 TARNXSAT_VersionRead(u16 board, u32* value) {
    u8 bytes[4] = {};
    const u16 status = TARNXSAT_RegisterAccess(board, F_REG_VERSION, bytes, sizeof bytes, 1);
    if (status == 0 && value != nullptr) std::memcpy(value, bytes, sizeof bytes);
    return status;
}
