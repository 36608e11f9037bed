"""The unload table on the simulated machine with the autoloader (and, for
the punch, the punch option), driven from the console: the init gate, the
init rows, an unload's start and end, a jog with its speed, and the punch
rows."""
import shutil
import tempfile

from harness import Firmware, run_tests
from test_cassette import command as typed

PROMPT = "Vantor QXL CL>> "


def command(fw, line, prompt=PROMPT):
    return typed(fw, line, prompt)


class Machine:
    """A working directory whose machine has the autoloader (and the punch when asked)."""

    def __init__(self, exe, punch=False):
        self.exe = exe
        self.work = tempfile.mkdtemp(prefix="tarn-e2e-")
        steps = [("Vantor QXL>> ", "autoloader")] + ([(PROMPT, "punch")] if punch else [])
        for prompt, option in steps:
            with Firmware(exe, workdir=self.work) as fw:
                fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
                command(fw, "access expert", prompt)
                command(fw, "option %s enable" % option, prompt)

    def __enter__(self):
        self.fw = Firmware(self.exe, workdir=self.work)
        self.fw.__enter__()
        self.fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
        for line in ("access dev", "verbose user level expert", "verbose level expert all"):
            command(self.fw, line, PROMPT)
        return self.fw

    def __exit__(self, *exc):
        self.fw.__exit__(None, None, None)
        shutil.rmtree(self.work, ignore_errors=True)


def gate_init_unload_and_jog(exe):
    with Machine(exe) as fw:
        out, result = command(fw, "unloadtable unloadstart")
        assert "Failed: 40804" in result, (out, result)
        text = fw.expect("\n")
        assert "[Cannot move the unload table, it has not been initialized]" in text, repr(text)
        out, result = command(fw, "unloadtable init")
        assert " Complete" in result, (out, result)
        assert "Unloadtable Init: Stepper hardware Reset" in out, out
        home = out.index("Unloadtable Init: Unload table home")
        assert out.index("Unloadtable Init: End") > home, out
        assert "Unloadtable Init: Punch" not in out, out
        for line in ("unloadtable unloadstart", "unloadtable unloadend"):
            out, result = command(fw, line)
            assert " Complete" in result, (line, out, result)
        assert "Unloadtable Unload: Move to home position" in out, out
        out, result = command(fw, "unloadtable jog 10 20")
        assert "Unload table jog 10.000 mm at 20.000 mm/s\n" in out and " Complete" in result, (out, result)
        out, result = command(fw, "unloadtable leftrightcups dn")
        assert "Unload table left/right cups down" in out and " Complete" in result, (out, result)
        fw.line("unloadtable punch")
        fw.expect("This command is only available with the Punch option.")


def punch_rows(exe):
    with Machine(exe, punch=True) as fw:
        out, result = command(fw, "unloadtable init")
        assert " Complete" in result, (out, result)
        for row in ("Unloadtable Init: Punch stepper hardware Reset", "Unloadtable Init: Punch home",
                    "Unloadtable Init: Punch reg bar exercise", "Unloadtable Init: Punch cups vac off",
                    "Unloadtable Init: End"):
            assert row in out, (row, out)
        out, result = command(fw, "unloadtable punch")
        assert " Complete" in result, (out, result)
        assert "Unloadtable Punch: Check if punching required" in out, out


if __name__ == "__main__":
    run_tests([gate_init_unload_and_jog, punch_rows])
