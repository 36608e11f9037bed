"""The console's developer command "plot reset" ends the run it resets as a
stopped run ends, and gives back what the run held: an image job's plot
fails with 38101 "Plot has been aborted" (the job suspends, takes its
error and a flush completes after it); the drum's callback slots of link
plots reset one after the other are free again for the next plot; the
pattern generator of a console plot reset under a refused link plot is
free for the next link plot."""
import struct

from harness import run_tests
from plateroad import (JOB, PATTERN, PLATE, STEP, engine_free, flushed, long_pattern, plate_on_drum, plot_end,
                       prompt_gone, road, shown_prompt, statuses_of, told_its_end)
from wsclient import ImageStatus, error_code, img_params, img_start, parse_error_payload


def errors_since(c, mark):
    return [parse_error_payload(p.payload)["code"] for p in c.history[mark:] if p.code == 0]


def first_status(c, image_id, wanted, timeout):
    """The image's first status not taken yet that `wanted` accepts."""
    def match(p):
        if len(p.payload) != 12:
            return False
        s = ImageStatus(p.payload)
        return s.image_id == image_id and wanted(s)
    return ImageStatus(c.wait_unsolicited(256, match, timeout).payload)


def ended(s):
    return s.status in (128, 4112)


def images_after(fw, c, image_id):
    """A link plot on the drum's plate that images to its end (96/320,
    then 128/320), and its Plot End. A plot refused at its start (4112)
    fails at once, with the errors it was told."""
    engine_free(fw)
    mark = c.mark()
    assert c.command(1343, long_pattern(5, image_id)).code == 0
    end = first_status(c, image_id, ended, JOB)
    assert end.status == 128, (end, errors_since(c, mark))
    pairs = told_its_end(c, image_id, mark)
    assert pairs[-2:] == [(96, 320), (128, 320)], pairs
    assert plot_end(c, image_id).code == 0
    return mark


def reset_ends_an_image_jobs_plot(exe):
    with road(exe) as (fw, c):
        flushed(c)
        c.watch_prompts()
        for at, image_id in (((48, 288), 0x51), ((80, 304), 0x52)):
            mark = c.mark()
            assert c.command(1280, img_start(image_id, 1, PLATE + PATTERN)).code == 0
            c.wait_image_status(48, 368, image_id, JOB)
            assert c.command(1282, img_params(image_id)).code == 0
            c.wait_image_status(at[0], at[1], image_id, JOB)
            out, done = fw.command("plot reset")
            assert done, out
            # The job hears its plot ended: it suspends with the error.
            prompt_id, _ = shown_prompt(c, 260)
            assert c.prompt_message(prompt_id)["code"] == 38101
            assert c.press(prompt_id, "Eject").code == 0
            prompt_gone(c, prompt_id)
            c.wait_image_status(4112, 16, image_id, STEP)
            report = c.wait_unsolicited(0, lambda p: parse_error_payload(p.payload)["code"] == 38101, STEP)
            # Its cancel is heard (no 38139 "no sequence in progress") and
            # it ends with the error it took.
            assert c.command(1283, struct.pack(">H", image_id)).code == 0
            c.wait_image_status(112, 80, image_id, STEP)
            c.wait_image_status(128, 16, image_id, JOB)
            end = c.command(1281, struct.pack(">H", image_id))
            assert end.code == 0 and end.payload == report.payload, end
            pairs = [s.pair for s in statuses_of(c, image_id, mark)]
            assert (96, 320) not in pairs and (128, 320) not in pairs, pairs
            assert not [p for p in c.history[mark:] if p.code == 0 and
                        parse_error_payload(p.payload)["code"] == 38139]
            # The machine takes the next flush to its end.
            flushed(c)


