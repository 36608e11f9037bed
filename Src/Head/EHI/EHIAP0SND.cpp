// Protocol-0 requests with a layout of their own, and the parsers of the
// fixed answer layouts.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "Head/EHI/EHIPRIV.h"

namespace {

// The position counts from the start of the payload, and F_Layout adds the two header bytes. A
// size other than 1 or 2 is read as four bytes.
struct F_Field {
    u8 pos;
    u8 size;
};

// Builds a request from (size, value) pairs and hands it over.
u16 F_Send(u8 code, std::initializer_list<std::pair<u8, u32>> fields, void* context, void* callback, EHI_Parser parser,
           u32 timeout = 120) {
    EHI_HeadPacket* p = nullptr;
    EHI_PacketAlloc(&p);
    EHI_PacketBytePut(p, 0, 0x00);
    EHI_PacketBytePut(p, 1, code);
    // Fields are packed without padding in the order given. The sizes 1, 2, 4, 4 of
    // EHIAP0_FocusMode land at offsets 2, 3, 5 and 9, and the packet is 13 bytes long.
    u32 pos = 2;
    for (const auto& f : fields) {
        if (f.first == 1) EHI_PacketU8Put(p, pos, static_cast<u8>(f.second));
        else if (f.first == 2) EHI_PacketU16Put(p, pos, static_cast<u16>(f.second));
        else EHI_PacketU32Put(p, pos, f.second);
        // Moves by the stated size, while the last branch above writes four bytes for anything but
        // 1 or 2. Sizes must therefore be 1, 2 or 4, or the next field and the length would not
        // match what was written.
        pos += f.first;
    }
    EHI_PacketLengthSet(p, static_cast<u16>(pos));
    return EHI_TransporterSend(p, nullptr, context, callback, parser, timeout);
}

u16 F_Payload(const EHI_HeadPacket* r) {
    // A null packet counts as empty, so it fails the length checks of the parsers instead of being
    // read.
    const u16 n = r != nullptr ? EHI_PacketLengthGet(r) : 0;
    return n >= 2 ? static_cast<u16>(n - 2) : 0;
}

// L is the field table, N its number of entries and MIN the shortest payload accepted. As template
// arguments they give each layout a function of its own, and N can be checked against the array at
// compile time.
template <const F_Field* L, u16 N, u16 MIN>
void F_Layout(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    u32 fields[12] = {};
    static_assert(N <= 12, "layout too long");
    if (status == 0) {
        // Only a lower limit: a longer answer passes and its extra bytes are ignored.
        if (F_Payload(r) < MIN) {
            status = EHI_ERR_PACKET_LENGTH;
        } else {
            for (u16 i = 0; i < N; ++i) {
                const u32 pos = 2u + L[i].pos;
                fields[i] = L[i].size == 1 ? EHI_PacketByteGet(r, pos)
                                           : (L[i].size == 2 ? EHI_PacketU16Get(r, pos) : EHI_PacketU32Get(r, pos));
            }
        }
    }
    // After a failure the callback still gets N fields, but they are zero, so it must check the
    // status first.
    if (callback != nullptr) reinterpret_cast<EHI_CbFields>(callback)(status, context, fields, N);
}

// In these tables the last field must end within the MIN given to F_Layout, or the read would go
// past the checked length. Here it starts at 13 and takes two bytes, which gives the 15 used
// below.
constexpr F_Field F_General[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {5, 2}, {7, 2}, {9, 2}, {11, 2}, {13, 2}};
constexpr F_Field F_LaserMode[] = {{0, 1}, {1, 1}, {2, 2}};
constexpr F_Field F_Driver[] = {{0, 2}, {2, 1}, {3, 1}};
constexpr F_Field F_FourWords[] = {{0, 2}, {2, 2}, {4, 2}, {6, 2}};
constexpr F_Field F_ByteWord[] = {{0, 1}, {1, 2}};
constexpr F_Field F_TwoWords[] = {{0, 2}, {2, 2}};
constexpr F_Field F_LaserInfo[] = {{0, 2}, {2, 2}, {4, 4}, {8, 2}, {10, 1}, {11, 1}};
constexpr F_Field F_Statistic[] = {{0, 1}, {1, 4}};
constexpr F_Field F_FocusPos[] = {{0, 1}, {1, 1}, {2, 2}, {4, 2}, {6, 2}};
constexpr F_Field F_Power[] = {{0, 1}, {1, 2}, {3, 2}};
constexpr F_Field F_Lens[] = {{0, 4}, {4, 4}, {8, 4}, {12, 2}, {14, 2}};
constexpr F_Field F_TestData[] = {{0, 1}, {1, 2}};
constexpr F_Field F_Edge[] = {{0, 1}, {1, 2}, {3, 4}};

// Filled while a version answer is parsed and read by EHIAP0_ParseHeadInfo. The version must
// therefore be answered first if the head info is to contain these values.
EHI_VersionExtras F_Extras{};

}  // namespace

