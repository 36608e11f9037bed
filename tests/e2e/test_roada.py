"""A plate job over the workstation link on the default machine, as a
workstation runs it: the medium named, a flush, "Img Start" with a test
pattern on a small image, "Img Params", the manual load, the plot, the
manual unload and "Img End"; every packet checked byte for byte, the image
status checked in order and the operator's prompts seen coming and going."""
from harness import run_tests
from plateroad import (PATTERN, PLATE, check_plot, device_state, error_code, flush, folded, img_start,
                       prompts_since, road, run_job)


def road_a_default_machine(exe):
    with road(exe) as (_, c):
        assert device_state(c) == b"\x03"
        assert c.status(257).payload == bytes.fromhex("030010")
        # No image before a flush has ended.
        assert error_code(c.command(1280, img_start(0x30, 1, PLATE + PATTERN))) == 38208
        assert c.command(1305).payload == b"\x01"
        flush(c)
        c.watch_prompts()
        statuses, mark = run_job(c, 0x31, PLATE + PATTERN)
        assert folded(statuses) == [(48, 64), (48, 368), (48, 288), (80, 304), (96, 320), (128, 16)], \
            folded(statuses)
        check_plot(statuses)
        # The operator is asked for a plate and to take it away again;
        # the machine takes each prompt away itself. The load prompt
        # may be gone before it can be read: the simulated machine
        # needs no registration.
        posted, shown = prompts_since(c, mark)
        assert len(posted) == 2 and not shown, (posted, shown)
        assert posted[0][1] in (39404, None) and posted[1][1] == 39405, posted
        assert c.prompt_ids() == []
        # A second image on the same connection starts from its own status,
        # not from the percentage and flags the first one ended with.
        statuses, _ = run_job(c, 0x32, PLATE + PATTERN)
        check_plot(statuses)


if __name__ == "__main__":
    run_tests([road_a_default_machine])
