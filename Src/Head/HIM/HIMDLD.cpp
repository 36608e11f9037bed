// Head firmware download, the parts that judge what arrives: bootloader baud
// codes, the loader and progress sizes by head type, the S-record reader, the
// FTP drop's file name and the binary image's header and checksum.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "Head/HIM/HIM.h"

u8 HIM_BaudCode(u32 baud) {
    if (baud == 0 || baud > 576000) return 0;
    const u8 divisor = static_cast<u8>(576000 / baud - 1);
    u8 reversed = 0;
    for (u32 bit = 0; bit < 8; ++bit)
        if (divisor & (1u << bit)) reversed |= static_cast<u8>(0x80u >> bit);
    return reversed;
}

u32 HIM_LoaderSize(u32 head_type) {
    switch (head_type) {
        case 0: case 1: return 7696;
        case 2: case 3: return 66940;
        case 5: return 67522;
        default: return 0;  // no loader: a boot is refused
    }
}

u32 HIM_FtpNominalSize(u32 head_type) {
    if (head_type <= 1) return 468300;
    if (head_type <= 3) return 1187000;
    return 4070000;
}

// ---- S-records --------------------------------------------------------------------------
namespace {
int F_Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
u32 F_AddressBytes(char type) {
    switch (type) {
        case '1': case '9': return 2;
        case '2': case '8': return 3;
        case '3': case '7': return 4;
        default: return 0;
    }
}
u16 F_SrecFail(HIM_SrecReader* r, u16 error, u32 a0, u32 a1, u32 a2) {
    r->error = error;
    r->args[0] = a0;
    r->args[1] = a1;
    r->args[2] = a2;
    return error;
}
}  // namespace

void HIM_SrecStart(HIM_SrecReader* r) {
    std::memset(r, 0, sizeof *r);
    r->state = HIM_SREC_START;
    r->record = 1;
}

u16 HIM_SrecFeed(HIM_SrecReader* r, char c, u8* data, u8* has_data) {
    *has_data = 0;
    if (r->error != 0) return r->error;
    if (r->state == HIM_SREC_DONE) return 0;
    if (r->text_length < sizeof r->text - 1) {
        r->text[r->text_length++] = c;
        r->text[r->text_length] = 0;
    }
    switch (r->state) {
        case HIM_SREC_START:
            if (c == '\n') { r->text_length = 0; return 0; }
            if (c != 'S') return F_SrecFail(r, 46716, static_cast<u8>(c), r->record, 0);
            r->offset = 1;
            r->state = HIM_SREC_TYPE;
            return 0;
        case HIM_SREC_TYPE:
            r->type = static_cast<u32>(c - '0');
            r->address_length = F_AddressBytes(c);
            if (r->address_length == 0) return F_SrecFail(r, 46717, r->record, 0, 0);
            r->offset = 2;
            r->state = HIM_SREC_COUNT;
            r->half = 0;
            return 0;
        case HIM_SREC_CHECKEND:
            if (c == '\n') return 0;
            if (c != '\r') return F_SrecFail(r, 46720, r->record, 0, 0);
            ++r->record;
            r->text_length = 0;
            r->state = (r->type >= 7) ? HIM_SREC_DONE : HIM_SREC_START;
            return 0;
        default: break;
    }
    // Hex digit pairs: count, address, data and checksum.
    const int v = F_Hex(c);
    if (v < 0) return F_SrecFail(r, 46718, static_cast<u8>(c), r->offset, r->record);
    ++r->offset;
    if (r->half == 0) {
        r->byte = static_cast<u8>(v << 4);
        r->half = 1;
        return 0;
    }
    r->byte = static_cast<u8>(r->byte | v);
    r->half = 0;
    r->sum = (r->sum + r->byte) & 0xFFu;
    switch (r->state) {
        case HIM_SREC_COUNT:
            r->count = r->byte;
            r->remaining = r->byte;
            if (r->count < r->address_length + 1) return F_SrecFail(r, 46719, r->record, 0, 0);
            r->state = HIM_SREC_ADDRESS;
            r->taken = 0;
            return 0;
        case HIM_SREC_ADDRESS:
            --r->remaining;
            if (++r->taken == r->address_length) r->state = r->remaining > 1 ? HIM_SREC_DATA : HIM_SREC_SUM;
            return 0;
        case HIM_SREC_DATA:
            --r->remaining;
            if (r->type >= 1 && r->type <= 3) {
                *data = r->byte;
                *has_data = 1;
            }
            if (r->remaining == 1) r->state = HIM_SREC_SUM;
            return 0;
        case HIM_SREC_SUM:
            if (r->sum != 0xFFu) return F_SrecFail(r, 46719, r->record, 0, 0);
            r->sum = 0;
            r->state = HIM_SREC_CHECKEND;
            return 0;
        default: return F_SrecFail(r, 46707, 0, 0, 0);
    }
}

