// Plate-width measurement of the fetcher: the measure window's calibration
// and check, the measure position, the measurement with wait, and the
// background measurement of task "MDHFM" that runs while the slipsheet drops.
#include <cmath>

#include "Core/ERR/ERR.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

// Nominally the ideal position plus 25 until calibration finds the real edge. Both measurements
// stop their search 5 short of it.
double MDHCTPFETCHER_WindowBottom = 0.0;
// Written by the background task and read by the waiting step. Exactly 0.0 means that no position
// was obtained, so the start step resets it before each run.
volatile double MDHCTPFETCHER_MeasuredPosition = 0.0;
// Handshake with the background task: the start step clears it and the task sets it after success
// and failure alike, so a failed search also ends the wait.
volatile u8 MDHCTPFETCHER_MeasureDone = 1;
// Tells the wait step whether the task was really triggered; it stays 0 when the start step
// returns early.
u8 MDHCTPFETCHER_MeasureStarted = 0;

namespace {
constexpr u16 FP = MDH_FETCHER;

bool Sim() { return MDHCORE_SimulatedCheck(FP) != 0; }
IOS_PointHandle* Sensor() { return MDHCTP_Point("FET_SensorPlateWidth"); }
bool SensorOn() { return Sensor() != nullptr && IOS_PointRead(Sensor()) != 0; }
// No measuring hardware to use: the sensor bypassed or the width sensor not fitted.
bool NoMeasure() {
    // A sensor point that is not found does not count as bypassed; the configuration bit then
    // decides alone.
    return (Sensor() != nullptr && IOS_PointBypassGet(Sensor()) != 0) || (MDHCTP_Mh.hardware_config & 0x4u) == 0;
}
bool Line(const char* label) { return MDHCTP_CommandAnnounce(FP, MDHCTP_FETCHER_ABORT, label); }
// Returns 0 so that a step can raise its fault and report failure in one return statement.
u8 Fail(u16 code, u32 buttons) {
    MDHCORE_FaultSet(FP, code, buttons);
    return 0;
}
void AddRelease() { MDH_Processors[FP].buttons |= MDH_BUTTON_RELEASE; }
u8 Bay() {
    const MDS_MediaArguments* a = MDH_Processors[FP].media_arguments;
    return a != nullptr ? a->Bay : 0;
}
// On a failed read the motor status itself becomes the fault code, with the buttons chosen by the
// caller.
bool Position(double* pos, u32 buttons) {
    const u16 m = MDHCTP_Motors[1];
    const u16 st = SMC_MotorPositionGetReal(&m, pos);
    if (st != 0) return Fail(st, buttons), false;
    return true;
}
// Starts 25 before the ideal position but at least 5 inside the window. With ideal 152 and top 127
// the candidates are 127 and 132, so 132 is used; with top 110 they are 127 and 115, so 127 is
// used.
double MeasureStartPosition() {
    const double m = MDHCTPFETCHER_IdealMeasurePosition() - 25.0;
    return std::fmax(m, MDHCTPFETCHER_WindowTop + 5.0);
}
void NotTrippingTexts() {
    VBS_Printf(MDH_VBS_SERVICE, "Fetcher: Plate is not tripping the sensor at the measure end position %y, unable to measure plate\n",
               MDHCTP_Y(MDHCTPFETCHER_WindowBottom - 5.0));
    IOS_PointHandle* plate = MDHCTP_Point("FET_SensorPlate");
    IOS_PointHandle* vac = MDHCTP_Point("FET_SensorPVAC");
    VBS_Printf(MDH_VBS_SERVICE, "Fetcher: Plate is %s fetcher deck\n", plate != nullptr && IOS_PointRead(plate) ? "ON" : "NOT ON");
    VBS_Printf(MDH_VBS_SERVICE, "Fetcher: Fetcher %s have plate vacuum\n", vac != nullptr && IOS_PointRead(vac) ? "DOES" : "DOES NOT");
}
void CupsDownEjectorOn() {
    MDHCTPFETCHER_Primitive(11);
    MDHCTPFETCHER_Primitive(13);
    MDHCTPFETCHER_Primitive(14);
}
u8 Tripped(double s) {
    VBS_Printf(MDH_VBS_EXPERT, "Plate width sensor tripped at %y mm (cassette %u)\n", MDHCTP_Y(s), static_cast<unsigned>(Bay()));
    // Positive when the sensor trips beyond the ideal position: a trip at 155 with ideal 152 gives
    // 3, a trip at 150 gives -2.
    MDHCTPFETCHER_DropOffset = s - MDHCTPFETCHER_IdealMeasurePosition();
    VBS_Printf(MDH_VBS_EXPERT, "Plate drop offset: %y mm\n", MDHCTP_Y(MDHCTPFETCHER_DropOffset));
    return 1;
}

// Writes the edge only after a successful search and position read. When simulated or without
// measuring hardware it returns 1 and leaves the edge at the nominal value set by the calibration.
u8 EdgeFind(const char* label, double distance, const char* text, double* edge) {
    if (!Line(label)) return 0;
    if (Sim() || NoMeasure()) return 1;
    if (!MDHCTPFETCHER_MicrostepBoost()) return 0;
    // The edge searches pass a signed distance and no target position, while the plate
    // measurements pass a target position and no distance.
    if (!MDHCTPFETCHER_SensorMove(0, distance, 5.0, 300.0, Sensor())) {
        AddRelease();
        MDHCTPFETCHER_MicrostepRestore();
        return 0;
    }
    // Restored before the position is read, so a failing read cannot leave the boost active.
    MDHCTPFETCHER_MicrostepRestore();
    double pos = 0;
    if (!Position(&pos, 9)) return 0;
    VBS_Printf(MDH_VBS_EXPERT, text, MDHCTP_Y(pos));
    *edge = pos;
    return 1;
}
}  // namespace

