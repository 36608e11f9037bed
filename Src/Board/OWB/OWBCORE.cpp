// The 1-Wire bus driver: the serial adapter link and its command/data modes,
// bus reset, ROM search with the search accelerator, device selection,
// memory read and verified scratchpad writes; the direct-connect master; and
// remote access to iButtons on satellite boards.
#include <cstring>

#include "Board/OWB/OWBPRIV.h"
#include "Board/SIF/SIF.h"
#include "Board/URT/URT.h"
#include "Platform/Kernel/KERNEL.h"

namespace {

constexpr u8 CMD_MODE = 0xE3, DATA_MODE = 0xE1, BUS_RESET = 0xC1, ACCEL_ON = 0xB1, ACCEL_OFF = 0xA1;
constexpr u8 MODE_COMMAND = 1, MODE_DATA = 2;
constexpr UNSIGNED RX_TIMEOUT_TICKS = 20;  // 1000 ms
constexpr u32 REMOTE_POLL_TICKS = 200;     // a satellite board that never answers
constexpr u16 REG_COMMAND = 2024;

struct Adapter {
    u32 port = 0;
    u8 mode = MODE_COMMAND;
    u8 last_discrepancy = 0;
    u8 last_device = 0;
    OWB_RomId rom{};
    bool open[8] = {};
};
Adapter F_A;

NU_SEMAPHORE F_RxSemaphore;
bool F_RxSemaphoreMade = false;

const u8 F_Crc8Table[256] = {
#define R(x) static_cast<u8>(x)
    R(0), 94, 188, 226, 97, 63, 221, 131, 194, 156, 126, 32, 163, 253, 31, 65, 157, 195, 33, 127, 252, 162, 64, 30,
    95, 1, 227, 189, 62, 96, 130, 220, 35, 125, 159, 193, 66, 28, 254, 160, 225, 191, 93, 3, 128, 222, 60, 98, 190,
    224, 2, 92, 223, 129, 99, 61, 124, 34, 192, 158, 29, 67, 161, 255, 70, 24, 250, 164, 39, 121, 155, 197, 132,
    218, 56, 102, 229, 187, 89, 7, 219, 133, 103, 57, 186, 228, 6, 88, 25, 71, 165, 251, 120, 38, 196, 154, 101, 59,
    217, 135, 4, 90, 184, 230, 167, 249, 27, 69, 198, 152, 122, 36, 248, 166, 68, 26, 153, 199, 37, 123, 58, 100,
    134, 216, 91, 5, 231, 185, 140, 210, 48, 110, 237, 179, 81, 15, 78, 16, 242, 172, 47, 113, 147, 205, 17, 79,
    173, 243, 112, 46, 204, 146, 211, 141, 111, 49, 178, 236, 14, 80, 175, 241, 19, 77, 206, 144, 114, 44, 109, 51,
    209, 143, 12, 82, 176, 238, 50, 108, 142, 208, 83, 13, 239, 177, 240, 174, 76, 18, 145, 207, 45, 115, 202, 148,
    118, 40, 171, 245, 23, 73, 8, 86, 180, 234, 105, 55, 213, 139, 87, 9, 235, 181, 54, 104, 138, 212, 149, 203, 41,
    119, 244, 170, 72, 22, 233, 183, 85, 11, 136, 214, 52, 106, 43, 117, 151, 201, 74, 20, 246, 168, 116, 42, 200,
    150, 21, 75, 169, 247, 182, 232, 10, 84, 215, 137, 107, 53,
#undef R
};

void F_RxCallback(void*, void*) { NU_Release_Semaphore(&F_RxSemaphore); }

// ---- Serial link -------------------------------------------------------------------------
u16 F_LinkOpen(u32 port, u32 baud) {
    if (port < 100) return OWB_ERR_PORT;
    if (port > 107) return OWB_ERR_OPEN;
    if (!F_RxSemaphoreMade) {
        if (NU_Create_Semaphore(&F_RxSemaphore, "OWBRXSEM", 0, NU_FIFO) != NU_SUCCESS) return OWB_ERR_GENERAL;
        F_RxSemaphoreMade = true;
    }
    URT_Close(port);
    if (URT_Open(port, baud, 0, 64, 64) != 0) return OWB_ERR_OPEN;
    if (URT_Control(port, baud) != 0) {
        URT_Close(port);
        return OWB_ERR_SETTINGS;
    }
    URT_CallbackRegister(port, URT_CB_RX_COUNT, 1, nullptr, nullptr, F_RxCallback);
    URT_RxFlush(port);
    F_A.open[port - 100] = true;
    return 0;
}

u16 F_SendByte(u8 b) {
    return URT_PutChar(F_A.port, static_cast<char>(b)) == 0 ? 0 : static_cast<u16>(URT_ERR_PIPE);
}

// The answer byte; waits on the port's receive callback, at most 1000 ms.
u16 F_ReceiveByte(u8* b) {
    const UNSIGNED start = NU_Retrieve_Clock();
    for (;;) {
        char c = 0;
        if (URT_GetChar(F_A.port, &c) == 0) {
            *b = static_cast<u8>(c);
            return 0;
        }
        const UNSIGNED spent = NU_Retrieve_Clock() - start;
        if (spent >= RX_TIMEOUT_TICKS) return OWB_ERR_GENERAL;
        NU_Obtain_Semaphore(&F_RxSemaphore, RX_TIMEOUT_TICKS - spent);
    }
}

void F_Wait10ms(void) { NU_Sleep(1); }

u16 F_AdapterReset(void) {
    if (const u16 s = F_LinkOpen(F_A.port, 4800); s != 0) return s;
    if (const u16 s = F_SendByte(0x00); s != 0) return s;
    F_Wait10ms();
    if (const u16 s = F_LinkOpen(F_A.port, 9600); s != 0) return s;
    // The first reset after the timing byte calibrates the adapter and is
    // not answered; anything that came anyway is dropped.
    if (const u16 s = F_SendByte(BUS_RESET); s != 0) return s;
    F_Wait10ms();
    URT_RxFlush(F_A.port);
    F_A.mode = MODE_COMMAND;
    return 0;
}

u16 F_Command(u8 command, u8* answer) {
    if (F_A.mode == MODE_DATA) {
        if (const u16 s = F_SendByte(CMD_MODE); s != 0) return s;
        F_A.mode = MODE_COMMAND;
    }
    if (const u16 s = F_SendByte(command); s != 0) return s;
    if ((command & 0xE0u) == 0xA0u) return 0;
    u8 a = 0;
    const u16 s = F_ReceiveByte(&a);
    if (answer != nullptr) *answer = a;
    return s;
}

u16 F_Data(const u8* out, u32 count, u8* answers, u32 capacity) {
    if (F_A.mode == MODE_COMMAND) {
        if (const u16 s = F_SendByte(DATA_MODE); s != 0) return s;
        F_A.mode = MODE_DATA;
    }
    for (u32 i = 0; i < count; ++i) {
        if (answers != nullptr && i >= capacity) return OWB_ERR_BUFFER_FULL;
        if (const u16 s = F_SendByte(out[i]); s != 0) return s;
        if (out[i] == CMD_MODE)
            if (const u16 s = F_SendByte(out[i]); s != 0) return s;
        u8 a = 0;
        if (const u16 s = F_ReceiveByte(&a); s != 0) return s;
        if (answers != nullptr) answers[i] = a;
    }
    return 0;
}

u16 F_MapReset(u8 a, bool* unexpected) {
    *unexpected = false;
    switch (a) {
        case 0xCD: case 0xED: return 0;
        case 0xCC: case 0xEC: return OWB_ERR_SHORTED;
        case 0xCE: case 0xEE: return OWB_ERR_ALARM;
        case 0xCF: case 0xEF: return OWB_ERR_NO_PRESENCE;
        default: *unexpected = true; return OWB_ERR_GENERAL;
    }
}

// ---- Direct-connect master (empty bit routines in this build) -----------------------------
u8 F_DirectPresence(void) { return 0; }
u8 F_DirectBit(u8 /*write*/) { return 0; }
u16 F_DirectReset(void) { return F_DirectPresence() ? 0 : OWB_ERR_NO_PRESENCE; }
u8 F_DirectByte(u8 b) {
    u8 in = 0;
    for (int i = 0; i < 8; ++i) in = static_cast<u8>(in | (F_DirectBit((b >> i) & 1u) << i));
    return in;
}

bool F_Direct(u32 port) { return port >= OWB_DIRECT_PORT; }

// ---- Bus operations on either master -----------------------------------------------------------
u16 F_BusReset(u32 port) {
    if (F_Direct(port)) return F_DirectReset();
    u8 a = 0;
    if (const u16 s = F_Command(BUS_RESET, &a); s != 0) return s;
    bool unexpected = false;
    u16 result = F_MapReset(a, &unexpected);
    if (!unexpected) return result;
    if (const u16 s = F_AdapterReset(); s != 0) return s;
    if (const u16 s = F_Command(BUS_RESET, &a); s != 0) return s;
    result = F_MapReset(a, &unexpected);
    return unexpected ? OWB_ERR_GENERAL : result;
}

u16 F_Bytes(u32 port, const u8* out, u32 count, u8* answers, u32 capacity) {
    if (!F_Direct(port)) return F_Data(out, count, answers, capacity);
    for (u32 i = 0; i < count; ++i) {
        if (answers != nullptr && i >= capacity) return OWB_ERR_BUFFER_FULL;
        const u8 a = F_DirectByte(out[i]);
        if (answers != nullptr) answers[i] = a;
    }
    return 0;
}

u16 F_Select(const OWB_Device* d) {
    if (const u16 s = F_BusReset(d->port); s != 0) return s;
    OWB_RomId rom;
    OWB_DeviceRomGet(d, &rom);
    u8 out[9] = {0x55};
    std::memcpy(out + 1, rom.bytes, 8);
    u8 ans[9];
    return F_Bytes(d->port, out, 9, ans, 9);
}

u16 F_Search(OWB_Device* d) {
    if (F_A.last_device) return OWB_ERR_NO_MORE;
    u8 buffer[16];
    OWB_SearchBufferBuild(&F_A.rom, F_A.last_discrepancy, buffer);
    u8 reply[16] = {};
    if (const u16 s = F_BusReset(d->port); s != 0) return s;
    const u8 f0 = 0xF0;
    u8 ans = 0;
    if (const u16 s = F_Bytes(d->port, &f0, 1, &ans, 1); s != 0) return s;
    if (F_Direct(d->port)) {
        // Bit by bit: each position reads the bit and its complement and
        // writes the chosen direction.
        for (u32 i = 0; i < 64; ++i) {
            const u8 bit = F_DirectBit(1), comp = F_DirectBit(1);
            const u8 wanted = (buffer[(2 * i + 1) / 8] >> ((2 * i + 1) % 8)) & 1u;
            const u8 dir = (bit == 0 && comp == 0) ? wanted : bit;
            F_DirectBit(dir);
            if (bit == 0 && comp == 0) reply[(2 * i) / 8] |= static_cast<u8>(1u << ((2 * i) % 8));
            if (dir) reply[(2 * i + 1) / 8] |= static_cast<u8>(1u << ((2 * i + 1) % 8));
        }
    } else {
        if (const u16 s = F_Command(ACCEL_ON, nullptr); s != 0) return s;
        if (const u16 s = F_Data(buffer, 16, reply, 16); s != 0) return s;
        if (const u16 s = F_Command(ACCEL_OFF, nullptr); s != 0) return s;
    }
    OWB_RomId rom;
    u8 last_zero = 0;
    OWB_SearchReplyDecode(reply, &rom, &last_zero);
    if (OWB_Crc8(rom.bytes, 7) != rom.bytes[7]) return OWB_ERR_CRC;
    if (F_A.last_discrepancy == 63 || rom.bytes[0] == 0) return OWB_ERR_GENERAL;
    OWB_DeviceRomSet(d, &rom);
    F_A.rom = rom;
    if (last_zero == F_A.last_discrepancy || last_zero == 0) F_A.last_device = 1;
    F_A.last_discrepancy = last_zero;
    return 0;
}

void F_SearchClear(void) {
    F_A.last_discrepancy = 0;
    F_A.last_device = 0;
    F_A.rom = OWB_RomId{};
}

u16 F_WritePiece(OWB_Device* d, u16 address, const u8* data, u16 n) {
    u8 out[3 + 32], ans[3 + 32];
    out[0] = 0x0F;
    out[1] = static_cast<u8>(address & 0xFF);
    out[2] = static_cast<u8>(address >> 8);
    std::memcpy(out + 3, data, n);
    if (const u16 s = F_Select(d); s != 0) return s;
    if (const u16 s = F_Bytes(d->port, out, 3u + n, ans, sizeof ans); s != 0) return s;

    if (const u16 s = F_Select(d); s != 0) return s;
    u8 rd[4 + 32];
    rd[0] = 0xAA;
    std::memset(rd + 1, 0xFF, 3u + n);
    if (const u16 s = F_Bytes(d->port, rd, 4u + n, ans, sizeof ans); s != 0) return s;
    const u8 ta1 = ans[1], ta2 = ans[2], es = ans[3];
    for (u16 i = 0; i < n; ++i)
        if (ans[4 + i] != data[i]) return OWB_ERR_VERIFY;

    if (const u16 s = F_Select(d); s != 0) return s;
    const u8 copy[4] = {0x55, ta1, ta2, es};
    return F_Bytes(d->port, copy, 4, ans, sizeof ans);
}

}  // namespace

