"""The workstation's remote control of the carriage and the drum, the SR
measure refusal, punch groups and the status queries over the TCP link, and
the job side's monitor commands on the console."""
import os
import shutil
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from harness import Firmware, console_command, link_booted, names_code, run_tests  # noqa: E402
from wsclient import WsClient, error_code  # noqa: E402

PROMPT = "Vantor QXL>> "


def status(c, kind):
    return c.command(4, struct.pack(">H", kind))


def car_move(flags, velocity, position):
    return struct.pack(">BBHi", flags, 0, velocity, position)


def first_bytes(c, kind, size, until, timeout=30.0):
    """The first bytes of the `size`-byte unsolicited statuses `kind` up to and
    including `until`."""
    seen = []
    deadline = time.monotonic() + timeout
    while not seen or seen[-1] != until:
        p = c.wait_unsolicited(kind, timeout=max(0.1, deadline - time.monotonic()))
        assert len(p.payload) == size, p
        seen.append(p.payload[0])
    return seen


def zeda_states(c, until):
    """The carriage states of status 4 up to and including `until`."""
    return first_bytes(c, 4, 6, until)


def drum_codes(c, until):
    return first_bytes(c, 5, 5, until)


def flush(c):
    assert error_code(c.command(17)) == 0
    deadline = time.monotonic() + 60
    while status(c, 257).payload[:1] != b"\x02":
        assert time.monotonic() < deadline, "the flush did not complete"
        time.sleep(0.2)
    assert error_code(c.command(18)) == 0


def carriage_and_drum(exe):
    fw, port = link_booted(exe)
    with fw, WsClient(port) as c:
        assert c.command(16).code == 0
        # Before a flush only the drum's init may run.
        assert error_code(c.command(20, car_move(0, 0, 20000))) == 39427
        assert error_code(c.command(1311, struct.pack(">h", 100))) == 39427
        assert error_code(c.command(1309)) == 0
        assert drum_codes(c, 3) == [2, 3]
        assert error_code(c.command(1314)) == 0
        assert drum_codes(c, 1) == [1]

        flush(c)
        assert error_code(c.command(20, car_move(0, 0, 20000))) == 0
        states = zeda_states(c, 8)
        assert states[0] == 7 and states[1] in (2, 3) and states[-1] == 8, states
        assert error_code(c.command(1315)) == 39417  # still until Car Move End
        assert error_code(c.command(21)) == 0
        assert zeda_states(c, 1) == [1]
        position = status(c, 4).payload
        assert position[0] == 1 and abs(struct.unpack(">i", position[2:])[0] - 20000) <= 2, position.hex()

        assert error_code(c.command(1309)) == 0
        assert error_code(c.command(1310, struct.pack(">ih", 9000, 100))) == 39424
        assert drum_codes(c, 3) == [2, 3]
        assert error_code(c.command(1314)) == 0
        assert drum_codes(c, 1) == [1]

        drum = status(c, 262)
        assert drum.code == 0 and len(drum.payload) == 8 and drum.payload[0] == 1, drum
        assert status(c, 268).payload == b"\x00\x01"
        assert status(c, 271).payload == b"\x00\x00"
        assert status(c, 269).payload == b"\x00\x01"
        assert error_code(c.command(1352, bytes.fromhex("0003 01 00"))) == 39448
        assert status(c, 269).payload == b"\x00\x01"


def cut_move(exe):
    """A flush that cuts a "Car Away" short: status 4 follows the carriage's
    home search (7, never "complete") and ends in error with the preemption,
    each change sent unasked while the client only listens."""
    fw, port = link_booted(exe)
    with fw, WsClient(port) as c:
        assert c.command(16).code == 0
        flush(c)
        assert error_code(c.command(1316)) == 0
        assert zeda_states(c, 3)[-1] == 3
        deadline = time.monotonic() + 30
        while struct.unpack(">i", status(c, 4).payload[2:])[0] < 50000:  # well on its way out
            assert time.monotonic() < deadline
            time.sleep(0.1)
        c.drop(4)
        assert error_code(c.command(17)) == 0
        # No "Query Status" from here until the end is heard.
        seen = first_bytes(c, 4, 6, 5, timeout=120)
        assert seen[0] == 7 and set(seen) <= {2, 7, 5}, seen
        assert status(c, 4).payload[0] == 5
        error = c.command(1318, struct.pack(">H", 4))
        assert error.code == 0 and error.payload[:2] == struct.pack(">H", 43304), error
        deadline = time.monotonic() + 60
        while status(c, 257).payload[:1] != b"\x02":
            assert time.monotonic() < deadline, "the flush did not complete"
            time.sleep(0.2)
        assert error_code(c.command(18)) == 0
        assert error_code(c.command(21)) == 0
        assert status(c, 4).payload[0] == 1


