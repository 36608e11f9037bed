"""Plot commands as a service engineer types them: engine init through the
Init sequence, the refusals of out-of-range settings and of the options this
machine lacks, forced failures by sequence and step, the step listing, and
stop commands with nothing running, and the settings commands with what the
status display then shows."""
from harness import Firmware, names_code, run_tests


def started(fw):
    fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
    fw.line("")
    fw.expect(">> ")


def run(fw, line):
    """A command's output; a failed one's described reason comes along."""
    out, done = fw.command(line)
    if not done:
        out += fw.expect("]\n")
    return out, done


def plot_init_runs_the_init_sequence(exe):
    with Firmware(exe) as fw:
        started(fw)
        run(fw, "access dev")
        run(fw, "verbose user level srv")
        run(fw, "verbose level srv all MPC")
        out, done = run(fw, "plot init")
        assert done, out
        assert "Init: Start of init" in out and "Init: Initialization complete" in out, out
        out, done = run(fw, "plot")
        assert "Plot Status" in out and "Idle" in out, out


def refusals_and_service_tools(exe):
    with Firmware(exe) as fw:
        started(fw)
        run(fw, "access dev")
        for line, text in (("plot stroke shift 101", "Stroke shift must be <= 100%"),
                           ("plot focus learns 3", "Focus learn count must be <= 2"),
                           ("plot seam 21 lane 1 1", "Seam number out of range"),
                           ("plot stop", "No plot sequence currently in progress"),
                           ("edge stop", "No edge test sequence currently in progress"),
                           ("plot fail Nothing: here", "Invalid event specified"),
                           ("plot pattern 1", "No media on drum, cannot plot!"),
                           ("edge test", "No media on drum, cannot detect edge!")):
            out, _ = run(fw, line)
            assert text in out, (line, out)
        # Options this machine lacks: the parser refuses before any handler.
        for line, text in (("plot slave", "Requires dual-head option"),
                           ("plot skip", "Blank skipping not support on this device"),
                           ("plot pattern 1 plate 2", "Requires dual-plate option")):
            fw.line(line)
            fw.expect(text)
        out, done = run(fw, "plot stroke shift 100")
        assert done, out
        out, _ = run(fw, "plot stroke")
        assert "Stroke shift = 100%" in out, out
        out, done = run(fw, "plot fail plot: completed")
        assert done, out
        out, _ = run(fw, "plot fail")
        assert "will fail on event 'Plot: Completed'" in out, out
        out, _ = run(fw, "plot events")
        assert "Init: Start of init\n" in out and "Position Head: Complete\n" in out, out
        out, _ = run(fw, "plot sequence")
        assert "No plot sequence currently being processed" in out, out
        out, _ = run(fw, "plot time")
        assert "No plot time information has been collected" in out, out
        out, done = run(fw, "mode")
        assert done and "Current Mode (mainscan by subscan) = " in out and "Available Modes" in out, out
        out, done = run(fw, "pll")
        assert done and "The PLL is OFF" in out, out
        # The PLL task switches the loop and ends the command itself.
        run(fw, "verbose level srv all MPC")
        for line, step, state in (("pll on", "PLLTASK: PLL_ENABLE", "ON"),
                                  ("pll off", "PLLTASK: PLL_DISABLE", "OFF")):
            out, done = run(fw, line)
            assert done and step in out, (line, out)
            out, done = run(fw, "pll")
            assert done and "The PLL is %s" % state in out, (line, out)
        out, done = run(fw, "list pattern")
        assert done and "Available Test patterns:" in out, out


def settings_and_status_display(exe):
    with Firmware(exe) as fw:
        started(fw)
        run(fw, "access dev")
        for line, text in (("plot shift 1.5 -2", "Global plot shift\nSubscan     = 1.500 mm\nMainscan    = -2.000 mm\n"),
                           ("plot moffset 3", "Plot media offsets\nSub scan     = 3 mm\n"),
                           ("plot gc tempcomp disable", "Temperature compensation is NOT enabled\n"),
                           ("plot polarity low", "Polarity = Low\n"),
                           ("plot series enable", "Plot series enabled\n"),
                           ("plot series disable", "Plot series NOT enabled\n"),
                           ("nl 10 100", "Newline offset = 10 mm, width = 100 mm\n")):
            out, done = run(fw, line)
            assert done and text in out, (line, out)
        out, done = run(fw, "mode vmr 2400 2540")
        assert not done and "Variable mainscan resolution is not supported" in out, out
        run(fw, "set mh MediaInEngine 4")
        out, done = run(fw, "plot")
        assert "Idle\n" in out and "Global plot shift\n" in out and "Plot media offsets\n" in out, out
        assert "Loaded media has not been exposed\n" in out, out
        # This machine has no mainscan edge test: the engine refuses it and stays idle.
        out, done = run(fw, "edge test mainscan")
        assert not done and names_code(out, 38129), out
        out, _ = run(fw, "plot stop")
        assert "No plot sequence currently in progress" in out, out


if __name__ == "__main__":
    run_tests([plot_init_runs_the_init_sequence, refusals_and_service_tools, settings_and_status_display])