// ---- Pure helpers ---------------------------------------------------------------------------
u8 OWB_Crc8(const u8* data, u32 length) {
    u8 crc = 0;
    for (u32 i = 0; i < length; ++i) crc = F_Crc8Table[crc ^ data[i]];
    return crc;
}

void OWB_DeviceRomGet(const OWB_Device* d, OWB_RomId* rom) {
    rom->bytes[0] = d->family;
    for (int i = 0; i < 6; ++i) rom->bytes[1 + i] = d->serial[5 - i];
    rom->bytes[7] = d->crc;
}

void OWB_DeviceRomSet(OWB_Device* d, const OWB_RomId* rom) {
    d->family = rom->bytes[0];
    for (int i = 0; i < 6; ++i) d->serial[5 - i] = rom->bytes[1 + i];
    d->crc = rom->bytes[7];
}

void OWB_SearchBufferBuild(const OWB_RomId* rom, u8 ld, u8 buffer[16]) {
    std::memset(buffer, 0, 16);
    if (ld == 0) return;
    for (u32 i = 0; i < 64; ++i) {
        u8 bit = 0;
        if (i + 1 < ld) bit = (rom->bytes[i / 8] >> (i % 8)) & 1u;
        else if (i + 1 == ld) bit = 1;
        if (bit) buffer[(2 * i + 1) / 8] |= static_cast<u8>(1u << ((2 * i + 1) % 8));
    }
}

