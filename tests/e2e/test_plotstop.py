"""A monitor plot stopped from the console while it images: the stop aborts
the run, which winds down to its end, and the plot command fails with
38101 "Plot has been aborted" while the stop command completes. A flush
typed while that abort winds down, and a head test without a mainscan size
on a loaded plate, run on the firmware as the console user sees them."""
from harness import Firmware, run_tests
from plateroad import STEP, flush, road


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


def loaded_plate(fw):
    """Slot 1 an aluminium plate named "Plate", loaded on the drum."""
    started(fw)
    for line in ("access dev", "prm hazardous media enable", "prm media copy 1 Name Plate",
                 "prm media copy 1 Type 1", "verbose user level srv", "verbose level srv all MPC"):
        _, done = fw.command(line)
        assert done, line
    out, done = fw.command("load", timeout=120)
    assert done, out


def plot_stopped_as_it_writes(fw):
    """A pattern plot stopped once its write laser is on; back when its abort
    is announced, while it winds down."""
    fw.line("plot pattern 27 20")
    fw.expect("Monitor Plot started")
    fw.expect("Plot: Write laser on\n", timeout=120)
    fw.line("plot stop")
    fw.expect("ABORT, status=38101")


def flush_typed_while_the_stopped_plot_winds_down_completes(exe):
    with Firmware(exe) as fw:
        loaded_plate(fw)
        plot_stopped_as_it_writes(fw)
        fw.line("image flush")
        before = fw.expect("*** Command Failed: 38101", timeout=120)
        assert "Plot: Aborted" in before, before
        # The stop's result line, then the flush's once it has completed.
        fw.expect("*** Command Complete", timeout=120)
        before = fw.expect("*** Command Complete", timeout=180)
        assert "(Index=0) State: Finish" in before, before
        out, done = fw.command("image flush end")
        assert done, out
        out, done = fw.command("image")
        assert "Flush complete             = True" in out, out
        out, done = fw.command("plot")
        assert "Idle" in out, out


def link_flush_while_the_stopped_plot_winds_down_completes(exe):
    with road(exe) as (fw, c):
        flush(c)
        for line in ("prm hazardous media enable", "prm media copy 1 Type 1", "verbose user level srv",
                     "verbose level srv all MPC"):
            out, done = fw.command(line)
            assert done, (line, out)
        out, done = fw.command("load", timeout=120)
        assert done, out
        plot_stopped_as_it_writes(fw)
        start = c.command(17)
        assert start.code == 0 and start.payload == b"\x01", start
        before = fw.expect("*** Command Failed: 38101", timeout=120)
        assert "Plot: Aborted" in before, before
        fw.expect("*** Command Complete", timeout=120)
        c.wait_unsolicited(257, lambda p: p.payload == bytes.fromhex("020160"), STEP)
        end = c.command(18)
        assert end.code == 0 and end.payload == b"", end
        out, done = fw.command("plot")
        assert "Idle" in out, out


def head_test_without_a_mainscan_size_fits_the_plate(exe):
    with Firmware(exe) as fw:
        loaded_plate(fw)
        out, done = fw.command("plot headtest", timeout=120)
        assert done, out
        assert "Calculating mainscan dimension using media size" in out, out
        assert "HeadTest: PLL has stabilized" in out, out
        fw.line("plot stop")
        fw.expect("HeadTest: Headtest aborted", timeout=60)
        fw.expect("MPCCORE_SequenceReset", timeout=60)


if __name__ == "__main__":
    run_tests([plot_stop_while_imaging_fails_the_plot_with_38101,
               flush_typed_while_the_stopped_plot_winds_down_completes,
               link_flush_while_the_stopped_plot_winds_down_completes,
               head_test_without_a_mainscan_size_fits_the_plate])
