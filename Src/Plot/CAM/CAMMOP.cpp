// The camera's service commands: status, capture on and off, live video,
// strobes, the LED test and the simulation switches.
#include <cstdarg>
#include <cstdio>

#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Plot/CAM/CAMPRIV.h"
#include "Prd/PRD.h"

namespace {

constexpr u8 D = MOP_ACCESS_DEVELOPER;
constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 O = MOP_LEVEL_OPTIONAL;
// Number of fields after which live video turns itself off, counted down by F_MonitorCallback.
constexpr u16 F_VIDEO_FIELDS = 300;

// Overrides of the strobe-duration limit go to the event log.
const UTL_LogFamily F_LogFamily = {"CAM", 0x00000200u};
const UTL_LogEventDef F_LogOverride = {"STROBE OVERRIDE", &F_LogFamily, 0x00000001u,
                                      {"duration %lu us", "access %lu", nullptr, nullptr}};
// 0xFFFF means not registered yet; the first override in F_StrobeDuration obtains the label.
u16 F_LogLabel = 0xFFFF;

// Monitor callback state.
u16 F_FileIndex = 1;
// Live video and the LED test share one callback, which tests F_LedStep first. A command that
// starts one of them therefore clears the other's flag.
u8 F_Video = 0;
u16 F_VideoCount = 0;
u16 F_LedStep = 0;  // 0: no LED test
// Holds a meaningful value only while F_LedStep is not 0; F_EndSpecialModes relies on that.
u32 F_SavedIntensity = 0;

// Lights one LED per step by putting 7 into a single four-bit field. With two boards, steps 1 to 4
// give 0x0700, 0x7000, 0x07 and 0x70; with one board, steps 1 and 2 give 0x07 and 0x70. A step
// past the table gives 0 rather than reading beyond it.
u32 F_Pattern(u16 step) {
    if (CAM_S.led_boards <= 1) return step == 1 ? 0x07u : 0x70u;
    static const u32 two[] = {0, 0x0700u, 0x7000u, 0x07u, 0x70u};
    return step < 5 ? two[step] : 0;
}

// CAMSTROBE_StatusPrint takes a plain printf-style function pointer, so the arguments are repacked
// here as a va_list for the monitor.
void F_Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    MON_PrintfValist(format, args);
    va_end(args);
}

// Ends video and the LED test together. The intensity is put back before F_LedStep is cleared, and
// only if a test was running, so calling this twice, or with no test, cannot overwrite the current
// intensity with an old saved one.
void F_EndSpecialModes(void) {
    F_Video = 0;
    F_VideoCount = 0;
    if (F_LedStep != 0) CAM_S.led_intensity = F_SavedIntensity;
    F_LedStep = 0;
}

// While an edge search holds the camera a monitor command that turns the
// camera on or off or strobes would take the search's callback or put its
// own field among the search's: it is refused, and the search goes on.
constexpr const char* F_HELD_TEXT = "Camera is in use by the camera edge search\n";

// Both refusals of a line that posts to the camera: 0 when it may go on.
// Lines typed faster than the camera takes their requests are refused once
// its queue is down to the room kept for the camera itself.
int F_Refused(MON_CmdContext c) {
    // The holder is checked before the queue, so a line typed during a search gets the search's
    // message even when the queue is also short of room.
    if (const u16 held = CAM_SearchHeldRefusal(c); held != 0) return held;
    return MON_CmdQueueRefusal(c, static_cast<u32>(MSG_QueueRoomGet(&CAM_Queue)), CAM_QUEUE_RESERVE, "camera");
}

// Asks for a single strobe without waiting for a drum position. The result is dropped: in the
// video and LED test loops a failure shows up through the callback or not at all.
void F_StrobeNowSend(void) {
    const u32 now = CAM_STROBE_IMMEDIATE;
    CAMapi_StrobeSet(1, &now);
}