void OWB_SearchReplyDecode(const u8 reply[16], OWB_RomId* rom, u8* last_zero) {
    *rom = OWB_RomId{};
    *last_zero = 0;
    for (u32 i = 0; i < 64; ++i) {
        const u8 chosen = (reply[(2 * i + 1) / 8] >> ((2 * i + 1) % 8)) & 1u;
        const u8 discrepancy = (reply[(2 * i) / 8] >> ((2 * i) % 8)) & 1u;
        if (chosen) rom->bytes[i / 8] |= static_cast<u8>(1u << (i % 8));
        if (discrepancy && !chosen) *last_zero = static_cast<u8>(i + 1);
    }
}

// ---- Public operations -------------------------------------------------------------------------
u16 OWB_Open(u32 port) {
    if (F_Direct(port)) return 0;
    F_A.port = port;
    return F_AdapterReset() == 0 ? 0 : OWB_ERR_GENERAL;
}

u16 OWB_SearchFirst(OWB_Device* d) {
    if (!F_Direct(d->port)) F_A.port = d->port;
    F_SearchClear();
    return F_Search(d);
}

u16 OWB_SearchNext(OWB_Device* d) {
    if (!F_Direct(d->port)) F_A.port = d->port;
    return F_Search(d);
}

u16 OWB_Verify(OWB_Device* d) {
    OWB_RomId wanted;
    OWB_DeviceRomGet(d, &wanted);
    OWB_Device probe = *d;
    u16 s = OWB_SearchFirst(&probe);
    for (; s == 0; s = OWB_SearchNext(&probe)) {
        OWB_RomId found;
        OWB_DeviceRomGet(&probe, &found);
        if (std::memcmp(found.bytes, wanted.bytes, 8) == 0) return 0;
    }
    // Only a search that ran to its end without the ROM is a general
    // failure; a bus that failed on the way (no presence, a bad ROM check)
    // says so.
    return s == OWB_ERR_NO_MORE ? OWB_ERR_GENERAL : s;
}

