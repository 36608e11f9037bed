// Diagnostic register routines of the FPGA commands: the data-path switch,
// scanline memory access, the SDRAM module's presence-detect EEPROM and the
// data-path trace tables.
#include <chrono>
#include <cstring>

#include "Board/LCA/LCA.h"
#include "Board/LCA/LCAPRIV.h"
#include "Board/PPC/PPC.h"
#include "Board/TARNX/TARNX.h"
#include "Platform/Kernel/KERNEL.h"

// Gives the monitor commands direct access to data-path hardware and to trace tables held in
// memory. Scanline words go through an address, data and strobe sequence on the SDRAM registers,
// with the address worked out from the length code that LCA_ScanlineLengthSet stores. The
// presence-detect EEPROM is read over a two-wire bus made by toggling two bits of the same
// data-path control register that carries the SDRAM strobes. The trace recorders fill fixed tables
// that stay readable after tracing is switched off.
LCA_TspTestSettings LCA_TspTest = {72000, 62400, 3};

namespace {

constexpr u32 F_SDRAM_SELECT_SETTLE_TICKS = 2;
constexpr u32 F_READY_WAIT_US = 10;
constexpr u32 F_READY_POLL_LIMIT = 100000;
constexpr u32 F_SPD_EDGE_US = 5;
constexpr u8 F_SPD_DEVICE_WRITE = 0xA0;
// Differs from the write code only in bit 0, the direction bit of the two-wire protocol.
constexpr u8 F_SPD_DEVICE_READ = 0xA1;

u8 F_DiagFlag11 = 0;

// ---- Data-path control register -------------------------------------------------------

void F_ControlBit(u16 bit, u8 on) { LCA_Reg16BitSet(LCA_BLOCK_DATAPATH, LCA_DP_CONTROL, bit, on); }

void F_ControlPulse(u16 bit) {
    F_ControlBit(bit, 1);
    F_ControlBit(bit, 0);
}

// The ready flag is bit 7 of the byte at +0x1D, the second byte of the
// control register in memory order.
bool F_Ready() {
    // The register is read as a whole 16-bit word and then copied to bytes, so the index below
    // picks the byte at +0x1D in memory order on a host of either byte order.
    const u16 control = LCA_RegRead16(LCA_Reg16(LCA_BLOCK_DATAPATH, LCA_DP_CONTROL));
    u8 bytes[2];
    std::memcpy(bytes, &control, sizeof bytes);
    return (bytes[LCA_DP_READY - LCA_DP_CONTROL] & 0x80u) != 0;
}

// Bit 0 is dropped because the memory is addressed in 16-bit words. Address 0x123456 puts 0x1A2B
// in the low register and 0x9 in the high one.
void F_SdramAddressSet(u32 address) {
    LCA_RegWrite16(LCA_Reg16(LCA_BLOCK_DATAPATH, LCA_DP_SDRAM_ADDR_LOW), static_cast<u16>((address >> 1) & 0xFFFFu));
    LCA_RegWrite16(LCA_Reg16(LCA_BLOCK_DATAPATH, LCA_DP_SDRAM_ADDR_HIGH),
                   static_cast<u16>((address >> 17) & 0x7FFFu));
}

// ---- Two-wire bus to the presence-detect EEPROM --------------------------------------------

void F_SpdLine(u16 bit, u8 level) {
    F_ControlBit(bit, level);
    LCA_MicrosecondDelay(F_SPD_EDGE_US);
}
void F_SpdData(u8 level) { F_SpdLine(LCA_DP_CTRL_SPD_DATA, level); }
void F_SpdClock(u8 level) { F_SpdLine(LCA_DP_CTRL_SPD_CLOCK, level); }
// Reads back the same control bit that F_SpdData drives, so the line must be released to 1 before
// a device's answer can show.
u8 F_SpdSample() {
    return (LCA_RegRead16(LCA_Reg16(LCA_BLOCK_DATAPATH, LCA_DP_CONTROL)) & LCA_DP_CTRL_SPD_DATA) != 0 ? 1 : 0;
}

// A start is data falling while the clock is high. Data is raised before the clock, so that a
// repeated start, entered with the clock low, does not look like a stop.
void F_SpdStart() {
    F_SpdData(1);
    F_SpdClock(1);
    F_SpdData(0);
    F_SpdClock(0);
}

// A stop is data rising while the clock is high. The clock goes low first, so that lowering data
// is not taken for a start.
void F_SpdStop() {
    F_SpdClock(0);
    F_SpdData(0);
    F_SpdClock(1);
    F_SpdData(1);
}

// Data changes only while the clock is low, since a change during the high phase would mean start
// or stop. The clock is left low for the next bit.
void F_SpdBitSend(u8 bit) {
    F_SpdClock(0);
    F_SpdData(bit);
    F_SpdClock(1);
    F_SpdClock(0);
}

// The highest bit goes first: 0xA0 is sent as 1, 0, 1, 0, 0, 0, 0, 0.
void F_SpdByteSend(u8 byte) {
    for (int i = 7; i >= 0; --i) F_SpdBitSend(static_cast<u8>((byte >> i) & 1u));
}

// The data line is released (driven 1) and sampled while the clock is high:
// a device pulls it low to acknowledge.
u8 F_SpdBitReceive() {
    F_SpdClock(0);
    F_SpdData(1);
    F_SpdClock(1);
    const u8 bit = F_SpdSample();
    F_SpdClock(0);
    return bit;
}

bool F_SpdAcknowledged() { return F_SpdBitReceive() == 0; }

// ---- Trace tables ------------------------------------------------------------------------------

template <typename Entry>
struct F_Trace {
    Entry entries[LCA_TRACE_ENTRIES];
    u32 count;
    // Keeps the first 64 entries and drops later ones rather than wrapping round. A null entry is
    // ignored.
    void Record(const Entry* entry) {
        if (entry != nullptr && count < LCA_TRACE_ENTRIES) entries[count++] = *entry;
    }
    // Returns a pointer into the table itself, or null at or past the count. A later enable lets
    // new records overwrite what it points to.
    const Entry* At(u32 index) const { return index < count ? &entries[index] : nullptr; }
};

F_Trace<LCA_DatapathTraceEntry> F_DatapathTrace;
F_Trace<LCA_BlankSkipTraceEntry> F_BlankSkipTrace;
F_Trace<LCA_BlankSkipLatchTraceEntry> F_BlankSkipLatchTrace;
u8 F_DatapathTraceOn = 0;
u8 F_BlankSkipTraceOn = 0;

}  // namespace