// Receives each field while a monitor command has the camera on, saves it to a file and, for video
// and the LED test, asks for the next strobe. That request is what keeps both modes running: one
// strobe gives a field, and the field's callback sends the next strobe. In plain capture nothing
// is sent, and the operator triggers every strobe. On an error status the record is not touched.
void F_MonitorCallback(u16 status, CAM_FieldRecord* record) {
    if (status != 0) {
        CAMapi_Disable();
        F_EndSpecialModes();
        MON_Printf("Camera callback error = %u\n", static_cast<u32>(status));
        return;
    }
    MON_Printf("CAMMOP callback status = %u, Drum Pos = %y degrees, Carriage Pos = %y mm\n", 0u, record->drum_mdeg,
               record->carriage_um);
    char name[48];
    bool again = false;
    if (F_LedStep != 0) {
        // Two steps per board: step 3 gives board (3 + 1) / 2 = 2 and LED 3 - 2 = 1, so the name
        // is BRD2LED1(Bot).archive. Odd steps are named Bot and even steps Top.
        std::snprintf(name, sizeof name, "BRD%uLED%u(%s).archive", static_cast<unsigned>((F_LedStep + 1) / 2),
                      static_cast<unsigned>(F_LedStep > 2 ? F_LedStep - 2 : F_LedStep),
                      F_LedStep % 2 == 0 ? "Top" : "Bot");
    } else if (F_Video != 0) {
        std::snprintf(name, sizeof name, "video");
    } else {
        // The name is built from the raw thousandths: a drum at 90000 and a carriage at 1250 give
        // "d90000c1250".
        std::snprintf(name, sizeof name, "d%luc%li", static_cast<unsigned long>(static_cast<u32>(record->drum_mdeg)),
                      static_cast<long>(record->carriage_um));
    }
    // Whitens the first seven pixels of row 190. It has to happen before the save for the mark to
    // appear in the file.
    for (u32 x = 0; x < 7; ++x) record->image[190 * CAM_FIELD_WIDTH + x] = 255;
    MON_Printf("Saving file crg = %y mm, drum %y degrees\n", record->carriage_um, record->drum_mdeg);
    const CAM_RawSection sections[] = {
        {CAM_SECTION_FIELD_HEADER, record, 16},
        {CAM_SECTION_GEOMETRY, CAMUTIL_GeometryGet(), 6},
        {CAM_SECTION_IMAGE, record->image, CAM_FIELD_BYTES},
    };
    // The sections point into the record, so it may be freed only after the save. Nothing below
    // this block reads the record again.
    const u16 saved = CAMUTIL_RawFileSave(name, F_FileIndex, sections, 3);
    ++F_FileIndex;
    CAMapi_BufferFree(record);
    // A full folder does not stop the capture: the field is lost but video or the LED test goes
    // on. Any other save error turns the camera off and ends both modes.
    if (saved != 0 && saved != CAM_ERR_NO_SPACE) {
        CAMapi_Disable();
        F_EndSpecialModes();
        MON_Printf("Camera callback error = %u\n", static_cast<u32>(saved));
        return;
    }
    if (F_LedStep != 0) {
        // The test has two steps per board, so with two boards the field of step 4 is the last.
        // With no board counted, the first field already ends it.
        if (F_LedStep >= 2 * CAM_S.led_boards) {
            F_EndSpecialModes();
        } else {
            ++F_LedStep;
            // The step and its pattern are set and written to the boards before the next strobe is
            // requested, so the coming field shows the LED that its file name will give.
            CAM_S.led_intensity = F_Pattern(F_LedStep);
            CAMHW_LedIntensityWrite();
            again = true;
        }
    } else if (F_Video != 0) {
        // The count starts at 300 and the test comes before the decrement: field 299 lowers it
        // from 2 to 1, and field 300 finds 1 and stops, so exactly 300 fields are taken.
        if (F_VideoCount <= 1) {
            MON_Printf("Automatically disabling video after timeout period\n");
            CAMapi_Disable();
            F_EndSpecialModes();
        } else {
            --F_VideoCount;
            again = true;
        }
    }
    if (again) {
        // Paces the loop. Other tasks can run during the sleep, which is why the holder has to be
        // checked after it and not before.
        NU_Sleep(16);
        // A search that took the camera meanwhile owns the next strobe.
        if (PRD_HolderRefusal(PRD_HOLD_CAMERA) != 0) {
            F_EndSpecialModes();
            MON_Printf("%s", F_HELD_TEXT);
            return;
        }
        F_StrobeNowSend();
    }
}

