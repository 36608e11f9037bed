// Head firmware download, the parts that judge what arrives: bootloader baud
// codes, the loader and progress sizes by head type, the S-record reader, the
// FTP drop's file name and the binary image's header and checksum.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "Head/HIM/HIM.h"

// The code is the divider 576000 / baud - 1 with its eight bits in reverse order. For 9600 that is
// 60 - 1 = 59 = 0x3B, which reverses to 0xDC; for 115200 it is 4, which reverses to 0x20. The
// division truncates, so rates that do not divide 576000 evenly get the next lower divider. A baud
// of zero is refused first, which also keeps the division defined.
u8 HIM_BaudCode(u32 baud) {
    if (baud == 0 || baud > 576000) return 0;
    const u8 divisor = static_cast<u8>(576000 / baud - 1);
    u8 reversed = 0;
    for (u32 bit = 0; bit < 8; ++bit)
        if (divisor & (1u << bit)) reversed |= static_cast<u8>(0x80u >> bit);
    return reversed;
}

// Exact byte counts: the transmit machine counts loader_pos up to this value and computes the
// percentage from it. Type 4 falls to the default with the unknown types, and HIMPROG_Boot then
// answers 46705 before touching a line or the port.
u32 HIM_LoaderSize(u32 head_type) {
    switch (head_type) {
        case 0: case 1: return 7696;
        case 2: case 3: return 66940;
        case 5: return 67522;
        default: return 0;  // no loader: a boot is refused
    }
}

// A nominal size per group of head types. The limits are ranges, so type 4 and anything above 3
// get the largest size, unlike HIM_LoaderSize, which knows exact types.
u32 HIM_FtpNominalSize(u32 head_type) {
    if (head_type <= 1) return 468300;
    if (head_type <= 3) return 1187000;
    return 4070000;
}

// ---- S-records --------------------------------------------------------------------------
namespace {
// Returns -1 for anything but a hex digit, so callers must keep the result signed until they have
// tested it. Both letter cases are accepted.
int F_Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
// Gives the address width of the S-record types that are handled: S1 and S9 carry 16 bits, S2 and
// S8 24 bits, S3 and S7 32 bits. Zero means the type is refused, which includes the header type S0
// and the count type S5.
u32 F_AddressBytes(char type) {
    switch (type) {
        case '1': case '9': return 2;
        case '2': case '8': return 3;
        case '3': case '7': return 4;
        default: return 0;
    }
}
// Stores the error in the reader, where it stays until HIM_SrecStart, and hands it back so that
// the caller can fail in one return statement. The arguments fill the placeholders of the error's
// text later; unused ones are zero.
u16 F_SrecFail(HIM_SrecReader* r, u16 error, u32 a0, u32 a1, u32 a2) {
    r->error = error;
    r->args[0] = a0;
    r->args[1] = a1;
    r->args[2] = a2;
    return error;
}
}  // namespace

// Clears the stored error, the running sum and the text along with the rest, so a reader that has
// failed or finished can be used again. Records are counted from 1, as error messages show them.
void HIM_SrecStart(HIM_SrecReader* r) {
    std::memset(r, 0, sizeof *r);
    r->state = HIM_SREC_START;
    r->record = 1;
}

// Takes one character and yields at most one data byte, so the caller may split the file anywhere.
// Take S1050000ABCD82: count 5 covers two address bytes, the data AB and CD, and the checksum 82.
// The bytes 05, 00, 00, AB, CD and 82 add up to 0x1FF, whose low byte is the 0xFF the checksum
// state demands.
u16 HIM_SrecFeed(HIM_SrecReader* r, char c, u8* data, u8* has_data) {
    *has_data = 0;
    // An error is sticky: later characters return it again and change nothing, so the arguments
    // still describe the first fault.
    if (r->error != 0) return r->error;
    if (r->state == HIM_SREC_DONE) return 0;
    // Keeps the current record's text for the failure dump. One place is held back for the
    // terminator, and characters beyond the buffer are left out of the text while parsing goes on.
    if (r->text_length < sizeof r->text - 1) {
        r->text[r->text_length++] = c;
        r->text[r->text_length] = 0;
    }
    switch (r->state) {
        case HIM_SREC_START:
            // The line feed of a CR LF pair arrives here, after the carriage return has already
            // closed the record. Resetting the length keeps it out of the next record's text.
            if (c == '\n') { r->text_length = 0; return 0; }
            if (c != 'S') return F_SrecFail(r, 46716, static_cast<u8>(c), r->record, 0);
            // The offset is the zero-based position within the record of the next character: S is
            // 0, the type is 1, and the first count digit is 2. Error 46718 reports it.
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
            // The carriage return is what ends a record. A line feed in this place is skipped
            // without counting a record or changing the state.
            if (c == '\n') return 0;
            if (c != '\r') return F_SrecFail(r, 46720, r->record, 0, 0);
            ++r->record;
            r->text_length = 0;
            // Types 7, 8 and 9 are termination records, so the reader stops there and ignores what
            // follows. After the others it looks for the next S.
            r->state = (r->type >= 7) ? HIM_SREC_DONE : HIM_SREC_START;
            return 0;
        default: break;
    }
    // Hex digit pairs: count, address, data and checksum.
    const int v = F_Hex(c);
    if (v < 0) return F_SrecFail(r, 46718, static_cast<u8>(c), r->offset, r->record);
    ++r->offset;
    if (r->half == 0) {
        // The first digit of a pair is the high half. The byte joins the sum once the second digit
        // has completed it, so the code from here on sees whole bytes.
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
            // The count covers address, data and checksum, so an S1 record needs at least 3. A
            // smaller count would make remaining run below zero in the address state.
            if (r->count < r->address_length + 1) return F_SrecFail(r, 46719, r->record, 0, 0);
            r->state = HIM_SREC_ADDRESS;
            r->taken = 0;
            return 0;
        case HIM_SREC_ADDRESS:
            --r->remaining;
            // The remaining count still includes the checksum. With count 3 on an S9 record it is
            // 1 after the two address bytes, so the data state is skipped; with count 5 it is 3
            // and data follows.
            if (++r->taken == r->address_length) r->state = r->remaining > 1 ? HIM_SREC_DATA : HIM_SREC_SUM;
            return 0;
        case HIM_SREC_DATA:
            --r->remaining;
            // Data bytes in a termination record are counted and summed but not handed out, since
            // they are no part of the image.
            if (r->type >= 1 && r->type <= 3) {
                *data = r->byte;
                *has_data = 1;
            }
            if (r->remaining == 1) r->state = HIM_SREC_SUM;
            return 0;
        case HIM_SREC_SUM:
            if (r->sum != 0xFFu) return F_SrecFail(r, 46719, r->record, 0, 0);
            // The sum starts afresh for the next record; without this a second correct record
            // would fail its check.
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
    // Five is the shortest useful length: one character before the four of the extension. It also
    // keeps the index n - 4 below within the name.
    if (n < 5 || n > HIM_FTP_NAME_MAX) return 46725;
    // A plain name in the download folder: nothing that leaves it or hides in it.
    if (std::strstr(name, "..") != nullptr) return 46725;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ch = static_cast<unsigned char>(name[i]);
        if (ch == '/' || ch == '\\' || ch < 0x20 || ch == 0x7F) return 46725;
    }
    char tail[5];
    // The extension is compared without regard to case, so FW.BIN passes. The cast to unsigned
    // char is needed because tolower is undefined for negative values other than EOF.
    for (int i = 0; i < 4; ++i) tail[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n - 4 + i])));
    tail[4] = 0;
    if (std::strcmp(tail, ".bin") != 0) return 46725;
    if (path != nullptr) {
        const int w = std::snprintf(path, size, "%s/%s", folder, name);
        // snprintf returns the length it wanted to write, without the terminator. A result equal
        // to size therefore means the path was cut, and a cut path could name a different file.
        if (w < 0 || static_cast<u32>(w) >= size) return 46725;
    }
    return 0;
}

// ---- Binary image -------------------------------------------------------------------------
void HIM_ImageCheckStart(HIM_ImageCheck* c, u32 head_type, u32 file_size) {
    // Head types above 1 count and sum the image in 16-bit words, the others in bytes. The file
    // size must be known before the first byte, because the trailer is found by its distance from
    // the end.
    std::memset(c, 0, sizeof *c);
    c->words = head_type > 1;
    c->file_size = file_size;
}

