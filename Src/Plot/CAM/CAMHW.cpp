// Camera hardware: registers, capture start and stop, the field interrupt,
// the LED driver chain and the copy of a field out of the capture ring.
#include <cstring>

#include "Board/TARNX/TARNX.h"
#include "Machine/CRG/CRG.h"
#include "Core/NUC/NUC.h"
#include "Plot/CAM/CAMPRIV.h"

// Drives the camera registers and moves captured fields from the hardware to the client's record.
// CAMHW_Init hooks the field interrupt, CAMHW_CaptureStart turns capture on, and each interrupt
// then wakes F_Hisr, which puts the field's address in the captured list. CAMHW_FieldCopy later
// unpacks such a field from the ring, or copies a simulated one. The LED boards are reached by
// clocking single bits through led_out and led_in.
CAM_Registers CAM_Regs;

namespace {

NU_HISR F_CameraHisr;
u8 F_HisrStack[1024];
const u8* F_Ring = nullptr;  // no capture memory in this build

void F_Kernel(STATUS status) {
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
}

// Does the least possible at interrupt level; the list is touched in F_Hisr, which the kernel
// schedules afterwards.
void F_Lisr(INT) {
    ++CAM_S.lisr_count;
    NU_Activate_HISR(&F_CameraHisr);
}

void F_Hisr(void) {
    ++CAM_S.hisr_count;
    CAMHW_Write32(&CAM_Regs.irq_status, CAM_Regs.irq_status);
    CAMCAMERA_Append(CAM_Regs.capture_address);
}

// The board's delay routine: returns at once in this product.
void F_Delay(u32) {}

// The data bit is put out before the clock rises and held until it has fallen. Working from the
// local copy keeps the other led_out bits unchanged.
void F_LedBitOut(u32 bit) {
    u32 out = CAM_Regs.led_out;
    out = bit != 0 ? (out | CAM_LED_DATA) : (out & ~CAM_LED_DATA);
    CAMHW_Write32(&CAM_Regs.led_out, out);
    F_Delay(100);
    CAMHW_Write32(&CAM_Regs.led_out, out | CAM_LED_CLOCK);
    F_Delay(100);
    CAMHW_Write32(&CAM_Regs.led_out, out & ~CAM_LED_CLOCK);
}

// Wraps once past the ring end. A null ring reads as 0, so copying without capture memory gives a
// zero header and black pixels.
u32 F_RingWord(const u8* ring, u32 address) {
    if (address >= CAM_CAPTURE_RING_END) address -= CAM_CAPTURE_RING_SIZE;
    const u32 offset = address - (CAM_CAPTURE_RING_END - CAM_CAPTURE_RING_SIZE);
    if (ring == nullptr || offset > CAM_CAPTURE_RING_SIZE - 4) return 0;
    u32 word = 0;
    std::memcpy(&word, ring + offset, 4);
    return word;
}

}  // namespace

u8 CAMHW_Writable(void) { return CAM_S.hw_type > 2 ? 1 : 0; }

// On hardware types 0 to 2 the write is silently dropped, so callers that read, modify and write
// leave the register as it was.
void CAMHW_Write32(volatile u32* reg, u32 value) {
    if (CAMHW_Writable() != 0) *reg = value;
}

const u8* CAMHW_RingGet(void) { return F_Ring; }
void CAMHW_RingSet(const u8* ring) { F_Ring = ring; }

void CAMHW_Init(void) {
    NU_LISR old = nullptr;
    F_Kernel(NU_Register_LISR(CAM_VECTOR, F_Lisr, &old));
    F_Kernel(NU_Create_HISR(&F_CameraHisr, "CAMHISR ", F_Hisr, 0, F_HisrStack, sizeof F_HisrStack));
    static const u8 setup[][2] = {{15, 2}, {13, 64}, {6, 80}, {4, 44}, {3, 175}, {24, 255}, {25, 1}};
    // The result is discarded: a failed write neither stops the remaining ones nor reaches the
    // caller.
    for (const auto& s : setup) (void)TARNX_I2cWrite(1, s[0], s[1]);
}

void CAMHW_CaptureStart(void) {
    // The reset bits are held while capture is switched on and released afterwards. The 16-bit
    // registers are written directly, so they change even where CAMHW_Write32 drops its write.
    CAM_Regs.reset = static_cast<u16>(CAM_Regs.reset | CAM_RESET_BITS);
    CAM_Regs.video_control = static_cast<u16>(CAM_Regs.video_control | CAM_VIDEO_CAPTURE);
    CAMHW_Write32(&CAM_Regs.control, CAM_Regs.control | CAM_CTL_CAPTURE);
    CAM_Regs.reset = static_cast<u16>(CAM_Regs.reset & ~CAM_RESET_BITS);
    TARNX_InterruptEnable(0x10000u);
    CAMCAMERA_ListClear();
    // Sleeping needs a task context, so the one-tick wait is left out when there is no current
    // task.
    if (NU_Current_Task_Pointer() != nullptr) NU_Sleep(1);
}

