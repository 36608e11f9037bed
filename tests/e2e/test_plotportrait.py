"""A portrait plate over the workstation link: portrait loading on (tag 70)
and the plate on its portrait pins (stack location 8, tag 75), its two edges
searched where the workstation says (tags 73 and 74); the plot measures the
plate's rotation between them and images it."""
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


if __name__ == "__main__":
    run_tests([portrait_plate])
