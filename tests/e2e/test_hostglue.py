"""Monitor host glue: a peer program on the named pipe (a Unix-domain socket in
the private directory "pipe" of the working directory), command files, reset
and the event-log commands, with the firmware running as a process."""
import os
import shutil
import socket
import stat
import tempfile
import threading
import time

from harness import Firmware, free_port, run_tests

GREETING_END = "Machine Serial Number:"
OWN_END = "ZUL_WS-ASCII"    # the firmware serves this end (ends: source, destination)
PEER_END = "WS-ASCII_ZUL"   # a peer that starts first serves this one


def ready(fw):
    fw.expect("*** Firmware Subsystems Init Complete ***")
    fw.expect(GREETING_END)
    time.sleep(0.3)


class Peer:
    """The workstation-side program: reads everything the firmware sends."""

    def __init__(self, sock):
        self.sock = sock
        self._data = bytearray()
        self._cond = threading.Condition()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        while True:
            try:
                chunk = self.sock.recv(4096)
            except OSError:
                chunk = b""
            with self._cond:
                if chunk:
                    self._data.extend(chunk)
                self._cond.notify_all()
            if not chunk:
                return

    def expect(self, text, timeout=20.0):
        needle = text.encode("latin-1")
        deadline = time.monotonic() + timeout
        with self._cond:
            while needle not in self._data:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"peer never got {text!r}; it got:\n{self._data.decode('latin-1')}")
                self._cond.wait(min(left, 0.5))
            return self._data.decode("latin-1")

    def send(self, text):
        self.sock.sendall(text.encode("latin-1"))

    def close(self):
        self.sock.close()


def connect(path, timeout=20.0):
    deadline = time.monotonic() + timeout
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            return s
        except OSError:
            s.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def ntpipe_state(fw):
    fw.line("ntpipe")
    block = fw.expect("End of list\n")
    return block.splitlines()[-2].split()[1]


def peer_types_help_and_reads_the_output(exe):
    with Firmware(exe) as fw:
        ready(fw)
        directory = os.path.join(fw.workdir, "pipe")
        assert stat.S_IMODE(os.stat(directory).st_mode) == 0o700
        path = os.path.join(directory, OWN_END)
        assert stat.S_ISSOCK(os.stat(path).st_mode)
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
        fw.line("access dev")
        fw.expect("*** Command Complete")
        assert ntpipe_state(fw) == "Connecting"

        peer = Peer(connect(path))
        peer.send("help\r")
        got = peer.expect("\tUse `help <command>' for short description and syntax.\n")
        assert "help\n\r" in got, got
        assert "Available commands:" in got, got
        # The console shows the same command's output.
        fw.expect("\tUse `help <command>' for short description and syntax.\n")
        assert ntpipe_state(fw) == "Connected"

        # The peer leaves; the link serves its end again and takes a new peer.
        peer.close()
        deadline = time.monotonic() + 10
        while ntpipe_state(fw) != "Connecting":
            assert time.monotonic() < deadline, "the link did not serve its end again"
            time.sleep(0.2)
        again = Peer(connect(path))
        again.send("opt nothere\r")
        again.expect("Option token not found.\n*** Command Complete\n")
        again.close()
        assert fw.proc.poll() is None


def peer_that_serves_first_is_found(exe):
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    os.mkdir(os.path.join(workdir, "pipe"), 0o700)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(os.path.join(workdir, "pipe", PEER_END))
    server.listen(1)
    server.settimeout(20)
    port = free_port()
    with Firmware(exe, args=[f"-port={port}"], workdir=workdir) as fw:
        conn, _ = server.accept()
        peer = Peer(conn)
        ready(fw)
        peer.expect(GREETING_END)  # the greeting went to the link too
        peer.send("opt port\r")
        peer.expect(f"opt port\n\rOption token found, Value:'{port}'\n*** Command Complete\n")
        fw.expect(f"Option token found, Value:'{port}'\n")
        peer.close()
    server.close()
    shutil.rmtree(workdir, ignore_errors=True)