// Spins without yielding, so it suits only short waits. The steady clock keeps the length
// unaffected by changes of the wall time.
void LCA_MicrosecondDelay(u32 microseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < end) {
    }
}

u16 LCA_DatapathDiagSet(u16 option, u8 on) {
    switch (option) {
        case 1:
            LCA_OvwrModeSet(on);
            break;
        case 4:
            LCA_Reg16BitSet(LCA_BLOCK_OCCT, LCA_OCCT_CONTROL2, LCA_OCCT_DIAG_SELECT, on);
            break;
        case 5:
            F_ControlBit(LCA_DP_CTRL_SDRAM_SELECT, on);
            // Suspends the calling task after switching either way, so this option belongs in task
            // context.
            NU_Sleep(F_SDRAM_SELECT_SETTLE_TICKS);
            break;
        case 6:
            F_ControlBit(LCA_DP_CTRL_BIT8, on);
            break;
        case 7:
            LCA_Reg16BitSet(LCA_BLOCK_OCCT, LCA_OCCT_CONTROL, LCA_OCCT_DIAG_SELECT, on);
            break;
        case 8: {
            F_ControlBit(LCA_DP_CTRL_BIT15, on);
            if (on != 0) {
                // Timed on the auxiliary clock; the poll limit ends the wait
                // where that clock stands still (a stopped virtual clock).
                const u32 start = PPC_AuxMicrosecondsGet();
                // The unsigned difference stays right when the 32-bit time wraps: from 0xFFFFFFFA
                // to 4 counts as 10. Running out of time is not reported; the routine still
                // returns 0.
                for (u32 polls = 0; polls < F_READY_POLL_LIMIT && !F_Ready(); ++polls)
                    if (PPC_AuxMicrosecondsGet() - start >= F_READY_WAIT_US) break;
            }
            break;
        }
        case 9:
            LCA_Reg16BitSet(LCA_BLOCK_DATAPATH, LCA_DP_OPTIONS, 0x0200u, on);
            break;
        case 10:
            LCA_Reg16BitSet(LCA_BLOCK_DATAPATH, LCA_DP_OPTIONS, 0x0400u, on);
            break;
        case 11:
            F_DiagFlag11 = on != 0 ? 1 : 0;
            break;
        case 12:
            LCA_Reg16BitSet(LCA_BLOCK_DATAPATH, LCA_DP_OPTIONS, 0x0004u, on);
            break;
        case 13:
            LCA_Reg16BitSet(LCA_BLOCK_DATAPATH, LCA_DP_OPTIONS, 0x1000u, on);
            break;
        default:
            return LCA_ERR_NOT_SUPPORTED;
    }
    return 0;
}

u8 LCA_DatapathDiagFlag11Get(void) { return F_DiagFlag11; }

// Words are stored in groups of 32. Neighbouring scanlines lie 32 words apart, and the next group
// of one scanline lies 32 times the length code further on. With code 3899, scanline 3, offset 32
// and word 5, the position is 37 and the word index (124768 | 5) + 96 = 124869, so the byte
// address is 249738. Only the low 16 bits of the position count.
u32 LCA_ScanlineWordAddress(u32 scanline, u32 offset, u32 word) {
    const u32 length = LCA_RegRead16(LCA_Reg16(LCA_BLOCK_SCANLINE, LCA_SCANLINE_LENGTH));
    const u32 position = offset + word;
    return ((((position & 0xFFE0u) * length) | (position & 0x1Fu)) + 32u * scanline) * 2u;
}

