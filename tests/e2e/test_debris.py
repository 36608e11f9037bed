"""Debris removal and the image data path as a person at the console sees
them: `debris` status with its option list, switching the air jet on and off
(the result line comes when the debris task answers), the retired `dr`, the
developer dump, `tdpc cv2` / `tdpc diag`, and a test plot of pattern 27 on
the hot link with its verbose lines."""
import shutil
import tempfile

from harness import Firmware, names_code, run_tests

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
        assert found.endswith("Failed") and names_code(found + fw.expect("\n"), 43002), out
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


def test_plot_of_pattern_27(exe):
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with Firmware(exe, workdir=workdir) as fw:
            started(fw)
            found, out = command(fw, "prm tdpc Datalink all value 1")
            assert "'tdpc Datalink' changed to 1" in out, out
        # The data-path mode is read at start-up.
        with Firmware(exe, workdir=workdir) as fw:
            started(fw)
            command(fw, "verbose user level srv")
            command(fw, "access dev")
            found, out = command(fw, "tdpc tpg 27 100 4480 224")
            assert found.endswith("Complete") and "Test plot of pattern 27 requested\n" in out, out
            fw.expect("Generating test pattern 27: '1,2,4,8,16 Pixel Checkerboards'\n")
            fw.expect("TPG Bytes per stroke = 28\n")
            fw.expect("TPG Total swaths     = 20\n")
            fw.expect("TPG Total bytes      = 56000\n")
            fw.expect("Start TPG engine, Pattern=27, Swaths=20, Mscan=100, Swidth=224\n")
            fw.expect("writing 50000 bytes, 6000 remaining\n")
            fw.expect("TPG swath 20 completed")
            fw.expect("writing 6000 bytes, 0 remaining\n")
            found, out = command(fw, "tdpc cv2")
            assert ("State machine state       = 3\nData transfer ready       = 1\n" in out and
                    "Current sequence received = 0x000000000000dac0\n" in out), out
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


run_tests([debris_status_switching_and_dump, datapath_state_and_counters, test_plot_of_pattern_27])