// Shared by 'camera on' and 'camera video on'. The video signal is checked first, so without a
// camera signal the callback is not installed and the file numbering is left as it was. Success
// only arms the capture; no field comes until something strobes.
u16 F_CameraOn(MON_CmdContext c) {
    u16 status = CAMHW_VideoCheck();
    if (status == 0) {
        F_FileIndex = 1;
        status = CAMapi_Activate(F_MonitorCallback);
    }
    if (status != 0) {
        MON_CmdPrintf(c, 0, "Error turning camera on.  Error = %u\n", static_cast<u32>(status));
        return status;
    }
    MON_CmdPrintf(c, 0, "Camera strobe images will be saved to file\n");
    MON_CmdPrintf(c, 0, "Use the 'strobe now' or 'strobe at' to trigger strobes\n");
    return 0;
}

// Probes the LED boards and the video signal afresh on each call. A failed LED probe is printed,
// but the command's result is that of the video check alone.
int F_Camera(MON_CmdContext c) {
    MON_CmdBegin(c, "camera", 30, 0);
    const u16 probe = CAMHW_LedProbe();
    if (probe == 0)
        MON_CmdPrintf(c, 0, "LED driver boards detected : %u\n", static_cast<u32>(CAM_S.led_boards));
    else
        MON_CmdPrintf(c, 0, "Error: Readback from LED driver boards failed.  Error = %u\n", static_cast<u32>(probe));
    const u16 video = CAMHW_VideoCheck();
    if (video == 0)
        MON_CmdPrintf(c, 0, "Detected camera video signal!\n");
    else
        MON_CmdPrintf(c, 0, "Error: Did not detect video signal from camera.  Error = %u\n", static_cast<u32>(video));
    return MON_CmdEnd(c, video);
}

int F_CameraDev(MON_CmdContext c) {
    MON_CmdBegin(c, "camera dev", 30, 0);
    MON_CmdPrintf(c, 0, "CAM subsystem firmware state is %s\n", CAMCORE_StateName(CAM_S.state));
    CAMSTROBE_StatusPrint(F_Print);
    MON_CmdPrintf(c, 0, "Used camera image buffers:\n");
    // There is a single results buffer, so the list has at most one row and its index is always 0.
    if (CAM_S.buffer_busy != 0)
        MON_CmdPrintf(c, 0, "   %3u   %lx\n", 0u, static_cast<u32>(reinterpret_cast<UNSIGNED>(&CAM_ResultsBuffer)));
    MON_CmdPrintf(c, 0, "Camera LISR count   : %lu\n", CAM_S.lisr_count);
    MON_CmdPrintf(c, 0, "Camera HISR count   : %lu\n", CAM_S.hisr_count);
    MON_CmdPrintf(c, 0, "Captured Fields: %u\n", static_cast<u32>(CAM_S.captured_count));
    return MON_CmdEnd(c, 0);
}

int F_CameraOnCmd(MON_CmdContext c) {
    MON_CmdBegin(c, "camera on", 30, 0);
    if (const int refused = F_Refused(c); refused != 0) return MON_CmdEnd(c, refused);
    return MON_CmdEnd(c, F_CameraOn(c));
}

// The modes are ended before the disable request, so a field still on its way finds no mode set
// and does not ask for another strobe.
int F_CameraOff(MON_CmdContext c) {
    MON_CmdBegin(c, "camera off", 30, 0);
    if (const int refused = F_Refused(c); refused != 0) return MON_CmdEnd(c, refused);
    F_EndSpecialModes();
    return MON_CmdEnd(c, CAMapi_Disable());
}

// Starts the self-feeding loop of F_MonitorCallback. The mode flag and count are set before the
// first strobe is sent, because the callback reads them when that field arrives; set later, the
// field could be taken for plain capture and the video would stop after one picture.
int F_VideoOn(MON_CmdContext c) {
    MON_CmdBegin(c, "camera video on", 30, 0);
    if (const int refused = F_Refused(c); refused != 0) return MON_CmdEnd(c, refused);
    const u16 status = F_CameraOn(c);
    if (status != 0) {
        MON_CmdPrintf(c, 0, "Camera video is NOT enabled.  Error = %u\n", static_cast<u32>(status));
        return MON_CmdEnd(c, status);
    }
    F_LedStep = 0;
    F_Video = 1;
    F_VideoCount = F_VIDEO_FIELDS;
    MON_CmdPrintf(c, 0, "Camera video is enabled.\n");
    F_StrobeNowSend();
    return MON_CmdEnd(c, 0);
}

int F_VideoOff(MON_CmdContext c) {
    MON_CmdBegin(c, "camera video off", 30, 0);
    if (const int refused = F_Refused(c); refused != 0) return MON_CmdEnd(c, refused);
    const u16 status = CAMapi_Disable();
    F_EndSpecialModes();
    return MON_CmdEnd(c, status);
}

