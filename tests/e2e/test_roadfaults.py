"""The fault roads of a plate job over the workstation link: a processor
suspend answered with "Resume" (the job goes on and completes) and with
"Release" (the request fails, the image shows its error, "Img End" ends
it at once with the error), the processor's failure forced at the
console; a load request the scheduler refuses, which main image control
puts to the operator as an image suspend before the image fails; a suspend
prompt the workstation removes without an answer (button code 0), which
comes back until it is answered; and a plot stopped at the console under
the job, its suspend answered "Eject": "Img End" ends the failed image at
once, its cancel takes the plate off and the next job runs; and the ends a
workstation asks for, told with no stray error after them: a flush while
a load waits behind the job, an "Img Cancel" sent with the "Img Start"
that unloads an instance's plate (then "Img Params" and "Img Cancel" of
the ended image refused), and a console `plot reset` under a
flush's cancel."""
import struct
import time

from harness import run_tests
from plateroad import (JOB, PATTERN, PLATE, STEP, build_packet, device_state, encode_frame, error_code, flushed,
                       image_status, img_params, img_start, prompt_gone, road, run_job, shown_prompt)
from wsclient import parse_error_payload, tlv

IMAGE = 0x41
FAIL = 'engine fail "Engine Load: Preparing for load"'


def suspended_load(fw, c):
    """Starts the image with the engine's load set to fail: the processor
    suspends and asks the operator; its prompt's id and buttons."""
    out, done = fw.command(FAIL)
    assert done, out
    flushed(c)
    c.drop(260)
    r = c.command(1280, img_start(IMAGE, 1, PLATE + PATTERN))
    assert r.code == 0 and len(r.payload) == 1, r
    assert c.wait_image_status(48, 64, IMAGE).flags == 1
    suspended = c.wait_image_status(4096, 336, IMAGE, STEP)
    assert suspended.payload == struct.pack(">HHHBBI", IMAGE, 4096, 336, 0, 1, 0), suspended
    c.wait_unsolicited(1, lambda p: p.payload == b"\x05", STEP)
    prompt_id, info = shown_prompt(c, 267)
    assert {"Resume", "Release"} <= set(info["buttons"]), info
    # A media suspend names the scheduler's media instance and the image.
    instance, image_id = struct.unpack(">HH", info["data"])
    assert image_id == IMAGE and instance != 0, info
    assert c.prompt_message(prompt_id)["code"] == 40214
    # What the queries say agrees with what came unsolicited.
    assert image_status(c, IMAGE).payload == suspended.payload
    assert device_state(c) == b"\x05"
    assert prompt_id in c.prompt_ids()
    return prompt_id


def resume_goes_on(exe):
    with road(exe) as (fw, c):
        prompt_id = suspended_load(fw, c)
        out, done = fw.command("engine fail clear")
        assert done, out
        r = c.press(prompt_id, "Resume")
        assert r.code == 0 and r.payload == b"", r
        prompt_gone(c, prompt_id)
        # The pair saved at the suspend comes back.
        assert c.wait_image_status(48, 64, IMAGE, STEP).flags == 1
        c.wait_unsolicited(1, lambda p: p.payload == b"\x04", STEP)
        c.wait_image_status(48, 368, IMAGE, JOB)
        assert c.command(1282, img_params(IMAGE)).code == 0
        done = c.wait_image_status(128, 16, IMAGE, JOB)
        assert done.pct == 100, done
        end = c.command(1281, struct.pack(">H", IMAGE))
        assert end.code == 0 and end.payload == b"\x01", end
        c.wait_unsolicited(1, lambda p: p.payload == b"\x01", STEP)
        assert not [p for p in c.history if p.code == 0 and parse_error_payload(p.payload)["code"] == 40214]


