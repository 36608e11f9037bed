"""Media requests in the orders that once left a job or a flush waiting for
ever, over the workstation link on the default machine: a load asked while
the console's `image flush` clears a plot's plate is refused and the flush
ends with its result line; an image job started behind a second instance's
load takes the drum (the waiting load is taken back, its instance told) and
images its plate to the end; the drum's instance unloads while a second
load waits behind its plate, which then loads. On a machine with the
autoloader and the MCU a flush takes back a second instance's load that
waits behind the drum's plate (its plate on the load table is asked off),
and a flush of two images from a bay booked empty cancels their loads
without telling the workstation of a failed cancel."""
import struct
import time

from harness import run_tests
from plateroad import JOB, PATTERN, PLATE, STEP, error_code, flushed, img_start, long_pattern, plate_on_drum, road
from wsclient import img_params, tlv

PLOT = 80
IMAGE = 11


def media(instance, state):
    return struct.pack(">HH", instance, state)


def load(instance):
    return tlv([(1, instance, 2), (3, 9, 1)])


def instance_only(instance):
    return tlv([(1, instance, 2)])


def load_during_console_flush(exe):
    """A link plot imaging, a console `image flush`, then the workstation's
    tidy-up and a Media Load Start of another instance: the load is refused
    39424, the flush prints its result, instance 5 hears its plate leave."""
    with road(exe) as (fw, c):
        flushed(c)
        plate_on_drum(c, 5)
        assert c.command(1343, long_pattern(5, PLOT), timeout=STEP).code == 0
        c.wait_image_status(80, 304, PLOT, JOB)
        fw.line("image flush")
        c.wait_image_status(128, 16, PLOT, JOB)
        c.command(1344, tlv([(2, PLOT, 2)]), timeout=STEP)
        c.command(1341, instance_only(5))
        c.command(1342, instance_only(5))
        assert error_code(c.command(1339, load(6))) == 39424
        found, before = fw.expect_any(["*** Command Complete", "*** Command Failed"], JOB)
        assert found.endswith("Complete"), before
        c.wait_unsolicited(267, lambda p: p.payload == media(5, 5), JOB)
        out, done = fw.command("image flush end", timeout=STEP)
        assert done, out
        flushed(c)


def image_behind_a_second_load(exe):
    """Instance 5 loaded and its load ended, instance 6 loaded behind it,
    and 2 s on an image job: 5 hears state 5, 6 state 6 (its load taken
    back), and the image runs to 128/16."""
    with road(exe) as (fw, c):
        flushed(c)
        plate_on_drum(c, 5)
        assert c.command(1339, load(6)).code == 0
        c.wait_unsolicited(267, lambda p: p.payload == media(6, 1), STEP)
        assert c.command(1280, img_start(IMAGE, 0, PLATE + PATTERN)).code == 0
        c.wait_image_status(48, 368, IMAGE, JOB)
        assert c.command(1282, img_params(IMAGE)).code == 0
        done = c.wait_image_status(128, 16, IMAGE, JOB)
        assert done.pct == 100, done
        assert c.command(1281, struct.pack(">H", IMAGE)).code == 0
        states = [p.payload for p in c.history if p.code == 267]
        assert media(5, 5) in states and media(6, 6) in states, states
        flushed(c)


def plate_change(exe):
    """Instance 5's plate on the drum and instance 6's load waiting behind
    it: Media Unload Start 5 is taken, 5 hears state 5 and only then does 6
    load (state 2)."""
    with road(exe) as (fw, c):
        flushed(c)
        plate_on_drum(c, 5)
        assert c.command(1339, load(6)).code == 0
        c.wait_unsolicited(267, lambda p: p.payload == media(6, 1), STEP)
        fw.expect("Load command queued\n", STEP)
        assert c.command(1341, instance_only(5)).code == 0
        c.wait_unsolicited(267, lambda p: p.payload == media(5, 5), JOB)
        assert c.command(1342, instance_only(5)).code == 0
        c.wait_unsolicited(267, lambda p: p.payload == media(6, 2), JOB)
        states = [p.payload for p in c.history if p.code == 267]
        assert states.index(media(5, 5)) < states.index(media(6, 2)), states
        assert c.command(1340, instance_only(6)).code == 0
        flushed(c)


def flush_behind_a_second_load(exe):
    """Autoloader and MCU: instance 6 loaded and its load ended, instance 7
    loaded behind it (its plate carried to the load table's edge), then a
    flush: the flush takes 7's load back, the load table asks for its plate
    to be taken off (40507) and, answered Media Removed, the flush
    completes."""
    with road(exe, ("autoloader", "mcu")) as (fw, c):
        for line in ("verbose user level srv", "verbose level srv all MDH"):
            out, done = fw.command(line, STEP)
            assert done, (line, out)
        flushed(c)
        c.watch_prompts()
        plate_on_drum(c, 6)
        assert c.command(1339, load(7)).code == 0
        c.wait_unsolicited(267, lambda p: p.payload == media(7, 1), STEP)
        fw.expect("(ID:7) Load table move to the table edge\n", JOB)
        assert c.command(17).payload == b"\x01"
        shown = c.wait_unsolicited(260, lambda p: p.payload[0] > 0, JOB)
        prompt_id = shown.payload[2]
        assert c.prompt_message(prompt_id)["code"] == 40507
        assert c.press(prompt_id, "Media Removed").code == 0
        c.wait_unsolicited(257, lambda p: p.payload == bytes.fromhex("020160"), JOB)
        assert c.command(18).code == 0


# 38315 "Cancel command failed, ...": told of a cancel that found nothing.
CANCEL_NONE = 38315


def empty_bay_flush(exe):
    """Autoloader and MCU: bay 3 booked empty, two "Img Start"s from it and
    a "Flush Start" 50 ms on, ten times over: every flush completes, and
    the loads the flush cancels (one of them failing for want of a plate
    meanwhile) never tell the workstation that a cancel failed."""
    with road(exe, ("autoloader", "mcu")) as (fw, c):
        out, done = fw.command("bay 3 load 0 m 1030 s 800 t 300 mi 1", STEP)
        assert done, out
        flushed(c)
        for n in range(10):
            mark = c.mark()
            for image in (1, 2):
                assert c.command(1280, img_start(image, 0, PLATE + PATTERN + [(49, 3, 1)])).code == 0, (n, image)
            time.sleep(0.05)
            assert c.command(17).payload == b"\x01", n
            c.wait_unsolicited(257, lambda p: p.payload == bytes.fromhex("020160"), JOB)
            assert c.command(18).code == 0, n
            c.drop(257)
            c.drop(1)
            errors = [struct.unpack(">H", p.payload[:2])[0] for p in c.history[mark:] if p.kind == 3 and p.code == 0]
            assert CANCEL_NONE not in errors, (n, errors)


if __name__ == "__main__":
    run_tests([load_during_console_flush, image_behind_a_second_load, plate_change, flush_behind_a_second_load,
               empty_bay_flush])
