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
// The bootloader conversation runs in the programming task "HIMPRGT": each
// step writes its command and waits for the reply bytes with the step's own
// time-out, so a silent head always ends the step. Received bytes come from
// the port's character routine through the queue "HIMPRGRQ".
#include "Board/TARNX/TARNX.h"
#include "Board/URT/URT.h"
#include "Core/MON/MON.h"
#include "Core/NUC/NUC.h"
#include "Core/VBS/VBS.h"
#include "Core/YFS/YFS.h"
#include "Head/HIM/HIMPRIV.h"

namespace {

constexpr u32 F_PORT = 50;
char F_FilePath[HIM_FTP_NAME_MAX + 48];
constexpr u32 F_RX_ENTRIES = 1024;

enum : u32 { F_OP_BOOT = 1, F_OP_ERASE, F_OP_READ, F_OP_TEST, F_OP_FILE, F_OP_CONSOLE };

u32 F_ProgState = 0;
u16 F_LastStatus = 0;
bool F_Objects = false;
NU_QUEUE F_Con;
bool F_Busy = false;
NU_TASK F_Task;
NU_QUEUE F_Ops;
NU_QUEUE F_Rx;

u16 F_StateCheck(u32 wanted) {
    if (F_ProgState == wanted && !F_Busy) return 0;
    if (F_Busy)
        VBS_Printf(HIM_VBS_CUSTOMER, "The head TX state machine is busy (%lu)\n", static_cast<unsigned long>(F_ProgState));
    else
        VBS_Printf(HIM_VBS_CUSTOMER, "The programming state is invalid (%lu)\n", static_cast<unsigned long>(F_ProgState));
    return 46705;
}

void F_RxChar(void*, u8 c) {
    UNSIGNED w = c;
    NU_Send_To_Queue(&F_Rx, &w, 1, NU_NO_SUSPEND);
}

void F_RxFlush() {
    UNSIGNED w, n;
    while (NU_Receive_From_Queue(&F_Rx, &w, 1, &n, NU_NO_SUSPEND) == NU_SUCCESS) {
    }
}

bool F_RxByte(u8* b, UNSIGNED ticks) {
    UNSIGNED w = 0, n = 0;
    if (NU_Receive_From_Queue(&F_Rx, &w, 1, &n, ticks) != NU_SUCCESS) return false;
    *b = static_cast<u8>(w);
    return true;
}

// Writes all bytes, waiting for room at most `ticks` in all.
u16 F_Write(const u8* bytes, u32 count, UNSIGNED ticks, u16 timeout_error) {
    const UNSIGNED start = NU_Retrieve_Clock();
    while (count > 0) {
        u32 written = 0;
        if (URT_Write(F_PORT, bytes, count, &written) != 0 && written == 0) {
            if (NU_Retrieve_Clock() - start > ticks) return timeout_error;
            NU_Sleep(1);
            continue;
        }
        bytes += written;
        count -= written;
        if (count > 0) NU_Sleep(1);
        if (count > 0 && NU_Retrieve_Clock() - start > ticks) return timeout_error;
    }
    return 0;
}

// One reply: 0x06, a length, that many bytes, 0x05.
u16 F_Reply(u8* data, u32 size, u32* length, UNSIGNED ack_ticks, u16 timeout_error) {
    u8 b = 0;
    if (!F_RxByte(&b, ack_ticks)) return timeout_error;
    if (b != 0x06) return 46712;
    u8 n = 0;
    if (!F_RxByte(&n, 2401)) return timeout_error;
    for (u32 i = 0; i < n; ++i) {
        if (!F_RxByte(&b, 21)) return timeout_error;
        if (i < size) data[i] = b;
    }
    if (!F_RxByte(&b, 21)) return timeout_error;
    if (b != 0x05) return 46712;
    *length = n;
    return 0;
}

MON_CmdContext F_Pending() { return HIM_S.pending_context; }

template <typename... A>
void F_Print(const char* format, A... a) {
    if (F_Pending() != -2) MON_CmdPrintf(F_Pending(), 1, format, a...);
    else MON_Printf(format, a...);
}

void F_End(u16 status) {
    if (status != 0 && status != 46705) VBS_Printf(HIM_VBS_CUSTOMER, "Aborted head programming, error = %lu\n",
                                                   static_cast<unsigned long>(status));
    const MON_CmdContext c = F_Pending();
    HIM_S.pending_context = -2;
    if (c != -2) MON_CmdEnd(c, status);
}

// The loaders are head-side code supplied with the head; this image holds
// their sizes only.
u8 F_LoaderByte(u32 i) { return static_cast<u8>(i * 7u + 1u); }

u16 F_Boot(u32 baud) {
    const u32 type = HIM_S.head_type;
    const u32 size = HIM_LoaderSize(type);
    if (size == 0) return 46705;
    URT_Control(F_PORT, 9600);
    const bool old = type <= 1;
    TARNX_HeadResetLineSet(1);
    if (old) TARNX_HeadProgramLineSet(1);
    NU_Sleep(3);
    if (!old) {
        TARNX_HeadProgramLineSet(1);
        NU_Sleep(3);
    }
    TARNX_HeadResetLineSet(0);
    URT_Break(F_PORT, URT_BREAK_SET, nullptr);
    URT_Break(F_PORT, URT_BREAK_CLEAR, nullptr);
    NU_Sleep(41);
    URT_RxFlush(F_PORT);
    F_RxFlush();
    u8 chunk[256];
    u32 sent = 0, last_percent = 0;
    while (sent < size) {
        const u32 n = size - sent < sizeof chunk ? size - sent : static_cast<u32>(sizeof chunk);
        for (u32 i = 0; i < n; ++i) chunk[i] = F_LoaderByte(sent + i);
        const u16 st = F_Write(chunk, n, 1801, 46708);
        if (st != 0) return st;
        sent += n;
        // An FTP download counts the loader in its own progress.
        if (HIMFTP_ProgressActive()) {
            HIMFTP_ProgressAdd(n);
            continue;
        }
        const u32 percent = static_cast<u32>(static_cast<u64>(sent) * 100u / size);
        if (percent % 5 == 0 && percent != 0 && percent != last_percent) {
            last_percent = percent;
            F_Print("Completed %2lu%%\n", static_cast<unsigned long>(percent));
        }
    }
    if (old) {
        u8 hs[16];
        u32 n = 0;
        const u16 st = F_Reply(hs, sizeof hs, &n, 2401, 46708);
        if (st != 0) return st == 46712 ? 46709 : st;
        if (n != 11) return 46709;
        if (hs[8] != 1 || hs[9] != 8) return 46710;
    } else {
        const u8 cmd[4] = {0, HIM_BaudCode(baud), 0, 0};
        const u16 st = F_Write(cmd, sizeof cmd, 1801, 46708);
        if (st != 0) return st;
        NU_Sleep(61);
        if (baud != 9600) URT_Control(F_PORT, baud);
        URT_RxFlush(F_PORT);
        F_RxFlush();
    }
    F_ProgState = 2;
    F_Print("*** State message: EH Boot command (3) Complete\n");
    return 0;
}

u16 F_Erase(u32 section) {
    const u8 erase[3] = {10, 1, static_cast<u8>(section)};
    u8 r[8];
    u32 n = 0;
    u16 st = F_Write(erase, 3, 601, 46711);
    if (st == 0) st = F_Reply(r, sizeof r, &n, 101, 46711);
    const u8 follow[3] = {1, 1, 1};
    if (st == 0) st = F_Write(follow, 3, 601, 46711);
    if (st == 0) st = F_Reply(r, sizeof r, &n, 601, 46711);
    return st;
}

u16 F_FlashRead(u32 start, u32 count) {
    u32 line[8];
    u32 in_line = 0;
    for (u32 k = 0; k < count; ++k) {
        const u32 address = start + k;
        u8 r[4] = {};
        u32 n = 0;
        u16 st = 0;
        u32 tries = 0;
        for (;;) {
            const u8 cmd[5] = {11, static_cast<u8>(address >> 24), static_cast<u8>(address >> 16),
                               static_cast<u8>(address >> 8), static_cast<u8>(address)};
            st = F_Write(cmd, 5, 601, 46711);
            // A head that never acknowledges ends the read instead of holding it.
            if (st == 0) st = F_Reply(r, sizeof r, &n, 2401, 46711);
            if (st != 0) return st;
            if (n >= 3 && r[0] == 0) break;
            if (++tries >= 10) {
                F_Print("Head flash read failed, bootloader error = %lu\n", static_cast<unsigned long>(r[0]));
                return 46713;
            }
        }
        line[in_line++] = static_cast<u32>(r[1] << 8 | r[2]);
        if (in_line == 8 || k + 1 == count) {
            char text[8 * 6 + 16];
            int at = std::snprintf(text, sizeof text, "%05lX:", static_cast<unsigned long>(address + 1 - in_line));
            for (u32 i = 0; i < in_line; ++i)
                at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at),
                                    HIM_S.head_type >= 2 ? " %04lX" : " %02lX", static_cast<unsigned long>(line[i]));
            if (F_Pending() != -2) MON_CmdPrintf(F_Pending(), 1, "%s\n", text);
            else MON_Printf("%s\n", text);
            in_line = 0;
        }
    }
    return 0;
}