double MDHCTPFETCHER_IdealMeasurePosition(void) {
    // This option takes precedence: the position is 350 even if the configuration bit tested below
    // is set.
    if (MDHCTP_Opt.dmpicker != 0) return 350.0;
    return (MDHCTP_Mh.hardware_config & 0x10000u) != 0 ? 485.0 : 152.0;
}

// Returns 0 for a usable window, otherwise an index into the message table of the verify step. Top
// 127, bottom 177, ideal 152 gives 0; 100 and 130 gives 2, being only 30 wide; 100 and 150 with
// ideal 152 gives 3.
u8 MDHCTPFETCHER_WindowCheck(double top, double bottom, double ideal) {
    // The negated comparison also rejects equal edges and NaN values.
    if (!(top < bottom)) return 1;
    if (bottom - top < 40.0) return 2;
    if (!(top < ideal && ideal < bottom)) return 3;
    return 0;
}

u8 MDHCTPFETCHER_WidthWindowCalibrate(void) {
    const double p = MDHCTPFETCHER_IdealMeasurePosition();
    // These nominal edges form a window 50 wide, which passes the minimum of 40, and they remain
    // in force when no search can be made.
    MDHCTPFETCHER_WindowTop = p - 25.0;
    MDHCTPFETCHER_WindowBottom = p + 25.0;
    if (Sim() || NoMeasure()) return 1;
    if (!MDHCTPFETCHER_MoveToInit(p, 150, 300, 1)) return 0;
    if (!MDHCTPFETCHER_WidthWindowTopEdgeFind()) return 0;
    // The top edge search has moved the fetcher away, so it returns to the ideal position for the
    // second search to start from there as well.
    if (!MDHCTPFETCHER_MoveToInit(p, 150, 300, 1)) return 0;
    return MDHCTPFETCHER_WidthWindowBottomEdgeFind();
}

u8 MDHCTPFETCHER_WidthWindowTopEdgeFind(void) {
    return EdgeFind("Fetcher calibrate plate width measure window home (top) edge", -50.0,
                    "Fetcher plate width measure window home (top) edge = %y mm\n", &MDHCTPFETCHER_WindowTop);
}

u8 MDHCTPFETCHER_WidthWindowBottomEdgeFind(void) {
    return EdgeFind("Fetcher calibrate plate width measure window away (bottom) edge", 50.0,
                    "Fetcher plate width measure window away (bottom) edge = %y mm\n", &MDHCTPFETCHER_WindowBottom);
}

