"""The edge test from the console: with the head it searches the plate edge
and ends at "End of edge test"; on a machine with the camera edge-detect
option, the camera enabled and calibrated for the plate's thickness, the
same command finds the edge with the camera steps instead, and so does a
plot with the edge detect option."""
import shutil
import tempfile

from harness import Firmware, run_tests

# A fresh store has no media: the plots image on slot 1 once it is named.
SETUP = ("set mh MediaInEngine 4", "access dev", "prm hazardous media enable", "prm media copy 1 Name Plate", "verbose user level srv",
         "verbose level srv all MPC", "set carriage Mspeed 250", "set carriage Accel 5000")


def started(fw):
    fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
    fw.line("")
    fw.expect(">> ")
    typed(fw, SETUP)


def typed(fw, lines):
    """Types each line; every one must complete."""
    for line in lines:
        _, done = fw.command(line)
        assert done, line


def in_order(out, steps):
    """Every step stands in the output, each after the one before."""
    at = 0
    for step in steps:
        at = out.find(step, at)
        assert at >= 0, (step, out)


def edge_test_with_the_head_ends_at_its_last_step(exe):
    with Firmware(exe) as fw:
        started(fw)
        out, done = fw.command("edge test", 60.0)
        assert done, out
        steps = ("Edge Test: Start of edge test\n", "Edge Test: Searching for edge\n",
                 "Media edge found at ", "Edge Test: End of edge test\n")
        in_order(out, steps)
        assert "Camera edge detect is disabled" in out, out


def edge_test_with_the_camera(exe):
    work = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        # The option takes effect at the next start.
        with Firmware(exe, workdir=work) as fw:
            started(fw)
            typed(fw, ("access expert", "option camera-edge-detect enable", "access dev",
                       "set edgecam Enable 1", "set edgecam CalibMediaThick 1 value 300",
                       "set edgecam Scale 1 value 10.0", "set edgecam CalibMediaThick 2 value 305",
                       "set edgecam Scale 2 value 10.0"))
        with Firmware(exe, workdir=work) as fw:
            started(fw)
            out, done = fw.command("edge test", 60.0)
            assert done, out
            steps = ("Camera edge detect is enabled\n", "Edge Test: Start camera edge search\n",
                     "Edge Test: Process camera edge detect update\n", "using camera\n",
                     "Edge Test: End of edge test\n")
            in_order(out, steps)
            assert "Edge Test: Searching for edge" not in out, out
    finally:
        shutil.rmtree(work, ignore_errors=True)


def plot_with_the_camera(exe):
    work = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with Firmware(exe, workdir=work) as fw:
            started(fw)
            typed(fw, ("access expert", "option edgedetect enable",
                       "option camera-edge-detect enable"))
        with Firmware(exe, workdir=work) as fw:
            started(fw)
            # The simulated camera sees the plate edge at 154.911 mm: the
            # pins put the nominal edge there.
            typed(fw, ("set drum MaxAcc 60", "set drum MaxPacc 60", "set edgecam Enable 1",
                       "set edgecam CalibMediaThick 1 value 300", "set edgecam Scale 1 value 10.0",
                       "set edgecam CalibMediaThick 2 value 305", "set edgecam Scale 2 value 10.0",
                       "set gc PinLoc 1 value 155", "set gc PinLoc 2 value 200",
                       "set gc PinLoc 3 value 600", "set gc PinLoc 4 value 900",
                       "plot edge enable"))
            # Some 13 s of real-time motion on a loaded machine.
            out, done = fw.command("plot pattern 12 10 100", 120.0)
            assert done, out
            steps = ("Camera edge detect is enabled\n", "Plot: Prepare camera edge detect\n",
                     "Plot: Start camera edge search\n", "Plot: Process camera edge detect update\n",
                     "Media edge found at 154911 microns", "using camera\n",
                     "Plot: Camera has found edge\n", "Plot: Imaging in progress\n",
                     "Plot: Completed\n")
            in_order(out, steps)
            assert "Plot: Edge detected by head" not in out, out
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_tests([edge_test_with_the_head_ends_at_its_last_step, edge_test_with_the_camera,
               plot_with_the_camera])