u16 F_LinkTest() {
    for (u32 length = 1; length <= 255; ++length) {
        u8 cmd[257];
        cmd[0] = 4;
        cmd[1] = static_cast<u8>(length);
        for (u32 i = 0; i < length; ++i) cmd[2 + i] = static_cast<u8>(i);
        u16 st = F_Write(cmd, length + 2, 601, 46711);
        u8 r[256];
        u32 n = 0;
        if (st == 0) st = F_Reply(r, sizeof r, &n, 101, 46711);
        if (st != 0) return st;
        for (u32 i = 0; i < length; ++i) {
            const u32 got = i < n ? r[i] : 0x100;
            if (got != i || n != length) {
                F_Print("\tTX data = %02lX, RX data = %02lX, length = %lu\n", static_cast<unsigned long>(i), static_cast<unsigned long>(got & 0xFF), static_cast<unsigned long>(length));
                F_Print("Thermal Head Controller loopback test: failed\n");
                return 46713;
            }
        }
    }
    F_Print("Thermal Head Controller loopback test: passed\n");
    return 0;
}

// A binary image from a file: erase the section, the program command, the
// whole file, then the head's result.
u16 F_FileSend(u32 section) {
    u16 st = F_Erase(section);
    if (st != 0) return st;
    alignas(8) u8 handle_area[sizeof(YFS_FileHandle)];
    YFS_FileHandle* h = reinterpret_cast<YFS_FileHandle*>(handle_area);
    if (YFS_FileOpen(h, F_FilePath, 0, nullptr, YFS_MODE_READ) != 0) return 46705;
    const u8 program = HIM_S.head_type <= 1 ? 6 : 5;
    st = F_Write(&program, 1, 601, 46711);
    u8 chunk[256];
    while (st == 0) {
        u32 n = 0;
        if (YFS_FileRead(h, chunk, sizeof chunk, &n) != 0 || n == 0) break;
        st = F_Write(chunk, n, 601, 46711);
        if (st == 0) HIMFTP_ProgressAdd(n);
    }
    YFS_FileClose(h);
    if (st != 0) return st;
    u8 r[4] = {};
    u32 n = 0;
    st = F_Reply(r, sizeof r, &n, 601, 46711);
    if (st != 0) return st;
    if (r[0] != 0) {
        static const char* const texts[] = {"", "Head timed out receiving data length\n", "Head timed out receiving data\n",
                                            "Head failed to program Flash\n", "Head timed out receiving data checksum\n",
                                            "Head received incorrect checksum\n"};
        F_Print("Head download failed, bootloader error = %lu\n", static_cast<unsigned long>(r[0]));
        if (HIM_S.head_type >= 2 && r[0] <= 5) F_Print("%s", texts[r[0]]);
        return 46713;
    }
    return 0;
}