u8 MDHCTPFETCHER_WidthWindowVerify(void) {
    if (Sim()) {
        VBS_Printf(MDH_VBS_DEBUG, "Calibration Valid ( simulation )\n");
        return 1;
    }
    static const char* const text[4] = {
        "", "Plate width measure window calibration failed: Top edge greater than bottom edge\n",
        "Plate width measure window calibration failed: Invalid window size\n",
        "Plate width measure window calibration failed: Ideal measure position does not far within the measured window\n"};
    // The verdict doubles as the index into the texts; entry 0 is only a placeholder because a
    // valid window returns first.
    const u8 verdict =
        MDHCTPFETCHER_WindowCheck(MDHCTPFETCHER_WindowTop, MDHCTPFETCHER_WindowBottom, MDHCTPFETCHER_IdealMeasurePosition());
    if (verdict == 0) return 1;
    VBS_Printf(MDH_VBS_CUSTOMER, "%s", text[verdict]);
    return Fail(45832, 1);
}

u8 MDHCTPFETCHER_MeasurePositionMove(u8 wait) {
    if (!Line("Fetcher move to measure position")) return 0;
    if (Sim() || NoMeasure()) return 1;
    return MDHCTPFETCHER_MoveToAs(nullptr, MeasureStartPosition(), MDHCTPUTIL_SSHandlingVelocityGet(FP), 300, wait);
}

u8 MDHCTPFETCHER_MeasureMove(void) {
    MDHCTPFETCHER_Stamp("C0");
    return MDHCTPFETCHER_MeasurePositionMove(1);
}

// The move is not waited for: the fetcher must be seen leaving within 100
// ticks. Without measuring hardware no move was commanded, so there is
// nothing to watch.
u8 MDHCTPFETCHER_MeasureStart(void) {
    MDHCTPFETCHER_Stamp("C0");
    if (!MDHCTPFETCHER_MeasurePositionMove(0)) return 0;
    if (Sim() || NoMeasure()) return 1;
    double start = 0, now = 0;
    if (!Position(&start, 15)) return 0;
    // The start position is read after the move was commanded, and only an increasing position
    // counts: from 100 the fetcher must pass 115.
    for (u16 i = 0; i < 100; ++i) {
        NU_Sleep(1);
        if (!Position(&now, 15)) return 0;
        if (now - start > 15.0) return 1;
    }
    return Fail(45833, 9);
}

u8 MDHCTPFETCHER_MeasurePositionWait(void) {
    if (!Line("Fetcher wait to reach measure position")) return 0;
    if (Sim()) return 1;
    if (MDHCORE_StepperWait(MDHCTPFETCHER_MoveRecord())) return 1;
    // A move skipped for lack of measuring hardware leaves no stepper command to wait for, so this
    // particular fault does not fail the step.
    return MDH_Processors[FP].fault == MDH_ERR_NO_STEPPER_CMD ? 1 : 0;
}

u8 MDHCTPFETCHER_PlateWidthMeasure(void) {
    if (!Line("Fetcher search for the plate width sensor (Measure plate)")) return 0;
    if (Sim()) return 1;
    if (MDH_CycleTest != 0) {
        VBS_Printf(MDH_VBS_DEBUG, "Cycle testing.... no measure needed\n");
        return 1;
    }
    // Cleared before the hardware check so that a skipped or failed measurement leaves no offset
    // from an earlier plate. Simulation and cycle testing return above and keep the old value.
    MDHCTPFETCHER_DropOffset = 0.0;
    if (NoMeasure()) return 1;
    if (MDHCTPFETCHER_StepperSetUp == 0) return Fail(45801, 15);
    // The search needs the sensor to change during the move, so a sensor already on at the start
    // gives no usable edge.
    if (SensorOn()) {
        VBS_Printf(MDH_VBS_SERVICE,
                   "Fetcher: Plate is already tripping the sensor at the measure start position %y, unable to measure plate\n",
                   MDHCTP_Y(MeasureStartPosition()));
        CupsDownEjectorOn();
        return Fail(45830, 8);
    }
    if (!MDHCTPFETCHER_MicrostepBoost()) return 0;
    if (!MDHCTPFETCHER_SensorMove(MDHCTPFETCHER_WindowBottom - 5.0, 0, 5.0, 300.0, Sensor())) {
        // Only this code is replaced by the plate fault that carries the bay number; other faults
        // from the move stay as they are.
        if (ERR_ParamErrorCodeGet(MDH_Processors[FP].fault) == 40261) {
            NotTrippingTexts();
            CupsDownEjectorOn();
            MDHCORE_FaultSet(FP, ERR_ParamErrorCreate(45831, static_cast<unsigned>(Bay())), 8);
        }
        AddRelease();
        MDHCTPFETCHER_MicrostepRestore();
        return 0;
    }
    MDHCTPFETCHER_MicrostepRestore();
    double s = 0;
    if (!Position(&s, 9)) return 0;
    return Tripped(s);
}