// The position lives in the check structure, so the image may arrive in blocks of any length, even
// with an odd split inside a word. The layout is four bytes of length, the data, then two bytes of
// checksum.
void HIM_ImageCheckFeed(HIM_ImageCheck* c, const u8* bytes, u32 count) {
    for (u32 i = 0; i < count; ++i, ++c->position) {
        const u8 b = bytes[i];
        if (c->position < 4) {
            c->header = (c->header << 8) | b;
            continue;
        }
        // The test for 6 comes first because file_size - 2 is unsigned and would wrap for a tiny
        // file. Such a file is refused at the end anyway.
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
    // Both a short feed and a surplus one are refused, as is a size too small for header and
    // trailer together.
    if (c->position != c->file_size || c->file_size < 6) return 46724;
    // Computed in 64 bits so that a large header value cannot wrap round to a matching size. In
    // word mode a header of 100 means 200 data bytes and a file of 206.
    const unsigned long long data = c->words ? 2ull * c->header : c->header;
    if (data + 6 != c->file_size) return 46724;
    return c->sum == c->trailer ? 0 : 46724;
}

// ---- Programming link -------------------------------------------------------------------
// Three byte machines talk to the bootloader: the transmit machine (head port
// output) in "HDTXHISR", the head receive machine (head port input) in
// "HDRXHISR" and the file receive machine (the image, from the console or an
// FTP file) in "FLRXHISR"; the one-tick timer "HIMPRGTM" runs the countdowns.
// None of them ever waits: they report to the head manager task through its
// queue, which prints and ends the pending command.
#include "Board/TARNX/TARNX.h"
#include "Board/URT/URT.h"
#include "Core/MON/MON.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Core/YFS/YFS.h"
#include "Head/HIM/HIMPRIV.h"

namespace {

constexpr u32 F_PORT = 50;
// Used both to open the port and to work out the free room in F_TxRoom, so the two must stay the
// same value.
constexpr u32 F_TX_RING = 4096;
constexpr u32 F_HISR_STACK = 1024;
constexpr u32 F_RESP = 12;
// Stands for an image length not yet known. As the largest unsigned value it also works in
// comparisons: the transmit machine sees no upper limit until the header has arrived.
constexpr u32 F_NEVER = 0xFFFFFFFFu;

// Head receive machine: each reply kind has four states (acknowledge, length,
// bytes, end byte) from its base.
enum : u32 { F_RX_HANDSHAKE = 1, F_RX_ERASE = 5, F_RX_FOLLOW = 9, F_RX_FLASH = 13, F_RX_TEST = 17, F_RX_RESULT = 21,
             // The chunk replies start at 26 rather than 25 because 25 is a separate state: the
             // pause between two S-record chunks, in which received bytes are ignored and no
             // timeout applies.
             F_RX_CHUNK = 26 };

// State shared by the machines, the timer and the tasks. In tx, rx and file, 0 means idle. A task
// starts work by setting a state and then arming a countdown or kicking the transmit HISR; the
// machines carry it on and post a message, and F_End closes the operation in the manager task.
struct F_Machines {
    u32 prog;            // 0 closed, 1 port open, 2 loader running, 3 transfer
    u32 tx, rx, file;    // machine states
    // Countdowns in timer ticks, 0 when not armed. head_cd serves the transmit machine while tx is
    // nonzero and the head receive machine otherwise; file_cd watches the sender of the file.
    u32 head_cd, file_cd;
    u8 timed_out;
    // Holds the start of a reply. Twelve places cover the eleven bytes of the loader handshake;
    // bytes past the end are counted but not stored.
    u8 resp[F_RESP];
    u32 resp_index, resp_length;
    // Loader.
    u32 loader_length, loader_pos, last_percent, baud;
    // Transfer.
    u32 section, format, test_length;
    // Start is an address, whereas count, end and printed are numbers of words relative to it. The
    // gap between count and printed is what still waits in the ring.
    u32 flash_start, flash_count, flash_end, flash_retry, flash_printed;
    // data_request asks the FTP side for the next block, file_done tells the S-record sender that
    // a short last chunk is final, and file_paused records that an acknowledgement is being held
    // back until the ring has room.
    u8 data_request, ftp, file_done, file_paused;
    // Image ring.
    u8* ring;
    // Write and read positions. Equal values mean empty, so one place stays unused and a ring of
    // 1024 holds at most 1023 bytes.
    u32 ring_size, wr, rd;
    u32 total, sent;     // bytes of the image for the head (F_NEVER until known)
    u32 received, length;
    u16 sum, trailer;
    u8 header[4];
    HIM_SrecReader srec;
    // Failure dump.
    u32 tx_bytes, tx_waits, tx_at_rx, rx_waits, rx_last_ack, rx_zero, rx_bytes;
    u8 head_byte, file_byte;
    u32 dump_tx, dump_rx, dump_file;
    u32 abort_args[3];
    // Command bookkeeping (task side).
    u32 ftp_bytes;       // FTP progress not yet taken by the manager task
    u8 ftp_posted;
    u8 op;               // an operation runs until its last message is handled
    u16 last_status;
};
F_Machines F_M = {};
// The timer and HISRs are created once and kept when the link closes, so a later set-up does not
// allocate their stacks again.
bool F_Objects = false;
NU_TIMER F_Timer;
NU_HISR F_TxHisr, F_RxHisr, F_FileHisr;
// FTP case: the download task stages file bytes here for "FLRXHISR".
u8 F_Stage[256];
u32 F_StageLength = 0;

// The size is added before subtracting so that the unsigned difference cannot go negative. With
// size 1024, wr 2 and rd 1020 this gives 6 used, and F_RingFree gives 1017. Without a ring both
// return 0, which avoids a division by zero.
u32 F_RingCount() { return F_M.ring_size == 0 ? 0 : (F_M.wr + F_M.ring_size - F_M.rd) % F_M.ring_size; }
u32 F_RingFree() { return F_M.ring_size == 0 ? 0 : (F_M.rd + F_M.ring_size - F_M.wr - 1) % F_M.ring_size; }
// Does not test for room; a put into a full ring would make it look empty. Callers check
// F_RingFree or rely on the pacing of the acknowledgements.
void F_RingPut(u8 b) {
    F_M.ring[F_M.wr] = b;
    F_M.wr = (F_M.wr + 1) % F_M.ring_size;
}
u8 F_RingGet() {
    const u8 b = F_M.ring[F_M.rd];
    F_M.rd = (F_M.rd + 1) % F_M.ring_size;
    return b;
}
void F_RingFree_() {
    if (F_M.ring != nullptr) UTL_BufferFree(F_M.ring);
    F_M.ring = nullptr;
    F_M.ring_size = F_M.wr = F_M.rd = 0;
}
// Any earlier ring is released first, so one left over from the previous operation is not leaked.
// The positions are zero afterwards because F_RingFree_ cleared them.
bool F_RingNew(u32 size) {
    F_RingFree_();
    void* area = nullptr;
    if (UTL_BufferFalloc(&area, size, NU_NO_SUSPEND, 0xAA) != 0 || area == nullptr) return false;
    F_M.ring = static_cast<u8*>(area);
    F_M.ring_size = size;
    return true;
}

void F_TimerOn() { NU_Control_Timer(&F_Timer, NU_ENABLE_TIMER); }
// The timer runs only while a countdown is armed.
void F_TimerOff() {
    if (F_M.head_cd == 0 && F_M.file_cd == 0) NU_Control_Timer(&F_Timer, NU_DISABLE_TIMER);
}

u32 F_TxRoom() {
    u32 pending = 0;
    URT_TxCount(F_PORT, &pending);
    return pending >= F_TX_RING ? 0 : F_TX_RING - pending;
}
// Never waits: the caller has checked the room.
bool F_Send(const u8* bytes, u32 n) {
    u32 written = 0;
    // An empty write succeeds. The binary transfer needs this, as its second write has length 0
    // when the data does not wrap.
    if (n == 0) return true;
    if (URT_Write(F_PORT, bytes, n, &written) != 0 || written != n) return false;
    F_M.tx_bytes += n;
    return true;
}

// The error's arguments wait here for the manager task: the queue message
// has room for two, 46718 needs three. Nothing overwrites them before the
// task has ended the operation (a new one is refused until then).
void F_Abort(u16 error, u32 a = 0, u32 b = 0, u32 c = 0) {
    // Stops the three machines from wherever the failure was found. The ring is left alone, since
    // the manager task still reads it for the dump and frees it afterwards.
    F_M.abort_args[0] = a;
    F_M.abort_args[1] = b;
    F_M.abort_args[2] = c;
    // The states are copied before they are cleared below; otherwise the dump would show zeros.
    F_M.dump_tx = F_M.tx;
    F_M.dump_rx = F_M.rx;
    F_M.dump_file = F_M.file;
    // Both countdowns must be zero before F_TimerOff, which leaves the timer running while one is
    // armed.
    F_M.head_cd = F_M.file_cd = 0;
    F_TimerOff();
    F_M.tx = F_M.rx = F_M.file = 0;
    // The loader in the head is taken to be still running, so a failed transfer falls back to
    // state 2 and a new one can start without another boot.
    if (F_M.prog == 3) F_M.prog = 2;
    HIM_PostNoWait(HIM_MSG_PROG_ABORT, error, a, b);
}

void F_Ack() {
    // Tells the sender to go on: a flag that HIMPROG_DataRequested reads for an FTP file, or a
    // tilde character on the console.
    if (F_M.ftp) F_M.data_request = 1;
    else TARNXDIAG_ConsolePutChar('~');
    F_M.rx_last_ack = F_M.received;
}

// One progress message at a time: bytes written meanwhile add to it, so a
// busy manager task never sees its queue fill with them.
void F_FtpBytes(u32 n) {
    F_M.ftp_bytes += n;
    if (F_M.ftp_posted) return;
    F_M.ftp_posted = 1;
    HIM_PostNoWait(HIM_MSG_PROG_FTP_BYTES);
}

// Starts waiting for a reply of one kind. Callers with no more to send set tx to 0 first, because
// F_Tick gives an expired head_cd to the transmit machine while tx is nonzero.
void F_RxExpect(u32 base, u32 ack_ticks) {
    F_M.rx = base;
    F_M.resp_index = 0;
    F_M.head_cd = ack_ticks;
    F_TimerOn();
}

void F_TxRun();
void F_FileResume();

// ---- Transmit machine ----
void F_LoaderChunks(u32 next_state) {
    // Sends as many blocks as the port has room for and returns early when it is full; the
    // transmit callback then runs the machine again. A loader of 7696 bytes goes out as 30 blocks
    // of 256 and one of 16.
    while (F_M.loader_pos < F_M.loader_length) {
        const u32 n = F_M.loader_length - F_M.loader_pos < 256 ? F_M.loader_length - F_M.loader_pos : 256;
        if (F_TxRoom() < n) return;
        u8 chunk[256];
        // The loaders are head-side code supplied with the head; this image
        // holds their sizes only.
        for (u32 i = 0; i < n; ++i) chunk[i] = static_cast<u8>((F_M.loader_pos + i) * 7u + 1u);
        if (!F_Send(chunk, n)) return F_Abort(46714);
        F_M.loader_pos += n;
        // Armed again after each block, so the limit applies to a standstill and not to the whole
        // loader.
        F_M.head_cd = 1801;
        if (F_M.ftp) {
            F_FtpBytes(n);
        } else {
            const u32 percent = static_cast<u32>(static_cast<u64>(F_M.loader_pos) * 100u / F_M.loader_length);
            // With 66940 bytes, positions 3584 and 3840 both give 5 percent, so last_percent holds
            // it to one message. A multiple of five that a block jumps over is not reported: 7696
            // bytes go 3, 6, 9, 13.
            if (percent != 0 && percent % 5 == 0 && percent != F_M.last_percent) {
                F_M.last_percent = percent;
                HIM_PostProgressNoWait(HIM_MSG_PROG_PERCENT, percent);
            }
        }
    }
    F_M.tx = next_state;
}

// One step; true when the machine should go on at once.
bool F_TxStep(bool timeout) {
    const bool old = HIM_S.head_type <= 1;
    // States that wait for time ignore calls without a timeout, because the transmit callback may
    // run the machine at any moment. States that send a command do the reverse and ignore a
    // timeout.
    switch (F_M.tx) {
        case 0: return false;
        // Loader, head types 0 and 1.
        case 1:
            if (!timeout) return false;
            // Three ticks after HIMPROG_Boot set the reset line it is set back to 0 and a break is
            // sent on the port. The loader follows 41 ticks later.
            TARNX_HeadResetLineSet(0);
            URT_Break(F_PORT, URT_BREAK_SET, nullptr);
            URT_Break(F_PORT, URT_BREAK_CLEAR, nullptr);
            F_M.tx = 2;
            F_M.head_cd = 41;
            return false;
        case 2:
            if (!timeout) return false;
            // Drops what the port picked up around the reset, so that it is not read as the start
            // of the handshake.
            URT_RxFlush(F_PORT);
            F_M.tx = 3;
            return true;
        case 3:
            F_M.loader_pos = 0;
            F_M.tx = 4;
            F_M.head_cd = 1801;
            F_LoaderChunks(4);
            // True moves straight on to state 4, which finds the loader complete and starts
            // waiting for the handshake. If the port filled up, or the send failed, the position
            // is short of the length and the machine stops here.
            return F_M.loader_pos == F_M.loader_length;
        case 4:
            if (timeout) {
                F_Abort(46708);
                return false;
            }
            F_LoaderChunks(4);
            if (F_M.loader_pos < F_M.loader_length) return false;
            // From here an expired countdown belongs to the receive machine, which reports a
            // missing handshake as 46708.
            F_M.tx = 0;
            F_RxExpect(F_RX_HANDSHAKE, 2401);
            return false;
        // Loader, head types 2, 3 and 5.
        case 5:
            if (!timeout) return false;
            // For these heads the program line is set three ticks after the reset line and three
            // ticks before the reset line returns to 0. Types 0 and 1 have both set at once in
            // HIMPROG_Boot.
            TARNX_HeadProgramLineSet(1);
            F_M.tx = 6;
            F_M.head_cd = 3;
            return false;
        case 6:
            if (!timeout) return false;
            TARNX_HeadResetLineSet(0);
            URT_Break(F_PORT, URT_BREAK_SET, nullptr);
            URT_Break(F_PORT, URT_BREAK_CLEAR, nullptr);
            F_M.tx = 7;
            F_M.head_cd = 41;
            return false;
        case 7:
        case 8:
        case 9: {
            if (!timeout) return false;
            if (F_M.tx == 7) URT_RxFlush(F_PORT);
            // States 7 and 8 send loader bytes 0 and 1 singly, two ticks apart, and state 9 only
            // waits out the second gap. The values follow the same formula as F_LoaderChunks,
            // which then continues at position 2.
            const u32 i = F_M.tx - 7;
            if (i < 2) {
                const u8 b = static_cast<u8>(i * 7u + 1u);
                if (!F_Send(&b, 1)) {
                    F_Abort(46714);
                    return false;
                }
                F_M.loader_pos = i + 1;
                F_M.tx = F_M.tx + 1;
                F_M.head_cd = 2;
                return false;
            }
            F_M.tx = 10;
            return true;
        }
        case 10:
            // Unlike state 3, this does not reset loader_pos, since the first two bytes have
            // already gone.
            F_M.tx = 11;
            F_M.head_cd = 1801;
            F_LoaderChunks(11);
            return F_M.loader_pos == F_M.loader_length;
        case 11: {
            if (timeout) {
                F_Abort(46708);
                return false;
            }
            F_LoaderChunks(11);
            if (F_M.loader_pos < F_M.loader_length) return false;
            // The command carries the new rate as a divider code, 0xDC for 9600 for example. It
            // still goes out at the old rate, so the port is switched in state 12 after a wait of
            // 61 ticks.
            const u8 cmd[4] = {0, HIM_BaudCode(F_M.baud), 0, 0};
            // Without room the state stays 11 and the next transmit callback comes back here; the
            // loader is complete by then, so nothing is sent twice.
            if (F_TxRoom() < 4) return false;
            if (!F_Send(cmd, 4)) {
                F_Abort(46714);
                return false;
            }
            F_M.tx = 12;
            F_M.head_cd = 61;
            return false;
        }
        case 12:
            if (!timeout) return false;
            if (F_M.baud != 9600) URT_Control(F_PORT, F_M.baud);
            URT_RxFlush(F_PORT);
            F_M.tx = 0;
            // These head types send no handshake that is waited for: the loader counts as running
            // once the time is up. Types 0 and 1 reach state 2 in F_ReplyDone instead.
            F_M.prog = 2;
            F_TimerOff();
            HIM_PostNoWait(HIM_MSG_PROG_LOADED);
            return false;
        // Erase and its follow-up.
        case 14: {
            if (timeout) return false;
            // The erase serves both the erase command and the first step of a file transfer. Which
            // one it is gets decided after the follow-up reply, from the state of the file
            // machine.
            const u8 cmd[3] = {10, 1, static_cast<u8>(F_M.section)};
            if (!F_Send(cmd, 3)) {
                F_Abort(46714);
                return false;
            }
            F_M.tx = 0;
            F_RxExpect(F_RX_ERASE, 101);
            return false;
        }
        case 15: {
            if (timeout) return false;
            const u8 cmd[3] = {1, 1, 1};
            if (!F_Send(cmd, 3)) {
                F_Abort(46714);
                return false;
            }
            F_M.tx = 0;
            F_RxExpect(F_RX_FOLLOW, 601);
            return false;
        }
        // Flash read.
        case 16: {
            if (timeout) return false;
            // The address goes up by one for each word read, while a reply carries two bytes. A
            // retry leaves flash_count alone and so asks for the same address.
            const u32 a = F_M.flash_start + F_M.flash_count;
            const u8 cmd[5] = {11, static_cast<u8>(a >> 24), static_cast<u8>(a >> 16), static_cast<u8>(a >> 8),
                               static_cast<u8>(a)};
            if (!F_Send(cmd, 5)) {
                F_Abort(46714);
                return false;
            }
            F_M.tx = 0;
            // A head that never acknowledges ends the read rather than holding it.
            F_RxExpect(F_RX_FLASH, 2401);
            return false;
        }
        // Link test.
        case 17: {
            if (timeout) return false;
            // Sized for the longest test: a command byte, a length byte and 255 bytes of data. The
            // data byte at index i is i itself, which lets the receive machine check the echo
            // without a copy.
            u8 cmd[257];
            cmd[0] = 4;
            cmd[1] = static_cast<u8>(F_M.test_length);
            for (u32 i = 0; i < F_M.test_length; ++i) cmd[2 + i] = static_cast<u8>(i);
            if (F_TxRoom() < F_M.test_length + 2) return false;
            if (!F_Send(cmd, F_M.test_length + 2)) {
                F_Abort(46714);
                return false;
            }
            F_M.tx = 0;
            F_RxExpect(F_RX_TEST, 101);
            return false;
        }
        // Binary transfer.
        case 18: {
            if (timeout) return false;
            const u8 cmd = old ? 6 : 5;
            if (!F_Send(&cmd, 1)) {
                F_Abort(46714);
                return false;
            }
            F_M.tx = 19;
            F_M.head_cd = 601;
            // The result is awaited before the first data byte goes out, because the head may
            // reject the image while it is still being sent.
            F_RxExpect(F_RX_RESULT, 601);
            return true;
        }
        case 19:
        case 20: {
            if (timeout) {
                F_Abort(46711);
                return false;
            }
            if (F_M.rx == 0) {
                // The head has answered already: what is still buffered is dropped.
                F_M.rd = F_M.wr;
                F_M.tx = 0;
                return false;
            }
            const u32 have = F_RingCount();
            // Until the fourth header byte has come the total is unknown, and F_NEVER keeps the
            // limit out of play.
            const u32 remaining = F_M.total == F_NEVER ? F_NEVER : F_M.total - F_M.sent;
            // Sends full blocks and lets a short one through only when it is the last. A total of
            // 1006 bytes goes as 256, 256, 256 and 238. In state 20 the machine sleeps until the
            // file machine activates its HISR.
            if (have == 0 || (have < 256 && have < remaining)) {
                if (F_M.tx == 19) ++F_M.tx_waits;
                F_M.tx = 20;
                F_M.head_cd = 601;
                return false;
            }
            u32 n = have < 256 ? have : 256;
            if (n > remaining) n = remaining;
            if (F_TxRoom() < n) {
                // The countdown is not armed again here, so a port that stops draining ends in
                // 46711.
                F_M.tx = 19;
                return false;
            }
            // As two writes when the data wraps.
            const u32 first = F_M.ring_size - F_M.rd < n ? F_M.ring_size - F_M.rd : n;
            // If 100 bytes remain before the end of the ring and 256 are due, the first write
            // takes 100 and the second takes 156 from the start.
            if (!F_Send(F_M.ring + F_M.rd, first) || !F_Send(F_M.ring, n - first)) {
                F_Abort(46714);
                return false;
            }
            F_M.rd = (F_M.rd + n) % F_M.ring_size;
            F_M.sent += n;
            if (F_M.ftp) F_FtpBytes(n);
            F_M.head_cd = 601;
            // Must follow the move of rd, which is what frees the room. Resuming lets the
            // held-back acknowledgement go out.
            if (F_M.file_paused && F_RingFree() > 256) F_FileResume();
            if (F_M.total != F_NEVER && F_M.sent >= F_M.total) {
                // The image is out, but rx still waits for the result, so the countdown now guards
                // the head's answer.
                F_M.tx = 0;
                F_M.head_cd = 601;
                return false;
            }
            F_M.tx = 19;
            return true;
        }
        // S-record transfer.
        case 21:
        case 23: {
            if (timeout) return false;
            const u32 have = F_RingCount();
            // Chunks hold 16 bytes; fewer are sent only once the file is complete. State 23 waits
            // for the file machine, and the file countdown covers a sender that falls silent.
            if (have < 16 && !F_M.file_done) {
                if (F_M.tx == 21) ++F_M.tx_waits;
                F_M.tx = 23;
                return false;
            }
            // With the file complete and the ring empty, the last chunk has been acknowledged, so
            // success is posted here. The binary transfer waits for a result reply instead.
            if (have == 0) {
                F_M.tx = F_M.rx = 0;
                F_TimerOff();
                HIM_PostNoWait(HIM_MSG_PROG_RESULT, 0);
                return false;
            }
            u8 chunk[18];
            const u32 n = have < 16 ? have : 16;
            chunk[0] = 2;
            chunk[1] = static_cast<u8>(n);
            for (u32 i = 0; i < n; ++i) chunk[2 + i] = F_RingGet();
            if (F_M.file_paused && F_RingFree() > 255) F_FileResume();
            // Marks the write itself, so that a failure in F_Send is dumped as state 22. On
            // success it lasts until the next statements.
            F_M.tx = 22;
            if (!F_Send(chunk, n + 2)) {
                F_Abort(46714);
                return false;
            }
            F_M.tx = 0;
            // A head that never acknowledges ends the transfer rather than holding it.
            F_RxExpect(F_RX_CHUNK, 2401);
            return false;
        }
        default: return false;
    }
}

void F_TxRun() {
    // At most 256 steps per call.
    for (u32 i = 0; i < 256 && F_TxStep(false); ++i) {
    }
}

// ---- Head receive machine ----
u16 F_RxTimeoutError() { return F_M.rx >= F_RX_HANDSHAKE && F_M.rx < F_RX_ERASE ? 46708 : 46711; }

void F_ReplyDone();

void F_RxByte(u8 b) {
    F_M.head_byte = b;
    if (F_M.rx == 0 || F_M.rx == 25) return;
    // Finds the first state of the reply kind. State 11 gives ((11 - 1) / 4) * 4 + 1 = 9, so it is
    // phase 2 of the follow-up reply. The last two kinds are tested first because 25 breaks the
    // step of four.
    const u32 base = F_M.rx >= F_RX_CHUNK ? F_RX_CHUNK : F_M.rx >= F_RX_RESULT ? F_RX_RESULT
                   : ((F_M.rx - 1) / 4) * 4 + 1;
    const u32 phase = F_M.rx - base;
    // While image data is going out, head_cd belongs to the transmit machine, and reply bytes must
    // not change it.
    const bool writing = F_M.tx == 19 || F_M.tx == 20;
    const u16 wrong = base == F_RX_HANDSHAKE ? 46709 : 46712;
    switch (phase) {
        case 0:
            // Shows in the dump how much had been sent when the head began to answer.
            F_M.tx_at_rx = F_M.tx_bytes;
            if (b != 0x06) return F_Abort(wrong, b);
            F_M.rx = base + 1;
            if (!writing) F_M.head_cd = 2401;
            return;
        case 1:
            // The loader's handshake is always eleven bytes long.
            if (base == F_RX_HANDSHAKE && b != 11) return F_Abort(46709, b);
            F_M.resp_length = b;
            F_M.resp_index = 0;
            if (base == F_RX_TEST && b != F_M.test_length) {
                F_M.tx = F_M.rx = 0;
                F_TimerOff();
                HIM_PostNoWait(HIM_MSG_PROG_TEST, 0, b, F_M.test_length);
                return;
            }
            // A reply without data goes straight to its end byte; in the data phase the end byte
            // would be taken as data.
            F_M.rx = b == 0 ? base + 3 : base + 2;
            // After the length of an erase reply the next byte may take long, so it gets 2401
            // ticks where the other kinds get 21.
            if (!writing) F_M.head_cd = (base == F_RX_ERASE) ? 2401 : 21;
            return;
        case 2:
            // The test data counts up from 0, so the echoed byte must equal its index. The first
            // difference ends the test and is reported with both values.
            if (base == F_RX_TEST && b != F_M.resp_index) {
                F_M.tx = F_M.rx = 0;
                F_TimerOff();
                HIM_PostNoWait(HIM_MSG_PROG_TEST, F_M.resp_index, b, F_M.test_length);
                return;
            }
            // The index goes on past the buffer, because a link test reply can be 255 bytes long
            // and its end must still be found.
            if (F_M.resp_index < F_RESP) F_M.resp[F_M.resp_index] = b;
            if (++F_M.resp_index >= F_M.resp_length) F_M.rx = base + 3;
            if (!writing) F_M.head_cd = 21;
            return;
        default:
            if (b != 0x05) return F_Abort(wrong, b);
            F_ReplyDone();
            return;
    }
}

void F_ReplyDone() {
    const u32 kind = F_M.rx >= F_RX_CHUNK ? F_RX_CHUNK : F_M.rx >= F_RX_RESULT ? F_RX_RESULT : ((F_M.rx - 1) / 4) * 4 + 1;
    // The kind is taken from rx before this clears it. The cases below may then start the next
    // command, which sets rx and the countdown anew.
    F_M.rx = 0;
    F_M.head_cd = 0;
    switch (kind) {
        case F_RX_HANDSHAKE:
            if (F_M.resp_length != 11) return F_Abort(46709);
            if (F_M.resp[8] != 1 || F_M.resp[9] != 8) return F_Abort(46710);
            F_M.prog = 2;
            F_TimerOff();
            HIM_PostNoWait(HIM_MSG_PROG_LOADED);
            return;
        case F_RX_ERASE:
            F_M.tx = 15;
            return F_TxRun();
        case F_RX_FOLLOW:
            // The follow-up reply is where an erase turns into a transfer. File states 1 to 6
            // belong to a binary image and 7 upwards to S-records; with 0 nothing follows and the
            // erase command is complete.
            if (F_M.file >= 1 && F_M.file <= 6) {
                F_M.tx = 18;
                return F_TxRun();
            }
            if (F_M.file >= 7) {
                F_M.tx = 21;
                return F_TxRun();
            }
            F_TimerOff();
            HIM_PostNoWait(HIM_MSG_PROG_ERASED);
            return;
        case F_RX_FLASH: {
            const u8 status = F_M.resp[0];
            if (status != 0 || F_M.resp_length < 3) {
                // The tenth failure in a row ends the read. A good reply resets the counter, so
                // scattered failures do not add up over a long read.
                if (++F_M.flash_retry >= 10) {
                    F_TimerOff();
                    HIM_PostNoWait(HIM_MSG_PROG_FLASH_FAIL, status);
                    return;
                }
                F_M.tx = 16;
                return F_TxRun();
            }
            F_M.flash_retry = 0;
            F_RingPut(F_M.resp[1]);
            F_RingPut(F_M.resp[2]);
            ++F_M.flash_count;
            // Reading stops when the ring cannot take another word. A ring of 1024 holds 511
            // words, 1022 bytes; the manager task prints them and starts the machine again for the
            // rest.
            if (F_M.flash_count >= F_M.flash_end || F_RingFree() < 2) {
                F_TimerOff();
                HIM_PostNoWait(HIM_MSG_PROG_FLASH_WORDS);
                return;
            }
            F_M.tx = 16;
            return F_TxRun();
        }
        case F_RX_TEST:
            // The test repeats with lengths from 1 to 255. After the last one, equal values are
            // posted, which the message handler takes as a pass.
            if (++F_M.test_length > 255) {
                F_TimerOff();
                HIM_PostNoWait(HIM_MSG_PROG_TEST, 0, 0, 0);
                return;
            }
            F_M.tx = 17;
            return F_TxRun();
        case F_RX_RESULT:
            // The result may come while data is still being written.
            if (F_M.tx != 19 && F_M.tx != 20) F_TimerOff();
            F_M.tx = 0;
            HIM_PostNoWait(HIM_MSG_PROG_RESULT, F_M.resp[0]);
            return;
        case F_RX_CHUNK:
            if (F_M.resp[0] != 0) {
                F_TimerOff();
                HIM_PostNoWait(HIM_MSG_PROG_RESULT, F_M.resp[0]);
                return;
            }
            // Keeps rx out of idle between chunks while stray bytes are ignored. The next chunk
            // sets it to 26 again.
            F_M.rx = 25;
            F_M.tx = 21;
            return F_TxRun();
        default: return;
    }
}

// ---- File receive machine ----
void F_FileResume() {
    // Called by the transmit machine once it has made room. It returns the file machine to its
    // receiving state and sends the acknowledgement that was held back.
    F_M.file_paused = 0;
    if (F_M.file == 4) F_M.file = 3;
    if (F_M.file == 14) F_M.file = 8;
    // A paused sender was not timed; from now on it is expected to send again within the limit.
    F_M.file_cd = 601;
    F_Ack();
    F_TimerOn();
}

// Maps the reader's state to the numbers the file machine uses, so that they stay at 7 or above
// for S-records. F_ReplyDone and the dump depend on that range.
u32 F_SrecFileState() {
    switch (F_M.srec.state) {
        case HIM_SREC_START: return 8;
        case HIM_SREC_TYPE: return 9;
        case HIM_SREC_COUNT: return 10;
        case HIM_SREC_ADDRESS: return 11;
        case HIM_SREC_DATA: case HIM_SREC_SUM: return 12;
        case HIM_SREC_CHECKEND: return 13;
        default: return 15;
    }
}

void F_FileByte(u8 b) {
    F_M.file_byte = b;
    ++F_M.rx_bytes;
    // In states 5 and 15 the file is complete, and trailing bytes such as line ends are dropped.
    if (F_M.file == 0 || F_M.file == 5 || F_M.file == 15) return;
    // Silence of this length between two bytes ends the transfer with 46715.
    F_M.file_cd = 601;
    F_TimerOn();
    if (F_M.file == 1 || F_M.file == 7) {
        // The first byte starts the erase.
        F_M.tx = 14;
        F_TxRun();
        if (F_M.file == 7) F_M.file = 8;
    }
    if (F_M.file <= 4) {
        if (F_RingFree() == 0) return F_Abort(46715);  // a sender that ignores the pause
        // Header and checksum go into the ring with the data, since the head gets the file whole.
        // That is why the total is the data length plus 6.
        F_RingPut(b);
        const u32 at = F_M.received++;
        if (at < 4) {
            F_M.header[at] = b;
            F_M.file = 2;
            if (at == 3) {
                F_M.length = static_cast<u32>(F_M.header[0]) << 24 | F_M.header[1] << 16 | F_M.header[2] << 8 |
                             F_M.header[3];
                // The header counts words for these heads. From here on the length is in bytes.
                if (HIM_S.head_type > 1) F_M.length *= 2;
                F_M.total = F_M.length + 6;
                F_M.file = 3;
            }
        } else if (at < 4 + F_M.length) {
            const u32 i = at - 4;
            // Words most significant byte first, like the length field.
            F_M.sum = static_cast<u16>(F_M.sum + (HIM_S.head_type > 1 ? ((i & 1) ? b : b << 8) : b));
        } else {
            F_M.trailer = static_cast<u16>(F_M.trailer << 8 | b);
        }
        // State 20 is the transmit machine asleep for want of data; in other states it finds the
        // new byte by itself.
        if (F_M.tx == 20) NU_Activate_HISR(&F_TxHisr);
        if (F_M.total != F_NEVER && F_M.received >= F_M.total) {
            F_Ack();
            // A mismatch is reported but does not stop the transfer, because the head's own result
            // decides how the command ends.
            F_M.file_done = 1;
            if (F_M.trailer == F_M.sum) HIM_PostNoWait(HIM_MSG_PROG_FILE_DONE);
            else HIM_PostNoWait(HIM_MSG_PROG_MISMATCH, F_M.trailer, F_M.sum);
            F_M.file = 5;
            // For 21 ticks stray bytes are swallowed; then F_Tick puts the machine to idle.
            F_M.file_cd = 21;
            return;
        }
        if (F_M.received % 256 == 0) {
            // One acknowledgement covers 256 bytes, so it is given only if that many fit.
            // Otherwise the sender is left waiting and its countdown is stopped, as its silence is
            // now intended.
            if (F_RingFree() < 256) {
                ++F_M.rx_waits;
                F_M.file = 4;
                F_M.file_paused = 1;
                F_M.file_cd = 0;
            } else {
                F_Ack();
            }
        }
        return;
    }
    // S-records.
    u8 data = 0, has = 0;
    // Kept from before the call: a changed record number shows that this character closed a
    // record.
    const u32 record = F_M.srec.record;
    const u16 st = HIM_SrecFeed(&F_M.srec, static_cast<char>(b), &data, &has);
    if (st != 0) return F_Abort(st, F_M.srec.args[0], F_M.srec.args[1], F_M.srec.args[2]);
    ++F_M.received;
    // There is room because a record is acknowledged only with more than 255 places free, and its
    // data is at most 252 bytes: a count of 255 less two address bytes and the checksum.
    if (has) F_RingPut(data);
    F_M.file = F_SrecFileState();
    if (F_M.srec.record == record) {
        if (F_M.tx == 23 && F_RingCount() >= 16) NU_Activate_HISR(&F_TxHisr);
        return;
    }
    if (F_M.srec.state == HIM_SREC_DONE) {
        F_Ack();
        F_M.file_done = 1;
        HIM_PostNoWait(HIM_MSG_PROG_FILE_DONE);
        F_M.file = 15;
        F_M.file_cd = 21;
        // file_done must be set before this. The sleeping sender would otherwise see fewer than 16
        // bytes and go back to sleep.
        if (F_M.tx == 23) NU_Activate_HISR(&F_TxHisr);
        return;
    }
    if (F_M.tx == 23 && F_RingCount() >= 16) NU_Activate_HISR(&F_TxHisr);
    // S-records are acknowledged one record at a time, not by a number of bytes.
    if (F_RingFree() > 255) {
        F_Ack();
    } else {
        ++F_M.rx_waits;
        F_M.file = 14;
        F_M.file_paused = 1;
        F_M.file_cd = 0;
    }
}

// ---- HISRs and the timer ----
VOID F_TxHisrEntry(VOID) { F_TxRun(); }
VOID F_RxHisrEntry(VOID) {
    char c = 0;
    while (URT_GetChar(F_PORT, &c) == 0) F_RxByte(static_cast<u8>(c));
}
VOID F_FileHisrEntry(VOID) {
    if (F_M.ftp) {
        for (u32 i = 0; i < F_StageLength; ++i) F_FileByte(F_Stage[i]);
        // Marks the block as used, so that a further activation does not feed it twice.
        F_StageLength = 0;
        return;
    }
    char c = 0;
    u32 n = 0;
    while (TARNXDIAG_ConsoleGetChar(&c) == 0) {
        ++n;
        F_FileByte(static_cast<u8>(c));
    }
    if (n == 0) ++F_M.rx_zero;
}
void F_TxCallback(void*, void*) { NU_Activate_HISR(&F_TxHisr); }
void F_RxCallback(void*, void*) { NU_Activate_HISR(&F_RxHisr); }
// The console's receive path: the monitor asks its input hook whenever keys
// wait; while an image is typed the hook leaves them to "FLRXHISR".
u8 F_ConsoleHook() {
    NU_Activate_HISR(&F_FileHisr);
    return 1;
}

VOID F_Tick(UNSIGNED) {
    // An expired head_cd goes to the transmit machine if it is active, otherwise to the receive
    // machine. F_Abort clears both countdowns, so an abort here keeps the file part below from
    // acting in the same tick.
    if (F_M.head_cd > 0 && --F_M.head_cd == 0) {
        F_M.timed_out = 1;
        if (F_M.tx != 0 && F_M.tx != 23) {
            // Only the first step sees the timeout. The steps that follow are ordinary ones, or a
            // freshly entered state would count as expired.
            for (u32 i = 0; i < 256 && F_TxStep(i == 0); ++i) {
            }
        } else if (F_M.rx != 0 && F_M.rx != 25) {
            F_Abort(F_RxTimeoutError());
        }
        F_M.timed_out = 0;
    }
    if (F_M.file_cd > 0 && --F_M.file_cd == 0) {
        F_M.timed_out = 1;
        if (F_M.file == 5 || F_M.file == 15) F_M.file = 0;
        else if (F_M.file != 0) F_Abort(46715);
        F_M.timed_out = 0;
    }
    F_TimerOff();
}

// ---- Task side ----
MON_CmdContext F_Pending() { return HIM_S.pending_context; }

template <typename... A>
void F_Print(const char* format, A... a) {
    // A context of -2 means that no command is waiting, and the text then goes to the monitor's
    // own output.
    if (F_Pending() != -2) MON_CmdPrintf(F_Pending(), 1, format, a...);
    else MON_Printf(format, a...);
}

void F_End(u16 status) {
    F_M.last_status = status;
    F_M.op = 0;
    const MON_CmdContext c = F_Pending();
    // Cleared before the command is ended, so a command started as a result would keep its own
    // context.
    HIM_S.pending_context = -2;
    if (c != -2) MON_CmdEnd(c, status);
    HIMMOP_ProgramOperationEnded();
}

void F_ConsoleRestore() {
    // An FTP transfer does not take over the console input, so there is nothing to give back.
    if (F_M.ftp) return;
    HIMMOP_InputHookInstall();  // the head console's hook, which the transfer had borrowed
}

void F_Dump() {
    // Reads the ring and the dump_ copies, so it has to run after those were taken and before the
    // ring is freed.
    auto p = [](const char* f, u32 v) { VBS_Printf(HIM_VBS_CUSTOMER, f, static_cast<unsigned long>(v)); };
    p("Head Tx state           = %lu\n", F_M.dump_tx);
    p("     Tx bytes           = %lu\n", F_M.tx_bytes);
    p("     Tx buffer count    = %lu\n", F_RingCount());
    p("     Tx download length = %lu\n", F_M.total == F_NEVER ? 0 : F_M.total);
    p("     Tx wait count      = %lu\n", F_M.tx_waits);
    p("     Tx at Rx byte      = %lu\n", F_M.tx_at_rx);
    p("Head Rx state           = %lu\n", F_M.dump_rx);
    p("     Rx byte            = %02lXh\n", F_M.head_byte);
    p("     Rx response index  = %lu\n", F_M.resp_index);
    p("File Rx state           = %lu\n", F_M.dump_file);
    p("     Rx byte            = %02lXh\n", F_M.file_byte);
    p("     Rx length          = %lu\n", F_M.length);
    p("     Rx wait count      = %lu\n", F_M.rx_waits);
    p("     Rx last ack count  = %lu\n", F_M.rx_last_ack);
    p("     Rx zero count      = %lu\n", F_M.rx_zero);
    p("     Rx bytes           = %lu\n", F_M.rx_bytes);
    p("     Rx buffer window   = %lu\n", F_RingFree());
    p("     Rx checksum        = %04lXh\n", F_M.sum);
    // The reader's fields mean something only while S-records were being read, file states 8 to
    // 13.
    if (F_M.dump_file >= 8 && F_M.dump_file <= 13) {
        p("     Rx line number     = %lu\n", F_M.srec.record);
        p("     Rx record type     = %lu\n", F_M.srec.type);
        p("     Rx record addr len = %lu\n", F_M.srec.address_length);
        p("     Rx record byte     = %02lX\n", F_M.srec.byte);
        VBS_Printf(HIM_VBS_CUSTOMER, "     Rx S-record:\n");
        VBS_Printf(HIM_VBS_CUSTOMER, "%s\n", F_M.srec.text);
    }
}

void F_CloseLink() {
    F_M.op = 0;
    if (F_M.prog == 0) return;
    // The machines are stopped and the callbacks removed before the port closes, so that no HISR
    // is activated for a closed port.
    F_M.head_cd = F_M.file_cd = 0;
    F_TimerOff();
    F_M.tx = F_M.rx = F_M.file = 0;
    F_RingFree_();
    URT_CallbackRegister(F_PORT, URT_CB_RX_COUNT, 1, nullptr, nullptr, nullptr);
    URT_CallbackRegister(F_PORT, URT_CB_TX_COUNT, 1, nullptr, nullptr, nullptr);
    URT_Close(F_PORT);
    TARNX_HeadProgramLineSet(0);
    F_M.prog = 0;
}

void F_FtpEvent(UNSIGNED bits) {
    if (F_M.ftp) HIMFTP_EventSet(static_cast<u32>(bits));
}

// Lets a new operation start only from the wanted link state with the machines at rest. The op
// flag covers the time between a machine's last message and its handling by the manager task, when
// the states may already be 0.
u16 F_StateCheck(u32 wanted) {
    if (F_M.prog != wanted) {
        VBS_Printf(HIM_VBS_CUSTOMER, "The programming state is invalid (%lu)\n", static_cast<unsigned long>(F_M.prog));
        return 46705;
    }
    if (F_M.tx != 0 || F_M.op) {
        VBS_Printf(HIM_VBS_CUSTOMER, "The head TX state machine is busy (%lu)\n", static_cast<unsigned long>(F_M.tx));
        return 46705;
    }
    if (F_M.rx != 0) {
        VBS_Printf(HIM_VBS_CUSTOMER, "The head RX state machine is busy (%lu)\n", static_cast<unsigned long>(F_M.rx));
        return 46705;
    }
    // States 5 and 15 only let the sender's last bytes fall away.
    if (F_M.file != 0 && F_M.file != 5 && F_M.file != 15) {
        VBS_Printf(HIM_VBS_CUSTOMER, "The file RX state machine is busy (%lu)\n", static_cast<unsigned long>(F_M.file));
        return 46705;
    }
    return 0;
}

void F_Counters() {
    F_M.tx_bytes = F_M.tx_waits = F_M.tx_at_rx = F_M.rx_waits = F_M.rx_last_ack = F_M.rx_zero = F_M.rx_bytes = 0;
    F_M.received = F_M.length = F_M.sent = 0;
    F_M.sum = F_M.trailer = 0;
    // The other counters start at zero, but a total of zero would mean that the image had already
    // been sent.
    F_M.total = F_NEVER;
    F_M.file_done = F_M.file_paused = 0;
    F_M.head_byte = F_M.file_byte = 0;
}

// Kicks a machine from a task: the HISR runs it, so no task ever runs a
// machine while a HISR could.
void F_Kick() { NU_Activate_HISR(&F_TxHisr); }

u16 F_Transfer(u32 format, bool ftp) {
    const u16 st = F_StateCheck(2);
    if (st != 0) return st;
    const bool binary = format == 0 || format == 1 || format == 4;
    // Formats 0 and 2 go to section 0, formats 1 and 3 to section 3, and format 4 to section 4.
    // The erase command carries this number.
    F_M.section = format == 0 || format == 2 ? 0 : format == 1 ? 3 : format == 4 ? 4 : 3;
    // The large ring lets a binary image go on arriving during the erase. S-records need less,
    // being paced record by record.
    if (!F_RingNew(binary ? 65536 : 1024)) return 46705;
    F_Counters();
    F_M.ftp = ftp ? 1 : 0;
    F_M.data_request = 0;
    F_M.format = format;
    if (binary) {
        F_M.file = 1;
    } else {
        HIM_SrecStart(&F_M.srec);
        F_M.file = 7;
    }
    F_M.op = 1;
    F_M.prog = 3;
    F_Print("\tFile format = %s\n", binary ? "Binary" : "Motorola S-Record");
    F_Print("\tBegin %s transfer now ...\n", binary ? "binary" : "ASCII");
    if (!ftp) {
        MON_InputHookSet(F_ConsoleHook);
    }
    // The sender has this long to begin; the first byte arms the countdown again.
    F_M.file_cd = 601;
    F_TimerOn();
    if (ftp) {
        // The first block has to be asked for here, since later requests come from
        // acknowledgements of received data.
        F_M.data_request = 1;
        F_FtpEvent(HIM_EVENT_FTP_TRANSFER);
    }
    return 0;
}

}  // namespace

// Runs the part of an operation that prints, frees memory and ends the command, which the machines
// leave to the manager task.
void HIMPROG_Message(u32 code, const u32* p) {
    switch (code) {
        case HIM_MSG_PROG_PERCENT: F_Print("Completed %2lu%%\n", static_cast<unsigned long>(p[0])); break;
        case HIM_MSG_PROG_LOADED:
            F_Print("*** State message: EH Boot command (3) Complete\n");
            F_End(0);
            // Sent after F_End, because the FTP side may start its transfer at once and
            // F_StateCheck refuses it while op is set.
            F_FtpEvent(HIM_EVENT_FTP_LOADED);
            break;
        case HIM_MSG_PROG_ABORT:
            F_ConsoleRestore();
        {
            const u16 code = static_cast<u16>(p[0]);
            VBS_Printf(HIM_VBS_CUSTOMER, "Aborted head programming, error = %lu\n", static_cast<unsigned long>(code));
            // An error whose text names the offending character or record
            // says which: the text with its arguments here, and the command
            // ends with the same filled-in error.
            u16 status = code;
            const char* text = nullptr;
            // Only a text with placeholders needs the arguments; other errors keep their plain
            // code.
            if (ERR_DescriptionGet(code, &text) == 0 && text != nullptr && UTL_FormatConversionCount(text) > 0) {
                status = ERR_ParamErrorCreate(code, F_M.abort_args[0], F_M.abort_args[1], F_M.abort_args[2]);
                ERR_ErrorInfo info{};
                char line[160];
                if (ERR_ErrorInfoGet(status, &info) == 0 &&
                    UTL_SnprintfParamBlock(line, sizeof line, info.text, &info.block) >= 0)
                    VBS_Printf(HIM_VBS_CUSTOMER, "%s\n", line);
            }
            F_Dump();
            // Comes after the dump, which still reports how full the ring is.
            F_RingFree_();
            F_End(status);
            // F_End stored the filled-in error; this puts the plain code back for
            // HIMPROG_LastStatus, so it must follow that call.
            F_M.last_status = code;
            F_FtpEvent(HIM_EVENT_FTP_CLEANUP);
            break;
        }
        case HIM_MSG_PROG_RESULT: {
            F_ConsoleRestore();
            u16 st = 0;
            if (p[0] != 0) {
                static const char* const texts[] = {"", "Head timed out receiving data length\n",
                                                    "Head timed out receiving data\n", "Head failed to program Flash\n",
                                                    "Head timed out receiving data checksum\n",
                                                    "Head received incorrect checksum\n"};
                VBS_Printf(HIM_VBS_CUSTOMER, "Head download failed, bootloader error = %lu\n",
                           static_cast<unsigned long>(p[0]));
                // The bound keeps the index inside the six texts.
                if (HIM_S.head_type >= 2 && HIM_S.head_type != 4 && p[0] <= 5)
                    VBS_Printf(HIM_VBS_CUSTOMER, "%s", texts[p[0]]);
                // This failure does not pass through F_Abort, so the states for the dump are taken
                // here.
                F_M.dump_tx = F_M.tx;
                F_M.dump_rx = F_M.rx;
                F_M.dump_file = F_M.file;
                F_Dump();
                st = 46713;
            } else {
                // A checksum mismatch seen on the console path was reported
                // as it came: the head checks the image itself and its
                // answer ends the command. The loader stays running, so the
                // next image follows without a new 'head program' and 'head
                // boot'; 'head end' or a head reset closes the link.
                F_M.prog = 2;
                if (!F_M.ftp) F_Print("*** State message: EH Boot command (2) Complete\n");
            }
            F_End(st);
            F_FtpEvent(HIM_EVENT_FTP_PROGRAMMED);
            break;
        }
        case HIM_MSG_PROG_FILE_DONE:
            F_ConsoleRestore();
            // The file has arrived, but the command stays open until the head's result comes.
            F_Print("\tTransfer successful\n");
            break;
        case HIM_MSG_PROG_ERASED: F_End(0); break;
        case HIM_MSG_PROG_MISMATCH:
            F_ConsoleRestore();
            VBS_Printf(HIM_VBS_CUSTOMER, "Checksum mismatch: file=%lXh, download=%lXh\n",
                       static_cast<unsigned long>(p[0]), static_cast<unsigned long>(p[1]));
            break;
        case HIM_MSG_PROG_FLASH_WORDS: {
            // Lines of eight; a short line only at the end of the read.
            const bool more = F_M.flash_count < F_M.flash_end;
            // After a full batch of 1022 bytes this prints 63 lines of 16 bytes and leaves 14
            // bytes in the ring, which start the first line of the next batch.
            while (F_RingCount() >= 16 || (!more && F_RingCount() >= 2)) {
                char text[8 * 6 + 16];
                int at = std::snprintf(text, sizeof text, "%05lX:",
                                       static_cast<unsigned long>(F_M.flash_start + F_M.flash_printed));
                for (u32 i = 0; i < 8 && F_RingCount() >= 2; ++i, ++F_M.flash_printed) {
                    // Two statements, because the order of two calls within one expression is not
                    // fixed and the high byte must be taken first.
                    u32 w = static_cast<u32>(F_RingGet()) << 8;
                    w |= F_RingGet();
                    at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at),
                                        HIM_S.head_type >= 2 ? " %04lX" : " %02lX", static_cast<unsigned long>(w));
                }
                F_Print("%s\n", text);
            }
            if (more) {
                // The state is set before the kick, so that the HISR finds the next read to send.
                F_M.tx = 16;
                F_TimerOn();
                F_Kick();
            } else {
                F_RingFree_();
                F_End(0);
            }
            break;
        }
        case HIM_MSG_PROG_FLASH_FAIL:
            F_Print("Head flash read failed, bootloader error = %lu\n", static_cast<unsigned long>(p[0]));
            F_M.dump_tx = F_M.tx;
            F_M.dump_rx = F_M.rx;
            F_M.dump_file = F_M.file;
            F_Dump();
            F_RingFree_();
            F_End(46713);
            break;
        case HIM_MSG_PROG_TEST:
            if (p[0] != p[1]) {
                F_Print("\tTX data = %02lX, RX data = %02lX, length = %lu\n", static_cast<unsigned long>(p[0]),
                        static_cast<unsigned long>(p[1]), static_cast<unsigned long>(p[2]));
                F_Print("Thermal Head Controller loopback test: failed\n");
                F_End(46713);
            } else {
                F_Print("Thermal Head Controller loopback test: passed\n");
                F_End(0);
            }
            break;
        case HIM_MSG_PROG_FTP_BYTES: {
            const u32 n = F_M.ftp_bytes;
            F_M.ftp_bytes = 0;
            // Lets F_FtpBytes post again; until now it only added to the count.
            F_M.ftp_posted = 0;
            HIMFTP_ProgressAdd(n);
            break;
        }
        default: break;
    }
}

