"""The media handler as a service engineer sees it on the console: the
processor table, the per-processor step, fail and cancel commands, and the
media-in-engine setting kept across a restart."""
import shutil
import tempfile

from harness import Firmware, console_command, console_ready, names_code, run_tests

PROMPT = "Vantor QXL>> "


def started(fw):
    console_ready(fw, "access dev")


def command(fw, line):
    return console_command(fw, line, PROMPT)


def mh_prints_the_processor_table(exe):
    with Firmware(exe) as fw:
        started(fw)
        out, result = command(fw, "mh")
        assert " Complete" in result, (out, result)
        heading = "\n%-8s %-11s %-8s %-12s %-13s %-9s %-7s \n" % (
            "Task", "Initialized", "Sim mode", "State", "Abort Fault", "Step mode", "Aborted")
        assert heading in "\n" + out, out
        assert "-" * 75 + "\n" in out, out
        row = "%-8s %-11s %-8s %-12s %-13lu %-9s %-7s \n" % (
            "Engine", "False", "Enabled", "Idle", 0, "Disabled", "False")
        assert row.replace("%-13lu", "") in out, out
        assert "Cycle testing mode is:  Disabled\n" in out, out
        out, result = command(fw, "mh cycletest")
        assert "Cycle testing mode is:  Disabled\n" in out, out


def engine_step_fail_and_cancel(exe):
    with Firmware(exe) as fw:
        started(fw)
        out, result = command(fw, "engine step")
        assert "Engine is not waiting for a step\n" in out and " Complete" in result, (out, result)
        out, _ = command(fw, "engine fail CLEAR")
        assert "Engine will fail on step 'CLEAR'\n" in out, out
        out, _ = command(fw, "engine fail")
        assert "Engine will fail on step 'CLEAR'\n" in out, out
        out, _ = command(fw, "engine fail clear")
        assert "Engine force fail cleared \n" in out, out
        out, _ = command(fw, "engine fail")
        assert "Engine will fail on step ''\n" in out, out
        out, result = command(fw, "engine cancel")
        assert names_code(result, 40207), (out, result)


def engine_release_runs_and_single_steps(exe):
    with Firmware(exe) as fw:
        started(fw)
        out, result = command(fw, "engine release")
        assert " Complete" in result, (out, result)
        command(fw, "engine step enable")
        fw.line("engine release")
        fw.expect("Use 'Engine step' to continue\n")
        out, result = command(fw, "engine step")
        assert " Complete" in result, (out, result)


def media_in_engine_survives_a_restart(exe):
    work = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with Firmware(exe, workdir=work) as fw:
            started(fw)
            out, result = command(fw, "set mh MediaInEngine 3")
            assert " Complete" in result, (out, result)
            # The new plate-width measurement hardware adds its task at the next start.
            out, result = command(fw, "set mhauto HardwareConfig 65536")
            assert " Complete" in result, (out, result)
        with Firmware(exe, workdir=work) as fw:
            started(fw)
            out, result = command(fw, "set mh MediaInEngine")
            assert "MediaInEngine" in out and "3" in out, out
            out, result = command(fw, "mh")
            assert " Complete" in result, (out, result)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_tests([mh_prints_the_processor_table, engine_step_fail_and_cancel, engine_release_runs_and_single_steps,
               media_in_engine_survives_a_restart])
