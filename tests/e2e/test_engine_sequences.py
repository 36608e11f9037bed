"""The engine's sequences as a service engineer runs them from the monitor on
the simulated machine: the manual initialisation, the automatic load and
unload phases with the plate's state on the drum kept across a restart, and
the release of an empty drum."""
import re
import shutil
import tempfile

from harness import Firmware, console_command, console_ready, run_tests


def started(fw):
    console_ready(fw, "access dev", "verbose user level expert", "verbose level expert all")


def ends(fw, line):
    """Types a sequence command; returns its rows once it completed."""
    fw.line(line)
    out = fw.expect("*** Command Complete", timeout=60.0)
    return re.findall(r"\(ID:\d+\) (Engine [^\n]*)\n", out)


def media_in_engine(fw):
    out, _ = console_command(fw, "prm mh MediaInEngine")
    m = re.search(r"MediaInEngine\s+(\d+)", out)
    assert m, out
    return int(m.group(1))


INIT_ROWS = [
    "Engine Init: ZStage hardware reset", "Engine Init: Start", "Engine Init: Check for media not on drum",
    "Engine Init: Check for TE clamps on backbone", "Engine Init: Check for media on load table",
    "Engine Init: Full Initialize: TEC init", "Engine Init: Full Initialize: LEC init",
    "Engine Init: Full Initialize: Roller init", "Engine Init: Full Initialize: Backbone init",
    "Engine Init: Full Initialize: Balance system init", "Engine Init: Full Initialize: Plate door init",
    "Engine Init: Full Initialize: Drum init", "Engine Init: Full Initialize: Drum vacuum init",
    "Engine Init: Full Initialize: Registration init", "Engine Init: Full Initialize: Backbone horizontal load",
    "Engine Init: Full Initialize: Moving to LEC position", "Engine Init: Full Initialize: Opening the LEC",
    "Engine Init: Full Initialize: Secondary registration init", "Engine Init: Full Initialize: Plate door open",
    "Engine Init: End"]


def init_on_an_empty_drum_runs_the_full_initialisation(exe):
    with Firmware(exe) as fw:
        started(fw)
        assert ends(fw, "engine init") == INIT_ROWS


def automatic_load_and_unload_keep_the_plate_state(exe):
    work = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with Firmware(exe, workdir=work) as fw:
            started(fw)
            rows = ends(fw, "engine ainit")
            assert rows[4] == "Engine Init: Full Initialize: Start next sequence", rows
            assert rows[-1] == "Engine Init: End", rows
            rows = ends(fw, "engine aloadstart")
            assert rows[0] == "Engine Load: Start" and rows[-1] == "Engine Load: Continue", rows
            assert "Engine Load: Preparing for load" in rows, rows
            rows = ends(fw, "engine aloadmiddle")
            assert rows == ["Engine Load: Verifying plate registration", "Engine Load: Verify registration continuity",
                            "Engine Load: Verify LEC closed", "Engine Load: Media on partial",
                            "Engine Load: Start backbone horizontal unload", "Engine Load: Continue"], rows
            assert media_in_engine(fw) == 3
            rows = ends(fw, "engine aloadend")
            assert rows[0] == "Engine Load: Moving to roller position" and rows[-1] == "Engine Load: End", rows
            assert "Engine Load: Set the automatic load status to COMPLETE" in rows, rows
            assert media_in_engine(fw) == 4
        with Firmware(exe, workdir=work) as fw:
            started(fw)
            assert media_in_engine(fw) == 4
            rows = ends(fw, "engine aunloadprepare")
            assert rows == ["Engine Unload Prepare: Start", "Engine Unload Prepare: Preparing for unload",
                            "Engine Unload Prepare: Ready to unload", "Engine Unload Prepare: End"], rows
            rows = ends(fw, "engine aunloadstart")
            assert rows[-2:] == ["Engine Unload: Ready to remove plate", "Engine Unload: Continue"], rows
            assert media_in_engine(fw) == 3
            assert ends(fw, "engine aunloadend") == ["Engine Unload: Media gone", "Engine Unload: Finish",
                                                    "Engine Unload: End"]
    finally:
        shutil.rmtree(work, ignore_errors=True)


def release_of_an_empty_drum_reinitialises(exe):
    with Firmware(exe) as fw:
        started(fw)
        rows = ends(fw, "engine release")
        assert rows[:3] == ["Engine Release: Start", "Engine Release: Check for media not on drum",
                            "Engine Release: Check for TE clamps on backbone"], rows
        assert "Engine Release: Re-Initialize: TEC init" in rows, rows
        assert rows[-1] == "Engine Release: End", rows


def help_lists_the_sequence_rows(exe):
    with Firmware(exe) as fw:
        started(fw)
        out, _ = console_command(fw, "help engine")
        for text in ("Initialize the engine", "Initialize the (automatic) engine",
                     "Execute the (automatic) engine load middle sequence",
                     "Execute the (automatic) engine unload end sequence", "Execute the engine release sequence"):
            assert text in out, out


if __name__ == "__main__":
    run_tests([init_on_an_empty_drum_runs_the_full_initialisation, automatic_load_and_unload_keep_the_plate_state,
               release_of_an_empty_drum_reinitialises, help_lists_the_sequence_rows])
