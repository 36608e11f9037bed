"""Main image control from the console of the default machine: the flush
that must come first, an image that loads and unloads a plate without
plotting, a test pattern plotted through the real Plot sequence, the
statistics, a start that fails in the MIC task and the displays of the
image and group commands."""
from harness import Firmware, names_code, run_tests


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

        # The plot is left out.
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


def plotted_test_pattern(exe):
    with Firmware(exe) as fw:
        started(fw)
        # Slot 1 of a fresh store has no name; the plot needs its media.
        for line in ("access dev", "prm hazardous media enable", "prm media copy 1 Name Plate",
                     "verbose user level srv", "verbose level srv all MIC", "verbose level srv all MPC",
                     "set carriage Mspeed 250", "set carriage Accel 5000", "set drum MaxAcc 60",
                     "set drum MaxPacc 60"):
            out, done = run(fw, line)
            assert done, (line, out)
        out, done = run(fw, "image flush", 60)
        assert done, out
        out, done = run(fw, "image flush end")
        assert done, out
        # Pattern 12, one inch of mainscan by eight swaths (plot mode then
        # outlasts the data path's one-second poll of the carriage's plot
        # flag): the record the plot controller reads carries them.
        for line in ("image parm testplot 1", "image parm testpatternnum 12",
                     "image parm imagelengthmscan 2400", "image parm scanlines 1792"):
            out, done = run(fw, line)
            assert done, (line, out)
        fw.line("image start")
        out = fw.expect("(Index=0) State: Plot\n", 60)
        # The plot waits for its parameters until they are said to be ready.
        fw.line("image update")
        out += fw.expect("*** Command Complete", 20)
        found, before = fw.expect_any(["*** Command Complete", "*** Command Failed"], 180)
        out += before
        assert found.endswith("Complete"), out
        in_order(out, ["Plot: Start of plot", "Using media 1 (Plate) settings",
                       "Plot: Received image parameters",
                       "Image is 2400 mainscan input pixels, 1792 input scanlines",
                       "Generating test plot using pattern 12", "Plot: Edge detected by head",
                       "Plot: Imaging in progress", "Plot: Last swath complete", "Plot: Completed",
                       "(Index=0) State: Post Plot check", "(Index=0) State: Unload",
                       "(Index=0) State: Finish"])
        assert "Plot: Aborted" not in out and "no need to unload" not in out, out
        out, done = run(fw, "image")
        assert done and "Events                     = Waiting for End\n" in out, out
        # A test pattern counts as a test plot.
        out, done = run(fw, "image stats")
        assert done and "Successful          = 0\n" in out and "Test Plots          = 1\n" in out, out
        assert "Errors              = 0\n" in out, out
        out, done = run(fw, "image end")
        assert done and "(Index=0) Ending image" in out, out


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
        assert not done and names_code(out, 38214), out
        out, done = run(fw, "image start taskid 5")
        assert not done and "Image task identifier out of range" in out, out
        out, done = run(fw, "group start 0 1 1 1")
        assert not done and "Image index out of range - too many images" in out, out
        out, done = run(fw, "group end 1")
        assert not done and "Group index out of range" in out, out


if __name__ == "__main__":
    run_tests([flush_then_image_then_stats, plotted_test_pattern, displays])
