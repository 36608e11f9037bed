// Strobes: the program of up to eight drum positions, the strobe interrupt,
// the settle and drum time-outs.
#include <cstring>

#include "Board/LCA/LCA.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Plot/CAM/CAMPRIV.h"

namespace {

constexpr VBS_Code F_TRACE = VBS_EXPERT | CAM_SUBSYSTEM_ID;
// Ticks allowed for the whole program of strobes, not for each position.
constexpr UNSIGNED F_STROBE_TIMEOUT = 60;

NU_HISR F_StrobeHisr;
NU_TIMER F_StrobeTimer;   // "CAM_STMR": the drum never reached a position
NU_TIMER F_CaptureTimer;  // "CAM_CTMR": settle tick after the last strobe
u8 F_HisrStack[1024];

void F_Kernel(STATUS status) {
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
}

// Nucleus resets a timer only while it is disabled, hence the two calls. The reschedule time of 0
// makes it fire once.
void F_TimerRestart(NU_TIMER* timer, NU_TIMER_ROUTINE routine, UNSIGNED ticks) {
    NU_Control_Timer(timer, NU_DISABLE_TIMER);
    NU_Reset_Timer(timer, routine, ticks, 0, NU_ENABLE_TIMER);
}

// The timers may not wait for room in a queue that lines fill: a request
// that finds it full goes again a tick later rather than being lost.
void F_CaptureExpire(UNSIGNED) {
    // The flag goes up before the message is sent, so the task finds it set when it handles the
    // request.
    CAM_S.capture_complete = 1;
    if (MSG_CmdTrySendNoWait(&CAM_Queue, CAM_CMD_FIELD_GET, 0, 0, 1, MSG_PARAM_INTEGER, 0u) == MSG_ERR_QUEUE_FULL)
        F_TimerRestart(&F_CaptureTimer, F_CaptureExpire, 1);
}

void F_StrobeExpire(UNSIGNED) {
    // The last strobe does not stop this timer, so it may expire after a complete program; the
    // counter test then makes it do nothing. It also ends the retries once the missing strobes
    // have come in.
    if (CAM_S.strobe_counter < CAM_S.programmed &&
        MSG_CmdTrySendNoWait(&CAM_Queue, CAM_CMD_ERROR, 0, 0, 1, MSG_PARAM_INTEGER,
                             static_cast<u32>(CAM_ERR_DRUM_POSITION)) == MSG_ERR_QUEUE_FULL)
        F_TimerRestart(&F_StrobeTimer, F_StrobeExpire, 1);
}

void F_StrobeHisrEntry(void) {
    // With three positions programmed, the first two strobes do nothing here and the third starts
    // the one-tick settle time.
    if (CAM_S.strobe_counter >= CAM_S.programmed) F_TimerRestart(&F_CaptureTimer, F_CaptureExpire, 1);
}

// The counter is raised before the HISR is activated, because the HISR compares it with the
// programmed number. Real, immediate and simulated strobes all pass through here.
void F_Count(void) {
    ++CAM_S.strobe_counter;
    ++CAM_S.strobe_total;
    NU_Activate_HISR(&F_StrobeHisr);
}

}  // namespace

void CAMSTROBE_Interrupt(void) {
    LCAIRQ_StatusAcknowledge(LCAIRQ_MASK_STROBE);
    F_Count();
}

void CAMSTROBE_Init(void) {
    if (LCAIRQ_CallbackRegister(LCAIRQ_SLOT_STROBE, LCAIRQ_MASK_STROBE, CAMSTROBE_Interrupt, "STR") != 0)
        ERR_FatalError(LCA_ERR_IRQ_REGISTER, 0, "CAM strobe interrupt", "CAMSTROBE", __LINE__);
    LCAIRQ_StatusAcknowledge(LCAIRQ_MASK_STROBE);
    LCAIRQ_EnableMaskSet(0xFFFF, LCAIRQ_MASK_STROBE);
    F_Kernel(NU_Create_HISR(&F_StrobeHisr, "STRHISR ", F_StrobeHisrEntry, 0, F_HisrStack, sizeof F_HisrStack));
    F_Kernel(NU_Create_Timer(&F_StrobeTimer, "CAM_STMR", F_StrobeExpire, 0, F_STROBE_TIMEOUT, 0, NU_DISABLE_TIMER));
    F_Kernel(NU_Create_Timer(&F_CaptureTimer, "CAM_CTMR", F_CaptureExpire, 0, 1, 0, NU_DISABLE_TIMER));
    // Has to follow the timer creation, since it stops F_StrobeTimer.
    CAMapi_StrobeCancel();
    (void)CAMHW_LedProbe();
    (void)CAMHW_LedIntensityWrite();
}

// Returns the strobe state to empty. With programmed and strobe_counter both 0, F_StrobeExpire
// sees nothing missing and the position lookups report an error.
void CAMapi_StrobeCancel(void) {
    CAM_Regs.pulse_enable = 0;
    CAMHW_CaptureStop();
    NU_Control_Timer(&F_StrobeTimer, NU_DISABLE_TIMER);
    std::memset(CAM_S.positions, 0, sizeof CAM_S.positions);
    CAM_S.programmed = 0;
    CAM_S.strobe_counter = 0;
    CAM_S.capture_complete = 0;
    VBS_Printf(F_TRACE, "CAMstrobe: All pending strobes cancelled.\n");
}

