"""A plate imaged from the console: with the plate stand-in on the drum, the
Init sequence, then a small test plot that spins the drum, searches the
plate's edge with the simulated head, learns focus at two carriage
positions, enters plot mode and runs to the end."""
from harness import Firmware, run_tests


def started(fw):
    fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
    fw.line("")
    fw.expect(">> ")


def run(fw, line, timeout=20.0):
    out, done = fw.command(line, timeout)
    if not done:
        out += fw.expect("]\n")
    return out, done


def small_test_plot_runs_to_completion(exe):
    with Firmware(exe) as fw:
        started(fw)
        for line in ("set mh MediaInEngine 4", "access dev", "prm hazardous media enable",
                     "prm media copy 1 Name Plate", "verbose user level srv",
                     "verbose level srv all", "set carriage Mspeed 250",
                     "set carriage Accel 5000", "set drum MaxAcc 60", "set drum MaxPacc 60"):
            run(fw, line)
        out, done = run(fw, "plot init")
        assert done, out
        assert "Init: Start of init" in out and "Init: Initialization complete" in out, out
        # Pattern 12 (solid), 20 mm of subscan (eight swaths) by 100 mm of
        # mainscan: plot mode outlasts the data path's one-second poll of the
        # carriage's plot flag, so "Imaging in progress" always shows.
        # The plot runs the simulated drum and carriage in real time (some
        # 16 s on a loaded machine): the bound leaves room for a slow one.
        out, done = run(fw, "plot pattern 12 20 100", 120.0)
        assert done, out
        assert "Monitor Plot started" in out, out
        for step in ("Plot: Start of plot", "Plot: Received image parameters",
                     "Edge detect required", "Edge detection LISR enabled",
                     "Plot: Edge detected by head", "Media edge found at 679000 microns",
                     "Plot: Spinning drum", "Learning focus profile at carriage position ",
                     "Plot: Focus learn complete", "Plot: Carriage at image start",
                     "Plot: Head in plot mode", "Carriage entering plot mode",
                     "Plot: Imaging in progress", "Plot swath count = ", "Plot: Last swath complete",
                     "Plot: Completed"):
            assert step in out, (step, out)
        assert "Plot: Aborted" not in out, out
        for absent in ("End of edge search region reached", "Not learning focus profile"):
            assert absent not in out, (absent, out)
        out, _ = run(fw, "plot")
        assert "Plot Status" in out and "Idle" in out, out


if __name__ == "__main__":
    run_tests([small_test_plot_runs_to_completion])
