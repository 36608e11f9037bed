"""Property commands that answer later, two at once: two console lines in
one write, and a console write beside a link Property Set. Each command
ends with its own answer, every write is done, the system memory pool stays
where it was and the firmware stays up."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from harness import console_command, link_booted, names_code, run_tests  # noqa: E402
from wsclient import WsClient, error_code, tlv  # noqa: E402

# Media 1 and 2 are the first two slots once named (a fresh store has none).
SETUP = ("access dev", "prm hazardous media enable", "prm media copy 1 Name Plate", "prm media copy 2 Name Film")
# How long the repeated pairs may take; a pair is a few milliseconds alone,
# and a loaded machine runs fewer of them in the time.
PAIRS_SECONDS = 25.0
PAIRS_MAX = 3000


def set_up(fw):
    fw.expect("is ready for plotting\n")  # the simulated head is on line
    for line in SETUP:
        _, rest = console_command(fw, line)
        assert "Complete" in rest, (line, rest)


def pool_in_use(fw):
    out, _ = console_command(fw, "memory pools")
    m = re.search(r"SYSMEM\s+\d+\s+\d+\s+(\d+)", out)
    assert m, out
    return int(m.group(1))


def at_once(fw, *lines):
    """Types the lines in one write; what the monitor printed up to the last
    of their result lines."""
    fw.send("".join(line + "\r" for line in lines))
    out = ""
    for _ in lines:
        found, before = fw.expect_any(["*** Command Complete", "*** Command Failed"], timeout=20.0)
        out += before + found + fw.expect("\n")
    return out


def value(fw, number, index):
    out, rest = console_command(fw, f"property read {number} {index}")
    assert "Complete" in rest, (out, rest)
    m = re.search(rf"Property {number} \({index - 1}\) value = '([^']*)'", out)
    assert m, out
    return float(m.group(1))


def reads_typed_at_once(exe):
    fw, _ = link_booted(exe)
    with fw:
        set_up(fw)
        out = at_once(fw, "property read 6")
        serial = re.search(r"Property 6 \(4294967295\) value = '([^']*)'", out).group(1)
        out = at_once(fw, "property read 14")
        ready = re.search(r"Property 14 \(4294967295\) value = '([^']*)'", out).group(1)
        before = pool_in_use(fw)
        pairs = 0
        deadline = time.monotonic() + PAIRS_SECONDS
        while pairs < PAIRS_MAX and time.monotonic() < deadline:
            out = at_once(fw, "property read 6", "property read 14")
            assert out.count("*** Command Complete") == 2, (pairs, out)
            assert f"Property 6 (4294967295) value = '{serial}'" in out, (pairs, out)
            assert f"Property 14 (4294967295) value = '{ready}'" in out, (pairs, out)
            pairs += 1
        after = pool_in_use(fw)
        # One pool buffer kept per pair would be 256 bytes each.
        assert after <= before + 4096, (pairs, before, after)
        assert fw.proc.poll() is None and "Firmware Error" not in fw.output, fw.output[-2000:]
        print(f"{pairs} pairs, SYSMEM in use {before} -> {after}")


def writes_typed_at_once_and_beside_the_link(exe):
    fw, port = link_booted(exe)
    with fw, WsClient(port) as c:
        set_up(fw)
        assert c.command(16).code == 0
        out = at_once(fw, "property write 1002 1 0 21", "property write 1003 1 0 7")
        assert out.count("*** Command Complete") == 2 and not names_code(out, 44540), out
        assert value(fw, 1002, 1) == 21 and value(fw, 1003, 1) == 7
        # A console write of one head row while the link sets another.
        for rnd in range(150):
            power, slope = 10 + rnd % 15, rnd % 40 - 20
            seq = c.send(1337, tlv([(16, 1002), (17, 2), (18, str(power).encode())]))
            out = at_once(fw, f"property write 1003 2 0 {slope}")
            answer = c.wait_response(seq)
            assert error_code(answer) == 0, (rnd, answer)
            assert "*** Command Complete" in out and not names_code(out, 44540), (rnd, out)
            assert value(fw, 1002, 2) == power and value(fw, 1003, 2) == slope, rnd


if __name__ == "__main__":
    run_tests([reads_typed_at_once, writes_typed_at_once_and_beside_the_link])