// ---- Images typed on the console ----
// While an image is typed the monitor leaves the console input to the
// transfer: its input hook hands every waiting character over.
u8 F_InputHook() {
    char c = 0;
    while (TARNXDIAG_ConsoleGetChar(&c) == 0) {
        UNSIGNED w = static_cast<u8>(c);
        NU_Send_To_Queue(&F_Con, &w, 1, NU_NO_SUSPEND);
    }
    return 1;
}

bool F_ConByte(u8* b) {
    UNSIGNED w = 0, n = 0;
    // The sender has 601 ticks for every byte.
    if (NU_Receive_From_Queue(&F_Con, &w, 1, &n, 601) != NU_SUCCESS) return false;
    *b = static_cast<u8>(w);
    return true;
}

void F_ConsoleTake(bool take) {
    UNSIGNED w, n;
    while (NU_Receive_From_Queue(&F_Con, &w, 1, &n, NU_NO_SUSPEND) == NU_SUCCESS) {
    }
    MON_InputHookSet(take ? F_InputHook : nullptr);
}

void F_Ack() { MON_StringPrint("~"); }

u16 F_ConsoleBinary(u32 section) {
    u8 b = 0;
    if (!F_ConByte(&b)) return 46715;
    u16 st = F_Erase(section);
    if (st != 0) return st;
    const u8 program = HIM_S.head_type <= 1 ? 6 : 5;
    st = F_Write(&program, 1, 601, 46711);
    if (st != 0) return st;
    u8 header[4] = {b, 0, 0, 0};
    for (int i = 1; i < 4; ++i)
        if (!F_ConByte(&header[i])) return 46715;
    st = F_Write(header, 4, 601, 46711);
    if (st != 0) return st;
    u32 count = static_cast<u32>(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3];
    if (HIM_S.head_type > 1) count *= 2;
    u16 sum = 0;
    u8 chunk[256];
    u32 in_chunk = 0;
    for (u32 i = 0; i < count; ++i) {
        if (!F_ConByte(&chunk[in_chunk])) return 46715;
        // Words most significant byte first, like the length field.
        sum = static_cast<u16>(sum + (HIM_S.head_type > 1 ? ((i & 1) ? chunk[in_chunk] : chunk[in_chunk] << 8)
                                                          : chunk[in_chunk]));
        if (++in_chunk == sizeof chunk || i + 1 == count) {
            st = F_Write(chunk, in_chunk, 601, 46711);
            if (st != 0) return st;
            if (in_chunk == sizeof chunk) F_Ack();
            in_chunk = 0;
        }
    }
    u8 trailer[2];
    if (!F_ConByte(&trailer[0]) || !F_ConByte(&trailer[1])) return 46715;
    st = F_Write(trailer, 2, 601, 46711);
    if (st != 0) return st;
    F_Ack();
    F_ConsoleTake(false);
    const u16 file_sum = static_cast<u16>(trailer[0] << 8 | trailer[1]);
    const bool mismatch = file_sum != sum;
    if (mismatch)
        VBS_Printf(HIM_VBS_CUSTOMER, "Checksum mismatch: file=%lXh, download=%lXh\n", static_cast<unsigned long>(file_sum),
                   static_cast<unsigned long>(sum));
    else
        F_Print("\tTransfer successful\n");
    u8 r[4] = {};
    u32 n = 0;
    st = F_Reply(r, sizeof r, &n, 601, 46711);
    if (st != 0) return st;
    if (r[0] != 0) {
        F_Print("Head download failed, bootloader error = %lu\n", static_cast<unsigned long>(r[0]));
        return 46713;
    }
    // The image the head took is not the one sent: never report success.
    return mismatch ? 46724 : 0;
}