// Holds reset around the change as the start does. The field list is left alone, so fields already
// captured can still be fetched.
void CAMHW_CaptureStop(void) {
    CAM_Regs.reset = static_cast<u16>(CAM_Regs.reset | CAM_RESET_BITS);
    CAMHW_Write32(&CAM_Regs.control, CAM_Regs.control & ~CAM_CTL_CAPTURE);
    CAM_Regs.video_control = static_cast<u16>(CAM_Regs.video_control & ~CAM_VIDEO_CAPTURE);
    CAM_Regs.reset = static_cast<u16>(CAM_Regs.reset & ~CAM_RESET_BITS);
}

// Sends the top bit first: 4 goes out as five zeros, a one and two zeros. The latch is pulsed
// after the eighth bit, and the data line is left low.
void CAMHW_LedByteWrite(u8 value) {
    for (int bit = 7; bit >= 0; --bit) F_LedBitOut((value >> bit) & 1u);
    CAMHW_Write32(&CAM_Regs.control, CAM_Regs.control | CAM_CTL_LED_LATCH);
    CAMHW_Write32(&CAM_Regs.control, CAM_Regs.control & ~CAM_CTL_LED_LATCH);
    CAMHW_Write32(&CAM_Regs.led_out, CAM_Regs.led_out & ~CAM_LED_DATA);
}

u8 CAMHW_LedByteRead(void) {
    u8 value = 0;
    for (int i = 0; i < 8; ++i) {
        F_Delay(200);
        // Each bit is sampled before the clock pulse that brings the next one, and the first
        // sample ends up as the top bit.
        value = static_cast<u8>((value << 1) | ((CAM_Regs.led_in >> 4) & 1u));
        CAMHW_Write32(&CAM_Regs.led_out, CAM_Regs.led_out | CAM_LED_CLOCK);
        F_Delay(100);
        CAMHW_Write32(&CAM_Regs.led_out, CAM_Regs.led_out & ~CAM_LED_CLOCK);
    }
    return value;
}

// Sends 4, 3, 2, 1 down the chain and counts reads until the 1 comes back: if the reads give 2 and
// then 1, led_boards becomes 2. When none of four reads gives 1, the count stays at the preset 2
// and the error is returned.
u16 CAMHW_LedProbe(void) {
    CAM_S.led_boards = 2;
    for (u8 v = 4; v >= 1; --v) CAMHW_LedByteWrite(v);
    for (u16 read = 1; read <= 4; ++read) {
        if (CAMHW_LedByteRead() == 1) {
            CAM_S.led_boards = read;
            return 0;
        }
    }
    return CAM_ERR_NO_LED_BOARDS;
}

// Product hooks: no effect in this product.
u16 CAMHW_LedIntensityWrite(void) { return 0; }
u16 CAMHW_VideoCheck(void) { return 0; }

void CAMHW_FieldCopy(UNSIGNED address, const u8* ring, CAM_FieldRecord* out, u8 simulated) {
    CAM_CapturedHeader h{};
    if (simulated != 0) {
        const auto* field = reinterpret_cast<const CAM_SimField*>(address);
        h = field->header;
        std::memcpy(out->image, field->image, CAM_FIELD_BYTES);
        // A simulated carriage value is taken as microns as it stands; the ring holds counts,
        // which the other branch converts.
        out->carriage_um = static_cast<s32>(h.carriage);
    } else {
        const u32 a = static_cast<u32>(address);
        h.tach = F_RingWord(ring, a);
        h.carriage = F_RingWord(ring, a + 4);
        h.status = F_RingWord(ring, a + 8);
        u32 p = a + 12;
        u8* px = out->image;
        // Every 8 ring bytes give 4 pixels, one from the low byte of each 16-bit half, with the
        // second word first: w0 = 0x00040003 and w1 = 0x00020001 give 1, 2, 3, 4. The 43200 rounds
        // read 345600 ring bytes, and F_RingWord wraps where the field crosses the ring end.
        for (u32 pair = 0; pair < CAM_FIELD_BYTES / 4; ++pair, p += 8) {
            const u32 w0 = F_RingWord(ring, p);
            const u32 w1 = F_RingWord(ring, p + 4);
            *px++ = static_cast<u8>(w1);
            *px++ = static_cast<u8>(w1 >> 16);
            *px++ = static_cast<u8>(w0);
            *px++ = static_cast<u8>(w0 >> 16);
        }
        s32 um = 0;
        CRG_CountsToMicrons(static_cast<s32>(h.carriage), &um);
        out->carriage_um = um;
    }
    out->tach = h.tach;
    out->status = h.status;
    out->drum_mdeg = CAMUTIL_TachToMdeg(h.tach);
    out->field_type = h.status & 1u;
}