u16 OWB_SearchAll(u32* count, OWB_Device* devices, u32 port, u32 capacity) {
    *count = 0;
    OWB_Device d{};
    d.port = port;
    u16 s = OWB_SearchFirst(&d);
    while (s == 0) {
        if (devices != nullptr) {
            if (*count >= capacity) break;
            devices[*count] = d;
        }
        ++*count;
        s = OWB_SearchNext(&d);
    }
    if (*count > 0) return 0;
    // Why nothing was found (no presence, a failed ROM check) is kept.
    return s == OWB_ERR_NO_MORE ? OWB_ERR_GENERAL : s;
}

u16 OWB_MemoryRead(OWB_Device* d, u16 address, u16 length, u8* buffer) {
    if (!F_Direct(d->port)) F_A.port = d->port;
    if (const u16 s = F_Select(d); s != 0) return s;
    const u8 head[3] = {0xF0, static_cast<u8>(address & 0xFF), static_cast<u8>(address >> 8)};
    u8 ans[3];
    if (const u16 s = F_Bytes(d->port, head, 3, ans, 3); s != 0) return s;
    for (u16 i = 0; i < length; ++i) {
        const u8 ff = 0xFF;
        if (const u16 s = F_Bytes(d->port, &ff, 1, &buffer[i], 1); s != 0) return s;
    }
    return 0;
}