// Serves both the bare command and the one with a number. Without the argument it just shows the
// position, which is allowed even while a search holds the camera.
int F_SimEdge(MON_CmdContext c) {
    MON_CmdBegin(c, "camera simedge", 30, 0);
    if (MOP_ArgPresent("n_pixels")) {
        // The search's fields so far came from the edge where it was.
        if (const u16 held = CAM_SearchHeldRefusal(c); held != 0) return MON_CmdEnd(c, held);
        u32 pixels = 0;
        MOP_ArgIntegerGet("n_pixels", &pixels);
        // The position is kept in 16 bits. Without this check 65537 would be cut to 1 by the cast
        // below.
        if (pixels > 0xFFFF) return MON_CmdEnd(c, MOP_CONV_RANGE);
        CAM_SimEdgeSet(static_cast<u16>(pixels));
    }
    MON_CmdPrintf(c, 0, "Camera simulated edge position = %u pixels\n", static_cast<u32>(CAM_SimEdgeGet()));
    return MON_CmdEnd(c, 0);
}

// Gives the start of the word; the callers' formats add "abled".
const char* F_Abled(u8 on) { return on != 0 ? "en" : "dis"; }

// Shows the mode, or sets it when the argument is given; only setting is refused during a search.
// The text printed after a change is read back from the switch, not taken from the argument.
int F_BenchMode(MON_CmdContext c) {
    MON_CmdBegin(c, "camera benchmode", 30, 0);
    if (MOP_ArgPresent("enable|disable")) {
        // Bench mode takes the strobe's time-out away from the search's strobes.
        if (const u16 held = CAM_SearchHeldRefusal(c); held != 0) return MON_CmdEnd(c, held);
        u32 on = 0;
        MOP_ArgIntegerGet("enable|disable", &on);
        CAM_BenchModeSet(on != 0 ? 1 : 0);
        MON_CmdPrintf(c, 0, "BenchTest mode is %sabled\n", F_Abled(CAM_BenchModeGet()));
    } else {
        MON_CmdPrintf(c, 0, "Strobe bench mode is %sabled\n", F_Abled(CAM_BenchModeGet()));
    }
    return MON_CmdEnd(c, 0);
}

// Without an argument it shows simulation and bench mode together, since both decide how a strobe
// behaves. Switching is refused during a search, showing is not.
int F_SimCamera(MON_CmdContext c) {
    MON_CmdBegin(c, "sim camera", 30, 0);
    if (MOP_ArgPresent("enable|disable")) {
        // The search's next strobe would go to a camera that is not the one
        // its fields so far came from: none comes back (47107), or another's.
        if (const u16 held = CAM_SearchHeldRefusal(c); held != 0) return MON_CmdEnd(c, held);
        u32 on = 0;
        MOP_ArgIntegerGet("enable|disable", &on);
        CAM_SimulationSet(on != 0 ? 1 : 0);
        MON_CmdPrintf(c, 0, "Camera simulation is %sabled\n", F_Abled(CAM_SimulationGet()));
    } else {
        MON_CmdPrintf(c, 0, "Camera simulation is %sabled\n", F_Abled(CAM_SimulationGet()));
        MON_CmdPrintf(c, 0, "Strobe benchtest mode is %sabled\n", F_Abled(CAM_BenchModeGet()));
    }
    return MON_CmdEnd(c, 0);
}

int F_Strobe(MON_CmdContext c) {
    MON_CmdBegin(c, "strobe", 30, 0);
    CAMSTROBE_StatusPrint(F_Print);
    return MON_CmdEnd(c, 0);
}

// The duration register holds (us x 100 - 1) in 32 bits.
constexpr u32 F_DURATION_REGISTER_MAX_US = 0xFFFFFFFFu / 100u;