def release_fails_the_image(exe):
    with road(exe) as (fw, c):
        prompt_id = suspended_load(fw, c)
        r = c.press(prompt_id, "Release")
        assert r.code == 0 and r.payload == b"", r
        prompt_gone(c, prompt_id)
        # The released plate ends the request: the image shows the error,
        # and the error comes unsolicited with its class marked known.
        error = c.wait_image_status(4112, 16, IMAGE, STEP)
        assert error.image_id == IMAGE and error.retrace == 0, error
        report = c.wait_unsolicited(0, lambda p: parse_error_payload(p.payload)["code"] == 40213, STEP)
        assert report.seq == 0 and report.dst == 0x10 and report.src == 0x40, report
        e = parse_error_payload(report.payload)
        assert e["marker"] == b"\xff\xff" and e["known"] and e["cls"] == 7, e
        assert e["text"] == "Media released from the drum and removed from the machine." and e["params"] == [], e
        assert image_status(c, IMAGE).pair == (4112, 16)
        # The failed image no longer runs: "Img End" ends it at once with
        # its error (failed work is never reported as done), and nothing
        # more of it comes; its cancel frees the task by itself.
        c.wait_image_status(4112, 16, IMAGE, STEP)
        mark = c.mark()
        end = c.command(1281, struct.pack(">H", IMAGE))
        assert end.code == 0 and end.payload == report.payload, end
        assert error_code(image_status_packet(c, IMAGE)) == 39400
        c.wait_unsolicited(1, lambda p: p.payload == b"\x01", STEP)
        assert device_state(c) == b"\x01"
        task_free(c)
        assert not [p for p in c.history[mark:] if p.code == 256], c.history[mark:]


def image_status_packet(c, image_id):
    return c.status(256, struct.pack(">H", image_id))


def task_free(c):
    """Waits until "Query Img Avail" (1305) says an image task is free."""
    deadline = time.monotonic() + JOB
    while c.command(1305).payload != b"\x01":
        assert time.monotonic() < deadline, "the image task was never freed"
        time.sleep(0.2)


def refused_request_suspends_the_image(exe):
    with road(exe) as (_, c):
        flushed(c)
        c.drop(260)
        # A plate thicker than the machine takes: the scheduler refuses
        # the load with the limits as parameters.
        thick = [(32, 1, 1), (41, 1030, 2), (42, 800, 2), (30, 301, 2)]
        assert c.command(1280, img_start(IMAGE, 1, thick + PATTERN)).code == 0
        suspended = c.wait_image_status(4096, 336, IMAGE, STEP)
        assert suspended.flags == 1, suspended
        c.wait_unsolicited(1, lambda p: p.payload == b"\x05", STEP)
        prompt_id, info = shown_prompt(c, 260)
        # An image suspend names the image; nothing is on the drum, so
        # the operator can only cancel.
        assert info["data"] == struct.pack(">H", IMAGE) and list(info["buttons"]) == ["Cancel"], info
        message = c.prompt_message(prompt_id)
        assert message["code"] == 38318 and message["params"] == ["150", "300"], message
        assert device_state(c) == b"\x05" and image_status(c, IMAGE).pair == (4096, 336)
        assert c.press(prompt_id, "Cancel").code == 0
        prompt_gone(c, prompt_id)
        error = c.wait_image_status(4112, 16, IMAGE, STEP)
        report = c.wait_unsolicited(0, lambda p: parse_error_payload(p.payload)["code"] == 38318, STEP)
        assert report.seq == 0 and report.payload[2:5] == b"\xff\xff\x83", report
        e = parse_error_payload(report.payload)
        assert e["text"] == message["text"] and e["params"] == ["150", "300"], e
        assert image_status(c, IMAGE).payload == error.payload
        # "Img Cancel", then "Img End" once the cancel has completed, ends
        # it with its error as well.
        assert c.command(1283, struct.pack(">H", IMAGE)).code == 0
        c.wait_image_status(112, 80, IMAGE, STEP)
        c.wait_image_status(128, 16, IMAGE, JOB)
        end = c.command(1281, struct.pack(">H", IMAGE))
        assert end.code == 0 and end.payload == report.payload, end
        c.wait_unsolicited(1, lambda p: p.payload == b"\x01", STEP)


