"""A full disk for end-to-end tests: the firmware in a small file system of
its own (a tmpfs in a private mount namespace), read as it writes."""
import os
import shutil
import struct
import subprocess
import tempfile
import threading
import time

from harness import Firmware


def tmpfs_possible():
    """Whether this machine lets a private mount namespace mount a tmpfs."""
    probe = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        return subprocess.run(["unshare", "--mount", "--propagation", "private", "mount", "-t", "tmpfs", "-o",
                               "size=64k", "tmpfs", probe], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False
    finally:
        shutil.rmtree(probe, ignore_errors=True)


class Console:
    """The firmware's standard output, read as it comes."""

    def __init__(self, stream):
        self.data = bytearray()
        self.mark = 0
        self.cond = threading.Condition()
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        while True:
            chunk = os.read(stream.fileno(), 65536)
            with self.cond:
                self.data.extend(chunk)
                self.cond.notify_all()
            if not chunk:
                return

    def text(self):
        """All that came so far, expected or not."""
        with self.cond:
            return self.data.decode("latin-1")

    def expect(self, text, timeout=30.0):
        needle = text.encode("latin-1")
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                at = self.data.find(needle, self.mark)
                if at >= 0:
                    before = self.data[self.mark:at].decode("latin-1")
                    self.mark = at + len(needle)
                    return before
                left = deadline - time.monotonic()
                assert left > 0, f"never came: {text!r}; console:\n{self.data.decode('latin-1')}"
                self.cond.wait(min(left, 0.5))


def booted(exe, workdir):
    """Firmware in `workdir` (an ordinary folder) at its prompt."""
    fw = Firmware(exe, workdir=workdir)
    fw.expect("Machine Serial Number:")
    fw.line("")
    fw.expect(">> ")
    return fw


def started_full(exe, source, workdir, port, size="1m"):
    """The firmware started in `workdir`, a small file system of its own
    (`size` bytes) holding a copy of the firmware's folder `source` (let go
    of by the firmware that ran there), filled to the last block before it
    starts."""
    os.remove(os.path.join(source, "STGFILES.LCK"))
    script = (f'mount -t tmpfs -o size={size} tmpfs "$1" && cp -a "$2"/. "$1" && cd "$1" && '
              '(cat /dev/zero > filler 2>/dev/null; true) && shift 2 && exec "$@"')
    return subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", workdir,
                             source, os.path.abspath(exe), f"-port={port}", "-ftpport=0", "-telnetport=0"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)


class FullDiskRun:
    """The folder a full-disk test prepares the firmware in and the mount
    point of the small file system it then runs in; on leaving, the firmware
    started there is ended and both folders are removed."""

    def __init__(self):
        self.source = tempfile.mkdtemp(prefix="tarn-e2e-")
        self.workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
        self.proc = None

    def start(self, exe, port, size="1m"):
        """started_full() over the prepared folder: the process and its console."""
        self.proc = started_full(exe, self.source, self.workdir, port, size)
        return self.proc, Console(self.proc.stdout)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc is not None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.source, ignore_errors=True)
        shutil.rmtree(self.workdir, ignore_errors=True)


def typed(proc, console, line, timeout=120):
    """Types a console line into the firmware `proc`; answers what the command
    printed and the rest of its result line ("Complete", "Failed: ...")."""
    proc.stdin.write(line.encode("latin-1") + b"\r")
    proc.stdin.flush()
    out = console.expect("*** Command ", timeout)
    return out, console.expect("\n")


def bay_config(quantity, main_mm, media_index):
    """"Bay Config Set" of bay 1: the quantity, lengths, 300 um, one stack."""
    return struct.pack(">BBHHHHBBBBI", 1, 0, quantity, main_mm, 800, 300, 0, 1, 0, 0, media_index)
