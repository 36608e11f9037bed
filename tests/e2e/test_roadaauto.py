"""A plate job over the workstation link on a machine with the autoloader
and the MCU: the plate comes from a cassette bay, the unload goes over the
unload table and the ejector; no operator prompt on the way. A job from a
bay started while a workstation's plot images the plate on the drum waits
for that plot, then runs."""
import struct
import threading

from harness import names_code, run_tests
from plateroad import (JOB, PATTERN, PLATE, STEP, check_plot, flush, flushed, folded, image_status, long_pattern,
                       plate_on_drum, plot_end, prompts_since, road, run_job, statuses_of, told_its_end)
from wsclient import error_code, img_params, img_start, parse_error_payload

IMAGE = 0x51
BAY = [(49, 1, 1)]

# The image status pairs of the whole job in their order. The processors
# report picking and grabbing the plate; fetching, slipsheets and the steps
# of the unload may come between, and nothing else may.
ORDER = [(48, 64), (48, 32), (48, 48), (48, 224), (48, 240), (48, 368), (48, 288), (80, 304), (96, 320),
         (96, 80), (96, 112), (96, 96), (96, 256), (128, 16)]
REQUIRED = [(48, 64), (48, 32), (48, 48), (48, 368), (48, 288), (80, 304), (96, 320), (128, 16)]


def in_order(pairs, order):
    at = 0
    for pair in pairs:
        assert pair in order[at:], (pair, pairs)
        at = order.index(pair, at) + 1


def road_a_autoloader(exe):
    with road(exe, ("autoloader", "mcu")) as (fw, c):
        # The operator fills bay 1 with plates of slot 1's medium.
        for line in ("bay 1 load 10 m 1030 s 800 t 300 mi 1", "verbose user level srv",
                     "verbose level srv all MDH"):
            out, done = fw.command(line, STEP)
            assert done, (line, out)
        flush(c)
        c.watch_prompts()
        statuses, mark = run_job(c, IMAGE, PLATE + PATTERN + BAY)
        pairs = folded(statuses)
        in_order(pairs, ORDER)
        assert [p for p in pairs if p in REQUIRED] == REQUIRED, pairs
        check_plot(statuses)
        posted, shown = prompts_since(c, mark)
        assert not posted and not shown, posted
        # The console runs behind the link: on a loaded host the devices'
        # step lines can come after the image's end. Each is waited for,
        # in the order the unload runs them.
        for step in ("Unload media to unload table", "Unload table move to eject position",
                     "Ejector eject plate into processor"):
            fw.expect("(ID:%d) %s\n" % (IMAGE, step), STEP)


def bay_loads_beside_the_job(exe):
    """The operator refills bays 2 to 4, one after the other and over and
    over, for as long as a job from bay 1 runs over the link: the bay loads'
    media checks and the job's processors look their media up at the same
    time, and each must get its own answer."""
    with road(exe, ("autoloader", "mcu")) as (fw, c):
        out, done = fw.command("bay 1 load 10 m 1030 s 800 t 300 mi 1", STEP)
        assert done, out
        flushed(c)
        c.watch_prompts()
        job = {}

        def image():
            try:
                job["statuses"], job["mark"] = run_job(c, IMAGE, PLATE + PATTERN + BAY)
            except BaseException as e:  # noqa: BLE001 - reported by the loop below
                job["error"] = e

        runner = threading.Thread(target=image, daemon=True)
        start = len(fw.output)
        runner.start()
        loads = 0
        while runner.is_alive():
            bay = 2 + loads % 3
            fw.line("bay %d load 10 m 1030 s 800 t 300 mi 1" % bay)
            # A suspended command waits for the operator: stop at once.
            found, out = fw.expect_any(["*** Command Complete", "*** Command Failed", "**** Suspended"], STEP)
            out += found + fw.expect("\n", STEP)
            loads += 1
            assert not names_code(out, 40738), (loads, out)
            assert found == "*** Command Complete", (loads, out)
            assert "Suspended:" not in fw.output[start:], fw.output[start:]
        runner.join()
        assert "error" not in job, job.get("error")
        assert loads >= 3, loads
        assert "Suspended:" not in fw.output[start:], fw.output[start:]
        assert folded(job["statuses"])[-1] == (128, 16), folded(job["statuses"])
        posted, shown = prompts_since(c, job["mark"])
        assert not posted and not shown, posted


