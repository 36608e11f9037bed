"""The edge test from the console: with the head it searches the plate edge
and ends at "End of edge test"; on a machine with the camera edge-detect
option, the camera enabled and calibrated for the plate's thickness, the
same command finds the edge with the camera steps instead, and so does a
plot with the edge detect option. A camera, strobe or edge-detection line
typed while that plot's camera search holds the camera, from its prepare
(the carriage and drum made ready for it) on, is refused, and the plot
images; so does a workstation's plate job, which ends."""
import contextlib
import shutil
import struct
import tempfile

from harness import Firmware, run_tests
from plateroad import (JOB, PATTERN, PLATE, STEP, ImageStatus, flushed, folded, img_params, img_start, plate_on_drum,
                       road, statuses_of, tlv)

# A fresh store has no media: the plots image on slot 1 once it is named.
SETUP = ("set mh MediaInEngine 4", "access dev", "prm hazardous media enable", "prm media copy 1 Name Plate", "verbose user level srv",
         "verbose level srv all MPC", "set carriage Mspeed 250", "set carriage Accel 5000")


def started(fw):
    fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
    fw.line("")
    fw.expect(">> ")
    typed(fw, SETUP)


def typed(fw, lines):
    """Types each line; every one must complete."""
    for line in lines:
        _, done = fw.command(line)
        assert done, line


def in_order(out, steps):
    """Every step stands in the output, each after the one before."""
    at = 0
    for step in steps:
        at = out.find(step, at)
        assert at >= 0, (step, out)


def edge_test_with_the_head_ends_at_its_last_step(exe):
    with Firmware(exe) as fw:
        started(fw)
        out, done = fw.command("edge test", 60.0)
        assert done, out
        steps = ("Edge Test: Start of edge test\n", "Edge Test: Searching for edge\n",
                 "Media edge found at ", "Edge Test: End of edge test\n")
        in_order(out, steps)
        assert "Camera edge detect is disabled" in out, out


def edge_test_with_the_camera(exe):
    work = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        # The option takes effect at the next start.
        with Firmware(exe, workdir=work) as fw:
            started(fw)
            typed(fw, ("access expert", "option camera-edge-detect enable", "access dev",
                       "set edgecam Enable 1", "set edgecam CalibMediaThick 1 value 300",
                       "set edgecam Scale 1 value 10.0", "set edgecam CalibMediaThick 2 value 305",
                       "set edgecam Scale 2 value 10.0"))
        with Firmware(exe, workdir=work) as fw:
            started(fw)
            out, done = fw.command("edge test", 60.0)
            assert done, out
            steps = ("Camera edge detect is enabled\n", "Edge Test: Start camera edge search\n",
                     "Edge Test: Process camera edge detect update\n", "using camera\n",
                     "Edge Test: End of edge test\n")
            in_order(out, steps)
            assert "Edge Test: Searching for edge" not in out, out
    finally:
        shutil.rmtree(work, ignore_errors=True)


# The simulated camera sees the plate edge at 154.911 mm: the pins put the
# nominal edge there.
CAMERA_PLOT = ("set drum MaxAcc 60", "set drum MaxPacc 60", "set edgecam Enable 1",
               "set edgecam CalibMediaThick 1 value 300", "set edgecam Scale 1 value 10.0",
               "set edgecam CalibMediaThick 2 value 305", "set edgecam Scale 2 value 10.0",
               "set gc PinLoc 1 value 155", "set gc PinLoc 2 value 200",
               "set gc PinLoc 3 value 600", "set gc PinLoc 4 value 900",
               "plot edge enable")


def camera_options(exe, work):
    """The edge detect and camera options, which take effect at the next start."""
    with Firmware(exe, workdir=work) as fw:
        started(fw)
        typed(fw, ("access expert", "option edgedetect enable",
                   "option camera-edge-detect enable"))


@contextlib.contextmanager
def camera_plot_machine(exe):
    """A firmware with both options, started again and set up for camera plots."""
    work = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        camera_options(exe, work)
        with Firmware(exe, workdir=work) as fw:
            started(fw)
            typed(fw, CAMERA_PLOT)
            yield fw
    finally:
        shutil.rmtree(work, ignore_errors=True)


def plot_with_the_camera(exe):
    with camera_plot_machine(exe) as fw:
        # Some 13 s of real-time motion on a loaded machine.
        out, done = fw.command("plot pattern 12 10 100", 120.0)
        assert done, out
        steps = ("Camera edge detect is enabled\n", "Plot: Prepare camera edge detect\n",
                 "Plot: Start camera edge search\n", "Plot: Process camera edge detect update\n",
                 "Media edge found at 154911 microns", "using camera\n",
                 "Plot: Camera has found edge\n", "Plot: Imaging in progress\n",
                 "Plot: Completed\n")
        in_order(out, steps)
        assert "Plot: Edge detected by head" not in out, out


CAMERA_HELD = "Camera is in use by the camera edge search\n"
ENGINE_HELD = "Camera edge detect is in use by another client's search\n"
# Each line, the code and text it is refused with while the search holds
# the camera and the edge engine.
LINES_AT_THE_SEARCH_START = (("camera off", "47102", CAMERA_HELD), ("strobe now", "47102", CAMERA_HELD),
                             ("camera video on", "47102", CAMERA_HELD), ("ced manual", "47102", CAMERA_HELD),
                             ("ced api prepare", "47202", ENGINE_HELD), ("ced api start", "47202", ENGINE_HELD),
                             ("ced api abort", "47202", ENGINE_HELD))
