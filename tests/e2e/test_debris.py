"""Debris removal and the image data path as a person at the console sees
them: `debris` status with its option list, switching the air jet on and off
(the result line comes when the debris task answers), the retired `dr`, the
developer dump, and `tdpc cv2` / `tdpc diag`."""
from harness import Firmware, run_tests

PROMPT = "Vantor QXL>> "


def started(fw):
    fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
    fw.expect("CAN Bus Baud Rate is 500KHz\n")


def command(fw, line):
    fw.line(line)
    fw.expect(PROMPT + line)
    return fw.expect_any(["*** Command Complete", "*** Command Failed"])


def debris_status_switching_and_dump(exe):
    with Firmware(exe) as fw:
        started(fw)
        found, out = command(fw, "debris")
        assert found.endswith("Complete"), out
        assert ("\nDebris Removal Status\n-------------------------\n"
                "! Debris removal is not currently running !\n\n"
                "\nDebris Removal Option(s):\n-----------------------\n"
                "(debris option   1) Air Jet Debris Removal\n") in out, repr(out)
        found, out = command(fw, "debris 1 on")
        assert found.endswith("Complete"), out
        found, out = command(fw, "debris")
        assert "Air Jet is running\n\nAir jet: enabled\n" in out, repr(out)
        found, out = command(fw, "debris airjet")
        assert "Air Jet has properly initialized\nAir Jet Debris Removal is running\n\nAir jet: enabled\n" in out, out
        found, out = command(fw, "debris 1 off")
        assert found.endswith("Complete"), out
        found, out = command(fw, "debris 2 on")
        assert found.endswith("Failed") and "43002" in fw.expect("\n"), out
        found, out = command(fw, "debris")
        assert "! Debris removal is not currently running !" in out, out
        found, out = command(fw, "dr")
        assert "Command not supported.  Please refer to: debris\n" in out, out
        command(fw, "access dev")
        found, out = command(fw, "debris debug")
        assert "DEB_DEBRIS_OPTION_POC init status          : 43002\n" in out, out
        assert "DEBDATA_Nozzle.Sensor                      : Unknown\n" in out, out


def datapath_state_and_counters(exe):
    with Firmware(exe) as fw:
        started(fw)
        command(fw, "access expert")
        found, out = command(fw, "tdpc cv2")
        assert found.endswith("Complete"), out
        assert ("State machine state       = 0\nData transfer ready       = 0\n"
                "Client IP address         = 0x00000000\n") in out, out
        assert "Unpacker method           = Xilinx\n" in out, out
        found, out = command(fw, "tdpc diag")
        assert ("Total number of packets:   0\nWrong sequence numbers:    0\n"
                "Number of acknowledges:    0\nNumber of resend requests: 0\n") in out, out
        found, out = command(fw, "tdpc fwunpacker enable")
        assert "Firmware unpacking of image data is enabled\n" in out, out
        found, out = command(fw, "tdpc cv2")
        assert "Unpacker method           = Firmware\n" in out, out


run_tests([debris_status_switching_and_dump, datapath_state_and_counters])