u16 F_ConsoleSrec(u32 section) {
    HIM_SrecReader reader;
    HIM_SrecStart(&reader);
    u8 c = 0;
    if (!F_ConByte(&c)) return 46715;
    u16 st = F_Erase(section);
    if (st != 0) return st;
    u8 chunk[18] = {2, 0};
    u32 n = 0;
    for (;;) {
        u8 data = 0, has = 0;
        const u32 record = reader.record;
        st = HIM_SrecFeed(&reader, static_cast<char>(c), &data, &has);
        if (st != 0) return st;
        if (has) chunk[2 + n++] = data;
        const bool line_done = reader.record != record;
        if (n == 16 || (line_done && n > 0) || reader.state == HIM_SREC_DONE) {
            if (n > 0) {
                chunk[1] = static_cast<u8>(n);
                st = F_Write(chunk, n + 2, 601, 46711);
                u8 r[4] = {};
                u32 len = 0;
                if (st == 0) st = F_Reply(r, sizeof r, &len, 2401, 46711);
                if (st != 0) return st;
                if (r[0] != 0) {
                    F_Print("Head download failed, bootloader error = %lu\n", static_cast<unsigned long>(r[0]));
                    return 46713;
                }
                n = 0;
            }
        }
        if (line_done) F_Ack();
        if (reader.state == HIM_SREC_DONE) break;
        if (!F_ConByte(&c)) return 46715;
    }
    F_ConsoleTake(false);
    F_Print("\tTransfer successful\n");
    return 0;
}

