"""The simulated exposure head as the console shows it: the start-up lines of
the head manager, the head's versions and the 'yeh' commands."""
import time

from harness import Firmware, run_tests

PROMPT = "Vantor QXL>> "


def command(fw, line):
    fw.line(line)
    fw.expect(PROMPT + line)
    return fw.expect("*** Command").lstrip("\r\n")


def head_online(fw):
    fw.expect("Datalink: exposure head coming online (simulation mode)\n")
    fw.expect("CV2 version 1.04 Release is ready for plotting\n")


def start_lines_and_versions(exe):
    with Firmware(exe) as fw:
        head_online(fw)
        command(fw, "version")
        out = fw.expect("*****Version Info End*****\n")
        assert "HEAD   00h Product Name       = CV2 Standard" in out, out
        assert "HEAD   00h Main Version       = 1.04 Release" in out, out
        command(fw, "yfs cd Download")
        assert "<DIR> CV2\n" in command(fw, "yfs dir")


def yeh_commands_answer_from_the_simulated_head(exe):
    with Firmware(exe) as fw:
        head_online(fw)
        command(fw, "access dev")
        out = command(fw, "yeh head state")
        assert out == ("Exposure Head Mode = Simulate\nExposure Head State = Simulate\n"
                       "Exposure Head Type = Corvid 2\nApplication Protocol = 0\n"), repr(out)
        out = command(fw, "yeh write laser info")
        assert out == ("Write Laser State = Power\nWrite Laser Setpoint = 10.000 W\n"
                       "Write Laser Power = 9.999 W\n"), repr(out)
        assert command(fw, "yeh stroke cal required") == "A stroke calibration is required\n"
        assert command(fw, "yeh stroke cal initiate") == ""
        assert command(fw, "yeh stroke cal required") == "A stroke calibration is not required\n"
        # A command error: its line only, no result line.
        fw.line("yeh media block write 0")
        fw.expect(PROMPT + "yeh media block write 0")
        fw.expect("Error: Must read data block first before writing!\n")
        assert command(fw, "yeh head compatible") == "The host / exposure head are compatible!\n"
        assert "Failed: 33701" not in fw.output, fw.output
        assert command(fw, "yeh head environment") == "Cold Plate Temperature = 30.000 C\n"
        assert command(fw, "yeh head compatible") == "The host / exposure head are compatible!\n"
        assert command(fw, "yeh test crc state") == "Data CRC = 65535\n"
        out = command(fw, "yeh setup head position automatic")
        assert out.startswith("Position State = Good Range\n"), repr(out)
        command(fw, "yeh head mode simulate")
        assert fw.expect("\n").startswith(" Failed: 44512"), fw.output
        command(fw, "yeh lv pattern 1 2 3 4 5 6 7 8 9 a b c d e f 10")
        fw.expect("At most 15 pixel words can be given")
        command(fw, "yeh media query a")
        assert fw.expect("\n").startswith(" Failed: 44525"), fw.output
        assert command(fw, "yeh media set Plate|blue|1") == ""
        out = command(fw, "yeh head info")
        assert "Firmware Version = 1.04\n" in out and "Head Model = Standard\n" in out, repr(out)


def a_busy_simulated_head_refuses_and_the_firmware_stays_up(exe):
    """The stroke calibration holds the simulated head for 8 s; requests typed
    meanwhile fill its answer queue. Each is answered or refused as a busy
    head, and the firmware carries on."""
    with Firmware(exe) as fw:
        head_online(fw)
        command(fw, "access dev")
        assert command(fw, "yeh stroke cal initiate") == ""
        for _ in range(9):
            fw.line("yeh test crc state")
            time.sleep(0.1)
        ends = []
        for _ in range(9):
            found, before = fw.expect_any(["*** Command Complete", "*** Command Failed"], timeout=60)
            if found.endswith("Failed"):
                found += fw.expect("\n", timeout=60)
            else:
                assert before.endswith("Data CRC = 65535\n"), repr(before)
            ends.append(found)
        refused = [e for e in ends if "Failed" in e]
        assert all(e.startswith("*** Command Failed: 44541") for e in refused), ends
        assert len(refused) < 9, ends
        assert command(fw, "yeh head compatible") == "The host / exposure head are compatible!\n"
        assert "Firmware Error Detected" not in fw.output, fw.output
        assert fw.proc.poll() is None


run_tests([start_lines_and_versions, yeh_commands_answer_from_the_simulated_head,
           a_busy_simulated_head_refuses_and_the_firmware_stays_up])
