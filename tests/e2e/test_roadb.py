"""The direct road over the workstation link on the default machine: the
workstation loads a plate under its own media instance, plots a test
pattern on it, unloads it, and sees each media state (267) and image status
(256) on the way; the refusals of a wrong instance, an empty drum and a tag
combination the plot does not take; a failed load that stays failed until
its "Media Load End"; an instance whose plate another road takes off the
drum (the console's unload, an image job's start) is told so and let go."""
import struct

from harness import run_tests
from plateroad import (JOB, PATTERN, PLATE, STEP, error_code, flushed, folded, img_start, plate_on_drum, road,
                       shown_prompt)
from wsclient import ImageStatus, parse_error_payload, tlv

IMAGE = 7


def media(instance, state):
    return struct.pack(">HH", instance, state)


def states_of(c, instance):
    return [struct.unpack(">H", p.payload[2:])[0] for p in c.history
            if p.code == 267 and p.payload[:2] == struct.pack(">H", instance)]


def load(instance):
    return tlv([(1, instance, 2), (3, 9, 1)])


def instance_only(instance):
    return tlv([(1, instance, 2)])


# Master test pattern (flag word 0xBF): one inch of mainscan at 2400 dpi by
# 10 mm of subscan, pattern 12; a status each 500 ms while it plots.
def pattern(instance, extra=()):
    return tlv([(1, instance, 2), (2, IMAGE, 2), (25, 2400, 2), (26, 2400, 2), (27, 25400, 4), (28, 10000, 4),
                (19, 12, 2), (23, 500, 2), *extra])


# Where the protocol version changes the road: from version 39 on, the
# image id of a plot stays known after its "Plot End".
VERSIONS = [(38, False), (76, True)]


def load_plot_unload(exe):
    for version, id_kept in VERSIONS:
        load_plot_unload_at(exe, version, id_kept)


def load_plot_unload_at(exe, version, id_kept):
    with road(exe, version=version) as (_, c):
        flushed(c)
        c.watch_prompts()
        r = c.command(1339, load(5))
        assert r.code == 0 and r.payload == b"", r
        assert c.wait_unsolicited(267, lambda p: p.payload == media(5, 1), STEP)
        c.wait_unsolicited(267, lambda p: p.payload == media(5, 2), JOB)
        # The drum holds instance 5: not loaded twice.
        assert error_code(c.command(1339, load(5))) == 39448
        assert c.command(1340, instance_only(5)).code == 0
        c.wait_unsolicited(267, lambda p: p.payload == media(5, 3), STEP)
        # Another instance than the drum's, a tag the test pattern does
        # not take: refused, and no image task stays reserved.
        assert error_code(c.command(1343, pattern(6))) == 39448
        assert error_code(c.command(1343, pattern(5, [(33, 1, 4)]))) == 39457
        assert c.command(1305).payload == b"\x01"
        mark = c.mark()
        r = c.command(1343, pattern(5))
        assert r.code == 0 and r.payload == b"", r
        done = c.wait_image_status(128, None, IMAGE, JOB)
        statuses = [ImageStatus(p.payload) for p in c.history[mark:] if p.code == 256]
        # A test pattern has no data to wait for (no 64/288).
        assert folded(statuses) == [(48, 304), (80, 304), (96, 320), (128, 320)], folded(statuses)
        assert done.pct == 100 and done.flags == 0, done
        assert c.status(256, struct.pack(">H", IMAGE)).payload == done.payload
        imaging = [s.pct for s in statuses if s.pair == (80, 304)]
        assert imaging and imaging == sorted(imaging), imaging
        assert c.command(1344, tlv([(2, IMAGE, 2)])).code == 0
        after = c.status(256, struct.pack(">H", IMAGE))
        if id_kept:
            assert after.code == 0 and after.payload == struct.pack(">H", IMAGE) + bytes(10), (version, after)
        else:
            assert error_code(after) == 39400, (version, after)
        # Only the drum's instance unloads.
        assert error_code(c.command(1341, instance_only(6))) == 39448
        assert c.command(1341, instance_only(5)).code == 0
        c.wait_unsolicited(267, lambda p: p.payload == media(5, 5), JOB)
        assert c.command(1342, instance_only(5)).code == 0
        assert error_code(c.command(1342, instance_only(5))) == 39448
        # No processor of this build reports the start of an unload
        # (UNLOADING), so the record goes from 3 to 5.
        assert states_of(c, 5) == [1, 2, 3, 5], states_of(c, 5)
        # The operator was asked for the plate and to take it away.
        messages = [code for code in c.prompts.values() if code is not None]
        assert 39405 in messages and set(messages) <= {39404, 39405}, c.prompts
        assert c.prompt_ids() == []
        # Nothing on the drum now.
        assert error_code(c.command(1343, pattern(5))) == 39448
        assert error_code(c.command(1341, instance_only(5))) == 38357