# The search holds the camera from its prepare: once the plot spins the drum
# for it (the first "Spinning drum" after the prepare; the plot spins it
# again to image), some 2 s of carriage motion pass before the search even
# starts, so a line typed then is always taken while the camera is held.
def search_prepared(fw, timeout):
    fw.expect("Plot: Prepare camera edge detect\n", timeout)
    fw.expect("Plot: Spinning drum\n", timeout)


def lines_at_the_camera_search_start_leave_the_plot_imaging(exe):
    with camera_plot_machine(exe) as fw:
        for line, code, text in LINES_AT_THE_SEARCH_START:
            fw.line("plot pattern 12 10 100")
            search_prepared(fw, 120.0)
            fw.line(line)
            # The line's result, then the plot's.
            out = ""
            for _ in range(2):
                found, before = fw.expect_any(["*** Command Complete", "*** Command Failed: "], 120.0)
                out += before + found
                if found.endswith(": "):
                    out += fw.expect("\n") + "\n"
            # Refused while the search holds the camera and the engine.
            assert "*** Command Failed: " + code in out and text in out, (line, out)
            assert out.count("*** Command Failed: ") == 1 and out.count("*** Command Complete") == 1, (line, out)
            in_order(out, ("*** Command Failed: " + code, "Media edge found at 154911 microns",
                           "Plot: Camera has found edge\n", "Plot: Imaging in progress\n", "Plot: Completed\n",
                           "*** Command Complete"))
            assert "Plot: Aborted" not in out, (line, out)


def link_job_goes_on_past_lines_at_its_camera_search_start(exe):
    """A workstation's plate job whose plot searches the edge with the
    camera, each camera, strobe or edge-detection line typed while that
    search holds the camera: refused, and the job ends 128/16, never waits
    at 0 % nor is suspended by a field the search never asked for (47204)."""
    with road(exe, ("edgedetect", "camera-edge-detect")) as (fw, c):
        typed(fw, ("verbose user level srv", "verbose level srv all MPC") + CAMERA_PLOT)
        flushed(c)
        for image_id, (line, code, text) in enumerate(LINES_AT_THE_SEARCH_START, 0x51):
            mark = c.mark()
            r = c.command(1280, img_start(image_id, 1, PLATE + PATTERN))
            assert r.code == 0, (line, r)
            c.wait_image_status(48, 368, image_id, JOB)
            assert c.command(1282, img_params(image_id)).code == 0, line
            search_prepared(fw, JOB)
            fw.line(line)
            found, out = fw.expect_any(["*** Command Complete", "*** Command Failed: "], STEP)
            out += found + fw.expect("\n")
            # Refused while the search holds the camera and the engine.
            assert "*** Command Failed: " + code in out and text in out, (line, out)
            assert "Plot: Camera has found edge\n" not in out, (line, out)
            end = c.wait_unsolicited(256, lambda p: len(p.payload) == 12 and ImageStatus(p.payload).image_id ==
                                     image_id and ImageStatus(p.payload).status in (128, 4096, 4112), JOB)
            pairs = folded(statuses_of(c, image_id, mark))
            assert ImageStatus(end.payload).pair == (128, 16), (line, pairs, fw.output)
            assert (96, 320) in pairs and all(s != 4096 for s, _ in pairs), (line, pairs)
            assert "47204" not in fw.output, (line, fw.output)
            end = c.command(1281, struct.pack(">H", image_id))
            assert end.code == 0, (line, end)
            c.drop(256)


def console_edge_test_keeps_a_link_plate(exe):
    """A console edge test on the plate a workstation loaded: the link's
    Media Unload Start meanwhile is refused with 38122 naming the edge test,
    the plate stays, and the edge test finds its edge and completes."""
    with road(exe) as (fw, c):
        typed(fw, ("verbose user level srv", "verbose level srv all MPC"))
        flushed(c)
        plate_on_drum(c)
        fw.line("edge test")
        fw.expect("Edge Test: Start of edge test\n", STEP)
        r = c.command(1341, tlv([(1, 5, 2)]))
        assert r.code == 38122 and b"Edge Test" in r.payload, r
        found, out = fw.expect_any(["*** Command Complete", "*** Command Failed: "], JOB)
        out += found
        assert found == "*** Command Complete" and "Media edge found at " in out, out
        assert "Unload media" not in fw.output, fw.output
        # Once the edge test has ended the plate is the workstation's to unload.
        assert c.command(1341, tlv([(1, 5, 2)])).code == 0
        c.wait_unsolicited(267, lambda p: p.payload == struct.pack(">HH", 5, 5), JOB)


if __name__ == "__main__":
    run_tests([edge_test_with_the_head_ends_at_its_last_step, edge_test_with_the_camera,
               plot_with_the_camera, lines_at_the_camera_search_start_leave_the_plot_imaging,
               link_job_goes_on_past_lines_at_its_camera_search_start, console_edge_test_keeps_a_link_plate])