def dismissed_suspend_comes_back(exe):
    with road(exe) as (_, c):
        flushed(c)
        c.drop(260)
        # A plate longer than the drum: the load suspends the image.
        long_plate = [(32, 1, 1), (41, 9999, 2), (42, 800, 2), (30, 300, 2)]
        assert c.command(1280, img_start(IMAGE, 1, long_plate + PATTERN)).code == 0
        c.wait_image_status(4096, 336, IMAGE, STEP)
        first, info = shown_prompt(c, 260)
        assert list(info["buttons"]) == ["Cancel"], info
        assert c.prompt_message(first)["code"] == 40625
        # Taken away without an answer: the suspend is posted again, and the
        # machine stays held for it.
        c.drop(260)
        r = c.command(1302, bytes((first, 0)))
        assert r.code == 0 and r.payload == b"", r
        second, info = shown_prompt(c, 260)
        assert second != first and list(info["buttons"]) == ["Cancel"], info
        assert c.prompt_message(second)["code"] == 40625
        assert c.prompt_ids() == [second]
        assert device_state(c) == b"\x05" and image_status(c, IMAGE).pair == (4096, 336)
        # Answered now, the job ends its way and the next flush runs.
        assert c.press(second, "Cancel").code == 0
        prompt_gone(c, second)
        c.wait_image_status(4112, 16, IMAGE, STEP)
        assert c.command(1283, struct.pack(">H", IMAGE)).code == 0
        c.wait_image_status(128, 16, IMAGE, JOB)
        end = c.command(1281, struct.pack(">H", IMAGE))
        assert end.code == 0 and parse_error_payload(end.payload)["code"] == 40625, end
        c.wait_unsolicited(1, lambda p: p.payload == b"\x01", STEP)
        flushed(c)
        assert device_state(c) == b"\x01"


def plot_stop_under_the_job_ends_at_img_end(exe):
    with road(exe) as (fw, c):
        flushed(c)
        c.drop(260)
        # Test pattern 12 over 112 swaths: imaging long enough to be stopped.
        long_pattern = [(19, 12, 1), (7, 2400, 2), (36, 28672, 2)]
        assert c.command(1280, img_start(IMAGE, 0, PLATE + long_pattern)).code == 0
        c.wait_image_status(48, 368, IMAGE, JOB)
        assert c.command(1282, img_params(IMAGE)).code == 0
        c.wait_image_status(80, 304, IMAGE, JOB)
        out, done = fw.command("plot stop", timeout=STEP)
        assert done, out
        c.wait_image_status(4096, 336, IMAGE, STEP)
        prompt_id, info = shown_prompt(c, 260)
        assert "Eject" in info["buttons"], info
        assert c.prompt_message(prompt_id)["code"] == 38101
        assert c.press(prompt_id, "Eject").code == 0
        c.wait_image_status(4112, 16, IMAGE, STEP)
        report = c.wait_unsolicited(0, lambda p: parse_error_payload(p.payload)["code"] == 38101, STEP)
        # The status sent with the error report, then the end: answered at
        # once with the error, the id free from the answer on.
        c.wait_image_status(4112, 16, IMAGE, STEP)
        out, _ = fw.command("loaded")
        assert "Drum is LOADED" in out, out
        mark = c.mark()
        end = c.command(1281, struct.pack(">H", IMAGE))
        assert end.code == 0 and end.payload == report.payload, end
        assert error_code(image_status_packet(c, IMAGE)) == 39400
        assert error_code(c.command(1281, struct.pack(">H", IMAGE))) == 39400
        # The image's cancel takes the plate off meanwhile; its task is busy.
        assert error_code(c.command(1280, img_start(IMAGE + 1, 0, PLATE + PATTERN))) == 38202
        task_free(c)
        out, _ = fw.command("loaded")
        assert "Drum is NOT LOADED" in out, out
        assert not [p for p in c.history[mark:] if p.code == 256], c.history[mark:]
        # The next job runs to its end.
        statuses, _ = run_job(c, IMAGE + 2, PLATE + PATTERN)
        assert statuses[-1].pair == (128, 16), statuses


# Test pattern 12 over 112 swaths: imaging long enough to be met.
LONG_PATTERN = [(19, 12, 1), (7, 2400, 2), (36, 28672, 2)]


def ended_as_told(c, mark):
    """The image's status pairs (folded) and the unsolicited errors since
    the mark, in the order the device sent them."""
    seen = []
    for p in c.history[mark:]:
        if p.code == 0:
            seen.append("error %d" % parse_error_payload(p.payload)["code"])
        elif p.code == 256 and p.payload[:2] == struct.pack(">H", IMAGE):
            pair = "%d/%d" % struct.unpack(">HH", p.payload[2:6])
            if pair not in seen[-1:]:
                seen.append(pair)
    return seen


