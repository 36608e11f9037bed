"""A workstation's "Plot Start" that the plot controller refuses, its
engine busy with another sequence, once the image was told it started:
beside the console's test plot, right after an SR measurement began, and
right after the "Plot End" of a plot that images (its wind-down holds the
engine for some seconds). The image ends in error with the controller's
38122 as a plot that fails at its start does, answers "Query Status" until
its "Plot End", and that "Plot End" leaves the other sequence to its end."""
import struct

from harness import run_tests
from plateroad import JOB, STEP, engine_free, flushed, long_pattern, plate_on_drum, plot_end, road, told_its_end
from wsclient import ImageStatus, parse_error_payload, tlv

IMAGE = 21
BUSY = 38122  # "The '%s' sequence is currently being processed"
# The sequence each order finds holding the engine, as the error names it.
HOLDER = {"beside the console's plot": "Plot", "after SR Measure Start": "Position Head", "after Plot End": "Plot"}


# Master test pattern 12: one inch of mainscan at 2400 dpi by 40 mm.
def pattern(instance):
    return tlv([(1, instance, 2), (2, IMAGE, 2), (25, 2400, 2), (26, 2400, 2), (27, 25400, 4), (28, 40000, 4),
                (19, 12, 2)])


def refused_plot_start_ends_its_image(exe):
    with road(exe) as (fw, c):
        flushed(c)
        c.watch_prompts()
        plate_on_drum(c)
        fw.command("access dev")
        for order in ("beside the console's plot", "after SR Measure Start", "after Plot End"):
            engine_free(fw)
            if order == "after Plot End":
                assert c.command(1343, long_pattern(5, 30)).code == 0
                c.wait_image_status(80, 304, 30, JOB)
                assert plot_end(c, 30).code == 0
            elif order == "beside the console's plot":
                fw.line("plot pattern 12 10 25")
                fw.expect("Monitor Plot started", timeout=STEP)
            else:
                assert c.command(1352, tlv([(8, 5, 4)])).code == 0
            mark = c.mark()
            r = c.command(1343, pattern(5), timeout=STEP)
            assert r.code == 0, (order, r)
            busy = c.wait_unsolicited(0, lambda p: p.payload[:2] == struct.pack(">H", BUSY), STEP)
            assert parse_error_payload(busy.payload)["params"] == [HOLDER[order]], (order, busy)
            c.wait_image_status(4112, 16, IMAGE, STEP)
            pairs = told_its_end(c, IMAGE, mark)
            assert pairs == [(48, 304), (4112, 16)], (order, pairs)
            # Known, in error, until its Plot End.
            queried = ImageStatus(c.status(256, struct.pack(">H", IMAGE)).payload)
            assert queried.pair == (4112, 16), (order, queried)
            assert plot_end(c, IMAGE).code == 0, order
            if order == "beside the console's plot":
                # That Plot End left the console's plot to image its plate.
                fw.expect("*** Command Complete", timeout=JOB)
                out, done = fw.command("plot")
                assert done and "Loaded media has been exposed" in out, out
            elif order == "after SR Measure Start":
                c.wait_unsolicited(269, lambda p: p.payload[:2] == b"\x00\x05", JOB)
                assert c.command(1353).code == 0


if __name__ == "__main__":
    run_tests([refused_plot_start_ends_its_image])