def run_types_a_command_file(exe):
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    with open(os.path.join(workdir, "three.cmd"), "w") as f:
        f.write("opt port\naccess dev\nlog\n")
    with open(os.path.join(workdir, "boot.cmd"), "w") as f:
        f.write("opt flag\n")
    port = free_port()
    with Firmware(exe, args=[f"-port={port}", "-flag", "-run=boot.cmd"], workdir=workdir) as fw:
        ready(fw)
        fw.expect("Keyboard input is disabled....\n")
        fw.expect("Option token found, but no parameter value specified\n")
        # The run's own closing line end is an empty line after the file's
        # last one: its prompt is echoed before the queued re-enabled line.
        before = fw.expect("Keyboard input is re-enabled....\n")
        assert before == "*** Command Complete\nVantor QXL>> \n\r", repr(before)
        time.sleep(0.5)
        fw.line("run three.cmd")
        # The command ends once the file is taken, before its first line.
        before = fw.expect("Keyboard input is disabled....\n")
        assert before.endswith("run three.cmd\n\r*** Command Complete\n"), repr(before)
        fw.expect(f"opt port\n\rOption token found, Value:'{port}'\n*** Command Complete\n")
        fw.expect("access dev\n\r")
        fw.expect("*** Command Complete\n")
        fw.expect("log\n\rUTL Log Status:\nEnable:     0\n")
        fw.expect("Entries:    0/8192\n*** Command Complete\n")
        fw.expect("Keyboard input is re-enabled....\n")
        fw.line("run missing.cmd")
        before = fw.expect("Error opening file : missing.cmd\n")
        assert before.endswith("run missing.cmd\n\r*** Command Complete\n"), repr(before)
        fw.line("run abcdefghijklmnopqrstuvwxyz12345")
        fw.expect("Filename is longer than 30 characters, rename file and try again.\n")
        assert fw.proc.poll() is None
    shutil.rmtree(workdir, ignore_errors=True)


def reset_ends_the_process(exe):
    with Firmware(exe) as fw:
        ready(fw)
        fw.line("reset partial")
        fw.expect("Reset reason recorded; a partial (warm) reset is not available on this host.\n"
                  "*** Command Failed: 33701\n   [Partial (warm) reset not performed]\n")
        assert fw.proc.poll() is None
        fw.line("reset")
        assert fw.wait_exit() == 0
    # A cold reset starts the same program again, in the same process, with
    # the same arguments and console.
    port = free_port()
    with Firmware(exe, args=[f"-port={port}"]) as fw:
        ready(fw)
        pid = fw.proc.pid
        fw.line("reset cold")
        fw.expect("Full (cold) device reset: the firmware restarts.\n")
        ready(fw)
        assert fw.proc.poll() is None and fw.proc.pid == pid
        fw.line("opt port")
        fw.expect(f"Option token found, Value:'{port}'\n*** Command Complete\n")
        fw.line("reset")
        assert fw.wait_exit() == 0


def event_log_commands(exe):
    with Firmware(exe) as fw:
        ready(fw)
        fw.line("access dev")
        fw.expect("*** Command Complete")
        for line in ("log start 2", "log mark 1", "log mark 2", "log mark 3"):
            fw.line(line)
            fw.expect("*** Command Complete")
        fw.line("log status")
        fw.expect("UTL Log Status:\nEnable:     0\nCountdown:  0\nMask(F/E):  0000FFFFH/0000FFFFH\n"
                  "Entries:    4/8192\n*** Command Complete\n")
        fw.line("log disp ms abs")
        fw.expect("Time(ms-A) Source         Family Event Data\n"
                  "---------- -------------- ------ ----- ------------------------------\n")
        listing = fw.expect("*** Command Complete\n")
        rows = listing.splitlines()
        assert len(rows) == 4, listing
        assert rows[0].endswith(" User           Log    START EC=2"), rows
        assert rows[1].endswith(" User           Log    MARK  ID=1"), rows
        assert rows[2].endswith(" User           Log    MARK  ID=2"), rows
        assert rows[3].endswith("                Log    STOP  EC=0 N=3"), rows
        fw.line("log source enable nosuch")
        fw.expect("*** Command Failed: 33701\n   [Invalid source name]\n")


def unknown_option_is_reported(exe):
    with Firmware(exe, args=["-ftpprot=0", "-ftpport=0", "-telnetport=0", "-urt103=pty"]) as fw:
        fw.expect("*** Firmware Subsystems Init Complete ***\n")
        fw.expect("Unknown command-line option ignored: -ftpprot=0\n")
        fw.expect(GREETING_END)
        assert "option ignored: -ftpport" not in fw.output and "option ignored: -urt" not in fw.output, fw.output


run_tests([
    unknown_option_is_reported,
    peer_types_help_and_reads_the_output,
    peer_that_serves_first_is_found,
    run_types_a_command_file,
    reset_ends_the_process,
    event_log_commands,
])
