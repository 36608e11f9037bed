"""The media scheduler as a service engineer drives it from the console on
the default machine (no autoloader): requests that stay open until the
scheduler completes them, the refusals made before posting, the displays,
and the last-media records kept over a restart."""
import re
import shutil
import tempfile
import time

from harness import Firmware, console_command, console_ready, run_tests


def command(fw, line):
    return console_command(fw, line)


def uptime(fw):
    """The firmware's uptime in whole seconds."""
    out, _ = command(fw, "hlt uptime")
    hours, minutes, seconds = re.search(r"- (\d+):(\d+):(\d+)\n", out).groups()
    return int(hours) * 3600 + int(minutes) * 60 + int(seconds)


def param(out, name):
    rows = [l.split() for l in out.splitlines() if l.split()[1:2] == [name]]
    assert rows, out
    return rows[0][2]


def fresh_store_load_runs_an_automatic_init(exe):
    with Firmware(exe) as fw:
        console_ready(fw, "access dev")
        out, result = command(fw, "load")
        assert " Complete" in result, (out, result)
        # The stored 305 um exceeds the plate's 300 um: the defaults are reset.
        assert "*** Unsolicited Message 38353" in out, out
        assert "Media finished successfully (no callback)\n" in out, out
        assert "Load command queued\n" in out, out
        out, _ = command(fw, "scheduler")
        assert "Number of plates loaded (since last reset) 1\n" in out, out
        assert "! No Scheduled Media !\n" in out and "Media scheduler is currently idle\n" in out, out
        out, _ = command(fw, "prm mds LastMediaInstance")
        assert param(out, "LastMediaInstance") == "32769", out
        out, _ = command(fw, "scheduler debug")
        assert "Media Pool:     7\nSequences Pool: 10\nArguments Pool: 10\n" in out, out


def init_runs_the_engine_init(exe):
    with Firmware(exe) as fw:
        console_ready(fw, "access dev", "verbose level expert all")
        out, result = command(fw, "init")
        assert " Complete" in result, (out, result)
        assert "Engine Init: End" in out, out
        out, result = command(fw, "mh")
        assert "Engine   True" in out, out


def refusals_before_posting(exe):
    with Firmware(exe) as fw:
        console_ready(fw, "access dev")
        for line, code in (("unload", "38357"), ("scheduler 5 cancel", "38315"), ("scheduler 0 cancel", "38355")):
            out, result = command(fw, line)
            assert "Failed: " + code in result, (line, out, result)
        out, result = command(fw, "load t 301")
        assert "Failed: 38318" in result and "Load command queued" not in out, (out, result)
        # Without bays or the proofing option their commands are refused by the parser.
        fw.line("bay 1")
        fw.expect("Error: Command not supported. No bays are available on this device")
        fw.line("pload r")
        fw.expect("Error: Command not supported.")
        fw.line("loaded force bay 1")
        fw.expect("Error: Command not supported. No bays are available on this device")
        fw.line("loaded force receiver")
        fw.expect("Error: Command not supported. This command requires the proofing option")
        out, _ = command(fw, "scheduler mediatypes")
        assert out.rstrip("\n").endswith("Media type Aluminum (1) supports MANUAL operation\n"
                                          "Media type Plate (9) supports MANUAL operation"), out


def sizes_stay_over_a_restart(exe):
    work = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with Firmware(exe, workdir=work) as fw:
            console_ready(fw, "access dev")
            out, result = command(fw, "load m 660.5 t 250")
            assert " Complete" in result, (out, result)
            out, _ = command(fw, "prm mds")
            assert param(out, "LastMainScanUm") == "660.500" and param(out, "LastThickness") == "250", out
        with Firmware(exe, workdir=work) as fw:
            console_ready(fw, "access dev")
            out, _ = command(fw, "prm mds")
            assert param(out, "LastMainScanUm") == "660.500" and param(out, "LastThickness") == "250", out
            out, _ = command(fw, "load args")
            assert "MainScan length     : 660.500 mm" in out and "Thickness           : 250 microns" in out, out
            # The first session's plate is still on the drum: a load waits for its unload.
            out, result = command(fw, "unload")
            assert " Complete" in result, (out, result)
            # The first arguments in order, without their keywords.
            out, result = command(fw, "load 600 700 240")
            assert " Complete" in result, (out, result)
            out, _ = command(fw, "load args")
            assert "MainScan length     : 600.000 mm" in out and "SubScan length      : 700.000 mm" in out, out
            assert "Thickness           : 240 microns" in out, out
    finally:
        shutil.rmtree(work, ignore_errors=True)


