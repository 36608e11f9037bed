"""The head link end to end: the firmware started with the fake head
(tests/support, built as `fakehead` beside the firmware) attached to board
UART 50 over a pseudo-terminal; the head port's diagnostics and the head
interface's parameters on the console."""
import os
import subprocess

from harness import Firmware, run_tests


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


if __name__ == "__main__":
    run_tests([dtl_diag_with_the_fake_head_attached, ehi_parameters_are_listed, start_up_stays_quiet])