def failed_load_stays_until_its_end(exe):
    with road(exe) as (fw, c):
        flushed(c)
        out, done = fw.command('engine fail "Engine Load: Preparing for load"')
        assert done, out
        c.drop(260)
        assert c.command(1339, load(9)).code == 0
        c.wait_unsolicited(267, lambda p: p.payload == media(9, 1), STEP)
        prompt_id, info = shown_prompt(c, 267)
        # A media suspend names the workstation's instance (no image).
        assert info["data"] == struct.pack(">HH", 9, 0), info
        assert c.prompt_message(prompt_id)["code"] == 40214
        assert c.press(prompt_id, "Release").code == 0
        c.wait_unsolicited(267, lambda p: p.payload == media(9, 6), STEP)
        assert states_of(c, 9) == [1, 6], states_of(c, 9)
        # The failure's details, by "Query Error." of type 267.
        e = parse_error_payload(c.command(1318, struct.pack(">H", 267)).payload)
        assert e["code"] == 40213, e
        # An unload is no way out of a failed load, its End is: the
        # record is gone after it.
        assert error_code(c.command(1341, instance_only(9))) == 39424
        assert states_of(c, 9) == [1, 6]
        assert c.command(1340, instance_only(9)).code == 0
        assert error_code(c.command(1340, instance_only(9))) == 39448


def instance_unloaded_by_another_road(exe):
    """Instance 5 loaded and its load ended, then its plate taken off by the
    console's `unload`, by an image job whose start unloads the drum's
    plate before it loads its own, or by `loaded force none` on an idle
    machine: the instance hears 267 state 5, as its
    own unload would end it, and is gone; its commands answer as for an
    instance whose plate is off the drum."""
    with road(exe) as (fw, c):
        flushed(c)
        for way in ("console unload", "image start", "loaded force none"):
            plate_on_drum(c, 5)
            mark = c.mark()
            if way == "console unload":
                out, done = fw.command("unload", timeout=STEP)
                assert done, (way, out)
            elif way == "loaded force none":
                # Taken off on an idle machine: told at once, not at some
                # later pass of the scheduler.
                fw.command("access field")
                out, done = fw.command(way)
                assert done, (way, out)
                c.wait_unsolicited(267, lambda p: p.payload == media(5, 5), 10.0)
            else:
                assert c.command(1280, img_start(IMAGE, 0, PLATE + PATTERN)).code == 0
            if way != "loaded force none":
                c.wait_unsolicited(267, lambda p: p.payload == media(5, 5), JOB)
            if way == "image start":
                # The image goes on with its own plate; its cancel takes that off too.
                c.wait_image_status(48, 368, IMAGE, JOB)
                assert c.command(1283, struct.pack(">H", IMAGE)).code == 0
                c.wait_image_status(128, 16, IMAGE, JOB)
                assert c.command(1281, struct.pack(">H", IMAGE)).code == 0
            assert [p.payload for p in c.history[mark:] if p.code == 267] == [media(5, 5)], way
            assert error_code(c.command(1341, instance_only(5))) == 38357, way
            assert error_code(c.command(1342, instance_only(5))) == 39448, way
            assert error_code(c.command(1340, instance_only(5))) == 39448, way
            assert [p.payload for p in c.history[mark:] if p.code == 267] == [media(5, 5)], way
            flushed(c)


if __name__ == "__main__":
    run_tests([load_plot_unload, failed_load_stays_until_its_end, instance_unloaded_by_another_road])
