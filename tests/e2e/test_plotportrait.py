"""A portrait plate over the workstation link: portrait loading on (tag 70)
and the plate on its portrait pins (stack location 8, tag 75), its two edges
searched where the workstation says (tags 73 and 74); the plot measures the
plate's rotation between them and images it."""
import re

from harness import run_tests
from plateroad import PATTERN, PLATE, flush, road
from test_plotrecords import VERBOSE, console, job


def portrait_plate(exe):
    with road(exe, ("portrait",)) as (fw, c):
        console(fw, *VERBOSE)
        flush(c)
        # The edges 100 mm into the mainscan and 300 mm further round.
        out = job(fw, c, 0x31, PLATE + PATTERN + [(70, 1, 1), (75, 0x80, 1), (73, 100000, 4), (74, 300000, 4)])
        for text in ("Plot: Searching for 2nd edge", "Plot: 2nd Edge detected by head",
                     "Linear distance betweeen the edge detect locations is 300000.000 um",
                     "Calculated media rotation is ", "Theoretical edge position at LEC (10 mm) is ",
                     "Plot: Imaging in progress"):
            assert text in out, (text, out[-6000:])


def portrait_plate_on_the_default_pins(exe):
    """Portrait loading on (tag 70) with no stack location: the plate sits
    on the default pins and its second edge is sought around the first."""
    with road(exe, ("portrait",)) as (fw, c):
        # The second edge strip a quarter turn round from the first.
        console(fw, *VERBOSE, "set edge DrumPos2 90")
        flush(c)
        out = job(fw, c, 0x36, PLATE + PATTERN + [(70, 1, 1)])
        edge = int(re.search(r"Media edge found at (\d+) microns", out).group(1))
        low, high = map(int, re.search(r"Portrait edge detect range for plate 1: (\d+) to (\d+)", out).groups())
        assert low <= edge <= high, (edge, low, high)
        for text in ("Plot: 2nd Edge detected by head", "Calculated rotation for media on pins 1 and 3 (after portrait adjust) is ",
                     "Plot: Imaging in progress"):
            assert text in out, (text, out[-6000:])


if __name__ == "__main__":
    run_tests([portrait_plate, portrait_plate_on_the_default_pins])