void F_Close() {
    if (F_ProgState == 0) return;
    URT_RxCharRegister(F_PORT, nullptr, nullptr);
    URT_Close(F_PORT);
    TARNX_HeadProgramLineSet(0);
    F_ProgState = 0;
}

u16 F_ConsoleTransfer(u32 format) {
    const bool binary = format == 0 || format == 1;
    const u32 section = (format == 0 || format == 2) ? 0 : 3;
    F_Print("\tFile format = %s\n", binary ? "Binary" : "Motorola S-Record");
    F_Print("\tBegin %s transfer now ...\n", binary ? "binary" : "ASCII");
    F_ConsoleTake(true);
    const u16 st = binary ? F_ConsoleBinary(section) : F_ConsoleSrec(section);
    F_ConsoleTake(false);
    if (st == 0) {
        F_Close();
        F_Print("*** State message: EH Boot command (2) Complete\n");
    }
    return st;
}

VOID F_TaskEntry(UNSIGNED, VOID*) {
    for (;;) {
        UNSIGNED op[4] = {};
        UNSIGNED n = 0;
        if (NU_Receive_From_Queue(&F_Ops, op, 4, &n, NU_SUSPEND) != NU_SUCCESS) continue;
        u16 st = 0;
        switch (op[0]) {
            case F_OP_BOOT: st = F_Boot(static_cast<u32>(op[1])); break;
            case F_OP_ERASE: st = F_Erase(static_cast<u32>(op[1])); break;
            case F_OP_READ: st = F_FlashRead(static_cast<u32>(op[1]), static_cast<u32>(op[2])); break;
            case F_OP_TEST: st = F_LinkTest(); break;
            case F_OP_FILE: st = F_FileSend(static_cast<u32>(op[1])); break;
            case F_OP_CONSOLE: st = F_ConsoleTransfer(static_cast<u32>(op[1])); break;
            default: st = 46706; break;
        }
        F_LastStatus = st;
        F_Busy = false;
        F_End(st);
    }
}