def punch_groups(exe):
    work = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with Firmware(exe, workdir=work) as fw:
            fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
            console_command(fw, "access expert", PROMPT)
            console_command(fw, "option punch enable", PROMPT)
        fw, port = link_booted(exe, workdir=work)
        with fw, WsClient(port) as c:
            assert c.command(16).code == 0
            group = bytes.fromhex("01 13 0005 0003 00000064 00 03") + b"TOP"
            # The punch reads its option a second after start-up.
            deadline = time.monotonic() + 30
            while (answer := error_code(c.command(1370, group))) == 47010 and time.monotonic() < deadline:
                time.sleep(0.2)
            assert answer == 0, answer
            got = c.command(1371, b"\x01")
            assert got.code == 0 and len(got.payload) == 15, got
            assert got.payload == group, got.payload.hex()
            assert error_code(c.command(1369, b"\x00\x11")) == 47009
            assert error_code(c.command(1370, bytes.fromhex("00 13 0001 0001 00000000 00 01 41"))) == 47008
    finally:
        shutil.rmtree(work, ignore_errors=True)


def failed_text(fw, line):
    """Types a line that fails; returns the result line and its description."""
    out, rest = console_command(fw, line, PROMPT)
    return rest + fw.expect("\n")


def console(exe):
    fw, _ = link_booted(exe)
    with fw:
        console_command(fw, "access dev", PROMPT)
        out, rest = console_command(fw, "gim", PROMPT)
        assert "    *** Flush Required ***\n" in out, out
        assert " Complete" in rest, rest
        out, rest = console_command(fw, "flush", PROMPT)
        assert " Complete" in rest, (out, rest)
        deadline = time.monotonic() + 60
        while True:
            out, _ = console_command(fw, "gim", PROMPT)
            if "Flush Required" not in out:
                break
            assert time.monotonic() < deadline, out
            time.sleep(0.5)
        assert " FLUSH STATUS:         Flush: 'INACTIVE'" in out, out
        assert " ZEDA Drum Status:     META_READY , Position: " in out, out
        assert " ZEDA Carriage Status: READY, Position=" in out, out

        out, _ = console_command(fw, "gim drum", PROMPT)
        assert "GIM Drum Information:\n" in out and "  ZEDA Drum State: 01 RIF_STATUSTYPE_DRUM_READY\n" in out, out
        out, _ = console_command(fw, "gim carriage", PROMPT)
        assert "GIM Carriage Information:\n" in out and "  ZEDA Carriage State: 01 READY\n" in out, out

        text = failed_text(fw, "resume")
        assert "Not currently suspended" in text, text
        out, rest = console_command(fw, "suspend add 39404 0 3", PROMPT)
        assert "The suspend ID is " in out and " Complete" in rest, (out, rest)
        out, _ = console_command(fw, "suspend", PROMPT)
        assert "**** Suspended: 39404" in out, out
        text = failed_text(fw, "eject")
        assert "Suspend does not expect the 'eject' button" in text, text
        out, rest = console_command(fw, "resume", PROMPT)
        assert " Complete" in rest, (out, rest)
        assert "The GIM Suspend callback has been called - Button press successful!" in out, out
        out, _ = console_command(fw, "suspend", PROMPT)
        assert "Device is not currently suspended" in out, out
        out, _ = console_command(fw, "suspend buttons", PROMPT)
        assert "Media Removed  : 0x0010 (Code:131)\n" in out, out

        out, _ = console_command(fw, "property read 4", PROMPT)
        assert "Property 4 (0,0) value = '2013'\n" in out, out
        out, _ = console_command(fw, "property", PROMPT)
        assert "RAROV_Property" in out, out
        text = failed_text(fw, "property read 9999")
        assert names_code(text, 39444), text

        out, rest = console_command(fw, "gim lamp 3 on", PROMPT)
        assert "This command is not supported on this device." in out and " Complete" in rest, (out, rest)


if __name__ == "__main__":
    run_tests([carriage_and_drum, cut_move, punch_groups, console])
