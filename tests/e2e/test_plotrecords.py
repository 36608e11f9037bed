"""What a plate job over the workstation link hands the plot controller and
what reaches the drum and the head: the medium's drum speed, the drum's
speed, diameter and clocks in the head's plot parameters, the workstation's
subscan shift moving the image start and its subscan scale the swath."""
import re

from harness import run_tests
from plateroad import PATTERN, PLATE, check_plot, flush, road, run_job

# The plot controller's account of the plot and the head API's trace of
# every head parameter it writes.
VERBOSE = ("verbose user level dbg", "verbose level srv all", "verbose level dbg all YEH")


def console(fw, *lines):
    for line in lines:
        out, done = fw.command(line)
        assert done, (line, out)


def job(fw, c, image_id, params):
    """One image from "Img Start" to "Img End"; the console it printed."""
    mark = len(fw.output)
    try:
        statuses, _ = run_job(c, image_id, params)
        check_plot(statuses)
    except AssertionError as e:
        raise AssertionError(f"{e}\nconsole:\n{fw.output[mark:][-6000:]}") from None
    return fw.output[mark:]


def number(out, pattern):
    found = re.findall(pattern, out)
    assert found, (pattern, out[-4000:])
    return float(found[-1])


def head_writes(out):
    """The last value written to each head parameter, by name."""
    return {name: int(value) for name, value in
            re.findall(r"YEH_ParameterWrite\( \): Parameter = ([^,]+), Value = (\d+)", out)}


def drum_head_shift_and_scale(exe):
    with road(exe) as (fw, c):
        console(fw, *VERBOSE)
        # Before any plot the workstation reads the drum's own clocks.
        r = c.property_get(56, 1)
        assert r.code == 0, r
        before = float(r.payload[1:].decode())
        flush(c)
        out = job(fw, c, 0x31, PLATE + PATTERN)
        # The medium names its drum speed: the plot spins at it.
        assert "Calculated drum speed is 0!" not in out, out
        rpm = number(out, r"Drum speed for this plot   = (\d+) RPM")
        assert rpm > 0
        diameter = number(out, r"Drum diameter              = (\d+) microns")
        clocks = number(out, r"Stroke clock               = (\d+)")
        around = number(out, r"Output pixels around drum  = (\d+)")
        assert abs(clocks - around) <= around * 0.01, (clocks, around)
        head = head_writes(out)
        assert head.get("Drum Speed") == rpm * 1000, head
        assert head.get("Drum Diameter") == diameter, head
        assert head.get("SCLK Revolution") == clocks, head
        # The start-up plate is 305 um thick, this one 300: a pixel apart.
        assert abs(before - around) <= 2, (before, around)
        start = number(out, r"Offset to start of image   = (-?\d+) microns")
        swath = number(out, r"Effective swath width      = ([\d.]+) microns")
        assert "Image total subscan shift  = 0 microns" in out, out

        # The workstation shifts the image 5 mm along the subscan and
        # stretches it by 1000 ppm: the head starts the image further on
        # and the carriage advances a wider swath.
        out = job(fw, c, 0x32, PLATE + PATTERN + [(8, 5000, 4), (9, 1000, 4)])
        assert "Image total subscan shift  = 5000 microns" in out, out
        moved = number(out, r"Offset to start of image   = (-?\d+) microns")
        assert moved - start >= 5000, (start, moved)
        wider = number(out, r"Effective swath width      = ([\d.]+) microns")
        assert abs(wider / swath - 1.001) < 0.0002, (swath, wider)


def focus_on_a_short_plate(exe):
    """A plate 500 mm along the subscan: focus is learned on it, at the
    first whole carriage advance past the learn margin from the edge the head
    found, and the head holds focus after fewer swaths than the plate has."""
    with road(exe) as (fw, c):
        console(fw, *VERBOSE)
        flush(c)
        plate = [(32, 1, 1), (41, 1030, 2), (42, 500, 2), (30, 300, 2)]
        out = job(fw, c, 0x33, plate + PATTERN)
        edge = number(out, r"Media edge found at (\d+) microns")
        margin = number(out, r"Net focus learn margin     = (\d+) microns")
        learn = number(out, r"Learning focus profile at carriage position (-?\d+) microns")
        swath = number(out, r"Effective swath width      = ([\d.]+) microns")
        # The carriage advances a whole swath width of microns at a time.
        assert edge + margin <= learn < edge + margin + int(swath), (edge, margin, learn, swath)
        after = number(out, r"Number of swaths to go into focus hold after: (\d+)")
        assert 0 < after < 500000 / swath, (after, swath)
        assert head_writes(out).get("Swaths To Hold") == after, head_writes(out)


def variable_mainscan_resolution(exe):
    """A job with a variable mainscan resolution (tag 76) on a machine with
    the option: the plot images at the workstation's output resolution."""
    with road(exe, ("vmr",)) as (fw, c):
        console(fw, *VERBOSE)
        flush(c)
        out = job(fw, c, 0x34, PLATE + PATTERN + [(76, 2540000, 4)])
        assert "PARAM: MScan VMR Resolution = 2540.000" in out, out[-4000:]
        assert "Using real mainscan resolution mode for VMR" in out, out[-4000:]
        assert "Output mainscan resolution = 2540.000" in out, out[-4000:]
        around = number(out, r"Output pixels around drum  = (\d+)")
        diameter = number(out, r"Drum diameter              = (\d+) microns")
        # The drum's pixels are counted at the variable resolution.
        assert abs(around - diameter * 3.1415925 * 2540 / 25400) < around * 0.002, (around, diameter)


if __name__ == "__main__":
    run_tests([drum_head_shift_and_scale, focus_on_a_short_plate, variable_mainscan_resolution])