void LCA_ScanlineWordRead(u32 scanline, u32 offset, u32 word, u16* data) {
    F_SdramAddressSet(LCA_ScanlineWordAddress(scanline, offset, word));
    // The address must be in place before the read strobe, and the data register is read only
    // after it. The access select bit is left alone; option 5 of LCA_DatapathDiagSet switches it.
    F_ControlPulse(LCA_DP_CTRL_SDRAM_READ);
    *data = LCA_RegRead16(LCA_Reg16(LCA_BLOCK_DATAPATH, LCA_DP_SDRAM_DATA));
}

void LCA_ScanlineWordWrite(u32 scanline, u32 offset, u32 word, u16 data) {
    F_SdramAddressSet(LCA_ScanlineWordAddress(scanline, offset, word));
    // Data goes in before the strobe, since the pulse is what starts the write.
    LCA_RegWrite16(LCA_Reg16(LCA_BLOCK_DATAPATH, LCA_DP_SDRAM_DATA), data);
    F_ControlPulse(LCA_DP_CTRL_SDRAM_WRITE);
}

void LCA_ScanlineLengthSet(u32 mainscan) {
    // A mainscan of 0 would give the code -1.
    const u64 code = mainscan == 0 ? 0 : (static_cast<u64>(mainscan) + 15) / 16 - 1;
    // Rounds up to units of 16: 62400 gives 3899 and 17 gives 1. The 64-bit sum cannot overflow,
    // but the register keeps only 16 bits, so a mainscan above 1048576 would lose its upper part.
    LCA_RegWrite16(LCA_Reg16(LCA_BLOCK_SCANLINE, LCA_SCANLINE_LENGTH), static_cast<u16>(code));
}

// Sends the byte address in a write transfer, then turns the bus round for the read. Without an
// acknowledge at any of the three checks it returns LCA_ERR_SDRAM and leaves the output untouched.
u16 LCA_SpdByteRead(u8 address, u8* value) {
    F_SpdStart();
    F_SpdByteSend(F_SPD_DEVICE_WRITE);
    bool acknowledged = F_SpdAcknowledged();
    if (acknowledged) {
        F_SpdByteSend(address);
        acknowledged = F_SpdAcknowledged();
    }
    if (acknowledged) {
        // A repeated start with no stop between keeps the transfer open while the direction
        // changes.
        F_SpdStart();
        F_SpdByteSend(F_SPD_DEVICE_READ);
        acknowledged = F_SpdAcknowledged();
    }
    if (!acknowledged) {
        // Leave the bus idle for the next attempt.
        F_SpdStop();
        return LCA_ERR_SDRAM;
    }
    u8 byte = 0;
    // Bits arrive highest first, so each one shifts the earlier ones up.
    for (int i = 0; i < 8; ++i) byte = static_cast<u8>((byte << 1) | F_SpdBitReceive());
    F_SpdBitSend(1);  // no acknowledge: one byte is all we want
    F_SpdStop();
    *value = byte;
    return 0;
}

// ---- Trace tables ----------------------------------------------------------------------------------

void LCA_DatapathTraceEnable(u8 on) {
    if (on != 0) F_DatapathTrace.count = 0;
    F_DatapathTraceOn = on != 0 ? 1 : 0;
}
u8 LCA_DatapathTraceEnabled(void) { return F_DatapathTraceOn; }

// One switch governs both the blank-skip and the latch table, so enabling empties the two
// together. Disabling keeps the counts, and the entries can still be read.
void LCA_BlankSkipTraceEnable(u8 on) {
    if (on != 0) {
        F_BlankSkipTrace.count = 0;
        F_BlankSkipLatchTrace.count = 0;
    }
    F_BlankSkipTraceOn = on != 0 ? 1 : 0;
}
u8 LCA_BlankSkipTraceEnabled(void) { return F_BlankSkipTraceOn; }

void LCA_DatapathTraceRecord(const LCA_DatapathTraceEntry* entry) {
    if (F_DatapathTraceOn != 0) F_DatapathTrace.Record(entry);
}
void LCA_BlankSkipTraceRecord(const LCA_BlankSkipTraceEntry* entry) {
    if (F_BlankSkipTraceOn != 0) F_BlankSkipTrace.Record(entry);
}
void LCA_BlankSkipLatchTraceRecord(const LCA_BlankSkipLatchTraceEntry* entry) {
    if (F_BlankSkipTraceOn != 0) F_BlankSkipLatchTrace.Record(entry);
}

u32 LCA_DatapathTraceCount(void) { return F_DatapathTrace.count; }
const LCA_DatapathTraceEntry* LCA_DatapathTraceEntryGet(u32 index) { return F_DatapathTrace.At(index); }
u32 LCA_BlankSkipTraceCount(void) { return F_BlankSkipTrace.count; }
const LCA_BlankSkipTraceEntry* LCA_BlankSkipTraceEntryGet(u32 index) { return F_BlankSkipTrace.At(index); }
u32 LCA_BlankSkipLatchTraceCount(void) { return F_BlankSkipLatchTrace.count; }
const LCA_BlankSkipLatchTraceEntry* LCA_BlankSkipLatchTraceEntryGet(u32 index) {
    return F_BlankSkipLatchTrace.At(index);
}