u16 F_Start(u32 wanted, u32 op, u32 a = 0, u32 b = 0) {
    const u16 st = F_StateCheck(wanted);
    if (st != 0) return st;
    F_Busy = true;
    UNSIGNED msg[4] = {op, a, b, 0};
    if (NU_Send_To_Queue(&F_Ops, msg, 4, NU_NO_SUSPEND) != NU_SUCCESS) {
        F_Busy = false;
        return 46705;
    }
    return 0;
}

}  // namespace

u16 HIMPROG_LinkSetUp(void) {
    if (!F_Objects) {
        void* ops = nullptr;
        void* rx = nullptr;
        void* stack = nullptr;
        if (NU_Allocate_Memory(NUC_SystemPoolGet(), &ops, 16 * sizeof(UNSIGNED), NU_NO_SUSPEND) != NU_SUCCESS ||
            NU_Allocate_Memory(NUC_SystemPoolGet(), &rx, F_RX_ENTRIES * sizeof(UNSIGNED), NU_NO_SUSPEND) != NU_SUCCESS ||
            NU_Allocate_Memory(NUC_SystemPoolGet(), &stack, 8192, NU_NO_SUSPEND) != NU_SUCCESS)
            return 46705;
        void* con = nullptr;
        if (NU_Allocate_Memory(NUC_SystemPoolGet(), &con, 4096 * sizeof(UNSIGNED), NU_NO_SUSPEND) != NU_SUCCESS ||
            NU_Create_Queue(&F_Con, "HIMPRGCQ", con, 4096, NU_FIXED_SIZE, 1, NU_FIFO) != NU_SUCCESS)
            return 46705;
        if (NU_Create_Queue(&F_Ops, "HIMPRGQ", ops, 16, NU_FIXED_SIZE, 4, NU_FIFO) != NU_SUCCESS ||
            NU_Create_Queue(&F_Rx, "HIMPRGRQ", rx, F_RX_ENTRIES, NU_FIXED_SIZE, 1, NU_FIFO) != NU_SUCCESS ||
            NU_Create_Task(&F_Task, "HIMPRGT", F_TaskEntry, 0, nullptr, stack, 8192, 100, 0, NU_PREEMPT, NU_START) !=
                NU_SUCCESS)
            return 46705;
        F_Objects = true;
    }
    if (F_ProgState != 0) return 0;
    u16 st = URT_Open(F_PORT, 9600, 0, 0, 0);
    if (st == 0) st = URT_RxCharRegister(F_PORT, F_RxChar, nullptr);
    if (st != 0) return st;
    F_ProgState = 1;
    return 0;
}

u32 HIMPROG_StateGet(void) { return F_ProgState; }
// For the benchmark, which starts with a loader taken as running.
void HIMPROG_StateForce(u32 state) { F_ProgState = state; }
u16 HIMPROG_LinkClose(void) {
    if (F_Busy) return 46705;
    F_Close();
    return 0;
}
u16 HIMPROG_Boot(u32 baud) { return F_Start(1, F_OP_BOOT, baud); }
u16 HIMPROG_FileTransfer(u32 format) { return F_Start(2, F_OP_CONSOLE, format); }
u16 HIMPROG_Erase(u32 section) { return F_Start(2, F_OP_ERASE, section); }
u16 HIMPROG_FlashRead(u32 offset, u32 count) { return F_Start(2, F_OP_READ, offset, count); }
u16 HIMPROG_LinkTest(void) { return F_Start(2, F_OP_TEST); }
u8 HIMPROG_Busy(void) { return F_Busy; }
u16 HIMPROG_LastStatus(void) { return F_LastStatus; }
u16 HIMPROG_FileSend(const char* path, u32 section, u32) {
    const int w = std::snprintf(F_FilePath, sizeof F_FilePath, "%s", path);
    if (w < 0 || static_cast<size_t>(w) >= sizeof F_FilePath) return 46725;
    return F_Start(2, F_OP_FILE, section);
}