// Applies two limits in turn. Above 60 us the word 'override' is needed; above 42949672 us the
// value is refused even with it, because the register could not hold the count. 42949672 x 100 - 1
// = 4294967199 still fits in 32 bits, while one more microsecond would wrap to a short duration.
int F_StrobeDuration(MON_CmdContext c) {
    MON_CmdBegin(c, "strobe duration", 30, 0);
    // The search's strobes keep the exposure its fields were measured with.
    if (const u16 held = CAM_SearchHeldRefusal(c); held != 0) return MON_CmdEnd(c, held);
    u32 us = 0;
    MOP_ArgIntegerGet("n_us", &us);
    const bool override = MOP_ArgPresent("override") != 0;
    // A refusal for want of 'override' leaves the duration alone, yet the command ends with status
    // 0; the printed text is the sole sign that nothing was set.
    if (us > 60 && !override) {
        MON_CmdPrintf(c, 0, "*** STROBE duration NOT set ***\n");
        MON_CmdPrintf(c, 0, "Strobe durations above 60 microseconds may damage the LED\n");
        MON_CmdPrintf(c, 0, "To disable this safety check type 'strobe duration <us> override\n");
        return MON_CmdEnd(c, 0);
    }
    if (us > F_DURATION_REGISTER_MAX_US) {
        MON_CmdPrintf(c, 0, "*** STROBE duration NOT set ***\n");
        MON_CmdPrintf(c, 0, "The strobe duration register holds at most %lu microseconds\n",
                      F_DURATION_REGISTER_MAX_US);
        return MON_CmdEnd(c, MOP_CONV_RANGE);
    }
    if (override) {
        // Registers the label once, on the first override. The event is logged whenever 'override'
        // is typed, even for a duration of 60 us or less, but not for one refused by the register
        // limit.
        if (F_LogLabel == 0xFFFF) UTL_LogLabelRegister("CAM", &F_LogLabel);
        UTL_LogEvent(&F_LogOverride, F_LogLabel, us, MOP_AccessLevelGet(), 0, 0);
        VBS_Printf(VBS_SERVICE | CAM_SUBSYSTEM_ID, "Strobe duration safety check overridden: %lu microseconds\n", us);
    }
    CAMapi_StrobeDurationSet(us);
    MON_CmdPrintf(c, 0, "Strobe duration set to %lu microseconds\n", us);
    return MON_CmdEnd(c, 0);
}

int F_StrobeIntensity(MON_CmdContext c) {
    MON_CmdBegin(c, "strobe intensity", 30, 0);
    if (const u16 held = CAM_SearchHeldRefusal(c); held != 0) return MON_CmdEnd(c, held);
    u32 counts = 0;
    MOP_ArgIntegerGet("n_counts", &counts);
    // One LED has four bits of intensity, so 15 is the largest count that does not spill into its
    // neighbour's bits.
    if (counts > 15) {
        MON_CmdPrintf(c, 0, "Failed to set intensity %lx (Status = %u)\n", counts, static_cast<u32>(MOP_CONV_RANGE));
        return MON_CmdEnd(c, MOP_CONV_RANGE);
    }
    const u16 status = CAMapi_LedIntensitySet(counts);
    if (status == 0)
        MON_CmdPrintf(c, 0, "Strobe intensity set to %lx counts\n", CAM_S.led_intensity);
    else
        MON_CmdPrintf(c, 0, "Failed to set intensity %lx (Status = %u)\n", counts, static_cast<u32>(status));
    return MON_CmdEnd(c, status);
}

// Lights the LEDs one at a time and saves a picture of each. This command does step 1 and sends
// the first strobe; F_MonitorCallback does the remaining steps and puts the old intensity back
// after the last. The boards are probed first because their number decides both the patterns and
// the number of steps.
int F_StrobeTest(MON_CmdContext c) {
    MON_CmdBegin(c, "strobe test", 30, 0);
    if (const int refused = F_Refused(c); refused != 0) return MON_CmdEnd(c, refused);
    u16 status = CAMHW_LedProbe();
    if (status != 0) {
        MON_CmdPrintf(c, 0, "Error reading back from LED driver board.  Error = %u\n", static_cast<u32>(status));
        return MON_CmdEnd(c, status);
    }
    status = CAMHW_VideoCheck();
    if (status != 0) {
        MON_CmdPrintf(c, 0, "Error turning camera on.  Error = %u\n", static_cast<u32>(status));
        return MON_CmdEnd(c, status);
    }
    // Must be saved before the pattern of step 1 replaces it, as F_EndSpecialModes restores from
    // here.
    F_SavedIntensity = CAM_S.led_intensity;
    F_Video = 0;
    F_LedStep = 1;
    CAM_S.led_intensity = F_Pattern(1);
    CAMHW_LedIntensityWrite();
    F_FileIndex = 1;
    status = CAMapi_Activate(F_MonitorCallback);
    // No field will come to finish the test, so the mode is ended here and the saved intensity
    // returns to CAM_S.
    if (status != 0) {
        F_EndSpecialModes();
        return MON_CmdEnd(c, status);
    }
    MON_CmdPrintf(c, 0, "Strobe test intensity set to %lx\n", CAM_S.led_intensity);
    F_StrobeNowSend();
    return MON_CmdEnd(c, 0);
}