// ---- FTP drop ----------------------------------------------------------------------------
u16 HIM_FtpNameCheck(const char* folder, const char* name, char* path, u32 size) {
    if (folder == nullptr || name == nullptr) return 46725;
    const size_t n = std::strlen(name);
    if (n < 5 || n > HIM_FTP_NAME_MAX) return 46725;
    // A plain name in the download folder: nothing that leaves it or hides in it.
    if (std::strstr(name, "..") != nullptr) return 46725;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ch = static_cast<unsigned char>(name[i]);
        if (ch == '/' || ch == '\\' || ch < 0x20 || ch == 0x7F) return 46725;
    }
    char tail[5];
    for (int i = 0; i < 4; ++i) tail[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n - 4 + i])));
    tail[4] = 0;
    if (std::strcmp(tail, ".bin") != 0) return 46725;
    if (path != nullptr) {
        const int w = std::snprintf(path, size, "%s/%s", folder, name);
        if (w < 0 || static_cast<u32>(w) >= size) return 46725;
    }
    return 0;
}

// ---- Binary image -------------------------------------------------------------------------
void HIM_ImageCheckStart(HIM_ImageCheck* c, u32 head_type, u32 file_size) {
    std::memset(c, 0, sizeof *c);
    c->words = head_type > 1;
    c->file_size = file_size;
}

void HIM_ImageCheckFeed(HIM_ImageCheck* c, const u8* bytes, u32 count) {
    for (u32 i = 0; i < count; ++i, ++c->position) {
        const u8 b = bytes[i];
        if (c->position < 4) {
            c->header = (c->header << 8) | b;
            continue;
        }
        if (c->file_size >= 6 && c->position >= c->file_size - 2) {
            c->trailer = static_cast<u16>((c->trailer << 8) | b);
            continue;
        }
        // Words are taken most significant byte first, like the length field,
        // so one file passes the console and the FTP path alike.
        if (c->words) c->sum = static_cast<u16>(c->sum + (((c->position - 4) & 1) ? b : b << 8));
        else c->sum = static_cast<u16>(c->sum + b);
    }
}

u16 HIM_ImageCheckEnd(const HIM_ImageCheck* c) {
    if (c->position != c->file_size || c->file_size < 6) return 46724;
    const unsigned long long data = c->words ? 2ull * c->header : c->header;
    if (data + 6 != c->file_size) return 46724;
    return c->sum == c->trailer ? 0 : 46724;
}

// ---- Programming link -------------------------------------------------------------------
// The bootloader machines are not part of this firmware yet: the link is never
// set up, so every programming step finds the state closed and is refused the
// way a step in the wrong state is.
#include "Core/VBS/VBS.h"
#include "Head/HIM/HIMPRIV.h"

namespace {
u32 F_ProgState = 0;

u16 F_StateCheck(u32 wanted) {
    if (F_ProgState == wanted) return 46705;
    VBS_Printf(HIM_VBS_CUSTOMER, "The programming state is invalid (%lu)\n", static_cast<unsigned long>(F_ProgState));
    return 46705;
}
}  // namespace

u32 HIMPROG_StateGet(void) { return F_ProgState; }
u16 HIMPROG_LinkClose(void) {
    F_ProgState = 0;
    return 0;
}
// Each step checks its state first; past it no machine would take the step.
u16 HIMPROG_Boot(u32) { return F_StateCheck(1); }
u16 HIMPROG_FileTransfer(u32) { return F_StateCheck(2); }
u16 HIMPROG_Erase(u32) { return F_StateCheck(2); }
u16 HIMPROG_FlashRead(u32, u32) { return F_StateCheck(2); }
u16 HIMPROG_LinkTest(void) { return F_StateCheck(2); }
u8 HIMPROG_Busy(void) { return F_ProgState == 3; }