# 38204 "Image task is busy": a start naming an id that an image holds.
HELD = 38204


def one_id_one_image(exe):
    """With three image tasks nothing else stops a second start of an id: a
    Plot Start, Img Start or Group Start naming an id that a plot, then an
    image job, holds is refused at once, and the id names the first image
    alone. The id kept after Plot End names no image: an Img Start takes it,
    and its queries and commands reach the new image."""
    with road(exe, ("autoloader", "mcu")) as (fw, c):
        flushed(c)
        plate_on_drum(c)
        starts = {
            "Plot Start": (1343, long_pattern(5, 9)),
            "Img Start": (1280, img_start(9, 0, PLATE + PATTERN)),
            # group 1, one image: id 9, head 1, plate 1
            "Group Start": (1321, struct.pack(">HBBBHBB", 1, 1, 4, 13, 9, 1, 1)),
        }
        r = c.command(*starts["Plot Start"])
        assert r.code == 0, r
        plotting = image_status(c, 9)
        assert plotting.status in (48, 64, 80), plotting
        for name, (code, payload) in starts.items():
            assert error_code(c.command(code, payload, timeout=STEP)) == HELD, name
        assert image_status(c, 9).status in (48, 64, 80, 96, 128), "the plot's image left the id"
        assert plot_end(c, 9).code == 0
        kept = image_status(c, 9)
        assert kept.pair == (0, 0), kept
        r = c.command(*starts["Img Start"])
        assert r.code == 0, r
        # Started (waiting, when the ended plot still winds down), with its
        # parameters pending: the image job's status, not the kept 0/0.
        job = image_status(c, 9)
        assert job.status == 48 and job.flags & 1, job
        for name, (code, payload) in starts.items():
            assert error_code(c.command(code, payload, timeout=STEP)) == HELD, name
        assert image_status(c, 9).status in (48, 112, 128, 4096), "the image job left the id"
        assert c.command(1283, struct.pack(">H", 9)).code == 0, "Img Cancel did not reach the image job"


def bay_job_waits_for_a_link_plot(exe):
    """The job's load would first take off the plate a workstation's plot
    images (an instance of its own, no image's): the job waits at 48/64,
    neither suspended nor in error, while the plot images that plate whole;
    once the plot has ended it takes the plate off, loads its own from bay 1
    and runs to 128/16."""
    with road(exe, ("autoloader", "mcu")) as (fw, c):
        out, done = fw.command("bay 1 load 10 m 1030 s 800 t 300 mi 1", STEP)
        assert done, out
        flushed(c)
        c.watch_prompts()
        plate_on_drum(c)
        mark = c.mark()
        assert c.command(1343, long_pattern(5, 42)).code == 0
        c.wait_image_status(80, 304, 42, JOB)
        job = c.mark()
        r = c.command(1280, img_start(IMAGE, 0, PLATE + PATTERN + BAY))
        assert r.code == 0, r
        assert c.command(1282, img_params(IMAGE)).code == 0
        c.wait_image_status(128, None, 42, JOB)
        pairs = told_its_end(c, 42, mark)
        assert pairs[-2:] == [(96, 320), (128, 320)], pairs
        assert folded(statuses_of(c, IMAGE, job)) == [(48, 64)], statuses_of(c, IMAGE, job)
        assert plot_end(c, 42).code == 0
        done = c.wait_image_status(128, None, IMAGE, JOB)
        assert done.pair == (128, 16) and done.pct == 100, done
        pairs = folded(statuses_of(c, IMAGE, job))
        assert not any(p[0] in (4096, 4112) for p in pairs), pairs
        end = c.command(1281, struct.pack(">H", IMAGE))
        assert end.code == 0 and end.payload == b"\x01", end
        errors = [parse_error_payload(p.payload)["code"] for p in c.history[job:] if p.code == 0]
        assert errors == [], errors
        posted, shown = prompts_since(c, job)
        assert not posted and not shown, posted


if __name__ == "__main__":
    run_tests([road_a_autoloader, bay_loads_beside_the_job, one_id_one_image, bay_job_waits_for_a_link_plot])
