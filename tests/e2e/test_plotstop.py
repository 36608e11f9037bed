"""A monitor plot stopped from the console while it images: the stop aborts
the run, which winds down to its end, and the plot command fails with
38101 "Plot has been aborted" while the stop command completes."""
from harness import Firmware, run_tests


def started(fw):
    fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
    fw.line("")
    fw.expect(">> ")


def plot_stop_while_imaging_fails_the_plot_with_38101(exe):
    with Firmware(exe) as fw:
        started(fw)
        for line in ("set mh MediaInEngine 4", "access dev", "prm hazardous media enable",
                     "prm media copy 1 Name Plate", "verbose user level srv",
                     "verbose level srv all MPC", "set carriage Mspeed 250",
                     "set carriage Accel 5000", "set drum MaxAcc 60", "set drum MaxPacc 60"):
            _, done = fw.command(line)
            assert done, line
        fw.line("plot pattern 12 20 100")
        fw.expect("Monitor Plot started")
        # Edge search, spin-up and focus learn run in real time (some 15 s
        # on a loaded machine) before the imaging starts.
        fw.expect("Plot: Imaging in progress\n", timeout=120)
        fw.line("plot stop")
        before = fw.expect("*** Command Failed: 38101")
        assert "Plot: Aborted" in before and "Plot: Completed" in before, before
        assert "Plot has been aborted" in fw.expect("*** Command Complete"), fw.output
        out, done = fw.command("plot")
        assert "Plot Status" in out and "Idle" in out, out


if __name__ == "__main__":
    run_tests([plot_stop_while_imaging_fails_the_plot_with_38101])