def both_sent(c, first, second):
    """Two commands in one write: the second reaches the device before the
    first can have run its course. Both answers."""
    a, b = c.next_seq(), c.next_seq()
    c.send_raw(encode_frame(build_packet(first[0], first[1], seq=a)) +
               encode_frame(build_packet(second[0], second[1], seq=b)))
    return c.wait_response(a), c.wait_response(b)


def ends_bring_no_stray_error(exe):
    load5 = tlv([(1, 5, 2), (3, 9, 1)])
    # Each order is checked to its end; what any of them was told wrongly
    # is reported together.
    wrong = []

    def told(order, expected, seen):
        if seen != expected:
            wrong.append((order, seen))

    with road(exe) as (fw, c):
        flushed(c)
        # A flush at 48/288 while instance 5's load waits behind the job:
        # the load is taken back, the image ends, and nothing else is said.
        c.drop(260)
        assert c.command(1280, img_start(IMAGE, 0, PLATE + LONG_PATTERN)).code == 0
        # The image's own load is with the scheduler once its prompt shows.
        c.wait_image_status(48, 64, IMAGE, STEP)
        c.wait_unsolicited(260, lambda p: p.payload[0] > 0, STEP)
        assert c.command(1339, load5).code == 0
        c.wait_image_status(48, 368, IMAGE, JOB)
        assert c.command(1282, img_params(IMAGE)).code == 0
        c.wait_image_status(48, 288, IMAGE, JOB)
        mark = c.mark()
        flushed(c)
        told("a flush with a load waiting", ["112/80", "128/16"], ended_as_told(c, mark))
        # Instance 5 loaded, then an image started and cancelled at once
        # (it unloads the drum's plate first): its cancel's 38321, its end,
        # and nothing after it, whether "Img End" is sent with them or later.
        for end_with_cancel in (False, True):
            assert c.command(1339, load5).code == 0
            c.wait_unsolicited(267, lambda p: p.payload == struct.pack(">HH", 5, 2), JOB)
            mark = c.mark()
            job, cancel = both_sent(c, (1280, img_start(IMAGE, 0, PLATE + PATTERN)),
                                    (1283, struct.pack(">H", IMAGE)))
            assert job.code == 0 and cancel.code == 0, (job, cancel)
            if end_with_cancel:
                assert error_code(c.command(1281, struct.pack(">H", IMAGE))) in (0, 38227)
            c.wait_image_status(128, 16, IMAGE, JOB)
            if not end_with_cancel:
                # Ended, it takes no parameters and has nothing to cancel:
                # each is answered with the refusal, nothing comes after.
                assert error_code(c.command(1282, img_params(IMAGE))) == 38203
                assert error_code(c.command(1283, struct.pack(">H", IMAGE))) == 38222
            if not end_with_cancel or image_status_packet(c, IMAGE).code == 0:
                end = c.command(1281, struct.pack(">H", IMAGE))
                assert end.code == 0 and end.payload == b"\x01", end
            # The flush after it waits for the plate the image unloaded.
            flushed(c)
            told("Img Cancel at once, Img End %s" % ("with it" if end_with_cancel else "after"),
                 ["48/64", "112/80", "error 38321", "128/16"], ended_as_told(c, mark))
        # A flush cancels the image while it images, and the console's
        # `plot reset` aborts the plot the cancel winds down: the cancel's
        # end only.
        assert c.command(1280, img_start(IMAGE, 0, PLATE + LONG_PATTERN)).code == 0
        c.wait_image_status(48, 368, IMAGE, JOB)
        assert c.command(1282, img_params(IMAGE)).code == 0
        c.wait_image_status(80, 304, IMAGE, JOB)
        mark = c.mark()
        assert c.command(17).payload == b"\x01"
        c.wait_image_status(112, 80, IMAGE, STEP)
        out, done = fw.command("plot reset", timeout=STEP)
        assert done, out
        c.wait_unsolicited(257, lambda p: p.payload == bytes.fromhex("020160"), JOB)
        told("plot reset under a flush", ["112/80", "128/16"], ended_as_told(c, mark))
        assert c.command(18).code == 0
        assert not wrong, wrong


if __name__ == "__main__":
    run_tests([resume_goes_on, release_fails_the_image, refused_request_suspends_the_image,
               dismissed_suspend_comes_back, plot_stop_under_the_job_ends_at_img_end, ends_bring_no_stray_error])
