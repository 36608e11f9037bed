"""Main image control from the console of the default machine: the flush
that must come first, an image that loads and unloads a plate without
plotting, the statistics, a start that fails in the MIC task and the
displays of the image and group commands."""
from harness import Firmware, run_tests


def started(fw):
    fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
    fw.line("")
    fw.expect(">> ")


def run(fw, line, timeout=30.0):
    out, done = fw.command(line, timeout)
    if not done:
        out += fw.expect("]\n")
    return out, done


def in_order(out, steps):
    at = 0
    for step in steps:
        found = out.find(step, at)
        assert found >= 0, (step, out)
        at = found + len(step)


def flush_then_image_then_stats(exe):
    with Firmware(exe) as fw:
        started(fw)
        for line in ("access dev", "verbose user level srv", "verbose level srv all MIC"):
            run(fw, line)
        out, done = run(fw, "image start")
        assert not done and "Failed: 38208" in out and "Currently not initialized, waiting for FLUSH" in out, out

        out, done = run(fw, "image flush")
        assert done, out
        in_order(out, ["State: Plot stop", "State: Plot init", "State: MDH init", "State: Media check",
                       "State: Unload check", "State: Plot init check", "State: Finish"])
        out, done = run(fw, "image flush end")
        assert done and "Flush ended" in out, out

        # The stand-in scheduler loads at once; the plot is left out.
        out, done = run(fw, "image parm noplot 1")
        assert done and "New override value for 'No Plot Flag' = 1" in out, out
        out, done = run(fw, "image start")
        assert done, out
        in_order(out, ["(Index=0) Starting image", "State: Media check", "State: Reschedule check",
                       "State: Preload", "State: Load", "State: Plot", "State: Post Plot check",
                       "State: Unload", "State: Finish"])
        out, done = run(fw, "image stats")
        assert done and "Image Statistics\n================\n" in out and "Successful          = 1\n" in out, out
        out, done = run(fw, "image end")
        assert done and "(Index=0) Ending image" in out, out

        # A bay the machine does not have: the start fails inside the MIC
        # task and the open command ends with its error.
        out, done = run(fw, "image parm cassettenumber 9")
        assert done, out
        out, done = run(fw, "image start")
        assert not done and "Failed: 40301" in out, out
        out, done = run(fw, "image end")
        assert done, out
        out, done = run(fw, "image parm cassettenumber default")
        assert done and "Override value removed for 'Cassette Number'" in out, out
        out, done = run(fw, "image start")
        assert done and "State: Finish" in out, out
        out, done = run(fw, "image stats")
        assert "Successful          = 2\n" in out, out


def displays(exe):
    with Firmware(exe) as fw:
        started(fw)
        out, done = run(fw, "image")
        assert done, out
        for text in ("Current monitor task ID    = 0\n", "Media rescheduling         = disabled\n",
                     "Suspends supported         = True\n", "Groups Max                 = 1\n",
                     "Image Tasks per Group Max  = 1\n", "Image Tasks Max            = 1\n",
                     "Flush complete             = False\n", "No active images or flush!!\n"):
            assert text in out, (text, out)
        out, done = run(fw, "image params")
        assert done, out
        for text in ("Image parameters\n================\n", "ImageTaskNum      = 0\n",
                     "MediaIndex        = 1\n", "RipByteOrder      = 2\n", "MscanResolution   = 2400\n",
                     "ImageLengthMscan  = 48000\n", "ScanLines         = 28800\n", "NoPlot          = 0\n"):
            assert text in out, (text, out)
        out, done = run(fw, "image parm")
        assert done and "Image Parameter     Override Value\n" in out and "None\n" in out, out
        out, done = run(fw, "image parm mediaindex 300")
        assert "New override value for 'Media Index' = 300" in out, out
        out, done = run(fw, "image parm mediaindex")
        assert "Override value for 'Media Index' = 300" in out, out
        out, done = run(fw, "image parm")
        assert "Media Index         300\n" in out, out
        out, done = run(fw, "image parm mediaindex default")
        assert "Override value removed for 'Media Index'" in out, out
        out, done = run(fw, "image parm mediaindex default")
        assert "No override value for 'Media Index'" in out, out
        out, done = run(fw, "group")
        assert done and "Master Head ID: 1\n" in out and "Group 0 Status\n" in out and "Not used\n" in out, out
        out, done = run(fw, "image end")
        assert not done and "38214" in out, out
        out, done = run(fw, "image start taskid 5")
        assert not done and "Image task identifier out of range" in out, out
        out, done = run(fw, "group start 0 1 1 1")
        assert not done and "Image index out of range - too many images" in out, out
        out, done = run(fw, "group end 1")
        assert not done and "Group index out of range" in out, out


if __name__ == "__main__":
    run_tests([flush_then_image_then_stats, displays])
