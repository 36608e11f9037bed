// The monitor's named-pipe link to a workstation-side program: its received
// bytes become console input like typed keys, and the monitor's output is
// mirrored into it.
#include <cstring>

#include "Core/MON/MONPRIV.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Prd/PRD.h"

namespace {

constexpr u32 F_PEER_WAIT_MS = 10000;
constexpr u16 F_BUFFER_SIZE = 180;

UTL_PipeLink* F_Link = nullptr;

// Runs on the link's host thread, outside the kernel.
void F_Receive(UNSIGNED, u8 byte) { MON_PipeReceive(byte); }

// The peer went away: whatever it left half-typed is dropped, in order
// behind its last bytes, so that the next peer's keys do not finish it.
void F_Gone(UNSIGNED) {
    const CHAR cancel = MON_KEY_LINE_CANCEL;
    KRN_ConsoleFeed(&cancel, 1);
}

}  // namespace

u16 MON_PipeOpen(void) {
    char product[PRD_PRODUCT_NAME_SIZE] = {};
    char code[4] = "ZUL";
    if (PRD_ProductNameGet(product) == 0 &&
        (std::strncmp(product, "QRD", 3) == 0 || std::strncmp(product, "VPX", 3) == 0)) {
        std::memcpy(code, product, 3);
        code[3] = '\0';
    }
    UTL_PipeLink* link = nullptr;
    const u16 status = UTL_PipeOpen("WS-ASCII", ".", code, F_PEER_WAIT_MS, F_BUFFER_SIZE, F_Receive, 0, nullptr, &link);
    // A link whose first connection failed is registered all the same and
    // keeps connecting on its own: the monitor uses it from the start.
    if (status != 0 && !(status == UTL_PIPE_CONNECT_FAILED && link != nullptr)) return MON_ERR_PIPE_NOT_CREATED;
    UTL_PipeGoneHookSet(link, F_Gone);
    F_Link = link;
    return 0;
}

void MON_PipeWrite(const char* bytes, u32 count) {
    if (F_Link == nullptr || bytes == nullptr || count == 0) return;
    UTL_PipeWrite(F_Link, bytes, count);
}

// The byte goes into "UART QC" exactly like a typed key. The link's host
// thread waits while the console input is full, so a peer that writes
// faster than the monitor reads loses nothing (its socket holds the rest).
void MON_PipeReceive(u8 byte) {
    const CHAR key = static_cast<CHAR>(byte);
    KRN_ConsoleFeed(&key, 1);
}

UTL_PipeLink* MONNT_PipeLinkGet(void) { return F_Link; }