void EHIAP0_ParseGeneralStatus(u16 s, EHI_HeadPacket* r, void* c, void* cb) { F_Layout<F_General, 9, 15>(s, r, c, cb); }
void EHIAP0_ParseLaserMode(u16 s, EHI_HeadPacket* r, void* c, void* cb) { F_Layout<F_LaserMode, 3, 4>(s, r, c, cb); }
void EHIAP0_ParseDriverStatus(u16 s, EHI_HeadPacket* r, void* c, void* cb) { F_Layout<F_Driver, 3, 4>(s, r, c, cb); }
void EHIAP0_ParseFourWords(u16 s, EHI_HeadPacket* r, void* c, void* cb) { F_Layout<F_FourWords, 4, 8>(s, r, c, cb); }
void EHIAP0_ParseByteWord(u16 s, EHI_HeadPacket* r, void* c, void* cb) { F_Layout<F_ByteWord, 2, 3>(s, r, c, cb); }
void EHIAP0_ParseTwoWords(u16 s, EHI_HeadPacket* r, void* c, void* cb) { F_Layout<F_TwoWords, 2, 4>(s, r, c, cb); }
void EHIAP0_ParseLaserInfo(u16 s, EHI_HeadPacket* r, void* c, void* cb) { F_Layout<F_LaserInfo, 6, 12>(s, r, c, cb); }
void EHIAP0_ParseStatistic(u16 s, EHI_HeadPacket* r, void* c, void* cb) { F_Layout<F_Statistic, 2, 5>(s, r, c, cb); }
void EHIAP0_ParseFocusPosition(u16 s, EHI_HeadPacket* r, void* c, void* cb) {
    F_Layout<F_FocusPos, 5, 8>(s, r, c, cb);
}
void EHIAP0_ParsePower(u16 s, EHI_HeadPacket* r, void* c, void* cb) { F_Layout<F_Power, 3, 5>(s, r, c, cb); }
void EHIAP0_ParseLensSample(u16 s, EHI_HeadPacket* r, void* c, void* cb) { F_Layout<F_Lens, 5, 16>(s, r, c, cb); }
void EHIAP0_ParseTestDataState(u16 s, EHI_HeadPacket* r, void* c, void* cb) {
    // Asks for 7 payload bytes although the layout reads only the first 3, so a shorter answer is
    // refused.
    F_Layout<F_TestData, 2, 7>(s, r, c, cb);
}
void EHIAP0_ParseEdgeInfo(u16 s, EHI_HeadPacket* r, void* c, void* cb) { F_Layout<F_Edge, 3, 7>(s, r, c, cb); }

void EHIAP0_ParseHeadPosition(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    u32 fields[4] = {};
    if (status == 0) {
        const u16 n = F_Payload(r);
        // The third word is optional: 5 bytes are a byte and two words, 7 or more add the last
        // word. With 6 bytes that word would be cut in half, so this length is refused.
        if (n == 5 || n >= 7) {
            fields[0] = EHI_PacketByteGet(r, 2);
            fields[1] = EHI_PacketU16Get(r, 3);
            fields[2] = EHI_PacketU16Get(r, 5);
            if (n >= 7) fields[3] = EHI_PacketU16Get(r, 7);
        } else {
            status = EHI_ERR_PACKET_LENGTH;
        }
    }
    // Comes after the length check, so a short answer also reports 1 in the first field; the other
    // fields are then 0.
    if (status != 0) fields[0] = 1;
    if (callback != nullptr) reinterpret_cast<EHI_CbFields>(callback)(status, context, fields, 4);
}

void EHIAP0_VersionExtrasSet(const u8* bytes) {
    // The caller passes bytes only after checking for at least 12 of them, which covers index 11,
    // the highest used here. Null or a failed check wipes the old values, so they cannot show up
    // for another answer.
    if (bytes != nullptr && EHI_OnlineCorvid1Check() == 0) {
        F_Extras.present = 1;
        // The values are stored in a different order from the one in the packet: payload bytes 10,
        // 8, 11, 9.
        F_Extras.values[0] = bytes[10];
        F_Extras.values[1] = bytes[8];
        F_Extras.values[2] = bytes[11];
        F_Extras.values[3] = bytes[9];
    } else {
        F_Extras = EHI_VersionExtras{};
    }
}

