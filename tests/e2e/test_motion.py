"""The drum and the carriage as a service engineer drives them from the
console: positions and velocities follow the commands on the simulated
machine."""
import re
import time

from harness import Firmware, names_code, run_tests


def started(fw):
    fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
    fw.line("")
    fw.expect(">> ")


def ok(fw, line):
    out, done = fw.command(line)
    assert done, (line, out)
    return out


def failed(fw, line):
    out, done = fw.command(line)
    assert not done, (line, out)
    return out


def field(out, pattern):
    m = re.search(pattern, out)
    assert m, (pattern, out)
    return m.group(1)


def drum_spins_moves_and_refuses_overspeed(exe):
    with Firmware(exe) as fw:
        started(fw)
        out = ok(fw, "drum")
        for text in ("DRS status:\n==========\n", "Hardware all present\n",
                     "Rounding drum positions to nearest tick\n", "NOT Initialized\n", "Watchdog normal\n",
                     "State = 0\n", "Position = 0.000 degrees\n", "Velocity = 0.000 RPM\n",
                     "Rotation Count = 0 (invalid)\n", "Spinning Flag = FALSE\n", "NOT Busy\n", "Idle\n"):
            assert text in out, (text, out)
        # A livelier acceleration keeps the test short; the profile follows it.
        ok(fw, "prm drum MaxAcc all value 200")
        ok(fw, "drum init")
        out = ok(fw, "drum")
        assert "\nInitialized\n" in out and "State = 6\n" in out, out
        ok(fw, "drum spin 800")
        out = ok(fw, "drum")
        assert "Velocity = 800.000 RPM\n" in out, out
        assert "Spinning Flag = TRUE\n" in out, out
        first = int(field(out, r"Rotation Count = (-?\d+)"))
        time.sleep(0.6)
        out = ok(fw, "drum")
        assert int(field(out, r"Rotation Count = (-?\d+)")) >= first + 5, out  # 800 RPM: 13 turns a second
        ok(fw, "drum stop")
        out = ok(fw, "drum")
        assert "Velocity = 0.000 RPM\n" in out, out
        ok(fw, "drum move 90")
        out = ok(fw, "drum")
        assert "Position = 90.000 degrees\n" in out and "State = 7\n" in out, out
        assert "(invalid)" not in out, out
        ok(fw, "drum move 36 -100 s")
        assert "Position = 36.000 degrees\n" in ok(fw, "drum")
        out = failed(fw, "drum spin 5000")
        assert "*** Command Failed: 37708" in out, out
        fw.expect("   [Specified drum velocity out of range]")
        ok(fw, "access dev")
        out = failed(fw, "drum sim disable")
        assert names_code(out, 33701), out
        fw.expect("   [No drum hardware in this build: simulation stays enabled]")
        assert "Drum simulation enabled\n" in ok(fw, "drum sim")
        assert "No drum parameters currently patched\n" in ok(fw, "drum patch")
        out = failed(fw, "drum patch 6")
        assert names_code(out, 37719), out
        fw.expect("   [Drum parameter patch range error: inertia (Jl)]")


def user_abort_stops_a_spinning_drum(exe):
    """An abort typed while the drum spins up ends the spin with the abort's
    code and brings the drum to rest; it does not merely refuse new motion."""
    with Firmware(exe) as fw:
        started(fw)
        ok(fw, "drum init")
        # At the default acceleration the spin to 800 RPM takes some 17 s.
        fw.line("drum spin 800")
        fw.expect("drum spin 800")
        fw.line("abort")
        fw.expect("*** Command Failed: 35779", 30)
        fw.expect("*** Command Complete")  # the abort's own
        deadline = time.monotonic() + 60
        while True:
            out = ok(fw, "drum")
            if "Velocity = 0.000 RPM\n" in out and "NOT Busy\n" in out:
                break
            assert time.monotonic() < deadline, out
            time.sleep(0.2)
        assert "Spinning Flag = FALSE\n" in out, out
        # At rest it stays: the abort holds until cleared.
        out = failed(fw, "drum spin 300")
        assert names_code(out, 35779), out
        assert "Velocity = 0.000 RPM\n" in ok(fw, "drum")


def carriage_finds_home_moves_and_plans_a_plot(exe):
    with Firmware(exe) as fw:
        started(fw)
        out = ok(fw, "carriage")
        for text in ("Current carriage status:\n------------------------\n", "Hdwr ver = 1.10\n",
                     "State    = 0\n", "Position = invalid (not initialized)\n", "Velocity = 0.000 (mm/sec)\n",
                     "Home lim = FALSE\n", "Away lim = FALSE\n", "NOT Initialized\n",
                     "No valid carriage plot params\n"):
            assert text in out, (text, out)
        ok(fw, "carriage init")
        out = ok(fw, "carriage")
        assert "\nInitialized\n" in out and "Position = 0.000 (mm)\n" in out and "State    = 7\n" in out, out
        ok(fw, "carriage moveto 100")
        assert "Position = 100.000 (mm)\n" in ok(fw, "carriage")
        # A second home search finds the same tab: no position was lost.
        ok(fw, "carriage init")
        assert "Position = 0.000 (mm)\n" in ok(fw, "carriage")
        ok(fw, "carriage move 5")
        time.sleep(0.5)
        out = ok(fw, "carriage")
        assert "Velocity = 5.000 (mm/sec)\n" in out, out
        ok(fw, "carriage stop")
        out = ok(fw, "carriage")
        assert "Velocity = 0.000 (mm/sec)\n" in out, out
        assert float(field(out, r"Position = (-?[\d.]+) \(mm\)")) > 1.0, out
        ok(fw, "access dev")
        ok(fw, "carriage plot 100 10 300 0")
        out = ok(fw, "carriage")
        for text in ("Latest carriage plot parameters:\n", "--------------------------------\n",
                     "Velocity         = 96756 (nsteps/update) \n", "Swaths expected  = 10\n",
                     "Swaths completed = 0\n", "Retrace count    = 0\n", "Drum velocity    = 300.000 (RPM)\n",
                     "Index delay      = 0\n"):
            assert text in out, (text, out)
        assert re.search(r"Startup distance = \d+\.\d{3} \(microns\)\n", out), out
        out = ok(fw, "carriage table")
        assert "Accel   Repeat   ...[Table 1]\n---------------\n" in out, out
        assert "Accel   Repeat   ...[Table 2]\n" in out, out
        out = failed(fw, "carriage plot 0 10 300 0")
        assert names_code(out, 43316), out
        out = failed(fw, "carriage sim disable")
        assert names_code(out, 33701), out
        fw.expect("   [No carriage hardware in this build: simulation stays enabled]")
        assert "Carraige simulation enabled\n" in ok(fw, "carriage sim")
        assert "Command not implemented in debug firmware\n" in ok(fw, "carriage data on")
        assert "Self test IRQ callbacks are DISABLED\n" in ok(fw, "carriage irq")


if __name__ == "__main__":
    run_tests([drum_spins_moves_and_refuses_overspeed, user_abort_stops_a_spinning_drum,
               carriage_finds_home_moves_and_plans_a_plot])
