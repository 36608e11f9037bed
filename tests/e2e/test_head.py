"""The head link end to end: the firmware started with the fake head
(tests/support, built as `fakehead` beside the firmware) attached to board
UART 50 over a pseudo-terminal; the head port's diagnostics and the head
interface's parameters on the console, and the README's steps that bring the
fake head on line, its console redirection wired by the start-up."""
import os
import re
import subprocess
import time

from harness import Firmware, names_code, run_tests


class FakeHead:
    def __init__(self, exe):
        path = os.path.join(os.path.dirname(os.path.abspath(exe)), "fakehead")
        self.proc = subprocess.Popen([path, "--memory"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        first = self.proc.stdout.readline().decode().split()
        assert first and first[0] == "PTY", first
        self.path = first[1]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.stdin.close()
        self.proc.wait(5)

    def power_up(self):
        """Enter on the fake head's input: its break and its start-up status."""
        self.proc.stdin.write(b"\n")
        self.proc.stdin.flush()


def started(fw):
    fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
    fw.line("")
    fw.expect(">> ")
    out, ok = fw.command("access expert")
    assert ok, out


def dtl_diag_with_the_fake_head_attached(exe):
    with FakeHead(exe) as head, Firmware(exe, args=[f"-urt50={head.path}"]) as fw:
        started(fw)
        out, ok = fw.command("urt")
        assert ok, out
        out, ok = fw.command("dtl diag")
        assert ok, out
        expected = "RxState = 0\nTxState = 0\n\n"
        for ch in (0, 1):
            expected += f"DTL Channel {ch} statistics:\n"
            expected += ("TxPackets     = 0\nTxFailed      = 0\nTxTimeout     = 0\nRxPackets     = 0\n"
                         "RxOverFlow    = 0\nRxMissedAcks  = 0\nRxCsumInvalid = 0\nRxTimeouts    = 0\n\n"
                         "RxBuffersFull = 0\n")
        assert expected in out, out


def ehi_parameters_are_listed(exe):
    with FakeHead(exe) as head, Firmware(exe, args=[f"-urt50={head.path}"]) as fw:
        started(fw)
        out, ok = fw.command("prm ehi")
        assert ok, out
        lines = [l.split() for l in out.splitlines()]
        assert ["ehi", "tstk", "540", "540", "minutes"] in lines, out
        assert ["ehi", "baud", "115200", "115200"] in lines, out
        out, ok = fw.command("prm group")
        assert ok, out
        for name in ("ehi", "head", "hdm", "hdp", "hms", "servo_stat"):
            assert name in out, (name, out)
        out, ok = fw.command("prm hms")
        assert ok, out
        assert "plots" in out, out


def start_up_stays_quiet(exe):
    with Firmware(exe) as fw:
        fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
        text = fw.output
        for word in ("Opening head transaction port", "The exposure head", "Ch0 Tx"):
            assert word not in text, (word, text)


def fake_head_comes_on_line_as_the_readme_says(exe):
    """The README's recipe: the cable inputs forced present, head simulation
    off, Enter on the fake head. Then the start-up's wiring of the head
    console: typing goes to the head while redirection is on, the head's
    text comes back, and the head's redirect event hands the console back.
    The head's download folder is listed while it is on line and goes when
    the head leaves."""
    with FakeHead(exe) as head, Firmware(exe, args=[f"-urt50={head.path}"]) as fw:
        started(fw)
        out, ok = fw.command("access dev")
        assert ok, out
        # The head's cable and power inputs as a connected, powered head
        # gives them; the write-laser relay's read-back lies on the
        # distribution board, which the default machine does not scan.
        for point in ("EH_&Cable", "EH_&PowerCable", "EH_&LogicPower", "WL_&Power"):
            out, ok = fw.command(f"scan {point} force 1")
            assert ok and f"IO bit [{point}] forced on" in out, out
        out, ok = fw.command("scan EH_WriteLaserPower bon")
        assert ok and "IO bit [EH_WriteLaserPower] Bypass Set" in out, out
        out, ok = fw.command("sim head disable")
        assert ok and "Head simulation disabled successfully" in out, out
        fw.expect("Datalink: exposure head going offline\n")
        began = time.monotonic()
        head.power_up()
        fw.expect("Datalink: exposure head coming online (binary mode)\n", 60)
        fw.expect("C HIM: CV2 version 1.95 Release is ready for plotting\n", 30)
        print(f"on line {time.monotonic() - began:.1f} s after the power-up")
        out, ok = fw.command("head")
        assert ok, out
        for line in ("The exposure head is online\n", "Head firmware version: 1.95 detected\n",
                     "Head state          = Online\n", "Serial number       = FH0001\n"):
            assert line in out, (line, out)
        assert "simulation mode" not in out and "!!" not in out, out
        out, ok = fw.command("redirect endis enable")
        assert ok, out
        # A line typed now is the head's: its answer and prompt come back,
        # and the monitor never reads the line itself.
        mark = len(fw.output)
        fw.line("focus status")
        fw.expect("focus status: done\n")
        fw.expect("cv2~")
        assert "Invalid command" not in fw.output[mark:], fw.output[mark:]
        # The head hands the console back: the monitor reads its own lines.
        fw.line("exit")
        fw.expect("bye\n")
        # The event follows the text: a `cv2` typed before the monitor has
        # it still goes to the head, which answers it; then type it again.
        for _ in range(20):
            fw.line("cv2")
            found, out = fw.expect_any(["*** Command", "cv2: done\n"])
            if found == "*** Command":
                break
            fw.expect("cv2~")
        assert "Redirection currently DISABLED\n" in out, out
        # Still on line once the machine's power-up, seconds after the
        # start, has judged the head's inputs.
        time.sleep(12)
        out, ok = fw.command("head")
        assert ok and "The exposure head is online\n" in out, out
        assert "going offline" not in fw.output[mark:], fw.output[mark:]
        # The head's download folder is there while it is on line, and goes
        # with it: once the fake head is gone, the next request to it fails
        # and the firmware resets the head, which no longer answers.
        out, ok = fw.command("yfs cd Download")
        assert ok, out
        out, ok = fw.command("yfs dir")
        assert ok and "<DIR> CV2\n" in out, out
        head.proc.stdin.close()
        head.proc.wait(5)
        out, ok = fw.command("yeh head info", 30)
        assert not ok and names_code(out, 44506), out
        fw.expect("Head interface failure - resetting head\n", 30)
        for _ in range(40):
            out, ok = fw.command("yfs dir")
            assert ok, out
            if "CV2" not in out:
                break
            time.sleep(0.25)
        assert "CV2" not in out, out


def readme_head_steps(fw, head):
    """The README's steps that bring the fake head on line."""
    out, ok = fw.command("access dev")
    assert ok, out
    for line in ("scan EH_&Cable force 1", "scan EH_&PowerCable force 1", "scan EH_&LogicPower force 1",
                 "scan WL_&Power force 1", "scan EH_WriteLaserPower bon", "sim head disable"):
        out, ok = fw.command(line)
        assert ok, (line, out)
    fw.expect("Datalink: exposure head going offline\n")
    head.power_up()
    fw.expect("C HIM: CV2 version 1.95 Release is ready for plotting\n", 90)


def the_fake_head_tour_leaves_a_store_that_plots(exe):
    """The fake head answers its parameter memory with a head's defaults: the
    head values the firmware loads from it into media slot 1 are those of a
    fresh store, and after `sim head enable` the console's test plot images."""
    with FakeHead(exe) as head, Firmware(exe, args=[f"-urt50={head.path}"]) as fw:
        started(fw)
        readme_head_steps(fw, head)
        # The load from the head stores its values a tick a parameter.
        for name, value in (("sr", "0.100"), ("ds", "150.000"), ("sv", "2.770"), ("wpower", "10.000"),
                            ("swidth", "224")):
            for _ in range(120):
                out, ok = fw.command(f"prm hdm copy 1 {name}")
                active = re.search(r"\b%s\[1\]\s+(\S+)" % name, out)
                if ok and active and active.group(1) == value:
                    break
                time.sleep(0.5)
            assert ok and active and active.group(1) == value, (name, out)
        for line in ("set mh MediaInEngine 4", "prm hazardous media enable", "prm media copy 1 Name Plate",
                     "verbose user level srv", "verbose level srv all MPC", "set carriage Mspeed 250",
                     "set carriage Accel 5000", "set drum MaxAcc 60", "set drum MaxPacc 60"):
            out, ok = fw.command(line)
            assert ok, (line, out)
        out, ok = fw.command("sim head enable")
        assert ok, out
        # The head is reset into simulation in its own time; `head` says
        # "simulation mode" once it is there, and the plot typed at once
        # after that finds it there (a zero among the store's values would
        # fail it 34013).
        for _ in range(120):
            out, ok = fw.command("head")
            if ok and "The exposure head is online (simulation mode)" in out:
                break
            time.sleep(0.5)
        assert ok and "The exposure head is online (simulation mode)" in out, out
        out, ok = fw.command("plot pattern 12 20 100", 180.0)
        assert ok, out
        assert "Plot: Imaging in progress\n" in out and "Plot: Completed\n" in out, out


def simulation_mode_is_said_once_the_head_is_in_it(exe):
    """`sim head enable` while the head manager still loads the head's
    parameter memory, just on line: it resets the head into simulation once
    it gets to it. `head` says "simulation mode" only once the head is
    there, so the plot typed as soon as it says so finds the head (no 44504
    "The exposure head has been disabled") and images."""
    with FakeHead(exe) as head, Firmware(exe, args=[f"-urt50={head.path}"]) as fw:
        started(fw)
        for line in ("set mh MediaInEngine 4", "prm hazardous media enable", "prm media copy 1 Name Plate",
                     "verbose user level srv", "verbose level srv all MPC", "set carriage Mspeed 250",
                     "set carriage Accel 5000", "set drum MaxAcc 60", "set drum MaxPacc 60"):
            out, ok = fw.command(line)
            assert ok, (line, out)
        readme_head_steps(fw, head)
        out, ok = fw.command("sim head enable")
        assert ok, out
        for _ in range(600):
            out, ok = fw.command("head")
            if ok and "The exposure head is online (simulation mode)" in out:
                break
            time.sleep(0.1)
        assert ok and "The exposure head is online (simulation mode)" in out and "Head mode           = Simulate" in out, out
        out, ok = fw.command("plot pattern 12 20 100", 180.0)
        assert ok, out
        assert "Plot: Imaging in progress\n" in out and "Plot: Completed\n" in out, out


def a_plot_on_the_fake_head_on_line(exe):
    """The README's plot on the fake head itself: it selects media by the
    names its slots hold, and none is named (44306, the write laser still
    turned off as the plot winds down); once its slot 1 holds the medium's
    name, the plot finds the edge and images."""
    with FakeHead(exe) as head, Firmware(exe, args=[f"-urt50={head.path}"]) as fw:
        started(fw)
        readme_head_steps(fw, head)
        for line in ("set mh MediaInEngine 4", "prm hazardous media enable", "prm media copy 1 Name Plate",
                     "verbose user level srv", "verbose level srv all MPC", "set carriage Mspeed 250",
                     "set carriage Accel 5000", "set drum MaxAcc 60", "set drum MaxPacc 60"):
            out, ok = fw.command(line)
            assert ok, (line, out)
        out, ok = fw.command("plot pattern 12 20 100", 180.0)
        assert not ok and "*** Command Failed: 44306" in out, out
        assert "[YEH:The requested media is not supported by the exposure head]" in out, out
        assert "C HIM: Write laser is off\n" in out and "could not be turned off" not in out, out
        out, ok = fw.command("prm hdm copy 1 Name Plate", 60.0)
        assert ok, out
        out, ok = fw.command("plot pattern 12 20 100", 180.0)
        assert ok, out
        for line in ("Plot: Edge detected by head\n", "Plot: Imaging in progress\n", "Plot: Completed\n"):
            assert line in out, (line, out)
        assert "(simulating)" not in out, out


if __name__ == "__main__":
    run_tests([dtl_diag_with_the_fake_head_attached, ehi_parameters_are_listed, start_up_stays_quiet,
               fake_head_comes_on_line_as_the_readme_says, the_fake_head_tour_leaves_a_store_that_plots,
               simulation_mode_is_said_once_the_head_is_in_it, a_plot_on_the_fake_head_on_line])