def unload_of_the_plate_on_the_drum(exe):
    with Firmware(exe) as fw:
        console_ready(fw, "access dev")
        out, result = command(fw, "load t 250")
        assert " Complete" in result, (out, result)
        command(fw, "set mh MediaInEngine 4")
        out, _ = command(fw, "loaded")
        assert "Drum is LOADED with the following:\n" in out and "Media Instance:   32769\n" in out, out
        out, _ = command(fw, "scheduler stats")
        assert re.search(r"^Unload to Load +0 +0 +0 +0 +0 $", out, re.M), out
        before = uptime(fw)
        out, result = command(fw, "unload")
        assert " Complete" in result, (out, result)
        unloaded = uptime(fw)
        # The drum stays empty for at least 3 s of the firmware's own time.
        while uptime(fw) < unloaded + 3:
            time.sleep(0.2)
        loading = uptime(fw)
        out, result = command(fw, "load t 250")
        assert " Complete" in result, (out, result)
        after = uptime(fw)
        # One pass from the unload's queueing to the load's end, in
        # milliseconds (the firmware counts it in 50 ms ticks): within the
        # firmware's seconds around the two, to the second.
        out, _ = command(fw, "scheduler stats")
        m = re.search(r"^Unload to Load +(\d+) +(\d+) +(\d+) +(\d+) +(\d+) $", out, re.M)
        assert m, out
        count, average, maximum, minimum, last = (int(g) for g in m.groups())
        assert count == 1 and average == maximum == minimum == last, out
        assert last % 50 == 0, out
        assert (loading - unloaded - 1) * 1000 <= last <= (after - before + 1) * 1000, (out, before, unloaded, loading,
                                                                                        after)


def sequences(fw, prompt):
    """(processor, index, state) of every started sequence."""
    out, _ = console_command(fw, "scheduler debug", prompt)
    return [(int(m.group(1)), int(m.group(2)), m.group(3).strip())
            for m in re.finditer(r"^(\d+) +(\d+) +.{16} \S+ +\S+ +\S+ +\d+ +(.+)$", out, re.M)]


def wait_sequences(fw, prompt, done, timeout=30.0):
    deadline = time.monotonic() + timeout
    while True:
        rows = sequences(fw, prompt)
        if done(rows) or time.monotonic() > deadline:
            return rows
        time.sleep(0.2)


def load_waits_for_the_drum_plates_processors(exe):
    """Autoloader machine, real action arrays on simulated devices: a load
    queued while a plate is on the drum runs its load-table items and stops
    before the one whose follower, the engine, the plate's unload needs. The
    console's cancel of that load ends it: the load table asks for its plate
    to be taken off (40507) and, answered Media Removed, the load's line
    ends failed with the scheduler's cancel code."""
    work = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with Firmware(exe, workdir=work) as fw:
            console_ready(fw, "access expert", "option autoloader enable")
        prompt = "Vantor QXL CL>> "
        with Firmware(exe, workdir=work) as fw:
            fw.expect("CAN Bus Baud Rate is 500KHz\n")
            for line in ("access dev", "init t 250", "set mh MediaInEngine 4"):
                out, result = console_command(fw, line, prompt)
                assert " Complete" in result, (line, out, result)
            fw.line("load t 250")
            rows = wait_sequences(fw, prompt, lambda r: (3, 1, "None") in r)
            assert rows == [(3, 1, "None")], rows
            time.sleep(1.0)
            rows = sequences(fw, prompt)
            assert rows == [(3, 1, "None")], rows  # still held back
            console_command(fw, "scheduler wakeup", prompt)
            time.sleep(1.0)
            rows = sequences(fw, prompt)
            assert rows == [(3, 1, "None")], rows
            out, _ = console_command(fw, "scheduler", prompt)
            instance = re.search(r"^(\d+) +Load ", out, re.M)
            assert instance, out
            out, result = console_command(fw, "scheduler %s cancel" % instance.group(1), prompt)
            assert " Complete" in result, (out, result)
            fw.expect("**** Suspended: 40507", timeout=30)
            out, result = console_command(fw, "media removed", prompt)
            assert " Complete" in result, (out, result)
            fw.expect("*** Command Failed: 38321\n", timeout=60)
            assert sequences(fw, prompt) == []
            out, _ = console_command(fw, "scheduler", prompt)
            assert "! No Scheduled Media !\n" in out and "Media scheduler is currently idle\n" in out, out
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_tests([fresh_store_load_runs_an_automatic_init, init_runs_the_engine_init, refusals_before_posting,
               sizes_stay_over_a_restart, unload_of_the_plate_on_the_drum, load_waits_for_the_drum_plates_processors])
