"""The console's developer commands "plot reset" and "image flush" typed
while a workstation's plot images: its image is told it was cancelled
(112/80, then 128/16) as any flush tells it, never that it was exposed;
after "plot reset" it stays the workstation's until its "Plot End"."""
import struct

from harness import run_tests
from plateroad import JOB, STEP, engine_free, flushed, long_pattern, plate_on_drum, plot_end, road, told_its_end
from wsclient import ImageStatus, error_code


def console_ends_a_link_plot_cancelled(exe):
    with road(exe) as (fw, c):
        flushed(c)
        c.watch_prompts()
        fw.command("access dev")
        plate_on_drum(c)
        for line, image_id in (("plot reset", 31), ("image flush", 32)):
            engine_free(fw)
            mark = c.mark()
            assert c.command(1343, long_pattern(5, image_id)).code == 0
            c.wait_image_status(80, 304, image_id, JOB)
            out, done = fw.command(line, timeout=JOB)
            assert done, (line, out)
            c.wait_image_status(128, None, image_id, STEP)
            pairs = told_its_end(c, image_id, mark)
            assert pairs[-3:] == [(80, 304), (112, 80), (128, 16)], (line, pairs)
            if line == "plot reset":
                # Its image stays the workstation's until its Plot End.
                assert ImageStatus(c.status(256, struct.pack(">H", image_id)).payload).pair == (128, 16)
                assert plot_end(c, image_id).code == 0
            else:
                # Its task stays taken until the console ends the flush.
                assert error_code(plot_end(c, image_id)) == 38216
                out, done = fw.command("image flush end")
                assert done, out
                assert plot_end(c, image_id).code == 0


if __name__ == "__main__":
    run_tests([console_ends_a_link_plot_cancelled])
