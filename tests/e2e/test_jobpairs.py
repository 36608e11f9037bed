"""Two callers meeting one resource on the running firmware, over the link
and the console: a workstation's flush and the console's "image flush"
asked at once, in both orders, each hear the one flush's end; an unload of
the plate a workstation's plot images, from the link or the console, is
refused while the plot runs, and the plot images the plate whole."""
import struct

from harness import run_tests
from plateroad import JOB, STEP, error_code, flushed, road
from wsclient import ImageStatus, tlv

IMAGE = 21
BUSY = 38122  # "The '%s' sequence is currently being processed"


def flush_asked_from_both_ends(exe):
    for console_first in (False, True):
        with road(exe) as (fw, c):
            flushed(c)
            c.drop(257)
            if console_first:
                fw.line("image flush")
                start = c.command(17)
            else:
                start = c.command(17)
                fw.line("image flush")
            assert start.code == 0, (console_first, start)
            # The workstation hears the flush complete, the console prints its result.
            c.wait_unsolicited(257, lambda p: p.payload == bytes.fromhex("020160"), STEP)
            fw.expect("*** Command Complete", timeout=STEP)
            end = c.command(18)
            assert end.code == 0 and end.payload == b"", (console_first, end)
            assert c.status(257).payload == bytes.fromhex("030010")


def media(instance, state):
    return struct.pack(">HH", instance, state)


def instance_only(instance):
    return tlv([(1, instance, 2)])


# Master test pattern: one inch of mainscan at 2400 dpi by 40 mm of subscan,
# pattern 12, a status each 500 ms while it plots.
def pattern(instance):
    return tlv([(1, instance, 2), (2, IMAGE, 2), (25, 2400, 2), (26, 2400, 2), (27, 25400, 4), (28, 40000, 4),
                (19, 12, 2), (23, 500, 2)])


def unload_refused_while_a_plot_images_the_plate(exe):
    with road(exe) as (fw, c):
        flushed(c)
        c.watch_prompts()
        assert c.command(1339, tlv([(1, 5, 2), (3, 9, 1)])).code == 0
        c.wait_unsolicited(267, lambda p: p.payload == media(5, 2), JOB)
        assert c.command(1340, instance_only(5)).code == 0
        c.wait_unsolicited(267, lambda p: p.payload == media(5, 3), STEP)
        mark = c.mark()
        r = c.command(1343, pattern(5))
        assert r.code == 0, r
        c.wait_image_status(80, None, IMAGE, JOB)
        # Neither the workstation nor the console takes the plate off now.
        assert error_code(c.command(1341, instance_only(5))) == BUSY
        out, done = fw.command("unload", timeout=STEP)
        assert not done and "*** Command Failed: %d" % BUSY in out, out
        done = c.wait_image_status(128, None, IMAGE, JOB)
        assert done.pct == 100, done
        after = [p for p in c.history[mark:] if p.code == 267 and p.payload[:2] == struct.pack(">H", 5)]
        assert after == [], after
        pairs = [ImageStatus(p.payload).pair for p in c.history[mark:] if p.code == 256]
        assert (96, 320) in pairs, pairs
        assert c.command(1344, tlv([(2, IMAGE, 2)])).code == 0
        # Once the plot has ended the plate comes off.
        assert c.command(1341, instance_only(5)).code == 0
        c.wait_unsolicited(267, lambda p: p.payload == media(5, 5), JOB)
        assert c.command(1342, instance_only(5)).code == 0


if __name__ == "__main__":
    run_tests([flush_asked_from_both_ends, unload_refused_while_a_plot_images_the_plate])
