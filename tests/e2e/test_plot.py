"""The plot controller's settings as a service engineer sees them: the
"focus", "mode" and "gc" groups with their defaults after a first start, and
registration pin locations that come back whole after one was zeroed."""
from harness import Firmware, run_tests


def started(fw):
    fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
    fw.line("")
    fw.expect(">> ")


def ok(fw, line):
    out, done = fw.command(line)
    assert done, (line, out)
    return out


def row(out, name):
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] == name:
            return parts
    raise AssertionError((name, out))


def groups_registered_with_their_defaults(exe):
    with Firmware(exe) as fw:
        started(fw)
        out = ok(fw, "prm focus")
        for name in ("BaseThickness", "LearnSkip", "LearnMarginAdjust"):
            assert row(out, name)[2] == "0", out
        out = ok(fw, "prm mode")
        for name in ("MscanResolution", "SscanResolution"):
            assert row(out, name)[2:4] == ["2400", "2400"], out
        for name in ("MscanDuplicate", "SscanDuplicate"):
            assert row(out, name)[2:4] == ["1", "1"], out
        out = ok(fw, "prm gc DrumMidpoint")
        assert row(out, "DrumMidpoint")[2:4] == ["1060", "1060"], out
        out = ok(fw, "prm gc SscanRangeMax")
        assert row(out, "SscanRangeMax")[2] == "2089.100", out


def a_zeroed_pin_brings_all_pins_back_to_defaults(exe):
    single = ["711", "935", "1216", "1409", "1689", "1913"]
    with Firmware(exe) as fw:
        started(fw)
        ok(fw, "prm gc PinLoc 1 value 1000")
        ok(fw, "prm gc PinLoc 3 value 0")
        fw.line("reset cold")
        fw.expect("Full (cold) device reset: the firmware restarts.\n")
        started(fw)
        for i, want in enumerate(single, start=1):
            out = ok(fw, f"prm gc PinLoc {i}")
            assert row(out, f"PinLoc[{i}]")[2] == want, (i, out)
        out = ok(fw, "prm gc SscanSizeMax 2")
        assert row(out, "SscanSizeMax[2]")[2] == "750", out


if __name__ == "__main__":
    run_tests([groups_registered_with_their_defaults, a_zeroed_pin_brings_all_pins_back_to_defaults])