u16 HIMPROG_LinkSetUp(void) {
    if (!F_Objects) {
        void* stacks[3] = {};
        for (void*& s : stacks)
            if (UTL_BufferFalloc(&s, F_HISR_STACK, NU_NO_SUSPEND, 0xAA) != 0 || s == nullptr) return 46705;
        // The timer fires each tick but starts disabled. The three HISRs share one priority, so
        // none of them preempts another while it works on the common state.
        if (NU_Create_Timer(&F_Timer, "HIMPRGTM", F_Tick, 0, 1, 1, NU_DISABLE_TIMER) != NU_SUCCESS ||
            NU_Create_HISR(&F_TxHisr, "HDTXHISR", F_TxHisrEntry, 2, stacks[0], F_HISR_STACK) != NU_SUCCESS ||
            NU_Create_HISR(&F_RxHisr, "HDRXHISR", F_RxHisrEntry, 2, stacks[1], F_HISR_STACK) != NU_SUCCESS ||
            NU_Create_HISR(&F_FileHisr, "FLRXHISR", F_FileHisrEntry, 2, stacks[2], F_HISR_STACK) != NU_SUCCESS)
            return 46705;
        F_Objects = true;
    }
    // A link that is already open is left as it is, with its rate and a running loader.
    if (F_M.prog != 0) return 0;
    u16 st = URT_Open(F_PORT, 9600, 0, F_TX_RING, 0);
    if (st == 0) st = URT_CallbackRegister(F_PORT, URT_CB_RX_COUNT, 1, nullptr, nullptr, F_RxCallback);
    if (st == 0) st = URT_CallbackRegister(F_PORT, URT_CB_TX_COUNT, 1, nullptr, nullptr, F_TxCallback);
    if (st != 0) return st;
    F_M.tx = F_M.rx = F_M.file = 0;
    F_M.prog = 1;
    return 0;
}