u16 OWB_MemoryWrite(OWB_Device* d, u16 address, u16 length, const u8* data) {
    if (!F_Direct(d->port)) F_A.port = d->port;
    while (length > 0) {
        const u16 room = static_cast<u16>(32 - (address % 32));
        const u16 n = length < room ? length : room;
        if (const u16 s = F_WritePiece(d, address, data, n); s != 0) return s;
        address = static_cast<u16>(address + n);
        data += n;
        length = static_cast<u16>(length - n);
    }
    return 0;
}

// ---- Satellite boards ---------------------------------------------------------------------------
u16 OWB_RemoteWrite(u32 port, u16 board, u16 reg, u16 length, const void* data) {
    if (port == 0) {
        const SIF_Request r = {board, reg, length, const_cast<void*>(data)};
        return SIF_RegisterWrite(&r, 1);
    }
    void* record = nullptr;
    if (const u16 s = SIF_SerialOpen(port, 9600, &record); s != 0) return s;
    const SIF_SerialRequest r = {board, reg, length, const_cast<void*>(data), static_cast<SIF_SerialPort*>(record)};
    return SIF_SerialRegisterWrite(&r, 1);
}

u16 OWB_RemoteRead(u32 port, u16 board, u16 reg, u16 length, void* buffer) {
    u8 in[8] = {};
    u16 s;
    if (port == 0) {
        SIF_Request r = {board, reg, 8, in};
        s = SIF_RegisterRead(&r, 1);
    } else {
        void* record = nullptr;
        s = SIF_SerialOpen(port, 9600, &record);
        if (s == 0) {
            SIF_SerialRequest r = {board, reg, 8, in, static_cast<SIF_SerialPort*>(record)};
            s = SIF_SerialRegisterRead(&r);
        }
    }
    if (s != 0) return s;
    std::memcpy(buffer, in, length < 8 ? length : 8);
    return 0;
}

u16 OWB_RemoteCommand(u32 port, u16 board, u16 command) {
    if (const u16 s = OWB_RemoteWrite(port, board, REG_COMMAND, 2, &command); s != 0) return s;
    // The satellite board's answer is waited for a bounded time: a board
    // that never finishes would otherwise hold the bus for ever.
    for (u32 tick = 0; tick < REMOTE_POLL_TICKS; ++tick) {
        NU_Sleep(1);
        u8 state[2] = {};
        if (const u16 s = OWB_RemoteRead(port, board, REG_COMMAND, 2, state); s != 0) return s;
        if (state[0] == 1) return 0;
        if (state[0] == 2) return 1;
    }
    return OWB_ERR_GENERAL;
}