void CAMSTROBE_StrobeNow(void) {
    VBS_Printf(F_TRACE, "CAMSTROBE_StrobeNow\n");
    CAMHW_Write32(&CAM_Regs.control, CAM_Regs.control | CAM_CTL_STROBE_NOW);
    F_Count();
}

// Replaces the whole program. Cancelling comes first and stops the capture, so the capture must be
// started after it. Cancelling also zeroes CAM_S.positions, so the caller must not pass that array
// in.
void CAMSTROBE_Program(u16 count, const u32* positions) {
    CAMapi_StrobeCancel();
    CAMCAMERA_ListClear();
    CAMHW_CaptureStart();
    // Limits the copy to the size of the positions array; extra positions are dropped silently.
    if (count > CAM_STROBES_MAX) count = CAM_STROBES_MAX;
    std::memcpy(CAM_S.positions, positions, sizeof(u32) * count);
    // Set before any strobe is counted. Were it still 0, the first of several simulated strobes
    // would already look like the last.
    CAM_S.programmed = count;
    if (CAM_S.simulation != 0) {
        if (count > 0) {
            // One field, made for the first position, serves all simulated strobes. Each strobe
            // appends its address twice, so three strobes give six list entries.
            CAMCAMERA_SimFieldMake(CAM_S.positions[0]);
            for (u16 i = 0; i < count; ++i) {
                CAMCAMERA_Append(reinterpret_cast<UNSIGNED>(&CAM_SimFieldBuffer));
                CAMCAMERA_Append(reinterpret_cast<UNSIGNED>(&CAM_SimFieldBuffer));
                F_Count();
            }
        }
    } else if (count > 0 && (CAM_S.positions[0] & CAM_STROBE_IMMEDIATE) != 0) {
        // Counts one strobe, which completes a program of exactly one; an immediate strobe is
        // therefore sent alone.
        CAMSTROBE_StrobeNow();
    } else {
        u16 mask = 0;
        for (u16 i = 0; i < count; ++i) {
            CAMHW_Write32(&CAM_Regs.strobe_position[i], CAM_S.positions[i]);
            VBS_Printf(F_TRACE, "Programming strobe #%u at tach = %lu\n", static_cast<u32>(i), CAM_S.positions[i]);
            mask = static_cast<u16>(mask | (1u << i));
        }
        // Enabled only after the positions are written, so no strobe fires at a position left from
        // before. Three positions give mask 1 + 2 + 4 = 7.
        CAM_Regs.pulse_enable = mask;
        VBS_Printf(F_TRACE, "Setting pulse enable set reg to %x\n", static_cast<u32>(mask));
    }
    // Bench mode leaves the timer off, as a drum that stands still would otherwise end in a drum
    // position error.
    if (CAM_S.bench_mode == 0) F_TimerRestart(&F_StrobeTimer, F_StrobeExpire, F_STROBE_TIMEOUT);
}

u16 CAMSTROBE_FirstTachPosGet(u32* tach) {
    if (CAM_S.programmed == 0) return CAM_ERR_UNEXPECTED;
    *tach = CAM_S.positions[0];
    VBS_Printf(F_TRACE, "CAMSTROBE_FirstTachPosGet, tach = %lu\n", *tach);
    return 0;
}

// Finds the position programmed after the given one. With 100, 200 and 300, asking for 200 gives
// 300, while 300 or an unknown value gives the error. If a position occurs twice, the first match
// decides.
u16 CAMSTROBE_NextTachPosGet(u32 tach, u32* next) {
    for (u16 i = 0; i + 1 < CAM_S.programmed; ++i) {
        if (CAM_S.positions[i] == tach) {
            *next = CAM_S.positions[i + 1];
            return 0;
        }
    }
    return CAM_ERR_UNEXPECTED;
}

void CAMSTROBE_StatusPrint(void (*print)(const char*, ...)) {
    print("Strobe duration              : %lu\n", CAMapi_StrobeDurationGet());
    print("Num LED boards detected      : %u\n", static_cast<u32>(CAM_S.led_boards));
    print("Total strobes counted        : %u\n", static_cast<u32>(CAM_S.strobe_total));
    // Four bits per LED, lowest first: 1.Top, 1.Bot, 2.Top, 2.Bot. 0x4400 prints as 0, 0, 4, 4
    // with two boards, and as 0, 0 in the short table used for one board or none.
    const u32 in = CAM_S.led_intensity;
    const u32 rb = CAM_S.led_readback;
    if (CAM_S.led_boards <= 1) {
        print("                 1.Top   1.Bot\n");
        print("                 -------------\n");
        print("LED intensity:   %-2u      %-2u\n", in & 0xF, (in >> 4) & 0xF);
        print("LED readback:    %-2u      %-2u\n", rb & 0xF, (rb >> 4) & 0xF);
    } else {
        print("                 1.Top   1.Bot   2.Top   2.Bot\n");
        print("LED intensity:   %-2u      %-2u      %-2u      %-2u\n", in & 0xF, (in >> 4) & 0xF, (in >> 8) & 0xF,
              (in >> 12) & 0xF);
        print("LED readback :   %-2u      %-2u      %-2u      %-2u\n", rb & 0xF, (rb >> 4) & 0xF, (rb >> 8) & 0xF,
              (rb >> 12) & 0xF);
    }
}