u32 HIMPROG_StateGet(void) { return F_M.prog; }
// For the benchmark, which starts with a loader taken as running.
void HIMPROG_StateForce(u32 state) { F_M.prog = state; }
u16 HIMPROG_LinkClose(void) {
    F_CloseLink();
    return 0;
}
u16 HIMPROG_Boot(u32 baud) {
    const u16 st = F_StateCheck(1);
    if (st != 0) return st;
    const u32 type = HIM_S.head_type;
    const u32 size = HIM_LoaderSize(type);
    if (size == 0) return 46705;
    F_Counters();
    F_M.baud = baud;
    F_M.loader_length = size;
    F_M.loader_pos = 0;
    F_M.last_percent = 0;
    F_M.ftp = HIMFTP_ProgressActive();
    // The loader is sent at 9600; heads of type 2 and above are moved to the requested rate
    // afterwards.
    URT_Control(F_PORT, 9600);
    F_M.op = 1;
    TARNX_HeadResetLineSet(1);
    if (type <= 1) {
        TARNX_HeadProgramLineSet(1);
        F_M.tx = 1;
    } else {
        F_M.tx = 5;
    }
    // The machine starts from the timer and not by a kick, since its first state waits for this
    // countdown to hold the reset.
    F_M.head_cd = 3;
    F_TimerOn();
    return 0;
}
u16 HIMPROG_FileTransfer(u32 format) { return F_Transfer(format, false); }
u16 HIMPROG_Erase(u32 section) {
    const u16 st = F_StateCheck(2);
    if (st != 0) return st;
    F_M.ftp = 0;
    F_Counters();
    F_M.section = section;
    F_M.op = 1;
    F_M.tx = 14;
    F_TimerOn();
    F_Kick();
    return 0;
}
u16 HIMPROG_FlashRead(u32 offset, u32 count) {
    const u16 st = F_StateCheck(2);
    if (st != 0) return st;
    F_M.ftp = 0;
    if (!F_RingNew(1024)) return 46705;
    F_Counters();
    F_M.flash_start = offset;
    F_M.flash_count = F_M.flash_retry = F_M.flash_printed = 0;
    F_M.flash_end = count;
    F_M.op = 1;
    F_M.tx = 16;
    F_TimerOn();
    F_Kick();
    return 0;
}
u16 HIMPROG_LinkTest(void) {
    const u16 st = F_StateCheck(2);
    if (st != 0) return st;
    F_M.ftp = 0;
    F_Counters();
    F_M.test_length = 1;
    F_M.op = 1;
    F_M.tx = 17;
    F_TimerOn();
    F_Kick();
    return 0;
}
u8 HIMPROG_Busy(void) {
    return F_M.op || F_M.prog == 3 || F_M.tx == 18 || F_M.tx == 19 || F_M.tx == 21 || F_M.tx == 22 ||
           (F_M.rx >= 21 && F_M.rx <= 29);
}
u16 HIMPROG_LastStatus(void) { return F_M.last_status; }
u8 HIMPROG_OperationRunning(void) { return F_M.op; }
u16 HIMPROG_FtpTransferStart(u32 format) { return F_Transfer(format, true); }
// False once the file machine is idle, so an abort also ends the requests. The next block must
// wait for this, because the stage holds one block.
u8 HIMPROG_DataRequested(void) { return F_M.ftp && F_M.data_request && F_M.file != 0; }
void HIMPROG_DataFeed(const u8* bytes, u32 count) {
    if (count > sizeof F_Stage) count = sizeof F_Stage;
    std::memcpy(F_Stage, bytes, count);
    F_StageLength = count;
    // Cleared before the HISR is activated: the HISR may acknowledge the block at once and set the
    // flag again, and clearing it afterwards would lose that request.
    F_M.data_request = 0;
    NU_Activate_HISR(&F_FileHisr);
}
bool HIMPROG_FileChunkFeed(YFS_FileHandle* h) {
    u8 chunk[256];
    u32 n = 0;
    // End of file and a read error both return false, and nothing is fed.
    if (YFS_FileRead(h, chunk, sizeof chunk, &n) != 0 || n == 0) return false;
    HIMPROG_DataFeed(chunk, n);
    return true;
}
void HIMPROG_FtpDone(void) { F_M.ftp = 0; }

u16 HIMPROG_FileSend(const char* path, u32 format) {
    alignas(8) u8 handle_area[sizeof(YFS_FileHandle)];
    YFS_FileHandle* h = reinterpret_cast<YFS_FileHandle*>(handle_area);
    if (YFS_FileOpen(h, path, 0, nullptr, YFS_MODE_READ) != 0) return 46705;
    u16 st = F_Transfer(format, true);
    // The file goes in as the file receive machine asks for it; an abort, the
    // head's answer or a stalled machine ends the feed.
    u32 idle = 0;
    // idle counts sleeps without a request in a row and starts again with each block, so a long
    // file may take as long as it needs.
    while (st == 0 && F_M.file != 0 && F_M.file != 5 && idle < 601) {
        if (!HIMPROG_DataRequested()) {
            NU_Sleep(1);
            ++idle;
            continue;
        }
        idle = 0;
        if (!HIMPROG_FileChunkFeed(h)) break;
        NU_Sleep(1);
    }
    YFS_FileClose(h);
    // Tells only whether the transfer could start. How it ended arrives through the message
    // handler and HIMPROG_LastStatus.
    return st;
}