// Does not turn the camera on itself: the field goes to whatever callback 'camera on' or another
// client has installed.
int F_StrobeNow(MON_CmdContext c) {
    MON_CmdBegin(c, "strobe now", 30, 0);
    if (const int refused = F_Refused(c); refused != 0) return MON_CmdEnd(c, refused);
    const u32 now = CAM_STROBE_IMMEDIATE;
    return MON_CmdEnd(c, CAMapi_StrobeSet(1, &now));
}

// The argument arrives in thousandths, as degrees are typed with decimals. 90 degrees comes in as
// 90000 and is converted to ticks; with 'tach', a typed 1500 comes in as 1500000 and is divided by
// 1000.
int F_StrobeAt(MON_CmdContext c) {
    MON_CmdBegin(c, "strobe at", 30, 0);
    if (const int refused = F_Refused(c); refused != 0) return MON_CmdEnd(c, refused);
    s32 value = 0;
    MOP_ArgIntegerGet("n_position", &value);
    u32 tach = 0;
    const u32 revolution = CAMUTIL_MdegToTach(360000);
    const bool as_tach = MOP_ArgPresent("tach") != 0;
    // The sign is tested first, so a negative value never reaches the unsigned conversion, where
    // it would turn into a huge position. A position of exactly one revolution is refused too; the
    // last valid tick is revolution - 1.
    if (value < 0 || (as_tach ? static_cast<u32>(value / 1000) : CAMUTIL_MdegToTach(value)) >= revolution) {
        MON_CmdPrintf(c, 0, "Drum position must lie within one revolution (0 to %lu tach ticks)\n", revolution - 1);
        return MON_CmdEnd(c, MOP_CONV_RANGE);
    }
    if (as_tach) {
        tach = static_cast<u32>(value / 1000);
        MON_CmdPrintf(c, 0, "Setting strobe at %lu tach ticks\n", tach);
    } else {
        tach = CAMUTIL_MdegToTach(value);
        MON_CmdPrintf(c, 0, "Setting strobe at %y degrees\n", value);
    }
    return MON_CmdEnd(c, CAMapi_StrobeSet(1, &tach));
}

// Works in bench mode only. In simulation the typed tach position is strobed as it stands; with a
// live camera the position is not used, since the strobe is sent at once.
int F_StrobeBench(MON_CmdContext c) {
    MON_CmdBegin(c, "strobe benchtest", 30, 0);
    if (const int refused = F_Refused(c); refused != 0) return MON_CmdEnd(c, refused);
    if (CAM_BenchModeGet() == 0) {
        MON_CmdPrintf(c, 0, "Must first enable 'camera benchtest' mode!!\n");
        return MON_CmdEnd(c, 0);
    }
    u32 position = 0;
    MOP_ArgIntegerGet("n_position", &position);
    if (CAM_SimulationGet() != 0) return MON_CmdEnd(c, CAMapi_StrobeSet(1, &position));
    const u16 before = CAM_S.captured_count;
    F_StrobeNowSend();
    // Gives the strobe one tick to deliver before the fields are counted.
    NU_Sleep(1);
    const u16 fresh = static_cast<u16>(CAM_S.captured_count - before);
    MON_CmdPrintf(c, 0, "%u new camera fields captured by live camera\n", static_cast<u32>(fresh));
    return MON_CmdEnd(c, 0);
}

