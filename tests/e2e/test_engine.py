"""The engine as a service engineer drives it from the monitor: drum moves,
the actuator timing, the balancer arithmetic test and the load-position
setter, on the simulated machine."""
from harness import Firmware, console_command, console_ready, run_tests

PROMPT = "Vantor QXL>> "


def started(fw):
    console_ready(fw, "access dev", "verbose user level debug", "verbose level debug all")


def command(fw, line):
    return console_command(fw, line, PROMPT)


def ends(fw, line, final):
    """Types a sending command and waits for the engine's completion line."""
    fw.line(line)
    return fw.expect(final)


def moveto_lec_completes(exe):
    with Firmware(exe) as fw:
        started(fw)
        out = ends(fw, "engine moveto lec", "*** Command Complete")
        assert "Engine command received 7602\n" in out, out
        assert "Drum to LEC position" in out, out


def engine_time_prints_its_rows_and_refuses_a_full_drum(exe):
    with Firmware(exe) as fw:
        started(fw)
        out = ends(fw, "engine time", "*** Command Complete")
        assert "\nNOTE: The Post Delays are included in the reported times\n" in out, out
        assert "LEC on time" in out and "Timeout: 5000 ms, Post Delay: 1000 ms )" in out, out
        command(fw, "set mh MediaInEngine 4")
        out = ends(fw, "engine time", "   [Media fully on drum]")
        assert "*** Command Failed: 40630" in out, out


def engine_test_and_lecpos(exe):
    with Firmware(exe) as fw:
        started(fw)
        out = ends(fw, "engine test", "*** Command Complete")
        assert "(AC) HOME side, first arm's pos is 53792, the second's is 208484\n" in out, out
        out = ends(fw, "engine set lecpos", "*** Command Complete")
        assert "Setting the LE Clamp position to be 0.000\n" in out, out


if __name__ == "__main__":
    run_tests([moveto_lec_completes, engine_time_prints_its_rows_and_refuses_a_full_drum, engine_test_and_lecpos])
