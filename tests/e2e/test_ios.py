"""The I/O scanner and the status groups as a service engineer sees them:
the scan listings, bypasses that survive a restart and that need expert
access on safety points, and a forced input that flips a status group."""
import re
import shutil
import tempfile
import time

from harness import Firmware, names_code, run_tests

GROUP_LINE = re.compile(r"^\r?\S+\s+(\*\*|[ x][ b]) [0-9A-F]{8}h ", re.M)
POINT_LINE = re.compile(r"^\r?\S+\s+(\*\*\*\*|[ ~][01][ x][ b]) \S+\s+[0-9A-F]{8}h$", re.M)


def run(fw, line, timeout=20.0):
    """A command's output and result; a failure comes with its description line."""
    out, ok = fw.command(line, timeout)
    if not ok:
        out += fw.expect("]\n", timeout) + "]\n"
    return out, ok


def booted(exe, workdir=None):
    fw = Firmware(exe, workdir=workdir)
    fw.expect("*** Firmware Subsystems Init Complete ***")
    fw.expect("Machine Serial Number:")
    fw.line("")
    fw.expect(">> ")
    return fw


def scan_lists_every_group_and_bit(exe):
    with booted(exe) as fw:
        out, ok = run(fw, "scan groups")
        assert ok and "Group Name                 Status Value     Converted Value  Failed Accesses" in out, out
        assert len(GROUP_LINE.findall(out)) == 155, len(GROUP_LINE.findall(out))
        out, ok = run(fw, "scan bits", 30)
        assert ok and "Bit Name                  State  Group                   Bit Mask" in out, out
        assert len(POINT_LINE.findall(out)) == 566, len(POINT_LINE.findall(out))
        out, ok = run(fw, "scan SAF_")
        names = [m.group(0).split()[0] for m in POINT_LINE.finditer(out)]
        assert ok and len(names) > 20 and all(n.startswith("SAF_") for n in names), out
        assert "Group Name" not in out, out
        out, ok = run(fw, "scan xyz")
        assert not ok and "*** Command Failed: 33701" in out and "[I/O name not found]" in out, out
        out, ok = run(fw, "scan UI_LightError on")
        assert not ok and "[Command not allowed in production firmware]" in out, out
        out, ok = run(fw, "scan DI_Group0 bon")
        assert not ok and names_code(out, 39508) and "[Bypass not allowed on this I/O]" in out, out
        out, ok = run(fw, "scan DI_AL0_0106 addr")
        assert ok and "IO group [DI_AL0_0106] remote board ID = 0030h Reg = 0106h\n" in out, out
        out, ok = run(fw, "scan time")
        assert ok and re.search(r"Scan time     = +\d+\.\d{3} ms\n", out), out


def bypass_rules_and_restart(exe):
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with booted(exe, workdir) as fw:
            out, ok = run(fw, "scan PS_Flyoff bon")
            assert not ok and "*** Command Failed: 39519" in out, out
            out, ok = run(fw, "scan AI_DrumVacuum bon")
            assert ok and "IO group [AI_DrumVacuum] Bypass Set\n" in out, out
            assert run(fw, "access expert")[1]
            out, ok = run(fw, "scan PS_Flyoff bon")
            assert ok and "IO bit [PS_Flyoff] Bypass Set\n" in out, out
        with booted(exe, workdir) as fw:
            out, ok = run(fw, "scan bstatus")
            assert ok and "I/O bypass flags are set... creating list\n" in out, out
            assert re.search(r"PS_Flyoff\s+~[01]xb DI_Group3", out), out
            assert re.search(r"AI_DrumVacuum\s+xb ", out), out
            out, ok = run(fw, "scan bclear")
            assert not ok and names_code(out, 39519), out
            assert run(fw, "access expert")[1]
            out, ok = run(fw, "scan bclear")
            assert ok and "All bypassing cleared\n" in out, out
            out, ok = run(fw, "scan bstatus")
            assert ok and "No I/O bypass flags are set\n" in out, out
        # The cleared bypasses stay cleared after a restart.
        with booted(exe, workdir) as fw:
            out, ok = run(fw, "scan bstatus")
            assert ok and "No I/O bypass flags are set\n" in out, out
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


FLAG_LINE = re.compile(r"^(\S+)\s{1,}   bit\s+(\d)\s+N/A\s+\d+\s+\d+\s+0$", re.M)


def forced_input_flips_a_status_group(exe):
    with booted(exe) as fw:
        assert run(fw, "access dev")[1]
        out, ok = run(fw, "scan DA_Enable force 1")
        assert not ok and "[Only inputs can be forced]" in out, out
        assert run(fw, "access field")[1]
        out, ok = run(fw, "status")
        if "No status groups are registered" in out:
            print("note: no status group registered in this build; forcing checked through the scan only")
            assert run(fw, "access dev")[1]
            out, ok = run(fw, "scan PS_Flyoff force 0")
            assert ok and "IO bit [PS_Flyoff] forced off\n" in out, out
            time.sleep(0.5)
            out, ok = run(fw, "scan PS_Flyoff")
            assert ok and re.search(r"PS_Flyoff\s+~0 b DI_Group3", out), out
            return
        # Wait for the first evaluation (the product layer holds it at start).
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            out, ok = run(fw, "status scantime")
            rows = out.splitlines()
            at = [i for i, line in enumerate(rows) if line.startswith("Min Time")]
            if at and int(rows[at[0] + 1].split()[3]) > 0:
                break
            time.sleep(1)
        detail, ok = run(fw, "status all")
        assert ok, detail
        assert run(fw, "access dev")[1]
        # A group without a fault: forcing one of its inputs away from the
        # expected value makes that flag the group's decision.
        for block in detail.split("\n\n"):
            head = re.match(r"^(.{25}) +0 +Success", block.lstrip("\r\n"))
            if not head:
                continue
            for name, expected in FLAG_LINE.findall(block):
                out, ok = run(fw, "scan %s force %d" % (name, 1 - int(expected)))
                if not ok:
                    continue  # an output: not forced
                time.sleep(0.5)
                out, ok = run(fw, "status")
                line = [l for l in out.splitlines() if l.startswith(head.group(1))]
                assert line and "(%s)" % name in line[0] and not line[0][26:].lstrip().startswith("0 "), out
                run(fw, "scan %s release" % name)
                time.sleep(0.5)
                out, ok = run(fw, "status")
                assert head.group(0) in out, out
                return
        raise AssertionError("no digital input flag to force:\n" + detail)


run_tests([scan_lists_every_group_and_bit, bypass_rules_and_restart, forced_input_flips_a_status_group])