void EHIAP0_ParseHeadInfo(u16 status, EHI_HeadPacket* r, void* context, void* callback) {
    EHI_HeadInfo info{};
    if (status == 0) {
        const u16 n = F_Payload(r);
        u32 length = 0;
        bool nul = false;
        // The serial starts at payload byte 8 and its terminator must come within 10 bytes, so it
        // has at most 9 characters. The search also stops at the end of the payload.
        for (u32 i = 0; i < 10 && 8 + i < n; ++i) {
            if (EHI_PacketByteGet(r, 2 + 8 + i) == 0) {
                nul = true;
                break;
            }
            ++length;
        }
        // Without a terminator inside the payload the string must not be fetched, so this test has
        // to come before EHI_PacketStringGet.
        if (n < 9 || !nul || n < 8 + length + 1) {
            status = EHI_ERR_PACKET_LENGTH;
        } else {
            info.head_type = EHI_PacketByteGet(r, 2);
            info.build = EHI_PacketByteGet(r, 3);
            info.major = EHI_PacketU16Get(r, 4);
            info.minor = EHI_PacketU16Get(r, 6);
            info.letter = EHI_PacketU16Get(r, 8);
            EHI_PacketStringGet(r, 10, info.serial);
            const u32 after = 8 + length + 1;
            // The model follows the terminator and is optional. A serial of 5 characters gives
            // after = 14, so the model is read at packet offset 16 if the payload has at least 16
            // bytes; otherwise it stays 0.
            if (n >= after + 2) info.model = EHI_PacketU16Get(r, 2 + after);
            // These values come from the last version answer, not from this packet.
            info.extended = F_Extras.present;
            if (F_Extras.present) {
                info.value_count = 4;
                for (u32 i = 0; i < 4; ++i) info.values[i] = F_Extras.values[i];
            }
        }
    }
    // The callback gets a pointer to a local structure, valid only during the call; after an error
    // it is zeroed, not null.
    if (callback != nullptr) reinterpret_cast<EHI_CbHeadInfo>(callback)(status, context, &info);
}

// ---- Requests with their own layout --------------------------------------------------