u8 MDHCTPFETCHER_PlateWidthMeasureStart(void) {
    // Cleared first, so that after any early return the wait step finds nothing to wait for.
    MDHCTPFETCHER_MeasureStarted = 0;
    if (!Line("Fetcher search for the plate width sensor (Measure plate) (no wait)")) return 0;
    if (Sim()) return 1;
    if (MDH_CycleTest != 0) {
        VBS_Printf(MDH_VBS_DEBUG, "Cycle testing.... no measure needed\n");
        return 1;
    }
    if (!MDHCTPFETCHER_PlateOnFetcherVerify()) return 0;
    MDHCTPFETCHER_DropOffset = 0.0;
    if (NoMeasure()) return 1;
    if (MDHCTPFETCHER_StepperSetUp == 0) return Fail(45801, 15);
    if (SensorOn()) {
        VBS_Printf(MDH_VBS_SERVICE,
                   "Fetcher: Plate is already tripping the sensor at the measure start position %y, unable to measure plate\n",
                   MDHCTP_Y(MeasureStartPosition()));
        return Fail(45830, 8);
    }
    // Both resets must come before the semaphore is released. The task may run at once, and a
    // later reset would erase its result or leave the wait running until it times out.
    MDHCTPFETCHER_MeasuredPosition = 0.0;
    MDHCTPFETCHER_MeasureDone = 0;
    MDHCTPFETCHER_MeasureStarted = 1;
    ERR_NUC_NOFAIL(NU_Release_Semaphore(&MDHCTP_MeasureSema), "MDHCTPFETCHER");
    return 1;
}

u8 MDHCTPFETCHER_PlateWidthMeasureWait(void) {
    if (!Line("Wait for fetcher plate width measure to complete")) return 0;
    if (Sim() || (MDHCTP_Mh.hardware_config & 0x4u) == 0) return 1;
    // No measurement was started (no hardware to measure with): the drop
    // offset stays as the start step left it rather than an older result.
    if (MDHCTPFETCHER_MeasureStarted == 0) return 1;
    MDHCTPUTIL_TimerStart(13, 200);
    while (MDHCTPFETCHER_MeasureDone == 0) {
        if (MDHCTPUTIL_TimerExpiredCheck(13)) {
            VBS_Printf(MDH_VBS_CUSTOMER, "Fetcher: Plate measurement task timed out\n");
            MDHCORE_FaultSet(FP, ERR_ParamErrorCreate(45831, static_cast<unsigned>(Bay())), 8);
            return 0;
        }
        NU_Sleep(2);
    }
    MDHCTPUTIL_TimerStop(13);
    MDHCTPFETCHER_MeasureStarted = 0;
    // The task reports failure only through this zero and the fault left behind; the service texts
    // and the bay fault are produced here, in the waiting step.
    if (MDHCTPFETCHER_MeasuredPosition == 0.0) {
        if (ERR_ParamErrorCodeGet(MDH_Processors[FP].fault) == 40261) {
            NotTrippingTexts();
            MDHCORE_FaultSet(FP, ERR_ParamErrorCreate(45831, static_cast<unsigned>(Bay())), 8);
        }
        AddRelease();
        return 0;
    }
    return Tripped(MDHCTPFETCHER_MeasuredPosition);
}

// Endless task that makes one measurement per semaphore release. The checks on plate, sensor and
// stepper setup belong to the start step and are not repeated here.
void MDHCTPFETCHER_WidthMeasureTask(UNSIGNED, VOID*) {
    for (;;) {
        ERR_NUC_NOFAIL(NU_Obtain_Semaphore(&MDHCTP_MeasureSema, NU_SUSPEND), "MDHCTPFETCHER");
        if (MDHCTPFETCHER_MicrostepBoost()) {
            const u8 ok = MDHCTPFETCHER_SensorMove(MDHCTPFETCHER_WindowBottom - 5.0, 0, 5.0, 300.0, Sensor());
            MDHCTPFETCHER_MicrostepRestore();
            if (ok) {
                double pos = 0;
                if (Position(&pos, 9)) MDHCTPFETCHER_MeasuredPosition = pos;
            }
        }
        // Set last, after the position is stored, because the waiting step reads the position as
        // soon as it sees this flag. It is also reached when the boost, the search or the position
        // read failed.
        MDHCTPFETCHER_MeasureDone = 1;
    }
}
