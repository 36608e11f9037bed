"""The camera and its edge detection as a service engineer at the console
sees them: simulated strobes and fields, a two-point edge search with and
without a calibration, the strobe-duration limit, the calibration commands
and the geometry-correction table."""
from harness import Firmware, run_tests

PROMPT = "Vantor QXL>> "


def command(fw, line):
    fw.line(line)
    fw.expect(PROMPT + line)
    return fw.expect("*** Command").lstrip("\r\n")


def ready(fw):
    fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
    fw.expect("CAN Bus Baud Rate is 500KHz\n")
    command(fw, "access dev")
    command(fw, "verbose user level srv")
    command(fw, "verbose level srv all CAM CED")


def strobe_now_saves_a_field(exe):
    with Firmware(exe) as fw:
        ready(fw)
        out = command(fw, "sim camera")
        assert "Camera simulation is enabled\n" in out, out
        out = command(fw, "camera")
        assert "Error: Readback from LED driver boards failed.  Error = 47113\n" in out, out
        out = command(fw, "camera on")
        assert "Camera strobe images will be saved to file\n" in out, out
        command(fw, "strobe now")
        fw.expect("CAMMOP callback status = 0, Drum Pos = 0.000 degrees, Carriage Pos = 154.911 mm\n")
        # A field is 172920 bytes: the firmware file system (5120 bytes)
        # cannot keep it, so the save is refused whole.
        fw.expect("Saving file /camera/d0c154911_1_1.raw\n")
        fw.expect("File not saved - no space in firmware FTP folder\n")
        out = command(fw, "camera dev")
        assert "CAM subsystem firmware state is ACTIVE\n" in out, out
        assert "Total strobes counted        : 1\n" in out, out
        assert "Captured Fields: 2\n" in out, out
        command(fw, "camera off")
        assert "CAM subsystem firmware state is DISABLED\n" in command(fw, "camera dev")


def edge_search_needs_a_calibration(exe):
    with Firmware(exe) as fw:
        ready(fw)
        command(fw, "ced api prepare")
        command(fw, "ced api start")
        fw.expect("Status:                     47207\n")
        out = command(fw, "ced status")
        assert "CED core state is ERROR\n" in out, out
        command(fw, "set edgecam CalibMediaThick 1 value 333")
        command(fw, "set edgecam Scale 10.0")
        command(fw, "ced api prepare")
        command(fw, "ced api start")
        fw.expect("Camera edge detect is complete.  Found edge(s) at:\n")
        out = command(fw, "ced status")
        assert "CED core state is COMPLETE\n" in out, out
        assert "  State:                      COMPLETE\n" in out, out
        assert "  Points found:               2\n" in out, out
        assert "  Camera edge #0 = 154.911 mm, actual mainscan position = 0.000 mm\n" in out, out
        assert "  Camera edge #1 = 154.911 mm" in out, out
        out = command(fw, "edgecam")
        assert "CalibMediaThick     :    333            0      um\n" in out, out
        assert "MS Scale               : 12.800 microns per pixel\n" in out, out


def strobe_duration_limit_and_override(exe):
    with Firmware(exe) as fw:
        ready(fw)
        out = command(fw, "strobe duration us 61")
        assert "*** STROBE duration NOT set ***\n" in out, out
        assert "Strobe duration set" not in out, out
        out = command(fw, "strobe duration us 60")
        assert "Strobe duration set to 60 microseconds\n" in out, out
        out = command(fw, "strobe duration us 42949673 override")
        assert "*** STROBE duration NOT set ***\n" in out, out
        out = command(fw, "strobe duration us 90 override")
        assert "Strobe duration set to 90 microseconds\n" in out, out
        command(fw, "access field")
        fw.line("strobe duration us 90 override")
        fw.expect("Access denied")


def calibration_and_geometry_commands(exe):
    with Firmware(exe) as fw:
        ready(fw)
        out = command(fw, "edgecam calib ss")
        assert "Subscan calibration is pending.\n" in out, out
        assert "Determining Scale only, not determining SsOffset.\n" in out, out
        out = command(fw, "edgecam calib status")
        assert "Mainscan calibration will not take place during next camera edge detect.\n" in out, out
        assert "Subscan calibration is pending.  Using focus laser edge position = 0.000 mm.\n" in out, out
        out = command(fw, "edgecam calib cancel")
        assert "Pending calibration cancelled.\n" in out, out
        out = command(fw, "gc")
        assert "Current GC NVS parameter settings:\n\n" in out, out
        assert "All track profile values set to 0.\n" in out, out
        fw.line("gc init")
        fw.expect("Do you want to continue?(Y/N)")
        fw.send("n")
        fw.expect("No\n")
        fw.expect("*** Command Complete")
        assert "Camera simulation is enabled\n" in command(fw, "sim camera")


# Lines typed far faster than the camera and the phase-lock loop take their
# requests, each run written at once at the access it needs: lines past the
# room in a queue are refused, none ends the firmware, and a line typed after
# the run is answered.
FLOODS = (("strobe now", None, 100), ("camera video on", None, 100),
          ("pll off", "access expert", 30), ("pll on", "access expert", 30))


def line_runs_never_end_the_firmware(exe):
    for line, access, count in FLOODS:
        with Firmware(exe) as fw:
            fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
            fw.expect("CAN Bus Baud Rate is 500KHz\n")
            if access is not None:
                command(fw, access)
            fw.send((line + "\r") * count)
            fw.line("access")
            fw.expect(PROMPT + "access\n", timeout=120)
            assert "Access level is: " in fw.expect("*** Command Complete", timeout=60), f"{line}:\n{fw.output}"
            assert fw.proc.poll() is None, f"{line}: the firmware ended\n{fw.output}"
            assert "NU_QUEUE_FULL" not in fw.output, f"{line}:\n{fw.output}"
            assert "Error Code = " not in fw.output, f"{line}:\n{fw.output}"


run_tests([strobe_now_saves_a_field, edge_search_needs_a_calibration, strobe_duration_limit_and_override,
           calibration_and_geometry_commands, line_runs_never_end_the_firmware])
