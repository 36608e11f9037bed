"""Drives the firmware as a process: its console through pipes."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time


class Firmware:
    """Starts the firmware in a working directory and talks to its console."""

    def __init__(self, exe, args=(), workdir=None):
        self.exe = os.path.abspath(exe)
        # The workstation link, FTP and telnet servers listen on fixed ports
        # unless told otherwise; tests run side by side, so each takes free ones.
        for option in ("-port=", "-ftpport=", "-telnetport="):
            if not any(str(a).startswith(option) for a in args):
                args = [*args, option + "0"]
        self._own_dir = workdir is None
        self.workdir = workdir or tempfile.mkdtemp(prefix="tarn-e2e-")
        self.proc = subprocess.Popen(
            [self.exe, *args], cwd=self.workdir, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._out = bytearray()
        self._err = bytearray()
        self._cond = threading.Condition()
        self._mark = 0
        self._pumps = [threading.Thread(target=self._pump, args=(stream, buf), daemon=True)
                       for stream, buf in ((self.proc.stdout, self._out), (self.proc.stderr, self._err))]
        for pump in self._pumps:
            pump.start()

    def _pump(self, stream, buf):
        while True:
            chunk = os.read(stream.fileno(), 65536)
            with self._cond:
                if not chunk:
                    self._cond.notify_all()
                    return
                buf.extend(chunk)
                self._cond.notify_all()

    @property
    def output(self):
        with self._cond:
            return self._out.decode("latin-1")

    @property
    def errors(self):
        with self._cond:
            return self._err.decode("latin-1")

    def expect(self, text, timeout=20.0):
        """Waits until `text` appears after the last match; returns what came before it."""
        needle = text.encode("latin-1")
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                at = self._out.find(needle, self._mark)
                if at >= 0:
                    before = self._out[self._mark:at].decode("latin-1")
                    self._mark = at + len(needle)
                    return before
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self._cond.wait(0.2)):
                    raise AssertionError(
                        f"timed out waiting for {text!r}; output so far:\n{self._out.decode('latin-1')}"
                        f"\nstderr:\n{self._err.decode('latin-1')}")
                self._cond.wait(min(left, 0.5))

    def expect_any(self, texts, timeout=20.0):
        """Waits for the first of `texts`; returns (text found, what came before it)."""
        needles = [t.encode("latin-1") for t in texts]
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                hits = [(self._out.find(n, self._mark), n) for n in needles]
                hits = [h for h in hits if h[0] >= 0]
                if hits:
                    at, needle = min(hits)
                    before = self._out[self._mark:at].decode("latin-1")
                    self._mark = at + len(needle)
                    return needle.decode("latin-1"), before
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self._cond.wait(0.2)):
                    raise AssertionError(
                        f"timed out waiting for {texts!r}; output so far:\n{self._out.decode('latin-1')}"
                        f"\nstderr:\n{self._err.decode('latin-1')}")
                self._cond.wait(min(left, 0.5))

    def command(self, text, timeout=20.0):
        """Types a monitor command; returns its output and whether it completed."""
        self.line(text)
        found, before = self.expect_any(["*** Command Complete", "*** Command Failed"], timeout)
        if found.endswith("Failed"):
            before += found + self.expect("\n", timeout)
        return before, found.endswith("Complete")

    def send(self, text):
        self.proc.stdin.write(text.encode("latin-1"))
        self.proc.stdin.flush()

    def line(self, text):
        self.send(text + "\r")

    def wait_exit(self, timeout=20.0):
        """Waits for the process to end and for the last of its output to be read."""
        status = self.proc.wait(timeout)
        for pump in self._pumps:
            pump.join(timeout)
        return status

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self._own_dir:
            shutil.rmtree(self.workdir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


# The words the firmware puts before (or around) an error code it names:
# a command's failure ("*** Command Failed: 33625", or " Failed: 33625" when
# read after "*** Command"), a reported error ("*** Unsolicited Message
# 33627 Warning"), the fatal path ("*** Error Code = 38814 (...)"), a driver's
# or a health answer's line ("ERROR 40014:", "ERROR: 39103", "ErrorCode =
# 36815"), an error printed over its description ("The transporter has
# failed: 44514" then "  [EHI:...]") and a code closing a line in
# parentheses ("settings not applied (39103)", "further saves are refused
# (33625)"). The same output holds the ports drawn at start-up, from a range
# that overlaps the codes, and the figures commands print, so a code is never
# looked for as a bare number. tests/support/CODEFORMS.h knows the same forms.
_CODE_LEADS = ("Failed: ", "Unsolicited Message ", "Error Code = ", "ErrorCode = ", "ERROR ", "ERROR: ")


def names_code(text, code):
    """Whether `text` names error `code` in one of the forms the firmware
    prints for a code."""
    code = str(code)
    assert code.isdigit(), code
    return (any(re.search(re.escape(lead + code) + r"(?!\d)", text) for lead in _CODE_LEADS)
            or re.search(rf": {code}\r?\n\r?  \[", text) is not None or f"({code})" in text)


def free_port():
    """A TCP port nothing listens on now, for a test that must name its port."""
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def link_booted(exe, args=(), workdir=None):
    """Firmware through its start-up: answers it with its workstation link's port."""
    from wsclient import link_port  # the link client lives with the test support
    fw = Firmware(exe, args, workdir=workdir)
    fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
    return fw, link_port(fw)


def console_command(fw, line, prompt="Vantor QXL>> "):
    """Types a console line; returns what the command printed (leading line
    ends dropped) and the rest of its result line."""
    fw.line(line)
    fw.expect(prompt + line)
    out = fw.expect("*** Command")
    rest = fw.expect("\n")
    return out.lstrip("\r\n"), rest


def console_ready(fw, *lines):
    """Waits until the subsystems are up and the CAN bus is set, then types
    the given set-up lines."""
    fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
    fw.expect("CAN Bus Baud Rate is 500KHz\n")
    for line in lines:
        console_command(fw, line)


def run_tests(tests):
    """Runs test functions taking the executable path; prints a closing tally."""
    exe = sys.argv[1]
    passed = failed = 0
    for t in tests:
        try:
            t(exe)
            passed += 1
            print(f"PASS {t.__name__}")
        except Exception as e:  # noqa: BLE001 - report every failure and go on
            failed += 1
            print(f"FAIL {t.__name__}: {e}")
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)