def resets_give_the_drum_callback_back(exe):
    with road(exe) as (fw, c):
        flushed(c)
        plate_on_drum(c)
        for image_id in (0x61, 0x62, 0x63):
            engine_free(fw)
            mark = c.mark()
            assert c.command(1343, long_pattern(5, image_id)).code == 0
            # A drum callback slot a reset kept refuses the plot (37717 once
            # all three are kept, 38135 before): it ends rather than images.
            at = first_status(c, image_id, lambda s: s.pair == (80, 304) or ended(s), JOB)
            assert at.pair == (80, 304), (at, errors_since(c, mark))
            out, done = fw.command("plot reset")
            assert done, out
            c.wait_image_status(128, 16, image_id, STEP)
            assert plot_end(c, image_id).code == 0
        mark = images_after(fw, c, 0x64)
        errors = errors_since(c, mark)
        assert 37717 not in errors and 38135 not in errors, errors


def plate_and_plot_messages(fw, c):
    """A flushed machine with a plate on the drum, the plot controller's
    messages shown on the console."""
    flushed(c)
    plate_on_drum(c)
    for line in ("verbose user level srv", "verbose level srv all MPC"):
        out, done = fw.command(line)
        assert done, (line, out)


def reset_gives_the_pattern_generator_back(exe):
    with road(exe) as (fw, c):
        plate_and_plot_messages(fw, c)
        # The whole plate: its test pattern is still being generated when the
        # plot images, and a reset then must stop the generator.
        fw.line("plot pattern 12")
        fw.expect("Plot: Imaging in progress\n", timeout=STEP)
        # A link plot refused while the console's plot holds the engine.
        assert c.command(1343, long_pattern(5, 0x71)).code == 0
        c.wait_image_status(4112, 16, 0x71, STEP)
        assert plot_end(c, 0x71).code == 0
        # The console's plot fails as a stopped plot does; then the reset completes.
        out, done = fw.command("plot reset")
        assert not done and "*** Command Failed: 38101" in out, out
        fw.expect("*** Command Complete", STEP)
        mark = images_after(fw, c, 0x72)
        assert 46610 not in errors_since(c, mark)


def reset_answers_once_the_plot_it_ends_is_stopped(exe):
    """"plot reset" under a link plot at its imaging, with a console plot
    typed in the same write: the reset answers only once what the link plot
    held has stopped, so the console plot never finds the pattern generator
    busy (46610) nor meets a late stop of the reset plot's carriage or head
    (38135): each images its plate to its end."""
    with road(exe) as (fw, c):
        plate_and_plot_messages(fw, c)
        # One round: a smoke test of the whole firmware. The fault this once
        # caught one time in four (the reset's late stops reaching the next
        # plot) is held every time on the virtual clock by
        # MonitorPlotTest.PlotResetAndAPlotInOneWriteFindEverythingFree.
        for image_id in (0x81,):
            engine_free(fw)
            mark = c.mark()
            assert c.command(1343, long_pattern(5, image_id)).code == 0
            at = first_status(c, image_id, lambda s: s.pair == (80, 304) or ended(s), JOB)
            assert at.pair == (80, 304), (image_id, at, errors_since(c, mark))
            fw.send("plot reset\rplot pattern 12 10 100\r")
            found, before = fw.expect_any(["*** Command Complete", "*** Command Failed"], STEP)
            assert found.endswith("Complete"), (image_id, before + found + fw.expect("\n"))
            found, run = fw.expect_any(["*** Command Complete", "*** Command Failed"], JOB)
            if found.endswith("Failed"):
                run += found + fw.expect("\n")
            assert "46610" not in run and "38135" not in run, (image_id, run)
            assert found.endswith("Complete") and "Plot: Completed" in run, (image_id, run)
            assert "Plot: Aborted" not in run, (image_id, run)
            c.wait_image_status(128, 16, image_id, STEP)
            assert plot_end(c, image_id).code == 0
            errors = errors_since(c, mark)
            assert 46610 not in errors and 38135 not in errors, (image_id, errors)


if __name__ == "__main__":
    run_tests([reset_ends_an_image_jobs_plot, resets_give_the_drum_callback_back,
               reset_gives_the_pattern_generator_back, reset_answers_once_the_plot_it_ends_is_stopped])
