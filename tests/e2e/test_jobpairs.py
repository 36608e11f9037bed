"""Two callers meeting one resource on the running firmware, over the link
and the console: a workstation's flush and the console's "image flush"
asked at once, in both orders, each hear the one flush's end; an unload of
the plate a workstation's plot images, from the link or the console, is
refused while the plot runs, and the plot images the plate whole; the
console's drum and carriage lines typed while an image job's plot or a
workstation's plot images are refused, and the plate is imaged whole under
the drum's own spin; the console's lines that would take the plate off
or clear it are refused under an image job and a workstation's plot."""
import re
import struct
import time

from harness import run_tests
from plateroad import (JOB, PLATE, STEP, engine_free, error_code, flushed, long_pattern, plate_on_drum, plot_end,
                       road, told_its_end)
from wsclient import ImageStatus, img_params, img_start, tlv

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


# The console's lines that would stop, idle, re-initialise or move the drum,
# the carriage or the head a plot holds.
HOLDING_LINES = ("drum idle", "drum init", "drum static", "drum stop", "drum spin 50", "drum move 90",
                 "carriage init", "carriage idle", "carriage stop", "carriage moveto 100", "reset head")


def drum_velocity(fw):
    out, done = fw.command("drum", timeout=STEP)
    assert done, out
    return float(re.search(r"Velocity = (-?[0-9.]+) RPM", out).group(1))


def holding_lines_refused(fw, what):
    # The plot may still search the plate's edge with the drum at rest, or
    # still be bringing it up to the plot's speed (slowly on a loaded host).
    deadline = time.monotonic() + STEP
    before, spinning = 0.0, drum_velocity(fw)
    while abs(spinning) < 100 or abs(spinning - before) >= 0.5:
        assert time.monotonic() < deadline, (what, spinning)
        time.sleep(0.5)
        before, spinning = spinning, drum_velocity(fw)
    for line in HOLDING_LINES:
        out, done = fw.command(line, timeout=STEP)
        assert not done and "*** Command Failed: %d" % BUSY in out, (what, line, out)
        said = fw.expect("processed]", timeout=STEP)
        assert "[The 'Plot' sequence is currently being " in said, (what, line, said)
    # The drum still turns at the plot's speed, the carriage knows where it is.
    now = drum_velocity(fw)
    assert abs(now - spinning) < 1, (what, spinning, now)
    out, done = fw.command("carriage", timeout=STEP)
    assert done and "NOT Initialized" not in out and "invalid" not in out, (what, out)


# Test pattern 12 over one inch of mainscan by 200 mm of subscan at 2400 dpi:
# it images for long enough to be met.
LONG_JOB = [(19, 12, 1), (7, 2400, 2), (36, 18898, 2)]


def job_ends_whole(c, mark, image_id):
    """Image job `image_id` exposes its plate whole (96/320, no 4112 since
    `mark`), ends 128/16 and its Img End answers success."""
    done = c.wait_image_status(128, None, image_id, JOB)
    assert done.pair == (128, 16) and done.pct == 100, done
    pairs = [ImageStatus(p.payload).pair for p in c.history[mark:] if p.code == 256]
    assert (96, 320) in pairs and not any(p[0] == 4112 for p in pairs), pairs
    end = c.command(1281, struct.pack(">H", image_id))
    assert end.code == 0 and end.payload == b"\x01", end


def drum_and_carriage_lines_refused_while_a_plot_holds_them(exe):
    with road(exe) as (fw, c):
        flushed(c)
        c.watch_prompts()
        # An image job: its plot holds the drum and the carriage from the
        # plate's load to its unload.
        mark = c.mark()
        assert c.command(1280, img_start(41, 1, PLATE + LONG_JOB)).code == 0
        c.wait_image_status(48, 368, 41, JOB)
        assert c.command(1282, img_params(41)).code == 0
        c.wait_image_status(80, 304, 41, JOB)
        holding_lines_refused(fw, "image job")
        job_ends_whole(c, mark, 41)
        # A workstation's plot of a plate loaded on its own.
        engine_free(fw)
        plate_on_drum(c)
        mark = c.mark()
        assert c.command(1343, long_pattern(5, 42)).code == 0
        c.wait_image_status(80, 304, 42, JOB)
        holding_lines_refused(fw, "link plot")
        # Nor does the workstation's own carriage and drum commands: "Car
        # Move" (to 300 mm at the top speed), "Car Home", "Car Away", "Drum
        # Init", "Drum Move", "Drum Spin", "Drum Stop", "Drum Idle"; "Car Move
        # End" is answered as ever.
        for code, payload in ((20, struct.pack(">BBHi", 0, 0, 0, 300000)), (1315, b""), (1316, b""), (1309, b""),
                              (1310, struct.pack(">ihB", 9000, 500, 1)), (1311, struct.pack(">h", 500)),
                              (1312, b""), (1313, b"")):
            assert error_code(c.command(code, payload)) == BUSY, code
        assert c.command(21).code == 0
        c.wait_image_status(128, None, 42, JOB)
        pairs = told_its_end(c, 42, mark)
        assert pairs[-2:] == [(96, 320), (128, 320)], pairs
        assert plot_end(c, 42).code == 0
        # Once the plot has ended the console drives the drum again.
        engine_free(fw)
        out, done = fw.command("drum spin 50", timeout=STEP)
        assert done, out
        assert abs(abs(drum_velocity(fw)) - 50) < 0.5


# The console's lines that take the plate off or clear it: refused under an
# image job with its image task's 38204 and under a workstation's plot with
# the plot sequence's 38122; the plate stays on the drum.
JOB_BUSY = 38204  # "Image task is busy"
PLATE_LINES = ("engine release", "loaded force none")


def plate_lines_refused(fw, code, what):
    for line in PLATE_LINES:
        out, done = fw.command(line, timeout=STEP)
        assert not done and "*** Command Failed: %d" % code in out, (what, line, out)
    out, done = fw.command("loaded", timeout=STEP)
    assert done and "Drum is LOADED" in out, (what, out)


def plate_lines_refused_while_a_job_or_a_plot_holds_the_plate(exe):
    with road(exe) as (fw, c):
        flushed(c)
        c.watch_prompts()
        mark = c.mark()
        assert c.command(1280, img_start(43, 1, PLATE + LONG_JOB)).code == 0
        c.wait_image_status(48, 368, 43, JOB)
        assert c.command(1282, img_params(43)).code == 0
        c.wait_image_status(80, 304, 43, JOB)
        plate_lines_refused(fw, JOB_BUSY, "image job")
        job_ends_whole(c, mark, 43)
        # A workstation's plot of a plate loaded on its own, and the next
        # plot of that plate after it.
        engine_free(fw)
        plate_on_drum(c)
        for image_id in (44, 45):
            mark = c.mark()
            assert c.command(1343, long_pattern(5, image_id)).code == 0, image_id
            c.wait_image_status(80, 304, image_id, JOB)
            if image_id == 44:
                plate_lines_refused(fw, BUSY, "link plot")
            c.wait_image_status(128, None, image_id, JOB)
            pairs = told_its_end(c, image_id, mark)
            assert pairs[-2:] == [(96, 320), (128, 320)], pairs
            assert plot_end(c, image_id).code == 0
            engine_free(fw)


if __name__ == "__main__":
    run_tests([flush_asked_from_both_ends, unload_refused_while_a_plot_images_the_plate,
               drum_and_carriage_lines_refused_while_a_plot_holds_them,
               plate_lines_refused_while_a_job_or_a_plot_holds_the_plate])
