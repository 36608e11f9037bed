"""The media handler's drum-side console as a service engineer uses it:
hwconfig, the availability refusals, the engine and registration displays,
the head-clean warning and the performance report."""
import shutil
import tempfile

from harness import Firmware, console_command, console_ready, run_tests
from test_network import booted, monitor_session

PROMPT = "Vantor QXL>> "


def command(fw, line):
    return console_command(fw, line, PROMPT)


def hwconfig_bit_survives_a_restart_and_opens_pfbar(exe):
    work = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with Firmware(exe, workdir=work) as fw:
            console_ready(fw, "access dev")
            out, result = command(fw, "hwconfig")
            assert "Media Handling Hardware Configuration\n" in out, out
            assert "hwconfig pfbar                 enable|disable\n" in out, out
            assert "platefunnel" not in out, out
            assert "Current Hardware Configuration\n" in out, out
            fw.line("pfbar")
            fw.expect("Command not supported. This command is only available with the PF bar hardware configuration.")
            out, result = command(fw, "hwconfig pfbar enable")
            assert " Complete" in result, (out, result)
        with Firmware(exe, workdir=work) as fw:
            console_ready(fw, "access dev")
            out, result = command(fw, "set mhauto HardwareConfig")
            assert "8192" in out, out
            out, result = command(fw, "pfbar")
            assert "Pcup-funnel bar status:" in out and " Complete" in result, (out, result)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def drum_side_displays_and_refusals(exe):
    with Firmware(exe) as fw:
        console_ready(fw, "access dev")
        fw.line("zstage init")
        fw.expect("Command not supported. This command is only available with the Z-Stage option.")
        out, result = command(fw, "engine")
        assert out.count("no media detected") == 3, out
        assert "\nEngine   " in out.split("Load table 1:")[0], out
        for title in ("Plate Door Actuator", "Drum Roller Actuator", "Leading Edge Clamp Actuator",
                      "Trailing Edge Clamp System", "Backbone Mechanism", "Balance Weight System"):
            assert title + " status:" in out, out
        command(fw, "registration fail handoff")
        out, result = command(fw, "registration")
        assert "[Fail on hand off to engine]" in out, out
        out, result = command(fw, "carriage headclean enable")
        assert " ######## ##   ## ##   ## ##   ## #### ##   ## ####### ## ## " in out, out
        assert "This command may result in a machine hazard." in out and " Complete" in result, (out, result)
        out, result = command(fw, "performance")
        assert "Added 0 jobs\n" in out, out
        assert out.count("Stage averages: ") == 7, out


def performance_on_a_telnet_session(exe):
    fw, _, tel = booted(exe)
    try:
        t = monitor_session(tel)
        t.line("access expert")
        t.expect("*** Command Complete")
        t.line("performance")
        out = t.expect("*** Command Complete")
        assert "Added 0 jobs" in out, out
        assert out.count("Stage averages: ") == 7, out
        t.sock.close()
    finally:
        fw.stop()


if __name__ == "__main__":
    run_tests([hwconfig_bit_survives_a_restart_and_opens_pfbar, drum_side_displays_and_refusals,
               performance_on_a_telnet_session])