u16 EHIAP0_WriteLaserTest(void* c, EHI_CbU32 cb) { return F_Send(0x27, {}, c, reinterpret_cast<void*>(cb), EHIAP0_ParseWord, 900); }
u16 EHIAP0_WriteLaserMode(u8 mode, u16 power_mw, void* c, EHI_CbFields cb) {
    return F_Send(0x29, {{1, mode}, {2, power_mw}}, c, reinterpret_cast<void*>(cb), EHIAP0_ParseLaserMode);
}
u16 EHIAP0_FocusMode(u8 code, u16 speed, u32 diameter, u32 drum_speed, void* c, EHI_CbFields cb) {
    return F_Send(0x2B, {{1, code}, {2, speed}, {4, diameter}, {4, drum_speed}}, c, reinterpret_cast<void*>(cb), EHIAP0_ParseTwoWords);
}
u16 EHIAP0_BeamMode(u8 mode, void* c, EHI_CbStatus cb) {
    return F_Send(0x34, {{1, mode}}, c, reinterpret_cast<void*>(cb), EHIAP0_ParseStatus);
}
u16 EHIAP0_SpotFull(u8 on, void* c, EHI_CbStatus cb) { return F_Send(0x3B, {{1, on}}, c, reinterpret_cast<void*>(cb), EHIAP0_ParseStatus); }
// Command 0x46 further down has the same layout, but with a fixed 1 where this one sends the slot.
u16 EHIAP0_CorrectionWriteBySlot(u8 slot, u8 entry, u16 value, void* c, EHI_CbStatus cb) {
    return F_Send(0x3D, {{1, slot}, {1, entry}, {1, 2}, {2, value}}, c, reinterpret_cast<void*>(cb), EHIAP0_ParseStatus);
}
u16 EHIAP0_DriverRegister(u8 reg, u16 value, void* c, EHI_CbFields cb) {
    return F_Send(0x3E, {{1, reg}, {2, value}}, c, reinterpret_cast<void*>(cb), EHIAP0_ParseByteWord);
}
u16 EHIAP0_Spot(u8 offset, u8 width, void* c, EHI_CbStatus cb) {
    return F_Send(0x3F, {{1, offset}, {1, width}}, c, reinterpret_cast<void*>(cb), EHIAP0_ParseStatus);
}
u16 EHIAP0_StrokeCal(u32 diameter, u32 sensitivity, void* c, EHI_CbFields cb) {
    // A zero byte comes first, so the diameter starts at offset 3 and the sensitivity at 7.
    return F_Send(0x40, {{1, 0}, {4, diameter}, {4, sensitivity}}, c, reinterpret_cast<void*>(cb), EHIAP0_ParseTwoWords, 180);
}
u16 EHIAP0_StrokeValue(u8 pair, u16 value, void* c, EHI_CbStatus cb) {
    return F_Send(0x41, {{1, pair}, {2, value}}, c, reinterpret_cast<void*>(cb), EHIAP0_ParseStatus);
}
u16 EHIAP0_CorrectionWrite(u8 entry, u16 value, void* c, EHI_CbStatus cb) {
    return F_Send(0x46, {{1, 1}, {1, entry}, {1, 2}, {2, value}}, c, reinterpret_cast<void*>(cb), EHIAP0_ParseStatus);
}
u16 EHIAP0_CorrectionRead(u8 entry, void* c, EHI_CbU32 cb) {
    // Unlike the write, this ends after the fixed 2 and carries no value; the answer must bring a
    // word.
    return F_Send(0x47, {{1, 1}, {1, entry}, {1, 2}}, c, reinterpret_cast<void*>(cb), EHIAP0_ParseWord);
}
u16 EHIAP0_PlotSetup(u8 overlap, u8 orthogonal, u8 duplicate, u8 invert, u8 learn, u16 swaths, void* c,
                     EHI_CbStatus cb) {
    // The word at offset 7 follows five single bytes, and a closing zero brings the payload to 8
    // bytes.
    return F_Send(0x49, {{1, overlap}, {1, orthogonal}, {1, duplicate}, {1, invert}, {1, learn}, {2, swaths}, {1, 0}}, c,
                  reinterpret_cast<void*>(cb), EHIAP0_ParseStatus);
}
u16 EHIAP0_MediaSlotSelect(u8 slot, u16 thickness, u16 reflectivity, u16 depth, void* c, EHI_CbStatus cb) {
    // The last five payload bytes are always sent as zero, which makes 12 in all.
    return F_Send(0x50, {{1, slot}, {2, thickness}, {2, reflectivity}, {2, depth}, {1, 0}, {4, 0}}, c, reinterpret_cast<void*>(cb),
                  EHIAP0_ParseStatus);
}
u16 EHIAP0_Statistic(u8 item, u32 value, void* c, EHI_CbFields cb) {
    return F_Send(0x51, {{1, item}, {4, value}}, c, reinterpret_cast<void*>(cb), EHIAP0_ParseStatistic);
}
u16 EHIAP0_Mask(u8 mode, u32 number, void* c, EHI_CbU32 cb) {
    return F_Send(0x52, {{1, mode}, {4, number}}, c, reinterpret_cast<void*>(cb), EHIAP0_ParseByte);
}
u16 EHIAP0_FocusCal(u8 kind, void* c, EHI_CbFields cb) {
    return F_Send(0x5B, {{1, kind}}, c, reinterpret_cast<void*>(cb), EHIAP0_ParseFocusPosition, 240);
}
u16 EHIAP0_Debug(u8 kind, u32 a, u32 b, void* c, EHI_CbStatus cb) {
    return F_Send(0x61, {{1, kind}, {4, a}, {4, b}}, c, reinterpret_cast<void*>(cb), EHIAP0_ParseStatus);
}
u16 EHIAP0_LensPosition(u8 on, u16 position, void* c, EHI_CbStatus cb) {
    return F_Send(0x67, {{1, on}, {2, position}}, c, reinterpret_cast<void*>(cb), EHIAP0_ParseStatus);
}
u16 EHIAP0_BaudRate(u32 baud, void* c, EHI_CbU32 cb) {
    // If the head refuses with EHI_ERR_BAUD_UNSUPPORTED, the callback can still get a rate, since
    // EHIAP0_ParseLong reads the value in that case too.
    return F_Send(0x71, {{4, baud}}, c, reinterpret_cast<void*>(cb), EHIAP0_ParseLong);
}
u16 EHIAP0_ParameterWrite(u16 id, u32 size, u32 value, void* c, EHI_CbStatus cb) {
    // F_Send relies on this check: a size of 3 would write four bytes but advance by three. With
    // size 2 only the low half of value is sent.
    if (size != 2 && size != 4) return EHI_ERR_PARAMETER;
    return F_Send(0x78, {{2, id}, {static_cast<u8>(size), value}}, c, reinterpret_cast<void*>(cb), EHIAP0_ParseStatus);
}
u16 EHIAP0_ParameterRead(u16 id, u32 size, void* c, EHI_CbU32 cb) {
    if (size != 2 && size != 4) return EHI_ERR_PARAMETER;
    // The size travels as a word in the request, but EHIAP0_ParseValue goes by the length of the
    // answer and does not compare the two.
    return F_Send(0x79, {{2, id}, {2, size}}, c, reinterpret_cast<void*>(cb), EHIAP0_ParseValue);
}
u16 EHIAP0_CorrectionReadBySlot(u8 slot, u8 entry, void* c, EHI_CbU32 cb) {
    return F_Send(0x83, {{1, slot}, {1, entry}, {1, 2}}, c, reinterpret_cast<void*>(cb), EHIAP0_ParseWord);
}