// The number after the help text is the word's depth, and a row belongs to the nearest row above
// it with a smaller depth, so the order of rows is part of the syntax. Rows with a null handler
// are words that need more after them. Argument names such as "n_us" and "enable|disable" are the
// keys the handlers pass to MOP_ArgPresent and MOP_ArgIntegerGet, and must be changed in both
// places. "n_position" occurs twice with different types: F_StrobeAt gets thousandths,
// F_StrobeBench whole ticks.
const MOP_CmdRecord F_Cmds[] = {
    {"camera", F_Camera, nullptr, "Show camera status", 1, F},
    {"dev", F_CameraDev, nullptr, "Show developer camera status", 2, D},
    {"on", F_CameraOnCmd, nullptr, "Prepare camera to capture strobe images", 2, F},
    {"off", F_CameraOff, nullptr, "Disable camera image capture", 2, F},
    {"video", nullptr, nullptr, "Display video from the edge detect camera", 2, F},
    {"on", F_VideoOn, nullptr, "Turn on live video from the camera", 3, F},
    {"off", F_VideoOff, nullptr, "Turn off live video from the camera", 3, F},
    {"simedge", F_SimEdge, nullptr, "Set the simulated edge location", 2, D},
    {"pixels", nullptr, nullptr, "Edge loc / 1000 = on plate / > 1000 = on drum", 3, D},
    {"n_pixels", F_SimEdge, &MOP_ArgTypeUnsigned, "Edge loc / 1000 = on plate / > 1000 = on drum", 4, D},
    {"benchmode", F_BenchMode, nullptr, "Show the strobe simulation status", 2, D},
    {"enable|disable", F_BenchMode, &MOP_ArgTypeEnableDisable, "Set the strobe simulation state", 3, D},
    {"video", nullptr, nullptr, "Display video from the edge detect camera", 1, F},
    {"on", MOP_AliasHandler, nullptr, "camera video on", 2, F},
    {"off", MOP_AliasHandler, nullptr, "camera video off", 2, F},
    {"strobe", F_Strobe, nullptr, "Camera strobe commands", 1, F},
    {"duration", nullptr, nullptr, "Set the strobe duration", 2, D},
    {"us", nullptr, nullptr, "Duration in microseconds", 3, D},
    {"n_us", F_StrobeDuration, &MOP_ArgTypeUnsigned, "Duration in microseconds", 4, D},
    {"override", F_StrobeDuration, nullptr, "Disable duration safety check", 5 | O, D},
    {"intensity", nullptr, nullptr, "Set the strobe intensity", 2, D},
    {"counts", nullptr, nullptr, "Intensity in counts (0..15 per LED)", 3, D},
    {"n_counts", F_StrobeIntensity, &MOP_ArgTypeUnsigned, "Intensity in counts (0..15 per LED)", 4, D},
    {"test", F_StrobeTest, nullptr, "Test that all camera LEDs are working", 2, F},
    {"now", F_StrobeNow, nullptr, "Activate the strobe", 2, F},
    {"at", nullptr, nullptr, "Specify drum position to strobe at (degrees)", 2, F},
    {"position", nullptr, nullptr, "Where to strobe [default units are degrees]", 3, D},
    {"n_position", F_StrobeAt, &MOP_ArgTypePseudoFloat, "Where to strobe [default units are degrees]", 4, D},
    {"tach", F_StrobeAt, nullptr, "Use tach position, not degrees", 5 | O, D},
    {"benchtest", nullptr, nullptr, "Simulate a strobe during bench testing", 2, D},
    {"position", nullptr, nullptr, "Tach position for test strobe", 3, D},
    {"n_position", F_StrobeBench, &MOP_ArgTypeUnsigned, "Tach position for test strobe", 4, D},
};

// Kept apart from F_Cmds because it hangs under its own first word, 'sim'.
const MOP_CmdRecord F_SimCmds[] = {
    {"sim", nullptr, nullptr, "Camera edge detect commands", 1, F},
    {"camera", F_SimCamera, nullptr, "Show the camera simulation status", 2, F},
    {"enable|disable", F_SimCamera, &MOP_ArgTypeEnableDisable, "Set the camera simulation state", 3, F},
};

}  // namespace

void CAMMOP_Register(void) {
    MOP_CMD_TABLE_REGISTER(F_Cmds);
    MOP_CMD_TABLE_REGISTER(F_SimCmds);
}

// Returns 0 when the camera is free, otherwise the holder's status after telling the operator.
// Commands that change settings without posting to the queue call it directly; those that post go
// through F_Refused, which adds the queue check.
u16 CAM_SearchHeldRefusal(MON_CmdContext c) {
    // The one holder table: the edge search's check answers for the camera.
    const u16 held = PRD_HolderRefusal(PRD_HOLD_CAMERA);
    if (held == 0) return 0;
    MON_CmdPrintf(c, 0, "%s", F_HELD_TEXT);
    return held;
}
