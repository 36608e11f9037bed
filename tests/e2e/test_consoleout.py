"""Console output never holds up the firmware: with its standard output a
pipe nobody reads, or a terminal nobody reads, the workstation link and the
pipe console go on answering; what could not wait is dropped and a note says
so once the console is read again."""
import os
import pty
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from harness import free_port, run_tests  # noqa: E402
from wsclient import WsClient, build_packet, encode_frame  # noqa: E402

OWN_END = "ZUL_WS-ASCII"  # the pipe console's end the firmware serves
HELP_END = b"\tUse `help <command>' for short description and syntax.\n"


class PipeConsole:
    """The pipe console's peer: reads everything the firmware sends."""

    def __init__(self, path, timeout=60.0):
        deadline = time.monotonic() + timeout
        while True:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                assert time.monotonic() < deadline, "the pipe console never came"
                time.sleep(0.1)
        self.data = bytearray()
        self.cond = threading.Condition()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                chunk = b""
            with self.cond:
                self.data.extend(chunk)
                self.cond.notify_all()
            if not chunk:
                return

    def count(self, needle):
        with self.cond:
            return self.data.count(needle)

    def wait_count(self, needle, n, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while self.data.count(needle) < n:
                left = deadline - time.monotonic()
                assert left > 0, f"the pipe console stopped answering: {self.data.count(needle)} of {n}"
                self.cond.wait(min(left, 0.5))

    def send(self, text):
        self.sock.sendall(text.encode("latin-1"))

    def close(self):
        self.sock.close()


def answered(c, count, timeout):
    deadline = time.monotonic() + timeout
    with c.cond:
        while len(c.responses) < count:
            left = deadline - time.monotonic()
            assert left > 0 and not c.closed, ("the link stopped answering", len(c.responses), c.closed)
            c.cond.wait(min(left, 0.5))
        return list(c.responses)


def unread_console_holds_nothing_up(exe, terminal):
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    port = free_port()
    if terminal:
        reader, stdout = pty.openpty()
    else:
        reader, stdout = os.pipe()
    proc = subprocess.Popen([os.path.abspath(exe), f"-port={port}", "-ftpport=0", "-telnetport=0"], cwd=workdir,
                            stdin=subprocess.PIPE, stdout=stdout, stderr=subprocess.DEVNULL)
    os.close(stdout)
    peer = None
    try:
        peer = PipeConsole(os.path.join(workdir, "pipe", OWN_END))
        # Well past what the standard output pipe and the backlog hold: every
        # line the pipe console gets also goes to the unread standard output.
        rounds = 0
        while rounds < 400 and len(peer.data) < 512 * 1024:
            peer.send("help\r")
            rounds += 1
            peer.wait_count(HELP_END, rounds, 30)
        assert len(peer.data) >= 512 * 1024, len(peer.data)

        # The link's trace line of every command goes to the pipe console as
        # well; a peer slower than 10,000 of them (a loaded host) would be cut
        # off as a stalled peer, which is the pipe's own rule, not this test's.
        done = peer.count(b"*** Command Complete\n")
        peer.send("verbose off 58\r")
        peer.wait_count(b"*** Command Complete\n", done + 1, 30)

        with WsClient(port) as c:
            count = 10000
            frames = bytearray()
            for i in range(count):
                frames += encode_frame(build_packet(11, i.to_bytes(4, "big") + bytes(12), seq=i & 0xFF))
            c.send_raw(frames)
            got = answered(c, count, 240)
            for i, p in enumerate(got):
                assert p.code == 0 and p.seq == i & 0xFF and p.payload[:4] == i.to_bytes(4, "big"), (i, p)

        peer.send("opt nothere\r")
        peer.wait_count(b"Option token not found.\n*** Command Complete\n", 1, 30)
        assert proc.poll() is None

        # Read at last: what waited comes, then the note of what was dropped,
        # then the console goes on as before.
        out = bytearray()
        lock = threading.Condition()

        def pump():
            while True:
                try:
                    chunk = os.read(reader, 65536)
                except OSError:  # a terminal whose other end closed
                    chunk = b""
                with lock:
                    out.extend(chunk)
                    lock.notify_all()
                if not chunk:
                    return

        threading.Thread(target=pump, daemon=True).start()
        note = b"*** Console output dropped: "
        deadline = time.monotonic() + 30
        with lock:
            while note not in out:
                assert time.monotonic() < deadline, "no note of the dropped output"
                lock.wait(0.5)
        peer.send("opt nothere\r")
        peer.wait_count(b"Option token not found.\n*** Command Complete\n", 2, 30)
        deadline = time.monotonic() + 30
        with lock:
            while out.rfind(b"Option token not found.") < out.find(note):
                assert time.monotonic() < deadline, "the console did not go on after the note"
                lock.wait(0.5)
        at = out.find(note)
        line = out[at:out.find(b"\n", at)].decode("latin-1").rstrip("\r")
        assert line.endswith(" byte(s) - the console was not read ***"), line
        assert int(line[len(note):].split()[0]) > 0, line
    finally:
        if peer is not None:
            peer.close()
        proc.kill()
        proc.wait()
        os.close(reader)
        shutil.rmtree(workdir, ignore_errors=True)


def unread_pipe_holds_nothing_up(exe):
    unread_console_holds_nothing_up(exe, terminal=False)


def unread_terminal_holds_nothing_up(exe):
    unread_console_holds_nothing_up(exe, terminal=True)


run_tests([unread_pipe_holds_nothing_up, unread_terminal_holds_nothing_up])
